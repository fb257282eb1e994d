// Stand-in bodies of the display-side routines until they are built.
#include "core/adapter.h"
#include "display/display.h"
#include "services/services.h"

NTSTATUS QxgmQueryPlatformAcpiMethods(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmQueryPlatformAcpiMethods\n");
    return STATUS_SUCCESS;
}
NTSTATUS QxgmReadAcpiDisplayOutputs(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmReadAcpiDisplayOutputs\n");
    return STATUS_SUCCESS;
}
VOID QxgmReadRotationOptions(QxgmAdapter *) {}
VOID QxgmBuildVideoKeyPath(QxgmAdapter *) {}
VOID QxgmApplyConfigurationPreset(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmApplyConfigurationPreset\n");
}
ULONG QxgmSaveSimultaneousTable(QxgmAdapter *, ULONG)
{
    return 1;
}
VOID QxgmDestroyDigitalOutputBlock(QxgmAdapter *) {}

VOID NTAPI QxgmHotplugDpc(PKDPC, PVOID, PVOID, PVOID) {}
VOID NTAPI QxgmHotplugSettleDpc(PKDPC, PVOID, PVOID, PVOID) {}
VOID NTAPI QxgmHotplugRetryDpc(PKDPC, PVOID, PVOID, PVOID) {}
VOID NTAPI QxgmVideoPacingDpc(PKDPC, PVOID, PVOID, PVOID) {}

NTSTATUS QxgmSetSourceSurface(QxgmAdapter *, ULONG, PVOID)
{
    return STATUS_SUCCESS;
}
NTSTATUS QxgmFillOverlayGeometry(QxgmAdapter *, PVOID, ULONG)
{
    return STATUS_SUCCESS;
}
