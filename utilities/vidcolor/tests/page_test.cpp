// The video colour page in a test host (a window that sends the property
// sheet's notifications and records the page's answers) on a started
// board: escapes go through SendDriverEscape and D3DKMTEscape to qxkmd,
// whose stored overlay values and driver options the tests read back.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commctrl.h"
#include "dialog_skin.h"
#include "escape_channel.h"
#include "gdiplus_flat.h"
#include "localize.h"
#include "page.h"
#include "page_skin.h"
#include "skin_button.h"
#include "sim/d3dkmt_sim.h"
#include "sim/desktop_sim.h"
#include "sim/display_board.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "slider.h"
#include "system.h"
#include "tooltip.h"
#include "video_board.h"
#include "video_colour.h"
#include "wire/control_records.h"

namespace
{

// Kept in order of arrival. Tests clear it before an action so that front, back or the whole list
// speaks for that action alone.
std::vector<UINT> g_sheet; // PSM_* the host received

// Recorded messages are passed on like the rest, so the host otherwise behaves as a plain window.
LRESULT CALLBACK SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == QX_PSM_CHANGED || message == QX_PSM_UNCHANGED || message == QX_PSM_SETWIZBUTTONS)
        g_sheet.push_back(message);
    return DefWindowProcA(window, message, wParam, lParam);
}

// The first family has no gamma support; on the second the ramp read succeeds, so the gamma row is
// shown.
constexpr uint16_t kPageFamily14 = 0x6122, kPageFamily13 = 0x9040;
// Only the start of the unit key; the rest depends on the display's driver key, so tests compare
// this prefix.
const char kUnitKey[] = "HKCU\\System\\CurrentControlSet\\Control\\Video";

