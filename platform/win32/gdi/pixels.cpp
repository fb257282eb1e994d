// Pixels of surfaces: reading and writing device values of every bit count,
// colour conversion, and the raster-operation copy every blit goes through.
// Callers clip first; nothing here reads or writes outside a surface.
#include <cstring>
#include "gdi_state.h"

namespace qxgdi
{

namespace
{

// Position of the lowest set bit of a channel mask, so 0x07E0 gives 5. The test of mask in the
// loop ends it for an empty mask, which yields 0 instead of looping forever.
int MaskShift(DWORD mask)
{
    int shift = 0;
    while (mask && !(mask & 1))
        mask >>= 1, shift++;
    return shift;
}

// Width of the run of set bits that starts at the lowest one: 0x07E0 gives 6 and an empty mask
// gives 0. Counting stops at the first gap, so a channel is taken to be one contiguous run.
int MaskBits(DWORD mask)
{
    int bits = 0;
    for (mask >>= MaskShift(mask); mask & 1; mask >>= 1)
        bits++;
    return bits;
}

// A channel of 'bits' bits widened to 8 by repeating its high bits.
uint32_t Widen(uint32_t v, int bits)
{
    if (bits <= 0)
        return 0;
    if (bits >= 8)
        return v >> (bits - 8);
    // Copies of v are appended until at least 8 bits are filled, then the surplus low bits are
    // dropped. This maps full scale to 255: a 5-bit 31 becomes 1023 after two rounds (10 bits),
    // and 1023 >> 2 is 255. A plain left shift would stop at 248.
    uint32_t out = 0;
    int filled = 0;
    for (; filled < 8; filled += bits)
        out = (out << bits) | v;
    return out >> (filled - 8);
}

// Turns an 8-bit channel into its place in a device value by keeping its high bits: 0xFF under
// mask 0x07E0 is 0xFF >> 2 = 0x3F, then shifted by 5 to 0x07E0. An empty mask contributes 0, so
// the results for several channels can simply be ORed together.
uint32_t Narrow(uint32_t v8, DWORD mask)
{
    const int bits = MaskBits(mask);
    const uint32_t v = bits >= 8 ? v8 << (bits - 8) : v8 >> (8 - bits);
    return (v << MaskShift(mask)) & mask;
}

// Index of the table colour with the smallest squared RGB distance. On a tie the lowest index
// wins, because only a strictly smaller distance replaces the best one. Without a table the answer
// is 0 or 1: grey 128 sums to 384 and gives 1, grey 127 sums to 381 and gives 0.
uint32_t NearestIndex(const Surface &s, COLORREF c)
{
    if (s.monochrome || !s.colours) {
        // Black or white, by which is nearer.
        const int sum = GetRValue(c) + GetGValue(c) + GetBValue(c);
        return sum >= 3 * 128 ? 1 : 0;
    }
    uint32_t best = 0;
    int bestDistance = 1 << 30;
    for (uint32_t i = 0; i < s.colourCount; i++) {
        const RGBQUAD &q = s.colours[i];
        const int dr = q.rgbRed - GetRValue(c), dg = q.rgbGreen - GetGValue(c), db = q.rgbBlue - GetBValue(c);
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            best = i, bestDistance = distance;
            if (!distance)
                break;
        }
    }
    return best;
}

// True when a raw value means the same colour on both surfaces, so values can be copied without
// conversion. Above 8 bits the channel masks decide this, below that the colour tables do, by
// content if they are not the same array.
bool SameFormat(const Surface &a, const Surface &b)
{
    if (a.bpp != b.bpp || a.monochrome != b.monochrome)
        return false;
    if (a.bpp > 8)
        return std::memcmp(a.masks, b.masks, sizeof a.masks) == 0;
    if (a.monochrome)
        return true;
    return a.colourCount == b.colourCount &&
           (a.colours == b.colours || std::memcmp(a.colours, b.colours, a.colourCount * sizeof(RGBQUAD)) == 0);
}

uint32_t ValueMask(const Surface &s)
{
    // 32 bits is handled apart because shifting a 32-bit 1 by 32 is undefined in C++.
    return s.bpp == 32 ? 0xFFFFFFFFu : (1u << s.bpp) - 1;
}

// The result of ternary raster operation 'index' on pattern, source and
// destination values, bit by bit.
uint32_t Rop3(uint8_t index, uint32_t p, uint32_t s, uint32_t d)
{
    switch (index) {
    case 0xCC:
        return s;
    case 0xF0:
        return p;
    case 0x00:
        return 0;
    case 0xFF:
        return ~0u;
    case 0x88:
        return s & d;
    case 0xEE:
        return s | d;
    case 0x66:
        return s ^ d;
    case 0x5A:
        return p ^ d;
    case 0x55:
        return ~d;
    default:
        break;
    }
    // Bit k of the index is the result for the input combination k = 4*P + 2*S + D, so the loop
    // ORs together the combinations whose bit is set. With 0xCA, bits 1, 3, 6 and 7 are set: the
    // destination shows where P is 0, the source where P is 1. The cases above are shortcuts for
    // the same table. The result may carry bits beyond the pixel's width, which the caller must
    // mask off.
    uint32_t r = 0;
    for (int k = 0; k < 8; k++)
        if (index & (1 << k))
            r |= ((k & 4) ? p : ~p) & ((k & 2) ? s : ~s) & ((k & 1) ? d : ~d);
    return r;
}

} // namespace

