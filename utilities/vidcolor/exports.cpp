// The video colour plug-in's entry and plain exports: the load decision at
// attach, the start-up checks shared by every path (QxUtilityInit), the
// page for an outside property-sheet host, the unload test, and the
// utility manager's plug-in load and unload.
#include <cstring>
#include <new>

#include "commctrl.h"
#include "dialog_skin.h"
#include "escape_channel.h"
#include "gdiplus_flat.h"
#include "localize.h"
#include "page.h"
#include "plugin.h"
#include "system.h"
#include "video_colour.h"

namespace
{

VideoPluginModule g_plugin;

char g_sheetTitle[256] = "QxColor Plus";

// Window property of a page that holds a GDI+ start of its own.
const char kPageGdiplusProp[] = "QxVcGdip";

// The page's procedure as every path creates it: the page holds GDI+
// while its window lives, whichever path made it.
INT_PTR CALLBACK PluginPageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG && AcquireVideoGdiplus())
        SetPropA(dialog, kPageGdiplusProp, reinterpret_cast<HANDLE>(1));
    const INT_PTR answer = VideoColorPageProc(dialog, message, wParam, lParam);
    if (message == WM_DESTROY && RemovePropA(dialog, kPageGdiplusProp))
        ReleaseVideoGdiplus();
    return answer;
}

} // namespace

VideoPluginModule &VideoPlugin()
{
    return g_plugin;
}

bool AcquireVideoGdiplus()
{
    if (g_plugin.gdiplusStarts == 0) {
        GdiplusStartupInput input;
        ULONG_PTR token = 0;
        if (GdiplusStartup(&token, &input, nullptr) != Ok)
            return false;
        g_plugin.gdiplusToken = token;
    }
    InterlockedIncrement(&g_plugin.gdiplusStarts);
    return true;
}

void ReleaseVideoGdiplus()
{
    if (g_plugin.gdiplusStarts > 0 && InterlockedDecrement(&g_plugin.gdiplusStarts) == 0) {
        GdiplusShutdown(g_plugin.gdiplusToken);
        g_plugin.gdiplusToken = 0;
    }
}

void SetUpVideoLanguage()
{
    char config[260];
    VideoConfigPath(config, sizeof config);
    SelectVideoLanguage(config, nullptr);
}

ILocalize *VideoPluginLocalizer()
{
    if (g_plugin.localizer || g_plugin.underManager)
        return g_plugin.localizer;
    char path[QX_PATH_TEXT] = {};
    GetModuleFileNameA(nullptr, path, sizeof path - 1);
    char *slash = const_cast<char *>(StrFindLastChar(path, '\\'));
    const size_t folder = slash ? size_t(slash - path) + 1 : 0;
    static const char kTips[] = "qxvidcolor.tip";
    if (folder + sizeof kTips > sizeof path)
        return nullptr;
    std::memcpy(path + folder, kTips, sizeof kTips);
    g_plugin.ownManager = new CQxLocalizeManager;
    g_plugin.ownManager->Init(nullptr, nullptr);
    g_plugin.localizer = g_plugin.ownManager->Open(path);
    SetVideoColorTips(g_plugin.localizer, nullptr);
    return g_plugin.localizer;
}

void UseVideoDisplayDevice(const char *name)
{
    if (!name || !name[0])
        return;
    CopyStringN(g_plugin.displayDevice, sizeof g_plugin.displayDevice, name);
    SetVideoDisplayDevice(g_plugin.displayDevice);
    SetEscapeDevice(g_plugin.displayDevice);
}

bool OverlayConfirmed(uint32_t osFlag)
{
    if (osFlag != QX_OS_NT4 && osFlag < QX_OS_2000)
        return true;
    uint32_t value = 1;
    return QueryOverlaySupport(&value) && value == 0;
}

int VideoPageHasChanges()
{
    const VideoColorPage &p = VideoPage();
    static const VideoColorIndex kCompared[] = {VC_BRIGHTNESS, VC_CONTRAST, VC_HUE, VC_SATURATION, VC_BLACK, VC_WHITE};
    for (VideoColorIndex i : kCompared)
        if (p.current[i] != p.saved[i])
            return 1;
    if (StrCompareNoCase(p.currentProfile, p.savedProfile) != 0)
        return 1;
    return VideoAdapter().gammaSupported && p.current.gamma != p.saved.gamma ? 1 : 0;
}

