// Immediates and special constants: move-immediates read constant slots
// (equal values share one), and products by the 2.0, 4.0 and 8.0 a Direct3D 9
// program defines become scaled moves; each compile computes what it did.
#include "compiler/core/const_table.h"
#include "compiler/core/passes.h"
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/isel/isel.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/testing/d3d9_asm.h"
#include "compiler/testing/pass_check.h"

#include <set>
#include <string>
#include <vector>

namespace
{

ULONG floatWord(float f)
{
    ULONG w;
    std::memcpy(&w, &f, 4);
    return w;
}

sctest::PassCheckResult constantsCheck(const std::vector<ULONG> &tokens, ScStep step, const ScPassTable &table)
{
    sctest::PassCheckSetup s;
    s.standIns = {step};
    s.snapshotAfter = step;
    s.table = table;
    return passCheckReleasing(tokens, s, passCheckOptions());
}

// The constant slots the moves of a snapshot read.
std::set<ULONG> movedSlots(const sctest::EuProgram &p)
{
    std::set<ULONG> slots;
    for (const EuInstr &in : p.nodes)
        if (in.opcode == EU_FMOV && in.src[0].kind == EU_KIND_CONST)
            slots.insert(in.src[0].reg);
    return slots;
}

TEST(Immediates, EqualValuesShareOneConstantSlot)
{
    Sm4Asm a("vs_4_0");
    a("dcl_input v0")("dcl_output o0")("dcl_temps 1")("mov r0, l(1.5, 1.5, 2.5, 1.5)")("mul o0, r0, v0")("ret");
    const sctest::PassCheckResult r = constantsCheck(a.end(), ScStep::immediatesToConstants, g_scDefaultPasses);
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    EXPECT_GT(programOpcodeCount(r.off.program, EU_MOVIMM), 0u);
    EXPECT_EQ(programOpcodeCount(r.on.program, EU_MOVIMM), 0u);
    const std::set<ULONG> slots = movedSlots(r.on.program);
    ASSERT_EQ(slots.size(), 2u);
    std::set<ULONG> values;
    for (ULONG slot : slots)
        values.insert(scGetConstSlotValue(slot, &r.on.program.constants));
    EXPECT_EQ(values, (std::set<ULONG>{floatWord(1.5f), floatWord(2.5f)}));
}

// Hand-built lists: a full table leaves the move-immediates; in whole-register
// code a slot at 256 or above stays a move-immediate on chips with 0x300.
class ImmediateLimits : public ::testing::Test, public MiddleHarness
{
  protected:
    void TearDown() override { close(); }
    // Slots below `below` taken by other values.
    void takeSlots(ULONG below)
    {
        for (ULONG s = 0; s < below; ++s) {
            scConstSlotReserve(s, ctx.get());
            scConstSlotSetValue(s, ctx.get(), 0x1000 + s);
        }
    }
    EuInstr *moveImmediate(LONG b, ULONG dst, ULONG value)
    {
        EuInstr *m = mov(b, dst, 0);
        m->opcode = EU_MOVIMM;
        m->src[0].kind = EU_KIND_IMMEDIATE;
        m->src[0].reg = value;
        return m;
    }
};

TEST_F(ImmediateLimits, AFullTableLeavesTheMoveImmediates)
{
    openVertex();
    takeSlots(SC_CONST_SEARCH_GROUPS * 64);
    const LONG b = straight();
    EuInstr *m = moveImmediate(b, temp(1), floatWord(0.25f));
    mul(b, out(0, 0), temp(1), in(0, 0));
    finish(b);
    scImmediatesToConstants(ctx.get(), 0);
    EXPECT_EQ(m->opcode, EU_MOVIMM);
}

TEST_F(ImmediateLimits, AWholeRegisterSlotFrom256StaysOnChipsWith300)
{
    for (const ULONG features : {0u, SC_CHIP_DOT_MODIFIERS}) {
        open((SC_KIND_GEOMETRY << 16) | 0x0400u, 1);
        ctx->options->chipFeatures = features;
        takeSlots(256);
        const LONG b = straight();
        EuInstr *m = moveImmediate(b, 4, floatWord(0.25f));
        m->dst.writeMask = 15;
        add(0, b, out(0, 0), 4, 4)->dst.writeMask = 15;
        finish(b);
        before = sctest::EuProgram::take(ctx.get());
        scImmediatesToConstants(ctx.get(), 0);
        if (features == 0) {
            EXPECT_EQ(m->opcode, EU_FMOV);
            EXPECT_EQ(m->src[0].reg, 64u); // slot 256: register 64, component x
            EXPECT_EQ(m->src[0].swizzle[3], 0u);
            EXPECT_EQ(runsAlike(), "");
        } else {
            EXPECT_EQ(m->opcode, EU_MOVIMM);
        }
        close();
    }
}

// The special-constant search is masked off by every compile: this stand-in
// of the parse forces it on.
HRESULT parseWithSpecialConstants(ScContext *ctx)
{
    ctx->options->optL |= SC_OPT_L_SPECIAL_CONSTANTS;
    return scParseD3D9Tokens(ctx);
}

struct SpecialCase {
    const char *name;
    const char *version;
    std::vector<std::string> lines;
    ULONG scaledMoves; // FMOVs with a destination shift after the use pass
    ULONG shift;       // the shift they carry
};

void PrintTo(const SpecialCase &c, std::ostream *os)
{
    *os << c.name;
}

class SpecialConstants : public ::testing::TestWithParam<SpecialCase>
{
};

TEST_P(SpecialConstants, ProductsByDefinedScalesBecomeScaledMoves)
{
    const SpecialCase &c = GetParam();
    D3D9Asm a(c.version);
    for (const std::string &line : c.lines)
        a(line);
    ScPassTable table = g_scDefaultPasses;
    table.parseD3D9 = parseWithSpecialConstants;
    const sctest::PassCheckResult r = constantsCheck(a.end(), ScStep::useSpecialConstants, table);
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    ULONG scaled = 0, shift = 0;
    for (const EuInstr &in : r.on.program.nodes)
        if (in.opcode == EU_FMOV && in.dst.shift != 0) {
            ++scaled;
            shift = in.dst.shift;
        }
    EXPECT_EQ(scaled, c.scaledMoves);
    if (c.scaledMoves != 0) {
        EXPECT_EQ(shift, c.shift);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpecialConstants,
    ::testing::Values(
        SpecialCase{"FourIsTimesFour", "vs_2_0",
                    {"def c3, 4.0, 4.5, 0.0, 0.0", "dcl 0, v0", "mul r0, c3.x, v0", "mov oPos, r0"}, 4, 2},
        SpecialCase{"FourAndAHalfStays", "vs_2_0",
                    {"def c3, 4.0, 4.5, 0.0, 0.0", "dcl 0, v0", "mul r0, c3.y, v0", "mov oPos, r0"}, 0, 0},
        SpecialCase{"EightOnTheRight", "vs_2_0",
                    {"def c7, 0.0, 8.0, 0.0, 0.0", "dcl 0, v0", "mul r0, v0, c7.y", "mov oPos, r0"}, 4, 3},
        // Two registers of one 32-register word of the map (products of
        // separate inputs, so no regrouping joins the two scales).
        SpecialCase{"TwoRegistersOfOneWord", "vs_2_0",
                    {"def c1, 2.0, 0.0, 0.0, 0.0", "def c2, 2.0, 0.0, 0.0, 0.0", "dcl 0, v0", "dcl 1, v1",
                     "mul r0, c1.x, v0", "mul r1, c2.x, v1", "add oPos, r0, r1"},
                    8, 1},
        // A negated constant is -2.0: no scale of 2 gives it.
        SpecialCase{"ANegatedConstantStays", "vs_2_0",
                    {"def c3, 2.0, 0.0, 0.0, 0.0", "dcl 0, v0", "mul r0, -c3.x, v0", "mov oPos, r0"}, 0, 0},
        // A definition after the first other instruction is not read: c1's
        // product is scaled, c3's stays.
        SpecialCase{"ALateDefinitionIsNotRead", "vs_2_0",
                    {"def c1, 2.0, 0.0, 0.0, 0.0", "dcl 0, v0", "dcl 1, v1", "def c3, 4.0, 0.0, 0.0, 0.0",
                     "mul r0, c3.x, v0", "mul r1, c1.x, v1", "add oPos, r0, r1"},
                    4, 1},
        // Pixel shaders 1.x read 2.0 clamped to 1.0.
        SpecialCase{"AClampedDefinitionIsNotTwo", "ps_1_1",
                    {"def c0, 2.0, 2.0, 2.0, 2.0", "mul r0, c0, v0"}, 0, 0}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
