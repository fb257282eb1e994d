// The hardware context of a GL context: creation over its own common-layer
// device with its shader-compiler block, make-current onto the WGL index's
// command-manager record, lose-current and destruction. Steps that reach the
// texture storage, stream buffers, drawable surfaces, state translation and
// fixed-function code are named placeholders until those exist.
#include "hw/hw_context.h"
#include "hw/buffers.h"
#include "hw/drawables.h"
#include "hw/render_targets.h"

#include <atomic>
#include <cstring>

#include "blit/blit.h"
#include "os/os.h"
#include "shaders/arb/programs.h"
#include "wgl/wgl.h"

namespace
{

std::atomic<uint32_t> g_liveContexts{0};
__WglSharedLock g_stateLock; // __glHwStateLock

#define HW_STEP_NOT_BUILT(name) WGL_NOT_BUILT(name)

// The chip constants' words the compile options take: the pixel, vertex and
// geometry definition limits and the pixel input limit.
constexpr uint32_t kCompilerLimitWords[8] = {10, 11, 12, 6, 7, 8, 13, kCilLimitCode14Zero};
// The program whose chips lose capability bit 1 for the compiler.
constexpr uint32_t kProfileNoCapabilityBit1 = 97;
// The linkage cache: a 940-byte block and its 52-byte key per entry.
constexpr HashCreateParams kLinkageCache = {992, 52, 16, 64, kHashGrowWhenFull};
constexpr uint32_t kCommandTemplate[4] = {3, 0x25002C01, 0, 0x7FFFFFFF};
constexpr uint32_t kStageTypes[3] = {kCilStageVertex, kCilStageGeometry, kCilStagePixel};

LONG CompilerAllocate(ULONG size, ULONG tag, void **block)
{
    return osAllocMem(size, tag, block) == kOsOk ? 0 : 1;
}

LONG CompilerGrow(void **array, ULONG *capacity, ULONG step, ULONG elementSize)
{
    return LONG(osGrowArray(array, reinterpret_cast<uint32_t *>(capacity), step, elementSize));
}

void FillCompilerOptions(__GlHwContext *hw)
{
    const __CilDevice &cil = hw->device.cil;
    ScOptions &o = hw->compiler.options;
    o.interfaceLevel = kGlHwCompilerVersion;
    o.clientCode = SC_CLIENT_OPENGL;
    ULONG *limits[8] = {&o.psFloatConstCount, &o.psBoolConstCount, &o.psIntConstCount,   &o.vsFloatConstCount,
                        &o.vsBoolConstCount,  &o.vsIntConstCount,  &o.gsFloatConstCount, &o.psInputLimit};
    const uint32_t *words = cil.chipLimits ? cil.chipLimits->words : nullptr;
    for (uint32_t i = 0; i < 8; i++)
        *limits[i] = words ? words[kCompilerLimitWords[i]] : 0;
    const uint32_t features = words ? words[kCilLimitFlags] : 0;
    o.featureByte = UCHAR((features >> 2 & 1) | (features >> 5 & 1) << 1 | (features >> 1 & 1) << 2);
    o.allocate = CompilerAllocate;
    o.free = osFreeMem;
    o.grow = CompilerGrow;
    o.optL = cil.options.QxDW_Compiler_Opt_L;
    o.optH = cil.options.QxDW_Compiler_Opt_H;
    o.chipCode = cil.chip ? cil.chip->chipCode : 0;
    o.chipFeatures = cil.chip ? cil.chip->featureFlags : 0;
    const __GlAppWorkarounds *w = hw->device.workarounds;
    if (w && w->profile && w->profile->appId == kProfileNoCapabilityBit1)
        o.chipFeatures &= ~(1u << 1);
    o.shaderNumberLimit = cil.options.QxGDW_Turnoff_OPT_From_Shader_NO;
}

} // namespace

bool __glHwInitCompilerBlock(__GlHwContext *hw)
{
    __GlHwCompilerBlock &c = hw->compiler;
    __CilDevice *cil = &hw->device.cil;
    FillCompilerOptions(hw);
    c.cache = hashCreate(&kLinkageCache);
    if (!c.cache)
        return false;
    for (uint32_t i = 0; i < 3; i++) {
        c.stages[i].type = kStageTypes[i];
        if (FAILED(cilInitStageBinding(cil, &c.stages[i]))) {
            __glHwTermCompilerBlock(hw);
            return false;
        }
    }
    for (uint32_t(&t)[4] : c.templates)
        std::memcpy(t, kCommandTemplate, sizeof t);
    if (cilDeviceChipCode(cil) == kCilChip14) {
        c.sharedBlock = hw->os.allocateArray(nullptr, 1, kGlHwSharedStageBytes);
        if (!c.sharedBlock) {
            __glHwTermCompilerBlock(hw);
            return false;
        }
    }
    return true;
}

