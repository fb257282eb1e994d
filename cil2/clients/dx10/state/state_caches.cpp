// Cached state blocks and state invalidation (state/validate.h): the
// state-combination block keyed by the two packed state words and the
// shader linkage block keyed by the bound stages, each built once per key
// and copied into the stream when the key in use changes; the chip-14
// render-target list; and the marking of all state dirty.
#include <cstring>

#include "device/bindings.h"
#include "device/device.h"
#include "shaders/shader_objects.h"
#include "state/validate.h"
#include "util/hash_table.h"

namespace
{

// A state-combination entry: 34 register dwords, the result flags, the key.
constexpr uint32_t kCombinationDataDwords = 34;
constexpr uint32_t kCombinationFlagsWord = 34;
constexpr uint32_t kCombinationKeyWord = 35;
constexpr uint32_t kCombinationChipWord = 32;
// A linkage entry: the 940-byte block, then its 52-byte key.
constexpr uint32_t kLinkageKeyBytes = kCilLinkageKeyWords * 4;

__CilShader *BoundShader(const HardwareDevice10 *hw, uint32_t stage)
{
    return static_cast<__CilShader *>(hw->stages[stage].shader);
}

uint32_t CombinationFlagsOf(uint32_t word)
{
    return (word & 1) | (word & 2) | ((word >> 3) & 1) << 2;
}

} // namespace

void EmitStateCombination(HardwareDevice10 *hw)
{
    DrawBindings10 &d = *hw->draw;
    DirtyMarks &m = hw->dirtyMarks;
    // The first packed word is the summary; its bit 14 the depth-view
    // marker, which needs the hierarchical companion's level entries: 0
    // until the depth companions carry them.
    uint32_t first;
    std::memcpy(&first, d.summary, 4);
    first &= ~(1u << 14);
    d.packed[0] = first;
    if (d.packed[0] != d.lastPacked[0] || d.packed[1] != d.lastPacked[1]) {
        d.lastPacked[0] = d.packed[0];
        d.lastPacked[1] = d.packed[1];
        m.groupD = uint8_t((m.groupD | kMarkDCombinationChanged) & ~kMarkDCombinationForced);
    }
    if (!(m.groupD & (kMarkDCombinationChanged | kMarkDCombinationForced)))
        return;
    int32_t index = -1;
    const uint32_t found = hashLookup(hw->stateObjects, d.packed, &index);
    if (found != kHashAdded && found != kHashFound)
        return; // no room for the entry: the state stays marked in nothing, the block unchanged
    auto *entry = static_cast<uint32_t *>(hashItem(hw->stateObjects, index));
    if (found == kHashAdded) {
        entry[kCombinationKeyWord] = d.packed[0];
        entry[kCombinationKeyWord + 1] = d.packed[1];
        cilEmitFixedStateBlock(entry, hw->cil);
    }
    if (index != d.lastCombination) {
        const uint32_t flags = CombinationFlagsOf(entry[kCombinationFlagsWord]);
        if ((flags ^ d.combinationFlags) & 2)
            m.targetOutput = 0xFF;
        if ((flags ^ d.combinationFlags) & 4)
            m.groupA |= kMarkADepthStencil;
        engEmitSyncPoint(hw->cil, &hw->cmdCursor);
        std::memcpy(hw->cmdCursor, entry, kCombinationDataDwords * 4);
        hw->cmdCursor += kCombinationDataDwords;
        d.lastCombination = index;
        d.combinationFlags = flags;
    }
    m.groupE |= kMarkEOutputMerger;
}

void LinkageKey10(const HardwareDevice10 *hw, uint32_t key[kCilLinkageKeyWords])
{
    std::memset(key, 0, kLinkageKeyBytes);
    for (uint32_t s = 0; s < 3; s++)
        if (const __CilShader *shader = BoundShader(hw, s)) {
            key[2 * s] = shader->serial;
            key[2 * s + 1] = uint32_t(shader->currentVariant);
        }
    const auto *geometry = static_cast<const Hw10ShaderHead *>(hw->draw->stage[kStageGeometry10].compiled);
    key[6] = geometry && geometry->streamOutput ? geometry->streamOutput->serial : 0;
}

