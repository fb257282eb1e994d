// The OpenGL present section (see opengl_present.h). The driver's code is
// linked in, as in the OpenGL section, so the section can name the
// drawable's surfaces and write into the back buffer through the target
// lock of the context's procedure table.
#include "opengl_present.h"

#include <cstdio>
#include <vector>

#include "app_board.h"
#include "context/context.h"
#include "context/gl_enums.h"
#include "hw/driver.h"
#include "hw/surfaces.h"
#include "resource/record.h"
#include "sim/d3dkmt_sim.h"
#include "sim/desktop_sim.h"
#include "sim/display_board.h"
#include "sim/display_controller.h"
#include "sim/gl_runtime.h"
#include "sim/png.h"
#include "sim/win32_sim.h"
#include "util/crc32.h"
#include "wgl/wgl_layer.h"

// Declared here because the driver is linked in: RunPresent hands this entry point to the runtime
// in place of a loaded module.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID);
simhw::Adapter *GlDemoAdapter(int index); // opengl_board.cpp

namespace
{

// The window, the display mode, the pattern and the loop that fills the back buffer share this
// size; the exact cover of the monitor depends on it.
constexpr uint32_t kPresentWidth = 640, kPresentHeight = 480;
const char kPresentPng[] = "opengl_present.png";

// Bands of colour with a diagonal grid: every pixel tells where it is.
uint32_t GlPresentPattern(uint32_t x, uint32_t y)
{
    // Six bands of 80 rows: y = 79 is still in band 0 and y = 80 begins band 1. The remainder
    // keeps the index inside the table for rows past the height.
    const uint32_t band = (y * 6 / kPresentHeight) % 6;
    static const uint32_t colours[6] = {0xC03030, 0x30C030, 0x3030C0, 0xC0C030, 0x30C0C0, 0xC030C0};
    // Two families of diagonals, two pixels wide and 32 apart. Adding the height before
    // subtracting y keeps the unsigned value from wrapping for rows of the picture.
    const bool grid = ((x + y) % 32) < 2 || ((x + kPresentHeight - y) % 32) < 2;
    // Off the grid, the column is folded into the blue byte, so a sideways shift shows too: at x =
    // 320 the ramp is 127 and 0xC03030 becomes 0xC0304F.
    return grid ? 0xFFFFFF : colours[band] ^ ((x * 255 / kPresentWidth) & 0xFF);
}

LRESULT CALLBACK GlPresentWindowProc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    return DefWindowProcA(window, message, w, l);
}

// Returns the first matching format's index. Indices start at 1, so 0 is free to mean that none
// matched, and RunPresent tests it that way.
int ChooseDoubleBuffered(HDC dc)
{
    // With no descriptor to fill, the call is used only for its return value, the highest format
    // index.
    const LONG count = DrvDescribePixelFormat(dc, 1, 0, nullptr);
    for (int i = 1; i <= count; i++) {
        PIXELFORMATDESCRIPTOR p = {};
        DrvDescribePixelFormat(dc, i, sizeof p, &p);
        if ((p.dwFlags & PFD_DOUBLEBUFFER) && (p.dwFlags & PFD_DRAW_TO_WINDOW) && !(p.dwFlags & PFD_STEREO) &&
            p.cColorBits == 32 && p.cDepthBits == 24 && p.iPixelType == PFD_TYPE_RGBA)
            return i;
    }
    return 0;
}

void PrintSurfaces(const __GlDrawable *d)
{
    static const char *const names[kGlDrawableBuffers] = {
        "front-left (shared primary)", "front-right", "back", "back-right", "aux 0", "aux 1", "aux 2", "aux 3",
        "front GL draws into", "extra colour", "layer plane", "accumulation", "depth", "stencil"};
    // The table of names follows the descriptor order of the drawable, so the two must change
    // together. Descriptors without a surface or a resource are passed over.
    for (uint32_t i = 0; i < kGlDrawableBuffers; i++) {
        const auto *set = static_cast<const __GlHwSurfaceSet *>(d->buffers[i].surface);
        if (!set || !set->resource)
            continue;
        const CilResource *r = set->resource;
        std::printf("    descriptor %2u, %s: %u x %u, format id %u (hardware format 0x%x), %u allocation(s)\n", i,
                    names[i], r->width, r->height, d->buffers[i].words[0], r->format, r->allocRecordCount);
    }
}

