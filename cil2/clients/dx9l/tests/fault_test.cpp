// Every allocation the open and the creation make, failed in turn, and every
// escape they send, through the test runtime and the kernel driver: each
// failure leaves nothing behind.
#include "driver_fixture.h"

namespace
{

using DeviceTest = DriverTest;

TEST_F(DeviceTest, AFailureAtEveryAllocationLeavesNothing)
{
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    uint32_t failures = 0, successes = 0, after = 0;
    // Some failures are absorbed (a missing user file, a table without a
    // match); past the last allocation every run succeeds.
    for (; after < 2000 && successes < 8; after++) {
        simwin32::FailHeapAllocations(after, 1);
        const HRESULT status = OpenAndCreate();
        simwin32::FailHeapAllocations(0, 0);
        runtime_->DestroyDevice();
        runtime_->Close();
        ASSERT_EQ(simwin32::TotalHeapLiveBlocks(), blocks) << "allocation " << after;
        ASSERT_EQ(simd3dkmt::LiveContextCount(), 0u) << "allocation " << after;
        ASSERT_EQ(simd3dkmt::LiveAllocationCount(), 0u) << "allocation " << after;
        ASSERT_EQ(drvLiveCount(kLiveDevice) + drvLiveCount(kLiveAdapter), 0u);
        successes = SUCCEEDED(status) ? successes + 1 : 0;
        failures += FAILED(status);
    }
    EXPECT_GT(failures, 10u) << after << " allocations";
}

TEST_F(DeviceTest, AFailureAtEveryEscapeLeavesNothing)
{
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    ASSERT_EQ(OpenAndCreate(), S_OK);
    const uint32_t escapes = runtime_->EscapeCount();
    ASSERT_GT(escapes, 4u);
    runtime_->DestroyDevice();
    runtime_->Close();
    uint32_t refused = 0;
    for (uint32_t at = 1; at <= escapes; at++) {
        runtime_->ClearEscapes();
        runtime_->failEscapeAt = at;
        const HRESULT status = OpenAndCreate();
        refused += FAILED(status);
        runtime_->DestroyDevice();
        runtime_->Close();
        runtime_->failEscapeAt = 0;
        ASSERT_EQ(simwin32::TotalHeapLiveBlocks(), blocks) << "escape " << at;
        ASSERT_EQ(simd3dkmt::LiveContextCount(), 0u) << "escape " << at;
        ASSERT_EQ(simd3dkmt::LiveAllocationCount(), 0u) << "escape " << at;
        ASSERT_EQ(drvLiveCount(kLiveDevice) + drvLiveCount(kLiveAdapter), 0u);
    }
    // The shared record, the settings and the activity escapes fail the creation.
    EXPECT_GE(refused, 3u);
}

} // namespace
