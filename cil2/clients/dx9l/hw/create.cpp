// Construction of the hardware device: the common-layer device, the kernel's
// shared records, the multi-GPU decision, the chip-image buffers, the tables
// and pools, the three built-in shader state groups, the start-up commands
// and the state buffer. The first failing step ends construction with its
// HRESULT; the caller's teardown runs Destroy on what was built.
#include <cstring>

#include "compiler/core/context.h"
#include "compress/companion.h"
#include "ddi/d3d9_device.h"
#include "device/device.h"
#include "hw/hw_device.h"
#include "hw/shader_objects.h"
#include "mm/mm.h"
#include "os/os.h"
#include "shader/startup.h"
#include "state/pending_services.h"
#include "state/state.h"
#include "wire/control_records.h"

namespace
{

constexpr uint32_t kGroupVertex = 0xfffe, kGroupInternal = 0xfffd, kGroupPixel = 0xffff;
constexpr uint32_t kClientOpenGL = 0x40000, kClientD3D9Core = 0x90000;
constexpr uint32_t kStartupDwords = 328, kStartupDwordsOther = 274;
constexpr uint32_t kChipImageEscapeWord = 0x08000000;
constexpr uint32_t kChipImageCopyKind = 144;

HRESULT HookRequest(__CmHook *self, __CmHookRequest *request)
{
    HardwareDevice *hw = static_cast<HwHook *>(self)->owner;
    HwPrivateRequest typed = {request->kind, request->count, request->pointer, nullptr};
    const HRESULT status = hwCall(hw, kHwPrivateRequest, reinterpret_cast<HwWord>(&typed));
    request->count = typed.value;
    return status;
}
constexpr __CmHookOps kHookOps = {nullptr, HookRequest};

uint32_t ChainGpuCount(__CilDevice *cil)
{
    uint32_t chain = 0;
    osReadOptionDefault(cil, 0, 0, u"QxGDW_VISTA_CHAIN_INFO", &chain);
    return chain >> 16 & 0xFF;
}

void DecideMultiGpu(HardwareDevice *hw, D3D9Device *device)
{
    __CilDevice *cil = hw->cil;
    CilRegOptions &o = cil->options;
    const uint32_t id = d3d9ProfileId(device->profile);
    uint32_t mode = 0;
    hw->presentIndex = 1;
    if (hw->gpuCount != 1) {
        hw->gpuCount = ChainGpuCount(cil);
        if (hw->gpuCount == 0)
            hw->gpuCount = 1;
    }
    if (hw->gpuCount > 1 && o.QxGDW_MultiG_Enable) {
        if (o.QxGDW_MultiG_ForceDefaultMode)
            mode = id == 55 ? 0 : o.QxGDW_MultiG_DefaultMode;
        else
            mode = d3d9MultiGpuModeWord(device->profile) & 3;
    }
    if (mode != 0) {
        hw->modeFlags = (hw->modeFlags & ~2u) | 0x11;
        hw->multiGpuActive = 1;
        o.QxGDW_D3D_SwCulling = 0;
        o.QxGDW_D3D_EnableTMPBuffer = 0;
        if (cilDeviceChipCode(cil) == kCilChip16 && cil->chip->revisionBit == 0x10000 && mode == 1 &&
            id == 271)
            o.QxGDW_SAutoClear = 0;
    }
    hw->multiGpuMode = mode;
    cil->multiGpuMode = mode;
    device->multiGpuMode = mode;
}

__CilHashTable *Table(uint32_t itemSize, uint32_t keyLength, uint32_t buckets, uint32_t initial,
                      uint32_t flags)
{
    HashCreateParams params = {};
    params.itemSize = itemSize;
    params.keyLength = keyLength;
    params.bucketCount = buckets;
    params.initialCapacity = initial;
    params.flags = flags;
    return hashCreate(&params);
}

HRESULT CreateStage(HardwareDevice *hw, HwStageRecord *stage, uint32_t type, D3D9StageConstants *constants)
{
    stage->type = type;
    stage->build = &hw->build;
    stage->constants = constants;
    stage->linkage = &hw->linkageState;
    return cilInitStageBinding(hw->cil, stage);
}

// Sends a class 1 record on GPU context 0; the first answer word, or 0.
uint32_t AnswerWord(HardwareDevice *hw, uint32_t code)
{
    QxgmEscapeRecord record;
    return d3d9DeviceEscape(hw->device, code, 0, 0, &record) == S_OK ? record.Result[0] : 0;
}

// The compiler clears what it needs cleared: its blocks come uncleared.
LONG CompilerAllocate(ULONG size, ULONG tag, void **block)
{
    return osAllocMemUncleared(size, tag, block) == kOsOk ? 0 : 1;
}

LONG CompilerGrow(void **array, ULONG *capacity, ULONG step, ULONG elementSize)
{
    return LONG(osGrowArrayUncleared(array, reinterpret_cast<uint32_t *>(capacity), step, elementSize));
}

bool ProfileBit(uint64_t flags, uint32_t bit)
{
    return (flags >> bit & 1) != 0;
}

void *TakeSlotRecord(void *pool)
{
    return smallPoolAlloc(static_cast<SmallPool *>(pool));
}

void GiveSlotRecord(void *pool, void *record)
{
    smallPoolFree(static_cast<SmallPool *>(pool), record);
}

} // namespace

