// Every allocation of a compile of real programs (functions, calls,
// recursion, loops and branches, in both token formats) is made to fail in
// turn: each compile must then either fail with E_OUTOFMEMORY or come out as
// the very program the clean compile made, and leave nothing behind. A
// failure that a step absorbs and that changes the program is caught here.
#include "compiler/core/tests/test_client.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

std::string g_program; // the lists as the last step saw them

// The last step: keeps the lists, then emits the empty code block.
HRESULT captureThenEmit(ScContext *ctx)
{
    g_program = listsText(ctx);
    return emitEmptyCode(ctx);
}

struct SweepCase {
    const char *name;
    std::vector<ULONG> (*tokens)();
};

void PrintTo(const SweepCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<ULONG> d3d9Recursion()
{
    return D3D9Asm("vs_3_0")("defi i0, 4, 0, 1, 0")("mov r0, c0")("loop aL, i0")("if b0")("call l1")("else")(
               "callnz l2, b1")("endif")("endloop")("ret")("label l1")("add r0, r0, c1")("call l1")("ret")(
               "label l2")("mov r1, c2")("ret")
        .end();
}

std::vector<ULONG> d3d9Predicated()
{
    return D3D9Asm("ps_3_0")("defi i0, 3, 0, 1, 0")("mov r0, c0")("setp p0, r0, c1")("(p0.x) add r0, r0, c1")(
               "rep i0")("callnz l1, !p0.y")("breakc r0.x, c2.x")("endrep")("mov oC0, r0")("ret")("label l1")(
               "mov r1, c3")("call l2")("ret")("label l2")("add r2, r1, c3")("ret")
        .end();
}

std::vector<ULONG> sm4Flow()
{
    return Sm4Asm("vs_4_0")("dcl_input v0")("dcl_output_siv o0, position")("dcl_temps 2")("mov r0, v0")(
               "loop")("breakc_nz r0.x")("if_nz r0.y")("call label1")("else")("callc_nz r0.z, label2")(
               "endif")("switch r0.w")("case l(1)")("mov r1, r0")("break")("default")("break")("endswitch")(
               "endloop")("mov o0, r0")("ret")("label label1")("add r0, r0, l(1.0, 1.0, 1.0, 1.0)")(
               "call label1")("ret")("label label2")("mov r1, r0")("ret")
        .end();
}

const SweepCase kSweepCases[] = {
    {"d3d9_recursion_in_a_loop", d3d9Recursion},
    {"d3d9_predicated_calls", d3d9Predicated},
    {"sm4_loop_switch_and_calls", sm4Flow},
};

class FailureSweep : public ::testing::TestWithParam<SweepCase>
{
  protected:
    void SetUp() override { TestHeap::get().reset(); }
    void TearDown() override { TestHeap::get().reset(); }

    HRESULT compile(const std::vector<ULONG> &tokens, ScOptions *options)
    {
        g_program.clear();
        ScPassTable table = beforeSelectionPasses();
        table.emitCode = captureThenEmit;
        return compileExactCopy(tokens, options, table);
    }
};

TEST_P(FailureSweep, EachFailedAllocationFailsTheCompileOrChangesNothing)
{
    const std::vector<ULONG> tokens = GetParam().tokens();
    for (ULONG inlining : {1u, 0u}) {
        SCOPED_TRACE(inlining ? "with inlining" : "without inlining");
        ScOptions options = testOptions();
        if (!inlining)
            options.optL &= ~SC_OPT_L_INLINING;
        TestHeap::get().reset();
        ASSERT_EQ(compile(tokens, &options), S_OK);
        const std::string clean = g_program;
        const ULONG total = TestHeap::get().allocations;
        ASSERT_FALSE(clean.empty());
        ASSERT_GT(total, 10u);
        for (ULONG n = 0; n < total; ++n) {
            SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << total << " fails");
            TestHeap::get().reset();
            TestHeap::get().failAt = static_cast<LONG>(n);
            options = testOptions();
            if (!inlining)
                options.optL &= ~SC_OPT_L_INLINING;
            const HRESULT hr = compile(tokens, &options);
            if (hr == S_OK)
                EXPECT_EQ(g_program, clean) << "a failure changed the program";
            else
                EXPECT_EQ(hr, E_OUTOFMEMORY);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, FailureSweep, ::testing::ValuesIn(kSweepCases),
                         [](const ::testing::TestParamInfo<SweepCase> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
