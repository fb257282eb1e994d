// The copy paths that move pixels without the 3D engine: the staged copy
// from a system-memory source, the inline upload that carries the source
// rows in the command stream, the read-back into system memory (all three
// raster operation 0xCC copies of the 2D engine, 12-bit coordinates) and
// the row-by-row GPU memory copy between linear surfaces. Each path has
// its test; the entry calls a path only after its test passed, but the
// 2D engine's field widths are checked again inside each path.
//
// The 2D blocks program the destination through the surface registers
// (0x6830 base, 0x6834 pitch word: pitch, format 80 or 82 in byte 2, bit
// 24 tiled) and end with the completion tail: a 2D-engine close word, the
// fences and waits of engines 5 and 8, and bare patches of the kinds the
// block referenced.
#include <cstring>

#include "copy/copy_private.h"
#include "mm/mm.h"

#include "pass/pass.h"
#include "surface/surface.h"
#include "upload/upload.h"

namespace
{

constexpr uint32_t kPipe2D = 0x25000424, kByteMask = 0x25006804, kDestinationRegisters = 0x25016830;
constexpr uint32_t kGuardA = 0x250059A5, kGuardB = 0x250059A9, kGuardBit = 0x40000;
constexpr uint32_t kClose2D = 0x54005803;
constexpr uint32_t kCommand2D = 0x11CC0000, kClipWords = 0x60;
constexpr uint32_t kStagedRows = 0x80000000u, kHostCount = 0x14000000;
constexpr uint32_t kReadBackCommand = 0x11CCB100;
constexpr uint32_t kFormat32 = 80, kFormat16 = 82, kTiledBit = 1u << 24;
constexpr uint32_t kKindSource = 1, kKindDestination = 2;
constexpr uint32_t kField = 4096; // 12-bit coordinates, 13-bit sizes
constexpr uint32_t kStagedDwords = 178, kInlineDwords = 176, kReadBackDwords = 174;
constexpr uint32_t kMinimumUpload = 1024;
constexpr uint32_t kProfileNoSysSource = 0x4;
constexpr uint32_t kChunkReserve = 4096;
constexpr uint32_t kFmtShifted149 = 149; // the CPU path shifts it on its way

int32_t Width(const int32_t *box)
{
    return box[2] - box[0];
}
int32_t Height(const int32_t *box)
{
    return box[3] - box[1];
}

// A box that runs forward on both axes and has something in it.
bool Forward(const int32_t *box)
{
    return box[0] < box[2] && box[1] < box[3];
}

const CilSliceEntry *FirstSlice(const CilResource &r, uint32_t index)
{
    return r.subresources[index].slices;
}

// The destination's first slice starts its own tile (not packed into a
// shared tail).
bool OwnTile(const CilResource &r, uint32_t index)
{
    const CilSliceEntry *s = FirstSlice(r, index);
    return s && !s->tileX && !s->tileY && !s->log2Width && !s->log2Height;
}

bool TwoDElement(uint32_t bits)
{
    return bits == 32 || bits == 16;
}

// What every 2D-engine path asks of a copy: same-sized boxes running
// forward, the same element size of 16 or 32 bits (the engine's surfaces
// of one command share it), the initial-clear marks alike, the
// destination's first slice in a tile of its own, plain tiles (the engine
// writes no XRGB-packed or transposed ones), no colour tags and no
// render-target marker.
bool Common2D(const CilBltArgs &a, const __CilDevice *device)
{
    const CilResource &src = *a.srcResource, &dst = *a.dstResource;
    const uint32_t ss = src.subresources[a.srcSubresource].stateWord;
    const uint32_t ds = dst.subresources[a.dstSubresource].stateWord;
    return (src.format == dst.format || (a.flags & kBltFormatsMayDiffer)) && Forward(a.srcBox) &&
           Width(a.srcBox) == Width(a.dstBox) && Height(a.srcBox) == Height(a.dstBox) &&
           !((ss ^ ds) & kSubStateInitialClear) && OwnTile(dst, a.dstSubresource) &&
           src.bitsPerElement == dst.bitsPerElement && TwoDElement(src.bitsPerElement) &&
           !((src.state | dst.state) & (kResStateColorTags | kResStateTransposedTile16)) &&
           !((src.layout | dst.layout) & kResLayoutCompressionMask) &&
           !device->renderTargetMarker;
}

bool SystemToVideo(const CilResource &src, const CilResource &dst)
{
    return src.placement == kCilPlaceSystem && dst.placement != kCilPlaceSystem;
}

uint32_t ProfileFlags(const __CilDevice *device)
{
    return device->profile ? profRecordWord(device->profile, 1) : 0;
}

// The pitch word of a 2D surface: pitch, format by element size, tiled bit.
uint32_t PitchWord(const CilResource &r, uint32_t index)
{
    const uint32_t format = r.bitsPerElement == 32 ? kFormat32 : kFormat16;
    return (r.subresources[index].pitch & 0xFFFF) | format << 16 | ((r.layout & kResLayoutTiled) ? kTiledBit : 0);
}

// The sub-resource's first slice in its allocation: the record, and the
// byte offset of the slice.
struct Place {
    CilAllocRecord *record;
    uint32_t offset;
};
Place PlaceOf(CilResource &r, uint32_t index)
{
    const CilSliceEntry *s = FirstSlice(r, index);
    return {resSubresourceRecord(r, index), s ? s->offset : 0};
}

uint32_t Origin(uint32_t x, uint32_t y)
{
    return (y & 0xFFF) << 13 | (x & 0xFFF);
}
uint32_t Size(uint32_t w, uint32_t h)
{
    return (h & 0x1FFF) << 13 | (w & 0x1FFF);
}
// A clip corner: x | y << 16, 14 bits each.
uint32_t Corner(int32_t x, int32_t y)
{
    return (uint32_t(x) & 0x3FFF) | (uint32_t(y) & 0x3FFF) << 16;
}

struct Writer {
    __CilDevice *device;
    uint32_t *at;
    HRESULT status = S_OK;

