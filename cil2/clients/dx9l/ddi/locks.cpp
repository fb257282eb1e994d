// The lock entries of the device functions: they accept only resources
// listed on the device, refuse the driver-internal lock bits (the pitch and
// address queries would hand GPU addresses to the application), number the
// sub-resources of autogen-mipmap resources as the driver does, keep the
// front end's lock and rename counts (never below 0) and forward to the
// hardware device.
//
// A few applications lock small dynamic buffers so often that they are
// served from a CPU shadow: a 16-byte aligned copy wrapped in a
// system-memory resource, made at the first lock that is not a discard and
// copied to the buffer at every unlock.
#include <cstring>

#include "ddi/d3d9_device.h"
#include "ddi/draw_path.h"
#include "hw/hw_device.h"
#include "mm/mm.h"
#include "os/os.h"

namespace
{

constexpr HRESULT kNoResource = HRESULT(0x88760082);
constexpr uint32_t kDriverLockBits = 0xE0000000; // bits 29-31

D3D9Device *LockDevice(HANDLE hDevice)
{
    return static_cast<D3D9Device *>(hDevice);
}

uint32_t DriverSubresource(const HwResource *resource, uint32_t index)
{
    if (!(resource->flags & kResourceAutogenMipmap))
        return index;
    return d3d9AutogenSubresource(index, resource->record.arraySize, resource->record.mipCount);
}

void CountDown(uint32_t &count)
{
    if (count)
        count--;
}

constexpr uint32_t kShadowLimit = 0x4000;
constexpr uint32_t kShadowTag = osTag("DQx0");

bool ShadowProfile(const D3D9Device *device)
{
    const uint32_t id = d3d9ProfileId(device->profile);
    return id == 102 || id == 103 || id == 132;
}

bool ShadowCandidate(const HwResource *resource)
{
    const uint32_t f = resource->flags;
    return (f & D3DDDIRF_DYNAMIC) && (f & (D3DDDIRF_VERTEXBUFFER | D3DDDIRF_INDEXBUFFER)) &&
           resource->record.kind == kResKindBuffer && resource->record.placement != kCilPlaceSystem &&
           resource->record.width && resource->record.width <= kShadowLimit;
}

// The buffer's bytes read once through the hardware device into a fresh
// aligned copy, which a system-memory resource of the buffer's format
// wraps. Any failure leaves the buffer unshadowed.
void MakeCpuShadow(D3D9Device *device, HwResource *resource)
{
    const uint32_t bytes = resource->record.width;
    D3DDDIARG_LOCK read = {};
    read.hResource = resource;
    read.Flags = D3DDDILF_READONLY;
    if (FAILED(hwCall(device->hw, kHwLock, reinterpret_cast<HwWord>(&read))))
        return;
    void *block = nullptr;
    HwResource *wrapper = nullptr;
    if (read.pSurfData && osAllocUserMem(bytes + 16, kShadowTag, &block) == kOsOk && block) {
        auto *data = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15));
        std::memcpy(data, read.pSurfData, bytes);
        const D3DDDI_SURFACEINFO surface = {bytes, 1, 1, data, bytes, bytes};
        D3DDDIARG_CREATERESOURCE create = {};
        create.Format = resource->format;
        create.Pool = D3DDDIPOOL_SYSTEMMEM;
        create.pSurfList = &surface;
        create.SurfCount = 1;
        create.MipLevels = 1;
        create.Flags = resource->flags & (D3DDDIRF_VERTEXBUFFER | D3DDDIRF_INDEXBUFFER | D3DDDIRF_WRITEONLY);
        HwCreateResourceRequest request = {&create, 1, nullptr};
        if (SUCCEEDED(hwCall(device->hw, kHwCreateResource, reinterpret_cast<HwWord>(&request))))
            wrapper = static_cast<HwResource *>(create.hResource);
        if (wrapper) {
            resource->cpuShadowBlock = block;
            resource->cpuShadowData = data;
            resource->cpuShadowResource = wrapper;
            resource->cpuShadowDirty = 0;
        } else {
            osFreeUserMem(block);
        }
    }
    const D3DDDIARG_UNLOCK done = {resource, 0, 0};
    hwCall(device->hw, kHwUnlock, reinterpret_cast<HwWord>(&done));
}

// The shadow's answer: its bytes from the lock's offset (the range's, which
// shares its word with the box's left edge), when the locked range fits.
HRESULT LockFromShadow(D3D9Device *device, HwResource *resource, D3DDDIARG_LOCK *lock)
{
    const uint32_t bytes = resource->record.width;
    const uint64_t offset = lock->Box.Left;
    const uint64_t size = (lock->Flags & D3DDDILF_RANGEVALID) ? lock->Range.Size : 0;
    if (offset + size > bytes)
        return E_INVALIDARG;
    resource->lockCount++;
    device->shadowLockCount++;
    lock->pSurfData = resource->cpuShadowData + offset;
    lock->Pitch = bytes;
    lock->SlicePitch = 0;
    return S_OK;
}

