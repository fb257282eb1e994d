// CPU copies between locked sub-resources: one memory copy when the two
// layouts are the same, rows when both are linear, element by element for
// tiled, packed, mixed or split-alpha layouts and for a depth buffer's
// separate stencil plane; then the edge padding textures need.
//
// The boxes (in block units) may not have been clipped: both are checked
// against their own sub-resource, in either orientation, before any lock,
// and every padding write stays inside the destination's padded size and
// its slice.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "copy/copy_private.h"

#include "mm/mm.h"
#include "resource/format.h"
#include "resource/resource.h"
#include "pass/pass.h"
#include "resource/tile.h"

namespace
{

// Elements of this format are shifted while they are copied, so resCopyCpu keeps them off its
// slice, row and run copies, which move bytes unchanged, and sends them to the element loop.
constexpr uint32_t kFmtShiftedSource = 149;
constexpr uint32_t kDepthKindStencilAt3 = 5;
constexpr uint32_t kAllChannels[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};

// A mirrored box has bottom below top and walks its rows upward: with top 8 and bottom 0, Row(0)
// is 7 and Row(7) is 0. Left and right have no such form, because Width() would wrap if right were
// less than left; resCopyCpu refuses that case before it uses a width.
struct CpuBox {
    int32_t left, top, right, bottom;
    bool Mirrored() const { return bottom < top; }
    uint32_t Width() const { return uint32_t(right - left); }
    uint32_t Height() const { return uint32_t(Mirrored() ? top - bottom : bottom - top); }
    // Row j of the copy, in the box's own order.
    uint32_t Row(uint32_t j) const { return Mirrored() ? uint32_t(top - 1 - int32_t(j)) : uint32_t(top) + j; }
};

// Each pair of edges is put in order first, so a mirrored box is judged by the area it covers. The
// far edges are exclusive and may equal the size. The tests for negative values come before the
// unsigned casts, which would otherwise turn a negative edge into a huge one.
bool BoxInside(const int32_t *box, const CilSubresource &s)
{
    const int32_t x0 = box[0] < box[2] ? box[0] : box[2], x1 = box[0] < box[2] ? box[2] : box[0];
    const int32_t y0 = box[1] < box[3] ? box[1] : box[3], y1 = box[1] < box[3] ? box[3] : box[1];
    return x0 >= 0 && y0 >= 0 && uint32_t(x1) <= s.width && uint32_t(y1) <= s.height;
}

bool Tiled(const CilResource &r)
{
    return r.layout & kResLayoutTiled;
}

bool SplitAlpha(const CilResource &r)
{
    return r.layout & kResLayoutCompressionMask;
}

uint32_t DepthKind(const CilResource &r)
{
    return (r.layout & kResLayoutDepthKindMask) >> kResLayoutDepthKindShift;
}

// One side of the copy: its locked base and how an element is found.
struct Side {
    // Offsets are relative to base, which is either the locked address or, in a volume copy, the
    // start of one slice. The tile origin is taken from slices[0], so a tiled side needs its slice
    // array.
    CilResource *r;
    const CilSubresource *s;
    uint8_t *base = nullptr;
    uint32_t Offset(uint32_t x, uint32_t y) const
    {
        if (Tiled(*r))
            return resTileAddress(y + s->slices[0].tileY, x + s->slices[0].tileX, r->bitsPerElement, s->tilesAcross,
                                  r);
        // Packed elements are stored in pairs that share one group of bytes, so both members of a
        // pair resolve to the group's start: at 16 bits, x = 5 becomes 4 and gives byte 8. The
        // element loop steps by two to match.
        if (r->layout & kResLayoutPacked)
            x &= ~1u;
        // The multiplication comes before the division so that elements smaller than a byte work:
        // at 1 bit, x = 16 gives byte 2. The product is 64-bit so that it cannot wrap before it is
        // divided.
        return y * s->pitch + uint32_t(uint64_t(r->bitsPerElement) * x / 8);
    }
};

// Locks taken by one copy, released together.
struct HeldLocks {
    // One copy must stay within four locks, as Take does not count the room left. The most taken
    // here is three: source, destination and a stencil plane.
    CilUnlockRequest held[4];
    uint32_t count = 0;
    __CilDevice *device;
    // A staging copy's own transfer locks the resources' own memory.
    bool ownMemory;
    HeldLocks(__CilDevice *d, const CilBltArgs &args) : device(d), ownMemory(args.flags2 & kBlt2StagingCopy) {}
    // A lock is recorded after it has succeeded, so a failed Take leaves nothing to release and
    // leaves *base as it was. The caller can return at once and the destructor gives back the
    // locks taken earlier.
    HRESULT Take(CilResource *r, uint32_t index, uint32_t flags, uint8_t **base)
    {
        void *address = nullptr;
        CilLockRequest lock = {r, index, flags, nullptr, &address, nullptr, nullptr};
        const HRESULT status = ownMemory ? resLockOwnMemory(device, &lock) : resLockSubresource(device, &lock);
        if (SUCCEEDED(status)) {
            held[count++] = {r, index, kResUnlockUnmap | kResUnlockThisResource};
            *base = static_cast<uint8_t *>(address);
        }
        return status;
    }
    // Releases in reverse order of taking, on every return path of the function that owns the
    // object. Pointers obtained through Take are therefore valid only while the object lives.
    ~HeldLocks()
    {
        while (count)
            resUnlockSubresource(device, &held[--count]);
    }
};

// The padded size of the last column or row: 3 -> 4, above 4 and not a
// multiple of 8 -> the next multiple of 8; block-compressed sizes counted
// in pixels.
uint32_t PaddedSize(uint32_t size, bool blocks)
{
    // In blocks: 3 blocks are 12 pixels, padded to 16, which is 4 blocks again; 1 block is 4
    // pixels and stays 1. In pixels: 5 becomes 8, while 1, 2 and 4 stay as they are.
    const uint32_t pixels = blocks ? size * 4 : size;
    uint32_t padded = pixels;
    if (pixels == 3)
        padded = 4;
    else if (pixels > 4 && pixels % 8)
        padded = (pixels + 7) & ~7u;
    return blocks ? (padded + 3) / 4 : padded;
}

// Copies the hierarchical-depth buffers and the depth tags of two whole
// depth buffers; the smaller of the two sizes moves.
HRESULT CopyDepthCompanions(__CilDevice *device, const CilBltArgs &args)
{
    // The caller must have checked that both resources have a depthSide, since both are
    // dereferenced here. A missing companion or tag record on either side is no error: that part
    // is skipped and the result is still S_OK.
    CilResource &src = *args.srcResource, &dst = *args.dstResource;
    CilDepthSide *from = src.depthSide, *to = dst.depthSide;
    if (from->hizCompanion && to->hizCompanion && from->hizCompanion->subresources &&
        to->hizCompanion->subresources) {
        // The inner scope ends these locks before the depth tags are locked below.
        HeldLocks locks(device, args);
        uint8_t *a = nullptr, *b = nullptr;
        CilResource *hs = from->hizCompanion, *hd = to->hizCompanion;
        // A companion may have fewer sub-resources than its depth buffer; an index beyond its end
        // falls back to sub-resource 0.
        const uint32_t si = args.srcSubresource < hs->subresourceCount ? args.srcSubresource : 0;
        const uint32_t di = args.dstSubresource < hd->subresourceCount ? args.dstSubresource : 0;
        HRESULT status = locks.Take(hs, si, kResLockThisResource | kResLockReadOnly, &a);
        if (SUCCEEDED(status))
            status = locks.Take(hd, di, kResLockThisResource | kResLockWriteOnly, &b);
        if (FAILED(status))
            return status;
        const uint32_t bytes = hs->subresources[si].slicePitch < hd->subresources[di].slicePitch
                                   ? hs->subresources[si].slicePitch
                                   : hd->subresources[di].slicePitch;
        std::memcpy(b, a, bytes);
    }
    // Tags are copied only if both sub-resources carry the initial-clear state. resCopyCpu has
    // already refused a pair in which just one of them does, so here the bit is set on both or on
    // neither.
    const bool cleared = (src.subresources[args.srcSubresource].stateWord & kSubStateInitialClear) &&
                         (dst.subresources[args.dstSubresource].stateWord & kSubStateInitialClear);
    if (from->tagRecord && to->tagRecord && cleared && from->tagRecord->record.handle && to->tagRecord->record.handle) {
        __SvcAllocation *a = resSvcAllocation(from->tagRecord->record);
        __SvcAllocation *b = resSvcAllocation(to->tagRecord->record);
        __MmLockRequest la = {}, lb = {};
        la.record = a, la.flags = kMmLockEntire | kMmLockReadOnly;
        lb.record = b, lb.flags = kMmLockEntire;
        HRESULT status = mmLock(device->cm, &la);
        if (FAILED(status))
            return status;
        // If the second lock fails, the copy is skipped but control still reaches the unlock of
        // the first allocation, and the failure is returned after that.
        status = mmLock(device->cm, &lb);
        if (SUCCEEDED(status)) {
            const uint32_t na = from->tagRecord->record.size, nb = to->tagRecord->record.size;
            std::memcpy(lb.cpu, la.cpu, na < nb ? na : nb);
            __MmUnlockRequest ub = {1, &b};
            mmUnlock(&ub, device->cm);
        }
        __MmUnlockRequest ua = {1, &a};
        mmUnlock(&ua, device->cm);
        return status;
    }
    return S_OK;
}

// Moves one element by one of three ways. Split-alpha copies go through the masked format helper,
// told for each side whether its alpha is split; the shifted format is rewritten as a 32-bit
// value; the rest is a plain byte copy whose size follows the source's layout.
void CopyOneElement(__CilDevice *device, const Side &dst, uint32_t dstOffset, const Side &src, uint32_t srcOffset,
                    uint32_t bits, bool split)
{
    if (split) {
        fmtCopyElementMasked(device, dst.base, bits, dstOffset, kAllChannels, SplitAlpha(*dst.r), src.base,
                             srcOffset, kAllChannels, SplitAlpha(*src.r));
        return;
    }
    if (src.r->format == kFmtShiftedSource && bits == 32) {
        uint32_t value;
        std::memcpy(&value, src.base + srcOffset, 4);
        // The value moves up one byte: 0x00123456 is stored as 0x12345600. The old top byte is
        // dropped and the low byte becomes zero. The copies through a local variable spare both
        // addresses any alignment demand.
        value <<= 8;
        std::memcpy(dst.base + dstOffset, &value, 4);
        return;
    }
    resCopyElement(dst.base + dstOffset, src.base + srcOffset, src.r, bits);
}

// The last column into the last padded column and the last row into the
// last padded row, inside the destination's slice.
void PadEdges(const Side &dst, const CpuBox &box)
{
    const CilSubresource &s = *dst.s;
    const bool blocks = dst.r->layout & kResLayoutBlockCompressed;
    const uint32_t w = s.width, h = s.height;
    // With a zero size there is no last row or column to repeat, and w - 1 or h - 1 below would
    // wrap.
    if (!w || !h)
        return;
    const uint32_t pw = PaddedSize(w, blocks), ph = PaddedSize(h, blocks);
    const uint32_t bits = dst.r->bitsPerElement;
    const uint32_t bytes = (bits + 7) / 8;
    // The far edges are found in either orientation, because padding is due only when the box
    // reaches the sub-resource's own edge. A copy that ends short of it has not changed the last
    // column or row, so the padding from that side is left alone.
    const uint32_t lastX = (box.right > box.left ? uint32_t(box.right) : uint32_t(box.left));
    const uint32_t lastY = box.Mirrored() ? uint32_t(box.top) : uint32_t(box.bottom);
    // The sum is 64-bit so that an offset near the 32-bit limit cannot wrap and pass the test.
    auto inside = [&](uint32_t offset) { return uint64_t(offset) + bytes <= s.slicePitch; };
    auto copy = [&](uint32_t toX, uint32_t toY, uint32_t fromX, uint32_t fromY) {
        const uint32_t to = dst.Offset(toX, toY), from = dst.Offset(fromX, fromY);
        if (inside(to) && inside(from) && to != from)
            resCopyElement(dst.base + to, dst.base + from, dst.r, bits);
    };
    // Only the last padded column is written: a width of 5 pads to 8, and column 7 receives column
    // 4 while 5 and 6 stay untouched. Rows past the height repeat the last real row, which also
    // fills the corner. On a linear side the padded width must fit the pitch, or the write would
    // land in the next row.
    if (lastX == w && pw > w && (Tiled(*dst.r) || uint64_t(pw) * bits / 8 <= s.pitch))
        for (uint32_t y = 0; y < ph; y++)
            copy(pw - 1, y, w - 1, y < h ? y : h - 1);
    // Rows come after columns because the linear case copies a whole pitch of the last row, and so
    // carries along the padded column just written there.
    if (lastY == h && ph > h) {
        if (!Tiled(*dst.r)) {
            if (uint64_t(ph) * s.pitch <= s.slicePitch)
                std::memcpy(dst.base + (ph - 1) * s.pitch, dst.base + (h - 1) * s.pitch, s.pitch);
        } else {
            // A tiled row is not contiguous, so it is built element by element; columns past the
            // width repeat the last real one.
            for (uint32_t x = 0; x < pw; x++)
                copy(x, ph - 1, x < w ? x : w - 1, h - 1);
        }
    }
}

// The bytes of one element when the element loop may copy runs of them
// whole: one size on both sides, no pair or block packing; else 0.
uint32_t RunElementBytes(const CilResource &src, const CilResource &dst, uint32_t bits)
{
    // Zero sends the copy to the element loop. Sides of different element sizes end up there, as
    // do sizes such as 1, 4, 24 or 96 bits.
    if (src.bitsPerElement != dst.bitsPerElement ||
        ((src.layout | dst.layout) & (kResLayoutPacked | kResLayoutBlockCompressed | kResLayout96Bit)))
        return 0;
    switch (bits) {
    case 8:
    case 16:
    case 32:
    case 64:
    case 128:
        return bits / 8;
    default:
        return 0;
    }
}

// How many elements from x lie next to each other on this side: the rest
// of the row on an untiled side; on a tiled one the rest of the aligned
// group of 2^k elements whose addresses follow each other, k found by
// probing the interleave at the tile's origin (x bits map to address bits
// one by one, so every aligned group is laid out as the first).
uint32_t RunLog2(const CilResource &r, const CilSubresource &s, uint32_t bytes)
{
    // 32 stands for a row without breaks. It is no usable shift count for a 32-bit value, so
    // RunLeft and CopyRowsInRuns test for it before they shift.
    if (!Tiled(r))
        return 32;
    CilTileLog2 t;
    // Without tile dimensions the answer is a run of one element.
    if (!resTileLog2(r.bitsPerElement, &r, &t))
        return 0;
    uint32_t k = 0;
    // Each pass tests the upper half of a group twice as large, and k grows only if that whole
    // half follows on. With 4-byte elements at addresses 0, 4, 16, 20, the pass for k = 0 accepts
    // element 1, the pass for k = 1 finds 16 where 8 is needed, and the result is 1: runs of two.
    for (bool follows = true; follows && k < t.width; k += follows) {
        for (uint32_t e = 1u << k; follows && e < (2u << k); e++)
            follows = resTileAddress(0, e, r.bitsPerElement, s.tilesAcross, &r) == e * bytes;
    }
    return k;
}

uint32_t RunLeft(uint32_t runLog2, uint32_t x, uint32_t tileX)
{
    if (runLog2 >= 32)
        return UINT32_MAX;
    const uint32_t group = 1u << runLog2;
    // Groups are aligned to the tile grid, not to the sub-resource, hence the added tileX. With
    // groups of 4 and x + tileX = 5, three elements are left; on a group's first element the whole
    // group is. The result is at least 1, so the copy loop advances.
    return group - ((x + tileX) & (group - 1));
}

// A side's element addresses split into a row part and a column part, so
// a row's part is found once and each run's by one look-up.
struct RunAddressing {
    // True only when the resource is tiled and its index could be built. If the index fails, Row
    // and Column fall back to pitch arithmetic, which does not fit a tiled resource, so
    // CopyRowsInRuns compares this flag with Tiled() before it uses either.
    bool tiled = false;
    CilTileIndex tile{};
    uint32_t pitch = 0, bytes = 0, tileX = 0, tileY = 0;
    RunAddressing(const Side &side, uint32_t elementBytes)
        : pitch(side.s->pitch), bytes(elementBytes), tileX(side.s->slices[0].tileX), tileY(side.s->slices[0].tileY)
    {
        tiled = Tiled(*side.r) &&
                resTileIndex(side.r->bitsPerElement, side.s->tilesAcross, side.r, &tile);
    }
    uint32_t Row(uint32_t y) const { return tiled ? tile.RowPart(y + tileY) : y * pitch; }
    uint32_t Column(uint32_t x) const { return tiled ? tile.ColumnPart(x + tileX) : x * bytes; }
};

// Moves one run; the common short runs by fixed-size copies. The two sides
// may be one resource, so a long run is a memmove.
inline void MoveRun(uint8_t *to, const uint8_t *from, size_t size)
{
    // The whole run is read into the buffer before any of it is written, so the fixed-size cases
    // tolerate overlap just as the memmove does.
    uint8_t buffer[16];
    if (size == 8) {
        std::memcpy(buffer, from, 8);
        std::memcpy(to, buffer, 8);
    } else if (size == 16) {
        std::memcpy(buffer, from, 16);
        std::memcpy(to, buffer, 16);
    } else {
        std::memmove(to, from, size);
    }
}

// One row's runs of RunBytes each, 'run' elements apart, between the tiled
// side and the linear one (distinct resources: one is tiled, the other not).
template <uint32_t RunBytes, bool FromTiled>
void CopyWholeRuns(uint8_t *toRow, const RunAddressing &toAt, uint32_t toLeft, const uint8_t *fromRow,
                   const RunAddressing &fromAt, uint32_t fromLeft, uint32_t w, uint32_t run)
{
    // The caller must ensure that the tiled start and w are multiples of run, and that run
    // elements make exactly RunBytes. Then no run crosses a group boundary, and looking up its
    // first element is enough.
    const RunAddressing &tiled = FromTiled ? fromAt : toAt;
    const CilTileIndex &t = tiled.tile;
    const uint32_t tiledLeft = (FromTiled ? fromLeft : toLeft) + tiled.tileX;
    // The casts let one pair of pointers serve both directions; FromTiled decides which is
    // written, and the source side is only read.
    uint8_t *linear = FromTiled ? toRow + size_t(toLeft) * toAt.bytes : const_cast<uint8_t *>(fromRow) + size_t(fromLeft) * fromAt.bytes;
    uint8_t *tiledRow = FromTiled ? const_cast<uint8_t *>(fromRow) : toRow;
    for (uint32_t i = 0; i < w; i += run, linear += RunBytes) {
        const uint32_t x = tiledLeft + i;
        // The low bits of x select a place inside the tile through the table, and the remaining
        // bits count whole tiles to skip. The row's part is already in tiledRow.
        uint8_t *at = tiledRow + t.xBits[x & t.xMask] + (x >> t.widthLog2) * CilTileIndex::kTileSize;
        if constexpr (FromTiled)
            std::memcpy(linear, at, RunBytes);
        else
            std::memcpy(at, linear, RunBytes);
    }
}

// The box pair's rows, each run of elements that lie next to each other on
// both sides (a tile's row of them) in one move.
void CopyRowsInRuns(const Side &to, const CpuBox &db, const Side &from, const CpuBox &sb, uint32_t bytes)
{
    const uint32_t fromRun = RunLog2(*from.r, *from.s, bytes), toRun = RunLog2(*to.r, *to.s, bytes);
    const uint32_t fromX = from.s->slices[0].tileX, toX = to.s->slices[0].tileX;
    const RunAddressing fromAt(from, bytes), toAt(to, bytes);
    if ((Tiled(*from.r) && !fromAt.tiled) || (Tiled(*to.r) && !toAt.tiled))
        return; // an element size without a tile: nothing addresses it
    const uint32_t w = sb.Width(), h = sb.Height();
    // One side tiled, the other linear, the box on whole runs of the tiled
    // side: every move is one run of 8 or 16 bytes.
    const bool fromTiled = fromAt.tiled, oneTiled = fromAt.tiled != toAt.tiled;
    const uint32_t tiledLog2 = fromTiled ? fromRun : toRun;
    // When neither side is tiled the log is 32, and run becomes 0 instead of the result of an
    // invalid shift; the test below then rejects the fast path.
    const uint32_t run = tiledLog2 < 32 ? 1u << tiledLog2 : 0;
    const uint32_t tiledLeft = fromTiled ? uint32_t(sb.left) + fromX : uint32_t(db.left) + toX;
    const uint32_t runBytes = run * bytes;
    // With 4-byte elements in runs of four, a move is 16 bytes: a tiled start of 8 and a width of
    // 12 qualify, while a width of 10 leaves half a run and takes the general loop.
    if (oneTiled && run && !(tiledLeft % run) && !(w % run) && (runBytes == 8 || runBytes == 16)) {
        for (uint32_t j = 0; j < h; j++) {
            uint8_t *toRow = to.base + toAt.Row(db.Row(j));
            const uint8_t *fromRow = from.base + fromAt.Row(sb.Row(j));
            const uint32_t dl = uint32_t(db.left), sl = uint32_t(sb.left);
            if (runBytes == 8 && fromTiled)
                CopyWholeRuns<8, true>(toRow, toAt, dl, fromRow, fromAt, sl, w, run);
            else if (runBytes == 8)
                CopyWholeRuns<8, false>(toRow, toAt, dl, fromRow, fromAt, sl, w, run);
            else if (fromTiled)
                CopyWholeRuns<16, true>(toRow, toAt, dl, fromRow, fromAt, sl, w, run);
            else
                CopyWholeRuns<16, false>(toRow, toAt, dl, fromRow, fromAt, sl, w, run);
        }
        return;
    }
    for (uint32_t j = 0; j < h; j++) {
        uint8_t *toRow = to.base + toAt.Row(db.Row(j));
        const uint8_t *fromRow = from.base + fromAt.Row(sb.Row(j));
        for (uint32_t i = 0; i < w;) {
            const uint32_t sx = uint32_t(sb.left) + i, dx = uint32_t(db.left) + i;
            // A move ends at the first break on either side. With groups of 4 from source x = 1
            // and groups of 2 from destination x = 0, the first move is min(3, 2) = 2 elements,
            // and the next, from 3 and 2, is min(1, 2) = 1.
            uint32_t n = w - i;
            n = std::min(n, RunLeft(fromRun, sx, fromX));
            n = std::min(n, RunLeft(toRun, dx, toX));
            MoveRun(toRow + toAt.Column(dx), fromRow + fromAt.Column(sx), size_t(n) * bytes);
            i += n;
        }
    }
}

} // namespace

