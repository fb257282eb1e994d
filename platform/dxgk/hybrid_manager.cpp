// The outside hybrid multi-adapter manager, as far as DriverEntry meets it:
// a named device that takes the miniport's entry table.
#include <cstring>

#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"

namespace
{

constexpr ULONG kRegisterTable = 0x233008;
const char16_t kDeviceName[] = u"\\Device\\NTPNP_PCI0023";

// installed, answer and pending are set by InstallHybridManager and steer Dispatch; requests and
// table are what Dispatch saw, read back through the two functions at the end.
struct Manager {
    bool installed = false;
    NTSTATUS answer = STATUS_SUCCESS;
    bool pending = false;
    unsigned requests = 0;
    std::vector<uint8_t> table;
};

Manager &TheManager()
{
    static Manager manager;
    return manager;
}

NTSTATUS NTAPI Dispatch(PDEVICE_OBJECT, PIRP irp)
{
    Manager &manager = TheManager();
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    // Open and close succeed, so a caller can get hold of the device before it sends its table. A
    // request that matches neither branch keeps the invalid request status.
    if (stack->MajorFunction == IRP_MJ_CREATE || stack->MajorFunction == IRP_MJ_CLOSE) {
        status = STATUS_SUCCESS;
    } else if (stack->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL &&
               stack->Parameters.DeviceIoControl.IoControlCode == kRegisterTable) {
        manager.requests++;
        const ULONG length = stack->Parameters.DeviceIoControl.InputBufferLength;
        const auto *input = static_cast<const uint8_t *>(irp->AssociatedIrp.SystemBuffer);
        // A null buffer gives an empty range, so it clears the stored table whatever length was
        // claimed. The request is counted either way.
        manager.table.assign(input, input ? input + length : input);
        status = manager.answer;
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    // This applies to any internal control request, including one with an unknown code. The final
    // status is already in the IRP, so the caller sees STATUS_PENDING as the return value and must
    // read the real answer from its status block.
    if (manager.pending && stack->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL) {
        // Answered later: the caller waits on its event, which completion sets.
        IoMarkIrpPending(irp);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_PENDING;
    }
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

} // namespace

namespace simdxgk
{

// A repeated call keeps the registered device and replaces just the answer and the pending mode,
// with the count and the stored table starting afresh.
void InstallHybridManager(NTSTATUS answer, bool pending)
{
    Manager &manager = TheManager();
    if (!manager.installed)
        simnt::RegisterNamedDevice(kDeviceName, Dispatch);
    manager.installed = true;
    manager.answer = answer;
    manager.pending = pending;
    manager.requests = 0;
    manager.table.clear();
}

void RemoveHybridManager()
{
    Manager &manager = TheManager();
    // The name is given back just when it was registered, so removing twice, or without an
    // install, does no harm.
    if (manager.installed)
        simnt::UnregisterNamedDevice(kDeviceName);
    manager = Manager{};
}

namespace detail
{
// The kernel forgot its named devices: so does the manager.
void ForgetHybridManager()
{
    // No unregistering is needed here. Clearing installed makes the next InstallHybridManager
    // register the name again.
    TheManager() = Manager{};
}
} // namespace detail

unsigned HybridManagerRequests()
{
    return TheManager().requests;
}
const std::vector<uint8_t> &HybridManagerTable()
{
    return TheManager().table;
}

} // namespace simdxgk
