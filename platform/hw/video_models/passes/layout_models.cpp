// The NV12 layout kernels: tiled to linear (one 16 x 16 block a thread)
// and linear to tiled (a run of blocks a thread).
#include "video_models/passes/pass_model.h"

namespace simhw
{

using namespace videopass;

namespace
{

struct Nv12Planes {
    uint32_t tiledY, tiledUV, linearY, linearUV;
    uint32_t lumaTiles, chromaTiles;
    uint32_t pitch, width, rows; // rows 0: no limit
};

// One block at (x, y): 16 rows of 16 luma bytes and 8 rows of 8 chroma
// pairs, in 8-byte runs (the tiles keep eight neighbours of a row together).
bool MoveBlock(PassThread &p, const Nv12Planes &n, uint32_t x, uint32_t y, bool toLinear)
{
    uint8_t run[8];
    for (uint32_t r = 0; r < 16; ++r) {
        const uint32_t row = y + r;
        if (n.rows && row >= n.rows)
            break;
        for (uint32_t c = 0; c < 16 && x + c < n.width; c += 8) {
            const uint64_t tiled = n.tiledY + uint64_t(TileOffset(kLuma8, x + c, row, n.lumaTiles));
            const uint64_t linear = n.linearY + uint64_t(row) * n.pitch + x + c;
            const uint32_t bytes = n.width - (x + c) < 8 ? n.width - (x + c) : 8;
            if (!p.Read(toLinear ? tiled : linear, run, bytes) || !p.Write(toLinear ? linear : tiled, run, bytes))
                return false;
        }
    }
    const uint32_t cx = x / 2;
    const uint32_t rowBytes = (n.width + 1) & ~1u;
    for (uint32_t r = 0; r < 8 && 2 * cx < rowBytes; ++r) {
        const uint32_t row = y / 2 + r;
        if (n.rows && row >= (n.rows + 1) / 2)
            break;
        const uint64_t linear = n.linearUV + uint64_t(row) * n.pitch + 2 * cx;
        // Four pairs share one run in the tile, the next four the next run.
        for (uint32_t at = 0; at < 16 && 2 * cx + at < rowBytes; at += 8) {
            const uint32_t bytes = rowBytes - (2 * cx + at) < 8 ? rowBytes - (2 * cx + at) : 8;
            const uint64_t tiled = n.tiledUV + uint64_t(TileOffset(kChromaPairs, cx + at / 2, row, n.chromaTiles));
            if (!p.Read(toLinear ? tiled : linear + at, run, bytes) ||
                !p.Write(toLinear ? linear + at : tiled, run, bytes))
                return false;
        }
    }
    return true;
}

} // namespace

bool RunTiledToLinearNv12(VideoThread &thread)
{
    PassThread p(thread);
    if (!p.Load())
        return false;
    const Nv12Planes n = {p.C(0), p.C(1), p.C(2), p.C(3), p.C(8), p.C(9), p.R(3), p.C(12), p.C(15)};
    return MoveBlock(p, n, p.R(0) & 0xFFFF, p.R(0) >> 16, true);
}

bool RunLinearToTiledNv12(VideoThread &thread)
{
    PassThread p(thread);
    if (!p.Load())
        return false;
    const Nv12Planes n = {p.C(0), p.C(1), p.C(2), p.C(3), p.C(8), p.C(9), p.R(3), p.C(12), 0};
    const uint32_t step = p.C(13), blocks = p.C(14), across = p.R(1);
    if (!across || !step)
        return true;
    for (uint32_t m = p.R(4); m < p.R(4) + step && m < blocks; ++m)
        if (!MoveBlock(p, n, (m % across) * 16, (m / across) * 16, false))
            return false;
    return true;
}

} // namespace simhw
