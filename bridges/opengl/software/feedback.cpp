// The feedback render mode: tokens and vertices written into the
// application's feedback buffer in the form its type asks for, with the
// flat and two-sided colours the rasterizer would use, the faces it would
// cull and the polygon modes it would draw, and the pixel operations'
// tokens with the raster position.
#include <cstring>

#include "context/gl_enums.h"
#include "context/raster_vertex.h"
#include "software/procs.h"
#include "vertex/select_feedback.h"

namespace
{

// The feedback buffer is written as floats, so GL's token values 0x0701 to 0x0707 are kept as
// floats, which hold such small integers exactly.
constexpr float kSwPointToken = 1793.0f;
constexpr float kSwLineToken = 1794.0f;
constexpr float kSwPolygonToken = 1795.0f;
constexpr float kSwBitmapToken = 1796.0f;
constexpr float kSwDrawPixelToken = 1797.0f;
constexpr float kSwCopyPixelToken = 1798.0f;
constexpr float kSwLineResetToken = 1799.0f;

// A line's token: the reset token when the stipple restarts here.
void SwFeedbackLineToken(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    // The flag outlives this call: once set, each later segment gets the plain token until code
    // elsewhere clears it for a new stipple start.
    if (!d->lineStippleStarted) {
        d->lineStippleStarted = 1;
        __glFeedbackWrite(gc, kSwLineResetToken);
    } else {
        __glFeedbackWrite(gc, kSwLineToken);
    }
}

// A pixel operation's token and the raster position: its window position
// and colour as the pixel operations keep and move them, the rest from the
// raster vertex.
void SwFeedbackToken(__GlContext *gc, float token)
{
    __glFeedbackWrite(gc, token);
    const __GlPixelRaster &raster = gc->pixel.raster;
    // A copy is edited so that the context's raster vertex keeps its own position and colour.
    __GlSwVertex v = gc->rasterVertex;
    v.x = raster.window[0];
    v.y = raster.window[1];
    v.z = raster.window[2];
    std::memcpy(v.frontColor, raster.color, sizeof v.frontColor);
    // The copied pointer still holds the raster vertex's value, so it must be aimed at the copy's
    // own array or the colour just stored would not be the one written.
    v.color = v.frontColor;
    __glSwFeedbackVertex(gc, &v);
}

} // namespace

// Turns y over for drawables stored upside down: with height 100, y 30 is reported as 70. Without
// a drawable y passes unchanged.
float __glSwFlipY(__GlContext *gc, float y)
{
    const __GlDrawable *drawable = gc->drawDrawable;
    if (drawable && drawable->yInverted)
        return float(drawable->height) - y;
    return y;
}

// Writes one vertex in the order x, y, z, w, colour, texture set 0, stopping where the type ends:
// 2 values for GL_2D, 3 for GL_3D, 7 for GL_3D_COLOR, 11 for GL_3D_COLOR_TEXTURE and 12 for
// GL_4D_COLOR_TEXTURE. The early returns depend on this order of tests.
void __glSwFeedbackVertex(__GlContext *gc, const __GlSwVertex *v)
{
    const uint32_t type = gc->feedback.type;
    __glFeedbackWrite(gc, v->x);
    __glFeedbackWrite(gc, __glSwFlipY(gc, v->y));
    if (type == gl::GL_2D)
        return;
    __glFeedbackWrite(gc, v->z);
    if (type == gl::GL_4D_COLOR_TEXTURE)
        __glFeedbackWrite(gc, v->w);
    if (type == gl::GL_3D)
        return;
    const float *color = v->color ? v->color : v->frontColor;
    for (int i = 0; i < 4; i++)
        __glFeedbackWrite(gc, color[i]);
    if (type == gl::GL_3D_COLOR)
        return;
    for (int i = 0; i < 4; i++)
        __glFeedbackWrite(gc, v->texCoords[0][i]);
}

void __glSwFeedbackPoint(__GlContext *gc, void *vertex)
{
    __glFeedbackWrite(gc, kSwPointToken);
    __glSwFeedbackVertex(gc, static_cast<const __GlSwVertex *>(vertex));
}

