// Branch clean-up, forced on (every compile masks its gate off): a branch
// over a single jump becomes one inverted branch, a branch to the next
// instruction goes, and the block records stay valid after the step (the
// lists check runs after every step); each compile computes what it did.
#include "compiler/core/passes.h"
#include "compiler/core/tests/test_client.h"
#include "compiler/middle/tests/middle_harness.h"
#include "compiler/testing/d3d9_asm.h"
#include "compiler/isel/tests/realistic_programs.h"
#include "compiler/testing/pass_check.h"
#include "compiler/testing/program_gen.h"

#include <string>
#include <vector>

namespace
{

HRESULT parseWithBranchCleanUp(ScContext *ctx)
{
    ctx->options->optL |= SC_OPT_L_OPTIMIZE_BRANCHES;
    return scParseD3D9Tokens(ctx);
}
HRESULT parseSm4WithBranchCleanUp(ScContext *ctx)
{
    ctx->options->optL |= SC_OPT_L_OPTIMIZE_BRANCHES;
    return scParseSM4Tokens(ctx);
}

sctest::PassCheckSetup forcedSetup()
{
    sctest::PassCheckSetup s;
    s.table = g_scDefaultPasses;
    s.table.parseD3D9 = parseWithBranchCleanUp;
    s.table.parseSm4 = parseSm4WithBranchCleanUp;
    s.standIns = {ScStep::optimizeBranches};
    s.snapshotAfter = ScStep::optimizeBranches;
    s.textures = &passTextures();
    return s;
}

struct BranchCase {
    const char *name;
    std::vector<std::string> lines;
    LONG fewerBranches; // flow instructions the clean-up takes out
};
void PrintTo(const BranchCase &c, std::ostream *os)
{
    *os << c.name;
}

ULONG flowCount(const sctest::EuProgram &p)
{
    ULONG n = 0;
    for (const EuInstr &in : p.nodes)
        n += (in.opcode & EU_OP_FLOW) != 0 && in.opcode != EU_JUMP;
    return n;
}

class BranchCleanUp : public ::testing::TestWithParam<BranchCase>
{
};

TEST_P(BranchCleanUp, BranchesGoAndTheResultsStay)
{
    const BranchCase &c = GetParam();
    D3D9Asm a("vs_3_0");
    a("dcl 0, v0")("dcl 0x50000, v1")("mov r0, v0");
    for (const std::string &line : c.lines)
        a(line);
    a("mov oPos, r0");
    const sctest::PassCheckResult r = passCheckReleasing(a.end(), forcedSetup(), passCheckOptions());
    ASSERT_EQ(r.on.hr, S_OK);
    EXPECT_EQ(r.fault, "");
    EXPECT_EQ(static_cast<LONG>(flowCount(r.off.program)) - static_cast<LONG>(flowCount(r.on.program)),
              c.fewerBranches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BranchCleanUp,
    ::testing::Values(
        // The IF arm is empty: its branch to the ELSE arm and the jump over
        // it make one inverted branch past the ELSE arm.
        BranchCase{"BranchOverASingleJump", {"ifc_gt v0.x, v1.x", "else", "add r0, r0, v1", "endif"}, 1},
        BranchCase{"BranchToTheNextInstruction", {"ifc_gt v0.x, v1.x", "endif", "add r0, r0, v1"}, 1},
        BranchCase{"AFullIfElseStays", {"ifc_lt v0.y, v1.y", "mul r0, r0, v1", "else", "add r0, r0, v1", "endif"},
                   0}),
    [](const auto &row) { return std::string(row.param.name); });

// The generators' and the realistic programs' flow, with the clean-up
// forced, to the end of the compile: the same results, and the lists valid
// after every step that follows.
TEST(BranchCleanUpPrograms, ProgramsKeepTheirResults)
{
    std::vector<std::vector<ULONG>> programs = {flowVertexProgram(1), realisticVertexProgram(1),
                                                realisticPixelProgram(1)};
    for (ULONG seed = 1; seed <= 3; ++seed) {
        programs.push_back(sctest::D3D9Generator(seed, true).program());
        programs.push_back(sctest::PixelGenerator(seed, true).program());
        programs.push_back(sctest::Sm4Generator(seed, false).program());
    }
    for (size_t i = 0; i < programs.size(); ++i) {
        sctest::PassCheckSetup s = forcedSetup();
        s.snapshotAfter = ScStep::allocTempRegs;
        s.allocated = true;
        const sctest::PassCheckResult r = passCheckReleasing(programs[i], s, passCheckOptions());
        EXPECT_EQ(r.on.hr, S_OK) << i;
        EXPECT_EQ(r.fault, "") << i;
    }
}

} // namespace
