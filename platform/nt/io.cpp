// Devices, device-control requests, named events, device properties and
// references by handle.
#include <map>
#include <memory>
#include <set>

#include "nt_internal.h"
#include "sim/nt_sim.h"

// Keeps the simulated I/O objects (named devices, driver records, requests, events and physical
// devices) in one shared state that ResetIo empties. A driver looks a device up by name, builds a
// request with IoBuildDeviceIoControlRequest and sends it through IoCallDriver, which runs the
// dispatch routine registered for that device. IoCompleteRequest then copies results back, signals
// the event and frees the request, so a request must be built, sent and completed in that order,
// and completed once. Event handles lead back to event objects through the handle table, and
// device properties are answered from the record stored with each physical device.
struct _OBJECT_TYPE {
    const char *name;
};

namespace simnt
{
namespace
{

#define IRP_BUFFERED_IO 0x00000010
#define IRP_DEALLOCATE_BUFFER 0x00000020
// Set for buffered requests that want output; IoCompleteRequest copies the system buffer back to
// the caller when it sees this bit.
#define IRP_INPUT_OPERATION 0x00000040
#define EVENT_ALL_ACCESS 0x001F0003

_OBJECT_TYPE g_eventType = {"Event"};
_OBJECT_TYPE g_fileType = {"File"};
// Object types are compared by address, not by name. ExEventObjectType points at this variable, so
// a driver passing *ExEventObjectType hands over the same pointer that ObReferenceObjectByHandle
// compares with.
POBJECT_TYPE g_eventTypePointer = &g_eventType;
POBJECT_TYPE g_fileTypePointer = &g_fileType;

struct NamedDevice {
    std::u16string name;
    PDRIVER_OBJECT driver;
    PDEVICE_OBJECT device;
};

// The object's DriverName points into the name string beside it, so a record must stay at one
// address for as long as the driver object is in use.
struct DriverRecord {
    DRIVER_OBJECT object;
    std::u16string name;
};

struct IoState {
    std::vector<NamedDevice> devices;
    // Device objects of names registered again or removed: a driver may
    // still hold them, so they are freed at reset.
    std::vector<PDEVICE_OBJECT> retiredDevices;
    // Requests built and not yet completed. Membership is what makes an IRP pointer valid for
    // IoCallDriver and IoCompleteRequest, and what remains here is reported by IoLeaks.
    std::set<PIRP> irps;
    unsigned failIrpCountdown = 0;
    std::vector<std::pair<std::u16string, PKEVENT>> namedEvents;
    // Holds named and unnamed events alike and is the list ResetIo frees from; namedEvents merely
    // refers to some of the same objects, so freeing through both would free an event twice.
    std::vector<PKEVENT> events;
    std::map<PDEVICE_OBJECT, DeviceProperties> physicalDevices;
    std::vector<std::unique_ptr<DriverRecord>> drivers;
};

// The state is allocated once and not deleted, so it stays usable even while other static objects
// are being destroyed at exit.
IoState &IoGlobals()
{
    static IoState *state = new IoState;
    return *state;
}

void DestroyFileObject(void *object)
{
    detail::KernelFree(object);
}

PKEVENT NewEvent(EVENT_TYPE type, bool initial)
{
    auto *event = static_cast<PKEVENT>(detail::KernelAllocate(sizeof(KEVENT)));
    KeInitializeEvent(event, type, initial);
    IoGlobals().events.push_back(event);
    detail::TrackObject(event, detail::ObjectKind::Event, 1, nullptr);
    return event;
}

// Opening an existing name ignores type and initial: the event keeps the kind and the signal state
// it already has. They matter just for the first caller of a name.
PKEVENT FindOrCreateNamed(const std::u16string &name, EVENT_TYPE type, bool initial)
{
    if (PKEVENT event = FindNamedEvent(name))
        return event;
    PKEVENT event = NewEvent(type, initial);
    IoGlobals().namedEvents.emplace_back(name, event);
    return event;
}

PKEVENT CreateNamedEvent(PUNICODE_STRING name, PHANDLE handle, EVENT_TYPE type)
{
    detail::RequireIrqlAtMost(PASSIVE_LEVEL, "IoCreateNotificationEvent");
    if (!name || !name->Buffer || !name->Length || !handle)
        return nullptr;
    // A new event starts signalled, as on the platform.
    PKEVENT event = FindOrCreateNamed(detail::Utf16(name), type, true);
    *handle = detail::NewHandle(detail::HandleKind::Event, event, EVENT_ALL_ACCESS, nullptr);
    return event;
}

// Produces the bytes of a registry-style string. With two-byte characters, "PCI" gives 4
// characters or 8 bytes; as a multi-string it gets a second terminator for the end of the list and
// takes 10 bytes.
std::vector<uint8_t> StringProperty(const std::u16string &text, bool multi)
{
    std::u16string terminated = text + u'\0';
    if (multi)
        terminated += u'\0';
    std::vector<uint8_t> bytes(terminated.size() * sizeof(WCHAR));
    std::memcpy(bytes.data(), terminated.data(), bytes.size());
    return bytes;
}

std::vector<uint8_t> UlongProperty(ULONG value)
{
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

} // namespace

// Registering a name again replaces the earlier device for lookups, while pointers to the old one
// remain valid until reset. The extension pointer is stored as given and is not freed by ResetIo.
PDEVICE_OBJECT RegisterNamedDevice(const std::u16string &name, PDRIVER_DISPATCH dispatch, void *extension)
{
    UnregisterNamedDevice(name);
    PDRIVER_OBJECT driver = CreateDriverObject(name);
    // The other MajorFunction slots stay null from CreateDriverObject's memset, and IoCallDriver
    // answers a null slot with STATUS_INVALID_DEVICE_REQUEST.
    for (int mj : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL, IRP_MJ_INTERNAL_DEVICE_CONTROL})
        driver->MajorFunction[mj] = dispatch;
    auto *device = static_cast<PDEVICE_OBJECT>(detail::KernelAllocate(sizeof(DEVICE_OBJECT)));
    device->Type = 3;
    device->Size = sizeof(DEVICE_OBJECT);
    device->ReferenceCount = 1;
    device->DriverObject = driver;
    device->DeviceExtension = extension;
    device->DeviceType = FILE_DEVICE_UNKNOWN;
    device->StackSize = 1;
    driver->DeviceObject = device;
    detail::TrackObject(device, detail::ObjectKind::Device, 1, nullptr);
    IoGlobals().devices.push_back({name, driver, device});
    return device;
}

// An unknown name is ignored. One match is enough, because RegisterNamedDevice removes an equal
// name before it adds one; returning at once also avoids using the iterator that erase
// invalidated.
void UnregisterNamedDevice(const std::u16string &name)
{
    auto &devices = IoGlobals().devices;
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        if (detail::EqualNoCase(it->name, name)) {
            // Objects stay allocated until reset: a driver may still hold them.
            IoGlobals().retiredDevices.push_back(it->device);
            devices.erase(it);
            return;
        }
    }
}

