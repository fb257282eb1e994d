// The vertex fetch format table against the table's own text, and the CPU
// conversions against GL's formulas computed here in double precision:
// every byte and short, every half-float pattern. The stream set-up over a
// draw record: the words it leaves for the emission and what it writes into
// the upload buffers (the engine's reading of them is the draw tests').
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <cstdlib>
#include <memory>

#include "context/context.h"
#include "hw/buffers.h"
#include "hw/hw_context.h"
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

// A context and a hardware context with a draw record of one client
// array group and mapped upload buffers in place of the context index's.
class GlVertexStreamSetup : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        gc_ = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        hw_ = std::make_unique<__GlHwContext>();
        hw_->device.words[0] = 0;
        for (auto *ring : {&vertexRing_, &indexRing_}) {
            *ring = std::make_unique<__GlHwBufferBlock>();
            (*ring)->buffer.size = kRingBytes;
            (*ring)->buffer.streamRemaining = kRingBytes;
        }
        vertexBytes_.assign(kRingBytes, 0xEE);
        indexBytes_.assign(kRingBytes, 0xEE);
        vertexRing_->cpu = vertexBytes_.data();
        indexRing_->cpu = indexBytes_.data();
        set_.vertex = &vertexRing_->buffer;
        set_.index = &indexRing_->buffer;
        __glHwStreamSetForTests = &set_;
        for (uint32_t &e : map_)
            e = 0xFFFFFFFFu;
        map_[0] = 0, map_[3] = 3, map_[16] = 5;
        hw_->vertexStreams.inputMap = map_;
        __GlDrawState &d = gc_->draw;
        d.streams.record = &d.countRecord;
        d.streams.kind = kGlDescArrays;
        for (uint32_t v = 0; v < 8; v++)
            for (uint32_t c = 0; c < 3; c++)
                positions_[v][c] = float(10 * v + c);
        Group(0, 0x1406, 3, false, positions_, 12);
        Range(0, 3);
    }
    void TearDown() override
    {
        __glHwStreamSetForTests = nullptr;
        std::free(gc_);
    }
    // Group n of one attribute (GL attribute 'attrib').
    void Group(uint32_t attrib, uint32_t type, uint32_t size, bool normalized, const void *base, int32_t stride,
               uint32_t n = 0)
    {
        __GlStream &g = gc_->draw.streams.streams[n];
        g = __GlStream{};
        g.attribCount = 1;
        g.stride = stride;
        g.attribs[0].stream = uint8_t(n);
        g.attribs[0].attrib = uint8_t(attrib);
        g.attribs[0].type = type;
        g.attribs[0].components = size;
        g.attribs[0].normalized = normalized;
        g.base = reinterpret_cast<uintptr_t>(base);
        gc_->draw.countRecord.streamCount = n + 1;
    }
    void Range(int32_t first, int32_t end)
    {
        gc_->draw.streams.drawWord1 = first;
        gc_->draw.streams.drawWord2 = end;
    }
    // The set-up of one draw: false when it marked the draw skipped.
    bool RunSetup()
    {
        gc_->draw.skip = 0;
        __glHwSetupVertexStreams(gc_, hw_.get());
        return !gc_->draw.skip;
    }
    const uint8_t *Uploaded(uint32_t offset) const { return vertexBytes_.data() + offset; }
    __GlHwVertexStreams &S() { return hw_->vertexStreams; }

    static constexpr uint32_t kRingBytes = 1u << 16;
    __GlContext *gc_ = nullptr;
    std::unique_ptr<__GlHwContext> hw_;
    std::unique_ptr<__GlHwBufferBlock> vertexRing_, indexRing_;
    std::vector<uint8_t> vertexBytes_, indexBytes_;
    __GlHwStreamSet set_{};
    uint32_t map_[32];
    float positions_[8][3];
};

// A draw without indices copies its vertices from the first on to the
// stream's start; the elements name the float3 code and their stream.
TEST_F(GlVertexStreamSetup, AClientArrayIsCopiedFromTheFirstVertex)
{
    Range(2, 5);
    ASSERT_TRUE(RunSetup());
    EXPECT_EQ(S().elementFormat[0], 6u << 16 | 0);
    EXPECT_EQ(S().streamBuffer[0], &vertexRing_->buffer);
    EXPECT_EQ(S().streamStride[0], 12u);
    EXPECT_EQ(std::memcmp(Uploaded(S().streamFirst[0]), positions_[2], 3 * 12), 0);
    EXPECT_EQ(S().usedStreams, 1u);
    EXPECT_EQ(S().indexBuffer, nullptr);
}

// With indices the vertices keep their places: only the part from the
// smallest index on is copied; unsigned bytes become 16-bit indices.
TEST_F(GlVertexStreamSetup, IndexedDrawsCopyFromTheSmallestIndexAndWidenBytes)
{
    static const uint8_t indices[3] = {5, 3, 4};
    gc_->draw.streams.indexed = 3;
    gc_->draw.streams.indexType = 0x1401;
    gc_->draw.streams.indexData = indices;
    Range(0, 0);
    ASSERT_TRUE(RunSetup());
    const uint32_t at = S().streamFirst[0];
    EXPECT_EQ(std::memcmp(Uploaded(at + 3 * 12), positions_[3], 3 * 12), 0) << "vertices 3 to 5 at their places";
    EXPECT_EQ(Uploaded(at)[0], 0xEE) << "nothing below the smallest index";
    EXPECT_EQ(S().indexBuffer, &indexRing_->buffer);
    EXPECT_EQ(S().indexSize, 2u);
    uint16_t wide[3];
    std::memcpy(wide, indexBytes_.data() + S().indexFormat, sizeof wide);
    EXPECT_EQ((std::vector<uint16_t>(wide, wide + 3)), (std::vector<uint16_t>{5, 3, 4}));
    // An element buffer without storage cannot be read: the draw is skipped.
    gc_->draw.streams.indexData = nullptr;
    EXPECT_FALSE(RunSetup());
}

