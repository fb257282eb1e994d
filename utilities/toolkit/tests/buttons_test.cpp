// The skinned buttons on the desktop: injected input (Space and mouse
// clicks, +/- keys, Alt), check states, radio groups, texts kept in the
// record, the strip frames read off the captured pixels, and the glow,
// fade-in and pulse alpha on the virtual clock.
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gdiplus_flat.h"
#include "sim/desktop_sim.h"
#include "sim/png.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "skin_button.h"
#include "winuser.h"

namespace
{

std::vector<HWND> g_clicked;

LRESULT CALLBACK ButtonParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED)
        g_clicked.push_back(reinterpret_cast<HWND>(lParam));
    return DefWindowProcA(window, message, wParam, lParam);
}

constexpr uint32_t kKey = 0xFF00FF; // the strips' top-left pixel: their transparent colour

// Distinct solid colours for the frames of a strip (0x00RRGGBB).
uint32_t FrameColour(int i)
{
    static const uint32_t colours[] = {0x102030, 0xC01010, 0x10C010, 0x1010C0, 0xC0C010, 0x10C0C0,
                                       0xC010C0, 0x808080, 0x604020, 0x206040, 0x402060, 0xA0A0F0,
                                       0xF0A0A0, 0xA0F0A0, 0x305070, 0x705030, 0x503070, 0x707030};
    return colours[i];
}

class ToolkitButtons : public ::testing::Test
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
        WNDCLASSA wc{};
        wc.lpfnWndProc = ButtonParentProc;
        wc.lpszClassName = "ButtonParent";
        wc.hInstance = module_;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        RegisterClassA(&wc);
        parent_ = CreateWindowExA(0, "ButtonParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                                  module_, nullptr);
        g_clicked.clear();
    }
    void TearDown() override
    {
        SetCursor(nullptr); // the pointer's moves showed the class cursor
        DestroyWindow(parent_);
        EXPECT_EQ(simdesktop::TimerCount(), 0u);
        UnregisterClassA("ButtonParent", module_);
        simdesktop::Reset();
        GdiplusShutdown(token_);
        simdesktop::ResetGdi();
        simwin32::Reset();
        sim::sandbox::Reset();
    }
    HWND Button(DWORD style, int x, int y, int w, int h, const char *text = "", int id = 100)
    {
        return CreateWindowExA(0, "Button", text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent_,
                               reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), module_, nullptr);
    }
    HWND Skinned(DWORD style, int x, int y, int w, int h, const SkinButtonSettings &s, const char *text = "",
                 int id = 100)
    {
        HWND b = Button(style, x, y, w, h, text, id);
        EXPECT_EQ(SkinChildButton(b, &s), 1);
        simdesktop::PumpUntilIdle();
        return b;
    }
    // A strip of n frames of the given width and height, each solid in its
    // colour but for the key pixel at the top left.
    static std::string WriteStrip(const char *name, int n, int fw, int fh)
    {
        std::vector<uint32_t> pixels(static_cast<size_t>(n) * fw * fh);
        for (int y = 0; y < fh; ++y)
            for (int x = 0; x < n * fw; ++x)
                pixels[static_cast<size_t>(y) * n * fw + x] = 0xFF000000u | FrameColour(x / fw);
        pixels[0] = 0xFF000000u | kKey;
        const std::string path = std::string("c:\\skin\\") + name;
        const std::string host = sim::sandbox::HostPath(path.c_str());
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        EXPECT_TRUE(sim::WritePng(host.c_str(), static_cast<uint32_t>(n * fw), static_cast<uint32_t>(fh),
                                  pixels.data(), static_cast<size_t>(n) * fw * 4));
        return path;
    }
    static SkinButtonSettings StripSettings(const std::string &path)
    {
        SkinButtonSettings s{};
        s.values = QX_SKB_STRIP | QX_SKB_STRIP_PATH;
        std::snprintf(s.stripPath, sizeof s.stripPath, "%s", path.c_str());
        return s;
    }
    // A small strip keeps the paints of the input tests cheap; the drawn
    // looks are painted by the demonstration.
    static SkinButtonSettings Plain()
    {
        static const std::string path = WriteStrip("plain.png", 3, 16, 16);
        if (!std::filesystem::exists(sim::sandbox::HostPath(path.c_str())))
            WriteStrip("plain.png", 3, 16, 16);
        return StripSettings(path);
    }
    static SkinButtonView View(HWND b)
    {
        SkinButtonView v{};
        EXPECT_TRUE(GetSkinButtonView(b, &v));
        return v;
    }
    static POINT Centre(HWND b)
    {
        RECT r{};
        GetWindowRect(b, &r);
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    static uint32_t PixelAt(HWND b, int x, int y)
    {
        simdesktop::PumpUntilIdle();
        UpdateWindow(b);
        return simdesktop::Capture(b).At(x, y);
    }

    ULONG_PTR token_ = 0;
    HMODULE module_ = nullptr;
    HWND parent_ = nullptr;
};

