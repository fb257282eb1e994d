// The compiler's clean-up passes on the driver's own road: a ps_2_0 with a
// copy chain, a sum nobody reads and a move into the colour output goes
// through the test runtime, the hardware device's shader creation, the
// compiler and the kernel driver into its code allocation. Read back from
// adapter memory and decoded, the code is shorter with the registry's
// option words at their defaults than at 0, and has none of the dead sum's
// words.
#include <vector>

#include "compiler/core/eu.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "placed_shader.h"

namespace
{

class CleanupPathTest : public PlacedShaderTest
{
  protected:
    struct Placed {
        ULONG words = 0, adds = 0, moves = 0, branches = 0, accumulates = 0;
    };

    // Compiles the program on a fresh device and decodes what the kernel
    // driver placed in the code allocation.
    Placed CompileAndReadBack(const std::vector<ULONG> &tokens)
    {
        Placed p;
        DecodePixelShaderOnFreshDevice(tokens, [&p](const simhw::ShaderWord &d, const ScContext *) {
            ++p.words;
            p.adds += d.opcode == EU_FADD;
            p.moves += d.opcode == EU_FMOV || d.opcode == EU_MOV;
            p.branches += d.opcode == EU_IB || d.opcode == EU_B;
            p.accumulates += d.opcode == EU_FMAC || d.opcode == EU_FMAD;
        });
        return p;
    }

    // Moves and adds of a vertex shader's placed code that read through the
    // address register (their word's bit 28), compiled on a fresh device.
    ULONG PlacedIndexedReads(const std::vector<ULONG> &tokens)
    {
        ULONG reads = 0;
        EXPECT_EQ(OpenAndCreate(), S_OK);
        HANDLE handle = nullptr;
        if (HwShaderObject *object = CreateBoundVertexShader(tokens, &handle))
            for (const simhw::ShaderWord &d : PlacedDecoded(object))
                reads += (d.opcode == EU_FMOV || d.opcode == EU_FADD) && ((d.word >> 28) & 1u);
        runtime_->DestroyDevice();
        runtime_->Close();
        return reads;
    }
};

TEST_F(CleanupPathTest, TheDefaultOptionsPlaceShorterCodeWithoutTheDeadWords)
{
    const std::vector<ULONG> tokens =
        D3D9Asm("ps_2_0")("dcl 0x80000000, t0")("dcl 0x80000000, t1")("mul r0, t0, t1")("mov r1, r0")(
            "mov r2, r1")("add r3, t1, t0")("mov r4, r2")("mov oC0, r4")
            .end();
    const Placed cleaned = CompileAndReadBack(tokens);
    SeedOption("QxDW_Compiler_Opt_L", 0);
    SeedOption("QxDW_Compiler_Opt_H", 0);
    const Placed plain = CompileAndReadBack(tokens);
    ASSERT_GT(cleaned.words, 0u);
    EXPECT_LT(cleaned.words, plain.words);
    EXPECT_LT(cleaned.moves, plain.moves);
    EXPECT_EQ(cleaned.adds, 0u);
    EXPECT_GT(plain.adds, 0u);
}

// Constant propagation on the same road: a ps_3_0 branching on a boolean
// defined false, whose taken arm scales the input by a dot product of DEF
// constants. With the default options the placed code has neither the
// branch (nor so its dead arm) nor the dot product's multiply-accumulate.
TEST_F(CleanupPathTest, TheDefaultOptionsPlaceNeitherTheDeadArmNorTheKnownDotProduct)
{
    const std::vector<ULONG> tokens =
        D3D9Asm("ps_3_0")("def c0, 1.0, 2.0, 3.0, 0")("def c1, 4.0, 5.0, 6.0, 0")("defb b0, 0")(
            "dcl 0x80000005, v0")("if b0")("mul r0, v0, c0")("else")("dp3 r1, c0, c1")("mul r0, v0, r1.x")(
            "endif")("mov oC0, r0")
            .end();
    const Placed folded = CompileAndReadBack(tokens);
    SeedOption("QxDW_Compiler_Opt_L", 0);
    SeedOption("QxDW_Compiler_Opt_H", 0);
    const Placed plain = CompileAndReadBack(tokens);
    ASSERT_GT(folded.words, 0u);
    EXPECT_LT(folded.words, plain.words);
    EXPECT_EQ(folded.branches, 0u);
    EXPECT_GT(plain.branches, 0u);
    EXPECT_EQ(folded.accumulates, 0u);
    EXPECT_GT(plain.accumulates, 0u);
}

// A vs_3_0 reading an input and a constant through an address register
// loaded from a DEF constant: with constant propagation the placed code
// reads both directly; with only that pass off it reads all eight
// components through the address.
TEST_F(CleanupPathTest, TheDefaultOptionsPlaceKnownRelativeReadsAsDirectOnes)
{
    const std::vector<ULONG> tokens =
        D3D9Asm("vs_3_0")("def c0, 1.0, 0, 0, 0")("def c5, 0.5, 0.25, 2.0, 4.0")("dcl 0x80000000, v0")(
            "dcl 0x80000005, v1")("dcl 0x80010005, v2")("dcl 0x80000000, o0")("dcl 0x80000005, o1")(
            "mova a0.x, c0.x")("mov o0, v0")("add o1, v[a0.x + 1], c[a0.x + 4]")
            .end();
    EXPECT_EQ(PlacedIndexedReads(tokens), 0u);
    SeedOption("QxDW_Compiler_Opt_H", 0xFFFFFFFFu & ~0x200u);
    EXPECT_EQ(PlacedIndexedReads(tokens), 8u);
}

} // namespace
