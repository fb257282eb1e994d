// Opening allocations from devices of two processes: the sharing rules of
// guarded allocations, the open tracking on both sides, and its clean-up
// when an allocation or a device goes.
#include "command/device.h"
#include "memory/tests/allocation_fixture.h"
#include "sim/nt_sim.h"

namespace
{

constexpr uint32_t kShared = CIL_ALLOC_FLAG_SHARED;
constexpr uint32_t kGuarded = CIL_ALLOC_FLAG_SHARED | CIL_ALLOC_FLAG_GUARDED_SHARING;

class OpenAllocationTest : public AllocationTest
{
  protected:
    void SetUp() override
    {
        AllocationTest::SetUp();
        processA_ = simnt::StartProcess();
        processB_ = simnt::StartProcess();
    }

    HANDLE DeviceIn(HANDLE process, bool shares)
    {
        simnt::SwitchProcess(process);
        HANDLE device = simdxgk::CreateDevice(a_);
        EXPECT_NE(device, nullptr);
        if (device && shares)
            Device(device)->Flags |= QXGM_DEVICE_SHARING_ALLOWED;
        return device;
    }

    static QxgmDevice *Device(HANDLE device) { return static_cast<QxgmDevice *>(device); }

    simdxgk::Allocation Shared(uint32_t flags)
    {
        std::vector<simdxgk::Allocation> made;
        EXPECT_EQ(Create({Buffer(65536, 2, flags)}, &made), STATUS_SUCCESS);
        return made.empty() ? simdxgk::Allocation{} : made[0];
    }

    NTSTATUS Open(HANDLE device, const std::vector<D3DKMT_HANDLE> &handles)
    {
        simnt::SwitchProcess(Device(device)->ProcessId);
        return simdxgk::OpenAllocations(a_, device, handles);
    }

    static ULONG Openers(const simdxgk::Allocation &allocation) { return Record(allocation).openCount; }

