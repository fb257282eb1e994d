// The back end's drawables on the real path: a window made current gets its
// front, back and depth surfaces at its size, bound as the context's
// targets; a resize re-makes them; lose-current takes them out and idles
// them; releasing the drawable's buffers gives every allocation back.
#include <fstream>
#include <iterator>

#include "context/context.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "hw/drawables.h"
#include "hw/hw_context.h"
#include "hw/service.h"
#include "hw/surfaces.h"
#include "resource/record.h"
#include "sim/display_board.h"
#include "sim/display_controller.h"
#include "view/view.h"
#include "wgl/wgl_extensions.h"
#include "wgl/wgl_layer.h"

namespace gl_hw_drawables_test
{

CilResource *ResourceOf(const __GlBufferDescriptor &b)
{
    auto *set = static_cast<const __GlHwSurfaceSet *>(b.surface);
    return set ? set->resource : nullptr;
}

CilView *TargetOf(const __GlBufferDescriptor &b)
{
    auto *set = static_cast<const __GlHwSurfaceSet *>(b.surface);
    return set ? set->target : nullptr;
}

class GlHwDrawables : public GlWindowTest
{
  protected:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    // A 640 x 480 window with a double-buffered format with 24 depth bits.
    void SetUp() override
    {
        GlDriverTest::SetUp();
        windowClass_ = "DrawablesWindow";
        WNDCLASSA wc = {};
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = windowClass_;
        ASSERT_NE(RegisterClassA(&wc), 0);
        window_ = CreateWindowExA(0, windowClass_, "gl", WS_POPUP | WS_VISIBLE, place_.left, place_.top,
                                  place_.right - place_.left, place_.bottom - place_.top, nullptr, nullptr, nullptr,
                                  nullptr);
        dc_ = GetDC(window_);
        ASSERT_TRUE(Load());
        runtime_.SetCallbackProcs();
        const LONG count = DrvDescribePixelFormat(dc_, 1, 0, nullptr);
        int chosen = 0;
        for (int i = 1; i <= count && !chosen; i++) {
            PIXELFORMATDESCRIPTOR p = {};
            DrvDescribePixelFormat(dc_, i, sizeof p, &p);
            if ((p.dwFlags & PFD_DOUBLEBUFFER) && (p.dwFlags & PFD_DRAW_TO_WINDOW) && !(p.dwFlags & PFD_STEREO) &&
                p.cDepthBits == 24 && p.cColorBits == 32 && p.iPixelType == PFD_TYPE_RGBA)
                chosen = i;
        }
        ASSERT_NE(chosen, 0);
        SetPixelFormat(dc_, chosen, nullptr);
        rc_ = wglCreateContext(dc_);
        ASSERT_NE(rc_, nullptr);
        ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
        __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc_)));
        ASSERT_NE(context, nullptr);
        gc_ = context->gc;
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    void ExpectSized(const __GlDrawable *d, uint32_t width, uint32_t height)
    {
        for (uint32_t index : {uint32_t(kGlBufferBackLeft), uint32_t(kGlBufferFront), uint32_t(kGlBufferDepth)}) {
            CilResource *r = ResourceOf(d->buffers[index]);
            ASSERT_NE(r, nullptr) << "descriptor " << index;
            EXPECT_EQ(r->width, width) << "descriptor " << index;
            EXPECT_EQ(r->height, height) << "descriptor " << index;
            EXPECT_GT(r->allocRecordCount, 0u);
        }
    }
    // Frees wait for the last use of what they free: once the board is idle
    // a flush of both devices retires them.
    void SettleFrees()
    {
        ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
        __glHwFlushAll(&__glHwContextOf(gc_)->device);
        __glHwFlushAll(&__glDriverState.hw);
    }
    RECT place_ = {0, 0, 640, 480}; // the window on the desktop, before SetUp
};

TEST_F(GlHwDrawables, MakeCurrentMakesAndBindsTheWindowSurfaces)
{
    __GlDrawable *d = gc_->drawDrawable;
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->width, 640);
    ASSERT_EQ(d->height, 480);
    ASSERT_TRUE(d->config.words[kGlConfigDoubleBuffered]) << "the fixture's format is double-buffered";
    ExpectSized(d, 640, 480);
    EXPECT_FALSE(gc_->status & kGlStatusDrawableUnusable);
    const __GlHwDrawable *r = __glHwDrawableOf(d);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->made, 1u);
    EXPECT_EQ(r->width, 640u);
    EXPECT_EQ(r->front, &d->buffers[kGlBufferFront].surface) << "a window draws its front into descriptor 8";

    // A double-buffered context draws into the back buffer and reads it.
    __GlHwContext *hw = __glHwContextOf(gc_);
    const __GlHwRenderTargets &t = hw->state.targets;
    EXPECT_EQ(gc_->fragment.drawBuffers[0], uint32_t(gl::GL_BACK));
    EXPECT_EQ(t.colour[0], TargetOf(d->buffers[kGlBufferBackLeft]));
    EXPECT_EQ(t.colour[1], nullptr);
    EXPECT_EQ(t.depth, TargetOf(d->buffers[kGlBufferDepth]));
    EXPECT_EQ(t.readColour, TargetOf(d->buffers[kGlBufferBackLeft]));

    // Drawing into the front binds descriptor 8.
    gc_->fragment.drawBuffers[0] = gl::GL_FRONT;
    gc_->hwProcs.slot[kGlHwDrawBuffer](gc_, 0, 0, 0);
    EXPECT_EQ(t.colour[0], TargetOf(d->buffers[kGlBufferFront]));
    gc_->fragment.drawBuffers[0] = gl::GL_BACK;
    gc_->hwProcs.slot[kGlHwDrawBuffer](gc_, 0, 0, 0);
    EXPECT_EQ(t.colour[0], TargetOf(d->buffers[kGlBufferBackLeft]));
}

TEST_F(GlHwDrawables, AResizeRemakesTheSurfaces)
{
    __GlDrawable *d = gc_->drawDrawable;
    ExpectSized(d, 640, 480);
    // A make-current cycle at the same size settles what the cycle itself
    // makes and frees; the resized cycle then has the same count.
    __GlHwContext *hw = __glHwContextOf(gc_);
    const void *kept = d->buffers[kGlBufferBackLeft].surface;
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    EXPECT_EQ(d->buffers[kGlBufferBackLeft].surface, kept) << "the same size keeps the surfaces";
    __glHwFlushAll(&hw->device);
    const size_t before = simd3dkmt::LiveAllocationCount();
    ASSERT_TRUE(SetWindowPos(window_, nullptr, 0, 0, 320, 200, SWP_NOZORDER));
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    ASSERT_EQ(d->width, 320);
    ExpectSized(d, 320, 200);
    EXPECT_EQ(hw->state.targets.colour[0], TargetOf(d->buffers[kGlBufferBackLeft]));
    EXPECT_EQ(hw->state.targets.depth, TargetOf(d->buffers[kGlBufferDepth]));
    __glHwFlushAll(&hw->device);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), before) << "the old surfaces were given back";
}

