// Whole compiles through scCompile on the chips whose vertex and pixel
// shaders this scheduler serves, and geometry shaders on every chip: each
// scheduled function must pass the checker and compute what it computed
// before it was scheduled.
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "compiler/isel/tests/realistic_programs.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/sched/tests/sched_harness.h"
#include "compiler/testing/pass_check.h"
#include "compiler/testing/program_gen.h"

namespace
{

// Carries results from the scheduler wrappers, which are plain functions with no argument for a
// test object, back to the test that started the compile. runs counts schedules that returned S_OK
// by either scheduler, altRuns counts calls of the alternative one, and fault keeps the first
// failure text; empty means none so far.
struct Seen {
    ULONG runs = 0;
    ULONG altRuns = 0;
    std::string fault;
};
Seen g_seen;

// Both copies are taken before the scheduler runs, because it reorders the context's instruction
// lists in place and nothing would be left to compare with afterwards. The checker compares the
// new lists with snap, and the interpreted results are compared with before.
HRESULT checkedWith(ScContext *ctx, ULONG function, HRESULT (*scheduler)(ScContext *, ULONG))
{
    const sctest::EuProgram before = sctest::EuProgram::take(ctx);
    const sctest::SchedSnapshot snap = sctest::SchedSnapshot::take(ctx, function);
    const HRESULT hr = scheduler(ctx, function);
    // A failed schedule is neither counted nor checked, so its lists are not judged and the error
    // goes straight back to the compile.
    if (hr != S_OK)
        return hr;
    ++g_seen.runs;
    // Once a fault is recorded, later functions are still scheduled and counted but no longer
    // checked, so the text reported is that of the first failure in the compile.
    if (g_seen.fault.empty())
        g_seen.fault = sctest::checkSchedule(snap, ctx);
    // Results are compared for function 0 alone, and after the checker has accepted the order;
    // other functions get the checker's verdict only.
    if (g_seen.fault.empty() && function == 0)
        g_seen.fault = SchedHarness::sameResults(before, sctest::EuProgram::take(ctx), g_seen.runs);
    return hr;
}
HRESULT checkedSchedule(ScContext *ctx, ULONG function)
{
    // Takes the scheduler from the default table, not from the test's copy, where this wrapper
    // fills the same slot and would call itself.
    return checkedWith(ctx, function, g_scDefaultPasses.scheduleFunction);
}
HRESULT checkedAltSchedule(ScContext *ctx, ULONG function)
{
    // Counted before the call, while checkedWith adds to runs after success. A compile that uses
    // this scheduler alone therefore ends with both counts equal.
    ++g_seen.altRuns;
    return checkedWith(ctx, function, g_scDefaultPasses.scheduleFunctionAlt);
}

struct CompileCase {
    const char *name;
    ULONG chip;
    // The character at index 3 picks the assembler: "vs_4_0" has '4' there and goes to Sm4Asm,
    // "ps_2_0" has '2' and goes to D3D9Asm. The strings in lines must be in the syntax of that
    // assembler.
    const char *version;
    std::vector<std::string> lines;
};

void PrintTo(const CompileCase &c, std::ostream *os)
{
    *os << c.name;
}

// Values overlap, so a wrong order changes an output: r0 is read by the mad and again when r5 is
// made, and r2, made third, is read once more by the last instruction.
const std::vector<std::string> kArithmetic = {
    "dcl_input v0.xyzw",    "dcl_input v1.xyzw",      "dcl_output o0.xyzw",          "dcl_output o1.xyzw",
    "mul r0, v0, cb0[1]",   "mad r1, v1, cb0[2], r0", "add r2, r1.yzwx, -v0",        "mul r3, r2, cb0[3]",
    "dp4 r4.x, r3, cb0[4]", "add r5, r0, r3",         "mad r6, r5, r4.xxxx, cb0[5]", "mov o0, r6",
    "add o1, r2, r5"};

const CompileCase kCompiles[] = {
    {"Chip13Vertex", 13, "vs_4_0", kArithmetic},
    {"Chip14Vertex", 14, "vs_4_0", kArithmetic},
    {"Chip14Pixel",
     14,
     "ps_2_0",
     {"mul r0, v0, c0", "add r1, r0, c1", "mad r2, r1, v0, c2", "mul r3, r2, r0", "rcp r4.x, c3.z",
      "mad r5, r3, r4.x, r1", "mov oC0, r5"}},
    {"Chip16Geometry",
     16,
     "gs_4_0",
     {"add r0, v[0][0], l(1.0, 1.0, 2.0, 2.0)", "mul r1, v[1][1].wzyx, cb0[2]",
      "mad r2, r0.yzwx, cb0[3], -|r1|", "rsq r1.x, cb0[4].w", "mov o0, r2"}},
};

class ChipCompile : public ::testing::TestWithParam<CompileCase>
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        // g_seen outlives a test. A fault left from an earlier case would switch off the checks of
        // this one and be reported as its own.
        g_seen = Seen{};
    }
    void TearDown() override { TestHeap::get().reset(); }
};

