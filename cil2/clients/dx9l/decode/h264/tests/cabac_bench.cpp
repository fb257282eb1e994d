// PrepareH264SliceData over a 1,920 x 1,088 picture's bitstream in 1, 4 and
// 16 slices, as "MB_per_s" and "vs_memcpy": its time against a memcpy of
// the same bytes timed in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/h264/cabac_formats.h"
#include "decode/h264/h264_decoder.h"

namespace
{

// Times the preparation of one synthetic picture for each slice count. The bytes and slice layout
// are built once; each iteration then times the preparation and a memcpy back to back and adds
// both to running sums. The counters come from those sums, not from the library's loop time, which
// also covers restoring the entries.
constexpr uint32_t kCabacPictureBytes = 1000000; // a high-rate 1,920 x 1,088 picture

void PrepareSliceData(benchmark::State &state)
{
    const uint32_t slices = uint32_t(state.range(0));
    // No constructor runs: the decoder is a zero-filled block.
    std::unique_ptr<uint8_t[]> block(new uint8_t[sizeof(H264Decoder)]());
    auto *d = reinterpret_cast<H264Decoder *>(block.get());
    std::vector<uint8_t> rbsp(kH264StageRbspBytes), copy(kCabacPictureBytes);
    DXVA_PicParams_H264 pp = {};
    // 120 x 68 macroblocks, which gives the 8160 passed to the call below.
    pp.wFrameWidthInMbsMinus1 = 119, pp.wFrameHeightInMbsMinus1 = 67;

    // Entropy-coded bytes: a zero now and then, an escape about every 4 KB.
    std::vector<uint8_t> data(kCabacPictureBytes);
    // The fixed seed gives every run the same bytes.
    uint32_t x = 54321;
    for (uint8_t &b : data) {
        x = x * 1103515245 + 12345;
        // The low bits of this generator repeat quickly, so bits 16 to 23 are taken.
        b = uint8_t(x >> 16);
    }
    for (uint32_t i = 100; i + 3 < kCabacPictureBytes; i += 4093)
        data[i] = 0, data[i + 1] = 0, data[i + 2] = 3;
    std::vector<DXVA_Slice_H264_Long> layout(slices);
    // 1, 4 and 16 divide the size exactly (16 slices of 62,500 bytes), so no tail is left out.
    const uint32_t each = kCabacPictureBytes / slices;
    for (uint32_t i = 0; i < slices; ++i) {
        uint8_t *p = data.data() + i * each;
        // Written after the escapes, so none of them can overwrite a start code.
        p[0] = 0, p[1] = 0, p[2] = 1, p[3] = 0x65;
        layout[i].BSNALunitDataLocation = i * each;
        layout[i].SliceBytesInBuffer = each;
    }
    std::vector<DXVA_Slice_H264_Long> entries = layout;
    double prepNs = 0, copyNs = 0;
    for (auto _ : state) {
        // The call gets the entries writable, so each iteration starts from the untouched layout,
        // restored before the clock starts.
        std::memcpy(entries.data(), layout.data(), slices * sizeof layout[0]);
        uint32_t written = 0, prepared = 0;
        const auto start = std::chrono::steady_clock::now();
        const uint32_t r = PrepareH264SliceData(d, &pp, entries.data(), nullptr, data.data(), rbsp.data(),
                                                kCabacPictureBytes, slices, false, 8160, &written, &prepared);
        const auto middle = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), data.data(), kCabacPictureBytes);
        // Keeps the compiler from dropping the copy, whose result is otherwise unread.
        benchmark::DoNotOptimize(copy.data());
        benchmark::DoNotOptimize(rbsp.data());
        benchmark::ClobberMemory();
        const auto end = std::chrono::steady_clock::now();
        if (r != 0) {
            state.SkipWithError("the preparation refused the picture");
            break;
        }
        prepNs += std::chrono::duration<double, std::nano>(middle - start).count();
        copyNs += std::chrono::duration<double, std::nano>(end - middle).count();
    }
    // Bytes per nanosecond times 1,000 is MB/s: 1,000,000 bytes in 500,000 ns give 2,000.
    state.counters["MB_per_s"] =
        prepNs > 0 ? double(kCabacPictureBytes) * double(state.iterations()) / prepNs * 1e3 : 0;
    // A value of 3 means the preparation took three times as long as the memcpy.
    state.counters["vs_memcpy"] = copyNs > 0 ? prepNs / copyNs : 0;
}
BENCHMARK(PrepareSliceData)->Arg(1)->Arg(4)->Arg(16);

} // namespace
