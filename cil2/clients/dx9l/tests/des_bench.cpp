// DesDecryptBlocks over 64 KB under a 16-byte key (two-key triple DES), as
// "MB_per_s" and "vs_memcpy": its time against a memcpy of the same bytes
// timed in the same run, so a per-block key schedule or allocation shows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "hw/des.h"

namespace
{

constexpr uint32_t kDesBenchBytes = 64 * 1024;

void DecryptSixtyFourKilobytes(benchmark::State &state)
{
    std::vector<uint8_t> in(kDesBenchBytes), out(kDesBenchBytes), copy(kDesBenchBytes);
    for (uint32_t i = 0; i < kDesBenchBytes; i++)
        in[i] = uint8_t(i * 131 + 7);
    const uint8_t key[16] = {1, 35, 69, 103, 137, 171, 205, 239, 35, 69, 103, 137, 171, 205, 239, 1};
    double desNs = 0, copyNs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(DesDecryptBlocks(out.data(), key, in.data(), kDesBenchBytes, 16));
        const auto middle = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), in.data(), kDesBenchBytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        const auto end = std::chrono::steady_clock::now();
        desNs += std::chrono::duration<double, std::nano>(middle - start).count();
        copyNs += std::chrono::duration<double, std::nano>(end - middle).count();
    }
    state.counters["MB_per_s"] = desNs > 0 ? double(kDesBenchBytes) * double(state.iterations()) / desNs * 1e3 : 0;
    state.counters["vs_memcpy"] = copyNs > 0 ? desNs / copyNs : 0;
}
BENCHMARK(DecryptSixtyFourKilobytes);

} // namespace