bool RefreshVideoPage(HWND page)
{
    return RefreshVideoColorPage(page);
}

void SetVideoPageTips(ILocalize *tips, const ToolTipStyle *style)
{
    SetVideoColorTips(tips, style);
}

void FillVideoPageDescription(PROPSHEETPAGEA *page, const char *title, LPARAM lParam)
{
    std::memset(page, 0, sizeof *page);
    page->dwSize = sizeof *page;
    page->dwFlags = PSP_USETITLE | PSP_USEREFPARENT;
    page->hInstance = g_plugin.module;
    page->pszTemplate = MAKEINTRESOURCEA(QX_VIDCOLOR_PAGE_DIALOG);
    page->pfnDlgProc = PluginPageProc;
    page->pcRefParent = reinterpret_cast<UINT *>(const_cast<LONG *>(&g_plugin.objects));
    page->pszTitle = title;
    page->lParam = lParam;
}

extern "C" BOOL WINAPI VideoColorDllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_DETACH && g_plugin.ownManager) {
        // The localiser made for a host other than the manager goes with the module.
        SetVideoColorTips(nullptr, nullptr);
        g_plugin.ownManager->Close(g_plugin.localizer);
        delete g_plugin.ownManager;
        g_plugin.ownManager = nullptr;
        g_plugin.localizer = nullptr;
    }
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    InitCommonControls();
    g_plugin.module = module;
    g_plugin.osFlag = GetOsVersionFlags(&g_plugin.editionFlags);
    SetVideoColorModule(module);
    if (!RegisterBitmapControlClass(module, QX_BITMAP_CONTROL_CLASS))
        return FALSE;
    // The utility manager opens the localiser through its own manager; any
    // other host gets one at first use.
    char host[QX_PATH_TEXT] = {};
    GetModuleFileNameA(nullptr, host, sizeof host - 1);
    const char *slash = StrFindLastChar(host, '\\');
    g_plugin.underManager = StrCompareNoCase(slash ? slash + 1 : host, "qxdeck.exe") == 0;
    return TRUE;
}

QX_VIDCOLOR_EXPORT int WINAPI QxUtilityInit(int flag, const char *device, void *, UtilityInitRecord *info)
{
    if (flag == 0 && !info)
        return 7;
    ReleaseInstanceGuard(g_plugin.module);
    if (info) {
        if (info->words[0] != sizeof *info)
            return 7;
        info->words[21] = 4;
        info->words[22] = 0x2000000;
        info->words[23] = 2;
    }
    SetUpVideoLanguage();
    UseVideoDisplayDevice(device);
    if (!RunAdapterCheck())
        return 4;
    g_plugin.osFlag = GetOsVersionFlags(&g_plugin.editionFlags);
    if (g_plugin.editionFlags & QX_EDITION_WOW64)
        return 2;
    if (!OverlayConfirmed(g_plugin.osFlag)) {
        if (WrongOsSwitchOn())
            ShowWrongOsNotice();
        return 1;
    }
    // One start for all the calls of this path; QxUtilityUnInit releases it.
    if (!g_plugin.initStart) {
        if (!AcquireVideoGdiplus())
            return 5;
        g_plugin.initStart = true;
    }
    return 0;
}

QX_VIDCOLOR_EXPORT int WINAPI QxUtilityAddPages(const char *device, LPFNADDPROPSHEETPAGE addPage, LPARAM lParam,
                                                UtilityInitRecord *info)
{
    if (QxUtilityInit(1, device, nullptr, info) != 0 || !addPage)
        return 0;
    PROPSHEETPAGEA description;
    FillVideoPageDescription(&description, g_sheetTitle, 0);
    HPROPSHEETPAGE page = CreatePropertySheetPageA(&description);
    if (page && !addPage(page, lParam))
        DestroyPropertySheetPage(page);
    return 0;
}

QX_VIDCOLOR_EXPORT int WINAPI QxUtilityUnInit(void *)
{
    UnregisterBitmapControlClass(g_plugin.module, QX_BITMAP_CONTROL_CLASS);
    if (g_plugin.initStart) {
        g_plugin.initStart = false;
        ReleaseVideoGdiplus();
    }
    return 0;
}

QX_VIDCOLOR_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow()
{
    return InterlockedCompareExchange(&g_plugin.objects, 0, 0) == 0 ? S_OK : S_FALSE;
}
