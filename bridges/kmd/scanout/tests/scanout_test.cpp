// Scan-out address and palette on a started board with monitors, seen on the
// simulated display controller: the primary the boot commit scans out, flips
// at once and at the vertical blank, the stride and format registers of a
// mode change, the flip report once the blank latched it, refused flips,
// and the palette of each IGA.
#include "command/device.h"
#include "command/video.h"
#include "scanout_fixture.h"

namespace display_test
{
namespace
{

// Drives the driver's display calls and judges them by what reaches the simulated hardware:
// registers, the latched scan-out state, captured frames and palette entries, next to the history
// the adapter keeps itself. The flip tests start a board, commit a path, make primaries of the
// source and then set its address; that order matters because a flip is checked against the
// committed mode. The hybrid tests plant a static callback in the adapter's peer range and see the
// call handed over, with the hardware left alone. The stride and sub-pixel tables call their
// encoders directly and need no board. The palette tests load entries at a start index and read
// them back per IGA, or through the colours of a captured frame.
TEST_F(ScanoutTest, TheBootCommitScansOutItsSharedPrimary)
{
    StartBoard(kCrt);
    ASSERT_EQ(simdxgk::BootVidPn(index_), STATUS_SUCCESS);
    const simdxgk::Allocation *primary = simdxgk::SourcePrimary(index_, 0);
    ASSERT_NE(primary, nullptr);
    const QxgmAllocation &record = Record(*primary);
    const simhw::ScanoutState s = Display().Scanout(0);
    EXPECT_EQ(s.width, SourceMode(0).width);
    EXPECT_EQ(s.height, SourceMode(0).height);
    EXPECT_EQ(s.bitsPerPixel, 32u);
    // The stride is in the register without waiting for a blank. The address and the picture are
    // checked further down, after one.
    EXPECT_EQ(Register(QXGM_REG_SCANOUT_STRIDE[0]), ExpectedStride(*primary));
    Paint(*primary, record.width, record.height, 1);
    // The boot flip carries kModeChange without kImmediate, so its address takes effect at a
    // blank. Without this step the address and picture checks could still see the state before the
    // flip.
    Display().VerticalBlank(1);
    EXPECT_EQ(Display().Scanout(0).address, primary->address);
    EXPECT_TRUE(Shows(0, 1));
    EXPECT_EQ(adapter_->Scanout.LastCall.Flags, kModeChange);
    EXPECT_EQ(adapter_->Display.ModeSet.sources[0].scanoutAddress, static_cast<LONGLONG>(primary->address));
}

TEST_F(ScanoutTest, ImmediateAndVerticalSyncFlipsAndTheirRegisters)
{
    StartBoard(kCrt);
    ASSERT_EQ(Commit(VidPn({{0, kCrt}}), 0), STATUS_SUCCESS);
    // Two primaries of the same mode, told apart by the salt they are painted with: Shows(0, 1)
    // means front is on screen, Shows(0, 2) means back.
    const simdxgk::Allocation front = Primary(0), back = Primary(0);
    Paint(front, 1024, 768, 1);
    Paint(back, 1024, 768, 2);
    ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, front, kModeChange | kImmediate), STATUS_SUCCESS);
    EXPECT_TRUE(Shows(0, 1)) << "an immediate write latches at once";
    // The register counts in units of four bytes, so a surface at 0x100000 reads back as 0x40000.
    // An immediate flip leaves QXGM_SCANOUT_AT_VSYNC clear.
    EXPECT_EQ(Register(QXGM_REG_SCANOUT_ADDRESS[0]), front.address >> 2);
    EXPECT_EQ(adapter_->Scanout.Igas[0].ImmediateFlips, 1u);
    // A timestamp is noted for flips that wait for the blank; the same field turns true after the
    // next flip.
    EXPECT_FALSE(adapter_->Scanout.Igas[0].HaveTimestamp);

