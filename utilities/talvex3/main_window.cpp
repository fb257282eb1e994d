// Dialog 128, the main window, as far as this part of the manager goes:
// it makes the manager, the master catalogue with its plug-ins, the
// display units and the built-in pages and the tray shell, refreshes the
// shells and starts the tray tooltip's timer. The display request of a
// second start is answered; the tree and banner shells and skinning are
// not built yet.
#include <algorithm>
#include <cstdio>

#include "qxdeck.h"
#include "system.h"

namespace
{

MainObjects g_main;

void InitMain(HWND dialog)
{
    AppContext *context = GetAppContext();
    context->paths->mainWindow = dialog;
    ComputeFamilyStyleFlag();
    RegisterRestartAndSession(dialog);
    g_main.exitDone = false;
    g_main.manager = new QxUtilityManager(context);
    g_main.master = new QxUtilityCatalog(g_main.manager, 0);
    g_main.manager->catalogue = g_main.master;
    new DisplayUnitList(g_main.master, Startup().localizer, Startup().requestedDisplay);
    g_main.exit = new QxExit(g_main.manager);
    g_main.pages = {new QxAbout(g_main.manager), new QxOptions(g_main.manager), g_main.exit};
    for (IUtility *page : g_main.pages) {
        page->CreatePage(dialog);
        g_main.master->AddUtility(nullptr, 0, page);
    }
    g_main.master->LoadPlugins(dialog);
    // The tray shell with its own catalogue. It is never the main shell:
    // until the tree and banner shells are built no shell is active.
    g_main.trayShell = new QxTrayShell(dialog, g_main.manager, "TrayShellBg");
    g_main.manager->AddShell(g_main.trayShell, new QxUtilityCatalog(*g_main.master, 1));
    if (g_main.manager->activeShell == g_main.trayShell)
        g_main.manager->activeShell = nullptr;
    g_main.manager->RefreshShells();
    // The tooltip's status with its 500 ms timer, and the first tooltip.
    g_main.trayStatus = new TrayStatus(g_main.manager->displayUnits);
    SetTimer(dialog, reinterpret_cast<UINT_PTR>(context->paths->module), 500, nullptr);
    UpdateTrayTip(dialog, g_main.trayStatus->display, g_main.trayStatus);
    OutputDebugStringA("qxdeck: main window shells and skin (not built yet)\n");
}

void TearDownMain(HWND dialog)
{
    delete g_main.trayShell; // its icon leaves the notification area
    g_main.trayShell = nullptr;
    KillTimer(dialog, reinterpret_cast<UINT_PTR>(GetAppContext()->paths->module));
    delete g_main.trayStatus;
    g_main.trayStatus = nullptr;
    QxUtilityManager *manager = g_main.manager;
    if (!manager)
        return;
    DisplayUnitList *units = manager->displayUnits;
    std::vector<QxUtilityCatalog *> catalogues = *manager->catalogueList;
    DeleteSharedUtilities(catalogues, units); // the units go with their list
    delete units;
    // The catalogues go while the manager lives: the plug-ins' unload calls
    // get a host that still exists.
    for (QxUtilityCatalog *c : catalogues)
        delete c;
    g_main.master = nullptr;
    delete manager;
    g_main.manager = nullptr;
    for (IUtility *page : g_main.pages)
        delete page;
    g_main.pages.clear();
    g_main.exit = nullptr;
}

} // namespace

MainObjects &Main()
{
    return g_main;
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (g_main.trayShell) {
        const int answer = g_main.trayShell->HandleMessage(message, wParam, lParam);
        if (answer && (message == WM_DRAWITEM || message == WM_MEASUREITEM))
            return answer;
    }
    switch (message) {
    case WM_INITDIALOG:
        InitMain(dialog);
        return 1;
    case QX_MSG_TRAY:
        return 1; // the tray shell's
    case QX_MSG_SELECT_DISPLAY:
        if (g_main.manager && g_main.manager->displayUnits) {
            char device[64];
            std::snprintf(device, sizeof device, "\\\\.\\DISPLAY%d", int(lParam));
            g_main.manager->displayUnits->SelectDisplay(device, sizeof device);
            g_main.manager->RefreshShells();
        }
        return 1;
    case WM_TIMER:
        OnTrayTimer(dialog, g_main.trayStatus, wParam);
        return 1;
    case WM_CLOSE:
        DestroyWindow(dialog);
        return 1;
    case WM_DESTROY:
        TearDownMain(dialog);
        GetAppContext()->paths->mainWindow = nullptr;
        PostQuitMessage(0);
        return 1;
    default:
        return 0;
    }
}
