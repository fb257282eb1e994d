#pragma once
// The toolkit's tooltip: a layered pop-up of the class "_qxtooltip_class"
// that shows a control's text after a hover delay, fades in and out, may be
// a balloon with a stem pointing at the cursor, and paints a three-colour
// gradient in the skin's tooltip colours. It subclasses its owner and its
// tools through window properties, so the owner needs no cooperation.
#include <cstdint>
#include <map>
#include <string>

#include "skins.h"
#include "windows.h"
#include "wingdi.h"
#include "winuser.h"

constexpr char QX_TOOLTIP_CLASS[] = "_qxtooltip_class";
// Posted to a tooltip window: hide now.
constexpr UINT QX_TOOLTIP_HIDE = 0x464;

// Style flags.
enum : uint32_t {
    QX_TIP_BALLOON = 0x1,
    QX_TIP_TIMEOUT = 0x2,
    QX_TIP_FOLLOW = 0x4,
    QX_TIP_FADE = 0x8,
};

// Timers of the tooltip window.
enum : UINT_PTR {
    QX_TIP_FADE_IN_TIMER = 1,
    QX_TIP_FADE_OUT_TIMER = 2,
    QX_TIP_SHOW_TIMER = 3,
    QX_TIP_HOVER_TIMER = 4,
    QX_TIP_WATCH_TIMER = 5,
};

// Once per process (1 when registered now or before); remembers the module
// for the windows it makes and looks up SetLayeredWindowAttributes.
int RegisterToolTipClass(HMODULE module);
LRESULT CALLBACK ToolTipWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ToolTipSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

class CQxToolTip
{
  public:
    enum State { FadingIn = 0, Shown = 1, FadingOut = 2, Hidden = 3 };

    struct Tool {
        std::string text;
        int kind = 0; // 1: a list view whose items have their own texts
        std::map<LPARAM, std::string> itemTexts;
    };

    CQxToolTip();
    virtual ~CQxToolTip();
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void Paint(HDC dc);
    virtual void OnTimer(UINT_PTR id);

    // 1 when the tooltip window was made.
    int Attach(HWND owner, const ToolTipStyle *style);
    void SetStyle(const ToolTipStyle &style);
    // An empty or null text removes the item's tool; 0 when the owner has no such item.
    int SetToolText(int itemId, const char *text);
    int AddTool(HWND control, const char *text);
    int RemoveTool(int itemId);
    int RemoveToolWindow(HWND control);
    void RemoveAllTools();
    void ShowOrHide(bool show);
    void StartHoverTimer();
    void StopHoverTimer();
    void OnToolMouseMove(HWND window, POINT point);
    LRESULT OnSubclassMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void MeasureContent(HDC dc);
    void PlaceAndShow();
    void CreateTextFont();

    HWND window = nullptr;
    HWND owner = nullptr;
    HWND lastControl = nullptr;
    LPARAM shownItem = -1;
    std::map<HWND, Tool *> tools;
    ToolTipStyle style;
    uint32_t keepOpen = 0;
    int fadeInTime = 160, fadeOutTime = 160, fadeStep = 10;
    int fadePosition = 0;
    int showTime = 5000;
    uint32_t timedOut = 0;
    int state = Hidden;
    HFONT titleFont = nullptr, textFont = nullptr;
    int titleHeight = 0, textHeight = 0, footerHeight = 0;
    const char *textToShow = nullptr;
    bool trackingLeave = false;
    bool hoverRunning = false;
    bool shownAbove = false;
    bool shownForItem = false;

    // What the last placement chose (for the region and the painting).
    int width = 0, height = 0;
    bool stemRight = false;
    int alpha = 0;

  private:
    bool OwnerIsForeground() const;
    HWND ControlUnderCursor() const;
    void SetAlpha(int value);
    bool ownsTextFont = false;
};

// Posts QX_TOOLTIP_HIDE to every other visible tooltip window of this process.
void HideOtherToolTips(HWND except);
