// The constant-propagation section of the demonstration: a ps_3_0 with
// "defb b0, false", an if b0 / else on it and, in the else arm, a DP3 of DEF
// constants scaling a third. Before the propagation both arms and the branch
// are there; after it the branch and the if arm are gone, the dot product's
// readers read 32 from the constant table and the else arm's results are
// moves from it. A second shader shows a join threaded into the arms that
// decide its branch, a third one threaded into the else arm alone.
#include "compiler_sccp.h"

#include "compiler_cleanup.h"

#include "compiler/core/compile.h"
#include "compiler/core/tests/client_results.h"
#include "compiler/entry/compiler.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/middle/sccp/sccp.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

bool g_sccpSeen = false;

void printOperand(const char *label, LONG kind, ULONG reg, const ScContext *ctx)
{
    if (kind == EU_KIND_CONST) {
        float f;
        const ULONG v = scGetConstSlotValue(reg, ctx->constTable);
        std::memcpy(&f, &v, 4);
        std::printf(" %s c[%lu]=%g", label, static_cast<unsigned long>(reg), static_cast<double>(f));
    } else if (kind == EU_KIND_IMMEDIATE) {
        std::printf(" %s #0x%lx", label, static_cast<unsigned long>(reg));
    } else if (kind == EU_KIND_INDEXED_CONST || kind == EU_KIND_INDEXED) {
        // Through the address register; the number names the component.
        std::printf(" %s %s[a].%c", label, kind == EU_KIND_INDEXED_CONST ? "c" : "r", "xyzw"[reg & 3]);
    } else {
        std::printf(" %s r%lx", label, static_cast<unsigned long>(reg));
    }
}

void printList(const ScContext *ctx, const char *title)
{
    std::printf("  %s\n", title);
    for (const EuInstr *in = ctx->work->functions[0].firstEu; in != nullptr; in = in->next) {
        const EuMnemonic *m = euFindMnemonic(in->opcode);
        std::printf("    %-8s", m != nullptr ? m->name : "?");
        if (in->opcode & EU_OP_WRITES_DEST)
            printOperand("dst", in->dst.kind == EU_KIND_INDEXED ? EU_KIND_INDEXED : EU_KIND_GENERAL, in->dst.reg,
                         ctx);
        for (ULONG k = 0; k < 2; ++k)
            if (euSourcePresent(in, k) || (k == 0 && (in->opcode & EU_OP_INLINE_SRC0)))
                printOperand("src", in->src[k].kind, in->src[k].reg, ctx);
        if (in->flowRole != 0)
            std::printf("  (flow kind %ld, condition %ld)", static_cast<long>(in->flowRole),
                        static_cast<long>(in->condCode));
        std::printf("\n");
    }
}

// The phis of the value graph the propagation solves over.
void printValueGraph(ScContext *ctx)
{
    ScScpPhiView phis[16];
    ULONG count = 0;
    if (scScpViewValueGraph(ctx, phis, 16, &count) != S_OK) {
        std::printf("  value graph: declined\n");
        return;
    }
    std::printf("  value graph: %lu phi(s)\n", static_cast<unsigned long>(count));
    for (ULONG k = 0; k < count && k < 16; ++k) {
        const ScScpPhiView &p = phis[k];
        std::printf("    phi r%lx at block %ld, definitions from blocks", static_cast<unsigned long>(p.reg),
                    static_cast<long>(p.block));
        for (ULONG a = 0; a < p.args && a < 4; ++a)
            if (p.keys[a] == 0xFFFFFFFFu)
                std::printf(" (none)");
            else
                std::printf(" %lu", static_cast<unsigned long>(p.keys[a] & 0xFFFFu));
        std::printf("\n");
    }
}

void printAroundSccp(ScContext *ctx, ScStep step, ULONG)
{
    if (step == ScStep::orderBlocks && !g_sccpSeen) {
        printList(ctx, "before constant propagation:");
        printValueGraph(ctx);
    }
    if (step == ScStep::sparseConstProp) {
        g_sccpSeen = true;
        printList(ctx, "after constant propagation:");
    }
}

} // namespace

namespace
{

void compileAndPrint(const std::vector<ULONG> &tokens)
{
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
    g_sccpSeen = false;
    scSetStepCheck(printAroundSccp);
    const HRESULT hr = scCompile(&args, &ctx);
    scSetStepCheck(nullptr);
    std::printf("  scCompile: 0x%08lx, %lu words\n", static_cast<unsigned long>(hr),
                static_cast<unsigned long>(hr == S_OK ? out.codeSize / 8 : 0));
    if (hr == S_OK)
        releaseClientResults(&ctx, &out, &options);
}

} // namespace

void DemonstrateCompilerSccp()
{
    std::printf("shader compiler: sparse conditional constant propagation\n");
    compileAndPrint(D3D9Asm("ps_3_0")("def c0, 1.0, 2.0, 3.0, 0")("def c1, 4.0, 5.0, 6.0, 0")("defb b0, 0")(
                        "dcl 0x80000005, v0")("if b0")("mul r0, v0, c0")("else")("dp3 r1, c0, c1")(
                        "mul r0, r1.x, c1")("endif")("mov oC0, r0")
                        .end());
    // Branch threading: the arms set r0.x to 0 and 1, and the join branches
    // on it. Each arm takes the join's arm it decides: the second branch goes.
    std::printf("  branch threading: if v0.x > 0 { r0 = 0 } else { r0 = 1 }; if r0.x != 0 { add } else { mul }\n");
    compileAndPrint(D3D9Asm("ps_3_0")("def c0, 0, 1.0, 2.0, 3.0")("dcl 0x80000005, v0")("ifc_gt v0.x, c0.x")(
                        "mov r0, c0.x")("else")("mov r0, c0.y")("endif")("ifc_ne r0.x, c0.x")("add r1, v0, c0.z")(
                        "else")("mul r1, v0, c0.w")("endif")("mov oC0, r1")
                        .end());
    // Only the else arm decides: the arms trade places under the inverted
    // condition, and the arm that now jumps takes the multiply and jumps
    // past the join's branch, which the other arm still runs.
    std::printf("  branch threading, else arm alone: if v0.x != 0 { r0 = v0.z } else { r0 = 0 }; "
                "if r0.x != 0 { add } else { mul }\n");
    compileAndPrint(D3D9Asm("ps_3_0")("def c0, 0, 1.0, 2.0, 3.0")("dcl 0x80000005, v0")("ifc_ne v0.x, c0.x")(
                        "mov r0, v0.z")("else")("mov r0, c0.x")("endif")("ifc_ne r0.x, c0.x")("add r1, v0, c0.z")(
                        "else")("mul r1, v0, c0.w")("endif")("mov oC0, r1")
                        .end());
    // Reads through an address loaded from a DEF constant: with the address
    // known, the input (r3f2a08.. is input 2) and the constant c5 are read
    // directly.
    std::printf("  relative reads: a0.x = c0.x = 1; o1 = v[a0.x + 1] + c[a0.x + 4]\n");
    compileAndPrint(D3D9Asm("vs_3_0")("def c0, 1.0, 0, 0, 0")("def c5, 0.5, 0.25, 2.0, 4.0")("dcl 0x80000000, v0")(
                        "dcl 0x80000005, v1")("dcl 0x80010005, v2")("dcl 0x80000000, o0")("dcl 0x80000005, o1")(
                        "mova a0.x, c0.x")("mov o0, v0")("add o1, v[a0.x + 1], c[a0.x + 4]")
                        .end());
}
