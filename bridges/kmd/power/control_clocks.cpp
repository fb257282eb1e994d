// The clock services the private control channel calls: the video BIOS's
// OEM clock services of the hardware group, and the clocks bring-up read as
// the defaults.
#include "core/adapter.h"
#include "hardware/hw_steps.h"
#include "power/power.h"

ULONG QxgmVbiosGetClock(QxgmAdapter *adapter, ULONG clockType, PULONG value)
{
    return QxgmVbiosGetClock(&adapter->Hw, clockType, value);
}

NTSTATUS QxgmVbiosSetClock(QxgmAdapter *adapter, ULONG clockType, ULONG value)
{
    return QxgmVbiosSetClock(&adapter->Hw, clockType, value) == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// The clocks of the video BIOS's default performance state, as bring-up read them.
ULONG QxgmDefaultMemoryClock(QxgmAdapter *adapter)
{
    return adapter->Hw.MaxMemoryClock;
}

ULONG QxgmDefaultEngineClock(QxgmAdapter *adapter)
{
    return adapter->Hw.MaxEngineClock;
}
