// Draw-time state validation (state/validate.h): the opening steps, the
// input-assembler step, the fixed order of the emitters and the closing
// steps that clear the marks.
#include "state/validate.h"

#include <cstring>
#include <initializer_list>

#include "ddi/handles.h"
#include "device/bindings.h"
#include "device/state_objects.h"

namespace
{

void PutWord(HardwareDevice10 *hw, uint32_t word)
{
    *hw->cmdCursor++ = word;
}

// The most validation writes with every mark set: the prologue, the element
// layout's block and the index offset, the state-combination block with its
// sync point, the linkage block, the restart's binding block, and a bound
// for the stage, rasterizer, output-merger and tail emitters.
constexpr uint32_t kPrologueDwords = 8;
constexpr uint32_t kLayoutMaxDwords = 96; // an element layout's two groups of registers
constexpr uint32_t kInputAssemblerDwords = kLayoutMaxDwords + 3 + 1;
constexpr uint32_t kCombinationDwords = 34 + 16;
constexpr uint32_t kEmitterBoundDwords = 16384;
constexpr uint32_t kValidationWorstDwords = kPrologueDwords + kInputAssemblerDwords + kCombinationDwords +
                                            kCilLinkageDwords + kCilDrawStateDwords + kEmitterBoundDwords;
static_assert(kValidationWorstDwords < kCmSideBufferDwords, "validation with every mark set fits the direct area");

} // namespace

void EmitDrawPrologue(HardwareDevice10 *hw)
{
    const uint32_t chip = cilDeviceChipCode(hw->cil);
    if (chip == kCilChip13 || chip == kCilChip16)
        for (uint32_t header : {0x250029D8u, 0x25002B0Cu, 0x25003414u}) {
            PutWord(hw, header);
            PutWord(hw, 0);
        }
    PutWord(hw, 0x2500444C);
    PutWord(hw, 0);
}

HRESULT BeginDrawValidation(HardwareDevice10 *hw)
{
    RefreshPixelShaderVariant(hw);
    EmitDrawPrologue(hw);
    DrawBindings10 &d = *hw->draw;
    if (d.stage[kStageVertex10].outputFlag != d.lastOutputFlags[0] ||
        d.stage[kStageGeometry10].outputFlag != d.lastOutputFlags[1])
        hw->dirtyMarks.groupE |= kMarkEOutputFlag;
    const CilRegOptions &o = hw->cil->options;
    if (o.QxGDW_ZL1EndPipe || o.QxGDW_ZL2EndPipe)
        d.pixelOutputMask = 0;
    if (hw->cil->fences.pendingFenceMask) {
        engEmitPendingFences(hw->cil, &hw->cmdCursor);
        hw->cil->fences.pendingFenceMask = 0;
    }
    return S_OK;
}

void EmitInputAssemblerState(HardwareDevice10 *hw)
{
    DirtyMarks &m = hw->dirtyMarks;
    if (m.groupA & kMarkAInputLayout) {
        // A layout destroyed while bound is no layout.
        if (const auto *layout = static_cast<const ElementLayout10 *>(
                d3d10FindObject(hw->device, hw->shadow->inputLayout, kObjectElementLayout))) {
            // The layout's prebuilt words: their count, two words, the words.
            const auto *block = static_cast<const uint32_t *>(layout->hardware);
            const uint32_t n = block ? block[0] : 0;
            if (n <= kLayoutMaxDwords) {
                std::memcpy(hw->cmdCursor, block + 3, n * 4);
                hw->cmdCursor += n;
            }
        }
    }
    if (m.vertexBuffers[0])
        EmitVertexBufferBases(hw);
    if (m.vertexBuffers[1])
        EmitVertexBufferOffsets(hw);
    if (m.vertexBuffers[2])
        EmitVertexBufferStrides(hw);
    if (m.groupA & kMarkAIndexBuffer)
        EmitIndexBufferState(hw);
    if (m.groupC & kMarkCIndexOffset) {
        PutWord(hw, kIndexOffsetHeader);
        PutWord(hw, hw->shadow->indexOffset);
    }
    PutWord(hw, kInputAssemblerClose);
}

HRESULT EndDrawValidation(HardwareDevice10 *hw)
{
    EmitStateTail(hw);
    DrawBindings10 &d = *hw->draw;
    d.lastOutputFlags[0] = d.stage[kStageVertex10].outputFlag;
    d.lastOutputFlags[1] = d.stage[kStageGeometry10].outputFlag;
    for (StageBindings10 &stage : d.stage)
        stage.pendingRegisters = 0;
    d.furtherPending = 0;
    d.geometrySelection = 0;
    d.linkageFlags = 0;
    std::memset(&hw->dirtyMarks, 0, sizeof hw->dirtyMarks);
    __CilDevice *cil = hw->cil;
    if (cil->fences.pendingWaitMask) {
        engEmitPendingFlushes(cil, &hw->cmdCursor);
        cil->fences.pendingWaitMask = 0;
    }
    d.combinationFlag = d.combinationFlags & 1;
    return S_OK;
}

HRESULT ValidateDrawState10(HardwareDevice10 *hw)
{
    // A new command buffer began since the last draw: the kernel takes no
    // address or target from an earlier submission, so everything is
    // written again.
    if (hw->batchHeaderFlag) {
        hw->batchHeaderFlag = 0;
        MarkAllStateDirty(hw);
    }
    // An internal pass since the last draw (a clear, an expansion, a blit)
    // left its own surfaces, depth and blend state in the engine: the whole
    // state is written again.
    DrawBindings10 &bindings = *hw->draw;
    if (bindings.passSerial != hw->cil->passSerial) {
        bindings.passSerial = hw->cil->passSerial;
        MarkAllStateDirty(hw);
    }
    BeginDrawValidation(hw);
    EmitStateCombination(hw);
    EmitInputAssemblerState(hw);
    EmitVertexShaderStage(hw);
    EmitGeometryShaderStage(hw);
    EmitStreamOutputState(hw);
    EmitRasterizerState(hw);
    const uint64_t pixel = EmitPixelShaderStage(hw);
    EmitOutputMergerState(hw, uint32_t(pixel >> 32));
    EmitRenderTargetListC14(hw);
    const HRESULT linkage = EmitShaderLinkageState(hw);
    if (FAILED(linkage))
        return linkage; // every mark stays for the next attempt
    return EndDrawValidation(hw);
}
