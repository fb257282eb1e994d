// Texel fetch: one decoder per layout family composed with the four
// addressing variants, and the block decoders of the compressed layouts.
// Every float-to-byte conversion truncates. The scale factors are the
// single-precision values below and a code's product with one is formed
// exactly (fixed point), so the largest 5-, 6- and 16-bit codes,
// whose products lie just below 255, fetch 254 and a 10-bit 1023 fetches
// 255. The shared-exponent products and the DXT palette stay in single
// precision.
#include <cstring>

#include "textures/formats.h"
#include "textures/objects.h"

// Reads single texels out of a level and turns them into bytes in R, G, B, A order. For
// uncompressed layouts a family struct supplies the texel size, border kind and decoder, and a
// template for one of four addressing variants computes the position and either decodes or writes
// the border colour. Compressed layouts locate a 4x4 block and decode one texel from it. Bytes
// that a layout does not carry may be left unwritten, so callers must give them values beforehand.
// Macros at the end stamp out the named functions; this table turns sRGB bytes into linear ones.
const uint8_t __glSrgbToLinear8[256] = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   1,   1,   1,   1,   1,   1,
    1,   1,   2,   2,   2,   2,   2,   2,   2,   3,   3,   3,   3,   3,   4,   4,   4,   4,   4,   5,
    5,   5,   5,   6,   6,   6,   6,   7,   7,   7,   8,   8,   8,   9,   9,   9,   10,  10,  10,  11,
    11,  11,  12,  12,  13,  13,  13,  14,  14,  15,  15,  16,  16,  16,  17,  17,  18,  18,  19,  19,
    20,  20,  21,  22,  22,  23,  23,  24,  24,  25,  26,  26,  27,  27,  28,  29,  29,  30,  31,  31,
    32,  33,  33,  34,  35,  36,  36,  37,  38,  38,  39,  40,  41,  42,  42,  43,  44,  45,  46,  47,
    47,  48,  49,  50,  51,  52,  53,  54,  55,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  65,
    66,  67,  68,  70,  71,  72,  73,  74,  75,  76,  77,  78,  80,  81,  82,  83,  84,  85,  87,  88,
    89,  90,  92,  93,  94,  95,  97,  98,  99,  101, 102, 103, 105, 106, 107, 109, 110, 112, 113, 114,
    116, 117, 119, 120, 122, 123, 125, 126, 128, 129, 131, 132, 134, 135, 137, 139, 140, 142, 144, 145,
    147, 148, 150, 152, 153, 155, 157, 159, 160, 162, 164, 166, 167, 169, 171, 173, 175, 176, 178, 180,
    182, 184, 186, 188, 190, 192, 193, 195, 197, 199, 201, 203, 205, 207, 209, 211, 213, 215, 218, 220,
    222, 224, 226, 228, 230, 232, 235, 237, 239, 241, 243, 245, 248, 250, 252, 255};

// Leaves the output bytes exactly as the caller set them.
void __glNopFetch(const __GlTexLevel *, const __GlTextureObject *, int32_t, int32_t, int32_t, uint8_t *) {}

