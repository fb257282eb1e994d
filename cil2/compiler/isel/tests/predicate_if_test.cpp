// The lowering of predicated IF blocks: the IL it leaves (guard writes,
// guarded instructions, NOPs), programs with predicated IFs run against the
// reference, and nestings deeper than the lowering takes refused.
#include "compiler/isel/tests/differential.h"

#include <gtest/gtest.h>

namespace
{

class PredicatedIf : public ::testing::Test
{
  protected:
    void SetUp() override { TestHeap::get().reset(); }
    void TearDown() override
    {
        beforeSelection() = nullptr;
        TestHeap::get().reset();
    }
};

std::vector<IlInstr> &lowered()
{
    static std::vector<IlInstr> v;
    return v;
}

TEST_F(PredicatedIf, BecomesAGuardWriteAndGuardedInstructions)
{
    beforeSelection() = [](ScContext *ctx) {
        lowered().clear();
        for (IlInstr *n = ctx->ilHead; n != nullptr; n = n->next)
            lowered().push_back(*n);
    };
    ScOptions options = testOptions();
    D3D9Asm a("ps_3_0");
    for (const char *l :
         {"setp_gt p0, v0, c0", "if p0.x", "mov r0, c1", "else", "mov r0, c2", "endif", "mov oC0, r0"})
        a(l);
    Captured c = compileCapture(a.end(), &options);
    ASSERT_EQ(c.hr, S_OK) << c.lists;
    std::vector<IlInstr> il;
    for (const IlInstr &n : lowered())
        if (n.opcode != IL_OP_DCL)
            il.push_back(n);
    ASSERT_EQ(il.size(), 7u);
    // The IF: a move of p0.x into the guard.
    EXPECT_EQ(il[1].opcode, static_cast<ULONG>(IL_OP_MOV));
    EXPECT_EQ(il[1].dst[0].type, static_cast<ULONG>(IL_REG_PREDICATE));
    EXPECT_EQ(il[1].dst[0].reg, 0x4004u);
    EXPECT_EQ(il[1].dst[0].writeMask, 1u);
    EXPECT_EQ(il[1].src[0].type, static_cast<ULONG>(IL_REG_PREDICATE));
    struct Expect {
        size_t index;
        ULONG opcode, predFlags;
    };
    for (const Expect &e : {Expect{2, IL_OP_MOV, IL_PRED_ON}, Expect{3, IL_OP_NOP, 0},
                            Expect{4, IL_OP_MOV, IL_PRED_ON | IL_PRED_NEGATE}, Expect{5, IL_OP_NOP, 0},
                            Expect{6, IL_OP_MOV, 0}}) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(il[e.index].opcode, e.opcode);
        EXPECT_EQ(il[e.index].pred.flags, e.predFlags);
        if (e.predFlags != 0) {
            EXPECT_EQ(il[e.index].pred.reg, 0x4004u);
        }
    }
}

TEST_F(PredicatedIf, NestingDeeperThanFourIsRefused)
{
    ScOptions options = testOptions();
    for (int levels : {4, 5}) {
        SCOPED_TRACE(levels);
        D3D9Asm a("vs_3_0");
        a("setp_gt p0, v0, c0");
        for (int i = 0; i < levels; ++i)
            a("if p0.x");
        a("mov r0, v1");
        for (int i = 0; i < levels; ++i)
            a("endif");
        a("mov o0, r0");
        EXPECT_EQ(compileCapture(a.end(), &options).hr, levels == 4 ? S_OK : E_INVALIDARG);
    }
}

struct PredicatedIfCase {
    const char *name;
    const char *version;
    std::vector<std::string> lines;
};

void PrintTo(const PredicatedIfCase &c, std::ostream *os)
{
    *os << c.name;
}

class PredicatedIfProgram : public PredicatedIf, public ::testing::WithParamInterface<PredicatedIfCase>
{
};

TEST_P(PredicatedIfProgram, ComputesTheReferenceResult)
{
    const PredicatedIfCase &k = GetParam();
    const bool pixel = k.version[0] == 'p';
    D3D9Asm a(k.version);
    a("mov r0, v2")("mov r1, v1");
    for (const std::string &l : k.lines)
        a(l);
    a(pixel ? "mov oC0, r0" : "mov o0, r0");
    std::vector<Input> inputs;
    for (ULONG i = 0; i < 3; ++i)
        inputs.push_back(Input{IL_REG_INPUT, i, i, 0, -1, 0});
    const Output out =
        pixel ? Output{IL_REG_COLOROUT, 0, 0, SC_USAGE_COLOR, 0} : Output{IL_REG_TEXCRDOUT, 0, 0, -1, 0};
    CompareSetup setup;
    setup.tolerance = &kArithmetic;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        setup.seed = seed * 31u;
        compareOnRandomInputs(a.end(), inputs, {out}, setup);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PredicatedIfProgram,
    ::testing::Values(
        PredicatedIfCase{
            "if_else",
            "ps_3_0",
            {"setp_gt p0, v0, v1", "if p0.x", "mul r0, v0, v1", "else", "add r0, v0, v1", "endif"}},
        PredicatedIfCase{
            "if_not", "vs_3_0", {"setp_le p0, v0, c1", "if !p0.y", "mad r0, v0, c2, v1", "endif"}},
        PredicatedIfCase{"nested_with_else",
                         "vs_3_0",
                         {"setp_gt p0, v0, v1", "if p0.x", "mul r0, v0, v1", "if !p0.y", "add r0, r0, v2",
                          "else", "mad r0, r0, v1, v2", "endif", "else", "mov r0, c3", "endif"}},
        PredicatedIfCase{
            "predicated_inside",
            "ps_3_0",
            {"setp_lt p0, v1, c0", "if p0.z", "(p0.x) mov r0, v1", "(!p0.w) add r0.xy, r0, c2", "endif"}},
        PredicatedIfCase{"three_deep",
                         "vs_3_0",
                         {"setp_gt p0, v0, c0", "if p0.x", "if p0.y", "if !p0.z", "mul r0, v1, c1", "else",
                          "add r0, v1, c1", "endif", "endif", "endif"}}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
