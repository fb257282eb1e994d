// The destination side of block-compressed images: floats to the bytes of
// the block encoders, one row of 4 x 4 tiles to one row of blocks (the last
// tile cut to the width), and the four-row scatter of decoded rows.
#include <cstring>

#include "context/context.h"
#include "pixels/dest_stages.h"
#include "texcodec/blocks.h"
#include "textures/formats.h"

// Brings floats into compressed form in two stages: a quantizer makes bytes of them, then an
// encoder from __glBlockRowEncoder turns four rows of those bytes into one row of blocks. Between
// the stages the rows lie back to back, width texels each. The texel size given here sets how many
// values the quantizers write, so it must agree with the size each encoder is instantiated with.
// __glScatterBlockRows serves the other direction and copies four tightly packed rows to a
// destination with its own row stride.
uint32_t __glBlockEncoderTexelBytes(uint32_t type)
{
    switch (type) {
    case 0x1FFFFF:
        return 3;
    case 0x2FFFFF:
    case 0x3FFFFF:
    case 0x4FFFFF:
        return 4;
    case 0x5FFFFF:
    case 0x9FFFFF:
    case 0x6FFFFF:
    case 0xAFFFFF:
        return 1;
    case 0x7FFFFF:
    case 0xBFFFFF:
    case 0x8FFFFF:
    case 0xCFFFFF:
        return 2;
    // With 0 bytes per texel QuantizeCount is 0 as well, so the quantizers write nothing for other
    // types.
    default:
        return 0;
    }
}

namespace gl_block_rows_out
{

inline uint32_t QuantizeCount(const __GlSpanInfo *span)
{
    // A negative count is taken as 0 before the cast. For a block destination the builder has set
    // pixelsPerPass to 4 * width, so width 10 with 4-byte texels gives 160 values.
    const uint32_t n = span->pixelsPerPass > 0 ? uint32_t(span->pixelsPerPass) : 0u;
    return n * __glBlockEncoderTexelBytes(span->dstType);
}

// Each full tile is copied row by row into a scratch tile; a last tile of
// b < 4 columns keeps its b present texels per row and passes count b.
template <void (*Encode)(const uint8_t *, int32_t, uint8_t *), uint32_t BlockBytes, uint32_t TexelBytes>
void EncodeRow(__GlSpanInfo *span, const void *in, void *out)
{
    const uint32_t width = span->width > 0 ? uint32_t(span->width) : 0u;
    const uint32_t rowBytes = width * TexelBytes;
    const uint8_t *s = static_cast<const uint8_t *>(in);
    uint8_t *d = static_cast<uint8_t *>(out);
    uint8_t tile[16 * TexelBytes];
    // Each step writes a full block, even for a cut tile: width 10 visits x = 0, 4 and 8 and
    // writes 3 blocks.
    for (uint32_t x = 0; x < width; x += 4, d += BlockBytes) {
        const uint32_t columns = width - x < 4 ? width - x : 4u;
        // Tile rows are packed by columns and not by 4. For width 10 and 4-byte texels, row 1 of
        // the last tile moves from source byte 40 + 32 = 72 to tile byte 8.
        for (uint32_t r = 0; r < 4; r++)
            std::memcpy(tile + r * columns * TexelBytes, s + r * rowBytes + x * TexelBytes, columns * TexelBytes);
        Encode(tile, int32_t(columns), d);
    }
}

} // namespace gl_block_rows_out

using namespace gl_block_rows_out;

void __glQuantizeBlockBytes_UNSIGNED(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    const uint32_t n = QuantizeCount(span);
    const float *s = static_cast<const float *>(in);
    uint8_t *d = static_cast<uint8_t *>(out);
    // One loop covers all four rows, as there is no padding between them.
    for (uint32_t i = 0; i < n; i++)
        d[i] = uint8_t(__glPackUnsignedNorm(s[i], 255.0L));
}

