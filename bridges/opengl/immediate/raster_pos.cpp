// glRasterPos*, glWindowPos*, glIndex* and glVariant*vEXT: the entries of
// the main template that every table holds (no immediate builder replaces
// them), so one function runs outside and inside glBegin/glEnd.
//
// glRasterPos takes the fast road for plain fixed-function state (one 4x4
// transform, the clip test, the window mapping and copies of the current
// colours); everything else is described as a one-vertex GL_POINTS draw
// that the back end transforms and the software device stores. glWindowPos
// writes the window coordinates directly. The raster position lives in the
// context's raster vertex and clip position; the pixel paths and queries
// read their summary in the pixel state, which every writer here refreshes.
#include <cmath>
#include <cstring>

#include "context/context.h"
#include "context/dirty.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "context/matrix_math.h"
#include "context/validate.h"
#include "framebuffers/objects.h"
#include "immediate/convert.h"
#include "software/device.h"
#include "vertex/batch.h"

namespace gl_raster_pos
{

// Procs slots around the software raster-position update: the back end's
// enter and leave hooks, and the software table's raster-position slot.
constexpr uint32_t kHwRasterPosBegin = 28, kHwRasterPosEnd = 29;
constexpr uint32_t kEdgeFlagSlot = 1u << 6;

// A y in device orientation from a GL window y: bottom-up window drawables
// count rows from the top while the window-system framebuffer is bound.
bool FlipsY(const __GlContext *gc)
{
    const __GlFramebuffer *fb = gc->framebuffer.drawFramebuffer;
    const bool window = !fb || fb == &gc->framebuffer.windowFramebuffer || fb->name == 0;
    return window && gc->drawDrawable && gc->drawDrawable->yInverted;
}

// The pixel paths' and queries' summary of the raster vertex.
void Publish(__GlContext *gc)
{
    const __GlSwVertex &v = gc->rasterVertex;
    __GlPixelRaster &r = gc->pixel.raster;
    r.window[0] = v.x;
    r.window[1] = v.y;
    r.window[2] = v.z;
    r.window[3] = v.w;
    std::memcpy(r.color, v.color ? v.color : v.frontColor, sizeof r.color);
    r.fogDistance = v.fogCoord;
}

// Pending vertex work ends before the raster position changes; false
// inside glBegin/glEnd (the error is recorded).
bool Enter(__GlContext *gc)
{
    if (!gc)
        return false;
    if (gc->beginState == kGlInBegin) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return false;
    }
    __glFlushVertexWork(gc);
    return true;
}

void ClipToWindow(const __GlContext *gc, const float c[4], float out[4])
{
    const __GlViewport &vp = gc->viewport;
    const float n = gc->raster.depthNear, f = gc->raster.depthFar;
    const float r = 1.0f / c[3];
    const float halfW = float(vp.width) / 2.0f, halfH = float(vp.height) / 2.0f;
    out[0] = c[0] * r * halfW + (float(vp.x) + halfW);
    float y = c[1] * r * halfH + (float(vp.y) + halfH);
    if (FlipsY(gc))
        y = float(gc->drawDrawable->height) - y;
    out[1] = y;
    out[2] = c[2] * r * ((f - n) / 2.0f) + (n + f) / 2.0f;
    out[3] = r;
}

// Outside [-w, w] on any axis, upper bound first; a clip w of 0 (or any
// coordinate that is not finite) has no window position either.
bool Clipped(const float c[4])
{
    for (int i = 0; i < 3; i++)
        if (c[i] > c[3] || -c[3] > c[i])
            return true;
    return c[3] == 0.0f || !std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2]) ||
           !std::isfinite(c[3]);
}

