// This driver's forms of command-layer routines (command_layer.h).
#include "variants/command_layer.h"

#include "blit/blit.h"
#include "device/draw_state.h"
#include "device/fence_memory.h"
#include "mm/mm.h"
#include "shaders/shader_objects.h"
#include "upload/upload.h"

// Writes short command sequences for the device: fences, binding-register zeros, shader literals,
// draw counters and predication. The binding reset reserves and commits its own space when given
// no slot; with a slot, it and the counter write put their dwords at the caller's pointer and move
// it on, so reserving and committing are left to the caller. cilBindingResetDwords gives the room
// such a reset may need. What lasts between calls is the device's predication state, its two
// counters and each shader's mask of GPUs still without literals.
static_assert(kCil10CounterSlots + 16 == kCilStateBufferBytes,
              "the counters are the state buffer's last bytes");

namespace
{

constexpr uint32_t kClientD3D9 = 0x90000, kClientD3D9Ex = 0x90001;
constexpr uint32_t kLiteralKind = 21;
constexpr uint32_t kLiteralPageBytes = 256;

// The cap of 64 fits the 64-bit mask that cilEmitBindingReset shifts by slot number. It also keeps
// a run within the packet's count field: 64 slots are 256 registers, stored as 255.
uint32_t BindingSlots(const __CilDevice *device)
{
    if (!device->chipLimits)
        return 0;
    const uint32_t *w = device->chipLimits->words;
    const uint32_t n =
        w[kCilLimitChipValue] + (cilDeviceChipCode(device) == kCilChip14 ? w[kCilLimitChipValue + 1] : 0);
    return n < 64 ? n : 64;
}

uint32_t AllGpuMask(const __CilDevice *device)
{
    // Shifting a 32-bit one by 32 is undefined, hence the separate case. Two GPUs give 3.
    return device->gpuCount >= 32 ? 0xFFFFFFFFu : (1u << device->gpuCount) - 1;
}

HRESULT Predication(__CilDevice *device, const CilQuery *query, uint32_t begin, uint32_t value)
{
    if (!device || !device->cm || !query)
        return E_FAIL;
    uint32_t *at = nullptr;
    __CmSpaceRequest space = {};
    space.count = 9;
    space.writePointer = &at;
    if (FAILED(cmGetSpace(device->cm, &space)) || !at)
        return E_FAIL;
    at[0] = cilPredicationWord(query, begin, value);
    at[1] = 0;
    cmCommit(device->cm, 0, 2);
    device->predication = begin;
    return 1;
}

} // namespace

HRESULT cilUploadRingFence(__CilDevice *device)
{
    return cilUploadRingFence(device, 0);
}

HRESULT cilEmitFenceWrite(__CilDevice *device, const Cil10FenceWrite *request)
{
    if (!request || !request->fence)
        return E_FAIL;
    return cilEmitFenceWrite(request->fence, request->valueLow, request->valueHigh, 0, request->slot, device);
}

uint32_t cilBindingResetDwords(const __CilDevice *device)
{
    // A header more for each run the kernel's slots split off.
    return kCilBatchStartDwords + 1 + 4 * BindingSlots(device) + 2 * 3;
}

HRESULT cilEmitBindingReset(__CilDevice *device, uint32_t **slot)
{
    if (!device || !device->cm)
        return E_FAIL;
    const uint32_t count = BindingSlots(device);
    uint32_t *start = nullptr;
    if (!slot) {
        __CmSpaceRequest space = {};
        space.count = cilBindingResetDwords(device);
        space.writePointer = &start;
        const HRESULT status = cmGetSpace(device->cm, &space);
        if (FAILED(status) || !start)
            return FAILED(status) ? status : E_FAIL;
    } else {
        start = *slot;
    }
    uint32_t *at = start;
    cilWriteBatchStart(device, &at);
    // One zero packet per run of slots between the ones the kernel keeps.
    const uint64_t kept = cilKernelSlots(device);
    for (uint32_t first = 0; first < count;) {
        if (kept >> first & 1) {
            first++;
            continue;
        }
        uint32_t end = first;
        while (end < count && !(kept >> end & 1))
            end++;
        // Each slot has four registers. With five slots and slot 2 kept, the runs are slots 0-1
        // and 3-4: eight registers each, a count field of 7, starting at registers 0 and 12.
        const uint32_t registers = 4 * (end - first);
        *at++ = 0x25000000u | ((registers - 1) & 0xFF) << 16 | 2u << 10 | (4 * first) << 2;
        for (uint32_t i = 0; i < registers; i++)
            *at++ = 0;
        first = end;
    }
    if (slot) {
        *slot = at;
        return S_OK;
    }
    // The reservation was for the largest case; the commit names only the dwords really written.
    cmCommit(device->cm, 0, uint32_t(at - start));
    return S_OK;
}

