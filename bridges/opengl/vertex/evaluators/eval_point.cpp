// One evaluated point issued as the application's own attribute calls:
// glColor4fv, glTexCoord1fv to glTexCoord4fv, glNormal3fv, then glVertex3fv
// or glVertex4fv, each through the table in force at that moment (a call
// may change the table), so that inside glBegin/glEnd the batch takes them
// as it takes the application's. glEvalCoord and glEvalPoint keep the
// current normal, colour and texture coordinates as they were.
//
// The texture coordinates are those glTexCoord writes (unit 0's).
#include <cstring>

#include "context/context.h"
#include "context/entries.h"
#include "context/matrix_math.h"
#include "vertex/evaluators/evaluators.h"

namespace gl_eval_point
{

inline constexpr uint32_t kTextureSlot = 8; // glTexCoord's unit in the current values
// Target numbers within a group.
enum : uint32_t { kColor = 0, kNormal = 2, kTexture1 = 3, kTexture4 = 6, kVertex3 = 7, kVertex4 = 8 };

using Vector = void(WINAPI *)(const float *);

// The table entry is cast to a WINAPI function taking one float pointer, so slot must name one of
// the vector forms. How many floats are read from v depends on that entry, not on this function.
inline void Issue(__GlContext *gc, uint32_t slot, const float *v)
{
    reinterpret_cast<Vector>(reinterpret_cast<void *>(__glCurrentDispatch(gc)[slot]))(v);
}
inline void IssueTexture(__GlContext *gc, uint32_t count, const float *v)
{
    // Indexed by count - 1, so count must be 1 to 4: a count of 3 picks glTexCoord3fv. Both
    // sources of the count keep to that, a texture map's k and the count stored in a point's
    // flags.
    static constexpr uint32_t kSlots[4] = {kGlSlotTexCoord1fv, kGlSlotTexCoord2fv, kGlSlotTexCoord3fv,
                                           kGlSlotTexCoord4fv};
    Issue(gc, kSlots[count - 1], v);
}

// The highest enabled texture-coordinate map of a group, -1 for none.
inline int32_t TextureMap(const uint8_t *enables)
{
    // The decrement happens inside the test, so the unsigned n runs 6, 5, 4, 3 and stops without
    // wrapping. With targets 3 and 5 both enabled the answer is 5, and the one-component map is
    // ignored.
    for (uint32_t n = kTexture4 + 1; n-- > kTexture1;)
        if (enables[n])
            return int32_t(n);
    return -1;
}

} // namespace gl_eval_point

void __glEvalSaveCurrent(const __GlContext *gc, __GlEvalSavedCurrent *saved)
{
    const __GlVertexBatch &b = gc->batch;
    std::memcpy(saved->color, gc->currentColor, sizeof saved->color);
    std::memcpy(saved->batchColor, b.current[3], sizeof saved->batchColor);
    std::memcpy(saved->pendingColor, gc->pendingColor, sizeof saved->pendingColor);
    std::memcpy(saved->normal, b.current[2], sizeof saved->normal);
    std::memcpy(saved->pendingNormal, b.pendingNormal, sizeof saved->pendingNormal);
    std::memcpy(saved->texture, b.current[gl_eval_point::kTextureSlot], sizeof saved->texture);
    // Only the normal and colour bits are kept, since they are the two a restore puts back; the
    // other pending bits belong to whoever set them.
    saved->pendingFlags = uint16_t(gc->pendingFlags & (kGlPendingNormal | kGlPendingColor));
}

// Separate from the full restore because the one-point routines put the colour back themselves
// after each point, while normal and texture coordinates wait for the caller.
void __glEvalRestoreColor(__GlContext *gc, const __GlEvalSavedCurrent *saved)
{
    std::memcpy(gc->currentColor, saved->color, sizeof saved->color);
    std::memcpy(gc->batch.current[3], saved->batchColor, sizeof saved->batchColor);
    std::memcpy(gc->pendingColor, saved->pendingColor, sizeof saved->pendingColor);
    // Replaces the colour bit alone: it is cleared, then set again if it was set at the save. A
    // pending normal raised by the issued calls survives this line.
    gc->pendingFlags = uint16_t((gc->pendingFlags & ~kGlPendingColor) | (saved->pendingFlags & kGlPendingColor));
    // Outside glBegin/glEnd an issued colour may have reached the colour
    // material: the kept colour goes back there too.
    if (gc->beginState != 1 && !(gc->pendingFlags & kGlPendingColor))
        __glImmColorMaterialFromCurrent(gc);
}