    // A vertical-sync flip waits for the blank; it leaves stride and format.
    const ULONG stride = Register(QXGM_REG_SCANOUT_STRIDE[0]);
    // Marker values planted in both registers: a flip that wrote stride or format would overwrite
    // them. 0x1234 is no multiple of 64, so it can't be mistaken for a linear stride.
    Hw()->Registers().Poke(QXGM_REG_SCANOUT_STRIDE[0], 0x1234);
    Hw()->Registers().Poke(QXGM_REG_SCANOUT_FORMAT[0][1], 0x55);
    ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, back, 0), STATUS_SUCCESS);
    EXPECT_EQ(Register(QXGM_REG_SCANOUT_ADDRESS[0]), (back.address >> 2) | QXGM_SCANOUT_AT_VSYNC);
    EXPECT_EQ(Register(QXGM_REG_SCANOUT_STRIDE[0]), 0x1234u);
    EXPECT_EQ(Register(QXGM_REG_SCANOUT_FORMAT[0][1]), 0x55u);
    EXPECT_TRUE(adapter_->Scanout.Igas[0].HaveTimestamp);
    // Set while the address waits in the register; the vertical-sync report clears it once the
    // blank has come.
    EXPECT_EQ(adapter_->Interrupt.IgaFlip[0].FlipPending, 1);
    // The controller decodes the surface with this register, so the real stride has to be back
    // before a frame is captured.
    Hw()->Registers().Poke(QXGM_REG_SCANOUT_STRIDE[0], stride);
    EXPECT_TRUE(Shows(0, 1)) << "still the front buffer before the blank";
    Display().VerticalBlank(1);
    EXPECT_TRUE(Shows(0, 2));

    // A mode change writes them again.
    ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, front, kModeChange), STATUS_SUCCESS);
    EXPECT_EQ(Register(QXGM_REG_SCANOUT_STRIDE[0]), ExpectedStride(front));
    // The stride was restored by hand above, but 0x55 was still in the format register, so reading
    // 0 here proves that the mode change wrote it.
    EXPECT_EQ(Register(QXGM_REG_SCANOUT_FORMAT[0][1]), 0u);
    // The history runs oldest first: slot 0 is the immediate mode change to front, slot 1 the
    // vertical-sync flip to back, slot 2 the mode change to front. Hence the flags 1, 0, 1 and
    // back's address in slot 1, stored in the register's four-byte units without the vertical-sync
    // bit.
    const QxgmScanoutIgaHistory &h = adapter_->Scanout.Igas[0];
    EXPECT_EQ(h.Flips, 3u);
    EXPECT_EQ((std::vector<ULONG>{h.ModeChange[0], h.ModeChange[1], h.ModeChange[2]}),
              (std::vector<ULONG>{1, 0, 1}));
    EXPECT_EQ(h.Address[1], back.address >> 2);
}

TEST_F(ScanoutTest, TheFlipIsReportedOnceTheBlankLatchedIt)
{
    StartBoard(kCrt);
    ASSERT_EQ(Commit(VidPn({{0, kCrt}}), 0), STATUS_SUCCESS);
    RearmInterrupts();
    ASSERT_EQ(simdxgk::ControlVsync(index_, true), STATUS_SUCCESS);
    const simdxgk::Allocation front = Primary(0), back = Primary(0);
    // Front goes up at once, so back is the one flip still pending when the blanks start. A report
    // carrying front's address would mean the flip was reported before it was latched.
    ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, front, kModeChange | kImmediate), STATUS_SUCCESS);
    ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, back, 0), STATUS_SUCCESS);
    simhw::VerticalBlank::AttachTo(*Hw()).Enable(60);
    // Counted before time runs, so that notes[before] is the first notification the blanks cause
    // and older ones are skipped.
    const size_t before = simdxgk::Notifications(index_).size();
    simdxgk::RunFor(20 * 10000);
    simhw::VerticalBlank::AttachTo(*Hw()).Disable();
    const auto &notes = simdxgk::Notifications(index_);
    // Must be an assertion that stops the test: with no new notification, the index used next
    // would lie past the end.
    ASSERT_GT(notes.size(), before);
    EXPECT_EQ(notes[before].InterruptType, DXGK_INTERRUPT_CRTC_VSYNC);
    // The report carries the full byte address, not the shifted register word.
    EXPECT_EQ(static_cast<uint64_t>(notes[before].CrtcVsync.PhysicalAddress.QuadPart), back.address);
    EXPECT_EQ(adapter_->Interrupt.IgaFlip[0].FlipPending, 0);
    EXPECT_EQ(adapter_->Interrupt.IgaFlip[0].AddressHistory[0], back.address);
}

