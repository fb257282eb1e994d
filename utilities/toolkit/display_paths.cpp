// Windows 7's display configuration as the escape channel uses it: the
// user32 functions resolved by name, the active paths with their GDI or
// monitor names, the outputs and rotation read from paths, and the repair
// of a VidPN refusal through SetDisplayConfig. Buffers hold at most 8
// paths and 16 modes: more is refused before anything is written.
#include <cstring>
#include <vector>

#include "escape_state.h"
#include "system.h"

namespace
{

// Wraps the display configuration functions whose pointers live in Channel(); a wrapper answers
// ERROR_NOT_SUPPORTED while its pointer is missing, so ResolveDisplayConfigFunctions has to run
// before the others can give data. QueryActiveDisplayPaths is the common reader that sizes,
// queries and names the paths; the connected-output and rotation functions pick from its result
// the path whose GDI name equals the escape device. RepairWithDisplayConfig queries for itself,
// patches mode entries where needed and hands the whole configuration back to the system.
constexpr UINT32 kMaxPaths = 8, kMaxModes = 16;
constexpr uint32_t kSelectTargets = 173;

LONG ThinBufferSizes(UINT32 flags, UINT32 *paths, UINT32 *modes)
{
    auto fn = qxescape::Channel().getBufferSizes;
    return fn ? fn(flags, paths, modes) : ERROR_NOT_SUPPORTED;
}

LONG ThinQuery(UINT32 flags, UINT32 *paths, DISPLAYCONFIG_PATH_INFO *pathArray, UINT32 *modes,
               DISPLAYCONFIG_MODE_INFO *modeArray, UINT32 *topology)
{
    auto fn = qxescape::Channel().queryDisplayConfig;
    return fn ? fn(flags, paths, pathArray, modes, modeArray, topology) : ERROR_NOT_SUPPORTED;
}

LONG ThinSet(UINT32 paths, DISPLAYCONFIG_PATH_INFO *pathArray, UINT32 modes, DISPLAYCONFIG_MODE_INFO *modeArray,
             UINT32 flags)
{
    auto fn = qxescape::Channel().setDisplayConfig;
    return fn ? fn(paths, pathArray, modes, modeArray, flags) : ERROR_NOT_SUPPORTED;
}

LONG ThinGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER *request)
{
    auto fn = qxescape::Channel().getDeviceInfo;
    return fn ? fn(request) : ERROR_NOT_SUPPORTED;
}

bool SizesWithinLimits(UINT32 *paths, UINT32 *modes)
{
    return ThinBufferSizes(QDC_ONLY_ACTIVE_PATHS, paths, modes) == ERROR_SUCCESS && *paths <= kMaxPaths &&
           *modes <= kMaxModes;
}

// The wide name as ANSI text, bounded by the output.
void Narrow(char *out, size_t size, const WCHAR *wide, size_t capacity)
{
    // The name may fill its array without a terminator, so the scan stops at capacity and a
    // terminated copy is converted.
    size_t n = 0;
    while (n < capacity && wide[n])
        n++;
    std::vector<WCHAR> copy(wide, wide + n);
    copy.push_back(0);
    // Zero means failure, for example an output that is too small, and leaves an empty text. size
    // must be at least 1 for the terminator below.
    if (WideCharToMultiByte(CP_ACP, 0, copy.data(), -1, out, static_cast<int>(size), nullptr, nullptr) == 0)
        out[0] = 0;
    out[size - 1] = 0;
}

// Entry i of names belongs to entry i of paths. The arrays start uninitialised: read them only
// after ReadActivePaths has succeeded, and only up to the counts.
struct ActivePaths {
    UINT32 pathCount = 0, modeCount = 0;
    DISPLAYCONFIG_PATH_INFO paths[kMaxPaths];
    DISPLAYCONFIG_MODE_INFO modes[kMaxModes];
    char names[kMaxPaths][QX_DEVICE_NAME];
};

bool ReadActivePaths(ActivePaths *active)
{
    return QueryActiveDisplayPaths(QDC_ONLY_ACTIVE_PATHS, &active->pathCount, active->paths, &active->modeCount,
                                   active->modes, nullptr, QX_PATH_NAME_SOURCE, active->names) == ERROR_SUCCESS;
}

