// The tray shell: the notification-area icon and its pop-up menu built from
// "QxTray.dir". A left click shows or hides the main window; a right click
// rebuilds the utilities, reads the directory file again and shows the
// skinned menu; the chosen entry's page is shown or its command applied.
#include <algorithm>
#include <cstring>
#include <vector>

#include "qxdeck.h"
#include "skin_menu.h"
#include "system.h"

namespace
{

// Added to the catalogue index to make a menu id, so an entry's id is never 0, the value
// TrackPopupMenu gives when nothing was chosen.
constexpr UINT kMenuIdBase = 0x10000;

bool LastIsSeparator(HMENU menu)
{
    const int n = GetMenuItemCount(menu);
    // Covers an empty menu and the -1 that GetMenuItemCount gives for a bad handle.
    if (n <= 0)
        return false;
    MENUITEMINFOA info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE;
    return GetMenuItemInfoA(menu, UINT(n - 1), TRUE, &info) && (info.fType & MFT_SEPARATOR);
}

bool FirstIsSeparator(HMENU menu)
{
    MENUITEMINFOA info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE;
    return GetMenuItemCount(menu) > 0 && GetMenuItemInfoA(menu, 0, TRUE, &info) && (info.fType & MFT_SEPARATOR);
}

// Each item's submenu first, then the menu itself.
void DestroyMenuTree(HMENU menu)
{
    // Walks backwards, because removing an entry shifts those behind it. RemoveMenu detaches the
    // submenu without destroying it, so the final DestroyMenu doesn't reach a handle that the
    // recursion has already destroyed.
    for (int i = GetMenuItemCount(menu) - 1; i >= 0; i--)
        if (HMENU sub = GetSubMenu(menu, i)) {
            RemoveMenu(menu, UINT(i), MF_BYPOSITION);
            DestroyMenuTree(sub);
        }
    DestroyMenu(menu);
}

} // namespace

QxTrayShell::QxTrayShell(HWND mainWindow, IUtilityMgr *owner, const char *image)
    : QxCommWnd(mainWindow, 0, 0, image, nullptr, nullptr, nullptr, false), main(mainWindow)
{
    manager = owner;
    icon = new TrayIcon;
    // The icon sends its mouse events to the main window as QX_MSG_TRAY. The tip is a literal,
    // which satisfies Load's need for a text that stays alive.
    icon->Load(GetAppContext()->paths->module, mainWindow, QX_TRAY_ICON_ID, "Glimmerbox", QX_MSG_TRAY);
    icon->Add();
}

QxTrayShell::~QxTrayShell()
{
    // Remove needs the window and id held in the icon object, so it runs before the delete.
    icon->Remove();
    delete icon;
    // Normally null here, since ShowMenu destroys the menu and clears the pointer after each use.
    if (menu)
        DestroyMenuTree(menu);
}

void QxTrayShell::GetName(int, char *buffer, int size)
{
    if (buffer && size > 0)
        CopyStringN(buffer, size_t(size), "QxTrayShell");
}

int QxTrayShell::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DRAWITEM:
        // The context exists only while ShowMenu has its menu up. At other times the answer is 0,
        // meaning not handled.
        return menuContext ? SkinMenuDrawItem(main, UINT(wParam), reinterpret_cast<const DRAWITEMSTRUCT *>(lParam))
                           : 0;
    case WM_MEASUREITEM:
        return menuContext ? SkinMenuMeasureItem(main, UINT(wParam), reinterpret_cast<MEASUREITEMSTRUCT *>(lParam))
                           : 0;
    case QX_MSG_TRAY:
        // lParam carries the mouse message. Other events of the icon, such as moves and button
        // releases, do nothing but still count as handled.
        if (lParam == WM_LBUTTONDOWN)
            ToggleMainWindow();
        else if (lParam == WM_RBUTTONDOWN)
            ShowMenu();
        return 1;
    default:
        return 0;
    }
}

