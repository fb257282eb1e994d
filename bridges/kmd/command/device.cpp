// DxgkDdiCreateDevice and DxgkDdiDestroyDevice: the device record, the
// read-only mappings of the fence pages and the statistics record and the
// writable one of the shared buffer into the creating process, and the
// stereo sync output held while a device exists.
#include <cstring>

#include "bios/bios_interface.h"
#include "command/device.h"
#include "command/devices.h"
#include "control/control.h"
#include "core/adapter.h"
#include "memory/allocation.h"
#include "power/power.h"
#include "services/services.h"

namespace
{

constexpr ULONG kStereoEnabledValue = 12;

// The sync-output register of each selector.
constexpr QxgmStereoSyncRegister kSyncRegisters[QXGM_STEREO_SYNC_SELECTORS] = {
    {0, 0xA0}, {0, 0xAA}, {7, 0xC5}, {7, 0xC6}};

bool StereoSyncInUse(const QxgmAdapter *adapter)
{
    return adapter->Stereo.Enabled && adapter->Stereo.Type == QXGM_STEREO_FRAME_SEQUENTIAL;
}

ULONG SyncSelector(const QxgmAdapter *adapter)
{
    return adapter->Stereo.SyncSelector[0] & 3;
}

// The adapter whose fence page a link index names: the chain's member, or
// the adapter itself.
QxgmAdapter *FenceAdapter(QxgmAdapter *adapter, ULONG linkIndex)
{
    return adapter->LinksInChain > 1 ? QxgmFindLinkedAdapter(adapter, linkIndex) : adapter;
}

ULONG LinkCount(const QxgmAdapter *adapter)
{
    ULONG links = adapter->LinksInChain ? adapter->LinksInChain : 1;
    return links < QXGM_MAX_LINKS ? links : QXGM_MAX_LINKS;
}

// Maps one buffer read-only into the calling process. A buffer the adapter
// does not have is left unmapped; one it has but cannot map fails.
bool MapReadOnly(PVOID kernelAddress, ULONG length, PVOID *user, PMDL *mdl)
{
    *user = nullptr;
    *mdl = nullptr;
    if (!kernelAddress)
        return true;
    *user = QxgmMapBufferToUserSpaceReadOnly(kernelAddress, length, mdl);
    return *user != nullptr;
}

// The clock-shared buffer goes writable: its first two words are the
// user-mode engine lock. The driver decides on none of what a process may
// write there (it keeps copies of its option words).
bool MapWritable(PVOID kernelAddress, ULONG length, PVOID *user, PMDL *mdl)
{
    *user = nullptr;
    *mdl = nullptr;
    if (!kernelAddress)
        return true;
    *user = QxgmMapBufferToUserSpaceAt(kernelAddress, length, nullptr, mdl);
    return *user != nullptr;
}

VOID Unmap(PVOID *user, PMDL *mdl)
{
    QxgmUnmapBufferFromUserSpace(*user, *mdl);
    *user = nullptr;
    *mdl = nullptr;
}

VOID UnmapAll(QxgmDevice *device)
{
    for (ULONG i = 0; i < QXGM_MAX_LINKS; i++)
        Unmap(&device->FencePageUser[i], &device->FencePageMdl[i]);
    Unmap(&device->CounterPageUser, &device->CounterPageMdl);
    Unmap(&device->SharedPageUser, &device->SharedPageMdl);
}

bool MapIntoProcess(QxgmAdapter *adapter, QxgmDevice *device)
{
    for (ULONG i = 0; i < LinkCount(adapter); i++) {
        QxgmAdapter *owner = FenceAdapter(adapter, i);
        if (!MapReadOnly(const_cast<ULONG *>(owner->Submission.FencePage), QXGM_FENCE_PAGE_SIZE,
                         &device->FencePageUser[i], &device->FencePageMdl[i]))
            return false;
    }
    return MapReadOnly(adapter->SubmissionShared, QXGM_SUBMISSION_SHARED_SIZE, &device->CounterPageUser,
                       &device->CounterPageMdl) &&
           MapWritable(adapter->ClockShared, QXGM_CLOCK_SHARED_SIZE, &device->SharedPageUser,
                       &device->SharedPageMdl);
}

VOID LinkDevice(QxgmAdapter *adapter, QxgmDevice *device)
{
    device->NextOnAdapter = adapter->Devices;
    adapter->Devices = device;
    adapter->DeviceCount++;
}

VOID UnlinkDevice(QxgmAdapter *adapter, QxgmDevice *device)
{
    for (QxgmDevice **link = &adapter->Devices; *link; link = &(*link)->NextOnAdapter) {
        if (*link == device) {
            *link = device->NextOnAdapter;
            adapter->DeviceCount--;
            return;
        }
    }
}

VOID ForceSyncOutput(QxgmAdapter *adapter)
{
    QxgmStereoState &stereo = adapter->Stereo;
    const ULONG selector = SyncSelector(adapter);
    const QxgmStereoSyncRegister &reg = kSyncRegisters[selector];
    stereo.SyncSaved[selector] = QxgmBiosReadReg(adapter, reg.Group, reg.Index);
    QxgmBiosWriteReg(adapter, reg.Group, reg.Index, QXGM_STEREO_SYNC_ON, QXGM_STEREO_SYNC_KEEP);
    stereo.FrameCount[0] = 0;
    stereo.FrameCount[1] = 0;
}

VOID RestoreSyncOutput(QxgmAdapter *adapter)
{
    const ULONG selector = SyncSelector(adapter);
    const QxgmStereoSyncRegister &reg = kSyncRegisters[selector];
    QxgmBiosWriteReg(adapter, reg.Group, reg.Index, adapter->Stereo.SyncSaved[selector],
                     QXGM_STEREO_SYNC_KEEP);
}

// Video streams of the overlay code that name the device go with it; the
// last one gone returns the clocks to normal, except on the boards that
// keep the video clocks.
VOID ReleaseVideoStreams(QxgmAdapter *adapter, QxgmDevice *device)
{
    ULONG cleared = 0;
    for (QxgmVideoStreamSlot &slot : adapter->VideoStreams.Slots) {
        if (slot.Device != device)
            continue;
        slot = QxgmVideoStreamSlot{};
        if (adapter->VideoStreams.Count)
            adapter->VideoStreams.Count--;
        cleared++;
    }
    if (cleared && adapter->VideoStreams.Count == 0 && (adapter->Hw.AdapterFlags & QXGM_AF_VIDEO_CLOCK_SET) &&
        !QxgmIsOemBoard(adapter->Hw))
        QxgmSetVideoClockMode(adapter, 0);
}

VOID FreeStateOwners(QxgmAdapter *adapter, QxgmDevice *device)
{
    QxgmStateOwner *owner = device->StateOwners;
    while (owner) {
        QxgmStateOwner *next = owner->Next;
        QxgmForgetStateHandle(adapter, owner->StateHandle);
        QxgmReleaseStateOwner(adapter, owner);
        QxgmFreePool(owner);
        owner = next;
    }
    device->StateOwners = nullptr;
}

} // namespace

