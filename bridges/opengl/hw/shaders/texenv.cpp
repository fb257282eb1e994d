// The fragment stage's constants: the environment colours, fog colour and
// fog parameters the generated pixel shader reads (c2..c11) and their
// upload into the pixel constant store with c0 and c1.
#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "textures/objects.h"
#include "hw/hw_context.h"
#include "hw/shaders/ffps.h"

namespace
{

// log2(e) as the single-precision value the fog factors are scaled by.
constexpr uint32_t kLog2eBits = 0x3FB8AA32;

// Brings v into 0..1 when clamp is set: -0.5 becomes 0, 1.5 becomes 1 and 0.3 stays. Without clamp
// the value passes unchanged, so colours outside that range survive.
float Clamped(float v, bool clamp)
{
    return clamp ? (v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v) : v;
}

// Stores one four-float register and marks it for upload. reg is not checked here; the callers
// below pass 0 to 11.
void WriteRegister(__GlHwFragmentState &fs, uint32_t reg, const float value[4])
{
    std::memcpy(fs.constantRegisters[reg], value, 16);
    // One dirty bit per register, 32 to a word: c11 sets bit 11 of word 0, and a register 37 would
    // set bit 5 of word 1.
    fs.constantDirtyMask[reg / 32] |= 1u << (reg % 32);
    fs.pixelConstantsChanged = 1;
}

} // namespace

// Keeps a unit's environment colour in envConstants and marks its slot. The value reaches register
// c2 + unit (unit 3 goes to c5) when __glHwUploadFragmentConstants next runs. A unit out of range
// is ignored.
void __glHwSetEnvColour(__GlHwFragmentState *fs, uint32_t unit, const float colour[4])
{
    if (unit >= kGlFfPsUnits)
        return;
    // The clamp follows the key's saturate bit at the moment of the call, and the value stored
    // here is what later uploads send.
    const bool clamp = fs->key.stageControl & kFfPsSaturate;
    for (uint32_t i = 0; i < 4; i++)
        fs->envConstants[unit][i] = Clamped(colour[i], clamp);
    fs->envConstantDirty |= 1u << unit;
}

// Fills slot 8 (c10) with the fog colour and slot 9 (c11) with the factors of the three fog modes,
// so that a change of mode needs no new constants: x serves GL_EXP2, z serves GL_EXP, and y and w
// serve GL_LINEAR.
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
    // e^-(d*z)^2 equals 2^(-d*d*log2(e)*z*z), so the part that does not depend on the distance z
    // is worked out once here. The product is formed in long double and rounded to float at the
    // end.
    c11[0] = -float(density * density * (long double)log2e);
    c11[2] = -float(density * (long double)log2e);
    // An empty fog range would divide by zero. With y = 1 and w = 0 the linear factor y - z*w is 1
    // at any finite distance, which means no fog.
    if (fog.end == fog.start) {
        c11[1] = 1.0f;
        c11[3] = 0.0f;
    } else {
        const float scale = 1.0f / (fog.end - fog.start);
        // GL's linear factor (end - z) / (end - start), split into y - z*w. With start 10 and end
        // 60, w is 0.02 and y is 1.2, so a distance of 35 gives 1.2 - 0.7 = 0.5.
        c11[1] = fog.end * scale;
        c11[3] = scale;
    }
    // The context keeps the same scale as the shader, including the 0 of an empty range.
    gc->fog.scale = c11[3];
    // Bits 8 and 9 are the two fog slots; the bits below them belong to the units' colours.
    fs->envConstantDirty |= 0x300;
}

// Moves the gathered slots into the register store. A full reload writes c0, c1 and the ten slots
// whatever their dirty bits say; otherwise just the marked slots are written.
void __glHwUploadFragmentConstants(__GlHwContext *hw)
{
    __GlHwFragmentState &fs = hw->fragmentState;
    if (fs.fullConstantReload) {
        const float c0[4] = {0.5f, 1.0f, 0.03125f, 4.0f};
        float c1[4];
        // c1 is read back first because just its x is set here; y, z and w must keep what the
        // store already holds.
        std::memcpy(c1, fs.constantRegisters[1], 16);
        c1[0] = 0.0f;
        WriteRegister(fs, 0, c0);
        WriteRegister(fs, 1, c1);
        for (uint32_t n = 0; n < 10; n++)
            WriteRegister(fs, n + 2, fs.envConstants[n]);
    } else {
        // Slot n lies in register n + 2, since c0 and c1 come first: bit 8, the fog colour, writes
        // c10.
        for (uint32_t n = 0; n < 10; n++)
            if (fs.envConstantDirty >> n & 1)
                WriteRegister(fs, n + 2, fs.envConstants[n]);
    }
    // Cleared after both paths, since a full reload has sent the marked slots too.
    fs.envConstantDirty = 0;
}

