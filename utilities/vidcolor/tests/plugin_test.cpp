// The video colour plug-in module on the manager tests' board: loaded by
// the manager from its registry key, by the display property sheet through
// in-process COM, and by an outside sheet through its plain exports, each
// found by ordinal; escapes reach qxkmd.
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commctrl.h"
#include "deck_board.h"
#include "escape_channel.h"
#include "gdiplus_flat.h"
#include "sim/d3dkmt_sim.h"
#include "sim/desktop_sim.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/shell_ext_sim.h"
#include "sim/win32_sim.h"
#include "system.h"
#include "test_files.h"
#include "video_board.h"
#include "wire/control_records.h"

namespace
{

const char kColourServer[] = "c:\\qx\\qxvidcolor.dll";
const CLSID kColourClass = {0x6F3B2A14, 0x8C5D, 0x4E71, {0x9A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x7A, 0x81}};
const CLSID kColourClassToo = {0x6F3B2A15, 0x8C5D, 0x4E71, {0x9A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x7A, 0x81}};
const std::string kColourClassKey =
    std::string(sim::reg::kMachine) + "\\Software\\Classes\\CLSID\\{6F3B2A14-8C5D-4E71-9A2B-3C4D5E6F7A81}";
const std::string kQxKey = std::string(sim::reg::kMachine) + "\\Software\\Qx";
constexpr uint32_t kOverlayEscape = 0x2884;
constexpr int kBrightnessSlider = 564;

typedef int(WINAPI *InitProc)(int, const char *, void *, uint32_t *);
typedef int(WINAPI *AddPagesProc)(const char *, LPFNADDPROPSHEETPAGE, LPARAM, uint32_t *);
typedef int(WINAPI *UnInitProc)(void *);

// The brightness qxkmd keeps for overlay unit 0.
uint32_t KeptBrightness()
{
    const uint32_t input[2] = {3, 0};
    uint32_t out[4] = {};
    EXPECT_EQ(SendDriverEscape(kOverlayEscape, sizeof input, input, sizeof out, out), 1);
    return out[0];
}

class VideoColourPlugin : public DeckBoard
{
  protected:
    void SetUp() override
    {
        DeckBoard::SetUp();
        simwin32::MapModule(kColourServer, QXVIDCOLOR_PATH);
        sim::reg::SeedString(kColourClassKey + "\\InprocServer32", "", kColourServer);
        module_ = LoadLibraryA(kColourServer);
        ASSERT_NE(module_, nullptr);
        init_ = reinterpret_cast<InitProc>(Ordinal(5));
        uninit_ = reinterpret_cast<UnInitProc>(Ordinal(6));
        addPages_ = reinterpret_cast<AddPagesProc>(Ordinal(7));
        ASSERT_TRUE(init_ && uninit_ && addPages_);
    }
    void TearDown() override
    {
        simgdiplus::FailStartup(false);
        simshell::ResetShellExtensions();
        if (module_)
            FreeLibrary(module_);
        EXPECT_EQ(simgdiplus::StartCount(), 0u) << "every GDI+ start released";
        DeckBoard::TearDown();
    }
    void *Ordinal(int ordinal) const
    {
        return reinterpret_cast<void *>(GetProcAddress(module_, MAKEINTRESOURCEA(ordinal)));
    }
    static void RefuseOverlaySupport() { simd3dkmt::AnswerUtilityCommand(kOverlayEscape, 6, 1, 0, {1, 0, 0, 0}); }
    // The display sheet's extension, initialised with a data object.
    IShellPropSheetExt *Extension(simshell::TextDataObject *data)
    {
        void *object = nullptr;
        EXPECT_EQ(CoCreateInstance(kColourClass, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit, &object), S_OK);
        if (!object)
            return nullptr;
        auto *init = static_cast<IShellExtInit *>(object);
        EXPECT_EQ(init->Initialize(nullptr, data, nullptr), S_OK);
        void *sheet = nullptr;
        EXPECT_EQ(init->QueryInterface(IID_IShellPropSheetExt, &sheet), S_OK);
        init->Release();
        return static_cast<IShellPropSheetExt *>(sheet);
    }
    HRESULT CanUnload() const
    {
        auto can = reinterpret_cast<LPFNCANUNLOADNOW>(Ordinal(8));
        return can ? can() : E_FAIL;
    }

