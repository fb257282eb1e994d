// The tooltip on the desktop: the hover delay and the fade on the virtual
// clock, moving between tools, the system's fade switch, a balloon at the
// work area's right and bottom edges (its rectangle and, on the composed
// screen, its stem), and a press or a key on the tool hiding it.
#include <cstring>
#include <vector>

#include "sim/desktop_sim.h"
#include "sim/win32_sim.h"
#include "tooltip.h"
#include "winuser.h"

namespace
{

class ToolkitToolTip : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simwin32::Reset();
        simdesktop::Reset();
        simdesktop::ResetGdi();
        module_ = GetModuleHandleA(nullptr);
        ASSERT_EQ(RegisterToolTipClass(module_), 1);
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "TipOwner";
        wc.hInstance = module_;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        RegisterClassA(&wc);
    }
    void TearDown() override
    {
        SetCursor(nullptr); // the pointer's moves showed the class cursor
        delete tip_;
        tip_ = nullptr;
        if (owner_)
            DestroyWindow(owner_);
        EXPECT_EQ(simdesktop::TimerCount(), 0u);
        UnregisterClassA("TipOwner", module_);
        simdesktop::Reset();
        simdesktop::ResetGdi();
        simwin32::Reset();
    }
    // An owner at (x, y) with two buttons 10 and 11 side by side.
    void Make(int x, int y, uint32_t flags = 15, int fixedWidth = 300)
    {
        owner_ = CreateWindowExA(0, "TipOwner", "", WS_POPUP | WS_VISIBLE, x, y, 300, 120, nullptr, nullptr,
                                 module_, nullptr);
        for (int id : {10, 11})
            CreateWindowExA(0, "Button", "b", WS_CHILD | WS_VISIBLE, 10 + (id - 10) * 150, 10, 120, 40, owner_,
                            reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), module_, nullptr);
        SetForegroundWindow(owner_);
        simdesktop::PumpUntilIdle();
        tip_ = new CQxToolTip;
        ToolTipStyle style;
        style.flags = flags;
        style.crBegin = style.crMiddle = style.crEnd = RGB(0x20, 0x80, 0xE0);
        style.crBorder = RGB(0x20, 0x80, 0xE0);
        style.fixedWidth = fixedWidth;
        ASSERT_EQ(tip_->Attach(owner_, &style), 1);
        EXPECT_EQ(tip_->SetToolText(10, "First tool"), 1);
        EXPECT_EQ(tip_->SetToolText(11, "Second tool"), 1);
        EXPECT_EQ(tip_->SetToolText(99, "none"), 0);
    }
    POINT Over(int id, int dx = 0, int dy = 0)
    {
        RECT r{};
        GetWindowRect(GetDlgItem(owner_, id), &r);
        return {(r.left + r.right) / 2 + dx, (r.top + r.bottom) / 2 + dy};
    }
    POINT Owner(int x, int y)
    {
        RECT r{};
        GetWindowRect(owner_, &r);
        return {r.left + x, r.top + y};
    }
    void Hover(POINT p)
    {
        simdesktop::MouseMove(p.x, p.y);
        simdesktop::PumpUntilIdle();
    }

    HMODULE module_ = nullptr;
    HWND owner_ = nullptr;
    CQxToolTip *tip_ = nullptr;
};

TEST_F(ToolkitToolTip, HoverDelayThenFadeIn)
{
    Make(100, 100);
    Hover(Over(10));
    const simdesktop::Image before = simdesktop::Capture();
    simdesktop::Advance(1990);
    EXPECT_EQ(tip_->state, CQxToolTip::Hidden);
    EXPECT_FALSE(IsWindowVisible(tip_->window));
    simdesktop::Advance(10);
    EXPECT_EQ(tip_->state, CQxToolTip::FadingIn);
    EXPECT_TRUE(IsWindowVisible(tip_->window));
    RECT r{};
    GetWindowRect(tip_->window, &r);
    // A point of the body above the text: the tip's colour over what lay there.
    const int px = r.left + 40, py = r.top + 24 + 3;
    for (int step = 1; step < 16; ++step) {
        simdesktop::Advance(10);
        const int alpha = step * 10 * 255 / 160;
        EXPECT_EQ(tip_->alpha, alpha) << step;
        EXPECT_EQ(tip_->state, CQxToolTip::FadingIn);
        if (step == 8) {
            const uint32_t under = before.At(px, py), got = simdesktop::Capture().At(px, py);
            for (int shift = 0; shift <= 16; shift += 8) {
                const int tip = (0x2080E0 >> shift) & 0xFF, back = static_cast<int>((under >> shift) & 0xFF);
                const int want = (tip * alpha + back * (255 - alpha)) / 255;
                EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), want, 1) << "shift " << shift;
            }
        }
    }
    simdesktop::Advance(10);
    EXPECT_EQ(tip_->state, CQxToolTip::Shown);
    EXPECT_EQ(tip_->alpha, 255);
    EXPECT_STREQ(tip_->textToShow, "First tool");
    // The show time runs out and marks it timed out.
    simdesktop::Advance(5000);
    EXPECT_EQ(tip_->timedOut, 1u);
}

