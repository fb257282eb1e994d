// The overlay object through the runtime's overlay entries, the kernel
// driver and the display controller: a YUY2 surface shown on engine 1 over
// the primary with a destination key, the scanned frame compared with the
// test's own conversion and placement; a flip moves the engine to another
// surface; bad updates are refused; destruction frees the engine.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "driver_fixture.h"
#include "hw/copies.h"
#include "hw/hw_device.h"
#include "hw/resource.h"
#include "hw/video_present.h"
#include "mm/mm.h"
#include "sim/display_controller.h"
#include "sim/tiling.h"
#include "sim/win32_sim.h"
#include "tests/d3d9_triangles.h"
#include "video/job/kernel_requests.h"
#include "video/overlay/overlay.h"
#include "video/process/process_device.h"

namespace
{

constexpr uint32_t kOeX8R8G8B8 = 22, kOeYuy2 = 0x32595559; // "YUY2"
constexpr uint32_t kOeKey = 0x0000FE, kOeW = 128, kOeH = 64;

std::vector<uint8_t> OeCrtEdid()
{
    std::ifstream in(QX_EDID_DIR "/analogue_crt.bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class OverlayEngineTest : public DriverTest
{
  protected:
    void SetUp() override
    {
        beforeStart_ = [](int index) { simd3dkmt::AttachBoardCrt(index, OeCrtEdid()); };
        DriverTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(OpenAndCreate(), S_OK);
        ASSERT_TRUE(WaitIdle());
        ASSERT_EQ(simdxgk::BootVidPn(index_), STATUS_SUCCESS);
        ASSERT_TRUE(WaitIdle());
        width_ = Display().Scanout(0).width, height_ = Display().Scanout(0).height;
        ASSERT_GT(width_, 0u);
        // The desktop: a gradient with a keyed window.
        primary_ = Make(D3DDDIRF_PRIMARY | D3DDDIRF_RENDERTARGET, width_, height_, kOeX8R8G8B8);
        Fill(primary_, {0, 0, LONG(width_), LONG(height_)}, 0x00304050);
        Fill(primary_, kWindow, kOeKey);
        ASSERT_EQ(F().pfnFlush(Dev()), S_OK);
        ASSERT_TRUE(WaitIdle());
        D3DDDIARG_SETDISPLAYMODE mode = {primary_, 0};
        ASSERT_EQ(F().pfnSetDisplayMode(Dev(), &mode), S_OK);
    }

    simhw::DisplayController &Display() { return *simhw::DisplayController::Of(*simdxgk::Hardware(index_)); }
    D3DDDI_DEVICEFUNCS &F() { return runtime_->Funcs(); }
    HANDLE Dev() { return runtime_->DriverDevice(); }
    HANDLE Make(uint32_t flags, uint32_t width, uint32_t height, uint32_t format)
    {
        D3DDDI_SURFACEINFO surface = {width, height, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE create = d3d9_triangles::OneSurface(&surface, format, D3DDDIPOOL_VIDEOMEMORY, flags);
        create.RefreshRate = {60, 1};
        tokens_.push_back(0);
        create.hResource = &tokens_.back(); // the runtime's handle
        EXPECT_EQ(F().pfnCreateResource(Dev(), &create), S_OK);
        return create.hResource;
    }
    void Fill(HANDLE resource, RECT rect, uint32_t colour)
    {
        D3DDDIARG_COLORFILL fill = {resource, 0, rect, colour, 0};
        ASSERT_EQ(F().pfnColorFill(Dev(), &fill), S_OK);
    }
    // A YUY2 overlay surface holding the test's picture (shifted by 'seed'),
    // written in its own layout as the display controller reads it.
    HANDLE Picture(uint32_t seed)
    {
        HANDLE h = Make(D3DDDIRF_OVERLAY, kOeW, kOeH, kOeYuy2);
        if (!h)
            return nullptr;
        auto *r = static_cast<HwResource *>(h);
        const CilResource &c = r->record;
        const CilAllocRecord &record = c.allocRecords[0];
        const uint32_t pitch = c.subresources[0].pitch;
        const bool tiled = !(c.layout & kResLayoutLinear);
        std::vector<uint8_t> bytes(record.size, 0);
        for (uint32_t y = 0; y < kOeH; ++y)
            for (uint32_t x = 0; x < kOeW; ++x) {
                const uint32_t at = tiled ? simhw::TiledOffset(pitch, 2, x, y) : y * pitch + x * 2;
                EXPECT_LT(at + 1, bytes.size());
                if (at + 1 >= bytes.size())
                    return nullptr;
                bytes[at] = Y(x, y, seed);
                bytes[at + 1] = x & 1 ? V(x, y, seed) : U(x, y, seed);
            }
        __MmLockRequest lock = {};
        lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(record.handle));
        EXPECT_EQ(mmLock(&Device()->cm, &lock), S_OK);
        if (!lock.cpu)
            return nullptr;
        std::memcpy(lock.cpu, bytes.data(), bytes.size());
        __MmUnlockRequest unlock = {1, &lock.record};
        EXPECT_EQ(mmUnlock(&unlock, &Device()->cm), S_OK);
        return h;
    }
    static uint8_t Y(uint32_t x, uint32_t y, uint32_t s) { return uint8_t(16 + (x * 3 + y * 7 + s) % 219); }
    static uint8_t U(uint32_t x, uint32_t y, uint32_t s) { return uint8_t(30 + (x / 2 * 13 + y + s) % 190); }
    static uint8_t V(uint32_t x, uint32_t y, uint32_t s) { return uint8_t(220 - (x / 2 * 7 + y * 3 + s) % 190); }
    // Studio-range BT.601, as the engines convert.
    static uint32_t Rgb(int y, int u, int v)
    {
        const auto c = [](double x) { return uint32_t(x <= 0 ? 0 : x >= 255 ? 255 : std::lround(x)); };
        const double l = 1.164 * (y - 16);
        return c(l + 1.596 * (v - 128)) << 16 | c(l - 0.391 * (u - 128) - 0.813 * (v - 128)) << 8 |
               c(l + 2.018 * (u - 128));
    }
    D3DDDI_OVERLAYINFO Info(HANDLE surface, RECT dst, RECT src)
    {
        D3DDDI_OVERLAYINFO info = {};
        info.hResource = surface;
        info.DstRect = dst;
        info.SrcRect = src;
        info.DstColorKeyLow = info.DstColorKeyHigh = kOeKey;
        info.Flags = 1; // destination key
        return info;
    }
    // The display block as a kernel with its display state would answer it
    // (the board's boot commit leaves the kernel's IGA state empty, so its
    // block carries no display): the primary's size on engine 1, then the
    // same description again through the runtime.
    void Place(HANDLE overlay, const D3DDDI_OVERLAYINFO &info)
    {
        auto *v = static_cast<VideoOverlay *>(overlay);
        ASSERT_EQ(v->kernelBlock.unused98[0], 1u) << "the kernel filled the block";
        v->kernelBlock.display[0][0] = width_, v->kernelBlock.display[0][1] = height_;
        v->kernelBlock.display[0][2] = 32;
        v->kernelBlock.placement[0] = {0, 0, 0, 0, 0, int32_t(width_), int32_t(height_), 0};
        const D3DDDIARG_UPDATEOVERLAY update = {overlay, info};
        ASSERT_EQ(F().pfnUpdateOverlay(Dev(), &update), S_OK);
    }
    simhw::Frame Shown()
    {
        EXPECT_TRUE(WaitIdle());
        simdxgk::RunFor(40 * 10000);
        return Display().Capture(0);
    }
    // Every pixel: the picture (seed) from 'src' where the keyed window meets
    // 'dst', the desktop elsewhere.
    void ExpectComposed(const simhw::Frame &f, RECT dst, POINT src, uint32_t seed)
    {
        ASSERT_EQ(f.width, width_);
        uint32_t shown = 0;
        for (uint32_t y = 0; y < height_; ++y)
            for (uint32_t x = 0; x < width_; ++x) {
                const bool keyed = LONG(x) >= kWindow.left && LONG(x) < kWindow.right && LONG(y) >= kWindow.top &&
                                   LONG(y) < kWindow.bottom;
                uint32_t expect = keyed ? kOeKey : 0x00304050;
                if (keyed && LONG(x) >= dst.left && LONG(x) < dst.right && LONG(y) >= dst.top && LONG(y) < dst.bottom) {
                    const uint32_t sx = uint32_t(src.x + LONG(x) - dst.left), sy = uint32_t(src.y + LONG(y) - dst.top);
                    expect = Rgb(Y(sx, sy, seed), U(sx, sy, seed), V(sx, sy, seed));
                    ++shown;
                }
                ASSERT_EQ(f.At(x, y) & 0xFFFFFF, expect) << x << ", " << y;
            }
        EXPECT_GT(shown, 0u);
    }

    // The picture (seed) scaled from 'src' to 'dst' as the composite draws
    // it: bilinear at each destination pixel's centre over the source's
    // texels (each pair sharing its chroma), clamped to the surface; a YUY2
    // target keeps the even pixel's chroma for its pair.
    static uint32_t Scaled(LONG x, LONG y, RECT dst, RECT src, uint32_t seed)
    {
        const auto sample = [&](double px, double py, int channel) {
            px = std::clamp(px, 0.0, double(kOeW - 1)), py = std::clamp(py, 0.0, double(kOeH - 1));
            const uint32_t x0 = uint32_t(px), y0 = uint32_t(py);
            const uint32_t x1 = std::min(x0 + 1, kOeW - 1), y1 = std::min(y0 + 1, kOeH - 1);
            const double fx = px - x0, fy = py - y0;
            const auto texel = [&](uint32_t tx, uint32_t ty) {
                return double(channel == 0 ? Y(tx, ty, seed) : channel == 1 ? U(tx, ty, seed) : V(tx, ty, seed));
            };
            return (texel(x0, y0) * (1 - fx) + texel(x1, y0) * fx) * (1 - fy) +
                   (texel(x0, y1) * (1 - fx) + texel(x1, y1) * fx) * fy;
        };
        const double sx = double(src.right - src.left) / double(dst.right - dst.left);
        const double sy = double(src.bottom - src.top) / double(dst.bottom - dst.top);
        const auto at = [&](LONG dx) { return src.left + (double(dx - dst.left) + 0.5) * sx - 0.5; };
        const double py = src.top + (double(y - dst.top) + 0.5) * sy - 0.5;
        const LONG even = dst.left + ((x - dst.left) & ~1L);
        const auto b = [](double v) { return int(std::lround(v)); };
        return Rgb(b(sample(at(x), py, 0)), b(sample(at(even), py, 1)), b(sample(at(even), py, 2)));
    }
    static bool Near(uint32_t a, uint32_t b, int within)
    {
        for (uint32_t shift = 0; shift < 24; shift += 8)
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > within)
                return false;
        return true;
    }

    static uint32_t Desktop(LONG x, LONG y)
    {
        return x >= kWindow.left && x < kWindow.right && y >= kWindow.top && y < kWindow.bottom ? kOeKey : 0x00304050;
    }

    static constexpr RECT kWindow = {40, 30, 200, 130};
    uint32_t width_ = 0, height_ = 0;
    HANDLE primary_ = nullptr;
    std::deque<uint32_t> tokens_;
};

TEST_F(OverlayEngineTest, AKeyedYuy2OverlayIsScannedOverThePrimaryAndFlipped)
{
    const HANDLE first = Picture(0), second = Picture(57);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Part of the picture, over the window's left edge.
    const RECT dst = {20, 50, 116, 106};
    const RECT src = {16, 4, 112, 60};
    D3DDDIARG_CREATEOVERLAY create = {};
    create.OverlayInfo = Info(first, dst, src);
    ASSERT_EQ(F().pfnCreateOverlay(Dev(), &create), S_OK);
    ASSERT_NE(create.hOverlay, nullptr);
    Place(create.hOverlay, create.OverlayInfo);
    ExpectComposed(Shown(), dst, {src.left, src.top}, 0);

    // A flip to a frame marked not valid changes nothing.
    D3DDDIARG_FLIPOVERLAY flip = {create.hOverlay, second, 0, 0};
    uint32_t *state = VideoStateEntry(&static_cast<HwResource *>(second)->record, 0);
    ASSERT_NE(state, nullptr);
    state[kVideoStateFlags] |= kVideoStateFrameNotValid;
    ASSERT_EQ(F().pfnFlipOverlay(Dev(), &flip), S_OK);
    ExpectComposed(Shown(), dst, {src.left, src.top}, 0);
    state[kVideoStateFlags] &= ~kVideoStateFrameNotValid;

    // A flip moves the engine to the second surface, placement unchanged.
    ASSERT_EQ(F().pfnFlipOverlay(Dev(), &flip), S_OK);
    ExpectComposed(Shown(), dst, {src.left, src.top}, 57);

    // An update places it elsewhere, from elsewhere in the source.
    const D3DDDIARG_UPDATEOVERLAY update = {create.hOverlay, Info(first, {100, 40, 180, 104}, {40, 0, 120, 64})};
    ASSERT_EQ(F().pfnUpdateOverlay(Dev(), &update), S_OK);
    ExpectComposed(Shown(), {100, 40, 180, 104}, {40, 0}, 0);

    D3DDDIARG_DESTROYOVERLAY destroy = {create.hOverlay};
    ASSERT_EQ(F().pfnDestroyOverlay(Dev(), &destroy), S_OK);
    // The engine is free again: a new overlay takes it.
    create.hOverlay = nullptr;
    ASSERT_EQ(F().pfnCreateOverlay(Dev(), &create), S_OK);
    destroy.hOverlay = create.hOverlay;
    EXPECT_EQ(F().pfnDestroyOverlay(Dev(), &destroy), S_OK);
}

TEST_F(OverlayEngineTest, WithoutAKeyTheWholeDestinationShowsTheSource)
{
    const HANDLE picture = Picture(11);
    ASSERT_NE(picture, nullptr);
    const RECT dst = {300, 200, 396, 264}, src = {8, 0, 104, 64};
    D3DDDIARG_CREATEOVERLAY create = {};
    create.OverlayInfo = Info(picture, dst, src);
    create.OverlayInfo.Flags = 0;
    ASSERT_EQ(F().pfnCreateOverlay(Dev(), &create), S_OK);
    Place(create.hOverlay, create.OverlayInfo);
    const simhw::Frame f = Shown();
    EXPECT_EQ(Display().Overlay(0).keyMode, 0u);
    for (LONG y = 0; y < LONG(height_); y += 3)
        for (LONG x = 0; x < LONG(width_); x += 3) {
            const bool in = x >= dst.left && x < dst.right && y >= dst.top && y < dst.bottom;
            const uint32_t sx = uint32_t(src.left + x - dst.left), sy = uint32_t(src.top + y - dst.top);
            if (in)
                ASSERT_EQ(f.At(uint32_t(x), uint32_t(y)) & 0xFFFFFF, Rgb(Y(sx, sy, 11), U(sx, sy, 11), V(sx, sy, 11)))
                    << x << ", " << y;
            else
                ASSERT_EQ(f.At(uint32_t(x), uint32_t(y)) & 0xFFFFFF, Desktop(x, y)) << x << ", " << y;
        }

    // The source's engine is taken: a second overlay on it fails and leaves
    // no record behind; the first one keeps showing.
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    D3DDDIARG_CREATEOVERLAY second = create;
    second.hOverlay = nullptr;
    EXPECT_TRUE(FAILED(F().pfnCreateOverlay(Dev(), &second)));
    EXPECT_EQ(second.hOverlay, nullptr);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
    EXPECT_EQ(Display().Overlay(0).keyMode, 0u);
    D3DDDIARG_DESTROYOVERLAY destroy = {create.hOverlay};
    EXPECT_EQ(F().pfnDestroyOverlay(Dev(), &destroy), S_OK);
}

TEST_F(OverlayEngineTest, ABadUpdateIsRefusedAndLeavesThePictureShown)
{
    const HANDLE picture = Picture(0);
    ASSERT_NE(picture, nullptr);
    const RECT dst = {40, 30, 136, 94}, src = {0, 0, 96, 64};
    D3DDDIARG_CREATEOVERLAY create = {};
    create.OverlayInfo = Info(picture, dst, src);
    ASSERT_EQ(F().pfnCreateOverlay(Dev(), &create), S_OK);
    Place(create.hOverlay, create.OverlayInfo);
    const struct {
        const char *name;
        RECT src, dst;
        uint32_t index;
    } rows[] = {
        {"an empty source", {10, 10, 10, 40}, dst, 0},
        {"an inverted source", {50, 10, 20, 40}, dst, 0},
        {"a source wholly right of the surface", {LONG(kOeW), 0, LONG(kOeW) + 32, 32}, dst, 0},
        {"a source wholly below the surface", {0, LONG(kOeH) + 4, 32, LONG(kOeH) + 40}, dst, 0},
        {"an empty destination", src, {60, 60, 60, 90}, 0},
        {"a sub-resource past the surface's count", src, dst, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        D3DDDIARG_UPDATEOVERLAY update = {create.hOverlay, Info(picture, r.dst, r.src)};
        update.OverlayInfo.SubResourceIndex = r.index;
        EXPECT_EQ(F().pfnUpdateOverlay(Dev(), &update), E_INVALIDARG);
    }
    ExpectComposed(Shown(), dst, {0, 0}, 0);
    D3DDDIARG_DESTROYOVERLAY destroy = {create.hOverlay};
    EXPECT_EQ(F().pfnDestroyOverlay(Dev(), &destroy), S_OK);
}

// A surface destroyed while an overlay shows it: the overlay forgets it and
// the next flip programs the engine afresh from the flipped surface.
TEST_F(OverlayEngineTest, ASurfaceDestroyedUnderItsOverlayIsForgottenAndTheNextFlipShowsItsOwn)
{
    const HANDLE first = Picture(0), second = Picture(57);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const RECT dst = {40, 30, 136, 94}, src = {0, 0, 96, 64};
    D3DDDIARG_CREATEOVERLAY create = {};
    create.OverlayInfo = Info(first, dst, src);
    ASSERT_EQ(F().pfnCreateOverlay(Dev(), &create), S_OK);
    Place(create.hOverlay, create.OverlayInfo);
    ExpectComposed(Shown(), dst, {0, 0}, 0);
    ASSERT_EQ(F().pfnDestroyResource(Dev(), first), S_OK);
    const auto *v = static_cast<const VideoOverlay *>(create.hOverlay);
    EXPECT_EQ(v->shown[0], nullptr);
    EXPECT_EQ(v->lastInfo.hResource, nullptr);
    const D3DDDIARG_FLIPOVERLAY flip = {create.hOverlay, second, 0, 0};
    ASSERT_EQ(F().pfnFlipOverlay(Dev(), &flip), S_OK);
    ExpectComposed(Shown(), dst, {0, 0}, 57);
    D3DDDIARG_DESTROYOVERLAY destroy = {create.hOverlay};
    EXPECT_EQ(F().pfnDestroyOverlay(Dev(), &destroy), S_OK);
}

TEST_F(OverlayEngineTest, AScaledPictureIsScaledIntoTheConversionSurfaceAndScannedFromThere)
{
    const HANDLE picture = Picture(5), second = Picture(77);
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(second, nullptr);
    const struct {
        const char *name;
        RECT dst, src;
    } rows[] = {
        {"twice the size", {48, 40, 144, 104}, {8, 0, 56, 32}},
        {"half the size", {60, 50, 108, 82}, {16, 0, 112, 64}},
        {"narrower than the engine's 32 columns", {100, 60, 120, 80}, {0, 0, 40, 40}},
        {"wider only", {44, 34, 196, 98}, {0, 0, 76, 64}},
    };
    D3DDDIARG_CREATEOVERLAY create = {};
    create.OverlayInfo = Info(picture, rows[0].dst, rows[0].src);
    ASSERT_EQ(F().pfnCreateOverlay(Dev(), &create), S_OK);
    // The margin of a narrow picture: the destination key as Y, U, V.
    const uint32_t margin = Rgb(28, 255, 107);
    const auto expect = [&](const simhw::Frame &f, RECT dst, RECT src, uint32_t seed) {
        uint32_t shown = 0;
        const LONG widened = std::max<LONG>(0, 32 - (dst.right - dst.left));
        for (LONG y = 0; y < LONG(height_); ++y)
            for (LONG x = 0; x < LONG(width_); ++x) {
                const uint32_t got = f.At(uint32_t(x), uint32_t(y)) & 0xFFFFFF;
                if (x >= dst.left - widened && x < dst.left && y >= dst.top && y < dst.bottom) {
                    ASSERT_EQ(got, margin) << x << ", " << y;
                } else if (x >= dst.left && x < dst.right && y >= dst.top && y < dst.bottom) {
                    ASSERT_TRUE(Near(got, Scaled(x, y, dst, src, seed), 4))
                        << std::hex << got << " for " << Scaled(x, y, dst, src, seed) << std::dec << " at " << x
                        << ", " << y;
                    ++shown;
                } else {
                    ASSERT_EQ(got, Desktop(x, y)) << x << ", " << y;
                }
            }
        EXPECT_EQ(shown, uint32_t((dst.right - dst.left) * (dst.bottom - dst.top)));

    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        Place(create.hOverlay, Info(picture, r.dst, r.src));
        expect(Shown(), r.dst, r.src, 5);
        // A narrow picture's engine starts its margin's columns earlier.
        const LONG w = r.dst.right - r.dst.left;
        const simhw::OverlayState &o = Display().Overlay(0);
        EXPECT_EQ(o.x, uint32_t(r.dst.left - std::max<LONG>(0, 32 - w)));
        EXPECT_EQ(o.width, uint32_t(std::max<LONG>(32, w)));
    }
    // A flip scales the new frame into the next sub-resource, where the
    // engine moves.
    const uint32_t before = Display().Overlay(0).address;
    D3DDDIARG_FLIPOVERLAY flip = {create.hOverlay, second, 0, 0};
    ASSERT_EQ(F().pfnFlipOverlay(Dev(), &flip), S_OK);
    expect(Shown(), rows[3].dst, rows[3].src, 77);
    EXPECT_NE(Display().Overlay(0).address, before);
    D3DDDIARG_DESTROYOVERLAY destroy = {create.hOverlay};
    EXPECT_EQ(F().pfnDestroyOverlay(Dev(), &destroy), S_OK);
}

// The MMIO-flip presenter, with the kernel driver's MMIO flip taken as on
// (the video requests that would refresh it are off): its overlay is made on
// the first present and shows each presented frame on the display the MMIO
// flip owns, in the next sub-resource of its surface; the pacing decides
// which presents are shown.
class MmioFlipPresenterTest : public OverlayEngineTest
{
  protected:
    void SetUp() override
    {
        OverlayEngineTest::SetUp();
        if (HasFatalFailure())
            return;
        cilVideoEscapesOff = 1;
        Cil()->mmioFlipEnabled = 1;
        picture_ = Picture(3);
        ASSERT_NE(picture_, nullptr);
    }
    void TearDown() override
    {
        cilVideoEscapesOff = 0;
        OverlayEngineTest::TearDown();
    }
    __CilDevice *Cil() { return Device()->hw->cil; }
    MmioFlipPresenter *State() { return static_cast<MmioFlipPresenter *>(Cil()->mmioFlipState); }
    HRESULT Present(uint32_t operation)
    {
        const VideoOverlayPresent r = {1, operation, &static_cast<HwResource *>(picture_)->record, 0,
                                       {0, 0, LONG(kOeW), LONG(kOeH)}, 0};
        return PresentVideoByOverlay(Device()->hw, &r);
    }
    // The presenter's overlay with the second display's placement, as a
    // kernel driving one would have filled it, and its first frame shown.
    void Start()
    {
        ASSERT_EQ(Present(7), S_OK);
        ASSERT_NE(State(), nullptr);
        VideoOverlay *v = State()->overlay;
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->engineState[0], uint32_t(kOverlayEngineOff));
        EXPECT_EQ(v->engineState[1], uint32_t(kOverlayEngineBlanked));
        v->kernelBlock.placement[1] = {0, 0, 0, 0, 0, 160, 120, 0};
        ASSERT_EQ(Present(7), S_OK);
        ASSERT_NE(v->convSurface[2], nullptr) << "the blanked engine's surface";
        EXPECT_EQ(v->convSurface[2]->width, 162u);
        EXPECT_EQ(v->convSurface[2]->height, 120u);
    }
    // Whether a present showed a frame: the engine moved to the next
    // sub-resource of its surface.
    bool Shows(uint32_t operation)
    {
        VideoOverlay *v = State()->overlay;
        const uint32_t count = v->convSurface[2]->subresourceCount;
        const uint32_t before = v->shownIndex[1];
        EXPECT_EQ(Present(operation), S_OK);
        return v->shownIndex[1] == (before + 1) % count;
    }
    HANDLE picture_ = nullptr;
};

TEST_F(MmioFlipPresenterTest, PresentsArePacedByTheirOperation)
{
    Start();
    if (HasFatalFailure())
        return;
    const struct {
        const char *name;
        std::vector<uint32_t> operations;
        std::vector<bool> shown;
    } rows[] = {
        {"plain presents show every frame", {7, 3, 4, 1, 13}, {true, true, true, true, true}},
        {"operation 5 skips the first of a run", {3, 5, 5, 5}, {true, false, true, true}},
        {"operation 6 shows from the sixth on",
         {3, 6, 6, 6, 6, 6, 6, 6},
         {true, false, false, false, false, false, true, true}},
        {"an operation 3 restarts operation 6's count",
         {3, 6, 6, 3, 6, 6, 6, 6, 6, 6},
         {true, false, false, true, false, false, false, false, false, true}},
        {"operations 9 to 11 never show", {9, 10, 11}, {false, false, false}},
        {"operation 8 shows from the seventh on", {3, 8, 8, 8, 8, 8, 8, 8}, {true, false, false, false, false, false, false, true}},
        {"operation 2 shows until operation 12 stops it", {2, 12, 2, 2, 3}, {true, true, false, false, true}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        State()->stopped = 0;
        for (size_t i = 0; i < r.operations.size(); ++i)
            EXPECT_EQ(Shows(r.operations[i]), r.shown[i]) << "present " << i << " (operation " << r.operations[i] << ")";
    }
}

TEST_F(MmioFlipPresenterTest, TheEndOfTheMmioFlipEndsThePresenterAndFreesWhatItMade)
{
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    Start();
    if (HasFatalFailure())
        return;
    EXPECT_GT(simwin32::TotalHeapLiveBlocks(), blocks);
    // The display the overlay was made for changed: the MMIO flip ends and
    // the presenter with it.
    VideoDisplayBlock changed = {};
    std::memcpy(&changed, &State()->overlay->kernelBlock, sizeof changed);
    CheckMmioOverlayMode(Cil(), &changed);
    EXPECT_EQ(Cil()->mmioFlipEnabled, 1u) << "the same display";
    changed.placement[0].width += 16;
    CheckMmioOverlayMode(Cil(), &changed);
    EXPECT_EQ(Cil()->mmioFlipEnabled, 0u);
    EXPECT_EQ(Present(7), E_INVALIDARG);
    ASSERT_EQ(Present(0), S_OK);
    EXPECT_EQ(State(), nullptr);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);

    // A surface without video data shown last and destroyed: the next
    // present compares with what it was, never reads it.
    const HANDLE plain = Make(D3DDDIRF_RENDERTARGET, 64, 32, kOeX8R8G8B8);
    ASSERT_NE(plain, nullptr);
    Cil()->mmioFlipEnabled = 1;
    const VideoOverlayPresent shownPlain = {1, 7, &static_cast<HwResource *>(plain)->record, 0, {0, 0, 64, 32}, 0};
    ASSERT_EQ(PresentVideoByOverlay(Device()->hw, &shownPlain), S_OK);
    ASSERT_EQ(F().pfnDestroyResource(Dev(), plain), S_OK);
    EXPECT_EQ(Present(7), S_OK);
    ASSERT_EQ(Present(0), S_OK);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);

    // Made again (the first one's kernel overlay went with it, so the
    // engine is free), then the surface it shows goes away: the presenter
    // ends rather than keep it.
    Cil()->mmioFlipEnabled = 1;
    Start();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(F().pfnDestroyResource(Dev(), picture_), S_OK);
    picture_ = nullptr;
    EXPECT_EQ(State(), nullptr);
    EXPECT_LT(simwin32::TotalHeapLiveBlocks(), blocks);
}

// The present overlay carrying out the kernel driver's replies: updates
// (made on the first), flips, destruction; the pictures read from the
// display controller.
class PresentOverlayTest : public OverlayEngineTest
{
  protected:
    PlaybackGrant Reply(uint32_t operation, RECT dst, RECT src, uint32_t flags = kOverlayRequestUpdateFlags)
    {
        PlaybackGrant r = {};
        r.granted = 1;
        r.width = width_, r.height = height_;
        r.mode = operation;
        r.configuration = flags;
        const int32_t s[4] = {src.left, src.top, src.right, src.bottom}, d[4] = {dst.left, dst.top, dst.right, dst.bottom};
        std::memcpy(r.rect[0], s, sizeof s);
        std::memcpy(r.rect[1], d, sizeof d);
        r.configurationMore = kOeKey;
        return r;
    }
    HRESULT Apply(PlaybackGrant r, HANDLE surface)
    {
        return ApplyOverlayRequest(&r, Device()->hw, &static_cast<HwResource *>(surface)->record, 0);
    }
    VideoOverlay *Overlay() { return static_cast<VideoOverlay *>(Device()->hw->cil->presentOverlay); }
};

TEST_F(PresentOverlayTest, RepliesUpdateFlipAndDestroyThePresentOverlay)
{
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    const HANDLE first = Picture(0), second = Picture(57);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const RECT dst = {20, 50, 116, 106}, src = {16, 4, 112, 60};
    ASSERT_EQ(Apply(Reply(kOverlayRequestUpdate, dst, src), first), S_OK);
    ASSERT_NE(Overlay(), nullptr);
    EXPECT_EQ(Overlay()->wrapMode, 1u);
    // The display as a kernel with its display state would have described it.
    Overlay()->kernelBlock.display[0][0] = width_, Overlay()->kernelBlock.display[0][1] = height_;
    Overlay()->kernelBlock.display[0][2] = 32;
    Overlay()->kernelBlock.placement[0] = {0, 0, 0, 0, 0, int32_t(width_), int32_t(height_), 0};
    ASSERT_EQ(Apply(Reply(kOverlayRequestUpdate, dst, src), first), S_OK);
    ExpectComposed(Shown(), dst, {src.left, src.top}, 0);

    // A flip in place shows the next frame.
    ASSERT_EQ(Apply(Reply(kOverlayRequestFlip, dst, src), second), S_OK);
    ExpectComposed(Shown(), dst, {src.left, src.top}, 57);
    // A flip elsewhere is an update, with all three update flags only.
    const RECT moved = {100, 40, 180, 104}, from = {40, 0, 120, 64};
    ASSERT_EQ(Apply(Reply(kOverlayRequestFlip, moved, from, 0x3), first), S_OK);
    ExpectComposed(Shown(), dst, {src.left, src.top}, 57);
    ASSERT_EQ(Apply(Reply(kOverlayRequestFlip, moved, from), first), S_OK);
    ExpectComposed(Shown(), moved, {from.left, from.top}, 0);
    // A reply past the display and the surface is clamped to them.
    const RECT over = {LONG(width_) - 40, 60, LONG(width_) + 40, 124}, past = {40, 0, 200, 64};
    ASSERT_EQ(Apply(Reply(kOverlayRequestUpdate, over, past), second), S_OK);
    EXPECT_EQ(Overlay()->lastInfo.DstRect.right, LONG(width_));
    EXPECT_EQ(Overlay()->lastInfo.SrcRect.right, LONG(kOeW));

    // Nothing granted, nothing to do, or an unknown operation: unchanged.
    PlaybackGrant refused = Reply(kOverlayRequestDestroy, dst, src);
    refused.granted = 0;
    EXPECT_EQ(Apply(refused, first), S_OK);
    EXPECT_EQ(Apply(Reply(kOverlayRequestNone, dst, src), first), S_OK);
    EXPECT_EQ(Apply(Reply(7, over, past), first), E_INVALIDARG);
    EXPECT_NE(Overlay(), nullptr);

    // Destruction frees the overlay and its engine: a new one takes it.
    ASSERT_EQ(Apply(Reply(kOverlayRequestDestroy, dst, src), first), S_OK);
    EXPECT_EQ(Overlay(), nullptr);
    ASSERT_EQ(Apply(Reply(kOverlayRequestUpdate, dst, src), first), S_OK);
    ASSERT_NE(Overlay(), nullptr);
    // The surface it shows going away takes the overlay with it.
    ASSERT_EQ(F().pfnDestroyResource(Dev(), first), S_OK);
    EXPECT_EQ(Overlay(), nullptr);
    ASSERT_EQ(F().pfnDestroyResource(Dev(), second), S_OK);
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
}

} // namespace
