#pragma once
// The video colour plug-in module: what its entry, its exports, the
// utility object, the property-sheet extension and the wrong-OS notice
// share. The module object count is also every property page's parent
// counter; GDI+ starts are counted, so each path releases only its own.
#include <cstdint>

#include "prsht.h"
#include "windows.h"

class ILocalize;
class CQxLocalizeManager;
class QxColor;

// The record an outside property-sheet host hands QxUtilityInit.
struct UtilityInitRecord {
    uint32_t words[25];
};
static_assert(sizeof(UtilityInitRecord) == 100);

struct VideoPluginModule {
    HMODULE module = nullptr;
    uint32_t osFlag = 0, editionFlags = 0;
    bool underManager = false; // the host program is the utility manager
    char displayDevice[260] = {};
    volatile LONG objects = 0; // factories, extensions and live pages
    ILocalize *localizer = nullptr;
    CQxLocalizeManager *ownManager = nullptr; // made for a host other than the manager
    QxColor *color = nullptr;
    volatile LONG gdiplusStarts = 0;
    ULONG_PTR gdiplusToken = 0;
    bool initStart = false; // QxUtilityInit holds a GDI+ start
};
VideoPluginModule &VideoPlugin();

// GDI+: the first start starts it, the last release shuts it down.
bool AcquireVideoGdiplus();
void ReleaseVideoGdiplus();

// The configuration, language and text file of the plug-in.
void SetUpVideoLanguage();
// The plug-in's localiser of tooltip texts, opened at first use for hosts
// other than the manager ("qxvidcolor.tip" beside the host program).
ILocalize *VideoPluginLocalizer();
// The module's display device and the escape device (an empty name keeps both).
void UseVideoDisplayDevice(const char *name);
// The overlay support query of NT-class systems: true when the driver
// confirms it (success and 0), or on systems that do not ask.
bool OverlayConfirmed(uint32_t osFlag);

// The page's side, for the manager's utility: whether the current values
// differ from the saved ones, the page's refresh, the tooltip texts.
int VideoPageHasChanges();
bool RefreshVideoPage(HWND page);
struct ToolTipStyle;
void SetVideoPageTips(ILocalize *tips, const ToolTipStyle *style);
constexpr int QX_VIDCOLOR_ALL_DEFAULTS = 578;

// The page description every path uses (title and lParam as the path sets them).
void FillVideoPageDescription(PROPSHEETPAGEA *page, const char *title, LPARAM lParam);

// The wrong-OS switch ("ShowOSDialog" under HKLM "Software\Qx") and notice (dialog 110).
bool WrongOsSwitchOn();
void ShowWrongOsNotice();
constexpr int QX_VIDCOLOR_WRONG_OS_DIALOG = 110;
enum : int {
    IDC_WRONGOS_TEXT = 526,
    IDC_WRONGOS_DONTSHOW = 530,
};

#define QX_VIDCOLOR_EXPORT extern "C" __attribute__((visibility("default")))
QX_VIDCOLOR_EXPORT int WINAPI QxUtilityInit(int flag, const char *device, void *unused, UtilityInitRecord *info);
QX_VIDCOLOR_EXPORT int WINAPI QxUtilityUnInit(void *unused);
