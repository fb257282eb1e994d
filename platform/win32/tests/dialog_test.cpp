// Dialogs from the tests' resource script, the dialog manager's keys, the
// standard controls' clicks, scripted message boxes, and painting and the
// composed screen checked on pixels.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "data/desktop_ids.h"
#include "sim/clock.h"
#include "sim/desktop_sim.h"
#include "sim/png.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "shellapi.h"
#include "windows.h"

namespace
{

// Runs scripted mouse, keyboard and message-box input against a simulated Win32 desktop and checks
// what the API answers, which messages arrive and which pixels show. Tests make windows whose
// procedures store what they receive in globals. Queued input reaches a window when PumpDialog or
// simdesktop::PumpUntilIdle runs, so a test sends input, pumps, and then compares the globals, the
// window state or a Capture. The fixture starts each test on an empty 320 by 240 desktop and
// clears its own static records. The recorders declared further down lie outside it, and a test
// that needs one empty clears it itself.
class Dialogs : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simdesktop::Reset();
        simdesktop::ResetGdi();
        simdesktop::SetScreenSize(320, 240);
        // These records are static and outlive the fixture object gtest makes for each test, so
        // without the clearing one test would compare against the clicks of the one before.
        g_commands.clear();
        g_comboCodes.clear();
        g_dialog = nullptr;
    }
    void TearDown() override
    {
        // Asked before Reset, while the desktop is still as the test left it. The 1024 by 768 size
        // set last is what code outside this fixture finds.
        EXPECT_EQ(simdesktop::Unfinished(), "");
        simdesktop::Reset();
        simdesktop::ResetGdi();
        simdesktop::SetScreenSize(1024, 768);
    }

  public:
    // Public because SettingsProc is a free function and could not reach protected members.
    static std::vector<std::pair<int, int>> g_commands; // (id, code) of every button's WM_COMMAND
    static std::vector<int> g_comboCodes;               // the mode list's notifications
    // Set by SettingsProc in WM_INITDIALOG, so a scripted step can find a modal dialog whose
    // creating call has not returned yet. It keeps the old handle after the dialog is gone, and
    // IsWindow tells the two apart.
    static HWND g_dialog;
};
std::vector<std::pair<int, int>> Dialogs::g_commands;
std::vector<int> Dialogs::g_comboCodes;
HWND Dialogs::g_dialog;

// Records commands; OK and Cancel end a modal dialog with their ids.
INT_PTR CALLBACK SettingsProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM)
{
    switch (msg) {
    case WM_INITDIALOG:
        Dialogs::g_dialog = dlg;
        // TRUE leaves the initial focus to the dialog manager, which gives it to the first tab
        // stop. The placement test relies on this when it expects the focus in IDC_NAME.
        return TRUE;
    case WM_COMMAND:
        // The list's id is tested first, so all its notifications land in g_comboCodes whatever
        // their code. The other controls are recorded for BN_CLICKED alone, which keeps g_commands
        // a plain list of presses.
        if (LOWORD(wParam) == IDC_MODE)
            Dialogs::g_comboCodes.push_back(HIWORD(wParam));
        else if (HIWORD(wParam) == BN_CLICKED)
            Dialogs::g_commands.push_back({LOWORD(wParam), HIWORD(wParam)});
        // Modeless dialogs get here too, when Enter or Escape presses a button. The tests go on
        // using such a dialog afterwards and remove it themselves with DestroyWindow.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
            EndDialog(dlg, LOWORD(wParam));
        return TRUE;
    default:
        return FALSE;
    }
}

// Delivers what is queued through the dialog manager, as a dialog's loop does.
void PumpDialog(HWND dlg)
{
    MSG msg;
    // PeekMessageA with no window takes messages for all windows of the thread and returns at once
    // when none is left, so the loop ends where GetMessageA would wait. IsDialogMessageA
    // dispatches what it accepts; dispatching that again would deliver it twice.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        if (!IsDialogMessageA(dlg, &msg))
            DispatchMessageA(&msg);
}

RECT RectIn(HWND control, HWND parent)
{
    // Both rectangles are in screen coordinates, and the result counts from the parent's outer
    // corner, not its client area. With the dialog at x 18 and a control at screen x 106 the
    // answer is 88.
    RECT r, p;
    GetWindowRect(control, &r);
    GetWindowRect(parent, &p);
    return {r.left - p.left, r.top - p.top, r.right - p.left, r.bottom - p.top};
}

bool SameRect(const RECT &a, const RECT &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Registers a class and makes one top-level popup of it.
HWND TestPopup(const char *name, WNDPROC proc, const char *text, RECT r, DWORD style, HBRUSH background = nullptr,
               UINT classStyle = 0)
{
    // The name must not be registered already, or RegisterClassA fails and the result is null.
    // Once a call has succeeded, CreateWindowExA can make children of the same class by name, as
    // the input test does with InputRecorder.
    WNDCLASSA cls{};
    cls.style = classStyle;
    cls.lpfnWndProc = proc;
    cls.hbrBackground = background;
    cls.lpszClassName = name;
    if (!RegisterClassA(&cls))
        return nullptr;
    // The rectangle holds edges while the call wants a size, hence the subtractions. With no
    // parent given the popup has no owner and its position is in screen coordinates.
    return CreateWindowExA(0, name, text, WS_POPUP | style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                           nullptr, nullptr, nullptr, nullptr);
}

TEST_F(Dialogs, TemplateControlsArePlacedInTheDialogFontsBaseUnits)
{
    // A null module means the running program, so the template comes from the resources linked
    // into the test itself.
    HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_SETTINGS), nullptr, SettingsProc, 0);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(g_dialog, dlg);
    // The template's 8-point font at 96 dpi is 11 pixels high; DejaVu Sans
    // gives its 52 letters 7 pixels a letter (rounded) and a 13-pixel cell.
    // A dialog unit is a quarter and an eighth of those.
    auto px = [](int x) { return (x * 7 + 2) / 4; };
    // Adding half the divisor before dividing rounds to the nearest pixel. For example, x 50 gives
    // (350 + 2) / 4 = 88 and y 7 gives (91 + 4) / 8 = 11.
    auto py = [](int y) { return (y * 13 + 4) / 8; };
    struct Case {
        int id;
        int x, y, cx, cy;
    };
    const Case cases[] = {
        {IDC_NAME, 50, 7, 100, 14}, {IDC_MODE, 50, 25, 100, 60}, {IDC_AUTO, 7, 45, 80, 10},
        {IDOK, 88, 99, 50, 14},     {IDCANCEL, 143, 99, 50, 14},
    };
    for (const Case &c : cases) {
        HWND control = GetDlgItem(dlg, c.id);
        ASSERT_NE(control, nullptr) << c.id;
        // The right and bottom edges are converted as positions instead of adding a converted size
        // to the corner, since the two ways can round differently. IDC_NAME becomes {88, 11, 263,
        // 34}.
        RECT expected{px(c.x), py(c.y), px(c.x + c.cx), py(c.y + c.cy)};
        // The template gives the list 60 units of height, but those count for its dropped state.
        // The closed window is 13 + 8 = 21 pixels high.
        if (c.id == IDC_MODE)
            expected.bottom = expected.top + 13 + 8; // a drop-down list's window is its closed field
        EXPECT_TRUE(SameRect(RectIn(control, dlg), expected)) << "control " << c.id;
    }
    RECT dialog;
    GetWindowRect(dlg, &dialog);
    // In pixels this is {18, 33, 368, 228}, so the dialog runs past the right edge of the
    // 320-pixel screen.
    EXPECT_TRUE(SameRect(dialog, {px(10), py(20), px(210), py(140)}));
    RECT units{0, 0, 4, 8};
    // A rectangle of 4 by 8 units is exactly one base unit each way, so the mapping gives back the
    // font's 7 by 13.
    MapDialogRect(dlg, &units);
    EXPECT_TRUE(SameRect(units, {0, 0, 7, 13}));
    // Classes, texts, the default button and the first tab stop's focus.
    char name[32];
    GetClassNameA(GetDlgItem(dlg, IDC_NAME), name, sizeof name);
    EXPECT_STREQ(name, "edit");
    GetDlgItemTextA(dlg, IDCANCEL, name, sizeof name);
    EXPECT_STREQ(name, "Cancel");
    // The answer packs two words: the button's id in the low one and DC_HASDEFID in the high one,
    // which tells a real default button from none.
    EXPECT_EQ(SendMessageA(dlg, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, IDC_NAME));
    // GetWindowLongA returns 32 bits, so the expected pointer is cut to the same width before the
    // comparison.
    EXPECT_EQ(GetWindowLongA(dlg, DWLP_DLGPROC), static_cast<LONG>(reinterpret_cast<LONG_PTR>(SettingsProc)));
    DestroyWindow(dlg);
    // Destroying the dialog takes its controls with it; a child left behind would show in the
    // count.
    EXPECT_EQ(simdesktop::WindowCount(), 0u);
}

