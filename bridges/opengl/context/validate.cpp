// State validation before drawing: every marked item is compared with the
// applied-state copy (floats by value, an unordered pair counts as changed),
// bits of unchanged items are dropped, the state that depends on several
// items is derived, and what survives goes to the back end (procedure 30) and
// into the software rasterizer's copy. The block is clean afterwards.
//
// Items whose state has no store yet (the texture environment, generation
// modes and object parameters) keep their bits as set: the back end is told
// of every such change.
#include "context/validate.h"

#include <cstring>

#include "context/context.h"
#include "context/draw_validate.h"
#include "shaders/arb/programs.h"
#include "shaders/glsl/hw_programs.h"

namespace gl_validate
{

// The one clamp setting whose effect depends on the framebuffer; EffectiveClamp reads other values
// as plain zero or non-zero.
constexpr uint32_t kGlFixedOnly = 0x891D;

template <typename T> inline bool Same(const T &a, const T &b)
{
    // Plus and minus zero compare equal, so a float that only changes the sign of a zero is
    // dropped as unchanged.
    return a == b; // floats: NaN never equals, so it counts as changed
}
// Chosen over the scalar form for arrays, where a plain == would compare the two addresses and
// report a change each time. Elements go through Same again, so one NaN anywhere makes the whole
// array count as changed.
template <typename T, size_t N> inline bool Same(const T (&a)[N], const T (&b)[N])
{
    for (size_t i = 0; i < N; i++)
        if (!Same(a[i], b[i]))
            return false;
    return true;
}
inline bool Same(const __GlViewport &a, const __GlViewport &b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
inline bool Same(const __GlStencilFace &a, const __GlStencilFace &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The filter rule: a set bit whose item equals its copy is dropped; a
// changed item is copied and its bit kept.
template <typename T> inline void Filter(uint32_t &word, uint32_t bit, const T &item, T &applied)
{
    // An unmarked item is left out of the copy even if it differs, so the copy holds only values
    // whose change was reported. Setting a line width from 1 to 2 and back to 1 before a draw
    // leaves the bit set with equal values, and the bit is then dropped.
    if (!(word & bit))
        return;
    // The copy is made by bytes because T may be an array, which cannot be assigned; sizeof on the
    // reference gives the size of the whole array.
    if (Same(item, applied))
        word &= ~bit;
    else
        std::memcpy(&applied, &item, sizeof item);
}
// Two items under one bit.
template <typename T, typename U>
inline void Filter2(uint32_t &word, uint32_t bit, const T &a, T &appliedA, const U &b, U &appliedB)
{
    if (!(word & bit))
        return;
    if (Same(a, appliedA) && Same(b, appliedB)) {
        word &= ~bit;
        return;
    }
    // Both halves are recorded even if only one differs, since the single surviving bit stands for
    // the pair.
    std::memcpy(&appliedA, &a, sizeof a);
    std::memcpy(&appliedB, &b, sizeof b);
}

// Stores a word back: zero clears its summary bit, else it goes into the
// software copy.
inline void StoreWord(__GlContext *gc, uint32_t index, uint32_t value)
{
    gc->dirty.word[index] = value;
    // The index serves both as the word's position and as its bit number in the summary. A word
    // filtered down to zero must take its summary bit with it, because __glValidateState skips the
    // back end only when no summary bit is left.
    if (value)
        __glMarkDirty(gc->swDirty, __GlDirtyWord(index), value);
    else
        gc->dirty.word[kGlDirtySummary] &= ~(1u << index);
}

void RefreshEffectiveStencil(__GlContext *gc)
{
    __GlFragmentState &f = gc->fragment;
    // The two-sided set counts only while the stencil test and the two-side enable are both on.
    // Toggling either can therefore change the effective functions, operations and masks without
    // any stencil call.
    f.stencil = gc->enables.stencilTest && gc->enables.stencilTwoSide ? f.stencilTwoSided : f.stencilOneSided;
}

void ValidateRaster(__GlContext *gc)
{
    // The bits are filtered in a local word and stored once at the end, so the dirty block keeps
    // its unfiltered value while the comparisons run.
    uint32_t w = gc->dirty.word[kGlDirtyRaster];
    __GlAppliedState &a = gc->applied;
    const __GlFragmentState &f = gc->fragment;
    const __GlEnableState &e = gc->enables;
    Filter(w, kGlRasterViewport, gc->viewport, a.viewport);
    Filter2(w, kGlRasterDepthRange, gc->raster.depthNear, a.depthNear, gc->raster.depthFar, a.depthFar);
    Filter2(w, kGlRasterAlphaFunc, f.alphaFunc, a.alphaFunc, f.alphaRef, a.alphaRef);
    Filter(w, kGlRasterAlphaTest, e.alphaTest, a.alphaTest);
    Filter(w, kGlRasterBlendColor, f.blendColor, a.blendColor);
    // The factors live in separate fields but share one bit, so they are gathered in the order of
    // the applied array. A change of the destination alpha factor alone keeps the bit for the four
    // of them.
    const uint32_t factors[4] = {f.blendSrcRgb, f.blendDstRgb, f.blendSrcAlpha, f.blendDstAlpha};
    Filter(w, kGlRasterBlendFunc, factors, a.blendFactors);
    const uint32_t equations[2] = {f.blendEquationRgb, f.blendEquationAlpha};
    Filter(w, kGlRasterBlendEquation, equations, a.blendEquations);
    Filter(w, kGlRasterBlendEnable, e.blendEnable, a.blendEnable);
    Filter(w, kGlRasterLogicOp, f.logicOp, a.logicOp);
    Filter2(w, kGlRasterLogicOpEnable, e.colorLogicOp, a.colorLogicOp, e.indexLogicOp, a.indexLogicOp);
    Filter2(w, kGlRasterClearColor, f.clearColor.f, a.clearColor, f.clearIndex, a.clearIndex);
    Filter2(w, kGlRasterColorMask, f.colorMask, a.colorMask, f.indexWriteMask, a.indexWriteMask);
    Filter(w, kGlRasterDither, e.dither, a.dither);
    Filter(w, kGlRasterDepthFunc, f.depthFunc, a.depthFunc);
    Filter(w, kGlRasterDepthMask, f.depthWriteMask, a.depthWriteMask);
    Filter(w, kGlRasterDepthTest, e.depthTest, a.depthTest);
    Filter(w, kGlRasterClearDepth, f.clearDepth, a.clearDepth);
    Filter2(w, kGlRasterDepthBounds, gc->raster.depthBoundsMin, a.depthBounds[0], gc->raster.depthBoundsMax,
            a.depthBounds[1]);
    Filter(w, kGlRasterDepthBoundsTest, e.depthBoundsTest, a.depthBoundsTest);
    // The mask covers bits 17 to 24. The effective set has to be refreshed before the comparisons
    // below, which read it and not the one-sided or two-sided stores.
    if (w & 0x1FE0000u) {
        RefreshEffectiveStencil(gc);
        const __GlStencilSet &s = gc->fragment.stencil;
        if (w & kGlRasterStencilFrontFunc) {
            // The reference value is signed and is cast so that the three values fit one array: -1
            // travels as 0xFFFFFFFF and is cast back to -1. Filter updates the temporary array,
            // which is then written back field by field; if nothing changed, this stores the old
            // values again.
            const uint32_t now[3] = {s.front.func, uint32_t(s.front.ref), s.front.valueMask};
            uint32_t was[3] = {a.stencil.front.func, uint32_t(a.stencil.front.ref), a.stencil.front.valueMask};
            Filter(w, kGlRasterStencilFrontFunc, now, was);
            a.stencil.front.func = was[0], a.stencil.front.ref = int32_t(was[1]), a.stencil.front.valueMask = was[2];
        }
        // Function, operation and write mask of a face have separate bits, so the applied face is
        // filled in pieces. Copying the whole face here would record a function or mask that was
        // never reported, and its later change would be dropped.
        if (w & kGlRasterStencilFrontOp) {
            const uint32_t now[3] = {s.front.fail, s.front.depthFail, s.front.depthPass};
            uint32_t was[3] = {a.stencil.front.fail, a.stencil.front.depthFail, a.stencil.front.depthPass};
            Filter(w, kGlRasterStencilFrontOp, now, was);
            a.stencil.front.fail = was[0], a.stencil.front.depthFail = was[1], a.stencil.front.depthPass = was[2];
        }
        if (w & kGlRasterStencilBackFunc) {
            const uint32_t now[3] = {s.back.func, uint32_t(s.back.ref), s.back.valueMask};
            uint32_t was[3] = {a.stencil.back.func, uint32_t(a.stencil.back.ref), a.stencil.back.valueMask};
            Filter(w, kGlRasterStencilBackFunc, now, was);
            a.stencil.back.func = was[0], a.stencil.back.ref = int32_t(was[1]), a.stencil.back.valueMask = was[2];
        }
        if (w & kGlRasterStencilBackOp) {
            const uint32_t now[3] = {s.back.fail, s.back.depthFail, s.back.depthPass};
            uint32_t was[3] = {a.stencil.back.fail, a.stencil.back.depthFail, a.stencil.back.depthPass};
            Filter(w, kGlRasterStencilBackOp, now, was);
            a.stencil.back.fail = was[0], a.stencil.back.depthFail = was[1], a.stencil.back.depthPass = was[2];
        }
        // The write masks have their own bit for each face, so they are compared singly and not
        // with the functions or operations above.
        Filter(w, kGlRasterStencilFrontMask, s.front.writeMask, a.stencil.front.writeMask);
        Filter(w, kGlRasterStencilBackMask, s.back.writeMask, a.stencil.back.writeMask);
        Filter(w, kGlRasterStencilTest, e.stencilTest, a.stencilTest);
        Filter(w, kGlRasterClearStencil, f.clearStencil, a.clearStencil);
    }
    Filter(w, kGlRasterScissor, gc->raster.scissor, a.scissor);
    Filter(w, kGlRasterScissorTest, e.scissorTest, a.scissorTest);
    Filter(w, kGlRasterClearAccum, f.clearAccum, a.clearAccum);
    // The clamp bits wait for the framebuffer's kind (ValidateClamps).
    constexpr uint32_t kClampBits = kGlRasterVertexClamp | kGlRasterFragmentClamp;
    // The clamp bits stay in the block but are kept out of the software copy for now. With the
    // word at clamp bits only, the summary bit also survives, and ValidateClamps later decides
    // whether both go.
    gc->dirty.word[kGlDirtyRaster] = w;
    if (w & ~kClampBits)
        __glMarkDirty(gc->swDirty, kGlDirtyRaster, w & ~kClampBits);
    if (!w)
        gc->dirty.word[kGlDirtySummary] &= ~(1u << kGlDirtyRaster);
}

void ValidatePrimitive(__GlContext *gc)
{
    uint32_t w = gc->dirty.word[kGlDirtyPrimitive];
    __GlAppliedState &a = gc->applied;
    const __GlFogState &fog = gc->fog;
    const __GlEnableState &e = gc->enables;
    Filter(w, kGlPrimFogColor, fog.color, a.fogColor);
    Filter(w, kGlPrimFogIndex, fog.index, a.fogIndex);
    Filter(w, kGlPrimFogDensity, fog.density, a.fogDensity);
    Filter(w, kGlPrimFogStart, fog.start, a.fogStart);
    Filter(w, kGlPrimFogEnd, fog.end, a.fogEnd);
    Filter(w, kGlPrimFogMode, fog.mode, a.fogMode);
    Filter(w, kGlPrimFog, e.fog, a.fog);
    const __GlRasterState &r = gc->raster;
    Filter(w, kGlPrimFrontFace, r.polygon.frontFace, a.frontFace);
    Filter(w, kGlPrimCullFaceMode, r.polygon.cullFaceMode, a.cullFaceMode);
    Filter(w, kGlPrimCullFace, e.cullFace, a.cullFace);
    // Front and back mode share one bit, so changing just the back mode reports both.
    const uint32_t modes[2] = {r.polygon.frontMode, r.polygon.backMode};
    Filter(w, kGlPrimPolygonMode, modes, a.polygonModes);
    const float offset[2] = {r.polygon.offsetFactor, r.polygon.offsetUnits};
    Filter(w, kGlPrimPolygonOffset, offset, a.polygonOffset);
    Filter(w, kGlPrimPolygonOffsetPoint, e.polygonOffsetPoint, a.polygonOffsetPoint);
    Filter(w, kGlPrimPolygonOffsetLine, e.polygonOffsetLine, a.polygonOffsetLine);
    Filter(w, kGlPrimPolygonOffsetFill, e.polygonOffsetFill, a.polygonOffsetFill);
    Filter(w, kGlPrimPolygonSmooth, e.polygonSmooth, a.polygonSmooth);
    Filter(w, kGlPrimPolygonStipple, e.polygonStipple, a.polygonStipple);
    Filter(w, kGlPrimLineWidth, r.line.width, a.lineWidth);
    Filter(w, kGlPrimLineSmooth, e.lineSmooth, a.lineSmooth);
    // The pattern is read from the context and the repeat count from the line state; they share a
    // bit and are compared as a pair.
    const uint32_t stipple[2] = {gc->lineStipplePattern, r.line.stippleRepeat};
    Filter(w, kGlPrimLineStipplePattern, stipple, a.lineStipplePattern);
    // The compared flag is the derived stipple enable, so whatever changes that derived value has
    // to mark this bit.
    Filter(w, kGlPrimLineStipple, e.lineStippleEffective, a.lineStipple);
    Filter(w, kGlPrimPointSize, r.point.size, a.pointSize);
    Filter(w, kGlPrimPointSmooth, e.pointSmooth, a.pointSmooth);
    Filter(w, kGlPrimPointSizeMin, r.point.sizeMin, a.pointSizeMin);
    Filter(w, kGlPrimPointSizeMax, r.point.sizeMax, a.pointSizeMax);
    Filter(w, kGlPrimPointFadeThreshold, r.point.fadeThreshold, a.pointFadeThreshold);
    Filter(w, kGlPrimPointAttenuation, r.point.attenuation, a.pointAttenuation);
    Filter(w, kGlPrimPointSprite, e.pointSprite, a.pointSprite);
    Filter(w, kGlPrimPointSpriteOrigin, r.point.spriteOrigin, a.pointSpriteOrigin);
    StoreWord(gc, kGlDirtyPrimitive, w);
}

void ValidateMultisample(__GlContext *gc)
{
    uint32_t w = gc->dirty.word[kGlDirtyMultisample];
    __GlAppliedState &a = gc->applied;
    const __GlEnableState &e = gc->enables;
    Filter(w, kGlMsNormalize, e.normalize, a.normalize);
    Filter(w, kGlMsRescaleNormal, e.rescaleNormal, a.rescaleNormal);
    // Value and inversion share a bit: flipping the inversion at an unchanged coverage value still
    // reports the pair.
    Filter2(w, kGlMsSampleCoverageValue, gc->raster.sampleCoverageValue, a.sampleCoverageValue,
            gc->raster.sampleCoverageInvert, a.sampleCoverageInvert);
    Filter(w, kGlMsMultisample, e.multisample, a.multisample);
    Filter(w, kGlMsSampleAlphaToCoverage, e.sampleAlphaToCoverage, a.sampleAlphaToCoverage);
    Filter(w, kGlMsSampleAlphaToOne, e.sampleAlphaToOne, a.sampleAlphaToOne);
    Filter(w, kGlMsSampleCoverage, e.sampleCoverage, a.sampleCoverage);
    Filter(w, kGlMsColorSum, e.colorSum, a.colorSum);
    Filter(w, kGlMsRasterizerDiscard, e.rasterizerDiscard, a.rasterizerDiscard);
    Filter(w, kGlMsFramebufferSrgb, e.framebufferSrgb, a.framebufferSrgb);
    StoreWord(gc, kGlDirtyMultisample, w);
}

// The material bits of one face, from the shading word's first bit of it.
void FilterMaterial(uint32_t &w, uint32_t first, const __GlMaterial &m, __GlMaterial &applied)
{
    // The six bits of a face must be consecutive and in this order. With a first bit of 0x40 they
    // run from 0x40 for the colour indexes to 0x800 for diffuse, so reordering the bit constants
    // would compare the wrong items.
    Filter(w, first << 0, m.colorIndexes, applied.colorIndexes);
    Filter(w, first << 1, m.emission, applied.emission);
    Filter(w, first << 2, m.specular, applied.specular);
    Filter(w, first << 3, m.shininess, applied.shininess);
    Filter(w, first << 4, m.ambient, applied.ambient);
    Filter(w, first << 5, m.diffuse, applied.diffuse);
}

void ValidateShading(__GlContext *gc)
{
    uint32_t w = gc->dirty.word[kGlDirtyShading];
    __GlAppliedState &a = gc->applied;
    const __GlLightingState &s = gc->lighting;
    Filter(w, kGlShadeModel, s.shadeModel, a.shadeModel);
    Filter(w, kGlShadeLighting, gc->enables.lighting, a.lighting);
    Filter(w, kGlShadeModelAmbient, s.modelAmbient, a.modelAmbient);
    Filter(w, kGlShadeLocalViewer, s.localViewer, a.localViewer);
    Filter(w, kGlShadeTwoSide, s.twoSide, a.twoSide);
    Filter(w, kGlShadeColorControl, s.colorControl, a.colorControl);
    FilterMaterial(w, kGlShadeFrontIndexes, s.front, a.front);
    FilterMaterial(w, kGlShadeBackIndexes, s.back, a.back);
    // Face and mode form one item, as a material tracks the current colour through both together.
    Filter2(w, kGlShadeColorMaterialMode, s.colorMaterialFace, a.colorMaterialFace, s.colorMaterialMode,
            a.colorMaterialMode);
    Filter(w, kGlShadeColorMaterial, gc->enables.colorMaterial, a.colorMaterial);
    StoreWord(gc, kGlDirtyShading, w);
}

void ValidateLights(__GlContext *gc)
{
    // Each bit of this word stands for one light with marks in its own word, so it is a mask of
    // lights and not of items.
    uint32_t mask = gc->dirty.word[kGlDirtyLightMask];
    // The smaller of the two numbers keeps the index inside the applied light array even if the
    // context limit is larger.
    const uint32_t limit = gc->limits.maxLights < kGlLightWords ? gc->limits.maxLights : kGlLightWords;
    // The walk uses its own copy because bits are removed from the mask on the way. The loop
    // condition also keeps zero from the count of trailing zeros, whose result is undefined for
    // it.
    for (uint32_t todo = mask; todo;) {
        const uint32_t i = uint32_t(__builtin_ctz(todo));
        // Clears the lowest set bit: a mask of binary 1010 visits light 1, then light 3.
        todo &= todo - 1;
        uint32_t w = gc->dirty.light[i];
        if (i < limit) {
            const __GlLight &l = gc->lighting.lights[i];
            __GlAppliedLight &a = gc->applied.lights[i];
            Filter(w, kGlLightEnable, gc->enables.lightEnable[i], a.enable);
            Filter(w, kGlLightAmbient, l.ambient, a.light.ambient);
            Filter(w, kGlLightDiffuse, l.diffuse, a.light.diffuse);
            Filter(w, kGlLightSpecular, l.specular, a.light.specular);
            // Given and eye-space position are compared together, so a light whose given position
            // is repeated but whose eye position moved still counts as changed.
            Filter2(w, kGlLightPosition, l.eyePosition, a.light.eyePosition, l.position, a.light.position);
            Filter(w, kGlLightConstantAttenuation, l.constantAttenuation, a.light.constantAttenuation);
            Filter(w, kGlLightLinearAttenuation, l.linearAttenuation, a.light.linearAttenuation);
            Filter(w, kGlLightQuadraticAttenuation, l.quadraticAttenuation, a.light.quadraticAttenuation);
            Filter2(w, kGlLightSpotDirection, l.spotDirection, a.light.spotDirection, l.eyeSpotDirection,
                    a.light.eyeSpotDirection);
            Filter(w, kGlLightSpotExponent, l.spotExponent, a.light.spotExponent);
            Filter(w, kGlLightSpotCutoff, l.spotCutoff, a.light.spotCutoff);
        } else {
            w = 0; // past the limit: nothing to tell
        }
        // The filtered word is written back even when it is zero, so the light's stale bits do not
        // reach the back end. A light left without bits also loses its place in the mask.
        gc->dirty.light[i] = w;
        if (w) {
            gc->swDirty.light[i] |= w;
        } else {
            mask &= ~(1u << i);
        }
    }
    StoreWord(gc, kGlDirtyLightMask, mask);
}

void ValidateClipPlanes(__GlContext *gc)
{
    uint32_t w = gc->dirty.word[kGlDirtyClipPlanes];
    __GlAppliedState &a = gc->applied;
    // Bounds the walk by both the context limit and the size of the applied plane array.
    const uint32_t limit = gc->limits.maxClipPlanes < kGlMaxClipPlanes ? gc->limits.maxClipPlanes : kGlMaxClipPlanes;
    for (uint32_t p = 0; p < limit; p++) {
        Filter(w, __glClipEquationBit(p), gc->raster.clipPlanes[p], a.clipPlanes[p]);
        const uint32_t bit = __glClipEnableBit(p);
        // The enables of the planes are packed in one word, so Filter cannot compare them singly.
        // Only the plane's own bit is tested, and since the two are known to differ, the XOR makes
        // them equal: for plane 2, now 4 against applied 0 turns the applied bit to 4.
        if (w & bit) {
            const uint32_t now = gc->enables.clipPlaneEnables & (1u << p);
            if (now == (a.clipPlaneEnables & (1u << p)))
                w &= ~bit;
            else
                a.clipPlaneEnables ^= 1u << p;
        }
    }
    StoreWord(gc, kGlDirtyClipPlanes, w);
}

// Programs: the current GLSL program's identity (its name and link count;
// none is {0, 0}) and stage presences against the applied ones, then its
// sampler table (an all-zero one without a program).
void ValidatePrograms(__GlContext *gc)
{
    uint32_t w = gc->dirty.word[kGlDirtyPrograms];
    __GlAppliedState &a = gc->applied;
    const __GlEnableState &e = gc->enables;
    // Only the enable flags are filtered here. The binding bits have no value in the copy to
    // compare with and pass through as marked.
    Filter(w, kGlProgVertexProgram, e.vertexProgram, a.vertexProgram);
    Filter(w, kGlProgVertexShaderExt, e.vertexShaderExt, a.vertexShaderExt);
    Filter(w, kGlProgVertexPointSize, e.vertexProgramPointSize, a.vertexProgramPointSize);
    Filter(w, kGlProgVertexTwoSide, e.vertexProgramTwoSide, a.vertexProgramTwoSide);
    Filter(w, kGlProgFragmentProgram, e.fragmentProgram, a.fragmentProgram);
    Filter(w, kGlProgFragmentShaderAti, e.fragmentShaderAti, a.fragmentShaderAti);
    __GlProgramObject *program = gc->glsl.currentProgram;
    if (w & kGlProgGlslProgram) {
        // The link count catches a relink under the same name: {5, 1} against {5, 2} is a change,
        // although the bound program is the same object.
        const uint32_t identity[2] = {program ? program->head.name : 0, program ? program->linkCount : 0};
        if (Same(identity, a.programIdentity)) {
            w &= ~kGlProgGlslProgram;
        } else {
            const uint8_t vertex = program && program->hasVertexShader;
            const uint8_t geometry = program && program->hasGeometryShader;
            const uint8_t fragment = program && program->hasFragmentShader;
            // The presences before the switch are copied into this table, so the applied values
            // can be overwritten after the loop without disturbing it.
            const struct {
                uint8_t before, after;
                uint32_t changed, kept;
            } stages[] = {{a.vertexStage, vertex, kGlProgVertexStageChanged, kGlProgVertexStageKept},
                          {a.geometryStage, geometry, kGlProgGeometryStageChanged, kGlProgGeometryStageKept},
                          {a.fragmentStage, fragment, kGlProgFragmentStageChanged, kGlProgFragmentStageKept}};
            for (const auto &st : stages) {
                // A stage that appears or disappears is reported as changed, one present on both
                // sides as kept, and one absent on both sides gets no bit. Going from a
                // vertex-only program to one with vertex and fragment shaders gives vertex kept
                // and fragment changed.
                if (st.before != st.after)
                    w |= st.changed;
                else if (st.after)
                    w |= st.kept;
            }
            // The sampler bit is forced on because a different program brings its own table; the
            // block below would otherwise compare it only if a sampler uniform had been set.
            w |= kGlProgSamplerTables | kGlProgProgramChanged;
            std::memcpy(a.programIdentity, identity, sizeof identity);
            a.vertexStage = vertex;
            a.geometryStage = geometry;
            a.fragmentStage = fragment;
        }
    }
    __GlValidationState &v = gc->validation;
    if (w & kGlProgSamplerTables) {
        // Slots beyond the program's sampler entries stay 0. A sampler set to a unit outside the
        // image units is stored as 0xFF, so the value fits a byte and cannot be taken for the low
        // byte of a large unit number.
        uint8_t table[kGlImageUnits] = {};
        if (program)
            for (uint32_t i = 0; i < kGlImageUnits && i < kGlslSamplerEntries; i++)
                table[i] = uint8_t(program->samplerUnits[i] < kGlImageUnits ? program->samplerUnits[i] : 0xFF);
        // A new program's table, or a sampler uniform set to another unit.
        for (uint32_t i = 0; i < kGlImageUnits; i++)
            if (table[i] != a.samplerUnits[i])
                v.changedSamplerSlots |= uint64_t(1) << i;
        if (program)
            __glMapProgramResources(gc);
        // Must follow the comparison loop, which needs the old table to find the changed slots.
        std::memcpy(a.samplerUnits, table, sizeof table);
    }
    constexpr uint32_t kVertexBits = kGlProgVertexProgram | kGlProgVertexProgramBinding | kGlProgVertexShaderExt |
                                     kGlProgVertexShaderExtBinding | kGlProgVertexStageChanged |
                                     kGlProgVertexStageKept;
    constexpr uint32_t kFragmentBits = kGlProgFragmentProgram | kGlProgFragmentProgramBinding |
                                       kGlProgFragmentShaderAti | kGlProgFragmentShaderAtiBinding |
                                       kGlProgFragmentStageChanged | kGlProgFragmentStageKept;
    // Slots 16 to 31 belong to the vertex stage and 32 to 47 to the geometry stage; the low
    // sixteen, tested below with 0xFFFF, are the fragment stage's.
    const uint64_t vertexSamplers = 0xFFFFull << 16, geometrySamplers = 0xFFFFull << 32;
    // A change to the stage's program or to one of its sampler slots withdraws the earlier choice
    // between hardware and software. The sync can mark texture units, so this function has to run
    // before ValidateUnits.
    if ((w & kVertexBits) || (v.changedSamplerSlots & vertexSamplers)) {
        gc->status &= ~kGlStatusVertexStageSoftware;
        v.vertexOnHardware = 0;
        __glSyncVertexSamplerKinds(gc);
    }
    if ((w & (kGlProgGeometryStageChanged | kGlProgGeometryStageKept)) || (v.changedSamplerSlots & geometrySamplers)) {
        gc->status &= ~kGlStatusGeometryStageSoftware;
        v.geometryOnHardware = 0;
        __glSyncGeometrySamplerKinds(gc);
    }
    // The fragment stage follows the same pattern. Its sampler kinds take precedence over
    // fixed-function targets in ValidateUnits, so they must be current by then.
    if ((w & kFragmentBits) || (v.changedSamplerSlots & 0xFFFF)) {
        gc->status &= ~kGlStatusFragmentStageSoftware;
        v.fragmentOnHardware = 0;
        __glSyncFragmentSamplerKinds(gc);
    }
    // The summary is not touched even if the word is now zero, so a program mark that filtered
    // away still carries __glValidateState past its early return.
    gc->dirty.word[kGlDirtyPrograms] = w; // summary bit 8 stays; no software copy
}

// The texture object a unit's kind makes effective: none until texture
// objects and their completeness check exist.
// The object a unit samples for a kind (1-based, the targets' order): the
// one bound to the kind's target when it is complete, else none.
const void *EffectiveTextureObject(__GlContext *gc, uint32_t unit, uint32_t kind)
{
    // Kind 0 means no texture and would wrap to a huge index in the subtraction below, so it is
    // refused together with kinds and units past the tables.
    if (kind == 0 || kind > kGlTexKinds || unit >= kGlTexUnits)
        return nullptr;
    __GlTextureObject *object = gc->texture.boundTextures[unit][kind - 1];
    return object && __glCheckTextureComplete(object) ? object : nullptr;
}

void ValidateUnits(__GlContext *gc)
{
    __GlDirtyBlock &d = gc->dirty;
    __GlAppliedState &a = gc->applied;
    __GlValidationState &v = gc->validation;
    // Bits past the image units (a mark-all sets all 64) carry no work.
    uint64_t mask = d.unitMask & ((uint64_t(1) << kGlImageUnits) - 1);
    // As with the lights, the walk consumes its own copy while finished units are removed from the
    // mask.
    for (uint64_t todo = mask; todo;) {
        const uint32_t u = uint32_t(__builtin_ctzll(todo));
        todo &= todo - 1;
        // Only the first units have a fixed-function target; the others can be given a kind by
        // shader samplers alone.
        const uint32_t fixedKind = u < kGlFixedTextureUnits ? gc->enables.effectiveTarget[u] : 0;
        const uint32_t vk = v.vertexSamplerKind[u];
        const uint32_t fk = v.fragmentSamplerKind[u] ? v.fragmentSamplerKind[u] : fixedKind;
        uint32_t kind;
        // One unit cannot be read as two kinds. Vertex kind 2 with fragment kind 3 raises the
        // error and leaves the unit without a texture; 2 with 2, or 2 with 0, gives kind 2.
        if (vk && fk && vk != fk) {
            __glSetError(GL_INVALID_OPERATION);
            v.conflict[u] = 1;
            kind = 0;
        } else {
            kind = vk ? vk : fk;
            // The flag outlives this call and is refreshed only for marked units, so a resolved
            // conflict must be cleared here or ValidateProgramDraws would go on refusing draws.
            v.conflict[u] = 0;
        }
        const void *object = kind ? EffectiveTextureObject(gc, u, kind) : nullptr;
        // A missing or incomplete texture makes the unit count as having no kind, whatever the
        // sampler or enable asked for.
        const uint32_t effective = object ? kind : 0;
        uint32_t w0 = d.unit[u][0], w1 = d.unit[u][1];
        // A new effective kind invalidates what was told about the old one, so binding and format
        // are reported even if nobody marked them. Parameters are added only if there is a texture
        // to take them from.
        if (effective != a.effectiveKind[u]) {
            a.effectiveKind[u] = effective;
            w0 |= kGlUnitKind | kGlUnitBinding | kGlUnitFormat;
            if (effective)
                w1 |= kGlUnitAllParameters;
        } else {
            w0 &= ~kGlUnitKind;
        }
        // The applied object is replaced for each visited unit, not just on a change of kind. The
        // old pointer is only tested and compared, never read through, so it may outlive its
        // object.
        const void *previous = a.effectiveObject[u];
        a.effectiveObject[u] = object;
        if ((w0 & kGlUnitFormat) && previous && object && previous != object)
            w0 &= ~kGlUnitFormat; // same base format only once objects can tell it
        // The four generation enables use consecutive bits from the S bit upwards, one for each
        // coordinate.
        if (u < kGlFixedTextureUnits)
            for (uint32_t c = 0; c < 4; c++)
                Filter(w0, kGlUnitTexGenS << c, gc->enables.texGenEnable[u][c], a.texGenEnable[u][c]);
        d.unit[u][0] = w0;
        d.unit[u][1] = w1;
        // Nothing survived for this unit, so it leaves the mask and skips both the sampler slot
        // and the software copy.
        if (!w0 && !w1) {
            mask &= ~(uint64_t(1) << u);
            continue;
        }
        if (u < 16)
            v.hwSamplerSlots |= uint64_t(1) << u; // without a program: the fixed-function sampler u
        gc->swDirty.unit[u][0] |= w0;
        gc->swDirty.unit[u][1] |= w1;
    }
    // The stored mask has also lost the bits past the image units, so a mark-all does not keep the
    // units' summary bit alive by itself.
    d.unitMask = mask;
    if (!mask) {
        d.word[kGlDirtySummary] &= ~kGlSummaryUnits;
    } else {
        gc->swDirty.unitMask |= mask;
        gc->swDirty.word[kGlDirtySummary] |= kGlSummaryUnits;
    }
}

// While a GLSL program is current: its samplers reading one unit with two
// targets (among themselves or against fixed-function texturing) mark it
// and every draw invalid, and so does a stage without hardware code (a draw
// would otherwise run the fixed-function stages in its place).
void ValidateProgramDraws(__GlContext *gc)
{
    __GlProgramObject *program = gc->glsl.currentProgram;
    bool invalid = false;
    if (program) {
        // A conflict inside the program is enough; otherwise the units are searched up to the
        // first one flagged by ValidateUnits. That is why this runs after the units.
        bool conflict = program->samplerTargetConflict != 0;
        for (uint32_t u = 0; u < kGlImageUnits && !conflict; u++)
            conflict = gc->validation.conflict[u] != 0;
        // Only this one bit of the validation status is set or cleared; the other bits keep their
        // values.
        if (conflict)
            program->validateStatus |= 4u;
        else
            program->validateStatus &= ~4u;
        // The back end is asked about the program only if no conflict was found, since a conflict
        // already refuses the draw.
        invalid = conflict || !__glHwIsGlslProgramLoaded(gc, program);
    }
    // An enabled ARB program stage the GLSL program does not take over
    // needs a valid program.
    if (const __GlArbProgramState *arb = gc->arbPrograms) {
        const bool glslVertex = program && program->hasVertexShader;
        const bool glslFragment = program && program->hasFragmentShader;
        // Slot 0 holds the vertex program and slot 1 the fragment program. With a GLSL program
        // that has just a vertex shader, an enabled ARB fragment program still runs and must be
        // valid, while the vertex one is not checked.
        if ((gc->enables.vertexProgram && !glslVertex && !(arb->bound[0]->status & kGlArbValid)) ||
            (gc->enables.fragmentProgram && !glslFragment && !(arb->bound[1]->status & kGlArbValid)))
            invalid = true;
    }
    // The bit is written both ways, so a draw refused earlier becomes possible again once its
    // cause is gone.
    if (invalid)
        gc->status |= kGlStatusDrawInvalid;
    else
        gc->status &= ~kGlStatusDrawInvalid;
}

bool WindowSystemFloatingPoint(const __GlContext *gc)
{
    return gc->config.words[1] != 0;
}

uint8_t EffectiveClamp(uint32_t setting, bool floating)
{
    // The fixed-only setting gives 1 for a fixed-point framebuffer and 0 for a floating-point one.
    // Other settings ignore the framebuffer: 1 gives 1 and 0 gives 0.
    return setting == kGlFixedOnly ? uint8_t(!floating) : uint8_t(setting != 0);
}

void ValidateClamps(__GlContext *gc)
{
    uint32_t w = gc->dirty.word[kGlDirtyRaster];
    // Without a clamp mark the raster word was already finished by ValidateRaster, so there is
    // nothing to decide here.
    if (!(w & (kGlRasterVertexClamp | kGlRasterFragmentClamp)))
        return;
    __GlAppliedState &a = gc->applied;
    const bool floating = WindowSystemFloatingPoint(gc);
    const uint8_t vertex = EffectiveClamp(gc->fragment.clampVertex, floating);
    const uint8_t fragment = EffectiveClamp(gc->fragment.clampFragment, floating);
    // The effective values are compared, not the settings. Going from fixed-only to always on with
    // a fixed-point framebuffer is 1 against 1, and the bit is dropped.
    Filter(w, kGlRasterVertexClamp, vertex, a.vertexClamp);
    Filter(w, kGlRasterFragmentClamp, fragment, a.fragmentClamp);
    // These values equal their applied copies, so a normal mark would be filtered away. The marks
    // are set after the units and the primitive word were filtered, which is why this step has to
    // come late.
    if (w & kGlRasterFragmentClamp) {
        // Clamped colours of the units and fog are sent again.
        for (__GlDirtyBlock *b : {&gc->dirty, &gc->swDirty}) {
            for (uint32_t u = 0; u < kGlImageUnits; u++)
                __glMarkUnitDirty(*b, u, kGlUnitEnvColor, kGlUnitBorderColor);
            __glMarkDirty(*b, kGlDirtyPrimitive, kGlPrimFogColor);
        }
        // Added to the local word after filtering, and to the software copy directly, since the
        // store below passes on only the clamp bits.
        w |= kGlRasterAlphaFunc | kGlRasterBlendColor;
        __glMarkDirty(gc->swDirty, kGlDirtyRaster, kGlRasterAlphaFunc | kGlRasterBlendColor);
    }
    gc->dirty.word[kGlDirtyRaster] = w;
    if (w & (kGlRasterVertexClamp | kGlRasterFragmentClamp))
        __glMarkDirty(gc->swDirty, kGlDirtyRaster, w & (kGlRasterVertexClamp | kGlRasterFragmentClamp));
    // Covers a raster word that held nothing but clamp bits and lost them here; ValidateRaster had
    // to leave its summary bit set.
    if (!w)
        gc->dirty.word[kGlDirtySummary] &= ~(1u << kGlDirtyRaster);
}

} // namespace gl_validate

void __glInitAppliedState(__GlContext *gc)
{
    // All ones: NaN floats, enums, sizes and bytes no GL state holds; the
    // masks whose default is all ones start at 0 instead.
    __GlAppliedState &a = gc->applied;
    std::memset(&a, 0xFF, sizeof a);
    // Object pointers need a real null: all ones would pass the test for a previous object in
    // ValidateUnits.
    std::memset(a.effectiveObject, 0, sizeof a.effectiveObject);
    a.stencil.front.valueMask = a.stencil.front.writeMask = 0;
    a.stencil.back.valueMask = a.stencil.back.writeMask = 0;
    a.indexWriteMask = 0;
}

void __glValidateState(__GlContext *gc)
{
    using namespace gl_validate;
    __GlDirtyBlock &d = gc->dirty;
    // Light words and unit pairs can only be non-zero while their masks are.
    const bool lightsMarked = d.word[kGlDirtyLightMask] != 0, unitsMarked = d.unitMask != 0;
    // The order of these steps matters. Programs come before units because they set the sampler
    // kinds, units before the draw check because they set the conflict flags, and the clamps last
    // because they add marks that must not be filtered.
    if (d.word[kGlDirtyRaster])
        ValidateRaster(gc);
    if (d.word[kGlDirtyPrimitive])
        ValidatePrimitive(gc);
    if (d.word[kGlDirtyMultisample])
        ValidateMultisample(gc);
    if (d.word[kGlDirtyShading])
        ValidateShading(gc);
    if (d.word[kGlDirtyLightMask])
        ValidateLights(gc);
    if (d.word[kGlDirtyClipPlanes])
        ValidateClipPlanes(gc);
    if (d.word[kGlDirtyPrograms])
        ValidatePrograms(gc);
    if (d.unitMask)
        ValidateUnits(gc);
    // Runs even with nothing marked, so the draw-invalid status is worked out afresh at each
    // validation.
    ValidateProgramDraws(gc);
    ValidateClamps(gc);
    // Read only now, because the steps above clear the summary bits of words that filtered down to
    // nothing. Zero means that no change is left to report, and the back end is not called.
    const uint32_t summary = d.word[kGlDirtySummary];
    if (!summary)
        return;
    gc->swDirty.word[kGlDirtySummary] |= summary;
    // The back end gets nothing but the context, so the dirty block and the sampler slot masks
    // must still be filled at this point; the clearing comes after. An empty slot skips the call.
    if (__GlHwProc validate = gc->hwProcs.slot[kGlHwValidateState])
        validate(gc, 0, 0, 0);
    // True if shading is the only summary bit and its word has no bit outside 6 to 17. Changing a
    // material colour between draws then keeps the draw-path index and the list batch cache, while
    // a change of shade model resets both.
    const bool materialsOnly = summary == (1u << kGlDirtyShading) && !(d.word[kGlDirtyShading] & ~0x3FFC0u);
    if (!materialsOnly) {
        __glSetDrawPathIndex(gc, 0);
        gc->draw.listBatchCache = 0;
    }
    d.unitMask = 0;
    if (unitsMarked)
        std::memset(d.unit, 0, sizeof d.unit);
    if (lightsMarked)
        std::memset(d.light, 0, sizeof d.light);
    // Takes the summary word with it, so the next validation returns early unless something is
    // marked in between.
    std::memset(d.word, 0, sizeof d.word);
    // Slots are collected with OR during a validation, so they are emptied here to keep them from
    // being reported twice.
    gc->validation.changedSamplerSlots = 0;
    gc->validation.hwSamplerSlots = 0;
}

void __glCommitCurrentAttribs(__GlContext *gc)
{
    // A pending normal is moved into the current attributes once, and its flag is cleared so that
    // a later call cannot write an old normal over a newer one.
    if (gc->pendingFlags & kGlPendingNormal) {
        std::memcpy(gc->batch.current[2], gc->batch.pendingNormal, sizeof gc->batch.pendingNormal);
        gc->pendingFlags &= uint16_t(~kGlPendingNormal);
    }
    if (gc->pendingFlags & kGlPendingColor) {
        // The current colour is kept in two places, the context and the batch's attribute 3, and
        // both must be updated together.
        std::memcpy(gc->currentColor, gc->pendingColor, sizeof gc->currentColor);
        std::memcpy(gc->batch.current[3], gc->pendingColor, sizeof gc->pendingColor);
        gc->pendingFlags &= uint16_t(~kGlPendingColor);
        // Colour material passes on the current colour, so the copy above has to come first or the
        // material would take the previous colour.
        if (gc->enables.colorMaterial)
            __glApplyColorMaterial(gc, gc->lighting.colorMaterialFace, gc->lighting.colorMaterialMode,
                                   gc->currentColor);
    }
    // One call serves both deferred groups, and it is skipped when neither is pending.
    if (gc->pendingFlags & (kGlPendingEnables | kGlPendingColorMasks))
        __glApplyDeferredStateBits(gc);
}

namespace gl_validate
{

// Every unit with a stored kind of the stage gets 0 and is marked.
void ClearKinds(__GlContext *gc, uint32_t (&kinds)[kGlImageUnits])
{
    for (uint32_t u = 0; u < kGlImageUnits; u++)
        if (kinds[u]) {
            // Units already at 0 are not marked, so clearing twice causes no further work. For the
            // fragment stage, a cleared kind lets ValidateUnits fall back to the unit's
            // fixed-function target.
            kinds[u] = 0;
            __glMarkUnitDirty(gc->dirty, u, kGlUnitKind);
        }
}

// The current program's kinds for a stage it has: each unit whose kind
// changed is marked, a newly sampled one with its binding, format and
// parameters. Without the stage the stored kinds clear.
void SyncKinds(__GlContext *gc, uint32_t stage, bool present, uint32_t (&kinds)[kGlImageUnits])
{
    // The callers also pass false when there is no current program, so the lookup below never gets
    // a null one.
    if (!present) {
        ClearKinds(gc, kinds);
        return;
    }
    uint32_t now[kGlImageUnits];
    // The array is not initialised, so the callee has to fill an entry for each image unit, with 0
    // for units the stage does not sample.
    __glGlslStageSamplerKinds(gc->glsl.currentProgram, stage, now);
    for (uint32_t u = 0; u < kGlImageUnits; u++) {
        if (now[u] == kinds[u])
            continue;
        // Stored before marking, since ValidateUnits reads the kind from here when it visits the
        // unit. A unit going from kind 2 to 3 is marked as fully as one going from 0 to 3.
        kinds[u] = now[u];
        if (now[u])
            __glMarkUnitDirty(gc->dirty, u, kGlUnitKind | kGlUnitBinding | kGlUnitFormat, kGlUnitAllParameters);
        else
            __glMarkUnitDirty(gc->dirty, u, kGlUnitKind);
    }
}

} // namespace gl_validate

// The sampler kinds come from the current GLSL program's stage (the ARB
// fragment program's kinds are not kept: such a program clears them).
void __glSyncVertexSamplerKinds(__GlContext *gc)
{
    const __GlProgramObject *p = gc->glsl.currentProgram;
    // The stage number (0 vertex, 1 geometry, 2 fragment) must match the kind array passed with
    // it; mixing them would store one stage's samplers as another's.
    gl_validate::SyncKinds(gc, 0, p && p->hasVertexShader, gc->validation.vertexSamplerKind);
}
void __glSyncGeometrySamplerKinds(__GlContext *gc)
{
    const __GlProgramObject *p = gc->glsl.currentProgram;
    gl_validate::SyncKinds(gc, 1, p && p->hasGeometryShader, gc->validation.geometrySamplerKind);
}
void __glSyncFragmentSamplerKinds(__GlContext *gc)
{
    const __GlProgramObject *p = gc->glsl.currentProgram;
    gl_validate::SyncKinds(gc, 2, p && p->hasFragmentShader, gc->validation.fragmentSamplerKind);
}
void __glClearVertexSamplerKinds(__GlContext *gc)
{
    // Clears without looking at the current program, so the kinds stay 0 until the next sync even
    // if that program has a vertex shader.
    gl_validate::ClearKinds(gc, gc->validation.vertexSamplerKind);
}
void __glClearGeometrySamplerKinds(__GlContext *gc)
{
    gl_validate::ClearKinds(gc, gc->validation.geometrySamplerKind);
}
void __glClearFragmentSamplerKinds(__GlContext *gc)
{
    gl_validate::ClearKinds(gc, gc->validation.fragmentSamplerKind);
}

void __glRevalidatePrograms(__GlContext *gc)
{
    __GlValidationState &v = gc->validation;
    // Withdraws the hardware choice for the three stages at once and reads their kinds again,
    // without comparing program identities. The software-stage status bits, which ValidatePrograms
    // clears, are left as they are.
    v.vertexOnHardware = v.geometryOnHardware = v.fragmentOnHardware = 0;
    __glSyncVertexSamplerKinds(gc);
    __glSyncGeometrySamplerKinds(gc);
    __glSyncFragmentSamplerKinds(gc);
}