TEST_F(ScanoutTest, RefusedFlipsKeepTheOldScanOutAndStillSucceed)
{
    StartBoard(kCrt);
    ASSERT_EQ(Commit(VidPn({{0, kCrt}}), 0), STATUS_SUCCESS);
    const simdxgk::Allocation front = Primary(0);
    ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, front, kModeChange | kImmediate), STATUS_SUCCESS);
    const simdxgk::Allocation small = Primary(0, 640, 480);
    simdxgk::Allocation foreign = front;
    foreign.driverAllocation = reinterpret_cast<HANDLE>(&foreign);
    // A copy of front that differs in its null driver handle alone, so the handle must be what
    // gets the flip refused.
    simdxgk::Allocation none = front;
    none.driverAllocation = nullptr;
    // The committed mode is 1024 x 768, which a 640 x 480 surface can't fill. Source 2 is paired
    // with a valid primary, so the source number is the reason for that refusal.
    struct Case {
        const char *name;
        UINT source;
        const simdxgk::Allocation *allocation;
    } cases[] = {{"SmallerThanTheMode", 0, &small}, {"SourceTwo", 2, &front}, {"NotAnAllocation", 0, &none}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Read afresh for each case, so that a case is compared with the state just before it and
        // one failure doesn't spill into the next.
        const ULONG address = Register(QXGM_REG_SCANOUT_ADDRESS[0]),
                    stride = Register(QXGM_REG_SCANOUT_STRIDE[0]);
        // The status can't tell a refused flip from an accepted one, so the unchanged registers
        // are the evidence.
        EXPECT_EQ(simdxgk::SetVidPnSourceAddress(index_, c.source, *c.allocation, kModeChange | kImmediate),
                  STATUS_SUCCESS);
        EXPECT_EQ(Register(QXGM_REG_SCANOUT_ADDRESS[0]), address);
        EXPECT_EQ(Register(QXGM_REG_SCANOUT_STRIDE[0]), stride);
        // No path uses the second IGA here; an address in its register would mean that a refused
        // flip had landed there.
        EXPECT_EQ(Register(QXGM_REG_SCANOUT_ADDRESS[1]), 0u);
    }
}

// Plays the hybrid manager: the context pointer leads back to this object, which keeps a copy of
// the six words of each call. The unusual status it returns lets the test recognise the manager's
// answer when the driver passes it on.
struct HybridFlips {
    std::vector<std::vector<ULONG>> records;
    static NTSTATUS NTAPI Flip(PVOID context, const ULONG *record)
    {
        static_cast<HybridFlips *>(context)->records.emplace_back(record, record + 6);
        return STATUS_GRAPHICS_INVALID_VIDEO_PRESENT_SOURCE;
    }
};

