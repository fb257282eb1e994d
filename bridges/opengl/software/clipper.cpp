// The software clipper: a primitive's vertices taken back into clipper
// space (from the back end's clip-space positions, or by undoing the
// viewport mapping), clipped plane by plane in a fixed order, and written
// out again as window-space vertices with fan indices and edge flags for
// the clipping renderers to draw. One step routine per form walks a table
// of plane distances; interpolation always runs from the inside vertex.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "context/matrix_math.h"
#include "software/clip_context.h"

namespace
{

// Plane p: 0 left, 1 right, 2 top, 3 bottom, 4 near, 5 far, 6 + i user i.
constexpr uint32_t kSwClipNear = 4, kSwClipUser = 6;
// Visiting order and each plane's code bit.
constexpr uint32_t kSwClipOrder[12] = {4, 5, 0, 1, 3, 2, 6, 7, 8, 9, 10, 11};
// Planes 0 to 5 take bits 0x01 to 0x20 and user plane i takes 0x40 << i, so plane 8, which is user
// plane 2, gives 0x100. SwFreshCode builds its user bits with the same shift, so the two must
// change together.
constexpr uint32_t SwPlaneBit(uint32_t p)
{
    return p < kSwClipUser ? (p == 0 ? 0x01u : p == 1 ? 0x02u : p == 2 ? 0x04u : p == 3 ? 0x08u : p == 4 ? 0x10u : 0x20u)
                           : 0x40u << (p - kSwClipUser);
}

// Signed distance in clipper space, where a visible x, y or z runs from 0 to w rather than from -w
// to w. Zero or more is inside. The result is not normalised; the step routines use only its sign
// and the ratio of two distances to the same plane.
float SwDistance(const __GlClipContext *cc, uint32_t p, const __GlClipVertex *v)
{
    switch (p) {
    case 0:
        return v->x;
    case 1:
        return v->w - v->x;
    case 2:
        return v->w - v->y;
    case 3:
        return v->y;
    case 4:
        return v->z;
    case 5:
        return v->w - v->z;
    // User planes are read from clipPlanes, which __glSetupClipTransform must already have brought
    // into clipper space, since the vertex here is no longer in eye space.
    default: {
        const float *q = cc->clipPlanes[p - kSwClipUser];
        return q[0] * v->x + q[1] * v->y + q[2] * v->z + q[3] * v->w;
    }
    }
}

// A vertex's code after the near plane: the signs of its distances.
uint32_t SwFreshCode(const __GlClipContext *cc, const __GlClipVertex *v)
{
    uint32_t code = 0;
    // The near plane (4) is left out because codes are rebuilt only once that plane has been
    // clipped. The sign bit test also marks a distance of -0.0, which merely causes an extra
    // visit: the clipping steps compare with >= 0 and keep such a vertex.
    const uint32_t frustum[5] = {0, 1, 2, 3, 5};
    for (uint32_t p : frustum)
        if (std::signbit(SwDistance(cc, p, v)))
            code |= SwPlaneBit(p);
    // Planes outside userPlaneMask are skipped, as their coefficients are not kept up to date.
    for (uint32_t i = 0; i < 6; i++)
        if ((cc->userPlaneMask >> i & 1) && SwDistance(cc, kSwClipUser + i, v) < 0.0f)
            code |= 0x40u << i;
    return code;
}

// Takes the next free vertex for a crossing, or returns null when the pool is used up, in which
// case the polygon step emits no crossing. Nothing is given back singly; SwSetupInputs resets the
// whole pool for the next primitive.
__GlClipVertex *SwPoolVertex(__GlClipContext *cc)
{
    return cc->poolUsed < kGlClipMaxVertices ? &cc->pool[cc->poolUsed++] : nullptr;
}

// Input vertex k from vertex number i; false when i names no vertex.
bool SwSetupInput(__GlClipContext *cc, uint32_t k, uint32_t i)
{
    if (i >= cc->vertexCount)
        return false;
    __GlClipVertex &v = cc->in[k];
    // Without clip codes the vertex counts as inside the planes, so it asks for no clipping.
    v.code = cc->clipCodes ? cc->clipCodes[i] : 0;
    const uint8_t *src = cc->vertexBase + size_t(i) * cc->vertexStride * 4;
    float window[4];
    std::memcpy(window, src, 16);
    if (cc->clipPositions) {
        const float *c = cc->clipPositions + size_t(4) * i;
        // Maps -w..w to 0..w, the range SwDistance expects. With w = 2, an x of -2 becomes 0, 0
        // becomes 1 and 2 stays 2.
        v.x = 0.5f * c[0] + 0.5f * c[3];
        v.y = 0.5f * c[1] + 0.5f * c[3];
        v.z = 0.5f * c[2] + 0.5f * c[3];
        v.w = c[3];
    } else {
        // The fourth window component holds 1/w, so its reciprocal gives w back. Each coordinate
        // is then the inverse of SwWriteOutput: with xOffset 100 and xScale 200, a window x of 150
        // gives 0.25 * w.
        const float w = 1.0f / window[3];
        // An empty depth range has zScale 0. The largest finite float stands in for the reciprocal
        // because a z equal to zOffset then gives 0, where 0 times infinity would give NaN.
        const float zRecip = cc->zScale != 0.0f ? 1.0f / cc->zScale : 3.4028235e38f;
        v.x = (window[0] - cc->xOffset) * (1.0f / cc->xScale) * w;
        v.y = (window[1] - cc->yTop) * (1.0f / cc->yScale) * w;
        v.z = (window[2] - cc->zOffset) * zRecip * w;
        v.w = w;
    }
    std::memcpy(v.attr, src + 16, 4 * cc->attribCount);
    return true;
}

// The inputs of one primitive; the clip mask, or ~0u when one is missing.
uint32_t SwSetupInputs(__GlClipContext *cc, const uint32_t *numbers, uint32_t n)
{
    // Crossings of the previous primitive die here, so they must have been written out before the
    // next one is set up.
    cc->poolUsed = 0;
    uint32_t mask = 0;
    for (uint32_t k = 0; k < n; k++) {
        if (!SwSetupInput(cc, k, numbers[k]))
            return ~0u;
        mask |= cc->in[k].code;
    }
    // The provoking vertex's colours are copied to the other inputs before clipping. Interpolating
    // between equal values returns that value, so crossings get the flat colour too, whichever
    // vertex the fan later starts from.
    if (cc->flatShading && cc->provokingVertex < n) {
        const __GlClipVertex &p = cc->in[cc->provokingVertex];
        for (uint32_t k = 0; k < n; k++)
            for (uint32_t s = 0; s < cc->colorSetCount; s++)
                std::memcpy(&cc->in[k].attr[cc->colorSets[s]], &p.attr[cc->colorSets[s]], 16);
    }
    return mask & kGlClipPlaneBits;
}

// One Sutherland-Hodgman step of a polygon (with edge flags when asked).
uint32_t SwPolygonStep(__GlClipContext *cc, uint32_t p, __GlClipVertex **in, const uint8_t *inFlags, uint32_t n,
                       __GlClipVertex **out, uint8_t *outFlags)
{
    const bool frustum = p < kSwClipUser;
    uint32_t m = 0;
    // Output beyond kGlClipMaxVertices is dropped, which keeps the writes to out and outFlags
    // within that many entries.
    auto emit = [&](__GlClipVertex *v, uint8_t flag) {
        if (m < kGlClipMaxVertices) {
            out[m] = v;
            if (outFlags)
                outFlags[m] = flag;
            m++;
        }
    };
    // The walk starts with the edge from the last vertex to the first, so n must be at least 1.
    // Each turn emits the start of its edge, which rotates the list by one: an untouched triangle
    // 0, 1, 2 comes out as 2, 0, 1. The cyclic order stays, and each flag travels with the vertex
    // that starts its edge.
    __GlClipVertex *prev = in[n - 1];
    uint8_t prevFlag = inFlags ? inFlags[n - 1] : 1;
    float dPrev = SwDistance(cc, p, prev);
    for (uint32_t k = 0; k < n; k++) {
        __GlClipVertex *cur = in[k];
        const uint8_t curFlag = inFlags ? inFlags[k] : 1;
        const float dCur = SwDistance(cc, p, cur);
        if (dPrev >= 0.0f) {
            emit(prev, prevFlag);
            if (dCur < 0.0f && dPrev == 0.0f) {
                // Leaving from a vertex on the plane: it is the crossing, and
                // the edge after it runs along the plane.
                if (outFlags && m)
                    outFlags[m - 1] = 0;
            } else if (dCur < 0.0f) {
                // Leaving: the new edge runs along the plane.
                if (frustum && cur->w == 0.0f) {
                    // With w = 0 at the outside end no crossing is computed. The inside vertex is
                    // repeated in its place, with a clear flag for the edge along the plane.
                    emit(prev, 0);
                } else if (__GlClipVertex *c = SwPoolVertex(cc)) {
                    // Distances 3 inside and -1 outside give t = 3 / 4, measured from the inside
                    // vertex. The entering case below swaps its arguments to do the same, so an
                    // edge shared by two polygons yields the same crossing whichever way each of
                    // them walks it.
                    __glClipInterpolate(cc, prev, cur, c, dPrev / (dPrev - dCur));
                    emit(c, 0);
                }
            }
        } else if (dCur > 0.0f || (dCur == 0.0f && frustum && prev->w == 0.0f)) {
            // Entering: the crossed edge's flag. A vertex on the plane is
            // the crossing itself and comes next as it is.
            if (frustum && prev->w == 0.0f) {
                emit(cur, prevFlag);
            } else if (__GlClipVertex *c = SwPoolVertex(cc)) {
                __glClipInterpolate(cc, cur, prev, c, dCur / (dCur - dPrev));
                emit(c, prevFlag);
            }
        }
        // The distance is carried over with the vertex, so each vertex is measured against the
        // plane once, apart from the last, which also opens the walk.
        prev = cur;
        prevFlag = curFlag;
        dPrev = dCur;
    }
    return m;
}

// The window-space form of a clipper vertex at output slot k.
void SwWriteOutput(__GlClipContext *cc, const __GlClipVertex *v, uint32_t k)
{
    // Undoes SwSetupInput: divides by w, applies the viewport and stores 1/w as the fourth
    // component. outVertexCount is not advanced here; the caller adds the whole count after its
    // last write.
    const float r = 1.0f / v->w;
    float window[4];
    window[0] = v->x * r * cc->xScale + cc->xOffset;
    window[1] = v->y * r * cc->yScale + cc->yTop;
    window[2] = std::clamp(v->z * r * cc->zScale + cc->zOffset, 0.0f, 1.0f);
    // The clamp lets NaN through, for instance from z = 0 with an infinite 1/w, because its
    // comparisons are false. Only NaN differs from itself, and it becomes depth 0.
    if (!(window[2] == window[2]))
        window[2] = 0.0f;
    window[3] = r;
    uint8_t *at = cc->outVertices + size_t(cc->outVertexCount + k) * cc->vertexStride * 4;
    std::memcpy(at, window, 16);
    std::memcpy(at + 16, v->attr, 4 * cc->attribCount);
}

// The polygon clippers: the planes of the mask in order, the code rebuild
// after the near plane, then the fan.
uint32_t SwClipPolygon(__GlClipContext *cc, const uint32_t *numbers, uint32_t n, bool edges)
{
    const uint32_t start = SwSetupInputs(cc, numbers, n);
    if (start == ~0u)
        return 0;
    uint32_t mask = start;
    // The two lists take turns as input and output of a step, with which naming the current one.
    // They hold pointers into the inputs and the pool, so a vertex that survives is not copied.
    __GlClipVertex **list = cc->lists[0];
    uint8_t *flags = cc->listFlags[0];
    for (uint32_t k = 0; k < n; k++) {
        list[k] = &cc->in[k];
        flags[k] = cc->edgeFlags[k];
    }
    uint32_t count = n, which = 0;
    // Only planes that some vertex is outside of are visited. Near has to come first in the order,
    // because the mask for the planes after it may be replaced below.
    for (uint32_t p : kSwClipOrder) {
        if (!(mask & SwPlaneBit(p)))
            continue;
        __GlClipVertex **out = cc->lists[which ^ 1];
        uint8_t *outFlags = cc->listFlags[which ^ 1];
        count = SwPolygonStep(cc, p, list, edges ? flags : nullptr, count, out, edges ? outFlags : nullptr);
        list = out;
        flags = outFlags;
        which ^= 1;
        // Nothing has been written to the output areas yet, so a primitive that vanishes leaves
        // the output counts unchanged.
        if (count < 3)
            return 0;
        // Vertices the near plane removed no longer count, and its crossings have no code yet, so
        // the mask is gathered again from what is left. Later planes need no rebuild: a crossing
        // lies between two existing vertices and cannot be outside a plane that both are inside
        // of.
        if (p == kSwClipNear) {
            mask = 0;
            for (uint32_t k = 0; k < count; k++) {
                if (list[k]->code == kGlClipFreshCode)
                    list[k]->code = SwFreshCode(cc, list[k]);
                mask |= list[k]->code;
            }
        }
    }
    // The clipped flags replace the input flags in cc->edgeFlags, so a caller that wants edges
    // must set them again for each primitive.
    if (edges)
        std::memcpy(cc->edgeFlags, flags, count);
    const uint32_t first = cc->outVertexCount;
    for (uint32_t k = 0; k < count; k++)
        SwWriteOutput(cc, list[k], k);
    cc->outVertexCount += count;
    // A fan around the first vertex gives count - 2 triangles. Five vertices starting at 10 become
    // (10, 11, 12), (10, 12, 13) and (10, 13, 14).
    for (uint32_t j = 0; j + 2 < count; j++) {
        uint32_t *idx = cc->outIndices + cc->outIndexCount;
        uint8_t *f = cc->outEdgeFlags + cc->outIndexCount;
        idx[0] = first, idx[1] = first + j + 1, idx[2] = first + j + 2;
        if (edges) {
            // Only edges of the polygon's outline keep their flags; the fan's inner diagonals get
            // 0. The edge leaving the first vertex is on the outline in the first triangle alone,
            // and the edge back to it in the last triangle alone.
            f[0] = j == 0 ? cc->edgeFlags[0] : 0;
            f[1] = cc->edgeFlags[j + 1];
            f[2] = j + 3 == count ? cc->edgeFlags[j + 2] : 0;
        } else {
            f[0] = f[1] = f[2] = 1;
        }
        cc->outIndexCount += 3;
    }
    return count;
}

} // namespace

