// The Control Panel applet qxcpl: one entry named from the utility
// manager's language file; a double click starts the manager with "-s".
// The load is refused unless the driver answers the utility escape and the
// manager's registered program file exists.
#include <cstdio>
#include <cstring>

#include "cpl.h"
#include "escape_channel.h"
#include "localize.h"
#include "shellapi.h"
#include "shlobj.h"
#include "system.h"

namespace
{

constexpr int kAppletIcon = 101;
constexpr size_t kNameSize = 260, kInfoSize = 192;

struct AppletState {
    HMODULE module = nullptr;
    char managerPath[QX_PATH_TEXT] = {};
    char name[kNameSize] = {};
    char info[kInfoSize] = {};
    char languageFile[QX_PATH_TEXT] = {};
    bool textsRead = false;
    CQxLocalizeManager *manager = nullptr;
    ILocalize *localizer = nullptr;
};

AppletState g_applet;

// The operating-system handshake, then whether the utility escape answers.
bool DriverAnswers()
{
    if (QueryEscapeSupport(QX_ESCAPE_OS_HANDSHAKE)) {
        const uint32_t handshake[3] = {1, 0x60001, 0x10001};
        SendDriverEscape(QX_ESCAPE_OS_HANDSHAKE, sizeof handshake, handshake, 0, nullptr);
    }
    return QueryEscapeSupport(QX_ESCAPE_UTILITY);
}

void ReadWorkingDirectory(char *out, DWORD size)
{
    out[0] = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Qx", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    RegReadString(key, "WorkingDirectory", out, size, "");
    RegCloseKey(key);
}

BOOL Attach(HMODULE module)
{
    if (!DriverAnswers())
        return FALSE;
    char programFiles[MAX_PATH] = {}, directory[QX_PATH_TEXT] = {};
    char *languageFile = g_applet.languageFile;
    SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, programFiles);
    ReadWorkingDirectory(directory, sizeof directory);
    g_applet.managerPath[0] = 0;
    if (directory[0]) {
        // A path that does not fit is no path: the applet then has no manager.
        if (!FormatPathText(g_applet.managerPath, "%s\\%s\\qxdeck.exe", programFiles, directory))
            g_applet.managerPath[0] = 0;
        if (!FormatPathText(languageFile, "%s\\%s\\qxdeck.cfg", programFiles, directory))
            languageFile[0] = 0;
    }
    if (g_applet.managerPath[0] && GetFileAttributesA(g_applet.managerPath) == INVALID_FILE_ATTRIBUTES)
        return FALSE;
    g_applet.module = module;
    return TRUE;
}

// The name and information texts: the defaults, replaced from the
// manager's language file when it has them (read at the first inquiry).
void ReadTexts()
{
    if (g_applet.textsRead)
        return;
    g_applet.textsRead = true;
    CopyStringN(g_applet.name, sizeof g_applet.name, "Glimmerbox");
    CopyStringN(g_applet.info, sizeof g_applet.info, "Launch Qx Glimmerbox.");
    const char *languageFile = g_applet.languageFile;
    if (!g_applet.manager && languageFile[0] && GetFileAttributesA(languageFile) != INVALID_FILE_ATTRIBUTES) {
        g_applet.manager = new CQxLocalizeManager;
        g_applet.manager->Init(nullptr, nullptr);
        g_applet.localizer = g_applet.manager->Open(languageFile);
        if (g_applet.localizer) {
            char text[kNameSize];
            CopyStringN(text, sizeof text, g_applet.name);
            g_applet.localizer->GetText(g_applet.name, "Talvex3CPLName", text, int(kNameSize));
            CopyStringN(text, sizeof text, g_applet.info);
            g_applet.localizer->GetText(g_applet.info, "Talvex3CPLTooltip", text, int(kInfoSize));
        }
    }
}

// Starts the manager with "-s"; without a registered manager nothing starts.
bool RunUtilityManager()
{
    if (!g_applet.managerPath[0])
        return false;
    char quoted[QX_PATH_TEXT + 2];
    std::snprintf(quoted, sizeof quoted, "\"%s\"", g_applet.managerPath);
    return reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, "open", quoted, "-s", nullptr, SW_SHOWNORMAL)) > 32;
}

void FillRecord(NEWCPLINFOA *record)
{
    ReadTexts();
    std::memset(record, 0, sizeof *record);
    record->dwSize = sizeof *record;
    record->hIcon = LoadIconA(g_applet.module, MAKEINTRESOURCEA(kAppletIcon));
    CopyStringN(record->szName, sizeof record->szName, g_applet.name);
    CopyStringN(record->szInfo, sizeof record->szInfo, g_applet.info);
}

// The library's last release: its localiser and manager go with it.
void Detach()
{
    if (g_applet.manager) {
        g_applet.manager->Close(g_applet.localizer);
        delete g_applet.manager;
    }
    g_applet.manager = nullptr;
    g_applet.localizer = nullptr;
}

} // namespace

extern "C" BOOL WINAPI CplDllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        return Attach(module);
    if (reason == DLL_PROCESS_DETACH)
        Detach();
    return TRUE;
}

extern "C" __attribute__((visibility("default"))) LONG APIENTRY CPlApplet(HWND, UINT message, LPARAM, LPARAM second)
{
    switch (message) {
    case CPL_INIT:
    case CPL_GETCOUNT:
        return 1;
    case CPL_DBLCLK:
        RunUtilityManager();
        return 0;
    case CPL_NEWINQUIRE:
        if (second)
            FillRecord(reinterpret_cast<NEWCPLINFOA *>(second));
        return 0;
    default:
        return 0;
    }
}
