// The clipping primitive renderers: each walks the draw in its mode's
// order, drops a primitive whose vertices all lie outside one plane, draws
// one inside every plane through the device's procedures, and hands every
// other one to the clipper, drawing what it appends. Quadrilaterals keep
// their diagonal hidden, outlined polygons their inner edges, flat shading
// the mode's provoking vertex and the stipple its restart points.
#include <cstring>

#include "context/gl_enums.h"
#include "software/clip_context.h"
#include "software/renderers.h"

namespace
{

// The vertex number of position p of the draw; false past the count or the
// vertices.
bool SwClipNumber(const __GlSwDevice *d, uint32_t p, uint32_t &number)
{
    // In a sequential draw the position is the vertex number itself, so p stands unless index data
    // replaces it.
    number = p;
    if (!d->sequential) {
        // Tested before the index is read, so a position past the index list never touches memory
        // beyond it.
        if (p >= d->indexCount)
            return false;
        // Widened to size_t first, so a large position times the index size cannot wrap in 32
        // bits.
        const uint8_t *at = d->indexData + size_t(p) * d->indexSize;
        if (d->indexSize == 1) {
            number = at[0];
        } else if (d->indexSize == 2) {
            // Copied bytewise because the index data need not be aligned for a 16-bit read.
            uint16_t v;
            std::memcpy(&v, at, 2);
            number = v;
        } else {
            // Every index size other than 1 or 2 is read as four bytes.
            std::memcpy(&number, at, 4);
        }
    }
    // Sequential and indexed numbers both pass this bound. With 5 vertices an index of 7 gives
    // false, and the callers then drop the whole primitive rather than just that vertex.
    return number < d->vertexCount;
}

// The working state of one clipped draw, built on the renderer's stack. The unclipped path draws
// from rec and the clipped path from out, while the clip context is shared through the GL context.
// Only a draw whose ready is true may submit primitives.
struct SwClipDraw {
    __GlContext *gc;
    __GlSwDevice *d;
    __GlClipContext *cc;
    bool outlined;
    bool ready;
    __GlSwVertex rec[4];
    __GlSwVertex out[3];

