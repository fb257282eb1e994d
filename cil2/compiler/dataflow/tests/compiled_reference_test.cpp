// The def-use tables of compiled programs against the reference: programs
// from the token builders (the realistic ones and random structured ones)
// are compiled up to the build of all four classes, and there every read's
// definitions, the webs, every block's live-out set, the lookups and the
// backward step agree with what the definitions say.
#include "compiler/core/tests/test_client.h"
#include "compiler/dataflow/tests/df_checks.h"
#include "compiler/isel/tests/differential.h"
#include "compiler/isel/tests/realistic_programs.h"
#include "compiler/testing/program_gen.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{

using namespace dfcheck;
using sctest::D3D9Generator;
using sctest::GeometryGenerator;

ULONG g_checked = 0;

// The build of all classes, then the checks; the compile stops there (the
// checks number the webs and the backward step rewrites write masks).
HRESULT checkedBuild(ScContext *ctx)
{
    HRESULT hr = g_scDefaultPasses.buildDefUseAllClasses(ctx);
    if (hr != S_OK)
        return hr;
    ++g_checked;
    expectTablesMatch(ctx, 0, true);
    expectTablesMatch(ctx, 1, false);
    expectWebFirstInBlockMatches(ctx, 0);
    expectLookupsMatchWithIndex(ctx, 0);
    expectLookupsMatchWithIndex(ctx, 1);
    expectBackwardStepsMatch(ctx);
    return E_FAIL;
}

struct CompiledCase {
    std::string name;
    std::vector<ULONG> tokens;
};
void PrintTo(const CompiledCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<CompiledCase> compiledCases()
{
    std::vector<CompiledCase> v = {{"realisticPixel", realisticPixelProgram(1)},
                                   {"realisticVertex", realisticVertexProgram(1)},
                                   {"flowVertex", flowVertexProgram(1)}};
    // Two runs read r1.xy: the first r1.x and the second's are different
    // definitions, tied only by the one of r1.y both read.
    v.push_back({"tiedRuns", D3D9Asm("vs_3_0")("mov r1, v0")("add r2.xy, r1, c0")("mov r1.x, v1.x")(
                                 "add r3.xy, r1, c1")("mov o0, r2")("mov o1, r3")("ret")
                                 .end()});
    for (ULONG seed = 1; seed <= 6; ++seed) {
        v.push_back({"vs_seed" + std::to_string(seed), D3D9Generator(seed).program()});
        v.push_back({"gs_seed" + std::to_string(seed), GeometryGenerator(seed).program()});
    }
    return v;
}

class CompiledPrograms : public ::testing::TestWithParam<CompiledCase>
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        g_checked = 0;
    }
    void TearDown() override { TestHeap::get().reset(); }
};

// A compile of the case through the table, whose check stops it (E_FAIL).
void expectStopped(const std::vector<ULONG> &tokens, const ScPassTable &table)
{
    ScOptions options = testOptions();
    // The flow programs define integer and boolean constants.
    options.vsIntConstCount = options.psIntConstCount = 16;
    options.vsBoolConstCount = options.psBoolConstCount = 16;
    EXPECT_EQ(compileExactCopy(tokens, &options, table), E_FAIL);
}

TEST_P(CompiledPrograms, TablesAgreeWithTheReferenceAtTheBuildOfAllClasses)
{
    ScPassTable table = frontEndPasses();
    table.buildDefUseAllClasses = checkedBuild;
    expectStopped(GetParam().tokens, table);
    EXPECT_EQ(g_checked, 1u) << "the compile did not reach the build";
}

// The webs above join definitions that component runs tie; the runs the
// merge made must compute what the program says. The lists as the merge
// leaves them run against the IL on random inputs.
TEST(MergedRuns, ComputeWhatTheProgramSays)
{
    static ULONG runs = 0;
    runs = 0;
    CompareSetup setup;
    setup.constCount = 3;
    setup.passes = [](ScPassTable &t) {
        t.mergeComponentRuns = [](ScContext *ctx, ULONG function) {
            const HRESULT hr = g_scDefaultPasses.mergeComponentRuns(ctx, function);
            capturing()->eu = sctest::EuProgram::take(ctx);
            for (const EuInstr &n : capturing()->eu.nodes)
                runs += n.runCount != 0;
            return hr;
        };
    };
    std::vector<Input> inputs;
    for (ULONG i = 0; i < 2; ++i)
        inputs.push_back(Input{IL_REG_INPUT, i, i, 0, -1, 0});
    std::vector<Output> outputs;
    for (ULONG o = 0; o < 2; ++o)
        outputs.push_back(Output{IL_REG_TEXCRDOUT, o, o, -1, 0});
    // Sources that do not step with the destination (replicated and
    // crossed swizzles) keep their instructions apart.
    compareOnRandomInputs(D3D9Asm("vs_3_0")("mov r1, v0")("add r2.xy, r1.x, c0")("mul r2.zw, r1.yyxx, c1")(
                              "mul r3, r1.wzyx, c2")("mov o0, r2")("mov o1, r3")("ret")
                              .end(),
                          inputs, outputs, setup);
    TestHeap::get().reset();
    // (Seed 6 grows past the float range in its loops.)
    for (ULONG seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE("vs_seed" + std::to_string(seed));
        setup.seed = seed;
        compareOnRandomInputs(D3D9Generator(seed, true).program(), inputs, outputs, setup);
        TestHeap::get().reset();
    }
    EXPECT_GT(runs, 0u) << "no run was merged";
}

