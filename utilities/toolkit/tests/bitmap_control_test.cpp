// The "QxUtlBmp" picture control on the desktop: fit and stretch, the
// dialog template's control showing its module's bitmap, the hover glow on
// the virtual clock by Windows release, clicks, and a picture set twice.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "dialog_skin.h"
#include "gdiplus_flat.h"
#include "sim/desktop_sim.h"
#include "sim/png.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "winuser.h"

namespace
{

int g_clicks;

LRESULT CALLBACK PictureParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND && HIWORD(wParam) == QXBN_CLICKED)
        ++g_clicks;
    return DefWindowProcA(window, message, wParam, lParam);
}

class ToolkitPicture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simwin32::Reset();
        simdesktop::Reset();
        simdesktop::ResetGdi();
        sim::sandbox::Reset();
        GdiplusStartupInput input;
        ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
        module_ = GetModuleHandleA(nullptr);
        ASSERT_TRUE(RegisterBitmapControlClass(module_, QX_BITMAP_CONTROL_CLASS));
        EXPECT_TRUE(RegisterBitmapControlClass(module_, QX_BITMAP_CONTROL_CLASS)); // already there
        WNDCLASSA wc{};
        wc.lpfnWndProc = PictureParentProc;
        wc.lpszClassName = "PictureParent";
        wc.hInstance = module_;
        RegisterClassA(&wc);
        parent_ = CreateWindowExA(0, "PictureParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                                  module_, nullptr);
        // A 100 x 50 picture file.
        std::vector<uint32_t> pixels(100 * 50, 0xFF2040C0u);
        const std::string host = sim::sandbox::HostPath("c:\\app\\logo.png");
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        ASSERT_TRUE(sim::WritePng(host.c_str(), 100, 50, pixels.data(), 100 * 4));
        // A small one keeps the glow's redraws cheap.
        const std::string small = sim::sandbox::HostPath("c:\\app\\small.png");
        ASSERT_TRUE(sim::WritePng(small.c_str(), 12, 8, pixels.data(), 12 * 4));
        g_clicks = 0;
    }
    void TearDown() override
    {
        SetCursor(nullptr); // the pointer's moves showed the class cursor
        DestroyWindow(parent_);
        UnregisterClassA("PictureParent", module_);
        EXPECT_TRUE(UnregisterBitmapControlClass(module_, QX_BITMAP_CONTROL_CLASS));
        simdesktop::Reset();
        GdiplusShutdown(token_);
        simdesktop::ResetGdi();
        simwin32::Reset();
        sim::sandbox::Reset();
    }
    HWND Picture(DWORD style, int x, int y, int w, int h, const char *path = "c:\\app\\logo.png")
    {
        HWND control = CreateWindowExA(0, QX_BITMAP_CONTROL_CLASS, "", WS_CHILD | WS_VISIBLE | style, x, y, w, h,
                                       parent_, reinterpret_cast<HMENU>(static_cast<uintptr_t>(7)), module_, nullptr);
        EXPECT_EQ(SendMessageA(control, QXBM_SETPICTURE, static_cast<WPARAM>(-1),
                               reinterpret_cast<LPARAM>(path)),
                  1);
        return control;
    }
    static BitmapControlView View(HWND control)
    {
        BitmapControlView v{};
        EXPECT_TRUE(GetBitmapControlView(control, &v));
        return v;
    }

    ULONG_PTR token_ = 0;
    HMODULE module_ = nullptr;
    HWND parent_ = nullptr;
};

