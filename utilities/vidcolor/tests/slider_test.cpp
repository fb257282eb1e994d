// The slider over the desktop stand-in's trackbar: stepping by keys and by
// a held channel press on the virtual clock, the range rules, the value
// tooltip, and a one-value range that has nothing to divide by.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "commctrl.h"
#include "gdiplus_flat.h"
#include "sim/desktop_sim.h"
#include "sim/png.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "slider.h"
#include "../../toolkit/tests/test_files.h"
#include "wingdi.h"

namespace
{

struct Notification {
    UINT message;
    int code;
    int position;
};
std::vector<Notification> g_notifications;

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_HSCROLL || message == WM_VSCROLL)
        g_notifications.push_back({message, LOWORD(wParam), HIWORD(wParam)});
    return DefWindowProcA(window, message, wParam, lParam);
}

class SliderControl : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simdesktop::Reset();
        simdesktop::ResetGdi();
        InitCommonControls();
        WNDCLASSA cls = {};
        cls.lpfnWndProc = HostProc;
        cls.lpszClassName = "SliderHost";
        RegisterClassA(&cls);
        host_ = CreateWindowExA(0, "SliderHost", "host", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr,
                                nullptr, nullptr);
        g_notifications.clear();
    }
    void TearDown() override
    {
        SetCursor(nullptr); // the mouse tests leave the class cursor set

        DestroyWindow(host_);
        simdesktop::Reset();
        simdesktop::ResetGdi();
    }
    HWND Make(DWORD style, const SliderOptions &options = {0x100, 1, 0xFFFFFF, 0, 0, 0}, int w = 220, int h = 40)
    {
        HWND control = CreateWindowExA(0, TRACKBAR_CLASSA, "", WS_CHILD | WS_VISIBLE | style, 20, 20, w, h, host_,
                                       reinterpret_cast<HMENU>(564), nullptr, nullptr);
        EXPECT_EQ(InstallSlider(control, &options), 1);
        return control;
    }
    // A horizontal slider over 0..100 at 50, 20 pixels thick, with a colour record.
    HWND MakeColoured(SliderColours colours)
    {
        HWND control = Make(TBS_HORZ | TBS_BOTTOM);
        SendMessageA(control, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
        SendMessageA(control, TBM_SETPOS, TRUE, 50);
        EXPECT_EQ(SendMessageA(control, QXTB_SETTHICKNESS, 0, 20), 1);
        EXPECT_EQ(SendMessageA(control, QXTB_TAKECOLOURS, 0, reinterpret_cast<LPARAM>(&colours)), 1);
        return control;
    }
    // The host's picture after the control repainted, read in the control's
    // client coordinates (0xRRGGBB), and the control's channel.
    struct Shot {
        simdesktop::Image shown;
        POINT origin;
        RECT channel;
        uint32_t At(int x, int y) const { return shown.At(origin.x + x, origin.y + y); }
    };
    Shot Repaint(HWND control)
    {
        InvalidateRect(control, nullptr, TRUE);
        UpdateWindow(control);
        Shot shot{};
        SliderView view;
        EXPECT_TRUE(GetSliderView(control, &view));
        shot.channel = view.channel;
        shot.origin = {0, 0};
        ClientToScreen(control, &shot.origin);
        ScreenToClient(host_, &shot.origin);
        shot.shown = simdesktop::Capture(host_);
        return shot;
    }
    static LRESULT Key(HWND control, WPARAM key)
    {
        const LRESULT r = SendMessageA(control, WM_KEYDOWN, key, 0);
        SendMessageA(control, WM_KEYUP, key, 0);
        return r;
    }
    static POINT ScreenPoint(HWND control, int x, int y)
    {
        POINT p = {x, y};
        ClientToScreen(control, &p);
        return p;
    }
    HWND host_ = nullptr;
};

TEST_F(SliderControl, KeysStepByLineAndPage)
{
    struct Row {
        const char *name;
        DWORD style;
        uint32_t start;
        WPARAM key;
        uint32_t position;
        UINT message;
        int code;
    } const rows[] = {
        {"PageDownIsAFifth", 0, 0, 0x22, 20, WM_HSCROLL, TB_PAGEDOWN},
        {"PageDownStopsAtTheMaximum", 0, 95, 0x22, 100, WM_HSCROLL, TB_PAGEDOWN},
        {"PageUpStopsAtTheMinimum", 0, 5, 0x21, 0, WM_HSCROLL, TB_PAGEUP},
        {"RightIsALineDown", 0, 50, VK_RIGHT, 51, WM_HSCROLL, TB_LINEDOWN},
        {"UpIsALineUp", TBS_VERT, 50, VK_UP, 49, WM_VSCROLL, TB_LINEUP},
        {"UpWithDownIsLeftIsALineDown", TBS_VERT | TBS_DOWNISLEFT, 50, VK_UP, 51, WM_VSCROLL, TB_LINEDOWN},
        {"DownWithDownIsLeftIsALineUp", TBS_VERT | TBS_DOWNISLEFT, 50, VK_DOWN, 49, WM_VSCROLL, TB_LINEUP},
        {"EndIsTheBottom", 0, 50, VK_END, 100, WM_HSCROLL, TB_BOTTOM},
        {"HomeIsTheTop", 0, 50, VK_HOME, 0, WM_HSCROLL, TB_TOP},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        HWND control = r.style & TBS_VERT ? Make(r.style, {0, 0, 0, 0, 0, 0}, 40, 220) : Make(r.style);
        SendMessageA(control, TBM_SETPOS, TRUE, r.start);
        g_notifications.clear();
        EXPECT_EQ(Key(control, r.key), 0);
        EXPECT_EQ(SendMessageA(control, TBM_GETPOS, 0, 0), static_cast<LRESULT>(r.position));
        ASSERT_EQ(g_notifications.size(), 2u);
        EXPECT_EQ(g_notifications[0].message, r.message);
        EXPECT_EQ(g_notifications[0].code, r.code);
        EXPECT_EQ(g_notifications[0].position, static_cast<int>(r.position));
        EXPECT_EQ(g_notifications[1].code, TB_ENDTRACK);
        DestroyWindow(control);
    }
}

