// Tiled placement: every level wider or taller than a tile takes whole tiles
// per slice; the smaller levels of all slices share the tail, each below the
// previous one, their slices side by side. Power-of-two 2D textures and
// cubes may pack levels below the smallest tiled level; everything else
// raises them to it. Then the conversion of tiled block-compressed and
// packed layouts to block units.
#include "device/device.h"
#include "resource/format.h"
#include "resource/layout.h"
#include "resource/layout_private.h"
#include "resource/tile.h"

using namespace reslayout;

namespace
{

constexpr uint32_t kMaxLevels = 15; // levels 0 to 14

struct Footprint {
    bool whole;      // whole tiles, or a place in the tail
    uint64_t tiles;  // K: whole tiles per slice
    uint64_t slices; // D: slices of the level
    uint32_t L, M;   // tail: log2 of the padded width and height
    uint64_t J;      // whole tiles of the earlier levels
    uint64_t R;      // tail rows of the earlier levels
    uint32_t shiftX; // extra elements to the right in the tail
};

struct Placement {
    CilTileLog2 tile;
    uint32_t levels; // footprints computed
    Footprint level[kMaxLevels];
};

bool Single2D(const CilResource *r)
{
    return r->kind == kResKind2D && r->arraySize <= 1;
}

bool HasTags(const CilResource *r)
{
    return (r->colorSide && r->colorSide->tagRecord) || (r->depthSide && r->depthSide->tagRecord) ||
           (r->tagSide && r->tagSide->tagRecord);
}

// Rows of the tail a level's slices take: side by side, wrapping at the
// tile width, each as tall as the level's padded height.
uint64_t TailRows(const Footprint &f, uint32_t tileWidthLog2)
{
    return CeilDiv(f.slices << f.L, uint64_t(1) << tileWidthLog2) << f.M;
}

void Footprints(const CilResource *r, bool pack, uint32_t fullChain, Placement *p)
{
    const CilTileLog2 &t = p->tile;
    const bool bc = r->layout & kResLayoutBlockCompressed;
    const bool raise = !pack || (r->layout & kResLayoutNoPackBelowMin);
    const bool square = pack && Single2D(r);
    const uint64_t tileW = uint64_t(1) << t.width, tileH = uint64_t(1) << t.height;
    uint64_t J = 0, R = 0, previousR = 0;
    for (uint32_t j = 0; j < p->levels; j++) {
        Footprint &f = p->level[j];
        uint64_t w = Level(r->width, j), h = Level(r->height, j);
        if (bc)
            w = w > 4 ? w : 4, h = h > 4 ? h : 4;
        if (raise) {
            const uint64_t minW = uint64_t(1) << t.microWidth, minH = uint64_t(1) << t.microHeight;
            w = w > minW ? w : minW, h = h > minH ? h : minH;
        }
        f.slices = r->kind == kResKindVolume ? Level(r->depth, j) : (r->arraySize ? r->arraySize : 1);
        f.J = J, f.R = R, f.shiftX = 0;
        // A level within one tile is padded to powers of two (w, h >= 1); one
        // that fills its tile exactly counts as a whole tile.
        f.L = w > tileW ? 0 : mathCeilLog2(uint32_t(w));
        f.M = h > tileH ? 0 : mathCeilLog2(uint32_t(h));
        f.whole = w > tileW || h > tileH || (f.L == t.width && f.M == t.height);
        f.tiles = f.whole ? Mul(CeilDiv(h, tileH), CeilDiv(w, tileW)) : 0;
        if (!f.whole) {
            if (square)
                f.L = f.M = f.L > f.M ? f.L : f.M;
            // The last level of a packed block-compressed chain goes beside
            // the one before it instead of below.
            if (bc && square && j == fullChain - 1 && j > 0 && !p->level[j - 1].whole) {
                f.R = previousR;
                f.shiftX = 4;
            }
        }
        previousR = f.R;
        if (f.whole)
            J += Mul(f.tiles, f.slices);
        else
            R = f.R + TailRows(f, t.width);
        if (J > 0xFFFFFFFFull)
            J = 0xFFFFFFFFull + 1; // no allocation gets that far
    }
}

} // namespace

