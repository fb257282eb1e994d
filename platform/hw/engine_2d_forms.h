#pragma once
// The 2D command forms of a present (engine_2d_present.cpp) that the 2D
// engine's element loop (engine_2d.cpp) carries out.
#include <cstdint>

namespace simhw::detail
{

// Engine registers of the 2D writes: the plane mask every write goes
// through, the source colour key of the keyed copy, and the surfaces of the
// register forms (destination base and surface word, source base and word).
inline constexpr uint32_t kPlaneMaskRegister = 0x6804;
inline constexpr uint32_t kKeyMaskRegister = 0x6820;
inline constexpr uint32_t kKeyValueRegister = 0x6824;
inline constexpr uint32_t kSurfaceRegisters = 0x6830;

struct Blit2DForm {
    uint32_t rop = 0xCC; // the raster operation of bits 16-23 (pattern = the solid colour)
    bool fill = false;
    bool keyed = false;    // source pixels equal to the key (under its mask) are not copied
    bool surround = false; // positions and sizes of 16-bit fields: y << 16 | x
    // The surfaces come from the surface registers 0x6830-0x683C (which the
    // forms that carry them set), and the source position comes before the
    // destination's.
    bool registers = false;
    bool sourceFirst = false;
    // 1: blend with the constant alpha in bits 24-31 of the solid colour;
    // 2: blend a source with premultiplied per-pixel alpha.
    uint32_t alpha = 0;
};
// The form of a 2D command header; false for a header the engine only records.
bool Decode2DForm(uint32_t header, Blit2DForm *form);

// A rotated copy header (engine_2d_rotate.cpp): 0x11CCAE00 for 32-bit
// elements, 0x11CCAD80 for 16-bit and 0x11CCAE80 for 88, with 0x10 for the
// source colour key, 0x60 when a clip rectangle follows and 0x48000000 in
// the surround form; any raster operation in bits 16-23.
bool IsRotatedCopy(uint32_t header);

// The uploads into the surface that the destination registers 0x6830 and
// 0x6834 describe: host data carried in the command (s = 12 for 4-byte
// units, 11 for 2-byte units) and the staged copy from a linear source (s =
// 28, 27): 0x11CC0000 | (s | 0x40) << 7, with 0x60 when two clip words
// follow the header.
struct RegisterUpload {
    bool staged = false;
    bool clipped = false;
    uint32_t unit = 0; // bytes per element
    // The colour expansion 0x11CC22F8 {clip top-left, clip bottom-right,
    // colour, position, size, 0x14000000 + n, n dwords of one-bit rows}.
    bool expand = false;
};
bool DecodeRegisterUpload(uint32_t header, RegisterUpload *upload);

// A surface of the 2D words: base, pitch in bytes, element size (0: a
// format the engine does not know) and tiling.
struct Surface2D {
    uint32_t base = 0;
    uint32_t pitch = 0;
    uint32_t bytesPerElement = 0;
    bool tiled = false;
};
// A surface word (tiled << 8 | format) << 16 | pitch at an address; false
// for an unknown format, no pitch or a tiled pitch of no whole tiles.
bool DecodeSurface2D(uint32_t address, uint32_t word, Surface2D *s);
uint32_t ElementOffset2D(const Surface2D &s, uint32_t x, uint32_t y);
// One element written through the plane mask.
void MaskedElement(uint8_t *to, const uint8_t *from, uint32_t mask, uint32_t bytes);
// The raster operation 'rop' of pattern, source and destination, bit by bit.
uint32_t Rop3(uint32_t rop, uint32_t pattern, uint32_t source, uint32_t destination);

} // namespace simhw::detail