// A constant colour goes to the state translation; a constant generic
// attribute (slot 16) makes the 512-byte block of current values, which
// the colour then reads too, at 16 bytes per attribute.
TEST_F(GlVertexStreamSetup, ConstantAttributesAsStateOrAsTheBlock)
{
    for (uint32_t a = 0; a < 32; a++)
        for (uint32_t c = 0; c < 4; c++)
            gc_->batch.current[a][c] = float(a) + 0.25f * float(c);
    gc_->draw.streams.fromCurrent = 1u << 3;
    ASSERT_TRUE(RunSetup());
    EXPECT_EQ(S().usedStreams, 1u) << "no block";
    EXPECT_EQ(S().elementFormat[3], 0u);
    gc_->draw.streams.fromCurrent = 1u << 3 | 1u << 16;
    ASSERT_TRUE(RunSetup());
    EXPECT_EQ(S().usedStreams, 3u);
    EXPECT_EQ(S().streamStride[1], 0u);
    EXPECT_EQ(S().elementFormat[3], 2u << 16 | 1);
    EXPECT_EQ(S().elementOffset[3], 48u);
    EXPECT_EQ(S().elementFormat[5], 2u << 16 | 1);
    EXPECT_EQ(S().elementOffset[5], 256u);
    EXPECT_EQ(std::memcmp(Uploaded(S().streamFirst[1]), gc_->batch.current, 512), 0);
    // Back to the colour alone: the block's elements are no longer fetched.
    gc_->draw.streams.fromCurrent = 1u << 3;
    hw_->state.groups.elementMask = 0;
    ASSERT_TRUE(RunSetup());
    EXPECT_EQ(S().elementFormat[3], 0u);
    EXPECT_EQ(S().elementFormat[5], 0u);
    EXPECT_EQ(hw_->state.groups.elementMask, 1u << 3 | 1u << 5);
    EXPECT_EQ(S().streamBuffer[1], nullptr);
}

// A double array is converted into a float stream of its own; a modifier
// that changes sets the vertex-fetch-changed bit, an unchanged one not.
TEST_F(GlVertexStreamSetup, DoublesConvertAndModifierChangesAreMarked)
{
    static const double doubles[4][3] = {{0.1, 0.2, 0.3}, {1, 2, 3}, {-4, 5.5, 1e-3}, {7, 8, 9}};
    Group(0, 0x140A, 3, false, doubles, 24);
    Range(1, 4);
    ASSERT_TRUE(RunSetup());
    EXPECT_EQ(S().elementFormat[0], 6u << 16 | 0);
    EXPECT_EQ(S().streamStride[0], 12u);
    float got[3][3];
    std::memcpy(got, Uploaded(S().streamFirst[0]), sizeof got);
    for (uint32_t v = 0; v < 3; v++)
        for (uint32_t c = 0; c < 3; c++)
            EXPECT_EQ(got[v][c], float(doubles[v + 1][c])) << v << " " << c;
    static const uint8_t colours[4][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    Group(3, 0x1401, 3, true, colours, 3, 1);
    hw_->hwDirty = 0;
    ASSERT_TRUE(RunSetup());
    EXPECT_EQ(S().elementFormat[3] >> 16, 28u);
    EXPECT_EQ(S().elementModifier[3], 0x4000u);
    EXPECT_NE(hw_->hwDirty & kGlHwVertexFetchChanged, 0u);
    hw_->hwDirty = 0;
    ASSERT_TRUE(RunSetup());
    EXPECT_EQ(hw_->hwDirty & kGlHwVertexFetchChanged, 0u);
}

// What does not fit the upload (sizes formed in 64 bits) skips the draw
// rather than wrapping; an unchanged draw from buffers moves only the
// streams' offsets.
TEST_F(GlVertexStreamSetup, OversizedDrawsSkipAndUnchangedBufferDrawsMoveOffsets)
{
    Range(0, 0x7FFFFFFF);
    EXPECT_FALSE(RunSetup());
    EXPECT_EQ(vertexRing_->buffer.streamOffset, 0u) << "nothing taken from the ring";
    __GlHwBuffer buffer{};
    Group(0, 0x1406, 3, false, nullptr, 12);
    gc_->draw.streams.streams[0].resource = &buffer;
    gc_->draw.streams.allInBuffers = 1;
    Range(2, 5);
    ASSERT_TRUE(RunSetup());
    EXPECT_EQ(S().formatsValid, 1);
    EXPECT_EQ(S().streamBuffer[0], &buffer);
    EXPECT_EQ(S().streamFirst[0], 24u);
    gc_->draw.layoutValid = 1;
    hw_->state.groups.elementMask = 0;
    Range(4, 7);
    ASSERT_TRUE(RunSetup());
    EXPECT_EQ(S().streamFirst[0], 48u);
    EXPECT_EQ(hw_->state.groups.elementMask, 0u) << "the formats are not set again";
    // Indices name vertices from the buffer's start.
    gc_->draw.layoutValid = 0;
    static const uint16_t shorts[3] = {0, 1, 2};
    gc_->draw.streams.indexed = 3;
    gc_->draw.streams.indexType = 0x1403;
    gc_->draw.streams.indexData = shorts;
    ASSERT_TRUE(RunSetup());
    EXPECT_EQ(S().streamFirst[0], 0u);
}

} // namespace gl_vertex_formats_test
