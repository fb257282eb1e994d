// The vertex format codes and their converters: each reads one element of
// the four lanes, turns it into floats and stores one 16-byte row per
// component (lanes 0-3 side by side) into the destination register. Integer
// work runs on two lanes at a time in MMX registers and is converted with
// cvtpi2ps, so the codes a declaration produces need MMX and SSE only.
#include "vsjit/fetch.h"

using namespace jitasm;

const uint32_t jitDeclTypeFormats[kJitDeclTypes] = {0,  1,  2,  3, 4, 15, 25, 27, 39, 49,
                                                    51, 45, 47, 8, 9, 10, 11, 1,  0};

const uint8_t jitFormatSizes[kJitFormats] = {
    4, 8,  12, 16,               // floats
    4, 4,  4,  4,                // colour, raw
    4, 4,  4,  8,                // 10-10-10, half floats
    1, 2,  3,  4,                // unsigned bytes
    1, 2,  3,  4,                // signed bytes
    2, 4,  6,  8,                // raw
    2, 4,  6,  8,                // signed 16-bit
    4, 8,  12, 16,               // unsigned 32-bit
    4, 8,  12, 16,               // signed 32-bit
    1, 2,  3,  4,                // unsigned bytes normalised
    1, 2,  3,  4,                // raw
    2, 4,  6,  8,                // unsigned 16-bit normalised
    2, 4,  6,  8,                // signed 16-bit normalised
    4, 8,  12, 16, 4, 8, 12, 16, // raw
    8, 16, 24, 32,               // doubles
};

bool jitFormatNeedsSse2(uint32_t format)
{
    return (format >= 29 && format <= 31) || (format >= 33 && format <= 35) || (format >= 60 && format <= 63);
}

