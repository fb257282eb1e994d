// Message queue, sent messages, timers on the virtual clock and the one time
// line that runs the test's steps when a message loop has nothing to do.
#include <algorithm>
#include <cstring>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include "sim/clock.h"
#include "sim/debug_capture.h"
#include "sim/desktop_sim.h"
#include "user_state.h"

namespace simdesktop::detail
{
namespace
{

// Multiplying by this turns milliseconds into clock units and dividing turns them back: 15 ms is
// 150,000 units.
constexpr uint64_t kTicksPerMs = 10000; // the clock counts 100-ns units

// A program timer. No WM_TIMER is queued for it: Fetch builds the message when the due time has
// come, so a killed timer leaves no tick behind.
struct Timer {
    HWND hwnd;
    UINT_PTR id;
    uint64_t period; // clock units
    TIMERPROC proc;
    uint64_t due;
};

// A one-shot call of the window manager's own at a time of the virtual
// clock; no WM_TIMER, not counted among the program's timers.
struct SystemTimer {
    HWND hwnd;
    uint64_t due;
    void (*fire)(HWND);
};

// The lock covers the posted messages and the quit state. Timers, steps and the send depth are
// used without it, so they belong to the thread that runs the message loop.
struct Queue {
    std::mutex lock; // posts may come from other host threads
    std::deque<MSG> posted;
    bool quit = false;
    int quitCode = 0;
    std::vector<Timer> timers;
    std::vector<SystemTimer> systemTimers;
    // Starts at 1 because SetTimer reads an id of 0 as a request for a new one.
    UINT_PTR nextThreadTimer = 1;
    std::deque<std::function<void()>> steps;
    int sendDepth = 0;
    bool endedIdle = false;
};

Queue &Q()
{
    static Queue queue;
    return queue;
}

// The division drops part milliseconds, so 25,000 units give 2. The cast keeps 32 bits, so the
// value wraps after about 49.7 days of virtual time.
DWORD NowMs()
{
    return static_cast<DWORD>(sim::ClockNow() / kTicksPerMs);
}

// Both bounds zero means no filter. Otherwise both ends are included.
bool InRange(UINT message, UINT low, UINT high)
{
    return (low == 0 && high == 0) || (message >= low && message <= high);
}

// Whether a message for 'target' passes a GetMessage window filter.
bool ForFilter(HWND target, HWND filter)
{
    if (!filter)
        return true;
    // Walks up from the target, so a message for a child passes a filter naming its parent or any
    // window above. A target that no longer exists matches no filter.
    for (Window *w = FindWindowObject(target); w; w = w->parent)
        if (w->handle == filter)
            return true;
    return false;
}

// The next message in the platform's order: posted ones, then the quit,
// then a timer that has fallen due.
bool Fetch(MSG *out, HWND filter, UINT low, UINT high, bool remove, bool takeQuit)
{
    ReleaseDeadWindows();
    Queue &q = Q();
    bool taken = false;
    {
        // Held only for the posted messages and the quit state. Hooks, system timers and paint
        // lookups come after it is released, since a hook that posts would otherwise lock the same
        // mutex twice.
        std::lock_guard<std::mutex> guard(q.lock);
        for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
            if (!InRange(it->message, low, high) || !ForFilter(it->hwnd, filter))
                continue;
            *out = *it;
            if (!remove)
                return true;
            q.posted.erase(it);
            // Runs with the queue lock held, so nothing it calls may post a message.
            NoteInputMessage(*out);
            taken = true;
            break;
        }
        // Quit is a flag and not a queued message, so it waits behind each posted message that
        // passes the filter. The message range and window filter do not apply to it. With takeQuit
        // false it stays set for a later fetch.
        if (!taken && q.quit && takeQuit) {
            *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, NowMs(), {0, 0}};
            if (remove)
                q.quit = false;
            return true;
        }
    }
    // The thread's get-message hooks see a message it takes out.
    if (taken) {
        RunGetMessageHooks(out);
        return true;
    }
    // Windows waiting to be painted, once nothing is posted.
    if (InRange(WM_PAINT, low, high))
        if (Window *w = NextWindowToPaint(filter)) {
            *out = MSG{w->handle, WM_PAINT, 0, 0, NowMs(), {0, 0}};
            return true;
        }
    // One reading serves the whole search: it decides what is due, and a fetched timer is
    // rescheduled from it.
    uint64_t now = sim::ClockNow();
    // The window manager's own calls that fell due may post what is fetched.
    for (auto it = q.systemTimers.begin(); it != q.systemTimers.end(); ++it)
        if (it->due <= now) {
            // Copied and erased before the call, because the callback may set or kill system
            // timers and so invalidate the iterator. For the same reason the search starts afresh
            // instead of going on with the loop.
            const SystemTimer due = *it;
            q.systemTimers.erase(it);
            due.fire(due.hwnd);
            return Fetch(out, filter, low, high, remove, takeQuit);
        }
    // Checked only now, so that system timers fire even when the caller's range leaves out
    // WM_TIMER.
    if (!InRange(WM_TIMER, low, high))
        return false;
    Timer *first = nullptr;
    // The earliest due time wins, and on a tie the timer that comes first in the list.
    for (Timer &t : q.timers)
        if (t.due <= now && ForFilter(t.hwnd, filter) && (!first || t.due < first->due))
            first = &t;
    if (!first)
        return false;
    *out = MSG{first->hwnd, WM_TIMER, first->id, reinterpret_cast<LPARAM>(first->proc), NowMs(), {0, 0}};
    // Counted from now and not from the old due time, so missed ticks merge into one. A 10 ms
    // timer due at 100 and fetched at 135 is next due at 145. A peek without removal leaves it
    // due.
    if (remove)
        first->due = now + first->period;
    return true;
}

