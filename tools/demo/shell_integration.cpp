// The closing scene: the shell's ways into the utilities on a family-14
// board with a YUV video on the overlay. The desktop's context menu offers
// "Glimmerbox", whose command brings a hidden utility manager forward; the
// display property sheet creates the video colour extension by its class,
// which adds its "QxColor Plus" page (saved as "display_sheet_colour.png");
// the Control Panel asks the applet for its record and double clicks it.
#include "shell_integration.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "colour_page.h"
#include "escape_channel.h"
#include "sim/d3dkmt_sim.h"
#include "sim/desktop_sim.h"
#include "sim/display_board.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/shell_ext_sim.h"
#include "sim/shell_sim.h"
#include "sim/win32_sim.h"

namespace
{

// Three shell scenes run against a mock installation on one simulated board: a context menu, a
// property sheet page and a Control Panel applet. The entry function boots the board, clears the
// simulated desktop and shell, then sets up folders, registry entries and module mappings, which
// the scenes need in order to find their libraries. Each scene acts as the shell would, loading an
// extension and calling its interfaces in the shell's order. The list of started programs is
// shared by the scenes, and the simulators are reset only after the last one.
const char kManagerFolder[] = "C:\\Program Files\\Qx\\Talvex3";
// The binary form must agree with the text form passed to RegisterServer, because CoCreateInstance
// is called with this one and the registry is keyed by the other; the same holds for the class
// below.
const CLSID kMenuClass = {0x1D0A702E, 0xDBF1, 0x46A6, {0x8D, 0xDB, 0x71, 0x65, 0x35, 0xE2, 0x4F, 0x75}};
const CLSID kColourClass = {0x6F3B2A14, 0x8C5D, 0x4E71, {0x9A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x7A, 0x81}};

// The manager as the shell finds it: its window (hidden in the tray) with
// the single-instance marker; the show request brings it forward.
LRESULT CALLBACK ManagerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == 2024) {
        std::printf("    qxdeck receives message 2024 (%u, 0x%X) and comes forward\n", unsigned(wParam),
                    unsigned(lParam));
        ShowWindow(window, SW_SHOWNORMAL);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Records the library under the machine's Software\Classes\CLSID key, where COM looks up an
// in-process server. The path has to be one given to MapModule, which ties it to the real library
// file.
void RegisterServer(const char *clsidText, const std::string &library)
{
    const std::string classes = std::string(sim::reg::kMachine) + "\\Software\\Classes";
    sim::reg::SeedString(classes + "\\CLSID\\" + clsidText + "\\InprocServer32", "", library);
}

void DesktopMenu()
{
    WNDCLASSA cls = {};
    cls.lpfnWndProc = ManagerWindowProc;
    cls.lpszClassName = "QxTalvex3DlgCls";
    RegisterClassA(&cls);
    // The style lacks WS_VISIBLE, so the window starts hidden and a later visible state can only
    // come from a show request.
    HWND manager = CreateWindowExA(0, "QxTalvex3DlgCls", "Glimmerbox", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr,
                                   nullptr, nullptr);
    // The marker is a child window whose text is the identifier; being a child, it disappears with
    // the manager when that is destroyed.
    CreateWindowExA(0, "STATIC", "{5C80BDA4-98D1-4e4e-AB50-CEF54E3741BD}", WS_CHILD, 0, 0, 1, 1, manager, nullptr,
                    nullptr, nullptr);
    void *object = nullptr;
    const HRESULT made = CoCreateInstance(kMenuClass, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit, &object);
    std::printf("    desktop menu: CoCreateInstance -> 0x%08X\n", unsigned(made));
    if (!object) {
        DestroyWindow(manager);
        return;
    }
    auto *init = static_cast<IShellExtInit *>(object);
    // The vector owns the bytes of the item list and must live through the Initialize call, which
    // receives a pointer into it. No data object goes with it, since the click is on the folder's
    // background and not on a selected item.
    const std::vector<uint8_t> desktop = simshell::FolderIdList("C:\\Users\\User\\Desktop");
    const HRESULT initialised = init->Initialize(reinterpret_cast<LPCITEMIDLIST>(desktop.data()), nullptr, nullptr);
    void *menuObject = nullptr;
    // QueryInterface adds a reference of its own, so the object is released twice below, once
    // through each interface pointer.
    init->QueryInterface(IID_IContextMenu, &menuObject);
    auto *menu = static_cast<IContextMenu *>(menuObject);
    HMENU popup = CreatePopupMenu();
    InsertMenuA(popup, 0, MF_BYPOSITION | MF_STRING, 1, "Refresh");
    // The extension is to insert at position 0, ahead of "Refresh", with command ids from 100 to
    // 200. On success the low part of the result is the number of ids it took, counted as its
    // highest offset plus one.
    const HRESULT added = menu->QueryContextMenu(popup, 0, 100, 200, CMF_NORMAL);
    char item[32] = {}, help[128] = {};
    MENUITEMINFOA info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING;
    info.dwTypeData = item;
    // On input this is the room in the buffer, so a longer item text would be cut rather than
    // overrun it.
    info.cch = sizeof item;
    GetMenuItemInfoA(popup, 0, TRUE, &info);
    // The command is named by its offset from the first id, not by the id itself: 1 here means
    // menu id 101.
    menu->GetCommandString(1, GCS_HELPTEXTA, nullptr, help, sizeof help);
    std::printf("    Initialize(desktop) -> 0x%08X; QueryContextMenu -> %d, %d items, first \"%s\" (\"%s\")\n",
                unsigned(initialised), int(added), GetMenuItemCount(popup), item, help);
    std::printf("    qxdeck visible before the command: %d\n", IsWindowVisible(manager));
    CMINVOKECOMMANDINFO invoke = {};
    invoke.cbSize = sizeof invoke;
    // A verb whose high word is zero is read as a command offset instead of a string, so this
    // selects the same command 1 whose help text was asked for above.
    invoke.lpVerb = reinterpret_cast<LPCSTR>(1);
    const HRESULT invoked = menu->InvokeCommand(&invoke);
    // The number of started programs tells the two outcomes apart: the running manager was brought
    // forward, or a new one was launched.
    std::printf("    InvokeCommand(\"Glimmerbox\") -> 0x%08X; qxdeck visible %d; programs started %zu\n",
                unsigned(invoked), IsWindowVisible(manager), simshell::Starts().size());
    DestroyMenu(popup);
    menu->Release();
    init->Release();
    DestroyWindow(manager);
}

void DisplaySheet()
{
    // Declared before the sheet, the data object is destroyed after it, so it outlives the sheet
    // and its page should they still refer to it.
    simshell::TextDataObject data;
    data.Offer("Display Device", u"\\\\.\\DISPLAY1");
    simshell::PropertySheet sheet("Display Properties", 532, 396);
    void *object = nullptr;
    const HRESULT made = CoCreateInstance(kColourClass, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit, &object);
    std::printf("    display sheet: CoCreateInstance(video colour) -> 0x%08X\n", unsigned(made));
    if (!object)
        return;
    auto *init = static_cast<IShellExtInit *>(object);
    init->Initialize(nullptr, &data, nullptr);
    void *sheetObject = nullptr;
    init->QueryInterface(IID_IShellPropSheetExt, &sheetObject);
    auto *extension = static_cast<IShellPropSheetExt *>(sheetObject);
    // The extension passes its page to the callback together with this value unchanged; that is
    // how a plain function finds the sheet to add to.
    const HRESULT added = extension->AddPages(simshell::PropertySheet::AddPage, reinterpret_cast<LPARAM>(&sheet));
    std::printf("    AddPages -> 0x%08X: %zu page \"%s\"\n", unsigned(added), sheet.PageCount(),
                sheet.PageCount() ? sheet.Title(0).c_str() : "");
    // Both references are dropped before the sheet is shown, as the shell may do; from here on the
    // page must not depend on the caller's pointers.
    extension->Release();
    init->Release();
    if (sheet.Show()) {
        // Pending messages are handled and the window is painted before the capture, otherwise the
        // picture could miss controls not yet drawn.
        simdesktop::PumpUntilIdle();
        UpdateWindow(sheet.Window());
        const bool saved = simdesktop::WritePng(simdesktop::Capture(sheet.Window()), "display_sheet_colour.png");
        std::printf("    the sheet with its page: %s\n", saved ? "display_sheet_colour.png" : "not saved");
    }
    // GetModuleHandleA takes no reference, so asking does not itself keep the library loaded. With
    // the page still open, 1 (S_FALSE) means the library is in use and 0 (S_OK) that it may be
    // unloaded; -1 is printed when the function was not found.
    HMODULE module = GetModuleHandleA("qxvidcolor.dll");
    auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(
        reinterpret_cast<void *>(module ? GetProcAddress(module, MAKEINTRESOURCEA(8)) : nullptr));
    std::printf("    extension released, page open: DllCanUnloadNow (ordinal 8) -> %d\n",
                canUnload ? int(canUnload()) : -1);
    if (sheet.Apply())
        std::printf("    OK: the page applied; sheet messages %zu\n", sheet.Messages().size());
}

void ControlPanel()
{
    simshell::ControlPanel panel;
    if (!panel.Load("C:\\Windows\\System32\\qxcpl.cpl")) {
        std::printf("    Control Panel: the applet did not load\n");
        return;
    }
    for (const NEWCPLINFOA &record : panel.Inquire())
        std::printf("    Control Panel: CPL_GETCOUNT %ld; CPL_NEWINQUIRE (%u bytes): name \"%s\", text \"%s\"\n",
                    static_cast<long>(panel.count), unsigned(record.dwSize), record.szName, record.szInfo);
    panel.DoubleClick(0);
    // The list has not been cleared since the menu scene, so a program started there would be
    // shown here as well.
    for (const auto &start : simshell::Starts())
        std::printf("    CPL_DBLCLK starts %s %s\n", start.file.c_str(), start.parameters.c_str());
    panel.Close();
}

} // namespace

