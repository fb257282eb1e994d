// Threads, window stations and desktops. A thread runs to its end when it is
// created (threads take turns on the one time line), unless a test switched
// the concurrent mode on: then each thread runs on a host thread of its own
// and its handle is signalled once its detach is done. Each thread has its
// own desktop. The process starts on a station of its own and its threads on the
// default desktop; "winsta0" and its input desktop can be opened and made
// current, and a test can have display changes wait for the input desktop.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "handles.h"
#include "sim/win32_sim.h"

namespace
{

// Backs the Win32 thread, window station and desktop calls with one process-wide state block
// behind a mutex, plus a desktop and an id held per thread. CreateThread first checks for a
// planned failure, then either joins a host thread and returns an event that is already set, or
// gives a detached host thread a shared run record. Exit codes therefore live in two places: the
// run record, or a map keyed by the event handle. The input desktop opens only after the process
// station has been switched to winsta0. The simwin32 functions set the switches that the Win32
// entry points read under the same lock.
const HWINSTA kOwnStation = reinterpret_cast<HWINSTA>(uintptr_t(0x5700));
const HWINSTA kWinSta0 = reinterpret_cast<HWINSTA>(uintptr_t(0x5701));
const HDESK kDefaultDesktop = reinterpret_cast<HDESK>(uintptr_t(0x5710));
HDESK ThreadDesktop();
const HDESK kInputDesktop = reinterpret_cast<HDESK>(uintptr_t(0x5711));

// One instance serves the whole process, and its fields are read and written under lock. The
// per-thread desktop and the live thread count stay outside it.
struct DesktopState {
    std::mutex lock;
    HWINSTA processStation = kOwnStation;
    bool needInputDesktop = false;
    bool failStationOpen = false;
    bool failDesktopSwitch = false;
    uint32_t openStations = 0;
    uint32_t openDesktops = 0;
    // Keyed by the event handle CreateThread returns for a run-to-completion thread. Concurrent
    // threads keep their code in ThreadRun instead.
    std::map<HANDLE, DWORD> threadExitCodes;
    // ResetDesktops leaves this counter alone, because threads cache their id in t_threadId and a
    // restart would hand out the same numbers again.
    DWORD nextThreadId = 0x100;
    bool concurrent = false;
    uint32_t failCreationAfter = 0; // 0: no failure planned, else 1 + successes left
    uint32_t created = 0;
};

// One thread of the concurrent mode, shared by its handle and its host thread.
struct ThreadRun {
    // Guards done, exitCode and priority. The routine, its parameter and the id are filled in
    // before the host thread starts and are only read afterwards.
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    // GetExitCodeThread hands out STILL_ACTIVE until ConcurrentStart stores the real code.
    DWORD exitCode = STILL_ACTIVE;
    int priority = THREAD_PRIORITY_NORMAL;
    LPTHREAD_START_ROUTINE routine = nullptr;
    LPVOID parameter = nullptr;
    DWORD id = 0;
};

// Holds one share of the run and the host thread holds another, so the record outlives whichever
// of the two goes first.
struct ThreadHandle : simwin32::detail::Object {
    ThreadHandle() : Object(simwin32::detail::Kind::Thread) {}
    std::shared_ptr<ThreadRun> run;
};

// Thrown by ExitThread and caught in RunRoutine, so the routine's stack unwinds on the way out.
struct ExitThreadSignal {
    DWORD code;
};

// Counts concurrent threads only, from just before pthread_create until the exit code is stored.
// It is atomic because LiveThreads reads it without a lock, and ResetDesktops does not clear it.
std::atomic<uint32_t> g_liveThreads{0};

DesktopState &Desktops()
{
    // Never destroyed, so a detached thread still running while the process exits finds a live
    // mutex.
    static DesktopState *state = new DesktopState;
    return *state;
}

// Plain numbers, so that each thread's copy needs no initialiser to run.
constexpr uintptr_t kDefaultDesktopValue = 0x5710;
// A new thread starts on the default desktop, whatever desktop its creator has switched to.
thread_local uintptr_t t_desktop = kDefaultDesktopValue;
// 0 means that no id has been given yet; the counter starts at 0x100.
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
    // A close without a matching open fails here, which also keeps the unsigned count from
    // wrapping below zero.
    if (!known || s.*count == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    (s.*count)--;
    return TRUE;
}

} // namespace

