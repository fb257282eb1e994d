// The display units: one command per display of this family with its
// number, role and outputs, the list that remembers the chosen display,
// and the entry that opens the system's display settings.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "display_names.h"
#include "escape_channel.h"
#include "qxdeck.h"
#include "system.h"

namespace
{

// Appends at most 'n' characters of the text, never past the buffer.
void Append(char *out, size_t size, const char *text, size_t n = size_t(-1))
{
    // The buffer has to hold a terminated text already, since writing starts at its end.
    size_t used = std::strlen(out);
    // One byte is held back for the terminator: with 5 of 8 bytes used, two more characters fit.
    // The default count is the largest size_t and so sets no limit.
    while (*text && n-- && used + 1 < size)
        out[used++] = *text++;
    out[used] = 0;
}

bool IsVista()
{
    return Startup().osFlag >= QX_OS_VISTA_OR_LATER;
}

} // namespace

// The menu text follows the Windows version, and GetText chooses its language key by the same
// test, so the two have to be changed together.
QxDispProperty::QxDispProperty(IUtilityMgr *owner)
    : QxCmdUtility(nullptr, "DispProperty", 1, owner,
                   IsVista() ? "Display &Settings" : "Display &Properties Settings", 1)
{
}

int QxDispProperty::Apply()
{
    // rundll32 lives in the system directory, where it is looked for.
    char system[QX_PATH_TEXT] = {};
    GetSystemDirectoryA(system, sizeof system);
    RunAssociatedProgram("rundll32.exe", "shell32.dll,Control_RunDLL desk.cpl,,3", system, false, nullptr, nullptr);
    // Reports success whatever came of the launch.
    return 1;
}

// Only kind 1, the name, is localised here, with the text given at construction as the fallback;
// other kinds go to the base class.
void QxDispProperty::GetText(int textKind, char *buffer, int size)
{
    if (textKind != 1) {
        QxCmdUtility::GetText(textKind, buffer, size);
        return;
    }
    LocalisedName(IsVista() ? "TxtDispSettings" : "TxtDispProperty", defaultText, buffer,
                  std::min(size, 260));
}

QxDisplayView::QxDisplayView(IUtilityMgr *owner, DisplayUnitList *units, int number, const char *device,
                             const char *unitText)
    : QxCmdUtility(nullptr, nullptr, 1, owner, nullptr, 1), viewHost(owner), list(units)
{
    // The identifier carries the display's number, as in "DisplayUnit:2", and also serves as the
    // base class's display text. The text the user sees is kept apart and returned by GetText.
    std::snprintf(identifier, sizeof identifier, "DisplayUnit:%d", number);
    CopyStringN(QxCmdUtility::displayText, sizeof QxCmdUtility::displayText, identifier);
    CopyStringN(deviceName, sizeof deviceName, device);
    CopyStringN(text, sizeof text, unitText);
}

int QxDisplayView::Apply()
{
    // The selection is made before the shells are refreshed, so they draw the new choice. Either
    // pointer may be null, and that step is then skipped.
    if (list)
        list->SelectDisplay(deviceName, sizeof deviceName);
    if (viewHost)
        viewHost->RefreshShells();
    return 1;
}

void QxDisplayView::GetText(int textKind, char *buffer, int size)
{
    if (textKind != 1) {
        QxCmdUtility::GetText(textKind, buffer, size);
        return;
    }
    if (!buffer || size <= 0)
        return;
    // A text of 98 characters or more becomes its first 97 and three dots, 100 characters in all;
    // the fourth byte copied is the terminator that fills the 101-byte buffer. A text of 97
    // characters passes unchanged.
    if (std::strlen(text) >= 98) {
        char cut[101];
        std::memcpy(cut, text, 97);
        std::memcpy(cut + 97, "...", 4);
        CopyStringN(buffer, size_t(size), cut);
    } else {
        CopyStringN(buffer, size_t(size), text);
    }
}

void QxDisplayView::CopyDeviceName(char *buffer, int size)
{
    if (buffer && size > 0)
        CopyStringN(buffer, size_t(size), deviceName);
}

// Returns how many monitors are active or attached on the device. The text is the monitor's own
// description for one, the shared "multiple" text for more, and empty for none.
int ListAttachedMonitors(char *out, size_t size, const char *device, const char *multiText)
{
    if (!out || size == 0)
        return 0;
    out[0] = 0;
    int count = 0;
    DISPLAY_DEVICEA monitor;
    for (DWORD i = 0;; i++) {
        // Windows requires cb to be set before the call, and clearing the record each time keeps
        // nothing from the monitor before.
        std::memset(&monitor, 0, sizeof monitor);
        monitor.cb = sizeof monitor;
        if (!EnumDisplayDevicesA(device, i, &monitor, 0))
            break;
        if (!(monitor.StateFlags & (DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED)))
            continue;
        CopyStringN(out, size, count == 0 ? monitor.DeviceString : multiText);
        count++;
    }
    return count;
}

