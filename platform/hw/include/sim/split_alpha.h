#pragma once
// Surfaces kept in the split-alpha layout (a texture descriptor's word 3
// bit 15, a colour target's control bit 23): inside each block the colour
// channels of all its elements lie together, three channels per element,
// and the alpha channels in a plane of their own. The family of device IDs
// 0x6100-0x61FF uses 256-byte blocks, colour from bit 0 and alpha from bit
// 1536; the other chips 128-byte blocks of two 64-byte halves, the first
// with alpha from bit 0 and colour from bit 128, the second with colour
// from bit 512 and alpha from bit 896. An element's channels are a quarter
// of its bits each; a 12-byte element lies in 16 and has no alpha plane.
#include <cstdint>
#include <functional>

namespace simhw::detail
{

struct SplitAlphaBlock {
    uint64_t base = 0;   // the block's first byte
    uint32_t bytes = 0;  // 256 or 128
    uint32_t colour = 0; // bit of the element's first colour channel in the block
    uint32_t alpha = 0;  // bit of its alpha channel
    uint32_t width = 0;  // bits per channel
    uint32_t channels = 4;
};

inline bool SplitAlphaChip(uint16_t deviceId)
{
    return deviceId >= 0x6100 && deviceId <= 0x61FF;
}

inline SplitAlphaBlock SplitAlphaPlace(uint64_t at, uint32_t bytesPerElement, bool bigBlocks)
{
    SplitAlphaBlock b;
    const uint32_t lane = bytesPerElement == 12 ? 128 : bytesPerElement * 8;
    b.width = lane / 4;
    b.channels = bytesPerElement == 12 ? 3 : 4;
    if (bigBlocks) {
        const uint32_t e = static_cast<uint32_t>(at & 255) * 8 / lane;
        b.base = at & ~uint64_t{255};
        b.bytes = 256;
        b.colour = 3 * b.width * e;
        b.alpha = 1536 + b.width * e;
    } else {
        const uint32_t e = static_cast<uint32_t>(at & 63) * 8 / lane;
        const bool second = (at & 64) != 0;
        b.base = at & ~uint64_t{127};
        b.bytes = 128;
        b.colour = (second ? 512 : 128) + 3 * b.width * e;
        b.alpha = (second ? 896 : 0) + b.width * e;
    }
    return b;
}

// Bits [bit, bit + n) of a byte buffer to and from bits [to, to + n) of another.
inline void SplitAlphaMoveBits(const uint8_t *from, uint32_t bit, uint8_t *to, uint32_t toBit, uint32_t n)
{
    if (bit % 8 == 0 && toBit % 8 == 0 && n % 8 == 0) { // whole bytes
        for (uint32_t i = 0; i < n / 8; ++i)
            to[toBit / 8 + i] = from[bit / 8 + i];
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t s = bit + i, d = toBit + i;
        const uint8_t v = (from[s / 8] >> (s % 8)) & 1;
        to[d / 8] = static_cast<uint8_t>((to[d / 8] & ~(1u << (d % 8))) | (v << (d % 8)));
    }
}

// The element at 'at' as consecutive channels into 'element' (its bytes);
// read fetches bytes of memory. False when the block does not resolve.
inline bool ReadSplitAlphaElement(const std::function<bool(uint64_t, void *, uint32_t)> &read, uint64_t at,
                                  uint32_t bytesPerElement, bool bigBlocks, void *element)
{
    const SplitAlphaBlock b = SplitAlphaPlace(at, bytesPerElement, bigBlocks);
    uint8_t block[256];
    if (!read(b.base, block, b.bytes))
        return false;
    uint8_t *out = static_cast<uint8_t *>(element);
    for (uint32_t i = 0; i < bytesPerElement; ++i)
        out[i] = 0;
    for (uint32_t c = 0; c < b.channels; ++c)
        SplitAlphaMoveBits(block, c == 3 ? b.alpha : b.colour + c * b.width, out, c * b.width, b.width);
    return true;
}

// Writes the element's consecutive channels into their places in the block.
inline bool WriteSplitAlphaElement(const std::function<bool(uint64_t, void *, uint32_t)> &read,
                                   const std::function<bool(uint64_t, const void *, uint32_t)> &write, uint64_t at,
                                   uint32_t bytesPerElement, bool bigBlocks, const void *element)
{
    const SplitAlphaBlock b = SplitAlphaPlace(at, bytesPerElement, bigBlocks);
    uint8_t block[256];
    if (!read(b.base, block, b.bytes))
        return false;
    const uint8_t *in = static_cast<const uint8_t *>(element);
    for (uint32_t c = 0; c < b.channels; ++c)
        SplitAlphaMoveBits(in, c * b.width, block, c == 3 ? b.alpha : b.colour + c * b.width, b.width);
    return write(b.base, block, b.bytes);
}

// Whole blocks of consecutive elements (plain, at GPU address base) laid
// out as the split-alpha layout into out; bytes is a multiple of the block.
inline void ArrangeSplitAlpha(const uint8_t *plain, uint8_t *out, uint32_t bytes, uint64_t base,
                              uint32_t bytesPerElement, bool bigBlocks)
{
    const uint32_t lane = bytesPerElement == 12 ? 16 : bytesPerElement;
    for (uint32_t o = 0; o + lane <= bytes; o += lane) {
        const SplitAlphaBlock b = SplitAlphaPlace(base + o, bytesPerElement, bigBlocks);
        uint8_t *block = out + (b.base - base);
        for (uint32_t c = 0; c < b.channels; ++c)
            SplitAlphaMoveBits(plain + o, c * b.width, block, c == 3 ? b.alpha : b.colour + c * b.width, b.width);
    }
}

} // namespace simhw::detail

namespace simhw
{

// An element of a surface kept in the split-alpha layout, read from or
// written into the surface's bytes as the processor sees them (surface:
// its first byte, on a block boundary; at: the element's byte offset).
inline void ReadSplitAlpha(const uint8_t *surface, uint64_t at, uint32_t bytesPerElement, bool bigBlocks,
                           void *element)
{
    const detail::SplitAlphaBlock b = detail::SplitAlphaPlace(at, bytesPerElement, bigBlocks);
    const uint8_t *block = surface + b.base;
    uint8_t *out = static_cast<uint8_t *>(element);
    for (uint32_t i = 0; i < bytesPerElement; ++i)
        out[i] = 0;
    for (uint32_t c = 0; c < b.channels; ++c)
        detail::SplitAlphaMoveBits(block, c == 3 ? b.alpha : b.colour + c * b.width, out, c * b.width, b.width);
}

inline void WriteSplitAlpha(uint8_t *surface, uint64_t at, uint32_t bytesPerElement, bool bigBlocks,
                            const void *element)
{
    const detail::SplitAlphaBlock b = detail::SplitAlphaPlace(at, bytesPerElement, bigBlocks);
    uint8_t *block = surface + b.base;
    const uint8_t *in = static_cast<const uint8_t *>(element);
    for (uint32_t c = 0; c < b.channels; ++c)
        detail::SplitAlphaMoveBits(in, c * b.width, block, c == 3 ? b.alpha : b.colour + c * b.width, b.width);
}

} // namespace simhw
