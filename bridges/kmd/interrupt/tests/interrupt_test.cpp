// The interrupt routine, the vertical-blank switch, the engine interrupt
// operations and the scan line, through the simulated graphics kernel and
// the simulated adapter's interrupt line and vertical blanks.
#include "interrupt/tests/render_fixture.h"

#include "command/submission.h"
#include "display/display.h"
#include "interrupt/interrupt.h"
#include "sim/clock.h"
#include "sim/vertical_blank.h"

namespace
{

// Drives the interrupt code against a simulated adapter and graphics kernel. A test starts the
// adapter, puts display, fence or register state in place, then lets the simulated clock produce
// blanks or raises a status bit and calls the routine directly. Results are read from three
// places: the registers with their shadows, the notifications the kernel received, and the log of
// register accesses. Where the log is checked it is cleared just before the step under test, so
// accesses made during start do not count.
constexpr uint64_t kFrame = 10000000 / 60;
// Device bits, one per display output. IgaDevices holds them per IGA, and Uid() turns one into the
// child id used in notifications.
constexpr ULONG kCrt = 0x1, kDvi = 0x20;

class InterruptTest : public RenderPathTest
{
  protected:
    // Line and masks on, the vertical blanks of both IGAs running at 60 Hz.
    void Arm()
    {
        // This alone reports no blanks: the vertical-blank bits join the mask once ControlVsync
        // asks for them.
        QxgmEnableEngineInterrupts(adapter_);
        simhw::VerticalBlank::AttachTo(*hw_).Enable(60);
    }
    ULONG Uid(ULONG bit) { return QxgmDeviceBitToChildUid(adapter_, bit); }
    // Reads the register, not the shadow, so a test can tell when the two differ.
    ULONG Mask() { return hw_->Registers().Peek(QXGM_REG_INTERRUPT_MASK); }
};

// Bit 20 is outside the shadow mask, so the filtered status is 0 and the routine returns FALSE,
// which tells the kernel that the interrupt belongs to another device.
TEST_F(InterruptTest, NothingPendingAfterMaskingIsNotOurs)
{
    Start();
    // A pending bit that is not enabled: the routine masks it away.
    hw_->RaiseInterrupt(1u << 20);
    EXPECT_FALSE(DxgkDdiInterruptRoutine(adapter_, 0));
    EXPECT_TRUE(simdxgk::Notifications(index_).empty());
    EXPECT_EQ(adapter_->Interrupt.CurrentSecondaryStatus, 0u);
}

// The value 5 is the IGA1 bit 0x1 plus the IGA2 bit 0x4: both switch together. Another interrupt
// type is refused and leaves the mask alone.
TEST_F(InterruptTest, OnlyTheVerticalBlankCanBeControlled)
{
    Start();
    EXPECT_EQ(DxgkDdiControlInterrupt(adapter_, DXGK_INTERRUPT_DMA_COMPLETED, TRUE), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(Mask() & 5, 0u);
    ASSERT_EQ(simdxgk::ControlVsync(index_, true), STATUS_SUCCESS);
    EXPECT_EQ(Mask() & 5, 5u);
    EXPECT_EQ(adapter_->Interrupt.VsyncOn, 1u);
    ASSERT_EQ(simdxgk::ControlVsync(index_, false), STATUS_SUCCESS);
    EXPECT_EQ(Mask() & 5, 0u);
    EXPECT_EQ(adapter_->Interrupt.VsyncOn, 0u);
}

TEST_F(InterruptTest, VsyncStaysOnWhileWorkIsOutstandingOrStereoRuns)
{
    Start();
    simdxgk::ControlVsync(index_, true);
    // Setting the submitted fence ahead of the reported one makes work look outstanding without a
    // real submission.
    adapter_->Submission.SubmittedFence = 7; // submitted, not yet reported
    simdxgk::ControlVsync(index_, false);
    EXPECT_EQ(Mask() & 5, 5u) << "the blank is the fence tick";
    // The system's wish is recorded at once, even though the hardware bits have to stay on.
    EXPECT_EQ(adapter_->Interrupt.OsVsyncWanted, 0u);
    adapter_->Submission.ReportedFence = 7;
    // The fence check does the postponed switch-off; no second ControlVsync call is needed.
    QxgmCheckFencesSynchronized(adapter_);
    EXPECT_EQ(Mask() & 5, 0u) << "all work reported and nobody wants the blanks";

    // With stereo running, a request to switch off is recorded as wanted, so the blanks come on
    // although the call asked for the opposite.
    adapter_->Stereo.Enabled = TRUE;
    simdxgk::ControlVsync(index_, false);
    EXPECT_EQ(adapter_->Interrupt.OsVsyncWanted, 1u);
    EXPECT_EQ(Mask() & 5, 5u);
}

// The extra bit goes into the shadow alone. The next change starts from that shadow and writes it
// whole, so the register gets 0x800 | 0x5 = 0x805 and then 0x800 again.
TEST_F(InterruptTest, MaskChangesKeepTheInterruptRoutinesBits)
{
    Start();
    // A bit the interrupt side set meanwhile survives the DDI's change.
    InterlockedOr(&adapter_->Interrupt.InterruptMask, 1 << 11);
    simdxgk::ControlVsync(index_, true);
    EXPECT_EQ(Mask(), (1u << 11) | 5u);
    simdxgk::ControlVsync(index_, false);
    EXPECT_EQ(Mask(), 1u << 11);
}

TEST_F(InterruptTest, VerticalBlanksAreReportedPerIgaWithTheScanoutAddress)
{
    Start();
    adapter_->Display.IgaDevices[0] = kCrt;
    adapter_->Display.IgaDevices[1] = kDvi;
    // The scanout register counts in units of 4 bytes, so 0x40000 is reported as address 0x100000.
    hw_->Registers().Poke(QXGM_REG_SCANOUT_IGA1, 0x40000);
    Arm();
    simdxgk::ControlVsync(index_, true);
    for (int frame = 0; frame < 3; frame++)
        sim::ClockAdvance(kFrame);
    EXPECT_EQ(simdxgk::VsyncCount(index_, Uid(kCrt)), 3u);
    // Single view: IGA2's blank is not reported.
    EXPECT_EQ(simdxgk::VsyncCount(index_, Uid(kDvi)), 0u);
    const auto &n = simdxgk::Notifications(index_);
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(n.back().InterruptType, DXGK_INTERRUPT_CRTC_VSYNC);
    EXPECT_EQ(n.back().CrtcVsync.PhysicalAddress.QuadPart, 0x100000);
    // The routine only queues the DPC, so the kernel's DPC notification shows up after the queue
    // is run.
    simdxgk::RunDpcs();
    EXPECT_GE(simdxgk::NotifyDpcCount(index_), 1u);

    // Nobody asked for them any more: the blanks are not reported.
    simdxgk::ControlVsync(index_, false);
    // The simulated blanks go on running here; the count stays at 3 because their mask bits are
    // off.
    sim::ClockAdvance(2 * kFrame);
    EXPECT_EQ(simdxgk::VsyncCount(index_, Uid(kCrt)), 3u);
}

TEST_F(InterruptTest, DualViewReportsBothAndCloneWaitsForPendingFlips)
{
    Start();
    adapter_->Display.IgaDevices[0] = kCrt;
    adapter_->Display.IgaDevices[1] = kDvi;
    adapter_->Display.DualView = TRUE;
    adapter_->Display.SeparateSources = TRUE;
    Arm();
    simdxgk::ControlVsync(index_, true);
    // The ten extra ticks carry the clock past the end of the first frame, so one blank has surely
    // fallen on each IGA.
    sim::ClockAdvance(kFrame + 10);
    EXPECT_EQ(simdxgk::VsyncCount(index_, Uid(kCrt)), 1u);
    EXPECT_EQ(simdxgk::VsyncCount(index_, Uid(kDvi)), 1u);

    // Clone: a flip still pending on IGA2 holds both reports back.
    adapter_->Display.SeparateSources = FALSE;
    // Bit 31 marks the flip as pending and 0x100 is the address part. IGA1 has no pending flip,
    // yet its report waits too, because both outputs show one source.
    hw_->Registers().Poke(QXGM_REG_SCANOUT_IGA2, 0x80000000u | 0x100);
    sim::ClockAdvance(kFrame);
    EXPECT_EQ(simdxgk::VsyncCount(index_, Uid(kCrt)), 1u);
    EXPECT_EQ(simdxgk::VsyncCount(index_, Uid(kDvi)), 1u);
    hw_->Registers().Poke(QXGM_REG_SCANOUT_IGA2, 0x100);
    // One frame raises the counts from 1 to 2: the blank that was held back is not reported
    // afterwards.
    sim::ClockAdvance(kFrame);
    EXPECT_EQ(simdxgk::VsyncCount(index_, Uid(kCrt)), 2u);
    EXPECT_EQ(simdxgk::VsyncCount(index_, Uid(kDvi)), 2u);
}

// A clone-view rotation board in clone mode drives the primary (source
// 0's first path target) from IGA2: IGA1's blank is reported for IGA2's
// devices and the other way round, each with its own IGA's address.
TEST_F(InterruptTest, CloneViewRotationReportsEachBlankForTheOtherIgasDevices)
{
    // Arm() is left out, so no periodic blanks mix with the interrupts raised by hand below.
    Start();
    QxgmDisplayState &display = adapter_->Display;
    display.IgaDevices[0] = kCrt;
    display.IgaDevices[1] = kDvi;
    display.DualView = TRUE;
    display.SeparateSources = FALSE;
    display.Masks.PrimaryDevices = kCrt;
    display.Modes.committed[0].pathTargets[0] = Uid(kCrt);
    hw_->Registers().Poke(QXGM_REG_SCANOUT_IGA1, 0x1000);
    hw_->Registers().Poke(QXGM_REG_SCANOUT_IGA2, 0x2000);
    simdxgk::ControlVsync(index_, true);
    // Marks where the current row's notifications begin, so reports from earlier rows are not
    // found again.
    size_t from = 0;
    auto addressOf = [&](ULONG target) {
        const auto &all = simdxgk::Notifications(index_);
        for (size_t i = from; i < all.size(); i++)
            if (all[i].InterruptType == DXGK_INTERRUPT_CRTC_VSYNC && all[i].CrtcVsync.VidPnTargetId == target)
                return all[i].CrtcVsync.PhysicalAddress.QuadPart;
        // No report for the target gives -1, which matches no expected address and fails the row.
        return LONGLONG{-1};
    };
    struct Row {
        bool rotationBoard;
        ULONG primary;
        LONGLONG crtAddress, dviAddress;
    };
    // The registers hold 0x1000 and 0x2000, reported as 0x4000 and 0x8000. The addresses swap just
    // in the second row, where the board has the rotation flag and the primary device is also
    // source 0's path target. With the flag but kDvi as primary they stay in place.
    for (const Row &row : {Row{false, kCrt, 0x4000, 0x8000}, Row{true, kCrt, 0x8000, 0x4000},
                           Row{true, kDvi, 0x4000, 0x8000}}) {
        SCOPED_TRACE(testing::Message() << row.rotationBoard << " primary " << row.primary);
        from = simdxgk::Notifications(index_).size();
        // The flags persist between rows, so the one bit is set or cleared and the others are
        // kept.
        adapter_->Hw.AdapterFlags = row.rotationBoard
                                        ? adapter_->Hw.AdapterFlags | QXGM_AF_CLONEVIEW_ROTATION
                                        : adapter_->Hw.AdapterFlags & ~QXGM_AF_CLONEVIEW_ROTATION;
        display.Masks.PrimaryDevices = row.primary;
        // In clone view the IGA1 bit alone is enough to report both outputs.
        hw_->RaiseInterrupt(QXGM_IRQ_VBLANK_IGA1);
        EXPECT_TRUE(DxgkDdiInterruptRoutine(adapter_, 0));
        EXPECT_EQ(addressOf(Uid(kCrt)), row.crtAddress);
        EXPECT_EQ(addressOf(Uid(kDvi)), row.dviAddress);
    }
}

TEST_F(InterruptTest, FlipStatisticsFollowTheReportedFlip)
{
    Start();
    adapter_->Display.IgaDevices[0] = kCrt;
    hw_->Registers().Poke(QXGM_REG_SCANOUT_IGA1, 0x800);
    Arm();
    simdxgk::ControlVsync(index_, true);
    // Stands in for the flip code, which sets this when it requests a flip. The next reported
    // blank clears it, counts the flip and stores the address 0x800 * 4 = 0x2000 in slot 0.
    adapter_->Interrupt.IgaFlip[0].FlipPending = 1;
    sim::ClockAdvance(kFrame + 10);
    EXPECT_EQ(adapter_->Interrupt.IgaFlip[0].FlipPending, 0u);
    EXPECT_EQ(adapter_->Interrupt.IgaFlip[0].FlipCount, 1u);
    EXPECT_EQ(adapter_->Interrupt.IgaFlip[0].AddressHistory[0], 0x2000u);
    EXPECT_EQ(adapter_->Interrupt.IgaFlip[0].TargetHistory[0], Uid(kCrt));
    EXPECT_EQ(adapter_->Interrupt.LastReportedFlipAddress, 0x2000u);
}

TEST_F(InterruptTest, EngineEventsPulseTheEventRegister)
{
    Start();
    InterlockedOr(&adapter_->Interrupt.InterruptMask, 1 << 12);
    // The direct change above touches the shadow only, so the register is poked to match it. Bit
    // 12 lies inside the engine-event bits 0x7800.
    hw_->Registers().Poke(QXGM_REG_INTERRUPT_MASK, static_cast<ULONG>(adapter_->Interrupt.InterruptMask));
    hw_->RaiseInterrupt(1u << 12);
    hw_->Log().Clear();
    EXPECT_TRUE(DxgkDdiInterruptRoutine(adapter_, 0));
    // The order matters: the register is raised to 1 and then dropped to 0, once per interrupt.
    EXPECT_EQ(hw_->Log().Writes(simhw::Space::Mmio, QXGM_REG_ENGINE_EVENT_PULSE),
              (std::vector<uint32_t>{1, 0}));
}

TEST_F(InterruptTest, InterruptsOfAPoweredDownAdapterAreNotTouched)
{
    Start();
    // Any request other than 0 or D0 counts as powered down. The status bit is enabled and raised,
    // so the power check alone makes the routine return FALSE.
    adapter_->Power.RequestedAdapterPowerState = 4;
    InterlockedOr(&adapter_->Interrupt.InterruptMask, 1);
    hw_->RaiseInterrupt(1);
    hw_->Log().Clear();
    EXPECT_FALSE(DxgkDdiInterruptRoutine(adapter_, 0));
    // An empty log shows that the routine leaves before its first register access, the status
    // acknowledge included.
    EXPECT_TRUE(hw_->Log().Entries().empty());
}

struct ClassCase {
    const char *name;
    uint16_t deviceId;
    // The full list is compared, so a repeated or partial mask write fails the case as well.
    std::vector<uint32_t> enableMasks; // 0x8508 writes of the enable
    bool line;                         // the interrupt line is switched
    bool commandPort;                  // the command interrupts are armed
};

class EngineInterruptTest : public InterruptTest, public ::testing::WithParamInterface<ClassCase>
{
};

// Runs enable, disable and enable again for a chip class. The second enable proves that 0x800
// comes back from the held mask, since the disable has set both register and shadow to 0.
TEST_P(EngineInterruptTest, EnableAndDisableByChipClass)
{
    const ClassCase &c = GetParam();
    Start(c.deviceId);
    // With this register at 0, QxgmEnableInterruptLine returns early and the line would stay off.
    hw_->Registers().Poke(QXGM_REG_INTERRUPT_PRESENT, 1);
    // Placed in the shadow without a register write, so the enable has to carry it to the
    // hardware.
    InterlockedOr(&adapter_->Interrupt.InterruptMask, 0x800);
    hw_->Log().Clear();
    QxgmEnableEngineInterrupts(adapter_);
    EXPECT_EQ(adapter_->Interrupt.InterruptsEnabled, 1u);
    EXPECT_EQ(hw_->Log().Writes(simhw::Space::Mmio, QXGM_REG_INTERRUPT_MASK), c.enableMasks);
    EXPECT_EQ((hw_->Registers().Peek(QXGM_REG_INTERRUPT_CONTROL) & QXGM_INTERRUPT_LINE_ENABLE) != 0, c.line);
    // Offset 0x10000 receives the command port's header word; a write there means the command
    // interrupts were armed.
    EXPECT_EQ(!hw_->Log().Writes(simhw::Space::Mmio, 0x10000).empty(), c.commandPort);

    QxgmDisableEngineInterrupts(adapter_);
    EXPECT_EQ(adapter_->Interrupt.InterruptsEnabled, 0u);
    EXPECT_EQ(hw_->Registers().Peek(QXGM_REG_INTERRUPT_MASK), 0u);
    EXPECT_EQ(adapter_->Interrupt.InterruptMask, 0) << "the shadow is what the register holds";
    EXPECT_EQ(hw_->Registers().Peek(QXGM_REG_INTERRUPT_CONTROL) & QXGM_INTERRUPT_LINE_ENABLE, 0u);
    // Enabled again: the sources come back.
    QxgmEnableEngineInterrupts(adapter_);
    EXPECT_EQ(hw_->Registers().Peek(QXGM_REG_INTERRUPT_MASK), 0x800u);
    EXPECT_EQ(adapter_->Interrupt.InterruptMask, 0x800);
}

TEST_F(InterruptTest, MaskChangesWhileClearedWaitForTheNextEnable)
{
    Start();
    ASSERT_EQ(simdxgk::ControlVsync(index_, true), STATUS_SUCCESS);
    // Adds a source besides the blanks: 0x800 | 0x5 = 0x805, the value that has to return at the
    // end.
    QxgmUpdateInterruptMask(adapter_, 0x800, 0);
    ASSERT_EQ(Mask(), 0x805u);
    // The count rises when a mask write goes through the kernel's synchronisation, so comparing
    // snapshots shows that the disable, and later the enable, did not write unsynchronised.
    const unsigned synchronized = simdxgk::SynchronizedCount(index_);
    QxgmDisableEngineInterrupts(adapter_);
    EXPECT_GT(simdxgk::SynchronizedCount(index_), synchronized)
        << "passive-level mask writes are synchronised";
    EXPECT_EQ(Mask(), 0u);
    // The vertical blank switched off and on while the masks are cleared:
    // no source is enabled behind the disable, and the shadow says so.
    simdxgk::ControlVsync(index_, false);
    EXPECT_EQ(Mask(), 0u);
    // This change lands in the held mask, so register and shadow both stay 0 until the enable.
    simdxgk::ControlVsync(index_, true);
    EXPECT_EQ(Mask(), 0u);
    EXPECT_EQ(adapter_->Interrupt.InterruptMask, 0);
    const unsigned beforeEnable = simdxgk::SynchronizedCount(index_);
    QxgmEnableEngineInterrupts(adapter_);
    EXPECT_GT(simdxgk::SynchronizedCount(index_), beforeEnable);
    EXPECT_EQ(Mask(), 0x805u);
    EXPECT_EQ(static_cast<ULONG>(adapter_->Interrupt.InterruptMask), 0x805u);
}

// Both classes write the mask once and open the line; they differ in the command port, which the
// 0x110F class leaves alone.
INSTANTIATE_TEST_SUITE_P(Classes, EngineInterruptTest,
                         ::testing::Values(ClassCase{"ClassIndex2", 0x9045, {0x800}, true, true},
                                           ClassCase{"ClassIndex5", 0x110F, {0x800}, true, false}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(InterruptTest, ArmingKeepsTheEngineControlShadow)
{
    Start();
    // These two bits lie outside the command enables and must come through both calls: 0x30000000
    // | 0x03000000 = 0x33000000, then without 0x01000000 it is 0x32000000.
    adapter_->Interrupt.EngineControl = 0x30000000;
    hw_->Log().Clear();
    QxgmArmCommandInterrupts(adapter_);
    EXPECT_EQ(adapter_->Interrupt.EngineControl, 0x33000000u);
    QxgmDisarmCommandInterrupts(adapter_);
    EXPECT_EQ(adapter_->Interrupt.EngineControl, 0x32000000u) << "bit 25 stays";
    // Each send puts the header at 0x10000 and the shadow at 0x10004, so the two lists show two
    // complete sends in order.
    EXPECT_EQ(hw_->Log().Writes(simhw::Space::Mmio, 0x10004),
              (std::vector<uint32_t>{0x33000000, 0x32000000}));
    EXPECT_EQ(hw_->Log().Writes(simhw::Space::Mmio, 0x10000),
              (std::vector<uint32_t>{QXGM_ENGINE_CONTROL_HEADER, QXGM_ENGINE_CONTROL_HEADER}));
}

TEST_F(InterruptTest, ScanLineIsReadUntilTheHighByteHoldsStill)
{
    Start();
    // Listing the device under IGA2 and not under IGA1 makes the scan line come from the second
    // CRT controller.
    adapter_->Display.IgaDevices[1] = kDvi;
    adapter_->Display.IgaActiveHeight[1] = 1080;
    // Line 0x301 on IGA2: y bit 6 -> line bit 11, high byte z -> bits 3-10.
    hw_->PokeGroup(10, 0x3E, 0x60);
    // 0x60 << 3 is 0x300 and the low three bits add 1, giving 0x301 = 769, which is below the
    // active height of 1080 and so not in the blank.
    hw_->PokeGroup(10, 0x3A, 0x01);
    UINT line = 0;
    bool blank = true;
    ASSERT_EQ(simdxgk::GetScanLine(index_, Uid(kDvi), &line, &blank), STATUS_SUCCESS);
    EXPECT_EQ(line, 0x301u);
    EXPECT_FALSE(blank);
    // Bit 6 of the low byte adds 0x40 << 5 = 0x800, giving 0xB01 = 2817, which is past 1080 and so
    // in the blank.
    hw_->PokeGroup(10, 0x3A, 0x41);
    simdxgk::GetScanLine(index_, Uid(kDvi), &line, &blank);
    EXPECT_EQ(line, 0xB01u);
    EXPECT_TRUE(blank);
}

// The line's high byte moves between the two reads of a round: the routine
// reads again until both agree, and gives up with the last reading after
// five rounds.
TEST_F(InterruptTest, ScanLineIsReadAgainWhileTheHighByteMoves)
{
    Start();
    adapter_->Display.IgaDevices[1] = kDvi;
    adapter_->Display.IgaActiveHeight[1] = 1080;
    hw_->PokeGroup(10, 0x3A, 0x01);
    // The first round reads 0x20 and 0x21 and disagrees; the second reads 0x21 twice and stops.
    // The line is 0x21 << 3 | 1 = 0x109.
    std::vector<uint8_t> highBytes = {0x20, 0x21, 0x21, 0x21};
    size_t reads = 0;
    hw_->SetGroupReadHook(10, 0x3E, [&](uint8_t, uint8_t, uint8_t stored) {
        // Once the list is used up, the hook returns the stored byte and stops counting.
        return reads < highBytes.size() ? highBytes[reads++] : stored;
    });
    UINT line = 0;
    bool blank = true;
    ASSERT_EQ(simdxgk::GetScanLine(index_, Uid(kDvi), &line, &blank), STATUS_SUCCESS);
    EXPECT_EQ(reads, 4u) << "a second round";
    EXPECT_EQ(line, (0x21u << 3) | 1);

    // Never still: five rounds, then the last high byte read.
    highBytes.clear();
    // Ten different values fill five rounds of two high-byte reads, so no round agrees and the
    // last value read is 0x39.
    for (uint8_t i = 0; i < 10; i++)
        highBytes.push_back(0x30 + i);
    reads = 0;
    hw_->PokeGroup(10, 0x3E, 0x7F);
    ASSERT_EQ(simdxgk::GetScanLine(index_, Uid(kDvi), &line, &blank), STATUS_SUCCESS);
    EXPECT_EQ(reads, 10u);
    EXPECT_EQ(line, (0x39u << 3) | 1);
}
} // namespace
