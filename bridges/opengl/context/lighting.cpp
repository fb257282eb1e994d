// Lights, the light model, materials and colour material: the setters with
// their argument checks in the order the GL's callers see them, the queries,
// and the colour-material application the colour entry points share.
#include "context/lighting.h"

#include <cstring>

#include "context/context.h"
#include "context/draw_validate.h"
#include "context/entries.h"
#include "context/matrix_math.h"

using namespace gl_light;

namespace gl_lighting
{

// Shading-word marks of a material face and of each parameter.
constexpr uint32_t kFaceFront = 0xFC0, kFaceBack = 0x3F000;
// Each parameter owns one bit in the front range and one six places higher in the back range, so
// ANDing it with a face mask picks that face's bit. Diffuse, 0x20800, gives 0x800 for the front,
// 0x20000 for the back and both for GL_FRONT_AND_BACK. kMatAmbientAndDiffuse is the OR of the two
// single marks.
constexpr uint32_t kMatAmbient = 0x10400, kMatDiffuse = 0x20800, kMatSpecular = 0x4100, kMatEmission = 0x2080,
                   kMatShininess = 0x8200, kMatAmbientAndDiffuse = 0x30C00, kMatColorIndexes = 0x1040;

// Decides which integer values are scaled as colours and which are converted as plain numbers.
// Lights, the light model and materials share it, so position, shininess and colour indexes must
// stay out of the list.
bool IsColourPname(uint32_t pname)
{
    return pname == kAmbient || pname == kDiffuse || pname == kSpecular || pname == kEmission ||
           pname == kAmbientAndDiffuse || pname == kModelAmbient;
}

// An integer colour component to float: (2i + 1) / (2^32 - 1) in extended
// precision, rounded once.
float IntColour(int32_t i)
{
    // The largest int32 maps to exactly 1 and the smallest to exactly -1. Zero does not map to 0
    // but to 1/4294967295, a tiny positive value.
    return float((2.0L * (long double)i + 1.0L) * (1.0L / 4294967295.0L));
}
// The inverse, for the integer queries.
int32_t ColourInt(float c)
{
    // The arithmetic is in double because a float cannot hold 32 significant bits. 1.0 gives
    // 2147483647 and -1.0 gives -2147483648; a stored colour may lie outside that range, hence the
    // saturating conversion.
    return __glSaturateToInt32(((double(c) * 4294967295.0) - 1.0) * 0.5);
}

// The values a light pname takes (0 for an unknown one).
uint32_t LightValueCount(uint32_t pname)
{
    switch (pname) {
    case kAmbient:
    case kDiffuse:
    case kSpecular:
    case kPosition:
        return 4;
    case kSpotDirection:
        return 3;
    case kSpotExponent:
    case kSpotCutoff:
    case kConstantAttenuation:
    case kLinearAttenuation:
    case kQuadraticAttenuation:
        return 1;
    default:
        return 0;
    }
}

bool LightInRange(const __GlContext *gc, uint32_t light)
{
    // The limit is capped at the size of the record array, so an index that passes this test can
    // be used on lighting.lights directly.
    const uint32_t limit = gc->limits.maxLights < kGlLightRecords ? gc->limits.maxLights : kGlLightRecords;
    return light - kLight0 < limit; // unsigned: lights below GL_LIGHT0 wrap far out of range
}

void Copy4(float dst[4], const float src[4])
{
    std::memcpy(dst, src, 4 * sizeof(float));
}

// Stores one light parameter after the checks and the flush.
void SetLight(__GlContext *gc, uint32_t index, uint32_t pname, const float *v)
{
    // Callers have already checked the light index, refused calls inside glBegin/glEnd and
    // flushed. What is left to check here is the pname and the value ranges; a refused value
    // returns before the record or the dirty marks change.
    __GlLight &l = gc->lighting.lights[index];
    uint32_t bit = 0;
    switch (pname) {
    case kAmbient:
        Copy4(l.ambient, v);
        bit = kGlLightAmbient;
        break;
    case kDiffuse:
        Copy4(l.diffuse, v);
        bit = kGlLightDiffuse;
        break;
    case kSpecular:
        Copy4(l.specular, v);
        bit = kGlLightSpecular;
        break;
    case kPosition: {
        // The position as given is kept beside the eye-space one. The eye-space value uses the
        // modelview matrix on top of the stack now, so later matrix changes do not move the light.
        Copy4(l.position, v);
        __GlMatrixEntry *top = gc->transform.modelview.top;
        // An all-zero position has neither a place nor a direction, so the eye position becomes +Z
        // with w 0. This test must come first, because the w 0 branch below would otherwise take
        // it.
        if (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0) {
            const float up[4] = {0, 0, 1, 0};
            Copy4(l.eyePosition, up);
        } else if (v[3] != 0) {
            // A nonzero w means a positional light, which goes through the full matrix,
            // translation included.
            __glTransformPoint(v, top->matrix.m, l.eyePosition);
        } else {
            // A w of 0 means a directional light, which takes the inverse-matrix path instead. The
            // result's w is forced back to 0 so that the light stays directional in eye space.
            float out[4] = {};
            __glTransformByInverseMatrix(gc, top, v, out, true);
            out[3] = 0;
            Copy4(l.eyePosition, out);
        }
        bit = kGlLightPosition;
        break;
    }
    case kSpotDirection: {
        // This pname carries three values, and Lightiv fills only three elements of its array, so
        // v[3] must not be read here. The w of 0 keeps the matrix's translation out of the
        // direction.
        const float d[4] = {v[0], v[1], v[2], 0};
        float e[4];
        __glTransformPoint(d, gc->transform.modelview.top->matrix.m, e);
        e[3] = 0;
        // Both forms are kept: the unnormalised one is what LightValues hands to queries, and the
        // unit-length one is derived from it.
        Copy4(l.eyeSpotDirection, e);
        __glNormalize(l.spotDirection, e);
        l.spotDirection[3] = 0;
        bit = kGlLightSpotDirection;
        break;
    }
    case kSpotExponent:
        // The range test is written as a negated acceptance so that a NaN, which fails every
        // comparison, is refused too. Both ends, 0 and 128, are accepted.
        if (!(v[0] >= 0 && v[0] <= 128)) {
            __glSetError(GL_INVALID_VALUE);
            return;
        }
        l.spotExponent = v[0];
        bit = kGlLightSpotExponent;
        break;
    case kSpotCutoff:
        // 180 is a separate legal value outside the 0 to 90 range: 90 and 180 pass, while 120
        // records GL_INVALID_VALUE.
        if (!(v[0] == 180 || (v[0] >= 0 && v[0] <= 90))) {
            __glSetError(GL_INVALID_VALUE);
            return;
        }
        l.spotCutoff = v[0];
        bit = kGlLightSpotCutoff;
        break;
    case kConstantAttenuation:
    case kLinearAttenuation:
    case kQuadraticAttenuation:
        // Zero is accepted and there is no upper bound; negative values and NaN are refused.
        if (!(v[0] >= 0)) {
            __glSetError(GL_INVALID_VALUE);
            return;
        }
        (pname == kConstantAttenuation ? l.constantAttenuation
                                       : pname == kLinearAttenuation ? l.linearAttenuation : l.quadraticAttenuation) =
            v[0];
        bit = pname == kConstantAttenuation ? kGlLightConstantAttenuation
              : pname == kLinearAttenuation ? kGlLightLinearAttenuation
                                            : kGlLightQuadraticAttenuation;
        break;
    default:
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // Reached only when a value was stored. The mark names both the light and the parameter, so
    // each case above has to set its own bit.
    __glMarkLightDirty(gc->dirty, index, bit);
}

void WINAPI Lightfv(uint32_t light, uint32_t pname, const float *params)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    // The light is checked before the flush but the pname only inside SetLight, so an unknown
    // pname still flushes before it records its error.
    if (!LightInRange(gc, light)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // The flush comes before the store so that vertices already given are drawn with the old light
    // values.
    __glFlushVertexWork(gc);
    SetLight(gc, light - kLight0, pname, params);
}

void WINAPI Lightiv(uint32_t light, uint32_t pname, const int32_t *params)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (!LightInRange(gc, light)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // The count has to be known before params is touched, since it says how many integers the
    // caller supplied. An unknown pname is therefore refused here, before any read or flush.
    const uint32_t n = LightValueCount(pname);
    if (!n) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    float v[4];
    const bool colour = IsColourPname(pname);
    // Colours are scaled to the -1 to 1 range; positions, directions and the scalar parameters
    // keep their numeric value, so a position of 5 becomes 5.0.
    for (uint32_t i = 0; i < n; i++)
        v[i] = colour ? IntColour(params[i]) : float(params[i]);
    __glFlushVertexWork(gc);
    SetLight(gc, light - kLight0, pname, v);
}

void LightScalar(uint32_t light, uint32_t pname, float value)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    // The five single-valued pnames have consecutive values from kSpotExponent to
    // kQuadraticAttenuation, so one range test refuses the vector ones. GL_POSITION through
    // glLightf ends here with GL_INVALID_ENUM.
    if (pname < kSpotExponent || pname > kQuadraticAttenuation || !LightInRange(gc, light)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    __glFlushVertexWork(gc);
    const float v[4] = {value, 0, 0, 0}; // every store reads a whole vector's room
    SetLight(gc, light - kLight0, pname, v);
}

void WINAPI Lightf(uint32_t light, uint32_t pname, float param)
{
    LightScalar(light, pname, param);
}

void WINAPI Lighti(uint32_t light, uint32_t pname, int32_t param)
{
    // A plain conversion is enough because LightScalar refuses the colour pnames, which are the
    // ones that need scaling.
    LightScalar(light, pname, float(param));
}

// The values a light query writes, from the stored record (nullptr for an
// unknown pname).
const float *LightValues(const __GlLight &l, uint32_t pname)
{
    switch (pname) {
    case kAmbient:
        return l.ambient;
    case kDiffuse:
        return l.diffuse;
    case kSpecular:
        return l.specular;
    case kPosition:
        // Queries return the eye-space position, not the one the caller passed in.
        return l.eyePosition;
    case kSpotDirection:
        return l.eyeSpotDirection;
    case kSpotExponent:
        return &l.spotExponent;
    case kSpotCutoff:
        return &l.spotCutoff;
    case kConstantAttenuation:
        return &l.constantAttenuation;
    case kLinearAttenuation:
        return &l.linearAttenuation;
    case kQuadraticAttenuation:
        return &l.quadraticAttenuation;
    default:
        return nullptr;
    }
}

// Shared front half of the light queries. It returns a pointer into the live record and sets count
// only on success; after nullptr the callers leave params untouched.
const float *CheckedLightQuery(uint32_t light, uint32_t pname, uint32_t *count)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return nullptr;
    // The range test runs before the array is indexed. A bad light and a bad pname both end as
    // nullptr and share the one error below.
    const float *v = LightInRange(gc, light) ? LightValues(gc->lighting.lights[light - kLight0], pname) : nullptr;
    if (!v) {
        __glSetError(GL_INVALID_ENUM);
        return nullptr;
    }
    *count = LightValueCount(pname);
    return v;
}

// A light's or material's values as integers: colours as the integer
// colour form, the rest through the saturating query conversion.
void IntegerQuery(uint32_t pname, const float *v, uint32_t n, int32_t *params)
{
    // The same colour test as in the integer setters, so a colour set through an integer call is
    // read back by the inverse formula.
    if (IsColourPname(pname)) {
        for (uint32_t i = 0; i < n; i++)
            params[i] = ColourInt(v[i]);
    } else {
        __glConvertQueryValues(QUERY_FLOAT, QUERY_TYPE_INT, n, v, params);
    }
}

void WINAPI GetLightfv(uint32_t light, uint32_t pname, float *params)
{
    uint32_t n = 0;
    if (const float *v = CheckedLightQuery(light, pname, &n))
        std::memcpy(params, v, n * sizeof(float));
}

void WINAPI GetLightiv(uint32_t light, uint32_t pname, int32_t *params)
{
    uint32_t n = 0;
    const float *v = CheckedLightQuery(light, pname, &n);
    if (!v)
        return;
    IntegerQuery(pname, v, n, params);
}

// ---- Light model ----

void SetLightModel(__GlContext *gc, uint32_t pname, const float *v)
{
    __GlLightingState &s = gc->lighting;
    uint32_t bit;
    switch (pname) {
    case kModelLocalViewer:
        // Any nonzero value, negative or fractional, is stored as 1.
        s.localViewer = v[0] != 0;
        bit = kGlShadeLocalViewer;
        break;
    case kModelTwoSide:
        s.twoSide = v[0] != 0;
        bit = kGlShadeTwoSide;
        break;
    case kModelAmbient:
        Copy4(s.modelAmbient, v);
        bit = kGlShadeModelAmbient;
        break;
    case kModelColorControl: {
        // An enum given as a float is truncated toward zero.
        const double t = double(v[0]);
        // Converting a negative, NaN or too large float to uint32_t is undefined in C++, so those
        // become 0, which matches neither enum and is refused below. 33273.5 truncates to 33273,
        // which is kSingleColor.
        const uint32_t control = t >= 0 && t < 4294967296.0 ? uint32_t(t) : 0;
        if (control != kSingleColor && control != kSeparateSpecularColor) {
            __glSetError(GL_INVALID_ENUM);
            return;
        }
        s.colorControl = control;
        bit = kGlShadeColorControl;
        break;
    }
    default:
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // The error paths return earlier, so a refused call marks nothing.
    __glMarkDirty(gc->dirty, kGlDirtyShading, bit);
}

// The vector flag tells the array forms from the scalar ones. The model ambient needs four values,
// so it is accepted only when vector is true.
bool IsLightModelPname(uint32_t pname, bool vector)
{
    return pname == kModelLocalViewer || pname == kModelTwoSide || pname == kModelColorControl ||
           (vector && pname == kModelAmbient);
}

void WINAPI LightModelfv(uint32_t pname, const float *params)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    // This form leaves the pname check to SetLightModel, so a bad pname flushes first and is
    // refused afterwards. The other three forms go through LightModelChecked, which refuses it
    // before flushing.
    __glFlushVertexWork(gc);
    SetLightModel(gc, pname, params);
}

void LightModelChecked(uint32_t pname, const float *v, bool vector)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (!IsLightModelPname(pname, vector)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    __glFlushVertexWork(gc);
    SetLightModel(gc, pname, v);
}

void WINAPI LightModeliv(uint32_t pname, const int32_t *params)
{
    float v[4] = {};
    const uint32_t n = pname == kModelAmbient ? 4 : 1;
    // For an unknown pname nothing is read from params; v stays zero and LightModelChecked records
    // the error. Only the ambient has four integers to read, the other pnames have one.
    if (IsLightModelPname(pname, true))
        for (uint32_t i = 0; i < n; i++)
            v[i] = pname == kModelAmbient ? IntColour(params[i]) : float(params[i]);
    LightModelChecked(pname, v, true);
}

void WINAPI LightModelf(uint32_t pname, float param)
{
    const float v[4] = {param, 0, 0, 0};
    // Passing false makes GL_LIGHT_MODEL_AMBIENT an error here, since one number cannot supply a
    // colour.
    LightModelChecked(pname, v, false);
}

void WINAPI LightModeli(uint32_t pname, int32_t param)
{
    const float v[4] = {float(param), 0, 0, 0};
    LightModelChecked(pname, v, false);
}

// ---- Materials ----

// The face's mark mask, 0 for a bad face.
uint32_t FaceMask(uint32_t face)
{
    switch (face) {
    case kFront:
        return kFaceFront;
    case kBack:
        return kFaceBack;
    case kFrontAndBack:
        return kFaceFront | kFaceBack;
    default:
        return 0;
    }
}

// The face and pname rules shared by glMaterial and colour material.
void StoreMaterial(__GlContext *gc, uint32_t face, uint32_t pname, const float *v)
{
    // Makes no begin-state test and no flush, because glMaterial is legal between glBegin and
    // glEnd and the callers differ in how they flush. Face and pname are both settled before
    // either material is written, so an error leaves both unchanged.
    const uint32_t mask = FaceMask(face);
    if (!mask) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    uint32_t bits;
    switch (pname) {
    case kAmbient:
        bits = kMatAmbient;
        break;
    case kDiffuse:
        bits = kMatDiffuse;
        break;
    case kSpecular:
        bits = kMatSpecular;
        break;
    case kEmission:
        bits = kMatEmission;
        break;
    case kShininess:
        bits = kMatShininess;
        break;
    case kAmbientAndDiffuse:
        bits = kMatAmbientAndDiffuse;
        break;
    case kColorIndexes:
        bits = kMatColorIndexes;
        break;
    default:
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // A face that was not selected becomes a null entry, which the loop skips; GL_FRONT_AND_BACK
    // writes the same values to both records.
    __GlMaterial *faces[2] = {mask & kFaceFront ? &gc->lighting.front : nullptr,
                              mask & kFaceBack ? &gc->lighting.back : nullptr};
    for (__GlMaterial *m : faces) {
        if (!m)
            continue;
        switch (pname) {
        case kAmbient:
            Copy4(m->ambient, v);
            break;
        case kDiffuse:
            Copy4(m->diffuse, v);
            break;
        case kSpecular:
            Copy4(m->specular, v);
            break;
        case kEmission:
            Copy4(m->emission, v);
            break;
        case kAmbientAndDiffuse:
            Copy4(m->ambient, v);
            Copy4(m->diffuse, v);
            break;
        case kShininess:
            m->shininess = v[0] < 0 ? 0 : v[0] > 128 ? 128 : v[0];
            break;
        case kColorIndexes:
            std::memcpy(m->colorIndexes, v, 3 * sizeof(float));
            break;
        }
    }
    // The AND keeps only the marks of the faces written: shininess, 0x8200, on the back face alone
    // marks 0x8000.
    __glMarkDirty(gc->dirty, kGlDirtyShading, mask & bits);
}

// The flush of glMaterial: only while lighting is on, and inside
// glBegin/glEnd by drawing what was given so far.
void MaterialFlush(__GlContext *gc)
{
    // With lighting off the material is still stored afterwards, only without drawing the pending
    // vertices first.
    if (!gc->enables.lighting)
        return;
    if (gc->beginState == kGlInBegin)
        __glDrawPartialBatch(gc, false);
    else
        __glFlushVertexWork(gc);
}

void MaterialVector(uint32_t face, uint32_t pname, const float *v)
{
    __GlContext *gc = __glCurrentContext();
    // There is no refusal inside glBegin/glEnd here, unlike in the light setters. The flush must
    // precede the store, so that earlier vertices keep the old material.
    MaterialFlush(gc);
    // While the current colour drives this parameter, an explicit value is dropped without an
    // error; storing it would overwrite what colour material wrote.
    if (gc->enables.colorMaterial && __glColorMaterialTracks(gc, pname, face))
        return;
    StoreMaterial(gc, face, pname, v);
}

uint32_t MaterialValueCount(uint32_t pname)
{
    switch (pname) {
    case kShininess:
        return 1;
    case kColorIndexes:
        return 3;
    case kAmbient:
    case kDiffuse:
    case kSpecular:
    case kEmission:
    case kAmbientAndDiffuse:
        return 4;
    default:
        return 0;
    }
}

void WINAPI Materialfv(uint32_t face, uint32_t pname, const float *params)
{
    MaterialVector(face, pname, params);
}

void WINAPI Materialiv(uint32_t face, uint32_t pname, const int32_t *params)
{
    // An unknown pname has a count of 0, so params is not read and the zeroed array goes on to
    // StoreMaterial, which records the error.
    float v[4] = {};
    const uint32_t n = MaterialValueCount(pname);
    const bool colour = IsColourPname(pname);
    for (uint32_t i = 0; i < n; i++)
        v[i] = colour ? IntColour(params[i]) : float(params[i]);
    MaterialVector(face, pname, v);
}

void MaterialScalar(uint32_t face, uint32_t pname, float value)
{
    __GlContext *gc = __glCurrentContext();
    MaterialFlush(gc);
    // Shininess is the only single-valued material parameter. It is also never tracked by colour
    // material, so this path can go straight to StoreMaterial without asking.
    if (pname != kShininess) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    const float v[4] = {value, 0, 0, 0};
    StoreMaterial(gc, face, pname, v);
}

void WINAPI Materialf(uint32_t face, uint32_t pname, float param)
{
    MaterialScalar(face, pname, param);
}

void WINAPI Materiali(uint32_t face, uint32_t pname, int32_t param)
{
    MaterialScalar(face, pname, float(param));
}

const float *CheckedMaterialQuery(uint32_t face, uint32_t pname, uint32_t *count)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return nullptr;
    // A query needs exactly one face, so GL_FRONT_AND_BACK gives a null material and then
    // GL_INVALID_ENUM.
    const __GlMaterial *m = face == kFront ? &gc->lighting.front : face == kBack ? &gc->lighting.back : nullptr;
    const float *v = nullptr;
    if (m) {
        switch (pname) {
        case kAmbient:
            v = m->ambient;
            break;
        case kDiffuse:
            v = m->diffuse;
            break;
        case kSpecular:
            v = m->specular;
            break;
        case kEmission:
            v = m->emission;
            break;
        case kShininess:
            v = &m->shininess;
            break;
        case kColorIndexes:
            v = m->colorIndexes;
            break;
        // GL_AMBIENT_AND_DIFFUSE lands here: it can be set but not queried, as it names two
        // separate values.
        default:
            break;
        }
    }
    if (!v) {
        __glSetError(GL_INVALID_ENUM);
        return nullptr;
    }
    *count = MaterialValueCount(pname);
    return v;
}

void WINAPI GetMaterialfv(uint32_t face, uint32_t pname, float *params)
{
    uint32_t n = 0;
    if (const float *v = CheckedMaterialQuery(face, pname, &n))
        std::memcpy(params, v, n * sizeof(float));
}

void WINAPI GetMaterialiv(uint32_t face, uint32_t pname, int32_t *params)
{
    uint32_t n = 0;
    const float *v = CheckedMaterialQuery(face, pname, &n);
    if (!v)
        return;
    // Shininess and the colour indexes are not colour pnames, so they take the saturating
    // conversion and not the colour scaling.
    IntegerQuery(pname, v, n, params);
}

// ---- Colour material ----

void WINAPI ColorMaterial(uint32_t face, uint32_t mode)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    // FaceMask serves only as a validity test here. Shininess and colour indexes are not accepted
    // as modes, because a colour cannot drive them.
    if (!FaceMask(face) ||
        (mode != kAmbient && mode != kDiffuse && mode != kSpecular && mode != kEmission && mode != kAmbientAndDiffuse)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    __glFlushVertexWork(gc);
    __GlLightingState &s = gc->lighting;
    // A colour may still be waiting in pendingColor. It has to reach the old face and mode before
    // these are overwritten below, or the old target would miss the last colour given while it was
    // tracked.
    if (gc->enables.colorMaterial && (gc->pendingFlags & kGlPendingColor)) {
        // The old target receives the last colour given.
        Copy4(gc->currentColor, gc->pendingColor);
        // Clearing the flag records that the pending colour has been moved into currentColor.
        gc->pendingFlags &= uint16_t(~kGlPendingColor);
        __glApplyColorMaterial(gc, s.colorMaterialFace, s.colorMaterialMode, gc->currentColor);
    }
    s.colorMaterialFace = face;
    s.colorMaterialMode = mode;
    // The new target takes on the current colour at once, without waiting for the next colour
    // call. While colour material is disabled, only the face and mode are remembered.
    if (gc->enables.colorMaterial)
        __glApplyColorMaterial(gc, face, mode, gc->currentColor);
    // StoreMaterial marks just the material values it writes, so the change of face or mode needs
    // its own mark, also when colour material is disabled.
    __glMarkDirty(gc->dirty, kGlDirtyShading, kGlShadeColorMaterialMode);
}

} // namespace gl_lighting