namespace
{

struct alignas(16) ConvVector {
    uint32_t lanes[4];
};
constexpr uint32_t kF255 = 0x437F0000u, kF32767 = 0x46FFFE00u, kF65535 = 0x477FFF00u, kF65536 = 0x47800000u;
// 1/511 rounded to a float: the signed 10-bit fields are multiplied by it.
constexpr uint32_t kFInv511 = 0x3B004020u;
const ConvVector kByteScale = {{kF255, kF255, kF255, kF255}};
const ConvVector kShortScale = {{kF32767, kF32767, kF32767, kF32767}};
const ConvVector kUShortScale = {{kF65535, kF65535, kF65535, kF65535}};
const ConvVector kTwo16 = {{kF65536, kF65536, kF65536, kF65536}};
const ConvVector kDec3Scale = {{kFInv511, kFInv511, kFInv511, kFInv511}};
// Half-float fields, one per 32-bit lane of an MMX register.
const ConvVector kHalfExponent = {{0x7C00, 0x7C00, 0, 0}};
const ConvVector kHalfMantissa = {{0x03FF, 0x03FF, 0, 0}};
const ConvVector kHalfSign = {{0x8000, 0x8000, 0, 0}};
const ConvVector kHalfOne = {{0x0400, 0x0400, 0, 0}};
const ConvVector kHalfBias = {{0x19800, 0x19800, 0, 0}};

enum : uint32_t { kMm0 = 0, kMm1 = 1, kMm2 = 2, kMm3 = 3, kMm4 = 4, kMm5 = 5, kMm6 = 6, kMm7 = 7 };
enum : uint32_t { kXmm0 = 0, kXmm1 = 1, kXmm2 = 2 };

void MovdLoad(CodeBuffer &b, uint32_t mm, Mem m)
{
    Op(b, {0x0F, 0x6E}, mm, m);
}
void Punpckldq(CodeBuffer &b, uint32_t dst, uint32_t src)
{
    OpR(b, {0x0F, 0x62}, dst, src);
}
void MovqMm(CodeBuffer &b, uint32_t dst, uint32_t src)
{
    OpR(b, {0x0F, 0x6F}, dst, src);
}
// psrld (ext 2), psrad (4), pslld (6) by an immediate; a zero count emits nothing.
void Shift(CodeBuffer &b, uint32_t ext, uint32_t mm, uint32_t count)
{
    if (count)
        OpR(b, {0x0F, 0x72}, ext, mm, int(count));
}

// The 32-bit words at 'offset' of the four lanes: lanes 0 and 1 in mm0,
// lanes 2 and 3 in mm1.
void LoadWordPairs(CodeBuffer &b, int32_t offset)
{
    MovdLoad(b, kMm0, At(kEax, offset));
    MovdLoad(b, kMm7, At(kEcx, offset));
    Punpckldq(b, kMm0, kMm7);
    MovdLoad(b, kMm1, At(kEsi, offset));
    MovdLoad(b, kMm7, At(kEdi, offset));
    Punpckldq(b, kMm1, kMm7);
}

// Elements of 2 or 3 bytes, read exactly, zero-extended into the same pairs
// (ebx is free once the lane pointers are loaded).
void LoadShortElementPairs(CodeBuffer &b, uint32_t size)
{
    const uint32_t targets[4] = {kMm0, kMm7, kMm1, kMm6};
    for (uint32_t lane = 0; lane < 4; lane++) {
        const uint32_t base = kLaneRegs[lane];
        if (size == 2) {
            Op(b, {0x0F, 0xB7}, kEbx, At(base)); // movzx ebx, word [lane]
        } else {
            Op(b, {0x0F, 0xB6}, kEbx, At(base, 2)); // movzx ebx, byte [lane+2]
            OpR(b, {0xC1}, 4, kEbx, 16);            // shl ebx, 16
            Op(b, {0x66, 0x8B}, kEbx, At(base));    // mov bx, [lane]
        }
        OpR(b, {0x0F, 0x6E}, targets[lane], kEbx); // movd mm, ebx
    }
    Punpckldq(b, kMm0, kMm7);
    Punpckldq(b, kMm1, kMm6);
}

// mm0 (lanes 0, 1) and mm1 (lanes 2, 3) to floats in xmm 'x', lanes 0-3.
void PairsToRow(CodeBuffer &b, uint32_t x, uint32_t low = kMm0, uint32_t high = kMm1)
{
    OpR(b, {0x0F, 0x2A}, x, high); // cvtpi2ps x, lanes 2+3
    OpR(b, {0x0F, 0x16}, x, x);    // movlhps x, x
    OpR(b, {0x0F, 0x2A}, x, low);  // cvtpi2ps x, lanes 0+1
}

void StoreRow(CodeBuffer &b, uint32_t x, uint32_t row)
{
    Op(b, {0x0F, 0x29}, x, At(kEdx, int32_t(16 * row))); // movaps [edx + 16 row], x
}

// The bits [pos, pos + width) of each 32-bit lane of mm0 and mm1, zero- or
// sign-extended.
void ExtractField(CodeBuffer &b, uint32_t pos, uint32_t width, bool isSigned)
{
    for (uint32_t mm : {kMm0, kMm1}) {
        if (isSigned) {
            Shift(b, 6, mm, 32 - pos - width);
            Shift(b, 4, mm, 32 - width);
        } else if (pos + width < 32) {
            Shift(b, 6, mm, 32 - pos - width);
            Shift(b, 2, mm, 32 - width);
        } else {
            Shift(b, 2, mm, pos);
        }
    }
}

// One integer field per component: component k of 'count' comes from the
// word at 4 (k / perWord), bits (k % perWord) x width; 'rows' maps a
// component to its destination row (colours swap red and blue).
struct IntegerFormat {
    uint32_t count, width, size;
    bool isSigned;
    const ConvVector *divide, *multiply;
    const uint8_t *rows;
};

void EmitIntegerFormat(CodeBuffer &b, const IntegerFormat &f)
{
    const uint32_t perWord = 32 / f.width;
    for (uint32_t k = 0; k < f.count; k++) {
        if (f.size < 4)
            LoadShortElementPairs(b, f.size);
        else
            LoadWordPairs(b, int32_t(4 * (k / perWord)));
        ExtractField(b, (k % perWord) * f.width, f.width, f.isSigned);
        PairsToRow(b, kXmm0);
        if (f.divide)
            Op(b, {0x0F, 0x5E}, kXmm0, Abs(f.divide)); // divps
        if (f.multiply)
            Op(b, {0x0F, 0x59}, kXmm0, Abs(f.multiply)); // mulps
        StoreRow(b, kXmm0, f.rows ? f.rows[k] : k);
    }
}

// Float copy of 'count' 32-bit words, bit for bit.
void EmitWordCopy(CodeBuffer &b, uint32_t count)
{
    for (uint32_t k = 0; k < count; k++) {
        LoadWordPairs(b, int32_t(4 * k));
        Op(b, {0x0F, 0x7F}, kMm0, At(kEdx, int32_t(16 * k)));     // movq [edx + 16k], mm0
        Op(b, {0x0F, 0x7F}, kMm1, At(kEdx, int32_t(16 * k + 8))); // movq [edx + 16k + 8], mm1
    }
}

// The half-float fields of one pair register 'h' (one field per 32-bit
// lane): the mantissa with its implicit one in 'm', the scale (sign and
// 2^(E - 25), a zero exponent read as 1) in 'e'.
void HalfPair(CodeBuffer &b, uint32_t h, uint32_t e, uint32_t m)
{
    MovqMm(b, e, h);
    Op(b, {0x0F, 0xDB}, e, Abs(&kHalfExponent)); // pand e, exponent
    MovqMm(b, m, h);
    Op(b, {0x0F, 0xDB}, m, Abs(&kHalfMantissa)); // pand m, mantissa
    Op(b, {0x0F, 0xDB}, h, Abs(&kHalfSign));     // pand h, sign
    Shift(b, 6, h, 16);                          // the sign into bit 31
    OpR(b, {0x0F, 0xEF}, kMm4, kMm4);            // pxor mm4, mm4
    OpR(b, {0x0F, 0x76}, kMm4, e);               // pcmpeqd mm4, e: zero exponent
    Op(b, {0x0F, 0xDF}, kMm4, Abs(&kHalfOne));   // pandn mm4, 0x400
    OpR(b, {0x0F, 0xEB}, m, kMm4);               // por m, mm4
    Op(b, {0x0F, 0xEE}, e, Abs(&kHalfOne));      // pmaxsw e, 0x400
    Op(b, {0x0F, 0xFE}, e, Abs(&kHalfBias));     // paddd e, bias
    Shift(b, 6, e, 13);
    OpR(b, {0x0F, 0xEB}, e, h); // por e, sign
}

void EmitHalfFloats(CodeBuffer &b, uint32_t count)
{
    OpR(b, {0x83}, 5, kEsp, 16); // sub esp, 16: the scales pass through the stack
    // Four fields: the upper word (z, w) first, then the lower (x, y).
    static const uint8_t order2[2] = {0, 1}, order4[4] = {2, 3, 0, 1};
    const uint8_t *order = count == 4 ? order4 : order2;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t k = order[i];
        LoadWordPairs(b, int32_t(4 * (k / 2)));
        ExtractField(b, 16 * (k % 2), 16, false);
        HalfPair(b, kMm0, kMm2, kMm3);
        HalfPair(b, kMm1, kMm5, kMm6);
        Op(b, {0x0F, 0x7F}, kMm2, At(kEsp, 0));  // movq [esp], scales of lanes 0, 1
        Op(b, {0x0F, 0x7F}, kMm5, At(kEsp, 8));  // movq [esp+8], lanes 2, 3
        Op(b, {0x0F, 0x10}, kXmm1, At(kEsp, 0)); // movups xmm1, [esp]
        PairsToRow(b, kXmm0, kMm3, kMm6);
        OpR(b, {0x0F, 0x59}, kXmm0, kXmm1); // mulps xmm0, xmm1
        StoreRow(b, kXmm0, k);
    }
    OpR(b, {0x83}, 0, kEsp, 16); // add esp, 16
}