// Writes the pattern into the bound back buffer through the target lock.
bool WritePattern(__GlContext *gc)
{
    __GlHwBufferLockResult lock = {};
    const __GlHwProc lockProc = gc->hwProcs.slot[kGlHwLockBuffer], unlockProc = gc->hwProcs.slot[kGlHwUnlockBuffer];
    // Both procedures are looked up before the lock is taken, so a lock is never left without a
    // way to release it. A return of 1 means success, and the result's address travels as an
    // integer argument.
    if (!lockProc || !unlockProc || lockProc(gc, gl::GL_COLOR, 0, reinterpret_cast<uintptr_t>(&lock)) != 1)
        return false;
    for (uint32_t y = 0; y < kPresentHeight; y++) {
        // The pitch is in bytes and may exceed the width times 4, so each row's start is computed
        // on a byte pointer before the cast to pixels.
        auto *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(lock.address) + size_t(y) * lock.pitch);
        for (uint32_t x = 0; x < kPresentWidth; x++)
            row[x] = 0xFF000000u | GlPresentPattern(x, y);
    }
    // The unlock comes before the caller's swap, and its result counts: a pattern whose unlock
    // failed is reported as not written.
    return unlockProc(gc, gl::GL_COLOR, 0, 0) == 1;
}

bool NoSeed(int)
{
    return true;
}

