// The extension vertex shader in force at the draw: its compiled program
// for the vertex stage, the vertex elements its inputs read, and its
// constants in the vertex block: invariants, local constants and the bound
// fixed-function state whole when it becomes current or is redefined,
// afterwards only the values that changed and are read.
#include <cstring>

#include "context/context.h"
#include "context/dirty.h"
#include "hw/hw_context.h"
#include "hw/shaders/constants.h"
#include "hw/shaders/records.h"
#include "shaders/ext/vertex_shader.h"

namespace
{

__GlHwConstantBlock ExtVertexBlock(__GlHwContext *hw)
{
    return {hw->tcl.constants, hw->tcl.dirty, 4};
}

// Copies the used values of one kind (invariants from the context, local
// constants from the object) into their registers; 'changed' restricts the
// copy to the values marked changed (the marks stay: an object's local
// constants may be current in other contexts as well).
void CopyExtValues(const __GlHwShaderRecord &r, const float (*values)[4], const uint32_t *used,
                   const uint32_t *changed, uint32_t base, uint32_t limit, const __GlHwConstantBlock &block,
                   bool *written)
{
    for (uint32_t word = 0; word < 8 && 32 * word < limit; word++) {
        uint32_t bits = used[word] & (changed ? changed[word] : 0xFFFFFFFFu);
        while (bits) {
            const uint32_t i = 32 * word + uint32_t(__builtin_ctz(bits));
            bits &= bits - 1;
            __glHwWriteSlot(block, r.binding.stateSlots, base + i, values[i], written);
        }
    }
}

} // namespace

__GlExtVsObject *__glHwExtVertexShaderInForce(const __GlContext *gc)
{
    __GlExtVsState *s = gc->extVertexShader;
    if (!s || !gc->enables.vertexShaderExt)
        return nullptr;
    __GlExtVsObject *o = s->current;
    if (!o || (o->status & kGlExtVsFailed) || !(o->status & kGlExtVsCompiled) || !o->hwRecord ||
        !o->hwRecord->program)
        return nullptr;
    return o;
}

__CilShader *__glHwExtStageShader(const __GlContext *gc)
{
    const __GlExtVsObject *o = __glHwExtVertexShaderInForce(gc);
    return o ? o->hwRecord->program : nullptr;
}

void __glHwExtProgramElements(const __GlHwShaderRecord &r, uint32_t (&map)[32])
{
    // The engine hands the program its fetched elements in the order of its
    // input registers: an input slot's element is its register's rank.
    uint64_t used = 0;
    for (uint32_t reg : r.inputMap)
        if (reg < 64)
            used |= uint64_t(1) << reg;
    for (uint32_t slot = 0; slot < 32; slot++) {
        const uint32_t reg = r.inputMap[slot];
        map[slot] = reg < 64 ? uint32_t(__builtin_popcountll(used & ((uint64_t(1) << reg) - 1))) : 0xFFFFFFFFu;
    }
}

void __glHwLoadExtShaderConstants(__GlContext *gc, __GlHwContext *hw, __GlExtVsObject *o, bool *written)
{
    __GlHwShaderRecord &r = *o->hwRecord;
    const __GlHwConstantBlock block = ExtVertexBlock(hw);
    CopyExtValues(r, gc->extVertexShader->invariantValues, r.binding.usedInvariants, nullptr, 0,
                  gc->limits.program.envParameters[0], block, written);
    CopyExtValues(r, o->localConstantValues, r.binding.usedLocalConstants, nullptr, 256,
                  gc->limits.program.localParameters[0], block, written);
    if (r.binding.deps.usesTransformState)
        __glHwUpdateExtBoundStateConstants(gc, r.binding.deps, r.binding.stateSlots, block, true, written);
}

void __glHwRefreshTclConstants(__GlContext *gc, uint32_t flags)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    __GlExtVsObject *o = hw ? __glHwExtVertexShaderInForce(gc) : nullptr;
    if (!o)
        return;
    __GlHwShaderRecord &r = *o->hwRecord;
    bool written = false;
    if (flags & (kGlProgVertexShaderExt | kGlProgVertexShaderExtBinding)) {
        __glHwLoadExtShaderConstants(gc, hw, o, &written);
    } else {
        const __GlHwConstantBlock block = ExtVertexBlock(hw);
        if (flags & kGlProgVertexShaderInvariants)
            CopyExtValues(r, gc->extVertexShader->invariantValues, r.binding.usedInvariants,
                          gc->extVertexShader->invariantDirty, 0, gc->limits.program.envParameters[0], block,
                          &written);
        if (flags & kGlProgVertexLocalParams)
            CopyExtValues(r, o->localConstantValues, r.binding.usedLocalConstants, o->localConstantDirty, 256,
                          gc->limits.program.localParameters[0], block, &written);
    }
    // The vertex block goes up by its dirty bits at the draw.
    r.constantsWritten = uint8_t(r.constantsWritten | written);
}

void __glHwValidateTclConstants(__GlContext *gc)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    __GlExtVsObject *o = hw ? __glHwExtVertexShaderInForce(gc) : nullptr;
    if (!o)
        return;
    __GlHwShaderRecord &r = *o->hwRecord;
    bool written = false;
    if (r.binding.deps.usesTransformState)
        __glHwUpdateExtBoundStateConstants(gc, r.binding.deps, r.binding.stateSlots, ExtVertexBlock(hw), false,
                                           &written);
    r.constantsWritten = uint8_t(r.constantsWritten | written);
}

void __glHwValidateExtVertexStage(__GlContext *gc, uint32_t programs, bool tookStage)
{
    __GlExtVsObject *o = __glHwExtVertexShaderInForce(gc);
    if (!o)
        return;
    o->hwRecord->constantsWritten = 0;
    // Bound, redefined, or taking the stage back from another kind (which
    // wrote over the block): whole.
    if (tookStage)
        programs |= kGlProgVertexShaderExtBinding;
    if (programs & (kGlProgVertexShaderExt | kGlProgVertexShaderExtBinding | kGlProgVertexShaderInvariants |
                    kGlProgVertexLocalParams))
        __glHwRefreshTclConstants(gc, programs);
    if (!(programs & (kGlProgVertexShaderExt | kGlProgVertexShaderExtBinding)))
        __glHwValidateTclConstants(gc);
}
