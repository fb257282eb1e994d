// The display settings of the started adapters: their display devices, one
// per VidPN source ("\\.\DISPLAYn" counted across the adapters), the modes
// the miniport's cofunctional enumeration offers (EnumDisplaySettings(Ex)A),
// and mode changes validated, staged and committed in one VidPN commit per
// adapter (ChangeDisplaySettingsExA), after which the desktop's windows learn
// of the new primary mode.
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
};

struct Staged {
    uint32_t width = 0, height = 0, bitsPerPixel = 0, refresh = 0;
};

struct SettingsState {
    std::mutex lock;
    std::vector<ListedDisplay> displays;
    std::map<std::pair<int, uint32_t>, Staged> staged;   // by adapter and source
    std::map<std::pair<int, uint32_t>, Staged> registry; // modes kept with CDS_UPDATEREGISTRY
    // The offered modes of a source, for the VidPN committed when they were read.
    struct Offered {
        uintptr_t vidpn = 0;
        std::vector<Staged> modes;
    };
    std::map<std::pair<int, uint32_t>, Offered> offered;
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
            out.push_back({c.width, c.height, bits, hertz});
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

// Commits every staged mode, one VidPN commit per adapter, and tells the
// desktop of the primary's new mode. Staged modes go either way.
int32_t CommitStaged()
{
    std::map<std::pair<int, uint32_t>, Staged> staged;
    {
        std::lock_guard<std::mutex> guard(Settings().lock);
        staged.swap(Settings().staged);
    }
    if (staged.empty())
        return DISP_CHANGE_SUCCESSFUL;
    std::map<int, std::map<uint32_t, qxdisplay::ModeWish>> byAdapter;
    for (const auto &[where, m] : staged) {
        // The format the offered mode of that depth has.
        ListedDisplay d;
        d.adapter = where.first;
        d.source = where.second;
        uint32_t format = 0;
        for (const qxdisplay::ModeChoice &c : qxdisplay::SourceModes(d.adapter, d.source))
            if (!format && c.width == m.width && c.height == m.height &&
                qxdisplay::BitsPerPixelOf(c.format) == m.bitsPerPixel)
                format = c.format;
        byAdapter[where.first][where.second] = {m.width, m.height, format, m.refresh};
    }
    {
        std::lock_guard<std::mutex> guard(Settings().lock);
        Settings().offered.clear();
    }
    for (const auto &[adapter, wishes] : byAdapter)
        if (qxdisplay::CommitModes(adapter, wishes) < 0)
            return DISP_CHANGE_FAILED;
    ListedDisplay primary;
    DEVMODEA now{};
    now.dmSize = sizeof now;
    if (Resolve(nullptr, &primary) && CommittedMode(primary, &now)) {
        simwin32::DisplayMode desktop;
        desktop.width = now.dmPelsWidth;
        desktop.height = now.dmPelsHeight;
        desktop.bitsPerPixel = now.dmBitsPerPel;
        desktop.refreshRate = now.dmDisplayFrequency;
        desktop.orientation = now.dmDisplayOrientation;
        simwin32::SetDisplayMode(desktop);
        simwin32::NotifyDisplayChange(now.dmBitsPerPel, now.dmPelsWidth, now.dmPelsHeight);
    }
    return DISP_CHANGE_SUCCESSFUL;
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
                      (wanted.refresh == 0 || current.dmDisplayFrequency == wanted.refresh);
    if (same) {
        // Nothing to set for this one; whatever else was staged goes now.
        std::lock_guard<std::mutex> guard(Settings().lock);
        Settings().staged.erase({d.adapter, d.source});
    }
    *result = CommitStaged();
    return true;
}

const simwin32::DisplaySettingsHooks kHooks = {Enumerate, Change};

} // namespace

namespace simwin32
{

void ListAdapterDisplays()
{
    std::vector<DisplayDevice> devices;
    std::vector<ListedDisplay> listed;
    const std::vector<qxdisplay::ActivePath> active = qxdisplay::ActivePaths();
    bool primaryTaken = false;
    for (int adapter : qxdisplay::StartedAdapters()) {
        const qxdisplay::AdapterIdentity id = qxdisplay::IdentityOf(adapter);
        char deviceId[128];
        std::snprintf(deviceId, sizeof deviceId, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_%02X", id.vendorId,
                      id.deviceId, id.subsystem, id.revision);
        for (uint32_t source = 0; source < kSourcesPerAdapter; source++) {
            bool attached = false;
            for (const qxdisplay::ActivePath &p : active)
                attached |= p.adapter == adapter && p.source == source;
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
            // Only source 0 opens through a display DC.
            device.dc = source == 0 ? simd3dkmt::DisplayDc(adapter) : nullptr;
            devices.push_back(device);
            listed.push_back({device.deviceName, adapter, source, primary});
        }
    }
    SetDisplayDevices(devices);
    {
        std::lock_guard<std::mutex> guard(Settings().lock);
        Settings().displays = listed;
        Settings().staged.clear();
        Settings().registry.clear();
        Settings().offered.clear();
    }
    SetDisplaySettingsHooks(&kHooks);
}

} // namespace simwin32