// ---- Input ----

TEST_F(ToolkitButtons, InjectedInputClicksOrNot)
{
    const SkinButtonSettings plain = Plain();
    struct Case {
        const char *name;
        DWORD style;
        std::function<void(HWND)> act;
        size_t clicks;
        int check; // -1: not a check kind
    };
    const Case cases[] = {
        {"Space, move out, release", BS_PUSHBUTTON,
         [](HWND b) {
             SetFocus(b);
             simdesktop::Key(VK_SPACE, true);
             simdesktop::PumpUntilIdle();
             simdesktop::MouseMove(390, 290);
             simdesktop::PumpUntilIdle();
             simdesktop::Key(VK_SPACE, false);
         },
         1, -1},
        {"press, leave, release outside", BS_PUSHBUTTON,
         [](HWND b) {
             const POINT c = Centre(b);
             simdesktop::MouseDown(c.x, c.y);
             simdesktop::PumpUntilIdle();
             simdesktop::MouseMove(390, 290);
             simdesktop::PumpUntilIdle();
             simdesktop::MouseUp(390, 290);
         },
         0, -1},
        {"mouse click", BS_AUTOCHECKBOX, [](HWND b) { simdesktop::ClickWindow(b); }, 1, 1},
        {"3-state clicked twice", BS_AUTO3STATE,
         [](HWND b) {
             simdesktop::ClickWindow(b);
             simdesktop::PumpUntilIdle();
             simdesktop::ClickWindow(b);
         },
         2, 2},
        {"plus key", BS_AUTOCHECKBOX,
         [](HWND b) {
             SetFocus(b);
             simdesktop::TypeKey(0x6B);
         },
         1, 1},
        {"Enter sends at once", BS_PUSHBUTTON,
         [](HWND b) {
             SetFocus(b);
             simdesktop::Key(VK_RETURN, true);
             simdesktop::Key(VK_RETURN, false);
         },
         1, -1},
        {"right-button release ends a press", BS_PUSHBUTTON,
         [](HWND b) {
             const POINT c = Centre(b);
             simdesktop::MouseDown(c.x, c.y);
             simdesktop::PumpUntilIdle();
             simdesktop::MouseUp(c.x, c.y, true);
             simdesktop::PumpUntilIdle();
             simdesktop::MouseUp(c.x, c.y);
         },
         0, -1},
    };
    for (const Case &c : cases) {
        g_clicked.clear();
        HWND b = Skinned(c.style, 20, 20, 100, 30, plain, "Go");
        c.act(b);
        simdesktop::PumpUntilIdle();
        EXPECT_EQ(g_clicked.size(), c.clicks) << c.name;
        if (c.check >= 0) {
            EXPECT_EQ(SendMessageA(b, BM_GETCHECK, 0, 0), c.check) << c.name;
        }
        EXPECT_EQ(View(b).mouseState & 0x7u, 0u) << c.name;
        EXPECT_EQ(GetCapture(), nullptr) << c.name;
        DestroyWindow(b);
    }
}

