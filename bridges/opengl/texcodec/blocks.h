#pragma once
// The block-compression codec: the byte layouts of the 4 x 4 block formats
// (DXT1, DXT1 with one-bit alpha, DXT3, DXT5, and the one- and two-channel
// value blocks, unsigned and signed), their decoders, and the encoders with
// the colour and value compressors behind them. Pure functions over bytes:
// no state besides the single-colour table (built once), no allocation.
#include <cstdint>

// ---- Block layouts ---------------------------------------------------------

// Texel t = 4y + x of a block; every index field and every decoded output
// lists the 16 texels in this order, row after row.
enum : int32_t {
    kGlBlockWidth = 4,
    kGlBlockHeight = 4,
    kGlBlockTexels = 16,
};

// Colour block, 8 bytes: the whole DXT1 block, bytes 8-15 of DXT3 and DXT5.
//   bytes 0-1  color0, little-endian RGB 5:6:5 (red bits 15-11, green 10-5, blue 4-0)
//   bytes 2-3  color1, the same
//   bytes 4-7  2-bit indices; byte 4 + y holds row y, texel x at bits 2x+1..2x
enum : int32_t {
    kGlColourBlockBytes = 8,
    kGlColourBlockColor0 = 0,
    kGlColourBlockColor1 = 2,
    kGlColourBlockIndices = 4,
    kGlColourRedShift = 11,
    kGlColourGreenShift = 5,
    kGlColourRedBits = 5,
    kGlColourGreenBits = 6,
    kGlColourBlueBits = 5,
};

// DXT3 alpha part, 8 bytes: row y is the little-endian word at bytes 2y and
// 2y + 1, texel x its 4-bit value at bits 4x+3..4x.
enum : int32_t {
    kGlDxt3AlphaBytes = 8,
    kGlDxt3AlphaBitsPerTexel = 4,
};

// Value block, 8 bytes: the DXT5 alpha part and the one-channel block.
//   byte 0     value0 (unsigned byte, or signed byte in the signed variant)
//   byte 1     value1, the same
//   bytes 2-4  3-bit indices of texels 0-7, a 24-bit little-endian group
//   bytes 5-7  3-bit indices of texels 8-15, the same
enum : int32_t {
    kGlValueBlockBytes = 8,
    kGlValueBlockValue0 = 0,
    kGlValueBlockValue1 = 1,
    kGlValueBlockIndicesLow = 2,
    kGlValueBlockIndicesHigh = 5,
    kGlValueBitsPerTexel = 3,
};

// Block kinds: block size and decoded texel size.
//   DXT1                      8 bytes: colour block                       -> R, G, B
//   DXT1 with alpha           8 bytes: colour block                       -> R, G, B, A
//   DXT3                     16 bytes: DXT3 alpha part, colour block      -> R, G, B, A
//   DXT5                     16 bytes: value block (alpha), colour block  -> R, G, B, A
//   one channel              8 bytes: value block                         -> 1 byte
//   two channels            16 bytes: value block, value block            -> 2 bytes
enum : int32_t {
    kGlDxt1BlockBytes = 8,
    kGlDxt3BlockBytes = 16,
    kGlDxt5BlockBytes = 16,
    kGlOneChannelBlockBytes = 8,
    kGlTwoChannelBlockBytes = 16,
    kGlBlockColourPartOffset = 8, // DXT3 and DXT5
    kGlBlockSecondChannelOffset = 8,
};

// Level modes of a colour block: four levels (the endpoints and the thirds)
// or three levels (the endpoints and the midpoint; DXT1's code 3 is black,
// transparent black with alpha).
enum : int32_t {
    kGlColourThreeLevels = 3,
    kGlColourFourLevels = 4,
};

// ---- Decoders --------------------------------------------------------------

// 5- and 6-bit endpoint fields to bytes by rounded scaling.
inline int32_t __glExpandColour5(int32_t c) { return (c * 255 + 15) / 31; }
inline int32_t __glExpandColour6(int32_t c) { return (c * 255 + 31) / 63; }

// DXT1: 8-byte block to 16 texels of R, G, B (48 bytes).
void __glDecodeDxt1Block(const uint8_t *block, uint8_t *out);
// DXT1 with alpha (8 bytes), DXT3 and DXT5 (16 bytes) to 16 texels of R, G, B, A.
void __glDecodeDxtBlock_dxt1a(const uint8_t *block, uint8_t *out);
void __glDecodeDxtBlock_dxt3(const uint8_t *block, uint8_t *out);
void __glDecodeDxtBlock_dxt5(const uint8_t *block, uint8_t *out);
// Value blocks: one channel (8 bytes to 16), two channels (16 bytes to 32,
// first then second channel per texel); signed outputs are two's complement.
void __glDecodeChannelBlock_r(const uint8_t *block, uint8_t *out);
void __glDecodeChannelBlock_rSigned(const uint8_t *block, uint8_t *out);
void __glDecodeChannelBlock_rg(const uint8_t *block, uint8_t *out);
void __glDecodeChannelBlock_rgSigned(const uint8_t *block, uint8_t *out);

