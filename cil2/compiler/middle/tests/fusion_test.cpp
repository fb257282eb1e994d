// The fusions over the EU lists: which words go, and that the program still
// computes the same bit for bit (the pass check with the pass stood in for).
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/sm4_asm.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/testing/pass_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct FuSeen {
    ULONG sel = 0, icmp = 0;
};

FuSeen &fuSeen()
{
    static FuSeen s;
    return s;
}

// SEL and ICMP words after the compare fusion (or where it would run).
FuSeen fuCount(const std::vector<ULONG> &tokens, bool fuse)
{
    ScPassTable t = g_scDefaultPasses;
    t.fuseCompareMovc = [](ScContext *ctx) {
        g_scDefaultPasses.fuseCompareMovc(ctx);
        fuSeen() = {};
        for (const EuInstr *in = ctx->work->functions[0].firstEu; in != nullptr; in = in->next) {
            fuSeen().sel += in->opcode == EU_SEL;
            fuSeen().icmp += in->opcode == EU_ICMP;
        }
    };
    if (!fuse)
        t.fuseCompareMovc = [](ScContext *ctx) {
            fuSeen() = {};
            for (const EuInstr *in = ctx->work->functions[0].firstEu; in != nullptr; in = in->next) {
                fuSeen().sel += in->opcode == EU_SEL;
                fuSeen().icmp += in->opcode == EU_ICMP;
            }
        };
    ScOptions o = passCheckOptions();
    EXPECT_EQ(compileExactCopy(tokens, &o, t), S_OK);
    return fuSeen();
}

std::string fuPassCheck(const std::vector<ULONG> &tokens)
{
    TestHeap::get().reset();
    sctest::PassCheckSetup s;
    s.standIns = {ScStep::fuseCompareMovc};
    const sctest::PassCheckResult r = passCheckReleasing(tokens, s, passCheckOptions());
    if (r.on.hr != S_OK || r.off.hr != S_OK)
        return "compile failed";
    return r.fault;
}

std::vector<ULONG> fuPs4(const std::vector<std::string> &body)
{
    Sm4Asm a("ps_4_0");
    for (const char *l : {"dcl_input_ps linear v0.xyzw", "dcl_output o0.xyzw", "dcl_output o1.xyzw", "dcl_temps 4"})
        a(l);
    for (const std::string &l : body)
        a(l);
    a("ret");
    return a.end();
}

struct FuCase {
    const char *name;
    std::vector<ULONG> tokens;
    bool fused;
    ULONG icmps; // the MOVC's
};

void PrintTo(const FuCase &c, std::ostream *os)
{
    *os << c.name;
}

class CompareMovc : public ::testing::TestWithParam<FuCase>
{
};

TEST_P(CompareMovc, FusesOnlyWhereNothingElseReads)
{
    const FuSeen before = fuCount(GetParam().tokens, false), after = fuCount(GetParam().tokens, true);
    ASSERT_GT(before.icmp, 0u);
    // Fused: the comparison's SEL and every ICMP of the MOVC go.
    EXPECT_EQ(after.sel, GetParam().fused ? before.sel - 1 : before.sel);
    EXPECT_EQ(after.icmp, GetParam().fused ? before.icmp - GetParam().icmps : before.icmp);
    EXPECT_EQ(fuPassCheck(GetParam().tokens), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareMovc,
    ::testing::Values(
        // The comparison's SEL and the MOVC's four ICMPs go.
        FuCase{"fused", fuPs4({"lt r0.x, v0.x, v0.y", "movc o0, r0.xxxx, v0, l(1.0, 2.0, 3.0, 4.0)", "mov o1, v0"}), true,
               4},
        FuCase{"readLaterKeeps",
               fuPs4({"lt r0.x, v0.x, v0.y", "movc o0, r0.xxxx, v0, l(1.0, 2.0, 3.0, 4.0)", "mov o1, r0.xxxx"}), false,
               4},
        // Two components compare into two predicates: the MOVC tests one.
        FuCase{"twoComponentsKeep",
               fuPs4({"lt r0.xy, v0.xyxx, v0.zwzz", "movc o0, r0.xyxy, v0, l(1.0, 2.0, 3.0, 4.0)", "mov o1, v0"}), false,
               4},
        // Read earlier in the loop, on the next iteration.
        FuCase{"loopReadKeeps",
               fuPs4({"mov r0.x, l(0)", "mov r1, v0", "mov r2.x, l(0)", "loop", "iadd r2.x, r2.x, l(1)",
                      "uge r3.x, r2.x, l(3)", "breakc_nz r3.x", "movc r1, r0.xxxx, r1, v0.yzwx",
                      "lt r0.x, r1.x, r1.y", "movc o0, r0.xxxx, v0, r1", "endloop", "mov o1, r1"}),
               false, 4}),
    [](const ::testing::TestParamInfo<FuCase> &i) { return std::string(i.param.name); });

} // namespace
