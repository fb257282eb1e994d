// ARB program constants: the environment and local parameters a program
// reads and the GL state it binds, written into the constant block of its
// stage (vertex programs the vertex block, fragment programs the fragment
// block): whole when the program is bound, reloaded or takes the stage
// back, afterwards only what changed and is read.
#include <cstring>

#include "context/context.h"
#include "context/dirty.h"
#include "hw/hw_context.h"
#include "hw/shaders/arb_constants.h"
#include "hw/shaders/constants.h"
#include "shaders/arb/programs.h"

namespace gl_arb_constants
{

// The masks of a binding group's bits for one light's products.
uint32_t FrontProducts(const __GlHwArbProgram *r, uint32_t n)
{
    return r->deps.lightExtraBits[2 * n] & kGlDepFrontProducts;
}
uint32_t BackProducts(const __GlHwArbProgram *r, uint32_t n)
{
    return r->deps.lightExtraBits[2 * n + 1] & kGlDepBackProducts;
}

void Products(__GlContext *gc, const __GlHwArbProgram *r, uint32_t n, const __GlHwConstantBlock &b, bool *w)
{
    const uint32_t front = FrontProducts(r, n), back = BackProducts(r, n);
    if (front | back)
        __glHwWriteLightProductConstants(gc, w, n, front, back, b, r->stateSlots);
}

// Environment or local parameters: the used words (with the change words on
// a partial copy) over the target's count; each change word is consumed
// whole.
void CopyParameters(__GlContext *gc, __GlHwArbProgram *r, bool local, bool full, const __GlHwConstantBlock &b,
                    bool *w)
{
    __GlArbProgramState *s = gc->arbPrograms;
    const uint32_t t = r->target;
    const uint32_t count =
        local ? gc->limits.program.localParameters[t] : gc->limits.program.envParameters[t];
    const uint32_t *used = local ? r->deps.localUsed : r->deps.envUsed;
    uint32_t *changed = local ? s->localDirty[t] : s->envDirty[t];
    const float(*values)[4] = local ? s->local[t] : s->env[t];
    const uint32_t base = local ? 256 : 0;
    for (uint32_t word = 0; word < 8 && 32 * word < count; word++) {
        if (!full && !changed[word])
            continue;
        uint32_t bits = full ? used[word] : used[word] & changed[word];
        while (bits) {
            const uint32_t bit = uint32_t(__builtin_ctz(bits));
            bits &= bits - 1;
            const uint32_t i = 32 * word + bit;
            __glHwWriteSlot(b, r->stateSlots, base + i, values[i], w);
        }
        changed[word] = 0;
    }
}

} // namespace gl_arb_constants

__GlHwConstantBlock __glHwArbConstantBlock(__GlHwContext *hw, uint32_t target)
{
    if (target == 1)
        return {hw->fragmentState.pixelConstants, hw->fragmentState.pixelConstantDirty, 5};
    return {hw->tcl.constants, hw->tcl.dirty, 4};
}

void __glHwRequestArbUpload(__GlHwContext *hw, uint32_t target)
{
    // The vertex block goes up by its dirty bits; the fragment block also
    // raises its changed flag.
    if (target == 1)
        hw->fragmentState.pixelConstantsChanged = 1;
}