HRESULT resPlaceTiledLevels(const __CilDevice *device, CilResource *r)
{
    const uint32_t b = r->bitsPerElement;
    Placement p{};
    if (b == 24 || b == 96 || !resTileLog2(b, r, &p.tile))
        return E_INVALIDARG;
    const CilTileLog2 &t = p.tile;
    const uint32_t n = r->subresourceCount, mips = r->mipCount ? r->mipCount : 1;
    if (n == 0)
        return E_INVALIDARG;
    CilSubresource *subs = r->subresources;

    bool pack = IsPow2(r->width) && IsPow2(r->height) &&
                ((r->kind == kResKindCube && r->arraySize == 6) || Single2D(r));
    if (pack && subs[n - 1].height < (1u << t.microHeight)) {
        const bool stencilPlane = (r->usage & kResUsageStencil) && !(r->usage & kResUsageDepth);
        if ((r->layout & (kResLayoutPacked | kResLayoutMsaaCompanion)) || stencilPlane) {
            r->layout |= kResLayoutNoPackBelowMin;
            if (mips > 1 && Single2D(r))
                pack = false;
        } else {
            r->layout |= kResLayoutPackedLastLevel;
        }
    }

    // Every level a sub-resource names must exist in the full chain.
    uint32_t fullChain = 1;
    if (mips > 1) {
        uint32_t m = r->width > r->height ? r->width : r->height;
        if (r->kind == kResKindVolume && r->depth > m)
            m = r->depth;
        fullChain = mathFloorLog2(m) + 1;
    }
    const uint32_t placed = (r->usage & kResUsageSeparateSurfaces) ? 1 : n;
    uint32_t highest = 0;
    for (uint32_t i = 0; i < placed; i++) {
        const uint32_t level = subs[i].level;
        if (level >= fullChain || level >= kMaxLevels || (r->kind == kResKindVolume && level > 12))
            return E_INVALIDARG;
        highest = level > highest ? level : highest;
    }
    p.levels = highest + 1;
    Footprints(r, pack, fullChain, &p);

    const uint64_t tileW = uint64_t(1) << t.width, tileH = uint64_t(1) << t.height;
    const bool fastClearTags = HasTags(r);
    // Chips with these capability bits cannot fast-clear multisampled
    // resources that use colour compression.
    const bool compressionChip = (r->layout & kResLayoutMultisample) &&
                                 (r->layout & kResLayoutCompressionMask) && device->chip &&
                                 (device->chip->revisionBit & 0x3000000);
    for (uint32_t i = 0; i < placed; i++) {
        CilSubresource &s = subs[i];
        const Footprint &f = p.level[s.level];
        const uint32_t sliceCount = r->kind == kResKindVolume ? s.depth : 1;
        for (uint32_t k = 0; k < sliceCount; k++) {
            CilSliceEntry &e = s.slices[k];
            const uint64_t slice = e.index;
            if (slice >= f.slices)
                return E_INVALIDARG;
            uint64_t tile;
            e.tileX = e.tileY = 0;
            if (f.whole) {
                tile = f.J + Mul(slice, f.tiles);
            } else {
                const uint64_t perRow = f.L >= t.width ? 1 : tileW >> f.L;
                const uint64_t row = (slice / perRow) * (CeilDiv(uint64_t(1) << f.L, tileW) << f.M);
                const uint64_t position = row + f.R;
                tile = f.J + (position >> t.height);
                e.tileX = uint32_t(((slice % perRow) << f.L) + f.shiftX);
                e.tileY = uint32_t(position & (tileH - 1));
                e.log2Width = f.L;
                e.log2Height = f.M;
            }
            if (tile >= (uint64_t(1) << 18))
                return E_INVALIDARG; // past 4 GB
            e.offset = uint32_t(tile * kTileBytes);
        }
        s.sliceUnits = uint32_t(f.tiles);
        const bool alone = n == 1 && sliceCount == 1;
        if (!f.whole && !alone) {
            s.paddedWidth = 1u << f.L;
            s.paddedHeight = 1u << f.M;
            s.stateWord |= kSubStateSmall;
        } else {
            s.sliceUnits = s.sliceUnits ? s.sliceUnits : 1;
            s.stateWord &= ~kSubStateSmall;
        }
        // Levels in the shared tail tile cannot be fast-cleared.
        s.stateWord &= ~kSubStateFastClear;
        if (fastClearTags && !(s.stateWord & kSubStateSmall) && !compressionChip)
            s.stateWord |= kSubStateFastClear;
    }

    // Separate surfaces: every sub-resource is a copy of the first, in its
    // own allocation.
    if (placed < n)
        CopyFirstSurface(r);

    const CilSubresource &last = subs[n - 1];
    const uint32_t lastSlices = r->kind == kResKindVolume ? last.depth : 1;
    const uint64_t size = uint64_t(last.slices[lastSlices - 1].offset) + last.slicePitch;
    if (!Fits(size))
        return E_INVALIDARG;
    r->allocRecords[0].size = uint32_t(size);

    // The fast-clear tags cover the levels in whole tiles.
    if (subs[0].stateWord & kSubStateFastClear) {
        uint64_t covered = RoundUp(size, kTileBytes);
        for (uint32_t i = 0; i < n; i++)
            if (subs[i].stateWord & kSubStateSmall) {
                covered = subs[i].slices[0].offset;
                break;
            }
        uint32_t *tagSize = r->colorSide && r->colorSide->tagRecord   ? &r->colorSide->tagSize
                            : r->depthSide && r->depthSide->tagRecord ? &r->depthSide->tagSize
                                                                      : &r->tagSide->tagSize;
        *tagSize = uint32_t(covered);
    } else {
        r->state &= ~kResStateColorTags;
    }
    return S_OK;
}

