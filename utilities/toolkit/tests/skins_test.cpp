// Skins over skin folders generated in the sandbox: QxSkin.dat and its
// layout template, the colour texts, names taken only as plain file names,
// the ten-entry image cache and a skin change, the missing-image fallback
// run once outside painting, and a blended draw checked on pixels.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gdiplus_flat.h"
#include "images.h"
#include "localize.h"
#include "sim/desktop_sim.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "skins.h"
#include "test_files.h"
#include "winuser.h"

namespace
{

void WriteFile(const std::string &path, const std::string &bytes)
{
    toolkittest::WriteSandboxFile(path, bytes);
}

std::string Bmp(int width, int height, const std::vector<uint32_t> &pixels)
{
    return toolkittest::BmpFile(width, height, pixels);
}

std::string SolidBmp(uint32_t rgb, int w = 4, int h = 4)
{
    return Bmp(w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h, rgb));
}

uint32_t PixelOf(HBITMAP bitmap, int x, int y)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const COLORREF c = GetPixel(dc, x, y);
    SelectObject(dc, old);
    DeleteDC(dc);
    return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

const char kSkinFolder[] = "c:\\app\\skins";

class ToolkitSkins : public ::testing::Test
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
        settings_ = std::make_unique<SkinSettings>(nullptr, "c:\\app");
        SkinEnvironment env;
        env.settings = settings_.get();
        env.switchToDefault = [](void *user) { ++static_cast<ToolkitSkins *>(user)->switches_; };
        env.user = this;
        SetSkinEnvironment(env);
    }
    void TearDown() override
    {
        SetSkinEnvironment(SkinEnvironment{});
        settings_.reset();
        EXPECT_EQ(simdesktop::Unfinished(), "");
        simdesktop::Reset();
        GdiplusShutdown(token_);
        simdesktop::ResetGdi();
        simwin32::Reset();
        sim::sandbox::Reset();
    }
    static void WriteSkin(const char *folder, const std::string &settings)
    {
        WriteFile(std::string(kSkinFolder) + "\\" + folder + "\\QxSkin.dat", settings);
    }
    static void WriteImage(const char *folder, const char *name, const std::string &bmp)
    {
        WriteFile(std::string(kSkinFolder) + "\\" + folder + "\\" + name + ".bmp", bmp);
    }

    ULONG_PTR token_ = 0;
    std::unique_ptr<SkinSettings> settings_;
    int switches_ = 0;
};

TEST_F(ToolkitSkins, LoadSkinReadsTheFolderAndItsTemplate)
{
    WriteSkin("Blue", "[General]\r\nNewLayoutSkinID=129\r\nSkinName=Blue\r\nViewList.TitleText=255\r\n"
                      "CatalogRegion.SectionBorderWide=0\r\nLogoFile=logo.png\r\n"
                      "[ViewLabel]\r\nCharHeight=-13\r\nFontName=A font name far longer than thirty-one characters\r\n"
                      "NewLayoutColor=4210752\r\n"
                      "[Tooltip]\r\ncrBegin=255,128,0\r\ncrEnd=300,0,0\r\ncrBorder=255\r\ncrMiddle=\r\n"
                      "fShowCloseButton=1\r\nCloseImage=..\\..\\close.bmp\r\nsizeCloseButton.cx=9\r\n"
                      "nFixedWidth=250\r\n");
    EXPECT_EQ(settings_->timeoutSeconds, 15);
    settings_->UseBuiltInSkin();
    EXPECT_EQ(settings_->mainWidth, 680);
    EXPECT_EQ(settings_->viewListColours[1], 0xFF0000u);
    ASSERT_EQ(settings_->LoadSkin("Blue"), 1);
    EXPECT_EQ(settings_->changeCounter, 2u);
    // The layout is the template's, relative to its window.
    HWND layout = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(129), nullptr, nullptr, 0);
    RECT window{}, button{};
    GetWindowRect(layout, &window);
    GetWindowRect(GetDlgItem(layout, 1004), &button);
    DestroyWindow(layout);
    EXPECT_EQ(settings_->mainWidth, window.right - window.left);
    EXPECT_EQ(settings_->buttons[3].x, button.left - window.left);
    EXPECT_EQ(settings_->buttons[3].width, button.right - button.left);
    EXPECT_GT(settings_->pageArea.width, 0);
    EXPECT_EQ(settings_->viewListColours[0], 255u);
    EXPECT_EQ(settings_->viewListColours[1], 0x800000u); // the file default
    EXPECT_EQ(settings_->sectionBorderWidth, 0);
    EXPECT_STREQ(settings_->logoFile, "c:\\app\\skins\\Blue\\logo.png");
    EXPECT_EQ(settings_->viewLabel.charHeight, -13);
    EXPECT_EQ(settings_->viewLabel.charWeight, 500);
    EXPECT_EQ(std::strlen(settings_->viewLabel.fontName), 31u);
    EXPECT_EQ(settings_->viewLabel.colour, 4210752u);
    EXPECT_EQ(settings_->toolTip.crBegin, 0x0080FFu);
    EXPECT_EQ(settings_->toolTip.crEnd, 44u);
    EXPECT_EQ(settings_->toolTip.crBorder, 0x767676u); // "255" alone keeps it
    EXPECT_EQ(settings_->toolTip.crMiddle, 0xFBF6F2u); // empty keeps it
    EXPECT_EQ(settings_->toolTip.closeImage[0], 0);    // not a plain name
    EXPECT_EQ(settings_->toolTip.closeWidth, 0);
    EXPECT_EQ(settings_->toolTip.fixedWidth, 250);
    EXPECT_EQ(settings_->toolTip.flags, 15u);
    // A logo outside the skin folder counts as missing; a missing template
    // keeps the layout and the counter.
    WriteSkin("Bad", "[General]\r\nNewLayoutSkinID=999\r\nLogoFile=..\\..\\x\r\n");
    WriteSkin("Escape", "[General]\r\nNewLayoutSkinID=129\r\nLogoFile=..\\..\\x\r\n");
    const int width = settings_->mainWidth;
    EXPECT_EQ(settings_->LoadSkin("Bad"), 0);
    EXPECT_EQ(settings_->changeCounter, 2u);
    EXPECT_EQ(settings_->mainWidth, width);
    EXPECT_STREQ(settings_->skinFolder, "Bad");
    EXPECT_EQ(settings_->LoadSkin("Escape"), 1);
    EXPECT_STREQ(settings_->logoFile, "");
    // A folder name that leads out of "skins" is no skin.
    EXPECT_EQ(settings_->LoadSkin("..\\Escape"), 0);
    EXPECT_STREQ(settings_->skinFolder, "Escape");
    for (const char *name : {"..\\..\\x", "a\\b", "c:x", "a/b", "", ".."})
        EXPECT_FALSE(IsPlainFileName(name)) << name;
    EXPECT_TRUE(IsPlainFileName("logo.png"));
}

