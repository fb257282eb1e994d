// Buffers and device windows mapped into the calling process for the
// private map / unmap requests.
#include "core/adapter.h"
#include "services/services.h"

namespace
{

ULONG AddressWord(const volatile void *address)
{
    return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(address));
}

bool InsideWindow(ULONGLONG physical, ULONG length, ULONGLONG base, ULONG size)
{
    return size != 0 && physical >= base && length <= size && physical - base <= size - length;
}

// Only the frame-buffer window, up to the end of the local memory the
// allocations use, may be handed to user mode: the register window (GART
// control, the command port: DMA anywhere) and the driver's reserved top of
// local memory (the GART table, the engine's state and ring) never are, nor
// any other physical memory.
bool InsideUserWindow(const QxgmAdapter *adapter, ULONGLONG physical, ULONG length)
{
    const QxgmHardware &hw = adapter->Hw;
    const ULONG usable = hw.Layout.LocalSegmentEnd < hw.FrameBufferBarLength ? hw.Layout.LocalSegmentEnd
                                                                             : hw.FrameBufferBarLength;
    return InsideWindow(physical, length, hw.FrameBufferPhysical, usable);
}

VOID ReleaseSlot(QxgmAdapter *adapter, QxgmUserMapping &slot);

QxgmUserMapping *FreeSlot(QxgmAdapter *adapter)
{
    for (QxgmUserMapping &slot : adapter->UserMappings)
        if (!slot.InUse)
            return &slot;
    return nullptr;
}

VOID ReleaseKernelSide(QxgmAdapter *adapter, ULONG kind, PVOID kernelAddress, ULONG length)
{
    if (kind == 0)
        QxgmFreeContiguous(adapter, kernelAddress, length, MmCached);
    else
        QxgmUnmapIoSpace(kernelAddress, length);
}

} // namespace

PVOID QxgmMapBufferToUserSpace(PVOID kernelAddress, PEPROCESS, ULONG length, PMDL *mdlOut)
{
    return QxgmMapBufferToUserSpaceAt(kernelAddress, length, nullptr, mdlOut);
}

namespace
{

PVOID MapToUser(PVOID kernelAddress, ULONG length, PVOID requested, bool readOnly, PMDL *mdlOut)
{
    *mdlOut = nullptr;
    PMDL mdl = IoAllocateMdl(kernelAddress, length, FALSE, FALSE, nullptr);
    if (!mdl) {
        QxgmDebugPrint(DPFLTR_ERROR_LEVEL, "QxgmMapBufferToUserSpace failed to allocate MDL!\n");
        return nullptr;
    }
    MmProbeAndLockPages(mdl, KernelMode, readOnly ? IoReadAccess : IoWriteAccess);
    if (!NT_SUCCESS(SimTakeException())) {
        IoFreeMdl(mdl);
        return nullptr;
    }
    const ULONG priority =
        readOnly ? ULONG(NormalPagePriority) | MdlMappingNoWrite : ULONG(NormalPagePriority);
    PVOID user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, requested, FALSE, priority);
    if (!NT_SUCCESS(SimTakeException()) || !user) {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        return nullptr;
    }
    *mdlOut = mdl;
    return user;
}

} // namespace

PVOID QxgmMapBufferToUserSpaceAt(PVOID kernelAddress, ULONG length, PVOID requested, PMDL *mdlOut)
{
    return MapToUser(kernelAddress, length, requested, false, mdlOut);
}

PVOID QxgmMapBufferToUserSpaceReadOnly(PVOID kernelAddress, ULONG length, PMDL *mdlOut)
{
    return MapToUser(kernelAddress, length, nullptr, true, mdlOut);
}

VOID QxgmUnmapBufferFromUserSpace(PVOID userAddress, PMDL mdl)
{
    if (!userAddress || !mdl)
        return;
    MmUnmapLockedPages(userAddress, mdl);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
}

