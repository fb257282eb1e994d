// Texture parameters: the six setter forms, the four parameter queries and
// the two level queries. A change is written to the object and to the copy
// of every unit holding it in this context, each unit marked.
#include <cmath>

#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "context/matrix_math.h"
#include "textures/internal.h"
#include "textures/objects.h"

namespace gl_tex_params
{

// Setter forms.
enum Form : uint32_t { kFormFv, kFormF, kFormIv, kFormI, kFormIiv, kFormIuiv };

// The scalar forms carry a single value, so SetParameter uses this to refuse the four-component
// border colour for them.
bool IsScalar(Form f)
{
    return f == kFormF || f == kFormI;
}

// The kinds a form takes (the integer forms only the first five).
int32_t KindOf(uint32_t target, bool fiveOnly)
{
    const int32_t kind = __glTextureKindOfTarget(target);
    // Buffer textures have no sampling parameters, so their target is refused just like an unknown
    // one.
    if (kind < 0 || kind == kGlTexBuffer)
        return -1;
    if (fiveOnly && (kind == kGlTex1DArray || kind == kGlTex2DArray))
        return -1;
    return kind;
}

// The pname's bit in unit word 1, 0 for an unknown pname.
uint32_t BitOf(uint32_t pname)
{
    // The result also serves as a test for settable names. GL_TEXTURE_RESIDENT can only be
    // queried, so it gives 0 here.
    switch (pname) {
    case gl::GL_TEXTURE_WRAP_S: return kGlUnitWrapS;
    case gl::GL_TEXTURE_WRAP_T: return kGlUnitWrapT;
    case gl::GL_TEXTURE_WRAP_R: return kGlUnitWrapR;
    case gl::GL_TEXTURE_MIN_FILTER: return kGlUnitMinFilter;
    case gl::GL_TEXTURE_MAG_FILTER: return kGlUnitMagFilter;
    case gl::GL_TEXTURE_BORDER_COLOR: return kGlUnitBorderColor;
    case gl::GL_TEXTURE_PRIORITY: return kGlUnitPriority;
    case gl::GL_TEXTURE_MIN_LOD: return kGlUnitMinLod;
    case gl::GL_TEXTURE_MAX_LOD: return kGlUnitMaxLod;
    case gl::GL_TEXTURE_BASE_LEVEL: return kGlUnitBaseLevel;
    case gl::GL_TEXTURE_MAX_LEVEL: return kGlUnitMaxLevel;
    case gl::GL_TEXTURE_MAX_ANISOTROPY_EXT: return kGlUnitMaxAnisotropy;
    case gl::GL_GENERATE_MIPMAP: return kGlUnitGenerateMipmap;
    case gl::GL_DEPTH_TEXTURE_MODE: return kGlUnitDepthMode;
    case gl::GL_TEXTURE_COMPARE_MODE: return kGlUnitCompareMode;
    case gl::GL_TEXTURE_COMPARE_FUNC: return kGlUnitCompareFunc;
    case gl::GL_TEXTURE_COMPARE_FAIL_VALUE_ARB: return kGlUnitCompareFailValue;
    case gl::GL_TEXTURE_LOD_BIAS: return kGlUnitTexLodBias;
    default: return 0;
    }
}

// Limits a colour component or priority to the range 0 to 1. A NaN fails both comparisons and
// comes back unchanged.
float Clamp01(float x)
{
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

// The value after the pname's rules, or the error that refuses it.
struct Checked {
    // Zero means the value was accepted. With any other code the remaining fields must not be
    // stored.
    uint32_t error;
    uint32_t e;  // enumerated value
    int32_t i;   // level
    float f;     // float value
};

// Reads one float as an enumerated value, a level and a float at once, then applies the rules of
// the pname. GL tokens are small enough to be exact in a float: GL_REPEAT arrives as 10497.0 and
// becomes 0x2901 again. The function changes nothing, so a refused value leaves object and unit as
// they were.
Checked Check(const __GlContext *gc, uint32_t pname, int32_t kind, float v)
{
    Checked c{0, 0, 0, v};
    const int32_t t = __glSaturateToInt32(v);
    c.e = uint32_t(t);
    c.i = t;
    const bool fc = __glIsForwardCompatible(gc);
    const bool rect = kind == kGlTexRectangle;
    switch (pname) {
    case gl::GL_TEXTURE_WRAP_S:
    case gl::GL_TEXTURE_WRAP_T:
    case gl::GL_TEXTURE_WRAP_R:
        // Clamping to the edge is valid for every kind. The repeat modes need normalised
        // coordinates, so for a rectangle texture they fall through to GL_INVALID_ENUM.
        if (c.e == gl::GL_CLAMP_TO_EDGE)
            break;
        if (c.e == gl::GL_CLAMP || c.e == gl::GL_CLAMP_TO_BORDER)
            c.error = fc ? uint32_t(GL_INVALID_OPERATION) : 0u;
        else if ((c.e == gl::GL_REPEAT || c.e == gl::GL_MIRRORED_REPEAT) && !rect)
            break;
        else
            c.error = GL_INVALID_ENUM;
        break;
    case gl::GL_TEXTURE_MIN_FILTER:
        if (c.e == gl::GL_NEAREST || c.e == gl::GL_LINEAR)
            break;
        // The four mipmap filters have consecutive values, so a range test covers them. Rectangle
        // textures have no mipmaps and are refused.
        if (c.e >= gl::GL_NEAREST_MIPMAP_NEAREST && c.e <= gl::GL_LINEAR_MIPMAP_LINEAR && !rect)
            break;
        c.error = GL_INVALID_ENUM;
        break;
    case gl::GL_TEXTURE_MAG_FILTER:
        if (c.e != gl::GL_NEAREST && c.e != gl::GL_LINEAR)
            c.error = GL_INVALID_ENUM;
        break;
    case gl::GL_TEXTURE_PRIORITY:
    case gl::GL_TEXTURE_COMPARE_FAIL_VALUE_ARB:
        c.f = Clamp01(v);
        break;
    case gl::GL_TEXTURE_MIN_LOD:
    case gl::GL_TEXTURE_MAX_LOD:
    case gl::GL_TEXTURE_LOD_BIAS:
        break;
    case gl::GL_TEXTURE_BASE_LEVEL:
    case gl::GL_TEXTURE_MAX_LEVEL:
        // Each level is judged alone, so a base level above the maximum level is accepted here.
        if (t < 0)
            c.error = GL_INVALID_VALUE;
        break;
    case gl::GL_TEXTURE_MAX_ANISOTROPY_EXT:
        // Written as a negated comparison so that a NaN is refused too. A value above the limit is
        // lowered rather than refused: with a limit of 16, 32 is stored as 16, while 0.5 gives
        // GL_INVALID_VALUE.
        if (!(v >= 1.0f))
            c.error = GL_INVALID_VALUE;
        else if (v > float(gc->limits.maxAnisotropy))
            c.f = float(gc->limits.maxAnisotropy);
        break;
    case gl::GL_GENERATE_MIPMAP:
        c.e = uint32_t(t) & 0xFF;
        if (c.e > 1)
            c.error = GL_INVALID_ENUM;
        break;
    case gl::GL_DEPTH_TEXTURE_MODE:
        if (c.e != gl::GL_LUMINANCE && c.e != gl::GL_INTENSITY && c.e != gl::GL_ALPHA && c.e != gl::GL_RED)
            c.error = GL_INVALID_ENUM;
        break;
    case gl::GL_TEXTURE_COMPARE_MODE:
        if (c.e != gl::GL_NONE && c.e != gl::GL_COMPARE_R_TO_TEXTURE)
            c.error = GL_INVALID_ENUM;
        break;
    case gl::GL_TEXTURE_COMPARE_FUNC:
        // The eight comparison functions run consecutively from GL_NEVER to GL_ALWAYS, so two
        // bounds are enough.
        if (c.e < gl::GL_NEVER || c.e > gl::GL_ALWAYS)
            c.error = GL_INVALID_ENUM;
        break;
    // The four components were already converted by SetParameter and travel beside this result, so
    // there is nothing to judge.
    case gl::GL_TEXTURE_BORDER_COLOR:
        break;
    default:
        // The pointer forms bring unknown names this far, since SetParameter looks them up early
        // only for the scalar forms.
        c.error = GL_INVALID_ENUM;
        break;
    }
    return c;
}

// Writes an accepted value into one parameter block. SetParameter calls it once for the object and
// once for the unit's copy with the same arguments, so both receive the same value. The border
// array is read only for the border colour.
void Store(__GlTexParams &p, uint32_t pname, const Checked &c, const float border[4])
{
    switch (pname) {
    case gl::GL_TEXTURE_WRAP_S: p.wrapS = c.e; break;
    case gl::GL_TEXTURE_WRAP_T: p.wrapT = c.e; break;
    case gl::GL_TEXTURE_WRAP_R: p.wrapR = c.e; break;
    case gl::GL_TEXTURE_MIN_FILTER: p.minFilter = c.e; break;
    case gl::GL_TEXTURE_MAG_FILTER: p.magFilter = c.e; break;
    case gl::GL_TEXTURE_BORDER_COLOR:
        for (int k = 0; k < 4; k++)
            p.borderColor[k] = border[k];
        break;
    case gl::GL_TEXTURE_PRIORITY: p.priority = c.f; break;
    case gl::GL_TEXTURE_MIN_LOD: p.minLod = c.f; break;
    case gl::GL_TEXTURE_MAX_LOD: p.maxLod = c.f; break;
    case gl::GL_TEXTURE_BASE_LEVEL: p.baseLevel = c.i; break;
    case gl::GL_TEXTURE_MAX_LEVEL: p.maxLevel = c.i; break;
    case gl::GL_TEXTURE_MAX_ANISOTROPY_EXT: p.maxAnisotropy = c.f; break;
    case gl::GL_GENERATE_MIPMAP: p.generateMipmap = uint8_t(c.e); break;
    case gl::GL_DEPTH_TEXTURE_MODE: p.depthTextureMode = c.e; break;
    case gl::GL_TEXTURE_COMPARE_MODE: p.compareMode = c.e; break;
    case gl::GL_TEXTURE_COMPARE_FUNC: p.compareFunc = c.e; break;
    case gl::GL_TEXTURE_COMPARE_FAIL_VALUE_ARB: p.compareFailValue = c.f; break;
    case gl::GL_TEXTURE_LOD_BIAS: p.lodBias = c.f; break;
    default: break;
    }
}

// The setter body shared by the six forms; `raw` points at the values.
void SetParameter(Form form, uint32_t target, uint32_t pname, const void *raw)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    // For the scalar forms the name is judged before the target, so a call with both wrong is
    // refused for its name.
    if (IsScalar(form)) {
        if (pname == gl::GL_TEXTURE_BORDER_COLOR || !BitOf(pname)) {
            __glSetError(GL_INVALID_ENUM);
            return;
        }
        if (__glIsForwardCompatible(gc) && (pname == gl::GL_TEXTURE_PRIORITY || pname == gl::GL_GENERATE_MIPMAP)) {
            __glSetError(GL_INVALID_OPERATION);
            return;
        }
    }
    const int32_t kind = KindOf(target, form == kFormIiv || form == kFormIuiv);
    if (kind < 0) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // A null pointer is ignored without an error, but only after the target has been judged.
    if (!raw)
        return;
    // The single value travels as a float whatever the form, while the border colour takes its
    // four components through the array.
    float v = 0.0f;
    float border[4] = {};
    const bool isBorder = pname == gl::GL_TEXTURE_BORDER_COLOR;
    switch (form) {
    case kFormFv:
    case kFormF: {
        const float *f = static_cast<const float *>(raw);
        v = f[0];
        if (isBorder)
            for (int k = 0; k < 4; k++)
                border[k] = Clamp01(f[k]);
        break;
    }
    case kFormIv:
    case kFormI: {
        const int32_t *i = static_cast<const int32_t *>(raw);
        v = float(i[0]);
        // Signed integers are spread linearly over -1 to 1 and then clamped. 2147483647 gives
        // 4294967295 / 4294967295 = 1, and -2147483648 gives -1, which becomes 0. The sum is done
        // in double because a float cannot hold 32 bits exactly.
        if (isBorder)
            for (int k = 0; k < 4; k++)
                border[k] = Clamp01(float((2.0 * double(i[k]) + 1.0) / 4294967295.0));
        break;
    }
    case kFormIiv: {
        const int32_t *i = static_cast<const int32_t *>(raw);
        v = float(i[0]);
        // The pure integer forms keep the number itself, neither scaled nor clamped, so 255 is
        // stored as 255.0.
        if (isBorder)
            for (int k = 0; k < 4; k++)
                border[k] = float(i[k]);
        break;
    }
    case kFormIuiv: {
        const uint32_t *u = static_cast<const uint32_t *>(raw);
        v = float(u[0]);
        if (isBorder)
            for (int k = 0; k < 4; k++)
                border[k] = float(u[k]);
        break;
    }
    }
    // The flush comes before any parameter changes, so that vertex work gathered so far does not
    // meet the new values.
    __glFlushVertexWork(gc);

    // The object may belong to several contexts, so its parameters, flags and version change under
    // the share lock, which is held to the end of the function.
    __GlShareLockScope lock(gc);
    // An active unit beyond the texture units falls back to unit 0, which keeps the index inside
    // the array. The queries below do the same.
    __GlTextureObject *t = gc->texture.boundTextures[gc->activeTexture < kGlTexUnits ? gc->activeTexture : 0][kind];
    if (!t)
        return;
    const uint32_t bit = BitOf(pname);
    // The list names every unit the object was ever bound at, so each node is checked against what
    // this context has bound there now. Units that have moved on to another object are passed
    // over.
    for (const __GlTexUserNode *n = t->boundUnits; n; n = n->next) {
        const uint32_t unit = uint32_t(n->key);
        if (unit >= kGlTexUnits || gc->texture.boundTextures[unit][kind] != t)
            continue;
        // The check comes before anything is written, so a refused value changes no parameter,
        // marks no unit and leaves the version alone.
        const Checked c = Check(gc, pname, kind, v);
        if (c.error) {
            __glSetError(c.error);
            continue;
        }
        __GlTexBinding &b = gc->texture.units[unit].bindings[kind];
        // The old filter has to be read before the store. When the object sits at several units,
        // the second pass finds the new filter already in place and does not repeat the work
        // below.
        const uint32_t oldMin = t->params.minFilter;
        Store(t->params, pname, c, border);
        Store(b.params, pname, c, border);
        __glMarkUnitDirty(gc->dirty, unit, 0, bit);
        // These parameters decide which levels are used, so the effective maximum level is worked
        // out again and the remembered completeness is dropped. Setting the same filter again
        // keeps both.
        if ((pname == gl::GL_TEXTURE_MIN_FILTER && t->params.minFilter != oldMin) ||
            pname == gl::GL_TEXTURE_BASE_LEVEL || pname == gl::GL_TEXTURE_MAX_LEVEL) {
            __glUpdateEffectiveMaxLevel(t);
            t->flags &= ~(kGlTexCompletenessKnown | kGlTexComplete);
        }
        // The version rises once for each unit written, so an object held at two units goes from 5
        // to 7. Another context that shares the object notices the difference in
        // __glRefreshStaleTextureCopies.
        t->paramVersion++;
    }
    // Every copy of this context now holds the object's parameters.
    for (const __GlTexUserNode *n = t->boundUnits; n; n = n->next) {
        const uint32_t unit = uint32_t(n->key);
        if (unit < kGlTexUnits && gc->texture.boundTextures[unit][kind] == t)
            gc->texture.units[unit].bindings[kind].paramVersion = t->paramVersion;
    }
}

void WINAPI TexParameterfv(uint32_t target, uint32_t pname, const float *params)
{
    SetParameter(kFormFv, target, pname, params);
}
void WINAPI TexParameterf(uint32_t target, uint32_t pname, float param)
{
    const float v[4] = {param, 0, 0, 0}; // the border colour is refused, but the body reads four
    SetParameter(kFormF, target, pname, v);
}
// This form scales the border colour from the signed integer range, whereas TexParameterIiv stores
// the integers as they are.
void WINAPI TexParameteriv(uint32_t target, uint32_t pname, const int32_t *params)
{
    SetParameter(kFormIv, target, pname, params);
}
void WINAPI TexParameteri(uint32_t target, uint32_t pname, int32_t param)
{
    // Padded to four values for the same reason as in TexParameterf.
    const int32_t v[4] = {param, 0, 0, 0};
    SetParameter(kFormI, target, pname, v);
}
void WINAPI TexParameterIiv(uint32_t target, uint32_t pname, const int32_t *params)
{
    SetParameter(kFormIiv, target, pname, params);
}
void WINAPI TexParameterIuiv(uint32_t target, uint32_t pname, const uint32_t *params)
{
    SetParameter(kFormIuiv, target, pname, params);
}

// Query destination forms.
enum Out : uint32_t { kOutF, kOutI, kOutIi, kOutIui };

// One value of a query: a float with its kind.
void Put(Out out, void *dst, uint32_t index, double value, bool isEnum)
{
    // Values arrive as double, which holds every 32-bit token and level exactly. Tokens are
    // converted directly, so GL_LINEAR reads back as 9729 or 9729.0, while numbers bound for a
    // signed integer are limited to its range.
    switch (out) {
    case kOutF:
        static_cast<float *>(dst)[index] = isEnum ? float(uint32_t(value)) : float(value);
        break;
    case kOutI:
    case kOutIi:
        static_cast<int32_t *>(dst)[index] = isEnum ? int32_t(uint32_t(value)) : __glSaturateToInt32(value);
        break;
    case kOutIui:
        static_cast<uint32_t *>(dst)[index] =
            isEnum ? uint32_t(value) : uint32_t(__glSaturateToInt32(value));
        break;
    }
}

// Answers from the object bound at the active unit, not from the unit's copy, so a change made by
// a sharing context shows even before this context refreshes its copy.
void GetParameter(Out out, uint32_t target, uint32_t pname, void *dst)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    // The queries take the array targets in all forms, unlike the integer setters.
    const int32_t kind = KindOf(target, false);
    if (kind < 0) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    if ((pname == gl::GL_TEXTURE_PRIORITY || pname == gl::GL_GENERATE_MIPMAP) && __glIsForwardCompatible(gc)) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    const uint32_t unit = gc->activeTexture < kGlTexUnits ? gc->activeTexture : 0;
    const __GlTextureObject *t = gc->texture.boundTextures[unit][kind];
    // With no object or no destination the query ends before the name is looked at.
    if (!t || !dst)
        return;
    const __GlTexParams &p = t->params;
    switch (pname) {
    case gl::GL_TEXTURE_WRAP_S: return Put(out, dst, 0, p.wrapS, true);
    case gl::GL_TEXTURE_WRAP_T: return Put(out, dst, 0, p.wrapT, true);
    case gl::GL_TEXTURE_WRAP_R: return Put(out, dst, 0, p.wrapR, true);
    case gl::GL_TEXTURE_MIN_FILTER: return Put(out, dst, 0, p.minFilter, true);
    case gl::GL_TEXTURE_MAG_FILTER: return Put(out, dst, 0, p.magFilter, true);
    case gl::GL_DEPTH_TEXTURE_MODE: return Put(out, dst, 0, p.depthTextureMode, true);
    case gl::GL_TEXTURE_COMPARE_MODE: return Put(out, dst, 0, p.compareMode, true);
    case gl::GL_TEXTURE_COMPARE_FUNC: return Put(out, dst, 0, p.compareFunc, true);
    case gl::GL_TEXTURE_BASE_LEVEL: return Put(out, dst, 0, p.baseLevel, false);
    case gl::GL_TEXTURE_MAX_LEVEL: return Put(out, dst, 0, p.maxLevel, false);
    case gl::GL_TEXTURE_PRIORITY: return Put(out, dst, 0, p.priority, false);
    case gl::GL_TEXTURE_MIN_LOD: return Put(out, dst, 0, p.minLod, false);
    case gl::GL_TEXTURE_MAX_LOD: return Put(out, dst, 0, p.maxLod, false);
    case gl::GL_TEXTURE_LOD_BIAS: return Put(out, dst, 0, p.lodBias, false);
    case gl::GL_TEXTURE_MAX_ANISOTROPY_EXT: return Put(out, dst, 0, p.maxAnisotropy, false);
    case gl::GL_GENERATE_MIPMAP: return Put(out, dst, 0, p.generateMipmap ? 1.0 : 0.0, false);
    case gl::GL_TEXTURE_RESIDENT:
        // The only answer that comes from the back end and not from the parameter block. Any
        // nonzero result is reported as 1.
        return Put(out, dst, 0, __glTexHwCall(gc, kGlHwTextureResident, t) ? 1.0 : 0.0, false);
    case gl::GL_TEXTURE_BORDER_COLOR: {
        // The integer setters can store components outside 0 to 1, so with query clamping on they
        // are limited before they are returned.
        const bool clamp = __glIsQueryColorClamped(gc);
        for (uint32_t k = 0; k < 4; k++) {
            const float c = clamp ? Clamp01(p.borderColor[k]) : p.borderColor[k];
            // Only the plain integer query scales the colour, reversing the setter's mapping. 1.0
            // gives (4294967295 - 1) / 2 = 2147483647, and 0.0 gives -0.5, which truncates to 0.
            // Double is needed to keep the top value exact.
            if (out == kOutI)
                Put(out, dst, k, std::trunc((double(c) * 4294967295.0 - 1.0) / 2.0), false);
            else
                Put(out, dst, k, c, false);
        }
        return;
    }
    default:
        __glSetError(GL_INVALID_ENUM);
        return;
    }
}

