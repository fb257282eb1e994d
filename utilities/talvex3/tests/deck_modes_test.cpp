// The mode menus and the mode change on the board: the modes each display
// lists, the test-and-keep sequence with Yes, No and the time-out, a
// failed store that puts the saved modes back, and the tested marks.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "deck_board.h"
#include "display_names.h"
#include "message_box.h"
#include "sim/adapter.h"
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

// "TxMode" from the language file names the entries only when it takes
// the English text's arguments.
TEST_F(DeckModes, ModeTextsTakeOnlyFittingTranslations)
{
    const struct {
        const char *translation, *between;
    } rows[] = {{"%s x %s %n", " x "}, {"%d x %d x %d", " x "}, {"%d by %d", " by "}};
    for (const auto &row : rows) {
        CopyStringN(Startup().modeText, sizeof Startup().modeText, row.translation);
        BuildDisplayModeMenus(manager_, master_);
        size_t modes = 0;
        for (IUtility *u : master_->utilities)
            if (CQxQuickRes *mode = dynamic_cast<CQxQuickRes *>(u)) {
                const std::string want =
                    std::to_string(mode->width) + row.between + std::to_string(mode->height);
                char text[260] = {};
                mode->GetText(1, text, sizeof text);
                EXPECT_EQ(text, want) << row.translation;
                EXPECT_EQ(Id(mode), std::string("Res-") + want);
                modes++;
            }
        EXPECT_GT(modes, 0u);
        std::vector<IUtility *> gone;
        master_->PurgeShared(&gone);
        for (IUtility *u : gone)
            delete u;
    }
}

// The tested mark a mode of DISPLAY1's first monitor carries (-1: no key),
// under the adapter text made from the board's configuration space.
int TestedMark(uint32_t width, uint32_t height, uint32_t depth, uint32_t rate)
{
    const simhw::PciFunction &pci = simhw::Adapter::All().front()->Pci();
    DISPLAY_DEVICEA monitor = {};
    monitor.cb = sizeof monitor;
    if (!EnumDisplayDevicesA("\\\\.\\DISPLAY1", 0, &monitor, 0))
        return -2;
    std::string id = std::string(monitor.DeviceID) + ",0";
    std::replace(id.begin(), id.end(), '\\', ':');
    char path[600];
    std::snprintf(path, sizeof path,
                  "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Control Panel\\Settings\\Video\\"
                  "PCI:VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X\\%s\\%ux%u x %uHz",
                  pci.Get16(0x00), pci.Get16(0x02), pci.Get16(0x2E), pci.Get16(0x2C), pci.Get8(0x08), id.c_str(),
                  width, height, rate);
    HKEY key = nullptr;
    if (RegOpenPath(path, KEY_READ, &key, false) != ERROR_SUCCESS)
        return -1;
    const int value = int(RegReadDword(key, (std::to_string(depth) + " bpp").c_str(), 0));
    RegCloseKey(key);
    return value;
}

DEVMODEA CurrentMode(const char *device)
{
    DEVMODEA m = {};
    m.dmSize = sizeof m;
    EXPECT_TRUE(EnumDisplaySettingsA(device, ENUM_CURRENT_SETTINGS, &m)) << device;
    return m;
}

TEST_F(DeckModes, TestedMarksUnderTheAdaptersIdentity)
{
    BuildDisplayModeMenus(manager_, master_);
    const DEVMODEA before = CurrentMode("\\\\.\\DISPLAY1");
    ASSERT_EQ(TestedMark(before.dmPelsWidth, before.dmPelsHeight, 32, before.dmDisplayFrequency), -1);
    PressInBox(IDYES);
    PressInBox(IDYES);
    ASSERT_TRUE(TestAndKeepMode(nullptr, 0, 1024, 768, 32));
    const DEVMODEA kept = CurrentMode("\\\\.\\DISPLAY1");
    ASSERT_EQ(kept.dmPelsWidth, 1024u);
    // The mode before the test and the kept one.
    EXPECT_EQ(TestedMark(before.dmPelsWidth, before.dmPelsHeight, 32, before.dmDisplayFrequency), 1);
    EXPECT_EQ(TestedMark(1024, 768, 32, kept.dmDisplayFrequency), 1);
    EXPECT_TRUE(MarkTestedMode(0, 1024, 768, 32, kept.dmDisplayFrequency, false));
    // A mode answered No is not marked.
    PressInBox(IDYES);
    PressInBox(IDNO);
    EXPECT_FALSE(TestAndKeepMode(nullptr, 0, 800, 600, 32));
    EXPECT_EQ(TestedMark(800, 600, 32, kept.dmDisplayFrequency), -1);
    EXPECT_FALSE(MarkTestedMode(0, 800, 600, 32, kept.dmDisplayFrequency, false));
    EXPECT_EQ(TestedMark(1024, 768, 16, kept.dmDisplayFrequency), 0);
}

