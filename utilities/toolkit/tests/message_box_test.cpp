// The skinned message box driven by the desktop's steps: button sets and
// their results, Escape, the countdown on the virtual clock with its bar
// read back from the window's pixels, the check box written back, the
// button row's place by Windows release, custom icons and a missing
// template.
#include <cstring>
#include <string>
#include <vector>

#include "message_box.h"
#include "sim/clock.h"
#include "sim/desktop_sim.h"
#include "sim/win32_sim.h"
#include "system.h"
#include "test_files.h"
#include "winuser.h"

namespace
{

RECT InDialog(HWND dialog, int id)
{
    return toolkittest::ItemRectIn(dialog, id);
}

// COLORREF keeps red in its low byte, while the captured image is compared with red on top, so the
// outer bytes change places: 0x00123456 becomes 0x563412.
uint32_t Rgb(COLORREF c)
{
    return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

// The countdown bar's value read from its pixels: the share of its inner
// width filled with the active caption colour, on a row the digits leave free.
int BarValue(HWND dialog, int totalSeconds)
{
    const RECT bar = InDialog(dialog, QXMB_BAR_ID);
    const simdesktop::Image image = simdesktop::Capture(dialog);
    const uint32_t fill = Rgb(GetSysColor(COLOR_ACTIVECAPTION));
    const uint32_t text = Rgb(GetSysColor(COLOR_CAPTIONTEXT));
    // Two pixels on each side are left out as the bar's edge, so the longest run that can be
    // counted is the width less 4.
    const int inner = (bar.right - bar.left) - 4;
    // A row crossed by the digits would break the run of fill early, so the first row without any
    // text-coloured pixel is the one measured.
    for (int y = bar.top + 2; y < bar.bottom - 2; ++y) {
        bool digits = false;
        for (int x = bar.left + 2; x < bar.right - 2; ++x)
            digits = digits || image.At(x, y) == text;
        if (digits)
            continue;
        int run = 0;
        while (run < inner && image.At(bar.left + 2 + run, y) == fill)
            ++run;
        // The fill reaches value / total of the bar's whole width.
        const int width = bar.right - bar.left;
        // Rounds (run + 2) * total / width to the nearest whole second, the 2 being the left edge.
        // With a width of 150 and 15 seconds, a run of 98 gives 3150 / 300 = 10, and a full run of
        // 146 gives 4590 / 300 = 15, although the right edge is not counted.
        return (2 * (run + 2) * totalSeconds + width) / (2 * width);
    }
    // Reached when no inner row is free of digits; -1 can't be mistaken for a second of the
    // countdown.
    return -1;
}

class ToolkitMessageBox : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simwin32::Reset();
        simdesktop::Reset();
        // The owner is made after both resets so that it belongs to the fresh desktop. Its place
        // and size put its centre at (350, 250), which the centring test relies on.
        owner_ = CreateWindowExA(0, "Static", "Owner", WS_POPUP | WS_VISIBLE, 100, 100, 500, 300, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    }
    void TearDown() override
    {
        // Checked while the test's desktop state is still in place, ahead of the resets below.
        EXPECT_EQ(simdesktop::Unfinished(), "");
        DestroyWindow(owner_);
        simdesktop::Reset();
        simwin32::Reset();
    }
    static MessageBoxOptions Options(uint32_t flags)
    {
        // The braces zero the fields not set here, so a test has no countdown, callback or check
        // text unless it fills them in.
        MessageBoxOptions o{};
        o.size = sizeof o;
        o.options = flags;
        return o;
    }
    HWND owner_ = nullptr;
};

// The box's window: the active one when a step runs.
HWND Box()
{
    return GetActiveWindow();
}

TEST_F(ToolkitMessageBox, YesNoAnswersAndEscape)
{
    // The step is queued before the call because ShowSkinnedMessageBox returns only once the box
    // has closed; the step runs inside that call and has to close the box itself.
    simdesktop::AddStep([] {
        HWND box = Box();
        char text[64] = {};
        GetWindowTextA(box, text, sizeof text);
        EXPECT_STREQ(text, "Question");
        GetDlgItemTextA(box, QXMB_TEXT_ID, text, sizeof text);
        EXPECT_STREQ(text, "Keep these settings?");
        // ASSERT_NE leaves only this lambda, not the whole test, so a missing button also skips
        // the click at the end of the step.
        ASSERT_NE(GetDlgItem(box, IDYES), nullptr);
        ASSERT_NE(GetDlgItem(box, IDNO), nullptr);
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(box, IDYES)));
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(box, 90)));
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(box, 92)));
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(box, QXMB_ICON_ID))); // the question icon
        // DM_GETDEFID answers with the id in the low word and a marker in the high word, hence
        // LOWORD.
        EXPECT_EQ(LOWORD(SendMessageA(box, DM_GETDEFID, 0, 0)), IDYES);
        simdesktop::ClickWindow(GetDlgItem(box, IDNO));
    });
    EXPECT_EQ(ShowSkinnedMessageBox(owner_, "Keep these settings?", "Question", 0x10024, nullptr), IDNO);
    // One beep is expected for one box, so this is read before the second box with the same flags
    // is shown.
    EXPECT_EQ(simdesktop::Beeps(), std::vector<unsigned>{0x20});
    simdesktop::AddStep([] { simdesktop::TypeKey(VK_ESCAPE); });
    // Escape answers IDCANCEL although this box offers only Yes and No.
    EXPECT_EQ(ShowSkinnedMessageBox(owner_, "Keep these settings?", "Question", 0x10024, nullptr), IDCANCEL);
    simdesktop::AddStep([] { SendMessageA(Box(), WM_CLOSE, 0, 0); });
    EXPECT_EQ(ShowSkinnedMessageBox(owner_, "Three", "Sets", MB_YESNOCANCEL, nullptr), IDCANCEL);
    // Set 10 and a localised button text.
    SetMessageBoxButtonText(IDYES, "&Ja");
    // Of the three texts set here only the one for IDYES is expected to show: IDNO still reads
    // "&No" in the step below.
    SetMessageBoxButtonText(42, "ignored");
    SetMessageBoxButtonText(IDNO, "");
    simdesktop::AddStep([] {
        char text[64] = {};
        GetDlgItemTextA(Box(), IDYES, text, sizeof text);
        EXPECT_STREQ(text, "&Ja");
        GetDlgItemTextA(Box(), IDNO, text, sizeof text);
        EXPECT_STREQ(text, "&No");
        GetDlgItemTextA(Box(), 11, text, sizeof text);
        EXPECT_STREQ(text, "Yes to &all");
        simdesktop::ClickWindow(GetDlgItem(Box(), 11));
    });
    EXPECT_EQ(ShowSkinnedMessageBox(owner_, "All?", "Sets", 10, nullptr), 11);
    // The text was set apart from any one box and outlives it, so it is put back for the tests
    // that run later.
    SetMessageBoxButtonText(IDYES, "&Yes");
}