TEST_F(SliderControl, RangeLimitsKeepTheirOrder)
{
    HWND control = Make(TBS_AUTOTICKS);
    SendMessageA(control, TBM_SETPOS, FALSE, 40);
    SendMessageA(control, TBM_SETRANGEMIN, FALSE, 100); // not below the maximum
    EXPECT_EQ(SendMessageA(control, TBM_GETRANGEMIN, 0, 0), 0);
    SendMessageA(control, TBM_SETRANGEMIN, FALSE, 150);
    EXPECT_EQ(SendMessageA(control, TBM_GETRANGEMIN, 0, 0), 0);
    SendMessageA(control, TBM_SETRANGEMIN, FALSE, 60);
    EXPECT_EQ(SendMessageA(control, TBM_GETRANGEMIN, 0, 0), 60);
    EXPECT_EQ(SendMessageA(control, TBM_GETPOS, 0, 0), 60);
    SendMessageA(control, TBM_SETRANGEMAX, FALSE, 59); // below the minimum
    EXPECT_EQ(SendMessageA(control, TBM_GETRANGEMAX, 0, 0), 100);
    SendMessageA(control, TBM_SETRANGE, TRUE, MAKELPARAM(68, 188));
    EXPECT_EQ(SendMessageA(control, TBM_GETRANGEMIN, 0, 0), 68);
    EXPECT_EQ(SendMessageA(control, TBM_GETRANGEMAX, 0, 0), 188);
    EXPECT_EQ(SendMessageA(control, TBM_GETPOS, 0, 0), 68);
    SendMessageA(control, TBM_SETPOS, TRUE, 500);
    EXPECT_EQ(SendMessageA(control, TBM_GETPOS, 0, 0), 188);
    EXPECT_EQ(SendMessageA(control, TBM_GETPAGESIZE, 0, 0), 24);
    EXPECT_EQ(SendMessageA(control, TBM_SETPAGESIZE, 0, 10), -1);
    EXPECT_EQ(SendMessageA(control, TBM_GETPAGESIZE, 0, 0), 10);
    EXPECT_EQ(SendMessageA(control, TBM_SETTICFREQ, 16, 0), 1);
    EXPECT_EQ(SendMessageA(control, TBM_GETTIC, 0, 0), 69);
    EXPECT_EQ(SendMessageA(control, TBM_GETTIC, 5000, 0), -1);
    EXPECT_EQ(SendMessageA(control, TBM_SETTIC, 0, 20), 0);
    // The thumb runs from the channel's start to its end.
    RECT channel, thumb;
    SendMessageA(control, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
    SendMessageA(control, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    EXPECT_EQ(thumb.right, channel.right);
    SendMessageA(control, TBM_SETPOS, TRUE, 68);
    SendMessageA(control, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    EXPECT_EQ(thumb.left, channel.left);
}

TEST_F(SliderControl, HeldChannelPressPagesEvery400Ms)
{
    HWND control = Make(0);
    SendMessageA(control, TBM_SETPAGESIZE, 0, 10);
    RECT channel;
    SendMessageA(control, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
    // Pressed at 75 % of the track, right of the thumb at 0.
    const int x = channel.left + (channel.right - channel.left) * 3 / 4;
    const POINT p = ScreenPoint(control, x, (channel.top + channel.bottom) / 2);
    simdesktop::MouseDown(p.x, p.y);
    simdesktop::PumpUntilIdle();
    ASSERT_EQ(g_notifications.size(), 1u);
    EXPECT_EQ(g_notifications[0].code, TB_PAGEDOWN);
    EXPECT_EQ(g_notifications[0].position, 10);
    simdesktop::Advance(399);
    EXPECT_EQ(g_notifications.size(), 1u);
    simdesktop::Advance(1);
    ASSERT_EQ(g_notifications.size(), 2u);
    EXPECT_EQ(g_notifications[1].position, 20);
    simdesktop::Advance(400 * 10);
    // It stops once the thumb centre passed the press point (near 75).
    const LRESULT stopped = SendMessageA(control, TBM_GETPOS, 0, 0);
    EXPECT_GE(stopped, 70);
    EXPECT_LE(stopped, 80);
    const size_t pages = g_notifications.size();
    simdesktop::Advance(2000);
    EXPECT_EQ(g_notifications.size(), pages);
    simdesktop::MouseUp(p.x, p.y);
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(g_notifications.back().code, TB_ENDTRACK);
    EXPECT_EQ(simdesktop::TimerCount(), 0u);
}

TEST_F(SliderControl, ValueTooltipTracksTheDraggedThumb)
{
    HWND control = Make(0, {0x300, 1, 0xFFFFFF, 0, 10, 1});
    SendMessageA(control, TBM_SETRANGE, TRUE, MAKELPARAM(0, 200));
    char text[81];
    FormatSliderValue(control, 125, text, sizeof text);
    EXPECT_STREQ(text, "12.5");
    HWND plain = Make(0);
    FormatSliderValue(plain, 125, text, sizeof text);
    EXPECT_STREQ(text, "125");

    SliderView view;
    ASSERT_TRUE(GetSliderView(control, &view));
    ASSERT_NE(view.tooltip, nullptr);
    SendMessageA(control, TBM_SETPOS, TRUE, 125);
    ASSERT_TRUE(GetSliderView(control, &view));
    const POINT grab = ScreenPoint(control, (view.thumb.left + view.thumb.right) / 2,
                                   (view.thumb.top + view.thumb.bottom) / 2);
    simdesktop::MouseDown(grab.x, grab.y);
    simdesktop::PumpUntilIdle();
    EXPECT_TRUE(IsWindowVisible(view.tooltip));
    TOOLINFOA info = {};
    info.cbSize = sizeof info;
    info.hwnd = control;
    char shown[80] = {};
    info.lpszText = shown;
    SendMessageA(view.tooltip, TTM_GETTEXTA, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_STREQ(shown, "12.5");
    // Under the control (side 1), centred on the thumb.
    RECT tip, client;
    GetWindowRect(view.tooltip, &tip);
    GetClientRect(control, &client);
    EXPECT_EQ(tip.left, grab.x);
    EXPECT_EQ(tip.top, ScreenPoint(control, 0, client.bottom + 2).y);
    // Dragged to the end: the position follows, the tip shows the new value.
    simdesktop::MouseMove(grab.x + 400, grab.y);
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(SendMessageA(control, TBM_GETPOS, 0, 0), 200);
    EXPECT_EQ(g_notifications.back().code, TB_THUMBTRACK);
    SendMessageA(view.tooltip, TTM_GETTEXTA, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_STREQ(shown, "20.0");
    simdesktop::MouseUp(grab.x + 400, grab.y);
    simdesktop::PumpUntilIdle();
    EXPECT_FALSE(IsWindowVisible(view.tooltip));
    EXPECT_EQ(g_notifications.back().code, TB_ENDTRACK);
}

TEST_F(SliderControl, OneValueRangeAndNoTickFrequencyAreSafe)
{
    HWND control = Make(TBS_AUTOTICKS);
    SendMessageA(control, TBM_SETRANGE, TRUE, MAKELPARAM(50, 50));
    SendMessageA(control, TBM_SETTICFREQ, 0, 0);
    EXPECT_EQ(SendMessageA(control, TBM_GETNUMTICS, 0, 0), 2);
    EXPECT_EQ(Key(control, 0x22), 0);
    EXPECT_EQ(SendMessageA(control, TBM_GETPOS, 0, 0), 50);
    SliderView view;
    ASSERT_TRUE(GetSliderView(control, &view));
    const POINT p = ScreenPoint(control, (view.thumb.left + view.thumb.right) / 2, view.thumb.top + 1);
    simdesktop::MouseDown(p.x, p.y);
    simdesktop::MouseMove(p.x + 50, p.y);
    simdesktop::MouseUp(p.x + 50, p.y);
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(SendMessageA(control, TBM_GETPOS, 0, 0), 50);
    UpdateWindow(control);
    // A control too small for a channel draws nothing and moves nothing.
    HWND tiny = Make(0, {0, 0, 0, 0, 0, 0}, 4, 4);
    EXPECT_EQ(Key(tiny, VK_RIGHT), 0);
    UpdateWindow(tiny);
    EXPECT_EQ(InstallSlider(host_, nullptr), 0); // not a trackbar
}

TEST_F(SliderControl, PrivateRecordsAreCheckedBeforeUse)
{
    HWND control = Make(0);
    SliderColours colours = {sizeof colours, 0x404040, 0xFFFFFF, 0xFFFFFFFF, 12, 1};
    EXPECT_EQ(SendMessageA(control, QXTB_TAKECOLOURS, 0, reinterpret_cast<LPARAM>(&colours)), 1);
    SliderView view;
    ASSERT_TRUE(GetSliderView(control, &view));
    EXPECT_EQ(view.channelMode, 1);
    colours.size = 23;
    colours.channelMode = 2;
    EXPECT_EQ(SendMessageA(control, QXTB_TAKECOLOURS, 0, reinterpret_cast<LPARAM>(&colours)), 0);
    EXPECT_EQ(SendMessageA(control, QXTB_SETCOLOURS, 0, 0), 0);
    ASSERT_TRUE(GetSliderView(control, &view));
    EXPECT_EQ(view.channelMode, 1);

    struct Row {
        const char *name;
        uint32_t size;
        int32_t frames, width, height, channelMode, channelHeight;
        LRESULT result;
        int thumbStyle, channelStyle;
    } const rows[] = {
        {"ThumbAndChannel", 312, 5, 9, 13, 3, 6, 1, 20, 20},
        {"ThumbOnly", 312, 3, 9, 13, 0, 6, 0, 20, 7},
        {"ChannelWithoutHeight", 312, 4, 9, 13, 4, 0, 0, 20, 7},
        {"WrongSize", 311, 5, 9, 13, 3, 6, 0, 9, 7},
        {"TwoFrames", 312, 2, 9, 13, 3, 6, 0, 9, 7},
        {"NoWidth", 312, 5, 0, 13, 3, 6, 0, 9, 7},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        HWND slider = Make(0);
        SendMessageA(slider, QXTB_SETSTYLE, 2, 9);
        SendMessageA(slider, QXTB_SETSTYLE, 1, 7);
        SliderImage image = {};
        image.size = r.size;
        image.frameCount = r.frames;
        image.frameWidth = r.width;
        image.frameHeight = r.height;
        image.channelMode = r.channelMode;
        image.channelHeight = r.channelHeight;
        image.leftCap = image.middle = image.rightCap = 3;
        EXPECT_EQ(SendMessageA(slider, QXTB_SETIMAGE, 0, reinterpret_cast<LPARAM>(&image)), r.result);
        ASSERT_TRUE(GetSliderView(slider, &view));
        EXPECT_EQ(view.thumbStyle, r.thumbStyle);
        EXPECT_EQ(view.channelStyle, r.channelStyle);
        DestroyWindow(slider);
    }
    // A thickness of 3 or less is refused; a larger one centres on the channel.
    ASSERT_TRUE(GetSliderView(control, &view));
    const int centre = (view.channel.top + view.channel.bottom) / 2;
    EXPECT_EQ(SendMessageA(control, QXTB_SETTHICKNESS, 0, 3), 0);
    EXPECT_EQ(SendMessageA(control, QXTB_SETTHICKNESS, 0, 10), 1);
    ASSERT_TRUE(GetSliderView(control, &view));
    EXPECT_EQ(view.channel.bottom - view.channel.top, 10);
    EXPECT_EQ((view.channel.top + view.channel.bottom) / 2, centre);
}

TEST_F(SliderControl, TooltipStandInDrawsItsTipOnTheScreen)
{
    HWND tip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP, 0, 0, 0, 0, host_, nullptr, nullptr, nullptr);
    ASSERT_NE(tip, nullptr);
    char text[] = "12.5";
    TOOLINFOA info = {};
    info.cbSize = 40; // shorter than the first version of the record
    info.uFlags = TTF_IDISHWND | TTF_TRACK | TTF_ABSOLUTE;
    info.hwnd = host_;
    info.lpszText = text;
    EXPECT_EQ(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info)), FALSE);
    info.cbSize = sizeof info;
    EXPECT_EQ(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info)), TRUE);
    EXPECT_EQ(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info)), FALSE); // the same tool
    EXPECT_EQ(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
    SendMessageA(tip, TTM_SETTIPBKCOLOR, 0x00FF00, 0);
    SendMessageA(tip, TTM_SETTIPTEXTCOLOR, 0x0000FF, 0);
    SendMessageA(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(600, 500));
    EXPECT_FALSE(IsWindowVisible(tip));
    SendMessageA(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&info));
    simdesktop::PumpUntilIdle();
    ASSERT_TRUE(IsWindowVisible(tip));
    RECT r;
    GetWindowRect(tip, &r);
    EXPECT_EQ(r.left, 600);
    EXPECT_EQ(r.top, 500);
    const simdesktop::Image screen = simdesktop::Capture();
    EXPECT_EQ(screen.At(r.left + 2, r.bottom - 2), 0x00FF00u); // 0x00RRGGBB: the background
    EXPECT_EQ(screen.At(r.left, r.top), 0xFF0000u);           // the frame in the text colour
    SendMessageA(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(610, 520));
    GetWindowRect(tip, &r);
    EXPECT_EQ(r.left, 610);
    SendMessageA(tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&info));
    EXPECT_FALSE(IsWindowVisible(tip));
    DestroyWindow(tip);
}

