// The periodic housekeeping timer: analogue presence polling, the end of
// the post-resume hold, the thermal sample and the level decision. It never
// changes clocks itself: it signals the clock agent's event, whose utility
// command then carries out the change at passive level.
#include "core/adapter.h"
#include "display/detect/detection.h"
#include "display/devices/output_control.h"
#include "power/power.h"
#include "power/power_internal.h"
#include "services/services.h"

VOID NTAPI QxgmHousekeepingTimerDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto *adapter = static_cast<QxgmAdapter *>(context);
    if (!adapter || !adapter->Display.FirstModeSetDone)
        return;
    QxgmPowerClockState &power = adapter->Power;
    const bool busy = power.SuspendOrHibInProgress || adapter->Display.ModeChangeInProgress;
    if (!busy && (adapter->Hw.AdapterFlags & QXGM_AF_CRT_HOTPLUG)) {
        power.TickCount++;
        if (power.TickCount % 10 == 0)
            QxgmPollAnalogConnections(adapter);
    }
    if (power.HoldActive) {
        if (QxgmElapsedSeconds(adapter, QxgmSystemTime(), power.HoldStart) < (LONGLONG)power.HoldSeconds)
            return;
        power.HoldActive = 0;
        if (adapter->Hw.AdapterFlags & QXGM_AF_DISABLE_HIGH_CLOCK) {
            power.HighClockLimitRequest = 1;
            QxgmSignalClockEvent(adapter);
        }
    }
    if (busy || adapter->Hw.PowerChangePlan != 2)
        return;
    if (QxgmThermalTick(adapter) == 1 || QxgmDecideVoltsavvyLevel(adapter, 0) == 1)
        QxgmSignalClockEvent(adapter);
}