    // kind is the starting provoking place. Triangle and Quad overwrite it before each clip call,
    // but Segment does not, so line draws clip with the 1 passed here.
    SwClipDraw(__GlContext *g, bool edges, uint32_t kind)
        : gc(g), d(g->swDevice), cc(g->clipContext), outlined(edges), ready(false), rec{}, out{}
    {
        // Without a clip context, or with a layout the clipper cannot carry, ready stays false and
        // the renderers draw nothing. Count still works then, because it reads only the device.
        if (!cc || !__glSetupClipLayout(cc, d))
            return;
        cc->outIndexCount = cc->outVertexCount = 0;
        cc->outVertices = cc->vertexArea;
        cc->outIndices = cc->indexArea;
        cc->outEdgeFlags = cc->edgeFlagArea;
        // Keeps six bits, one for each row of the context's clipPlanes.
        cc->userPlaneMask = gc->enables.clipPlaneEnables & 0x3F;
        cc->flatShading = gc->lighting.shadeModel == gl::GL_FLAT;
        cc->twoSided = gc->enables.lighting && gc->lighting.twoSide;
        cc->provokingVertex = kind;
        __glSetupClipViewport(cc, gc);
        // The transform setup is run only when a user plane is enabled, with the changed mark
        // raised just before it.
        if (cc->userPlaneMask) {
            cc->transformChanged = 1;
            __glSetupClipTransform(gc, cc);
        }
        ready = true;
    }
    // Counts positions in the draw, not distinct vertices: an indexed draw of 6 indices over 4
    // vertices gives 6.
    uint32_t Count() const { return d->sequential ? d->vertexCount : d->indexCount; }
    bool Number(uint32_t p, uint32_t &number) const { return SwClipNumber(d, p, number); }
    // Without clip codes every vertex counts as inside, so nothing reaches the clipper. The mask
    // keeps the twelve plane bits and drops any higher marks. The number must already have passed
    // Number, as no bound is tested here.
    uint32_t Code(uint32_t number) const { return d->clipCodes ? d->clipCodes[number] & kGlClipPlaneBits : 0; }
    // Without an edge flag array every edge counts as a boundary edge.
    uint8_t Flag(uint32_t number) const { return d->edgeFlagData ? d->edgeFlagData[number] : 1; }
    void Fetch(uint32_t number, int32_t flag, __GlSwVertex *v)
    {
        // The device's stride is in bytes, unlike the clip context's, which is in 32-bit words and
        // is multiplied by 4 in DrawOutput.
        __glSwFetchVertex(gc, flag, d->vertexData + size_t(number) * d->vertexStride, v);
    }
    bool LineModes() const
    {
        return d->primitives.polygonModes[0] == 1 || d->primitives.polygonModes[1] == 1;
    }
    // Draws what one clip call appended and empties the output.
    void DrawOutput(bool lines)
    {
        if (cc->outIndexCount && cc->outVertexCount) {
            // Kept and put back after the loop, because the pointer is aimed at the local output
            // records while the pieces are drawn.
            __GlSwVertex *saved = d->flatColorVertex;
            const uint32_t per = lines ? 2 : 3;
            // Clipped pieces take their flat colour vertex from their last record, out[1] for
            // lines and out[2] for triangles, whatever provoking place was handed to the clipper.
            d->flatColorVertex = &out[per - 1];
            // A trailing group that is not full is ignored: with 7 indices for triangles, i takes
            // 0 and 3 and the seventh index is unused.
            for (uint32_t i = 0; i + per <= cc->outIndexCount; i += per) {
                bool inside = true;
                // inside stays false once an index is out of range, so no later vertex of that
                // piece is fetched. The edge flag is looked up by index position, not by vertex
                // number, so one output vertex can carry different flags in different triangles.
                for (uint32_t k = 0; k < per; k++) {
                    const uint32_t n = cc->outIndices[i + k];
                    inside = inside && n < cc->outVertexCount;
                    if (inside)
                        __glSwFetchVertex(gc, lines ? 1 : (cc->outEdgeFlags ? cc->outEdgeFlags[i + k] : 1),
                                          cc->outVertices + size_t(n) * cc->vertexStride * 4, &out[k]);
                }
                if (!inside)
                    continue;
                if (lines)
                    d->primitives.renderLine(gc, &out[0], &out[1]);
                else
                    d->primitives.renderTriangle(gc, &out[0], &out[1], &out[2]);
            }
            d->flatColorVertex = saved;
        }
        // Cleared even when nothing was drawn, so output from one primitive cannot be drawn again
        // with the next.
        cc->outIndexCount = cc->outVertexCount = 0;
    }

    void Segment(uint32_t pa, uint32_t pb)
    {
        uint32_t a, b;
        if (!Number(pa, a) || !Number(pb, b))
            return;
        const uint32_t ca = Code(a), cb = Code(b);
        // A shared bit means both ends lie outside the same plane. Codes 1 and 3 share bit 1 and
        // are dropped; codes 1 and 2 share none, yet their union is 3, so that segment goes to the
        // clipper.
        if (ca & cb)
            return;
        if (!(ca | cb)) {
            Fetch(a, 1, &rec[0]);
            Fetch(b, 1, &rec[1]);
            // The second end provides the flat colour, matching the provoking place 1 set up for
            // line draws.
            d->flatColorVertex = &rec[1];
            d->primitives.renderLine(gc, &rec[0], &rec[1]);
            return;
        }
        __glClipLine(cc, a, b);
        DrawOutput(true);
    }

