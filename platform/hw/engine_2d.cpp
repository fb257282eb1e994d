// The copy engine and the 2D engine of the simulated adapter.
//
// Copy: 0x30000004 | bytes << 4, source, destination; with bit 2 of the
// header an address with bit 31 set is a system-memory physical address.
// 2D fill {0x11F0A780, destination, surface word, position, size} with the
// colour of engine register 0x6810, and 2D copy {0x11CCB100, destination,
// surface word, source, surface word, destination position, source
// position, size}. A surface word is (tiled << 8 | format) << 16 | pitch;
// positions and sizes are (rows << 13) | columns (y << 16 | x in the
// surround forms of engine_2d_present.cpp). Formats 28, 29, 80, 81, 87 and
// 88 (32-bit) and 82 and 85 (16-bit) are known; every write goes through
// the plane mask of register 0x6804. A linear surface has rows of 'pitch'
// bytes, a tiled one 16 KB tiles of 256 bytes x 64 rows, 'pitch' / 256 tiles
// across, with the elements of a tile in the fixed interleave of x and y
// bits of the element size; columns past the pitch run on into the tiles
// that follow. Anything else is a fault, as a hung 2D engine would be.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/bus.h"
#include "sim/command_engine.h"
#include "engine_2d_forms.h"
#include "page_copy.h"
#include "surface_tiling.h"