namespace gl_fetch
{

constexpr float kFetchK16 = 0.0038910506f; // 1/257
constexpr float kFetchK5 = 8.2258062f;     // 255/31
constexpr float kFetchK6 = 4.0476189f;     // 255/63
constexpr float kFetchK10 = 0.24926686f;   // 255/1023

// A scale as an exact fixed-point number: the float is m / 2^shift.
struct FetchFixedScale {
    // A float carries at most 24 significant bits, so the whole number reached for these scales
    // fits in 32 bits.
    uint32_t m;
    int shift;
};
constexpr FetchFixedScale FixedOf(float k)
{
    // Widening to double is exact, and so is each doubling below, which is why no rounding enters
    // the result.
    double v = k;
    int shift = 0;
    // Doubling goes on until no fraction is left. It ends for any positive float of this size
    // because its value is a whole number over a power of two; 0.75 would give m = 3 and shift =
    // 2.
    while (v != double(uint64_t(v))) {
        v *= 2.0;
        shift++;
    }
    return {uint32_t(v), shift};
}
constexpr FetchFixedScale kFetchF16 = FixedOf(kFetchK16), kFetchF5 = FixedOf(kFetchK5),
                          kFetchF6 = FixedOf(kFetchK6), kFetchF10 = FixedOf(kFetchK10);

// The code's exact product with the scale, truncated.
constexpr uint8_t Scaled(uint32_t code, FetchFixedScale k)
{
    // The product needs 64 bits: a 16-bit code times a 24-bit m takes up to 40. Code 0x8000 with
    // the 16-bit scale gives about 127.502, and the shift drops the fraction to leave 127.
    return uint8_t((uint64_t(code) * k.m) >> k.shift);
}
// Pins the rounding at build time, so a changed constant or conversion fails here and not as
// slightly different texels.
static_assert(Scaled(65535, kFetchF16) == 254 && Scaled(31, kFetchF5) == 254 && Scaled(63, kFetchF6) == 254 &&
                  Scaled(1023, kFetchF10) == 255 && Scaled(0x8000, kFetchF16) == 127,
              "the largest 16-, 5- and 6-bit codes fetch 254, a 10-bit 1023 fetches 255");

// Which bytes a layout writes, and so which bytes its border colour fills.
enum FetchBorderKind {
    kBorderAlpha,     // A
    kBorderLum,       // R = G = B from the red border component
    kBorderInt,       // R = G = B = A from red
    kBorderLumAlpha,  // R = G = B from red, A
    kBorderRgb,       // R, G, B
    kBorderRgba,      // all four
    kBorderRgbOpaque, // R, G, B and A = 255
    kBorderSigned,    // all four, signed bytes
};

// Border components are clamped before the scale: the integer parameter
// forms can store values outside the range.
inline uint8_t BorderByte(float c)
{
    c = c < 0.0f ? 0.0f : (c > 1.0f ? 1.0f : c);
    // Truncates like the texel path: 0.5 becomes 127.5 and is stored as 127.
    return uint8_t(int32_t(c * 255.0f));
}
inline uint8_t BorderSignedByte(float c)
{
    c = c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c);
    // The conversion passes through a signed integer because converting a negative float straight
    // to an unsigned byte is undefined. An input of -0.5 gives -63.5, then -63, stored as 193.
    return uint8_t(int8_t(int32_t(c * 127.0f)));
}

// Out of line and cold: the in-range path stays a few instructions.
template <FetchBorderKind K>
__attribute__((noinline, cold)) void WriteBorder(const __GlTextureObject *object, uint8_t *out)
{
    const float *c = object->params.borderColor;
    // The kind is fixed per instantiation. Bytes a case does not name are left alone, matching
    // what the family's decoder leaves alone.
    switch (K) {
    case kBorderAlpha:
        out[3] = BorderByte(c[3]);
        break;
    case kBorderLum:
        out[0] = out[1] = out[2] = BorderByte(c[0]);
        break;
    case kBorderInt:
        out[0] = out[1] = out[2] = out[3] = BorderByte(c[0]);
        break;
    case kBorderLumAlpha:
        out[0] = out[1] = out[2] = BorderByte(c[0]);
        out[3] = BorderByte(c[3]);
        break;
    case kBorderRgb:
        for (int i = 0; i < 3; i++)
            out[i] = BorderByte(c[i]);
        break;
    case kBorderRgba:
        for (int i = 0; i < 4; i++)
            out[i] = BorderByte(c[i]);
        break;
    case kBorderRgbOpaque:
        for (int i = 0; i < 3; i++)
            out[i] = BorderByte(c[i]);
        out[3] = 255;
        break;
    case kBorderSigned:
        for (int i = 0; i < 4; i++)
            out[i] = BorderSignedByte(c[i]);
        break;
    }
}

