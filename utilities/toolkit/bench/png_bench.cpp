// The toolkit's PNG decoder against libpng decoding the same bytes: a
// 680 x 484 RGBA skin background and a 9-frame button strip. Bytes are the
// decoded image's RGBA size, so both report the same MB/s basis.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <png.h>
#include <vector>

#include "images.h"

namespace
{

std::vector<uint8_t> MakePng(uint32_t width, uint32_t height, bool strip)
{
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            uint8_t *p = &rgba[(size_t(y) * width + x) * 4];
            if (strip) {
                const int dx = int(x % 24) - 12, dy = int(y) - 12;
                p[0] = uint8_t(40 + x / 24 * 24);
                p[1] = uint8_t(200 - x / 24 * 12);
                p[2] = 90;
                p[3] = dx * dx + dy * dy < 110 ? 255 : 0;
            } else {
                p[0] = uint8_t(30 + x * 120 / width);
                p[1] = uint8_t(60 + y * 140 / height);
                p[2] = uint8_t(160 + (x + y) % 64);
                p[3] = uint8_t(255 - (x ^ y) % 7);
            }
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
}

const std::vector<uint8_t> &Background()
{
    static const std::vector<uint8_t> file = MakePng(680, 484, false);
    return file;
}

const std::vector<uint8_t> &Strip()
{
    static const std::vector<uint8_t> file = MakePng(9 * 24, 24, true);
    return file;
}

// One decode each way, for the ratio below.
bool DecodeToolkit(HDC dc, const std::vector<uint8_t> &file)
{
    DecodedImageInfo record{};
    record.dataSize = uint32_t(file.size());
    record.transparentIndex = -1;
    HBITMAP dib = DecodePngToDib(dc, file.data(), nullptr, &record);
    if (!dib)
        return false;
    DeleteObject(dib);
    FreeImageBlock(record.header);
    FreeImageBlock(record.palette);
    return true;
}

bool DecodeLibpng(const std::vector<uint8_t> &file, std::vector<uint8_t> &out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        return false;
    image.format = PNG_FORMAT_BGRA;
    out.resize(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    benchmark::DoNotOptimize(out.data());
    return true;
}

void Toolkit(benchmark::State &state, const std::vector<uint8_t> &file)
{
    HDC dc = CreateCompatibleDC(nullptr);
    uint32_t pixels = 0;
    for (auto _ : state) {
        DecodedImageInfo record{};
        record.dataSize = uint32_t(file.size());
        record.transparentIndex = -1;
        HBITMAP dib = DecodePngToDib(dc, file.data(), nullptr, &record);
        if (!dib) {
            state.SkipWithError("refused");
            break;
        }
        pixels = record.width * record.height;
        DeleteObject(dib);
        FreeImageBlock(record.header);
        FreeImageBlock(record.palette);
    }
    DeleteDC(dc);
    state.SetBytesProcessed(int64_t(state.iterations()) * pixels * 4);
}

void Libpng(benchmark::State &state, const std::vector<uint8_t> &file)
{
    std::vector<uint8_t> out;
    uint32_t pixels = 0;
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
            state.SkipWithError("refused");
            break;
        }
        image.format = PNG_FORMAT_BGRA;
        out.resize(PNG_IMAGE_SIZE(image));
        png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
        pixels = image.width * image.height;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * pixels * 4);
}

void BM_ToolkitBackground(benchmark::State &state)
{
    Toolkit(state, Background());
}
void BM_LibpngBackground(benchmark::State &state)
{
    Libpng(state, Background());
}
void BM_ToolkitButtonStrip(benchmark::State &state)
{
    Toolkit(state, Strip());
}
void BM_LibpngButtonStrip(benchmark::State &state)
{
    Libpng(state, Strip());
}

// The toolkit over libpng at one image size, both timed in the same
// iteration, each over a batch of decodes long enough that reading the clock
// costs nothing beside it; "ratio" is the toolkit's time over libpng's.
void BM_ToolkitOverLibpng(benchmark::State &state)
{
    const uint32_t width = uint32_t(state.range(0)), height = uint32_t(state.range(1));
    const std::vector<uint8_t> file = MakePng(width, height, width < 300);
    const int batch = int(std::max<int64_t>(1, 4'000'000 / (int64_t(width) * height)));
    HDC dc = CreateCompatibleDC(nullptr);
    std::vector<uint8_t> out;
    double toolkitNs = 0, libpngNs = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < batch; i++)
            if (!DecodeToolkit(dc, file))
                state.SkipWithError("refused");
        const auto t1 = Clock::now();
        for (int i = 0; i < batch; i++)
            if (!DecodeLibpng(file, out))
                state.SkipWithError("refused");
        const auto t2 = Clock::now();
        toolkitNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        libpngNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    DeleteDC(dc);
    state.counters["toolkit_us"] = toolkitNs / 1000 / batch / double(state.iterations());
    state.counters["libpng_us"] = libpngNs / 1000 / batch / double(state.iterations());
    state.counters["ratio"] = libpngNs > 0 ? toolkitNs / libpngNs : 0;
}
BENCHMARK(BM_ToolkitOverLibpng)
    ->Args({9 * 24, 24})
    ->Args({680, 484})
    ->Args({2048, 1536})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ToolkitBackground)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngBackground)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolkitButtonStrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibpngButtonStrip)->Unit(benchmark::kMicrosecond);

} // namespace