// The leftmost pixel sits in the highest bits of its byte: at 1 bit, x = 10 is read from byte 1
// with a shift of 5, and at 4 bits an even x is the high nibble. 16 and 24 bit values are
// assembled low byte first. Coordinates aren't checked here.
uint32_t ReadValue(const Surface &s, int32_t x, int32_t y)
{
    const uint8_t *row = s.Row(y);
    switch (s.bpp) {
    case 1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
    case 8:
        return row[x];
    case 16:
        return row[2 * x] | (row[2 * x + 1] << 8);
    case 24:
        return row[3 * x] | (row[3 * x + 1] << 8) | (static_cast<uint32_t>(row[3 * x + 2]) << 16);
    default: {
        uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        return v;
    }
    }
}

// Mirror of ReadValue with the same layout. Below 8 bits the byte is read, changed and written
// back so that the neighbouring pixels in it survive. Excess high bits of v are dropped at every
// width under 32.
void WriteValue(const Surface &s, int32_t x, int32_t y, uint32_t v)
{
    uint8_t *row = s.Row(y);
    switch (s.bpp) {
    case 1: {
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        row[x >> 3] = static_cast<uint8_t>((v & 1) ? row[x >> 3] | bit : row[x >> 3] & ~bit);
        break;
    }
    case 4: {
        const int shift = (x & 1) ? 0 : 4;
        row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & ~(0xF << shift)) | ((v & 0xF) << shift));
        break;
    }
    case 8:
        row[x] = static_cast<uint8_t>(v);
        break;
    case 16:
        row[2 * x] = static_cast<uint8_t>(v), row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        break;
    case 24:
        row[3 * x] = static_cast<uint8_t>(v), row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
        break;
    default:
        std::memcpy(row + 4 * x, &v, 4);
        break;
    }
}

