// The IL rewrite before selection, on the IL the pixel-input preparation
// leaves: a MAD whose addend is an absolute value (plain or negated) takes
// it from temporary r32 through a move just before it, the function's list
// starting at that move when the MAD opened it; an addend only negated
// stays. That the compiled program still computes the source's values is
// checked by running it (the encode tests' unit runs).
#include "compiler/core/cfg.h"
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/testing/il_reference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct PreselectSeen {
    sctest::IlProgram il;
    ULONG firstOpcode = 0; // the main function's first IL instruction
};

PreselectSeen &preselectSeen()
{
    static PreselectSeen seen;
    return seen;
}

PreselectSeen preselectCapture(const std::vector<std::string> &lines, ULONG inputLimit)
{
    D3D9Asm a("ps_3_0");
    for (const std::string &l : lines)
        a(l);
    ScPassTable t = beforeSelectionPasses();
    t.prepPixelShaderInputs = [](ScContext *ctx) {
        const HRESULT hr = g_scDefaultPasses.prepPixelShaderInputs(ctx);
        preselectSeen().il = sctest::IlProgram::take(ctx);
        const IlInstr *first = ctx->work->functions != nullptr ? ctx->work->functions[0].firstIl : nullptr;
        preselectSeen().firstOpcode = first != nullptr ? first->opcode : ~0u;
        return hr;
    };
    preselectSeen() = {};
    ScOptions o = testOptions();
    o.psInputLimit = inputLimit;
    EXPECT_EQ(compileExactCopy(a.end(), &o, t), S_OK);
    return preselectSeen();
}

// One word per instruction: "opcode dst <- src2 register type.number
// modifier".
std::string preselectShape(const sctest::IlProgram &il)
{
    std::string out;
    for (const IlInstr &n : il.instrs) {
        if (n.opcode == IL_OP_DCL || n.opcode == IL_OP_DEF || n.opcode == IL_OP_RET)
            continue;
        const IlSource &s = n.opcode == IL_OP_MOV ? n.src[0] : n.src[2];
        if (!out.empty())
            out += "; ";
        const char *name = n.opcode == IL_OP_MOV ? "mov r" : n.opcode == 4 ? "mad r" : "op r";
        out += name + std::to_string(n.dst[0].reg) + " <- " + std::to_string(s.type) + "." +
               std::to_string(s.reg) + " mod " + std::to_string(s.modifier);
        const bool identity = s.select[0] == 0 && s.select[1] == 1 && s.select[2] == 2 && s.select[3] == 3;
        if (n.opcode == 4 && s.type == IL_REG_TEMP && s.reg == 32)
            out += identity ? " xyzw" : " swizzled";
    }
    return out;
}

TEST(PreselectRewrite, AnAbsoluteAddendMovesThroughTemporary32)
{
    const PreselectSeen seen = preselectCapture(
        {"mad r1, c0, c1, c2.yzwx_abs", "mad r2, c0, c1, -c3_abs", "mad r3, c0, c1, -c4", "mov oC0, r1"}, 12);
    EXPECT_EQ(preselectShape(seen.il), "mov r32 <- 2.2 mod 11; mad r1 <- 0.32 mod 0 xyzw; "
                                       "mov r32 <- 2.3 mod 12; mad r2 <- 0.32 mod 0 xyzw; "
                                       "mad r3 <- 2.4 mod 1; mov r0 <- 0.1 mod 0");
    // The move that now opens the program belongs to it.
    EXPECT_EQ(seen.firstOpcode, ULONG(IL_OP_MOV));
    // The move keeps the addend's selectors.
    ASSERT_FALSE(seen.il.instrs.empty());
    const IlSource &moved = seen.il.instrs[0].src[0];
    EXPECT_EQ(moved.select[0] * 1000 + moved.select[1] * 100 + moved.select[2] * 10 + moved.select[3], 1230u);
    EXPECT_EQ(seen.il.instrs[0].dst[0].writeMask, 0xFu);
}

} // namespace
