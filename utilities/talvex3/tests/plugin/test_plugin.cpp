// A plug-in for the manager's tests, built apart as plug-ins are: it
// registers scripted pages through the host's catalogue and records what
// the manager asks of them.
#include <cstdio>
#include <cstring>
#include <vector>

#include "test_plugin.h"
#include "utility_abi.h"

namespace
{

// One record for the whole module. The tests get its address through QxTestPluginScript, set the
// answers in it before the manager loads the plug-in, and read the counts afterwards.
TestPluginState g_state;

LRESULT CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The limit is the length of the notifications array; once 32 codes are stored, further ones
    // are dropped and the count stays put. Only the code is copied, since the header behind lParam
    // belongs to the sender.
    if (message == WM_NOTIFY && g_state.notificationCount < 32)
        g_state.notifications[g_state.notificationCount++] = reinterpret_cast<const NMHDR *>(lParam)->code;
    return DefWindowProcA(window, message, wParam, lParam);
}

// A scripted page: it answers from g_state and counts the calls made on it. Pages share that
// record, so the counts are totals over all of them.
class TestPage : public IUtility
{
  public:
    TestPage(IUtilityMgr *owner, int index) : index_(index)
    {
        host = owner;
        g_state.live++;
    }
    ~TestPage() override { g_state.live--; }
    int Apply() override
    {
        g_state.applies++;
        // Keeps how many notifications had arrived by then, so a test can tell which came before
        // Apply and which after.
        g_state.lastApplyAt = g_state.notificationCount;
        return 2;
    }
    int Revert() override
    {
        g_state.reverts++;
        return 4;
    }
    int Defaults() override { return 1; }
    int Refresh() override
    {
        g_state.refreshes++;
        return 1;
    }
    HWND GetWindow() override { return window_; }
    int CreatePage(HWND parent) override
    {
        WNDCLASSA cls = {};
        cls.lpfnWndProc = PageProc;
        cls.lpszClassName = "QxTestPluginPage";
        // A second page registers the same class name again. That call fails and its result is
        // ignored, because the class from the first call serves.
        RegisterClassA(&cls);
        window_ = CreateWindowExA(0, "QxTestPluginPage", "", WS_CHILD, 0, 0, 10, 10, parent, nullptr, nullptr,
                                  nullptr);
        return window_ != nullptr;
    }
    int DestroyPage() override
    {
        if (window_)
            DestroyWindow(window_);
        // Cleared so that a repeated call destroys nothing twice and GetWindow stops handing out a
        // dead handle.
        window_ = nullptr;
        return 1;
    }
    int Reserved(uint32_t) override { return 1; }
    void Show(int, int, const RECT *) override {}
    int HasUnappliedChanges() override { return g_state.changed; }
    void GetText(int, char *buffer, int size) override
    {
        // The kind of text asked for is ignored, so a page's id and its shown name are the same.
        // stereoPage is tested first and wins over distinctNames; its default of -1 matches no
        // page. With distinctNames set, index 1 gives "OtherPage2", while index 0 stays
        // "TestPage".
        if (buffer && size > 0 && index_ == g_state.stereoPage)
            std::snprintf(buffer, size_t(size), "ConfigStereo");
        else if (buffer && size > 0)
            std::snprintf(buffer, size_t(size), index_ > 0 && g_state.distinctNames ? "OtherPage%d" : "TestPage",
                          index_ + 1);
    }
    void GetDescription(char *buffer, int size) override
    {
        if (buffer && size > 0)
            buffer[0] = 0;
    }
    int GetWindowRect(RECT *) override { return 0; }
    void SetDisplayDevice(const char *, int) override {}

  private:
    HWND window_ = nullptr;
    int index_;
};

// The pages of each accepted load; an unload takes the last load's (one
// module may stand behind several sub-keys).
std::vector<std::vector<TestPage *>> g_loads;

// The host's catalogue field, the third word of its record after the table.
QxUtilityCatalog *CatalogueOf(IUtilityMgr *host)
{
    // The cast is unchecked: it relies on the host that is passed in being a QxUtilityManager.
    return static_cast<QxUtilityManager *>(host)->catalogue;
}

} // namespace

QX_PLUGIN_EXPORT int QxLoadUtility(IUtilityMgr *host, int flag)
{
    // A call with flag 0 is only counted. It registers no pages and adds no entry to g_loads.
    if (flag == 0) {
        g_state.rebuildLoads++;
        return 0;
    }
    g_state.loads++;
    // A refused load is counted too, but leaves before g_loads grows, so no page of it exists.
    if (g_state.loadAnswer <= 0)
        return g_state.loadAnswer;
    g_loads.emplace_back();
    for (int i = 0; i < g_state.pages; i++) {
        TestPage *page = new TestPage(host, i);
        g_loads.back().push_back(page);
        // The catalogue gets a plain pointer. The plug-in keeps the page in g_loads and deletes it
        // itself in QxUnloadUtility.
        CatalogueOf(host)->AddUtility(nullptr, 0, page);
    }
    return g_state.loadAnswer;
}

QX_PLUGIN_EXPORT int QxUnloadUtility(IUtilityMgr *host)
{
    g_state.unloads++;
    // Calling a method of the host shows that it can still answer while the plug-in is being
    // unloaded; the count rises only if it says that nothing is being applied.
    if (host && host->IsApplying() == 0)
        g_state.unloadsWithHost++;
    // Deletes the pages of the newest load only, so several loads of one module are undone in
    // reverse order. With none left, the call still answers 1.
    if (!g_loads.empty()) {
        for (TestPage *page : g_loads.back())
            delete page;
        g_loads.pop_back();
    }
    return 1;
}

QX_PLUGIN_EXPORT void LoadDeviceMenu(IUtilityMgr *)
{
    g_state.deviceMenus++;
}

QX_PLUGIN_EXPORT TestPluginState *QxTestPluginScript()
{
    return &g_state;
}
