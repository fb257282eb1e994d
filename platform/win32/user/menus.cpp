// Menus: handles for menu bars and popups, their items (strings,
// separators, owner-drawn items with their data, submenus, check bitmaps,
// states), each window's system menu, and TrackPopupMenu: the popup is a
// top-level window of the class "#32768" drawn on the screen (owner-drawn
// items measured and drawn by the owner), and a message loop runs until a
// step chooses an item, the user clicks one, or the menu is dismissed.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "user_state.h"
#include "winuser.h"

namespace
{

// The text is copied, while bitmaps, submenu and data are values the caller supplied. A submenu is
// held by handle and looked up when needed.
struct Item {
    UINT type = MFT_STRING;
    UINT state = 0;
    UINT id = 0;
    HMENU sub = nullptr;
    HBITMAP checked = nullptr, unchecked = nullptr, bitmap = nullptr;
    ULONG_PTR data = 0;
    std::string text;
    // Laid out by a running TrackPopupMenu.
    RECT rect{};
};

struct Menu {
    bool popup = false;
    std::vector<Item> items;
};

// Each Menu is allocated on its own, so a Menu pointer survives changes to the map. An Item
// pointer does not survive inserting or erasing in its menu.
struct Menus {
    std::map<HMENU, std::unique_ptr<Menu>> menus;
    std::map<HWND, HMENU> systemMenus;
    // Handles are plain numbers, 0x00C40000 and then 0x00C40004, not addresses. The counter is
    // never set back, not even by ResetMenus, so a stale handle does not come to name a newer
    // menu.
    uintptr_t next = 0x00C40000;
};

// Never deleted, so it can still be used while other static objects are destroyed at exit.
Menus &M()
{
    static auto *m = new Menus;
    return *m;
}

// The one popup a TrackPopupMenu runs.
struct Track {
    bool running = false;
    // Set by ChooseMenuItem or DismissMenu to end the loop in RunPopup. If the loop ends while it
    // is still false, nothing was chosen.
    bool done = false;
    // 0 stands for no choice, which is why ChooseMenuItem refuses an item with id 0.
    UINT chosen = 0;
    HMENU menu = nullptr;
    HWND owner = nullptr;
    HWND window = nullptr;
    // The index of the highlighted item, or -1 for none.
    int hot = -1;
};

Track &T()
{
    static auto *t = new Track;
    return *t;
}

constexpr char kPopupClass[] = "#32768";
constexpr int kBorder = 2;

// A failed lookup also sets the last error, so callers can simply return their failure value.
Menu *Find(HMENU menu)
{
    auto it = M().menus.find(menu);
    if (it == M().menus.end()) {
        SetLastError(1401); // ERROR_INVALID_MENU_HANDLE
        return nullptr;
    }
    return it->second.get();
}

HMENU Make(bool popup)
{
    auto menu = std::make_unique<Menu>();
    menu->popup = popup;
    HMENU handle = reinterpret_cast<HMENU>(M().next);
    M().next += 4;
    M().menus[handle] = std::move(menu);
    return handle;
}

// The item at a position, or by command id in the menu and its submenus
// (the menu that holds it comes back too).
Item *Locate(HMENU menu, UINT item, bool byPosition, Menu **holder = nullptr, size_t *index = nullptr,
             int depth = 0)
{
    Menu *m = Find(menu);
    // The depth limit ends the search when a menu contains itself, directly or through its
    // submenus.
    if (!m || depth > 32)
        return nullptr;
    // A position refers to the given menu only, and submenus are not entered.
    if (byPosition) {
        if (item >= m->items.size())
            return nullptr;
        if (holder)
            *holder = m;
        if (index)
            *index = item;
        return &m->items[item];
    }
    // Direct items are tried before any submenu, so an id used at both levels finds the outer one.
    // An item that opens a submenu never matches by id.
    for (size_t i = 0; i < m->items.size(); ++i) {
        Item &it = m->items[i];
        if (!it.sub && it.id == item) {
            if (holder)
                *holder = m;
            if (index)
                *index = i;
            return &it;
        }
    }
    for (Item &it : m->items)
        if (it.sub)
            if (Item *found = Locate(it.sub, item, false, holder, index, depth + 1))
                return found;
    return nullptr;
}

Item FromFlags(UINT flags, UINT_PTR idOrMenu, LPCSTR newItem)
{
    Item it;
    // The flags mix type, state and how to find the position; the masks sort out what belongs to
    // the item and drop the rest.
    it.type = flags & (MFT_OWNERDRAW | MFT_SEPARATOR | MFT_BITMAP | MFT_MENUBREAK | MFT_MENUBARBREAK |
                       MFT_RADIOCHECK | MFT_RIGHTJUSTIFY);
    it.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
    // With MF_POPUP the same argument is a menu handle rather than a command id, and the item's id
    // stays 0.
    if (flags & MF_POPUP)
        it.sub = reinterpret_cast<HMENU>(idOrMenu);
    else
        it.id = static_cast<UINT>(idOrMenu);
    // The last argument is an application value, a bitmap handle or a string, depending on the
    // type. Only the string case reads through the pointer.
    if (it.type & MFT_OWNERDRAW)
        it.data = reinterpret_cast<ULONG_PTR>(newItem);
    else if (it.type & MFT_BITMAP)
        it.bitmap = reinterpret_cast<HBITMAP>(const_cast<char *>(newItem));
    else if (!(it.type & MFT_SEPARATOR) && newItem)
        it.text = newItem;
    return it;
}

// Only fields named in fMask change. On false some of them may already have been changed, so
// callers work on a new item or a copy and store it only on success.
bool Apply(Item &it, const MENUITEMINFOA &info)
{
    const UINT mask = info.fMask;
    if (mask & MIIM_TYPE) {
        it.type = info.fType;
        it.text.clear();
        it.bitmap = nullptr;
        if (it.type & MFT_BITMAP)
            it.bitmap = reinterpret_cast<HBITMAP>(info.dwTypeData);
        else if (!(it.type & (MFT_SEPARATOR | MFT_OWNERDRAW)) && info.dwTypeData)
            it.text = info.dwTypeData;
    }
    if (mask & MIIM_FTYPE)
        it.type = info.fType;
    // Tested after the type was set, so in a call that changes both, the new type decides whether
    // the string is taken.
    if ((mask & MIIM_STRING) && !(it.type & (MFT_SEPARATOR | MFT_OWNERDRAW)))
        it.text = info.dwTypeData ? info.dwTypeData : "";
    if (mask & MIIM_BITMAP)
        it.bitmap = info.hbmpItem;
    if (mask & MIIM_STATE)
        it.state = info.fState;
    if (mask & MIIM_ID)
        it.id = info.wID;
    if (mask & MIIM_SUBMENU) {
        // A null submenu is accepted and detaches the old one without destroying it.
        if (info.hSubMenu && !Find(info.hSubMenu))
            return false;
        it.sub = info.hSubMenu;
    }
    if (mask & MIIM_CHECKMARKS) {
        it.checked = info.hbmpChecked;
        it.unchecked = info.hbmpUnchecked;
    }
    if (mask & MIIM_DATA)
        it.data = info.dwItemData;
    return true;
}

bool InfoSizeOk(UINT size)
{
    // The size without hbmpItem (44) is the older form of the record.
    return size == sizeof(MENUITEMINFOA) || size == sizeof(MENUITEMINFOA) - sizeof(HBITMAP);
}

bool Destroy(HMENU menu, int depth)
{
    auto it = M().menus.find(menu);
    if (it == M().menus.end() || depth > 32)
        return false;
    // The menu leaves the map before its submenus are destroyed. A menu that contains itself is
    // then not found the second time, and the recursion ends.
    std::unique_ptr<Menu> m = std::move(it->second);
    M().menus.erase(it);
    for (const Item &item : m->items)
        if (item.sub)
            Destroy(item.sub, depth + 1);
    return true;
}

// An item that opens a submenu passes too, so a caller that wants commands only must check sub
// itself.
bool Selectable(const Item &it)
{
    return !(it.type & MFT_SEPARATOR) && !(it.state & (MF_GRAYED | MF_DISABLED));
}

// ---- The popup window ----

void DrawItem(HDC dc, const Item &it, int index)
{
    Track &t = T();
    const bool hot = index == t.hot;
    UINT state = 0;
    if (hot)
        state |= ODS_SELECTED;
    if (it.state & MF_GRAYED)
        state |= ODS_GRAYED;
    if (it.state & MF_DISABLED)
        state |= ODS_DISABLED;
    if (it.state & MF_CHECKED)
        state |= ODS_CHECKED;
    if (it.type & MFT_OWNERDRAW) {
        DRAWITEMSTRUCT draw{};
        draw.CtlType = ODT_MENU;
        // An item with a submenu is identified by the submenu's handle instead of a command id.
        draw.itemID = it.sub ? reinterpret_cast<UINT>(reinterpret_cast<uintptr_t>(it.sub)) : it.id;
        draw.itemAction = ODA_DRAWENTIRE;
        draw.itemState = state;
        draw.hwndItem = reinterpret_cast<HWND>(t.menu);
        draw.hDC = dc;
        draw.rcItem = it.rect;
        draw.itemData = it.data;
        // The message is sent, not posted, so the record on the stack and the device context are
        // still valid while the owner draws.
        SendMessageA(t.owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw));
        return;
    }
    HBRUSH back = CreateSolidBrush(GetSysColor(hot ? COLOR_HIGHLIGHT : COLOR_MENU));
    FillRect(dc, &it.rect, back);
    DeleteObject(back);
    if (it.type & MFT_SEPARATOR) {
        HBRUSH line = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
        // The line is one pixel high in the middle: a separator from y = 10 to 18 gets it at 14.
        const int y = (it.rect.top + it.rect.bottom) / 2;
        const RECT r{it.rect.left + 1, y, it.rect.right - 1, y + 1};
        FillRect(dc, &r, line);
        DeleteObject(line);
        return;
    }
    SetBkMode(dc, TRANSPARENT);
    // Grayed wins over highlighted, so a grayed item keeps its gray text under the pointer.
    SetTextColor(dc, GetSysColor((it.state & MF_GRAYED) ? COLOR_GRAYTEXT : hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
    RECT text = it.rect;
    // This margin is the 18 that Layout adds on the left of the text; the two must change
    // together.
    text.left += 18;
    DrawTextA(dc, it.text.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_EXPANDTABS);
}

LRESULT CALLBACK PopupProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    Track &t = T();
    // Null while the window is being created, because t.window is not set yet, and again while it
    // is destroyed, because the state is reset first. Messages in those phases touch no menu.
    Menu *m = t.running && t.window == hwnd ? Find(t.menu) : nullptr;
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(hwnd, &ps);
        if (dc && m) {
            RECT client{};
            GetClientRect(hwnd, &client);
            HBRUSH back = CreateSolidBrush(GetSysColor(COLOR_MENU));
            FillRect(dc, &client, back);
            DeleteObject(back);
            DrawEdge(dc, &client, EDGE_RAISED, BF_RECT);
            for (size_t i = 0; i < m->items.size(); ++i)
                DrawItem(dc, m->items[i], static_cast<int>(i));
        }
        // Called even when nothing was drawn, to close the BeginPaint above.
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        // WM_PAINT fills the whole background itself, so erasing is reported as done.
        return 1;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
        if (m) {
            // The casts to short keep coordinates left of or above the window negative.
            const POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            for (size_t i = 0; i < m->items.size(); ++i) {
                const RECT &r = m->items[i].rect;
                if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) {
                    // Moving highlights the item, and releasing the left button chooses it. A
                    // release on a separator, a disabled item or one with a submenu leaves the
                    // menu open.
                    if (msg == WM_MOUSEMOVE)
                        simdesktop::HoverMenuItem(static_cast<int>(i));
                    else if (Selectable(m->items[i]) && !m->items[i].sub)
                        simdesktop::ChooseMenuItem(m->items[i].id);
                }
            }
        }
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

void RegisterPopupClass()
{
    WNDCLASSEXA existing{};
    existing.cbSize = sizeof existing;
    // The class stays registered after the first popup, so later ones find it here.
    if (GetClassInfoExA(nullptr, kPopupClass, &existing))
        return;
    WNDCLASSA wc{};
    wc.style = 0x20000; // CS_DROPSHADOW
    wc.lpfnWndProc = PopupProc;
    wc.lpszClassName = kPopupClass;
    RegisterClassA(&wc);
}

// Lays the items out; the popup's client size comes back.
SIZE Layout(Menu &m, HWND owner)
{
    HDC dc = GetDC(nullptr);
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = sizeof metrics;
    HFONT font = nullptr;
    if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        font = CreateFontIndirectA(&metrics.lfMenuFont);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    std::vector<SIZE> sizes;
    LONG width = 0;
    for (Item &it : m.items) {
        SIZE s{0, 0};
        if (it.type & MFT_OWNERDRAW) {
            // The record starts as zeros, so an owner that leaves the size unset gets an item of
            // no width and no height.
            MEASUREITEMSTRUCT measure{};
            measure.CtlType = ODT_MENU;
            measure.itemID = it.id;
            measure.itemData = it.data;
            SendMessageA(owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure));
            s = {static_cast<LONG>(measure.itemWidth), static_cast<LONG>(measure.itemHeight)};
        } else if (it.type & MFT_SEPARATOR) {
            s = {0, 8};
        } else {
            RECT r{0, 0, 0, 0};
            DrawTextA(dc, it.text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS);
            // 18 pixels on the left, 20 on the right, and a height of at least 18. Text of 50 by
            // 13 gives 88 by 18.
            s = {r.right + 18 + 20, std::max<LONG>(r.bottom + 4, 18)};
        }
        width = std::max(width, s.cx);
        sizes.push_back(s);
    }
    // The font must be out of the device context before it is deleted.
    if (old)
        SelectObject(dc, old);
    if (font)
        DeleteObject(font);
    ReleaseDC(nullptr, dc);
    // A second pass, because every row is as wide as the widest item. Heights 18 and 8 give rows
    // at 2 to 20 and 20 to 28, and a popup 30 high.
    LONG y = kBorder;
    for (size_t i = 0; i < m.items.size(); ++i) {
        m.items[i].rect = {kBorder, y, kBorder + width, y + sizes[i].cy};
        y += sizes[i].cy;
    }
    return {width + 2 * kBorder, y + kBorder};
}

