// A mode change with its warning and its keep question: the new modes are
// stored and applied, and on No, time-out or a failed store the saved
// modes are stored again and applied, so the displays keep what they had.
#include <cstdio>
#include <cstring>

#include "dialog_skin.h"
#include "display_names.h"
#include "escape_channel.h"
#include "message_box.h"
#include "qxdeck.h"
#include "system.h"

namespace
{

// Pairs a device name with its mode. TestAndKeepMode fills one array of these to edit and copies
// it to a second, untouched one, which Restore stores again when the change is not kept.
struct ModeRecord {
    char name[32];
    DEVMODEA mode;
};

// Resolves an index into the list that BuildDisplayModeMenus last filled, so callers here and the
// menu entries mean the same display. An index past the end gives null, which each caller checks
// before going on.
const char *ChangedDeviceName(uint32_t index)
{
    size_t count = 0;
    const DisplayRecord *records = ModeMenuRecords(&count);
    return index < count ? records[index].device.DeviceName : nullptr;
}

void Localised(const char *key, const char *fallback, char *out, int size)
{
    if (ILocalize *l = Startup().localizer)
        l->GetText(out, key, fallback, size);
    else
        CopyStringN(out, size_t(size), fallback);
}

// Stores one record; on failure once more without a fixed refresh rate.
bool StoreAgain(ModeRecord &r)
{
    // CDS_UPDATEREGISTRY with CDS_NORESET only writes the mode to the registry. Nothing changes on
    // screen until the call with a null device and null mode.
    if (ChangeDisplayMode(r.name, &r.mode, CDS_UPDATEREGISTRY | CDS_NORESET) == DISP_CHANGE_SUCCESSFUL)
        return true;
    // The retry works on a copy, so the saved record keeps its own refresh rate. With the flag
    // cleared, Windows ignores dmDisplayFrequency and picks a rate itself.
    DEVMODEA plain = r.mode;
    plain.dmFields &= ~DWORD(DM_DISPLAYFREQUENCY);
    return ChangeDisplayMode(r.name, &plain, CDS_UPDATEREGISTRY | CDS_NORESET) == DISP_CHANGE_SUCCESSFUL;
}

// A record that can't be stored doesn't stop the loop: the others are still stored, and the
// closing call applies them all together.
void Restore(ModeRecord *saved, size_t count)
{
    for (size_t i = 0; i < count; i++)
        StoreAgain(saved[i]);
    ChangeDisplayMode(nullptr, nullptr, CDS_RESET | CDS_UPDATEREGISTRY);
}

} // namespace

int ShowTimedMessageBox(HWND owner, const char *text, const char *caption, UINT flags, uint32_t seconds)
{
    MessageBoxOptions options = {};
    options.size = 360;
    options.options = QXMB_CALLBACK | QXMB_CENTER_ON_OWNER;
    options.callback = MessageBoxStyleHook;
    // Zero seconds means a box without a countdown that waits for an answer. Otherwise the time is
    // handed over in milliseconds, 15 becoming 15000.
    if (seconds) {
        options.countdownMs = seconds * 1000;
        options.options |= QXMB_SHOW_COUNTDOWN;
    }
    return ShowSkinnedMessageBox(owner, text, caption, flags, &options);
}

// Walks the device's whole mode list and keeps the highest rate at exactly this size and depth.
// With 60, 75 and 85 Hz listed, a limit of 80 gives 75, and a negative limit gives 85. The result
// is -1 when the index is unknown or nothing matches.
int FindBestRefreshRate(uint32_t index, uint32_t width, uint32_t height, uint32_t depth, int limit)
{
    const char *device = ChangedDeviceName(index);
    if (!device)
        return -1;
    int best = -1;
    DEVMODEA mode;
    for (DWORD i = 0;; i++) {
        std::memset(&mode, 0, sizeof mode);
        mode.dmSize = sizeof mode;
        if (!EnumDisplayModes(device, i, &mode, 0))
            break;
        if (mode.dmPelsWidth != width || mode.dmPelsHeight != height || mode.dmBitsPerPel != depth)
            continue;
        const int rate = int(mode.dmDisplayFrequency);
        if ((limit < 0 || rate <= limit) && rate > best)
            best = rate;
    }
    return best;
}