TEST_F(ToolkitToolTip, MovingToAnotherToolHidesAtOnceAndShowsItLater)
{
    Make(100, 100);
    Hover(Over(10));
    simdesktop::Advance(2000 + 160);
    ASSERT_EQ(tip_->state, CQxToolTip::Shown);
    Hover(Over(11));
    EXPECT_EQ(tip_->state, CQxToolTip::FadingOut);
    simdesktop::Advance(160);
    EXPECT_EQ(tip_->state, CQxToolTip::Hidden);
    EXPECT_FALSE(IsWindowVisible(tip_->window));
    simdesktop::Advance(2000 - 160 - 10);
    EXPECT_EQ(tip_->state, CQxToolTip::Hidden);
    simdesktop::Advance(10 + 160);
    EXPECT_EQ(tip_->state, CQxToolTip::Shown);
    EXPECT_STREQ(tip_->textToShow, "Second tool");
}

TEST_F(ToolkitToolTip, SystemFadeOffShowsAndHidesAtOnce)
{
    SystemParametersInfoA(SPI_SETTOOLTIPFADE, 0, nullptr, 0);
    Make(100, 100);
    Hover(Over(10));
    simdesktop::Advance(2000 + 10);
    EXPECT_EQ(tip_->state, CQxToolTip::Shown);
    EXPECT_EQ(tip_->alpha, 255);
    Hover(Over(11)); // another tool: hidden at the first step
    EXPECT_EQ(tip_->state, CQxToolTip::FadingOut);
    simdesktop::Advance(10);
    EXPECT_EQ(tip_->state, CQxToolTip::Hidden);
    EXPECT_EQ(tip_->alpha, 0);
}