TEST_F(SliderControl, DestroyRestoresTheTrackbar)
{
    HWND control = Make(0);
    const uint32_t windows = simdesktop::WindowCount();
    DestroyWindow(control);
    EXPECT_EQ(GetPropA(control, "QxTrkbr"), nullptr);
    EXPECT_EQ(simdesktop::WindowCount(), windows - 2); // the control and its tooltip
}

// The thumb frames of the page's slider picture (9 x 13 each, side by side):
// a dark border and one interior colour per frame.
uint32_t ThumbFramePixel(int frame, int x, int y)
{
    static const uint32_t kInside[5] = {0xC8C8C8, 0xC8C8C8, 0xA0B0C8, 0xFAC050, 0xAAAAAA};
    return x == 0 || x == 8 || y == 0 || y == 12 ? 0x404040 : kInside[frame];
}

TEST_F(SliderControl, ImageFramesShowTheThumbsState)
{
    ULONG_PTR gdiplus = 0;
    GdiplusStartupInput input;
    GdiplusStartup(&gdiplus, &input, nullptr);
    HWND control = Make(TBS_HORZ | TBS_BOTTOM);
    SendMessageA(control, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
    SendMessageA(control, TBM_SETPOS, TRUE, 50);
    SliderImage image = {};
    image.size = sizeof image;
    image.resourceId = 260; // the page's picture, in this program's resources
    image.module = GetModuleHandleA(nullptr);
    image.frameCount = 5;
    image.frameWidth = 9;
    image.frameHeight = 13;
    EXPECT_EQ(SendMessageA(control, QXTB_SETIMAGE, 0, reinterpret_cast<LPARAM>(&image)), 0); // no channel parts
    auto check = [&](int frame) {
        InvalidateRect(control, nullptr, TRUE);
        UpdateWindow(control);
        SliderView view;
        ASSERT_TRUE(GetSliderView(control, &view));
        ASSERT_EQ(view.thumb.right - view.thumb.left, 9);
        ASSERT_EQ(view.thumb.bottom - view.thumb.top, 13);
        POINT origin = {view.thumb.left, view.thumb.top};
        ClientToScreen(control, &origin);
        ScreenToClient(host_, &origin);
        const simdesktop::Image shown = simdesktop::Capture(host_);
        int wrong = 0;
        for (int y = 0; y < 13; y++)
            for (int x = 0; x < 9; x++)
                wrong += shown.At(origin.x + x, origin.y + y) != ThumbFramePixel(frame, x, y);
        EXPECT_EQ(wrong, 0) << "frame " << frame;
    };
    check(0);
    // Hovered: frame 3; held on the thumb: frame 2; disabled: frame 4.
    SliderView view;
    ASSERT_TRUE(GetSliderView(control, &view));
    const POINT at =
        ScreenPoint(control, (view.thumb.left + view.thumb.right) / 2, (view.thumb.top + view.thumb.bottom) / 2);
    simdesktop::MouseMove(at.x, at.y);
    simdesktop::PumpUntilIdle();
    check(3);
    simdesktop::MouseDown(at.x, at.y);
    simdesktop::PumpUntilIdle();
    check(2);
    simdesktop::MouseUp(at.x, at.y);
    simdesktop::PumpUntilIdle();
    EnableWindow(control, FALSE);
    simdesktop::PumpUntilIdle();
    check(4);
    DestroyWindow(control);
    GdiplusShutdown(gdiplus);
}

TEST_F(SliderControl, ChannelImagePartsJoinTheChannel)
{
    // 3 thumb frames of 4 x 4, below them a channel band 4 high: a white
    // left cap (3), a red middle (4), an unused part (2), a white right cap (3).
    const int width = 12, height = 8;
    std::vector<uint32_t> pixels(width * height, 0x202020);
    for (int y = 4; y < height; y++)
        for (int x = 0; x < width; x++)
            pixels[y * width + x] = x < 3 ? 0xFFFFFF : x < 7 ? 0xFF0000 : x < 9 ? 0x00FF00 : 0xFFFFFF;
    toolkittest::WriteSandboxFile("c:\\skin\\track.bmp", toolkittest::BmpFile(width, height, pixels));
    HWND control = Make(TBS_HORZ | TBS_BOTTOM);
    SendMessageA(control, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
    SendMessageA(control, TBM_SETPOS, TRUE, 50);
    SliderImage image = {};
    image.size = sizeof image;
    std::strcpy(image.path, "c:\\skin\\track.bmp");
    image.frameCount = 3;
    image.frameWidth = image.frameHeight = 4;
    image.channelMode = 3;
    image.channelHeight = 4;
    image.leftCap = 3;
    image.middle = 4;
    image.extra = 2;
    image.rightCap = 3;
    ASSERT_EQ(SendMessageA(control, QXTB_SETIMAGE, 0, reinterpret_cast<LPARAM>(&image)), 1);
    SendMessageA(control, TBM_SETPOS, TRUE, 50); // the thumb off the channel's ends
    // A black channel on both sides of the thumb: what is ORed onto it shows as it is.
    SliderColours colours = {sizeof colours, 0, 0, 0xFFFFFFFF, 12, 0};
    ASSERT_EQ(SendMessageA(control, QXTB_TAKECOLOURS, 0, reinterpret_cast<LPARAM>(&colours)), 1);
    InvalidateRect(control, nullptr, TRUE);
    UpdateWindow(control);
    SliderView view;
    ASSERT_TRUE(GetSliderView(control, &view));
    EXPECT_EQ(view.channelStyle, 20);
    POINT origin = {0, 0};
    ClientToScreen(control, &origin);
    ScreenToClient(host_, &origin);
    const simdesktop::Image shown = simdesktop::Capture(host_);
    const RECT &c = view.channel;
    const int y = origin.y + (c.top + c.bottom) / 2;
    auto at = [&](int x) { return shown.At(origin.x + x, y); };
    // The caps at both ends, the middle stretched between them; the unused
    // part appears nowhere.
    for (int x : {static_cast<int>(c.left), static_cast<int>(c.left) + 2, static_cast<int>(c.right) - 3,
                  static_cast<int>(c.right) - 1})
        EXPECT_EQ(at(x), 0xFFFFFFu) << x;
    for (int x : {static_cast<int>(c.left) + 3, static_cast<int>(c.left) + 20, static_cast<int>(c.right) - 4})
        EXPECT_EQ(at(x), 0xFF0000u) << x;
    // A picture too narrow for the parts: the sunken edge instead.
    image.rightCap = 30;
    ASSERT_EQ(SendMessageA(control, QXTB_SETIMAGE, 0, reinterpret_cast<LPARAM>(&image)), 1);
    SendMessageA(control, TBM_SETPOS, TRUE, 50);
    InvalidateRect(control, nullptr, TRUE);
    UpdateWindow(control);
    EXPECT_NE(simdesktop::Capture(host_).At(origin.x + c.left, y), 0xFFFFFFu);
    DestroyWindow(control);
}

TEST_F(SliderControl, DiagonalChannelModeSplitsTheChannel)
{
    // Fill red, remainder blue (COLORREF order).
    HWND control = MakeColoured({sizeof(SliderColours), 0x0000FF, 0xFF0000, 0xFFFFFFFF, 12, 2});
    const Shot shot = Repaint(control);
    const RECT &c = shot.channel;
    const int w = c.right - c.left, h = c.bottom - c.top;
    ASSERT_GE(h, 16);
    // Points a few pixels off the diagonal on either side, away from the thumb
    // and the edge: above-left of it red, below-right blue.
    for (int step = 1; step < 8; step++) {
        const int x = c.left + w * step / 16; // left of the thumb
        const int diagonal = c.bottom - 1 - (x - c.left) * (h - 1) / (w - 1);
        if (diagonal - 3 > c.top + 2) {
            EXPECT_EQ(shot.At(x, diagonal - 3), 0xFF0000u) << x;
        }
        if (diagonal + 3 < c.bottom - 2) {
            EXPECT_EQ(shot.At(x, diagonal + 3), 0x0000FFu) << x;
        }
    }
    EXPECT_EQ(shot.At(c.left + 3, c.top + 3), 0xFF0000u);
    EXPECT_EQ(shot.At(c.right - 4, c.bottom - 4), 0x0000FFu);
    DestroyWindow(control);
}

TEST_F(SliderControl, RoundedBarChannelModeShadesInwardToTheFace)
{
    // Fill red, remainder blue, face green (COLORREF order).
    HWND control = MakeColoured({sizeof(SliderColours), 0x0000FF, 0xFF0000, 0x00FF00, 12, 5});
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        EnableWindow(control, enabled);
        const Shot shot = Repaint(control);
        const RECT &c = shot.channel;
        const int w = c.right - c.left, h = c.bottom - c.top;
        ASSERT_GE(h, 12);
        auto At = [&](int x, int y) { return shot.At(x, y); };
        const int before = c.left + w / 8, after = c.right - 1 - w / 8, middle = c.top + h / 2;
        // Disabled, the channel goes through the colour matrix (times 0.85
        // plus 0.1, alpha 0.65) over what lies under it, here the corner the
        // rounded bar leaves alone.
        const uint32_t under = At(c.left, c.top);
        auto Shown = [&](uint32_t drawn) {
            if (enabled)
                return drawn;
            uint32_t out = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const double d = std::min(255.0, ((drawn >> shift) & 0xFF) * 0.85 + 25.5);
                out |= uint32_t(((under >> shift) & 0xFF) * 0.35 + d * 0.65 + 0.5) << shift;
            }
            return out;
        };
        // The outer ring (no frame drawn over it) in the fill colour before
        // the thumb and the remainder after it (the capture is 0xRRGGBB); the
        // face inside; disabled, no rings.
        EXPECT_EQ(At(before, c.top), enabled ? 0xFF0000u : Shown(0x00FF00u));
        EXPECT_EQ(At(after, c.top), enabled ? 0x0000FFu : Shown(0x00FF00u));
        EXPECT_EQ(At(before, middle), Shown(0x00FF00u));
        EXPECT_EQ(At(after, middle), Shown(0x00FF00u));
        // The outline one pixel down and right; the corner cut off the bar.
        EXPECT_EQ(At(before, c.bottom), Shown(0x000000u));
        EXPECT_EQ(At(c.right, middle), Shown(0x000000u));
        EXPECT_NE(under, 0xFF0000u);
        EXPECT_NE(under, 0x00FF00u);
    }
    DestroyWindow(control);
}

