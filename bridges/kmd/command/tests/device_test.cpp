// Devices and contexts created through the simulated graphics kernel for
// simulated processes: the read-only mappings they get, the context sizes,
// their clean-up and their failures.
#include <cstring>

#include "bios/bios_interface.h"
#include "command/device.h"
#include "command/devices.h"
#include "memory/allocation.h"
#include "command/tests/board_fixture.h"

namespace
{

using DeviceTest = BoardTest;

// Probes the way a driver checks a user pointer. ProbeForWrite reports a bad range by raising an
// exception, not by a return value, so the answer comes from what SimTakeException hands back
// afterwards.
bool UserCanWrite(void *address, size_t length)
{
    // Alignment 1 keeps the address's alignment out of the result, so only access to the range
    // decides it.
    ProbeForWrite(address, length, 1);
    return SimTakeException() == STATUS_SUCCESS;
}

bool UserCanRead(const void *address, size_t length)
{
    ProbeForRead(address, length, 1);
    return SimTakeException() == STATUS_SUCCESS;
}

// Reads through a process's view, with the index counted in dwords: index 0x220 / 4 = 136 reads
// the four bytes at offset 544. The memcpy needs no aligned or typed pointer.
uint32_t UserDword(const void *base, size_t index)
{
    uint32_t value;
    std::memcpy(&value, static_cast<const uint8_t *>(base) + index * 4, 4);
    return value;
}

TEST_F(DeviceTest, MapsFenceAndStatisticsReadOnlyAndTheSharedBufferWritable)
{
    int a = StartBoard();
    QxgmAdapter *adapter = Context(a);
    ASSERT_NE(adapter->Submission.FencePage, nullptr);
    // The baseline is taken after the board has started, so MDLs the adapter already holds don't
    // count against the device.
    const size_t mdls = simnt::LiveMdlCount();
    HANDLE process = simnt::StartProcess();
    // The switch has to come before CreateDevice: the device records the current process as its
    // owner and its views are made for that process.
    simnt::SwitchProcess(process);
    auto *device = static_cast<QxgmDevice *>(simdxgk::CreateDevice(a));
    ASSERT_NE(device, nullptr) << std::hex << simdxgk::LastStatus();
    EXPECT_EQ(device->ProcessId, process);
    EXPECT_EQ(device->Index, 0xFFFFFFFFu);
    EXPECT_EQ(device->Adapter, adapter);
    EXPECT_NE(device->KernelDevice, nullptr);
    // One mapping each for the fence page, the counter page and the shared buffer.
    EXPECT_EQ(simnt::LiveUserMappingCount(), 3u);

    struct View {
        void *user;
        const volatile void *kernel;
        size_t length;
        bool writable;
    } views[] = {
        {device->FencePageUser[0], adapter->Submission.FencePage, 4096, false},
        {device->CounterPageUser, adapter->SubmissionShared, QXGM_SUBMISSION_SHARED_SIZE, false},
        // The user-mode engine lock lives in the shared buffer.
        {device->SharedPageUser, adapter->ClockShared, QXGM_CLOCK_SHARED_SIZE, true},
    };
    for (const View &view : views) {
        ASSERT_NE(view.user, nullptr);
        EXPECT_NE(view.user, view.kernel) << "the process sees its own view";
        EXPECT_TRUE(UserCanRead(view.user, view.length));
        // Probing the first dword is enough to tell a writable view from a read-only one, while
        // the read probe above covers the full length.
        EXPECT_EQ(UserCanWrite(view.user, 4), view.writable)
            << "only the shared buffer is the process's to write";
    }
    // The process sees what the GPU and the driver write.
    EXPECT_EQ(UserDword(device->FencePageUser[0], 0), 0xDEADBEEFu);
    // Each write goes through the kernel pointer and is read back through the user view, so a view
    // holding a copy, or one mapped to the wrong page, would fail here.
    adapter->Submission.FencePage[0] = 0x1234;
    EXPECT_EQ(UserDword(device->FencePageUser[0], 0), 0x1234u);
    static_cast<PULONG>(adapter->SubmissionShared)[0x220 / 4] = 77;
    EXPECT_EQ(UserDword(device->CounterPageUser, 0x220 / 4), 77u);
    adapter->ClockShared[9] = 1;
    EXPECT_EQ(UserDword(device->SharedPageUser, 9), 1u);
    EXPECT_TRUE(QxgmProcessOwnsDevice(adapter, process));

    // The device goes before its process ends, so that the counts below measure what DestroyDevice
    // itself releases: the three views, their MDLs and the entry that made the process an owner.
    EXPECT_EQ(simdxgk::DestroyDevice(a, device), STATUS_SUCCESS);
    EXPECT_EQ(simnt::LiveUserMappingCount(), 0u);
    EXPECT_EQ(simnt::LiveMdlCount(), mdls);
    EXPECT_FALSE(QxgmProcessOwnsDevice(adapter, process));
    EXPECT_EQ(adapter->DeviceCount, 0u);
    simnt::EndProcess(process);
}

TEST_F(DeviceTest, DevicesOfTwoProcessesLiveApart)
{
    int a = StartBoard();
    QxgmAdapter *adapter = Context(a);
    HANDLE first = simnt::StartProcess(), second = simnt::StartProcess();
    simnt::SwitchProcess(first);
    HANDLE d1 = simdxgk::CreateDevice(a);
    HANDLE c1 = simdxgk::CreateContext(a, d1);
    simnt::SwitchProcess(second);
    HANDLE d2 = simdxgk::CreateDevice(a);
    HANDLE c2 = simdxgk::CreateContext(a, d2);
    HANDLE c3 = simdxgk::CreateContext(a, d2, {0, 1, 2, {}});
    ASSERT_TRUE(d1 && d2 && c1 && c2 && c3);
    EXPECT_EQ(adapter->DeviceCount, 2u);
    EXPECT_TRUE(QxgmProcessOwnsDevice(adapter, first));
    EXPECT_TRUE(QxgmProcessOwnsDevice(adapter, second));
    // The current process is still the second one, so the condition is false and the lookup is
    // made with a null process id, which must own no device.
    EXPECT_FALSE(QxgmProcessOwnsDevice(adapter, PsGetCurrentProcessId() == first ? second : nullptr));
    // Each process has its own views of the same pages.
    auto *dev1 = static_cast<QxgmDevice *>(d1), *dev2 = static_cast<QxgmDevice *>(d2);
    EXPECT_NE(dev1->FencePageUser[0], dev2->FencePageUser[0]);
    EXPECT_EQ(static_cast<QxgmContext *>(c2)->Device, dev2);

    // The second process exits: the graphics kernel destroys its device and
    // contexts; the first keeps everything.
    simdxgk::DestroyProcessDevices(second);
    simnt::EndProcess(second);
    // Of two devices and three contexts only d1 and c1 are left: c2 and c3 went with d2.
    EXPECT_EQ(simdxgk::LiveDeviceCount(a), 1u);
    EXPECT_EQ(simdxgk::LiveContextCount(a), 1u);
    EXPECT_TRUE(QxgmProcessOwnsDevice(adapter, first));
    EXPECT_FALSE(QxgmProcessOwnsDevice(adapter, second));
    EXPECT_EQ(UserDword(dev1->FencePageUser[0], 0), 0xDEADBEEFu);
    // Two devices held six views; the three that remain belong to the first process.
    EXPECT_EQ(simnt::LiveUserMappingCount(), 3u);
    // What is left goes when the adapter stops.
    EXPECT_EQ(simdxgk::StopAdapter(a), STATUS_SUCCESS);
    // The first process never destroyed its device or context, so the stop has to do it. The
    // handles d1 and c1 must not be used from here on.
    EXPECT_EQ(simdxgk::LiveDeviceCount(a), 0u);
    EXPECT_EQ(simnt::LiveUserMappingCount(), 0u);
    simnt::EndProcess(first);
}

// One kind of context and the sizes expected for it. The flags decide the allocation list size,
// and the presence of an aperture segment decides the segment set.
struct ContextCase {
    const char *name;
    UINT flags;
    bool aperture;
    UINT allocationList;
    UINT segmentSet;
};

class ContextSizeTest : public DeviceTest, public ::testing::WithParamInterface<ContextCase>
{
};

TEST_P(ContextSizeTest, ReportsItsSizes)
{
    const ContextCase &c = GetParam();
    int a = StartBoard();
    // Segment id 0 stands for no aperture. It is cleared once the board is up but before the
    // context is created, because the segment set is reported at creation.
    if (!c.aperture)
        Context(a)->Hw.ApertureSegmentId = 0;
    HANDLE device = simdxgk::CreateDevice(a);
    ASSERT_NE(device, nullptr);
    simdxgk::ContextSetup setup;
    setup.flags = c.flags;
    setup.nodeOrdinal = 0;
    setup.engineAffinity = 2;
    // A marker to show whether the driver writes this field: with an aperture it is replaced by 2,
    // without one it comes back as 0x5A.
    setup.preset.DmaBufferSegmentSet = 0x5A;
    DXGK_CONTEXTINFO info = {};
    auto *context = static_cast<QxgmContext *>(simdxgk::CreateContext(a, device, setup, &info));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(info.DmaBufferSize, 0x5000u);
    EXPECT_EQ(info.DmaBufferPrivateDataSize, 256u);
    EXPECT_EQ(info.AllocationListSize, c.allocationList);
    EXPECT_EQ(info.PatchLocationListSize, 2560u);
    EXPECT_EQ(info.DmaBufferSegmentSet, c.segmentSet);
    EXPECT_EQ(context->EngineAffinity, 2u);
    EXPECT_EQ(context->OwnState.Key, 0u);
    EXPECT_EQ(context->OwnState.EngineAffinity, 2u);
    // Key 0 finds the state record embedded in the context itself, not one from the device's
    // StateOwners list.
    EXPECT_EQ(QxgmFindStateOwner(context, 0), &context->OwnState);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContextSizeTest,
                         ::testing::Values(ContextCase{"Gdi", 2, true, 256, 2},
                                           ContextCase{"ThreeD", 0, true, 1280, 2},
                                           ContextCase{"System", 1, true, 1280, 2},
                                           ContextCase{"NoAperture", 0, false, 1280, 0x5A}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(DeviceTest, StateOwnersAndTheLastStateRecord)
{
    int a = StartBoard();
    QxgmAdapter *adapter = Context(a);
    auto *device = static_cast<QxgmDevice *>(simdxgk::CreateDevice(a));
    auto *context = static_cast<QxgmContext *>(simdxgk::CreateContext(a, device, {0, 1, 0, {}}));
    ASSERT_TRUE(device && context);
    // Owners the private interface made: key, node ordinal and affinity must all match.
    auto owner = [&](ULONG key, ULONG node, ULONG affinity, ULONG handle) {
        // Each record comes from the pool under the driver's tag and is pushed at the head of the
        // device's list. The test doesn't free them, so they stay linked until the device is
        // destroyed.
        auto *o = static_cast<QxgmStateOwner *>(QxgmAllocatePool(0, sizeof(QxgmStateOwner), QXGM_POOL_TAG));
        *o = QxgmStateOwner{key, 0, handle, 0x1000 * key, node, affinity, device->StateOwners, nullptr};
        device->StateOwners = o;
        return o;
    };
    QxgmStateOwner *other = owner(5, 0, 2, 0);
    // Differs from the other owner only in affinity, 1 against 2, and the context matches this
    // one. Its handle 9 and address 0x1000 * 5 = 0x5000 are used again below as the adapter's last
    // state.
    QxgmStateOwner *mine = owner(5, 0, 1, 9);
    EXPECT_EQ(QxgmFindStateOwner(context, 5), mine);
    EXPECT_NE(QxgmFindStateOwner(context, 5), other);
    // A key without an owner gives null and doesn't fall back to the context's own state.
    EXPECT_EQ(QxgmFindStateOwner(context, 6), nullptr);

    // A destroyed context or device whose state was the adapter's last one
    // takes it along.
    context->OwnState.StateHandle = 3;
    // Handle 3 is the one just given to the context's own state, so destroying the context must
    // clear the record; otherwise the adapter would keep naming a state that is gone.
    adapter->Submission.LastStateContext = context;
    adapter->Submission.LastStateHandle = 3;
    adapter->Submission.LastStateAddress = 0x8000;
    EXPECT_EQ(simdxgk::DestroyContext(a, context), STATUS_SUCCESS);
    EXPECT_EQ(adapter->Submission.LastStateHandle, 0u);
    EXPECT_EQ(adapter->Submission.LastStateAddress, 0u);
    // The context is already gone, so this handle can only be matched through the owner with
    // handle 9 on the device's list.
    adapter->Submission.LastStateHandle = 9;
    adapter->Submission.LastStateAddress = 0x5000;
    EXPECT_EQ(simdxgk::DestroyDevice(a, device), STATUS_SUCCESS);
    EXPECT_EQ(adapter->Submission.LastStateHandle, 0u);
}

TEST_F(DeviceTest, DestroyReleasesAllocationReferences)
{
    int a = StartBoard();
    auto *device = static_cast<QxgmDevice *>(simdxgk::CreateDevice(a));
    auto *otherDevice = static_cast<QxgmDevice *>(simdxgk::CreateDevice(a));
    ASSERT_TRUE(device && otherDevice);
    // One allocation opened by both devices, this one last.
    QxgmAllocation allocation = {};
    // Appends an opener at the tail: the link goes into the old tail's next, or into openFirst
    // when the list is empty, and only then does openLast move on.
    auto node = [&](QxgmDevice *owner) {
        auto *n = static_cast<QxgmAllocationOpener *>(
            QxgmAllocatePool(0, sizeof(QxgmAllocationOpener), QXGM_POOL_TAG));
        *n = {owner, allocation.openLast, nullptr};
        (allocation.openLast ? allocation.openLast->next : allocation.openFirst) = n;
        allocation.openLast = n;
        allocation.openCount++;
    };
    // The order matters: with the destroyed device at the tail, its removal has to move openLast
    // back to the other device's node and clear that node's next.
    node(otherDevice);
    node(device);
    auto *ref = static_cast<QxgmDeviceAllocationRef *>(
        QxgmAllocatePool(0, sizeof(QxgmDeviceAllocationRef), QXGM_POOL_TAG));
    *ref = {&allocation, nullptr, nullptr};
    // The device reaches the allocation through this list, so head, tail and count must agree on
    // the single entry. The other device gets no such reference, and its opener therefore stays.
    device->AllocationRefHead = device->AllocationRefTail = ref;
    device->AllocationRefCount = 1;
    EXPECT_EQ(simdxgk::DestroyDevice(a, device), STATUS_SUCCESS);
    EXPECT_EQ(allocation.openCount, 1u);
    ASSERT_EQ(allocation.openFirst, allocation.openLast);
    EXPECT_EQ(allocation.openFirst->device, otherDevice);
    EXPECT_EQ(allocation.openFirst->next, nullptr);
    // The remaining opener is the test's to free, since the allocation is a local variable and the
    // other device holds no reference leading to it.
    QxgmFreePool(allocation.openFirst);
}

TEST_F(DeviceTest, FailuresReportAndUndo)
{
    int a = StartBoard();
    QxgmAdapter *adapter = Context(a);
    // Both baselines are read with the adapter running and no device open, so every failed
    // creation below must return to exactly these counts.
    const size_t pool = simnt::LivePoolCount();
    const size_t mdls = simnt::LiveMdlCount();
    // No memory for the record.
    simnt::FailPoolAllocation(1, simnt::kDriverTag);
    EXPECT_EQ(simdxgk::CreateDevice(a), nullptr);
    EXPECT_EQ(simdxgk::LastStatus(), STATUS_INSUFFICIENT_RESOURCES);
    // Each of the three mappings failing in turn: the others are undone.
    for (unsigned n = 1; n <= 3; n++) {
        // With n = 3, two views already exist when the third fails, so both must be unmapped and
        // the device record freed. With n = 1 there is only the record to undo.
        simnt::FailUserMapping(n);
        EXPECT_EQ(simdxgk::CreateDevice(a), nullptr) << n;
        EXPECT_EQ(simdxgk::LastStatus(), STATUS_INSUFFICIENT_RESOURCES) << n;
        EXPECT_EQ(simnt::LiveUserMappingCount(), 0u) << n;
        EXPECT_EQ(simnt::LiveMdlCount(), mdls) << n;
        EXPECT_EQ(simnt::LivePoolCount(), pool) << n;
        EXPECT_EQ(adapter->DeviceCount, 0u);
    }
    // Creation works again after four failures, which shows that none of them left the adapter in
    // a state that blocks a new device.
    HANDLE device = simdxgk::CreateDevice(a);
    ASSERT_NE(device, nullptr);
    simnt::FailPoolAllocation(1, simnt::kDriverTag);
    EXPECT_EQ(simdxgk::CreateContext(a, device), nullptr);
    EXPECT_EQ(simdxgk::LastStatus(), STATUS_INSUFFICIENT_RESOURCES);
}

// Two settings and whether together they force the sync output. Only enable 12 with type 16 does;
// changing either one leaves the register alone.
struct StereoCase {
    const char *name;
    uint32_t enable, type;
    bool syncForced;
};

class StereoTest : public DeviceTest, public ::testing::WithParamInterface<StereoCase>
{
};

TEST_P(StereoTest, SyncOutputHeldWhileADeviceExists)
{
    const StereoCase &c = GetParam();
    Load();
    int a = AddBoard();
    // Both values are seeded between adding and starting the board, so they are in place when the
    // start runs.
    SeedDriverDword(a, "VoVID_UzudovAredodiViruzo", c.enable);
    SeedDriverDword(a, "QxGDW_StereoDisplayType", c.type);
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    QxgmAdapter *adapter = Context(a);
    // A start value unlike the forced one, 0x11, so that the end of the test can tell a restored
    // register from one merely reset. The frame count of 7 serves the same way: forcing clears it,
    // otherwise it stays.
    simdxgk::Hardware(a)->PokeGroup(0, 0xA0, 0x03);
    adapter->Stereo.FrameCount[0] = 7;
    HANDLE device = simdxgk::CreateDevice(a);
    ASSERT_NE(device, nullptr);
    // This field follows the enable value alone: with 12 it is 1 even for type 15, where the
    // register isn't touched.
    EXPECT_EQ(adapter->Stereo.ForceVSyncOn, c.enable == 12 ? 1u : 0x80000000u);
    EXPECT_EQ(simdxgk::Hardware(a)->PeekGroup(0, 0xA0), c.syncForced ? 0x11 : 0x03);
    EXPECT_EQ(adapter->Stereo.FrameCount[0], c.syncForced ? 0u : 7u);
    EXPECT_EQ(simdxgk::DestroyDevice(a, device), STATUS_SUCCESS);
    // Holds in every case: a forced output gets back the value it had before the device, and an
    // unforced one never changed.
    EXPECT_EQ(simdxgk::Hardware(a)->PeekGroup(0, 0xA0), 0x03);
}

INSTANTIATE_TEST_SUITE_P(Cases, StereoTest,
                         ::testing::Values(StereoCase{"SyncOutput", 12, 16, true},
                                           StereoCase{"DualOutput", 12, 15, false},
                                           StereoCase{"Disabled", 11, 16, false}),
                         [](const auto &param) { return std::string(param.param.name); });

} // namespace
