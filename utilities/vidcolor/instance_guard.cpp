// The single-instance guard: a hidden catch window titled with the page
// caption by which a starting page finds one running in another process,
// and a mark on the host window so that the two-copies warning is given
// once per host window.
#include <cstdio>
#include <cstring>

#include "system.h"
#include "video_colour.h"

namespace
{

constexpr char kServiceProp[] = "QxUtlSvc";
constexpr char kWarnProp[] = "QxUtlWarn";
// Only compared by value in TestForAnotherCopy; it is not a real handle and must not be used as
// one.
const HANDLE kWarnMarker = reinterpret_cast<HANDLE>(uintptr_t{0x51785761});

HWND g_catch = nullptr;
HWND g_marked = nullptr;

// Clears g_catch on WM_DESTROY, so CatchWindow() returns null however the window went, for example
// together with the page. WM_CREATE arrives while CreateWindowExA is still running and g_catch is
// not yet set.
LRESULT CALLBACK CatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE)
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    else if (message == WM_DESTROY && window == g_catch)
        g_catch = nullptr;
    return DefWindowProcA(window, message, wParam, lParam);
}

// Without a service the module's file name, less its folder, makes the class name:
// "C:\Dir\vid.dll" gives "vid.dll_Catch". CreateCatchWindow and ReleaseInstanceGuard must arrive
// at the same name, or the class stays registered.
void CatchClassName(HMODULE module, const char *service, char *out, size_t size)
{
    char path[260] = {};
    GetModuleFileNameA(module, path, sizeof path);
    const char *slash = StrFindLastChar(path, '\\');
    const char *file = slash ? slash + 1 : path;
    if (service)
        std::snprintf(out, size, "Svc_%s_Catch", service);
    else
        std::snprintf(out, size, "%s_Catch", file);
}

} // namespace

HWND CatchWindow()
{
    return g_catch;
}

int TestForAnotherCopy(HWND page, const char *caption, bool warn)
{
    HWND host = page ? GetParent(page) : nullptr;
    // A top-level window of that title other than this page's own catch window.
    HWND other = FindWindowExA(nullptr, nullptr, nullptr, caption);
    // The search resumes behind the page's own window, so a second window of the same title is
    // still found.
    while (other && other == g_catch)
        other = FindWindowExA(nullptr, other, nullptr, caption);
    if (!other)
        return 0;
    if (host && GetPropA(host, kWarnProp) == kWarnMarker)
        return 1;
    if (host) {
        // The mark goes on before the message box opens, because the box runs its own message loop
        // and a call arriving meanwhile must already return above.
        SetPropA(host, kWarnProp, kWarnMarker);
        g_marked = host;
    }
    if (warn) {
        char first[512], second[512], text[1100];
        VideoText(first, "Msg2CopiesWarn",
                  "A copy of this utility is already running. Running 2 copies at the same time may cause "
                  "unpredictable results.",
                  sizeof first);
        VideoText(second, "Msg2CopiesWarn2", "Please close one of the copies.", sizeof second);
        std::snprintf(text, sizeof text, "%s\n%s", first, second);
        MessageBoxA(host, text, caption, MB_OK | MB_ICONWARNING);
    }
    return 1;
}

HWND CreateCatchWindow(HWND page, HMODULE module, const char *caption)
{
    char name[300];
    CatchClassName(module, nullptr, name, sizeof name);
    WNDCLASSA cls = {};
    cls.style = CS_GLOBALCLASS;
    cls.lpfnWndProc = CatchProc;
    cls.hInstance = module;
    cls.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(uintptr_t{13});
    cls.lpszClassName = name;
    RegisterClassA(&cls);
    g_catch = CreateWindowExA(0, name, caption, 0x80880000, -32000, -32000, 0, 0, page, nullptr, module, nullptr);
    // A null value reads back like a missing property, so ReleaseInstanceGuard gets no service
    // name and rebuilds the file-name form used here.
    if (g_catch)
        SetPropA(g_catch, kServiceProp, nullptr);
    return g_catch;
}

void ReleaseInstanceGuard(HMODULE module)
{
    if (!g_catch)
        return;
    if (g_marked) {
        RemovePropA(g_marked, kWarnProp);
        g_marked = nullptr;
    }
    // The property has to be read while the window exists, and the class can only be unregistered
    // once its last window is destroyed.
    const char *service = static_cast<const char *>(GetPropA(g_catch, kServiceProp));
    char name[300];
    CatchClassName(module, service, name, sizeof name);
    RemovePropA(g_catch, kServiceProp);
    DestroyWindow(g_catch);
    UnregisterClassA(name, module);
    g_catch = nullptr;
}
