// The format translations as two tables: the runtime's formats with their
// codes (several formats may share a code), and each code's own format for
// the way back. Both are searched linearly: they are short, and creation
// and opening are the only callers.
#include "hw/formats.h"

#include <cmath>
#include <initializer_list>
#include <cstring>

#include "copy/copy.h"
#include "hw/hw_device.h"
#include "hw/resource.h"
#include "resource/convert.h"
#include "resource/record.h"

namespace
{

// The copy flag of a present's twin refresh.
constexpr uint32_t kBltWholeTwin = 1u << 21;

// Both tables share this pair. kToCode is searched by d3d and kToD3d by code, so the searched
// field must be unique within its table, because the first match wins.
struct FormatPair {
    uint32_t d3d, code;
};

// The parameter type accepts exactly four characters plus the terminator, so a literal of another
// length fails to compile. Being constexpr, the result can serve in the tables and as a case
// label.
constexpr uint32_t F(const char (&s)[5])
{
    return hwFourCc(s);
}

// Codes may repeat here: formats 70 and 80 both give 55, and YV12 and NV12 both give 95. A format
// missing from this table is rejected by D3dFormatToFormatCode.
constexpr FormatPair kToCode[] = {
    {20, 148}, {21, 80}, {22, 81}, {23, 82}, {24, 83}, {25, 84}, {26, 85}, {28, 65}, {30, 86}, {31, 24},
    {32, 28}, {33, 87}, {34, 35}, {35, 88}, {36, 11}, {41, 61}, {50, 89}, {51, 117}, {52, 92}, {60, 51},
    {61, 90}, {62, 107}, {63, 31}, {64, 37}, {67, 106}, {70, 55}, {80, 55}, {71, 40}, {82, 40}, {74, 144},
    {75, 144}, {79, 144}, {76, 45}, {77, 45}, {81, 91}, {100, 126}, {101, 126}, {102, 126}, {110, 13},
    {111, 54}, {112, 34}, {113, 10}, {114, 41}, {115, 16}, {116, 2}, {118, 66},
    // Palettes 150-158 read as P8.
    {150, 61}, {151, 61}, {152, 61}, {153, 61}, {154, 61}, {155, 61}, {156, 61}, {157, 61}, {158, 61},
    {F("P010"), 97}, {F("P210"), 99}, {F("Y210"), 101}, {F("Y20L"), 101}, {F("Y20T"), 101},
    {F("Y410"), 103}, {F("Y40L"), 103}, {F("Y40T"), 103}, {F("NV11"), 48}, {F("ATI1"), 76},
    {F("ATI2"), 78}, {F("DXT1"), 70}, {F("DXT2"), 72}, {F("DXT3"), 72}, {F("DXT4"), 74}, {F("DXT5"), 74},
    {F("NV12"), 95}, {F("YV12"), 95}, {F("P008"), 95}, {F("NV1L"), 95}, {F("NV1T"), 95},
    {F("NVD2"), 114}, {F("YUY2"), 69}, {F("Y208"), 69}, {F("GRGB"), 69}, {F("YUYL"), 69},
    {F("YUYT"), 69}, {F("DF24"), 45}, {F("P016"), 96}, {F("P216"), 98}, {F("Y216"), 100},
    {F("Y26L"), 100}, {F("Y26T"), 100}, {F("Y416"), 102}, {F("Y46L"), 102}, {F("Y46T"), 102},
    {F("P208"), 118}, {F("Y408"), 119}, {F("Y48L"), 119}, {F("Y48T"), 119}, {F("AYUV"), 119},
    {F("NULL"), 80}, {F("UYVL"), 68}, {F("UYVT"), 68}, {F("UYVY"), 68}, {F("INTZ"), 144},
};

// Holds one format per code, so a round trip can change the format: DXT3 goes to 72 and comes back
// as DXT2, YV12 goes to 95 and comes back as NV12. Codes 28, 87, 114 and 148 have no entry and
// read back as 0.
constexpr FormatPair kToD3d[] = {
    {0, 0}, {116, 2}, {113, 10}, {36, 11}, {110, 13}, {115, 16}, {31, 24}, {63, 31}, {112, 34}, {34, 35},
    {64, 37}, {71, 40}, {114, 41}, {77, 45}, {F("NV11"), 48}, {60, 51}, {111, 54}, {70, 55}, {41, 61},
    {28, 65}, {118, 66}, {F("UYVL"), 68}, {F("YUY2"), 69}, {F("DXT1"), 70}, {F("DXT2"), 72},
    {F("DXT4"), 74}, {F("ATI1"), 76}, {F("ATI2"), 78}, {21, 80}, {22, 81}, {23, 82}, {24, 83}, {25, 84},
    {26, 85}, {30, 86}, {35, 88}, {50, 89}, {61, 90}, {81, 91}, {52, 92}, {F("NV12"), 95}, {F("P016"), 96},
    {F("P010"), 97}, {F("P216"), 98}, {F("P210"), 99}, {F("Y216"), 100}, {F("Y210"), 101},
    {F("Y416"), 102}, {F("Y410"), 103}, {67, 106}, {62, 107}, {51, 117}, {F("P208"), 118},
    {F("Y408"), 119}, {100, 126}, {75, 144},
};

// Planar and packed YUV formats and the palette format: laid out linearly.
constexpr uint32_t kLinearYuv[] = {
    41,        F("P010"), F("P210"), F("Y210"), F("Y410"), F("NV11"), F("YV12"), F("P016"),
    F("P216"), F("Y216"), F("Y416"), F("P008"), F("P208"), F("Y208"), F("Y408"), F("Y20L"),
    F("Y40L"), F("NV1L"), F("Y26L"), F("Y46L"), F("Y48L"), F("UYVL"), F("YUYL"),
};

constexpr bool In(const uint32_t *list, uint32_t count, uint32_t value)
{
    for (uint32_t i = 0; i < count; i++)
        if (list[i] == value)
            return true;
    return false;
}

// ---- Fill values -------------------------------------------------------------------

struct FillColor {
    float r, g, b, a;    // normalised, gamma-encoded when asked
    uint32_t R, G, B, A; // the 8-bit components (R, G, B from the encoded values)
};

// Splits the colour into floats and bytes together, so that the float formats and the packed
// formats of ConvertFillColor start from the same encoded values. Alpha is never gamma-encoded.
FillColor SplitColor(uint32_t color, uint32_t gamma, uint32_t d3dFormat)
{
    FillColor c;
    c.A = color >> 24, c.R = color >> 16 & 0xFF, c.G = color >> 8 & 0xFF, c.B = color & 0xFF;
    c.r = float(c.R) / 255.0f, c.g = float(c.G) / 255.0f, c.b = float(c.B) / 255.0f, c.a = float(c.A) / 255.0f;
    if (gamma) {
        // The exponents are 1/2.4 for format 115 and 1/2.2 for the others.
        const float power = d3dFormat == 115 ? 0.41666666f : 0.45454544f;
        c.r = std::pow(c.r, power), c.g = std::pow(c.g, power), c.b = std::pow(c.b, power);
        // The bytes are rebuilt from the encoded floats and truncated, not rounded: 128 is about
        // 0.502, encodes to about 0.731 with the 1/2.2 power and becomes 186.
        c.R = uint32_t(c.r * 255.0f), c.G = uint32_t(c.g * 255.0f), c.B = uint32_t(c.b * 255.0f);
    }
    return c;
}

// An 8-bit component as 10 bits: its top two bits repeated below it.
constexpr uint32_t Widen10(uint32_t c)
{
    // Repeating the top bits makes full scale map to full scale: 255 gives 1020 | 3 = 1023, and 0
    // stays 0.
    return c << 2 | c >> 6;
}
// Takes a 5-bit value, at most 31, and repeats all five bits: 31 gives 992 | 31 = 1023, and 1
// gives 33.
constexpr uint32_t Widen5To10(uint32_t c)
{
    return c << 5 | c;
}

// fmtFloatToHalf works on the bit pattern, so the float's bytes are copied rather than its value
// converted. Only the low 16 bits are kept by PutHalves.
uint32_t Half(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return fmtFloatToHalf(bits);
}

// Writes the values back to back without a bound check. The 16-byte fill value has room for four
// floats; the bytes after the last one keep the zeros the caller put there.
void PutFloats(uint8_t *out, std::initializer_list<float> values)
{
    for (float v : values) {
        std::memcpy(out, &v, 4);
        out += 4;
    }
}

void PutHalves(uint8_t *out, std::initializer_list<float> values)
{
    for (float v : values) {
        const uint16_t h = uint16_t(Half(v));
        std::memcpy(out, &h, 2);
        out += 2;
    }
}

// ITU-R BT.601 studio range, each result kept to its own byte.
struct Yuv {
    uint8_t y, u, v;
};
// Expects components of 0 to 255. White gives y = (56100 >> 8) + 16 = 235 with u = v = 128, since
// the chroma weights sum to zero for greys.
Yuv ToYuv(uint32_t r, uint32_t g, uint32_t b)
{
    // The arithmetic is signed because chroma sums go negative: pure red gives u = (-9690 >> 8) +
    // 128 = -38 + 128 = 90.
    const int32_t R = int32_t(r), G = int32_t(g), B = int32_t(b);
    return {uint8_t(((66 * R + 129 * G + 25 * B) >> 8) + 16), uint8_t(((112 * B - 38 * R - 74 * G) >> 8) + 128),
            uint8_t(((112 * R - 94 * G - 18 * B) >> 8) + 128)};
}

} // namespace

