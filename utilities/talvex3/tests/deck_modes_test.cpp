// The mode menus and the mode change on the board: the modes each display
// lists, the test-and-keep sequence with Yes, No and the time-out, a
// failed store that puts the saved modes back, and the tested marks.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "deck_board.h"
#include "message_box.h"
#include "display_names.h"
#include "sim/desktop_sim.h"
#include "sim/win32_sim.h"
#include "system.h"
#include "toolkit_board.h"

namespace
{

class DeckModes : public DeckBoard
{
  protected:
    void SetUp() override
    {
        DeckBoard::SetUp();
        Startup().osFlag = GetOsVersionFlags(nullptr);
        CopyStringN(Startup().modeText, sizeof Startup().modeText, "%d x %d");
        GetAppContext()->paths->module = GetModuleHandleA(nullptr);
        manager_ = new QxUtilityManager(GetAppContext());
        master_ = new QxUtilityCatalog(manager_, 0);
        manager_->catalogue = master_;
    }
    void TearDown() override
    {
        std::vector<IUtility *> gone;
        master_->PurgeShared(&gone);
        for (IUtility *u : gone)
            delete u;
        delete master_;
        delete manager_;
        DeckBoard::TearDown();
    }
    static std::string Id(const IUtility *u)
    {
        char id[260] = {};
        const_cast<IUtility *>(u)->GetText(0, id, sizeof id);
        return id;
    }
    QxUtilityManager *manager_ = nullptr;
    QxUtilityCatalog *master_ = nullptr;
};

// The modes a display should list, from the system's own list: 16 and 32
// bits at 800 x 600 or more (640 x 800 standing) in the current
// orientation, the current mode, and the table's extra modes the system
// accepts on a test.
std::vector<uint64_t> ExpectedModes(const char *device, const DEVMODEA &current)
{
    std::vector<uint64_t> keys;
    DEVMODEA m = {};
    m.dmSize = sizeof m;
    for (DWORD i = 0; EnumDisplaySettingsA(device, i, &m); i++) {
        const bool big = (m.dmPelsWidth >= 800 && m.dmPelsHeight >= 600) ||
                         (m.dmPelsWidth >= 640 && m.dmPelsHeight >= 800);
        if (big && m.dmBitsPerPel >= 16 && m.dmDisplayOrientation == current.dmDisplayOrientation)
            keys.push_back(ModeKey(m.dmPelsWidth, m.dmPelsHeight, m.dmBitsPerPel));
    }
    keys.push_back(ModeKey(current.dmPelsWidth, current.dmPelsHeight, current.dmBitsPerPel));
    for (const ModeTableRow &row : kQxModeTable) {
        if (row.family != 0x2000E && row.deviceId != 0x6122)
            continue;
        DEVMODEA test = {};
        test.dmSize = sizeof test;
        test.dmPelsWidth = row.width;
        test.dmPelsHeight = row.height;
        test.dmBitsPerPel = row.depth;
        test.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
        const uint64_t key = ModeKey(row.width, row.height, row.depth);
        // The CRT rules out the rows that need no analogue monitor; standing
        // modes need a turned display.
        if (row.excluded || row.width < row.height)
            continue;
        std::erase(keys, key);
        if (ChangeDisplaySettingsExA(device, &test, nullptr, CDS_TEST, nullptr) == DISP_CHANGE_SUCCESSFUL)
            keys.push_back(key);
    }
    std::erase_if(keys, [](uint64_t k) { return (k >> 32) != 16 && (k >> 32) != 32; });
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

TEST_F(DeckModes, MenusListTheModesOfEachDisplay)
{
    BuildDisplayModeMenus(manager_, master_);
    DEVMODEA current = {};
    current.dmSize = sizeof current;
    ASSERT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &current));
    // One display answers the driver: one group, its depth entries, its modes.
    std::vector<IUtility *> groups;
    for (const QxRegistration &r : master_->registrations)
        if (Id(r.utility) == "MTxModesEdid")
            groups.push_back(r.utility);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->group, nullptr);
    EXPECT_EQ(groups[0]->kind, uint32_t(QX_UTIL_HEADING));
    EXPECT_EQ(groups[0]->stateFlags & QX_STATE_MENU_DEFAULT, uint32_t(QX_STATE_MENU_DEFAULT)); // primary
    char name[260] = {};
    groups[0]->GetText(1, name, sizeof name);
    EXPECT_EQ(std::strncmp(name, "1. ", 3), 0) << name;

    std::vector<uint64_t> listed;
    int currentMarks = 0, depthEntries = 0;
    for (const QxRegistration &r : master_->registrations) {
        if (r.group != groups[0])
            continue;
        const std::string depth = Id(r.utility);
        ASSERT_TRUE(depth == "16 bpp" || depth == "32 bpp") << depth;
        depthEntries++;
        EXPECT_EQ((r.utility->stateFlags & QX_STATE_CHECKED) != 0, depth == "32 bpp");
        for (const QxRegistration &m : master_->registrations) {
            if (m.group != r.utility)
                continue;
            const CQxQuickRes *mode = dynamic_cast<const CQxQuickRes *>(m.utility);
            ASSERT_NE(mode, nullptr);
            EXPECT_EQ(std::to_string(mode->depth) + " bpp", depth);
            EXPECT_EQ(mode->deviceIndex, 0u);
            listed.push_back(ModeKey(mode->width, mode->height, mode->depth));
            char text[64];
            std::snprintf(text, sizeof text, "Res-%u x %u", mode->width, mode->height);
            EXPECT_EQ(Id(mode), text);
            if (mode->stateFlags & QX_STATE_RADIO) {
                currentMarks++;
                EXPECT_EQ(mode->width, current.dmPelsWidth);
                EXPECT_EQ(mode->height, current.dmPelsHeight);
            }
        }
    }
    EXPECT_EQ(depthEntries, 2);
    EXPECT_EQ(currentMarks, 1);
    EXPECT_EQ(listed, ExpectedModes("\\\\.\\DISPLAY1", current));
    // 640 x 480 is offered by the driver but below the limits.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), ModeKey(640, 480, 32)), 0);
}