TEST_F(ToolkitPicture, FitKeepsTheAspectStretchDoesNot)
{
    const struct {
        DWORD style;
        int width, height, scaleX, scaleY;
    } cases[] = {{QXBS_FIT, 200, 100, 2000, 2000}, {QXBS_STRETCH, 200, 200, 2000, 4000}, {QXBS_OWNSIZE, 100, 50, 0, 0}};
    for (const auto &c : cases) {
        HWND control = Picture(c.style, 10, 10, 200, 200);
        const BitmapControlView v = View(control);
        EXPECT_TRUE(v.hasPicture);
        EXPECT_EQ(v.pictureRect.right - v.pictureRect.left, c.width) << c.style;
        EXPECT_EQ(v.pictureRect.bottom - v.pictureRect.top, c.height) << c.style;
        EXPECT_EQ(v.scaleX, c.scaleX);
        EXPECT_EQ(v.scaleY, c.scaleY);
        DestroyWindow(control);
    }
    // The same id again reloads nothing; -1 without a path answers 0.
    HWND control = Picture(QXBS_FIT, 10, 10, 200, 200);
    EXPECT_EQ(SendMessageA(control, QXBM_SETPICTURE, 999, 0), 0); // no such resource
    const int loads = View(control).loads;
    EXPECT_EQ(SendMessageA(control, QXBM_SETPICTURE, 501, 0), 1);
    EXPECT_EQ(SendMessageA(control, QXBM_SETPICTURE, 501, 0), 1);
    EXPECT_EQ(View(control).loads, loads + 1);
    EXPECT_EQ(SendMessageA(control, QXBM_SETPICTURE, static_cast<WPARAM>(-1), 0), 0);
    DestroyWindow(control);
}

TEST_F(ToolkitPicture, TemplateControlShowsItsModulesBitmapFitted)
{
    HWND dialog = CreateDialogParamA(module_, MAKEINTRESOURCEA(310), nullptr, nullptr, 0);
    ASSERT_NE(dialog, nullptr);
    HWND control = GetDlgItem(dialog, 201);
    ASSERT_NE(control, nullptr);
    RECT client{};
    GetClientRect(control, &client);
    // Bitmap 201 is 5 x 3.
    const int s = std::min((client.right * 1000 + 2) / 5, (client.bottom * 1000 + 1) / 3);
    const BitmapControlView v = View(control);
    ASSERT_TRUE(v.hasPicture);
    EXPECT_EQ(v.scaleX, s);
    EXPECT_EQ(v.pictureRect.left, 0);
    EXPECT_EQ(v.pictureRect.right - v.pictureRect.left, 5 * s / 1000);
    EXPECT_EQ(v.pictureRect.top, client.bottom / 2 - (3 * s / 1000) / 2);
    DestroyWindow(dialog);
}

TEST_F(ToolkitPicture, GlowStepsByRelease)
{
    const struct {
        simwin32::WindowsRelease release;
        int step, steps;
    } cases[] = {{simwin32::WindowsRelease::VistaSp2, 60, 5}, {simwin32::WindowsRelease::Seven, 100, 1}};
    for (const auto &c : cases) {
        simwin32::SetWindowsProfile(simwin32::Profile(c.release));
        HWND control = Picture(QXBS_GLOW | QXBS_OWNSIZE, 20, 20, 150, 80, "c:\\app\\small.png");
        EXPECT_EQ(View(control).glowStep, c.step);
        simdesktop::MouseMove(25, 23);
        simdesktop::PumpUntilIdle();
        EXPECT_EQ(GetCapture(), control);
        for (int i = 1; i <= c.steps; ++i) {
            simdesktop::Advance(static_cast<uint32_t>(c.step));
            EXPECT_EQ(View(control).glowProgress, std::min(i * c.step, View(control).glowTotal)) << i;
        }
        EXPECT_EQ(View(control).glowProgress, View(control).glowTotal);
        EXPECT_EQ(View(control).glowProgress * 88 / View(control).glowTotal, 88);
        EXPECT_EQ(simdesktop::TimerCount(), 0u);
        // Leaving fades it out again.
        simdesktop::MouseMove(300, 250);
        simdesktop::PumpUntilIdle();
        simdesktop::Advance(static_cast<uint32_t>(c.step * c.steps));
        EXPECT_EQ(View(control).glowProgress, 0);
        EXPECT_EQ(simdesktop::TimerCount(), 0u);
        DestroyWindow(control);
    }
}

TEST_F(ToolkitPicture, OnlyAPressAndReleaseOverItClick)
{
    HWND control = Picture(QXBS_OWNSIZE, 20, 20, 150, 80);
    simdesktop::MouseDown(300, 250); // on the parent
    simdesktop::MouseUp(40, 40);
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(g_clicks, 0);
    simdesktop::Click(40, 40);
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(g_clicks, 1);
    DestroyWindow(control);
}

} // namespace
