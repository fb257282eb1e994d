// Thread-local storage and the machine's processors. A TLS slot is a word per
// thread; a freed slot is handed out again and reads 0 on every thread that
// has not set it since.
#include <mutex>

#include "handles.h"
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
};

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

} // extern "C"

namespace simwin32
{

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
}

} // namespace detail
} // namespace simwin32
