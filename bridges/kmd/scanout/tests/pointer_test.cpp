// The hardware pointer on a started board, read off the display
// controller's frame: shapes of each format and rotation, the position's
// clipping, hiding and refusals.
#include "../../display/tests/surround_fixture.h"
#include "interrupt/interrupt.h"
#include "power/power.h"
#include "scanout_fixture.h"

namespace display_test
{
namespace
{

// Loads pointer shapes and moves them over a black primary, then checks either the captured frame
// or the cursor registers behind it. The order is fixed: a source must be shown first, then a
// shape loaded, then the pointer moved, since a move without a shape is refused. The surround
// tests put the same helpers on a pair of linked adapters, where one desktop spans three screens.
// Some tests write the adapter's state directly to reach conditions such as a device switch or a
// running clock change.
constexpr uint32_t kBackground = 0x000000;

class PointerTest : public ScanoutTest
{
  protected:
    // A CRT showing a black 1024 x 768 primary of source 0, the path rotated
    // as asked.
    void Show(D3DKMDT_VIDPN_PRESENT_PATH_ROTATION rotation = D3DKMDT_VPPR_IDENTITY)
    {
        StartBoard(kCrt);
        ASSERT_EQ(Commit(VidPn({{0, kCrt, D3DKMDT_VPPS_IDENTITY, rotation}}), 0), STATUS_SUCCESS);
        primary_ = Primary(0);
        // The mode change makes the flip write the stride and format registers as well as the
        // address, and the immediate flag leaves out the wait for the vertical blank, so a capture
        // can follow at once.
        ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, primary_, kModeChange | kImmediate),
                  STATUS_SUCCESS);
    }
    // A colour shape: pixels_[y * width + x], opaque red at the given pixels.
    NTSTATUS ColourShape(UINT width, UINT height, const std::vector<std::pair<UINT, UINT>> &red,
                         UINT pitch = 0)
    {
        // Zero is a fully transparent pixel, so whatever is not set red below lets the primary
        // show through.
        pixels_.assign(size_t{width} * height + 64, 0);
        // Rows are indexed by width and not by pitch: (31, 2) in a 32 wide shape is entry 95. A
        // pitch argument other than width * 4 therefore suits only shapes that are to be refused.
        for (auto [x, y] : red)
            pixels_[y * width + x] = 0xFFFF0000;
        DXGKARG_SETPOINTERSHAPE shape = {};
        shape.Flags.Color = 1;
        shape.Width = width;
        shape.Height = height;
        // A pitch of 0 stands for tightly packed rows, 128 bytes for 32 pixels.
        shape.Pitch = pitch ? pitch : width * 4;
        shape.pPixels = pixels_.data();
        return simdxgk::SetPointerShape(index_, shape);
    }
    NTSTATUS Move(INT x, INT y, bool visible = true)
    {
        DXGKARG_SETPOINTERPOSITION position = {};
        position.X = x;
        position.Y = y;
        position.Flags.Visible = visible;
        return simdxgk::SetPointerPosition(index_, position);
    }
    // Reads group 0, which holds the cursor registers of the first IGA; those of the second are in
    // group 10.
    uint8_t Cursor(UCHAR index) { return Hw()->PeekGroup(0, index); }
    simdxgk::Allocation primary_;
    std::vector<uint32_t> pixels_;
};

TEST_F(PointerTest, AColourPointerShowsAtItsPosition)
{
    Show();
    // Two pixels far apart fix both the origin and the row length: at (100, 100) they must show at
    // (100, 100) and (131, 102).
    ASSERT_EQ(ColourShape(32, 32, {{0, 0}, {31, 2}}), STATUS_SUCCESS);
    ASSERT_EQ(Move(100, 100), STATUS_SUCCESS);
    const simhw::Frame f = Display().Capture(0);
    EXPECT_EQ(f.At(100, 100), 0xFF0000u);
    EXPECT_EQ(f.At(131, 102), 0xFF0000u);
    EXPECT_EQ(f.At(101, 100), kBackground);
    EXPECT_EQ(Cursor(0x45), 0x09);
}

