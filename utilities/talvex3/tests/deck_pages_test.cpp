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

// The buffer starts zeroed, so a page that writes nothing gives an empty string. Its 300 bytes
// leave room to see a display name cut at 100 characters, as the long-text checks below need.
std::string Text(IUtility *u, int kind)
{
    char text[300] = {};
    u->GetText(kind, text, sizeof text);
    return text;
}

// The fallback comes back both when the key cannot be opened and, through RegReadDword, when the
// value is missing. The callers pass 9, which is neither 0 nor 1, so a value that was never
// written cannot pass for a stored choice.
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
    // ASSERT_EQ returns from this helper alone, and it needs a void function. After a failed open
    // nothing is written, while the calling test still goes on with a recorded failure.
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
    // Both counters live in the object, and each call returns its new count, so the result is
    // nonzero from the first call on. A sum of zero later proves that neither applying nor undoing
    // took place.
    int Apply() override { return ++applies; }
    int Revert() override { return ++reverts; }
    int applies = 0, reverts = 0;
};

// A shell with no window behind it, enough to register a catalogue with the manager. The methods
// that report success answer 1 and do nothing else: GetPageRect leaves the caller's rectangle as
// it was, and GetName leaves the buffer untouched.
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
    // The order matters: the text file must exist before the localizer opens it, and the manager
    // must exist before the catalogue that is built on it. The file carries three keys, so texts
    // such as "&Preferences..." come from the built-in English.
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
        // The manager does not learn of the catalogue from its constructor here; the pages and
        // display units made by the tests rely on this link being set by hand.
        manager_->catalogue = master_;
    }
    // The catalogue goes before the manager it was built with. Assigning a fresh MainObjects drops
    // the exit entry and page pointers a test may have left, so the next test does not start with
    // them.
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
    // With no text given, the heading shows its identifier, "Colour". The next one has a text, "2.
    // HDMI", which is shown in place of the identifier.
    QxCatalogItem group("Colour", 1, manager_, nullptr, 1);
    QxCatalogItem unkeyed("MTxModesEdid", 1, manager_, "2. HDMI", 0);
    QxDispProperty vista(manager_);
    // The system flag is changed between two constructions of the same class. Both names are read
    // later, under the XP flag, yet the first still says "Display &Settings": the name is chosen
    // when the entry is built.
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
    // The identifier is added to each failure message, since the expectations share one line for
    // all rows.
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
    // The step is queued before Apply because Apply does not return while the dialog is open. The
    // step runs inside that call and has to press OK at its end, or the call would never come
    // back.
    simdesktop::AddStep([&] {
        HWND box = GetActiveWindow();
        char text[260] = {};
        GetDlgItemTextA(box, 504, text, sizeof text);
        // The text file's "Release %s" filled with the version string "7.15.2".
        EXPECT_STREQ(text, "Release 7.15.2");
        GetDlgItemTextA(box, 503, text, sizeof text);
        EXPECT_STREQ(text, "(c) Qxorva");
        GetWindowTextA(box, text, sizeof text);
        EXPECT_STREQ(text, "About Qxorva Glimmerbox");
        // Pressed again while open: nothing.
        const uint32_t windows = simdesktop::WindowCount();
        // The second call answers 1 like a normal one, so the return value cannot tell the two
        // apart; the unchanged window count shows that no second dialog was made.
        EXPECT_EQ(about.Apply(), 1);
        EXPECT_EQ(simdesktop::WindowCount(), windows);
        dialogs++;
        simdesktop::ClickWindow(GetDlgItem(box, IDOK));
    });
    EXPECT_EQ(about.Apply(), 1);
    // Shows that the step really ran. Without this count, the expectations inside it could be
    // skipped unnoticed.
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(about.dialogOpen, 0u);

    // A translation taking other arguments than the English one is not used.
    toolkittest::WriteSandboxFile("c:\\qx\\qxdeck.cfg", "[English]\r\nTxtVersion=%s %s %d\r\n");
    // The rewritten text asks for three arguments where the English one takes a single string, so
    // the built-in "Version %s" is used. Had the earlier contents still been in use, the dialog
    // would say "Release 7.15.2".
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
    // The first byte is 2 and the other 23 are zero. It is the answer to the multi-monitor query
    // in the one row that sets multiMode.
    uint8_t multi[24] = {2};
    // All rows format unit 1. "$$$m" is read as "$$", giving a plain "$", then "$m", giving the
    // number, so "$1". In "a$qb$" the unknown "$q" and the lone "$" at the end both vanish,
    // leaving "ab". For "$v", 0x801 has two output bits set and gives "Clone view" unless the
    // multi-monitor answer is present; with the single bit of 0x1, the primary flag decides
    // between "Primary" and "Secondary".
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
        // Answers stay in force until removed, so each row starts from the simulated driver's own
        // ones. Otherwise a row with connected 0 would see the mask of an earlier row.
        simd3dkmt::RemoveUtilityAnswers();
        // The mask is sent low byte first: 0x801 becomes the bytes 0x01, 0x08, 0, 0.
        if (row.connected)
            simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_CONNECTED_OUTPUTS, 1, 0,
                                            {uint8_t(row.connected), uint8_t(row.connected >> 8), 0, 0});
        if (row.multiMode)
            simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_MULTI_MONITOR, 1, 0,
                                            std::vector<uint8_t>(multi, multi + 24));
        // FormatDisplayUnitText has no template parameter; it takes the template from the startup
        // state, which must therefore be set before each call.
        CopyStringN(Startup().monitorListTemplate, sizeof Startup().monitorListTemplate, row.templ);
        char out[260] = {};
        FormatDisplayUnitText(out, sizeof out, 1, "\\\\.\\DISPLAY1", "(Multiple Monitors)", "Clone view",
                              "Primary", "Secondary", row.state);
        EXPECT_EQ(out, row.expected) << row.templ;
    }
    // The output codes give the output descriptions of their styles.
    simd3dkmt::RemoveUtilityAnswers();
    uint32_t connected = 0;
    ASSERT_TRUE(QueryConnectedOutputs(&connected, nullptr));
    // Both sides start from the same connected mask, so each code is compared with DescribeOutputs
    // called directly with the matching style, and no output names need to be spelled out here.
    for (const auto &[code, style] : std::vector<std::pair<const char *, int>>{{"$e", 1}, {"$f", 2}, {"$t", 0}}) {
        char want[260] = {}, out[260] = {};
        DescribeOutputs(connected, CountDisplayOutputs(connected), false, want, sizeof want, style, 0x10);
        CopyStringN(Startup().monitorListTemplate, sizeof Startup().monitorListTemplate, code);
        // The four view texts are passed empty, so whatever appears in the result must come from
        // the output description.
        FormatDisplayUnitText(out, sizeof out, 1, "\\\\.\\DISPLAY1", "", "", "", "", 0);
        EXPECT_STREQ(out, want) << code;
        // Two empty strings would compare equal above; this makes sure there was a description to
        // compare.
        EXPECT_NE(want[0], 0) << code;
    }
    // Long texts are cut for the menus.
    const std::string long120(120, 'w'), long97(97, 'k');
    // 120 characters become the first 97 plus "...", 100 in all. A text of exactly 97 is kept
    // whole and gets no dots.
    QxDisplayView cut(manager_, nullptr, 1, "\\\\.\\DISPLAY1", long120.c_str());
    EXPECT_EQ(Text(&cut, 1), std::string(97, 'w').append("..."));
    QxDisplayView kept(manager_, nullptr, 1, "\\\\.\\DISPLAY1", long97.c_str());
    EXPECT_EQ(Text(&kept, 1), long97);
    // The identifier is built from the unit number, so the long display text does not enter it.
    EXPECT_EQ(Text(&kept, 0), "DisplayUnit:1");
}