// The first active path shown on the escape device.
const DISPLAYCONFIG_PATH_INFO *EscapeDevicePath(const ActivePaths &active)
{
    char device[QX_DEVICE_NAME];
    GetEscapeDevice(device);
    // A path whose name could not be read has an empty text here. The first match wins.
    for (UINT32 i = 0; i < active.pathCount; i++)
        if (StrCompareNoCase(active.names[i], device) == 0)
            return &active.paths[i];
    return nullptr;
}

} // namespace

namespace qxescape
{

bool ResolveDisplayConfigFunctions()
{
    EscapeState &s = Channel();
    HMODULE user32 = LoadLibraryA("user32.dll");
    if (user32 == nullptr)
        return false;
    ProcAs(user32, "GetDisplayConfigBufferSizes", &s.getBufferSizes);
    ProcAs(user32, "QueryDisplayConfig", &s.queryDisplayConfig);
    ProcAs(user32, "SetDisplayConfig", &s.setDisplayConfig);
    ProcAs(user32, "DisplayConfigGetDeviceInfo", &s.getDeviceInfo);
    ProcAs(user32, "DisplayConfigSetDeviceInfo", &s.setDeviceInfo);
    FreeLibrary(user32); // the program's imports keep it loaded
    // All five pointers and the kernel functions are needed. A failure here or below leaves the
    // pointers already found in Channel().
    if (!s.getBufferSizes || !s.queryDisplayConfig || !s.setDisplayConfig || !s.getDeviceInfo || !s.setDeviceInfo ||
        !ResolveKernelThunks(true))
        return false;
    // A trial query: the functions can exist and still fail, or report more entries than fit, and
    // both count as unavailable.
    UINT32 paths = 0, modes = 0;
    if (!SizesWithinLimits(&paths, &modes))
        return false;
    DISPLAYCONFIG_PATH_INFO pathArray[kMaxPaths];
    DISPLAYCONFIG_MODE_INFO modeArray[kMaxModes];
    return ThinQuery(QDC_ONLY_ACTIVE_PATHS, &paths, pathArray, &modes, modeArray, nullptr) == ERROR_SUCCESS;
}

// Works out the wanted outputs, sends them with SendOutputConfig, reads the active configuration
// afresh and applies it, with new mode sizes if the status asks for them. True means that the
// final SetDisplayConfig succeeded; an exit after SendOutputConfig does not undo what was sent.
bool RepairWithDisplayConfig(int escapeCode, int inputSize, const void *input)
{
    uint32_t code = 0, active = 0, add = 0;
    if (!ComputeViewChange(&code, &active, &add))
        return false;
    // Which pair of mode entries (target, then source) takes the new mode.
    unsigned first = 2;
    UINT32 flags = SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_APPLY | SDC_NO_OPTIMIZATION | SDC_SAVE_TO_DATABASE;
    // Short input leaves the missing words zero: 4 to 7 bytes fill just words[0], fewer fill none.
    uint32_t words[2] = {};
    if (input && inputSize >= 4)
        std::memcpy(words, input, inputSize >= 8 ? 8 : 4);
    if (uint32_t(escapeCode) == QX_ESCAPE_UTILITY && words[0] == kSelectTargets) {
        if (inputSize < 8)
            return false;
        // The second word must equal one of the two masks: active selects mode entries 0 and 1,
        // add keeps 2 and 3, and other values are refused before anything is sent.
        if (words[1] == active)
            first = 0;
        else if (words[1] != add)
            return false;
        // This request forces the modes to be enumerated anew and, unlike the flags above, does
        // not save the result to the database.
        flags = SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_APPLY | SDC_FORCE_MODE_ENUMERATION;
    }
    OutputConfigRecord record;
    const uint32_t layout = BuildOutputConfigRecord(&record, code, active, add);
    DEVMODEA mode{};
    uint32_t status = 0;
    if (SendOutputConfig(active, &mode, &record, &status) == 0)
        return false;
    // Read after sending, because the record may have changed the configuration that the patch
    // starts from.
    UINT32 paths = 0, modes = 0;
    if (!SizesWithinLimits(&paths, &modes))
        return false;
    DISPLAYCONFIG_PATH_INFO pathArray[kMaxPaths];
    DISPLAYCONFIG_MODE_INFO modeArray[kMaxModes];
    if (ThinQuery(QDC_ONLY_ACTIVE_PATHS, &paths, pathArray, &modes, modeArray, nullptr) != ERROR_SUCCESS ||
        paths > kMaxPaths || modes > kMaxModes)
        return false;
    // Without this bit the configuration goes back just as it was read.
    if (status & 2) {
        // A pair the configuration does not have, or not as a target mode
        // then a source mode, cannot be patched.
        if (first + 1 >= modes || (first == 0 && layout == 3 && modes < 4) ||
            modeArray[first].infoType != DISPLAYCONFIG_MODE_INFO_TYPE_TARGET ||
            modeArray[first + 1].infoType != DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE ||
            (first == 0 && layout == 3 && modeArray[3].infoType != DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE))
            return false;
        DISPLAYCONFIG_VIDEO_SIGNAL_INFO &signal = modeArray[first].targetMode.targetVideoSignalInfo;
        signal.activeSize = {mode.dmPelsWidth, mode.dmPelsHeight};
        // The denominator stays and scales the rate: 60 Hz over 1001 gives 60060 / 1001.
        signal.vSyncFreq.Numerator = signal.vSyncFreq.Denominator * mode.dmDisplayFrequency;
        DISPLAYCONFIG_SOURCE_MODE &source = modeArray[first + 1].sourceMode;
        source.width = mode.dmPelsWidth;
        source.height = mode.dmPelsHeight;
        // The pixel format values for 8 to 32 bits equal the bytes per pixel, so 32 bits give 4.
        source.pixelFormat = mode.dmBitsPerPel / 8;
        // The second source starts at the right edge of the resized first one, x = 1920 for a
        // width of 1920; left where it was, the two could overlap or come apart.
        if (first == 0 && layout == 3)
            modeArray[3].sourceMode.position.x = LONG(mode.dmPelsWidth);
    }
    return ThinSet(paths, pathArray, modes, modeArray, flags) == ERROR_SUCCESS;
}

} // namespace qxescape

