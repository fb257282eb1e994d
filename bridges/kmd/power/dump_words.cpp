// The power area's words of the timeout dump: the clocks the video BIOS
// reads now, the temperature and the thermal change history, the fence of
// the last clock change and the dynamic clock feature's words.
#include "command/dump_state.h"
#include "core/adapter.h"
#include "power/power.h"
#include "power/power_internal.h"

static_assert(QXGM_THERMAL_HISTORY_ENTRIES == QXGM_THERMAL_HISTORY, "the dump prints the whole history");

VOID QxgmDumpPowerWords(QxgmAdapter *adapter, QxgmTimeoutDumpInputs *in)
{
    const QxgmPowerClockState &power = adapter->Power;
    QxgmVbiosGetClock(adapter, 0, &in->CurrentMclk);
    QxgmVbiosGetClock(adapter, 4, &in->CurrentEclk);
    QxgmVbiosGetClock(adapter, 5, &in->CurrentIclk);
    in->Temperature = (ULONG)power.Thermal.LastSample;
    in->ClockChangeFence = power.FenceAtClockChange;
    in->SuspendOrHib = power.SuspendOrHibInProgress;
    in->PowerSaveAvailable = QxgmVoltsavvySupported(adapter) ? 1 : 0;
    in->BatteryInUse = power.AcStatus[0];
    in->PowerSaveSetting = power.AppliedSelection;
    in->VoltageScaling = power.Voltage.Present;
    for (ULONG i = 0; i < QXGM_THERMAL_HISTORY_ENTRIES; i++) {
        const QxgmThermalChange &c = power.Thermal.History[i];
        in->Thermal[i] = {c.Set.EngineClock,
                          c.Set.InternalClock,
                          c.Set.MemoryClock,
                          c.Set.Lanes,
                          c.Set.Voltage,
                          c.NewState,
                          c.Time};
    }
}
