// One look for the manager's skinned buttons: the chip-family switch, the
// message-box and main-window button styles and the hook every skinned
// message box of the manager gets.
#include <cstring>

#include "dialog_skin.h"
#include "message_box.h"
#include "qxdeck.h"

uint32_t g_familyStyleFlag = 0;

void ComputeFamilyStyleFlag()
{
    const uint32_t family = GetChipFamilyCode(GetAppContext()->displayInfo->deviceId);
    g_familyStyleFlag = family == 0xA001E || family == 0xB001F || family == 0xB0020 ? 1 : 0;
}

namespace
{

void FillButtonStyle(SkinButtonSettings *b, COLORREF highlight, COLORREF shadow)
{
    std::memset(b, 0, sizeof *b);
    b->values = b->mask = 0xE0038505;
    b->variant = 2;
    b->animationOptions = g_familyStyleFlag == 1 ? 0x8010 : 16;
    b->hotTracking = 1;
    b->bevelWidth = 2;
    b->highlight = highlight;
    b->shadow = shadow;
    b->text = 0xFFFFFF;
    b->gradientSteps = 12;
    b->strip = 224;
    b->module = GetAppContext()->paths->module;
    b->metrics = {5, 4, 5, 4, 4, 3, 4, 3, 24, 0};
}

} // namespace

void FillMessageBoxButtonStyle(SkinButtonSettings *block)
{
    FillButtonStyle(block, 0xFFF8E8, 0x908070);
}

void FillMainWindowButtonStyle(SkinButtonSettings *block)
{
    FillButtonStyle(block, 0xE8FFE8, 0x688068);
}

void FillMessageBoxCheckStyle(SkinButtonSettings *b)
{
    std::memset(b, 0, sizeof *b);
    b->values = b->mask = 0xC4058100;
    b->variant = 3;
    b->animationOptions = 16;
    b->highlight = 0xFFF8E8;
    b->shadow = 0x805848;
    b->strip = 234;
    b->module = GetAppContext()->paths->module;
}

LRESULT CALLBACK MessageBoxStyleHook(HWND dialog, UINT message, WPARAM, LPARAM, void *)
{
    if (message != WM_INITDIALOG)
        return 0;
    SkinButtonSettings button;
    FillMessageBoxButtonStyle(&button);
    button.module = reinterpret_cast<HMODULE>(GetWindowLongPtrA(dialog, GWLP_HINSTANCE));
    for (int id : {IDOK, IDCANCEL, IDYES, IDNO})
        if (HWND item = GetDlgItem(dialog, id))
            SkinChildButton(item, &button);
    if (HWND check = GetDlgItem(dialog, QXMB_CHECK_ID)) {
        SkinButtonSettings style;
        FillMessageBoxCheckStyle(&style);
        SkinChildButton(check, &style);
    }
    return 0;
}