using namespace qxescape;

// paths must hold 8 entries, modes 16, and names one for each path returned. The two counts are
// written on success alone, with the numbers the query itself reported.
LONG QueryActiveDisplayPaths(UINT32 flags, UINT32 *pathCount, DISPLAYCONFIG_PATH_INFO *paths, UINT32 *modeCount,
                             DISPLAYCONFIG_MODE_INFO *modes, UINT32 *topology, int nameKind,
                             char (*names)[QX_DEVICE_NAME])
{
    if (pathCount == nullptr || modeCount == nullptr || paths == nullptr || modes == nullptr)
        return ERROR_INVALID_PARAMETER;
    UINT32 np = 0, nm = 0;
    LONG status = ThinBufferSizes(flags, &np, &nm);
    if (status != ERROR_SUCCESS)
        return status;
    if (np > kMaxPaths || nm > kMaxModes)
        return ERROR_INVALID_PARAMETER;
    status = ThinQuery(flags, &np, paths, &nm, modes, topology);
    if (status != ERROR_SUCCESS)
        return status;
    *pathCount = np;
    *modeCount = nm;
    if (names)
        for (UINT32 i = 0; i < np; i++) {
            // Emptied first, so a failed lookup or another nameKind yields an empty name without
            // failing the call.
            names[i][0] = 0;
            if (nameKind == QX_PATH_NAME_SOURCE)
                GetSourceGdiName(names[i], QX_DEVICE_NAME, paths[i].sourceInfo);
            else if (nameKind == QX_PATH_NAME_MONITOR)
                GetTargetFriendlyName(names[i], QX_DEVICE_NAME, 0, paths[i].targetInfo);
        }
    return ERROR_SUCCESS;
}