void QxTrayShell::ToggleMainWindow()
{
    QxUtilityManager *m = static_cast<QxUtilityManager *>(manager);
    AppContext *context = GetAppContext();
    HWND page = m && m->currentUtility ? m->currentUtility->GetWindow() : nullptr;
    if (IsWindowVisible(main)) {
        // The page is told before the window changes: it loses its active state while still
        // visible, and below it gains it before the window is shown.
        if (page)
            SendNotifyCode(page, QX_PSN_KILLACTIVE, 1);
        ShowWindow(main, SW_HIDE);
        context->skin->mainWindowShown = 0;
    } else {
        if (page)
            SendNotifyCode(page, QX_PSN_SETACTIVE, 1);
        context->skin->mainWindowShown = 1;
        ShowWindow(main, SW_SHOWNORMAL);
        // Raises the window within the stacking order; the two flags make the zero position and
        // size be ignored.
        SetWindowPos(main, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
}

// Turns the freshly read catalogue into a menu in one pass, in catalogue order. Headings must come
// before their entries, because a heading's submenu is created when it is reached. On false no
// menu has been made.
bool QxTrayShell::BuildMenu()
{
    if (!catalogue || !ReadDirectoryFile(catalogue, "QxTray.dir"))
        return false;
    if (!menu)
        menu = CreatePopupMenu();
    // Submenus of this build only.
    for (const QxCatalogueItem &item : catalogue->items)
        if (item.utility && item.utility->kind == QX_UTIL_HEADING)
            item.utility->shellHandle = 0;
    const bool pages = GetMenuOption(1), modes = GetMenuOption(0);
    std::vector<IUtility *> left; // entries left out take their nested entries with them
    for (size_t i = 0; i < catalogue->items.size(); i++) {
        const QxCatalogueItem &item = catalogue->items[i];
        IUtility *u = item.utility;
        if (!u)
            continue;
        char id[260] = {}, name[260] = {};
        u->GetText(0, id, sizeof id);
        // An entry left out is remembered, and those whose parent it is follow it, to any depth,
        // provided parents come first. With modes off, the MTxModes entry goes and takes the modes
        // nested under it along. Top-level entries have a null parent, which is never in 'left'.
        if ((u->kind == QX_UTIL_PAGE && !pages) || (!modes && StrFindSubstring(id, "MTxModes")) ||
            std::find(left.begin(), left.end(), item.parent) != left.end()) {
            left.push_back(u);
            continue;
        }
        // An entry goes into its heading's submenu if one was made in this build, otherwise into
        // the top menu. The handle is kept in 32 bits, which is enough for Windows menu handles.
        HMENU target = item.parent && item.parent->kind == QX_UTIL_HEADING && item.parent->shellHandle
                           ? reinterpret_cast<HMENU>(uintptr_t(item.parent->shellHandle))
                           : menu;
        if (!IsMenu(target))
            target = menu;
        // The id holds the catalogue index, not the position in the menu, so entries left out make
        // gaps and ShowMenu can still find the utility by subtraction.
        const UINT itemId = UINT(i) + kMenuIdBase;
        u->GetText(1, name, sizeof name);
        if (u->kind == QX_UTIL_PAGE || u->kind == QX_UTIL_COMMAND) {
            UINT flags = MF_STRING;
            if (u->stateFlags & QX_STATE_CHECKED)
                flags |= MF_CHECKED;
            if (u->stateFlags & QX_STATE_GREYED)
                flags |= MF_GRAYED | MF_DISABLED;
            AppendMenuA(target, flags, itemId, name);
            if ((u->stateFlags & (QX_STATE_RADIO | QX_STATE_CHECKED)) == QX_STATE_RADIO) {
                MENUITEMINFOA info = {};
                info.cbSize = sizeof info;
                info.fMask = MIIM_FTYPE | MIIM_STATE;
                info.fType = MFT_STRING | MFT_RADIOCHECK;
                info.fState = MFS_CHECKED | (u->stateFlags & QX_STATE_GREYED ? MFS_GRAYED : 0u);
                SetMenuItemInfoA(target, itemId, FALSE, &info);
            }
            if (FirstIsSeparator(target))
                DeleteMenu(target, 0, MF_BYPOSITION);
        } else if (std::strcmp(id, "-") == 0) {
            // A separator is added only behind a real entry, so leading and doubled ones vanish:
            // "-", A, "-", "-", B becomes A, "-", B.
            if (GetMenuItemCount(target) > 0 && !LastIsSeparator(target))
                AppendMenuA(target, MF_SEPARATOR, itemId, nullptr);
        } else {
            // Whatever is neither page, command nor separator becomes a submenu. It starts empty
            // and is filled by later entries that find its handle through their parent.
            HMENU sub = CreatePopupMenu();
            u->shellHandle = uint32_t(reinterpret_cast<uintptr_t>(sub));
            MENUITEMINFOA info = {};
            info.cbSize = sizeof info;
            info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_SUBMENU | MIIM_STRING | MIIM_ID;
            info.fType = MFT_STRING;
            info.fState = (u->stateFlags & QX_STATE_CHECKED ? MFS_CHECKED : 0u) |
                          (u->stateFlags & QX_STATE_MENU_DEFAULT ? MFS_DEFAULT : 0u);
            info.wID = itemId;
            info.hSubMenu = sub;
            info.dwTypeData = name;
            InsertMenuItemA(target, UINT(GetMenuItemCount(target)), TRUE, &info);
        }
    }
    return true;
}

void QxTrayShell::ShowMenu()
{
    // A page's dialog open over the main window comes forward, flashing
    // (tooltips excepted); the menu is still shown.
    HWND popup = GetLastActivePopup(main);
    char cls[64] = {};
    // GetLastActivePopup gives back the main window itself when it has no popup, so that case is
    // ruled out first.
    if (popup && popup != main && GetClassNameA(popup, cls, sizeof cls) && std::strcmp(cls, "_qxtooltip_class") != 0) {
        SwitchToThisWindow(popup, TRUE);
        UINT count = 0;
        // Flash three times if the system's own count can't be read.
        if (!SystemParametersInfoA(SPI_GETFOREGROUNDFLASHCOUNT, 0, &count, 0))
            count = 3;
        FLASHWINFO flash = {sizeof flash, popup, FLASHW_CAPTION, count, 0};
        FlashWindowEx(&flash);
    }
    // TrackPopupMenu handles messages while the menu is open, so another right click can arrive
    // here inside the first call. It must leave before RefreshShells and BuildMenu, which would
    // change the catalogue and menu that the outer call is still using.
    if (menuShown) {
        MessageBeep(MB_ICONWARNING);
        return;
    }
    menuShown = true;
    g_trayMenuOpened = true;
    // Comes before BuildMenu, so that the directory file is matched against the current utilities.
    if (manager)
        manager->RefreshShells();
    UINT chosen = 0;
    if (BuildMenu()) {
        // Created before the menu is tracked: the draw and measure messages that arrive meanwhile
        // are passed on only when menuContext is set.
        menuContext = SkinMenuCreate(main);
        SkinMenuSettings settings = {};
        settings.presence = QX_SKM_STYLE | QX_SKM_NORMAL_COLOURS | QX_SKM_SELECTED_COLOURS;
        settings.style = QX_SKM_GRADIENT | QX_SKM_RAISED_FRAME;
        settings.normal1 = 0xB0C0C0;
        settings.normal2 = 0xFFFFFF;
        settings.selected1 = 0x000F25;
        settings.selected2 = 0x0460A0;
        if (GetMenuOption(3)) {
            settings.presence |= QX_SKM_BANNER | QX_SKM_MODULE;
            settings.module = GetAppContext()->paths->module;
            settings.bannerId = 136;
        }
        if (menuContext) {
            SkinMenuApplySettings(menuContext, &settings);
            SkinMenuAttach(menuContext, menu, true);
        }
        POINT at = {};
        GetCursorPos(&at);
        // Without the main window in front, a click elsewhere wouldn't close the menu, which is
        // how Windows treats menus opened from a tray icon.
        SetForegroundWindow(main);
        // TPM_RETURNCMD makes the call wait and give back the chosen id, or 0 if the menu was
        // dismissed, instead of posting a WM_COMMAND.
        chosen = UINT(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_BOTTOMALIGN | TPM_RIGHTALIGN, at.x,
                                     at.y, 0, main, nullptr));
        // The skin context goes while the menu it is attached to still exists. The menu tree
        // follows, and the pointer is cleared so that the next BuildMenu makes a new one.
        if (menuContext)
            SkinMenuDestroy(menuContext);
        menuContext = nullptr;
        DestroyMenuTree(menu);
        menu = nullptr;
    }
    // Undoes the numbering of BuildMenu: 0x10003 is item 3. The lower bound is tested first, as
    // the unsigned subtraction would wrap for an id of 0.
    if (chosen >= kMenuIdBase && catalogue && chosen - kMenuIdBase < catalogue->items.size())
        if (IUtility *u = catalogue->items[chosen - kMenuIdBase].utility) {
            if (u->kind == QX_UTIL_PAGE) {
                if (GetForegroundWindow() != main)
                    SetForegroundWindow(main);
                if (!IsWindowVisible(main)) {
                    GetAppContext()->skin->mainWindowShown = 1;
                    ShowWindow(main, SW_SHOWNORMAL);
                }
                manager->ShowUtility(1, 1, u);
                // Asked for after ShowUtility, so the focus goes to the window the page has once
                // shown; a page without one is passed over.
                if (HWND page = u->GetWindow())
                    SetFocus(page);
            } else if (u->kind == QX_UTIL_COMMAND && manager) {
                // A command runs without bringing up the main window.
                manager->Apply(u);
            }
        }
    // Cleared only after the choice has been carried out, so a right click handled during that
    // work still gets the beep.
    menuShown = false;
}
