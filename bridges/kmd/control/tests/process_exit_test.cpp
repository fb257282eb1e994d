// What a process holds through the private control channel goes when it
// ends, whether or not it released it: pinned pages and their handles,
// shared-page slots. Nothing of another process is touched.
#include "control_fixture.h"

namespace
{

using ProcessExitTest = ControlTest;

// Pins pages through private I/O control 0x2320D4 the way the utility path
// forwards it; answers the handle.
ULONG PinPages(ULONG pages)
{
    std::vector<ULONG> input(9, 0), output(9, 0);
    input[7] = pages;
    STATUS_BLOCK status = {};
    VIDEO_REQUEST_PACKET request = {0x2320D4, &status, input.data(), 36, output.data(), 36};
    EXPECT_EQ(simdxgk::Table().DxgkDdiDispatchIoRequest(simdxgk::MiniportContext(0), 0, &request),
              STATUS_SUCCESS);
    EXPECT_EQ(status.Status, 0);
    return output[2];
}

TEST_F(ProcessExitTest, PinnedPagesAndSlotsOfAnEndedProcessAreReleased)
{
    HANDLE leaver = simnt::StartProcess(), stayer = simnt::StartProcess();
    simnt::SwitchProcess(stayer);
    const D3DKMT_HANDLE stayerDevice = NewDevice();
    simnt::SwitchProcess(leaver);
    const D3DKMT_HANDLE device = NewDevice();
    simnt::SwitchProcess(stayer);
    const size_t mdls = simnt::LiveMdlCount(); // the engine's and the devices' mappings
    const ULONG kept = PinPages(1);
    QxgmEscapeRecord r = Record(1, 1);
    ASSERT_EQ(Escape(&r, 40, 0, stayerDevice), STATUS_SUCCESS);
    const ULONG stayerSlot = r.Result[1] >> 20;

    simnt::SwitchProcess(leaver);
    PinPages(2);
    PinPages(3);
    r = Record(1, 1);
    ASSERT_EQ(Escape(&r, 40, 0, device), STATUS_SUCCESS);
    const ULONG leaverSlot = r.Result[1] >> 20;
    EXPECT_EQ(simnt::LiveMdlCount(), mdls + 3);

    // The process ends without giving anything back; the graphics kernel
    // takes its device (and that device's mappings) along.
    const size_t deviceMdls = simnt::LiveMdlCount();
    simdxgk::DestroyProcessDevices(leaver);
    const size_t ofTheDevice = deviceMdls - simnt::LiveMdlCount();
    simnt::EndProcess(leaver);
    EXPECT_EQ(simnt::LiveMdlCount(), mdls + 1 - ofTheDevice);
    const QxgmRecordState &state = QxgmControl(Adapter())->Records;
    EXPECT_EQ(state.SlotBusy[leaverSlot], 0);
    EXPECT_EQ(state.SlotBusy[stayerSlot], 1);

    // What the other process holds is still its own.
    simnt::SwitchProcess(stayer);
    std::vector<ULONG> release(9, 0), output(9, 0);
    release[2] = kept;
    STATUS_BLOCK status = {};
    VIDEO_REQUEST_PACKET request = {0x2320D8, &status, release.data(), 36, output.data(), 36};
    simdxgk::Table().DxgkDdiDispatchIoRequest(Adapter(), 0, &request);
    EXPECT_EQ(status.Status, 0);
    EXPECT_EQ(simnt::LiveMdlCount(), mdls - ofTheDevice);
    simdxgk::DestroyProcessDevices(stayer);
    simnt::EndProcess(stayer);
    EXPECT_EQ(state.SlotBusy[stayerSlot], 0);
}

TEST_F(ProcessExitTest, ProcessCreationReleasesNothing)
{
    HANDLE owner = simnt::StartProcess();
    simnt::SwitchProcess(owner);
    PinPages(1);
    const size_t mdls = simnt::LiveMdlCount();
    simnt::StartProcess(owner); // a child starts
    EXPECT_EQ(simnt::LiveMdlCount(), mdls);
    simnt::EndProcess(owner);
    EXPECT_EQ(simnt::LiveMdlCount(), mdls - 1);
}

} // namespace