    HANDLE processA_ = nullptr, processB_ = nullptr;
};

struct SharingCase {
    const char *name;
    uint32_t flags;
    bool holderShares, openerShares, sameProcess;
    bool opens;
};

class SharingMatrixTest : public OpenAllocationTest, public ::testing::WithParamInterface<SharingCase>
{
};

TEST_P(SharingMatrixTest, SecondDeviceOpensOnlyAsTheRulesAllow)
{
    const SharingCase &c = GetParam();
    HANDLE holder = DeviceIn(processA_, c.holderShares);
    HANDLE opener = DeviceIn(c.sameProcess ? processA_ : processB_, c.openerShares);
    simdxgk::Allocation allocation = Shared(c.flags);
    ASSERT_EQ(Open(holder, {allocation.handle}), STATUS_SUCCESS);
    ASSERT_EQ(Openers(allocation), 1u);

    std::vector<HANDLE> specific;
    simnt::SwitchProcess(Device(opener)->ProcessId);
    EXPECT_EQ(simdxgk::OpenAllocations(a_, opener, {allocation.handle}, false, &specific),
              c.opens ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER);
    ASSERT_EQ(specific.size(), 1u);
    EXPECT_EQ(specific[0], allocation.driverAllocation);
    EXPECT_EQ(Openers(allocation), c.opens ? 2u : 1u);
    EXPECT_EQ(Device(opener)->AllocationRefCount, c.opens ? 1u : 0u);
    if (c.opens) {
        EXPECT_EQ(Record(allocation).openLast->device, Device(opener));
        EXPECT_EQ(Device(opener)->AllocationRefHead->allocation, &Record(allocation));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharingMatrixTest,
    ::testing::Values(SharingCase{"GuardedBothShare", kGuarded, true, true, false, true},
                      SharingCase{"GuardedOpenerDoesNotShare", kGuarded, true, false, false, false},
                      SharingCase{"GuardedHolderDoesNotShare", kGuarded, false, true, false, false},
                      SharingCase{"GuardedNeitherShares", kGuarded, false, false, false, false},
                      SharingCase{"GuardedSameProcess", kGuarded, false, false, true, true},
                      SharingCase{"SharedWithoutGuard", kShared, false, false, false, true}),
    [](const ::testing::TestParamInfo<SharingCase> &p) { return std::string(p.param.name); });

TEST_F(OpenAllocationTest, EveryHolderElsewhereMustShare)
{
    HANDLE sharingA = DeviceIn(processA_, true);
    HANDLE plainA = DeviceIn(processA_, false);
    HANDLE sharingB = DeviceIn(processB_, true);
    simdxgk::Allocation allocation = Shared(kGuarded);
    ASSERT_EQ(Open(sharingA, {allocation.handle}), STATUS_SUCCESS);
    ASSERT_EQ(Open(plainA, {allocation.handle}), STATUS_SUCCESS);
    EXPECT_EQ(Open(sharingB, {allocation.handle}), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Openers(allocation), 2u);
}

TEST_F(OpenAllocationTest, OpeningTwiceAndUntrackedAllocationsAddNothing)
{
    HANDLE device = DeviceIn(processA_, false);
    simdxgk::Allocation shared = Shared(kShared);
    simdxgk::Allocation untracked = Shared(kShared | CIL_ALLOC_FLAG_NO_OPEN_TRACKING);
    simdxgk::Allocation plain = Shared(0);
    ASSERT_EQ(Open(device, {shared.handle, shared.handle, untracked.handle, plain.handle}), STATUS_SUCCESS);
    ASSERT_EQ(Open(device, {shared.handle}), STATUS_SUCCESS);
    EXPECT_EQ(Openers(shared), 1u);
    EXPECT_EQ(Openers(untracked), 0u);
    EXPECT_EQ(Openers(plain), 0u);
    EXPECT_EQ(Device(device)->AllocationRefCount, 1u);
}

TEST_F(OpenAllocationTest, RefusedEntryLinksNothingOfTheCall)
{
    HANDLE holder = DeviceIn(processA_, false);
    HANDLE opener = DeviceIn(processB_, true);
    simdxgk::Allocation open = Shared(kShared);
    simdxgk::Allocation guarded = Shared(kGuarded);
    ASSERT_EQ(Open(holder, {guarded.handle}), STATUS_SUCCESS);
    EXPECT_EQ(Open(opener, {open.handle, guarded.handle}), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Openers(open), 0u);
    EXPECT_EQ(Device(opener)->AllocationRefCount, 0u);
}

TEST_F(OpenAllocationTest, PoolExhaustionPartWayUnlinksTheCallsOpens)
{
    HANDLE device = DeviceIn(processA_, false);
    simdxgk::Allocation first = Shared(kShared);
    simdxgk::Allocation second = Shared(kShared);
    const size_t blocks = ExtraBlocks();
    // Two nodes per open: the fourth allocation is the second open's reference.
    for (unsigned failing = 1; failing <= 4; failing++) {
        simnt::FailPoolAllocation(failing, simnt::kDriverTag);
        EXPECT_EQ(Open(device, {first.handle, second.handle}), STATUS_NO_MEMORY) << failing;
        simnt::FailPoolAllocation(0);
        EXPECT_EQ(Openers(first), 0u);
        EXPECT_EQ(Openers(second), 0u);
        EXPECT_EQ(Device(device)->AllocationRefCount, 0u);
        EXPECT_EQ(Device(device)->AllocationRefHead, nullptr);
        EXPECT_EQ(ExtraBlocks(), blocks);
    }
    EXPECT_EQ(Open(device, {first.handle, second.handle}), STATUS_SUCCESS);
    EXPECT_EQ(Device(device)->AllocationRefCount, 2u);
}

TEST_F(OpenAllocationTest, DestroyingTheAllocationUnlinksItFromEveryDevice)
{
    HANDLE a = DeviceIn(processA_, true);
    HANDLE b = DeviceIn(processB_, true);
    simdxgk::Allocation keep = Shared(kShared);
    simdxgk::Allocation gone = Shared(kGuarded);
    ASSERT_EQ(Open(a, {keep.handle, gone.handle}), STATUS_SUCCESS);
    ASSERT_EQ(Open(b, {gone.handle, keep.handle}), STATUS_SUCCESS);
    const size_t blocks = ExtraBlocks();
    ASSERT_EQ(simdxgk::DestroyAllocations(a_, {gone.handle}), STATUS_SUCCESS);
    // The record and the two pairs of nodes.
    EXPECT_EQ(ExtraBlocks(), blocks - 5);
    for (HANDLE device : {a, b}) {
        EXPECT_EQ(Device(device)->AllocationRefCount, 1u);
        ASSERT_NE(Device(device)->AllocationRefHead, nullptr);
        EXPECT_EQ(Device(device)->AllocationRefHead, Device(device)->AllocationRefTail);
        EXPECT_EQ(Device(device)->AllocationRefHead->allocation, &Record(keep));
    }
    EXPECT_EQ(Openers(keep), 2u);
}

TEST_F(OpenAllocationTest, DestroyingADeviceTakesItOffItsAllocations)
{
    HANDLE a = DeviceIn(processA_, true);
    HANDLE b = DeviceIn(processB_, true);
    simdxgk::Allocation allocation = Shared(kGuarded);
    ASSERT_EQ(Open(a, {allocation.handle}), STATUS_SUCCESS);
    ASSERT_EQ(Open(b, {allocation.handle}), STATUS_SUCCESS);
    simnt::SwitchProcess(processA_);
    ASSERT_EQ(simdxgk::DestroyDevice(a_, a), STATUS_SUCCESS);
    EXPECT_EQ(Openers(allocation), 1u);
    EXPECT_EQ(Record(allocation).openFirst->device, Device(b));
    // The plain device of process A may now open it: the holder elsewhere shares.
    HANDLE plain = DeviceIn(processA_, false);
    EXPECT_EQ(Open(plain, {allocation.handle}), STATUS_INVALID_PARAMETER);
    Device(plain)->Flags |= QXGM_DEVICE_SHARING_ALLOWED;
    EXPECT_EQ(Open(plain, {allocation.handle}), STATUS_SUCCESS);
}

} // namespace
