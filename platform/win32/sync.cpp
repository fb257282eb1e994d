// Critical sections, interlocked operations, events and mutexes. Critical
// sections and mutexes are real locks (tests may run threads); events are
// single-threaded: a wait on an unsignalled event lets virtual time pass
// until an alarm signals it or the timeout runs out.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include "handles.h"
#include "sim/clock.h"

namespace
{

HANDLE CurrentThreadTag()
{
    static thread_local char tag;
    return &tag;
}

std::atomic_ref<LONG> AsAtomic(LONG volatile *p)
{
    return std::atomic_ref<LONG>(*const_cast<LONG *>(p));
}

} // namespace

extern "C" {

// ---- Critical sections -------------------------------------------------------
// LockCount holds 1 while owned; OwningThread names the owner; RecursionCount
// counts its nested entries.

WINBASEAPI BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD dwSpinCount)
{
    if (cs == nullptr)
        return FALSE;
    cs->DebugInfo = nullptr;
    cs->LockCount = 0;
    cs->RecursionCount = 0;
    cs->OwningThread = nullptr;
    cs->LockSemaphore = nullptr;
    cs->SpinCount = dwSpinCount;
    return TRUE;
}

WINBASEAPI void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs)
{
    InitializeCriticalSectionAndSpinCount(cs, 0);
}

WINBASEAPI BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs)
{
    HANDLE self = CurrentThreadTag();
    std::atomic_ref<HANDLE> owner(cs->OwningThread);
    if (owner.load(std::memory_order_acquire) == self) {
        cs->RecursionCount++;
        return TRUE;
    }
    LONG expected = 0;
    if (!AsAtomic(&cs->LockCount).compare_exchange_strong(expected, 1, std::memory_order_acquire))
        return FALSE;
    owner.store(self, std::memory_order_release);
    cs->RecursionCount = 1;
    return TRUE;
}

WINBASEAPI void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs)
{
    while (!TryEnterCriticalSection(cs))
        std::this_thread::yield();
}

WINBASEAPI void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs)
{
    std::atomic_ref<HANDLE> owner(cs->OwningThread);
    if (owner.load(std::memory_order_acquire) != CurrentThreadTag() || cs->RecursionCount <= 0)
        return; // not the owner: the platform leaves such a call undefined; ignore it
    if (--cs->RecursionCount == 0) {
        owner.store(nullptr, std::memory_order_release);
        AsAtomic(&cs->LockCount).store(0, std::memory_order_release);
    }
}

WINBASEAPI void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs)
{
    cs->LockCount = 0;
    cs->RecursionCount = 0;
    cs->OwningThread = nullptr;
}

} // extern "C"

// ---- Events ----------------------------------------------------------------------

