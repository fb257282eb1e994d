// The vertex fetch format table against the table's own text, and the CPU
// conversions against GL's formulas computed here in double precision:
// every byte and short, every half-float pattern.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "hw/vertex_formats.h"
#include "hw/vertex_streams.h"

namespace gl_vertex_formats_test
{

// The table as written: per type, the plain, integer and normalised
// columns (sizes 1 to 4), "code/modifier" or a code alone; one column
// serves every flag.
struct TextRow {
    uint32_t type;
    const char *columns;
};
const TextRow kText[] = {
    {0x1400,
     "110/0xC004, 110/0x8004, 110/0x4004, 110/0x0004 | 64, 52, 32/0x6000, 32 | 63, 51, 31/0x4000, 31"},
    {0x1401, "110/0xC000, 110/0x8000, 110/0x4000, 110 | 62, 50, 30/0x6000, 30 | 61, 49, 28/0x4000, 28"},
    {0x1402, "108/0xC000, 109, 108/0x4000, 108 | 59, 38, 14/0x6000, 14 | 58, 37, 13/0x4000, 13"},
    {0x1403,
     "108/0xC008, 109/0x0008, 108/0x4008, 108/0x0008 | 57, 36, 12/0x6000, 12 | 56, 35, 11/0x4000, 11"},
    {0x1404, "43/0x1, 18/0x1, 8/0x1, 4/0x1 | 43, 18, 8, 4 | 43/0x4011, 18/0x4011, 8/0x4011, 4/0x11"},
    {0x1405, "42/0x2, 17/0x2, 7/0x2, 3/0x2 | 42, 17, 7, 3 | 42/0x4022, 17/0x4022, 7/0x4022, 3/0x22"},
    {0x1406, "41, 16, 6, 2"},
    {0x140B, "54, 34, 10/0x4000, 10"},
    {0x140C, "43/0xC040, 18/0x8040, 8/0x4040, 4/0x40"},
    {0x140A, "41/0xFFFF, 16/0xFFFF, 6/0xFFFF, 2/0xFFFF"},
    {0x1407, "41/0xFFFF, 16/0xFFFF, 6/0xFFFF, 2/0xFFFF"},
    {0x1408, "41/0xFFFF, 16/0xFFFF, 6/0xFFFF, 2/0xFFFF"},
    {0x1409, "41/0xFFFF, 16/0xFFFF, 6/0xFFFF, 2/0xFFFF"},
};

std::vector<__GlHwVertexFormat> ParseColumn(const std::string &text)
{
    std::vector<__GlHwVertexFormat> out;
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        __GlHwVertexFormat f = {};
        const size_t slash = item.find('/');
        f.code = uint32_t(std::stoul(item.substr(0, slash)));
        if (slash != std::string::npos)
            f.modifier = uint32_t(std::stoul(item.substr(slash + 1), nullptr, 16));
        out.push_back(f);
    }
    return out;
}

TEST(GlVertexFormats, TheTableMatchesItsText)
{
    const __GlHwVertexFormat *table = __glHwBuildVertexFormatTable();
    std::vector<bool> seen(kGlHwVertexFormatCount, false);
    for (const TextRow &row : kText) {
        std::vector<std::vector<__GlHwVertexFormat>> columns;
        std::stringstream parts(row.columns);
        std::string part;
        while (std::getline(parts, part, '|'))
            columns.push_back(ParseColumn(part));
        for (int32_t size = 1; size <= 4; size++)
            for (int flags = 0; flags < 4; flags++) {
                const bool normalized = flags & 2, integer = flags & 1;
                const size_t column = columns.size() == 1 ? 0 : normalized ? 2 : integer ? 1 : 0;
                const __GlHwVertexFormat &want = columns[column][size_t(size - 1)];
                const int32_t index = __glHwVertexFormatIndex(row.type, size, normalized, integer);
                ASSERT_GE(index, 0);
                seen[size_t(index)] = true;
                EXPECT_EQ(table[index].code, want.code)
                    << std::hex << row.type << " " << size << " " << flags;
                EXPECT_EQ(table[index].modifier, want.modifier)
                    << std::hex << row.type << " " << size << " " << flags;
            }
    }
    for (uint32_t i = 0; i < kGlHwVertexFormatCount; i++) {
        if (!seen[i]) {
            EXPECT_EQ(table[i].code, 0u) << "an index no type, size and flag names: " << i;
        }
    }
    EXPECT_EQ(__glHwVertexFormatIndex(0x140D, 1, false, false), -1);
    EXPECT_EQ(__glHwVertexFormatIndex(0x1406, 5, false, false), -1);
    // A three-component normalised unsigned-byte array: four-component code,
    // the fourth supplied by the chip.
    EXPECT_EQ(__glHwVertexFormatOf(0x1401, 3, true, false).code, 28u);
    EXPECT_EQ(__glHwVertexFormatOf(0x1401, 3, true, false).modifier, 0x4000u);
}