// Builds window, context and surfaces, writes the pattern, swaps, and compares the captured screen
// with the same pattern function. The teardown then runs in reverse, whether or not the middle
// part did.
void RunPresent(int board)
{
    simgl::Runtime runtime;
    if (!runtime.Attach(simgl::LinkedDriverOf(DllMain))) {
        std::printf("    the driver did not attach\n");
        return;
    }
    runtime.SetCallbackProcs();
    WNDCLASSA wc = {};
    wc.lpfnWndProc = GlPresentWindowProc;
    wc.lpszClassName = "GlPresentWindow";
    RegisterClassA(&wc);
    // A popup has no border or title, so at (0, 0) with the mode's size its client area covers the
    // whole monitor.
    HWND window = CreateWindowExA(0, wc.lpszClassName, "present", WS_POPUP | WS_VISIBLE, 0, 0, int(kPresentWidth),
                                  int(kPresentHeight), nullptr, nullptr, nullptr, nullptr);
    HDC dc = window ? GetDC(window) : nullptr;
    // Each step from here on yields zero or null if the one before failed. Nothing returns early,
    // so the cleanup below can release just what was made.
    const int format = dc ? ChooseDoubleBuffered(dc) : 0;
    HGLRC rc = format && SetPixelFormat(dc, format, nullptr) ? wglCreateContext(dc) : nullptr;
    const bool current = rc && wglMakeCurrent(dc, rc);
    __WglContext *context = current ? __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc))) : nullptr;
    __GlContext *gc = context ? context->gc : nullptr;
    std::printf("    window %u x %u at (0, 0), pixel format %d (double-buffered, 32 colour, 24 depth bits); "
                "context current -> %d\n",
                kPresentWidth, kPresentHeight, format, current ? 1 : 0);
    if (gc && gc->drawDrawable) {
        __GlDrawable *d = gc->drawDrawable;
        std::printf("    the drawable covers the only monitor: full screen %u; its surfaces:\n", d->fullScreen);
        PrintSurfaces(d);
        const bool written = WritePattern(gc);
        // Counted before the swap, so the difference printed afterwards is the number of mode sets
        // the swap caused.
        const size_t modeSets = simd3dkmt::DisplayModeSets().size();
        const BOOL swapped = SwapBuffers(dc);
        // The present must have finished on the board before its record is read and the screen
        // captured, or the frame could still be the old one.
        simd3dkmt::BoardWaitIdle(board);
        // With no present recorded this is a zeroed structure, whose flags then print as 0x0.
        const D3DKMT_PRESENT last = simd3dkmt::Presents().empty() ? D3DKMT_PRESENT{} : simd3dkmt::Presents().back();
        std::printf("    pattern written through the back buffer's lock -> %d; SwapBuffers -> %d: exclusive "
                    "owner of source 0 %s, display mode set with the front surface %zu time(s), the present a "
                    "%s (flags 0x%x)\n",
                    written ? 1 : 0, swapped, simd3dkmt::ExclusiveOwner(board, 0) ? "the driver's device" : "none",
                    simd3dkmt::DisplayModeSets().size() - modeSets, (last.Flags & 0x4) ? "Flip" : "Blt",
                    last.Flags);
        const simhw::Frame frame = simhw::DisplayController::Of(*GlDemoAdapter(board))->Capture(0);
        size_t unlike = 0;
        // Compares what is scanned out, not the back buffer. The top byte is masked off because
        // the pattern was written with alpha 0xFF and GlPresentPattern returns only 24 bits.
        for (uint32_t y = 0; y < frame.height; y++)
            for (uint32_t x = 0; x < frame.width; x++)
                unlike += (frame.At(x, y) & 0xFFFFFF) != GlPresentPattern(x, y);
        // A frame of zero width gets a CRC of 0 and no file.
        const uint32_t crc = frame.width ? crc32Compute(uint32_t(frame.pixels.size() * 4), frame.pixels.data()) : 0;
        const bool saved = frame.width && sim::WritePng(kPresentPng, frame.width, frame.height, frame.pixels.data(),
                                                        frame.width * 4ull);
        std::printf("    IGA1's frame %u x %u -> %s%s, CRC-32 0x%08x; %zu pixel(s) unlike the pattern written\n",
                    frame.width, frame.height, kPresentPng, saved ? "" : " (not written)", crc, unlike);
    }
    // The context is released from the thread before it is deleted, and the DC is given back
    // before its window goes.
    if (current)
        wglMakeCurrent(nullptr, nullptr);
    if (rc)
        wglDeleteContext(rc);
    if (dc)
        ReleaseDC(window, dc);
    if (window)
        DestroyWindow(window);
    // Asked after the window is destroyed, to show whether the driver let go of the exclusive
    // ownership it may have taken for the flip.
    std::printf("    window gone: exclusive owner of source 0 %s\n",
                simd3dkmt::ExclusiveOwner(board, 0) ? "still held" : "given back");
    // The driver is unloaded only after its context and window are gone, and the class is
    // unregistered once no window uses it.
    runtime.Unload();
    UnregisterClassA(wc.lpszClassName, nullptr);
}

} // namespace

void DemonstrateGlPresent()
{
    std::printf("OpenGL present:\n");
    const int board = StartAppBoard(kPresentWidth, kPresentHeight, NoSeed);
    if (board < 0)
        return;
    // The desktop's one monitor is the display's mode.
    simwin32::DisplayMode mode;
    // Set before the window is made, so that a 640 x 480 window covers the desktop's monitor as
    // well as the board's display; a default mode is put back afterwards.
    mode.width = kPresentWidth, mode.height = kPresentHeight;
    simwin32::SetDisplayMode(mode);
    RunPresent(board);
    simwin32::SetDisplayMode(simwin32::DisplayMode{});
    // The board must be idle before it is removed, so no queued work outlives it.
    simd3dkmt::BoardWaitIdle(board);
    RemoveAppBoard();
}