namespace
{

struct EventState {
    bool manualReset = false;
    bool signalled = false;
};

struct EventHandle : simwin32::detail::Object {
    EventHandle() : Object(simwin32::detail::Kind::Event) {}
    ~EventHandle() override;
    EventState *state = nullptr;
    std::string name; // empty: unnamed, the state belongs to this handle alone
};

struct NamedEvents {
    std::mutex lock;
    std::map<std::string, std::pair<EventState *, int>> byName; // state, handle count
};

NamedEvents &Named()
{
    static NamedEvents *named = new NamedEvents;
    return *named;
}

EventHandle::~EventHandle()
{
    if (name.empty()) {
        delete state;
        return;
    }
    NamedEvents &n = Named();
    std::lock_guard<std::mutex> guard(n.lock);
    auto it = n.byName.find(name);
    if (it != n.byName.end() && --it->second.second == 0) {
        delete it->second.first;
        n.byName.erase(it);
    }
}

EventState *EventOf(HANDLE h)
{
    EventHandle *e = simwin32::detail::Lookup<EventHandle>(h, simwin32::detail::Kind::Event);
    return e ? e->state : nullptr;
}

// ---- Mutexes ----------------------------------------------------------------------
// Owned by a thread, entered again by it without blocking; named ones are
// shared by every handle opened on the name (names are case-sensitive) and
// dropped with their last handle.

struct MutexState {
    std::mutex lock;
    HANDLE owner = nullptr;
    uint32_t recursion = 0;
};

struct MutexHandle : simwin32::detail::Object {
    MutexHandle() : Object(simwin32::detail::Kind::Mutex) {}
    ~MutexHandle() override;
    MutexState *state = nullptr;
    std::string name;
};

struct NamedMutexes {
    std::mutex lock;
    std::map<std::string, std::pair<MutexState *, int>> byName; // state, handle count
};

NamedMutexes &NamedMutexTable()
{
    static NamedMutexes *named = new NamedMutexes;
    return *named;
}

MutexHandle::~MutexHandle()
{
    if (name.empty()) {
        delete state;
        return;
    }
    NamedMutexes &n = NamedMutexTable();
    std::lock_guard<std::mutex> guard(n.lock);
    auto it = n.byName.find(name);
    if (it != n.byName.end() && --it->second.second == 0) {
        delete it->second.first;
        n.byName.erase(it);
    }
}

MutexState *MutexOf(HANDLE h)
{
    MutexHandle *m = simwin32::detail::Lookup<MutexHandle>(h, simwin32::detail::Kind::Mutex);
    return m ? m->state : nullptr;
}

bool TryTakeMutex(MutexState *m)
{
    std::lock_guard<std::mutex> guard(m->lock);
    if (m->owner && m->owner != CurrentThreadTag())
        return false;
    m->owner = CurrentThreadTag();
    m->recursion++;
    return true;
}

// Another thread's mutex is waited for in real time (its owner runs on a
// thread of its own).
DWORD WaitForMutex(MutexState *m, DWORD milliseconds)
{
    for (DWORD waited = 0;; waited++) {
        if (TryTakeMutex(m))
            return WAIT_OBJECT_0;
        if (milliseconds != INFINITE && waited >= milliseconds)
            return WAIT_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

extern "C" {

WINBASEAPI HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName)
{
    MutexHandle *handle = new MutexHandle;
    DWORD error = ERROR_SUCCESS;
    bool fresh = true;
    if (lpName && *lpName) {
        handle->name = lpName;
        NamedMutexes &n = NamedMutexTable();
        std::lock_guard<std::mutex> guard(n.lock);
        auto &slot = n.byName[handle->name];
        if (slot.first == nullptr) {
            slot.first = new MutexState;
        } else {
            error = ERROR_ALREADY_EXISTS; // an existing mutex keeps its owner
            fresh = false;
        }
        slot.second++;
        handle->state = slot.first;
    } else {
        handle->state = new MutexState;
    }
    if (fresh && bInitialOwner)
        TryTakeMutex(handle->state);
    HANDLE h = simwin32::detail::InsertHandle(handle);
    SetLastError(error);
    return h;
}

WINBASEAPI HANDLE WINAPI OpenMutexA(DWORD, BOOL, LPCSTR lpName)
{
    if (!lpName || !*lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    NamedMutexes &n = NamedMutexTable();
    std::unique_lock<std::mutex> guard(n.lock);
    auto it = n.byName.find(lpName);
    if (it == n.byName.end()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    it->second.second++;
    MutexHandle *handle = new MutexHandle;
    handle->name = lpName;
    handle->state = it->second.first;
    guard.unlock();
    HANDLE h = simwin32::detail::InsertHandle(handle);
    SetLastError(ERROR_SUCCESS);
    return h;
}

WINBASEAPI BOOL WINAPI ReleaseMutex(HANDLE hMutex)
{
    MutexState *m = MutexOf(hMutex);
    if (m == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(m->lock);
    if (m->owner != CurrentThreadTag() || m->recursion == 0) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--m->recursion == 0)
        m->owner = nullptr;
    return TRUE;
}

WINBASEAPI HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState,
                                      LPCSTR lpName)
{
    EventHandle *handle = new EventHandle;
    DWORD error = ERROR_SUCCESS;
    if (lpName && *lpName) {
        handle->name = lpName; // event names are case-sensitive
        NamedEvents &n = Named();
        std::lock_guard<std::mutex> guard(n.lock);
        auto &slot = n.byName[handle->name];
        if (slot.first == nullptr) {
            slot.first = new EventState{bManualReset != FALSE, bInitialState != FALSE};
        } else {
            error = ERROR_ALREADY_EXISTS; // an existing event keeps its state
        }
        slot.second++;
        handle->state = slot.first;
    } else {
        handle->state = new EventState{bManualReset != FALSE, bInitialState != FALSE};
    }
    HANDLE h = simwin32::detail::InsertHandle(handle);
    SetLastError(error);
    return h;
}

WINBASEAPI BOOL WINAPI SetEvent(HANDLE hEvent)
{
    EventState *e = EventOf(hEvent);
    if (e == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->signalled = true;
    return TRUE;
}

WINBASEAPI BOOL WINAPI ResetEvent(HANDLE hEvent)
{
    EventState *e = EventOf(hEvent);
    if (e == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->signalled = false;
    return TRUE;
}

WINBASEAPI DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    DWORD threadResult = 0;
    if (simwin32::detail::WaitForThreadHandle(hHandle, dwMilliseconds, &threadResult))
        return threadResult;
    if (MutexState *m = MutexOf(hHandle))
        return WaitForMutex(m, dwMilliseconds);
    EventState *e = EventOf(hHandle);
    if (e == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // Nothing else runs while this thread waits, except what the virtual
    // clock's alarms do; let time pass a millisecond at a time. An endless
    // wait is bounded at an hour of virtual time, which only a hung
    // simulation reaches.
    const uint64_t kMillisecond = 10000;
    uint64_t budget = dwMilliseconds == INFINITE ? 3600ull * 1000 : dwMilliseconds;
    for (uint64_t waited = 0; !e->signalled; waited++) {
        if (waited >= budget)
            return dwMilliseconds == INFINITE ? WAIT_FAILED : WAIT_TIMEOUT;
        sim::ClockAdvance(kMillisecond);
        e = EventOf(hHandle); // an alarm may have closed it
        if (e == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    if (!e->manualReset)
        e->signalled = false;
    return WAIT_OBJECT_0;
}

} // extern "C"
