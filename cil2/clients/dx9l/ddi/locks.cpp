// The lock entries of the device functions: they accept only resources
// listed on the device, refuse the driver-internal lock bits (the pitch and
// address queries would hand GPU addresses to the application), number the
// sub-resources of autogen-mipmap resources as the driver does, keep the
// front end's lock and rename counts (never below 0) and forward to the
// hardware device.
#include "ddi/d3d9_device.h"
#include "hw/hw_device.h"

namespace
{

constexpr HRESULT kNoResource = HRESULT(0x88760082);
constexpr uint32_t kDriverLockBits = 0xE0000000; // bits 29-31

D3D9Device *Device(HANDLE hDevice)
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

} // namespace

HRESULT APIENTRY d3d9Lock(HANDLE hDevice, D3DDDIARG_LOCK *lock)
{
    D3D9Device *device = Device(hDevice);
    WriteHeldTimeStamps(device);
    HwResource *resource = lock ? d3d9LiveResource(device, lock->hResource) : nullptr;
    if (!resource)
        return kNoResource;
    if (lock->Flags & kDriverLockBits)
        return E_INVALIDARG;
    D3DDDIARG_LOCK copy = *lock;
    copy.SubResourceIndex = DriverSubresource(resource, lock->SubResourceIndex);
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
    D3D9Device *device = Device(hDevice);
    HwResource *resource = unlock ? d3d9LiveResource(device, unlock->hResource) : nullptr;
    if (!resource)
        return kNoResource;
    D3DDDIARG_UNLOCK copy = *unlock;
    copy.SubResourceIndex = DriverSubresource(resource, unlock->SubResourceIndex);
    CountDown(resource->lockCount);
    return hwCall(device->hw, kHwUnlock, reinterpret_cast<HwWord>(&copy));
}

HRESULT APIENTRY d3d9LockAsync(HANDLE hDevice, D3DDDIARG_LOCKASYNC *lock)
{
    D3D9Device *device = Device(hDevice);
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
    D3D9Device *device = Device(hDevice);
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
    D3D9Device *device = Device(hDevice);
    HwResource *resource = rename ? d3d9LiveResource(device, rename->hResource) : nullptr;
    if (!resource)
        return E_INVALIDARG;
    CountDown(resource->renameCount);
    const HRESULT result = hwCall(device->hw, kHwRename, reinterpret_cast<HwWord>(rename));
    resource->asyncUnlocked = 0;
    return result;
}
