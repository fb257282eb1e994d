// The def-use tables of compiled programs against the reference: programs
// from the token builders (the realistic ones and random structured ones)
// are compiled up to the build of all four classes, and there every read's
// definitions, the webs, every block's live-out set, the lookups and the
// backward step agree with what the definitions say.
#include "compiler/core/tests/test_client.h"
#include "compiler/dataflow/tests/df_checks.h"
#include "compiler/isel/tests/differential.h"
#include "compiler/isel/tests/realistic_programs.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{

using namespace dfcheck;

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
    scSelectRegClass(ctx, 0);
    return E_FAIL;
}

// What both generators share: the random choices and a list of statements,
// each an IF-ELSE (choice 1) or one of the generator's own forms (choice 0,
// the only one at depth 2, is a write).
template <typename Asm> class StructuredGenerator
{
  protected:
    StructuredGenerator(ULONG seed, const char *version) : rng_(seed), a_(version) {}
    virtual ~StructuredGenerator() = default;
    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    std::string reg() { return "r" + std::to_string(pick(6)); }
    void statements(int depth)
    {
        const int n = 2 + pick(3);
        for (int i = 0; i < n; ++i) {
            const int what = depth >= 2 ? 0 : pick(choices());
            if (what != 1) {
                form(what, depth);
                continue;
            }
            a_(ifHead());
            statements(depth + 1);
            if (pick(2)) {
                a_("else");
                statements(depth + 1);
            }
            a_("endif");
        }
    }
    virtual int choices() const = 0;
    virtual std::string ifHead() = 0;
    virtual void form(int what, int depth) = 0;

    std::mt19937 rng_;
    Asm a_;
};

// Random structured vertex shaders: IFC-ELSE, REP and LOOP with conditional
// and predicated breaks, CALL and CALLNZ of two subroutines (one calling the
// other), predicated writes and partial write masks.
class D3D9Generator : public StructuredGenerator<D3D9Asm>
{
  public:
    // whole: every temporary and p0 written first, so that the program runs.
    explicit D3D9Generator(ULONG seed, bool whole = false)
        : StructuredGenerator(seed, "vs_3_0"), whole_(whole)
    {
    }
    std::vector<ULONG> program()
    {
        a_("defi i0, 3, 0, 1, 0")("defb b0, 1");
        for (int r = 0; r < (whole_ ? 6 : 4); ++r)
            a_("mov r" + std::to_string(r) + ", v" + std::to_string(r % 2));
        if (whole_)
            a_("setp_gt p0, v0, v1");
        statements(0);
        a_("mov o0, " + reg())("mov o1, " + reg())("ret");
        a_("label l0");
        write();
        a_("ret")("label l1");
        write();
        a_("call l0")("ret");
        return a_.end();
    }

  private:
    bool whole_;
    std::string source() { return pick(4) == 0 ? "v" + std::to_string(pick(2)) : reg(); }
    void write()
    {
        static const char *masks[] = {"", ".x", ".xy", ".yzw", ".w"};
        static const char *ops[] = {"add", "mul", "max"};
        const std::string pred = pick(5) == 0 ? "(p0.x) " : "";
        a_(pred + ops[pick(3)] + " " + reg() + masks[pick(5)] + ", " + source() + ", " + source());
    }
    int choices() const override { return 7; }
    std::string ifHead() override { return "ifc_gt " + reg() + ".x, c0.x"; }
    void form(int what, int depth) override
    {
        if (what == 2) {
            const bool rep = pick(2) != 0;
            a_(rep ? "rep i0" : "loop aL, i0");
            statements(depth + 1);
            a_(pick(2) ? "breakc_lt " + reg() + ".y, c1.y" : "(p0.x) break");
            statements(depth + 1);
            a_(rep ? "endrep" : "endloop");
        } else if (what == 3) {
            a_(pick(2) ? "call l0" : "call l1");
        } else if (what == 4) {
            a_("callnz l1, b0");
        } else if (what == 5) {
            a_("setp_gt p0, " + reg() + ", c2");
        } else {
            write();
        }
    }
};

// Random structured geometry shaders: IF-ELSE and LOOP with a conditional
// break, writes under partial masks with swizzled sources, reads of the
// inputs per vertex and EMIT of both outputs on every path.
class GeometryGenerator : public StructuredGenerator<Sm4Asm>
{
  public:
    explicit GeometryGenerator(ULONG seed) : StructuredGenerator(seed, "gs_4_0") {}
    std::vector<ULONG> program()
    {
        a_("dcl_inputprimitive triangle")("dcl_outputtopology trianglestrip")("dcl_maxout 16");
        a_("dcl_input v[3][0].xyzw")("dcl_input v[3][1].xyzw")("dcl_output o0.xyzw")("dcl_output o1.xyzw");
        a_("dcl_temps 6");
        for (int r = 0; r < 4; ++r)
            a_("mov r" + std::to_string(r) + ", v[" + std::to_string(r % 3) + "][" + std::to_string(r % 2) +
               "]");
        statements(0);
        emit();
        a_("ret");
        return a_.end();
    }

  private:
    std::string source()
    {
        static const char *swizzles[] = {"", ".yzwx", ".xxxx", ".wzyx", ".xyxy"};
        if (pick(4) == 0)
            return "v[" + std::to_string(pick(3)) + "][" + std::to_string(pick(2)) + "]";
        return reg() + swizzles[pick(5)];
    }
    void emit() { a_("mov o0, " + reg())("mov o1, " + source())("emit"); }
    int choices() const override { return 6; }
    std::string ifHead() override { return "if_nz " + reg() + ".x"; }
    void form(int what, int depth) override
    {
        static const char *masks[] = {"", ".x", ".xy", ".zw", ".yzw"};
        static const char *ops[] = {"add", "mul", "max"};
        if (what == 2) {
            a_("loop");
            statements(depth + 1);
            a_("breakc_nz " + reg() + ".y");
            statements(depth + 1);
            a_("endloop");
        } else if (what == 3) {
            emit();
        } else {
            a_(std::string(ops[pick(3)]) + " " + reg() + masks[pick(5)] + ", " + source() + ", " + source());
        }
    }
};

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

TEST_P(CompiledPrograms, TablesAgreeWithTheReferenceAtTheBuildOfAllClasses)
{
    ScOptions options = testOptions();
    // The flow programs define integer and boolean constants.
    options.vsIntConstCount = options.psIntConstCount = 16;
    options.vsBoolConstCount = options.psBoolConstCount = 16;
    ScPassTable table = frontEndPasses();
    table.buildDefUseAllClasses = checkedBuild;
    EXPECT_EQ(compileExactCopy(GetParam().tokens, &options, table), E_FAIL);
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

INSTANTIATE_TEST_SUITE_P(Programs, CompiledPrograms, ::testing::ValuesIn(compiledCases()),
                         [](const ::testing::TestParamInfo<CompiledCase> &i) { return i.param.name; });

} // namespace
