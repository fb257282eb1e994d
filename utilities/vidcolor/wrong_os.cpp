// The wrong-OS switch and notice: dialog 110 tells that the driver does not
// confirm overlay support on this system; its check box turns the notice
// off ("ShowOSDialog" "OFF") or on again ("ON") at once.
#include <cstring>

#include "plugin.h"
#include "system.h"
#include "video_colour.h"

namespace
{

const char kSwitchKey[] = "HKEY_LOCAL_MACHINE\\Software\\Qx";
const char kSwitchValue[] = "ShowOSDialog";

void WriteWrongOsSwitch(bool on)
{
    HKEY key = nullptr;
    if (RegOpenPath(kSwitchKey, KEY_ALL_ACCESS, &key, false) != 0)
        return;
    const char *text = on ? "ON" : "OFF";
    RegSetValueExA(key, kSwitchValue, 0, REG_SZ, reinterpret_cast<const BYTE *>(text), DWORD(std::strlen(text)));
    RegCloseKey(key);
}

// A control's text from the plug-in's text file, only when the key has one.
void TextByKey(HWND dialog, int id, const char *key)
{
    char text[512];
    if (VideoText(text, key, "", sizeof text))
        SetWindowTextA(id ? GetDlgItem(dialog, id) : dialog, text);
}

INT_PTR CALLBACK WrongOsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        TextByKey(dialog, 0, "IDC_WRONGOS_TITLE");
        TextByKey(dialog, IDC_WRONGOS_TEXT, "IDS_WRONGOS_MSG");
        TextByKey(dialog, IDC_WRONGOS_DONTSHOW, "IDS_DONTSHOWAGAIN_MSG");
        TextByKey(dialog, IDOK, "IDOK");
        CheckDlgButton(dialog, IDC_WRONGOS_DONTSHOW, WrongOsSwitchOn() ? BST_UNCHECKED : BST_CHECKED);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_WRONGOS_DONTSHOW && HIWORD(wParam) == BN_CLICKED) {
            WriteWrongOsSwitch(IsDlgButtonChecked(dialog, IDC_WRONGOS_DONTSHOW) != BST_CHECKED);
            return TRUE;
        }
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

} // namespace

bool WrongOsSwitchOn()
{
    HKEY key = nullptr;
    if (RegOpenPath(kSwitchKey, KEY_READ, &key, false) != 0)
        return false;
    char text[128] = {};
    const bool read = RegReadString(key, kSwitchValue, text, sizeof text, "");
    RegCloseKey(key);
    return read && StrCompareNoCase(text, "ON") == 0;
}

void ShowWrongOsNotice()
{
    DialogBoxParamA(VideoPlugin().module, MAKEINTRESOURCEA(QX_VIDCOLOR_WRONG_OS_DIALOG), nullptr, WrongOsProc, 0);
}
