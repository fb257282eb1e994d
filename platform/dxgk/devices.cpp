// Devices and contexts of the simulated graphics kernel: it creates them
// for the current process, destroys a device's contexts before the device,
// and destroys devices in the process that owns them. User mode names them
// by handles of the graphics kernel's own, which are resolved only for the
// process that owns the object.
#include <algorithm>
#include <map>
#include <vector>

#include <ntddk.h>
#include <dispmprt.h>
#include "kernel_state.h"
#include "sim/nt_sim.h"

namespace simdxgk::detail
{
namespace
{

// Keeps a list of devices with their contexts, translates between the miniport's handles and those
// of user mode, and calls the miniport's create and destroy DDIs. An object enters the list only
// after its creation succeeded and leaves it before its destroy DDI runs, so a lookup made during
// the teardown no longer finds it. Context calls and device teardown switch to the owning process
// and back. The list is shared by all adapters, so most lookups compare the adapter index as well
// as the handle.
struct ContextRecord {
    HANDLE miniport = nullptr; // the miniport's context
    D3DKMT_HANDLE user = 0;    // what user mode holds
    UINT dmaSegments = 0;      // the segment set its DMA buffers go to
    UINT engineAffinity = 1;   // the engines of a linked chain it may run on
};

// The miniport's handle together with the adapter index identifies a device inside the kernel, and
// the kernel handle is what user mode sees. The process is the one that was current at creation;
// it decides who may resolve the handles and where the teardown runs.
struct DeviceRecord {
    int adapter = 0;
    HANDLE kernelHandle = nullptr; // the graphics kernel's own handle, also user mode's
    HANDLE miniport = nullptr;     // the miniport's device
    HANDLE process = nullptr;
    std::vector<ContextRecord> contexts;
};

struct DeviceState {
    std::vector<DeviceRecord> devices;
    // Devices and contexts draw from this one counter, so their handles differ. It is advanced by
    // 0x10 before use, which makes the first handle 0x7D000010.
    uintptr_t nextHandle = 0x7D000000; // kernel handles are opaque to the miniport
};

// Keeps the low 32 bits, which hold the whole value for handles counted up from 0x7D000000.
D3DKMT_HANDLE UserHandleOf(HANDLE kernelHandle)
{
    return static_cast<D3DKMT_HANDLE>(reinterpret_cast<uintptr_t>(kernelHandle));
}

DeviceState &Devices()
{
    // Allocated once and not freed, so the list can still be used while other static objects are
    // destroyed at exit.
    static auto *state = new DeviceState;
    return *state;
}

// The pointer is valid only until a device is added or removed, as both can move the records.
DeviceRecord *FindDevice(int index, HANDLE device)
{
    for (DeviceRecord &record : Devices().devices)
        if (record.adapter == index && record.miniport == device)
            return &record;
    return nullptr;
}

// Gives a slot of the driver's table its real function type. An empty slot stays null, so callers
// test the result before calling.
template <typename Fn> Fn Slot(PDXGKDDI_SLOT slot)
{
    return reinterpret_cast<Fn>(slot);
}

// Runs a call in the device's process, as the OS does on the process's
// behalf, then returns to the caller's. The devices of a process that has
// already ended are torn down from the system process.
template <typename Call> NTSTATUS InProcess(HANDLE process, Call call)
{
    HANDLE caller = PsGetCurrentProcessId();
    if (!simnt::ProcessLive(process))
        process = simnt::SystemProcessId();
    // No switch happens if the target is already current, and then there is none to undo either.
    if (process != caller)
        simnt::SwitchProcess(process);
    NTSTATUS status = call();
    if (process != caller)
        simnt::SwitchProcess(caller);
    return status;
}

NTSTATUS DestroyRecord(size_t position)
{
    // A copy is needed: the erase destroys the record, but its contexts and process are used
    // afterwards.
    DeviceRecord record = Devices().devices[position];
    Devices().devices.erase(Devices().devices.begin() + static_cast<std::ptrdiff_t>(position));
    const DRIVER_INITIALIZATION_DATA &table = State().table;
    auto destroyContext = Slot<PDXGKDDI_DESTROYCONTEXT>(table.DxgkDdiDestroyContext);
    auto destroyDevice = Slot<PDXGKDDI_DESTROYDEVICE>(table.DxgkDdiDestroyDevice);
    // The contexts go first because they belong to the device. Their own results are dropped, and
    // the status returned is that of the device. Without a device destroy DDI it is not supported,
    // and the record is gone all the same.
    return InProcess(record.process, [&] {
        for (const ContextRecord &context : record.contexts)
            if (destroyContext)
                destroyContext(context.miniport);
        return destroyDevice ? destroyDevice(record.miniport) : STATUS_NOT_SUPPORTED;
    });
}

} // namespace

void DestroyAdapterDevices(int index)
{
    auto &devices = Devices().devices;
    // Runs from the back because each destroy erases an entry and shifts those behind it. Going
    // forward, removing entry 0 would move entry 1 into its place and the loop would step over it.
    for (size_t i = devices.size(); i-- > 0;)
        if (devices[i].adapter == index)
            DestroyRecord(i);
}

// Empties the list without calling the miniport. The handle counter keeps its value, so old
// handles do not come back for new objects.
void ForgetDevices()
{
    Devices().devices.clear();
}

// An unknown context also gives 0, the same answer as a context whose set is 0.
UINT ContextDmaSegmentSet(int index, HANDLE context)
{
    for (const DeviceRecord &record : Devices().devices)
        for (const ContextRecord &c : record.contexts)
            if (record.adapter == index && c.miniport == context)
                return c.dmaSegments;
    return 0;
}

UINT ContextEngine(int index, HANDLE context)
{
    for (const DeviceRecord &record : Devices().devices)
        for (const ContextRecord &c : record.contexts)
            if (record.adapter == index && c.miniport == context) {
                // The lowest set bit wins: an affinity of 6 (binary 110) gives engine 1. An
                // affinity of 0 falls through to engine 0.
                for (UINT engine = 0; engine < 32; engine++)
                    if (c.engineAffinity >> engine & 1)
                        return engine;
                return 0;
            }
    return 0;
}

// The order matters: submitted work finishes first, then the allocations it may use go, then the
// devices.
void ReleaseProcess(HANDLE process)
{
    // The adapters the process submits to finish its work first.
    for (const auto &adapter : State().adapters) {
        // Owning a device on the adapter is what counts as submitting to it; adapters the process
        // has none on are not waited for.
        const bool submits =
            std::any_of(Devices().devices.begin(), Devices().devices.end(), [&](const DeviceRecord &d) {
                return d.process == process && d.adapter == adapter->index;
            });
        if (adapter->started && submits)
            WaitAllDone(adapter.get());
    }
    DestroyProcessAllocations(process);
    simdxgk::DestroyProcessDevices(process);
}

} // namespace simdxgk::detail