// ---- Classic texture environment modes --------------------------------------

namespace
{

enum : uint32_t { kEnvP = kFfSrcPrevious, kEnvT = kFfSrcTexture, kEnvK = kFfSrcConstant };

// One combiner half of a classic mode: the function and the arguments it
// names (kEnvNone: the argument keeps its value).
constexpr uint32_t kEnvNone = 0xFF;
// func is the combiner function, a0 to a2 its arguments in the order the function reads them. An
// argument of kEnvNone is skipped by WriteHalf.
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
// Interpolation is a0*a2 + a1*(1 - a2), so this order gives constant*texture + previous*(1 -
// texture), the GL_BLEND equation. With constant 1, previous 0.2 and texture 0.25 the result is
// 0.25 + 0.15 = 0.4.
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

// The result is the column of kEnvModes, so the numbers here and the order of the table's columns
// must change together. Other modes, GL_COMBINE among them, give -1.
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
    // Arguments the function does not name are left as they were, so the word may still carry an
    // earlier mode's values there.
    for (uint32_t i = 0; i < 3; i++)
        if (args[i] != kEnvNone) {
            // An argument takes seven bits, five for the source and two for the operand modifiers.
            // Replacing all seven also removes a complement or alpha modifier that a combine setup
            // left behind.
            const uint32_t at = inputShift + 7 * i;
            word = (word & ~(0x7Fu << at)) | args[i] << at;
        }
    return word;
}

// procedure picks the row of kEnvModes and is not checked; the six procedures below pass 0 to 5 in
// the order of the table's rows. An unknown mode or unit leaves the key untouched.
void ApplyClassic(__GlFfFragmentKey *key, uint32_t procedure, uint32_t mode, uint32_t unit)
{
    const int32_t m = ModeIndex(mode);
    if (m < 0 || unit >= kGlFfPsUnits)
        return;
    const EnvMode &e = kEnvModes[procedure][m];
    auto &u = key->units[unit];
    // WriteHalf changes the function and the inputs alone. The scale fields of the colour word are
    // set by __glHwGenTexEnvStage after the procedure returns.
    u.colorCombiner = WriteHalf(u.colorCombiner, e.colour, kFfCombColourFuncShift, kFfCombColourInputShift);
    u.alphaCombiner = WriteHalf(u.alphaCombiner, e.alpha, kFfCombAlphaFuncShift, kFfCombAlphaInputShift);
}

} // namespace

// These textures have no alpha of their own, so the row passes the previous alpha through in each
// of the five modes.
void __glHwTexEnvProcRgb(__GlFfFragmentKey *key, uint32_t mode, uint32_t unit)
{
    ApplyClassic(key, 0, mode, unit);
}
// The one row that uses the decal function, because decal mixes by the texture's own alpha.
void __glHwTexEnvProcRgba(__GlFfFragmentKey *key, uint32_t mode, uint32_t unit)
{
    ApplyClassic(key, 1, mode, unit);
}
// The texture brings no colour, so the previous colour passes through in each mode and just the
// alpha half varies.
void __glHwTexEnvProcAlpha(__GlFfFragmentKey *key, uint32_t mode, uint32_t unit)
{
    ApplyClassic(key, 2, mode, unit);
}
// Same as the RGB row except for GL_DECAL, which leaves the previous colour and alpha unchanged.
void __glHwTexEnvProcLuminance(__GlFfFragmentKey *key, uint32_t mode, uint32_t unit)
{
    ApplyClassic(key, 3, mode, unit);
}
// Same as the RGBA row except for GL_DECAL, which passes the previous stage through.
void __glHwTexEnvProcLuminanceAlpha(__GlFfFragmentKey *key, uint32_t mode, uint32_t unit)
{
    ApplyClassic(key, 4, mode, unit);
}
// Intensity stands for colour and alpha alike, so both halves of a mode use the same function and
// arguments.
void __glHwTexEnvProcIntensity(__GlFfFragmentKey *key, uint32_t mode, uint32_t unit)
{
    ApplyClassic(key, 5, mode, unit);
}

