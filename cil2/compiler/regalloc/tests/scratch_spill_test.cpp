// Scratch spilling through whole compiles: the temporary allocator runs
// between a snapshot of the program it was given and one of the program it
// left, and the allocation checker and the interpreter (before and after)
// must agree with what it did.
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/regalloc/tests/crossing_sums.h"
#include "compiler/regalloc/tests/ra_harness.h"

#include <set>
#include <string>
#include <vector>

namespace
{

struct Seen {
    sctest::EuProgram before, after;
    std::string fault;
    HRESULT hr = E_FAIL;
    ULONG slots = 0;
    ULONG tempCount = 0;
    ULONG stores = 0, loads = 0, listed = 0;
    ULONG wideStores = 0; // stores of more than one component (vector mode)
};
Seen g_seen;

HRESULT checkedAllocation(ScContext *ctx)
{
    g_seen.before = sctest::EuProgram::take(ctx);
    const sctest::AllocSnapshot snapshot = sctest::AllocSnapshot::take(ctx);
    g_seen.hr = g_scDefaultPasses.allocTempRegs(ctx);
    if (g_seen.hr != S_OK)
        return g_seen.hr;
    g_seen.after = sctest::EuProgram::take(ctx);
    g_seen.fault = sctest::checkAllocation(snapshot, ctx);
    g_seen.slots = ctx->spillSlots;
    g_seen.tempCount = ctx->tempRegCount;
    for (const EuInstr *in = ctx->work->specialWrites; in != nullptr && g_seen.listed < 1000000; in = in->chainNext)
        ++g_seen.listed;
    for (const EuInstr &n : g_seen.after.nodes) {
        g_seen.stores += n.opcode == EU_ITMS;
        g_seen.loads += n.opcode == EU_ITML;
        if (n.opcode == EU_ITMS && (n.dst.writeMask & (n.dst.writeMask - 1)) != 0)
            ++g_seen.wideStores;
    }
    return g_seen.hr;
}

class SpillCompile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        g_seen = Seen{};
        options = testOptions();
        table = g_scDefaultPasses;
        table.allocTempRegs = checkedAllocation;
    }
    void TearDown() override { TestHeap::get().reset(); }
    ScOptions options{};
    ScPassTable table{};
};

struct PressureCase {
    const char *name;
    const char *version;
    ULONG values;
    const char *input;
    ULONG tempCount; // the staging registers are the last ones
    bool wide;       // stores of whole registers
};

void PrintTo(const PressureCase &c, std::ostream *os)
{
    *os << c.name;
}

class SpillPressure : public SpillCompile, public ::testing::WithParamInterface<PressureCase>
{
};