TEST_F(ToolkitSkins, ParseRgbTextRows)
{
    const struct {
        const char *text;
        COLORREF expected;
    } rows[] = {{"255,128,0", 0x0080FF}, {"300,0,0", 44},        {"255", 0x123456},   {"1,2", 0x123456},
                {" 1, 2, 3", 0x030201},  {"-1,0,0", 255},       {"0,0,256", 0},      {"a,b,c", 0},
                {"99999999999999999999,1,1", 0x0101FF}, // a bounded read, clamped
                {"1,2,3,4", 0x030201}};
    for (const auto &r : rows)
        EXPECT_EQ(SkinSettings::ParseRgbText(r.text, 0x123456), r.expected) << r.text;
}

TEST_F(ToolkitSkins, TwelveImagesKeepTenAndASkinChangeReloads)
{
    WriteSkin("Blue", "[General]\r\nNewLayoutSkinID=129\r\nSkinName=Blue\r\n");
    WriteSkin("Green", "[General]\r\nNewLayoutSkinID=129\r\nSkinName=Green\r\n");
    for (int i = 0; i < 12; ++i) {
        WriteImage("Blue", ("img" + std::to_string(i)).c_str(), SolidBmp(0x000010u * (i + 1)));
        WriteImage("Green", ("img" + std::to_string(i)).c_str(), SolidBmp(0x00FF00));
    }
    ASSERT_EQ(settings_->LoadSkin("Blue"), 1);
    HWND window = CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 0, 0, 40, 40, nullptr, nullptr, nullptr,
                                  nullptr);
    {
        QxCommWnd skinned(window, 501, 502, "img0", nullptr, nullptr, nullptr, false);
        for (int i = 0; i < 10; ++i)
            ASSERT_NE(skinned.GetSkinImage(("img" + std::to_string(i)).c_str(), 501, nullptr), nullptr) << i;
        for (int i = 0; i < 3; ++i)
            skinned.GetSkinImage("IMG0", 501, nullptr); // a hit, without case
        EXPECT_EQ(skinned.cacheCount, 10);
        int index = -1;
        HBITMAP eleventh = skinned.GetSkinImage("img10", 501, &index);
        ASSERT_NE(eleventh, nullptr);
        EXPECT_EQ(skinned.cacheCount, 10);
        EXPECT_STREQ(skinned.cache[index].name, "img10");
        EXPECT_EQ(index, 1); // the least used, first of equals
        std::vector<std::string> names;
        for (const auto &e : skinned.cache)
            names.push_back(e.name);
        EXPECT_NE(std::find(names.begin(), names.end(), "img0"), names.end());
        EXPECT_EQ(std::find(names.begin(), names.end(), "img1"), names.end());
        EXPECT_EQ(PixelOf(skinned.GetSkinImage("img2", 501, nullptr), 0, 0), 0x000030u);
        // Another skin: the next request empties the cache and reads the new folder.
        ASSERT_EQ(settings_->LoadSkin("Green"), 1);
        HBITMAP green = skinned.GetSkinImage("img2", 501, nullptr);
        EXPECT_EQ(skinned.cacheCount, 1);
        EXPECT_EQ(PixelOf(green, 0, 0), 0x00FF00u);
        // The first stretched draw replaces the entry with its scaled copy.
        RECT r{0, 0, 20, 10};
        EXPECT_EQ(skinned.DrawSkinImage(nullptr, "img2", 501, &r, nullptr, true, false), 1);
        BITMAP info{};
        GetObjectA(skinned.cache[0].bitmap, sizeof info, &info);
        EXPECT_TRUE(skinned.cache[0].scaled);
        EXPECT_EQ(info.bmWidth, 20);
        EXPECT_EQ(info.bmHeight, 10);
        // Without a skin, the built-in bitmap by resource id, in an unnamed entry.
        settings_->skinFolder[0] = 0;
        ++settings_->changeCounter;
        HBITMAP builtIn = skinned.GetSkinImage("img2", 501, nullptr);
        ASSERT_NE(builtIn, nullptr);
        EXPECT_STREQ(skinned.cache[0].name, "");
        EXPECT_EQ(skinned.lastResourceId, 501);
        skinned.GetSkinImage("img2", 501, nullptr);
        EXPECT_EQ(skinned.cacheCount, 2);
    }
    DestroyWindow(window);
}

