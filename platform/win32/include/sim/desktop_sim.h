#pragma once
// Test control of the simulated desktop: one time line that runs the test's
// steps whenever a message loop has nothing to do, advances the virtual
// clock through the timers, and live counts of what the desktop holds.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "sim/export.h"
#include "windef.h"

struct HBITMAP__;
struct HBRUSH__;
struct HDC__;
typedef HDC__ *HDC;
struct HWND__;

namespace simdesktop
{

// Drops every window (without messages), class, timer, queued message,
// step and icon, and sets the system metrics and colours back; the virtual
// clock is left to its owner.
SIM_API void Reset();

// Queues something for the time line to do when a message loop (GetMessageA
// or PumpUntilIdle) finds nothing to dispatch. Steps run in the order given.
SIM_API void AddStep(std::function<void()> step);
SIM_API size_t StepsLeft();
// Empty when every step ran; otherwise what a test reports as its failure:
// the number of steps left and the live windows (handle, class, text).
SIM_API std::string Unfinished();

// Dispatches queued messages and due timers, running steps whenever nothing
// is queued, until neither is left. Time does not move.
SIM_API void PumpUntilIdle();
// Moves the virtual clock forward by ms milliseconds, stopping at each timer
// that falls due to dispatch what it posts; pumps at the end.
SIM_API void Advance(uint32_t ms);
// True when a GetMessageA loop ended because nothing was left to do (no
// message, no step and no timer); GetMessageA then answered WM_QUIT.
SIM_API bool EndedIdle();

// Live counts.
SIM_API uint32_t WindowCount();
SIM_API uint32_t TimerCount();
SIM_API uint32_t ClassCount();

// The screen: its size and depth (1024 x 768 at 32 bits until set; 8, 16,
// 24 or 32 bits; a new mode clears it, and a committed display change sets
// it), a DC of the GDI's own on it (what GetDC(NULL) gives), one pixel
// (0x00RRGGBB). An 8-bit screen shows its system palette: twenty static
// colours, the rest free for the palettes realised on the screen's and the
// windows' DCs (a foreground realisation frees what background ones took).
SIM_API void SetScreenSize(int width, int height, int bitsPerPixel = 32);
SIM_API int ScreenBitsPerPixel();
// With other displays (simwin32::SetOtherDisplays, then a new screen mode)
// the screen spans them all: its rectangle on the virtual screen, whose
// 0, 0 is the primary display's corner. The screen's DCs draw in virtual
// coordinates; its pixels count from the rectangle's corner.
SIM_API RECT VirtualScreen();
// Composed pixels (0x00RRGGBB) as the screen's depth shows them: each to
// its nearest system-palette colour on an 8-bit screen, to 5-6-5 on a
// 16-bit one.
SIM_API void ToScreenColours(uint32_t *pixels, size_t count);
SIM_API HDC ScreenDc();
SIM_API uint32_t ScreenPixel(int x, int y);

// The GDI's DCs and objects: live counts, and a reset that drops them all
// (display DCs from CreateDCA included).
SIM_API uint32_t DcCount();
SIM_API uint32_t GdiObjectCount();
SIM_API void ResetGdi();
// Every SelectPalette that took, in order (dropped by ResetGdi).
struct PaletteSelection {
    HDC dc = nullptr;
    void *palette = nullptr;
    bool background = false;
};
SIM_API std::vector<PaletteSelection> PaletteSelections();

// Text output while recording is on (switching it on or off clears the
// record): each ExtTextOutA (TextOutA and DrawTextA go through it) with its
// text, origin, colour and the selected font's height, weight, italic,
// underline and quality.
struct TextOutRecord {
    HDC dc = nullptr;
    std::string text;
    int x = 0, y = 0;
    uint32_t colour = 0; // 0x00BBGGRR
    int height = 0, weight = 0;
    bool italic = false, underline = false;
    int quality = 0;
};
SIM_API void RecordTextOut(bool on);
SIM_API std::vector<TextOutRecord> TextOuts();

// ExtEscape calls in order, and the responder that answers them (without
// one, every call answers 0: no pre-WDDM display driver runs here). The
// responder gets the call and an output of the caller's size to fill, and
// returns ExtEscape's result. Both are dropped by ResetGdi.
struct ExtEscapeRecord {
    HDC dc = nullptr;
    int escape = 0;
    std::vector<uint8_t> input;
    int outputSize = 0; // 0 without an output buffer
};
using ExtEscapeResponder = std::function<int(const ExtEscapeRecord &call, std::vector<uint8_t> *output)>;
SIM_API void SetExtEscapeResponder(ExtEscapeResponder responder);
SIM_API std::vector<ExtEscapeRecord> ExtEscapeLog();

// The DC GetDC and BeginPaint give for a window: it draws on 'surface' (the
// top-level window's bitmap) with its logical 0, 0 at 'origin', inside the
// 'visible' rectangles (surface coordinates). The surface's DIB section
// stays the window manager's: deleting the DC does not free it.
SIM_API HDC WindowDc(HWND__ *window, HBITMAP__ *surface, POINT origin, const std::vector<RECT> &visible);
// The window manager's own GDI objects: never counted and never deleted by
// DeleteObject; freed by FreeSystemObject (or ResetGdi). A surface is a
// 32-bit top-down DIB; a system brush is solid and shared by colour.
SIM_API HBITMAP__ *SystemSurface(int width, int height);
SIM_API HBRUSH__ *SystemBrush(uint32_t colour);
SIM_API void FreeSystemObject(void *object);
// Makes a GDI object the window manager's own (the platform's shared icons
// and cursors): no longer counted, and DeleteObject leaves it.
SIM_API void AdoptSystemObject(void *object);
// The screen's pixels (0x00RRGGBB, top row first) and its size.
SIM_API bool ScreenPixels(std::vector<uint32_t> *pixels, int *width, int *height);
// A bitmap's pixels the same way.
SIM_API bool SurfacePixels(HBITMAP__ *bitmap, std::vector<uint32_t> *pixels, int *width, int *height);

// What the screen shows (the GDI screen with the visible top-level windows
// composed over it in z-order, through their regions and layered alpha),
// or one window's pixels on its surface; 0x00RRGGBB words, top row first.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    SIM_API uint32_t At(int x, int y) const; // 0 outside
};
SIM_API Image Capture();
SIM_API Image Capture(HWND__ *window);
// One display's part of the composed screen: 0 the primary, then the other
// displays in their order (empty for another index).
SIM_API Image CaptureDisplay(int display);
SIM_API bool WritePng(const Image &image, const char *path);

