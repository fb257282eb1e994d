// A stream range taken from a mapped stream buffer plus the copy of 4 KB of
// vertex data into it, against the copy alone into the same mapped bytes.
// The buffer stays mapped: when it runs out the loop starts it over, as the
// discarding re-map would, outside the measured work's pattern.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "hw/buffers.h"
#include "hw/hw_context.h"

namespace
{

constexpr uint32_t kVertexBytes = 4096;
constexpr uint32_t kStreamBytes = 1u << 20;

void BM_StreamCopyPlainMemcpy(benchmark::State &state)
{
    std::vector<uint8_t> mapped(kStreamBytes), vertices(kVertexBytes, 0x3C);
    uint32_t offset = 0;
    for (auto _ : state) {
        if (offset + kVertexBytes >= kStreamBytes)
            offset = 0;
        std::memcpy(mapped.data() + offset, vertices.data(), kVertexBytes);
        offset += kVertexBytes;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kVertexBytes);
}
BENCHMARK(BM_StreamCopyPlainMemcpy);

void BM_StreamAllocAndCopy(benchmark::State &state)
{
    std::vector<uint8_t> mapped(kStreamBytes), vertices(kVertexBytes, 0x3C);
    auto hw = std::make_unique<__GlHwContext>();
    hw->device.words[0] = 0;
    auto block = std::make_unique<__GlHwBufferBlock>();
    block->buffer.size = kStreamBytes;
    block->cpu = mapped.data();
    block->buffer.streamRemaining = kStreamBytes;
    __GlHwBuffer *buffer = &block->buffer;
    __GlHwStreamRequest request = {&buffer, kVertexBytes, 0, nullptr};
    for (auto _ : state) {
        if (buffer->streamRemaining <= kVertexBytes) {
            buffer->streamOffset = 0;
            buffer->streamRemaining = kStreamBytes;
        }
        request.bytes = kVertexBytes;
        if (!__glHwStreamAlloc(hw.get(), &request))
            state.SkipWithError("no range");
        std::memcpy(request.address, vertices.data(), kVertexBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kVertexBytes);
}
BENCHMARK(BM_StreamAllocAndCopy);

} // namespace
