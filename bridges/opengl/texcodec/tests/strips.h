#pragma once
// The codec's picture: a 64 x 64 RGBA image and its DXT1, DXT5 and
// two-channel (red, green) round trips side by side, 256 x 64 RGBA, each
// strip encoded tile by tile and decoded with the codec's own decoders. The
// blocks of each strip are kept for whoever checks the picture.
#include <cstdint>
#include <cstring>
#include <vector>

#include "texcodec/blocks.h"

struct TexcodecStrips {
    static constexpr int kSide = 64;
    static constexpr int kWidth = 4 * kSide;
    std::vector<uint8_t> pixels;    // kWidth x kSide RGBA
    std::vector<uint8_t> blocks[3]; // DXT1, DXT5, two channels, tiles in row order
};

inline TexcodecStrips MakeTexcodecStrips(const std::vector<uint8_t> &image) {
    constexpr int S = TexcodecStrips::kSide;
    TexcodecStrips s;
    s.pixels.assign(size_t(TexcodecStrips::kWidth) * S * 4, 0);
    for (int y = 0; y < S; ++y)
        std::memcpy(&s.pixels[size_t(y) * TexcodecStrips::kWidth * 4], &image[size_t(y) * S * 4], S * 4);
    for (int by = 0; by < S / 4; ++by)
        for (int bx = 0; bx < S / 4; ++bx) {
            uint8_t rgba[64], rgb[48], rg[32];
            for (int t = 0; t < 16; ++t) {
                const uint8_t *p = &image[((by * 4 + t / 4) * S + bx * 4 + t % 4) * 4];
                std::memcpy(rgba + 4 * t, p, 4);
                std::memcpy(rgb + 3 * t, p, 3);
                std::memcpy(rg + 2 * t, p, 2);
            }
            uint8_t b1[8], b5[16], b2[16];
            __glEncodeDxtColorBlocks_dxt1(rgb, 4, b1);
            __glEncodeDxt5Block(rgba, 4, b5);
            __glEncodeDxtAlphaBlocks_rg(rg, 4, b2);
            s.blocks[0].insert(s.blocks[0].end(), b1, b1 + 8);
            s.blocks[1].insert(s.blocks[1].end(), b5, b5 + 16);
            s.blocks[2].insert(s.blocks[2].end(), b2, b2 + 16);
            uint8_t d1[48], d5[64], d2[32];
            __glDecodeDxt1Block(b1, d1);
            __glDecodeDxtBlock_dxt5(b5, d5);
            __glDecodeChannelBlock_rg(b2, d2);
            for (int t = 0; t < 16; ++t) {
                const size_t row = size_t(by * 4 + t / 4) * TexcodecStrips::kWidth;
                uint8_t *p1 = &s.pixels[(row + S + bx * 4 + t % 4) * 4];
                uint8_t *p5 = &s.pixels[(row + 2 * S + bx * 4 + t % 4) * 4];
                uint8_t *p2 = &s.pixels[(row + 3 * S + bx * 4 + t % 4) * 4];
                std::memcpy(p1, d1 + 3 * t, 3);
                p1[3] = 255;
                std::memcpy(p5, d5 + 4 * t, 4);
                p2[0] = d2[2 * t];
                p2[1] = d2[2 * t + 1];
                p2[2] = 0;
                p2[3] = 255;
            }
        }
    return s;
}
