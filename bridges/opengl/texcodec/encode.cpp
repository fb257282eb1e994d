// The block encoders: one 4 x 4 tile (its present columns) to one block.
#include <cassert>

#include "texcodec/blocks.h"

namespace {

// Gathers the present texels of a tile into a compact record, lets the fitter choose endpoints and
// indices, then packs them as block bytes. The entry array links the sixteen block positions to
// the record, since missing columns leave gaps. The decoder infers the palette mode from endpoint
// order, so the packers may have to swap endpoints and must then renumber the indices to match.
const float kEncodeByteScale = 1.0f / 255.0f;

int32_t encodeColumns(int32_t columns) {
    assert(columns >= 1 && columns <= 4);
    return columns < 1 ? 1 : (columns > 4 ? 4 : columns);
}

enum ColourVariant { kVariantDxt1, kVariantDxt1Alpha, kVariantPart };

// texels: 3 (RGB) or 4 (RGBA) bytes each.
void encodeColour(const uint8_t *texels, int32_t stride, int32_t columns, ColourVariant variant, uint8_t *out) {
    const int32_t cols = encodeColumns(columns);
    __GlColorBlock block = {};
    block.weights[0] = 0.309f;
    block.weights[1] = 0.609f;
    block.weights[2] = 0.082f;
    int32_t entry[16]; // record entry of each position, -1 absent or transparent
    bool transparent = false;
    int32_t n = 0;
    for (int32_t t = 0; t < kGlBlockTexels; ++t) {
        const int32_t x = t % 4, y = t / 4;
        entry[t] = -1;
        if (x >= cols)
            continue;
        // Source rows are packed at the present width, not at four: with two columns, position 5
        // (x 1, y 1) reads texel 3.
        const uint8_t *s = texels + (y * cols + x) * stride;
        for (int c = 0; c < 3; ++c)
            block.colors[n][c] = float(s[c]) * kEncodeByteScale;
        if (variant == kVariantDxt1Alpha && s[3] < 128)
            transparent = true; // fitted, but written as transparent black
        else
            entry[t] = n;
        ++n;
    }
    block.count = n;
    // Transparent texels need code 3 as transparent black, which exists just in the three-colour
    // reading.
    block.requestedMode = transparent ? kGlColourThreeLevels : kGlColourFourLevels;
    if (variant == kVariantPart)
        __glCompressColorBlockFourLevels(&block);
    else
        __glCompressColorBlock(&block);

    uint32_t c0 = uint32_t(block.codes[0] * 2048 + block.codes[1] * 32 + block.codes[2]) & 0xFFFF;
    uint32_t c1 = uint32_t(block.codes[3] * 2048 + block.codes[4] * 32 + block.codes[5]) & 0xFFFF;
    int32_t mode = block.chosenMode;
    // Equal words read as three colours, where code 3 is black. Making the words differ and
    // pointing the fitted texels at code 0 keeps their colour; 0xFFFF wraps to a partner of 0, and
    // the swap below then turns code 0 into 1.
    if (c0 == c1) {
        c1 = (c0 + 1) & 0xFFFF;
        for (int32_t i = 0; i < n; ++i)
            block.indices[i] = 0;
        mode = kGlColourThreeLevels;
    }
    // Four levels need c0 > c1 and three need c0 <= c1; in either wrong order the two tests agree.
    const bool exchange = (c1 < c0) == (mode == kGlColourThreeLevels);
    if (exchange) {
        const uint32_t s = c0;
        c0 = c1;
        c1 = s;
    }
    out[0] = uint8_t(c0);
    out[1] = uint8_t(c0 >> 8);
    out[2] = uint8_t(c1);
    out[3] = uint8_t(c1 >> 8);
    uint32_t bits = 0;
    for (int32_t t = 0; t < kGlBlockTexels; ++t) {
        uint32_t code = 3;
        if (entry[t] >= 0) {
            code = uint32_t(block.indices[entry[t]]) & 3;
            if (exchange) {
                // Swapping endpoints exchanges 0 with 1 and, at four levels, 2 with 3. The
                // midpoint and the black of three-level mode do not depend on the order, so codes
                // 2 and 3 stay there.
                if (mode == kGlColourFourLevels)
                    code ^= 1;
                else if (code < 2)
                    code ^= 1;
            }
        }
        bits |= code << (2 * t);
    }
    for (int32_t k = 0; k < 4; ++k)
        out[kGlColourBlockIndices + k] = uint8_t(bits >> (8 * k));
}

// One value block from every stride-th byte of the present texels.
void encodeValues(const uint8_t *texels, int32_t stride, int32_t columns, bool isSigned, uint8_t *out) {
    const int32_t cols = encodeColumns(columns);
    __GlAlphaBlock block = {};
    int32_t entry[16];
    int32_t n = 0;
    for (int32_t t = 0; t < kGlBlockTexels; ++t) {
        const int32_t x = t % 4, y = t / 4;
        entry[t] = -1;
        if (x >= cols)
            continue;
        const uint8_t b = texels[(y * cols + x) * stride];
        float v;
        if (isSigned) {
            const int32_t s = int32_t(int8_t(b));
            // -128 and -127 both stand for -1.0, so the range is symmetric around zero.
            v = s == 127 ? 1.0f : (s <= -127 ? -1.0f : float(s) / 127.0f);
        } else
            v = b == 255 ? 1.0f : float(b) / 255.0f;
        block.values[n] = v;
        entry[t] = n++;
    }
    block.count = n;
    if (isSigned)
        __glEncodeSignedAlphaBlock(&block);
    else
        __glEncodeAlphaBlock(&block);

    int32_t e0 = block.endpoint0, e1 = block.endpoint1;
    int32_t levels = block.levelCount;
    // A flat block becomes six-level with a neighbouring second endpoint. Codes 6 and 7 are kept,
    // as there they mean the fixed extremes. 255 pairs with 254, and the swap below then stores
    // 254, 255 and code 1.
    if (e0 == e1) {
        const int32_t top = isSigned ? 127 : 255;
        e1 = e0 == top ? top - 1 : e0 + 1;
        levels = 6;
        for (int32_t i = 0; i < n; ++i)
            if (block.indices[i] < 6)
                block.indices[i] = 0;
    }
    // Signed endpoints compare as -128..127, which int32_t values already are.
    const bool exchange = (e0 > e1) == (levels == 6);
    // Eight levels need e0 > e1, six the reverse order.
    if (exchange) {
        const int32_t s = e0;
        e0 = e1;
        e1 = s;
    }
    out[0] = uint8_t(e0 & 0xFF);
    out[1] = uint8_t(e1 & 0xFF);
    uint32_t groups[2] = {0, 0};
    for (int32_t t = 0; t < kGlBlockTexels; ++t) {
        uint32_t code = 0;
        if (entry[t] >= 0) {
            code = uint32_t(block.indices[entry[t]]) & 7;
            if (exchange) {
                // Reversing the endpoints mirrors the blends: at eight levels 2 pairs with 7, 3
                // with 6 and 4 with 5; at six, 2 pairs with 5 and 3 with 4, while 6 and 7 are
                // constants and stay.
                if (code < 2)
                    code ^= 1;
                else if (levels == 8)
                    code = 9 - code;
                else if (code < 6)
                    code = 7 - code;
            }
        }
        groups[t / 8] |= code << (3 * (t % 8));
    }
    for (int32_t g = 0; g < 2; ++g)
        for (int32_t k = 0; k < 3; ++k)
            out[kGlValueBlockIndicesLow + 3 * g + k] = uint8_t(groups[g] >> (8 * k));
}

} // namespace

