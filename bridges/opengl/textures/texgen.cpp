// Texture coordinate generation of the active unit: glTexGen{d,dv,f,fv,i,iv}
// and glGetTexGen{dv,fv,iv}. The eye plane is kept as given times the
// inverse modelview of the time of the call.
#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "context/matrix_math.h"
#include "context/transform.h"
#include "textures/internal.h"
#include "textures/objects.h"

namespace gl_tex_gen
{

// The coordinates count S, T, R, Q as 0 to 3. The linear modes work for each of them, a sphere map
// yields only S and T, and the normal and reflection maps yield S, T and R.
bool ModeAccepted(uint32_t coord, uint32_t mode)
{
    switch (mode) {
    case gl::GL_EYE_LINEAR:
    case gl::GL_OBJECT_LINEAR:
        return true;
    case gl::GL_SPHERE_MAP:
        return coord <= 1;
    case gl::GL_NORMAL_MAP:
    case gl::GL_REFLECTION_MAP:
        return coord <= 2;
    default:
        return false;
    }
}

// The setter body; `v` holds one value (the mode forms) or four.
void SetGen(bool scalar, uint32_t coordEnum, uint32_t pname, const float *v)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    // A plane has four components, so the scalar forms can set only the mode.
    if (scalar && pname != gl::GL_TEXTURE_GEN_MODE) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // The flush comes ahead of the coordinate check, so even a call with a bad coordinate sends
    // out the queued vertex work.
    __glFlushVertexWork(gc);
    // An enum below GL_S wraps to a huge unsigned value, so the single comparison with 4 refuses
    // both sides of the range.
    const uint32_t coord = coordEnum - gl::GL_S;
    if (coord >= 4) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    const uint32_t unitIndex = gc->activeTexture;
    if (unitIndex >= kGlTexUnits)
        return;
    // Marked before the pname and the mode are judged.
    __glMarkUnitDirty(gc->dirty, unitIndex, kGlUnitTexGenModeS << coord);
    // Done once per context, by the first call for S, T or R; Q alone does not trigger it.
    if (coord < 3 && !gc->texture.texGenArraysInstalled) {
        // The general array-drawing entries come with the vertex front end;
        // the flag records that this context asked for them.
        gc->texture.texGenArraysInstalled = 1;
        WGL_NOT_BUILT("the general array-drawing entries for coordinate generation");
    }
    __GlTexGen &g = gc->texture.units[unitIndex].texGen[coord];
    if (pname != gl::GL_TEXTURE_GEN_MODE && pname != gl::GL_OBJECT_PLANE && pname != gl::GL_EYE_PLANE) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // SetGenFrom passes null for a call it expects to be refused, or when the client pointer is
    // null. The checks above have recorded any error by now, and nothing is stored.
    if (!v)
        return;
    switch (pname) {
    case gl::GL_TEXTURE_GEN_MODE: {
        const uint32_t mode = uint32_t(__glSaturateToInt32(v[0]));
        if (!ModeAccepted(coord, mode)) {
            __glSetError(GL_INVALID_ENUM);
            return;
        }
        g.mode = mode;
        // The vertex input mask's copy: whether the normal is read may change.
        if (unitIndex < 8 && coord < 3 && gc->batch.inputs.texGenMode[unitIndex][coord] != mode) {
            gc->batch.inputs.texGenMode[unitIndex][coord] = mode;
            // Raised only when the mode really changes, so setting the same mode again does not
            // make the mask stale.
            gc->batch.inputMaskStale = 1;
        }
        return;
    }
    case gl::GL_OBJECT_PLANE:
        for (int k = 0; k < 4; k++)
            g.objectPlane[k] = v[k];
        return;
    case gl::GL_EYE_PLANE: {
        // plane x M^-1 as a row vector is (M^-1)^T applied to the plane.
        __GlMatrixEntry *mv = gc->transform.modelview.top;
        // Without a modelview matrix the plane is kept as given, the same result an identity
        // matrix would give.
        if (!mv) {
            for (int k = 0; k < 4; k++)
                g.eyePlane[k] = v[k];
            return;
        }
        float out[4];
        __glTransformByInverseMatrix(gc, mv, v, out, false);
        for (int k = 0; k < 4; k++)
            g.eyePlane[k] = out[k];
        return;
    }
    default:
        __glSetError(GL_INVALID_ENUM);
        return;
    }
}

