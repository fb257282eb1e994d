// The About command: dialog 300 with the program's version and copyright,
// the logo stretched over the background and the link picture.
#include <cstdio>

#include "dialog_skin.h"
#include "drawing.h"
#include "images.h"
#include "qxdeck.h"
#include "system.h"
#include "tooltip.h"

namespace
{

// DialogProc is static and the dialog gets no parameter, so this pointer is how it finds its
// object. It is set just for the time the modal dialog runs.
QxAbout *g_shownAbout = nullptr;
// The tip outlives the dialog: closing leaves it in place, and the next InitAbout or the
// destructor deletes it.
CQxToolTip *g_aboutTip = nullptr;

// For English, or with no localiser, the dialog keeps the texts of its resource template.
void LocaliseAbout(HWND dialog)
{
    ILocalize *l = Startup().localizer;
    if (!l || l->IsEnglish())
        return;
    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    // Both are stock fonts, so nothing here has to be deleted.
    if (!font)
        font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    l->ApplyFont(dialog, font, (l->IsThai() ? 1u : 0u) | 0x80000000u, 240, 119, 0);
    l->LocalizeDlgItem(dialog, 502, nullptr, "TxtAbtInfo", 0);
    l->LocalizeDlgItem(dialog, 1, nullptr, "TxtOK", 0);
    l->SetWindowText(dialog, "DlgAbt", nullptr);
}

// The logo at the dialog's colour depth: dropped when the depth crossed
// 8 bits per pixel, loaded when missing.
void LoadLogo(QxAbout *about, HWND dialog)
{
    // Without a device context the depth is taken as 32, which keeps a logo loaded for more than 8
    // bits.
    HDC dc = GetDC(dialog);
    const int depth = dc ? GetDcColorBits(dc) : 32;
    if (dc)
        ReleaseDC(dialog, dc);
    // Only the side of the limit counts: going from 32 to 8 bits drops the logo, going from 16 to
    // 32 keeps it. logoDepth may then still say 16, which gives the same result in the next
    // comparison.
    if (about->logo && ((about->logoDepth <= 8) != (depth <= 8))) {
        DeleteObject(about->logo);
        about->logo = nullptr;
    }
    if (!about->logo) {
        // If loading fails the logo stays null, and the erase handler skips it; the next try comes
        // when the dialog is opened again.
        about->logo = LoadImageResourceDefault(GetAppContext()->paths->module, MAKEINTRESOURCEA(162));
        about->logoDepth = depth;
    }
}

// Runs inside DialogBoxParamA and uses g_shownAbout, which Apply must therefore have set
// beforehand.
void InitAbout(HWND dialog)
{
    char program[260] = {};
    GetModuleFileNameA(nullptr, program, sizeof program);
    char version[260] = {}, format[260] = {}, text[520] = {};
    GetFileVersionString(program, version, sizeof version);
    // With no localiser the format stays empty, and the English default is passed to
    // FormatLocalizedText separately.
    if (ILocalize *l = Startup().localizer)
        l->GetText(format, "TxtVersion", "Version %s", sizeof format);
    FormatLocalizedText(text, sizeof text, format, "Version %s", version);
    SetDlgItemTextA(dialog, 504, text);
    char copyright[256] = {};
    GetVersionInfoString(program, "LegalCopyright", copyright, sizeof copyright);
    SetDlgItemTextA(dialog, 503, copyright);
    LoadLogo(g_shownAbout, dialog);
    HWND link = GetDlgItem(dialog, 201);
    SendMessageA(link, 0x701, 0, 152);
    if (g_familyStyleFlag == 1)
        SetWindowLongA(link, GWL_STYLE, GetWindowLongA(link, GWL_STYLE) & ~0x20000);
    SetHandCursor(dialog, 201, false);
    LocaliseAbout(dialog);
    SkinButtonSettings style;
    FillMessageBoxButtonStyle(&style);
    SkinChildButton(GetDlgItem(dialog, 1), &style);
    CenterWindowOver(GetParent(dialog), dialog);
    RegisterToolTipClass(GetAppContext()->paths->module);
    // A tip left from an earlier showing was attached to a window that is gone, so a new one is
    // made for each dialog.
    delete g_aboutTip;
    g_aboutTip = new CQxToolTip;
    g_aboutTip->Attach(dialog, &GetAppContext()->skin->toolTip);
    char tip[260] = {};
    // Without a tip localiser the link is still added, with an empty text.
    if (ILocalize *tips = TipLocalizer())
        tips->GetText(tip, "IDB_LOGO", "", sizeof tip);
    g_aboutTip->AddTool(link, tip);
}

} // namespace

QxAbout::QxAbout(IUtilityMgr *owner) : QxCmdUtility(nullptr, "About", 1, owner, nullptr, 1)
{
    kind = QX_UTIL_COMMAND;
    stateFlags = 0;
    shareFlag = 0;
    CopyStringN(defaultText, sizeof defaultText, "A&bout...");
}

// The logo is kept between showings for reuse, so it is released here and not when the dialog
// closes.
QxAbout::~QxAbout()
{
    if (logo)
        DeleteObject(logo);
    delete g_aboutTip;
    g_aboutTip = nullptr;
}

// The modal dialog runs its own message loop, in which the command can arrive again; dialogOpen
// makes that second call return at once. The result is 1 in both cases.
int QxAbout::Apply()
{
    if (dialogOpen)
        return 1;
    dialogOpen = 1;
    AppPaths *paths = GetAppContext()->paths;
    g_shownAbout = this;
    DialogBoxParamA(paths->module, MAKEINTRESOURCEA(QX_DLG_ABOUT), paths->mainWindow, DialogProc, 0);
    g_shownAbout = nullptr;
    dialogOpen = 0;
    return 1;
}

INT_PTR CALLBACK QxAbout::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        InitAbout(dialog);
        return 1;
    case WM_ERASEBKGND: {
        QxAbout *about = g_shownAbout;
        if (about && about->logo) {
            // Checked at each erase, so a change of colour depth while the dialog is open brings a
            // logo loaded anew.
            LoadLogo(about, dialog);
            HDC dc = reinterpret_cast<HDC>(wParam);
            RECT client;
            GetClientRect(dialog, &client);
            BITMAP info = {};
            GetObjectA(about->logo, sizeof info, &info);
            HDC memory = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(memory, about->logo);
            // The device context belongs to the sender of the message, so its stretch mode is put
            // back after the copy.
            const int mode = SetStretchBltMode(dc, COLORONCOLOR);
            StretchBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
            SetStretchBltMode(dc, mode);
            // The logo is taken out of the memory context before that is deleted, leaving the
            // bitmap free to be selected again or deleted.
            SelectObject(memory, old);
            DeleteDC(memory);
        }
        // Reported as handled even without a logo, so the default erase does not run.
        return 1;
    }
    case WM_COMMAND:
        // IDCANCEL covers the Escape key and the close box, which have no button of their own
        // here.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
            EndDialog(dialog, 1);
        else if (LOWORD(wParam) == 201)
            ShellOpenFile(kQxAboutLink);
        return 0;
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        // Transparent text and an empty brush let the logo show behind the labels. These messages
        // are answered by the return value itself, and the stock brush needs no release.
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        return reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
    case 0x464:
        LocaliseAbout(dialog);
        return 0;
    default:
        return 0;
    }
}