using namespace simdxgk::detail;

namespace simdxgk
{

HANDLE CreateDevice(int index, UINT flags)
{
    AdapterRecord *adapter = Find(index);
    auto create = Slot<PDXGKDDI_CREATEDEVICE>(State().table.DxgkDdiCreateDevice);
    // The last status is set on failure and on success, since the returned handle alone cannot
    // tell why a creation failed.
    if (!adapter || !adapter->started || !create) {
        State().lastStatus = STATUS_INVALID_PARAMETER;
        return nullptr;
    }
    DXGKARG_CREATEDEVICE args = {};
    // The number is used up even if the miniport then refuses the device.
    HANDLE kernelHandle = reinterpret_cast<HANDLE>(Devices().nextHandle += 0x10);
    // This field works both ways: the miniport receives the kernel's handle in it and replaces it
    // with its own, which is stored and returned below.
    args.hDevice = kernelHandle;
    args.Flags.Value = flags;
    NTSTATUS status = create(adapter->context, &args);
    State().lastStatus = status;
    if (!NT_SUCCESS(status))
        return nullptr;
    DeviceRecord record;
    record.adapter = index;
    record.kernelHandle = kernelHandle;
    record.miniport = args.hDevice;
    record.process = PsGetCurrentProcessId();
    Devices().devices.push_back(record);
    return args.hDevice;
}

// The handle here is the miniport's, as returned by CreateDevice. An unknown one, or one of
// another adapter, is a bad parameter.
NTSTATUS DestroyDevice(int index, HANDLE device)
{
    auto &devices = Devices().devices;
    for (size_t i = 0; i < devices.size(); i++)
        if (devices[i].adapter == index && devices[i].miniport == device)
            return DestroyRecord(i);
    return STATUS_INVALID_PARAMETER;
}

HANDLE CreateContext(int index, HANDLE device, const ContextSetup &setup, DXGK_CONTEXTINFO *info)
{
    DeviceRecord *record = FindDevice(index, device);
    auto create = Slot<PDXGKDDI_CREATECONTEXT>(State().table.DxgkDdiCreateContext);
    if (!record || !create) {
        State().lastStatus = STATUS_INVALID_PARAMETER;
        return nullptr;
    }
    DXGKARG_CREATECONTEXT args = {};
    args.NodeOrdinal = setup.nodeOrdinal;
    args.EngineAffinity = setup.engineAffinity;
    args.Flags.Value = setup.flags;
    // The preset is what the miniport finds in the context information on entry; whatever it
    // leaves there is used afterwards.
    args.ContextInfo = setup.preset;
    // Another process may be current when this is called, so the DDI runs in the device's own one.
    NTSTATUS status = InProcess(record->process, [&] { return create(device, &args); });
    State().lastStatus = status;
    // Copied before the status check, so the caller sees the information after a failure too.
    if (info)
        *info = args.ContextInfo;
    if (!NT_SUCCESS(status))
        return nullptr;
    ContextRecord context;
    context.miniport = args.hContext;
    // The segment set comes from the miniport's answer, while the engine affinity is kept as it
    // was requested.
    context.dmaSegments = args.ContextInfo.DmaBufferSegmentSet;
    context.engineAffinity = setup.engineAffinity;
    context.user = UserHandleOf(reinterpret_cast<HANDLE>(Devices().nextHandle += 0x10));
    record->contexts.push_back(context);
    return args.hContext;
}

NTSTATUS DestroyContext(int index, HANDLE context)
{
    auto destroy = Slot<PDXGKDDI_DESTROYCONTEXT>(State().table.DxgkDdiDestroyContext);
    for (DeviceRecord &record : Devices().devices) {
        auto it = std::find_if(record.contexts.begin(), record.contexts.end(),
                               [&](const ContextRecord &c) { return c.miniport == context; });
        // The adapter has to match as well, since miniports of different adapters might use the
        // same handle value.
        if (record.adapter != index || it == record.contexts.end())
            continue;
        // The erase invalidates the iterator, and the loop is left right after it. As with
        // devices, the record is gone even if the DDI is absent or fails.
        record.contexts.erase(it);
        return destroy ? InProcess(record.process, [&] { return destroy(context); }) : STATUS_NOT_SUPPORTED;
    }
    return STATUS_INVALID_PARAMETER;
}

size_t LiveDeviceCount(int index)
{
    return static_cast<size_t>(std::count_if(Devices().devices.begin(), Devices().devices.end(),
                                             [&](const DeviceRecord &r) { return r.adapter == index; }));
}

// Contexts are held inside their devices, so the count is the sum over the adapter's devices.
size_t LiveContextCount(int index)
{
    size_t count = 0;
    for (const DeviceRecord &record : Devices().devices)
        if (record.adapter == index)
            count += record.contexts.size();
    return count;
}

// Turns a miniport handle into the one user mode holds, or 0 if it is unknown. It compares neither
// adapter nor process, so the first match in creation order wins.
D3DKMT_HANDLE UserHandle(HANDLE deviceOrContext)
{
    for (const DeviceRecord &record : Devices().devices) {
        if (record.miniport == deviceOrContext)
            return UserHandleOf(record.kernelHandle);
        for (const ContextRecord &context : record.contexts)
            if (context.miniport == deviceOrContext)
                return context.user;
    }
    return 0;
}

HANDLE UserDevice(D3DKMT_HANDLE handle, int *index)
{
    for (const DeviceRecord &record : Devices().devices) {
        // Zero never names a device, and a handle owned by another process is treated like an
        // unknown one.
        if (handle == 0 || UserHandleOf(record.kernelHandle) != handle ||
            record.process != PsGetCurrentProcessId())
            continue;
        if (index)
            *index = record.adapter;
        return record.miniport;
    }
    return nullptr;
}

// The outputs are optional and are written only on a match; the device returned is the miniport's
// handle, not the one user mode holds.
HANDLE UserContext(D3DKMT_HANDLE handle, int *index, HANDLE *device)
{
    for (const DeviceRecord &record : Devices().devices) {
        // The process is checked on the device, because contexts record none of their own.
        if (record.process != PsGetCurrentProcessId())
            continue;
        for (const ContextRecord &context : record.contexts) {
            if (handle == 0 || context.user != handle)
                continue;
            if (index)
                *index = record.adapter;
            if (device)
                *device = record.miniport;
            return context.miniport;
        }
    }
    return nullptr;
}

// Covers the devices of the process on all adapters, from the back for the same reason as in
// DestroyAdapterDevices. It waits for no work; ReleaseProcess does that before calling it.
void DestroyProcessDevices(HANDLE processId)
{
    auto &devices = Devices().devices;
    for (size_t i = devices.size(); i-- > 0;)
        if (devices[i].process == processId)
            DestroyRecord(i);
}

} // namespace simdxgk
