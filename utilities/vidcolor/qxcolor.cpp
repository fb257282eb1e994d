// The video colour utility of the manager: the page made in the manager's
// page area, the manager's apply, revert and defaults sent to it as the
// property sheet's notifications and the page's own command.
#include <cstring>

#include <new>

#include "escape_channel.h"
#include "localize.h"
#include "plugin.h"
#include "qxcolor.h"
#include "qxdeck.h"
#include "system.h"
#include "video_colour.h"

namespace
{

LRESULT SendPageNotify(HWND page, int code, UINT_PTR id)
{
    // The header lives on this stack frame; that is enough because SendMessageA returns only after
    // the page has handled it.
    NMHDR header = {page, id, static_cast<UINT>(code)};
    return SendMessageA(page, WM_NOTIFY, id, reinterpret_cast<LPARAM>(&header));
}

void CopyOutText(char *buffer, int size, const char *text)
{
    if (buffer && size > 0)
        CopyStringN(buffer, size_t(size), text);
}

} // namespace

QxColor::QxColor(IUtilityMgr *owner)
{
    host = owner;
}

QxColor::~QxColor()
{
    // The window may already have gone with its parent, so the handle is checked before it is
    // destroyed.
    if (page && IsWindow(page))
        DestroyWindow(page); // its tooltip and skin go with it
    page = nullptr;
    // The localiser this utility opened through the manager's localisation.
    VideoPluginModule &m = VideoPlugin();
    QxUtilityManager *manager = static_cast<QxUtilityManager *>(host);
    if (m.underManager && m.localizer && manager && manager->context && manager->context->localizer) {
        // The page side is told to forget the texts before the localiser behind them is closed.
        // Clearing the module's pointer afterwards lets a later CreatePage open it again.
        SetVideoPageTips(nullptr, nullptr);
        manager->context->localizer->Close(m.localizer);
        m.localizer = nullptr;
    }
}

int QxColor::Apply()
{
    SendPageNotify(page, QX_PSN_APPLY, 1);
    return 1;
}

int QxColor::Revert()
{
    SendPageNotify(page, QX_PSN_QUERYCANCEL, 2);
    return 1;
}

int QxColor::Defaults()
{
    SendMessageA(page, WM_COMMAND, MAKEWPARAM(QX_VIDCOLOR_ALL_DEFAULTS, 0xF5), 0);
    return 1;
}

int QxColor::Refresh()
{
    // A hidden or absent page is not refreshed now; the request is noted, and Show carries it out
    // when it next places the page.
    if (page && IsWindowVisible(page))
        return RefreshVideoPage(page) ? 1 : 0;
    refreshPending = 1;
    return 0;
}

HWND QxColor::GetWindow()
{
    return page;
}

int QxColor::CreatePage(HWND parent)
{
    VideoPluginModule &m = VideoPlugin();
    QxUtilityManager *manager = static_cast<QxUtilityManager *>(host);
    AppContext *context = manager ? manager->context : nullptr;
    // The localiser is opened once and kept in the module, so a page that is destroyed and made
    // again reuses it.
    if (context && context->localizer && context->paths && !m.localizer) {
        char path[QX_PATH_TEXT];
        if (FormatPathText(path, "%s\\%s", context->paths->moduleDirectory, "qxvidcolor.tip")) {
            m.localizer = context->localizer->Open(path);
            SetVideoPageTips(m.localizer, context->skin ? &context->skin->toolTip : nullptr);
        }
    }
    // This name stands when the manager has no chosen display unit.
    char device[260] = "\\\\.\\DISPLAY1";
    if (manager && manager->displayUnits && manager->displayUnits->chosenName[0])
        CopyStringN(device, sizeof device, manager->displayUnits->chosenName);
    UtilityInitRecord record = {};
    record.words[0] = sizeof record;
    record.words[21] = 4;
    // The module is initialised for the device before the dialog exists. DestroyPage makes the
    // matching QxUtilityUnInit call.
    QxUtilityInit(1, device, nullptr, &record);
    PROPSHEETPAGEA pageDescription;
    FillVideoPageDescription(&pageDescription, nullptr, 0);
    // The description is a local variable passed as the dialog's init parameter. It is valid
    // during WM_INITDIALOG, which is sent before this call returns, and not after CreatePage ends.
    page = CreateDialogParamA(m.module, pageDescription.pszTemplate, parent, pageDescription.pfnDlgProc,
                              reinterpret_cast<LPARAM>(&pageDescription));
    if (page) {
        SetWindowLongA(page, GWL_STYLE, (GetWindowLongA(page, GWL_STYLE) & ~0xC00000L) | 0x10000L);
        SetWindowLongA(page, GWL_EXSTYLE, GetWindowLongA(page, GWL_EXSTYLE) | 0x10000L);
    }
    return 1;
}