TEST_F(GlHwDrawables, LoseCurrentUnbindsAndIdlesTheSurfaces)
{
    __GlDrawable *d = gc_->drawDrawable;
    __GlHwContext *hw = __glHwContextOf(gc_);
    ASSERT_NE(hw->state.targets.colour[0], nullptr);
    const size_t submitted = simd3dkmt::Submissions().size();
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    EXPECT_EQ(hw->state.targets.colour[0], nullptr);
    EXPECT_EQ(hw->state.targets.depth, nullptr);
    EXPECT_EQ(hw->state.targets.readColour, nullptr);
    EXPECT_GE(simd3dkmt::Submissions().size(), submitted) << "what the context wrote went to the kernel";
    EXPECT_NE(d->buffers[kGlBufferBackLeft].surface, nullptr) << "idle, not released";
    // Releasing the buffers gives every surface back.
    d->ops.releaseBuffersFirst(d, 0, 0);
    for (const __GlBufferDescriptor &b : d->buffers)
        EXPECT_EQ(b.surface, nullptr);
    EXPECT_EQ(__glHwDrawableOf(d)->made, 0u);
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    ExpectSized(d, 640, 480);
}

} // namespace gl_hw_drawables_test

namespace gl_hw_drawables_test
{

// The window present sends the back surface's allocation as a Blt of the
// whole drawable, exchanges front and back and answers what the kernel
// answered; a drawable without surfaces presents nothing and says so.
TEST_F(GlHwDrawables, TheWindowPresentSendsTheBackSurfaceAndExchanges)
{
    __GlDrawable *d = gc_->drawDrawable;
    void *back = d->buffers[kGlBufferBackLeft].surface, *front = d->buffers[kGlBufferFront].surface;
    const auto *record = reinterpret_cast<const __SvcAllocation *>(
        uintptr_t(ResourceOf(d->buffers[kGlBufferBackLeft])->allocRecords[0].handle));
    ASSERT_NE(record, nullptr);
    const D3DKMT_HANDLE source = record->backingHandle ? record->backingHandle : record->allocationHandle;
    ASSERT_NE(source, 0u);
    const size_t presents = simd3dkmt::Presents().size();
    __GlPresentArgs args = {};
    args.gc = gc_;
    args.window = window_;
    // No monitor was committed, so the window has no desktop primary to be
    // shown on: the graphics kernel's refusal is the answer, not a success.
    EXPECT_EQ(d->ops.present(d, reinterpret_cast<uintptr_t>(&args), 0), 0u);
    ASSERT_EQ(simd3dkmt::Presents().size(), presents + 1);
    const D3DKMT_PRESENT &p = simd3dkmt::Presents().back();
    EXPECT_EQ(p.hSource, source);
    EXPECT_EQ(p.Flags & 0x7u, 0x1u) << "a Blt";
    ASSERT_EQ(p.SubRectCnt, 1u);
    EXPECT_EQ(d->buffers[kGlBufferBackLeft].surface, front) << "exchanged";
    EXPECT_EQ(d->buffers[kGlBufferFront].surface, back);
    __GlHwContext *hw = __glHwContextOf(gc_);
    EXPECT_EQ(hw->state.targets.colour[0], TargetOf(d->buffers[kGlBufferBackLeft])) << "the new back is bound";

    // From the GL side nothing is exchanged.
    args.fromGl = 1;
    d->ops.present(d, reinterpret_cast<uintptr_t>(&args), 0);
    EXPECT_EQ(d->buffers[kGlBufferBackLeft].surface, front);

    d->ops.releaseBuffersFirst(d, 0, 0);
    EXPECT_EQ(d->ops.present(d, reinterpret_cast<uintptr_t>(&args), 0), 0u) << "no surfaces: not presented";
    EXPECT_EQ(simd3dkmt::Presents().size(), presents + 2);
}

} // namespace gl_hw_drawables_test

namespace gl_hw_drawables_test
{

// The window covering the only monitor exactly is full screen, a smaller or
// shifted one is not, and "QxGDW_OGL_FORCEBLT" answers no.
TEST_F(GlHwDrawables, TheFullScreenQueryComparesTheWindowWithTheMonitors)
{
    __GlDrawable *d = gc_->drawDrawable;
    const RECT screen = simdesktop::VirtualScreen();
    struct Case {
        int32_t x, y, width, height;
        uint32_t code;
        uintptr_t answer;
    } cases[] = {
        {screen.left, screen.top, screen.right - screen.left, screen.bottom - screen.top, 4, 1},
        {screen.left - 1, screen.top - 1, screen.right - screen.left + 2, screen.bottom - screen.top + 2, 3, 0},
        {screen.left + 10, screen.top + 10, 64, 64, 2, 0},
        {screen.right + 5, screen.top, 64, 64, 1, 0},
    };
    for (const Case &c : cases) {
        d->appliedX = c.x, d->appliedY = c.y, d->width = c.width, d->height = c.height;
        EXPECT_EQ(hwQueryFullScreen(d, 0, 0), c.answer) << "code " << c.code;
        EXPECT_EQ(d->monitorCoverage & 7u, c.code);
    }
    const Case &exact = cases[0];
    d->appliedX = exact.x, d->appliedY = exact.y, d->width = exact.width, d->height = exact.height;
    d->fullScreen = 1;
    glDriverOptions.forceBlt = 1;
    EXPECT_EQ(hwQueryFullScreen(d, 0, 0), 0u);
    EXPECT_EQ(d->fullScreen, 0u);
    glDriverOptions.forceBlt = 0;
    d->width = 640, d->height = 480, d->appliedX = d->appliedY = 0;
}

} // namespace gl_hw_drawables_test

namespace gl_hw_drawables_test
{

// The kernel's answer decides the present's: an accepted present answers 1;
// an invalid allocation or a changed present mode marks the drawable's
// full-screen change; any other refusal changes nothing.
TEST_F(GlHwDrawables, ThePresentAnswersWhatTheKernelAnswered)
{
    __GlDrawable *d = gc_->drawDrawable;
    struct Case {
        NTSTATUS status;
        uintptr_t answer;
        uint8_t changed;
    } cases[] = {
        {STATUS_SUCCESS, 1, 0},
        {NTSTATUS(0xC01E0106L), 0, 1}, // the allocation is invalid
        {NTSTATUS(0xC01E0005L), 0, 1}, // the present mode changed
        {STATUS_UNSUCCESSFUL, 0, 0},
    };
    __GlPresentArgs args = {};
    args.gc = gc_;
    args.window = window_;
    for (const Case &c : cases) {
        d->fullScreenChanged = 0;
        simd3dkmt::FailNext(simd3dkmt::Thunk::Present, 1, c.status);
        EXPECT_EQ(d->ops.present(d, reinterpret_cast<uintptr_t>(&args), 0), c.answer) << std::hex << c.status;
        EXPECT_EQ(d->fullScreenChanged, c.changed) << std::hex << c.status;
    }
    simd3dkmt::FailNext(simd3dkmt::Thunk::Present, 0, 0);
    // A changed destination or adapter forgets the opened redirection
    // surface; an unchanged one keeps it.
    __GlHwDrawable *r = __glHwDrawableOf(d);
    r->redirectionOpened = 1;
    d->ops.present(d, reinterpret_cast<uintptr_t>(&args), 0);
    EXPECT_EQ(r->redirectionOpened, 1u);
    args.resetSurfaceState = 1;
    d->ops.present(d, reinterpret_cast<uintptr_t>(&args), 0);
    EXPECT_EQ(r->redirectionOpened, 0u);
}

} // namespace gl_hw_drawables_test

namespace simdxgk
{
SIM_API simhw::Adapter *Hardware(int index);
SIM_API NTSTATUS BootVidPn(int index, UINT source, UINT reason);
} // namespace simdxgk