void WINAPI GetTexParameterfv(uint32_t target, uint32_t pname, float *params)
{
    GetParameter(kOutF, target, pname, params);
}
void WINAPI GetTexParameteriv(uint32_t target, uint32_t pname, int32_t *params)
{
    GetParameter(kOutI, target, pname, params);
}
// Returns border components as plain numbers, so 255 set through TexParameterIiv reads back as 255
// unless query clamping limits it.
void WINAPI GetTexParameterIiv(uint32_t target, uint32_t pname, int32_t *params)
{
    GetParameter(kOutIi, target, pname, params);
}
void WINAPI GetTexParameterIuiv(uint32_t target, uint32_t pname, uint32_t *params)
{
    GetParameter(kOutIui, target, pname, params);
}

// The object and face a level query reads, with whether the target is one
// of the proxies whose compressed size is refused.
struct LevelTarget {
    const __GlTextureObject *object;
    // Nonzero only for the five cube map faces after positive X.
    int32_t face;
    bool refusesCompressedSize;
};

// Turns a level query's target into an object and a face. A false answer means the target is not
// valid for level queries; a true answer can still carry a null object when nothing is bound,
// which the caller has to handle.
bool ResolveLevelTarget(const __GlContext *gc, uint32_t target, LevelTarget &out)
{
    const uint32_t unit = gc->activeTexture < kGlTexUnits ? gc->activeTexture : 0;
    const __GlTextureState &s = gc->texture;
    out = {nullptr, 0, false};
    // The unsigned subtraction wraps for targets below the first face, so one comparison finds all
    // six. GL_TEXTURE_2D (0x0DE1) gives 0xFFFF88CC and is passed on, while the negative X face
    // gives 1.
    const uint32_t face = target - gl::GL_TEXTURE_CUBE_MAP_POSITIVE_X;
    if (face < 6) {
        out.object = s.boundTextures[unit][kGlTexCubeMap];
        out.face = int32_t(face);
        return true;
    }
    switch (target) {
    // The whole cube map names no single face, so a level query has to name one of the six.
    case gl::GL_TEXTURE_CUBE_MAP:
    case gl::GL_TEXTURE_BUFFER:
        return false;
    // Proxies come straight from the context whatever unit is active, because they are never
    // bound.
    case gl::GL_PROXY_TEXTURE_1D: out = {&s.proxyTextures[kGlTex1D], 0, true}; return true;
    case gl::GL_PROXY_TEXTURE_2D: out = {&s.proxyTextures[kGlTex2D], 0, true}; return true;
    case gl::GL_PROXY_TEXTURE_3D: out = {&s.proxyTextures[kGlTex3D], 0, true}; return true;
    case gl::GL_PROXY_TEXTURE_RECTANGLE: out = {&s.proxyTextures[kGlTexRectangle], 0, true}; return true;
    case gl::GL_PROXY_TEXTURE_CUBE_MAP: out = {&s.proxyTextures[kGlTexCubeMap], 0, true}; return true;
    case gl::GL_PROXY_TEXTURE_1D_ARRAY: out = {&s.proxyTextures[kGlTex1DArray], 0, false}; return true;
    case gl::GL_PROXY_TEXTURE_2D_ARRAY: out = {&s.proxyTextures[kGlTex2DArray], 0, false}; return true;
    default: {
        const int32_t kind = KindOf(target, false);
        if (kind < 0 || kind == kGlTexCubeMap)
            return false;
        // The face stays 0 here, so an array texture is described by its first layer.
        out.object = s.boundTextures[unit][kind];
        return true;
    }
    }
}