TEST_F(Dialogs, TheDialogManagerMovesFocusAndPressesButtonsByKey)
{
    HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_SETTINGS), nullptr, SettingsProc, 0);
    ASSERT_NE(dlg, nullptr);
    ShowWindow(dlg, SW_SHOW);
    // Fixes the starting point, since the order below begins with the tab stop after IDC_NAME.
    SetFocus(GetDlgItem(dlg, IDC_NAME));
    // Tab visits the tab stops in order (the check box has none) and wraps.
    const int order[] = {IDC_MODE, IDC_APPLY, IDOK, IDCANCEL, IDC_NAME};
    // Five Tabs for five tab stops: the last one wraps and leaves the focus in IDC_NAME again,
    // which is why Shift+Tab next lands on IDCANCEL.
    for (int id : order) {
        simdesktop::TypeKey(VK_TAB);
        PumpDialog(dlg);
        EXPECT_EQ(GetFocus(), GetDlgItem(dlg, id)) << id;
    }
    simdesktop::Key(VK_SHIFT, true);
    simdesktop::TypeKey(VK_TAB);
    // Shift is already up when the queue is pumped, yet the move must go backwards. The key state
    // therefore has to follow the messages as they are taken out, not the moment of pumping.
    simdesktop::Key(VK_SHIFT, false);
    PumpDialog(dlg);
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, IDCANCEL));
    // Enter on a push button presses it; elsewhere the default button.
    simdesktop::TypeKey(VK_RETURN);
    PumpDialog(dlg);
    // With the focus in an edit instead of a push button, Enter falls to the default button, IDOK
    // here.
    SetFocus(GetDlgItem(dlg, IDC_NAME));
    simdesktop::TypeKey(VK_RETURN);
    PumpDialog(dlg);
    // Escape is Cancel; Alt+A checks the "&Automatic" box; Alt+N focuses
    // the control after the "&Name:" label.
    simdesktop::TypeKey(VK_ESCAPE);
    simdesktop::Key(VK_MENU, true);
    simdesktop::TypeKey('A', 'a');
    simdesktop::Key(VK_MENU, false);
    // One pump handles both Escape and Alt+A. Alt was queued as released before the pump, so this
    // too depends on the key state each message was queued with.
    PumpDialog(dlg);
    EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_AUTO), BST_CHECKED);
    simdesktop::Key(VK_MENU, true);
    simdesktop::TypeKey('N', 'n');
    simdesktop::Key(VK_MENU, false);
    PumpDialog(dlg);
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, IDC_NAME));
    // In order: Enter on the focused Cancel, Enter in the edit pressing the default OK, Escape,
    // and the mnemonic of the check box. Alt+N adds nothing, since moving the focus is not a
    // click.
    const std::vector<std::pair<int, int>> expected{
        {IDCANCEL, BN_CLICKED}, {IDOK, BN_CLICKED}, {IDCANCEL, BN_CLICKED}, {IDC_AUTO, BN_CLICKED}};
    EXPECT_EQ(g_commands, expected);
    // A new default button: Enter now presses it, and the styles follow.
    SendMessageA(dlg, DM_SETDEFID, IDCANCEL, 0);
    // The button kind sits in the low bits of the style, so the mask is needed before comparing;
    // WS_CHILD, WS_TABSTOP and the like share the same value.
    EXPECT_EQ(GetWindowLongA(GetDlgItem(dlg, IDOK), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
    EXPECT_EQ(GetWindowLongA(GetDlgItem(dlg, IDCANCEL), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    g_commands.clear();
    // The focus is still in IDC_NAME from Alt+N, so this Enter goes to the default button, which
    // is now Cancel.
    simdesktop::TypeKey(VK_RETURN);
    PumpDialog(dlg);
    EXPECT_EQ(g_commands, (std::vector<std::pair<int, int>>{{IDCANCEL, BN_CLICKED}}));
    // Typed characters reach the focused edit.
    simdesktop::TypeKey('X', 'x');
    simdesktop::TypeKey('Y', 'y');
    PumpDialog(dlg);
    char text[16];
    GetDlgItemTextA(dlg, IDC_NAME, text, sizeof text);
    // The whole text is compared, so this also shows that the earlier Tabs, Enters and Alt
    // combinations left no characters in the edit.
    EXPECT_STREQ(text, "xy");
    DestroyWindow(dlg);
}

INT_PTR CALLBACK EndAtOnceProc(HWND dlg, UINT msg, WPARAM, LPARAM)
{
    // Ends the dialog from inside its own creation, before the modal loop has run. DialogBoxParamA
    // must notice this and return 42 without showing the window; any WM_SHOWWINDOW fails the test.
    if (msg == WM_INITDIALOG)
        EndDialog(dlg, 42);
    if (msg == WM_SHOWWINDOW && dlg)
        ADD_FAILURE() << "an ended dialog was shown";
    return msg == WM_INITDIALOG;
}

TEST_F(Dialogs, AModalDialogDisablesItsOwnerUntilAStepEndsIt)
{
    HWND owner = TestPopup("DialogOwner", DefWindowProcA, "Owner", {0, 0, 300, 200}, WS_VISIBLE);
    ASSERT_NE(owner, nullptr);
    bool ownerWasDisabled = false;
    // The step has to be queued before DialogBoxParamA, which does not return until the dialog
    // ends. It runs from inside that call and clicks OK; SettingsProc then calls EndDialog with
    // IDOK, which becomes the result. The captured locals are alive then, because the test is
    // still waiting in the call.
    simdesktop::AddStep([&] {
        ownerWasDisabled = !IsWindowEnabled(owner);
        // An ASSERT inside the lambda leaves just the lambda, so the test carries on after it.
        ASSERT_NE(g_dialog, nullptr);
        EXPECT_TRUE(IsWindowVisible(g_dialog));
        EXPECT_EQ(GetParent(g_dialog), owner);
        simdesktop::ClickWindow(GetDlgItem(g_dialog, IDOK));
    });
    const INT_PTR result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_SETTINGS), owner, SettingsProc, 0);
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(ownerWasDisabled);
    // Everything the modal call changed must be undone when it returns: the owner enabled again,
    // the dialog's handle dead and the activation back with the owner.
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_FALSE(IsWindow(g_dialog));
    EXPECT_EQ(GetActiveWindow(), owner);
    // A dialog ended as it starts answers at once, never shown.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_SETTINGS), owner, EndAtOnceProc, 0), 42);
    // A template that does not load answers -1 and shows nothing.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(999), owner, SettingsProc, 0), -1);
    DestroyWindow(owner);
    EXPECT_EQ(simdesktop::WindowCount(), 0u);
}

// The array spells out a DLGTEMPLATE in 16-bit words, the low half of each 32-bit field first. The
// header and its three empty strings take 12 words, or 24 bytes, so the control's record starts on
// the 4-byte boundary it needs without padding. Adding or removing a word ahead of it would break
// that.
TEST_F(Dialogs, MalformedTemplatesCreateNothing)
{
    // A DIALOG template of one control whose class atom names no class.
    alignas(4) WORD bytes[] = {
        0x0000, 0x80C8, 0, 0, 1, 0, 0, 40, 20, // style (popup, caption), ex style, 1 item, x, y, cx, cy
        0,      0,      0,                     // no menu, the dialog class, no caption (4-byte aligned)
        0x0000, 0x5000, 0, 0, 1, 1, 10, 10, 7, // child visible, ex style, rectangle, id 7
        0xFFFF, 0x0099, 0,      0              // class atom 0x99, no text, no creation data
    };
    // The two calls report the same failure differently, null for a modeless dialog and -1 for a
    // modal one, as 0 is a result EndDialog could give. The window count at the end also covers
    // these attempts, so a half-built dialog may not stay behind.
    EXPECT_EQ(CreateDialogIndirectParamA(nullptr, reinterpret_cast<LPCDLGTEMPLATEA>(bytes), nullptr, SettingsProc, 0),
              nullptr);
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, reinterpret_cast<LPCDLGTEMPLATEA>(bytes), nullptr, SettingsProc, 0),
              -1);
    // Patches the class atom by value instead of by position. This works because no other word in
    // the array is 0x0099.
    for (WORD &w : bytes)
        if (w == 0x0099)
            w = 0x0080; // a button: the same template now loads
    HWND dlg = CreateDialogIndirectParamA(nullptr, reinterpret_cast<LPCDLGTEMPLATEA>(bytes), nullptr, SettingsProc, 0);
    ASSERT_NE(dlg, nullptr);
    // Id 7 is the last word of the control's rectangle row, so finding it shows that the record
    // was read at the right offset.
    EXPECT_NE(GetDlgItem(dlg, 7), nullptr);
    DestroyWindow(dlg);
    EXPECT_EQ(simdesktop::WindowCount(), 0u);
}

// A parent that counts its buttons' clicks.
int g_clicks = 0;
// Clicks of all children count together, which is how the test notices both a missing and a
// doubled notification. The message still goes on to DefWindowProcA.
LRESULT CALLBACK ClickCounter(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED)
        g_clicks++;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(Dialogs, AClickGivesOneNotificationAndAPressDraggedOffNone)
{
    HWND parent = TestPopup("ClickParent", ClickCounter, "", {10, 10, 210, 110}, WS_VISIBLE);
    // For a child window the menu argument carries the control's id, here 5 and below 6.
    HWND button = CreateWindowExA(0, "Button", "Go", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 20, 20, 60, 24, parent,
                                  reinterpret_cast<HMENU>(5), nullptr, nullptr);
    HWND check = CreateWindowExA(0, "Button", "Check", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 100, 20, 80, 20,
                                 parent, reinterpret_cast<HMENU>(6), nullptr, nullptr);
    ASSERT_NE(button, nullptr);
    g_clicks = 0;
    // The parent sits at (10, 10) without a frame, so the button covers x 30 to 90 and y 30 to 54
    // on the screen, and the check box x 110 to 190 and y 30 to 50.
    simdesktop::Click(50, 40);
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(g_clicks, 1);
    // Pressed on the button, dragged off and released outside: nothing.
    simdesktop::MouseDown(50, 40);
    simdesktop::PumpUntilIdle();
    // The press captures the mouse. That is how the button still hears of the release at (150,
    // 90), outside its rectangle, and can drop its pushed state without a click.
    EXPECT_EQ(GetCapture(), button);
    EXPECT_TRUE(SendMessageA(button, BM_GETSTATE, 0, 0) & BST_PUSHED);
    simdesktop::MouseMove(150, 90);
    simdesktop::MouseUp(150, 90);
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(g_clicks, 1);
    EXPECT_EQ(GetCapture(), nullptr);
    // The automatic check box changes before its notification; a disabled one takes no click.
    simdesktop::Click(120, 40);
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(g_clicks, 2);
    EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), BST_CHECKED);
    // A disabled window takes no mouse input, so neither the count nor the check mark may change
    // on the next click.
    EnableWindow(check, FALSE);
    simdesktop::Click(120, 40);
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(g_clicks, 2);
    EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), BST_CHECKED);
    DestroyWindow(parent);
}