// Source over: 'drawn' at alpha 'a' (0..1) over 'under', both 0xRRGGBB;
// with 'matrix' the drawn colour first goes through the disabled look's
// colour matrix (each channel times 0.85 plus 0.1 of 255) and the alpha is
// multiplied by 0.65.
uint32_t Over(uint32_t under, uint32_t drawn, double a, bool matrix = false)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        double d = (drawn >> shift) & 0xFF;
        if (matrix)
            d = std::min(255.0, d * 0.85 + 25.5);
        const double alpha = matrix ? a * 0.65 : a;
        out |= uint32_t(((under >> shift) & 0xFF) * (1 - alpha) + d * alpha + 0.5) << shift;
    }
    return out;
}

TEST_F(SliderControl, DisabledChannelFillsAreTranslucentAndTheDiagonalRemainderHatched)
{
    // Fill red, remainder blue (COLORREF order; the capture is 0xRRGGBB); no
    // frame (channel style 4) so every channel pixel is a fill.
    const uint32_t red = 0xFF0000, blue = 0x0000FF;
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const uint32_t under = GetRValue(face) << 16 | GetGValue(face) << 8 | GetBValue(face);
    struct Case {
        int mode;
        bool matrix; // window style bit 0x2000 places the channel directly
    } cases[] = {{0, true}, {0, false}, {2, true}, {2, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << (k.matrix ? " through the matrix" : " directly"));
        HWND control = MakeColoured({sizeof(SliderColours), 0x0000FF, 0xFF0000, 0xFFFFFFFF, 12, k.mode});
        if (!k.matrix)
            SetWindowLongA(control, GWL_STYLE, GetWindowLongA(control, GWL_STYLE) | 0x2000);
        SendMessageA(control, QXTB_SETSTYLE, 3, 4);
        EnableWindow(control, FALSE);
        const Shot shot = Repaint(control);
        const RECT &c = shot.channel;
        const int w = c.right - c.left, h = c.bottom - c.top;
        ASSERT_GE(h, 16);
        auto shown = [&](uint32_t colour, int alpha) {
            return Over(under, colour, alpha / 255.0, k.matrix);
        };
        // The fill at alpha 210 toward the start.
        EXPECT_EQ(shot.At(c.left + 3, c.top + 3), shown(red, 210));
        if (k.mode == 0) {
            EXPECT_EQ(shot.At(c.left + w / 8, c.top + h / 2), shown(red, 210));
            EXPECT_EQ(shot.At(c.right - 1 - w / 8, c.top + h / 2), shown(blue, 210));
            DestroyWindow(control);
            continue;
        }
        // Below the diagonal near the end: one pixel in four of the remainder,
        // rows offset by two, opaque; the background between them.
        int hatched = 0;
        for (int y = c.bottom - 4; y < c.bottom; y++)
            for (int x = c.right - 16; x < c.right; x++) {
                const int cx = (x - c.left) & 7, cy = (y - c.top) & 7;
                const bool set = cx % 4 == (cy % 2 == 0 ? 0 : 2);
                hatched += set;
                EXPECT_EQ(shot.At(x, y), set ? shown(blue, 255) : under) << x << "," << y;
            }
        EXPECT_EQ(hatched, 16);
        DestroyWindow(control);
    }
}