bool __glNewClipContext(__GlContext *gc)
{
    auto *cc = static_cast<__GlClipContext *>(gc->os.allocateArray(gc, 1, sizeof(__GlClipContext)));
    gc->clipContext = cc;
    if (!cc)
        return false;
    // The output pointers refer to arrays inside the context itself, so a bytewise copy of the
    // context would still write into the first one.
    cc->outVertices = cc->vertexArea;
    cc->outIndices = cc->indexArea;
    cc->outEdgeFlags = cc->edgeFlagArea;
    // Makes the first __glSetupClipTransform compute clipToEye, provided there is a projection
    // matrix.
    cc->transformChanged = 1;
    return true;
}

void __glFreeClipContext(__GlContext *gc)
{
    if (gc->clipContext)
        gc->os.free(gc, gc->clipContext);
    gc->clipContext = nullptr;
}

void __glSetupClipViewport(__GlClipContext *cc, __GlContext *gc)
{
    const __GlViewport &v = gc->viewport;
    const __GlDrawable *d = gc->drawDrawable;
    cc->drawableHeight = d ? float(d->height) : -1.0f;
    // An empty viewport keeps the previous scales, as a zero xScale or yScale would be divided by
    // in SwSetupInput.
    if (v.width == 0 || v.height == 0)
        return;
    const bool inverted = d && d->yInverted;
    cc->xScale = float(v.width);
    cc->zScale = gc->raster.depthFar - gc->raster.depthNear;
    cc->xOffset = float(v.x);
    cc->zOffset = gc->raster.depthNear;
    // GL's rows run bottom-up; a Y-inverted drawable stores them top-down,
    // as the back end's window positions do.
    if (inverted) {
        cc->yScale = -float(v.height);
        // The sum is formed in 64 bits so that a large y plus the height cannot overflow. With y
        // 10, height 100 and a drawable of 480 rows, yOffset is 110, yScale -100 and yTop 470, so
        // clipper y from 0 to w runs from row 470 up to row 370.
        cc->yOffset = float(int64_t(v.y) + v.height);
        cc->yTop = cc->drawableHeight - (cc->yOffset + cc->yScale);
    } else {
        cc->yScale = float(v.height);
        cc->yOffset = float(v.y);
        cc->yTop = float(v.y);
    }
    cc->viewportChanged = 1;
}

