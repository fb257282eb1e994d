// VolBlt, BufBlt, TexBlt and CopyRegion: copies without conversion, level by
// level for textures and volumes, and the byte-range copy between two
// allocations. The per-level arithmetic and the linked-device bookkeeping
// are here; the copies are the common layer's.
#include <algorithm>
#include <cstring>

#include "blit/blit.h"
#include "copy/copy.h"
#include "ddi/d3d9_device.h"
#include "ddi/draw_path.h"
#include "hw/copies.h"
#include "upload/upload.h"

namespace
{

constexpr uint32_t kCopyFormatP8 = 41;
constexpr uint32_t kRotationMask = 0x7, kCopyRotationShift = 6;
constexpr uint32_t kRegionFlag2 = 0x1;

// The copy's GPUs on a linked device: the common frame's first step.
struct CopyFrame {
    CopyFrame(HardwareDevice *device, HwResource *src, HwResource *dst, uint32_t kind, uint32_t whole)
        : hw(device), cm(&device->device->cm), saved(cm->targetMask), mask(1)
    {
        if (hw->gpuCount > 1) {
            CrossGpuCopyRequest request = {src, dst, 0, 0, kind, whole, 0};
            PrepareCrossGpuCopy(hw, &request);
            mask = request.resultMask;
            cm->targetMask = mask;
        }
    }
    ~CopyFrame()
    {
        if (hw->gpuCount > 1)
            cm->targetMask = saved;
    }
    // Records the copy as a read of the source and a write of the
    // destination on every GPU of the mask, each closed by a fence. Once a
    // level was marked, the later levels are marked too.
    void MarkUses(HwResource *src, uint32_t srcSub, HwResource *dst, uint32_t dstSub, bool companions)
    {
        if (!hwLinked(hw) || !hw->cil->options.QxGDW_MULTIG_EnableHwEventSync || !mask)
            return;
        HwResource *sc = companions ? src->companion : nullptr, *dc = companions ? dst->companion : nullptr;
        marking = marking || TrackedForUses(src) || TrackedForUses(dst) || (sc && TrackedForUses(sc)) ||
                  (dc && TrackedForUses(dc));
        if (!marking)
            return;
        const uint32_t before = cm->targetMask;
        for (uint32_t g = 0; g < hw->gpuCount; g++) {
            if (!(mask & 1u << g))
                continue;
            RecordGpuUse(hw, src, srcSub, g, false);
            RecordGpuUse(hw, dst, dstSub, g, true);
            if (sc)
                RecordGpuUse(hw, sc, srcSub, g, false);
            if (dc)
                RecordGpuUse(hw, dc, dstSub, g, true);
            cm->targetMask = 1u << g;
            EmitCrossGpuFence(hw, g);
        }
        cm->targetMask = before;
    }
    HardwareDevice *hw;
    __CmDevice *cm;
    uint32_t saved, mask;
    bool marking = false;
};

// The level offset of a copy between two mip chains: a source with more
// levels skips its first ones; an application system-memory source with
// fewer levels into an autogen-mipmap texture starts at level 0.
int32_t LevelOffset(const HwResource *src, const HwResource *dst)
{
    const int32_t offset = int32_t(src->record.mipCount) - int32_t(dst->record.mipCount);
    if (offset < 0 && (src->record.layout & kResLayoutSystemMemory) && (dst->flags & kResourceAutogenMipmap))
        return 0;
    return offset;
}

// The next level's span: the start halved, the end rounded up, never empty.
void HalveSpan(int32_t *start, int32_t *end)
{
    *start >>= 1;
    *end = (*end + 1) / 2;
    if (*end <= *start)
        *end = *start + 1;
}

// Moves a span that sticks out past a size back inside it.
void FitSpan(int32_t *start, int32_t *end, int32_t size)
{
    if (*end > size) {
        const int32_t excess = *end - size;
        *start = *start > excess ? *start - excess : 0;
        *end = size;
    }
}

// A sub-resource's size in elements (block-unit sizes times 4).
void LevelSize(const CilResource &r, uint32_t sub, int32_t size[3])
{
    const CilSubresource &s = r.subresources[sub];
    const int32_t scale = (r.state & kResStateBlockUnits) ? 4 : 1;
    size[0] = int32_t(s.width) * scale, size[1] = int32_t(s.height) * scale,
    size[2] = s.depth ? int32_t(s.depth) : 1;
}

bool BoxInside(const int32_t box[6], const int32_t size[3])
{
    return box[0] <= box[2] && box[1] <= box[3] && box[4] <= box[5] && box[2] <= size[0] &&
           box[3] <= size[1] && box[5] <= size[2] && box[0] >= 0 && box[1] >= 0 && box[4] >= 0;
}

// The buffer's bytes (its width, within its storage) and its element size.
uint64_t BufferBytes(const CilResource &r)
{
    const CilSubresource &s = r.subresources[0];
    return std::min(uint64_t(r.width), uint64_t(s.slicePitch) * (s.depth ? s.depth : 1));
}
uint32_t ElementSize(const CilResource &r)
{
    return r.bitsPerElement >= 8 ? r.bitsPerElement / 8 : 1;
}

// One level's copy: sub-resources and boxes.
struct LevelCopy {
    uint32_t srcSub, dstSub;
    int32_t srcBox[6], dstBox[6];
};
constexpr uint32_t kMaxLevels = 32;

// Copies the levels in order, each after its cross-GPU marks; the first
// failure ends the copy.
HRESULT CopyLevels(HardwareDevice *hw, CopyFrame &frame, HwResource *src, HwResource *dst,
                   const LevelCopy *levels, uint32_t count, bool volume)
{
    for (uint32_t i = 0; i < count; i++) {
        const LevelCopy &l = levels[i];
        CilBltArgs args = {};
        args.srcResource = &src->record, args.dstResource = &dst->record;
        args.srcSubresource = l.srcSub, args.dstSubresource = l.dstSub;
        std::memcpy(args.srcBox, l.srcBox, sizeof args.srcBox);
        std::memcpy(args.dstBox, l.dstBox, sizeof args.dstBox);
        frame.MarkUses(src, l.srcSub, dst, l.dstSub, !volume);
        const HRESULT result = volume ? resVolumeBlt(&args, hw->cil) : resCopy(hw->cil, &args);
        if (FAILED(result))
            return result;
    }
    return S_OK;
}

// The two sides of a level-by-level copy with their level counts, or false.
template <typename Arg>
bool LevelPair(HardwareDevice *hw, const Arg *arg, HwResource **src, HwResource **dst, uint32_t *srcLevels,
               uint32_t *dstLevels)
{
    if (!arg)
        return false;
    hwMarkAllChanged(hw);
    *src = hwResourceOf(arg->hSrcResource), *dst = hwResourceOf(arg->hDstResource);
    if (!*src || !*dst || !(*src)->record.subresources || !(*dst)->record.subresources)
        return false;
    *srcLevels = std::max((*src)->record.mipCount, 1u), *dstLevels = std::max((*dst)->record.mipCount, 1u);
    return true;
}

} // namespace

