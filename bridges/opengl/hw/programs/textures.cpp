// The textures of a GLSL program's stages: each sampler slot an executable
// samples reads the texture unit its sampler uniform names, so the slot's
// descriptor, sampler words and border colour are those of that unit. The
// fragment stage's go into its registers; the vertex stage's descriptors
// into the stage's descriptor table in memory (the engine reads them
// through its descriptor windows), its sampler words and border colours
// into the vertex sampler registers.
#include <cstring>

#include "context/context.h"
#include "hw/hw_context.h"
#include "hw/programs/programs.h"
#include "hw/render_targets.h"
#include "hw/texture_storage.h"
#include "shader/startup.h"
#include "shaders/glsl/objects.h"
#include "state/stage_resources.h"
#include "view/view.h"

namespace
{

constexpr uint32_t kProgTextureBlock = 17, kProgFirstDescriptor = 20, kProgFirstSampler = 84,
                   kProgFirstBorder = 148;
constexpr uint32_t kProgBorderCountReg = 0, kProgSamplerFrameReg = 19;
constexpr uint32_t kProgPixelBlock = 13, kProgPixelControlReg = 0, kProgFixedFetchBit = 1;
constexpr uint32_t kProgNoTexture = 0x10000000;
constexpr uint32_t kProgDescriptorKind = 35;
// The vertex stage: four sampler slots, their words in block 14 from
// register 4s, their border colours from register 64 + 4s; ahead of the
// span the stage's windows (eight registers and the enable write) and one
// inline upload of at most four descriptors with the windows' refetch.
constexpr uint32_t kProgVertexSlots = 4, kProgVertexSamplerBlock = 14, kProgVertexFirstBorder = 64;
constexpr uint32_t kProgVertexAheadWords = 192, kProgVertexSamplerWords = kProgVertexSlots * 10;

// The units of the fragment executable's sampler slots (0xFF: a slot not
// sampled, or one whose uniform names no unit the hardware keeps).
uint32_t ProgramSlotUnits(const __GlProgramObject *p, uint8_t (&units)[kGlHwSamplerRegisters])
{
    std::memset(units, 0xFF, sizeof units);
    uint32_t used = 0;
    for (uint32_t i = 0; i < p->samplerBindingCount; i++) {
        const __GlslSamplerBinding &r = p->samplerBindings[i];
        if (!r.fragmentUsed || r.fragmentSlot >= kGlHwSamplerRegisters)
            continue;
        const uint32_t u = p->samplerUnits[r.fragmentSlot];
        used |= 1u << r.fragmentSlot;
        units[r.fragmentSlot] = u < kGlImageUnits ? uint8_t(u) : 0xFF;
    }
    return used;
}

void EmitSlotDescriptor(__GlHwContext *hw, uint32_t slot, const __GlHwTextureUnit *unit, uint32_t sampledAs)
{
    __GlHwStateGroups &g = hw->state.groups;
    uint32_t words[4] = {kProgNoTexture, 0, 0, 0};
    __SvcAllocation *record = nullptr;
    // A unit without a complete texture samples the opaque black one, GL's
    // (0, 0, 0, 1).
    CilView *view = unit && unit->texture && unit->view && unit->resource ? unit->view
                                                                          : __glHwBlackTextureOf(hw, sampledAs);
    if (view) {
        bool stagingCopy = false;
        const CilAllocRecord *r = cilViewReadRecord(view, &stagingCopy);
        record = r && r->handle ? reinterpret_cast<__SvcAllocation *>(uintptr_t(r->handle)) : nullptr;
        if (record) {
            std::memcpy(words, &view->Word(kCilSrvDescriptor), sizeof words);
            if (stagingCopy)
                words[3] &= ~(1u << 18);
        }
    }
    uint32_t *at = g.commandWrite + 1;
    __glHwPutPlain(g, kProgTextureBlock, kProgFirstDescriptor + 4 * slot, words, 4);
    // The kernel writes the texture's address into the first word; one it
    // could not take names none.
    if (!__glHwReferenceAt(hw, kProgDescriptorKind, record, slot, 0, 0, at) && record) {
        at[0] = kProgNoTexture, at[1] = at[2] = at[3] = 0;
        __glHwReferenceAt(hw, kProgDescriptorKind, nullptr, slot, 0, 0, at);
    }
}

// The vertex executable's sampler slots and the unit each reads (0xFF: a
// uniform naming no unit the hardware keeps).
uint32_t VertexSlotUnits(const __GlProgramObject *p, uint8_t (&units)[kProgVertexSlots])
{
    std::memset(units, 0xFF, sizeof units);
    uint32_t used = 0;
    for (uint32_t i = 0; i < p->samplerBindingCount; i++) {
        const __GlslSamplerBinding &r = p->samplerBindings[i];
        if (!r.vertexUsed || r.vertexSlot >= kProgVertexSlots)
            continue;
        const uint32_t u = p->samplerUnits[16 + r.vertexSlot];
        used |= 1u << r.vertexSlot;
        units[r.vertexSlot] = u < kGlImageUnits ? uint8_t(u) : 0xFF;
    }
    return used;
}

const __GlProgramObject *VertexProgram(const __GlContext *gc, const __GlHwContext *hw)
{
    const __GlProgramObject *p = gc->glsl.currentProgram;
    return p && hw->state.kinds[kGlHwStageVertex] == kGlHwKindGlsl && hw->compiler.stages[kGlHwStageVertex].shader
               ? p
               : nullptr;
}

} // namespace