void UpdateRasterPos(__GlContext *gc, const float p[4])
{
    const __GlMatrix &m = gc->transform.modelview.top->combined;
    float clip[4];
    __glTransformPoint(p, m.m, clip);
    if (Clipped(clip)) {
        gc->pixel.raster.valid = 0;
        return;
    }
    __GlSwVertex &v = gc->rasterVertex;
    float window[4];
    ClipToWindow(gc, clip, window);
    v.x = window[0];
    v.y = window[1];
    v.z = window[2];
    v.rhw = window[3];
    v.w = 1.0f / v.rhw;
    std::memcpy(v.frontColor, gc->batch.current[3], sizeof v.frontColor);
    std::memcpy(v.backColor, gc->batch.current[3], sizeof v.backColor);
    std::memcpy(v.frontSecondaryColor, gc->batch.current[4], sizeof v.frontSecondaryColor);
    std::memcpy(v.backSecondaryColor, gc->batch.current[4], sizeof v.backSecondaryColor);
    // Multisampled drawing keeps the exact size, else the rounded one.
    const __GlPointState &pt = gc->raster.point;
    const bool multisampled = gc->enables.multisample && gc->config.words[10] != 0 && gc->config.words[9] > 1;
    float s = multisampled ? pt.size : pt.roundedSize;
    if (!(s < pt.sizeMax))
        s = pt.sizeMax;
    if (!(pt.sizeMin < s))
        s = pt.sizeMin;
    v.scalar = s;
    std::memcpy(gc->rasterClipPos, clip, sizeof clip);
    v.edgeFlag = 0;
    gc->pixel.raster.valid = 1;
    Publish(gc);
}

// The fast road's test: nothing that transforms, lights, fogs, textures,
// clips or programs the vertex, default attenuation, GL_RENDER.
bool FastRoad(const __GlContext *gc)
{
    const float *a = gc->raster.point.attenuation;
    return !gc->glsl.programStageVertex && !gc->enables.vertexProgram && !gc->enables.vertexShaderExt &&
           !gc->enables.lighting && !gc->enables.clipPlaneEnables && !gc->enables.fog && a[0] == 1.0f &&
           a[1] == 0.0f && a[2] == 0.0f && !gc->enables.enabledTextureUnits &&
           gc->renderMode == gl::GL_RENDER;
}

// The slow road: the position as a one-vertex GL_POINTS draw of one
// 16-byte float stream, validated as an array draw is, then the back end
// transforms it and the software device stores the raster vertex.
void SlowRoad(__GlContext *gc, const float *p)
{
    __GlVertexBatch &b = gc->batch;
    if (b.inputMaskStale) {
        __glComputeVertexInputMask(gc);
        b.inputMaskStale = 0;
    }
    const uint32_t mask = b.inputMask & ~kEdgeFlagSlot;
    if (gc->draw.lastPrimitive != gl::GL_POINTS) {
        gc->draw.lastPrimitive = gl::GL_POINTS;
        __glMarkDirty(gc->dirty, kGlDirtyPrimitive, kGlPrimPrimitiveType);
    }
    __GlDrawStreams &d = gc->draw.streams;
    d.record = &gc->draw.countRecord;
    gc->draw.countRecord.streamCount = 1;
    __GlStream &s = d.streams[0];
    s.attribs[0] = __GlStreamAttrib{};
    s.attribs[0].components = 4;
    s.attribs[0].type = gl::GL_FLOAT;
    s.attribCount = 1;
    s.stride = 16;
    s.base = reinterpret_cast<uintptr_t>(p);
    s.resource = nullptr;
    d.fromCurrent = mask & ~1u;
    d.streamed = 1;
    d.attribCodes = 0;
    d.indexed = 0;
    d.indexData = d.indexResource = nullptr;
    d.indexWord = 0;
    d.edgeFlags = nullptr;
    d.drawWord1 = 0;
    d.drawWord2 = 1;
    d.kind = kGlDescImmediate;
    d.allInBuffers = 0;
    d.nonArraySource = 1;

    __glValidateFramebuffers(gc);
    __glSyncDrawable(gc);
    if (gc->dirty.word[kGlDirtySummary])
        __glValidateState(gc);
    if (gc->status & kGlStatusFramebufferIncomplete)
        return;
    if (__GlHwProc begin = gc->hwProcs.slot[kHwRasterPosBegin])
        begin(gc, 0, 0, 0);
    // Only the software table holds a raster-position procedure: without a
    // back end that hands the vertex over, the raster position stays.
    if (gc->procsInForce == &gc->swProcs)
        if (__GlHwProc update = gc->swProcs.slot[kGlSwDrawRasterPos])
            update(gc, reinterpret_cast<uintptr_t>(p), 0, 0);
    if (__GlHwProc end = gc->hwProcs.slot[kHwRasterPosEnd])
        end(gc, 0, 0, 0);
    // The software device wrote the raster vertex and the summary; its
    // colour pointers stay on the front colours.
    gc->rasterVertex.color = gc->rasterVertex.frontColor;
    gc->rasterVertex.secondaryColor = gc->rasterVertex.frontSecondaryColor;
}