void DemonstrateShellIntegration()
{
    std::printf("shell integration:\n");
    int board = -1;
    simd3dkmt::DisplayBoard setup;
    setup.deviceId = 0x6122;
    if (simd3dkmt::BootDisplayBoard(QXKMD_PATH, setup, &board) != STATUS_SUCCESS) {
        std::printf("    the board did not start\n");
        return;
    }
    // The resets come before the folders and modules are set up, so the scenes start without
    // windows or starts left by an earlier section.
    simdesktop::Reset();
    simdesktop::ResetGdi();
    simshell::Reset();
    simwin32::SetWindowsProfile(simwin32::Profile(simwin32::WindowsRelease::Seven));
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_QUERY_SUPPORT, 0x3200, 0);
    RecordYuvOverlay();

    // The installation: the manager's folder, the two servers' classes and
    // the applet, each library at its place.
    const std::string folder = kManagerFolder;
    simshell::SetFolderPath(CSIDL_PROGRAM_FILES, "C:\\Program Files");
    simshell::SetFolderPath(CSIDL_DESKTOPDIRECTORY, "C:\\Users\\User\\Desktop");
    // The stored directory is relative: joined to the Program Files folder set above, it gives the
    // path in kManagerFolder, and the two must stay in step.
    sim::reg::SeedString(std::string(sim::reg::kMachine) + "\\Software\\Qx", "WorkingDirectory", "Qx\\Talvex3");
    const std::string manager = sim::sandbox::HostPath(folder + "\\qxdeck.exe");
    // The folders are made first because an output stream does not create missing directories.
    std::filesystem::create_directories(std::filesystem::path(manager).parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete at once. It
    // holds just the two-byte signature of a Windows executable, enough to be found but not to
    // run.
    std::ofstream(manager, std::ios::binary) << "MZ";
    simwin32::MapModule(folder + "\\qxdeskmenu.dll", QXDESKMENU_PATH);
    simwin32::MapModule(folder + "\\qxvidcolor.dll", QXVIDCOLOR_PATH);
    simwin32::MapModule("C:\\Windows\\System32\\qxcpl.cpl", QXCPL_PATH);
    RegisterServer("{1D0A702E-DBF1-46A6-8DDB-716535E24F75}", folder + "\\qxdeskmenu.dll");
    RegisterServer("{6F3B2A14-8C5D-4E71-9A2B-3C4D5E6F7A81}", folder + "\\qxvidcolor.dll");

    DesktopMenu();
    DisplaySheet();
    ControlPanel();
    // This comes after the scenes have released their objects and the sheet is gone, so a server
    // still counted below has something holding it.
    CoFreeUnusedLibraries();
    std::printf("    servers COM still holds: %u\n", simshell::ComServerCount());

    simshell::ResetShellExtensions();
    simshell::Reset();
    ResetEscapeChannel();
    simdesktop::Reset();
    simdesktop::ResetGdi();
    sim::sandbox::Reset();
    // The board goes last, and its leak text is kept so that it can be printed after the shutdown.
    const std::string leaks = simd3dkmt::ShutDownBoard();
    std::printf("    board removed; kernel leaks: %s\n", leaks.empty() ? "none" : leaks.c_str());
}
