// The span picker: the stage lists in pipeline order from the device's
// enables and the GL state, the depth procedure the depth stages call, and
// the runner.
#include "context/gl_enums.h"
#include "software/line.h"
#include "software/procs.h"
#include "software/span.h"

namespace
{

// Turns the current GL state into procedure pointers on the software device, so drawing can call
// them without testing that state again. Spans get two parallel stage arrays, built through a
// small appender that keeps one shared count; points, lines and triangles get entries in the
// device's primitives. The four pickers leave everything alone when the context has no software
// device. Choices depend on the device's enable bits and buffers, so those must be current before
// a picker runs. Several pickers return early, and the values they set before that point are then
// the final ones.
struct SwStageLists {
    __GlSwDevice *device;
    int32_t count;
    void Add(__GlSwSpanStage plain, __GlSwSpanStage masked)
    {
        if (count >= int32_t(kGlSwMaxStages))
            return;
        // One index names the same stage in both arrays, so a plain stage and its masked form must
        // go in together.
        device->spanStages[count] = plain;
        device->maskedSpanStages[count] = masked;
        count++;
    }
};

// The stencil and depth group; false when the depth function kills every
// span (GL_NEVER without stencil).
bool SwAddDepthStencil(__GlContext *gc, SwStageLists &lists, bool stencil, bool depth)
{
    // The stencil test goes before the depth stage. GL_NEVER is not cut short here, because a
    // fragment that fails depth can still change the stencil buffer.
    if (stencil) {
        lists.Add(__glSwStencilTestSpan, __glSwStencilTestMaskedSpan);
        if (depth)
            lists.Add(__glSwDepthStencilSpan, __glSwDepthStencilMaskedSpan);
        else
            lists.Add(__glSwStencilPassSpan, __glSwStencilPassMaskedSpan);
        return true;
    }
    if (!depth)
        return true;
    // Returning false makes the picker leave with the do-nothing runner still installed.
    if (gc->fragment.depthFunc == gl::GL_NEVER)
        return false;
    lists.Add(__glSwDepthTestSpan, __glSwDepthTestMaskedSpan);
    return true;
}

} // namespace

void __glSwPickSpanProcs(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    if (!device)
        return;
    __GlDrawable *drawable = gc->drawDrawable;
    const uint32_t e = device->enables;
    __GlSwBuffer *depthBuffer = drawable ? drawable->swBuffers[kGlBufferDepth] : nullptr;
    // A test whose buffer is absent counts as disabled, which is GL's rule that it then passes.
    const bool stencil = (e & kGlSwStencilTest) && drawable && drawable->swBuffers[kGlBufferStencil];
    const bool depth = (e & kGlSwDepthTest) && depthBuffer;
    const bool alpha = (e & kGlSwAlphaTest) != 0;
    // Chosen from the depth function, write mask and element size whenever a depth buffer exists,
    // even with the test off. The mask holds the index to 0 to 31.
    if (depthBuffer)
        device->depthTestSpan = depthElementProcs[__glSwDepthIndex(gc->fragment.depthFunc,
                                                                  gc->fragment.depthWriteMask != 0,
                                                                  depthBuffer->elementBits) & 31];
    device->separateSpecular = gc->lighting.colorControl == gl::GL_SEPARATE_SPECULAR_COLOR;
    for (uint32_t i = 0; i < 32; i++)
        device->polygonStipple[i] = gc->raster.polygon.stipple[i];

    SwStageLists lists = {device, 0};
    // Both arrays are cleared and the do-nothing runner set before the first stage is added. The
    // early returns below rely on this: stages already added stay in the arrays, but the stage
    // count remains 0.
    for (uint32_t i = 0; i < kGlSwMaxStages; i++)
        device->spanStages[i] = device->maskedSpanStages[i] = nullptr;
    device->stageCount = device->firstBufferStage = 0;
    device->processSpan = __glSwProcessSpanNothing;

    // When present, clipping is stage 0. It has no masked form, as no earlier stage could have
    // produced a mask.
    if ((e & kGlSwClipToBox) || !__glSwViewportInsideClipBox(gc))
        lists.Add(__glSwClipSpan, nullptr);
    if (gc->enables.polygonStipple)
        lists.Add(__glSwStippleSpan, __glSwStippleMaskedSpan);
    // Without an alpha test, depth and stencil go ahead of shading and texturing, so hidden pixels
    // are rejected before that work. With one they must wait, or a pixel the alpha test discards
    // could still update depth or stencil.
    if (!alpha && !SwAddDepthStencil(gc, lists, stencil, depth))
        return;
    if (gc->lighting.shadeModel == gl::GL_SMOOTH)
        lists.Add(__glSwShadeSmoothSpan, __glSwShadeSmoothSpan);
    else
        lists.Add(__glSwShadeFlatSpan, __glSwShadeFlatSpan);
    if (device->textureUnits)
        lists.Add(__glSwTextureSpan, __glSwTextureMaskedSpan);
    // Added after texturing so that the texture does not modulate the specular colour.
    if (device->separateSpecular)
        lists.Add(__glSwAddSecondarySpan, __glSwAddSecondarySpan);
    if (alpha) {
        lists.Add(__glSwAlphaTestSpan, __glSwAlphaTestMaskedSpan);
        if (!SwAddDepthStencil(gc, lists, stencil, depth))
            return;
    }
    // Index the store stage will take. With clip, depth and smooth shading listed it is 3, and the
    // stage count becomes 4.
    const int32_t store = lists.count;
    if (device->drawBuffer)
        lists.Add(device->drawBuffer->storeSpan, device->drawBuffer->storeSpanMasked);
    device->stageCount = lists.count;
    const bool both = gc->fragment.drawBuffers[0] == gl::GL_FRONT_AND_BACK && drawable &&
                      drawable->swBuffers[kGlBufferBackLeft];
    // Front-and-back drawing marks where the buffer stages begin, 3 in that example; otherwise the
    // mark equals the stage count, so no stage lies at or past it.
    device->firstBufferStage = both ? store : device->stageCount;
    device->processSpan = both ? __glSwProcessSpanFrontAndBack : __glSwProcessSpan;
}

