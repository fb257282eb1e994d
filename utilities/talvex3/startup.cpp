// The manager from process entry to the end of its message loop: the OS
// handshake, the context, the texts and options read before any window,
// the three early ends (no driver, autorun off, no GDI+), the single-
// instance rule, the main window and the loop.
#include <cstdio>
#include <cstring>

#include "dialog_skin.h"
#include "display_names.h"
#include "drawing.h"
#include "escape_channel.h"
#include "gdiplus_flat.h"
#include "message_box.h"
#include "qxdeck.h"
#include "system.h"

const char kQxOptionsKey[] = "HKEY_CURRENT_USER\\Software\\Qx\\QxTalvex3";

namespace
{

StartupState *g_startup = nullptr;

struct KeyedText {
    const char *key;
    const char *fallback;
};

void LoadTexts(ILocalize *localizer)
{
    StartupState &s = Startup();
    auto get = [&](const char *key, const char *fallback, char *out, int size) {
        if (localizer)
            localizer->GetText(out, key, fallback, size);
        else
            CopyStringN(out, size_t(size), fallback);
    };
    get("AppName", "Qxorva Glimmerbox", s.caption, sizeof s.caption);
    static const struct {
        int id;
        KeyedText text;
    } buttons[] = {{IDCANCEL, {"TxtCancel", "Cancel"}},
                   {IDOK, {"TxtOK", "OK"}},
                   {IDYES, {"MTxtYes", "&Yes"}},
                   {IDNO, {"MTxtNo", "&No"}}};
    for (const auto &b : buttons) {
        char text[384];
        get(b.text.key, b.text.fallback, text, sizeof text);
        SetMessageBoxButtonText(b.id, text);
    }
    get("TxMode", "%d x %d", s.modeText, sizeof s.modeText);
    get("TxModeBpp", "%d x %d (%d bpp)", s.modeBppText, sizeof s.modeBppText);
    get("TxBpp", "%d bpp", s.bppText, sizeof s.bppText);
    static const struct {
        int kind;
        KeyedText first, second;
    } kinds[] = {{2, {"TxtCrt1", "CRT"}, {"TxtCrt2", "CRT 2"}}, {3, {"TxtLCD", "LCD"}, {"TxtLCD2", "LCD 2"}},
                 {4, {"TxtTV", "TV"}, {"TxtHdtv", "HDTV"}},     {5, {"TxtDFP", "DVI"}, {nullptr, nullptr}},
                 {6, {"TxtHdmi", "HDMI"}, {nullptr, nullptr}},  {7, {"TxtDspPort", "DisplayPort"}, {nullptr, nullptr}},
                 {0, {"TxtGenDev", "Generic"}, {nullptr, nullptr}},
                 {1, {"TxtNoEdid", "Non-DDC Monitor"}, {nullptr, nullptr}}};
    for (const auto &k : kinds) {
        char first[128], second[128];
        get(k.first.key, k.first.fallback, first, sizeof first);
        if (k.second.key)
            get(k.second.key, k.second.fallback, second, sizeof second);
        SetOutputKindNames(k.kind, first, k.second.key ? second : nullptr);
    }
}

void ReadUserOptions()
{
    StartupState &s = Startup();
    s.highDpi = 1;
    CopyStringN(s.tooltipTemplate, sizeof s.tooltipTemplate, "$N $m $L");
    CopyStringN(s.monitorListTemplate, sizeof s.monitorListTemplate, "$m. $v: $f");
    HKEY key = nullptr;
    if (RegOpenPath(kQxOptionsKey, KEY_READ, &key, false) != ERROR_SUCCESS)
        return;
    s.highDpi = RegReadDword(key, "Sys.Use.HighDPI", 1);
    char text[1024] = {};
    if (RegReadString(key, "Pref.Tooltip.Text", text, sizeof text, "") && text[0])
        CopyStringN(s.tooltipTemplate, sizeof s.tooltipTemplate, text);
    text[0] = 0;
    if (RegReadString(key, "Pref.MonitorList.Text", text, sizeof text, "") && text[0])
        CopyStringN(s.monitorListTemplate, sizeof s.monitorListTemplate, text); // cut to 63 characters
    RegCloseKey(key);
}

DWORD ReadAutoRunOption()
{
    HKEY key = nullptr;
    if (RegOpenPath(kQxOptionsKey, KEY_READ, &key, false) != ERROR_SUCCESS)
        return 1;
    const DWORD value = RegReadDword(key, "OptAutoRun", 1);
    RegCloseKey(key);
    return value;
}

void DeclareDpiAware()
{
    StartupState &s = Startup();
    if (s.osFlag >= QX_OS_VISTA_OR_LATER) {
        if (HMODULE user = LoadLibraryA("user32.dll")) {
            using Proc = BOOL(WINAPI *)();
            if (Proc aware = reinterpret_cast<Proc>(reinterpret_cast<void *>(GetProcAddress(user, "SetProcessDPIAware"))))
                aware();
            FreeLibrary(user);
        }
    }
    HDC screen = GetDC(nullptr);
    s.dpiScaleX = GetDeviceCaps(screen, LOGPIXELSX) / 96.0;
    s.dpiScaleY = GetDeviceCaps(screen, LOGPIXELSY) / 96.0;
    ReleaseDC(nullptr, screen);
}

bool StartGdiPlus()
{
    StartupState &s = Startup();
    HMODULE gdiplus = LoadLibraryA("gdiplus.dll");
    if (gdiplus) {
        FreeLibrary(gdiplus);
        if (!s.gdiplusStarted) {
            GdiplusStartupInput input;
            s.gdiplusStarted = GdiplusStartup(&s.gdiplusToken, &input, nullptr) == 0;
        }
        return true;
    }
    char first[512], second[512], text[1040];
    auto get = [&](const char *key, const char *fallback, char *out) {
        if (s.localizer)
            s.localizer->GetText(out, key, fallback, 512);
        else
            CopyStringN(out, 512, fallback);
    };
    get("ErrNoGdiPlus1",
        "This application requires GDI+, which is not installed.  You can download the GDI+ installer from:", first);
    get("ErrNoGdiPlus2", kQxGdiPlusDownloadLink, second);
    std::snprintf(text, sizeof text, "%s\n\n%s", first, second);
    MessageBoxA(nullptr, text, s.caption, MB_ICONWARNING);
    return false;
}

// The early ends before any window: the context goes, the code is 0.
int EndEarly()
{
    ReleaseAppContext();
    Startup().localizer = nullptr;
    return 0;
}

} // namespace

