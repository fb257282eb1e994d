// The display configuration over the committed VidPNs (displayconfig.h).
// One source mode per VidPN source and one target mode per target, each
// path's target mode before its source's; a source shown on two targets
// gives two paths and three modes.
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "active_paths.h"
#include "displayconfig.h"
#include "sim/d3dkmt_sim.h"
#include "sim/win32_sim.h"

namespace
{

// Answers the Win32 display configuration calls from the paths that qxdisplay reports. The size
// and query calls each rebuild the layout through ActiveLayout, so it can change between them.
// SetDisplayConfig records its arguments first and, when asked to apply a supplied configuration,
// turns the arrays into source settings for CommitSettings. Device names come from GDI devices for
// sources, and from preset names or the EDID for targets. ConfigState holds recorded calls and
// test overrides; its lock is released before a layout is built or settings are committed.
constexpr LONG kBadConfiguration = 1610; // ERROR_BAD_CONFIGURATION

struct ConfigState {
    std::mutex lock;
    std::vector<simwin32::DisplayConfigCall> calls;
    // Any other value makes SetDisplayConfig return it after recording the call, with nothing
    // applied.
    LONG setResult = ERROR_SUCCESS;
    // The adapter is not part of the key, so one name serves that target id on every adapter.
    std::map<uint32_t, std::string> monitorNames; // by target id
    bool sizesSet = false;                        // buffer sizes answered in the layout's place
    UINT32 paths = 0, modes = 0;
};

ConfigState &Config()
{
    static ConfigState *state = new ConfigState;
    return *state;
}

LUID LuidOf(int adapter)
{
    // The high part stays 0. SameLuid compares both halves, so a LUID with anything in its high
    // part matches no adapter.
    LUID luid{};
    luid.LowPart = qxdisplay::AdapterLuid(adapter);
    return luid;
}

bool SameLuid(const LUID &a, const LUID &b)
{
    return a.LowPart == b.LowPart && a.HighPart == b.HighPart;
}

// Paths refer to modes by position in the modes vector, so modes must not be reordered or removed
// once a path points at them.
struct Layout {
    std::vector<DISPLAYCONFIG_PATH_INFO> paths;
    std::vector<DISPLAYCONFIG_MODE_INFO> modes;
};

Layout ActiveLayout()
{
    Layout layout;
    // Map an adapter and id to an index in layout.modes. The adapter belongs to the key because
    // two adapters can use the same ids.
    std::map<std::pair<int, uint32_t>, uint32_t> sourceModes, targetModes;
    for (const qxdisplay::ActivePath &a : qxdisplay::ActivePaths()) {
        // With source 0 on targets 1 and 2, the first path adds its target mode at index 0 and the
        // source mode at 1; the second adds its target mode at 2 and points back to source mode 1.
        auto target = targetModes.find({a.adapter, a.target});
        if (target == targetModes.end()) {
            DISPLAYCONFIG_MODE_INFO mode{};
            mode.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_TARGET;
            mode.id = a.target;
            mode.adapterId = LuidOf(a.adapter);
            DISPLAYCONFIG_VIDEO_SIGNAL_INFO &signal = mode.targetMode.targetVideoSignalInfo;
            signal.pixelRate = a.pixelRate;
            signal.vSyncFreq = {a.vsyncNumerator, a.vsyncDenominator};
            signal.activeSize = {a.targetWidth, a.targetHeight};
            signal.totalSize = {a.targetTotalWidth, a.targetTotalHeight};
            signal.scanLineOrdering = a.scanLineOrdering;
            // The size is read before the push, so it is the index the mode is about to take.
            target = targetModes.emplace(std::make_pair(a.adapter, a.target), uint32_t(layout.modes.size())).first;
            layout.modes.push_back(mode);
        }
        auto source = sourceModes.find({a.adapter, a.source});
        if (source == sourceModes.end()) {
            DISPLAYCONFIG_MODE_INFO mode{};
            mode.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE;
            mode.id = a.source;
            mode.adapterId = LuidOf(a.adapter);
            mode.sourceMode.width = a.sourceWidth;
            mode.sourceMode.height = a.sourceHeight;
            const uint32_t bits = qxdisplay::BitsPerPixelOf(a.sourceFormat);
            // 32 bits give 4 and 16 give 2; a format of unknown size is taken as 4.
            // SetDisplayConfig multiplies by 8 to get back to bits.
            mode.sourceMode.pixelFormat = bits ? bits / 8 : 4; // bytes a pixel
            qxdisplay::DisplayPosition(a.adapter, a.source, &mode.sourceMode.position.x, &mode.sourceMode.position.y);
            source = sourceModes.emplace(std::make_pair(a.adapter, a.source), uint32_t(layout.modes.size())).first;
            layout.modes.push_back(mode);
        }
        DISPLAYCONFIG_PATH_INFO path{};
        path.sourceInfo.adapterId = LuidOf(a.adapter);
        path.sourceInfo.id = a.source;
        path.sourceInfo.modeInfoIdx = source->second;
        path.targetInfo.adapterId = LuidOf(a.adapter);
        path.targetInfo.id = a.target;
        path.targetInfo.modeInfoIdx = target->second;
        path.targetInfo.rotation = a.rotation;
        path.targetInfo.scaling = 1;
        path.targetInfo.refreshRate = {a.vsyncNumerator, a.vsyncDenominator};
        path.targetInfo.scanLineOrdering = a.scanLineOrdering;
        path.targetInfo.targetAvailable = TRUE;
        // Every path in the layout comes from a committed VidPN, so each is marked active.
        path.flags = DISPLAYCONFIG_PATH_ACTIVE;
        layout.paths.push_back(path);
    }
    return layout;
}

// The GDI name of an adapter's source: the display device whose DC opens
// that source; without one, the device that opens source 0 names it and
// further sources count on from its number.
bool SourceName(const LUID &adapter, uint32_t source, std::string *name)
{
    for (int index = 0; index < 64; index++) {
        if (!SameLuid(LuidOf(index), adapter))
            continue;
        std::string first;
        DISPLAY_DEVICEA device{};
        device.cb = sizeof device;
        for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &device, 0); i++) {
            // The DC is opened only to learn which source the device stands for. After DeleteDC
            // its value is compared but no longer used for drawing.
            HDC dc = CreateDCA(device.DeviceName, device.DeviceName, nullptr, nullptr);
            if (dc)
                DeleteDC(dc);
            if (dc && dc == simd3dkmt::SourceDc(index, source)) {
                *name = device.DeviceName;
                return true;
            }
            // Remembers only the first device that opens source 0; it is needed when no device
            // matches the source directly.
            if (dc && dc == simd3dkmt::DisplayDc(index) && first.empty())
                first = device.DeviceName;
        }
        // With no device for source 0 either, there is no name to count on from.
        if (first.empty())
            return false;
        size_t digits = first.size();
        while (digits > 0 && first[digits - 1] >= '0' && first[digits - 1] <= '9')
            digits--;
        // If the name ends in DISPLAY3, source 1 becomes DISPLAY4 and source 2 DISPLAY5. A name
        // without trailing digits counts as number 1.
        const int number = digits < first.size() ? std::atoi(first.c_str() + digits) : 1;
        *name = first.substr(0, digits) + std::to_string(number + int(source));
        return true;
    }
    return false;
}