namespace gl_hw_drawables_test
{

// A small window away from the corner of a CRT whose boot commit gave
// source 0 its desktop primary.
class GlHwWindowPresent : public GlHwDrawables
{
  protected:
    void SetUp() override
    {
        beforeStart_ = [edid = edid_](int index) {
            std::ifstream in(std::string(QX_EDID_DIR "/") + edid, std::ios::binary);
            simd3dkmt::AttachBoardCrt(index,
                                      {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
        };
        place_ = {40, 24, 40 + 200, 24 + 120};
        GlHwDrawables::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(simdxgk::BootVidPn(index_, 0, 0), STATUS_SUCCESS);
    }
    simhw::Frame Screen() { return simhw::DisplayController::Of(*simdxgk::Hardware(index_))->Capture(0); }
    const char *edid_ = "analogue_crt.bin"; // the monitor, before SetUp
    static uint32_t Pattern(uint32_t x, uint32_t y)
    {
        return ((x * 3) & 0xFFu) << 16 | ((y * 5) & 0xFFu) << 8 | ((x ^ y) & 0xFFu);
    }
    // The pattern into the current back buffer through the CPU lock.
    void WritePattern(uint32_t width = 200, uint32_t height = 120)
    {
        __GlHwBufferLockResult lock = {};
        ASSERT_EQ(hwLockBuffer(gc_, gl::GL_COLOR, 0, reinterpret_cast<uintptr_t>(&lock)), 1u);
        ASSERT_NE(lock.address, nullptr);
        ASSERT_GE(lock.pitch, width * 4);
        for (uint32_t y = 0; y < height; y++) {
            auto *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(lock.address) + size_t(y) * lock.pitch);
            for (uint32_t x = 0; x < width; x++)
                row[x] = 0xFF000000u | Pattern(x, y);
        }
        ASSERT_EQ(hwUnlockBuffer(gc_, gl::GL_COLOR, 0, 0), 1u);
    }
};

// A pattern written into the back buffer and presented is scanned out at
// the window's place on the desktop; the rest of the screen is untouched.
TEST_F(GlHwWindowPresent, TheScannedOutWindowShowsTheBackBuffer)
{
    __GlDrawable *d = gc_->drawDrawable;
    const simhw::Frame first = Screen();
    ASSERT_GE(first.width, 240u);
    ASSERT_GE(first.height, 144u);
    const LONG width = LONG(first.width), height = LONG(first.height);
    // Where the window is when presented; what is off the screen is cut.
    const POINT places[] = {{40, 24}, {-50, 10}, {width - 80, height - 30}, {width + 5, 0}};
    for (const POINT &at : places) {
        SCOPED_TRACE(testing::Message() << "window at " << at.x << "," << at.y);
        ASSERT_TRUE(SetWindowPos(window_, nullptr, at.x, at.y, 200, 120, SWP_NOZORDER | SWP_NOSIZE));
        WritePattern();
        const simhw::Frame before = Screen();
        __GlPresentArgs args = {};
        args.gc = gc_;
        args.window = window_;
        ASSERT_EQ(d->ops.present(d, reinterpret_cast<uintptr_t>(&args), 0), 1u);
        ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
        const simhw::Frame after = Screen();
        ASSERT_EQ(after.width, before.width);
        size_t wrong = 0;
        for (LONG y = 0; y < LONG(after.height); y++)
            for (LONG x = 0; x < LONG(after.width); x++) {
                const bool inside = x >= at.x && x < at.x + 200 && y >= at.y && y < at.y + 120;
                const uint32_t expected =
                    inside ? Pattern(uint32_t(x - at.x), uint32_t(y - at.y)) : before.At(uint32_t(x), uint32_t(y));
                const uint32_t got = after.At(uint32_t(x), uint32_t(y));
                if (got != expected && wrong++ < 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " not " << expected;
            }
        EXPECT_EQ(wrong, 0u);
    }
}

// A window that is gone has nowhere to be shown: the present is refused.
TEST_F(GlHwWindowPresent, APresentToAWindowThatIsGoneIsRefused)
{
    __GlDrawable *d = gc_->drawDrawable;
    HWND other = CreateWindowExA(0, windowClass_, "gone", WS_POPUP | WS_VISIBLE, 0, 0, 200, 120, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(DestroyWindow(other));
    const simhw::Frame before = Screen();
    __GlPresentArgs args = {};
    args.gc = gc_;
    args.window = other;
    EXPECT_EQ(d->ops.present(d, reinterpret_cast<uintptr_t>(&args), 0), 0u);
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    EXPECT_EQ(Screen().pixels, before.pixels);
}

} // namespace gl_hw_drawables_test

namespace gl_hw_drawables_test
{

// A sync gives the window's targets back until the next hardware draw; a
// CPU lock of the colour, depth or stencil buffer in between still answers
// the window's surface, and a pattern written through it reads back.
TEST_F(GlHwDrawables, ACpuLockAfterASyncAddressesTheWindowsSurfaces)
{
    __GlDrawable *d = gc_->drawDrawable;
    __GlHwContext *hw = __glHwContextOf(gc_);
    const __GlHwProc lock = gc_->hwProcs.slot[kGlHwLockBuffer], unlock = gc_->hwProcs.slot[kGlHwUnlockBuffer];
    ASSERT_NE(lock, nullptr);
    ASSERT_NE(unlock, nullptr);
    for (const uint32_t buffer : {gl::GL_COLOR, gl::GL_DEPTH}) {
        __glHwSyncDrawableFor(gc_, d);
        ASSERT_EQ(hw->state.targets.colour[0], nullptr) << "the sync unbinds the window's targets";
        ASSERT_EQ(hw->state.targets.depth, nullptr);
        __GlHwBufferLockResult first = {};
        ASSERT_EQ(lock(gc_, buffer, 0, reinterpret_cast<uintptr_t>(&first)), 1u) << std::hex << buffer;
        ASSERT_NE(first.address, nullptr);
        EXPECT_GE(first.pitch, 4u * d->width);
        static_cast<uint32_t *>(first.address)[1] = 0x12345678u;
        EXPECT_EQ(unlock(gc_, buffer, 0, 0), 1u);
        const __GlBufferDescriptor &surface = buffer == gl::GL_COLOR ? d->buffers[kGlBufferBackLeft]
                                                                     : d->buffers[kGlBufferDepth];
        EXPECT_EQ(buffer == gl::GL_COLOR ? hw->state.targets.colour[0] : hw->state.targets.depth,
                  TargetOf(surface));
        __GlHwBufferLockResult second = {};
        ASSERT_EQ(lock(gc_, buffer, 0, reinterpret_cast<uintptr_t>(&second)), 1u);
        EXPECT_EQ(static_cast<const uint32_t *>(second.address)[1], 0x12345678u);
        unlock(gc_, buffer, 0, 0);
    }
}

} // namespace gl_hw_drawables_test

namespace gl_hw_drawables_test
{

// A window that covers the only monitor: the screen is the committed mode's
// size and the window is moved onto it and made current again.
class GlHwExclusiveFlip : public GlHwWindowPresent
{
  protected:
    void SetUp() override
    {
        edid_ = "synth_panel_1024x768.bin"; // a smaller screen to draw
        GlHwWindowPresent::SetUp();
        if (HasFatalFailure())
            return;
        const simhw::Frame first = Screen();
        width_ = LONG(first.width), height_ = LONG(first.height);
        ASSERT_GT(width_, 0);
        simwin32::DisplayMode mode;
        mode.width = uint32_t(width_), mode.height = uint32_t(height_);
        simwin32::SetDisplayMode(mode);
        simdesktop::SetScreenSize(int(width_), int(height_));
        // A stereo configuration gets the right eye's surfaces when they
        // are made at the screen's size.
        if (stereo_)
            gc_->drawDrawable->config.words[4] = 1;
        Cover();
    }
    void TearDown() override
    {
        simwin32::SetOtherDisplays({});
        simwin32::SetDisplayMode(simwin32::DisplayMode{});
        simdesktop::SetScreenSize(1024, 768);
        GlHwWindowPresent::TearDown();
    }
    // The window over the whole screen, its geometry taken at make-current.
    void Cover()
    {
        ASSERT_TRUE(SetWindowPos(window_, nullptr, 0, 0, width_, height_, SWP_NOZORDER));
        ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
        ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    }
    void WriteScreenPattern(uint32_t salt)
    {
        __GlHwBufferLockResult lock = {};
        ASSERT_EQ(hwLockBuffer(gc_, gl::GL_COLOR, 0, reinterpret_cast<uintptr_t>(&lock)), 1u);
        for (LONG y = 0; y < height_; y++) {
            auto *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(lock.address) + size_t(y) * lock.pitch);
            for (LONG x = 0; x < width_; x++)
                row[x] = 0xFF000000u | (Pattern(uint32_t(x), uint32_t(y)) ^ salt);
        }
        ASSERT_EQ(hwUnlockBuffer(gc_, gl::GL_COLOR, 0, 0), 1u);
    }
    // Pixels of the scanned-out frame unlike the pattern.
    size_t ScreenUnlike(uint32_t salt)
    {
        const simhw::Frame frame = Screen();
        size_t wrong = 0;
        for (LONG y = 0; y < LONG(frame.height); y++)
            for (LONG x = 0; x < LONG(frame.width); x++) {
                const uint32_t expected = Pattern(uint32_t(x), uint32_t(y)) ^ salt;
                const uint32_t got = frame.At(uint32_t(x), uint32_t(y));
                if (got != expected && wrong++ < 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " not " << expected;
            }
        return wrong;
    }
    // A swap through the runtime's present (with the pattern drawn first
    // when it is to be compared), shown once the board is idle.
    void Swap(const uint32_t *salt = nullptr)
    {
        if (salt)
            WriteScreenPattern(*salt);
        ASSERT_TRUE(SwapBuffers(dc_));
        ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    }
    D3DKMT_PRESENT LastPresent() const { return simd3dkmt::Presents().back(); }
    LONG width_ = 0, height_ = 0;
    bool stereo_ = false; // before SetUp
};

constexpr UINT kFlipFlag = 0x4, kBltFlag = 0x1;

// The window covering the only monitor takes the source for the process
// and flips: each swap's frame is what the display scans out, and the front
// and back surfaces take turns. Leaving gives the source back: the desktop
// is scanned out again with the last frame in the window.
TEST_F(GlHwExclusiveFlip, AWindowCoveringTheOnlyMonitorFlips)
{
    __GlDrawable *d = gc_->drawDrawable;
    ASSERT_EQ(d->fullScreen, 1u) << "the window covers the monitor";
    const uint32_t first = 0, second = 0x00FF00FFu;
    const simhw::Frame before = Screen();
    Swap(&first);
    EXPECT_EQ(d->fullScreenPending, 1u) << "in exclusive flip";
    // Source 0 is owned exclusively by the driver's kernel device.
    const D3DKMT_HANDLE owner = simd3dkmt::ExclusiveOwner(index_, 0);
    ASSERT_NE(owner, 0u);
    bool exclusiveTaken = false;
    for (const simd3dkmt::OwnerCall &call : simd3dkmt::OwnerCalls())
        exclusiveTaken = exclusiveTaken || (call.device == owner && call.types.size() == 1 &&
                                            call.types[0] == D3DKMT_VIDPNSOURCEOWNER_EXCLUSIVE &&
                                            call.sources[0] == 0 && call.status == STATUS_SUCCESS);
    EXPECT_TRUE(exclusiveTaken);
    ASSERT_FALSE(simd3dkmt::DisplayModeSets().empty()) << "the front surface was made the primary";
    EXPECT_EQ(LastPresent().Flags & 0x7u, kFlipFlag);
    EXPECT_EQ(ScreenUnlike(first), 0u) << "the first frame is scanned out";
    const void *shown = d->buffers[kGlBufferFront].surface;
    Swap(&second);
    EXPECT_EQ(LastPresent().Flags & 0x7u, kFlipFlag);
    EXPECT_EQ(ScreenUnlike(second), 0u) << "the second frame is scanned out";
    EXPECT_NE(d->buffers[kGlBufferFront].surface, shown) << "front and back took turns";
    EXPECT_EQ(d->buffers[kGlBufferBackLeft].surface, shown);

    // The window shrinks: the source is given back, the desktop primary is
    // scanned out again as it was, with the last frame inside the window.
    ASSERT_TRUE(SetWindowPos(window_, nullptr, 0, 0, 200, 120, SWP_NOZORDER));
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    EXPECT_EQ(d->fullScreenPending, 0u);
    EXPECT_EQ(simd3dkmt::ExclusiveOwner(index_, 0), 0u);
    EXPECT_EQ(simd3dkmt::OwnerCalls().back().sources.size(), 0u) << "every source given back";
    EXPECT_EQ(LastPresent().Flags & 0x7u, kBltFlag) << "the last frame copied into the window";
    const simhw::Frame desktop = Screen();
    ASSERT_EQ(desktop.width, before.width);
    size_t wrong = 0;
    for (uint32_t y = 0; y < desktop.height; y++)
        for (uint32_t x = 0; x < desktop.width; x++)
            wrong += desktop.At(x, y) != (x < 200 && y < 120 ? Pattern(x, y) ^ second : before.At(x, y));
    EXPECT_EQ(wrong, 0u);
}

// Beside a second monitor, or with "QxGDW_OGL_FORCEBLT", the same window
// is copied to the desktop and never owns the source.
TEST_F(GlHwExclusiveFlip, NoFlipBesideASecondMonitorOrWhenForcedToCopy)
{
    for (int forced = 0; forced < 2; forced++) {
        SCOPED_TRACE(forced ? "forced to copy" : "a second monitor");
        // Off the whole screen first, so that covering it is a change.
        ASSERT_TRUE(SetWindowPos(window_, nullptr, 0, 0, 200, 120, SWP_NOZORDER));
        ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
        ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
        if (forced) {
            glDriverOptions.forceBlt = 1;
        } else {
            simwin32::SetOtherDisplays({{"\\\\.\\DISPLAY2", int32_t(width_), 0, 640, 480}});
            simdesktop::SetScreenSize(int(width_), int(height_));
        }
        Cover();
        __GlDrawable *d = gc_->drawDrawable;
        EXPECT_EQ(d->fullScreen, 0u);
        Swap();
        EXPECT_EQ(d->fullScreenPending, 0u);
        EXPECT_EQ(simd3dkmt::ExclusiveOwner(index_, 0), 0u);
        EXPECT_EQ(LastPresent().Flags & 0x7u, kBltFlag);
        EXPECT_EQ(simd3dkmt::DisplayModeSets().size(), 0u);
        simwin32::SetOtherDisplays({});
        simdesktop::SetScreenSize(int(width_), int(height_));
    }
    glDriverOptions.forceBlt = 0;
}

// While another device owns the source exclusively, the window that covers
// the monitor cannot take it: its swap is a copy to the desktop, and the
// scan-out stays the other owner's.
TEST_F(GlHwExclusiveFlip, ASourceOwnedElsewhereIsNotTaken)
{
    D3DKMT_OPENADAPTERFROMHDC open = {};
    open.hDc = simd3dkmt::DisplayDc(index_);
    ASSERT_EQ(D3DKMTOpenAdapterFromHdc(&open), STATUS_SUCCESS);
    D3DKMT_CREATEDEVICE create = {};
    create.hAdapter = open.hAdapter;
    ASSERT_EQ(D3DKMTCreateDevice(&create), STATUS_SUCCESS);
    const D3DKMT_VIDPNSOURCEOWNER_TYPE exclusive = D3DKMT_VIDPNSOURCEOWNER_EXCLUSIVE;
    const UINT source = 0;
    D3DKMT_SETVIDPNSOURCEOWNER own = {create.hDevice, &exclusive, &source, 1};
    ASSERT_EQ(D3DKMTSetVidPnSourceOwner(&own), STATUS_SUCCESS);

    __GlDrawable *d = gc_->drawDrawable;
    ASSERT_EQ(d->fullScreen, 1u);
    Swap();
    EXPECT_EQ(d->fullScreenPending, 0u) << "not in exclusive flip";
    EXPECT_EQ(LastPresent().Flags & 0x7u, kBltFlag);
    EXPECT_EQ(simd3dkmt::ExclusiveOwner(index_, 0), create.hDevice);
    bool refused = false;
    for (const simd3dkmt::OwnerCall &call : simd3dkmt::OwnerCalls())
        refused = refused || (call.device != create.hDevice && call.status == STATUS_GRAPHICS_VIDPN_SOURCE_IN_USE);
    EXPECT_TRUE(refused) << "the driver asked and was refused";
    EXPECT_EQ(simd3dkmt::DisplayModeSets().size(), 0u) << "the front surface never became the primary";

    D3DKMT_SETVIDPNSOURCEOWNER release = {create.hDevice, nullptr, nullptr, 0};
    EXPECT_EQ(D3DKMTSetVidPnSourceOwner(&release), STATUS_SUCCESS);
    D3DKMT_DESTROYDEVICE destroy = {create.hDevice};
    EXPECT_EQ(D3DKMTDestroyDevice(&destroy), STATUS_SUCCESS);
    D3DKMT_CLOSEADAPTER close = {open.hAdapter};
    EXPECT_EQ(D3DKMTCloseAdapter(&close), STATUS_SUCCESS);
}

} // namespace gl_hw_drawables_test

namespace gl_hw_drawables_test
{

// A stereo window flipping to a display set to stereo output: the frame
// scanned out holds both eyes as the output lays them out (the left eye
// drawn, the right eye never drawn, so black); without a stereo output only
// the left eye is shown.
class GlHwStereoFlip : public GlHwExclusiveFlip
{
  protected:
    void SetUp() override
    {
        stereo_ = true;
        GlHwExclusiveFlip::SetUp();
    }
};

TEST_F(GlHwStereoFlip, TheScannedOutFrameCarriesBothEyes)
{
    __GlDrawable *d = gc_->drawDrawable;
    ASSERT_NE(ResourceOf(d->buffers[kGlBufferBackRight]), nullptr) << "the right eye's back buffer";
    __GlHwContext *hw = __glHwContextOf(gc_);
    __GlStereoOutput output = {};
    __GlCmRecord *records[] = {svcRecordOf(hw->device.cil.cm), glDriver.driverCm};
    for (__GlCmRecord *record : records)
        if (record)
            record->stereoOutput = &output;
    const int32_t half = int32_t(width_ / 2);
    struct Case {
        const char *name;
        __GlStereoOutput output;
        // Whether a pixel of the frame is the right eye's.
        bool (*rightAt)(int32_t x, int32_t y, int32_t half);
    } cases[] = {
        {"no stereo output", {0, 0, 0}, [](int32_t, int32_t, int32_t) { return false; }},
        {"side by side", {1, 0, 0}, [](int32_t x, int32_t, int32_t h) { return x >= h; }},
        {"side by side at offsets", {1, 100, 50}, [](int32_t x, int32_t y, int32_t) { return x >= 100 && y >= 50; }},
    };
    uint32_t salt = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        output = c.output;
        salt = (salt * 3 + 0x00102030u) & 0x00FFFFFFu; // each frame unlike the one before
        WriteScreenPattern(salt);
        Swap();
        ASSERT_EQ(d->fullScreenPending, 1u) << "in exclusive flip";
        EXPECT_EQ(LastPresent().Flags & 0x7u, kFlipFlag);
        const simhw::Frame frame = Screen();
        ASSERT_EQ(LONG(frame.width), width_);
        size_t wrong = 0;
        for (int32_t y = 0; y < int32_t(frame.height); y++)
            for (int32_t x = 0; x < int32_t(frame.width); x++) {
                const bool fromRight = c.rightAt(x, y, half);
                const uint32_t expected = fromRight ? 0u : Pattern(uint32_t(x), uint32_t(y)) ^ salt;
                const uint32_t got = frame.At(uint32_t(x), uint32_t(y));
                if (got != expected && wrong++ < 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " not " << expected;
            }
        EXPECT_EQ(wrong, 0u);
        // Every frame compared is drawn into the same one of the two
        // surfaces that take turns: a frame without stereo output between.
        output = {};
        Swap();
    }
    for (__GlCmRecord *record : records)
        if (record)
            record->stereoOutput = nullptr;
}

} // namespace gl_hw_drawables_test

namespace gl_hw_drawables_test
{

// On a board of two linked GPUs driven by a multi-GPU program the flip's present queue follows the swap
// interval: 0 queues three frames, 1 one; an unchanged interval sends
// nothing, and copies to the window never change it.
class GlHwLinkedFlip : public GlHwExclusiveFlip
{
  protected:
    void SetUp() override
    {
        links_ = 2;
        appId_ = 56; // a multi-GPU program
        GlHwExclusiveFlip::SetUp();
    }
};

TEST_F(GlHwLinkedFlip, TheQueuedLimitFollowsTheInterval)
{
    __GlDrawable *d = gc_->drawDrawable;
    __GlDriverRecord &record = __glDriverRecordTable[0];
    const uint32_t interval = record.swapInterval;
    const size_t start = simd3dkmt::QueuedLimits().size();
    struct Step {
        uint32_t interval;
        int32_t limit; // -1: none sent
    } steps[] = {{0, 3}, {0, -1}, {1, 1}, {1, -1}};
    Swap();
    ASSERT_EQ(d->fullScreenPending, 1u);
    size_t sent = simd3dkmt::QueuedLimits().size();
    EXPECT_LE(sent - start, 1u) << "the first flip sets the limit of its interval at most once";
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "interval " << s.interval);
        record.swapInterval = s.interval;
        Swap();
        const std::vector<D3DKMT_SETQUEUEDLIMIT> &limits = simd3dkmt::QueuedLimits();
        if (s.limit < 0) {
            EXPECT_EQ(limits.size(), sent);
        } else {
            ASSERT_EQ(limits.size(), sent + 1);
            EXPECT_EQ(limits.back().QueuedPresentLimit, UINT(s.limit));
        }
        sent = limits.size();
    }
    // Out of exclusive flip a changed interval sends nothing.
    d->ops.leaveFullScreen(d, 0, 0);
    d->fullScreenPending = 0;
    d->fullScreen = 0;
    record.swapInterval = 0;
    __GlPresentArgs args = {};
    args.gc = gc_;
    args.window = window_;
    d->ops.present(d, reinterpret_cast<uintptr_t>(&args), 0);
    EXPECT_EQ(LastPresent().Flags & 0x7u, kBltFlag);
    EXPECT_EQ(simd3dkmt::QueuedLimits().size(), sent);
    record.swapInterval = interval;
}

} // namespace gl_hw_drawables_test

namespace gl_hw_drawables_test
{

// A double-buffered pbuffer gets its surfaces when it is made, at its own
// size; a context drawing into it draws into its back buffer, and a swap
// copies the back buffer into the front (a pbuffer is never shown). Its
// destruction gives every surface back.
TEST_F(GlHwDrawables, APbufferSwapCopiesItsBackBufferIntoItsFront)
{
    const int32_t wanted[] = {WGL_DRAW_TO_PBUFFER_ARB, 1, WGL_DOUBLE_BUFFER_ARB, 1, WGL_DEPTH_BITS_ARB, 24, 0};
    int32_t format = 0;
    uint32_t count = 0;
    ASSERT_TRUE(wglChoosePixelFormatARB(dc_, wanted, nullptr, 1, &format, &count));
    ASSERT_EQ(count, 1u);
    SettleFrees();
    const size_t before = simd3dkmt::LiveAllocationCount();
    const int32_t none[] = {0};
    constexpr uint32_t kWidth = 96, kHeight = 64;
    void *pbuffer = wglCreatePbufferARB(dc_, format, kWidth, kHeight, none);
    ASSERT_NE(pbuffer, nullptr);
    __GlDrawable *d = &__wglFindPbuffer(pbuffer)->drawable->gl;
    ASSERT_EQ(d->kind, 1);
    for (uint32_t index : {uint32_t(kGlBufferFrontLeft), uint32_t(kGlBufferBackLeft), uint32_t(kGlBufferDepth)}) {
        CilResource *r = ResourceOf(d->buffers[index]);
        ASSERT_NE(r, nullptr) << "descriptor " << index;
        EXPECT_EQ(r->width, kWidth);
        EXPECT_EQ(r->height, kHeight);
    }
    EXPECT_EQ(d->buffers[kGlBufferFront].surface, nullptr) << "a pbuffer draws its front into descriptor 0";
    EXPECT_EQ(__glHwDrawableOf(d)->front, &d->buffers[kGlBufferFrontLeft].surface);

    HDC pdc = wglGetPbufferDCARB(pbuffer);
    ASSERT_NE(pdc, nullptr);
    HGLRC prc = wglCreateContext(pdc);
    ASSERT_NE(prc, nullptr);
    ASSERT_TRUE(wglMakeCurrent(pdc, prc));
    __GlContext *pgc = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(prc)))->gc;
    ASSERT_EQ(pgc->drawDrawable, d);
    __GlHwContext *hw = __glHwContextOf(pgc);
    EXPECT_EQ(hw->state.targets.colour[0], TargetOf(d->buffers[kGlBufferBackLeft]));
    const void *made = d->buffers[kGlBufferBackLeft].surface;
    EXPECT_EQ(d->buffers[kGlBufferBackLeft].surface, made) << "made once, at its size";

