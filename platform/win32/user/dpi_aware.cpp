// SetProcessDPIAware: the process declares itself DPI-aware (recorded).
#include "sim/session_sim.h"
#include "windows.h"

extern "C" SIM_API BOOL WINAPI SetProcessDPIAware()
{
    simwin32::detail::NoteDpiAware();
    return TRUE;
}
