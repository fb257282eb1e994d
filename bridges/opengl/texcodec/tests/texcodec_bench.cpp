// Blocks per second of the codec's encoders and decoders over the 64 x 64
// test image, beside the peer (cluster fit, range fit, decompression).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "texcodec/blocks.h"

#ifdef QX_HAVE_SQUISH
#include <squish.h>
#endif

namespace {

// Times the encoders and decoders on the same 256 tiles, with squish beside them when
// QX_HAVE_SQUISH is set. Tiles() reads the image once and keeps it packed in each layout an
// encoder takes, so no benchmark pays for gathering texels. RunTiles() is the shared loop: one
// iteration covers all tiles, and the caller passes the work for one tile as a lambda. The decode
// benchmarks prepare their blocks before entering that loop, so encoding is not part of their
// time.
struct BenchTiles {
    std::vector<uint8_t> rgba, rgb, rg; // 256 tiles, packed
    int uniform = 0;                    // tiles of one colour
};

const BenchTiles &Tiles() {
    // The function-local static is built on first use and shared by every benchmark after that.
    static const BenchTiles tiles = [] {
        BenchTiles t;
        std::vector<uint8_t> image(64 * 64 * 4);
        FILE *f = std::fopen(QX_TEXCODEC_FIXTURE, "rb");
        // Without the file the image stays zero and the benchmarks still run. All tiles are then
        // one colour, which shows as single_colour_tiles = 1.
        if (f) {
            // A short read is wiped so that the tiles are not a mixture of picture and padding.
            if (std::fread(image.data(), 1, image.size(), f) != image.size())
                image.assign(image.size(), 0);
            std::fclose(f);
        }
        for (int tile = 0; tile < 256; ++tile) {
            bool same = true;
            for (int i = 0; i < 16; ++i) {
                // Texel i of the tile within the 64-wide image. Tile 17 with i = 5 is row 4 + 1
                // and column 4 + 1, so the offset is (5 * 64 + 5) * 4 = 1300.
                const uint8_t *p = &image[(((tile / 16) * 4 + i / 4) * 64 + (tile % 16) * 4 + i % 4) * 4];
                const uint8_t *first = &image[(((tile / 16) * 4) * 64 + (tile % 16) * 4) * 4];
                // Three bytes are compared, so a tile with one colour but varying alpha still
                // counts as uniform.
                same = same && std::memcmp(p, first, 3) == 0;
                t.rgba.insert(t.rgba.end(), p, p + 4);
                t.rgb.insert(t.rgb.end(), p, p + 3);
                t.rg.insert(t.rg.end(), p, p + 2);
            }
            t.uniform += same;
        }
        return t;
    }();
    return tiles;
}

template <typename F> void RunTiles(benchmark::State &state, F &&f) {
    // Forces the image to be loaded before the timed loop; otherwise the first benchmark would
    // include the file read.
    Tiles();
    for (auto _ : state)
        for (int tile = 0; tile < 256; ++tile)
            f(tile);
    // An item is one block, which makes the reported rate blocks per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * 256);
    // A share, not a count: 64 uniform tiles give 0.25. It puts the rates in context where an
    // encoder's cost depends on the content.
    state.counters["single_colour_tiles"] = double(Tiles().uniform) / 256.0;
}

void BM_TexcodecEncodeDxt1(benchmark::State &state) {
    uint8_t out[8];
    RunTiles(state, [&](int t) {
        // A tile takes 16 * 3 = 48 bytes in the RGB packing; the RGBA and two-channel packings
        // step by 64 and 32.
        __glEncodeDxtColorBlocks_dxt1(&Tiles().rgb[t * 48], 4, out);
        // Keeps the compiler from discarding an encode whose result is otherwise unused.
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_TexcodecEncodeDxt1);

void BM_TexcodecEncodeDxt5(benchmark::State &state) {
    uint8_t out[16];
    RunTiles(state, [&](int t) {
        __glEncodeDxt5Block(&Tiles().rgba[t * 64], 4, out);
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_TexcodecEncodeDxt5);

void BM_TexcodecEncodeTwoChannel(benchmark::State &state) {
    uint8_t out[16];
    RunTiles(state, [&](int t) {
        __glEncodeDxtAlphaBlocks_rg(&Tiles().rg[t * 32], 4, out);
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_TexcodecEncodeTwoChannel);

void BM_TexcodecDecodeDxt1(benchmark::State &state) {
    // Filled ahead of the timed loop, one 8-byte block per tile.
    std::vector<uint8_t> blocks(256 * 8);
    for (int t = 0; t < 256; ++t)
        __glEncodeDxtColorBlocks_dxt1(&Tiles().rgb[t * 48], 4, &blocks[t * 8]);
    uint8_t out[64];
    RunTiles(state, [&](int t) {
        __glDecodeDxtBlock_dxt1a(&blocks[t * 8], out);
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_TexcodecDecodeDxt1);

void BM_TexcodecDecodeDxt5(benchmark::State &state) {
    std::vector<uint8_t> blocks(256 * 16);
    for (int t = 0; t < 256; ++t)
        __glEncodeDxt5Block(&Tiles().rgba[t * 64], 4, &blocks[t * 16]);
    uint8_t out[64];
    RunTiles(state, [&](int t) {
        __glDecodeDxtBlock_dxt5(&blocks[t * 16], out);
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_TexcodecDecodeDxt5);

#ifdef QX_HAVE_SQUISH
void PeerEncode(benchmark::State &state, int flags) {
    // Large enough for the 16-byte formats; DXT1 uses the first 8 bytes.
    uint8_t out[16];
    RunTiles(state, [&](int t) {
        squish::Compress(&Tiles().rgba[t * 64], out, flags);
        benchmark::DoNotOptimize(out);
    });
}
void BM_PeerEncodeDxt1Cluster(benchmark::State &s) { PeerEncode(s, squish::kDxt1 | squish::kColourClusterFit); }
void BM_PeerEncodeDxt1Range(benchmark::State &s) { PeerEncode(s, squish::kDxt1 | squish::kColourRangeFit); }
void BM_PeerEncodeDxt5Cluster(benchmark::State &s) { PeerEncode(s, squish::kDxt5 | squish::kColourClusterFit); }
void BM_PeerEncodeDxt5Range(benchmark::State &s) { PeerEncode(s, squish::kDxt5 | squish::kColourRangeFit); }
void BM_PeerEncodeTwoChannel(benchmark::State &s) { PeerEncode(s, squish::kBc5); }
BENCHMARK(BM_PeerEncodeDxt1Cluster);
BENCHMARK(BM_PeerEncodeDxt1Range);
BENCHMARK(BM_PeerEncodeDxt5Cluster);
BENCHMARK(BM_PeerEncodeDxt5Range);
BENCHMARK(BM_PeerEncodeTwoChannel);

// size is the block stride and has to match flags, 8 for DXT1 and 16 for DXT5. The buffer is
// allocated for the larger one.
void PeerDecode(benchmark::State &state, int flags, int size) {
    std::vector<uint8_t> blocks(256 * 16);
    for (int t = 0; t < 256; ++t)
        squish::Compress(&Tiles().rgba[t * 64], &blocks[t * size], flags);
    uint8_t out[64];
    RunTiles(state, [&](int t) {
        squish::Decompress(out, &blocks[t * size], flags);
        benchmark::DoNotOptimize(out);
    });
}
void BM_PeerDecodeDxt1(benchmark::State &s) { PeerDecode(s, squish::kDxt1, 8); }
void BM_PeerDecodeDxt5(benchmark::State &s) { PeerDecode(s, squish::kDxt5, 16); }
BENCHMARK(BM_PeerDecodeDxt1);
BENCHMARK(BM_PeerDecodeDxt5);
#endif

} // namespace