// A test calls Boot, then Open. What the page must find when it starts, such as registry values,
// tips or a second window, is set up between the two.
class VideoColourPage : public ::testing::Test
{
  protected:
    void Boot(uint16_t deviceId, bool video, bool colourEntry = false)
    {
        index_ = videoboard::Boot(deviceId, colourEntry);
        // A fatal assertion leaves only this helper, not the test. booted_ then stays false, and
        // TearDown passes that on to ShutDown.
        ASSERT_GE(index_, 0);
        booted_ = true;
        // The page's state lives outside its window, so what an earlier test left is cleared
        // before this one starts.
        ResetVideoColorPage();
        // GDI+ runs, as the plug-in's start-up checks leave it.
        GdiplusStartupInput input;
        GdiplusStartup(&gdiplus_, &input, nullptr);
        // Without a recorded format the page finds no video and disables its colour rows.
        if (video)
            videoboard::RecordVideoFormat(0, 0x80A);
        // Window classes have to exist before a dialog that names them is created, so they are
        // registered here rather than in Open.
        InitCommonControls();
        RegisterBitmapControlClass(GetModuleHandleA(nullptr), QX_BITMAP_CONTROL_CLASS);
        SetVideoColorModule(GetModuleHandleA(nullptr));
        WNDCLASSA cls = {};
        cls.lpfnWndProc = SheetProc;
        cls.lpszClassName = "PageHost";
        RegisterClassA(&cls);
        host_ = CreateWindowExA(0, "PageHost", "Display Properties", WS_POPUP | WS_VISIBLE, 50, 50, 640, 520,
                                nullptr, nullptr, nullptr, nullptr);
        // Drops whatever arrived while the host was being created.
        g_sheet.clear();
    }
    void Open()
    {
        // Comes before the dialog, since the page is built on what the check finds out about the
        // adapter, gamma support among it. Calling Open again after a reset repeats the check.
        ASSERT_TRUE(RunAdapterCheck());
        page_ = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(QX_VIDCOLOR_PAGE_DIALOG), host_,
                                   VideoColorPageProc, 0);
        ASSERT_NE(page_, nullptr);
        ShowWindow(page_, SW_SHOW);
        simdesktop::PumpUntilIdle();
        // A real property sheet sends this when a page comes to the front; the host has to do it
        // by hand.
        Notify(QX_PSN_SETACTIVE);
        simdesktop::PumpUntilIdle();
    }
    void TearDown() override
    {
        SetCursor(nullptr); // the mouse tests leave the class cursor set

        // The page goes before its host, because destroying the host would take the page with it
        // and leave a stale handle. Tests that destroy the page themselves set page_ to null for
        // the same reason.
        if (page_)
            DestroyWindow(page_);
        if (host_)
            DestroyWindow(host_);
        // Windows and page state are released first, as GDI+ objects must be gone before
        // GdiplusShutdown.
        ResetVideoColorPage();
        if (gdiplus_)
            GdiplusShutdown(gdiplus_);
        videoboard::ShutDown(booted_);
    }
    // The header can live on the stack because SendMessageA returns only after the page has
    // handled it.
    LRESULT Notify(int code)
    {
        NMHDR header = {host_, 0, static_cast<UINT>(code)};
        return SendMessageA(page_, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
    }
    // Sends the command directly, without mouse or focus, so it also reaches the page for a
    // disabled button. The skinned button test uses a real click instead.
    void Click(int id)
    {
        SendMessageA(page_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(page_, id)));
    }
    static void RecordVideoFormat(uint32_t source, uint32_t format) { videoboard::RecordVideoFormat(source, format); }
    uint32_t DriverOption(const char *name) const { return videoboard::DriverOption(index_, name); }
    // Brightness is the first of the four overlay values the board stores.
    static uint32_t StoredBrightness()
    {
        uint32_t out[4] = {};
        videoboard::StoredOverlay(0, out);
        return out[0];
    }
    LRESULT Position(int id) { return SendDlgItemMessageA(page_, id, TBM_GETPOS, 0, 0); }
    // Drags a slider's thumb by dx pixels.
    void Drag(int id, int dx)
    {
        HWND slider = GetDlgItem(page_, id);
        SliderView view;
        ASSERT_TRUE(GetSliderView(slider, &view));
        // Grabs the thumb at its centre. The slider reports client coordinates while the mouse
        // calls take screen ones, hence the conversion.
        POINT p = {(view.thumb.left + view.thumb.right) / 2, (view.thumb.top + view.thumb.bottom) / 2};
        ClientToScreen(slider, &p);
        simdesktop::MouseDown(p.x, p.y);
        // The distance is in pixels, not in slider units; how far the position moves depends on
        // the width of the channel.
        simdesktop::MouseMove(p.x + dx, p.y);
        simdesktop::MouseUp(p.x + dx, p.y);
        simdesktop::PumpUntilIdle();
    }
    static std::string Text(HWND window, int id)
    {
        char text[64] = {};
        GetDlgItemTextA(window, id, text, sizeof text);
        return text;
    }
    // Negative until Boot has a board; DriverOption reads its values through this index.
    int index_ = -1;
    bool booted_ = false;
    ULONG_PTR gdiplus_ = 0;
    HWND host_ = nullptr, page_ = nullptr;
};

// Follows one brightness change from the mouse to the driver and back. The same driver value must
// show up in the escape, in the board's stored overlay and in the driver option, and Cancel must
// undo it in the driver and on the slider.
TEST_F(VideoColourPage, BrightnessDragReachesTheDriverAndCancelRestoresIt)
{
    Boot(kPageFamily14, true);
    Open();
    EXPECT_EQ(g_sheet.front(), static_cast<UINT>(QX_PSM_SETWIZBUTTONS));
    EXPECT_EQ(Position(564), 128);
    // 569 is the value text beside the brightness slider 564.
    EXPECT_EQ(Text(page_, 569), "128");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page_, 564)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, 562))); // no gamma on this family
    g_sheet.clear();
    Drag(564, 30);
    const LRESULT moved = Position(564);
    // The exact position depends on the slider's size, so only a range is checked and the expected
    // driver value is worked out from the position reached.
    ASSERT_GT(moved, 128);
    ASSERT_LE(moved, 188);
    const uint32_t driver = static_cast<uint32_t>(UserToDriver(VC_BRIGHTNESS, static_cast<int32_t>(moved)));
    const LastEscape &sent = LastVideoEscape();
    // Checked before the words are indexed below.
    ASSERT_GE(sent.input.size(), 6u);
    EXPECT_EQ(sent.code, QX_ESCAPE_OVERLAY_COLOUR);
    EXPECT_EQ(sent.input[0], 4u);
    EXPECT_EQ(sent.input[2], driver);
    EXPECT_EQ(StoredBrightness(), driver);
    EXPECT_EQ(DriverOption("QxGDW_OverlayBrightness"), driver);
    EXPECT_EQ(Text(page_, 569), std::to_string(moved));
    ASSERT_FALSE(g_sheet.empty());
    EXPECT_EQ(g_sheet.back(), static_cast<UINT>(QX_PSM_CHANGED));
    EXPECT_TRUE(VideoPage().modified);

    // The answer 0 lets the sheet close. The page puts the saved values back before giving it.
    EXPECT_EQ(Notify(QX_PSN_QUERYCANCEL), 0);
    // 750 is the driver's brightness for the slider's default of 128.
    EXPECT_EQ(StoredBrightness(), 750u);
    EXPECT_EQ(DriverOption("QxGDW_OverlayBrightness"), 750u);
    EXPECT_EQ(Position(564), 128);
    EXPECT_EQ(g_sheet.back(), static_cast<UINT>(QX_PSM_UNCHANGED));
    EXPECT_FALSE(VideoPage().modified);
}

