// Stand-in bodies of the power and clock routines until they are built.
#include "core/adapter.h"
#include "power/power.h"
#include "services/services.h"

VOID QxgmRestoreVgaState(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmRestoreVgaState\n");
}

ULONG QxgmRequestClockChange(QxgmAdapter *, QxgmClockSet *, QxgmClockSet *, QxgmClockSet *, ULONG kind, ULONG)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmRequestClockChange: kind %u\n", kind);
    return 1;
}

VOID NTAPI QxgmHousekeepingTimerDpc(PKDPC, PVOID, PVOID, PVOID) {}
VOID NTAPI QxgmLevelSwitchDpc(PKDPC, PVOID, PVOID, PVOID) {}
VOID QxgmSetVideoClockMode(QxgmAdapter *, ULONG mode)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmSetVideoClockMode: %u\n", mode);
}
