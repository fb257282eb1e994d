// Raster state: the viewport, depth range and bounds, polygon modes, faces,
// offset and stipple, shade model, line width and stipple, points, the
// scissor box, user clip planes, hints, the render mode and sample coverage.
// Each setter refuses inside glBegin/glEnd, checks, closes pending vertex
// work, stores and marks; the setters with a change check return on an
// unchanged value before closing anything, so batches keep merging. Also the
// window clip box the scissor gives on the draw drawable.
#include "context/raster.h"

#include <algorithm>
#include <cmath>

#include "context/context.h"
#include "context/entries.h"
#include "context/matrix_math.h"
#include "pixels/span.h"

namespace gl_raster
{

// Validates the rasterisation settings an application gives, stores them in the current context
// within the ranges later code relies on, and sets the dirty bits that announce a change. Pending
// vertex work is flushed before a value that affects drawing is overwritten, so vertices already
// issued keep the state they were given under. The init functions fill the same fields with their
// defaults. The scissor setter stores only its rectangle; the window clip box is derived
// separately from that rectangle and the drawable. The table at the end ties the GL names to these
// functions.
constexpr uint32_t GL_CLIP_PLANE0 = 0x3000;
constexpr uint32_t GL_FRONT = 0x0404;
constexpr uint32_t GL_BACK = 0x0405;
constexpr uint32_t GL_FRONT_AND_BACK = 0x0408;
constexpr uint32_t GL_CW = 0x0900;
constexpr uint32_t GL_CCW = 0x0901;
constexpr uint32_t GL_POINT = 0x1B00;
constexpr uint32_t GL_LINE = 0x1B01;
constexpr uint32_t GL_FILL = 0x1B02;
constexpr uint32_t GL_FLAT = 0x1D00;
constexpr uint32_t GL_SMOOTH = 0x1D01;
constexpr uint32_t GL_FEEDBACK = 0x1C01;
constexpr uint32_t GL_SELECT = 0x1C02;
constexpr uint32_t GL_FASTEST = 0x1101;
constexpr uint32_t GL_NICEST = 0x1102;
constexpr uint32_t GL_PERSPECTIVE_CORRECTION_HINT = 0x0C50;
constexpr uint32_t GL_POINT_SMOOTH_HINT = 0x0C51;
constexpr uint32_t GL_LINE_SMOOTH_HINT = 0x0C52;
constexpr uint32_t GL_POLYGON_SMOOTH_HINT = 0x0C53;
constexpr uint32_t GL_FOG_HINT = 0x0C54;
constexpr uint32_t GL_GENERATE_MIPMAP_HINT = 0x8192;
constexpr uint32_t GL_TEXTURE_COMPRESSION_HINT = 0x84EF;
constexpr uint32_t GL_POINT_SIZE_MIN = 0x8126;
constexpr uint32_t GL_POINT_SIZE_MAX = 0x8127;
constexpr uint32_t GL_POINT_FADE_THRESHOLD_SIZE = 0x8128;
constexpr uint32_t GL_POINT_DISTANCE_ATTENUATION = 0x8129;
constexpr uint32_t GL_POINT_SPRITE_COORD_ORIGIN = 0x8CA0;
constexpr uint32_t GL_LOWER_LEFT = 0x8CA1;
constexpr uint32_t GL_UPPER_LEFT = 0x8CA2;

// Clamps in double and narrows last, so 1.5 gives 1 and -0.25 gives 0. Both comparisons are false
// for NaN, which therefore reaches the last branch.
float Clamp01(double v)
{
    return float(v < 0 ? 0.0 : v > 1 ? 1.0 : v); // NaN stays NaN
}

// The three helpers differ only in the dirty group they mark. A kGlRaster bit belongs with this
// one, a kGlPrim bit with the next and a kGlMs bit with the third.
void MarkRaster(__GlContext *gc, uint32_t bits)
{
    __glMarkDirty(gc->dirty, kGlDirtyRaster, bits);
}
void MarkPrimitive(__GlContext *gc, uint32_t bits)
{
    __glMarkDirty(gc->dirty, kGlDirtyPrimitive, bits);
}
void MarkMultisample(__GlContext *gc, uint32_t bits)
{
    __glMarkDirty(gc->dirty, kGlDirtyMultisample, bits);
}

// The size is cut to the context's limits without an error, while the origin is stored as given.
// With a width limit of 16384, a request for 20000 stores 16384. There is no change check, so
// repeating a rectangle still flushes and marks.
void WINAPI Viewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (width < 0 || height < 0) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    __glFlushVertexWork(gc);
    const __GlLimits &l = gc->limits;
    // The limits are unsigned, so they are capped at INT32_MAX before the cast; a larger one would
    // otherwise turn negative and win the outer min.
    gc->viewport = {x, y, std::min(width, int32_t(std::min<uint32_t>(l.maxViewportWidth, INT32_MAX))),
                    std::min(height, int32_t(std::min<uint32_t>(l.maxViewportHeight, INT32_MAX)))};
    MarkRaster(gc, kGlRasterViewport);
}

