// Locks, spin words, events, counters and the microsecond sleep.
#include "os/os.h"
#include "windows.h"

// The caller's pointer doubles as the record that the lock exists, so it must be null before the
// first call. It is written only after the critical section is initialised, so a failed call
// leaves it null and can be repeated.
uint32_t osCreateLock(OsLock **place)
{
    if (place == nullptr)
        return kOsMissing;
    if (*place)
        return kOsMissing; // already made
    void *block = nullptr;
    if (osAllocUserMem(sizeof(CRITICAL_SECTION), kTagGeneral, &block) != kOsOk)
        return kOsNoMemory;
    // The spin-count form reports failure instead of raising.
    if (!InitializeCriticalSectionAndSpinCount(static_cast<CRITICAL_SECTION *>(block), 0)) {
        // Initialisation failed, so the block has no owner yet and must be freed here.
        osFreeUserMem(block);
        return kOsNoMemory;
    }
    *place = static_cast<OsLock *>(block);
    return kOsOk;
}

// Does not clear the caller's pointer. Until the caller sets it to null, osCreateLock on the same
// variable returns kOsMissing.
void osDeleteLock(OsLock *lock)
{
    if (lock == nullptr)
        return;
    DeleteCriticalSection(lock);
    osFreeUserMem(lock);
}

// The owning thread may enter again, but needs one osUnlock for each osLock.
void osLock(OsLock *lock)
{
    EnterCriticalSection(lock);
}
void osUnlock(OsLock *lock)
{
    LeaveCriticalSection(lock);
}

// Not recursive: a thread that already holds the word spins here forever.
void osSpinLock(volatile uint32_t *word)
{
    while (InterlockedCompareExchange(reinterpret_cast<volatile LONG *>(word), 1, 0) != 0) {
    }
}

uint32_t osTrySpinLock(volatile uint32_t *word)
{
    return InterlockedCompareExchange(reinterpret_cast<volatile LONG *>(word), 1, 0) == 0 ? 1 : 0;
}

// Swaps 1 for 0, so a word that is already free stays 0.
void osSpinUnlock(volatile uint32_t *word)
{
    InterlockedCompareExchange(reinterpret_cast<volatile LONG *>(word), 0, 1);
}

uint32_t osSleepMicro(uint32_t microseconds)
{
    // The OpenGL build busy-waits whatever the length.
    if (microseconds >= 1000 && osProfileKind() != kOsProfileOpenGL) {
        // Whole milliseconds only; the remainder is dropped, so 2500 sleeps for 2.
        Sleep(microseconds / 1000);
        return 0;
    }
    // Below a scheduler tick: busy-wait on the counter, never yielding.
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    // The loop divides by the frequency.
    if (frequency.QuadPart <= 0)
        return 0;
    do {
        QueryPerformanceCounter(&now);
    } while (double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart) * 1000.0 * 1000.0 <
             double(microseconds));
    return 0;
}

uint32_t osQueryCounter(uint64_t *counter)
{
    LARGE_INTEGER value;
    QueryPerformanceCounter(&value);
    if (counter)
        *counter = static_cast<uint64_t>(value.QuadPart);
    return 0;
}

uint32_t osQueryFrequency(uint64_t *frequency)
{
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    if (frequency)
        *frequency = static_cast<uint64_t>(value.QuadPart);
    return 0;
}

BOOL osGetSystemTimes(uint64_t *idle, uint64_t *kernel, uint64_t *user)
{
    FILETIME i, k, u;
    BOOL ok = GetSystemTimes(&i, &k, &u);
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    auto join = [](const FILETIME &t) { return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime; };
    if (ok) {
        if (idle)
            *idle = join(i);
        if (kernel)
            *kernel = join(k);
        if (user)
            *user = join(u);
    }
    return ok;
}

// Auto-reset and initially unsignalled: one satisfied wait consumes the signal.
HANDLE osCreateEvent(const char *name)
{
    return CreateEventA(nullptr, FALSE, FALSE, name);
}

uint32_t osSetEvent(HANDLE event)
{
    SetEvent(event);
    return 0;
}

uint32_t osCloseHandle(HANDLE handle)
{
    CloseHandle(handle);
    return 0;
}

uint32_t osNoOp(void *any)
{
    return 0;
}
