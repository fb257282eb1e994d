// Dialog 128, the main window: its initialisation makes the manager, the
// catalogues, the built-in pages and the three shells; its procedure
// routes every message of the program (tray, shells, pages and other
// processes), keeps the window's size fixed, tracks the pages with
// unapplied changes and ends the manager when the driver goes.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "commctrl.h"
#include "escape_channel.h"
#include "formatted_text.h"
#include "localize.h"
#include "message_box.h"
#include "navigators.h"
#include "tooltip.h"
#include "system.h"

#ifndef WM_SETTINGCHANGE
#define WM_SETTINGCHANGE 0x001A
#endif
#ifndef WM_DEVICECHANGE
#define WM_DEVICECHANGE 0x0219
#endif
#ifndef WM_WTSSESSION_CHANGE
#define WM_WTSSESSION_CHANGE 0x02B1
#endif
#ifndef WM_NCLBUTTONDOWN
#define WM_NCLBUTTONDOWN 0x00A1
#define HTCAPTION 2
#endif

namespace
{

MainObjects g_main;
constexpr int kAboutCommand = 1;

bool DriverAnswers()
{
    return QueryEscapeSupport(QX_ESCAPE_UTILITY);
}

bool ExitPendingOrRunning()
{
    return g_main.exit && (g_main.exit->quiet[0] || g_main.exit->quiet[1]);
}

void EnableApplyButtons(HWND dialog)
{
    const bool any = std::any_of(std::begin(g_main.changedPages), std::end(g_main.changedPages),
                                 [](HWND w) { return w != nullptr; });
    EnableWindow(GetDlgItem(dialog, 1001), any);
    EnableWindow(GetDlgItem(dialog, 1002), any);
}

void StyleButtons(HWND dialog)
{
    SkinButtonSettings style = {};
    FillMainWindowButtonStyle(&style);
    for (int id : {1001, 1036, 1002, 1003, 1004})
        if (HWND button = GetDlgItem(dialog, id))
            SkinChildButton(button, &style);
}

// The page's name (1034) in bold white, its hint (1033) in the status-bar
// face, or a narrow "MS Shell Dlg 2" for the languages whose hints run long.
void StyleNameAndHint(HWND dialog)
{
    NONCLIENTMETRICSA metrics = {};
    GetNonClientMetricsCompat(&metrics);
    auto clientHeight = [dialog](int id) {
        RECT r = {};
        GetClientRect(GetDlgItem(dialog, id), &r);
        return int(r.bottom);
    };
    if (HWND name = GetDlgItem(dialog, 1034)) {
        FormattedTextStyle style = {3, 0xFFFFFF, "MS Shell Dlg 2", 12, clientHeight(1034)};
        AttachFormattedText(name, &style);
    }
    if (HWND hint = GetDlgItem(dialog, 1033)) {
        const char *language = Startup().localizer ? Startup().localizer->GetLanguageName() : "";
        bool narrow = false;
        for (const char *l : {"Danish", "Finnish", "Polish", "Swedish"})
            narrow = narrow || (language && StrCompareNoCase(language, l) == 0);
        FormattedTextStyle style = {3, 0xFFFFFF, "MS Shell Dlg 2", 0, clientHeight(1033)};
        if (narrow) {
            style.charWidth = 5;
            style.charHeight -= 2;
        } else if (metrics.lfStatusFont.lfFaceName[0]) {
            CopyStringN(style.fontName, sizeof style.fontName, metrics.lfStatusFont.lfFaceName);
        }
        AttachFormattedText(hint, &style);
    }
}

void LocaliseControls(HWND dialog)
{
    ILocalize *l = Startup().localizer;
    if (!l)
        return;
    static const struct {
        int id;
        const char *key, *fallback;
    } rows[] = {{1001, "TxtApply", "&Apply All"}, {1002, "TxtRevert", "&Undo All"},
                {1003, "TxtDefault", "&Defaults"}, {1004, "TxtExit", "E&xit"},
                {1014, "TxtDisplay", "&Monitors:"}, {1040, "MTxtHotkey", "&Hot keys"},
                {1036, "TxtOpts", "&Preferences"}};
    for (const auto &row : rows)
        if (GetDlgItem(dialog, row.id))
            l->LocalizeDlgItem(dialog, row.id, row.fallback, row.key, 0);
}

void AddAboutToSystemMenu(HWND dialog)
{
    HMENU menu = GetSystemMenu(dialog, FALSE);
    if (!menu)
        return;
    MENUITEMINFOA info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID;
    if (GetMenuItemInfoA(menu, kAboutCommand, FALSE, &info))
        return;
    char text[260] = "A&bout...";
    if (ILocalize *l = Startup().localizer)
        l->GetText(text, "TxtAbout", "A&bout...", sizeof text);
    InsertMenuA(menu, SC_CLOSE, MF_BYCOMMAND | MF_STRING, kAboutCommand, text);
    InsertMenuA(menu, SC_CLOSE, MF_BYCOMMAND | MF_SEPARATOR, 0, nullptr);
}

// The main window's tooltip over its controls, each text from the tip file.
void AttachToolTips(HWND dialog)
{
    RegisterToolTipClass(GetAppContext()->paths->module);
    delete g_main.toolTip;
    g_main.toolTip = new CQxToolTip;
    g_main.toolTip->Attach(dialog, &GetAppContext()->skin->toolTip);
    static const struct {
        const char *key;
        int ids[2];
    } rows[] = {{"IDB_LOGO", {201, 0}},          {"IDC_DISPLAY_LIST", {1013, 1014}}, {"IDC_BTN_APPLY", {1001, 0}},
                {"IDC_BTN_REVERT", {1002, 0}},   {"IDC_BTN_DEFAULT", {1003, 0}},     {"IDC_BTN_CLOSE", {1004, 0}},
                {"IDC_BTN_HOTKEY", {1040, 0}},   {"IDC_BTN_OPTIONS", {1036, 0}}};
    ILocalize *tips = TipLocalizer();
    for (const auto &row : rows) {
        char text[2048] = {};
        if (tips)
            tips->GetText(text, row.key, "", sizeof text);
        for (int id : row.ids)
            if (HWND control = id ? GetDlgItem(dialog, id) : nullptr)
                g_main.toolTip->AddTool(control, text);
    }
}

DWORD ReadSelectedShell()
{
    HKEY key = nullptr;
    DWORD value = 1;
    if (RegOpenPath(kQxOptionsKey, KEY_READ, &key, false) == ERROR_SUCCESS) {
        value = RegReadDword(key, "SelectedShell", 1);
        RegCloseKey(key);
    }
    return value;
}

// Adds the shell with a catalogue copied from the master.
void AddShell(IUtilityShell *shell)
{
    g_main.manager->AddShell(shell, new QxUtilityCatalog(*g_main.master, 1));
}

void InitMain(HWND dialog)
{
    InitCommonControls();
    AppContext *context = GetAppContext();
    StartupState &s = Startup();
    if (s.caption[0])
        SetWindowTextA(dialog, s.caption);
    g_main.colourDepth = GetWindowColorDepth(dialog);
    context->paths->mainWindow = dialog;
    g_main.exitDone = false;
    g_main.windowWidth = g_main.windowHeight = 0; // the size is fixed once laid out
    g_main.askOnExit = true;
    g_main.closeFromSystemMenu = false;
    std::fill(std::begin(g_main.changedPages), std::end(g_main.changedPages), nullptr);
    g_main.manager = new QxUtilityManager(context);
    g_main.master = new QxUtilityCatalog(g_main.manager, 0);
    g_main.manager->catalogue = g_main.master;
    new DisplayUnitList(g_main.master, s.localizer, s.requestedDisplay);
    // The skins: the user's choice applied (the built-in skin when it does
    // not load); the skinned windows fall back through the list.
    g_main.skinList = new QxSkinList;
    if (!g_main.skinList->Load(g_main.skinList->GetCurrent()))
        g_main.skinList->Load(-1);
    SkinEnvironment environment;
    environment.settings = context->skin;
    environment.language = s.localizer;
    environment.resources = context->paths->module;
    environment.switchToDefault = [](void *) {
        if (g_main.skinList)
            g_main.skinList->SwitchToDefault();
    };
    environment.switchShell = [](void *) {
        if (g_main.manager)
            g_main.manager->SwitchShell(nullptr);
    };
    SetSkinEnvironment(environment);
    g_main.skinPage = new QxSkinMgrPage(g_main.manager, g_main.skinList);
    ComputeFamilyStyleFlag();
    StyleButtons(dialog);
    StyleNameAndHint(dialog);
    g_main.master->LoadPlugins(dialog);
    g_main.exit = new QxExit(g_main.manager);
    g_main.pages = {g_main.exit, new QxAbout(g_main.manager), new QxOptions(g_main.manager)};
    for (IUtility *page : g_main.pages) {
        page->CreatePage(dialog);
        g_main.master->AddUtility(nullptr, 0, page);
    }
    g_main.skinPage->CreatePage(dialog);
    g_main.master->AddUtility(nullptr, 0, g_main.skinPage);
    g_main.treeShell = new QxStdTreeShell(dialog, g_main.manager, "StdBannerShellbg_Wide", 149);
    AddShell(g_main.treeShell);
    g_main.bannerShell = new QxStdBannerShell(dialog, g_main.manager, "StdBannerShellbg_Wide", 149);
    AddShell(g_main.bannerShell);
    g_main.trayShell = new QxTrayShell(dialog, g_main.manager, "TrayShellBg");
    AddShell(g_main.trayShell);
    g_main.manager->RefreshShells();
    g_main.manager->SwitchShell(ReadSelectedShell() == 2 ? static_cast<IUtilityShell *>(g_main.treeShell)
                                                         : static_cast<IUtilityShell *>(g_main.bannerShell));
    g_main.manager->ShowMainShell(1);
    if (s.startUtility[0])
        g_main.manager->ShowUtilityById(s.startUtility);
    g_main.trayStatus = new TrayStatus(g_main.manager->displayUnits);
    SetTimer(dialog, reinterpret_cast<UINT_PTR>(context->paths->module), 500, nullptr);
    if (HWND logo = GetDlgItem(dialog, 201)) {
        const SkinSettings *skin = context->skin;
        if (skin->logoFile[0])
            SendMessageA(logo, QXBM_SETPICTURE, WPARAM(-1), reinterpret_cast<LPARAM>(skin->logoFile));
        else
            SendMessageA(logo, QXBM_SETPICTURE, 152, 0);
        if (g_familyStyleFlag == 1)
            SetWindowLongA(logo, GWL_STYLE, GetWindowLongA(logo, GWL_STYLE) & ~LONG(0x20000));
        SetHandCursor(dialog, 201, true);
    }
    AttachToolTips(dialog);
    UpdateTrayTip(dialog, g_main.trayStatus->display, g_main.trayStatus);
    LocaliseControls(dialog);
    g_main.captionHeight = GetSystemMetrics(SM_CYCAPTION);
    RegisterRestartAndSession(dialog);
    g_main.notifyMessage = RegisterWindowMessageA("QxUtilNotifyMsg");
    EnableApplyButtons(dialog);
    AddAboutToSystemMenu(dialog);
    g_main.windowWidth = context->skin->mainWidth;
    g_main.windowHeight = context->skin->mainHeight;
}

void TearDownMain(HWND dialog)
{
    QxUtilityManager *manager = g_main.manager;
    DisplayUnitList *units = manager ? manager->displayUnits : nullptr;
    std::vector<QxUtilityCatalog *> catalogues;
    if (manager)
        catalogues = *manager->catalogueList;
    // The shells' windows go first: their trees hold the utilities.
    delete g_main.bannerShell;
    g_main.bannerShell = nullptr;
    delete g_main.treeShell;
    g_main.treeShell = nullptr;
    delete g_main.trayShell; // its icon leaves the notification area
    g_main.trayShell = nullptr;
    KillTimer(dialog, reinterpret_cast<UINT_PTR>(GetAppContext()->paths->module));
    delete g_main.trayStatus;
    g_main.trayStatus = nullptr;
    delete g_main.toolTip;
    g_main.toolTip = nullptr;
    if (!manager)
        return;
    DeleteSharedUtilities(catalogues, units); // the units go with their list
    delete units;
    // The catalogues go while the manager lives: the plug-ins' unload calls
    // get a host that still exists.
    for (QxUtilityCatalog *c : catalogues)
        delete c;
    g_main.master = nullptr;
    delete manager;
    g_main.manager = nullptr;
    for (IUtility *page : g_main.pages)
        delete page;
    g_main.pages.clear();
    g_main.exit = nullptr;
    if (g_main.skinPage)
        g_main.skinPage->DestroyPage();
    delete g_main.skinPage;
    g_main.skinPage = nullptr;
    delete g_main.skinList;
    g_main.skinList = nullptr;
    SetSkinEnvironment(SkinEnvironment{});
}

DWORD WINAPI DelayedClose(LPVOID window)
{
    Sleep(2000);
    PostMessageA(static_cast<HWND>(window), WM_CLOSE, 0, 0);
    return 0;
}

// The utility whose page window it is, among the active shell's pages.
IUtility *PageOf(HWND page)
{
    QxUtilityManager *m = g_main.manager;
    if (!m || !m->activeShell)
        return nullptr;
    for (uint32_t i = 0; i < m->shellCount; i++)
        if (m->shells[i] == m->activeShell)
            for (const QxCatalogueItem &item : m->shellCatalogues[i]->items)
                if (item.utility && item.utility->kind == QX_UTIL_PAGE && page && item.utility->GetWindow() == page)
                    return item.utility;
    return nullptr;
}

void ChangePageSet(HWND dialog, HWND page, bool add)
{
    HWND *slot = std::find(std::begin(g_main.changedPages), std::end(g_main.changedPages), page);
    const bool listed = page && slot != std::end(g_main.changedPages);
    if (add) {
        HWND *free = std::find(std::begin(g_main.changedPages), std::end(g_main.changedPages), nullptr);
        if (!page || listed || free == std::end(g_main.changedPages))
            return;
        *free = page;
    } else {
        if (!listed)
            return;
        *slot = nullptr;
    }
    if (IUtility *u = PageOf(page)) {
        if (g_main.treeShell)
            g_main.treeShell->UpdateItem(u, add);
        if (g_main.bannerShell)
            g_main.bannerShell->UpdateItem(u, add);
    }
    EnableApplyButtons(dialog);
}

void OnDisplayChange(HWND dialog)
{
    if (!g_main.trayStatus)
        return;
    QxUtilityManager *m = g_main.manager;
    if (m && m->activeShell) {
        const int depth = GetWindowColorDepth(dialog);
        if (IsWindowVisible(dialog) && (g_main.colourDepth <= 8) != (depth <= 8)) {
            if (m->activeShell == g_main.treeShell)
                g_main.treeShell->ReloadBackgrounds();
            else if (m->activeShell == g_main.bannerShell)
                g_main.bannerShell->ReloadBackgrounds();
        }
        g_main.colourDepth = depth;
    }
    if (!DriverAnswers() || ExitPendingOrRunning())
        return;
    g_main.displayChangeBusy++;
    if (m && m->displayUnits) {
        char chosen[260] = {};
        m->displayUnits->GetCurrentDisplay(chosen, sizeof chosen);
        if (StrCompareNoCase(chosen, g_main.trayStatus->display->deviceName) != 0)
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(1013, CBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, 1013)));
    }
    UpdateTrayTip(dialog, g_main.trayStatus->display, g_main.trayStatus);
    g_main.displayChangeBusy--;
}