    HMODULE module_ = nullptr;
    InitProc init_ = nullptr;
    UnInitProc uninit_ = nullptr;
    AddPagesProc addPages_ = nullptr;
};

TEST_F(VideoColourPlugin, ExportsAnswerAtTheirOrdinals)
{
    const struct {
        int ordinal;
        const char *name;
    } exports[] = {{5, "QxUtilityInit"},    {6, "QxUtilityUnInit"},   {7, "QxUtilityAddPages"},
                   {8, "DllCanUnloadNow"},  {9, "DllGetClassObject"}, {1000, "QxLoadUtility"},
                   {1001, "QxUnloadUtility"}};
    for (const auto &e : exports) {
        EXPECT_NE(Ordinal(e.ordinal), nullptr) << e.ordinal;
        EXPECT_EQ(Ordinal(e.ordinal), reinterpret_cast<void *>(GetProcAddress(module_, e.name))) << e.name;
    }
    for (int none : {1, 4, 10, 999, 1002})
        EXPECT_EQ(Ordinal(none), nullptr) << none;
}

TEST_F(VideoColourPlugin, InitAnswersItsCodes)
{
    uint32_t record[25];
    auto Fresh = [&](uint32_t size) {
        for (uint32_t &w : record)
            w = 0xA5A5A5A5;
        record[0] = size;
    };
    EXPECT_EQ(init_(0, "\\\\.\\DISPLAY1", nullptr, nullptr), 7);
    for (uint32_t size : {99u, 101u}) {
        Fresh(size);
        EXPECT_EQ(init_(1, "\\\\.\\DISPLAY1", nullptr, record), 7) << size;
        EXPECT_EQ(record[0], size);
        for (int i = 1; i < 25; i++)
            EXPECT_EQ(record[i], 0xA5A5A5A5u) << size << " word " << i;
    }

    struct Row {
        const char *name;
        int flag;
        bool withRecord;
        std::function<void()> arrange;
        int code;
    } rows[] = {
        {"ready", 1, true, [] {}, 0},
        {"ready, flag 0 with a record", 0, true, [] {}, 0},
        {"ready, flag 1 without a record", 1, false, [] {}, 0},
        {"no adapter", 1, true, [] { simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_QUERY_SUPPORT, kOverlayEscape, 0); }, 4},
        {"WOW64", 1, true, [] { simwin32::SetWow64(true); }, 2},
        {"overlay not confirmed", 1, true, [] { RefuseOverlaySupport(); }, 1},
        {"GDI+ fails", 1, true, [] { simgdiplus::FailStartup(true); }, 5},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange();
        Fresh(100);
        EXPECT_EQ(init_(row.flag, "\\\\.\\DISPLAY1", nullptr, row.withRecord ? record : nullptr), row.code);
        if (row.withRecord) {
            EXPECT_EQ(record[21], 4u);
            EXPECT_EQ(record[22], 0x2000000u);
            EXPECT_EQ(record[23], 2u);
            EXPECT_EQ(record[20], 0xA5A5A5A5u);
            EXPECT_EQ(record[24], 0xA5A5A5A5u);
        }
        EXPECT_EQ(uninit_(nullptr), 0);
        EXPECT_EQ(simgdiplus::StartCount(), 0u) << "the uninit releases the init's start";
        simd3dkmt::RemoveUtilityAnswers();
        simwin32::SetWow64(false);
        simgdiplus::FailStartup(false);
    }
}

