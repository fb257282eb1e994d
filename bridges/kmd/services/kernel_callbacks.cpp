// Calls into the graphics kernel through the adapter's copy of its
// interface, and the adapter resources it describes.
#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "services/services.h"

namespace
{

MEMORY_CACHING_TYPE CacheFromFlags(ULONG flags)
{
    if (flags & QXGM_MAP_WRITE_COMBINED)
        return MmWriteCombined;
    return (flags & QXGM_MAP_CACHED) ? MmCached : MmNonCached;
}

const DXGKRNL_INTERFACE *Kernel(const QxgmAdapter *adapter)
{
    return adapter ? adapter->KernelInterface : nullptr;
}

constexpr ULONG kRegInterruptStatus = 0x8504;
constexpr ULONG kRegInterruptEnable = 0x8508;
constexpr ULONG kExcludeAttributes = 6;

struct DeviceSpaceAccess {
    QxgmAdapter *adapter;
    ULONG space;
    PVOID buffer;
    ULONG offset;
    ULONG length;
    bool write;
    ULONG bytes;
};

ULONG Transfer(const DeviceSpaceAccess &access)
{
    const DXGKRNL_INTERFACE *kernel = Kernel(access.adapter);
    ULONG bytes = 0;
    NTSTATUS status;
    if (access.write) {
        if (!kernel->DxgkCbWriteDeviceSpace)
            return 0;
        status = kernel->DxgkCbWriteDeviceSpace(kernel->DeviceHandle, access.space, access.buffer,
                                                access.offset, access.length, &bytes);
    } else {
        if (!kernel->DxgkCbReadDeviceSpace)
            return 0;
        status = kernel->DxgkCbReadDeviceSpace(kernel->DeviceHandle, access.space, access.buffer,
                                               access.offset, access.length, &bytes);
    }
    return NT_SUCCESS(status) ? bytes : 0;
}

// The bridge is reached with the adapter quiet: its interrupts masked and
// acknowledged and its bus-master path parked.
VOID NTAPI BridgeAccess(PVOID context, NTSTATUS protectionStatus)
{
    auto *access = static_cast<DeviceSpaceAccess *>(context);
    QxgmAdapter *adapter = access->adapter;
    if (!NT_SUCCESS(protectionStatus))
        return;
    QxgmWriteRegisterAt(adapter, kRegInterruptEnable, 0);
    QxgmWriteRegisterAt(adapter, kRegInterruptStatus, 0xFF);
    QxgmBiosWriteReg(adapter, 8, 0xA0, 0, 0xFE);
    adapter->Submission.EngineReinitPending = 1;
    access->bytes = Transfer(*access);
}

ULONG DeviceSpace(QxgmAdapter *adapter, ULONG space, PVOID buffer, ULONG offset, ULONG length, bool write)
{
    const DXGKRNL_INTERFACE *kernel = Kernel(adapter);
    if (!kernel)
        return 0;
    DeviceSpaceAccess access{adapter, space, buffer, offset, length, write, 0};
    if (space == 0 || space == DXGK_WHICHSPACE_CONFIG) {
        access.space = DXGK_WHICHSPACE_CONFIG;
        return Transfer(access);
    }
    if (space == DXGK_WHICHSPACE_BRIDGE) {
        if (!kernel->DxgkCbExcludeAdapterAccess)
            return 0;
        NTSTATUS status = kernel->DxgkCbExcludeAdapterAccess(kernel->DeviceHandle, kExcludeAttributes,
                                                             BridgeAccess, &access);
        return NT_SUCCESS(status) ? access.bytes : 0;
    }
    // DXGK_WHICHSPACE_MCH, and any other space, goes on unchanged.
    return Transfer(access);
}

} // namespace

NTSTATUS QxgmMapMemory(QxgmAdapter *adapter, PHYSICAL_ADDRESS physical, ULONG length, ULONG flags,
                       PVOID *address)
{
    const DXGKRNL_INTERFACE *kernel = Kernel(adapter);
    if (!kernel || !kernel->DxgkCbMapMemory)
        return STATUS_INVALID_PARAMETER;
    return kernel->DxgkCbMapMemory(kernel->DeviceHandle, physical, length, (flags & QXGM_MAP_IO_SPACE) != 0,
                                   (flags & QXGM_MAP_TO_USER) != 0, CacheFromFlags(flags), address);
}

PVOID QxgmMapRange(QxgmAdapter *adapter, PHYSICAL_ADDRESS physical, ULONG length, UCHAR flags)
{
    PVOID address = nullptr;
    if (!NT_SUCCESS(QxgmMapMemory(adapter, physical, length, flags, &address)))
        return nullptr;
    return address;
}

NTSTATUS QxgmUnmapMemory(QxgmAdapter *adapter, PVOID address)
{
    const DXGKRNL_INTERFACE *kernel = Kernel(adapter);
    if (!kernel || !kernel->DxgkCbUnmapMemory || !address)
        return STATUS_INVALID_PARAMETER;
    return kernel->DxgkCbUnmapMemory(kernel->DeviceHandle, address);
}