    void Put(uint32_t word) { *at++ = word; }
    // An address dword with its allocation-list entry.
    void Address(uint32_t kind, const CilAllocRecord *record, uint32_t offset, bool write)
    {
        const HRESULT s =
            AddAllocationListEntry(kind, device->cm, at, resSvcAllocation(*record), 0, write ? 1 : 0, offset, 0);
        if (FAILED(s))
            status = s;
        Put(record->gpuAddress + offset);
    }
    // The target-state guard: bit 18 of the colour-target controls off
    // around the block.
    void GuardOn()
    {
        const bool multi = device->gpuCount > 1;
        if (device->fastClearActive[0] || multi)
            Put(kGuardA), Put(0), Put(kGuardBit);
        if (device->fastClearActive[1] || multi)
            Put(kGuardB), Put(0), Put(kGuardBit);
    }
    void GuardOff()
    {
        if (device->fastClearActive[0])
            Put(kGuardA), Put(0xFFFFFFFFu), Put(kGuardBit);
        if (device->fastClearActive[1])
            Put(kGuardB), Put(0xFFFFFFFFu), Put(kGuardBit);
    }
    void Head()
    {
        if (device->options.QxGDW_FlushPipePerDraw && FAILED(cilWriteBatchStart(device, &at)))
            status = E_FAIL;
        GuardOn();
        Put(kPipe2D), Put(0), Put(kByteMask), Put(0xFFFFFFFFu);
    }
    // The destination registers and the command of an upload into them
    // (s: the element kind of the command), with the clip words of 'clip'
    // when given, the destination origin and the size.
    void Upload(CilResource &dst, uint32_t index, const Place &to, uint32_t s, const int32_t *clip, uint32_t x,
                uint32_t y, uint32_t w, uint32_t h)
    {
        Put(kDestinationRegisters);
        Address(kKindDestination, to.record, to.offset, true);
        Put(PitchWord(dst, index));
        Put(kCommand2D | (s | 0x40) << 7 | (clip ? kClipWords : 0));
        if (clip) {
            Put(Corner(clip[0], clip[1]));
            Put(Corner(clip[2] - 1, clip[3] - 1));
        }
        Put(Origin(x, y));
        Put(Size(w, h));
    }
    // The completion tail, the bare patches of the kinds referenced, and
    // the guard's restore.
    void Tail(const uint32_t *kinds, uint32_t count)
    {
        Put(kClose2D);
        engEmitFenceAndWait(device, 5, &at);
        engEmitFenceAndWait(device, 8, &at);
        cilBarePatches(device, &at, kinds, count, 0);
        GuardOff();
    }
};

// Reserves room for a 2D block (and the batch start); null when there is
// none.
uint32_t *Begin(__CilDevice *device, uint32_t dwords)
{
    return resReserveWords(device, dwords + (device->options.QxGDW_FlushPipePerDraw ? kCilBatchStartDwords : 0));
}

// The working record of a staged copy: the source itself, or its staging
// copy when the kernel holds no allocation of it.
HRESULT PrepareStaging(__CilDevice *device, CilBltArgs *work, const CilBltArgs *args)
{
    *work = *args;
    work->srcFormat = args->srcResource->format;
    work->dstFormat = args->dstResource->format;
    CilResource &src = *args->srcResource;
    const CilAllocRecord *record = resSubresourceRecord(src, args->srcSubresource);
    if (record && record->handle)
        return S_OK;
    CilStagingRequest request = {};
    request.source = &src;
    request.subresourceIndex = args->srcSubresource;
    request.stagingKind = kResStagingReadBack;
    HRESULT status = resGetStagingCopy(device, &request, 0);
    if (FAILED(status))
        return status;
    CilResource *staging = request.record;
    if (!staging || !staging->subresources || args->srcSubresource >= staging->subresourceCount)
        return E_FAIL;
    CilBltArgs fill = {};
    fill.srcResource = &src, fill.dstResource = staging;
    fill.srcSubresource = fill.dstSubresource = args->srcSubresource;
    std::memcpy(fill.srcBox, args->srcBox, sizeof fill.srcBox);
    std::memcpy(fill.dstBox, args->srcBox, sizeof fill.dstBox);
    fill.flags = args->flags & kBltFormatsMayDiffer;
    fill.flags2 = kBlt2StagingCopy;
    status = resCopySubresource(device, &fill);
    if (FAILED(status)) {
        if (staging != src.stagingCopy)
            resDestroyAndFree(device, staging);
        return status;
    }
    work->srcResource = staging;
    return S_OK;
}

void ReleaseStaging(const CilBltArgs *args, __CilDevice *device)
{
    CilResource &src = *args->srcResource;
    const CilAllocRecord *record = resSubresourceRecord(src, args->srcSubresource);
    if ((!record || !record->handle) && src.stagingCopy) {
        resDestroyAndFree(device, src.stagingCopy);
        src.stagingCopy = nullptr;
    }
}

// The per-draw debug steps, and the wait until the GPU has read (or
// written) a record's allocation.
void FlushAndTouch(__CilDevice *device, CilAllocRecord *record)
{
    cmFlushAll(device->cm);
    if (record && record->handle)
        cilTouchAllocations(device, record, 1);
}

HRESULT UploadInlineChunk(__CilDevice *device, const CilBltArgs &a)
{
    CilResource &src = *a.srcResource, &dst = *a.dstResource;
    const uint32_t bits = src.bitsPerElement, bytes = bits / 8;
    const uint32_t left = uint32_t(a.dstBox[0]), top = uint32_t(a.dstBox[1]);
    const uint32_t w = uint32_t(Width(a.dstBox)), h = uint32_t(Height(a.dstBox));
    // 16-bit rows of odd width carry one more element; the clip keeps it out.
    const bool padded = bits == 16 && (w & 1);
    const uint32_t v = w + (padded ? 1 : 0);
    if (left + v > kField || top + h > kField)
        return E_FAIL;
    const uint64_t data = uint64_t(bits) * h * v / 32;
    const uint64_t dwords = data + (padded ? h : 0) + kInlineDwords;
    if (dwords > device->commandBufferDwords)
        return E_FAIL;
    const CilSliceEntry *slice = FirstSlice(src, a.srcSubresource);
    const Place to = PlaceOf(dst, a.dstSubresource);
    if (!slice || !slice->cpuAddress || !to.record || !to.record->handle)
        return E_FAIL;
    uint32_t *start = Begin(device, uint32_t(dwords));
    if (!start)
        return E_FAIL;
    const uint32_t mark = resPatchMark(device);
    Writer wr{device, start};
    wr.Head();
    wr.Upload(dst, a.dstSubresource, to, bits == 32 ? 12 : 11, padded ? a.dstBox : nullptr, left, top, v, h);
    wr.Put(kHostCount | uint32_t(data & 0x3FFFFFF));
    // The rows follow; a padded row's last element is zero (the source has
    // no such element to read).
    const uint32_t pitch = src.subresources[a.srcSubresource].pitch;
    const uint8_t *from = slice->cpuAddress + uint64_t(a.srcBox[1]) * pitch + uint64_t(a.srcBox[0]) * bytes;
    auto *out = reinterpret_cast<uint8_t *>(wr.at);
    for (uint32_t row = 0; row < h; row++) {
        std::memcpy(out, from + uint64_t(row) * pitch, size_t(w) * bytes);
        if (padded)
            std::memset(out + size_t(w) * bytes, 0, bytes);
        out += size_t(v) * bytes;
    }
    wr.at += data;
    const uint32_t kinds[] = {kKindDestination};
    wr.Tail(kinds, 1);
    const HRESULT status = resCommitWords(device, start, wr.at, mark, wr.status);
    if (FAILED(status))
        return status;
    if (device->options.QxGDW_KickOffPerDraw) {
        cmFlushAll(device->cm);
        if (cilSimulatorMode && cilModelFlush && device->clientCode != kCilClientOpenGL)
            cilModelFlush(1);
    }
    if (device->options.QxGDW_WaitChipIdlePerDraw)
        cilFlushAllGpus(device);
    return S_OK;
}

} // namespace

