// Class 1 codes that serve the calling device, with devices and contexts a
// process opens through the D3DKMT thunks: which handles reach the driver,
// the device's mappings and block, the shared-page slots of both kinds and
// their owners, and the two video regions.
#include "control_fixture.h"

namespace
{

using DeviceRecordTest = ControlTest;

ULONG UserDword(ULONG address, ULONG index)
{
    ULONG value;
    memcpy(&value, reinterpret_cast<const UCHAR *>(QxgmWordAddress(address)) + 4 * index, 4);
    return value;
}

TEST_F(DeviceRecordTest, OnlyTheCallersOwnDevicesAndContextsReachTheDriver)
{
    const D3DKMT_HANDLE device = NewDevice();
    const D3DKMT_HANDLE context = NewContext(device);
    const D3DKMT_HANDLE otherDevice = NewDevice();
    QxgmEscapeRecord r = Record(1, 13);
    EXPECT_EQ(Escape(&r, 40, 0, device), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], QxgmAddressWord(DeviceRecord(device)->CounterPageUser));
    EXPECT_EQ(Escape(&r, 40, 0, device, context), STATUS_SUCCESS);

    struct Case {
        const char *name;
        D3DKMT_HANDLE device, context;
    };
    HANDLE process = simnt::StartProcess();
    HANDLE mine = PsGetCurrentProcessId();
    simnt::SwitchProcess(process);
    const D3DKMT_HANDLE foreign = NewDevice();
    const D3DKMT_HANDLE foreignContext = NewContext(foreign);
    simnt::SwitchProcess(mine);
    const Case refused[] = {
        {"unknown device", 0x1234, 0},
        {"another process's device", foreign, 0},
        {"a context without its device", 0, context},
        {"a context of another device", otherDevice, context},
        {"another process's context", device, foreignContext},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        r = Record(1, 13);
        EXPECT_EQ(Escape(&r, 40, 0, c.device, c.context), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(r.Result[0], 0xAAAAAAAAu);
    }
    EXPECT_EQ(DestroyDevice(foreign), STATUS_INVALID_PARAMETER); // not this process's
    D3DKMT_DESTROYCONTEXT destroy = {foreignContext};
    EXPECT_EQ(D3DKMTDestroyContext(&destroy), STATUS_INVALID_PARAMETER);
    D3DKMT_CREATECONTEXT create = {};
    create.hDevice = foreign;
    EXPECT_EQ(D3DKMTCreateContext(&create), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(simdxgk::LiveContextCount(index_), 2u);

    EXPECT_EQ(DestroyDevice(device), STATUS_SUCCESS);
    EXPECT_EQ(Escape(&r, 40, 0, device), STATUS_INVALID_PARAMETER); // gone
    simdxgk::DestroyProcessDevices(process);
    simnt::EndProcess(process);
}

TEST_F(DeviceRecordTest, CodesAnswerTheMappingsOfTheDevice)
{
    const D3DKMT_HANDLE device = NewDevice();
    const QxgmDevice *record = DeviceRecord(device);
    QxgmAdapter *adapter = Adapter();

    // Code 0: the shared page of GPU 0, as the process sees it.
    QxgmEscapeRecord r = Record(1, 0, 0);
    ASSERT_EQ(Escape(&r, 40, 0, device), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], QxgmAddressWord(record->FencePageUser[0]));
    adapter->Submission.FencePage[3] = 0x600DF00D;
    EXPECT_EQ(UserDword(r.Result[0], 3), 0x600DF00Du);
    r = Record(1, 0, 1); // a single adapter has no GPU 1
    EXPECT_EQ(Escape(&r, 40, 0, device), STATUS_INVALID_PARAMETER);

    // Code 13: the statistics record, which holds the segment sizes.
    r = Record(1, 13);
    ASSERT_EQ(Escape(&r, 24, 0, device), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], QxgmAddressWord(record->CounterPageUser));
    ULONG localSize;
    memcpy(&localSize, reinterpret_cast<const UCHAR *>(QxgmWordAddress(r.Result[0])) + 0x208, 4);
    EXPECT_EQ(localSize, simdxgk::AdapterStartQueries(index_).descriptors.at(0).Size);

