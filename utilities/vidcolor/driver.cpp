// The video colour page's side of the driver: the adapter check that picks
// the overlay or the colour-enhancement path, the video unit, and every
// packet the page sends. Answers cross a trust boundary: counts are bounded
// by the bytes that carry them, refused reads write nothing, and a packet
// whose values lie outside the ranges the driver announced is not sent.
#include <cstring>

#include "dialog_skin.h"
#include "escape_channel.h"
#include "system.h"
#include "video_colour.h"
#include "wingdi.h"

namespace
{

VideoAdapterState g_adapter;
char g_displayDevice[QX_DEVICE_NAME] = {};
LastEscape g_lastEscape;

constexpr int kGammaWriteBytes = 2076;
constexpr uint32_t kRampUnset = 0xFFFFFFFF; // no packed entry has its top byte set

int Send(uint32_t code, const uint32_t *input, int inputBytes, void *output, int outputBytes)
{
    g_lastEscape.code = code;
    g_lastEscape.input.assign(input, input + inputBytes / 4);
    g_lastEscape.answer = SendDriverEscape(static_cast<int>(code), inputBytes, input, outputBytes, output);
    return g_lastEscape.answer;
}

bool Overlay(const uint32_t *input, int inputBytes, void *output, int outputBytes)
{
    return g_adapter.escape2884 && EscapeSucceeded(Send(QX_ESCAPE_OVERLAY_COLOUR, input, inputBytes, output,
                                                        outputBytes));
}

bool Tintora(const uint32_t *input, int inputBytes, void *output, int outputBytes)
{
    return g_adapter.escape3200 && EscapeSucceeded(Send(QX_ESCAPE_TINTORA, input, inputBytes, output,
                                                        outputBytes));
}

// The driver-kind name of sub-code 105: UTF-16 from Windows NT 4 on.
void ReadDriverKind(uint32_t osFlag, char *out, size_t size)
{
    out[0] = 0;
    uint8_t reply[256] = {};
    const uint32_t code = 105;
    if (!EscapeSucceeded(SendDriverEscape(QX_ESCAPE_UTILITY, 4, &code, sizeof reply, reply)))
        return;
    if (osFlag >= QX_OS_NT4) {
        WCHAR wide[128];
        std::memcpy(wide, reply, sizeof wide);
        wide[127] = 0;
        if (WideCharToMultiByte(CP_ACP, 0, wide, -1, out, static_cast<int>(size), nullptr, nullptr) <= 0)
            out[0] = 0;
    } else {
        reply[sizeof reply - 1] = 0;
        CopyStringN(out, size, reinterpret_cast<const char *>(reply));
    }
}

bool ReadDeviceId(uint16_t *id)
{
    uint8_t record[16] = {};
    if (QueryAdapterIdentity(16, record, sizeof record)) {
        std::memcpy(id, record, 2);
        return true;
    }
    uint32_t word = 0;
    if (QueryAdapterWord(&word, nullptr)) {
        *id = static_cast<uint16_t>(word);
        return true;
    }
    return false;
}

void SetCaptionFromText()
{
    VideoText(g_adapter.caption, "UtilTypeName", "Video Color Settings", sizeof g_adapter.caption);
}

} // namespace

VideoAdapterState &VideoAdapter()
{
    return g_adapter;
}

const LastEscape &LastVideoEscape()
{
    return g_lastEscape;
}

void ResetVideoColour()
{
    g_adapter = VideoAdapterState();
    g_displayDevice[0] = 0;
    g_lastEscape = LastEscape();
    VideoStorage() = VideoColorStorage();
    VideoLanguageState() = VideoLanguage();
}

void SetVideoDisplayDevice(const char *name)
{
    CopyStringN(g_displayDevice, sizeof g_displayDevice, name ? name : "");
}

const char *VideoDisplayDevice()
{
    return g_displayDevice;
}

bool RunAdapterCheck()
{
    VideoAdapterState &a = g_adapter;
    a.escape3000 = QueryEscapeSupport(QX_ESCAPE_UTILITY);
    a.escape2884 = QueryEscapeSupport(QX_ESCAPE_OVERLAY_COLOUR);
    if (!a.escape3000 || !a.escape2884)
        return false;
    a.escape3200 = QueryEscapeSupport(QX_ESCAPE_TINTORA);
    uint32_t caps = 0;
    const uint32_t capsQuery[1] = {0};
    a.tintora = Tintora(capsQuery, 4, &caps, 4) && (caps & QX_TINTORA_COLOUR_MODE) != 0;
    if (!a.tintora) {
        uint32_t present = 0;
        const uint32_t presence[1] = {0};
        if (!Overlay(presence, 4, &present, 4) || present == 0)
            return false;
    }
    const uint32_t osFlag = GetOsVersionFlags(nullptr);
    ReadDriverKind(osFlag, a.driverKind, sizeof a.driverKind);
    BuildVideoRegistryPaths(osFlag, a.driverKind, g_displayDevice, &VideoStorage());
    if (!ReadDeviceId(&a.deviceId))
        return false;
    a.chipFamily = GetChipFamilyCode(a.deviceId);
    a.advanced = false;
    a.gammaSupported = false;
    switch (a.chipFamily) {
    case 0x2000F:
        SetCaptionFromText();
        break;
    case 0x20010:
    case 0x20011:
    case 0x30012:
        SetCaptionFromText();
        a.advanced = true;
        a.escape3002 = QueryEscapeSupport(QX_ESCAPE_GAMMA);
        a.gammaSupported = a.escape3002;
        break;
    case 0x8:
    case 0x1000B:
    case 0x1000D:
    case 0x2000E:
        break;
    default:
        return false;
    }
    LoadVideoSettings(&VideoStorage());
    return true;
}

