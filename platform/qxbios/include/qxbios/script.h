#pragma once
// Test-side control of the video-BIOS stand-in: what its entry points
// answer, what the video BIOS's INT 10h functions return, and a log of every
// call the driver made.
//
// Built in: the library's life (callbacks, extension size, init, version,
// unload), the register groups (CBiosReadReg / CBiosWriteReg on the
// simulated adapter's indexed registers, reached through the driver's
// register callbacks), re-post, scratch sync and line-buffer sharing. On an
// adapter with monitors (sim/monitors.h): detection, EDID, DDC transfers,
// hot-plug status, power and screen state, the monitor attribute and
// hot-plug enable services, the mode set on an IGA (its CRT controller
// timing registers) and the memory-interface time-outs, and the INT 10h
// display functions (device presence 0x4F14/0x0004, TV format 0x4F14/0x0107, IGA routing
// 0x4F90/0x4F91, IGA state 0x4F82, on/off 0x4F60/0x4F61,
// power 0x4F92, native mode 0x4F98, device settings 0x4FA2, and the OEM
// switch, scaling and panel-state calls). The boot adapter's context (the
// init record's legacy VGA word set) starts with the boot display lit on
// IGA1: a connected panel with its lid open, else the analogue monitor, else
// the first connected output in the video BIOS's device order. A script
// always answers first;
// everything else fails until a test scripts it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qxbios/qxbios.h"
#include "sim/export.h"

namespace simhw
{
class Adapter;
}

namespace simbios
{

struct Call {
    std::string name;                  // entry point or service, e.g. "CBiosGetEdid"
    void *context = nullptr;           // the library context (null for calls without one)
    simhw::Adapter *adapter = nullptr; // the simulated adapter behind the context, if any
    std::vector<uintptr_t> args;       // the arguments after the context, as passed
};

// Replaces the answer of an entry point or service: the handler's result is
// returned (out arguments are the handler's to fill, through Call::args).
// The library's life and its register entry points cannot be replaced; use
// FailWith for their error paths.
using Handler = std::function<ULONG(const Call &)>;
SIM_API void Script(const std::string &name, Handler handler);
SIM_API void ScriptResult(const std::string &name, ULONG result);
// The entry point returns 'result' without doing anything (after the call
// is logged and its arguments checked).
SIM_API void FailWith(const std::string &name, ULONG result);
// CBiosGetProcAddress does not find the service.
SIM_API void HideService(const std::string &name);

// INT 10h: the handler of the latest matching entry runs on the register
// record (AX and, when given, BX compared in their low 16 bits). Unscripted
// functions come back with AX = 0x014F (function failed).
using Int10Handler = std::function<void(QxgmInt10Registers &, const Call &)>;
SIM_API void ScriptInt10(uint16_t ax, Int10Handler handler);
SIM_API void ScriptInt10(uint16_t ax, uint16_t bx, Int10Handler handler);
// Convenience: a successful answer with these output registers (AX forced
// to 0x004F).
SIM_API void ScriptInt10Answer(uint16_t ax, uint16_t bx, const QxgmInt10Registers &out);
// An entry that matches every function (later entries still win over it).
SIM_API void ScriptInt10Any(Int10Handler handler);
// Every INT 10h register record the library ran, as it came in.
SIM_API const std::vector<QxgmInt10Registers> &Int10Requests();
// The video-BIOS image the library keeps for a context (a copy of what
// CBiosInit was given); empty for a context it does not know.
SIM_API std::vector<uint8_t> ContextImage(void *context);

SIM_API void SetExtensionSize(ULONG size); // what CBiosGetExtensionSize reports
SIM_API void SetVersion(USHORT major, USHORT minor);

// Every call so far, oldest first (as of this call: ask again after the
// driver has made more).
SIM_API const std::vector<Call> &Calls();
SIM_API size_t CallCount(const std::string &name);
SIM_API void ClearCalls();

// The callback record of the last successful CBiosSetCallBackFunctions, or
// null. Lets a test (or a scripted handler) call back into the driver.
SIM_API const QxgmBiosCallbacks *RegisteredCallbacks();
// Line-buffer sharing last set on an IGA of a context (0 or 1).
SIM_API bool LinebufferSharing(void *context, ULONG iga);
// The last mode-set record an IGA of a context accepted (false when it
// accepted none), and how many it accepted.
SIM_API bool LastModeSet(void *context, ULONG iga, QxgmBiosModeSet *out);
SIM_API ULONG ModeSetCount(void *context, ULONG iga);
// An IGA's pixel clock (MHz x 10,000): its last mode set's, or the last
// one the driver set (INT 10h 0x4F14/0x0005, clock type 1 IGA1, 2 IGA2).
SIM_API ULONG PixelClock(void *context, ULONG iga);
// Contexts initialised and not yet unloaded.
SIM_API size_t LiveContexts();

// CBiosPost and the service "CBiosCheckAndRestoreStrapReg" answer these
// results in turn (then 0). With the adapter's power model (sim/power.h) the
// clock operations, the VCP clocks, the OEM clock calls of INT 10h and the
// voltage function work on its PLLs and voltage.
SIM_API void ScriptPostResults(const std::vector<ULONG> &results);
SIM_API void ScriptStrapResults(const std::vector<ULONG> &results);

// Forgets scripts, log and the registered callbacks; back to defaults.
SIM_API void Reset();

} // namespace simbios
