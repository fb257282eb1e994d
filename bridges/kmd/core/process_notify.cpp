// The process-creation notification routine: creations are ignored; when a
// process ends, every area releases what it holds for it on every started
// adapter. The graphics kernel destroys the process's devices itself, in
// either order with this routine, so nothing here relies on them.
#include "control/control.h"
#include "core/adapter.h"
#include "core/ddi.h"
#include "memory/gart.h"

VOID NTAPI QxgmProcessNotifyRoutine(HANDLE, HANDLE processId, BOOLEAN create)
{
    if (create)
        return;
    for (QxgmAdapter *adapter = QxgmFirstStartedAdapter; adapter; adapter = adapter->ChainNext) {
        QxgmReleaseProcessControl(adapter, processId);
        QxgmReleaseProcessMappings(adapter, processId);
    }
}
