// Software glDrawPixels of a 256 x 256 RGBA8 image at zoom 1 into an 8888
// buffer with no fragment operations, against calling the device's
// pixel-fragment procedure once per pixel with the image's colours (the
// floor).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "hw/surfaces.h"
#include "pixels/pixel_io.h"
#include "pixels/pixel_state.h"
#include "software/device.h"
#include "software/tests/sw_locked_memory.h"
#include "wgl/wgl.h"

namespace gl_pixel_paths_bench
{

// Both benchmarks build the same hand-made software context and report pixels per second, so their
// rates can be compared directly. DrawHarness fills a zeroed context, device and drawable, lets
// the driver allocate its tables and pick its procedures, and holds the colour buffer locked for
// its whole life. One loop then sends the image through the rectangle path, the other through the
// device's fragment procedure pixel by pixel.
constexpr int kDrawSide = 256;

// The context's allocator over the C heap.
void *WINAPI BenchAllocate(__GlContext *, uint32_t bytes)
{
    return bytes ? std::calloc(1, bytes) : nullptr;
}
void WINAPI BenchFree(__GlContext *, void *block)
{
    std::free(block);
}

// gc keeps pointers to the device and drawable members, so a harness must stay where it was built
// and not be copied.
struct DrawHarness {
    __GlContext *gc;
    __GlSwDevice device{};
    __GlDrawable drawable{};
    std::vector<uint8_t> image;

    DrawHarness() : image(size_t(kDrawSide) * kDrawSide * 4)
    {
        // Zeroed memory stands in for a constructor: a field not set below is 0, such as the first
        // two clip box entries.
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        gc->os = __glOsCallbackTable;
        // The allocator is replaced before the driver calls below, so blocks they request through
        // gc->os come from the C heap.
        gc->os.allocate = BenchAllocate;
        gc->os.free = BenchFree;
        __glSetCurrentContext(gc);
        gc->swDevice = &device;
        device.alphaTableSize = 256;
        device.half = 0.5f;
        gl_sw_locked_memory::Setup8888(drawable, kDrawSide, kDrawSide * 4, kDrawSide * 4, 0xFF);
        // Copied after Setup8888 because that call is handed the drawable to fill.
        gc->config = drawable.config;
        gc->config.words[0] = 1;
        gc->drawDrawable = gc->readDrawable = &drawable;
        gc->hwProcs.slot[kGlHwLockBuffer] = gl_sw_locked_memory::Lock;
        gc->hwProcs.slot[kGlHwUnlockBuffer] = gl_sw_locked_memory::Unlock;
        // In a zeroed context the colour mask would block writes and the transfer scales below
        // would turn colours to 0, so both need explicit ones.
        for (int i = 0; i < 4; i++)
            gc->fragment.colorMask[i] = 1;
        gc->fragment.drawBuffers[0] = gl::GL_BACK;
        gc->fragment.logicOp = gl::GL_COPY;
        gc->raster.clipBox[2] = gc->raster.clipBox[3] = kDrawSide;
        __GlPixelState &p = gc->pixel;
        p.unpack = {4, 0, 0, 0, 0, 0, 0, 0};
        for (int c = 0; c < 4; c++)
            p.transfer.scale[c] = 1.0f;
        p.transfer.depthScale = 1.0f;
        p.transfer.zoomX = p.transfer.zoomY = 1.0f;
        p.raster = {{0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, 0.0f, 1};
        __glInitPixelMapTables(gc);
        const float maxima[4] = {255.0f, 255.0f, 255.0f, 255.0f};
        __glBuildIndexColorMaps(gc, maxima);
        __glAllocSpanRequest(gc);
        __glSwAllocBuffers(&drawable);
        __glSwInitBufferFormats(&drawable);
        __glSwSelectDrawBuffer(gc);
        __glSwUpdateScales(gc);
        // The enables and the store procedure are set before the pick calls, which choose
        // procedures for the state they find.
        device.enables = 0;
        device.storePixelFragment = __glSwStorePixelFragment;
        __glSwRepickColorBuffers(gc);
        __glSwPickBlendProc(gc);
        __glSwPickFragmentProc(gc);
        // Locked once here and released in the destructor, so this lock is not part of the timed
        // loops.
        __glSwLockBuffer(gc, gl::GL_COLOR, false);
        for (size_t i = 0; i < image.size(); i++)
            image[i] = uint8_t(i * 13 + 5);
    }
    ~DrawHarness()
    {
        // Unlocks before the buffers are freed. The context goes last, because the frees above it
        // still read gc->os and its tables.
        __glSwUnlockBuffer(gc, gl::GL_COLOR, false);
        __glSwFreeBuffers(&drawable);
        __glSwFreeBufferOwner(&drawable);
        __glFreeSpanRequest(gc);
        for (float *&t : gc->pixel.componentScaleTables)
            gc->os.free(gc, t);
        __glSetCurrentContext(nullptr);
        std::free(gc);
    }
};

void BM_SwDrawPixelsRgba8(benchmark::State &state)
{
    DrawHarness h;
    // A failed allocation in the harness shows up here as a null and is reported as an error
    // rather than as a timing.
    if (!__glSpanRequest(h.gc) || !h.gc->pixel.componentScaleTables[0])
        return state.SkipWithError("the harness could not be made");
    for (auto _ : state) {
        __glSwDrawPixelsRect(h.gc, kDrawSide, kDrawSide, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE, h.image.data());
        // Makes the compiler treat the written pixels as observed, so the stores cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kDrawSide * kDrawSide);
}
BENCHMARK(BM_SwDrawPixelsRgba8);

void BM_FloorPixelFragmentPerPixel(benchmark::State &state)
{
    DrawHarness h;
    __GlSwDevice &d = h.device;
    const uint8_t *src = h.image.data();
    for (auto _ : state) {
        for (int y = 0; y < kDrawSide; y++)
            for (int x = 0; x < kDrawSide; x++) {
                const uint8_t *p = src + (size_t(y) * kDrawSide + size_t(x)) * 4;
                // Colours are passed as 0 to 255 floats, not 0 to 1. The byte-to-float conversion
                // is therefore part of the measured floor.
                __GlSwFragment f = {x, y, 0, {float(p[0]), float(p[1]), float(p[2]), float(p[3])}};
                d.storePixelFragment(h.gc, d.drawBuffer, &f);
            }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kDrawSide * kDrawSide);
}
BENCHMARK(BM_FloorPixelFragmentPerPixel);

} // namespace gl_pixel_paths_bench