// Makes the n-th following build return null: with 3, two builds succeed, the third fails, and
// later ones succeed again. Zero turns the failure off.
void FailIrpBuild(unsigned n)
{
    IoGlobals().failIrpCountdown = n;
}
size_t LiveIrpCount()
{
    return IoGlobals().irps.size();
}

// The device goes into physicalDevices rather than the named list, so IoGetDeviceProperty accepts
// it but IoGetDeviceObjectPointer cannot find it.
PDEVICE_OBJECT CreatePhysicalDeviceObject(const DeviceProperties &properties)
{
    auto *device = static_cast<PDEVICE_OBJECT>(detail::KernelAllocate(sizeof(DEVICE_OBJECT)));
    device->Type = 3;
    device->Size = sizeof(DEVICE_OBJECT);
    device->ReferenceCount = 1;
    device->DeviceType = FILE_DEVICE_VIDEO;
    device->StackSize = 1;
    IoGlobals().physicalDevices[device] = properties;
    detail::TrackObject(device, detail::ObjectKind::Device, 1, nullptr);
    return device;
}

PDRIVER_OBJECT CreateDriverObject(const std::u16string &name)
{
    // Held by unique_ptr so that growth of the drivers vector moves pointers and not the record;
    // moving the record itself could leave DriverName.Buffer pointing at the old string storage.
    auto record = std::make_unique<DriverRecord>();
    std::memset(&record->object, 0, sizeof record->object);
    record->name = name;
    record->object.Type = 4;
    record->object.Size = sizeof(DRIVER_OBJECT);
    record->object.DriverName.Buffer = record->name.data();
    // Counted in bytes without a terminator, as UNICODE_STRING requires: a name of 5 characters
    // gives 10.
    record->object.DriverName.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
    record->object.DriverName.MaximumLength = record->object.DriverName.Length;
    PDRIVER_OBJECT driver = &record->object;
    IoGlobals().drivers.push_back(std::move(record));
    return driver;
}

