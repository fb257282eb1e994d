// The primitive renderers: each cuts the draw's vertex stream into points,
// lines and triangles for the device's point, line and triangle procedures,
// with the provoking vertex, the edge flags that hide inner edges and the
// line stipple restarts of its mode. Vertices are fetched per primitive
// into a window of four records; a primitive with a vertex number at or
// past the vertex count is skipped.
#include <initializer_list>

#include "software/renderers.h"

namespace
{

// Gives the number of positions to walk, not of distinct vertices: an indexed draw counts its
// indices, and the fetch turns each position into a vertex.
uint32_t SwCount(const __GlSwDevice *d)
{
    return d->sequential ? d->vertexCount : d->indexCount;
}

void SwResetStipple(__GlSwDevice *d)
{
    d->lineStippleStarted = 0;
}

// One face's mode is enough to restart the pattern, because the facing of the coming triangles is
// not known here.
void SwResetStippleForPolygons(__GlSwDevice *d)
{
    if (d->primitives.polygonModes[0] == 1 || d->primitives.polygonModes[1] == 1)
        d->lineStippleStarted = 0;
}

// Fetches positions into records; false when one of them is out of range.
bool SwFetch(__GlContext *gc, __GlSwVertex *out, std::initializer_list<uint32_t> positions)
{
    // Records fill in list order, so a failure part way leaves the earlier ones overwritten.
    // Callers then skip the primitive and fetch the whole window again for the next one.
    uint32_t k = 0;
    for (uint32_t p : positions)
        if (!__glSwFetchDrawVertex(gc, p, &out[k++]))
            return false;
    return true;
}

// The provoking vertex goes into the device before the call, since the triangle procedures look
// for it there and not among their arguments.
void SwTriangle(__GlContext *gc, __GlSwVertex *a, __GlSwVertex *b, __GlSwVertex *c, __GlSwVertex *provoking)
{
    __GlSwDevice *d = gc->swDevice;
    d->flatColorVertex = provoking;
    d->primitives.renderTriangle(gc, a, b, c);
}

void SwPoints(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwVertex v[1] = {};
    for (uint32_t i = 0, n = SwCount(d); i < n; i++) {
        if (!SwFetch(gc, v, {i}))
            continue;
        // A point has no edge to hide, so the flag is set whatever the fetch delivered.
        v[0].edgeFlag = 1;
        d->flatColorVertex = &v[0];
        d->primitives.renderPoint(gc, &v[0]);
    }
}

void SwLines(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwVertex v[2] = {};
    // The test adds to i because subtracting from an unsigned n would wrap at n = 0. With n = 5
    // the lines are (0,1) and (2,3), and vertex 4 is left out.
    for (uint32_t i = 0, n = SwCount(d); i + 1 < n; i += 2) {
        SwResetStipple(d);
        if (!SwFetch(gc, v, {i, i + 1}))
            continue;
        d->flatColorVertex = &v[1];
        d->primitives.renderLine(gc, &v[0], &v[1]);
    }
}

void SwLineRun(__GlContext *gc, bool loop)
{
    __GlSwDevice *d = gc->swDevice;
    const uint32_t n = SwCount(d);
    if (n < 2)
        return;
    // One reset for the whole run lets the pattern carry on from segment to segment, unlike
    // SwLines, which restarts it for each line.
    SwResetStipple(d);
    __GlSwVertex v[2] = {};
    for (uint32_t k = 0; k + 1 < n; k++) {
        if (!SwFetch(gc, v, {k, k + 1}))
            continue;
        d->flatColorVertex = &v[1];
        d->primitives.renderLine(gc, &v[0], &v[1]);
    }
    // The closing segment runs from the last vertex to the first, so vertex 0 sits in v[1] and
    // provokes.
    if (loop && SwFetch(gc, v, {n - 1, 0})) {
        d->flatColorVertex = &v[1];
        d->primitives.renderLine(gc, &v[0], &v[1]);
    }
}

void SwLineStrip(__GlContext *gc)
{
    SwLineRun(gc, false);
}

void SwLineLoop(__GlContext *gc)
{
    SwLineRun(gc, true);
}

void SwTriangles(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwVertex v[3] = {};
    for (uint32_t i = 0, n = SwCount(d); i + 2 < n; i += 3) {
        SwResetStippleForPolygons(d);
        if (SwFetch(gc, v, {i, i + 1, i + 2}))
            SwTriangle(gc, &v[0], &v[1], &v[2], &v[2]);
    }
}

void SwTriangleStrip(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    const uint32_t n = SwCount(d);
    if (n >= 2)
        SwResetStippleForPolygons(d);
    __GlSwVertex v[3] = {};
    for (uint32_t k = 0; k + 2 < n; k++) {
        if (!SwFetch(gc, v, {k, k + 1, k + 2}))
            continue;
        const bool last = k + 3 == n;
        // Odd triangles swap their first two vertices to keep the winding of the even ones. The
        // edge shared with the next triangle, k + 1 to k + 2, therefore starts at v[1] in an even
        // triangle and at v[2] in an odd one. Hiding it here leaves it to the next triangle, so it
        // is drawn once.
        if (k % 2 == 0) {
            if (!last)
                v[1].edgeFlag = 0; // the edge to the next triangle
            SwTriangle(gc, &v[0], &v[1], &v[2], &v[2]);
        } else {
            if (!last)
                v[2].edgeFlag = 0;
            SwTriangle(gc, &v[1], &v[0], &v[2], &v[2]);
        }
    }
    // The pointer aimed into the local window, which ends with this function. With null,
    // __glSwFillTriangle takes its third vertex as provoking.
    d->flatColorVertex = nullptr;
}

void SwTriangleFan(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    const uint32_t n = SwCount(d);
    if (n >= 2)
        SwResetStippleForPolygons(d);
    __GlSwVertex v[3] = {};
    for (uint32_t k = 0; k + 2 < n; k++) {
        if (!SwFetch(gc, v, {0, k + 1, k + 2}))
            continue;
        // The edge from v[2] back to vertex 0 is the next triangle's first edge and is left to it;
        // only the last triangle keeps its own.
        if (k + 3 != n)
            v[2].edgeFlag = 0;
        SwTriangle(gc, &v[0], &v[1], &v[2], &v[2]);
    }
    d->flatColorVertex = nullptr;
}

void SwQuads(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwVertex v[4] = {};
    for (uint32_t i = 0, n = SwCount(d); i + 3 < n; i += 4) {
        SwResetStippleForPolygons(d);
        if (!SwFetch(gc, v, {i, i + 1, i + 2, i + 3}))
            continue;
        // The quad is cut along the diagonal v[1] to v[3]. Each half hides it through the flag of
        // the vertex where it starts: v[1] in the first half, v[3] in the second.
        const int32_t b = v[1].edgeFlag, dFlag = v[3].edgeFlag;
        v[1].edgeFlag = 0;
        SwTriangle(gc, &v[0], &v[1], &v[3], &v[3]);
        // In the second half v[1] starts a real outer edge, so its own flag must be back.
        v[1].edgeFlag = b;
        v[3].edgeFlag = 0;
        SwTriangle(gc, &v[1], &v[2], &v[3], &v[3]);
        v[3].edgeFlag = dFlag;
    }
}

void SwQuadStrip(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    const uint32_t n = SwCount(d);
    if (n >= 2)
        SwResetStippleForPolygons(d);
    __GlSwVertex v[4] = {};
    // Whole quads only: an odd last vertex is not read.
    for (uint32_t k = 0; 2 * k + 3 < n; k++) {
        const uint32_t p = 2 * k;
        // The last two positions are swapped to go round the quad: k = 1 fetches 2, 3, 5, 4.
        // Vertex p + 3 is thus v[2], the provoking vertex of both halves.
        if (!SwFetch(gc, v, {p, p + 1, p + 3, p + 2}))
            continue;
        // With n = 6 the quads are k = 0 and k = 1, and 2 * 1 + 5 >= 6 marks the second as last.
        const bool last = 2 * k + 5 >= n;
        const int32_t flag0 = v[0].edgeFlag, flag3 = v[2].edgeFlag;
        v[2].edgeFlag = 0;
        SwTriangle(gc, &v[0], &v[1], &v[2], &v[2]);
        v[0].edgeFlag = 0;
        // In this half v[2] starts the edge shared with the next quad, which draws it as its first
        // edge; the last quad has no successor and keeps the fetched flag.
        v[2].edgeFlag = last ? flag3 : 0;
        SwTriangle(gc, &v[3], &v[0], &v[2], &v[2]);
        v[0].edgeFlag = flag0;
        v[2].edgeFlag = flag3;
    }
    d->flatColorVertex = nullptr;
}

void SwPolygon(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    const uint32_t n = SwCount(d);
    SwResetStippleForPolygons(d);
    __GlSwVertex v[3] = {};
    for (uint32_t k = 0; k + 2 < n; k++) {
        if (!SwFetch(gc, v, {0, k + 1, k + 2}))
            continue;
        // Unlike the fan, inner edges are hidden from both sides, so just the outline remains.
        // With n = 5 the middle triangle (0,2,3) hides 0-2 and 3-0 and shows only 2-3.
        if (k != 0)
            v[0].edgeFlag = 0;
        if (k + 3 != n)
            v[2].edgeFlag = 0;
        // A polygon is provoked by its first vertex, the other triangle forms by their last.
        SwTriangle(gc, &v[0], &v[1], &v[2], &v[0]);
    }
}

} // namespace

