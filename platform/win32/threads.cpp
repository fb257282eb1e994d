// Thread-local storage, condition variables and the machine's processors. A
// TLS slot is a word per thread; a freed slot is handed out again and reads
// 0 on every thread that has not set it since. A condition variable's word
// counts its wakes; a sleeper waits, outside its critical section, until the
// count moves (so a wake between its test and its sleep is never lost).
#include <condition_variable>
#include <deque>
#include <mutex>

#include "handles.h"
#include "sim/clock.h"
#include "sim/win32_sim.h"

namespace
{

constexpr DWORD kTlsSlots = 64;

struct ThreadState {
    std::mutex lock;
    bool used[kTlsSlots] = {};
    uint32_t generation[kTlsSlots] = {}; // bumped at each allocation
    uint32_t processors = 1;
    uintptr_t activeMask = 1;
    // The thread times scripted, the affinity masks set and the current one
    // (0: the active processors).
    std::deque<std::pair<uint64_t, uint64_t>> threadTimes;
    std::vector<uintptr_t> affinitySets;
    uintptr_t affinity = 0;
};

const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(~uintptr_t(1));

void PutFileTime(uint64_t value, LPFILETIME out)
{
    if (out) {
        out->dwLowDateTime = static_cast<DWORD>(value);
        out->dwHighDateTime = static_cast<DWORD>(value >> 32);
    }
}

ThreadState &Threads()
{
    static ThreadState *state = new ThreadState;
    return *state;
}

// Each thread's values with the generation they were set in, so a value set
// before the slot was freed and taken again reads 0.
struct TlsValue {
    void *value;
    uint32_t generation;
};
thread_local TlsValue t_tls[kTlsSlots];

// One host lock and condition for every condition variable: the variable's
// word (read and written under the host lock) is its wake count.
struct Conditions {
    std::mutex lock;
    std::condition_variable changed;
    uint32_t wakes = 0;
};

Conditions &ConditionState()
{
    static Conditions *state = new Conditions;
    return *state;
}

uintptr_t WakeCount(PCONDITION_VARIABLE cv)
{
    return reinterpret_cast<uintptr_t>(cv->Ptr);
}

void Wake(PCONDITION_VARIABLE cv)
{
    Conditions &c = ConditionState();
    {
        std::lock_guard<std::mutex> guard(c.lock);
        cv->Ptr = reinterpret_cast<PVOID>(WakeCount(cv) + 1);
        c.wakes++;
    }
    c.changed.notify_all();
}

bool SlotInUse(DWORD index, uint32_t *generation)
{
    ThreadState &s = Threads();
    std::lock_guard<std::mutex> guard(s.lock);
    if (index >= kTlsSlots || !s.used[index])
        return false;
    *generation = s.generation[index];
    return true;
}

} // namespace

