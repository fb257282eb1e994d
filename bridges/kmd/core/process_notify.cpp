// The process-creation notification routine: creations are ignored; when a
// process ends, every area releases what it holds for it on every started
// adapter. Only the ending process is released: its parent may well live on.
// The graphics kernel destroys the process's devices itself, in either order
// with this routine, so nothing here relies on them.
//
// One registration serves every adapter: it is made by the first start and
// removed by the stop of the last started adapter.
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

namespace
{
BOOLEAN ProcessNotifyRegistered;
}

VOID QxgmRegisterProcessNotify()
{
    if (!ProcessNotifyRegistered && NT_SUCCESS(PsSetCreateProcessNotifyRoutine(QxgmProcessNotifyRoutine, FALSE)))
        ProcessNotifyRegistered = TRUE;
}

VOID QxgmRemoveProcessNotify()
{
    if (ProcessNotifyRegistered && !QxgmFirstStartedAdapter &&
        NT_SUCCESS(PsSetCreateProcessNotifyRoutine(QxgmProcessNotifyRoutine, TRUE)))
        ProcessNotifyRegistered = FALSE;
}