void __glEvalRestoreCurrent(__GlContext *gc, const __GlEvalSavedCurrent *saved)
{
    __GlVertexBatch &b = gc->batch;
    std::memcpy(b.current[2], saved->normal, sizeof saved->normal);
    std::memcpy(b.pendingNormal, saved->pendingNormal, sizeof saved->pendingNormal);
    std::memcpy(b.current[gl_eval_point::kTextureSlot], saved->texture, sizeof saved->texture);
    // The same one-bit exchange for the normal. The colour bit is left for __glEvalRestoreColor,
    // which needs its own values back before it looks at the flag.
    gc->pendingFlags = uint16_t((gc->pendingFlags & ~kGlPendingNormal) | (saved->pendingFlags & kGlPendingNormal));
    __glEvalRestoreColor(gc, saved);
}

// Issues colour, texture coordinates and normal before the vertex, because a vertex takes the
// attributes current when it is issued. On return the colour is as it was, but the normal and
// texture coordinates remain those of the point; callers must save and restore them.
void __glDoEvalCoord1(__GlContext *gc, float u)
{
    using namespace gl_eval_point;
    const uint8_t *enabled = gc->enables.map1Enable;
    const __GlEvaluatorState &s = gc->eval.state;
    __GlEvalBasisCache cache;
    // A map's order is at least 1, so an order of 0 matches no map and marks both bases as not yet
    // computed. The arrays themselves can stay uninitialised.
    cache.sOrder = cache.tOrder = 0;
    float value[4];
    __GlEvalSavedCurrent saved;
    const bool colour = enabled[kColor];
    if (colour) {
        __glEvalSaveCurrent(gc, &saved);
        // False means an empty domain: nothing is issued and the current colour serves for this
        // point.
        if (__glEvalMap1(&s.map1[kColor], s.points[kColor], u, &cache, value))
            Issue(gc, kGlSlotColor4fv, value);
    }
    if (const int32_t n = TextureMap(enabled); n >= 0) {
        std::memcpy(value, gc->batch.current[kTextureSlot], sizeof value);
        if (__glEvalMap1(&s.map1[n], s.points[n], u, &cache, value))
            IssueTexture(gc, uint32_t(s.map1[n].k), value);
    }
    if (enabled[kNormal] && __glEvalMap1(&s.map1[kNormal], s.points[kNormal], u, &cache, value))
        Issue(gc, kGlSlotNormal3fv, value);
    // The four-component map wins when both are enabled. If it yields no value, no vertex is
    // issued; the three-component map is not tried in its place.
    if (enabled[kVertex4]) {
        if (__glEvalMap1(&s.map1[kVertex4], s.points[kVertex4], u, &cache, value))
            Issue(gc, kGlSlotVertex4fv, value);
    } else if (enabled[kVertex3]) {
        if (__glEvalMap1(&s.map1[kVertex3], s.points[kVertex3], u, &cache, value))
            Issue(gc, kGlSlotVertex3fv, value);
    }
    if (colour)
        __glEvalRestoreColor(gc, &saved);
}