// The time given may already be past, so callers compare it with the clock before subtracting
// unsigned values. With no timers it returns false and leaves the output alone.
bool NextTimerDue(uint64_t *due)
{
    Queue &q = Q();
    if (q.timers.empty() && q.systemTimers.empty())
        return false;
    *due = UINT64_MAX;
    for (const Timer &t : q.timers)
        *due = std::min(*due, t.due);
    for (const SystemTimer &t : q.systemTimers)
        *due = std::min(*due, t.due);
    return true;
}

bool RunStep()
{
    Queue &q = Q();
    if (q.steps.empty())
        return false;
    // Taken off the list before it runs, so a step may add further steps or clear the list.
    auto step = std::move(q.steps.front());
    q.steps.pop_front();
    step();
    return true;
}

void DispatchAll()
{
    MSG msg;
    // A pending quit is left for the program's own loop to find.
    while (Fetch(&msg, nullptr, 0, 0, true, false))
        DispatchMessageA(&msg);
}

} // namespace

void ForgetWindowMessages(HWND hwnd)
{
    Queue &q = Q();
    std::lock_guard<std::mutex> guard(q.lock);
    q.posted.erase(
        std::remove_if(q.posted.begin(), q.posted.end(), [hwnd](const MSG &m) { return m.hwnd == hwnd; }),
        q.posted.end());
}

void SetSystemTimer(HWND hwnd, uint32_t ms, void (*fire)(HWND))
{
    // Leaves at most one timer for each pair of window and callback, so setting it again restarts
    // the wait.
    KillSystemTimer(hwnd, fire);
    // Widened to 64 bits before multiplying: 500,000 ms is 5,000,000,000 units, more than 32 bits
    // hold.
    Q().systemTimers.push_back({hwnd, sim::ClockNow() + uint64_t(ms) * kTicksPerMs, fire});
}

void KillSystemTimer(HWND hwnd, void (*fire)(HWND))
{
    auto &timers = Q().systemTimers;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const SystemTimer &t) { return t.hwnd == hwnd && t.fire == fire; }),
                 timers.end());
}

void ForgetWindowTimers(HWND hwnd)
{
    auto &timers = Q().timers;
    timers.erase(
        std::remove_if(timers.begin(), timers.end(), [hwnd](const Timer &t) { return t.hwnd == hwnd; }),
        timers.end());
    auto &own = Q().systemTimers;
    own.erase(std::remove_if(own.begin(), own.end(), [hwnd](const SystemTimer &t) { return t.hwnd == hwnd; }),
              own.end());
}

void ResetMessages()
{
    Queue &q = Q();
    std::lock_guard<std::mutex> guard(q.lock);
    q.posted.clear();
    q.quit = false;
    q.quitCode = 0;
    q.timers.clear();
    q.systemTimers.clear();
    q.nextThreadTimer = 1;
    q.steps.clear();
    q.sendDepth = 0;
    q.endedIdle = false;
}

} // namespace simdesktop::detail

using namespace simdesktop::detail;

