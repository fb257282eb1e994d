// Routines declared for the first slice and filled in unit by unit.
#include "nt_internal.h"
#include "sim/nt_sim.h"

using namespace simnt::detail;

// Gives the device, IRP and event routines fixed answers: a failure status, null, zero or no
// effect. No state is kept and no argument is read, so output parameters stay as the caller left
// them and results do not depend on earlier calls.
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
// The IRP is neither completed nor changed here; the caller learns the outcome from the returned
// status alone.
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
    // No reference is taken on this path, so the caller has none to give back through
    // ObDereferenceObject.
    return STATUS_NOT_IMPLEMENTED;
}

namespace simnt {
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
void ResetIo() {}
// An empty text means nothing to report, the same convention ObjectLeaks follows.
std::string IoLeaks() { return {}; }
} // namespace detail
} // namespace simnt
