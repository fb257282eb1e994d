// The tiled upload from system memory: the CPU reorders a linear source
// into the destination's tiled byte order and the command stream carries
// the bytes as inline-data packets that the GPU stores at the destination.
// Whole sub-resources go a band of tile rows at a time, 4096 bytes a
// packet; other boxes in upload units (a power-of-two block of elements
// whose tiled bytes are one run of at most 4096). The in-tile converters
// give, for a byte offset inside a unit or tile, where its bytes lie in the
// linear source.
#include <cstring>

#include "copy/copy_private.h"
#include "mm/mm.h"

#include "pass/pass.h"
#include "resource/format.h"
#include "resource/tile.h"
#include "surface/surface.h"
#include "upload/upload.h"

namespace
{

constexpr uint32_t kInlineHeader = 0x41440001;
constexpr uint32_t kInlineKind = 90;
// A unit is capped at the payload of one packet, so resUploadTiledUnits can send each unit as a
// single packet.
constexpr uint32_t kUnitLimit = 4096;
constexpr uint32_t kPacketBytes = 4096, kPacketsPerTile = kTileBytes / kPacketBytes;
// One tile's worth of packets: each takes 4096 / 4 = 1024 data dwords plus a header and an
// address, 1026 in all. Packet writes exactly that many, so the two must change together.
constexpr uint32_t kTileRequestDwords = kPacketsPerTile * (kPacketBytes / 4 + 2);
constexpr uint32_t kGpuCopyKind = 0x16 | kCilUploadSync;
constexpr uint32_t kFenceDwords = 8;
constexpr uint32_t kXrgbPacking = 0x3000000;

// Where bits 0-13 of an in-tile offset go: bit 7 set for a row bit, the
// target bit in bits 0-6; the element's own low bytes pass through.
struct ConverterBits {
    uint8_t to[14];
};
constexpr uint8_t R(uint8_t bit)
{
    return 0x80 | bit;
}
// Entry i names the target of offset bit i. In kBits32, eight entries are byte-column bits and six
// are row bits, so a tile spans 256 bytes (64 elements) by 64 rows. Each target bit appears once
// per table, which lets Converter combine the parts with a plain OR.
constexpr ConverterBits kBits8 = {{0, 1, 2, R(0), R(1), R(2), 3, R(3), 4, R(4), 5, R(5), 6, R(6)}};
constexpr ConverterBits kBits16 = {{0, 1, 2, 3, R(0), R(1), R(2), 4, 5, R(3), 6, R(4), 7, R(5)}};
constexpr ConverterBits kBits32 = {{0, 1, 2, 3, R(0), R(1), 4, R(2), 5, R(3), 6, R(4), 7, R(5)}};
constexpr ConverterBits kBits64 = {{0, 1, 2, 3, 4, R(0), R(1), 5, 6, R(2), 7, R(3), 8, R(4)}};
// Bit 4 selects the row here, so only 16 bytes (two elements) run on before the row changes;
// kBits64 keeps 32 bytes together.
constexpr ConverterBits kBits64Alt = {{0, 1, 2, 3, R(0), 4, R(1), 5, 6, R(2), 7, R(3), 8, R(4)}};
constexpr ConverterBits kBits128 = {{0, 1, 2, 3, 4, R(0), 5, R(1), 6, R(2), 7, R(3), 8, R(4)}};

// The row and byte column of each half (bits 0-6, 7-13) of an offset.
struct Converter {
    uint8_t lowRow[128], highRow[128];
    // Columns are in bytes and reach bit 8 in the 64- and 128-bit layouts (up to 511), so they
    // need 16 bits; rows never go above bit 6.
    uint16_t lowColumn[128], highColumn[128];
    // Splitting the 14-bit offset into two 7-bit halves needs four tables of 128 entries instead
    // of one entry per offset. The tables must start at zero because the loop only ORs bits in.
    constexpr explicit Converter(const ConverterBits &b) : lowRow(), highRow(), lowColumn(), highColumn()
    {
        for (uint32_t v = 0; v < 128; v++)
            for (uint32_t i = 0; i < 7; i++) {
                if (!(v >> i & 1))
                    continue;
                const uint8_t lo = b.to[i], hi = b.to[i + 7];
                if (lo & 0x80)
                    lowRow[v] |= uint8_t(1u << (lo & 0x7F));
                else
                    lowColumn[v] |= uint16_t(1u << lo);
                if (hi & 0x80)
                    highRow[v] |= uint8_t(1u << (hi & 0x7F));
                else
                    highColumn[v] |= uint16_t(1u << hi);
            }
    }
    // Returns the byte distance from the linear origin of the tile or unit. Bits above 13 are
    // dropped, so f must be an in-tile offset. For 32-bit elements, f = 0x90 splits into lo = 0x10
    // (row 1) and hi = 1 (row 4), giving 5 * pitch and column 0.
    uint32_t At(uint32_t f, uint32_t pitch) const
    {
        const uint32_t lo = f & 0x7F, hi = (f >> 7) & 0x7F;
        return uint32_t(lowRow[lo] | highRow[hi]) * pitch + (lowColumn[lo] | highColumn[hi]);
    }
};
constexpr Converter k8(kBits8), k16(kBits16), k32(kBits32), k64(kBits64), k64Alt(kBits64Alt), k128(kBits128);

// The converter of an element size on a destination (block-compressed
// destinations take the second 64-bit layout), or null.
const Converter *ConverterOf(uint32_t bits, const CilResource &dst)
{
    switch (bits) {
    case 8:
        return &k8;
    case 16:
        return &k16;
    case 32:
        return &k32;
    case 64:
        return (dst.layout & kResLayoutBlockCompressed) ? &k64Alt : &k64;
    case 128:
        return &k128;
    default:
        return nullptr;
    }
}

bool PowerOfTwo(uint32_t v)
{
    // Zero has to fail here, because resCanCopyTiled goes on to divide by the values it tests.
    return v && !(v & (v - 1));
}

// One engine's fence, advanced, in its own reservation; without room the
// fence stays where it is and the upload fails.
HRESULT AdvanceFence(__CilDevice *device, uint32_t engine)
{
    uint32_t *at = resReserveWords(device, kFenceDwords);
    if (!at)
        return E_FAIL;
    uint32_t *start = at;
    device->fences.fenceValues[engine]++;
    if (cilDeviceChipCode(device) == kCilChip14)
        engEmitFenceC14(device, engine, &at);
    else
        engEmitFence(device, engine, &at);
    // The reservation is an upper size for either fence form; only the words actually written are
    // committed.
    cmCommit(device->cm, 0, uint32_t(at - start));
    return S_OK;
}

// What the upload's steps share: the destination's record and slice, the
// source's first byte and pitch, the element size and its converter.
struct Upload {
    CilAllocRecord *record;
    uint32_t sliceOffset, tilesAcross;
    const uint8_t *source;
    uint32_t pitch;
    uint32_t bits;
    const Converter *convert;
    uint32_t tileX, tileY;
};

// Fills the shared state from the blit arguments. On false some fields are set and others are not,
// so callers must drop the struct; on true the record, its handle, the converter and the source
// address are all non-null.
bool UploadOf(const CilBltArgs &a, Upload *u)
{
    CilResource &src = *a.srcResource, &dst = *a.dstResource;
    const CilSubresource &ss = src.subresources[a.srcSubresource], &ds = dst.subresources[a.dstSubresource];
    const CilSliceEntry *from = ss.slices, *to = ds.slices;
    u->record = resSubresourceRecord(dst, a.dstSubresource);
    u->bits = src.bitsPerElement < dst.bitsPerElement ? src.bitsPerElement : dst.bitsPerElement;
    u->convert = ConverterOf(u->bits, dst);
    if (!from || !from->cpuAddress || !to || !u->record || !u->record->handle || !u->convert)
        return false;
    u->sliceOffset = to->offset;
    u->tilesAcross = ds.tilesAcross;
    u->tileX = to->tileX, u->tileY = to->tileY;
    u->pitch = ss.pitch;
    // The first byte of the source box: whole rows by pitch, then elements by size. Widening to 64
    // bits keeps large products from wrapping.
    u->source = from->cpuAddress + uint64_t(uint32_t(a.srcBox[1])) * ss.pitch +
                uint64_t(uint32_t(a.srcBox[0])) * u->bits / 8;
    return true;
}

// One inline packet of 'bytes' at 'offset' in the destination, its bytes
// from 'origin' through the converter at in-tile offsets from 'first'.
void Packet(__CilDevice *device, uint32_t **at, const Upload &u, uint32_t offset, const uint8_t *origin,
            uint32_t first, uint32_t bytes, HRESULT *status)
{
    uint32_t *w = *at;
    *w++ = kInlineHeader + 2 * (bytes / 8 - 1);
    // The list entry is tied to w, which now points at the address dword, so it has to be added
    // before that dword is stepped over. A failure is only recorded: the packet is still written
    // in full, and the caller hands the status to resCommitWords. A later success does not erase
    // it.
    const HRESULT s = AddAllocationListEntry(kInlineKind, device->cm, w, resSvcAllocation(*u.record), 0, 1, offset, 0);
    if (FAILED(s))
        *status = s;
    *w++ = u.record->gpuAddress + offset;
    auto *out = reinterpret_cast<uint8_t *>(w);
    // Every layout passes at least the low 3 offset bits straight through, so 8 bytes are
    // contiguous in the linear source. The 8-bit layout allows no more than that; the 128-bit one
    // allows a whole 16-byte element.
    const uint32_t step = u.bits == 128 ? 16 : 8;
    for (uint32_t f = 0; f < bytes; f += step)
        std::memcpy(out + f, origin + u.convert->At(first + f, u.pitch), step);
    *at = w + bytes / 4;
}

} // namespace