void __glHwTermCompilerBlock(__GlHwContext *hw)
{
    __GlHwCompilerBlock &c = hw->compiler;
    for (__CilStageBinding &stage : c.stages)
        cilDestroyStageBinding(&hw->device.cil, &stage);
    std::memset(c.stages, 0, sizeof c.stages);
    if (c.sharedBlock)
        hw->os.free(nullptr, c.sharedBlock);
    c.sharedBlock = nullptr;
    hashDestroy(c.cache);
    c.cache = nullptr;
}

uint32_t __glHwLiveContextCount()
{
    return g_liveContexts.load();
}

namespace
{

// Gives back what a creation made so far; the record of the hardware
// context is cleared from the procedure table.
uint32_t CreationFailed(__GlContext *gc, __GlHwContext *hw)
{
    __glHwReleasePixelPaths(gc, hw);
    hwFreeContextResources(gc, &hw->resources);
    __glHwTermQueryState(gc);
    __glHwTermTclState(&hw->tcl);
    __glHwTermCompilerBlock(hw);
    __glHwTermFfVertexState(hw);
    __glHwDestroyFragmentState(hw);
    __glHwTermStateArea(hw);
    hashDestroy(hw->shaderBinaries);
    __glHwTermDevice(&hw->device);
    gc->os.free(gc, hw);
    gc->hwProcs.slot[kGlHwContextWord] = nullptr;
    return 0;
}

} // namespace

uint32_t __glHwCreateContext(__GlContext *gc)
{
    auto *hw = static_cast<__GlHwContext *>(gc->os.allocateArray(gc, 1, sizeof(__GlHwContext)));
    if (!hw)
        return 0;
    gc->hwProcs.slot[kGlHwContextWord] = reinterpret_cast<__GlHwProc>(hw);
    hw->os = gc->os;
    if (!__glHwInitDevice(&hw->os, &hw->device)) {
        gc->os.free(gc, hw);
        gc->hwProcs.slot[kGlHwContextWord] = nullptr;
        return 0;
    }
    __glHwInitContextProcs(gc);
    for (float &h : hw->halves)
        h = 0.5f;
    hw->one = 1.0f;
    hw->constants = hw->halves;
    hw->word31 = 31;
    hw->initialised = 0;
    if (!__glHwInitCompilerBlock(hw))
        return CreationFailed(gc, hw);
    if (!__glHwInitStateArea(hw, glDriver.family ? glDriver.family : cilDeviceChipCode(&hw->device.cil)))
        return CreationFailed(gc, hw);
    // The render procedures exist for chip codes 12, 13, 14 and 16 only.
    __glHwInitDrawState(hw);
    if (!hw->draw.tables)
        return CreationFailed(gc, hw);
    gpuInitMode(&hw->multiGpu, hw->device.multiGpu ? hw->device.gpuCount : 1);
    hw->draw.followsTargetMask = uint8_t(hw->multiGpu.alternateFrames);
    // Without its pools the context draws on (they stay empty).
    hwInitDrawPools(gc, &hw->resources);
    HW_STEP_NOT_BUILT("the draw-state words, vertex streams and TCL state");
    __glHwFfVsPartProc = __glHwGenFixedFunctionVsPart;
    if (!__glHwInitFfVertexState(hw))
        return CreationFailed(gc, hw);
    hw->shaderState.ffVs.noConstantAttributes = glDriver.workarounds.flags & kGlWorkaroundNoConstantAttributes;
    if (!__glHwInitTclState(&hw->tcl))
        return CreationFailed(gc, hw);
    if (!__glHwCreateFragmentState(gc, hw))
        return CreationFailed(gc, hw);
    // The replacement applies to its two profiled applications only.
    hw->programOptions = kGlHwProgramBuiltinFragment;
    __glHwInitArbDefaultPrograms(gc);
    hw->shaderBinaries = __glShaderBinaryTableCreate();
    if (!hw->shaderBinaries)
        return CreationFailed(gc, hw);
    if (hw->device.workarounds) {
        hw->device.workarounds->flags = glDriver.workarounds.flags;
        hw->device.workarounds->flags2 = glDriver.workarounds.flags2;
    }
    __glHwEnableExtensions(gc, hw);
    __glHwCreateDefaultTextureRecords(gc, hw);
    gc->os.initLock(&g_stateLock);
    g_liveContexts++;
    return 1;
}