// Works on one registry key per monitor of the display, named by adapter, monitor and mode, with
// one value per colour depth. With write set it stores 1 there; without it, it reports whether the
// value is nonzero for every monitor. A key that can't be opened makes the result false, but the
// remaining monitors are still handled. A display with no monitors gives true.
bool MarkTestedMode(uint32_t index, uint32_t width, uint32_t height, uint32_t depth, uint32_t frequency,
                    bool write)
{
    const char *device = ChangedDeviceName(index);
    if (!device)
        return false;
    const AdapterIdentity id = ReadAdapterIdentity();
    const uint32_t high = GetChipFamilyCode(id.deviceId) >> 16;
    // The vendor part of the key depends on the upper 16 bits of the family code. A code of
    // 0x2000E gives 2 and so QX_VENDOR_ID; only 10 and 11 select the partner's number.
    const unsigned vendor = high == 10 || high == 11 ? QX_PARTNER_VENDOR_ID : QX_VENDOR_ID;
    char adapter[80];
    std::snprintf(adapter, sizeof adapter, "PCI:VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X", vendor, id.deviceId,
                  id.subsystemId, id.subsystemVendor, id.revision);
    char modeText[64];
    // For 1024 by 768 at 60 Hz this gives the key name "1024x768 x 60Hz", and a depth of 32 gives
    // the value name "32 bpp".
    std::snprintf(modeText, sizeof modeText, "%ux%u x %uHz", width, height, frequency);
    char value[32];
    std::snprintf(value, sizeof value, "%u bpp", depth);
    bool all = true;
    DISPLAY_DEVICEA monitor;
    for (DWORD i = 0;; i++) {
        std::memset(&monitor, 0, sizeof monitor);
        monitor.cb = sizeof monitor;
        if (!EnumDisplayDevicesA(device, i, &monitor, 0))
            break;
        char monitorText[200];
        std::snprintf(monitorText, sizeof monitorText, "%s,%u", monitor.DeviceID, unsigned(i));
        // A backslash separates registry keys, so one left in the device ID would split the name
        // into nested keys. "MONITOR\ABC" as the first monitor becomes "MONITOR:ABC,0".
        for (char *c = monitorText; *c; c++)
            if (*c == '\\')
                *c = ':';
        char path[600];
        std::snprintf(path, sizeof path,
                      "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Control Panel\\Settings\\"
                      "Video\\%s\\%s\\%s",
                      adapter, monitorText, modeText);
        HKEY key = nullptr;
        if (RegOpenPath(path, KEY_ALL_ACCESS, &key, write) != ERROR_SUCCESS) {
            all = false;
            continue;
        }
        if (write)
            RegWriteDword(key, value, 1);
        else
            all = all && RegReadDword(key, value, 0) != 0;
        RegCloseKey(key);
    }
    return all;
}

