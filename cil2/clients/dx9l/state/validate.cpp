// Draw-time validation: before every draw the dirty state groups become
// register packets at the device's command cursor (the GPU context's
// staging area), then the vertex fetch program, the three shader stages,
// the bound surfaces and the stage-linkage block are brought up to date.
//
// The steps run in a fixed order; a step that fails ends validation with its
// code, and everything the later steps would have consumed (change words,
// per-draw flags, the layout change mask, the linkage key's pending bit)
// stays marked, so the next draw tries again.
#include <cstring>

#include "ddi/d3d9_device.h"
#include "device/device.h"
#include "hw/hw_device.h"
#include "state/pending_services.h"
#include "state/state.h"
#include "util/hash_table.h"
#include "wire/register_packet.h"

static_assert(MakeRegisterWriteHeader(1, 22, 0) == 0x25005801 && MakeRegisterWriteHeader(1, 13, 0) == 0x25003401 &&
              MakeRegisterPacketHeader(1, 8, 13, 44) == 0x250734b0 &&
              MakeRegisterPacketHeader(1, 1, 23, 32) == 0x25005c80);

namespace
{

bool Chip14(const HardwareDevice *hw)
{
    return cilDeviceChipCode(hw->cil) == kCilChip14;
}

uint32_t ChipFlags(const HardwareDevice *hw)
{
    return hw->cil->chip ? hw->cil->chip->revisionBit : 0;
}

__CmDevice *Cm(HardwareDevice *hw)
{
    return &hw->device->cm;
}

void Put(HardwareDevice *hw, uint32_t word)
{
    *hw->cmdCursor++ = word;
}

void Copy(HardwareDevice *hw, const uint32_t *words, uint32_t count)
{
    std::memcpy(hw->cmdCursor, words, count * sizeof(uint32_t));
    hw->cmdCursor += count;
}

__SvcAllocation *Allocation(const CilAllocRecord &record)
{
    return reinterpret_cast<__SvcAllocation *>(uintptr_t(record.handle));
}

// Copies a variant's register block, with the reference that patches the
// code address in its dword 4.
void EmitVariantBlock(HardwareDevice *hw, const __CilShaderVariant *variant, uint32_t kind)
{
    uint32_t *block = hw->cmdCursor;
    if (variant->codeAllocation.handle)
        AddAllocationListEntry(kind, Cm(hw), block, Allocation(variant->codeAllocation), 0, 0, 0,
                               kCilVariantAddressDword);
    Copy(hw, variant->regs, variant->regDwords);
}

// A stage's engine and chip forms of a fence and a flush.
void FenceAndFlush(__CilDevice *cil, uint32_t engine, uint32_t **at)
{
    if (cilDeviceChipCode(cil) == kCilChip14) {
        engEmitFenceC14(cil, engine, at);
        engEmitFlushC14(engine, cil, at);
    } else {
        engEmitFence(cil, engine, at);
        engEmitFlush(engine, cil, at);
    }
}

bool IsOneOf(uint32_t value, uint32_t a, uint32_t b, uint32_t c)
{
    return value == a || value == b || value == c;
}

ScContext *ContextOf(__CilShader *shader)
{
    return &reinterpret_cast<CilShaderBody *>(shader)->context;
}

// Finds the variant a stage's program needs through the common layer's
// variant table, builds and uploads a new one, and gives the GPUs that lack
// its code the code range (multi-GPU). A program without a shader instance
// keeps the variant it was given; without one it cannot draw.
HRESULT BindStageVariant(HardwareDevice *hw, HwStageRecord *stage, uint32_t engine, __CilShaderVariant **out)
{
    __CilDevice *cil = hw->cil;
    HwShaderProgram *program = stage->program;
    __CilShader *shader = program->shader;
    stage->shader = shader;
    __CilShaderVariant *variant = nullptr;
    if (!shader) {
        variant = program->variant ? program->variant : program->baseVariant;
        if (!variant)
            return E_FAIL;
        if (program->variant != variant) {
            program->variant = variant;
            program->variantChanged = 1;
        }
    } else {
        if (cilFindShaderVariant(stage, cil, &variant)) {
            HRESULT status = cilBindShaderVariant(stage, cil, variant);
            // A failed build left the table: the entry may have moved.
            if (SUCCEEDED(status))
                variant = cilCurrentVariant(ContextOf(shader));
            if (SUCCEEDED(status))
                status = cilUploadShader(cil, ContextOf(shader), &hw->cmdCursor);
            if (FAILED(status)) {
                program->variant = nullptr;
                return status;
            }
        }
        if (!variant)
            return E_OUTOFMEMORY;
        program->baseVariant = static_cast<__CilShaderVariant *>(hashItem(shader->variants, 0));
        if (shader->variantChanged || program->variant != variant) {
            shader->variantChanged = 0;
            program->variantChanged = 1;
        }
        program->variant = variant;
    }
    if (hw->gpuCount > 1 && hw->multiGpuMode) {
        const uint32_t missing = variant->pendingGpus & Cm(hw)->targetMask;
        if (missing) {
            cilEmitShaderCodeBind(cil, engine, &variant->codeAllocation, variant->codeSize, 0, &hw->cmdCursor);
            variant->pendingGpus = uint16_t(variant->pendingGpus & ~missing);
        }
    }
    *out = variant;
    return S_OK;
}

// ---- Draw state prepared ------------------------------------------------------------

void PrepareDrawState(HardwareDevice *hw)
{
    BeginDrawShaderBinding(hw);
    __CilDevice *cil = hw->cil;
    HwStateTracking &st = hw->st;
    DeviceStateBlock *s = hw->shadow;
    if (cil->options.QxGDW_ZL1EndPipe || cil->options.QxGDW_ZL2EndPipe)
        st.pixelKey.colorOutputMask = 0;
    if (cil->fences.pendingFenceMask)
        engEmitPendingFences(cil, &hw->cmdCursor);
    cil->drawSyncRequest = 0;

    const bool transformed = s->declaration && (s->declaration->flags & kDeclPositionTransformed);
    uint32_t &flags = hw->linkage.key[kLinkFlags];
    if (UpdateKeyWord(hw, &flags, transformed ? flags | kLinkFlagTransformed : flags & ~kLinkFlagTransformed))
        hw->linkage.pending = 1;
    uint32_t &vertexMain = st.vertexKey.main;
    if (UpdateKeyWord(hw, &vertexMain,
                      transformed ? vertexMain | kVertexKeyTransformed : vertexMain & ~kVertexKeyTransformed))
        st.vertexChange |= kVertexChangeTransformed;

    const HwResource *depth = s->depthStencil;
    SetKeyBit(st.dsKey.bytes[1], 0x40, depth && (depth->formatFlags & kHwFormatDepthBounds));
    const HwShaderProgram *pixel = s->pixelShader;
    SetKeyBit(st.dsKey.bytes[1], 0x80, !pixel || (pixel->codeBytes & ~7u) <= 96);
    if (std::memcmp(st.dsKey.bytes, st.dsLastKey.bytes, sizeof st.dsKey.bytes) != 0 || st.force)
        MarkStateDirty(hw, StateMark(SG_DEPTH_STENCIL_CONTROL));

    if (Chip14(hw) && st.drawFlags.pixelSamplersChanged)
        Put(hw, cil->samplerFlushWord);
    if (hw->gpuCount > 1 && st.force)
        RefreshMultiGpuResources(cil, Cm(hw)->targetMask, &hw->cmdCursor);
}

// ---- Vertex fetch program -----------------------------------------------------------

HwFetchEntry *FetchEntry(HardwareDevice *hw, int32_t index)
{
    return static_cast<HwFetchEntry *>(hashItem(hw->fetchCache, index));
}

// Frees every fetch program but entry 0's and removes their entries.
void EmptyFetchCache(HardwareDevice *hw)
{
    __CilHashTable *cache = hw->fetchCache;
    for (uint32_t i = 1; i < cache->capacity; i++) {
        if (cache->nodes[i].next < 0) // a free slot
            continue;
        HwFetchEntry *entry = FetchEntry(hw, int32_t(i));
        osFreeMem(entry->program);
        entry->program = nullptr;
        hashRemove(cache, int32_t(i));
    }
    // The program emitted last may be gone; the next one is written whole.
    if (hw->st.fetchLast != 0)
        hw->st.fetchLast = -1;
}

} // namespace

