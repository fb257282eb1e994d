// Program constants of the OpenGL build in an allocation of their own, the
// 256-byte constant range, the address register that takes a known GPU
// address directly, and the report blocks of the shared GPU block pool.
#include "cm/cm.h"
#include "mm/mm.h"
#include "options/reg_options.h"
#include "upload/upload.h"
#include "variants/variants.h"

namespace
{

__SvcAllocation *SvcOf(const CilAllocRecord *record)
{
    return reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(record->handle));
}

constexpr uint32_t kRangeDriverId = 53;
constexpr uint32_t kRangeHeader = 0x56003405;
constexpr uint32_t kRangeLastByte = 255;

// Constant allocations are placed by the allocation manager; 0x8 asks for a
// placement in the reserved range.
constexpr uint32_t kConstantAllocFlags = 0x2;
constexpr uint32_t kConstantAllocShared = 0x8;
constexpr uint32_t kUploadSync = 0x100;
constexpr uint32_t kPixelUploadKind = 13, kOtherUploadKind = 10;

} // namespace

uint32_t *cilEmitBufferRange(const CilAllocRecord *allocation, __CilDevice *device, uint32_t **cursor)
{
    uint32_t *at = *cursor;
    const uint32_t address = allocation->gpuAddress;
    __SvcAllocation *record = SvcOf(allocation);
    if (record && device->cm) {
        AddAllocationListEntry(kRangeDriverId, device->cm, at, record, 0, 0, 0, 1);
        AddAllocationListEntry(kRangeDriverId, device->cm, at, record, 0, 0, kRangeLastByte, 2);
    }
    at[0] = kRangeHeader;
    at[1] = address & ~0xFFu;
    at[2] = address + kRangeLastByte;
    *cursor = at + 3;
    return *cursor;
}

uint32_t *cilEmitAddressRegister(uint32_t driverId, uint32_t slot, const __CmSlotEntry *table,
                                 __CilDevice *device, uint32_t *cursor, uint32_t reg, uint32_t value)
{
    if (!table || !cursor || driverId >= kCilReferenceKinds ||
        slot >= cilDriverIdBase[driverId + 1] - cilDriverIdBase[driverId])
        return cursor;
    const __CmSlotEntry &entry = table[cilDriverIdBase[driverId] + slot];
    if (!entry.record) {
        cursor[1] = 0; // the next packet overwrites it
        return cursor;
    }
    cursor[0] = 0x25000800u + 4 * (reg & 0xFF);
    if (entry.record->gpuAddressLow) {
        cursor[1] = entry.record->gpuAddressLow + entry.offset;
    } else {
        cursor[1] = value;
        if (device && device->cm)
            AddAllocationListEntry(driverId, device->cm, cursor, entry.record, slot, 1, entry.offset, 1);
    }
    return cursor + 2;
}

HRESULT glUploadConstantSlots(__CilDevice *device, void *object, CilUploadRequest *descriptor)
{
    auto *shader = static_cast<__GlProgramConstants *>(object);
    if (!device || !device->cm || !shader || !shader->values || !descriptor)
        return E_FAIL;
    __CmDevice *head = device->cm;
    const uint32_t saved = head->targetMask;
    const uint32_t gpus = device->gpuCount > 1 ? device->gpuCount : 1;
    head->targetMask = (1u << gpus) - 1;
    // Each run is an upload of its own, which reserves exactly what its
    // packets take.
    HRESULT status = S_OK;
    for (uint32_t g = 0; g < kGlConstantGroups && SUCCEEDED(status); g++) {
        if (!(shader->usedGroups >> g & 1))
            continue;
        const uint32_t mask = shader->usedSlots[g];
        for (uint32_t s = 0; s < 16 && SUCCEEDED(status);) {
            if (!(mask >> s & 1)) {
                s++;
                continue;
            }
            uint32_t end = s;
            while (end < 16 && (mask >> end & 1))
                end++;
            const uint32_t at = (g * 16 + s) * kGlConstantSlotBytes;
            CilUploadRequest request = *descriptor;
            request.destinationOffset = at;
            request.cpuSource = shader->values + at;
            request.size = (end - s) * kGlConstantSlotBytes;
            status = cilUploadInline(device, nullptr, &request);
            s = end;
        }
    }
    head->targetMask = saved;
    return status;
}

HRESULT cilPrepareProgramConstants(__CilDevice *device, __GlProgramConstants *shader)
{
    if (device->clientCode == kCilClientD3D9 || device->clientCode == kCilClientD3D9Internal)
        return S_OK;
    if (!device->cm || !shader)
        return E_FAIL;
    const uint32_t target = device->cm->targetMask;
    const uint32_t n = shader->slotCount;
    if (n > kGlConstantGroups * 16)
        return E_INVALIDARG;
    const bool exists = shader->allocation.handle != 0;
    const bool multiGpu = device->gpuCount > 1;
    if (!exists && n > 0) {
        __CilAllocRequest request = {};
        request.size = (n + 15) / 16 * 256;
        request.flags =
            kConstantAllocFlags | (device->options.QxGDW_D3D_UseReservedVidMM ? kConstantAllocShared : 0);
        request.allocKind = kGlConstantAllocKind;
        request.target = &shader->allocation;
        if (FAILED(cilCreateAllocation(&request, device)))
            return E_OUTOFMEMORY;
        if (multiGpu)
            shader->pendingGpus = (1u << device->gpuCount) - 1;
    } else if (!multiGpu || !exists || n == 0 || !(shader->pendingGpus & target)) {
        return S_OK;
    }
    CilUploadRequest descriptor = {};
    descriptor.destination = &shader->allocation;
    descriptor.flags = (shader->stage == kGlStagePixel ? kPixelUploadKind : kOtherUploadKind) | kUploadSync;
    const uint32_t upload =
        cilVariantsOf(device)->uploadConstantSlots
            ? uint32_t(cilVariantsOf(device)->uploadConstantSlots(device, shader, &descriptor))
            : uint32_t(E_NOTIMPL);
    if (FAILED(HRESULT(upload)))
        return HRESULT(upload); // the pending GPUs stay for the next call
    if (multiGpu)
        shader->pendingGpus &= ~target;
    return S_OK;
}

HRESULT gpuPoolAcquireBlock(__GlReportBlock *handle, __CilDevice *device, uint32_t value)
{
    handle->chunk = -1;
    handle->value = value;
    if (!device->sharedPool)
        return E_OUTOFMEMORY;
    return gpuPoolGetBlock(device, device->sharedPool, &handle->chunk, &handle->block);
}

HRESULT gpuPoolReleaseBlock(__CilDevice *device, const __GlReportBlock *handle)
{
    // The chunk's allocation stays as it is; only the block goes back.
    if (device->sharedPool && handle->chunk >= 0)
        gpuPoolFreeBlock(device->sharedPool, handle->chunk, handle->block);
    return S_OK;
}

const __CilVariantOps glVariantOps = {cilEmitAddressRegs, cilEmitAddressRegister, cilEmitBufferRange,
                                      glUploadConstantSlots};
