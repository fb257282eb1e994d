// The vertex fetch format table: every GL type from GL_BYTE to GL_FIXED at
// every size and flag, written out per type and expanded while compiling
// into the 13 x 32 entries the stream set-up indexes.
#include <array>
#include <cstddef>

#include "hw/vertex_formats.h"

namespace
{

struct VfRow {
    __GlHwVertexFormat plain[4], integer[4], normalized[4];
};
// One row per type in type order; a type with one column repeats it.
constexpr VfRow VfSame(__GlHwVertexFormat a, __GlHwVertexFormat b, __GlHwVertexFormat c, __GlHwVertexFormat d)
{
    return {{a, b, c, d}, {a, b, c, d}, {a, b, c, d}};
}
constexpr VfRow kVfRows[kGlHwVertexFormatTypes] = {
    // GL_BYTE
    {{{110, 0xC004}, {110, 0x8004}, {110, 0x4004}, {110, 0x0004}},
     {{64, 0}, {52, 0}, {32, 0x6000}, {32, 0}},
     {{63, 0}, {51, 0}, {31, 0x4000}, {31, 0}}},
    // GL_UNSIGNED_BYTE
    {{{110, 0xC000}, {110, 0x8000}, {110, 0x4000}, {110, 0}},
     {{62, 0}, {50, 0}, {30, 0x6000}, {30, 0}},
     {{61, 0}, {49, 0}, {28, 0x4000}, {28, 0}}},
    // GL_SHORT
    {{{108, 0xC000}, {109, 0}, {108, 0x4000}, {108, 0}},
     {{59, 0}, {38, 0}, {14, 0x6000}, {14, 0}},
     {{58, 0}, {37, 0}, {13, 0x4000}, {13, 0}}},
    // GL_UNSIGNED_SHORT
    {{{108, 0xC008}, {109, 0x0008}, {108, 0x4008}, {108, 0x0008}},
     {{57, 0}, {36, 0}, {12, 0x6000}, {12, 0}},
     {{56, 0}, {35, 0}, {11, 0x4000}, {11, 0}}},
    // GL_INT
    {{{43, 0x1}, {18, 0x1}, {8, 0x1}, {4, 0x1}},
     {{43, 0}, {18, 0}, {8, 0}, {4, 0}},
     {{43, 0x4011}, {18, 0x4011}, {8, 0x4011}, {4, 0x11}}},
    // GL_UNSIGNED_INT
    {{{42, 0x2}, {17, 0x2}, {7, 0x2}, {3, 0x2}},
     {{42, 0}, {17, 0}, {7, 0}, {3, 0}},
     {{42, 0x4022}, {17, 0x4022}, {7, 0x4022}, {3, 0x22}}},
    // GL_FLOAT
    VfSame({41, 0}, {16, 0}, {6, 0}, {2, 0}),
    // GL_2_BYTES, GL_3_BYTES, GL_4_BYTES
    VfSame({41, 0xFFFF}, {16, 0xFFFF}, {6, 0xFFFF}, {2, 0xFFFF}),
    VfSame({41, 0xFFFF}, {16, 0xFFFF}, {6, 0xFFFF}, {2, 0xFFFF}),
    VfSame({41, 0xFFFF}, {16, 0xFFFF}, {6, 0xFFFF}, {2, 0xFFFF}),
    // GL_DOUBLE
    VfSame({41, 0xFFFF}, {16, 0xFFFF}, {6, 0xFFFF}, {2, 0xFFFF}),
    // GL_HALF_FLOAT
    VfSame({54, 0}, {34, 0}, {10, 0x4000}, {10, 0}),
    // GL_FIXED
    VfSame({43, 0xC040}, {18, 0x8040}, {8, 0x4040}, {4, 0x40}),
};

// Normalised wins over the integer flag (for the byte and short types the
// integer flag changes nothing there; no entry point sets both).
constexpr std::array<__GlHwVertexFormat, kGlHwVertexFormatCount> VfExpand()
{
    std::array<__GlHwVertexFormat, kGlHwVertexFormatCount> table{};
    for (uint32_t t = 0; t < kGlHwVertexFormatTypes; t++)
        for (int32_t size = 1; size <= 4; size++)
            for (uint32_t flags = 0; flags < 4; flags++) {
                const bool normalized = flags & 2, integer = flags & 1;
                const VfRow &row = kVfRows[t];
                const __GlHwVertexFormat &f = normalized ? row.normalized[size - 1]
                                              : integer  ? row.integer[size - 1]
                                                         : row.plain[size - 1];
                table[size_t(__glHwVertexFormatIndex(0x1400 + t, size, normalized, integer))] = f;
            }
    return table;
}
constexpr std::array<__GlHwVertexFormat, kGlHwVertexFormatCount> kVfTable = VfExpand();

// Complete by construction: every used entry has a code.
constexpr bool VfComplete()
{
    for (uint32_t t = 0; t < kGlHwVertexFormatTypes; t++)
        for (int32_t size = 1; size <= 4; size++)
            for (uint32_t flags = 0; flags < 4; flags++)
                if (kVfTable[size_t(__glHwVertexFormatIndex(0x1400 + t, size, flags & 2, flags & 1))].code ==
                    0)
                    return false;
    return true;
}
static_assert(VfComplete(), "every type, size and flag has a format");

} // namespace

const __GlHwVertexFormat *__glHwBuildVertexFormatTable()
{
    return kVfTable.data();
}

const __GlHwVertexFormat &__glHwVertexFormatOf(uint32_t type, int32_t size, bool normalized, bool integer)
{
    static constexpr __GlHwVertexFormat kNone = {0, kGlHwConvertOnCpu};
    const int32_t index = __glHwVertexFormatIndex(type, size, normalized, integer);
    return index < 0 ? kNone : kVfTable[size_t(index)];
}
