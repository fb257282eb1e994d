// What the display side reads out of a monitor's EDID: its blocks, its
// detailed timings (base block and CEA-861 extensions, wherever a block map
// puts them), its preferred timing, its range limits and who the monitor
// is (maker, product, serial number and the name and serial texts).
//
// Input policy: the bytes are a monitor's answer as the read kept it (whole
// blocks, an extension zeroed when it failed its checks). Every routine
// takes the buffer's size, reads only whole blocks inside it, and treats a
// block whose tag it does not know as holding no timing. A detailed timing
// without a clock, an active size or a total is no timing.
#include <cstring>

#include "core/adapter.h"
#include "display/display.h"
#include "services/services.h"

namespace
{

constexpr ULONG kDecodeBlock = QXGM_EDID_BLOCK;
constexpr ULONG kBaseDescriptors = 54;
constexpr ULONG kDescriptorBytes = 18;
constexpr ULONG kDescriptorEnd = 126; // the extension count and the checksum follow
constexpr UCHAR kCeaTag = 0x02;
constexpr UCHAR kBlockMapTag = 0xF0;
constexpr UCHAR kRangeLimitsTag = 0xFD;
constexpr UCHAR kNameTag = 0xFC;
constexpr UCHAR kSerialTextTag = 0xFF;
constexpr ULONG kTextAt = 5; // the text field of a display descriptor

constexpr ULONG kNearRefresh = 50; // half a hertz, in 1/100 Hz
constexpr UCHAR kStandardTimingsTag = 0xFA;

bool NearRefresh(ULONG a, ULONG b)
{
    return (a > b ? a - b : b - a) < kNearRefresh;
}

// The seventeen established timings (bytes 35-37, bit 7 of byte 35 first).
struct EstablishedTiming {
    USHORT width, height;
    ULONG refreshRate;
    UCHAR interlaced;
};
constexpr EstablishedTiming kEstablished[17] = {
    {720, 400, 7008, 0},   {720, 400, 8784, 0},   {640, 480, 5994, 0},  {640, 480, 6667, 0},
    {640, 480, 7281, 0},   {640, 480, 7500, 0},   {800, 600, 5625, 0},  {800, 600, 6032, 0},
    {800, 600, 7219, 0},   {800, 600, 7500, 0},   {832, 624, 7455, 0},  {1024, 768, 8696, 1},
    {1024, 768, 6000, 0},  {1024, 768, 7007, 0},  {1024, 768, 7503, 0}, {1280, 1024, 7502, 0},
    {1152, 870, 7506, 0},
};

// CEA-861 formats 1-64.
constexpr UCHAR P = 0, I = 1, N = 0, W = 1;
constexpr QxgmCeaFormat kCeaFormats[] = {
    {1, 640, 480, 5994, P, N},     {2, 720, 480, 5994, P, N},     {3, 720, 480, 5994, P, W},
    {4, 1280, 720, 6000, P, W},    {5, 1920, 1080, 6000, I, W},   {6, 720, 480, 5994, I, N},
    {7, 720, 480, 5994, I, W},     {8, 720, 240, 5994, P, N},     {9, 720, 240, 5994, P, W},
    {10, 2880, 480, 5994, I, N},   {11, 2880, 480, 5994, I, W},   {12, 2880, 240, 5994, P, N},
    {13, 2880, 240, 5994, P, W},   {14, 1440, 480, 5994, P, N},   {15, 1440, 480, 5994, P, W},
    {16, 1920, 1080, 6000, P, W},  {17, 720, 576, 5000, P, N},    {18, 720, 576, 5000, P, W},
    {19, 1280, 720, 5000, P, W},   {20, 1920, 1080, 5000, I, W},  {21, 720, 576, 5000, I, N},
    {22, 720, 576, 5000, I, W},    {23, 720, 288, 5000, P, N},    {24, 720, 288, 5000, P, W},
    {25, 2880, 576, 5000, I, N},   {26, 2880, 576, 5000, I, W},   {27, 2880, 288, 5000, P, N},
    {28, 2880, 288, 5000, P, W},   {29, 1440, 576, 5000, P, N},   {30, 1440, 576, 5000, P, W},
    {31, 1920, 1080, 5000, P, W},  {32, 1920, 1080, 2400, P, W},  {33, 1920, 1080, 2500, P, W},
    {34, 1920, 1080, 3000, P, W},  {35, 2880, 480, 5994, P, N},   {36, 2880, 480, 5994, P, W},
    {37, 2880, 576, 5000, P, N},   {38, 2880, 576, 5000, P, W},   {39, 1920, 1080, 5000, I, W},
    {40, 1920, 1080, 10000, I, W}, {41, 1280, 720, 10000, P, W},  {42, 720, 576, 10000, P, N},
    {43, 720, 576, 10000, P, W},   {44, 720, 576, 10000, I, N},   {45, 720, 576, 10000, I, W},
    {46, 1920, 1080, 12000, I, W}, {47, 1280, 720, 12000, P, W},  {48, 720, 480, 11988, P, N},
    {49, 720, 480, 11988, P, W},   {50, 720, 480, 11988, I, N},   {51, 720, 480, 11988, I, W},
    {52, 720, 576, 20000, P, N},   {53, 720, 576, 20000, P, W},   {54, 720, 576, 20000, I, N},
    {55, 720, 576, 20000, I, W},   {56, 720, 480, 23976, P, N},   {57, 720, 480, 23976, P, W},
    {58, 720, 480, 23976, I, N},   {59, 720, 480, 23976, I, W},   {60, 1280, 720, 2400, P, W},
    {61, 1280, 720, 2500, P, W},   {62, 1280, 720, 3000, P, W},   {63, 1920, 1080, 12000, P, W},
    {64, 1920, 1080, 10000, P, W},
};

// A standard timing's two bytes: 0 when the slot is unused.
bool StandardTiming(const UCHAR *edid, const UCHAR *slot, ULONG *width, ULONG *height, ULONG *refresh)
{
    const UCHAR a = slot[0], b = slot[1];
    if (a <= 0x01)
        return false;
    *width = (a + 31u) * 8;
    switch (b >> 6) {
    case 0: // 16:10 from version 1.3, 1:1 before
        *height = edid[19] >= 3 ? *width * 10 / 16 : *width;
        break;
    case 1:
        *height = *width * 3 / 4;
        break;
    case 2:
        *height = *width * 4 / 5;
        break;
    default:
        *height = *width * 9 / 16;
        break;
    }
    *refresh = ((b & 0x3Fu) + 60) * 100;
    return true;
}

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
    *end = kDecodeBlock - 1; // the checksum
    return true;
}