TEST_F(PointerTest, OnASourceRotated180TheImageIsMirroredIntoTheLowerRightCorner)
{
    Show(D3DKMDT_VPPR_ROTATE180);
    ASSERT_EQ(SourceMode(0).rotation, 3u);
    // The second pixel lies off the diagonal, so a swap of x and y or a mirror along one axis only
    // would put it elsewhere than (918, 666).
    ASSERT_EQ(ColourShape(32, 32, {{0, 0}, {5, 1}}), STATUS_SUCCESS);
    ASSERT_EQ(Move(100, 100), STATUS_SUCCESS);
    const simhw::Frame f = Display().Capture(0);
    // Source pixel (100 + x, 100 + y) appears at (W - 1 - 100 - x, H - 1 - 100 - y).
    EXPECT_EQ(f.At(1023 - 100, 767 - 100), 0xFF0000u);
    EXPECT_EQ(f.At(1023 - 105, 767 - 101), 0xFF0000u);
    EXPECT_EQ(f.At(1023 - 101, 767 - 100), kBackground);
}

// One row of the edge table: where the pointer is moved, and what the control register and the
// frame must then show.
struct PositionCase {
    const char *name;
    INT x, y;
    bool visible;
    UCHAR control; // register 0x45 after the call
    UINT x0, y0;   // where image pixel (10, 10) then shows (~0: nowhere)
};
class PointerPositionTest : public PointerTest, public ::testing::WithParamInterface<PositionCase>
{
};
TEST_P(PointerPositionTest, ClipsHidesAndParks)
{
    const PositionCase &c = GetParam();
    Show();
    // The single red pixel sits 10 in from the corner, so it stays visible when 5 columns or 8
    // rows are clipped away.
    ASSERT_EQ(ColourShape(64, 64, {{10, 10}}), STATUS_SUCCESS);
    ASSERT_EQ(Move(c.x, c.y, c.visible), STATUS_SUCCESS);
    EXPECT_EQ(Cursor(0x45), c.control);
    const simhw::Frame f = Display().Capture(0);
    uint32_t red = 0;
    // Counting over the whole frame also catches a second copy of the pixel, for example one
    // wrapped round to the opposite edge.
    for (uint32_t p : f.pixels)
        red += p == 0xFF0000u;
    if (c.x0 == ~0u) {
        EXPECT_EQ(red, 0u);
    } else {
        EXPECT_EQ(red, 1u);
        EXPECT_EQ(f.At(c.x0, c.y0), 0xFF0000u);
    }
}
INSTANTIATE_TEST_SUITE_P(
    Edges, PointerPositionTest,
    ::testing::Values(PositionCase{"Inside", 200, 300, true, 0x09, 210, 310},
                      PositionCase{"OffTheLeftEdge", -5, 5, true, 0x09, 5, 15},
                      PositionCase{"OffTheTop", 40, -8, true, 0x09, 50, 2},
                      PositionCase{"WhollyOffTheLeft", -64, 0, true, 0x00, ~0u, 0},
                      PositionCase{"InvisibleParksAt4095", 200, 300, false, 0x09, ~0u, 0},
                      PositionCase{"FarPastTheRightEdge", 0x7FFFFFFF, 300, true, 0x09, ~0u, 0},
                      PositionCase{"FarPastTheBottom", 300, 0x7FFFFFFF, true, 0x09, ~0u, 0}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(PointerTest, TheStartOffsetOfAPointerOffTheLeftEdge)
{
    Show();
    ASSERT_EQ(ColourShape(32, 32, {}), STATUS_SUCCESS);
    ASSERT_EQ(Move(-10, 5), STATUS_SUCCESS);
    // A negative position is split in two: the position register gets 0 and register 0x4E the 10
    // image columns to skip.
    EXPECT_EQ(Cursor(0x47), 0);
    EXPECT_EQ(Cursor(0x4E), 10);
    ASSERT_EQ(Move(200, 5, false), STATUS_SUCCESS);
    // High byte 0x0F and low byte 0xFF give 4095: an invisible pointer is parked past the screen
    // while its control register stays on.
    EXPECT_EQ(Cursor(0x46) << 8 | Cursor(0x47), 4095);
}

TEST_F(PointerTest, AMaskPointerKeepsColumnsPastItsLastWholeWord)
{
    Show();
    // 24 x 2, pitch 4: AND all ones except pixel 20 of row 1, XOR pixel 20 of
    // row 1 (white) and pixel 3 of row 0 (invert).
    std::vector<uint8_t> masks(2 * 2 * 4, 0xFF);
    // Bytes 0 to 7 are the AND mask and 8 to 15 the XOR mask. AND ones with XOR zeros leave the
    // screen as it is, so only the pixels set below show.
    for (size_t i = 8; i < masks.size(); i++)
        masks[i] = 0;
    // Row 1 starts at byte 4, and the leftmost pixel is the highest bit: pixel 20 is byte 2, bit 7
    // - 4 = 3.
    masks[4 + 2] = static_cast<uint8_t>(~0x08); // AND row 1, pixel 20 (byte 2, bit 3)
    masks[8 + 4 + 2] = 0x08;                    // XOR row 1, pixel 20
    masks[8 + 0] = 0x10;                        // XOR row 0, pixel 3
    DXGKARG_SETPOINTERSHAPE shape = {};
    shape.Flags.Monochrome = 1;
    shape.Width = 24;
    shape.Height = 2;
    shape.Pitch = 4;
    shape.pPixels = masks.data();
    ASSERT_EQ(simdxgk::SetPointerShape(index_, shape), STATUS_SUCCESS);
    ASSERT_EQ(Move(100, 100), STATUS_SUCCESS);
    EXPECT_EQ(Cursor(0x45), 0x01);
    simhw::Frame f = Display().Capture(0);
    EXPECT_EQ(f.At(120, 101), 0xFFFFFFu) << "column 20 is in the partial third byte";
    EXPECT_EQ(f.At(103, 100), 0xFFFFFFu) << "inverted black";
    // Column 4 has AND 1 and XOR 0, so the black primary shows through next to the inverted pixel.
    EXPECT_EQ(f.At(104, 100), kBackground);
}

TEST_F(PointerTest, ARotatedCloneGetsItsOwnTurnedImageAndPosition)
{
    StartBoard(kCrt | kHdmi1);
    ASSERT_EQ(Commit(VidPn({{0, kCrt}, {0, kHdmi1}}), 0), STATUS_SUCCESS);
    primary_ = Primary(0);
    ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, primary_, kModeChange | kImmediate), STATUS_SUCCESS);
    const QxgmSourceState &state = adapter_->Display.ModeSet.sources[0];
    // The IGAs are 0 and 1, so this holds only if the clone really has the other one.
    ASSERT_EQ(state.secondIga, 1 - state.primaryIga);
    // The clone-view rotation option, with the clone turned 90 degrees.
    adapter_->Hw.AdapterFlags |= QXGM_AF_CLONEVIEW_ROTATION;
    // Both settings come after the flip. With the flag already set, the flip would have moved the
    // second IGA's start address half an allocation further.
    adapter_->Display.ModeSet.cloneRotationDegree = 16;
    ASSERT_EQ(ColourShape(32, 32, {{0, 0}}), STATUS_SUCCESS);
    uint32_t first, turned;
    std::memcpy(&first, adapter_->Hw.CursorWindow + 0x8000, 4);
    // Row 63, column 0 of the turned image. The turn goes over the full 64 x 64 image and not the
    // 32 x 32 shape, which would have put the pixel in row 31.
    std::memcpy(&turned, adapter_->Hw.CursorWindow + 0x14000 + 63 * 64 * 4, 4);
    EXPECT_EQ(first, 0xFFFF0000u);
    EXPECT_EQ(turned, 0xFFFF0000u) << "pixel (0, 0) turned 90 degrees lands at the bottom left";
    // The second pointer record belongs to the clone here, not to a second source.
    ASSERT_TRUE(adapter_->Scanout.Pointer[1].ShapeValid);
    ASSERT_EQ(Move(10, 20), STATUS_SUCCESS);
    const ULONG second = state.secondIga;
    auto reg = [&](ULONG iga, UCHAR index) {
        return static_cast<ULONG>(Hw()->PeekGroup(iga ? 10 : 0, index));
    };
    // The registers hold the image's offset in units of 32 bytes, and these two carry its low 16
    // bits.
    EXPECT_EQ(reg(second, 0x4C) << 8 | reg(second, 0x4D),
              (adapter_->Scanout.Pointer[1].ImageOffset / 32) & 0xFFFF);
    // Turned by 90 degrees, the source's y of 20 becomes the column.
    EXPECT_EQ(reg(second, 0x46) << 8 | reg(second, 0x47), 20u);
    EXPECT_EQ(reg(second, 0x48) << 8 | reg(second, 0x49), adapter_->Display.IgaModeHeight[second] - 10 - 64);
    EXPECT_EQ(reg(state.primaryIga, 0x46) << 8 | reg(state.primaryIga, 0x47), 10u);
    EXPECT_EQ(QxgmCombineRotation(19, 3), 2u);
    EXPECT_EQ(QxgmCombineRotation(0, 4), 4u);
}