// 32-bit integers: signed ones with cvtdq2ps; unsigned ones as
// high half x 2^16 + low half, both exact, so the sum is rounded once.
void EmitInt32(CodeBuffer &b, uint32_t count, bool isSigned)
{
    for (uint32_t k = 0; k < count; k++) {
        LoadWordPairs(b, int32_t(4 * k));
        if (isSigned) {
            OpR(b, {0xF3, 0x0F, 0xD6}, kXmm0, kMm0); // movq2dq xmm0, mm0
            OpR(b, {0xF3, 0x0F, 0xD6}, kXmm1, kMm1); // movq2dq xmm1, mm1
            OpR(b, {0x0F, 0x16}, kXmm0, kXmm1);      // movlhps xmm0, xmm1
            OpR(b, {0x0F, 0x5B}, kXmm0, kXmm0);      // cvtdq2ps xmm0, xmm0
        } else {
            MovqMm(b, kMm2, kMm0);
            MovqMm(b, kMm3, kMm1);
            Shift(b, 2, kMm2, 16);
            Shift(b, 2, kMm3, 16);
            for (uint32_t mm : {kMm0, kMm1}) {
                Shift(b, 6, mm, 16);
                Shift(b, 2, mm, 16);
            }
            PairsToRow(b, kXmm0, kMm2, kMm3);
            Op(b, {0x0F, 0x59}, kXmm0, Abs(&kTwo16)); // mulps xmm0, 65536
            PairsToRow(b, kXmm1);
            OpR(b, {0x0F, 0x58}, kXmm0, kXmm1); // addps xmm0, xmm1
        }
        StoreRow(b, kXmm0, k);
    }
}

