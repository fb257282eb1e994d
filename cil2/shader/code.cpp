// Placing a variant's code in GPU memory: its code allocation, the upload
// (through the command stream, or a CPU lock for large code, several GPUs
// or the chip simulator) and the code-range commands that tell the engine
// where the code lies, in naturally aligned power-of-two runs of 256-byte
// blocks.
#include <cstring>

#include "cm/cm.h"
#include "device/device.h"
#include "mm/mm.h"
#include "shader/shader.h"
#include "upload/upload.h"
#include "util/hash_table.h"

namespace
{

constexpr uint32_t kBlockBytes = 256;
// The references of a code range: its start and its last byte.
constexpr uint32_t kCodeStartKind = 53, kCodeEndKind = 54;
// The GPU engine whose fence orders code writes before their use.
constexpr uint32_t kCodeEngine = 5;

__SvcAllocation *Svc(const CilAllocRecord &record)
{
    return reinterpret_cast<__SvcAllocation *>(uintptr_t(record.handle));
}

uint32_t StageOf(const ScContext *context)
{
    return scShaderKind(context);
}

// Allocation kinds of the code allocations.
uint32_t CodeKind(uint32_t stage)
{
    return stage == kCilStagePixel ? 33 : stage == kCilStageVertex ? 18 : 24;
}

// The register that takes the code address, as a one-value packet header.
uint32_t CodeAddressHeader(uint32_t stage)
{
    return stage == kCilStagePixel ? 0x25003438 : stage == kCilStageVertex ? 0x25002948 : 0x25002A78;
}

bool Broadcasting(const __CilDevice *device)
{
    return device->gpuCount > 1 && device->multiGpuMode != 0;
}

HRESULT UploadByLock(__CilDevice *device, __CilShaderVariant *v)
{
    __MmLockRequest lock = {};
    lock.record = Svc(v->codeAllocation);
    lock.flags = kMmLockDiscard | kMmLockWriteOnly | (v->uploaded ? 0u : uint32_t(kMmLockNoExistingReference));
    HRESULT status = mmLock(device->cm, &lock);
    if (FAILED(status))
        return status;
    if (!lock.cpu) {
        __SvcAllocation *record = Svc(v->codeAllocation);
        const __MmUnlockRequest unlock = {1, &record};
        mmUnlock(&unlock, device->cm);
        return E_FAIL;
    }
    if (lock.gpuAddress)
        v->codeAllocation.gpuAddress = lock.gpuAddress;
    uint8_t *cpu = static_cast<uint8_t *>(lock.cpu);
    std::memcpy(cpu, v->code, v->codeSize);
    std::memset(cpu + v->codeSize, 0xFF, 8);
    __SvcAllocation *record = Svc(v->codeAllocation);
    const __MmUnlockRequest unlock = {1, &record};
    return mmUnlock(&unlock, device->cm);
}

} // namespace

__CilShader *cilShaderOfContext(ScContext *context)
{
    return reinterpret_cast<__CilShader *>(reinterpret_cast<uint8_t *>(context) -
                                           offsetof(CilShaderBody, context));
}

__CilShaderVariant *cilCurrentVariant(ScContext *context)
{
    __CilShader *shader = cilShaderOfContext(context);
    if (!shader->variants)
        return nullptr;
    const int32_t index = shader->contextVariant < 0 ? 0 : shader->contextVariant;
    if (uint32_t(index) >= shader->variants->capacity)
        return nullptr;
    return static_cast<__CilShaderVariant *>(hashItem(shader->variants, index));
}

HRESULT cilAllocShaderCode(ScContext *context, __CilDevice *device)
{
    __CilShaderVariant *v = cilCurrentVariant(context);
    if (!v)
        return E_INVALIDARG;
    // The size is checked before size + 8 is allocated from it.
    if (v->codeSize == 0 || v->codeSize > 0x10000000 || (v->codeSize & 7))
        return E_INVALIDARG;
    __CilAllocRequest request = {};
    request.size = v->codeSize + 8;
    request.flags = request.size > kCilInlineCodeBytes ? 22 : 6;
    request.allocKind = CodeKind(StageOf(context));
    request.target = &v->codeAllocation;
    return cilCreateAllocation(&request, device);
}

uint32_t cilShaderCodeBindDwords(uint32_t bytes)
{
    // The fence and wait, then at most one run of three dwords per block.
    return (bytes + kBlockBytes) / kBlockBytes * 3 + 28;
}