// Runs in a fixed order: ask, record the present modes, edit copies, store them all, apply once,
// then ask again. True is returned only when the user chose to keep the result. A depth of -1
// keeps the present depth.
bool TestAndKeepMode(HWND owner, uint32_t index, int width, int height, int depth)
{
    const StartupState &s = Startup();
    char text[1024];
    Localised("MsgScrnTst",
              "Your settings will now be tested.  This could take a few seconds, during which your screen might "
              "flicker.",
              text, sizeof text);
    if (ShowTimedMessageBox(owner, text, s.caption, 0x10024, 0) != IDYES)
        return false;
    const char *device = ChangedDeviceName(index);
    if (!device)
        return false;
    DWORD oldWidth = 0, oldHeight = 0, oldDepth = 0, oldRate = 0;
    // Read before anything is changed, because the old size is later compared with the display
    // positions to find which edges touch.
    GetCurrentModeValues(device, &oldWidth, &oldHeight, &oldDepth, &oldRate, nullptr);

    ModeRecord work[QX_MAX_DISPLAY_RECORDS] = {}, saved[QX_MAX_DISPLAY_RECORDS] = {};
    size_t count = 0, target = 0;
    bool matched = false;
    char chosen[260] = {};
    if (Main().manager && Main().manager->displayUnits)
        Main().manager->displayUnits->GetCurrentDisplay(chosen, sizeof chosen);
    else
        CopyStringN(chosen, sizeof chosen, device);
    DISPLAY_DEVICEA d;
    // Here i runs over all devices while count advances only for attached ones of this vendor, so
    // the arrays have no gaps. The bound on count keeps the writes inside them.
    for (DWORD i = 0; count < QX_MAX_DISPLAY_RECORDS; i++) {
        std::memset(&d, 0, sizeof d);
        d.cb = sizeof d;
        if (!EnumDisplayDevicesA(nullptr, i, &d, 0))
            break;
        if (!(d.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) || !IsVendorDisplayDevice(d.DeviceID))
            continue;
        CopyStringN(work[count].name, sizeof work[count].name, d.DeviceName);
        GetDisplayMode(d.DeviceName, &work[count].mode, 0);
        // If no device name equals the chosen one, target stays 0 and the first collected display
        // receives the new mode.
        if (!matched && StrCompareNoCase(d.DeviceName, chosen) == 0) {
            target = count;
            matched = true;
        }
        count++;
    }
    if (count == 0)
        return false;
    // The copy has to be taken before the edits below, or Restore would bring back the new modes
    // instead of the old ones.
    std::memcpy(saved, work, sizeof work);

    // Width and height count only as a pair: if either is -1, both old values stay, so 1024 with
    // -1 doesn't produce a mixed size.
    const DWORD newWidth = width == -1 || height == -1 ? oldWidth : DWORD(width);
    const DWORD newHeight = width == -1 || height == -1 ? oldHeight : DWORD(height);
    const DWORD newDepth = depth == -1 ? oldDepth : DWORD(depth);
    DEVMODEA &t = work[target].mode;
    int rate = (t.dmFields & DM_DISPLAYFREQUENCY) ? int(t.dmDisplayFrequency) : int(oldRate);
    const LONG tx = t.dmPositionX, ty = t.dmPositionY;
    // Only fields flagged in dmFields take effect, so the flags are rebuilt from nothing and the
    // position is named only if it moves.
    t.dmFields = 0;
    // A display that ends exactly at the origin must still end there at its new size. At x = -1280
    // with an old width of 1280, a new width of 1024 moves it to -1024. Any other offset is left
    // alone, and the next block does the same vertically.
    if (tx < 0 && tx == -LONG(oldWidth)) {
        t.dmPositionX = -LONG(newWidth);
        t.dmFields |= DM_POSITION;
    }
    if (ty < 0 && ty == -LONG(oldHeight)) {
        t.dmPositionY = -LONG(newHeight);
        t.dmFields |= DM_POSITION;
    }
    t.dmPelsWidth = newWidth;
    t.dmPelsHeight = newHeight;
    t.dmBitsPerPel = newDepth;
    t.dmDisplayFrequency = DWORD(rate);
    t.dmFields |= DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY;
    for (size_t i = 0; i < count; i++) {
        if (i == target)
            continue;
        DEVMODEA &o = work[i].mode;
        if (o.dmPositionX > 0 && DWORD(o.dmPositionX) == oldWidth) {
            o.dmPositionX = LONG(newWidth);
            o.dmFields |= DM_DISPLAYFREQUENCY;
        }
        if (o.dmPositionY > 0 && DWORD(o.dmPositionY) == oldHeight) {
            o.dmPositionY = LONG(newHeight);
            o.dmFields |= DM_DISPLAYFREQUENCY;
        }
    }
    if (s.osFlag >= QX_OS_XP_SP0)
        MarkTestedMode(index, oldWidth, oldHeight, oldDepth, oldRate, true);

    int limit = rate;
    bool storedAny = false;
    for (size_t i = 0; i < count; i++) {
        ModeRecord &r = work[i];
        // Each record gets up to three tries: as prepared, with a rate taken from the mode list,
        // and with no rate named.
        if (ChangeDisplayMode(r.name, &r.mode, CDS_UPDATEREGISTRY | CDS_NORESET) == DISP_CHANGE_SUCCESSFUL) {
            storedAny = true;
            continue;
        }
        int found = -1;
        if (s.osFlag >= QX_OS_2000)
            found = FindBestRefreshRate(index, r.mode.dmPelsWidth, r.mode.dmPelsHeight, r.mode.dmBitsPerPel, limit);
        if (found < 0) {
            r.mode.dmFields &= ~DWORD(DM_DISPLAYFREQUENCY);
        } else {
            r.mode.dmFields |= DM_DISPLAYFREQUENCY;
            r.mode.dmDisplayFrequency = DWORD(found);
        }
        LONG result = ChangeDisplayMode(r.name, &r.mode, CDS_UPDATEREGISTRY | CDS_NORESET);
        // Needed only if the second try named a rate; with found below 0 that try already went
        // without one.
        if (result != DISP_CHANGE_SUCCESSFUL && found >= 0) {
            r.mode.dmFields &= ~DWORD(DM_DISPLAYFREQUENCY);
            result = ChangeDisplayMode(r.name, &r.mode, CDS_UPDATEREGISTRY | CDS_NORESET);
        }
        if (result != DISP_CHANGE_SUCCESSFUL) {
            // The records stored so far are staged: the saved ones take their place.
            if (storedAny)
                Restore(saved, count);
            Localised("MsgCantCDS", "Unable to change your display.", text, sizeof text);
            ShowTimedMessageBox(owner, text, s.caption, 0x10030, 0);
            return false;
        }
        storedAny = true;
        limit = found;
    }
    // All records are in the registry by now, so this one call switches every display together.
    ChangeDisplayMode(nullptr, nullptr, CDS_RESET | CDS_UPDATEREGISTRY);

    Localised("MsgKeepDisp", "Do you want to keep your new display settings?", text, sizeof text);
    const int seconds = GetAppContext()->skin->timeoutSeconds > 0 ? GetAppContext()->skin->timeoutSeconds : 15;
    // Only IDYES keeps the modes. Any other result falls through to Restore.
    if (ShowTimedMessageBox(owner, text, s.caption, 0x10124, uint32_t(seconds)) == IDYES) {
        if (s.osFlag >= QX_OS_XP_SP0) {
            DWORD nowRate = 0;
            // The rate is read back because a fallback may have stored another one than was asked
            // for, and the mark has to name the rate in use.
            GetCurrentModeValues(device, nullptr, nullptr, nullptr, &nowRate, nullptr);
            MarkTestedMode(index, newWidth, newHeight, newDepth, nowRate, true);
        }
        return true;
    }
    Restore(saved, count);
    return false;
}
