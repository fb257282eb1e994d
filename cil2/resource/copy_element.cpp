// The per-channel masked copy of one element, for the CPU copy paths of
// surfaces whose channels may be split: the chips' split-alpha layouts keep
// the colour channels of a block's elements together and their alpha
// channels in a plane of their own.
#include "device/device.h"
#include "resource/resource.h"

namespace
{

// A channel: its byte offset from the side's address and its bit inside it.
struct BitField {
    uint32_t byte;
    uint32_t bit;
};

// Where channel ch of the element at byte offset 'offset' lies. lane is the
// element size as laid out (96-bit elements take 128), width the channel's.
BitField ChannelField(uint32_t offset, bool split, bool chip14, uint32_t lane, uint32_t width, uint32_t ch)
{
    if (!split)
        return {offset, ch * width};
    const bool alpha = ch == 3;
    if (chip14) {
        // 256-byte blocks: the colour channels of all elements, then alpha.
        const uint32_t e = (offset & 255) * 8 / lane;
        return {offset & ~255u, alpha ? 1536 + width * e : 3 * width * e + ch * width};
    }
    // 128-byte blocks of two halves, each with its own alpha plane.
    const uint32_t e = (offset & 63) * 8 / lane;
    const bool second = offset & 64;
    const uint32_t colorBase = second ? 512 : 128, alphaBase = second ? 896 : 0;
    return {offset & ~127u, alpha ? alphaBase + width * e : colorBase + 3 * width * e + ch * width};
}

// The bytes covering [bit, bit + width) only; width is at most 32.
uint32_t ReadField(const uint8_t *address, const BitField &f, uint32_t width)
{
    const uint8_t *p = address + f.byte + f.bit / 8;
    const uint32_t shift = f.bit % 8, bytes = (shift + width + 7) / 8;
    uint64_t v = 0;
    for (uint32_t i = 0; i < bytes; i++)
        v |= uint64_t(p[i]) << (8 * i);
    return uint32_t(v >> shift);
}

// Writes value into the field's bits under mask, leaving every other bit.
void WriteField(uint8_t *address, const BitField &f, uint32_t width, uint32_t value, uint32_t mask)
{
    uint8_t *p = address + f.byte + f.bit / 8;
    const uint32_t shift = f.bit % 8, bytes = (shift + width + 7) / 8;
    const uint64_t m = uint64_t(mask) << shift, v = uint64_t(value) << shift;
    for (uint32_t i = 0; i < bytes; i++) {
        const uint8_t keep = uint8_t(~(m >> (8 * i)));
        p[i] = uint8_t((p[i] & keep) | ((v >> (8 * i)) & ~keep));
    }
}

} // namespace

void fmtCopyElementMasked(const __CilDevice *device, uint8_t *destination, uint32_t bitsPerElement,
                          uint32_t destinationOffset, const uint32_t destinationMasks[4],
                          uint32_t destinationSplit, const uint8_t *source, uint32_t sourceOffset,
                          const uint32_t sourceMasks[4], uint32_t sourceSplit)
{
    switch (bitsPerElement) {
    case 8:
    case 16:
    case 32:
    case 64:
    case 96:
    case 128:
        break;
    default:
        return;
    }
    const uint32_t lane = bitsPerElement == 96 ? 128 : bitsPerElement;
    const uint32_t width = lane / 4, channels = bitsPerElement == 96 ? 3 : 4;
    const uint32_t widthMask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    const bool chip14 = device && cilDeviceChipCode(device) == kCilChip14;
    for (uint32_t ch = 0; ch < channels; ch++) {
        const BitField from = ChannelField(sourceOffset, sourceSplit, chip14, lane, width, ch);
        const BitField to = ChannelField(destinationOffset, destinationSplit, chip14, lane, width, ch);
        const uint32_t value = ReadField(source, from, width) & sourceMasks[ch];
        WriteField(destination, to, width, value, destinationMasks[ch] & widthMask);
    }
}