TEST_F(ToolkitButtons, CheckStatesByKind)
{
    const SkinButtonSettings plain = Plain();
    const struct {
        DWORD style;
        WPARAM set;
        LRESULT stored;
    } cases[] = {{BS_AUTOCHECKBOX, 2, 1}, {BS_AUTO3STATE, 2, 2}, {BS_3STATE, 2, 2}, {BS_CHECKBOX, 7, 1},
                 {BS_AUTORADIOBUTTON, 2, 1}, {BS_AUTOCHECKBOX, 0, 0}};
    for (const auto &c : cases) {
        HWND b = Skinned(c.style, 20, 20, 100, 30, plain, "x");
        SendMessageA(b, BM_SETCHECK, c.set, 0);
        EXPECT_EQ(SendMessageA(b, BM_GETCHECK, 0, 0), c.stored) << c.style;
        DestroyWindow(b);
    }
    // BM_CLICK on a plain check box changes and posts nothing; on an auto
    // one it toggles and posts.
    HWND box = Skinned(BS_CHECKBOX, 20, 20, 100, 30, plain, "x");
    EXPECT_EQ(SendMessageA(box, BM_CLICK, 0, 0), 1);
    simdesktop::PumpUntilIdle();
    EXPECT_TRUE(g_clicked.empty());
    EXPECT_EQ(SendMessageA(box, BM_GETCHECK, 0, 0), 0);
    HWND autoBox = Skinned(BS_AUTOCHECKBOX, 20, 60, 100, 30, plain, "y", 101);
    SendMessageA(autoBox, BM_CLICK, 0, 0);
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(g_clicked, std::vector<HWND>{autoBox});
    EXPECT_EQ(SendMessageA(autoBox, BM_GETCHECK, 0, 0), 1);
    // The dialog codes.
    EXPECT_EQ(SendMessageA(autoBox, WM_GETDLGCODE, 0, 0), DLGC_BUTTON);
    HWND def = Skinned(BS_DEFPUSHBUTTON, 20, 100, 100, 30, plain, "OK", 102);
    EXPECT_EQ(SendMessageA(def, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);
    SendMessageA(def, BM_SETSTYLE, BS_PUSHBUTTON, 0);
    EXPECT_EQ(SendMessageA(def, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
}

TEST_F(ToolkitButtons, RadioGroupsClearTheirOthersOnly)
{
    const SkinButtonSettings plain = Plain();
    // Group one: WS_GROUP on its first button only, then a plain push
    // button that begins the next group, whose radio buttons stay.
    HWND a = Skinned(BS_AUTORADIOBUTTON | WS_GROUP, 10, 10, 80, 20, plain, "a", 1);
    HWND b = Skinned(BS_AUTORADIOBUTTON, 10, 40, 80, 20, plain, "b", 2);
    HWND c = Skinned(BS_AUTORADIOBUTTON, 10, 70, 80, 20, plain, "c", 3);
    HWND next = Skinned(BS_PUSHBUTTON | WS_GROUP, 10, 100, 80, 20, plain, "n", 4);
    HWND d = Skinned(BS_AUTORADIOBUTTON, 10, 130, 80, 20, plain, "d", 5);
    HWND e = Skinned(BS_AUTORADIOBUTTON, 10, 160, 80, 20, plain, "e", 6);
    for (HWND w : {a, b, d})
        SendMessageA(w, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessageA(a, BM_GETCHECK, 0, 0), 0); // b cleared it
    SendMessageA(c, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessageA(a, BM_GETCHECK, 0, 0), 0);
    EXPECT_EQ(SendMessageA(b, BM_GETCHECK, 0, 0), 0);
    EXPECT_EQ(SendMessageA(c, BM_GETCHECK, 0, 0), 1);
    EXPECT_EQ(SendMessageA(d, BM_GETCHECK, 0, 0), 1); // another group
    // The last group is open at its end: it wraps round to the list's
    // start, which begins with the WS_GROUP of a, so it ends there.
    SendMessageA(e, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessageA(d, BM_GETCHECK, 0, 0), 0);
    EXPECT_EQ(SendMessageA(c, BM_GETCHECK, 0, 0), 1);
    (void)next;
    // A parent without any WS_GROUP is one group.
    for (HWND w : {a, b, c, next, d, e})
        DestroyWindow(w);
    HWND x = Skinned(BS_AUTORADIOBUTTON, 10, 10, 80, 20, plain, "x", 1);
    HWND y = Skinned(BS_PUSHBUTTON, 10, 40, 80, 20, plain, "y", 2);
    HWND z = Skinned(BS_AUTORADIOBUTTON, 10, 70, 80, 20, plain, "z", 3);
    SendMessageA(x, BM_SETCHECK, BST_CHECKED, 0);
    SendMessageA(z, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessageA(x, BM_GETCHECK, 0, 0), 0);
    (void)y;
}

TEST_F(ToolkitButtons, TextsStayInTheRecordAndAltShowsAccelerators)
{
    SendMessageA(parent_, WM_UPDATEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEACCEL | UISF_HIDEFOCUS), 0);
    const SkinButtonSettings plain = Plain();
    HWND b = Skinned(BS_PUSHBUTTON, 20, 20, 100, 30, plain, "&Apply");
    HWND c = Skinned(BS_AUTOCHECKBOX, 20, 60, 100, 30, plain, "&Check", 101);
    EXPECT_EQ(View(b).stateFlags & 0x30u, 0u);
    const std::string longText(300, 'x');
    EXPECT_EQ(SendMessageA(b, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(longText.c_str())), 1);
    char buffer[400] = {};
    EXPECT_EQ(SendMessageA(b, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer)), 255);
    EXPECT_EQ(std::string(buffer), longText.substr(0, 255));
    // A small buffer gets wParam - 1 characters and the terminator.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(SendMessageA(b, WM_GETTEXT, 4, reinterpret_cast<LPARAM>(buffer)), 3);
    EXPECT_EQ(std::string(buffer), "xxx");
    EXPECT_EQ(buffer[4], '#');
    // Alt with a key on one button shows the cues of every skinned button.
    SetFocus(b);
    simdesktop::Key(VK_MENU, true);
    simdesktop::Key('A', true);
    simdesktop::Key('A', false);
    simdesktop::Key(VK_MENU, false);
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(View(b).stateFlags & 0x30u, 0x30u);
    EXPECT_EQ(View(c).stateFlags & 0x30u, 0x30u);
}

namespace
{
// A subclass above the toolkit's that counts the window's last message
// (a window procedure: it must have the platform's calling convention).
WNDPROC g_subclassBelow;
int g_subclassNcDestroys;
LRESULT CALLBACK CountingSubclass(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    g_subclassNcDestroys += m == WM_NCDESTROY;
    return CallWindowProcA(g_subclassBelow, w, m, wp, lp);
}
} // namespace

TEST_F(ToolkitButtons, TakeOverEndsSafely)
{
    const SkinButtonSettings plain = Plain();
    // Not a button: refused.
    HWND stat = CreateWindowExA(0, "Static", "", WS_CHILD, 0, 0, 10, 10, parent_, nullptr, module_, nullptr);
    EXPECT_EQ(SkinChildButton(stat, &plain), 0);
    // A second call applies settings only.
    HWND b = Skinned(BS_PUSHBUTTON, 20, 20, 100, 30, plain, "x");
    SkinButtonSettings anim{};
    anim.values = anim.mask = QX_SKB_ANIMATION;
    anim.animationOptions = QX_SKB_ANIM_GLOW;
    EXPECT_EQ(SkinChildButton(b, &anim), 1);
    EXPECT_EQ(simdesktop::TimerCount(), 1u);
    // Another subclass above the toolkit's: destroying keeps it working
    // through the pass-through, and the timer goes.
    g_subclassBelow = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(b, GWLP_WNDPROC));
    g_subclassNcDestroys = 0;
    SetWindowLongPtrA(b, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingSubclass));
    DestroyWindow(b);
    EXPECT_EQ(g_subclassNcDestroys, 1); // the subclass above still saw the window's last message
    EXPECT_EQ(simdesktop::TimerCount(), 0u);
    EXPECT_EQ(GetPropA(b, "QxButtn"), nullptr);
}