TEST_F(PointerTest, RefusedShapesAndPositions)
{
    Show();
    // One column more than the 64 that the edge tests load.
    EXPECT_EQ(ColourShape(65, 8, {}), STATUS_NO_MEMORY);
    // A row of 16 pixels takes 64 bytes, so a pitch of 60 is too short.
    EXPECT_EQ(ColourShape(16, 16, {}, 60), STATUS_INVALID_PARAMETER) << "pitch shorter than a row";
    // Size and pitch are valid, 8 * 4 = 32, which leaves the null pixel pointer as the only reason
    // to refuse.
    DXGKARG_SETPOINTERSHAPE none = {};
    none.Flags.Color = 1;
    none.Width = none.Height = 8;
    none.Pitch = 32;
    EXPECT_EQ(simdxgk::SetPointerShape(index_, none), STATUS_INVALID_PARAMETER) << "no pixels";
    // None of the refused shapes above may count as loaded.
    EXPECT_EQ(Move(10, 10), STATUS_UNSUCCESSFUL) << "no shape yet";
    ASSERT_EQ(ColourShape(16, 16, {{0, 0}}), STATUS_SUCCESS);
    // A shape is loaded by now, so the refusal can only come from this flag. Each flag is cleared
    // again before the next condition is set, to keep the causes apart.
    adapter_->Control.UtilityEscapeActive = 1;
    EXPECT_EQ(Move(10, 10), STATUS_UNSUCCESSFUL) << "a utility command is being carried out";
    adapter_->Control.UtilityEscapeActive = 0;
    adapter_->Power.ClockChangeBusy[1] = 1;
    EXPECT_EQ(ColourShape(16, 16, {}), STATUS_UNSUCCESSFUL) << "the clock change holds the pointer word";
    adapter_->Power.ClockChangeBusy[1] = 0;
    // These sizes are not put back, so the low-resolution checks have to come last.
    adapter_->Display.IgaModeWidth[0] = 320;
    adapter_->Display.IgaModeHeight[0] = 200;
    EXPECT_EQ(ColourShape(16, 16, {}), STATUS_UNSUCCESSFUL)
        << "a low-resolution mode takes a software pointer";
    // Refused although the 16 x 16 shape was accepted earlier: the mode rules out the move as well
    // as the load.
    EXPECT_EQ(Move(10, 10), STATUS_UNSUCCESSFUL);
}

