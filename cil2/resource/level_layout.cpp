// Row pitches, slice pitches and padded sizes of each level: plain rows,
// linear rows aligned for the texture units, tiled levels padded to whole
// tiles, and the block layout of untiled block-compressed and packed
// resources. Faces and array slices share their level's numbers.
#include "resource/layout.h"
#include "resource/layout_private.h"
#include "resource/tile.h"

using namespace reslayout;

namespace
{

struct LevelNumbers {
    uint64_t rowBytes, pitch, slicePitch, tilesAcross, paddedWidth, paddedHeight;
};

HRESULT Store(CilSubresource &s, const LevelNumbers &v)
{
    if (!Fits(v.rowBytes) || !Fits(v.pitch) || !Fits(v.slicePitch) || !Fits(v.tilesAcross) ||
        !Fits(v.paddedWidth) || !Fits(v.paddedHeight))
        return E_INVALIDARG;
    s.rowBytes = uint32_t(v.rowBytes);
    s.pitch = uint32_t(v.pitch);
    s.slicePitch = uint32_t(v.slicePitch);
    s.tilesAcross = uint32_t(v.tilesAcross);
    s.paddedWidth = uint32_t(v.paddedWidth);
    s.paddedHeight = uint32_t(v.paddedHeight);
    return S_OK;
}

// Rows of a linear or block level: 3 rows take 4, more than 4 a multiple of 8.
uint64_t LinearRows(uint64_t h)
{
    return h == 3 ? 4 : h > 4 ? RoundUp(h, 8) : h;
}

// Tiles lay 24-bit elements out as 32-bit ones and 96-bit as 128-bit.
uint32_t TileLane(uint32_t bits)
{
    return bits == 24 ? 32 : bits == 96 ? 128 : bits;
}

// Faces and array slices beyond the first take their level's numbers.
void CopyFromLevels(CilResource *r, bool dimensions)
{
    const uint32_t mips = r->mipCount ? r->mipCount : 1;
    for (uint32_t i = mips; i < r->subresourceCount; i++) {
        CilSubresource &s = r->subresources[i];
        const CilSubresource &level = r->subresources[i % mips];
        if (dimensions)
            s.width = level.width, s.height = level.height;
        s.rowBytes = level.rowBytes;
        s.pitch = level.pitch;
        s.slicePitch = level.slicePitch;
        s.tilesAcross = level.tilesAcross;
        s.paddedWidth = level.paddedWidth;
        s.paddedHeight = level.paddedHeight;
    }
}

} // namespace

HRESULT resComputeLevelLayout(const __CilDevice *device, CilResource *r)
{
    const uint64_t b = r->bitsPerElement;
    if (b == 0)
        return E_INVALIDARG;
    const uint32_t layout = r->layout, mips = r->mipCount ? r->mipCount : 1;
    const uint32_t levels = mips < r->subresourceCount ? mips : r->subresourceCount;
    const bool bc = layout & kResLayoutBlockCompressed;
    CilTileLog2 tile;
    const bool tiled = (layout & kResLayoutTiled) && resTileLog2(uint32_t(b), r, &tile);
    const bool linear = !tiled && (layout & kResLayoutLinear) && r->kind != kResKindBuffer;

    // Linear level 0: rows of a power-of-two width align to 512 bits; other
    // widths (taken to the next power of two when there are levels) align
    // 96- and 128-bit rows to 1,024 bits.
    const bool wide = b == 128 || (layout & kResLayout96Bit);
    const uint64_t elementBits = (layout & kResLayout96Bit) ? 128 : b;
    const bool pow2 = IsPow2(r->width);
    uint64_t linearPitch0 = 0;
    if (linear) {
        const uint64_t w = !pow2 && mips > 1 ? NextPow2(r->width) : r->width;
        linearPitch0 = RoundUp(w * elementBits, !pow2 && wide ? 1024 : 512) / 8;
    }

    for (uint32_t k = 0; k < levels; k++) {
        CilSubresource &s = r->subresources[k];
        uint64_t w = s.width, h = s.height, f;
        if (bc)
            w = RoundUp(w, 4), h = RoundUp(h, 4), f = w * b * 4 / 8;
        else if (layout & kResLayoutPacked)
            w = RoundUp(w, 2), f = w * b / 8;
        else if (layout & kResLayout96Bit)
            f = 12 * w;
        else if (layout & kResLayoutDepthStencil64)
            f = 8 * w;
        else
            f = (w * b + 7) / 8;

        LevelNumbers v{f, f, Mul(f, h), 0, w, h};
        if (tiled) {
            const uint64_t lane = TileLane(uint32_t(b)), rows = uint64_t(1) << tile.height;
            v.tilesAcross = CeilDiv(w, uint64_t(1) << tile.width);
            v.paddedWidth = v.tilesAcross << tile.width;
            v.paddedHeight = RoundUp(h, rows);
            const uint64_t p = (v.paddedWidth * lane + 7) / 8;
            v.slicePitch = Mul(p, v.paddedHeight);
            v.pitch = bc ? 4 * p : (r->usage & kResUsageDecodeTarget) ? RoundUp(f, 64) : p;
        } else if (linear) {
            h = LinearRows(h);
            const uint64_t floor = !pow2 && wide ? 128 : 64;
            const uint64_t pitch = k < 64 ? linearPitch0 >> k : 0;
            v.pitch = pitch > floor ? pitch : floor;
            v.paddedHeight = h;
            v.paddedWidth = v.pitch * 8 / b;
            v.slicePitch = Mul(v.pitch, h);
            if (bc)
                v.pitch *= 4;
        }
        if (FAILED(Store(s, v)))
            return E_INVALIDARG;
    }
    CopyFromLevels(r, false);
    return S_OK;
}

HRESULT resComputeBlockLayout(CilResource *r)
{
    const uint64_t b = r->bitsPerElement;
    if (b == 0)
        return E_INVALIDARG;
    r->state |= kResStateBlockUnits;
    const uint32_t mips = r->mipCount ? r->mipCount : 1;
    const uint32_t levels = mips < r->subresourceCount ? mips : r->subresourceCount;
    const bool bc = r->layout & kResLayoutBlockCompressed;
    for (uint32_t k = 0; k < levels; k++) {
        CilSubresource &s = r->subresources[k];
        uint64_t h = LinearRows(s.height);
        LevelNumbers v{};
        if (bc) {
            const uint64_t n = CeilDiv(s.width, 4);
            v.pitch = !IsPow2(n) && b >= 96 ? RoundUp(n * 128, 1024) / 8 : RoundUp(n * b, 512) / 8;
            v.rowBytes = n * b / 8;
            s.width = uint32_t(n);
            s.height = uint32_t(CeilDiv(s.height, 4));
            h = CeilDiv(h, 4);
        } else {
            const uint64_t w = RoundUp(s.width, 2);
            v.pitch = RoundUp(w * b, 512) / 8;
            v.rowBytes = w * b / 8;
        }
        v.paddedHeight = h;
        v.slicePitch = Mul(h, v.pitch);
        v.paddedWidth = v.pitch * 8 / b;
        if (FAILED(Store(s, v)))
            return E_INVALIDARG;
    }
    CopyFromLevels(r, true);
    return S_OK;
}