TEST_F(ScanoutTest, TheHybridManagerMakesTheFlipsOfAnAdapterItTookOver)
{
    StartBoard(kCrt);
    ASSERT_EQ(Commit(VidPn({{0, kCrt}}), 0), STATUS_SUCCESS);
    const simdxgk::Allocation front = Primary(0);
    const ULONG address = Register(QXGM_REG_SCANOUT_ADDRESS[0]);
    HybridFlips flips;
    adapter_->Hw.HybridPeer = 1;
    // The peer range holds routine and context as ULONGs, so both pointers must fit in 32 bits to
    // survive the round trip.
    adapter_->Engine.PeerRangeOther[QXGM_HYBRID_FLIP_ROUTINE] =
        static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(&HybridFlips::Flip));
    adapter_->Engine.PeerRangeOther[QXGM_HYBRID_CONTEXT] =
        static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(&flips));
    EXPECT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, front, kModeChange),
              STATUS_GRAPHICS_INVALID_VIDEO_PRESENT_SOURCE)
        << "the manager's answer";
    ASSERT_EQ(flips.records.size(), 1u);
    // The 64-bit address travels as two words, low half first: 0x123456000 would arrive as
    // 0x23456000 and 1.
    EXPECT_EQ(flips.records[0],
              (std::vector<ULONG>{0, kModeChange, static_cast<ULONG>(front.address),
                                  static_cast<ULONG>(front.address >> 32), Record(front).regionAddress, 0}));
    EXPECT_EQ(Register(QXGM_REG_SCANOUT_ADDRESS[0]), address) << "the driver programs nothing";
    EXPECT_EQ(adapter_->Scanout.LastCall.Flags, kModeChange) << "the dump still sees the call";
    // What the adapter then describes its primaries with.
    EXPECT_EQ(QxgmScanoutRefreshRate(adapter_).Numerator, 10 * SourceMode(0).refresh);
    // Ten times the refresh over 1000 makes the mode's refresh a count of hundredths of a hertz:
    // 6000 gives 60000 / 1000, or 60 Hz.
    EXPECT_EQ(QxgmScanoutRefreshRate(adapter_).Denominator, 1000u);
    // With a refresh of 0 the numerator check would hold trivially.
    EXPECT_NE(SourceMode(0).refresh, 0u);
    // The peer range still holds the address of flips, a local, so the takeover must end before
    // the test returns.
    adapter_->Hw.HybridPeer = 0;
}

// The mode-setting counterpart of HybridFlips. It copies the surface passed in, and its answer can
// be changed between commits to play a refusal.
struct HybridModes {
    std::vector<QxgmHybridSurface> surfaces;
    NTSTATUS answer = STATUS_SUCCESS;
    static NTSTATUS NTAPI Mode(PVOID context, const QxgmHybridSurface *surface)
    {
        auto *self = static_cast<HybridModes *>(context);
        self->surfaces.push_back(*surface);
        return self->answer;
    }
};

TEST_F(ScanoutTest, TheHybridManagerSetsTheModesOfAnAdapterItTookOver)
{
    StartBoard(kCrt);
    ASSERT_EQ(Commit(VidPn({{0, kCrt}}), 0), STATUS_SUCCESS);
    const ULONG sets = SetCount(0);
    const simdxgk::Allocation primary = Primary(0, 800, 600);
    HybridModes modes;
    adapter_->Hw.HybridPeer = 1;
    adapter_->Engine.PeerRangeOther[QXGM_HYBRID_MODE_ROUTINE] =
        static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(&HybridModes::Mode));
    adapter_->Engine.PeerRangeOther[QXGM_HYBRID_CONTEXT] =
        static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(&modes));
    // Calls the driver's commit entry directly, so that the 800 x 600 primary made above is the
    // one handed over with the VidPN.
    auto commit = [&](D3DKMDT_HVIDPN v) {
        DXGKARG_COMMITVIDPN args = {v, 0, D3DKMDT_MCC_ENFORCE, primary.driverAllocation, 0};
        auto ddi = reinterpret_cast<decltype(&DxgkDdiCommitVidPn)>(simdxgk::Table().DxgkDdiCommitVidPn);
        return ddi(adapter_, &args);
    };
    // The source's 800 x 600 shown on a 1024 x 768 target.
    EXPECT_EQ(commit(VidPn({{0, kCrt}}, 800, 600, {1024, 768})), STATUS_SUCCESS);
    ASSERT_EQ(modes.surfaces.size(), 1u);
    const QxgmAllocation &r = Record(primary);
    const QxgmHybridSurface &s = modes.surfaces[0];
    EXPECT_EQ(s.Source, 0u);
    EXPECT_EQ(s.Pitch, r.pitch);
    // The manager gets the height of the source surface, 600, while the adapter records the
    // target's 1024 x 768 as the visible size.
    EXPECT_EQ(s.Height, 600u);
    EXPECT_EQ(s.Format, r.formatCode);
    EXPECT_EQ(adapter_->Display.ModeSet.sources[0].visibleWidth, 1024u);
    EXPECT_EQ(adapter_->Display.ModeSet.sources[0].visibleHeight, 768u);
    EXPECT_EQ(SetCount(0), sets) << "the driver sets no mode itself";
    modes.answer = STATUS_UNSUCCESSFUL;
    EXPECT_EQ(commit(VidPn({{0, kCrt}}, 800, 600)), STATUS_UNSUCCESSFUL)
        << "the manager's refusal fails the commit";
    adapter_->Hw.HybridPeer = 0;
    adapter_->Engine.PeerRangeOther[QXGM_HYBRID_MODE_ROUTINE] = 0;
}

