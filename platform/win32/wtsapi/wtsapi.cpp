// "Wtsapi32.dll": session-change notifications for a window (recorded).
#include "sim/session_sim.h"
#include "windows.h"

extern "C" {

SIM_API BOOL WINAPI WTSRegisterSessionNotification(HWND window, DWORD flags)
{
    if (!window)
        return FALSE;
    simwin32::detail::NoteSessionNotification(window, flags);
    return TRUE;
}

SIM_API BOOL WINAPI WTSUnRegisterSessionNotification(HWND window)
{
    return window != nullptr;
}

} // extern "C"