uint32_t __glHwVertexTextureWordsAtMost()
{
    return kProgVertexSamplerWords;
}

uint32_t __glHwVertexTextureAheadWords()
{
    return kProgVertexAheadWords;
}

void __glHwUploadVertexTextures(__GlContext *gc, __GlHwContext *hw)
{
    const __GlProgramObject *p = VertexProgram(gc, hw);
    if (!p)
        return;
    __CilStageBinding &b = hw->compiler.stages[kGlHwStageVertex];
    const auto *shader = static_cast<const __CilShader *>(b.shader);
    uint8_t units[kProgVertexSlots];
    const uint32_t slots = VertexSlotUnits(p, units) & shader->declaredSlots[0];
    if (!slots)
        return;
    for (uint32_t m = slots; m; m &= m - 1) {
        const uint32_t s = uint32_t(__builtin_ctz(m));
        const __GlHwTextureUnit *unit = units[s] != 0xFF ? &hw->textureUnits.unit[units[s]] : nullptr;
        // A unit without a complete texture samples the opaque black one.
        b.views[s] = unit && unit->texture && unit->view && unit->resource
                         ? unit->view
                         : __glHwBlackTextureOf(hw, units[s] != 0xFF ? gc->validation.vertexSamplerKind[units[s]] : 0);
    }
    // Every draw: the kernel takes an address only within its buffer, so
    // the windows and the descriptors they reach go with the draw's buffer.
    if (!__glHwReserveCommands(hw, kProgVertexAheadWords))
        return;
    __GlHwStateGroups &g = hw->state.groups;
    (void)cilEmitStageBaseRegs(&b, &hw->device.cil, &g.commandWrite);
    b.descriptorRefresh |= slots;
    (void)cilUploadStageDescriptors(&hw->device.cil, &b, &g.commandWrite);
    b.descriptorRefresh &= ~slots;
    // The descriptors are written: the binding keeps no view a texture's
    // deletion could leave behind.
    for (uint32_t m = slots; m; m &= m - 1)
        b.views[__builtin_ctz(m)] = nullptr;
    __glHwCommitCommands(hw);
}