TEST_F(DeckPages, ChosenDisplayWrittenAndDisplaySettingsStarted)
{
    // The list enters itself in the manager, as the check on displayUnits shows. It also puts its
    // units into the master catalogue, which is why they are taken out again at the end of this
    // test.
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
    // The registry now holds DISPLAY7, yet the answer is still DISPLAY1: the current display is
    // the chosen unit, not the stored name.
    char current[260] = {};
    units->GetCurrentDisplay(current, sizeof current);
    EXPECT_STREQ(current, "\\\\.\\DISPLAY1");

    toolkittest::WriteSandboxFile("c:\\windows\\system32\\rundll32.exe", "MZ");
    QxDispProperty properties(manager_);
    EXPECT_EQ(properties.Apply(), 1);
    const auto starts = simshell::Starts();
    // Guards the index below: with no recorded start, starts[0] would read past the end of an
    // empty list.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(starts[0].parameters.find("rundll32.exe"), std::string::npos);
    EXPECT_NE(starts[0].parameters.find("shell32.dll,Control_RunDLL desk.cpl,,3"), std::string::npos);
    // The units leave the master catalogue before their list is deleted, so that the catalogue's
    // own deletion in TearDown does not meet pointers to them.
    for (QxDisplayView *u : units->units)
        std::erase(master_->utilities, static_cast<IUtility *>(u));
    delete units;
}