TEST_F(VideoColourPlugin, WrongOsNoticeShowsOnlyWhenSwitchedOnAndItsBoxWritesTheSwitch)
{
    RefuseOverlaySupport();
    const struct {
        const char *value; // null: absent
        bool shown;
    } rows[] = {{nullptr, false}, {"OFF", false}, {"1", false}, {"ON", true}, {"on", true}, {"On", true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value ? row.value : "absent");
        sim::reg::DeleteValue(kQxKey, "ShowOSDialog");
        if (row.value)
            sim::reg::SeedString(kQxKey, "ShowOSDialog", row.value);
        std::vector<std::string> seen;
        if (row.shown)
            simdesktop::AddStep([&] {
                HWND notice = GetActiveWindow();
                char caption[64] = {};
                GetWindowTextA(notice, caption, sizeof caption);
                seen.push_back(caption);
                EXPECT_EQ(IsDlgButtonChecked(notice, 530), BST_UNCHECKED);
                simdesktop::ClickWindow(GetDlgItem(notice, IDOK));
            });
        EXPECT_EQ(init_(1, "\\\\.\\DISPLAY1", nullptr, nullptr), 1);
        EXPECT_EQ(seen, row.shown ? std::vector<std::string>{"qxvidcolor"} : std::vector<std::string>{});
        EXPECT_EQ(simdesktop::StepsLeft(), 0u);
    }

    // Each click of the box writes the switch at once.
    std::vector<std::string> written;
    simdesktop::AddStep([&] {
        HWND notice = GetActiveWindow();
        for (int click = 0; click < 2; click++) {
            SendMessageA(GetDlgItem(notice, 530), BM_CLICK, 0, 0);
            std::string value;
            sim::reg::ReadString(kQxKey, "ShowOSDialog", &value);
            written.push_back(value);
        }
        simdesktop::ClickWindow(GetDlgItem(notice, IDOK));
    });
    EXPECT_EQ(init_(1, "\\\\.\\DISPLAY1", nullptr, nullptr), 1);
    EXPECT_EQ(written, (std::vector<std::string>{"OFF", "ON"}));
    sim::reg::Value stored;
    ASSERT_TRUE(sim::reg::GetValue(kQxKey, "ShowOSDialog", &stored));
    EXPECT_EQ(stored.type, uint32_t(REG_SZ));
}

TEST_F(VideoColourPlugin, DisplaySheetGetsThePageAndTheModuleStaysWhileItLives)
{
    simshell::TextDataObject data;
    data.Offer("Display Device", u"\\\\.\\DISPLAY1");
    {
        simshell::PropertySheet sheet("Display Properties");
        IShellPropSheetExt *extension = Extension(&data);
        ASSERT_NE(extension, nullptr);
        EXPECT_EQ(extension->ReplacePage(0, simshell::PropertySheet::AddPage, 0), E_FAIL);
        EXPECT_EQ(extension->AddPages(simshell::PropertySheet::AddPage, reinterpret_cast<LPARAM>(&sheet)), S_OK);
        EXPECT_EQ(data.gets, 1u);
        ASSERT_EQ(sheet.PageCount(), 1u);
        EXPECT_EQ(sheet.Title(0), "QxColor Plus");
        ASSERT_TRUE(sheet.Show());
        ASSERT_NE(sheet.PageWindow(0), nullptr);
        EXPECT_EQ(extension->Release(), 0u);
        EXPECT_EQ(data.ForeignReferences(), 0u) << "the extension let its data object go";
        CoFreeUnusedLibraries();
        EXPECT_EQ(CanUnload(), S_FALSE) << "the open page holds the module";
        EXPECT_EQ(simshell::ComServerCount(), 1u);
        EXPECT_GT(simgdiplus::StartCount(), 0u);
    }
    EXPECT_EQ(CanUnload(), S_OK);
    CoFreeUnusedLibraries();
    EXPECT_EQ(simshell::ComServerCount(), 0u);
    EXPECT_EQ(simgdiplus::StartCount(), 0u) << "the extension and its page released their starts";
}