HRESULT EmitVertexFetchProgram(HardwareDevice *hw)
{
    HwStateTracking &st = hw->st;
    Put(hw, hw->cil->drawLeadWord);
    if (!st.layoutChange)
        return S_OK;
    const uint32_t key[4] = {st.fetchKey[0], st.fetchKey[1], st.instancedStreams, st.drawKind};
    int32_t index = -1;
    uint32_t result = hashLookup(hw->fetchCache, key, &index);
    if (result == kHashFull) {
        EmptyFetchCache(hw);
        result = hashLookup(hw->fetchCache, key, &index);
    }
    if (result != kHashFound && result != kHashAdded)
        return E_OUTOFMEMORY;
    HwFetchEntry *entry = FetchEntry(hw, index);
    if (result == kHashFound) {
        if (index != st.fetchLast || st.force) {
            const HwFetchEntry *last = st.fetchLast >= 0 ? FetchEntry(hw, st.fetchLast) : nullptr;
            if (last && last->program && last->dwords >= entry->dwords)
                hw->cmdCursor =
                    cilEmitChangedPackets(entry->dwords, entry->program, last->program, hw->cmdCursor);
            else if (entry->dwords)
                Copy(hw, entry->program, entry->dwords);
            st.fetchLast = index;
        }
    } else {
        std::memcpy(entry->key, key, sizeof key);
        st.fetchLast = index;
        const HRESULT status = BuildVertexFetchProgram(hw, index);
        if (FAILED(status))
            return status;
        entry = FetchEntry(hw, index);
    }

    // Instanced streams step by their frequency divider, written after the
    // program for every input the vertex program reads from one.
    const HwShaderProgram *vertex = hw->shadow->vertexShader;
    if (st.instancedStreams && st.drawKind == 1 && vertex) {
        for (uint32_t i = 0; i < 32; i++) {
            if (!(vertex->inputMask >> i & 1))
                continue;
            const uint32_t stream = i < 16 ? uint32_t(entry->inputStreams >> (4 * i) & 0xF) : 0;
            if (!(st.instancedStreams >> stream & 1))
                continue;
            Put(hw, MakeRegisterPacketHeader(1, 1, 23, 32 + i));
            Put(hw, hw->shadow->streams[stream].frequency & 0x7FFFFFFF);
        }
    }
    return S_OK;
}