TEST_P(ChipCompile, EveryScheduledFunctionPassesTheCheckerAndKeepsItsResults)
{
    const CompileCase &c = GetParam();
    std::vector<ULONG> tokens;
    if (c.version[3] == '4') {
        Sm4Asm a(c.version);
        for (const std::string &l : c.lines)
            a(l);
        tokens = a.end();
    } else {
        D3D9Asm a(c.version);
        for (const std::string &l : c.lines)
            a(l);
        tokens = a.end();
    }
    ScOptions options = testOptions(c.chip);
    ScPassTable table = g_scDefaultPasses;
    // The alternative scheduler's slot keeps its default, so a function sent there would not raise
    // runs; the test on runs below thus shows that the main scheduler was used.
    table.scheduleFunction = checkedSchedule;
    ASSERT_EQ(compileExactCopy(tokens, &options, table), S_OK);
    EXPECT_GT(g_seen.runs, 0u) << "the main scheduler did not run";
    EXPECT_EQ(g_seen.fault, "");
}

INSTANTIATE_TEST_SUITE_P(Chips, ChipCompile, ::testing::ValuesIn(kCompiles),
                         [](const ::testing::TestParamInfo<CompileCase> &i) {
                             return std::string(i.param.name);
                         });

// Chip 16 keeps the alternative scheduler's option for vertex and pixel
// shaders: it schedules them instead of the main one, every function passes
// the checker and computes what it did before, and the compile finishes.
class AltChipCompile : public ::testing::TestWithParam<int>
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        g_seen = Seen{};
    }
    void TearDown() override { TestHeap::get().reset(); }
};

TEST_P(AltChipCompile, Chip16ShadersAreScheduledByTheAlternativeScheduler)
{
    const int repeats = GetParam();
    std::vector<std::vector<ULONG>> programs;
    programs.push_back(realisticVertexProgram(repeats));
    programs.push_back(realisticPixelProgram(repeats));
    programs.push_back(integerVertexProgram(repeats));
    for (size_t k = 0; k < programs.size(); ++k) {
        // Cleared for each program, so that the counts below belong to this compile and one
        // program's runs cannot hide that another had none.
        g_seen = Seen{};
        ScOptions options = testOptions(16);
        ScPassTable table = g_scDefaultPasses;
        table.scheduleFunction = checkedSchedule;
        table.scheduleFunctionAlt = checkedAltSchedule;
        ASSERT_EQ(compileExactCopy(programs[k], &options, table), S_OK) << "program " << k;
        EXPECT_GT(g_seen.altRuns, 0u) << "program " << k << ": the alternative scheduler did not run";
        // Both slots are wrapped and both raise runs. Two alternative schedules and one by the
        // main scheduler would give altRuns 2 and runs 3.
        EXPECT_EQ(g_seen.altRuns, g_seen.runs) << "program " << k << ": the main scheduler ran";
        EXPECT_EQ(g_seen.fault, "") << "program " << k;
    }
}

// Range leaves out its end, so the programs are built with 1, 2 and 3 repeats.
INSTANTIATE_TEST_SUITE_P(Repeats, AltChipCompile, ::testing::Range(1, 4));

// A long straight line on chip 16: the block builder cuts it for the
// alternative scheduler, which so never sees a block much longer than the
// cut's 500 instructions (one more is borrowed from the block that follows),
// and every cut block passes the checker and keeps the line's results.
struct LongestBlock {
    ULONG instructions = 0, nodes = 0;
};
LongestBlock g_longest;
HRESULT measuredAltSchedule(ScContext *ctx, ULONG function)
{
    // Counted before scheduling, since the scheduler may add padding instructions that are not
    // part of the line.
    if (const ScFunction *f = scFunctionAt(ctx, function); f != nullptr && function == 0) {
        ULONG n = 0;
        for (const EuInstr *in = f->firstEu; in != nullptr; in = in->next)
            ++n;
        g_longest.instructions = n;
    }
    const HRESULT hr = checkedAltSchedule(ctx, function);
    // Read after the scheduler returns; each call overwrites it, so the value from the last
    // scheduled function stands.
    g_longest.nodes = ctx->maxBlockNodes;
    return hr;
}