// Writes the two-bit fog field of the key: 0 off, 1 linear, 2 exp, 3 exp2. The shader is marked
// dirty even when the field did not change.
void __glHwUpdateFogMode(__GlHwFragmentState *fs, __GlContext *gc)
{
    uint32_t mode = 0;
    if (gc->enables.fog) {
        switch (gc->fog.mode) {
        case 0x2601: mode = 1; break; // GL_LINEAR
        case 0x0800: mode = 2; break; // GL_EXP
        case 0x0801: mode = 3; break; // GL_EXP2
        // An unknown mode keeps the field's present value, so the key stays within codes that were
        // set before.
        default: mode = fs->key.stageControl >> kFfPsFogShift & 3; break;
        }
    }
    fs->key.stageControl = (fs->key.stageControl & ~(3u << kFfPsFogShift)) | mode << kFfPsFogShift;
    fs->shaderDirty = 1;
}

void __glHwUpdateColorSum(__GlHwFragmentState *fs, const __GlContext *gc)
{
    constexpr uint32_t kSeparateSpecular = 0x81FA;
    const __GlEnableState &en = gc->enables;
    // With lighting on, the colour control alone decides and the GL_COLOR_SUM enable has no say;
    // with lighting off it is the other way round.
    const bool sum = en.lighting ? gc->lighting.colorControl == kSeparateSpecular : en.colorSum != 0;
    const uint32_t control = sum ? fs->key.stageControl | kFfPsColourSum : fs->key.stageControl & ~kFfPsColourSum;
    // Marks the shader dirty just for a real change, so repeated calls with the same state cost no
    // new shader lookup.
    if (control != fs->key.stageControl) {
        fs->key.stageControl = control;
        fs->shaderDirty = 1;
    }
}

// ---- A unit's combiner words from its texture environment --------------------

namespace
{

uint32_t SourceCode(uint32_t source)
{
    switch (source) {
    case gl::GL_PREVIOUS: return kFfSrcPrevious;
    case gl::GL_TEXTURE: return kFfSrcTexture;
    case gl::GL_CONSTANT: return kFfSrcConstant;
    case gl::GL_ZERO: return kFfSrcZero;
    case gl::GL_ONE: return kFfSrcOne;
    default:
        // The eight texture enumerants are consecutive and so are the source codes: GL_TEXTURE3
        // gives kFfSrcTexture0 + 3.
        if (source >= gl::GL_TEXTURE0 && source < gl::GL_TEXTURE0 + 8)
            return kFfSrcTexture0 + (source - gl::GL_TEXTURE0);
        return kFfSrcPrimary; // GL_PRIMARY_COLOR and every value not listed
    }
}

// The two flags combine, so one-minus-alpha sets both. GL_SRC_COLOR and unlisted values give 0,
// the plain colour.
uint32_t ColourOperand(uint32_t operand)
{
    switch (operand) {
    case gl::GL_ONE_MINUS_SRC_COLOR: return kFfArgOneMinus;
    case gl::GL_SRC_ALPHA: return kFfArgAlpha;
    case gl::GL_ONE_MINUS_SRC_ALPHA: return kFfArgOneMinus | kFfArgAlpha;
    default: return 0;
    }
}

// An alpha argument reads alpha in any case, so the complement is the one modifier that matters
// here.
uint32_t AlphaOperand(uint32_t operand)
{
    return operand == gl::GL_ONE_MINUS_SRC_ALPHA ? uint32_t(kFfArgOneMinus) : 0u;
}

// The dot products are colour functions; asked for in the alpha half they give kFfFuncNone, as
// unknown functions do.
uint32_t FunctionCode(uint32_t func, bool colour)
{
    switch (func) {
    case gl::GL_REPLACE: return kFfFuncReplace;
    case gl::GL_MODULATE: return kFfFuncModulate;
    case gl::GL_ADD: return kFfFuncAdd;
    case gl::GL_ADD_SIGNED: return kFfFuncAddSigned;
    case gl::GL_SUBTRACT: return kFfFuncSubtract;
    case gl::GL_MODULATE_ADD_ATI: return kFfFuncModulateAdd;
    case gl::GL_INTERPOLATE: return kFfFuncInterpolate;
    case gl::GL_MODULATE_SIGNED_ADD_ATI: return kFfFuncModulateSignedAdd;
    case gl::GL_MODULATE_SUBTRACT_ATI: return kFfFuncModulateSubtract;
    case gl::GL_DOT3_RGB: return colour ? kFfFuncDot3Rgb : kFfFuncNone;
    case gl::GL_DOT3_RGBA: return colour ? kFfFuncDot3Rgba : kFfFuncNone;
    case gl::GL_DOT3_RGB_EXT: return colour ? kFfFuncDot3RgbExt : kFfFuncNone;
    case gl::GL_DOT3_RGBA_EXT: return colour ? kFfFuncDot3RgbaExt : kFfFuncNone;
    default: return kFfFuncNone;
    }
}

// Rounds down to a scale GL allows: 3.0 gives 2, and anything below 2 gives 1.
uint32_t ScaleCode(float scale)
{
    return scale >= 4.0f ? 4 : scale >= 2.0f ? 2 : 1;
}

// Replaces one bit field and cuts off value bits that do not fit. Field(0xFF, 3, 3, 1) has mask
// 0x38 and gives 0xC7 | 0x08 = 0xCF.
uint32_t Field(uint32_t word, uint32_t shift, uint32_t bits, uint32_t value)
{
    const uint32_t mask = ((1u << bits) - 1) << shift;
    return (word & ~mask) | (value << shift & mask);
}

} // namespace