TEST(GlVertexFormats, ADoubleArrayIsConvertedAndFetchedAsFloats)
{
    const __GlHwVertexFormat &d = __glHwVertexFormatOf(0x140A, 3, false, false);
    EXPECT_EQ(d.modifier, kGlHwConvertOnCpu);
    EXPECT_EQ(d.code, __glHwVertexFormatOf(0x1406, 3, false, false).code);
    const double source[2][4] = {{1.5, -2.25, 1e40, 99}, {0.1, 3.0, -1e-50, 99}};
    float out[6];
    __glHwConvertVertexFloat(out, source, sizeof source[0], 2, 0x140A, 3, false);
    EXPECT_EQ(out[0], 1.5f);
    EXPECT_EQ(out[1], -2.25f);
    EXPECT_TRUE(std::isinf(out[2]));
    EXPECT_EQ(out[3], float(0.1));
    EXPECT_EQ(out[4], 3.0f);
    EXPECT_EQ(out[5], -0.0f);
}

TEST(GlVertexFormats, BytesAndShortsConvertByGlFormulasExhaustively)
{
    for (int c = -128; c < 128; c++) {
        const int8_t b = int8_t(c);
        float f;
        __glHwConvertVertexFloat(&f, &b, 1, 1, 0x1400, 1, true);
        ASSERT_EQ(f, float((2.0 * c + 1) / 255.0)) << c;
        __glHwConvertVertexFloat(&f, &b, 1, 1, 0x1400, 1, false);
        ASSERT_EQ(f, float(c));
        int32_t i;
        __glHwConvertVertexPacked(&i, &b, 1, 1, 0x1400, 1);
        ASSERT_EQ(i, c);
    }
    for (int c = 0; c < 256; c++) {
        const uint8_t b = uint8_t(c);
        float f;
        __glHwConvertVertexFloat(&f, &b, 1, 1, 0x1401, 1, true);
        ASSERT_EQ(f, float(c / 255.0)) << c;
    }
    for (int c = -32768; c < 32768; c++) {
        const int16_t s = int16_t(c);
        float f;
        __glHwConvertVertexFloat(&f, &s, 2, 1, 0x1402, 1, true);
        ASSERT_EQ(f, float((2.0 * c + 1) / 65535.0)) << c;
        const uint16_t u = uint16_t(c + 32768);
        __glHwConvertVertexFloat(&f, &u, 2, 1, 0x1403, 1, true);
        ASSERT_EQ(f, float((c + 32768) / 65535.0)) << c;
        int32_t i;
        __glHwConvertVertexPacked(&i, &u, 2, 1, 0x1403, 1);
        ASSERT_EQ(i, c + 32768);
    }
    // Strided sources: the second element starts stride bytes on.
    const int32_t ints[4] = {-1, 7, 0x7FFFFFFF, 99};
    float f[2];
    __glHwConvertVertexFloat(f, ints, 8, 2, 0x1404, 1, true);
    EXPECT_EQ(f[0], float(-1.0 / 4294967295.0));
    EXPECT_EQ(f[1], float((2.0 * 0x7FFFFFFF + 1) / 4294967295.0));
}