HANDLE CreateEventHandle(const std::u16string &name, bool manualReset, bool initialState)
{
    // A notification event stays signalled until it is reset, which is the manual-reset behaviour;
    // a synchronization event releases one waiter and resets itself.
    EVENT_TYPE type = manualReset ? NotificationEvent : SynchronizationEvent;
    PKEVENT event = name.empty() ? NewEvent(type, initialState) : FindOrCreateNamed(name, type, initialState);
    // A user-mode event handle: the creating process's, closed when it ends.
    HANDLE handle = detail::NewHandle(detail::HandleKind::Event, event, EVENT_ALL_ACCESS, nullptr);
    if (PsGetCurrentProcessId() != SystemProcessId())
        detail::OwnHandle(handle, PsGetCurrentProcessId());
    return handle;
}

// Returns null for an unknown handle or one of another kind. No reference is taken, so the pointer
// is borrowed.
PKEVENT EventFromHandle(HANDLE handle)
{
    detail::HandleEntry *entry = detail::FindHandle(handle, detail::HandleKind::Event);
    return entry ? static_cast<PKEVENT>(entry->object) : nullptr;
}

// Names compare without regard to case, so two names differing in case alone share one event.
PKEVENT FindNamedEvent(const std::u16string &name)
{
    for (auto &[eventName, event] : IoGlobals().namedEvents)
        if (detail::EqualNoCase(eventName, name))
            return event;
    return nullptr;
}

namespace detail
{

void ResetIo()
{
    IoState &s = IoGlobals();
    // Mirrors the buffer rule of IoCompleteRequest but sets no event and copies no results. MDLs
    // of abandoned requests are not freed here; they are still in the memory module's MDL set,
    // which ResetMemory frees.
    for (PIRP irp : s.irps) {
        if (irp->Flags & IRP_DEALLOCATE_BUFFER)
            KernelFree(irp->AssociatedIrp.SystemBuffer);
        KernelFree(irp);
    }
    s.irps.clear();
    s.failIrpCountdown = 0;
    for (NamedDevice &d : s.devices)
        KernelFree(d.device);
    s.devices.clear();
    for (PDEVICE_OBJECT device : s.retiredDevices)
        KernelFree(device);
    s.retiredDevices.clear();
    for (auto &[device, properties] : s.physicalDevices)
        KernelFree(device);
    s.physicalDevices.clear();
    for (PKEVENT event : s.events)
        KernelFree(event);
    s.events.clear();
    s.namedEvents.clear();
    // Driver objects live inside their records instead of coming from KernelAllocate, so clearing
    // the vector is what frees them.
    s.drivers.clear();
}

std::string IoLeaks()
{
    size_t n = IoGlobals().irps.size();
    return n ? std::to_string(n) + " I/O request(s) never completed\n" : std::string();
}

} // namespace detail
} // namespace simnt

using namespace simnt;
using namespace simnt::detail;