    // A triangle of positions with the outlined flags (-1: the vertex's own)
    // and the place of its provoking vertex.
    void Triangle(const uint32_t (&pos)[3], const int (&flags)[3], uint32_t provoking)
    {
        uint32_t n[3];
        // One unusable vertex number drops the whole triangle before any clip code is looked up.
        for (int k = 0; k < 3; k++)
            if (!Number(pos[k], n[k]))
                return;
        const uint32_t c0 = Code(n[0]), c1 = Code(n[1]), c2 = Code(n[2]);
        if (c0 & c1 & c2)
            return;
        uint8_t f[3];
        // Without outlining every flag is 1. With it, a negative entry takes the vertex's own
        // flag, and 0 or 1 overrides it, which is how a polygon hides the edges between its
        // triangles.
        for (int k = 0; k < 3; k++)
            f[k] = !outlined ? 1 : flags[k] < 0 ? Flag(n[k]) : uint8_t(flags[k]);
        if (!(c0 | c1 | c2)) {
            for (int k = 0; k < 3; k++)
                Fetch(n[k], f[k], &rec[k]);
            d->flatColorVertex = &rec[provoking];
            d->primitives.renderTriangle(gc, &rec[0], &rec[1], &rec[2]);
            return;
        }
        // Set for each triangle, before the clip call that works from this context.
        cc->provokingVertex = provoking;
        if (outlined) {
            // The flags go in by corner, in the same order as the vertex numbers passed next. The
            // fourth number is only a filler, since isQuad is false.
            std::memcpy(cc->edgeFlags, f, 3);
            __glClipTriangleEdges(cc, n[0], n[1], n[2], 0, false);
        } else {
            __glClipTriangle(cc, n[0], n[1], n[2], 0, false);
        }
        DrawOutput(false);
    }