TEST_F(ToolkitButtons, AutoRepeatSendsWhileHeld)
{
    SkinButtonSettings s = Plain();
    s.autoRepeat = 1;
    HWND b = Skinned(BS_PUSHBUTTON, 20, 20, 100, 30, s, "+");
    const POINT c = Centre(b);
    simdesktop::MouseDown(c.x, c.y);
    simdesktop::PumpUntilIdle();
    simdesktop::Advance(499);
    EXPECT_TRUE(g_clicked.empty());
    simdesktop::Advance(1);
    EXPECT_EQ(g_clicked.size(), 1u);
    simdesktop::Advance(50 * 4);
    EXPECT_EQ(g_clicked.size(), 5u);
    simdesktop::MouseUp(c.x, c.y);
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(g_clicked.size(), 6u); // the release's own click
    simdesktop::Advance(500);
    EXPECT_EQ(g_clicked.size(), 6u);
    EXPECT_EQ(simdesktop::TimerCount(), 0u);
}

TEST_F(ToolkitButtons, ReleaseWithoutAPressDoesNotClick)
{
    // Hot tracking on: the pointer pressed on the parent and brought in is
    // tracked as a hover, and its release there is not a click.
    SkinButtonSettings s = Plain();
    s.values |= QX_SKB_HOT_TRACKING;
    s.hotTracking = 1;
    HWND b = Skinned(BS_PUSHBUTTON, 20, 20, 100, 30, s, "x");
    SetFocus(b);
    simdesktop::MouseDown(300, 250);
    simdesktop::PumpUntilIdle();
    const POINT c = Centre(b);
    simdesktop::MouseMove(c.x, c.y);
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(View(b).mouseState & 0x105u, 0x105u);
    simdesktop::MouseUp(c.x, c.y);
    simdesktop::PumpUntilIdle();
    EXPECT_TRUE(g_clicked.empty());
    EXPECT_EQ(View(b).mouseState & 0x7u, 0u);
}

