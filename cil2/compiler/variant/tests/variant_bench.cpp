// Draw-time costs of shader variants, each beside its floor in the same run:
// the variant key of a vertex shader and of an 8-input pixel shader (with the
// linkage unchanged, and with the previous stage switching at every draw)
// against copying the key words; the constant refresh per descriptor, unchanged and
// changed, against a plain compare-and-store loop over the same words; and
// variant builds of 100, 1,000 and 5,000 words with 1, 5 and 10 patches
// (microseconds per word; the 5,000 : 100 ratio shows whether it is linear);
// pixel variant builds of a 1,000-word shader with 1, 5 and 10 pixel patches;
// and the replicated variant of a 200-word shader at k = 16 against copying
// the words it writes.
#include "compiler/core/tests/bench_client.h"
#include "compiler/core/tests/client_results.h"
#include "compiler/entry/compiler.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/variant/variant.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

struct Compiled {
    ScOptions options = benchOptions();
    std::unique_ptr<ScContext> ctx{new ScContext{}};
    ScShaderOutput out{};
    std::vector<ULONG> tokens;
    explicit Compiled(std::vector<ULONG> t) : tokens(std::move(t))
    {
        ScCompileArgs args{};
        args.options = &options;
        args.tokens = tokens.data();
        args.tokenCount = static_cast<ULONG>(tokens.size());
        args.output = &out;
        if (scCompile(&args, ctx.get()) != S_OK)
            std::abort();
    }
    ~Compiled() { releaseClientResults(ctx.get(), &out, &options); }
};

// "head" followed by the number n.
std::string Line(const char *head, ULONG n, const char *tail = "")
{
    char digits[12];
    std::snprintf(digits, sizeof(digits), "%u", static_cast<unsigned>(n));
    std::string text(head);
    text.append(digits);
    text.append(tail);
    return text;
}

std::vector<ULONG> VertexShader(ULONG adds)
{
    D3D9Asm a("vs_2_0");
    a("dcl 0x80000000, v0")("mov r0, v0");
    for (ULONG i = 0; i < adds; ++i)
        a(Line("add r0, r0, c", i % 32));
    a("mov oPos, r0");
    for (ULONG t = 0; t < 8; ++t)
        a(Line("mov oT", t, ", r0"));
    return a.end();
}

std::vector<ULONG> EightInputPixelShader()
{
    D3D9Asm a("ps_2_0");
    for (ULONG t = 0; t < 8; ++t)
        a(Line("dcl 0x0, t", t));
    a("mov r0, t0");
    for (ULONG t = 1; t < 8; ++t)
        a(Line("add r0, r0, t", t));
    a("mov oC0, r0");
    return a.end();
}

struct State {
    ScVariantDevice device{SC_CLIENT_D3D9 | 1, 0};
    ULONG vertexKey[SC_VERTEX_KEY_WORDS] = {};
    ULONG pixelKey[SC_PIXEL_KEY_WORDS] = {};
    float planes[SC_CLIP_PLANES][SC_CLIP_PLANE_WORDS] = {};
    const float (*planesPtr)[SC_CLIP_PLANE_WORDS] = planes;
    float pointSize = 2.0f;
    ScShaderOutput variant{};
    ScVariantState s{};
    State()
    {
        s.device = &device;
        s.vertexKey = vertexKey;
        s.pixelKey = pixelKey;
        s.clipPlanes = &planesPtr;
        s.pointSize = &pointSize;
        s.variantOutput = &variant;
        for (ULONG i = 0; i < SC_CLIP_PLANES; ++i)
            planes[i][1 + i % 4] = 1.0f;
    }
};

void BM_KeyVertex(benchmark::State &st)
{
    Compiled vs(VertexShader(16));
    State s;
    s.vertexKey[0] = 0x100 | 0x3F | 0x40;
    s.s.vertexContext = vs.ctx.get();
    for (auto _ : st)
        benchmark::DoNotOptimize(scBuildVariantKey(&s.s, vs.ctx.get()));
}
BENCHMARK(BM_KeyVertex);

void BM_KeyPixelEightInputs(benchmark::State &st)
{
    Compiled vs(VertexShader(16)), ps(EightInputPixelShader());
    ps.options.clientFlags = 1; // the remap test runs: every input looked up
    State s;
    s.s.vertexContext = vs.ctx.get();
    for (auto _ : st)
        benchmark::DoNotOptimize(scBuildVariantKey(&s.s, ps.ctx.get()));
}
BENCHMARK(BM_KeyPixelEightInputs);