namespace
{

// Asks one device-info record and hands its wide name back as ANSI text.
template <typename Record>
LONG DeviceInfoName(char *text, size_t size, UINT32 type, const LUID &adapter, UINT32 id, Record *request,
                    const WCHAR *name, size_t capacity)
{
    // Cleared before the arguments are judged, so a failure leaves an empty text wherever there is
    // room for one.
    if (text && size)
        text[0] = 0;
    if (text == nullptr || size <= 31)
        return ERROR_INVALID_PARAMETER;
    // The system tells the request kinds apart by type and size. name points into this same
    // record, so it holds the answer only after the call below.
    request->header.type = type;
    request->header.size = sizeof *request;
    request->header.adapterId = adapter;
    request->header.id = id;
    const LONG status = ThinGetDeviceInfo(&request->header);
    if (status == ERROR_SUCCESS)
        Narrow(text, size, name, capacity);
    return status;
}

} // namespace

LONG GetSourceGdiName(char *text, size_t size, const DISPLAYCONFIG_PATH_SOURCE_INFO &source)
{
    DISPLAYCONFIG_SOURCE_DEVICE_NAME request{};
    // The last argument is the length of the name array and bounds the scan when the terminator is
    // missing.
    return DeviceInfoName(text, size, DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME, source.adapterId, source.id, &request,
                          request.viewGdiDeviceName, 32);
}

LONG GetTargetFriendlyName(char *text, size_t size, int, const DISPLAYCONFIG_PATH_TARGET_INFO &target)
{
    DISPLAYCONFIG_TARGET_DEVICE_NAME request{};
    return DeviceInfoName(text, size, DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME, target.adapterId, target.id,
                          &request, request.monitorFriendlyDeviceName, 64);
}

namespace
{

// The active paths and the one showing the escape device (null without).
const DISPLAYCONFIG_PATH_INFO *ReadShownPath(ActivePaths *active)
{
    return ReadActivePaths(active) ? EscapeDevicePath(*active) : nullptr;
}

} // namespace

bool QueryActiveOutputsFromPaths(uint32_t *mask)
{
    ActivePaths active;
    // Two paths with three modes are what two targets sharing one source give: two target modes
    // and a single source mode. Other arrangements are left to the caller.
    if (!ReadActivePaths(&active) || active.pathCount != 2 || active.modeCount != 3)
        return false;
    return QuerySourceOutputs(active.paths[0].targetInfo.id, mask);
}

bool QueryConnectedOutputsFromPaths(uint32_t *mask)
{
    ActivePaths active;
    const DISPLAYCONFIG_PATH_INFO *shown = ReadShownPath(&active);
    if (shown == nullptr)
        return false;
    uint32_t result = 0;
    bool any = false;
    for (UINT32 i = 0; i < active.pathCount; i++) {
        const DISPLAYCONFIG_PATH_INFO &path = active.paths[i];
        // An adapter is identified by both halves of its LUID; outputs of another adapter must not
        // enter the mask.
        if (path.sourceInfo.adapterId.LowPart != shown->sourceInfo.adapterId.LowPart ||
            path.sourceInfo.adapterId.HighPart != shown->sourceInfo.adapterId.HighPart)
            continue;
        // The driver converts a target (its child) into outputs; a source
        // id names none of them.
        uint32_t outputs = 0;
        // A target without an answer is skipped and does not spoil the others.
        if (!QuerySourceOutputs(path.targetInfo.id, &outputs))
            continue;
        any = true;
        // A second display of the adapter marks the mask.
        if (result != 0)
            result |= QX_OUTPUT_FLAG_BIT;
        // Outputs 1 and then 2 give 3 with the flag bit set; the first display alone adds no flag.
        result |= outputs;
    }
    // The caller's mask keeps its old value when no path answered.
    if (any && mask)
        *mask = result;
    return any;
}

bool QueryPathRotationCode(uint32_t *code)
{
    ActivePaths active;
    const DISPLAYCONFIG_PATH_INFO *shown = ReadShownPath(&active);
    if (shown == nullptr)
        return false;
    uint32_t rotation = 0;
    // The system counts 1 for no rotation, 2 for 90, 3 for 180 and 4 for 270 degrees. Unrotated or
    // unknown values give 0 and still return true.
    switch (shown->targetInfo.rotation) {
    case 2:
        rotation = 19;
        break;
    case 3:
        rotation = 3;
        break;
    case 4:
        rotation = 16;
        break;
    default:
        break;
    }
    if (code)
        *code = rotation;
    return true;
}
