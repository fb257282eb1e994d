// The desktop context-menu extension qxdeskmenu: an in-process server whose
// one item, "Glimmerbox", brings the running utility manager forward or
// starts it with "-s". It refuses to load, and shows nothing, unless the
// driver answers the utility escape; "bInvoke" 0 hides the item. The shell
// calls it from several threads: its counts are interlocked.
#include <cstdio>
#include <cstring>

#include "com_server.h"
#include "escape_channel.h"
#include "localize.h"
#include "shlobj.h"
#include "system.h"

namespace
{

const CLSID kDeskMenuClass = {0x1D0A702E, 0xDBF1, 0x46A6, {0x8D, 0xDB, 0x71, 0x65, 0x35, 0xE2, 0x4F, 0x75}};
const char kClassKey[] = "CLSID\\{1D0A702E-DBF1-46A6-8DDB-716535E24F75}";
const char kHandlerKey[] = "Directory\\Background\\shellex\\ContextMenuHandlers\\qxdeskmenu";
const char kManagerClass[] = "QxTalvex3DlgCls";
const char kManagerMarker[] = "{5C80BDA4-98D1-4e4e-AB50-CEF54E3741BD}";
const char kItemText[] = "Glimmerbox";
const char kHelpDefault[] = "Brings up the Qxorva Glimmerbox utility.";
constexpr UINT kShowRequest = 2024;
constexpr int kCheckBitmap = 104;
constexpr size_t kFolderSize = 1040;

struct DeskMenuState {
    volatile LONG liveObjects = 0;
    volatile LONG attaches = 0;
    volatile LONG handshakeDone = 0;
    HMODULE module = nullptr;
    CQxLocalizeManager *manager = nullptr;
    ILocalize *localizer = nullptr;
    volatile LONG textsState = 0; // 0 not made, 1 being made, 2 made
    char languageFile[kFolderSize] = {};
    char folder[kFolderSize] = {};
};

DeskMenuState g_menu;

// The extension's folder and its language file beside it ("qxdeskmenu.cfg");
// a file name without a backslash leaves both empty.
void InitDesktopMenuTexts(HMODULE module)
{
    char path[kFolderSize] = {};
    const DWORD n = GetModuleFileNameA(module, path, sizeof path - 1);
    path[n < sizeof path ? n : sizeof path - 1] = 0;
    char *slash = std::strrchr(path, '\\');
    if (!slash)
        return;
    const size_t keep = size_t(slash - path) + 1;
    static const char kLanguageFile[] = "qxdeskmenu.cfg";
    if (keep + sizeof kLanguageFile > sizeof path)
        return;
    std::memcpy(path + keep, kLanguageFile, sizeof kLanguageFile);
    CopyStringN(g_menu.languageFile, sizeof g_menu.languageFile, path);
    path[keep - 1] = 0; // the folder, without its last backslash
    CopyStringN(g_menu.folder, sizeof g_menu.folder, path);
}

// The localiser, opened at its first use (the shell may ask from several
// threads at once: one makes it, the others wait for it).
ILocalize *MenuLocalizer()
{
    if (InterlockedCompareExchange(&g_menu.textsState, 1, 0) == 0) {
        if (g_menu.languageFile[0]) {
            g_menu.manager = new CQxLocalizeManager;
            g_menu.manager->Init(nullptr, nullptr);
            g_menu.localizer = g_menu.manager->Open(g_menu.languageFile);
        }
        InterlockedExchange(&g_menu.textsState, 2);
    }
    while (InterlockedCompareExchange(&g_menu.textsState, 2, 2) != 2)
        Sleep(0);
    return g_menu.localizer;
}

bool IsDesktopMenuEnabled()
{
    if (InterlockedExchange(&g_menu.handshakeDone, 1) == 0 && QueryEscapeSupport(QX_ESCAPE_OS_HANDSHAKE)) {
        const uint32_t handshake[3] = {1, 0x60001, 0x10001};
        SendDriverEscape(QX_ESCAPE_OS_HANDSHAKE, sizeof handshake, handshake, 0, nullptr);
    }
    if (!QueryEscapeSupport(QX_ESCAPE_UTILITY)) {
        InterlockedExchange(&g_menu.handshakeDone, 0); // tried again next time
        return false;
    }
    DWORD shown = 1;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kHandlerKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD value = 0, type = 0, size = sizeof value;
        if (RegQueryValueExA(key, "bInvoke", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size) ==
                ERROR_SUCCESS &&
            size == sizeof value)
            shown = value;
        RegCloseKey(key);
    }
    return shown != 0;
}

bool FindUtilityManagerWindow()
{
    for (HWND window = FindWindowExA(nullptr, nullptr, kManagerClass, nullptr); window;
         window = FindWindowExA(nullptr, window, kManagerClass, nullptr)) {
        if (!FindWindowExA(window, nullptr, nullptr, kManagerMarker))
            continue;
        if (!IsWindowVisible(window))
            SendMessageA(window, kShowRequest, 0, 0x201);
        return true;
    }
    return false;
}