// The culled-face empty renderer: it draws nothing for every triangle.
void __glSwNoTriangle(__GlContext *, void *, void *, void *) {}

void __glSwPickPointProc(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    if (!device)
        return;
    __GlSwPrimitiveProcs &p = device->primitives;
    // The first match wins: feedback and selection override all drawing state, smoothing overrides
    // size, and a size other than 1 overrides the textured single-pixel case.
    if (gc->renderMode == gl::GL_FEEDBACK)
        p.renderPoint = __glSwFeedbackPoint;
    else if (gc->renderMode == gl::GL_SELECT)
        p.renderPoint = __glSwSelectPoint;
    else if (gc->enables.pointSmooth)
        p.renderPoint = __glSwSmoothPoint;
    else if (gc->raster.point.size != 1.0f)
        p.renderPoint = __glSwSizedPoint;
    else if (device->enables & 0x8)
        p.renderPoint = __glSwTexturedPoint;
    else
        p.renderPoint = __glSwPoint;
}

void __glSwPickLineProcs(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    if (!device)
        return;
    __GlSwPrimitiveProcs &p = device->primitives;
    // Cleared up front because the code below only ever sets it to 1; otherwise a wide line's flag
    // would survive into the next pick.
    p.lineWide = 0;
    if (gc->renderMode == gl::GL_FEEDBACK || gc->renderMode == gl::GL_SELECT) {
        p.renderLine = gc->renderMode == gl::GL_FEEDBACK ? __glSwFeedbackLine : __glSwSelectLine;
        return;
    }
    const bool smooth = gc->enables.lineSmooth != 0;
    p.renderLine = smooth ? __glSwRenderAaLine : __glSwRenderLine;
    // A width rounding to more than one pixel takes the wide path.
    if (!smooth && __glSwLineReplicas(gc) > 1)
        p.lineWide = 1;
    __glSwPickLineStages(gc);
    // Fog wraps the chosen renderer. The inner pointer must be saved before the outer one is
    // replaced, or the wrapped procedure would be lost.
    if (device->enables & kGlSwFog) {
        p.renderLineInner = p.renderLine;
        p.renderLine = (device->enables & 0x20000) ? __glSwFogLineSmooth : __glSwFogLineFlat;
    }
}

void __glSwPickTriangleProcs(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    if (!device)
        return;
    __GlSwPrimitiveProcs &p = device->primitives;
    const __GlPolygonState &polygon = gc->raster.polygon;
    // Faces are numbered 0 for front and 1 for back, so 2 matches neither and culls nothing.
    p.culledFace = 2;
    if (gc->enables.cullFace) {
        // With both faces culled the pick ends here, leaving the face pair and polygon modes from
        // the previous pick.
        if (polygon.cullFaceMode == gl::GL_FRONT_AND_BACK) {
            p.renderTriangle = __glSwNoTriangle;
            p.fillTriangle = nullptr;
            return;
        }
        p.culledFace = polygon.cullFaceMode == gl::GL_FRONT ? 0 : 1;
    }
    const bool inverted = gc->drawDrawable && gc->drawDrawable->yInverted;
    // A drawable with inverted y reverses the apparent winding. GL_CCW on an upright drawable
    // gives the pair {1, 0}; GL_CCW on an inverted one, or GL_CW on an upright one, gives {0, 1}.
    const bool swap = (polygon.frontFace == gl::GL_CCW) != inverted;
    p.facePair[0] = swap ? 1 : 0;
    p.facePair[1] = swap ? 0 : 1;
    // The low four bits are enough to tell the modes apart: GL_POINT, GL_LINE and GL_FILL become
    // 0, 1 and 2.
    p.polygonModes[0] = uint8_t(polygon.frontMode & 0xF);
    p.polygonModes[1] = uint8_t(polygon.backMode & 0xF);
    if (gc->renderMode == gl::GL_FEEDBACK || gc->renderMode == gl::GL_SELECT) {
        p.renderTriangle = gc->renderMode == gl::GL_FEEDBACK ? __glSwFeedbackTriangle : __glSwSelectTriangle;
        p.fillTriangle = nullptr;
        return;
    }
    p.renderTriangle = __glSwRenderTriangle;
    p.fillTriangle = gc->enables.polygonSmooth ? __glSwFillAaTriangle : __glSwFillTriangle;
    // The same wrapping as for lines: the plain filler is kept as the inner procedure before the
    // fog version takes its place.
    if (device->enables & kGlSwFog) {
        p.fillTriangleInner = p.fillTriangle;
        p.fillTriangle = (device->enables & 0x20000) ? __glSwFogTriangleSmooth : __glSwFogTriangleFlat;
    }
}