// A 3072 x 768 desktop over three screens: the lead's two IGAs and the
// linked adapter's first.
class SurroundPointerTest : public SurroundPair<PointerTest>
{
  protected:
    void ShowSurround()
    {
        StartPair(kCrt | kHdmi1, kCrt, 3);
        ASSERT_EQ(Commit(VidPn({{0, kCrt}, {0, kHdmi1}}, 3072, 768, {1024, 768}), 0), STATUS_SUCCESS);
        // With three views the flip programs the linked adapter's first IGA and leaves its second
        // alone.
        ASSERT_EQ(adapter_->Display.Modes.surroundActiveViews, 3u);
        // The primary has to span all three screens, 3 * 1024 pixels. The flip answers success for
        // a narrower one too, but then keeps the old scan-out.
        primary_ = Primary(0, 3072, 768);
        ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, primary_, kModeChange | kImmediate),
                  STATUS_SUCCESS);
    }
    simhw::Adapter &PartnerHw() { return *simdxgk::Hardware(partnerIndex_); }
    simhw::DisplayController &PartnerDisplay() { return *simhw::DisplayController::Of(PartnerHw()); }
};

// The vertical blanks of a surround over three screens (a clone of source
// 0) wait for the flips of the linked adapter that shows the third.
TEST_F(SurroundPointerTest, CloneBlanksWaitForTheLinkedAdaptersFlips)
{
    ShowSurround();
    ASSERT_EQ(simdxgk::ControlVsync(index_, true), STATUS_SUCCESS);
    // Confirms the clone setup, one source on both IGAs, that the blank handling under test
    // depends on.
    ASSERT_TRUE(adapter_->Display.DualView && !adapter_->Display.SeparateSources);
    const ULONG crt = QxgmDeviceBitToChildUid(adapter_, kCrt);
    simhw::Adapter &lead = *simdxgk::Hardware(index_);
    const ULONG before = simdxgk::VsyncCount(index_, crt);
    // Each register of the linked adapter is made pending alone, so a check that looked at just
    // one of them would fail in the other round.
    for (const ULONG reg : {QXGM_REG_SCANOUT_IGA1, QXGM_REG_SCANOUT_IGA2}) {
        const uint32_t shown = PartnerHw().Registers().Peek(reg);
        // Bit 31 set in the register plays a flip that the blank has not latched yet.
        PartnerHw().Registers().Poke(reg, shown | 0x80000000u);
        lead.RaiseInterrupt(QXGM_IRQ_VBLANK_IGA1);
        DxgkDdiInterruptRoutine(adapter_, 0);
        EXPECT_EQ(simdxgk::VsyncCount(index_, crt), before) << "a flip pending on the linked adapter";
        PartnerHw().Registers().Poke(reg, shown & ~0x80000000u);
    }
    lead.RaiseInterrupt(QXGM_IRQ_VBLANK_IGA1);
    DxgkDdiInterruptRoutine(adapter_, 0);
    // Three blanks were raised but one is counted: those held back by a pending flip are not made
    // up later.
    EXPECT_EQ(simdxgk::VsyncCount(index_, crt), before + 1);
}