HRESULT D3dFormatToFormatCode(uint32_t d3dFormat, uint32_t *code)
{
    for (const FormatPair &p : kToCode)
        if (p.d3d == d3dFormat) {
            *code = p.code;
            return S_OK;
        }
    return E_INVALIDARG;
}

// The output pointer may be null. When it is not, it is written even if nothing was found, so a
// miss stores 0. Code 0 also yields 0, so the result alone does not tell the two apart.
uint32_t FormatCodeToD3dFormat(uint32_t code, uint32_t *d3dFormat)
{
    uint32_t found = 0;
    for (const FormatPair &p : kToD3d)
        if (p.code == code) {
            found = p.d3d;
            break;
        }
    if (d3dFormat)
        *d3dFormat = found;
    return found;
}

// NV12 is deliberately judged elsewhere: it is absent from the list, and SetFormatUsageBits makes
// it linear only for decode targets.
bool hwFormatIsLinearYuv(uint32_t d3dFormat)
{
    return In(kLinearYuv, sizeof kLinearYuv / 4, d3dFormat);
}

// Bits are only added, never cleared, so the caller's earlier layout and usage survive. The
// decode-target usage must already be set on entry, because the NV12 case reads it.
void SetFormatUsageBits(uint32_t d3dFormat, CilResourceDesc *desc)
{
    if (d3dFormat == 21 || d3dFormat == 22 || d3dFormat == 32 || d3dFormat == 33)
        desc->layout |= kResLayoutRgba8;
    if (hwFormatIsLinearYuv(d3dFormat))
        desc->layout |= kResLayoutLinear;
    if (d3dFormat == 74 || d3dFormat == 75 || d3dFormat == 79 || d3dFormat == 83 || d3dFormat == F("INTZ"))
        desc->usage |= kResUsageStencil;
    if (d3dFormat == F("NV12")) {
        if (desc->usage & kResUsageDecodeTarget)
            desc->layout |= kResLayoutLinear;
        desc->usage |= kResUsageVideo;
    }
}

