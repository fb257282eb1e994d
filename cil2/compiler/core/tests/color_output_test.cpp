// Where the alpha of a pixel shader's first colour output comes from, on
// hand-built programs and tables: the def-use tables of the output's w
// component (a packed run writing it or the temporary it reads, an
// interpolated input read for it) and output-move coalescing's map of
// outputs onto the inputs they pass through, which decides when it names
// the output.
#include "compiler/core/decl.h"
#include "compiler/core/passes.h"
#include "compiler/dataflow/tests/df_harness.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

// Register numbers count components, four to a slot, so slot 1 starts at the output base plus 4
// and its w is at the base plus 7.
constexpr ULONG kColorSlot = 1;
constexpr ULONG kAlpha = SC_REG_OUTPUT_BASE + 4 * kColorSlot + 3;
constexpr ULONG kInterpolatedW = SC_REG_INPUT_BASE + 4 * 33 + 3; // above the first 32 input slots
constexpr ULONG kLowInputW = SC_REG_INPUT_BASE + 4 * 1 + 3;
// The two bits go together: the case that sets only 0x100000 on the writer expects it to count as
// a plain instruction.
constexpr ULONG kPackedRun = 0x100000u | 0x10000000u;
constexpr ULONG kAlphaFlag = 0x2000u;

struct ColorCase {
    const char *name;
    ULONG version;
    ULONG usage; // of the declared output slot
    // Fills the program's one block; may fill the coalescing map.
    std::function<void(DfHarness &, LONG, ScOutputInputEntry *)> body;
    // When false, the body receives a null map and the program's def-use tables alone must give
    // the answer.
    bool useMap;
    bool alphaFlag;
};

// GoogleTest finds this overload by argument lookup and prints the case's name when a test fails,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const ColorCase &c, std::ostream *os)
{
    *os << c.name;
}

class ColorOutput : public ::testing::TestWithParam<ColorCase>
{
  protected:
    // Closing here rather than at the end of the test body also covers a failed ASSERT, which
    // returns from the body early.
    void TearDown() override { h.close(); }
    DfHarness h;
};

TEST_P(ColorOutput, MarksAlphaFromARunOrAnInterpolatedInput)
{
    const ColorCase &k = GetParam();
    h.open(k.version, 1, 16);
    ScContext *ctx = h.ctx.get();
    // The slot record has to exist before the loop below can write its components.
    ASSERT_EQ(scEnsureDeclSlot(&ctx->outputs, ctx, kColorSlot), S_OK);
    for (ScIoComponent &c : ctx->outputs.slots[kColorSlot]->c) {
        c.flags = SC_IOC_PRESENT | SC_IOC_DECLARED;
        c.usage = k.usage;
    }
    ScOutputInputEntry *map = nullptr;
    if (k.useMap) {
        void *mem = nullptr;
        ASSERT_EQ(scAlloc(&mem, SC_OUTPUT_INPUT_ENTRIES * sizeof(ScOutputInputEntry), ctx), S_OK);
        // Zeroed entries have handled and valid at 0, so a case that asks for the map but fills
        // nothing in gets a map that says nothing about the output.
        std::memset(mem, 0, SC_OUTPUT_INPUT_ENTRIES * sizeof(ScOutputInputEntry));
        map = static_cast<ScOutputInputEntry *>(mem);
        ctx->work->outputInputMap = map;
    }
    const LONG b = h.newBlock(0);
    // The program is a straight line: entry block 0, the block the case fills, exit block 1.
    h.edge(0, 0, b);
    k.body(h, b, map);
    // The jump is emitted after the body has run, so it stays the last instruction of the block
    // whatever the case adds.
    h.emit(0, b, EU_JUMP);
    h.edge(0, b, 1);
    h.seal(0);
    // The def-use tables are built once the program is complete, because instructions added later
    // would not be in them.
    ASSERT_EQ(scBuildDefUse(ctx, 0), S_OK);
    // Taken after the def-use build, so that a difference below can only come from
    // scFindColorOutput.
    const ULONG before = ctx->declFlags;
    scFindColorOutput(ctx);
    EXPECT_EQ((ctx->declFlags & kAlphaFlag) != 0, k.alphaFlag);
    // No bit other than the alpha flag may change, in the cases that set it and in those that do
    // not.
    EXPECT_EQ(ctx->declFlags & ~kAlphaFlag, before & ~kAlphaFlag);
}

constexpr ULONG kPixel = 0xFFFF0300, kVertex = 0xFFFE0300;

