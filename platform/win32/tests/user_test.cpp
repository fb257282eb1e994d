/*
 * Drives a simulated desktop through the Win32 window calls and compares the messages that reach
 * test windows with exact expected lists. The fixture registers one window class whose procedure,
 * LogProc, writes each message to g_log under the window's name and then offers it to g_hook,
 * where a test changes the answer or acts in the middle of a message. Time is virtual: it moves
 * when a test calls Advance or when a message loop waits, so timer and hover results are exact to
 * the millisecond. Log, names, hook and desktop are shared globals, so SetUp resets them before a
 * test, and a test clears the log before the calls it wants to measure.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>
#include "sim/clock.h"
#include "sim/debug_capture.h"
#include "sim/desktop_sim.h"
#include "windows.h"

namespace
{

// " <a><sep><b>" added to a log line (formatted in place: the optimiser's
// overflow check misreads the chained string sums here).
void AppendPair(std::string &line, unsigned a, char sep, unsigned b)
{
    // Two ten-digit numbers, the space, the separator and the terminator take 23 bytes, so the
    // text fits and n is the length really written.
    char text[32];
    const int n = std::snprintf(text, sizeof text, " %u%c%u", a, sep, b);
    line.append(text, size_t(n));
}

// Every message a test window receives, as "name:message" in arrival order.
std::vector<std::string> g_log;
// Windows in order of their first message. Entries stay after a window is destroyed, so its last
// messages still find their name; SetUp empties the list.
std::vector<std::pair<HWND, std::string>> g_names;

// Must be set before the create call: the first messages arrive inside CreateWindowExA, before any
// caller has the handle to match with a name.
const char *g_creating = ""; // the name of the window being created

// The "?" result doubles as the sign of an unknown handle that LogProc tests for, so no test
// window may carry that name.
std::string NameOf(HWND hwnd)
{
    for (auto &[h, name] : g_names)
        if (h == hwnd)
            return name;
    return "?";
}

std::string MessageName(UINT msg)
{
    switch (msg) {
    case WM_GETMINMAXINFO:
        return "GETMINMAXINFO";
    case WM_NCCREATE:
        return "NCCREATE";
    case WM_NCCALCSIZE:
        return "NCCALCSIZE";
    case WM_CREATE:
        return "CREATE";
    case WM_SIZE:
        return "SIZE";
    case WM_MOVE:
        return "MOVE";
    case WM_PARENTNOTIFY:
        return "PARENTNOTIFY";
    case WM_DESTROY:
        return "DESTROY";
    case WM_NCDESTROY:
        return "NCDESTROY";
    case WM_STYLECHANGING:
        return "STYLECHANGING";
    case WM_STYLECHANGED:
        return "STYLECHANGED";
    case WM_TIMER:
        return "TIMER";
    case WM_SHOWWINDOW:
        return "SHOWWINDOW";
    case WM_WINDOWPOSCHANGING:
        return "WINDOWPOSCHANGING";
    case WM_WINDOWPOSCHANGED:
        return "WINDOWPOSCHANGED";
    case WM_MOUSEHOVER:
        return "MOUSEHOVER";
    case WM_MOUSELEAVE:
        return "MOUSELEAVE";
    default:
        // Messages without a case here, such as those from WM_USER up, are logged by number; a
        // test that looks for one must build its string the same way.
        return "0x" + std::to_string(msg);
    }
}

// What a window's procedure does beyond logging: a hook a test sets.
std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool *)> g_hook;

// Logs first and calls the hook second, so a hook finds its own message in g_log.back() as long as
// it has not caused others. The hook's result counts only if it sets handled; otherwise
// DefWindowProcA still runs, and sees any change the hook made to the structure behind lp.
LRESULT CALLBACK LogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (NameOf(hwnd) == "?")
        g_names.emplace_back(hwnd, g_creating); // its first message
    g_log.push_back(NameOf(hwnd) + ":" + MessageName(msg));
    if (g_hook) {
        bool handled = false;
        LRESULT r = g_hook(hwnd, msg, wp, lp, &handled);
        if (handled)
            return r;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

class Desktop : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Runs before the logs are cleared, so whatever an old window might still report during
        // the reset is not left for the new test.
        simdesktop::Reset();
        sim::ClockReset();
        sim::debug::Clear();
        g_log.clear();
        g_names.clear();
        g_hook = nullptr;
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = LogProc;
        // Gives each window extra bytes, whose bounds the SetWindowLongA test checks.
        wc.cbWndExtra = DLGWINDOWEXTRA;
        wc.lpszClassName = "Log";
        ASSERT_NE(RegisterClassExA(&wc), 0);
    }
    void TearDown() override
    {
        // The hooks capture locals of the test body by reference, and those are gone by now. A
        // message sent during Reset must not reach them.
        g_hook = nullptr;
        simdesktop::Reset();
    }
    // The default style lacks WS_VISIBLE, so a window made this way stays hidden until a test
    // shows it.
    static HWND Top(const char *name, DWORD style = WS_OVERLAPPEDWINDOW)
    {
        g_creating = name;
        return CreateWindowExA(0, "Log", name, style, 10, 20, 300, 200, nullptr, nullptr, nullptr, nullptr);
    }
    static HWND Child(HWND parent, const char *name, int id, DWORD exStyle = 0)
    {
        g_creating = name;
        // The class is spelled in lower case here though it was registered as "Log", so each child
        // also checks that class names ignore case. For a WS_CHILD window the menu argument
        // carries the child's id.
        return CreateWindowExA(exStyle, "log", name, WS_CHILD | WS_VISIBLE, 1, 2, 30, 40, parent,
                               reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
    }
};

// The cases are steps of one story, not independent: each uses the windows left by those before
// it, so their order matters. The actions capture top and a by reference because the handles are
// filled in as the cases run.
TEST_F(Desktop, CreateAndDestroyFollowThePlatformsMessageOrder)
{
    struct Case {
        const char *what;
        std::function<void()> act;
        std::vector<std::string> expected;
    };
    HWND top = nullptr, a = nullptr;
    // The top-level window halves every height it is given, and logs where it goes.
    g_hook = [&](HWND hwnd, UINT msg, WPARAM, LPARAM lp, bool *) -> LRESULT {
        // While Top is still running, top is null, so the creation messages pass through untouched
        // and are logged without numbers.
        if (hwnd != top || !top)
            return 0;
        // The height is halved in place and handled stays false, so the default procedure goes on
        // with the new value: the 100 x 80 asked for below becomes 100 x 40. With SWP_NOSIZE the
        // cy field has no meaning and is left alone.
        if (msg == WM_WINDOWPOSCHANGING && !(reinterpret_cast<WINDOWPOS *>(lp)->flags & SWP_NOSIZE))
            reinterpret_cast<WINDOWPOS *>(lp)->cy /= 2;
        // Adds to the line LogProc has just written for this same message.
        if (msg == WM_SIZE)
            AppendPair(g_log.back(), LOWORD(lp), 'x', HIWORD(lp));
        if (msg == WM_MOVE)
            AppendPair(g_log.back(), LOWORD(lp), ',', HIWORD(lp));
        return 0;
    };
    std::vector<Case> cases = {
        {"top-level create",
         [&] { top = Top("T"); },
         {"T:GETMINMAXINFO", "T:NCCREATE", "T:NCCALCSIZE", "T:CREATE", "T:SIZE", "T:MOVE"}},
        {"child create notifies the parent last",
         [&] { a = Child(top, "A", 7); },
         {"A:NCCREATE", "A:NCCALCSIZE", "A:CREATE", "A:SIZE", "A:MOVE", "T:PARENTNOTIFY", "A:SHOWWINDOW",
          "A:WINDOWPOSCHANGING", "A:WINDOWPOSCHANGED"}},
        {"a child without parent notification",
         [&] { Child(a, "B", 8, WS_EX_NOPARENTNOTIFY); },
         {"B:NCCREATE", "B:NCCALCSIZE", "B:CREATE", "B:SIZE", "B:MOVE", "B:SHOWWINDOW", "B:WINDOWPOSCHANGING",
          "B:WINDOWPOSCHANGED"}},
        {"show",
         [&] { ShowWindow(top, SW_SHOW); },
         {"T:SHOWWINDOW", "T:WINDOWPOSCHANGING", "T:WINDOWPOSCHANGED"}},
        {"showing a shown window says nothing", [&] { ShowWindow(top, SW_SHOWNORMAL); }, {}},
        {"size and move: the window's answer to WM_WINDOWPOSCHANGING is what is made",
         [&] { SetWindowPos(top, nullptr, 50, 60, 100, 80, SWP_NOZORDER); },
         {"T:WINDOWPOSCHANGING", "T:WINDOWPOSCHANGED", "T:SIZE 100x40", "T:MOVE 50,60"}},
        {"a move alone",
         [&] { SetWindowPos(top, nullptr, 5, 6, 0, 0, SWP_NOSIZE | SWP_NOZORDER); },
         {"T:WINDOWPOSCHANGING", "T:WINDOWPOSCHANGED", "T:MOVE 5,6"}},
        {"restyle",
         [&] { SetWindowLongA(a, GWL_STYLE, static_cast<LONG>(WS_CHILD)); },
         {"A:STYLECHANGING", "A:STYLECHANGED"}},
        {"destroy: WM_DESTROY parent first, WM_NCDESTROY children first and the window's own last",
         [&] { DestroyWindow(top); },
         {"T:DESTROY", "A:DESTROY", "B:DESTROY", "B:NCDESTROY", "A:NCDESTROY", "T:NCDESTROY"}},
    };
    for (auto &c : cases) {
        // Cleared for each case, so an expected list holds only the messages of its own action. An
        // empty list means the call must send nothing.
        g_log.clear();
        c.act();
        EXPECT_EQ(g_log, c.expected) << c.what;
    }
    // Only top was destroyed by name; A and B must have gone with it.
    EXPECT_EQ(simdesktop::WindowCount(), 0u);
}

TEST_F(Desktop, DestroyingAChildSendsItsParentNotificationFirstAndOwnedWindowsGoBeforeTheirOwner)
{
    HWND top = Top("T");
    HWND a = Child(top, "A", 1);
    // Neither helper is used for this window, so its name has to be set by hand.
    g_creating = "O";
    // With WS_POPUP instead of WS_CHILD, the parent argument names an owner. A child cannot own a
    // window, so ownership passes up to T.
    HWND owned = CreateWindowExA(0, "Log", "O", WS_POPUP, 0, 0, 5, 5, a, nullptr, nullptr, nullptr);
    ASSERT_TRUE(top && a && owned);
    EXPECT_EQ(GetParent(owned), top); // owned by the child's top-level window
    g_log.clear();
    DestroyWindow(a);
    // O is absent from this list: it belongs to T, so destroying A leaves it alive until T goes.
    EXPECT_EQ(g_log, (std::vector<std::string>{"T:PARENTNOTIFY", "A:DESTROY", "A:NCDESTROY"}));
    g_log.clear();
    DestroyWindow(top);
    EXPECT_EQ(g_log, (std::vector<std::string>{"O:DESTROY", "O:NCDESTROY", "T:DESTROY", "T:NCDESTROY"}));
}

// The two refusals unwind differently. FALSE from WM_NCCREATE stops before the client area is
// worked out and brings only WM_NCDESTROY; -1 from WM_CREATE comes later and brings WM_DESTROY as
// well.
TEST_F(Desktop, CreationRefusedByTheWindowLeavesNoWindow)
{
    struct Case {
        UINT refuse;
        LRESULT answer;
        std::vector<std::string> expected;
    };
    std::vector<Case> cases = {
        {WM_NCCREATE, FALSE, {"R:GETMINMAXINFO", "R:NCCREATE", "R:NCDESTROY"}},
        {WM_CREATE,
         -1,
         {"R:GETMINMAXINFO", "R:NCCREATE", "R:NCCALCSIZE", "R:CREATE", "R:DESTROY", "R:NCDESTROY"}},
    };
    for (auto &c : cases) {
        g_log.clear();
        g_hook = [&](HWND, UINT msg, WPARAM, LPARAM, bool *handled) -> LRESULT {
            *handled = msg == c.refuse;
            // Returned for every message, but LogProc uses it only for the one being refused,
            // since handled is false for the rest.
            return c.answer;
        };
        EXPECT_EQ(Top("R"), nullptr);
        EXPECT_EQ(g_log, c.expected);
        EXPECT_EQ(simdesktop::WindowCount(), 0u);
    }
}

TEST_F(Desktop, DestroyingInsideAHandlerIsSafe)
{
    HWND top = Top("T");
    HWND a = Child(top, "A", 1);
    // The child destroys its parent (and so itself) while handling a message,
    // then goes on to use its handle.
    g_hook = [&](HWND hwnd, UINT msg, WPARAM, LPARAM, bool *handled) -> LRESULT {
        if (hwnd == a && msg == WM_USER) {
            *handled = true;
            // Destroys T, and A with it, while A's procedure is still on the stack. The calls
            // after it must treat the handle as dead rather than touch a freed window.
            EXPECT_TRUE(DestroyWindow(top));
            EXPECT_FALSE(IsWindow(hwnd));
            EXPECT_EQ(SendMessageA(hwnd, WM_USER + 1, 0, 0), 0);
            EXPECT_EQ(GetWindowLongA(hwnd, GWL_STYLE), 0);
            // Control returns here normally after the window has gone, so the dispatch that called
            // it has to cope with that too.
            return 5;
        }
        if (hwnd == a && msg == WM_DESTROY) {
            // The repeated call must report success without starting a second round; the count of
            // one A:NCDESTROY below checks this.
            EXPECT_TRUE(DestroyWindow(a)); // again while being destroyed
        }
        return 0;
    };
    EXPECT_TRUE(PostMessageA(a, WM_USER, 0, 0));
    // Queued behind the message whose handler destroys A, so it is still waiting when its window
    // disappears.
    EXPECT_TRUE(PostMessageA(a, WM_USER + 2, 0, 0));
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(simdesktop::WindowCount(), 0u);
    // The second post died with its window.
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "A:0x" + std::to_string(WM_USER + 2)), 0);
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "A:NCDESTROY"), 1);

    // A window destroying itself while it is created, or while it is restyled.
    for (UINT when : {WM_NCCREATE, WM_CREATE, WM_SIZE, WM_STYLECHANGING}) {
        // The creation messages must trigger the hook inside Top. The restyle case needs a
        // finished window first, so it is armed only after Top returns.
        bool armed = when != WM_STYLECHANGING;
        g_hook = [&](HWND hwnd, UINT msg, WPARAM, LPARAM, bool *) -> LRESULT {
            if (armed && msg == when)
                DestroyWindow(hwnd);
            return 0;
        };
        HWND w = Top("S");
        if (when == WM_STYLECHANGING) {
            ASSERT_NE(w, nullptr);
            armed = true;
            SetWindowLongA(w, GWL_STYLE, 0);
        } else {
            // Even when the window dies in WM_SIZE, after WM_CREATE was accepted, the create call
            // must return null and not a dead handle.
            EXPECT_EQ(w, nullptr) << MessageName(when);
        }
        EXPECT_FALSE(IsWindow(w)) << MessageName(when);
        EXPECT_EQ(simdesktop::WindowCount(), 0u) << MessageName(when);
    }
}

// Tries two kinds of bad handle, one that was valid once and one that no create call here
// returned. Each call must give its failure value and set the error code.
TEST_F(Desktop, StaleAndForeignHandlesFailWithInvalidWindowHandle)
{
    HWND gone = Top("G");
    ASSERT_TRUE(DestroyWindow(gone));
    HWND never = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x12345678));
    for (HWND h : {gone, never}) {
        struct Call {
            const char *name;
            std::function<bool()> fails;
        };
        std::vector<Call> calls = {
            {"DestroyWindow", [&] { return !DestroyWindow(h); }},
            {"IsWindow", [&] { return !IsWindow(h); }},
            {"SendMessageA", [&] { return SendMessageA(h, WM_USER, 0, 0) == 0; }},
            {"PostMessageA", [&] { return !PostMessageA(h, WM_USER, 0, 0); }},
            {"GetWindowLongA", [&] { return GetWindowLongA(h, GWL_STYLE) == 0; }},
            {"SetWindowLongA", [&] { return SetWindowLongA(h, GWL_USERDATA, 1) == 0; }},
            {"SetTimer", [&] { return SetTimer(h, 1, 100, nullptr) == 0; }},
            {"KillTimer", [&] { return !KillTimer(h, 1); }},
            {"SetWindowTextA", [&] { return !SetWindowTextA(h, "x"); }},
            {"GetParent", [&] { return GetParent(h) == nullptr; }},
            {"DefWindowProcA", [&] { return DefWindowProcA(h, WM_GETTEXTLENGTH, 0, 0) == 0; }},
            {"child of a stale parent", [&] { return Child(h, "C", 1) == nullptr; }},
        };
        for (auto &c : calls) {
            // Clears the code left by the previous call, so the check below can only pass if this
            // call sets it.
            SetLastError(0);
            EXPECT_TRUE(c.fails()) << c.name;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE)) << c.name;
        }
        MSG m{h, WM_USER, 0, 0, 0, {0, 0}};
        EXPECT_EQ(DispatchMessageA(&m), 0);
    }
    // Only the life of G is logged: none of the failed calls reached LogProc, and the child with a
    // bad parent was refused before its first message.
    EXPECT_EQ(g_log, (std::vector<std::string>{"G:GETMINMAXINFO", "G:NCCREATE", "G:NCCALCSIZE", "G:CREATE",
                                               "G:SIZE", "G:MOVE", "G:DESTROY", "G:NCDESTROY"}));
}

// A chain of subclass procedures, each tagging the text it passes on.
WNDPROC g_prev[3];
// Each N is a separate function with its own slot in g_prev, holding the procedure it replaced.
// For WM_USER it appends the digit N + 1 to the result from below, so the final number spells the
// order of the calls.
template <int N> LRESULT CALLBACK SubProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_USER)
        return CallWindowProcA(g_prev[N], hwnd, msg, wp, lp) * 10 + (N + 1);
    return CallWindowProcA(g_prev[N], hwnd, msg, wp, lp);
}

TEST_F(Desktop, SubclassChainsCallThroughAndRestoreInAnyOrder)
{
    HWND w = Top("W");
    g_hook = [](HWND, UINT msg, WPARAM, LPARAM, bool *handled) -> LRESULT {
        *handled = msg == WM_USER;
        return 9;
    };
    WNDPROC procs[3] = {SubProc<0>, SubProc<1>, SubProc<2>};
    // Each call installs a procedure and returns the one it replaced, so the last installed,
    // SubProc<2>, is the first to receive a message.
    for (int i = 0; i < 3; i++)
        g_prev[i] = reinterpret_cast<WNDPROC>(static_cast<uintptr_t>(
            SetWindowLongPtrA(w, GWLP_WNDPROC, static_cast<LONG>(reinterpret_cast<uintptr_t>(procs[i])))));
    EXPECT_EQ(g_prev[0], &LogProc);
    // LogProc answers 9 through the hook, then the chain unwinds: 9 * 10 + 1 = 91, 91 * 10 + 2 =
    // 912, 912 * 10 + 3 = 9123.
    EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 9123);
    // The middle one leaves first: its successor now calls what it called.
    g_prev[2] = g_prev[1];
    // SubProc<1> is now bypassed, so its digit 2 is missing: 91 * 10 + 3 = 913.
    EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 913);
    // g_prev[2] now holds SubProc<0>, so this takes off the outermost procedure and leaves
    // SubProc<0> in front of LogProc.
    SetWindowLongPtrA(w, GWLP_WNDPROC, static_cast<LONG>(reinterpret_cast<uintptr_t>(g_prev[2])));
    EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 91);
    SetWindowLongPtrA(w, GWLP_WNDPROC, static_cast<LONG>(reinterpret_cast<uintptr_t>(g_prev[0])));
    EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 9);
    EXPECT_EQ(GetWindowLongPtrA(w, GWLP_WNDPROC), static_cast<LONG>(reinterpret_cast<uintptr_t>(&LogProc)));
}

TEST_F(Desktop, ExtraBytesAreBoundedAndTheTextGoesThroughItsMessages)
{
    HWND w = Top("hello");
    EXPECT_EQ(GetClassLongA(w, GCL_CBWNDEXTRA), static_cast<DWORD>(DLGWINDOWEXTRA));
    // The last offset at which a four-byte value still fits. The result is the old value, 0 in a
    // new window.
    EXPECT_EQ(SetWindowLongA(w, DLGWINDOWEXTRA - 4, 0x11223344), 0);
    EXPECT_EQ(GetWindowLongA(w, DLGWINDOWEXTRA - 4), 0x11223344);
    // In turn: a value that would stick out by one byte, one starting just past the end, an offset
    // that overflows if 4 is added to it, and a negative index that is no defined GWL value.
    for (int bad : {DLGWINDOWEXTRA - 3, DLGWINDOWEXTRA, 0x7FFFFFFF, -100}) {
        SetLastError(0);
        EXPECT_EQ(GetWindowLongA(w, bad), 0) << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX)) << bad;
        SetLastError(0);
        EXPECT_EQ(SetWindowLongA(w, bad, 1), 0) << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX)) << bad;
    }
    // The refused writes must not have changed the last valid slot.
    EXPECT_EQ(GetWindowLongA(w, DLGWINDOWEXTRA - 4), 0x11223344);
    char text[4];
    EXPECT_EQ(GetWindowTextLengthA(w), 5);
    // The size includes the terminator, so four bytes hold "hel" and the count returned is 3,
    // although the full length is 5.
    EXPECT_EQ(GetWindowTextA(w, text, sizeof text), 3);
    EXPECT_STREQ(text, "hel");
    EXPECT_TRUE(SetWindowTextA(w, "ok"));
    EXPECT_EQ(GetWindowTextA(w, text, sizeof text), 2);
    EXPECT_STREQ(text, "ok");
    // A class with windows stays; without them it goes.
    EXPECT_FALSE(UnregisterClassA("Log", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
    DestroyWindow(w);
    // Succeeds now that the last window of the class is gone, and again the case of the name does
    // not matter.
    EXPECT_TRUE(UnregisterClassA("LOG", nullptr));
    EXPECT_EQ(Top("x"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

// The handler sends to itself without end, so only the limit stops it. The refused innermost send
// returns 0 and each level adds 1 on the way out, so the first result equals the number of levels
// that ran; with a limit of 3 it would be 0, 1, 2, 3.
TEST_F(Desktop, SendNestingBeyondTheLimitFailsWithALogLine)
{
    HWND w = Top("N");
    int deepest = 0;
    g_hook = [&](HWND hwnd, UINT msg, WPARAM depth, LPARAM, bool *handled) -> LRESULT {
        if (msg != WM_USER)
            return 0;
        *handled = true;
        deepest = std::max(deepest, static_cast<int>(depth));
        return 1 + SendMessageA(hwnd, WM_USER, depth + 1, 0);
    };
    EXPECT_EQ(SendMessageA(w, WM_USER, 1, 0), simdesktop::kMaxSendDepth);
    EXPECT_EQ(deepest, simdesktop::kMaxSendDepth);
    EXPECT_TRUE(sim::debug::Contains("SendMessage nesting beyond 256"));
    // The window is still usable afterwards.
    g_hook = nullptr;
    // Checks that the nesting count has come back down: a new send gets through and returns the
    // length of "N".
    EXPECT_EQ(GetWindowTextLengthA(w), 1);
}

// SetUp does not touch this list; the test with the forged message empties it for itself.
std::vector<DWORD> g_procTicks;
void CALLBACK TickProc(HWND, UINT, UINT_PTR, DWORD time)
{
    g_procTicks.push_back(time);
}

TEST_F(Desktop, TimersFireOnTheVirtualClock)
{
    HWND w = Top("W");
    ASSERT_EQ(SetTimer(w, 42, 1000, nullptr), 42u);
    // Without a window the id passed in is not used; the returned one identifies the timer and is
    // needed to kill it.
    UINT_PTR own = SetTimer(nullptr, 0, 500, TickProc);
    ASSERT_NE(own, 0u);
    EXPECT_EQ(simdesktop::TimerCount(), 2u);
    g_log.clear();
    simdesktop::Advance(3500);
    // Due at 1000, 2000 and 3000; the next would be at 4000, past the 3500 reached here.
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "W:TIMER"), 3);
    EXPECT_EQ(g_procTicks, (std::vector<DWORD>{500, 1000, 1500, 2000, 2500, 3000, 3500}));
    EXPECT_EQ(GetTickCount(), 3500u);
    // Restarting a timer of the same window and id replaces it.
    ASSERT_EQ(SetTimer(w, 42, 2000, nullptr), 42u);
    EXPECT_EQ(simdesktop::TimerCount(), 2u);
    EXPECT_TRUE(KillTimer(nullptr, own));
    EXPECT_FALSE(KillTimer(nullptr, own));
    g_log.clear();
    // The new period counts from the restart at 3500, so the timer is due at 5500. On its old
    // schedule it would have fired at 4000 and this check would fail.
    simdesktop::Advance(1999);
    EXPECT_TRUE(g_log.empty());
    simdesktop::Advance(1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"W:TIMER"}));
    // A window's timers die with it.
    DestroyWindow(w);
    EXPECT_EQ(simdesktop::TimerCount(), 0u);
}

TEST_F(Desktop, HoverTrackingWaitsOutItsTimeOnTheVirtualClock)
{
    HWND w = Top("W", WS_POPUP | WS_VISIBLE); // at 10, 20, 300 x 200
    std::vector<std::string> seen;
    std::vector<std::pair<int, int>> points;
    g_hook = [&](HWND hwnd, UINT msg, WPARAM, LPARAM lp, bool *) -> LRESULT {
        if (msg == WM_MOUSEHOVER || msg == WM_MOUSELEAVE) {
            seen.push_back(MessageName(msg) + "@" + std::to_string(GetTickCount()));
            // The position is packed as two 16-bit halves; the cast through SHORT keeps negative
            // coordinates negative.
            points.push_back({static_cast<SHORT>(LOWORD(lp)), static_cast<SHORT>(HIWORD(lp))});
        }
        (void)hwnd;
        return 0;
    };
    auto track = [&](DWORD flags, DWORD ms) {
        TRACKMOUSEEVENT t{sizeof t, flags, w, ms};
        return TrackMouseEvent(&t);
    };
    simdesktop::MouseMove(60, 70);
    simdesktop::PumpUntilIdle();
    ASSERT_TRUE(track(TME_HOVER | TME_LEAVE, HOVER_DEFAULT)); // 400 ms unless set
    EXPECT_EQ(simdesktop::TimerCount(), 0u); // the window manager's own, not the program's
    simdesktop::Advance(300);
    simdesktop::MouseMove(61, 71); // inside the hover box: the time runs on
    simdesktop::Advance(99);
    EXPECT_TRUE(seen.empty());
    simdesktop::Advance(1);
    simdesktop::Advance(2000); // once only
    EXPECT_EQ(seen, (std::vector<std::string>{"MOUSEHOVER@400"}));
    // Positions are relative to the client area, which for this borderless popup starts at 10, 20:
    // the pointer at 61, 71 gives 51, 51.
    EXPECT_EQ(points, (std::vector<std::pair<int, int>>{{51, 51}}));
    // A move past the box starts the time again; a cancel stops it.
    seen.clear();
    // The clock stands at 2400 here. The hover would be due at 2650, but the move at 2600 leaves
    // the box and restarts the 250 ms, which gives 2850.
    ASSERT_TRUE(track(TME_HOVER, 250));
    simdesktop::Advance(200);
    simdesktop::MouseMove(70, 71);
    simdesktop::Advance(200);
    EXPECT_TRUE(seen.empty());
    simdesktop::Advance(50);
    EXPECT_EQ(seen, (std::vector<std::string>{"MOUSEHOVER@2850"}));
    seen.clear();
    ASSERT_TRUE(track(TME_HOVER, 100));
    ASSERT_TRUE(track(TME_HOVER | TME_CANCEL, 0));
    simdesktop::Advance(500);
    EXPECT_TRUE(seen.empty());
    // A message loop with nothing else to do waits for the hover; leaving
    // the window ends hovering and posts the leave.
    SystemParametersInfoA(SPI_SETMOUSEHOVERTIME, 150, nullptr, 0);
    // Starts at 3350, after the 500 ms that followed the cancel, so the new default of 150 ms ends
    // at 3500.
    ASSERT_TRUE(track(TME_HOVER, HOVER_DEFAULT));
    simdesktop::AddStep([] {});
    MSG msg;
    while (seen.empty() && GetMessageA(&msg, nullptr, 0, 0))
        DispatchMessageA(&msg);
    EXPECT_EQ(seen, (std::vector<std::string>{"MOUSEHOVER@3500"}));
    seen.clear();
    // This asks for hovering only; the leave seen below was requested by the first call with
    // TME_LEAVE and has been pending since.
    ASSERT_TRUE(track(TME_HOVER, 100));
    simdesktop::MouseMove(400, 400);
    simdesktop::Advance(500);
    // Stamped 3500, so the leave was delivered before Advance moved the clock. No hover follows at
    // 3600, because leaving ended it.
    EXPECT_EQ(seen, (std::vector<std::string>{"MOUSELEAVE@3500"}));
    DestroyWindow(w);
}

TEST_F(Desktop, PostsFromOtherThreadsAllArrive)
{
    HWND w = Top("P");
    int arrived = 0;
    g_hook = [&](HWND, UINT msg, WPARAM, LPARAM, bool *) -> LRESULT {
        // A plain int is enough: posting only queues, and the handler runs in the pump below,
        // after the posting threads have been joined.
        arrived += msg == WM_USER;
        return 0;
    };
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; t++)
        posters.emplace_back([w] {
            for (int i = 0; i < 200; i++)
                PostMessageA(w, WM_USER, 0, 0);
        });
    for (auto &t : posters)
        t.join();
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(arrived, 600);
}

TEST_F(Desktop, TimerMessagesNamingAProcedureNoTimerHoldsCallNothing)
{
    g_procTicks.clear();
    // For WM_TIMER the lParam carries the address of a timer procedure. Dispatch must check it
    // against the existing timers before calling it, and none has been set here.
    MSG forged{nullptr, WM_TIMER, 5, reinterpret_cast<LPARAM>(&TickProc), 0, {0, 0}};
    EXPECT_EQ(DispatchMessageA(&forged), 0);
    EXPECT_TRUE(g_procTicks.empty());
}

TEST_F(Desktop, AMessageLoopRunsStepsThenJumpsToTimersThenEndsIdle)
{
    HWND w = Top("W");
    std::vector<std::string> seen;
    g_hook = [&](HWND, UINT msg, WPARAM wp, LPARAM, bool *) -> LRESULT {
        if (msg == WM_TIMER) {
            seen.push_back("timer@" + std::to_string(GetTickCount()));
            // Timers repeat, so without this the loop would find another one to wait for each time
            // and would not end.
            KillTimer(w, wp);
        }
        if (msg == WM_USER)
            seen.push_back("user@" + std::to_string(GetTickCount()));
        return 0;
    };
    // Steps run when the queue is empty, one at a time: the post is handled at time 0 before the
    // next step sets the timer, and then the clock jumps to 250.
    simdesktop::AddStep([&] { PostMessageA(w, WM_USER, 0, 0); });
    simdesktop::AddStep([&] { SetTimer(w, 1, 250, nullptr); });
    MSG msg;
    int dispatched = 0;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        DispatchMessageA(&msg);
        dispatched++;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"user@0", "timer@250"}));
    EXPECT_TRUE(simdesktop::EndedIdle());
    // Empty although W still exists: a window alone does not count as unfinished work.
    EXPECT_EQ(simdesktop::Unfinished(), "");

    // A loop that quits with steps still queued leaves them listed with the windows.
    simdesktop::AddStep([] { PostQuitMessage(0); });
    simdesktop::AddStep([] {});
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    EXPECT_EQ(simdesktop::StepsLeft(), 1u);
    std::string report = simdesktop::Unfinished();
    EXPECT_NE(report.find("1 steps left"), std::string::npos) << report;
    // The report writes the class name in lower case, followed by the window's title.
    EXPECT_NE(report.find("log \"W\""), std::string::npos) << report;

    // A posted quit ends the loop with its code, after what was posted before it.
    simdesktop::Reset();
    // The quit is posted first but must arrive last: it is held back until the queue is empty,
    // then makes GetMessageA return FALSE with the exit code in wParam.
    PostQuitMessage(3);
    PostMessageA(nullptr, WM_USER, 0, 0);
    ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_FALSE(simdesktop::EndedIdle());
}

TEST_F(Desktop, PixelFormatsBelongToTheWindowAndItsGeometryToItsClientArea)
{
    // A popup without borders, so its client area starts at the window's own corner and the child
    // positions below are plain sums.
    HWND top = Top("GL", WS_POPUP);
    HWND child = Child(top, "c", 3);
    // Two contexts of one window, to show that a format set through one is seen through the other.
    HDC a = GetDC(top), b = GetDC(top);
    EXPECT_EQ(WindowFromDC(a), top);
    EXPECT_EQ(GetPixelFormat(b), 0);
    EXPECT_FALSE(SetPixelFormat(a, 0, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PIXEL_FORMAT));
    EXPECT_TRUE(SetPixelFormat(a, 5, nullptr));
    EXPECT_EQ(GetPixelFormat(b), 5) << "every DC of the window";
    // Setting the same format again is accepted; only a different one is refused, as the next line
    // shows.
    EXPECT_TRUE(SetPixelFormat(b, 5, nullptr));
    EXPECT_FALSE(SetPixelFormat(b, 6, nullptr)) << "set once";
    // A memory context belongs to no window, so it keeps a format of its own.
    HDC memory = CreateCompatibleDC(nullptr);
    EXPECT_EQ(WindowFromDC(memory), nullptr);
    EXPECT_EQ(GetPixelFormat(memory), 0);
    EXPECT_TRUE(SetPixelFormat(memory, 2, nullptr));
    EXPECT_EQ(GetPixelFormat(memory), 2);
    DeleteDC(memory);
    ReleaseDC(top, a);
    ReleaseDC(top, b);

    RECT client = {};
    ASSERT_TRUE(GetClientRect(child, &client));
    EXPECT_EQ(client.right, 30);
    EXPECT_EQ(client.bottom, 40);
    POINT origin = {0, 0};
    ASSERT_TRUE(ClientToScreen(child, &origin));
    // The corner of the parent at 10, 20 plus the child's offset of 1, 2.
    EXPECT_EQ(origin.x, 11);
    EXPECT_EQ(origin.y, 22);
    WINDOWINFO info = {};
    EXPECT_FALSE(GetWindowInfo(top, &info)) << "cbSize must be 60";
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetWindowInfo(child, &info));
    EXPECT_EQ(info.rcWindow.left, 11);
    // The top edge at 22 plus the height of 40.
    EXPECT_EQ(info.rcClient.bottom, 62);
    EXPECT_TRUE(info.dwStyle & WS_CHILD);
    EXPECT_EQ(GetWindowThreadProcessId(top, nullptr), GetCurrentThreadId());
    DWORD other = 0;
    // Joined at once, so other is written before it is read.
    std::thread([&] { other = GetWindowThreadProcessId(top, nullptr); }).join();
    EXPECT_EQ(other, GetCurrentThreadId()) << "the creating thread, asked from anywhere";

    // A window made after the first is destroyed starts without a format.
    HDC c = GetDC(top);
    DestroyWindow(top);
    EXPECT_EQ(GetPixelFormat(c), 0);
    ReleaseDC(nullptr, c);
}

} // namespace
