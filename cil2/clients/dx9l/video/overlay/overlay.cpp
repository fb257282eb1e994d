// The overlay engines' register packets: the eight writes that program an
// engine, the scanned start's offset inside a tiled surface, and the three
// colour-control writes of the YUV conversion.
#include <cmath>

#include "video/overlay/overlay.h"

namespace
{

// Packs overlay settings into pairs of a register header and a value, written to the caller's
// array. Most registers belong to one engine, but 0x64 and 0x77 hold both engines' settings, so
// BuildOverlayPacket updates one half of each saved word and keeps the other. The caller must
// therefore pass the same savedControl array for both engines and preserve it between calls.
constexpr uint32_t kOverlayWriteTop = 0x61u << 24;
constexpr uint32_t kOverlayRgb32 = 7;
constexpr uint32_t kOverlayRgbMode = 1; // the "RGB" mode of registers 0x77 and 0x76

struct OverlayEngineRegisters {
    uint8_t keyLow, keyHigh, start, position, height, pitch;
    uint32_t flags;
};
constexpr OverlayEngineRegisters kOverlayEngineRegisters[2] = {{0x61, 0x65, 0x74, 0x7E, 0x6A, 0x76, 0x0005},
                                         {0x62, 0x63, 0x6F, 0x83, 0x6B, 0x73, 0x0009}};

// Register 0x74 with flags 0x0005 gives 0x61740005.
constexpr uint32_t OverlayHeader(uint32_t reg, uint32_t flags)
{
    return kOverlayWriteTop | reg << 16 | flags;
}

// Keeps the low bits without clamping, so negatives stay in two's complement: -102 in 9 bits is
// 0x19A. bits must be below 32.
uint32_t OverlayField(int32_t value, uint32_t bits)
{
    return uint32_t(value) & ((1u << bits) - 1);
}

int32_t OverlayRound(double x)
{
    return int32_t(std::round(x));
}

} // namespace

// A tile takes 16 KiB and 64 rows, and spans 64 pixels in RGB32 or 128 otherwise. For RGB32 at x
// 200, y 130 with 10 tiles across, this is tile 2 * 10 + 3 = 23, offset 376832. The position
// inside the tile is left to the pitch word of BuildOverlayPacket.
uint32_t OverlayAddressOffset(uint32_t x, uint32_t y, uint32_t tilesAcross, bool rgb32)
{
    return ((y >> 6) * tilesAcross + (rgb32 ? x >> 6 : x >> 7)) << 14;
}

void BuildOverlayPacket(const OverlayPacketInput &in, uint32_t savedControl[2], uint32_t out[kOverlayPacketDwords])
{
    const uint32_t e = in.engine & 1;
    const OverlayEngineRegisters &r = kOverlayEngineRegisters[e];
    const bool rgb32 = in.format == kOverlayRgb32;
    // Negative starts are clamped before use, as the unsigned conversion would wrap them to huge
    // values.
    const uint32_t x = uint32_t(in.sourceX < 0 ? 0 : in.sourceX), y = uint32_t(in.sourceY < 0 ? 0 : in.sourceY);
    // Control: key A, key B and the format in this engine's half.
    const uint32_t half = (in.key.keyA & 0xF) | (in.key.keyB & 0xF) << 4 | (in.format & 0xF) << 8;
    // Engine 0 owns bits 0 to 11 and engine 1 bits 16 to 27; the remaining bits are carried over.
    savedControl[0] = e ? (savedControl[0] & ~0x0FFF0000u) | half << 16 : (savedControl[0] & ~0xFFFu) | half;
    // Sizes: the width, the tiled bit and the RGB mode in this engine's half.
    const uint32_t sizes = OverlayField(in.width, 12) | (in.linear ? 0 : 0x8000u) | (rgb32 ? kOverlayRgbMode << 13 : 0);
    savedControl[1] = e ? (savedControl[1] & 0xFFFFu) | sizes << 16 : (savedControl[1] & 0xFFFF0000u) | sizes;
    // The last word carries the pitch in 32-byte units and the start inside the tile. For RGB32 at
    // x 200, y 130 that is row 2, pixel group 1, pixel 0.
    const uint32_t words[8][2] = {
        {0x64, savedControl[0]},
        {r.keyLow, in.key.low},
        {r.keyHigh, (in.key.high & 0xFFFFFF) | (in.key.mode & 0xF) << 24},
        {r.start, in.start & (e ? 0x0FFFFFF8u : 0x3FFFFFF8u)},
        {r.position, 0x10000000u | OverlayField(in.x, 12) << 16 | OverlayField(in.y, 12)},
        {r.height, OverlayField(in.height, 12)},
        {0x77, savedControl[1]},
        {r.pitch, ((in.pitch / 32) & 0x7FF) << 5 | (y & 0x3F) << 25 | ((rgb32 ? x >> 3 : x >> 4) & 7) << 22 |
                      (rgb32 ? x & 7 : x & 15) << 16},
    };
    for (uint32_t i = 0; i < 8; ++i) {
        out[2 * i] = OverlayHeader(words[i][0], r.flags);
        out[2 * i + 1] = words[i][1];
    }
}

