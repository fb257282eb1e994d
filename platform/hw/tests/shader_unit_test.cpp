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
        {0x868F0A80u, 33, 0, 0x80000000u, 1},               // ISUB: 0 - (x >> 31, arithmetic) = 1
        {0x828F0B80u, 33, 4, 0x80000000u, 5},               // OR: 4 | (x >> 31, logical)
        {0x868F0A80u, 32, 0, 0x80000000u, 0x80000000u},     // ISUB: -32 is a count of 0 modulo 32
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

// What single words compute on their edge values: denormal sources of the
// float forms, NaN operands of MAX, MIN and CLAMP, compares, the
// conversions out of range, the 16-bit multiplies and the integer clamp.
TEST_F(ShaderUnitTest, ArithmeticOnEdgeValues)
{
    constexpr uint32_t kNaN = 0x7FC00000u, kDenormal = 0x80000001u;
    struct Case {
        const char *name;
        uint32_t opcode, a, b;
        bool sign;
        uint32_t code, want;
    };
    const Case cases[] = {
        {"FADD reads a denormal as -0", kFadd, kDenormal, 0x80000000u, false, 0, 0x80000000u},
        {"FMUL reads a denormal as 0", kFmul, 0x00000003u, Bits(1.0e30f), false, 0, 0},
        {"MOV keeps a denormal", kMov, kDenormal, 0, false, 0, kDenormal},
        {"FMOV keeps a denormal", 0xD003132Au, kDenormal, 0, false, 0, kDenormal},
        {"IADD reads the bits", 0x868F0A00u, 1, 1, false, 0, 2},
        {"MAX NaN, 1", kMax, kNaN, Bits(1.0f), false, 0, Bits(1.0f)},
        {"MAX 1, NaN", kMax, Bits(1.0f), kNaN, false, 0, kNaN},
        {"MAX -0, +0", kMax, 0x80000000u, 0, false, 0, 0},
        {"MAX +0, -0", kMax, 0, 0x80000000u, false, 0, 0x80000000u},
        {"MIN NaN, 1", 0xC0070808u, kNaN, Bits(1.0f), false, 0, Bits(1.0f)},
        {"MIN 1, NaN", 0xC0070808u, Bits(1.0f), kNaN, false, 0, kNaN},
        {"CLAMP NaN into 2", 0xC0070806u, kNaN, Bits(2.0f), false, 0, 0},
        {"CLAMP 1 into NaN", 0xC0070806u, Bits(1.0f), kNaN, false, 0, kNaN},
        {"CLAMP 3 into 2", 0xC0070806u, Bits(3.0f), Bits(2.0f), false, 0, Bits(2.0f)},
        {"FCMP GT holds", kFcmp, Bits(2.0f), Bits(1.0f), false, 1, 1},
        {"FCMP NE NaN", kFcmp, kNaN, Bits(1.0f), false, 5, 1},
        {"FCMP EQ NaN", kFcmp, kNaN, kNaN, false, 2, 0},
        {"FCMP EQ denormal, 0", kFcmp, 0x00000001u, 0, false, 2, 1},
        {"ICMP signed LT", 0x82870920u, 0xFFFFFFFFu, 1, true, 4, 1},
        {"ICMP unsigned LT", 0x82870920u, 0xFFFFFFFFu, 1, false, 4, 0},
        {"MOVFTOI signed 3e9", kMovftoi, Bits(3.0e9f), 0, true, 0, 0x80000000u},
        {"MOVFTOI signed -3e9", kMovftoi, Bits(-3.0e9f), 0, true, 0, 0x80000000u},
        {"MOVFTOI signed NaN", kMovftoi, kNaN, 0, true, 0, 0x80000000u},
        {"MOVFTOI signed -7.9", kMovftoi, Bits(-7.9f), 0, true, 0, 0xFFFFFFF9u},
        {"MOVFTOI unsigned 3e9", kMovftoi, Bits(3.0e9f), 0, false, 0, 3000000000u},
        {"MOVFTOI unsigned -0.5", kMovftoi, Bits(-0.5f), 0, false, 0, 0},
        {"MOVFTOI unsigned -1", kMovftoi, Bits(-1.0f), 0, false, 0, 0x80000000u},
        {"MOVFTOI unsigned 5e9", kMovftoi, Bits(5.0e9f), 0, false, 0, 0x80000000u},
        {"MOVITOF unsigned", 0xC2031328u, 0xFFFFFF00u, 0, false, 0, Bits(4294967040.0f)},
        {"MOVITOF signed", 0xC2031328u, 0xFFFFFF00u, 0, true, 0, Bits(-256.0f)},
        {"IMULLL signed", 0x92870904u, 0x1FFFFu, 2, true, 0, 0xFFFFFFFEu},
        {"IMULLL unsigned", 0x92870904u, 0x1FFFFu, 2, false, 0, 0x1FFFEu},
        {"IMULHL", 0x92870906u, 0x00030000u, 0x10005u, false, 0, 15},
        {"ICLAMP signed -5 into 10", 0x8287090Cu, 0xFFFFFFFBu, 10, true, 0, 0},
        {"ICLAMP signed 12 into 10", 0x8287090Cu, 12, 10, true, 0, 10},
        {"ICLAMP unsigned", 0x8287090Cu, 0xFFFFFFFBu, 10, false, 0, 10},
        {"SHR signed", 0x8287090Bu, 0x80000000u, 31, true, 0, 0xFFFFFFFFu},
        {"SHR unsigned", 0x8287090Bu, 0x80000000u, 31, false, 0, 1},
        {"RSQ 4", 0xC0031301u, Bits(4.0f), 0, false, 0, Bits(0.5f)},
    };
    for (const Case &c : cases) {
        Word w = Word(c.opcode).dst(Temp, 4).src0(In, 0);
        if (c.opcode != kMov && c.opcode != 0xD003132Au && c.opcode != kMovftoi && c.opcode != 0xC2031328u &&
            c.opcode != 0xC0031301u)
            w.src1(In, 1);
        if (c.code != 0)
            w.compare(c.code);
        if (c.sign)
            w.sign();
        code_ = {w, End()};
        lane_[0].input[0] = c.a;
        lane_[0].input[1] = c.b;
        ASSERT_TRUE(Run()) << c.name << ": " << error_;
        EXPECT_EQ(lane_[0].temp[4], c.want) << c.name << std::hex << " got " << lane_[0].temp[4];
    }
    // The inline 16-bit multiplies take the halves of source 0 and of the
    // inline field; a saturated multiply-add clamps -0 to +0.
    code_ = {Word(0x82431005u).dst(Temp, 4).src0(In, 0).imm16(3),
             Word(0x82431006u).dst(Temp, 5).src0(In, 0).imm16(3),
             Word(0x80070100u).dst(Temp, 6).src0(In, 2).src1(In, 3).src2(In, 2), End()};
    lane_[0].input[0] = 0x00050007u;
    lane_[0].input[2] = 0x80000000u; // -0 x +0 + -0 is -0
    lane_[0].input[3] = 0;
    ASSERT_TRUE(Run()) << error_;
    EXPECT_EQ(lane_[0].temp[4], 21u);
    EXPECT_EQ(lane_[0].temp[5], 15u);
    EXPECT_EQ(lane_[0].temp[6], 0u);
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

// SETA loads the address register from source 0 and its inline base; the
// words with the address bit then read source 0 (read variant) or write
// their destination (write variant, bit 26) at that register, keeping the
// field's component; words without the bit address as they stand.
TEST_F(ShaderUnitTest, AddressRegisterIndexesOneOperand)
{
    constexpr uint32_t kSeta = 0x8242103C, kFmov = 0xD003132A;
    constexpr uint64_t kAddressed = 1ull << 28, kWriteVariant = 1ull << 26;
    code_ = {
        Word(kSeta).src0(In, 0).imm16(3),                                   // a = 2 + 3
        Word(kFmov).dst(Temp, 1).src0(Temp, 2).repeat(1) | kAddressed,      // t1, t2 = r5.zw
        Word(kFmov).dst(Temp, 3).src0(Temp, 2),                             // t3 = t2, not indexed
        Word(kSeta).src0(In, 1).imm16(10),                                  // a = 2 + 10
        Word(kMov).dst(Temp, 4).src0(Const, 0).constant(1, 1) | kAddressed, // t4 = c12.y
        Word(kSeta).src0(In, 2).imm16(1) | kWriteVariant,                   // a = 7 + 1, for writes
        Word(kFadd).dst(Temp, 3).src0(In, 4).src1(Temp, 22) | kAddressed,   // r8.w = v + r5.z
        End(),
    };
    lane_[0].input[0] = 2;
    lane_[0].input[1] = 2;
    lane_[0].input[2] = 7;
    lane_[0].input[4] = Bits(0.5f);
    lane_[0].temp[2] = Bits(9.0f);
    lane_[0].temp[22] = Bits(1.5f);
    lane_[0].temp[23] = Bits(2.5f);
    constants_[12] = {1, 2, 3, 4};
    ASSERT_TRUE(Run()) << error_;
    EXPECT_EQ(Float(lane_[0].temp[1]), 1.5f);
    EXPECT_EQ(Float(lane_[0].temp[2]), 2.5f);
    EXPECT_EQ(Float(lane_[0].temp[3]), 2.5f) << "a word without the address bit reads its own register";
    EXPECT_EQ(lane_[0].temp[4], 2u);
    EXPECT_EQ(Float(lane_[0].temp[35]), 2.0f) << "the write variant indexes the destination";

    // An address past the file faults instead of reaching outside it.
    code_ = {Word(kSeta).src0(In, 0).imm16(64), Word(kFmov).dst(Temp, 1).src0(Temp, 0) | kAddressed, End()};
    lane_[0].input[0] = 0;
    EXPECT_FALSE(Run());
    EXPECT_NE(error_.find("indexed source 0 at register 64"), std::string::npos) << error_;
    code_ = {Word(kSeta).src0(In, 0).imm16(0) | kWriteVariant,
             Word(kFmov).dst(Temp, 1).src0(Temp, 0) | kAddressed, End()};
    lane_[0].input[0] = 0xFFFFFFFFu;
    EXPECT_FALSE(Run());
    EXPECT_NE(error_.find("indexed destination"), std::string::npos) << error_;
}

// ITMS and ITML move the masked components of a register operand to and
// from the lane's scratch memory, at the inline register plus (with bit 28)
// the address in the destination field's temporary (stores) or in source 0
// (loads); every lane has its own memory.
TEST_F(ShaderUnitTest, ScratchStoresAndLoadsMoveMaskedComponents)
{
    constexpr uint32_t kItms = 0x8242103B, kItml = 0x8243103A;
    constexpr uint64_t kAddressed = 1ull << 28;
    // The write mask lies in the destination's file and the repeat fields.
    auto masked = [](uint32_t op, uint32_t index, uint32_t mask) {
        return Word(op) | uint64_t(index & 0xFF) << 39 | uint64_t(mask & 3) << 47 | uint64_t(mask >> 2) << 61;
    };
    code_ = {
        masked(kItms, 0, 0xF) | Word(0).src0(Temp, 8).imm16(5) | kAddressed,  // m[t0 + 5] = r2
        masked(kItms, 0, 0x6) | Word(0).src0(Temp, 13).imm16(9),              // m[9].yz = t14, t15
        masked(kItml, 16, 0xF) | Word(0).src0(Temp, 1).imm16(2) | kAddressed, // r4 = m[t1 + 2]
        masked(kItml, 22, 0x6) | Word(0).src0(Temp, 1).imm16(9),              // t23, t20 = m[9].yz
        End(),
    };
    for (uint32_t l = 0; l < 2; ++l) {
        lane_[l].temp[0] = 2 + l; // each lane stores at its own register, 7 and 8
        lane_[l].temp[1] = 5 + l; // and loads it back
        for (uint32_t c = 0; c < 4; ++c)
            lane_[l].temp[8 + c] = 100 * (l + 1) + c;
        lane_[l].temp[14] = 50 + l;
        lane_[l].temp[15] = 60 + l;
    }
    ASSERT_TRUE(Run(2)) << error_;
    for (uint32_t l = 0; l < 2; ++l) {
        SCOPED_TRACE(l);
        for (uint32_t c = 0; c < 4; ++c)
            EXPECT_EQ(lane_[l].temp[16 + c], 100 * (l + 1) + c);
        EXPECT_EQ(lane_[l].scratch.size(), 6u);
        EXPECT_EQ(lane_[l].scratch.count(4 * (7 + l)), 1u);
    }
    EXPECT_EQ(lane_[0].temp[23], 50u) << "component y moves to the component after the operand's";
    EXPECT_EQ(lane_[0].temp[20], 60u) << "and wraps within its register";

    struct Bad {
        std::vector<uint64_t> code;
        const char *reason;
    };
    const Bad bad[] = {
        {{masked(kItml, 4, 1) | Word(0).src0(Temp, 0).imm16(3), End()}, "never stored"},
        {{masked(kItms, 0, 1) | Word(0).src0(Temp, 0).imm16(32767) | kAddressed, End()}, "past the memory"},
        {{masked(kItml, 4, 1) | Word(0).src0(Temp, 1).imm16(0xFFFF) | kAddressed, End()}, "past the memory"},
    };
    for (const Bad &b : bad) {
        code_ = b.code;
        for (auto &l : lane_)
            l = ShaderUnit::Lane{};
        lane_[0].temp[0] = 1;
        lane_[0].temp[1] = 0xFFFFFFF0u;
        EXPECT_FALSE(Run());
        EXPECT_NE(error_.find(b.reason), std::string::npos) << error_;
    }
}

// An inline source 1 fills bits 10-25, over source 0's modifier field: the
// integer forms read it unsigned, or signed with the signed marker, and
// source 0 unmodified.
TEST_F(ShaderUnitTest, InlineSourceOneIsSixteenBitsOverSourceZerosModifier)
{
    code_ = {
        Word(kIaddi).dst(Temp, 1).src0(Temp, 0).imm16(0xFFFF).sign(), // t0 - 1
        Word(kIaddi).dst(Temp, 2).src0(Temp, 0).imm16(0xFFFF),        // t0 + 65535
        Word(kIaddi).dst(Temp, 3).src0(Temp, 0).imm16(0x7000).sign(), // t0 + 0x7000
        End(),
    };
    lane_[0].temp[0] = 4;
    ASSERT_TRUE(Run()) << error_;
    EXPECT_EQ(lane_[0].temp[1], 3u);
    EXPECT_EQ(lane_[0].temp[2], 4u + 0xFFFFu);
    EXPECT_EQ(lane_[0].temp[3], 4u + 0x7000u);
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
