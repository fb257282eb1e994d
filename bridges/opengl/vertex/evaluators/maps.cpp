// The evaluator maps and grids: the target table, the state's set-up and
// release, glMap1 and glMap2 in both precisions with the packed copies of
// the caller's points, and glMapGrid1 and glMapGrid2.
//
// Every check comes before anything is stored: an erroneous call, or one
// whose resize fails, leaves the previous map whole. The reach of the
// caller's points is worked out in 64 bits before any of them is read.
#include <cstring>

#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "vertex/evaluators/evaluators.h"

namespace gl_eval_maps
{

using namespace gl;

// One row per target number, in the order of both groups.
struct TargetRow {
    int32_t number, k;
    float defaults[4];
};
static_assert(sizeof(TargetRow) == 24, "a target row is 24 bytes");
constexpr TargetRow kTargets[kGlEvalTargets] = {
    {0, 4, {1.0f, 1.0f, 1.0f, 1.0f}}, // colour
    {1, 1, {1.0f}},                   // colour index
    {2, 3, {0.0f, 0.0f, 1.0f}},       // normal
    {3, 1, {0.0f}},                   // texture coordinates, 1 to 4
    {4, 2, {0.0f, 0.0f}},
    {5, 3, {0.0f, 0.0f, 0.0f}},
    {6, 4, {0.0f, 0.0f, 0.0f, 1.0f}},
    {7, 3, {0.0f, 0.0f, 0.0f}}, // vertex of 3 and of 4 components
    {8, 4, {0.0f, 0.0f, 0.0f, 1.0f}},
};

// The highest order a map may have: the context's limit, never beyond the
// basis arrays.
int32_t MaxOrder(const __GlContext *gc)
{
    const uint32_t limit = gc->limits.maxEvalOrder;
    return limit > uint32_t(kGlEvalMaxOrder) ? kGlEvalMaxOrder : int32_t(limit);
}

// The steps every map and grid call takes first: refused inside
// glBegin/glEnd, then pending vertex work drawn.
bool EntrySteps(__GlContext *gc)
{
    if (__glRefusedInsideBegin(gc))
        return false;
    __glFlushVertexWork(gc);
    return true;
}

// Whether the caller's values from points up to (not including) index
// 'reach' lie within the address space (a null array reads nothing).
template <typename T> bool Reachable(const T *points, uint64_t reach)
{
    if (!points)
        return true;
    if (reach > uint64_t(UINTPTR_MAX) / sizeof(T))
        return false;
    const uintptr_t first = reinterpret_cast<uintptr_t>(points);
    return first + uintptr_t(reach * sizeof(T)) >= first;
}

// The target's array resized for 'values' floats; false (GL_OUT_OF_MEMORY
// recorded, the old array kept) when that fails.
bool Resize(__GlContext *gc, float **slot, uint64_t values)
{
    const uint64_t bytes = values * sizeof(float);
    float *fresh = bytes <= 0xFFFFFFFFull ? static_cast<float *>(gc->os.reallocate(gc, *slot, uint32_t(bytes)))
                                          : nullptr;
    if (!fresh) {
        __glSetError(::GL_OUT_OF_MEMORY);
        return false;
    }
    *slot = fresh;
    return true;
}

inline void CopyMap1(int32_t order, int32_t k, int32_t stride, const float *src, float *dst)
{
    __glCopyMap1f(order, k, stride, src, dst);
}
inline void CopyMap1(int32_t order, int32_t k, int32_t stride, const double *src, float *dst)
{
    __glCopyMap1d(order, k, stride, src, dst);
}
inline void CopyMap2(int32_t uOrder, int32_t vOrder, int32_t k, int32_t uStride, int32_t vStride, const float *src,
                     float *dst)
{
    __glCopyMap2f(uOrder, vOrder, k, uStride, vStride, src, dst);
}
inline void CopyMap2(int32_t uOrder, int32_t vOrder, int32_t k, int32_t uStride, int32_t vStride,
                     const double *src, float *dst)
{
    __glCopyMap2d(uOrder, vOrder, k, uStride, vStride, src, dst);
}

template <typename T> void WINAPI Map1(uint32_t target, T u1, T u2, int32_t stride, int32_t order, const T *points)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || !EntrySteps(gc))
        return;
    const uint32_t n = target - GL_MAP1_COLOR_4;
    if (n >= kGlEvalTargets) {
        __glSetError(::GL_INVALID_ENUM);
        return;
    }
    const float f1 = float(u1), f2 = float(u2);
    const int32_t k = kTargets[n].k;
    if (f1 == f2 || order < 1 || order > MaxOrder(gc) || stride < k ||
        !Reachable(points, uint64_t(order - 1) * uint64_t(stride) + uint64_t(k))) {
        __glSetError(::GL_INVALID_VALUE);
        return;
    }
    __GlEvaluatorState &s = gc->eval.state;
    const uint64_t values = uint64_t(order) * uint64_t(k);
    if (!Resize(gc, &s.points[n], values))
        return;
    if (points)
        CopyMap1(order, k, stride, points, s.points[n]);
    else
        std::memset(s.points[n], 0, size_t(values) * sizeof(float));
    s.map1[n].order = order;
    s.map1[n].u1 = f1;
    s.map1[n].u2 = f2;
}

