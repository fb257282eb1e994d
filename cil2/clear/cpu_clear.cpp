// Clears by the CPU: every covered sub-resource locked, the value written
// element by element inside the clamped rectangle, linear or tiled.
#include <cstring>

#include "clear/clear_private.h"
#include "copy/copy.h"
#include "os/os.h"
#include "resource/tile.h"

using namespace cleardetail;

namespace
{

// The element writer of one element size: the value's first byte,
// halfword, word, two words or four words.
void PutElement(uint8_t *p, uint32_t bits, const uint32_t value[4])
{
    switch (bits) {
    case 8:
        *p = uint8_t(value[0]);
        break;
    case 16: {
        const uint16_t h = uint16_t(value[0]);
        std::memcpy(p, &h, 2);
        break;
    }
    case 24:
    case 32:
        std::memcpy(p, value, 4);
        break;
    case 64:
        std::memcpy(p, value, 8);
        break;
    case 96:
        std::memcpy(p, value, 12);
        break;
    case 128:
        std::memcpy(p, value, 16);
        break;
    default:
        break;
    }
}

struct Rect {
    int32_t left, top, right, bottom;
};

constexpr uint32_t kTagClearTables = osTag("DQxC");

// A tiled element's address is a column part plus a row part (the in-tile
// bits of x and of y do not mix, and tiles follow each other in rows): one
// table of each serves the rectangle. The split is checked over a window
// of two tiles each way first; false (nothing written) when it does not
// hold or the tables cannot be had, and the caller addresses each element.
bool FillTiled(const CilResource *r, const CilSubresource &s, const CilSliceEntry &e, const Rect &rect,
               uint32_t right, uint32_t bottom, uint32_t bits, uint8_t *slice, const uint32_t value[4])
{
    const uint32_t left = uint32_t(rect.left), top = uint32_t(rect.top);
    if (right <= left || bottom <= top)
        return true;
    const uint32_t cols = right - left, rows = bottom - top;
    CilTileLog2 tile = {};
    if (!resTileLog2(bits, r, &tile))
        return false;
    void *block = nullptr;
    if (osAllocMem((cols + rows) * 4, kTagClearTables, &block) != kOsOk)
        return false;
    uint32_t *col = static_cast<uint32_t *>(block), *row = col + cols;
    auto at = [&](uint32_t x, uint32_t y) {
        return resTileAddress(y + e.tileY, x + e.tileX, bits, s.tilesAcross, r);
    };
    const uint32_t origin = at(left, top);
    for (uint32_t x = 0; x < cols; x++)
        col[x] = at(left + x, top) - origin;
    for (uint32_t y = 0; y < rows; y++)
        row[y] = at(left, top + y);
    const uint32_t wx = cols < (2u << tile.width) ? cols : 2u << tile.width;
    const uint32_t wy = rows < (2u << tile.height) ? rows : 2u << tile.height;
    bool split = true;
    for (uint32_t y = 0; y < wy && split; y++)
        for (uint32_t x = 0; x < wx && split; x++)
            split = at(left + x, top + y) == col[x] + row[y];
    if (split)
        for (uint32_t y = 0; y < rows; y++)
            for (uint32_t x = 0; x < cols; x++)
                PutElement(slice + row[y] + col[x], bits, value);
    osFreeMem(block);
    return split;
}

// Writes the rectangle into each sub-resource the view covers. The first
// failing lock is the answer.
HRESULT FillView(__CilDevice *device, const CilView *v, CilResource *r, const Rect &rect, uint32_t bits,
                 const uint32_t value[4])
{
    if (!r || !r->subresources || !bits)
        return S_OK;
    const bool volume = r->kind == kResKindVolume;
    const uint32_t slices = SlicesOf(v);
    const uint32_t bytes = bits / 8 ? bits / 8 : 1;
    for (uint32_t i = 0; i < (volume ? 1u : slices); i++) {
        uint32_t n = 0;
        if (!EntryOf(r, v, i, &n))
            continue;
        CilSubresource &s = r->subresources[n];
        // Channels the chip keeps in split blocks are written through the
        // lock's row copy; everything else in place.
        const bool split = r->layout & kResLayoutCompressionMask;
        void *address = nullptr;
        uint32_t pitch = s.pitch, slicePitch = s.slicePitch;
        CilLockRequest lock = {r, n, split ? 0u : uint32_t(kResLockThisResource), nullptr, &address, &pitch, &slicePitch};
        const HRESULT hr = resLockSubresource(device, &lock);
        if (FAILED(hr))
            return hr;
        uint8_t *base = static_cast<uint8_t *>(address);
        const uint32_t right = uint32_t(rect.right) < s.width ? uint32_t(rect.right) : s.width;
        const uint32_t bottom = uint32_t(rect.bottom) < s.height ? uint32_t(rect.bottom) : s.height;
        // The lock of the resource itself maps its tiles.
        const bool tiled = (r->layout & kResLayoutTiled) && !split;
        // A volume's depth slices from the view's first; one slice otherwise.
        const uint32_t first = volume ? v->firstSlice : 0;
        const uint32_t count = volume ? slices : 1;
        for (uint32_t k = first; base && k < first + count && k < (volume && s.depth ? s.depth : 1); k++) {
            const CilSliceEntry &e = s.slices[k];
            uint8_t *slice = base + (split ? uint64_t(k) * slicePitch : e.offset - s.slices[0].offset);
            const bool packed = r->layout & kResLayoutPacked;
            if (!tiled && !packed && bits % 8 == 0) {
                // Rows: the first element, then the span doubled.
                const size_t span = right > uint32_t(rect.left) ? size_t(right - uint32_t(rect.left)) * bytes : 0;
                for (uint32_t y = uint32_t(rect.top); span && y < bottom; y++) {
                    if (uint64_t(y) * pitch + uint64_t(right) * bytes > uint64_t(pitch) * s.height)
                        break;
                    uint8_t *row = slice + size_t(y) * pitch + size_t(rect.left) * bytes;
                    PutElement(row, bits, value);
                    for (size_t done = bytes; done < span;) {
                        const size_t piece = done < span - done ? done : span - done;
                        std::memcpy(row + done, row, piece);
                        done += piece;
                    }
                }
                continue;
            }
            if (tiled && !packed && FillTiled(r, s, e, rect, right, bottom, bits, slice, value))
                continue;
            // A packed pair's value covers both of its elements.
            const uint32_t unit = packed ? bits * 2 : bits;
            for (uint32_t y = uint32_t(rect.top); y < bottom; y++)
                for (uint32_t x = uint32_t(rect.left); x < right; x++) {
                    uint32_t ex = x;
                    if (packed)
                        ex &= ~1u;
                    const uint32_t offset = tiled ? resTileAddress(y + e.tileY, ex + e.tileX, bits, s.tilesAcross, r)
                                                  : y * pitch + ex * bytes;
                    if (!tiled && uint64_t(offset) + unit / 8 > uint64_t(pitch) * s.height)
                        continue;
                    PutElement(slice + offset, unit, value);
                }
        }
        const CilUnlockRequest unlock = {r, n, split ? 0u : uint32_t(kResUnlockUnmap | kResUnlockThisResource)};
        resUnlockSubresource(device, &unlock);
    }
    return S_OK;
}

} // namespace

