// The programmable stages at draw time: each stage's prebuilt register
// block, its compiled code (the variant the bound stages need, uploaded on
// first use), its literal pages and the constant buffers its code reads,
// placed in the stage's constant file as the compiler laid them out; the
// pixel stage's output list, and the pixel shader's alternative variant.
#include <algorithm>
#include <cstring>

#include "ddi/handles.h"
#include "device/bindings.h"
#include "device/resources.h"
#include "device/state_objects.h"
#include "device/views.h"
#include "state/stage_resources.h"
#include "resource/convert.h"
#include "shaders/shader_objects.h"
#include "state/emit_stages.h"
#include "state/validate.h"
#include "upload/upload.h"
#include "variants/command_layer.h"

const StageConstantTable10 kStageConstants10[3] = {
    // block, pages, page index, direct, ranges, constant bind, code bind, kinds: pages, direct, code
    {10, 128, 144, 84, 100, 1, 3, 21, 22, 18},
    {10, 204, 220, 160, 176, 1, 3, 27, 28, 24},
    {13, 52, 68, 16, 32, 10, 12, 36, 37, 33},
};

namespace
{

void PutStageWord(HardwareDevice10 *hw, uint32_t word)
{
    *hw->cmdCursor++ = word;
}

void CopyStageBlock(HardwareDevice10 *hw, const uint32_t *block, uint32_t dwords)
{
    std::memcpy(hw->cmdCursor, block, dwords * 4);
    hw->cmdCursor += dwords;
}

__SvcAllocation *SvcOf(const CilAllocRecord &a)
{
    return reinterpret_cast<__SvcAllocation *>(uintptr_t(a.handle));
}

ScContext *StageContext(const Hw10ShaderHead *head)
{
    return head && head->body ? &head->body->context : nullptr;
}

// The shader the stage runs: the application's, or the device's own (the
// null pixel shader, an expansion geometry shader).
Hw10ShaderHead *RunningHead(HardwareDevice10 *hw, uint32_t s)
{
    auto *shader = static_cast<__CilShader *>(hw->stages[s].shader);
    return shader ? hw10HeadOf(shader) : nullptr;
}

DdiShadowStage &ShadowOfStage(HardwareDevice10 *hw, uint32_t s)
{
    DdiStateShadow &sh = *hw->shadow;
    return s == kStageVertex10 ? sh.vertex.stage : s == kStageGeometry10 ? sh.geometry.stage : sh.pixel;
}

// The constant buffer bound in slot k of stage s with a GPU allocation.
CilResource *BoundConstantBuffer(HardwareDevice10 *hw, uint32_t s, uint32_t k)
{
    if (k >= kShadowConstantBuffers)
        return nullptr;
    auto *object = static_cast<Resource10 *>(
        d3d10FindObject(hw->device, ShadowOfStage(hw, s).constantBuffers[k], kObjectResource10));
    if (!object)
        return nullptr;
    CilResource *r = ResourceRecord10(object);
    return r->allocRecordCount && r->allocRecords && r->allocRecords[0].handle ? r : nullptr;
}

// The page-index (4 bits a slot, 8 a register) and range fields (16 bits a
// slot, 2 a register) a stage's constant binding writes.
struct ConstantFields {
    uint32_t pageIndex[2] = {}, pageIndexMask[2] = {};
    uint32_t range[8] = {}, rangeMask[8] = {};
    void PageIndex(uint32_t slot, uint32_t value)
    {
        if (slot >= 16)
            return;
        const uint32_t shift = 4 * (slot % 8);
        pageIndex[slot / 8] = (pageIndex[slot / 8] & ~(0xFu << shift)) | (value & 0xF) << shift;
        pageIndexMask[slot / 8] |= 0xFu << shift;
    }
    void Range(uint32_t slot, uint32_t value, bool accumulate = false)
    {
        if (slot >= 16)
            return;
        const uint32_t shift = 16 * (slot % 2);
        uint32_t &word = range[slot / 2];
        if (!accumulate)
            word &= ~(0xFFFFu << shift);
        word |= (value & 0xFFFF) << shift;
        rangeMask[slot / 2] |= 0xFFFFu << shift;
    }
};

// One register of the stage's constant block holding address + offset of
// an allocation, with its reference.
void PutConstantAddress(HardwareDevice10 *hw, uint32_t block, uint32_t reg, uint32_t kind, uint32_t index,
                        const CilAllocRecord &a, uint32_t offset)
{
    uint32_t *at = hw->cmdCursor;
    at[0] = StateHeader(1, block, reg);
    at[1] = a.gpuAddress + offset;
    if (a.handle)
        AddAllocationListEntry(kind, &hw->device->cm, at, SvcOf(a), index, 0, offset, 1);
    else
        AddPatchListEntry(kind, &hw->device->cm, at + 1, index);
    hw->cmdCursor += 2;
}

void PutMaskedRun(HardwareDevice10 *hw, uint32_t block, uint32_t reg, const uint32_t *values, const uint32_t *masks,
                  uint32_t count)
{
    PutStageWord(hw, StateHeader(count, block, reg, true));
    for (uint32_t i = 0; i < count; i++) {
        PutStageWord(hw, values[i]);
        PutStageWord(hw, masks[i]);
    }
}

} // namespace

