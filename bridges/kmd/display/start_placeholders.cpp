// Placeholders of the display routines hardware initialisation calls.
#include "core/adapter.h"
#include "display/display_start.h"
#include "services/services.h"

VOID QxgmReadFamily9Revision(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmReadFamily9Revision (not built yet)\n");
}

VOID QxgmStartDisplayEngine(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmStartDisplayEngine (not built yet)\n");
}

VOID QxgmInitDigitalAudio(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmInitDigitalAudio (not built yet)\n");
}

VOID QxgmCreateDigitalOutputBlock(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmCreateDigitalOutputBlock (not built yet)\n");
}

VOID QxgmInitSurroundingView(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmInitSurroundingView (not built yet)\n");
}

VOID QxgmInitVideoMemoryBase(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmInitVideoMemoryBase (not built yet)\n");
}

VOID QxgmStartOutputs(QxgmAdapter *, ULONG tvWorkArea)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmStartOutputs: %u (not built yet)\n", tvWorkArea);
}

VOID QxgmSetDualScreenLayout(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmSetDualScreenLayout (not built yet)\n");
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
