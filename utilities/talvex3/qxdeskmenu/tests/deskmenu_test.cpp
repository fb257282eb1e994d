// The desktop context-menu extension through in-process COM (the classes
// key, LoadLibraryA, DllGetClassObject) and the shell's context-menu calls,
// on the manager tests' board (qxkmd answers the escapes).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "deck_board.h"
#include "escape_channel.h"
#include "sim/d3dkmt_sim.h"
#include "sim/desktop_sim.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/shell_ext_sim.h"
#include "sim/shell_sim.h"
#include "sim/win32_sim.h"

namespace
{

const CLSID kMenuClass = {0x1D0A702E, 0xDBF1, 0x46A6, {0x8D, 0xDB, 0x71, 0x65, 0x35, 0xE2, 0x4F, 0x75}};
const char kMenuServer[] = "c:\\qx\\qxdeskmenu.dll";
const char kMenuDesktop[] = "C:\\Users\\User\\Desktop";
const std::string kClassesRoot = std::string(sim::reg::kMachine) + "\\Software\\Classes";
const std::string kMenuClassKey = kClassesRoot + "\\CLSID\\{1D0A702E-DBF1-46A6-8DDB-716535E24F75}";
const std::string kMenuHandlerKey = kClassesRoot + "\\Directory\\Background\\shellex\\ContextMenuHandlers\\qxdeskmenu";

std::vector<std::pair<WPARAM, LPARAM>> g_showRequests;

LRESULT CALLBACK ManagerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == 2024)
        g_showRequests.emplace_back(wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

void WriteMenuFile(const std::string &path, const std::string &text)
{
    const std::string host = sim::sandbox::HostPath(path);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::ofstream(host, std::ios::binary) << text;
}

class DesktopMenu : public DeckBoard
{
  protected:
    void SetUp() override
    {
        DeckBoard::SetUp();
        Register(kMenuServer);
        simshell::SetFolderPath(CSIDL_DESKTOPDIRECTORY, kMenuDesktop);
        simshell::SetFolderPath(CSIDL_PROGRAM_FILES, "C:\\Program Files");
        g_showRequests.clear();
    }
    void TearDown() override
    {
        if (menu_)
            DestroyMenu(menu_);
        if (manager_)
            DestroyWindow(manager_);
        simshell::ResetShellExtensions();
        sim::sandbox::Reset();
        DeckBoard::TearDown();
    }
    static void Register(const char *server)
    {
        simwin32::MapModule(server, QXDESKMENU_PATH);
        sim::reg::SeedString(kMenuClassKey + "\\InprocServer32", "", server);
        sim::reg::CreateKey(kMenuHandlerKey);
    }
    // The extension's context menu, initialised for a folder.
    IContextMenu *Create(HRESULT *made = nullptr)
    {
        void *object = nullptr;
        const HRESULT answer = CoCreateInstance(kMenuClass, nullptr, CLSCTX_INPROC_SERVER, IID_IContextMenu, &object);
        if (made)
            *made = answer;
        return static_cast<IContextMenu *>(object);
    }
    static HRESULT Initialize(IContextMenu *menu, const std::string &folder)
    {
        void *init = nullptr;
        EXPECT_EQ(menu->QueryInterface(IID_IShellExtInit, &init), S_OK);
        const std::vector<uint8_t> list = simshell::FolderIdList(folder);
        const HRESULT answer =
            static_cast<IShellExtInit *>(init)->Initialize(reinterpret_cast<LPCITEMIDLIST>(list.data()), nullptr, nullptr);
        static_cast<IShellExtInit *>(init)->Release();
        return answer;
    }
    static HRESULT Invoke(IContextMenu *menu, UINT_PTR verb)
    {
        CMINVOKECOMMANDINFO info = {};
        info.cbSize = sizeof info;
        info.lpVerb = reinterpret_cast<LPCSTR>(verb);
        return menu->InvokeCommand(&info);
    }
    // A running manager: its window and the single-instance marker child.
    void RunManager(bool visible)
    {
        WNDCLASSA cls = {};
        cls.lpfnWndProc = ManagerProc;
        cls.lpszClassName = "QxTalvex3DlgCls";
        RegisterClassA(&cls);
        manager_ = CreateWindowExA(0, "QxTalvex3DlgCls", "Glimmerbox", WS_POPUP | (visible ? WS_VISIBLE : 0), 0, 0,
                                   100, 100, nullptr, nullptr, nullptr, nullptr);
        CreateWindowExA(0, "STATIC", "{5C80BDA4-98D1-4e4e-AB50-CEF54E3741BD}", WS_CHILD, 0, 0, 1, 1, manager_,
                        nullptr, nullptr, nullptr);
    }
    HMENU menu_ = nullptr;
    HWND manager_ = nullptr;
};

TEST_F(DesktopMenu, LoadIsRefusedWithoutTheUtilityEscape)
{
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_QUERY_SUPPORT, QX_ESCAPE_UTILITY, 0);
    HRESULT made = S_OK;
    EXPECT_EQ(Create(&made), nullptr);
    EXPECT_EQ(made, CO_E_DLLNOTFOUND);
    EXPECT_EQ(GetModuleHandleA(kMenuServer), nullptr) << "the refused library is not kept";
    EXPECT_EQ(simshell::ComServerCount(), 0u);
}