uint32_t ScreenColour(int index)
{
    // A COLORREF keeps red in its lowest byte, while a captured pixel is 0x00RRGGBB, so red and
    // blue trade places. RGB(10, 200, 30) is 0x1EC80A as a COLORREF and 0x0AC81E as a pixel.
    const COLORREF c = GetSysColor(index);
    return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

TEST_F(Dialogs, AComboBoxOpensItsListOnTheScreenAndChoosesByClickAndKey)
{
    HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_SETTINGS), nullptr, SettingsProc, 0);
    ASSERT_NE(dlg, nullptr);
    ShowWindow(dlg, SW_SHOW);
    SetActiveWindow(dlg);
    HWND combo = GetDlgItem(dlg, IDC_MODE);
    for (const char *name : {"Beta", "alpha", "Gamma", "delta", "Epsilon", "zeta", "Eta", "Theta"}) {
        // The list sorts as it grows, so the index an item gets is known just from the answer of
        // CB_ADDSTRING. It is used at once, because a later insertion can shift it.
        const LRESULT at = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
        SendMessageA(combo, CB_SETITEMDATA, WPARAM(at), LPARAM(name[0]));
    }
    // Sorted without regard to case; item data stays with its item; CB_ERR outside the list.
    const char *sorted[] = {"alpha", "Beta", "delta", "Epsilon", "Eta", "Gamma", "Theta", "zeta"};
    for (int i = 0; i < 8; i++) {
        char text[16] = "";
        SendMessageA(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
        EXPECT_STREQ(text, sorted[i]);
        EXPECT_EQ(SendMessageA(combo, CB_GETITEMDATA, WPARAM(i), 0), LRESULT(sorted[i][0]));
    }
    // Index 8 is the first one past the eight items. The refused CB_SETCURSEL must also leave
    // nothing selected, which the next check reads.
    for (UINT msg : {CB_GETLBTEXTLEN, CB_GETITEMDATA, CB_SETITEMDATA, CB_SETCURSEL, CB_DELETESTRING})
        EXPECT_EQ(SendMessageA(combo, msg, 8, 0), CB_ERR) << msg;
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    // A start of -1 searches from the first item, and the match ignores case. The search below
    // starts after index 4, so it passes 5, 6, 7, 0, 1 and 2 before it finds Epsilon at 3; Eta, at
    // the start index itself, would come last.
    EXPECT_EQ(SendMessageA(combo, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>("GAMMA")), 5);
    EXPECT_EQ(SendMessageA(combo, CB_FINDSTRING, 4, reinterpret_cast<LPARAM>("e")), 3); // wraps past the end
    // Selects Beta by message, which sends no notification; the codes compared after the first
    // click do not contain one for it. Row 1 is therefore the lit one when the list opens.
    SendMessageA(combo, CB_SETCURSEL, 1, 0);
    EXPECT_EQ(SendMessageA(combo, CB_SETDROPPEDWIDTH, 250, 0), 250);

    // The window is the closed field; the template's height is the dropped one.
    RECT box, dropped;
    GetWindowRect(combo, &box);
    ASSERT_TRUE(SendMessageA(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped)));
    const int itemHeight = int(SendMessageA(combo, CB_GETITEMHEIGHT, 0, 0));
    // Asked for index -1, the combo box gives the height of its closed field, and 6 pixels of
    // border and margin come on top: 15 + 6 = 21.
    EXPECT_EQ(box.bottom - box.top, SendMessageA(combo, CB_GETITEMHEIGHT, WPARAM(-1), 0) + 6);
    // Converted edge by edge this is 138 - 41 = 97. Converting the height of 60 units by itself
    // would round to 98.
    EXPECT_EQ(dropped.bottom - dropped.top, (85 * 13 + 4) / 8 - (25 * 13 + 4) / 8);
    EXPECT_EQ(dropped.right - dropped.left, 250);
    // Counts the whole items that fit: 97 less the closed box's 21 and the list's two border rows
    // leaves 74 pixels, so an item height of 13, say, would give 5. The two asserts after it make
    // sure there is more than one row to see and something left to scroll.
    const int shown = std::min(8, int(dropped.bottom - dropped.top - (box.bottom - box.top) - 2) / itemHeight);
    ASSERT_GT(shown, 1);
    ASSERT_LT(shown, 8);

    // A click opens the list below the box, the selection lit, the dialog still active.
    simdesktop::ClickWindow(combo);
    PumpDialog(dlg);
    // The list is searched for among the top-level windows, not the dialog's children; that is how
    // it can reach beyond the dialog's edges. Opening it must still leave the dialog active and
    // the focus on the combo box.
    HWND list = FindWindowExA(nullptr, nullptr, "ComboLBox", nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_EQ(GetActiveWindow(), dlg);
    EXPECT_EQ(GetFocus(), combo);
    RECT at;
    GetWindowRect(list, &at);
    // One border pixel on each side gives the extra 2 in the height, and the width is the 250 set
    // earlier, not that of the box.
    EXPECT_TRUE(SameRect(at, {box.left, box.bottom, box.left + 250, box.bottom + shown * itemHeight + 2}));
    simdesktop::PumpUntilIdle();
    // The box begins at x 18 + 88 = 106, so the sampled column is 256. The list itself runs on to
    // 356, beyond the edge of the screen.
    simdesktop::Image screen = simdesktop::Capture();
    // Right of the items' texts, inside the 320-pixel screen.
    auto rowPixel = [&](int row) { return screen.At(at.left + 150, at.top + 1 + row * itemHeight + itemHeight / 2); };
    EXPECT_EQ(screen.At(at.left, at.top), ScreenColour(COLOR_WINDOWFRAME));
    EXPECT_EQ(rowPixel(1), ScreenColour(COLOR_HIGHLIGHT));
    EXPECT_EQ(rowPixel(0), ScreenColour(COLOR_WINDOW));
    EXPECT_EQ(rowPixel(2), ScreenColour(COLOR_WINDOW));

    // Moving over an item lights it; a click on it chooses it and closes the list.
    simdesktop::MouseMove(at.left + 20, at.top + 1 + 2 * itemHeight + 1);
    PumpDialog(dlg);
    simdesktop::PumpUntilIdle();
    // rowPixel holds 'screen' by reference, so storing the new capture in the same variable is
    // what makes the next checks read the new pixels.
    screen = simdesktop::Capture();
    EXPECT_EQ(rowPixel(2), ScreenColour(COLOR_HIGHLIGHT));
    EXPECT_EQ(rowPixel(1), ScreenColour(COLOR_WINDOW));
    simdesktop::Click(at.left + 20, at.top + 1 + 2 * itemHeight + 1);
    PumpDialog(dlg);
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 2);
    EXPECT_FALSE(IsWindow(list));
    EXPECT_EQ(GetCapture(), nullptr);
    // The order matters to a dialog that reads the selection in its handler: the list reports the
    // choice and closes before CBN_SELCHANGE comes. CBN_SETFOCUS leads because the click also
    // moved the focus here.
    EXPECT_EQ(g_comboCodes, (std::vector<int>{CBN_SETFOCUS, CBN_DROPDOWN, CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE}));

    // Keys on the closed box move the selection; a letter finds the next item it begins.
    struct Key {
        int vk;
        char character;
        int selection;
        size_t notifications; // CBN_SELCHANGE when it moved
    };
    // Each row starts from the selection the one before left: 2 to 3, then the end, then Down with
    // nowhere to go, then b found again from the top, then Home.
    const Key closed[] = {{VK_DOWN, 0, 3, 1}, {VK_END, 0, 7, 1}, {VK_DOWN, 0, 7, 0}, {'B', 'b', 1, 1}, {VK_HOME, 0, 0, 1}};
    for (const Key &k : closed) {
        g_comboCodes.clear();
        simdesktop::TypeKey(k.vk, k.character);
        PumpDialog(dlg);
        EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), k.selection) << k.vk;
        // The parentheses pick the vector constructor that takes a count and a value, so 0 expects
        // no notification and 1 expects a single CBN_SELCHANGE. Braces would be read as a list of
        // two elements.
        EXPECT_EQ(g_comboCodes, std::vector<int>(k.notifications, CBN_SELCHANGE)) << k.vk;
    }
    // F4 opens; keys move the light, scrolling the list; Enter chooses
    // without pressing the default button, Escape leaves the selection.
    g_comboCodes.clear();
    simdesktop::TypeKey(VK_F4);
    simdesktop::TypeKey(VK_END);
    PumpDialog(dlg);
    // End lights the last item, so the top index is 8 less the rows shown. CB_GETCURSEL still
    // answers 0, because the light becomes the selection just when Enter accepts it.
    EXPECT_EQ(SendMessageA(combo, CB_GETTOPINDEX, 0, 0), 8 - shown);
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 0);
    simdesktop::TypeKey(VK_UP);
    simdesktop::TypeKey(VK_RETURN);
    PumpDialog(dlg);
    // Up moves the light from 7 to 6 and Enter takes it. After the second opening Up lights 5, but
    // Escape drops that and 6 stays.
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 6);
    EXPECT_FALSE(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0));
    simdesktop::TypeKey(VK_F4);
    simdesktop::TypeKey(VK_UP);
    simdesktop::TypeKey(VK_ESCAPE);
    PumpDialog(dlg);
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 6);
    // Nothing recorded means the open list kept Enter and Escape to itself; otherwise OK or Cancel
    // would have been pressed as in the keyboard test.
    EXPECT_EQ(g_commands, (std::vector<std::pair<int, int>>{}));
    EXPECT_EQ(g_comboCodes, (std::vector<int>{CBN_DROPDOWN, CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE, CBN_DROPDOWN,
                                              CBN_SELENDCANCEL, CBN_CLOSEUP}));
    // A press elsewhere closes the open list and chooses nothing.
    g_comboCodes.clear();
    // Opened by message this time. The outside press must then end in CBN_SELENDCANCEL, with no
    // CBN_SELCHANGE after it.
    SendMessageA(combo, CB_SHOWDROPDOWN, TRUE, 0);
    simdesktop::Click(box.left - 20, box.top - 10);
    PumpDialog(dlg);
    EXPECT_FALSE(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 6);
    EXPECT_EQ(g_comboCodes, (std::vector<int>{CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP}));

    // A new field height changes the window, not the dropped height; a
    // height asked of the window becomes the dropped one.
    EXPECT_EQ(SendMessageA(combo, CB_SETITEMHEIGHT, WPARAM(-1), 20), CB_OKAY);
    // The refused height leaves the 20 in force, which the window shows as 20 + 6 = 26.
    EXPECT_EQ(SendMessageA(combo, CB_SETITEMHEIGHT, WPARAM(-1), 300), CB_ERR);
    GetWindowRect(combo, &box);
    EXPECT_EQ(box.bottom - box.top, 26);
    // Asks for 120 by 200. The width is taken, but the closed window stays 26 high and the 200
    // turns up in the dropped rectangle.
    SetWindowPos(combo, nullptr, 0, 0, 120, 200, SWP_NOMOVE | SWP_NOZORDER);
    GetWindowRect(combo, &box);
    SendMessageA(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
    EXPECT_EQ(box.bottom - box.top, 26);
    EXPECT_EQ(dropped.bottom - dropped.top, 200);
    DestroyWindow(dlg);
    EXPECT_EQ(simdesktop::WindowCount(), 0u);
}

// A parent that records its scroll bar's requests and moves the bar as asked.
std::vector<std::pair<int, int>> g_scrolls; // (code, position) of each WM_VSCROLL
LRESULT CALLBACK ScrollParent(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The bar only asks; its position changes when the parent calls SetScrollPos. SB_THUMBTRACK,
    // SB_TOP and SB_ENDSCROLL are recorded but move nothing here, so during a drag the stored
    // position stays until SB_THUMBPOSITION arrives.
    if (msg != WM_VSCROLL)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    // For a scroll bar control lParam holds its window, and SB_CTL makes the calls below mean that
    // control, not a bar belonging to the parent.
    HWND bar = reinterpret_cast<HWND>(lParam);
    g_scrolls.push_back({LOWORD(wParam), HIWORD(wParam)});
    const int pos = GetScrollPos(bar, SB_CTL);
    switch (LOWORD(wParam)) {
    case SB_LINEUP:
        SetScrollPos(bar, SB_CTL, pos - 1, TRUE);
        break;
    case SB_PAGEDOWN:
        SetScrollPos(bar, SB_CTL, pos + 10, TRUE);
        break;
    case SB_THUMBPOSITION:
        SetScrollPos(bar, SB_CTL, HIWORD(wParam), TRUE);
        break;
    default:
        break;
    }
    return 0;
}

