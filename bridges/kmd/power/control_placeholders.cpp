// Clock services the private control channel calls, until the clock code
// is built: no clock can be read or set.
#include "power/power.h"

ULONG QxgmVbiosGetClock(QxgmAdapter *, ULONG, PULONG)
{
    return STATUS_NOT_SUPPORTED;
}
NTSTATUS QxgmVbiosSetClock(QxgmAdapter *, ULONG, ULONG)
{
    return STATUS_NOT_SUPPORTED;
}
ULONG QxgmDefaultMemoryClock(QxgmAdapter *)
{
    return 0;
}
ULONG QxgmDefaultEngineClock(QxgmAdapter *)
{
    return 0;
}