// The monitor-name descriptor of an EDID's base block, without its line
// end and trailing blanks; empty when it has none.
std::string EdidMonitorName(const std::vector<uint8_t> &edid)
{
    // The base block is 128 bytes; anything shorter is treated as having no name.
    if (edid.size() < 128)
        return {};
    // Visits the four 18-byte descriptors at 54, 72, 90 and 108. The last one ends at 126, just
    // before the extension count and the checksum.
    for (size_t d = 54; d + 18 <= 126; d += 18) {
        // A detailed timing starts with a pixel clock that is not zero, so two zero bytes mark a
        // display descriptor; 0xFC is the tag for the monitor name.
        if (edid[d] || edid[d + 1] || edid[d + 3] != 0xFC)
            continue;
        // The text fills the 13 bytes left in the descriptor. A name that uses them all has no
        // line end and is kept whole.
        std::string name(reinterpret_cast<const char *>(&edid[d + 5]), 13);
        const size_t end = name.find('\n');
        if (end != std::string::npos)
            name.resize(end);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        return name;
    }
    return {};
}

void Widen(WCHAR *out, size_t capacity, const std::string &text)
{
    size_t n = 0;
    // Leaves room for the closing zero: a capacity of 32 takes at most 31 characters, and longer
    // text is cut. The capacity must be at least 1. Going through unsigned char keeps byte 0xE9 as
    // 0x00E9 instead of sign-extending it.
    for (; n < text.size() && n + 1 < capacity; n++)
        out[n] = static_cast<unsigned char>(text[n]);
    out[n] = 0;
}

} // namespace

