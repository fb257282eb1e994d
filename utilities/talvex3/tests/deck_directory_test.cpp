// Directory files read by a running manager into a shell's catalogue: the
// built-in lists, the placing rules as one table, icons and the depth
// bound; and the manager's start and exit leaving no GDI object behind.
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "deck_board.h"
#include "sim/debug_capture.h"
#include "sim/desktop_sim.h"
#include "sim/sandbox.h"
#include "system.h"
#include "test_files.h"

namespace
{

// A catalogue of named utilities ("name" or "name/group", in list order)
// the directory file chooses from.
class NamedCatalogue
{
  public:
    NamedCatalogue(IUtilityMgr *host, const std::string &spec) : catalogue(host, 1)
    {
        std::istringstream words(spec);
        std::string word;
        while (words >> word) {
            std::string group;
            if (const size_t slash = word.find('/'); slash != std::string::npos) {
                group = word.substr(slash + 1);
                word.resize(slash);
            }
            for (char &c : word)
                c = c == '_' ? ' ' : c;
            owned_.push_back(std::make_unique<QxCatalogItem>(word.c_str(), 0, host, nullptr, 0));
            owned_.back()->kind = QX_UTIL_COMMAND;
            catalogue.AddUtility(Find(group), 0, owned_.back().get());
        }
    }
    IUtility *Find(const std::string &id) const
    {
        for (const auto &u : owned_)
            if (id == u->identifier)
                return u.get();
        return nullptr;
    }
    // The items as "id^parent<preceding" words.
    std::string Items() const
    {
        std::string out;
        for (const QxCatalogueItem &item : catalogue.items) {
            out += out.empty() ? "" : " ";
            out += Id(item.utility);
            if (item.parent)
                out.append("^").append(Id(item.parent));
            if (item.previous)
                out.append("<").append(Id(item.previous));
        }
        return out;
    }
    static std::string Id(IUtility *u)
    {
        char id[260] = {};
        u->GetText(0, id, sizeof id);
        return id;
    }

    QxUtilityCatalog catalogue;