extern "C" {

// The first call on a thread may take the state lock, which is not recursive, so this must not be
// called with that lock held.
WINBASEAPI DWORD WINAPI GetCurrentThreadId(void)
{
    if (t_threadId == 0) {
        std::lock_guard<std::mutex> guard(Desktops().lock);
        t_threadId = Desktops().nextThreadId++;
    }
    return t_threadId;
}

namespace
{

// Null tells GetExitCodeThread and SetThreadPriority to look in threadExitCodes instead. The
// pointer is borrowed from the handle and does not keep the run alive.
ThreadRun *RunOf(HANDLE handle)
{
    auto *h = simwin32::detail::Lookup<ThreadHandle>(handle, simwin32::detail::Kind::Thread);
    return h ? h->run.get() : nullptr;
}

// Both thread modes pass through here, so the attach and detach calls run on the new thread
// itself, around its routine.
DWORD RunRoutine(LPTHREAD_START_ROUTINE routine, LPVOID parameter)
{
    simwin32::detail::RunThreadCalls(DLL_THREAD_ATTACH);
    DWORD code = 0;
    try {
        code = routine(parameter);
    } catch (const ExitThreadSignal &exit) {
        code = exit.code;
    }
    // Placed after the catch so that a thread ended by ExitThread makes its detach calls too.
    simwin32::detail::RunThreadCalls(DLL_THREAD_DETACH);
    return code;
}

void *ConcurrentStart(void *argument)
{
    // Takes a share of its own before the heap copy is freed; from here on the run survives a
    // close of the handle.
    std::shared_ptr<ThreadRun> run(*static_cast<std::shared_ptr<ThreadRun> *>(argument));
    delete static_cast<std::shared_ptr<ThreadRun> *>(argument);
    // Set before the routine runs, so GetCurrentThreadId gives the id CreateThread reported and
    // does not draw a new one.
    t_threadId = run->id;
    const DWORD code = RunRoutine(run->routine, run->parameter);
    {
        // Code, flag and live count change under one lock, so a waiter that sees done also reads
        // the final code and no longer finds this thread counted.
        std::lock_guard<std::mutex> guard(run->lock);
        run->exitCode = code;
        run->done = true;
        g_liveThreads--;
    }
    // The local share keeps the condition variable alive during this call, even if a woken waiter
    // closes the handle at once.
    run->ended.notify_all();
    return nullptr;
}

// A thread of the concurrent mode: the handle, or null with the error set.
HANDLE CreateConcurrentThread(SIZE_T stackSize, LPTHREAD_START_ROUTINE routine, LPVOID parameter, LPDWORD threadId)
{
    auto run = std::make_shared<ThreadRun>();
    run->routine = routine;
    run->parameter = parameter;
    {
        std::lock_guard<std::mutex> guard(Desktops().lock);
        // Drawn here and not on the new thread, so the id is known to the creator as soon as
        // creation succeeds.
        run->id = Desktops().nextThreadId++;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // No one joins this thread; its end is seen through done and ended.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize) {
        // A request for 4096 bytes is raised to 65536, one for 1048576 is passed on as it is, and
        // zero keeps the host's default.
        const size_t least = 64 * 1024;
        pthread_attr_setstacksize(&attributes, stackSize < least ? least : stackSize);
    }
    auto *handle = new ThreadHandle;
    handle->run = run;
    HANDLE h = simwin32::detail::InsertHandle(handle);
    // Counted before the thread exists; otherwise a quick thread could subtract first and wrap the
    // unsigned count.
    g_liveThreads++;
    // The start argument is a raw pointer, so a heap copy carries the share across.
    // ConcurrentStart frees it, or the failure branch below when no thread started.
    auto *argument = new std::shared_ptr<ThreadRun>(run);
    pthread_t thread;
    const int failed = pthread_create(&thread, &attributes, ConcurrentStart, argument);
    pthread_attr_destroy(&attributes);
    if (failed) {
        g_liveThreads--;
        delete argument;
        simwin32::detail::CloseTypedHandle(h, simwin32::detail::Kind::Thread);
        SetLastError(8); // ERROR_NOT_ENOUGH_MEMORY
        return nullptr;
    }
    if (threadId)
        *threadId = run->id;
    return h;
}

// A creation the test planned to fail.
bool CreationFails()
{
    DesktopState &s = Desktops();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.failCreationAfter == 0)
        return false;
    // With 3 stored, two creations pass (2, then 1) and the third reaches 0 and fails. Since 0
    // also means no plan, later creations pass again.
    if (--s.failCreationAfter == 0)
        return true;
    return false;
}

} // namespace