namespace
{

// The hardware context lets go of its index record: the record keeps the
// driver-wide device's options, and the context falls back to the
// driver-wide record.
void DetachIndexRecord(__GlHwContext *hw)
{
    __GlCmRecord *record = hw->device.cm;
    if (record && record != glDriver.driverCm) {
        record->head.options = &__glDriverState.hw.cil.options;
        record->head.profile = __glDriverState.hw.cil.profile;
        __glHwDetachCmRecord(&hw->device, record);
    }
    hw->device.cm = glDriver.driverCm;
    hw->device.cil.cm = &glDriver.driverCm->head;
}


// The first make-current: the device's state allocation, written on every
// GPU, and the context's start-up state.
bool FirstMakeCurrent(__GlHwContext *hw)
{
    HW_STEP_NOT_BUILT("the pixel-format conversion state");
    __CmDevice &head = hw->device.cm->head;
    const uint32_t savedMask = head.targetMask;
    head.targetMask = hw->device.allGpuMask;
    const HRESULT status = cilCreateStateBuffer(&hw->device.cil);
    const bool started = SUCCEEDED(status) && __glHwEmitContextStartState(hw);
    head.targetMask = savedMask;
    if (!started)
        return false;
    HW_STEP_NOT_BUILT("the context resources' first objects");
    __glHwResetStateTracking(hw);
    hw->initialised = 1;
    return true;
}

} // namespace

uintptr_t hwMakeCurrent(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw->initialised && !hw->device.syncSurfaceId) {
        hw->device.syncSurfaceId = __glHwCreateSyncSurface(&hw->device);
        if (hw->device.syncSurfaceId)
            glDriver.driverCm->syncSurfaceId = hw->device.syncSurfaceId;
    }
    const uint32_t index = uint32_t(gc->wglIndex);
    if (index == 0 || index >= kGlCmMaxIndexes)
        return 0;
    if (!__glHwIndexCmRecord(index) && !__glHwCreateIndexCmRecord(index))
        return 0;
    __GlCmRecord *record = __glHwIndexCmRecord(index);
    __glHwAttachCmRecord(&hw->device, record);
    hw->device.cil.cm = &record->head;
    record->head.options = &hw->device.cil.options;
    record->head.profile = hw->device.cil.profile;
    __glHwResetCmContexts(record);
    // The index's stream buffers; a failure leaves its slot empty for the
    // next make-current.
    if (!__glHwCreateStreamBuffers(gc, hw)) {
        DetachIndexRecord(hw);
        return 0;
    }
    __glHwUpdateDrawableSurfaces(gc);
    hw->hwDirty |= kGlHwDirtyMakeCurrent;
    if (!hw->initialised && !FirstMakeCurrent(hw)) {
        DetachIndexRecord(hw);
        return 0;
    }
    HW_STEP_NOT_BUILT("__glHwTrackDrawableSurfaces");
    return 1;
}

uintptr_t hwLoseCurrent(__GlContext *gc, uintptr_t flush, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (flush) {
        // Making the drawable idle ends with a flush of every GPU context;
        // what the context wrote is submitted before its record goes.
        __glHwSyncDrawableFor(gc, gc->drawDrawable);
    }
    DetachIndexRecord(hw);
    HW_STEP_NOT_BUILT("__glHwUntrackDrawableSurfaces");
    return 1;
}

uintptr_t __glHwDestroyContext(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw)
        return 1;
    gc->os.deleteLock(&g_stateLock);
    DetachIndexRecord(hw);
    cilReleaseStateBuffer(&hw->device.cil);
    __glHwReleaseDeviceStreamBuffers(hw);
    __glHwTermCapture(hw, gc);
    __glHwTermTransformFeedback(hw);
    HW_STEP_NOT_BUILT("the release of the vertex streams and context resources");
    hwFreeContextResources(gc, &hw->resources);
    __glHwReleaseBlackTextures(hw);
    hashDestroy(hw->shaderBinaries);
    hw->shaderBinaries = nullptr;
    __glHwTermTclState(&hw->tcl);
    __glHwTermFfVertexState(hw);
    __glHwDestroyFragmentState(hw);
    __glHwTermStateArea(hw);
    __glHwReleasePassThroughGs(hw);
    __glHwTermCompilerBlock(hw);
    __glHwTermDevice(&hw->device);
    gc->os.free(gc, hw);
    gc->hwProcs.slot[kGlHwContextWord] = nullptr;
    g_liveContexts--;
    return 1;
}
