// The adapter's control group: created with the adapter context, torn down
// with it.
#include "control/control_core.h"
#include "control/handle_table.h"

VOID QxgmInitControlState(QxgmAdapter *adapter)
{
    QxgmControlState *control = QxgmControl(adapter);
    control->Records.MemoryBusWidth = 64;
}

VOID QxgmTeardownControlState(QxgmAdapter *adapter) { QxgmReleaseControlHandles(adapter); }

namespace {

ULONG ValueFound(PVOID, PVOID, ULONG, PCWSTR, const VOID *, ULONG) { return 0; }

} // namespace

BOOLEAN QxgmRegistryValueExists(QxgmAdapter *adapter, PCWSTR valueName)
{
    return QxgmGetRegistryParameter(adapter, valueName, FALSE, ValueFound, nullptr, 0) == 0;
}