HRESULT cilEnsureShaderBuffer(__CilDevice *device, Hw10ShaderHead *shader, uint32_t **slot)
{
    if (device->clientCode == kClientD3D9 || device->clientCode == kClientD3D9Ex)
        return 0;
    if (!shader || !shader->body)
        return 0;
    const ScContext &s = shader->body->context;
    const uint32_t literals = s.constantsUsed & 0xFFFF;
    const uint32_t target = device->cm->targetMask;
    const bool linked = device->gpuCount > 1;
    if (!shader->literalBuffer.handle && literals) {
        __CilAllocRequest request = {};
        // Sixteen literals fill a 256-byte page, so 17 literals take two pages, 512 bytes.
        request.size = ((literals + 15) >> 4) * kLiteralPageBytes;
        request.flags = 2 | (device->options.QxGDW_D3D_UseReservedVidMM ? 8 : 0);
        request.allocKind = kLiteralKind;
        request.target = &shader->literalBuffer;
        if (FAILED(cilCreateAllocation(&request, device)))
            return E_OUTOFMEMORY;
        // A new buffer holds no literals on any GPU yet. With two GPUs the mask starts as 3; the
        // upload for target mask 1 leaves 2, and a later call with target mask 2 uploads again and
        // clears it.
        if (linked)
            shader->literalPending = AllGpuMask(device);
    } else if (!linked || !shader->literalBuffer.handle || !literals || !(shader->literalPending & target)) {
        return 0;
    }
    CilUploadRequest upload = {};
    upload.destination = &shader->literalBuffer;
    upload.flags = (shader->body->shader.stage == kCilStagePixel ? 13 : 10) | kCilUploadSync;
    cilEmitStreamState(device, &shader->body->shader, &upload, slot);
    if (linked)
        shader->literalPending &= ~target;
    return 0;
}

void cilEmitDrawCounterWrite(__CilDevice *device, uint32_t counter, uint32_t **slot)
{
    if (!device->options.QxGDW_SendPerDrawCounter || !slot || !device->stateBuffer.handle)
        return;
    uint32_t *at = *slot;
    uint64_t &value = counter ? device->drawCounter : device->perDrawCounter;
    const uint32_t offset = kCil10CounterSlots + 8 * (counter ? 1 : 0);
    at[0] = cilDeviceChipCode(device) == kCilChip14 ? 0x43005801 : 0x43000001;
    AddAllocationListEntry(kCil10CounterKind, device->cm, at,
                           reinterpret_cast<__SvcAllocation *>(uintptr_t(device->stateBuffer.handle)), 0, 1,
                           offset, 1);
    at[1] = device->stateBuffer.gpuAddress + offset;
    at[2] = uint32_t(value);
    at[3] = counter ? 0xFFFFFFFFu : 0;
    // Counted after the packet is filled, so the packet carries the value from before this call;
    // an early return leaves the counter alone.
    value++;
    *slot = at + 4;
}

uint32_t cilPredicationWord(const CilQuery *query, uint32_t begin, uint32_t value)
{
    // m fills bits 20-23, which the mask below clears first. Beginning gives 8 or 10 and ending 12
    // or 14, by value, and the query's low state bit is added: begin with value 0 and state 1
    // gives 9.
    const uint32_t m = (begin ? (value ? 10u : 8u) : (value ? 14u : 12u)) | (query->state & 1);
    return (query->reportWord & 0x7F0F83FFu) | 0x1400u | m << 20;
}

HRESULT cilBeginPredication(__CilDevice *device, const CilQuery *query, uint32_t value)
{
    return Predication(device, query, 1, value);
}

HRESULT cilEndPredication(__CilDevice *device, const CilQuery *query, uint32_t value)
{
    return Predication(device, query, 0, value);
}