// Near may be larger than far, which reverses the depth mapping, so the two are clamped separately
// and their order is not tested as it is in DepthBounds.
void WINAPI DepthRange(double zNear, double zFar)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    gc->raster.depthNear = Clamp01(zNear);
    gc->raster.depthFar = Clamp01(zFar);
    MarkRaster(gc, kGlRasterDepthRange);
}

void WINAPI DepthBounds(double zMin, double zMax)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    // The order is tested on the clamped values: 1.5 and 1.2 both become 1 and are accepted, while
    // 0.8 and 0.3 are refused and the old bounds stay.
    const float lo = Clamp01(zMin), hi = Clamp01(zMax);
    if (lo > hi) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    __glFlushVertexWork(gc);
    gc->raster.depthBoundsMin = lo;
    gc->raster.depthBoundsMax = hi;
    MarkRaster(gc, kGlRasterDepthBounds);
}

void WINAPI Scissor(int32_t x, int32_t y, int32_t width, int32_t height)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    int32_t *box = gc->raster.scissor;
    // This can come before the sign check because the setter stores no negative size, so a
    // negative request does not match what it stored.
    if (box[0] == x && box[1] == y && box[2] == width && box[3] == height)
        return; // unchanged: no check, no flush
    if (width < 0 || height < 0) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    __glFlushVertexWork(gc);
    box[0] = x, box[1] = y, box[2] = width, box[3] = height;
    MarkRaster(gc, kGlRasterScissor);
}

// The equation is transformed with the modelview matrix current at the call, so later matrix
// changes leave the stored plane as it is.
void WINAPI ClipPlane(uint32_t plane, const double *equation)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    const uint32_t i = plane - GL_CLIP_PLANE0; // below the base wraps past the limit
    // Both bounds matter: one is the context's limit, the other the size of the stored array.
    // Plane 0x3005 gives index 5, the last slot of the array; 0x2FFF gives 0xFFFFFFFF and is
    // refused.
    if (i >= std::min(gc->limits.maxClipPlanes, kGlMaxClipPlanes)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    __glFlushVertexWork(gc);
    const float v[4] = {float(equation[0]), float(equation[1]), float(equation[2]), float(equation[3])};
    // Into eye coordinates by the inverse transposed modelview.
    __glTransformByInverseMatrix(gc, gc->transform.modelview.top, v, gc->raster.clipPlanes[i], false);
    __glMarkDirty(gc->dirty, kGlDirtyClipPlanes, __glClipEquationBit(i));
}


// ---- Polygons ---------------------------------------------------------------------

bool FaceMode(uint32_t mode)
{
    return mode == GL_POINT || mode == GL_LINE || mode == GL_FILL;
}
// Serves both PolygonMode and CullFace, which accept the same three names.
bool Face(uint32_t face)
{
    return face == GL_FRONT || face == GL_BACK || face == GL_FRONT_AND_BACK;
}

