// Where the texture unit of chip 14 reads a sample's operands beyond the
// coordinates (the other chips read the coordinates in their natural order,
// the extra operand in w). Per placement kind (rows: 0 plain, 1 load,
// 2 multisample load, 3 bias, level or comparison, 4 gradients) and
// dimension class (columns), a byte whose low four bits name the component
// (0 x ... 3 w) and whose bits 4-7 name the coordinate registers that hold
// it (bit 4 the first register, bit 5 the second, bit 6 the third, bit 7 the
// fourth; none set: the first only); 255 means the operation reads none.
// The array index, the first extra operand (bias, level, comparison
// reference, load level or sample index) and the second extra operand
// (the projection divisor) each have their table.
#pragma once

#include <cstdint>

namespace qxsim
{

enum class TexOperand : uint32_t { arrayIndex, firstExtra, secondExtra };

constexpr uint32_t kTexPlacementKinds = 5, kTexDimensionClasses = 12;

constexpr uint8_t kTexOperandPlace[3][kTexPlacementKinds][kTexDimensionClasses] = {
    // The array index.
    {
        {255, 255, 1, 255, 2, 2, 255, 255, 255, 255, 3, 0x20},
        {255, 255, 1, 255, 2, 2, 255, 255, 255, 255, 255, 255},
        {255, 255, 255, 255, 2, 2, 255, 255, 255, 255, 255, 255},
        {255, 255, 1, 255, 2, 0x20, 255, 255, 255, 255, 0x20, 0x20},
        {255, 255, 1, 255, 2, 2, 255, 255, 255, 255, 0x22, 0x22},
    },
    // The first extra operand.
    {
        {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
        {255, 1, 2, 2, 3, 3, 3, 3, 255, 255, 255, 255},
        {255, 255, 255, 2, 3, 3, 255, 255, 255, 255, 255, 255},
        {255, 1, 2, 2, 3, 0x21, 3, 0x20, 3, 0x20, 0x21, 0x21},
        {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    },
    // The second extra operand.
    {
        {255, 3, 3, 3, 3, 3, 3, 3, 255, 255, 255, 0x23},
        {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
        {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
        {255, 3, 3, 3, 255, 0x33, 255, 0x33, 255, 0x23, 255, 0x23},
        {255, 3, 3, 3, 3, 3, 3, 3, 255, 255, 255, 0x23},
    },
};

// The place of an operand; 255 (none) outside the tables.
constexpr uint8_t TexOperandPlace(TexOperand which, uint32_t kind, uint32_t dimensionClass)
{
    return kind < kTexPlacementKinds && dimensionClass < kTexDimensionClasses
               ? kTexOperandPlace[static_cast<uint32_t>(which)][kind][dimensionClass]
               : 255;
}

} // namespace qxsim