LRESULT CALLBACK RecordCallback(HWND, UINT message, WPARAM, LPARAM, void *user)
{
    // The user pointer is the vector given as userData, so it must outlive the box. Only message
    // ids are kept, which is enough to check their order and number.
    static_cast<std::vector<UINT> *>(user)->push_back(message);
    return 0;
}

TEST_F(ToolkitMessageBox, CountdownPressesTheDefaultButton)
{
    std::vector<UINT> calls;
    MessageBoxOptions o = Options(QXMB_CALLBACK | QXMB_SHOW_COUNTDOWN | QXMB_CENTER_ON_OWNER);
    o.countdownMs = 15000;
    o.callback = RecordCallback;
    o.userData = &calls;
    std::vector<int> bar;
    // Each step reads the bar, then lets a second pass.
    for (int i = 0; i < 15; ++i)
        simdesktop::AddStep([&bar] {
            bar.push_back(BarValue(Box(), 15));
            // No step presses anything. The first sees 15 and the fifteenth sees 1, and the second
            // that one lets pass ends the countdown and closes the box.
            simdesktop::Advance(1000);
        });
    const uint64_t start = sim::ClockNow();
    // These flags are the 0x10024 of the first test plus 0x100. There the default button was
    // IDYES; here the countdown answers IDNO.
    EXPECT_EQ(ShowSkinnedMessageBox(owner_, "The display settings changed.", "Display", 0x10124, &o), IDNO);
    // The clock counts in units of 100 nanoseconds, so dividing by 10,000 gives milliseconds:
    // 150,000,000 units are 15,000 ms.
    EXPECT_EQ((sim::ClockNow() - start) / 10000, 15000u);
    std::vector<int> expected;
    for (int v = 15; v >= 1; --v)
        expected.push_back(v);
    EXPECT_EQ(bar, expected);
    // The callback hears of the start and of one button press, and of nothing for the seconds in
    // between.
    EXPECT_EQ(calls, (std::vector<UINT>{WM_INITDIALOG, WM_COMMAND}));
    // The box writes this flag into the caller's own structure, so the options have changed after
    // the call.
    EXPECT_TRUE(o.options & QXMB_COUNTDOWN_STARTED);
    EXPECT_EQ(simdesktop::TimerCount(), 0u);
    // 2,500 ms counts three whole seconds.
    MessageBoxOptions quick = Options(0);
    quick.countdownMs = 2500;
    const uint64_t again = sim::ClockNow();
    // No step is queued, so only the countdown can end this box; countdownMs starts it without any
    // option flag.
    EXPECT_EQ(ShowSkinnedMessageBox(owner_, "Soon", "Display", MB_OKCANCEL, &quick), IDOK);
    EXPECT_EQ((sim::ClockNow() - again) / 10000, 3000u);
}