void WINAPI PolygonMode(uint32_t face, uint32_t mode)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    // A forward-compatible context takes only GL_FRONT_AND_BACK. A single face is still a known
    // name, so it gets the operation error here, before the enum test that would let it through.
    if (__glIsForwardCompatible(gc) && (face == GL_FRONT || face == GL_BACK)) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    if (!Face(face) || !FaceMode(mode)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    __glFlushVertexWork(gc);
    __GlPolygonState &p = gc->raster.polygon;
    // GL_FRONT_AND_BACK passes both tests and sets both modes; a single face leaves the other mode
    // alone. The combined flag depends on both and is computed after them.
    if (face != GL_BACK)
        p.frontMode = mode;
    if (face != GL_FRONT)
        p.backMode = mode;
    p.bothFacesFilled = p.frontMode == GL_FILL && p.backMode == GL_FILL;
    // A replayed batch was built for its primitive's fill: one that now
    // fills differently starts a new batch.
    __GlVertexBatch &b = gc->batch;
    if (b.replaying) {
        const uint32_t m = b.batchMode;
        // Only for these four connected primitives does the flag follow the polygon modes; for the
        // others the wanted value is 0 whatever the modes are.
        const bool joins = m == kGlModeTriangleStrip || m == kGlModeTriangleFan || m == kGlModeQuadStrip ||
                           m == kGlModePolygon;
        const uint8_t value = joins ? uint8_t(p.bothFacesFilled) : 0;
        // The comparison needs the batch's old flag, so it must come before the assignment below.
        // When a triangle strip is replayed with both faces filled, a switch to GL_LINE gives 0
        // against a stored 1 and starts a new batch with the same caching setting.
        if (value != b.bothFacesFilled)
            __glImmBeginBatch(gc, b.caching);
    }
    b.bothFacesFilled = uint8_t(p.bothFacesFilled);
    MarkPrimitive(gc, kGlPrimPolygonMode);
    __glMarkArrayPathStale(gc);
}

void WINAPI ShadeModel(uint32_t mode)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (mode != GL_FLAT && mode != GL_SMOOTH) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // The mode lives with the lighting state and is marked in the shading group, not with the
    // polygon settings.
    if (gc->lighting.shadeModel == mode)
        return;
    __glFlushVertexWork(gc);
    gc->lighting.shadeModel = mode;
    __glMarkDirty(gc->dirty, kGlDirtyShading, kGlShadeModel);
}

void WINAPI FrontFace(uint32_t mode)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (mode != GL_CW && mode != GL_CCW) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    if (gc->raster.polygon.frontFace == mode)
        return;
    __glFlushVertexWork(gc);
    gc->raster.polygon.frontFace = mode;
    MarkPrimitive(gc, kGlPrimFrontFace);
}

// Chooses which faces culling would remove; whether culling is enabled is separate state that this
// call leaves alone.
void WINAPI CullFace(uint32_t mode)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (!Face(mode)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    if (gc->raster.polygon.cullFaceMode == mode)
        return;
    __glFlushVertexWork(gc);
    gc->raster.polygon.cullFaceMode = mode;
    MarkPrimitive(gc, kGlPrimCullFaceMode);
}

void WINAPI PolygonOffset(float factor, float units)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    __GlPolygonState &p = gc->raster.polygon;
    // NaN compares unequal to itself, so a NaN offset misses this shortcut and is stored and
    // marked on each call.
    if (p.offsetFactor == factor && p.offsetUnits == units)
        return;
    __glFlushVertexWork(gc);
    p.offsetFactor = factor;
    p.offsetUnits = units;
    MarkPrimitive(gc, kGlPrimPolygonOffset);
}

// The 32 x 32 bitmap through the client-image copy under the unpack state:
// 128 bytes, four a row, into the 32 words as they lie in memory.
bool UnpackStipple(__GlContext *gc, const uint8_t *mask, uint32_t words[32])
{
    __glUnpackClientImage2D(words, mask, gc, 32, 32, 0x1900 /* GL_COLOR_INDEX */, 0x1A00 /* GL_BITMAP */);
    return true;
}

void WINAPI PolygonStipple(const uint8_t *mask)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    // The pattern is unpacked into a local first because the same bytes can give a different
    // bitmap under another unpack state. Only the resulting words show whether anything changed.
    uint32_t words[32];
    if (!UnpackStipple(gc, mask, words))
        return;
    uint32_t *stored = gc->raster.polygon.stipple;
    if (std::equal(words, words + 32, stored))
        return;
    __glFlushVertexWork(gc);
    std::copy(words, words + 32, stored);
    MarkPrimitive(gc, kGlPrimPolygonStipplePattern);
}