void ConvertFillColor(uint32_t gamma, const HwResource *resource, uint8_t out[16], uint32_t color)
{
    // Clearing first gives narrow formats zeros in their unused bytes and makes an unhandled
    // format return an all-zero fill value.
    std::memset(out, 0, 16);
    const uint32_t format = resource->format;
    const FillColor c = SplitColor(color, gamma, format);
    uint32_t word = 0;
    uint64_t wide = 0;
    uint32_t bytes = 4; // of word; 8 of wide
    switch (format) {
    case 20:
        word = color & 0xFFFFFF;
        break;
    case 21:
    case 22:
        // Without gamma the colour already has this layout and passes through unchanged; with
        // gamma it is reassembled from the encoded bytes.
        word = gamma ? c.A << 24 | c.R << 16 | c.G << 8 | c.B : color;
        break;
    case F("NV12"):
    case F("YV12"):
    case F("AI44"):
        // These formats take the colour word as it is: neither gamma nor a YUV conversion reaches
        // the output.
        word = color;
        break;
    case 23:
        word = (c.R >> 3) << 11 | (c.G >> 2) << 5 | c.B >> 3;
        break;
    case 24:
    case 25:
        // Alpha shrinks to its top bit, so 127 becomes 0 and 128 becomes 1. Format 24 gets that
        // bit as well as format 25.
        word = (c.A >> 7) << 15 | (c.R >> 3) << 10 | (c.G >> 3) << 5 | c.B >> 3;
        break;
    case 26:
    case 30:
        word = (c.A >> 4) << 12 | (c.R >> 4) << 8 | (c.G >> 4) << 4 | c.B >> 4;
        break;
    case 28:
        word = c.A;
        break;
    case 29:
        word = (c.R >> 5) << 5 | (c.G >> 5) << 2 | c.B >> 6;
        break;
    case 31:
        // Red sits in the low bits here, while format 35 below has blue there. Swapping the two
        // would exchange red and blue.
        word = (c.A >> 6) << 30 | Widen10(c.B) << 20 | Widen10(c.G) << 10 | Widen10(c.R);
        break;
    case 32:
    case 33:
        word = c.A << 24 | c.B << 16 | c.G << 8 | c.R;
        break;
    case 34:
        // Multiplying by 257 repeats the byte in both halves of 16 bits, so 0xFF becomes 0xFFFF
        // and 0x80 becomes 0x8080.
        word = (c.G * 257) << 16 | c.R * 257;
        break;
    case 35:
        // With this layout flag each colour keeps five bits and alpha one, spread over the 10-bit
        // and 2-bit fields. A component of 132 gives 16, then 528, against 530 in the other
        // branch; an alpha of 0x80 gives 3 instead of 2.
        if (resource->record.layout & kHwLayoutWideTarget)
            word = (c.A >> 7 ? 3u : 0u) << 30 | Widen5To10(c.R >> 3) << 20 | Widen5To10(c.G >> 3) << 10 |
                   Widen5To10(c.B >> 3);
        else
            word = (c.A >> 6) << 30 | Widen10(c.R) << 20 | Widen10(c.G) << 10 | Widen10(c.B);
        break;
    case 36:
        // The upper three components are widened to 64 bits before the shift, since shifting a
        // 32-bit value by 32 or 48 is undefined.
        wide = uint64_t(c.A * 257) << 48 | uint64_t(c.B * 257) << 32 | uint64_t(c.G * 257) << 16 | c.R * 257;
        bytes = 8;
        break;
    case 41:
        // Only the blue byte is used, as the 8-bit value of the surface.
        word = c.B;
        break;
    case 111:
        // The half and float cases write the output themselves and return. A break would reach the
        // final copy and overwrite the first four bytes with the zero word.
        PutHalves(out, {c.r});
        return;
    case 112:
        PutHalves(out, {c.r, c.g});
        return;
    case 113:
        PutHalves(out, {c.r, c.g, c.b, c.a});
        return;
    case 114:
        PutFloats(out, {c.r});
        return;
    case 115:
        PutFloats(out, {c.r, c.g});
        return;
    case 116:
        PutFloats(out, {c.r, c.g, c.b, c.a});
        return;
    case F("YUY2"): {
        const Yuv y = ToYuv(c.R, c.G, c.B);
        // One word covers two pixels of the same colour: the bytes in memory are y, u, y, v. UYVY
        // below holds the same values as u, y, v, y.
        word = uint32_t(y.v) << 24 | uint32_t(y.y) << 16 | uint32_t(y.u) << 8 | y.y;
        break;
    }
    case F("UYVY"): {
        const Yuv y = ToYuv(c.R, c.G, c.B);
        word = uint32_t(y.y) << 24 | uint32_t(y.v) << 16 | uint32_t(y.y) << 8 | y.u;
        break;
    }
    case F("AYUV"): {
        const Yuv y = ToYuv(c.R, c.G, c.B);
        word = c.A << 24 | uint32_t(y.y) << 16 | uint32_t(y.u) << 8 | y.v;
        break;
    }
    default:
        return;
    }
    if (bytes == 8)
        std::memcpy(out, &wide, 8);
    else
        std::memcpy(out, &word, 4);
}