WINUSERAPI LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    Window *w = FindWindowObject(hWnd);
    if (!w)
        return 0;
    Queue &q = Q();
    // Stops a procedure that keeps sending to itself before the host stack runs out. The refused
    // call returns 0 and leaves a line in the debug record.
    if (q.sendDepth >= simdesktop::kMaxSendDepth) {
        char line[128];
        std::snprintf(line, sizeof line,
                      "SendMessage nesting beyond %d: message 0x%04X to window %p refused\n",
                      simdesktop::kMaxSendDepth, Msg, static_cast<void *>(hWnd));
        sim::debug::Record("user", 0, 0, line);
        SetLastError(ERROR_STACK_OVERFLOW);
        return 0;
    }
    q.sendDepth++;
    // Calls the procedure directly, ahead of anything posted. The procedure may send again, which
    // is what the depth counts.
    LRESULT result = CallProcedure(w, Msg, wParam, lParam);
    q.sendDepth--;
    return result;
}

WINUSERAPI BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (hWnd && !FindWindowObject(hWnd))
        return FALSE;
    Queue &q = Q();
    std::lock_guard<std::mutex> guard(q.lock);
    // Stamped with the time of posting, not of fetching. A null window is accepted, and
    // DispatchMessageA later drops such a message.
    q.posted.push_back(MSG{hWnd, Msg, wParam, lParam, NowMs(), {0, 0}});
    return TRUE;
}

WINUSERAPI void WINAPI PostQuitMessage(int nExitCode)
{
    Queue &q = Q();
    std::lock_guard<std::mutex> guard(q.lock);
    q.quit = true;
    q.quitCode = nExitCode;
}

// Tries a message first, then one step, then a jump of the clock to the next timer. Timers still
// in the future therefore wait until the steps have run out, unless a step moves the clock itself.
WINUSERAPI BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    if (!lpMsg || (hWnd && !FindWindowObject(hWnd)))
        return -1;
    Queue &q = Q();
    for (;;) {
        if (Fetch(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, true))
            return lpMsg->message != WM_QUIT;
        // Nothing to do: the test's next step, else the next timer's time.
        if (RunStep())
            continue;
        uint64_t due;
        if (NextTimerDue(&due)) {
            uint64_t now = sim::ClockNow();
            if (due > now)
                sim::ClockAdvance(due - now);
            continue;
        }
        // Nothing can wake the loop any more, so it is ended with a quit of code 0. The flag tells
        // this from a quit the program asked for.
        q.endedIdle = true;
        *lpMsg = MSG{nullptr, WM_QUIT, 0, 0, NowMs(), {0, 0}};
        return FALSE;
    }
}

WINUSERAPI BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                                    UINT wRemoveMsg)
{
    if (!lpMsg)
        return FALSE;
    // Makes a single attempt: no step is run and the clock is not moved, so a timer still in the
    // future stays unseen. PM_REMOVE is masked out because other flags may be combined with it.
    return Fetch(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, true);
}

WINUSERAPI BOOL WINAPI TranslateMessage(const MSG *)
{
    return FALSE;
}