// This and the five functions below expose the converters: offset is a byte offset inside one
// tile, pitch the linear surface's row size in bytes.
uint32_t resTileToLinear8(uint32_t offset, uint32_t pitch)
{
    return k8.At(offset, pitch);
}
uint32_t resTileToLinear16(uint32_t offset, uint32_t pitch)
{
    return k16.At(offset, pitch);
}
uint32_t resTileToLinear32(uint32_t offset, uint32_t pitch)
{
    return k32.At(offset, pitch);
}
uint32_t resTileToLinear64(uint32_t offset, uint32_t pitch)
{
    return k64.At(offset, pitch);
}
uint32_t resTileToLinear64Alt(uint32_t offset, uint32_t pitch)
{
    return k64Alt.At(offset, pitch);
}
uint32_t resTileToLinear128(uint32_t offset, uint32_t pitch)
{
    return k128.At(offset, pitch);
}

bool resCanCopyTiled(const CilBltArgs *args, const __CilDevice *device)
{
    const CilBltArgs &a = *args;
    const CilResource &src = *a.srcResource, &dst = *a.dstResource;
    const CilSubresource &ss = src.subresources[a.srcSubresource], &ds = dst.subresources[a.dstSubresource];
    const int32_t *sb = a.srcBox, *db = a.dstBox;
    const uint32_t w = uint32_t(db[2] - db[0]), h = uint32_t(db[3] - db[1]);
    const uint32_t bits = src.bitsPerElement < dst.bitsPerElement ? src.bitsPerElement : dst.bitsPerElement;
    const bool formats = src.format == dst.format || dst.format == fmtCopyFormat(src.format) ||
                         (a.flags & kBltFormatsMayDiffer);
    // The order of the tests matters: PowerOfTwo rejects a zero width or height before the
    // remainders divide by them, and slices is tested before its first entry is read. The source
    // box must be its whole sub-resource, and the destination box must sit at a multiple of its
    // own size: 64 x 64 at (128, 64) passes, at (32, 0) it fails.
    return formats && sb[2] - sb[0] == db[2] - db[0] && sb[3] - sb[1] == db[3] - db[1] &&
           !((ss.stateWord ^ ds.stateWord) & kSubStateInitialClear) && src.placement == kCilPlaceSystem &&
           dst.placement != kCilPlaceSystem && !device->options.QxGDW_UseCPUBlt &&
           !((src.usage | dst.usage) & kResUsageDepth) && !((src.layout | dst.layout) & kXrgbPacking) &&
           !(src.layout & (kResLayoutTiled | kResLayoutPacked)) && (dst.layout & kResLayoutTiled) &&
           !(dst.layout & kResLayoutPacked) && !((src.state | dst.state) & kResStateColorTags) &&
           !(dst.state & kResStateTransposedTile16) && !device->renderTargetMarker && sb[0] == 0 && sb[1] == 0 &&
           uint32_t(sb[2]) == ss.width && uint32_t(sb[3]) == ss.height && PowerOfTwo(w) && PowerOfTwo(h) &&
           db[0] >= 0 && db[1] >= 0 && !(uint32_t(db[0]) % w) && !(uint32_t(db[1]) % h) && PowerOfTwo(ss.width) &&
           PowerOfTwo(ss.height) && src.bitsPerElement == dst.bitsPerElement && bits != 1 && bits != 96 &&
           ConverterOf(bits, dst) && ss.slices && ss.slices[0].cpuAddress &&
           device->options.QxGDW_SW_Resource_Upload && !cilSimulatorMode &&
           (dst.kind == kResKind2D || dst.kind == kResKindCube);
}