HRESULT resClearCpu(__CilDevice *device, CilClearArgs *a)
{
    if (!device || !a)
        return E_INVALIDARG;
    const Rect rect = {a->left < 0 ? 0 : a->left, a->top < 0 ? 0 : a->top, a->right, a->bottom};
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return S_OK;
    const uint32_t c = a->clearControl;
    if (c & (kClearColor | kClearFill))
        for (uint32_t i = 0; i < 8; i++) {
            const CilView *v = a->colorViews[i];
            if (!v)
                continue;
            const HRESULT hr = FillView(device, v, v->resource, rect, v->resource->bitsPerElement,
                                        a->replicatedValues[i]);
            if (FAILED(hr))
                return hr;
        }
    const CilView *dv = a->depthView;
    if (!dv)
        return S_OK;
    if (c & kClearDepth) {
        CilResource *d = dv->resource;
        const uint32_t f = d->format;
        const uint32_t value[4] = {a->depthBits, 0, 0, 0};
        uint32_t bits = 0;
        if (f == 20 || f == 40 || f == 45 || f == 144 || f == 149)
            bits = 32;
        else if (f == 55)
            bits = 16;
        if (bits && d->bitsPerElement == bits) {
            const HRESULT hr = FillView(device, dv, d, rect, bits, value);
            if (FAILED(hr))
                return hr;
        }
    }
    if (c & kClearStencil) {
        CilResource *st = StencilOf(dv->resource);
        const uint32_t byte = (a->stencilBits & 0xFF) * 0x01010101u;
        const uint32_t value[4] = {byte, byte, byte, byte};
        const uint32_t bits = st->bitsPerElement;
        if (st != dv->resource || !(c & kClearDepth)) {
            const HRESULT hr = FillView(device, dv, st, rect, bits, value);
            if (FAILED(hr))
                return hr;
        }
    }
    return S_OK;
}