TEST_F(VideoColourPlugin, WithoutItsFormatThePageIsStillOfferedButNotUnderWow64)
{
    simshell::TextDataObject empty;
    for (bool wow64 : {false, true}) {
        SCOPED_TRACE(wow64 ? "WOW64" : "native");
        simwin32::SetWow64(wow64);
        simshell::PropertySheet sheet("Display Properties");
        IShellPropSheetExt *extension = Extension(wow64 ? nullptr : &empty);
        ASSERT_NE(extension, nullptr);
        EXPECT_EQ(extension->AddPages(simshell::PropertySheet::AddPage, reinterpret_cast<LPARAM>(&sheet)),
                  wow64 ? 2 : S_OK);
        EXPECT_EQ(sheet.PageCount(), wow64 ? 0u : 1u);
        // The plain exports' sheet likewise.
        EXPECT_EQ(addPages_("\\\\.\\DISPLAY1", simshell::PropertySheet::AddPage, reinterpret_cast<LPARAM>(&sheet),
                            nullptr),
                  0);
        EXPECT_EQ(sheet.PageCount(), wow64 ? 0u : 2u);
        EXPECT_EQ(sheet.Title(sheet.PageCount() - 1), wow64 ? "" : "QxColor Plus");
        EXPECT_EQ(extension->Release(), 0u);
        uninit_(nullptr);
    }
    EXPECT_EQ(simshell::LivePropertyPages(), 0u);
}

TEST_F(VideoColourPlugin, ClassFactoryAnswersItsComTable)
{
    auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(Ordinal(9));
    void *object = reinterpret_cast<void *>(1);
    EXPECT_EQ(get(IID_IContextMenu, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    for (const CLSID *clsid : {&kColourClass, &kColourClassToo}) {
        ASSERT_EQ(get(*clsid, IID_IClassFactory, &object), S_OK);
        auto *factory = static_cast<IClassFactory *>(object);
        EXPECT_EQ(factory->AddRef(), 2u);
        EXPECT_EQ(factory->Release(), 1u);
        object = reinterpret_cast<void *>(1);
        EXPECT_EQ(factory->CreateInstance(factory, IID_IShellExtInit, &object), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu, &object), E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &object), S_OK);
        auto *unknown = static_cast<IUnknown *>(object);
        void *init = nullptr, *sheet = nullptr, *back = nullptr;
        EXPECT_EQ(unknown->QueryInterface(IID_IShellExtInit, &init), S_OK);
        EXPECT_EQ(init, object) << "IUnknown is the init face";
        EXPECT_EQ(unknown->QueryInterface(IID_IShellPropSheetExt, &sheet), S_OK);
        EXPECT_EQ(static_cast<IUnknown *>(sheet)->QueryInterface(IID_IUnknown, &back), S_OK);
        EXPECT_EQ(back, object);
        EXPECT_EQ(static_cast<IUnknown *>(back)->Release(), 3u);
        EXPECT_EQ(static_cast<IUnknown *>(sheet)->Release(), 2u);
        EXPECT_EQ(static_cast<IUnknown *>(init)->Release(), 1u);
        EXPECT_EQ(CanUnload(), S_FALSE);
        EXPECT_EQ(unknown->Release(), 0u);
        EXPECT_EQ(factory->Release(), 0u);
        EXPECT_EQ(CanUnload(), S_OK);
    }
}

