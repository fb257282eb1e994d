// The shader-compiler section of the demonstration on redundancy: each
// program is compiled with the option words at their defaults and with one
// of the three passes switched off, and the EU lists are printed as they
// stand after dead-code elimination, block by block.
#include "compiler_redundancy.h"
#include "compiler.h"

#include "compiler/core/compile.h"
#include "compiler/core/print.h"
#include "compiler/middle/loops/unroll.h"
#include "compiler/core/tests/client_results.h"
#include "compiler/entry/compiler.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace
{

void printEuLine(void *, const char *line)
{
    if (std::strstr(line, "  eu ") == line)
        std::printf("      %s\n", line + 2);
}

void printAfterDeadCode(ScContext *ctx, ScStep step, ULONG)
{
    if (step == ScStep::eliminateDeadCode)
        scPrintLists(ctx, printEuLine, nullptr);
}

void compileAndPrint(const std::vector<ULONG> &tokens, const char *label, ULONG clearL, ULONG clearH)
{
    std::printf("    %s\n", label);
    ScOptions options = demoOptions(16);
    options.optL &= ~clearL;
    options.optH &= ~clearH;
    options.vsFloatConstCount = 256;
    options.vsIntConstCount = options.vsBoolConstCount = 16;
    ScShaderOutput out{};
    ScCompileArgs args = demoArgs(&options, tokens, &out);
    ScContext ctx{};
    scSetStepCheck(printAfterDeadCode);
    const HRESULT hr = scCompile(&args, &ctx);
    scSetStepCheck(nullptr);
    std::printf("      scCompile: 0x%08lx, %lu words\n", static_cast<unsigned long>(hr),
                static_cast<unsigned long>(hr == S_OK ? out.codeSize / 8 : 0));
    if (hr == S_OK)
        releaseClientResults(&ctx, &out, &options);
}

// With keepLoops, a loop of known count stays a loop: the unrolling of
// the EU and IL passes (high bit 0x40000) and the scan's constant
// propagation (high bit 0x100) are off.
void withEachPassOff(const char *title, const std::vector<ULONG> &tokens, bool keepLoops = false)
{
    const ULONG l = keepLoops ? SC_OPT_L_FULL_UNROLL | SC_OPT_L_PARTIAL_UNROLL : 0;
    const ULONG h = keepLoops ? 0x40000u | 0x100u : 0;
    std::printf("  %s\n", title);
    compileAndPrint(tokens, "every pass on", l, h);
    compileAndPrint(tokens, "local CSE off", l | SC_OPT_L_LOCAL_CSE, h);
    compileAndPrint(tokens, "partial redundancy elimination off", l | SC_OPT_L_REDUNDANCY, h);
    compileAndPrint(tokens, "loop strength reduction off", l | SC_OPT_L_STRENGTH_REDUCTION, h);
}

constexpr bool kNoUnrolling = true;

// A vs_4_0 loop of six rounds over the counter r0.x summing r2.x = i x 16
// with the lines of the body after the shift into r3.x.
std::vector<ULONG> sm4CounterLoop(std::initializer_list<const char *> body)
{
    Sm4Asm a("vs_4_0");
    for (const char *l :
         {"dcl_input v0.xyzw", "dcl_output o0.xyzw", "dcl_temps 4", "mov r0, l(0, 0, 0, 0)",
          "mov r3, l(0, 0, 0, 0)", "loop", "ige r1.x, r0.x, l(6)", "breakc_nz r1.x", "ishl r2.x, r0.x, l(4)"})
        a(l);
    for (const char *l : body)
        a(l);
    for (const char *l : {"iadd r3.x, r3.x, r2.x", "iadd r0.x, r0.x, l(1)", "endloop", "mov o0, r3"})
        a(l);
    return a.end();
}

// A gs_4_0 loop over whole registers: the counter r0.xy stepped by (1, 2),
// r2.xy = (100, 7) - r0.xy x (16, -5) summed into r3, emitted once.
std::vector<ULONG> gsCounterLoop()
{
    Sm4Asm a("gs_4_0");
    for (const char *l : {"dcl_inputprimitive point", "dcl_outputtopology pointlist", "dcl_maxout 1",
                          "dcl_input v[1][0].xyzw", "dcl_output o0.xyzw", "dcl_temps 4", "mov r0, l(0, 0, 0, 0)",
                          "mov r3, v[0][0]", "loop", "ige r1.x, r0.x, l(6)", "breakc_nz r1.x",
                          "imul null, r2.xy, r0.xyyy, l(16, -5, 0, 0)", "iadd r2.xy, l(100, 7, 0, 0), -r2.xyyy",
                          "iadd r3.xy, r3.xyyy, r2.xyyy", "iadd r0.xy, r0.xyyy, l(1, 2, 0, 0)", "endloop",
                          "mov o0, r3", "emit", "ret"})
        a(l);
    return a.end();
}

} // namespace

void DemonstrateCompilerRedundancy()
{
    std::printf("shader compiler: common subexpressions, partial redundancy, strength reduction\n");
    withEachPassOff("vs_3_0 loop: the product of v1 and c1 does not change in the loop; c[aL + 3] is read "
                    "through the loop register",
                    D3D9Asm("vs_3_0")("defi i0, 6, 0, 1, 0")("mov r0, c0")("loop aL, i0")("mul r2, v1, c1")(
                        "add r0, r0, r2")("add r0, r0, c[aL + 3]")("endloop")("mov o0, r0")
                        .end());
    withEachPassOff("vs_4_0 loop (unrolling off here and below): the address i x 16 + base",
                    sm4CounterLoop({"iadd r2.x, r2.x, v0.x"}), kNoUnrolling);
    withEachPassOff(
        "vs_4_0 loop: i x 16 + 100; the test i >= 6 becomes one of that value against 196, and the "
        "counter goes",
        sm4CounterLoop({"iadd r2.x, r2.x, l(100)"}), kNoUnrolling);
    withEachPassOff(
        "vs_4_0 loop: i x 20 beside i x 16; the low word of the multiply (its 16-bit partial products "
        "with it) is stepped by 20 as a whole",
        sm4CounterLoop({"imul null, r3.y, r0.x, l(20)"}), kNoUnrolling);
    withEachPassOff(
        "vs_4_0 loop: a float counter f = 0.0, 1.0, ... beside i; f x 4.0 + 0.5 takes integral "
        "steps that round nowhere, so it is stepped by 4.0 too",
        sm4CounterLoop({"add r3.y, r3.y, l(1.0)", "mul r1.y, r3.y, l(4.0)", "add r3.z, r1.y, l(0.5)"}),
        kNoUnrolling);
    withEachPassOff("gs_4_0 loop over whole registers: (100, 7) - (16 i, -5 j), the counter's components "
                    "stepped by 1 and 2; the product leaves the loop, stepped by (-16, 10), and the test "
                    "i >= 6 becomes one of the x component against 4",
                    gsCounterLoop(), kNoUnrolling);
    withEachPassOff("vs_3_0 IF/ELSE: both arms and the join add v1 and c2",
                    D3D9Asm("vs_3_0")("ifc_gt v0.x, c0.x")("add r1, v1, c2")("mul o1, r1, c3")("else")(
                        "add r1, v1, c2")("mul o1, r1, c4")("endif")("add r2, v1, c2")("mov o0, r2")
                        .end());
}