TEST_F(SurroundPointerTest, EachScreenScansOutItsShareOfTheDesktop)
{
    ShowSurround();
    // The pixels checked below, on the first two screens.
    const QxgmAllocation &r = Record(primary_);
    // Samples 8 rows of 13 pixels on each screen. The x steps restart at each screen's left edge,
    // so the loops that check the frames meet exactly the pixels written here.
    for (uint32_t screen = 0; screen < 2; screen++)
        for (uint32_t y = 0; y < 768; y += 97)
            for (uint32_t x = screen * 1024; x < (screen + 1) * 1024; x += 83) {
                const uint32_t p = Pattern(x, y, 4);
                // Offset in bytes at 4 bytes a pixel, by tile or by row depending on how the
                // primary was laid out.
                const uint32_t at = r.tiled ? simhw::TiledOffset(r.pitch, 4, x, y) : y * r.pitch + x * 4;
                std::memcpy(primary_.cpu + at, &p, 4);
            }
    const simhw::Frame first = Display().Capture(0), second = Display().Capture(1);
    ASSERT_EQ(first.width, 1024u);
    ASSERT_EQ(second.width, 1024u);
    for (uint32_t y = 0; y < 768; y += 97)
        for (uint32_t x = 0; x < 1024; x += 83) {
            ASSERT_EQ(first.At(x, y), Pattern(x, y, 4)) << x << "," << y;
            ASSERT_EQ(second.At(x, y), Pattern(x + 1024, y, 4)) << x << "," << y;
        }
    // The third screen: two screens in on the linked adapter, enabled first.
    const uint64_t third =
        r.tiled ? primary_.address + 2 * 1024 / 64 * 16384 : primary_.address + 2 * 1024 * 4;
    // On a tiled surface the third screen starts 2048 / 64 = 32 tiles in, 524288 bytes; on a
    // linear one 8192 bytes. The whole register can be compared because an immediate flip adds no
    // vertical-sync flag to the address.
    EXPECT_EQ(PartnerHw().Registers().Peek(QXGM_REG_SCANOUT_ADDRESS[0]), third >> 2);
    // Pixel 2048 falls on a whole tile, so no sub-pixel offset is mixed into the stride word.
    EXPECT_EQ(PartnerHw().Registers().Peek(QXGM_REG_SCANOUT_STRIDE[0]), ExpectedStride(primary_));
    EXPECT_EQ(PartnerHw().Registers().Peek8(0x8867), 0xD8u);
    // A primary one screen wide would be scanned past: the old one stays.
    const ULONG shown[2] = {Register(QXGM_REG_SCANOUT_ADDRESS[0]), Register(QXGM_REG_SCANOUT_ADDRESS[1])};
    const simdxgk::Allocation narrow = Primary(0, 1024, 768);
    // Success alone does not show that a flip was taken, so the unchanged address registers below
    // are the real check.
    ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, narrow, kModeChange | kImmediate), STATUS_SUCCESS);
    EXPECT_EQ(Register(QXGM_REG_SCANOUT_ADDRESS[0]), shown[0]);
    EXPECT_EQ(Register(QXGM_REG_SCANOUT_ADDRESS[1]), shown[1]);
}

