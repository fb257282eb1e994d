// The Control Panel's side of an applet library: load, CPL_INIT and
// CPL_GETCOUNT, the applet records, double clicks, and CPL_STOP per applet
// with CPL_EXIT before the library goes.
#include <cstring>

#include "sim/shell_ext_sim.h"

namespace simshell
{

// A library already loaded is closed first, so its applets get CPL_STOP and CPL_EXIT before the
// new one starts.
bool ControlPanel::Load(const std::string &path)
{
    Close();
    module_ = LoadLibraryA(path.c_str());
    if (!module_)
        return false;
    applet_ = reinterpret_cast<APPLET_PROC>(reinterpret_cast<void *>(GetProcAddress(module_, "CPlApplet")));
    // A refused CPL_INIT frees the library without CPL_EXIT. With applet_ null again, Send answers
    // 0 and Close does nothing.
    if (!applet_ || applet_(window_, CPL_INIT, 0, 0) == 0) {
        FreeLibrary(module_);
        module_ = nullptr;
        applet_ = nullptr;
        return false;
    }
    count = applet_(window_, CPL_GETCOUNT, 0, 0);
    return true;
}

LONG ControlPanel::Send(UINT message, LPARAM first, LPARAM second)
{
    return applet_ ? applet_(window_, message, first, second) : 0;
}

std::vector<NEWCPLINFOA> ControlPanel::Inquire()
{
    std::vector<NEWCPLINFOA> records;
    // At most 64 applets are asked, whatever CPL_GETCOUNT answered: with a count of 70, indices 0
    // to 63. Close keeps the same bound for CPL_STOP.
    for (LONG i = 0; applet_ && i < count && i < 64; i++) {
        NEWCPLINFOA record;
        std::memset(&record, 0, sizeof record);
        applet_(window_, CPL_NEWINQUIRE, i, reinterpret_cast<LPARAM>(&record));
        records.push_back(record);
    }
    return records;
}

LONG ControlPanel::DoubleClick(int applet)
{
    return Send(CPL_DBLCLK, applet, 0);
}

void ControlPanel::Close()
{
    // Makes a second Close harmless, such as the destructor's after an explicit one.
    if (!applet_)
        return;
    for (LONG i = 0; i < count && i < 64; i++)
        applet_(window_, CPL_STOP, i, 0);
    applet_(window_, CPL_EXIT, 0, 0);
    FreeLibrary(module_);
    module_ = nullptr;
    applet_ = nullptr;
    count = 0;
}

} // namespace simshell

namespace simshell::detail
{
void ResetCom();
void ResetSheets();
} // namespace simshell::detail

namespace simshell
{

void ResetShellExtensions()
{
    // Pages go before COM's libraries, because releasing a page may write to a parent counter that
    // lies inside such a library.
    detail::ResetSheets();
    detail::ResetCom();
}

} // namespace simshell
