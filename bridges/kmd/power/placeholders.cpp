// The return to VGA at teardown.
#include "core/adapter.h"
#include "power/power.h"
#include "services/services.h"

VOID QxgmRestoreVgaState(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmRestoreVgaState\n");
}