bool hwRectInside(const int32_t r[4], uint32_t width, uint32_t height)
{
    return r[0] >= 0 && r[1] >= 0 && r[0] <= r[2] && r[1] <= r[3] && int64_t(r[2]) <= int64_t(width) &&
           int64_t(r[3]) <= int64_t(height);
}

bool hwSubresourceValid(const HwResource *resource, uint32_t subresource)
{
    return resource && resource->record.subresources && subresource < resource->record.subresourceCount;
}

bool hwPrivateKind(uint32_t format)
{
    switch (format) {
    case kHwKindCommandChannel:
    case kHwKindPlaceholder:
    case kHwKindCounterHc:
    case kHwKindCounterEu:
    case kHwKindCounterMc:
    case kHwKindCounterDs:
        return true;
    default:
        return false;
    }
}

uint32_t hwProfile(const HardwareDevice *hw)
{
    return hw->device ? d3d9ProfileId(hw->device->profile) : 0;
}

HRESULT HwTexBlt_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_TEXBLT *>(a);
    HwResource *src, *dst;
    uint32_t srcLevels, dstLevels;
    if (!LevelPair(hw, arg, &src, &dst, &srcLevels, &dstLevels))
        return E_INVALIDARG;
    CilResource &s = src->record, &d = dst->record;
    const uint32_t face = arg->CubeMapFace;
    if (face >= 6 || uint64_t(face + 1) * srcLevels > s.subresourceCount ||
        uint64_t(face + 1) * dstLevels > d.subresourceCount)
        return E_INVALIDARG;
    const int32_t offset = LevelOffset(src, dst);
    const uint32_t srcBase = srcLevels * face, dstBase = dstLevels * face;
    const int32_t x = arg->DstPoint.x, y = arg->DstPoint.y;
    const int32_t rect0[4] = {arg->SrcRect.left, arg->SrcRect.top, arg->SrcRect.right, arg->SrcRect.bottom};
    if (x < 0 || y < 0)
        return E_INVALIDARG;

    // Every level's boxes, checked before the first copy.
    LevelCopy levels[kMaxLevels];
    uint32_t count = 0;
    int32_t r[4] = {rect0[0], rect0[1], rect0[2], rect0[3]};
    for (uint32_t j = 0; j < srcLevels && j < kMaxLevels; j++) {
        if (j) {
            HalveSpan(&r[0], &r[2]);
            HalveSpan(&r[1], &r[3]);
        }
        const int32_t dl = int32_t(j) - offset;
        if (dl < 0)
            continue;
        if (uint32_t(dl) >= dstLevels)
            break;
        LevelCopy &l = levels[count];
        l.srcSub = srcBase + j, l.dstSub = dstBase + uint32_t(dl);
        const int32_t ox = x >> dl, oy = y >> dl;
        const int32_t sb[6] = {r[0], r[1], r[2], r[3], 0, 1};
        const int32_t db[6] = {ox, oy, ox + (r[2] - r[0]), oy + (r[3] - r[1]), 0, 1};
        std::memcpy(l.srcBox, sb, sizeof sb);
        std::memcpy(l.dstBox, db, sizeof db);
        int32_t ss[3], ds[3];
        LevelSize(s, l.srcSub, ss);
        LevelSize(d, l.dstSub, ds);
        // The first level copied must lie inside both sub-resources; a
        // later one may round past a level of odd size and is cut to it.
        if (count &&
            (l.srcBox[0] < ss[0] && l.dstBox[0] < ds[0] && l.srcBox[1] < ss[1] && l.dstBox[1] < ds[1])) {
            const int32_t w = std::min(l.srcBox[2], ss[0]) - l.srcBox[0],
                          h = std::min(l.srcBox[3], ss[1]) - l.srcBox[1];
            const int32_t cw = std::min(w, ds[0] - l.dstBox[0]), ch = std::min(h, ds[1] - l.dstBox[1]);
            l.srcBox[2] = l.srcBox[0] + cw, l.srcBox[3] = l.srcBox[1] + ch;
            l.dstBox[2] = l.dstBox[0] + cw, l.dstBox[3] = l.dstBox[1] + ch;
        }
        if (!BoxInside(l.srcBox, ss) || !BoxInside(l.dstBox, ds))
            return E_INVALIDARG;
        count++;
    }
    int32_t level0[3];
    LevelSize(s, srcBase, level0);
    if (!hwRectInside(rect0, uint32_t(level0[0]), uint32_t(level0[1])))
        return E_INVALIDARG;

    const uint32_t whole = x == 0 && y == 0 && uint32_t(rect0[2] - rect0[0]) == d.width &&
                           uint32_t(rect0[3] - rect0[1]) == d.height;
    CopyFrame frame(hw, src, dst, 2, whole);
    const HRESULT copied = CopyLevels(hw, frame, src, dst, levels, count, false);
    if (FAILED(copied))
        return copied;
    if (hw->cil->options.QxGDW_D3D_BoxFilterCheck) {
        d.state |= kResStateBoxFilterCheck;
        const CilTexBltRecord first = {&s, &d, x, y, {rect0[0], rect0[1], rect0[2], rect0[3]}};
        if (resIsWholeTextureCopy(&first))
            resUpdateBoxFilterState(&s, &d, hw->cil);
        else
            resUpdateBoxFilterState(&d, &d, hw->cil);
    }
    return S_OK;
}

