// The OpenGL section's multi-threaded part (see opengl_mt.h).
#include "opengl_mt.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "context/dispatch.h"
#include "hw/driver.h"
#include "hw/hw_context.h"
#include "hw/tests/first_triangles_scene.h"
#include "mt/queue.h"
#include "opengl_picture.h"
#include "opengl_triangles.h"
#include "sim/png.h"
#include "sim/tiling.h"
#include "sim/win32_sim.h"
#include "util/crc32.h"
#include "wgl/wgl_layer.h"

namespace
{

// The window is only there to carry a device context, so every message gets the default handling.
LRESULT CALLBACK GlMtWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// glClear and the smooth glBegin/glEnd triangle through a table's entries.
void GlMtDrawFrame(const __GlDispatchTable &table)
{
    // The table passed in chooses the path: the same slots lead through the queue in the client's
    // table and straight to the driver in the single-threaded one. That lets one function draw
    // both sides of a comparison.
    auto at = [&](uint32_t slot) { return reinterpret_cast<void *>(table.entries[slot]); };
    reinterpret_cast<void(WINAPI *)(float, float, float, float)>(at(kGlSlotClearColor))(0, 0, 0, 0);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotClear))(gl::GL_COLOR_BUFFER_BIT);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotBegin))(gl::GL_TRIANGLES);
    // glVertex takes the colour current at that moment, so each colour is set before its vertex.
    for (const gl_first_triangles::Point &p : gl_first_triangles::kTriangles[0].p) {
        reinterpret_cast<void(WINAPI *)(float, float, float)>(at(kGlSlotColor3f))(p.r, p.g, p.b);
        reinterpret_cast<void(WINAPI *)(float, float)>(at(kGlSlotVertex2f))(p.x, p.y);
    }
    reinterpret_cast<void(WINAPI *)()>(at(kGlSlotEnd))();
    reinterpret_cast<void(WINAPI *)()>(at(kGlSlotFinish))();
    // A query waits for the worker (the single-threaded table runs it at once).
    reinterpret_cast<uint32_t(WINAPI *)()>(at(kGlSlotGetError))();
}

// The two triangles from client arrays: the first by glDrawArrays, the
// second by glDrawElements with client indices.
void GlMtDrawArraysFrame(const __GlDispatchTable &table)
{
    auto at = [&](uint32_t slot) { return reinterpret_cast<void *>(table.entries[slot]); };
    // Six vertices in all, with two floats of position and three of colour each.
    float vertices[12], colours[18];
    for (int t = 0; t < 2; t++)
        for (int i = 0; i < 3; i++) {
            // Triangle t, corner i becomes vertex 3 * t + i. For t = 1, i = 2 that is vertex 5,
            // with its position in vertices[10] and [11] and its colour in colours[15] to [17].
            const gl_first_triangles::Point &p = gl_first_triangles::kTriangles[t].p[i];
            vertices[2 * (3 * t + i)] = p.x, vertices[2 * (3 * t + i) + 1] = p.y;
            colours[3 * (3 * t + i)] = p.r, colours[3 * (3 * t + i) + 1] = p.g, colours[3 * (3 * t + i) + 2] = p.b;
        }
    // Vertices 3 to 5 are the second triangle; glDrawArrays takes 0 to 2 for the first.
    const uint16_t indices[3] = {3, 4, 5};
    reinterpret_cast<void(WINAPI *)(float, float, float, float)>(at(kGlSlotClearColor))(0, 0, 0, 0);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotClear))(gl::GL_COLOR_BUFFER_BIT);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotEnableClientState))(gl::GL_VERTEX_ARRAY);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotEnableClientState))(gl::GL_COLOR_ARRAY);
    // A stride of 0 means tightly packed: 8 bytes from one position to the next, and 12 from one
    // colour to the next below.
    reinterpret_cast<void(WINAPI *)(int32_t, uint32_t, int32_t, const void *)>(at(kGlSlotVertexPointer))(
        2, gl::GL_FLOAT, 0, vertices);
    reinterpret_cast<void(WINAPI *)(int32_t, uint32_t, int32_t, const void *)>(at(kGlSlotColorPointer))(
        3, gl::GL_FLOAT, 0, colours);
    reinterpret_cast<void(WINAPI *)(uint32_t, int32_t, int32_t)>(at(kGlSlotDrawArrays))(gl::GL_TRIANGLES, 0, 3);
    reinterpret_cast<void(WINAPI *)(uint32_t, int32_t, uint32_t, const void *)>(at(kGlSlotDrawElements))(
        gl::GL_TRIANGLES, 3, gl::GL_UNSIGNED_SHORT, indices);
    // The application's memory may change at once: the draws copied it.
    std::fill(std::begin(vertices), std::end(vertices), 0.0f);
    // The array pointers still refer to locals of this function, so the arrays are switched off
    // before it returns and no later draw reads them.
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotDisableClientState))(gl::GL_COLOR_ARRAY);
    reinterpret_cast<void(WINAPI *)(uint32_t)>(at(kGlSlotDisableClientState))(gl::GL_VERTEX_ARRAY);
    reinterpret_cast<void(WINAPI *)()>(at(kGlSlotFinish))();
    reinterpret_cast<uint32_t(WINAPI *)()>(at(kGlSlotGetError))();
}

