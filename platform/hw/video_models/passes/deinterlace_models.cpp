// The deinterlacing kernels. Their filters are the kernels' own; the models
// move the pixels by fixed rules so that tests can follow each frame:
//  - single-field: the flip surface of the second block address gets the
//    even field line-doubled, the first the odd field, as YUY2;
//  - the chains' output: the current field's rows from the current frame,
//    the other rows from the previous frame when one is given, else the
//    current field's row above (line doubling); chroma rows alike;
//  - multi-field: the weave stage writes the woven frame into the first
//    reference, the chroma stage moves its chroma into the zeroth
//    reference's chroma plane, the output stage joins the two into
//    sub-resource 2 of its second surface; the motion stage leaves the
//    difference of the two frames in the zeroth reference's luma;
//  - strip: the first stage leaves the motion map, the second writes the
//    output frame.
// Each stage marks the frame it hands on; a stage whose input lacks the
// mark of the stage before it faults, so a chain run out of order shows.
#include <cstdlib>
#include <cstring>
#include <map>

#include "video_models/passes/pass_model.h"

namespace simhw
{

using namespace videopass;

namespace
{

enum : uint32_t {
    kMarkWoven = 9,
    kMarkChroma = 14,
    kMarkJoined = 12,
    kMarkMotionMap = 19,
};

// The mark on a frame, by the frame's luma address.
std::map<uint64_t, uint32_t> &Marks()
{
    static std::map<uint64_t, uint32_t> marks;
    return marks;
}

// The first thread of a run checks the mark before and sets its own; the
// others find their run's own mark.
bool Advance(const VideoThread &thread, uint64_t frame, uint32_t before, uint32_t mark)
{
    auto &marks = Marks();
    auto found = marks.find(frame);
    if (thread.Index() == 0) {
        if (before && (found == marks.end() || found->second != before))
            return false;
        marks[frame] = mark;
        return true;
    }
    return found != marks.end() && found->second == mark;
}

uint32_t Tiles(uint32_t n)
{
    return (n + 127) / 128;
}

bool ReadLuma(PassThread &p, uint64_t base, uint32_t x, uint32_t y, uint32_t tiles, uint8_t out[8])
{
    return p.Read(base + TileOffset(kLuma8, x, y, tiles), out, 8);
}
bool WriteLuma(PassThread &p, uint64_t base, uint32_t x, uint32_t y, uint32_t tiles, const uint8_t in[8])
{
    return p.Write(base + TileOffset(kLuma8, x, y, tiles), in, 8);
}
// Four chroma pairs from pair column cx (a multiple of 4).
bool ReadPairs(PassThread &p, uint64_t base, uint32_t cx, uint32_t cy, uint32_t tiles, uint8_t out[8])
{
    return p.Read(base + TileOffset(kChromaPairs, cx, cy, tiles), out, 8);
}
bool WritePairs(PassThread &p, uint64_t base, uint32_t cx, uint32_t cy, uint32_t tiles, const uint8_t in[8])
{
    return p.Write(base + TileOffset(kChromaPairs, cx, cy, tiles), in, 8);
}

// Where output row 'row' of a deinterlaced frame comes from: the current
// frame's row for the current field, the previous frame's row for the
// other one, or (no previous frame) the current field's row of the pair.
struct RowSource {
    bool previous;
    uint32_t row;
};
RowSource FieldRow(uint32_t row, uint32_t field, bool havePrevious)
{
    if ((row & 1) == field)
        return {false, row};
    if (havePrevious)
        return {true, row};
    return {false, (row & ~1u) | field};
}

// Eight luma bytes of output row 'row' at x.
bool FieldLuma(PassThread &p, uint64_t current, uint64_t previous, uint32_t x, uint32_t row, uint32_t field,
               uint32_t tiles, uint8_t out[8])
{
    const RowSource from = FieldRow(row, field, previous != 0);
    return ReadLuma(p, from.previous ? previous : current, x, from.row, tiles, out);
}
bool FieldPairs(PassThread &p, uint64_t current, uint64_t previous, uint32_t cx, uint32_t row, uint32_t field,
                uint32_t tiles, uint8_t out[8])
{
    const RowSource from = FieldRow(row, field, previous != 0);
    return ReadPairs(p, from.previous ? previous : current, cx, from.row, tiles, out);
}

} // namespace

// The quadrant q of every macroblock of a record's group: the group's
// first macroblock n and the step, macroblocks counted row by row.
template <typename Visit>
bool EachQuadrant(uint32_t n, uint32_t step, uint32_t mbs, uint32_t mr, uint32_t q, Visit visit)
{
    if (!mr || q > 3)
        return false;
    for (uint32_t m = n; m < n + step && m < mbs; ++m)
        if (!visit((m % mr) * 16 + (q & 1) * 8, (m / mr) * 16 + (q >> 1) * 8))
            return false;
    return true;
}

// Motion stage of the multi-field chain: |current - previous| of 8 x 8
// quadrants into the zeroth reference's luma.
bool RunMultiFieldMotion(VideoThread &thread)
{
    PassThread p(thread);
    if (!p.Load() || !p.C(2))
        return false;
    const uint32_t w = p.C(4), tiles = p.C(8);
    return EachQuadrant(p.R(4), p.C(5), p.C(6), p.R(3), p.R(6), [&](uint32_t x0, uint32_t y0) {
        if (x0 >= w)
            return true;
        for (uint32_t y = y0; y < y0 + 8; ++y) {
            uint8_t a[8], b[8], d[8];
            if (!ReadLuma(p, p.C(1), x0, y, tiles, a) || !ReadLuma(p, p.C(2), x0, y, tiles, b))
                return false;
            for (uint32_t i = 0; i < 8; ++i)
                d[i] = uint8_t(std::abs(int(a[i]) - int(b[i])));
            if (!WriteLuma(p, p.C(0), x0, y, tiles, d))
                return false;
        }
        return true;
    });
}

// Weave stage: 8 x 8 luma quadrants (series 0) or their 4 x 4 chroma pairs
// (series 1) of the first frame's field and the second frame's other
// field into the first reference.
bool RunMultiFieldWeave(VideoThread &thread)
{
    PassThread p(thread);
    if (!p.Load() || !Advance(thread, p.C(0), 0, kMarkWoven))
        return false;
    const uint32_t series = p.R(3), w = p.C(8), h = p.C(11), field = p.C(12) ? 0 : 1;
    return EachQuadrant(p.R(4), p.C(9), p.C(10), p.R(2), p.R(6), [&](uint32_t x0, uint32_t y0) {
        if (x0 >= w)
            return true;
        if (series == 0) {
            for (uint32_t y = y0; y < y0 + 8 && y < h; ++y) {
                uint8_t row[8];
                if (!FieldLuma(p, p.C(1), p.C(2), x0, y, field, p.C(13), row) ||
                    !WriteLuma(p, p.C(0), x0, y, p.C(13), row))
                    return false;
            }
            return true;
        }
        for (uint32_t cy = y0 / 2; cy < y0 / 2 + 4 && cy < h / 2; ++cy) {
            uint8_t pairs[8];
            if (!FieldPairs(p, p.C(5), p.C(6), x0 / 2, cy, field, p.C(14), pairs) ||
                !WritePairs(p, p.C(4), x0 / 2, cy, p.C(14), pairs))
                return false;
        }
        return true;
    });
}

// Chroma stage: a macroblock's 8 x 8 chroma pairs from the first
// reference's chroma plane into the zeroth reference's, at the offset the
// record gives.
bool RunMultiFieldChroma(VideoThread &thread)
{
    PassThread p(thread);
    if (!p.Load() || !Advance(thread, p.C(4), kMarkWoven, kMarkChroma))
        return false;
    const uint32_t at = p.R(5);
    for (uint32_t j = 0; j < 8; ++j)
        for (uint32_t i = 0; i < 8; i += 4) {
            const uint32_t offset = at + TileOffset(kChromaPairs, i, j, 1);
            uint8_t pairs[8];
            if (!p.Read(p.C(5) + uint64_t(offset), pairs, 8) || !p.Write(p.C(6) + uint64_t(offset), pairs, 8))
                return false;
        }
    return true;
}

// Output stage: luma (record word 2 = 1) from the first surface, chroma
// from the zeroth reference's chroma plane, rows 0-7 or 8-15 of every
// 16-row band, into sub-resource 2 of the second surface.
bool RunMultiFieldOutput(VideoThread &thread)
{
    PassThread p(thread);
    if (!p.Load() || !Advance(thread, p.C(1), kMarkChroma, kMarkJoined))
        return false;
    const uint32_t x = p.R(0) & 0xFFFF, half = p.R(0) >> 16, luma = p.R(2);
    const uint32_t w = p.C(4), h = p.C(7), l = p.C(3);
    if (x >= w)
        return true;
    const uint64_t out = p.C(12);
    for (uint32_t band = 0; band * 16 < h; ++band) {
        if (luma) {
            for (uint32_t r = 0; r < 8; ++r) {
                const uint32_t y = band * 16 + half + r;
                uint8_t row[8];
                if (y >= h)
                    break;
                if (!ReadLuma(p, p.C(1), x, y, p.C(8), row) || !WriteLuma(p, out, x, y, p.C(8), row))
                    return false;
            }
            continue;
        }
        for (uint32_t r = 0; r < 4; ++r) {
            const uint32_t cy = band * 8 + half / 2 + r;
            uint8_t pairs[8];
            if (cy >= h / 2)
                break;
            if (!ReadPairs(p, p.C(0), x / 2, cy, p.C(9), pairs) || !WritePairs(p, out + l, x / 2, cy, p.C(9), pairs))
                return false;
        }
    }
    return true;
}

// First strip stage: the motion map of a 16-pixel column into the zeroth
// reference's luma.
bool RunStripFieldMotion(VideoThread &thread)
{
    PassThread p(thread);
    if (!p.Load() || !p.C(2) || !Advance(thread, p.C(0), 0, kMarkMotionMap))
        return false;
    const uint32_t x0 = p.R(0) & 0xFFFF, w = p.C(4), h = p.C(7), tiles = p.C(8);
    for (uint32_t x = x0; x < x0 + 16 && x < w; x += 8)
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t a[8], b[8], d[8];
            if (!ReadLuma(p, p.C(1), x, y, tiles, a) || !ReadLuma(p, p.C(2), x, y, tiles, b))
                return false;
            for (uint32_t i = 0; i < 8; ++i)
                d[i] = uint8_t(std::abs(int(a[i]) - int(b[i])));
            if (!WriteLuma(p, p.C(0), x, y, tiles, d))
                return false;
        }
    return true;
}