void __glSetupClipTransform(__GlContext *gc, __GlClipContext *cc)
{
    if (cc->transformChanged && gc->transform.projection.top) {
        // The same map from -w..w to 0..w that SwSetupInput applies to clip positions. The two
        // must agree, or user planes would be measured in a different space from the vertices.
        static const float kHalfSpace[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1};
        __GlMatrix product = {}, inverse = {};
        __glMultiplyMatrix(product.m, gc->transform.projection.top->matrix.m, kHalfSpace);
        // The result starts as the current clipToEye, so if the inversion leaves it unwritten the
        // old matrix stays in use.
        std::memcpy(inverse.m, cc->clipToEye, sizeof inverse.m);
        __glInvertMatrix(&inverse, &product);
        std::memcpy(cc->clipToEye, inverse.m, sizeof inverse.m);
    }
    cc->transformChanged = cc->viewportChanged = 0;
    for (uint32_t i = 0; i < 6; i++) {
        if (!(gc->enables.clipPlaneEnables >> i & 1))
            continue;
        const float *plane = gc->raster.clipPlanes[i];
        for (uint32_t j = 0; j < 4; j++) {
            float sum = 0.0f;
            for (uint32_t k = 0; k < 4; k++)
                sum += plane[k] * cc->clipToEye[4 * k + j];
            cc->clipPlanes[i][j] = sum;
        }
    }
}

