// The peephole section of the demonstration: a vs_3_0 with DEF literals, a
// loop over relative constants (its counter and addresses are integer adds)
// and a multiply-add by the 1.0 it defines. After each peephole run, every
// instruction it rewrote is printed as it was and as it is: the
// multiply-add by 1.0 becomes an add, small move-immediates go into the
// immediate forms of their integer readers.
#include "compiler_peephole.h"

#include "compiler_cleanup.h"

#include "compiler/core/compile.h"
#include "compiler/core/tests/client_results.h"
#include "compiler/entry/compiler.h"
#include "compiler/frontend/tests/d3d9_asm.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{

std::string peepholeOperand(LONG kind, ULONG reg)
{
    char text[32];
    if (kind == EU_KIND_CONST)
        std::snprintf(text, sizeof text, " c[%lu]", static_cast<unsigned long>(reg));
    else if (kind == EU_KIND_IMMEDIATE)
        std::snprintf(text, sizeof text, " #%lu", static_cast<unsigned long>(reg));
    else
        std::snprintf(text, sizeof text, " r%lx", static_cast<unsigned long>(reg));
    return text;
}

std::string peepholeText(const EuInstr *in)
{
    const EuMnemonic *m = euFindMnemonic(in->opcode);
    std::string s = m != nullptr ? m->name : "?";
    if (in->opcode & EU_OP_WRITES_DEST)
        s += peepholeOperand(EU_KIND_GENERAL, in->dst.reg);
    for (ULONG k = 0; k < 3; ++k)
        if (euSourcePresent(in, k) || (k == 0 && (in->opcode & EU_OP_INLINE_SRC0)) ||
            (k == 1 && (in->opcode & EU_OP_INLINE_SRC1)))
            s += std::string(in->src[k].modifier & 1 ? " -" : "") + peepholeOperand(in->src[k].kind, in->src[k].reg);
    return s;
}

// The main program's instructions by serial number, as the last step left them.
std::map<ULONG, std::string> g_lastList;
ULONG g_peepholeRun = 0;

void printAroundPeepholes(ScContext *ctx, ScStep step, ULONG)
{
    if (ctx->work == nullptr || ctx->work->functions == nullptr || ctx->functionCount == 0)
        return;
    std::map<ULONG, std::string> now;
    for (const EuInstr *in = ctx->work->functions[0].firstEu; in != nullptr; in = in->next)
        now[in->id] = peepholeText(in);
    if (step == ScStep::peepholeRewrites) {
        std::printf("  peephole run %lu:\n", static_cast<unsigned long>(g_peepholeRun++));
        for (const auto &[id, text] : now) {
            const auto was = g_lastList.find(id);
            if (was == g_lastList.end())
                std::printf("    new     %s\n", text.c_str());
            else if (was->second != text)
                std::printf("    before  %s\n    after   %s\n", was->second.c_str(), text.c_str());
        }
    }
    g_lastList = std::move(now);
}

} // namespace

void DemonstrateCompilerPeephole()
{
    std::printf("shader compiler: multiply-add and immediate peepholes\n");
    const std::vector<ULONG> tokens =
        D3D9Asm("vs_3_0")("def c0, 1.0, 0.5, 0.25, 0")("defi i0, 3, 0, 1, 0")("dcl 0, v0")("dcl 0x50000, v1")(
            "mad r0, v0, c0.x, v1")("loop aL, i0")("add r0, r0, c2[aL]")("endloop")("mul r0, r0, c0.y")(
            "mov oPos, r0")
            .end();
    ScOptions options = DemoD3D9CompilerOptions(0xFFFFFFFFu);
    options.vsFloatConstCount = 256;
    options.vsIntConstCount = options.vsBoolConstCount = 16;
    ScShaderOutput out{};
    ScCompileArgs args{};
    args.options = &options;
    args.tokens = tokens.data();
    args.tokenCount = static_cast<ULONG>(tokens.size());
    args.output = &out;
    ScContext ctx{};
    g_lastList.clear();
    g_peepholeRun = 0;
    scSetStepCheck(printAroundPeepholes);
    const HRESULT hr = scCompile(&args, &ctx);
    scSetStepCheck(nullptr);
    g_lastList.clear();
    std::printf("  scCompile: 0x%08lx, %lu words\n", static_cast<unsigned long>(hr),
                static_cast<unsigned long>(hr == S_OK ? out.codeSize / 8 : 0));
    if (hr == S_OK)
        releaseClientResults(&ctx, &out, &options);
}
