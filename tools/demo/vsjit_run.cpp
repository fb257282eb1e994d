// The vertex-shader JIT section's executed programs: a vs_2_0 shader with a
// loop compiled by jitGenerate, four vertices run through the register
// context, each lane's outputs printed beside the IL reference evaluator's;
// then a transform-and-light shader over a 1,000-vertex buffer through
// jitRun, its first vertices beside the reference's, and the vertices per
// second of both.
#include "vsjit.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <vector>
#include "compiler/testing/d3d9_asm.h"
#include "os/os.h"
#include "vsjit/jit.h"
#include "vsjit/jit_runtime.h"
#include "vsjit/tests/tl_workload.h"

namespace
{

// A plain return serves as the fetch and the output routine.
void *PlainReturn()
{
    void *block = nullptr;
    if (osAllocCode(16, &block) != 0)
        return nullptr;
    static_cast<uint8_t *>(block)[0] = 0xC3;
    osSealCode(block, 16);
    return block;
}

} // namespace

void DemonstrateJitProgram(JitContext *context)
{
    D3D9Asm a("vs_2_0");
    for (const char *line : {"dcl 0x0, v0", "dcl 0x5, v1", "defi i0, 3, 0, 1, 0", "mov r0, c0", "loop aL, i0",
                             "mad r0, v0, c1[aL], r0", "endloop", "mov oPos, r0", "mul oT0, v1, r0.x"})
        a(line);
    const std::vector<ULONG> tokens = a.end();
    std::printf("\nvs_2_0 with a loop over aL (%u tokens): r0 = c0 + sum of v0 * c[1 + aL], aL = 0..2\n",
                static_cast<unsigned>(tokens.size()));
    JitProgram *program = nullptr;
    uint32_t sizes[3] = {};
    const uint32_t rc = jitGenerate(context, &program, reinterpret_cast<const uint32_t *>(tokens.data()),
                                    uint32_t(tokens.size() * 4), kJitRunFull, sizes);
    if (rc != kJitOk) {
        std::printf("jitGenerate answered %u\n", static_cast<unsigned>(rc));
        return;
    }
    std::printf("jitGenerate: %u bytes of x86 code (%s)\n", static_cast<unsigned>(sizes[0]),
                jitHasSse2 ? "SSE2 generator" : "SSE with MMX generator");
    const float consts[4][4] = {{0.5f, 0, 0, 1}, {1, 2, 3, 4}, {-1, 0.5f, 0.25f, 0}, {0.125f, 1, -2, 0.5f}};
    float inputs[2][4][4];
    for (uint32_t lane = 0; lane < 4; lane++)
        for (uint32_t c = 0; c < 4; c++) {
            inputs[0][lane][c] = float(lane) + 0.5f * float(c);
            inputs[1][lane][c] = 1.0f - 0.25f * float(lane + c);
        }
    jitResetContext(context);
    jitSetConstF(program, 0, 4, &consts[0][0]);
    jitApplyLocalConsts(program);
    for (uint32_t n = 0; n < 2; n++)
        for (uint32_t lane = 0; lane < 4; lane++)
            for (uint32_t c = 0; c < 4; c++)
                context->inputs[n].lanes[4 * c + lane] = inputs[n][lane][c];
    void *ret = PlainReturn();
    context->fetchEntry = context->outputEntry = uint32_t(reinterpret_cast<uintptr_t>(ret));
    reinterpret_cast<void (*)(JitContext *)>(program->code[0])(context);
    asm volatile("emms");

    sctest::IlProgram il;
    const bool haveReference = jittest::ParseReferenceIl(tokens, &il);
    for (uint32_t lane = 0; lane < 4; lane++) {
        double pos[4] = {}, tex[4] = {};
        if (haveReference) {
            sctest::IlReference ref(il);
            for (uint32_t n = 0; n < 2; n++)
                ref.setRegister(IL_REG_INPUT, n, inputs[n][lane]);
            for (uint32_t n = 0; n < 4; n++)
                ref.setRegister(IL_REG_CONST, n, consts[n]);
            if (ref.run()) {
                ref.get(4, 0, pos);
                ref.get(6, 0, tex);
            }
        }
        std::printf("  lane %u oPos JIT (%7.3f %7.3f %7.3f %7.3f)  reference (%7.3f %7.3f %7.3f %7.3f)\n",
                    static_cast<unsigned>(lane), context->oPos.lanes[lane], context->oPos.lanes[4 + lane],
                    context->oPos.lanes[8 + lane], context->oPos.lanes[12 + lane], pos[0], pos[1], pos[2],
                    pos[3]);
        std::printf("         oT0  JIT (%7.3f %7.3f %7.3f %7.3f)  reference (%7.3f %7.3f %7.3f %7.3f)\n",
                    context->texCoords[0].lanes[lane], context->texCoords[0].lanes[4 + lane],
                    context->texCoords[0].lanes[8 + lane], context->texCoords[0].lanes[12 + lane], tex[0],
                    tex[1], tex[2], tex[3]);
    }
    osFreeCode(ret);
    jitDestroyProgram(&program);
}

void DemonstrateJitRun(JitContext *context)
{
    jittest::TransformAndLightRun work(1000);
    if (!work.Prepare(context)) {
        std::printf("transform and light: set-up failed\n");
        return;
    }
    // The first run generates the fetch and output routines; the second is timed.
    using Clock = std::chrono::steady_clock;
    bool ran = work.Run();
    const auto t0 = Clock::now();
    ran = ran && work.Run();
    const auto t1 = Clock::now();
    asm volatile("emms");
    if (!ran) {
        std::printf("transform and light: jitRun failed\n");
        return;
    }
    std::printf("\nvs_1_1 transform and light over 1,000 vertices (FLOAT3 position and normal, FLOAT2 "
                "texture coordinate) through jitRun:\n");
    double position[4], colour[4];
    for (uint32_t i = 0; i < 3; i++) {
        float p[4];
        uint32_t packed;
        std::memcpy(p, work.Output(i), 16);
        std::memcpy(&packed, work.Output(i) + 16, 4);
        if (!work.Reference(i, position, colour))
            return;
        const auto byte = [](double c) {
            return unsigned(std::nearbyint(std::fmin(1.0, std::fmax(0.0, c)) * 255));
        };
        std::printf("  vertex %u JIT (%7.3f %7.3f %7.3f %7.3f) colour %08X\n", unsigned(i), p[0], p[1], p[2],
                    p[3], unsigned(packed));
        std::printf("     reference (%7.3f %7.3f %7.3f %7.3f) colour %02X%02X%02X%02X\n", position[0],
                    position[1], position[2], position[3], byte(colour[3]), byte(colour[0]), byte(colour[1]),
                    byte(colour[2]));
    }
    const auto t2 = Clock::now();
    for (uint32_t i = 0; i < work.Count(); i++)
        work.Reference(i, position, colour);
    const auto t3 = Clock::now();
    const double jit = std::chrono::duration<double>(t1 - t0).count(),
                 reference = std::chrono::duration<double>(t3 - t2).count();
    std::printf("  vertices per second: JIT %.0f, IL reference evaluator %.0f\n", work.Count() / jit,
                work.Count() / reference);
}