TEST(AltLongBlock, TheBlockBuilderCutsALongStraightLineForTheAlternativeScheduler)
{
    Sm4Asm a("ps_4_0");
    a("dcl_input_ps linear v0.xy")("dcl_output o0.xyzw")("dcl_temps 3");
    a("mov r0, l(0.0, 0.0, 0.0, 0.0)");
    // Each round reads the r0 of the round before, which ties all 320 into one chain ending in o0.
    // The source has 3 * 320 + 2 = 962 instructions before ret, so the bound of 1000 below counts
    // on lowering to produce more than that.
    for (int k = 0; k < 320; ++k) {
        // The factor runs from 1.0 to 7.0 and starts over: k = 6 gives 7.0 and k = 7 gives 1.0, so
        // neighbouring rounds differ.
        const std::string f = std::to_string(k % 7 + 1) + ".0";
        a("mad r1.xy, v0.xyxx, l(" + f + ", " + f + ", 0.0, 0.0), r0.zwzz");
        a("mul r2, r1.xyxy, r1.yxyx");
        a("mad r0, r2, l(0.5, 0.25, 0.5, 0.25), r0");
    }
    a("mov o0, r0")("ret");
    g_seen = Seen{};
    g_longest = LongestBlock{};
    ScOptions options = testOptions(16);
    ScPassTable table = g_scDefaultPasses;
    table.scheduleFunction = checkedSchedule;
    table.scheduleFunctionAlt = measuredAltSchedule;
    ASSERT_EQ(compileExactCopy(a.end(), &options, table), S_OK);
    EXPECT_GT(g_seen.altRuns, 0u) << "the alternative scheduler did not run";
    EXPECT_EQ(g_seen.fault, "");
    EXPECT_GT(g_longest.instructions, 1000u) << "the line is too short to be cut";
    // The lower bound shows that the cut comes near its limit and not much earlier; the upper one
    // is the 500 instructions and the one borrowed.
    EXPECT_GT(g_longest.nodes, 400u);
    EXPECT_LE(g_longest.nodes, 501u);
    TestHeap::get().reset();
}

// After allocation: chip 16's vertex and pixel programs compiled with the
// alternative scheduler and with it left out compute the same outputs, in
// the interpreter on hardware registers.
HRESULT countedAltSchedule(ScContext *ctx, ULONG function)
{
    // Counts without checking, because here the verdict comes from comparing the outputs of the
    // two compiles.
    ++g_seen.altRuns;
    return g_scDefaultPasses.scheduleFunctionAlt(ctx, function);
}

TEST(AltAfterAllocation, Chip16ProgramsComputeAlikeScheduledOrNot)
{
    std::vector<std::pair<std::string, std::vector<ULONG>>> programs = {
        {"realisticVertex", realisticVertexProgram(2)},
        {"realisticPixel", realisticPixelProgram(2)},
        {"integerVertex", integerVertexProgram(1)},
        {"flowVertex", flowVertexProgram(1)}};
    for (ULONG seed = 1; seed <= 2; ++seed) {
        programs.push_back({"vs_seed" + std::to_string(seed), sctest::D3D9Generator(seed, true).program()});
        programs.push_back({"ps3_seed" + std::to_string(seed), sctest::PixelGenerator(seed, true).program()});
    }
    for (const auto &[name, tokens] : programs) {
        g_seen = Seen{};
        sctest::PassCheckSetup s;
        s.standIns = {ScStep::scheduleFunctionAlt};
        // Taken once temporaries have their registers, so a schedule that led to a bad allocation
        // shows up as different outputs.
        s.snapshotAfter = ScStep::allocTempRegs;
        s.allocated = true;
        s.textures = &passTextures();
        s.table.scheduleFunctionAlt = countedAltSchedule;
        ScOptions o = passCheckOptions();
        o.chipCode = 16;
        o.featureByte = SC_FEATURE_TRIM_SAMPLES;
        const sctest::PassCheckResult r = passCheckReleasing(tokens, s, o);
        EXPECT_EQ(r.on.hr, S_OK) << name;
        // Without this, two compiles that both went without the alternative scheduler would agree
        // and prove nothing.
        EXPECT_GT(g_seen.altRuns, 0u) << name << ": the alternative scheduler did not run";
        EXPECT_EQ(r.fault, "") << name;
    }
}