TEST_F(VideoColourPlugin, ManagerLoadsItsUtilityAndApplyAllReachesTheDriver)
{
    QxUtilityManager manager(GetAppContext());
    QxUtilityCatalog *master = new QxUtilityCatalog(&manager, 0);
    manager.catalogue = master;
    // A YUV source plays on overlay unit 0; the colour goes by the overlay escape.
    videoboard::RecordVideoFormat(0, 0x80A);
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_QUERY_SUPPORT, 0x3200, 0);
    // A load of 0 creates nothing.
    auto load = reinterpret_cast<QxLoadUtilityProc>(Ordinal(1000));
    EXPECT_EQ(load(&manager, 0), 0);
    EXPECT_TRUE(master->utilities.empty());

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenPath("HKEY_LOCAL_MACHINE\\SOFTWARE\\Qx\\VideoColor", KEY_ALL_ACCESS, &key, true), 0);
    RegWriteString(key, "Filename", kColourServer);
    RegCloseKey(key);
    HWND main = CreateWindowExA(0, "Static", "Glimmerbox", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                                nullptr, nullptr);
    master->LoadPlugins(main);
    ASSERT_EQ(master->utilities.size(), 1u);
    IUtility *colour = master->utilities[0];
    EXPECT_EQ(colour->host, &manager);
    char text[128];
    colour->GetText(1, text, sizeof text);
    EXPECT_STREQ(text, "Video Color Settings");
    colour->GetText(7, text, sizeof text);
    EXPECT_STREQ(text, "overlay");
    HWND page = colour->GetWindow();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(GetParent(page), main);
    EXPECT_EQ(GetWindowLongA(page, GWL_STYLE) & 0xC00000, 0);
    EXPECT_NE(GetWindowLongA(page, GWL_EXSTYLE) & 0x10000, 0);

    // Shown where the manager places it (the banner shell's page area in
    // BannerShellShowsThePageInItsPageArea).
    const RECT area = {10, 20, 450, 360};
    colour->Show(1, 1, &area);
    RECT placed;
    ASSERT_EQ(colour->GetWindowRect(&placed), 1);
    EXPECT_EQ(placed.right - placed.left, area.right - area.left);
    EXPECT_TRUE(IsWindowVisible(page));

    // Brightness, Apply All and Revert through the real manager and shell:
    // BannerShellShowsThePageInItsPageArea.

    // A second load while the utility lives registers nothing more.
    EXPECT_EQ(load(&manager, 1), 0);
    EXPECT_EQ(master->utilities.size(), 1u);

    delete master; // pages destroyed, QxUnloadUtility, the library released
    EXPECT_EQ(CanUnload(), S_OK);
    // The unload let the utility go: a new load makes a new one.
    QxUtilityCatalog again(&manager, 0);
    manager.catalogue = &again;
    EXPECT_EQ(load(&manager, 1), 1);
    EXPECT_EQ(again.utilities.size(), 1u);
    again.utilities.clear();
    again.registrations.clear();
    EXPECT_EQ(reinterpret_cast<int (*)()>(Ordinal(1001))(), 1);
    DestroyWindow(main);
}

TEST_F(VideoColourPlugin, UnderWow64TheManagerStillRegistersAndMakesThePage)
{
    simwin32::SetWow64(true);
    QxUtilityManager manager(GetAppContext());
    QxUtilityCatalog master(&manager, 0);
    manager.catalogue = &master;
    auto load = reinterpret_cast<QxLoadUtilityProc>(Ordinal(1000));
    auto unload = reinterpret_cast<int (*)()>(Ordinal(1001));
    ASSERT_EQ(load(&manager, 1), 1);
    ASSERT_EQ(master.utilities.size(), 1u);
    IUtility *colour = master.utilities[0];
    HWND main = CreateWindowExA(0, "Static", "Glimmerbox", WS_POPUP, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                                nullptr);
    EXPECT_EQ(colour->CreatePage(main), 1);
    EXPECT_NE(colour->GetWindow(), nullptr);
    EXPECT_EQ(colour->DestroyPage(), 1);
    master.utilities.clear();
    master.registrations.clear();
    EXPECT_EQ(unload(), 1);
    DestroyWindow(main);
}