void OnCommand(HWND dialog, WPARAM wParam)
{
    QxUtilityManager *m = g_main.manager;
    auto focusPage = [m] {
        if (m && m->currentUtility)
            if (HWND page = m->currentUtility->GetWindow())
                SetFocus(page);
    };
    switch (LOWORD(wParam)) {
    case 201:
        ShellOpenFile(kQxAboutLink);
        break;
    case 1001:
        if (m) {
            m->Apply(nullptr);
            focusPage();
        }
        break;
    case 1002:
        if (m) {
            m->Revert(nullptr);
            focusPage();
        }
        break;
    case 1003:
        if (m)
            m->Defaults(nullptr);
        break;
    case 1004:
        if (QxExit *exit = g_main.exit) {
            if (DriverAnswers() && !ExitPendingOrRunning())
                exit->SetModes(g_main.askOnExit ? 1 : 0, 1);
            else
                exit->SetModes(0, 0);
            exit->Apply();
        }
        break;
    case 1036:
        for (IUtility *page : g_main.pages)
            if (dynamic_cast<QxOptions *>(page))
                page->Apply();
        break;
    default:
        break;
    }
}

} // namespace

MainObjects &Main()
{
    return g_main;
}

int AskApplyBeforeHide()
{
    QxUtilityManager *m = g_main.manager;
    if (!m)
        return IDYES;
    if (m->currentUtility)
        if (HWND page = m->currentUtility->GetWindow())
            SendNotifyCode(page, QX_PSN_KILLACTIVE, 1);
    if (!m->HasUnappliedChanges())
        return IDYES;
    const StartupState &s = Startup();
    char text[1560] = {};
    const char *fallback = "You have changes that have not been applied yet. Do you want to apply these changes now?";
    if (s.localizer)
        s.localizer->GetText(text, "MTxHideMsg1", fallback, sizeof text);
    else
        CopyStringN(text, sizeof text, fallback);
    const int answer = ShowTimedMessageBox(GetAppContext()->paths->mainWindow, text, s.caption, 0x23, 0);
    if (answer == IDYES)
        m->Apply(nullptr);
    else if (answer == IDNO)
        m->Revert(nullptr);
    return answer;
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        InitMain(dialog);
        return 0;
    }
    if (g_main.trayShell) {
        const int answer = g_main.trayShell->HandleMessage(message, wParam, lParam);
        // The menu's owner-drawn items take the tray shell's answer.
        if (answer && (message == WM_DRAWITEM || message == WM_MEASUREITEM))
            return answer;
    }
    QxUtilityManager *m = g_main.manager;
    if (message == WM_DISPLAYCHANGE && g_main.exit && !DriverAnswers() && g_main.exit->quiet[0] &&
        !g_main.exit->quiet[1]) {
        // The driver went: hide, then close two seconds later.
        g_main.exit->quiet[1] = 1;
        g_main.exit->quiet[0] = 0;
        if (GetAppContext()->skin->mainWindowShown == 1)
            SendMessageA(dialog, QX_MSG_TRAY, 0, WM_LBUTTONDOWN);
        HANDLE thread = CreateThread(nullptr, 0, DelayedClose, dialog, 0, nullptr);
        if (thread)
            CloseHandle(thread);
        return 0;
    }
    if (g_main.exit && !ExitPendingOrRunning() && m && m->activeShell) {
        if (const int answer = m->activeShell->HandleMessage(message, wParam, lParam)) {
            SetWindowLongA(dialog, DWLP_MSGRESULT, answer);
            return 1;
        }
    }
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_CLOSE:
        if (g_main.closeFromSystemMenu) {
            g_main.closeFromSystemMenu = false;
            if (DriverAnswers() && m && m->currentUtility && AskApplyBeforeHide() == IDCANCEL)
                return 0;
            ShowWindow(dialog, SW_HIDE);
            GetAppContext()->skin->mainWindowShown = 0;
        } else {
            g_main.askOnExit = false;
            SendMessageA(dialog, WM_COMMAND, 1004, 0);
        }
        return 0;
    case WM_SETTINGCHANGE: {
        const int caption = GetSystemMetrics(SM_CYCAPTION);
        if (caption != g_main.captionHeight) {
            const int grow = caption - g_main.captionHeight;
            g_main.windowHeight += grow;
            GetAppContext()->skin->secondStyle.rect.y += grow;
            RECT r;
            GetWindowRect(dialog, &r);
            g_main.captionHeight = caption;
            SetWindowPos(dialog, nullptr, 0, 0, r.right - r.left, r.bottom - r.top + grow,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return 0;
    }
    case WM_GETMINMAXINFO:
        if (auto *info = reinterpret_cast<MINMAXINFO *>(lParam); info && g_main.windowWidth > 0) {
            const POINT size{g_main.windowWidth, g_main.windowHeight};
            info->ptMaxSize = info->ptMinTrackSize = info->ptMaxTrackSize = size;
        }
        return 0;
    case WM_WINDOWPOSCHANGING:
        if (auto *pos = reinterpret_cast<WINDOWPOS *>(lParam);
            pos && g_main.windowWidth > 0 && !(pos->flags & SWP_NOSIZE)) {
            const bool near = pos->cx >= g_main.windowWidth - 4 && pos->cx <= g_main.windowWidth &&
                              pos->cy >= g_main.windowHeight - 4 && pos->cy <= g_main.windowHeight;
            if (!near)
                pos->flags |= SWP_NOSIZE;
        }
        return 0;
    case WM_WINDOWPOSCHANGED:
        if (auto *pos = reinterpret_cast<const WINDOWPOS *>(lParam);
            pos && (pos->flags & SWP_FRAMECHANGED) && (GetWindowLongA(dialog, GWL_STYLE) & WS_MAXIMIZE))
            SetWindowLongA(dialog, GWL_STYLE, GetWindowLongA(dialog, GWL_STYLE) & ~LONG(WS_MAXIMIZE));
        return 0;
    case WM_DISPLAYCHANGE:
        OnDisplayChange(dialog);
        return 0;
    case WM_NCDESTROY:
        TearDownMain(dialog);
        GetAppContext()->paths->mainWindow = nullptr;
        return 0;
    case WM_COMMAND:
        OnCommand(dialog, wParam);
        return 0;
    case WM_SYSCOMMAND:
        if (wParam == kAboutCommand) {
            for (IUtility *page : g_main.pages)
                if (dynamic_cast<QxAbout *>(page))
                    page->Apply();
        } else if ((wParam & 0xFFF0) == SC_CLOSE) {
            g_main.closeFromSystemMenu = true;
        }
        return 0;
    case WM_TIMER:
        OnTrayTimer(dialog, g_main.trayStatus, wParam);
        return 0;
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC: {
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        if (id != 1014 && id != 1033 && id != 1034)
            return 0;
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        return reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
    }
    case WM_LBUTTONDOWN:
        PostMessageA(dialog, WM_NCLBUTTONDOWN, HTCAPTION, lParam);
        return 0;
    case WM_DEVICECHANGE:
        if (!DriverAnswers() && g_main.exit) {
            g_main.exit->SetModes(0, 0);
            if (!(m && m->IsApplying()) && !ExitPendingOrRunning())
                g_main.exit->quiet[0] = 1;
        }
        return 0;
    case WM_WTSSESSION_CHANGE:
        if ((wParam == 1 || wParam == 2 || wParam == 3) && !DriverAnswers() && g_main.exit &&
            !ExitPendingOrRunning()) {
            QxExit *exit = g_main.exit;
            exit->quiet[0] = 1;
            exit->SetModes(0, 0);
            exit->Apply();
        }
        return 0;
    case QX_MSG_PAGE_CHANGED:
    case QX_MSG_PAGE_UNCHANGED:
        ChangePageSet(dialog, reinterpret_cast<HWND>(wParam), message == QX_MSG_PAGE_CHANGED);
        return 0;
    case QX_MSG_DEFAULTS_STATE:
        EnableWindow(GetDlgItem(dialog, 1003), (lParam & 4) != 0);
        return 0;
    case QX_MSG_SELECT_DISPLAY:
        if (m && m->displayUnits) {
            char device[64], chosen[260] = {};
            std::snprintf(device, sizeof device, "\\\\.\\DISPLAY%d", int(lParam));
            m->displayUnits->GetCurrentDisplay(chosen, sizeof chosen);
            if (wParam == 1 || StrCompareNoCase(chosen, device) != 0) {
                m->displayUnits->SelectDisplay(device, sizeof device);
                m->RefreshShells();
            }
        }
        return 0;
    case QX_MSG_IS_APPLYING:
        SetWindowLongA(dialog, DWLP_MSGRESULT, m ? m->IsApplying() : 0);
        return 1;
    case QX_MSG_REFRESH_STEREO:
        if (m && m->activeShell)
            for (uint32_t i = 0; i < m->shellCount; i++)
                if (m->shells[i] == m->activeShell)
                    for (const QxCatalogueItem &item : m->shellCatalogues[i]->items) {
                        char id[260] = {};
                        if (!item.utility)
                            continue;
                        item.utility->GetText(0, id, sizeof id);
                        if (std::strcmp(id, "ConfigStereo") == 0) {
                            item.utility->Refresh();
                            return 0;
                        }
                    }
        return 0;
    default:
        if (g_main.notifyMessage && message == g_main.notifyMessage && wParam == 1 && m)
            m->RefreshShells();
        return 0;
    }
}