TEST_F(DeckPages, PreferencesDialogWritesTheOptions)
{
    // Stored as 0 beforehand, so that the 0 expected after OK is a known setting and not the
    // fallback 9.
    WriteOptionValue("OptAutoRun", 0);
    QxOptions options(manager_);
    simdesktop::AddStep([] {
        HWND box = GetActiveWindow();
        EXPECT_EQ(IsDlgButtonChecked(box, 531), UINT(BST_CHECKED));
        // Without the installer's Run value the start-with-Windows box is hidden.
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(box, 543)));
        // BM_SETCHECK changes the box without sending a click notification, so the new state can
        // reach the registry only if OK reads the boxes themselves.
        SendDlgItemMessageA(box, 531, BM_SETCHECK, BST_UNCHECKED, 0);
        SendDlgItemMessageA(box, 548, BM_SETCHECK, BST_UNCHECKED, 0);
        simdesktop::ClickWindow(GetDlgItem(box, IDOK));
    });
    EXPECT_EQ(options.Apply(), 1);
    // The two boxes unchecked in the step appear as 0 in OptResMenu and OptShowBanner, while the
    // untouched ones are written out as 1. OK thus stores unchanged options too.
    EXPECT_EQ(ReadOptionValue("OptResMenu", 9), 0u);
    EXPECT_EQ(ReadOptionValue("OptShowUtility", 9), 1u);
    EXPECT_EQ(ReadOptionValue("OptShowBanner", 9), 0u);
    EXPECT_EQ(ReadOptionValue("OptExitDlg", 9), 1u);
    EXPECT_EQ(ReadOptionValue("OptAutoRun", 9), 0u);
    // The menu options are asked right after the dialog closes, with no restart in between, and
    // already follow the new choices.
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
    // Would be 1 if Cancel had stored the box that the step checked just before.
    EXPECT_EQ(ReadOptionValue("OptResMenu", 9), 0u);
}

TEST_F(DeckPages, ExitQuestions)
{
    // The exit destroys the window found in paths->mainWindow, so whether this window still exists
    // tells a refused exit from a completed one.
    HWND main = CreateWindowExA(0, "Static", "main", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                                nullptr, nullptr);
    GetAppContext()->paths->mainWindow = main;
    // The caption fills the "%s" of the file's "Leave %s?", giving "Leave Glimmer?".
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
        // The tick is stored even though the answer is No, which is why OptExitDlg reads 0
        // afterwards while the window is still there.
        simdesktop::ClickWindow(GetDlgItem(box, QXMB_CHECK_ID));
        simdesktop::ClickWindow(GetDlgItem(box, IDNO));
    });
    EXPECT_EQ(exitEntry->Apply(), 1);
    EXPECT_TRUE(IsWindow(main));
    EXPECT_FALSE(Main().exitDone);
    // The entry must be free again after a refused exit, since the same object is applied twice
    // more below.
    EXPECT_EQ(exitEntry->busy, 0);
    EXPECT_EQ(ReadOptionValue("OptExitDlg", 9), 0u);

    // Unapplied changes and Cancel: running, the changes kept.
    NoShell shell;
    ChangedPage page(manager_);
    QxUtilityCatalog *c = new QxUtilityCatalog(manager_, 1);
    c->items = {{nullptr, nullptr, &page, nullptr}};
    ASSERT_EQ(manager_->AddShell(&shell, c), 1);
    // The general exit question was switched off above, so the box answered here is the one about
    // unapplied changes.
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
    // The catalogue was given to the manager with the shell but stays the test's to delete, also
    // after the exit has run.
    delete c;
}

} // namespace