// Copies one addressable unit, which can hold more than one element: a byte of eight 1-bit
// elements, a packed pair of 4 bytes, or a compressed block of 8 or 16 bytes. A null resource gets
// the plain sizes, and an unlisted size copies nothing. The two ranges must not overlap.
void resCopyElement(uint8_t *destination, const uint8_t *source, const CilResource *resource,
                    uint32_t bitsPerElement)
{
    uint32_t bytes = 0;
    switch (bitsPerElement) {
    case 1:
        bytes = 1;
        break;
    case 4:
    case 64:
        bytes = 8;
        break;
    case 8:
        bytes = resource && (resource->layout & kResLayoutBlockCompressed) ? 16 : 1;
        break;
    case 16:
        bytes = resource && (resource->layout & kResLayoutPacked) ? 4 : 2;
        break;
    case 24:
    case 32:
        bytes = 4;
        break;
    case 96:
        bytes = 12;
        break;
    case 128:
        bytes = 16;
        break;
    default:
        return;
    }
    std::memcpy(destination, source, bytes);
}

// Checks everything first, then copies companions and stencil planes under locks of their own,
// then locks the pair and picks the cheapest copy the layouts allow: whole slice, rows, runs, or
// single elements. Padding comes last, as it repeats elements the copy has just written.
HRESULT resCopyCpu(__CilDevice *device, const CilBltArgs *args)
{
    if (!resBltArgsValid(device, args))
        return E_INVALIDARG;
    CilResource &src = *args->srcResource, &dst = *args->dstResource;
    const CilSubresource &ss = src.subresources[args->srcSubresource];
    const CilSubresource &ds = dst.subresources[args->dstSubresource];
    if (!BoxInside(args->srcBox, ss) || !BoxInside(args->dstBox, ds))
        return E_INVALIDARG;
    const CpuBox sb = {args->srcBox[0], args->srcBox[1], args->srcBox[2], args->srcBox[3]};
    const CpuBox db = {args->dstBox[0], args->dstBox[1], args->dstBox[2], args->dstBox[3]};

    const bool formatsFit = src.format == dst.format || dst.format == fmtCopyFormat(src.format) ||
                            (args->flags & kBltFormatsMayDiffer);
    // BoxInside accepts boxes reversed in x, so they are refused here. Heights are compared
    // without direction, so a mirrored box may be paired with an upright one, which flips the
    // image.
    if (!formatsFit || sb.right < sb.left || db.right < db.left || sb.Width() != db.Width() ||
        sb.Height() != db.Height() || ((ss.stateWord ^ ds.stateWord) & kSubStateInitialClear))
        return E_FAIL;
    // The destination box need not be tested for position: it has the same size, lies inside, and
    // the sub-resources are equally large, so it covers everything too. It may still be mirrored,
    // which the slice copy below checks for itself.
    const bool whole = !sb.Mirrored() && sb.left == 0 && sb.top == 0 && sb.Width() == ss.width &&
                       sb.Height() == ss.height && ds.width == ss.width && ds.height == ss.height;

    // A separate stencil plane on one side is interleaved into the other's
    // elements: at byte 3 for depth kind 5, else at byte 4 of elements
    // wide enough to hold it.
    const bool depths = (src.usage & kResUsageDepth) && (dst.usage & kResUsageDepth);
    CilResource *srcPlane = (src.usage & kResUsageDepth) && src.depthSide ? src.depthSide->stencilCompanion : nullptr;
    CilResource *dstPlane = (dst.usage & kResUsageDepth) && dst.depthSide ? dst.depthSide->stencilCompanion : nullptr;
    // A plane is merged or split only when one side is tiled and the other linear; the linear side
    // holds the interleaved elements. At most one of readPlane and writePlane is set.
    CilResource *readPlane = srcPlane && Tiled(src) && !Tiled(dst) ? srcPlane : nullptr;
    CilResource *writePlane = !readPlane && dstPlane && !Tiled(src) && Tiled(dst) ? dstPlane : nullptr;
    // The smaller element size decides how much is moved, so neither side is overrun when the
    // formats differ in size.
    const uint32_t elementBits =
        ((src.layout | dst.layout) & kResLayout96Bit)
            ? 96
            : (src.bitsPerElement < dst.bitsPerElement ? src.bitsPerElement : dst.bitsPerElement);
    const CilResource &interleaved = readPlane ? dst : src;
    const uint32_t stencilByte = DepthKind(interleaved) == kDepthKindStencilAt3 ? 3 : 4;
    // Byte 4 is the fifth byte of an element, so the element needs at least 40 bits.
    if ((readPlane || writePlane) && stencilByte == 4 && interleaved.bitsPerElement < 40)
        return E_FAIL;
    for (CilResource *plane : std::array<CilResource *, 2>{readPlane, writePlane})
        if (plane && (!plane->subresources || args->srcSubresource >= plane->subresourceCount ||
                      args->dstSubresource >= plane->subresourceCount))
            return E_FAIL;

    if (depths && whole && src.depthSide && dst.depthSide) {
        const HRESULT status = CopyDepthCompanions(device, *args);
        if (FAILED(status))
            return status;
    }
    // Both sides keep their stencil apart and no interleaving is due, so the planes are copied to
    // each other by a nested call with the same boxes and flags. It finishes before the locks
    // below are taken.
    if (srcPlane && dstPlane && !readPlane && !writePlane) {
        CilBltArgs planes = *args;
        planes.srcResource = srcPlane;
        planes.dstResource = dstPlane;
        const HRESULT status = resCopyCpu(device, &planes);
        if (FAILED(status))
            return status;
    }

    HeldLocks locks(device, *args);
    Side from{&src, &ss}, to{&dst, &ds};
    HRESULT status = locks.Take(&src, args->srcSubresource, kResLockThisResource | kResLockReadOnly, &from.base);
    if (SUCCEEDED(status))
        status = locks.Take(&dst, args->dstSubresource,
                            kResLockThisResource | ((args->flags & kBltDiscardDestination) ? uint32_t(kResLockDiscard) : 0u),
                            &to.base);
    Side plane{nullptr, nullptr};
    if (SUCCEEDED(status) && (readPlane || writePlane)) {
        plane.r = readPlane ? readPlane : writePlane;
        const uint32_t index = readPlane ? args->srcSubresource : args->dstSubresource;
        plane.s = &plane.r->subresources[index];
        status = locks.Take(plane.r, index, kResLockThisResource | (readPlane ? kResLockReadOnly : kResLockWriteOnly),
                            &plane.base);
    }
    if (FAILED(status))
        return status;

    const bool split = SplitAlpha(src) || SplitAlpha(dst);
    const bool stencil = plane.r != nullptr;
    const bool sameLayout = ss.slicePitch == ds.slicePitch && ss.pitch == ds.pitch &&
                            src.bitsPerElement == dst.bitsPerElement;
    // Bit 0 of clearFlags on either side rules out the raw slice copy for a tiled pair; such a
    // pair is copied by runs or elements.
    const bool tiledPair = Tiled(src) && Tiled(dst) && !(ss.slices[0].clearFlags & 1) && !(ds.slices[0].clearFlags & 1);
    const bool untiledPair = !Tiled(src) && !Tiled(dst);
    const uint32_t w = sb.Width(), h = sb.Height();
    // One copy of slicePitch bytes carries the contents in their stored order, so it needs an
    // unmirrored destination and nothing to convert or merge on the way.
    if (whole && sameLayout && (untiledPair || tiledPair) && !db.Mirrored() && !split && !stencil &&
        src.format != kFmtShiftedSource) {
        std::memcpy(to.base, from.base, ss.slicePitch);
    } else if (untiledPair && src.bitsPerElement == dst.bitsPerElement && !split && !stencil &&
               !((src.layout | dst.layout) & kResLayoutPacked) && src.format != kFmtShiftedSource) {
        // Rounded up to whole bytes: ten 1-bit elements take 2 bytes.
        const uint32_t rowBytes = uint32_t((uint64_t(w) * dst.bitsPerElement + 7) / 8);
        const uint32_t srcX = uint32_t((uint64_t(src.bitsPerElement) * uint32_t(sb.left) + 7) / 8);
        const uint32_t dstX = uint32_t((uint64_t(dst.bitsPerElement) * uint32_t(db.left) + 7) / 8);
        // Row() applies each box's direction, so a flip needs no special case. Row offsets are
        // computed in 64 bits.
        for (uint32_t j = 0; j < h; j++)
            std::memcpy(to.base + dstX + uint64_t(db.Row(j)) * ds.pitch, from.base + srcX + uint64_t(sb.Row(j)) * ss.pitch,
                        rowBytes);
    } else if (const uint32_t bytes = !split && !stencil && src.format != kFmtShiftedSource
                                          ? RunElementBytes(src, dst, elementBits)
                                          : 0) {
        CopyRowsInRuns(to, db, from, sb, bytes);
    } else {
        // The step matches what one copy moves: a packed pair counts as 2 elements and a byte of
        // 1-bit elements as 8. A packed width of 6 therefore takes three copies, at 0, 2 and 4.
        const uint32_t step = ((src.layout | dst.layout) & kResLayoutPacked) ? 2 : elementBits == 1 ? 8 : 1;
        for (uint32_t j = 0; j < h; j++) {
            const uint32_t sy = sb.Row(j), dy = db.Row(j);
            for (uint32_t i = 0; i < w; i += step) {
                const uint32_t so = from.Offset(uint32_t(sb.left) + i, sy);
                const uint32_t dof = to.Offset(uint32_t(db.left) + i, dy);
                CopyOneElement(device, to, dof, from, so, elementBits, split);
                // The stencil byte must be written after the element: with the stencil at byte 3,
                // the 4-byte element copy has just covered that byte, and the reverse order would
                // lose the value from the plane.
                if (readPlane)
                    to.base[dof + stencilByte] = plane.base[plane.Offset(uint32_t(sb.left) + i, sy)];
                else if (writePlane)
                    plane.base[plane.Offset(uint32_t(db.left) + i, dy)] = from.base[so + stencilByte];
            }
        }
    }
    if (ds.stateWord & kSubStateEdgePadding)
        PadEdges(to, db);
    return S_OK;
}

