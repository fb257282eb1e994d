#pragma once
// A front end with a common-layer device over a started board: buffers of
// their own in local memory (where the engine reaches them), filled and read
// back through CPU locks, and the submission of what was written.
#include <deque>
#include <vector>

#include "mm/tests/device_fixture.h"
#include "upload/upload.h"

class UploadFixture : public MmDeviceTest
{
  protected:
    void SetUp() override
    {
        MmDeviceTest::SetUp();
        if (HasFatalFailure())
            return;
        device_.commandBufferDwords = contexts_[0].commandSize;
    }
    void TearDown() override
    {
        engine_->Release();
        MmDeviceTest::TearDown();
    }
    CilAllocRecord *MakeBuffer(uint32_t bytes)
    {
        CreateBuffer(&buffers_.emplace_back(), bytes);
        return &buffers_.back();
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