    // A quadrilateral in clipper order, its provoking place, and the two
    // triangles of the unclipped path with the vertex whose flag hides the
    // diagonal in each.
    void Quad(const uint32_t (&pos)[4], uint32_t provoking, const uint32_t (&t1)[3], uint32_t hide1,
              const uint32_t (&t2)[3], uint32_t hide2)
    {
        uint32_t n[4];
        for (int k = 0; k < 4; k++)
            if (!Number(pos[k], n[k]))
                return;
        const uint32_t c[4] = {Code(n[0]), Code(n[1]), Code(n[2]), Code(n[3])};
        if (c[0] & c[1] & c[2] & c[3])
            return;
        uint8_t f[4];
        // Unlike Triangle there is no override here: an outlined quadrilateral takes all four
        // flags from its vertices, and the diagonal is dealt with separately below.
        for (int k = 0; k < 4; k++)
            f[k] = outlined ? Flag(n[k]) : 1;
        if (!(c[0] | c[1] | c[2] | c[3])) {
            for (int k = 0; k < 4; k++)
                Fetch(n[k], f[k], &rec[k]);
            // Both triangles use the same record for flat colour, so the quadrilateral does not
            // change colour across its diagonal.
            d->flatColorVertex = &rec[provoking];
            for (int tri = 0; tri < 2; tri++) {
                const uint32_t(&t)[3] = tri ? t2 : t1;
                const uint32_t hide = tri ? hide2 : hide1;
                // A vertex's flag governs the edge that starts at it. For triangles (0, 1, 3) and
                // (1, 2, 3), clearing vertex 1 hides edge 1-3 in the first and clearing vertex 3
                // hides edge 3-1 in the second. The flag is put back after each draw because the
                // other triangle may need that vertex's real one.
                rec[hide].edgeFlag = 0;
                d->primitives.renderTriangle(gc, &rec[t[0]], &rec[t[1]], &rec[t[2]]);
                rec[hide].edgeFlag = f[hide];
            }
            return;
        }
        cc->provokingVertex = provoking;
        if (outlined) {
            std::memcpy(cc->edgeFlags, f, 4);
            __glClipTriangleEdges(cc, n[0], n[1], n[2], n[3], true);
        } else {
            __glClipTriangle(cc, n[0], n[1], n[2], n[3], true);
        }
        DrawOutput(false);
    }
};

// Points need no clipper, so no SwClipDraw is built: a point with any plane bit set is dropped
// whole, and the rest are fetched one after another into a single record.
void SwClippedPoints(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwVertex v = {};
    d->flatColorVertex = &v;
    for (uint32_t i = 0, n = d->sequential ? d->vertexCount : d->indexCount; i < n; i++) {
        uint32_t number;
        // The number is resolved first, since it is what bounds the index into the clip codes.
        if (!SwClipNumber(d, i, number) || (d->clipCodes && (d->clipCodes[number] & kGlClipPlaneBits)))
            continue;
        __glSwFetchVertex(gc, 1, d->vertexData + size_t(number) * d->vertexStride, &v);
        d->primitives.renderPoint(gc, &v);
    }
    // The record is local to this function, so the device must not keep pointing at it.
    d->flatColorVertex = nullptr;
}

void SwClippedLines(__GlContext *gc)
{
    SwClipDraw r(gc, false, 1);
    if (!r.ready)
        return;
    // A leftover vertex draws nothing: with 5 positions the segments are 0-1 and 2-3.
    for (uint32_t k = 0, n = r.Count(); 2 * k + 1 < n; k++) {
        // Separate lines each restart the stipple pattern.
        r.d->lineStippleStarted = 0;
        r.Segment(2 * k, 2 * k + 1);
    }
}

void SwClippedLineRun(__GlContext *gc, bool loop)
{
    SwClipDraw r(gc, false, 1);
    if (!r.ready)
        return;
    const uint32_t n = r.Count();
    // Reset once for the whole run, so the stipple pattern carries on from segment to segment.
    r.d->lineStippleStarted = 0;
    if (loop) {
        // The last position joins back to 0: three positions give 0-1, 1-2 and 2-0. An empty draw
        // gives nothing.
        for (uint32_t k = 0; k < n; k++)
            r.Segment(k, k + 1 < n ? k + 1 : 0);
    } else {
        // Written as k + 1 < n rather than k < n - 1, which would wrap for an empty draw.
        for (uint32_t k = 0; k + 1 < n; k++)
            r.Segment(k, k + 1);
    }
}
void SwClippedLineLoop(__GlContext *gc)
{
    SwClippedLineRun(gc, true);
}
void SwClippedLineStrip(__GlContext *gc)
{
    SwClippedLineRun(gc, false);
}

template <bool Outlined> void SwClippedTriangles(__GlContext *gc)
{
    SwClipDraw r(gc, Outlined, 2);
    if (!r.ready)
        return;
    const bool lines = r.LineModes();
    // Incomplete triangles are left out: 7 positions give two triangles and position 6 is unused.
    for (uint32_t k = 0, n = r.Count(); 3 * k + 2 < n; k++) {
        // Each separate triangle restarts the stipple, which matters only when a face is drawn as
        // lines.
        if (lines)
            r.d->lineStippleStarted = 0;
        r.Triangle({3 * k, 3 * k + 1, 3 * k + 2}, {-1, -1, -1}, 2);
    }
}

template <bool Outlined> void SwClippedTriangleStrip(__GlContext *gc)
{
    SwClipDraw r(gc, Outlined, 2);
    const uint32_t n = r.Count();
    if (!r.ready || n < 3)
        return;
    if (r.LineModes())
        r.d->lineStippleStarted = 0;
    // Odd triangles swap their first two positions to keep the winding constant: k = 0 gives (0,
    // 1, 2) and k = 1 gives (2, 1, 3). The newest vertex stays in place 2, so it remains the
    // provoking one.
    for (uint32_t k = 0; k + 2 < n; k++) {
        if (k % 2 == 0)
            r.Triangle({k, k + 1, k + 2}, {-1, -1, -1}, 2);
        else
            r.Triangle({k + 1, k, k + 2}, {-1, -1, -1}, 2);
    }
    r.d->flatColorVertex = nullptr;
}

template <bool Outlined> void SwClippedTriangleFan(__GlContext *gc)
{
    SwClipDraw r(gc, Outlined, 2);
    const uint32_t n = r.Count();
    if (!r.ready || n < 3)
        return;
    if (r.LineModes())
        r.d->lineStippleStarted = 0;
    // Position 0 is the shared hub: 5 positions give (0, 1, 2), (0, 2, 3) and (0, 3, 4). Each
    // corner keeps its own edge flag, so outlines show the inner edges too, unlike in a polygon.
    for (uint32_t k = 0; k + 2 < n; k++)
        r.Triangle({0, k + 1, k + 2}, {-1, -1, -1}, 2);
    r.d->flatColorVertex = nullptr;
}

template <bool Outlined> void SwClippedQuads(__GlContext *gc)
{
    SwClipDraw r(gc, Outlined, 3);
    if (!r.ready)
        return;
    const bool lines = r.LineModes();
    // Only complete groups of four are drawn, with the last vertex of each provoking.
    for (uint32_t k = 0, n = r.Count(); 4 * k + 3 < n; k++) {
        if (lines)
            r.d->lineStippleStarted = 0;
        r.Quad({4 * k, 4 * k + 1, 4 * k + 2, 4 * k + 3}, 3, {0, 1, 3}, 1, {1, 2, 3}, 3);
    }
}

template <bool Outlined> void SwClippedQuadStrip(__GlContext *gc)
{
    SwClipDraw r(gc, Outlined, 2);
    const uint32_t n = r.Count();
    // Each further pair of positions adds one quadrilateral: 6 positions give two, and a seventh
    // adds nothing.
    if (!r.ready || n < 4)
        return;
    if (r.LineModes())
        r.d->lineStippleStarted = 0;
    // Clipper order 2k, 2k+1, 2k+3, 2k+2; the triangles (2k, 2k+1, 2k+3)
    // and (2k+2, 2k, 2k+3).
    for (uint32_t k = 0; 2 * k + 3 < n; k++)
        r.Quad({2 * k, 2 * k + 1, 2 * k + 3, 2 * k + 2}, 2, {0, 1, 2}, 2, {3, 0, 2}, 0);
    r.d->flatColorVertex = nullptr;
}

template <bool Outlined> void SwClippedPolygon(__GlContext *gc)
{
    // Place 0 provokes, so every triangle of the polygon takes its flat colour from the first
    // vertex.
    SwClipDraw r(gc, Outlined, 0);
    const uint32_t n = r.Count();
    if (!r.ready || n < 3)
        return;
    if (r.LineModes())
        r.d->lineStippleStarted = 0;
    // Only edges on the polygon's boundary keep their own flags. With 5 positions the flags are
    // (-1, -1, 0), (0, -1, 0) and (0, -1, -1): the first triangle shows edge 0-1, the last shows
    // the closing edge 4-0, and the inner edges stay hidden.
    for (uint32_t k = 0; k + 2 < n; k++)
        r.Triangle({0, k + 1, k + 2}, {k == 0 ? -1 : 0, -1, k + 3 == n ? -1 : 0}, 0);
}

} // namespace

