// The fragment stage's constants: the environment colours, fog colour and
// fog parameters the generated pixel shader reads (c2..c11) and their
// upload into the pixel constant store with c0 and c1.
#include <cstring>

#include "context/context.h"
#include "hw/hw_context.h"
#include "hw/shaders/ffps.h"

namespace
{

// log2(e) as the single-precision value the fog factors are scaled by.
constexpr uint32_t kLog2eBits = 0x3FB8AA32;

float Clamped(float v, bool clamp)
{
    return clamp ? (v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v) : v;
}

void WriteRegister(__GlHwFragmentState &fs, uint32_t reg, const float value[4])
{
    std::memcpy(fs.constantRegisters[reg], value, 16);
    fs.constantDirtyMask[reg / 32] |= 1u << (reg % 32);
    fs.pixelConstantsChanged = 1;
}

} // namespace

void __glHwSetEnvColour(__GlHwFragmentState *fs, uint32_t unit, const float colour[4])
{
    if (unit >= kGlFfPsUnits)
        return;
    const bool clamp = fs->key.stageControl & kFfPsSaturate;
    for (uint32_t i = 0; i < 4; i++)
        fs->envConstants[unit][i] = Clamped(colour[i], clamp);
    fs->envConstantDirty |= 1u << unit;
}

void __glHwUpdateFogConstants(__GlContext *gc, __GlHwFragmentState *fs)
{
    const __GlFogState &fog = gc->fog;
    const bool clamp = fs->key.stageControl & kFfPsSaturate;
    for (uint32_t i = 0; i < 4; i++)
        fs->envConstants[8][i] = Clamped(fog.color[i], clamp);
    float log2e;
    std::memcpy(&log2e, &kLog2eBits, 4);
    const long double density = fog.density;
    float *c11 = fs->envConstants[9];
    c11[0] = -float(density * density * (long double)log2e);
    c11[2] = -float(density * (long double)log2e);
    if (fog.end == fog.start) {
        c11[1] = 1.0f;
        c11[3] = 0.0f;
    } else {
        const float scale = 1.0f / (fog.end - fog.start);
        c11[1] = fog.end * scale;
        c11[3] = scale;
    }
    gc->fog.scale = c11[3];
    fs->envConstantDirty |= 0x300;
}

void __glHwUploadFragmentConstants(__GlHwContext *hw)
{
    __GlHwFragmentState &fs = hw->fragmentState;
    if (fs.fullConstantReload) {
        const float c0[4] = {0.5f, 1.0f, 0.03125f, 4.0f};
        float c1[4];
        std::memcpy(c1, fs.constantRegisters[1], 16);
        c1[0] = 0.0f;
        WriteRegister(fs, 0, c0);
        WriteRegister(fs, 1, c1);
        for (uint32_t n = 0; n < 10; n++)
            WriteRegister(fs, n + 2, fs.envConstants[n]);
    } else {
        for (uint32_t n = 0; n < 10; n++)
            if (fs.envConstantDirty >> n & 1)
                WriteRegister(fs, n + 2, fs.envConstants[n]);
    }
    fs.envConstantDirty = 0;
}