// Apply turns the current values into the saved ones: they go to the registry in both units, and a
// later Cancel has nothing left to undo.
TEST_F(VideoColourPage, ApplyStoresTheUnitValues)
{
    Boot(kPageFamily14, true);
    Open();
    HWND slider = GetDlgItem(page_, 566);
    SetFocus(slider);
    // 0x22 is the Page Down key: 128 becomes 138.
    SendMessageA(slider, WM_KEYDOWN, 0x22, 0); // a page of 10 toward the maximum
    SendMessageA(slider, WM_KEYUP, 0x22, 0);
    EXPECT_EQ(Position(566), 138);
    EXPECT_EQ(VideoPage().current.hue, 138);
    g_sheet.clear();
    Notify(QX_PSN_APPLY);
    // Exactly one message: Apply withdraws the changed mark and sends nothing else.
    EXPECT_EQ(g_sheet, std::vector<UINT>{QX_PSM_UNCHANGED});
    EXPECT_TRUE(VideoPage().applied);
    EXPECT_EQ(VideoPage().saved.hue, 138);
    // The unit key under the display's own driver key part.
    const std::string unit = VideoStorage().unitKey;
    // rfind with position 0 tests for a prefix.
    ASSERT_EQ(unit.rfind(kUnitKey, 0), 0u);
    HKEY key;
    ASSERT_EQ(RegOpenPath(unit.c_str(), KEY_READ, &key, false), ERROR_SUCCESS);
    EXPECT_EQ(RegReadDword(key, "UI_Hue", 0), 138u);
    // Brightness was never touched, yet it is stored, because Apply writes the whole set and not
    // only what changed.
    EXPECT_EQ(RegReadDword(key, "UI_Brightness", 0), 128u);
    EXPECT_EQ(RegReadDword(key, "Overlay_Hue", 0), static_cast<DWORD>(UserToDriver(VC_HUE, 138)));
    RegCloseKey(key);
    // Cancel after Apply changes nothing on the driver.
    const uint32_t hue = DriverOption("QxGDW_OverlayHue");
    Notify(QX_PSN_QUERYCANCEL);
    EXPECT_EQ(DriverOption("QxGDW_OverlayHue"), hue);
    EXPECT_EQ(Position(566), 138);
}