COLORREF ColourOf(const Surface &s, uint32_t v)
{
    if (s.bpp <= 8) {
        if (s.monochrome || !s.colours)
            return v ? 0xFFFFFF : 0;
        // A pixel may hold an index past a shortened colour table; it reads as black rather than
        // from beyond the table.
        if (v >= s.colourCount)
            return 0;
        const RGBQUAD &q = s.colours[v];
        return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    // COLORREF keeps red in its low byte, while a 24-bit value has blue there, so the two ends
    // swap.
    if (s.bpp == 24)
        return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    auto channel = [&](DWORD mask) { return Widen((v & mask) >> MaskShift(mask), MaskBits(mask)) & 0xFF; };
    return RGB(channel(s.masks[0]), channel(s.masks[1]), channel(s.masks[2]));
}

// Inverse of ColourOf, though not exact: indexed surfaces take the nearest entry and narrow
// channels lose their low bits.
uint32_t DeviceValue(const Surface &s, COLORREF c)
{
    if (s.bpp <= 8)
        return NearestIndex(s, c);
    if (s.bpp == 24)
        return GetBValue(c) | (GetGValue(c) << 8) | (static_cast<uint32_t>(GetRValue(c)) << 16);
    return Narrow(GetRValue(c), s.masks[0]) | Narrow(GetGValue(c), s.masks[1]) | Narrow(GetBValue(c), s.masks[2]);
}

SourceConverter::SourceConverter(const Surface &s, const Surface &d, const BlitColours &c)
    : src_(s), dst_(d), raw_(SameFormat(s, d)), colours_(c)
{
    if (raw_ || src_.bpp > 8)
        return;
    // Up to 8 bits there are at most 256 possible source values, so each is converted once here
    // and looked up per pixel afterwards. This saves a colour table search for every pixel. Deeper
    // sources leave the table empty, which sends operator() to Slow.
    table_.resize(size_t{1} << src_.bpp);
    for (uint32_t v = 0; v < table_.size(); v++)
        table_[v] = Slow(v);
}

// A monochrome source takes the destination DC's text colour for 0 and its
// background colour for 1; a colour source turns monochrome by matching the
// source DC's background colour (1) or not (0).
uint32_t SourceConverter::Slow(uint32_t v) const
{
    if (src_.monochrome && !dst_.monochrome)
        return DeviceValue(dst_, v ? colours_.destBk : colours_.destText);
    // The match is exact: a source colour that differs from the background in a single channel
    // step becomes 0.
    if (dst_.monochrome && !src_.monochrome)
        return ColourOf(src_, v) == colours_.srcBk ? 1 : 0;
    return DeviceValue(dst_, ColourOf(src_, v));
}

uint32_t SourceConverter::operator()(uint32_t v) const
{
    if (raw_)
        return v;
    if (!table_.empty())
        return table_[v < table_.size() ? v : 0];
    return Slow(v);
}

// Gives a header whose colour table holds real colours. For DIB_RGB_COLORS that is info itself;
// for DIB_PAL_COLORS a copy is built in storage, with each WORD index replaced by the colour from
// the DC's palette. The result then points into storage and is valid only while that vector lives
// unchanged. Null means a missing info, an unknown usage, too small a header or no palette. No
// lock is taken here, although the DC and palette are read from the shared state.
const BITMAPINFO *ResolveDibColours(State &g, HDC hdc, const BITMAPINFO *info, UINT usage,
                                    std::vector<uint8_t> *storage)
{
    if (usage == DIB_RGB_COLORS || !info)
        return usage == DIB_RGB_COLORS ? info : nullptr;
    if (usage != DIB_PAL_COLORS || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER))
        return nullptr;
    Dc *dc = FindDc(g, hdc);
    Object *palette = dc ? FindObject(g, dc->palette, Kind::Palette) : nullptr;
    if (!palette)
        return nullptr;
    const BITMAPINFOHEADER &h = info->bmiHeader;
    const auto *after = reinterpret_cast<const uint8_t *>(info) + h.biSize;
    // biSize bytes are copied, not a fixed struct, so that the table still starts at biSize when
    // DibSurface looks for it.
    storage->assign(reinterpret_cast<const uint8_t *>(info), after);
    if (h.biBitCount > 8) {
        // No colour table to name; the masks of BI_BITFIELDS still follow.
        if (h.biCompression == BI_BITFIELDS)
            storage->insert(storage->end(), after, after + 3 * sizeof(DWORD));
        return reinterpret_cast<const BITMAPINFO *>(storage->data());
    }
    // Same count rule as in DibSurface, so the table written here is as long as the one read
    // there: at 4 bits, biClrUsed of 10 gives 10 entries, and 0 or 200 gives 16.
    uint32_t count = 1u << h.biBitCount;
    if (h.biClrUsed && h.biClrUsed < count)
        count = h.biClrUsed;
    const auto *indexes = reinterpret_cast<const WORD *>(after);
    for (uint32_t i = 0; i < count; i++) {
        const WORD index = indexes[i];
        // An index outside the palette falls back to entry 0, or to black if the palette is empty.
        const PALETTEENTRY e = index < palette->entries.size() ? palette->entries[index]
                               : palette->entries.empty()      ? PALETTEENTRY{0, 0, 0, 0}
                                                               : palette->entries[0];
        const RGBQUAD q{e.peBlue, e.peGreen, e.peRed, 0};
        const auto *bytes = reinterpret_cast<const uint8_t *>(&q);
        storage->insert(storage->end(), bytes, bytes + sizeof q);
    }
    return reinterpret_cast<const BITMAPINFO *>(storage->data());
}