void __glEncodeDxtColorBlocks_dxt1(const uint8_t *rgb, int32_t columns, uint8_t *out) {
    encodeColour(rgb, 3, columns, kVariantDxt1, out);
}

void __glEncodeDxtColorBlocks_dxt1a(const uint8_t *rgba, int32_t columns, uint8_t *out) {
    encodeColour(rgba, 4, columns, kVariantDxt1Alpha, out);
}

// Produces just the colour half of a DXT3 or DXT5 block; the alpha bytes of the input are skipped.
void __glEncodeDxtColorBlocks_part(const uint8_t *rgba, int32_t columns, uint8_t *out) {
    encodeColour(rgba, 4, columns, kVariantPart, out);
}

void __glEncodeDxt3Block(const uint8_t *rgba, int32_t columns, uint8_t *out) {
    const int32_t cols = encodeColumns(columns);
    for (int32_t y = 0; y < 4; ++y) {
        uint32_t word = 0;
        for (int32_t x = 0; x < cols; ++x) {
            // Alpha 8 gives 495 / 510 = 0, 9 gives 525 / 510 = 1 and 255 gives 15. Nibbles of
            // absent columns remain 0.
            const uint32_t a = rgba[(y * cols + x) * 4 + 3];
            // floor(a x 15 / 255 + 0.5) in integers
            word |= ((30 * a + 255) / 510) << (4 * x);
        }
        out[2 * y] = uint8_t(word);
        out[2 * y + 1] = uint8_t(word >> 8);
    }
    encodeColour(rgba, 4, cols, kVariantPart, out + kGlBlockColourPartOffset);
}

void __glEncodeDxt5Block(const uint8_t *rgba, int32_t columns, uint8_t *out) {
    encodeValues(rgba + 3, 4, columns, false, out);
    encodeColour(rgba, 4, columns, kVariantPart, out + kGlBlockColourPartOffset);
}

void __glEncodeDxtAlphaBlocks_r(const uint8_t *values, int32_t columns, uint8_t *out) {
    encodeValues(values, 1, columns, false, out);
}

void __glEncodeDxtAlphaBlocks_rSigned(const uint8_t *values, int32_t columns, uint8_t *out) {
    encodeValues(values, 1, columns, true, out);
}

// The two interleaved channels are fitted independently, so their endpoints and level counts may
// differ.
void __glEncodeDxtAlphaBlocks_rg(const uint8_t *values, int32_t columns, uint8_t *out) {
    encodeValues(values, 2, columns, false, out);
    encodeValues(values + 1, 2, columns, false, out + kGlBlockSecondChannelOffset);
}

void __glEncodeDxtAlphaBlocks_rgSigned(const uint8_t *values, int32_t columns, uint8_t *out) {
    encodeValues(values, 2, columns, true, out);
    encodeValues(values + 1, 2, columns, true, out + kGlBlockSecondChannelOffset);
}