HRESULT resUploadTiledUnits(const CilBltArgs *args, __CilDevice *device)
{
    const CilBltArgs &a = *args;
    Upload u;
    if (!UploadOf(a, &u))
        return E_FAIL;
    const CilResource &dst = *a.dstResource;
    const uint32_t bw = uint32_t(a.dstBox[2] - a.dstBox[0]), bh = uint32_t(a.dstBox[3] - a.dstBox[1]);
    // The tiled addresses just right of and just below a box at the origin; the smaller one is the
    // longest run from 0 that stays inside the box. With the kBits32 order, a 16 x 4 box gives
    // 1024 and 128, so the unit is 128 bytes, or 8 x 4 elements, and two units cover the box.
    const uint32_t across = resTileAddress(0, bw, u.bits, u.tilesAcross, &dst);
    const uint32_t down = resTileAddress(bh, 0, u.bits, u.tilesAcross, &dst);
    uint32_t unit = across < down ? across : down;
    while (unit > kUnitLimit)
        unit /= 2;
    // An empty run would make unit - 1 wrap below.
    if (!unit)
        return E_FAIL;
    uint32_t ux = 0, uy = 0;
    // The last byte of the unit lies in its bottom-right element, so its coordinates plus one are
    // the unit's width and height.
    resTileCoords(unit - 1, u.bits, &dst, &ux, &uy);
    const uint32_t uw = ux + 1, uh = uy + 1;
    if (device->options.QxGDW_FlushPipePerDraw) {
        uint32_t *at = resReserveWords(device, kCilBatchStartDwords);
        if (!at)
            return E_FAIL;
        uint32_t *start = at;
        cilWriteBatchStart(device, &at);
        cmCommit(device->cm, 0, uint32_t(at - start));
    }
    for (uint32_t y = 0; y < bh; y += uh)
        for (uint32_t x = 0; x < bw; x += uw) {
            const uint32_t offset = resTileAddress(uint32_t(a.dstBox[1]) + y + u.tileY,
                                                   uint32_t(a.dstBox[0]) + x + u.tileX, u.bits, u.tilesAcross,
                                                   &dst) +
                                    u.sliceOffset;
            const uint8_t *origin = u.source + uint64_t(y) * u.pitch + uint64_t(x) * u.bits / 8;
            // Under 8 bytes the packet's length field would wrap and Packet's 8-byte copies would
            // overrun the unit.
            if (unit < 8 || (offset & 15)) {
                // A run the linear bytes already hold in order: one GPU copy.
                CilUploadRequest r = {};
                r.destination = u.record;
                r.destinationOffset = offset;
                r.flags = kGpuCopyKind;
                r.cpuSource = origin;
                r.size = unit;
                if (FAILED(cilUploadInline(device, nullptr, &r)))
                    return E_FAIL;
                continue;
            }
            uint32_t *at = resReserveWords(device, unit / 4 + 2);
            if (!at)
                return E_FAIL;
            uint32_t *start = at;
            const uint32_t mark = resPatchMark(device);
            HRESULT status = S_OK;
            // In-tile offsets start at 0 because origin already points at the unit's first
            // element.
            Packet(device, &at, u, offset, origin, 0, unit, &status);
            if (FAILED(resCommitWords(device, start, at, mark, status)))
                return E_FAIL;
        }
    resFinishPass(device);
    return S_OK;
}