TEST_F(DesktopMenu, ServerAnswersItsComTable)
{
    HMODULE module = LoadLibraryA(kMenuServer);
    ASSERT_NE(module, nullptr);
    auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(reinterpret_cast<void *>(GetProcAddress(module, "DllGetClassObject")));
    auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(reinterpret_cast<void *>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_TRUE(get && canUnload);
    EXPECT_EQ(GetProcAddress(module, "DllRegisterServer"), nullptr);

    void *object = reinterpret_cast<void *>(1);
    EXPECT_EQ(get(IID_IUnknown, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    object = reinterpret_cast<void *>(1);
    EXPECT_EQ(get(kMenuClass, IID_IContextMenu, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(canUnload(), S_OK) << "a factory refused for its interface is gone again";

    ASSERT_EQ(get(kMenuClass, IID_IClassFactory, &object), S_OK);
    auto *factory = static_cast<IClassFactory *>(object);
    EXPECT_EQ(canUnload(), S_FALSE);
    EXPECT_EQ(factory->AddRef(), 2u);
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);

    struct Case {
        IUnknown *outer;
        const IID *iid;
        HRESULT answer;
    } cases[] = {{factory, &IID_IContextMenu, CLASS_E_NOAGGREGATION},
                 {nullptr, &IID_IClassFactory, E_NOINTERFACE},
                 {nullptr, &IID_IShellPropSheetExt, E_NOINTERFACE},
                 {nullptr, &IID_IUnknown, S_OK},
                 {nullptr, &IID_IShellExtInit, S_OK},
                 {nullptr, &IID_IContextMenu, S_OK}};
    for (const Case &c : cases) {
        object = reinterpret_cast<void *>(1);
        EXPECT_EQ(factory->CreateInstance(c.outer, *c.iid, &object), c.answer);
        if (c.answer != S_OK) {
            EXPECT_EQ(object, nullptr);
            continue;
        }
        ASSERT_NE(object, nullptr);
        auto *unknown = static_cast<IUnknown *>(object);
        // Both faces share one count; IUnknown is the init face.
        void *init = nullptr, *menu = nullptr, *none = reinterpret_cast<void *>(1), *again = nullptr;
        EXPECT_EQ(unknown->QueryInterface(IID_IShellExtInit, &init), S_OK);
        EXPECT_EQ(unknown->QueryInterface(IID_IContextMenu, &menu), S_OK);
        EXPECT_EQ(static_cast<IUnknown *>(menu)->QueryInterface(IID_IUnknown, &again), S_OK);
        EXPECT_EQ(again, init);
        EXPECT_EQ(unknown->QueryInterface(IID_IDataObject, &none), E_NOINTERFACE);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(static_cast<IUnknown *>(again)->Release(), 3u);
        EXPECT_EQ(static_cast<IUnknown *>(menu)->Release(), 2u);
        EXPECT_EQ(static_cast<IUnknown *>(init)->Release(), 1u);
        EXPECT_EQ(canUnload(), S_FALSE);
        EXPECT_EQ(unknown->Release(), 0u);
    }
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(canUnload(), S_OK);
    FreeLibrary(module);
}

TEST_F(DesktopMenu, ServesOnlyTheDesktopDirectory)
{
    IContextMenu *menu = Create();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Initialize(menu, "c:\\users\\USER\\desktop"), S_OK);
    EXPECT_EQ(Initialize(menu, "C:\\Users\\User\\Documents"), E_FAIL);
    void *init = nullptr;
    ASSERT_EQ(menu->QueryInterface(IID_IShellExtInit, &init), S_OK);
    EXPECT_EQ(static_cast<IShellExtInit *>(init)->Initialize(nullptr, nullptr, nullptr), E_INVALIDARG);
    const uint8_t notAPath[] = {2, 0, 0, 0};
    EXPECT_EQ(static_cast<IShellExtInit *>(init)->Initialize(reinterpret_cast<LPCITEMIDLIST>(notAPath), nullptr,
                                                             nullptr),
              E_INVALIDARG);
    static_cast<IShellExtInit *>(init)->Release();
    EXPECT_EQ(menu->Release(), 0u);
    CoFreeUnusedLibraries();
    EXPECT_EQ(simshell::ComServerCount(), 0u);
}

TEST_F(DesktopMenu, ItemShowsAboveASeparatorUnlessDefaultOnlyOrSwitchedOff)
{
    IContextMenu *menu = Create();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(Initialize(menu, kMenuDesktop), S_OK);
    const struct {
        const char *name;
        bool setSwitch;
        uint32_t value;
        UINT flags;
        HRESULT answer;
    } cases[] = {{"default only", false, 0, CMF_DEFAULTONLY, 0},
                 {"bInvoke absent", false, 0, CMF_NORMAL, 3},
                 {"bInvoke 1", true, 1, CMF_EXPLORE, 3},
                 {"bInvoke 0", true, 0, CMF_NORMAL, 0}};
    for (const auto &c : cases) {
        if (c.setSwitch)
            sim::reg::SeedDword(kMenuHandlerKey, "bInvoke", c.value);
        menu_ = CreatePopupMenu();
        InsertMenuA(menu_, 0, MF_BYPOSITION | MF_STRING, 7, "Refresh");
        EXPECT_EQ(menu->QueryContextMenu(menu_, 0, 100, 200, c.flags), c.answer) << c.name;
        const int count = GetMenuItemCount(menu_);
        if (c.answer == 0) {
            EXPECT_EQ(count, 1) << c.name;
        } else {
            ASSERT_EQ(count, 3) << c.name;
            char text[32] = {};
            MENUITEMINFOA item = {};
            item.cbSize = sizeof item;
            item.fMask = MIIM_STATE | MIIM_ID | MIIM_CHECKMARKS | MIIM_STRING | MIIM_FTYPE;
            item.dwTypeData = text;
            item.cch = sizeof text;
            ASSERT_TRUE(GetMenuItemInfoA(menu_, 0, TRUE, &item));
            EXPECT_STREQ(text, "Glimmerbox");
            EXPECT_EQ(item.wID, 101u);
            EXPECT_TRUE(item.fState & MFS_CHECKED);
            EXPECT_NE(item.hbmpChecked, nullptr);
            MENUITEMINFOA separator = {};
            separator.cbSize = sizeof separator;
            separator.fMask = MIIM_FTYPE | MIIM_ID;
            ASSERT_TRUE(GetMenuItemInfoA(menu_, 1, TRUE, &separator));
            EXPECT_TRUE(separator.fType & MFT_SEPARATOR);
            EXPECT_EQ(separator.wID, 100u);
        }
        DestroyMenu(menu_);
        menu_ = nullptr;
    }
    EXPECT_EQ(menu->Release(), 0u);
}

TEST_F(DesktopMenu, InvokeBringsTheManagerForwardOrStartsIt)
{
    IContextMenu *menu = Create();
    ASSERT_NE(menu, nullptr);
    // A text verb is refused, a numeric one other than the item does nothing.
    EXPECT_EQ(Invoke(menu, reinterpret_cast<UINT_PTR>("open")), E_INVALIDARG);
    EXPECT_EQ(Invoke(menu, 0), S_OK);

    // No manager running, none registered: this extension's own folder.
    EXPECT_EQ(Invoke(menu, 1), S_OK);
    ASSERT_EQ(simdesktop::MessageBoxes().size(), 1u);
    EXPECT_EQ(simdesktop::MessageBoxes()[0].text, "The file c:\\qx\\qxdeck.exe could not be found.");
    EXPECT_EQ(simdesktop::MessageBoxes()[0].caption, "Error");
    EXPECT_TRUE(simshell::Starts().empty());
    WriteMenuFile("c:\\qx\\qxdeck.exe", "MZ");
    EXPECT_EQ(Invoke(menu, 1), S_OK);
    // Registered under Program Files, that one.
    sim::reg::SeedString(std::string(sim::reg::kMachine) + "\\Software\\Qx", "WorkingDirectory", "Qx\\Talvex3");
    WriteMenuFile("C:\\Program Files\\Qx\\Talvex3\\qxdeck.exe", "MZ");
    EXPECT_EQ(Invoke(menu, 1), S_OK);
    const auto starts = simshell::Starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].file, "\"c:\\qx\\qxdeck.exe\"");
    EXPECT_EQ(starts[1].file, "\"C:\\Program Files\\Qx\\Talvex3\\qxdeck.exe\"");
    for (const auto &s : starts) {
        EXPECT_EQ(s.verb, "open");
        EXPECT_EQ(s.parameters, "-s");
        EXPECT_EQ(s.show, SW_SHOWNORMAL);
    }

    // Running hidden: shown through its request, nothing started.
    RunManager(false);
    EXPECT_EQ(Invoke(menu, 1), S_OK);
    ASSERT_EQ(g_showRequests.size(), 1u);
    EXPECT_EQ(g_showRequests[0], (std::pair<WPARAM, LPARAM>(0, 0x201)));
    ShowWindow(manager_, SW_SHOW);
    EXPECT_EQ(Invoke(menu, 1), S_OK);
    EXPECT_EQ(g_showRequests.size(), 1u) << "a visible manager is left alone";
    EXPECT_EQ(simshell::Starts().size(), 2u);
    EXPECT_EQ(menu->Release(), 0u);
}

TEST_F(DesktopMenu, WithoutAnyFolderNothingStarts)
{
    // Loaded by its bare name from no folder: no folder of its own, none
    // registered, so a bare "qxdeck.exe" would be left to the search order.
    simwin32::SetModulePath(u"d:\\other\\program.exe");
    Register("qxdeskmenu.dll");
    WriteMenuFile("c:\\qxdeck.exe", "MZ"); // where the shell finds a bare name here
    IContextMenu *menu = Create();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Invoke(menu, 1), S_OK);
    EXPECT_TRUE(simshell::Starts().empty());
    ASSERT_EQ(simdesktop::MessageBoxes().size(), 1u);
    EXPECT_EQ(simdesktop::MessageBoxes()[0].text, "The file qxdeck.exe could not be found.");
    EXPECT_EQ(menu->Release(), 0u);
}

