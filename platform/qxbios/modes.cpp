// The video BIOS's mode lists over the monitors: a device's list from what
// its monitor's EDID offers (established, standard and detailed timings,
// the CEA video codes of a digital sink), a panel's list up to its native
// size, a fixed list for a CRT that gives no EDID; the adapter's list from
// the fixed table of what the IGAs program; and the timing check against
// the EDID's range limits. The EDID is outside input: only whole, valid
// blocks are read, and a CEA block's data blocks only inside the block.
#include <cstring>
#include <vector>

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
};

bool BlockValid(const uint8_t *block)
{
    uint8_t sum = 0;
    for (int i = 0; i < 128; i++)
        sum = static_cast<uint8_t>(sum + block[i]);
    return sum == 0;
}

bool BaseValid(const std::vector<uint8_t> &edid)
{
    static const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    return edid.size() >= 128 && std::memcmp(edid.data(), header, 8) == 0 && BlockValid(edid.data());
}

// The CEA extension block when it is whole and well-formed; else null.
const uint8_t *CeaBlock(const std::vector<uint8_t> &edid)
{
    if (!BaseValid(edid) || edid[126] == 0 || edid.size() < 256)
        return nullptr;
    const uint8_t *block = edid.data() + 128;
    if (block[0] != 0x02 || !BlockValid(block) || block[2] > 127)
        return nullptr;
    return block;
}

struct EstablishedTiming {
    int byte, bit;
    Entry entry;
};
const EstablishedTiming kEstablished[] = {
    {35, 7, {720, 400, 7000, 1, 0, 0}},  {35, 5, {640, 480, 6000, 1, 0, 0}},
    {35, 3, {640, 480, 7200, 1, 0, 0}},  {35, 2, {640, 480, 7500, 1, 0, 0}},
    {35, 1, {800, 600, 5600, 1, 0, 0}},  {35, 0, {800, 600, 6000, 1, 0, 0}},
    {36, 7, {800, 600, 7200, 1, 0, 0}},  {36, 6, {800, 600, 7500, 1, 0, 0}},
    {36, 3, {1024, 768, 6000, 1, 0, 0}}, {36, 2, {1024, 768, 7000, 1, 0, 0}},
    {36, 1, {1024, 768, 7500, 1, 0, 0}}, {36, 0, {1280, 1024, 7500, 1, 0, 0}},
};

void Detailed(const uint8_t *d, std::vector<Entry> &out, ULONG origin)
{
    const ULONG clock = d[0] | d[1] << 8; // 10 kHz
    if (clock == 0)
        return;
    const ULONG hActive = d[2] | (d[4] & 0xF0u) << 4, hBlank = d[3] | (d[4] & 0x0Fu) << 8;
    const ULONG vActive = d[5] | (d[7] & 0xF0u) << 4, vBlank = d[6] | (d[7] & 0x0Fu) << 8;
    const bool interlaced = (d[17] & 0x80) != 0;
    const unsigned long long total = static_cast<unsigned long long>(hActive + hBlank) * (vActive + vBlank);
    if (total == 0 || hActive == 0 || vActive == 0)
        return;
    ULONG refresh = static_cast<ULONG>(clock * 1000000ULL / total);
    if (interlaced)
        refresh *= 2; // field rate
    out.push_back({hActive, interlaced ? vActive * 2 : vActive, refresh, interlaced ? 2u : 1u, origin,
                   origin ? 1u : 0u});
}

struct VideoCode {
    uint8_t code;
    Entry entry;
};
const VideoCode kVideoCodes[] = {
    {1, {640, 480, 6000, 1, 0, 0}},    {2, {720, 480, 5994, 1, 0, 0}},    {3, {720, 480, 5994, 1, 0, 0}},
    {4, {1280, 720, 6000, 1, 0, 0}},   {5, {1920, 1080, 6000, 2, 0, 0}},  {16, {1920, 1080, 6000, 1, 0, 0}},
    {17, {720, 576, 5000, 1, 0, 0}},   {18, {720, 576, 5000, 1, 0, 0}},   {19, {1280, 720, 5000, 1, 0, 0}},
    {20, {1920, 1080, 5000, 2, 0, 0}}, {31, {1920, 1080, 5000, 1, 0, 0}}, {32, {1920, 1080, 2400, 1, 0, 0}},
    {34, {1920, 1080, 3000, 1, 0, 0}},
};