// ---- Colour compressor -----------------------------------------------------

struct __GlColorBlock {
    int32_t count;             // texels n, 0..16
    float colors[16][3];       // red, green, blue, 0..1
    float weights[3];          // channel weights
    int32_t requestedMode;     // 4: three or four levels allowed; 3: three levels only
    int32_t chosenMode;        // out: 3 or 4
    int32_t codes[6];          // out: r (5 bits), g (6), b (5) of the first endpoint, then the second
    int32_t indices[16];       // out: block code of each texel
};

// The weighted texels of one block, as the quantisation step sees them.
struct __GlColorFit {
    int32_t count;
    double texels[16][3]; // colour x weight per channel
    double weights[3];
};

// Quantises the endpoints (weighted space) in the given mode with the
// provisional line positions in indices; writes block codes into indices and
// the six endpoint codes; returns the squared error.
double __glScoreColorIndices(const __GlColorFit *fit, const double endpoints[2][3], int32_t mode, int32_t *indices,
                             int32_t codes[6]);
// Chooses between the fit's mode and, for a three-level fit of a four-level
// request, its two four-level extensions. With strictFour the three-level
// base candidate is not one of them. *mode: in the fit's mode, out the chosen.
double __glChooseColorLevels(const __GlColorFit *fit, int32_t *mode, int32_t requestedMode,
                             const double endpoints[2][3], int32_t codes[6], int32_t *indices, bool strictFour = false);
// Encodes a block of one colour (the first texel's) through the single-colour
// table; *mode: in the requested mode, out the mode of the result. With
// strictFour the midpoint position is not tried.
double __glEncodeSingleColor(const __GlColorFit *fit, int32_t *mode, int32_t codes[6], int32_t *indices,
                             bool strictFour = false);

// One entry of the single-colour table: the top-aligned codes a and b whose
// palette value at the entry's position is the entry's byte.
struct __GlSingleColorEntry {
    uint8_t valid;
    uint8_t a;
    uint8_t b;
};
// [byte value][channel r, g, b][position: a, midpoint, two-thirds]
typedef __GlSingleColorEntry __GlSingleColorTable[256][3][3];
const __GlSingleColorTable &__glSingleColorTable();

// Unit axis of largest spread of the centred texels.
void __glFitColorAxis(int32_t n, const double centred[16][3], double axis[3]);
// The endpoint search along the axis; *levelCount in: L (3 or 2), out 3, 2,
// or 0 when every texel fell into one level. box: lo[3], hi[3], or null.
double __glRefineColorEndpoints(int32_t *levelCount, int32_t n, const double centred[16][3], int32_t *levels,
                                double endpoints[2][3], double axis[3], const double (*box)[3]);

// Fills chosenMode, codes and indices; nothing for a null record or count 0.
void __glCompressColorBlock(__GlColorBlock *block);
// The same, keeping to four-level results for blocks always read in
// four-colour mode (the colour parts of DXT3 and DXT5).
void __glCompressColorBlockFourLevels(__GlColorBlock *block);

// ---- Value compressor ------------------------------------------------------

struct __GlAlphaBlock {
    int32_t count;      // values n, 1..16
    float values[16];   // 0..1 (unsigned) or -1..1 (signed), texel order
    int32_t levelCount; // out: 8 or 6
    int32_t endpoint0;  // out: 0..255 (unsigned) or -128..127 (signed)
    int32_t endpoint1;
    int32_t indices[16]; // out: block code 0..7 per value
};

// Fits m values (0..1) with a palette of 8 or 6 levels; returns the squared
// byte-scale error, 0 for m = 0 (nothing written).
double __glCompressAlphaBlock(int32_t levels, int32_t m, const double *values, int32_t endpoints[2], int32_t *codes);
void __glEncodeAlphaBlock(__GlAlphaBlock *block);
void __glEncodeSignedAlphaBlock(__GlAlphaBlock *block);

// ---- Block encoders --------------------------------------------------------

// Each takes the present columns (1..4) of a four-row tile, packed row after
// row (4 x columns texels), and writes the whole block.
void __glEncodeDxtColorBlocks_dxt1(const uint8_t *rgb, int32_t columns, uint8_t *out);
void __glEncodeDxtColorBlocks_dxt1a(const uint8_t *rgba, int32_t columns, uint8_t *out);
void __glEncodeDxtColorBlocks_part(const uint8_t *rgba, int32_t columns, uint8_t *out);
void __glEncodeDxt3Block(const uint8_t *rgba, int32_t columns, uint8_t *out);
void __glEncodeDxt5Block(const uint8_t *rgba, int32_t columns, uint8_t *out);
void __glEncodeDxtAlphaBlocks_r(const uint8_t *values, int32_t columns, uint8_t *out);
void __glEncodeDxtAlphaBlocks_rSigned(const uint8_t *values, int32_t columns, uint8_t *out);
void __glEncodeDxtAlphaBlocks_rg(const uint8_t *values, int32_t columns, uint8_t *out);
void __glEncodeDxtAlphaBlocks_rgSigned(const uint8_t *values, int32_t columns, uint8_t *out);