extern "C" {

DISPLAYCONFIG_API LONG WINAPI GetDisplayConfigBufferSizes(UINT32 flags, UINT32 *numPathArrayElements,
                                                          UINT32 *numModeInfoArrayElements)
{
    if (!numPathArrayElements || !numModeInfoArrayElements || !(flags & (QDC_ONLY_ACTIVE_PATHS | QDC_ALL_PATHS)))
        return ERROR_INVALID_PARAMETER;
    {
        ConfigState &s = Config();
        std::lock_guard<std::mutex> guard(s.lock);
        // QueryDisplayConfig does not look at these sizes but checks against the real layout, so a
        // preset that is too small leads the caller to ERROR_INSUFFICIENT_BUFFER there.
        if (s.sizesSet) {
            *numPathArrayElements = s.paths;
            *numModeInfoArrayElements = s.modes;
            return ERROR_SUCCESS;
        }
    }
    const Layout layout = ActiveLayout();
    *numPathArrayElements = UINT32(layout.paths.size());
    *numModeInfoArrayElements = UINT32(layout.modes.size());
    return ERROR_SUCCESS;
}

DISPLAYCONFIG_API LONG WINAPI QueryDisplayConfig(UINT32 flags, UINT32 *numPathArrayElements,
                                                 DISPLAYCONFIG_PATH_INFO *pathArray, UINT32 *numModeInfoArrayElements,
                                                 DISPLAYCONFIG_MODE_INFO *modeInfoArray, UINT32 *currentTopologyId)
{
    // The topology pointer must be given exactly when QDC_DATABASE_CURRENT is set; either one
    // without the other is refused.
    if (!numPathArrayElements || !numModeInfoArrayElements || !pathArray || !modeInfoArray ||
        !(flags & (QDC_ONLY_ACTIVE_PATHS | QDC_ALL_PATHS | QDC_DATABASE_CURRENT)) ||
        ((flags & QDC_DATABASE_CURRENT) != 0) != (currentTopologyId != nullptr))
        return ERROR_INVALID_PARAMETER;
    const Layout layout = ActiveLayout();
    // The layout may have grown since the sizes were asked for. Nothing is written in that case,
    // and the caller's counts stay as they were.
    if (*numPathArrayElements < layout.paths.size() || *numModeInfoArrayElements < layout.modes.size())
        return ERROR_INSUFFICIENT_BUFFER;
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!layout.paths.empty())
        std::memcpy(pathArray, layout.paths.data(), layout.paths.size() * sizeof(DISPLAYCONFIG_PATH_INFO));
    if (!layout.modes.empty())
        std::memcpy(modeInfoArray, layout.modes.data(), layout.modes.size() * sizeof(DISPLAYCONFIG_MODE_INFO));
    *numPathArrayElements = UINT32(layout.paths.size());
    *numModeInfoArrayElements = UINT32(layout.modes.size());
    if (currentTopologyId)
        *currentTopologyId = layout.paths.size() > 1 ? 4 /* extend */ : 1 /* internal */;
    return ERROR_SUCCESS;
}

