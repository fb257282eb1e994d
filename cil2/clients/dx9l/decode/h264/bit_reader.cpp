// Most-significant-bit-first reads and the Exp-Golomb codes over unescaped
// H.264 slice data.
#include "decode/h264/bit_reader.h"

namespace
{

// Reads single bits, fixed-length fields and Exp-Golomb codes, testing the byte index against the
// limit before each access. The raw readers take a position and return a length or -1; the reader
// forms call them and advance the stored position only on success. A code is decoded in two steps,
// first into length and info bits, then into an unsigned or signed number.
inline uint32_t BitAt(const uint8_t *data, uint32_t position)
{
    return (data[position >> 3] >> (7 - (position & 7))) & 1;
}

} // namespace

int32_t h264ReadExpGolomb(int32_t position, const uint8_t *data, uint32_t *info, uint32_t limit)
{
    if (position < 0 || !data)
        return -1;
    uint32_t p = uint32_t(position);
    uint32_t zeros = 0;
    for (;;) {
        // The limit is the index of the last readable byte, not a size, hence the strict
        // comparison.
        if ((p >> 3) > limit)
            return -1;
        if (BitAt(data, p++))
            break;
        // codeNum must fit 32 bits: at most 31 leading zeros.
        if (++zeros > 31)
            return -1;
    }
    uint32_t bits = 0;
    for (uint32_t i = 0; i < zeros; ++i, ++p) {
        if ((p >> 3) > limit)
            return -1;
        bits = bits << 1 | BitAt(data, p);
    }
    *info = bits;
    // For bits 00101 there are two zeros, the info is 1 and the length is 5. Halving the odd
    // length gives the zero count back, so the unsigned value is 4 + 1 - 1 = 4.
    return int32_t(2 * zeros + 1);
}

int32_t h264ReadBits(uint32_t n, int32_t position, const uint8_t *data, uint32_t *value, uint32_t limit)
{
    if (position < 0 || !data || n > 32)
        return -1;
    uint32_t p = uint32_t(position);
    uint32_t bits = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if ((p >> 3) > limit)
            return -1;
        bits = bits << 1 | BitAt(data, p);
        ++p;
        // Fails even though the bits were read, and *value stays unset. An Exp-Golomb code may end
        // on the limit byte's last bit; a plain read may not.
        if ((p & 7) == 0 && (p >> 3) > limit)
            return -1;
    }
    *value = bits;
    return int32_t(n);
}

void h264CodeNumUe(int32_t length, uint32_t info, uint32_t *out)
{
    *out = (1u << (uint32_t(length) / 2)) + info - 1;
}

void h264CodeNumSe(int32_t length, uint32_t info, int32_t *out)
{
    // Odd numbers map to positive values and even ones to negative: 3 gives 2, 4 gives -2, 0 stays
    // 0.
    const uint64_t k = (uint64_t(1) << (uint32_t(length) / 2)) + info - 1;
    const int64_t half = int64_t((k + 1) / 2);
    *out = int32_t(k & 1 ? half : -half);
}

uint32_t h264ReadUe(H264BitReader *reader)
{
    uint32_t info = 0, value = 0;
    const int32_t length = h264ReadExpGolomb(reader->position, reader->data, &info, reader->limit);
    // A failed read also returns 0, so only an unchanged position tells it from a coded zero.
    if (length < 0)
        return 0;
    reader->position += length;
    h264CodeNumUe(length, info, &value);
    return value;
}

int32_t h264ReadSe(H264BitReader *reader)
{
    uint32_t info = 0;
    int32_t value = 0;
    const int32_t length = h264ReadExpGolomb(reader->position, reader->data, &info, reader->limit);
    if (length < 0)
        return 0;
    reader->position += length;
    h264CodeNumSe(length, info, &value);
    return value;
}

uint32_t h264ReadFlag(H264BitReader *reader)
{
    uint32_t value = 0;
    if (h264ReadBits(1, reader->position, reader->data, &value, reader->limit) < 0)
        return 0;
    reader->position += 1;
    return value;
}