    auto pattern = [](uint32_t x, uint32_t y) { return 0xFF000000u | (x * 7) << 16 | (y * 3) << 8 | (x ^ y); };
    __GlHwBufferLockResult lock = {};
    ASSERT_EQ(hwLockBuffer(pgc, gl::GL_COLOR, 0, reinterpret_cast<uintptr_t>(&lock)), 1u);
    for (uint32_t y = 0; y < kHeight; y++)
        for (uint32_t x = 0; x < kWidth; x++)
            reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(lock.address) + size_t(y) * lock.pitch)[x] =
                pattern(x, y);
    ASSERT_EQ(hwUnlockBuffer(pgc, gl::GL_COLOR, 0, 0), 1u);
    ASSERT_TRUE(SwapBuffers(pdc));
    EXPECT_EQ(d->buffers[kGlBufferBackLeft].surface, made) << "nothing exchanged";

    // The front now holds what the back held.
    pgc->fragment.drawBuffers[0] = gl::GL_FRONT;
    pgc->hwProcs.slot[kGlHwDrawBuffer](pgc, 0, 0, 0);
    ASSERT_EQ(hw->state.targets.colour[0], TargetOf(d->buffers[kGlBufferFrontLeft]));
    ASSERT_EQ(hwLockBuffer(pgc, gl::GL_COLOR, 0, reinterpret_cast<uintptr_t>(&lock)), 1u);
    size_t wrong = 0;
    for (uint32_t y = 0; y < kHeight; y++)
        for (uint32_t x = 0; x < kWidth; x++) {
            const uint32_t got =
                reinterpret_cast<const uint32_t *>(static_cast<uint8_t *>(lock.address) + size_t(y) * lock.pitch)[x];
            if (got != pattern(x, y) && wrong++ < 4)
                ADD_FAILURE() << "front " << x << "," << y << ": " << std::hex << got << " not " << pattern(x, y);
        }
    EXPECT_EQ(wrong, 0u);
    hwUnlockBuffer(pgc, gl::GL_COLOR, 0, 0);

    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    ASSERT_TRUE(wglDeleteContext(prc));
    ASSERT_TRUE(wglReleasePbufferDCARB(pbuffer, pdc));
    ASSERT_TRUE(wglDestroyPbufferARB(pbuffer));
    SettleFrees();
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), before) << "the pbuffer's surfaces were given back";
}

} // namespace gl_hw_drawables_test