// Copies a box of slices, where box entries 4 and 5 are the first slice and the one past the last.
// Mirrored boxes are refused here, unlike in resCopyCpu. After one pair of locks, each slice is
// handled as a flat image with its own base address.
HRESULT resCopyVolumeCpu(__CilDevice *device, const CilBltArgs *args)
{
    if (!resBltArgsValid(device, args))
        return E_INVALIDARG;
    CilResource &src = *args->srcResource, &dst = *args->dstResource;
    const CilSubresource &ss = src.subresources[args->srcSubresource];
    const CilSubresource &ds = dst.subresources[args->dstSubresource];
    const int32_t *sbox = args->srcBox, *dbox = args->dstBox;
    // A stored depth of 0 counts as one slice.
    const uint32_t sd = ss.depth ? ss.depth : 1, dd = ds.depth ? ds.depth : 1;
    if (!BoxInside(sbox, ss) || !BoxInside(dbox, ds) || sbox[4] < 0 || sbox[5] < sbox[4] ||
        uint32_t(sbox[5]) > sd || dbox[4] < 0 || dbox[5] < dbox[4] || uint32_t(dbox[5]) > dd ||
        sbox[2] < sbox[0] || sbox[3] < sbox[1] || dbox[2] < dbox[0] || dbox[3] < dbox[1])
        return E_INVALIDARG;
    const uint32_t w = uint32_t(sbox[2] - sbox[0]), h = uint32_t(sbox[3] - sbox[1]);
    const uint32_t slices = uint32_t(sbox[5] - sbox[4]);
    // Width and height must match, but the destination may span more slices than the source: with
    // 2 source slices and a range of 4, the first two are written and the others are left as they
    // are.
    if (w != uint32_t(dbox[2] - dbox[0]) || h != uint32_t(dbox[3] - dbox[1]) || slices > uint32_t(dbox[5] - dbox[4]))
        return E_INVALIDARG;

    HeldLocks locks(device, *args);
    Side from{&src, &ss}, to{&dst, &ds};
    HRESULT status = locks.Take(&src, args->srcSubresource, kResLockThisResource | kResLockReadOnly, &from.base);
    if (SUCCEEDED(status))
        status = locks.Take(&dst, args->dstSubresource, kResLockThisResource | kResLockWriteOnly, &to.base);
    if (FAILED(status))
        return status;
    const bool untiled = !Tiled(src) && !Tiled(dst) && src.bitsPerElement == dst.bitsPerElement &&
                         !((src.layout | dst.layout) & kResLayoutPacked);
    const uint32_t bits = src.bitsPerElement < dst.bitsPerElement ? src.bitsPerElement : dst.bitsPerElement;
    // Whole slices of one layout move slice by slice, and a whole volume at
    // once.
    const bool wholeSlices = untiled && sbox[0] == 0 && sbox[1] == 0 && w == ss.width && h == ss.height &&
                             ds.width == ss.width && ds.height == ss.height && dbox[0] == 0 && dbox[1] == 0 &&
                             ss.pitch == ds.pitch && ss.slicePitch == ds.slicePitch;
    // Slices can move as one block only if the copy starts at slice 0 on both sides and takes in
    // the full, equal depth of both.
    const bool wholeVolume = wholeSlices && sbox[4] == 0 && dbox[4] == 0 && slices == sd && sd == dd;
    if (wholeVolume)
        std::memcpy(to.base, from.base, uint64_t(ss.slicePitch) * sd);
    // The loop also runs after a whole-volume copy, because edge padding is still done slice by
    // slice.
    for (uint32_t k = 0; k < slices; k++) {
        uint8_t *srcSlice = from.base + uint64_t(ss.slicePitch) * (uint32_t(sbox[4]) + k);
        uint8_t *dstSlice = to.base + uint64_t(ds.slicePitch) * (uint32_t(dbox[4]) + k);
        // With the base moved to the slice, offsets and the slicePitch limit in PadEdges apply to
        // this slice alone, so padding cannot reach into the next one.
        Side a{&src, &ss, srcSlice}, b{&dst, &ds, dstSlice};
        if (wholeSlices) {
            if (!wholeVolume)
                std::memcpy(dstSlice, srcSlice, ss.slicePitch);
            if (ds.stateWord & kSubStateEdgePadding)
                PadEdges(b, {dbox[0], dbox[1], dbox[2], dbox[3]});
            continue;
        }
        for (uint32_t y = 0; y < h; y++) {
            if (untiled) {
                const uint32_t rowBytes = uint32_t((uint64_t(w) * bits + 7) / 8);
                // Both offsets are taken at the row's first element; the rest follows contiguously
                // because neither side is tiled or packed here.
                std::memcpy(b.base + b.Offset(uint32_t(dbox[0]), uint32_t(dbox[1]) + y),
                            a.base + a.Offset(uint32_t(sbox[0]), uint32_t(sbox[1]) + y), rowBytes);
                continue;
            }
            for (uint32_t x = 0; x < w; x++)
                CopyOneElement(device, b, b.Offset(uint32_t(dbox[0]) + x, uint32_t(dbox[1]) + y), a,
                               a.Offset(uint32_t(sbox[0]) + x, uint32_t(sbox[1]) + y), bits, false);
        }
        if (ds.stateWord & kSubStateEdgePadding)
            PadEdges(b, {dbox[0], dbox[1], dbox[2], dbox[3]});
    }
    // The bindings are refreshed once all slices and their padding are written. The locks are
    // still held at this point and are released when the function returns.
    resRefreshBindings(device, &dst, nullptr, 1);
    return S_OK;
}
