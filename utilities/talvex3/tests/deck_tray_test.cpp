// The tray icon of a running manager: the record it adds, its tooltip from
// the template codes, the timer step following a mode change, the tick
// count, and the bounds of the tooltip text.
#include <cstring>
#include <functional>
#include <string>

#include "deck_board.h"
#include "shellapi.h"
#include "sim/desktop_sim.h"
#include "system.h"

namespace
{

// The expected mode list, read from the desktop's settings here.
std::string ModeLines()
{
    std::string out;
    DISPLAY_DEVICEA device = {};
    device.cb = sizeof device;
    for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &device, 0); i++, device = {}, device.cb = sizeof device) {
        if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP))
            continue;
        DEVMODEA mode = {};
        mode.dmSize = sizeof mode;
        EnumDisplaySettingsA(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode);
        out += "\r\n" + std::to_string(i + 1) + ":" + std::to_string(mode.dmPelsWidth) + " x " +
               std::to_string(mode.dmPelsHeight) + " (" + std::to_string(mode.dmBitsPerPel) + " bpp)";
    }
    return out;
}

bool SetMode(const char *device, DWORD width, DWORD height, DWORD bits)
{
    DEVMODEA mode = {};
    mode.dmSize = sizeof mode;
    mode.dmPelsWidth = width;
    mode.dmPelsHeight = height;
    mode.dmBitsPerPel = bits;
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
    return ChangeDisplaySettingsExA(device, &mode, nullptr, 0, nullptr) == DISP_CHANGE_SUCCESSFUL;
}

class DeckTray : public DeckBoard
{
  protected:
    void WhileRunning(const std::function<void()> &body)
    {
        simdesktop::AddStep([body] {
            body();
            PostMessageA(GetAppContext()->paths->mainWindow, WM_CLOSE, 0, 0);
        });
        EXPECT_EQ(QxDeckMain(GetModuleHandleA(nullptr), "-s"), 0);
    }
    static simdesktop::TrayIcon Icon()
    {
        const auto icons = simdesktop::TrayIcons();
        return icons.size() == 1 ? icons[0] : simdesktop::TrayIcon{};
    }
};

TEST_F(DeckTray, IconAddedWithItsTipAndFollowingTheMode)
{
    ASSERT_TRUE(SetMode("\\\\.\\DISPLAY1", 1024, 768, 32));
    WhileRunning([] {
        HWND main = GetAppContext()->paths->mainWindow;
        simdesktop::TrayIcon icon = Icon();
        EXPECT_EQ(icon.window, main);
        EXPECT_EQ(icon.id, 108u);
        EXPECT_EQ(icon.callback, 2024u);
        EXPECT_TRUE(icon.hasIcon);
        EXPECT_EQ(icon.recordSize, 508u);
        const std::string lines = ModeLines();
        ASSERT_EQ(lines.rfind("\r\n1:1024 x 768 (32 bpp)", 0), 0u) << lines;
        EXPECT_EQ(icon.tip, "Glimmerbox " + lines);
        const unsigned modifies = icon.modifies;

        // Ticks without a change leave the tip; the tick count runs 6..1.
        EXPECT_EQ(GetAppContext()->paths->trayTicks, 6u);
        simdesktop::Advance(1000);
        EXPECT_EQ(Icon().modifies, modifies);
        EXPECT_EQ(GetAppContext()->paths->trayTicks, 4u);
        simdesktop::Advance(2000);
        EXPECT_EQ(GetAppContext()->paths->trayTicks, 6u) << "reloaded from 1";

        // A mode change of the watched display shows within 500 ms, once.
        ASSERT_TRUE(SetMode("\\\\.\\DISPLAY1", 800, 600, 32));
        simdesktop::Advance(500);
        icon = Icon();
        EXPECT_EQ(icon.tip, "Glimmerbox " + ModeLines());
        EXPECT_NE(icon.tip.find("\r\n1:800 x 600 (32 bpp)"), std::string::npos);
        EXPECT_EQ(icon.modifies, modifies + 1);
        simdesktop::Advance(1500);
        EXPECT_EQ(Icon().modifies, modifies + 1);

        // Without a status the step fails and does nothing.
        EXPECT_EQ(OnTrayTimer(main, nullptr, 0), E_FAIL);
    });
    EXPECT_TRUE(simdesktop::TrayIcons().empty()) << "removed at the end";
}

TEST_F(DeckTray, TipTemplateCodesAndBounds)
{
    WhileRunning([] {
        DEVMODEA mode = {};
        mode.dmSize = sizeof mode;
        ASSERT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &mode));
        char user[200] = {};
        DWORD n = sizeof user;
        GetUserNameA(user, &n);
        const std::string r = std::to_string(mode.dmPelsWidth) + " x " + std::to_string(mode.dmPelsHeight);
        const std::string b = std::to_string(mode.dmBitsPerPel) + " bpp";
        struct Case {
            const char *device, *pattern;
            std::string tip;
        } cases[] = {
            {"\\\\.\\DISPLAY1", "$r, $b on $D$$ $d$L$q", r + ", " + b + " on \\\\.\\DISPLAY1$"},
            {nullptr, "[$r$b]  ", "[]"},
            {nullptr, "$u", user},
            {nullptr, "a$", "a"},
        };
        for (const Case &c : cases) {
            char tip[128] = {};
            FormatTrayTip(c.device, c.pattern, tip, sizeof tip);
            EXPECT_EQ(tip, c.tip) << c.pattern;
        }
        // The answer: whether the text changed, without regard to case.
        char tip[128] = "OLD";
        EXPECT_FALSE(FormatTrayTip(nullptr, "old", tip, sizeof tip));
        EXPECT_TRUE(FormatTrayTip(nullptr, "new", tip, sizeof tip));

        // Long runs and long lists stop at the size given: nothing beyond.
        char big[200];
        std::memset(big, 'z', sizeof big);
        big[0] = 0;
        const std::string run(300, 'x');
        FormatTrayTip(nullptr, (run + "$m$m$N").c_str(), big, 128);
        EXPECT_EQ(std::string(big), std::string(127, 'x'));
        for (size_t i = 128; i < sizeof big; i++)
            ASSERT_EQ(big[i], 'z') << i;
        FormatTrayTip(nullptr, "$m$m$m$m$m$m$m$N$N$N$N$N$N$N$N$N$N$N$N$N", big, 128);
        EXPECT_LT(std::strlen(big), 128u);
        for (size_t i = 128; i < sizeof big; i++)
            ASSERT_EQ(big[i], 'z') << i;
        // A template that fits a smaller buffer is cut to it.
        char small[8];
        std::memset(small, 'z', sizeof small);
        FormatTrayTip(nullptr, "$N", small, 5);
        EXPECT_STREQ(small, "Glim");
        EXPECT_EQ(small[5], 'z');
    });
}

} // namespace