template <typename T>
void WINAPI Map2(uint32_t target, T u1, T u2, int32_t uStride, int32_t uOrder, T v1, T v2, int32_t vStride,
                 int32_t vOrder, const T *points)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || !EntrySteps(gc))
        return;
    const uint32_t n = target - GL_MAP2_COLOR_4;
    if (n >= kGlEvalTargets) {
        __glSetError(::GL_INVALID_ENUM);
        return;
    }
    const float fu1 = float(u1), fu2 = float(u2), fv1 = float(v1), fv2 = float(v2);
    const int32_t k = kTargets[n].k, maxOrder = MaxOrder(gc);
    if (uOrder < 1 || uOrder > maxOrder || vOrder < 1 || vOrder > maxOrder || fu1 == fu2 || fv1 == fv2 ||
        uStride < k || vStride < k) {
        __glSetError(::GL_INVALID_VALUE);
        return;
    }
    const uint64_t reach = uint64_t(uOrder - 1) * uint64_t(uStride) + uint64_t(vOrder - 1) * uint64_t(vStride) +
                           uint64_t(k);
    if (!Reachable(points, reach)) {
        __glSetError(::GL_INVALID_VALUE);
        return;
    }
    __GlEvaluatorState &s = gc->eval.state;
    float **slot = &s.points[kGlEvalTargets + n];
    const uint64_t values = uint64_t(uOrder) * uint64_t(vOrder) * uint64_t(k);
    if (!Resize(gc, slot, values))
        return;
    if (points)
        CopyMap2(uOrder, vOrder, k, uStride, vStride, points, *slot);
    else
        std::memset(*slot, 0, size_t(values) * sizeof(float));
    __GlEval2Map &m = s.map2[n];
    m.uOrder = uOrder;
    m.vOrder = vOrder;
    m.u1 = fu1;
    m.u2 = fu2;
    m.v1 = fv1;
    m.v2 = fv2;
}

// The grids hold their counts and ends as given (a count of 0 makes the
// meshes draw nothing).
template <typename T> void WINAPI MapGrid1(int32_t n, T u1, T u2)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || !EntrySteps(gc))
        return;
    gc->eval.grid1 = {float(u1), float(u2), n};
}
template <typename T> void WINAPI MapGrid2(int32_t un, T u1, T u2, int32_t vn, T v1, T v2)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || !EntrySteps(gc))
        return;
    gc->eval.grid2 = {float(u1), float(u2), un, float(v1), float(v2), vn};
}

} // namespace gl_eval_maps

int32_t __glEvalComponentCount(uint32_t target)
{
    using namespace gl_eval_maps;
    if (target - GL_MAP1_COLOR_4 < kGlEvalTargets)
        return kTargets[target - GL_MAP1_COLOR_4].k;
    if (target - GL_MAP2_COLOR_4 < kGlEvalTargets)
        return kTargets[target - GL_MAP2_COLOR_4].k;
    return -1;
}

