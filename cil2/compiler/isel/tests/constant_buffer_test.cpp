// SM4 constant-buffer placement: which ranges of which buffers take the 16
// blocks of the constant file (a dynamically indexed buffer whole, an
// immediately indexed one by the blocks it reads, the immediate buffer only
// when it is read with a relative index), how the ranking settles a demand
// beyond the file, and hostile declarations and reads. Every program also
// runs in the EU interpreter (which reads placed registers from the buffers'
// memory, as the client uploads them) against the reference evaluator.
#include "compiler/core/constant_ranges.h"
#include "compiler/isel/tests/harness.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <sstream>

namespace
{

struct Placement {
    ULONG buffer;
    bool whole;                               // bank flag bit 2
    ULONG base;                               // its first register, when whole
    std::vector<std::array<ULONG, 2>> ranges; // buffer register, constant register
};

struct PlacementCase {
    const char *name;
    std::vector<std::string> lines;
    std::vector<Placement> expected; // the banks named; every other bank unplaced
    HRESULT hr = S_OK;
    ULONG taken = 0; // the taken-register count, when nonzero
};

void PrintTo(const PlacementCase &c, std::ostream *os)
{
    *os << c.name;
}

// Element e of buffer b: 100 b + e, plus the component in quarters.
std::vector<ULONG> bufferWords(ULONG b, ULONG elements)
{
    std::vector<ULONG> words;
    for (ULONG e = 0; e < elements; ++e)
        for (ULONG c = 0; c < 4; ++c) {
            const float f = static_cast<float>(100 * b + e) + 0.25f * static_cast<float>(c);
            ULONG w;
            std::memcpy(&w, &f, 4);
            words.push_back(w);
        }
    return words;
}

constexpr ULONG kBuffers[] = {0, 1, 2, 15};

// Runs the program with v0.x the lane number (a relative index) and compares
// o0 to o2 with the reference word for word.
std::string runBoth(const Captured &c)
{
    sctest::EuInterpreter eu(c.eu);
    for (ULONG b : kBuffers)
        eu.setBuffer(b, bufferWords(b, 4096));
    for (ULONG lane = 0; lane < 4; ++lane) {
        const ULONG v0[4] = {lane, 0, 0, 0};
        eu.setInputSlotWords(0, lane, v0);
    }
    if (!eu.run())
        return "interpreter: " + eu.error();
    std::ostringstream out;
    for (ULONG lane = 0; lane < 4; ++lane) {
        sctest::IlReference ref(c.il);
        for (ULONG b : kBuffers)
            ref.setBuffer(b, bufferWords(b, 4096));
        const ULONG v0[4] = {lane, 0, 0, 0};
        ref.setRegisterWords(IL_REG_INPUT, 0, v0);
        if (!ref.run())
            return "reference: " + ref.error();
        for (ULONG o = 0; o < 3; ++o) {
            ULONG want[4], got[4];
            const bool written = ref.getWords(IL_REG_SM4_OUTPUT, o, want);
            const bool ran = eu.outputSlotWords(o, lane, got);
            if (written != ran)
                out << "o" << o << (written ? " not written" : " written unasked") << "\n";
            else if (written && std::memcmp(want, got, sizeof(want)) != 0)
                out << "lane " << lane << " o" << o << " differs\n";
        }
    }
    return out.str();
}

class ConstantBufferPlacement : public ::testing::TestWithParam<PlacementCase>
{
  protected:
    void SetUp() override { TestHeap::get().reset(); }
    void TearDown() override { TestHeap::get().reset(); }
};

TEST_P(ConstantBufferPlacement, PlacesTheHeaviestRangesAndReadsThemThere)
{
    const PlacementCase &k = GetParam();
    ScOptions options = testOptions();
    Captured c = compileSm4("vs_4_0", k.lines, &options);
    ASSERT_EQ(c.hr, k.hr) << c.lists;
    if (k.hr != S_OK)
        return;
    ASSERT_GE(c.banks.size(), SC_CONST_BANKS_SM4);
    for (ULONG b = 0; b < 16; ++b) {
        SCOPED_TRACE(b);
        const ScConstBank &bank = c.banks[b];
        const Placement *want = nullptr;
        for (const Placement &p : k.expected)
            if (p.buffer == b)
                want = &p;
        EXPECT_EQ((bank.flags & 0x4u) != 0, want != nullptr && want->whole);
        if (want != nullptr && want->whole) {
            EXPECT_EQ(bank.firstRegister, want->base);
        }
        const size_t ranges = want != nullptr ? want->ranges.size() : 0;
        ASSERT_EQ(bank.rangeCount, ranges);
        for (size_t r = 0; r < ranges; ++r) {
            EXPECT_EQ(bank.rangeStart[r], want->ranges[r][0]);
            EXPECT_EQ(bank.rangeBase[r], want->ranges[r][1]);
        }
    }
    if (k.taken != 0) {
        EXPECT_EQ(c.constRegsTaken, k.taken);
    }
    EXPECT_EQ(runBoth(c), "") << c.lists;
}

const std::string kIcb8 =
    "dcl_immediateConstantBuffer 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, "
    "12.0, 13.0, 14.0, 15.0, 16.0, 17.0, 18.0, 19.0, 20.0, 21.0, 22.0, 23.0, 24.0, 25.0, "
    "26.0, 27.0, 28.0, 29.0, 30.0, 31.0, 32.0";

INSTANTIATE_TEST_SUITE_P(
    Cases, ConstantBufferPlacement,
    ::testing::Values(
        // The immediate buffer (read relatively) first, then the whole
        // dynamic buffer, then the two blocks of the immediate one it reads.
        PlacementCase{"three_buffers",
                      {kIcb8, "dcl_constantbuffer cb0[8], dynamicIndexed",
                       "dcl_constantbuffer cb1[40], immediateIndexed", "mov r0.x, v0.x",
                       "mov o0, cb0[r0.x + 1]", "add o1, cb1[3], cb1[35]", "mov o2, icb[r0.x + 2]"},
                      {{15, true, 0, {}}, {0, true, 16, {}}, {1, false, 0, {{0, 32}, {32, 48}}}},
                      S_OK,
                      56},
        // The immediate buffer's placement recorded after a block above it
        // keeps the larger count.
        PlacementCase{"immediate_buffer_below_a_block",
                      {"dcl_constantbuffer cb1[16], immediateIndexed", kIcb8, "mov r0.x, v0.x",
                       "mov o0, cb1[3]", "mov o1, icb[r0.x + 2]"},
                      {{15, true, 0, {}}, {1, false, 0, {{0, 16}}}},
                      S_OK,
                      16},
        PlacementCase{
            "direct_immediate_buffer_reads_stay_immediates", {kIcb8, "mov o0, icb[2]", "mov o1, icb[7]"}, {}},
        // Demand of 17 blocks: two relative reads of the whole buffer outweigh
        // one read of the other buffer, which is then left in memory.
        PlacementCase{"whole_range_outweighs_a_block",
                      {"dcl_constantbuffer cb0[256], dynamicIndexed",
                       "dcl_constantbuffer cb1[16], immediateIndexed", "mov r0.x, v0.x",
                       "mov o0, cb0[r0.x + 1]", "mov o1, cb0[r0.x + 200]", "mov o2, cb1[4]"},
                      {{0, true, 0, {}}}},
        // Two blocks outweigh one relative read: the first block is taken,
        // the whole buffer no longer fits, the other block follows.
        PlacementCase{"blocks_outweigh_the_whole_range",
                      {"dcl_constantbuffer cb0[256], dynamicIndexed",
                       "dcl_constantbuffer cb1[32], immediateIndexed", "mov r0.x, v0.x",
                       "mov o0, cb0[r0.x + 1]", "mov o1, cb1[1]", "mov o2, cb1[17]"},
                      {{1, false, 0, {{0, 0}, {16, 16}}}}},
        PlacementCase{"unread_buffers_take_nothing",
                      {"dcl_constantbuffer cb0[64], dynamicIndexed",
                       "dcl_constantbuffer cb1[64], immediateIndexed", "mov o0, v0"},
                      {}},
        // Hostile: a read past the declared size counts in no range and is
        // loaded from memory.
        PlacementCase{"read_past_the_declared_size",
                      {"dcl_constantbuffer cb0[4], immediateIndexed", "mov o0, cb0[100]", "mov o1, cb0[2]"},
                      {{0, false, 0, {{0, 0}}}}},
        // Hostile: 512 block records asked for; the second buffer finds the
        // 256 records taken and stays in memory.
        PlacementCase{"more_blocks_than_records",
                      {"dcl_constantbuffer cb0[4096], immediateIndexed",
                       "dcl_constantbuffer cb1[4096], immediateIndexed", "mov o0, cb0[4095]",
                       "mov o1, cb1[5]"},
                      {{0, false, 0, {{4080, 0}}}}},
        // Hostile: a constant buffer numbered like the immediate buffer's
        // bank stays in memory and leaves the bank to the immediate buffer.
        PlacementCase{"buffer_in_the_immediate_buffers_bank",
                      {kIcb8, "dcl_constantbuffer cb15[4], dynamicIndexed", "mov r0.x, v0.x",
                       "mov o0, icb[r0.x + 1]", "mov o1, cb15[r0.x + 0]"},
                      {{15, true, 0, {}}}},
        // Hostile: a buffer number past the banks is not scanned, and
        // selection refuses it.
        PlacementCase{
            "buffer_number_past_the_banks",
            {"dcl_constantbuffer cb20[4], dynamicIndexed", "mov r0.x, v0.x", "mov o0, cb20[r0.x + 1]"},
            {},
            E_INVALIDARG}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