// N may be 1, 2 or 4; any value other than 1 or 2 reads four bytes. The copy through memcpy allows
// texels at unaligned addresses, and multi-byte texels arrive in the machine's byte order.
template <int N> inline uint32_t ReadTexel(const uint8_t *p)
{
    if constexpr (N == 1) {
        return p[0];
    } else if constexpr (N == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
}

// ---- Texel families: bytes per texel, border kind, decode ------------------------

struct FamA8 {
    static constexpr int kBytes = 1;
    static constexpr FetchBorderKind kBorder = kBorderAlpha;
    // Only alpha is written; the colour bytes keep what the caller put there.
    static void Decode(uint32_t t, uint8_t *o) { o[3] = uint8_t(t); }
};
struct FamA16 {
    static constexpr int kBytes = 2;
    static constexpr FetchBorderKind kBorder = kBorderAlpha;
    static void Decode(uint32_t t, uint8_t *o) { o[3] = Scaled(t, kFetchF16); }
};
struct FamL8 {
    static constexpr int kBytes = 1;
    static constexpr FetchBorderKind kBorder = kBorderLum;
    // Alpha is not written by the luminance families.
    static void Decode(uint32_t t, uint8_t *o) { o[0] = o[1] = o[2] = uint8_t(t); }
};
struct FamL16 {
    static constexpr int kBytes = 2;
    static constexpr FetchBorderKind kBorder = kBorderLum;
    static void Decode(uint32_t t, uint8_t *o) { o[0] = o[1] = o[2] = Scaled(t, kFetchF16); }
};
struct FamI8 {
    static constexpr int kBytes = 1;
    static constexpr FetchBorderKind kBorder = kBorderInt;
    // Intensity feeds all four outputs, alpha included, which sets it apart from luminance.
    static void Decode(uint32_t t, uint8_t *o) { o[0] = o[1] = o[2] = o[3] = uint8_t(t); }
};
struct FamI16 {
    static constexpr int kBytes = 2;
    static constexpr FetchBorderKind kBorder = kBorderInt;
    static void Decode(uint32_t t, uint8_t *o) { o[0] = o[1] = o[2] = o[3] = Scaled(t, kFetchF16); }
};
struct FamLA4 {
    static constexpr int kBytes = 1;
    static constexpr FetchBorderKind kBorder = kBorderLumAlpha;
    static void Decode(uint32_t t, uint8_t *o)
    {
        // Multiplying by 17 repeats the nibble in both halves of the byte, so 15 reaches exactly
        // 255. The texel 0x5C gives luminance 12 * 17 = 204 and alpha 5 * 17 = 85.
        o[0] = o[1] = o[2] = uint8_t((t & 0xF) * 17);
        o[3] = uint8_t((t >> 4) * 17);
    }
};
struct FamLA8 {
    static constexpr int kBytes = 2;
    static constexpr FetchBorderKind kBorder = kBorderLumAlpha;
    static void Decode(uint32_t t, uint8_t *o)
    {
        o[0] = o[1] = o[2] = uint8_t(t);
        o[3] = uint8_t(t >> 8);
    }
};
struct FamLA16 {
    static constexpr int kBytes = 4;
    static constexpr FetchBorderKind kBorder = kBorderLumAlpha;
    static void Decode(uint32_t t, uint8_t *o)
    {
        // The low half holds luminance and the high half alpha.
        o[0] = o[1] = o[2] = Scaled(t & 0xFFFF, kFetchF16);
        o[3] = Scaled(t >> 16, kFetchF16);
    }
};
struct FamRGB565 {
    static constexpr int kBytes = 2;
    static constexpr FetchBorderKind kBorder = kBorderRgb;
    static void Decode(uint32_t t, uint8_t *o)
    {
        // Red sits in the top five bits, green in the middle six and blue in the low five. The
        // texel 0xF800 therefore gives 254, 0, 0, since the largest 5-bit code is truncated just
        // below 255.
        o[0] = Scaled(t >> 11, kFetchF5);
        o[1] = Scaled((t >> 5) & 0x3F, kFetchF6);
        o[2] = Scaled(t & 0x1F, kFetchF5);
    }
};
struct FamBGRA4444 {
    static constexpr int kBytes = 2;
    static constexpr FetchBorderKind kBorder = kBorderRgba;
    static void Decode(uint32_t t, uint8_t *o)
    {
        // No mask is needed for the top nibble because a two-byte read leaves the upper half of t
        // zero.
        o[3] = uint8_t((t >> 12) * 17);
        o[0] = uint8_t(((t >> 8) & 0xF) * 17);
        o[1] = uint8_t(((t >> 4) & 0xF) * 17);
        o[2] = uint8_t((t & 0xF) * 17);
    }
};
struct FamBGRA5551 {
    static constexpr int kBytes = 2;
    static constexpr FetchBorderKind kBorder = kBorderRgba;
    static void Decode(uint32_t t, uint8_t *o)
    {
        // The single alpha bit yields 0 or 255, with nothing between.
        o[3] = uint8_t((t >> 15) * 255);
        o[0] = Scaled((t >> 10) & 0x1F, kFetchF5);
        o[1] = Scaled((t >> 5) & 0x1F, kFetchF5);
        o[2] = Scaled(t & 0x1F, kFetchF5);
    }
};
struct FamBGRA8 {
    static constexpr int kBytes = 4;
    static constexpr FetchBorderKind kBorder = kBorderRgba;
    static void Decode(uint32_t t, uint8_t *o)
    {
        // Bits 16 to 23 hold red and the low byte blue, so the two are exchanged on the way to the
        // R, G, B, A output.
        o[0] = uint8_t(t >> 16);
        o[1] = uint8_t(t >> 8);
        o[2] = uint8_t(t);
        o[3] = uint8_t(t >> 24);
    }
};
struct FamBGRX8 {
    static constexpr int kBytes = 4;
    static constexpr FetchBorderKind kBorder = kBorderRgbOpaque;
    static void Decode(uint32_t t, uint8_t *o)
    {
        o[0] = uint8_t(t >> 16);
        o[1] = uint8_t(t >> 8);
        o[2] = uint8_t(t);
        // The top byte of the texel is ignored and alpha is opaque, as it is for this layout's
        // border.
        o[3] = 255;
    }
};
struct FamBGRA1010102 {
    static constexpr int kBytes = 4;
    static constexpr FetchBorderKind kBorder = kBorderRgba;
    static void Decode(uint32_t t, uint8_t *o)
    {
        o[0] = Scaled((t >> 20) & 0x3FF, kFetchF10);
        o[1] = Scaled((t >> 10) & 0x3FF, kFetchF10);
        o[2] = Scaled(t & 0x3FF, kFetchF10);
        // Two alpha bits spread evenly over the byte range: 0, 85, 170 and 255.
        o[3] = uint8_t((t >> 30) * 85);
    }
};
struct FamRGBA8 {
    static constexpr int kBytes = 4;
    static constexpr FetchBorderKind kBorder = kBorderRgba;
    static void Decode(uint32_t t, uint8_t *o)
    {
        o[0] = uint8_t(t);
        o[1] = uint8_t(t >> 8);
        o[2] = uint8_t(t >> 16);
        o[3] = uint8_t(t >> 24);
    }
};
struct FamRGBA8S {
    static constexpr int kBytes = 4;
    static constexpr FetchBorderKind kBorder = kBorderSigned;
    // The bytes are copied as they are and keep their signed meaning. The family exists for its
    // border, which has to be converted to signed bytes as well.
    static void Decode(uint32_t t, uint8_t *o) { FamRGBA8::Decode(t, o); }
};
struct FamSRGBA8 {
    static constexpr int kBytes = 4;
    static constexpr FetchBorderKind kBorder = kBorderRgba; // the border is not decoded
    static void Decode(uint32_t t, uint8_t *o)
    {
        // Only the colour channels go through the table; alpha is stored linearly and is copied.
        o[0] = __glSrgbToLinear8[t & 0xFF];
        o[1] = __glSrgbToLinear8[(t >> 8) & 0xFF];
        o[2] = __glSrgbToLinear8[(t >> 16) & 0xFF];
        o[3] = uint8_t(t >> 24);
    }
};
struct FamRGB9E5 {
    static constexpr int kBytes = 4;
    static constexpr FetchBorderKind kBorder = kBorderRgba;
    // Products above 255 are clamped (the shared exponent reaches 2^7).
    static uint8_t Channel(uint32_t mantissa, float scale)
    {
        // The order of the two multiplications matters, because each one rounds to single
        // precision.
        const float v = (float(mantissa) * scale) * 255.0f;
        // The comparison precedes the cast, since a float beyond the integer's or byte's range
        // would not convert to a meaningful value.
        return v >= 255.0f ? 255 : uint8_t(int32_t(v));
    }
    static void Decode(uint32_t t, uint8_t *o)
    {
        const uint32_t e = t >> 27;
        // The scale is 2^(e - 24), split in two so that neither shift count is negative. With e =
        // 15 it is 1/512, so a mantissa of 256 stands for 0.5 and fetches 127; with e = 31 it is
        // 128.
        const float scale = e < 24 ? 1.0f / float(1u << (24 - e)) : float(1u << (e - 24));
        o[0] = Channel(t & 0x1FF, scale);
        o[1] = Channel((t >> 9) & 0x1FF, scale);
        o[2] = Channel((t >> 18) & 0x1FF, scale);
    }
};

// ---- The four addressing variants ---------------------------------------------------
// Rows are addressed by the level's row pitch and images by its image
// pitch, so levels of any width are read in place.

inline bool InRange(int32_t v, int32_t size)
{
    // A negative coordinate becomes a very large unsigned number, so one comparison rejects both
    // -1 and size.
    return uint32_t(v) < uint32_t(size);
}

template <class F> inline const uint8_t *TexelAt(const __GlTexLevel *level, int64_t e)
{
    // The index counts texels, not bytes, and is 64 bits wide so that large levels do not
    // overflow.
    return static_cast<const uint8_t *>(level->data) + e * F::kBytes;
}

// For levels that store no border texels: coordinates outside the image take the border colour
// from the texture's parameters. The z coordinate is ignored.
template <class F>
void FetchBorderColour(const __GlTexLevel *level, const __GlTextureObject *object, int32_t, int32_t y,
                       int32_t x, uint8_t *out)
{
    if (!InRange(x, level->widthNoBorder) || !InRange(y, level->heightNoBorder)) {
        WriteBorder<F::kBorder>(object, out);
        return;
    }
    // The product is widened before multiplying. The row step is the stored width, while the range
    // test above used the width without border.
    const int64_t e = int64_t(y) * level->width + x;
    F::Decode(ReadTexel<F::kBytes>(TexelAt<F>(level, e)), out);
}

// For levels whose border texels lie in memory around the image. Nothing is range-checked, so
// coordinates must stay between -1 and the borderless size.
template <class F>
void FetchBordered(const __GlTexLevel *level, const __GlTextureObject *object, int32_t, int32_t y, int32_t x,
                   uint8_t *out)
{
    // One-dimensional kinds have border texels only at the ends of a row, so their y already names
    // the right row. For the other kinds, row 0 in memory is the border row.
    if (object->targetKind != kGlTex1D && object->targetKind != kGlTex1DArray)
        y += 1;
    // On a 2D level x = -1, y = -1 gives index 0, the first border texel, and x = 0, y = 0 gives
    // width + 1.
    const int64_t e = int64_t(y) * level->width + x + 1;
    F::Decode(ReadTexel<F::kBytes>(TexelAt<F>(level, e)), out);
}

// The 3D form of the border-colour variant: z is tested too, and leaving the image on any axis
// selects the border colour.
template <class F>
void Fetch3DBorderColour(const __GlTexLevel *level, const __GlTextureObject *object, int32_t z, int32_t y,
                         int32_t x, uint8_t *out)
{
    if (!InRange(x, level->widthNoBorder) || !InRange(y, level->heightNoBorder) ||
        !InRange(z, level->depthNoBorder)) {
        WriteBorder<F::kBorder>(object, out);
        return;
    }
    // Images are stepped by imageTexels, a pitch counted in texels, which need not be recomputed
    // from width and height.
    const int64_t e = int64_t(z) * level->imageTexels + int64_t(y) * level->width + x;
    F::Decode(ReadTexel<F::kBytes>(TexelAt<F>(level, e)), out);
}

template <class F>
void Fetch3DBordered(const __GlTexLevel *level, const __GlTextureObject *, int32_t z, int32_t y, int32_t x,
                     uint8_t *out)
{
    // Each axis moves in by one to pass the stored border, so (-1, -1, -1) lands on index 0. The
    // caller must keep coordinates within one texel of the image.
    const int64_t e = int64_t(z + 1) * level->imageTexels + int64_t(y + 1) * level->width + x + 1;
    F::Decode(ReadTexel<F::kBytes>(TexelAt<F>(level, e)), out);
}

// ---- Blocks -------------------------------------------------------------------------

template <int BlockBytes> inline const uint8_t *BlockOf(const __GlTexLevel *level, int32_t y, int32_t x)
{
    // A partly filled block at the right edge still takes a whole block, so a width of 5 needs 2
    // per row. Widening first keeps the added 3 from overflowing.
    const int64_t blocksPerRow = (int64_t(level->widthNoBorder) + 3) / 4;
    // For width 10 there are 3 blocks per row; x = 6, y = 5 falls in block 1 * 3 + 1 = 4, which
    // starts at byte 32 when blocks have 8 bytes. Coordinates must lie inside the image, as there
    // is no border handling here.
    const int64_t n = int64_t(y / 4) * blocksPerRow + x / 4;
    return static_cast<const uint8_t *>(level->data) + n * BlockBytes;
}

inline uint16_t Word16(const uint8_t *p)
{
    // Built from single bytes, so the result is little-endian on any machine and needs no
    // alignment.
    return uint16_t(p[0] | p[1] << 8);
}

// The colour half: endpoints to floats without truncation, the palette in
// floats, the chosen colour truncated. Answers false for the transparent
// entry of the three-colour mode (nothing written then).
bool DecodeColourBlock(const uint8_t *b, int32_t y, int32_t x, bool fourColourOnly, uint8_t *out)
{
    const uint16_t c0 = Word16(b), c1 = Word16(b + 2);
    // Each row of the block has one byte holding four 2-bit indices, lowest bits first. For x = 2,
    // y = 1 that is byte 5, bits 4 and 5.
    const uint32_t index = (b[4 + (y & 3)] >> (2 * (x & 3))) & 3;
    const float e0[3] = {float(c0 >> 11) * kFetchK5, float((c0 >> 5) & 0x3F) * kFetchK6,
                         float(c0 & 0x1F) * kFetchK5};
    const float e1[3] = {float(c1 >> 11) * kFetchK5, float((c1 >> 5) & 0x3F) * kFetchK6,
                         float(c1 & 0x1F) * kFetchK5};
    // The mode is chosen by comparing the raw 16-bit endpoints, not the decoded colours. Equal
    // endpoints select the three-colour mode unless the caller forces four.
    const bool four = fourColourOnly || c0 > c1;
    // Output is untouched on this path, so the caller decides what a transparent texel looks like.
    if (!four && index == 3)
        return false;
    for (int i = 0; i < 3; i++) {
        float v;
        switch (index) {
        case 0:
            v = e0[i];
            break;
        case 1:
            v = e1[i];
            break;
        case 2:
            // Index 2 is two thirds of the way towards the first endpoint in four-colour mode and
            // the midpoint in three-colour mode.
            v = four ? (2.0f * e0[i] + e1[i]) / 3.0f : (e0[i] + e1[i]) * 0.5f;
            break;
        default:
            // Reached only for index 3 in four-colour mode, since the other use of 3 returned
            // above.
            v = (e0[i] + 2.0f * e1[i]) / 3.0f;
            break;
        }
        // This is the one truncation; interpolating already truncated endpoints would give lower
        // values.
        out[i] = uint8_t(int32_t(v));
    }
    return true;
}

// The eight-value palette of a one-channel block (unsigned or signed).
template <bool Signed> int32_t DecodeValueBlock(const uint8_t *b, int32_t y, int32_t x)
{
    // The signed form must pass through int8_t, or a byte such as 0xFF would count as 255 and not
    // as -1.
    const int32_t e0 = Signed ? int32_t(int8_t(b[0])) : int32_t(b[0]);
    const int32_t e1 = Signed ? int32_t(int8_t(b[1])) : int32_t(b[1]);
    uint64_t bits = 0;
    // Six bytes join into 48 bits, which hold sixteen 3-bit indices. Some indices straddle a byte
    // boundary, so they are easier to take from one wide integer.
    for (int i = 0; i < 6; i++)
        bits |= uint64_t(b[2 + i]) << (8 * i);
    // For x = 1, y = 2 the texel number is 9 and its index starts at bit 27.
    const int32_t k = int32_t((bits >> (3 * (4 * (y & 3) + (x & 3)))) & 7);
    if (k == 0)
        return e0;
    if (k == 1)
        return e1;
    // The order of the endpoints selects the mode. Here indices 2 to 7 are six blends, and the
    // added 3 rounds positive sums to nearest: endpoints 200 and 60 with k = 2 give 1263 / 7 =
    // 180.
    if (e0 > e1)
        return ((8 - k) * e0 + (k - 1) * e1 + 3) / 7;
    // Otherwise there are four blends only: endpoints 60 and 200 with k = 3 give (180 + 400 + 2) /
    // 5 = 116.
    if (k <= 5)
        return ((6 - k) * e0 + (k - 1) * e1 + 2) / 5;
    // Indices 6 and 7 stand for the ends of the byte range, whatever the endpoints are.
    if (k == 6)
        return Signed ? -128 : 0;
    return Signed ? 127 : 255;
}

inline void SrgbDecode(uint8_t *out)
{
    // Works on the finished bytes, after interpolation and truncation, and leaves alpha alone.
    for (int i = 0; i < 3; i++)
        out[i] = __glSrgbToLinear8[out[i]];
}

template <bool Srgb> void FetchDxt1Rgb(const __GlTexLevel *level, int32_t y, int32_t x, uint8_t *out)
{
    // The transparent entry becomes black here, as this layout has no alpha to carry it; out[3] is
    // not written in either case.
    if (!DecodeColourBlock(BlockOf<8>(level, y, x), y, x, false, out)) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    if (Srgb)
        SrgbDecode(out);
}

template <bool Srgb> void FetchDxt1Rgba(const __GlTexLevel *level, int32_t y, int32_t x, uint8_t *out)
{
    if (!DecodeColourBlock(BlockOf<8>(level, y, x), y, x, false, out)) {
        // The transparent entry clears alpha along with the colour, and returns before the opaque
        // alpha is stored.
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    if (Srgb)
        SrgbDecode(out);
    out[3] = 255;
}

template <bool Srgb> void FetchDxt3(const __GlTexLevel *level, int32_t y, int32_t x, uint8_t *out)
{
    const uint8_t *b = BlockOf<16>(level, y, x);
    // Alpha fills the first 8 bytes and colour the second 8. The result can be ignored because
    // forcing four colours rules out the transparent entry.
    DecodeColourBlock(b + 8, y, x, true, out);
    if (Srgb)
        SrgbDecode(out);
    // Each row has a 16-bit word with four 4-bit alphas. For x = 3, y = 1 the word starts at byte
    // 2 and the value is in bits 12 to 15; 15 * 17 gives 255.
    out[3] = uint8_t(((Word16(b + 2 * (y & 3)) >> (4 * (x & 3))) & 0xF) * 17);
}

template <bool Srgb> void FetchDxt5(const __GlTexLevel *level, int32_t y, int32_t x, uint8_t *out)
{
    const uint8_t *b = BlockOf<16>(level, y, x);
    DecodeColourBlock(b + 8, y, x, true, out);
    if (Srgb)
        SrgbDecode(out);
    // Alpha comes from an interpolated value block in the first 8 bytes, and does not pass through
    // the sRGB table.
    out[3] = uint8_t(DecodeValueBlock<false>(b, y, x));
}

template <bool Signed> void FetchLatc1(const __GlTexLevel *level, int32_t y, int32_t x, uint8_t *out)
{
    out[0] = out[1] = out[2] = uint8_t(DecodeValueBlock<Signed>(BlockOf<8>(level, y, x), y, x));
    // Full alpha is 127 in the signed form, the largest signed byte, because the outputs are then
    // read as signed.
    out[3] = Signed ? 127 : 255;
}

template <bool Signed> void FetchLatc2(const __GlTexLevel *level, int32_t y, int32_t x, uint8_t *out)
{
    const uint8_t *b = BlockOf<16>(level, y, x);
    out[0] = out[1] = out[2] = uint8_t(DecodeValueBlock<Signed>(b, y, x));
    // The second 8-byte block has the same coding as the first but supplies alpha.
    out[3] = uint8_t(DecodeValueBlock<Signed>(b + 8, y, x));
}

template <bool Signed> void FetchRgtc1(const __GlTexLevel *level, int32_t y, int32_t x, uint8_t *out)
{
    out[0] = uint8_t(DecodeValueBlock<Signed>(BlockOf<8>(level, y, x), y, x));
    // The single channel goes to red alone, unlike the luminance form above, which repeats it in
    // all three colours.
    out[1] = out[2] = 0;
    out[3] = Signed ? 127 : 255;
}

template <bool Signed> void FetchRgtc2(const __GlTexLevel *level, int32_t y, int32_t x, uint8_t *out)
{
    const uint8_t *b = BlockOf<16>(level, y, x);
    out[0] = uint8_t(DecodeValueBlock<Signed>(b, y, x));
    // Two independent value blocks give red and green; each picks its own palette mode from its
    // own endpoints.
    out[1] = uint8_t(DecodeValueBlock<Signed>(b + 8, y, x));
    out[2] = 0;
    out[3] = Signed ? 127 : 255;
}

} // namespace gl_fetch

// Defines four functions for one family. Suffix 0 uses the border colour and 1 the stored border,
// both for non-3D addressing; 2 and 3 are the same pair with z taken into account. Code that picks
// a function by suffix relies on this order.
#define GL_DEFINE_TEXEL_FETCH(F)                                                                             \
    void __glFetch##F##_0(const __GlTexLevel *l, const __GlTextureObject *o, int32_t z, int32_t y,           \
                          int32_t x, uint8_t *out)                                                           \
    {                                                                                                        \
        gl_fetch::FetchBorderColour<gl_fetch::Fam##F>(l, o, z, y, x, out);                                   \
    }                                                                                                        \
    void __glFetch##F##_1(const __GlTexLevel *l, const __GlTextureObject *o, int32_t z, int32_t y,           \
                          int32_t x, uint8_t *out)                                                           \
    {                                                                                                        \
        gl_fetch::FetchBordered<gl_fetch::Fam##F>(l, o, z, y, x, out);                                       \
    }                                                                                                        \
    void __glFetch##F##_2(const __GlTexLevel *l, const __GlTextureObject *o, int32_t z, int32_t y,           \
                          int32_t x, uint8_t *out)                                                           \
    {                                                                                                        \
        gl_fetch::Fetch3DBorderColour<gl_fetch::Fam##F>(l, o, z, y, x, out);                                 \
    }                                                                                                        \
    void __glFetch##F##_3(const __GlTexLevel *l, const __GlTextureObject *o, int32_t z, int32_t y,           \
                          int32_t x, uint8_t *out)                                                           \
    {                                                                                                        \
        gl_fetch::Fetch3DBordered<gl_fetch::Fam##F>(l, o, z, y, x, out);                                     \
    }