// Marks all four components of output slot 1, entries 4 to 7, as passing through the components of
// one input slot. Clearing the low two bits of the register steps back to the slot's x, given an
// input base that is a multiple of four, so entry 7 receives the w register that was passed in.
void mapAlpha(ScOutputInputEntry *map, ULONG input)
{
    for (ULONG c = 0; c < 4; ++c) {
        map[4 * kColorSlot + c].handled = 1;
        map[4 * kColorSlot + c].valid = 1;
        map[4 * kColorSlot + c].inputReg = (input & ~3u) + c;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ColorOutput,
    ::testing::Values(ColorCase{"interpolated_input_alpha", kPixel, SC_USAGE_COLOR,
                                [](DfHarness &h, LONG b, ScOutputInputEntry *) {
                                    // The plainest positive case: both sources are the w of input
                                    // slot 33, which lies past the first 32 slots.
                                    h.add(0, b, kAlpha, kInterpolatedW, kInterpolatedW);
                                },
                                false, true},
                      ColorCase{"input_of_the_first_slots", kPixel, SC_USAGE_COLOR,
                                [](DfHarness &h, LONG b, ScOutputInputEntry *) {
                                    h.add(0, b, kAlpha, kLowInputW, kLowInputW);
                                },
                                false, false},
                      ColorCase{"interpolated_input_read_in_x", kPixel, SC_USAGE_COLOR,
                                [](DfHarness &h, LONG b, ScOutputInputEntry *) {
                                    // Three below w is the x of the same slot 33. The slot
                                    // qualifies but the component does not, so the flag stays
                                    // clear.
                                    h.add(0, b, kAlpha, kInterpolatedW - 3, kInterpolatedW - 3);
                                },
                                false, false},
                      ColorCase{"temporary_a_packed_run_wrote", kPixel, SC_USAGE_COLOR,
                                [](DfHarness &h, LONG b, ScOutputInputEntry *) {
                                    // Register 3 comes from a packed run and register 1 from a
                                    // plain instruction. The alpha reads them in the order 1, 3,
                                    // so a search that stopped at the first source would miss the
                                    // run.
                                    h.add(0, b, 3, kLowInputW, kLowInputW)->flags |= kPackedRun;
                                    h.add(0, b, 1, kLowInputW, kLowInputW);
                                    h.add(0, b, kAlpha, 1, 3);
                                },
                                false, true},
                      ColorCase{"temporary_a_plain_instruction_wrote", kPixel, SC_USAGE_COLOR,
                                [](DfHarness &h, LONG b, ScOutputInputEntry *) {
                                    // Only one of the two packed-run bits is set, so the temporary
                                    // that the alpha reads does not count.
                                    h.add(0, b, 3, kLowInputW, kLowInputW)->flags |= 0x100000u;
                                    h.add(0, b, kAlpha, 3, 3);
                                },
                                false, false},
                      ColorCase{"packed_run_writes_the_alpha", kPixel, SC_USAGE_COLOR,
                                [](DfHarness &h, LONG b, ScOutputInputEntry *) {
                                    // The destination is the output's z. With runCount 1 the run
                                    // reaches one component further, from base plus 6 to base plus
                                    // 7, and so writes the alpha without naming it as its
                                    // destination.
                                    EuInstr *in = h.add(0, b, kAlpha - 1, kLowInputW - 1, kLowInputW - 1);
                                    in->runCount = 1;
                                    in->flags |= kPackedRun;
                                },
                                false, true},
                      ColorCase{"alpha_of_another_output", kPixel, SC_USAGE_COLOR,
                                [](DfHarness &h, LONG b, ScOutputInputEntry *) {
                                    // The qualifying read feeds the w of output slot 0, which is
                                    // not the declared colour output. Slot 1's own alpha reads a
                                    // low input, so nothing is marked.
                                    h.add(0, b, SC_REG_OUTPUT_BASE + 3, kInterpolatedW, kInterpolatedW);
                                    h.add(0, b, kAlpha, kLowInputW, kLowInputW);
                                },
                                false, false},
                      ColorCase{
                          "coalesced_onto_an_interpolated_input", kPixel, SC_USAGE_COLOR,
                          [](DfHarness &, LONG, ScOutputInputEntry *map) { mapAlpha(map, kInterpolatedW); },
                          true, true},
                      // The map decides: the definitions are not looked at.
                      ColorCase{"coalesced_onto_an_input_of_the_first_slots", kPixel, SC_USAGE_COLOR,
                                [](DfHarness &h, LONG b, ScOutputInputEntry *map) {
                                    mapAlpha(map, kLowInputW);
                                    // On its own this instruction would set the flag, as in the
                                    // first case; the valid map entry for a low input overrides
                                    // it.
                                    h.add(0, b, kAlpha, kInterpolatedW, kInterpolatedW);
                                },
                                true, false},
                      ColorCase{"map_without_an_entry_of_the_output", kPixel, SC_USAGE_COLOR,
                                [](DfHarness &h, LONG b, ScOutputInputEntry *) {
                                    // The map exists but its entries are all zero, so the decision
                                    // falls back on the definitions, which qualify.
                                    h.add(0, b, kAlpha, kInterpolatedW, kInterpolatedW);
                                },
                                true, true},
                      ColorCase{"vertex_shader", kVertex, SC_USAGE_COLOR,
                                [](DfHarness &h, LONG b, ScOutputInputEntry *) {
                                    // The same instruction as in the first case; only the shader
                                    // kind differs, and that is enough to leave the flag clear.
                                    h.add(0, b, kAlpha, kInterpolatedW, kInterpolatedW);
                                },
                                false, false},
                      ColorCase{"no_colour_output", kPixel, SC_USAGE_FOG,
                                [](DfHarness &h, LONG b, ScOutputInputEntry *) {
                                    h.add(0, b, kAlpha, kInterpolatedW, kInterpolatedW);
                                },
                                false, false}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
