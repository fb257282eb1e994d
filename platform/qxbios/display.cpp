// Display operations. Each has its record or arguments as the driver's
// callers pass them; until those are modelled, an operation checks that it
// has a context, logs the call and answers as a test scripts it (failure
// otherwise).
#include "library_state.h"

using namespace qxbios;

namespace
{

uintptr_t A(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

ULONG Answer(const char *name, PVOID context, std::initializer_list<uintptr_t> args)
{
    if (auto forced = Enter(name, context, args))
        return *forced;
    if (!FromHandle(context))
        return CBIOS_FAILURE;
    if (auto scripted = Scripted(name))
        return *scripted;
    return CBIOS_FAILURE;
}

} // namespace

extern "C" {

ULONG CBIOSAPI CBiosDestructiveDeviceDetect(PVOID Context, ULONG Device, PUCHAR Result)
{
    return Answer("CBiosDestructiveDeviceDetect", Context, {Device, A(Result)});
}
ULONG CBIOSAPI CBiosNonDestructiveDeviceDetect(PVOID Context, ULONG Device, PUCHAR Result)
{
    return Answer("CBiosNonDestructiveDeviceDetect", Context, {Device, A(Result)});
}
ULONG CBIOSAPI CBiosHpdQueryDeviceStatus(PVOID Context, PVOID Record)
{
    return Answer("CBiosHpdQueryDeviceStatus", Context, {A(Record)});
}
ULONG CBIOSAPI CBiosGetDisplayDevicePowerState(PVOID Context, ULONG Devices, PULONG State)
{
    return Answer("CBiosGetDisplayDevicePowerState", Context, {Devices, A(State)});
}
ULONG CBIOSAPI CBiosSetDisplayDevicePowerState(PVOID Context, ULONG Devices, ULONG State)
{
    return Answer("CBiosSetDisplayDevicePowerState", Context, {Devices, State});
}
ULONG CBIOSAPI CBiosSetIgaScreenOnOffState(PVOID Context, ULONG On, UCHAR Iga)
{
    return Answer("CBiosSetIgaScreenOnOffState", Context, {On, Iga});
}
ULONG CBIOSAPI CBiosGetEdid(PVOID Context, PVOID Record)
{
    return Answer("CBiosGetEdid", Context, {A(Record)});
}
ULONG CBIOSAPI CBiosIsEDIDSupported(PVOID Context, ULONG Device)
{
    return Answer("CBiosIsEDIDSupported", Context, {Device});
}
ULONG CBIOSAPI CBiosGetDeviceModeListBufferSize(PVOID Context, ULONG Device, PULONG Size)
{
    return Answer("CBiosGetDeviceModeListBufferSize", Context, {Device, A(Size)});
}
ULONG CBIOSAPI CBiosGetDeviceModeList(PVOID Context, ULONG Device, PVOID Buffer, PULONG Size)
{
    return Answer("CBiosGetDeviceModeList", Context, {Device, A(Buffer), A(Size)});
}
ULONG CBIOSAPI CBiosGetAdapterModeListBufferSize(PVOID Context, PULONG Size)
{
    return Answer("CBiosGetAdapterModeListBufferSize", Context, {A(Size)});
}
ULONG CBIOSAPI CBiosGetAdapterModeList(PVOID Context, PVOID Buffer, PULONG Size)
{
    return Answer("CBiosGetAdapterModeList", Context, {A(Buffer), A(Size)});
}
ULONG CBIOSAPI CBiosIsDisplayTimingSupportedByDevice(PVOID Context, PVOID Record)
{
    return Answer("CBiosIsDisplayTimingSupportedByDevice", Context, {A(Record)});
}
ULONG CBIOSAPI CBiosSetModeToIGA(PVOID Context, PVOID Record)
{
    return Answer("CBiosSetModeToIGA", Context, {A(Record)});
}
ULONG CBIOSAPI CBiosGetMIUTimeout(PVOID Context, PVOID Record)
{
    return Answer("CBiosGetMIUTimeout", Context, {A(Record)});
}
ULONG CBIOSAPI CBiosGetTVPosition(PVOID Context, PVOID Record)
{
    return Answer("CBiosGetTVPosition", Context, {A(Record)});
}
ULONG CBIOSAPI CBiosSetTVPosition(PVOID Context, PVOID Record)
{
    return Answer("CBiosSetTVPosition", Context, {A(Record)});
}
ULONG CBIOSAPI CBiosGetHDTVPosition(PVOID Context, PVOID Record)
{
    return Answer("CBiosGetHDTVPosition", Context, {A(Record)});
}
ULONG CBIOSAPI CBiosSetHDTVPosition(PVOID Context, PVOID Record)
{
    return Answer("CBiosSetHDTVPosition", Context, {A(Record)});
}
ULONG CBIOSAPI CBiosGetCurrentFormatAttrib(PVOID Context, ULONG Device, PVOID Record)
{
    return Answer("CBiosGetCurrentFormatAttrib", Context, {Device, A(Record)});
}
ULONG CBIOSAPI CBiosGetHDMIType(PVOID Context, PVOID Buffer)
{
    return Answer("CBiosGetHDMIType", Context, {A(Buffer)});
}
ULONG CBIOSAPI CBiosSetClock(PVOID Context, PVOID Record, ULONG Flags)
{
    return Answer("CBiosSetClock", Context, {A(Record), Flags});
}
ULONG CBIOSAPI CBiosGetDefaultClockFromVCP(PVOID Context, PVOID Record)
{
    return Answer("CBiosGetDefaultClockFromVCP", Context, {A(Record)});
}
ULONG CBIOSAPI CBiosI2CDataRead(PVOID Context, PVOID Record)
{
    return Answer("CBiosI2CDataRead", Context, {A(Record)});
}
ULONG CBIOSAPI CBiosI2CDataWrite(PVOID Context, PVOID Record)
{
    return Answer("CBiosI2CDataWrite", Context, {A(Record)});
}

} // extern "C"
