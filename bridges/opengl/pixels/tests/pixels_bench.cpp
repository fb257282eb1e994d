// The client-image copy of a 1024 x 1024 RGBA8 image against memcpy of the
// same bytes (packed rows, and a row length wider than the image), a bitmap
// with skip pixels 3, and the pipeline build of a plain store request.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "pixels/dest_stages.h"
#include "pixels/source_stages.h"
#include "pixels/span.h"
#include "texcodec/blocks.h"
#include "wgl/wgl.h"

namespace gl_pixels_bench
{

// A context without a window or driver: zeroed memory plus the few fields the measured calls need.
// It is current for the object's lifetime, so a benchmark holds just one at a time.
struct PixelsGc {
    PixelsGc()
    {
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        gc->os = __glOsCallbackTable;
        gc->config.words[0] = 1;
        // The unpack defaults of GL, an alignment of 4 and the rest zero; calloc alone would leave
        // an alignment of 0.
        gc->pixel.unpack = {4, 0, 0, 0, 0, 0, 0, 0};
        __glSetCurrentContext(gc);
    }
    ~PixelsGc()
    {
        // Null unless a benchmark set it, which free accepts. Whatever is put there must come from
        // calloc or malloc.
        std::free(gc->pixel.spanScratch);
        // Comes before the free, so that the current-context pointer does not outlive the context.
        __glSetCurrentContext(nullptr);
        std::free(gc);
    }
    __GlContext *gc;
};

constexpr int kSide = 1024;
constexpr uint32_t kRgba = 0x1908, kUnsignedByte = 0x1401;

// The baseline for the unpack benchmarks: 4 MiB per iteration. Both vectors are filled before
// timing, so first-touch page faults stay out of the loop.
void BM_MemcpyRgba8(benchmark::State &state)
{
    std::vector<uint8_t> src(size_t(kSide) * kSide * 4, 7), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        // Lets the pointer escape, so the compiler can't drop a copy whose result is not read.
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_MemcpyRgba8);

// A row is 4096 bytes, already a multiple of the alignment, so the source has no gaps and the
// result compares directly with memcpy.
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
    // Source rows are now 1088 pixels, 4352 bytes, of which 4096 are wanted. The 256-byte gap
    // rules out one copy of the whole image.
    p.gc->pixel.unpack.rowLength = kSide + 64;
    std::vector<uint8_t> src(size_t(kSide + 64) * kSide * 4, 7), dst(size_t(kSide) * kSide * 4);
    for (auto _ : state) {
        __glUnpackClientImage2D(dst.data(), src.data(), p.gc, kSide, kSide, kRgba, kUnsignedByte);
        benchmark::DoNotOptimize(dst.data());
    }
    // Counts the bytes written and not the gaps, so the rate compares with the packed case.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}
BENCHMARK(BM_UnpackRgba8WideRows);

void BM_UnpackBitmapSkip3(benchmark::State &state)
{
    PixelsGc p;
    // Puts each output byte across two source bytes, five bits from one and three from the next,
    // so rows can't be copied whole.
    p.gc->pixel.unpack.skipPixels = 3;
    // The stride comes from the width alone, 128 bytes, but with the skip a row ends in its 129th
    // byte. The extra room covers that read on the last row.
    std::vector<uint8_t> src(size_t(kSide + 8) / 8 * kSide + 16, 0xA5), dst(size_t(kSide) / 8 * kSide);
    for (auto _ : state) {
        __glUnpackClientImage2D(dst.data(), src.data(), p.gc, kSide, kSide, 0x1900, 0x1A00);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}
BENCHMARK(BM_UnpackBitmapSkip3);

// Times the set-up of a request only; no pixels move.
void BM_BuildPlainStore(benchmark::State &state)
{
    PixelsGc p;
    // The record the context's creation makes, here from the process heap.
    p.gc->pixel.spanScratch = std::calloc(1, sizeof(__GlSpanScratch));
    // Asked for after spanScratch is in place.
    __GlSpanInfo *span = __glSpanRequest(p.gc);
    for (auto _ : state) {
        // Reset on each pass so that a build starts without the results of the one before. Its
        // cost is part of the measured time.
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

namespace gl_source_stages_bench
{

// Pixels per stage call. The DXT1 benchmarks also divide it by 4 and 16, so it has to stay a
// multiple of 16.
constexpr int32_t kPass = 8192;

// Adds a span ready for single stage calls. The base destructor frees the scratch record allocated
// here.
struct StageGc : gl_pixels_bench::PixelsGc {
    StageGc()
    {
        gc->pixel.spanScratch = std::calloc(1, sizeof(__GlSpanScratch));
        span = __glSpanRequest(gc);
        __glResetSpanRequest(span);
        // The stage calls take no count, so the pass length is set here; output buffers are sized
        // from the same constant.
        span->pixelsPerPass = kPass;
        // Scales other than 1 and some non-zero biases, so the transfer stage has real arithmetic
        // to do. Green and alpha keep the zero bias from calloc.
        gc->pixel.transfer.scale[0] = gc->pixel.transfer.scale[1] = 1.5f;
        gc->pixel.transfer.scale[2] = gc->pixel.transfer.scale[3] = 0.5f;
        gc->pixel.transfer.bias[0] = 0.125f;
        gc->pixel.transfer.bias[2] = -0.25f;
    }
    __GlSpanInfo *span;
};

// A fixed seed gives every run the same data. The low bits of this generator repeat quickly, the
// lowest one just alternating, so the value is taken from bit 8 upwards.
template <typename T> std::vector<T> Pattern(size_t n)
{
    std::vector<T> v(n);
    uint32_t x = 12345;
    for (T &e : v) {
        x = x * 1103515245u + 12345u;
        e = T(x >> 8);
    }
    return v;
}

void BM_StageUByteRgba(benchmark::State &state)
{
    StageGc g;
    // Four components per pixel, matching the buffer sizes; the stage is not told them by
    // argument.
    g.span->srcComponents = 4;
    const auto src = Pattern<uint8_t>(size_t(kPass) * 4);
    std::vector<float> out(size_t(kPass) * 4);
    for (auto _ : state) {
        __glUnpackSpan_UNSIGNED_BYTE(g.gc, g.span, src.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_StageUByteRgba);

// The same conversion as a plain table loop, with no context or span, to show what the stage costs
// beyond it.
void BM_FloorUByteRgba(benchmark::State &state)
{
    const auto src = Pattern<uint8_t>(size_t(kPass) * 4);
    std::vector<float> out(size_t(kPass) * 4);
    for (auto _ : state) {
        for (size_t i = 0; i < src.size(); i++)
            out[i] = __glUByteToFloat[src[i]];
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_FloorUByteRgba);

void BM_Stage565(benchmark::State &state)
{
    StageGc g;
    g.span->srcComponents = 3;
    const auto src = Pattern<uint16_t>(kPass);
    std::vector<float> out(size_t(kPass) * 3);
    for (auto _ : state) {
        __glUnpackSpan_UNSIGNED_SHORT_5_6_5(g.gc, g.span, src.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Stage565);

void BM_Floor565(benchmark::State &state)
{
    const auto src = Pattern<uint16_t>(kPass);
    std::vector<float> out(size_t(kPass) * 3);
    for (auto _ : state) {
        for (size_t i = 0; i < src.size(); i++) {
            const uint32_t v = src[i];
            // Each field is divided by its own maximum, so full scale is exactly 1.0: 0xF800 gives
            // 1, 0, 0. The division is done wide and rounded to float once.
            out[3 * i] = float((long double)(v >> 11) / 31.0L);
            out[3 * i + 1] = float((long double)((v >> 5) & 63) / 63.0L);
            out[3 * i + 2] = float((long double)(v & 31) / 31.0L);
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Floor565);

void BM_StageHalf(benchmark::State &state)
{
    StageGc g;
    g.span->srcComponents = 4;
    const auto src = Pattern<uint16_t>(size_t(kPass) * 4);
    std::vector<float> out(size_t(kPass) * 4);
    for (auto _ : state) {
        __glUnpackSpan_HALF_FLOAT(g.gc, g.span, src.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_StageHalf);

void BM_FloorHalf(benchmark::State &state)
{
    const auto src = Pattern<uint16_t>(size_t(kPass) * 4);
    std::vector<float> out(size_t(kPass) * 4);
    for (auto _ : state) {
        for (size_t i = 0; i < src.size(); i++) {
            // Splits the half into exponent, mantissa and sign, with the sign already moved from
            // bit 15 to bit 31, where a float keeps it.
            const uint32_t h = src[i], e = (h >> 10) & 31, m = h & 1023, sign = (h & 0x8000u) << 16;
            uint32_t bits;
            if (e == 31) {
                // Infinity keeps its sign; a NaN of either sign or payload becomes one fixed
                // pattern.
                bits = m ? 0x7F800001u : (0x7F800000u | sign);
            } else {
                // Exponent 0 is a subnormal, m / 1024 * 2^-14, so 0x0001 gives 2^-24. Otherwise
                // the value is (1 + m / 1024) * 2^(e - 15), and 0x3C00 gives 1.0. The two shift
                // forms keep the shift count from going negative.
                const float v = e == 0 ? float(m) * (1.0f / 1024.0f) * (1.0f / 16384.0f)
                                       : (1.0f + float(m) * (1.0f / 1024.0f)) *
                                             (e >= 15 ? float(1u << (e - 15)) : 1.0f / float(1u << (15 - e)));
                std::memcpy(&bits, &v, 4);
                // The magnitude is not negative, so the sign can simply be added as a bit; this
                // also preserves -0 for 0x8000.
                bits |= sign;
            }
            // Moved as bits, so a NaN pattern does not pass through floating-point arithmetic.
            std::memcpy(&out[i], &bits, 4);
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_FloorHalf);

void BM_StageTransferRgba(benchmark::State &state)
{
    StageGc g;
    std::vector<float> src(size_t(kPass) * 4, 0.375f), out(src.size());
    for (auto _ : state) {
        __glTransferStageRGBA(g.gc, g.span, src.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_StageTransferRgba);

// Applies bias + scale * value without clamping. For the input 0.375, red gives 0.125 + 0.5625 =
// 0.6875 and blue gives -0.25 + 0.1875 = -0.0625.
void BM_FloorTransferRgba(benchmark::State &state)
{
    StageGc g;
    const float *scale = g.gc->pixel.transfer.scale, *bias = g.gc->pixel.transfer.bias;
    std::vector<float> src(size_t(kPass) * 4, 0.375f), out(src.size());
    for (auto _ : state) {
        for (size_t i = 0; i < src.size(); i += 4)
            for (size_t c = 0; c < 4; c++)
                out[i + c] = float((long double)bias[c] + (long double)scale[c] * (long double)src[i + c]);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_FloorTransferRgba);

// One row of 2,048 DXT1 blocks: four texel rows of 2,048 texels, 8,192 texels.
void BM_StageDxt1Row(benchmark::State &state)
{
    StageGc g;
    // 2048 texels across make 512 blocks of 8 bytes, so one call reads the first 4096 bytes of the
    // pattern.
    g.span->width = kPass / 4, g.span->srcComponents = 3;
    const auto blocks = Pattern<uint8_t>(size_t(kPass / 16) * 8 * 4);
    std::vector<uint8_t> texels(size_t(kPass) * 3);
    std::vector<float> out(size_t(kPass) * 3);
    for (auto _ : state) {
        // Two steps: blocks to RGB bytes, then bytes to floats. The second reads what the first
        // left in texels, so their order is fixed.
        __glDecodeBlockRow_DXT1(g.gc, g.span, blocks.data(), texels.data());
        __glBlockBytesToFloatSpan(g.gc, g.span, texels.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_StageDxt1Row);

void BM_FloorDxt1Row(benchmark::State &state)
{
    const uint32_t width = kPass / 4, blocksPerRow = width / 4;
    const auto blocks = Pattern<uint8_t>(size_t(kPass / 16) * 8 * 4);
    std::vector<uint8_t> texels(size_t(kPass) * 3);
    std::vector<float> out(size_t(kPass) * 3);
    for (auto _ : state) {
        // One decoded block: 4 x 4 texels of three bytes.
        uint8_t block[48];
        for (uint32_t b = 0; b < blocksPerRow; b++) {
            __glDecodeDxt1Block(blocks.data() + b * 8, block);
            // A block's rows lie 12 bytes apart, but in the image they are a full row of 6144
            // bytes apart. Block 1, row 2 starts at (2 * 2048 + 4) * 3 = 12300.
            for (uint32_t r = 0; r < 4; r++)
                std::memcpy(&texels[(r * width + b * 4) * 3], block + r * 12, 12);
        }
        for (size_t i = 0; i < texels.size(); i++)
            out[i] = __glUByteToFloat[texels[i]];
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_FloorDxt1Row);

} // namespace gl_source_stages_bench

namespace gl_pack_stages_bench
{

using gl_source_stages_bench::kPass;

// Repeatable, scattered values from 0 to 1 with both ends possible: the remainder runs from 0 to
// 999 and is divided by 999. Entry 1 is 761 / 999, about 0.762.
std::vector<float> Unit(size_t n)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = float((i * 2654435761u) % 1000u) / 999.0f;
    return v;
}

void BM_PackUByteRgba(benchmark::State &state)
{
    gl_source_stages_bench::StageGc g;
    // Packing takes its component count from the destination side, where the unpack benchmarks set
    // srcComponents.
    g.span->dstComponents = 4;
    const auto src = Unit(size_t(kPass) * 4);
    std::vector<uint8_t> out(size_t(kPass) * 4);
    for (auto _ : state) {
        __glPackSpan_UNSIGNED_BYTE(g.gc, g.span, src.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PackUByteRgba);

void BM_FloorPackUByteRgba(benchmark::State &state)
{
    const auto src = Unit(size_t(kPass) * 4);
    std::vector<uint8_t> out(size_t(kPass) * 4);
    for (auto _ : state) {
        // Adds 0.5 to round to nearest: 0.762 gives 194.2 and stores 194, and 1.0 gives 255.5 and
        // stores 255. No clamp is needed because Unit stays within 0 to 1.
        for (size_t i = 0; i < src.size(); i++)
            out[i] = uint8_t(int64_t((long double)src[i] * 255.0L + 0.5L));
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_FloorPackUByteRgba);

void BM_Pack565(benchmark::State &state)
{
    gl_source_stages_bench::StageGc g;
    const auto src = Unit(size_t(kPass) * 3);
    // Three floats go in for each 16-bit pixel that comes out.
    std::vector<uint16_t> out(kPass);
    for (auto _ : state) {
        __glPackSpan_UNSIGNED_SHORT_5_6_5(g.gc, g.span, src.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Pack565);

void BM_FloorPack565(benchmark::State &state)
{
    const auto src = Unit(size_t(kPass) * 3);
    std::vector<uint16_t> out(kPass);
    for (auto _ : state) {
        for (size_t i = 0; i < size_t(kPass); i++) {
            const float *c = &src[3 * i];
            // Truncates where the byte loop rounds: 0.762 * 31 is 23.6 and stores 23. Full scale
            // still reaches 31 and 63, and the masks keep each field inside its own bits.
            out[i] = uint16_t((uint32_t(int64_t((long double)c[0] * 31.0L)) & 31u) << 11 |
                              (uint32_t(int64_t((long double)c[1] * 63.0L)) & 63u) << 5 |
                              (uint32_t(int64_t((long double)c[2] * 31.0L)) & 31u));
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_FloorPack565);

} // namespace gl_pack_stages_bench
