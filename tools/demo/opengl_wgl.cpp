// The OpenGL section's WGL part: a window with a pixel format, a context
// created on its DC through the runtime's wglCreateContext (the GL context
// and its hardware context), bound with wglMakeCurrent (the drawable, the
// thread slot and its index record's GPU context), glFlush through the
// runtime's proc table, then released and deleted.
#include "opengl_wgl.h"

#include <cstdio>

#include "context/context.h"
#include "hw/hw_context.h"
#include "sim/d3dkmt_sim.h"
#include "sim/desktop_sim.h"
#include "sim/gl_runtime.h"
#include "wgl/wgl_layer.h"

namespace
{

LRESULT CALLBACK GlDemoWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void GlPrintKernelObjects(const char *when)
{
    std::printf("opengl: %s: kernel contexts %zu, allocations %zu, live hardware contexts %u, WGL contexts %d, "
                "bindings %d, desktop DCs %u\n",
                when, simd3dkmt::LiveContextCount(), simd3dkmt::LiveAllocationCount(), __glHwLiveContextCount(),
                __wglLiveContexts, __wglCurrentBindings, simdesktop::DcCount());
}

} // namespace

void GlDemonstrateWgl()
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = GlDemoWindowProc;
    wc.lpszClassName = "QxGlDemo";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "QxGlDemo", "OpenGL", WS_POPUP | WS_VISIBLE, 40, 30, 320, 240, nullptr,
                                  nullptr, nullptr, nullptr);
    HDC dc = GetDC(window);
    __GlPixelFormat format = {};
    const uint32_t count = __glHwDescribePixelFormat(2, sizeof format, &format, 1);
    const BOOL set = SetPixelFormat(dc, 2, &format.pfd);
    std::printf("opengl: window %p, DC %p; %u accelerated pixel formats; format 2: %u-bit colour, %u-bit depth, "
                "%u-bit stencil, flags 0x%04X; SetPixelFormat -> %d\n",
                static_cast<void *>(window), static_cast<void *>(dc), count, format.pfd.cColorBits,
                format.pfd.cDepthBits, format.pfd.cStencilBits, unsigned(format.pfd.dwFlags), set);
    GlPrintKernelObjects("before the context");

    const HGLRC rc = wglCreateContext(dc);
    __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc)));
    std::printf("opengl: wglCreateContext -> handle %u, GL context %s, own DC %p\n",
                unsigned(reinterpret_cast<uintptr_t>(rc)), context && context->gc ? "created" : "missing",
                context ? static_cast<void *>(context->ownDc) : nullptr);
    GlPrintKernelObjects("context created");

    const BOOL bound = wglMakeCurrent(dc, rc);
    const __WglDrawable *drawable = __wglFindDrawable(0, dc, window);
    std::printf("opengl: wglMakeCurrent -> %d: proc table %s, thread slot %d\n", bound,
                static_cast<const void *>(simgl::ThreadProcTable()) == &__glStubProcTable() ? "the TEB stubs"
                                                                                           : "another",
                context && context->gc ? context->gc->threadSlot : -1);
    if (drawable)
        std::printf("opengl: drawable of the window: %d x %d at (%ld, %ld), pixel format %d, references %d, "
                    "colour format 0x%X, depth format 0x%X\n",
                    drawable->gl.width, drawable->gl.height, long(drawable->origin.x), long(drawable->origin.y),
                    drawable->pixelFormatNumber, drawable->gl.refCount, drawable->gl.colourFormat,
                    drawable->gl.depthFormat);
    GlPrintKernelObjects("context current");
    if (FARPROC flush = simgl::ProcAt(kGlSlotFlush)) {
        reinterpret_cast<void(WINAPI *)()>(flush)();
        std::printf("opengl: glFlush through the runtime's proc table: sticky error 0x%X\n",
                    context && context->gc ? context->gc->error : 0);
    }

    const BOOL released = wglMakeCurrent(nullptr, nullptr);
    std::printf("opengl: wglMakeCurrent(null) -> %d: drawable references %d\n", released,
                drawable ? drawable->gl.refCount : 0);
    const BOOL deleted = wglDeleteContext(rc);
    std::printf("opengl: wglDeleteContext -> %d\n", deleted);
    GlPrintKernelObjects("context deleted");
    ReleaseDC(window, dc);
    DestroyWindow(window);
    UnregisterClassA("QxGlDemo", nullptr);
}
