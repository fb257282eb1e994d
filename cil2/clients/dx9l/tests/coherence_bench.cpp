// The per-draw cross-GPU check on a linked device: ResolveStageTexturesAcrossGpus
// with 16 bound pixel textures none of which is stale, as "ns_per_check"
// and "vs_floor", its time against a plain loop over the 16 textures'
// summary words timed in the same run; and MarkSubresourceStaleOnGpus for
// one sub-resource ("ns_per_mark").
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "ddi/d3d9_device.h"
#include "device/device.h"
#include "hw/coherence.h"
#include "hw/hw_device.h"
#include "state/shader_program.h"

namespace
{

constexpr uint32_t kBenchTextures = 16;

// The pointers are wired by hand, with no runtime or kernel driver behind them. Do not move or
// copy an instance: the pixel stage keeps the address of its program member.
struct LinkedBenchDevice {
    std::unique_ptr<D3D9Device> device = std::make_unique<D3D9Device>();
    std::unique_ptr<__CilDevice> cil = std::make_unique<__CilDevice>();
    std::unique_ptr<HardwareDevice> hw = std::make_unique<HardwareDevice>();
    HwShaderProgram program{};
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<std::vector<uint8_t>> entries;

    LinkedBenchDevice()
    {
        hw->device = device.get();
        hw->cil = cil.get();
        hw->shadow = &device->state;
        hw->gpuCount = 2;
        hw->multiGpuMode = 1;
        device->hw = hw.get();
        device->cm.targetMask = 1;
        // One bit per bound slot: 16 textures give (1 << 16) - 1 = 0xFFFF.
        program.usedSlots = (1u << kBenchTextures) - 1;
        hw->pixelStage.program = &program;
        // The resolve passes over a slot whose refresh bit is clear, so each used slot gets one.
        hw->pixelStage.descriptorRefresh = program.usedSlots;
        for (uint32_t t = 0; t < kBenchTextures; t++) {
            // Growing the outer vectors moves the inner ones but not their heap buffers, so the
            // raw pointers taken below stay valid. Zeroed bytes mean no stale GPU and a clear
            // summary bit.
            blocks.emplace_back(sizeof(HwResource), 0);
            entries.emplace_back(kResGpuStateBytes, 0);
            auto *r = reinterpret_cast<HwResource *>(blocks.back().data());
            r->record.subresourceCount = 1;
            r->record.gpuBlock = entries.back().data();
            device->state.textures[t] = r;
        }
    }
};

double NanosecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void StageTexturesNoneStale(benchmark::State &state)
{
    LinkedBenchDevice d;
    // Timing 1000 calls per pair of clock reads spreads the clock's own cost; a batch of 50,000 ns
    // counts as 50 ns a check.
    constexpr int kBatch = 1000;
    double checkNs = 0, floorNs = 0;
    uint64_t checks = 0;
    uint32_t sink = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; i++)
            ResolveStageTexturesAcrossGpus(d.hw.get(), 0);
        checkNs += NanosecondsSince(start);
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; i++) {
            for (HwResource *texture : d.device->state.textures)
                if (texture)
                    sink |= texture->record.frontEndBody[0] & kCoherenceStale;
            // Makes the compiler produce sink on every pass, so the floor loop is not dropped as
            // unused work.
            benchmark::DoNotOptimize(sink);
        }
        floorNs += NanosecondsSince(start);
        checks += kBatch;
    }
    state.counters["ns_per_check"] = checkNs / double(checks);
    // Both totals cover the same number of passes, so they divide directly: 60,000 ns against
    // 20,000 ns gives 3.
    state.counters["vs_floor"] = floorNs > 0 ? checkNs / floorNs : 0;
}
BENCHMARK(StageTexturesNoneStale);

void MarkOneSubresourceStale(benchmark::State &state)
{
    LinkedBenchDevice d;
    HwResource *r = d.device->state.textures[0];
    // Sub-resource 0 with mask 2, which is GPU 1 alone.
    const CoherenceRequest stale = {r, 0, 2, 0};
    const CoherenceRequest current = {r, 0, 2, 0};
    double ns = 0;
    uint64_t marks = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Only a batch's first mark finds the entry current; the other 999 repeat it on a stale
        // one.
        for (int i = 0; i < 1000; i++)
            MarkSubresourceStaleOnGpus(d.hw.get(), &stale);
        ns += NanosecondsSince(start);
        marks += 1000;
        // Clearing the mark lets the next batch start from a current entry, and the pause keeps
        // that out of the library's own time.
        state.PauseTiming();
        MarkSubresourceCurrentOnGpus(d.hw.get(), &current);
        state.ResumeTiming();
    }
    state.counters["ns_per_mark"] = ns / double(marks);
}
BENCHMARK(MarkOneSubresourceStale);

} // namespace