// ---- Lines --------------------------------------------------------------------------

void WINAPI LineWidth(float width)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    // NaN is refused with the widths at or below zero.
    if (!(width > 0.0f) || (__glIsForwardCompatible(gc) && width > 1.0f)) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    __GlLineState &l = gc->raster.line;
    // The width is compared as given, so two widths that quantise to the same value still count as
    // a change.
    if (l.width == width)
        return;
    __glFlushVertexWork(gc);
    l.width = width;
    // Rounds half up in double: 2.5 gives 3 and 2.4 gives 2. Widths below 1 are set to 1 directly,
    // since 0.3 would otherwise round to 0, and a huge width saturates instead of overflowing the
    // integer.
    l.integerWidth = width < 1.0f ? 1 : __glSaturateToInt32(double(width) + 0.5);
    l.quantizedWidth = __glQuantizeLineWidth(&gc->limits, width);
    MarkPrimitive(gc, kGlPrimLineWidth);
}

void WINAPI LineStipple(int32_t factor, uint32_t pattern)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    // The factor is clamped without an error and the pattern cut to 16 bits before the comparison,
    // so equivalent requests count as unchanged: 0 and 1 both repeat once, 300 becomes 255, and
    // 0x1FFFF is the solid 0xFFFF.
    const uint32_t repeat = uint32_t(std::clamp(factor, 1, 255));
    pattern &= 0xFFFF;
    __GlLineState &l = gc->raster.line;
    if (l.stippleRepeat == repeat && gc->lineStipplePattern == pattern)
        return;
    __glFlushVertexWork(gc);
    l.stippleRepeat = repeat;
    gc->lineStipplePattern = pattern;
    MarkPrimitive(gc, kGlPrimLineStipplePattern);
    // A solid pattern draws no stipple: the effective enable follows it.
    if (gc->enables.lineStipple && pattern != 0xFFFF)
        gc->deferredEnables |= kGlDeferredLineStipple;
    else
        gc->deferredEnables &= ~kGlDeferredLineStipple;
    // The pending flag is set only while the wanted and applied enables differ. If stippling is
    // turned on and then off again before it is applied, the two sets match once more and the flag
    // is cleared, so no needless update is left waiting.
    if (gc->deferredEnables != gc->appliedEnables)
        gc->pendingFlags |= kGlPendingEnables;
    else
        gc->pendingFlags &= uint16_t(~kGlPendingEnables);
}

// ---- Points -------------------------------------------------------------------------

void WINAPI PointSize(float size)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (!(size > 0.0f)) { // NaN too
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    __GlPointState &p = gc->raster.point;
    if (p.size == size)
        return;
    __glFlushVertexWork(gc);
    p.size = size;
    // Rounds half up: 2.5 becomes 3.0 and 2.4 becomes 2.0. The result stays a float, so a huge
    // size needs no saturation as the integer line width does.
    p.roundedSize = float(std::trunc(double(size) + 0.5));
    MarkPrimitive(gc, kGlPrimPointSize);
}

// One point parameter: its values as given (float or integer, one from the
// scalar forms, up to three from the vector forms), read only for a known
// pname; integers become floats, the origin a float truncated.
struct PointValues {
    // Borrowed, not copied: the scalar entry points pass the address of their own parameter, which
    // lives until PointParameter returns.
    const void *values;
    // The first flag selects how the memory is read and must match the caller's type; the second
    // says that more than one value may be read.
    bool integer, vector;
    float At(uint32_t i) const
    {
        return integer ? float(static_cast<const int32_t *>(values)[i]) : static_cast<const float *>(values)[i];
    }
    // Integer input is returned without passing through float. A float such as 36001.0 becomes
    // 36001, which is GL_LOWER_LEFT.
    int32_t Origin() const
    {
        return integer ? static_cast<const int32_t *>(values)[0]
                       : __glSaturateToInt32(static_cast<const float *>(values)[0]);
    }
};