// Takes one profile through its life: saved under a trimmed name, replaced after a question,
// loaded from the list and deleted.
TEST_F(VideoColourPage, ProfilesAreSavedReplacedAndDeleted)
{
    Boot(kPageFamily14, true);
    Open();
    // TBM_SETPOS moves the thumb without telling the parent, so the scroll notification is sent by
    // hand. This pair of calls stands for a user's move throughout these tests.
    SendDlgItemMessageA(page_, 567, TBM_SETPOS, TRUE, 40);
    SendMessageA(page_, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 40), reinterpret_cast<LPARAM>(GetDlgItem(page_, 567)));
    // Saved under a name with blanks around it.
    simdesktop::AddStep([] {
        // Runs while the Save dialog is open. The step has to be queued before the click, because
        // the click does not return until the dialog closes.
        HWND dialog = FindWindowA(nullptr, "Save Profile");
        ASSERT_NE(dialog, nullptr);
        SetDlgItemTextA(dialog, IDC_SAVE_NAME, "   ");
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_SAVE_NAME, EN_CHANGE), 0);
        // A name made of blanks alone counts as empty.
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
        SetDlgItemTextA(dialog, IDC_SAVE_NAME, "  Evening  ");
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_SAVE_NAME, EN_CHANGE), 0);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
        SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    });
    Click(IDC_SAVE_AS);
    // No step left proves that the dialog really opened and the step ran.
    EXPECT_EQ(simdesktop::StepsLeft(), 0u);
    // The blanks around the name were trimmed.
    EXPECT_STREQ(VideoPage().currentProfile, "Evening");
    EXPECT_EQ(SendDlgItemMessageA(page_, IDC_PROFILE_LIST, CB_GETCOUNT, 0, 0), 1);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page_, IDC_DELETE)));
    // Starts from the defaults, so a saturation of 40 can only have come from the stored text.
    VideoColorSettings loaded = DefaultVideoColorSettings();
    ASSERT_TRUE(LoadProfile("Evening", &loaded));
    EXPECT_EQ(loaded.saturation, 40);

    // The same name again: No keeps the dialog open, Yes replaces.
    SendDlgItemMessageA(page_, 567, TBM_SETPOS, TRUE, 50);
    SendMessageA(page_, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 50), reinterpret_cast<LPARAM>(GetDlgItem(page_, 567)));
    EXPECT_STREQ(VideoPage().currentProfile, ""); // a change clears the shown profile
    // Answers are used in the order they are queued: No for the first question, Yes for the
    // second.
    simdesktop::AnswerMessageBox(IDNO);
    simdesktop::AnswerMessageBox(IDYES);
    bool stayedOpen = false;
    simdesktop::AddStep([] {
        HWND dialog = FindWindowA(nullptr, "Save Profile");
        ASSERT_NE(dialog, nullptr);
        SetDlgItemTextA(dialog, IDC_SAVE_NAME, "Evening");
        SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    });
    // Runs after the No. The dialog is still there with its name, so pressing OK again raises the
    // second question.
    simdesktop::AddStep([&stayedOpen] {
        HWND dialog = FindWindowA(nullptr, "Save Profile");
        stayedOpen = dialog != nullptr;
        if (dialog)
            SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    });
    Click(IDC_SAVE_AS);
    EXPECT_TRUE(stayedOpen);
    const std::vector<simdesktop::MessageBoxRecord> boxes = simdesktop::MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "A profile named Evening already exists.  Do you want to replace the existing profile?");
    EXPECT_EQ(boxes[0].caption, "QxColor Plus");
    EXPECT_EQ(boxes[0].type, static_cast<unsigned>(MB_YESNOCANCEL | MB_ICONWARNING));
    ASSERT_TRUE(LoadProfile("Evening", &loaded));
    // 50 instead of 40 shows that the Yes really replaced the stored text.
    EXPECT_EQ(loaded.saturation, 50);

    // Selecting it from the list loads it; Delete of the last disables the list.
    SendDlgItemMessageA(page_, 567, TBM_SETPOS, TRUE, 10);
    SendMessageA(page_, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 10), reinterpret_cast<LPARAM>(GetDlgItem(page_, 567)));
    SendDlgItemMessageA(page_, IDC_PROFILE_LIST, CB_SETCURSEL, 0, 0);
    // The 1 is CBN_SELCHANGE. CB_SETCURSEL does not send it, so the test does.
    SendMessageA(page_, WM_COMMAND, MAKEWPARAM(IDC_PROFILE_LIST, 1), 0);
    EXPECT_EQ(VideoPage().current.saturation, 50);
    EXPECT_EQ(Position(567), 50);
    EXPECT_STREQ(VideoPage().currentProfile, "Evening");
    Click(IDC_DELETE);
    EXPECT_EQ(SendDlgItemMessageA(page_, IDC_PROFILE_LIST, CB_GETCOUNT, 0, 0), 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, IDC_PROFILE_LIST)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, IDC_DELETE)));
    // Asks the registry itself, so the profile is gone there and not just from the list.
    EXPECT_EQ(TestProfileName("Evening"), ProfileName::New);
}