// Everything a class's tables say, one line a record: the set's counts,
// bucket and group heads, every definition, use and web, and per
// instruction the operand links and the flags the build sets. (A
// definition's live mask is the state a walk left; every walk sets it
// afresh.)
std::vector<std::string> tableLines(ScContext *ctx, LONG cls)
{
    const ScClassScope on(ctx, static_cast<ULONG>(cls));
    const ScDefUseSet *s = scCurrentSet(ctx);
    std::vector<std::string> v;
    auto line = [&](std::string head, std::initializer_list<long long> fields) {
        for (long long f : fields)
            head += " " + std::to_string(f);
        v.push_back(head);
    };
    auto ptr = [](const void *p) { return static_cast<long long>(reinterpret_cast<ULONG_PTR>(p)); };
    line("set", {s->defCount, s->useCount, s->webCount, s->groupedWebs, s->ioWebs, ctx->work->groupIds[cls]});
    for (ULONG b = 0; b < SC_DEFUSE_BUCKETS; ++b)
        line("bucket " + std::to_string(b), {s->buckets[b], s->bucketTails[b]});
    for (ULONG g = 0; g < s->groupCapacity; ++g)
        if (s->groupHeads[g] >= 0)
            line("group " + std::to_string(g), {s->groupHeads[g]});
    const ScDef *defs = static_cast<const ScDef *>(s->defs.storage);
    for (ULONG d = 0; d < s->defCount; ++d) {
        const ScDef &x = defs[d];
        line("def " + std::to_string(d),
             {x.reg, x.writeMask, x.comp, x.defFlags, x.file, ptr(x.instr), x.web, x.nextInBucket, x.nextOfWeb,
              x.firstUse, x.writeKind, x.lastUse, x.nextInGroup, x.defFlags2, ptr(x.overrides)});
    }
    const ScUse *uses = static_cast<const ScUse *>(s->uses.storage);
    for (ULONG u = 0; u < s->useCount; ++u) {
        const ScUse &x = uses[u];
        line("use " + std::to_string(u), {ptr(x.instr), x.nextOfDef, x.nextOfWeb, x.slot, x.comp});
    }
    const ScWeb *webs = static_cast<const ScWeb *>(s->webs.storage);
    for (ULONG w = 0; w < s->webCount; ++w) {
        const ScWeb &x = webs[w];
        line("web " + std::to_string(w), {x.firstDef, x.lastDef, x.defCount, x.firstUse, x.node, x.special,
                                          x.compMask, x.component, x.color, x.copy});
    }
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        for (const EuInstr *in = ctx->work->functions[f].firstEu; in != nullptr; in = in->next) {
            std::string head = "instr " + std::to_string(ptr(in));
            line(head, {in->opcode, in->flags, in->flags2, in->dst.reg});
            for (const EuSource &src : in->src)
                line(head + " source", {src.kind, src.reg, src.defLink[0], src.defLink[1], src.defLink[2],
                                        src.defLink[3], src.useLink[0], src.useLink[1], src.useLink[2],
                                        src.useLink[3]});
        }
    return v;
}

ULONG g_keptTables = 0;

// Renaming that reports its class-0 tables true: they say what a fresh
// build of the renamed code says, line for line. The compile stops there.
HRESULT renameThenRebuild(ScContext *ctx)
{
    const HRESULT hr = g_scDefaultPasses.renameWebs(ctx);
    if (hr != S_FALSE)
        return hr;
    ++g_keptTables;
    const std::vector<std::string> kept = tableLines(ctx, 0);
    EXPECT_EQ(scResetDefUseOf(ctx, 0), S_OK);
    EXPECT_EQ(scBuildDefUse(ctx, 0), S_OK);
    const std::vector<std::string> fresh = tableLines(ctx, 0);
    EXPECT_EQ(kept.size(), fresh.size());
    for (size_t i = 0; i < kept.size() && i < fresh.size(); ++i)
        if (kept[i] != fresh[i]) {
            ADD_FAILURE() << "kept: " << kept[i] << "\nfresh: " << fresh[i];
            break;
        }
    return E_FAIL;
}

// Runs, predicates and whole registers, each renamed.
std::vector<CompiledCase> renamedCases()
{
    std::vector<CompiledCase> v = compiledCases();
    v.push_back({"fetchRuns", D3D9Asm("ps_2_0")("dcl 0, t0")("dcl 0, t1")("dcl 0x10000000, s0")(
                                  "texld r0, t0, s0")("mul r1, r0, t1")("texld r0, t1, s0")("add r1, r1, r0")(
                                  "mov oC0, r1")
                                  .end()});
    v.push_back({"predicates", D3D9Asm("vs_3_0")("mov r0, v1")("setp_gt p0, v0, v1")("(p0) add r0, r0, v0")(
                                   "setp_lt p0, v0, c0")("(p0) mul r0, r0, c1")("mov o0, r0")
                                   .end()});
    return v;
}

class RenamedPrograms : public CompiledPrograms
{
};

TEST_P(RenamedPrograms, KeptTablesEqualAFreshBuild)
{
    g_keptTables = 0;
    ScPassTable table = frontEndPasses();
    table.renameWebs = renameThenRebuild;
    expectStopped(GetParam().tokens, table);
    EXPECT_EQ(g_keptTables, 1u) << "renaming did not keep its tables";
}

INSTANTIATE_TEST_SUITE_P(Programs, RenamedPrograms, ::testing::ValuesIn(renamedCases()),
                         [](const ::testing::TestParamInfo<CompiledCase> &i) { return i.param.name; });

INSTANTIATE_TEST_SUITE_P(Programs, CompiledPrograms, ::testing::ValuesIn(compiledCases()),
                         [](const ::testing::TestParamInfo<CompiledCase> &i) { return i.param.name; });

} // namespace