void cilEmitShaderCodeBind(__CilDevice *device, uint32_t index, CilAllocRecord *code, uint32_t bytes,
                           uint32_t offset, uint32_t **cursor)
{
    uint32_t *&at = *cursor;
    engEmitFenceAndWait(device, kCodeEngine, &at);
    device->fences.pendingFenceMask &= ~(1u << kCodeEngine);
    device->fences.pendingWaitMask &= ~(1u << kCodeEngine);
    const uint32_t command = index < device->regDefaultCount ? device->regDefaults[index] : 0;
    if (!code->gpuAddress) {
        // Not placed yet: both ends of the range are patched.
        uint32_t *base = at;
        if (code->handle)
            EmitResourceReference(kCodeStartKind, Svc(*code), device->cm, offset, base, kCodeEndKind, 0, 0, 1,
                                  bytes ? bytes : 1, 2);
        *at++ = command;
        *at++ = 0;
        *at++ = 0;
        return;
    }
    // Each run is the largest naturally aligned power of two of blocks that
    // starts here and fits what is left.
    const uint32_t alignment = code->alignment ? code->alignment : kBlockBytes;
    uint32_t blocks = (bytes + kBlockBytes - 1) / kBlockBytes;
    uint32_t pattern = (offset % alignment - alignment) / kBlockBytes;
    while (blocks > 0) {
        uint32_t k = pattern ? uint32_t(__builtin_ctz(pattern)) : 31;
        while (k > 0 && (1u << k) > blocks)
            k--;
        uint32_t *base = at;
        if (code->handle)
            AddAllocationListEntry(kCodeStartKind, device->cm, base, Svc(*code), 0, 0, offset, 1);
        *at++ = command;
        *at++ = code->gpuAddress + offset;
        *at++ = (0xFFFFFFFFu << k) << 8;
        blocks -= 1u << k;
        offset += (1u << k) * kBlockBytes;
        pattern |= pattern + (1u << k);
    }
}

HRESULT cilUploadShader(__CilDevice *device, ScContext *context, uint32_t **cursor)
{
    __CilShaderVariant *v = cilCurrentVariant(context);
    if (!v || !v->code)
        return E_INVALIDARG;
    if (v->codeAllocation.handle && v->uploaded && !v->extraBufferFlag)
        return S_OK;
    __CmDevice *head = device->cm;
    const uint32_t savedMask = head->targetMask;
    if (!v->codeAllocation.handle) {
        const HRESULT status = cilAllocShaderCode(context, device);
        if (FAILED(status))
            return status;
    }
    if (v->codeSize + 8 > v->codeAllocation.size)
        return E_FAIL;

    const uint32_t stage = StageOf(context);
    const bool byLock = device->gpuCount > 1 || v->codeSize > kCilInlineCodeBytes || device->simulatorMode;
    if (byLock) {
        const HRESULT status = UploadByLock(device, v);
        if (FAILED(status))
            return status;
    } else {
        CilUploadRequest request = {};
        request.destination = &v->codeAllocation;
        request.flags = stage == kCilStagePixel ? 0x0D : 0x0A;
        request.cpuSource = v->code;
        request.size = v->codeSize;
        const HRESULT status = cilUploadInline(device, cursor, &request);
        if (FAILED(status))
            return status;
    }
    v->uploaded = 1;
    v->extraBufferFlag = 0;

    const uint32_t index = stage == kCilStagePixel ? kCilCodeIndexPixel : kCilCodeIndexOther;
    const uint32_t allGpus = (1u << device->gpuCount) - 1;
    if (cursor) {
        cilEmitShaderCodeBind(device, index, &v->codeAllocation, v->codeSize, 0, cursor);
        if (Broadcasting(device))
            v->pendingGpus = uint16_t(allGpus & ~head->targetMask);
        uint32_t *&at = *cursor;
        AddAllocationListEntry(CodeKind(stage), head, at, Svc(v->codeAllocation), 0, 0, 0, 1);
        *at++ = CodeAddressHeader(stage);
        *at++ = v->codeAllocation.gpuAddress;
        return S_OK;
    }
    if (Broadcasting(device))
        head->targetMask = allGpus;
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    space.count = cilShaderCodeBindDwords(v->codeSize);
    space.writePointer = &start;
    if (FAILED(cmGetSpace(head, &space)) || !start) {
        head->targetMask = savedMask;
        return E_FAIL;
    }
    uint32_t *at = start;
    cilEmitShaderCodeBind(device, index, &v->codeAllocation, v->codeSize, 0, &at);
    v->pendingGpus = 0;
    cmCommit(head, 0, uint32_t(at - start));
    head->targetMask = savedMask;
    return S_OK;
}
