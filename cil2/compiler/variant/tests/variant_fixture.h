// What the variant tests share: a shader compiled by scCompile whose context
// and output stay alive, a variant state with the stage's key and draw-state
// sources, and a run of machine words on the simulated shader unit with
// inputs at the compile's input registers and constants from the test or
// the compile's constant table.
#pragma once

#include "compiler/core/decl.h"
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/variant/patch.h"
#include "sim/shader_unit.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace vtest
{

// A vertex shader that writes only its position: c0 * v0 + c1.
inline std::vector<ULONG> PositionShader()
{
    return D3D9Asm("vs_2_0")("dcl 0x80000000, v0")("mul r0, v0, c0")("add oPos, r0, c1").end();
}


inline uint32_t Word(float f)
{
    return std::bit_cast<uint32_t>(f);
}
inline float Float(uint32_t w)
{
    return std::bit_cast<float>(w);
}

// A compiled shader: variant 0 in 'base', its context kept for the variants.
struct Shader {
    ScOptions options = testOptions();
    std::unique_ptr<ScContext> ctx{new ScContext{}};
    ScShaderOutput base{};
    std::vector<ULONG> tokens;

    HRESULT compile(const std::vector<ULONG> &t)
    {
        tokens = t;
        ScCompileArgs args{};
        args.options = &options;
        args.tokens = tokens.data();
        args.tokenCount = static_cast<ULONG>(tokens.size());
        args.output = &base;
        return scCompile(&args, ctx.get());
    }
    ULONG kind() const { return scShaderKind(ctx.get()); }
    // The common layer's re-pointing of the context at variant 0.
    void rebase()
    {
        ctx->output = &base;
        if (ScInputDeclBlock *in = scOutputInputBlock(&base, kind()))
            ctx->inputs = *in;
        ctx->outputs = *scOutputOutputBlock(&base, kind());
    }
    ~Shader()
    {
        rebase();
        releaseClientResults(ctx.get(), &base, &options);
    }
};

// A variant record and the state that builds it.
struct Variant {
    ScVariantDevice device{SC_CLIENT_D3D9 | 1, 0};
    ULONG vertexKey[SC_VERTEX_KEY_WORDS] = {};
    ULONG geometryKey[SC_GEOMETRY_KEY_WORDS] = {};
    ULONG pixelKey[SC_PIXEL_KEY_WORDS] = {};
    float planes[SC_CLIP_PLANES][SC_CLIP_PLANE_WORDS] = {};
    const float (*planesPtr)[SC_CLIP_PLANE_WORDS] = planes;
    float pointSize = 1.0f;
    ScShaderOutput out{};
    ScVariantState state{};
    const ScOptions *options = nullptr;

    explicit Variant(Shader &s)
    {
        options = &s.options;
        state.device = &device;
        state.vertexKey = vertexKey;
        state.geometryKey = geometryKey;
        state.pixelKey = pixelKey;
        state.clipPlanes = &planesPtr;
        state.pointSize = &pointSize;
        state.variantOutput = &out;
        state.baseOutput = &s.base;
        if (s.kind() == SC_KIND_VERTEX)
            state.vertexContext = s.ctx.get();
        else if (s.kind() != SC_KIND_PIXEL)
            state.geometryContext = s.ctx.get();
    }
    ~Variant() { scReleaseShaderVariant(&out, options); }
    // The common layer's bind: the key copy into the variant, then the build.
    HRESULT build(Shader &s)
    {
        std::memcpy(out.vertexKey, state.vertexKeyCopy, sizeof(out.vertexKey));
        std::memcpy(out.geometryKey, state.geometryKeyCopy, sizeof(out.geometryKey));
        std::memcpy(out.pixelKey, state.pixelKeyCopy, sizeof(out.pixelKey));
        const HRESULT hr = scBuildShaderVariant(&state, s.ctx.get());
        return hr;
    }
    ULONG words() const { return out.codeSize / 8; }
    EuWord word(ULONG i) const { return {out.code[2 * i], out.code[2 * i + 1]}; }
};

// The register of x of the first component of the usage in the block, or -1.
inline LONG OutputRegister(const ScOutputDeclBlock *block, ULONG usage, ULONG index)
{
    ULONG slot = 0, comp = 0;
    if (!scFindDeclByUsage(block, &slot, &comp, usage, index))
        return -1;
    return block->slots[slot]->c[comp].hwNumber;
}

// One lane's inputs: per input register number, a value.
struct Lanes {
    simhw::ShaderUnit::Lane lane[simhw::ShaderUnit::kLanes];
};

// A constant of the compile's constant table: false when it holds none.
inline bool TableConstant(const ScContext *ctx, uint32_t reg, uint32_t c, uint32_t *w)
{
    if (ctx->constTable == nullptr || reg >= SC_CONST_GROUPS * 16u)
        return false;
    const ScConstGroup &g = ctx->constTable->groups[reg >> 4];
    const ULONG pos = 4 * (reg & 15) + (c & 3);
    if (!(g.valueMask[pos >> 5] & (1u << (pos & 31))))
        return false;
    *w = g.values[pos];
    return true;
}

// Runs words on four lanes; inputs(lane, slot, component) gives input values
// at the registers the compile numbered; constants(reg, comp) from the test
// (nullptr-free: unknown constants come from the compile's table).
inline ::testing::AssertionResult RunWords(const ULONG *code, ULONG words, const ScContext *ctx,
                                           const ScInputDeclBlock &inputs,
                                           const std::function<float(ULONG, ULONG, ULONG)> &input,
                                           const std::function<bool(ULONG, ULONG, float *)> &constant, Lanes *out,
                                           simhw::ShaderUnit::Sampler sampler = nullptr)
{
    for (uint32_t l = 0; l < simhw::ShaderUnit::kLanes; ++l) {
        out->lane[l] = simhw::ShaderUnit::Lane{};
        for (ULONG s = 0; s < SC_INPUT_SLOTS; ++s) {
            const ScIoSlot *slot = ((inputs.mask >> s) & 1) ? inputs.slots[s] : nullptr;
            for (ULONG c = 0; slot != nullptr && c < 4; ++c)
                if ((slot->c[c].flags & SC_IOC_PRESENT) && slot->c[c].hwNumber >= 0 &&
                    slot->c[c].hwNumber < LONG(simhw::ShaderUnit::kComponents))
                    out->lane[l].temp[slot->c[c].hwNumber] = Word(input(l, s, c));
        }
    }
    simhw::ShaderUnit unit(
        [&](uint32_t at, uint64_t *w) {
            if (at >= words)
                return false;
            *w = uint64_t(code[2 * at]) | uint64_t(code[2 * at + 1]) << 32;
            return true;
        },
        [&](uint32_t reg, uint32_t c, uint32_t *w) {
            float f = 0;
            if (constant && constant(reg, c & 3, &f)) {
                *w = Word(f);
                return true;
            }
            return TableConstant(ctx, reg, c, w);
        });
    if (sampler)
        unit.SetSampler(std::move(sampler));
    if (!unit.Run(out->lane, simhw::ShaderUnit::kLanes))
        return ::testing::AssertionFailure() << unit.Error();
    return ::testing::AssertionSuccess();
}

// Builds the variant of the key with each allocation failing in turn until
// the build succeeds: every failure is E_OUTOFMEMORY, leaks nothing and
// leaves the context on variant 0.
inline void BuildThroughEveryAllocationFailure(Shader &s, Variant &v, LONG limit)
{
    const size_t live = TestHeap::get().live.size();
    for (LONG at = 0;; ++at) {
        ASSERT_LT(at, limit);
        ASSERT_EQ(scBuildVariantKey(&v.state, s.ctx.get()), 1u);
        TestHeap::get().failAt = LONG(TestHeap::get().allocations) + at;
        const HRESULT hr = v.build(s);
        TestHeap::get().failAt = -1;
        if (hr == S_OK)
            return;
        EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << at;
        EXPECT_EQ(TestHeap::get().live.size(), live) << "allocation " << at;
        EXPECT_EQ(s.ctx->output, &s.base);
        EXPECT_EQ(v.out.code, nullptr);
        EXPECT_EQ(v.out.driverConsts, nullptr);
    }
}

// A record pool that runs dry after a number of takes.
struct DryPool {
    LONG left = 0;
    ULONG out = 0;
    static void *take(void *p)
    {
        DryPool *d = static_cast<DryPool *>(p);
        if (d->left-- <= 0)
            return nullptr;
        ++d->out;
        return std::malloc(sizeof(ScIoSlot));
    }
    static void give(void *p, void *rec)
    {
        --static_cast<DryPool *>(p)->out;
        std::free(rec);
    }
};

// Builds v with a pool that runs dry after 0, 1, 2, ... takes until the
// build succeeds: every failure is E_OUTOFMEMORY and keeps no record nor
// output; 'built' gets the variant that succeeded before it is released.
template <typename Built> void BuildThroughEveryEmptyPool(Shader &s, Variant &v, LONG limit, Built &&built)
{
    DryPool dry;
    ScRecordPool pool{&dry, nullptr, DryPool::take, DryPool::give, nullptr, nullptr};
    ScRecordPool *saved = s.options.recordPool;
    s.options.recordPool = &pool;
    for (LONG left = 0; left < limit; ++left) {
        ASSERT_EQ(scBuildVariantKey(&v.state, s.ctx.get()), 1u);
        dry.left = left;
        const HRESULT hr = v.build(s);
        if (hr == S_OK) {
            built(v.out);
            scReleaseShaderVariant(&v.out, &s.options);
            EXPECT_EQ(dry.out, 0u);
            s.options.recordPool = saved;
            return;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        EXPECT_EQ(dry.out, 0u) << "records kept after " << left << " takes";
        EXPECT_EQ(v.out.code, nullptr);
        EXPECT_EQ(s.ctx->output, &s.base);
    }
    s.options.recordPool = saved;
    ADD_FAILURE() << "no build within " << limit << " takes";
}

} // namespace vtest