// Without the concurrent mode the routine has finished before this returns, so a caller must not
// hold a lock that the routine needs.
WINBASEAPI HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                                      LPVOID lpParameter, DWORD, LPDWORD lpThreadId)
{
    if (lpStartAddress == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (CreationFails()) {
        SetLastError(8); // ERROR_NOT_ENOUGH_MEMORY
        return nullptr;
    }
    bool concurrent;
    {
        // The lock is released before a thread starts, because the new thread takes the same mutex
        // when it asks for its id.
        std::lock_guard<std::mutex> guard(Desktops().lock);
        concurrent = Desktops().concurrent;
        Desktops().created++;
    }
    if (concurrent)
        return CreateConcurrentThread(dwStackSize, lpStartAddress, lpParameter, lpThreadId);
    DWORD exitCode = 0, id = 0;
    try {
        std::thread thread([&] {
            id = GetCurrentThreadId();
            exitCode = RunRoutine(lpStartAddress, lpParameter);
        });
        // The join makes the thread's writes to id and exitCode visible here and ends it before
        // those captured locals go away.
        thread.join();
    } catch (const std::system_error &) {
        SetLastError(8); // ERROR_NOT_ENOUGH_MEMORY
        return nullptr;
    }
    // Manual-reset and already set, so any number of waits on this handle succeed at once.
    HANDLE ended = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (ended == nullptr)
        return nullptr;
    {
        std::lock_guard<std::mutex> guard(Desktops().lock);
        // Assignment replaces an entry left behind by an earlier thread if the handle value comes
        // round again.
        Desktops().threadExitCodes[ended] = exitCode;
    }
    if (lpThreadId)
        *lpThreadId = id;
    return ended;
}

WINBASEAPI BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode)
{
    if (ThreadRun *run = RunOf(hThread)) {
        if (lpExitCode == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        std::lock_guard<std::mutex> guard(run->lock);
        *lpExitCode = run->exitCode;
        return TRUE;
    }
    std::lock_guard<std::mutex> guard(Desktops().lock);
    auto found = Desktops().threadExitCodes.find(hThread);
    if (found == Desktops().threadExitCodes.end() || lpExitCode == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpExitCode = found->second;
    return TRUE;
}

// Has to be called beneath RunRoutine, whose catch turns the signal into the thread's exit code.
WINBASEAPI void WINAPI ExitThread(DWORD dwExitCode)
{
    throw ExitThreadSignal{dwExitCode};
}

// The calling thread's pseudo handle and the handles of run-to-completion
// threads take any priority and keep none.
WINBASEAPI BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority)
{
    // THREAD_PRIORITY_IDLE and THREAD_PRIORITY_TIME_CRITICAL lie outside this range and are
    // refused.
    if (nPriority < THREAD_PRIORITY_LOWEST || nPriority > THREAD_PRIORITY_HIGHEST) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (ThreadRun *run = RunOf(hThread)) {
        std::lock_guard<std::mutex> guard(run->lock);
        run->priority = nPriority;
        return TRUE;
    }
    if (hThread == GetCurrentThread())
        return TRUE;
    std::lock_guard<std::mutex> guard(Desktops().lock);
    if (Desktops().threadExitCodes.count(hThread) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

WINBASEAPI int WINAPI GetThreadPriority(HANDLE hThread)
{
    if (ThreadRun *run = RunOf(hThread)) {
        std::lock_guard<std::mutex> guard(run->lock);
        return run->priority;
    }
    // Handles without a run keep no priority, so they read as normal whatever was set on them.
    return THREAD_PRIORITY_NORMAL;
}

WINUSERAPI HWINSTA WINAPI OpenWindowStationA(LPCSTR lpszWinSta, BOOL, DWORD)
{
    DesktopState &s = Desktops();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.failStationOpen || lpszWinSta == nullptr || lstrcmpiA(lpszWinSta, "winsta0") != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // Each open hands out the same handle value, so only the count tells how many closes are still
    // owed.
    s.openStations++;
    return kWinSta0;
}

WINUSERAPI BOOL WINAPI CloseWindowStation(HWINSTA hWinSta)
{
    // The process's own station is not a counted open, so closing it fails.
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
    // The own station is accepted too, so a caller can restore what GetProcessWindowStation gave
    // it earlier.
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
    // The thread id is ignored: the answer is the calling thread's desktop, and openDesktops does
    // not rise.
    return ThreadDesktop();
}

WINUSERAPI BOOL WINAPI SetThreadDesktop(HDESK hDesktop)
{
    std::lock_guard<std::mutex> guard(Desktops().lock);
    if (Desktops().failDesktopSwitch || (hDesktop != kDefaultDesktop && hDesktop != kInputDesktop)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Thread-local, so only the calling thread moves to the desktop.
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
    // Returns to 0 once every open has been matched by a close.
    return Desktops().openStations + Desktops().openDesktops;
}

void SetConcurrentThreads(bool concurrent)
{
    std::lock_guard<std::mutex> guard(Desktops().lock);
    Desktops().concurrent = concurrent;
}

void FailThreadCreation(uint32_t after)
{
    std::lock_guard<std::mutex> guard(Desktops().lock);
    // The added one keeps 0 free for "no plan": passing 0 stores 1, and the very next creation
    // fails.
    Desktops().failCreationAfter = after + 1;
}

uint32_t CreatedThreads()
{
    std::lock_guard<std::mutex> guard(Desktops().lock);
    return Desktops().created;
}

uint32_t LiveThreads()
{
    return g_liveThreads.load();
}

namespace detail
{

// False leaves the result untouched and means the handle has no concurrent run, so the caller must
// wait on it another way.
bool WaitForThreadHandle(HANDLE handle, DWORD milliseconds, DWORD *result)
{
    ThreadRun *run = RunOf(handle);
    if (!run)
        return false;
    // A share held for the whole wait keeps the mutex and condition variable alive if the handle
    // is closed meanwhile.
    std::shared_ptr<ThreadRun> keep;
    {
        auto *h = Lookup<ThreadHandle>(handle, Kind::Thread);
        keep = h->run;
    }
    std::unique_lock<std::mutex> guard(keep->lock);
    // INFINITE needs its own branch, since as a number it would be a finite wait of about 49 days.
    // The done test lets a wait on an ended thread return at once and absorbs spurious wakeups.
    if (milliseconds == INFINITE)
        keep->ended.wait(guard, [&] { return keep->done; });
    else
        keep->ended.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] { return keep->done; });
    *result = keep->done ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    return true;
}

bool DisplayChangeAllowed()
{
    std::lock_guard<std::mutex> guard(Desktops().lock);
    // With the switch on, the thread asking for the change must itself be on the input desktop;
    // another thread's switch does not help.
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
    s.concurrent = false;
    s.failCreationAfter = 0;
    s.created = 0;
    // Only the calling thread's desktop goes back to the default; other threads keep theirs.
    t_desktop = kDefaultDesktopValue;
}

} // namespace detail
} // namespace simwin32
