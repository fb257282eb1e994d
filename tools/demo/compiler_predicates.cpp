// The shader-compiler section of the demonstration: a predicated vs_3_0
// program compiles to words that carry their guard registers and negate
// bits, and an SM4 loop gets its entry NOP.
#include "compiler_predicates.h"

#include "compiler/core/memory.h"
#include "compiler/entry/compiler.h"
#include "compiler/core/tests/client_results.h"
#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"
#include "sim/shader_unit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

void compileAndPrint(const char *title, const std::vector<ULONG> &tokens)
{
    std::printf("  %s\n", title);
    ScOptions options{};
    options.interfaceLevel = 9;
    options.clientCode = SC_CLIENT_D3D9;
    options.allocate = clientAlloc;
    options.free = clientFree;
    options.grow = clientGrow;
    options.optL = 0xFFFFFFFFu;
    options.optH = 0xFFFFFFFFu;
    options.chipCode = 16;
    options.vsIntConstCount = options.psIntConstCount = 16;
    ScShaderOutput out{};
    ScCompileArgs args{};
    args.options = &options;
    args.tokens = tokens.data();
    args.tokenCount = static_cast<ULONG>(tokens.size());
    args.output = &out;
    ScContext ctx{};
    const HRESULT hr = scCompile(&args, &ctx);
    std::printf("    scCompile: 0x%08lx, %lu words\n", static_cast<unsigned long>(hr),
                static_cast<unsigned long>(hr == S_OK ? out.codeSize / 8 : 0));
    if (hr != S_OK)
        return;
    const ULONG count = out.codeSize / 8;
    std::vector<simhw::ShaderWord> words(count);
    for (ULONG i = 0; i < count; ++i)
        words[i] = simhw::DecodeShaderWord(
            out.code[2 * i] | static_cast<ULONGLONG>(out.code[2 * i + 1]) << 32, false);
    // A backward jump closes a loop: the NOP just before the word it goes
    // back to is the loop's entry padding.
    std::vector<bool> entry(count, false);
    for (ULONG i = 0; i < count; ++i) {
        const LONG offset = static_cast<LONG>(words[i].immediate32);
        const LONG to = static_cast<LONG>(i) + offset;
        if (words[i].opcode == EU_JUMP && offset < 0 && to >= 1 && words[to - 1].opcode == EU_NOP)
            entry[to - 1] = true;
    }
    for (ULONG i = 0; i < count; ++i) {
        const ULONGLONG word = words[i].word;
        const simhw::ShaderWord &d = words[i];
        std::printf("    %3lu  %016llx  %-8s ", static_cast<unsigned long>(i),
                    static_cast<unsigned long long>(word), d.mnemonic);
        // Guard field 0 without its negate bit is the unguarded form.
        if (d.guardRegister == 0 && !d.guardNegate)
            std::printf("unguarded");
        else
            std::printf("guard p%lu%s", static_cast<unsigned long>(d.guardRegister),
                        d.guardNegate ? " negated" : "");
        if (d.repeat != 0)
            std::printf("  (%lu further components)", static_cast<unsigned long>(d.repeat));
        if (d.opcode == EU_NOP)
            std::printf("  (NOP, count %lu%s)", static_cast<unsigned long>(d.src0Index),
                        entry[i] ? ", the loop's entry" : "");
        std::printf("\n");
    }
    releaseClientResults(&ctx, &out, &options);
}

} // namespace

void DemonstrateCompilerPredicates()
{
    std::printf("Shader compiler: guard predicates and loop-entry padding\n");
    D3D9Asm predicated("vs_3_0");
    for (const char *l : {"mov r0, v1", "setp_gt p0, v0, v1", "(p0.x) add r0, r0, v0",
                          "(!p0.y) mul r0, r0, v1", "mov o0, r0"})
        predicated(l);
    compileAndPrint(
        "vs_3_0: setp_gt p0, v0, v1 / (p0.x) add r0, r0, v0 / (!p0.y) mul r0, r0, v1 / mov o0, r0",
        predicated.end());
    Sm4Asm loop("vs_4_0");
    for (const char *l : {"dcl_input v0.xyzw", "dcl_input v1.xyzw", "dcl_output o0.xyzw", "mov r1.x, l(0)",
                          "add r0, v0, v1", "loop", "mul r0, r0, v1", "ige r1.y, r1.x, l(3)",
                          "breakc_nz r1.y", "iadd r1.x, r1.x, l(1)", "endloop", "mov o0, r0"})
        loop(l);
    compileAndPrint("vs_4_0: a loop whose first instruction reads the value written just before it",
                    loop.end());
}