uint32_t *resReserveWords(__CilDevice *device, uint32_t dwords)
{
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    space.count = dwords;
    space.writePointer = &start;
    if (!device->cm || FAILED(cmGetSpace(device->cm, &space)))
        return nullptr;
    return start;
}

uint32_t resPatchMark(__CilDevice *device)
{
    const __CmContext *context = cmCurrentContext(device->cm);
    return context ? context->patchCount : 0;
}

HRESULT resCommitWords(__CilDevice *device, uint32_t *start, uint32_t *end, uint32_t mark, HRESULT status)
{
    if (FAILED(status)) {
        if (__CmContext *context = cmCurrentContext(device->cm))
            context->patchCount = mark;
        cmCommit(device->cm, 0, 0);
        return E_FAIL;
    }
    cmCommit(device->cm, 0, static_cast<uint32_t>(end - start));
    return S_OK;
}

bool resCanCopySysmemStaged(const CilBltArgs *args, const __CilDevice *device)
{
    const CilBltArgs &a = *args;
    const CilResource &src = *a.srcResource, &dst = *a.dstResource;
    const CilSubresource &ss = src.subresources[a.srcSubresource];
    if (device->options.QxGDW_UseCPUBlt || !SystemToVideo(src, dst) || !Common2D(a, device) ||
        !(dst.layout & kResLayoutTiled) || ss.width >= kField || ss.height >= kField)
        return false;
    const CilAllocRecord *record = resSubresourceRecord(const_cast<CilResource &>(src), a.srcSubresource);
    if (!record || !record->handle) {
        if (uint64_t(ss.width) * ss.height < kMinimumUpload || !device->options.QxGDW_EnableBltFromSysSrc ||
            (ProfileFlags(device) & kProfileNoSysSource))
            return false;
    }
    return !(src.allocRecords && src.allocRecords[0].lockDepth);
}