  private:
    std::vector<std::unique_ptr<QxCatalogItem>> owned_;
};

const char kEveryName[] = "Display Overlay Gamma Info Cfg3d Rotation Tintora RefLock Power Thermal Turbo Twinvex "
                          "ConfigStereo hotkey2 DisplayUnit:1 MTxModes1 Dev-1 Rotate1 Group_View Tree_View Opts "
                          "About Exit";

void WriteDirectoryFile(const char *name, const char *text)
{
    const std::string path = std::string("c:\\qx\\") + name;
    if (text)
        toolkittest::WriteSandboxFile(path, text);
    else
        std::filesystem::remove(sim::sandbox::HostPath(path));
}

// A one-image 32 x 32 icon file of 32-bit pixels.
std::string IconFile()
{
    std::string image(40 + 32 * 32 * 4 + 32 * 4, '\0');
    const BITMAPINFOHEADER h{40, 32, 64, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::memcpy(image.data(), &h, sizeof h);
    for (size_t i = 40; i < 40 + 32 * 32 * 4; i += 4)
        image[i + 3] = char(0xFF);
    std::string file(6 + 16, '\0');
    file[2] = 1;
    file[4] = 1;
    file[6] = 32;
    file[7] = 32;
    file[10] = 1;
    file[12] = 32;
    const uint32_t size = uint32_t(image.size()), offset = 22;
    std::memcpy(&file[14], &size, 4);
    std::memcpy(&file[18], &offset, 4);
    return file + image;
}

class DeckDirectory : public DeckBoard
{
  protected:
    // Runs 'body' inside a manager started with "-s", then ends it.
    void WhileRunning(const std::function<void()> &body)
    {
        simdesktop::AddStep([body] {
            body();
            PostMessageA(GetAppContext()->paths->mainWindow, WM_CLOSE, 0, 0);
        });
        EXPECT_EQ(QxDeckMain(GetModuleHandleA(nullptr), "-s"), 0);
    }
};

TEST_F(DeckDirectory, BuiltInListsAndPlacingRules)
{
    struct Case {
        const char *what;
        const char *file;
        const char *text; // null: no file
        const char *names;
        std::string items;
        bool devicePlugin = false;
    } cases[] = {
        {"built-in qxdeck.dir", "qxdeck.dir", nullptr, kEveryName,
         "Basic Display^Basic Overlay^Basic<Display Gamma^Basic<Overlay Info^Basic<Gamma Advanced<Basic "
         "Cfg3d^Advanced Rotation^Advanced<Cfg3d Tintora^Advanced<Rotation RefLock^Advanced<Tintora "
         "Power^Advanced<RefLock Thermal^Advanced<Power Turbo^Advanced<Thermal Twinvex^Advanced<Turbo "
         "ConfigStereo^Advanced<Twinvex hotkey2^Advanced<ConfigStereo DisplayUnit:1"},
        {"built-in QxTray.dir keeps its [Devices] row", "QxTray.dir", nullptr, kEveryName,
         "Displays DisplayUnit:1^Displays MTxModes1 - Devices Display^Devices -^Devices<Display Dev-1^Devices "
         "Rotate1 Overlay Gamma Info - Cfg3d Tintora RefLock Power Thermal Turbo Twinvex hotkey2 ConfigStereo - "
         "Group View Tree View - Opts About - Exit"},
        {"[Devices] from a file without a device plug-in", "QxTray.dir", "[Devices]\n\tDisplay\n", kEveryName,
         "Display"},
        {"[Devices] from a file with one", "QxTray.dir", "[devices]\n\tDisplay\n", kEveryName,
         "devices Display^devices", true},
        {"a name with extra letters; a shorter one", "qxdeck.dir", "DisplayXYZ\nGam\n", kEveryName, "Display"},
        {"an unknown name keeps the previous depth", "qxdeck.dir", "[A]\n\tNoSuch\n[B]\n", kEveryName, "A B"},
        {"a pattern matching nothing sets it", "qxdeck.dir", "[A]\n\t*Zzz*\n[B]\n", kEveryName, "A B<A"},
        {"pattern nesting under display units", "qxdeck.dir", "[Displays]\n\t*DisplayUnit:*\nGamma\n",
         "Gamma DisplayUnit:1 Member-a/DisplayUnit:1 Sub-b/Member-a Sub-d/Member-a DisplayUnit:2 "
         "Member-c/DisplayUnit:2 Other",
         "Displays DisplayUnit:1^Displays Member-a^DisplayUnit:1 Sub-b^Member-a Sub-d^Member-a<Sub-b "
         "DisplayUnit:2^Displays<DisplayUnit:1 Member-c^DisplayUnit:2 Gamma<Displays"},
        {"an empty file", "qxdeck.dir", "", kEveryName, ""},
        {"two tabs under depth 0", "qxdeck.dir", "[A]\n\t\tGamma\n", kEveryName, "A Gamma^A"},
        {"a last line without a line feed", "qxdeck.dir", "[A]\r\n\tGamma", kEveryName, "A Gamma^A"},
        {"carriage returns of the file dropped", "qxdeck.dir", "[A]\r\n\tGamma\r\n\tInfo\r\n", kEveryName,
         "A Gamma^A Info^A<Gamma"},
        {"each [-] its own heading; comments", "qxdeck.dir", "[-]\n;Gamma\n[-]\n[Open\n", kEveryName, "- - Ope"},
        {"deeper than 9 tabs", "qxdeck.dir", "[A]\n\t\t\t\t\t\t\t\t\t\t\t\tGamma\n\t\t\t\t\t\t\t\t\t\t\tInfo\n",
         kEveryName, "A Gamma^A Info^A<Gamma"},
    };
    WhileRunning([&] {
        for (const Case &c : cases) {
            g_devicePlugin = c.devicePlugin;
            WriteDirectoryFile(c.file, c.text);
            NamedCatalogue named(Main().manager, c.names);
            ASSERT_EQ(ReadDirectoryFile(&named.catalogue, c.file), 1) << c.what;
            EXPECT_EQ(named.Items(), c.items) << c.what;
            if (!std::strcmp(c.what, "each [-] its own heading; comments")) {
                EXPECT_NE(named.catalogue.items[0].utility, named.catalogue.items[1].utility);
            }
            WriteDirectoryFile(c.file, nullptr);
        }
        g_devicePlugin = false;
        EXPECT_TRUE(sim::debug::Contains("deeper than 9 tabs"));
        NamedCatalogue every(Main().manager, kEveryName);
        ReadDirectoryFile(&every.catalogue, "qxdeck.dir");
        EXPECT_EQ(every.catalogue.items.size(), 17u);
        ReadDirectoryFile(&every.catalogue, "QxTray.dir");
        EXPECT_EQ(every.catalogue.items.size(), 30u);
        EXPECT_EQ(ReadDirectoryFile(&every.catalogue, nullptr), 0);
    });
}

TEST_F(DeckDirectory, BuiltInRowsAndRereads)
{
    WhileRunning([&] {
        // The rows as stored, with their line ends; none past the list.
        char line[260];
        ASSERT_TRUE(ReadDirectoryLine(line, sizeof line, nullptr, 1, "QXDECK.DIR"));
        EXPECT_STREQ(line, "\tDisplay\r\n");
        EXPECT_TRUE(ReadDirectoryLine(line, sizeof line, nullptr, 29, "qxtray.dir"));
        EXPECT_STREQ(line, "Exit\r\n");
        EXPECT_FALSE(ReadDirectoryLine(line, sizeof line, nullptr, 30, "QxTray.dir"));
        EXPECT_FALSE(ReadDirectoryLine(line, sizeof line, nullptr, 17, "qxdeck.dir"));
        EXPECT_FALSE(ReadDirectoryLine(line, sizeof line, nullptr, 0, "other.dir"));
        // A long line arrives in pieces of 259 characters.
        WriteDirectoryFile("qxdeck.dir", (std::string(300, 'x') + "\n").c_str());
        DirectoryReader reader;
        ASSERT_TRUE(reader.Open("c:\\qx\\qxdeck.dir"));
        ASSERT_TRUE(ReadDirectoryLine(line, sizeof line, &reader, 0, "qxdeck.dir"));
        EXPECT_EQ(std::strlen(line), 259u);
        ASSERT_TRUE(ReadDirectoryLine(line, sizeof line, &reader, 1, "qxdeck.dir"));
        EXPECT_EQ(std::string(line), std::string(41, 'x') + "\n");
        EXPECT_FALSE(ReadDirectoryLine(line, sizeof line, &reader, 2, "qxdeck.dir"));
        reader.Close();

        // Reading again replaces the headings: none pile up, and an
        // unchanged heading stays the same entry.
        WriteDirectoryFile("qxdeck.dir", "[A]\n\tGamma\n[B]\n");
        const uint32_t before = QxCmdUtility::InstanceCount();
        {
            NamedCatalogue named(Main().manager, kEveryName);
            ReadDirectoryFile(&named.catalogue, "qxdeck.dir");
            IUtility *a = named.catalogue.items[0].utility;
            for (int i = 0; i < 3; i++)
                ReadDirectoryFile(&named.catalogue, "qxdeck.dir");
            EXPECT_EQ(named.catalogue.items[0].utility, a);
            EXPECT_EQ(named.catalogue.headings.size(), 2u);
            WriteDirectoryFile("qxdeck.dir", "[C]\n");
            ReadDirectoryFile(&named.catalogue, "qxdeck.dir");
            EXPECT_EQ(named.Items(), "C");
            EXPECT_EQ(named.catalogue.headings.size(), 1u);
        }
        EXPECT_EQ(QxCmdUtility::InstanceCount(), before);
        WriteDirectoryFile("qxdeck.dir", nullptr);
    });
}

TEST_F(DeckDirectory, IconsArePlainFileNamesOfTheSkinFolder)
{
    WhileRunning([&] {
        const std::string folder =
            std::string("c:\\qx\\skins\\") + GetAppContext()->skin->skinFolder + "\\";
        toolkittest::WriteSandboxFile(folder + "a.ico", IconFile());
        toolkittest::WriteSandboxFile("c:\\qx\\a.ico", IconFile());
        WriteDirectoryFile("qxdeck.dir",
                           "[A]{a.ico}\n\tGamma{a.ico\n\tInfo{..\\..\\a.ico}\n\tPower{}\n*Dev-{a.ico}*\n");
        NamedCatalogue named(Main().manager, kEveryName);
        ASSERT_EQ(ReadDirectoryFile(&named.catalogue, "qxdeck.dir"), 1);
        ASSERT_EQ(named.Items(), "A Gamma^A Info^A<Gamma Power^A<Info");
        const auto &items = named.catalogue.items;
        EXPECT_NE(items[0].icon, nullptr);
        EXPECT_NE(items[1].icon, nullptr) << "without the closing brace the name runs to the line's end";
        EXPECT_EQ(items[2].icon, nullptr);
        EXPECT_EQ(items[3].icon, nullptr);
        EXPECT_TRUE(sim::debug::Contains("icon name refused"));
        ICONINFO info = {};
        ASSERT_TRUE(GetIconInfo(items[0].icon, &info));
        BITMAP bm = {};
        GetObjectA(info.hbmColor, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, 32);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        WriteDirectoryFile("qxdeck.dir", nullptr);
    });
}

TEST_F(DeckDirectory, StartAndExitLeaveNoGdiObject)
{
    // A start, a mode change kept through both questions (their boxes load
    // the platform's icons and cursors), the exit; twice.
    auto session = [] {
        PressInBox(IDYES);
        PressInBox(IDYES);
        EXPECT_TRUE(TestAndKeepMode(nullptr, 0, 1024, 768, 32));
    };
    const uint32_t objects = simdesktop::GdiObjectCount(), icons = simdesktop::IconCount();
    for (int i = 0; i < 2; i++) {
        ResetStartupState();
        WhileRunning(session);
        EXPECT_EQ(simdesktop::GdiObjectCount(), objects) << "run " << i;
        EXPECT_EQ(simdesktop::IconCount(), icons) << "run " << i;
    }
}

} // namespace