bool __glSetupClipLayout(__GlClipContext *cc, const __GlSwDevice *d)
{
    const __GlSwVertexFormat &f = d->vertexFormat;
    const uint32_t stride = d->vertexStride;
    // A vertex needs 16 bytes of position, whole words, and no more attributes than attr can hold;
    // SwSetupInput and SwWriteOutput copy attribCount words without checking again. A stride of 48
    // bytes gives 8 attributes and a vertexStride of 12 words.
    if (stride < 16 || stride % 4 || stride - 16 > 4 * kGlClipMaxAttribs)
        return false;
    cc->attribCount = (stride - 16) / 4;
    cc->vertexStride = stride / 4;
    // The device's arrays are borrowed, not copied, so the layout has to be set up again when they
    // move or change size.
    cc->vertexBase = d->vertexData;
    cc->vertexCount = d->vertexCount;
    cc->clipCodes = d->clipCodes;
    cc->clipPositions = d->clipPositions;
    cc->attribFlags = d->attribFlags;
    cc->scalarIndex = -1;
    cc->colorSetCount = 0;
    auto index = [](uint32_t offset) { return (offset - 16) / 4; };
    bool aligned = true;
    // One bad offset clears aligned for good: later fields are not recorded and the function
    // returns false. The range test must come before index, whose subtraction would wrap for an
    // offset below 16.
    auto check = [&](uint8_t present, uint32_t offset) {
        if (present && (offset < 16 || offset % 4))
            aligned = false;
        return present && aligned;
    };
    if (check(f.scalar, f.scalarOffset))
        cc->scalarIndex = int32_t(index(f.scalarOffset));
    const uint8_t present[4] = {f.color, f.secondary, f.backColor, f.backSecondary};
    const uint32_t offsets[4] = {f.colorOffset, f.secondaryOffset, f.backColorOffset, f.backSecondaryOffset};
    for (int s = 0; s < 4; s++)
        if (check(present[s], offsets[s]))
            cc->colorSets[cc->colorSetCount++] = index(offsets[s]);
    // Fog and texture offsets are only checked. Their words need no index, since interpolation
    // runs over the whole attribute block.
    check(f.fog, f.fogOffset);
    for (uint32_t k = 0; k < f.texSets; k++)
        check(1, f.texOffsets[k]);
    return aligned;
}

