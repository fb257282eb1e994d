// The shader unit on hand-encoded machine words: the field table read
// back, arithmetic with repeats, constants, guards, branches with negative
// offsets, calls, the quad lanes, and the faults of a bad program.
#include "sim/shader_unit.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "shader_words.h"

namespace
{

using namespace shader_words;
using simhw::ShaderUnit;

class ShaderUnitTest : public ::testing::Test
{
  protected:
    ShaderUnit Unit()
    {
        return ShaderUnit(
            [this](uint32_t p, uint64_t *w) {
                if (p >= code_.size())
                    return false;
                *w = code_[p];
                return true;
            },
            [this](uint32_t r, uint32_t c, uint32_t *w) {
                auto it = constants_.find(r);
                if (it == constants_.end())
                    return false;
                *w = it->second[c];
                return true;
            });
    }
    bool Run(uint32_t lanes = 1)
    {
        ShaderUnit unit = Unit();
        unit.SetStepBudget(budget_);
        const bool ok = unit.Run(lane_, lanes);
        error_ = unit.Error();
        return ok;
    }
    std::vector<uint64_t> code_;
    std::map<uint32_t, std::vector<uint32_t>> constants_;
    ShaderUnit::Lane lane_[4];
    uint32_t budget_ = 1000;
    std::string error_;
};

TEST_F(ShaderUnitTest, DecoderReadsTheFieldsBack)
{
    const uint64_t w =
        Word(kFadd).dst(Temp, 9).src0(In, 4, 1).src1(Const, 7).constant(2, 3).repeat(2).guard(3, true);
    const simhw::ShaderWord d = simhw::DecodeShaderWord(w, false);
    EXPECT_STREQ(d.mnemonic, "FADD");
    EXPECT_EQ(d.dstFile, 2u);
    EXPECT_EQ(d.dstIndex, 9u);
    EXPECT_EQ(d.src0File, 1u);
    EXPECT_EQ(d.src0Index, 4u);
    EXPECT_EQ(d.src0Mod, 1u);
    EXPECT_EQ(d.src1File, 3u);
    EXPECT_EQ(d.src1Index, 7u);
    EXPECT_EQ(d.constSelector, 0xBu);
    EXPECT_EQ(d.repeat, 2u);
    EXPECT_EQ(d.guardRegister, 3u);
    EXPECT_EQ(d.guardNegate, 1u);
    const simhw::ShaderWord b = simhw::DecodeShaderWord(Word(kB).offset(-5).condition(4), false);
    EXPECT_STREQ(b.mnemonic, "B");
    EXPECT_EQ(b.branchOffset, -5);
    EXPECT_EQ(b.condition, 4u);
    const simhw::ShaderWord f = simhw::DecodeShaderWord(Word(kFmad).src2(Temp, 0x83), false);
    EXPECT_STREQ(f.mnemonic, "FMAD");
    EXPECT_EQ(f.src2Index, 0x83u);
    EXPECT_STREQ(simhw::DecodeShaderWord(End(), false).mnemonic, "JUMP");
}

// A repeated multiply-add over a register, a constant operand by its
// selector, a saturated add, and the default of untouched registers.
TEST_F(ShaderUnitTest, RepeatsRunOverTheComponents)
{
    constants_[5] = {Bits(10.0f), Bits(20.0f), Bits(30.0f), Bits(40.0f)};
    code_ = {Word(kFmad).dst(Temp, 4).src0(In, 0).src1(In, 4).src2(Const, 5).constant(3, 0).repeat(3),
             Word(kFadd).dst(Temp, 8).src0(Temp, 4).src1(In, 0, 1).saturate(), End()};
    for (uint32_t c = 0; c < 4; ++c) {
        lane_[0].input[c] = Bits(1.0f + c);
        lane_[0].input[4 + c] = Bits(2.0f);
    }
    ASSERT_TRUE(Run()) << error_;
    for (uint32_t c = 0; c < 4; ++c)
        EXPECT_EQ(Float(lane_[0].temp[4 + c]), (1.0f + c) * 2.0f + 10.0f * (c + 1)) << c;
    EXPECT_EQ(Float(lane_[0].temp[8]), 1.0f) << "12 - 1 saturates to 1";
}

// The integer forms with an operand-shift field (bits 31-36) shift source 1
// by it first: left when positive, right when negative, arithmetically for
// the add and subtract forms and logically for the bitwise ones.
TEST_F(ShaderUnitTest, OperandShiftFieldShiftsSourceOne)
{
    struct Case {
        uint32_t opcode, field, a, b, want;
    };
    const Case cases[] = {
        {0x868F0A00u, 2, 1, 3, 13},                         // IADD: 1 + (3 << 2)
        {0x868F0A00u, 63, 0, 0x80000000u, 0xC0000000u},     // IADD: arithmetic right by 1
        {0x828F0BC0u, 63, 0, 0x80000000u, 0x40000000u},     // XOR: logical right by 1
        {0x868F0A80u, 32, 0, 0x80000000u, 1},               // ISUB: 0 - (x >> 32, arithmetic) = 1
        {0x828F0B80u, 32, 5, 0x80000000u, 5},               // OR: a logical right by 32 leaves 0
        {0x868F0A00u, 0, 1, 3, 4},                          // no field: a plain add
    };
    for (const Case &c : cases) {
        code_ = {Word(c.opcode).dst(Temp, 4).src0(In, 0).src1(In, 1) | uint64_t(c.field & 1) << 31 |
                     uint64_t(c.field >> 1) << 32,
                 End()};
        lane_[0].input[0] = c.a;
        lane_[0].input[1] = c.b;
        ASSERT_TRUE(Run()) << error_;
        EXPECT_EQ(lane_[0].temp[4], c.want) << std::hex << c.opcode << " field " << c.field;
    }
}

// A counted loop: the branch back has a negative offset; the guard skips
// a write while its predicate is false.
TEST_F(ShaderUnitTest, LoopWithNegativeOffsetAndGuard)
{
    code_ = {
        Word(kMovimm).dst(Temp, 0).imm32(Bits(0.0f)),                  // 0: sum = 0
        Word(kMovimm).dst(Temp, 1).imm32(Bits(1.0f)),                  // 1: one
        Word(kFadd).dst(Temp, 0).src0(Temp, 0).src1(Temp, 1),          // 2: sum += 1
        Word(kB).src0(Temp, 0).src1(In, 0).condition(4).offset(-1),    // 3: while sum < n
        Word(kFcmp).dst(Pred, 2).src0(Temp, 0).src1(In, 1).compare(2), // 4: p2 = sum == m
        Word(kMovimm).dst(Temp, 2).imm32(Bits(7.0f)).guard(2, false),  // 5: when p2
        Word(kMovimm).dst(Temp, 3).imm32(Bits(9.0f)).guard(2, true),   // 6: unless p2
        End(),
    };
    lane_[0].input[0] = Bits(5.0f);
    lane_[0].input[1] = Bits(5.0f);
    ASSERT_TRUE(Run()) << error_;
    EXPECT_EQ(Float(lane_[0].temp[0]), 5.0f);
    EXPECT_EQ(Float(lane_[0].temp[2]), 7.0f);
    EXPECT_EQ(lane_[0].temp[3], 0u) << "the negated guard skipped the write";
}

TEST_F(ShaderUnitTest, CallAndReturn)
{
    code_ = {
        Word(kIbl).condition(7).offset(3),   // 0: call 3
        Word(kMovimm).dst(Temp, 1).imm32(2), // 1
        End(),                               // 2
        Word(kMovimm).dst(Temp, 0).imm32(1), // 3: the subroutine
        Word(kBlr),                          // 4: back to 1
    };
    ASSERT_TRUE(Run()) << error_;
    EXPECT_EQ(lane_[0].temp[0], 1u);
    EXPECT_EQ(lane_[0].temp[1], 2u);
}

struct FaultCase {
    const char *name;
    std::vector<uint64_t> code;
    const char *reason;
};

class ShaderFaultTest : public ShaderUnitTest, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(ShaderFaultTest, BadProgramsFault)
{
    code_ = GetParam().code;
    EXPECT_FALSE(Run());
    EXPECT_NE(error_.find(GetParam().reason), std::string::npos) << error_;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShaderFaultTest,
    ::testing::Values(
        FaultCase{"EndlessLoop", {Word(kB).condition(7).offset(0)}, "step budget"},
        FaultCase{"RunsOffTheCode", {Word(kNop)}, "outside the code"},
        FaultCase{"BranchOutside", {Word(kB).condition(7).offset(-3), End()}, "outside the code"},
        FaultCase{"BranchJustBefore", {Word(kB).condition(7).offset(-1), End()}, "outside the code"},
        FaultCase{"UnboundConstantPage",
                  {Word(kMov).dst(Temp, 0).src0(Const, 40).constant(1, 0), End()},
                  "not bound"},
        FaultCase{"NoOperation", {Word(0x00000E00), End()}, "without a meaning"},
        FaultCase{"InputFileDestination", {Word(kMov).dst(In, 5).src0(Temp, 0), End()}, "discard register"}),
    [](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.name); });

// The quad's lanes run together; a broadcast reads the other lanes' value.
TEST_F(ShaderUnitTest, QuadLanesExchangeValues)
{
    constexpr uint32_t kDeali = 0x82431035;
    // Every lane takes lane 3's value (selector 3 in each 2-bit field).
    code_ = {Word(kDeali).dst(Temp, 1).src0(In, 0).imm16(0xFF), End()};
    for (uint32_t l = 0; l < 4; ++l)
        lane_[l].input[0] = 100 + l;
    ASSERT_TRUE(Run(4)) << error_;
    for (uint32_t l = 0; l < 4; ++l)
        EXPECT_EQ(lane_[l].temp[1], 103u) << l;
}

} // namespace
