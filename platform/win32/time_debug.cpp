// Time on the virtual clock, the thread's last error and debug output.
#include <deque>
#include <mutex>
#include <string>
#include "handles.h"
#include "sim/win32_sim.h"
#include "sim/clock.h"
#include "sim/debug_capture.h"

namespace
{

constexpr uint64_t kTicksPerMillisecond = 10000; // the clock counts 100 ns
// A counter query costs the caller a microsecond of virtual time, so a loop
// that polls the counter (a busy wait) makes progress.
constexpr uint64_t kCounterQueryCost = 10;

thread_local DWORD t_lastError = ERROR_SUCCESS;

struct ScriptedTimes {
    std::mutex lock;
    std::deque<simwin32::SystemTimesSample> samples;
};
ScriptedTimes &Scripted()
{
    static ScriptedTimes *state = new ScriptedTimes;
    return *state;
}

void ToFileTime(uint64_t value, PFILETIME out)
{
    if (out) {
        out->dwLowDateTime = static_cast<DWORD>(value);
        out->dwHighDateTime = static_cast<DWORD>(value >> 32);
    }
}

} // namespace

extern "C" {

WINBASEAPI DWORD WINAPI GetLastError(void)
{
    return t_lastError;
}
WINBASEAPI void WINAPI SetLastError(DWORD dwErrCode)
{
    t_lastError = dwErrCode;
}

WINBASEAPI void WINAPI Sleep(DWORD dwMilliseconds)
{
    sim::ClockAdvance(uint64_t(dwMilliseconds) * kTicksPerMillisecond);
}

WINBASEAPI BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER *lpPerformanceCount)
{
    if (lpPerformanceCount == nullptr)
        return FALSE;
    sim::ClockAdvance(kCounterQueryCost);
    lpPerformanceCount->QuadPart = static_cast<LONGLONG>(sim::ClockNow());
    return TRUE;
}

WINBASEAPI BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER *lpFrequency)
{
    if (lpFrequency == nullptr)
        return FALSE;
    lpFrequency->QuadPart = 10000000; // the counter is the virtual clock itself
    return TRUE;
}

WINBASEAPI DWORD WINAPI GetTickCount(void)
{
    return static_cast<DWORD>(sim::ClockNow() / kTicksPerMillisecond);
}

WINBASEAPI BOOL WINAPI GetSystemTimes(PFILETIME lpIdleTime, PFILETIME lpKernelTime, PFILETIME lpUserTime)
{
    {
        ScriptedTimes &s = Scripted();
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.samples.empty()) {
            const simwin32::SystemTimesSample sample = s.samples.front();
            s.samples.pop_front();
            if (sample.fail) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            ToFileTime(sample.idle, lpIdleTime);
            ToFileTime(sample.kernel, lpKernelTime);
            ToFileTime(sample.user, lpUserTime);
            return TRUE;
        }
    }
    // One processor that has idled whenever nobody spent time: the kernel
    // time includes the idle time, as the platform counts it.
    uint64_t now = sim::ClockNow();
    ToFileTime(now, lpIdleTime);
    ToFileTime(now, lpKernelTime);
    ToFileTime(0, lpUserTime);
    return TRUE;
}

WINBASEAPI void WINAPI OutputDebugStringA(LPCSTR lpOutputString)
{
    sim::debug::Record("user", 0, 0, lpOutputString ? std::string(lpOutputString) : std::string());
}

} // extern "C"

namespace simwin32
{

void ScriptSystemTimes(const std::vector<SystemTimesSample> &samples)
{
    ScriptedTimes &s = Scripted();
    std::lock_guard<std::mutex> guard(s.lock);
    s.samples.assign(samples.begin(), samples.end());
}

namespace detail
{

void ResetSystemTimes()
{
    ScriptedTimes &s = Scripted();
    std::lock_guard<std::mutex> guard(s.lock);
    s.samples.clear();
}

} // namespace detail
} // namespace simwin32