namespace gl_hw_drawables_test
{

// The redirected present: the runtime hands over a surface the composition
// shares; the window's client area is copied into it, the submissions carry
// the present's token. The surface is opened once and kept while the
// handle stays; a new handle opens the new surface, and the copy is cut to
// the size of a surface smaller than the window.
TEST_F(GlHwWindowPresent, TheRedirectedPresentCopiesIntoTheRedirectionSurface)
{
    __GlDrawable *d = gc_->drawDrawable;
    __GlHwDrawable *r = __glHwDrawableOf(d);
    struct Surface {
        UINT width, height, pitch;
        D3DKMT_HANDLE handle;
    } surfaces[] = {{232, 150, 0, 0}, {120, 80, 0, 0}};
    for (Surface &s : surfaces) {
        s.handle = simd3dkmt::MakeSharedSurface(index_, s.width, s.height, &s.pitch);
        ASSERT_NE(s.handle, 0u);
        ASSERT_GE(s.pitch, s.width * 4);
        uint8_t *cpu = simd3dkmt::SharedSurfaceMemory(s.handle);
        ASSERT_NE(cpu, nullptr);
        std::memset(cpu, 0x5A, size_t(s.pitch) * s.height);
    }
    auto present = [&](const Surface &s, uint32_t token) {
        __GlPresentArgs args = {};
        args.gc = gc_;
        args.window = window_;
        args.surface = s.handle;
        args.surfacePresent = 1;
        args.tokenLow = token;
        const size_t submitted = simd3dkmt::Submissions().size();
        WritePattern();
        const size_t presents = simd3dkmt::Presents().size();
        EXPECT_EQ(d->ops.present(d, reinterpret_cast<uintptr_t>(&args), 0), 1u);
        EXPECT_EQ(simd3dkmt::Presents().size(), presents) << "nothing for the kernel to show";
        ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
        bool carried = false;
        for (size_t i = submitted; i < simd3dkmt::Submissions().size(); i++)
            carried = carried || (simd3dkmt::Submissions()[i].presentRedirected &&
                                  simd3dkmt::Submissions()[i].presentHistoryToken == token);
        EXPECT_TRUE(carried) << "a submission carried the present's token";
        EXPECT_EQ(__glHwContextOf(gc_)->device.cil.cm->presentRedirected, 0u) << "the token words are cleared after";
    };
    // What the surface holds: the pattern where the client area reaches,
    // the fill elsewhere.
    auto wrongPixels = [&](const Surface &s) {
        const uint8_t *cpu = simd3dkmt::SharedSurfaceMemory(s.handle);
        size_t wrong = 0;
        for (uint32_t y = 0; y < s.height; y++)
            for (uint32_t x = 0; x < s.width; x++) {
                uint32_t got;
                std::memcpy(&got, cpu + size_t(y) * s.pitch + x * 4, 4);
                const uint32_t want = x < 200 && y < 120 ? Pattern(x, y) : 0x5A5A5Au;
                if ((got & 0xFFFFFFu) != want && wrong++ < 4)
                    ADD_FAILURE() << x << "," << y << ": " << std::hex << got << " not " << want;
            }
        return wrong;
    };

    present(surfaces[0], 7);
    EXPECT_EQ(r->redirectionOpened, 1u);
    EXPECT_EQ(r->redirectionHandle, surfaces[0].handle);
    EXPECT_EQ(wrongPixels(surfaces[0]), 0u);
    const void *opened = r->redirection.surface;
    ASSERT_NE(opened, nullptr);
    present(surfaces[0], 8);
    EXPECT_EQ(r->redirection.surface, opened) << "the same handle keeps the surface opened";

    present(surfaces[1], 9);
    EXPECT_EQ(r->redirectionHandle, surfaces[1].handle) << "a new handle opens its surface";
    EXPECT_EQ(wrongPixels(surfaces[1]), 0u) << "the copy is cut to the smaller surface";

    // Through the runtime: SwapBuffers hands its present the runtime's
    // surface, and the drawable's cache tells the present it changed.
    std::memset(simd3dkmt::SharedSurfaceMemory(surfaces[0].handle), 0x5A, size_t(surfaces[0].pitch) * 150);
    simgl::SetPresentSurface(surfaces[0].handle);
    WritePattern();
    ASSERT_TRUE(SwapBuffers(dc_));
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    EXPECT_EQ(r->redirectionHandle, surfaces[0].handle);
    EXPECT_EQ(wrongPixels(surfaces[0]), 0u) << "the swap's frame is in the runtime's surface";
    simgl::SetPresentSurface(0);

    // Releasing the drawable's surfaces gives the open back.
    d->ops.releaseBuffersFirst(d, 0, 0);
    EXPECT_EQ(r->redirectionOpened, 0u);
    EXPECT_EQ(r->redirection.surface, nullptr);
    for (const Surface &s : surfaces)
        simd3dkmt::DestroySharedSurface(s.handle);
}

} // namespace gl_hw_drawables_test