HRESULT UnlockToShadowedBuffer(D3D9Device *device, HwResource *resource)
{
    CountDown(resource->lockCount);
    resource->cpuShadowDirty = 1;
    CountDown(device->shadowLockCount);
    D3D9BufBltArgs blit = {resource, resource->cpuShadowResource, 0, 0, resource->record.width};
    hwCall(device->hw, kHwBufBlt, reinterpret_cast<HwWord>(&blit));
    hwCall(device->hw, kHwInvalidateCaches, reinterpret_cast<HwWord>(resource));
    return S_OK;
}

} // namespace

void d3d9FreeCpuShadow(D3D9Device *device, HwResource *resource)
{
    if (HwResource *wrapper = resource->cpuShadowResource)
        hwCall(device->hw, kHwDestroyResource, reinterpret_cast<HwWord>(wrapper));
    osFreeUserMem(resource->cpuShadowBlock);
    resource->cpuShadowResource = nullptr;
    resource->cpuShadowBlock = nullptr;
    resource->cpuShadowData = nullptr;
}

HRESULT APIENTRY d3d9Lock(HANDLE hDevice, D3DDDIARG_LOCK *lock)
{
    D3D9Device *device = LockDevice(hDevice);
    WriteHeldTimeStamps(device);
    HwResource *resource = lock ? d3d9LiveResource(device, lock->hResource) : nullptr;
    if (!resource)
        return kNoResource;
    if (lock->Flags & kDriverLockBits)
        return E_INVALIDARG;
    D3DDDIARG_LOCK copy = *lock;
    copy.SubResourceIndex = DriverSubresource(resource, lock->SubResourceIndex);
    if (ShadowProfile(device) && ShadowCandidate(resource)) {
        if (!resource->cpuShadowData && !(copy.Flags & D3DDDILF_DISCARD))
            MakeCpuShadow(device, resource);
        if (resource->cpuShadowData)
            return LockFromShadow(device, resource, lock);
    }
    const HRESULT result = hwCall(device->hw, kHwLock, reinterpret_cast<HwWord>(&copy));
    if (SUCCEEDED(result)) {
        resource->lockCount++;
        lock->pSurfData = copy.pSurfData;
        lock->Pitch = copy.Pitch;
        lock->SlicePitch = copy.SlicePitch;
    }
    return result;
}

HRESULT APIENTRY d3d9Unlock(HANDLE hDevice, const D3DDDIARG_UNLOCK *unlock)
{
    D3D9Device *device = LockDevice(hDevice);
    HwResource *resource = unlock ? d3d9LiveResource(device, unlock->hResource) : nullptr;
    if (!resource)
        return kNoResource;
    if (resource->cpuShadowData)
        return UnlockToShadowedBuffer(device, resource);
    D3DDDIARG_UNLOCK copy = *unlock;
    copy.SubResourceIndex = DriverSubresource(resource, unlock->SubResourceIndex);
    CountDown(resource->lockCount);
    return hwCall(device->hw, kHwUnlock, reinterpret_cast<HwWord>(&copy));
}

HRESULT APIENTRY d3d9LockAsync(HANDLE hDevice, D3DDDIARG_LOCKASYNC *lock)
{
    D3D9Device *device = LockDevice(hDevice);
    HwResource *resource = lock ? d3d9LiveResource(device, lock->hResource) : nullptr;
    if (!resource)
        return E_INVALIDARG;
    if (resource->cpuShadowData)
        return E_NOTIMPL;
    const HRESULT result = hwCall(device->hw, kHwLockAsync, reinterpret_cast<HwWord>(lock));
    if (SUCCEEDED(result)) {
        resource->lockCount++;
        if (lock->Flags & D3DDDILAF_DISCARD)
            resource->renameCount++;
    }
    return result;
}

HRESULT APIENTRY d3d9UnlockAsync(HANDLE hDevice, const D3DDDIARG_UNLOCKASYNC *unlock)
{
    D3D9Device *device = LockDevice(hDevice);
    HwResource *resource = unlock ? d3d9LiveResource(device, unlock->hResource) : nullptr;
    if (!resource)
        return E_INVALIDARG;
    CountDown(resource->lockCount);
    const HRESULT result = hwCall(device->hw, kHwUnlockAsync, reinterpret_cast<HwWord>(unlock));
    if (SUCCEEDED(result))
        resource->asyncUnlocked = 1;
    return result;
}

HRESULT APIENTRY d3d9Rename(HANDLE hDevice, const D3DDDIARG_RENAME *rename)
{
    D3D9Device *device = LockDevice(hDevice);
    HwResource *resource = rename ? d3d9LiveResource(device, rename->hResource) : nullptr;
    if (!resource || !rename->hCookie)
        return E_INVALIDARG;
    CountDown(resource->renameCount);
    const HRESULT result = hwCall(device->hw, kHwRename, reinterpret_cast<HwWord>(rename));
    resource->asyncUnlocked = 0;
    return result;
}