TEST_F(ScanoutTest, StereoFlipsOwnTheScanOutAndAModeChangeDropsTheQueuedVideo)
{
    StartBoard(kCrt);
    ASSERT_EQ(Commit(VidPn({{0, kCrt}}), 0), STATUS_SUCCESS);
    const simdxgk::Allocation front = Primary(0), back = Primary(0);
    ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, front, kModeChange | kImmediate), STATUS_SUCCESS);
    // Stereo owns the scan-out when three things hold together: it is enabled, its type is 15 or
    // 16, and the right-eye address is not zero. The last three cases break one condition each.
    struct Case {
        const char *name;
        BOOLEAN enabled;
        ULONG type, rightEye;
        bool owned;
    } cases[] = {{"DualOutput", TRUE, 15, 0x200000, true},
                 {"FrameSequential", TRUE, 16, 0x200000, true},
                 {"NoRightEye", TRUE, 16, 0, false},
                 {"OtherType", TRUE, 14, 0x200000, false},
                 {"Disabled", FALSE, 15, 0x200000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts front on screen while stereo is still off. If the register holds front after the
        // flip to back, that flip was held off; if it holds back, it went through.
        ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, front, kImmediate), STATUS_SUCCESS);
        QxgmStereoState &stereo = adapter_->Stereo;
        stereo.Enabled = c.enabled;
        stereo.Type = c.type;
        stereo.Surfaces.AddressLow[0] = 0x100000;
        stereo.Surfaces.AddressLow[1] = c.rightEye;
        ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, back, kImmediate), STATUS_SUCCESS);
        // A flip held off by stereo still returns success, so the register decides the case.
        EXPECT_EQ(Register(QXGM_REG_SCANOUT_ADDRESS[0]), (c.owned ? front : back).address >> 2);
        // Stereo must be off again before the next case, or its opening flip to front could be
        // held off too.
        stereo = {};
    }
    // Queued video frames belong to the old mode.
    adapter_->Video.Armed = TRUE;
    adapter_->Video.WriteIndex = 3;
    ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, back, kImmediate), STATUS_SUCCESS);
    EXPECT_TRUE(adapter_->Video.Armed) << "a flip keeps them";
    // Same surface and same immediate flag as the flip before; kModeChange is the sole difference,
    // so it alone accounts for the emptied queue.
    ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, back, kModeChange | kImmediate), STATUS_SUCCESS);
    EXPECT_FALSE(adapter_->Video.Armed);
    EXPECT_EQ(adapter_->Video.WriteIndex, 0u);
}

TEST_F(ScanoutTest, ACloneScansOutOnBothIgas)
{
    StartBoard(kCrt | kHdmi1);
    ASSERT_EQ(Commit(VidPn({{0, kCrt}, {0, kHdmi1}}), 0), STATUS_SUCCESS);
    const simdxgk::Allocation front = Primary(0);
    Paint(front, 1024, 768, 3);
    // One call for source 0 has to program both IGAs, since both paths of the clone start at that
    // source.
    ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, front, kModeChange | kImmediate), STATUS_SUCCESS);
    EXPECT_TRUE(Shows(0, 3));
    EXPECT_TRUE(Shows(1, 3));
}

