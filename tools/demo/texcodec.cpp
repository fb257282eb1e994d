// The block-codec section: encodes the codec's test image tile by tile in
// three formats, decodes it again, writes the strips and prints the errors,
// beside the peer encoder's (cluster fit) when the build found it.
#include "texcodec.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "sim/png.h"
#include "texcodec/blocks.h"
#include "texcodec/tests/strips.h"

#ifdef QX_HAVE_SQUISH
#include <squish.h>
#endif

namespace {

// Reads a 64 x 64 RGBA image, has MakeTexcodecStrips put it through the codec and lay the results
// side by side, writes them as a PNG and prints a root mean square error for each format. The
// error is measured on the same strip pixels that go into the PNG. When squish is built in, the
// image also goes through that encoder block by block and its error is printed on the same line.
// Both sides are decoded by this codec, so the figures compare the encoders alone.
double TexcodecRms(const std::vector<uint8_t> &image, const std::vector<uint8_t> &pixels, int strip, int channels) {
    double sum = 0.0;
    int n = 0;
    for (int y = 0; y < TexcodecStrips::kSide; ++y)
        for (int x = 0; x < TexcodecStrips::kSide; ++x)
            for (int c = 0; c < channels; ++c, ++n) {
                // Image rows are 64 pixels long and strip rows kWidth, so the same y steps
                // differently through the two: for strip 2 and x 5, column 5 of the image meets
                // column 133 of the strips.
                const double d = double(image[(y * 64 + x) * 4 + c]) -
                                 pixels[(size_t(y) * TexcodecStrips::kWidth + strip * 64 + x) * 4 + c];
                sum += d * d;
            }
    return std::sqrt(sum / n);
}

#ifdef QX_HAVE_SQUISH
// The peer's error, its blocks decoded by this codec.
double TexcodecPeerRms(const std::vector<uint8_t> &image, int flags, int channels) {
    double sum = 0.0;
    int n = 0;
    for (int by = 0; by < 16; ++by)
        for (int bx = 0; bx < 16; ++bx) {
            // Texel t counts row by row inside the 4 x 4 block: with by 1, bx 2 and t 6 the texel
            // comes from row 5, column 10. A DXT1 block fills just the first 8 of the 16 bytes.
            uint8_t rgba[64], block[16] = {}, out[64];
            for (int t = 0; t < 16; ++t)
                for (int c = 0; c < 4; ++c)
                    rgba[4 * t + c] = image[((by * 4 + t / 4) * 64 + bx * 4 + t % 4) * 4 + c];
            // Squish gives a DXT1 texel with alpha below 128 the transparent code, which decodes
            // to black; opaque input keeps that out of the colour error.
            if (flags & squish::kDxt1)
                for (int t = 0; t < 16; ++t)
                    rgba[4 * t + 3] = 255;
            squish::Compress(rgba, block, flags | ((flags & squish::kBc5) ? 0 : squish::kColourClusterFit));
            if (flags & squish::kDxt1)
                __glDecodeDxtBlock_dxt1a(block, out);
            else if (flags & squish::kDxt5)
                __glDecodeDxtBlock_dxt5(block, out);
            else {
                // This branch sets two of the four bytes of a texel in out, so channels must not
                // exceed 2 here.
                uint8_t rg[32];
                __glDecodeChannelBlock_rg(block, rg);
                for (int t = 0; t < 16; ++t)
                    out[4 * t] = rg[2 * t], out[4 * t + 1] = rg[2 * t + 1];
            }
            for (int t = 0; t < 16; ++t)
                for (int c = 0; c < channels; ++c, ++n) {
                    const double d = double(rgba[4 * t + c]) - out[4 * t + c];
                    sum += d * d;
                }
        }
    return std::sqrt(sum / n);
}
#endif

} // namespace

void DemonstrateTexcodec() {
    std::vector<uint8_t> image(64 * 64 * 4);
    FILE *f = std::fopen(QX_DEMO_TEXCODEC_FIXTURE, "rb");
    // A missing or short file ends the section; bytes past the first 16384 are ignored.
    const bool read = f && std::fread(image.data(), 1, image.size(), f) == image.size();
    if (f)
        std::fclose(f);
    if (!read) {
        std::printf("texcodec: the test image %s cannot be read\n", QX_DEMO_TEXCODEC_FIXTURE);
        return;
    }
    const TexcodecStrips s = MakeTexcodecStrips(image);
    const bool written = sim::WritePng("texcodec.png", TexcodecStrips::kWidth, TexcodecStrips::kSide, s.pixels.data(),
                                       TexcodecStrips::kWidth * 4, sim::PngWriteOptions{sim::PixelOrder::RGBA, false});
    std::printf("texcodec: %s\"texcodec.png\": the 64 x 64 test image, then its DXT1, DXT5 and two-channel "
                "round trips\n",
                written ? "" : "could not write ");
    // Strip 0 is the untouched image, so the formats start at 1. The DXT5 strip is measured twice,
    // without and with alpha.
    const struct {
        const char *name;
        int strip, channels, peerFlags;
    } formats[] = {{"DXT1 (RGB)", 1, 3, 1}, {"DXT5 (RGB)", 2, 3, 4}, {"DXT5 (RGBA)", 2, 4, 4}, {"two-channel (RG)", 3, 2, 16}};
    for (const auto &fm : formats) {
        const double ours = TexcodecRms(image, s.pixels, fm.strip, fm.channels);
#ifdef QX_HAVE_SQUISH
        const int flags = fm.peerFlags == 1 ? squish::kDxt1 : (fm.peerFlags == 4 ? squish::kDxt5 : squish::kBc5);
        std::printf("texcodec: %-18s RMS %6.3f, peer%s %6.3f\n", fm.name, ours,
                    flags == squish::kBc5 ? "" : " (cluster fit)", TexcodecPeerRms(image, flags, fm.channels));
#else
        std::printf("texcodec: %-18s RMS %6.3f (no peer in this build)\n", fm.name, ours);
#endif
    }
}