HRESULT resCopySysmemStaged(__CilDevice *device, const CilBltArgs *args)
{
    CilBltArgs a = {};
    HRESULT status = PrepareStaging(device, &a, args);
    if (FAILED(status))
        return status;
    CilResource &src = *a.srcResource, &dst = *a.dstResource;
    const uint32_t bits = src.bitsPerElement, bytes = bits / 8;
    uint32_t w = uint32_t(Width(a.dstBox)), h = uint32_t(Height(a.dstBox));
    uint32_t sx = uint32_t(a.srcBox[0]), dx = uint32_t(a.dstBox[0]);
    const uint32_t top = uint32_t(a.dstBox[1]);
    bool clip = false;
    if (bits == 16) {
        if (sx & 1)
            sx--, dx--, w++, clip = true;
        if ((w & 1) && (h & 1))
            w++, clip = true;
    }
    const Place from = PlaceOf(src, a.srcSubresource), to = PlaceOf(dst, a.dstSubresource);
    const uint32_t pitch = src.subresources[a.srcSubresource].pitch;
    const uint64_t sourceOffset = from.offset + uint64_t(a.srcBox[1]) * pitch + uint64_t(sx) * bytes;
    // The source rows the engine reads, the widened one included, lie in
    // the source's allocation; the 2D fields hold the rectangle.
    const uint64_t reach = sourceOffset + uint64_t(h - 1) * pitch + uint64_t(w) * bytes;
    if (!from.record || !from.record->handle || !to.record || !to.record->handle || reach > from.record->size ||
        dx + w > kField || top + h > kField || pitch > 0xFFFF || w * bytes > 0xFFFF) {
        ReleaseStaging(args, device);
        return E_FAIL;
    }
    uint32_t *start = Begin(device, kStagedDwords);
    if (!start)
        return E_FAIL;
    const uint32_t mark = resPatchMark(device);
    Writer wr{device, start};
    wr.Head();
    wr.Upload(dst, a.dstSubresource, to, bits == 32 ? 28 : 27, clip ? args->dstBox : nullptr, dx, top, w, h);
    wr.Put(h | kStagedRows);
    wr.Address(kKindSource, from.record, uint32_t(sourceOffset), false);
    wr.Put((w * bytes) | pitch << 16);
    const uint32_t kinds[] = {kKindSource, kKindDestination};
    wr.Tail(kinds, 2);
    status = resCommitWords(device, start, wr.at, mark, wr.status);
    if (FAILED(status))
        return status;
    resRefreshBindings(device, &dst, nullptr, 1);
    resFinishPass(device);
    if (device->clientCode != kCilClientOpenGL)
        FlushAndTouch(device, from.record);
    ReleaseStaging(args, device);
    return S_OK;
}

