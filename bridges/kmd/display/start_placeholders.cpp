// Placeholders of the display routines hardware initialisation calls.
#include "core/adapter.h"
#include "display/display_start.h"
#include "services/services.h"

VOID QxgmReadDisplayOptions(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmReadDisplayOptions (not built yet)\n");
}