namespace
{

// ---- Vertex, geometry and pixel stages ----------------------------------------------

HRESULT CommitVertexStage(HardwareDevice *hw)
{
    __CilDevice *cil = hw->cil;
    HwStateTracking &st = hw->st;
    DeviceStateBlock *s = hw->shadow;
    // The chip-14 boolean variant of the pixel shader: its failure is the
    // step's result once the vertex work is done.
    HRESULT deferred = S_OK;
    if (Chip14(hw) && s->pixelShader && s->pixelShader->boolVariants)
        deferred = SelectPixelBoolVariant(hw);

    HwShaderProgram *vertex = s->vertexShader;
    HwStageRecord &stage = hw->vertexStage;
    stage.program = vertex;
    stage.shader = vertex ? vertex->shader : nullptr;
    if (!vertex)
        return deferred;
    __CilShaderVariant *variant = vertex->variant;
    if (st.vertexChange) {
        PrepareVertexVariantInputs(hw);
        const HRESULT status = BindStageVariant(hw, &stage, 3, &variant);
        if (FAILED(status))
            return status;
        if (st.vertexChange & kVertexChangeShader)
            Copy(hw, vertex->registerBlock, kVertexBlockDwords);
        if (((st.vertexChange & kVertexChangeShader) || vertex->variantChanged) && variant) {
            EmitVariantBlock(hw, variant, 18);
            std::memcpy(st.pixelKey.vertexIdentity, variant->identity, sizeof variant->identity);
            std::memcpy(&hw->linkage.key[kLinkVertexIdentity], variant->identity, sizeof variant->identity);
            st.pixelChange[0] |= kPixelChangeVertexVariant;
            hw->linkage.pending = 1;
            vertex->variantChanged = 0;
        }
    }
    if (!variant)
        return deferred;
    HRESULT status = RefreshVariantConstants(hw, &stage);
    if (FAILED(status))
        return status;
    UploadStageConstants(hw, &stage);
    stage.descriptorRefresh |= cil->vertexDescriptorRefresh;
    if ((stage.descriptorRefresh & vertex->usedSlots) || vertex->surfaceKey != stage.lastSurfaceKey) {
        stage.lastSurfaceKey = vertex->surfaceKey;
        cilValidateBoundSurfaces(cil, &stage, 0, &hw->cmdCursor);
    }
    cilUploadStageDescriptors(cil, &stage, &hw->cmdCursor);
    stage.descriptorRefresh &= ~vertex->usedSlots;
    cil->vertexDescriptorRefresh = 0;
    return deferred;
}

HRESULT BindGeometryStage(HardwareDevice *hw)
{
    HwStateTracking &st = hw->st;
    HwShaderProgram *geometry = hw->geometryPassThrough;
    HwStageRecord &stage = hw->geometryStage;
    stage.program = geometry;
    stage.shader = geometry ? geometry->shader : nullptr;
    if (!geometry || st.geometryChange == 0 ||
        (st.geometryChange == kGeometryChangeVertexShader && !stage.enabled))
        return S_OK;
    __CilShaderVariant *variant = nullptr;
    const HRESULT status = BindStageVariant(hw, &stage, 3, &variant);
    if (FAILED(status))
        return status;
    if (!(st.geometryChange & kGeometryChangeState) && !geometry->variantChanged)
        return S_OK;
    geometry->variantChanged = 0;
    // The pass-through stage is on exactly while its variant is not the base one.
    const uint32_t wanted = variant && variant != geometry->baseVariant ? 1 : 0;
    if (wanted != stage.enabled) {
        stage.enabled = wanted;
        Copy(hw, geometry->stageBlocks[wanted], geometry->stageBlockDwords[wanted]);
        uint32_t identity[2] = {0, 0};
        if (wanted)
            std::memcpy(identity, variant->identity, sizeof identity);
        std::memcpy(st.pixelKey.geometryIdentity, identity, sizeof identity);
        std::memcpy(&hw->linkage.key[kLinkGeometryIdentity], identity, sizeof identity);
        st.pixelChange[0] |= kPixelChangeGeometryVariant;
    }
    if (variant && variant->codeAllocation.handle) {
        Copy(hw, geometry->registerBlock, kGeometryBlockDwords);
        EmitVariantBlock(hw, variant, 24);
    }
    hw->linkage.pending = 1;
    return S_OK;
}

// The variant lookup names the geometry context in the stages' linkage
// state; the next stage reads its inputs from there, so a disabled stage
// must not stay named.
HRESULT CommitGeometryStage(HardwareDevice *hw)
{
    const HRESULT status = BindGeometryStage(hw);
    const HwStageRecord &stage = hw->geometryStage;
    ScVariantState &io = hw->linkageState.io;
    if (stage.shader)
        io.geometryContext = stage.enabled ? ContextOf(static_cast<__CilShader *>(stage.shader)) : nullptr;
    return status;
}

HRESULT CommitPixelStage(HardwareDevice *hw)
{
    __CilDevice *cil = hw->cil;
    HwStateTracking &st = hw->st;
    DeviceStateBlock *s = hw->shadow;
    HwShaderProgram *pixel = s->pixelShader;
    HwStageRecord &stage = hw->pixelStage;
    stage.program = pixel;
    stage.shader = pixel ? pixel->shader : nullptr;

    // The pixel output word: the colour-output override and, when a target's
    // colour path is validated again, the targets the shader writes.
    const bool override = (st.dsEmittedFlags & kDsRecordColorOverride) != 0;
    uint32_t word = (st.pixelOutputWord & ~0x200u) | (override ? 0x200 : 0);
    if (st.drawFlags.revalidateColor) {
        uint32_t targets = st.boundTargets & (pixel ? pixel->colorOutputMask : 0);
        if (!override)
            targets &= st.colorWritesEnabled;
        word = (word & ~0xFFu) | targets;
    }
    // A bound target whose written bit changed takes its address (or loses
    // it) again: its group ran before the word was known.
    // Their enable bits too: the walk read the word before it changed.
    const uint32_t written = (st.pixelOutputWord ^ word) & st.boundTargets & 0xFF;
    if (written) {
        MarkStateBits(hw, SG_RENDER_TARGETS, written);
        MarkStateBits(hw, SG_TARGET_ENABLE, written & 0xF);
    }
    st.pixelOutputWord = word;
    if (UpdateKeyWord(hw, &st.lastPixelOutputWord, word))
        st.drawFlags.outputMapRefresh = 1;
    if (!pixel)
        return S_OK;

    const bool shaderChanged = (st.pixelChange[0] & kPixelChangeShader) != 0;
    __CilShaderVariant *variant = pixel->variant;
    if (st.pixelChange[0] || st.pixelChange[1]) {
        PreparePixelVariantInputs(hw);
        const HRESULT status = BindStageVariant(hw, &stage, 12, &variant);
        if (FAILED(status))
            return status;
        if (shaderChanged) {
            Copy(hw, pixel->registerBlock, kPixelBlockDwords);
            if (ChipFlags(hw) & 0x300)
                cil->pixelOutputFlag = (cil->pixelOutputFlag & ~1u) | (pixel->outputFlags & 1);
        }
        if ((shaderChanged || pixel->variantChanged) && variant) {
            EmitVariantBlock(hw, variant, 33);
            st.drawFlags.outputMapRefresh = 1;
            std::memcpy(&hw->linkage.key[kLinkPixelIdentity], variant->identity, sizeof variant->identity);
            hw->linkage.pending = 1;
            pixel->variantChanged = 0;
        }
    }
    if (Chip14(hw) && (!st.boundTargets || !shaderChanged)) {
        // Block 22 register 0, bit 1 only.
        Put(hw, MakeRegisterWriteHeader(1, 22, 0));
        Put(hw, st.boundTargets && pixel->colorOutputMask ? 2 : 0);
        Put(hw, 2);
    }
    if (st.drawFlags.outputMapRefresh) {
        // The output list from the targets of the pixel output word; the
        // binding's state area holds the block that is copied.
        static_assert(kOutputMapDwords == kCilPixelStatePackets);
        CilOutputState outputs = {&stage, 0, st.pixelOutputWord & 0x3FF};
        cilMapShaderOutputs(&outputs);
        Copy(hw, stage.state, kOutputMapDwords);
    }
    if (!variant)
        return S_OK;
    const HRESULT status = RefreshVariantConstants(hw, &stage);
    if (FAILED(status))
        return status;
    UploadStageConstants(hw, &stage);
    stage.descriptorRefresh |= cil->pixelDescriptorRefresh;
    stage.textureRefresh[0] = (stage.descriptorRefresh | stage.textureRefresh[0]) & pixel->textureSlots;
    stage.textureRefresh[1] = 0;
    if (stage.textureRefresh[0] || (stage.descriptorRefresh & pixel->usedSlots) ||
        pixel->surfaceKey != stage.lastSurfaceKey) {
        stage.lastSurfaceKey = pixel->surfaceKey;
        cilValidateBoundSurfaces(cil, &stage, s->draw.count < 7, &hw->cmdCursor);
    }
    if (stage.textureRefresh[0] || stage.textureRefresh[1]) {
        // The program's texture operations read the units: the fixed fetch
        // a blit left on (block 13 register 0, bit 0) goes off with them.
        Put(hw, MakeRegisterWriteHeader(1, 13, 0));
        Put(hw, 0);
        Put(hw, 1);
        cilEmitTextureDescriptors(cil, &stage, &hw->cmdCursor);
        stage.samplerModeRefresh |= stage.lastSamplerModes;
        stage.textureRefresh[0] = stage.textureRefresh[1] = 0;
    }
    cilUploadStageDescriptors(cil, &stage, &hw->cmdCursor);
    stage.descriptorRefresh &= ~pixel->usedSlots;
    if (Chip14(hw) && (stage.samplerBanks.handle || stage.samplerBanks.gpuAddress)) {
        // The eight sampler banks, 256 bytes apart. Without their
        // allocation there is nothing to point at: addresses no patch gave
        // would make the kernel refuse the buffer.
        uint32_t *packet = hw->cmdCursor;
        for (uint32_t i = 0; i < 8 && stage.samplerBanks.handle; i++)
            AddAllocationListEntry(34, Cm(hw), packet, Allocation(stage.samplerBanks), i, 0, i * 256, i + 1);
        Put(hw, MakeRegisterPacketHeader(1, 8, 13, 44)); // block 13, registers 44-51
        for (uint32_t i = 0; i < 8; i++)
            Put(hw, stage.samplerBanks.gpuAddress + i * 256);
    }
    if (stage.samplerModeRefresh) {
        stage.lastSamplerModes = stage.samplerModeRefresh;
        cilEmitSamplerModes(cil, &stage, &hw->cmdCursor);
        stage.samplerModeRefresh = 0;
    }
    cil->pixelDescriptorRefresh = 0;
    return S_OK;
}

// ---- Bound surfaces, linkage and fixed-function block -------------------------------

void PrepareBoundSurfaces(HardwareDevice *hw)
{
    __CilDevice *cil = hw->cil;
    DeviceStateBlock *s = hw->shadow;
    for (uint32_t t = 0; t < kRenderTargets; t++) {
        const HwResource *target = s->renderTargets[t];
        const uint32_t sub = s->renderTargetSubresources[t];
        if ((cil->prepareTargetMask >> t & 1) && target && target->targetViews &&
            sub < target->record.subresourceCount && target->targetViews[sub])
            resPrepareRenderTargetForDraw(cil, static_cast<CilView *>(target->targetViews[sub]), t,
                                          &hw->cmdCursor);
    }
    cil->prepareTargetMask = 0;
    // A depth surface emitted again (after an internal pass that reset the
    // depth fast-clear registers, say) is prepared as one whose clear
    // state changed: its pending fast clear is told to the engine again.
    if (cil->prepareDepth || cil->depthFlags) {
        if (s->depthStencil && s->depthStencil->depthView)
            resPrepareDepthForDraw(cil, static_cast<CilView *>(s->depthStencil->depthView), &hw->cmdCursor);
        cil->prepareDepth = 0;
        cil->depthFlags = 0;
    }
    if (cil->multisampledTargets)
        resMarkTargetsWritten(cil);
    cil->lastMultisampledTargets = cil->multisampledTargets;
}

uint32_t *LinkageBlock(HardwareDevice *hw, int32_t index)
{
    return static_cast<uint32_t *>(hashItem(hw->linkage.cache, index));
}

HRESULT EmitFixedFunctionBlock(HardwareDevice *hw)
{
    HwStateTracking &st = hw->st;
    HwLinkage &link = hw->linkage;
    if (st.drawFlags.scratchGrew) {
        // A failed allocation leaves no buffer; the next growth tries again.
        st.scratch.buffer.requiredUnits = st.scratch.largest;
        cilEnsureScratchBuffer(hw->cil, &st.scratch.buffer, &hw->cmdCursor);
    }
    if (!link.pending)
        return S_OK;
    const uint32_t before = link.cache->count;
    int32_t index = -1;
    const uint32_t result = hashLookup(link.cache, link.key, &index);
    if (result != kHashFound && result != kHashAdded)
        return E_OUTOFMEMORY;
    // A cache past its limit keeps only entry 0: the block emitted last may
    // be gone, so the next one is written whole.
    if (link.cache->count < before + (result == kHashAdded ? 1 : 0) && link.lastEmitted != 0)
        link.lastEmitted = -1;
    uint32_t *block = LinkageBlock(hw, index);
    const bool added = result == kHashAdded;
    if (added) {
        std::memcpy(block, link.templateBlock, sizeof link.templateBlock);
        std::memcpy(block + kLinkageBlockDwords, link.key, sizeof link.key);
        const DeviceStateBlock *s = hw->shadow;
        const HwShaderProgram *geometry = hw->geometryStage.enabled ? hw->geometryPassThrough : nullptr;
        const CilLinkageBuild build = {s->vertexShader ? s->vertexShader->shader : nullptr,
                                       geometry ? geometry->shader : nullptr,
                                       s->pixelShader ? s->pixelShader->shader : nullptr,
                                       nullptr,
                                       block,
                                       block + kLinkageBlockDwords};
        if (cilBuildStageLinkage(&build, hw->cil) == E_OUTOFMEMORY)
            return E_OUTOFMEMORY;
    }
    if (index != link.lastEmitted || st.force || added) {
        // Forced, the block goes whole: against itself nothing would differ.
        if (link.lastEmitted < 0 || st.force)
            Copy(hw, block, kLinkageBlockDwords);
        else
            hw->cmdCursor = cilEmitChangedPackets(kLinkageBlockDwords, block,
                                                  LinkageBlock(hw, link.lastEmitted), hw->cmdCursor);
        link.lastEmitted = index;
    }
    link.pending = 0;
    return S_OK;
}

} // namespace