void resTiledToBlocks(CilResource *r, const __CilDevice *device)
{
    const bool bc = r->layout & kResLayoutBlockCompressed;
    if (bc) {
        r->bitsPerElement *= 16;
        r->state |= kResStateBlockUnits;
    }
    const uint32_t b = r->bitsPerElement;
    CilTileLog2 t;
    if (b == 0 || !resTileLog2(b, r, &t))
        return;
    const uint32_t mips = r->mipCount ? r->mipCount : 1, n = r->subresourceCount;
    const uint32_t levels = mips < n ? mips : n;
    const uint32_t tileElements = 1u << t.width; // tile width in bytes x 8 / b
    for (uint32_t k = 0; k < levels; k++) {
        CilSubresource &s = r->subresources[k];
        if (bc)
            s.width = uint32_t(CeilDiv(s.width, 4)), s.height = uint32_t(CeilDiv(s.height, 4));
        else
            s.width = uint32_t(RoundUp(s.width, 2));
        s.paddedWidth = tileElements * s.tilesAcross;
        s.sliceUnits = s.slicePitch >> 14;
        s.paddedHeight = s.pitch ? s.slicePitch / s.pitch : 0;
    }
    for (uint32_t i = levels; i < n; i++) {
        CilSubresource &s = r->subresources[i];
        const CilSubresource &level = r->subresources[i % mips];
        s.width = level.width, s.height = level.height;
        s.paddedWidth = level.paddedWidth, s.paddedHeight = level.paddedHeight;
        s.sliceUnits = level.sliceUnits;
    }
    for (uint32_t i = 0; i < n; i++) {
        CilSubresource &s = r->subresources[i];
        const uint32_t slices = r->kind == kResKindVolume ? s.depth : 1;
        for (uint32_t k = 0; k < slices; k++) {
            CilSliceEntry &e = s.slices[k];
            e.index = 0;
            if (!bc)
                continue;
            e.tileX /= 4, e.tileY /= 4;
            if (e.log2Width)
                e.log2Width -= 2;
            if (e.log2Height)
                e.log2Height -= 2;
        }
    }
}