void __glHwEmitStageTextures(__GlContext *gc, __GlHwContext *hw)
{
    const __GlProgramObject *p = VertexProgram(gc, hw);
    if (!p)
        return;
    uint8_t units[kProgVertexSlots];
    const uint32_t slots = VertexSlotUnits(p, units);
    __GlHwStateGroups &g = hw->state.groups;
    for (uint32_t m = slots; m; m &= m - 1) {
        const uint32_t s = uint32_t(__builtin_ctz(m));
        const __GlHwTextureUnit *unit = units[s] != 0xFF ? &hw->textureUnits.unit[units[s]] : nullptr;
        uint32_t words[4] = {}, border[4] = {};
        if (unit && unit->texture) {
            const __GlHwSamplerRecord &r = unit->sampler;
            std::memcpy(words, r.word, sizeof words);
            words[0] = (words[0] & ~(0xFu << kGlHwSamplerUnitShift | kGlHwSamplerBorder)) |
                       s << kGlHwSamplerUnitShift | (r.borderNeeded ? kGlHwSamplerBorder : 0u);
            std::memcpy(border, r.border, sizeof border);
        }
        __glHwPutPlain(g, kProgVertexSamplerBlock, 4 * s, words, 4);
        __glHwPutPlain(g, kProgVertexSamplerBlock, kProgVertexFirstBorder + 4 * s, border, 4);
    }
}

void __glHwEmitProgramTextures(__GlContext *gc, __GlHwContext *hw, bool full)
{
    const __GlProgramObject *p = gc->glsl.currentProgram;
    __GlHwStateGroups &g = hw->state.groups;
    __GlHwTextureUnits &tu = hw->textureUnits;
    if (!p)
        return;
    uint8_t units[kGlHwSamplerRegisters];
    const uint32_t used = ProgramSlotUnits(p, units);
    uint64_t changed = g.textureChanged | g.samplerChanged | g.borderChanged;
    // A slot is re-sent when its unit's texture, sampler or border changed
    // (a uniform naming another unit marks both units).
    uint32_t slots = 0;
    for (uint32_t s = 0; s < kGlHwSamplerRegisters; s++)
        if ((used >> s & 1) && (full || (units[s] != 0xFF && (changed >> units[s] & 1))))
            slots |= 1u << s;
    if (slots) {
        if (slots & 1)
            __glHwPutMasked(g, kProgPixelBlock, kProgPixelControlReg, 0, kProgFixedFetchBit);
        const uint32_t zero = 0;
        for (uint32_t m = slots; m; m &= m - 1) {
            const uint32_t s = uint32_t(__builtin_ctz(m));
            const bool known = units[s] != 0xFF;
            EmitSlotDescriptor(hw, s, known ? &tu.unit[units[s]] : nullptr,
                               known ? gc->validation.fragmentSamplerKind[units[s]] : 0);
        }
        __glHwPutPlain(g, kProgTextureBlock, kProgSamplerFrameReg, &zero, 1);
        for (uint32_t m = slots; m; m &= m - 1) {
            const uint32_t s = uint32_t(__builtin_ctz(m));
            const __GlHwTextureUnit *unit = units[s] != 0xFF ? &tu.unit[units[s]] : nullptr;
            const bool bound = unit && unit->texture;
            uint32_t words[4] = {};
            if (bound) {
                const __GlHwSamplerRecord &r = unit->sampler;
                std::memcpy(words, r.word, sizeof words);
                words[0] = (words[0] & ~(0xFu << kGlHwSamplerUnitShift | kGlHwSamplerBorder)) |
                           s << kGlHwSamplerUnitShift | (r.borderNeeded ? kGlHwSamplerBorder : 0u);
                if (r.borderNeeded && tu.borderCount < s + 1)
                    tu.borderCount = s + 1;
            }
            __glHwPutPlain(g, kProgTextureBlock, kProgFirstSampler + 4 * s, words, 4);
            uint32_t border[4] = {};
            if (bound)
                std::memcpy(border, unit->sampler.border, sizeof border);
            __glHwPutPlain(g, kProgTextureBlock, kProgFirstBorder + 4 * s, border, 4);
        }
        __glHwPutMasked(g, kProgTextureBlock, kProgBorderCountReg, tu.borderCount, 0x1F);
        __glHwPutPlain(g, kProgTextureBlock, kProgSamplerFrameReg, &zero, 1);
    }
    // The units' changes are taken: the fixed-function emitters, back after
    // the program, re-send every unit they sample.
    g.textureChanged = g.samplerChanged = g.borderChanged = 0;
}