// Expands the codes of the monitor list template into one line. A template "$m: $t" for display 2,
// with a CRT and an HDMI connector described together, gives "2: CRT + HDMI".
void FormatDisplayUnitText(char *out, size_t size, int number, const char *device, const char *multiText,
                           const char *cloneText, const char *primaryText, const char *secondaryText,
                           DWORD stateFlags)
{
    if (!out || size == 0)
        return;
    out[0] = 0;
    char monitors[260] = {};
    ListAttachedMonitors(monitors, sizeof monitors, device, multiText);
    // The driver queries below go to the current escape device, so it is switched to this display
    // and put back at the end. A return added in between would leave later queries on the wrong
    // display.
    char previous[QX_DEVICE_NAME] = {};
    GetEscapeDevice(previous);
    SetEscapeDevice(device);
    uint8_t state[24] = {};
    // If the query fails, the display counts as not being in multi-monitor mode.
    const bool multi = QueryMultiMonitorState(state) && (state[0] & 2);
    uint32_t connected = 0;
    QueryConnectedOutputs(&connected, nullptr);
    const unsigned outputs = CountDisplayOutputs(connected);

    const char *t = Startup().monitorListTemplate;
    while (*t) {
        if (*t != '$') {
            const char *end = StrFindChar(t, '$');
            const size_t n = end ? size_t(end - t) : std::strlen(t);
            // At most 259 characters of a literal run are copied, but the position moves past the
            // whole run, so the excess is dropped and not seen again.
            Append(out, size, t, std::min<size_t>(n, 259));
            t += n;
            continue;
        }
        const char code = t[1];
        // A lone '$' at the end advances by one only, so the loop stops at the terminator and does
        // not step over it.
        t += code ? 2 : 1;
        char part[260] = {};
        switch (code) {
        case '$':
            CopyStringN(part, sizeof part, "$");
            break;
        case 'm':
            std::snprintf(part, sizeof part, "%d", number);
            break;
        case 'v':
            // Two or more outputs without multi-monitor mode show the same picture, hence the
            // clone text. Otherwise the role depends on whether Windows marks the device as
            // primary.
            if (outputs < 2 || multi)
                CopyStringN(part, sizeof part,
                            (stateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) ? primaryText : secondaryText);
            else
                CopyStringN(part, sizeof part, cloneText);
            break;
        case 'e':
        case 'f':
        case 't':
            // In multi-monitor mode only one output is described; otherwise the connected ones are
            // joined.
            DescribeOutputs(connected, outputs, multi, part, sizeof part, code == 'e' ? 1 : code == 'f' ? 2 : 0,
                            0x10);
            break;
        case 'd': {
            const char *slash = StrFindLastChar(device, '\\');
            CopyStringN(part, sizeof part, slash ? slash + 1 : device);
            // Keeps the first letter and lowers the rest, so "\\\\.\\DISPLAY1" becomes "Display1".
            // An empty part starts at its terminator and is left alone.
            for (char *c = part + (part[0] ? 1 : 0); *c; c++)
                *c = char(std::tolower(static_cast<unsigned char>(*c)));
            break;
        }
        case 'w':
            CopyStringN(part, sizeof part, monitors);
            break;
        default:
            break;
        }
        Append(out, size, part);
    }
    SetEscapeDevice(previous);
}

DisplayUnitList::DisplayUnitList(QxUtilityCatalog *master, ILocalize *l, const char *requested)
    : catalogue(master), localizer(l)
{
    // The wanted name has to be stored before the build, which looks for a unit that matches it.
    if (requested && requested[0])
        CopyStringN(chosenName, sizeof chosenName, requested);
    BuildDisplayUnits(master);
}

DisplayUnitList::~DisplayUnitList()
{
    ClearDisplayUnits();
}

void DisplayUnitList::ClearDisplayUnits()
{
    for (QxDisplayView *u : units)
        delete u;
    units.clear();
    chosen = nullptr;
    // A build after this takes the built-in English texts, as there is no localizer left to ask.
    localizer = nullptr;
}