// Judges the level, then the target, then the name, and finds the level record on the way. The
// float and integer queries share this body and differ only in the final store.
void GetLevelParameter(bool asFloat, uint32_t target, int32_t level, uint32_t pname, void *dst)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (level < 0 || uint32_t(level) >= gc->limits.mipmapLevels) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    LevelTarget lt;
    if (!ResolveLevelTarget(gc, target, lt)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    const __GlTexLevel *lv = nullptr;
    // The record is used only when object, face and level all exist, since the context's level
    // limit alone does not prove that this object has that many.
    if (lt.object && lt.object->faces && lt.face < lt.object->faceCount && level < lt.object->levelCount)
        lv = &lt.object->faces[lt.face][level];
    // Stands in for a level that has no record, and is built once on the first query. Its
    // requested format of 1 matches what __glInitTextureObject gives an undefined level, so both
    // cases answer alike: size 0 and internal format 1.
    static const __GlTexLevel kEmpty = [] {
        __GlTexLevel l{};
        l.requestedFormat = 1;
        return l;
    }();
    if (!lv)
        lv = &kEmpty;
    // A level without an image may have no format record, and then every channel size and type
    // reads as 0.
    const __GlTexFormat *f = lv->format;
    // Channel order of the format record: red, green, blue, alpha, depth,
    // stencil, luminance, intensity.
    auto bits = [f](int ch) { return f ? int64_t(f->channelBits[ch]) : 0; };
    auto kindOf = [f](int ch) { return f ? int64_t(f->channelKind[ch]) : 0; };
    // Wide enough for both the unsigned format values and the signed sizes that the cases assign.
    int64_t value;
    switch (pname) {
    case gl::GL_TEXTURE_WIDTH: value = lv->width; break;
    case gl::GL_TEXTURE_HEIGHT: value = lv->height; break;
    case gl::GL_TEXTURE_DEPTH: value = lv->depth; break;
    case gl::GL_TEXTURE_INTERNAL_FORMAT: value = lv->requestedFormat; break;
    case gl::GL_TEXTURE_BORDER: value = lv->border; break;
    case gl::GL_TEXTURE_RED_SIZE: value = bits(0); break;
    case gl::GL_TEXTURE_GREEN_SIZE: value = bits(1); break;
    case gl::GL_TEXTURE_BLUE_SIZE: value = bits(2); break;
    case gl::GL_TEXTURE_ALPHA_SIZE: value = bits(3); break;
    case gl::GL_TEXTURE_DEPTH_SIZE: value = bits(4); break;
    case gl::GL_TEXTURE_STENCIL_SIZE: value = bits(5); break;
    case gl::GL_TEXTURE_LUMINANCE_SIZE: value = bits(6); break;
    case gl::GL_TEXTURE_INTENSITY_SIZE: value = bits(7); break;
    case gl::GL_TEXTURE_SHARED_SIZE: value = f ? f->sharedExponentBits : 0; break;
    case gl::GL_TEXTURE_RED_TYPE: value = kindOf(0); break;
    case gl::GL_TEXTURE_GREEN_TYPE: value = kindOf(1); break;
    case gl::GL_TEXTURE_BLUE_TYPE: value = kindOf(2); break;
    case gl::GL_TEXTURE_ALPHA_TYPE: value = kindOf(3); break;
    case gl::GL_TEXTURE_DEPTH_TYPE: value = kindOf(4); break;
    // Channel 5 is skipped among the types because stencil has a size query but no type query.
    case gl::GL_TEXTURE_LUMINANCE_TYPE: value = kindOf(6); break;
    case gl::GL_TEXTURE_INTENSITY_TYPE: value = kindOf(7); break;
    case gl::GL_TEXTURE_COMPRESSED: value = lv->compressed ? 1 : 0; break;
    case gl::GL_TEXTURE_COMPRESSED_IMAGE_SIZE:
        // An uncompressed level has no compressed size to report, so asking for it is an error and
        // not a 0.
        if (lt.refusesCompressedSize || !lv->compressed) {
            __glSetError(GL_INVALID_OPERATION);
            return;
        }
        value = lv->compressedSize;
        break;
    default:
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // Tested last, so a wrong name is still recorded as an error when the destination is null.
    if (!dst)
        return;
    if (asFloat)
        *static_cast<float *>(dst) = float(value);
    else
        *static_cast<int32_t *>(dst) = int32_t(value);
}

void WINAPI GetTexLevelParameterfv(uint32_t target, int32_t level, uint32_t pname, float *params)
{
    GetLevelParameter(true, target, level, pname, params);
}
void WINAPI GetTexLevelParameteriv(uint32_t target, int32_t level, uint32_t pname, int32_t *params)
{
    GetLevelParameter(false, target, level, pname, params);
}

} // namespace gl_tex_params