// Second strip stage: an 8-row luma strip (record word 2 = 1) or an 8-pixel
// chroma column's rows 0-3 or 4-7 of every 8-row chroma band, deinterlaced
// into the frame at block dword 8.
bool RunStripFieldOutput(VideoThread &thread)
{
    PassThread p(thread);
    if (!p.Load())
        return false;
    // The motion map of the first stage must be there.
    auto &marks = Marks();
    const auto found = marks.find(p.C(0));
    if (found == marks.end() || found->second != kMarkMotionMap)
        return false;
    const uint32_t w = p.C(4), l = p.C(5), h = p.C(7), field = p.C(10) ? 1 : 0;
    const uint64_t out = p.C(8), current = p.C(1), previous = p.C(2);
    const uint32_t luma = Tiles(w), chroma = Tiles(w / 2);
    if (p.R(2)) {
        const uint32_t y0 = p.R(0) >> 16;
        for (uint32_t y = y0; y < y0 + 8 && y < h; ++y)
            for (uint32_t x = 0; x < w; x += 8) {
                uint8_t row[8];
                if (!FieldLuma(p, current, previous, x, y, field, luma, row) || !WriteLuma(p, out, x, y, luma, row))
                    return false;
            }
        return true;
    }
    const uint32_t x = p.R(0) & 0xFFFF, half = p.R(0) >> 16;
    if (x >= w)
        return true;
    for (uint32_t band = 0; band * 8 < h / 2; ++band)
        for (uint32_t r = 0; r < 4; ++r) {
            const uint32_t cy = band * 8 + half / 2 + r;
            uint8_t pairs[8];
            if (cy >= h / 2)
                break;
            if (!FieldPairs(p, current + l, previous ? previous + l : 0, x / 2, cy, field, chroma, pairs) ||
                !WritePairs(p, out + l, x / 2, cy, chroma, pairs))
                return false;
        }
    return true;
}