namespace gl_hw_drawables_test
{

// With a committed desktop primary, the window's front-left descriptor is
// that primary opened (the desktop's size, its allocation the source's
// shared primary); releasing the surfaces gives the open back. Without a
// primary the descriptor stays empty and the rest is made as before.
TEST_F(GlHwWindowPresent, TheFrontLeftDescriptorIsTheDesktopPrimary)
{
    __GlDrawable *d = gc_->drawDrawable;
    EXPECT_EQ(d->buffers[kGlBufferFrontLeft].surface, nullptr) << "made before the desktop had a primary";
    // A resize makes the surfaces again, now with the primary committed.
    ASSERT_TRUE(SetWindowPos(window_, nullptr, 40, 24, 160, 100, SWP_NOZORDER));
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    ExpectSized(d, 160, 100);
    const CilResource *primary = ResourceOf(d->buffers[kGlBufferFrontLeft]);
    ASSERT_NE(primary, nullptr);
    const simhw::Frame screen = Screen();
    EXPECT_EQ(primary->width, screen.width);
    EXPECT_EQ(primary->height, screen.height);
    D3DKMT_GETSHAREDPRIMARYHANDLE shared = {};
    shared.hAdapter = __glDriverRecordTable[0].adapter;
    ASSERT_EQ(D3DKMTGetSharedPrimaryHandle(&shared), STATUS_SUCCESS);
    ASSERT_NE(shared.hSharedPrimary, 0u);
    ASSERT_GT(primary->allocRecordCount, 0u);
    const auto *record = reinterpret_cast<const __SvcAllocation *>(uintptr_t(primary->allocRecords[0].handle));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->allocationHandle, shared.hSharedPrimary) << "the open lists the primary by its handle";
    // The window still presents into its place on the desktop.
    WritePattern(160, 100);
    __GlPresentArgs args = {};
    args.gc = gc_;
    args.window = window_;
    EXPECT_EQ(d->ops.present(d, reinterpret_cast<uintptr_t>(&args), 0), 1u);
    ASSERT_TRUE(simd3dkmt::BoardWaitIdle(index_));
    EXPECT_EQ(Screen().At(40 + 7, 24 + 5), Pattern(7, 5));
    d->ops.releaseBuffersFirst(d, 0, 0);
    EXPECT_EQ(d->buffers[kGlBufferFrontLeft].surface, nullptr);
}

} // namespace gl_hw_drawables_test

