// The demonstration's section on pixel-shader variants.
#include "compiler_pixel_variants.h"

#include "compiler.h"

#include "compiler/core/decl.h"
#include "compiler/core/tests/client_results.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/variant/variant.h"
#include "sim/shader_unit.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

constexpr ULONG kUsagePerspective = 32;

// The quad's texels: a procedural colour per pixel.
float Texel(uint32_t lane, uint32_t c)
{
    return 0.2f + 0.15f * static_cast<float>(lane) + 0.1f * static_cast<float>(c);
}

// Runs the output's code on the quad: t0 and the fog depth per pixel, the
// perspective input 1; prints the colour or that the pixel was killed.
void RunQuad(const char *name, const ScShaderOutput &out, const ScContext &ctx)
{
    simhw::ShaderUnit::Lane lanes[4];
    const ScInputDeclBlock &in = *scOutputInputBlock(const_cast<ScShaderOutput *>(&out), SC_KIND_PIXEL);
    for (uint32_t l = 0; l < 4; ++l)
        for (ULONG s = 0; s < SC_INPUT_SLOTS; ++s) {
            const ScIoSlot *slot = ((in.mask >> s) & 1) ? in.slots[s] : nullptr;
            for (ULONG c = 0; slot != nullptr && c < 4; ++c) {
                const ScIoComponent &k = slot->c[c];
                if (!(k.flags & SC_IOC_PRESENT) || k.hwNumber < 0 || k.hwNumber > 255)
                    continue;
                // Depth 0.5, 1, 1.5, 2 for the fog; coordinates otherwise.
                const float v = k.usage == kUsagePerspective ? 1.0f
                                : k.usage == SC_USAGE_DEPTH  ? 0.5f * static_cast<float>(l + 1)
                                                             : 0.25f * static_cast<float>(l) + 0.1f * c;
                lanes[l].temp[k.hwNumber] = std::bit_cast<uint32_t>(v);
            }
        }
    simhw::ShaderUnit unit(
        [&](uint32_t at, uint64_t *w) {
            if (at >= out.codeSize / 8)
                return false;
            *w = uint64_t(out.code[2 * at]) | uint64_t(out.code[2 * at + 1]) << 32;
            return true;
        },
        [&](uint32_t, uint32_t, uint32_t *) { return false; });
    unit.SetSampler(
        [](const simhw::ShaderWord &w, simhw::ShaderUnit::Lane *l, uint32_t count, std::string *) {
            const uint32_t mask = (w.resource >> 25) & 0xF;
            for (uint32_t i = 0; i < count; ++i)
                for (uint32_t c = 0; c < 4; ++c)
                    if (mask & (1u << c))
                        l[i].temp[(w.dstIndex & ~3u) | ((w.dstIndex + c) & 3u)] =
                            std::bit_cast<uint32_t>(Texel(i, c));
            return true;
        });
    if (!unit.Run(lanes, 4)) {
        std::printf("    %s quad: %s\n", name, unit.Error().c_str());
        return;
    }
    ULONG slot = 0, comp = 0;
    const ScOutputDeclBlock *outs = scOutputOutputBlock(const_cast<ScShaderOutput *>(&out), SC_KIND_PIXEL);
    if (!scFindDeclByUsage(outs, &slot, &comp, SC_USAGE_COLOR, 0))
        return;
    const LONG reg = outs->slots[slot]->c[comp].hwNumber;
    for (uint32_t l = 0; l < 4; ++l) {
        float rgba[4];
        for (uint32_t c = 0; c < 4; ++c)
            rgba[c] = std::bit_cast<float>(lanes[l].temp[reg + c]);
        std::printf("    %s pixel %u: colour %.3f %.3f %.3f %.3f\n", name, static_cast<unsigned>(l),
                    static_cast<double>(rgba[0]), static_cast<double>(rgba[1]), static_cast<double>(rgba[2]),
                    static_cast<double>(rgba[3]));
    }
}

} // namespace

void DemonstratePixelVariants()
{
    const std::vector<ULONG> tokens =
        D3D9Asm("ps_2_0")("dcl 0x0, t0")("dcl 0x10000000, s0")("texld r0, t0, s0")("mov oC0, r0").end();
    ScOptions o = demoOptions(16);
    o.clientFlags = 0x4; // the fog patch applies
    ScShaderOutput base{};
    ScCompileArgs args = demoArgs(&o, tokens, &base);
    ScContext ctx{};
    if (scCompile(&args, &ctx) != S_OK)
        return;
    std::printf("    textured ps_2_0: %u words\n", static_cast<unsigned>(base.codeSize / 8));
    RunQuad("base", base, ctx);

    ScVariantDevice device{SC_CLIENT_D3D9 | 1, 0};
    float fogStart = 0.0f, fogEnd = 2.5f, density = 0.0f;
    ULONG fogColour = 0xFF8080C0u; // a bluish grey
    struct Case {
        const char *name;
        ULONG word0, word28;
    };
    // Linear fog blended with the colour; the BT.601 conversion of COLOR 0.
    const Case cases[] = {{"fogged", (1u << 24) | (1u << 27) | (3u << 28), 0}, {"colour-converted", 0, 0x1}};
    for (const Case &c : cases) {
        ULONG pixelKey[SC_PIXEL_KEY_WORDS] = {};
        pixelKey[0] = c.word0;
        pixelKey[28] = c.word28;
        ScShaderOutput variant{};
        ScVariantState state{};
        state.device = &device;
        state.pixelKey = pixelKey;
        state.fogStart = &fogStart;
        state.fogEnd = &fogEnd;
        state.fogDensity = &density;
        state.colour = &fogColour;
        state.variantOutput = &variant;
        state.baseOutput = &base;
        if (scBuildVariantKey(&state, &ctx) == 1) {
            std::memcpy(variant.pixelKey, state.pixelKeyCopy, sizeof(variant.pixelKey));
            const HRESULT hr = scBuildShaderVariant(&state, &ctx);
            std::printf("    %s variant: mask 0x%06x, %u words added -> 0x%08x\n", c.name,
                        static_cast<unsigned>(ctx.patchMask),
                        static_cast<unsigned>(hr == S_OK ? (variant.codeSize - base.codeSize) / 8 : 0),
                        static_cast<unsigned>(hr));
            if (hr == S_OK)
                RunQuad(c.name, variant, ctx);
        }
        // Back on variant 0, then give the variant back.
        ctx.output = &base;
        ctx.inputs = *scOutputInputBlock(&base, SC_KIND_PIXEL);
        ctx.outputs = *scOutputOutputBlock(&base, SC_KIND_PIXEL);
        scReleaseShaderVariant(&variant, &o);
    }
    releaseClientResults(&ctx, &base, &o);
}