// Uploads one row of tiles. The box's top must be a multiple of the tile height; its bottom is not
// read, since full tiles are written.
HRESULT resUploadTiledRows(__CilDevice *device, const CilBltArgs *chunk)
{
    const CilBltArgs &a = *chunk;
    Upload u;
    if (!UploadOf(a, &u))
        return E_FAIL;
    const CilResource &dst = *a.dstResource;
    const uint32_t top = uint32_t(a.dstBox[1]);
    // Pitch times top equals the bytes of all tile rows above: with a pitch of 512 and top 64,
    // 32768 bytes.
    const uint32_t base = dst.subresources[a.dstSubresource].pitch * top + u.sliceOffset;
    CilTileLog2 tile;
    if (!resTileLog2(u.bits, &dst, &tile))
        return E_FAIL;
    const uint32_t tileBytesAcross = (1u << tile.width) * u.bits / 8;
    for (uint32_t t = 0; t < u.tilesAcross; t++) {
        // Each tile has its own reservation and commit, so a failure leaves the tiles before it
        // already committed.
        uint32_t *at = resReserveWords(device, kTileRequestDwords);
        if (!at)
            return E_FAIL;
        uint32_t *start = at;
        const uint32_t mark = resPatchMark(device);
        HRESULT status = S_OK;
        const uint8_t *origin = u.source + uint64_t(t) * tileBytesAcross;
        // Origin stays at the tile's top-left corner for all packets; the in-tile offset p *
        // kPacketBytes alone selects which rows and columns each one gathers.
        for (uint32_t p = 0; p < kPacketsPerTile; p++)
            Packet(device, &at, u, base + t * kTileBytes + p * kPacketBytes, origin, p * kPacketBytes,
                   kPacketBytes, &status);
        if (FAILED(resCommitWords(device, start, at, mark, status)))
            return E_FAIL;
    }
    return S_OK;
}