ULONG QxgmMapUserBuffer(QxgmAdapter *adapter, QxgmUserBufferRequest *request)
{
    if (!adapter || !request)
        return QXGM_ERROR_INVALID_PARAMETER;
    const ULONG callerWord = request->In.CallerWord;
    ULONG kind = request->In.Kind;
    ULONG length = request->In.Length;
    const ULONG requestedUser = request->In.RequestedUserAddress;
    const ULONG physical = request->In.PhysicalAddress;
    if (length == 0 || callerWord == 0)
        return QXGM_ERROR_INVALID_PARAMETER;
    if (!QxgmProcessOwnsDevice(adapter, PsGetCurrentProcessId()))
        return QXGM_ERROR_INVALID_PARAMETER;

    PVOID kernelAddress = nullptr;
    if (physical == 0) {
        // Without a physical address the driver allocates the buffer itself,
        // whatever kind was asked; it is then released as an allocation.
        if (length > QXGM_MAX_USER_BUFFER)
            return QXGM_ERROR_INVALID_PARAMETER;
        length = static_cast<ULONG>(ROUND_TO_PAGES(length));
        PHYSICAL_ADDRESS lowest{}, highest{}, boundary{};
        highest.QuadPart = -1;
        kernelAddress = QxgmAllocateContiguous(adapter, length, lowest, highest, boundary, MmCached);
        if (!kernelAddress)
            return QXGM_ERROR_NOT_ENOUGH_MEMORY;
        kind = 0;
    } else {
        if ((kind != 1 && kind != 2) || !InsideUserWindow(adapter, physical, length))
            return QXGM_ERROR_INVALID_PARAMETER;
        // Local memory holds every process's allocations and the driver
        // cannot tell whose a physical range is: none is handed out.
        return static_cast<ULONG>(STATUS_ACCESS_DENIED);
    }

    QxgmUserMapping *slot = FreeSlot(adapter);
    if (!slot) {
        ReleaseKernelSide(adapter, kind, kernelAddress, length);
        return QXGM_ERROR_NOT_ENOUGH_MEMORY;
    }
    PMDL mdl = nullptr;
    PVOID user = QxgmMapBufferToUserSpaceAt(
        kernelAddress, length, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(requestedUser)), &mdl);
    if (!user) {
        ReleaseKernelSide(adapter, kind, kernelAddress, length);
        return static_cast<ULONG>(STATUS_INSUFFICIENT_RESOURCES);
    }
    slot->InUse = TRUE;
    slot->Mdl = mdl;
    slot->KernelAddress = kernelAddress;
    slot->UserAddress = user;
    slot->Length = length;
    slot->Kind = kind;
    slot->Process = PsGetCurrentProcessId();

    request->Out.Mdl = AddressWord(mdl);
    request->Out.Length = length;
    request->Out.KernelAddress = AddressWord(kernelAddress);
    request->Out.CallerWord = callerWord;
    request->Out.Kind = kind;
    request->Out.UserAddress = AddressWord(user);
    return 0;
}

ULONG QxgmUnmapUserBuffer(QxgmAdapter *adapter, QxgmUserBufferRequest *request)
{
    if (!adapter || !request || request->Out.CallerWord == 0)
        return QXGM_ERROR_INVALID_PARAMETER;
    // The record comes back from user mode: only a mapping this driver made
    // for the calling process, named exactly, is undone.
    for (QxgmUserMapping &slot : adapter->UserMappings) {
        if (!slot.InUse || slot.Process != PsGetCurrentProcessId() ||
            AddressWord(slot.Mdl) != request->Out.Mdl ||
            AddressWord(slot.UserAddress) != request->Out.UserAddress ||
            AddressWord(slot.KernelAddress) != request->Out.KernelAddress)
            continue;
        ReleaseSlot(adapter, slot);
        return 0;
    }
    return QXGM_ERROR_INVALID_PARAMETER;
}

namespace
{

VOID ReleaseSlot(QxgmAdapter *adapter, QxgmUserMapping &slot)
{
    QxgmUnmapBufferFromUserSpace(slot.UserAddress, slot.Mdl);
    ReleaseKernelSide(adapter, slot.Kind, slot.KernelAddress, slot.Length);
    slot = QxgmUserMapping{};
}

} // namespace

VOID QxgmReleaseUserBuffers(QxgmAdapter *adapter)
{
    for (QxgmUserMapping &slot : adapter->UserMappings)
        if (slot.InUse)
            ReleaseSlot(adapter, slot);
}

VOID QxgmReleaseUserBuffersOf(QxgmAdapter *adapter, HANDLE process)
{
    for (QxgmUserMapping &slot : adapter->UserMappings)
        if (slot.InUse && slot.Process == process)
            ReleaseSlot(adapter, slot);
}
