// The colour encoder of clear values: fifteen slots, each in its fixed
// format, component by component.
#include <cstring>

#include "resource/convert.h"

namespace
{

enum class Encoding : uint8_t {
    Uint32,
    Sint32,
    Unorm,     // bits
    Snorm,     // bits
    UnormHigh, // 8-bit value in the upper byte of a 16-bit field
    SnormHigh,
    Half,
    Float,
    HalfClamped, // half of the value clamped to [0, 1]
};

struct Slot {
    uint8_t code; // the format the slot stands for
    Encoding encoding;
    uint8_t bits;
};

constexpr Slot kSlots[kFmtColorSlots] = {
    {42, Encoding::Uint32, 32},   {43, Encoding::Sint32, 32}, {61, Encoding::Unorm, 8},
    {24, Encoding::Unorm, 10},    {56, Encoding::Unorm, 16},  {46, Encoding::Unorm, 24},
    {76, Encoding::UnormHigh, 8}, {63, Encoding::Snorm, 8},   {106, Encoding::Snorm, 10},
    {58, Encoding::Snorm, 16},    {0, Encoding::Snorm, 24},   {77, Encoding::SnormHigh, 8},
    {54, Encoding::Half, 16},     {41, Encoding::Float, 32},  {29, Encoding::HalfClamped, 16},
};

uint32_t Encode(const Slot &slot, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    switch (slot.encoding) {
    case Encoding::Uint32:
        return fmtFloatToInt(value, 1);
    case Encoding::Sint32:
        return fmtFloatToInt(value, 0);
    case Encoding::Unorm:
        return fmtFloatToNorm(bits, slot.bits, 1, 0);
    case Encoding::Snorm:
        return fmtFloatToNorm(bits, slot.bits, 0, 0);
    case Encoding::UnormHigh:
        return fmtFloatToNorm(bits, slot.bits, 1, 0) << 8;
    case Encoding::SnormHigh:
        return fmtFloatToNorm(bits, slot.bits, 0, 0) << 8;
    case Encoding::Half:
        return fmtFloatToHalf(bits);
    case Encoding::Float:
        return bits;
    case Encoding::HalfClamped:
        if (!(value > 0.0f))
            return 0; // NaN and negative values
        return value > 1.0f ? 0x3C00 : fmtFloatToHalf(bits);
    }
    return 0;
}

} // namespace

void fmtEncodeColor(uint32_t output[kFmtColorSlots][4], const float input[kFmtColorSlots][4])
{
    for (uint32_t slot = 0; slot < kFmtColorSlots; slot++)
        for (uint32_t c = 0; c < 4; c++)
            output[slot][c] = Encode(kSlots[slot], input[slot][c]);
}
