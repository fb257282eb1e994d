#pragma once
// Test-side PNG files and their expected DIBs, both made with libpng (and
// zlib) apart from the toolkit's decoder: files of every type, depth,
// filter and compression, re-chunked or with extra chunks, and the DIB a
// decoded file must give, computed from libpng's own pixels.
#include <cstdint>
#include <string>
#include <vector>

namespace pngref
{

using Bytes = std::vector<uint8_t>;

enum class Compression { Default, Stored, Fixed, HuffmanOnly };

struct Spec {
    uint32_t width = 7, height = 5;
    int colourType = 2, depth = 8;
    bool interlace = false;
    int filter = -1; // 0 to 4 forces one filter, -1 lets libpng choose
    Compression compression = Compression::Default;
    int paletteSize = 0;       // colour type 3: entries written (0: 2^depth)
    std::vector<uint8_t> trns; // palette alpha entries, when not empty
    uint32_t seed = 1;
};

// Samples of each pixel, as written (one value per channel, 0 .. 2^depth - 1).
Bytes Write(const Spec &spec);

// IDAT data re-split into chunks of at most 'size' bytes.
Bytes SplitImageData(const Bytes &png, size_t size);
// A chunk put in just before the first IDAT (or after the IHDR when
// 'afterHeader'), or at the end before IEND.
Bytes InsertChunk(const Bytes &png, const char *type, const Bytes &data, bool afterHeader);
Bytes AppendBeforeEnd(const Bytes &png, const char *type, const Bytes &data);
// A chunk with its length, type, data and CRC.
Bytes Chunk(const char *type, const Bytes &data);
uint32_t Crc(const char *type, const Bytes &data);

// What libpng reads from a file: header, palette, transparency and rows of
// one byte per sample (8-bit depth or less) or two (16-bit), top row first.
struct Image {
    bool ok = false;
    uint32_t width = 0, height = 0;
    int colourType = 0, depth = 0, interlace = 0;
    std::vector<uint8_t> palette; // r, g, b triples
    std::vector<uint8_t> trns;
    std::vector<Bytes> rows;
};
Image Read(const Bytes &png);

// The DIB the toolkit's decoder gives for an image: bit count (0 when the
// kind is refused), colour table (b, g, r, 0), rows bottom-up in DIB stride.
struct Dib {
    int bitCount = 0;
    std::vector<uint8_t> colours;
    uint32_t stride = 0;
    Bytes bits;
    int transparentIndex = -1;
};
Dib Expected(const Image &image);

// Pixel values of a DIB row (index or packed b | g << 8 | r << 16).
uint32_t DibPixel(const uint8_t *bits, uint32_t stride, int bitCount, uint32_t height, uint32_t x, uint32_t y);

Bytes ReadFile(const std::string &path);

} // namespace pngref