// Applies the macro to the whole family list, so each name in that list needs a matching Fam
// struct above.
GL_TEXEL_FETCH_FAMILIES(GL_DEFINE_TEXEL_FETCH)
#undef GL_DEFINE_TEXEL_FETCH

#define GL_DEFINE_BLOCK_FETCH(F, decode)                                                                     \
    void __glFetch##F(const __GlTexLevel *l, const __GlTextureObject *, int32_t, int32_t y, int32_t x,       \
                      uint8_t *out)                                                                          \
    {                                                                                                        \
        gl_fetch::decode(l, y, x, out);                                                                      \
    }
GL_DEFINE_BLOCK_FETCH(DXT1RGB, FetchDxt1Rgb<false>)
GL_DEFINE_BLOCK_FETCH(DXT1RGBA, FetchDxt1Rgba<false>)
GL_DEFINE_BLOCK_FETCH(DXT3, FetchDxt3<false>)
GL_DEFINE_BLOCK_FETCH(DXT5, FetchDxt5<false>)
GL_DEFINE_BLOCK_FETCH(SDXT1RGB, FetchDxt1Rgb<true>)
GL_DEFINE_BLOCK_FETCH(SDXT1RGBA, FetchDxt1Rgba<true>)
GL_DEFINE_BLOCK_FETCH(SDXT3, FetchDxt3<true>)
GL_DEFINE_BLOCK_FETCH(SDXT5, FetchDxt5<true>)
GL_DEFINE_BLOCK_FETCH(LATC1, FetchLatc1<false>)
GL_DEFINE_BLOCK_FETCH(LATC1S, FetchLatc1<true>)
GL_DEFINE_BLOCK_FETCH(LATC2, FetchLatc2<false>)
GL_DEFINE_BLOCK_FETCH(LATC2S, FetchLatc2<true>)
GL_DEFINE_BLOCK_FETCH(RGTC1, FetchRgtc1<false>)
GL_DEFINE_BLOCK_FETCH(RGTC1S, FetchRgtc1<true>)
GL_DEFINE_BLOCK_FETCH(RGTC2, FetchRgtc2<false>)
GL_DEFINE_BLOCK_FETCH(RGTC2S, FetchRgtc2<true>)
#undef GL_DEFINE_BLOCK_FETCH
