// The video BIOS's mode lists over the monitors: a device's list from what
// its monitor's EDID offers (established, standard and detailed timings,
// the CEA video codes of a digital sink), a panel's list up to its native
// size, a fixed list for a CRT that gives no EDID; the adapter's list from
// the fixed table of what the IGAs program; and the timing check against
// the EDID's range limits. The EDID is outside input: only whole, valid
// blocks are read, and a CEA block's data blocks only inside the block.
#include <cmath>
#include <cstring>
#include <vector>

#include "edid_view.h"
#include "library_state.h"
#include "sim/monitors.h"

namespace qxbios
{
namespace
{

constexpr ULONG kEntryWords = 11;
constexpr ULONG kEntryBytes = kEntryWords * 4;
constexpr ULONG kFormats = 0x07;   // 32, 16 and 8 bits per pixel
constexpr ULONG kPreferred = 0x01; // origin of the monitor's preferred timing

struct Entry {
    ULONG width, height, refresh, scan, origin, flags;
    ULONG aspect = 0; // CEA formats: 1 4:3, 2 16:9 (both: 3)
};
constexpr ULONG kBaseTiming = 0x1; // flags: a CEA format of the sink

// The seventeen established timings (bytes 35-37) at the rates their
// standard timings give, in 1/100 Hz.
struct EstablishedTiming {
    int byte, bit;
    Entry entry;
};
const EstablishedTiming kEstablished[] = {
    {35, 7, {720, 400, 7008, 1, 0, 0}},   {35, 6, {720, 400, 8784, 1, 0, 0}},
    {35, 5, {640, 480, 5994, 1, 0, 0}},   {35, 4, {640, 480, 6666, 1, 0, 0}},
    {35, 3, {640, 480, 7280, 1, 0, 0}},   {35, 2, {640, 480, 7500, 1, 0, 0}},
    {35, 1, {800, 600, 5625, 1, 0, 0}},   {35, 0, {800, 600, 6031, 1, 0, 0}},
    {36, 7, {800, 600, 7218, 1, 0, 0}},   {36, 6, {800, 600, 7500, 1, 0, 0}},
    {36, 5, {832, 624, 7455, 1, 0, 0}},   {36, 4, {1024, 768, 8695, 2, 0, 0}},
    {36, 3, {1024, 768, 6000, 1, 0, 0}},  {36, 2, {1024, 768, 7006, 1, 0, 0}},
    {36, 1, {1024, 768, 7502, 1, 0, 0}},  {36, 0, {1280, 1024, 7502, 1, 0, 0}},
    {37, 7, {1152, 870, 7506, 1, 0, 0}},
};

void AddDetailed(const edid::Detailed &d, std::vector<Entry> &out)
{
    const ULONG origin = d.preferred ? kPreferred : 0;
    out.push_back({d.hActive, d.Height(), d.Refresh(), d.interlaced ? 2u : 1u, origin, origin ? 1u : 0u});
}

// The CEA-861 video codes 1-64: active size, scan and field rate.
struct VideoCode {
    uint8_t code;
    Entry entry;
};
constexpr ULONG P = 1, I = 2;
const VideoCode kVideoCodes[] = {
    {1, {640, 480, 5994, P, 0, 0}},     {2, {720, 480, 5994, P, 0, 0}},     {3, {720, 480, 5994, P, 0, 0}},
    {4, {1280, 720, 6000, P, 0, 0}},    {5, {1920, 1080, 6000, I, 0, 0}},   {6, {720, 480, 5994, I, 0, 0}},
    {7, {720, 480, 5994, I, 0, 0}},     {8, {720, 240, 5994, P, 0, 0}},     {9, {720, 240, 5994, P, 0, 0}},
    {10, {2880, 480, 5994, I, 0, 0}},   {11, {2880, 480, 5994, I, 0, 0}},   {12, {2880, 240, 5994, P, 0, 0}},
    {13, {2880, 240, 5994, P, 0, 0}},   {14, {1440, 480, 5994, P, 0, 0}},   {15, {1440, 480, 5994, P, 0, 0}},
    {16, {1920, 1080, 6000, P, 0, 0}},  {17, {720, 576, 5000, P, 0, 0}},    {18, {720, 576, 5000, P, 0, 0}},
    {19, {1280, 720, 5000, P, 0, 0}},   {20, {1920, 1080, 5000, I, 0, 0}},  {21, {720, 576, 5000, I, 0, 0}},
    {22, {720, 576, 5000, I, 0, 0}},    {23, {720, 288, 5000, P, 0, 0}},    {24, {720, 288, 5000, P, 0, 0}},
    {25, {2880, 576, 5000, I, 0, 0}},   {26, {2880, 576, 5000, I, 0, 0}},   {27, {2880, 288, 5000, P, 0, 0}},
    {28, {2880, 288, 5000, P, 0, 0}},   {29, {1440, 576, 5000, P, 0, 0}},   {30, {1440, 576, 5000, P, 0, 0}},
    {31, {1920, 1080, 5000, P, 0, 0}},  {32, {1920, 1080, 2400, P, 0, 0}},  {33, {1920, 1080, 2500, P, 0, 0}},
    {34, {1920, 1080, 3000, P, 0, 0}},  {35, {2880, 480, 5994, P, 0, 0}},   {36, {2880, 480, 5994, P, 0, 0}},
    {37, {2880, 576, 5000, P, 0, 0}},   {38, {2880, 576, 5000, P, 0, 0}},   {39, {1920, 1080, 5000, I, 0, 0}},
    {40, {1920, 1080, 10000, I, 0, 0}}, {41, {1280, 720, 10000, P, 0, 0}},  {42, {720, 576, 10000, P, 0, 0}},
    {43, {720, 576, 10000, P, 0, 0}},   {44, {720, 576, 10000, I, 0, 0}},   {45, {720, 576, 10000, I, 0, 0}},
    {46, {1920, 1080, 12000, I, 0, 0}}, {47, {1280, 720, 12000, P, 0, 0}},  {48, {720, 480, 11988, P, 0, 0}},
    {49, {720, 480, 11988, P, 0, 0}},   {50, {720, 480, 11988, I, 0, 0}},   {51, {720, 480, 11988, I, 0, 0}},
    {52, {720, 576, 20000, P, 0, 0}},   {53, {720, 576, 20000, P, 0, 0}},   {54, {720, 576, 20000, I, 0, 0}},
    {55, {720, 576, 20000, I, 0, 0}},   {56, {720, 480, 23976, P, 0, 0}},   {57, {720, 480, 23976, P, 0, 0}},
    {58, {720, 480, 23976, I, 0, 0}},   {59, {720, 480, 23976, I, 0, 0}},   {60, {1280, 720, 2400, P, 0, 0}},
    {61, {1280, 720, 2500, P, 0, 0}},   {62, {1280, 720, 3000, P, 0, 0}},   {63, {1920, 1080, 12000, P, 0, 0}},
    {64, {1920, 1080, 10000, P, 0, 0}},
};

// Standard timing slots (bytes 38-53): a first byte of 0 or 1 marks an
// unused slot; the aspect code 0 is 16:10 from EDID 1.3, 1:1 before.
void AddStandard(const std::vector<uint8_t> &edid, std::vector<Entry> &out)
{
    for (int i = 38; i < 54; i += 2) {
        const uint8_t a = edid[i], b = edid[i + 1];
        if (a <= 0x01)
            continue;
        const ULONG width = (a + 31u) * 8;
        ULONG height = 0;
        switch (b >> 6) {
        case 0:
            height = edid[19] >= 3 ? width * 10 / 16 : width;
            break;
        case 1:
            height = width * 3 / 4;
            break;
        case 2:
            height = width * 4 / 5;
            break;
        default:
            height = width * 9 / 16;
            break;
        }
        out.push_back({width, height, ((b & 0x3Fu) + 60) * 100, 1, 0, 0});
    }
}

// The CEA formats of 4:3 pictures; every other one is 16:9.
bool NarrowFormat(uint8_t code)
{
    static const uint8_t kNarrow[] = {1,  2,  6,  8,  10, 12, 14, 17, 21, 23, 25, 27,
                                      29, 35, 37, 42, 44, 48, 50, 52, 54, 56, 58};
    for (uint8_t c : kNarrow)
        if (c == code)
            return true;
    return false;
}

// A CEA format: one entry per timing, its picture aspects merged; a
// timing the EDID lists otherwise with the same size, scan and rate
// becomes the format.
void AddVideoCode(const VideoCode &v, std::vector<Entry> &out)
{
    const ULONG aspect = NarrowFormat(v.code) ? 1 : 2;
    bool listed = false;
    for (Entry &e : out)
        if (e.width == v.entry.width && e.height == v.entry.height && e.refresh == v.entry.refresh &&
            e.scan == v.entry.scan) {
            e.flags |= kBaseTiming;
            e.aspect |= aspect;
            listed = true;
        }
    if (listed)
        return;
    Entry e = v.entry;
    e.flags |= kBaseTiming;
    e.aspect = aspect;
    out.push_back(e);
}

// The video codes of a CEA block's video data blocks, which must end
// inside the block's data area.
void AddVideoCodes(const uint8_t *block, std::vector<Entry> &out)
{
    // The data area ends where the detailed timings start, inside the block.
    const ULONG end = block[2] < 4 ? 4 : block[2] > 127 ? 127 : block[2];
    for (ULONG at = 4; at < end;) {
        const ULONG tag = block[at] >> 5, length = block[at] & 0x1F;
        if (at + 1 + length > end)
            break;
        if (tag == 2)
            for (ULONG i = 0; i < length; i++)
                for (const VideoCode &v : kVideoCodes)
                    if (v.code == (block[at + 1 + i] & 0x7F))
                        AddVideoCode(v, out);
        at += 1 + length;
    }
}

void FromEdid(const std::vector<uint8_t> &edid, bool cea, std::vector<Entry> &out)
{
    for (const EstablishedTiming &t : kEstablished)
        if (edid[t.byte] & (1u << t.bit))
            out.push_back(t.entry);
    AddStandard(edid, out);
    for (const edid::Detailed &d : edid::DetailedTimings(edid))
        AddDetailed(d, out);
    if (const uint8_t *block = cea ? edid::CeaBlock(edid) : nullptr)
        AddVideoCodes(block, out);
}

const Entry kCrtWithoutEdid[] = {
    {640, 480, 6000, 1, 0, 0},   {640, 480, 7500, 1, 0, 0},   {800, 600, 6000, 1, 0, 0},
    {800, 600, 7500, 1, 0, 0},   {1024, 768, 6000, 1, 0, 0},  {1024, 768, 7500, 1, 0, 0},
    {1280, 1024, 6000, 1, 0, 0}, {1280, 1024, 7500, 1, 0, 0}, {1600, 1200, 6000, 1, 0, 0},
    {2048, 1536, 6000, 1, 0, 0},
};

const ULONG kPanelSizes[][2] = {{640, 480},   {800, 600},  {1024, 768},  {1280, 720},
                                {1280, 1024}, {1366, 768}, {1600, 1200}, {1920, 1080}};

// A monitor whose EDID cannot be used (none, or none that passes the
// checks) gets the fixed list, whatever its sink.
std::vector<Entry> DeviceEntries(simhw::Monitors &m, ULONG device)
{
    std::vector<Entry> out;
    const simhw::Monitor *monitor = m.At(device);
    if (!monitor || !monitor->connected)
        return out;
    const std::vector<uint8_t> &edid = monitor->setup.edid;
    const bool valid = edid::BaseValid(edid);
    if (monitor->setup.sink == simhw::Sink::Panel) {
        ULONG width = 1024, height = 768;
        if (valid && (edid[54] | edid[55]) != 0) {
            width = edid[56] | (edid[58] & 0xF0u) << 4;
            height = edid[59] | (edid[61] & 0xF0u) << 4;
        }
        for (const auto &size : kPanelSizes)
            if (size[0] <= width && size[1] <= height && !(size[0] == width && size[1] == height))
                out.push_back({size[0], size[1], 6000, 1, 0, 0});
        out.push_back({width, height, 6000, 1, kPreferred, 1});
        return out;
    }
    if (!valid)
        out.assign(std::begin(kCrtWithoutEdid), std::end(kCrtWithoutEdid));
    else
        FromEdid(edid, monitor->setup.sink != simhw::Sink::Analogue, out);
    return out;
}

const ULONG kAdapterSizes[][2] = {
    {640, 480},  {720, 480},  {720, 576},   {800, 600},   {1024, 600},  {1024, 768},  {1152, 864},
    {1280, 720}, {1280, 768}, {1280, 800},  {1280, 1024}, {1360, 768},  {1366, 768},  {1400, 1050},
    {1440, 900}, {1600, 900}, {1600, 1200}, {1680, 1050}, {1920, 1080}, {1920, 1200}, {2048, 1536}};
const ULONG kAdapterRefreshes[] = {6000, 7500, 8500};

std::vector<Entry> AdapterEntries()
{
    std::vector<Entry> out;
    for (const auto &size : kAdapterSizes)
        for (ULONG refresh : kAdapterRefreshes)
            out.push_back({size[0], size[1], refresh, 1, 0, 0});
    return out;
}

ULONG Fill(const std::vector<Entry> &entries, ULONG device, PVOID buffer, PULONG size)
{
    if (!buffer || !size)
        return CBIOS_FAILURE;
    const ULONG bytes = static_cast<ULONG>(entries.size()) * kEntryBytes;
    auto *words = static_cast<ULONG *>(buffer);
    if (*size < bytes || (bytes != 0 && words[0] != kEntryBytes))
        return CBIOS_FAILURE;
    for (size_t i = 0; i < entries.size(); i++) {
        const Entry &e = entries[i];
        const ULONG entry[kEntryWords] = {kEntryBytes, e.width,  e.height, e.refresh, e.scan, e.origin,
                                          device,      kFormats, e.aspect, 0,         e.flags};
        std::memcpy(words + i * kEntryWords, entry, sizeof entry);
    }
    *size = bytes;
    return CBIOS_SUCCESS;
}

} // namespace

ULONG DeviceModeListSize(simhw::Monitors &m, ULONG device, PULONG size)
{
    if (!size)
        return CBIOS_FAILURE;
    *size = static_cast<ULONG>(DeviceEntries(m, device).size()) * kEntryBytes;
    return CBIOS_SUCCESS;
}

ULONG DeviceModeList(simhw::Monitors &m, ULONG device, PVOID buffer, PULONG size)
{
    return Fill(DeviceEntries(m, device), device, buffer, size);
}

ULONG AdapterModeListSize(PULONG size)
{
    if (!size)
        return CBIOS_FAILURE;
    *size = static_cast<ULONG>(AdapterEntries().size()) * kEntryBytes;
    return CBIOS_SUCCESS;
}

namespace
{

// The whole timings of the CEA formats 1-64: active, blanking, front porch
// and sync of a line and of a field, scan, the nominal clock (kHz; the
// 1000/1001 rates run it that much slower). A line's pixels are those sent,
// repeated ones counted: a format that repeats pixels is programmed only
// from the sink's own detailed timing. Format 39, whose fields are of even
// length, is not in this form and is left out.
struct FormatTiming {
    uint8_t code;
    ULONG hActive, hBlank, hFront, hSync;
    ULONG vActive, vBlank, vFront, vSync; // one field when interlaced
    bool interlaced;
    ULONG clockKhz;
};
constexpr bool Pr = false, In = true;
const FormatTiming kFormatTimings[] = {
    {1, 640, 160, 16, 96, 480, 45, 10, 2, Pr, 25175},
    {2, 720, 138, 16, 62, 480, 45, 9, 6, Pr, 27000},
    {3, 720, 138, 16, 62, 480, 45, 9, 6, Pr, 27000},
    {4, 1280, 370, 110, 40, 720, 30, 5, 5, Pr, 74250},
    {5, 1920, 280, 88, 44, 540, 22, 2, 5, In, 74250},
    {6, 1440, 276, 38, 124, 240, 22, 4, 3, In, 27000},
    {7, 1440, 276, 38, 124, 240, 22, 4, 3, In, 27000},
    {8, 1440, 276, 38, 124, 240, 22, 4, 3, Pr, 27000},
    {9, 1440, 276, 38, 124, 240, 22, 4, 3, Pr, 27000},
    {10, 2880, 552, 76, 248, 240, 22, 4, 3, In, 54000},
    {11, 2880, 552, 76, 248, 240, 22, 4, 3, In, 54000},
    {12, 2880, 552, 76, 248, 240, 22, 4, 3, Pr, 54000},
    {13, 2880, 552, 76, 248, 240, 22, 4, 3, Pr, 54000},
    {14, 1440, 276, 32, 124, 480, 45, 9, 6, Pr, 54000},
    {15, 1440, 276, 32, 124, 480, 45, 9, 6, Pr, 54000},
    {16, 1920, 280, 88, 44, 1080, 45, 4, 5, Pr, 148500},
    {17, 720, 144, 12, 64, 576, 49, 5, 5, Pr, 27000},
    {18, 720, 144, 12, 64, 576, 49, 5, 5, Pr, 27000},
    {19, 1280, 700, 440, 40, 720, 30, 5, 5, Pr, 74250},
    {20, 1920, 720, 528, 44, 540, 22, 2, 5, In, 74250},
    {21, 1440, 288, 24, 126, 288, 24, 2, 3, In, 27000},
    {22, 1440, 288, 24, 126, 288, 24, 2, 3, In, 27000},
    {23, 1440, 288, 24, 126, 288, 24, 2, 3, Pr, 27000},
    {24, 1440, 288, 24, 126, 288, 24, 2, 3, Pr, 27000},
    {25, 2880, 576, 48, 252, 288, 24, 2, 3, In, 54000},
    {26, 2880, 576, 48, 252, 288, 24, 2, 3, In, 54000},
    {27, 2880, 576, 48, 252, 288, 24, 2, 3, Pr, 54000},
    {28, 2880, 576, 48, 252, 288, 24, 2, 3, Pr, 54000},
    {29, 1440, 288, 24, 128, 576, 49, 5, 5, Pr, 54000},
    {30, 1440, 288, 24, 128, 576, 49, 5, 5, Pr, 54000},
    {31, 1920, 720, 528, 44, 1080, 45, 4, 5, Pr, 148500},
    {32, 1920, 830, 638, 44, 1080, 45, 4, 5, Pr, 74250},
    {33, 1920, 720, 528, 44, 1080, 45, 4, 5, Pr, 74250},
    {34, 1920, 280, 88, 44, 1080, 45, 4, 5, Pr, 74250},
    {35, 2880, 552, 64, 248, 480, 45, 9, 6, Pr, 108000},
    {36, 2880, 552, 64, 248, 480, 45, 9, 6, Pr, 108000},
    {37, 2880, 576, 48, 256, 576, 49, 5, 5, Pr, 108000},
    {38, 2880, 576, 48, 256, 576, 49, 5, 5, Pr, 108000},
    {40, 1920, 720, 528, 44, 540, 22, 2, 5, In, 148500},
    {41, 1280, 700, 440, 40, 720, 30, 5, 5, Pr, 148500},
    {42, 720, 144, 12, 64, 576, 49, 5, 5, Pr, 54000},
    {43, 720, 144, 12, 64, 576, 49, 5, 5, Pr, 54000},
    {44, 1440, 288, 24, 126, 288, 24, 2, 3, In, 54000},
    {45, 1440, 288, 24, 126, 288, 24, 2, 3, In, 54000},
    {46, 1920, 280, 88, 44, 540, 22, 2, 5, In, 148500},
    {47, 1280, 370, 110, 40, 720, 30, 5, 5, Pr, 148500},
    {48, 720, 138, 16, 62, 480, 45, 9, 6, Pr, 54000},
    {49, 720, 138, 16, 62, 480, 45, 9, 6, Pr, 54000},
    {50, 1440, 276, 38, 124, 240, 22, 4, 3, In, 54000},
    {51, 1440, 276, 38, 124, 240, 22, 4, 3, In, 54000},
    {52, 720, 144, 12, 64, 576, 49, 5, 5, Pr, 108000},
    {53, 720, 144, 12, 64, 576, 49, 5, 5, Pr, 108000},
    {54, 1440, 288, 24, 126, 288, 24, 2, 3, In, 108000},
    {55, 1440, 288, 24, 126, 288, 24, 2, 3, In, 108000},
    {56, 720, 138, 16, 62, 480, 45, 9, 6, Pr, 108000},
    {57, 720, 138, 16, 62, 480, 45, 9, 6, Pr, 108000},
    {58, 1440, 276, 38, 124, 240, 22, 4, 3, In, 108000},
    {59, 1440, 276, 38, 124, 240, 22, 4, 3, In, 108000},
    {60, 1280, 2020, 1760, 40, 720, 30, 5, 5, Pr, 59400},
    {61, 1280, 2680, 2420, 40, 720, 30, 5, 5, Pr, 74250},
    {62, 1280, 2020, 1760, 40, 720, 30, 5, 5, Pr, 74250},
    {63, 1920, 280, 88, 44, 1080, 45, 4, 5, Pr, 297000},
    {64, 1920, 720, 528, 44, 1080, 45, 4, 5, Pr, 297000},
};

// The codes the EDID's video data blocks list, in order.
std::vector<uint8_t> ListedCodes(const std::vector<uint8_t> &edid)
{
    std::vector<uint8_t> codes;
    const uint8_t *block = edid::CeaBlock(edid);
    if (!block)
        return codes;
    // The data area ends where the detailed timings start, inside the block.
    const ULONG end = block[2] < 4 ? 4 : block[2] > 127 ? 127 : block[2];
    for (ULONG at = 4; at < end;) {
        const ULONG tag = block[at] >> 5, length = block[at] & 0x1F;
        if (at + 1 + length > end)
            break;
        for (ULONG i = 0; tag == 2 && i < length; i++)
            codes.push_back(block[at + 1 + i] & 0x7F);
        at += 1 + length;
    }
    return codes;
}

const FormatTiming *TimingOf(uint8_t code)
{
    for (const FormatTiming &f : kFormatTimings)
        if (f.code == code)
            return &f;
    return nullptr;
}

// Field rate in 1/100 Hz of a format at a clock in kHz.
double FieldRate(const FormatTiming &f, double clockKhz)
{
    const double frame = (f.hActive + f.hBlank) * (f.interlaced ? (f.vActive + f.vBlank) * 2.0 + 1 : f.vActive + f.vBlank);
    return clockKhz * 1000 * (f.interlaced ? 2 : 1) / frame * 100;
}

} // namespace

ULONG VideoCodeOf(const std::vector<uint8_t> &edid, const edid::Detailed &t)
{
    for (uint8_t code : ListedCodes(edid)) {
        const FormatTiming *f = TimingOf(code);
        if (!f || f->hActive != t.hActive || f->hBlank != t.hBlank || f->hFront != t.hSyncOffset ||
            f->hSync != t.hSyncWidth || f->vActive != t.vActive || f->vBlank != t.vBlank ||
            f->vFront != t.vSyncOffset || f->vSync != t.vSyncWidth || f->interlaced != t.interlaced)
            continue;
        // The clock within half a percent of the nominal one (which holds
        // the 1000/1001 rates too).
        const double khz = t.clock * 10.0;
        if (khz >= f->clockKhz * 0.995 && khz <= f->clockKhz * 1.005)
            return code;
    }
    return 0;
}

bool CeaFormatTiming(const std::vector<uint8_t> &edid, ULONG width, ULONG height, ULONG refresh, bool interlaced,
                     edid::Detailed *out)
{
    for (uint8_t code : ListedCodes(edid)) {
        const FormatTiming *f = TimingOf(code);
        if (!f || f->hActive != width || (f->interlaced ? f->vActive * 2 : f->vActive) != height ||
            f->interlaced != interlaced)
            continue;
        // The nominal rate or its 1000/1001 form, whichever is asked.
        for (const double khz : {static_cast<double>(f->clockKhz), f->clockKhz * 1000.0 / 1001.0})
            if (std::fabs(FieldRate(*f, khz) - refresh) < 50) {
                *out = {static_cast<ULONG>(khz / 10 + 0.5), f->hActive, f->hBlank, f->hFront, f->hSync,
                        f->vActive, f->vBlank, f->vFront, f->vSync, f->interlaced, false};
                return true;
            }
    }
    return false;
}

ULONG AdapterModeList(PVOID buffer, PULONG size)
{
    return Fill(AdapterEntries(), 0, buffer, size);
}

// A mode the monitor can take: one of its own detailed timings, or one
// within its range limits (vertical and horizontal rate, pixel clock) by
// its GTF timing. A monitor that states no range takes any mode.
ULONG TimingSupported(simhw::Monitors &m, PVOID record)
{
    const auto *words = static_cast<const ULONG *>(record);
    if (!words || words[0] != 20)
        return 0;
    const simhw::Monitor *monitor = m.At(words[1]);
    if (!monitor || !monitor->connected || !edid::BaseValid(monitor->setup.edid))
        return 0;
    const ULONG width = words[2], height = words[3], refresh = words[4];
    for (const edid::Detailed &d : edid::DetailedTimings(monitor->setup.edid))
        if (d.hActive == width && d.Height() == height && d.Refresh() == refresh)
            return 1;
    edid::Ranges ranges;
    if (!edid::RangeLimits(monitor->setup.edid, &ranges))
        return 1;
    if (width == 0 || height == 0 || refresh == 0)
        return 0;
    edid::Detailed t;
    if (!edid::Gtf(width, height, refresh, &t))
        return 0;
    const unsigned long long lines = t.vActive + t.vBlank;
    const unsigned long long lineHz = lines * refresh / 100;
    const ULONG hertz = (refresh + 50) / 100;
    return hertz >= ranges.minVerticalHz && hertz <= ranges.maxVerticalHz &&
                   lineHz >= ranges.minHorizontalKhz * 1000ull && lineHz <= ranges.maxHorizontalKhz * 1000ull &&
                   t.clock <= ranges.maxPixelClockMhz * 100ull
               ? 1
               : 0;
}

} // namespace qxbios
