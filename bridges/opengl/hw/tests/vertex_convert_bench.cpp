// The CPU conversions of vertex attributes against plain conversion loops
// over the same 10,000 vertices: doubles to floats, normalised bytes to
// floats, and unsigned-byte indices widened to 16 bits; the stream set-up of
// a 10,000-vertex client float array against a memcpy of its bytes, and the
// set-up of an unchanged draw from buffers against its first set-up and
// against the gather of client arrays.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "context/context.h"
#include "hw/buffers.h"
#include "hw/hw_context.h"
#include "hw/vertex_formats.h"
#include "hw/vertex_streams.h"

namespace
{

// Item rates count vertices, not components: a pass over 30,000 doubles and one over 40,000 bytes
// both report 10,000 items, so rates compare fairly only between benchmarks of the same source
// format.
constexpr uint32_t kVertices = 10000;

void BM_DoublesPlainLoop(benchmark::State &state)
{
    std::vector<double> src(kVertices * 3, 1.25);
    std::vector<float> dst(kVertices * 3);
    for (auto _ : state) {
        const double *s = src.data();
        float *d = dst.data();
        // Letting the pointer escape, together with ClobberMemory after the loop, makes the
        // compiler assume that the source may change between passes. Without it the loads could be
        // hoisted or the conversion of the constant 1.25 folded away.
        benchmark::DoNotOptimize(s);
        for (uint32_t i = 0; i < kVertices * 3; i++)
            d[i] = float(s[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_DoublesPlainLoop);

void BM_DoublesConverted(benchmark::State &state)
{
    std::vector<double> src(kVertices * 3, 1.25);
    std::vector<float> dst(kVertices * 3);
    for (auto _ : state) {
        // The stride of 24 is three 8-byte doubles with no gap, so the converter reads the same
        // 30,000 values as the plain loop; 0x140A is GL_DOUBLE.
        __glHwConvertVertexFloat(dst.data(), src.data(), 24, kVertices, 0x140A, 3, false);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_DoublesConverted);

void BM_NormBytesPlainLoop(benchmark::State &state)
{
    std::vector<int8_t> src(kVertices * 4, -3);
    std::vector<float> dst(kVertices * 4);
    for (auto _ : state) {
        const int8_t *s = src.data();
        float *d = dst.data();
        benchmark::DoNotOptimize(s);
        // GL's signed mapping (2c + 1) / 255 takes -128 to -1 and 127 to 1; the fill value -3
        // becomes -5/255, about -0.0196. Multiplying by the reciprocal keeps a division out of the
        // loop.
        for (uint32_t i = 0; i < kVertices * 4; i++)
            d[i] = (2.0f * s[i] + 1.0f) * (1.0f / 255.0f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_NormBytesPlainLoop);

void BM_NormBytesConverted(benchmark::State &state)
{
    std::vector<int8_t> src(kVertices * 4, -3);
    std::vector<float> dst(kVertices * 4);
    for (auto _ : state) {
        // Four signed bytes (0x1400) per vertex make the stride 4; the final true asks for the
        // normalised mapping instead of the plain value -3.
        __glHwConvertVertexFloat(dst.data(), src.data(), 4, kVertices, 0x1400, 4, true);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_NormBytesConverted);

void BM_WidenPlainLoop(benchmark::State &state)
{
    std::vector<uint8_t> src(kVertices, 7);
    std::vector<uint16_t> dst(kVertices);
    for (auto _ : state) {
        const uint8_t *s = src.data();
        uint16_t *d = dst.data();
        benchmark::DoNotOptimize(s);
        for (uint32_t i = 0; i < kVertices; i++)
            d[i] = s[i];
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_WidenPlainLoop);

void BM_WidenIndices(benchmark::State &state)
{
    std::vector<uint8_t> src(kVertices, 7);
    std::vector<uint16_t> dst(kVertices);
    for (auto _ : state) {
        // The call takes no stride: byte indices are read packed, one after another.
        __glHwWidenByteIndices(dst.data(), src.data(), kVertices);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_WidenIndices);

// A context whose draw record holds one array group of three floats per
// vertex over 10,000 vertices, and a mapped upload buffer large enough for
// many draws (started over, as the discarding re-map would, when full).
struct VsBench {
    // With inBuffer false the group points at client memory, which each set-up must copy; with
    // true it names a buffer resource at offset 0.
    VsBench(bool inBuffer)
    {
        // Zeroed memory leaves every draw field not set below at zero, among them the indexed
        // count and the constant-attribute mask. It comes from calloc, so the destructor must
        // release it with free.
        gc = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        hw = std::make_unique<__GlHwContext>();
        hw->device.words[0] = 0;
        ring = std::make_unique<__GlHwBufferBlock>();
        mapped.resize(kRingBytes);
        ring->buffer.size = kRingBytes;
        ring->cpu = mapped.data();
        ring->buffer.streamRemaining = kRingBytes;
        // Both streams can share one block because these draws carry no indices.
        set.vertex = set.index = &ring->buffer;
        // The hook is a global pointing into this object, so only one VsBench may be alive at a
        // time and it must not be copied or moved.
        __glHwStreamSetForTests = &set;
        vertices.assign(kVertices * 3, 0.5f);
        __GlDrawState &d = gc->draw;
        d.streams.record = &d.countRecord;
        d.countRecord.streamCount = 1;
        __GlStream &g = d.streams.streams[0];
        g.attribCount = 1;
        // Three 4-byte floats, tightly packed.
        g.stride = 12;
        g.attribs[0].components = 3;
        g.attribs[0].type = 0x1406;
        g.base = inBuffer ? 0 : reinterpret_cast<uintptr_t>(vertices.data());
        g.resource = inBuffer ? &buffer : nullptr;
        d.streams.kind = kGlDescArrays;
        d.streams.allInBuffers = inBuffer;
        // The two words are the first vertex and the one past the last: 0 to 10,000.
        d.streams.drawWord1 = 0;
        d.streams.drawWord2 = int32_t(kVertices);
    }
    ~VsBench()
    {
        // The hook is cleared before the members go, so it never points at a destroyed set.
        __glHwStreamSetForTests = nullptr;
        std::free(gc);
    }
    void Restart()
    {
        // One draw copies 120,000 bytes, and 16 more are kept as margin. From 262,144 bytes, about
        // 142,000 remain after one draw, enough for another; after two, about 22,000 remain and
        // the ring starts over. Offset and remainder must be reset together.
        if (ring->buffer.streamRemaining <= kVertices * 12 + 16) {
            ring->buffer.streamOffset = 0;
            ring->buffer.streamRemaining = kRingBytes;
        }
    }
    static constexpr uint32_t kRingBytes = 1u << 18; // two draws: the copies stay as warm as the memcpy's
    __GlContext *gc;
    std::unique_ptr<__GlHwContext> hw;
    std::unique_ptr<__GlHwBufferBlock> ring;
    std::vector<uint8_t> mapped;
    std::vector<float> vertices;
    __GlHwStreamSet set{};
    __GlHwBuffer buffer{};
};

void BM_ClientArrayMemcpy(benchmark::State &state)
{
    std::vector<float> src(kVertices * 3, 0.5f);
    std::vector<uint8_t> dst(kVertices * 12);
    for (auto _ : state) {
        const float *s = src.data();
        benchmark::DoNotOptimize(s);
        std::memcpy(dst.data(), s, kVertices * 12);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kVertices * 12);
}
BENCHMARK(BM_ClientArrayMemcpy);

void BM_ClientArraySetup(benchmark::State &state)
{
    VsBench b(false);
    for (auto _ : state) {
        // Runs before each set-up so that the copy finds room; its compare is part of the measured
        // time.
        b.Restart();
        __glHwSetupVertexStreams(b.gc, b.hw.get());
        benchmark::ClobberMemory();
    }
    // Checked once, outside the timing: a skipped draw copies no vertices and would otherwise pass
    // for a very fast one.
    if (b.gc->draw.skip)
        state.SkipWithError("the set-up skipped the draw");
    state.SetBytesProcessed(int64_t(state.iterations()) * kVertices * 12);
}
BENCHMARK(BM_ClientArraySetup);

void BM_BufferDrawFirstSetup(benchmark::State &state)
{
    VsBench b(true);
    for (auto _ : state) {
        // Cleared on each pass so that no set-up can reuse the previous layout. No Restart is
        // needed, since there is no client array to copy into the ring.
        b.gc->draw.layoutValid = 0;
        __glHwSetupVertexStreams(b.gc, b.hw.get());
        benchmark::ClobberMemory();
    }
    if (b.gc->draw.skip)
        state.SkipWithError("the set-up skipped the draw");
}
BENCHMARK(BM_BufferDrawFirstSetup);

void BM_BufferDrawUnchangedSetup(benchmark::State &state)
{
    VsBench b(true);
    // This untimed set-up runs while layoutValid is still zero and establishes the formats; only
    // then is the layout marked valid, so that the timed calls have something to reuse.
    __glHwSetupVertexStreams(b.gc, b.hw.get());
    b.gc->draw.layoutValid = 1;
    for (auto _ : state) {
        __glHwSetupVertexStreams(b.gc, b.hw.get());
        benchmark::ClobberMemory();
    }
    // formatsValid still being set shows that the formats survived the loop; without it the timing
    // would not be that of an unchanged draw.
    if (b.gc->draw.skip || !b.hw->vertexStreams.formatsValid)
        state.SkipWithError("the set-up did not keep the formats");
}
BENCHMARK(BM_BufferDrawUnchangedSetup);

} // namespace