// Brings one unit's combiner words up to date from its environment. Classic modes go through proc
// when the mode changed; GL_COMBINE rewrites the fields whose dirty bits are set, or the whole set
// when the mode itself changed.
void __glHwGenTexEnvStage(uint32_t unit, const __GlTexEnv &env, __GlHwTexEnvProc proc, uint32_t dirty,
                          __GlHwFragmentState *fs)
{
    fs->shaderDirty = 1;
    if (unit >= kGlFfPsUnits)
        return;
    auto &u = fs->key.units[unit];
    const bool combine = env.mode == gl::GL_COMBINE;
    if ((dirty & kGlTexEnvDirtyMode) && !combine) {
        if (proc)
            proc(&fs->key, env.mode, unit);
        // The low two three-bit fields are set to 1, so the low six bits read 0x09 and nothing
        // from an earlier combine setup stays in them.
        u.colorCombiner = Field(Field(u.colorCombiner, 0, 3, 1), 3, 3, 1);
        return;
    }
    // A classic mode does not use the combine parameters, so their dirty bits need no work until
    // GL_COMBINE is chosen.
    if (!combine)
        return;
    // On a switch to GL_COMBINE the words may still hold a classic mode's function and inputs, so
    // each field is written whatever its own bit says.
    const bool all = dirty & kGlTexEnvDirtyMode;
    auto want = [&](uint32_t bit) { return all || (dirty & bit); };
    const uint32_t rgbSources[3] = {env.source0Rgb, env.source1Rgb, env.source2Rgb};
    const uint32_t alphaSources[3] = {env.source0Alpha, env.source1Alpha, env.source2Alpha};
    const uint32_t rgbOperands[3] = {env.operand0Rgb, env.operand1Rgb, env.operand2Rgb};
    const uint32_t alphaOperands[3] = {env.operand0Alpha, env.operand1Alpha, env.operand2Alpha};
    uint32_t c = u.colorCombiner, a = u.alphaCombiner;
    if (want(0x10000))
        c = Field(c, kFfCombColourFuncShift, 5, FunctionCode(env.combineRgb, true));
    if (want(0x8000))
        a = Field(a, kFfCombAlphaFuncShift, 5, FunctionCode(env.combineAlpha, false));
    for (uint32_t i = 0; i < 3; i++) {
        const uint32_t cAt = kFfCombColourInputShift + 7 * i, aAt = kFfCombAlphaInputShift + 7 * i;
        // The dirty bits come in groups of three, one per argument: 17-19 colour sources, 20-22
        // alpha sources, 23-25 colour operands and 26-28 alpha operands.
        if (want(0x20000u << i))
            c = Field(c, cAt, 5, SourceCode(rgbSources[i]));
        if (want(0x100000u << i))
            a = Field(a, aAt, 5, SourceCode(alphaSources[i]));
        // The operand flags are defined at their place inside a seven-bit argument, above the five
        // source bits. Field shifts the value itself, so they are first moved down to bit 0.
        if (want(0x800000u << i))
            c = Field(c, cAt + 5, 2, ColourOperand(rgbOperands[i]) >> 5);
        if (want(0x4000000u << i))
            a = Field(a, aAt + 5, 2, AlphaOperand(alphaOperands[i]) >> 5);
    }
    if (want(0x20000000))
        c = Field(c, kFfCombRgbScaleShift, 3, ScaleCode(env.rgbScale));
    // The alpha scale lives in the colour word next to the RGB scale, not in the alpha word.
    if (want(0x40000000))
        c = Field(c, kFfCombAlphaScaleShift, 3, ScaleCode(env.alphaScale));
    u.colorCombiner = c;
    u.alphaCombiner = a;
}