// The gamma row depends on whether the ramp can be read. The first half has a display that
// answers, the second one that refuses.
TEST_F(VideoColourPage, GammaRowFollowsTheRampRead)
{
    Boot(kPageFamily13, true);
    Open();
    EXPECT_TRUE(VideoAdapter().gammaSupported);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(page_, 562)));
    EXPECT_EQ(Text(page_, 568), "1.00");
    SendDlgItemMessageA(page_, 562, TBM_SETPOS, TRUE, 150);
    SendMessageA(page_, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 150), reinterpret_cast<LPARAM>(GetDlgItem(page_, 562)));
    // The slider counts hundredths: 150 is shown as 1.50.
    EXPECT_EQ(Text(page_, 568), "1.50");
    // The ramp went out before the colour escape.
    const std::vector<simd3dkmt::EscapeRecord> &log = simd3dkmt::EscapeLog();
    // One change sends two escapes, so the ramp is the last but one record and the colour escape
    // the last.
    ASSERT_GE(log.size(), 2u);
    QxgmUtilPacket ramp = {};
    // The size is compared before the copy, so memcpy stays within the record.
    ASSERT_EQ(log[log.size() - 2].data.size(), sizeof ramp);
    std::memcpy(&ramp, log[log.size() - 2].data.data(), sizeof ramp);
    EXPECT_EQ(ramp.FunctionCode, QX_ESCAPE_GAMMA);
    EXPECT_EQ(ramp.InputSize, 2076u);
    EXPECT_EQ(LastVideoEscape().code, QX_ESCAPE_OVERLAY_COLOUR);
    // The page is closed and its state reset so that Open runs the adapter check afresh and meets
    // the refusal.
    DestroyWindow(page_);
    page_ = nullptr;

    // A display that refuses both banks: the row goes.
    ResetVideoColorPage();
    // Set after the reset and before Open, because the ramp is read during Open.
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_GAMMA, 3, 0);
    Open();
    EXPECT_FALSE(VideoAdapter().gammaSupported);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page_, 562)));
    // 577 belongs to the gamma row and disappears with its slider.
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page_, 577)));
}

TEST_F(VideoColourPage, TwoCopiesWarnOncePerHostWindow)
{
    Boot(kPageFamily14, true);
    // A window with the utility's title stands for the other copy. It has to exist before Open,
    // when the page looks for one.
    HWND other = CreateWindowExA(0, "PageHost", "QxColor Plus", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                 nullptr);
    Open();
    std::vector<simdesktop::MessageBoxRecord> boxes = simdesktop::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, host_);
    EXPECT_EQ(boxes[0].caption, "QxColor Plus");
    EXPECT_EQ(boxes[0].text, "A copy of this utility is already running. Running 2 copies at the same time may cause "
                             "unpredictable results.\nPlease close one of the copies.");
    EXPECT_NE(CatchWindow(), nullptr);
    // The other copy is still found, so the result is 1, but the host is already marked and no
    // second box appears.
    EXPECT_EQ(TestForAnotherCopy(page_, "QxColor Plus", true), 1);
    EXPECT_EQ(simdesktop::MessageBoxes().size(), 1u);
    DestroyWindow(page_);
    page_ = nullptr;
    // Destroying the page removes both the catch window and the mark on the host, so a page opened
    // later could warn again.
    EXPECT_EQ(CatchWindow(), nullptr);
    EXPECT_EQ(GetPropA(host_, "QxUtlWarn"), nullptr);
    DestroyWindow(other);
}