TEST(GlVertexFormats, HalvesExpandWithSubnormalsInfinitiesAndNaN)
{
    for (uint32_t h = 0; h < 0x10000; h++) {
        const uint32_t e = (h >> 10) & 0x1F, m = h & 0x3FF;
        const double sign = (h & 0x8000) ? -1.0 : 1.0;
        const float got = __glHwHalfToFloat(uint16_t(h));
        if (e == 31 && m != 0) {
            ASSERT_TRUE(std::isnan(got)) << std::hex << h;
            ASSERT_EQ(std::signbit(got), (h & 0x8000) != 0) << std::hex << h;
            continue;
        }
        double want;
        if (e == 0)
            want = sign * m * std::ldexp(1.0, -24);
        else if (e == 31)
            want = sign * INFINITY;
        else
            want = sign * (1.0 + m / 1024.0) * std::ldexp(1.0, int(e) - 15);
        ASSERT_EQ(got, float(want)) << std::hex << h;
        ASSERT_EQ(std::signbit(got), (h & 0x8000) != 0) << std::hex << h;
    }
}

TEST(GlVertexFormats, IndexRangesAndWidenedBytes)
{
    const uint16_t shorts[3] = {7, 65535, 3};
    uint32_t lo = 1, end = 1;
    __glHwIndexRange(0x1403, 3, shorts, &lo, &end);
    EXPECT_EQ(lo, 3u);
    EXPECT_EQ(end, 65536u);
    const uint8_t bytes[4] = {9, 255, 0, 4};
    __glHwIndexRange(0x1401, 4, bytes, &lo, &end);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(end, 256u);
    lo = end = 77;
    __glHwIndexRange(0x1406, 4, bytes, &lo, &end);
    EXPECT_EQ(lo, 77u) << "no range for other types";
    uint16_t wide[4] = {};
    __glHwWidenByteIndices(wide, bytes, 4);
    EXPECT_EQ(wide[1], 255);
    EXPECT_EQ(wide[3], 4);
}

TEST(GlVertexStreams, CopiesEndAtTheLastAttributeAndConstantsChooseTheirRoute)
{
    // Three vertices of 16-byte stride whose last attribute ends at byte 12:
    // the copy is 2 x 16 + 12 bytes, inside the client's 44-byte array.
    EXPECT_EQ(__glHwArrayBufferBytes(16, 3, 12), 44u);
    EXPECT_EQ(__glHwArrayBufferBytes(16, 0, 12), 0u);
    EXPECT_EQ(__glHwArrayBufferBytes(0xFFFFFFF0u, 0xFFFFFFFFu, 4), uint64_t(0xFFFFFFF0u) * 0xFFFFFFFEu + 4);
    // Kind 2 counts the last vertex to its last attribute's end (an offset
    // 8 float pair ends at 16); other kinds count whole strides.
    EXPECT_EQ(__glHwGroupUploadBytes(2, 24, 5, 8, 2, 0x1406), 4u * 24 + 16);
    EXPECT_EQ(__glHwGroupUploadBytes(2, 24, 5, 8, 3, 0x140A), 4u * 24 + 8 + 24);
    EXPECT_EQ(__glHwGroupUploadBytes(0, 24, 5, 8, 2, 0x1406), 120u);
    // The colour alone goes to the state translation; a generic attribute
    // in slot 16 makes the block, and so do the profile and context flags.
    EXPECT_FALSE(__glHwConstantsAsBlock(1u << 3, false, false));
    EXPECT_FALSE(__glHwConstantsAsBlock(0xF1Cu, false, false));
    EXPECT_TRUE(__glHwConstantsAsBlock(1u << 16, false, false));
    EXPECT_TRUE(__glHwConstantsAsBlock(1u << 0, false, false));
    EXPECT_TRUE(__glHwConstantsAsBlock(1u << 3, true, false));
    EXPECT_TRUE(__glHwConstantsAsBlock(1u << 3, false, true));
}

} // namespace gl_vertex_formats_test
