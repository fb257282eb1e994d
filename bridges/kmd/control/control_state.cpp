// The adapter's control group: created with the adapter context, torn down
// with it.
#include "control/control_core.h"
#include "control/handle_table.h"

VOID QxgmInitControlState(QxgmAdapter *adapter)
{
    QxgmControlState *control = QxgmControl(adapter);
    // Ids beyond the bitmap come from the counter, above every bitmap id.
    control->Records.IdCounter = QXGM_CONTEXT_ID_BITS;
    control->DriverKind = 2;
    KeInitializeMutex(&control->SessionLock, 0);
    KeInitializeMutex(&control->DumpLock, 0);
    adapter->Display.SwitchActiveDevices = QxgmSwitchActiveDevices;
}

VOID QxgmTeardownControlState(QxgmAdapter *adapter)
{
    QxgmReleaseControlHandles(adapter);
    QxgmReleaseAllNotifyEvents(adapter);
    // Devices release their events when they go; none may keep a reference
    // past the adapter.
    for (QxgmEventEntry &entry : QxgmControl(adapter)->Records.Events) {
        if (entry.Object)
            ObDereferenceObject(entry.Object);
        entry = QxgmEventEntry{};
    }
}

namespace {

ULONG ValueFound(PVOID, PVOID, ULONG, PCWSTR, const VOID *, ULONG) { return 0; }

} // namespace

BOOLEAN QxgmRegistryValueExists(QxgmAdapter *adapter, PCWSTR valueName)
{
    return QxgmGetRegistryParameter(adapter, valueName, FALSE, ValueFound, nullptr, 0) == 0;
}
