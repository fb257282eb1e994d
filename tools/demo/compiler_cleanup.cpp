// The shader-compiler section of the demonstration: a ps_2_0 whose colour
// is a product moved through a chain of temporaries, beside a sum nobody
// reads. With the option words at their defaults the clean-up passes shorten
// it after each other; with the words at 0 every move and the dead sum stay.
#include "compiler_cleanup.h"

#include "compiler/core/compile.h"
#include "compiler/core/memory.h"
#include "compiler/core/tests/client_results.h"
#include "compiler/entry/compiler.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "sim/shader_unit.h"

#include <cstdio>
#include <vector>

namespace
{

// Instructions of every function's list, NOPs not counted.
ULONG euCount(const ScContext *ctx)
{
    ULONG n = 0;
    for (ULONG f = 0; ctx->work != nullptr && f < ctx->functionCount; ++f)
        for (const EuInstr *in = ctx->work->functions[f].firstEu; in != nullptr; in = in->next)
            n += in->opcode != EU_NOP;
    return n;
}

ULONG g_passesRun = 0;

void printAfterCleanupPass(ScContext *ctx, ScStep step, ULONG)
{
    if (step == ScStep::globalCopyProp || step == ScStep::renameWebs || step == ScStep::eliminateDeadCode ||
        step == ScStep::coalesceOutputMoves)
        ++g_passesRun, std::printf("    after %-20s %lu instructions\n", scStepName(step),
                                   static_cast<unsigned long>(euCount(ctx)));
}

void compileAndPrint(const std::vector<ULONG> &tokens, ULONG optionWords)
{
    std::printf("  option words 0x%08lx\n", static_cast<unsigned long>(optionWords));
    ScOptions options = DemoD3D9CompilerOptions(optionWords);
    ScShaderOutput out{};
    ScCompileArgs args{};
    args.options = &options;
    args.tokens = tokens.data();
    args.tokenCount = static_cast<ULONG>(tokens.size());
    args.output = &out;
    ScContext ctx{};
    g_passesRun = 0;
    scSetStepCheck(printAfterCleanupPass);
    const HRESULT hr = scCompile(&args, &ctx);
    scSetStepCheck(nullptr);
    if (g_passesRun == 0)
        std::printf("    none of the four passes ran\n");
    std::printf("    scCompile: 0x%08lx, %lu words\n", static_cast<unsigned long>(hr),
                static_cast<unsigned long>(hr == S_OK ? out.codeSize / 8 : 0));
    if (hr != S_OK)
        return;
    for (ULONG i = 0; i < out.codeSize / 8; ++i) {
        const ULONGLONG word = out.code[2 * i] | static_cast<ULONGLONG>(out.code[2 * i + 1]) << 32;
        const simhw::ShaderWord d = simhw::DecodeShaderWord(word, false);
        std::printf("    %3lu  %016llx  %s\n", static_cast<unsigned long>(i),
                    static_cast<unsigned long long>(word), d.mnemonic);
    }
    releaseClientResults(&ctx, &out, &options);
}

} // namespace

ScOptions DemoD3D9CompilerOptions(ULONG optionWords)
{
    ScOptions options{};
    options.interfaceLevel = 9;
    options.clientCode = SC_CLIENT_D3D9;
    options.allocate = clientAlloc;
    options.free = clientFree;
    options.grow = clientGrow;
    options.optL = optionWords;
    options.optH = optionWords;
    options.chipCode = 16;
    options.psFloatConstCount = 224;
    options.psIntConstCount = options.psBoolConstCount = 16;
    return options;
}

void DemonstrateCompilerCleanup()
{
    std::printf("shader compiler: copy propagation, renaming, dead code, output moves\n");
    const std::vector<ULONG> tokens =
        D3D9Asm("ps_2_0")("dcl 0, t0")("dcl 0, t1")("mul r0, t0, t1")("mov r1, r0")("mov r2, r1")(
            "add r3, t1, t0")("mov r4, r2")("mov oC0, r4")
            .end();
    compileAndPrint(tokens, 0xFFFFFFFFu);
    compileAndPrint(tokens, 0);
}
