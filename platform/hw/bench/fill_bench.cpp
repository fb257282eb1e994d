// The simulated 3D engine's fill rate: two triangles covering a whole
// 512 x 512 A8R8G8B8 target, drawn through the command port with a
// colour-through vertex program and a pixel program that divides the
// colour by its 1/w, flat and under ONE/ONE blending; "Mpixels_per_s"
// counts the pixels written, beside a memset of the target's bytes timed
// in the same iteration.
#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "../tests/shader_words.h"
#include "sim/adapter.h"
#include "sim/bus.h"
#include "sim/command_engine.h"

namespace
{

using namespace shader_words;

constexpr uint32_t kW = 512, kH = 512;
// Byte offsets into video memory that double as the addresses given to the engine. The target
// takes 512 * 512 * 4 = 0x100000 bytes, so it ends at 0x200000, above the programs and the
// vertices.
constexpr uint32_t kVertexCode = 0x10000, kPixelCode = 0x11000, kVertices = 0x20000, kTarget = 0x100000;

// Owns an adapter whose engine the constructor programs once; each Draw then reuses that state.
// Blend and Draw go through port_ and engine_, which stay null when no adapter is created, so
// check Ok first.
class Engine
{
  public:
    Engine()
    {
        adapter_ = simhw::Adapter::Create(simhw::AdapterConfig{});
        if (!adapter_)
            return;
        engine_ = &simhw::CommandEngine::AttachTo(*adapter_);
        port_ = sim::bus::HostFromPhysical(adapter_->RegisterPhysical(), adapter_->RegisterWindowSize()) +
                simhw::kCommandPortOffset;
        Regs(22, 31, {kTarget});
        // The pitch of a linear target counts 64-byte units: 512 * 4 / 64 = 32.
        Regs(22, 39, {kW * 4 / 64});
        // Bit 29 selects the linear layout, which the pitch above relies on.
        Regs(22, 113, {1u << 29});
        // Bit 0 enables the target, bits 1-8 hold format 80 (4 bytes per pixel) and bits 10-13 let
        // all four channels be written.
        Regs(22, 105, {1 | 80 << 1 | 0xF << 10});
        Regs(3, 188, {(kH - 1) << 16 | (kW - 1)});
        Regs(3, 128, {(kW - 1) << 16});
        Regs(3, 144, {(kH - 1) << 16});
        Regs(3, 0, {Bits(kW / 2.0f)});
        Regs(3, 16, {Bits(kW / 2.0f)});
        // The negative y scale puts clip y = 1 at row -256 + 256 = 0 and y = -1 at row 512.
        Regs(3, 32, {Bits(-(kH / 2.0f))});
        Regs(3, 48, {Bits(kH / 2.0f)});
        Regs(3, 64, {Bits(0.0f)});
        Regs(3, 80, {Bits(1.0f)});
        Regs(3, 161, {1 | 6 << 6});
        Code(kVertexCode, {Word(kMov).dst(Temp, 0).src0(Temp, 0).repeat(3),
                           Word(kMov).dst(Temp, 4).src0(Temp, 4).repeat(3), End()});
        Code(kPixelCode, {Word(kRcp).dst(Temp, 8).src0(In, 252).repeat(3),
                          Word(kFmul).dst(Temp, 0).src0(Temp, 0).src1(Temp, 8).repeat(3), End()});
        Regs(10, 82, {kVertexCode});
        Regs(13, 14, {kPixelCode});
        Regs(23, 5, {1 << 16});
        Regs(10, 72, {1u << 20});
        Regs(10, 74, {1});
        Regs(11, 46, {0x23222120});
        Regs(8, 1, {0u << 2 | 1u << 5 | 2u << 8 | 3u << 11 | 2});
        Regs(23, 8, {(2 | 1 << 11) | (80 | 1 << 11) << 16});
        Regs(23, 16, {0, 16});
        Regs(23, 32, {1, 1});
        Regs(23, 48, {kVertices});
        Regs(23, 88, {kVertices + 0x1000 - 1});
        Regs(23, 64, {0});
        // The stride of 20 is 16 bytes of position plus 4 of colour; it must match the vertex
        // writes below and the attribute offsets 0 and 16.
        Regs(23, 80, {20 | 0x8000});
        // The whole target in two triangles, w = 1.
        const float corners[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
        // Both triangles share the diagonal from corner 0 to corner 2. Fill's check needs each
        // pixel on it counted once.
        const int order[6] = {0, 1, 2, 0, 2, 3};
        const uint32_t colour = 0x10203040;
        for (int i = 0; i < 6; i++) {
            const float clip[4] = {corners[order[i]][0], corners[order[i]][1], 0.5f, 1};
            std::memcpy(adapter_->VideoMemory() + kVertices + i * 20, clip, 16);
            std::memcpy(adapter_->VideoMemory() + kVertices + i * 20 + 16, &colour, 4);
        }
    }
    bool Ok() const { return engine_ != nullptr; }
    // The first word repeats the constructor's control value with bit 16 added, so the enable,
    // format and mask bits stay set.
    void Blend() { Regs(22, 105, {1 | 80 << 1 | 0xF << 10 | 1 << 16}), Regs(22, 2, {1 | 1 << 5 | 1 << 13 | 1 << 18}); }
    uint64_t Draw()
    {
        Port({0x08000001u | 4u << 22 | 3u << 2, 0, 6, 1});
        // A failed run counts as 0 pixels, which leaves Fill's total short and turns into a
        // benchmark error.
        if (!engine_->RunUntilIdle())
            return 0;
        return engine_->ThreeD().Draws().back().pixelsWritten;
    }
    uint8_t *Target() { return adapter_->VideoMemory() + kTarget; }

  private:
    void Port(std::initializer_list<uint32_t> words)
    {
        uint32_t k = 0;
        for (uint32_t w : words)
            sim::bus::RegisterAccessWrite(port_ + 4 * k++, w, 4);
    }
    // The header carries the count less one from bit 16, the block from bit 10 and the index from
    // bit 2: Regs(23, 16, {0, 16}) sends 0x25015C40, then 0 and 16. The list must hold at least
    // one value, or the count wraps.
    void Regs(uint32_t block, uint32_t index, std::initializer_list<uint32_t> values)
    {
        sim::bus::RegisterAccessWrite(port_, 0x25000000u | uint32_t(values.size() - 1) << 16 | block << 10 | index << 2,
                                      4);
        uint32_t k = 1;
        for (uint32_t v : values)
            sim::bus::RegisterAccessWrite(port_ + 4 * k++, v, 4);
    }
    void Code(uint32_t at, std::initializer_list<uint64_t> words)
    {
        uint32_t k = 0;
        for (uint64_t w : words)
            std::memcpy(adapter_->VideoMemory() + at + 8 * k++, &w, 8);
    }
    std::unique_ptr<simhw::Adapter> adapter_;
    // Both raw pointers refer into what adapter_ owns or maps and are not freed here.
    simhw::CommandEngine *engine_ = nullptr;
    uint8_t *port_ = nullptr;
};

void Fill(benchmark::State &state, bool blend)
{
    Engine engine;
    if (!engine.Ok()) {
        state.SkipWithError("no engine");
        return;
    }
    if (blend)
        engine.Blend();
    using Clock = std::chrono::steady_clock;
    // Kept apart from the library's own timing, which spans the draw and the memset together.
    double drawNs = 0, setNs = 0;
    uint64_t pixels = 0;
    std::vector<uint8_t> plain(size_t(kW) * kH * 4);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        pixels += engine.Draw();
        const auto t1 = Clock::now();
        std::memset(plain.data(), int(pixels & 0xFF), plain.size());
        benchmark::DoNotOptimize(plain.data());
        const auto t2 = Clock::now();
        drawNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        setNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    // Every iteration must write all 262144 pixels, so ten need exactly 2621440.
    if (pixels != uint64_t(kW) * kH * state.iterations())
        state.SkipWithError("the draw did not cover the target");
    // Pixels per nanosecond times 1000 gives millions per second: 262144 pixels in 2621440 ns is
    // 0.1, or 100 Mpixels/s.
    state.counters["Mpixels_per_s"] = drawNs > 0 ? double(pixels) / drawNs * 1000 : 0;
    state.counters["ns_per_pixel"] = pixels ? drawNs / double(pixels) : 0;
    state.counters["memset_ratio"] = setNs > 0 ? drawNs / setNs : 0;
}

void BM_FillFlat(benchmark::State &state)
{
    Fill(state, false);
}
void BM_FillBlended(benchmark::State &state)
{
    Fill(state, true);
}
BENCHMARK(BM_FillFlat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillBlended)->Unit(benchmark::kMillisecond);

} // namespace