HRESULT resUploadLinearToTiled(__CilDevice *device, const CilBltArgs *args)
{
    const CilBltArgs &a = *args;
    CilResource &src = *a.srcResource, &dst = *a.dstResource;
    const CilSubresource &ss = src.subresources[a.srcSubresource], &ds = dst.subresources[a.dstSubresource];
    if (!device->cm)
        return E_FAIL;
    // Fence 5 advances before any data is emitted and fence 8 only after all of it succeeded, so a
    // failure in between leaves just the first one advanced.
    if (FAILED(AdvanceFence(device, 5)))
        return E_FAIL;
    const uint32_t bits = src.bitsPerElement < dst.bitsPerElement ? src.bitsPerElement : dst.bitsPerElement;
    CilTileLog2 tile;
    if (!resTileLog2(bits, &dst, &tile))
        return E_FAIL;
    const uint32_t T = 1u << tile.width, N = 1u << tile.height;
    const bool whole = a.dstBox[0] == 0 && a.dstBox[1] == 0 && uint32_t(a.dstBox[2]) == ds.width &&
                       uint32_t(a.dstBox[3]) == ds.height;
    HRESULT status = S_OK;
    // The band path writes full tiles, so it is kept for whole sub-resources at least one tile
    // wide and high; power-of-two sizes, as resCanCopyTiled demands, are then exact multiples of
    // the tile.
    if ((ds.stateWord & kSubStateSmall) || ss.width < T || ss.height < N || !whole) {
        status = resUploadTiledUnits(&a, device);
    } else {
        for (uint32_t y = 0; y < ds.height && SUCCEEDED(status); y += N) {
            // Both boxes move down together in a copy of the arguments, and UploadOf derives each
            // band's source address from the moved box. With 64-row tiles, a height of 256 gives
            // bands at 0, 64, 128 and 192; the first failure ends the loop.
            CilBltArgs band = a;
            const uint32_t rows = ds.height - y < N ? ds.height - y : N;
            band.srcBox[1] = a.srcBox[1] + int32_t(y), band.srcBox[3] = band.srcBox[1] + int32_t(rows);
            band.dstBox[1] = a.dstBox[1] + int32_t(y), band.dstBox[3] = band.dstBox[1] + int32_t(rows);
            status = resUploadTiledRows(device, &band);
        }
    }
    if (FAILED(status))
        return status;
    if (FAILED(AdvanceFence(device, 8)))
        return E_FAIL;
    resRefreshBindings(device, &dst, nullptr, 1);
    return S_OK;
}