TEST_F(SliderControl, ThumbFramesBlendOverWhatLiesUnderThem)
{
    ULONG_PTR gdiplus = 0;
    GdiplusStartupInput input;
    GdiplusStartup(&gdiplus, &input, nullptr);
    // Three 6 x 6 frames; frame 0: an opaque green border around a red
    // centre at alpha 128, with a fully transparent pixel at its middle.
    const int fw = 6, fh = 6, width = fw * 3;
    std::vector<uint32_t> pixels(size_t(width) * fh, 0xFF808080u);
    auto frame0 = [](int x, int y) -> uint32_t {
        if (x == 0 || x == 5 || y == 0 || y == 5)
            return 0xFF00FF00u;
        return x == 2 && y == 2 ? 0x00FFFFFFu : 0x80FF0000u;
    };
    for (int y = 0; y < fh; y++)
        for (int x = 0; x < fw; x++)
            pixels[size_t(y) * width + x] = frame0(x, y);
    const std::string host = sim::sandbox::HostPath("c:\\skin\\thumb.png");
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    sim::PngWriteOptions options;
    options.keepAlpha = true;
    ASSERT_TRUE(sim::WritePng(host.c_str(), width, fh, pixels.data(), size_t(width) * 4, options));
    HWND control = MakeColoured({sizeof(SliderColours), 0x0000FF, 0xFF0000, 0xFFFFFFFF, 12, 0});
    SliderImage image = {};
    image.size = sizeof image;
    std::strcpy(image.path, "c:\\skin\\thumb.png");
    image.frameCount = 3;
    image.frameWidth = fw;
    image.frameHeight = fh;
    EXPECT_EQ(SendMessageA(control, QXTB_SETIMAGE, 0, reinterpret_cast<LPARAM>(&image)), 0);
    SendMessageA(control, TBM_SETPOS, TRUE, 50);
    // What lies under the thumb, with the thumb hidden.
    SendMessageA(control, QXTB_SHOWTHUMB, 2, 0);
    const Shot bare = Repaint(control);
    SendMessageA(control, QXTB_SHOWTHUMB, 2, 1);
    const Shot shot = Repaint(control);
    SliderView view;
    ASSERT_TRUE(GetSliderView(control, &view));
    int wrong = 0;
    for (int y = 0; y < fh; y++)
        for (int x = 0; x < fw; x++) {
            const uint32_t source = frame0(x, y);
            const uint32_t under = bare.At(view.thumb.left + x, view.thumb.top + y);
            const uint32_t expected = Over(under, source & 0xFFFFFF, (source >> 24) / 255.0);
            const uint32_t got = shot.At(view.thumb.left + x, view.thumb.top + y);
            bool near = true;
            for (int shift = 0; shift < 24; shift += 8)
                near = near && std::abs(int((got >> shift) & 0xFF) - int((expected >> shift) & 0xFF)) <= 1;
            wrong += !near;
        }
    EXPECT_EQ(wrong, 0);
    // The half-transparent centre shows the channel under it: not the frame's red alone.
    EXPECT_NE(shot.At(view.thumb.left + 1, view.thumb.top + 1), 0xFF0000u);
    DestroyWindow(control);
    GdiplusShutdown(gdiplus);
}