    // Code 20: the 64-byte shared buffer.
    r = Record(1, 20);
    ASSERT_EQ(Escape(&r, 40, 0, device), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], QxgmAddressWord(record->SharedPageUser));
    adapter->ClockShared[9] = 0x1234;
    EXPECT_EQ(UserDword(r.Result[0], 9), 0x1234u);

    // Every device has mappings of its own.
    const D3DKMT_HANDLE second = NewDevice();
    QxgmEscapeRecord other = Record(1, 20);
    ASSERT_EQ(Escape(&other, 40, 0, second), STATUS_SUCCESS);
    EXPECT_NE(other.Result[0], r.Result[0]);
    EXPECT_EQ(UserDword(other.Result[0], 9), 0x1234u);
}

TEST_F(DeviceRecordTest, CodeTwentyOneFillsTheDeviceBlockFromTheCaller)
{
    const D3DKMT_HANDLE device = NewDevice();
    UCHAR block[32];
    for (int i = 0; i < 32; i++)
        block[i] = static_cast<UCHAR>(0x40 + i);
    QxgmEscapeRecord r = Record(1, 21, QxgmAddressWord(block));
    ASSERT_EQ(Escape(&r, 40, 0, device), STATUS_SUCCESS);
    EXPECT_EQ(memcmp(DeviceRecord(device)->Block, block, 32), 0);

    // An address the caller cannot read changes nothing.
    for (ULONG address : {0u, QxgmAddressWord(Adapter()), 0xFFFFFFF0u}) {
        r = Record(1, 21, address);
        EXPECT_EQ(Escape(&r, 40, 0, device), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(memcmp(DeviceRecord(device)->Block, block, 32), 0);
    }
}

TEST_F(DeviceRecordTest, PageSlotsAreAddressesInTheDevicesMappingAndBelongToTheirProcess)
{
    QxgmAdapter *adapter = Adapter();
    HANDLE first = simnt::StartProcess(), second = simnt::StartProcess();
    simnt::SwitchProcess(first);
    const D3DKMT_HANDLE device = NewDevice();
    const ULONG page = QxgmAddressWord(DeviceRecord(device)->FencePageUser[0]);
    adapter->Submission.FencePage[6] = 0x77777777;

    QxgmEscapeRecord r = Record(1, 1);
    ASSERT_EQ(Escape(&r, 40, 0, device), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], page + 24); // the first even dword past the fences
    EXPECT_EQ(r.Result[1], 0x600000u);
    EXPECT_EQ(adapter->Submission.FencePage[6], 0u);
    const ULONG slot6 = r.Result[0];
    r = Record(1, 1);
    ASSERT_EQ(Escape(&r, 24, 0, device), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], page + 32);
    EXPECT_EQ(r.Result[1], 8u << 20);

    // Without a device there is no page to hand out a slot of.
    r = Record(1, 1);
    EXPECT_EQ(Escape(&r, 40), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(r.Result[0], 0u);

    // Addresses that name no slot.
    for (ULONG address : {page + 8, page + 28, page + 25, page - 4, page + 4096, 0u}) {
        r = Record(1, 2, address);
        EXPECT_EQ(Escape(&r, 40, 0, device), STATUS_INVALID_PARAMETER) << std::hex << address - page;
    }

    // The second process names the same slot through its own mapping: it is
    // not its to free.
    simnt::SwitchProcess(second);
    const D3DKMT_HANDLE foreign = NewDevice();
    const ULONG foreignPage = QxgmAddressWord(DeviceRecord(foreign)->FencePageUser[0]);
    r = Record(1, 2, foreignPage + 24);
    EXPECT_EQ(Escape(&r, 40, 0, foreign), STATUS_INVALID_PARAMETER);
    r = Record(1, 1);
    ASSERT_EQ(Escape(&r, 40, 0, foreign), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], foreignPage + 40);

    simnt::SwitchProcess(first);
    r = Record(1, 2, slot6);
    EXPECT_EQ(Escape(&r, 40, 0, device), STATUS_SUCCESS);
    EXPECT_EQ(Escape(&r, 40, 0, device), STATUS_INVALID_PARAMETER); // already free
    r = Record(1, 1);
    ASSERT_EQ(Escape(&r, 40, 0, device), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], page + 24);

    // The first process ends holding slots 6 and 8: they are free again.
    simdxgk::DestroyProcessDevices(first);
    simnt::EndProcess(first);
    simnt::SwitchProcess(second);
    r = Record(1, 1);
    ASSERT_EQ(Escape(&r, 40, 0, foreign), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], foreignPage + 24);
    simdxgk::DestroyProcessDevices(second);
    simnt::EndProcess(second);
}

