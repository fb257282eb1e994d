// Fuzzes the VC-1 header parser's bit reader and bitplanes: input byte 0
// and 1 the plane's width and height in macroblocks (1-256 each), byte 2
// the plane's bit; the rest is the slice, held in a block of exactly its
// size, as is the plane's buffer, so that a read or write past either is
// caught. Every answer is one of the three result codes, the reader never
// consumes more bits than the slice has, and only the plane's bit of the
// buffer changes. The same bytes drive the whole header parser.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "decode/vc1_bits.h"
#include "decode/vc1_header_result.h"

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
    // The whole parser: picture parameters from the slice's first bytes,
    // two entries over the rest, the carried words from the input, a
    // 256-byte bitplane buffer of exactly that size.
    if (bytes > sizeof(DXVA_PictureParameters) + 8) {
        DXVA_PictureParameters params;
        std::memcpy(&params, slice, sizeof params);
        const uint32_t rest = uint32_t(bytes - sizeof params);
        DXVA_SliceInfo entries[2] = {};
        entries[0].dwSliceDataLocation = uint32_t(sizeof params);
        entries[0].dwSliceBitsInBuffer = (rest / 2) * 8;
        entries[1].dwSliceDataLocation = uint32_t(sizeof params) + rest / 2;
        entries[1].dwSliceBitsInBuffer = (rest - rest / 2) * 8 + (input[2] & 0x40 ? 8 : 0);
        uint8_t *planes = static_cast<uint8_t *>(std::malloc(256));
        Vc1HeaderResult result = {};
        for (uint32_t w = 1; w < 8; w++)
            result.words[w] = input[w % 3] >> (w & 3);
        result.words[kVc1ResultBitplaneWord] = uint32_t(reinterpret_cast<uintptr_t>(planes));
        uint32_t count = 2;
        const int32_t r =
            vc1ParsePictureHeaders(&params, slice, uint32_t(bytes), entries, &count, &result, 256);
        if ((r != 0 && r != -1) || count > 2)
            std::abort();
        for (uint32_t i = 0; i < count && r == 0; i++)
            if (uint64_t(entries[i].dwSliceDataLocation) + entries[i].dwSliceBitsInBuffer / 8 > bytes)
                std::abort();
        std::free(planes);
    }
    std::free(buffer);
    std::free(slice);
    return 0;
}