// The named renderers; a sequential and an indexed form share one body, the
// device's sequential byte saying where the vertex numbers come from.
#define SW_CLIPPED(name, body)                                                                                       \
    void name(__GlContext *gc) { body(gc); }
// Points and lines have no outlined form, so the second half of the table below repeats the
// clipped ones for them. The table runs in four groups of ten: clipped sequential, clipped
// indexed, outlined sequential and outlined indexed, each in the same mode order.
SW_CLIPPED(__glSwClippedPoints, SwClippedPoints)
SW_CLIPPED(__glSwClippedPointsIndexed, SwClippedPoints)
SW_CLIPPED(__glSwClippedLines, SwClippedLines)
SW_CLIPPED(__glSwClippedLinesIndexed, SwClippedLines)
SW_CLIPPED(__glSwClippedLineLoop, SwClippedLineLoop)
SW_CLIPPED(__glSwClippedLineLoopIndexed, SwClippedLineLoop)
SW_CLIPPED(__glSwClippedLineStrip, SwClippedLineStrip)
SW_CLIPPED(__glSwClippedLineStripIndexed, SwClippedLineStrip)
SW_CLIPPED(__glSwClippedTriangles, SwClippedTriangles<false>)
SW_CLIPPED(__glSwClippedTrianglesIndexed, SwClippedTriangles<false>)
SW_CLIPPED(__glSwClippedTriangleStrip, SwClippedTriangleStrip<false>)
SW_CLIPPED(__glSwClippedTriangleStripIndexed, SwClippedTriangleStrip<false>)
SW_CLIPPED(__glSwClippedTriangleFan, SwClippedTriangleFan<false>)
SW_CLIPPED(__glSwClippedTriangleFanIndexed, SwClippedTriangleFan<false>)
SW_CLIPPED(__glSwClippedQuads, SwClippedQuads<false>)
SW_CLIPPED(__glSwClippedQuadsIndexed, SwClippedQuads<false>)
SW_CLIPPED(__glSwClippedQuadStrip, SwClippedQuadStrip<false>)
SW_CLIPPED(__glSwClippedQuadStripIndexed, SwClippedQuadStrip<false>)
SW_CLIPPED(__glSwClippedPolygon, SwClippedPolygon<false>)
SW_CLIPPED(__glSwClippedPolygonIndexed, SwClippedPolygon<false>)
SW_CLIPPED(__glSwOutlinedTriangles, SwClippedTriangles<true>)
SW_CLIPPED(__glSwOutlinedTrianglesIndexed, SwClippedTriangles<true>)
SW_CLIPPED(__glSwOutlinedTriangleStrip, SwClippedTriangleStrip<true>)
SW_CLIPPED(__glSwOutlinedTriangleStripIndexed, SwClippedTriangleStrip<true>)
SW_CLIPPED(__glSwOutlinedTriangleFan, SwClippedTriangleFan<true>)
SW_CLIPPED(__glSwOutlinedTriangleFanIndexed, SwClippedTriangleFan<true>)
SW_CLIPPED(__glSwOutlinedQuads, SwClippedQuads<true>)
SW_CLIPPED(__glSwOutlinedQuadsIndexed, SwClippedQuads<true>)
SW_CLIPPED(__glSwOutlinedQuadStrip, SwClippedQuadStrip<true>)
SW_CLIPPED(__glSwOutlinedQuadStripIndexed, SwClippedQuadStrip<true>)
SW_CLIPPED(__glSwOutlinedPolygon, SwClippedPolygon<true>)
SW_CLIPPED(__glSwOutlinedPolygonIndexed, SwClippedPolygon<true>)
#undef SW_CLIPPED