// ---- Overlay content ------------------------------------------------------------------

namespace
{

// The offset is computed in size_t so that it cannot wrap in 32 bits, and the copy needs no
// alignment. The bounds are the caller's duty.
uint32_t PixelAt(const uint8_t *pixels, uint32_t pitch, uint32_t x, uint32_t y)
{
    uint32_t v;
    std::memcpy(&v, pixels + size_t(y) * pitch + size_t(x) * 4, 4);
    return v;
}

// The corners are inclusive pixel positions. The any flag tells an empty box from one holding just
// pixel (0, 0), as both have four zeros.
struct ContentBox {
    bool any = false;
    uint32_t left = 0, top = 0, right = 0, bottom = 0;
    void Extend(uint32_t x, uint32_t y)
    {
        // The first point sets both corners; otherwise left and top would stay at their initial 0
        // and the box would always start at the origin.
        if (!any) {
            any = true;
            left = right = x, top = bottom = y;
            return;
        }
        left = x < left ? x : left, right = x > right ? x : right;
        top = y < top ? y : top, bottom = y > bottom ? y : bottom;
    }
};

} // namespace

// Scans from the bottom row upwards and keeps two boxes: one of pixels with any bit set, one of
// pixels with a colour bit set. The second one tells black with alpha from visible content.
bool TrackOverlayContent(const uint8_t *pixels, uint32_t pitch, HwResource *resource)
{
    constexpr uint32_t W = kOverlayContentWidth, H = kOverlayContentHeight;
    uint32_t *stored = hwContentBox(resource);
    resource->videoFlags |= kHwVideoContentTracked;
    ContentBox content, colour;
    // A null copy or a pitch below 7680 bytes skips the scan. The box is then stored as zeros, yet
    // the resource is still marked as tracked.
    if (pixels && pitch >= W * 4) {
        bool upperSeen = false;
        for (int32_t y = int32_t(H) - 1; y >= 0;) {
            const bool upper = y < int32_t(H / 2);
            bool row = false;
            for (uint32_t x = 0; x < W;) {
                const uint32_t v = PixelAt(pixels, pitch, x, uint32_t(y));
                if (v) {
                    row = true;
                    content.Extend(x, uint32_t(y));
                    if (v & 0xFFFFFF)
                        colour.Extend(x, uint32_t(y));
                }
                // Empty pixels in the upper half are passed six at a time, all others three at a
                // time, so the lower half is always sampled at every third column.
                x += upper && !v ? 6 : 3;
            }
            if (upper && row)
                upperSeen = true;
            // The upper half is also walked in steps of six rows until something is found there,
            // then in steps of three. Rows run 1079, 1076 and so on to 542, then 539, 533 while
            // the upper half is empty.
            y -= upper && !upperSeen && !row ? 6 : 3;
        }
    }
    uint32_t box[4] = {content.left, content.top, content.right, content.bottom};
    if (box[0] && box[1] && box[2] && box[3]) {
        // The padding matches the widest scan step, so content that begins between two samples is
        // still covered. The box {300, 200, 1500, 1076} becomes {294, 194, 1506, 1079}, its bottom
        // held at the last row.
        box[0] = box[0] < 7 ? 0 : box[0] - 6;
        box[1] = box[1] < 7 ? 0 : box[1] - 6;
        box[2] = box[2] + 6 > W - 1 ? W - 1 : box[2] + 6;
        box[3] = box[3] + 6 > H - 1 ? H - 1 : box[3] + 6;
    }
    // Tested on the unpadded box, with tolerances that fit the sampling grid: the last sampled
    // column is 1917, not 1919. A frame of opaque black gives {0, 2, 1917, 1079} and counts as
    // edge to edge.
    const bool edgeToEdge = content.left <= 3 && content.top <= 3 && content.right >= W - 5 &&
                            content.bottom >= H - 4;
    if (!content.any || (!colour.any && edgeToEdge))
        std::memset(box, 0, sizeof box);
    std::memcpy(stored, box, sizeof box);
    // Reports what the scan found, not what was stored: for the edge-to-edge black frame the box
    // is all zeros but the result is true.
    return content.any;
}

