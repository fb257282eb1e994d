// The OpenGL section's WGL part: a window with a pixel format, a context
// created on its DC through the runtime's wglCreateContext (the GL context
// and its hardware context), bound with wglMakeCurrent (the drawable, the
// thread slot and its index record's GPU context), glFlush through the
// runtime's proc table and a GL call on a thread without a context, then
// released and deleted.
#include "opengl_wgl.h"

#include <cstdio>
#include <thread>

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

// The implementation strings, the extension rows the board's chip offers
// and one alias resolved by name, all through the runtime.
void GlPrintStrings(const __GlContext *gc)
{
    typedef const char *(WINAPI * GetString)(uint32_t);
    typedef const char *(WINAPI * GetStringi)(uint32_t, uint32_t);
    auto getString = reinterpret_cast<GetString>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotGetString)));
    auto getStringi = reinterpret_cast<GetStringi>(reinterpret_cast<void *>(wglGetProcAddress("glGetStringi")));
    if (!getString || !getStringi)
        return;
    std::printf("opengl: glGetString: vendor \"%s\", renderer \"%s\", version \"%s\", shading language \"%s\"\n",
                getString(0x1F00), getString(0x1F01), getString(0x1F02), getString(0x8B8C));
    const uint32_t count = gc ? gc->limits.extensionCount : 0;
    std::printf("opengl: %u extensions on chip %u, the first through glGetStringi:", count, __glChipFamily());
    for (uint32_t i = 0; i < count && i < 6; i++)
        std::printf(" %s", getStringi(0x1F03, i));
    std::printf(" ...\n");
    const void *alias = reinterpret_cast<void *>(wglGetProcAddress("glGenQueriesARB"));
    std::printf("opengl: wglGetProcAddress(\"glGenQueriesARB\") -> %s; (\"glBeginOcclusionQueryNV\") -> %s\n",
                alias == reinterpret_cast<const void *>(__glStubOf(kGlSlotGenQueries)) ? "the entry of glGenQueries"
                                                                                        : "another entry",
                wglGetProcAddress("glBeginOcclusionQueryNV") ? "an entry" : "null (its extension is not offered)");
}

// glEnable of GL_DEPTH_TEST and GL_BLEND twice through the runtime's proc
// table, with the dirty block zeroed first as a validation would leave it:
// the first pair marks blending at once and defers the depth test until
// glIsEnabled applies it; the second pair marks nothing.
void GlPrintEnables(__GlContext *gc)
{
    typedef void(WINAPI * Enable)(uint32_t);
    typedef uint8_t(WINAPI * IsEnabled)(uint32_t);
    auto enable = reinterpret_cast<Enable>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotEnable)));
    auto isEnabled = reinterpret_cast<IsEnabled>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotIsEnabled)));
    if (!gc || !enable || !isEnabled)
        return;
    gc->dirty = __GlDirtyBlock{};
    for (int pass = 1; pass <= 2; pass++) {
        enable(0x0B71); // GL_DEPTH_TEST
        enable(0x0BE2); // GL_BLEND
        const uint32_t pending = gc->pendingFlags;
        const uint32_t raster = gc->dirty.word[kGlDirtyRaster], summary = gc->dirty.word[kGlDirtySummary];
        const uint32_t depth = isEnabled(0x0B71), blend = isEnabled(0x0BE2);
        std::printf("opengl: glEnable(GL_DEPTH_TEST), glEnable(GL_BLEND), pass %d: pending flags 0x%X, summary "
                    "0x%X, raster 0x%08X; glIsEnabled -> depth test %u, blend %u (blend bytes %u..%u); raster "
                    "then 0x%08X\n",
                    pass, pending, summary, raster, depth, blend, gc->enables.blendEnable[0],
                    gc->enables.blendEnable[7], gc->dirty.word[kGlDirtyRaster]);
        gc->dirty = __GlDirtyBlock{};
    }
}


// A scripted glBegin/glEnd sequence through the runtime's proc table (the
// vertices through the per-vertex contract, the vertex entry points not
// being built), each batch printed where it reaches the draw validation.
uintptr_t GlPrintBatchDraw(__GlContext *, uintptr_t a, uintptr_t, uintptr_t)
{
    const __GlImmediateDraw &d = *reinterpret_cast<const __GlImmediateDraw *>(a);
    std::printf("opengl:   batch drawn: mode %u, %u vertices of %u floats, slots 0x%X, %u indices", d.mode,
                d.vertexCount, d.stride, d.slotMask, d.indexCount);
    for (uint32_t i = 0; i < d.indexCount && i < 12; i++)
        std::printf("%s%u", i ? " " : " (", d.indices[i]);
    std::printf("%s\n", d.indexCount > 12 ? " ...)" : d.indexCount ? ")" : "");
    return 1;
}