// The manager's program: "qxdeck.exe" in the registered folder under
// Program Files, else in this extension's folder. Only such an absolute
// path is started; without either folder nothing is.
bool StartUtilityManager()
{
    if (FindUtilityManagerWindow())
        return true;
    char folder[MAX_PATH] = {}, programFiles[MAX_PATH] = {}, directory[MAX_PATH] = {};
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Qx", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegReadString(key, "WorkingDirectory", directory, sizeof directory, "");
        RegCloseKey(key);
    }
    if (directory[0] && SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, programFiles) == 0 &&
        programFiles[0] && !FormatPathText(folder, "%s\\%s", programFiles, directory))
        folder[0] = 0;
    char file[MAX_PATH] = {};
    bool known = true;
    if (folder[0])
        known = FormatPathText(file, "%s\\%s", folder, "qxdeck.exe");
    else if (g_menu.folder[0])
        known = FormatPathText(file, "%s\\%s", g_menu.folder, "qxdeck.exe");
    else
        known = false;
    char found[MAX_PATH] = {};
    if (!known || reinterpret_cast<uintptr_t>(FindExecutableA(file[0] ? file : "qxdeck.exe", nullptr, found)) <= 32) {
        char message[MAX_PATH + 64];
        std::snprintf(message, sizeof message, "The file %s could not be found.", file[0] ? file : "qxdeck.exe");
        MessageBoxA(nullptr, message, "Error", MB_ICONINFORMATION);
        return false;
    }
    char quoted[MAX_PATH + 2];
    std::snprintf(quoted, sizeof quoted, "\"%s\"", file);
    ShellExecuteA(nullptr, "open", quoted, "-s", nullptr, SW_SHOWNORMAL);
    return true;
}

class CShext final : public IShellExtInit, public IContextMenu
{
  public:
    CShext() { InterlockedIncrement(&g_menu.liveObjects); }
    ~CShext()
    {
        if (bitmap_)
            DeleteObject(bitmap_);
        InterlockedDecrement(&g_menu.liveObjects);
    }
    CShext(const CShext &) = delete;
    CShext &operator=(const CShext &) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override
    {
        return QxExtensionQuery(static_cast<IShellExtInit *>(this), static_cast<IContextMenu *>(this),
                                IID_IContextMenu, riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return references_.Add(); }
    ULONG STDMETHODCALLTYPE Release() override { return references_.Release(this); }

    HRESULT STDMETHODCALLTYPE Initialize(LPCITEMIDLIST folder, IDataObject *, HKEY) override
    {
        char path[MAX_PATH] = {}, desktop[MAX_PATH] = {};
        if (!folder || !SHGetPathFromIDListA(folder, path) ||
            !SHGetSpecialFolderPathA(nullptr, desktop, CSIDL_DESKTOPDIRECTORY, FALSE))
            return E_INVALIDARG;
        if (StrCompareNoCase(path, desktop) != 0)
            return E_FAIL;
        if (bitmap_)
            DeleteObject(bitmap_);
        bitmap_ = LoadBitmapA(g_menu.module, MAKEINTRESOURCEA(kCheckBitmap));
        return bitmap_ ? S_OK : E_FAIL;
    }

    HRESULT STDMETHODCALLTYPE QueryContextMenu(HMENU menu, UINT, UINT firstId, UINT, UINT flags) override
    {
        if (!IsDesktopMenuEnabled() || (flags & CMF_DEFAULTONLY))
            return 0;
        InsertMenuA(menu, 0, MF_BYPOSITION | MF_SEPARATOR, firstId, nullptr);
        MENUITEMINFOA item = {};
        item.cbSize = sizeof item;
        item.fMask = MIIM_STATE | MIIM_ID | MIIM_CHECKMARKS | MIIM_STRING;
        item.fState = MFS_CHECKED;
        item.wID = firstId + 1;
        item.hbmpChecked = bitmap_;
        item.dwTypeData = const_cast<char *>(kItemText);
        InsertMenuItemA(menu, 0, TRUE, &item);
        return 3;
    }

    HRESULT STDMETHODCALLTYPE InvokeCommand(LPCMINVOKECOMMANDINFO info) override
    {
        if (!info || (reinterpret_cast<uintptr_t>(info->lpVerb) >> 16) != 0)
            return E_INVALIDARG;
        if ((reinterpret_cast<uintptr_t>(info->lpVerb) & 0xFFFF) == 1)
            StartUtilityManager();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetCommandString(UINT_PTR command, UINT type, UINT *, LPSTR name, UINT size) override
    {
        if (type != GCS_HELPTEXTA || command > 2 || !name || size == 0)
            return E_INVALIDARG;
        char text[260];
        CopyStringN(text, sizeof text, kHelpDefault);
        if (ILocalize *localizer = MenuLocalizer())
            localizer->GetText(text, "CTxtDesc", kHelpDefault, int(sizeof text));
        CopyStringN(name, size, text);
        return S_OK;
    }

  private:
    QxRefCount references_;
    HBITMAP bitmap_ = nullptr;
};

} // namespace

extern "C" BOOL WINAPI DeskMenuDllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        if (InterlockedIncrement(&g_menu.attaches) == 1)
            InitDesktopMenuTexts(module);
        if (!IsDesktopMenuEnabled())
            return FALSE;
        g_menu.module = module;
        return TRUE;
    }
    if (reason == DLL_PROCESS_DETACH && InterlockedDecrement(&g_menu.attaches) == 0) {
        if (g_menu.manager) {
            g_menu.manager->Close(g_menu.localizer);
            delete g_menu.manager;
        }
        g_menu.localizer = nullptr;
        g_menu.manager = nullptr;
    }
    return TRUE;
}

#define QX_DESKMENU_EXPORT extern "C" __attribute__((visibility("default")))

QX_DESKMENU_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(clsid == kDeskMenuClass))
        return CLASS_E_CLASSNOTAVAILABLE;
    return QxServeClassObject<CShext>(&g_menu.liveObjects, riid, object);
}

QX_DESKMENU_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow()
{
    return InterlockedCompareExchange(&g_menu.liveObjects, 0, 0) == 0 ? S_OK : S_FALSE;
}

QX_DESKMENU_EXPORT HRESULT STDMETHODCALLTYPE DllUnregisterServer()
{
    SHDeleteKeyA(HKEY_CLASSES_ROOT, kClassKey);
    SHDeleteKeyA(HKEY_CLASSES_ROOT, kHandlerKey);
    return S_OK;
}
