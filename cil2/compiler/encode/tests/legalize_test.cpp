// Operand legalisation on hand-built blocks.
#include "compiler/dataflow/tests/df_harness.h"
#include "compiler/encode/encode.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

constexpr ULONG kVs = 0xFFFE0300u;

class Legalize : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        h.open(kVs, 1);
        block = h.newBlock(0);
    }
    void TearDown() override { h.close(); }
    ScContext *c() { return h.ctx.get(); }
    EuInstr *op(ULONG opcode, LONG k0, ULONG r0, LONG k1, ULONG r1)
    {
        EuInstr *in = h.emit(0, block, opcode);
        in->dst.kind = EU_KIND_GENERAL;
        in->dst.reg = 4;
        in->src[0].kind = k0;
        in->src[0].reg = r0;
        in->src[1].kind = k1;
        in->src[1].reg = r1;
        in->constPos = 1;
        return in;
    }
    std::vector<ULONG> opcodes() const
    {
        std::vector<ULONG> v;
        for (EuInstr *in = h.ctx->work->functions[0].firstEu; in != nullptr; in = in->next)
            v.push_back(in->opcode);
        return v;
    }
    DfHarness h;
    LONG block = 0;
};

TEST_F(Legalize, SecondConstantOfAnAddIsLoaded)
{
    EuInstr *add = op(EU_FADD, EU_KIND_CONST, 8, EU_KIND_CONST, 12);
    ASSERT_EQ(scLegalizeOperands(c()), S_OK);
    EXPECT_EQ(opcodes(), (std::vector<ULONG>{EU_FMOV, EU_FADD}));
    EXPECT_EQ(add->src[0].kind, EU_KIND_CONST);
    EXPECT_EQ(add->src[0].reg, 8u);
    EXPECT_EQ(add->constPos, 0);
    EXPECT_EQ(add->src[1].kind, EU_KIND_GENERAL);
    const EuInstr *mv = add->prev;
    EXPECT_EQ(mv->src[0].kind, EU_KIND_CONST);
    EXPECT_EQ(mv->src[0].reg, 12u);
    EXPECT_EQ(add->src[1].reg, mv->dst.reg);
    // The block starts with the load now, and its branches follow.
    EXPECT_EQ(c()->work->functions[0].blocks[block].firstEu, mv);
}

TEST_F(Legalize, LoadsAreReusedWithinTheBlockOnly)
{
    EuInstr *a = op(EU_FADD, EU_KIND_CONST, 8, EU_KIND_CONST, 12);
    EuInstr *b = op(EU_FADD, EU_KIND_CONST, 16, EU_KIND_CONST, 12);
    block = h.newBlock(0);
    EuInstr *other = op(EU_FADD, EU_KIND_CONST, 16, EU_KIND_CONST, 12);
    ASSERT_EQ(scLegalizeOperands(c()), S_OK);
    EXPECT_EQ(opcodes(), (std::vector<ULONG>{EU_FMOV, EU_FADD, EU_FADD, EU_FMOV, EU_FADD}));
    EXPECT_EQ(b->src[1].reg, a->src[1].reg);
    EXPECT_NE(other->src[1].reg, a->src[1].reg);
}