// Describes caller-owned DIB memory as a Surface without copying pixels or colour table, so both
// must outlive the surface. Only the masks are copied. On failure *out is left untouched.
bool DibSurface(const BITMAPINFO *info, void *bits, Surface *out)
{
    if (!info || !bits)
        return false;
    const BITMAPINFOHEADER &h = info->bmiHeader;
    const WORD bpp = h.biBitCount;
    const bool countOk = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    const bool compressionOk =
        h.biCompression == BI_RGB || (h.biCompression == BI_BITFIELDS && (bpp == 16 || bpp == 32));
    // Widened before negation, since the lowest 32-bit height has no positive counterpart.
    const int64_t height = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || !countOk || !compressionOk || h.biWidth <= 0 ||
        height == 0 || h.biWidth > 16384 || height > 16384)
        return false;
    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32
    // is 4 words, so 16 bytes. The 64-bit product lets the 256 MiB limit below be tested without
    // overflow; 16384 by 16384 at 32 bits passes the side limits but fails there.
    const uint64_t stride = ((static_cast<uint64_t>(h.biWidth) * bpp + 31) / 32) * 4;
    if (stride * static_cast<uint64_t>(height) > (256ull << 20))
        return false;
    const auto *table = reinterpret_cast<const uint8_t *>(info) + h.biSize;
    Surface s;
    s.width = h.biWidth;
    s.height = static_cast<int32_t>(height);
    s.bpp = bpp;
    s.stride = static_cast<uint32_t>(stride);
    s.topDown = h.biHeight < 0;
    s.bits = static_cast<uint8_t *>(bits);
    if (bpp <= 8) {
        s.colourCount = 1u << bpp;
        if (h.biClrUsed && h.biClrUsed < s.colourCount)
            s.colourCount = h.biClrUsed;
        s.colours = reinterpret_cast<const RGBQUAD *>(table);
    } else if (h.biCompression == BI_BITFIELDS) {
        std::memcpy(s.masks, table, sizeof s.masks);
    } else if (bpp == 16) {
        // Without explicit masks 16-bit pixels are 5-5-5, with the top bit unused.
        s.masks[0] = 0x7C00, s.masks[1] = 0x03E0, s.masks[2] = 0x001F;
    } else {
        s.masks[0] = 0xFF0000, s.masks[1] = 0x00FF00, s.masks[2] = 0x0000FF;
    }
    *out = s;
    return true;
}