// The vertex is evaluated early, because the automatic normal needs its partials, but issued last.
// Each attribute that is issued sets its flag in the record, so __glReissueEvalPoint can repeat
// the same set without evaluating again.
void __glDoEvalCoord2(__GlContext *gc, float u, float v, __GlEvalPoint *point)
{
    using namespace gl_eval_point;
    const uint8_t *enabled = gc->enables.map2Enable;
    const __GlEvaluatorState &s = gc->eval.state;
    const __GlEval2Map *maps = s.map2;
    // The two-dimensional targets' points fill the second half of the array, so target n here is
    // entry 9 + n of s.points.
    float *const *points = s.points + kGlEvalTargets;
    __GlEvalPoint scratch;
    __GlEvalPoint &p = point ? *point : scratch;
    // The meshes hand in the same records row after row; without this reset, flags from the
    // previous row would stay set.
    p.flags = 0;
    __GlEvalBasisCache cache;
    cache.sOrder = cache.tOrder = 0;
    // 0 can stand for no vertex map because target 0 is the colour.
    const uint32_t vertexMap = enabled[kVertex4] ? uint32_t(kVertex4) : enabled[kVertex3] ? uint32_t(kVertex3) : 0u;
    bool vertex = false;
    if (gc->enables.autoNormal) {
        // The normal of the surface itself: the cross product of the two
        // partials, corrected for the homogeneous coordinate of a
        // four-component vertex.
        float du[4], dv[4];
        // With automatic normals on, an enabled normal map is not consulted. If there is no vertex
        // map, or its domain is empty, neither normal nor vertex is issued.
        if (vertexMap &&
            __glEvalMap2Deriv(&maps[vertexMap], points[vertexMap], u, v, &cache, p.vertex, du, dv)) {
            if (vertexMap == kVertex4) {
                const float w = p.vertex[3];
                // The quotient rule for x / w without its division by w squared, a positive factor
                // that changes only the length, which normalising removes. With w = 2, x = 4, dx =
                // 3 and dw = 1 this gives 2 x 3 - 1 x 4 = 2, where the true partial is 2 / 4 =
                // 0.5. The loop stops before component 3, so du[3] and dv[3] keep their values
                // throughout.
                for (uint32_t c = 0; c < 3; c++) {
                    du[c] = w * du[c] - du[3] * p.vertex[c];
                    dv[c] = w * dv[c] - dv[3] * p.vertex[c];
                }
            }
            const float n[3] = {du[1] * dv[2] - du[2] * dv[1], du[2] * dv[0] - du[0] * dv[2],
                                du[0] * dv[1] - du[1] * dv[0]};
            __glNormalize(p.normal, n);
            p.normal[3] = 0.0f;
            Issue(gc, kGlSlotNormal3fv, p.normal);
            p.flags |= kGlEvalPointNormal;
            vertex = true;
        }
    } else {
        if (enabled[kNormal] && __glEvalMap2(&maps[kNormal], points[kNormal], u, v, &cache, p.normal)) {
            Issue(gc, kGlSlotNormal3fv, p.normal);
            p.flags |= kGlEvalPointNormal;
        }
        if (vertexMap)
            vertex = __glEvalMap2(&maps[vertexMap], points[vertexMap], u, v, &cache, p.vertex);
    }
    if (vertex)
        p.flags |= vertexMap == kVertex4 ? kGlEvalPointVertex4 : kGlEvalPointVertex3;
    __GlEvalSavedCurrent saved;
    const bool colour = enabled[kColor];
    if (colour) {
        __glEvalSaveCurrent(gc, &saved);
        if (__glEvalMap2(&maps[kColor], points[kColor], u, v, &cache, p.color)) {
            Issue(gc, kGlSlotColor4fv, p.color);
            p.flags |= kGlEvalPointColor;
        }
    }
    if (const int32_t n = TextureMap(enabled); n >= 0) {
        std::memcpy(p.texture, gc->batch.current[kTextureSlot], sizeof p.texture);
        if (__glEvalMap2(&maps[n], points[n], u, v, &cache, p.texture)) {
            IssueTexture(gc, uint32_t(maps[n].k), p.texture);
            // The shift binds tighter than the or: a map of 3 components adds 4 | 3 << 8 = 0x304.
            p.flags |= kGlEvalPointTexture | uint32_t(maps[n].k) << kGlEvalPointTextureCountShift;
        }
    }
    if (vertex)
        Issue(gc, vertexMap == kVertex4 ? kGlSlotVertex4fv : kGlSlotVertex3fv, p.vertex);
    if (colour)
        __glEvalRestoreColor(gc, &saved);
}