uint32_t UnitIndexFromName(const char *name)
{
    static const char kPrefix[] = "\\\\.\\DISPLAY";
    if (!name || StrCompareNoCaseN(name, kPrefix, sizeof kPrefix - 1) != 0)
        return 0;
    const char *p = name + sizeof kPrefix - 1;
    while (*p >= '0' && *p <= '9')
        p++;
    if (!*p || StrCompareNoCaseN(p, "\\UNIT", 5) != 0)
        return 0;
    p += 5;
    uint32_t index = 0;
    for (int digits = 0; *p >= '0' && *p <= '9' && digits < 3; p++, digits++)
        index = index * 10 + static_cast<uint32_t>(*p - '0');
    return index <= 3 ? index : 0;
}

uint32_t ComputeVideoUnitIndex()
{
    VideoAdapterState &a = g_adapter;
    uint8_t state[24] = {};
    uint32_t first = 0;
    if (GetOsVersionFlags(nullptr) >= QX_OS_XP_SP0 && QueryMultiMonitorState(state) &&
        (std::memcpy(&first, state, 4), (first & 2) != 0)) {
        uint32_t code = 0;
        if (QueryDesktopModeCode(&code))
            a.unitIndex = code == 2 ? 1 : code == 4 ? 2 : code == 8 ? 3 : 0;
        else if (a.unitIndex != 0)
            a.unitIndex--;
    } else {
        a.unitIndex = UnitIndexFromName(g_displayDevice);
    }
    return a.unitIndex;
}

bool QueryOverlaySupport(uint32_t *value)
{
    const uint32_t input[1] = {6};
    uint32_t answer = 0xFFFFFFFF;
    if (!Overlay(input, 4, &answer, 4))
        return false;
    *value = answer;
    return true;
}

bool QueryVideoPresent()
{
    const uint32_t input[1] = {2};
    uint32_t mask = 0;
    g_adapter.videoPresent = Overlay(input, 4, &mask, 4) && (mask & 3) != 0;
    return g_adapter.videoPresent;
}

bool ReadGammaRamp(uint32_t packed[256])
{
    VideoAdapterState &a = g_adapter;
    if (!a.escape3002)
        return false;
    // The display serves only its own bank: the first one, then the second.
    for (uint32_t selector : {1u, 2u}) {
        const uint32_t input[5] = {3, a.resolution, a.depth, selector, 2};
        uint32_t out[256];
        for (uint32_t &v : out)
            v = kRampUnset;
        if (EscapeSucceeded(Send(QX_ESCAPE_GAMMA, input, sizeof input, out, sizeof out)) &&
            out[255] != kRampUnset) {
            a.gammaSelector = selector;
            std::memcpy(packed, out, sizeof out);
            return true;
        }
    }
    return false;
}

bool WriteGammaRamp(int32_t gamma)
{
    VideoAdapterState &a = g_adapter;
    uint8_t table[256];
    if (!a.escape3002 || !ComputeGammaRamp(gamma, table))
        return false;
    const uint32_t selector = a.gammaSelector ? a.gammaSelector : 1;
    uint32_t packet[kGammaWriteBytes / 4] = {4, a.resolution, a.depth, 1, selector};
    for (int i = 0; i < 256; i++)
        packet[5 + i] = uint32_t(table[i]) << 16 | uint32_t(table[i]) << 8 | table[i];
    packet[517] = 2;
    packet[518] = 2;
    return EscapeSucceeded(Send(QX_ESCAPE_GAMMA, packet, sizeof packet, nullptr, 0));
}

