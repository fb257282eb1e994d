#pragma once
// A front end with a common-layer device over a started board: buffers of
// their own in local memory (where the engine reaches them), filled and read
// back through CPU locks, and the submission of what was written.
#include <vector>

#include "mm/tests/mm_fixture.h"
#include "resource/record.h"
#include "upload/upload.h"

class UploadFixture : public MmTest
{
  protected:
    void SetUp() override
    {
        MmTest::SetUp();
        if (HasFatalFailure())
            return;
        cmDestroyContext(&contexts_[0]);
        ASSERT_EQ(CreateDevice(), S_OK);
        device_.commandBufferDwords = contexts_[0].commandSize;
    }
    void TearDown() override
    {
        engine_->Release();
        for (CilAllocRecord &record : buffers_)
            if (record.handle) {
                EXPECT_EQ(cilDestroyAllocation(&record, &device_), S_OK);
            }
        MmTest::TearDown();
    }
    static __SvcAllocation *Svc(const CilAllocRecord &record)
    {
        return reinterpret_cast<__SvcAllocation *>(uintptr_t(record.handle));
    }
    CilAllocRecord *MakeBuffer(uint32_t bytes)
    {
        buffers_.emplace_back();
        CilAllocRecord *record = &buffers_.back();
        __CilAllocRequest request = {};
        request.size = bytes;
        request.placement = kCilPlaceLocal;
        request.keepPlacement = 1;
        request.allocKind = 45; // a class the kernel driver keeps out of the aperture
        request.flags = kCilAllocNotForManager;
        request.target = record;
        EXPECT_EQ(cilCreateAllocation(&request, &device_), S_OK);
        return record;
    }
    // Fills the whole buffer through a CPU lock, byte i = seed + i * 7.
    std::vector<uint8_t> Fill(const CilAllocRecord *record, uint8_t seed)
    {
        std::vector<uint8_t> bytes(record->size);
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = uint8_t(seed + i * 7 + (i >> 8));
        void *cpu = nullptr;
        EXPECT_EQ(Lock(Svc(*record), 0, &cpu), S_OK);
        if (cpu)
            std::memcpy(cpu, bytes.data(), bytes.size());
        EXPECT_EQ(Unlock(Svc(*record)), S_OK);
        return bytes;
    }
    std::vector<uint8_t> Read(const CilAllocRecord *record)
    {
        std::vector<uint8_t> bytes(record->size);
        void *cpu = nullptr;
        EXPECT_EQ(Lock(Svc(*record), kMmLockReadOnly, &cpu), S_OK);
        if (cpu)
            std::memcpy(bytes.data(), cpu, bytes.size());
        EXPECT_EQ(Unlock(Svc(*record)), S_OK);
        return bytes;
    }
    // Submits everything and lets the engine run it.
    void Submit()
    {
        ASSERT_EQ(cmFlushAll(&head_), S_OK);
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(engine_->Faults().empty()) << engine_->Faults().front().reason;
    }

    std::deque<CilAllocRecord> buffers_; // records never move
};