struct StrideCase {
    const char *name;
    ULONG bits, format, pitch;
    BOOLEAN tiled;
    ULONG word;
};
class StrideWordTest : public ::testing::TestWithParam<StrideCase>
{
};
TEST_P(StrideWordTest, Encodes)
{
    const StrideCase &c = GetParam();
    EXPECT_EQ(QxgmStrideWord(c.bits, c.format, c.pitch, c.tiled), c.word);
}
// Linear strides round up to 64 bytes: (2000 + 63) with the low six bits cleared is 2048. Some
// formats add low bits, as in 4096 + 2 = 4098. In the tiled rows pitch counts tiles across: 16
// with 0xFC000000 set, shifted left by 5 in 32 bits, is 0x80000200, and the 32-bit format adds
// 0x40000000 to reach 0xC0000200.
INSTANTIATE_TEST_SUITE_P(Surfaces, StrideWordTest,
                         ::testing::Values(StrideCase{"Linear32", 32, 21, 4096, FALSE, 4096},
                                           StrideCase{"LinearRoundsUp", 16, 23, 2000, FALSE, 2048},
                                           StrideCase{"LinearTenBits", 32, 10, 4096, FALSE, 4098},
                                           StrideCase{"Tiled32", 32, 21, 16, TRUE, 0xC0000200},
                                           StrideCase{"Tiled64", 64, 24, 16, TRUE, 0x80000203},
                                           StrideCase{"Tiled16", 16, 23, 8, TRUE, 0x80000100}),
                         [](const auto &row) { return std::string(row.param.name); });

struct OffsetCase {
    const char *name;
    ULONG x, bits;
    BOOLEAN tiled;
    ULONG offset;
};
class SubPixelOffsetTest : public ::testing::TestWithParam<OffsetCase>
{
};
TEST_P(SubPixelOffsetTest, Encodes)
{
    const OffsetCase &c = GetParam();
    EXPECT_EQ(QxgmSubPixelOffset(c.x, c.bits, c.tiled), c.offset);
}
// The position is split into a low part placed at bit 16 and a rest shifted further. At 16 bits,
// 0x7F gives 0xF at bit 16 and 0x70 << 17, together 0xEF0000; at 32 bits, 0x3F gives 7 at bit 16
// and 0x38 << 18, together 0xE70000. Linear 8-bit keeps just the low five bits, 0x1F, and the
// tiled 8-bit and 64-bit rows expect 0.
INSTANTIATE_TEST_SUITE_P(Screens, SubPixelOffsetTest,
                         ::testing::Values(OffsetCase{"Bits16", 0x7F, 16, FALSE, 0xF0000 | 0x70u << 17},
                                           OffsetCase{"Bits32", 0x3F, 32, TRUE, 0x70000 | 0x38u << 18},
                                           OffsetCase{"Bits8Linear", 0x3F, 8, FALSE, 0x1F0000},
                                           OffsetCase{"Bits8Tiled", 0x3F, 8, TRUE, 0},
                                           OffsetCase{"Bits64", 5, 64, FALSE, 0}),
                         [](const auto &row) { return std::string(row.param.name); });

// Palette: a table per IGA, red, green and blue in that order.
class PaletteTest : public ScanoutTest
{
  protected:
    // The structure starts with blue, so salt shifts the blue channel and tells two ramps apart:
    // Ramp(1, 9)[0] is blue 9, green 255, red 0. The casts wrap at 256, so red at i = 100 is 300 -
    // 256 = 44.
    static std::vector<D3DKMDT_PALETTEDATA> Ramp(UINT count, UINT salt)
    {
        std::vector<D3DKMDT_PALETTEDATA> entries(count);
        for (UINT i = 0; i < count; i++)
            entries[i] = {static_cast<UCHAR>(i + salt), static_cast<UCHAR>(255 - i),
                          static_cast<UCHAR>(i * 3), 0};
        return entries;
    }
    // Packs an entry as the DAC reads back, red in the top byte. The shift narrows the channels: 0
    // keeps eight bits, while 2 would give six-bit values.
    static uint32_t Expected(const D3DKMDT_PALETTEDATA &e, UINT shift)
    {
        return static_cast<uint32_t>(e.Red >> shift) << 16 | (e.Green >> shift) << 8 | (e.Blue >> shift);
    }
};