bool ApplyVideoColour(const VideoColorSettings &s)
{
    VideoAdapterState &a = g_adapter;
    if (!InUserRange(VC_HUE, s.hue) || !InUserRange(VC_SATURATION, s.saturation) ||
        !InUserRange(VC_BRIGHTNESS, s.brightness) || !InUserRange(VC_CONTRAST, s.contrast) ||
        (a.gammaSupported && !InUserRange(VC_GAMMA, s.gamma)))
        return false;
    if (a.gammaSupported)
        WriteGammaRamp(s.gamma);
    if (!a.tintora) {
        const DriverColour d = ToDriverColour(s, a.gammaSupported);
        const uint32_t input[6] = {4,
                                   a.unitIndex,
                                   static_cast<uint32_t>(d.brightness),
                                   static_cast<uint32_t>(d.contrast),
                                   static_cast<uint32_t>(d.hue),
                                   static_cast<uint32_t>(d.saturation)};
        return Overlay(input, sizeof input, nullptr, 0);
    }
    const uint32_t read[1] = {5};
    uint32_t entries[6] = {}; // mode word, count, two {mode, value}
    if (!Tintora(read, 4, entries, sizeof entries))
        return false;
    uint32_t count = entries[1] < 2 ? entries[1] : 2;
    if ((entries[0] & QX_TINTORA_LEVEL_MODES) && count < 2)
        count++;
    int slot = -1;
    for (int i = 0; i < 2; i++)
        if (entries[2 + 2 * i] == QX_TINTORA_COLOUR_MODE) {
            slot = i;
            break;
        }
    if (slot < 0)
        slot = count == 1 ? 0 : count == 2 ? 1 : -1;
    if (slot < 0 || count == 0 || count > 2)
        return false;
    uint32_t set[10] = {4, count, entries[2], entries[3], entries[4], entries[5]};
    set[2 + 2 * slot] = QX_TINTORA_COLOUR_MODE;
    set[3 + 2 * slot] = uint32_t(s.contrast) << 24 | uint32_t(s.brightness) << 16 | uint32_t(s.saturation) << 8 |
                        uint32_t(s.hue);
    return Tintora(set, sizeof set, nullptr, 0);
}

bool ApplyTonalPoints(const VideoColorSettings &s)
{
    const VideoAdapterState &a = g_adapter;
    const int32_t points[3] = {s.blackPoint, s.whitePoint, s.greyPoint};
    const bool supported[3] = {a.blackSupported, a.whiteSupported, a.greySupported};
    for (int i = 0; i < 3; i++) {
        if (!supported[i] && points[i] == 0)
            continue; // an unsupported point carries 0
        if (!InUserRange(VC_BLACK + i, points[i]))
            return false;
        const int32_t lo = a.tonalRanges[2 * i], hi = a.tonalRanges[2 * i + 1];
        if (lo != -1 && hi != -1 && (points[i] < lo || points[i] > hi))
            return false;
    }
    const uint32_t input[5] = {13, a.unitIndex, static_cast<uint32_t>(s.blackPoint),
                               static_cast<uint32_t>(s.whitePoint), static_cast<uint32_t>(s.greyPoint)};
    return Overlay(input, sizeof input, nullptr, 0);
}

bool ReadDriverColour(const VideoColorSettings &stored, VideoColorSettings *out)
{
    const VideoAdapterState &a = g_adapter;
    *out = stored;
    if (a.tintora) {
        const uint32_t read[1] = {5};
        uint32_t entries[6] = {};
        out->hue = out->saturation = out->brightness = out->contrast = 128;
        if (!Tintora(read, 4, entries, sizeof entries))
            return false;
        const uint32_t count = entries[1] < 2 ? entries[1] : 2;
        for (uint32_t i = 0; i < count; i++)
            if (entries[2 + 2 * i] == QX_TINTORA_COLOUR_MODE) {
                const uint32_t v = entries[3 + 2 * i];
                out->hue = v & 0xFF;
                out->saturation = (v >> 8) & 0xFF;
                out->brightness = (v >> 16) & 0xFF;
                out->contrast = v >> 24;
            }
        return true;
    }
    if (a.chipFamily == 0x1000D)
        return true;
    const uint32_t input[2] = {3, a.unitIndex};
    int32_t colour[4] = {};
    if (!Overlay(input, sizeof input, colour, sizeof colour))
        return false;
    // Driver units back to user units; the driver keeps no gamma.
    out->brightness = DriverToUser(VC_BRIGHTNESS, colour[0]);
    out->contrast = DriverToUser(VC_CONTRAST, colour[1]);
    out->hue = DriverToUser(VC_HUE, colour[2]);
    out->saturation = DriverToUser(VC_SATURATION, colour[3]);
    return true;
}

bool ReadTonalRangesAndPoints(VideoColorSettings *s)
{
    VideoAdapterState &a = g_adapter;
    const uint32_t rangeQuery[2] = {11, a.unitIndex};
    int32_t ranges[6];
    bool *const flags[2] = {&a.blackSupported, &a.whiteSupported};
    if (Overlay(rangeQuery, sizeof rangeQuery, ranges, sizeof ranges)) {
        std::memcpy(a.tonalRanges, ranges, sizeof ranges);
        for (int i = 0; i < 2; i++) {
            *flags[i] = ranges[2 * i] != -1 && ranges[2 * i + 1] != -1;
            if (!*flags[i])
                (*s)[VC_BLACK + i] = 0;
        }
    }
    const uint32_t pointQuery[2] = {12, a.unitIndex};
    uint32_t points[3];
    if (!Overlay(pointQuery, sizeof pointQuery, points, sizeof points))
        return false;
    if (a.blackSupported)
        s->blackPoint = static_cast<int32_t>(points[0]);
    if (a.whiteSupported)
        s->whitePoint = static_cast<int32_t>(points[1]);
    s->greyPoint = points[2] > 255 ? kVideoColorRows[VC_GREY].userDefault : static_cast<int32_t>(points[2]);
    return true;
}
