#pragma once
// A front end with a common-layer device (in place of the bare context the
// memory-manager fixture makes), buffers of its own in local memory created
// through it, and the records the test hands in destroyed at the end.
#include <vector>

#include "mm/tests/local_buffer.h"
#include "mm/tests/mm_fixture.h"
#include "resource/record.h"

class MmDeviceTest : public MmTest
{
  protected:
    void SetUp() override
    {
        MmTest::SetUp();
        if (HasFatalFailure())
            return;
        cmDestroyContext(&contexts_[0]);
        ASSERT_EQ(CreateDevice(deviceGpus_, deviceClient_), S_OK);
    }
    void TearDown() override
    {
        for (CilAllocRecord *record : owned_)
            if (record->handle) {
                EXPECT_EQ(cilDestroyAllocation(record, &device_), S_OK);
            }
        owned_.clear();
        MmTest::TearDown();
    }
    static __SvcAllocation *Svc(const CilAllocRecord &record)
    {
        return reinterpret_cast<__SvcAllocation *>(uintptr_t(record.handle));
    }
    // The record's allocation, if it has one then, is destroyed at the end.
    void Own(CilAllocRecord *record) { owned_.push_back(record); }
    // A buffer of its own with a CPU address, in segment 1 (local memory,
    // where the engine reaches it), in the owned record.
    void CreateBuffer(CilAllocRecord *record, uint32_t bytes)
    {
        Own(record);
        __CilAllocRequest request = LocalBufferRequest(record, bytes);
        EXPECT_EQ(cilCreateAllocation(&request, &device_), S_OK);
    }

    // The device's GPUs and client, before SetUp (a board of that many
    // linked GPUs is links_).
    uint32_t deviceGpus_ = 1;
    uint32_t deviceClient_ = kCilClientD3D9;

  private:
    std::vector<CilAllocRecord *> owned_;
};