void __glApplyColorMaterial(__GlContext *gc, uint32_t face, uint32_t pname, const float colour[4])
{
    // Gives the colour entry points the same store as glMaterial. A mode of GL_AMBIENT_AND_DIFFUSE
    // writes the colour to both parameters.
    gl_lighting::StoreMaterial(gc, face, pname, colour);
}

bool __glColorMaterialTracks(const __GlContext *gc, uint32_t pname, uint32_t face)
{
    // ColorMaterial accepts no shininess mode, so the comparison below could not match anyway.
    if (pname == kShininess)
        return false;
    const __GlLightingState &s = gc->lighting;
    const bool faceMatches = face == s.colorMaterialFace || s.colorMaterialFace == kFrontAndBack;
    // A combined mode also covers its two halves: with GL_AMBIENT_AND_DIFFUSE tracked, a call that
    // sets only GL_DIFFUSE matches.
    const bool modeMatches = pname == s.colorMaterialMode ||
                             (s.colorMaterialMode == kAmbientAndDiffuse && (pname == kAmbient || pname == kDiffuse));
    return faceMatches && modeMatches;
}

void __glInitLightingState(__GlContext *gc)
{
    // Fills in values only and sets no dirty marks.
    __GlLightingState &s = gc->lighting;
    s.colorMaterialFace = kFrontAndBack;
    s.colorMaterialMode = kAmbientAndDiffuse;
    s.shadeModel = kSmooth;
    const float ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
    std::memcpy(s.modelAmbient, ambient, sizeof ambient);
    s.localViewer = s.twoSide = 0;
    s.colorControl = kSingleColor;
    // Both faces start alike: dim grey ambient, lighter grey diffuse, black specular and emission,
    // shininess 0 and colour indexes 0, 1, 1.
    for (__GlMaterial *m : {&s.front, &s.back}) {
        *m = __GlMaterial{{0.2f, 0.2f, 0.2f, 1.0f}, {0.8f, 0.8f, 0.8f, 1.0f}, {0, 0, 0, 1}, {0, 0, 0, 1}, 0, {0, 1, 1}};
    }
    for (uint32_t i = 0; i < kGlLightRecords; i++) {
        // Only light 0 starts with white diffuse and specular; the other lights start black in
        // both.
        const float on = i == 0 ? 1.0f : 0.0f;
        // The initialisers follow the field order of __GlLight. As every field is a float or a
        // float array, swapping two of the same shape there would still compile and put defaults
        // in the wrong place. The defaults are a directional light along +Z, a spot direction of
        // -Z, cutoff 180 and constant attenuation 1.
        s.lights[i] = __GlLight{{0, 0, 0, 1},    {on, on, on, 1}, {on, on, on, 1}, {0, 0, 1, 0},
                                {0, 0, 1, 0},    {0, 0, -1, 0},   {0, 0, -1, 0},   0,
                                180,             1,               0,               0};
    }
}