// A window that draws one skin image when it paints, and notes whether a
// message box stood while it painted.
struct Painter {
    QxCommWnd *skinned = nullptr;
    const char *image = nullptr;
    int paints = 0;
    bool boxDuringPaint = false;
};
Painter g_painter;

LRESULT CALLBACK PainterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *skinned = reinterpret_cast<QxCommWnd *>(static_cast<LONG_PTR>(GetWindowLongA(window, GWL_USERDATA)));
    if (message == WM_PAINT && skinned) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        skinned->DrawSkinImage(dc, g_painter.image, 501, nullptr, nullptr, false, false);
        ++g_painter.paints;
        g_painter.boxDuringPaint = g_painter.boxDuringPaint || FindWindowA(nullptr, "Qxorva Glimmerbox");
        EndPaint(window, &ps);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(ToolkitSkins, MissingImageFallsBackOnceOutsidePainting)
{
    WriteSkin("Blue", "[General]\r\nNewLayoutSkinID=129\r\nSkinName=Blue\r\n");
    WriteSkin("Talvex3", "[General]\r\nNewLayoutSkinID=129\r\nSkinName=Talvex3\r\nIsDefault=1\r\n");
    WriteImage("Talvex3", "face", SolidBmp(0x0000FF));
    WriteImage("Blue", "other", SolidBmp(0x0000FF));
    ASSERT_EQ(settings_->LoadSkin("Blue"), 1);
    WNDCLASSA wc{};
    wc.lpfnWndProc = PainterProc;
    wc.lpszClassName = "SkinPainter";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "SkinPainter", "", WS_POPUP | WS_VISIBLE, 0, 0, 40, 40, nullptr, nullptr,
                                  nullptr, nullptr);
    HWND second = CreateWindowExA(0, "SkinPainter", "", WS_POPUP | WS_VISIBLE, 50, 0, 40, 40, nullptr, nullptr,
                                  nullptr, nullptr);
    QxCommWnd skinned(window, 501, 502, "face", nullptr, nullptr, nullptr, false);
    QxCommWnd other(second, 501, 502, "face", nullptr, nullptr, nullptr, false);
    SetWindowLongA(window, GWL_USERDATA, static_cast<LONG>(reinterpret_cast<LONG_PTR>(&skinned)));
    SetWindowLongA(second, GWL_USERDATA, static_cast<LONG>(reinterpret_cast<LONG_PTR>(&other)));
    g_painter = Painter{&skinned, "face"};
    std::vector<std::string> boxes;
    simdesktop::AddStep([&boxes] {
        HWND box = GetActiveWindow();
        char text[256] = {};
        GetDlgItemTextA(box, 85, text, sizeof text);
        boxes.push_back(text);
        SendMessageA(box, WM_CLOSE, 0, 0);
    });
    // Misses in two windows before the fallback runs schedule it once.
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    InvalidateRect(second, nullptr, TRUE);
    UpdateWindow(second);
    EXPECT_EQ(g_painter.paints, 2);
    EXPECT_EQ(switches_, 0);
    simdesktop::Advance(20);
    EXPECT_FALSE(g_painter.boxDuringPaint);
    EXPECT_EQ(switches_, 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "The \"face\" image could not be found in the \"Blue\" skin.  The default skin will be used.");
    // The default skin misses it too: the built-in bitmap, and no box.
    std::filesystem::remove(sim::sandbox::HostPath(std::string(kSkinFolder) + "\\Talvex3\\face.bmp"));
    EXPECT_EQ(PixelOf(skinned.GetSkinImage("face", 501, nullptr), 0, 0),
              PixelOf(LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(501)), 0, 0));
    simdesktop::Advance(20);
    EXPECT_EQ(switches_, 1);
    // The default skin itself falls back to the built-in bitmap.
    ASSERT_EQ(settings_->LoadSkin("Talvex3"), 1);
    EXPECT_NE(skinned.GetSkinImage("missing", 501, nullptr), nullptr);
    simdesktop::Advance(20);
    EXPECT_EQ(switches_, 1);
    g_painter = Painter{};
    DestroyWindow(second);
    DestroyWindow(window);
    UnregisterClassA("SkinPainter", nullptr);
}