// Compares versions for the one kind each unit samples. Other stale bindings wait until their kind
// is sampled, which spares copying parameters that nobody reads.
void __glRefreshStaleTextureCopies(__GlContext *gc)
{
    // A sharing context may have changed an object this context samples:
    // the unit copy is older than the object, so it is taken again.
    for (uint32_t u = 0; u < kGlTexUnits; u++) {
        const uint32_t kind = gc->applied.effectiveKind[u]; // 1-based, 0 when nothing is sampled
        if (kind == 0 || kind > kGlTexKinds)
            continue;
        const __GlTextureObject *t = gc->texture.boundTextures[u][kind - 1];
        __GlTexBinding &b = gc->texture.units[u].bindings[kind - 1];
        // Default objects are embedded in this context, so no sharing context can change them and
        // their copies need no refresh. Equal versions mean the copy is current.
        if (!t || t->name == 0 || b.paramVersion == t->paramVersion)
            continue;
        // Setters write under the same lock, so the parameters and the version copied here belong
        // together.
        __GlShareLockScope lock(gc);
        b.params = t->params;
        b.paramVersion = t->paramVersion;
        // The version tells that something changed but not what, so every parameter of the unit is
        // marked.
        __glMarkUnitDirty(gc->dirty, u, 0, kGlUnitAllParameters);
    }
}

const __GlEntryTable &__glTextureParameterEntries()
{
    using namespace gl_tex_params;
    // The rows are static, so they are built on the first call and outlive it. A setter or query
    // added above needs its own row here to appear in the table.
    static const __GlEntryRow rows[] = {
        GL_ENTRY(TexParameterf, TexParameterf),
        GL_ENTRY(TexParameterfv, TexParameterfv),
        GL_ENTRY(TexParameteri, TexParameteri),
        GL_ENTRY(TexParameteriv, TexParameteriv),
        GL_ENTRY(TexParameterIiv, TexParameterIiv),
        GL_ENTRY(TexParameterIuiv, TexParameterIuiv),
        GL_ENTRY(GetTexParameterfv, GetTexParameterfv),
        GL_ENTRY(GetTexParameteriv, GetTexParameteriv),
        GL_ENTRY(GetTexParameterIiv, GetTexParameterIiv),
        GL_ENTRY(GetTexParameterIuiv, GetTexParameterIuiv),
        GL_ENTRY(GetTexLevelParameterfv, GetTexLevelParameterfv),
        GL_ENTRY(GetTexLevelParameteriv, GetTexLevelParameteriv),
    };
    return __glEntryTableOf("texture parameters", rows);
}
