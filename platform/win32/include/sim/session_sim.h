#pragma once
// Test view of a process's registrations with the system: DPI awareness
// (user32), restart registration (kernel32) and session notifications
// ("Wtsapi32.dll"), each call recorded until Reset or Clear.
#include <cstdint>
#include <string>

#include "sim/export.h"

struct HWND__;

namespace simwin32
{

struct ProcessRegistrations {
    uint32_t dpiAwareCalls = 0;
    uint32_t restartCalls = 0;
    std::u16string restartCommandLine;
    uint32_t restartFlags = 0;
    uint32_t sessionCalls = 0;
    HWND__ *sessionWindow = nullptr;
    uint32_t sessionFlags = 0;
};
SIM_API ProcessRegistrations Registrations();
SIM_API void ClearRegistrations();

namespace detail
{
// The stand-ins of the three modules note their calls here.
SIM_API void NoteDpiAware();
SIM_API void NoteSessionNotification(HWND__ *window, uint32_t flags);
} // namespace detail

} // namespace simwin32