TEST_F(SliderControl, ThumbBrushFollowsTheThumbsState)
{
    // Thumb style 2: a box in 0x2FFC040 with a raised edge; disabled or
    // dragged, a 25-percent hatch of that colour over its half-way mix with
    // 0xCCCCCC; hot, 0x50C0FA (the capture is 0xRRGGBB).
    HWND control = Make(TBS_HORZ | TBS_BOTTOM);
    SendMessageA(control, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
    SendMessageA(control, QXTB_SETSTYLE, 2, 0x1000 | 2); // with hover tracking
    SendMessageA(control, TBM_SETPOS, TRUE, 50);
    const uint32_t thumb = 0x40C0FF, mixed = 0x86C6E6; // (0x40C0FF + 0xCCCCCC) / 2 per channel
    SliderView view;
    ASSERT_TRUE(GetSliderView(control, &view));
    const POINT centre =
        ScreenPoint(control, (view.thumb.left + view.thumb.right) / 2, (view.thumb.top + view.thumb.bottom) / 2);
    enum State { Normal, Hot, Held, Disabled };
    for (State state : {Normal, Hot, Held, Disabled}) {
        SCOPED_TRACE(testing::Message() << "state " << state);
        if (state == Hot)
            simdesktop::MouseMove(centre.x, centre.y);
        if (state == Held)
            simdesktop::MouseDown(centre.x, centre.y);
        if (state == Disabled) {
            simdesktop::MouseUp(centre.x, centre.y);
            simdesktop::MouseMove(centre.x + 300, centre.y + 300);
            simdesktop::PumpUntilIdle();
            EnableWindow(control, FALSE);
        }
        simdesktop::PumpUntilIdle();
        const Shot shot = Repaint(control);
        ASSERT_TRUE(GetSliderView(control, &view));
        ASSERT_GE(view.thumb.right - view.thumb.left, 8);
        int wrong = 0, hatched = 0;
        for (int y = view.thumb.top + 2; y < view.thumb.bottom - 2; y++)
            for (int x = view.thumb.left + 2; x < view.thumb.right - 2; x++) {
                const bool set = (x & 7) % 4 == ((y & 7) % 2 == 0 ? 0 : 2);
                uint32_t expected = state == Hot ? 0xFAC050u : thumb;
                if (state == Held || state == Disabled)
                    expected = set ? thumb : mixed;
                hatched += set;
                wrong += shot.At(x, y) != expected;
            }
        EXPECT_GT(hatched, 0);
        EXPECT_EQ(wrong, 0);
    }
    DestroyWindow(control);
}

TEST_F(SliderControl, ChannelStylesBandAndRoundTheFilling)
{
    // Fill red, remainder blue (COLORREF order; the capture is 0xRRGGBB).
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const uint32_t under = GetRValue(face) << 16 | GetGValue(face) << 8 | GetBValue(face);
    const uint32_t red = 0xFF0000, blue = 0x0000FF;
    HWND control = MakeColoured({sizeof(SliderColours), 0x0000FF, 0xFF0000, 0xFFFFFFFF, 12, 0});
    for (int style : {5, 6, 7}) {
        SCOPED_TRACE(testing::Message() << "channel style " << style);
        SendMessageA(control, QXTB_SETSTYLE, 3, style);
        const Shot shot = Repaint(control);
        const RECT &c = shot.channel;
        const int w = c.right - c.left, h = c.bottom - c.top, mid = c.top + h / 2;
        ASSERT_GE(h, 12);
        const int before = c.left + w / 8, after = c.right - 1 - w / 8;
        if (style == 7) {
            // The rounded rectangle's outline, the corner cut off the filling.
            EXPECT_EQ(shot.At(before, mid), red);
            EXPECT_EQ(shot.At(after, mid), blue);
            EXPECT_EQ(shot.At(before, c.top), 0x000000u);
            EXPECT_EQ(shot.At(c.left + 1, c.top + 1), under);
            EXPECT_EQ(shot.At(c.right - 2, c.bottom - 2), under);
            continue;
        }
        // One part as a 3-pixel band through the middle, the other not filled.
        const int x = style == 5 ? before : after, other = style == 5 ? after : before;
        const uint32_t colour = style == 5 ? red : blue;
        for (int y = mid - 1; y <= mid + 1; y++)
            EXPECT_EQ(shot.At(x, y), colour) << y;
        EXPECT_EQ(shot.At(x, mid - 3), under);
        EXPECT_EQ(shot.At(x, mid + 3), under);
        EXPECT_EQ(shot.At(other, mid), under);
    }
    DestroyWindow(control);
}

TEST_F(SliderControl, TickMarksBesideOrAcrossTheChannel)
{
    // 0..100 with a mark every 10 and the thumb hidden: eleven marks evenly
    // spaced, the end marks one pixel longer; disabled or with style bit
    // 0x1000 they are etched (shadow, highlight beside it), with 0x1000
    // across the channel's centre instead of below it.
    auto capture = [](COLORREF c) { return uint32_t(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c); };
    const uint32_t dark = capture(GetSysColor(COLOR_3DDKSHADOW)), shadow = capture(GetSysColor(COLOR_BTNSHADOW));
    const uint32_t light = capture(GetSysColor(COLOR_BTNHIGHLIGHT));
    struct Case {
        DWORD style;
        bool enabled;
    } cases[] = {{0, true}, {0, false}, {0x1000, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "style " << k.style << (k.enabled ? " enabled" : " disabled"));
        HWND control = Make(TBS_HORZ | TBS_BOTTOM | TBS_AUTOTICKS | k.style);
        SendMessageA(control, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
        SendMessageA(control, TBM_SETTICFREQ, 10, 0);
        SendMessageA(control, QXTB_SHOWTHUMB, 2, 0);
        EnableWindow(control, k.enabled);
        const Shot shot = Repaint(control);
        const RECT &c = shot.channel;
        const bool etched = k.style || !k.enabled, across = k.style != 0;
        const int first = across ? (c.top + c.bottom) / 2 : c.bottom + 2;
        // The marks' columns along one row, and which of them reach a row.
        auto marks = [&](int y) {
            std::vector<int> at;
            for (int x = 0; x < 220; x++)
                if (etched ? shot.At(x, y) == shadow && shot.At(x + 1, y) == light : shot.At(x, y) == dark)
                    at.push_back(x);
            return at;
        };
        const std::vector<int> row = marks(first);
        ASSERT_EQ(row.size(), 11u);
        for (size_t i = 1; i < row.size(); i++)
            EXPECT_NEAR(row[i] - row[i - 1], (row.back() - row.front()) / 10.0, 1.0) << i;
        if (!across) {
            EXPECT_EQ(marks(first + 3).size(), 11u); // length 4 with TBS_AUTOTICKS
            EXPECT_EQ(marks(first + 4), (std::vector<int>{row.front(), row.back()}));
            EXPECT_TRUE(marks(first + 5).empty());
        } else {
            EXPECT_TRUE(marks(c.bottom + 3).empty());
        }
        DestroyWindow(control);
    }
}

} // namespace