TEST_F(Dialogs, AScrollBarTellsItsParentOfArrowsPagesDragsAndKeys)
{
    HWND parent = TestPopup("ScrollParent", ScrollParent, "", {0, 0, 200, 150}, WS_VISIBLE);
    HWND bar = CreateWindowExA(0, "ScrollBar", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | SBS_VERT, 10, 10, 17, 117,
                               parent, reinterpret_cast<HMENU>(9), nullptr, nullptr);
    ASSERT_NE(bar, nullptr);
    g_scrolls.clear();
    // The position stays inside the range less the page.
    SCROLLINFO info{sizeof info, SIF_ALL, 0, 99, 10, 200, 0};
    // The highest position is the maximum less the page plus one: 99 - 10 + 1 = 90, so the 200
    // asked for is cut to 90. The call answers with the position it set.
    EXPECT_EQ(SetScrollInfo(bar, SB_CTL, &info, TRUE), 90);
    SCROLLINFO back{sizeof back, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(bar, SB_CTL, &back));
    EXPECT_EQ(back.nMin, 0);
    EXPECT_EQ(back.nMax, 99);
    EXPECT_EQ(back.nPage, 10u);
    EXPECT_EQ(back.nPos, 90);
    // SetScrollPos answers with the position before the call, hence 90 and not 40.
    EXPECT_EQ(SetScrollPos(bar, SB_CTL, 40, TRUE), 90);
    // cbSize tells the callee which layout it got, and 12 bytes are too few for one, so the query
    // is refused.
    back.cbSize = 12;
    EXPECT_FALSE(GetScrollInfo(bar, SB_CTL, &back));
    SetLastError(0);
    EXPECT_EQ(SetScrollInfo(parent, SB_VERT, &info, TRUE), 0); // windows have no bars of their own here
    EXPECT_EQ(GetLastError(), 1447u);
    EXPECT_FALSE(GetScrollInfo(bar, SB_VERT, &info));

    // The parts along 117 pixels: 17-pixel arrows, a 10/100 page's thumb of
    // the track's tenth (but 8 at least) placed by the position.
    const int track = 117 - 2 * 17, thumb = std::max(8, track * 10 / 100);
    // The track is 117 - 34 = 83 pixels and the thumb max(8, 83 * 10 / 100) = 8, which leaves 75
    // pixels of travel for positions 0 to 90. Position 40 puts the thumb's top at 10 + 17 + 33 =
    // 60, and position 49 at 67.
    auto thumbTop = [&](int pos) { return 10 + 17 + (track - thumb) * pos / 90; };
    simdesktop::PumpUntilIdle();
    const simdesktop::Image drawn = simdesktop::Capture(parent);
    // x 18 is near the middle of the 17-pixel bar that starts at 10. The three samples fall at y
    // 64 in the thumb, 57 in the track above it and 71 in the track below it.
    EXPECT_EQ(drawn.At(18, thumbTop(40) + thumb / 2), ScreenColour(COLOR_3DFACE));
    EXPECT_EQ(drawn.At(18, thumbTop(40) - 3), ScreenColour(COLOR_SCROLLBAR));
    EXPECT_EQ(drawn.At(18, thumbTop(40) + thumb + 3), ScreenColour(COLOR_SCROLLBAR));

    simdesktop::Click(18, 15); // the up arrow
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(GetScrollPos(bar, SB_CTL), 39);
    // The down arrow begins at y 110, so 100 is still track. ScrollParent adds the page of 10, and
    // 39 becomes 49.
    simdesktop::Click(18, 100); // the track below the thumb, above the down arrow
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(GetScrollPos(bar, SB_CTL), 49);
    EXPECT_EQ(g_scrolls, (std::vector<std::pair<int, int>>{
                             {SB_LINEUP, 0}, {SB_ENDSCROLL, 0}, {SB_PAGEDOWN, 0}, {SB_ENDSCROLL, 0}}));
    // The thumb dragged 30 pixels down tracks, then lands where it was let go.
    g_scrolls.clear();
    // Two pixels inside the thumb. The drag has to keep this offset, so that the thumb moves by
    // the mouse's distance and does not jump to put its top under the pointer.
    const int grab = thumbTop(49) + 2;
    simdesktop::MouseMove(18, grab);
    simdesktop::MouseDown(18, grab);
    simdesktop::MouseMove(18, grab + 30);
    simdesktop::MouseUp(18, grab + 30);
    simdesktop::PumpUntilIdle();
    // Turns pixels back into a position, rounded to the nearest: the thumb's top is 67 - 27 + 30 =
    // 70 pixels along the track, and (90 * 70 + 37) / 75 = 84.
    const int landed = int((90 * (thumbTop(49) - 27 + 30) + (track - thumb) / 2) / (track - thumb));
    EXPECT_EQ(g_scrolls, (std::vector<std::pair<int, int>>{
                             {SB_THUMBTRACK, landed}, {SB_THUMBPOSITION, landed}, {SB_ENDSCROLL, 0}}));
    EXPECT_EQ(GetScrollPos(bar, SB_CTL), landed);
    EXPECT_EQ(GetCapture(), nullptr);
    // Keys of the focused bar.
    g_scrolls.clear();
    SetFocus(bar);
    // Page Down moves the bar, while Home is reported as SB_TOP, for which ScrollParent has no
    // case. The test compares the codes alone.
    simdesktop::TypeKey(VK_NEXT);
    simdesktop::TypeKey(VK_HOME);
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(g_scrolls, (std::vector<std::pair<int, int>>{
                             {SB_PAGEDOWN, 0}, {SB_ENDSCROLL, 0}, {SB_TOP, 0}, {SB_ENDSCROLL, 0}}));
    // A range too small for the page has no thumb and takes no clicks.
    SCROLLINFO whole{sizeof whole, SIF_RANGE | SIF_PAGE, 0, 9, 10, 0, 0};
    // The highest position is now 9 - 10 + 1 = 0, so there is nowhere to scroll and even the arrow
    // sends nothing.
    SetScrollInfo(bar, SB_CTL, &whole, TRUE);
    g_scrolls.clear();
    simdesktop::Click(18, 15);
    simdesktop::PumpUntilIdle();
    EXPECT_TRUE(g_scrolls.empty());
    DestroyWindow(parent);
}

TEST_F(Dialogs, MessageBoxesTakeTheScriptsAnswersAndBeepsAreRecorded)
{
    // Answers are used in the order they were queued. They must be in place before MessageBoxA is
    // called, since the call returns with its answer.
    simdesktop::AnswerMessageBox(IDNO);
    simdesktop::AnswerMessageBox(IDRETRY); // not a button of the next box: closing it cancels
    EXPECT_EQ(MessageBoxA(nullptr, "Keep?", "Display", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "Apply?", "Display", MB_OKCANCEL), IDCANCEL);
    // No scripted answer is left for this box, and it gives IDOK. Its null caption is recorded as
    // "Error", which boxes[2] checks below.
    EXPECT_EQ(MessageBoxA(nullptr, "Done", nullptr, MB_OK), IDOK);
    EXPECT_EQ(MessageBoxA(nullptr, "?", "", 0x0F), 0); // no such kind
    const auto boxes = simdesktop::MessageBoxes();
    // Four calls but three records: the box of an unknown kind fails with 0 before it counts as
    // shown.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, "Keep?");
    EXPECT_EQ(boxes[0].type, unsigned(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(boxes[2].caption, "Error");
    MessageBeep(MB_ICONEXCLAMATION);
    MessageBeep(0xFFFFFFFF);
    EXPECT_EQ(simdesktop::Beeps(), (std::vector<unsigned>{unsigned(MB_ICONEXCLAMATION), 0xFFFFFFFFu}));
}

// ---- Text, shapes and painting on pixels ----

// A 32-bit top-down DIB in a memory DC, filled white.
struct PixelSheet {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    // The bitmap the DC came with. It goes back in before the DC is deleted, because a bitmap
    // cannot be deleted while a DC still holds it.
    HGDIOBJ old = nullptr;
    // Points into the memory of the DIB section, which belongs to 'bitmap' and goes with it.
    // Writing here changes what the DC draws on, and the other way round.
    uint32_t *bits = nullptr;
    int width, height;
    PixelSheet(int w, int h) : width(w), height(h)
    {
        BITMAPINFO info{};
        // The negative height puts the top row first in memory, so bits[y * width + x] is the
        // pixel at (x, y). At 32 bits a pixel a row needs no padding, which is why the width alone
        // serves as the stride.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void *p = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t *>(p);
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, bitmap);
        for (int i = 0; i < w * h; i++)
            bits[i] = 0xFFFFFF;
    }
    ~PixelSheet()
    {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    // The top byte of a 32-bit pixel carries no colour, and GDI may leave anything in it, so it is
    // masked off before comparing.
    uint32_t At(int x, int y) const { return bits[y * width + x] & 0xFFFFFF; }
    // Columns holding a pixel of 'colour' (0x00RRGGBB) in rows [top, bottom).
    std::pair<int, int> Span(uint32_t colour, int top, int bottom) const
    {
        // -1 stands for not found, and a colour missing from the rows gives {-1, -1}; the
        // hidden-underline check relies on that. Both columns returned are inclusive, unlike
        // 'bottom'.
        int first = -1, last = -1;
        for (int y = top; y < bottom; y++)
            for (int x = 0; x < width; x++)
                if (At(x, y) == colour) {
                    first = first < 0 || x < first ? x : first;
                    last = std::max(last, x);
                }
        return {first, last};
    }
};

LONG Extent(HDC dc, const char *text)
{
    SIZE size{};
    GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &size);
    return size.cx;
}

HFONT TestFont()
{
    LOGFONTA lf{};
    // A negative height asks for the size of the characters without the cell's inner leading. 11
    // pixels is 8 points at 96 dpi, the same size the dialog template uses.
    lf.lfHeight = -11;
    lf.lfWeight = FW_NORMAL;
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "Tahoma");
    return CreateFontIndirectA(&lf);
}

TEST_F(Dialogs, DrawTextMeasuresBreaksAndPlacesLines)
{
    PixelSheet canvas(200, 80);
    HFONT font = TestFont();
    HGDIOBJ oldFont = SelectObject(canvas.dc, font);
    TEXTMETRICA tm;
    GetTextMetricsA(canvas.dc, &tm);
    const LONG twoWords = Extent(canvas.dc, "one two");
    const LONG line = tm.tmHeight;
    struct Case {
        const char *name;
        const char *text;
        UINT format;
        LONG width;       // of the rectangle asked
        LONG right;       // expected right edge
        LONG height;      // expected answer
    };
    // The widths are chosen at the limits: the word-break row is exactly as wide as its first two
    // words, and the ellipsis row exactly as wide as the text it should be cut to. A one-pixel
    // error in measuring would change the break or the cut.
    const Case cases[] = {
        {"single line", "one two three", DT_SINGLELINE, 10, Extent(canvas.dc, "one two three"), line},
        {"prefix removed", "&File", DT_SINGLELINE, 100, Extent(canvas.dc, "File"), line},
        {"double ampersand", "a&&b", DT_SINGLELINE, 100, Extent(canvas.dc, "a&b"), line},
        {"no prefix", "&File", DT_SINGLELINE | DT_NOPREFIX, 100, Extent(canvas.dc, "&File"), line},
        {"line feeds", "one\ntwo three", 0, 100, Extent(canvas.dc, "two three"), 2 * line},
        {"word break", "one two three", DT_WORDBREAK, twoWords, twoWords, 2 * line},
        {"long word kept whole", "abcdefghij k", DT_WORDBREAK, 20, Extent(canvas.dc, "abcdefghij"), 2 * line},
        {"word ellipsis", "abcdefghij", DT_SINGLELINE | DT_WORD_ELLIPSIS, Extent(canvas.dc, "abc..."),
         Extent(canvas.dc, "abc..."), line},
    };
    for (const Case &c : cases) {
        // Starts with no height and away from the origin, so the answers show that DT_CALCRECT
        // keeps left and top, sets the bottom from the lines and moves the right edge to the text,
        // out as well as in.
        RECT r{10, 5, 10 + c.width, 5};
        EXPECT_EQ(DrawTextA(canvas.dc, c.text, -1, &r, c.format | DT_CALCRECT), c.height) << c.name;
        EXPECT_EQ(r.right, 10 + c.right) << c.name;
        EXPECT_EQ(r.bottom, 5 + c.height) << c.name;
    }
    // Drawn centred: glyph cells start a pixel in from each advance; the
    // mnemonic is underlined a row below the baseline unless hidden.
    SetTextColor(canvas.dc, RGB(0, 0, 0));
    SetBkMode(canvas.dc, TRANSPARENT);
    RECT box{0, 0, 200, 40};
    DrawTextA(canvas.dc, "&File", -1, &box, DT_CENTER | DT_SINGLELINE);
    const LONG left = (200 - Extent(canvas.dc, "File")) / 2;
    EXPECT_EQ(canvas.Span(0x000000, 0, tm.tmAscent).first, left + 1);
    // The range is a single row, the one below the baseline. The underline begins at 'left'
    // itself, a pixel ahead of the F's own ink, and covers the whole advance of that letter.
    const auto underline = canvas.Span(0x000000, tm.tmAscent + 1, tm.tmAscent + 2);
    EXPECT_EQ(underline.first, left);
    EXPECT_EQ(underline.second, left + Extent(canvas.dc, "F") - 1);
    // The lower half of the sheet is still white, so the first drawing cannot be taken for this
    // one.
    RECT lower{0, 40, 200, 80};
    DrawTextA(canvas.dc, "&File", -1, &lower, DT_CENTER | DT_SINGLELINE | DT_HIDEPREFIX);
    EXPECT_EQ(canvas.Span(0x000000, 40 + tm.tmAscent + 1, 40 + tm.tmAscent + 2).first, -1);
    SelectObject(canvas.dc, oldFont);
    DeleteObject(font);
}