void GlPrintBatches(__GlContext *gc)
{
    typedef void(WINAPI * BeginFn)(uint32_t);
    typedef void(WINAPI * EndFn)();
    auto begin = reinterpret_cast<BeginFn>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotBegin)));
    auto end = reinterpret_cast<EndFn>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotEnd)));
    auto flush = reinterpret_cast<EndFn>(reinterpret_cast<void *>(simgl::ProcAt(kGlSlotFlush)));
    if (!gc || !begin || !end || !flush || !gc->procsInForce)
        return;
    const __GlHwProc saved = gc->procsInForce->slot[19];
    gc->procsInForce->slot[19] = GlPrintBatchDraw;
    float id = 0;
    auto primitive = [&](uint32_t mode, uint32_t count) {
        begin(mode);
        for (uint32_t i = 0; i < count; i++) {
            const float v[3] = {id, id, 0};
            id += 1;
            __glImmPutVertex(gc, &gc->batch, kGlCodePosition3, v);
        }
        end();
    };
    std::printf("opengl: two GL_TRIANGLES of 3, glFlush:\n");
    primitive(4, 3);
    std::printf("opengl:   state word between them %d\n", gc->beginState);
    primitive(4, 3);
    flush();
    std::printf("opengl: GL_LINE_STRIP of 3, GL_LINES of 2, glFlush:\n");
    primitive(3, 3);
    primitive(1, 2);
    flush();
    std::printf("opengl: GL_TRIANGLES of 3, GL_TRIANGLE_STRIP of 5 (converted), glFlush:\n");
    primitive(4, 3);
    primitive(5, 5);
    flush();
    std::printf("opengl: GL_TRIANGLE_STRIP of 9000, glFlush:\n");
    primitive(5, 9000);
    std::printf("opengl:   carried into the second batch: %u vertices\n", gc->batch.carriedCount);
    flush();
    gc->procsInForce->slot[19] = saved;
}
} // namespace

void GlDemonstrateWgl(size_t *mark)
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
    GlPrintEscapes(mark, "GL context");
    if (const __GlHwContext *hw = context && context->gc ? __glHwContextOf(context->gc) : nullptr) {
        const __GlHwCompilerBlock &c = hw->compiler;
        std::printf("opengl: hardware context: common-layer device %s, compiler client 0x%X version %u, stage "
                    "records 0x%X/0x%X/0x%X with descriptor memory %s, shader-binary table of %u-byte entries\n",
                    hw->device.deviceLive ? "open" : "missing", unsigned(c.options.clientCode),
                    unsigned(c.options.interfaceLevel), c.stages[0].type, c.stages[1].type, c.stages[2].type,
                    c.stages[0].allocations[0].handle && c.stages[1].allocations[0].handle &&
                            c.stages[2].allocations[0].handle
                        ? "made"
                        : "missing",
                    hw->shaderBinaries ? hw->shaderBinaries->itemSize : 0);
    }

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
    if (context && context->gc) {
        const __GlHwContext *hw = __glHwContextOf(context->gc);
        const __GlCmRecord *record = __glHwIndexCmRecord(uint32_t(context->gc->wglIndex));
        std::printf("opengl: index %d record id %u: %u GPU context(s), context handle 0x%08X, attached to the "
                    "hardware context: %s; state allocation %s\n",
                    context->gc->wglIndex, record ? record->id : 0, record ? record->head.contextCount : 0,
                    record && record->head.contextCount
                        ? uint32_t(reinterpret_cast<uintptr_t>(record->head.contexts[0]->hContext))
                        : 0,
                    record && hw && record->attachedHw == &hw->device ? "yes" : "no",
                    hw && hw->device.cil.stateBuffer.handle ? "made" : "missing");
    }
    GlPrintEscapes(mark, "make-current");
    if (FARPROC flush = simgl::ProcAt(kGlSlotFlush)) {
        reinterpret_cast<void(WINAPI *)()>(flush)();
        std::printf("opengl: glFlush through the runtime's proc table: sticky error 0x%X\n",
                    context && context->gc ? context->gc->error : 0);
    }
    GlPrintStrings(context && context->gc ? context->gc : nullptr);
    GlPrintEnables(context && context->gc ? context->gc : nullptr);
    GlPrintBatches(context && context->gc ? context->gc : nullptr);
    if (FARPROC isList = simgl::ProcAt(kGlSlotIsList)) {
        uint32_t answer = 99;
        std::thread([&] { answer = reinterpret_cast<uint32_t(WINAPI *)(uint32_t)>(reinterpret_cast<void *>(isList))(1); }).join();
        std::printf("opengl: glIsList(1) through the same table on a thread without a context -> %u\n", answer);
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