// Under flat shading both ends report the second vertex's colour. Only the pointer is swapped, and
// it is put back at the end so that a segment sharing this vertex still finds its own colour.
void __glSwFeedbackLine(__GlContext *gc, void *first, void *second)
{
    __GlSwVertex *a = static_cast<__GlSwVertex *>(first);
    __GlSwVertex *b = static_cast<__GlSwVertex *>(second);
    float *saved = a->color;
    if (gc->lighting.shadeModel == gl::GL_FLAT)
        a->color = b->color;
    SwFeedbackLineToken(gc);
    __glSwFeedbackVertex(gc, a);
    __glSwFeedbackVertex(gc, b);
    a->color = saved;
}

void __glSwFeedbackTriangle(__GlContext *gc, void *first, void *second, void *third)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwVertex *v[3] = {static_cast<__GlSwVertex *>(first), static_cast<__GlSwVertex *>(second),
                          static_cast<__GlSwVertex *>(third)};
    // Twice the signed area, taken before any y flip. For (0,0), (1,0), (0,1) it is 0 * -1 - 1 *
    // -1 = 1, which picks facePair[1]; a zero area picks the same entry.
    const float s = (v[0]->x - v[2]->x) * (v[1]->y - v[2]->y) - (v[1]->x - v[2]->x) * (v[0]->y - v[2]->y);
    const __GlSwPrimitiveProcs &p = d->primitives;
    const uint8_t face = s >= 0.0f ? p.facePair[1] : p.facePair[0];
    // Returning here is harmless to the vertices, since no colour pointer has been changed yet.
    if (face == p.culledFace)
        return;
    const bool twoSided = (d->enables & 0x400) != 0;
    auto chosen = [&](__GlSwVertex *x) { return twoSided && face == 1 ? x->backColor : x->frontColor; };
    // The provoking vertex may be one outside these three; with none named, the third vertex gives
    // the flat colour.
    __GlSwVertex *provoking = d->flatColorVertex ? d->flatColorVertex : v[2];
    if (gc->lighting.shadeModel == gl::GL_FLAT) {
        provoking->color = chosen(provoking);
        for (__GlSwVertex *x : v)
            x->color = provoking->color;
    } else {
        for (__GlSwVertex *x : v)
            x->color = chosen(x);
    }
    // A face number of 2 or more has no entry in polygonModes and is reported as filled.
    switch (face < 2 ? p.polygonModes[face] : 2) {
    case 0:
        for (__GlSwVertex *x : v)
            if (x->edgeFlag) {
                __glFeedbackWrite(gc, kSwPointToken);
                __glSwFeedbackVertex(gc, x);
            }
        break;
    case 1:
        // An edge belongs to the vertex it starts from, so edge 2 runs from v[2] back to v[0].
        // Each edge is a separate line with its own token, and at most the first of them can carry
        // the reset token.
        for (int i = 0; i < 3; i++)
            if (v[i]->edgeFlag) {
                SwFeedbackLineToken(gc);
                __glSwFeedbackVertex(gc, v[i]);
                __glSwFeedbackVertex(gc, v[(i + 1) % 3]);
            }
        break;
    default:
        // A filled triangle is the token, the vertex count and three vertices; edge flags play no
        // part.
        __glFeedbackWrite(gc, kSwPolygonToken);
        __glFeedbackWrite(gc, 3.0f);
        for (__GlSwVertex *x : v)
            __glSwFeedbackVertex(gc, x);
        break;
    }
    // Pointers go back to the front colour, not to what they held on entry. The provoking vertex
    // is listed too because it may not be among the three; if it is, the repeat changes nothing.
    for (__GlSwVertex *x : {v[0], v[1], v[2], provoking})
        x->color = x->frontColor;
}

void __glSwFeedbackDrawPixels(__GlContext *gc)
{
    SwFeedbackToken(gc, kSwDrawPixelToken);
}

void __glSwFeedbackCopyPixels(__GlContext *gc)
{
    SwFeedbackToken(gc, kSwCopyPixelToken);
}

void __glSwFeedbackBitmap(__GlContext *gc)
{
    SwFeedbackToken(gc, kSwBitmapToken);
}