POBJECT_TYPE *ExEventObjectType = &simnt::g_eventTypePointer;
POBJECT_TYPE *IoFileObjectType = &simnt::g_fileTypePointer;

NTSTATUS NTAPI IoGetDeviceObjectPointer(PUNICODE_STRING ObjectName, ACCESS_MASK DesiredAccess,
                                        PFILE_OBJECT *FileObject, PDEVICE_OBJECT *DeviceObject)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceObjectPointer");
    if (!ObjectName || !FileObject || !DeviceObject)
        return STATUS_INVALID_PARAMETER;
    std::u16string name = Utf16(ObjectName);
    for (NamedDevice &d : IoGlobals().devices) {
        if (EqualNoCase(d.name, name)) {
            auto *file = static_cast<PFILE_OBJECT>(KernelAllocate(sizeof(FILE_OBJECT)));
            file->Type = 5;
            file->Size = sizeof(FILE_OBJECT);
            file->DeviceObject = d.device;
            // DestroyFileObject is registered as the function that frees the file object. The
            // reference taken next belongs to the caller, who ends it by dereferencing the file
            // object; the device gets no reference of its own.
            TrackObject(file, ObjectKind::File, 0, DestroyFileObject);
            ReferenceTrackedObject(file);
            *FileObject = file;
            *DeviceObject = d.device;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

// Returns null on an injected failure or when a direct output buffer cannot be locked. On success
// the request is owned by the I/O state until IoCompleteRequest frees it.
PIRP NTAPI IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                         ULONG InputBufferLength, PVOID OutputBuffer,
                                         ULONG OutputBufferLength, BOOLEAN InternalDeviceIoControl,
                                         PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoBuildDeviceIoControlRequest");
    if (!DeviceObject)
        Bugcheck("IoBuildDeviceIoControlRequest without a device");
    IoState &s = IoGlobals();
    // The first test keeps a countdown of zero from wrapping round; reaching zero fails this one
    // build and leaves the injection off.
    if (s.failIrpCountdown && --s.failIrpCountdown == 0)
        return nullptr;
    CHAR stackCount = DeviceObject->StackSize > 0 ? DeviceObject->StackSize : 1;
    // The stack locations follow the IRP in the same block, so one KernelFree releases both.
    size_t size = sizeof(IRP) + static_cast<size_t>(stackCount) * sizeof(IO_STACK_LOCATION);
    auto *irp = static_cast<PIRP>(KernelAllocate(size));
    irp->Type = 6;
    irp->Size = static_cast<USHORT>(size);
    irp->StackCount = stackCount;
    irp->CurrentLocation = static_cast<CHAR>(stackCount + 1);
    // Starts one past the last location, and CurrentLocation starts at stackCount + 1 to match.
    // The next location, filled in below, is therefore the last one, which IoCallDriver then makes
    // current.
    irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackCount;
    irp->RequestorMode = KernelMode;
    irp->UserIosb = IoStatusBlock;
    irp->UserEvent = Event;

    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;

    switch (METHOD_FROM_CTL_CODE(IoControlCode)) {
    case METHOD_BUFFERED: {
        // One system buffer serves both directions and must hold the larger: 8 bytes of input and
        // 64 of output need 64. This also guarantees that the copy-back, capped at the output
        // length, stays inside it.
        ULONG length = InputBufferLength > OutputBufferLength ? InputBufferLength : OutputBufferLength;
        if (length) {
            irp->AssociatedIrp.SystemBuffer = KernelAllocate(length);
            if (InputBuffer && InputBufferLength)
                std::memcpy(irp->AssociatedIrp.SystemBuffer, InputBuffer, InputBufferLength);
            irp->Flags =
                IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | (OutputBufferLength ? IRP_INPUT_OPERATION : 0);
        }
        irp->UserBuffer = OutputBuffer;
        break;
    }
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
        if (InputBuffer && InputBufferLength) {
            irp->AssociatedIrp.SystemBuffer = KernelAllocate(InputBufferLength);
            std::memcpy(irp->AssociatedIrp.SystemBuffer, InputBuffer, InputBufferLength);
            irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
        }
        if (OutputBuffer && OutputBufferLength) {
            irp->MdlAddress = IoAllocateMdl(OutputBuffer, OutputBufferLength, FALSE, FALSE, irp);
            MmProbeAndLockPages(irp->MdlAddress, KernelMode, IoWriteAccess);
            // MmProbeAndLockPages reports failure as a raised status. The MDL was not marked
            // locked in that case, so IoFreeMdl accepts it, and the request is not in the live set
            // yet, so it is freed directly.
            if (SimTakeException() != STATUS_SUCCESS) {
                IoFreeMdl(irp->MdlAddress);
                if (irp->Flags & IRP_DEALLOCATE_BUFFER)
                    KernelFree(irp->AssociatedIrp.SystemBuffer);
                KernelFree(irp);
                return nullptr;
            }
            // Records the buffer's own address as the system address, so a driver calling
            // MmGetSystemAddressForMdlSafe gets it without a new mapping.
            MmBuildMdlForNonPagedPool(irp->MdlAddress);
        }
        break;
    default:
        // Neither buffered nor direct: the driver receives the caller's raw pointers, with nothing
        // copied or locked.
        next->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
        irp->UserBuffer = OutputBuffer;
        break;
    }
    // Entered last, so that the failure returns above leave no dead pointer among the live
    // requests.
    s.irps.insert(irp);
    return irp;
}

NTSTATUS NTAPI IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    if (!IoGlobals().irps.count(Irp))
        Bugcheck("IoCallDriver: %p is not a live request", static_cast<void *>(Irp));
    // With one stack location CurrentLocation starts at 2; the first send lowers it to 1, and a
    // second send reaches 0 and stops here. The count and the stack pointer must move together.
    if (--Irp->CurrentLocation <= 0)
        Bugcheck("IoCallDriver: request %p has no stack location left", static_cast<void *>(Irp));
    PIO_STACK_LOCATION stack = --Irp->Tail.Overlay.CurrentStackLocation;
    stack->DeviceObject = DeviceObject;
    PDRIVER_DISPATCH dispatch = DeviceObject->DriverObject
                                    ? DeviceObject->DriverObject->MajorFunction[stack->MajorFunction]
                                    : nullptr;
    if (!dispatch) {
        Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        Irp->IoStatus.Information = 0;
        // This frees the request, so the status returned next has to be the constant and cannot be
        // read from Irp.
        IoCompleteRequest(Irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return dispatch(DeviceObject, Irp);
}

// Ends the request's life: the caller must not touch Irp afterwards. IoStatus has to be filled in
// before the call.
VOID NTAPI IoCompleteRequest(PIRP Irp, CCHAR PriorityBoost)
{
    IoState &s = IoGlobals();
    if (!s.irps.count(Irp))
        Bugcheck("IoCompleteRequest: %p is not a live request (completed twice?)", static_cast<void *>(Irp));
    if (Irp->IoStatus.Status == STATUS_PENDING)
        Bugcheck("IoCompleteRequest: request %p completed with STATUS_PENDING", static_cast<void *>(Irp));
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    // The top two bits of a status are its severity, and 3 means error. 0xC0000010 >> 30 is 3 and
    // suppresses the copy, whereas the warning 0x80000005 gives 2 and still returns data.
    bool error = (static_cast<ULONG>(Irp->IoStatus.Status) >> 30) == 3;
    if ((Irp->Flags & IRP_INPUT_OPERATION) && !error && Irp->UserBuffer) {
        ULONG_PTR n = Irp->IoStatus.Information;
        ULONG room = stack->Parameters.DeviceIoControl.OutputBufferLength;
        // Information is set by the driver and may exceed the caller's buffer; with 100 reported
        // and room for 64, 64 bytes are copied.
        std::memcpy(Irp->UserBuffer, Irp->AssociatedIrp.SystemBuffer, n < room ? n : room);
    }
    if (Irp->Flags & IRP_DEALLOCATE_BUFFER)
        KernelFree(Irp->AssociatedIrp.SystemBuffer);
    if (Irp->MdlAddress) {
        // Unlocking comes first because IoFreeMdl stops on an MDL whose pages are locked.
        MmUnlockPages(Irp->MdlAddress);
        IoFreeMdl(Irp->MdlAddress);
    }
    // Written before the event is set, so that a waiter woken by the event finds the final status.
    // Errors are reported here as well.
    if (Irp->UserIosb)
        *Irp->UserIosb = Irp->IoStatus;
    if (Irp->UserEvent)
        KeSetEvent(Irp->UserEvent, PriorityBoost, FALSE);
    s.irps.erase(Irp);
    KernelFree(Irp);
}

PKEVENT NTAPI IoCreateNotificationEvent(PUNICODE_STRING EventName, PHANDLE EventHandle)
{
    return CreateNamedEvent(EventName, EventHandle, NotificationEvent);
}

PKEVENT NTAPI IoCreateSynchronizationEvent(PUNICODE_STRING EventName, PHANDLE EventHandle)
{
    return CreateNamedEvent(EventName, EventHandle, SynchronizationEvent);
}

NTSTATUS NTAPI IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                                   ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceProperty");
    // Just devices made by CreatePhysicalDeviceObject have properties; any other pointer is looked
    // up by address without being dereferenced.
    auto it = IoGlobals().physicalDevices.find(DeviceObject);
    if (it == IoGlobals().physicalDevices.end())
        return STATUS_INVALID_DEVICE_REQUEST;
    const DeviceProperties &p = it->second;
    std::vector<uint8_t> value;
    // Leaves value empty for an empty string, so an unset text property is reported as not found
    // instead of as a lone terminator.
    auto text = [&](const std::u16string &s, bool multi) {
        if (!s.empty())
            value = StringProperty(s, multi);
    };
    switch (DeviceProperty) {
    case DevicePropertyBusNumber:
        value = UlongProperty(p.busNumber);
        break;
    case DevicePropertyAddress:
        value = UlongProperty(p.address);
        break;
    case DevicePropertyLegacyBusType:
        value = UlongProperty(p.legacyBusType);
        break;
    case DevicePropertyDriverKeyName:
        text(p.driverKeyName, false);
        break;
    case DevicePropertyDeviceDescription:
        text(p.deviceDescription, false);
        break;
    case DevicePropertyHardwareID:
        text(p.hardwareId, true);
        break;
    case DevicePropertyPhysicalDeviceObjectName:
        text(p.physicalDeviceObjectName, false);
        break;
    default:
        break;
    }
    if (value.empty())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // Stored before the size check so a caller can ask twice: for an 8-byte value, a first call
    // with length 0 returns STATUS_BUFFER_TOO_SMALL and 8, and the second passes a buffer of that
    // size.
    if (ResultLength)
        *ResultLength = static_cast<ULONG>(value.size());
    if (BufferLength < value.size())
        return STATUS_BUFFER_TOO_SMALL;
    if (!PropertyBuffer)
        return STATUS_INVALID_PARAMETER;
    std::memcpy(PropertyBuffer, value.data(), value.size());
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                         KPROCESSOR_MODE AccessMode, PVOID *Object,
                                         POBJECT_HANDLE_INFORMATION HandleInformation)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "ObReferenceObjectByHandle");
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    HandleEntry *entry = FindAnyHandle(Handle);
    if (!entry)
        return STATUS_INVALID_HANDLE;
    // Only events are objects a driver references by handle here.
    if (entry->kind != HandleKind::Event || (ObjectType && ObjectType != g_eventTypePointer))
        return STATUS_OBJECT_TYPE_MISMATCH;
    // The caller owns this reference and must release it with ObDereferenceObject; closing the
    // handle is a separate matter.
    ReferenceTrackedObject(entry->object);
    *Object = entry->object;
    if (HandleInformation) {
        HandleInformation->HandleAttributes = 0;
        HandleInformation->GrantedAccess = entry->access;
    }
    return STATUS_SUCCESS;
}
