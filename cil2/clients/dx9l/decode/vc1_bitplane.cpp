// The picture-level bitplanes of VC-1 in their seven coding modes, decoded
// into one bit of the caller's byte-per-macroblock buffer.
#include "decode/vc1_bits.h"

namespace
{

// Decodes one bitplane per call: vc1DecodeBitplane reads the invert bit and the mode, then hands a
// PlaneWriter to the loop for that mode, which pulls bits from the caller's reader and stores one
// bit per macroblock. Planes share the buffer's bytes, so a write leaves the other bit positions
// alone. Set can only raise a bit, so the plane's bit must already be 0 where Set is used; Write
// replaces whatever is there. The differential modes decode tiles first and then undo the
// prediction in place.
struct PlaneWriter {
    Vc1Bitplane *plane;
    uint32_t width, height;
    uint32_t invert;
    // OR the element's coded bit (xor INVERT) into its byte.
    void Set(uint32_t x, uint32_t y, uint32_t bit) const
    {
        plane->buffer[y * width + x] |= uint8_t(((bit ^ invert) & 1) << plane->bit);
    }
    // Replace the element's bit.
    void Write(uint32_t x, uint32_t y, uint32_t bit) const
    {
        uint8_t &b = plane->buffer[y * width + x];
        b = uint8_t((b & ~(1u << plane->bit)) | (((bit ^ invert) & 1) << plane->bit));
    }
    uint32_t Get(uint32_t x, uint32_t y) const { return (plane->buffer[y * width + x] >> plane->bit) & 1; }
};

// The short mark stays set once a read fails, so one check after the loops catches a shortage
// anywhere in them; the loops are bounded by the picture, not by the bits left.
int32_t Status(const Vc1BitReader *r)
{
    return r->shortRead ? kVc1OutOfBits : kVc1Ok;
}

int32_t DecodeNorm2(const PlaneWriter &w, Vc1BitReader *r)
{
    const uint32_t n = w.width * w.height;
    uint32_t i = 0;
    // An odd count leaves one element without a partner, and it comes first as a plain bit. With 5
    // x 3 = 15 elements the pairs start at element 1, and the pair 9, 10 runs from (4, 1) on to
    // (0, 2).
    if (n & 1) {
        w.Set(0, 0, vc1ReadBits(r, 1));
        i = 1;
    }
    for (; i + 1 < n; i += 2) {
        const int32_t v = vc1ReadVlc(r, kVc1Norm2Codes);
        if (v < 0)
            return r->shortRead ? kVc1OutOfBits : kVc1Invalid;
        w.Set(i % w.width, i / w.width, uint32_t(v) >> 1);
        w.Set((i + 1) % w.width, (i + 1) / w.width, uint32_t(v));
    }
    return Status(r);
}

int32_t DecodeNorm6(const PlaneWriter &w, Vc1BitReader *r)
{
    // 2 x 3 tiles when only the height is a multiple of 3, else 3 x 2; the
    // residual columns at the left and (3 x 2) the residual top row.
    const bool tall = w.height % 3 == 0 && w.width % 3 != 0;
    // A 7 x 9 plane gives 2 x 3 tiles, one left column and no top row. A 5 x 5 plane gives 3 x 2
    // tiles, two left columns and one top row that starts at x = 2, since the columns already
    // cover the corner.
    const uint32_t tw = tall ? 2 : 3, th = tall ? 3 : 2;
    const uint32_t columns = w.width % tw, rows = tall ? 0 : w.height % 2;
    for (uint32_t ty = rows; ty + th <= w.height; ty += th)
        for (uint32_t tx = columns; tx + tw <= w.width; tx += tw) {
            const int32_t v = vc1ReadVlc(r, kVc1Norm6Codes);
            if (v < 0)
                return r->shortRead ? kVc1OutOfBits : kVc1Invalid;
            for (uint32_t j = 0; j < 6; j++)
                w.Set(tx + j % tw, ty + j / tw, uint32_t(v) >> j);
        }
    for (uint32_t x = 0; x < columns; x++) {
        const uint32_t coded = vc1ReadBits(r, 1);
        for (uint32_t y = 0; y < w.height; y++)
            w.Write(x, y, coded ? vc1ReadBits(r, 1) : 0);
    }
    if (rows) {
        const uint32_t coded = vc1ReadBits(r, 1);
        for (uint32_t x = columns; x < w.width; x++)
            w.Write(x, 0, coded ? vc1ReadBits(r, 1) : 0);
    }
    return Status(r);
}

// Differential coding undone in raster order.
void UndoDifferential(const PlaneWriter &w, uint32_t invert)
{
    // The neighbours are read back as finished values, so this writer must not invert again, and
    // raster order is required: left and above have to be undone before the element that uses
    // them.
    const PlaneWriter plain = {w.plane, w.width, w.height, 0};
    for (uint32_t y = 0; y < w.height; y++)
        for (uint32_t x = 0; x < w.width; x++) {
            uint32_t predictor;
            if (x == 0 && y == 0)
                predictor = invert;
            else if (y == 0)
                predictor = plain.Get(x - 1, 0);
            else if (x == 0)
                predictor = plain.Get(0, y - 1);
            else
                predictor = plain.Get(x, y - 1) != plain.Get(x - 1, y) ? invert : plain.Get(x - 1, y);
            plain.Write(x, y, plain.Get(x, y) ^ predictor);
        }
}

} // namespace

int32_t vc1DecodeBitplane(Vc1Bitplane *plane, uint32_t width, uint32_t height, Vc1BitReader *reader,
                          uint32_t bufferBytes)
{
    const uint32_t invert = vc1ReadBits(reader, 1);
    const int32_t mode = vc1ReadVlc(reader, kVc1Imode);
    // Checked before the mode, because vc1ReadVlc answers -1 both for a bad code and for a slice
    // that ends too early.
    if (reader->shortRead)
        return kVc1OutOfBits;
    if (mode < 0)
        return kVc1Invalid;
    // A coded plane needs room for every macroblock of the picture.
    if (mode != kVc1Raw && (!plane->buffer || uint64_t(width) * height > bufferBytes))
        return kVc1Invalid;
    plane->raw = 0;
    PlaneWriter w = {plane, width, height, invert};
    switch (mode) {
    case kVc1Raw:
        plane->raw = 1;
        return kVc1Ok;
    case kVc1Norm2:
        return DecodeNorm2(w, reader);
    case kVc1Norm6:
        return DecodeNorm6(w, reader);
    case kVc1RowSkip:
        for (uint32_t y = 0; y < height; y++) {
            const uint32_t coded = vc1ReadBits(reader, 1);
            for (uint32_t x = 0; x < width; x++)
                w.Set(x, y, coded ? vc1ReadBits(reader, 1) : 0);
        }
        return Status(reader);
    case kVc1ColSkip:
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t coded = vc1ReadBits(reader, 1);
            for (uint32_t y = 0; y < height; y++)
                w.Set(x, y, coded ? vc1ReadBits(reader, 1) : 0);
        }
        return Status(reader);
    case kVc1Diff2:
    case kVc1Diff6: {
        // The residuals are stored uninverted; the invert bit serves as a predictor in
        // UndoDifferential instead.
        w.invert = 0;
        const int32_t status = mode == kVc1Diff2 ? DecodeNorm2(w, reader) : DecodeNorm6(w, reader);
        if (status != kVc1Ok)
            return status;
        UndoDifferential(w, invert);
        return kVc1Ok;
    }
    default:
        return kVc1Invalid;
    }
}