TEST_F(ToolkitMessageBox, CheckBoxStateWrittenBackWhateverCloses)
{
    const struct {
        bool initial;
        bool click;
        int close; // a button id, 0 for Escape, -1 for the system menu's Close
        int result;
    } cases[] = {{false, true, IDOK, IDOK}, {false, true, 0, IDCANCEL}, {true, false, IDCANCEL, IDCANCEL},
                 {true, true, IDOK, IDOK}, {false, true, -1, IDCANCEL}};
    for (const auto &c : cases) {
        MessageBoxOptions o = Options(QXMB_CHECK_BOX);
        o.checkText = "Do not ask again";
        o.checkState = c.initial;
        // Capturing the case by reference holds because the step runs before the call below
        // returns, within the same turn of the loop.
        simdesktop::AddStep([&c] {
            HWND box = Box();
            HWND check = GetDlgItem(box, QXMB_CHECK_ID);
            EXPECT_TRUE(IsWindowVisible(check));
            // Under the text, as wide as its box and its text.
            EXPECT_GE(InDialog(box, QXMB_CHECK_ID).top, InDialog(box, QXMB_TEXT_ID).bottom);
            EXPECT_LT(InDialog(box, QXMB_CHECK_ID).bottom, InDialog(box, IDOK).top);
            if (c.click)
                simdesktop::ClickWindow(check);
            if (c.close > 0)
                simdesktop::ClickWindow(GetDlgItem(box, c.close));
            else if (c.close < 0)
                PostMessageA(box, WM_CLOSE, 0, 0); // after the click
            else
                simdesktop::TypeKey(VK_ESCAPE);
        });
        EXPECT_EQ(ShowSkinnedMessageBox(owner_, "Apply?", "Check", MB_OKCANCEL, &o), c.result);
        // A click flips the state, so the expected value is initial XOR click: {true, true} ends
        // at 0 and {false, true} at 1, also where the result is IDCANCEL.
        EXPECT_EQ(o.checkState, static_cast<uint32_t>(c.initial != c.click)) << c.close;
    }
}