void __glHwUpdateArbStateConstants(__GlHwContext *, __GlContext *gc, __GlHwArbProgram *r,
                                   const __GlHwConstantBlock &b, bool full, bool *w)
{
    const uint32_t *slots = r->stateSlots;
    const __GlDirtyBlock &d = gc->dirty;
    const uint32_t lights = r->deps.lightCount < 8 ? r->deps.lightCount : 8;
    const uint32_t units = r->deps.unitCount < 8 ? r->deps.unitCount : 8;
    if (full) {
        __glHwWriteMaterialConstants(gc, w, r->deps.materialBits, b, slots);
        __glHwWriteSceneColourConstants(gc, w, r->deps.miscBits, b, slots);
        for (uint32_t n = 0; n < lights; n++) {
            __glHwWriteLightConstants(gc, w, n, r->deps.lightBits[n], b, slots);
            if (r->deps.lightExtraBits[n] & kGlDepLightHalf)
                __glHwWriteLightHalfConstant(gc, w, n, b, slots);
            gl_arb_constants::Products(gc, r, n, b, w);
        }
        for (uint32_t u = 0; u < units; u++)
            if (r->deps.unitBits[u])
                __glHwWriteTexUnitConstants(gc, w, u, r->deps.unitBits[u], b, slots);
        __glHwWriteClipPlaneConstants(gc, w, r->deps.clipPlanesUsed, b, slots);
        if (r->deps.matrixBits) {
            __glHwWriteModelviewConstants(gc, w, r->deps.matrixBits & 0xF, b, slots);
            __glHwWriteProjectionConstants(gc, w, r->deps.matrixBits >> 16 & 0xF, b, slots);
            __glHwWriteMvpConstants(gc, w, r->deps.matrixBits >> 20 & 0xF, b, slots);
        }
        for (uint32_t u = 0; u < 8; u++)
            if (uint32_t forms = r->deps.textureMatrixBits >> (4 * u) & 0xF)
                __glHwWriteTextureMatrixConstants(gc, w, u, forms, b, slots);
        for (uint32_t i = 0; i < 16; i++)
            if (uint32_t forms = r->deps.programMatrixBits[i / 8] >> (4 * (i % 8)) & 0xF)
                __glHwWriteProgramMatrixConstants(gc, w, i, forms, b, slots);
        return;
    }
    // Materials: their registers, the scene colours and every bound product.
    const uint32_t material = d.word[kGlDirtyShading] & 0x3FFC4;
    if (material) {
        __glHwWriteMaterialConstants(gc, w, r->deps.materialBits & material, b, slots);
        __glHwWriteSceneColourConstants(gc, w, r->deps.miscBits, b, slots);
        for (uint32_t n = 0; n < lights; n++)
            gl_arb_constants::Products(gc, r, n, b, w);
    }
    const uint32_t changedLights = d.word[kGlDirtyLightMask] & r->deps.lightsUsed;
    for (uint32_t n = 0; n < lights; n++) {
        if (!(changedLights >> n & 1))
            continue;
        const uint32_t lw = d.light[n];
        __glHwWriteLightConstants(gc, w, n, r->deps.lightBits[n] & lw, b, slots);
        if ((r->deps.lightExtraBits[n] & kGlDepLightHalf) && (lw & kGlDepLightPosition))
            __glHwWriteLightHalfConstant(gc, w, n, b, slots);
        // The products follow the light's colours (the materials' above).
        if (!material && (lw & (kGlDepLightAmbient | kGlDepLightDiffuse | kGlDepLightSpecular)))
            gl_arb_constants::Products(gc, r, n, b, w);
    }
    const uint64_t changedUnits = d.unitMask & r->deps.unitsUsed;
    for (uint32_t u = 0; u < units; u++)
        if ((changedUnits >> u & 1) && (d.unit[u][0] & r->deps.unitBits[u]))
            __glHwWriteTexUnitConstants(gc, w, u, d.unit[u][0] & r->deps.unitBits[u], b, slots);
    if (d.word[kGlDirtyClipPlanes] & r->deps.clipPlanesUsed)
        __glHwWriteClipPlaneConstants(gc, w, r->deps.clipPlanesUsed, b, slots);
    const uint32_t ms = d.word[kGlDirtyMultisample];
    if (ms & kGlMsModelview)
        __glHwWriteModelviewConstants(gc, w, r->deps.matrixBits & 0xF, b, slots);
    if (ms & kGlMsProjection)
        __glHwWriteProjectionConstants(gc, w, r->deps.matrixBits >> 16 & 0xF, b, slots);
    // No fixed-function pass runs under a program: the product matrix
    // follows either of its factors here.
    if (ms & (kGlMsModelview | kGlMsProjection))
        __glHwWriteMvpConstants(gc, w, r->deps.matrixBits >> 20 & 0xF, b, slots);
    if (d.word[kGlDirtySummary] & kGlSummaryUnits)
        for (uint32_t u = 0; u < 8; u++)
            if ((d.unitMask >> u & 1) && (d.unit[u][0] & kGlUnitTextureMatrix))
                if (uint32_t forms = r->deps.textureMatrixBits >> (4 * u) & 0xF)
                    __glHwWriteTextureMatrixConstants(gc, w, u, forms, b, slots);
    if (d.word[kGlDirtyPrograms] & kGlProgProgramMatrix)
        for (uint32_t i = 0; i < 16; i++)
            if (gc->transform.programMatrixChanged >> i & 1)
                if (uint32_t forms = r->deps.programMatrixBits[i / 8] >> (4 * (i % 8)) & 0xF)
                    __glHwWriteProgramMatrixConstants(gc, w, i, forms, b, slots);
}

void __glHwWriteArbFogPointConstants(__GlContext *gc, __GlHwArbProgram *r, const __GlHwConstantBlock &b, bool full,
                                     bool *w)
{
    const uint32_t *slots = r->stateSlots;
    const __GlDirtyBlock &d = gc->dirty;
    // The fog, point-size and point-attenuation change bits.
    constexpr uint32_t kFogPointChanges = 0x1E8000FF;
    if (full || (d.word[kGlDirtyPrimitive] & kFogPointChanges)) {
        if (r->deps.fogPointBits & kGlDepFogColour)
            __glHwWriteFogColourConstant(gc, w, b, slots);
        __glHwWritePointConstants(gc, w, r->deps.fogPointBits, b, slots);
        if (r->deps.miscBits & kGlDepFogParams)
            __glHwWriteFogParamsConstant(gc, w, b, slots);
    }
    if ((r->deps.depthBits & kGlDepDepthRange) && (full || (d.word[kGlDirtyRaster] & kGlRasterDepthRange)))
        __glHwWriteDepthRangeConstant(gc, w, b, slots);
}