namespace simhw
{
namespace
{

constexpr uint32_t kSystemAddress = 0x80000000u;
constexpr uint32_t kCopySystemSide = 4;
constexpr uint32_t kSolidColourRegister = 0x6810;
using detail::kTileBytes;
using detail::kTileRowBytes;
using detail::kTileRows;

using Surface = detail::Surface2D;

bool DecodeSurface(uint32_t address, uint32_t word, Surface *s)
{
    return detail::DecodeSurface2D(address, word, s);
}

uint32_t ElementOffset(const Surface &s, uint32_t x, uint32_t y)
{
    return detail::ElementOffset2D(s, x, y);
}

struct Rect {
    uint32_t x, y, columns, rows;
};

Rect DecodeRect(uint32_t position, uint32_t size, bool surround = false)
{
    if (surround)
        return {position & 0xFFFF, position >> 16, size & 0xFFFF, size >> 16};
    return {position & 0x1FFF, (position >> 13) & 0x1FFF, size & 0x1FFF, (size >> 13) & 0x1FFF};
}

// Bytes from the surface's base up to the end of the last element the
// rectangle touches: a linear surface ends in its last row's last element,
// a tiled one in the tile of its bottom right element (the tile's layout
// places that element's bytes anywhere in it).
uint64_t Extent(const Surface &s, const Rect &r)
{
    if (!r.columns || !r.rows)
        return 0;
    const uint32_t right = r.x + r.columns - 1, bottom = r.y + r.rows - 1;
    if (s.tiled) {
        const uint64_t tile = static_cast<uint64_t>(bottom / kTileRows) * (s.pitch / kTileRowBytes) +
                              right * s.bytesPerElement / kTileRowBytes;
        return (tile + 1) * kTileBytes;
    }
    return static_cast<uint64_t>(bottom) * s.pitch + (right + 1ull) * s.bytesPerElement;
}

// GDI's blend of a 32-bit source onto the destination, channel by channel:
// with a constant alpha a, (s a + d (255 - a)) / 255; with premultiplied
// per-pixel alpha, s + d (255 - source alpha) / 255, at most 255.
uint32_t Blend(uint32_t constant, bool perPixel, uint32_t s, uint32_t d)
{
    const uint32_t sourceAlpha = s >> 24;
    uint32_t out = 0;
    for (uint32_t shift = 0; shift < 32; shift += 8) {
        const uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
        uint32_t c = perPixel ? sc + (dc * (255 - sourceAlpha) + 127) / 255
                              : (sc * constant + dc * (255 - constant) + 127) / 255;
        out |= (c > 255 ? 255 : c) << shift;
    }
    return out;
}

} // namespace

bool detail::DecodeSurface2D(uint32_t address, uint32_t word, Surface2D *s)
{
    const uint32_t format = (word >> 16) & 0xFF;
    s->base = address;
    s->pitch = word & 0xFFFF;
    s->tiled = (word >> 24) & 1;
    switch (format) {
    case 28:
    case 29:
    case 80:
    case 81:
    case 87:
    case 88:
        s->bytesPerElement = 4;
        break;
    case 82:
    case 85:
        s->bytesPerElement = 2;
        break;
    default:
        s->bytesPerElement = 0;
        break;
    }
    return s->bytesPerElement != 0 && s->pitch != 0 && (!s->tiled || s->pitch % kTileRowBytes == 0);
}

uint32_t detail::ElementOffset2D(const Surface2D &s, uint32_t x, uint32_t y)
{
    return detail::ElementOffset(s.tiled, s.bytesPerElement, s.pitch, x, y);
}

void detail::MaskedElement(uint8_t *to, const uint8_t *from, uint32_t mask, uint32_t bytes)
{
    for (uint32_t i = 0; i < bytes; i++) {
        const uint8_t m = static_cast<uint8_t>(mask >> (8 * i));
        to[i] = static_cast<uint8_t>((to[i] & ~m) | (from[i] & m));
    }
}

uint32_t detail::Rop3(uint32_t rop, uint32_t pattern, uint32_t source, uint32_t destination)
{
    // Bit i of the operation is the result where pattern, source and
    // destination bits are i's bits 2, 1 and 0.
    uint32_t result = 0;
    for (uint32_t i = 0; i < 8; i++)
        if ((rop >> i) & 1)
            result |= (i & 4 ? pattern : ~pattern) & (i & 2 ? source : ~source) &
                      (i & 1 ? destination : ~destination);
    return result;
}

uint64_t Surface2DExtent(uint32_t surfaceWord, uint32_t position, uint32_t size)
{
    Surface s;
    if (!DecodeSurface(0, surfaceWord, &s))
        return 0;
    return Extent(s, DecodeRect(position, size));
}

bool CommandEngine::CopyRead(uint32_t address, bool system, void *data, uint32_t bytes)
{
    if (system && (address & kSystemAddress))
        return detail::ReadByPages(address & ~kSystemAddress, data, bytes,
                                   [](uint64_t p, uint32_t n) { return sim::bus::HostFromPhysical(p, n); });
    return ReadGpu(address, data, bytes);
}

bool CommandEngine::CopyWrite(uint32_t address, bool system, const void *data, uint32_t bytes)
{
    if (system && (address & kSystemAddress))
        return detail::WriteByPages(address & ~kSystemAddress, data, bytes,
                                    [](uint64_t p, uint32_t n) { return sim::bus::HostFromPhysical(p, n); });
    return WriteGpu(address, data, bytes);
}

bool CommandEngine::ExecuteCopy(PacketSource source, uint32_t where, const uint32_t *words)
{
    const uint32_t header = words[0];
    const uint32_t bytes = (header >> 4) & 0x3FFFFF;
    const bool system = header & kCopySystemSide;
    if (!WithinBound(threeD_.ChargeBytes(bytes)))
        return false;
    std::vector<uint8_t> data(bytes);
    if (!CopyRead(words[1], system, data.data(), bytes) || !CopyWrite(words[2], system, data.data(), bytes)) {
        char text[96];
        std::snprintf(text, sizeof text, "copy between 0x%08X and 0x%08X unmapped", words[1], words[2]);
        Fault(source, where, header, text);
        return false;
    }
    return true;
}

bool CommandEngine::WithinBound(bool withinBound)
{
    if (withinBound)
        return true;
    overruns_++;
    hung_ = true;
    return false;
}

bool CommandEngine::Charge2D(uint64_t elements)
{
    return WithinBound(threeD_.ChargeElements(elements));
}

bool CommandEngine::ExecuteBlit(PacketSource source, uint32_t where, const uint32_t *words)
{
    const uint32_t header = words[0];
    detail::Blit2DForm form;
    if (!detail::Decode2DForm(header, &form))
        return true; // other 2D forms are recorded only
    const uint32_t r = detail::kSurfaceRegisters;
    uint32_t fromRegisters[8];
    if (form.registers) {
        // The surfaces the last form that carried them left in the registers.
        if (form.fill)
            fromRegisters[0] = header, fromRegisters[1] = EngineRegister(r), fromRegisters[2] = EngineRegister(r + 4),
            fromRegisters[3] = words[1], fromRegisters[4] = words[2];
        else
            fromRegisters[0] = header, fromRegisters[1] = EngineRegister(r), fromRegisters[2] = EngineRegister(r + 4),
            fromRegisters[3] = EngineRegister(r + 8), fromRegisters[4] = EngineRegister(r + 12),
            fromRegisters[5] = words[1], fromRegisters[6] = words[2], fromRegisters[7] = words[3];
        words = fromRegisters;
    } else {
        WriteEngineRegister(r, words[1]);
        WriteEngineRegister(r + 4, words[2]);
        if (!form.fill) {
            WriteEngineRegister(r + 8, words[3]);
            WriteEngineRegister(r + 12, words[4]);
        }
    }
    Surface dst, src;
    Rect d{}, s{};
    const bool fill = form.fill;
    if (fill) {
        if (!DecodeSurface(words[1], words[2], &dst)) {
            Fault(source, where, header, "2D fill of an unknown surface");
            return false;
        }
        d = DecodeRect(words[3], words[4], form.surround);
    } else {
        if (!DecodeSurface(words[1], words[2], &dst) || !DecodeSurface(words[3], words[4], &src) ||
            dst.bytesPerElement != src.bytesPerElement) {
            Fault(source, where, header, "2D copy between unknown or unequal surfaces");
            return false;
        }
        const uint32_t dstPosition = form.sourceFirst ? words[6] : words[5];
        const uint32_t srcPosition = form.sourceFirst ? words[5] : words[6];
        d = DecodeRect(dstPosition, words[7], form.surround);
        s = DecodeRect(srcPosition, words[7], form.surround);
    }
    if (!d.columns || !d.rows)
        return true;
    if (!Charge2D(uint64_t(d.columns) * d.rows))
        return false;
    const uint32_t bpe = dst.bytesPerElement;
    const uint32_t elementBits = bpe == 4 ? 0xFFFFFFFFu : (1u << (8 * bpe)) - 1;
    const uint32_t planeMask = EngineRegister(detail::kPlaneMaskRegister);
    const uint32_t keyMask = EngineRegister(detail::kKeyMaskRegister) & elementBits;
    const uint32_t key = EngineRegister(detail::kKeyValueRegister) & keyMask;
    // Local memory is one range: the whole surface resolves at once, or the
    // element-wise path takes each page as it comes.
    uint8_t *dstHost = Resolve(dst.base, static_cast<uint32_t>(Extent(dst, d)));
    uint8_t *srcHost = fill ? nullptr : Resolve(src.base, static_cast<uint32_t>(Extent(src, s)));
    const uint32_t colour = EngineRegister(kSolidColourRegister);
    // Linear rows under a full plane mask move whole.
    const bool whole = (planeMask & elementBits) == elementBits && !form.keyed && !form.alpha &&
                       form.rop == (fill ? 0xF0u : 0xCCu);
    if (whole && dstHost && !dst.tiled && (fill ? true : srcHost && !src.tiled)) {
        std::vector<uint8_t> line(static_cast<size_t>(d.columns) * bpe);
        for (uint32_t column = 0; fill && column < d.columns; column++)
            std::memcpy(line.data() + column * bpe, &colour, bpe);
        for (uint32_t row = 0; row < d.rows; row++) {
            const uint8_t *from = fill ? line.data() : srcHost + ElementOffset(src, s.x, s.y + row);
            std::memmove(dstHost + ElementOffset(dst, d.x, d.y + row), from, line.size());
        }
        return true;
    }
    for (uint32_t row = 0; row < d.rows; row++) {
        for (uint32_t column = 0; column < d.columns; column++) {
            uint8_t element[4] = {};
            if (fill) {
                std::memcpy(element, &colour, bpe);
            } else {
                const uint32_t at = ElementOffset(src, s.x + column, s.y + row);
                if (srcHost)
                    std::memcpy(element, srcHost + at, bpe);
                else if (!ReadGpu(src.base + at, element, bpe)) {
                    Fault(source, where, header, "2D copy source unmapped");
                    return false;
                }
                uint32_t value = 0;
                std::memcpy(&value, element, bpe);
                if (form.keyed && (value & keyMask) == key)
                    continue; // the key colour is transparent
            }
            const uint32_t at = ElementOffset(dst, d.x + column, d.y + row);
            uint8_t old[4] = {};
            if (dstHost)
                std::memcpy(old, dstHost + at, bpe);
            else if (!ReadGpu(dst.base + at, old, bpe)) {
                Fault(source, where, header, "2D destination unmapped");
                return false;
            }
            uint32_t from = 0, to = 0;
            std::memcpy(&from, element, bpe);
            std::memcpy(&to, old, bpe);
            uint32_t value = detail::Rop3(form.rop, colour, fill ? 0 : from, to);
            if (form.alpha && bpe == 4)
                value = Blend(form.alpha == 1 ? colour >> 24 : 0xFF, form.alpha == 2, from, to);
            std::memcpy(element, &value, bpe);
            detail::MaskedElement(old, element, planeMask, bpe);
            if (dstHost)
                std::memcpy(dstHost + at, old, bpe);
            else if (!WriteGpu(dst.base + at, old, bpe)) {
                Fault(source, where, header, "2D destination unmapped");
                return false;
            }
        }
    }
    return true;
}

} // namespace simhw

