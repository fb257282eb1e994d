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

// ---- Classic texture environment modes --------------------------------------

namespace
{

enum : uint32_t { kEnvP = kFfSrcPrevious, kEnvT = kFfSrcTexture, kEnvK = kFfSrcConstant };

// One combiner half of a classic mode: the function and the arguments it
// names (kEnvNone: the argument keeps its value).
constexpr uint32_t kEnvNone = 0xFF;
struct EnvHalf {
    uint32_t func, a0, a1, a2;
};
struct EnvMode {
    EnvHalf colour, alpha;
};
constexpr EnvHalf Replace(uint32_t a)
{
    return {kFfFuncReplace, a, kEnvNone, kEnvNone};
}
constexpr EnvHalf Two(uint32_t func, uint32_t a, uint32_t b)
{
    return {func, a, b, kEnvNone};
}
constexpr EnvHalf Interpolate()
{
    return {kFfFuncInterpolate, kEnvK, kEnvP, kEnvT};
}

// Per procedure, the modes GL_REPLACE, GL_MODULATE, GL_DECAL, GL_BLEND, GL_ADD.
constexpr EnvMode kEnvModes[6][5] = {
    // RGB
    {{Replace(kEnvT), Replace(kEnvP)},
     {Two(kFfFuncModulate, kEnvT, kEnvP), Replace(kEnvP)},
     {Replace(kEnvT), Replace(kEnvP)},
     {Interpolate(), Replace(kEnvP)},
     {Two(kFfFuncAdd, kEnvT, kEnvP), Replace(kEnvP)}},
    // RGBA
    {{Replace(kEnvT), Replace(kEnvT)},
     {Two(kFfFuncModulate, kEnvT, kEnvP), Two(kFfFuncModulate, kEnvT, kEnvP)},
     {Two(kFfFuncDecal, kEnvT, kEnvP), Replace(kEnvP)},
     {Interpolate(), Two(kFfFuncModulate, kEnvT, kEnvP)},
     {Two(kFfFuncAdd, kEnvT, kEnvP), Two(kFfFuncModulate, kEnvT, kEnvP)}},
    // ALPHA
    {{Replace(kEnvP), Replace(kEnvT)},
     {Replace(kEnvP), Two(kFfFuncModulate, kEnvP, kEnvT)},
     {Replace(kEnvP), Replace(kEnvP)},
     {Replace(kEnvP), Two(kFfFuncModulate, kEnvP, kEnvT)},
     {Replace(kEnvP), Two(kFfFuncModulate, kEnvP, kEnvT)}},
    // LUMINANCE
    {{Replace(kEnvT), Replace(kEnvP)},
     {Two(kFfFuncModulate, kEnvT, kEnvP), Replace(kEnvP)},
     {Replace(kEnvP), Replace(kEnvP)},
     {Interpolate(), Replace(kEnvP)},
     {Two(kFfFuncAdd, kEnvT, kEnvP), Replace(kEnvP)}},
    // LUMINANCE_ALPHA
    {{Replace(kEnvT), Replace(kEnvT)},
     {Two(kFfFuncModulate, kEnvT, kEnvP), Two(kFfFuncModulate, kEnvT, kEnvP)},
     {Replace(kEnvP), Replace(kEnvP)},
     {Interpolate(), Two(kFfFuncModulate, kEnvT, kEnvP)},
     {Two(kFfFuncAdd, kEnvT, kEnvP), Two(kFfFuncModulate, kEnvT, kEnvP)}},
    // INTENSITY
    {{Replace(kEnvT), Replace(kEnvT)},
     {Two(kFfFuncModulate, kEnvT, kEnvP), Two(kFfFuncModulate, kEnvT, kEnvP)},
     {Replace(kEnvP), Replace(kEnvP)},
     {Interpolate(), Interpolate()},
     {Two(kFfFuncAdd, kEnvT, kEnvP), Two(kFfFuncAdd, kEnvT, kEnvP)}},
};

int32_t ModeIndex(uint32_t mode)
{
    switch (mode) {
    case 0x1E01: return 0; // GL_REPLACE
    case 0x2100: return 1; // GL_MODULATE
    case 0x2101: return 2; // GL_DECAL
    case 0x0BE2: return 3; // GL_BLEND
    case 0x0104: return 4; // GL_ADD
    default: return -1;
    }
}

// Writes the function and the named arguments of one word.
uint32_t WriteHalf(uint32_t word, const EnvHalf &h, uint32_t funcShift, uint32_t inputShift)
{
    word = (word & ~(31u << funcShift)) | h.func << funcShift;
    const uint32_t args[3] = {h.a0, h.a1, h.a2};
    for (uint32_t i = 0; i < 3; i++)
        if (args[i] != kEnvNone) {
            const uint32_t at = inputShift + 7 * i;
            word = (word & ~(0x7Fu << at)) | args[i] << at;
        }
    return word;
}

void ApplyClassic(__GlFfFragmentKey *key, uint32_t procedure, uint32_t mode, uint32_t unit)
{
    const int32_t m = ModeIndex(mode);
    if (m < 0 || unit >= kGlFfPsUnits)
        return;
    const EnvMode &e = kEnvModes[procedure][m];
    auto &u = key->units[unit];
    u.colorCombiner = WriteHalf(u.colorCombiner, e.colour, kFfCombColourFuncShift, kFfCombColourInputShift);
    u.alphaCombiner = WriteHalf(u.alphaCombiner, e.alpha, kFfCombAlphaFuncShift, kFfCombAlphaInputShift);
}

} // namespace

void __glHwTexEnvProcRgb(__GlFfFragmentKey *key, uint32_t mode, uint32_t unit)
{
    ApplyClassic(key, 0, mode, unit);
}
void __glHwTexEnvProcRgba(__GlFfFragmentKey *key, uint32_t mode, uint32_t unit)
{
    ApplyClassic(key, 1, mode, unit);
}
void __glHwTexEnvProcAlpha(__GlFfFragmentKey *key, uint32_t mode, uint32_t unit)
{
    ApplyClassic(key, 2, mode, unit);
}
void __glHwTexEnvProcLuminance(__GlFfFragmentKey *key, uint32_t mode, uint32_t unit)
{
    ApplyClassic(key, 3, mode, unit);
}
void __glHwTexEnvProcLuminanceAlpha(__GlFfFragmentKey *key, uint32_t mode, uint32_t unit)
{
    ApplyClassic(key, 4, mode, unit);
}
void __glHwTexEnvProcIntensity(__GlFfFragmentKey *key, uint32_t mode, uint32_t unit)
{
    ApplyClassic(key, 5, mode, unit);
}

void __glHwUpdateFogMode(__GlHwFragmentState *fs, __GlContext *gc)
{
    uint32_t mode = 0;
    if (gc->enables.fog) {
        switch (gc->fog.mode) {
        case 0x2601: mode = 1; break; // GL_LINEAR
        case 0x0800: mode = 2; break; // GL_EXP
        case 0x0801: mode = 3; break; // GL_EXP2
        default: mode = fs->key.stageControl >> kFfPsFogShift & 3; break;
        }
    }
    fs->key.stageControl = (fs->key.stageControl & ~(3u << kFfPsFogShift)) | mode << kFfPsFogShift;
    fs->shaderDirty = 1;
}