DISPLAYCONFIG_API LONG WINAPI SetDisplayConfig(UINT32 numPathArrayElements, DISPLAYCONFIG_PATH_INFO *pathArray,
                                               UINT32 numModeInfoArrayElements, DISPLAYCONFIG_MODE_INFO *modeInfoArray,
                                               UINT32 flags)
{
    if ((numPathArrayElements && !pathArray) || (numModeInfoArrayElements && !modeInfoArray) ||
        numPathArrayElements > 64 || numModeInfoArrayElements > 128)
        return ERROR_INVALID_PARAMETER;
    // The arrays are copied as raw bytes, so the record stays readable after the caller frees
    // them.
    simwin32::DisplayConfigCall call;
    call.flags = flags;
    if (numPathArrayElements)
        call.paths.assign(reinterpret_cast<const uint8_t *>(pathArray),
                          reinterpret_cast<const uint8_t *>(pathArray + numPathArrayElements));
    if (numModeInfoArrayElements)
        call.modes.assign(reinterpret_cast<const uint8_t *>(modeInfoArray),
                          reinterpret_cast<const uint8_t *>(modeInfoArray + numModeInfoArrayElements));
    LONG result;
    {
        ConfigState &s = Config();
        std::lock_guard<std::mutex> guard(s.lock);
        // Recorded before the result is looked at, so calls that are refused by a preset result or
        // only validate are listed too. Calls rejected by the argument check above are not.
        s.calls.push_back(call);
        result = s.setResult;
    }
    // Without SDC_APPLY the preset result is the whole answer and nothing is committed.
    if (result != ERROR_SUCCESS || !(flags & SDC_APPLY))
        return result;
    if (!(flags & SDC_USE_SUPPLIED_DISPLAY_CONFIG))
        return ERROR_SUCCESS; // the configuration as it stands is applied again
    // Each path's source mode, with its target's refresh rate, is committed
    // on its adapter; the source's place goes to the desktop.
    std::map<std::pair<int, uint32_t>, qxdisplay::SourceSetting> settings;
    for (UINT32 i = 0; i < numPathArrayElements; i++) {
        const DISPLAYCONFIG_PATH_INFO &path = pathArray[i];
        const UINT32 s = path.sourceInfo.modeInfoIdx, t = path.targetInfo.modeInfoIdx;
        // The source index must lie in the array and name a source mode. The target index may lie
        // beyond it, as the invalid-index marker does, and then no refresh rate is asked for. A
        // bad path returns before CommitSettings, so none of the paths take effect.
        if (s >= numModeInfoArrayElements || modeInfoArray[s].infoType != DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE ||
            (t < numModeInfoArrayElements && modeInfoArray[t].infoType != DISPLAYCONFIG_MODE_INFO_TYPE_TARGET))
            return ERROR_INVALID_PARAMETER;
        int adapter = -1;
        // Only started adapters are candidates, so a LUID of a stopped one is refused below.
        for (int index : qxdisplay::StartedAdapters())
            if (SameLuid(LuidOf(index), path.sourceInfo.adapterId))
                adapter = index;
        if (adapter < 0)
            return ERROR_INVALID_PARAMETER;
        const DISPLAYCONFIG_SOURCE_MODE &source = modeInfoArray[s].sourceMode;
        qxdisplay::SourceSetting setting;
        setting.width = source.width;
        setting.height = source.height;
        setting.bitsPerPixel = source.pixelFormat * 8;
        if (t < numModeInfoArrayElements) {
            const DISPLAYCONFIG_RATIONAL &rate = modeInfoArray[t].targetMode.targetVideoSignalInfo.vSyncFreq;
            // Rounds to the nearest hertz: 60000/1001 gives (60000 + 500) / 1001 = 60. A zero
            // denominator gives 0 instead of a division by zero.
            setting.refresh = rate.Denominator ? (rate.Numerator + rate.Denominator / 2) / rate.Denominator : 0;
        }
        setting.positioned = true;
        setting.x = source.position.x;
        setting.y = source.position.y;
        // Two paths from one source share this key, so the later path's setting, refresh rate
        // included, replaces the earlier one.
        settings[{adapter, path.sourceInfo.id}] = setting;
    }
    // Every failure of the commit is reported as the same error, whichever DISP_CHANGE code it
    // was.
    return qxdisplay::CommitSettings(settings) == DISP_CHANGE_SUCCESSFUL ? ERROR_SUCCESS : kBadConfiguration;
}

