// Per-draw hot paths of the shader objects over the tests' front end, each
// with its ratio to a plain operation measured in the same run: the lookup
// of a pixel shader's variant with an unchanged key against the CRC-32 of
// the 132-byte key alone, the linkage block's changed-packet emission
// (nothing changed, one word changed) against a copy of the whole block,
// and the binding of a vertex shader (its instance and variant register
// blocks copied from the records into the command stream) against one copy
// of as many words.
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

// Binding a compiled vertex shader costs two block copies: its instance
// register block (24 words) and its variant's (11), from the records as
// they were built, into the command stream; against one memcpy of the 35
// words.
void CopyVertexBlocks(benchmark::State &state)
{
    ShaderMachine machine;
    __CilShader *vs = nullptr;
    const std::vector<ULONG> tokens = D3D9Asm("vs_2_0")("dcl 0x0, v0")("mov oPos, v0").end();
    if (!machine.Ok() || FAILED(machine.Create(tokens, &vs))) {
        state.SkipWithError("no shader");
        return;
    }
    const __CilShaderVariant *v = static_cast<const __CilShaderVariant *>(hashItem(vs->variants, 0));
    const uint32_t words = kCilVertexInstanceDwords + v->regDwords;
    uint32_t out[kCilGeometryInstanceDwords + kCilPixelVariantDwords];
    uint32_t flat[kCilGeometryInstanceDwords + kCilPixelVariantDwords] = {};
    const double copyNs = ShaderNsPerCall(200000, [&](uint32_t) {
        std::memcpy(out, flat, words * 4);
        benchmark::ClobberMemory();
    });
    uint32_t calls = 0;
    const auto start = ShaderClock::now();
    for (auto _ : state) {
        uint32_t *cursor = out;
        std::memcpy(cursor, vs->instanceBlock, kCilVertexInstanceDwords * 4);
        cursor += kCilVertexInstanceDwords;
        std::memcpy(cursor, v->regs, v->regDwords * 4);
        benchmark::ClobberMemory();
        calls++;
    }
    const double ns = std::chrono::duration<double, std::nano>(ShaderClock::now() - start).count();
    if (calls) {
        state.counters["ns"] = ns / calls;
        state.counters["words"] = words;
        state.counters["memcpy_ns"] = copyNs;
        state.counters["ratio"] = copyNs > 0 ? ns / calls / copyNs : 0;
    }
    if (words != 35)
        state.SkipWithError("the vertex blocks are not 35 words");
    state.SetLabel("ratio to one memcpy of the 35 words");
}
BENCHMARK(CopyVertexBlocks);

} // namespace