// Sets a unit's sampler class, three bits per unit in stageControl: class 3 on unit 2 is 3 << 6 =
// 0xC0. Turning a unit on rebuilds its combiner words from env; turning it off zeroes them, so
// that keys do not differ by an unused unit.
void __glHwSetUnitTargetClass(uint32_t unit, uint32_t targetClass, const __GlTexEnv &env, __GlHwTexEnvProc proc,
                              __GlHwFragmentState *fs)
{
    if (unit >= kGlFfPsUnits)
        return;
    fs->key.stageControl &= ~(7u << (3 * unit));
    // Classes above 5 are no fixed-function sampler: the unit is off.
    if (targetClass == 0 || targetClass > 5) {
        fs->key.units[unit].colorCombiner = 0;
        fs->key.units[unit].alphaCombiner = 0;
    } else {
        fs->key.stageControl |= targetClass << (3 * unit);
        // The mode bit makes the stage rebuild completely, because the words are zero if the unit
        // was off before.
        __glHwGenTexEnvStage(unit, env, proc, kGlTexEnvDirtyMode | 0x60000000, fs);
    }
    fs->shaderDirty = 1;
}

// Picks the classic-mode procedure from the base format of the texture's base level on face 0. A
// missing or incomplete texture keeps the current procedure.
__GlHwTexEnvProc __glHwPickTexEnvProc(const __GlTextureObject *texture, __GlHwTexEnvProc current)
{
    if (!texture || !texture->faces || texture->levelCount <= 0)
        return current;
    const int32_t base = texture->params.baseLevel;
    // The level is checked against levelCount before it is used as an index, and a negative base
    // level is refused as well.
    if (base < 0 || base >= texture->levelCount || !texture->faces[0])
        return current;
    switch (texture->faces[0][base].baseFormat) {
    case 0x1903: // GL_RED
    case gl::GL_RGB:
    case 0x8227: // GL_RG
        return __glHwTexEnvProcRgb;
    case gl::GL_RGBA: return __glHwTexEnvProcRgba;
    case gl::GL_ALPHA: return __glHwTexEnvProcAlpha;
    case gl::GL_LUMINANCE_ALPHA: return __glHwTexEnvProcLuminanceAlpha;
    case gl::GL_INTENSITY: return __glHwTexEnvProcIntensity;
    case gl::GL_DEPTH_COMPONENT:
    case 0x84F9: // GL_DEPTH_STENCIL
        // A depth texture behaves as the format its depth mode names, so the choice depends on
        // that parameter and not on the stored format.
        switch (texture->params.depthTextureMode) {
        case gl::GL_LUMINANCE: return __glHwTexEnvProcLuminance;
        case 0x1903: return __glHwTexEnvProcRgb;
        case gl::GL_ALPHA: return __glHwTexEnvProcAlpha;
        case gl::GL_INTENSITY: return __glHwTexEnvProcIntensity;
        default: return current;
        }
    default: return __glHwTexEnvProcLuminance;
    }
}
