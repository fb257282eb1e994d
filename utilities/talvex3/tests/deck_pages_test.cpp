// The built-in pages on the board: display names with and without their
// "Txt" keys, the About dialog's texts, the display-unit texts and the
// chosen display, the display-settings entry, the preferences dialog and
// the exit questions.
#include <cstring>
#include <string>
#include <vector>

#include "deck_board.h"
#include "display_names.h"
#include "message_box.h"
#include "sim/d3dkmt_sim.h"
#include "sim/desktop_sim.h"
#include "sim/shell_sim.h"
#include "sim/win32_sim.h"
#include "system.h"
#include "test_files.h"

namespace
{

std::string Text(IUtility *u, int kind)
{
    char text[300] = {};
    u->GetText(kind, text, sizeof text);
    return text;
}

DWORD ReadOptionValue(const char *name, DWORD fallback)
{
    HKEY key = nullptr;
    if (RegOpenPath(kQxOptionsKey, KEY_READ, &key, false) != 0)
        return fallback;
    const DWORD value = RegReadDword(key, name, fallback);
    RegCloseKey(key);
    return value;
}

void WriteOptionValue(const char *name, DWORD value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenPath(kQxOptionsKey, KEY_ALL_ACCESS, &key, true), 0);
    RegWriteDword(key, name, value);
    RegCloseKey(key);
}

// A page with changes, for the exit question.
class ChangedPage : public QxCmdUtility
{
  public:
    explicit ChangedPage(IUtilityMgr *owner) : QxCmdUtility(nullptr, "Changed", 0, owner, nullptr, 1)
    {
        kind = QX_UTIL_PAGE;
    }
    int Apply() override { return ++applies; }
    int Revert() override { return ++reverts; }
    int applies = 0, reverts = 0;
};

class NoShell : public IUtilityShell
{
  public:
    int Attach(QxUtilityCatalog *, int) override { return 1; }
    void EnableApplyAll(int) override {}
    int Show(int, int) override { return 1; }
    int ShowNavigator(int, int) override { return 1; }
    int SelectUtility(IUtility *) override { return 1; }
    HWND GetWindow() override { return nullptr; }
    void GetName(int, char *, int) override {}
    int HandleMessage(UINT, WPARAM, LPARAM) override { return 0; }
    int GetPageRect(RECT *) override { return 1; }
    void UpdateItem(IUtility *, int) override {}
};

class DeckPages : public DeckBoard
{
  protected:
    void SetUp() override
    {
        DeckBoard::SetUp();
        toolkittest::WriteSandboxFile("c:\\qx\\qxdeck.cfg", "[English]\r\nTxtAbout=&About Glimmerbox\r\n"
                                                            "TxtVersion=Release %s\r\nMTxExitMsg1=Leave %s?\r\n");
        Startup().osFlag = GetOsVersionFlags(nullptr);
        AppContext *context = GetAppContext();
        context->paths->module = GetModuleHandleA(nullptr);
        Startup().localizer = context->localizer->Open("c:\\qx\\qxdeck.cfg");
        manager_ = new QxUtilityManager(context);
        master_ = new QxUtilityCatalog(manager_, 0);
        manager_->catalogue = master_;
    }
    void TearDown() override
    {
        delete master_;
        delete manager_;
        Main() = MainObjects();
        DeckBoard::TearDown();
    }
    QxUtilityManager *manager_ = nullptr;
    QxUtilityCatalog *master_ = nullptr;
};