uint32_t StageReadMask10(const Hw10ShaderHead *head)
{
    // The slots the code declares (the compiler marks each declared bank).
    const ScContext *x = StageContext(head);
    uint32_t mask = 0;
    for (uint32_t k = 0; x && x->constBanks && k < 15 && k < x->constBankCount; k++)
        if (x->constBanks[k].flags & 2)
            mask |= 1u << k;
    return mask;
}

namespace
{

// The block of driver constants (resource sizes, sample counts and
// positions) the compiler reserved when the code queries resources: its
// record, or null. Only a block in the constant file is filled here.
const ScConstBank *DriverConstantBlock(const ScContext *x)
{
    if (!x || !x->constBanks || x->constBankCount < SC_CONST_BANKS_SM4)
        return nullptr;
    const ScConstBank &block = x->constBanks[SC_CONST_BANKS_SM4 - 1];
    if (!(block.flags & 1) || !block.count || !(block.flags & 4))
        return nullptr;
    if (block.firstRegister % 16 || block.firstRegister + block.count > 256u)
        return nullptr;
    return &block;
}

// The block kept at the start of a constant buffer instead (a geometry
// shader's): its record when the buffer is one the shader itself neither
// declares nor reads, or one it reads only from the constant file (the
// shader's creation found so), so the driver's own buffer can take its
// slot.
const ScConstBank *BufferedDriverConstantBlock(const Hw10ShaderHead *head)
{
    const ScContext *x = StageContext(head);
    if (!x || !x->constBanks || x->constBankCount < SC_CONST_BANKS_SM4)
        return nullptr;
    const ScConstBank &block = x->constBanks[SC_CONST_BANKS_SM4 - 1];
    if (!(block.flags & 1) || !block.count || (block.flags & 4) || block.firstRegister != 0 ||
        block.count > 256u || block.bankNumber >= 15)
        return nullptr;
    if ((x->constBanks[block.bankNumber].flags & 3) && head->sharedBlockSlot != block.bankNumber + 1)
        return nullptr;
    return &block;
}

// The constant-file pages that the compiler gave to constant buffers and
// to the driver constants: a literal page there holds no data of its own.
uint32_t BufferPages(const ScContext *x)
{
    uint32_t pages = 0;
    if (const ScConstBank *block = DriverConstantBlock(x))
        for (uint32_t p = block->firstRegister / 16u; p <= (block->firstRegister + block->count - 1u) / 16u; p++)
            pages |= 1u << p;
    for (uint32_t k = 0; x->constBanks && k < 15 && k < x->constBankCount; k++) {
        const ScConstBank &bank = x->constBanks[k];
        if (!(bank.flags & 2))
            continue;
        if (bank.flags & 4) {
            for (uint32_t p = bank.firstRegister / 16; p < 16 && p <= (bank.firstRegister + bank.count - 1u) / 16u; p++)
                pages |= 1u << p;
        } else {
            for (uint32_t w = 0; w < bank.rangeCount && w < SC_CONST_BANK_RANGES; w++)
                if (bank.rangeBase[w] / 16 < 16)
                    pages |= 1u << (bank.rangeBase[w] / 16);
        }
    }
    return pages;
}

} // namespace

