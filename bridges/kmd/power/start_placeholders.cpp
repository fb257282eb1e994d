// Placeholders of the clock and thermal routines hardware initialisation calls.
#include "core/adapter.h"
#include "power/clock_start.h"
#include "services/services.h"

// Stands in for clock, thermal and link routines with bodies that only log their own name. No body
// touches the adapter or any shared state, so no call order matters and a null adapter is never
// dereferenced. Those that return a value answer 0, which a caller sees as "unsupported",
// "disabled", "not ready" or a clock of 0.
VOID QxgmEnableEngineIdleCounter(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmEnableEngineIdleCounter (not built yet)\n");
}

ULONG QxgmIsVoltsavvySupported(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmIsVoltsavvySupported (not built yet)\n");
    return 0;
}

ULONG QxgmIsThermalControlEnabled(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmIsThermalControlEnabled (not built yet)\n");
    return 0;
}

// The clock type reaches only the log line. The result is 0 for every type, so a caller must not
// divide by it or program it as a real clock.
ULONG QxgmGetDefaultClockFromVcp(QxgmAdapter *, ULONG clockType)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmGetDefaultClockFromVcp: %u (not built yet)\n", clockType);
    return 0;
}

VOID QxgmInitialVoltsavvy(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmInitialVoltsavvy (not built yet)\n");
}

VOID QxgmInitThermalControl(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmInitThermalControl (not built yet)\n");
}

VOID QxgmInitFamilyVideoClock(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmInitFamilyVideoClock (not built yet)\n");
}

VOID QxgmStartVoltsavvyTimer(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmStartVoltsavvyTimer (not built yet)\n");
}

VOID QxgmReadPowerManOptions(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmReadPowerManOptions (not built yet)\n");
}

ULONG QxgmThermalReady(QxgmAdapter *)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmThermalReady (not built yet)\n");
    return 0;
}

// The lane count is logged and then dropped: the link keeps the width it had, and with no result
// the caller cannot tell.
VOID QxgmRetrainPcieLink(QxgmAdapter *, ULONG lanes)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmRetrainPcieLink: %u (not built yet)\n", lanes);
}

VOID QxgmRetrainPcieLinkToGen(QxgmAdapter *, ULONG lanes)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmRetrainPcieLinkToGen: %u (not built yet)\n", lanes);
}

VOID QxgmRetrainPcieLinkAtInit(QxgmAdapter *, ULONG lanes)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "QxgmRetrainPcieLinkAtInit: %u (not built yet)\n", lanes);
}