void RasterPos(const float *p)
{
    __GlContext *gc = __glCurrentContext();
    if (!Enter(gc))
        return;
    if (gc->pendingFlags)
        __glCommitCurrentAttribs(gc);
    if (FastRoad(gc))
        UpdateRasterPos(gc, p);
    else
        SlowRoad(gc, p);
}

// Argument conversion: doubles rounded, integers to the nearest float,
// shorts exactly, floats as they are (bit for bit).
template <typename T> inline float F(T c)
{
    return glconv::Nearest::Of(c);
}

template <typename T> void WINAPI RasterPos2(T x, T y)
{
    const float p[4] = {F(x), F(y), 0.0f, 1.0f};
    RasterPos(p);
}
template <typename T> void WINAPI RasterPos3(T x, T y, T z)
{
    const float p[4] = {F(x), F(y), F(z), 1.0f};
    RasterPos(p);
}
template <typename T> void WINAPI RasterPos4(T x, T y, T z, T w)
{
    const float p[4] = {F(x), F(y), F(z), F(w)};
    RasterPos(p);
}
template <typename T, int N> void WINAPI RasterPosv(const T *v)
{
    float p[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    for (int i = 0; i < N; i++)
        p[i] = F(v[i]);
    RasterPos(p);
}
// The caller's array itself, on both roads.
void WINAPI RasterPos4fv(const float *v)
{
    RasterPos(v);
}

void WindowPos(float x, float y, const float *z)
{
    __GlContext *gc = __glCurrentContext();
    if (!Enter(gc))
        return;
    __GlSwVertex &v = gc->rasterVertex;
    const float n = gc->raster.depthNear, f = gc->raster.depthFar;
    v.x = x;
    v.y = FlipsY(gc) ? float(gc->drawDrawable->height) - y : y;
    float wz = n;
    if (z) {
        if (*z >= 1.0f)
            wz = f;
        else if (*z > 0.0f)
            wz = n * (1.0f - *z) + f * *z;
    }
    v.z = wz;
    // The clip z that maps to the new window z under the unchanged clip w;
    // an empty depth range keeps it.
    const float halfRange = (f - n) / 2.0f;
    if (halfRange != 0.0f)
        gc->rasterClipPos[2] = (wz - (n + f) / 2.0f) / (halfRange / gc->rasterClipPos[3]);
    v.fogCoord = gc->fog.coordinateSource == gl::GL_FOG_COORDINATE ? gc->batch.current[5][0] : 0.0f;
    if (gc->pendingFlags & kGlPendingColor)
        __glCommitCurrentAttribs(gc);
    if (!v.color)
        v.color = v.frontColor;
    if (!v.secondaryColor)
        v.secondaryColor = v.frontSecondaryColor;
    // Colour-index drawables take no raster colour (the driver draws RGBA).
    if (gc->config.words[0])
        std::memcpy(v.color, gc->batch.current[3], 4 * sizeof(float));
    std::memcpy(v.secondaryColor, gc->batch.current[4], 4 * sizeof(float));
    for (uint32_t u = 0; u < 8; u++)
        std::memcpy(v.texCoords[u], gc->batch.current[8 + u], 4 * sizeof(float));
    gc->pixel.raster.valid = 1;
    Publish(gc);
    if (gc->renderMode == gl::GL_SELECT) {
        __GlSelectState &s = gc->select;
        s.hitPending = 1;
        if (wz < s.minZ)
            s.minZ = wz;
        if (wz > s.maxZ)
            s.maxZ = wz;
    }
}

template <typename T> void WINAPI WindowPos2(T x, T y)
{
    WindowPos(F(x), F(y), nullptr);
}
template <typename T> void WINAPI WindowPos3(T x, T y, T z)
{
    const float wz = F(z);
    WindowPos(F(x), F(y), &wz);
}
template <typename T> void WINAPI WindowPos2v(const T *v)
{
    WindowPos(F(v[0]), F(v[1]), nullptr);
}
template <typename T> void WINAPI WindowPos3v(const T *v)
{
    const float wz = F(v[2]);
    WindowPos(F(v[0]), F(v[1]), &wz);
}

// ---- Colour indices on a layer plane ----

constexpr uint32_t kConfigLayer = 30;

// The palette colour of the index through glColor3f of the table in force;
// a main-plane context does nothing.
void IndexToColor(__GlContext *gc, int32_t c)
{
    const uint32_t plane = gc ? gc->config.words[kConfigLayer] : 0;
    if (!plane || !gc->os.layerPaletteEntry)
        return;
    // Indices outside the palette answer black (the lookup bounds them).
    const uint32_t w = gc->os.layerPaletteEntry(int32_t(plane), gc->os.wglContext, uint32_t(c));
    using Color3f = void(WINAPI *)(float, float, float);
    const auto color =
        reinterpret_cast<Color3f>(reinterpret_cast<void *>(__glCurrentDispatch(gc)[kGlSlotColor3f]));
    color(float(w & 0xFF) / 255.0f, float((w >> 8) & 0xFF) / 255.0f, float((w >> 16) & 0xFF) / 255.0f);
}

void WINAPI Indexi(int32_t c)
{
    IndexToColor(__glCurrentContext(), c);
}

// Truncation toward zero, saturated to the int range; NaN gives 0.
void WINAPI Indexd(double c)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || !gc->config.words[kConfigLayer])
        return;
    int32_t index = 0;
    if (c >= 2147483647.0)
        index = INT32_MAX;
    else if (c <= -2147483648.0)
        index = INT32_MIN;
    else if (c == c)
        index = int32_t(c);
    IndexToColor(gc, index);
}