namespace
{

uint32_t InfoFloatWord(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// The four sample positions of a resource of s samples as (x, y) floats
// into consecutive vectors: sample j takes nibbles 2j and 2j + 1 of the
// pattern word, each (nibble - 8) / 16.
void PutSamplePositions(uint32_t (*vectors)[4], uint32_t count, uint32_t at, const CilResource *r)
{
    const uint32_t pattern = r->sampleCount == 4 && r->sampleQuality != 2 ? 0xEAA26E26u : 0x88888888u;
    for (uint32_t j = 0; j < 4 && at + j < count; j++) {
        vectors[at + j][0] = InfoFloatWord(float(int32_t(pattern >> 8 * j & 0xF) - 8) / 16.0f);
        vectors[at + j][1] = InfoFloatWord(float(int32_t(pattern >> (8 * j + 4) & 0xF) - 8) / 16.0f);
    }
}

void PutSampleCount(uint32_t (*vectors)[4], uint32_t count, uint32_t at, uint32_t samples)
{
    if (at >= count)
        return;
    vectors[at][0] = InfoFloatWord(float(samples));
    vectors[at][1] = samples;
}

// The vector of sizes a resource query reads: the view's most detailed
// level, each size at least 1, by the declared dimension; w the levels.
void PutResourceSizes(uint32_t v[4], const CilView *view, uint32_t dimension)
{
    const CilResource *r = view->resource;
    const uint32_t mips = r->mipCount ? r->mipCount : 1;
    const uint32_t level = view->firstSubresource % mips;
    auto at = [level](uint32_t size) { return std::max(1u, size >> std::min(level, 31u)); };
    const uint32_t slices = view->slices ? view->slices : 1;
    switch (dimension) {
    case 2: // one-dimensional
        v[0] = at(r->width), v[1] = 0, v[2] = 0;
        break;
    case 5: // three-dimensional
        v[0] = at(r->width), v[1] = at(r->height), v[2] = at(r->depth);
        break;
    case 7: // one-dimensional array
        v[0] = at(r->width), v[1] = slices, v[2] = 0;
        break;
    case 8: // two-dimensional array, multisample array, cube array
    case 9:
    case 10:
        v[0] = at(r->width), v[1] = at(r->height), v[2] = slices;
        break;
    case 3:
    case 4:
    case 6:
        v[0] = at(r->width), v[1] = at(r->height), v[2] = 0;
        break;
    default: // buffers and unknown dimensions leave the sizes
        break;
    }
    v[3] = view->levels;
}

// The resource slot's view of the stage, null when none.
CilView *StageView(HardwareDevice10 *hw, uint32_t s, uint32_t slot)
{
    if (slot >= kShadowShaderResources)
        return nullptr;
    auto *object = static_cast<View10 *>(
        d3d10FindObject(hw->device, ShadowOfStage(hw, s).shaderResources[slot], kObjectShaderResourceView));
    CilView *view = object ? ViewRecord10(object) : nullptr;
    return view && view->resource ? view : nullptr;
}

} // namespace

bool BuildResourceInfoConstants(HardwareDevice10 *hw, uint32_t s, const Hw10ShaderHead *head)
{
    const ScContext *x = StageContext(head);
    const ScConstBank *block = DriverConstantBlock(x);
    if (!block)
        block = BufferedDriverConstantBlock(head);
    if (!block)
        return false;
    CilAllocRecord &buffer = hw->driverConstants[s];
    if (!buffer.handle) {
        // One block serves every shader of the stage: the largest any can need.
        __CilAllocRequest request = {};
        request.size = 256 * 16;
        request.allocKind = kHw10InternalBufferKind;
        request.target = &buffer;
        if (FAILED(cilCreateAllocation(&request, hw->cil)) || !buffer.handle)
            return false;
    }
    const uint32_t count = block->count;
    uint32_t vectors[256][4] = {};
    // The compiler's layout: a header of b vectors, one vector of sizes per
    // declared resource, the sample counts, then four positions each.
    // The bases lie in order inside the block, or the layout is not one
    // this code knows: nothing is written.
    if (x->driverConstBase[0] < block->firstRegister || x->driverConstBase[2] < x->driverConstBase[0] ||
        x->driverConstBase[3] < x->driverConstBase[2])
        return false;
    const uint32_t b = x->driverConstBase[0] - block->firstRegister;
    const uint32_t info = x->driverConstBase[2] - x->driverConstBase[0];
    const uint32_t positions = x->driverConstBase[3] - x->driverConstBase[0];
    const uint32_t decls = std::min(head->resourceDeclCount, kHw10ResourceDecls);
    for (uint32_t i = 0; i < decls; i++) {
        const Hw10ResourceDecl &e = head->resourceDecls[i];
        if (b + e.sizeVector >= count)
            continue;
        if (const CilView *view = StageView(hw, s, e.slot))
            PutResourceSizes(vectors[b + e.sizeVector], view, e.dimension);
    }
    // The render target's sample count and positions.
    auto *target = static_cast<View10 *>(
        d3d10FindObject(hw->device, hw->shadow->renderTargets[0], kObjectRenderTargetView));
    const CilView *targetView = target ? ViewRecord10(target) : nullptr;
    if (targetView && targetView->resource && targetView->resource->sampleCount) {
        // The rasterizer's own vector of the sample data when the code reads it.
        const uint32_t own = x->rasterizerSlot ? 4 : 0;
        PutSampleCount(vectors, count, b + info + own, targetView->resource->sampleCount);
        PutSamplePositions(vectors, count, b + positions + 4 * own, targetView->resource);
    }
    // Each queried resource's sample count and positions.
    for (uint32_t i = 0; i < decls; i++) {
        const Hw10ResourceDecl &e = head->resourceDecls[i];
        if (e.infoVector == 0xFF)
            continue;
        const CilView *view = StageView(hw, s, e.slot);
        const uint32_t samples = view ? view->resource->sampleCount : 0;
        PutSampleCount(vectors, count, b + info + e.infoVector, samples);
        if (samples)
            PutSamplePositions(vectors, count, b + positions + 4u * e.infoVector, view->resource);
    }
    // A stereo vertex or geometry shader reads the stage's five stereo words
    // (-0.5, depth start, depth end, eye distance, eye sign) from the block's
    // first two vectors.
    // Only the last stage before the rasterizer shifts: a vertex shader
    // under a geometry shader that shifts itself gets no eye (sign 0).
    if (head->stereo && (s == kStageVertex10 || s == kStageGeometry10) && count >= 2) {
        const float *words =
            s == kStageVertex10 ? hw->shadow->vertex.stereoConstants : hw->shadow->geometry.stereoConstants;
        std::memcpy(vectors[0], words, 4 * sizeof(float));
        const Hw10ShaderHead *geometry = RunningHead(hw, kStageGeometry10);
        const float sign = s == kStageVertex10 && geometry && geometry->body && geometry->eyeShift ? 0.0f : words[4];
        std::memcpy(&vectors[1][0], &sign, sizeof(float));
    }
    CilUploadRequest up = {};
    up.destination = &buffer;
    up.flags = kStageConstants10[s].block | kCilUploadSync;
    up.cpuSource = vectors;
    up.size = 16 * count;
    return SUCCEEDED(cilUploadInline(hw->cil, &hw->cmdCursor, &up));
}

namespace
{

// The driver constants' pages in the constant file, the block's whole range.
void BindDriverConstants(HardwareDevice10 *hw, uint32_t s, const ScConstBank &block)
{
    const StageConstantTable10 &t = kStageConstants10[s];
    CilAllocRecord &buffer = hw->driverConstants[s];
    const uint32_t first = block.firstRegister / 16u, pages = (block.count + 15u) / 16u;
    cilEmitShaderCodeBind(hw->cil, t.constantBindKind, &buffer, 16u * block.count, 0, &hw->cmdCursor);
    for (uint32_t p = 0; p < pages && first + p < 16; p++)
        PutConstantAddress(hw, t.block, t.pageBase + first + p, t.pageKind, first + p, buffer, 256 * p);
}

} // namespace

bool StageUsesResourceInfo10(const Hw10ShaderHead *head)
{
    const ScContext *x = StageContext(head);
    return DriverConstantBlock(x) != nullptr || BufferedDriverConstantBlock(head) != nullptr;
}

void EmitStageConstantBuffers(HardwareDevice10 *hw, uint32_t s)
{
    StageBindings10 &stage = hw->draw->stage[s];
    const Hw10ShaderHead *head = RunningHead(hw, s);
    const ScContext *x = StageContext(head);
    const StageConstantTable10 &t = kStageConstants10[s];
    // A failed driver-constant block skips only its own pages.
    if (const ScConstBank *block = DriverConstantBlock(x))
        if (BuildResourceInfoConstants(hw, s, head))
            BindDriverConstants(hw, s, *block);
    // A block in a buffer: the driver's buffer read through that slot's
    // own address register.
    // A slot the application's buffer shares with the block keeps the
    // block's address and range; the buffer reaches the constant file only.
    uint32_t blockSlot = 15;
    if (const ScConstBank *block = BufferedDriverConstantBlock(head))
        if (BuildResourceInfoConstants(hw, s, head)) {
            blockSlot = block->bankNumber;
            const uint32_t k = block->bankNumber;
            CilAllocRecord &buffer = hw->driverConstants[s];
            cilEmitShaderCodeBind(hw->cil, t.constantBindKind, &buffer, 16u * block->count, 0, &hw->cmdCursor);
            PutConstantAddress(hw, t.block, t.directBase + k, t.directKind, k, buffer, 0);
            ConstantFields own;
            own.Range(k, block->count - 1u);
            PutMaskedRun(hw, t.block, t.rangeBase, own.range, own.rangeMask, 4);
            PutMaskedRun(hw, t.block, t.rangeBase + 4, own.range + 4, own.rangeMask + 4, 4);
        }
    const uint32_t read = StageReadMask10(head);
    const uint32_t slots = stage.pendingRegisters & read & 0x7FFF;
    if (!x || !x->constBanks || !slots) {
        stage.pendingRegisters &= ~read;
        return;
    }
    ConstantFields f;
    for (uint32_t k = 0; k < 15; k++) {
        if (!(slots >> k & 1) || k >= x->constBankCount)
            continue;
        const ScConstBank &bank = x->constBanks[k];
        CilResource *buffer = BoundConstantBuffer(hw, s, k);
        // An unbound slot reads the device's zero buffer, one element.
        const CilAllocRecord &a = buffer ? buffer->allocRecords[0] : hw->internalBuffer;
        // The range follows the buffer's own size; its memory may hold more
        // (whole pages), which only bounds where pages may start.
        const uint32_t bytes = buffer ? buffer->width : 16;
        uint32_t n = bank.count ? bank.count : bytes / 16;
        if (!n)
            n = 1;
        if (!buffer)
            n = 1;
        // Pages never reach past the buffer's allocation.
        const uint32_t held = buffer && a.size ? a.size : bytes;
        const uint32_t limit = (held + 15) / 16;
        if (bank.flags & 4) {
            // The whole buffer from its first constant register.
            const uint32_t first = bank.firstRegister / 16;
            const uint32_t pages = (n + 15) / 16;
            cilEmitShaderCodeBind(hw->cil, t.constantBindKind, const_cast<CilAllocRecord *>(&a), 16 * n, 0,
                                  &hw->cmdCursor);
            for (uint32_t p = 0; p < pages && first + p < 16; p++)
                PutConstantAddress(hw, t.block, t.pageBase + first + p, t.pageKind, first + p, a,
                                   16 * p < limit ? 256 * p : 0);
            if (k != blockSlot) {
                f.PageIndex(k, first);
                f.Range(k, n - 1);
            }
        } else if (bank.rangeCount) {
            // Sixteen-register windows of the buffer.
            for (uint32_t w = 0; w < bank.rangeCount && w < SC_CONST_BANK_RANGES; w++) {
                const uint32_t start = bank.rangeStart[w];
                const uint32_t e = start < n ? (n - start < 16 ? n - start : 16) : 1;
                const uint32_t offset = start < limit ? 16 * start : 0;
                const uint32_t index = bank.rangeBase[w] / 16;
                if (index >= 16)
                    continue;
                cilEmitShaderCodeBind(hw->cil, t.constantBindKind, const_cast<CilAllocRecord *>(&a), 16 * e, offset,
                                      &hw->cmdCursor);
                PutConstantAddress(hw, t.block, t.pageBase + index, t.pageKind, index, a, offset);
                if (k != blockSlot) {
                    f.PageIndex(k, 0);
                    f.Range(k, e - 1, w > 0);
                }
            }
        } else if (k != blockSlot) {
            // Read through the slot's own address register.
            cilEmitShaderCodeBind(hw->cil, t.constantBindKind, const_cast<CilAllocRecord *>(&a), 16 * n, 0,
                                  &hw->cmdCursor);
            PutConstantAddress(hw, t.block, t.directBase + k, t.directKind, k, a, 0);
            f.Range(k, n - 1);
        }
    }
    PutMaskedRun(hw, t.block, t.pageIndexBase, f.pageIndex, f.pageIndexMask, 2);
    PutMaskedRun(hw, t.block, t.rangeBase, f.range, f.rangeMask, 4);
    PutMaskedRun(hw, t.block, t.rangeBase + 4, f.range + 4, f.rangeMask + 4, 4);
    stage.pendingRegisters &= ~read;
}

void EmitShaderLiteralConstants(HardwareDevice10 *hw, uint32_t s)
{
    Hw10ShaderHead *head = RunningHead(hw, s);
    const ScContext *x = StageContext(head);
    if (!x || !head->literalBuffer.handle)
        return;
    const StageConstantTable10 &t = kStageConstants10[s];
    const uint32_t pages = ((x->constantsUsed & 0xFFFF) + 15) / 16;
    const uint32_t buffers = BufferPages(x);
    for (uint32_t h = 0; h < pages && h < 16; h++) {
        if (buffers >> h & 1)
            continue;
        cilEmitShaderCodeBind(hw->cil, t.constantBindKind, &head->literalBuffer, 256, 256 * h, &hw->cmdCursor);
        PutConstantAddress(hw, t.block, t.pageBase + h, t.pageKind, h, head->literalBuffer, 256 * h);
    }
}

// The stage's code: the variant the bound stages need (built and uploaded
// when new), its code-address block when it changed.
void BindStageCode10(HardwareDevice10 *hw, uint32_t s, bool changed)
{
    __CilStageBinding &binding = hw->stages[s];
    auto *shader = static_cast<__CilShader *>(binding.shader);
    if (!shader)
        return;
    __CilDevice *cil = hw->cil;
    ScContext *x = &reinterpret_cast<CilShaderBody *>(shader)->context;
    __CilShaderVariant *variant = nullptr;
    if (binding.linkage && cilFindShaderVariant(&binding, cil, &variant)) {
        HRESULT status = cilBindShaderVariant(&binding, cil, variant);
        if (SUCCEEDED(status))
            status = cilUploadShader(cil, x, &hw->cmdCursor);
        if (FAILED(status))
            return; // the previous code stays bound
    }
    variant = cilCurrentVariant(x);
    if (!variant)
        return;
    if (cil->gpuCount > 1) {
        const uint32_t missing = variant->pendingGpus & hw->device->cm.targetMask;
        if (missing) {
            cilEmitShaderCodeBind(cil, kStageConstants10[s].codeBindKind, &variant->codeAllocation,
                                  variant->codeSize, 0, &hw->cmdCursor);
            variant->pendingGpus = uint16_t(variant->pendingGpus & ~missing);
        }
    }
    if (changed || shader->variantChanged) {
        uint32_t *block = hw->cmdCursor;
        if (variant->codeAllocation.handle)
            AddAllocationListEntry(kStageConstants10[s].codeKind, &hw->device->cm, block,
                                   SvcOf(variant->codeAllocation), 0, 0, 0, kCilVariantAddressDword);
        CopyStageBlock(hw, variant->regs, variant->regDwords);
        shader->variantChanged = 0;
        hw->draw->linkageFlags |= 1;
    }
}

// The descriptor kinds of the views the masks name, set from the dimension
// the code declares for their slot when it differs from the last declared
// one (a two-dimensional texture read as an array, say).
void ApplyShaderResourceDimensions(HardwareDevice10 *hw, uint32_t s, const uint32_t masks[4])
{
    __CilStageBinding &binding = hw->stages[s];
    const Hw10ShaderHead *head = RunningHead(hw, s);
    if (!head)
        return;
    uint8_t declared[128] = {};
    for (uint32_t i = 0; i < head->resourceDeclCount && i < kHw10ResourceDecls; i++)
        declared[head->resourceDecls[i].slot & 127] = head->resourceDecls[i].dimension;
    for (uint32_t w = 0; w < 4; w++)
        for (uint32_t bits = masks[w]; bits; bits &= bits - 1) {
            const uint32_t slot = 32 * w + uint32_t(__builtin_ctz(bits));
            CilView *view = slot < kCilResourceSlots ? binding.views[slot] : nullptr;
            // A buffer's view keeps its kind whatever the code declares.
            if (!view || slot >= 128 || view->dimension == kResKindBuffer)
                continue;
            const uint32_t dimension = declared[slot];
            const uint32_t remembered = view->word7;
            if (dimension == remembered)
                continue;
            view->word7 = dimension;
            uint32_t kind;
            switch (dimension) {
            case 2: kind = 1; break;
            case 3: case 4: kind = 2; break;
            case 5:
                if (remembered != 3 || view->kind != 1)
                    continue;
                kind = 3;
                break;
            case 6: kind = 4; break;
            case 7: kind = 5; break;
            case 8: case 9: kind = 6; break;
            case 10: kind = 7; break;
            default: continue;
            }
            uint32_t &mode = view->Word(kCilSrvDescriptor);
            mode = (mode & ~(7u << 27)) | kind << 27;
        }
}

// The stage's shader resources: the bound views of the slots marked dirty
// (set by the setters and by writes to a bound resource) go to the stage's
// binding; the pixel stage writes the texture descriptors its program's
// texture operations read and their samplers' modes; every stage uploads
// the 16-byte descriptors of the slots its code reads.
void EmitStageResources10(HardwareDevice10 *hw, uint32_t s)
{
    __CilStageBinding &binding = hw->stages[s];
    auto *shader = static_cast<__CilShader *>(binding.shader);
    uint32_t (&dirty)[4] = hw->shaderResourceDirty[s];
    if (!shader)
        return;
    const bool pixel = s == kStagePixel10;
    if (pixel) {
        dirty[0] |= hw->cil->pixelDescriptorRefresh;
        hw->cil->pixelDescriptorRefresh = 0;
    } else if (s == kStageVertex10) {
        dirty[0] |= hw->cil->vertexDescriptorRefresh;
        hw->cil->vertexDescriptorRefresh = 0;
    }
    const uint32_t *declared = reinterpret_cast<CilShaderBody *>(shader)->context.encodeTables.resourceMask;
    uint32_t used[4], sampled[4] = {};
    bool any = false;
    for (uint32_t w = 0; w < 4; w++) {
        used[w] = dirty[w] & declared[w];
        any = any || used[w];
    }
    for (uint32_t slot = 0; slot < kCilResourceSlots; slot++)
        if (shader->samplerMap[slot] < kCilCompactSamplers)
            sampled[slot / 32] |= 1u << (slot % 32);
    DdiShadowStage &shadow = ShadowOfStage(hw, s);
    for (uint32_t w = 0; w < 4; w++)
        for (uint32_t bits = dirty[w]; bits; bits &= bits - 1) {
            const uint32_t slot = 32 * w + uint32_t(__builtin_ctz(bits));
            auto *view = slot < kShadowShaderResources
                             ? static_cast<View10 *>(
                                   d3d10FindObject(hw->device, shadow.shaderResources[slot], kObjectShaderResourceView))
                             : nullptr;
            binding.views[slot] = view ? ViewRecord10(view) : nullptr;
        }
    static constexpr uint8_t kSamplerMark[3] = {kMarkBVertexSamplers, kMarkBGeometrySamplers, kMarkBPixelSamplers};
    if (any || (hw->dirtyMarks.groupB & kSamplerMark[s]))
        cilValidateBoundSurfaces(hw->cil, &binding, 0, &hw->cmdCursor);
    if (pixel) {
        bool textures = false;
        for (uint32_t w = 0; w < 4; w++) {
            binding.textureRefresh[w] = (dirty[w] | hw->draw->pendingTextures[w]) & sampled[w];
            textures = textures || binding.textureRefresh[w];
        }
        if (textures) {
            ApplyShaderResourceDimensions(hw, s, binding.textureRefresh);
            cilEmitTextureDescriptors(hw->cil, &binding, &hw->cmdCursor);
            // Unit 0's registers are also the fixed texture fetch's: the
            // buffer says the fetch is off (bit 0 of the pixel unit's
            // control word), which the start-up block set only in the
            // device's first buffer, so the kernel takes a later buffer's
            // unit-0 texture as a program's.
            PutStageWord(hw, StateHeader(1, 13, 0, true));
            PutStageWord(hw, 0);
            PutStageWord(hw, 1);
            hw->dirtyMarks.pixelShaderSlots |= uint16_t(binding.samplerModeRefresh);
            std::memset(binding.textureRefresh, 0, sizeof binding.textureRefresh);
            for (uint32_t w = 0; w < 4; w++)
                hw->draw->pendingTextures[w] &= ~sampled[w];
        }
    }
    if (any) {
        binding.descriptorRefresh = used[0];
        for (uint32_t w = 1; w < 4; w++)
            binding.descriptorRefreshHigh[w - 1] = used[w];
        ApplyShaderResourceDimensions(hw, s, used);
        cilUploadStageDescriptors(hw->cil, &binding, &hw->cmdCursor);
        for (uint32_t w = 0; w < 4; w++)
            dirty[w] &= ~used[w];
        hw->draw->linkageFlags |= 1;
    }
    if (pixel && hw->dirtyMarks.pixelShaderSlots) {
        binding.samplerModeRefresh = hw->dirtyMarks.pixelShaderSlots;
        cilEmitSamplerModes(hw->cil, &binding, &hw->cmdCursor);
    }
}

void EmitVsResources(HardwareDevice10 *hw)
{
    EmitStageResources10(hw, kStageVertex10);
}

void EmitGsResources(HardwareDevice10 *hw)
{
    EmitStageResources10(hw, kStageGeometry10);
}

void EmitPsResources(HardwareDevice10 *hw)
{
    EmitStageResources10(hw, kStagePixel10);
}

// The samplers of the stage's marked slots: each bound sampler's prebuilt
// block (a border flag, two lengths, then its words) retargeted to its slot
// and copied; a sampler with a border colour takes index 0x10 | k.
void EmitStageSamplers10(HardwareDevice10 *hw, uint32_t s, uint32_t marks)
{
    const bool chip14 = cilDeviceChipCode(hw->cil) == kCilChip14;
    // Per stage: block, first register, border colours' first register.
    static constexpr uint32_t kBlock[3] = {14, 14, 17}, kFirst[3] = {0, 192, 84}, kBorder[3] = {64, 128, 148};
    DdiShadowStage &shadow = ShadowOfStage(hw, s);
    // Chip 14 reads border colours from the stage's table: 256 bytes per
    // slot, the colour in each of the encodings the unit may read.
    uint32_t borderTable[16][kFmtColorSlots + 1][4];
    uint32_t borderSlots = 0;
    for (uint32_t k = 0; k < kShadowSamplers && marks; k++, marks >>= 1) {
        if (!(marks & 1))
            continue;
        const auto *sampler =
            static_cast<const Sampler10 *>(d3d10FindObject(hw->device, shadow.samplers[k], kObjectSampler));
        if (!sampler || !sampler->hardware)
            continue;
        const auto *block = static_cast<const uint32_t *>(sampler->hardware);
        const bool border = block[0] != 0;
        uint32_t first = block[4];
        if (border)
            first = (first & ~0x0FF00000u) | (0x10u | k) << 20;
        const uint32_t reg = kFirst[s] + 4 * k;
        if (chip14) {
            PutStageWord(hw, StateHeader(4, kBlock[s], reg));
            PutStageWord(hw, first);
            PutStageWord(hw, block[5]);
            PutStageWord(hw, block[6]);
            PutStageWord(hw, block[7]);
            if (border && k < 16) {
                float colour[kFmtColorSlots][4];
                for (auto &entry : colour)
                    std::memcpy(entry, &block[9], sizeof entry);
                fmtEncodeColor(reinterpret_cast<uint32_t(*)[4]>(borderTable[k]), colour);
                std::memset(borderTable[k][kFmtColorSlots], 0, sizeof borderTable[k][kFmtColorSlots]);
                borderSlots |= 1u << k;
            }
            continue;
        }
        PutStageWord(hw, StateHeader(1, kBlock[s], reg, true));
        PutStageWord(hw, first);
        PutStageWord(hw, block[5]);
        PutStageWord(hw, StateHeader(3, kBlock[s], reg + 1));
        PutStageWord(hw, block[7]);
        PutStageWord(hw, block[8]);
        PutStageWord(hw, 0);
        if (border) {
            PutStageWord(hw, StateHeader(4, kBlock[s], kBorder[s] + 4 * k));
            for (uint32_t c = 0; c < 4; c++)
                PutStageWord(hw, block[11 + c]);
        }
    }
    if (borderSlots) {
        __CilStageBinding &binding = hw->stages[s];
        binding.slotDataMask = borderSlots;
        for (uint32_t k = 0; k < 16; k++)
            binding.slotData[k] = borderSlots >> k & 1 ? reinterpret_cast<const float *>(borderTable[k]) : nullptr;
        cilUploadStageConstantData(hw->cil, &binding, &hw->cmdCursor);
        // The table lives on this stack only.
        binding.slotDataMask = 0;
        for (const float *&data : binding.slotData)
            data = nullptr;
    }
}

void EmitVertexShaderStage(HardwareDevice10 *hw)
{
    DrawBindings10 &d = *hw->draw;
    StageBindings10 &stage = d.stage[kStageVertex10];
    auto *head = static_cast<Hw10ShaderHead *>(const_cast<void *>(stage.compiled));
    const bool marked = hw->dirtyMarks.groupB & kMarkBVertexShader;
    if (marked && head && head->body) {
        CopyStageBlock(hw, head->body->shader.instanceBlock, kCilVertexInstanceDwords);
        cilEnsureShaderBuffer(hw->cil, head, &hw->cmdCursor);
        EmitShaderLiteralConstants(hw, kStageVertex10);
        stage.pendingRegisters |= StageReadMask10(head);
        d.linkageFlags |= 1;
    }
    if (stage.pendingRegisters || StageUsesResourceInfo10(head))
        EmitStageConstantBuffers(hw, kStageVertex10);
    if (stage.variantDirty || marked) {
        BindStageCode10(hw, kStageVertex10, marked || (stage.variantDirty & 1u << 6));
        stage.variantDirty = 0;
    }
    if (hw->dirtyMarks.vertexSamplerSlots)
        EmitStageSamplers10(hw, kStageVertex10, hw->dirtyMarks.vertexSamplerSlots);
    EmitVsResources(hw);
}

void EmitGeometryShaderStage(HardwareDevice10 *hw)
{
    DrawBindings10 &d = *hw->draw;
    StageBindings10 &stage = d.stage[kStageGeometry10];
    __CilStageBinding &binding = hw->stages[kStageGeometry10];
    if (d.geometrySelection)
        SelectExpansionShader(hw); // adjacency topologies run an expansion shader
    Hw10ShaderHead *head = RunningHead(hw, kStageGeometry10);
    const bool real = head && head->body;
    const bool marked = hw->dirtyMarks.groupB & kMarkBGeometryShader;
    if (marked) {
        // The stage switched on or off when a shader with code comes or goes.
        if (real != (d.geometryStageOn != 0) || hw->multiGpu) {
            if (real)
                CopyStageBlock(hw, binding.secondPacket, binding.secondPacketDwords);
            else
                CopyStageBlock(hw, binding.firstPacket, binding.firstPacketDwords);
            d.geometryStageOn = real ? 1 : 0;
        }
        if (real) {
            CopyStageBlock(hw, head->body->shader.instanceBlock, kCilGeometryInstanceDwords);
            cilEnsureShaderBuffer(hw->cil, head, &hw->cmdCursor);
            EmitShaderLiteralConstants(hw, kStageGeometry10);
            stage.pendingRegisters |= StageReadMask10(head);
        }
        d.linkageFlags |= 1;
    }
    if (!real)
        return;
    EmitGsResources(hw);
    if (stage.pendingRegisters || StageUsesResourceInfo10(head))
        EmitStageConstantBuffers(hw, kStageGeometry10);
    if (stage.variantDirty || marked) {
        BindStageCode10(hw, kStageGeometry10, marked || (stage.variantDirty & 1u << 7));
        stage.variantDirty = 0;
    }
    if (hw->dirtyMarks.geometrySamplerSlots)
        EmitStageSamplers10(hw, kStageGeometry10, hw->dirtyMarks.geometrySamplerSlots);
}

uint64_t EmitPixelShaderStage(HardwareDevice10 *hw)
{
    DrawBindings10 &d = *hw->draw;
    DirtyMarks &m = hw->dirtyMarks;
    StageBindings10 &stage = d.stage[kStagePixel10];
    __CilStageBinding &binding = hw->stages[kStagePixel10];
    // Without a pixel shader the device's null pixel shader runs.
    auto *head = static_cast<Hw10ShaderHead *>(const_cast<void *>(stage.compiled));
    auto *null = static_cast<Hw10ShaderHead *>(hw->internalShaders[0]);
    if (!head || !head->body)
        head = null && null->body ? null : nullptr;
    binding.shader = head ? &head->body->shader : nullptr;
    const ScContext *x = StageContext(head);

    // The pixel output word: the targets bound, written by the shader and,
    // without flag B, written by the blend state.
    const bool flagB = (d.combinationFlags & 2) != 0;
    uint32_t word = flagB ? 1u << 9 : 0;
    uint32_t targets = d.boundTargets & (x ? uint32_t(x->outputs.mask & 0xFF) : 0);
    // Without a blend state the default one writes every target.
    if (!flagB && d3d10FindObject(hw->device, hw->shadow->blendState, kObjectBlendState))
        targets &= d.blendTargetMask;
    word |= targets & 0xFF;
    if (word != d.pixelOutputWord) {
        m.groupD |= kMarkDPixelShader;
        m.targetOutput = 0xFF;
        d.pixelOutputWord = word;
    }
    const bool marked = m.groupB & kMarkBPixelShader;
    if (head) {
        EmitPsResources(hw);
        if (stage.pendingRegisters || StageUsesResourceInfo10(head)) {
            if (marked)
                cilEnsureShaderBuffer(hw->cil, head, &hw->cmdCursor);
            EmitStageConstantBuffers(hw, kStagePixel10);
        }
        if (stage.variantDirty || marked) {
            const bool changed = marked || (stage.variantDirty & 1u << 11);
            auto *shader = &head->body->shader;
            if (changed || shader->variantChanged)
                m.groupD |= kMarkDPixelShader;
            BindStageCode10(hw, kStagePixel10, changed);
            stage.variantDirty = 0;
        }
    }
    if (m.groupD & kMarkDPixelShader) {
        static_assert(sizeof binding.state >= kCilPixelStatePackets * 4);
        CilOutputState outputs = {&binding, 0, d.pixelOutputWord & 0x3FF};
        cilMapShaderOutputs(&outputs);
        CopyStageBlock(hw, binding.state, kCilPixelStatePackets);
    }
    if (marked && head) {
        CopyStageBlock(hw, head->body->shader.instanceBlock + 1, kCilPixelInstanceDwords);
        EmitShaderLiteralConstants(hw, kStagePixel10);
        stage.pendingRegisters |= StageReadMask10(head);
        d.linkageFlags |= 1;
    }
    if (cilDeviceChipCode(hw->cil) == kCilChip14 && head) {
        // Block 22 register 0 bit 1: off without an enabled target, else
        // the shader's sampler-base flag (none of this driver's shaders
        // sets it); written when its value changes.
        const uint32_t bit = 0;
        if (bit != d.lastSamplerBaseBit) {
            PutStageWord(hw, StateHeader(1, 22, 0, true));
            PutStageWord(hw, bit);
            PutStageWord(hw, 2);
            d.lastSamplerBaseBit = bit;
        }
    }
    if (m.pixelSamplerSlots) {
        EmitStageSamplers10(hw, kStagePixel10, m.pixelSamplerSlots);
        if (cilDeviceChipCode(hw->cil) != kCilChip14) {
            // Bits 0-4 of 17:0 count the bound samplers, sent when the
            // border make-up changed and the count with it; bit 5 cleared
            // after every pass, 17:19 zero with each.
            const DdiShadowStage &shadow = ShadowOfStage(hw, kStagePixel10);
            uint32_t bound = 0;
            for (uint32_t k = 0; k < kShadowSamplers; k++)
                bound += shadow.samplers[k] != nullptr;
            if (m.pixelSlots2 && bound != d.lastPixelSamplerCount) {
                PutStageWord(hw, StateHeader(1, 17, 0, true));
                PutStageWord(hw, bound);
                PutStageWord(hw, 31);
                PutStageWord(hw, StateHeader(1, 17, 19));
                PutStageWord(hw, 0);
                d.lastPixelSamplerCount = bound;
            }
            PutStageWord(hw, StateHeader(1, 17, 0, true));
            PutStageWord(hw, 0);
            PutStageWord(hw, 0x20);
            PutStageWord(hw, StateHeader(1, 17, 19));
            PutStageWord(hw, 0);
        }
    }
    return uint64_t(d.pixelOutputWord) << 32;
}

void RefreshPixelShaderVariant(HardwareDevice10 *hw)
{
    // The alternative variant is chosen from the constant values its inputs
    // name; the shaders this driver compiles list no such inputs, so the
    // bound shader stays and only the request is consumed.
    hw->draw->stage[kStagePixel10].variantDirty &= ~(1u << 27);
}