// A parent that answers the background requests.
HBITMAP g_background;
HWND g_reference;
LRESULT CALLBACK BackgroundParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == QXM_GETBACKGROUND)
        return reinterpret_cast<LRESULT>(&g_background);
    if (message == QXM_GETBACKGROUNDWND)
        return reinterpret_cast<LRESULT>(&g_reference);
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(ToolkitSkins, BlendedDrawKeysTheImageOverTheParentsBackground)
{
    WriteSkin("Blue", "[General]\r\nNewLayoutSkinID=129\r\nSkinName=Blue\r\n");
    // An 8 x 8 image: magenta (its top-left colour, the key) around a red cross.
    std::vector<uint32_t> image(64, 0xFF00FF);
    for (int i = 0; i < 8; ++i)
        image[3 * 8 + i] = image[i * 8 + 4] = 0xFF0000;
    WriteImage("Blue", "cross", Bmp(8, 8, image));
    ASSERT_EQ(settings_->LoadSkin("Blue"), 1);
    WNDCLASSA wc{};
    wc.lpfnWndProc = BackgroundParentProc;
    wc.lpszClassName = "SkinParent";
    RegisterClassA(&wc);
    HWND parent = CreateWindowExA(0, "SkinParent", "", WS_POPUP | WS_VISIBLE, 50, 50, 64, 64, nullptr, nullptr,
                                  nullptr, nullptr);
    HWND child = CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE, 10, 20, 8, 8, parent, nullptr, nullptr,
                                 nullptr);
    // The parent's background: a 128 x 128 ramp covering the 64 x 64 parent (ratio 2).
    std::vector<uint32_t> ramp(128 * 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            ramp[static_cast<size_t>(y) * 128 + x] = static_cast<uint32_t>(x * 2) << 8 | static_cast<uint32_t>(y * 2);
    WriteFile("c:\\app\\ramp.bmp", Bmp(128, 128, ramp));
    g_background = LoadImageFile("c:\\app\\ramp.bmp");
    ASSERT_NE(g_background, nullptr);
    g_reference = nullptr; // the parent itself
    {
        QxCommWnd skinned(child, 501, 502, "cross", nullptr, nullptr, nullptr, false);
        HDC dc = GetDC(child);
        RECT r{0, 0, 8, 8};
        ASSERT_EQ(skinned.DrawSkinImage(dc, "cross", 501, &r, nullptr, false, true), 1);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const COLORREF c = GetPixel(dc, x, y);
                const uint32_t got = (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
                // Source x = the child's offset; y and the size scaled by the ratio.
                const uint32_t under = ramp[static_cast<size_t>(20 * 2 + y * 2) * 128 + (10 + x * 2)];
                const uint32_t want = image[static_cast<size_t>(y) * 8 + x] == 0xFF00FF ? under : 0xFF0000;
                EXPECT_EQ(got, want) << x << "," << y;
            }
        // A reference window of no size: no blend, the image drawn plainly.
        HWND empty = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        g_reference = empty;
        ASSERT_EQ(skinned.DrawSkinImage(dc, "cross", 501, &r, nullptr, false, true), 1);
        EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0xFF, 0x00, 0xFF));
        EXPECT_EQ(GetPixel(dc, 4, 0), RGB(0xFF, 0x00, 0x00));
        DestroyWindow(empty);
        ReleaseDC(child, dc);
    }
    DeleteObject(g_background);
    g_background = nullptr;
    g_reference = nullptr;
    DestroyWindow(parent);
    UnregisterClassA("SkinParent", nullptr);
}

} // namespace
