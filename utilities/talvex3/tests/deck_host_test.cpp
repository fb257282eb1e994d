// The plug-in host on the board: discovery by the registry's "Filename"
// values with its path checks, the apply and revert walks with their
// notifications, showing a utility, switching shells and the rebuild of
// the changing utilities.
#include <cstring>
#include <string>
#include <vector>

#include "deck_board.h"
#include "plugin/test_plugin.h"
#include "sim/debug_capture.h"
#include "sim/win32_sim.h"
#include "system.h"

namespace
{

// A shell that records what the manager asks of it.
class RecordingShell : public IUtilityShell
{
  public:
    // Rebuilding attaches add 100 and plain ones add 1, so one counter tells both apart: 101 means
    // one of each. The catalogue and the count are recorded before the answer, so a refused attach
    // leaves its trace too.
    int Attach(QxUtilityCatalog *c, int rebuild) override
    {
        attached = c;
        attaches += rebuild ? 100 : 1;
        return refuse ? 0 : 1;
    }
    void EnableApplyAll(int) override {}
    int Show(int show, int) override
    {
        shows.push_back(show);
        return 1;
    }
    int ShowNavigator(int, int) override { return 1; }
    int SelectUtility(IUtility *u) override
    {
        selected = u;
        return 1;
    }
    HWND GetWindow() override { return nullptr; }
    void GetName(int, char *buffer, int size) override { CopyStringN(buffer, size_t(size), "rec"); }
    int HandleMessage(UINT, WPARAM, LPARAM) override { return 0; }
    int GetPageRect(RECT *r) override
    {
        *r = {1, 2, 3, 4};
        return 1;
    }
    void UpdateItem(IUtility *, int) override {}

    // Borrowed, not owned: each test deletes the catalogue it handed over.
    QxUtilityCatalog *attached = nullptr;
    int attaches = 0;
    bool refuse = false;
    std::vector<int> shows;
    IUtility *selected = nullptr;
};

// Gives each test a manager with an empty master catalogue and a loaded test plug-in whose
// counters and answers are reached through state_. Tests fill the master themselves, so registry
// values must be written before LoadPlugins runs.
class DeckHost : public DeckBoard
{
  protected:
    void SetUp() override
    {
        DeckBoard::SetUp();
        // The path has to be mapped before LoadLibraryA asks for it.
        simwin32::MapModule("d:\\plug\\qxtest.dll", QXDECK_PLUGIN_PATH);
        // The fixture holds its own load until TearDown, so state_ can still be read after a
        // catalogue that loaded the same plug-in has been deleted.
        plugin_ = LoadLibraryA("d:\\plug\\qxtest.dll");
        ASSERT_NE(plugin_, nullptr);
        // The detour through void * avoids the compiler's warning about casting between unlike
        // function types.
        auto script = reinterpret_cast<TestPluginScriptProc>(
            reinterpret_cast<void *>(GetProcAddress(plugin_, "QxTestPluginScript")));
        ASSERT_NE(script, nullptr);
        state_ = script();
        *state_ = TestPluginState();
        // The manager comes first because the catalogue's constructor takes it; the link back is
        // then set by hand.
        manager_ = new QxUtilityManager(GetAppContext());
        master_ = new QxUtilityCatalog(manager_, 0);
        manager_->catalogue = master_;
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the catalogue goes before the manager it was built with, and the
        // plug-in is freed after both, while its code can no longer be needed by a utility's
        // destructor.
        delete master_;
        delete manager_;
        FreeLibrary(plugin_);
        DeckBoard::TearDown();
    }
    void Register(const char *name, const char *filename)
    {
        // A failed ASSERT leaves only this helper; the calling test runs on.
        HKEY key = nullptr;
        const std::string path = std::string("HKEY_LOCAL_MACHINE\\SOFTWARE\\Qx\\") + name;
        ASSERT_EQ(RegOpenPath(path.c_str(), KEY_ALL_ACCESS, &key, true), 0);
        RegWriteString(key, "Filename", filename);
        RegCloseKey(key);
    }
    // A shell's catalogue copied from the master, its items the master's utilities.
    QxUtilityCatalog *ShellCatalogue()
    {
        // The caller owns the copy. It takes the utilities the master has at this moment, so
        // plug-ins must be loaded first; every item gets an empty heading slot and so stands at
        // the top level.
        QxUtilityCatalog *c = new QxUtilityCatalog(*master_, 1);
        for (IUtility *u : c->utilities)
            c->items.push_back({nullptr, nullptr, u, nullptr});
        return c;
    }