TEST_F(ToolkitButtons, SharedStripsOnTheCacheOwner)
{
    SkinButtonSettings s = Plain();
    s.values |= QX_SKB_CACHE_OWNER;
    s.cacheOwner = parent_;
    HWND first = Skinned(BS_PUSHBUTTON, 20, 20, 60, 30, s);
    HWND second = Skinned(BS_PUSHBUTTON, 20, 60, 60, 30, s, "", 101);
    UpdateWindow(first);
    UpdateWindow(second);
    EXPECT_TRUE(View(first).hasStrip);
    EXPECT_TRUE(View(second).hasStrip);
    const std::string key = "QxBtn++" + std::string(s.stripPath);
    EXPECT_EQ(GetPropA(parent_, key.c_str()), GetPropA(first, "QxButtn"));
    // The registering button's entry goes with it; the other's copy stays.
    DestroyWindow(first);
    EXPECT_EQ(GetPropA(parent_, key.c_str()), nullptr);
    EXPECT_EQ(PixelAt(second, 30, 15), FrameColour(0));
    DestroyWindow(second);
}

// ---- Strip frames, read off the pixels ----

TEST_F(ToolkitButtons, PushStripFramesByState)
{
    const std::string three = WriteStrip("three.png", 3, 24, 24);
    HWND b = Skinned(BS_PUSHBUTTON, 20, 20, 60, 30, StripSettings(three));
    const auto frameShown = [&] { return PixelAt(b, 30, 25); };
    UpdateWindow(b);
    EXPECT_EQ(frameShown(), FrameColour(0));
    EXPECT_EQ(View(b).hotTracking, 0u);
    // Hover: frame 3 does not exist, hot tracking stays off: frame 0.
    const POINT c = Centre(b);
    simdesktop::MouseMove(c.x, c.y);
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(frameShown(), FrameColour(0));
    simdesktop::MouseDown(c.x, c.y);
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(frameShown(), FrameColour(2));
    simdesktop::MouseUp(c.x, c.y);
    simdesktop::PumpUntilIdle();
    EnableWindow(b, FALSE);
    EXPECT_EQ(frameShown(), FrameColour(0));
    EXPECT_EQ(View(b).hotTracking, 0u);
    DestroyWindow(b);

    // Nine frames on a focus-on-hover button: frame 8 while focused, in or out.
    const std::string nine = WriteStrip("nine.png", 9, 24, 24);
    SkinButtonSettings s = StripSettings(nine);
    s.values |= QX_SKB_FOCUS_ON_HOVER;
    s.focusOnHover = 1;
    HWND f = Skinned(BS_PUSHBUTTON, 20, 20, 60, 30, s);
    EXPECT_EQ(PixelAt(f, 30, 25), FrameColour(0));
    EXPECT_EQ(View(f).hotTracking, 1u); // more than 3 frames
    const POINT fc = Centre(f);
    simdesktop::MouseMove(fc.x, fc.y); // takes the focus
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(GetFocus(), f);
    EXPECT_EQ(PixelAt(f, 30, 25), FrameColour(8));
    simdesktop::MouseMove(390, 290);
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(PixelAt(f, 30, 25), FrameColour(8));
    DestroyWindow(f);
}