DISPLAYCONFIG_API LONG WINAPI DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER *request)
{
    if (request == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (request->type == DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME) {
        // The header is the start of a larger structure chosen by its type. The size must match
        // exactly before the request is cast and written past the header.
        if (request->size != sizeof(DISPLAYCONFIG_SOURCE_DEVICE_NAME))
            return ERROR_INVALID_PARAMETER;
        std::string name;
        if (!SourceName(request->adapterId, request->id, &name))
            return ERROR_INVALID_PARAMETER;
        auto *reply = reinterpret_cast<DISPLAYCONFIG_SOURCE_DEVICE_NAME *>(request);
        Widen(reply->viewGdiDeviceName, 32, name);
        return ERROR_SUCCESS;
    }
    if (request->type == DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME) {
        if (request->size != sizeof(DISPLAYCONFIG_TARGET_DEVICE_NAME))
            return ERROR_INVALID_PARAMETER;
        auto *reply = reinterpret_cast<DISPLAYCONFIG_TARGET_DEVICE_NAME *>(request);
        // The header is left alone because its adapter and target id are still needed for the
        // lookups below.
        std::memset(reinterpret_cast<uint8_t *>(reply) + sizeof reply->header, 0,
                    sizeof *reply - sizeof reply->header);
        std::string name;
        {
            ConfigState &s = Config();
            std::lock_guard<std::mutex> guard(s.lock);
            // A name set through SetMonitorFriendlyName goes before the EDID, which is read only
            // while the name is still empty.
            auto it = s.monitorNames.find(request->id);
            if (it != s.monitorNames.end())
                name = it->second;
        }
        for (int index : qxdisplay::StartedAdapters())
            if (name.empty() && SameLuid(LuidOf(index), request->adapterId))
                name = EdidMonitorName(qxdisplay::TargetEdid(index, request->id));
        // A target without a name still succeeds, with its flags and name left at zero.
        if (!name.empty()) {
            reply->flags = 1; // friendlyNameFromEdid
            Widen(reply->monitorFriendlyDeviceName, 64, name);
        }
        return ERROR_SUCCESS;
    }
    return ERROR_INVALID_PARAMETER;
}

DISPLAYCONFIG_API LONG WINAPI DisplayConfigSetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER *setPacket)
{
    // Any packet is refused, whatever its type; only a null one counts as a bad argument.
    return setPacket ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER;
}

} // extern "C"

namespace simwin32
{

std::vector<DisplayConfigCall> DisplayConfigCalls()
{
    std::lock_guard<std::mutex> guard(Config().lock);
    // The copy is made while the lock is held, so the caller can walk it as further calls are
    // recorded.
    return Config().calls;
}

void SetDisplayConfigResult(int32_t result)
{
    std::lock_guard<std::mutex> guard(Config().lock);
    Config().setResult = result;
}

void SetDisplayConfigSizes(uint32_t paths, uint32_t modes)
{
    std::lock_guard<std::mutex> guard(Config().lock);
    // The sizes stay in force until ResetDisplayConfig. A separate flag is needed because 0 paths
    // and 0 modes are an answer too.
    Config().sizesSet = true;
    Config().paths = paths;
    Config().modes = modes;
}

void SetMonitorFriendlyName(uint32_t target, const std::string &name)
{
    std::lock_guard<std::mutex> guard(Config().lock);
    // An empty name has the same effect as none: the EDID is asked instead.
    Config().monitorNames[target] = name;
}

void ResetDisplayConfig()
{
    std::lock_guard<std::mutex> guard(Config().lock);
    Config().calls.clear();
    Config().setResult = ERROR_SUCCESS;
    Config().monitorNames.clear();
    // The stored sizes keep their old values but are not read while this flag is off.
    Config().sizesSet = false;
}

} // namespace simwin32