bool resCanUploadInline(const CilBltArgs *args, const __CilDevice *device)
{
    const CilBltArgs &a = *args;
    const CilResource &src = *a.srcResource, &dst = *a.dstResource;
    const CilSubresource &ss = src.subresources[a.srcSubresource];
    const CilSliceEntry *slice = FirstSlice(src, a.srcSubresource);
    return !device->options.QxGDW_UseCPUBlt && SystemToVideo(src, dst) && src.format != kFmtShifted149 &&
           Common2D(a, device) && ss.width < kField && ss.height < kField &&
           !(dst.subresources[a.dstSubresource].stateWord & kSubStateEdgePadding) && src.kind == kResKind2D &&
           device->options.QxGDW_2D_Resource_Upload && !cilSimulatorMode && slice && slice->cpuAddress;
}

HRESULT resUploadInlineRows(__CilDevice *device, const CilBltArgs *args)
{
    const CilBltArgs &a = *args;
    const CilResource &src = *a.srcResource;
    const uint32_t pitch = src.subresources[a.srcSubresource].pitch;
    const uint32_t rowBytes = uint32_t(Width(a.srcBox)) * (src.bitsPerElement / 8) + 4;
    // Rows per chunk: one command buffer less 4096 bytes each (the larger of
    // the pitch and the row the chunk carries, so a chunk always fits).
    const uint64_t room = uint64_t(device->commandBufferDwords) * 4;
    const uint32_t per = pitch > rowBytes ? pitch : rowBytes;
    if (room <= kChunkReserve || !per)
        return E_FAIL;
    const uint64_t rows = (room - kChunkReserve) / per;
    if (!rows)
        return E_FAIL;
    const int32_t height = Height(a.dstBox);
    for (int32_t done = 0; done < height;) {
        const int32_t n = int32_t(uint64_t(height - done) < rows ? uint64_t(height - done) : rows);
        CilBltArgs chunk = a;
        chunk.srcBox[1] = a.srcBox[1] + done, chunk.srcBox[3] = chunk.srcBox[1] + n;
        chunk.dstBox[1] = a.dstBox[1] + done, chunk.dstBox[3] = chunk.dstBox[1] + n;
        const HRESULT status = UploadInlineChunk(device, chunk);
        if (FAILED(status))
            return status;
        done += n;
    }
    resRefreshBindings(device, a.dstResource, nullptr, 1);
    return S_OK;
}

