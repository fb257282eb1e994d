// The other frame kernels: linear NV12 to tiled YUY2, tiled YUY2 to tiled
// NV12, the enhancement over macroblock wavefronts and the overlay's YV12
// to linear YUY2.
#include <vector>

#include "video_models/passes/pass_model.h"

namespace simhw
{

using namespace videopass;

bool RunLinearNv12ToYuy2(VideoThread &thread)
{
    PassThread p(thread);
    if (!p.Load())
        return false;
    const uint32_t x = p.R(0), pitch = p.C(4), rows = p.C(3) * 8, tiles = p.C(5);
    const uint32_t mode = p.C(6) == 0 ? 0 : p.C(6) == 10001 ? 1 : 2;
    for (uint32_t row = 0; row < rows; ++row) {
        const uint32_t sr = SourceRow(mode, row);
        uint8_t luma[8], chroma[8], out[16];
        if (!p.Read(p.C(0) + uint64_t(sr) * pitch + x, luma, 8) ||
            !p.Read(p.C(1) + uint64_t(sr / 2) * pitch + x, chroma, 8))
            return false;
        for (uint32_t i = 0; i < 4; ++i) {
            out[4 * i] = luma[2 * i];
            out[4 * i + 1] = chroma[2 * i];
            out[4 * i + 2] = luma[2 * i + 1];
            out[4 * i + 3] = chroma[2 * i + 1];
        }
        if (!p.Write(p.C(2) + uint64_t(TileOffset(kPixels16, x, row, tiles)), out, 16))
            return false;
    }
    return true;
}

// One 16-row strip: each even row's chroma stands for its pair of rows.
bool RunYuy2ToTiledNv12(VideoThread &thread)
{
    PassThread p(thread);
    if (!p.Load())
        return false;
    const uint32_t y = p.R(0) >> 16, width = p.C(6);
    const uint32_t sourceTiles = (width + 127) / 128;
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t x = 0; x < width; x += 8) {
            uint8_t in[16], luma[8], chroma[8];
            if (!p.Read(p.C(4) + uint64_t(TileOffset(kPixels16, x, y + r, sourceTiles)), in, 16))
                return false;
            for (uint32_t i = 0; i < 4; ++i) {
                luma[2 * i] = in[4 * i];
                chroma[2 * i] = in[4 * i + 1];
                luma[2 * i + 1] = in[4 * i + 2];
                chroma[2 * i + 1] = in[4 * i + 3];
            }
            if (!p.Write(p.C(0) + uint64_t(TileOffset(kLuma8, x, y + r, p.C(2))), luma, 8))
                return false;
            if ((r & 1) == 0 &&
                !p.Write(p.C(1) + uint64_t(TileOffset(kChromaPairs, x / 2, (y + r) / 2, p.C(3))), chroma, 8))
                return false;
        }
    return true;
}

// The filter is the kernels' own; the model leaves the frame as it is and
// checks the order: the left, upper and upper-right neighbours of a
// macroblock belong to waves that ended before its own began.
bool RunTintoraFilter(VideoThread &thread)
{
    PassThread p(thread);
    if (!p.Load())
        return false;
    const uint32_t column = p.R(0), row = p.R(1), id = p.R(3) >> 16, previous = p.R(3) & 0xFFFF;
    const uint32_t columns = p.C(0), total = p.R(2) & 0xFFFF;
    if (!id || previous >= id || !columns || column >= columns)
        return false;
    // The ids of the run's macroblocks, read once by its first thread (the
    // unit runs its threads in order).
    static std::vector<uint32_t> ids, waveStart;
    const uint32_t wave = column + 2 * row;
    if (thread.Index() == 0) {
        ids.assign(total, 0);
        waveStart.assign(columns + 2 * total, 0xFFFFFFFF);
        const uint64_t first = thread.RecordAddress();
        for (uint32_t k = 0; k < total; ++k) {
            uint32_t words[4];
            if (!p.Read(first + uint64_t(k) * kVideoThreadRecordBytes, words, sizeof words))
                return false;
            const uint64_t at = uint64_t(words[1]) * columns + words[0];
            if (words[0] >= columns || at >= total || ids[at])
                return false;
            ids[at] = words[3] >> 16;
            const uint32_t waveOf = words[0] + 2 * words[1];
            if (waveOf < waveStart.size() && ids[at] < waveStart[waveOf])
                waveStart[waveOf] = ids[at];
        }
    }
    if (ids.size() != total || wave >= waveStart.size())
        return false;
    // Nothing of its own wave counts as done before it.
    if (previous >= waveStart[wave])
        return false;
    const int32_t neighbours[3][2] = {{-1, 0}, {0, -1}, {1, -1}};
    for (const auto &n : neighbours) {
        const int32_t c = int32_t(column) + n[0], r = int32_t(row) + n[1];
        if (c < 0 || r < 0 || uint32_t(c) >= columns)
            continue;
        const uint64_t at = uint64_t(r) * columns + uint32_t(c);
        if (at >= total || !ids[at] || ids[at] > previous)
            return false;
    }
    return true;
}

// YV12: Y, then V and U at half pitch. One 16-pixel column a thread.
bool RunYv12ToYuy2(VideoThread &thread)
{
    PassThread p(thread);
    if (!p.Load())
        return false;
    const uint32_t x = p.R(0), cx = p.R(1), out = p.R(2);
    const uint32_t pitch = p.C(4), half = p.C(5), dp = p.C(6), rows = p.C(7) + 1;
    for (uint32_t r = 0; r < rows; ++r) {
        uint8_t luma[16], v[8], u[8], line[32];
        if (!p.Read(p.C(0) + uint64_t(r) * pitch + x, luma, 16) ||
            !p.Read(p.C(1) + uint64_t(r / 2) * half + cx, v, 8) ||
            !p.Read(p.C(2) + uint64_t(r / 2) * half + cx, u, 8))
            return false;
        for (uint32_t i = 0; i < 8; ++i) {
            line[4 * i] = luma[2 * i];
            line[4 * i + 1] = u[i];
            line[4 * i + 2] = luma[2 * i + 1];
            line[4 * i + 3] = v[i];
        }
        if (!p.Write(p.C(3) + uint64_t(r) * dp + out, line, 32))
            return false;
    }
    return true;
}

} // namespace simhw