TEST_F(ToolkitMessageBox, ButtonsRightOnWindows7CentredOnXp)
{
    for (auto release : {simwin32::WindowsRelease::Seven, simwin32::WindowsRelease::XpSp2}) {
        simwin32::SetWindowsProfile(simwin32::Profile(release));
        MessageBoxOptions o = Options(QXMB_CENTER_ON_OWNER);
        // Declared outside the step because the window is gone when the call returns; the step
        // measures it while it is still open.
        RECT window{}, first{}, end{};
        simdesktop::AddStep([&] {
            HWND box = Box();
            GetWindowRect(box, &window);
            GetWindowRect(GetDlgItem(box, IDYES), &first);
            // Cancel is the last button of this set, so its right edge is the end of the row.
            GetWindowRect(GetDlgItem(box, IDCANCEL), &end);
            simdesktop::ClickWindow(GetDlgItem(box, IDYES));
        });
        EXPECT_EQ(ShowSkinnedMessageBox(owner_, "Save the changes?", "Row", MB_YESNOCANCEL, &o), IDYES);
        const int leftGap = first.left - window.left, rightGap = window.right - end.right;
        if (release == simwin32::WindowsRelease::Seven)
            EXPECT_GT(leftGap, rightGap + 10);
        else
            EXPECT_NEAR(leftGap, rightGap, 2);
        // Centred on the owner, inside the screen.
        EXPECT_NEAR((window.left + window.right) / 2, 100 + 250, 1);
        // Halving an odd size drops half a pixel, hence the tolerance of 1 around the owner's
        // centre.
        EXPECT_NEAR((window.top + window.bottom) / 2, 100 + 150, 1);
        // The rectangle can still be asked for after the box has closed. RECT is four integers
        // without padding, so comparing bytes compares the values.
        const RECT last = LastMessageBoxRect();
        EXPECT_EQ(std::memcmp(&window, &last, sizeof window), 0);
    }
}

TEST_F(ToolkitMessageBox, IconsAndRefusals)
{
    // A custom icon that does not load leaves the icon hidden.
    MessageBoxOptions o = Options(QXMB_ICON_RESOURCE);
    o.iconModule = GetModuleHandleA(nullptr);
    o.icon = 999;
    simdesktop::AddStep([] {
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(Box(), QXMB_ICON_ID)));
        simdesktop::ClickWindow(GetDlgItem(Box(), IDOK));
    });
    EXPECT_EQ(ShowSkinnedMessageBox(owner_, "No icon", "Icon", MB_OK | MB_ICONHAND, &o), IDOK);
    // MB_ICONHAND is among the flags, yet with a custom icon asked for no beep is expected, even
    // though that icon failed to load.
    EXPECT_TRUE(simdesktop::Beeps().empty());
    // An icon handle shows, placed left of the text.
    MessageBoxOptions h = Options(QXMB_ICON_HANDLE);
    // The same field carries a resource id or a handle; the option flag tells the box which one it
    // holds.
    h.icon = reinterpret_cast<uintptr_t>(LoadIconA(nullptr, IDI_ASTERISK));
    simdesktop::AddStep([] {
        HWND box = Box();
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(box, QXMB_ICON_ID)));
        // With 32-pixel icons the icon starts at 64 / 5 = 12, and the text starts 32 / 3 = 10
        // pixels right of the icon's edge.
        EXPECT_EQ(InDialog(box, QXMB_ICON_ID).left, GetSystemMetrics(SM_CXICON) * 2 / 5);
        EXPECT_EQ(InDialog(box, QXMB_TEXT_ID).left,
                  InDialog(box, QXMB_ICON_ID).right + GetSystemMetrics(SM_CXICON) / 3);
        simdesktop::ClickWindow(GetDlgItem(box, IDOK));
    });
    EXPECT_EQ(ShowSkinnedMessageBox(owner_, "Icon", "Icon", MB_OK, &h), IDOK);
    // No template 80 in the owner's module, or the right-to-left form: -1, nothing shown.
    HWND foreign = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                   GetModuleHandleA("kernel32"), nullptr);
    // Counted after the foreign window is made, so that only a window left by the refused calls
    // could change the number. No step is queued, as no box opens.
    const uint32_t windows = simdesktop::WindowCount();
    EXPECT_EQ(ShowSkinnedMessageBox(foreign, "x", "y", MB_OK, nullptr), -1);
    EXPECT_EQ(ShowSkinnedMessageBox(owner_, "x", "y", MB_OK | MB_RTLREADING, nullptr), -1);
    EXPECT_EQ(simdesktop::WindowCount(), windows);
    DestroyWindow(foreign);
}

} // namespace