// In the running manager: the banner shell lists the page from qxdeck's
// directory file and shows it in its page area; a brightness key reaches
// qxkmd at once and the main window's Apply All keeps it.
TEST_F(VideoColourPlugin, BannerShellShowsThePageInItsPageArea)
{
    videoboard::RecordVideoFormat(0, 0x80A);
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_QUERY_SUPPORT, 0x3200, 0);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenPath("HKEY_LOCAL_MACHINE\\SOFTWARE\\Qx\\VideoColor", KEY_ALL_ACCESS, &key, true), 0);
    RegWriteString(key, "Filename", kColourServer);
    RegCloseKey(key);
    toolkittest::WriteSandboxFile("c:\\qx\\qxdeck.dir", "[Video]\n\toverlay\n");
    bool ran = false;
    RunManager([&] {
        ran = true;
        IUtility *colour = nullptr;
        for (IUtility *u : Main().master->utilities) {
            char id[32] = {};
            u->GetText(0, id, sizeof id);
            if (!std::strcmp(id, "overlay"))
                colour = u;
        }
        ASSERT_NE(colour, nullptr);
        ASSERT_NE(Main().bannerShell, nullptr);
        EXPECT_EQ(Main().manager->activeShell, static_cast<IUtilityShell *>(Main().bannerShell));
        Main().manager->ShowUtility(1, 1, colour);
        EXPECT_EQ(Main().manager->currentUtility, colour);
        HWND page = colour->GetWindow();
        HWND main = GetAppContext()->paths->mainWindow;
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(GetParent(page), main);
        EXPECT_TRUE(IsWindowVisible(page));
        // Placed on the shell's page rectangle, in the main window's client.
        RECT area = {};
        ASSERT_EQ(Main().bannerShell->GetPageRect(&area), 1);
        RECT placed = {};
        ASSERT_EQ(colour->GetWindowRect(&placed), 1);
        POINT corners[2] = {{placed.left, placed.top}, {placed.right, placed.bottom}};
        ScreenToClient(main, &corners[0]);
        ScreenToClient(main, &corners[1]);
        EXPECT_EQ(corners[0].x, area.left);
        EXPECT_EQ(corners[0].y, area.top);
        EXPECT_EQ(corners[1].x, area.right);
        EXPECT_EQ(corners[1].y, area.bottom);

        // A brightness change goes to the driver at once; Apply All keeps it.
        EXPECT_EQ(colour->HasUnappliedChanges(), 0);
        HWND slider = GetDlgItem(page, kBrightnessSlider);
        ASSERT_NE(slider, nullptr);
        // Brightness by keys to the ends of the page's range, and what the
        // driver keeps: two straight pieces through the default, 128 at 750.
        auto Press = [&](int vk) {
            SendMessageA(slider, WM_KEYDOWN, vk, 0);
            SendMessageA(slider, WM_KEYUP, vk, 0);
            return int(SendMessageA(slider, TBM_GETPOS, 0, 0));
        };
        auto Driver = [](int user) {
            const double driver = user <= 128 ? 750.0 * user / 128 : 750.0 + 9250.0 * (user - 128) / 127;
            return uint32_t(driver + 0.5);
        };
        const int high = Press(VK_END);
        ASSERT_GT(high, 128);
        EXPECT_EQ(KeptBrightness(), Driver(high));
        EXPECT_EQ(colour->HasUnappliedChanges(), 1);
        EXPECT_NE(Main().manager->Apply(nullptr), 0);
        EXPECT_EQ(colour->HasUnappliedChanges(), 0);
        EXPECT_EQ(KeptBrightness(), Driver(high));
        // Reverted after another change: the applied value comes back.
        const int low = Press(VK_HOME);
        ASSERT_LT(low, 128);
        EXPECT_EQ(KeptBrightness(), Driver(low));
        EXPECT_EQ(colour->Revert(), 1);
        EXPECT_EQ(KeptBrightness(), Driver(high));
        EXPECT_EQ(colour->HasUnappliedChanges(), 0);
    });
    EXPECT_TRUE(ran);
    std::filesystem::remove(sim::sandbox::HostPath("c:\\qx\\qxdeck.dir"));
}

} // namespace