TEST_F(DeckPages, DisplayNamesWithAndWithoutTheirKeys)
{
    QxAbout about(manager_);
    QxOptions options(manager_);
    QxExit exitEntry(manager_);
    QxCatalogItem group("Colour", 1, manager_, nullptr, 1);
    QxCatalogItem unkeyed("MTxModesEdid", 1, manager_, "2. HDMI", 0);
    QxDispProperty vista(manager_);
    Startup().osFlag = QX_OS_XP_SP2;
    QxDispProperty xp(manager_);
    const struct {
        IUtility *u;
        const char *name, *id;
        uint32_t kind;
    } rows[] = {
        {&about, "&About Glimmerbox", "About", QX_UTIL_COMMAND},
        {&options, "&Preferences...", "Opts", QX_UTIL_COMMAND},
        {&exitEntry, "Exit", "Exit", QX_UTIL_COMMAND},
        {&group, "Colour", "Colour", QX_UTIL_HEADING},
        {&unkeyed, "2. HDMI", "MTxModesEdid", QX_UTIL_HEADING},
        {&vista, "Display &Settings", "DispProperty", QX_UTIL_COMMAND},
        {&xp, "Display &Properties Settings", "DispProperty", QX_UTIL_COMMAND},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(Text(row.u, 1), row.name) << row.id;
        EXPECT_EQ(Text(row.u, 2), row.id) << row.id; // the hint line: the identifier
        EXPECT_EQ(row.u->kind, row.kind) << row.id;
    }
    EXPECT_EQ(about.shareFlag, 0u);
    EXPECT_EQ(vista.shareFlag, 1u);
}

TEST_F(DeckPages, AboutShowsTheVersionResource)
{
    simwin32::VersionStrings strings;
    strings.values = {{"\\StringFileInfo\\040904E4\\FileVersion", "7.15.2"},
                      {"\\StringFileInfo\\040904E4\\LegalCopyright", "(c) Qxorva"}};
    simwin32::SetModuleVersionStrings(u"c:\\qx\\qxdeck.exe", strings);
    QxAbout about(manager_);
    int dialogs = 0;
    simdesktop::AddStep([&] {
        HWND box = GetActiveWindow();
        char text[260] = {};
        GetDlgItemTextA(box, 504, text, sizeof text);
        EXPECT_STREQ(text, "Release 7.15.2");
        GetDlgItemTextA(box, 503, text, sizeof text);
        EXPECT_STREQ(text, "(c) Qxorva");
        GetWindowTextA(box, text, sizeof text);
        EXPECT_STREQ(text, "About Qxorva Glimmerbox");
        // Pressed again while open: nothing.
        const uint32_t windows = simdesktop::WindowCount();
        EXPECT_EQ(about.Apply(), 1);
        EXPECT_EQ(simdesktop::WindowCount(), windows);
        dialogs++;
        simdesktop::ClickWindow(GetDlgItem(box, IDOK));
    });
    EXPECT_EQ(about.Apply(), 1);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(about.dialogOpen, 0u);

    // A translation taking other arguments than the English one is not used.
    toolkittest::WriteSandboxFile("c:\\qx\\qxdeck.cfg", "[English]\r\nTxtVersion=%s %s %d\r\n");
    simdesktop::AddStep([] {
        char text[260] = {};
        GetDlgItemTextA(GetActiveWindow(), 504, text, sizeof text);
        EXPECT_STREQ(text, "Version 7.15.2");
        simdesktop::ClickWindow(GetDlgItem(GetActiveWindow(), IDOK));
    });
    EXPECT_EQ(about.Apply(), 1);
}