// A destroyed window's pixel-format number goes with it (null: every
// window's; Reset does that).
SIM_API void ForgetWindowPixelFormat(HWND__ *window);

// The OpenGL runtime's routes into its driver that GDI's DescribePixelFormat,
// SwapBuffers and SetPixelFormat take (null: no driver; a null set route
// leaves the number to GDI alone).
struct IcdRoutes {
    int (*describe)(HDC__ *dc, int format, unsigned bytes, void *pfd);
    int (*swap)(HDC__ *dc);
    int (*set)(HDC__ *dc, int format) = nullptr;
};
SIM_API void SetIcdRoutes(const IcdRoutes *routes);

// The next 'count' SetWindowsHookExA calls fail; the hooks installed for a
// thread. Reset removes every hook.
SIM_API void FailHookInstalls(uint32_t count);
SIM_API uint32_t HookCount(uint32_t thread);

// Input as the system would deliver it (posted to the queue): the mouse at
// screen points, keys by virtual-key code (Alt held gives the system key
// messages), a key with its character.
SIM_API void MouseMove(int x, int y);
SIM_API void MouseDown(int x, int y, bool right = false);
SIM_API void MouseUp(int x, int y, bool right = false);
SIM_API void Click(int x, int y);
SIM_API void ClickWindow(HWND__ *window); // at its centre
SIM_API void Wheel(int x, int y, int delta);
SIM_API void Key(int vk, bool down);
SIM_API void TypeKey(int vk, char character = 0);

// Message boxes are answered by the script: each MessageBoxA call takes the
// next answer given here (and is recorded); without one it answers the
// box's first button (IDOK, IDABORT, IDYES, IDRETRY or IDCANCEL).
struct MessageBoxRecord {
    HWND__ *owner = nullptr;
    std::string text;
    std::string caption;
    unsigned type = 0;
    int answer = 0;
};
SIM_API void AnswerMessageBox(int answer);
SIM_API std::vector<MessageBoxRecord> MessageBoxes();
// MessageBeep's sounds, in order.
SIM_API std::vector<unsigned> Beeps();
// FlashWindowEx calls, in order.
struct Flash {
    HWND__ *window;
    unsigned flags, count;
};
SIM_API std::vector<Flash> Flashes();

// The notification area's icons in the order added; an icon's place in the
// band at the bottom right of the composed screen; a click on it (posts its
// callback message; false when it has none or its window is gone).
struct TrayIcon {
    HWND__ *window = nullptr;
    unsigned id = 0;
    unsigned callback = 0;
    std::string tip;
    bool hasIcon = false;
    unsigned recordSize = 0; // cbSize of the record that last added or changed it
    unsigned modifies = 0;   // NIM_MODIFY calls that took
};
SIM_API std::vector<TrayIcon> TrayIcons();
SIM_API RECT TrayIconRect(HWND__ *window, unsigned id);
SIM_API bool ClickTrayIcon(HWND__ *window, unsigned id, unsigned mouseMessage);

// The popup a running TrackPopupMenu shows (null when none), and a step's
// ways of ending it: choosing an item by id (anywhere in the menu's tree;
// false when there is none or it is disabled), hovering the item at a
// position so that it is drawn selected, or dismissing the menu. Live
// menus are counted.
SIM_API HWND__ *MenuWindow();
SIM_API bool ChooseMenuItem(unsigned id);
SIM_API bool HoverMenuItem(int position);
SIM_API bool DismissMenu();
SIM_API uint32_t MenuCount();

// The cursor SetCursor last showed (null at start).
SIM_API void *CurrentCursor();

// Icons and cursors made and not yet destroyed (shared ones are not counted).
SIM_API uint32_t IconCount();
// Sets one system metric (GetSystemMetrics) until the next Reset.
SIM_API void SetSystemMetric(int index, int value);

// The maximum depth of nested SendMessageA calls; deeper ones fail.
inline constexpr int kMaxSendDepth = 256;

} // namespace simdesktop