TEST_F(SurroundPointerTest, ThePointerShowsOnTheScreenUnderIt)
{
    ShowSurround();
    ASSERT_EQ(ColourShape(32, 32, {{0, 0}, {5, 3}}), STATUS_SUCCESS);
    ASSERT_NE(partner_->Hw.CursorWindow, nullptr);
    // 16384 bytes are one whole 64 x 64 image at 4 bytes a pixel.
    EXPECT_EQ(std::memcmp(partner_->Hw.CursorWindow + 0x8000, adapter_->Hw.CursorWindow + 0x8000, 16384), 0)
        << "the linked adapter has the image in the same slot";
    // The column expected on a screen is x less the screens before it: 1224 is column 200 of the
    // second screen, 2098 column 50 of the third.
    struct Case {
        const char *name;
        INT x;
        int lead;    // the lead's IGA that shows it, -1 none
        bool linked; // the linked adapter's first IGA shows it
        uint32_t at;
    } cases[] = {{"FirstScreen", 100, 0, false, 100},
                 {"SecondScreen", 1024 + 200, 1, false, 200},
                 {"ThirdScreen", 2048 + 50, -1, true, 50},
                 {"PastTheLastScreen", 3072 + 10, -1, false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every cursor on first, so that a screen left alone shows.
        for (uint32_t iga = 0; iga < 2; iga++) {
            Hw()->PokeGroup(iga ? 10 : 0, 0x45, 9);
            PartnerHw().PokeGroup(iga ? 10 : 0, 0x45, 9);
        }
        ASSERT_EQ(Move(c.x, 30), STATUS_SUCCESS);
        // Past the last screen only the status of the move is checked.
        if (c.name == std::string("PastTheLastScreen"))
            continue;
        for (uint32_t iga = 0; iga < 2; iga++) {
            const simhw::CursorState lead = Display().Cursor(iga);
            // The cast keeps the comparison signed, so a lead of -1 matches neither IGA.
            EXPECT_EQ(lead.enabled, static_cast<int>(iga) == c.lead) << "lead IGA " << iga;
            if (lead.enabled) {
                EXPECT_EQ(lead.x, c.at);
            }
            const simhw::CursorState linked = PartnerDisplay().Cursor(iga);
            EXPECT_EQ(linked.enabled, iga == 0 && c.linked) << "linked IGA " << iga;
            if (linked.enabled) {
                EXPECT_EQ(linked.x, c.at);
                EXPECT_EQ(linked.y, 30u);
                // The address counts from the linked adapter's own cursor area, not the lead's.
                EXPECT_EQ(linked.address, partner_->Hw.Layout.CursorArea + 0x8000);
            }
        }
    }
}

TEST_F(PointerTest, ARefreshMovesThePointerToTheIgaNowShowingItsSource)
{
    Show();
    ASSERT_EQ(ColourShape(16, 16, {{0, 0}}), STATUS_SUCCESS);
    // Without a stored position the refresh succeeds and switches on no cursor.
    EXPECT_EQ(QxgmRefreshPointerPosition(adapter_, 0), STATUS_SUCCESS) << "no position yet";
    EXPECT_FALSE(Display().Cursor(1).enabled);
    ASSERT_EQ(Move(100, 50), STATUS_SUCCESS);
    ASSERT_TRUE(Display().Cursor(0).enabled);
    // A device switch moved the source's monitor to IGA2.
    QxgmDisplayState &display = adapter_->Display;
    // The devices are copied before IGA1's are cleared, or both IGAs would end up without a
    // monitor.
    display.IgaDevices[1] = display.IgaDevices[0];
    display.IgaDevices[0] = 0;
    // The mode size has to move along, since it helps decide whether an IGA takes a hardware
    // pointer at all.
    display.IgaModeWidth[1] = display.IgaModeWidth[0];
    display.IgaModeHeight[1] = display.IgaModeHeight[0];
    ASSERT_EQ(QxgmRefreshPointerPosition(adapter_, 0), STATUS_SUCCESS);
    const simhw::CursorState moved = Display().Cursor(1);
    EXPECT_TRUE(moved.enabled);
    // No new move was made: the position comes from the last one stored for the source, and the
    // image stays in its slot.
    EXPECT_EQ(moved.x, 100u);
    EXPECT_EQ(moved.y, 50u);
    EXPECT_EQ(moved.address, adapter_->Hw.Layout.CursorArea + 0x8000);
}

TEST_F(PointerTest, MovingThePointerKeepsTheDynamicClocksAwake)
{
    Show();
    ASSERT_EQ(ColourShape(16, 16, {{0, 0}}), STATUS_SUCCESS);
    QxgmPowerClockState &power = adapter_->Power;
    // Saved here and written back at the end, together with the cleared running and hold flags.
    const ULONG supported = adapter_->Hw.DynamicClockSupported, levels = power.LevelCount;
    adapter_->Hw.DynamicClockSupported = 1;
    power.LevelCount = 3;
    // Stamped means that the move recorded the time of pointer activity, marked that it reset the
    // applied selection. At level 0 the move is stamped only; with the clocks not running, or held
    // without an override, it does neither.
    struct Case {
        const char *name;
        ULONG running, held, level;
        bool stamped, marked;
    } cases[] = {{"AtTheMiddleLevel", 1, 0, 1, true, true},
                 {"AtTheFirstLevel", 1, 0, 0, true, false},
                 {"NotRunning", 0, 0, 1, false, false},
                 {"HeldAfterResume", 1, 1, 1, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        power.Running = c.running;
        power.HoldActive = c.held;
        power.HoldOverride = 0;
        power.CurrentLevel = c.level;
        // Both fields are set afresh for each case, so a change seen after the move belongs to
        // that case.
        power.LastPointerActivity = 0;
        power.AppliedSelection = 2;
        ASSERT_EQ(Move(10, 10), STATUS_SUCCESS);
        EXPECT_EQ(power.LastPointerActivity != 0, c.stamped);
        EXPECT_EQ(power.AppliedSelection == QXGM_SELECTION_NONE, c.marked);
    }
    power.Running = power.HoldActive = 0;
    adapter_->Hw.DynamicClockSupported = supported;
    power.LevelCount = levels;
}

} // namespace
} // namespace display_test
