#pragma once
// The video colour page: dialog 117 as a property page (the host sends
// PSN_* notifications, the page answers PSM_CHANGED and PSM_UNCHANGED),
// every slider change sent to the driver at once, Apply storing the values
// per video unit, Cancel restoring the saved ones, named profiles, and the
// page's small dialogs (102 save, 106 no-YUV notice, 105 details).
#include "video_colour.h"
#include "windows.h"

enum : int {
    QX_VIDCOLOR_PAGE_DIALOG = 117,
    QX_VIDCOLOR_SAVE_DIALOG = 102,
    QX_VIDCOLOR_DETAILS_DIALOG = 105,
    QX_VIDCOLOR_NOYUV_DIALOG = 106,
};
enum : int {
    IDC_PROFILE_LIST = 507,
    IDC_SAVE_AS = 508,
    IDC_DELETE = 509,
    IDC_PROFILE_LABEL = 510,
    IDC_MONITOR = 502,
    IDC_ADVANCED = 550,
    IDC_ALL_DEFAULTS = 578,
    IDC_RESET_LABEL = 579,
    IDC_SAVE_NAME = 506,
    IDC_SAVE_LABEL = 533,
    IDC_DETAILS = 531,
    IDC_NOYUV_TEXT = 536,
};
// The slider of each setting, in VideoColorSettings order (0 for the grey point).
extern const int kVideoSliderIds[VC_SETTING_COUNT];

enum : UINT {
    QX_PAGE_STARTED = 0x601,
    QX_PAGE_REREAD = 0x8800,
    QX_PSM_CHANGED = 0x468,
    QX_PSM_UNCHANGED = 0x46D,
    QX_PSM_SETWIZBUTTONS = 0x470,
};
enum : int {
    QX_PSN_SETACTIVE = -200,
    QX_PSN_KILLACTIVE = -201,
    QX_PSN_APPLY = -202,
    QX_PSN_QUERYCANCEL = -209,
};
constexpr UINT_PTR QX_PAGE_POLL_TIMER = 1;
constexpr UINT QX_PAGE_POLL_MS = 1000;

struct VideoColorPage {
    VideoColorSettings current = DefaultVideoColorSettings();
    VideoColorSettings saved = DefaultVideoColorSettings();
    VideoColorSettings start = DefaultVideoColorSettings();
    char currentProfile[256] = {};
    char savedProfile[256] = {};
    bool modified = false, applied = false, active = false;
    HWND page = nullptr, host = nullptr;
    HPALETTE palette = nullptr;
};
VideoColorPage &VideoPage();

class ILocalize;
class CQxToolTip;
struct ToolTipStyle;
// The plug-in's localiser of tooltip texts ("qxvidcolor.tip") and the
// host's tooltip style (null: the tooltip's own, as on the property-sheet
// paths); the plug-in's entry sets them before the page starts.
void SetVideoColorTips(ILocalize *tips, const ToolTipStyle *style);
// The page's tooltip while the page lives (tests).
CQxToolTip *VideoColorPageToolTip();

// The module whose resources hold the page's dialogs.
void SetVideoColorModule(HMODULE module);
HMODULE VideoColorModule();

INT_PTR CALLBACK VideoColorPageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The page's refresh (Refresh of the utility): the controls from the
// current values; false when the profile list could not be filled.
bool RefreshVideoColorPage(HWND page);
// The page's value text of one setting ("1.00" for gamma 100, "%3d" else).
void FormatVideoValue(int index, int32_t value, char *out, size_t size);
// Every page, dialog and notice gone (tests).
void ResetVideoColorPage();
