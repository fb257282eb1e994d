// The 2D engine's rotated copy: {command, destination, surface word, [clip
// top-left, clip bottom-right], position, size, rows | 0x80000000, source
// address, source pitch << 16 | row bytes}. The source is a linear block of
// 'rows' rows of 'row bytes'; the engine turns it by the rotation in engine
// register 0x424 (bits 30-31: 1 for 90, 2 for 180, 3 for 270 degrees), so
// that source element (x, y) of a block w wide and h high lands at
// (y, w - 1 - x), (w - 1 - x, h - 1 - y) or (h - 1 - y, x) of the
// destination rectangle. The rectangle's size is the turned block's. A
// clip rectangle (inclusive corners; y << 16 | x in the surround form,
// y << 14 | x in 14-bit fields otherwise) limits what is written. With bit
// 4 of the command the source colour key of the keyed copy applies; the
// raster operation of bits 16-23 and the plane mask apply to every element.
#include <cstring>
#include <vector>

#include "engine_2d_forms.h"
#include "sim/command_engine.h"

namespace simhw
{
namespace
{

constexpr uint32_t kRotationRegister = 0x424;
constexpr uint32_t kRotateSolidColour = 0x6810;
constexpr uint32_t kLinearBlock = 0x80000000u;

uint32_t RotatedPlain(uint32_t header)
{
    return (header >> 24) == 0x59 ? header - 0x48000000 : header;
}

struct ClipCorner {
    uint32_t x, y;
};

ClipCorner DecodeClipCorner(uint32_t word, bool surround)
{
    if (surround)
        return {word & 0xFFFF, word >> 16};
    return {word & 0x3FFF, (word >> 14) & 0x3FFF};
}

} // namespace

bool detail::IsRotatedCopy(uint32_t header)
{
    const uint32_t plain = RotatedPlain(header);
    if ((plain >> 24) != 0x11)
        return false;
    const uint32_t kind = plain & 0xFF8F;
    return kind == 0xAE00 || kind == 0xAD80 || kind == 0xAE80;
}

bool CommandEngine::ExecuteRotatedCopy(PacketSource source, uint32_t where, const uint32_t *words)
{
    const uint32_t header = words[0];
    const bool surround = (header >> 24) == 0x59;
    const uint32_t plain = RotatedPlain(header);
    const uint32_t rop = (plain >> 16) & 0xFF;
    const bool keyed = plain & 0x10, clipped = (plain & 0x60) == 0x60;
    detail::Surface2D dst;
    if (!detail::DecodeSurface2D(words[1], words[2], &dst)) {
        Fault(source, where, header, "rotated copy to an unknown surface");
        return false;
    }
    const uint32_t *w = words + 3;
    ClipCorner clipFrom{0, 0}, clipTo{0xFFFFFFFFu, 0xFFFFFFFFu};
    if (clipped) {
        clipFrom = DecodeClipCorner(w[0], surround);
        clipTo = DecodeClipCorner(w[1], surround);
        w += 2;
    }
    const uint32_t position = w[0], size = w[1];
    const uint32_t x = surround ? position & 0xFFFF : position & 0x1FFF;
    const uint32_t y = surround ? position >> 16 : (position >> 13) & 0x1FFF;
    const uint32_t columns = surround ? size & 0xFFFF : size & 0x1FFF;
    const uint32_t rows = surround ? size >> 16 : (size >> 13) & 0x1FFF;
    if (!(w[2] & kLinearBlock)) {
        Fault(source, where, header, "rotated copy without a linear source block");
        return false;
    }
    const uint32_t bpe = dst.bytesPerElement;
    const uint32_t blockRows = w[2] & ~kLinearBlock, blockAddress = w[3];
    const uint32_t blockPitch = w[4] >> 16, rowBytes = w[4] & 0xFFFF;
    const uint32_t blockColumns = rowBytes / bpe;
    const uint32_t turn = EngineRegister(kRotationRegister) >> 30;
    const bool sideways = turn == 1 || turn == 3;
    if (rowBytes % bpe || (sideways ? (columns != blockRows || rows != blockColumns)
                                    : (columns != blockColumns || rows != blockRows))) {
        Fault(source, where, header, "rotated copy block does not match its rectangle");
        return false;
    }
    if (!columns || !rows)
        return true;
    if (!Charge2D(uint64_t(columns) * rows))
        return false;
    std::vector<uint8_t> block(static_cast<size_t>(blockRows) * rowBytes);
    for (uint32_t r = 0; r < blockRows; r++)
        if (!ReadGpu(blockAddress + uint64_t(r) * blockPitch, block.data() + size_t(r) * rowBytes, rowBytes)) {
            Fault(source, where, header, "rotated copy source unmapped");
            return false;
        }
    const uint32_t elementBits = bpe == 4 ? 0xFFFFFFFFu : 0xFFFFu;
    const uint32_t planeMask = EngineRegister(detail::kPlaneMaskRegister);
    const uint32_t keyMask = EngineRegister(detail::kKeyMaskRegister) & elementBits;
    const uint32_t key = EngineRegister(detail::kKeyValueRegister) & keyMask;
    const uint32_t colour = EngineRegister(kRotateSolidColour);
    for (uint32_t r = 0; r < rows; r++) {
        for (uint32_t c = 0; c < columns; c++) {
            const uint32_t dx = x + c, dy = y + r;
            if (dx < clipFrom.x || dx > clipTo.x || dy < clipFrom.y || dy > clipTo.y)
                continue;
            // The block element this destination element shows.
            uint32_t sx = c, sy = r;
            if (turn == 1) {
                sx = blockColumns - 1 - r;
                sy = c;
            } else if (turn == 2) {
                sx = blockColumns - 1 - c;
                sy = blockRows - 1 - r;
            } else if (turn == 3) {
                sx = r;
                sy = blockRows - 1 - c;
            }
            uint32_t from = 0;
            std::memcpy(&from, block.data() + size_t(sy) * rowBytes + sx * bpe, bpe);
            if (keyed && (from & keyMask) == key)
                continue;
            const uint64_t at = dst.base + uint64_t(detail::ElementOffset2D(dst, dx, dy));
            uint8_t old[4] = {};
            uint32_t to = 0;
            if (!ReadGpu(at, old, bpe)) {
                Fault(source, where, header, "rotated copy destination unmapped");
                return false;
            }
            std::memcpy(&to, old, bpe);
            const uint32_t value = detail::Rop3(rop, colour, from, to);
            uint8_t element[4] = {};
            std::memcpy(element, &value, bpe);
            detail::MaskedElement(old, element, planeMask, bpe);
            if (!WriteGpu(at, old, bpe)) {
                Fault(source, where, header, "rotated copy destination unmapped");
                return false;
            }
        }
    }
    return true;
}

} // namespace simhw