TEST_F(DeckPages, DisplayUnitTemplates)
{
    uint8_t multi[24] = {2};
    const struct {
        const char *templ;
        uint32_t connected; // 0: the driver's
        bool multiMode;
        DWORD state;
        std::string expected;
    } rows[] = {
        {"$$$m", 0, false, 0, "$1"},
        {"$d", 0, false, 0, "Display1"},
        {"a$qb$", 0, false, 0, "ab"},
        {"$m. $v", 0x801, true, DISPLAY_DEVICE_PRIMARY_DEVICE, "1. Primary"},
        {"$v", 0x801, false, DISPLAY_DEVICE_PRIMARY_DEVICE, "Clone view"},
        {"$v", 0x1, false, DISPLAY_DEVICE_PRIMARY_DEVICE, "Primary"},
        {"$v", 0x1, false, 0, "Secondary"},
    };
    for (const auto &row : rows) {
        simd3dkmt::RemoveUtilityAnswers();
        AnswerIdentity(0x6122);
        if (row.connected)
            simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_CONNECTED_OUTPUTS, 1, 0,
                                            {uint8_t(row.connected), uint8_t(row.connected >> 8), 0, 0});
        if (row.multiMode)
            simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_MULTI_MONITOR, 1, 0,
                                            std::vector<uint8_t>(multi, multi + 24));
        CopyStringN(Startup().monitorListTemplate, sizeof Startup().monitorListTemplate, row.templ);
        char out[260] = {};
        FormatDisplayUnitText(out, sizeof out, 1, "\\\\.\\DISPLAY1", "(Multiple Monitors)", "Clone view",
                              "Primary", "Secondary", row.state);
        EXPECT_EQ(out, row.expected) << row.templ;
    }
    // The output codes give the output descriptions of their styles.
    simd3dkmt::RemoveUtilityAnswers();
    AnswerIdentity(0x6122);
    uint32_t connected = 0;
    ASSERT_TRUE(QueryConnectedOutputs(&connected, nullptr));
    for (const auto &[code, style] : std::vector<std::pair<const char *, int>>{{"$e", 1}, {"$f", 2}, {"$t", 0}}) {
        char want[260] = {}, out[260] = {};
        DescribeOutputs(connected, CountDisplayOutputs(connected), false, want, sizeof want, style, 0x10);
        CopyStringN(Startup().monitorListTemplate, sizeof Startup().monitorListTemplate, code);
        FormatDisplayUnitText(out, sizeof out, 1, "\\\\.\\DISPLAY1", "", "", "", "", 0);
        EXPECT_STREQ(out, want) << code;
        EXPECT_NE(want[0], 0) << code;
    }
    // Long texts are cut for the menus.
    const std::string long120(120, 'w'), long97(97, 'k');
    QxDisplayView cut(manager_, nullptr, 1, "\\\\.\\DISPLAY1", long120.c_str());
    EXPECT_EQ(Text(&cut, 1), std::string(97, 'w') + "...");
    QxDisplayView kept(manager_, nullptr, 1, "\\\\.\\DISPLAY1", long97.c_str());
    EXPECT_EQ(Text(&kept, 1), long97);
    EXPECT_EQ(Text(&kept, 0), "DisplayUnit:1");
}

TEST_F(DeckPages, ChosenDisplayWrittenAndDisplaySettingsStarted)
{
    DisplayUnitList *units = new DisplayUnitList(master_, Startup().localizer, "\\\\.\\display9");
    ASSERT_FALSE(units->units.empty());
    EXPECT_EQ(manager_->displayUnits, units);
    // A name not listed falls back to the one that sorts first.
    EXPECT_STREQ(units->chosenName, "\\\\.\\DISPLAY1");
    ASSERT_NE(units->chosen, nullptr);
    EXPECT_EQ(units->chosen->stateFlags & QX_STATE_CHECKED, uint32_t(QX_STATE_CHECKED));
    units->SelectDisplay("\\\\.\\DISPLAY7", 260);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenPath(kQxOptionsKey, KEY_READ, &key, false), 0);
    char written[260] = {};
    RegReadString(key, "CurrentDisplay", written, sizeof written, "");
    RegCloseKey(key);
    EXPECT_STREQ(written, "\\\\.\\DISPLAY7");
    EXPECT_STREQ(units->chosenName, "\\\\.\\DISPLAY1"); // not a unit: only the value changes
    char current[260] = {};
    units->GetCurrentDisplay(current, sizeof current);
    EXPECT_STREQ(current, "\\\\.\\DISPLAY1");

    toolkittest::WriteSandboxFile("c:\\windows\\system32\\rundll32.exe", "MZ");
    QxDispProperty properties(manager_);
    EXPECT_EQ(properties.Apply(), 1);
    const auto starts = simshell::Starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(starts[0].parameters.find("rundll32.exe"), std::string::npos);
    EXPECT_NE(starts[0].parameters.find("shell32.dll,Control_RunDLL desk.cpl,,3"), std::string::npos);
    for (QxDisplayView *u : units->units)
        std::erase(master_->utilities, static_cast<IUtility *>(u));
    delete units;
}