void hwFillCompileOptions(HardwareDevice *hw)
{
    __CilDevice *cil = hw->cil;
    ScOptions &o = hw->compiler;
    const uint64_t flags = d3d9ProfileFlags(hw->device->profile);
    const uint32_t id = d3d9ProfileId(hw->device->profile);
    const uint32_t chip = cilDeviceChipCode(cil);
    const uint32_t revision = cil->chip ? cil->chip->revisionBit : 0;
    o.interfaceLevel = 9;
    o.clientCode = SC_CLIENT_D3D9;
    cilSetCompilerChipLimits(cil, &o);
    o.allocate = CompilerAllocate;
    o.free = osFreeMem;
    o.grow = CompilerGrow;
    // Every optimisation the two option words allow, less those the
    // application's profile turns off.
    uint64_t mask = uint64_t(cil->options.QxDW_Compiler_Opt_H) << 32 | cil->options.QxDW_Compiler_Opt_L;
    if (ProfileBit(flags, 20))
        mask &= ~(1ull << 58);
    if (ProfileBit(flags, 33))
        mask &= ~(1ull << 61);
    if (id == 192 && chip == kCilChip16 && revision == 0x10000)
        mask &= ~(1ull << 58);
    if (ProfileBit(flags, 19))
        mask &= ~(1ull << 8);
    o.optL = ULONG(mask);
    o.optH = ULONG(mask >> 32);
    o.chipCode = chip;
    o.chipFeatures = revision;
    o.reserved1 = 0;
    o.shaderNumberLimit = cil->options.QxGDW_Turnoff_OPT_From_Shader_NO;
    o.clientFlags = UCHAR((ProfileBit(flags, 9) ? 0x2 : 0) | (ProfileBit(flags, 23) ? 0x4 : 0) |
                          (ProfileBit(flags, 15) ? 0x10 : 0) | (id == 69 ? 0x40 : 0));
    // The slot records come from the device's pool, which hands out blocks
    // of the record's size and takes its own lock.
    hw->recordPool = {hw->smallPool, nullptr, TakeSlotRecord, GiveSlotRecord, nullptr, nullptr};
    o.recordPool = hw->smallPool ? &hw->recordPool : nullptr;
}

void hwInitRecord(HardwareDevice *hw, const HwMethodTable *methods)
{
    std::memset(static_cast<void *>(hw), 0, sizeof *hw);
    hw->methods = methods;
    hw->hook.ops = &kHookOps;
    hw->hook.owner = hw;
}

uint32_t hwChipImageBytes(const HardwareDevice *hw)
{
    return cilDeviceChipCode(hw->cil) == kCilChip14 ? 0x4200 : 0x3000;
}

HRESULT CreateChipImageBuffers(HardwareDevice *hw)
{
    // The kernel may offer a buffer of its own; the driver always makes its
    // own, so that no address of a kernel reply is ever written through.
    uint32_t escape[4] = {kChipImageEscapeWord, 0, 0, 0};
    const __CilEscapeRequest request = {&hw->device->cm, 0, 0, escape, sizeof escape};
    SendEscape(&request);

    const uint32_t bytes = hwChipImageBytes(hw);
    __CilAllocRequest first = {};
    first.size = bytes;
    first.flags = 0x13;
    first.allocKind = kHwChipImageKind;
    first.target = &hw->chipImage[0];
    HRESULT status = cilCreateAllocation(&first, hw->cil);
    if (FAILED(status))
        return status;
    if (hw->gpuCount > 1) {
        __CilAllocRequest copy = {};
        copy.size = bytes;
        copy.flags = 0x11;
        copy.placement = 4;
        copy.allocKind = kChipImageCopyKind;
        copy.target = &hw->chipImage[1];
        status = cilCreateAllocation(&copy, hw->cil);
        if (FAILED(status))
            return status;
    }
    __CmDevice &cm = hw->device->cm;
    for (uint32_t i = 0; i < cm.contextCount; i++)
        cmResetBuffer(cm.contexts[i]);
    return cmSetAllContextsMode(&cm, 1);
}