struct ImmCase {
    const char *name;
    ULONG opcode;
    ULONG k;
    ULONG value;
    ULONG expectedOpcode; // of the instruction
    bool loaded;
};
class LegalizeImmediate : public Legalize, public ::testing::WithParamInterface<ImmCase>
{
};
TEST_P(LegalizeImmediate, IntoTheImmediateFormOrLoaded)
{
    const ImmCase &k = GetParam();
    EuInstr *in = k.k == 0 ? op(k.opcode, EU_KIND_IMMEDIATE, k.value, EU_KIND_GENERAL, 7)
                           : op(k.opcode, EU_KIND_GENERAL, 7, EU_KIND_IMMEDIATE, k.value);
    ASSERT_EQ(scLegalizeOperands(c()), S_OK);
    EXPECT_EQ(in->opcode, k.expectedOpcode);
    if (k.loaded) {
        ASSERT_NE(in->prev, nullptr);
        EXPECT_EQ(in->prev->opcode, EU_MOVIMM);
        EXPECT_EQ(in->prev->src[0].reg, k.value);
        EXPECT_EQ(in->src[k.k].kind, EU_KIND_GENERAL);
    } else {
        EXPECT_EQ(in->prev, nullptr);
        EXPECT_EQ(in->src[1].kind, EU_KIND_IMMEDIATE);
        EXPECT_EQ(in->src[1].reg, k.value);
        EXPECT_EQ(in->src[0].reg, 7u);
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, LegalizeImmediate,
                         ::testing::Values(ImmCase{"Source1", 0x828F0B40u, 1, 5, 0x824B1240u, false},
                                           ImmCase{"SwappedFromSource0", 0x828F0B40u, 0, 5, 0x824B1240u,
                                                   false},
                                           ImmCase{"NotSwappable", 0x828F0B00u, 0, 5, 0x828F0B00u, true},
                                           ImmCase{"TooWide", 0x828F0B40u, 1, 0x10000, 0x828F0B40u, true},
                                           ImmCase{"NoImmediateForm", EU_FADD, 1, 3, EU_FADD, true}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(Legalize, LiteralVectorIsLoadedPerComponent)
{
    EuInstr *in = op(EU_FADD, EU_KIND_GENERAL, 8, EU_KIND_IMMEDIATE_VECTOR, 0);
    in->runCount = 1;
    in->src[1].imm[0] = 11;
    in->src[1].imm[1] = 22;
    ASSERT_EQ(scLegalizeOperands(c()), S_OK);
    EXPECT_EQ(opcodes(), (std::vector<ULONG>{EU_MOVIMM, EU_MOVIMM, EU_FADD}));
    const EuInstr *x = in->prev->prev, *y = in->prev;
    EXPECT_EQ(x->src[0].reg, 11u);
    EXPECT_EQ(y->src[0].reg, 22u);
    EXPECT_EQ(y->dst.reg, x->dst.reg + 1);
    EXPECT_EQ(in->src[1].reg, x->dst.reg);
}

// Loads of a group member go in front of the group, never past the block's start.
TEST_F(Legalize, GroupMembersLoadInFrontOfTheGroup)
{
    EuInstr *head = op(EU_FMUL, EU_KIND_GENERAL, 1, EU_KIND_GENERAL, 2);
    head->flags |= EU_F_CHAIN_HEAD;
    head->chainCount = 1;
    EuInstr *member = op(EU_FADD, EU_KIND_CONST, 8, EU_KIND_CONST, 12);
    member->flags |= EU_F_CHAIN_HEAD;
    ASSERT_EQ(scLegalizeOperands(c()), S_OK);
    EXPECT_EQ(opcodes(), (std::vector<ULONG>{EU_FMOV, EU_FMUL, EU_FADD}));
    EXPECT_EQ(head->prev, c()->work->functions[0].blocks[block].firstEu);
}

TEST_F(Legalize, AnUnconditionalBranchDropsItsSources)
{
    EuInstr *br = op(EU_B, EU_KIND_IMMEDIATE, 1, EU_KIND_CONST, 4);
    br->condCode = 7;
    ASSERT_EQ(scLegalizeOperands(c()), S_OK);
    EXPECT_EQ(opcodes(), (std::vector<ULONG>{EU_B}));
    EXPECT_EQ(br->src[0].kind, EU_KIND_GENERAL);
    EXPECT_EQ(br->src[1].kind, EU_KIND_GENERAL);
}

TEST_F(Legalize, FreshTemporariesRunOut)
{
    op(EU_FADD, EU_KIND_CONST, 8, EU_KIND_CONST, 12);
    c()->work->euTempCursor = 31360 + 17280 - 1;
    EXPECT_EQ(scLegalizeOperands(c()), E_NOTIMPL);
}

TEST_F(Legalize, EveryAllocationFailureIsReported)
{
    for (ULONG fail = 0;; ++fail) {
        TearDown();
        SetUp();
        for (int i = 0; i < 40; ++i)
            op(EU_FADD, EU_KIND_CONST, 8, EU_KIND_CONST, 12 + 4 * static_cast<ULONG>(i));
        TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations + fail);
        const HRESULT hr = scLegalizeOperands(c());
        TestHeap::get().failAt = -1;
        if (hr == S_OK)
            break;
        EXPECT_EQ(hr, E_OUTOFMEMORY) << fail;
        ASSERT_LT(fail, 20u);
    }
}

} // namespace