TEST_F(DeckPages, PreferencesDialogWritesTheOptions)
{
    WriteOptionValue("OptAutoRun", 0);
    QxOptions options(manager_);
    simdesktop::AddStep([] {
        HWND box = GetActiveWindow();
        EXPECT_EQ(IsDlgButtonChecked(box, 531), UINT(BST_CHECKED));
        // Without the installer's Run value the start-with-Windows box is hidden.
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(box, 543)));
        SendDlgItemMessageA(box, 531, BM_SETCHECK, BST_UNCHECKED, 0);
        SendDlgItemMessageA(box, 548, BM_SETCHECK, BST_UNCHECKED, 0);
        simdesktop::ClickWindow(GetDlgItem(box, IDOK));
    });
    EXPECT_EQ(options.Apply(), 1);
    EXPECT_EQ(ReadOptionValue("OptResMenu", 9), 0u);
    EXPECT_EQ(ReadOptionValue("OptShowUtility", 9), 1u);
    EXPECT_EQ(ReadOptionValue("OptShowBanner", 9), 0u);
    EXPECT_EQ(ReadOptionValue("OptExitDlg", 9), 1u);
    EXPECT_EQ(ReadOptionValue("OptAutoRun", 9), 0u);
    EXPECT_FALSE(GetMenuOption(0));
    EXPECT_TRUE(GetMenuOption(1));
    EXPECT_FALSE(GetMenuOption(3));
    EXPECT_FALSE(GetMenuOption(2));

    // With the Run value the box shows; Cancel writes nothing.
    HKEY run = nullptr;
    ASSERT_EQ(RegOpenPath("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", KEY_ALL_ACCESS,
                          &run, true),
              0);
    RegWriteString(run, "Talvex3", "\"c:\\qx\\qxdeck.exe\"");
    RegCloseKey(run);
    simdesktop::AddStep([] {
        HWND box = GetActiveWindow();
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(box, 543)));
        SendDlgItemMessageA(box, 531, BM_SETCHECK, BST_CHECKED, 0);
        simdesktop::ClickWindow(GetDlgItem(box, IDCANCEL));
    });
    EXPECT_EQ(options.Apply(), 1);
    EXPECT_EQ(ReadOptionValue("OptResMenu", 9), 0u);
}

TEST_F(DeckPages, ExitQuestions)
{
    HWND main = CreateWindowExA(0, "Static", "main", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                                nullptr, nullptr);
    GetAppContext()->paths->mainWindow = main;
    CopyStringN(Startup().caption, sizeof Startup().caption, "Glimmer");

    // "Do not show again" with No: still running, the question off.
    QxExit *exitEntry = new QxExit(manager_);
    Main().exit = exitEntry;
    Main().pages = {exitEntry};
    simdesktop::AddStep([] {
        HWND box = GetActiveWindow();
        char text[260] = {};
        GetDlgItemTextA(box, QXMB_TEXT_ID, text, sizeof text);
        EXPECT_STREQ(text, "Leave Glimmer?");
        simdesktop::ClickWindow(GetDlgItem(box, QXMB_CHECK_ID));
        simdesktop::ClickWindow(GetDlgItem(box, IDNO));
    });
    EXPECT_EQ(exitEntry->Apply(), 1);
    EXPECT_TRUE(IsWindow(main));
    EXPECT_FALSE(Main().exitDone);
    EXPECT_EQ(exitEntry->busy, 0);
    EXPECT_EQ(ReadOptionValue("OptExitDlg", 9), 0u);

    // Unapplied changes and Cancel: running, the changes kept.
    NoShell shell;
    ChangedPage page(manager_);
    QxUtilityCatalog *c = new QxUtilityCatalog(manager_, 1);
    c->items = {{nullptr, nullptr, &page, nullptr}};
    ASSERT_EQ(manager_->AddShell(&shell, c), 1);
    PressInBox(IDCANCEL);
    EXPECT_EQ(exitEntry->Apply(), 1);
    EXPECT_TRUE(IsWindow(main));
    EXPECT_EQ(page.applies + page.reverts, 0);

    // No changes and no question asked: the end at once.
    c->items.clear();
    const size_t boxes = simdesktop::MessageBoxes().size();
    EXPECT_EQ(exitEntry->Apply(), 1);
    EXPECT_FALSE(IsWindow(main));
    EXPECT_TRUE(Main().exitDone);
    EXPECT_EQ(Main().exit, nullptr);
    EXPECT_TRUE(Main().pages.empty());
    EXPECT_EQ(simdesktop::MessageBoxes().size(), boxes);
    delete c;
}

} // namespace