namespace gl_hw_drawables_test
{

constexpr uint32_t kSwapCopyWord = 8; // the configuration's swap-copy word

// A swap-copy configuration keeps its back buffer through the present and
// its front gets a copy of it ("QxGDW_OGL_COPYTOFRONTBUFFER", on by
// default); with the option off the front is left as it was.
TEST_F(GlHwWindowPresent, ASwapCopyPresentCopiesTheBackIntoTheFront)
{
    __GlDrawable *d = gc_->drawDrawable;
    __GlHwContext *hw = __glHwContextOf(gc_);
    d->config.words[kSwapCopyWord] = 1;
    auto frontWrong = [&](bool expectPattern) {
        gc_->fragment.drawBuffers[0] = gl::GL_FRONT;
        gc_->hwProcs.slot[kGlHwDrawBuffer](gc_, 0, 0, 0);
        __GlHwBufferLockResult lock = {};
        EXPECT_EQ(hwLockBuffer(gc_, gl::GL_COLOR, 0, reinterpret_cast<uintptr_t>(&lock)), 1u);
        size_t wrong = 0;
        for (uint32_t y = 0; y < 120 && lock.address; y++)
            for (uint32_t x = 0; x < 200; x++) {
                const uint32_t got =
                    reinterpret_cast<const uint32_t *>(static_cast<uint8_t *>(lock.address) + size_t(y) * lock.pitch)[x];
                wrong += ((got & 0xFFFFFFu) == Pattern(x, y)) != expectPattern;
            }
        hwUnlockBuffer(gc_, gl::GL_COLOR, 0, 0);
        gc_->fragment.drawBuffers[0] = gl::GL_BACK;
        gc_->hwProcs.slot[kGlHwDrawBuffer](gc_, 0, 0, 0);
        return wrong;
    };
    for (const uint32_t option : {1u, 0u}) {
        SCOPED_TRACE(testing::Message() << "option " << option);
        hw->device.cil.options.QxGDW_OGL_COPYTOFRONTBUFFER = option;
        // The front starts unlike the pattern.
        gc_->fragment.drawBuffers[0] = gl::GL_FRONT;
        gc_->hwProcs.slot[kGlHwDrawBuffer](gc_, 0, 0, 0);
        __GlHwBufferLockResult lock = {};
        ASSERT_EQ(hwLockBuffer(gc_, gl::GL_COLOR, 0, reinterpret_cast<uintptr_t>(&lock)), 1u);
        for (uint32_t y = 0; y < 120; y++)
            std::memset(static_cast<uint8_t *>(lock.address) + size_t(y) * lock.pitch, 0x5A, 200 * 4);
        ASSERT_EQ(hwUnlockBuffer(gc_, gl::GL_COLOR, 0, 0), 1u);
        gc_->fragment.drawBuffers[0] = gl::GL_BACK;
        gc_->hwProcs.slot[kGlHwDrawBuffer](gc_, 0, 0, 0);
        WritePattern();
        const void *back = d->buffers[kGlBufferBackLeft].surface;
        __GlPresentArgs args = {};
        args.gc = gc_;
        args.window = window_;
        ASSERT_EQ(d->ops.present(d, reinterpret_cast<uintptr_t>(&args), 0), 1u);
        EXPECT_EQ(d->buffers[kGlBufferBackLeft].surface, back) << "nothing exchanged";
        EXPECT_EQ(frontWrong(option != 0), 0u);
    }
    hw->device.cil.options.QxGDW_OGL_COPYTOFRONTBUFFER = 1;
    d->config.words[kSwapCopyWord] = 0;
}

} // namespace gl_hw_drawables_test