// The four entry points below all end here. The flush comes before the name is checked, so even a
// refused parameter closes pending vertex work. Breaking out of the switch leads to the enum
// error; accepted values and bad values return from inside it.
void PointParameter(uint32_t pname, const PointValues &v)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    __GlPointState &p = gc->raster.point;
    const __GlLimits &l = gc->limits;
    switch (pname) {
    case GL_POINT_SIZE_MIN:
    case GL_POINT_SIZE_MAX:
    case GL_POINT_FADE_THRESHOLD_SIZE: {
        const float x = v.At(0);
        if (x < 0.0f) {
            __glSetError(GL_INVALID_VALUE);
            return;
        }
        // Written so NaN stores the bound.
        if (pname == GL_POINT_SIZE_MIN) {
            // A value beyond the device limit is replaced by that limit without an error: with a
            // smallest size of 1, a request for 0.25 stores 1.
            p.sizeMin = x > l.pointSizeMin ? x : l.pointSizeMin;
            MarkPrimitive(gc, kGlPrimPointSizeMin);
        } else if (pname == GL_POINT_SIZE_MAX) {
            p.sizeMax = x < l.pointSizeMax ? x : l.pointSizeMax;
            MarkPrimitive(gc, kGlPrimPointSizeMax);
        } else {
            // No device limit applies to the fade threshold, so it is stored as given.
            p.fadeThreshold = x;
            MarkPrimitive(gc, kGlPrimPointFadeThreshold);
        }
        return;
    }
    case GL_POINT_DISTANCE_ATTENUATION:
        // Attenuation takes three coefficients. A scalar form holds one, and reading further would
        // run past its parameter, so the name is refused for those forms.
        if (!v.vector)
            break;
        for (uint32_t i = 0; i < 3; i++)
            p.attenuation[i] = v.At(i);
        MarkPrimitive(gc, kGlPrimPointAttenuation);
        return;
    case GL_POINT_SPRITE_COORD_ORIGIN: {
        const uint32_t origin = uint32_t(v.Origin());
        if (origin != GL_LOWER_LEFT && origin != GL_UPPER_LEFT) {
            __glSetError(GL_INVALID_VALUE);
            return;
        }
        p.spriteOrigin = origin;
        MarkPrimitive(gc, kGlPrimPointSpriteOrigin);
        return;
    }
    default:
        break;
    }
    __glSetError(GL_INVALID_ENUM);
}

void WINAPI PointParameterf(uint32_t pname, float value)
{
    PointParameter(pname, {&value, false, false});
}
void WINAPI PointParameterfv(uint32_t pname, const float *values)
{
    PointParameter(pname, {values, false, true});
}
void WINAPI PointParameteri(uint32_t pname, int32_t value)
{
    PointParameter(pname, {&value, true, false});
}
void WINAPI PointParameteriv(uint32_t pname, const int32_t *values)
{
    PointParameter(pname, {values, true, true});
}

// ---- Hints, render mode, sample coverage --------------------------------------------

void WINAPI Hint(uint32_t target, uint32_t mode)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (mode != GL_DONT_CARE && mode != GL_FASTEST && mode != GL_NICEST) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // These three targets are known names that a forward-compatible context does not accept, so
    // they are caught before the table lookup, which would find them.
    if (__glIsForwardCompatible(gc) &&
        (target == GL_PERSPECTIVE_CORRECTION_HINT || target == GL_FOG_HINT || target == GL_GENERATE_MIPMAP_HINT)) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    // A target's position in this table is its slot in gc->hints, so reordering the table would
    // change which stored hint a target refers to.
    static const uint32_t targets[7] = {GL_PERSPECTIVE_CORRECTION_HINT, GL_POINT_SMOOTH_HINT,
                                        GL_LINE_SMOOTH_HINT,            GL_POLYGON_SMOOTH_HINT,
                                        GL_FOG_HINT,                    GL_GENERATE_MIPMAP_HINT,
                                        GL_TEXTURE_COMPRESSION_HINT};
    const uint32_t *t = std::find(targets, targets + 7, target);
    if (t == targets + 7) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    gc->hints[t - targets] = mode; // no flush: hints change nothing drawn so far
    MarkMultisample(gc, kGlMsHints);
}

