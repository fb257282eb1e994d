// Component-run merging on one block: which instructions join a run, and
// that the merged list computes what the separate instructions did.
#include "compiler/core/passes.h"
#include "compiler/middle/tests/middle_harness.h"

#include <string>
#include <vector>

namespace
{

// One instruction of a case: dst = op(src0, src1) on general registers,
// an immediate source 1 when imm1 is set.
struct RunStep {
    ULONG op;
    ULONG dst; // temporary register * 4 + component
    ULONG s0, s1;
    ULONG saturate = 0;
    bool imm1 = false;
};

struct RunCase {
    const char *name;
    std::vector<RunStep> steps;
    std::vector<LONG> runs; // per step: its run count after the merge, -1 when merged away
};

void PrintTo(const RunCase &c, std::ostream *os)
{
    *os << c.name;
}

class Runs : public ::testing::TestWithParam<RunCase>, public MiddleHarness
{
  protected:
    void TearDown() override { close(); }
};

// Sources: 0x100 + c is input 0's component c, anything else a temporary.
constexpr ULONG I = 0x100;
constexpr ULONG T1 = 4, T2 = 8;

TEST_P(Runs, MergeOnlyWhatStepsAlike)
{
    const RunCase &c = GetParam();
    open(RA_VERTEX_30, 1, 16, 4000000);
    const LONG b = straight();
    auto reg = [&](ULONG r) { return r >= I ? in(0, r - I) : r; };
    for (ULONG k = 0; k < 4; ++k) {
        mov(b, T1 + k, in(0, k));
        mov(b, T2 + k, in(0, k));
    }
    std::vector<EuInstr *> steps;
    for (const RunStep &s : c.steps) {
        EuInstr *n = add(0, b, s.dst, reg(s.s0), reg(s.s1));
        n->opcode = s.op;
        n->dst.resultModifier = s.saturate;
        if (s.imm1) {
            n->src[1].kind = EU_KIND_IMMEDIATE;
            n->src[1].reg = s.s1;
        }
        steps.push_back(n);
    }
    for (ULONG k = 0; k < 4; ++k)
        add(0, b, out(0, k), T1 + k, T2 + k)->opcode = EU_FMUL;
    finish(b);
    before = sctest::EuProgram::take(ctx.get());
    ASSERT_EQ(scMergeComponentRuns(ctx.get(), 0), S_OK);
    std::vector<LONG> runs;
    for (EuInstr *s : steps) {
        bool listed = false;
        for (const EuInstr *in = ctx->work->functions[0].firstEu; in != nullptr; in = in->next)
            listed = listed || in == s;
        runs.push_back(listed ? static_cast<LONG>(s->runCount) : -1);
    }
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(runsAlike(), "");
    ScValidation v;
    EXPECT_EQ(scValidate(ctx.get(), &v), S_OK) << v.message;
}

constexpr ULONG ADD = EU_FADD, MUL = EU_FMUL;
std::vector<RunStep> fourAdds(ULONG dst, ULONG first = 0)
{
    std::vector<RunStep> s;
    for (ULONG k = first; k < 4; ++k)
        s.push_back({ADD, dst + k, I + k, I + k});
    return s;
}
std::vector<RunStep> operator+(std::vector<RunStep> a, const std::vector<RunStep> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Merge, Runs,
    ::testing::Values(RunCase{"FourMerge", fourAdds(T1), {3, -1, -1, -1}},
                      RunCase{"AFifthStartsAnew", fourAdds(T1) + fourAdds(T2, 2), {3, -1, -1, -1, 1, -1}},
                      RunCase{"ResultModifiersDiffer",
                              {{ADD, T1, I, I, 1}, {ADD, T1 + 1, I + 1, I + 1}, {ADD, T1 + 2, I + 2, I + 2}},
                              {0, 1, -1}},
                      RunCase{"OpcodesDiffer", {{ADD, T1, I, I}, {MUL, T1 + 1, I + 1, I + 1}}, {0, 0}},
                      RunCase{
                          "ComponentsNotConsecutive", {{ADD, T1, I, I}, {ADD, T1 + 2, I + 2, I + 2}}, {0, 0}},
                      RunCase{"SourceNotConsecutive", {{ADD, T1, I, I}, {ADD, T1 + 1, I + 1, I + 2}}, {0, 0}},
                      // The second step would read what the first step wrote.
                      RunCase{"ADependentStep", {{ADD, T1, I, I}, {ADD, T1 + 1, T1, I + 1}}, {0, 0}},
                      RunCase{"ADependentLaterStep",
                              {{ADD, T1, I, I}, {ADD, T1 + 1, I + 1, I + 1}, {ADD, T1 + 2, I + 2, T1 + 1}},
                              {1, -1, 0}},
                      // An immediate is read unchanged by every step of a run.
                      RunCase{"ImmediatesStayApart",
                              {{ADD, T1, I, 0x40, 0, true}, {ADD, T1 + 1, I + 1, 0x41, 0, true}},
                              {0, 0}}),
    [](const ::testing::TestParamInfo<RunCase> &i) { return std::string(i.param.name); });

} // namespace