TEST_F(ToolkitButtons, GlyphStripFrames)
{
    const struct {
        DWORD style;
        int frames;
        bool checked;
        int shown;
        bool greyed;
    } cases[] = {{BS_AUTOCHECKBOX, 12, true, 10, false}, {BS_AUTOCHECKBOX, 9, true, 1, true},
                 {BS_AUTOCHECKBOX, 18, false, 9, false}, {BS_AUTORADIOBUTTON, 8, true, 7, false},
                 {BS_AUTORADIOBUTTON, 6, true, 1, true}};
    for (const auto &c : cases) {
        const std::string path = WriteStrip(("glyph" + std::to_string(c.frames) + ".png").c_str(), c.frames, 16, 16);
        HWND b = Skinned(c.style, 20, 20, 120, 24, StripSettings(path), "Text");
        SendMessageA(b, BM_SETCHECK, c.checked ? BST_CHECKED : BST_UNCHECKED, 0);
        EnableWindow(b, FALSE);
        UpdateWindow(b);
        const SkinButtonView v = View(b);
        EXPECT_EQ(v.lastFrame, c.shown) << c.frames;
        EXPECT_EQ(v.drawGreyed, c.greyed ? 1u : 0u) << c.frames;
        // The glyph's middle: the frame's colour, or that colour faded
        // over the white parent (85 % plus a tenth of white, at 65 %).
        const int side = std::min(16, v.textLineHeight);
        const uint32_t got = PixelAt(b, (c.style == BS_AUTORADIOBUTTON ? 1 : 0) + side / 2, 12);
        uint32_t want = FrameColour(c.shown);
        if (c.greyed) {
            want = 0;
            for (int shift = 0; shift <= 16; shift += 8) {
                const double channel = ((want | FrameColour(c.shown)) >> shift) & 0xFF;
                const double faded = channel * 0.85 + 25.5;
                const int mixed = static_cast<int>(faded * 0.65 + 255 * 0.35 + 0.5);
                want |= static_cast<uint32_t>(std::min(mixed, 255)) << shift;
            }
        }
        for (int shift = 0; shift <= 16; shift += 8)
            EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((want >> shift) & 0xFF), 3)
                << c.frames << " shift " << shift;
        DestroyWindow(b);
    }
}

