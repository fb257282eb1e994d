// The texture environment of the active unit: glTexEnv{f,fv,i,iv} and
// glGetTexEnv{fv,iv}, with the combiner state, the unit's level-of-detail
// bias and the point-sprite coordinate replacement.
#include <cmath>

#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "context/matrix_math.h"
#include "textures/internal.h"
#include "textures/objects.h"

namespace gl_tex_env
{

// Tells SetEnv which entry was called: kFormF and kFormI carry a single value, kFormFv and kFormF
// carry floats.
enum Form : uint32_t { kFormFv, kFormF, kFormIv, kFormI };

// What a pname of GL_TEXTURE_ENV stores: the field, its unit word-0 bit and
// the value set it accepts.
enum Accept : uint32_t { kMode, kCombineRgb, kCombineAlpha, kSource, kOperandRgb, kOperandAlpha, kAny, kColor };
struct EnvField {
    uint32_t pname;
    uint32_t __GlTexEnv::*field; // null for the colour and the two scales
    // A different single bit in each row, handed to __glMarkUnitDirty after the store.
    uint32_t bit;
    Accept accept;
};

// Setter and getter both look pnames up here, so a new row opens a pname to both. A row with a
// null field has to be the colour or one of the two scales, because SetEnv and GetEnv treat each
// other null field as a scale.
const EnvField kEnvFields[] = {
    {gl::GL_TEXTURE_ENV_MODE, &__GlTexEnv::mode, 0x2000, kMode},
    {gl::GL_TEXTURE_ENV_COLOR, nullptr, 0x4000, kColor},
    {gl::GL_COMBINE_RGB, &__GlTexEnv::combineRgb, 0x10000, kCombineRgb},
    {gl::GL_COMBINE_ALPHA, &__GlTexEnv::combineAlpha, 0x8000, kCombineAlpha},
    {gl::GL_SOURCE0_RGB, &__GlTexEnv::source0Rgb, 0x20000, kSource},
    {gl::GL_SOURCE0_ALPHA, &__GlTexEnv::source0Alpha, 0x100000, kSource},
    {gl::GL_SOURCE1_RGB, &__GlTexEnv::source1Rgb, 0x40000, kSource},
    {gl::GL_SOURCE1_ALPHA, &__GlTexEnv::source1Alpha, 0x200000, kSource},
    {gl::GL_SOURCE2_RGB, &__GlTexEnv::source2Rgb, 0x80000, kSource},
    {gl::GL_SOURCE2_ALPHA, &__GlTexEnv::source2Alpha, 0x400000, kSource},
    {gl::GL_OPERAND0_RGB, &__GlTexEnv::operand0Rgb, 0x800000, kOperandRgb},
    {gl::GL_OPERAND0_ALPHA, &__GlTexEnv::operand0Alpha, 0x4000000, kOperandAlpha},
    {gl::GL_OPERAND1_RGB, &__GlTexEnv::operand1Rgb, 0x1000000, kOperandRgb},
    {gl::GL_OPERAND1_ALPHA, &__GlTexEnv::operand1Alpha, 0x8000000, kOperandAlpha},
    {gl::GL_OPERAND2_RGB, &__GlTexEnv::operand2Rgb, 0x2000000, kOperandRgb},
    {gl::GL_OPERAND2_ALPHA, &__GlTexEnv::operand2Alpha, 0x10000000, kOperandAlpha},
    {gl::GL_RGB_SCALE, nullptr, 0x20000000, kAny},
    {gl::GL_ALPHA_SCALE, nullptr, 0x40000000, kAny},
};

// A null result means the pname is not one of GL_TEXTURE_ENV, which both callers turn into
// GL_INVALID_ENUM.
const EnvField *FindEnvField(uint32_t pname)
{
    for (const EnvField &f : kEnvFields)
        if (f.pname == pname)
            return &f;
    return nullptr;
}

bool Accepts(Accept a, uint32_t e)
{
    switch (a) {
    case kMode:
        return e == gl::GL_REPLACE || e == gl::GL_ADD || e == gl::GL_BLEND || e == gl::GL_MODULATE ||
               e == gl::GL_DECAL || e == gl::GL_COMBINE;
    case kCombineRgb:
        // The dot products exist for the RGB combiner alone; the remaining functions are shared
        // with alpha through the fall-through.
        if (e == gl::GL_DOT3_RGB || e == gl::GL_DOT3_RGBA || e == gl::GL_DOT3_RGB_EXT || e == gl::GL_DOT3_RGBA_EXT)
            return true;
        [[fallthrough]];
    case kCombineAlpha:
        return e == gl::GL_REPLACE || e == gl::GL_MODULATE || e == gl::GL_ADD || e == gl::GL_SUBTRACT ||
               e == gl::GL_ADD_SIGNED || e == gl::GL_INTERPOLATE || e == gl::GL_MODULATE_ADD_ATI ||
               e == gl::GL_MODULATE_SIGNED_ADD_ATI || e == gl::GL_MODULATE_SUBTRACT_ATI;
    case kSource:
        // The unsigned difference checks both ends at once: GL_TEXTURE7 gives 7 and passes,
        // GL_TEXTURE0 + 8 gives 8 and fails, and a value below GL_TEXTURE0 wraps to a huge number
        // and fails.
        return e == gl::GL_ZERO || e == gl::GL_ONE || e == gl::GL_TEXTURE || e - gl::GL_TEXTURE0 < 8u ||
               e == gl::GL_CONSTANT || e == gl::GL_PRIMARY_COLOR || e == gl::GL_PREVIOUS;
    case kOperandRgb:
        // The four operands are consecutive enums, from GL_SRC_COLOR to GL_ONE_MINUS_SRC_ALPHA, so
        // one unsigned comparison covers them.
        return e - gl::GL_SRC_COLOR < 4u;
    case kOperandAlpha:
        return e == gl::GL_SRC_ALPHA || e == gl::GL_ONE_MINUS_SRC_ALPHA;
    default:
        return true;
    }
}

// Each pname other than GL_RGB_SCALE yields the alpha scale, so call it only for a row that is
// neither the colour nor an enum field.
float &ScaleOf(__GlTexEnv &env, uint32_t pname)
{
    return pname == gl::GL_RGB_SCALE ? env.rgbScale : env.alphaScale;
}

// The common body of the four setters. The checks run from the call's form through target and
// pname to the value, and the unit is written only after the last of them, so a refused call
// leaves the state as it was.
void SetEnv(Form form, uint32_t target, uint32_t pname, const void *raw)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    const bool scalar = form == kFormF || form == kFormI;
    // The colour needs four components, which a scalar form cannot carry; this is tested before
    // the target is looked at.
    if (scalar && pname == gl::GL_TEXTURE_ENV_COLOR) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    if (__glIsForwardCompatible(gc) &&
        (target == gl::GL_TEXTURE_ENV ||
         (form == kFormF && target == gl::GL_TEXTURE_FILTER_CONTROL && pname == gl::GL_TEXTURE_LOD_BIAS))) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    // Target and pname first, so nothing is read for a call refused by them.
    const EnvField *field = nullptr;
    switch (target) {
    case gl::GL_TEXTURE_ENV:
        field = FindEnvField(pname);
        break;
    case gl::GL_TEXTURE_FILTER_CONTROL:
    case gl::GL_POINT_SPRITE:
        // A match leaves field null, which is normal for these two targets; the store below then
        // chooses by target and never looks at field.
        if (pname == (target == gl::GL_POINT_SPRITE ? gl::GL_COORD_REPLACE : gl::GL_TEXTURE_LOD_BIAS))
            break;
        [[fallthrough]];
    default:
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    if (target == gl::GL_TEXTURE_ENV && !field) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // A null pointer ends the call without an error, but only after a bad target or pname has been
    // recorded.
    if (!raw)
        return;
    const bool isFloat = form == kFormFv || form == kFormF;
    // Only the first value is read here; the colour reads its four later. An integer passes
    // through float on the way, which is exact for enums: GL_MODULATE is 8448, far below 2 to the
    // 24th, where floats begin to skip integers.
    const float v = isFloat ? *static_cast<const float *>(raw) : float(*static_cast<const int32_t *>(raw));
    const uint32_t e = uint32_t(__glSaturateToInt32(v));
    if (field && !Accepts(field->accept, e)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // The active unit can lie beyond the units that have an environment. Such a call has had its
    // errors reported by now and is then dropped.
    const uint32_t unitIndex = gc->activeTexture;
    if (unitIndex >= kGlTexUnits)
        return;
    // Vertex work already queued has to go out before the unit changes, or it would be drawn with
    // the new environment.
    __glFlushVertexWork(gc);
    __GlTexUnit &unit = gc->texture.units[unitIndex];
    uint32_t bit;
    if (target == gl::GL_POINT_SPRITE) {
        unit.coordReplace = uint8_t(e);
        bit = kGlUnitCoordReplace;
    } else if (target == gl::GL_TEXTURE_FILTER_CONTROL) {
        unit.lodBias = v;
        bit = kGlUnitLodBias;
    } else {
        bit = field->bit;
        // Integer components map the full signed range onto [-1, 1]: 2147483647 becomes 4294967295
        // / 4294967295 = 1, and -2147483648 becomes -1. The sum is formed in double because a
        // 32-bit int could overflow. The colour is stored unclamped.
        if (field->accept == kColor) {
            for (int k = 0; k < 4; k++)
                unit.env.color[k] = isFloat ? static_cast<const float *>(raw)[k]
                                            : float((2.0 * double(static_cast<const int32_t *>(raw)[k]) + 1.0) /
                                                    4294967295.0);
        } else if (field->field) {
            unit.env.*(field->field) = e;
        } else {
            ScaleOf(unit.env, pname) = v;
        }
    }
    __glMarkUnitDirty(gc->dirty, unitIndex, bit);
}

void WINAPI TexEnvfv(uint32_t target, uint32_t pname, const float *params)
{
    SetEnv(kFormFv, target, pname, params);
}
void WINAPI TexEnvf(uint32_t target, uint32_t pname, float param)
{
    const float v[4] = {param, 0, 0, 0}; // the colour is refused, but the body reads four
    SetEnv(kFormF, target, pname, v);
}
void WINAPI TexEnviv(uint32_t target, uint32_t pname, const int32_t *params)
{
    SetEnv(kFormIv, target, pname, params);
}
void WINAPI TexEnvi(uint32_t target, uint32_t pname, int32_t param)
{
    const int32_t v[4] = {param, 0, 0, 0};
    SetEnv(kFormI, target, pname, v);
}

// The common body of the two queries. It finds the value the way SetEnv does, and changes nothing,
// so it needs no flush.
void GetEnv(bool asFloat, uint32_t target, uint32_t pname, void *dst)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    const EnvField *field = nullptr;
    if (target == gl::GL_TEXTURE_ENV)
        field = FindEnvField(pname);
    const bool known = field || (target == gl::GL_TEXTURE_FILTER_CONTROL && pname == gl::GL_TEXTURE_LOD_BIAS) ||
                       (target == gl::GL_POINT_SPRITE && pname == gl::GL_COORD_REPLACE);
    if (!known) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // With no destination, or an active unit without an environment, the caller's memory stays
    // untouched and no error is recorded.
    if (!dst || gc->activeTexture >= kGlTexUnits)
        return;
    const __GlTexUnit &unit = gc->texture.units[gc->activeTexture];
    float *f = static_cast<float *>(dst);
    int32_t *i = static_cast<int32_t *>(dst);
    // For values that are floats by nature, the bias and the scales; an integer query gets them
    // saturated to the int range.
    auto putFloat = [&](float x) {
        if (asFloat)
            *f = x;
        else
            *i = __glSaturateToInt32(x);
    };
    if (target == gl::GL_POINT_SPRITE) {
        if (asFloat)
            *f = float(unit.coordReplace);
        else
            *i = unit.coordReplace;
    } else if (target == gl::GL_TEXTURE_FILTER_CONTROL) {
        putFloat(unit.lodBias);
    } else if (field->accept == kColor) {
        // Clamping applies to the returned copy only; the unit keeps the colour as it was set.
        const bool clamp = __glIsQueryColorClamped(gc);
        for (int k = 0; k < 4; k++) {
            float c = unit.env.color[k];
            if (clamp)
                c = c < 0.0f ? 0.0f : (c > 1.0f ? 1.0f : c);
            // The integer branch inverts the mapping of SetEnv: 1.0 gives (4294967295 - 1) / 2 =
            // 2147483647, -1.0 gives -2147483648, and 0.0 gives -0.5, which truncates to 0.
            if (asFloat)
                f[k] = c;
            else
                i[k] = __glSaturateToInt32(std::trunc((double(c) * 4294967295.0 - 1.0) / 2.0));
        }
    } else if (field->field) {
        const uint32_t e = unit.env.*(field->field);
        if (asFloat)
            *f = float(e);
        else
            *i = int32_t(e);
    } else {
        // ScaleOf returns a mutable reference and cannot take this const unit, so the choice is
        // repeated here.
        putFloat(pname == gl::GL_RGB_SCALE ? unit.env.rgbScale : unit.env.alphaScale);
    }
}

void WINAPI GetTexEnvfv(uint32_t target, uint32_t pname, float *params)
{
    GetEnv(true, target, pname, params);
}
void WINAPI GetTexEnviv(uint32_t target, uint32_t pname, int32_t *params)
{
    GetEnv(false, target, pname, params);
}

} // namespace gl_tex_env

const __GlEntryTable &__glTextureEnvEntries()
{
    using namespace gl_tex_env;
    // Static, so the rows outlive the call that hands out their table.
    static const __GlEntryRow rows[] = {
        GL_ENTRY(TexEnvf, TexEnvf),         GL_ENTRY(TexEnvfv, TexEnvfv),         GL_ENTRY(TexEnvi, TexEnvi),
        GL_ENTRY(TexEnviv, TexEnviv),       GL_ENTRY(GetTexEnvfv, GetTexEnvfv), GL_ENTRY(GetTexEnviv, GetTexEnviv),
    };
    return __glEntryTableOf("texture environment", rows);
}
