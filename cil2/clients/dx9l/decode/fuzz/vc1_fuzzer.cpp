// Fuzzes the VC-1 header parser's bit reader and bitplanes: input byte 0
// and 1 the plane's width and height in macroblocks (1-256 each), byte 2
// the plane's bit; the rest is the slice, held in a block of exactly its
// size, as is the plane's buffer, so that a read or write past either is
// caught. Every answer is one of the three result codes, the reader never
// consumes more bits than the slice has, and only the plane's bit of the
// buffer changes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "decode/vc1_bits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    if (size < 3)
        return 0;
    const uint32_t width = uint32_t(input[0]) + 1, height = uint32_t(input[1]) + 1, bit = input[2] % 7;
    const size_t bytes = size - 3;
    uint8_t *slice = static_cast<uint8_t *>(std::malloc(bytes ? bytes : 1));
    if (bytes)
        std::memcpy(slice, input + 3, bytes);
    // The buffer is sometimes one byte short of the picture.
    const uint32_t elements = width * height - ((input[2] & 0x80) ? 1 : 0);
    uint8_t *buffer = static_cast<uint8_t *>(std::malloc(elements ? elements : 1));
    std::memset(buffer, 0x55, elements ? elements : 1);

    Vc1BitReader reader;
    vc1BitInit(&reader, slice, uint32_t(bytes));
    vc1StripTrailingBits(&reader);
    const uint64_t total = vc1BitsLeft(&reader);
    for (int plane = 0; plane < 3; ++plane) {
        Vc1Bitplane p = {buffer, 1, bit};
        const int32_t r = vc1DecodeBitplane(&p, width, height, &reader, elements);
        if (r != kVc1Ok && r != kVc1OutOfBits && r != kVc1Invalid)
            std::abort();
        if (reader.consumed + vc1BitsLeft(&reader) != total)
            std::abort();
        if (r != kVc1Ok)
            break;
    }
    for (uint32_t i = 0; i < elements; ++i)
        if ((buffer[i] & ~(1u << bit)) != (0x55 & ~(1u << bit)))
            std::abort();
    // The code tables over what is left.
    for (const Vc1VlcTable *t : {&kVc1BFraction, &kVc1Norm6Codes, &kVc1PictureType})
        if (vc1ReadVlc(&reader, *t) < -1)
            std::abort();
    std::free(buffer);
    std::free(slice);
    return 0;
}
