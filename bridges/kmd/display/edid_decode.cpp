// What the display side reads out of a monitor's EDID: its blocks, its
// detailed timings (base block and CEA-861 extensions, wherever a block map
// puts them), its preferred timing and its range limits.
//
// Input policy: the bytes are a monitor's answer as the read kept it (whole
// blocks, an extension zeroed when it failed its checks). Every routine
// takes the buffer's size, reads only whole blocks inside it, and treats a
// block whose tag it does not know as holding no timing. A detailed timing
// without a clock, an active size or a total is no timing.
#include <cstring>

#include "core/adapter.h"
#include "display/display.h"

namespace
{

constexpr ULONG kBlock = QXGM_EDID_BLOCK;
constexpr ULONG kBaseDescriptors = 54;
constexpr ULONG kDescriptorBytes = 18;
constexpr ULONG kDescriptorEnd = 126; // the extension count and the checksum follow
constexpr UCHAR kCeaTag = 0x02;
constexpr UCHAR kBlockMapTag = 0xF0;
constexpr UCHAR kRangeLimitsTag = 0xFD;

bool DecodeDetailed(const UCHAR *d, QxgmEdidTiming *out)
{
    const ULONG clock = d[0] | static_cast<ULONG>(d[1]) << 8;
    const ULONG hActive = d[2] | static_cast<ULONG>(d[4] & 0xF0) << 4;
    const ULONG hBlank = d[3] | static_cast<ULONG>(d[4] & 0x0F) << 8;
    const ULONG vActive = d[5] | static_cast<ULONG>(d[7] & 0xF0) << 4;
    const ULONG vBlank = d[6] | static_cast<ULONG>(d[7] & 0x0F) << 8;
    if (clock == 0 || hActive == 0 || vActive == 0)
        return false;
    const bool interlaced = (d[17] & 0x80) != 0;
    std::memset(out, 0, sizeof *out);
    out->pixelClock = clock;
    out->width = hActive;
    out->hTotal = hActive + hBlank;
    // An interlaced descriptor gives one field; the frame has two and the
    // half line between them.
    out->height = interlaced ? vActive * 2 : vActive;
    out->vTotal = interlaced ? (vActive + vBlank) * 2 + 1 : vActive + vBlank;
    out->interlaced = interlaced ? 1 : 0;
    // Refresh in 1/100 Hz, truncated as the video BIOS reckons it; the
    // field rate for an interlaced timing.
    const ULONGLONG frame = static_cast<ULONGLONG>(out->hTotal) * out->vTotal;
    const ULONGLONG rate = static_cast<ULONGLONG>(clock) * 1000000 * (interlaced ? 2 : 1);
    out->refreshRate = static_cast<ULONG>(rate / frame);
    return true;
}

// The detailed timing descriptors of one block: where they start and end.
bool DescriptorRange(const UCHAR *block, ULONG index, ULONG *first, ULONG *end)
{
    if (index == 0) {
        *first = kBaseDescriptors;
        *end = kDescriptorEnd;
        return true;
    }
    if (block[0] != kCeaTag || block[2] < 4 || block[2] >= kDescriptorEnd)
        return false;
    *first = block[2];
    *end = kBlock - 1; // the checksum
    return true;
}

// The number of whole blocks of the buffer the base block accounts for.
ULONG BlocksHeld(const UCHAR *edid, ULONG size)
{
    if (!edid || size < kBlock || !QxgmEdidBaseBlockValid(edid))
        return 0;
    const ULONG announced = 1u + edid[126];
    const ULONG whole = size / kBlock;
    return announced < whole ? announced : whole;
}

} // namespace

ULONG QxgmEdidBlockCount(const UCHAR *edid, ULONG size)
{
    return BlocksHeld(edid, size);
}

ULONG QxgmEdidFindExtension(const UCHAR *edid, ULONG size, UCHAR tag)
{
    const ULONG blocks = BlocksHeld(edid, size);
    for (ULONG i = 1; i < blocks; i++)
        if (edid[i * kBlock] == tag && tag != kBlockMapTag)
            return i;
    return 0;
}

