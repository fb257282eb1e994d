// The token walker over a 4,000-instruction vs_3_0 (arithmetic with
// predicated, relative and declaration forms mixed in), in inspect mode with
// an empty callback and in copy mode, in ns per token against a loop that
// reads each dword once, timed in the same run (counter "vs_read").
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "compiler/frontend/tests/d3d9_asm.h"
#include "hw/token_walker.h"

namespace
{

std::vector<ULONG> LongVertexShader()
{
    D3D9Asm a("vs_3_0");
    a("dcl 0x80000000, v0")("dcl 0x80000005, v1")("def c10, 1.0, 2.0, 0.5, 0.25");
    for (int i = 0; i < 1000; i++) {
        a("mad r0, v0, c10, r1")("(p0.x) add r1.xyz, -r0, c[a0.x]")("dp4 r2.x, r0, c4")(
            "mov o0[aL].xy, r2");
    }
    return a.end();
}

HRESULT Nothing(void *, const ShaderInstruction *)
{
    return S_OK;
}

// A loop over the same dwords that reads each once.
double ReadNanoseconds(const std::vector<ULONG> &tokens, int64_t iterations)
{
    uint32_t sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < iterations; i++) {
        for (ULONG t : tokens)
            sum += t;
        benchmark::DoNotOptimize(sum);
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void Walk(benchmark::State &state, bool copy)
{
    const std::vector<ULONG> tokens = LongVertexShader();
    std::vector<uint32_t> out(tokens.size());
    const uint32_t bytes = uint32_t(tokens.size() * 4);
    double walkNs = 0;
    for (auto _ : state) {
        uint32_t dwords = uint32_t(out.size());
        const auto start = std::chrono::steady_clock::now();
        const HRESULT hr = copy ? shaderWalkTokens(tokens.data(), bytes, nullptr, nullptr, true, out.data(), &dwords,
                                                   nullptr, nullptr)
                                : shaderWalkTokens(tokens.data(), bytes, nullptr, Nothing, false, nullptr, nullptr,
                                                   nullptr, nullptr);
        walkNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(hr);
        benchmark::DoNotOptimize(out.data());
    }
    const double iterations = double(state.iterations() ? state.iterations() : 1);
    const double perToken = walkNs / iterations / double(tokens.size());
    const double readNs = ReadNanoseconds(tokens, state.iterations()) / iterations / double(tokens.size());
    state.counters["tokens"] = double(tokens.size());
    state.counters["ns_per_token"] = perToken;
    state.counters["vs_read"] = perToken / (readNs > 0 ? readNs : 1e-3);
}

void WalkInspect(benchmark::State &state)
{
    Walk(state, false);
}
void WalkCopy(benchmark::State &state)
{
    Walk(state, true);
}
BENCHMARK(WalkInspect);
BENCHMARK(WalkCopy);

} // namespace
