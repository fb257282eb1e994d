// A process's registrations with the system, recorded for the tests:
// RegisterApplicationRestart (kernel32) here, SetProcessDPIAware (user32)
// and WTSRegisterSessionNotification ("Wtsapi32.dll") through the notes.
#include <string>

#include "handles.h"
#include "sim/session_sim.h"
#include "windows.h"

namespace simwin32
{
namespace
{

ProcessRegistrations &RegistrationGlobals()
{
    static ProcessRegistrations state;
    return state;
}

} // namespace

ProcessRegistrations Registrations()
{
    return RegistrationGlobals();
}

void ClearRegistrations()
{
    RegistrationGlobals() = ProcessRegistrations{};
}

namespace detail
{

void NoteDpiAware()
{
    RegistrationGlobals().dpiAwareCalls++;
}

void NoteSessionNotification(HWND__ *window, uint32_t flags)
{
    RegistrationGlobals().sessionCalls++;
    RegistrationGlobals().sessionWindow = window;
    RegistrationGlobals().sessionFlags = flags;
}

void ResetRegistrations()
{
    ClearRegistrations();
}

} // namespace detail
} // namespace simwin32

extern "C" SIM_API HRESULT WINAPI RegisterApplicationRestart(const WCHAR *commandLine, DWORD flags)
{
    simwin32::ProcessRegistrations &s = simwin32::RegistrationGlobals();
    if (commandLine && std::char_traits<char16_t>::length(commandLine) > 1024)
        return E_INVALIDARG;
    s.restartCalls++;
    s.restartCommandLine = commandLine ? commandLine : u"";
    s.restartFlags = flags;
    return S_OK;
}
