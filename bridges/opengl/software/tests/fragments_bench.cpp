// The single-fragment chain (depth GL_LESS with writes, GL_SRC_ALPHA /
// GL_ONE_MINUS_SRC_ALPHA blending, an 8888 buffer) and the fast 16-bit span
// store on 565, each against the same arithmetic and store written inline.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "context/gl_enums.h"
#include "hw/surfaces.h"
#include "software/device.h"
#include "sw_locked_memory.h"

namespace
{

constexpr int kSide = 64;
// The surfaces the lock slots hand out.
std::vector<uint8_t> &g_benchColor = gl_sw_locked_memory::Memory().color;
std::vector<uint8_t> &g_benchDepth = gl_sw_locked_memory::Memory().depth;
uint32_t &g_benchColorPitch = gl_sw_locked_memory::Memory().colorPitch;
uint32_t &g_benchDepthPitch = gl_sw_locked_memory::Memory().depthPitch;

// Sets up a whole context by hand so that both versions of a benchmark run against the same
// surfaces and state. gc holds pointers to device and drawable inside this object, and the
// destructor frees gc, so a harness has to stay where it was constructed and must not be copied.
struct BenchHarness {
    __GlContext *gc;
    __GlSwDevice device{};
    __GlDrawable drawable{};

    explicit BenchHarness(bool sixteen)
    {
        // Zeroed memory stands in for default state: each field not assigned below keeps the value
        // 0, which here means disabled, no offset or no pointer.
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        gc->swDevice = &device;
        device.alphaTableSize = 256;
        drawable.allocate = gl_sw_locked_memory::Allocate;
        drawable.allocateArray = gl_sw_locked_memory::AllocateArray;
        drawable.free = std::free;
        uint32_t *w = drawable.config.words;
        w[kGlSwCfgDouble] = 1;
        w[kGlSwCfgDepth] = 1;
        const uint32_t masks16[4] = {0xF800, 0x07E0, 0x001F, 0};
        const uint32_t masks32[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        // Relies on the four channel masks being consecutive config words in the order red, green,
        // blue, alpha.
        for (int i = 0; i < 4; i++)
            w[kGlSwCfgRedMask + i] = sixteen ? masks16[i] : masks32[i];
        w[kGlSwCfgColorBits] = sixteen ? 16 : 32;
        w[kGlSwCfgDepthBits] = 24;
        gc->config = drawable.config;
        gc->drawDrawable = gc->readDrawable = &drawable;
        const uint32_t bytes = sixteen ? 2 : 4;
        // In the 16-bit case block 2 is widened to kGlSwMaxSpan, so that one row can take a span
        // of the greatest length. Block 12 has four-byte elements in either case.
        for (uint32_t b : {0u, 2u, 8u, 9u, 12u}) {
            drawable.buffers[b].width = drawable.buffers[b].height = b == 2 && sixteen ? kGlSwMaxSpan : kSide;
            drawable.buffers[b].bytesPerElement = b == 12 ? 4 : bytes;
        }
        g_benchColorPitch = (sixteen ? kGlSwMaxSpan : kSide) * bytes;
        g_benchDepthPitch = kSide * 4;
        g_benchColor.assign(size_t(g_benchColorPitch) * kSide, 0x40);
        // All bits set gives a stored 24-bit depth of 0xFFFFFF, so the first pass, at 0xFFFFFE,
        // already succeeds under GL_LESS.
        g_benchDepth.assign(size_t(g_benchDepthPitch) * kSide, 0xFF);
        gc->hwProcs.slot[kGlHwLockBuffer] = gl_sw_locked_memory::Lock;
        gc->hwProcs.slot[kGlHwUnlockBuffer] = gl_sw_locked_memory::Unlock;
        for (int i = 0; i < 4; i++)
            gc->fragment.colorMask[i] = 1;
        gc->fragment.drawBuffers[0] = gl::GL_BACK;
        gc->fragment.blendEquationRgb = gl::GL_FUNC_ADD;
        gc->fragment.blendSrcRgb = gc->fragment.blendSrcAlpha = gl::GL_SRC_ALPHA;
        gc->fragment.blendDstRgb = gc->fragment.blendDstAlpha = gl::GL_ONE_MINUS_SRC_ALPHA;
        gc->enables.blendEnable[0] = 1;
        gc->raster.clipBox[2] = gc->raster.clipBox[3] = kSide;
        __glSwAllocBuffers(&drawable);
        __glSwInitBufferFormats(&drawable);
        __glSwSelectDrawBuffer(gc);
        __glSwUpdateScales(gc);
        // The enable bits are set before the pick calls below, which choose procedures from the
        // current state. The 16-bit harness leaves them at 0, because its benchmarks call the span
        // store directly and need neither depth test nor blending.
        device.enables = sixteen ? 0u : uint32_t(kGlSwDepthTest | kGlSwBlend);
        __glSwRepickColorBuffers(gc);
        __glSwPickBlendProc(gc);
        __glSwPickFragmentProc(gc);
        __GlSwBuffer *depth = drawable.swBuffers[kGlBufferDepth];
        depth->pickDepthProc(gc, depth, __glSwDepthIndex(gl::GL_LESS, true, depth->elementBits));
        // Both locks are held until the destructor, which keeps the cost of locking out of the
        // timed loops.
        __glSwLockBuffer(gc, gl::GL_COLOR, false);
        __glSwLockBuffer(gc, gl::GL_DEPTH_COMPONENT, false);
    }
    ~BenchHarness()
    {
        // Unlocking needs the descriptors and the context, so it comes before the buffers are
        // freed, and gc goes last.
        __glSwUnlockBuffer(gc, gl::GL_COLOR, false);
        __glSwUnlockBuffer(gc, gl::GL_DEPTH_COMPONENT, false);
        __glSwFreeBuffers(&drawable);
        __glSwFreeBufferOwner(&drawable);
        std::free(gc);
    }
};

void BM_FragmentChainInlineFloor(benchmark::State &state)
{
    BenchHarness h(false);
    uint32_t z = 0xFFFFFF00u;
    const float colour[4] = {200.0f, 120.0f, 40.0f, 128.0f};
    for (auto _ : state) {
        // One step of 256 is one 24-bit depth unit, so each pass is nearer than the one before and
        // every pixel takes the full path of depth write and blend. This holds for 16777215
        // passes, until z reaches 0.
        z -= 256;
        const uint32_t depth = z >> 8;
        for (int y = 0; y < kSide; y++)
            for (int x = 0; x < kSide; x++) {
                uint8_t *dp = g_benchDepth.data() + y * g_benchDepthPitch + 4 * x;
                uint32_t stored;
                std::memcpy(&stored, dp, 4);
                if (!(depth < (stored & 0xFFFFFF)))
                    continue;
                // The top byte of the element is not depth and has to survive the write.
                stored = depth | (stored & 0xFF000000u);
                std::memcpy(dp, &stored, 4);
                uint8_t *cp = g_benchColor.data() + y * g_benchColorPitch + 4 * x;
                uint32_t e;
                std::memcpy(&e, cp, 4);
                const float f = colour[3] * (1.0f / 255.0f);
                const float d[4] = {float(e >> 16 & 0xFF), float(e >> 8 & 0xFF), float(e & 0xFF), float(e >> 24)};
                uint32_t out = 0;
                const uint32_t shifts[4] = {16, 8, 0, 24};
                for (int c = 0; c < 4; c++) {
                    // Adding 0.5 before the truncating cast rounds to nearest. In the first pass
                    // red is 200 * 0.50196 + 64 * 0.49804 + 0.5 = 132.77, stored as 132.
                    float v = colour[c] * f + d[c] * (1.0f - f) + 0.5f;
                    v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
                    out |= uint32_t(v) << shifts[c];
                }
                std::memcpy(cp, &out, 4);
            }
        // Makes the compiler assume the surfaces are read here, so the stores of a pass cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_FragmentChainInlineFloor);

void BM_FragmentChainProcessFragment(benchmark::State &state)
{
    BenchHarness h(false);
    __GlSwDevice &device = h.device;
    uint32_t z = 0xFFFFFF00u;
    for (auto _ : state) {
        z -= 256;
        for (int y = 0; y < kSide; y++)
            for (int x = 0; x < kSide; x++) {
                // Built anew for each pixel, so nothing the chain writes into the fragment reaches
                // the next one. z is passed as 32-bit fixed point, where the inline version shifts
                // it down itself.
                __GlSwFragment f = {x, y, z, {200.0f, 120.0f, 40.0f, 128.0f}};
                device.processFragment(h.gc, device.drawBuffer, &f);
            }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_FragmentChainProcessFragment);

// Points the device at the caller's vector, which must not be resized or destroyed while
// spanColors is in use. The values stay inside the 565 ranges, with red up to 30.07, green up to
// 62.37 and blue up to 31.
void FillSpan(BenchHarness &h, std::vector<float> &colours)
{
    colours.resize(4 * kGlSwMaxSpan);
    for (uint32_t i = 0; i < kGlSwMaxSpan; i++) {
        colours[4 * i] = float(i % 32) * 0.97f;
        colours[4 * i + 1] = float(i % 64) * 0.99f;
        colours[4 * i + 2] = float((i * 7) % 32);
        colours[4 * i + 3] = 0;
    }
    h.device.spanColors = colours.data();
    h.device.span = __GlSwSpan{};
    h.device.span.y = 5;
    h.device.span.length = int32_t(kGlSwMaxSpan);
    h.device.span.colorBuffer = h.drawable.swBuffers[kGlBufferBackLeft];
}

void BM_Span565InlineFloor(benchmark::State &state)
{
    BenchHarness h(true);
    std::vector<float> colours;
    FillSpan(h, colours);
    for (auto _ : state) {
        const float *c = colours.data();
        uint8_t *row = g_benchColor.data() + 5 * g_benchColorPitch;
        benchmark::DoNotOptimize(c);
        for (uint32_t i = 0; i < kGlSwMaxSpan; i++) {
            // Rounds without a conversion instruction. Adding 1.5 * 2^23 leaves the float no
            // fraction bits, so the addition itself rounds to nearest, halves to even, and
            // subtracting the constant's bit pattern 0x4B400000 leaves the integer: 2.5 gives 2. A
            // NaN fails the first comparison and becomes 0.
            auto round = [](float v, float max) {
                v = v > 0.0f ? v : 0.0f;
                v = v < max ? v : max;
                const float t = v + 12582912.0f;
                uint32_t bits;
                std::memcpy(&bits, &t, 4);
                return bits - 0x4B400000u;
            };
            const uint16_t e = uint16_t(round(c[4 * i], 31.0f) << 11 | round(c[4 * i + 1], 63.0f) << 5 |
                                        round(c[4 * i + 2], 31.0f));
            std::memcpy(row + 2 * i, &e, 2);
        }
        benchmark::ClobberMemory();
    }
    // colours is destroyed before h, so the device drops its pointer before the harness is torn
    // down.
    h.device.spanColors = nullptr;
    state.SetItemsProcessed(state.iterations() * kGlSwMaxSpan);
}
BENCHMARK(BM_Span565InlineFloor);

void BM_Span565FastStore(benchmark::State &state)
{
    BenchHarness h(true);
    std::vector<float> colours;
    FillSpan(h, colours);
    __GlSwBuffer *back = h.drawable.swBuffers[kGlBufferBackLeft];
    // The measurement means something only for this one store, so any other choice by the picker
    // ends the benchmark with an error.
    if (back->storeSpan != &__glSwStoreSpan16FastRound) {
        state.SkipWithError("the fast rounding store is not picked");
        return;
    }
    for (auto _ : state) {
        back->storeSpan(h.gc);
        benchmark::ClobberMemory();
    }
    h.device.spanColors = nullptr;
    state.SetItemsProcessed(state.iterations() * kGlSwMaxSpan);
}
BENCHMARK(BM_Span565FastStore);

} // namespace