const __GlSwRenderProc __glSwClippedRenderers[40] = {
    __glSwClippedPoints,        __glSwClippedLines,           __glSwClippedLineLoop,
    __glSwClippedLineStrip,     __glSwClippedTriangles,       __glSwClippedTriangleStrip,
    __glSwClippedTriangleFan,   __glSwClippedQuads,           __glSwClippedQuadStrip,
    __glSwClippedPolygon,       __glSwClippedPointsIndexed,   __glSwClippedLinesIndexed,
    __glSwClippedLineLoopIndexed, __glSwClippedLineStripIndexed, __glSwClippedTrianglesIndexed,
    __glSwClippedTriangleStripIndexed, __glSwClippedTriangleFanIndexed, __glSwClippedQuadsIndexed,
    __glSwClippedQuadStripIndexed, __glSwClippedPolygonIndexed, __glSwClippedPoints,
    __glSwClippedLines,         __glSwClippedLineLoop,        __glSwClippedLineStrip,
    __glSwOutlinedTriangles,    __glSwOutlinedTriangleStrip,  __glSwOutlinedTriangleFan,
    __glSwOutlinedQuads,        __glSwOutlinedQuadStrip,      __glSwOutlinedPolygon,
    __glSwClippedPointsIndexed, __glSwClippedLinesIndexed,    __glSwClippedLineLoopIndexed,
    __glSwClippedLineStripIndexed, __glSwOutlinedTrianglesIndexed, __glSwOutlinedTriangleStripIndexed,
    __glSwOutlinedTriangleFanIndexed, __glSwOutlinedQuadsIndexed, __glSwOutlinedQuadStripIndexed,
    __glSwOutlinedPolygonIndexed,
};