// Converts the client's values to floats and hands them to SetGen, which does all the checking and
// storing. The count is what a vector form carries for a plane.
template <typename T> void SetGenFrom(bool scalar, uint32_t coord, uint32_t pname, const T *p, uint32_t count)
{
    // Nothing is read for a call its coordinate or pname refuses.
    const bool known = pname == gl::GL_TEXTURE_GEN_MODE || pname == gl::GL_OBJECT_PLANE || pname == gl::GL_EYE_PLANE;
    // The client pointer is not followed here; SetGen repeats the coordinate and pname tests and
    // records the error itself.
    if (!p || coord - gl::GL_S >= 4 || !known) {
        SetGen(scalar, coord, pname, nullptr);
        return;
    }
    float v[4] = {};
    // The mode is one value even in the vector forms. Reading four there would run past the end of
    // an application's single variable.
    const uint32_t n = pname == gl::GL_TEXTURE_GEN_MODE || scalar ? 1 : count;
    for (uint32_t k = 0; k < n; k++)
        v[k] = float(p[k]);
    SetGen(scalar, coord, pname, v);
}

void WINAPI TexGend(uint32_t coord, uint32_t pname, double param)
{
    SetGenFrom(true, coord, pname, &param, 1);
}
void WINAPI TexGendv(uint32_t coord, uint32_t pname, const double *params)
{
    SetGenFrom(false, coord, pname, params, 4);
}
void WINAPI TexGenf(uint32_t coord, uint32_t pname, float param)
{
    SetGenFrom(true, coord, pname, &param, 1);
}
void WINAPI TexGenfv(uint32_t coord, uint32_t pname, const float *params)
{
    SetGenFrom(false, coord, pname, params, 4);
}
void WINAPI TexGeni(uint32_t coord, uint32_t pname, int32_t param)
{
    SetGenFrom(true, coord, pname, &param, 1);
}
void WINAPI TexGeniv(uint32_t coord, uint32_t pname, const int32_t *params)
{
    SetGenFrom(false, coord, pname, params, 4);
}

// Query forms.
enum Out : uint32_t { kOutD, kOutF, kOutI };

// The common body of the three queries. Coordinate and pname are judged before the destination, so
// a bad enum is reported even when the pointer is null.
void GetGen(Out out, uint32_t coordEnum, uint32_t pname, void *dst)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    const uint32_t coord = coordEnum - gl::GL_S;
    if (coord >= 4 ||
        (pname != gl::GL_TEXTURE_GEN_MODE && pname != gl::GL_OBJECT_PLANE && pname != gl::GL_EYE_PLANE)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    if (!dst || gc->activeTexture >= kGlTexUnits)
        return;
    const __GlTexGen &g = gc->texture.units[gc->activeTexture].texGen[coord];
    // The mode writes one element and a plane writes four, so the caller's buffer must match the
    // pname.
    if (pname == gl::GL_TEXTURE_GEN_MODE) {
        switch (out) {
        case kOutD: *static_cast<double *>(dst) = double(g.mode); break;
        case kOutF: *static_cast<float *>(dst) = float(g.mode); break;
        case kOutI: *static_cast<int32_t *>(dst) = int32_t(g.mode); break;
        }
        return;
    }
    // The eye plane comes back in its stored, transformed form. With a modelview that translates
    // by -5 along z, a plane set as (0, 0, 1, 0) reads back as (0, 0, 1, 5), and later changes of
    // the matrix do not alter it.
    const float *plane = pname == gl::GL_OBJECT_PLANE ? g.objectPlane : g.eyePlane;
    for (int k = 0; k < 4; k++) {
        switch (out) {
        case kOutD: static_cast<double *>(dst)[k] = double(plane[k]); break;
        case kOutF: static_cast<float *>(dst)[k] = plane[k]; break;
        // A plane component outside the int range saturates instead of overflowing in the
        // conversion.
        case kOutI: static_cast<int32_t *>(dst)[k] = __glSaturateToInt32(plane[k]); break;
        }
    }
}

void WINAPI GetTexGendv(uint32_t coord, uint32_t pname, double *params)
{
    GetGen(kOutD, coord, pname, params);
}
void WINAPI GetTexGenfv(uint32_t coord, uint32_t pname, float *params)
{
    GetGen(kOutF, coord, pname, params);
}
void WINAPI GetTexGeniv(uint32_t coord, uint32_t pname, int32_t *params)
{
    GetGen(kOutI, coord, pname, params);
}

} // namespace gl_tex_gen

const __GlEntryTable &__glTextureGenEntries()
{
    using namespace gl_tex_gen;
    // Static, so the rows outlive the call that hands out their table.
    static const __GlEntryRow rows[] = {
        GL_ENTRY(TexGend, TexGend),         GL_ENTRY(TexGendv, TexGendv),       GL_ENTRY(TexGenf, TexGenf),
        GL_ENTRY(TexGenfv, TexGenfv),       GL_ENTRY(TexGeni, TexGeni),         GL_ENTRY(TexGeniv, TexGeniv),
        GL_ENTRY(GetTexGendv, GetTexGendv), GL_ENTRY(GetTexGenfv, GetTexGenfv), GL_ENTRY(GetTexGeniv, GetTexGeniv),
    };
    return __glEntryTableOf("texture coordinate generation", rows);
}
