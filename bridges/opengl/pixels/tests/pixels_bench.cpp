// The client-image copy of a 1024 x 1024 RGBA8 image against memcpy of the
// same bytes (packed rows, and a row length wider than the image), a bitmap
// with skip pixels 3, and the pipeline build of a plain store request.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "pixels/span.h"
#include "wgl/wgl.h"

namespace gl_pixels_bench
{

struct PixelsGc {
    PixelsGc()
    {
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        gc->os = __glOsCallbackTable;
        gc->config.words[0] = 1;
        gc->pixel.unpack = {4, 0, 0, 0, 0, 0, 0, 0};
        __glSetCurrentContext(gc);
    }
    ~PixelsGc()
    {
        std::free(gc->pixel.spanScratch);
        __glSetCurrentContext(nullptr);
        std::free(gc);
    }
    __GlContext *gc;
};

constexpr int kSide = 1024;
constexpr uint32_t kRgba = 0x1908, kUnsignedByte = 0x1401;

void BM_MemcpyRgba8(benchmark::State &state)
{
    std::vector<uint8_t> src(size_t(kSide) * kSide * 4, 7), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_MemcpyRgba8);

void BM_UnpackRgba8Packed(benchmark::State &state)
{
    PixelsGc p;
    std::vector<uint8_t> src(size_t(kSide) * kSide * 4, 7), dst(src.size());
    for (auto _ : state) {
        __glUnpackClientImage2D(dst.data(), src.data(), p.gc, kSide, kSide, kRgba, kUnsignedByte);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}
BENCHMARK(BM_UnpackRgba8Packed);

void BM_UnpackRgba8WideRows(benchmark::State &state)
{
    PixelsGc p;
    p.gc->pixel.unpack.rowLength = kSide + 64;
    std::vector<uint8_t> src(size_t(kSide + 64) * kSide * 4, 7), dst(size_t(kSide) * kSide * 4);
    for (auto _ : state) {
        __glUnpackClientImage2D(dst.data(), src.data(), p.gc, kSide, kSide, kRgba, kUnsignedByte);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}
BENCHMARK(BM_UnpackRgba8WideRows);

void BM_UnpackBitmapSkip3(benchmark::State &state)
{
    PixelsGc p;
    p.gc->pixel.unpack.skipPixels = 3;
    std::vector<uint8_t> src(size_t(kSide + 8) / 8 * kSide + 16, 0xA5), dst(size_t(kSide) / 8 * kSide);
    for (auto _ : state) {
        __glUnpackClientImage2D(dst.data(), src.data(), p.gc, kSide, kSide, 0x1900, 0x1A00);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}
BENCHMARK(BM_UnpackBitmapSkip3);

void BM_BuildPlainStore(benchmark::State &state)
{
    PixelsGc p;
    // The record the context's creation makes, here from the process heap.
    p.gc->pixel.spanScratch = std::calloc(1, sizeof(__GlSpanScratch));
    __GlSpanInfo *span = __glSpanRequest(p.gc);
    for (auto _ : state) {
        __glResetSpanRequest(span);
        span->srcFormat = span->dstFormat = span->dstBaseFormat = kRgba;
        span->srcType = span->dstType = kUnsignedByte;
        span->width = 256, span->height = 256;
        __GlPixelRequest request = {};
        request.srcKind = request.dstKind = 2, request.op = 5;
        __glBuildPixelPipeline(&request, span, p.gc);
        benchmark::DoNotOptimize(request);
    }
}
BENCHMARK(BM_BuildPlainStore);

} // namespace gl_pixels_bench
