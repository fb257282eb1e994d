// Packed blit colours to four channel words. The first step reads the
// channels the layout kind carries; the second fills the channels it lacks.
#include <cstring>

#include "resource/convert.h"

namespace
{

// Turns a packed colour into four 32-bit words whose meaning depends on the kind: integer kinds
// give plain or sign-extended integers, the others the bits of a float, where this constant is
// 1.0. Two switches on the same kind run in order, the second overwriting words the first stored.
// The source must not overlap the output: with 16-bit channels, storing word 0 would destroy
// channel 1 before it is read.
constexpr uint32_t kOneUnpacked = 0x3F800000u;

uint32_t Word(const void *packed, uint32_t i)
{
    // Copying bytes lets the source have any alignment and type.
    uint32_t w;
    std::memcpy(&w, static_cast<const uint8_t *>(packed) + 4 * i, sizeof(w));
    return w;
}

uint32_t Half16(const void *packed, uint32_t i)
{
    uint16_t h;
    std::memcpy(&h, static_cast<const uint8_t *>(packed) + 2 * i, sizeof(h));
    return h;
}

} // namespace

void fmtUnpackColor(const void *packed, uint32_t output[4], uint32_t kind, uint32_t alphaDefaultZero)
{
    if (packed == nullptr) {
        for (uint32_t c = 0; c < 4; c++)
            output[c] = 0;
        return;
    }
    // Despite its name this lands in the third word, and only for kinds 7, 12 and 14.
    const uint32_t alphaDefault = alphaDefaultZero ? 0 : kOneUnpacked;
    uint32_t *o = output;
    switch (kind) {
    case 0:
        for (uint32_t c = 0; c < 4; c++)
            o[c] = Half16(packed, c);
        break;
    case 1:
        // The int16_t step extends the sign: 0xFFFF becomes 0xFFFFFFFF, not 65535.
        for (uint32_t c = 0; c < 4; c++)
            o[c] = uint32_t(int32_t(int16_t(Half16(packed, c))));
        break;
    case 2:
    case 4:
        // Integer kinds take the integer 1 as the fourth word, not the bits of 1.0.
        o[0] = Word(packed, 0), o[1] = Word(packed, 1), o[2] = 0, o[3] = 1;
        break;
    case 3:
    case 5:
    case 8:
        for (uint32_t c = 0; c < 4; c++)
            o[c] = Word(packed, c);
        break;
    case 6:
        for (uint32_t c = 0; c < 4; c++)
            o[c] = fmtHalfToFloat(Half16(packed, c));
        break;
    case 7:
        o[0] = Word(packed, 0), o[1] = Word(packed, 1), o[2] = alphaDefault, o[3] = kOneUnpacked;
        break;
    case 11:
        // Ten integer and eight fraction bits: 0x3FF00 / (1023 << 8) gives 1.0; higher bits are
        // masked off.
        for (uint32_t c = 0; c < 4; c++)
            o[c] = fmtUnormToFloat(Word(packed, c), 10, 8);
        break;
    case 12:
    case 13:
    case 25:
    case 27:
    case 28:
    case 29:
        for (uint32_t c = 0; c < 4; c++)
            o[c] = fmtUnormToFloat(Word(packed, c), 16, 8);
        break;
    case 14:
    case 15:
        // The fraction width comes first here, unlike in fmtUnormToFloat. Of 24 bits, 0x7FFF00
        // gives 1.0 and 0x800000 gives -1.0.
        for (uint32_t c = 0; c < 4; c++)
            o[c] = fmtSnormToFloat(8, Word(packed, c), 16);
        break;
    case 16:
    case 18:
    case 19:
    case 20:
        for (uint32_t c = 0; c < 4; c++)
            o[c] = fmtUnormToFloat(Word(packed, c), 24, 8);
        break;
    case 17:
        for (uint32_t c = 0; c < 4; c++)
            o[c] = fmtSnormToFloat(8, Word(packed, c), 10);
        break;
    case 21:
        o[0] = Word(packed, 0), o[1] = 0, o[2] = 0, o[3] = 0;
        break;
    case 22:
    case 24:
        o[0] = Word(packed, 0), o[1] = 0, o[2] = 0, o[3] = kOneUnpacked;
        break;
    case 23:
        o[0] = 0, o[1] = 0, o[2] = 0, o[3] = Word(packed, 0);
        break;
    case 31:
        for (uint32_t c = 0; c < 3; c++)
            o[c] = fmtKind31ToFloat(Word(packed, c));
        o[3] = fmtUnormToFloat(Word(packed, 3), 10, 8);
        break;
    // An unlisted kind leaves the output untouched, whereas a null source zeroes it.
    default:
        return;
    }
    // These kinds have already read four words, so the source must hold 16 bytes even where one
    // channel survives.
    switch (kind) {
    case 16:
    case 25:
        o[1] = 0, o[2] = 0, o[3] = kOneUnpacked;
        break;
    case 12:
    case 14:
        o[2] = alphaDefault, o[3] = kOneUnpacked;
        break;
    case 18:
    case 27:
        o[1] = o[0], o[2] = o[0], o[3] = o[0];
        break;
    case 19:
    case 28:
        o[1] = o[0], o[2] = o[0], o[3] = kOneUnpacked;
        break;
    case 20:
    case 29:
        // The fourth word keeps its converted value.
        o[1] = 0, o[2] = 0;
        break;
    default:
        break;
    }
}