// The back buffer as the engine addresses colour target 0, as RGBA bytes.
std::vector<uint8_t> GlMtReadBack(simhw::CommandEngine &engine, uint32_t width, uint32_t height)
{
    auto reg = [&](uint32_t block, uint32_t index) {
        return engine.EngineRegister(simhw::EngineAddress(block, index));
    };
    // The address of the target drops the low six bits of its register, which makes it a multiple
    // of 64; the width register counts with its low 13 bits only.
    const uint32_t base = reg(22, 31) & ~63u, layout = reg(22, 113), across = reg(22, 39) & 0x1FFF;
    const simhw::TileInterleave *tile = simhw::FindTileInterleave(4);
    // An empty vector stands for failure, and the caller takes it as not drawn. The interleave is
    // required even when the layout turns out to be linear.
    if (!base || !tile)
        return {};
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            // Bit 29 of the layout register tells plain rows from tiles. In plain rows the width
            // counts units of 64 bytes: with across = 4 a row is 256 bytes, so pixel (3, 2) lies
            // at 2 * 256 + 3 * 4 = 524.
            const uint32_t offset = (layout >> 29 & 1)
                                        ? y * across * 64 + x * 4
                                        : simhw::InterleavedOffset(*tile, simhw::TilesAcross(*tile, across), x, y);
            uint32_t argb = 0;
            // One failed read discards the whole picture, so a partly filled one is never
            // compared.
            if (!engine.ReadGpu(base + offset, &argb, 4))
                return {};
            uint8_t *p = &rgba[(size_t(y) * width + x) * 4];
            // The word holds alpha in its top byte and blue in its lowest; 0x80FF4020 is stored as
            // FF 40 20 80.
            p[0] = uint8_t(argb >> 16), p[1] = uint8_t(argb >> 8), p[2] = uint8_t(argb), p[3] = uint8_t(argb >> 24);
        }
    return rgba;
}

} // namespace

