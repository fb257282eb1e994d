// The Control Panel applet through the Control Panel's host: the library
// loaded by LoadLibraryA on the manager tests' board (qxkmd answers the
// escapes), its record, its double click.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "deck_board.h"
#include "escape_channel.h"
#include "sim/d3dkmt_sim.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/shell_ext_sim.h"
#include "sim/shell_sim.h"
#include "sim/win32_sim.h"

namespace
{

// The fixture maps this path to the built library, so it is loaded under a system path that needs
// no real file there.
const char kCplApplet[] = "c:\\windows\\system32\\qxcpl.cpl";
// This is the path Attach puts together from the program files folder, the registered "Qx\Talvex3"
// and the program's name; a change to one of the three must be made here too.
const char kCplManager[] = "C:\\Program Files\\Qx\\Talvex3\\qxdeck.exe";

// The parent directories are made first because an output stream does not create them. Binary mode
// keeps the "\r\n" of the language file as written.
void WriteCplFile(const std::string &path, const std::string &text)
{
    const std::string host = sim::sandbox::HostPath(path);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::ofstream(host, std::ios::binary) << text;
}

class ControlPanelApplet : public DeckBoard
{
  protected:
    void SetUp() override
    {
        // The board is set up before the module and folder are registered on it, and TearDown
        // takes it down last.
        DeckBoard::SetUp();
        simwin32::MapModule(kCplApplet, QXCPL_PATH);
        simshell::SetFolderPath(CSIDL_PROGRAM_FILES, "C:\\Program Files");
    }
    void TearDown() override
    {
        panel_.Close();
        sim::sandbox::Reset();
        DeckBoard::TearDown();
    }
    // With fileToo false the registry names a manager that does not exist, the state in which
    // Attach refuses the load.
    static void RegisterManager(bool fileToo)
    {
        sim::reg::SeedString(std::string(sim::reg::kMachine) + "\\Software\\Qx", "WorkingDirectory", "Qx\\Talvex3");
        if (fileToo)
            WriteCplFile(kCplManager, "MZ");
    }
    simshell::ControlPanel panel_;
};

// Three loads, each with one condition changed: escape but no program file, file but no escape,
// then both.
TEST_F(ControlPanelApplet, LoadIsRefusedWithoutTheUtilityEscapeOrWithTheManagerMissing)
{
    RegisterManager(false);
    EXPECT_FALSE(panel_.Load(kCplApplet)) << "registered manager without its file";
    WriteCplFile(kCplManager, "MZ");
    // The program file exists by now, so only the support query answered with 0 can cause the
    // refusal that follows.
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_QUERY_SUPPORT, QX_ESCAPE_UTILITY, 0);
    EXPECT_FALSE(panel_.Load(kCplApplet)) << "driver without the utility escape";
    simd3dkmt::RemoveUtilityAnswers();
    ASSERT_TRUE(panel_.Load(kCplApplet));
    // Every load sends the operating-system handshake first.
    size_t handshakes = 0;
    // The entry is recognised by its first two bytes and by its first input word, the 1 that opens
    // DriverAnswers' handshake array.
    for (const auto &e : simd3dkmt::EscapeLog())
        if (e.data.size() >= 36 && e.data[0] == 0x03 && e.data[1] == 0x30 && e.hasFirstInput && e.firstInput == 1)
            handshakes++;
    // The two refused loads count as well, since the handshake goes out before either check can
    // fail.
    EXPECT_EQ(handshakes, 3u);
}

TEST_F(ControlPanelApplet, MessagesAnswerAsTheirTable)
{
    ASSERT_TRUE(panel_.Load(kCplApplet)); // no working directory: loads with the defaults
    EXPECT_EQ(panel_.count, 1);
    // The last four messages have no case of their own in CPlApplet and get the default answer 0.
    const struct {
        UINT message;
        LONG answer;
    } cases[] = {{CPL_INIT, 1}, {CPL_GETCOUNT, 1}, {CPL_INQUIRE, 0}, {CPL_SELECT, 0}, {CPL_STOP, 0}, {99, 0}};
    for (const auto &c : cases) {
        NEWCPLINFOA untouched;
        // The fill pattern shows up a stray write: a record filled by mistake would hold its own
        // size in dwSize instead of 0x5A5A5A5A.
        std::memset(&untouched, 0x5A, sizeof untouched);
        EXPECT_EQ(panel_.Send(c.message, 0, reinterpret_cast<LPARAM>(&untouched)), c.answer) << c.message;
        EXPECT_EQ(untouched.dwSize, 0x5A5A5A5Au) << c.message << " fills nothing";
    }
    const std::vector<NEWCPLINFOA> records = panel_.Inquire();
    ASSERT_EQ(records.size(), 1u);
    // 244 is five fields of 4 bytes plus texts of 32, 64 and 128 characters, so it holds for a
    // 32-bit build.
    EXPECT_EQ(records[0].dwSize, 244u);
    EXPECT_EQ(records[0].dwFlags | records[0].dwHelpContext | uint32_t(records[0].lData), 0u);
    EXPECT_NE(records[0].hIcon, nullptr);
    EXPECT_STREQ(records[0].szName, "Glimmerbox");
    EXPECT_STREQ(records[0].szInfo, "Launch Qx Glimmerbox.");
    EXPECT_STREQ(records[0].szHelpFile, "");
    // Without a registered manager a double click starts nothing.
    EXPECT_EQ(panel_.DoubleClick(0), 0);
    // The answer to a double click is 0 whether or not a start succeeds, so the list of starts is
    // what proves the case.
    EXPECT_TRUE(simshell::Starts().empty());
}

TEST_F(ControlPanelApplet, LocalisedTextsAreCutToTheRecordAndDoubleClicksStartTheManager)
{
    RegisterManager(true);
    // Both texts fit the applet's own buffers of 260 and 192 bytes but not the record's 32 and 64,
    // so the cut happens when the record is filled.
    const std::string name(40, 'N'), info(100, 'i');
    WriteCplFile("C:\\Program Files\\Qx\\Talvex3\\qxdeck.cfg",
                     "[English]\r\nTalvex3CPLName=" + name + "\r\nTalvex3CPLTooltip=" + info + "\r\n");
    ASSERT_TRUE(panel_.Load(kCplApplet));
    const std::vector<NEWCPLINFOA> records = panel_.Inquire();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(std::string(records[0].szName), name.substr(0, 31));
    EXPECT_EQ(std::string(records[0].szInfo), info.substr(0, 63));
    EXPECT_STREQ(records[0].szHelpFile, "");
    // Each double click starts the manager's file again, quoted, with "-s".
    EXPECT_EQ(panel_.DoubleClick(0), 0);
    EXPECT_EQ(panel_.DoubleClick(0), 0);
    const auto starts = simshell::Starts();
    ASSERT_EQ(starts.size(), 2u);
    for (const auto &s : starts) {
        EXPECT_EQ(s.verb, "open");
        EXPECT_EQ(s.file, std::string("\"") + kCplManager + "\"");
        EXPECT_EQ(s.parameters, "-s");
        EXPECT_EQ(s.show, SW_SHOWNORMAL);
    }
}

} // namespace
