#pragma once
// State of the simulated desktop shared by its windows, messages and timers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "sim/desktop_sim.h"
#include "windows.h"

namespace simdesktop::detail
{

struct WindowClass {
    std::string name; // lower case
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int clsExtra = 0;
    int wndExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    std::vector<uint8_t> extra;
    uint32_t windows = 0;
};

struct Window {
    HWND handle = nullptr;
    WindowClass *cls = nullptr;
    Window *parent = nullptr; // null for a top-level window
    Window *owner = nullptr;
    std::vector<Window *> children; // in z-order, top first
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    LONG_PTR userData = 0;
    LONG_PTR id = 0;
    HINSTANCE instance = nullptr;
    DWORD thread = 0; // the creating thread
    RECT rect{}; // in the parent's client coordinates (screen for top level)
    std::string text;
    std::vector<uint8_t> extra;
    std::vector<std::pair<std::string, HANDLE>> props; // names in lower case
    bool destroying = false; // WM_DESTROY sent or being sent
    bool gone = false;       // WM_NCDESTROY sent: the handle is stale
    // Painting: a top-level window's 32-bit surface its children draw into,
    // and the update region of the client area waiting for WM_PAINT (its
    // disjoint rectangles and their bounding box).
    HBITMAP surface = nullptr;
    bool hasUpdate = false;
    bool eraseUpdate = false;
    RECT update{};
    std::vector<RECT> updateParts;
    // Composition: a layered window's constant alpha, a window region
    // (window coordinates; empty: none).
    bool layered = false;
    BYTE alpha = 255;
    std::vector<RECT> region;
    bool hasRegion = false;
    // UISF_HIDEFOCUS and UISF_HIDEACCEL as WM_UPDATEUISTATE set them.
    WORD uiState = 0;
    // A dialog's state (see dialogs.cpp), null for other windows.
    struct DialogState *dialog = nullptr;
};

// Top-level windows in z-order, top first.
const std::vector<Window *> &TopLevelWindows();
// The window's client position on its top-level surface.
POINT SurfaceOrigin(const Window *w);
// The rectangles of the surface a window's client area shows through
// (inside every parent, less clipped children and siblings).
std::vector<RECT> VisibleRects(const Window *w, bool clipChildren);
// Makes (or remakes at the window's size) a top-level window's surface.
void MakeSurface(Window *w);
// Adds a client rectangle (null: all) to a window's update box; children too
// when 'children'.
void InvalidateWindow(Window *w, const RECT *r, bool erase, bool children);
// The next window waiting for WM_PAINT under 'filter' (null: any), or null.
Window *NextWindowToPaint(HWND filter);
// The default handling of WM_ERASEBKGND, WM_PAINT and WM_CTLCOLOR*.
bool DefaultPaintMessage(Window *w, UINT msg, WPARAM wParam, LRESULT *result);
// The dialog manager's and the input's default handling (false: not theirs).
bool DefaultInputMessage(Window *w, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result);
void ForgetDialog(Window *w);
void ResetDialogs();
void ResetInput();
// Keeps GetKeyState in step with the key messages taken from the queue.
void NoteInputMessage(const MSG &msg);
// Focus and capture fall back when their window goes.
void ForgetInputWindow(Window *w);

// The live window a handle names; null (and error 1400) otherwise.
Window *FindWindowObject(HWND hwnd);
// Calls a window's procedure unless the window is gone.
LRESULT CallProcedure(Window *window, UINT msg, WPARAM wParam, LPARAM lParam);
// Removes what the queue and timers hold for a window being destroyed.
void ForgetWindowMessages(HWND hwnd);
void ForgetWindowTimers(HWND hwnd);
// A one-shot call of the window manager's own after 'ms' of virtual time
// (one per window and procedure; setting it again restarts it).
void SetSystemTimer(HWND hwnd, uint32_t ms, void (*fire)(HWND));
void KillSystemTimer(HWND hwnd, void (*fire)(HWND));
// Frees destroyed windows once no procedure call is running.
void ReleaseDeadWindows();
// The calling thread's hook chains.
void RunCallWndProcHooks(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
void RunGetMessageHooks(MSG *message);
void ResetHooks();
void ResetClipboard();
void ResetWindows();
void ResetMessages();
uint32_t LiveWindowCount();
// One line per live window, in creation order: handle, class and text.
std::string DescribeWindows();
uint32_t LiveClassCount();
void ResetImages();
void ResetMetrics();
// The system's control classes, registered on first use by name.
void RegisterComboBoxClass();
void RegisterComboListClass();
void RegisterDialogClass();
void RegisterButtonClass();
void RegisterStaticClass();
void RegisterEditClass();
void ResetControls();
void RegisterScrollBarClass();
void ResetScrollBars();
void ResetMessageBoxes();
void ResetTray();
// Draws the tray band over a composed screen whose primary display's
// corner is at 'primary'.
void ComposeTray(simdesktop::Image &image, POINT primary);
void ResetComboBoxes();
void ResetMenus();
// The window's system menu goes with it.
void ForgetSystemMenu(HWND window);

} // namespace simdesktop::detail