// Returns what __glLeaveRenderMode reports for the mode in force, or 0 when the call is refused.
// The checks precede the flush, so a refused change leaves that mode and its pending vertices as
// they were.
int32_t WINAPI RenderMode(uint32_t mode)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return 0;
    if (mode != GL_RENDER && mode != GL_FEEDBACK && mode != GL_SELECT) {
        __glSetError(GL_INVALID_ENUM);
        return 0;
    }
    // The feedback and selection buffers are the vertex front end's; with
    // none given neither mode can be entered.
    if (!__glRenderModeHasBuffer(gc, mode)) {
        __glSetError(GL_INVALID_OPERATION);
        return 0;
    }
    // Pending vertices were issued under the old mode, so they must go through before its result
    // is taken.
    __glFlushVertexWork(gc);
    const int32_t result = __glLeaveRenderMode(gc);
    // The result is already taken, so naming the current mode still returns it but skips the enter
    // step and the marks.
    if (gc->renderMode == mode)
        return result;
    gc->renderMode = mode;
    __glEnterRenderMode(gc, mode);
    MarkMultisample(gc, kGlMsRenderMode);
    __glMarkArrayPathStale(gc);
    return result;
}

void WINAPI SampleCoverage(float value, uint8_t invert)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    // Values outside 0 to 1 are clamped without an error, and each accepted call flushes and
    // marks, even with unchanged values.
    gc->raster.sampleCoverageValue = Clamp01(value);
    gc->raster.sampleCoverageInvert = invert;
    MarkMultisample(gc, kGlMsSampleCoverageValue);
}

} // namespace gl_raster

using namespace gl_raster;

void __glInitRasterState(__GlContext *gc)
{
    __GlRasterState &r = gc->raster;
    // Clears the whole structure, polygon, line and point state included, so this must run before
    // the two init functions below that fill those parts. Only the defaults that are not zero need
    // setting afterwards.
    r = {};
    r.depthFar = 1.0f;
    r.depthBoundsMax = 1.0f;
    r.sampleCoverageValue = 1.0f;
}

void __glInitPolygonState(__GlContext *gc)
{
    __GlPolygonState &p = gc->raster.polygon;
    p.frontMode = p.backMode = GL_FILL;
    p.bothFacesFilled = 1;
    // The batch holds its own copy of the flag, which PolygonMode compares against during replay,
    // so the two must start out equal.
    gc->batch.bothFacesFilled = 1;
    p.cullFaceMode = GL_BACK;
    p.frontFace = GL_CCW;
    p.offsetFactor = p.offsetUnits = 0.0f;
    std::fill(p.stipple, p.stipple + 32, 0xFFFFFFFFu);
    gc->batch.current[6][0] = 1.0f; // the current edge flag
}

void __glInitPointLineState(__GlContext *gc)
{
    __GlLineState &l = gc->raster.line;
    l.width = 1.0f;
    // Reads the limits, so they must be filled in beforehand. The result can differ from 1 when
    // the supported range or step does not include it.
    l.quantizedWidth = __glQuantizeLineWidth(&gc->limits, 1.0f);
    l.integerWidth = 1;
    l.stippleRepeat = 1;
    // Solid, so LineStipple's test for an effective stipple stays false until another pattern is
    // given.
    gc->lineStipplePattern = 0xFFFF;
    __GlPointState &p = gc->raster.point;
    p.size = p.roundedSize = 1.0f;
    p.sizeMin = 0.0f;
    p.sizeMax = 100.0f;
    p.fadeThreshold = 1.0f;
    p.attenuation[0] = 1.0f, p.attenuation[1] = p.attenuation[2] = 0.0f;
    p.spriteOrigin = GL_UPPER_LEFT;
}