// Without video the page opens with its colour rows off and, if the switch asks for it, one
// notice. The poll then turns the rows on without reopening the page.
TEST_F(VideoColourPage, NoVideoShowsTheNoticeOnceAndDisablesTheColourRows)
{
    Boot(kPageFamily14, false);
    HKEY key;
    ASSERT_EQ(RegOpenPath(QX_VIDCOLOR_PLUGIN_KEY, KEY_ALL_ACCESS, &key, true), ERROR_SUCCESS);
    // Written before Open so that the page finds it at start. RegReadSwitch ignores case, so "on"
    // counts as ON.
    RegWriteString(key, "ShowNoYuvDialog", "on");
    RegCloseKey(key);
    int notices = 0;
    // Closes the notice as well as counting it, so that Open can go on.
    simdesktop::AddStep([&notices] {
        HWND notice = FindWindowA(nullptr, "No YUV Data");
        notices += notice != nullptr;
        if (notice)
            SendMessageA(notice, WM_COMMAND, IDOK, 0);
    });
    Open();
    EXPECT_EQ(notices, 1);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, 564)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, IDC_PROFILE_LIST)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page_, 552))); // the tonal rows stay
    // Video starts: the next poll (timer 1, every second) enables the rows.
    RecordVideoFormat(0, 0x80A);
    // One second is exactly one poll, so the rows must be enabled at the first one.
    simdesktop::Advance(1000);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page_, 564)));
    EXPECT_EQ(FindWindowA(nullptr, "No YUV Data"), nullptr);
    DestroyWindow(page_);
    page_ = nullptr;
    // Counts the timers of the whole desktop, so the page must stop its own when it is destroyed.
    EXPECT_EQ(simdesktop::TimerCount(), 0u);
}

// Covers the default buttons and their part in the changed mark, which compares with the last
// applied values and not with the defaults.
TEST_F(VideoColourPage, DefaultButtonsAndUnchangedScrolls)
{
    Boot(kPageFamily14, true);
    Open();
    HWND hue = GetDlgItem(page_, 566);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, IDC_ALL_DEFAULTS))); // every value at its default
    SendMessageA(hue, TBM_SETPOS, TRUE, 200);
    SendMessageA(page_, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 200), reinterpret_cast<LPARAM>(hue));
    EXPECT_EQ(DriverOption("QxGDW_OverlayHue"), static_cast<uint32_t>(UserToDriver(VC_HUE, 200)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page_, IDC_ALL_DEFAULTS)));
    // Makes hue 200 the saved value, which the checks further down rely on.
    Notify(QX_PSN_APPLY);
    // A notification that changes nothing still marks the page and clears the profile.
    std::strcpy(VideoPage().currentProfile, "Shown");
    VideoPage().modified = false;
    // The end of a drag reports the position the slider already has. It must count as a change all
    // the same.
    SendMessageA(page_, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 200), reinterpret_cast<LPARAM>(hue));
    EXPECT_TRUE(VideoPage().modified);
    EXPECT_STREQ(VideoPage().currentProfile, "");
    // The hue's default button: hue back to 128 on the slider and the driver.
    g_sheet.clear();
    Click(575);
    EXPECT_EQ(Position(566), 128);
    EXPECT_EQ(Text(page_, 571), "128");
    // Hue 128 is the middle of the slider and 0 in driver units.
    EXPECT_EQ(DriverOption("QxGDW_OverlayHue"), 0u);
    // Back at its default, the hue now differs from the saved 200, so the page still has something
    // to apply.
    EXPECT_EQ(g_sheet.back(), static_cast<UINT>(QX_PSM_CHANGED)); // the saved hue is 200
    // All defaults, then Cancel: back to the applied 200.
    SendDlgItemMessageA(page_, 567, TBM_SETPOS, TRUE, 20);
    SendMessageA(page_, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 20), reinterpret_cast<LPARAM>(GetDlgItem(page_, 567)));
    Click(IDC_ALL_DEFAULTS);
    EXPECT_EQ(Position(567), 128);
    // 10000 is the driver's saturation for the slider's 128.
    EXPECT_EQ(DriverOption("QxGDW_OverlaySaturation"), 10000u);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, IDC_ALL_DEFAULTS)));
    Notify(QX_PSN_QUERYCANCEL);
    EXPECT_EQ(Position(566), 200);
    EXPECT_EQ(DriverOption("QxGDW_OverlayHue"), static_cast<uint32_t>(UserToDriver(VC_HUE, 200)));
}