// ---------------------------------------------------------------------------
// Uploads over the destination registers: 0x6830 destination base, 0x6834
// destination surface word (pitch in bits 0-15, format 80 or 82 in bits
// 16-23, bit 24 tiled). Host data {0x11CC2600 (4-byte units) or 0x11CC2580
// (2-byte units), [clip top-left, clip bottom-right], destination position,
// size, 0x14000000 + n, n dwords}, the data packed element after element,
// row after row; the staged copy {0x11CC2E00 (4-byte) or 0x11CC2D80
// (2-byte), [clip words], destination position, size, rows | 0x80000000,
// source address, source pitch << 16 | row bytes} from a linear source of
// 'rows' rows at its pitch. Positions and sizes are (rows << 13) |
// columns; a clip word is x | y << 16 in 14-bit fields, the corners
// inclusive, and nothing outside the clip rectangle is written. Every
// element goes through the byte mask of register 0x6804 (its low bytes for
// 2-byte units). The register forms of the fill and the copies (0x2780,
// 0x2100) run through the 2D element path above with the registers'
// surfaces.

namespace simhw
{
namespace
{

constexpr uint32_t kColourExpansion = 0x11CC22F8u;
constexpr uint32_t kByteMaskRegister = 0x6804;
constexpr uint32_t kDestinationBaseRegister = 0x6830;
constexpr uint32_t kUploadCountMask = 0x3FFFFFF;
constexpr uint32_t kStagedRows = 0x80000000u;

} // namespace

bool detail::DecodeRegisterUpload(uint32_t header, RegisterUpload *upload)
{
    if (header == kColourExpansion) {
        *upload = {};
        upload->expand = upload->clipped = true;
        return true;
    }
    if ((header & 0xFFFF0000u) != 0x11CC0000u)
        return false;
    const uint32_t low = header & 0xFFFF;
    if ((low & 0x7F) != 0 && (low & 0x7F) != 0x60)
        return false;
    switch (low >> 7) {
    case (12 | 0x40):
    case (11 | 0x40):
    case (28 | 0x40):
    case (27 | 0x40): {
        const uint32_t s = (low >> 7) & 0x3F;
        upload->staged = s >= 27;
        upload->unit = s == 12 || s == 28 ? 4 : 2;
        upload->clipped = (low & 0x60) == 0x60;
        return true;
    }
    default:
        return false;
    }
}

bool CommandEngine::ExecuteRegisterBlit(PacketSource source, uint32_t where, const uint32_t *words,
                                        uint32_t dwords)
{
    const uint32_t header = words[0];
    detail::RegisterUpload u;
    if (!detail::DecodeRegisterUpload(header, &u)) {
        Fault(source, where, header, "no upload over the surface registers");
        return false;
    }
    if (u.expand)
        return ExecuteColourExpansion(source, where, words, dwords);
    Surface dst;
    const uint32_t surfaceWord = EngineRegister(kDestinationBaseRegister + 4);
    const uint32_t format = (surfaceWord >> 16) & 0xFF;
    if ((format != 80 && format != 82) ||
        !DecodeSurface(EngineRegister(kDestinationBaseRegister), surfaceWord, &dst)) {
        Fault(source, where, header, "2D command over surface registers of no format or pitch");
        return false;
    }
    if (dst.bytesPerElement != u.unit) {
        Fault(source, where, header, "2D upload whose element size is not its surface's");
        return false;
    }
    const uint32_t *w = words + 1;
    uint32_t clipX0 = 0, clipY0 = 0, clipX1 = 0xFFFFFFFFu, clipY1 = 0xFFFFFFFFu;
    if (u.clipped) {
        clipX0 = w[0] & 0x3FFF, clipY0 = (w[0] >> 16) & 0x3FFF;
        clipX1 = w[1] & 0x3FFF, clipY1 = (w[1] >> 16) & 0x3FFF;
        w += 2;
    }
    const Rect d = DecodeRect(w[0], w[1]);
    if (!Charge2D(uint64_t(d.columns) * d.rows))
        return false;
    const uint32_t rowBytes = d.columns * u.unit;
    std::vector<uint8_t> line(rowBytes);
    const uint8_t *data = nullptr;
    uint32_t sourceBase = 0, sourcePitch = 0;
    if (u.staged) {
        sourceBase = w[3], sourcePitch = w[4] >> 16;
        if (!(w[2] & kStagedRows) || (w[2] & ~kStagedRows) != d.rows || (w[4] & 0xFFFF) < rowBytes) {
            Fault(source, where, header, "2D staged copy whose source rows are not its rectangle's");
            return false;
        }
    } else {
        const uint32_t count = w[2] & kUploadCountMask;
        if (uint64_t(dwords) < uint64_t(w + 3 - words) + count || uint64_t(count) * 4 < uint64_t(d.rows) * rowBytes) {
            Fault(source, where, header, "2D host data shorter than its rectangle");
            return false;
        }
        data = reinterpret_cast<const uint8_t *>(w + 3);
    }
    uint32_t mask = EngineRegister(kByteMaskRegister);
    if (u.unit == 2)
        mask &= 0xFFFF;
    uint8_t *dstHost = Resolve(dst.base, static_cast<uint32_t>(Extent(dst, d)));
    for (uint32_t row = 0; row < d.rows; row++) {
        const uint32_t y = d.y + row;
        if (y < clipY0 || y > clipY1)
            continue;
        const uint8_t *from = data ? data + size_t(row) * rowBytes : line.data();
        if (!data && !ReadGpu(sourceBase + uint64_t(row) * sourcePitch, line.data(), rowBytes)) {
            Fault(source, where, header, "2D staged copy source unmapped");
            return false;
        }
        // A linear row under the full byte mask moves whole, within the clip.
        if (!dst.tiled && mask == (u.unit == 2 ? 0xFFFFu : 0xFFFFFFFFu)) {
            const uint32_t first = d.x < clipX0 ? clipX0 - d.x : 0;
            const uint64_t end = std::min<uint64_t>(d.columns, uint64_t(clipX1) + 1 - d.x);
            if (d.x + first > clipX1 || end <= first)
                continue;
            const uint32_t at = ElementOffset(dst, d.x + first, y), bytes = uint32_t(end - first) * u.unit;
            if (dstHost)
                std::memcpy(dstHost + at, from + first * u.unit, bytes);
            else if (!WriteGpu(dst.base + at, from + first * u.unit, bytes)) {
                Fault(source, where, header, "2D command destination unmapped");
                return false;
            }
            continue;
        }
        for (uint32_t column = 0; column < d.columns; column++) {
            const uint32_t x = d.x + column;
            if (x < clipX0 || x > clipX1)
                continue;
            const uint32_t at = ElementOffset(dst, x, y);
            uint8_t old[4] = {};
            if (dstHost)
                std::memcpy(old, dstHost + at, u.unit);
            else if (!ReadGpu(dst.base + at, old, u.unit)) {
                Fault(source, where, header, "2D command destination unmapped");
                return false;
            }
            detail::MaskedElement(old, from + column * u.unit, mask, u.unit);
            if (dstHost)
                std::memcpy(dstHost + at, old, u.unit);
            else if (!WriteGpu(dst.base + at, old, u.unit)) {
                char text[96];
                std::snprintf(text, sizeof text, "2D command at 0x%08X unmapped", dst.base + at);
                Fault(source, where, header, text);
                return false;
            }
        }
    }
    return true;
}

// The colour expansion: each set bit of the one-bit rows writes the colour
// (its low bytes for 2-byte elements) under the byte mask of 0x6804, inside
// the clip corners (inclusive); clear bits leave the destination. Position:
// x in bits 0-11 (bit 12: x is negative, x - 4096), y in bits 13-24 (bit
// 25: y - 4096); size: width in bits 0-12 (a multiple of 32), rows in bits
// 13-25. Each row is width / 32 dwords, its bytes in order, the most
// significant bit of a byte first.
bool CommandEngine::ExecuteColourExpansion(PacketSource source, uint32_t where, const uint32_t *words,
                                           uint32_t dwords)
{
    const uint32_t header = words[0];
    Surface dst;
    const uint32_t surfaceWord = EngineRegister(kDestinationBaseRegister + 4);
    const uint32_t format = (surfaceWord >> 16) & 0xFF;
    if ((format != 80 && format != 82) ||
        !DecodeSurface(EngineRegister(kDestinationBaseRegister), surfaceWord, &dst)) {
        Fault(source, where, header, "2D command over surface registers of no format or pitch");
        return false;
    }
    const int64_t clipX0 = words[1] & 0x3FFF, clipY0 = (words[1] >> 16) & 0x3FFF;
    const int64_t clipX1 = words[2] & 0x3FFF, clipY1 = (words[2] >> 16) & 0x3FFF;
    const uint32_t colour = words[3], position = words[4], size = words[5];
    const int64_t x0 = int64_t(position & 0xFFF) - ((position >> 12 & 1) ? 4096 : 0);
    const int64_t y0 = int64_t(position >> 13 & 0xFFF) - ((position >> 25 & 1) ? 4096 : 0);
    const uint32_t width = size & 0x1FFF, rows = (size >> 13) & 0x1FFF;
    const uint32_t count = words[6] & kUploadCountMask, rowDwords = width / 32;
    if ((words[6] & ~kUploadCountMask) != 0x14000000u || (width & 31) || uint64_t(dwords) < 7ull + count ||
        uint64_t(count) < uint64_t(rowDwords) * rows) {
        Fault(source, where, header, "2D colour expansion whose rows are not its count's");
        return false;
    }
    if (!Charge2D(uint64_t(width) * rows))
        return false;
    const uint32_t unit = dst.bytesPerElement;
    uint32_t mask = EngineRegister(kByteMaskRegister);
    if (unit == 2)
        mask &= 0xFFFF;
    const auto *bits = reinterpret_cast<const uint8_t *>(words + 7);
    for (uint32_t r = 0; r < rows; r++) {
        const int64_t y = y0 + r;
        if (y < clipY0 || y > clipY1)
            continue;
        const uint8_t *row = bits + size_t(r) * rowDwords * 4;
        for (uint32_t c = 0; c < width; c++) {
            const int64_t x = x0 + c;
            if (x < clipX0 || x > clipX1 || !(row[c >> 3] & (0x80u >> (c & 7))))
                continue;
            const uint32_t at = ElementOffset(dst, uint32_t(x), uint32_t(y));
            uint8_t old[4] = {};
            if (!ReadGpu(dst.base + at, old, unit)) {
                Fault(source, where, header, "2D command destination unmapped");
                return false;
            }
            uint8_t value[4];
            std::memcpy(value, &colour, 4);
            detail::MaskedElement(old, value, mask, unit);
            if (!WriteGpu(dst.base + at, old, unit)) {
                Fault(source, where, header, "2D command destination unmapped");
                return false;
            }
        }
    }
    return true;
}

} // namespace simhw

