// The preferences: dialog 301's check boxes over the user options, and
// the start-with-Windows switch (the per-user option from Windows Vista
// on, the HKLM Run value before).
#include <cstdio>
#include <cstring>

#include "qxdeck.h"
#include "system.h"
#include "tooltip.h"

namespace
{

const char kRunKey[] = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct OptionRow {
    int id;
    const char *value; // null: not stored
    const char *key, *text, *tip;
};
const OptionRow kRows[] = {
    {531, "OptResMenu", "MTxOptResMenu", "Show &menus for changing modes", "IDC_OPT_MODEMENU"},
    {538, "OptShowUtility", "MTxOptShowUt", "Show &utilities on menus", "IDC_OPT_INVOKEUTIL"},
    {548, "OptShowBanner", "MTxOptShBanner", "Show &banner on menu", "IDC_SHOWBANNER"},
    {549, "OptExitDlg", "MTxOptShowExit", "Ask for confirmation on &exit", "IDC_SHOWEXIT"},
    {543, nullptr, "MTxOptAutoRun", "Load when &Windows starts", "IDC_AUTORUN"},
    {1, nullptr, "TxtOK", "OK", "IDOK"},
    {2, nullptr, "TxtCancel", "Cancel", "IDCANCEL"},
    {544, nullptr, "MTxOptShIconMenu", "Show &icons in menus", "IDC_SHOWMENUICON"},
    {550, "OptShowTwinvex", "MTxOptMTalvexChk", "&Show Twinvex status on load", "IDC_SHOW_MTALVEX"},
    {552, nullptr, nullptr, nullptr, "IDC_SHOW_MC_LIST"},
};

CQxToolTip *g_optionsTip = nullptr;

bool OptionsOnVista()
{
    return Startup().osFlag >= QX_OS_VISTA_OR_LATER;
}

bool RunValue(char *out, DWORD size)
{
    HKEY key = nullptr;
    if (RegOpenPath(kRunKey, KEY_READ, &key, false) != ERROR_SUCCESS)
        return false;
    const bool read = RegReadString(key, "Talvex3", out, size, "") && out[0];
    RegCloseKey(key);
    return read;
}

DWORD ReadOption(const char *name)
{
    HKEY key = nullptr;
    if (RegOpenPath(kQxOptionsKey, KEY_READ, &key, false) != ERROR_SUCCESS)
        return 1;
    const DWORD value = RegReadDword(key, name, 1);
    RegCloseKey(key);
    return value;
}

void Localise(HWND dialog)
{
    ILocalize *l = Startup().localizer;
    if (!l || l->IsEnglish())
        return;
    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    if (!font)
        font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    l->ApplyFont(dialog, font, (l->IsThai() ? 1u : 0u) | 0x80000000u, 244, 178, 0);
    for (const OptionRow &row : kRows)
        if (row.key)
            l->LocalizeDlgItem(dialog, row.id, row.text, row.key, 0);
    l->SetWindowText(dialog, "DlgOpt", nullptr);
}

void InitOptions(HWND dialog)
{
    Localise(dialog);
    SkinButtonSettings button, check;
    FillMessageBoxButtonStyle(&button);
    FillMessageBoxCheckStyle(&check);
    for (int id : {IDOK, IDCANCEL})
        SkinChildButton(GetDlgItem(dialog, id), &button);
    for (int id : {531, 538, 548, 544, 550, 549, 543})
        SkinChildButton(GetDlgItem(dialog, id), &check);
    CenterWindowOver(GetParent(dialog), dialog);
    for (const OptionRow &row : kRows)
        if (row.value)
            CheckDlgButton(dialog, row.id, ReadOption(row.value) ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, 543, GetAutoRun() ? BST_CHECKED : BST_UNCHECKED);
    char run[260] = {};
    if (OptionsOnVista() && !RunValue(run, sizeof run))
        ShowWindow(GetDlgItem(dialog, 543), SW_HIDE);
    delete g_optionsTip;
    g_optionsTip = new CQxToolTip;
    g_optionsTip->Attach(dialog, &GetAppContext()->skin->toolTip);
    ILocalize *tips = TipLocalizer();
    for (const OptionRow &row : kRows) {
        char tip[260] = {};
        if (tips)
            tips->GetText(tip, row.tip, "", sizeof tip);
        if (HWND item = GetDlgItem(dialog, row.id))
            g_optionsTip->AddTool(item, tip);
    }
}

void SaveOptions(HWND dialog)
{
    HKEY key = nullptr;
    if (RegOpenPath(kQxOptionsKey, KEY_ALL_ACCESS, &key, true) != ERROR_SUCCESS)
        return;
    for (const OptionRow &row : kRows)
        if (row.value)
            RegWriteDword(key, row.value, IsDlgButtonChecked(dialog, row.id) == BST_CHECKED ? 1 : 0);
    RegCloseKey(key);
    SetAutoRun(IsDlgButtonChecked(dialog, 543) == BST_CHECKED);
}

INT_PTR CALLBACK OptionsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        InitOptions(dialog);
        return 1;
    case 0x464:
        Localise(dialog);
        return 0;
    case WM_ERASEBKGND: {
        RECT client;
        GetClientRect(dialog, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 1);
        return 1;
    }
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            SaveOptions(dialog);
            EndDialog(dialog, 1);
            return 1;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 2);
            return 1;
        }
        return 0;
    case WM_DESTROY:
        delete g_optionsTip;
        g_optionsTip = nullptr;
        return 0;
    default:
        return 0;
    }
}

} // namespace

QxOptions::QxOptions(IUtilityMgr *owner) : QxCmdUtility(nullptr, "Opts", 0, owner, "&Preferences...", 1)
{
}

int QxOptions::Apply()
{
    if (dialogOpen)
        return 1;
    dialogOpen = 1;
    AppPaths *paths = GetAppContext()->paths;
    DialogBoxParamA(paths->module, MAKEINTRESOURCEA(QX_DLG_OPTIONS), paths->mainWindow, OptionsProc, 0);
    dialogOpen = 0;
    return 1;
}

bool GetMenuOption(int optionKind)
{
    switch (optionKind) {
    case 0:
        return ReadOption("OptResMenu") != 0;
    case 1:
        return ReadOption("OptShowUtility") != 0;
    case 3:
        return ReadOption("OptShowBanner") != 0;
    case 4:
        return GetAutoRun();
    default:
        return false;
    }
}

bool GetAutoRun()
{
    if (OptionsOnVista())
        return ReadOption("OptAutoRun") != 0;
    char run[260] = {};
    return RunValue(run, sizeof run);
}

bool SetAutoRun(bool on)
{
    HKEY key = nullptr;
    if (OptionsOnVista()) {
        if (RegOpenPath(kQxOptionsKey, KEY_ALL_ACCESS, &key, true) != ERROR_SUCCESS)
            return false;
        const bool written = RegWriteDword(key, "OptAutoRun", on ? 1 : 0);
        RegCloseKey(key);
        return written;
    }
    if (RegOpenPath(kRunKey, KEY_ALL_ACCESS, &key, true) != ERROR_SUCCESS)
        return false;
    bool done;
    if (on) {
        char program[260] = {}, quoted[270];
        GetModuleFileNameA(nullptr, program, sizeof program);
        std::snprintf(quoted, sizeof quoted, "\"%s\"", program);
        done = RegWriteString(key, "Talvex3", quoted);
    } else {
        const LONG gone = RegDeleteValueA(key, "Talvex3");
        done = gone == ERROR_SUCCESS || gone == ERROR_FILE_NOT_FOUND;
    }
    RegCloseKey(key);
    return done;
}