TEST_F(ToolkitButtons, FocusRectangleOnlyAroundAText)
{
    // A focused push button on a 3-frame strip draws its dotted focus
    // rectangle along the content's edge (the client: no insets), but not
    // when its text is empty.
    HWND b = Skinned(BS_PUSHBUTTON, 20, 20, 100, 30, Plain(), "x");
    SetFocus(b);
    const auto blackOnTopRow = [&] {
        simdesktop::PumpUntilIdle();
        UpdateWindow(b);
        const simdesktop::Image shot = simdesktop::Capture(b);
        int n = 0;
        for (int x = 0; x < shot.width; ++x)
            n += shot.At(x, 0) == 0;
        return n;
    };
    EXPECT_GT(blackOnTopRow(), 20);
    SetWindowTextA(b, "");
    EXPECT_EQ(blackOnTopRow(), 0);
    // No cues shown: none either.
    SetWindowTextA(b, "x");
    SendMessageA(b, WM_UPDATEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
    EXPECT_EQ(blackOnTopRow(), 0);
    DestroyWindow(b);
}

// ---- Animation on the virtual clock ----

// The alpha after each tick as the animation rules give it, from a start,
// a direction and a step, turning at 12 and 255.
std::vector<int> Breathe(int alpha, bool in, int step, int ticks)
{
    std::vector<int> out;
    for (int i = 0; i < ticks; ++i) {
        if (in) {
            alpha += step;
            if (alpha > 254) {
                alpha = 255;
                in = false;
            }
        } else {
            alpha -= step;
            if (alpha < 12) {
                alpha = 12;
                in = true;
            }
        }
        out.push_back(alpha);
    }
    return out;
}

TEST_F(ToolkitButtons, GlowFadeInAndPulseAlpha)
{
    const std::string nine = WriteStrip("anim.png", 9, 24, 24);
    // The glow of a default button breathes between 12 and 255 in steps of 45.
    SkinButtonSettings glow = StripSettings(nine);
    glow.values |= QX_SKB_ANIMATION;
    glow.animationOptions = QX_SKB_ANIM_GLOW;
    HWND b = Skinned(BS_DEFPUSHBUTTON, 20, 20, 60, 30, glow);
    UpdateWindow(b);
    EXPECT_EQ(View(b).fadeAlpha, 255);
    const std::vector<int> want = Breathe(255, false, 45, 14);
    for (int i = 0; i < 14; ++i) {
        simdesktop::Advance(85);
        EXPECT_EQ(View(b).fadeAlpha, want[static_cast<size_t>(i)]) << i;
    }
    EXPECT_EQ(View(b).lastOverlay, 5); // the glow frame over the default frame
    DestroyWindow(b);

    // Fade-in on hover: 13, then 123, 233, 255 in steps of 110, and it ends.
    SkinButtonSettings fade = StripSettings(nine);
    fade.values |= QX_SKB_ANIMATION;
    fade.animationOptions = QX_SKB_ANIM_FADE_IN;
    HWND f = Skinned(BS_PUSHBUTTON, 20, 20, 60, 30, fade);
    UpdateWindow(f);
    const POINT c = Centre(f);
    simdesktop::MouseMove(c.x, c.y);
    simdesktop::PumpUntilIdle();
    EXPECT_EQ(View(f).fadeAlpha, 13);
    EXPECT_EQ(View(f).animationsRunning, QX_SKB_ANIM_FADE_IN);
    for (int a : {123, 233, 255}) {
        simdesktop::Advance(85);
        EXPECT_EQ(View(f).fadeAlpha, a);
    }
    EXPECT_EQ(View(f).animationsRunning, 0u);
    simdesktop::Advance(85 * 3);
    EXPECT_EQ(View(f).fadeAlpha, 255);
    DestroyWindow(f);

    // Pulse: from 13 up in steps of 45, breathing while the pointer stays;
    // after it leaves, it stops at its next minimum.
    SkinButtonSettings pulse = StripSettings(nine);
    pulse.values |= QX_SKB_ANIMATION;
    pulse.animationOptions = QX_SKB_ANIM_PULSE;
    HWND p = Skinned(BS_PUSHBUTTON, 20, 20, 60, 30, pulse);
    UpdateWindow(p);
    simdesktop::MouseMove(c.x, c.y);
    simdesktop::PumpUntilIdle();
    const std::vector<int> up = Breathe(13, true, 45, 8);
    for (int i = 0; i < 8; ++i) {
        simdesktop::Advance(85);
        EXPECT_EQ(View(p).fadeAlpha, up[static_cast<size_t>(i)]) << i;
    }
    simdesktop::MouseMove(390, 290);
    simdesktop::PumpUntilIdle();
    int ticks = 0;
    while (View(p).animationsRunning && ticks < 20) {
        simdesktop::Advance(85);
        ++ticks;
    }
    EXPECT_EQ(View(p).animationsRunning, 0u);
    EXPECT_EQ(View(p).fadeAlpha, 12);
    DestroyWindow(p);
}

} // namespace