HRESULT EmitShaderLinkageState(HardwareDevice10 *hw)
{
    DrawBindings10 &d = *hw->draw;
    if (hw->dirtyMarks.groupD & kMarkDScratch) {
        if (hw->multiGpu)
            SaveLinkedScratchState(hw);
        d.scratch.requiredUnits = (d.largestScratch + 63) / 64;
        cilEnsureScratchBuffer(hw->cil, &d.scratch, &hw->cmdCursor);
    }
    if (!(d.linkageFlags & 1))
        return S_OK;
    __CilLinkageRecord &record = hw->defaultState;
    uint32_t key[kCilLinkageKeyWords];
    LinkageKey10(hw, key);
    int32_t index = -1;
    const uint32_t found = hashLookup(record.cache, key, &index);
    if (found != kHashAdded && found != kHashFound)
        return E_OUTOFMEMORY;
    auto *entry = static_cast<uint32_t *>(hashItem(record.cache, index));
    if (found == kHashAdded) {
        std::memcpy(entry, record.templateBlock, sizeof record.templateBlock);
        std::memcpy(entry + kCilLinkageDwords, key, kLinkageKeyBytes);
        const auto *geometry = static_cast<const Hw10ShaderHead *>(d.stage[kStageGeometry10].compiled);
        CilStreamOutputDesc streamOut = {};
        if (geometry && geometry->streamOutput) {
            streamOut.entryCount = geometry->streamOutput->entryCount;
            streamOut.entries = geometry->streamOutput->entries;
        }
        CilLinkageBuild build = {};
        build.vertex = BoundShader(hw, kStageVertex10);
        build.geometry = BoundShader(hw, kStageGeometry10);
        build.pixel = BoundShader(hw, kStagePixel10);
        build.streamOutput = streamOut.entries ? &streamOut : nullptr;
        build.block = entry;
        build.key = entry + kCilLinkageDwords;
        const HRESULT status = cilBuildStageLinkage(&build, hw->cil);
        if (FAILED(status)) {
            // The entry goes: the next attempt builds it again.
            hashRemove(record.cache, index);
            return status;
        }
        hw->linkageBuilds++;
    }
    if (found == kHashAdded || index != d.lastLinkage) {
        std::memcpy(hw->cmdCursor, entry, kCilLinkageDwords * 4);
        hw->cmdCursor += kCilLinkageDwords;
        d.lastLinkage = index;
    }
    d.linkageFlags &= ~1u;
    return S_OK;
}

void EmitRenderTargetListC14(HardwareDevice10 *hw)
{
    if (cilDeviceChipCode(hw->cil) != kCilChip14)
        return;
    CilTargetList list = {};
    const uint32_t enabled = hw->draw->boundTargets & 0xFF;
    uint32_t listed = 0;
    for (uint32_t slot = 0; slot < 8; slot++)
        if (enabled >> slot & 1)
            list.targets[listed++] = hw->shadow->renderTargets[slot];
    list.flags = (listed & 0xF) | ((hw->draw->targetFlagT1 & enabled) ? 0x20u : 0u);
    cilEmitTargetList(&list, &hw->cmdCursor, hw->cil);
}

void MarkAllStateDirty(HardwareDevice10 *hw)
{
    std::memset(&hw->dirtyMarks, 0xFF, sizeof hw->dirtyMarks);
    // The 10.0 interface has 16 vertex-buffer slots.
    if (d3d10DdiLevel(hw->device) == kDdiLevel10)
        for (uint32_t &mask : hw->dirtyMarks.vertexBuffers)
            mask &= 0xFFFF;
    DrawBindings10 &d = *hw->draw;
    for (StageBindings10 &stage : d.stage)
        stage.pendingRegisters |= 0xFFFF;
    for (auto &stage : hw->shaderResourceDirty)
        for (uint32_t &mask : stage)
            mask = ~0u;
    d.pendingTextures[0] = d.pendingTextures[2] = ~0u;
    d.pendingTextures[1] = d.pendingTextures[3] = 0;
    d.stage[kStageVertex10].variantDirty = d.stage[kStageGeometry10].variantDirty = ~0u;
    d.stage[kStagePixel10].variantDirty = ~0u;
    d.pixelVariantFlags = 0;
    d.lastLinkage = -1;
    d.lastCombination = -1;
    d.lastPacked[0] = ~0u;
    d.lastPacked[1] = 0;
    d.firstDraw = 1;
    d.lastSamplerBaseBit = ~0u;
    d.lastPixelSamplerCount = ~0u;
    d.lastBlendFastPath = ~0u;
    d.lastColorCompression = ~0u;
    d.compressionControl |= 0x60;
    d.linkageFlags |= 1;
    d.baseVertexValid = d.startInstanceValid = 0;
    // Linked GPUs pick their writer again; with one GPU the word stays, since
    // a changed one would submit the open buffer at the next write.
    if (hw->multiGpu)
        hw->device->cm.lastMask = ~0u;
}