void __glCopyMap1f(int32_t order, int32_t k, int32_t stride, const float *src, float *dst)
{
    if (stride == k) {
        std::memcpy(dst, src, size_t(order) * size_t(k) * sizeof(float));
        return;
    }
    for (int32_t i = 0; i < order; i++)
        for (int32_t c = 0; c < k; c++)
            *dst++ = src[size_t(i) * size_t(stride) + size_t(c)];
}

void __glCopyMap1d(int32_t order, int32_t k, int32_t stride, const double *src, float *dst)
{
    for (int32_t i = 0; i < order; i++)
        for (int32_t c = 0; c < k; c++)
            *dst++ = float(src[size_t(i) * size_t(stride) + size_t(c)]);
}

void __glCopyMap2f(int32_t uOrder, int32_t vOrder, int32_t k, int32_t uStride, int32_t vStride, const float *src,
                   float *dst)
{
    if (vStride == k && int64_t(uStride) == int64_t(k) * vOrder) {
        std::memcpy(dst, src, size_t(uOrder) * size_t(vOrder) * size_t(k) * sizeof(float));
        return;
    }
    for (int32_t i = 0; i < uOrder; i++)
        for (int32_t j = 0; j < vOrder; j++)
            for (int32_t c = 0; c < k; c++)
                *dst++ = src[size_t(i) * size_t(uStride) + size_t(j) * size_t(vStride) + size_t(c)];
}

void __glCopyMap2d(int32_t uOrder, int32_t vOrder, int32_t k, int32_t uStride, int32_t vStride, const double *src,
                   float *dst)
{
    for (int32_t i = 0; i < uOrder; i++)
        for (int32_t j = 0; j < vOrder; j++)
            for (int32_t c = 0; c < k; c++)
                *dst++ = float(src[size_t(i) * size_t(uStride) + size_t(j) * size_t(vStride) + size_t(c)]);
}

uint32_t __glInitEvaluatorState(__GlContext *gc)
{
    using namespace gl_eval_maps;
    __GlEvaluatorArea &e = gc->eval;
    for (uint32_t n = 0; n < kGlEvalTargets; n++) {
        const TargetRow &row = kTargets[n];
        e.state.map1[n] = {row.k, 1, 0.0f, 1.0f};
        e.state.map2[n] = {row.k, 1, 1, 0.0f, 1.0f, 0.0f, 1.0f};
        for (uint32_t group = 0; group < 2; group++) {
            float *&points = e.state.points[group * kGlEvalTargets + n];
            points = static_cast<float *>(gc->os.allocateArray(gc, uint32_t(row.k), sizeof(float)));
            if (!points) {
                __glFreeEvaluatorState(gc);
                __glSetError(::GL_OUT_OF_MEMORY);
                return 0;
            }
            std::memcpy(points, row.defaults, size_t(row.k) * sizeof(float));
        }
    }
    e.grid1 = {0.0f, 1.0f, 1};
    e.grid2 = {0.0f, 1.0f, 1, 0.0f, 1.0f, 1};
    return 1;
}

void __glFreeEvaluatorState(__GlContext *gc)
{
    for (float *&points : gc->eval.state.points) {
        if (points)
            gc->os.free(gc, points);
        points = nullptr;
    }
}

const __GlEntryTable &__glEvaluatorMapEntries()
{
    using namespace gl_eval_maps;
    static const __GlEntryRow rows[] = {
        GL_ENTRY(Map1f, Map1<float>),         GL_ENTRY(Map1d, Map1<double>),
        GL_ENTRY(Map2f, Map2<float>),         GL_ENTRY(Map2d, Map2<double>),
        GL_ENTRY(MapGrid1f, MapGrid1<float>), GL_ENTRY(MapGrid1d, MapGrid1<double>),
        GL_ENTRY(MapGrid2f, MapGrid2<float>), GL_ENTRY(MapGrid2d, MapGrid2<double>),
    };
    return __glEntryTableOf("evaluator maps", rows);
}