void EmitDoubles(CodeBuffer &b, uint32_t count)
{
    for (uint32_t k = 0; k < count; k++) {
        const int32_t at = int32_t(8 * k);
        Op(b, {0xF2, 0x0F, 0x10}, kXmm0, At(kEax, at)); // movsd xmm0, lane 0
        Op(b, {0x66, 0x0F, 0x16}, kXmm0, At(kEcx, at)); // movhpd xmm0, lane 1
        OpR(b, {0x66, 0x0F, 0x5A}, kXmm0, kXmm0);       // cvtpd2ps xmm0, xmm0
        Op(b, {0xF2, 0x0F, 0x10}, kXmm1, At(kEsi, at));
        Op(b, {0x66, 0x0F, 0x16}, kXmm1, At(kEdi, at));
        OpR(b, {0x66, 0x0F, 0x5A}, kXmm1, kXmm1);
        OpR(b, {0x0F, 0x16}, kXmm0, kXmm1); // movlhps xmm0, xmm1
        StoreRow(b, kXmm0, k);
    }
}

const uint8_t kColourRows[4] = {2, 1, 0, 3}; // byte 0 is blue

} // namespace

void jitEmitConverter(CodeBuffer &b, uint32_t format)
{
    if (format >= kJitFormats)
        return;
    const uint32_t size = jitFormatSizes[format];
    switch (format) {
    case 0:
    case 1:
    case 2:
    case 3:
        EmitWordCopy(b, format + 1);
        return;
    case 4:
        EmitIntegerFormat(b, {4, 8, 4, false, &kByteScale, nullptr, kColourRows});
        return;
    case 8:
        EmitIntegerFormat(b, {3, 10, 4, false, nullptr, nullptr, nullptr});
        return;
    case 9:
        EmitIntegerFormat(b, {3, 10, 4, true, nullptr, &kDec3Scale, nullptr});
        return;
    case 10:
    case 11:
        EmitHalfFloats(b, format == 10 ? 2 : 4);
        return;
    case 13:
    case 14:
    case 15:
        EmitIntegerFormat(b, {format - 11, 8, size, false, nullptr, nullptr, nullptr});
        return;
    case 17:
    case 18:
    case 19:
        EmitIntegerFormat(b, {format - 15, 8, size, true, nullptr, nullptr, nullptr});
        return;
    case 38:
    case 39:
        EmitIntegerFormat(b, {format - 35, 8, size, false, &kByteScale, nullptr, nullptr});
        return;
    case 25:
    case 27:
        EmitIntegerFormat(b, {format == 25 ? 2u : 4u, 16, size, true, nullptr, nullptr, nullptr});
        return;
    case 45:
    case 47:
        EmitIntegerFormat(b, {format == 45 ? 2u : 4u, 16, size, false, &kUShortScale, nullptr, nullptr});
        return;
    case 49:
    case 51:
        EmitIntegerFormat(b, {format == 49 ? 2u : 4u, 16, size, true, &kShortScale, nullptr, nullptr});
        return;
    case 29:
    case 30:
    case 31:
        EmitInt32(b, format - 27, false);
        return;
    case 33:
    case 34:
    case 35:
        EmitInt32(b, format - 31, true);
        return;
    case 60:
    case 61:
    case 62:
    case 63:
        EmitDoubles(b, format - 59);
        return;
    default:
        // No converter of its own: the element's whole words, unchanged.
        EmitWordCopy(b, size / 4);
        return;
    }
}