// Samples the updated rectangle for any non-zero pixel, then merges, replaces, keeps or clears the
// stored box. Unlike the full scan it adds no padding and does not set the tracked flag.
void MergeOverlayContentRect(const OverlayContentUpdate *u)
{
    if (!u || !u->resource)
        return;
    uint32_t *stored = hwContentBox(u->resource);
    const CilResource &r = u->resource->record;
    // The rectangle inside the copy.
    const int64_t w = r.width < kOverlayContentWidth ? r.width : kOverlayContentWidth;
    const int64_t h = r.height < kOverlayContentHeight ? r.height : kOverlayContentHeight;
    auto clamp = [](int64_t v, int64_t hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    // Clamping keeps the sampling within the surface and the tracked size. A rectangle wholly
    // outside collapses to an empty one, for which the loops below do not run.
    const int64_t left = clamp(u->rect[0], w), top = clamp(u->rect[1], h);
    const int64_t right = clamp(u->rect[2], w), bottom = clamp(u->rect[3], h);
    bool content = false;
    // Probes every eighth pixel of every eighth row and stops at the first hit. The last two rows
    // are never start rows, so an update from 100 to 102 has no samples and counts as empty.
    if (u->pixels && u->pitch >= w * 4)
        for (int64_t y = top; y < bottom - 2 && !content; y += 8)
            for (int64_t x = left; x < right && !content; x += 8)
                content = PixelAt(u->pixels, u->pitch, uint32_t(x), uint32_t(y)) != 0;
    const bool tracked = u->resource->videoFlags & kHwVideoContentTracked;
    const bool storedAny = stored[0] | stored[1] | stored[2] | stored[3];
    const uint32_t rect[4] = {uint32_t(left), uint32_t(top), uint32_t(right), uint32_t(bottom)};
    if (content) {
        // The union needs a real stored box: an all-zero one would pull left and top to 0. Stored
        // {100, 100, 200, 200} with update {150, 50, 300, 120} becomes {100, 50, 300, 200}.
        if (tracked && storedAny) {
            stored[0] = rect[0] < stored[0] ? rect[0] : stored[0];
            stored[1] = rect[1] < stored[1] ? rect[1] : stored[1];
            stored[2] = rect[2] > stored[2] ? rect[2] : stored[2];
            stored[3] = rect[3] > stored[3] ? rect[3] : stored[3];
        } else {
            std::memcpy(stored, rect, sizeof rect);
        }
        return;
    }
    // True when the stored box passes the update by more than 6 on at least one side. For an
    // update starting at 100, a stored left of 93 qualifies and 94 does not. The sums are 64-bit,
    // so they cannot wrap.
    const bool beyond = int64_t(stored[0]) + 6 < left || int64_t(stored[1]) + 6 < top ||
                        int64_t(stored[2]) > right + 6 || int64_t(stored[3]) > bottom + 6;
    if (!(tracked && beyond))
        std::memset(stored, 0, 4 * 4);
}

// The presented surface's twin in rows: made at the first present with the
// surface's shape and format but linear and uncompressed, in allocations of
// its own (the surface keeps its layout and bytes), then each present
// copies the presented sub-resource into it whole.
HRESULT CreatePresentLinearTwin(HardwareDevice *hw, HwResource *resource, uint32_t subresource)
{
    if (!hw || !resource || !resource->record.subresources ||
        subresource >= resource->record.subresourceCount)
        return E_INVALIDARG;
    CilResource &r = resource->record;
    // The twin is made once and kept on the resource, so later presents go straight to the copy.
    // The shape checks run only on that first call.
    if (!resource->linearTwin) {
        // What is presented: 2D surfaces of one level.
        if (r.kind != kResKind2D || r.mipCount != 1)
            return E_NOTIMPL;
        const uint32_t layout = (r.layout & ~(kResLayoutTiled | kResLayoutCompressionMask | kResLayoutHiz |
                                              kResLayoutMsaaCompanion)) |
                                kResLayoutLinear;
        // The creation stores the twin through the last member, which the copy below then reads.
        // Using the same sub-resource count lets one index name the matching part of both
        // surfaces.
        InternalResourceDesc twin = {
            r.format,    {r.usage, r.hints, layout, 0}, 0, r.subresourceCount, r.width, r.height,
            r.placement, &resource->linearTwin};
        const HRESULT made = CreateInternalResource(hw->cil, &twin, 0);
        if (FAILED(made))
            return made;
    }
    const CilSubresource &s = r.subresources[subresource];
    // The extent comes from the presented sub-resource and serves as both source and destination
    // box, so the copy is one to one, without scaling, and one slice deep.
    const int32_t box[6] = {0, 0, int32_t(s.width), int32_t(s.height), 0, 1};
    CilBltArgs copy = {};
    copy.srcResource = &r;
    copy.dstResource = resource->linearTwin;
    copy.srcSubresource = copy.dstSubresource = subresource;
    std::memcpy(copy.srcBox, box, sizeof box);
    std::memcpy(copy.dstBox, box, sizeof box);
    copy.flags = kBltWholeTwin;
    // A failed copy is returned to the caller, but the twin stays on the resource and the next
    // present tries the copy again.
    return resCopy(hw->cil, &copy);
}