TEST_F(DeckModes, KeepAnswerYesNoAndTimeOut)
{
    BuildDisplayModeMenus(manager_, master_);
    const toolkitboard::SourceScanout before = toolkitboard::CommittedSource(index_, 0);
    ASSERT_EQ(before.width, 1280u);

    // Yes twice: the mode stays on the committed VidPN.
    PressInBox(IDYES);
    simdesktop::AddStep([] {
        char text[300] = {};
        GetDlgItemTextA(GetActiveWindow(), QXMB_TEXT_ID, text, sizeof text);
        EXPECT_STREQ(text, "Do you want to keep your new display settings?");
        simdesktop::ClickWindow(GetDlgItem(GetActiveWindow(), IDYES));
    });
    EXPECT_TRUE(TestAndKeepMode(nullptr, 0, 1024, 768, 32));
    toolkitboard::SourceScanout now = toolkitboard::CommittedSource(index_, 0);
    EXPECT_EQ(now.width, 1024u);
    EXPECT_EQ(now.height, 768u);
    EXPECT_EQ(now.igaWidth, 1024u);

    // No, then the time-out: the mode before comes back.
    PressInBox(IDYES);
    PressInBox(IDNO);
    EXPECT_FALSE(TestAndKeepMode(nullptr, 0, 800, 600, 32));
    now = toolkitboard::CommittedSource(index_, 0);
    EXPECT_EQ(now.width, 1024u);
    EXPECT_EQ(now.igaWidth, 1024u);
    PressInBox(IDYES);
    simdesktop::AddStep([] { simdesktop::Advance(15500); });
    EXPECT_FALSE(TestAndKeepMode(nullptr, 0, 800, 600, 16));
    now = toolkitboard::CommittedSource(index_, 0);
    EXPECT_EQ(now.width, 1024u);
    DEVMODEA read = {};
    read.dmSize = sizeof read;
    ASSERT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &read));
    EXPECT_EQ(read.dmBitsPerPel, 32u);

    // Declining the test changes nothing.
    PressInBox(IDNO);
    EXPECT_FALSE(TestAndKeepMode(nullptr, 0, 800, 600, 32));
    EXPECT_EQ(toolkitboard::CommittedSource(index_, 0).width, 1024u);
}

// Two displays of the desktop stand-in (no driver): the second one's store
// fails, and the first one's staged store is replaced by its saved mode.
TEST(DeckModeChange, FailedStoreOnTheSecondDisplayRestoresTheFirst)
{
    simwin32::Reset();
    simdesktop::Reset();
    ResetEscapeChannel();
    ResetStartupState();
    simwin32::SetModulePath(u"c:\\qx\\qxdeck.exe");
    GetAppContext()->paths->module = GetModuleHandleA(nullptr);
    Startup().osFlag = GetOsVersionFlags(nullptr);
    simwin32::DisplayDevice one, two;
    one.deviceName = "\\\\.\\DISPLAY1";
    one.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE;
    one.deviceId = "PCI\\VEN_5158&DEV_6122&SUBSYS_00000000&REV_01";
    two = one;
    two.deviceName = "\\\\.\\DISPLAY2";
    two.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    simwin32::SetDisplayDevices({one, two});
    DisplayRecord records[8];
    size_t count = 0;
    ListDesktopDisplayDevices(records, 8, &count);
    ASSERT_EQ(count, 2u);
    BuildDisplayModeMenus(nullptr, nullptr); // fills the records the change uses
    size_t listed = 0;
    ModeMenuRecords(&listed);
    ASSERT_EQ(listed, 2u);

    DeckBoard::PressInBox(IDYES);
    simdesktop::AddStep([] { simdesktop::ClickWindow(GetDlgItem(GetActiveWindow(), IDOK)); }); // "MsgCantCDS"
    EXPECT_FALSE(TestAndKeepMode(nullptr, 1, 333, 222, 32));
    const std::vector<simwin32::ModeChange> changes = simwin32::ModeChanges();
    // Display 1 staged first, display 2 refused, then both saved modes
    // stored again and applied.
    ASSERT_GE(changes.size(), 5u);
    EXPECT_EQ(changes[0].device, "\\\\.\\DISPLAY1");
    EXPECT_EQ(changes[0].flags, DWORD(CDS_UPDATEREGISTRY | CDS_NORESET));
    const simwin32::ModeChange &reset = changes.back();
    EXPECT_EQ(reset.device, "");
    EXPECT_EQ(reset.flags, DWORD(CDS_RESET | CDS_UPDATEREGISTRY));
    const simwin32::ModeChange &again = changes[changes.size() - 3];
    EXPECT_EQ(again.device, "\\\\.\\DISPLAY1");
    EXPECT_EQ(again.mode.width, 1024u);
    EXPECT_EQ(changes[changes.size() - 2].device, "\\\\.\\DISPLAY2");
    EXPECT_EQ(changes[changes.size() - 2].mode.width, 1024u);
    EXPECT_EQ(simdesktop::Unfinished(), "");
    ReleaseAppContext();
    ResetStartupState();
    simwin32::Reset();
    simdesktop::Reset();
}

} // namespace