// More live values than the register file holds: a vertex shader spills
// single components through the staging components, a geometry shader (over
// its sixty registers) whole registers, each store writing the components
// its definition wrote.
TEST_P(SpillPressure, SpillsThroughTheStagingRegisters)
{
    const PressureCase &c = GetParam();
    ASSERT_EQ(compileExactCopy(raCrossingSums(c.version, c.values, c.input), &options, table), S_OK);
    ASSERT_EQ(g_seen.hr, S_OK);
    EXPECT_GT(g_seen.stores, 0u);
    EXPECT_GT(g_seen.loads, 0u);
    EXPECT_EQ(g_seen.wideStores != 0, c.wide);
    EXPECT_GT(g_seen.slots, 4u);
    EXPECT_EQ(g_seen.tempCount, c.tempCount);
    EXPECT_EQ(g_seen.listed, g_seen.stores + g_seen.loads);
    EXPECT_EQ(g_seen.fault, "");
    EXPECT_EQ(raSameResults(g_seen.before, g_seen.after, c.values), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, SpillPressure,
                         ::testing::Values(PressureCase{"vertex", "vs_4_0", 80, "v0", 256, false},
                                           PressureCase{"geometry", "gs_4_0", 72, "v[0][0]", 64, true}),
                         [](const ::testing::TestParamInfo<PressureCase> &i) {
                             return std::string(i.param.name);
                         });

// A pixel shader that fetches into an output first and then keeps fifty-five
// values live until the end: the fetch reads only the two components of its
// coordinate that its flags name, so the coordinate's other two hold
// nothing and their registers serve live values. The checker and the
// interpreter (with textures bound) agree with the allocation.
TEST_F(SpillCompile, AFetchReadsOnlyTheCoordinateComponentsItNames)
{
    const ULONG n = 55;
    Sm4Asm a("ps_4_0");
    a("dcl_sampler s0, mode_default")("dcl_resource_texture2d (float,float,float,float) t0");
    a("dcl_input_ps linear v0.xyzw");
    a("dcl_output o0.xyzw")("dcl_output o1.xyzw");
    a("dcl_temps " + std::to_string(n + 2));
    a("sample o1, v0.xyxx, t0, s0");
    raEmitCrossingSums(a, n, "v0");
    a("ret");
    ASSERT_EQ(compileExactCopy(a.end(), &options, table), S_OK);
    ASSERT_EQ(g_seen.hr, S_OK);
    EXPECT_EQ(g_seen.fault, "");
    sctest::TextureUnit unit;
    qxsim::TexDesc d;
    d.dim = qxsim::TexDim::tex2d;
    d.width = d.height = 8;
    d.seed = 3;
    unit.bind(0, d);
    unit.setSampler(0, qxsim::SamplerDesc{true, 0});
    EXPECT_EQ(raSameResults(g_seen.before, g_seen.after, 5, nullptr, false, &unit), "");
}

// Outputs 0 to count - 1 of the compiled geometry shader each have a number
// of their own below the staging registers.
void expectOwnNumbers(ULONG count)
{
    std::set<LONG> numbers;
    for (ULONG o = 0; o < count; ++o) {
        const LONG number = g_seen.after.outputs[o].c[0].hwNumber;
        EXPECT_TRUE(number >= 0 && number < 60) << "output " << o << ": " << number;
        numbers.insert(number);
    }
    EXPECT_EQ(numbers.size(), count);
}

// A geometry shader's outputs above slot 0 take numbers of their own, one
// register each: every slot's number is where its value is emitted.
TEST_F(SpillCompile, GeometryOutputsAboveSlotZeroTakeNumbersOfTheirOwn)
{
    Sm4Asm a("gs_4_0");
    a("dcl_inputprimitive triangle");
    a("dcl_outputtopology trianglestrip");
    a("dcl_maxout 1");
    a("dcl_input v[3][0].xyzw");
    for (int o = 0; o < 3; ++o)
        a("dcl_output o" + std::to_string(o) + ".xyzw");
    a("dcl_temps 1");
    for (int o = 2; o >= 0; --o)
        a("mul o" + std::to_string(o) + ", v[" + std::to_string(o) + "][0], l(" + std::to_string(o + 1) +
          ".0, 2.0, 3.0, 0.5)");
    a("emit");
    a("ret");
    ASSERT_EQ(compileExactCopy(a.end(), &options, table), S_OK);
    ASSERT_EQ(g_seen.hr, S_OK);
    EXPECT_EQ(g_seen.fault, "");
    EXPECT_EQ(raSameResults(g_seen.before, g_seen.after, 3), "");
    expectOwnNumbers(3);
}

// A geometry shader with more outputs than the registers its live inputs
// leave: twelve input slots of three vertices stay live while 25 outputs are
// written, so one output spills. The tail decides where the emits stand.
std::vector<ULONG> spilledOutputShader(const std::vector<std::string> &tail)
{
    Sm4Asm a("gs_4_0");
    a("dcl_inputprimitive triangle");
    a("dcl_outputtopology trianglestrip");
    a("dcl_maxout 4");
    for (int v = 0; v < 12; ++v)
        a("dcl_input v[3][" + std::to_string(v) + "].xyzw");
    for (int o = 0; o < 26; ++o)
        a("dcl_output o" + std::to_string(o) + ".xyzw");
    a("dcl_temps 2");
    for (int o = 1; o < 26; ++o)
        a("mul o" + std::to_string(o) + ", v[" + std::to_string(o % 3) + "][" + std::to_string(o % 12) +
          "], l(" + std::to_string(o) + ".0, 2.0, 3.0, 0.5)");
    // A block boundary keeps the reads of every input behind the outputs' writes.
    a("mov r0, v[0][0]");
    a("lt r1, v[0][0], l(0.0, 0.0, 0.0, 0.0)");
    a("if_nz r1.x");
    a("add r0, r0, l(1.0, 1.0, 1.0, 1.0)");
    a("endif");
    for (int v = 0; v < 3; ++v)
        for (int i = v == 0 ? 1 : 0; i < 12; ++i)
            a("add r0, r0, v[" + std::to_string(v) + "][" + std::to_string(i) + "]");
    a("mov o0, r0");
    for (const std::string &line : tail)
        a(line);
    a("ret");
    return a.end();
}

struct EmitCase {
    const char *name;
    std::vector<std::string> tail;
    ULONG reloads; // loads back into the spilled output's register behind an emit
};

void PrintTo(const EmitCase &c, std::ostream *os)
{
    *os << c.name;
}

class SpilledOutput : public SpillCompile, public ::testing::WithParamInterface<EmitCase>
{
};

// The spilled output's value reaches its register at every emit, the
// register's own value comes back behind each emit that another follows,
// and the output keeps its value in its slot for a later emit.
TEST_P(SpilledOutput, ReachesItsRegisterAtEveryEmit)
{
    const EmitCase &c = GetParam();
    ASSERT_EQ(compileExactCopy(spilledOutputShader(c.tail), &options, table), S_OK);
    ASSERT_EQ(g_seen.hr, S_OK);
    EXPECT_EQ(g_seen.fault, "");
    EXPECT_EQ(raSameResults(g_seen.before, g_seen.after, 7), "");
    expectOwnNumbers(26);
    // The spilled output: its web sits on a staging register, and each emit
    // has the move of it into the output's number in front; the number's own
    // value is loaded back behind the emits that another follows.
    const std::vector<EuInstr> &list = g_seen.after.nodes;
    LONG spilled = -1;
    ULONG emits = 0, reloads = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!scIsEmitClass(list[i].opcode))
            continue;
        ++emits;
        const EuInstr *mv = i > 0 ? &list[i - 1] : nullptr;
        ASSERT_TRUE(mv != nullptr && mv->opcode == EU_FMOV && mv->src[0].kind == EU_KIND_INDEXED &&
                    mv->src[0].reg >= 60 && mv->dst.reg < 60)
            << "emit " << emits;
        EXPECT_TRUE(spilled < 0 || spilled == static_cast<LONG>(mv->dst.reg));
        spilled = static_cast<LONG>(mv->dst.reg);
        reloads += i + 1 < list.size() && list[i + 1].opcode == EU_ITML && list[i + 1].dst.reg == mv->dst.reg;
    }
    EXPECT_GT(emits, 0u);
    EXPECT_EQ(reloads, c.reloads);
}

INSTANTIATE_TEST_SUITE_P(
    Emits, SpilledOutput,
    ::testing::Values(
        EmitCase{"last", {"emit"}, 0}, EmitCase{"twice", {"emit", "emit"}, 1},
        EmitCase{"inputAcross", {"emit", "add r1, v[0][1], v[1][1]", "mov o0, r1", "emit"}, 1},
        EmitCase{"cutLast", {"emit", "emit_then_cut"}, 1},
        EmitCase{
            "inBranch", {"lt r1, v[0][0], l(0.0, 0.0, 0.0, 0.0)", "if_nz r1.x", "emit", "endif", "emit"}, 1}),
    [](const ::testing::TestParamInfo<EmitCase> &i) { return std::string(i.param.name); });

} // namespace
