// The IL block passes of the demonstration: the IL of a ps_2_0 as the
// splitting into blocks leaves it, after the operand regrouping (the two
// narrow factors c0.x and c1.y meet in one multiply) and after the
// dot-product factoring (the DP4 works on the unscaled vector, one multiply
// by c2.x follows); a vs_3_0's IL after the position shift; and the
// texture-coordinate capture of a ps_2_0 fetch, as the client keeps it.
#include "compiler_ilblocks.h"

#include "compiler.h"
#include "compiler_cleanup.h"

#include "compiler/core/compile.h"
#include "compiler/core/tests/client_results.h"
#include "compiler/entry/compiler.h"
#include "compiler/frontend/tests/d3d9_asm.h"

#include <cstdio>
#include <vector>

namespace
{

const char *ilbDemoName(ULONG op)
{
    switch (op) {
    case 1: return "mov";
    case 2: return "add";
    case 3: return "sub";
    case 5: return "mul";
    case 6: return "rcp";
    case 9: return "dp4";
    case 41: return "ifc";
    case 42: return "else";
    case 43: return "endif";
    default: return nullptr;
    }
}

void ilbDemoOperand(ULONG type, ULONG reg)
{
    const char *p = type == IL_REG_TEMP ? "r" : type == IL_REG_INPUT ? "v" : type == IL_REG_CONST ? "c"
                    : type == IL_REG_ADDR ? "t" : type == IL_REG_CONST_FILE3 ? "k" : type == IL_REG_COLOROUT ? "oC"
                                                                                      : "o";
    std::printf("%s%lu", p, static_cast<unsigned long>(reg));
}

void ilbDemoPrint(const ScContext *ctx, const char *title)
{
    std::printf("  %s\n", title);
    for (const IlInstr *n = ctx->ilHead; n != nullptr; n = n->next) {
        const char *name = ilbDemoName(n->opcode);
        if (name == nullptr)
            continue;
        std::printf("    %-5s", name);
        bool comma = false;
        if (n->operandFlags & IL_OPF_DEST) {
            ilbDemoOperand(n->dst[0].type, n->dst[0].reg);
            std::printf(".");
            for (ULONG c = 0; c < 4; ++c)
                if (n->dst[0].writeMask & (1u << c))
                    std::printf("%c", "xyzw"[c]);
            comma = true;
        }
        for (ULONG i = 0; i < IL_MAX_SOURCES; ++i) {
            if (!(n->operandFlags & IL_OPF_SRC(i)))
                continue;
            const IlSource &s = n->src[i];
            std::printf("%s%s", comma ? ", " : "", s.modifier == 1 ? "-" : "");
            ilbDemoOperand(s.type, s.reg);
            std::printf(".%c%c%c%c", "xyzw"[s.select[0] & 3], "xyzw"[s.select[1] & 3], "xyzw"[s.select[2] & 3],
                        "xyzw"[s.select[3] & 3]);
            comma = true;
        }
        std::printf("\n");
    }
}

void ilbDemoPixelSteps(ScContext *ctx, ScStep step, ULONG function)
{
    if (step == ScStep::splitIlBlocks && function + 1 == ctx->functionCount)
        ilbDemoPrint(ctx, "IL before the block passes:");
    else if (step == ScStep::ilSwizzlePass)
        ilbDemoPrint(ctx, "after the operand regrouping:");
    else if (step == ScStep::ilFactorDotProducts)
        ilbDemoPrint(ctx, "after the dot-product factoring:");
}

void ilbDemoVertexSteps(ScContext *ctx, ScStep step, ULONG)
{
    if (step == ScStep::insertOutputFixup)
        ilbDemoPrint(ctx, "vs_3_0 IL after the position shift:");
}

void ilbDemoCompile(const std::vector<ULONG> &tokens, ScStepCheck check, ULONG fixup)
{
    ScOptions options = DemoD3D9CompilerOptions(0xFFFFFFFFu);
    ScShaderOutput out{};
    ScCompileArgs args = demoArgs(&options, tokens, &out);
    args.fixupRequest = fixup;
    ScContext ctx{};
    scSetStepCheck(check);
    const HRESULT hr = scCompile(&args, &ctx);
    scSetStepCheck(nullptr);
    std::printf("  scCompile: 0x%08lx, %lu words\n", static_cast<unsigned long>(hr),
                static_cast<unsigned long>(hr == S_OK ? out.codeSize / 8 : 0));
    if (hr == S_OK)
        releaseClientResults(&ctx, &out, &options);
}

// The captured instructions of every entry of the client's index table A,
// in program order.
void ilbDemoCapture()
{
    ScOptions options = DemoD3D9CompilerOptions(0xFFFFFFFFu);
    options.psInputLimit = 16;
    ScShaderOutput out{};
    const std::vector<ULONG> tokens =
        D3D9Asm("ps_2_0")("def c2, 0.5, 2.0, -1.0, 3.0")("dcl 0x0, t0")("dcl 0x0, v0")("dcl 0x10000000, s0")(
            "mad r1, t0, c2, -c3")("add r2, r1, v0.yxwz")("texld r0, r2, s0")("mov oC0, r0")
            .end();
    ScCompileArgs args = demoArgs(&options, tokens, &out);
    ScContext ctx{};
    const HRESULT hr = scCompile(&args, &ctx);
    std::printf("  ps_2_0 fetch of mad r1, t0, c2, -c3; add r2, r1, v0.yxwz: scCompile 0x%08lx, %u entries\n",
                static_cast<unsigned long>(hr), hr == S_OK ? ctx.indexCountA : 0u);
    for (ULONG e = 0; hr == S_OK && ctx.indexTableA != nullptr && e < ctx.indexCountA; ++e) {
        const ScIndexEntry &entry = ctx.indexTableA[e];
        std::printf("    entry %lu:", static_cast<unsigned long>(e));
        for (ULONG i = entry.words[1]; i-- > 0;) {
            const ScCapturedInstr &in = entry.instrs[i];
            const char *name = ilbDemoName(in.opcode);
            std::printf(" %s.", name != nullptr ? name : in.opcode == 4 ? "mad" : "?");
            for (ULONG c = 0; c < 4; ++c)
                if (in.writeMask & (1u << c))
                    std::printf("%c", "xyzw"[c]);
            std::printf(" (");
            for (ULONG k = 0; k < in.sourceCount; ++k) {
                std::printf("%s%s", k ? ", " : "", in.src[k].modifier == 1 ? "-" : "");
                ilbDemoOperand(in.src[k].type, in.src[k].reg);
            }
            std::printf(")");
        }
        std::printf("\n");
    }
    if (hr == S_OK)
        releaseClientResults(&ctx, &out, &options);
}

} // namespace

void DemonstrateCompilerIlBlocks()
{
    std::printf("shader compiler: IL block passes\n");
    ilbDemoCompile(D3D9Asm("ps_2_0")("dcl 0x0, t0")("dcl 0x0, t1")("mul r1, t0, c0.x")("mul r2, r1, c1.y")(
                       "mul r3, t1, c2.x")("dp4 r4.x, r3, c3")("add r5, r2, r4.x")("mov oC0, r5")
                       .end(),
                   ilbDemoPixelSteps, 0);
    ilbDemoCompile(D3D9Asm("vs_3_0")("dcl 0x0, v0")("dcl 0x0, o0")("mov o0, v0").end(), ilbDemoVertexSteps, 1);
    std::printf("shader compiler: texture-coordinate capture\n");
    ilbDemoCapture();
}