// ---------------------------------------------------------------------------
// Text composition: {0x38000000 | operation << 24 | count << 16, source,
// destination, destination pitch << 16 | source pitch, then per rectangle
// source x | y << 16, width | height << 16, destination x | y << 16}, on
// 1-bit surfaces. Operations: 0 copy, 1 OR, 2 AND, 3 the source inverted.
// A 1-bit surface is tiled: 16 KB tiles of 512 x 256 pixels, 'pitch' / 64
// tiles across (a pitch is the 64 bytes of a tile's width per tile); inside
// a tile the byte of pixel (x, y) takes its address bits 0 to 13 from x3,
// y0, y1, y2, y3, x4, y4, x5, x6, y5, x7, y6, x8, y7, and the pixel is bit
// 7 - x % 8 of that byte. Pixels past a row of tiles run on into the tiles
// that follow.

namespace simhw
{
namespace
{

constexpr uint32_t kOneBitTileWidth = 512, kOneBitTileRows = 256, kOneBitTileRowBytes = 64;

// The coordinate bit behind each in-tile address bit: x bits as k, y bits
// as 16 + k.
constexpr uint8_t kOneBitAddressBits[14] = {3, 16, 17, 18, 19, 4, 20, 5, 6, 21, 7, 22, 8, 23};

// Byte offset from the surface's base of the byte holding pixel (x, y).
uint64_t OneBitByte(uint32_t pitch, uint32_t x, uint32_t y)
{
    uint32_t inTile = 0;
    for (uint32_t bit = 0; bit < 14; bit++) {
        const uint32_t k = kOneBitAddressBits[bit];
        const uint32_t v = k < 16 ? (x >> k) & 1 : (y >> (k - 16)) & 1;
        inTile |= v << bit;
    }
    // The row of tiles keeps 7 bits of y / 256.
    const uint64_t tileRow = (y / kOneBitTileRows) & 0x7F;
    const uint64_t tile = tileRow * (pitch / kOneBitTileRowBytes) + x / kOneBitTileWidth;
    return tile * kTileBytes + inTile;
}

} // namespace

bool CommandEngine::ExecuteCompose(PacketSource source, uint32_t where, const uint32_t *words)
{
    const uint32_t header = words[0];
    const uint32_t operation = (header >> 24) & 3, count = (header >> 16) & 0xFF;
    const uint32_t srcBase = words[1], dstBase = words[2];
    const uint32_t srcPitch = words[3] & 0xFFFF, dstPitch = words[3] >> 16;
    for (uint32_t r = 0; r < count; r++) {
        const uint32_t *e = words + 4 + 3 * r;
        const uint32_t sx = e[0] & 0xFFFF, sy = e[0] >> 16, w = e[1] & 0xFFFF, h = e[1] >> 16;
        const uint32_t dx = e[2] & 0xFFFF, dy = e[2] >> 16;
        if (!Charge2D(uint64_t(w) * h))
            return false;
        for (uint32_t row = 0; row < h; row++) {
            for (uint32_t column = 0; column < w; column++) {
                const uint32_t fromX = sx + column, toX = dx + column;
                const uint64_t sAt = OneBitByte(srcPitch, fromX, sy + row);
                const uint64_t dAt = OneBitByte(dstPitch, toX, dy + row);
                const uint32_t sShift = 7 - fromX % 8, dShift = 7 - toX % 8;
                uint8_t from = 0, to = 0;
                if (sAt > 0xFFFFFFFFu - srcBase || dAt > 0xFFFFFFFFu - dstBase ||
                    !ReadGpu(srcBase + uint32_t(sAt), &from, 1) || !ReadGpu(dstBase + uint32_t(dAt), &to, 1)) {
                    Fault(source, where, header, "compose rectangle unmapped");
                    return false;
                }
                const uint8_t s = (from >> sShift) & 1, d = (to >> dShift) & 1;
                const uint8_t v = operation == 0 ? s : operation == 1 ? (s | d) : operation == 2 ? (s & d) : !s;
                to = static_cast<uint8_t>((to & ~(1u << dShift)) | v << dShift);
                if (!WriteGpu(dstBase + uint32_t(dAt), &to, 1)) {
                    Fault(source, where, header, "compose rectangle unmapped");
                    return false;
                }
            }
        }
    }
    return true;
}

} // namespace simhw