float __glQuantizeLineWidth(const __GlLimits *limits, float width)
{
    const float lo = limits->lineWidthMin, hi = limits->lineWidthMax, g = limits->lineWidthGranularity;
    // The ends of the range are returned exactly; widths between them round to the nearest step
    // counted from lo. With lo 0.5 and a step of 0.125, a width of 1.3 lies 6.4 steps up, which
    // rounds to 6 and gives 1.25.
    if (width <= lo)
        return lo;
    if (width >= hi)
        return hi;
    if (!(g > 0.0f))
        return width; // no granularity: every width in range is supported
    return lo + g * float(std::trunc(double(width - lo) / g + 0.5));
}

// Starts from the whole drawable and narrows it when the scissor test is on. Without a drawable
// the width and height are 0 and the box comes out empty. The result is a snapshot: it must be
// computed again after the scissor box, its enable or the drawable changes.
void __glComputeClipBox(__GlContext *gc)
{
    const __GlDrawable *d = gc->drawDrawable;
    const int64_t w = d ? d->width : 0, h = d ? d->height : 0;
    int64_t x0 = 0, y0 = 0, x1 = w, y1 = h;
    if (gc->enables.scissorTest) {
        const int32_t *s = gc->raster.scissor;
        // In 64 bits the sums cannot overflow; a sum beyond the 32-bit range
        // is refused as the 32-bit overflow test would refuse it.
        const int64_t sx1 = int64_t(s[0]) + s[2], sy1 = int64_t(s[1]) + s[3];
        // A scissor box wholly outside the drawable gives an empty box. On a 640 by 480 drawable,
        // {-10, 20, 100, 50} has far edges 90 and 70 and gives x 0 to 90 and y 20 to 70.
        if (sx1 > INT32_MAX || sy1 > INT32_MAX || sx1 < 0 || sy1 < 0 || s[0] >= w || s[1] >= h) {
            x0 = y0 = x1 = y1 = 0;
        } else {
            x0 = std::max<int64_t>(s[0], 0), y0 = std::max<int64_t>(s[1], 0);
            x1 = std::min(sx1, w), y1 = std::min(sy1, h);
        }
    }
    // Mirrors the rows for an inverted drawable, where the two y edges trade places: with height
    // 480, y 20 to 70 becomes 410 to 460. The old y0 is saved because it is overwritten before y1
    // needs it.
    if (d && d->yInverted) {
        const int64_t top = y0;
        y0 = h - y1;
        y1 = h - top;
    }
    int32_t *box = gc->raster.clipBox;
    box[0] = int32_t(x0), box[1] = int32_t(y0), box[2] = int32_t(x1), box[3] = int32_t(y1);
    // Records which drawable geometry the box was computed from, so a later difference in the
    // count shows that the box is out of date.
    gc->raster.clipBoxStamp = d ? uint32_t(d->geometryCount) : 0;
}

const __GlEntryTable &__glRasterEntries()
{
    // Each row pairs a GL entry name with the function serving it; DepthBoundsEXT is the one whose
    // function has a different name. The static array keeps the rows alive after the call returns.
    static const __GlEntryRow rows[] = {
        GL_ENTRY(Viewport, Viewport), GL_ENTRY(DepthRange, DepthRange), GL_ENTRY(DepthBoundsEXT, DepthBounds),
        GL_ENTRY(Scissor, Scissor),   GL_ENTRY(ClipPlane, ClipPlane),
        GL_ENTRY(PolygonMode, PolygonMode), GL_ENTRY(ShadeModel, ShadeModel), GL_ENTRY(FrontFace, FrontFace),
        GL_ENTRY(CullFace, CullFace), GL_ENTRY(PolygonOffset, PolygonOffset),
        GL_ENTRY(PolygonStipple, PolygonStipple), GL_ENTRY(LineWidth, LineWidth),
        GL_ENTRY(LineStipple, LineStipple), GL_ENTRY(PointSize, PointSize),
        GL_ENTRY(PointParameterf, PointParameterf), GL_ENTRY(PointParameterfv, PointParameterfv),
        GL_ENTRY(PointParameteri, PointParameteri), GL_ENTRY(PointParameteriv, PointParameteriv),
        GL_ENTRY(Hint, Hint), GL_ENTRY(RenderMode, RenderMode), GL_ENTRY(SampleCoverage, SampleCoverage),
    };
    return __glEntryTableOf("raster", rows);
}