void FinishDrawState(HardwareDevice *hw)
{
    EndDrawShaderBinding(hw);
    __CilDevice *cil = hw->cil;
    HwStateTracking &st = hw->st;
    if (cil->drawSyncRequest & 1) {
        Put(hw, cil->drawSyncWord);
        cil->drawSyncSerial[0]++;
        FenceAndFlush(cil, 5, &hw->cmdCursor);
        cil->drawSyncSerial[1]++;
        FenceAndFlush(cil, 8, &hw->cmdCursor);
    } else if (cil->drawSyncRequest & 2) {
        cil->drawSyncSerial[1]++;
        FenceAndFlush(cil, 8, &hw->cmdCursor);
    }
    cil->drawSyncRequest = 0;
    st.vertexChange = st.geometryChange = st.pixelChange[0] = st.pixelChange[1] = 0;
    std::memset(&st.drawFlags, 0, sizeof st.drawFlags);
    st.layoutChange = 0;
    hw->dirtyAll = 0;
    if (st.force)
        engEmitPendingFences(cil, &hw->cmdCursor);
    engEmitPendingFlushes(cil, &hw->cmdCursor);
    cil->syncPending = (st.dsEmittedFlags & kDsRecordColorOverride) ? 1 : 0;
    if (hw->multiGpuMode) {
        st.lastGpuMask = Cm(hw)->targetMask;
        st.force = 0;
    }
}


