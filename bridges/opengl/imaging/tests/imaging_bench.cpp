// The imaging stages on a 512 x 512 RGBA float image: the colour-table
// lookup against a plain indexed-load loop over the same pass, a 3 x 3
// GL_REDUCE filter against the naive reference loop, and a 5 x 5 separable
// filter against the 5 x 5 general one.
#include <benchmark/benchmark.h>

#include <vector>

#include "context/gl_enums.h"
#include "imaging/tables.h"
#include "pixels/span.h"

namespace gl_imaging_bench
{

// Both sizes are shared by the benchmarks below. At 512 x 512 RGBA the image is 1048576 floats,
// and it is built before the timed loop starts, so its cost stays out of the measurement.
constexpr int kSide = 512, kWidth = 256;

std::vector<float> Image()
{
    std::vector<float> image(size_t(kSide) * kSide * 4);
    // The ramp runs from 0 to 1 inclusive. Its period of 1021 is odd, so the four channels drift
    // through different values instead of repeating in step.
    for (size_t i = 0; i < image.size(); i++)
        image[i] = float(i % 1021) / 1020.0f;
    return image;
}

void BM_PlainIndexedLoad(benchmark::State &state)
{
    const std::vector<float> image = Image();
    std::vector<float> table(kWidth * 4, 0.5f), out(image.size());
    for (auto _ : state) {
        for (size_t i = 0; i < image.size(); i += 4)
            for (int c = 0; c < 4; c++) {
                // Round half up: 0.5 x 255 + 0.5 = 128.0 selects entry 128. The next line clamps
                // the index, which keeps the load inside the table.
                int n = int(image[i + c] * float(kWidth - 1) + 0.5f);
                n = n < 0 ? 0 : n > kWidth - 1 ? kWidth - 1 : n;
                out[i + c] = table[n * 4 + c];
            }
        // Without this the compiler could drop the stores, since nothing else reads the output.
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PlainIndexedLoad);

void BM_ColorTableStage(benchmark::State &state)
{
    const std::vector<float> image = Image();
    std::vector<float> entries(kWidth * 4, 0.5f), out(image.size());
    // The table and span are filled by hand, without a GL context. The table borrows the storage
    // of the entries vector, which has to outlive the loop.
    __GlColorTable table = {};
    table.entries = entries.data();
    table.width = kWidth;
    table.entryFormat = table.baseFormat = gl::GL_RGBA;
    __GlSpanInfo span = {};
    // One pass covers one image row, so the loop below advances both pointers by 512 x 4 floats
    // per call.
    span.pixelsPerPass = kSide;
    for (auto _ : state) {
        for (int y = 0; y < kSide; y++)
            __glApplyColorTable(&span, &table, image.data() + size_t(y) * kSide * 4, out.data() + size_t(y) * kSide * 4);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ColorTableStage);

// The naive reference: every output pixel sums its 3 x 3 footprint.
void BM_NaiveReduce3x3(benchmark::State &state)
{
    const std::vector<float> image = Image();
    float taps[9 * 4];
    for (int i = 0; i < 36; i++)
        taps[i] = 1.0f / 9.0f;
    // A 3 x 3 footprint fits inside 512 pixels at 510 positions along a side.
    const int ow = kSide - 2, oh = kSide - 2;
    std::vector<float> out(size_t(ow) * oh * 4);
    for (auto _ : state) {
        for (int o = 0; o < oh; o++)
            for (int i = 0; i < ow; i++)
                for (int c = 0; c < 4; c++) {
                    double sum = 0;
                    for (int a = 0; a < 3; a++)
                        for (int j = 0; j < 3; j++)
                            sum += double(taps[(a * 3 + j) * 4 + c]) * image[(size_t(o + a) * kSide + i + j) * 4 + c];
                    out[(size_t(o) * ow + i) * 4 + c] = float(sum);
                }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_NaiveReduce3x3);

// The returned filter points into the caller's taps vector, so the caller must keep that vector
// alive and leave its size alone while the filter is in use.
__GlConvolutionFilter Filter(uint32_t target, int size, std::vector<float> &taps)
{
    __GlConvolutionFilter f = {};
    f.target = target;
    f.width = f.height = size;
    f.tapFormat = f.baseFormat = gl::GL_RGBA;
    f.borderMode = gl::GL_REDUCE;
    taps.assign(size_t(size) * size * 4, 1.0f / float(size * size));
    f.borderColor[0] = 0.0f;
    f.taps = taps.data();
    return f;
}

void RunFilter(benchmark::State &state, uint32_t target, int size)
{
    const std::vector<float> image = Image();
    std::vector<float> taps;
    const __GlConvolutionFilter f = Filter(target, size, taps);
    const int ow = kSide - size + 1, oh = kSide - size + 1;
    // Output and scratch are sized once here, so allocation is not timed.
    std::vector<float> out(size_t(ow) * oh * 4), scratch(__glConvolveScratchFloats(f, false, kSide, kSide));
    for (auto _ : state) {
        __glConvolveImage(f, false, image.data(), kSide, kSide, out.data(), ow, oh, scratch.data());
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_Reduce3x3(benchmark::State &state)
{
    RunFilter(state, gl::GL_CONVOLUTION_2D, 3);
}
BENCHMARK(BM_Reduce3x3);

void BM_General5x5(benchmark::State &state)
{
    RunFilter(state, gl::GL_CONVOLUTION_2D, 5);
}
BENCHMARK(BM_General5x5);

void BM_Separable5x5(benchmark::State &state)
{
    RunFilter(state, gl::GL_SEPARABLE_2D, 5);
}
BENCHMARK(BM_Separable5x5);

} // namespace gl_imaging_bench
