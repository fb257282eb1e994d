// Threads, window stations and desktops. A thread runs to its end when it is
// created (threads take turns on the one time line); each thread has its own
// desktop. The process starts on a station of its own and its threads on the
// default desktop; "winsta0" and its input desktop can be opened and made
// current, and a test can have display changes wait for the input desktop.
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "handles.h"
#include "sim/win32_sim.h"

namespace
{

const HWINSTA kOwnStation = reinterpret_cast<HWINSTA>(uintptr_t(0x5700));
const HWINSTA kWinSta0 = reinterpret_cast<HWINSTA>(uintptr_t(0x5701));
const HDESK kDefaultDesktop = reinterpret_cast<HDESK>(uintptr_t(0x5710));
HDESK ThreadDesktop();
const HDESK kInputDesktop = reinterpret_cast<HDESK>(uintptr_t(0x5711));

struct DesktopState {
    std::mutex lock;
    HWINSTA processStation = kOwnStation;
    bool needInputDesktop = false;
    bool failStationOpen = false;
    bool failDesktopSwitch = false;
    uint32_t openStations = 0;
    uint32_t openDesktops = 0;
    std::map<HANDLE, DWORD> threadExitCodes;
    DWORD nextThreadId = 0x100;
};

DesktopState &Desktops()
{
    static DesktopState *state = new DesktopState;
    return *state;
}

// Plain numbers, so that each thread's copy needs no initialiser to run.
constexpr uintptr_t kDefaultDesktopValue = 0x5710;
thread_local uintptr_t t_desktop = kDefaultDesktopValue;
thread_local DWORD t_threadId = 0;

HDESK ThreadDesktop()
{
    return reinterpret_cast<HDESK>(t_desktop);
}

// Closes one of the opened stations or desktops counted in 'count'.
BOOL CloseOpened(bool known, uint32_t DesktopState::*count)
{
    DesktopState &s = Desktops();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!known || s.*count == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    (s.*count)--;
    return TRUE;
}

} // namespace

extern "C" {

WINBASEAPI DWORD WINAPI GetCurrentThreadId(void)
{
    if (t_threadId == 0) {
        std::lock_guard<std::mutex> guard(Desktops().lock);
        t_threadId = Desktops().nextThreadId++;
    }
    return t_threadId;
}

WINBASEAPI HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress,
                                      LPVOID lpParameter, DWORD, LPDWORD lpThreadId)
{
    if (lpStartAddress == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD exitCode = 0, id = 0;
    try {
        std::thread thread([&] {
            id = GetCurrentThreadId();
            simwin32::detail::RunThreadCalls(DLL_THREAD_ATTACH);
            exitCode = lpStartAddress(lpParameter);
            simwin32::detail::RunThreadCalls(DLL_THREAD_DETACH);
        });
        thread.join();
    } catch (const std::system_error &) {
        SetLastError(8); // ERROR_NOT_ENOUGH_MEMORY
        return nullptr;
    }
    HANDLE ended = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (ended == nullptr)
        return nullptr;
    {
        std::lock_guard<std::mutex> guard(Desktops().lock);
        Desktops().threadExitCodes[ended] = exitCode;
    }
    if (lpThreadId)
        *lpThreadId = id;
    return ended;
}

WINBASEAPI BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode)
{
    std::lock_guard<std::mutex> guard(Desktops().lock);
    auto found = Desktops().threadExitCodes.find(hThread);
    if (found == Desktops().threadExitCodes.end() || lpExitCode == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpExitCode = found->second;
    return TRUE;
}

WINUSERAPI HWINSTA WINAPI OpenWindowStationA(LPCSTR lpszWinSta, BOOL, DWORD)
{
    DesktopState &s = Desktops();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.failStationOpen || lpszWinSta == nullptr || lstrcmpiA(lpszWinSta, "winsta0") != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    s.openStations++;
    return kWinSta0;
}

WINUSERAPI BOOL WINAPI CloseWindowStation(HWINSTA hWinSta)
{
    return CloseOpened(hWinSta == kWinSta0, &DesktopState::openStations);
}

WINUSERAPI HWINSTA WINAPI GetProcessWindowStation(void)
{
    std::lock_guard<std::mutex> guard(Desktops().lock);
    return Desktops().processStation;
}

WINUSERAPI BOOL WINAPI SetProcessWindowStation(HWINSTA hWinSta)
{
    std::lock_guard<std::mutex> guard(Desktops().lock);
    if (hWinSta != kOwnStation && hWinSta != kWinSta0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Desktops().processStation = hWinSta;
    return TRUE;
}

WINUSERAPI HDESK WINAPI OpenInputDesktop(DWORD, BOOL, DWORD)
{
    DesktopState &s = Desktops();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.failDesktopSwitch || s.processStation != kWinSta0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    s.openDesktops++;
    return kInputDesktop;
}

WINUSERAPI HDESK WINAPI GetThreadDesktop(DWORD)
{
    return ThreadDesktop();
}

WINUSERAPI BOOL WINAPI SetThreadDesktop(HDESK hDesktop)
{
    std::lock_guard<std::mutex> guard(Desktops().lock);
    if (Desktops().failDesktopSwitch || (hDesktop != kDefaultDesktop && hDesktop != kInputDesktop)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    t_desktop = reinterpret_cast<uintptr_t>(hDesktop);
    return TRUE;
}

WINUSERAPI BOOL WINAPI CloseDesktop(HDESK hDesktop)
{
    return CloseOpened(hDesktop == kInputDesktop, &DesktopState::openDesktops);
}

} // extern "C"

namespace simwin32
{

void SetDisplayChangesNeedInputDesktop(bool need)
{
    std::lock_guard<std::mutex> guard(Desktops().lock);
    Desktops().needInputDesktop = need;
}

void FailWindowStationOpen(bool fail)
{
    std::lock_guard<std::mutex> guard(Desktops().lock);
    Desktops().failStationOpen = fail;
}

void FailDesktopSwitch(bool fail)
{
    std::lock_guard<std::mutex> guard(Desktops().lock);
    Desktops().failDesktopSwitch = fail;
}

uint32_t OpenDesktopHandles()
{
    std::lock_guard<std::mutex> guard(Desktops().lock);
    return Desktops().openStations + Desktops().openDesktops;
}

namespace detail
{

bool DisplayChangeAllowed()
{
    std::lock_guard<std::mutex> guard(Desktops().lock);
    return !Desktops().needInputDesktop || ThreadDesktop() == kInputDesktop;
}

void ResetDesktops()
{
    DesktopState &s = Desktops();
    std::lock_guard<std::mutex> guard(s.lock);
    s.processStation = kOwnStation;
    s.needInputDesktop = s.failStationOpen = s.failDesktopSwitch = false;
    s.openStations = s.openDesktops = 0;
    s.threadExitCodes.clear();
    t_desktop = kDefaultDesktopValue;
}

} // namespace detail
} // namespace simwin32
