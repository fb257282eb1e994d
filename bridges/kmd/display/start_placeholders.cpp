// Placeholders of the display routines hardware initialisation calls.
#include "core/adapter.h"
#include "display/display_start.h"
#include "services/services.h"

VOID QxgmInitDigitalAudio(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmInitDigitalAudio (not built yet)\n");
}

VOID QxgmCreateDigitalOutputBlock(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmCreateDigitalOutputBlock (not built yet)\n");
}

VOID QxgmStartOutputs(QxgmAdapter *, ULONG tvWorkArea)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmStartOutputs: %u (not built yet)\n", tvWorkArea);
}

ULONG QxgmHdmiTypeAvailable(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmHdmiTypeAvailable (not built yet)\n");
    return 0;
}

VOID QxgmReadDisplayOptions(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmReadDisplayOptions (not built yet)\n");
}

VOID QxgmDigitalLinkFilter(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmDigitalLinkFilter (not built yet)\n");
}

VOID QxgmInstallResetHardwareBlock(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmInstallResetHardwareBlock (not built yet)\n");
}

ULONG QxgmSimultaneousDevices(QxgmAdapter *, ULONG iga)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmSimultaneousDevices: %u (not built yet)\n", iga);
    return 0;
}

VOID QxgmClearVideoSlots(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmClearVideoSlots (not built yet)\n");
}
