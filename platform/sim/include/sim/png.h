#pragma once
// PNG files of frames and screens: the demonstration and the tests save what
// a display controller scanned out, or a composed desktop, through here.
//
// Input policy: the pixel rows are the caller's (width x 4 bytes each,
// 'stride' bytes apart); nothing is written for a zero size, a stride shorter
// than a row or a size libpng refuses. ReadPng reads any PNG libpng accepts
// back as 8-bit RGBA and refuses (returns false) a damaged or oversized file
// without touching anything beyond its own buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/export.h"

namespace sim
{

// Byte order of one pixel in memory. BGRA is what a little-endian
// 0xAARRGGBB word holds.
enum class PixelOrder { RGBA, BGRA };

struct PngWriteOptions {
    PixelOrder order = PixelOrder::BGRA;
    bool keepAlpha = false; // false: an RGB file, the fourth byte ignored
};

// Writes the rows as an 8-bit RGB or RGBA PNG file; false when the file
// cannot be written or the arguments are refused.
SIM_API bool WritePng(const char *path, uint32_t width, uint32_t height, const void *pixels, size_t stride,
                      const PngWriteOptions &options = {});

// Reads a PNG file as RGBA bytes, row after row (width x 4 bytes a row).
// Images wider or taller than 16384 pixels are refused.
SIM_API bool ReadPng(const char *path, uint32_t &width, uint32_t &height, std::vector<uint8_t> &rgba);

} // namespace sim
