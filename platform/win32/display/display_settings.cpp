// The display settings of the started adapters: their display devices, one
// per VidPN source ("\\.\DISPLAYn" counted across the adapters), with the
// monitors the graphics kernel learnt of their targets (and the monitors'
// Enum\DISPLAY records); the modes the miniport's cofunctional enumeration
// offers (EnumDisplaySettings(Ex)A); mode changes validated, staged and
// committed in one VidPN commit per adapter (ChangeDisplaySettingsExA); and
// each display's place on the virtual screen: the primary at the origin, the
// others side by side after it until a change places them. After a commit
// the desktop learns of its displays and its windows of the new primary mode.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include <windows.h>

#include "active_paths.h"
#include "sim/d3dkmt_sim.h"
#include "sim/win32_sim.h"

namespace
{

constexpr uint32_t kSourcesPerAdapter = 2; // the chip's two display controllers
constexpr DWORD kDmBitsPerPel = 0x00040000, kDmPelsWidth = 0x00080000, kDmPelsHeight = 0x00100000,
                kDmDisplayFrequency = 0x00400000, kDmPosition = 0x00000020,
                kDmDisplayOrientation = 0x00000080;

struct ListedDisplay {
    std::string name;
    int adapter = 0;
    uint32_t source = 0;
    bool primary = false;
    bool attached = false;
};

using Staged = qxdisplay::SourceSetting;
using SourceKey = std::pair<int, uint32_t>; // adapter and source

struct SettingsState {
    std::mutex lock;
    std::vector<ListedDisplay> displays;
    std::map<SourceKey, Staged> staged;   // by adapter and source
    std::map<SourceKey, Staged> registry; // modes kept with CDS_UPDATEREGISTRY
    // Each attached display's place; one never placed by a change stands
    // after the primary and the others not placed, side by side.
    struct Place {
        int32_t x = 0, y = 0;
        bool placed = false;
    };
    std::map<SourceKey, Place> positions;
    // The offered modes of a source, for the VidPN committed when they were read.
    struct Offered {
        uintptr_t vidpn = 0;
        std::vector<Staged> modes;
    };
    std::map<SourceKey, Offered> offered;
};

SettingsState &Settings()
{
    static SettingsState *state = new SettingsState;
    return *state;
}

bool SameName(const char *a, const std::string &b)
{
    if (std::strlen(a) != b.size())
        return false;
    for (size_t i = 0; i < b.size(); i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The listed display a device name (null: the primary) stands for.
bool Resolve(const char *device, ListedDisplay *out)
{
    std::lock_guard<std::mutex> guard(Settings().lock);
    for (const ListedDisplay &d : Settings().displays)
        if (device ? SameName(device, d.name) : d.primary) {
            *out = d;
            return true;
        }
    return false;
}

// The settings of a source as the committed VidPN holds them; false when
// no committed path shows the source.
bool CommittedMode(const ListedDisplay &d, DEVMODEA *mode)
{
    for (const qxdisplay::ActivePath &p : qxdisplay::ActivePaths()) {
        if (p.adapter != d.adapter || p.source != d.source)
            continue;
        mode->dmPelsWidth = p.sourceWidth;
        mode->dmPelsHeight = p.sourceHeight;
        mode->dmBitsPerPel = qxdisplay::BitsPerPixelOf(p.sourceFormat);
        mode->dmDisplayFrequency =
            p.vsyncDenominator ? (p.vsyncNumerator + p.vsyncDenominator / 2) / p.vsyncDenominator : 0;
        mode->dmDisplayOrientation = p.rotation >= 1 && p.rotation <= 4 ? p.rotation - 1 : 0;
        qxdisplay::DisplayPosition(d.adapter, d.source, &mode->dmPositionX, &mode->dmPositionY);
        return true;
    }
    return false;
}

// The modes a source offers, one record per refresh rate, in the miniport's order.
std::vector<Staged> OfferedModes(const ListedDisplay &d)
{
    const uintptr_t vidpn = qxdisplay::CommittedVidPnKey(d.adapter);
    {
        std::lock_guard<std::mutex> guard(Settings().lock);
        auto it = Settings().offered.find({d.adapter, d.source});
        if (it != Settings().offered.end() && it->second.vidpn == vidpn)
            return it->second.modes;
    }
    std::vector<Staged> out;
    for (const qxdisplay::ModeChoice &c : qxdisplay::SourceModes(d.adapter, d.source)) {
        const uint32_t bits = qxdisplay::BitsPerPixelOf(c.format);
        if (!bits)
            continue;
        for (uint32_t hertz : c.refreshRates)
            out.push_back({c.width, c.height, bits, hertz, false, 0, 0});
    }
    std::lock_guard<std::mutex> guard(Settings().lock);
    Settings().offered[{d.adapter, d.source}] = {vidpn, out};
    return out;
}

void StartRecord(DEVMODEA *mode, const ListedDisplay &d)
{
    const WORD size = mode->dmSize, extra = mode->dmDriverExtra;
    std::memset(mode, 0, sizeof *mode);
    mode->dmSize = size;
    mode->dmDriverExtra = extra;
    std::snprintf(reinterpret_cast<char *>(mode->dmDeviceName), sizeof mode->dmDeviceName, "%s",
                  d.name.c_str());
    mode->dmFields = kDmBitsPerPel | kDmPelsWidth | kDmPelsHeight | kDmDisplayFrequency | kDmPosition |
                     kDmDisplayOrientation;
}

bool Enumerate(const char *device, uint32_t modeNumber, void *record, uint32_t, int32_t *result)
{
    ListedDisplay d;
    if (!Resolve(device, &d))
        return false;
    auto *mode = static_cast<DEVMODEA *>(record);
    *result = FALSE;
    if (!mode || mode->dmSize < sizeof(DEVMODEA))
        return true;
    if (modeNumber == ENUM_CURRENT_SETTINGS || modeNumber == ENUM_REGISTRY_SETTINGS) {
        StartRecord(mode, d);
        bool kept = false;
        if (modeNumber == ENUM_REGISTRY_SETTINGS) {
            std::lock_guard<std::mutex> guard(Settings().lock);
            auto it = Settings().registry.find({d.adapter, d.source});
            if ((kept = it != Settings().registry.end())) {
                mode->dmPelsWidth = it->second.width;
                mode->dmPelsHeight = it->second.height;
                mode->dmBitsPerPel = it->second.bitsPerPixel;
                mode->dmDisplayFrequency = it->second.refresh;
                auto place = Settings().positions.find({d.adapter, d.source});
                if (it->second.positioned) {
                    mode->dmPositionX = it->second.x;
                    mode->dmPositionY = it->second.y;
                } else if (place != Settings().positions.end()) {
                    mode->dmPositionX = place->second.x;
                    mode->dmPositionY = place->second.y;
                }
            }
        }
        *result = kept || CommittedMode(d, mode);
        return true;
    }
    const std::vector<Staged> offered = OfferedModes(d);
    if (modeNumber >= offered.size())
        return true;
    StartRecord(mode, d);
    DEVMODEA current = *mode;
    if (CommittedMode(d, &current))
        mode->dmDisplayOrientation = current.dmDisplayOrientation;
    mode->dmPelsWidth = offered[modeNumber].width;
    mode->dmPelsHeight = offered[modeNumber].height;
    mode->dmBitsPerPel = offered[modeNumber].bitsPerPixel;
    mode->dmDisplayFrequency = offered[modeNumber].refresh;
    *result = TRUE;
    return true;
}

// The places of the attached displays: the primary at the origin, those a
// change placed where it put them, the rest side by side after the primary.
void ArrangeDisplays()
{
    const std::vector<qxdisplay::ActivePath> active = qxdisplay::ActivePaths();
    auto widthOf = [&](const ListedDisplay &d) {
        for (const qxdisplay::ActivePath &p : active)
            if (p.adapter == d.adapter && p.source == d.source)
                return int32_t(p.sourceWidth);
        return int32_t(0);
    };
    std::lock_guard<std::mutex> guard(Settings().lock);
    SettingsState &s = Settings();
    int32_t x = 0;
    for (const ListedDisplay &d : s.displays)
        if (d.attached && d.primary) {
            s.positions[{d.adapter, d.source}] = {0, 0, false};
            x = widthOf(d);
        }
    for (const ListedDisplay &d : s.displays) {
        SettingsState::Place &place = s.positions[{d.adapter, d.source}];
        if (!d.attached || d.primary || place.placed)
            continue;
        place = {x, 0, false};
        x += widthOf(d);
    }
}

// Tells the desktop of its displays: the primary's mode, the others at their
// places, then the new mode to its windows.
void PublishDesktop(bool tellWindows)
{
    std::vector<ListedDisplay> displays;
    {
        std::lock_guard<std::mutex> guard(Settings().lock);
        displays = Settings().displays;
    }
    DEVMODEA primary{};
    primary.dmSize = sizeof primary;
    bool primaryShown = false;
    std::vector<simwin32::DesktopDisplay> others;
    for (const ListedDisplay &d : displays) {
        DEVMODEA now{};
        now.dmSize = sizeof now;
        if (!d.attached || !CommittedMode(d, &now))
            continue;
        if (d.primary) {
            primary = now;
            primaryShown = true;
        } else {
            others.push_back({d.name, now.dmPositionX, now.dmPositionY, now.dmPelsWidth, now.dmPelsHeight});
        }
    }
    if (!primaryShown)
        return;
    simwin32::SetOtherDisplays(others);
    simwin32::DisplayMode desktop;
    desktop.width = primary.dmPelsWidth;
    desktop.height = primary.dmPelsHeight;
    desktop.bitsPerPixel = primary.dmBitsPerPel;
    desktop.refreshRate = primary.dmDisplayFrequency;
    desktop.orientation = primary.dmDisplayOrientation;
    simwin32::SetDisplayMode(desktop);
    if (tellWindows)
        simwin32::NotifyDisplayChange(primary.dmBitsPerPel, primary.dmPelsWidth, primary.dmPelsHeight);
}

// Commits every staged mode and tells the desktop. Staged modes go either way.
int32_t CommitStaged()
{
    std::map<SourceKey, Staged> staged;
    {
        std::lock_guard<std::mutex> guard(Settings().lock);
        staged.swap(Settings().staged);
    }
    return staged.empty() ? DISP_CHANGE_SUCCESSFUL : qxdisplay::CommitSettings(staged);
}

bool Change(const char *device, void *record, uint32_t flags, int32_t *result)
{
    auto *mode = static_cast<DEVMODEA *>(record);
    if (!mode) {
        // Null device and mode: the staged modes take effect.
        if (device)
            return false;
        *result = CommitStaged();
        return true;
    }
    ListedDisplay d;
    if (!Resolve(device, &d))
        return false;
    if (mode->dmSize != sizeof(DEVMODEA)) {
        *result = DISP_CHANGE_BADPARAM;
        return true;
    }
    // Fields the record leaves out keep their current values.
    DEVMODEA current{};
    current.dmSize = sizeof current;
    CommittedMode(d, &current);
    Staged wanted;
    wanted.width = mode->dmFields & kDmPelsWidth ? mode->dmPelsWidth : current.dmPelsWidth;
    wanted.height = mode->dmFields & kDmPelsHeight ? mode->dmPelsHeight : current.dmPelsHeight;
    wanted.bitsPerPixel = mode->dmFields & kDmBitsPerPel ? mode->dmBitsPerPel : current.dmBitsPerPel;
    wanted.refresh = mode->dmFields & kDmDisplayFrequency ? mode->dmDisplayFrequency : 0;
    if (wanted.refresh == 1)
        wanted.refresh = 0; // the hardware's default
    // The primary stays at the origin; another display goes where it is asked.
    if ((mode->dmFields & kDmPosition) && !d.primary) {
        wanted.positioned = true;
        wanted.x = mode->dmPositionX;
        wanted.y = mode->dmPositionY;
    }
    bool listed = false;
    for (const Staged &o : OfferedModes(d))
        listed |= o.width == wanted.width && o.height == wanted.height &&
                  o.bitsPerPixel == wanted.bitsPerPixel &&
                  (wanted.refresh == 0 || o.refresh == wanted.refresh);
    if (!listed) {
        *result = DISP_CHANGE_BADMODE;
        return true;
    }
    if (flags & CDS_TEST) {
        *result = DISP_CHANGE_SUCCESSFUL;
        return true;
    }
    {
        std::lock_guard<std::mutex> guard(Settings().lock);
        Settings().staged[{d.adapter, d.source}] = wanted;
        if (flags & CDS_UPDATEREGISTRY)
            Settings().registry[{d.adapter, d.source}] = wanted;
    }
    if (flags & CDS_NORESET) {
        *result = DISP_CHANGE_SUCCESSFUL;
        return true;
    }
    const bool same = !(flags & CDS_RESET) && current.dmPelsWidth == wanted.width &&
                      current.dmPelsHeight == wanted.height && current.dmBitsPerPel == wanted.bitsPerPixel &&
                      (wanted.refresh == 0 || current.dmDisplayFrequency == wanted.refresh) &&
                      (!wanted.positioned ||
                       (current.dmPositionX == wanted.x && current.dmPositionY == wanted.y));
    if (same) {
        // Nothing to set for this one; whatever else was staged goes now.
        std::lock_guard<std::mutex> guard(Settings().lock);
        Settings().staged.erase({d.adapter, d.source});
    }
    *result = CommitStaged();
    return true;
}

const simwin32::DisplaySettingsHooks kHooks = {Enumerate, Change};

// ---- Monitors ----

constexpr const char *kMonitorClass = "{4d36e96e-e325-11ce-bfc1-08002be10318}";

// A monitor's plug-and-play name (three letters and the product code) from
// its EDID; a target without a readable EDID shows the default monitor.
bool PnpName(const std::vector<uint8_t> &edid, char (&out)[16])
{
    static const uint8_t header[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    if (edid.size() < 128 || std::memcmp(edid.data(), header, sizeof header) != 0)
        return false;
    const unsigned maker = edid[8] << 8 | edid[9];
    std::snprintf(out, sizeof out, "%c%c%c%04X", '@' + (maker >> 10 & 31), '@' + (maker >> 5 & 31),
                  '@' + (maker & 31), unsigned(edid[11] << 8 | edid[10]));
    return true;
}

void SetText(HKEY key, const char *name, const std::string &text, DWORD type = REG_SZ)
{
    RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE *>(text.c_str()), DWORD(text.size() + 1));
}

// The monitor of a target, and its record under Enum\DISPLAY as the system
// keeps it ("DeviceDesc" in its resource-reference form).
simwin32::DisplayDevice ListMonitor(const ListedDisplay &d, uint32_t target, size_t index, unsigned *driverNumber)
{
    char pnp[16];
    const bool known = PnpName(qxdisplay::TargetEdid(d.adapter, target), pnp);
    const std::string id = known ? pnp : "Default_Monitor";
    const std::string description = known ? "Generic PnP Monitor" : "Default Monitor";
    char driver[64], instance[64];
    std::snprintf(driver, sizeof driver, "%s\\%04u", kMonitorClass, (*driverNumber)++);
    std::snprintf(instance, sizeof instance, "5&%x&0&UID%u", qxdisplay::AdapterLuid(d.adapter), target);
    simwin32::DisplayDevice monitor;
    monitor.deviceName = d.name + "\\Monitor" + std::to_string(index);
    monitor.deviceString = description;
    monitor.stateFlags = DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED;
    monitor.deviceId = "MONITOR\\" + id + "\\" + driver;
    monitor.deviceKey = std::string("\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\") + driver;
    HKEY key = nullptr;
    const std::string path = "System\\CurrentControlSet\\Enum\\DISPLAY\\" + id + "\\" + instance;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
        SetText(key, "DeviceDesc",
                std::string(known ? "@monitor.inf,%pnpmonitor.devicedesc%;" : "@monitor.inf,%defaultmonitor.devicedesc%;") +
                    description);
        SetText(key, "HardwareID", "MONITOR\\" + id + std::string(1, '\0'), REG_MULTI_SZ);
        SetText(key, "Driver", driver);
        RegCloseKey(key);
    }
    return monitor;
}

} // namespace

namespace qxdisplay
{

int32_t CommitSettings(const std::map<SourceKey, SourceSetting> &settings)
{
    std::map<int, std::map<uint32_t, ModeWish>> byAdapter;
    for (const auto &[where, m] : settings) {
        // The format the offered mode of that depth has.
        uint32_t format = 0;
        for (const ModeChoice &c : SourceModes(where.first, where.second))
            if (!format && c.width == m.width && c.height == m.height && BitsPerPixelOf(c.format) == m.bitsPerPixel)
                format = c.format;
        byAdapter[where.first][where.second] = {m.width, m.height, format, m.refresh};
    }
    {
        std::lock_guard<std::mutex> guard(Settings().lock);
        Settings().offered.clear();
    }
    for (const auto &[adapter, wishes] : byAdapter)
        if (CommitModes(adapter, wishes) < 0)
            return DISP_CHANGE_FAILED;
    {
        std::lock_guard<std::mutex> guard(Settings().lock);
        for (const auto &[where, m] : settings)
            if (m.positioned)
                for (const ListedDisplay &d : Settings().displays)
                    if (d.adapter == where.first && d.source == where.second && !d.primary)
                        Settings().positions[where] = {m.x, m.y, true};
    }
    ArrangeDisplays();
    PublishDesktop(true);
    return DISP_CHANGE_SUCCESSFUL;
}

bool DisplayPosition(int adapter, uint32_t source, int32_t *x, int32_t *y)
{
    std::lock_guard<std::mutex> guard(Settings().lock);
    auto it = Settings().positions.find({adapter, source});
    if (it == Settings().positions.end())
        return false;
    *x = it->second.x;
    *y = it->second.y;
    return true;
}

} // namespace qxdisplay

namespace simwin32
{

void ListAdapterDisplays()
{
    std::vector<DisplayDevice> devices;
    std::vector<std::vector<DisplayDevice>> monitors; // of each device
    std::vector<ListedDisplay> listed;
    const std::vector<qxdisplay::ActivePath> active = qxdisplay::ActivePaths();
    bool primaryTaken = false;
    unsigned driverNumber = 0;
    for (int adapter : qxdisplay::StartedAdapters()) {
        const qxdisplay::AdapterIdentity id = qxdisplay::IdentityOf(adapter);
        char deviceId[128];
        std::snprintf(deviceId, sizeof deviceId, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_%02X", id.vendorId,
                      id.deviceId, id.subsystem, id.revision);
        for (uint32_t source = 0; source < kSourcesPerAdapter; source++) {
            std::vector<uint32_t> targets;
            for (const qxdisplay::ActivePath &p : active)
                if (p.adapter == adapter && p.source == source)
                    targets.push_back(p.target);
            const bool attached = !targets.empty();
            DisplayDevice device;
            device.deviceName = "\\\\.\\DISPLAY" + std::to_string(devices.size() + 1);
            device.deviceString = "Qx";
            device.stateFlags = attached ? DISPLAY_DEVICE_ATTACHED_TO_DESKTOP : 0;
            const bool primary = attached && !primaryTaken;
            if (primary) {
                device.stateFlags |= DISPLAY_DEVICE_PRIMARY_DEVICE;
                primaryTaken = true;
            }
            device.deviceId = deviceId;
            device.deviceKey = id.driverKey;
            device.dc = simd3dkmt::SourceDc(adapter, source);
            const ListedDisplay display{device.deviceName, adapter, source, primary, attached};
            std::vector<DisplayDevice> shown;
            for (uint32_t target : targets)
                shown.push_back(ListMonitor(display, target, shown.size(), &driverNumber));
            monitors.push_back(shown);
            devices.push_back(device);
            listed.push_back(display);
        }
    }
    SetDisplayDevices(devices);
    for (size_t i = 0; i < devices.size(); i++)
        SetDisplayMonitors(devices[i].deviceName, monitors[i]);
    {
        std::lock_guard<std::mutex> guard(Settings().lock);
        Settings().displays = listed;
        Settings().positions.clear();
        Settings().staged.clear();
        Settings().registry.clear();
        Settings().offered.clear();
    }
    SetDisplaySettingsHooks(&kHooks);
    ArrangeDisplays();
    PublishDesktop(false);
}

} // namespace simwin32