// With the colour entry the rows work although no video format was recorded, and changes go out as
// another escape with all four values in one number.
TEST_F(VideoColourPage, ColourEntryPathNeedsNoVideo)
{
    Boot(kPageFamily14, false, true);
    Open();
    EXPECT_TRUE(VideoAdapter().tintora);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page_, 564)));
    SendDlgItemMessageA(page_, 564, TBM_SETPOS, TRUE, 100);
    SendMessageA(page_, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 100), reinterpret_cast<LPARAM>(GetDlgItem(page_, 564)));
    EXPECT_EQ(LastVideoEscape().code, QX_ESCAPE_TINTORA);
    // One byte for each value, brightness in the second highest: 128, 100, 128, 128 gives
    // 0x80648080.
    EXPECT_EQ(DriverOption("QxGDW_TintoraColor"), 128u << 24 | 100u << 16 | 128u << 8 | 128u);
    // The brightness slider keeps within the colour entry's 68 to 188.
    SendDlgItemMessageA(page_, 564, TBM_SETPOS, TRUE, 250);
    // 250 is brought down to the upper limit by the slider itself, without an error.
    EXPECT_EQ(Position(564), 188);
}

// The skin must not cost the buttons their function: they carry their strip and text, and a real
// click still arrives as a command.
TEST_F(VideoColourPage, PushButtonsAreSkinnedAndStillCommand)
{
    Boot(kPageFamily14, true);
    Open();
    // Every push button of the page is skinned; the shown ones wear the
    // plug-in's face strip (loaded at their first paint).
    for (int id : {508, 509, 550, 578, 561, 573, 574, 575, 576, 580, 581}) {
        SkinButtonView view;
        HWND button = GetDlgItem(page_, id);
        ASSERT_TRUE(GetSkinButtonView(button, &view)) << id;
        // A hidden button is never painted, so it must not have loaded a strip.
        EXPECT_EQ(view.hasStrip, IsWindowVisible(button) != FALSE) << id;
    }
    SkinButtonView save;
    ASSERT_TRUE(GetSkinButtonView(GetDlgItem(page_, IDC_SAVE_AS), &save));
    // The ampersand stays in the text, as it marks the access key.
    EXPECT_STREQ(save.text, "Sa&ve as...");
    // A real mouse click on the skinned hue default button reaches the page.
    HWND hue = GetDlgItem(page_, 566);
    SendMessageA(hue, TBM_SETPOS, TRUE, 200);
    SendMessageA(page_, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 200), reinterpret_cast<LPARAM>(hue));
    ASSERT_EQ(Position(566), 200);
    // Goes through the mouse and the button's own window procedure, unlike Click, which sends the
    // finished command.
    simdesktop::ClickWindow(GetDlgItem(page_, 575));
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(Position(566), 128);
    EXPECT_EQ(DriverOption("QxGDW_OverlayHue"), 0u);
}

// Compares two captures of the host, one with the value text and one with it hidden. Where they
// agree, only the page's background is visible.
TEST_F(VideoColourPage, ValueTextsRedrawOverThePageBackground)
{
    Boot(kPageFamily14, true);
    Open();
    HWND text = GetDlgItem(page_, 569);
    RECT r;
    GetClientRect(text, &r);
    POINT origin = {0, 0};
    ClientToScreen(text, &origin);
    ScreenToClient(host_, &origin);
    // From the text's own coordinates to the host's, as the captures are taken of the host.
    r = {r.left + origin.x, r.top + origin.y, r.right + origin.x, r.bottom + origin.y};
    // A wide text, then a narrow one: nothing of the first may stay.
    SetWindowTextA(text, "888");
    // The first text must really be painted before the second replaces it, or there would be
    // nothing to erase.
    simdesktop::PumpUntilIdle();
    SetWindowTextA(text, "1");
    simdesktop::PumpUntilIdle();
    UpdateWindow(host_);
    const simdesktop::Image shown = simdesktop::Capture(host_);
    // The reference: the page's own background where the text stands.
    ShowWindow(text, SW_HIDE);
    InvalidateRect(page_, nullptr, TRUE);
    simdesktop::PumpUntilIdle();
    UpdateWindow(host_);
    const simdesktop::Image bare = simdesktop::Capture(host_);
    // The "1" fits in the left half, while "888" is wide enough to leave traces in the right one.
    const int from = r.left + (r.right - r.left) / 2; // right of the "1"
    int differing = 0;
    for (int y = r.top; y < r.bottom; y++)
        for (int x = from; x < r.right; x++)
            differing += shown.At(x, y) != bare.At(x, y);
    EXPECT_EQ(differing, 0);
    // The "1" itself is drawn.
    int inked = 0;
    for (int y = r.top; y < r.bottom; y++)
        for (int x = r.left; x < from; x++)
            inked += shown.At(x, y) != bare.At(x, y);
    // Guards against a pass by default: if no text were drawn at all, the comparison above would
    // succeed too.
    EXPECT_GT(inked, 0);
}