bool resCanReadBack2D(const CilBltArgs *args, const __CilDevice *device)
{
    const CilBltArgs &a = *args;
    const CilResource &src = *a.srcResource, &dst = *a.dstResource;
    const CilSubresource &ss = src.subresources[a.srcSubresource];
    const CilAllocRecord *record = resSubresourceRecord(const_cast<CilResource &>(dst), a.dstSubresource);
    const CilSliceEntry *slice = FirstSlice(dst, a.dstSubresource);
    const uint32_t w = uint32_t(Width(a.srcBox));
    return !device->options.QxGDW_UseCPUBlt && src.placement != kCilPlaceSystem &&
           dst.placement == kCilPlaceSystem && record && record->handle && slice && !(slice->offset % 64) &&
           src.format == dst.format && Common2D(a, device) && !(dst.layout & kResLayoutTiled) && ss.width < kField &&
           ss.height < kField && (src.bitsPerElement == 32 || !(w & 1)) &&
           !(dst.subresources[a.dstSubresource].stateWord & kSubStateEdgePadding) && src.kind == kResKind2D &&
           !cilSimulatorMode;
}

HRESULT resReadBack2D(__CilDevice *device, const CilBltArgs *args)
{
    const CilBltArgs &a = *args;
    CilResource &src = *a.srcResource, &dst = *a.dstResource;
    const Place from = PlaceOf(src, a.srcSubresource), to = PlaceOf(dst, a.dstSubresource);
    const uint32_t w = uint32_t(Width(a.dstBox)), h = uint32_t(Height(a.dstBox));
    if (!from.record || !from.record->handle || !to.record || !to.record->handle ||
        uint32_t(a.srcBox[0]) + w > kField || uint32_t(a.srcBox[1]) + h > kField ||
        uint32_t(a.dstBox[0]) + w > kField || uint32_t(a.dstBox[1]) + h > kField)
        return E_FAIL;
    uint32_t *start = Begin(device, kReadBackDwords);
    if (!start)
        return E_FAIL;
    const uint32_t mark = resPatchMark(device);
    Writer wr{device, start};
    wr.Head();
    // The destination first: the 2D copy's {destination, its surface,
    // source, its surface, destination position, source position, size}.
    wr.Put(kReadBackCommand);
    wr.Address(kKindDestination, to.record, to.offset, true);
    wr.Put(PitchWord(dst, a.dstSubresource));
    wr.Address(kKindDestination, from.record, from.offset, false);
    wr.Put(PitchWord(src, a.srcSubresource));
    wr.Put(Origin(uint32_t(a.dstBox[0]), uint32_t(a.dstBox[1])));
    wr.Put(Origin(uint32_t(a.srcBox[0]), uint32_t(a.srcBox[1])));
    wr.Put(Size(w, h));
    const uint32_t kinds[] = {kKindDestination};
    wr.Tail(kinds, 1);
    const HRESULT status = resCommitWords(device, start, wr.at, mark, wr.status);
    if (FAILED(status))
        return status;
    resFinishPass(device);
    // The pixels are in system memory when the call returns.
    FlushAndTouch(device, to.record);
    return S_OK;
}

