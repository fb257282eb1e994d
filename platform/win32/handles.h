#pragma once
// The stand-in's handle table: every kernel object a handle names (file,
// mapping, event, mutex, find search, registry key) lives here until closed.
#include <cstdint>
#include <string>
#include "windows.h"

namespace simwin32::detail
{

enum class Kind { File, Mapping, Event, Find, Key, Mutex, Thread };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    const Kind kind;
};

// Takes ownership; returns the new handle.
HANDLE InsertHandle(Object *object);
// The object a handle names when it has that kind, else null.
Object *LookupHandle(HANDLE handle, Kind kind);
template <typename T> T *Lookup(HANDLE handle, Kind kind)
{
    return static_cast<T *>(LookupHandle(handle, kind));
}
// Closes a handle of the given kind; false when it names no such object.
bool CloseTypedHandle(HANDLE handle, Kind kind);
bool CloseAnyHandle(HANDLE handle);
uint32_t HandleCount();
void CloseAllHandles();

// Wide/narrow text of the stand-in (ASCII and Latin-1; wider units become '?').
std::u16string Widen(const char *text);
std::string Narrow(const std::u16string &text);
std::string Narrow(const char16_t *text);
std::string Lower(std::string text);

// The Windows path a loaded module was loaded by; false for a handle that
// names no loaded module.
bool LoadedModulePath(HMODULE module, std::u16string *path);
// A wait on a thread handle of the concurrent mode: false when the handle
// names no such thread, else the wait's answer in *result.
bool WaitForThreadHandle(HANDLE handle, DWORD milliseconds, DWORD *result);
// Runs the thread attach or detach of every loaded module that takes them.
void RunThreadCalls(DWORD reason);
// The executable's module handle: the address its image is loaded at.
HMODULE ExecutableModule();

// Resets of the separate areas (called by simwin32::Reset).
void ResetFiles();
void ResetModules();
void ResetModuleMap();
void ResetDisplay();
void ResetSystemInfo();
void ResetDesktops();
void ResetThreads();
void ResetSystemTimes();
// The calling thread may change display modes (its desktop is the input one when asked).
bool DisplayChangeAllowed();
// Counts one EnumDisplayDevicesA call (simwin32::DisplayApiCallCounts).
void CountDisplayDevicesCall();
void ResetHeapInjection();
void ResetVirtualMemory();
void ResetVersions();
void ResetCodePage();
void ResetKeyRefusals();
// The rights an access list's allow entries give the process's token.
uint32_t GrantedByAcl(const ACL *acl);
void ResetSecurity();
void ResetRegistrations();
void ResetCurrentDirectory();
// One step of the heap's failure injection (VirtualAlloc takes part in it).
bool InjectAllocationFailure();

} // namespace simwin32::detail