TEST_F(Dialogs, EdgesAndPolygonsDrawTheirPixels)
{
    PixelSheet canvas(16, 16);
    RECT r{2, 2, 8, 7};
    ASSERT_TRUE(DrawEdge(canvas.dc, &r, EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST));
    // A raised edge is two rings of one pixel, and BF_ADJUST shrinks the rectangle by both: {2, 2,
    // 8, 7} becomes {4, 4, 6, 5}, the two face pixels in the middle.
    EXPECT_TRUE(SameRect(r, {4, 4, 6, 5}));
    auto colour = [](int index) {
        const COLORREF c = GetSysColor(index);
        return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    };
    // Outer ring: light top and left, dark bottom and right (which take the
    // corners they share); the inner ring likewise; then the face.
    for (int y = 2; y < 7; y++)
        for (int x = 2; x < 8; x++) {
            uint32_t expected;
            // The order of the branches settles the corners. Pixel (7, 2) lies on the top row and
            // the right column and must be dark, so right and bottom are tested before left and
            // top, for the outer ring and again for the inner one.
            if (x == 7 || y == 6)
                expected = colour(COLOR_3DDKSHADOW);
            else if (x == 2 || y == 2)
                expected = colour(COLOR_3DLIGHT);
            else if (x == 6 || y == 5)
                expected = colour(COLOR_3DSHADOW);
            else if (x == 3 || y == 3)
                expected = colour(COLOR_3DHIGHLIGHT);
            else
                expected = colour(COLOR_3DFACE);
            EXPECT_EQ(canvas.At(x, y), expected) << x << "," << y;
        }
    // A filled triangle: every pixel whose centre lies inside, plus the outline.
    PixelSheet tri(16, 16);
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
    // A null pen draws no line, so the fill alone decides which pixels change.
    HPEN pen = CreatePen(PS_NULL, 0, 0);
    HGDIOBJ oldBrush = SelectObject(tri.dc, brush), oldPen = SelectObject(tri.dc, pen);
    const POINT points[] = {{1, 1}, {13, 4}, {5, 14}}; // no pixel centre on an edge
    ASSERT_TRUE(Polygon(tri.dc, points, 3));
    // The cross product of the edge with the vector to the point. With y growing downwards and the
    // corners in this order it is positive on the inner side of all three edges; pixel (6, 6),
    // centre (6.5, 6.5), gives 49.5, 45 and 49.5 and is inside. Reversing the corners would flip
    // the signs.
    auto side = [](POINT a, POINT b, double x, double y) { return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x); };
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            const double cx = x + 0.5, cy = y + 0.5;
            const bool inside = side(points[0], points[1], cx, cy) > 0 && side(points[1], points[2], cx, cy) > 0 &&
                                side(points[2], points[0], cx, cy) > 0;
            EXPECT_EQ(tri.At(x, y), inside ? 0x0000FFu : 0xFFFFFFu) << x << "," << y;
        }
    // Brush and pen are selected out first, since GDI objects must not be deleted while a DC uses
    // them.
    SelectObject(tri.dc, oldBrush);
    SelectObject(tri.dc, oldPen);
    DeleteObject(brush);
    DeleteObject(pen);
}

// Windows of a solid colour: their class background, painted by default.
HWND SolidWindow(const char *cls, COLORREF colour, DWORD exStyle, int x, int y, int w, int h, HWND parent = nullptr,
                 DWORD style = 0)
{
    WNDCLASSA c{};
    c.lpfnWndProc = DefWindowProcA;
    // The brush passes to the class when it is registered, so it is not deleted here.
    // DefWindowProcA fills the window with it on WM_ERASEBKGND.
    c.hbrBackground = CreateSolidBrush(colour);
    c.lpszClassName = cls;
    // A name registered before keeps its first brush, and the new colour would be lost. That is
    // why callers use a new class name for each colour and for each turn of a loop.
    RegisterClassA(&c);
    // With a parent the window is a child placed in the parent's client area; without one it is a
    // popup placed on the screen.
    return CreateWindowExA(exStyle, cls, "", (parent ? WS_CHILD : WS_POPUP) | WS_VISIBLE | style, x, y, w, h, parent,
                           nullptr, nullptr, nullptr);
}

TEST_F(Dialogs, ALayeredWindowAtHalfAlphaBlendsOverTheWindowBelow)
{
    HWND below = SolidWindow("Below", RGB(255, 0, 0), 0, 10, 10, 100, 60);
    HWND above = SolidWindow("Above", RGB(0, 0, 250), WS_EX_LAYERED, 60, 40, 100, 60);
    ASSERT_TRUE(SetLayeredWindowAttributes(above, 0, 128, LWA_ALPHA));
    simdesktop::PumpUntilIdle();
    const simdesktop::Image screen = simdesktop::Capture();
    ASSERT_EQ(screen.width, 320);
    auto blend = [](uint32_t s, uint32_t d) {
        uint32_t out = 0;
        // Each channel is weighted 128 to 127 and rounded to the nearest. Blue is (250 * 128 +
        // 127) / 255 = 125, or 0x7D, and red (255 * 127 + 127) / 255 = 127, or 0x7F.
        for (int shift = 0; shift < 24; shift += 8)
            out |= ((((s >> shift) & 0xFF) * 128 + ((d >> shift) & 0xFF) * 127 + 127) / 255) << shift;
        return out;
    };
    // The lower window covers x 10 to 110 and y 10 to 70, the upper one x 60 to 160 and y 40 to
    // 100, so the four points fall in one, both, the other and neither.
    EXPECT_EQ(screen.At(20, 20), 0xFF0000u);                     // below only
    EXPECT_EQ(screen.At(80, 50), blend(0x0000FA, 0xFF0000));     // both: 0x7F007D
    EXPECT_EQ(screen.At(150, 90), blend(0x0000FA, 0x000000));    // above over the empty screen
    EXPECT_EQ(screen.At(5, 5), 0x000000u);                       // neither
    // Written as PNG, the capture reads back equal through libpng.
    const std::string path = sim::sandbox::HostPath("C:\\capture.png");
    // The simulated drive's folder on the host may not exist yet, so it is made before the file is
    // written.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(simdesktop::WritePng(screen, path.c_str()));
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(sim::ReadPng(path.c_str(), w, h, rgba));
    ASSERT_EQ(w, 320u);
    ASSERT_EQ(h, 240u);
    // Both buffers run row by row from the top without padding, so pixel i is at byte i * 4. Alpha
    // is left out, as the capture has none to compare.
    for (size_t i = 0; i < screen.pixels.size(); i++) {
        const uint32_t p = screen.pixels[i];
        ASSERT_EQ(rgba[i * 4], (p >> 16) & 0xFF) << i;
        ASSERT_EQ(rgba[i * 4 + 1], (p >> 8) & 0xFF) << i;
        ASSERT_EQ(rgba[i * 4 + 2], p & 0xFF) << i;
    }
    DestroyWindow(above);
    DestroyWindow(below);
}

TEST_F(Dialogs, AnEightBitScreenShowsItsRealisedPaletteAndDeeperModesTheirDepth)
{
    simdesktop::SetScreenSize(64, 32, 8);
    HDC screenDc = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(screenDc, BITSPIXEL), 8);
    EXPECT_TRUE(GetDeviceCaps(screenDc, RASTERCAPS) & RC_PALETTE);
    PALETTEENTRY system[256];
    ASSERT_EQ(GetSystemPaletteEntries(screenDc, 0, 256, system), 256u);
    auto rgb = [](const PALETTEENTRY &e) { return (uint32_t(e.peRed) << 16) | (uint32_t(e.peGreen) << 8) | e.peBlue; };
    EXPECT_EQ(rgb(system[0]), 0x000000u);
    EXPECT_EQ(rgb(system[7]), 0xC0C0C0u);
    EXPECT_EQ(rgb(system[249]), 0xFF0000u);
    EXPECT_EQ(rgb(system[255]), 0xFFFFFFu);
    // The nearest of the twenty static colours, by the test's own search.
    auto nearestStatic = [&](uint32_t c) {
        uint32_t best = 0;
        long bestDistance = -1;
        for (int i = 0; i < 256; i++) {
            // Keeps entries 0 to 9 and 246 to 255, the system's twenty fixed colours; the 236
            // between them are free for palettes to claim.
            if (i >= 10 && i < 246)
                continue;
            const long dr = long(system[i].peRed) - long(c >> 16), dg = long(system[i].peGreen) - long((c >> 8) & 0xFF),
                       db = long(system[i].peBlue) - long(c & 0xFF);
            const long d = dr * dr + dg * dg + db * db;
            // A negative distance means nothing has been found yet. Between equally near colours
            // the strict comparison keeps the lower index.
            if (bestDistance < 0 || d < bestDistance)
                best = rgb(system[i]), bestDistance = d;
        }
        return best;
    };
    HWND left = SolidWindow("PaletteLeft", RGB(10, 200, 30), 0, 0, 0, 32, 32);
    HWND right = SolidWindow("PaletteRight", RGB(200, 100, 50), 0, 32, 0, 32, 32);
    simdesktop::PumpUntilIdle();
    simdesktop::Image shown = simdesktop::Capture();
    EXPECT_EQ(shown.At(5, 5), nearestStatic(0x0AC81E));
    EXPECT_EQ(shown.At(40, 5), nearestStatic(0xC86432));
    // Realised in the foreground, the window's palette takes free entries.
    alignas(4) uint8_t bytes[sizeof(LOGPALETTE) + 250 * sizeof(PALETTEENTRY)] = {};
    // LOGPALETTE declares one entry and the rest follow it in memory, hence the byte buffer with
    // room for 250 more. CreatePalette copies the entries, so the same buffer is filled again for
    // the second palette.
    auto *logical = reinterpret_cast<LOGPALETTE *>(bytes);
    logical->palVersion = 0x300;
    logical->palNumEntries = 2;
    logical->palPalEntry[0] = {10, 200, 30, 0};
    logical->palPalEntry[1] = {200, 100, 50, 0};
    HPALETTE two = CreatePalette(logical);
    logical->palNumEntries = 250;
    for (int i = 0; i < 250; i++)
        logical->palPalEntry[i] = {BYTE(i), BYTE(255 - i), 77, 0};
    HPALETTE many = CreatePalette(logical);
    HDC dc = GetDC(left);
    SelectPalette(dc, two, FALSE);
    // The answer counts the system entries that changed. The two colours go to the first free
    // ones, 10 and 11, and asking again changes nothing.
    EXPECT_EQ(RealizePalette(dc), 2u);
    EXPECT_EQ(RealizePalette(dc), 0u); // both shown already
    GetSystemPaletteEntries(screenDc, 0, 256, system);
    EXPECT_EQ(rgb(system[10]), 0x0AC81Eu);
    EXPECT_EQ(rgb(system[11]), 0xC86432u);
    // There is no pump since the palette was realised, so the exact colours appear without either
    // window painting again. The right window gains too, although the left one's DC did the
    // realising, because the palette belongs to the whole screen.
    shown = simdesktop::Capture();
    EXPECT_EQ(shown.At(5, 5), 0x0AC81Eu);
    EXPECT_EQ(shown.At(40, 5), 0xC86432u);
    // A background palette takes only what is left; the foreground one frees it again.
    HDC other = GetDC(right);
    SelectPalette(other, many, TRUE);
    // All 250 entries are new, but of the 236 free places the foreground palette holds two, so 234
    // are taken and the rest must do with the nearest match. Entry 12 gets the first colour, (0,
    // 255, 77).
    EXPECT_EQ(RealizePalette(other), 236u - 2u);
    GetSystemPaletteEntries(screenDc, 0, 256, system);
    EXPECT_EQ(rgb(system[10]), 0x0AC81Eu);
    EXPECT_EQ(rgb(system[12]), 0x00FF4Du);
    // Gives 0 although the system palette changes: the answer covers this palette's own entries,
    // while those the background palette had taken are dropped, so entry 12 is black again.
    EXPECT_EQ(RealizePalette(dc), 0u); // its own two stay where they are
    GetSystemPaletteEntries(screenDc, 0, 256, system);
    EXPECT_EQ(rgb(system[11]), 0xC86432u);
    EXPECT_EQ(rgb(system[12]), 0x000000u);

    ReleaseDC(right, other);
    ReleaseDC(left, dc);

    // Palette indexes as a DIB's colours: entries of the DC's palette, an
    // index past its end taking the first.
    struct {
        BITMAPINFOHEADER header;
        // With DIB_PAL_COLORS the colour table holds 16-bit indexes into the DC's palette in place
        // of colours. Three are in use, as biClrUsed says. The 9 is past the end of the two-entry
        // palette on purpose.
        WORD indexes[4];
    } info{{sizeof(BITMAPINFOHEADER), 3, -1, 1, 8, BI_RGB, 0, 0, 0, 3, 0}, {1, 0, 9, 0}};
    auto *asInfo = reinterpret_cast<BITMAPINFO *>(&info);
    {
        // The inner block deletes this sheet's DC, into which 'two' is selected, before 'two'
        // itself is deleted at the end.
        PixelSheet sheet(4, 1);
        SelectPalette(sheet.dc, two, FALSE);
        uint8_t *bits = nullptr;
        HBITMAP dib = CreateDIBSection(sheet.dc, asInfo, DIB_PAL_COLORS, reinterpret_cast<void **>(&bits), nullptr, 0);
        ASSERT_NE(dib, nullptr);
        // Each pixel goes through two tables: byte 0 picks indexes[0] = 1, which is palette entry
        // 1, (200, 100, 50). Byte 2 picks index 9, past the end, and so entry 0.
        bits[0] = 0, bits[1] = 1, bits[2] = 2;
        HDC memory = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(memory, dib);
        EXPECT_EQ(GetPixel(memory, 0, 0), RGB(200, 100, 50));
        EXPECT_EQ(GetPixel(memory, 1, 0), RGB(10, 200, 30));
        EXPECT_EQ(GetPixel(memory, 2, 0), RGB(10, 200, 30));
        SelectObject(memory, old);
        DeleteDC(memory);
        DeleteObject(dib);
        // Three one-byte pixels padded to the 4-byte row a DIB requires. The answer 1 of
        // StretchDIBits is the number of rows, not pixels.
        const uint8_t row[4] = {1, 0, 2, 0};
        EXPECT_EQ(StretchDIBits(sheet.dc, 0, 0, 3, 1, 0, 0, 3, 1, row, asInfo, DIB_PAL_COLORS, SRCCOPY), 1);
        EXPECT_EQ(sheet.bits[0], 0x0AC81Eu);
        EXPECT_EQ(sheet.bits[1], 0xC86432u);
        EXPECT_EQ(sheet.bits[2], 0x0AC81Eu);
        // Without a DC there is no palette to look the indexes up in, so the call fails. The one
        // below has a DC but a usage value that is neither of the two defined ones.
        EXPECT_EQ(CreateDIBSection(nullptr, asInfo, DIB_PAL_COLORS, nullptr, nullptr, 0), nullptr);
        EXPECT_EQ(CreateDIBSection(sheet.dc, asInfo, 2, nullptr, nullptr, 0), nullptr);
    }

    // A committed mode of 16 bits: the screen takes its size and shows 5-6-5.
    simwin32::NotifyDisplayChange(16, 80, 40);
    EXPECT_EQ(simdesktop::ScreenBitsPerPixel(), 16);
    shown = simdesktop::Capture();
    EXPECT_EQ(shown.width, 80);
    // Widens a 5- or 6-bit channel by repeating its top bits below, so that full stays 255. Here
    // 10 becomes 1 and then 8, 200 becomes 50 and then 203, and 30 becomes 3 and then 24:
    // 0x08CB18.
    auto widen = [](uint32_t v, int bits) { return (v << (8 - bits)) | (v >> (2 * bits - 8)); };
    EXPECT_EQ(shown.At(5, 5), (widen(10 >> 3, 5) << 16) | (widen(200 >> 2, 6) << 8) | widen(30 >> 3, 5));
    // A 16-bit screen has no palette, so there are no entries to read and nothing to realise.
    EXPECT_EQ(GetSystemPaletteEntries(screenDc, 0, 256, system), 0u);
    EXPECT_EQ(RealizePalette(screenDc), 0u);
    DestroyWindow(left);
    DestroyWindow(right);
    DeleteObject(two);
    DeleteObject(many);
    ReleaseDC(nullptr, screenDc);
}