HRESULT HwVolBlt_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_VOLUMEBLT *>(a);
    HwResource *src, *dst;
    uint32_t srcLevels, dstLevels;
    if (!LevelPair(hw, arg, &src, &dst, &srcLevels, &dstLevels))
        return E_INVALIDARG;
    CilResource &s = src->record, &d = dst->record;
    if (srcLevels > s.subresourceCount || dstLevels > d.subresourceCount)
        return E_INVALIDARG;
    const D3DDDIBOX &b = arg->SrcBox;
    // The box is fitted into each level; it must not be inverted, nor
    // start outside the source.
    if (b.Left > b.Right || b.Top > b.Bottom || b.Front > b.Back || b.Right > 0x7FFFFFFF ||
        b.Bottom > 0x7FFFFFFF || b.Back > 0x7FFFFFFF || arg->DstX > 0x7FFFFFFF || arg->DstY > 0x7FFFFFFF ||
        arg->DstZ > 0x7FFFFFFF)
        return E_INVALIDARG;
    const int32_t offset = LevelOffset(src, dst);

    LevelCopy levels[kMaxLevels];
    uint32_t count = 0;
    int32_t box[6] = {int32_t(b.Left),   int32_t(b.Top),   int32_t(b.Right),
                      int32_t(b.Bottom), int32_t(b.Front), int32_t(b.Back)};
    for (uint32_t i = 0; i < srcLevels && i < kMaxLevels; i++) {
        if (i) {
            HalveSpan(&box[0], &box[2]);
            HalveSpan(&box[1], &box[3]);
            HalveSpan(&box[4], &box[5]);
        }
        int32_t ss[3];
        LevelSize(s, i, ss);
        FitSpan(&box[0], &box[2], ss[0]);
        FitSpan(&box[1], &box[3], ss[1]);
        FitSpan(&box[4], &box[5], ss[2]);
        const int32_t dl = int32_t(i) - offset;
        if (dl < 0)
            continue;
        if (uint32_t(dl) >= dstLevels)
            break;
        LevelCopy &l = levels[count];
        l.srcSub = i, l.dstSub = uint32_t(dl);
        int32_t db[6] = {
            int32_t(arg->DstX >> dl), int32_t(arg->DstY >> dl), 0, 0, int32_t(arg->DstZ >> dl), 0};
        db[2] = db[0] + box[2] - box[0], db[3] = db[1] + box[3] - box[1], db[5] = db[4] + box[5] - box[4];
        int32_t ds[3];
        LevelSize(d, l.dstSub, ds);
        FitSpan(&db[0], &db[2], ds[0]);
        FitSpan(&db[1], &db[3], ds[1]);
        FitSpan(&db[4], &db[5], ds[2]);
        std::memcpy(l.srcBox, box, sizeof box);
        std::memcpy(l.dstBox, db, sizeof db);
        if (!BoxInside(l.srcBox, ss) || !BoxInside(l.dstBox, ds))
            return E_INVALIDARG;
        count++;
    }

    CopyFrame frame(hw, src, dst, 3, 0);
    return CopyLevels(hw, frame, src, dst, levels, count, true);
}