void FromEdid(const std::vector<uint8_t> &edid, bool cea, std::vector<Entry> &out)
{
    for (const EstablishedTiming &t : kEstablished)
        if (edid[t.byte] & (1u << t.bit))
            out.push_back(t.entry);
    for (int i = 38; i < 54; i += 2) {
        const uint8_t a = edid[i], b = edid[i + 1];
        if ((a == 0x01 && b == 0x01) || a == 0)
            continue;
        const ULONG width = (a + 31u) * 8;
        ULONG height = 0;
        switch (b >> 6) {
        case 0:
            height = width * 10 / 16;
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
    for (int n = 0; n < 4; n++)
        Detailed(edid.data() + 54 + 18 * n, out, n == 0 ? kPreferred : 0);
    const uint8_t *block = cea ? CeaBlock(edid) : nullptr;
    if (!block)
        return;
    // Data blocks from byte 4 up to the detailed timings; each must end
    // inside that range.
    const ULONG end = block[2] < 4 ? 4 : block[2];
    for (ULONG at = 4; at < end;) {
        const ULONG tag = block[at] >> 5, length = block[at] & 0x1F;
        if (at + 1 + length > end)
            break;
        if (tag == 2)
            for (ULONG i = 0; i < length; i++)
                for (const VideoCode &v : kVideoCodes)
                    if (v.code == (block[at + 1 + i] & 0x7F))
                        out.push_back(v.entry);
        at += 1 + length;
    }
    if (block[2] >= 4)
        for (ULONG at = block[2]; at + 18 <= 127; at += 18)
            Detailed(block + at, out, 0);
}

const Entry kCrtWithoutEdid[] = {
    {640, 480, 6000, 1, 0, 0},   {640, 480, 7500, 1, 0, 0},   {800, 600, 6000, 1, 0, 0},
    {800, 600, 7500, 1, 0, 0},   {1024, 768, 6000, 1, 0, 0},  {1024, 768, 7500, 1, 0, 0},
    {1280, 1024, 6000, 1, 0, 0}, {1280, 1024, 7500, 1, 0, 0}, {1600, 1200, 6000, 1, 0, 0},
    {2048, 1536, 6000, 1, 0, 0},
};

const ULONG kPanelSizes[][2] = {{640, 480},   {800, 600},  {1024, 768},  {1280, 720},
                                {1280, 1024}, {1366, 768}, {1600, 1200}, {1920, 1080}};

std::vector<Entry> DeviceEntries(simhw::Monitors &m, ULONG device)
{
    std::vector<Entry> out;
    const simhw::Monitor *monitor = m.At(device);
    if (!monitor || !monitor->connected)
        return out;
    const std::vector<uint8_t> &edid = monitor->setup.edid;
    const bool valid = BaseValid(edid);
    switch (monitor->setup.sink) {
    case simhw::Sink::Panel: {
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
    case simhw::Sink::Analogue:
        if (!valid) {
            out.assign(std::begin(kCrtWithoutEdid), std::end(kCrtWithoutEdid));
            return out;
        }
        FromEdid(edid, false, out);
        return out;
    default:
        if (valid)
            FromEdid(edid, monitor->setup.sink != simhw::Sink::Dvi, out);
        return out;
    }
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
                                          device,      kFormats, 0,        0,         e.flags};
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

ULONG AdapterModeList(PVOID buffer, PULONG size)
{
    return Fill(AdapterEntries(), 0, buffer, size);
}

ULONG TimingSupported(simhw::Monitors &m, PVOID record)
{
    const auto *words = static_cast<const ULONG *>(record);
    if (!words || words[0] != 20)
        return 0;
    const simhw::Monitor *monitor = m.At(words[1]);
    if (!monitor || !monitor->connected || !BaseValid(monitor->setup.edid))
        return 0;
    const uint8_t *edid = monitor->setup.edid.data();
    for (int n = 0; n < 4; n++) {
        const uint8_t *d = edid + 54 + 18 * n;
        if (d[0] != 0 || d[1] != 0 || d[3] != 0xFD)
            continue;
        const ULONG height = words[3], refresh = words[4];
        // Line rate estimated with 5% vertical blanking, kHz.
        const unsigned long long lineKhz = static_cast<unsigned long long>(height) * refresh * 105 / 10000000;
        return refresh >= d[5] * 100u && refresh <= d[6] * 100u && lineKhz >= d[7] && lineKhz <= d[8] ? 1 : 0;
    }
    return 0;
}

} // namespace qxbios