TEST_F(Dialogs, AChildsWindowRegionClipsItsDrawingAndItsHits)
{
    for (bool clip : {false, true}) {
        HWND parent = SolidWindow(clip ? "RegionParentClip" : "RegionParent", RGB(255, 0, 0), 0, 0, 0, 100, 100,
                                  nullptr, clip ? WS_CLIPCHILDREN : 0);
        HWND child = SolidWindow(clip ? "RegionChildClip" : "RegionChild", RGB(0, 0, 255), 0, 10, 10, 40, 40, parent);
        // The region counts from the child's own corner, so it covers x 10 to 30 of the parent.
        // The system owns it after the call, and it must not be deleted here.
        SetWindowRgn(child, CreateRectRgn(0, 0, 20, 40), TRUE); // its left half
        simdesktop::PumpUntilIdle();
        simdesktop::Image shown = simdesktop::Capture(parent);
        EXPECT_EQ(shown.At(15, 20), 0x0000FFu) << clip;
        EXPECT_EQ(shown.At(40, 20), 0xFF0000u) << clip; // the child's right half shows its parent
        // The child's own drawing stays inside its region.
        HDC dc = GetDC(child);
        RECT all{0, 0, 40, 40};
        // Fills the child's whole rectangle. What stays red at (40, 20) proves that the region cut
        // the drawing, not the rectangle asked for.
        FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
        ReleaseDC(child, dc);
        shown = simdesktop::Capture(parent);
        EXPECT_EQ(shown.At(40, 20), 0xFF0000u) << clip;
        EXPECT_EQ(shown.At(15, 20), ScreenColour(COLOR_WINDOW)) << clip;
        // With WS_CLIPCHILDREN the parent paints round the region only.
        dc = GetDC(parent);
        RECT whole{0, 0, 100, 100};
        HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
        FillRect(dc, &whole, green);
        DeleteObject(green);
        ReleaseDC(parent, dc);
        shown = simdesktop::Capture(parent);
        EXPECT_EQ(shown.At(40, 20), 0x00FF00u) << clip;
        // Without WS_CLIPCHILDREN the parent's green goes over the child as well; with it just the
        // part the region leaves open turns green.
        EXPECT_EQ(shown.At(15, 20), clip ? ScreenColour(COLOR_WINDOW) : 0x00FF00u) << clip;
        // Hit testing follows the region too: (40, 20) is inside the child's rectangle but outside
        // its region, so the parent answers.
        EXPECT_EQ(WindowFromPoint({15, 20}), child);
        EXPECT_EQ(WindowFromPoint({40, 20}), parent);
        DestroyWindow(parent);
    }
}

BOOL CALLBACK ListMonitor(HMONITOR monitor, HDC, LPRECT r, LPARAM data)
{
    // The rectangle is copied, as the pointer is good just for the length of the callback. TRUE
    // asks for the next monitor; FALSE would end the listing.
    reinterpret_cast<std::vector<std::pair<HMONITOR, RECT>> *>(data)->push_back({monitor, *r});
    return TRUE;
}

TEST_F(Dialogs, TheScreenSpansTheDisplaysAtTheirPlaces)
{
    simwin32::DisplayDevice primary, second;
    primary.deviceName = "\\\\.\\DISPLAY1";
    primary.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE;
    second.deviceName = "\\\\.\\DISPLAY2";
    second.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    // A made-up handle value. It is never drawn through before CreateDCA returns it for the
    // display's name, and the comparison there shows that the right display was found.
    second.dc = reinterpret_cast<HDC>(0x7702);
    simwin32::SetDisplayDevices({primary, second});
    simwin32::DisplayMode mode;
    mode.width = 320, mode.height = 240;
    simwin32::SetDisplayMode(mode);
    simwin32::SetOtherDisplays({{"\\\\.\\DISPLAY2", 320, 0, 160, 120}, {"\\\\.\\DISPLAY3", -100, 40, 100, 80}});
    simdesktop::SetScreenSize(320, 240);
    const RECT v = simdesktop::VirtualScreen();
    // The smallest box round all three displays: x from -100 on the third to 480 on the second,
    // and y from 0 to 240 on the primary. Its width is 580.
    EXPECT_TRUE(SameRect(v, {-100, 0, 480, 240}));
    EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), -100);
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 580);
    EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 240);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 320);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 3);
    // The monitors, primary first, each with its place and name.
    std::vector<std::pair<HMONITOR, RECT>> monitors;
    ASSERT_TRUE(EnumDisplayMonitors(nullptr, nullptr, ListMonitor, reinterpret_cast<LPARAM>(&monitors)));
    ASSERT_EQ(monitors.size(), 3u);
    EXPECT_TRUE(SameRect(monitors[1].second, {320, 0, 480, 120}));
    EXPECT_TRUE(SameRect(monitors[2].second, {-100, 40, 0, 120}));
    MONITORINFOEXA info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoA(monitors[1].first, &info));
    EXPECT_STREQ(info.szDevice, "\\\\.\\DISPLAY2");
    EXPECT_EQ(info.dwFlags, 0u);
    EXPECT_EQ(MonitorFromPoint({400, 50}, MONITOR_DEFAULTTONULL), monitors[1].first);
    // The second display ends at y 120, so this point is in the bounding box but on no monitor.
    // The three flags then give none, the closest and the primary.
    EXPECT_EQ(MonitorFromPoint({470, 130}, MONITOR_DEFAULTTONULL), nullptr);
    EXPECT_EQ(MonitorFromPoint({470, 130}, MONITOR_DEFAULTTONEAREST), monitors[1].first);
    EXPECT_EQ(MonitorFromPoint({470, 130}, MONITOR_DEFAULTTOPRIMARY), monitors[0].first);
    EXPECT_FALSE(GetMonitorInfoA(reinterpret_cast<HMONITOR>(uintptr_t(monitors[2].first) + 4), &info));
    monitors.clear();
    const RECT clip{300, 0, 340, 10};
    // With a clipping rectangle the callback gets the displays it touches, each with the overlap
    // in place of its full area. The third display lies left of x 300 and drops out.
    EnumDisplayMonitors(nullptr, &clip, ListMonitor, reinterpret_cast<LPARAM>(&monitors));
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_TRUE(SameRect(monitors[1].second, {320, 0, 340, 10}));

    // Windows and the screen's DC in virtual coordinates; each display's part.
    HWND right = SolidWindow("OnSecond", RGB(255, 0, 0), 0, 330, 10, 50, 50);
    HWND left = SolidWindow("OnThird", RGB(0, 0, 255), 0, -90, 50, 30, 30);
    EXPECT_EQ(MonitorFromWindow(right, MONITOR_DEFAULTTONULL), MonitorFromPoint({400, 50}, MONITOR_DEFAULTTONULL));
    simdesktop::PumpUntilIdle();
    HDC screen = GetDC(nullptr);
    // This is the third display's top left corner in virtual coordinates, so a negative x has to
    // work on the screen's DC.
    const RECT corner{-100, 40, -94, 46};
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    FillRect(screen, &corner, green);
    DeleteObject(green);
    ReleaseDC(nullptr, screen);
    // The second display's own DC draws from its corner and only on it.
    HDC own = CreateDCA(nullptr, "\\\\.\\DISPLAY2", nullptr, nullptr);
    ASSERT_EQ(own, second.dc);
    EXPECT_EQ(GetDeviceCaps(own, HORZRES), 160);
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    // Both rectangles count from the second display's corner and hang over its edges. 'mark' is
    // cut to y 0 to 5 and x 150 to 160, and 'low' ends at y 120.
    const RECT mark{150, -10, 170, 5}, low{0, 110, 10, 130};
    FillRect(own, &mark, white);
    FillRect(own, &low, white);
    DeleteObject(white);
    DeleteDC(own);
    const simdesktop::Image secondPart = simdesktop::CaptureDisplay(1), third = simdesktop::CaptureDisplay(2);
    ASSERT_EQ(secondPart.width, 160);
    ASSERT_EQ(third.height, 80);
    EXPECT_EQ(secondPart.At(15, 15), 0xFF0000u);
    EXPECT_EQ(secondPart.At(5, 5), 0u);
    EXPECT_EQ(secondPart.At(155, 2), 0xFFFFFFu);
    EXPECT_EQ(secondPart.At(5, 115), 0xFFFFFFu);
    // A capture of the whole screen starts at virtual x -100, so 100 is added to each x: display x
    // 5 is 320 + 100 + 5. At y 125 an uncut 'low' would have been white.
    EXPECT_EQ(simdesktop::Capture().At(320 + 100 + 5, 125), 0u); // nothing below its bottom edge
    EXPECT_EQ(third.At(12, 12), 0x0000FFu);
    EXPECT_EQ(third.At(2, 2), 0x00FF00u);
    EXPECT_EQ(simdesktop::Capture().At(330 + 100 + 15, 25), 0xFF0000u);
    // Displays count from 0, so 3 is past the last and gives an empty image.
    EXPECT_EQ(simdesktop::CaptureDisplay(3).width, 0);
    DestroyWindow(right);
    DestroyWindow(left);
    // TearDown calls simdesktop alone. The displays set up through simwin32 are put back here, or
    // later tests would find three monitors.
    simwin32::SetOtherDisplays({});
    simwin32::SetDisplayDevices({});
    simwin32::SetDisplayMode(simwin32::DisplayMode{});
}