const __GlEntryTable &__glLightingEntries()
{
    using namespace gl_lighting;
    // The rows are static, so they are set up once and outlive the call. A new entry point in this
    // group needs a row here as well as its function.
    static const __GlEntryRow rows[] = {
        GL_ENTRY(Lightf, Lightf),
        GL_ENTRY(Lightfv, Lightfv),
        GL_ENTRY(Lighti, Lighti),
        GL_ENTRY(Lightiv, Lightiv),
        GL_ENTRY(GetLightfv, GetLightfv),
        GL_ENTRY(GetLightiv, GetLightiv),
        GL_ENTRY(LightModelf, LightModelf),
        GL_ENTRY(LightModelfv, LightModelfv),
        GL_ENTRY(LightModeli, LightModeli),
        GL_ENTRY(LightModeliv, LightModeliv),
        GL_ENTRY(Materialf, Materialf),
        GL_ENTRY(Materialfv, Materialfv),
        GL_ENTRY(Materiali, Materiali),
        GL_ENTRY(Materialiv, Materialiv),
        GL_ENTRY(GetMaterialfv, GetMaterialfv),
        GL_ENTRY(GetMaterialiv, GetMaterialiv),
        GL_ENTRY(ColorMaterial, ColorMaterial),
    };
    return __glEntryTableOf("lighting", rows);
}