HRESULT HwBufBlt_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *arg = reinterpret_cast<const D3D9BufBltArgs *>(a);
    if (!arg)
        return E_INVALIDARG;
    HwResource *src = arg->source, *dst = arg->destination;
    if (!src || !dst || !src->record.subresources || !dst->record.subresources)
        return E_INVALIDARG;
    if (hw->gpuCount > 1 && dst->updateWord && hw->multiGpuMode != 1) {
        const HRESULT status = SyncBufferAcrossGpus(hw, dst);
        if (FAILED(status))
            return status;
    }
    // The count: the range, cut to what each side holds past its offset.
    const uint64_t srcBytes = BufferBytes(src->record), dstBytes = BufferBytes(dst->record);
    const uint64_t so = arg->sourceOffset, dof = arg->destinationOffset;
    if (so > srcBytes || dof > dstBytes)
        return E_INVALIDARG;
    const uint64_t bytes = std::min({uint64_t(arg->size), srcBytes - so, dstBytes - dof});
    const uint32_t se = ElementSize(src->record), de = ElementSize(dst->record);
    const uint32_t whole = dof == 0 && bytes == dstBytes;
    CopyFrame frame(hw, src, dst, 1, whole);
    const CilBufBltArgs args = {&src->record,       &dst->record,        0, 0, uint32_t(so / se),
                                uint32_t(dof / de), uint32_t(bytes / de)};
    const HRESULT result = resBufBlt(hw->cil, &args);
    frame.MarkUses(src, 0, dst, 0, false);
    return result;
}

