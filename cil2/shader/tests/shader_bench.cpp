// Per-draw hot paths of the shader objects over the tests' front end, each
// with its ratio to a plain operation measured in the same run: the lookup
// of a pixel shader's variant with an unchanged key against the CRC-32 of
// the 132-byte key alone, and the linkage block's changed-packet emission
// (nothing changed, one word changed) against a copy of the whole block.
#include <benchmark/benchmark.h>

#include <chrono>

#include "shader/tests/shader_fixture.h"
#include "util/crc32.h"

namespace
{

using ShaderClock = std::chrono::steady_clock;

// The shader objects' fixture as a benchmark's machine.
class ShaderMachine : public ShaderFixture
{
  public:
    ShaderMachine()
    {
        ShaderFixture::SetUp();
        ok_ = !HasFailure();
    }
    ~ShaderMachine() override { ShaderFixture::TearDown(); }
    bool Ok() const { return ok_; }
    void TestBody() override {}
    __CilDevice *Device() { return &device_; }
    using ShaderFixture::Create;

  private:
    bool ok_ = false;
};

template <typename Body> double ShaderNsPerCall(uint32_t rounds, Body body)
{
    const auto start = ShaderClock::now();
    for (uint32_t i = 0; i < rounds; i++)
        body(i);
    return std::chrono::duration<double, std::nano>(ShaderClock::now() - start).count() / rounds;
}

// cilFindShaderVariant of a pixel shader whose variant is built, the key
// unchanged since: the compiler's key, one CRC-32 and one bucket walk.
void FindUnchangedVariant(benchmark::State &state)
{
    ShaderMachine machine;
    __CilShader *ps = nullptr;
    const std::vector<ULONG> tokens = D3D9Asm("ps_2_0")("dcl 0x0, t0")("mov oC0, t0").end();
    __CilLinkageState linkage = {};
    __CilStageBinding binding = {};
    binding.type = kCilStagePixel;
    binding.linkage = &linkage;
    __CilShaderVariant *v = nullptr;
    if (!machine.Ok() || FAILED(machine.Create(tokens, &ps)) ||
        FAILED(cilInitStageBinding(machine.Device(), &binding))) {
        state.SkipWithError("no shader");
        return;
    }
    binding.shader = ps;
    if (cilFindShaderVariant(&binding, machine.Device(), &v) == 1 &&
        FAILED(cilBindShaderVariant(&binding, machine.Device(), v))) {
        state.SkipWithError("no variant");
        cilDestroyStageBinding(machine.Device(), &binding);
        return;
    }
    volatile uint32_t sink = 0;
    const uint8_t *key = binding.key;
    const double crcNs =
        ShaderNsPerCall(200000, [&](uint32_t) { sink = crc32Compute(kCilPixelKeyBytes, key); });
    uint32_t calls = 0, added = 0;
    const auto start = ShaderClock::now();
    for (auto _ : state) {
        added += cilFindShaderVariant(&binding, machine.Device(), &v);
        calls++;
    }
    const double ns = std::chrono::duration<double, std::nano>(ShaderClock::now() - start).count();
    if (calls) {
        state.counters["ns"] = ns / calls;
        state.counters["crc32_ns"] = crcNs;
        state.counters["ratio"] = crcNs > 0 ? ns / calls / crcNs : 0;
    }
    if (added)
        state.SkipWithError("an unchanged key made a new variant");
    cilDestroyStageBinding(machine.Device(), &binding);
    state.SetLabel("ratio to the CRC-32 of the 132-byte key");
}
BENCHMARK(FindUnchangedVariant);

// cilEmitChangedPackets over the 235-dword linkage template against a copy
// of it: unchanged (0) or with one value word of its longest packet
// changed (1).
void EmitChangedPackets(benchmark::State &state)
{
    ShaderMachine machine;
    if (!machine.Ok()) {
        state.SkipWithError("no machine");
        return;
    }
    __CilLinkageRecord link = {};
    cilInitDefault3DState(&link, machine.Device());
    uint32_t changed[kCilLinkageDwords];
    std::memcpy(changed, link.templateBlock, sizeof changed);
    if (state.range(0))
        changed[kLinkPixelRouting + 3] ^= 0x20;
    uint32_t out[kCilLinkageDwords * 2];
    const double copyNs = ShaderNsPerCall(200000, [&](uint32_t) {
        std::memcpy(out, changed, sizeof changed);
        benchmark::ClobberMemory();
    });
    uint32_t calls = 0, dwords = 0;
    const auto start = ShaderClock::now();
    for (auto _ : state) {
        dwords = uint32_t(cilEmitChangedPackets(kCilLinkageDwords, changed, link.templateBlock, out) - out);
        benchmark::ClobberMemory();
        calls++;
    }
    const double ns = std::chrono::duration<double, std::nano>(ShaderClock::now() - start).count();
    if (calls) {
        state.counters["ns"] = ns / calls;
        state.counters["dwords"] = dwords;
        state.counters["copy_ns"] = copyNs;
        state.counters["ratio"] = copyNs > 0 ? ns / calls / copyNs : 0;
    }
    state.SetLabel("ratio to a copy of the whole block");
}
BENCHMARK(EmitChangedPackets)->Arg(0)->Arg(1);

} // namespace