TEST_F(DesktopMenu, HelpTextComesFromItsLanguageFile)
{
    WriteMenuFile("c:\\qx\\qxdeskmenu.cfg", "[English]\r\nCTxtDesc=Opens the manager.\r\n");
    IContextMenu *menu = Create();
    ASSERT_NE(menu, nullptr);
    char text[64];
    const struct {
        UINT_PTR command;
        UINT type;
        UINT size;
        HRESULT answer;
        const char *text;
    } cases[] = {{1, GCS_HELPTEXTA, sizeof text, S_OK, "Opens the manager."},
                 {2, GCS_HELPTEXTA, 6, S_OK, "Opens"},
                 {3, GCS_HELPTEXTA, sizeof text, E_INVALIDARG, ""},
                 {1, GCS_HELPTEXTW, sizeof text, E_INVALIDARG, ""},
                 {1, GCS_VERBA, sizeof text, E_INVALIDARG, ""},
                 {1, GCS_VERBW, sizeof text, E_INVALIDARG, ""}};
    for (const auto &c : cases) {
        text[0] = 0;
        EXPECT_EQ(menu->GetCommandString(c.command, c.type, nullptr, text, c.size), c.answer) << c.type;
        EXPECT_STREQ(text, c.text) << c.type;
    }
    EXPECT_EQ(menu->Release(), 0u);
}

TEST_F(DesktopMenu, UnregisteringRemovesBothKeys)
{
    HMODULE module = LoadLibraryA(kMenuServer);
    ASSERT_NE(module, nullptr);
    auto unregister = reinterpret_cast<HRESULT(STDMETHODCALLTYPE *)()>(
        reinterpret_cast<void *>(GetProcAddress(module, "DllUnregisterServer")));
    ASSERT_NE(unregister, nullptr);
    EXPECT_EQ(unregister(), S_OK);
    EXPECT_FALSE(sim::reg::KeyExists(kMenuClassKey));
    EXPECT_FALSE(sim::reg::KeyExists(kMenuHandlerKey));
    EXPECT_TRUE(sim::reg::KeyExists(kClassesRoot + "\\CLSID"));
    EXPECT_EQ(unregister(), S_OK) << "again, with nothing to remove";
    FreeLibrary(module);
}

} // namespace