void __glHwRefreshArbConstants(__GlArbProgram *program, __GlContext *gc, __GlHwContext *hw)
{
    __GlHwArbProgram *r = program ? program->hw : nullptr;
    if (!r || !gc->arbPrograms)
        return;
    r->constantsWritten = 0;
    const __GlHwConstantBlock b = __glHwArbConstantBlock(hw, r->target);
    bool w = false;
    gl_arb_constants::CopyParameters(gc, r, false, true, b, &w);
    gl_arb_constants::CopyParameters(gc, r, true, true, b, &w);
    if (r->deps.usesTransformState)
        __glHwUpdateArbStateConstants(hw, gc, r, b, true, &w);
    if (r->deps.usesFogDepthPointState)
        __glHwWriteArbFogPointConstants(gc, r, b, true, &w);
    r->constantsWritten = w;
    if (w)
        __glHwRequestArbUpload(hw, r->target);
}

void __glHwCopyArbEnvParams(__GlContext *gc, __GlArbProgram *program, __GlHwContext *hw)
{
    __GlHwArbProgram *r = program ? program->hw : nullptr;
    if (!r || !gc->arbPrograms)
        return;
    bool w = false;
    gl_arb_constants::CopyParameters(gc, r, false, false, __glHwArbConstantBlock(hw, r->target), &w);
    if (w)
        __glHwRequestArbUpload(hw, r->target);
}

void __glHwCopyArbLocalParams(__GlContext *gc, __GlArbProgram *program, __GlHwContext *hw)
{
    __GlHwArbProgram *r = program ? program->hw : nullptr;
    if (!r || !gc->arbPrograms)
        return;
    bool w = false;
    gl_arb_constants::CopyParameters(gc, r, true, false, __glHwArbConstantBlock(hw, r->target), &w);
    if (w)
        __glHwRequestArbUpload(hw, r->target);
}

void __glHwValidateArbConstants(__GlContext *gc, __GlHwContext *hw, __GlArbProgram *program)
{
    __GlHwArbProgram *r = program ? program->hw : nullptr;
    if (!r)
        return;
    r->constantsWritten = 0;
    const __GlHwConstantBlock b = __glHwArbConstantBlock(hw, r->target);
    bool w = false;
    if (r->deps.usesTransformState)
        __glHwUpdateArbStateConstants(hw, gc, r, b, false, &w);
    if (r->deps.usesFogDepthPointState)
        __glHwWriteArbFogPointConstants(gc, r, b, false, &w);
    r->constantsWritten = w;
    if (w)
        __glHwRequestArbUpload(hw, r->target);
}

void __glHwValidateArbStage(__GlContext *gc, __GlHwContext *hw, uint32_t target, uint32_t programs)
{
    __GlArbProgram *p = __glArbProgramInForce(gc, target);
    const uint32_t stage = target ? kGlHwStagePixel : kGlHwStageVertex;
    if (!p)
        return;
    const uint32_t bound = target ? kGlProgFragmentProgram | kGlProgFragmentProgramBinding
                                  : kGlProgVertexProgram | kGlProgVertexProgramBinding;
    // Bound, reloaded, or taking the stage back from another kind: whole.
    if ((programs & bound) || hw->state.previousKinds[stage] != kGlHwKindArb) {
        __glHwRefreshArbConstants(p, gc, hw);
        return;
    }
    if (programs & (kGlProgVertexEnvParams << target))
        __glHwCopyArbEnvParams(gc, p, hw);
    if (programs & (kGlProgVertexLocalParams << target))
        __glHwCopyArbLocalParams(gc, p, hw);
    __glHwValidateArbConstants(gc, hw, p);
}

void __glHwArbProgramElements(const __GlHwArbProgram &r, uint32_t (&map)[32])
{
    uint64_t used = 0;
    for (uint32_t reg : r.inputRegisterMap)
        if (reg < 64)
            used |= uint64_t(1) << reg;
    for (uint32_t a = 0; a < 32; a++) {
        const uint32_t reg = r.inputRegisterMap[a];
        map[a] = reg < 64 ? uint32_t(__builtin_popcountll(used & ((uint64_t(1) << reg) - 1))) : 0xFFFFFFFFu;
    }
}

__CilShader *__glHwArbStageShader(const __GlContext *gc, uint32_t target)
{
    const __GlArbProgram *p = __glArbProgramInForce(gc, target);
    return p ? p->hw->shader : nullptr;
}