TEST_F(DeviceRecordTest, VideoRegionsGoOneToADevice)
{
    uint8_t *local = simdxgk::Hardware(index_)->VideoMemory();
    const size_t mappings = simdxgk::LiveMappingCount();
    const D3DKMT_HANDLE a = NewDevice(), b = NewDevice(), c = NewDevice();

    // The first device maps region 0 and sees local memory through it.
    QxgmEscapeRecord mapA = Record(1, 18);
    ASSERT_EQ(Escape(&mapA, 40, 0, a), STATUS_SUCCESS);
    ASSERT_NE(mapA.Result[0], 0u);
    EXPECT_EQ(mapA.Result[2], 0x200000u);
    QxgmEscapeRecord claimA = Record(1, 19);
    ASSERT_EQ(Escape(&claimA, 40, 0, a), STATUS_SUCCESS); // the region it holds
    EXPECT_EQ(claimA.Result[1], 0u);
    const ULONG offsetA = claimA.Result[0];
    memset(QxgmWordAddress(mapA.Result[0] + 0x1FFFF0), 0xA5, 16);
    EXPECT_EQ(local[offsetA + 0x1FFFF0], 0xA5);
    EXPECT_EQ(simdxgk::LiveMappingCount(), mappings + 1);
    QxgmEscapeRecord again = Record(1, 18);
    ASSERT_EQ(Escape(&again, 40, 0, a), STATUS_SUCCESS);
    EXPECT_EQ(again.Result[0], mapA.Result[0]); // one mapping per holder
    EXPECT_EQ(simdxgk::LiveMappingCount(), mappings + 1);

    // The second device claims the other region, 2 MB below.
    QxgmEscapeRecord claimB = Record(1, 19);
    ASSERT_EQ(Escape(&claimB, 40, 0, b), STATUS_SUCCESS);
    EXPECT_EQ(claimB.Result[0], offsetA - 0x200000);
    EXPECT_EQ(simdxgk::LiveMappingCount(), mappings + 1);

    // The third finds both taken.
    QxgmEscapeRecord mapC = Record(1, 18);
    ASSERT_EQ(Escape(&mapC, 40, 0, c), STATUS_SUCCESS);
    for (ULONG result : mapC.Result)
        EXPECT_EQ(result, 0u);

    // Destroying the first device releases its region and mapping; the
    // next holder finds the region zeroed.
    EXPECT_EQ(DestroyDevice(a), STATUS_SUCCESS);
    EXPECT_EQ(simdxgk::LiveMappingCount(), mappings);
    mapC = Record(1, 18);
    ASSERT_EQ(Escape(&mapC, 40, 0, c), STATUS_SUCCESS);
    ASSERT_NE(mapC.Result[0], 0u);
    EXPECT_EQ(local[offsetA + 0x1FFFF0], 0);
    EXPECT_EQ(local[offsetA + 0x1FFFFF], 0);
    // Its own region is not cleared again when it asks once more.
    memset(QxgmWordAddress(mapC.Result[0]), 0x5A, 4);
    QxgmEscapeRecord againC = Record(1, 18);
    ASSERT_EQ(Escape(&againC, 40, 0, c), STATUS_SUCCESS);
    EXPECT_EQ(local[offsetA], 0x5A);
    QxgmEscapeRecord claimC = Record(1, 19);
    ASSERT_EQ(Escape(&claimC, 40, 0, c), STATUS_SUCCESS);
    EXPECT_EQ(claimC.Result[0], offsetA);
    EXPECT_EQ(DestroyDevice(c), STATUS_SUCCESS);
    EXPECT_EQ(DestroyDevice(b), STATUS_SUCCESS);
    EXPECT_EQ(simdxgk::LiveMappingCount(), mappings);
}

