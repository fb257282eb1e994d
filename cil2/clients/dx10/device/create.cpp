// Initialisation of the hardware device: the common-layer device, the
// linked-frame count, the chip-image buffer, the tables and pools, the
// compiler options, the default 3D state and the three stage records, the
// start-up commands, the internal buffer and the state buffer. The first
// failing step ends it with its HRESULT; the caller then runs Destroy on
// what was built, which skips whatever is absent.
#include <cstring>

#include "device/hw_device10.h"
#include "device/linked/linked_gpus.h"
#include "mm/mm.h"
#include "os/os.h"
#include "util/block_pool.h"
#include "util/hash_table.h"
#include "wire/control_records.h"

namespace
{

constexpr uint32_t kChipImageEscapeWord = 0x08000000;

HRESULT HookRequest(__CmHook *self, __CmHookRequest *request)
{
    HardwareDevice10 *hw = static_cast<Hw10Hook *>(self)->owner;
    Hw10PrivateRequest typed = {request->kind, request->count, request->pointer};
    Hw10Args args = {};
    args.word[0] = reinterpret_cast<Hw10Word>(&typed);
    const HRESULT status = hw10Call(hw, kHw10PrivateRequest, &args);
    request->count = typed.count;
    return status;
}
constexpr __CmHookOps kHookOps = {nullptr, HookRequest};

__CilHashTable *Table(uint32_t itemSize, uint32_t keyLength, uint32_t initial, uint32_t buckets)
{
    HashCreateParams params = {};
    params.itemSize = itemSize;
    params.keyLength = keyLength;
    params.initialCapacity = initial;
    params.bucketCount = buckets;
    params.flags = 0;
    return hashCreate(&params);
}

LONG CompilerAllocate(ULONG size, ULONG tag, void **block)
{
    return osAllocMem(size, tag, block) == kOsOk ? 0 : 1;
}

LONG CompilerGrow(void **array, ULONG *capacity, ULONG step, ULONG elementSize)
{
    return LONG(osGrowArray(array, reinterpret_cast<uint32_t *>(capacity), step, elementSize));
}

// Profile ids and flag bits that turn compiler optimisations off.
constexpr uint32_t kProfileKeepsFlagBit = 4, kProfileNoSwizzleBit = 19;
constexpr uint32_t kProfileNoOptH6 = 238, kProfileNoOptH2 = 63, kProfileNoOptL11 = 80;

HRESULT InitStage(HardwareDevice10 *hw, uint32_t index, uint32_t type)
{
    __CilStageBinding &stage = hw->stages[index];
    stage.type = type;
    return cilInitStageBinding(hw->cil, &stage);
}

} // namespace

uint32_t hw10ChipImageBytes(const HardwareDevice10 *hw)
{
    return cilDeviceChipCode(hw->cil) == kCilChip14 ? 0x4200 : 0x3000;
}

uint32_t QueryLinkedFrameCount(HardwareDevice10 *hw)
{
    uint32_t count = 0;
    if (d3d10DeviceEscape(hw->device, 12, 0, 0, &count) != S_OK || count == 0)
        return 1;
    return count;
}

void hw10FillCompilerOptions(HardwareDevice10 *hw)
{
    __CilDevice *cil = hw->cil;
    ScOptions &o = hw->compiler;
    const __CilAppProfile *profile = hw->device->profile;
    const uint32_t id = d3d10ProfileId(profile);
    const uint32_t flags = d3d10ProfileWord(profile, kProfFlagsWord);
    o.interfaceLevel = hw->ddiKind;
    o.clientCode = SC_CLIENT_D3D10;
    cilSetCompilerChipLimits(cil, &o);
    o.allocate = CompilerAllocate;
    o.free = osFreeMem;
    o.grow = CompilerGrow;
    // The option masks, less what the application's profile turns off.
    uint32_t optL = cil->options.QxDW_Compiler_Opt_L, optH = cil->options.QxDW_Compiler_Opt_H;
    hw->profileFlag = (hw->profileFlag & ~1u) | (flags >> kProfileKeepsFlagBit & 1);
    if (id == kProfileNoOptH6)
        optH &= ~(1u << 6);
    if (flags >> kProfileNoSwizzleBit & 1)
        optL &= ~(1u << 8);
    if (id == kProfileNoOptH2)
        optH &= ~(1u << 2);
    o.optL = optL;
    o.optH = optH;
    o.chipCode = cil->chip ? cil->chip->chipCode : 0;
    o.chipFeatures = cil->chip ? cil->chip->featureFlags : 0;
    o.reserved1 = 0;
    o.shaderNumberLimit = cil->options.QxGDW_Turnoff_OPT_From_Shader_NO;
    hw->compilerRef = &hw->compiler;
}

