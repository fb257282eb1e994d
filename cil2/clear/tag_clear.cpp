// A partial colour clear through the tag memory: the whole tiles inside the
// rectangle are marked cleared in their tags, the strips around them are
// drawn, and the clear is recorded in the slice entry.
#include <cstring>

#include "clear/clear_private.h"
#include "resource/tile.h"
#include "surface/surface.h"

using namespace cleardetail;

namespace
{

// Half-open rectangle: left and top belong to it, right and bottom do not. Empty() also holds for
// a box turned inside out, which the rounding in resClearPartialByTags gives when no whole tile
// fits: left 10 and right 50 become 64 and 0 with 64-wide tiles.
struct Box {
    int32_t left, top, right, bottom;
    bool Empty() const { return right <= left || bottom <= top; }
};

// Tags of one tile: 32 bytes at the tile's first byte / 512.
constexpr uint32_t kTagBytesPerTile = 32;
constexpr uint32_t kTagDivisor = 512;

HRESULT Expand(__CilDevice *device, CilResource *r, const Box *area)
{
    const int32_t rect[4] = {area ? area->left : 0, area ? area->top : 0, area ? area->right : 0,
                             area ? area->bottom : 0};
    const CilExpandRequest request = {kResExpandOwnSlices | kResExpandColor | (area ? kResExpandRectangle : 0u), r, 0,
                                      area ? rect : nullptr};
    return resDecompressColor(device, &request, nullptr);
}

HRESULT Draw(__CilDevice *device, const CilClearArgs *a, const Box &box)
{
    CilClearArgs strip = *a;
    strip.left = box.left, strip.top = box.top, strip.right = box.right, strip.bottom = box.bottom;
    // The flags for tags, fast clear and whole surface come from the full request and do not fit a
    // strip, which has to be drawn. A copy is changed, so the caller's record stays as it was.
    strip.clearControl &= ~(kClearByTags | kClearColorFastMask | kClearWhole);
    return resEmitClearPasses(device, &strip);
}

} // namespace