WINUSERAPI LRESULT WINAPI DispatchMessageA(const MSG *lpMsg)
{
    if (!lpMsg)
        return 0;
    if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
        // Only a procedure some live timer names is called: the message's
        // words could otherwise send the call anywhere.
        auto proc = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
        auto &timers = Q().timers;
        // Window, id and procedure must all match, so a message fetched before its timer was
        // killed is dropped. The search is over before the call, which leaves the procedure free
        // to change the timer list.
        bool known = std::any_of(timers.begin(), timers.end(), [&](const Timer &t) {
            return t.hwnd == lpMsg->hwnd && t.id == lpMsg->wParam && t.proc == proc;
        });
        if (known)
            proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, NowMs());
        return 0;
    }
    if (!lpMsg->hwnd)
        return 0;
    Window *w = FindWindowObject(lpMsg->hwnd);
    if (!w)
        return 0; // its window is gone: dropped
    if (lpMsg->message == WM_PAINT) {
        // A handler that leaves its update box as it was (no BeginPaint)
        // would be asked again for ever: the box is validated.
        const std::vector<RECT> before = w->updateParts;
        const bool had = w->hasUpdate;
        LRESULT result = CallProcedure(w, WM_PAINT, lpMsg->wParam, lpMsg->lParam);
        auto same = [&](const std::vector<RECT> &now) {
            return now.size() == before.size() &&
                   (before.empty() || std::memcmp(before.data(), now.data(), before.size() * sizeof(RECT)) == 0);
        };
        // Looked up again by handle, as the handler may have destroyed the window. A handler that
        // changed the update parts in any way has made progress, and its remaining area is painted
        // next time.
        if (Window *again = FindWindowObject(lpMsg->hwnd); again && had && again->hasUpdate && same(again->updateParts))
            ValidateRect(lpMsg->hwnd, nullptr);
        return result;
    }
    return CallProcedure(w, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

WINUSERAPI UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    if (hWnd && !FindWindowObject(hWnd))
        return 0;
    Queue &q = Q();
    // An interval of 0 is raised to the minimum, so each tick lies ahead of the clock and draining
    // due timers comes to an end.
    uElapse = std::clamp<UINT>(uElapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    auto find = [&](UINT_PTR id) {
        return std::find_if(q.timers.begin(), q.timers.end(),
                            [&](const Timer &t) { return t.hwnd == hWnd && t.id == id; });
    };
    // A windowless timer keeps the id passed in only if that timer already exists. After a reset,
    // asking for id 7 gives id 1.
    if (!hWnd && (nIDEvent == 0 || find(nIDEvent) == q.timers.end())) {
        // A timer without a window gets an id of its own.
        while (nIDEvent == 0 || find(nIDEvent) != q.timers.end())
            nIDEvent = q.nextThreadTimer++;
    }
    uint64_t period = static_cast<uint64_t>(uElapse) * kTicksPerMs;
    Timer timer{hWnd, nIDEvent, period, lpTimerFunc, sim::ClockNow() + period};
    if (auto it = find(nIDEvent); it != q.timers.end())
        *it = timer; // the same window and id: restarted
    else
        q.timers.push_back(timer);
    // Zero means failure, so a window's timer with id 0 reports 1. It is still stored as 0, and
    // its messages and KillTimer use 0.
    return hWnd ? (nIDEvent ? nIDEvent : 1) : nIDEvent;
}

WINUSERAPI BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    if (hWnd && !FindWindowObject(hWnd))
        return FALSE;
    auto &timers = Q().timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const Timer &t) { return t.hwnd == hWnd && t.id == uIDEvent; });
    if (it == timers.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    timers.erase(it);
    return TRUE;
}

namespace simdesktop
{

void Reset()
{
    // Comes first, so queued messages, timers and steps that refer to windows are gone before the
    // windows are.
    detail::ResetMessages();
    detail::ResetHooks();
    detail::ResetClipboard();
    detail::ResetWindows();
    ForgetWindowPixelFormat(nullptr);
    detail::ResetImages();
    detail::ResetMetrics();
    detail::ResetInput();
    detail::ResetControls();
    detail::ResetScrollBars();
    detail::ResetMessageBoxes();
    detail::ResetTray();
    detail::ResetMenus();
}

void AddStep(std::function<void()> step)
{
    Q().steps.push_back(std::move(step));
}

size_t StepsLeft()
{
    return Q().steps.size();
}

// An empty string means that every step has run.
std::string Unfinished()
{
    size_t left = Q().steps.size();
    if (left == 0)
        return {};
    return std::to_string(left) + " steps left; windows:\n" + detail::DescribeWindows();
}

// Drains messages before the first step and after each one. It does not move the clock itself, so
// later timers stay pending.
void PumpUntilIdle()
{
    do
        DispatchAll();
    while (RunStep());
}

// Stops at each due time on the way, so handlers see the clock at their own tick. With a 30 ms
// timer just set, advancing 100 ms ticks at 30, 60 and 90, then ends at 100. Steps are not run.
void Advance(uint32_t ms)
{
    uint64_t end = sim::ClockNow() + static_cast<uint64_t>(ms) * kTicksPerMs;
    DispatchAll();
    uint64_t due;
    while (NextTimerDue(&due) && due <= end) {
        uint64_t now = sim::ClockNow();
        if (due > now)
            sim::ClockAdvance(due - now);
        DispatchAll();
    }
    // Read again because a handler may have moved the clock, perhaps beyond the end, where the
    // subtraction would wrap.
    uint64_t now = sim::ClockNow();
    if (end > now)
        sim::ClockAdvance(end - now);
    DispatchAll();
}

// Once set, it stays so until ResetMessages.
bool EndedIdle()
{
    return Q().endedIdle;
}

uint32_t WindowCount()
{
    return detail::LiveWindowCount();
}

// Counts the program's timers only, not the system timers.
uint32_t TimerCount()
{
    return static_cast<uint32_t>(Q().timers.size());
}

uint32_t ClassCount()
{
    return detail::LiveClassCount();
}

} // namespace simdesktop