// The number of whole blocks of the buffer the base block accounts for.
ULONG BlocksHeld(const UCHAR *edid, ULONG size)
{
    if (!edid || size < kDecodeBlock || !QxgmEdidBaseBlockValid(edid))
        return 0;
    const ULONG announced = 1u + edid[126];
    const ULONG whole = size / kDecodeBlock;
    return announced < whole ? announced : whole;
}

// A display descriptor (not a timing) of the base block with the tag; null
// when there is none.
const UCHAR *DisplayDescriptor(const UCHAR *edid, UCHAR tag)
{
    for (ULONG at = kBaseDescriptors; at + kDescriptorBytes <= kDescriptorEnd; at += kDescriptorBytes) {
        const UCHAR *d = edid + at;
        if (d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == tag)
            return d;
    }
    return nullptr;
}

// A descriptor's text: up to the line feed (or a NUL) that ends it,
// without the blanks that pad it; a byte outside printable ASCII reads as
// '?'.
void DescriptorText(const UCHAR *d, PCHAR out)
{
    ULONG length = 0;
    if (d)
        for (ULONG i = kTextAt; i < kDescriptorBytes && d[i] != 0x0A && d[i] != 0; i++)
            out[length++] = d[i] >= 0x20 && d[i] < 0x7F ? static_cast<CHAR>(d[i]) : '?';
    while (length > 0 && out[length - 1] == ' ')
        length--;
    out[length] = 0;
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
        if (edid[i * kDecodeBlock] == tag && tag != kBlockMapTag)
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
        const UCHAR *block = edid + b * kDecodeBlock;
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

BOOLEAN QxgmEdidMonitorIdentity(const UCHAR *edid, ULONG size, QxgmEdidIdentity *out)
{
    if (!out)
        return FALSE;
    std::memset(out, 0, sizeof *out);
    if (BlocksHeld(edid, size) == 0)
        return FALSE;
    // Three letters of five bits each, 1 for 'A'.
    const ULONG maker = static_cast<ULONG>(edid[8]) << 8 | edid[9];
    for (ULONG i = 0; i < 3; i++)
        out->maker[i] = static_cast<CHAR>('@' + (maker >> (10 - 5 * i) & 31));
    out->product = edid[10] | static_cast<ULONG>(edid[11]) << 8;
    out->serialNumber = edid[12] | static_cast<ULONG>(edid[13]) << 8 | static_cast<ULONG>(edid[14]) << 16 |
                        static_cast<ULONG>(edid[15]) << 24;
    out->week = edid[16];
    out->year = 1990u + edid[17];
    DescriptorText(DisplayDescriptor(edid, kNameTag), out->name);
    DescriptorText(DisplayDescriptor(edid, kSerialTextTag), out->serialText);
    return TRUE;
}

BOOLEAN QxgmEdidMonitorId(const UCHAR *edid, ULONG size, PWSTR out, ULONG capacity)
{
    if (!out || capacity == 0)
        return FALSE;
    out[0] = 0;
    QxgmEdidIdentity identity;
    if (!QxgmEdidMonitorIdentity(edid, size, &identity))
        return FALSE;
    char text[40] = {};
    QxgmFormatString(text, sizeof text, "%s%04X%X_%02X_%04X_%02X", identity.maker, identity.product,
                     identity.serialNumber, identity.week, identity.year, edid[127]);
    ULONG i = 0;
    for (; text[i] && i + 1 < capacity; i++)
        out[i] = static_cast<WCHAR>(text[i]);
    out[i] = 0;
    return TRUE;
}

const QxgmCeaFormat *QxgmCeaFormatOf(ULONG code)
{
    for (const QxgmCeaFormat &f : kCeaFormats)
        if (f.code == code)
            return &f;
    return nullptr;
}

BOOLEAN QxgmEdidListsMode(const UCHAR *edid, ULONG size, ULONG width, ULONG height, ULONG refreshRate,
                          ULONG interlaced)
{
    const ULONG blocks = BlocksHeld(edid, size);
    if (blocks == 0)
        return FALSE;
    const bool scan = interlaced != 0;
    if (QxgmEdidFindTiming(edid, size, width, height, refreshRate, interlaced, nullptr))
        return TRUE;
    for (ULONG i = 0; i < 17; i++) {
        const EstablishedTiming &t = kEstablished[i];
        if ((edid[35 + i / 8] & (0x80u >> (i % 8))) && t.width == width && t.height == height &&
            (t.interlaced != 0) == scan && NearRefresh(t.refreshRate, refreshRate))
            return TRUE;
    }
    // The eight standard timings of the base block and six more in each of
    // its standard-timing descriptors.
    ULONG w = 0, h = 0, r = 0;
    if (!scan) {
        for (ULONG at = 38; at < 54; at += 2)
            if (StandardTiming(edid, edid + at, &w, &h, &r) && w == width && h == height && NearRefresh(r, refreshRate))
                return TRUE;
        for (ULONG at = kBaseDescriptors; at + kDescriptorBytes <= kDescriptorEnd; at += kDescriptorBytes) {
            const UCHAR *d = edid + at;
            if (d[0] || d[1] || d[2] || d[3] != kStandardTimingsTag)
                continue;
            for (ULONG slot = 5; slot + 2 <= kDescriptorBytes; slot += 2)
                if (StandardTiming(edid, d + slot, &w, &h, &r) && w == width && h == height &&
                    NearRefresh(r, refreshRate))
                    return TRUE;
        }
    }
    // The video data blocks of every CEA block, inside its data area.
    for (ULONG b = 1; b < blocks; b++) {
        const UCHAR *block = edid + b * kDecodeBlock;
        if (block[0] != kCeaTag || block[1] < 3)
            continue;
        const ULONG end = block[2] < 4 ? 4 : block[2] > 127 ? 127 : block[2];
        for (ULONG at = 4; at < end;) {
            const ULONG tag = block[at] >> 5, length = block[at] & 0x1F;
            if (at + 1 + length > end)
                break;
            for (ULONG i = 0; tag == 2 && i < length; i++) {
                const QxgmCeaFormat *f = QxgmCeaFormatOf(block[at + 1 + i] & 0x7F);
                if (f && f->width == width && f->height == height && (f->interlaced != 0) == scan &&
                    NearRefresh(f->refreshRate, refreshRate))
                    return TRUE;
            }
            at += 1 + length;
        }
    }
    return FALSE;
}

BOOLEAN QxgmEdidDeclaresNoAudio(const UCHAR *edid, ULONG size)
{
    const ULONG blocks = BlocksHeld(edid, size);
    bool cea = false;
    for (ULONG b = 1; b < blocks; b++) {
        const UCHAR *block = edid + b * kDecodeBlock;
        if (block[0] != kCeaTag || block[1] < 2)
            continue;
        cea = true;
        if (block[3] & 0x40)
            return FALSE; // basic audio
        if (block[1] < 3)
            continue;
        const ULONG end = block[2] < 4 ? 4 : block[2] > 127 ? 127 : block[2];
        for (ULONG at = 4; at < end;) {
            const ULONG tag = block[at] >> 5, length = block[at] & 0x1F;
            if (at + 1 + length > end)
                break;
            if (tag == 1 && length >= 3)
                return FALSE; // an audio data block
            at += 1 + length;
        }
    }
    return cea ? TRUE : FALSE;
}