TEST_F(PaletteTest, TwoHundredFiftySixEntriesFrom255WrapToZero)
{
    StartBoard(kCrt);
    ASSERT_EQ(Commit(VidPn({{0, kCrt}}), 0), STATUS_SUCCESS);
    const auto entries = Ramp(256, 5);
    ASSERT_EQ(simdxgk::SetPalette(index_, 0, 255, entries), STATUS_SUCCESS);
    EXPECT_EQ(Hw()->DacEntry(0, 255), Expected(entries[0], 0));
    // Entry 0 took slot 255 and the index then wrapped, so entry i sits in slot i - 1, up to entry
    // 255 in slot 254.
    for (UINT i = 1; i < 256; i++)
        ASSERT_EQ(Hw()->DacEntry(0, static_cast<uint8_t>(i - 1)), Expected(entries[i], 0)) << i;
    EXPECT_EQ(Hw()->DacEntry(1, 0), 0u) << "IGA2's table untouched";
    // More than 256 entries load no more than 256.
    ASSERT_EQ(simdxgk::SetPalette(index_, 0, 0, Ramp(300, 9)), STATUS_SUCCESS);
    EXPECT_EQ(Hw()->DacEntry(0, 0), Expected(Ramp(1, 9)[0], 0));
}

TEST_F(PaletteTest, AnEightBitSourceShowsItsColoursThroughSixBitEntries)
{
    StartBoard(kCrt);
    D3DKMDT_HVIDPN v = simdxgk::CreateVidPn();
    vidpns_.push_back(v);
    simdxgk::AddVidPnPath(v, {0, Target(kCrt)});
    simdxgk::AddVidPnSourceMode(v, 0, 1024, 768, D3DDDIFMT_P8);
    simdxgk::AddVidPnTargetMode(v, Target(kCrt), {1024, 768});
    ASSERT_EQ(Commit(v, 0), STATUS_SUCCESS);
    ASSERT_EQ(SourceMode(0).bitsPerPixel, 8u);
    const simdxgk::Allocation primary = Primary(0, 1024, 768, D3DDDIFMT_P8);
    ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, primary, kModeChange | kImmediate), STATUS_SUCCESS);
    // One byte per pixel: pixel 5 of the top row now selects palette index 7, the single entry
    // loaded next.
    primary.cpu[5] = 7;
    std::vector<D3DKMDT_PALETTEDATA> entries(1);
    entries[0] = {0x10, 0x80, 0xFC, 0}; // blue, green, red
    ASSERT_EQ(simdxgk::SetPalette(index_, 0, 7, entries), STATUS_SUCCESS);
    // An 8-bit source gets six-bit entries, so each channel loses its low two bits: red 0xFC
    // becomes 0x3F, green 0x80 becomes 0x20 and blue 0x10 becomes 0x04.
    EXPECT_EQ(Hw()->DacEntry(0, 7), 0x3F2004u);
    const simhw::Frame f = Display().Capture(0);
    ASSERT_EQ(f.width, 1024u);
    // On screen the six bits widen to eight by repeating their top bits: 0x20 becomes 0x80 | 0x02
    // = 0x82, 0x3F becomes 0xFF and 0x04 becomes 0x10.
    EXPECT_EQ(f.At(5, 0), 0xFF8210u);
}