void DisplayUnitList::BuildDisplayUnits(QxUtilityCatalog *units_catalogue)
{
    // The units before were the catalogue's to delete (they are shared).
    units.clear();
    chosen = nullptr;
    catalogue = units_catalogue;
    host = units_catalogue ? units_catalogue->host : nullptr;
    // The manager is given this list so that it can be reached from there; the cast relies on the
    // host being a QxUtilityManager.
    if (QxUtilityManager *manager = static_cast<QxUtilityManager *>(host))
        manager->displayUnits = this;
    char multi[260], clone[128], primary[128], secondary[128];
    auto get = [&](const char *key, const char *fallback, char *out, int size) {
        if (localizer)
            localizer->GetText(out, key, fallback, size);
        else
            CopyStringN(out, size_t(size), fallback);
    };
    get("MultiMonitor", "(Multiple Monitors)", multi, sizeof multi);
    get("VwClone", "Clone view", clone, sizeof clone);
    get("VwPrimary", "Primary", primary, sizeof primary);
    get("VwExtended", "Secondary", secondary, sizeof secondary);

    QxDisplayView *fallback = nullptr;
    DISPLAY_DEVICEA device;
    for (DWORD i = 0;; i++) {
        std::memset(&device, 0, sizeof device);
        device.cb = sizeof device;
        if (!EnumDisplayDevicesA(nullptr, i, &device, 0))
            break;
        // Skipped devices still use up an index, so the numbers can have gaps: if device 0 is
        // passed over, the next one is display 2.
        if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) || !IsVendorDisplayDevice(device.DeviceID))
            continue;
        char text[1040] = {};
        FormatDisplayUnitText(text, sizeof text, int(i + 1), device.DeviceName, multi, clone, primary, secondary,
                              device.StateFlags);
        text[259] = 0;
        QxDisplayView *unit = new QxDisplayView(host, this, int(i + 1), device.DeviceName, text);
        // Remembers the unit whose device name compares lowest, whatever the order of enumeration.
        if (!fallback || StrCompareNoCase(unit->deviceName, fallback->deviceName) < 0)
            fallback = unit;
        units.push_back(unit);
    }
    for (QxDisplayView *unit : units) {
        if (catalogue)
            catalogue->AddUtility(nullptr, 0, unit);
        if (!chosen && chosenName[0] && StrCompareNoCase(unit->deviceName, chosenName) == 0)
            chosen = unit;
    }
    // When the remembered display is absent, the fallback's name replaces it in memory only; the
    // stored option changes in SelectDisplay.
    if (!chosen && fallback) {
        chosen = fallback;
        CopyStringN(chosenName, sizeof chosenName, fallback->deviceName);
    }
    if (!chosen && !units.empty())
        chosen = units.front();
    if (chosen)
        chosen->stateFlags |= QX_STATE_CHECKED;
}

void DisplayUnitList::SelectDisplay(const char *device, int size)
{
    if (!device)
        return;
    HKEY key = nullptr;
    // The choice is stored before the lookup, and a key that cannot be opened does not stop the
    // switch for this session.
    if (RegOpenPath(kQxOptionsKey, KEY_ALL_ACCESS, &key, true) == ERROR_SUCCESS) {
        RegWriteString(key, "CurrentDisplay", device);
        RegCloseKey(key);
    }
    QxDisplayView *found = nullptr;
    for (QxDisplayView *unit : units)
        if (StrCompareNoCase(unit->deviceName, device) == 0)
            found = unit;
    if (!found)
        return;
    // The old mark is cleared before the new one is set, so choosing the current display again
    // leaves it checked.
    if (chosen)
        chosen->stateFlags &= ~QX_STATE_CHECKED;
    chosen = found;
    chosen->stateFlags |= QX_STATE_CHECKED;
    CopyStringN(chosenName, sizeof chosenName, device);
    // Each utility in the catalogue is told the new device, so the state of the Apply button has
    // to be worked out afterwards.
    if (catalogue)
        for (IUtility *u : catalogue->utilities)
            u->SetDisplayDevice(device, size);
    QxUtilityManager *manager = static_cast<QxUtilityManager *>(host);
    if (manager && manager->activeShell && manager->currentUtility)
        manager->activeShell->EnableApplyAll(manager->currentUtility->HasUnappliedChanges());
}

void DisplayUnitList::GetCurrentDisplay(char *buffer, int size) const
{
    // With no name chosen yet, the first display's usual device name is returned, so callers do
    // not get an empty one.
    if (buffer && size > 0)
        CopyStringN(buffer, size_t(size), chosenName[0] ? chosenName : "\\\\.\\DISPLAY1");
}
