// The skin manager page (dialog 137): the installed skins in a list view,
// the selected one's "preview.bmp", and the switch to it on a double click
// or Apply; the shell is shown again in the new skin.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "commctrl.h"
#include "qxdeck.h"
#include "system.h"

namespace
{

std::vector<QxSkinMgrPage *> g_skinPages;

QxSkinMgrPage *PageOfDialog(HWND dialog)
{
    for (QxSkinMgrPage *p : g_skinPages)
        if (p->page == dialog)
            return p;
    return nullptr;
}

} // namespace

QxSkinMgrPage::QxSkinMgrPage(IUtilityMgr *owner, QxSkinList *list) : skins(list), ownsList(list == nullptr)
{
    host = owner;
    kind = QX_UTIL_PAGE;
}

QxSkinMgrPage::~QxSkinMgrPage()
{
    std::erase(g_skinPages, this);
    if (ownsList)
        delete skins;
    if (previewBitmap)
        DeleteObject(previewBitmap);
}

void QxSkinMgrPage::ShowShellAgain()
{
    // The navigators' backgrounds come from the new skin as well.
    if (Main().treeShell)
        Main().treeShell->ReloadBackgrounds();
    if (Main().bannerShell)
        Main().bannerShell->ReloadBackgrounds();
    if (host)
        host->SwitchShell(nullptr);
}

int QxSkinMgrPage::Apply()
{
    appliedIndex = selectedIndex;
    switchResult = skins ? skins->Switch(appliedIndex) : -1;
    ShowShellAgain();
    return 1;
}

int QxSkinMgrPage::Revert()
{
    switchResult = skins ? skins->Switch(switchResult) : -1;
    ShowShellAgain();
    return 1;
}

int QxSkinMgrPage::Defaults()
{
    switchResult = skins ? skins->Switch(0) : -1;
    ShowShellAgain();
    return 1;
}

int QxSkinMgrPage::CreatePage(HWND parentWindow)
{
    parent = parentWindow;
    return 1;
}

int QxSkinMgrPage::DestroyPage()
{
    if (page) {
        EndDialog(page, 0);
        DestroyWindow(page);
        page = nullptr;
    }
    return 1;
}

int QxSkinMgrPage::HasUnappliedChanges()
{
    // The selected skin is not the one in use.
    return skins && selectedIndex != skins->GetCurrent() ? 1 : 0;
}

void QxSkinMgrPage::GetText(int textKind, char *buffer, int size)
{
    char *kept = textKind == 1 ? displayName : identifier;
    CopyStringN(kept, 260, textKind == 1 ? "Skin manager" : "Skin Manager");
    if (buffer && size > 0)
        CopyStringN(buffer, size_t(size), kept);
}

void QxSkinMgrPage::GetDescription(char *buffer, int size)
{
    if (buffer && size > 0)
        CopyStringN(buffer, size_t(size), "This page is used to preview and switch skin.");
}

int QxSkinMgrPage::GetWindowRect(RECT *rect)
{
    if (!page || !rect)
        return 0;
    ::GetWindowRect(page, rect);
    return 1;
}

void QxSkinMgrPage::Show(int show, int enable, const RECT *rect)
{
    if (!created) {
        if (!skins) {
            skins = new QxSkinList;
            ownsList = true;
        }
        page = CreateDialogParamA(GetAppContext()->paths->module, MAKEINTRESOURCEA(137), parent, DialogProc, 0);
        if (!page)
            return;
        listControl = GetDlgItem(page, 1011);
        SendMessageA(listControl, LVM_DELETEALLITEMS, 0, 0);
        SendMessageA(listControl, LVM_SETVIEW, LV_VIEW_LIST, 0);
        SendMessageA(listControl, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_TRACKSELECT);
        SetWindowLongA(listControl, GWL_STYLE, GetWindowLongA(listControl, GWL_STYLE) & ~LONG(WS_HSCROLL));
        RECT client = {};
        GetClientRect(listControl, &client);
        LVCOLUMNA column = {};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.cx = client.right;
        char heading[] = "Skin Name";
        column.pszText = heading;
        SendMessageA(listControl, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
        int n = 0;
        for (int i = skins->First(); i >= 0; i = skins->Next(i)) {
            char name[260] = {};
            if (!skins->GetSkinName(i, name, sizeof name))
                continue;
            LVITEMA item = {};
            item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE;
            item.iItem = n++;
            item.pszText = name;
            item.lParam = i;
            if (i == skins->GetCurrent()) {
                item.state = LVIS_SELECTED | LVIS_FOCUSED;
                item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
            }
            SendMessageA(listControl, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
        }
        preview = GetDlgItem(page, -1);
        selectedIndex = skins->GetCurrent();
        g_skinPages.push_back(this);
        created = true;
        UpdatePreview();
    }
    if (!page)
        return;
    if (show) {
        ShowWindow(page, SW_SHOW);
        EnableWindow(page, enable);
        SetFocus(listControl);
        if (rect)
            SetWindowPos(page, nullptr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
        ShowWindow(page, SW_HIDE);
    }
}

void QxSkinMgrPage::UpdatePreview()
{
    bool due = false;
    const int n = int(SendMessageA(listControl, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; i++) {
        LVITEMA item = {};
        item.mask = LVIF_STATE | LVIF_PARAM;
        item.iItem = i;
        item.stateMask = LVIS_SELECTED;
        if (!SendMessageA(listControl, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)) ||
            !(item.state & LVIS_SELECTED))
            continue;
        if (int(item.lParam) != selectedIndex) {
            selectedIndex = int32_t(item.lParam);
            due = true;
        }
        break;
    }
    if (previewBitmap && !due)
        return;
    if (previewBitmap)
        DeleteObject(previewBitmap);
    previewBitmap = nullptr;
    char folder[260] = {}, path[600] = {};
    // "preview.bmp" of the skin's own folder: the folder is a plain name.
    if (skins->GetFolder(selectedIndex, folder, sizeof folder) && IsPlainFileName(folder) &&
        size_t(std::snprintf(path, sizeof path, "%s\\skins\\%s\\preview.bmp", GetAppContext()->paths->moduleDirectory,
                             folder)) < sizeof path) {
        RECT client = {};
        GetClientRect(preview, &client);
        previewBitmap = static_cast<HBITMAP>(
            LoadImageA(nullptr, path, IMAGE_BITMAP, client.right, client.bottom, LR_LOADFROMFILE));
    }
    if (preview)
        SendMessageA(preview, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(previewBitmap));
}

INT_PTR CALLBACK QxSkinMgrPage::DialogProc(HWND dialog, UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
        return 1;
    if (message != WM_NOTIFY)
        return 0;
    QxSkinMgrPage *p = PageOfDialog(dialog);
    const auto *header = reinterpret_cast<const NMHDR *>(lParam);
    if (!p || !header || header->idFrom != 1011)
        return 0;
    if (header->code == LVN_ITEMCHANGED) {
        p->UpdatePreview();
        return 1;
    }
    if (header->code == NM_DBLCLK) {
        p->Apply();
        return 1;
    }
    return 0;
}