// Counts paints and erases, and records the last rcPaint.
int g_paints = 0, g_erases = 0;
// Shared by PaintRecorder and WholePainter, so it holds the box of whichever painted last.
RECT g_paintRect{};
LRESULT CALLBACK PaintRecorder(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_ERASEBKGND)
        g_erases++;
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        // BeginPaint sends WM_ERASEBKGND when an erase is due, so g_erases grows inside this call.
        // It also clears the update region; without it WM_PAINT would keep coming back.
        BeginPaint(hwnd, &ps);
        g_paints++;
        g_paintRect = ps.rcPaint;
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(Dialogs, InvalidationPaintsTheUpdateBoxAndChildrenClipTheirParent)
{
    HWND top = TestPopup("Recorder", PaintRecorder, "", {0, 0, 100, 100}, WS_VISIBLE, CreateSolidBrush(RGB(0, 255, 0)));
    ASSERT_NE(top, nullptr);
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(g_paints, 1);
    EXPECT_TRUE(SameRect(g_paintRect, {0, 0, 100, 100}));
    g_paints = g_erases = 0;
    RECT a{10, 10, 20, 20}, b{50, 5, 60, 30};
    InvalidateRect(top, &a, FALSE);
    InvalidateRect(top, &b, FALSE);
    RECT update;
    EXPECT_TRUE(GetUpdateRect(top, &update, FALSE));
    // The box round both rectangles: the left, right and bottom edges lie 10, 60 and 30 along, and
    // the top is the 5 of 'b'. One WM_PAINT then serves both, and FALSE in both calls means no
    // erase.
    EXPECT_TRUE(SameRect(update, {10, 5, 60, 30}));
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(g_paints, 1);
    EXPECT_EQ(g_erases, 0);
    EXPECT_TRUE(SameRect(g_paintRect, {10, 5, 60, 30}));
    InvalidateRect(top, nullptr, TRUE);
    // UpdateWindow sends WM_PAINT straight to the procedure, so the count has grown before
    // anything is pumped.
    UpdateWindow(top);
    EXPECT_EQ(g_paints, 2);
    EXPECT_EQ(g_erases, 1);
    EXPECT_FALSE(GetUpdateRect(top, nullptr, FALSE));

    // A parent without WS_CLIPCHILDREN paints over its child's pixels; with it, not.
    for (bool clip : {false, true}) {
        HWND parent = SolidWindow(clip ? "ClipParent" : "PlainParent", RGB(255, 0, 0), 0, 150, 0, 100, 100, nullptr,
                                  clip ? WS_CLIPCHILDREN : 0);
        HWND child = SolidWindow(clip ? "ClipChild" : "PlainChild", RGB(0, 0, 255), 0, 20, 20, 30, 30, parent);
        simdesktop::PumpUntilIdle();
        EXPECT_EQ(simdesktop::Capture().At(150 + 30, 30), 0x0000FFu) << clip;
        // The parent alone repaints.
        HDC dc = GetDC(parent);
        RECT all{0, 0, 100, 100};
        // Takes the brush back from the class, so the fill uses the same red the window was first
        // erased with.
        FillRect(dc, &all, reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(GetClassLongA(parent, GCL_HBRBACKGROUND))));
        ReleaseDC(parent, dc);
        // The sample at (180, 30) lies 30 pixels into the parent and so inside the child at 20 to
        // 50. Capturing the child gives the same answer, as it shows what is on the screen there
        // and not a separate picture of the child.
        EXPECT_EQ(simdesktop::Capture().At(150 + 30, 30), clip ? 0x0000FFu : 0xFF0000u) << clip;
        EXPECT_EQ(simdesktop::Capture(child).At(0, 0), clip ? 0x0000FFu : 0xFF0000u) << clip;
        DestroyWindow(parent);
    }
    // A child under WS_CLIPSIBLINGS draws nowhere its sibling above covers.
    HWND holder = SolidWindow("SiblingHolder", RGB(0, 0, 0), 0, 0, 120, 100, 100);
    HWND upper = SolidWindow("UpperSibling", RGB(0, 0, 255), 0, 0, 0, 30, 30, holder);
    HWND lower = SolidWindow("LowerSibling", RGB(255, 0, 0), 0, 20, 20, 30, 30, holder, WS_CLIPSIBLINGS);
    simdesktop::PumpUntilIdle();
    // Makes sure the upper sibling is in front before the lower one draws. They share the square
    // from 20 to 30, where (25, 25) must stay blue, while (40, 40) belongs to the lower one alone.
    SetWindowPos(upper, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    HDC dc = GetDC(lower);
    RECT all{0, 0, 30, 30};
    FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
    ReleaseDC(lower, dc);
    const simdesktop::Image siblings = simdesktop::Capture(holder);
    EXPECT_EQ(siblings.At(25, 25), 0x0000FFu); // the upper sibling's, kept
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    EXPECT_EQ(siblings.At(40, 40),
              (uint32_t(GetRValue(window)) << 16) | (uint32_t(GetGValue(window)) << 8) | GetBValue(window));
    DestroyWindow(holder);
    DestroyWindow(top);
}

// Paints its whole client area in the colour of the moment.
COLORREF g_fill = 0;
LRESULT CALLBACK WholePainter(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        g_paintRect = ps.rcPaint;
        HBRUSH brush = CreateSolidBrush(g_fill);
        RECT all;
        GetClientRect(hwnd, &all);
        // Fills the whole client area on purpose, whatever the update box is. The DC from
        // BeginPaint is clipped to the update region, so just the invalidated pixels take the new
        // colour and show the region.
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(Dialogs, UpdateRegionsClipThePaintToWhatWasInvalidated)
{
    // Set before the window exists, so the first paint makes it red all over. Each later change of
    // g_fill marks what was painted since.
    g_fill = RGB(255, 0, 0);
    HWND w = TestPopup("WholePainter", WholePainter, "", {0, 0, 100, 100}, WS_VISIBLE);
    ASSERT_NE(w, nullptr);
    simdesktop::PumpUntilIdle();
    // Two apart: the paint's box spans both, its pixels only them.
    const RECT a{10, 10, 20, 20}, b{60, 60, 70, 70};
    InvalidateRect(w, &a, FALSE);
    InvalidateRect(w, &b, FALSE);
    // GetUpdateRgn fills a region that already exists, so an empty one is made first. 'expected'
    // becomes the union of both squares and is used again further down.
    HRGN update = CreateRectRgn(0, 0, 0, 0), expected = CreateRectRgn(a.left, a.top, a.right, a.bottom);
    HRGN second = CreateRectRgn(b.left, b.top, b.right, b.bottom);
    CombineRgn(expected, expected, second, RGN_OR);
    EXPECT_EQ(GetUpdateRgn(w, update, FALSE), COMPLEXREGION);
    EXPECT_TRUE(EqualRgn(update, expected));
    g_fill = RGB(0, 255, 0);
    simdesktop::PumpUntilIdle();
    EXPECT_TRUE(SameRect(g_paintRect, {10, 10, 70, 70}));
    simdesktop::Image pixels = simdesktop::Capture(w);
    EXPECT_EQ(pixels.At(15, 15), 0x00FF00u);
    EXPECT_EQ(pixels.At(65, 65), 0x00FF00u);
    // (40, 40) and (15, 65) are inside the paint's box of {10, 10, 70, 70} but in neither square,
    // so they keep the old red.
    EXPECT_EQ(pixels.At(40, 40), 0xFF0000u);
    EXPECT_EQ(pixels.At(15, 65), 0xFF0000u);
    EXPECT_EQ(GetUpdateRgn(w, update, FALSE), NULLREGION);
    // Validating part of the region leaves the rest; a region in and out.
    const RECT all{0, 0, 50, 50}, top{0, 0, 50, 25};
    InvalidateRect(w, &all, FALSE);
    ValidateRect(w, &top);
    RECT left{};
    EXPECT_TRUE(GetUpdateRect(w, &left, FALSE));
    // The 50 by 50 square less its upper 25 rows leaves one rectangle, which is why the region is
    // reported as SIMPLEREGION afterwards.
    EXPECT_TRUE(SameRect(left, {0, 25, 50, 50}));
    ValidateRgn(w, second); // outside what waits: nothing changes
    EXPECT_EQ(GetUpdateRgn(w, update, FALSE), SIMPLEREGION);
    ValidateRgn(w, nullptr);
    EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
    EXPECT_TRUE(InvalidateRgn(w, expected, FALSE));
    EXPECT_EQ(GetUpdateRgn(w, update, FALSE), COMPLEXREGION);
    EXPECT_TRUE(EqualRgn(update, expected));
    g_fill = RGB(0, 0, 255);
    // Takes the second square out of the waiting region before the paint. The first one turns
    // blue, and the second keeps its earlier green.
    RedrawWindow(w, nullptr, second, RDW_VALIDATE);
    simdesktop::PumpUntilIdle();
    pixels = simdesktop::Capture(w);
    EXPECT_EQ(pixels.At(15, 15), 0x0000FFu);
    EXPECT_EQ(pixels.At(65, 65), 0x00FF00u);
    EXPECT_EQ(GetUpdateRgn(reinterpret_cast<HWND>(0x1234), update, FALSE), ERROR);
    DeleteObject(update);
    DeleteObject(expected);
    DeleteObject(second);
    DestroyWindow(w);
}

} // namespace