// Differs from the unsigned quantizer only in the packing function; the count and the scale of 255
// are the same.
void __glQuantizeBlockBytes_SIGNED(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    const uint32_t n = QuantizeCount(span);
    const float *s = static_cast<const float *>(in);
    uint8_t *d = static_cast<uint8_t *>(out);
    for (uint32_t i = 0; i < n; i++)
        d[i] = uint8_t(__glPackSignedNorm(s[i], 255.0L));
}

// Generates one function with the span stage signature per format, so that __glBlockRowEncoder can
// return its address.
#define QX_ENCODE_ROW(name, encoder, blockBytes, texelBytes)                                                           \
    void __glEncodeBlockRow_##name(__GlContext *, __GlSpanInfo *span, const void *in, void *out)                    \
    {                                                                                                                  \
        EncodeRow<encoder, blockBytes, texelBytes>(span, in, out);                                                    \
    }

// The last argument must equal what __glBlockEncoderTexelBytes answers for the type, 3 for DXT1
// for instance; otherwise the encoder would look for rows at other offsets than the quantizer
// wrote them.
QX_ENCODE_ROW(DXT1, __glEncodeDxtColorBlocks_dxt1, 8, 3)
QX_ENCODE_ROW(DXT1_ALPHA, __glEncodeDxtColorBlocks_dxt1a, 8, 4)
QX_ENCODE_ROW(DXT3, __glEncodeDxt3Block, 16, 4)
QX_ENCODE_ROW(DXT5, __glEncodeDxt5Block, 16, 4)
QX_ENCODE_ROW(ONE_CHANNEL, __glEncodeDxtAlphaBlocks_r, 8, 1)
QX_ENCODE_ROW(SIGNED_ONE_CHANNEL, __glEncodeDxtAlphaBlocks_rSigned, 8, 1)
QX_ENCODE_ROW(TWO_CHANNELS, __glEncodeDxtAlphaBlocks_rg, 16, 2)
QX_ENCODE_ROW(SIGNED_TWO_CHANNELS, __glEncodeDxtAlphaBlocks_rgSigned, 16, 2)
#undef QX_ENCODE_ROW

__GlSpanStage __glBlockRowEncoder(uint32_t type)
{
    // Codes that share channel count and sign share an encoder, in the same groups as the texel
    // sizes above.
    switch (type) {
    case 0x1FFFFF:
        return __glEncodeBlockRow_DXT1;
    case 0x2FFFFF:
        return __glEncodeBlockRow_DXT1_ALPHA;
    case 0x3FFFFF:
        return __glEncodeBlockRow_DXT3;
    case 0x4FFFFF:
        return __glEncodeBlockRow_DXT5;
    case 0x5FFFFF:
    case 0x9FFFFF:
        return __glEncodeBlockRow_ONE_CHANNEL;
    case 0x6FFFFF:
    case 0xAFFFFF:
        return __glEncodeBlockRow_SIGNED_ONE_CHANNEL;
    case 0x7FFFFF:
    case 0xBFFFFF:
        return __glEncodeBlockRow_TWO_CHANNELS;
    case 0x8FFFFF:
    case 0xCFFFFF:
        return __glEncodeBlockRow_SIGNED_TWO_CHANNELS;
    // Null marks a type without an encoder; the caller has to check before using it as a stage.
    default:
        return nullptr;
    }
}

void __glScatterBlockRows(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    // The source pitch, with no padding. The multiplication is done in 64 bits so that a wide row
    // cannot overflow it.
    const uint64_t rowBytes = uint64_t(span->width > 0 ? span->width : 0) * uint32_t(span->dstPixelStride);
    const uint8_t *s = static_cast<const uint8_t *>(in);
    uint8_t *d = static_cast<uint8_t *>(out);
    // With width 10, 4-byte pixels and a row stride of 64, row 2 goes from byte 80 to byte 128,
    // and the 24 bytes after each row's 40 stay untouched. Four rows are written on every call, so
    // the destination must have space for them.
    for (uint32_t r = 0; r < 4; r++)
        std::memcpy(d + size_t(r) * uint32_t(span->dstRowStride), s + r * rowBytes, size_t(rowBytes));
}