// The same key with the previous stage switching between two vertex shaders
// at every draw: the input test runs whole each time.
void BM_KeyPixelEightInputsNewLinkage(benchmark::State &st)
{
    Compiled vs(VertexShader(16)), other(VertexShader(15)), ps(EightInputPixelShader());
    ps.options.clientFlags = 1;
    State s;
    ScContext *previous[2] = {vs.ctx.get(), other.ctx.get()};
    ULONG n = 0;
    for (auto _ : st) {
        s.s.vertexContext = previous[++n & 1];
        benchmark::DoNotOptimize(scBuildVariantKey(&s.s, ps.ctx.get()));
    }
}
BENCHMARK(BM_KeyPixelEightInputsNewLinkage);

void BM_KeyWordsCopy(benchmark::State &st)
{
    State s;
    for (auto _ : st) {
        std::memcpy(s.s.vertexKeyCopy, s.vertexKey, sizeof(s.vertexKey));
        std::memcpy(s.s.pixelKeyCopy, s.pixelKey, sizeof(s.pixelKey));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_KeyWordsCopy);

// A variant with six clip planes and a point size: seven descriptors.
struct Refresh {
    Compiled vs{VertexShader(16)};
    State s;
    Refresh()
    {
        s.vertexKey[0] = 0x100 | 0x3F | 0x40;
        s.s.baseOutput = &vs.out;
        if (scBuildVariantKey(&s.s, vs.ctx.get()) != 1 || scBuildShaderVariant(&s.s, vs.ctx.get()) != S_OK)
            std::abort();
        vs.ctx->output = &vs.out;
        vs.ctx->outputs = *scOutputOutputBlock(&vs.out, SC_KIND_VERTEX);
    }
    ~Refresh() { scReleaseShaderVariant(&s.variant, &vs.options); }
};

void BM_RefreshUnchanged(benchmark::State &st)
{
    Refresh r;
    for (auto _ : st)
        benchmark::DoNotOptimize(scFillInternalConstants(&r.s.s, &r.s.variant));
    st.counters["descriptors"] = r.s.variant.driverConstCount;
}
BENCHMARK(BM_RefreshUnchanged);

void BM_RefreshChanged(benchmark::State &st)
{
    Refresh r;
    float bump = 0;
    for (auto _ : st) {
        bump += 1.0f;
        for (auto &p : r.s.planes)
            p[4] = bump;
        r.s.pointSize = bump;
        benchmark::DoNotOptimize(scFillInternalConstants(&r.s.s, &r.s.variant));
    }
    st.counters["descriptors"] = r.s.variant.driverConstCount;
}
BENCHMARK(BM_RefreshChanged);

// The floor: the same words compared and stored from a flat value array.
void BM_RefreshFloor(benchmark::State &st)
{
    Refresh r;
    std::vector<ULONG> values(r.s.variant.driverConstCount * 5);
    float bump = 0;
    for (auto _ : st) {
        bump += 1.0f;
        ULONG k = 0;
        for (ULONG d = 0; d < r.s.variant.driverConstCount; ++d) {
            const ScDriverConstant &dc = r.s.variant.driverConsts[d];
            for (ULONG i = 0; i < dc.count; ++i) {
                values[k] = static_cast<ULONG>(bump) + i;
                ULONG &w = r.s.variant.code[2 * (dc.codeIndex + i)];
                if (w != values[k])
                    w = values[k];
                ++k;
            }
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RefreshFloor);

// Variant builds: words of the base, patches (clip planes, point size, z/w,
// position copy, degamma, up to ten).
void BM_BuildVariant(benchmark::State &st)
{
    const ULONG words = static_cast<ULONG>(st.range(0)), patches = static_cast<ULONG>(st.range(1));
    // About one word per add after the compile folds the chain.
    Compiled vs(VertexShader(words > 30 ? words - 30 : 1));
    State s;
    static const ULONG kBits[10] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x400, 0x800, 0};
    ULONG key = 0x100;
    for (ULONG i = 0; i < patches && i < 9; ++i)
        key |= kBits[i];
    s.vertexKey[0] = key;
    s.s.baseOutput = &vs.out;
    ULONG count = 0;
    for (auto _ : st) {
        if (scBuildVariantKey(&s.s, vs.ctx.get()) != 1 || scBuildShaderVariant(&s.s, vs.ctx.get()) != S_OK)
            std::abort();
        count = vs.out.codeSize / 8;
        vs.ctx->output = &vs.out;
        vs.ctx->outputs = *scOutputOutputBlock(&vs.out, SC_KIND_VERTEX);
        scReleaseShaderVariant(&s.variant, &vs.options);
    }
    st.counters["words"] = count;
    st.counters["us_per_word"] = benchmark::Counter(double(count) * double(st.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildVariant)
    ->ArgsProduct({{100, 1000, 5000}, {1, 5, 10}})
    ->Unit(benchmark::kMicrosecond);

// A ps_3_0 of about 'words' words: a colour times a sample, then a chain of
// constant adds.
std::vector<ULONG> PixelShader(ULONG adds)
{
    D3D9Asm a("ps_3_0");
    a("dcl 0x8000000A, v0")("dcl 0x80000005, v1")("dcl 0x10000000, s0")("texld r1, v1, s0")("mul r0, v0, r1");
    for (ULONG i = 0; i < adds; ++i)
        a(Line("add r0, r0, c", i % 32));
    a("mov oC0, r0");
    return a.end();
}

// A colour-only ps_3_0 of about 'adds' words, small enough in registers for
// sixteen copies.
std::vector<ULONG> ColourChain(ULONG adds)
{
    D3D9Asm a("ps_3_0");
    a("dcl 0x8000000A, v0")("mov r0, v0");
    for (ULONG i = 0; i < adds; ++i)
        a(Line("add r0, r0, c", i % 32));
    a("mov oC0, r0");
    return a.end();
}

struct PixelState : State {
    float fogStart = 0.0f, fogEnd = 1.0f, density = 0.5f, vector[3] = {1.0f, 1.0f, 0.0f};
    ULONG colour = 0xFF808080u;
    PixelState()
    {
        s.fogStart = &fogStart;
        s.fogEnd = &fogEnd;
        s.fogDensity = &density;
        s.colour = &colour;
        s.vector = vector;
    }
};

// One pixel variant build of 'ps' under 's', the context put back as the
// build found it; the variant's word count.
ULONG BuildPixelOnce(State &s, Compiled &ps)
{
    if (scBuildVariantKey(&s.s, ps.ctx.get()) != 1 || scBuildShaderVariant(&s.s, ps.ctx.get()) != S_OK)
        std::abort();
    const ULONG count = s.variant.codeSize / 8;
    ps.ctx->output = &ps.out;
    ps.ctx->inputs = *scOutputInputBlock(&ps.out, SC_KIND_PIXEL);
    ps.ctx->outputs = *scOutputOutputBlock(&ps.out, SC_KIND_PIXEL);
    scReleaseShaderVariant(&s.variant, &ps.options);
    return count;
}

// Pixel variant builds: the input remap and up to ten pixel patches (gamma,
// colour space, colour mask, fog, position, face, mask texture, offset
// load, degamma and the projected swap, the last two rebuilding the code).
void BM_BuildPixelVariant(benchmark::State &st)
{
    const ULONG words = static_cast<ULONG>(st.range(0)), patches = static_cast<ULONG>(st.range(1));
    Compiled ps(PixelShader(words > 30 ? words - 30 : 1));
    ps.options.clientFlags = 0x4;
    PixelState s;
    static const ULONG kWord0[8] = {1u << 22, 0, 1u << 23, (1u << 24) | (1u << 27) | (3u << 28),
                                    1u << 5, 1u << 18, 1u << 17, 1u << 19};
    for (ULONG i = 0; i < patches; ++i) {
        if (i < 8)
            s.pixelKey[0] |= kWord0[i];
        if (i == 1)
            s.pixelKey[28] = 0x1;
        if (i == 8)
            s.pixelKey[24] = 0x1;
        if (i == 9)
            s.pixelKey[6] = 0x1;
    }
    s.s.baseOutput = &ps.out;
    ULONG count = 0;
    for (auto _ : st)
        count = BuildPixelOnce(s, ps);
    st.counters["words"] = count;
    st.counters["us_per_word"] = benchmark::Counter(double(count) * double(st.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildPixelVariant)->ArgsProduct({{1000}, {1, 5, 10}})->Unit(benchmark::kMicrosecond);

// The replicated variant of a 200-word shader with one temporary register:
// sixteen copies of every word.
struct Replicated {
    Compiled ps{ColourChain(190)};
    PixelState s;
    Replicated()
    {
        ps.options.clientFlags = 0x1;
        ps.ctx->tempRegCount = 4;
        ps.ctx->replicationCount = 0;
        s.pixelKey[0] = SC_PIXEL_KEY_REPLICATE;
        s.s.baseOutput = &ps.out;
    }
};

void BM_Replicate200(benchmark::State &st)
{
    Replicated r;
    ULONG count = 0;
    for (auto _ : st)
        count = BuildPixelOnce(r.s, r.ps);
    st.counters["words"] = count;
    st.counters["base_words"] = r.ps.out.codeSize / 8;
}
BENCHMARK(BM_Replicate200)->Unit(benchmark::kMicrosecond);

// The floor: a copy of as many words as the replicated variant holds.
void BM_Replicate200Floor(benchmark::State &st)
{
    Replicated r;
    const ULONG words = BuildPixelOnce(r.s, r.ps);
    std::vector<ULONG> from(2 * words, 0x12345678u), to(2 * words);
    for (auto _ : st) {
        std::memcpy(to.data(), from.data(), words * 8);
        benchmark::ClobberMemory();
    }
    st.counters["words"] = words;
}
BENCHMARK(BM_Replicate200Floor)->Unit(benchmark::kMicrosecond);

} // namespace