// Tips come from a text file by control name, and one entry can serve several controls. The test
// checks which controls get a tool, then lets one appear by hovering.
TEST_F(VideoColourPage, TooltipsCarryTheTipFileTexts)
{
    Boot(kPageFamily14, true);
    std::filesystem::create_directories(sim::sandbox::HostPath("c:\\qx"));
    // The stream is a temporary, so the file is complete and closed at the end of this statement,
    // before the manager opens it. Binary mode keeps the line ends as written.
    std::ofstream(sim::sandbox::HostPath("c:\\qx\\qxvidcolor.tip"), std::ios::binary)
        << "[Language]\r\nLanguage=English\r\n[English]\r\n"
           "IDC_HUE_SLIDER=Turns the colours of the video\r\n"
           "IDC_SCHEME_LIST=Chooses a profile\r\n"
           "IDC_SCHEME_LIST+GAMMA=Chooses a profile with its gamma\r\n";
    auto *manager = new CQxLocalizeManager;
    manager->Init(nullptr, nullptr);
    ILocalize *tips = manager->Open("c:\\qx\\qxvidcolor.tip");
    ASSERT_NE(tips, nullptr);
    ToolTipStyle style;
    style.crBegin = style.crMiddle = style.crEnd = RGB(0x30, 0x60, 0x90);
    // Set before Open, because the page creates its tooltip and tools when it starts.
    SetVideoColorTips(tips, &style);
    Open();
    CQxToolTip *tip = VideoColorPageToolTip();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->owner, page_);
    EXPECT_EQ(tip->style.crBegin, RGB(0x30, 0x60, 0x90));
    // The hue text on its slider, label and value text; no gamma here, so
    // the profile list takes the plain key; keys the file lacks make no tool.
    auto textOf = [tip, this](int id) -> std::string {
        // A control without a tool gives "(none)", which keeps it apart from a tool with an empty
        // text.
        auto found = tip->tools.find(GetDlgItem(page_, id));
        return found == tip->tools.end() ? "(none)" : found->second->text;
    };
    for (int id : {566, 522, 571})
        EXPECT_EQ(textOf(id), "Turns the colours of the video") << id;
    EXPECT_EQ(textOf(IDC_PROFILE_LIST), "Chooses a profile");
    EXPECT_EQ(textOf(575), "(none)");
    // Three controls for the hue and the profile list; the entry with +GAMMA adds none.
    EXPECT_EQ(tip->tools.size(), 4u);
    // Hovering the hue slider shows its text after the delay.
    RECT r;
    GetWindowRect(GetDlgItem(page_, 566), &r);
    // The host is brought to the front before the mouse moves over the slider.
    SetForegroundWindow(host_);
    simdesktop::MouseMove((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    simdesktop::PumpUntilIdle();
    simdesktop::Advance(2000 + 160 + 10);
    EXPECT_EQ(tip->state, CQxToolTip::Shown);
    EXPECT_STREQ(tip->textToShow, "Turns the colours of the video");
    // The page goes first and takes the tooltip with it. The tips and the manager belong to the
    // test, which closes the tips before it releases the manager that opened them.
    DestroyWindow(page_);
    page_ = nullptr;
    EXPECT_EQ(VideoColorPageToolTip(), nullptr);
    manager->Close(tips);
    manager->Release();
}

} // namespace
