// The page's small dialogs: the notice about missing YUV video (106) with
// its details (105), and the save dialog (102) that trims the name, asks
// before replacing a profile, and keeps itself open on No.
#include <cstring>

#include "dialog_skin.h"
#include "localize.h"
#include "page.h"
#include "page_skin.h"
#include "system.h"
#include "tooltip.h"

namespace
{

// Carries the caller's buffer into SaveProc and back. RunSaveDialog keeps it on its stack, which
// works because the dialog is modal, so the structure outlives the window. The name buffer belongs
// to the caller; the tooltip is created at WM_INITDIALOG and deleted at WM_DESTROY.
struct SaveState {
    char *name;
    size_t size;
    CQxToolTip *tip;
};

// WM_GETFONT answers null for a window that uses the system font, so the result can be null. The
// font still belongs to that window and must not be deleted here.
HFONT FontOf(HWND window)
{
    return reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
}

// The texts are paired with their control ids and localisation keys in one table, so a new line
// needs an entry there as well as a control in dialog 105.
INT_PTR CALLBACK DetailsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    static const struct {
        int id;
        const char *key, *text;
    } kTexts[] = {
        {537, "IDC_DETAILSMSG_0", "Video color settings cannot be adjusted because:"},
        {538, "IDC_DETAILSMSG_1", "Video must be playing before opening this page (open a video file and try again); or"},
        {539, "IDC_DETAILSMSG_2", "The video file is not recognized as YUV-formatted data; or"},
        {540, "IDC_DETAILSMSG_3", "DirectDraw cannot create a YUV surface:"},
        {541, "IDC_DETAILSMSG_3A", "overlay is not supported in this resolution, or"},
        {542, "IDC_DETAILSMSG_3B", "there is insufficient offscreen video memory, or"},
        {543, "IDC_DETAILSMSG_3C",
         "there is insufficient video memory bandwidth. Try changing to a lower resolution, color ddepth, or refresh "
         "rate."},
    };
    switch (message) {
    case WM_INITDIALOG:
        CenterWindowOver(GetParent(dialog), dialog);
        // The font is read from the page itself, because this dialog is opened with the notice as
        // its owner and not the page.
        RelayoutDialogFont(dialog, FontOf(VideoPage().page), 0, 268, 159, 0);
        SetWindowTextByKey(dialog, "IDD_DETAILS_MSGBOX");
        for (const auto &t : kTexts)
            FitDlgItemText(dialog, t.id, t.text, t.key, 1);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
            EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    case WM_CLOSE:
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

// Fills itself in two steps: WM_INITDIALOG only centres the window and posts QX_PAGE_STARTED, and
// the font, layout and texts follow when that message is taken from the queue, after
// initialisation has returned.
INT_PTR CALLBACK NoYuvProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        CenterWindowOver(GetParent(dialog), dialog);
        PostMessageA(dialog, QX_PAGE_STARTED, 0, 0);
        return TRUE;
    case QX_PAGE_STARTED:
        RelayoutDialogFont(dialog, FontOf(GetParent(dialog)), 0, 220, 90, 0);
        SetWindowTextByKey(dialog, "IDD_NOYUVDATA_MSGBOX");
        FitDlgItemText(dialog, IDOK, "OK", "IDOK", 2);
        FitDlgItemText(dialog, IDC_DETAILS, "Details >>", "IDC_DETAILS_BTN", 0);
        FitDlgItemText(dialog, IDC_NOYUV_TEXT,
                       "Your video color settings cannot be adjusted because either a video file is not open or the "
                       "video is not in YUV format. RGB data is not supported by this utility.",
                       "IDC_DLG_A_MSG", 0);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        // Both buttons end with the same result; ShowNoYuvNotice ignores it anyway.
        case IDOK:
        case IDCANCEL:
            EndDialog(dialog, IDOK);
            return TRUE;
        case IDC_DETAILS:
            // The details replace the notice.
            ShowWindow(dialog, SW_HIDE);
            // This call runs its own message loop and returns only when the details are closed.
            // The notice is merely hidden until then, since it is the owner passed for the details
            // and ending it earlier would take that owner away.
            DialogBoxParamA(VideoColorModule(), MAKEINTRESOURCEA(QX_VIDCOLOR_DETAILS_DIALOG), dialog, DetailsProc, 0);
            EndDialog(dialog, IDC_DETAILS);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    return FALSE;
}

// The edit's text without white space before and after it.
void TrimmedName(HWND dialog, char *out, size_t size)
{
    // Holds the 256 characters the edit is limited to, plus the terminator.
    char text[257] = {};
    GetDlgItemTextA(dialog, IDC_SAVE_NAME, text, sizeof text);
    // The tail is cut in place first, then the copy starts after the leading space. An entry of
    // nothing but spaces therefore gives an empty name, while spaces inside a name stay: "  My
    // film " becomes "My film".
    TrimTrailingSpace(text);
    CopyStringN(out, size, SkipLeadingSpace(text));
}

// Keeps OK enabled only while the trimmed name has at least one character. It runs once at the
// start and again on each EN_CHANGE of the edit.
void UpdateOk(HWND dialog)
{
    char name[257];
    TrimmedName(dialog, name, sizeof name);
    EnableWindow(GetDlgItem(dialog, IDOK), name[0] != 0);
}

// The SaveState pointer arrives as the dialog's parameter and is kept in GWLP_USERDATA. Messages
// that come before WM_INITDIALOG still see null there, so a handler that can run that early must
// check it.
INT_PTR CALLBACK SaveProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *state = reinterpret_cast<SaveState *>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
        // The local was read before the pointer was stored, so it has to be set again for the rest
        // of this case.
        state = reinterpret_cast<SaveState *>(lParam);
        CenterWindowOver(GetParent(dialog), dialog);
        PostMessageA(dialog, QX_PAGE_STARTED, 0, 0);
        if (state->name[0])
            SetDlgItemTextA(dialog, IDC_SAVE_NAME, state->name);
        SendDlgItemMessageA(dialog, IDC_SAVE_NAME, EM_LIMITTEXT, 256, 0);
        {
            static const TipEntry kTips[] = {
                {"IDC_EDIT_SCHEME", {IDC_SAVE_LABEL, IDC_SAVE_NAME, 0}},
                {"IDOK", {IDOK, 0, 0}},
                {"IDCANCEL", {IDCANCEL, 0, 0}},
            };
            state->tip = MakeTipWindow(dialog, kTips, sizeof kTips / sizeof kTips[0]);
        }
        UpdateOk(dialog);
        return TRUE;
    case WM_DESTROY:
        // Deleting the tooltip here covers every way the dialog can close. Returning FALSE leaves
        // the message to default processing.
        if (state) {
            delete state->tip;
            state->tip = nullptr;
        }
        return FALSE;
    case QX_PAGE_STARTED:
        // In English the layout and texts of the dialog template are kept as they are; only other
        // languages get a new font, layout and captions.
        if (!IsVideoLanguageEnglish()) {
            RelayoutDialogFont(dialog, FontOf(GetParent(dialog)), 0x80000000u, 226, 58, 0);
            FitDlgItemText(dialog, IDC_SAVE_LABEL, "&Save this vedeo color profile as:", "IDC_EDIT_CAPTION", 1);
            FitDlgItemText(dialog, IDOK, "OK", "IDOK", 0);
            FitDlgItemText(dialog, IDCANCEL, "Cancel", "IDCANCEL", 0);
            SetWindowTextByKey(dialog, "IDD_SCHEME");
        }
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_SAVE_NAME:
            if (HIWORD(wParam) == EN_CHANGE)
                UpdateOk(dialog);
            return TRUE;
        case IDOK: {
            char name[257];
            TrimmedName(dialog, name, sizeof name);
            // Checked again independently of the button's state, so that an empty name does not
            // reach TestProfileName.
            if (!name[0])
                return TRUE;
            // New goes straight on to the copy below, Exists asks first, and Cancel closes the
            // dialog without touching the caller's buffer.
            switch (TestProfileName(name)) {
            case ProfileName::Cancel:
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            case ProfileName::New:
                break;
            case ProfileName::Exists: {
                char translated[512], text[1024];
                VideoText(translated, "MsgDupe", "", sizeof translated);
                FormatLocalizedText(text, sizeof text, translated,
                                    "A profile named %s already exists.  Do you want to replace the existing "
                                    "profile?",
                                    name);
                const int answer = MessageBoxA(dialog, text, VideoAdapter().caption, MB_YESNOCANCEL | MB_ICONWARNING);
                // No leaves the dialog open with the typed name, so another can be tried. Yes
                // falls through to the copy. Anything else, including 0 from a message box that
                // could not be shown, closes the dialog as cancelled.
                if (answer == IDNO)
                    return TRUE;
                if (answer != IDYES) {
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
                }
                break;
            }
            }
            // The one place that writes to the caller's buffer, reached only for a new name or a
            // confirmed replacement. The caller's own size limits the copy.
            CopyStringN(state->name, state->size, name);
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

} // namespace

void ShowNoYuvNotice(HWND page)
{
    DialogBoxParamA(VideoColorModule(), MAKEINTRESOURCEA(QX_VIDCOLOR_NOYUV_DIALOG), page, NoYuvProc, 0);
}

// The buffer is both input, as the name first shown, and output. True means OK was accepted and
// the trimmed name is in the buffer; cancelling, or a dialog that could not be created, gives
// false.
bool RunSaveDialog(HWND page, char *name, size_t size)
{
    SaveState state = {name, size, nullptr};
    return DialogBoxParamA(VideoColorModule(), MAKEINTRESOURCEA(QX_VIDCOLOR_SAVE_DIALOG), page, SaveProc,
                           reinterpret_cast<LPARAM>(&state)) == IDOK;
}
