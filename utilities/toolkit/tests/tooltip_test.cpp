// The tooltip on the desktop: the hover delay and the fade on the virtual
// clock, moving between tools, the system's fade switch, a balloon at the
// work area's right and bottom edges (its rectangle and, on the composed
// screen, its stem), and a press or a key on the tool hiding it.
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
    void Make(int x, int y, uint32_t flags = 15)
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
    simdesktop::Advance(1990);
    EXPECT_EQ(tip_->state, CQxToolTip::Hidden);
    EXPECT_FALSE(IsWindowVisible(tip_->window));
    simdesktop::Advance(10);
    EXPECT_EQ(tip_->state, CQxToolTip::FadingIn);
    EXPECT_TRUE(IsWindowVisible(tip_->window));
    for (int step = 1; step < 16; ++step) {
        simdesktop::Advance(10);
        EXPECT_EQ(tip_->alpha, step * 10 * 255 / 160) << step;
        EXPECT_EQ(tip_->state, CQxToolTip::FadingIn);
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

} // namespace