void __glClipInterpolate(const __GlClipContext *cc, const __GlClipVertex *a, const __GlClipVertex *b,
                         __GlClipVertex *out, float t)
{
    out->x = a->x + t * (b->x - a->x);
    out->y = a->y + t * (b->y - a->y);
    out->z = a->z + t * (b->z - a->z);
    out->w = a->w + t * (b->w - a->w);
    for (uint32_t i = 0; i < cc->attribCount; i++)
        out->attr[i] = a->attr[i] + t * (b->attr[i] - a->attr[i]);
    // The scalar is taken unchanged from the first vertex instead of being blended, so the order
    // of the two vertices matters to callers even where t would allow for a swap.
    if (cc->scalarIndex >= 0)
        out->attr[cc->scalarIndex] = a->attr[cc->scalarIndex];
    // Marks the vertex as having no code of its own; after the near plane the clippers look for
    // this value and compute one.
    out->code = kGlClipFreshCode;
}

uint32_t __glClipLine(__GlClipContext *cc, uint32_t i0, uint32_t i1)
{
    const uint32_t numbers[2] = {i0, i1};
    uint32_t mask = SwSetupInputs(cc, numbers, 2);
    if (mask == ~0u)
        return 0;
    __GlClipVertex *v[2] = {&cc->in[0], &cc->in[1]};
    for (uint32_t p : kSwClipOrder) {
        if (!(mask & SwPlaneBit(p)))
            continue;
        const float d0 = SwDistance(cc, p, v[0]), d1 = SwDistance(cc, p, v[1]);
        if (d0 < 0.0f && d1 < 0.0f)
            return 0;
        // The crossing is measured from vertex 0 whichever end is outside: distances -1 and 3 give
        // t = 0.25. The scalar would then come from vertex 0 as well, so it is set again from the
        // inside end. The crossing is built in a local because both ends are read while it is
        // formed.
        if (d0 < 0.0f || d1 < 0.0f) {
            const int outside = d0 < 0.0f ? 0 : 1;
            __GlClipVertex c;
            __glClipInterpolate(cc, v[0], v[1], &c, d0 / (d0 - d1));
            if (cc->scalarIndex >= 0)
                c.attr[cc->scalarIndex] = v[outside ^ 1]->attr[cc->scalarIndex];
            *v[outside] = c;
        }
        if (p == kSwClipNear) {
            mask = 0;
            for (__GlClipVertex *x : v) {
                if (x->code == kGlClipFreshCode)
                    x->code = SwFreshCode(cc, x);
                mask |= x->code;
            }
        }
    }
    const uint32_t first = cc->outVertexCount;
    SwWriteOutput(cc, v[0], 0);
    SwWriteOutput(cc, v[1], 1);
    cc->outVertexCount += 2;
    cc->outIndices[cc->outIndexCount] = first;
    cc->outIndices[cc->outIndexCount + 1] = first + 1;
    cc->outEdgeFlags[cc->outIndexCount] = cc->outEdgeFlags[cc->outIndexCount + 1] = 1;
    cc->outIndexCount += 2;
    return 2;
}

uint32_t __glClipTriangle(__GlClipContext *cc, uint32_t i0, uint32_t i1, uint32_t i2, uint32_t i3, bool isQuad)
{
    // For a triangle only the first three numbers are read, so i3 may hold anything.
    const uint32_t numbers[4] = {i0, i1, i2, i3};
    return SwClipPolygon(cc, numbers, isQuad ? 4 : 3, false);
}

// Needs cc->edgeFlags filled beforehand, one flag per input vertex for the edge that starts there.
uint32_t __glClipTriangleEdges(__GlClipContext *cc, uint32_t i0, uint32_t i1, uint32_t i2, uint32_t i3,
                               bool isQuad)
{
    const uint32_t numbers[4] = {i0, i1, i2, i3};
    return SwClipPolygon(cc, numbers, isQuad ? 4 : 3, true);
}