namespace gl_hw_drawables_test
{

// A cube-map pbuffer bound for render to texture with mipmaps: its colour
// surfaces hold seven levels of six faces (64 x 64 down to 1 x 1), with a
// target view of each; the context draws into and reads from the level and
// face the pbuffer names.
TEST_F(GlHwDrawables, ARenderTexturePbufferDrawsIntoItsLevelAndFace)
{
    const int32_t wanted[] = {WGL_DRAW_TO_PBUFFER_ARB, 1, WGL_BIND_TO_TEXTURE_RGBA_ARB, 1, 0};
    int32_t format = 0;
    uint32_t count = 0;
    ASSERT_TRUE(wglChoosePixelFormatARB(dc_, wanted, nullptr, 1, &format, &count));
    ASSERT_EQ(count, 1u);
    const int32_t attributes[] = {WGL_TEXTURE_FORMAT_ARB, WGL_TEXTURE_RGBA_ARB, WGL_TEXTURE_TARGET_ARB,
                                  WGL_TEXTURE_CUBE_MAP_ARB, WGL_MIPMAP_TEXTURE_ARB, 1, 0};
    void *pbuffer = wglCreatePbufferARB(dc_, format, 64, 64, attributes);
    ASSERT_NE(pbuffer, nullptr);
    __GlDrawable *d = &__wglFindPbuffer(pbuffer)->drawable->gl;
    auto *rt = static_cast<__WglRenderTexture *>(d->renderTexture);
    ASSERT_TRUE(rt && rt->texturePbuffer);
    ASSERT_EQ(rt->target, uint32_t(gl::GL_TEXTURE_CUBE_MAP));
    const auto *set = static_cast<const __GlHwSurfaceSet *>(d->buffers[kGlBufferFrontLeft].surface);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->resource->mipCount, 7u) << "64 x 64 down to 1 x 1";
    EXPECT_EQ(set->resource->arraySize, 6u);
    ASSERT_EQ(set->levelTargetCount, 42u);
    for (uint32_t i = 0; i < set->levelTargetCount; i++)
        EXPECT_EQ(set->levelTargets[i]->firstSubresource, i);

    HDC pdc = wglGetPbufferDCARB(pbuffer);
    HGLRC prc = wglCreateContext(pdc);
    ASSERT_NE(prc, nullptr);
    ASSERT_TRUE(wglMakeCurrent(pdc, prc));
    __GlContext *pgc = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(prc)))->gc;
    __GlHwContext *hw = __glHwContextOf(pgc);
    const void *drawn = d->buffers[d->config.words[kGlConfigDoubleBuffered] ? kGlBufferBackLeft
                                                                               : kGlBufferFrontLeft].surface;
    const auto *target = static_cast<const __GlHwSurfaceSet *>(drawn);
    EXPECT_EQ(hw->state.targets.colour[0], target->levelTargets[0]) << "level 0 of the first face";
    // Level 2 of the third face (positive Y).
    rt->level = 2;
    rt->face = gl::GL_TEXTURE_CUBE_MAP_POSITIVE_X + 2;
    pgc->hwProcs.slot[kGlHwReattachDrawBuffers](pgc, 0, 0, 0);
    EXPECT_EQ(hw->state.targets.colour[0], target->levelTargets[2 + 2 * 7]);
    EXPECT_EQ(hw->state.targets.readColour, target->levelTargets[2 + 2 * 7]);
    // A level past the chain draws into the first view, never past the set.
    rt->level = 9;
    pgc->hwProcs.slot[kGlHwReattachDrawBuffers](pgc, 0, 0, 0);
    EXPECT_EQ(hw->state.targets.colour[0], target->levelTargets[0]);

    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    // With workaround bit 18 the render texture counts as bound while the
    // pbuffer has its surfaces.
    const uint32_t flags = glDriver.workarounds.flags;
    glDriver.workarounds.flags |= 1u << 18;
    d->ops.releaseBuffersFirst(d, 0, 0);
    EXPECT_EQ(rt->bound, 0u);
    ASSERT_EQ(__glHwAttachDrawableSurfaces(d), 1u);
    EXPECT_EQ(rt->bound, 1u);
    d->ops.releaseBuffersFirst(d, 0, 0);
    EXPECT_EQ(rt->bound, 0u);
    glDriver.workarounds.flags = flags;
    ASSERT_TRUE(wglDeleteContext(prc));
    ASSERT_TRUE(wglReleasePbufferDCARB(pbuffer, pdc));
    ASSERT_TRUE(wglDestroyPbufferARB(pbuffer));
}

} // namespace gl_hw_drawables_test

namespace gl_hw_drawables_test
{

// The forced second back buffer: a third colour surface, and each present
// rotates them (the back becomes the front, the front the second back, the
// second back the back), the context drawing into the new back.
TEST_F(GlHwWindowPresent, TheForcedSecondBackBufferRotatesWithEachPresent)
{
    __GlDrawable *d = gc_->drawDrawable;
    d->config.words[3] = 1; // the configuration's forced second back buffer
    ASSERT_TRUE(SetWindowPos(window_, nullptr, 40, 24, 200, 100, SWP_NOZORDER));
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    void *back = d->buffers[kGlBufferBackLeft].surface, *front = d->buffers[kGlBufferFront].surface;
    void *second = d->buffers[kGlBufferBackRight].surface;
    ASSERT_NE(second, nullptr) << "made with the window's surfaces";
    EXPECT_EQ(ResourceOf(d->buffers[kGlBufferBackRight])->width, 200u);
    __GlPresentArgs args = {};
    args.gc = gc_;
    args.window = window_;
    for (int n = 0; n < 3; n++) {
        SCOPED_TRACE(testing::Message() << "present " << n);
        ASSERT_EQ(d->ops.present(d, reinterpret_cast<uintptr_t>(&args), 0), 1u);
        EXPECT_EQ(d->buffers[kGlBufferFront].surface, back);
        EXPECT_EQ(d->buffers[kGlBufferBackRight].surface, front);
        EXPECT_EQ(d->buffers[kGlBufferBackLeft].surface, second);
        EXPECT_EQ(__glHwContextOf(gc_)->state.targets.colour[0], TargetOf(d->buffers[kGlBufferBackLeft]));
        back = d->buffers[kGlBufferBackLeft].surface, front = d->buffers[kGlBufferFront].surface;
        second = d->buffers[kGlBufferBackRight].surface;
    }
    d->config.words[3] = 0;
}

} // namespace gl_hw_drawables_test