int QxColor::DestroyPage()
{
    if (page)
        DestroyWindow(page);
    // With the handle cleared, Show and GetWindowRect do nothing and Refresh just notes the
    // request until a page is made again.
    page = nullptr;
    QxUtilityUnInit(nullptr);
    return 1;
}

int QxColor::Reserved(uint32_t)
{
    return 0;
}

void QxColor::Show(int show, int enable, const RECT *rect)
{
    if (!page)
        return;
    if (!show) {
        ShowWindow(page, SW_HIDE);
        return;
    }
    // Without a rectangle the page is shown where it stands, and a pending refresh goes on
    // waiting.
    if (rect) {
        if (refreshPending) {
            refreshPending = 0;
            RefreshVideoPage(page);
        }
        SetWindowPos(page, nullptr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                     SWP_NOZORDER);
    }
    ShowWindow(page, SW_SHOWNORMAL);
    EnableWindow(page, enable ? TRUE : FALSE);
}

int QxColor::HasUnappliedChanges()
{
    return VideoPageHasChanges();
}

void QxColor::GetText(int textKind, char *buffer, int size)
{
    if (!buffer || size <= 0)
        return;
    if (textKind == 1)
        VideoText(buffer, "UtilTypeName", "Video Color Settings", size_t(size));
    else if (textKind == 2)
        VideoText(buffer, "UtilTypeHint", "Change the video adjustment settings of your video playback image.",
                  size_t(size));
    else
        CopyOutText(buffer, size, "overlay");
}

void QxColor::GetDescription(char *buffer, int size)
{
    CopyOutText(buffer, size, description);
}

int QxColor::GetWindowRect(RECT *rect)
{
    if (!page || !rect)
        return 0;
    ::GetWindowRect(page, rect);
    return 1;
}

void QxColor::SetDisplayDevice(const char *name, int)
{
    // The device is switched first so that the refresh works on the new one; with the page hidden
    // the refresh is postponed.
    UseVideoDisplayDevice(name);
    Refresh();
}

// ---- The manager's plug-in load and unload ----

QX_VIDCOLOR_EXPORT int QxLoadUtility(IUtilityMgr *host, int load)
{
    // One utility object exists per module: a second load is refused while the first is alive. The
    // checks come before the allocation, so a refusal leaves nothing to undo.
    if (!QueryEscapeSupport(QX_ESCAPE_UTILITY) || load == 0 || !host || VideoPlugin().color)
        return 0;
    if (!RunAdapterCheck())
        return 0;
    QxUtilityCatalog *catalogue = static_cast<QxUtilityManager *>(host)->catalogue;
    if (!catalogue)
        return 0;
    VideoPlugin().color = new (std::nothrow) QxColor(host);
    if (!VideoPlugin().color)
        return 0;
    // The catalogue receives a plain pointer while the module keeps its own, which QxUnloadUtility
    // deletes.
    catalogue->AddUtility(nullptr, 0, VideoPlugin().color);
    return 1;
}

QX_VIDCOLOR_EXPORT int QxUnloadUtility()
{
    // Deleting null does nothing, so an unload without a successful load also returns 1.
    delete VideoPlugin().color;
    VideoPlugin().color = nullptr;
    return 1;
}