extern "C" {

WINBASEAPI DWORD WINAPI TlsAlloc(void)
{
    ThreadState &s = Threads();
    std::lock_guard<std::mutex> guard(s.lock);
    for (DWORD i = 0; i < kTlsSlots; i++)
        if (!s.used[i]) {
            s.used[i] = true;
            s.generation[i]++;
            return i;
        }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

WINBASEAPI LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex)
{
    uint32_t generation = 0;
    if (!SlotInUse(dwTlsIndex, &generation)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    const TlsValue &v = t_tls[dwTlsIndex];
    return v.generation == generation ? v.value : nullptr;
}

WINBASEAPI BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue)
{
    uint32_t generation = 0;
    if (!SlotInUse(dwTlsIndex, &generation)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_tls[dwTlsIndex] = {lpTlsValue, generation};
    return TRUE;
}

WINBASEAPI BOOL WINAPI TlsFree(DWORD dwTlsIndex)
{
    ThreadState &s = Threads();
    std::lock_guard<std::mutex> guard(s.lock);
    if (dwTlsIndex >= kTlsSlots || !s.used[dwTlsIndex]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    s.used[dwTlsIndex] = false;
    return TRUE;
}

WINBASEAPI void WINAPI InitializeConditionVariable(PCONDITION_VARIABLE cv)
{
    Conditions &c = ConditionState();
    std::lock_guard<std::mutex> guard(c.lock);
    cv->Ptr = nullptr;
}

// Only the endless sleep is offered: a time-out answers FALSE at once with
// ERROR_INVALID_PARAMETER and leaves the critical section held.
WINBASEAPI BOOL WINAPI SleepConditionVariableCS(PCONDITION_VARIABLE cv, PCRITICAL_SECTION cs, DWORD dwMilliseconds)
{
    if (!cv || !cs || dwMilliseconds != INFINITE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Conditions &c = ConditionState();
    std::unique_lock<std::mutex> guard(c.lock);
    const uintptr_t seen = WakeCount(cv);
    LeaveCriticalSection(cs);
    c.changed.wait(guard, [&] { return WakeCount(cv) != seen; });
    guard.unlock();
    EnterCriticalSection(cs);
    return TRUE;
}

WINBASEAPI void WINAPI WakeConditionVariable(PCONDITION_VARIABLE cv)
{
    Wake(cv);
}

WINBASEAPI void WINAPI WakeAllConditionVariable(PCONDITION_VARIABLE cv)
{
    Wake(cv);
}

WINBASEAPI DWORD WINAPI GetActiveProcessorCount(WORD)
{
    ThreadState &s = Threads();
    std::lock_guard<std::mutex> guard(s.lock);
    return DWORD(__builtin_popcountll(uint64_t(s.activeMask)));
}

WINBASEAPI void WINAPI GetSystemInfo(LPSYSTEM_INFO info)
{
    if (!info)
        return;
    ThreadState &s = Threads();
    std::lock_guard<std::mutex> guard(s.lock);
    *info = SYSTEM_INFO{};
    info->dwPageSize = 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t(0x10000));
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t(0x7FFEFFFF));
    info->dwActiveProcessorMask = s.activeMask;
    info->dwNumberOfProcessors = s.processors;
    info->dwProcessorType = 586;
    info->dwAllocationGranularity = 0x10000;
    info->wProcessorLevel = 6;
}

WINBASEAPI HANDLE WINAPI GetCurrentThread(void)
{
    return kCurrentThread;
}

// Only the calling thread's own times are known here.
WINBASEAPI BOOL WINAPI GetThreadTimes(HANDLE hThread, LPFILETIME lpCreationTime, LPFILETIME lpExitTime,
                                      LPFILETIME lpKernelTime, LPFILETIME lpUserTime)
{
    if (hThread != kCurrentThread || !lpKernelTime || !lpUserTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ThreadState &s = Threads();
    std::lock_guard<std::mutex> guard(s.lock);
    uint64_t kernel = 0, user = sim::ClockNow();
    if (!s.threadTimes.empty()) {
        kernel = s.threadTimes.front().first;
        user = s.threadTimes.front().second;
        s.threadTimes.pop_front();
    }
    PutFileTime(0, lpCreationTime);
    PutFileTime(0, lpExitTime);
    PutFileTime(kernel, lpKernelTime);
    PutFileTime(user, lpUserTime);
    return TRUE;
}

// A mask naming no active processor is refused (0); else the old mask.
WINBASEAPI DWORD_PTR WINAPI SetThreadAffinityMask(HANDLE hThread, DWORD_PTR dwThreadAffinityMask)
{
    ThreadState &s = Threads();
    std::lock_guard<std::mutex> guard(s.lock);
    if (hThread != kCurrentThread || !dwThreadAffinityMask || (dwThreadAffinityMask & ~s.activeMask)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const uintptr_t old = s.affinity ? s.affinity : s.activeMask;
    s.affinity = dwThreadAffinityMask;
    s.affinitySets.push_back(dwThreadAffinityMask);
    return old;
}

} // extern "C"

namespace simwin32
{

void ScriptThreadTimes(const std::vector<std::pair<uint64_t, uint64_t>> &samples)
{
    ThreadState &s = Threads();
    std::lock_guard<std::mutex> guard(s.lock);
    s.threadTimes.assign(samples.begin(), samples.end());
}

std::vector<uintptr_t> AffinityMasks()
{
    ThreadState &s = Threads();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.affinitySets;
}

uintptr_t ThreadAffinityMask()
{
    ThreadState &s = Threads();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.affinity ? s.affinity : s.activeMask;
}

uint32_t ConditionWakes()
{
    Conditions &c = ConditionState();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.wakes;
}

void SetProcessors(uint32_t count, uintptr_t activeMask)
{
    ThreadState &s = Threads();
    std::lock_guard<std::mutex> guard(s.lock);
    s.processors = count;
    s.activeMask = activeMask;
}

namespace detail
{

void ResetThreads()
{
    ThreadState &s = Threads();
    std::lock_guard<std::mutex> guard(s.lock);
    s.processors = 1;
    s.activeMask = 1;
    s.threadTimes.clear();
    s.affinitySets.clear();
    s.affinity = 0;
    Conditions &c = ConditionState();
    std::lock_guard<std::mutex> wakes(c.lock);
    c.wakes = 0;
}

} // namespace detail
} // namespace simwin32