// SwCount and SwFetch tell sequential from indexed draws at run time, so one function serves both
// table slots m and m + 10.
void __glSwRenderPoints(__GlContext *gc) { SwPoints(gc); }
void __glSwRenderLines(__GlContext *gc) { SwLines(gc); }
void __glSwRenderLineLoop(__GlContext *gc) { SwLineLoop(gc); }
void __glSwRenderLineStrip(__GlContext *gc) { SwLineStrip(gc); }
void __glSwRenderTriangles(__GlContext *gc) { SwTriangles(gc); }
void __glSwRenderTriangleStrip(__GlContext *gc) { SwTriangleStrip(gc); }
void __glSwRenderTriangleFan(__GlContext *gc) { SwTriangleFan(gc); }
void __glSwRenderQuads(__GlContext *gc) { SwQuads(gc); }
void __glSwRenderQuadStrip(__GlContext *gc) { SwQuadStrip(gc); }
void __glSwRenderPolygon(__GlContext *gc) { SwPolygon(gc); }

// The indexed forms walk the index list through the same fetch.
const __GlSwRenderProc __glSwPrimitiveRenderers[20] = {
    __glSwRenderPoints,   __glSwRenderLines,         __glSwRenderLineLoop,     __glSwRenderLineStrip,
    __glSwRenderTriangles, __glSwRenderTriangleStrip, __glSwRenderTriangleFan, __glSwRenderQuads,
    __glSwRenderQuadStrip, __glSwRenderPolygon,       __glSwRenderPoints,       __glSwRenderLines,
    __glSwRenderLineLoop, __glSwRenderLineStrip,     __glSwRenderTriangles,    __glSwRenderTriangleStrip,
    __glSwRenderTriangleFan, __glSwRenderQuads,      __glSwRenderQuadStrip,    __glSwRenderPolygon,
};
