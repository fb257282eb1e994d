// Routines declared for the first slice and filled in unit by unit.
#include "nt_internal.h"
#include "sim/nt_sim.h"

using namespace simnt::detail;

PVOID NTAPI MmMapIoSpace(PHYSICAL_ADDRESS, SIZE_T, MEMORY_CACHING_TYPE) { return nullptr; }
VOID NTAPI MmUnmapIoSpace(PVOID, SIZE_T) {}
PVOID NTAPI MmAllocateContiguousMemorySpecifyCache(SIZE_T, PHYSICAL_ADDRESS, PHYSICAL_ADDRESS, PHYSICAL_ADDRESS,
                                                   MEMORY_CACHING_TYPE)
{
    return nullptr;
}
PVOID NTAPI MmAllocateContiguousMemory(SIZE_T, PHYSICAL_ADDRESS) { return nullptr; }
VOID NTAPI MmFreeContiguousMemorySpecifyCache(PVOID, SIZE_T, MEMORY_CACHING_TYPE) {}
VOID NTAPI MmFreeContiguousMemory(PVOID) {}
PHYSICAL_ADDRESS NTAPI MmGetPhysicalAddress(PVOID)
{
    PHYSICAL_ADDRESS p;
    p.QuadPart = 0;
    return p;
}
PMDL NTAPI MmAllocatePagesForMdl(PHYSICAL_ADDRESS, PHYSICAL_ADDRESS, PHYSICAL_ADDRESS, SIZE_T) { return nullptr; }
VOID NTAPI MmFreePagesFromMdl(PMDL) {}
PMDL NTAPI IoAllocateMdl(PVOID, ULONG, BOOLEAN, BOOLEAN, struct _IRP *) { return nullptr; }
VOID NTAPI IoFreeMdl(PMDL) {}
VOID NTAPI MmBuildMdlForNonPagedPool(PMDL) {}
VOID NTAPI MmProbeAndLockPages(PMDL, KPROCESSOR_MODE, LOCK_OPERATION) {}
VOID NTAPI MmUnlockPages(PMDL) {}
PVOID NTAPI MmMapLockedPagesSpecifyCache(PMDL, KPROCESSOR_MODE, MEMORY_CACHING_TYPE, PVOID, ULONG, ULONG)
{
    return nullptr;
}
PVOID NTAPI MmMapLockedPages(PMDL, KPROCESSOR_MODE) { return nullptr; }
VOID NTAPI MmUnmapLockedPages(PVOID, PMDL) {}
PVOID NTAPI MmGetSystemAddressForMdlSafe(PMDL, ULONG) { return nullptr; }

POBJECT_TYPE *ExEventObjectType = nullptr;
POBJECT_TYPE *IoFileObjectType = nullptr;
NTSTATUS NTAPI IoGetDeviceObjectPointer(PUNICODE_STRING, ACCESS_MASK, PFILE_OBJECT *, PDEVICE_OBJECT *)
{
    return STATUS_OBJECT_NAME_NOT_FOUND;
}
PIRP NTAPI IoBuildDeviceIoControlRequest(ULONG, PDEVICE_OBJECT, PVOID, ULONG, PVOID, ULONG, BOOLEAN, PKEVENT,
                                         PIO_STATUS_BLOCK)
{
    return nullptr;
}
NTSTATUS NTAPI IoCallDriver(PDEVICE_OBJECT, PIRP) { return STATUS_NOT_IMPLEMENTED; }
VOID NTAPI IoCompleteRequest(PIRP, CCHAR) {}
PKEVENT NTAPI IoCreateNotificationEvent(PUNICODE_STRING, PHANDLE) { return nullptr; }
PKEVENT NTAPI IoCreateSynchronizationEvent(PUNICODE_STRING, PHANDLE) { return nullptr; }
NTSTATUS NTAPI IoGetDeviceProperty(PDEVICE_OBJECT, DEVICE_REGISTRY_PROPERTY, ULONG, PVOID, PULONG)
{
    return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS NTAPI ObReferenceObjectByHandle(HANDLE, ACCESS_MASK, POBJECT_TYPE, KPROCESSOR_MODE, PVOID *,
                                         POBJECT_HANDLE_INFORMATION)
{
    return STATUS_NOT_IMPLEMENTED;
}

namespace simnt {
size_t LiveContiguousCount() { return 0; }
size_t LiveMdlCount() { return 0; }
size_t LiveIoMappingCount() { return 0; }
size_t FreeSystemPages() { return 0; }
PDEVICE_OBJECT RegisterNamedDevice(const std::u16string &, PDRIVER_DISPATCH, void *) { return nullptr; }
void UnregisterNamedDevice(const std::u16string &) {}
void FailIrpBuild(unsigned) {}
size_t LiveIrpCount() { return 0; }
PDEVICE_OBJECT CreatePhysicalDeviceObject(const DeviceProperties &) { return nullptr; }
PDRIVER_OBJECT CreateDriverObject(const std::u16string &) { return nullptr; }
HANDLE CreateEventHandle(const std::u16string &, bool, bool) { return nullptr; }
PKEVENT EventFromHandle(HANDLE) { return nullptr; }
PKEVENT FindNamedEvent(const std::u16string &) { return nullptr; }
namespace detail {
void ResetMemory() {}
std::string MemoryLeaks() { return {}; }
void ResetIo() {}
std::string IoLeaks() { return {}; }
} // namespace detail
} // namespace simnt
