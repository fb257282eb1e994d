// The IL pre-steps section of the demonstration: a ps_4_0 whose counter
// r0.x runs from 0 to 8 adding an immediate-buffer entry it indexes, and
// whose IF on v0.x holds a second IF on v0.x. Parsed, the IL holds the loop
// and both IFs; after the scan the inner IF and its ENDIF are gone and the
// loop is eight copies of its body whose buffer reads became immediates.
// The code words of both compiles follow.
#include "compiler_il.h"

#include "compiler_cleanup.h"

#include "compiler/core/compile.h"
#include "compiler/core/print.h"
#include "compiler/core/tests/client_results.h"
#include "compiler/entry/compiler.h"
#include "compiler/frontend/asm/sm4_asm.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

bool g_ilPrint = false;

void printIlLine(void *, const char *line)
{
    if (std::strncmp(line, "il ", 3) == 0)
        std::printf("    %s\n", line);
}

void printIlAroundScan(ScContext *ctx, ScStep step, ULONG)
{
    if (!g_ilPrint)
        return;
    if (step == ScStep::parseSm4) {
        std::printf("  IL as parsed:\n");
        scPrintLists(ctx, printIlLine, nullptr);
    } else if (step == ScStep::scanProgram) {
        std::printf("  IL after the pre-steps:\n");
        scPrintLists(ctx, printIlLine, nullptr);
    }
}

// Compiles with or without the pre-steps; the code's words, or 0.
ULONG compileIl(const std::vector<ULONG> &tokens, bool preSteps)
{
    ScOptions options = DemoD3D9CompilerOptions(0xFFFFFFFFu);
    options.clientCode = SC_CLIENT_D3D10;
    ScPassTable table = g_scDefaultPasses;
    if (!preSteps) {
        table.scanIfConditions = nullptr;
        table.ilUnrollLoops = nullptr;
        table.ilConstPropagate = nullptr;
    }
    ScShaderOutput out{};
    ScCompileArgs args{};
    args.options = &options;
    args.tokens = tokens.data();
    args.tokenCount = static_cast<ULONG>(tokens.size());
    args.output = &out;
    ScContext ctx{};
    g_ilPrint = preSteps;
    scSetStepCheck(printIlAroundScan);
    const HRESULT hr = scCompileWith(&args, &ctx, &table);
    scSetStepCheck(nullptr);
    g_ilPrint = false;
    const ULONG words = hr == S_OK ? out.codeSize / 8 : 0;
    std::printf("  scCompile %s the pre-steps: 0x%08lx, %lu EU instruction words\n", preSteps ? "with" : "without",
                static_cast<unsigned long>(hr), static_cast<unsigned long>(words));
    if (hr == S_OK)
        releaseClientResults(&ctx, &out, &options);
    return words;
}

} // namespace

void DemonstrateCompilerIl()
{
    std::printf("shader compiler: the scan's IL pre-steps on an SM4 pixel shader\n");
    Sm4Asm a("ps_4_0");
    for (const char *line :
         {"dcl_input_ps linear v0.xyzw", "dcl_output o0.xyzw", "dcl_temps 4",
          "dcl_immediateConstantBuffer 1.0, 0, 0, 0, 2.0, 0, 0, 0, 3.0, 0, 0, 0, 4.0, 0, 0, 0, 5.0, 0, 0, 0, "
          "6.0, 0, 0, 0, 7.0, 0, 0, 0, 8.0, 0, 0, 0",
          "mov r1, v0", "mov r0.x, l(0)", "loop", "ige r0.y, r0.x, l(8)", "breakc_nz r0.y",
          "mad r1.x, r1.x, v0.y, icb[r0.x + 0].x", "iadd r0.x, r0.x, l(1)", "endloop", "if_nz v0.x",
          "mul r1.y, r1.y, l(0.5)", "if_nz v0.x", "add r1.z, r1.z, l(1.0)", "endif", "endif", "mov o0, r1", "ret"})
        a(line);
    const std::vector<ULONG> tokens = a.end();
    const ULONG with = compileIl(tokens, true);
    const ULONG without = compileIl(tokens, false);
    std::printf("  code words: %lu with the pre-steps, %lu without\n", static_cast<unsigned long>(with),
                static_cast<unsigned long>(without));
}