UINT RunPopup(HMENU menu, UINT flags, int x, int y, HWND owner)
{
    Track &t = T();
    Menu *m = Find(menu);
    // One popup runs at a time, since there is a single Track. The error is 1401 for an unknown
    // menu and 1400 for every other refusal.
    if (!m || t.running || !owner || !IsWindow(owner)) {
        SetLastError(m ? 1400 : 1401);
        return 0;
    }
    if (!(flags & TPM_NONOTIFY))
        SendMessageA(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(0, FALSE));
    // The owner may fill, change or destroy the menu while handling WM_INITMENUPOPUP, so the menu
    // is looked up again and measured only after that.
    if (!(m = Find(menu)))
        return 0;
    const SIZE size = Layout(*m, owner);
    // With x = 200 and a width of 100, centring starts the popup at 150 and right alignment at
    // 100.
    if (flags & TPM_CENTERALIGN)
        x -= size.cx / 2;
    else if (flags & TPM_RIGHTALIGN)
        x -= size.cx;
    if (flags & TPM_VCENTERALIGN)
        y -= size.cy / 2;
    else if (flags & TPM_BOTTOMALIGN)
        y -= size.cy;
    // On the screen: a popup that would pass an edge moves in.
    const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
    // On a screen 1024 wide, a popup of 200 asked for at 900 moves to 824. One larger than the
    // screen starts at 0, since the outer max wins.
    x = std::max(0, std::min(x, screenW - static_cast<int>(size.cx)));
    y = std::max(0, std::min(y, screenH - static_cast<int>(size.cy)));
    RegisterPopupClass();
    t = Track{};
    t.running = true;
    t.menu = menu;
    t.owner = owner;
    t.window = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kPopupClass, "", WS_POPUP, x, y, size.cx, size.cy,
                               owner, nullptr, nullptr, nullptr);
    if (!t.window) {
        t = Track{};
        return 0;
    }
    // Shown without activation, so the window that was active keeps the activation and the focus.
    SetWindowPos(t.window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE |
                                                    SWP_SHOWWINDOW);
    UpdateWindow(t.window);
    // The flag is looked at only between messages. GetMessageA may be waiting, so whoever sets it
    // also posts a WM_NULL.
    while (!t.done) {
        MSG msg{};
        if (!GetMessageA(&msg, nullptr, 0, 0)) {
            // This loop has consumed the WM_QUIT. Unless EndedIdle() is true it is posted again,
            // so the caller's own loop ends as well.
            if (!simdesktop::EndedIdle())
                PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (!IsWindow(owner))
            break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    const UINT chosen = t.done ? t.chosen : 0;
    HWND window = t.window;
    // Reset before the window is destroyed, so PopupProc sees no running menu during the
    // destruction. The handle was saved for this.
    t = Track{};
    DestroyWindow(window);
    // Posted, so the owner handles the command after TrackPopupMenu has returned. TPM_RETURNCMD
    // and TPM_NONOTIFY each suppress it.
    if (chosen && !(flags & TPM_RETURNCMD) && !(flags & TPM_NONOTIFY))
        PostMessageA(owner, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    return chosen;
}

} // namespace

namespace simdesktop
{

HWND__ *MenuWindow()
{
    return T().running ? T().window : nullptr;
}

bool ChooseMenuItem(unsigned id)
{
    Track &t = T();
    if (!t.running || id == 0)
        return false;
    // Submenus are searched too, so a nested command can be chosen by id although its submenu is
    // never shown.
    Item *it = Locate(t.menu, id, false);
    if (!it || !Selectable(*it))
        return false;
    t.chosen = id;
    t.done = true;
    // An empty message, sent only to wake the loop in RunPopup so that it sees the flag.
    PostMessageA(t.window, WM_NULL, 0, 0);
    return true;
}

bool HoverMenuItem(int position)
{
    Track &t = T();
    Menu *m = t.running ? Find(t.menu) : nullptr;
    if (!m || position < -1 || position >= static_cast<int>(m->items.size()))
        return false;
    // Separators cannot be highlighted; landing on one clears the highlight, just as -1 does.
    if (position >= 0 && (m->items[static_cast<size_t>(position)].type & MFT_SEPARATOR))
        position = -1;
    if (position == t.hot)
        return true;
    const int old = t.hot;
    t.hot = position;
    // Only the row that loses the highlight and the one that gains it need repainting.
    for (int i : {old, position})
        if (i >= 0)
            InvalidateRect(t.window, &m->items[static_cast<size_t>(i)].rect, FALSE);
    // Paints now instead of waiting for the loop to reach WM_PAINT.
    UpdateWindow(t.window);
    return true;
}

bool DismissMenu()
{
    Track &t = T();
    if (!t.running)
        return false;
    t.chosen = 0;
    t.done = true;
    PostMessageA(t.window, WM_NULL, 0, 0);
    return true;
}

uint32_t MenuCount()
{
    // Counts each live menu, with submenus and the system menus made by GetSystemMenu included.
    return static_cast<uint32_t>(M().menus.size());
}

} // namespace simdesktop

namespace simdesktop::detail
{

void ResetMenus()
{
    M().menus.clear();
    M().systemMenus.clear();
    T() = Track{};
}

void ForgetSystemMenu(HWND window)
{
    auto it = M().systemMenus.find(window);
    if (it == M().systemMenus.end())
        return;
    Destroy(it->second, 0);
    M().systemMenus.erase(it);
}

} // namespace simdesktop::detail

namespace
{

// Takes an item out of its menu; its submenu is destroyed with it when asked.
BOOL TakeOut(HMENU menu, UINT position, UINT flags, bool destroySubmenu)
{
    Menu *holder = nullptr;
    size_t index = 0;
    if (!Locate(menu, position, (flags & MF_BYPOSITION) != 0, &holder, &index))
        return FALSE;
    // Read before the erase, which destroys the item. By command id the holder can be a submenu of
    // the given menu.
    HMENU sub = holder->items[index].sub;
    holder->items.erase(holder->items.begin() + static_cast<std::ptrdiff_t>(index));
    if (sub && destroySubmenu)
        Destroy(sub, 0);
    return TRUE;
}

} // namespace

extern "C" {

WINUSERAPI HMENU WINAPI CreateMenu(void)
{
    return Make(false);
}

WINUSERAPI HMENU WINAPI CreatePopupMenu(void)
{
    return Make(true);
}

WINUSERAPI BOOL WINAPI DestroyMenu(HMENU hMenu)
{
    // If it is some window's system menu, that link goes too, and the next GetSystemMenu builds a
    // new one. The loop stops at once because the erase invalidates its iterator.
    for (auto it = M().systemMenus.begin(); it != M().systemMenus.end(); ++it)
        if (it->second == hMenu) {
            M().systemMenus.erase(it);
            break;
        }
    return Destroy(hMenu, 0) ? TRUE : FALSE;
}

WINUSERAPI BOOL WINAPI IsMenu(HMENU hMenu)
{
    // Looks in the map directly, because Find would set the last error for a mere question.
    return M().menus.count(hMenu) ? TRUE : FALSE;
}

WINUSERAPI BOOL WINAPI InsertMenuA(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem)
{
    Menu *m = Find(hMenu);
    if (!m || ((uFlags & MF_POPUP) && !Find(reinterpret_cast<HMENU>(uIDNewItem))))
        return FALSE;
    size_t at = m->items.size();
    if (uFlags & MF_BYPOSITION) {
        // A position past the end appends: 10 in a menu of three items becomes 3.
        at = std::min<size_t>(uPosition, m->items.size());
    } else if (uPosition != 0xFFFFFFFFu) {
        Menu *holder = nullptr;
        size_t index = 0;
        // By command the new item goes before the one found, in whichever submenu holds it. An
        // unknown id leaves the position at the end of the given menu.
        if (Locate(hMenu, uPosition, false, &holder, &index))
            m = holder, at = index;
    }
    m->items.insert(m->items.begin() + static_cast<std::ptrdiff_t>(at), FromFlags(uFlags, uIDNewItem, lpNewItem));
    return TRUE;
}

WINUSERAPI BOOL WINAPI AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem)
{
    Menu *m = Find(hMenu);
    if (!m || ((uFlags & MF_POPUP) && !Find(reinterpret_cast<HMENU>(uIDNewItem))))
        return FALSE;
    m->items.push_back(FromFlags(uFlags & ~MF_BYPOSITION, uIDNewItem, lpNewItem));
    return TRUE;
}

WINUSERAPI BOOL WINAPI InsertMenuItemA(HMENU hmenu, UINT item, BOOL fByPosition, LPCMENUITEMINFOA lpmi)
{
    Menu *m = Find(hmenu);
    if (!m || !lpmi || !InfoSizeOk(lpmi->cbSize)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t at = m->items.size();
    if (fByPosition) {
        at = std::min<size_t>(item, m->items.size());
    } else {
        Menu *holder = nullptr;
        size_t index = 0;
        if (Locate(hmenu, item, false, &holder, &index))
            m = holder, at = index;
    }
    Item it;
    // The item is complete before the menu is touched, so a bad submenu handle inserts nothing.
    if (!Apply(it, *lpmi))
        return FALSE;
    m->items.insert(m->items.begin() + static_cast<std::ptrdiff_t>(at), it);
    return TRUE;
}

WINUSERAPI BOOL WINAPI GetMenuItemInfoA(HMENU hmenu, UINT item, BOOL fByPosition, LPMENUITEMINFOA lpmii)
{
    if (!lpmii || !InfoSizeOk(lpmii->cbSize)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Item *it = Locate(hmenu, item, fByPosition != FALSE);
    if (!it) {
        SetLastError(1456); // ERROR_MENU_ITEM_NOT_FOUND
        return FALSE;
    }
    const UINT mask = lpmii->fMask;
    if (mask & (MIIM_TYPE | MIIM_FTYPE))
        lpmii->fType = it->type;
    if (mask & MIIM_STATE)
        lpmii->fState = it->state;
    if (mask & MIIM_ID)
        lpmii->wID = it->sub ? static_cast<UINT>(reinterpret_cast<uintptr_t>(it->sub)) : it->id;
    if (mask & MIIM_SUBMENU)
        lpmii->hSubMenu = it->sub;
    if (mask & MIIM_CHECKMARKS) {
        lpmii->hbmpChecked = it->checked;
        lpmii->hbmpUnchecked = it->unchecked;
    }
    if (mask & MIIM_DATA)
        lpmii->dwItemData = it->data;
    if (mask & MIIM_BITMAP)
        lpmii->hbmpItem = it->bitmap;
    const bool textItem = !(it->type & (MFT_SEPARATOR | MFT_OWNERDRAW | MFT_BITMAP));
    if ((mask & MIIM_TYPE) && !textItem) {
        if (it->type & MFT_BITMAP)
            lpmii->dwTypeData = reinterpret_cast<LPSTR>(it->bitmap);
        else if (it->type & MFT_OWNERDRAW)
            lpmii->dwTypeData = reinterpret_cast<LPSTR>(it->data);
        lpmii->cch = 0;
    } else if ((mask & (MIIM_TYPE | MIIM_STRING)) && textItem) {
        // cch in: the buffer's size; out: the text's length (without the
        // terminator), all of it when there is no buffer.
        const UINT length = static_cast<UINT>(it->text.size());
        if (lpmii->dwTypeData && lpmii->cch > 0) {
            // One place is kept for the terminator. "Open" with cch 3 copies "Op" and sets cch to
            // 2.
            const UINT n = std::min(length, lpmii->cch - 1);
            std::memcpy(lpmii->dwTypeData, it->text.data(), n);
            lpmii->dwTypeData[n] = 0;
            lpmii->cch = n;
        } else {
            lpmii->cch = length;
        }
    }
    return TRUE;
}

WINUSERAPI BOOL WINAPI SetMenuItemInfoA(HMENU hmenu, UINT item, BOOL fByPositon, LPCMENUITEMINFOA lpmii)
{
    if (!lpmii || !InfoSizeOk(lpmii->cbSize)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Item *it = Locate(hmenu, item, fByPositon != FALSE);
    if (!it) {
        SetLastError(1456);
        return FALSE;
    }
    // Changes go to a copy first, so a failure leaves the item exactly as it was.
    Item copy = *it;
    if (!Apply(copy, *lpmii))
        return FALSE;
    *it = copy;
    return TRUE;
}

WINUSERAPI BOOL WINAPI DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags)
{
    return TakeOut(hMenu, uPosition, uFlags, true);
}

WINUSERAPI BOOL WINAPI RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags)
{
    // The submenu stays alive for the caller to use again or destroy, whereas DeleteMenu destroys
    // it with the item.
    return TakeOut(hMenu, uPosition, uFlags, false);
}

WINUSERAPI int WINAPI GetMenuItemCount(HMENU hMenu)
{
    Menu *m = Find(hMenu);
    // -1 tells an invalid handle from an empty menu, which gives 0.
    return m ? static_cast<int>(m->items.size()) : -1;
}

WINUSERAPI UINT WINAPI GetMenuItemID(HMENU hMenu, int nPos)
{
    Menu *m = Find(hMenu);
    if (!m || nPos < 0 || static_cast<size_t>(nPos) >= m->items.size())
        return 0xFFFFFFFFu;
    const Item &it = m->items[static_cast<size_t>(nPos)];
    return it.sub ? 0xFFFFFFFFu : it.id;
}

WINUSERAPI HMENU WINAPI GetSubMenu(HMENU hMenu, int nPos)
{
    Menu *m = Find(hMenu);
    if (!m || nPos < 0 || static_cast<size_t>(nPos) >= m->items.size())
        return nullptr;
    return m->items[static_cast<size_t>(nPos)].sub;
}

WINUSERAPI HMENU WINAPI GetSystemMenu(HWND hWnd, BOOL bRevert)
{
    if (!IsWindow(hWnd))
        return nullptr;
    auto it = M().systemMenus.find(hWnd);
    // Reverting drops the window's copy with all its changes and returns null; the next call
    // without bRevert builds the standard menu again.
    if (bRevert) {
        if (it != M().systemMenus.end()) {
            Destroy(it->second, 0);
            M().systemMenus.erase(it);
        }
        return nullptr;
    }
    // The remembered handle is checked, because the menu may have been destroyed by another route,
    // such as being a submenu of a destroyed menu.
    if (it != M().systemMenus.end() && Find(it->second))
        return it->second;
    HMENU menu = Make(true);
    static const struct {
        UINT id;
        const char *text;
    } kItems[] = {{SC_RESTORE, "&Restore"},   {SC_MOVE, "&Move"},         {SC_SIZE, "&Size"},
                  {SC_MINIMIZE, "Mi&nimize"}, {SC_MAXIMIZE, "Ma&ximize"}, {0, nullptr},
                  {SC_CLOSE, "&Close\tAlt+F4"}};
    // The entry without text becomes the separator above Close.
    for (const auto &k : kItems)
        AppendMenuA(menu, k.text ? MF_STRING : MF_SEPARATOR, k.id, k.text);
    M().systemMenus[hWnd] = menu;
    return menu;
}

WINUSERAPI BOOL WINAPI EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable)
{
    Item *it = Locate(hMenu, uIDEnableItem, (uEnable & MF_BYPOSITION) != 0);
    if (!it)
        return -1;
    // The result is the old state bits, so 0 means the item was enabled, while -1 means it was not
    // found.
    const UINT previous = it->state & (MF_GRAYED | MF_DISABLED);
    it->state = (it->state & ~(MF_GRAYED | MF_DISABLED)) | (uEnable & (MF_GRAYED | MF_DISABLED));
    return static_cast<BOOL>(previous);
}

WINUSERAPI DWORD WINAPI CheckMenuItem(HMENU hmenu, UINT uIDCheckItem, UINT uCheck)
{
    Item *it = Locate(hmenu, uIDCheckItem, (uCheck & MF_BYPOSITION) != 0);
    if (!it)
        return 0xFFFFFFFFu;
    const DWORD previous = it->state & MF_CHECKED;
    it->state = (it->state & ~MF_CHECKED) | (uCheck & MF_CHECKED);
    return previous;
}

WINUSERAPI BOOL WINAPI TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int, HWND hWnd, const RECT *)
{
    const UINT chosen = RunPopup(hMenu, uFlags, x, y, hWnd);
    // Does not return until the menu is closed. With TPM_RETURNCMD the result is the chosen id,
    // otherwise just whether something was chosen; a dismissed menu gives 0 either way.
    return static_cast<BOOL>((uFlags & TPM_RETURNCMD) ? chosen : chosen != 0);
}

WINUSERAPI BOOL WINAPI TrackPopupMenuEx(HMENU hMenu, UINT uFlags, int x, int y, HWND hwnd, LPTPMPARAMS)
{
    const UINT chosen = RunPopup(hMenu, uFlags, x, y, hwnd);
    return static_cast<BOOL>((uFlags & TPM_RETURNCMD) ? chosen : chosen != 0);
}

} // extern "C"
