/*
 * Turns raw EDID bytes into timings and limits, and computes a timing by formula when given only a
 * size and a rate. The readers share one gate: BaseValid must pass before any byte past the size
 * check is read, and Extension adds its own checks for later blocks. DetailedTimings walks the
 * base block's descriptors, then the extensions, passing each 18-byte slot through Decode. Gtf
 * stands apart and reads no EDID. No state is kept between calls.
 */
#include "edid_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qxbios::edid
{
namespace
{

constexpr size_t kBlock = 128;

bool SumsToZero(const uint8_t *block)
{
    // The 8-bit sum wraps modulo 256, so a block passes when its bytes total a multiple of 256.
    uint8_t sum = 0;
    for (size_t i = 0; i < kBlock; i++)
        sum = static_cast<uint8_t>(sum + block[i]);
    return sum == 0;
}

bool Decode(const uint8_t *d, Detailed *out)
{
    const ULONG clock = d[0] | d[1] << 8;
    // Byte 4 holds the upper four bits of both values: d[2] = 0x80 with d[4] = 0x70 gives hActive
    // 0x780, or 1920.
    const ULONG hActive = d[2] | (d[4] & 0xF0u) << 4, hBlank = d[3] | (d[4] & 0x0Fu) << 8;
    const ULONG vActive = d[5] | (d[7] & 0xF0u) << 4, vBlank = d[6] | (d[7] & 0x0Fu) << 8;
    // A zero clock marks a descriptor that holds no timing; out is then left untouched.
    if (clock == 0 || hActive == 0 || vActive == 0 || hActive + hBlank == 0)
        return false;
    *out = {clock,
            hActive,
            hBlank,
            d[8] | (d[11] & 0xC0u) << 2,
            d[9] | (d[11] & 0x30u) << 4,
            vActive,
            vBlank,
            static_cast<ULONG>(d[10] >> 4 | (d[11] & 0x0Cu) << 2),
            static_cast<ULONG>((d[10] & 0x0Fu) | (d[11] & 0x03u) << 4),
            (d[17] & 0x80) != 0,
            false};
    return true;
}

} // namespace

ULONG Detailed::Refresh() const
{
    // 64-bit arithmetic keeps the products from overflowing. Clock 14850 with 2200 x 1125 totals
    // gives 6000, or 60 Hz.
    const unsigned long long hTotal = hActive + hBlank;
    const unsigned long long frame = interlaced ? hTotal * ((vActive + vBlank) * 2 + 1) : hTotal * (vActive + vBlank);
    return frame ? static_cast<ULONG>(clock * 1000000ull * (interlaced ? 2 : 1) / frame) : 0;
}

bool BaseValid(const std::vector<uint8_t> &edid)
{
    static const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    return edid.size() >= kBlock && std::memcmp(edid.data(), header, 8) == 0 && edid[18] == 1 &&
           SumsToZero(edid.data());
}

const uint8_t *Extension(const std::vector<uint8_t> &edid, ULONG i)
{
    // BaseValid runs first because it guarantees that byte 126, the extension count, exists. Block
    // 1 needs at least 256 bytes.
    if (!BaseValid(edid) || i == 0 || i > edid[126] || edid.size() < (i + 1) * kBlock)
        return nullptr;
    // The result points into the caller's vector, so it lasts only until that storage changes.
    const uint8_t *block = edid.data() + i * kBlock;
    return SumsToZero(block) ? block : nullptr;
}

const uint8_t *CeaBlock(const std::vector<uint8_t> &edid)
{
    // A damaged extension is skipped and does not end the search.
    for (ULONG i = 1; BaseValid(edid) && i <= edid[126]; i++)
        if (const uint8_t *block = Extension(edid, i))
            if (block[0] == 0x02)
                return block;
    return nullptr;
}

std::vector<Detailed> DetailedTimings(const std::vector<uint8_t> &edid)
{
    std::vector<Detailed> out;
    if (!BaseValid(edid))
        return out;
    for (size_t at = 54; at + 18 <= 126; at += 18) {
        Detailed d;
        if (Decode(edid.data() + at, &d)) {
            // If the first slot holds no timing, no entry is marked preferred.
            d.preferred = at == 54;
            out.push_back(d);
        }
    }
    for (ULONG i = 1; i <= edid[126]; i++) {
        const uint8_t *block = Extension(edid, i);
        // Byte 2 is the offset of the first timing; below 4 it would fall in the block's header.
        if (!block || block[0] != 0x02 || block[2] < 4 || block[2] > 127)
            continue;
        // Stopping at 127 keeps the checksum byte out of a timing.
        for (size_t at = block[2]; at + 18 <= 127; at += 18) {
            Detailed d;
            if (Decode(block + at, &d))
                out.push_back(d);
        }
    }
    return out;
}

bool RangeLimits(const std::vector<uint8_t> &edid, Ranges *out)
{
    if (!BaseValid(edid))
        return false;
    for (size_t at = 54; at + 18 <= 126; at += 18) {
        const uint8_t *d = edid.data() + at;
        if (d[0] || d[1] || d[3] != 0xFD)
            continue;
        // EDID 1.4: byte 4 moves the maximum rate (or both) 255 up.
        const uint8_t flags = edid[19] >= 4 ? d[4] : 0;
        // Value 2 raises only the maximum, 3 both ends: a stored 45 becomes 300.
        const unsigned v = flags & 3, h = flags >> 2 & 3;
        *out = {d[5] + (v == 3 ? 255u : 0u), d[6] + (v >= 2 ? 255u : 0u), d[7] + (h == 3 ? 255u : 0u),
                d[8] + (h >= 2 ? 255u : 0u), d[9] * 10u};
        return true;
    }
    return false;
}

bool Gtf(ULONG width, ULONG height, ULONG refresh, Detailed *out)
{
    const double hz = refresh ? refresh / 100.0 : 60.0;
    const double active = std::floor(width / 8.0 + 0.5) * 8;
    // Estimated line period in microseconds, after reserving 550 for sync and back porch; 800x600
    // at 60 Hz gives about 26.8.
    const double estimated = (1 / hz - 550e-6) / (height + 1.0) * 1e6;
    if (!(estimated > 0))
        return false;
    const double backPorch = std::floor(550 / estimated + 0.5);
    const double lines = height + backPorch + 1.0;
    // The line period that gives the refresh over the whole frame, and the
    // ideal blanking duty cycle of the default parameter set from it.
    const double period = 1e6 / (hz * lines);
    const double duty = 30 - 300 * period / 1000;
    const double blank = std::floor(active * duty / (100 - duty) / 16 + 0.5) * 16;
    const double total = active + blank;
    const double syncWidth = std::floor(total * 0.08 / 8 + 0.5) * 8;
    // A long line period drives the blanking negative (or too short to hold
    // the sync): no timing fits the mode.
    if (!(blank > 0) || blank / 2 < syncWidth)
        return false;
    const double clock = total * lines * hz / 10000 + 0.5;
    // Checked while still double, since converting an out-of-range value to ULONG is undefined.
    if (clock >= 4294967296.0 || total >= 4294967296.0 || lines >= 4294967296.0)
        return false;
    const auto hBlank = static_cast<ULONG>(blank), sync = static_cast<ULONG>(syncWidth);
    *out = {static_cast<ULONG>(clock), static_cast<ULONG>(active), hBlank, hBlank / 2 - sync, sync, height,
            static_cast<ULONG>(backPorch) + 1, 1, 3, false, false};
    return true;
}

} // namespace qxbios::edid