VOID QxgmReadStereoOptions(QxgmAdapter *adapter)
{
    ULONG stereo = 0, type = 0;
    QxgmGetRegistryDword(adapter, u"VoVID_UzudovAredodiViruzo", &stereo);
    QxgmGetRegistryDword(adapter, u"QxGDW_StereoDisplayType", &type);
    QxgmStereoState &options = adapter->Stereo;
    options.Enabled = stereo == kStereoEnabledValue;
    options.Type = type;
    ULONG forceVsync = options.Enabled ? 1 : 0x80000000;
    QxgmGetRegistryDword(adapter, u"QxGDW_ForceVSyncOn", &forceVsync);
    options.ForceVSyncOn = forceVsync;
}

QxgmStereoSyncRegister QxgmStereoSyncRegisterOf(ULONG selector)
{
    return kSyncRegisters[selector & 3];
}

NTSTATUS APIENTRY DxgkDdiCreateDevice(const HANDLE hAdapter, DXGKARG_CREATEDEVICE *pCreateDevice)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !pCreateDevice)
        return STATUS_INVALID_PARAMETER;
    QxgmReadStereoOptions(adapter);

    auto *device = static_cast<QxgmDevice *>(QxgmAllocatePool(0, sizeof(QxgmDevice), QXGM_POOL_TAG));
    if (!device)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(device, 0, sizeof *device);
    device->Index = 0xFFFFFFFF;
    device->ProcessId = PsGetCurrentProcessId();
    device->KernelDevice = pCreateDevice->hDevice;
    device->Adapter = adapter;

    // A device without its mappings could not see its completions: the
    // creation fails and leaves nothing behind.
    if (!MapIntoProcess(adapter, device)) {
        QxgmDebugPrint(DPFLTR_ERROR_LEVEL, "DxgkDdiCreateDevice: cannot map the shared pages\n");
        UnmapAll(device);
        QxgmFreePool(device);
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    if (StereoSyncInUse(adapter))
        ForceSyncOutput(adapter);
    LinkDevice(adapter, device);
    pCreateDevice->hDevice = device;
    return STATUS_SUCCESS;
}