// Sets up the processors, the switch and a window with a context, draws each scene first through
// the queue and then single-threaded into the same back buffer, and compares the bytes. Whatever
// happens in between, control reaches the clean-up at the end, which therefore tests what was
// really made.
void GlDemonstrateMultiThreaded(int board)
{
    simhw::Adapter *adapter = GlDemoAdapter(board);
    if (!adapter)
        return;
    // The machine gains its second processor for this part: the driver's
    // multi-processor word (taken from the processor count at its attach)
    // follows, and the platform runs threads beside their creator.
    simwin32::SetProcessors(2, 3);
    simwin32::SetConcurrentThreads(true);
    // Kept so that the end can put it back. This word and the flag below are set before the
    // context is created, because a new context takes its threading decision from them.
    const uint32_t multiProcessor = __wglMultiProcessor;
    __wglMultiProcessor = 1;
    glDriver.workarounds.flags2 |= kGlWa2MultiThreaded;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = GlMtWindowProc;
    wc.lpszClassName = "QxGlMtDemo";
    RegisterClassA(&wc);
    // A popup window has no frame, so its client area, and with it the drawable, is the full 64 x
    // 64.
    HWND window = CreateWindowExA(0, "QxGlMtDemo", "gl mt", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr, nullptr,
                                  nullptr, nullptr);
    HDC dc = GetDC(window);
    // Without a descriptor to fill, the call serves for its return value, the number of formats.
    const uint32_t formats = __glHwDescribePixelFormat(1, sizeof(__GlPixelFormat), nullptr, 1);
    int format = 0;
    // Pixel formats are numbered from 1, so 0 can mean that none was found. The loop stops at the
    // first format that has both a double buffer and OpenGL support.
    for (uint32_t i = 1; i <= formats && !format; i++) {
        __GlPixelFormat f = {};
        __glHwDescribePixelFormat(int32_t(i), sizeof f, &f, 1);
        if ((f.pfd.dwFlags & PFD_DOUBLEBUFFER) && (f.pfd.dwFlags & PFD_SUPPORT_OPENGL))
            format = int(i);
    }
    // The device context needs its pixel format before wglCreateContext. If no format was found or
    // it could not be set, rc stays null and the steps below fall through to the clean-up.
    HGLRC rc = format && SetPixelFormat(dc, format, nullptr) ? wglCreateContext(dc) : nullptr;
    const bool bound = rc && wglMakeCurrent(dc, rc);
    __WglContext *context = bound ? GlDemoContext(rc) : nullptr;
    __MtQueue *q = context ? context->queue : nullptr;
    // Asked for after wglMakeCurrent, which decides the table of this thread.
    const auto *table = reinterpret_cast<const __GlDispatchTable *>(simgl::ThreadProcTable());
    // All three must hold: a queue, its threads running, and the client's table in use on this
    // thread. Otherwise both drawings would take the same path and their comparison would show
    // nothing.
    if (!q || !q->threadsStarted || static_cast<const void *>(table) != __mtClientProcTable()) {
        std::printf("opengl: multi-threaded: the context did not take the multi-threaded decision\n");
    } else {
        // An engine already attached to the adapter is used again; a new one is attached only when
        // there is none.
        simhw::CommandEngine *attached = simhw::CommandEngine::Of(*adapter);
        simhw::CommandEngine &engine = attached ? *attached : simhw::CommandEngine::AttachTo(*adapter);
        // The counter runs on from earlier parts, so its value now is subtracted when the presents
        // are printed.
        const uint32_t presents = simgl::CallbackCalls()[4];
        // Through the queue: a frame, its swap (presented by the worker), the frame again.
        GlMtDrawFrame(*table);
        // The swap trades the buffers, so the frame is drawn once more to have it in the back
        // buffer that is read below.
        SwapBuffers(dc);
        GlMtDrawFrame(*table);
        // The query at the end of the frame waited for the worker only; the board has to finish
        // too before its memory is read.
        simd3dkmt::BoardWaitIdle(board);
        const CilView *back = __glHwContextOf(context->gc)->state.targets.colour[0];
        // Without a colour target the size is 0 x 0, the read-back is empty and the frame counts
        // as not drawn.
        const uint32_t width = back ? back->resource->subresources[0].width : 0;
        const uint32_t height = back ? back->resource->subresources[0].height : 0;
        const std::vector<uint8_t> queued = GlMtReadBack(engine, width, height);
        // The same frame single-threaded, on this thread while the worker idles.
        GlMtDrawFrame(__glStubProcTable());
        simd3dkmt::BoardWaitIdle(board);
        const std::vector<uint8_t> direct = GlMtReadBack(engine, width, height);
        const bool drawn = !queued.empty() && queued.size() == direct.size();
        // Both CRCs are 0 when a read-back failed, which is why the verdict asks for drawn before
        // it compares them.
        const uint32_t crc = drawn ? crc32Compute(uint32_t(queued.size()), queued.data()) : 0;
        const uint32_t directCrc = drawn ? crc32Compute(uint32_t(direct.size()), direct.data()) : 0;
        sim::PngWriteOptions order;
        order.order = sim::PixelOrder::RGBA;
        const bool written = drawn && sim::WritePng("gl_triangle_mt.png", width, height, queued.data(), width * 4, order);
        std::printf("opengl: multi-threaded: the first triangle through the queue (worker and swap thread): "
                    "gl_triangle_mt.png %s: %u x %u, CRC-32 0x%08X, single-threaded 0x%08X (%s)\n",
                    written ? "written" : "NOT written", width, height, crc, directCrc,
                    drawn && crc == directCrc ? "equal" : "DIFFERS");
        // The client-array triangles: copied by the draw stubs into the queue.
        const uint32_t queuedDraws = q->drawsQueued, copiedDraws = q->drawsCopied, waitedDraws = q->drawsWaited;
        GlMtDrawArraysFrame(*table);
        simd3dkmt::BoardWaitIdle(board);
        const std::vector<uint8_t> arrays = GlMtReadBack(engine, width, height);
        // Taken before the single-threaded frame, so that the differences cover the queued frame
        // alone.
        const uint32_t draws[3] = {q->drawsQueued - queuedDraws, q->drawsCopied - copiedDraws,
                                   q->drawsWaited - waitedDraws};
        GlMtDrawArraysFrame(__glStubProcTable());
        simd3dkmt::BoardWaitIdle(board);
        const std::vector<uint8_t> arraysDirect = GlMtReadBack(engine, width, height);
        const bool arraysDrawn = !arrays.empty() && arrays.size() == arraysDirect.size();
        const uint32_t arraysCrc = arraysDrawn ? crc32Compute(uint32_t(arrays.size()), arrays.data()) : 0;
        const uint32_t arraysDirectCrc =
            arraysDrawn ? crc32Compute(uint32_t(arraysDirect.size()), arraysDirect.data()) : 0;
        const bool arraysWritten =
            arraysDrawn && sim::WritePng("gl_arrays_mt.png", width, height, arrays.data(), width * 4, order);
        std::printf("opengl: multi-threaded: the client-array triangles (glDrawArrays, glDrawElements with client "
                    "indices) through the queue: gl_arrays_mt.png %s: %u x %u, CRC-32 0x%08X, single-threaded "
                    "0x%08X (%s); draws %u queued as they were, %u copied, %u waited for\n",
                    arraysWritten ? "written" : "NOT written", width, height, arraysCrc, arraysDirectCrc,
                    arraysDrawn && arraysCrc == arraysDirectCrc ? "equal" : "DIFFERS", draws[0], draws[1], draws[2]);
        // A viewport query with records pending: the client's shadow answers.
        reinterpret_cast<void(WINAPI *)(float)>(reinterpret_cast<void *>(table->entries[kGlSlotLineWidth]))(1);
        int32_t viewport[4] = {};
        reinterpret_cast<void(WINAPI *)(uint32_t, int32_t *)>(reinterpret_cast<void *>(
            table->entries[kGlSlotGetIntegerv]))(gl::GL_VIEWPORT, viewport);
        // The queue is reached through the context, so its counters are printed before the context
        // is deleted.
        std::printf("opengl: multi-threaded: %u buffer swaps, %u syncs, %u presents by the worker\n", q->swapCount,
                    q->syncCount, simgl::CallbackCalls()[4] - presents);
        std::printf("opengl: multi-threaded: %u calls queued, %u synchronous, %u answered from shadows "
                    "(viewport %d, %d, %d x %d)\n",
                    q->queuedCalls, q->syncCalls, q->shadowAnswers, viewport[0], viewport[1], viewport[2], viewport[3]);
    }
    // The context is released from the thread before it is deleted, and the window goes only after
    // both.
    if (bound)
        wglMakeCurrent(nullptr, nullptr);
    if (rc)
        wglDeleteContext(rc);
    // Counted after the deletion, so that 0 shows the queue's threads ended with their context.
    std::printf("opengl: multi-threaded: context deleted, queue threads left: %u\n", simwin32::LiveThreads());
    ReleaseDC(window, dc);
    DestroyWindow(window);
    // A window class can be unregistered only once its last window is destroyed.
    UnregisterClassA("QxGlMtDemo", nullptr);
    glDriver.workarounds.flags2 &= ~kGlWa2MultiThreaded;
    __wglMultiProcessor = multiProcessor;
    simwin32::SetConcurrentThreads(false);
    simwin32::SetProcessors(1, 1);
}