// A region whose clearing or mapping fails: the failure is reported, the
// results keep the caller's values, and the region stays free for the next
// device.
struct RegionFailure {
    const char *name;
    ULONG code;
    unsigned mappingsBefore; // mappings that succeed before the failing one
};

class RegionFailureTest : public ControlTest, public ::testing::WithParamInterface<RegionFailure>
{
};

TEST_P(RegionFailureTest, ClaimsNothing)
{
    const RegionFailure &c = GetParam();
    const size_t mappings = simdxgk::LiveMappingCount();
    const D3DKMT_HANDLE a = NewDevice(), b = NewDevice();
    QxgmEscapeRecord probe = Record(1, 19);
    ASSERT_EQ(Escape(&probe, 40, 0, b), STATUS_SUCCESS);
    const ULONG firstRegion = probe.Result[0];
    ASSERT_EQ(DestroyDevice(b), STATUS_SUCCESS);

    simdxgk::FailMappings(1, c.mappingsBefore);
    QxgmEscapeRecord r = Record(1, c.code);
    EXPECT_FALSE(NT_SUCCESS(Escape(&r, 40, 0, a)));
    for (ULONG result : r.Result)
        EXPECT_EQ(result, 0xAAAAAAAAu);
    EXPECT_EQ(DeviceRecord(a)->HasMappedSurface, 0u);
    EXPECT_EQ(simdxgk::LiveMappingCount(), mappings);
    simdxgk::FailMappings(0);

    // Nothing was taken: another device gets the first region.
    const D3DKMT_HANDLE c2 = NewDevice();
    r = Record(1, 19);
    ASSERT_EQ(Escape(&r, 40, 0, c2), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], firstRegion);
    EXPECT_EQ(DestroyDevice(c2), STATUS_SUCCESS);
    EXPECT_EQ(DestroyDevice(a), STATUS_SUCCESS);
    EXPECT_EQ(simdxgk::LiveMappingCount(), mappings);
}

INSTANTIATE_TEST_SUITE_P(VideoRegions, RegionFailureTest,
                         ::testing::Values(RegionFailure{"MapClearing", 18, 0},
                                           RegionFailure{"MapIntoProcess", 18, 1},
                                           RegionFailure{"ClaimClearing", 19, 0}),
                         [](const auto &param) { return std::string(param.param.name); });

// The first chip class hands out cell indexes; the slot still belongs to
// the process that took it.
class CellSlotTest : public ControlTest
{
  protected:
    BoardSetup Board() const override { return Family9Board(); }
};

TEST_F(CellSlotTest, CellsFromThreeOwnedByTheirProcess)
{
    QxgmRecordState &state = QxgmControl(Adapter())->Records;
    HANDLE first = simnt::StartProcess(), second = simnt::StartProcess();
    simnt::SwitchProcess(first);
    memset(state.Cells[3], 0xEE, sizeof state.Cells[3]);
    QxgmEscapeRecord r = Record(1, 1);
    ASSERT_EQ(Escape(&r, 40), STATUS_SUCCESS); // no device needed
    EXPECT_EQ(r.Result[0], 3u);
    EXPECT_EQ(state.Cells[3][15], 0);
    r = Record(1, 1);
    ASSERT_EQ(Escape(&r, 24), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 4u);
    r = Record(1, 2, 3);
    EXPECT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    r = Record(1, 1);
    Escape(&r, 40);
    EXPECT_EQ(r.Result[0], 3u);
    for (ULONG index : {5000u, 1024u, 7u, 2u, 0u}) {
        r = Record(1, 2, index); // past the table, free, or below the first cell
        EXPECT_EQ(Escape(&r, 40), STATUS_INVALID_PARAMETER) << index;
    }

    // Another process may not free them; their owner's exit does.
    simnt::SwitchProcess(second);
    r = Record(1, 2, 4);
    EXPECT_EQ(Escape(&r, 40), STATUS_INVALID_PARAMETER);
    r = Record(1, 1);
    ASSERT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 5u);
    simnt::EndProcess(first);
    r = Record(1, 1);
    ASSERT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 3u);
    r = Record(1, 1);
    ASSERT_EQ(Escape(&r, 40), STATUS_SUCCESS);
    EXPECT_EQ(r.Result[0], 4u);
    simnt::EndProcess(second);
}

} // namespace