StartupState &Startup()
{
    if (!g_startup)
        g_startup = new StartupState;
    return *g_startup;
}

void ResetStartupState()
{
    delete g_startup;
    g_startup = nullptr;
    g_trayMenuOpened = false;
    g_devicePlugin = false;
    g_familyStyleFlag = 0;
}

bool DeviceAnswersEscape(const char *deviceName)
{
    char previous[QX_DEVICE_NAME] = {};
    GetEscapeDevice(previous);
    SetEscapeDevice(deviceName);
    const bool answers = QueryEscapeSupport(QX_ESCAPE_UTILITY);
    SetEscapeDevice(previous);
    return answers;
}

void ListDesktopDisplayDevices(DisplayRecord *records, size_t capacity, size_t *count)
{
    size_t n = 0;
    DISPLAY_DEVICEA device;
    for (DWORD i = 0;; i++) {
        std::memset(&device, 0, sizeof device);
        device.cb = sizeof device;
        if (!EnumDisplayDevicesA(nullptr, i, &device, 0))
            break;
        if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP))
            continue;
        if (n == capacity) {
            char line[320];
            std::snprintf(line, sizeof line, "qxdeck: display %s left out (more than %u listed)\n",
                          device.DeviceName, unsigned(capacity));
            OutputDebugStringA(line);
            continue;
        }
        records[n].device = device;
        records[n].marker = DeviceAnswersEscape(device.DeviceName) ? QX_VENDOR_ID : 0;
        n++;
    }
    if (count)
        *count = n;
}

int QueryPruningMode(const char *kernelPath, size_t length)
{
    static const char kPrefix[] = "\\Registry\\Machine\\";
    if (kernelPath == nullptr || length < 256 || std::strlen(kernelPath) < sizeof kPrefix - 1)
        return 0;
    char path[520];
    std::snprintf(path, sizeof path, "HKLM\\%s", kernelPath + (sizeof kPrefix - 1));
    HKEY key = nullptr;
    DWORD value = 1;
    if (RegOpenPath(path, KEY_READ, &key, false) == ERROR_SUCCESS) {
        value = RegReadDword(key, "PruningMode", 1);
        RegCloseKey(key);
    }
    return value == 1 ? 0 : 2;
}

int GetWindowColorDepth(HWND window)
{
    HDC dc = GetDC(window);
    if (!dc)
        return 32;
    const int bits = GetDeviceCaps(dc, BITSPIXEL), planes = GetDeviceCaps(dc, PLANES);
    ReleaseDC(window, dc);
    return bits > planes ? bits : planes;
}