// Combines source, brush and destination into rectangle d under the raster operation in bits 16 to
// 23 of rop. src may be null when the operation ignores the source, and likewise brush when it
// ignores the pattern.
void BlitRect(const Surface &dst, RECT d, const Surface *src, POINT sp, DWORD rop, const Object *brush,
              POINT brushOrigin, const BlitColours &colours)
{
    const uint8_t index = static_cast<uint8_t>(rop >> 16);
    // An operand matters if flipping it changes some result bit. Flipping S moves 2 places in the
    // index, flipping P moves 4, and the masks pick the positions where that operand is 0. For
    // 0x5A, (0x16 ^ 0x5A) & 0x33 is 0, so no source is needed, while (0x05 ^ 0x5A) & 0x0F is 0x0F,
    // so the pattern is.
    const bool usesSource = ((index >> 2) ^ index) & 0x33;
    const bool usesPattern = ((index >> 4) ^ index) & 0x0F;
    const int32_t w = d.right - d.left, h = d.bottom - d.top;
    if (w <= 0 || h <= 0 || (usesSource && !src))
        return;
    if (usesPattern && (!brush || brush->style == BS_NULL))
        return; // a hollow brush paints nothing
    const uint32_t mask = ValueMask(dst);

    // Rows of the same format copy as bytes.
    if (index == 0xCC && SameFormat(*src, dst) && dst.bpp >= 8) {
        const size_t bytes = static_cast<size_t>(w) * (dst.bpp / 8);
        // When the source lies above the destination in the same bits, rows go bottom up. Copying
        // from row 0 to row 2 top down would overwrite source row 2 before it was read. Overlap
        // within one row is left to memmove.
        const bool overlap = src->bits == dst.bits && sp.y < d.top;
        for (int32_t i = 0; i < h; i++) {
            const int32_t row = overlap ? h - 1 - i : i;
            std::memmove(dst.Row(d.top + row) + static_cast<size_t>(d.left) * (dst.bpp / 8),
                         src->Row(sp.y + row) + static_cast<size_t>(sp.x) * (dst.bpp / 8), bytes);
        }
        return;
    }

    // A source that is also the destination is read before anything is written.
    std::vector<uint32_t> sourceValues;
    if (usesSource) {
        SourceConverter convert(*src, dst, colours);
        sourceValues.resize(static_cast<size_t>(w) * h);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                sourceValues[static_cast<size_t>(y) * w + x] = convert(ReadValue(*src, sp.x + x, sp.y + y));
    }
    uint32_t solid = 0;
    const Surface *pattern = nullptr;
    std::vector<uint32_t> patternValues;
    if (usesPattern) {
        if (brush->pattern) {
            pattern = &brush->pattern->surface;
            // The pattern is converted once as a whole, by the same rules as a source, so a
            // monochrome one takes the destination's text and background colours.
            SourceConverter convert(*pattern, dst, colours);
            patternValues.resize(static_cast<size_t>(pattern->width) * pattern->height);
            for (int32_t y = 0; y < pattern->height; y++)
                for (int32_t x = 0; x < pattern->width; x++)
                    patternValues[static_cast<size_t>(y) * pattern->width + x] = convert(ReadValue(*pattern, x, y));
        } else {
            solid = DeviceValue(dst, brush->colour);
        }
    }
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            const int32_t dx = d.left + x, dy = d.top + y;
            uint32_t p = solid;
            if (pattern) {
                // The pattern is tiled from the brush origin. % keeps the sign of its left
                // operand, so pixels left of or above the origin need the correction: dx 3, origin
                // 5, width 8 gives -2, then 6.
                int32_t px = (dx - brushOrigin.x) % pattern->width, py = (dy - brushOrigin.y) % pattern->height;
                px += px < 0 ? pattern->width : 0;
                py += py < 0 ? pattern->height : 0;
                p = patternValues[static_cast<size_t>(py) * pattern->width + px];
            }
            const uint32_t s = usesSource ? sourceValues[static_cast<size_t>(y) * w + x] : 0;
            const uint32_t old = ReadValue(dst, dx, dy);
            // The mask drops the high bits that operations with a NOT set beyond the pixel's
            // width.
            WriteValue(dst, dx, dy, Rop3(index, p, s, old) & mask);
        }
    }
}

} // namespace qxgdi