NTSTATUS QxgmIndicateChildStatus(QxgmAdapter *adapter, PDXGK_CHILD_STATUS status)
{
    const DXGKRNL_INTERFACE *kernel = Kernel(adapter);
    if (!kernel || !kernel->DxgkCbIndicateChildStatus)
        return STATUS_INVALID_PARAMETER;
    return kernel->DxgkCbIndicateChildStatus(kernel->DeviceHandle, status);
}

NTSTATUS QxgmEvaluateAcpiMethod(QxgmAdapter *adapter, ULONG deviceUid, PVOID input, ULONG inputSize,
                                PVOID output, ULONG outputSize)
{
    const DXGKRNL_INTERFACE *kernel = Kernel(adapter);
    if (!kernel || !kernel->DxgkCbEvalAcpiMethod)
        return STATUS_NOT_SUPPORTED;
    return kernel->DxgkCbEvalAcpiMethod(kernel->DeviceHandle, deviceUid, input, inputSize, output,
                                        outputSize);
}

BOOLEAN QxgmSynchronizeExecution(QxgmAdapter *adapter, PKSYNCHRONIZE_ROUTINE routine, PVOID context)
{
    const DXGKRNL_INTERFACE *kernel = Kernel(adapter);
    BOOLEAN result = FALSE;
    if (KeGetCurrentIrql() >= DEVICE_LEVEL_BASE || !kernel || !kernel->DxgkCbSynchronizeExecution ||
        !NT_SUCCESS(kernel->DxgkCbSynchronizeExecution(kernel->DeviceHandle, routine, context, 0, &result)))
        result = routine(context);
    return result;
}

BOOLEAN QxgmQueueDpc(QxgmAdapter *adapter)
{
    const DXGKRNL_INTERFACE *kernel = Kernel(adapter);
    if (!kernel || !kernel->DxgkCbQueueDpc)
        return FALSE;
    return kernel->DxgkCbQueueDpc(kernel->DeviceHandle);
}

NTSTATUS QxgmQueryServices(QxgmAdapter *adapter, DXGK_SERVICES type, PINTERFACE interfaceRecord)
{
    const DXGKRNL_INTERFACE *kernel = Kernel(adapter);
    if (!kernel || !kernel->DxgkCbQueryServices)
        return STATUS_INVALID_PARAMETER;
    return kernel->DxgkCbQueryServices(kernel->DeviceHandle, type, interfaceRecord);
}

ULONG QxgmReadDeviceSpace(QxgmAdapter *adapter, ULONG space, PVOID buffer, ULONG offset, ULONG length)
{
    return DeviceSpace(adapter, space, buffer, offset, length, false);
}

ULONG QxgmWriteDeviceSpace(QxgmAdapter *adapter, ULONG space, PVOID buffer, ULONG offset, ULONG length)
{
    return DeviceSpace(adapter, space, buffer, offset, length, true);
}

ULONG QxgmReadAdapterRom(QxgmAdapter *adapter, PVOID buffer, ULONG length)
{
    return DeviceSpace(adapter, DXGK_WHICHSPACE_ROM, buffer, 0, length, false) != 0 ? 1 : 0;
}

ULONG QxgmGetMemoryBars(QxgmAdapter *adapter, ULONG count, QxgmMemoryBar *bars)
{
    if (!adapter || !adapter->DeviceInfo || !adapter->DeviceInfo->TranslatedResourceList || !bars)
        return 0;
    const CM_RESOURCE_LIST *list = adapter->DeviceInfo->TranslatedResourceList;
    if (list->Count == 0)
        return 0;
    const CM_PARTIAL_RESOURCE_LIST &partial = list->List[0].PartialResourceList;
    const CM_PARTIAL_RESOURCE_DESCRIPTOR *descriptors = partial.PartialDescriptors;
    ULONG found = 0;
    for (ULONG i = 0; i < count && i < partial.Count; i++) {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR &descriptor = descriptors[i];
        if (descriptor.Type != CmResourceTypeMemory || !(descriptor.Flags & CM_RESOURCE_MEMORY_BAR))
            continue;
        bars[found].StartLow = descriptor.u.Memory.Start.u.LowPart;
        bars[found].StartHigh = static_cast<ULONG>(descriptor.u.Memory.Start.u.HighPart);
        bars[found].Length = descriptor.u.Memory.Length;
        bars[found].Reserved = 0;
        found++;
    }
    return 0;
}

NTSTATUS QxgmProbeLegacyRange(QxgmAdapter *adapter)
{
    PHYSICAL_ADDRESS rom{};
    rom.QuadPart = 0xC0000;
    PVOID address = nullptr;
    if (!NT_SUCCESS(QxgmMapMemory(adapter, rom, 0x10000, 0, &address)) || !address)
        return STATUS_INVALID_PARAMETER;
    QxgmUnmapMemory(adapter, address);
    return STATUS_SUCCESS;
}