HRESULT CreateHwDevice(const HwCreateParams *params, HardwareDevice *hw)
{
    D3D9Device *device = params->device;
    hw->interfaceVersion = params->interfaceVersion;
    hw->osVersion = params->osVersion;
    hw->device = device;
    hw->clientCode = params->clientCode;
    hw->callbacks = params->callbacks;
    hw->shadow = params->shadow;
    if (hw->shadow)
        hw->shadow->draw.instanceCount = 1; // stream 0 carries no instance data yet
    hw->cil = reinterpret_cast<__CilDevice *>(reinterpret_cast<uint8_t *>(hw) + kHwRecordBytes);
    hw->gpuCount = params->gpuCount;
    hw->gpuMask = (1u << params->gpuCount) - 1;

    __CilCreateParams create = {};
    create.clientCode = params->clientCode;
    create.frontEndWords[0] = params->interfaceVersion;
    create.frontEndWords[1] = params->osVersion;
    create.frontEndWords[2] = params->zeroWord;
    create.cm = params->noCallbacks ? nullptr : &device->cm;
    create.adapterInfo = params->adapterInfo;
    create.optionBlock = params->settings;
    create.gpuCount = params->gpuCount;
    create.memory = hw->cil;
    HRESULT status = cilCreateDevice(&create);
    if (FAILED(status))
        return status;
    hw->cilCreated = 1;
    __CilDevice *cil = hw->cil;
    if (cil->cm)
        device->cm.options = &cil->options;

    if (cil->cm)
        cil->kernelSharedRecord = AnswerWord(hw, 26);
    if (d3d9ProfileId(device->profile) == 36)
        cil->options.QxGDW_DirectSysmemAccess = 0;
    if (params->chipBlock)
        *params->chipBlock = cil->chipLimits;
    if (params->settingsRecord)
        *params->settingsRecord = &cil->options;
    if (params->cilGpuCount)
        *params->cilGpuCount = cil->gpuCount;

    DecideMultiGpu(hw, device);
    if (params->noCallbacks)
        return status;

    hw->chainInfo = ChainGpuCount(cil);
    cil->chainInfo = hw->chainInfo;
    status = CreateChipImageBuffers(hw);
    if (FAILED(status))
        return status;
    hw->depthStencilCache = Table(kDsEntryBytes, 8, 8, 128, 0);
    if (!hw->depthStencilCache)
        return E_OUTOFMEMORY;
    // The pool first: the options name it.
    hw->smallPool = smallPoolCreate(sizeof(ScIoSlot));
    if (!hw->smallPool)
        return E_OUTOFMEMORY;
    hwFillCompileOptions(hw);
    hw->build.compiler = &hw->compiler;
    cilInitDefault3DState(&hw->linkage, cil);
    hw->linkage.state = &hw->linkageState;
    hw->linkage.compiler = hw->build.compiler;
    hw->linkage.cache = Table((kLinkageBlockDwords + kLinkWords) * 4, kLinkWords * 4, 16, 128, 0);
    hw->fetchCache = Table(sizeof(HwFetchEntry), 16, 1, 128, kHashReportFull);
    if (!hw->linkage.cache || !hw->fetchCache)
        return E_OUTOFMEMORY;
    hw->dirtyAll = -1;
    DeviceStateBlock *shadow = hw->shadow;
    status = CreateStage(hw, &hw->vertexStage, kGroupVertex, shadow ? &shadow->vertexConstants : nullptr);
    if (SUCCEEDED(status))
        status = CreateStage(hw, &hw->geometryStage, kGroupInternal, nullptr);
    if (SUCCEEDED(status))
        status = CreateStage(hw, &hw->pixelStage, kGroupPixel, shadow ? &shadow->pixelConstants : nullptr);
    if (FAILED(status))
        return status;

    __CmDevice &cm = device->cm;
    cm.targetMask = hw->gpuMask; // every GPU receives the start-up commands
    const uint32_t code = hw->clientCode;
    status = BeginHwCommands(hw, code == kClientOpenGL || code == kClientD3D9Core || code == kClientD3D9
                                     ? kStartupDwords
                                     : kStartupDwordsOther);
    if (FAILED(status))
        return status;
    status = cilEmitStartupState(cil, &hw->vertexStage, &hw->geometryStage, &hw->pixelStage, &hw->cmdCursor);
    const HRESULT ended = EndHwCommands(hw);
    if (FAILED(status))
        return status;
    if (FAILED(ended))
        return ended;
    InitStatePasses(hw);
    status = CreateGeometryPassThrough(hw);
    if (FAILED(status))
        return status;
    hw->geometryStage.shader = hw->geometryPassThrough->shader;
    status = cilCreateStateBuffer(cil);
    if (FAILED(status))
        return status;
    if (cil->options.QxGDW_D3D_TextureCompress) {
        status = cilCreateCompressionImage(cil);
        if (FAILED(status))
            return status;
    }
    MarkAllStateDirty(hw);
    // A multi-GPU device counts every key as changed until its first draw.
    if (hw->multiGpuMode != 0)
        hw->st.force = 1;
    cm.targetMask = 1;
    if (hw->multiGpuMode != 0)
        for (uint32_t i = 0; i < hw->gpuCount && i < kMaxGpuContexts; i++) {
            status = cilCreateFenceMemory(cil, &cm.crossGpuFences[i], i);
            if (FAILED(status))
                return status;
        }
    // The fence memory starts at 0: the first cross-GPU fence is 1, so that
    // no wait counts as passed before its fence was written.
    cm.crossGpuFenceCounter = 1;
    for (CilCounterQuery *&request : hw->counterSampleRequests)
        request = nullptr;
    cil->escape23Reply = AnswerWord(hw, 23);
    return S_OK;
}