HRESULT HwCopyRegion_(HardwareDevice *hw, HwWord a, HwWord, HwWord c, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_BLT *>(a);
    if (!arg)
        return E_INVALIDARG;
    HwResource *src = hwResourceOf(arg->hSrcResource), *dst = hwResourceOf(arg->hDstResource);
    if (!hwSubresourceValid(src, arg->SrcSubResourceIndex) ||
        !hwSubresourceValid(dst, arg->DstSubResourceIndex))
        return E_INVALIDARG;
    const int32_t sr[4] = {arg->SrcRect.left, arg->SrcRect.top, arg->SrcRect.right, arg->SrcRect.bottom};
    const int32_t dr[4] = {arg->DstRect.left, arg->DstRect.top, arg->DstRect.right, arg->DstRect.bottom};
    const CilSubresource &ss = src->record.subresources[arg->SrcSubResourceIndex];
    const CilSubresource &ds = dst->record.subresources[arg->DstSubResourceIndex];
    if (!hwRectInside(sr, ss.width, ss.height) || !hwRectInside(dr, ds.width, ds.height))
        return E_INVALIDARG;
    CilBltArgs args = {};
    args.srcResource = &src->record, args.dstResource = &dst->record;
    args.srcSubresource = arg->SrcSubResourceIndex, args.dstSubresource = arg->DstSubResourceIndex;
    const int32_t sb[6] = {sr[0], sr[1], sr[2], sr[3], 0, 1}, db[6] = {dr[0], dr[1], dr[2], dr[3], 0, 1};
    std::memcpy(args.srcBox, sb, sizeof sb);
    std::memcpy(args.dstBox, db, sizeof db);
    args.pointFilter = dst->format == kCopyFormatP8;
    args.flags = (uint32_t(c) & kRotationMask) << kCopyRotationShift;
    args.flags2 = kRegionFlag2;
    if ((arg->Flags & ~0x7FFu) == 0x800)
        cilReloadStateConstants(hw->cil);
    return resCopy(hw->cil, &args);
}

HRESULT cilReloadStateConstants(__CilDevice *cil)
{
    return cil->stateBuffer.handle ? cilFillStateBuffer(cil) : S_OK;
}

HRESULT CopyAllocationRange(const CopyRangeArgs *args, __CilDevice *cil)
{
    if (!args || !cil || !cil->cm || !args->source || !args->destination || !args->source->handle ||
        !args->destination->handle)
        return E_INVALIDARG;
    if (uint64_t(args->sourceOffset) + args->count > args->source->size ||
        uint64_t(args->destinationOffset) + args->count > args->destination->size)
        return E_INVALIDARG;
    if (!args->count)
        return S_OK;
    // The inline copy reserves the room its form of the copy takes; without
    // it, E_FAIL and nothing is written.
    CilUploadRequest request = {};
    request.destination = args->destination;
    request.destinationOffset = args->destinationOffset;
    request.source = args->source;
    request.sourceOffset = args->sourceOffset;
    request.size = args->count;
    const HRESULT result = cilUploadInline(cil, nullptr, &request);
    cmFlushAll(cil->cm);
    return result;
}
