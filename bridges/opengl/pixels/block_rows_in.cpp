// The block-row decoders of the block-compressed source types (one row of
// 4 x 4 blocks into four texel rows, the last block cut to the width) and
// the converters of the decoded bytes to floats.
#include <cassert>
#include <cstring>

#include "context/context.h"
#include "pixels/source_stages.h"
#include "texcodec/blocks.h"

namespace gl_block_rows_in
{

// Expands a row of compressed blocks into four rows of texel bytes, and turns such bytes into
// floats in a separate stage. __glBlockRowDecoder maps a type code to a thin wrapper, which fixes
// the block decoder, block size and texel size of DecodeRow at compile time. The decoded rows lie
// back to back, width * TexelBytes apart, so the float converters can treat them as one run of
// pixelsPerPass * srcComponents bytes. The stages share nothing but the span and the buffers they
// are given.
template <void (*Decode)(const uint8_t *, uint8_t *), uint32_t BlockBytes, uint32_t TexelBytes>
void DecodeRow(__GlSpanInfo *span, const void *in, void *out)
{
    const uint32_t width = span->width > 0 ? uint32_t(span->width) : 0u;
    // Rounds up so that a partial block counts: width 10 gives 3 blocks.
    const uint32_t blocks = (width + 3) / 4;
    const uint32_t rowBytes = width * TexelBytes;
    // All four rows together must fit 16 bytes per unit of span capacity.
    assert(uint64_t(rowBytes) * 4 <= uint64_t(span->spanCapacity) * 16u);
    const uint8_t *s = static_cast<const uint8_t *>(in);
    uint8_t *d = static_cast<uint8_t *>(out);
    // Each block is decoded here first and not straight into the output, so the columns beyond the
    // width can be dropped.
    uint8_t texels[kGlBlockTexels * TexelBytes];
    for (uint32_t b = 0; b < blocks; b++, s += BlockBytes) {
        Decode(s, texels);
        // For width 10, blocks 0 and 1 give 4 columns and block 2 gives 10 - 8 = 2.
        const uint32_t columns = (b + 1) * 4 <= width ? 4u : width - b * 4;
        // Rows are 4 texels apart in the scratch block but rowBytes apart in the output. With
        // width 10 and 4-byte texels, row 1 of block 2 goes to byte 40 + 32 = 72.
        for (uint32_t r = 0; r < 4; r++)
            std::memcpy(d + r * rowBytes + b * 4 * TexelBytes, texels + r * 4 * TexelBytes, columns * TexelBytes);
    }
}

inline uint32_t PassBytes(const __GlSpanInfo *span)
{
    // pixelsPerPass already spans the four rows of a block row. Width 10 with 4 components: 40 * 4
    // = 160 bytes, which needs a span capacity of at least 40.
    const uint32_t n = uint32_t(span->pixelsPerPass) * uint32_t(span->srcComponents);
    assert(uint64_t(n) <= uint64_t(span->spanCapacity) * 4u);
    return n;
}

} // namespace gl_block_rows_in

using namespace gl_block_rows_in;

void __glDecodeBlockRow_DXT1(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    DecodeRow<__glDecodeDxt1Block, 8, 3>(span, in, out);
}
// Same 8-byte blocks as plain DXT1, but 4 bytes per texel in place of 3, so the output rows are
// wider.
void __glDecodeBlockRow_DXT1_ALPHA(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    DecodeRow<__glDecodeDxtBlock_dxt1a, 8, 4>(span, in, out);
}
void __glDecodeBlockRow_DXT3(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    DecodeRow<__glDecodeDxtBlock_dxt3, 16, 4>(span, in, out);
}
void __glDecodeBlockRow_DXT5(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    DecodeRow<__glDecodeDxtBlock_dxt5, 16, 4>(span, in, out);
}
void __glDecodeBlockRow_ONE_CHANNEL(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    DecodeRow<__glDecodeChannelBlock_r, 8, 1>(span, in, out);
}
void __glDecodeBlockRow_SIGNED_ONE_CHANNEL(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    DecodeRow<__glDecodeChannelBlock_rSigned, 8, 1>(span, in, out);
}
void __glDecodeBlockRow_TWO_CHANNELS(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    DecodeRow<__glDecodeChannelBlock_rg, 16, 2>(span, in, out);
}
void __glDecodeBlockRow_SIGNED_TWO_CHANNELS(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    DecodeRow<__glDecodeChannelBlock_rgSigned, 16, 2>(span, in, out);
}

// Picks by block layout, channel count and sign alone, which is why several codes share a decoder.
// A null answer means the type has none here, and callers have to test for it.
__GlSpanStage __glBlockRowDecoder(uint32_t type)
{
    switch (type) {
    case 0x1FFFFF:
        return __glDecodeBlockRow_DXT1;
    case 0x2FFFFF:
        return __glDecodeBlockRow_DXT1_ALPHA;
    case 0x3FFFFF:
        return __glDecodeBlockRow_DXT3;
    case 0x4FFFFF:
        return __glDecodeBlockRow_DXT5;
    case 0x5FFFFF:
    case 0x9FFFFF:
        return __glDecodeBlockRow_ONE_CHANNEL;
    case 0x6FFFFF:
    case 0xAFFFFF:
        return __glDecodeBlockRow_SIGNED_ONE_CHANNEL;
    case 0x7FFFFF:
    case 0xBFFFFF:
        return __glDecodeBlockRow_TWO_CHANNELS;
    case 0x8FFFFF:
    case 0xCFFFFF:
        return __glDecodeBlockRow_SIGNED_TWO_CHANNELS;
    default:
        return nullptr;
    }
}

void __glBlockBytesToFloatSpan(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    const uint32_t n = PassBytes(span);
    const uint8_t *s = static_cast<const uint8_t *>(in);
    float *d = static_cast<float *>(out);
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        d[i] = __glUByteToFloat[s[i]];
        d[i + 1] = __glUByteToFloat[s[i + 1]];
        d[i + 2] = __glUByteToFloat[s[i + 2]];
        d[i + 3] = __glUByteToFloat[s[i + 3]];
    }
    // Takes the up to three values left over when n is no multiple of 4.
    for (; i < n; i++)
        d[i] = __glUByteToFloat[s[i]];
}

namespace gl_block_rows_in
{
inline float SignedByte(uint8_t b)
{
    // The byte is reread as two's complement. 127 gives 1.0, 0 gives exactly 0.0 and -127 gives
    // -1.0; -128 would fall just below -1.0, so it is pinned there.
    const int32_t v = int8_t(b);
    return v == -128 ? -1.0f : float((long double)v / 127.0L);
}
} // namespace gl_block_rows_in

// Walks the bytes like the unsigned converter, but computes each value where that one looks it up
// in a table.
void __glSignedBlockBytesToFloatSpan(__GlContext *, __GlSpanInfo *span, const void *in, void *out)
{
    const uint32_t n = PassBytes(span);
    const uint8_t *s = static_cast<const uint8_t *>(in);
    float *d = static_cast<float *>(out);
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        d[i] = SignedByte(s[i]);
        d[i + 1] = SignedByte(s[i + 1]);
        d[i + 2] = SignedByte(s[i + 2]);
        d[i + 3] = SignedByte(s[i + 3]);
    }
    for (; i < n; i++)
        d[i] = SignedByte(s[i]);
}
