// The skin list and the skin manager page in a running manager over skin
// folders generated in the sandbox: which folders are skins, the choice
// kept in their settings files, a double click applying a skin and the
// main window repainted in it, Defaults and the switch back after a
// failed load.
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "commctrl.h"
#include "deck_board.h"
#include "sim/desktop_sim.h"
#include "sim/win32_sim.h"
#include "system.h"
#include "test_files.h"

namespace
{

constexpr char kSkins[] = "c:\\qx\\skins";

// A 24-bit bitmap file of one colour (0xRRGGBB).
std::string SolidBmp(uint32_t colour, int width = 8, int height = 8)
{
    const int stride = (width * 3 + 3) & ~3;
    const uint32_t size = uint32_t(54 + stride * height);
    std::string out(54, '\0');
    auto put32 = [&out](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            out[at + size_t(i)] = char(v >> (8 * i));
    };
    out[0] = 'B', out[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    out[26] = 1, out[28] = 24;
    for (int y = 0; y < height; y++) {
        std::string row;
        for (int x = 0; x < width; x++)
            row += {char(colour & 0xFF), char((colour >> 8) & 0xFF), char((colour >> 16) & 0xFF)};
        row.resize(size_t(stride), '\0');
        out += row;
    }
    return out;
}

void WriteSkin(const std::string &folder, const std::string &settings, uint32_t background)
{
    const std::string base = std::string(kSkins) + "\\" + folder;
    if (!settings.empty())
        toolkittest::WriteSandboxFile(base + "\\QxSkin.dat", settings);
    else
        toolkittest::WriteSandboxFile(base + "\\readme.txt", "no settings");
    if (background)
        toolkittest::WriteSandboxFile(base + "\\StdBannerShellbg_Wide.bmp", SolidBmp(background));
}

int IsDefaultMark(const std::string &folder)
{
    char file[300];
    std::snprintf(file, sizeof file, "%s\\%s\\QxSkin.dat", kSkins, folder.c_str());
    return int(GetPrivateProfileIntA("General", "IsDefault", -1, file));
}

class DeckSkins : public DeckBoard
{
  protected:
    void SetUp() override
    {
        DeckBoard::SetUp();
        WriteSkin("Talvex3", "[General]\r\nSkinVersion=1\r\nSkinName=Talvex3\r\nIsDefault=1\r\n", 0x203040);
        WriteSkin("Blue", "[General]\r\nSkinVersion=2\r\nSkinName=Blue\r\nIsDefault=0\r\n", 0x0000C0);
        WriteSkin("NoSettings", "", 0);
        WriteSkin("Old", "[General]\r\nSkinVersion=0\r\nSkinName=Old\r\n", 0);
        WriteSkin("Nameless", "[General]\r\nSkinVersion=1\r\nSkinName=\r\n", 0);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(sim::sandbox::HostPath(kSkins));
        DeckBoard::TearDown();
    }
    // The main window's background at a free spot of its bottom band.
    static uint32_t MainBackground()
    {
        HWND main = GetAppContext()->paths->mainWindow;
        RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        simdesktop::PumpUntilIdle();
        RECT r;
        GetWindowRect(main, &r);
        return simdesktop::Capture().At(int(r.left) + 260, int(r.bottom) - 8);
    }
};

TEST_F(DeckSkins, ListedSkinsAndTheChoiceAppliedByADoubleClick)
{
    RunManager([] {
        QxSkinList *list = Main().skinList;
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetSkinCount(), 2) << "no settings, version 0 and an empty name are no skins";
        char name[260] = {};
        ASSERT_GT(list->GetSkinName(list->GetCurrent(), name, sizeof name), 0);
        EXPECT_STREQ(name, "Talvex3");
        EXPECT_EQ(list->GetSkinName(2, name, sizeof name), 0);
        EXPECT_EQ(MainBackground(), 0x203040u) << "the chosen skin's background";

        QxSkinMgrPage *page = Main().skinPage;
        Main().manager->ShowUtility(1, 1, page);
        ASSERT_NE(page->listControl, nullptr);
        EXPECT_EQ(SendMessageA(page->listControl, LVM_GETITEMCOUNT, 0, 0), 2);
        EXPECT_EQ(page->HasUnappliedChanges(), 0);
        // A double click on the other skin's row applies it at once.
        int blue = -1;
        for (int i = 0; i < 2; i++) {
            char text[64] = {};
            LVITEMA item = {};
            item.mask = LVIF_TEXT;
            item.iItem = i;
            item.pszText = text;
            item.cchTextMax = sizeof text;
            SendMessageA(page->listControl, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
            if (!std::strcmp(text, "Blue"))
                blue = i;
        }
        ASSERT_GE(blue, 0);
        RECT row = {};
        SendMessageA(page->listControl, LVM_GETITEMRECT, WPARAM(blue), reinterpret_cast<LPARAM>(&row));
        SendMessageA(page->listControl, WM_LBUTTONDBLCLK, 0, MAKELPARAM(row.left + 5, row.top + 3));
        list->GetSkinName(list->GetCurrent(), name, sizeof name);
        EXPECT_STREQ(name, "Blue");
        EXPECT_EQ(IsDefaultMark("Blue"), 1);
        EXPECT_EQ(IsDefaultMark("Talvex3"), 0);
        EXPECT_EQ(MainBackground(), 0x0000C0u) << "repainted in the new skin";
        EXPECT_EQ(page->HasUnappliedChanges(), 0);

        // Defaults takes the first skin found; a switch to no skin keeps a
        // valid choice.
        page->Defaults();
        EXPECT_EQ(list->GetCurrent(), 0);
        EXPECT_EQ(list->Switch(-1), -1);
        EXPECT_EQ(list->GetCurrent(), 0);
        EXPECT_GT(list->GetSkinName(list->GetCurrent(), name, sizeof name), 0);
    });
}

} // namespace