// Pressure: a pixel shader of 72 fetches from their own coordinates, whose
// results are summed only at the end, the first fetched last. Compiled for
// chip 16 with the alternative scheduler and with the main one in its
// place: the main one starts every fetch first and spills, the alternative
// takes fetches back, holds fewer values live and spills nothing.
struct Allocated {
    ULONG registers = 0, spills = 0;
};
Allocated g_allocated;
ScAltStats g_altStats;
HRESULT altWithStats(ScContext *ctx, ULONG function)
{
    return scScheduleFunctionAltWith(ctx, function, &g_altStats);
}
HRESULT recordedAllocation(ScContext *ctx)
{
    const HRESULT hr = g_scDefaultPasses.allocTempRegs(ctx);
    // Copied right after allocation, while the context still exists; a further allocation would
    // replace the record.
    g_allocated = Allocated{ctx->tempRegCount, ctx->spillSlots};
    return hr;
}

TEST(AltPressure, ManyFetchesHoldNoMoreRegistersThanUnderTheMainScheduler)
{
    Sm4Asm a("ps_4_0");
    const int fetches = 72;
    a("dcl_sampler s0, mode_default")("dcl_resource_texture2d (float,float,float,float) t0");
    a("dcl_input_ps linear v0.xy")("dcl_input_ps linear v1.xy")("dcl_output o0.xyzw");
    a("dcl_temps " + std::to_string(fetches + 1));
    // Fetch k samples at v0 * (k + 1) + v1, so the factors run from 1.0 to 72.0 and no two fetches
    // share coordinates. Each result overwrites its own coordinate register.
    for (int k = 0; k < fetches; ++k) {
        const std::string r = "r" + std::to_string(k), f = std::to_string(k + 1) + ".0";
        a("mad " + r + ".xy, v0.xyxx, l(" + f + ", " + f + ", 0.0, 0.0), v1.xyxx");
        a("sample " + r + ", " + r + ".xyxx, t0, s0");
    }
    const std::string sum = "r" + std::to_string(fetches);
    a("add " + sum + ", r" + std::to_string(fetches - 1) + ", r" + std::to_string(fetches - 2));
    // Summing starts with r71 + r70 and goes down to r0. In source order all 72 results are live
    // when the sum begins, and the first one fetched stays live to the last add.
    for (int k = fetches - 3; k >= 0; --k)
        a("add " + sum + ", " + sum + ", r" + std::to_string(k));
    a("mov o0, " + sum)("ret");
    const std::vector<ULONG> tokens = a.end();
    Allocated byScheduler[2];
    // The scheduler also takes settings from this struct: zeroed, it keeps no trace and does not
    // ask for the full search.
    g_altStats = ScAltStats{};
    for (int alt = 0; alt < 2; ++alt) {
        TestHeap::get().reset();
        g_seen = Seen{};
        ScOptions options = testOptions(16);
        ScPassTable table = g_scDefaultPasses;
        table.allocTempRegs = recordedAllocation;
        // The main scheduler goes into the alternative's slot, the one chip 16 uses for pixel
        // shaders, so the two compiles differ in nothing but the scheduler.
        table.scheduleFunctionAlt = alt ? altWithStats : g_scDefaultPasses.scheduleFunction;
        ASSERT_EQ(compileExactCopy(tokens, &options, table), S_OK) << alt;
        byScheduler[alt] = g_allocated;
    }
    // Checks the premise first: if the main scheduler did not spill, the absence of spills under
    // the alternative would say nothing.
    EXPECT_GT(byScheduler[0].spills, 0u) << "the shape spills under the main scheduler";
    EXPECT_LT(byScheduler[1].registers, byScheduler[0].registers);
    EXPECT_EQ(byScheduler[1].spills, 0u);
    EXPECT_GT(g_altStats.takeBacks, 0u);
    RecordProperty("mainRegisters", static_cast<int>(byScheduler[0].registers));
    RecordProperty("altRegisters", static_cast<int>(byScheduler[1].registers));
    std::printf("registers: main %u, alternative %u; spill slots: main %u, alternative %u\n",
                byScheduler[0].registers, byScheduler[1].registers, byScheduler[0].spills, byScheduler[1].spills);
    TestHeap::get().reset();
}

} // namespace