// Both monitors of the board on the desktop, DISPLAY2 beside DISPLAY1.
class DeckSideBySide : public DeckModes
{
  protected:
    DeckSideBySide() { extended_ = true; }
    // Another mode the display lists at 32 bits, narrower than its own.
    CQxQuickRes *NarrowerMode(uint32_t display, uint32_t width)
    {
        for (IUtility *u : master_->utilities)
            if (CQxQuickRes *mode = dynamic_cast<CQxQuickRes *>(u))
                if (mode->deviceIndex == display && mode->depth == 32 && mode->width < width)
                    return mode;
        return nullptr;
    }
};

TEST_F(DeckSideBySide, NeighboursStayTouching)
{
    BuildDisplayModeMenus(manager_, master_);
    size_t displays = 0;
    ModeMenuRecords(&displays);
    ASSERT_EQ(displays, 2u);
    DEVMODEA one = CurrentMode("\\\\.\\DISPLAY1"), two = CurrentMode("\\\\.\\DISPLAY2");
    ASSERT_EQ(two.dmPositionX, LONG(one.dmPelsWidth));

    // The right one follows the left one's new width.
    PressInBox(IDYES);
    PressInBox(IDYES);
    ASSERT_TRUE(TestAndKeepMode(nullptr, 0, 1024, 768, 32));
    EXPECT_EQ(CurrentMode("\\\\.\\DISPLAY2").dmPositionX, 1024);

    // DISPLAY2 moved to the left of the primary: a narrower mode keeps its
    // right edge on the primary's left edge, and so does the way back.
    two = CurrentMode("\\\\.\\DISPLAY2");
    DEVMODEA move = two;
    move.dmFields = DM_POSITION;
    move.dmPositionX = -LONG(two.dmPelsWidth);
    move.dmPositionY = 0;
    ASSERT_EQ(ChangeDisplaySettingsExA("\\\\.\\DISPLAY2", &move, nullptr, CDS_UPDATEREGISTRY, nullptr),
              DISP_CHANGE_SUCCESSFUL);
    ASSERT_EQ(CurrentMode("\\\\.\\DISPLAY2").dmPositionX, -LONG(two.dmPelsWidth));
    const CQxQuickRes *narrower = NarrowerMode(1, two.dmPelsWidth);
    ASSERT_NE(narrower, nullptr);
    const uint16_t width = narrower->width, height = narrower->height;
    PressInBox(IDYES);
    PressInBox(IDYES);
    ASSERT_TRUE(TestAndKeepMode(nullptr, 1, width, height, 32));
    DEVMODEA now = CurrentMode("\\\\.\\DISPLAY2");
    EXPECT_EQ(now.dmPelsWidth, width);
    EXPECT_EQ(now.dmPositionX, -LONG(width));
    EXPECT_EQ(CurrentMode("\\\\.\\DISPLAY1").dmPositionX, 0);
    PressInBox(IDYES);
    PressInBox(IDNO);
    EXPECT_FALSE(TestAndKeepMode(nullptr, 1, two.dmPelsWidth, two.dmPelsHeight, 32));
    now = CurrentMode("\\\\.\\DISPLAY2");
    EXPECT_EQ(now.dmPelsWidth, width);
    EXPECT_EQ(now.dmPositionX, -LONG(width));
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
