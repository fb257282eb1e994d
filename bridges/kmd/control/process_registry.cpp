// The processes that render on the adapter: a 3D user-mode driver announces
// each one (class 1 code 22), which may raise the dynamic clocks to their 3D
// level; the process-exit notification takes an ended process out again.
#include "control/control_core.h"
#include "control/escape_handlers.h"

namespace
{

LONG IdWord(HANDLE processId)
{
    return static_cast<LONG>(reinterpret_cast<ULONG_PTR>(processId));
}

LONG FindSlot(const QxgmProcessRegistry &registry, LONG id)
{
    for (ULONG i = 0; i < QXGM_REGISTERED_PROCESS_SLOTS; i++)
        if (registry.Ids[i] == id)
            return static_cast<LONG>(i);
    return -1;
}

} // namespace

LONG QxgmRegisterProcessId(QxgmAdapter *adapter, HANDLE processId)
{
    QxgmProcessRegistry &registry = QxgmControl(adapter)->Processes;
    const LONG id = IdWord(processId);
    if (id == 0 || FindSlot(registry, id) >= 0)
        return -1;
    for (ULONG i = 0; i < QXGM_REGISTERED_PROCESS_SLOTS; i++) {
        if (InterlockedCompareExchange(&registry.Ids[i], id, 0) == 0) {
            InterlockedIncrement(&registry.Count);
            return static_cast<LONG>(i);
        }
    }
    return -1;
}

LONG QxgmUnregisterProcessId(QxgmAdapter *adapter, HANDLE processId)
{
    QxgmProcessRegistry &registry = QxgmControl(adapter)->Processes;
    const LONG id = IdWord(processId);
    if (id == 0)
        return -1;
    for (ULONG i = 0; i < QXGM_REGISTERED_PROCESS_SLOTS; i++) {
        // Only the thread that clears the slot counts the removal.
        if (InterlockedCompareExchange(&registry.Ids[i], 0, id) == id) {
            InterlockedDecrement(&registry.Count);
            return static_cast<LONG>(i);
        }
    }
    return -1;
}

NTSTATUS QxgmRegisterCurrentProcess(QxgmAdapter *adapter)
{
    QxgmRegisterProcessId(adapter, PsGetCurrentProcessId());
    // Every announcement, new or repeated, may raise the clocks: the feature
    // must be supported, not frozen and running, and the 3D level must differ
    // from the current one.
    QxgmPowerClockState &power = adapter->Power;
    if (adapter->Hw.DynamicClockSupported && power.LevelCount && !power.Frozen && power.Running &&
        QxgmSelectPowerSaveLevel(adapter))
        QxgmSwitchVoltsavvyLevel(adapter, power.TargetLevel);
    return STATUS_SUCCESS;
}