// ---- EXT vertex-shader variants: passed on as generic attributes ----

template <uint32_t Slot, typename T> void WINAPI Variant(uint32_t id, const T *addr)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    const uint32_t k = id & 0x1FFFFFFFu;
    // A variant id has the top bits 001 and names a generated variant
    // whose attribute the generic entries take.
    if ((id >> 29) != 1 || k >= gc->variantCount || !gc->variantSymbols) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    const uint32_t attrib = gc->variantSymbols[k * 4 + 1] & 0xFFFF;
    if (attrib >= 16) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    using Attrib = void(WINAPI *)(uint32_t, const T *);
    reinterpret_cast<Attrib>(reinterpret_cast<void *>(__glCurrentDispatch(gc)[Slot]))(attrib, addr);
}

} // namespace gl_raster_pos

const __GlEntryTable &__glRasterPosEntries()
{
    using namespace gl_raster_pos;
    static const __GlEntryRow rows[] = {
        GL_ENTRY(RasterPos2d, RasterPos2<double>),
        GL_ENTRY(RasterPos2dv, (RasterPosv<double, 2>)),
        GL_ENTRY(RasterPos2f, RasterPos2<float>),
        GL_ENTRY(RasterPos2fv, (RasterPosv<float, 2>)),
        GL_ENTRY(RasterPos2i, RasterPos2<int32_t>),
        GL_ENTRY(RasterPos2iv, (RasterPosv<int32_t, 2>)),
        GL_ENTRY(RasterPos2s, RasterPos2<int16_t>),
        GL_ENTRY(RasterPos2sv, (RasterPosv<int16_t, 2>)),
        GL_ENTRY(RasterPos3d, RasterPos3<double>),
        GL_ENTRY(RasterPos3dv, (RasterPosv<double, 3>)),
        GL_ENTRY(RasterPos3f, RasterPos3<float>),
        GL_ENTRY(RasterPos3fv, (RasterPosv<float, 3>)),
        GL_ENTRY(RasterPos3i, RasterPos3<int32_t>),
        GL_ENTRY(RasterPos3iv, (RasterPosv<int32_t, 3>)),
        GL_ENTRY(RasterPos3s, RasterPos3<int16_t>),
        GL_ENTRY(RasterPos3sv, (RasterPosv<int16_t, 3>)),
        GL_ENTRY(RasterPos4d, RasterPos4<double>),
        GL_ENTRY(RasterPos4dv, (RasterPosv<double, 4>)),
        GL_ENTRY(RasterPos4f, RasterPos4<float>),
        GL_ENTRY(RasterPos4fv, RasterPos4fv),
        GL_ENTRY(RasterPos4i, RasterPos4<int32_t>),
        GL_ENTRY(RasterPos4iv, (RasterPosv<int32_t, 4>)),
        GL_ENTRY(RasterPos4s, RasterPos4<int16_t>),
        GL_ENTRY(RasterPos4sv, (RasterPosv<int16_t, 4>)),
        GL_ENTRY(WindowPos2d, WindowPos2<double>),
        GL_ENTRY(WindowPos2dv, WindowPos2v<double>),
        GL_ENTRY(WindowPos2f, WindowPos2<float>),
        GL_ENTRY(WindowPos2fv, WindowPos2v<float>),
        GL_ENTRY(WindowPos2i, WindowPos2<int32_t>),
        GL_ENTRY(WindowPos2iv, WindowPos2v<int32_t>),
        GL_ENTRY(WindowPos2s, WindowPos2<int16_t>),
        GL_ENTRY(WindowPos2sv, WindowPos2v<int16_t>),
        GL_ENTRY(WindowPos3d, WindowPos3<double>),
        GL_ENTRY(WindowPos3dv, WindowPos3v<double>),
        GL_ENTRY(WindowPos3f, WindowPos3<float>),
        GL_ENTRY(WindowPos3fv, WindowPos3v<float>),
        GL_ENTRY(WindowPos3i, WindowPos3<int32_t>),
        GL_ENTRY(WindowPos3iv, WindowPos3v<int32_t>),
        GL_ENTRY(WindowPos3s, WindowPos3<int16_t>),
        GL_ENTRY(WindowPos3sv, WindowPos3v<int16_t>),
        GL_ENTRY(Indexd, Indexd),
        GL_ENTRY(Indexi, Indexi),
        // The other index calls do nothing.
        {kGlSlotIndexdv, __glNop(kGlSlotArgBytes[kGlSlotIndexdv])},
        {kGlSlotIndexf, __glNop(kGlSlotArgBytes[kGlSlotIndexf])},
        {kGlSlotIndexfv, __glNop(kGlSlotArgBytes[kGlSlotIndexfv])},
        {kGlSlotIndexiv, __glNop(kGlSlotArgBytes[kGlSlotIndexiv])},
        {kGlSlotIndexs, __glNop(kGlSlotArgBytes[kGlSlotIndexs])},
        {kGlSlotIndexsv, __glNop(kGlSlotArgBytes[kGlSlotIndexsv])},
        {kGlSlotIndexub, __glNop(kGlSlotArgBytes[kGlSlotIndexub])},
        {kGlSlotIndexubv, __glNop(kGlSlotArgBytes[kGlSlotIndexubv])},
        GL_ENTRY(VariantbvEXT, (Variant<kGlSlotVertexAttrib4bv, int8_t>)),
        GL_ENTRY(VariantsvEXT, (Variant<kGlSlotVertexAttrib4sv, int16_t>)),
        GL_ENTRY(VariantivEXT, (Variant<kGlSlotVertexAttrib4iv, int32_t>)),
        GL_ENTRY(VariantfvEXT, (Variant<kGlSlotVertexAttrib4fv, float>)),
        GL_ENTRY(VariantdvEXT, (Variant<kGlSlotVertexAttrib4dv, double>)),
        GL_ENTRY(VariantubvEXT, (Variant<kGlSlotVertexAttrib4ubv, uint8_t>)),
        GL_ENTRY(VariantusvEXT, (Variant<kGlSlotVertexAttrib4usv, uint16_t>)),
        GL_ENTRY(VariantuivEXT, (Variant<kGlSlotVertexAttrib4uiv, uint32_t>)),
    };
    return __glEntryTableOf("raster position", rows);
}