NTSTATUS APIENTRY DxgkDdiDestroyDevice(const HANDLE hDevice)
{
    auto *device = static_cast<QxgmDevice *>(hDevice);
    // A destroy always succeeds: a null device is nothing to destroy.
    if (!device)
        return STATUS_SUCCESS;
    QxgmAdapter *adapter = device->Adapter;

    if (StereoSyncInUse(adapter))
        RestoreSyncOutput(adapter);
    // The video session is shared by every process: read and end it under its lock.
    QxgmControlState *control = &adapter->Control;
    KeWaitForSingleObject(&control->SessionLock, Executive, KernelMode, FALSE, nullptr);
    const QxgmVideoPlaybackState &playback = control->VideoPlayback;
    if (playback.Active && playback.ProcessId == PsGetCurrentProcessId() && playback.Device == device)
        QxgmEndVideoPlayback(adapter);
    KeReleaseMutex(&control->SessionLock, FALSE);
    QxgmReleaseAllocationRefs(device);
    ReleaseVideoStreams(adapter, device);
    for (ULONG i = 0; i < QXGM_MAX_LINKS; i++)
        Unmap(&device->FencePageUser[i], &device->FencePageMdl[i]);
    FreeStateOwners(adapter, device);
    QxgmUnregisterDeviceNotification(device, nullptr, 0);
    Unmap(&device->CounterPageUser, &device->CounterPageMdl);
    Unmap(&device->SharedPageUser, &device->SharedPageMdl);
    if (device->HasMappedSurface) {
        QxgmUnmapMappedSurface(adapter, device->MappedSurfaceSlot);
        device->HasMappedSurface = 0;
    }
    UnlinkDevice(adapter, device);
    QxgmFreePool(device);
    return STATUS_SUCCESS;
}

VOID QxgmReleaseAllocationRefs(QxgmDevice *device)
{
    QxgmDeviceAllocationRef *ref = device->AllocationRefHead;
    while (ref) {
        QxgmDeviceAllocationRef *nextRef = ref->next;
        QxgmAllocation *allocation = ref->allocation;
        for (QxgmAllocationOpener *node = allocation ? allocation->openFirst : nullptr; node;
             node = node->next) {
            if (node->device != device)
                continue;
            allocation->openCount--;
            if (allocation->openFirst == node)
                allocation->openFirst = node->next;
            if (allocation->openLast == node)
                allocation->openLast = node->prev;
            if (node->prev)
                node->prev->next = node->next;
            if (node->next)
                node->next->prev = node->prev;
            QxgmFreePool(node);
            break;
        }
        QxgmFreePool(ref);
        ref = nextRef;
    }
    device->AllocationRefCount = 0;
    device->AllocationRefHead = nullptr;
    device->AllocationRefTail = nullptr;
}

NTSTATUS APIENTRY QxgmDoNothing()
{
    return STATUS_SUCCESS;
}
