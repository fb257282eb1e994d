// The notification-area icon: adding and removing it, its tooltip built
// from the template codes, and the 500 ms step that keeps the tooltip in
// line with the watched display's mode.
#include <cstdio>
#include <cstring>

#include "display_names.h"
#include "escape_channel.h"
#include "localize.h"
#include "qxdeck.h"
#include "shellapi.h"
#include "system.h"

namespace
{

// Size of the texts built here, terminator included, so at most 127 characters are visible.
constexpr int kTipText = 128;

// Appends at most 'n' characters of 'text' without writing past 'size'.
void AppendText(char *out, size_t size, const char *text, size_t n = size_t(-1))
{
    // 'out' must already be a terminated string. The test at + 1 < size keeps one byte for the
    // terminator, so text that is too long is cut without a sign to the caller.
    size_t at = std::strlen(out);
    for (size_t i = 0; i < n && text[i] && at + 1 < size; i++)
        out[at++] = text[i];
    out[at] = 0;
}

void FillRecord(NOTIFYICONDATAA *record, HWND window, UINT id)
{
    // The shell finds an icon by its window and id together, so adding, changing and removing must
    // all fill in the same pair. The zeroed uFlags claim no other field until the caller sets
    // them.
    std::memset(record, 0, sizeof *record);
    record->cbSize = sizeof *record;
    record->hWnd = window;
    record->uID = id;
}

void CopyTip(NOTIFYICONDATAA *record, const char *text)
{
    // With the whole field cleared and one byte less than its size copied, the tip ends in a zero
    // even where strncpy cuts it.
    std::memset(record->szTip, 0, sizeof record->szTip);
    if (text)
        std::strncpy(record->szTip, text, sizeof record->szTip - 1);
}

// The mode list of the attached displays of the maker's devices.
void ModeList(char *out, size_t size)
{
    out[0] = 0;
    const StartupState &s = Startup();
    DISPLAY_DEVICEA device;
    for (DWORD i = 0;; i++) {
        std::memset(&device, 0, sizeof device);
        device.cb = sizeof device;
        if (!EnumDisplayDevicesA(nullptr, i, &device, 0))
            break;
        if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) || !IsVendorDisplayDevice(device.DeviceID))
            continue;
        DWORD w = 0, h = 0, b = 0, frequency = 0, orientation = 0;
        // A display whose mode can't be read stays in the list with zeros, so the list doesn't
        // lose its entry.
        if (!GetCurrentModeValues(device.DeviceName, &w, &h, &b, &frequency, &orientation))
            w = h = b = 0;
        char part[kTipText * 2];
        int n = std::snprintf(part, sizeof part, "\r\n%u:", unsigned(i + 1));
        if (n > 0 && size_t(n) < sizeof part)
            FormatLocalizedText(part + n, sizeof part - size_t(n), s.modeBppText, "%d x %d (%d bpp)", int(w), int(h),
                                int(b));
        // An entry goes in whole or not at all. "\r\n1:1024 x 768 (32 bpp)" has 23 characters, so
        // five like it make 115 and a sixth would make 138 and is left out. The loop goes on, so a
        // shorter entry after it may still fit.
        if (std::strlen(out) + std::strlen(part) < size_t(kTipText))
            AppendText(out, size, part);
    }
}

} // namespace

void TrayIcon::Load(HINSTANCE module, HWND ownerWindow, UINT iconId, const char *tipText, UINT message)
{
    owner = ownerWindow;
    id = iconId;
    // A copy of its own, not the module's shared image: Add hands it to the
    // shell and destroys it.
    icon = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(iconId), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    // Only the pointer is kept, so the text must live until Add has copied it into the record.
    tip = tipText;
    callback = message;
}

bool TrayIcon::Add()
{
    NOTIFYICONDATAA record;
    FillRecord(&record, owner, id);
    record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    record.uCallbackMessage = callback;
    record.hIcon = icon;
    CopyTip(&record, tip);
    const bool added = Shell_NotifyIconA(NIM_ADD, &record) != FALSE;
    if (icon)
        DestroyIcon(icon);
    // The handle is dead after DestroyIcon. Clearing it keeps a later Add from passing it on; the
    // picture would first need another Load.
    icon = nullptr;
    return added;
}

bool TrayIcon::Remove()
{
    NOTIFYICONDATAA record;
    // Window and id are enough for a removal, so this works although Add has already given up the
    // image.
    FillRecord(&record, owner, id);
    return Shell_NotifyIconA(NIM_DELETE, &record) != FALSE;
}

bool SetTrayTip(HWND window, const char *title, const char *text)
{
    // A null text leaves the present tip alone; an empty one would replace it.
    if (!text)
        return false;
    NOTIFYICONDATAA record;
    FillRecord(&record, window, QX_TRAY_ICON_ID);
    // Only the tip is marked valid, so the shell keeps the image and the callback message it was
    // given by Add.
    record.uFlags = NIF_TIP;
    CopyTip(&record, text);
    if (title)
        std::strncpy(record.szInfoTitle, title, sizeof record.szInfoTitle - 1);
    return Shell_NotifyIconA(NIM_MODIFY, &record) != FALSE;
}