HRESULT CreateChipImageBuffer(HardwareDevice10 *hw)
{
    // The kernel driver may answer with a buffer of its own; the driver always
    // makes its own, so that no address of a kernel reply is ever used.
    uint32_t escape[4] = {kChipImageEscapeWord, 0, 0, 0};
    const __CilEscapeRequest request = {&hw->device->cm, 0, 0, escape, sizeof escape};
    if (SendEscape(&request) != S_OK)
        return E_FAIL;

    __CilAllocRequest image = {};
    image.size = hw10ChipImageBytes(hw);
    image.flags = kCilAllocNotForManager;
    image.allocKind = kHw10ChipImageKind;
    image.target = &hw->chipImage[0];
    const HRESULT status = cilCreateAllocation(&image, hw->cil);
    if (FAILED(status))
        return status;
    // One GPU: the linked adapter's copy buffer is not needed.
    __CmDevice &cm = hw->device->cm;
    if (hw->multiGpu)
        ResetLinkedContexts(hw);
    else
        cmResetBuffer(cm.contexts[0]);
    return cmSetAllContextsMode(&cm, 1);
}

HRESULT InitHwDevice(HardwareDevice10 *hw, const HardwareDevice10CreateRecord *create)
{
    Device10 *device = create->device;
    __CmDevice &cm = device->cm;
    hw->shadow = create->shadow;
    hw->device = device;
    hw->ddiKind = create->ddiKind > 11 ? 11 : create->ddiKind;
    hw->cil = reinterpret_cast<__CilDevice *>(reinterpret_cast<uint8_t *>(hw) + kHardwareDevice10Bytes);
    hw->hook.ops = &kHookOps;
    hw->hook.owner = hw;
    cm.hook = &hw->hook;
    cm.targetMask = 1;

    // Linked GPUs: the common-layer device keeps per-GPU state for each
    // (one GPU when the linked contexts could not be made).
    const bool linked = SUCCEEDED(InitLinkedGpus(hw));

    __CilCreateParams params = {};
    params.clientCode = kClientD3D10;
    params.frontEndWords[0] = hw->ddiKind;
    params.frontEndWords[1] = create->osVersion;
    params.frontEndWords[2] = create->zero;
    params.cm = &cm;
    params.adapterInfo = create->adapterInfo;
    params.optionBlock = create->settings;
    params.gpuCount = linked ? cm.contextCount : 1;
    params.memory = hw->cil;
    HRESULT status = cilCreateDevice(&params);
    if (FAILED(status))
        return status;
    hw->cilCreated = 1;
    __CilDevice *cil = hw->cil;
    void *draw = nullptr;
    if (osAllocMem(sizeof(DrawBindings10), 0x77617264, &draw) != kOsOk)
        return E_OUTOFMEMORY;
    hw->draw = static_cast<DrawBindings10 *>(draw);
    hw->draw->frameNumber = 1;
    cm.options = &cil->options;

    // Escape {1, 21} hands the kernel driver these eight settings words.
    *create->kernelDeviceData = reinterpret_cast<uint8_t *>(cil->options.adapterSettings);
    hw->linkedFrameCount = QueryLinkedFrameCount(hw);
    if (hw->multiGpu) {
        status = ChooseLinkedGpuMode(hw);
        if (FAILED(status))
            return status;
    }

    hw->initialised = 1;
    CreateChipImageBuffer(hw); // without it, batches carry no chip-image reference

    hw->stateObjects = Table(148, 8, 128, 8);
    if (!hw->stateObjects)
        return E_OUTOFMEMORY;
    hw10FillCompilerOptions(hw);
    hw->smallPool = smallPoolCreate();
    if (!hw->smallPool)
        return E_OUTOFMEMORY;
    if (d3d10ProfileId(device->profile) == kProfileNoOptL11)
        hw->compiler.optL &= ~(1u << 11);

    cilInitDefault3DState(&hw->defaultState, cil);
    hw->defaultStateCompiler = &hw->compiler;
    hw->defaultState.cache = Table(992, 52, 128, 16);
    if (!hw->defaultState.cache)
        return E_OUTOFMEMORY;
    status = InitStage(hw, kStageVertex10, kCilStageVertex);
    if (SUCCEEDED(status))
        status = InitStage(hw, kStageGeometry10, kCilStageGeometry);
    if (SUCCEEDED(status))
        status = InitStage(hw, kStagePixel10, kCilStagePixel);
    if (FAILED(status))
        return status;

    status = BeginCommands(hw, kHw10StartupDwords);
    if (FAILED(status))
        return status;
    status = cilEmitStartupState(cil, &hw->stages[kStageVertex10], &hw->stages[kStageGeometry10],
                                 &hw->stages[kStagePixel10], &hw->cmdCursor);
    const HRESULT ended = EndCommands(hw);
    if (FAILED(status))
        return status;
    if (FAILED(ended))
        return ended;

    __CilAllocRequest internal = {};
    internal.size = 256;
    internal.allocKind = kHw10InternalBufferKind;
    internal.target = &hw->internalBuffer;
    status = cilCreateAllocation(&internal, cil);
    if (FAILED(status))
        return status;
    status = CreateInternalShaders(hw);
    if (FAILED(status))
        return status;
    MarkAllStateDirty(hw);
    status = cilCreateStateBuffer(cil);
    if (FAILED(status))
        return status;

    uint32_t adapterState = 0;
    cil->escape23Reply =
        d3d10DeviceEscape(device, 23, 0, kEscapeNoContext, &adapterState) == S_OK ? adapterState & 0xFF : 0;
    // Linked operation starts its frames on GPU 0; with the linked mode off
    // every command goes to every GPU.
    const LinkedGpuRecord *l = LinkedRecord(hw);
    cm.targetMask = l && !l->mode ? l->allGpus : 1;
    return status;
}