BOOLEAN QxgmEdidDetailedTiming(const UCHAR *edid, ULONG size, ULONG n, QxgmEdidTiming *out)
{
    const ULONG blocks = BlocksHeld(edid, size);
    if (!out)
        return FALSE;
    ULONG seen = 0;
    for (ULONG b = 0; b < blocks; b++) {
        const UCHAR *block = edid + b * kBlock;
        ULONG at = 0, end = 0;
        if (!DescriptorRange(block, b, &at, &end))
            continue;
        for (; at + kDescriptorBytes <= end; at += kDescriptorBytes) {
            QxgmEdidTiming timing;
            if (!DecodeDetailed(block + at, &timing))
                continue;
            if (seen++ == n) {
                *out = timing;
                return TRUE;
            }
        }
    }
    return FALSE;
}

BOOLEAN QxgmEdidFindTiming(const UCHAR *edid, ULONG size, ULONG width, ULONG height, ULONG refreshRate,
                           ULONG interlaced, QxgmEdidTiming *out)
{
    // The nearest refresh less than half a hertz away: a standard timing
    // named 60 Hz is the detailed timing of 60.02 Hz of the same size.
    constexpr ULONG kNear = 50;
    QxgmEdidTiming timing, best;
    ULONG bestDistance = kNear;
    for (ULONG n = 0; QxgmEdidDetailedTiming(edid, size, n, &timing); n++) {
        if (timing.width != width || timing.height != height || timing.interlaced != (interlaced ? 1u : 0u))
            continue;
        const ULONG distance = timing.refreshRate > refreshRate ? timing.refreshRate - refreshRate
                                                                : refreshRate - timing.refreshRate;
        if (distance < bestDistance) {
            best = timing;
            bestDistance = distance;
        }
    }
    if (bestDistance == kNear)
        return FALSE;
    if (out)
        *out = best;
    return TRUE;
}

BOOLEAN QxgmEdidPreferredTiming(const UCHAR *edid, ULONG size, QxgmEdidTiming *out)
{
    if (BlocksHeld(edid, size) == 0)
        return FALSE;
    // From version 1.3 the first detailed timing is the preferred one;
    // before, only when the feature byte says so.
    const bool marked = edid[19] >= 3 || (edid[24] & 0x02) != 0;
    return marked && DecodeDetailed(edid + kBaseDescriptors, out) ? TRUE : FALSE;
}

BOOLEAN QxgmEdidRangeLimits(const UCHAR *edid, ULONG size, QxgmEdidRanges *out)
{
    if (BlocksHeld(edid, size) == 0 || !out)
        return FALSE;
    for (ULONG at = kBaseDescriptors; at + kDescriptorBytes <= kDescriptorEnd; at += kDescriptorBytes) {
        const UCHAR *d = edid + at;
        if (d[0] || d[1] || d[2] || d[3] != kRangeLimitsTag)
            continue;
        // Version 1.4 moves the maximum (bits 1 and 3 of byte 4) or both
        // rates (both bits of the pair) 255 up.
        const UCHAR offsets = edid[19] >= 4 ? d[4] : 0;
        const ULONG vertical = offsets & 0x3, horizontal = offsets >> 2 & 0x3;
        out->minVerticalHz = d[5] + (vertical == 3 ? 255u : 0u);
        out->maxVerticalHz = d[6] + (vertical & 2 ? 255u : 0u);
        out->minHorizontalKhz = d[7] + (horizontal == 3 ? 255u : 0u);
        out->maxHorizontalKhz = d[8] + (horizontal & 2 ? 255u : 0u);
        out->maxPixelClockMhz = d[9] * 10u;
        return out->maxVerticalHz >= out->minVerticalHz ? TRUE : FALSE;
    }
    return FALSE;
}