TEST_F(ToolkitToolTip, BalloonAtTheRightAndBottomEdges)
{
    int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
    // Near the bottom right: opens left of the cursor and above it.
    Make(screenW - 310, screenH - 60);
    const POINT cursor = Over(11, 40, 0);
    Hover(cursor);
    simdesktop::Advance(2000 + 160);
    ASSERT_EQ(tip_->state, CQxToolTip::Shown);
    RECT r{};
    GetWindowRect(tip_->window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    EXPECT_EQ(h, tip_->height);
    EXPECT_GT(w, 40);
    EXPECT_TRUE(tip_->stemRight);
    EXPECT_TRUE(tip_->shownAbove);
    EXPECT_EQ(r.left, cursor.x - w - 2 + 20);
    EXPECT_EQ(r.top, cursor.y - h);
    // The stem at the bottom right, the rest of that band cut away.
    const simdesktop::Image screen = simdesktop::Capture();
    const uint32_t tipColour = 0x2080E0;
    EXPECT_EQ(screen.At(r.left + w - 22, r.bottom - 22), tipColour);
    EXPECT_NE(screen.At(r.left + 10, r.bottom - 10), tipColour);
    EXPECT_EQ(screen.At(r.left + w / 2, r.top + 3), tipColour);
    EXPECT_NE(screen.At(r.left, r.top), tipColour); // the rounded corner
}

TEST_F(ToolkitToolTip, BalloonOpensBelowAndRightAwayFromEdges)
{
    Make(100, 100);
    const POINT cursor = Over(10);
    Hover(cursor);
    simdesktop::Advance(2000 + 160);
    RECT r{};
    GetWindowRect(tip_->window, &r);
    EXPECT_FALSE(tip_->stemRight);
    EXPECT_FALSE(tip_->shownAbove);
    EXPECT_EQ(r.left, cursor.x - 20);
    EXPECT_EQ(r.top, cursor.y);
    const simdesktop::Image screen = simdesktop::Capture();
    EXPECT_EQ(screen.At(r.left + 22, r.top + 20), 0x2080E0u); // the stem on top at the left
    EXPECT_NE(screen.At(r.right - 10, r.top + 10), 0x2080E0u);
}

TEST_F(ToolkitToolTip, PressOrKeyOnTheToolHides)
{
    Make(100, 100);
    for (int how = 0; how < 2; ++how) {
        const POINT p = Over(10, 0, how * 3);
        Hover(p);
        simdesktop::Advance(2000 + 160);
        ASSERT_EQ(tip_->state, CQxToolTip::Shown) << how;
        if (how == 0) {
            simdesktop::MouseDown(p.x, p.y);
            simdesktop::PumpUntilIdle();
            simdesktop::MouseUp(p.x, p.y);
        } else {
            SetFocus(GetDlgItem(owner_, 10));
            simdesktop::TypeKey('A', 'a');
        }
        simdesktop::PumpUntilIdle();
        EXPECT_EQ(tip_->state, CQxToolTip::FadingOut) << how;
        simdesktop::Advance(160);
        EXPECT_EQ(tip_->state, CQxToolTip::Hidden) << how;
        Hover(Owner(5, 100)); // the owner itself: no tool under the pointer
        simdesktop::Advance(10);
    }
    // Removing the tools puts the procedures back.
    HWND tool = GetDlgItem(owner_, 10);
    EXPECT_NE(GetPropA(tool, "_qxtooltip_object"), nullptr);
    EXPECT_EQ(tip_->SetToolText(10, ""), 1);
    EXPECT_EQ(GetPropA(tool, "_qxtooltip_object"), nullptr);
    EXPECT_EQ(tip_->RemoveTool(10), 0);
    // A tool destroyed first: its own procedure still sees its last
    // message, and the tooltip's removal later leaves it alone.
    HWND other = GetDlgItem(owner_, 11);
    DestroyWindow(other);
    EXPECT_EQ(tip_->RemoveToolWindow(other), 1);
    EXPECT_TRUE(tip_->tools.empty());
}

TEST_F(ToolkitToolTip, MeasuredByLinesOrWrappedAtTheFixedWidth)
{
    // The extents of the text font's lines, measured apart.
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    const auto extent = [&](const char *line) {
        SIZE size{};
        GetTextExtentPoint32A(dc, line, static_cast<int>(std::strlen(line)), &size);
        return size;
    };
    const SIZE longest = extent("the longest line"), other = extent("one");
    DeleteDC(dc);
    ASSERT_GT(longest.cx, other.cx);
    const uint32_t notBalloon = QX_TIP_TIMEOUT | QX_TIP_FOLLOW | QX_TIP_FADE;

    // No fixed width: two line feeds make three lines, as wide as the widest.
    Make(100, 100, notBalloon, 0);
    tip_->SetToolText(10, "one\nthe longest line\none");
    Hover(Over(10));
    simdesktop::Advance(2000 + 160);
    ASSERT_EQ(tip_->state, CQxToolTip::Shown);
    RECT r{};
    GetWindowRect(tip_->window, &r);
    EXPECT_EQ(r.right - r.left, longest.cx + 12 + 4);
    EXPECT_EQ(r.bottom - r.top, 3 * longest.cy + 2 + 12);
    // Below the tool, from its left edge.
    RECT tool{};
    GetWindowRect(GetDlgItem(owner_, 10), &tool);
    EXPECT_EQ(r.left, tool.left);
    EXPECT_EQ(r.top, tool.bottom + 1);
    delete tip_;
    tip_ = nullptr;
    DestroyWindow(owner_);

    // A fixed width of 300: a long text wraps there.
    Make(100, 100, notBalloon, 300);
    tip_->SetToolText(10, "A rather long tooltip text that goes on well past three hundred pixels of the "
                          "text font, so that it has to wrap onto more lines");
    Hover(Over(10));
    simdesktop::Advance(2000 + 160);
    ASSERT_EQ(tip_->state, CQxToolTip::Shown);
    GetWindowRect(tip_->window, &r);
    EXPECT_LE(r.right - r.left, 300 + 12 + 4);
    EXPECT_GT(r.right - r.left, 200);
    EXPECT_GE(r.bottom - r.top, 3 * longest.cy + 2 + 12);
}

TEST_F(ToolkitToolTip, ShowingOneTipHidesTheOthers)
{
    // A second tooltip on a panel inside the owner, with its own tool.
    // Without the time-out flag the first does not hide by itself when the
    // pointer leaves its tool for the panel's.
    Make(100, 100, QX_TIP_FOLLOW | QX_TIP_FADE);
    HWND panel = CreateWindowExA(0, "TipOwner", "", WS_CHILD | WS_VISIBLE, 10, 60, 280, 50, owner_, nullptr,
                                 module_, nullptr);
    CreateWindowExA(0, "Button", "c", WS_CHILD | WS_VISIBLE, 10, 5, 120, 40, panel,
                    reinterpret_cast<HMENU>(static_cast<uintptr_t>(20)), module_, nullptr);
    CQxToolTip other;
    ToolTipStyle style;
    style.flags = QX_TIP_FOLLOW | QX_TIP_FADE;
    ASSERT_EQ(other.Attach(panel, &style), 1);
    ASSERT_EQ(other.SetToolText(20, "Panel tool"), 1);
    Hover(Over(10));
    simdesktop::Advance(2000 + 160);
    ASSERT_EQ(tip_->state, CQxToolTip::Shown);
    RECT inner{};
    GetWindowRect(GetDlgItem(panel, 20), &inner);
    Hover({(inner.left + inner.right) / 2, (inner.top + inner.bottom) / 2});
    EXPECT_EQ(tip_->state, CQxToolTip::FadingOut);
    simdesktop::Advance(2000 + 160);
    EXPECT_EQ(tip_->state, CQxToolTip::Hidden);
    EXPECT_EQ(other.state, CQxToolTip::Shown);
    EXPECT_STREQ(other.textToShow, "Panel tool");
}

namespace
{
WNDPROC g_belowOuter;
int g_outerTexts, g_ncDestroyed;

LRESULT CALLBACK OuterSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETTEXT)
        ++g_outerTexts;
    return CallWindowProcA(g_belowOuter, window, message, wParam, lParam);
}