bool resCanCopyRowsLinear(const CilBltArgs *args, const __CilDevice *device)
{
    const CilBltArgs &a = *args;
    const CilResource &src = *a.srcResource, &dst = *a.dstResource;
    if (src.format != dst.format || src.placement == kCilPlaceSystem || dst.placement == kCilPlaceSystem ||
        !Forward(a.srcBox) || Width(a.srcBox) != Width(a.dstBox) || Height(a.srcBox) != Height(a.dstBox) ||
        !(src.layout & kResLayoutLinear) || !(dst.layout & kResLayoutLinear) ||
        ((src.usage | dst.usage) & kResUsageDepth) ||
        (dst.subresources[a.dstSubresource].stateWord & kSubStateEdgePadding) ||
        ((src.state | dst.state) & kResStateColorTags) || device->renderTargetMarker ||
        (a.flags & ~kBltFormatsMayDiffer) || a.flags2)
        return false;
    const CilSliceEntry *s = FirstSlice(src, a.srcSubresource), *d = FirstSlice(dst, a.dstSubresource);
    if (!s || !d)
        return false;
    const uint64_t from = s->offset + uint64_t(src.subresources[a.srcSubresource].pitch) * uint32_t(a.srcBox[1]) +
                          uint64_t(src.bitsPerElement) * uint32_t(a.srcBox[0]) / 8;
    const uint64_t to = d->offset + uint64_t(dst.subresources[a.dstSubresource].pitch) * uint32_t(a.dstBox[1]) +
                        uint64_t(dst.bitsPerElement) * uint32_t(a.dstBox[0]) / 8;
    return !((from ^ to) & 1);
}

HRESULT resCopyRowsLinear(__CilDevice *device, const CilBltArgs *args)
{
    const CilBltArgs &a = *args;
    CilResource &src = *a.srcResource, &dst = *a.dstResource;
    const CilSubresource &ss = src.subresources[a.srcSubresource], &ds = dst.subresources[a.dstSubresource];
    const Place from = PlaceOf(src, a.srcSubresource), to = PlaceOf(dst, a.dstSubresource);
    if (!from.record || !to.record)
        return E_FAIL;
    auto offset = [](const Place &p, const CilSubresource &s, const CilResource &r, const int32_t *box, int32_t row) {
        return uint64_t(p.offset) + uint64_t(s.pitch) * uint32_t(box[1] + row) +
               uint64_t(r.bitsPerElement) * uint32_t(box[0]) / 8;
    };
    auto copy = [&](uint64_t source, uint64_t destination, uint64_t length) {
        CilUploadRequest r = {};
        r.destination = to.record;
        r.destinationOffset = uint32_t(destination);
        r.flags = kCilUploadSync;
        r.source = from.record;
        r.sourceOffset = uint32_t(source);
        r.size = uint32_t(length);
        // Ranges outside an allocation are refused there; nothing is written.
        cilUploadInline(device, nullptr, &r);
    };
    const int32_t rows = Height(a.srcBox);
    const bool whole = uint32_t(Width(a.srcBox)) == src.width && uint32_t(Width(a.dstBox)) == dst.width &&
                       ss.pitch == ds.pitch;
    if (whole) {
        copy(offset(from, ss, src, a.srcBox, 0), offset(to, ds, dst, a.dstBox, 0), uint64_t(rows) * ss.pitch);
    } else {
        const uint64_t length = uint64_t(Width(a.dstBox)) * src.bitsPerElement / 8;
        for (int32_t i = 0; i < rows; i++)
            copy(offset(from, ss, src, a.srcBox, i), offset(to, ds, dst, a.dstBox, i), length);
    }
    resRefreshBindings(device, &dst, nullptr, 1);
    return S_OK;
}
