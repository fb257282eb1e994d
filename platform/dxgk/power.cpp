// Device power requests and the machine's sleep, hibernation and shutdown
// as the operating system runs them.
#include "kernel_state.h"

namespace simdxgk
{
using namespace detail;

// Each request that reaches the driver is logged with the status it returned, failures included. A
// request refused before the call leaves no entry.
NTSTATUS SetPowerState(int index, ULONG deviceUid, DEVICE_POWER_STATE state, POWER_ACTION action)
{
    AdapterRecord *record = Find(index);
    if (!record || !record->started || !State().table.DxgkDdiSetPowerState)
        return STATUS_INVALID_PARAMETER;
    auto ddi = reinterpret_cast<PDXGKDDI_SET_POWER_STATE>(State().table.DxgkDdiSetPowerState);
    const NTSTATUS status = ddi(record->context, deviceUid, state, action);
    record->powerCalls.push_back({deviceUid, state, action, status});
    return status;
}

// An unknown index yields a shared empty list. Otherwise the reference is to the live log, which
// grows with later calls.
const std::vector<PowerCall> &PowerCalls(int index)
{
    static const std::vector<PowerCall> none;
    AdapterRecord *record = Find(index);
    return record ? record->powerCalls : none;
}

NTSTATUS SleepAndWake(int index, POWER_ACTION action, const std::function<void()> &poweredOff,
                      DEVICE_POWER_STATE state)
{
    AdapterRecord *record = Find(index);
    if (!record || !record->started)
        return STATUS_INVALID_PARAMETER;
    // Holds the first failure only; a refusal does not stop the sequence.
    NTSTATUS first = STATUS_SUCCESS;
    auto call = [&](ULONG uid, DEVICE_POWER_STATE s, POWER_ACTION a) {
        const NTSTATUS status = SetPowerState(index, uid, s, a);
        if (NT_SUCCESS(first) && !NT_SUCCESS(status))
            first = status;
        // DPCs queued by one call run before the next request goes out.
        RunDpcs();
    };
    std::vector<ULONG> uids;
    for (const Child &child : record->children)
        uids.push_back(child.descriptor.ChildUid);
    // Children go down before the adapter, and come back after it, so no child is asked to be on
    // while its adapter is off.
    for (ULONG uid : uids)
        call(uid, state, action);
    call(kAdapterUid, state, action);
    if (poweredOff)
        poweredOff();
    const bool shutdown = action == PowerActionShutdown || action == PowerActionShutdownReset ||
                          action == PowerActionShutdownOff;
    // A shutdown or reset has no wake half, so the devices stay in the requested state.
    if (shutdown)
        return first;
    call(kAdapterUid, PowerDeviceD0, PowerActionNone);
    for (ULONG uid : uids)
        call(uid, PowerDeviceD0, PowerActionNone);
    return first;
}

} // namespace simdxgk
