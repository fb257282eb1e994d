// The shader-compiler section of the demonstration on redundancy: each
// program is compiled with the option words at their defaults and with one
// of the three passes switched off, and the EU lists are printed as they
// stand after dead-code elimination, block by block.
#include "compiler_redundancy.h"
#include "compiler.h"

#include "compiler/core/compile.h"
#include "compiler/core/print.h"
#include "compiler/core/tests/client_results.h"
#include "compiler/entry/compiler.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/tests/sm4_asm.h"

#include <cstdio>
#include <cstring>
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

void compileAndPrint(const std::vector<ULONG> &tokens, const char *label, ULONG clearL)
{
    std::printf("    %s\n", label);
    ScOptions options = demoOptions(16);
    options.optL &= ~clearL;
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

void withEachPassOff(const char *title, const std::vector<ULONG> &tokens)
{
    std::printf("  %s\n", title);
    compileAndPrint(tokens, "every pass on", 0);
    compileAndPrint(tokens, "local CSE off", SC_OPT_L_LOCAL_CSE);
    compileAndPrint(tokens, "partial redundancy elimination off", SC_OPT_L_REDUNDANCY);
    compileAndPrint(tokens, "loop strength reduction off", SC_OPT_L_STRENGTH_REDUCTION);
}

// A vs_4_0 loop of six rounds over the counter r0.x summing r2.x = i x 16
// with the addend line into r3.x.
std::vector<ULONG> sm4CounterLoop(const char *addend)
{
    Sm4Asm a("vs_4_0");
    for (const char *l : {"dcl_input v0.xyzw", "dcl_output o0.xyzw", "dcl_temps 4", "mov r0, l(0, 0, 0, 0)",
                          "mov r3, l(0, 0, 0, 0)", "loop", "ige r1.x, r0.x, l(6)", "breakc_nz r1.x",
                          "ishl r2.x, r0.x, l(4)", addend, "iadd r3.x, r3.x, r2.x", "iadd r0.x, r0.x, l(1)",
                          "endloop", "mov o0, r3"})
        a(l);
    return a.end();
}

} // namespace

void DemonstrateCompilerRedundancy()
{
    std::printf("shader compiler: common subexpressions, partial redundancy, strength reduction\n");
    withEachPassOff("vs_3_0 loop: the product of v1 and c1 does not change in the loop; c[aL + 3] is read "
                    "through the loop register",
                    D3D9Asm("vs_3_0")(
                        "defi i0, 6, 0, 1, 0")("mov r0, c0")("loop aL, i0")("mul r2, v1, c1")(
                        "add r0, r0, r2")("add r0, r0, c[aL + 3]")("endloop")("mov o0, r0")
                        .end());
    withEachPassOff("vs_4_0 loop: the address i x 16 + base", sm4CounterLoop("iadd r2.x, r2.x, v0.x"));
    withEachPassOff("vs_4_0 loop: i x 16 + 100; the test i >= 6 becomes one of that value against 196, and the "
                    "counter goes",
                    sm4CounterLoop("iadd r2.x, r2.x, l(100)"));
    withEachPassOff("vs_4_0 loop: i x 20 beside i x 16; the counter stays below 7, so its 16-bit partial products "
                    "are stepped too",
                    sm4CounterLoop("imul null, r3.y, r0.x, l(20)"));
    withEachPassOff("vs_3_0 IF/ELSE: both arms and the join add v1 and c2",
                    D3D9Asm("vs_3_0")("ifc_gt v0.x, c0.x")("add r1, v1, c2")("mul o1, r1, c3")("else")(
                        "add r1, v1, c2")("mul o1, r1, c4")("endif")("add r2, v1, c2")("mov o0, r2")
                        .end());
}
