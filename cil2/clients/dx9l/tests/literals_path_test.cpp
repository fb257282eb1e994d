// Literals on the driver's own road: a ps_3_0 whose boolean branch compares
// against a literal goes through the test runtime, the hardware device's
// shader creation, the compiler and the kernel driver into its code
// allocation. Read back from adapter memory, the placed words hold no
// move-immediate: the literal is read from a constant slot, and the
// compiler's constant table handed back with the shader holds its value
// in that slot. With the option words at 0 the move-immediate stays.
#include <vector>

#include "compiler/core/const_table.h"
#include "compiler/core/eu.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "placed_shader.h"

namespace
{

class LiteralsPathTest : public PlacedShaderTest
{
  protected:
    struct Placed {
        ULONG words = 0, moveImmediates = 0;
        std::vector<ULONG> slotValues; // what the table holds in each constant slot a move reads
    };

    Placed CompileAndReadBack(const std::vector<ULONG> &tokens)
    {
        Placed p;
        DecodePixelShaderOnFreshDevice(tokens, [&p](const simhw::ShaderWord &d, const ScContext *ctx) {
            ++p.words;
            p.moveImmediates += d.opcode == EU_MOVIMM;
            // A move whose source 0 reads the constant file: register and
            // component as the word names them.
            if (d.opcode == EU_FMOV && (d.constSelector >> 2) == 1 && ctx != nullptr && ctx->constTable != nullptr)
                p.slotValues.push_back(scGetConstSlotValue(d.src0Index * 4 + (d.constSelector & 3), ctx->constTable));
        });
        return p;
    }
};

TEST_F(LiteralsPathTest, TheLiteralIsReadFromTheSlotHoldingIt)
{
    const std::vector<ULONG> tokens = D3D9Asm("ps_3_0")("dcl 0x80000005, v0")("mov r0, v0")("if b0")(
                                          "add r0, r0, v0")("endif")("mov oC0, r0")
                                          .end();
    const Placed placed = CompileAndReadBack(tokens);
    SeedOption("QxDW_Compiler_Opt_L", 0);
    SeedOption("QxDW_Compiler_Opt_H", 0);
    const Placed plain = CompileAndReadBack(tokens);
    ASSERT_GT(placed.words, 0u);
    EXPECT_EQ(placed.moveImmediates, 0u);
    EXPECT_GT(plain.moveImmediates, 0u);
    ASSERT_FALSE(placed.slotValues.empty());
    EXPECT_EQ(placed.slotValues.front(), 1u) << "the branch's literal 1";
}

} // namespace
