// Present and SetDisplayMode through the test runtime, the driver, qxkmd's
// present and the simulated display controller: what reaches scan-out is
// compared with the colours the test filled; the internal back buffer, the
// secondary outputs, the frame dump, the GPU load indicator and the
// composition switch through the same entries.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <fstream>
#include <iterator>

#include "driver_fixture.h"
#include "ddi/draw_path.h"
#include "hw/coherence.h"
#include "d3d9_objects.h"
#include "sim/display_controller.h"
#include "sim/dwmapi_sim.h"
#include "state/state_block.h"
#include "tests/d3d9_triangles.h"
#include "wire/control_records.h"

namespace
{

constexpr uint32_t kX8R8G8B8 = 22, kR5G6B5 = 23;
constexpr uint32_t kFlip = D3DDDIPRESENT_FLIP, kBlt = D3DDDIPRESENT_BLT;

// Reads the whole file as raw bytes; binary mode keeps them unchanged. If the file cannot be
// opened the result is an empty vector and no failure is recorded here.
std::vector<uint8_t> CrtEdid()
{
    std::ifstream in(QX_EDID_DIR "/analogue_crt.bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PresentTest : public DriverTest
{
  protected:
    void SetUp() override {} // each test sets up its board with SetUpDisplay
    // The board with a CRT on IGA1 and its display controller, its boot
    // VidPN committed, then the device.
    void SetUpDisplay(const std::vector<std::pair<const char *, uint32_t>> &options = {})
    {
        // The hook has to be set before DriverTest::SetUp, which starts the board; set later, the
        // board would come up without the CRT.
        beforeStart_ = [](int index) { simd3dkmt::AttachBoardCrt(index, CrtEdid()); };
        DriverTest::SetUp();
        // An ASSERT returns from its own function alone, so a fatal failure in the base SetUp has
        // to be asked for here. The tests ask again after SetUpDisplay for the same reason.
        if (HasFatalFailure())
            return;
        // Options are seeded after the board is set up and before OpenAndCreate, so a device that
        // reads them while being opened finds them there.
        for (const auto &[name, value] : options)
            SeedOption(name, value);
        // The hook is optional, and calling an empty std::function throws, hence the test. It runs
        // late enough for runtime_ to be usable and early enough to answer what the driver asks
        // while it opens.
        if (beforeOpen_)
            beforeOpen_();
        ASSERT_EQ(OpenAndCreate(), S_OK);
        EXPECT_TRUE(WaitIdle());
        // Faults are checked after the create and again after the boot VidPN, each time once the
        // board is idle, so a fault is laid to the step that caused it and not to the test that
        // follows.
        EXPECT_EQ(simhw::CommandEngine::OutstandingFaults(), 0u) << "after create";
        ASSERT_EQ(simdxgk::BootVidPn(index_), STATUS_SUCCESS);
        EXPECT_TRUE(WaitIdle());
        EXPECT_EQ(simhw::CommandEngine::OutstandingFaults(), 0u) << "after boot vidpn";
        // A small mode keeps the frames quick to fill, turn and capture.
        simdxgk::SourceModeRequest small;
        small.width = 640, small.height = 480;
        EXPECT_EQ(simdxgk::CommitSourceModes(index_, {{0, small}}), STATUS_SUCCESS);
        const simhw::ScanoutState mode = Display().Scanout(0);
        // The size is taken from what the controller scans out, not from the request. The
        // primaries and the full-screen rectangles are derived from it, so they match the frame
        // that Capture returns.
        width_ = mode.width;
        height_ = mode.height;
        ASSERT_GT(width_, 0u);
    }
    void TearDown() override
    {
        DriverTest::TearDown();
        simdwm::Reset();
    }

    simhw::DisplayController &Display() { return *simhw::DisplayController::Of(*simdxgk::Hardware(index_)); }
    D3DDDI_DEVICEFUNCS &F() { return runtime_->Funcs(); }
    HANDLE Dev() { return runtime_->DriverDevice(); }

    // A refused create is recorded as a failure but does not stop the test, and the handle is
    // returned as the driver left it. Rotation 1 is the unrotated case; 2 and 4 are the quarter
    // turns that Primary swaps the sides for.
    HANDLE Make(uint32_t flags, uint32_t width, uint32_t height, uint32_t rotation = 1, uint32_t format = kX8R8G8B8)
    {
        D3DDDI_SURFACEINFO surface = {width, height, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE create =
            d3d9_triangles::OneSurface(&surface, format, D3DDDIPOOL_VIDEOMEMORY, flags);
        create.Rotation = rotation;
        create.RefreshRate = {60, 1};
        EXPECT_EQ(F().pfnCreateResource(Dev(), &create), S_OK);
        return create.hResource;
    }
    HANDLE Primary(uint32_t rotation = 1)
    {
        // A quarter turn swaps the sides: with the 640 x 480 mode, rotation 2 or 4 gives a primary
        // of 480 x 640, while 1 and 3 keep 640 x 480.
        const bool turned = rotation == 2 || rotation == 4;
        return Make(D3DDDIRF_PRIMARY | D3DDDIRF_RENDERTARGET, turned ? height_ : width_, turned ? width_ : height_,
                    rotation);
    }
    // The ASSERT inside ends this helper, not its caller, so after a refused fill the test runs on
    // with the failure recorded.
    void Fill(HANDLE resource, RECT rect, uint32_t colour)
    {
        D3DDDIARG_COLORFILL fill = {resource, 0, rect, colour, 0};
        ASSERT_EQ(F().pfnColorFill(Dev(), &fill), S_OK);
    }
    HRESULT Present(HANDLE source, uint32_t flags, HANDLE destination = nullptr, uint32_t interval = 1)
    {
        D3DDDIARG_PRESENT present = {source, 0, destination, 0, flags, interval};
        return runtime_->Present(present);
    }
    // Lets the submissions run and the next vertical blanks pass.
    simhw::Frame Shown()
    {
        // The order matters: the submitted work has to finish before simulated time moves on,
        // because a flip reaches the screen at a blank. A capture without the second step could
        // still hold the frame before.
        EXPECT_TRUE(WaitIdle());
        simdxgk::RunFor(40 * 10000);
        return Display().Capture(0);
    }
    // The kernel present's source of the last present.
    D3DKMT_HANDLE LastPresented() const
    {
        // Gives 0 when nothing has been presented yet, so a comparison with a real allocation
        // fails instead of reading the back of an empty list.
        const auto &p = simd3dkmt::Presents();
        return p.empty() ? 0 : p.back().hSource;
    }
    static D3DKMT_HANDLE AllocationOf(HANDLE resource, uint32_t slot = 0)
    {
        // Looks up the allocation the surface holds at this moment. Presents with an internal back
        // buffer make surfaces trade allocations, so a test that wants a surface's first
        // allocation must take it before its first present.
        const auto *r = static_cast<const HwResource *>(resource);
        return reinterpret_cast<const __SvcAllocation *>(uintptr_t(r->record.allocRecords[slot].handle))
            ->allocationHandle;
    }

    uint32_t width_ = 0, height_ = 0;
    std::function<void()> beforeOpen_; // after the board, before the device
};

// Counts the pixels of a frame inside a rectangle that hold the colour and
// those outside it that do not.
struct Coverage {
    // Two flags that start true and can only fall: inside falls when a sampled pixel within the
    // rectangle lacks the colour, outside when one beyond it has the colour. What other colour
    // lies outside is not looked at.
    bool inside = true, outside = true;
};
Coverage Check(const simhw::Frame &f, RECT r, uint32_t colour)
{
    Coverage c;
    // Samples every 7th row and every 5th column: 69 x 128 = 8,832 pixels of a 640 x 480 frame. A
    // rectangle narrower or lower than these steps can fall between samples, and then inside stays
    // true without a pixel tested. An empty frame leaves both flags true as well.
    for (uint32_t y = 0; y < f.height; y += 7)
        for (uint32_t x = 0; x < f.width; x += 5) {
            // Right and bottom are exclusive, as in any RECT. The coordinates are cast to LONG so
            // that the comparison is signed; against unsigned values a negative edge would turn
            // into a huge one.
            const bool in = LONG(x) >= r.left && LONG(x) < r.right && LONG(y) >= r.top && LONG(y) < r.bottom;
            // The top byte is masked off on both sides because the X8 of the format carries no
            // colour.
            const bool match = (f.At(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
            if (in && !match)
                c.inside = false;
            if (!in && match)
                c.outside = false;
        }
    return c;
}

// Front and back get different colours, so the second capture can pass only if the flip changed
// what is scanned out. The display mode set is not counted as a frame: after it and one flip both
// counters stand at 1.
TEST_F(PresentTest, AFlipShowsTheFilledBackBufferAfterTheNextBlank)
{
    SetUpDisplay();
    if (HasFatalFailure())
        return;
    const HANDLE front = Primary(), back = Primary();
    const RECT all = {0, 0, LONG(width_), LONG(height_)};
    Fill(front, all, 0x00102030);
    // The fill places the primary: the mode set scans out where it lies.
    ASSERT_EQ(F().pfnFlush(Dev()), S_OK);
    ASSERT_TRUE(WaitIdle());
    D3DDDIARG_SETDISPLAYMODE mode = {front, 0};
    ASSERT_EQ(F().pfnSetDisplayMode(Dev(), &mode), S_OK);
    ASSERT_FALSE(simd3dkmt::DisplayModeSets().empty());
    EXPECT_EQ(simd3dkmt::DisplayModeSets().back().hPrimaryAllocation, AllocationOf(front));
    EXPECT_TRUE(Check(Shown(), all, 0x00102030).inside);

    const RECT square = {32, 16, 96, 80};
    Fill(back, all, 0x00400000);
    Fill(back, square, 0x0000FF00);
    ASSERT_EQ(Present(back, kFlip), S_OK);
    EXPECT_EQ(LastPresented(), AllocationOf(back));
    EXPECT_EQ(simd3dkmt::Presents().back().Flags, kFlip);
    // With the square at 32,16 to 96,80 the samples inside are columns 35 to 95 and rows 21 to 77.
    // The outside flag would fall if green showed beyond the square, for instance after a copy to
    // the wrong place.
    const Coverage c = Check(Shown(), square, 0x0000FF00);
    EXPECT_TRUE(c.inside);
    EXPECT_TRUE(c.outside);
    EXPECT_EQ(Device()->frameNumber, 1u);
    EXPECT_EQ(Device()->hw->presentFrameCount, 1u);
}

// Copies 64 x 64 pixels to a place of equal size at 100,50, so no scaling is involved. The primary
// is cleared to black first, which lets the outside flag catch magenta that lands beyond the
// destination.
TEST_F(PresentTest, ABltPresentCopiesARenderTargetIntoThePrimary)
{
    SetUpDisplay();
    if (HasFatalFailure())
        return;
    const HANDLE primary = Primary(), target = Make(D3DDDIRF_RENDERTARGET, 64, 64);
    Fill(primary, {0, 0, LONG(width_), LONG(height_)}, 0);
    D3DDDIARG_SETDISPLAYMODE mode = {primary, 0};
    ASSERT_EQ(F().pfnSetDisplayMode(Dev(), &mode), S_OK);
    Fill(target, {0, 0, 64, 64}, 0x00FF00FF);
    simd3d9::RuntimeDevice::PresentDescription &next = runtime_->Device().nextPresent;
    // The rectangles are not part of the present's argument; they are left in the runtime's
    // nextPresent, and so have to be written before Present is called.
    next.srcRect = {0, 0, 64, 64};
    next.dstRect = {100, 50, 164, 114};
    ASSERT_EQ(Present(target, kBlt, primary, 0), S_OK);
    EXPECT_EQ(simd3dkmt::Presents().back().hDestination, AllocationOf(primary));
    const Coverage c = Check(Shown(), {100, 50, 164, 114}, 0x00FF00FF);
    EXPECT_TRUE(c.inside);
    EXPECT_TRUE(c.outside);
}

TEST_F(PresentTest, AHandleNotLiveOnTheDeviceIsRefusedAndNothingPresented)
{
    SetUpDisplay();
    if (HasFatalFailure())
        return;
    const HANDLE back = Primary();
    // A readable address that no create call returned. It is tried as flip source, as Blt
    // destination beside a valid source, and as the mode set's primary. The unchanged present
    // count shows that the refusal comes before the kernel is called, and frameNumber 0 that a
    // refused present is not a frame.
    uint32_t bogus[64] = {};
    const size_t before = simd3dkmt::Presents().size();
    EXPECT_EQ(Present(bogus, kFlip), E_INVALIDARG);
    EXPECT_EQ(Present(back, kBlt, bogus), E_INVALIDARG);
    D3DDDIARG_SETDISPLAYMODE mode = {bogus, 0};
    EXPECT_EQ(F().pfnSetDisplayMode(Dev(), &mode), E_INVALIDARG);
    EXPECT_EQ(simd3dkmt::Presents().size(), before);
    EXPECT_EQ(Device()->frameNumber, 0u);
}

TEST_F(PresentTest, ARotatedPrimaryIsPresentedThroughOneTurnedCopy)
{
    SetUpDisplay();
    if (HasFatalFailure())
        return;
    // The primary is height x width; its copy has the mode's width x height.
    const HANDLE primary = Primary(2);
    auto *r = static_cast<HwResource *>(primary);
    // The fill rectangle is height by width because Primary(2) made a 480 x 640 surface for the
    // 640 x 480 mode.
    Fill(primary, {0, 0, LONG(height_), LONG(width_)}, 0x00336699);
    ASSERT_EQ(Present(primary, kFlip), S_OK);
    HwResource *copy = r->presentCopy;
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->record.width, width_);
    EXPECT_EQ(copy->record.height, height_);
    // The kernel gets the copy's allocation, not the primary's, since the copy has the sides of
    // the mode. The second flip must find the same object in presentCopy; a copy made per present
    // would change the pointer.
    EXPECT_EQ(LastPresented(), AllocationOf(copy));
    EXPECT_TRUE(Check(Shown(), {0, 0, LONG(width_), LONG(height_)}, 0x00336699).inside);
    ASSERT_EQ(Present(primary, kFlip), S_OK);
    EXPECT_EQ(r->presentCopy, copy) << "made once";
    EXPECT_EQ(LastPresented(), AllocationOf(copy));
    // A copy that exists already: SetDisplayMode passes the primary itself.
    D3DDDIARG_SETDISPLAYMODE mode = {primary, 0};
    ASSERT_EQ(F().pfnSetDisplayMode(Dev(), &mode), S_OK);
    EXPECT_EQ(simd3dkmt::DisplayModeSets().back().hPrimaryAllocation, AllocationOf(primary));
}

TEST_F(PresentTest, AnActivePlacementPutsTheImageAtItsPlace)
{
    // The kernel answers the primary's registration with its placement.
    const RECT place = {40, 24, 40 + 128, 24 + 96};
    SetUpDisplay();
    if (HasFatalFailure())
        return;
    // The answer is installed before Primary() because creating the primary is what sends the
    // packet. Packets with another size, tag or output length return false and are left unanswered
    // here.
    runtime_->escapeAnswer = [&](void *data, UINT size, HRESULT *result) {
        auto *packet = static_cast<QxgmUtilPacket *>(data);
        if (size != sizeof *packet || packet->Tag != QXGM_UTIL_TAG || packet->OutputSize != 20)
            return false;
        auto *out = reinterpret_cast<uint32_t *>(uintptr_t(packet->OutputBuffer));
        // The five words fill the 20 bytes asked for: an active flag, left 40, top 24, then width
        // 128 and height 96. The size is given and not the far corner, so the image ends at
        // 168,120, which is what place holds.
        const uint32_t words[5] = {1, uint32_t(place.left), uint32_t(place.top), 128, 96};
        std::memcpy(out, words, sizeof words);
        packet->FunctionCode = 1u << 30 | 1;
        *result = S_OK;
        return true;
    };
    const HANDLE back = Primary();
    EXPECT_EQ(Device()->primaryPlacement[0], 1u);
    Fill(back, {0, 0, LONG(width_), LONG(height_)}, 0x00C08040);
    ASSERT_EQ(Present(back, kFlip), S_OK);
    auto *r = static_cast<HwResource *>(back);
    // The primary is not rotated here, so the copy exists because of the placement alone, and the
    // flip hands over the copy with the image at its place.
    ASSERT_NE(r->presentCopy, nullptr);
    EXPECT_EQ(LastPresented(), AllocationOf(r->presentCopy));
    EXPECT_TRUE(Check(Shown(), place, 0x00C08040).inside);
}

// ---- The internal back buffer ------------------------------------------------

TEST_F(PresentTest, ATwoBufferChainIsDetectedAtAWindowsThirdPresentAndATripleOneNever)
{
    SetUpDisplay({{"QxGDW_D3D_CreateInternalBackBuffer", 1}});
    if (HasFatalFailure())
        return;
    // Primaries without the target flag get no internal buffer at creation.
    const HANDLE a = Make(D3DDDIRF_PRIMARY, width_, height_), b = Make(D3DDDIRF_PRIMARY, width_, height_),
                 c = Make(D3DDDIRF_PRIMARY, width_, height_);
    HardwareDevice *hw = Device()->hw;
    ASSERT_EQ(hw->internalBackBuffer, 0u);
    // The handles go round as a, b, c, so a third present in a row never repeats one of the two
    // before it. That is what keeps a triple chain from being taken for a double one.
    for (uint32_t n = 1; n <= 63; n++) {
        ASSERT_EQ(Present(n % 3 == 1 ? a : n % 3 == 2 ? b : c, kFlip, nullptr, 0), S_OK);
        ASSERT_EQ(hw->internalBackBuffer, 0u) << "three buffers, present " << n;
    }
    // Continues the same rotation without a check at each step. Presents 63 and 123 lie 120 and 60
    // before present 183, at which the chain of two is detected below.
    for (uint32_t n = 64; n <= 123; n++)
        ASSERT_EQ(Present(n % 3 == 1 ? a : n % 3 == 2 ? b : c, kFlip, nullptr, 0), S_OK);
    EXPECT_EQ(hw->internalBackBuffer, 0u);

    // Two buffers: sampling starts at 180 (the next window), 181 and 182 are
    // recorded, 183 shows one of them again.
    for (uint32_t n = 124; n <= 182; n++) {
        ASSERT_EQ(Present(n % 2 ? a : b, kFlip, nullptr, 0), S_OK);
        ASSERT_EQ(hw->internalBackBuffer, 0u) << "present " << n;
    }
    // This is present 183. Odd presents show a and even ones b, so a was recorded at 181 and b at
    // 182, and a now comes back.
    ASSERT_EQ(Present(a, kFlip, nullptr, 0), S_OK);
    EXPECT_EQ(hw->internalBackBuffer, 1u) << "detected at the window's third present";
    ASSERT_EQ(Present(b, kFlip, nullptr, 0), S_OK);
    ASSERT_EQ(Present(a, kFlip, nullptr, 0), S_OK);
    // Detection and arming are separate steps: two more presents are needed for the two
    // allocations to be captured. The first after detection shows b, which is why entry 0 holds
    // b's allocation.
    EXPECT_EQ(hw->ibbArmed, 1u) << "the two allocations captured";
    EXPECT_EQ(hw->ibbAllocation[0], static_cast<HwResource *>(b)->record.allocRecords[0].handle);
    // A resource of the chain that goes resets all of it.
    ASSERT_EQ(F().pfnDestroyResource(Dev(), a), S_OK);
    EXPECT_EQ(hw->internalBackBuffer, 0u);
    EXPECT_EQ(hw->ibbArmed, 0u);
    EXPECT_EQ(hw->ibbAllocation[0], 0u);
}

TEST_F(PresentTest, TheInternalBackBufferIsShownInTurnWithTheTwoApplicationBuffers)
{
    SetUpDisplay({{"QxGDW_D3D_CreateInternalBackBuffer", 1}});
    if (HasFatalFailure())
        return;
    const HANDLE a = Primary(), b = Primary();
    HardwareDevice *hw = Device()->hw;
    ASSERT_EQ(hw->internalBackBuffer, 1u) << "made with the target primary";
    // Taken before the first present, while each surface still holds the allocation it was created
    // with; the presents that follow trade them.
    const D3DKMT_HANDLE own[2] = {AllocationOf(a), AllocationOf(b)};
    std::set<D3DKMT_HANDLE> shown;
    for (uint32_t n = 0; n < 9; n++) {
        ASSERT_EQ(Present(n % 2 ? b : a, kFlip, nullptr, 0), S_OK);
        // The first two presents are left out so that the rotation has settled. The remaining
        // seven, n = 2 to 8, are enough to go through three allocations twice.
        if (n >= 2)
            shown.insert(LastPresented());
    }
    EXPECT_EQ(shown.size(), 3u) << "three allocations in turn";
    // Two of the three are the application's own, so the one left over has to be the internal
    // buffer.
    EXPECT_TRUE(shown.count(own[0]) && shown.count(own[1]));
    // Destruction gives each surface its own allocation back (the teardown
    // finds every allocation released once).
    ASSERT_EQ(F().pfnDestroyResource(Dev(), b), S_OK);
    EXPECT_EQ(AllocationOf(a), own[0]);
    EXPECT_EQ(hw->internalBackBuffer, 0u);
}

// ---- Secondary outputs ------------------------------------------------------------

struct StripCase {
    // Rectangles and strips are left, top, right, bottom with exclusive far edges. The strips are
    // compared by index, so their order is part of what is expected: top, bottom, left, right,
    // with the absent ones left out.
    const char *name;
    int32_t old[4], now[4];
    std::vector<std::array<int32_t, 4>> strips;
};

TEST(UncoveredBorders, TheStripsOfTheOldRectangleTheNewOneLeaves)
{
    // Top and bottom strips span the old width and the side strips take just the rows between, so
    // none overlap. In the second case the old 160 x 120 rectangle has 19,200 pixels: 160 x 40 =
    // 6,400 in the top strip, 90 x 80 = 7,200 in the left one, and 70 x 80 = 5,600 still covered
    // by the new place.
    const StripCase cases[] = {
        {"unchanged", {10, 20, 170, 140}, {10, 20, 170, 140}, {}},
        {"moved right and down", {10, 20, 170, 140}, {100, 60, 260, 180}, {{10, 20, 170, 60}, {10, 60, 100, 140}}},
        {"shrunk inside", {0, 0, 100, 100}, {10, 20, 90, 70}, {{0, 0, 100, 20}, {0, 70, 100, 100}, {0, 20, 10, 70},
                                                               {90, 20, 100, 70}}},
        {"moved left and up", {50, 50, 150, 150}, {0, 0, 100, 100}, {{50, 100, 150, 150}, {100, 50, 150, 100}}},
    };
    for (const StripCase &c : cases) {
        int32_t strips[4][4];
        const uint32_t n = UncoveredBorderStrips(c.old, c.now, strips);
        // A wrong count has to stop the test here, because the loop below indexes both lists with
        // n.
        ASSERT_EQ(n, c.strips.size()) << c.name;
        for (uint32_t i = 0; i < n; i++)
            EXPECT_EQ((std::array<int32_t, 4>{strips[i][0], strips[i][1], strips[i][2], strips[i][3]}), c.strips[i])
                << c.name << " strip " << i;
    }
}

// Returns the surface at the head of the output's list, or null for an empty list. It does not say
// whose surface that is; OutputSurface finds one by its owner.
HwResource *OutputSurfaceOf(HardwareDevice *hw, uint32_t output)
{
    return hw->outputLists[output] ? hw->outputLists[output]->surface : nullptr;
}

HwResource *OutputSurface(HardwareDevice *hw, uint32_t output, const HwResource *owner)
{
    for (const HwOutputNode *n = hw->outputLists[output]; n; n = n->next)
        if (n->owner == owner)
            return n->surface;
    return nullptr;
}

// Counts over the whole allocation as 32-bit pixels without regard to rows, so the colour looked
// for must not occur elsewhere in it. The memcpy avoids an unaligned read, and a tail shorter than
// four bytes is ignored.
uint32_t CountColour(const std::vector<uint8_t> &bytes, uint32_t colour)
{
    uint32_t n = 0;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        uint32_t v;
        std::memcpy(&v, &bytes[i], 4);
        n += (v & 0xFFFFFF) == colour;
    }
    return n;
}

TEST_F(PresentTest, EachOutputGetsOneSurfaceAndAMovedRectangleClearsWhatItLeft)
{
    HwOutputRecord out = {};
    out.outputTable[0] = 0;  // source 0: output 0
    out.outputTable[1] = 7;  // and an index no output has
    out.outputTable[2] = 1;  // source 1 only: output 1
    // A reference into the live record: the later changes to origin and flags are what the driver
    // reads at the next present. Entry 1 receives a copy further down and does not follow those
    // changes.
    HwOutputEntry &e = out.entries[0];
    e.active = 1;
    e.surfaceWidth = 320, e.surfaceHeight = 240;
    e.sourceRight = 160, e.sourceBottom = 120;
    e.originX = 10, e.originY = 20, e.width = 160, e.height = 120;
    e.flags = 1;
    out.entries[1] = e;
    beforeOpen_ = [&] {
        // Installed from beforeOpen_ because the driver asks for the record while the device is
        // being opened; after SetUpDisplay it would be too late.
        runtime_->escapeAnswer = [&](void *data, UINT size, HRESULT *result) {
            auto *r = static_cast<QxgmEscapeRecord *>(data);
            // The size is tested first, so no field of a shorter record is read. Code 26 is
            // answered with the record's address and 27 with 0. The address travels in one 32-bit
            // word, so the record has to lie where 32 bits can reach it.
            if (size < 24 || r->Class != 1 || (r->Code != 26 && r->Code != 27))
                return false;
            r->Result[0] = r->Code == 26 ? uint32_t(reinterpret_cast<uintptr_t>(&out)) : 0;
            *result = S_OK;
            return true;
        };
    };
    SetUpDisplay();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(Device()->hw->cil->kernelSharedRecord, uint32_t(reinterpret_cast<uintptr_t>(&out)));
    const HANDLE back = Primary();
    Fill(back, {0, 0, LONG(width_), LONG(height_)}, 0x00112233);
    // The corner that the output's source rectangle covers gets a colour of its own, so its pixels
    // can be counted in the output surface apart from the rest of the frame.
    Fill(back, {0, 0, 160, 120}, 0x0000FFFF);
    ASSERT_EQ(Present(back, kFlip), S_OK);
    HardwareDevice *hw = Device()->hw;
    ASSERT_NE(hw->outputLists[0], nullptr);
    EXPECT_EQ(hw->outputLists[1], nullptr) << "output 1 serves source 1 only";
    HwResource *surface = OutputSurfaceOf(hw, 0);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->record.width, 320u);
    EXPECT_EQ(surface->format, kX8R8G8B8);
    EXPECT_EQ(out.busy, 0u);
    EXPECT_EQ(out.served, 0u);
    EXPECT_EQ(out.bordersCleared, 1u);
    EXPECT_EQ(e.flags & 1, 0u);
    // The rectangle now shown is stored by its edges: the right edge is origin 10 plus width 160.
    // The next present compares the new place with it to find the strips to clear.
    EXPECT_EQ(e.current[2], 170);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(CountColour(ReadAllocation(surface->record.allocRecords[0]), 0x0000FFFF), 160u * 120u);

    // Unchanged: the same surface, nothing cleared; moved: the old place's
    // uncovered strips go black, the image is at the new place.
    ASSERT_EQ(Present(back, kFlip), S_OK);
    EXPECT_EQ(OutputSurfaceOf(hw, 0), surface) << "made once";
    EXPECT_EQ(hw->outputLists[0]->next, nullptr);
    // The new place runs to 260,180 and still fits in the 320 x 240 surface. The flag is set again
    // because the first present cleared it.
    e.originX = 100, e.originY = 60;
    e.flags = 1;
    ASSERT_EQ(Present(back, kFlip), S_OK);
    ASSERT_TRUE(WaitIdle());
    const std::vector<uint8_t> bytes = ReadAllocation(surface->record.allocRecords[0]);
    // The count would catch a border that was not cleared: the new image has 19,200 pixels, and
    // the part of the old one that it does not cover would add 13,600, giving 32,800.
    EXPECT_EQ(CountColour(bytes, 0x0000FFFF), 160u * 120u);
    EXPECT_EQ(out.busy, 0u);

    // Source 2 has no indexes in the record: the words where they would lie
    // (the served index among them) are never read as outputs.
    out.spare = 0;
    out.served = 0;
    D3DDDI_SURFACEINFO info = {64, 64, 1, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE create =
        d3d9_triangles::OneSurface(&info, kX8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_RENDERTARGET);
    create.VidPnSourceId = 2;
    ASSERT_EQ(F().pfnCreateResource(Dev(), &create), S_OK);
    // The result is left unchecked on purpose of the test's question, which is whether an output
    // list grows for source 2 and whether busy is dropped again.
    Present(create.hResource, kFlip);
    EXPECT_EQ(hw->outputLists[0]->next, nullptr) << "nothing made for source 2";
    EXPECT_EQ(OutputSurface(hw, 0, static_cast<HwResource *>(create.hResource)), nullptr);
    EXPECT_EQ(out.busy, 0u);
}

// ---- Two GPUs ------------------------------------------------------------------------

// A linked pair in multi-GPU mode 1: flips of small render targets, which
// the kernel presents without a display.
class LinkedPresent : public DriverTest
{
  protected:
    // The pair is chosen in the constructor because it runs before SetUp, which starts the board
    // and opens the device on it.
    LinkedPresent() { UseLinkedPairInMode1(); }
    void SetUp() override
    {
        DriverTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(OpenAndCreate(), S_OK);
        ASSERT_EQ(Device()->hw->gpuCount, 2u);
        ASSERT_EQ(Device()->multiGpuMode, 1u);
    }
    D3DDDI_DEVICEFUNCS &F() { return runtime_->Funcs(); }
    HANDLE Dev() { return runtime_->DriverDevice(); }
    HANDLE Target()
    {
        D3DDDI_SURFACEINFO surface = {32, 32, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE create =
            d3d9_triangles::OneSurface(&surface, kX8R8G8B8, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET);
        EXPECT_EQ(F().pfnCreateResource(Dev(), &create), S_OK);
        return create.hResource;
    }
    // A flip with interval 0 gives the source a partner; interval 1 (the
    // kernel's engine lock free) the device's shadows.
    HRESULT Flip(HANDLE source, uint32_t interval)
    {
        D3DDDIARG_PRESENT present = {source, 0, nullptr, 0, kFlip, interval};
        return runtime_->Present(present);
    }
    D3DKMT_HANDLE LastPresented() const
    {
        const auto &p = simd3dkmt::Presents();
        return p.empty() ? 0 : p.back().hSource;
    }
    // Searches every event recorded so far, not just the last flip's, so true means that the
    // object was signalled at some time.
    static bool Signalled(D3DKMT_HANDLE object)
    {
        for (const simd3dkmt::SyncRecord &e : simd3dkmt::SyncEvents())
            if (e.signal && std::find(e.objects.begin(), e.objects.end(), object) != e.objects.end())
                return true;
        return false;
    }
    static D3DKMT_HANDLE Own(HANDLE resource)
    {
        const auto *r = static_cast<const HwResource *>(resource);
        return reinterpret_cast<const __SvcAllocation *>(uintptr_t(r->record.allocRecords[0].handle))
            ->allocationHandle;
    }
};

// Both flips use interval 1, so the device's shadows are used and the surface keeps its own
// allocation. The colour fill between them is the frame rendered on GPU 1, and the second flip has
// to bring it to GPU 0 before it is shown.
TEST_F(LinkedPresent, TheGpusTakeTurnsOnOneSurfaceAndItsFrameReachesGpuZero)
{
    const HANDLE back = Target();
    HardwareDevice *hw = Device()->hw;
    __CmDevice &cm = Device()->cm;
    // presentIndex 1 gives nextGpu 1; the next frame renders on GPU 1.
    ASSERT_EQ(Flip(back, 1), S_OK);
    EXPECT_EQ(Device()->presentIndex, 1u);
    EXPECT_EQ(Device()->nextGpu, 1u);
    EXPECT_EQ(hw->singleSurfaceAfr, 1u) << "the device's shadows stand in for a partner";
    EXPECT_NE(Device()->shadowResources[0], nullptr);
    EXPECT_EQ(hw->presentIndex, 2u);
    // The mask has one bit per GPU: 2 selects GPU 1 after the first flip, and 1 selects GPU 0
    // again after the second.
    EXPECT_EQ(cm.targetMask, 2u);
    // GPU 1 fills the frame: stale on GPU 0 until the present copies it.
    const D3DDDIARG_COLORFILL fill = {back, 0, {0, 0, 32, 32}, 0x00FF8000, 0};
    ASSERT_EQ(F().pfnColorFill(Dev(), &fill), S_OK);
    // StaleGpus answers with a mask too: 1 means that GPU 0 lacks the newest contents. It has to
    // be 0 after the next flip.
    ASSERT_EQ(StaleGpus(static_cast<HwResource *>(back), 0), 1u);
    // Kept from before the second flip, so that a change shows the flip's copy between the GPUs
    // took a staging record.
    const uint32_t selectors = cm.stagingSelectors;
    // presentIndex 2 gives nextGpu 2.
    ASSERT_EQ(Flip(back, 1), S_OK);
    EXPECT_EQ(Device()->presentIndex, 2u);
    EXPECT_EQ(Device()->nextGpu, 2u);
    EXPECT_EQ(StaleGpus(static_cast<HwResource *>(back), 0), 0u) << "brought to GPU 0 for the display";
    EXPECT_NE(cm.stagingSelectors, selectors) << "GPU 1's staging record used";
    EXPECT_EQ(cm.targetMask, 1u);
    EXPECT_EQ(LastPresented(), Own(back));
    ASSERT_EQ(F().pfnDestroyResource(Dev(), back), S_OK);
}

// The surface and its partner trade allocations at each flip here. Counting the flips from 1, odd
// ones present the allocation called own and even ones partnerOwn, and after an odd flip the
// application's handle holds partnerOwn. The checks on Own(back) along the way keep track of whose
// frame comes next.
TEST_F(LinkedPresent, TheChainGrowsFreezesCompletesAndRestartsOnAMismatch)
{
    const HANDLE back = Target();
    auto *source = static_cast<HwResource *>(back);
    HardwareDevice *hw = Device()->hw;
    const D3DKMT_HANDLE own = Own(back);
    ASSERT_EQ(Flip(back, 0), S_OK);
    HwResource *partner = source->shadowResource;
    ASSERT_NE(partner, nullptr);
    ASSERT_NE(partner->syncTable, nullptr);
    // The present is sent before the trade, so the kernel still sees the first allocation,
    // although the partner holds it by the time Flip returns.
    EXPECT_EQ(LastPresented(), own);
    EXPECT_EQ(hw->afrCount, 1u) << "the source begins the chain";
    EXPECT_EQ(hw->afrSurfaces[0], source);
    EXPECT_EQ(Own(partner), own) << "the two traded allocations";
    const D3DKMT_HANDLE partnerOwn = Own(back);
    EXPECT_NE(partnerOwn, own);
    EXPECT_EQ(Device()->afrFrozenLength, 0u);
    // The frame's end signals the source's entry; the chain bit records it.
    const auto *sourceEntry = static_cast<const uint32_t *>(source->syncTable);
    ASSERT_NE(sourceEntry, nullptr);
    // Word 1 of the entry is the synchronisation object the frame's end signals, and bit 0 of word
    // 0 is the mark that the chain checks when the frame comes round again.
    EXPECT_TRUE(Signalled(sourceEntry[1]));
    EXPECT_EQ(sourceEntry[0] & 1, 1u);

    // The partner's frame: appended, and the length freezes.
    ASSERT_EQ(Flip(back, 0), S_OK);
    EXPECT_EQ(LastPresented(), partnerOwn);
    EXPECT_EQ(hw->afrSurfaces[1], partner);
    EXPECT_EQ(Device()->afrFrozenLength, 1u);
    EXPECT_EQ(hw->afrCount, 2u);
    EXPECT_EQ(Own(back), own);
    ASSERT_EQ(Flip(back, 0), S_OK);
    EXPECT_EQ(hw->afrCount, 3u);
    EXPECT_EQ(Device()->afrComplete, 0u);
    // The partner again at the frozen position: complete, no longer growing.
    ASSERT_EQ(Flip(back, 0), S_OK);
    // Four flips have been made: the count went 1, 2, 3 and stays at 3, since the partner met at
    // the frozen position closes the chain instead of being appended.
    EXPECT_EQ(Device()->afrComplete, 1u);
    EXPECT_EQ(hw->afrCount, 3u);
    ASSERT_EQ(Flip(back, 0), S_OK);
    EXPECT_EQ(hw->afrCount, 3u);
    EXPECT_EQ(LastPresented(), own);

    // The partner's frame never marked: the source's next frame restarts.
    auto *entry = static_cast<uint32_t *>(partner->syncTable);
    // Clearing the mark here has no lasting effect, because the next flip is the partner's own
    // frame and sets it again. It has to be cleared a second time after that flip, just before the
    // source's frame, for the mismatch to be seen.
    entry[0] &= ~1u;
    ASSERT_EQ(Own(back), partnerOwn);
    ASSERT_EQ(Flip(back, 0), S_OK); // the partner's frame, which marks it again
    ASSERT_EQ(Own(back), own);
    entry[0] &= ~1u;
    // Six flips have taken the index from 1 to 7. After the restart it is 2, the value it has
    // after the very first flip of a device, and not 8.
    ASSERT_EQ(hw->presentIndex % 2, 1u) << "the source's frame renders on GPU 0";
    ASSERT_EQ(Flip(back, 0), S_OK);
    EXPECT_EQ(Device()->afrComplete, 0u);
    EXPECT_EQ(Device()->afrFrozenLength, 0u);
    EXPECT_EQ(hw->afrCount, 1u);
    EXPECT_EQ(hw->afrSurfaces[0], source);
    EXPECT_EQ(hw->presentIndex, 2u);

    // Destruction gives each its own allocation back, the chain goes.
    ASSERT_EQ(Own(back), partnerOwn);
    ASSERT_EQ(F().pfnDestroyResource(Dev(), back), S_OK);
    EXPECT_EQ(hw->afrCount, 0u);
    EXPECT_EQ(hw->afrLinks, nullptr);
}

uint32_t g_linkedDraws;
// Forwards through the constant kHwMethods and not through hw->methods. The device's table holds
// this very function while the test runs, so going through it would recurse without end.
HRESULT CountedLinkedDraw(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d)
{
    g_linkedDraws++;
    return kHwMethods.slot[kHwDrawPrimitive2](hw, a, b, c, d);
}

TEST_F(LinkedPresent, TheLoadIndicatorDrawsABarForEachOfTheTwoGpus)
{
    // The options are written into the open device, as the fixture's SetUp has already created it
    // without the indicator.
    Device()->options->QxGDW_GPULOAD_Enable = 1;
    Device()->options->QxGDW_GPULOAD_ShowMode = 0;
    Device()->options->adapterSettings[7] = 9;
    ASSERT_NE(Device()->sharedState, nullptr);
    Device()->sharedState->GpuLoad[0] = 40;
    Device()->sharedState->GpuLoad[1] = 75;
    const HANDLE back = Target();
    // A copy of the method table with one slot replaced, so all other calls go where they went
    // before. It is a local, so the device has to be given kHwMethods back before the test ends.
    HwMethodTable counting = kHwMethods;
    counting.slot[kHwDrawPrimitive2] = CountedLinkedDraw;
    Device()->hw->methods = &counting;
    g_linkedDraws = 0;
    ASSERT_EQ(Flip(back, 1), S_OK);
    Device()->hw->methods = &kHwMethods;
    // Two GPUs with one background and one bar each give 4 draws; a single GPU gives 2.
    EXPECT_EQ(g_linkedDraws, 4u) << "two backgrounds and two bars";
    ASSERT_EQ(F().pfnDestroyResource(Dev(), back), S_OK);
}

TEST_F(LinkedPresent, AChainThatReachesTwentyEntriesStartsAgain)
{
    std::vector<HANDLE> sources;
    // One source more than the chain has entries. They are all different surfaces, so none of them
    // is met again and the chain can neither freeze early nor complete.
    for (uint32_t i = 0; i < kHwAfrEntries + 1; i++)
        sources.push_back(Target());
    HardwareDevice *hw = Device()->hw;
    for (uint32_t i = 0; i < kHwAfrEntries; i++) {
        ASSERT_EQ(Flip(sources[i], 0), S_OK);
        ASSERT_EQ(hw->afrCount, i + 1);
    }
    // The source after the last entry finds the chain full. It is not written past the end: the
    // chain starts over with this source as entry 0 and a count of 1.
    ASSERT_EQ(Flip(sources[kHwAfrEntries], 0), S_OK);
    EXPECT_EQ(hw->afrCount, 1u);
    EXPECT_EQ(hw->afrSurfaces[0], sources[kHwAfrEntries]);
    for (HANDLE r : sources)
        ASSERT_EQ(F().pfnDestroyResource(Dev(), r), S_OK);
    EXPECT_EQ(hw->afrLinks, nullptr);
}

// ---- The frame time-stamp dump ---------------------------------------------------

HRESULT StubDraw(HardwareDevice *, HwWord, HwWord, HwWord, HwWord)
{
    return S_OK;
}

class FrameDumpTest : public DriverTest
{
  protected:
    void SetUp() override {}
    void SetUpDump(const std::vector<std::pair<const char *, uint32_t>> &options)
    {
        SetUpOpened(options);
        if (HasFatalFailure())
            return;
        // The directory is made before the first draw, which is when a dump file can first be
        // written.
        std::filesystem::create_directories(sim::sandbox::HostPath("c:\\DUMP"));
        // The draws' hardware work is not what is measured here.
        table_ = kHwMethods;
        table_.slot[kHwDrawPrimitive] = StubDraw;
        Device()->hw->methods = &table_;
    }
    void TearDown() override
    {
        // The real table goes back before the base class destroys the device, so the teardown does
        // not run with a stubbed slot. Both tests are needed: the set-up may have failed, and one
        // test destroys the device itself.
        if (runtime_ && Device())
            Device()->hw->methods = &kHwMethods;
        DriverTest::TearDown();
    }
    HRESULT Draw()
    {
        const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 0, 1};
        return runtime_->Funcs().pfnDrawPrimitive(runtime_->DriverDevice(), &draw, nullptr);
    }
    HRESULT Clear()
    {
        const D3DDDIARG_CLEAR clear = {D3DCLEAR_ZBUFFER, 0, 1.0f, 0};
        return runtime_->Funcs().pfnClear(runtime_->DriverDevice(), &clear, 0, nullptr);
    }
    // A present without a source or flags still succeeds and ends the frame, which is all these
    // tests want of it.
    HRESULT PresentNothing()
    {
        const D3DDDIARG_PRESENT present = {nullptr, 0, nullptr, 0, 0, 0};
        return runtime_->Present(present);
    }
    // The file's lines without their time stamps ("frame,draw,name").
    static std::vector<std::string> Lines(uint32_t frame)
    {
        char name[64];
        std::snprintf(name, sizeof name, "c:\\DUMP\\FRAME%04u.CSV", frame);
        // The frame number is padded to four digits, so frame 3 is FRAME0003.CSV. A file that does
        // not exist yields no lines, so an empty result covers both a missing and an empty file.
        std::ifstream in(sim::sandbox::HostPath(name), std::ios::binary);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            // The file ends its lines with a blank and CR LF. getline takes the LF, so the blank
            // and the CR remain and are checked here.
            EXPECT_TRUE(line.size() >= 2 && line.substr(line.size() - 2) == " \r") << line;
            // Cuts at the last comma, which removes the time stamp column, whose value differs
            // from run to run. The header loses its last column in the same way and keeps
            // FrameNum,DrawNum,Type.
            lines.push_back(line.substr(0, line.rfind(',')));
        }
        return lines;
    }
    HwMethodTable table_;
};

TEST_F(FrameDumpTest, OnlyDrawsAreWrittenWithoutThePresentAndClearOption)
{
    SetUpDump({{"QxGDW_DumpTimeStamp", 1}});
    if (HasFatalFailure())
        return;
    ASSERT_EQ(Draw(), S_OK);
    // Without the option the clear leaves no line and takes no number either: the draws on both
    // sides of it are 0 and 1.
    Clear();
    ASSERT_EQ(Draw(), S_OK);
    ASSERT_EQ(PresentNothing(), S_OK);
    EXPECT_EQ(Lines(0), (std::vector<std::string>{"FrameNum,DrawNum,Type", "0,0,TRIANGLELIST", "0,1,TRIANGLELIST"}));
    ASSERT_EQ(PresentNothing(), S_OK);
    ASSERT_EQ(PresentNothing(), S_OK);
    ASSERT_EQ(Draw(), S_OK);
    // Three presents have passed, so this draw belongs to frame 3 and its number starts at 0
    // again. Frames 1 and 2 had no draws.
    EXPECT_EQ(Lines(3), (std::vector<std::string>{"FrameNum,DrawNum,Type", "3,0,TRIANGLELIST"}));
    EXPECT_TRUE(Lines(1).empty());
}

TEST_F(FrameDumpTest, FrameBaseHoldsTheLinesUntilThePresentOrALock)
{
    SetUpDump({{"QxGDW_DumpTimeStamp", 1}, {"QxGDW_DumpFrameBase", 1}, {"QxGDW_DumpTimeStampForPresentClear", 1}});
    if (HasFatalFailure())
        return;
    ASSERT_EQ(Draw(), S_OK);
    Clear();
    ASSERT_EQ(Draw(), S_OK);
    EXPECT_TRUE(Lines(0).empty()) << "held until the present";
    ASSERT_EQ(PresentNothing(), S_OK);
    // With the option on, the clear and the present take numbers of their own, so the second draw
    // is 2 here and not 1.
    EXPECT_EQ(Lines(0), (std::vector<std::string>{"FrameNum,DrawNum,Type", "0,0,TRIANGLELIST", "0,1,Clear_Z",
                                                  "0,2,TRIANGLELIST", "0,3,Present"}));
    ASSERT_EQ(Draw(), S_OK);
    EXPECT_TRUE(Lines(1).empty());
    // A zeroed argument names no resource. Its result is ignored, because the lines have to be
    // written whether or not the lock is granted.
    D3DDDIARG_LOCK lock = {};
    runtime_->Funcs().pfnLock(runtime_->DriverDevice(), &lock); // any lock writes them, even a refused one
    EXPECT_EQ(Lines(1), (std::vector<std::string>{"FrameNum,DrawNum,Type", "1,0,TRIANGLELIST"}));
    // The device's destruction writes what it still holds.
    ASSERT_EQ(Draw(), S_OK);
    ASSERT_EQ(Draw(), S_OK);
    // The real methods are restored by hand because the device is destroyed inside the test,
    // before TearDown could do it.
    Device()->hw->methods = &kHwMethods;
    ASSERT_EQ(runtime_->DestroyDevice(), S_OK);
    EXPECT_EQ(Lines(1), (std::vector<std::string>{"FrameNum,DrawNum,Type", "1,0,TRIANGLELIST", "1,1,TRIANGLELIST",
                                                  "1,2,TRIANGLELIST"}));
}

TEST_F(FrameDumpTest, ATimeStampThatNeverArrivesEndsTheWaitWithoutALine)
{
    SetUpDump({{"QxGDW_DumpTimeStamp", 1}});
    if (HasFatalFailure())
        return;
    // A held engine runs no commands, so the draw's time stamp is never written and the driver has
    // to give up by itself.
    engine_->Hold();
    const uint64_t before = sim::ClockNow();
    ASSERT_EQ(Draw(), S_OK);
    const uint64_t waited = sim::ClockNow() - before;
    // Time is measured on the simulated clock, which has 10,000 ticks to the millisecond: at least
    // 20,000,000 ticks must pass. The upper bound of 5,000 ms shows that the wait ended and was
    // not started over again and again.
    EXPECT_GE(waited, 2000u * 10000u) << "2,000 ms of the clock";
    EXPECT_LT(waited, 5000u * 10000u);
    EXPECT_EQ(Lines(0), (std::vector<std::string>{"FrameNum,DrawNum,Type"}));
    engine_->Release();
}

// ---- The GPU load indicator --------------------------------------------------------

class GpuLoadTest : public PresentTest
{
  protected:
    void SetUpIndicator(uint32_t showMode, uint32_t size = 1, uint32_t position = 9)
    {
        SetUpDisplay({{"QxGDW_GPULOAD_Enable", 1},
                      {"QxGDW_GPULOAD_ShowMode", showMode},
                      {"QxGDW_GPULOAD_GraphSize", size}});
        if (HasFatalFailure())
            return;
        // The position word the kernel fills, and the loads it writes.
        Device()->options->adapterSettings[7] = position;
        // The loads live in the shared state, so without it Load would write through a null
        // pointer; the tests check for this failure before they go on.
        ASSERT_NE(Device()->sharedState, nullptr);
        // The runtime's default blend operation (ADD), which the blended bars use.
        const D3DDDIARG_RENDERSTATE blendOp = {171, 1};
        ASSERT_EQ(F().pfnSetRenderState(Dev(), &blendOp), S_OK);
    }
    void Load(uint32_t gpu0, uint32_t gpu1 = 0)
    {
        Device()->sharedState->GpuLoad[0] = gpu0;
        Device()->sharedState->GpuLoad[1] = gpu1;
    }
    // The indicator's 16 vertices as the last flip placed them.
    std::vector<std::array<float, 2>> Template()
    {
        D3DDDIARG_LOCK lock = {};
        lock.hResource = Device()->gpuLoad.vertexBuffer;
        lock.Flags = D3DDDILF_READONLY;
        std::vector<std::array<float, 2>> xy;
        // A refused lock, or no buffer to lock, gives an empty list. The callers assert a size of
        // 16 before they index it.
        if (F().pfnLock(Dev(), &lock) != S_OK || !lock.pSurfData)
            return xy;
        const auto *f = static_cast<const float *>(lock.pSurfData);
        // A vertex is five floats with x and y first, so vertex 3 starts at float 15. The
        // placement test reads the background's corners from vertex 0 on and the bar's from vertex
        // 8 on.
        for (uint32_t v = 0; v < 16; v++)
            xy.push_back({f[v * 5], f[v * 5 + 1]});
        D3DDDIARG_UNLOCK unlock = {};
        unlock.hResource = lock.hResource;
        F().pfnUnlock(Dev(), &unlock);
        return xy;
    }
};

TEST_F(GpuLoadTest, ShowModeOneClearsTheBarIntoTheFlippedFrame)
{
    SetUpIndicator(1);
    if (HasFatalFailure())
        return;
    const HANDLE back = Primary();
    // The medium graph is 100 pixels wide, one per percent: load 40 ends the bar at x = 100, and
    // 150 is clamped and ends it at 160. The same surface is used twice, so it is filled anew to
    // remove the first bar.
    for (uint32_t load : {40u, 150u}) {
        Fill(back, {0, 0, 200, 50}, 0x00404040);
        Load(load);
        ASSERT_EQ(Present(back, kFlip), S_OK);
        const LONG end = 60 + LONG(std::min(load, 100u)); // clamped to 100
        const simhw::Frame f = Shown();
        ASSERT_GE(f.width, 200u);
        for (uint32_t y = 0; y < 50; y++)
            for (uint32_t x = 0; x < 200; x++) {
                const bool inBar = x >= 60 && LONG(x) < end && y >= 10 && y < 25;
                const bool inBackground = x >= 60 && x < 160 && y >= 10 && y < 25;
                const uint32_t want = inBar ? 0xFFFF00 : inBackground ? 0 : 0x404040;
                ASSERT_EQ(f.At(x, y) & 0xFFFFFF, want) << "load " << load << " at " << x << "," << y;
            }
    }
}

// Show mode 0 draws its quads pre-transformed and blended by their alpha:
// the background (black at 0x2F) and over it the bar (yellow at 0x7F), each
// blended over what the frame held, to within one step per channel.
TEST_F(GpuLoadTest, ShowModeZeroBlendsTheQuadsIntoTheFlippedFrame)
{
    SetUpIndicator(0);
    if (HasFatalFailure())
        return;
    const HANDLE back = Primary();
    Fill(back, {0, 0, 200, 50}, 0x00404040);
    Load(40);
    ASSERT_EQ(Present(back, kFlip), S_OK);
    // Computes source over destination per channel, with the alpha from the source's top byte. The
    // background alpha 0x2F is 47/255, so grey 64 becomes 52. The bar's 0x7F is 127/255, so over
    // that 52 red and green become 153 and blue 26.
    const auto over = [](uint32_t src, uint32_t dst) {
        const double a = (src >> 24) / 255.0;
        uint32_t out = 0;
        for (int shift : {0, 8, 16})
            out |= uint32_t(std::lround((src >> shift & 0xFF) * a + (dst >> shift & 0xFF) * (1 - a)))
                   << shift;
        return out;
    };
    // The bar is computed over the finished background and not over the frame's grey, because its
    // quad is drawn second.
    const uint32_t background = over(0x2F000000, 0x404040), bar = over(0x7FFFFF00, background);
    const simhw::Frame f = Shown();
    ASSERT_GE(f.width, 200u);
    for (uint32_t y = 0; y < 50; y++)
        for (uint32_t x = 0; x < 200; x++) {
            const bool inBackground = x >= 60 && x < 160 && y >= 10 && y < 25;
            const uint32_t want = inBackground && x < 100 ? bar : inBackground ? background : 0x404040;
            const uint32_t got = f.At(x, y);
            for (int shift : {0, 8, 16})
                ASSERT_LE(std::abs(int(got >> shift & 0xFF) - int(want >> shift & 0xFF)), 1)
                    << "at " << x << "," << y << ": 0x" << std::hex << got << ", expected 0x" << want;
        }
}

TEST_F(GpuLoadTest, ABltPresentDrawsNothing)
{
    SetUpIndicator(1);
    if (HasFatalFailure())
        return;
    // The source is a plain render target copied by a Blt, with the load set to 80. A bar drawn
    // into it would break the even grey that the captured frame is tested for.
    const HANDLE primary = Primary(), target = Make(D3DDDIRF_RENDERTARGET, 256, 64);
    Fill(primary, {0, 0, 256, 64}, 0x00404040);
    D3DDDIARG_SETDISPLAYMODE mode = {primary, 0};
    ASSERT_EQ(F().pfnFlush(Dev()), S_OK);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(F().pfnSetDisplayMode(Dev(), &mode), S_OK);
    Fill(target, {0, 0, 256, 64}, 0x00808080);
    Load(80);
    simd3d9::RuntimeDevice::PresentDescription &next = runtime_->Device().nextPresent;
    next.srcRect = next.dstRect = {0, 0, 256, 64};
    ASSERT_EQ(Present(target, kBlt, primary, 0), S_OK);
    const simhw::Frame f = Shown();
    ASSERT_GE(f.width, 256u);
    for (uint32_t y = 0; y < 64; y += 3)
        for (uint32_t x = 0; x < 256; x += 3)
            ASSERT_EQ(f.At(x, y) & 0xFFFFFF, 0x808080u) << "no bar in the copied target at " << x << "," << y;
    // Nothing was prepared for the indicator either: the present left its vertex buffer unmade.
    EXPECT_EQ(Device()->gpuLoad.vertexBuffer, nullptr);
}

uint32_t g_drawCount;
// Same scheme as CountedLinkedDraw with a counter of its own: the call is counted and then
// forwarded through the constant table, as hw->methods leads back here.
HRESULT CountedDraw(HardwareDevice *hw, HwWord a, HwWord b, HwWord c, HwWord d)
{
    g_drawCount++;
    return kHwMethods.slot[kHwDrawPrimitive2](hw, a, b, c, d);
}

struct PlaceCase {
    const char *name;
    uint32_t size, position, load;
    float left, right, barRight, top, bottom; // GPU 0's rows; -1: from the bottom (H - value)
};

TEST_F(GpuLoadTest, TheTemplateIsPlacedBySizeAndPositionAndTheStateComesBack)
{
    SetUpIndicator(0);
    if (HasFatalFailure())
        return;
    const HANDLE back = Primary(), other = Make(D3DDDIRF_RENDERTARGET, 64, 64);
    // Target, viewport, scissor and depth range get unusual values, so that state the indicator
    // changes for its quads and does not put back shows up in the comparisons after each present.
    const D3DDDIARG_SETRENDERTARGET rt = {0, other, 0};
    ASSERT_EQ(F().pfnSetRenderTarget(Dev(), &rt), S_OK);
    const D3DDDIARG_VIEWPORTINFO viewport = {4, 6, 50, 40};
    ASSERT_EQ(F().pfnSetViewport(Dev(), &viewport), S_OK);
    const RECT scissor = {1, 2, 30, 40};
    ASSERT_EQ(F().pfnSetScissorRect(Dev(), &scissor), S_OK);
    const D3DDDIARG_ZRANGE z = {0.25f, 0.75f};
    ASSERT_EQ(F().pfnSetZRange(Dev(), &z), S_OK);
    HwMethodTable counting = kHwMethods;
    counting.slot[kHwDrawPrimitive2] = CountedDraw;
    Device()->hw->methods = &counting;
    const float W = float(width_), H = float(height_);
    // The graphs are 150 x 25, 100 x 15 and 60 x 10 for large, medium and small, 60 pixels from
    // the side. The bar's width is the load's share of the graph: small at load 50 gives 30. In a
    // 640 x 480 mode that graph runs from x = 520 to 580 with the bar ending at 550, in rows 445
    // to 455.
    const PlaceCase cases[] = {
        {"large at the top left", 2, 9, 100, 60, 210, 210, 10, 35},
        {"a position outside 9-12 is medium at the top left", 2, 5, 100, 60, 160, 160, 10, 25},
        {"small at the bottom right", 0, 12, 50, W - 120, W - 60, W - 120 + 30, H - 35, H - 25},
        {"medium at the top right, load 0", 1, 10, 0, W - 160, W - 60, W - 160, 10, 25},
    };
    for (const PlaceCase &c : cases) {
        Device()->options->QxGDW_GPULOAD_GraphSize = c.size;
        Device()->options->adapterSettings[7] = c.position;
        // The second load is not zero although there is one GPU; the draw count of 2 shows that it
        // gets no quads.
        Load(c.load, 77);
        g_drawCount = 0;
        ASSERT_EQ(Present(back, kFlip), S_OK) << c.name;
        EXPECT_EQ(g_drawCount, 2u) << c.name << ": one GPU, one background and one bar";
        const auto xy = Template();
        ASSERT_EQ(xy.size(), 16u) << c.name;
        EXPECT_EQ(xy[0], (std::array<float, 2>{c.left, c.top})) << c.name << ": background";
        EXPECT_EQ(xy[3], (std::array<float, 2>{c.right, c.bottom})) << c.name;
        EXPECT_EQ(xy[8], (std::array<float, 2>{c.left, c.top})) << c.name << ": bar";
        EXPECT_EQ(xy[9][0], c.barRight) << c.name;
        const DeviceStateBlock &s = Device()->state;
        EXPECT_EQ(s.renderTargets[0], other) << c.name;
        EXPECT_EQ((std::array<uint32_t, 4>{s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]}),
                  (std::array<uint32_t, 4>{4, 6, 50, 40}))
            << c.name;
        EXPECT_EQ((std::array<int32_t, 4>{s.scissor[0], s.scissor[1], s.scissor[2], s.scissor[3]}),
                  (std::array<int32_t, 4>{1, 2, 30, 40}))
            << c.name;
        EXPECT_EQ(s.zRange[0], 0.25f) << c.name;
        EXPECT_EQ(s.zRange[1], 0.75f) << c.name;
        // Render state 27 is Direct3D 9's alpha blend enable. The quads need it on, so it has to
        // be off again afterwards.
        EXPECT_EQ(s.renderStates[27], 0u) << c.name << ": blending back off";
    }
    // A spin word the kernel never lets go: zero loads, and no hang.
    Device()->sharedState->LoadLock = 1;
    Load(90);
    Device()->options->adapterSettings[7] = 9;
    ASSERT_EQ(Present(back, kFlip), S_OK);
    const auto xy = Template();
    ASSERT_EQ(xy.size(), 16u);
    // The load was set to 90 while the lock word was held, so equal x positions show that the
    // value was not used. The present still succeeds, with the bar drawn at no width.
    EXPECT_EQ(xy[9][0], xy[8][0]) << "a bar of zero width";
    Device()->sharedState->LoadLock = 0;
    Device()->hw->methods = &kHwMethods;
}

// ---- The composition switch ---------------------------------------------------------

class CompositionTest : public DriverTest
{
  protected:
    void SetUp() override
    {
        appId_ = 175; // a player whose profile asks for composition off
        DriverTest::SetUp();
        if (HasFatalFailure())
            return;
        SeedOption("QxGDW_VIDEO_ClinkFileEVRWithOverlay", 1);
        // Opens the adapter without creating a device. CallsOfOneDevice creates and destroys one
        // per call, so a test can watch several creations in a row.
        ASSERT_EQ(runtime_->Open(), S_OK);
    }
    void TearDown() override
    {
        DriverTest::TearDown();
        simdwm::Reset();
    }
    // The dwmapi calls one device creation made with composition as given.
    std::vector<std::pair<int, uint32_t>> CallsOfOneDevice(simdwm::Composition now = simdwm::Composition::On)
    {
        // Reset comes before SetComposition, so the calls of an earlier device are gone and the
        // state asked for is the last one set when the device is created.
        simdwm::Reset();
        simdwm::SetComposition(now);
        std::vector<std::pair<int, uint32_t>> calls;
        EXPECT_EQ(runtime_->CreateDevice(), S_OK);
        // The list is copied before the device is destroyed, so that calls made by the destruction
        // would not be counted as the creation's.
        for (const simdwm::DwmCall &c : simdwm::Calls())
            calls.push_back({int(c.function), c.action});
        EXPECT_EQ(runtime_->DestroyDevice(), S_OK);
        return calls;
    }
};

TEST_F(CompositionTest, OnIsSwitchedOffOnceAndOffOrMissingCallsNothing)
{
    using Calls = std::vector<std::pair<int, uint32_t>>;
    constexpr int kIs = simdwm::DwmCall::IsEnabled, kEnable = simdwm::DwmCall::Enable;
    // The driver asks first and switches after. Action 0 of DwmEnableComposition is the one that
    // turns composition off.
    EXPECT_EQ(CallsOfOneDevice(), (Calls{{kIs, 0}, {kEnable, 0}}));
    EXPECT_EQ(simdwm::CurrentComposition(), simdwm::Composition::Off);

    EXPECT_EQ(CallsOfOneDevice(simdwm::Composition::Off), (Calls{{kIs, 0}})) << "asked, not switched";
    // A failing query, a missing library and a missing export change nothing.
    EXPECT_EQ(CallsOfOneDevice(simdwm::Composition::Failing), (Calls{{kIs, 0}}));
    simwin32::MapModule("dwmapi.dll", "");
    EXPECT_EQ(CallsOfOneDevice(), Calls{});
    simwin32::MapModule("dwmapi.dll", "libqxdwmapi.so");
    EXPECT_EQ(CallsOfOneDevice(), (Calls{{kIs, 0}, {kEnable, 0}})) << "mapped again";
    simwin32::HideExport("dwmapi.dll", "DwmEnableComposition");
    // With one of the two functions missing not even the query is made, so both have to be found
    // before either is called, and composition stays on.
    EXPECT_EQ(CallsOfOneDevice(), Calls{});
    EXPECT_EQ(simdwm::CurrentComposition(), simdwm::Composition::On);
}

} // namespace
