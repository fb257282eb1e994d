#pragma once
// What the video-processing pass kernels share in the engine's model: the
// pass's constant block and thread record as a unit reads them, and the
// engine's tiled layouts of video frames, each as a table of which
// coordinate bit lands on which offset bit.
#include <cstdint>

#include "video_models.h"

namespace simhw::videopass
{

inline constexpr uint32_t kTile = 16384;

// Where each in-tile offset bit comes from: 'x' or 'y' and the bit's
// number; '-' for a bit of the element itself.
struct BitSource {
    char axis;
    uint8_t bit;
};
struct TileShape {
    uint32_t columns, rows; // elements x rows of one tile
    BitSource bits[14];     // offset bits 0-13
};
// 8-bit luma, 16-bit chroma pairs, 16-bit pixels and 32-bit pixels.
extern const TileShape kLuma8, kChromaPairs, kPixels16, kPixels32;

// Offset of element (x, y) of a plane whose rows of tiles hold 'tilesAcross'
// tiles.
uint32_t TileOffset(const TileShape &shape, uint32_t x, uint32_t y, uint32_t tilesAcross);

// A thread's view of its pass.
class PassThread
{
  public:
    explicit PassThread(VideoThread &thread) : thread_(thread) {}
    bool Load();
    uint32_t C(uint32_t dword) const { return dword < 256 ? constants_[dword] : 0; }
    uint32_t R(uint32_t dword) const { return dword < 16 ? record_[dword] : 0; }
    VideoThread &Thread() { return thread_; }
    bool Read(uint64_t gpu, void *data, uint32_t bytes) { return thread_.Read(gpu, data, bytes); }
    bool Write(uint64_t gpu, const void *data, uint32_t bytes) { return thread_.Write(gpu, data, bytes); }

  private:
    VideoThread &thread_;
    uint32_t constants_[256] = {};
    uint32_t record_[16] = {};
};

// The colour set of an RGB output pass: from the integer dwords (scaled by
// 1,024) or the float dwords of the constant block.
struct RgbPixel {
    uint8_t r, g, b;
};
RgbPixel ConvertYuv(const PassThread &pass, uint8_t y, uint8_t u, uint8_t v);

// The source row of output row 'row': field mode 0 and 1 take that field's
// line for both lines of a pair, 2 the row itself.
inline uint32_t SourceRow(uint32_t mode, uint32_t row)
{
    return mode >= 2 ? row : (row & ~1u) + (mode & 1);
}

} // namespace simhw::videopass