namespace
{

// The flag adds 0x8000 to the push button's animation options: 16, which is 0x10, becomes 0x8010.
// The check box keeps 16 for all four chips, and the other style values do not depend on the chip.
TEST_F(DeckPages, ButtonStylesFollowTheChipFamily)
{
    const struct {
        uint16_t deviceId;
        uint32_t flag, animation;
    } rows[] = {{0x6122, 0, 16}, {0x1D01, 1, 0x8010}, {0x1D20, 1, 0x8010}, {0x1D30, 1, 0x8010}};
    for (const auto &row : rows) {
        GetAppContext()->displayInfo->deviceId = row.deviceId;
        // The flag is a global that is not recomputed when the device id changes; without this
        // call a row would be checked against the flag of the one before it.
        ComputeFamilyStyleFlag();
        EXPECT_EQ(g_familyStyleFlag, row.flag) << row.deviceId;
        SkinButtonSettings button, check;
        FillMessageBoxButtonStyle(&button);
        FillMessageBoxCheckStyle(&check);
        EXPECT_EQ(button.animationOptions, row.animation) << row.deviceId;
        EXPECT_EQ(check.animationOptions, 16u);
        EXPECT_EQ(button.values, 0xE0038505u);
        EXPECT_EQ(check.values, 0xC4058100u);
        EXPECT_EQ(button.strip, 224u);
        EXPECT_EQ(check.strip, 234u);
    }
    // A timed box's buttons get the style through the hook; a box without
    // Yes and No has none to skin there.
    GetAppContext()->displayInfo->deviceId = 0x1D01;
    ComputeFamilyStyleFlag();
    // The style is read from the live button while the box is open, as its windows are gone once
    // ShowTimedMessageBox returns.
    simdesktop::AddStep([] {
        HWND box = GetActiveWindow();
        SkinButtonView view;
        ASSERT_TRUE(GetSkinButtonView(GetDlgItem(box, IDOK), &view));
        EXPECT_EQ(view.animationOptions, 0x8010u);
        EXPECT_EQ(GetDlgItem(box, IDYES), nullptr);
        simdesktop::ClickWindow(GetDlgItem(box, IDOK));
    });
    EXPECT_EQ(ShowTimedMessageBox(nullptr, "Text", "Caption", MB_OK, 0), IDOK);
}

TEST_F(DeckPages, MonitorListFromTheCatalogue)
{
    HWND main = CreateWindowExA(0, "Static", "main", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
    // FillMonitorList is given just the combo box, yet it also enables or disables the label. The
    // label is therefore made under the same parent with its own id, 1014.
    HWND list = CreateWindowExA(0, "ComboBox", "", WS_CHILD | CBS_DROPDOWNLIST, 10, 10, 100, 20, main,
                                reinterpret_cast<HMENU>(1013), nullptr, nullptr);
    HWND label = CreateWindowExA(0, "Static", "&Monitors:", WS_CHILD, 10, 0, 60, 10, main,
                                 reinterpret_cast<HMENU>(1014), nullptr, nullptr);
    QxDisplayView one(manager_, nullptr, 1, "\\\\.\\DISPLAY1", "1. Primary: CRT");
    QxDisplayView two(manager_, nullptr, 2, "\\\\.\\DISPLAY2", "2. Secondary: HDMI");
    QxAbout about(manager_);
    QxUtilityCatalog *c = new QxUtilityCatalog(manager_, 1);
    // The catalogue holds two entries, but the About command is not a display, so one line is
    // filled in. With a single monitor there is nothing to choose, and both list and label are
    // disabled.
    c->items = {{nullptr, nullptr, &about, nullptr}, {nullptr, nullptr, &one, nullptr}};
    one.stateFlags = QX_STATE_CHECKED;
    EXPECT_EQ(FillMonitorList(list, c), 1);
    EXPECT_FALSE(IsWindowEnabled(list));
    EXPECT_FALSE(IsWindowEnabled(label));
    c->items.push_back({nullptr, nullptr, &two, nullptr});
    one.stateFlags = 0;
    two.stateFlags = QX_STATE_CHECKED;
    EXPECT_EQ(FillMonitorList(list, c), 2);
    EXPECT_TRUE(IsWindowEnabled(list));
    EXPECT_TRUE(IsWindowEnabled(label));
    // The selection follows the checked unit, now the second, not the order of the catalogue.
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 1);
    // The cast to IUtility comes first because the item data holds that base's address, which can
    // differ from the address of the whole object.
    EXPECT_EQ(SendMessageA(list, CB_GETITEMDATA, 0, 0), reinterpret_cast<LRESULT>(static_cast<IUtility *>(&one)));
    char text[64] = {};
    SendMessageA(list, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "2. Secondary: HDMI");
    delete c;
    // Destroying the parent also destroys the list and the label.
    DestroyWindow(main);
}

TEST_F(DeckPages, MainWindowLaidOutFromTheSkin)
{
    HWND main = CreateWindowExA(0, "Static", "main", WS_POPUP, 50, 40, 200, 100, nullptr, nullptr, nullptr, nullptr);
    // The controls start at the corner with a size of 5 by 5, so a control the layout skipped
    // cannot match the positions and widths expected below.
    for (int id : {1001, 1002, 1003, 1004, 201, 1014})
        CreateWindowExA(0, "Static", "", WS_CHILD, 0, 0, 5, 5, main, reinterpret_cast<HMENU>(intptr_t(id)), nullptr,
                        nullptr);
    SkinSettings skin(GetAppContext());
    skin.mainWidth = 640;
    skin.mainHeight = 480;
    // The four buttons get x positions 100, 160, 220 and 280, so controls given each other's
    // rectangles would be noticed.
    for (int i = 0; i < 4; i++)
        skin.buttons[i] = {100 + 60 * i, 400, 50, 20};
    skin.logo = {20, 30, 120, 40};
    skin.viewLabel.rect = {20, 80, 70, 12};
    LayoutMainWindow(main, nullptr, &skin);
    RECT r;
    GetWindowRect(main, &r);
    EXPECT_EQ(r.right - r.left, 640);
    EXPECT_EQ(r.bottom - r.top, 480);
    EXPECT_EQ(r.left, 50);
    // The skin measures from the outer corner of the window, while child windows are placed in the
    // client area. The frame, and at the top also the caption, must be taken off: the fourth
    // button's (280, 400) becomes (280 - dx, 400 - dy).
    const int dx = GetSystemMetrics(SM_CYDLGFRAME);
    const int dy = GetSystemMetrics(SM_CXDLGFRAME) + GetSystemMetrics(SM_CYCAPTION);
    const struct {
        int id;
        LayoutRect want;
    } rows[] = {{1001, skin.buttons[0]}, {1004, skin.buttons[3]}, {201, skin.logo}, {1014, skin.viewLabel.rect}};
    for (const auto &row : rows) {
        GetWindowRect(GetDlgItem(main, row.id), &r);
        // GetWindowRect gives screen coordinates, so the corner is converted to the client area
        // before comparing. The width is a difference and needs no conversion.
        POINT at = {r.left, r.top};
        ScreenToClient(main, &at);
        EXPECT_EQ(at.x, row.want.x - dx) << row.id;
        EXPECT_EQ(at.y, row.want.y - dy) << row.id;
        EXPECT_EQ(r.right - r.left, row.want.width) << row.id;
    }
    DestroyWindow(main);
}

} // namespace