LRESULT CALLBACK CountingToolProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCDESTROY)
        ++g_ncDestroyed;
    return DefWindowProcA(window, message, wParam, lParam);
}
} // namespace

TEST_F(ToolkitToolTip, ToolsKeepTheirProceduresWhenLeft)
{
    Make(100, 100);
    // Another subclass above the tooltip's: removing the tool leaves the
    // tooltip's procedure beneath it as a pass-through.
    HWND tool = GetDlgItem(owner_, 10);
    g_belowOuter = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(tool, GWLP_WNDPROC));
    g_outerTexts = 0;
    SetWindowLongPtrA(tool, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(OuterSubclass));
    EXPECT_EQ(tip_->RemoveTool(10), 1);
    EXPECT_EQ(GetPropA(tool, "_qxtooltip_object"), nullptr);
    EXPECT_TRUE(SetWindowTextA(tool, "after"));
    EXPECT_EQ(g_outerTexts, 1);
    char text[16] = {};
    EXPECT_EQ(SendMessageA(tool, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text)), 5);
    EXPECT_STREQ(text, "after");
    // A tool destroyed first: its own procedure still sees WM_NCDESTROY.
    WNDCLASSA wc{};
    wc.lpfnWndProc = CountingToolProc;
    wc.lpszClassName = "CountingTool";
    wc.hInstance = module_;
    RegisterClassA(&wc);
    HWND counted = CreateWindowExA(0, "CountingTool", "", WS_CHILD | WS_VISIBLE, 10, 60, 50, 20, owner_,
                                   reinterpret_cast<HMENU>(static_cast<uintptr_t>(12)), module_, nullptr);
    ASSERT_EQ(tip_->SetToolText(12, "counted"), 1);
    g_ncDestroyed = 0;
    DestroyWindow(counted);
    EXPECT_EQ(g_ncDestroyed, 1);
    EXPECT_EQ(tip_->RemoveToolWindow(counted), 1);
    UnregisterClassA("CountingTool", module_);
}

} // namespace