namespace
{

std::vector<std::pair<WPARAM, LPARAM>> g_trayCalls;
LRESULT CALLBACK TrayOwner(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The number is the test's own choice and must match uCallbackMessage in the icon's data.
    if (msg == WM_APP + 7)
        g_trayCalls.push_back({wParam, lParam});
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(Dialogs, TrayIconsCopyTheirIconCutTheTipAndPostClicks)
{
    HWND owner = TestPopup("TrayOwner", TrayOwner, "", {0, 0, 10, 10}, 0);
    ASSERT_NE(owner, nullptr);
    HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_APP));
    ASSERT_NE(icon, nullptr);
    // Counted after LoadIconA, so the difference seen later comes from the tray's copy and not
    // from loading.
    const uint32_t icons = simdesktop::IconCount();
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = 3;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = WM_APP + 7;
    data.hIcon = icon;
    std::memset(data.szTip, 'x', sizeof data.szTip); // no terminator: cut at 127
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &data)); // the same window and id again
    EXPECT_EQ(simdesktop::IconCount(), icons + 1);   // the tray's own copy
    // A size the call does not know makes it fail. The entry added before stays as it was, which
    // the list read next confirms.
    data.cbSize = 500;
    EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &data)); // not a record size of the platform
    const auto tray = simdesktop::TrayIcons();
    ASSERT_EQ(tray.size(), 1u);
    EXPECT_EQ(tray[0].tip, std::string(127, 'x'));
    EXPECT_TRUE(tray[0].hasIcon);
    // A click posts (id, mouse message).
    ASSERT_TRUE(simdesktop::ClickTrayIcon(owner, 3, WM_LBUTTONUP));
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(g_trayCalls, (std::vector<std::pair<WPARAM, LPARAM>>{{3, WM_LBUTTONUP}}));
    // The band shows the icon at the bottom right of the screen.
    const RECT place = simdesktop::TrayIconRect(owner, 3);
    EXPECT_EQ(place.bottom, 240);
    EXPECT_GT(place.left, 280);
    const simdesktop::Image screen = simdesktop::Capture();
    const COLORREF face = GetSysColor(COLOR_3DFACE);
    EXPECT_EQ(screen.At(place.left - 2, 230), (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face));
    // The valid size goes back in before the delete, which reads the same record. After that the
    // icon count is back where it started, so the tray's copy is gone.
    data.cbSize = sizeof data;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &data));
    EXPECT_EQ(simdesktop::IconCount(), icons);
    EXPECT_FALSE(simdesktop::ClickTrayIcon(owner, 3, WM_LBUTTONUP));
    DestroyWindow(owner);
}

} // namespace

namespace
{

std::vector<std::pair<HWND, UINT>> g_input; // (window, message) of mouse and key input
LRESULT CALLBACK InputRecorder(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_SYSKEYDOWN:
    case WM_KEYDOWN:
    case WM_CHAR:
        g_input.push_back({hwnd, msg});
        // A key press adds two entries, the message and then a 0 or 1 taken from bit 29 of lParam,
        // so the expected list has pairs for keys and single entries for the rest.
        if (msg == WM_SYSKEYDOWN || msg == WM_KEYDOWN)
            g_input.push_back({hwnd, (lParam >> 29) & 1 ? 1u : 0u}); // the Alt bit
        break;
    case WM_NCHITTEST:
        // Nonzero user data makes a window invisible to the mouse: HTTRANSPARENT tells the system
        // to go on looking among the thread's other windows at that point.
        if (GetWindowLongA(hwnd, GWL_USERDATA))
            return HTTRANSPARENT;
        break;
    default:
        break;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(Dialogs, InputFindsItsWindowAndTheTreeWalks)
{
    // Without CS_DBLCLKS the second press would come as another WM_LBUTTONDOWN. The class is
    // shared by the children, so it holds for them as well.
    HWND top = TestPopup("InputRecorder", InputRecorder, "Top", {0, 0, 200, 100}, WS_VISIBLE, nullptr, CS_DBLCLKS);
    ASSERT_NE(top, nullptr);
    HWND a = CreateWindowExA(0, "InputRecorder", "a", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, top,
                             reinterpret_cast<HMENU>(1), nullptr, nullptr);
    HWND glass = CreateWindowExA(0, "InputRecorder", "glass", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, top,
                                 reinterpret_cast<HMENU>(2), nullptr, nullptr);
    SetWindowLongA(glass, GWL_USERDATA, 1); // answers HTTRANSPARENT
    // Tree walks and searches.
    EXPECT_EQ(GetWindow(top, GW_CHILD), a);
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), glass);
    EXPECT_EQ(GetWindow(glass, GW_HWNDNEXT), nullptr);
    EXPECT_EQ(FindWindowExA(top, nullptr, "INPUTRECORDER", "glass"), glass);
    // The search begins after 'a' among the children, so with no class or title given it returns
    // the next sibling.
    EXPECT_EQ(FindWindowExA(top, a, nullptr, nullptr), glass);
    EXPECT_EQ(FindWindowA("inputrecorder", "Top"), top);
    EXPECT_EQ(RealChildWindowFromPoint(top, POINT{20, 20}), a);
    EXPECT_EQ(RegisterWindowMessageA("QxUtilNotifyMsg"), RegisterWindowMessageA("qxutilnotifymsg"));
    EXPECT_GE(RegisterWindowMessageA("QxUtilNotifyMsg"), 0xC000u);
    // Deferred placement lands at the end, in order.
    HDWP set = BeginDeferWindowPos(2);
    // The call may return a different handle, so the result replaces the old one. Nothing moves
    // until EndDeferWindowPos, as the rectangle read in between shows.
    set = DeferWindowPos(set, a, nullptr, 5, 5, 40, 40, SWP_NOZORDER);
    ASSERT_NE(set, nullptr);
    RECT before;
    GetWindowRect(a, &before);
    EXPECT_EQ(before.left, 10);
    ASSERT_TRUE(EndDeferWindowPos(set));
    RECT after;
    GetWindowRect(a, &after);
    EXPECT_TRUE(SameRect(after, {5, 5, 45, 45}));
    EXPECT_FALSE(EndDeferWindowPos(set)); // the set is gone
    // The transparent child passes the press to the one below; two presses
    // in time make a double click; Alt marks its key with bit 29.
    g_input.clear();
    simdesktop::MouseDown(20, 20);
    simdesktop::MouseUp(20, 20);
    simdesktop::MouseDown(20, 20);
    simdesktop::MouseUp(20, 20);
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(GetActiveWindow(), top);
    // Keys go to the focused window, not to the one under the mouse, so the focus is set before
    // typing.
    SetFocus(a);
    simdesktop::Key(VK_MENU, true);
    simdesktop::TypeKey('K');
    simdesktop::Key(VK_MENU, false);
    simdesktop::TypeKey('K', 'k');
    simdesktop::PumpUntilIdle();
    // Alt itself arrives as the first WM_SYSKEYDOWN and the K typed under it as the second, both
    // with the bit set. The plain K gives WM_KEYDOWN with the bit clear and then its character.
    const std::vector<std::pair<HWND, UINT>> expected{
        {a, WM_LBUTTONDOWN}, {a, WM_LBUTTONDBLCLK}, {a, WM_SYSKEYDOWN}, {a, 1}, {a, WM_SYSKEYDOWN}, {a, 1},
        {a, WM_KEYDOWN},     {a, 0},                {a, WM_CHAR}};
    EXPECT_EQ(g_input, expected);
    EXPECT_EQ(GetFocus(), a);
    // A press 600 ms after the last is a new single press.
    simdesktop::MouseDown(20, 20);
    simdesktop::MouseUp(20, 20);
    // Moves the simulated clock instead of waiting. Just the last entry is compared, as the press
    // before the pause may still count with the earlier ones.
    simdesktop::Advance(600);
    simdesktop::MouseDown(20, 20);
    simdesktop::MouseUp(20, 20);
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(g_input.back(), (std::pair<HWND, UINT>{a, WM_LBUTTONDOWN}));
    // A UI-state change asked of one child reaches the whole tree through the top.
    SendMessageA(a, WM_CHANGEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEACCEL | UISF_HIDEFOCUS), 0);
    EXPECT_EQ(SendMessageA(glass, WM_QUERYUISTATE, 0, 0), UISF_HIDEACCEL | UISF_HIDEFOCUS);
    SendMessageA(glass, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEACCEL), 0);
    EXPECT_EQ(SendMessageA(top, WM_QUERYUISTATE, 0, 0), UISF_HIDEFOCUS);
    EXPECT_EQ(SendMessageA(a, WM_QUERYUISTATE, 0, 0), UISF_HIDEFOCUS);
    DestroyWindow(top);
}

} // namespace

namespace
{

std::vector<UINT> g_drawnItems; // CtlID of every WM_DRAWITEM
// Belongs to the test, which creates it before the dialog and deletes it after. The dialog merely
// lends it out while painting.
HBRUSH g_staticBrush = nullptr;
INT_PTR CALLBACK DrawingProc(HWND, UINT msg, WPARAM, LPARAM lParam)
{
    if (msg == WM_DRAWITEM) {
        const auto *item = reinterpret_cast<const DRAWITEMSTRUCT *>(lParam);
        // Just buttons are recorded, but whatever item arrives is filled, so the test can tell
        // both that the message came and that its drawing reached the screen.
        if (item->CtlType == ODT_BUTTON)
            g_drawnItems.push_back(item->CtlID);
        FillRect(item->hDC, &item->rcItem, GetSysColorBrush(COLOR_HIGHLIGHT));
        return TRUE;
    }
    // Here the return value is not a yes or no but the brush the static fills its background with,
    // passed back as an integer.
    if (msg == WM_CTLCOLORSTATIC)
        return reinterpret_cast<INT_PTR>(g_staticBrush); // the dialog colours its statics
    return msg == WM_INITDIALOG;
}

TEST_F(Dialogs, OwnerDrawnButtonsAndColouredStaticsPaintThroughTheirDialog)
{
    g_drawnItems.clear();
    g_staticBrush = CreateSolidBrush(RGB(0, 128, 0));
    HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_SETTINGS), nullptr, DrawingProc, 0);
    ASSERT_NE(dlg, nullptr);
    ShowWindow(dlg, SW_SHOW);
    simdesktop::PumpUntilIdle();
    // A single entry shows two things at once: the owner-drawn button painted once, and no other
    // button asked the dialog to draw it.
    EXPECT_EQ(g_drawnItems, (std::vector<UINT>{IDC_APPLY}));
    // The owner-drawn button shows what the dialog drew; the label the dialog's static colour.
    const simdesktop::Image pixels = simdesktop::Capture(dlg);
    RECT apply = RectIn(GetDlgItem(dlg, IDC_APPLY), dlg);
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    EXPECT_EQ(pixels.At(apply.left + 2, apply.top + 2),
              (uint32_t(GetRValue(highlight)) << 16) | (uint32_t(GetGValue(highlight)) << 8) | GetBValue(highlight));
    HWND label = GetWindow(dlg, GW_CHILD); // "&Name:", the first control
    RECT r = RectIn(label, dlg);
    // The last pixel of the label's rectangle lies clear of the letters, so it shows the
    // background brush: RGB(0, 128, 0).
    EXPECT_EQ(pixels.At(r.right - 1, r.bottom - 1), 0x008000u);
    // The dialog goes first, because its statics paint with the brush deleted next.
    DestroyWindow(dlg);
    DeleteObject(g_staticBrush);
    // A static naming an icon by number shows it.
    HWND notice = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(110), nullptr, DrawingProc, 0);
    ASSERT_NE(notice, nullptr);
    HWND icon = GetWindow(notice, GW_CHILD);
    EXPECT_NE(SendMessageA(icon, STM_GETIMAGE, IMAGE_ICON, 0), 0);
    DestroyWindow(notice);
    // A group box drawn after the control it encloses leaves it showing.
    HWND holder = TestPopup("GroupHolder", DefWindowProcA, "", {0, 0, 120, 80}, WS_VISIBLE,
                            GetSysColorBrush(COLOR_3DFACE));
    CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE | SS_BLACKRECT, 20, 30, 40, 20, holder, nullptr, nullptr,
                    nullptr);
    CreateWindowExA(0, "Button", "Group", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 10, 10, 100, 60, holder, nullptr,
                    nullptr, nullptr);
    simdesktop::PumpUntilIdle();
    const COLORREF dark = GetSysColor(COLOR_3DDKSHADOW);
    // The rectangle covers x 20 to 60 and y 30 to 50, inside the group box made after it. A group
    // box that filled its interior would have painted over (40, 40).
    EXPECT_EQ(simdesktop::Capture(holder).At(40, 40),
              (uint32_t(GetRValue(dark)) << 16) | (uint32_t(GetGValue(dark)) << 8) | GetBValue(dark));
    DestroyWindow(holder);
}

} // namespace