    HMODULE plugin_ = nullptr;
    TestPluginState *state_ = nullptr;
    QxUtilityManager *manager_ = nullptr;
    QxUtilityCatalog *master_ = nullptr;
};

TEST_F(DeckHost, PluginFilenamesAsRows)
{
    // Where an unchecked path would lead, the plug-in waits too.
    for (const char *p : {"c:\\qx\\\\\\server\\share\\qxtest.dll", "\\\\server\\share\\qxtest.dll",
                          "c:\\qx\\..\\qxtest.dll", "d:\\plug\\..\\plug\\qxtest.dll", "c:\\qx\\sub\\qxtest.dll",
                          "c:\\qx\\qxtest.dll"})
        simwin32::MapModule(p, QXDECK_PLUGIN_PATH);
    // A library that loads but is no plug-in, for the "noexports" row.
    simwin32::MapModule("d:\\plug\\other.dll", "libqxdwmapi.so");
    // answer is what the plug-in returns when loaded, while refused is about the message in the
    // debug text. The "refuses" row therefore has refused false: its path passes, the plug-in is
    // called once and turns itself down.
    struct Row {
        const char *key, *filename;
        int answer;
        bool accepted, refused;
        int loads;
    } rows[] = {
        {"drive", "d:\\plug\\qxtest.dll", 1, true, false, 1},
        {"plain", "qxtest.dll", 1, true, false, 1},
        {"unc", "\\\\server\\share\\qxtest.dll", 1, false, true, 0},
        {"dotdot", "..\\qxtest.dll", 1, false, true, 0},
        {"drivedots", "d:\\plug\\..\\plug\\qxtest.dll", 1, false, true, 0},
        {"subfolder", "sub\\qxtest.dll", 1, false, true, 0},
        {"noexports", "d:\\plug\\other.dll", 1, false, false, 0},
        {"refuses", "d:\\plug\\qxtest.dll", 0, false, false, 1},
        {"empty", "", 1, false, false, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key);
        // Without clearing, the "refused" text of the "subfolder" row would still be found in the
        // "noexports" row.
        sim::debug::Clear();
        state_->loads = 0;
        state_->loadAnswer = row.answer;
        state_->pages = 1;
        Register(row.key, row.filename);
        // A fresh catalogue for each row, so pluginCount starts from nothing.
        QxUtilityCatalog *master = new QxUtilityCatalog(manager_, 0);
        master->LoadPlugins(nullptr);
        EXPECT_EQ(master->pluginCount, row.accepted ? 1u : 0u);
        EXPECT_EQ(master->utilities.size(), row.accepted ? 1u : 0u);
        EXPECT_EQ(state_->loads, row.loads);
        EXPECT_EQ(sim::debug::Contains("refused"), row.refused);
        delete master;
        EXPECT_EQ(state_->live, 0);
        // The key outlives the row, and the next LoadPlugins would load it again. Blanking the
        // value retires it, as the "empty" row confirms.
        Register(row.key, "");
    }
}

TEST_F(DeckHost, DevicePluginFlagFollowsQxDisplay)
{
    state_->pages = 0;
    for (int answer : {1, 0}) {
        state_->loadAnswer = answer;
        // The flag starts at the opposite of the expected value, so the check passes only if
        // LoadPlugins writes it both ways: false to true for answer 1, true to false for answer 0.
        g_devicePlugin = !answer;
        Register("QxDisplay", "d:\\plug\\qxtest.dll");
        QxUtilityCatalog *master = new QxUtilityCatalog(manager_, 0);
        master->LoadPlugins(nullptr);
        EXPECT_EQ(g_devicePlugin, answer == 1);
        if (answer == 1) {
            ASSERT_EQ(master->pluginCount, 1u);
            EXPECT_NE(master->plugins[0].deviceMenu, nullptr);
        }
        delete master;
    }
}

TEST_F(DeckHost, TwentyPluginsAtMost)
{
    state_->pages = 1;
    // Keys p100 to p120, one more than the limit, all naming the same file so that one state
    // counts every load.
    for (int i = 0; i < 21; i++)
        Register(std::string("p").append(std::to_string(100 + i)).c_str(), "d:\\plug\\qxtest.dll");
    master_->LoadPlugins(nullptr);
    EXPECT_EQ(master_->pluginCount, 20u);
    EXPECT_EQ(master_->utilities.size(), 20u);
    // The twenty-first is loaded before the limit turns it away, hence 21 loads and one unload.
    EXPECT_EQ(state_->loads, 21);
    EXPECT_EQ(state_->unloads, 1);
    EXPECT_TRUE(sim::debug::Contains("more than 20"));
    // What the twenty-first registered left with it.
    for (IUtility *u : master_->utilities)
        EXPECT_EQ(u->host, manager_);
}

TEST_F(DeckHost, ApplyAndRevertWalksWithTheirNotifications)
{
    HWND parent = CreateWindowExA(0, "Static", "main", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    state_->pages = 2;
    Register("walk", "d:\\plug\\qxtest.dll");
    master_->LoadPlugins(parent);
    RecordingShell shell;
    QxUtilityCatalog *c = ShellCatalogue();
    ASSERT_EQ(manager_->AddShell(&shell, c), 1);
    EXPECT_EQ(shell.manager, manager_);
    EXPECT_EQ(manager_->activeShell, &shell);

    // Nothing changed: 0, no notification, no apply.
    state_->changed = 0;
    EXPECT_EQ(manager_->Apply(nullptr), 0);
    EXPECT_EQ(state_->notificationCount, 0);
    EXPECT_EQ(state_->applies, 0);
    EXPECT_EQ(manager_->HasUnappliedChanges(), 0);

    state_->changed = 1;
    EXPECT_EQ(manager_->HasUnappliedChanges(), 1);
    // One for each of the two pages, and each page brings a kill and a set notification, which
    // makes the four below.
    EXPECT_EQ(manager_->Apply(nullptr), 2);
    ASSERT_EQ(state_->notificationCount, 4);
    EXPECT_EQ(std::vector<int>(state_->notifications, state_->notifications + 4),
              (std::vector<int>{QX_PSN_KILLACTIVE, QX_PSN_SETACTIVE, QX_PSN_KILLACTIVE, QX_PSN_SETACTIVE}));
    EXPECT_EQ(state_->applies, 2);
    EXPECT_EQ(state_->lastApplyAt, 3); // between the second page's two notifications
    EXPECT_EQ(manager_->IsApplying(), 0);
    EXPECT_EQ(manager_->Revert(nullptr), 4);
    EXPECT_EQ(state_->reverts, 2);
    // Still the four from Apply: reverting sends none.
    EXPECT_EQ(state_->notificationCount, 4);
    delete c;
    DestroyWindow(parent);
}

TEST_F(DeckHost, ShowUtilityAndSwitchShell)
{
    // These live on the stack, so c1 lists them as items only and must not delete them.
    QxCatalogItem heading("Group", 0, manager_, nullptr, 1);
    QxAbout about(manager_);
    QxOptions options(manager_);
    RecordingShell first, second;
    QxUtilityCatalog *c1 = new QxUtilityCatalog(manager_, 1), *c2 = new QxUtilityCatalog(manager_, 1);
    // The first slot names the heading an entry hangs under: options belongs to heading, about
    // stands alone.
    c1->items = {{nullptr, nullptr, &heading, nullptr}, {&heading, nullptr, &options, nullptr},
                 {nullptr, nullptr, &about, nullptr}};
    ASSERT_EQ(manager_->AddShell(&first, c1), 1);
    second.refuse = true;
    EXPECT_EQ(manager_->AddShell(&second, c2), 0);
    second.refuse = false;
    ASSERT_EQ(manager_->AddShell(&second, c2), 1);
    // Two, not three: the refused attempt left no entry behind, and the same shell could be added
    // later.
    EXPECT_EQ(manager_->shellCount, 2u);

    // A heading shows its first child.
    manager_->ShowUtility(1, 1, &heading);
    EXPECT_EQ(manager_->currentUtility, &options);
    EXPECT_EQ(first.selected, &options);

    // Hidden, a switch changes nothing, not even the active shell.
    manager_->ShowMainShell(0);
    EXPECT_EQ(manager_->shown, 0u);
    // Drops what was recorded so far, so that only calls made by the switch can show up.
    second.shows.clear();
    manager_->SwitchShell(&second);
    EXPECT_EQ(manager_->activeShell, &first);
    EXPECT_TRUE(second.shows.empty());
    manager_->ShowMainShell(1);
    manager_->SwitchShell(&second);
    EXPECT_EQ(manager_->activeShell, &second);
    EXPECT_EQ(first.shows.back(), 0);
    EXPECT_EQ(second.shows.back(), 1);
    delete c1;
    delete c2;
}

TEST_F(DeckHost, RebuildDeletesTheChangingUtilitiesOnce)
{
    DisplayUnitList *units = new DisplayUnitList(master_, nullptr, "");
    RecordingShell shell;
    QxUtilityCatalog *c = ShellCatalogue();
    ASSERT_EQ(manager_->AddShell(&shell, c), 1);
    manager_->RefreshShells();
    // The baseline is taken after the first refresh. Old utilities missed by a later purge would
    // raise the count in the loop below.
    const uint32_t live = QxCmdUtility::InstanceCount();
    EXPECT_GT(live, 0u);
    EXPECT_EQ(shell.attaches, 101); // the rebuilding attach, then a refresh's
    // The shell's catalogue holds the new changing utilities too.
    bool listed = false;
    for (IUtility *u : c->utilities) {
        char id[260] = {};
        // Text 0 is the identifier, compared here because it does not depend on the display name.
        u->GetText(0, id, sizeof id);
        listed |= std::strcmp(id, "DispProperty") == 0;
    }
    EXPECT_TRUE(listed);
    for (int i = 0; i < 3; i++) {
        manager_->RefreshShells();
        EXPECT_EQ(QxCmdUtility::InstanceCount(), live);
    }
    // Gone with their catalogues: the changing ones at the last purge.
    DeleteSharedUtilities(*manager_->catalogueList, units);
    delete units;
    // Read while c and master_ still exist, so zero is the work of the purge and not of a
    // catalogue's destructor.
    EXPECT_EQ(QxCmdUtility::InstanceCount(), 0u);
    delete c;
}

} // namespace