OverlayColorCoefficients OverlayColorControls(uint32_t colorWord)
{
    // The neutral word has fixed coefficients that the formula does not reproduce exactly: it
    // would give an offset of -1979, not -1878.
    if (colorWord == 0x80808080u)
        return {146, 100, -1, -102, -48, 2, 126, -1878};
    const double pi = 3.14159265358979323846;
    // In each byte 128 is neutral: a gain of 1 here, and zero for the hue angle and brightness
    // below. A hue byte of 192 means 90 degrees.
    const double s = double((colorWord >> 8) & 0xFF) / 128, c = double(colorWord >> 24) / 128;
    const double hue = (double(colorWord & 0xFF) * 180 / 128 - 180) * pi / 180;
    const double b = double((colorWord >> 16) & 0xFF) * 200 / 128 - 200;
    const double ch = std::cos(hue), sh = std::sin(hue);
    OverlayColorCoefficients k;
    k.yGain = OverlayRound(c * 145.92);
    k.vToR = OverlayRound(s * 100.028 * ch);
    k.uToR = OverlayRound(-s * 100.028 * sh);
    k.vToG = OverlayRound(-(ch * 0.698 + sh * 0.336) * s * 145.92);
    k.uToG = OverlayRound((sh * 0.698 - ch * 0.336) * s * 145.92);
    k.vToB = OverlayRound(s * 126.367 * sh);
    k.uToB = OverlayRound(s * 126.367 * ch);
    k.offset = OverlayRound((b - c * 15.96 + 0.5) * 128);
    return k;
}

void BuildOverlayColorWrites(const OverlayColorCoefficients &c, uint32_t engine, uint32_t out[6])
{
    const uint32_t flags = engine ? 0x0009 : 0x0005;
    const uint8_t regs[3] = {uint8_t(engine ? 0x7C : 0x66), uint8_t(engine ? 0x7D : 0x67),
                             uint8_t(engine ? 0x80 : 0x79)};
    // Signed coefficients are packed as 9-bit fields, three to a word; the offset needs 16 bits
    // and shares the last word with uToB.
    const uint32_t values[3] = {OverlayField(c.yGain, 9) | OverlayField(c.vToR, 9) << 9 | OverlayField(c.uToR, 9) << 18,
                                OverlayField(c.vToG, 9) | OverlayField(c.uToG, 9) << 9 | OverlayField(c.vToB, 9) << 18,
                                OverlayField(c.uToB, 9) | OverlayField(c.offset, 16) << 9};
    for (uint32_t i = 0; i < 3; ++i) {
        out[2 * i] = OverlayHeader(regs[i], flags);
        out[2 * i + 1] = values[i];
    }
}