bool SetHandCursor(HWND dialog, int id, bool keep)
{
    HCURSOR hand = LoadCursorA(nullptr, IDC_HAND);
    if (!hand)
        return true;
    if (!keep)
        SendDlgItemMessageA(dialog, id, 0x703, 0, reinterpret_cast<LPARAM>(hand));
    return false;
}

void RegisterRestartAndSession(HWND mainWindow)
{
    StartupState &s = Startup();
    if (s.osFlag >= QX_OS_VISTA_OR_LATER) {
        if (HMODULE kernel = LoadLibraryA("kernel32.dll")) {
            using Proc = HRESULT(WINAPI *)(const WCHAR *, DWORD);
            if (Proc restart = reinterpret_cast<Proc>(reinterpret_cast<void *>(GetProcAddress(kernel, "RegisterApplicationRestart")))) {
                WCHAR wide[QX_COMMAND_LINE] = {};
                AnsiToWide(wide, s.commandLine, int(QX_COMMAND_LINE));
                restart(wide, 0);
            }
            FreeLibrary(kernel);
        }
    }
    if (HMODULE wts = LoadLibraryA("Wtsapi32.dll")) {
        using Proc = BOOL(WINAPI *)(HWND, DWORD);
        if (Proc notify = reinterpret_cast<Proc>(reinterpret_cast<void *>(GetProcAddress(wts, "WTSRegisterSessionNotification"))))
            notify(mainWindow, 0);
        FreeLibrary(wts);
    }
    static UINT registered = 0;
    if (!registered)
        registered = RegisterWindowMessageA("QxUtilNotifyMsg");
}

int QxDeckMain(HINSTANCE module, const char *commandLine)
{
    if (QueryEscapeSupport(QX_ESCAPE_OS_HANDSHAKE))
        SendOsVersionHandshake(0x60001, 0x10001);
    AppContext *context = GetAppContext();
    context->paths->module = module;
    context->paths->trayTicks = 6;
    StartupState &s = Startup();
    s.osFlag = GetOsVersionFlags(nullptr);
    char file[QX_PATH_TEXT];
    FormatPathText(file, "%s\\qxdeck.cfg", context->paths->moduleDirectory);
    s.localizer = context->localizer->Open(file);
    LoadTexts(s.localizer);
    SetCurrentDirectoryA(context->paths->moduleDirectory);
    ReadUserOptions();
    if (!QueryEscapeSupport(QX_ESCAPE_UTILITY))
        return EndEarly();
    const bool runningBefore = FindRunningInstance(false);
    if (commandLine && std::strstr(commandLine, "-chkautorun") && ReadAutoRunOption() == 0)
        return EndEarly();
    if (s.highDpi)
        DeclareDpiAware();
    CopyStringN(s.commandLine, sizeof s.commandLine, commandLine ? commandLine : "");
    ParseCommandLine(commandLine);
    if (!StartGdiPlus())
        return EndEarly();

    WNDCLASSA cls = {};
    cls.style = 0x2008;
    cls.lpfnWndProc = DefDlgProcA;
    cls.cbWndExtra = DLGWINDOWEXTRA;
    cls.hInstance = module;
    cls.hIcon = LoadIconA(module, MAKEINTRESOURCEA(QX_ICON_PROGRAM));
    cls.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    cls.lpszClassName = "QxTalvex3DlgCls";
    RegisterClassA(&cls);
    RegisterBitmapControlClass(module, "QxUtlBmp");
    if (FindRunningInstance(true) || runningBefore) {
        if (s.gdiplusStarted) {
            GdiplusShutdown(s.gdiplusToken);
            s.gdiplusStarted = false;
        }
        return EndEarly();
    }

    HWND main = CreateDialogParamA(module, MAKEINTRESOURCEA(QX_DLG_MAIN), nullptr, MainDialogProc, 0);
    if (main && context->skin->mainWindowShown == 1)
        ShowWindow(main, SW_SHOW);
    MSG msg = {};
    for (;;) {
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1)
            break;
        if (!IsWindow(main) || !IsDialogMessageA(main, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (Main().exit == nullptr || Main().exitDone)
            break;
    }
    if (main && IsWindow(main))
        DestroyWindow(main);
    // The main window's end posted the quit the loop did not wait for.
    MSG quit = {};
    if (PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
        msg = quit;
    if (s.gdiplusStarted) {
        GdiplusShutdown(s.gdiplusToken);
        s.gdiplusStarted = false;
    }
    UnregisterClassA("QxTalvex3DlgCls", module);
    ReleaseAppContext();
    s.localizer = nullptr;
    return int(msg.wParam);
}