// Single field: the thread's run of macroblocks (column by column), each
// field line-doubled into its flip surface as YUY2.
bool RunSingleFieldFrames(VideoThread &thread)
{
    PassThread p(thread);
    if (!p.Load())
        return false;
    const uint32_t w = p.C(8), step = p.C(9), mbs = p.C(10), h = p.C(11);
    const uint32_t mc = (h + 15) / 16, first = p.R(4);
    const uint32_t luma = Tiles(w), chroma = Tiles(w / 2);
    const uint64_t out[2] = {p.C(2), p.C(0)}; // even field, odd field
    const uint64_t y4 = p.C(1), uv = p.C(5);
    if (!mc)
        return false;
    for (uint32_t m = first; m < first + step && m < mbs; ++m) {
        const uint32_t x0 = (m / mc) * 16, y0 = (m % mc) * 16;
        for (uint32_t field = 0; field < 2; ++field)
            for (uint32_t y = y0; y < y0 + 16 && y < h; ++y)
                for (uint32_t x = x0; x < x0 + 16 && x < w; x += 8) {
                    const uint32_t sr = (y & ~1u) | field;
                    uint8_t l8[8], c8[8], yuy2[16];
                    if (!ReadLuma(p, y4, x, sr, luma, l8) || !ReadPairs(p, uv, x / 2, sr / 2, chroma, c8))
                        return false;
                    for (uint32_t i = 0; i < 4; ++i) {
                        yuy2[4 * i] = l8[2 * i];
                        yuy2[4 * i + 1] = c8[2 * i];
                        yuy2[4 * i + 2] = l8[2 * i + 1];
                        yuy2[4 * i + 3] = c8[2 * i + 1];
                    }
                    if (!p.Write(out[field] + TileOffset(kPixels16, x, y, luma), yuy2, 16))
                        return false;
                }
    }
    return true;
}

} // namespace simhw
