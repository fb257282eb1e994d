// The monitor list: the push-button machinery on an existing combo box,
// and its typed operations, each answering what the control answers.
#include "skinned_controls.h"

QxComboBox::QxComboBox(HWND target, const char *normal, const char *focused, const char *disabled, const char *hover,
                       const char *pressed)
    : QxPushButton(target, 0, 0, normal, focused, disabled, hover, pressed)
{
}

QxComboBox::~QxComboBox() = default;

LRESULT QxComboBox::ResetContent()
{
    return SendMessageA(window, CB_RESETCONTENT, 0, 0);
}

LRESULT QxComboBox::GetItemText(int index, char *buffer)
{
    return SendMessageA(window, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer));
}

LRESULT QxComboBox::GetCurSel()
{
    return SendMessageA(window, CB_GETCURSEL, 0, 0);
}

LRESULT QxComboBox::SetCurSel(int index)
{
    const LRESULT previous = SendMessageA(window, CB_GETCURSEL, 0, 0);
    SendMessageA(window, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    return previous;
}

int QxComboBox::AddItem(const char *text, LPARAM data)
{
    const LRESULT index = SendMessageA(window, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    SendMessageA(window, CB_SETITEMDATA, static_cast<WPARAM>(index), data);
    return 1;
}

LRESULT QxComboBox::GetSelectedData()
{
    const LRESULT selection = SendMessageA(window, CB_GETCURSEL, 0, 0);
    return SendMessageA(window, CB_GETITEMDATA, static_cast<WPARAM>(selection), 0);
}