// Leaves the issued colour, normal and texture coordinates current. The meshes can use it because
// they save before the first point and restore after the last.
void __glReissueEvalPoint(__GlContext *gc, const __GlEvalPoint *point)
{
    using namespace gl_eval_point;
    const uint32_t flags = point->flags;
    if (flags & kGlEvalPointColor)
        Issue(gc, kGlSlotColor4fv, point->color);
    // Shift first, then mask: 0x304 >> 8 & 7 gives 3, hence glTexCoord3fv. The count is stored
    // together with the texture flag, so it is not 0 here.
    if (flags & kGlEvalPointTexture)
        IssueTexture(gc, flags >> kGlEvalPointTextureCountShift & 7, point->texture);
    if (flags & kGlEvalPointNormal)
        Issue(gc, kGlSlotNormal3fv, point->normal);
    if (flags & kGlEvalPointVertex4)
        Issue(gc, kGlSlotVertex4fv, point->vertex);
    else if (flags & kGlEvalPointVertex3)
        Issue(gc, kGlSlotVertex3fv, point->vertex);
}

void __glEvalCoord1(__GlContext *gc, float u)
{
    __GlEvalSavedCurrent saved;
    __glEvalSaveCurrent(gc, &saved);
    __glDoEvalCoord1(gc, u);
    __glEvalRestoreCurrent(gc, &saved);
}

void __glEvalCoord2(__GlContext *gc, float u, float v)
{
    __GlEvalSavedCurrent saved;
    __glEvalSaveCurrent(gc, &saved);
    __glDoEvalCoord2(gc, u, v, nullptr);
    __glEvalRestoreCurrent(gc, &saved);
}

namespace gl_eval_point
{

// glEvalCoord and glEvalPoint take no entry steps: they may be called
// anywhere, and what they issue reports its own errors.
template <typename T> void WINAPI EvalCoord1(T u)
{
    if (__GlContext *gc = __glCurrentContext())
        __glEvalCoord1(gc, float(u));
}
// A null array is ignored without recording an error. Doubles are narrowed to float before
// evaluation.
template <typename T> void WINAPI EvalCoord1v(const T *u)
{
    __GlContext *gc = __glCurrentContext();
    if (gc && u)
        __glEvalCoord1(gc, float(u[0]));
}
template <typename T> void WINAPI EvalCoord2(T u, T v)
{
    if (__GlContext *gc = __glCurrentContext())
        __glEvalCoord2(gc, float(u), float(v));
}
template <typename T> void WINAPI EvalCoord2v(const T *uv)
{
    __GlContext *gc = __glCurrentContext();
    if (gc && uv)
        __glEvalCoord2(gc, float(uv[0]), float(uv[1]));
}
void WINAPI EvalPoint1(int32_t i)
{
    if (__GlContext *gc = __glCurrentContext()) {
        const __GlEvalGrid1 &g = gc->eval.grid1;
        // With a grid of 4 steps over [0, 1], i = 2 gives 0 + 2 x 0.25 = 0.5 and i = 4 gives
        // exactly u2. The index is not limited to the grid here: -1 gives -0.25.
        __glEvalCoord1(gc, __glEvalGridParameter(g.u1, g.u2, g.n, i));
    }
}
void WINAPI EvalPoint2(int32_t i, int32_t j)
{
    if (__GlContext *gc = __glCurrentContext()) {
        const __GlEvalGrid2 &g = gc->eval.grid2;
        __glEvalCoord2(gc, __glEvalGridParameter(g.u1, g.u2, g.un, i), __glEvalGridParameter(g.v1, g.v2, g.vn, j));
    }
}

} // namespace gl_eval_point

const __GlEntryTable &__glEvaluatorPointEntries()
{
    using namespace gl_eval_point;
    static const __GlEntryRow rows[] = {
        GL_ENTRY(EvalCoord1f, EvalCoord1<float>),   GL_ENTRY(EvalCoord1d, EvalCoord1<double>),
        GL_ENTRY(EvalCoord1fv, EvalCoord1v<float>), GL_ENTRY(EvalCoord1dv, EvalCoord1v<double>),
        GL_ENTRY(EvalCoord2f, EvalCoord2<float>),   GL_ENTRY(EvalCoord2d, EvalCoord2<double>),
        GL_ENTRY(EvalCoord2fv, EvalCoord2v<float>), GL_ENTRY(EvalCoord2dv, EvalCoord2v<double>),
        GL_ENTRY(EvalPoint1, EvalPoint1),           GL_ENTRY(EvalPoint2, EvalPoint2),
    };
    return __glEntryTableOf("evaluator points", rows);
}