// Rebuilds 'text' from the pattern in one pass, appending literal runs and the expansion of each
// code until the size is reached. 'text' must hold the previous tip, or an empty string, on entry,
// because the answer comes from comparing old with new.
bool FormatTrayTip(const char *deviceName, const char *pattern, char *text, int size)
{
    if (!text || size <= 0)
        return false;
    const StartupState &s = Startup();
    char modes[kTipText] = {};
    ModeList(modes, sizeof modes);
    // $r and $b describe the watched display.
    DWORD width = 0, height = 0, bits = 0, frequency = 0, orientation = 0;
    // No device and an unreadable mode end the same way: zeros, which $r and $b below turn into
    // nothing.
    if (!deviceName || !GetCurrentModeValues(deviceName, &width, &height, &bits, &frequency, &orientation))
        width = height = bits = 0;
    // The text before, read no further than its buffer.
    char before[kTipText] = {};
    // Must come before text[0] is cleared. For a size of 5 at most four characters are read, and
    // the zeroed array supplies the terminator.
    std::memcpy(before, text, strnlen(text, size_t(size) < sizeof before ? size_t(size) - 1 : sizeof before - 1));
    text[0] = 0;
    const size_t limit = size_t(size);
    const char *p = pattern ? pattern : "";
    while (*p) {
        if (*p != '$') {
            const char *run = p;
            while (*p && *p != '$')
                p++;
            // A run isn't terminated where it ends, as the pattern goes on behind it, so its
            // length is passed along. It is capped at 127 characters even if the buffer is larger.
            AppendText(text, limit, run, size_t(p - run) < size_t(kTipText - 1) ? size_t(p - run) : kTipText - 1);
            continue;
        }
        const char code = p[1];
        // After a "$" that ends the pattern only one character is skipped. Skipping two would step
        // over the terminator and read on behind it.
        p += code ? 2 : 1;
        char part[300] = {};
        switch (code) {
        case 'N':
            CopyStringN(part, sizeof part, "Glimmerbox");
            break;
        case 'm':
            CopyStringN(part, sizeof part, modes);
            break;
        case 'r':
            if (width && height)
                FormatLocalizedText(part, sizeof part, s.modeText, "%d x %d", int(width), int(height));
            break;
        case 'b':
            if (bits)
                FormatLocalizedText(part, sizeof part, s.bppText, "%d bpp", int(bits));
            break;
        case 'D':
            if (deviceName)
                CopyStringN(part, sizeof part, deviceName);
            break;
        case 'u': {
            DWORD n = kTipText;
            char user[kTipText + 1] = {};
            if (GetUserNameA(user, &n))
                CopyStringN(part, sizeof part, user);
            break;
        }
        case '$':
            CopyStringN(part, sizeof part, "$");
            break;
        default:
            break;
        }
        AppendText(text, limit, part);
    }
    // Codes that expand to nothing can leave blanks at the end, as in "$N $b" without a mode.
    TrimTrailingSpace(text);
    return StrCompareNoCase(before, text) != 0;
}

// Owns the WatchedDisplay. The mode read here is the baseline for OnTrayTimer, so a first tick
// that finds the same mode changes nothing.
TrayStatus::TrayStatus(const DisplayUnitList *units) : display(new WatchedDisplay)
{
    if (units)
        units->GetCurrentDisplay(display->deviceName, sizeof display->deviceName);
    DWORD w = 0, h = 0, b = 0, frequency = 0, orientation = 0;
    if (GetCurrentModeValues(display->deviceName, &w, &h, &b, &frequency, &orientation)) {
        display->bitsPerPixel = b;
        display->width = w;
        display->height = h;
    }
}

TrayStatus::~TrayStatus()
{
    delete display;
}

void UpdateTrayTip(HWND window, WatchedDisplay *display, TrayStatus *status)
{
    if (!status)
        return;
    // The answer of FormatTrayTip isn't used: the shell gets the tip on each call, changed or not.
    // Callers that want fewer updates must decide that beforehand, as OnTrayTimer does.
    FormatTrayTip(display ? display->deviceName : nullptr, Startup().tooltipTemplate, status->tip, sizeof status->tip);
    SetTrayTip(window, nullptr, status->tip);
}

HRESULT OnTrayTimer(HWND window, TrayStatus *status, UINT_PTR timerId)
{
    if (!status || !status->display)
        return E_FAIL;
    WatchedDisplay *d = status->display;
    DWORD w = 0, h = 0, b = 0, frequency = 0, orientation = 0;
    if (!GetCurrentModeValues(d->deviceName, &w, &h, &b, &frequency, &orientation)) {
        // The watched display went: follow the chosen one.
        if (Main().manager && Main().manager->displayUnits)
            Main().manager->displayUnits->GetCurrentDisplay(d->deviceName, sizeof d->deviceName);
        // The name in 'd' may have been replaced just now, so the mode is read again. If that
        // fails too, the zeros differ from the stored mode, the tip is refreshed once, and later
        // ticks find them equal.
        w = h = b = 0;
        GetCurrentModeValues(d->deviceName, &w, &h, &b, &frequency, &orientation);
    }
    // Only size and depth count; a new frequency or orientation alone leaves the tip as it is. The
    // new values are stored so that the next tick finds no difference.
    if (w != d->width || h != d->height || b != d->bitsPerPixel) {
        d->width = w;
        d->height = h;
        d->bitsPerPixel = b;
        UpdateTrayTip(window, d, status);
    }
    AppPaths *paths = GetAppContext()->paths;
    // The countdown belongs to the timer whose id is the module handle; a call with another id
    // checks the mode but doesn't count. It stands still while a display change is in progress. A
    // value of 1 or 0 goes back to 6, so one round is six ticks.
    if (timerId == reinterpret_cast<UINT_PTR>(paths->module) && Main().displayChangeBusy == 0)
        paths->trayTicks = paths->trayTicks <= 1 ? 6 : paths->trayTicks - 1;
    return S_OK;
}
