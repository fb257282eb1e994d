// The JIT's hot paths: the link of 100, 1,000 and 10,000 jumps (ns per
// fixup; its growth shows how it scales), and each math routine on four
// lanes against libm's float routine on the same values.
#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>
#include "os/os.h"
#include "vsjit/code_buffer.h"
#include "vsjit/jit.h"
#include "vsjit/math_routines.h"

// Times the linker and the math routines, with libm as the yardstick. The generated routines take
// their operands in xmm0 and xmm1 and return in xmm0, which C++ cannot call directly, so the
// assembly bridge moves four floats in and out around each call. A static object installs the
// routines before main starts, and the Routine and Libm templates then run over the same four
// input values for a given range.
extern "C" void qxjitBenchCall(JitRoutine routine, const float *in0, const float *in1, float *out);
// The arguments are on the stack, with the routine at esp+4 on entry. After push ebx it is at
// esp+8, the slot that held in0 before. ebx is saved because the caller expects it preserved. emms
// follows the call because the MMX routines share their registers with the x87 unit, which later
// float code may use.
__asm__(".intel_syntax noprefix\n"
        ".pushsection .text\n"
        ".globl qxjitBenchCall\n"
        "qxjitBenchCall:\n"
        "    mov ecx, [esp+8]\n"
        "    movups xmm0, [ecx]\n"
        "    mov ecx, [esp+12]\n"
        "    movups xmm1, [ecx]\n"
        "    push ebx\n"
        "    mov eax, [esp+8]\n"
        "    call eax\n"
        "    pop ebx\n"
        "    mov ecx, [esp+16]\n"
        "    movups [ecx], xmm0\n"
        "    emms\n"
        "    ret\n"
        ".popsection\n"
        ".att_syntax prefix\n");

namespace
{

// The constructor of g_heap runs during static initialization, so the routine table is filled
// before a benchmark reads it.
struct Heap {
    Heap()
    {
        osCreateHeap(nullptr);
        JitOptions = 0xFFFFFFFFu;
        jitInstallMathRoutines();
    }
} g_heap;

// Jumps forward over a few bytes each: every one is shortened.
void Link(benchmark::State &state)
{
    const uint32_t jumps = static_cast<uint32_t>(state.range(0));
    // The buffer is built and destroyed inside the timed loop, so the figure covers emitting the
    // jumps as well as linking them.
    for (auto _ : state) {
        CodeBuffer code;
        for (uint32_t i = 0; i < jumps; i++) {
            const uint32_t label = code.NewLabel();
            // 0xE9 is the jump with a 32-bit distance. One nop lies between jump and label, well
            // within the reach of a short jump.
            code.JumpLabel(0xE9, label);
            code.EmitByte(0x90);
            code.BindLabel(label);
        }
        benchmark::DoNotOptimize(code.Link());
    }
    // Counting jumps as items makes the rates for the three sizes directly comparable.
    state.SetItemsProcessed(state.iterations() * jumps);
}
BENCHMARK(Link)->Arg(100)->Arg(1000)->Arg(10000);

void Routine(benchmark::State &state, JitRoutine JitMathRoutines::*routine, float lo, float hi)
{
    // For -20 to 20 the lanes are -20, 0, 18 and -8. The second operand is loaded for each routine
    // and serves as the exponent for pow.
    float in[4] = {lo, (lo + hi) / 2, hi * 0.9f, lo * 0.7f + hi * 0.3f}, second[4] = {1.5f, 0.5f, 2.0f, 3.0f},
          out[4];
    for (auto _ : state) {
        qxjitBenchCall(jitMathRoutines()->*routine, in, second, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * 4);
}

template <typename F> void Libm(benchmark::State &state, F f, float lo, float hi)
{
    float in[4] = {lo, (lo + hi) / 2, hi * 0.9f, lo * 0.7f + hi * 0.3f}, out[4];
    for (auto _ : state) {
        // Tells the compiler that the inputs may have changed, so it cannot compute the results
        // once and reuse them.
        benchmark::DoNotOptimize(in);
        for (int lane = 0; lane < 4; lane++)
            out[lane] = f(in[lane]);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * 4);
}

BENCHMARK_CAPTURE(Routine, Exp2Sse2, &JitMathRoutines::exp2Sse2, -20.0f, 20.0f);
BENCHMARK_CAPTURE(Routine, Exp2Mmx, &JitMathRoutines::exp2Mmx, -20.0f, 20.0f);
// The lambda selects the float overload of std::exp2, which a bare function name would leave
// ambiguous.
BENCHMARK_CAPTURE(
    Libm, Exp2f, [](float x) { return std::exp2(x); }, -20.0f, 20.0f);
BENCHMARK_CAPTURE(Routine, Log2Sse2, &JitMathRoutines::log2Sse2, 0.01f, 100.0f);
BENCHMARK_CAPTURE(Routine, Log2Mmx, &JitMathRoutines::log2Mmx, 0.01f, 100.0f);
BENCHMARK_CAPTURE(
    Libm, Log2f, [](float x) { return std::log2(x); }, 0.01f, 100.0f);
BENCHMARK_CAPTURE(Routine, PowSse2, &JitMathRoutines::powSse2, 0.01f, 100.0f);
BENCHMARK_CAPTURE(Routine, PowMmx, &JitMathRoutines::powMmx, 0.01f, 100.0f);
BENCHMARK_CAPTURE(Routine, LitPow, &JitMathRoutines::litPow, 0.01f, 100.0f);
BENCHMARK_CAPTURE(
    Libm, Powf, [](float x) { return std::pow(x, 1.5f); }, 0.01f, 100.0f);
BENCHMARK_CAPTURE(Routine, Sin, &JitMathRoutines::sin, -3.0f, 3.0f);
BENCHMARK_CAPTURE(
    Libm, Sinf, [](float x) { return std::sin(x); }, -3.0f, 3.0f);
BENCHMARK_CAPTURE(Routine, Cos, &JitMathRoutines::cos, -3.0f, 3.0f);
BENCHMARK_CAPTURE(
    Libm, Cosf, [](float x) { return std::cos(x); }, -3.0f, 3.0f);

} // namespace