HRESULT resClearPartialByTags(__CilDevice *device, CilClearArgs *a)
{
    if (!device || !a || !a->colorViews[0] || !ViewFits(a->colorViews[0]))
        return E_INVALIDARG;
    const CilView *v = a->colorViews[0];
    CilResource *r = v->resource;
    CilSideAllocRecord *tags = r->colorSide ? r->colorSide->tagRecord : nullptr;
    if (!tags || !tags->ranges || !r->subresources)
        return E_FAIL;
    CilSubresource &s = r->subresources[0];
    CilTileLog2 tile = {};
    if (!resTileLog2(r->bitsPerElement, r, &tile))
        return E_FAIL;
    const int32_t tw = 1 << tile.width, th = 1 << tile.height;
    const Box rect = {a->left, a->top, a->right, a->bottom};
    const int32_t w = int32_t(s.width), h = int32_t(s.height);
    // Inner rounds towards the middle, outer away from it. With 64 x 64 tiles, (10, 20, 200, 150)
    // gives inner (64, 64, 192, 128) and outer (0, 0, 256, 192). The divisions truncate, so the
    // rounding needs coordinates of zero or more.
    Box inner = {(rect.left + tw - 1) / tw * tw, (rect.top + th - 1) / th * th, rect.right / tw * tw,
                 rect.bottom / th * th};
    Box outer = {rect.left / tw * tw, rect.top / th * th, (rect.right + tw - 1) / tw * tw,
                 (rect.bottom + th - 1) / th * th};
    outer.right = outer.right > w ? w : outer.right;
    outer.bottom = outer.bottom > h ? h : outer.bottom;

    // The tag ranges of the inner tiles, merged where they touch; one that
    // lies outside the sub-resource's tags is drawn instead.
    struct Run {
        uint32_t start, bytes;
    };
    Run runs[64];
    uint32_t runCount = 0;
    bool fits = !inner.Empty();
    for (int32_t ty = inner.top; fits && ty < inner.bottom; ty += th)
        for (int32_t tx = inner.left; fits && tx < inner.right; tx += tw) {
            // Tile (1, 1) of a 32-bit surface four tiles across is tile 5, so its tags start at 5
            // x 16384 / 512 = 160.
            const uint32_t at =
                fmtElementOffset(r->bitsPerElement, uint32_t(tx), r, s.pitch, uint32_t(ty), 0, s.tilesAcross) /
                kTagDivisor;
            if (uint64_t(at) + kTagBytesPerTile > tags->ranges[0].size) {
                fits = false;
                break;
            }
            // Tile 6 follows at 192, where the run 160 + 32 ends, so one fill of 64 bytes covers
            // both.
            if (runCount && runs[runCount - 1].start + runs[runCount - 1].bytes == at)
                runs[runCount - 1].bytes += kTagBytesPerTile;
            else if (runCount < 64)
                runs[runCount++] = {at, kTagBytesPerTile};
            else
                fits = false;
        }

    const CilSliceEntry &entry = s.slices[0];
    // An older clear is still pending when its value stands in the entry and has not been written
    // into the pixels.
    const bool old = (entry.clearFlags & kEntryValid) && !(entry.clearFlags & kEntryExpanded);
    const bool same = old && std::memcmp(entry.clearValue, a->replicatedValues[0], 16) == 0;

    if (!fits) {
        if (old) {
            // With an equal value the tiles outside the rectangle may stay recorded, so expanding
            // the touched tiles is enough; a different value is written out without a rectangle.
            const HRESULT hr = Expand(device, r, same ? &outer : nullptr);
            if (FAILED(hr))
                return hr;
        }
        return Draw(device, a, rect);
    }

    HRESULT result = S_OK;
    // Left and right take the full height and the other two fit between them, so no pixel is drawn
    // twice.
    const Box strips[4] = {{rect.left, rect.top, inner.left, rect.bottom},
                           {inner.right, rect.top, rect.right, rect.bottom},
                           {inner.left, rect.top, inner.right, inner.top},
                           {inner.left, inner.bottom, inner.right, rect.bottom}};
    const Box outside[4] = {{0, 0, inner.left, h}, {inner.right, 0, w, h}, {inner.left, 0, inner.right, inner.top},
                            {inner.left, inner.bottom, inner.right, h}};
    // The entry has room for one value, so a different older one must reach the pixels outside the
    // inner tiles before the entry is overwritten.
    if (old && !same)
        for (const Box &piece : outside)
            if (!piece.Empty()) {
                const HRESULT hr = Expand(device, r, &piece);
                if (FAILED(hr))
                    result = hr;
            }
    for (const Box &strip : strips) {
        if (strip.Empty())
            continue;
        if (old && same) {
            // Rounded to whole tiles, yet it does not reach the inner ones, since a strip's edge
            // towards them already lies on a tile boundary.
            Box area = {strip.left / tw * tw, strip.top / th * th, (strip.right + tw - 1) / tw * tw,
                        (strip.bottom + th - 1) / th * th};
            area.right = area.right > w ? w : area.right;
            area.bottom = area.bottom > h ? h : area.bottom;
            const HRESULT hr = Expand(device, r, &area);
            if (FAILED(hr))
                result = hr;
        }
        const HRESULT hr = Draw(device, a, strip);
        if (FAILED(hr))
            result = hr;
    }
    // The entry is written after the fills: a failed one returns with the older value and flags in
    // place.
    for (uint32_t i = 0; i < runCount; i++) {
        const HRESULT hr = resFillBufferRange(device, tags, 0, 0, runs[i].start, 0, nullptr, 0, runs[i].bytes);
        if (FAILED(hr))
            return hr;
    }
    CilSliceEntry &e = s.slices[0];
    e.clearFlags = uint8_t((e.clearFlags | kEntryValid) & ~kEntryExpanded);
    std::memcpy(e.clearValue, a->replicatedValues[0], 16);
    e.reserved = v->format;
    return result;
}
