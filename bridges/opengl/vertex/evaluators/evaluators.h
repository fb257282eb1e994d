#pragma once
// The evaluators of a context: one- and two-dimensional Bezier maps of the
// eighteen targets with their packed single-precision control points, the
// two grids, and the routines that evaluate a point and issue it as ordinary
// attribute calls through the table in force. The display-list commands
// share the component count and the control-point copies.
#include <cstddef>
#include <cstdint>

struct __GlContext;

// The basis arrays hold this many values: no map order may exceed it,
// whatever the context's limit says.
inline constexpr int32_t kGlEvalMaxOrder = 40;
inline constexpr uint32_t kGlEvalTargets = 9;
// The meshes keep the previous row's points up to this many columns.
inline constexpr uint32_t kGlEvalRowPoints = 1024;

struct __GlEval1Map {
    int32_t k, order;
    float u1, u2;
};
struct __GlEval2Map {
    int32_t k, uOrder, vOrder;
    float u1, u2, v1, v2;
};

struct __GlEvaluatorState {
    __GlEval1Map map1[kGlEvalTargets];
    __GlEval2Map map2[kGlEvalTargets];
    // The one-dimensional targets' points first, then the two-dimensional
    // ones; point (i, j) of a patch at (i x v order + j) x k.
    float *points[2 * kGlEvalTargets];
};

struct __GlEvalGrid1 {
    float u1, u2;
    int32_t n;
};
struct __GlEvalGrid2 {
    float u1, u2;
    int32_t un;
    float v1, v2;
    int32_t vn;
};

// The context's evaluator area: the maps and both grids (the enables live
// with the other capabilities).
struct __GlEvaluatorArea {
    __GlEvaluatorState state;
    __GlEvalGrid1 grid1;
    __GlEvalGrid2 grid2;
};

// A point the two-dimensional meshes keep for the next row (68 bytes): the
// flags name what was issued (1 colour, 2 normal, 4 texture coordinates, 8
// three-component vertex, 0x10 four-component vertex); bits 8-10 hold how
// many texture coordinates the point's map gave, so that a re-issued point
// gives the batch exactly what its first issue gave.
struct __GlEvalPoint {
    uint32_t flags;
    float color[4], normal[4], texture[4], vertex[4];
};
static_assert(sizeof(__GlEvalPoint) == 68, "a stored point is 68 bytes");
enum : uint32_t {
    kGlEvalPointColor = 1,
    kGlEvalPointNormal = 2,
    kGlEvalPointTexture = 4,
    kGlEvalPointVertex3 = 8,
    kGlEvalPointVertex4 = 0x10,
    kGlEvalPointTextureCountShift = 8,
};

// Context set-up and release: every target of order 1 over [0, 1] holding
// its default point, both grids [0, 1] with count 1 (0 when out of memory,
// what was made released).
uint32_t __glInitEvaluatorState(__GlContext *gc);
void __glFreeEvaluatorState(__GlContext *gc);

// k of a MAP1 or MAP2 target, -1 for any other value.
int32_t __glEvalComponentCount(uint32_t target);
// Packed copies of the caller's points (their strides already checked).
void __glCopyMap1f(int32_t order, int32_t k, int32_t stride, const float *src, float *dst);
void __glCopyMap1d(int32_t order, int32_t k, int32_t stride, const double *src, float *dst);
void __glCopyMap2f(int32_t uOrder, int32_t vOrder, int32_t k, int32_t uStride, int32_t vStride, const float *src,
                   float *dst);
void __glCopyMap2d(int32_t uOrder, int32_t vOrder, int32_t k, int32_t uStride, int32_t vStride, const double *src,
                   float *dst);

// The Bernstein basis of an order (1 to 40) at t, and with the derivatives
// (those of the basis divided by order - 1).
void __glBernsteinBasis(int32_t order, float t, float *b);
void __glBernsteinBasisDeriv(int32_t order, float t, float *b, float *d);

// The basis of each direction as last computed, for the maps of one point
// (built afresh for every point): the parameter and order it was computed
// for and whether the derivatives were computed too.
struct __GlEvalBasisCache {
    float s, t;
    int32_t sOrder, tOrder;
    uint8_t sDerivs, tDerivs;
    float sBasis[kGlEvalMaxOrder], tBasis[kGlEvalMaxOrder];
    float sDeriv[kGlEvalMaxOrder], tDeriv[kGlEvalMaxOrder];
};
// A map's value at a parameter (false when the map's domain is empty: no
// output); the two-dimensional form with derivatives also gives the
// partials in u and in v.
bool __glEvalMap1(const __GlEval1Map *map, const float *points, float u, __GlEvalBasisCache *cache, float *out);
bool __glEvalMap2(const __GlEval2Map *map, const float *points, float u, float v, __GlEvalBasisCache *cache,
                  float *out);
bool __glEvalMap2Deriv(const __GlEval2Map *map, const float *points, float u, float v, __GlEvalBasisCache *cache,
                       float *out, float *du, float *dv);

// The grid parameter of index i: the far end exactly at the count, else
// u1 + i x step, the step rounded to single precision.
float __glEvalGridParameter(float u1, float u2, int32_t count, int64_t i);

// Evaluates and issues one point, the current normal, colour and texture
// coordinates kept.
void __glEvalCoord1(__GlContext *gc, float u);
void __glEvalCoord2(__GlContext *gc, float u, float v);
// Issues one point without keeping the current values (the meshes keep
// them around the whole mesh); the two-dimensional form fills the point
// record when one is given.
void __glDoEvalCoord1(__GlContext *gc, float u);
void __glDoEvalCoord2(__GlContext *gc, float u, float v, __GlEvalPoint *point);
// Issues a stored point again.
void __glReissueEvalPoint(__GlContext *gc, const __GlEvalPoint *point);

// The current normal, colour and texture coordinates (with what is pending
// of them) an evaluation keeps.
struct __GlEvalSavedCurrent {
    float color[4], batchColor[4], pendingColor[4];
    float normal[4], pendingNormal[4];
    float texture[4];
    uint16_t pendingFlags;
};
void __glEvalSaveCurrent(const __GlContext *gc, __GlEvalSavedCurrent *saved);
void __glEvalRestoreCurrent(__GlContext *gc, const __GlEvalSavedCurrent *saved);
void __glEvalRestoreColor(__GlContext *gc, const __GlEvalSavedCurrent *saved);