// An 8-bit mode set after a 32-bit one scans out the video BIOS's grey ramp
// (6-bit entries: index i shows level i / 4 of 63), not the deeper mode's gamma
// ramp; a later 8-bit mode set keeps the palette the 8-bit source loaded.
TEST_F(PaletteTest, AnEightBitModeShowsTheGreyRampAndKeepsItsPaletteAcrossEightBitModes)
{
    StartBoard(kCrt);
    // The deeper mode comes first so that its gamma ramp is in the DAC and the 8-bit mode set has
    // something to replace.
    ASSERT_EQ(Commit(VidPn({{0, kCrt}}), 0), STATUS_SUCCESS);
    ASSERT_EQ(SourceMode(0).bitsPerPixel, 32u);
    auto commitP8 = [&](UINT width, UINT height) {
        D3DKMDT_HVIDPN v = simdxgk::CreateVidPn();
        vidpns_.push_back(v);
        simdxgk::AddVidPnPath(v, {0, Target(kCrt)});
        simdxgk::AddVidPnSourceMode(v, 0, width, height, D3DDDIFMT_P8);
        simdxgk::AddVidPnTargetMode(v, Target(kCrt), {width, height});
        return Commit(v, 0);
    };
    ASSERT_EQ(commitP8(1024, 768), STATUS_SUCCESS);
    ASSERT_EQ(SourceMode(0).bitsPerPixel, 8u);
    const simdxgk::Allocation primary = Primary(0, 1024, 768, D3DDDIFMT_P8);
    ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, primary, kModeChange | kImmediate), STATUS_SUCCESS);
    // The first 256 pixels of the top row hold the indices 0 to 255, so one captured row shows the
    // whole palette.
    for (UINT i = 0; i < 256; i++)
        primary.cpu[i] = static_cast<uint8_t>(i);
    const simhw::Frame f = Display().Capture(0);
    ASSERT_EQ(f.width, 1024u);
    for (UINT i = 0; i < 256; i++) {
        // Level i / 4 of 63 widened to eight bits by repeating its top bits.
        const uint32_t level = i / 4, grey = level << 2 | level >> 4;
        // Index 100 is level 25, widened to 100 | 1 = 101, so the pixel must read 0x656565; an
        // identity gamma ramp would show 0x646464.
        ASSERT_EQ(f.At(i, 0), grey << 16 | grey << 8 | grey) << i;
    }

    std::vector<D3DKMDT_PALETTEDATA> entries(1);
    entries[0] = {0x10, 0x80, 0xFC, 0};
    ASSERT_EQ(simdxgk::SetPalette(index_, 0, 7, entries), STATUS_SUCCESS);
    // A different size, with the depth unchanged at 8 bits, so the palette has to outlast a real
    // change of mode.
    ASSERT_EQ(commitP8(800, 600), STATUS_SUCCESS);
    EXPECT_EQ(Hw()->DacEntry(0, 7), 0x3F2004u) << "the 8-bit source's palette survives its mode change";
}

TEST_F(PaletteTest, EachIgaGetsItsOwnTableAndACloneLoadsBoth)
{
    StartBoard(kCrt | kHdmi1);
    ASSERT_EQ(Commit(VidPn({{0, kCrt}, {1, kHdmi1}}), 0), STATUS_SUCCESS);
    // Which IGA serves source 1 is read from the mode set rather than assumed.
    const QxgmSourceState &second = adapter_->Display.ModeSet.sources[1];
    // Keeps 1 - primaryIga at 0 or 1; a larger value would wrap around in unsigned arithmetic.
    ASSERT_LT(second.primaryIga, 2u);
    ASSERT_EQ(simdxgk::SetPalette(index_, 1, 0, Ramp(4, 20)), STATUS_SUCCESS);
    // Entry 2 of this ramp is blue 22, green 253, red 6, so the DAC reads 0x06FD16, clearly
    // different from the identity value 0x020202.
    EXPECT_EQ(Hw()->DacEntry(second.primaryIga, 2), Expected(Ramp(4, 20)[2], 0));
    // The other IGA keeps its own source's (identity) gamma ramp.
    EXPECT_EQ(Hw()->DacEntry(1 - second.primaryIga, 2), 0x020202u);

    ASSERT_EQ(Commit(VidPn({{0, kCrt}, {0, kHdmi1}}), 0), STATUS_SUCCESS);
    ASSERT_EQ(simdxgk::SetPalette(index_, 0, 0, Ramp(4, 40)), STATUS_SUCCESS);
    // A single palette call for source 0 must reach both tables: slot 3 reads 0x09FC2B on either
    // IGA, which also replaces what the separate sources had left there.
    for (uint32_t iga = 0; iga < 2; iga++)
        EXPECT_EQ(Hw()->DacEntry(iga, 3), Expected(Ramp(4, 40)[3], 0)) << iga;
}

} // namespace
} // namespace display_test