bool UpdateKeyWord(HardwareDevice *hw, uint32_t *word, uint32_t value)
{
    const bool changed = *word != value || hw->st.force;
    *word = value;
    return changed;
}

void RunDirtyGroups(HardwareDevice *hw, const StateGroupRow *table)
{
    HwDirtyState &d = hw->st.dirty;
    for (uint32_t p = 0; p < d.passCount; p++) {
        HwPassList &list = d.passes[p];
        // The count is read again after every handler: a handler may append
        // groups, of later passes only (the table's invariant).
        for (uint32_t i = 0; i < list.count; i++) {
            const uint32_t group = list.order[i];
            table[group].handler(hw, list.masks[group]);
            list.masks[group] = 0;
        }
        list.count = 0;
    }
}

void DeriveRasterState(HardwareDevice *hw)
{
    HwStateTracking &st = hw->st;
    const DeviceStateBlock *s = hw->shadow;
    const uint32_t *rs = s->renderStates;
    const uint32_t cls = st.primitiveClass;
    const uint32_t fill = rs[kRsFillMode];

    // Antialiased lines.
    const bool lineClass = cls == 0 || cls == 2 || cls == 3 || cls == 9 || cls == 10;
    const bool aaLines =
        rs[kRsAntialiasedLineEnable] && rs[kRsAlphaBlendEnable] && (lineClass || (cls != 1 && fill == 2));
    uint32_t &main = st.pixelKey.main;
    if (aaLines != ((main & kPixelKeyAaLines) != 0) || st.force) {
        const HwResource *target = s->renderTargets[0];
        const uint32_t property = target ? target->targetFormatProperty & 3 : 0;
        main = (main & ~(kPixelKeyAaLines | kPixelKeyAlphaBlend | 3u << kPixelKeyTargetFormatShift)) |
               (aaLines ? kPixelKeyAaLines : 0) | (rs[kRsAlphaBlendEnable] ? kPixelKeyAlphaBlend : 0) |
               property << kPixelKeyTargetFormatShift;
        st.pixelChange[0] |= kPixelChangeAaLines;
        MarkStateDirty(hw, StateMark(SG_ANTIALIAS));
    }

    // Texture kill on alpha blend.
    if (hw->cil->options.QxGDW_D3D_TexKillOnAlphaBlend) {
        bool kill = false;
        if (!((DsFieldF(st.dsKey) & 0xD0) && (st.dsEmittedFlags & kDsRecordFlagA))) {
            const bool colour = IsOneOf(rs[kRsDestBlend], 2, 4, 6) && IsOneOf(rs[kRsBlendOp], 1, 3, 5);
            const bool alpha = !rs[kRsSeparateAlphaBlendEnable] || (IsOneOf(rs[kRsDestBlendAlpha], 2, 4, 6) &&
                                                                    IsOneOf(rs[kRsBlendOpAlpha], 1, 3, 5));
            kill = rs[kRsAlphaBlendEnable] && colour && alpha && __builtin_popcount(st.boundTargets) == 1;
        }
        if (kill != ((main & kPixelKeyTexKill) != 0) || st.force) {
            main = kill ? main | kPixelKeyTexKill : main & ~kPixelKeyTexKill;
            st.pixelChange[0] |= kPixelChangeTexKill;
        }
    }

    // Points.
    const bool triangleClass = (cls >= 4 && cls <= 8) || cls == 13 || cls == 14;
    const bool points = cls == 1 || (fill == 1 && triangleClass);
    if (points != ((st.vertexKey.main & kVertexKeyPoints) != 0) || st.force) {
        st.vertexKey.main =
            points ? st.vertexKey.main | kVertexKeyPoints : st.vertexKey.main & ~kVertexKeyPoints;
        st.vertexChange |= kVertexChangePoints;
        main = points ? main | kPixelKeyPoints : main & ~kPixelKeyPoints;
        st.pixelChange[0] |= kPixelChangePoints;
        uint32_t &flags = hw->linkage.key[kLinkFlags];
        flags = points ? flags | kLinkFlagPoints : flags & ~kLinkFlagPoints;
        hw->linkage.pending = 1;
    }

    // Pixel inputs the vertex shader does not write.
    const uint32_t unwritten =
        s->pixelShader ? s->pixelShader->inputMask & ~(s->vertexShader ? s->vertexShader->outputMask : 0) : 0;
    if (UpdateKeyWord(hw, &st.pixelKey.unwrittenInputs, unwritten))
        st.pixelChange[0] |= kPixelChangeInputs;

    MarkStateBits(hw, SG_TARGET_ENABLE, st.drawFlags.revalidateColor & 0xF);
}

HRESULT ValidateDrawState(HardwareDevice *hw, const StateGroupRow *table)
{
    // A device without runtime callbacks has no shadow and never draws; one
    // whose construction stopped early has no caches to validate into.
    if (!hw->shadow)
        return S_OK;
    if (!hw->cilCreated || !hw->cmdCursor || !hw->fetchCache || !hw->linkage.cache)
        return E_FAIL;
    PrepareDrawState(hw);
    if (hw->dirtyAll) {
        DeriveRasterState(hw);
        RunDirtyGroups(hw, table);
    }
    HRESULT status = EmitVertexFetchProgram(hw);
    if (SUCCEEDED(status))
        status = CommitVertexStage(hw);
    if (SUCCEEDED(status))
        status = CommitGeometryStage(hw);
    if (SUCCEEDED(status))
        status = CommitPixelStage(hw);
    if (FAILED(status))
        return status;
    // The groups the stage steps marked (targets whose written bit changed).
    if (hw->dirtyAll)
        RunDirtyGroups(hw, table);
    PrepareBoundSurfaces(hw);
    status = EmitFixedFunctionBlock(hw);
    if (FAILED(status))
        return status;
    FinishDrawState(hw);
    return S_OK;
}
