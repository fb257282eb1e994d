// Blt: one rectangle of a sub-resource into a rectangle of another. The
// method classifies the request and hands it to an engine: nothing for the
// private kinds, the CPU shadow for the profile's overlay textures, the
// video composition blit for conversions and enhanced presentation, and the
// common layer's copy for everything else. An overlapping copy within one
// sub-resource goes through a temporary surface. Every temporary is freed
// and every 'AYUV' code restored on every exit.
#include <cstring>

#include "copy/copy.h"
#include "ddi/d3d9_device.h"
#include "hw/channel.h"
#include "hw/copies.h"
#include "hw/draw.h"
#include "mm/mm.h"
#include "os/os.h"
#include "surface/surface.h"

namespace
{

constexpr uint32_t kBltSourceColorKey = 0x4, kBltPresent = 0x80, kBltFirstGpu = 0x100,
                   kBltPresentMask = 0x700;
constexpr uint32_t kBltReloadField = 0xFFFFF800, kBltReload = 0x800, kBltOverride = 0x1000;
constexpr uint32_t kD3dFormatArgb = 21, kD3dFormatXrgb = 22, kD3dFormatRgb565 = 23, kD3dFormatP8 = 41;
constexpr uint32_t kFourCcYuy2 = 0x32595559, kFourCcAyuv = 0x56555941;
constexpr uint32_t kFormatCodeArgb = 80, kFormatCodeAyuv = 119, kFormatCodeNv12 = 95;
constexpr uint32_t kLayoutPacked422 = kResLayoutPacked, kLayoutOtherYuv = kResLayoutVideoFormat;
constexpr uint32_t kStateForcedMsaaExcluded = 0x2000000, kStateForcedMsaaMarks = 0x4000000 | 0x10000000;
constexpr uint32_t kStateOverlayContent = 0x80000; // usage word 3 bit 19
constexpr uint32_t kProfileFlagVideoPresent = 0x10000000;
constexpr uint32_t kResourceFlagVolume = 0x40000;
// CilBltArgs flags.
constexpr uint32_t kCopyColorKey = 0x800, kCopyRotationFromSource = 0x200, kCopyOverride = 0x80000000;
constexpr uint32_t kRotationShift = 6;
constexpr uint32_t kOptionTintora = 1, kOptionTonal = 2, kOptionColorKey = 0x10;

// A single-level temporary surface: freed on every exit.
struct Temporary {
    explicit Temporary(__CilDevice *device) : cil(device) {}
    ~Temporary()
    {
        if (record) {
            resDestroy(cil, record);
            osFreeMem(record);
        }
    }
    HRESULT Create(uint32_t formatCode, uint32_t width, uint32_t height)
    {
        InternalResourceDesc desc = {};
        desc.formatCode = formatCode;
        desc.surfaceCount = 1;
        desc.width = width ? width : 1, desc.height = height ? height : 1;
        desc.placement = kCilPlaceLocal;
        desc.result = &record;
        return SUCCEEDED(CreateInternalResource(cil, &desc, 0)) ? S_OK : E_OUTOFMEMORY;
    }
    __CilDevice *cil;
    CilResource *record = nullptr;
};

// 'AYUV' on both sides converts as A8R8G8B8; the codes come back on every
// exit.
struct AyuvAsArgb {
    AyuvAsArgb(CilResource *s, CilResource *d) : src(s), dst(d) {}
    void Apply()
    {
        src->format = dst->format = kFormatCodeArgb;
        applied = true;
    }
    ~AyuvAsArgb()
    {
        if (applied)
            src->format = dst->format = kFormatCodeAyuv;
    }
    CilResource *src, *dst;
    bool applied = false;
};

// The enhancement option of a presentation from the refreshed words.
uint32_t EnhancementOption(const CilRegOptions &o)
{
    const uint32_t mode = o.QxGDW_TintoraMode & ~0x400u;
    if (mode == 1 || mode == 8 || mode == 16 || mode == 32 ||
        ((o.QxGDW_TintoraMode & 0x400) && o.QxGDW_TintoraColor != 0x80808080))
        return kOptionTintora;
    if ((o.QxGDW_TonalAdjustment & 0xFFFF) != 0xE11E)
        return kOptionTonal;
    return 0;
}

bool ConversionPath(const HwResource *src, const HwResource *dst, const int32_t sr[4], const int32_t dr[4])
{
    const CilResource &s = src->record, &d = dst->record;
    const bool sameFormat = src->format == dst->format;
    if (s.usage & kResUsageDecodeTarget)
        return true;
    if (s.layout & kLayoutOtherYuv)
        return true;
    if ((s.layout & kLayoutPacked422) && !sameFormat && !(src->flags & kResourceFlagVolume))
        return true;
    if ((d.layout & kLayoutPacked422) && !sameFormat)
        return true;
    return (s.layout & kLayoutPacked422) && (d.layout & kLayoutPacked422) && sameFormat &&
           s.kind == kResKind2D && d.kind == kResKind2D &&
           (sr[2] - sr[0] != dr[2] - dr[0] || sr[3] - sr[1] != dr[3] - dr[1]);
}

void Box(int32_t box[6], const int32_t r[4])
{
    box[0] = r[0], box[1] = r[1], box[2] = r[2], box[3] = r[3], box[4] = 0, box[5] = 1;
}

// The profile's overlay texture takes a system-memory image through its CPU
// shadow and the content tracker, which are not built yet; the upload never
// fails the blit.
HRESULT UploadOverlayContent(HardwareDevice *, const D3DDDIARG_BLT &, HwResource *, HwResource *)
{
    QX_NOT_BUILT("UploadOverlayContent");
    return S_OK;
}

// The linked-device bookkeeping after the copy: reads of the source and
// writes of the destination (and their companions) at the cross-GPU fence
// on every GPU of the copy.
void RecordBltUses(HardwareDevice *hw, uint32_t copyMask, HwResource *src, uint32_t srcSub, HwResource *dst,
                   uint32_t dstSub)
{
    if (!hwLinked(hw) || !hw->cil->options.QxGDW_MULTIG_EnableHwEventSync || !copyMask)
        return;
    HwResource *sc = src->companion, *dc = dst->companion;
    const bool ts = TrackedForUses(src), td = TrackedForUses(dst);
    const bool tsc = sc && TrackedForUses(sc), tdc = dc && TrackedForUses(dc);
    if (!ts && !td && !tsc && !tdc)
        return;
    __CmDevice &cm = hw->device->cm;
    for (uint32_t g = 0; g < hw->gpuCount; g++) {
        if (!(copyMask & 1u << g))
            continue;
        if (ts)
            RecordGpuUse(hw, src, srcSub, g, false);
        if (tsc)
            RecordGpuUse(hw, sc, srcSub, g, false);
        if (td)
            RecordGpuUse(hw, dst, dstSub, g, true);
        if (tdc)
            RecordGpuUse(hw, dc, dstSub, g, true);
        cm.targetMask = 1u << g;
        EmitCrossGpuFence(hw, g);
    }
}

// The blit once both sides are known to be valid (steps after the private
// kinds).
HRESULT BltChecked(HardwareDevice *hw, const D3DDDIARG_BLT &arg, HwResource *src, HwResource *dst,
                   uint32_t *copyMask)
{
    __CilDevice *cil = hw->cil;
    const CilRegOptions &o = cil->options;
    const uint32_t flags = arg.Flags;
    int32_t sr[4] = {arg.SrcRect.left, arg.SrcRect.top, arg.SrcRect.right, arg.SrcRect.bottom};
    const int32_t dr[4] = {arg.DstRect.left, arg.DstRect.top, arg.DstRect.right, arg.DstRect.bottom};
    __CmDevice &cm = hw->device->cm;

    if (hw->gpuCount > 1) {
        const CilSubresource &ds = dst->record.subresources[arg.DstSubResourceIndex];
        const uint32_t whole =
            dr[0] == 0 && dr[1] == 0 && uint32_t(dr[2]) == ds.width && uint32_t(dr[3]) == ds.height;
        CrossGpuCopyRequest request = {src,   dst, arg.DstSubResourceIndex, arg.SrcSubResourceIndex, 0,
                                       whole, 0};
        PrepareCrossGpuCopy(hw, &request);
        cm.targetMask = request.resultMask;
        *copyMask = request.resultMask;
    }

    // Overlapping rectangles of one sub-resource: the source is copied aside.
    CilResource *source = &src->record;
    uint32_t sourceSub = arg.SrcSubResourceIndex;
    Temporary aside(cil);
    if (src == dst && arg.SrcSubResourceIndex == arg.DstSubResourceIndex && RectsOverlap(dr, sr)) {
        const HRESULT made = aside.Create(src->record.format, src->record.width, src->record.height);
        if (FAILED(made))
            return made;
        CilBltArgs copy = {};
        copy.srcResource = source, copy.dstResource = aside.record;
        copy.srcSubresource = sourceSub, copy.dstSubresource = 0;
        Box(copy.srcBox, sr);
        Box(copy.dstBox, sr);
        const HRESULT copied = resCopy(cil, &copy);
        if (FAILED(copied))
            return copied;
        source = aside.record, sourceSub = 0;
    }

    // Presentation class.
    const uint32_t profileFlags = uint32_t(d3d9ProfileFlags(hw->device->profile));
    const uint32_t profile = hwProfile(hw);
    const bool presentClass = ((dst->record.usage & kResUsagePrimary) || (flags & kBltPresentMask)) &&
                              ((profileFlags & kProfileFlagVideoPresent) ||
                               (source->layout & (kLayoutPacked422 | kLayoutOtherYuv))) &&
                              !(source->layout & kResLayoutSystemMemory);
    const bool videoPresent = (profile == 331 && (source->usage & kResUsageVideoProcessTarget)) ||
                              (profile == 315 && (source->usage & kResUsageVideo));
    uint32_t option = 0;
    if (presentClass || videoPresent) {
        RefreshMmioFlipState(cil, 0);
        option = EnhancementOption(o);
    }
    const uint32_t rotation = (flags & kBltPresent) ? dst->record.rotation : 0;

    if (src->record.placement != kCilPlaceSystem && dst->record.placement != kCilPlaceSystem &&
        ConversionPath(src, dst, sr, dr)) {
        AyuvAsArgb ayuv(&src->record, &dst->record);
        if (src->format == kFourCcAyuv && dst->format == kFourCcAyuv)
            ayuv.Apply();
        if ((src->format == kFourCcYuy2 || (src->record.layout & kLayoutOtherYuv)) &&
            (dst->format == kD3dFormatXrgb || dst->format == kD3dFormatRgb565) &&
            ((dst->record.usage & kResUsagePrimary) || (flags & kBltFirstGpu)) && MmioFlipEnabled(hw)) {
            const VideoOverlayPresent hand = {1, 7, source, sourceSub, {sr[0], sr[1], sr[2], sr[3]}, 0};
            PresentVideoByOverlay(hw, &hand);
        }
        VideoBltArgs pass = {source,
                             &dst->record,
                             sourceSub,
                             arg.DstSubResourceIndex,
                             {sr[0], sr[1], sr[2], sr[3]},
                             {dr[0], dr[1], dr[2], dr[3]},
                             0,
                             0,
                             0};
        Temporary enhanced(cil);
        bool nv12 = false;
        if (option && !(src->record.usage & kResUsageDecodeTarget)) {
            nv12 = src->record.format == kFormatCodeNv12;
            const HRESULT made = enhanced.Create(nv12 ? dst->record.format : src->record.format,
                                                 uint32_t(sr[2] - sr[0]), uint32_t(sr[3] - sr[1]));
            if (FAILED(made))
                return made;
            VideoBltArgs first = pass;
            const int32_t size[4] = {0, 0, sr[2] - sr[0], sr[3] - sr[1]};
            first.destination = enhanced.record;
            first.destinationSubresource = 0;
            std::memcpy(first.destinationRect, size, sizeof size);
            first.option = nv12 ? 0 : option;
            first.rotation = 0;
            const HRESULT firstPass = VideoCompositeBlt(hw, &first);
            if (FAILED(firstPass))
                return firstPass;
            pass.source = enhanced.record, pass.sourceSubresource = 0;
            std::memcpy(pass.sourceRect, size, sizeof size);
        }
        pass.option = nv12 ? kOptionTintora : 0;
        if (flags & kBltSourceColorKey)
            pass.option |= kOptionColorKey, pass.colorKey = arg.ColorKey;
        pass.rotation = rotation;
        return VideoCompositeBlt(hw, &pass);
    }

    if (presentClass || videoPresent) {
        if (MmioFlipEnabled(hw)) {
            const VideoOverlayPresent hand = {1, 7, source, sourceSub, {sr[0], sr[1], sr[2], sr[3]}, 0};
            PresentVideoByOverlay(hw, &hand);
        }
        if (option) {
            const VideoBltArgs pass = {source,
                                       &dst->record,
                                       sourceSub,
                                       arg.DstSubResourceIndex,
                                       {sr[0], sr[1], sr[2], sr[3]},
                                       {dr[0], dr[1], dr[2], dr[3]},
                                       option,
                                       0,
                                       rotation};
            return VideoCompositeBlt(hw, &pass);
        }
    }

    // The plain copy.
    CilBltArgs copy = {};
    copy.srcResource = source, copy.dstResource = &dst->record;
    copy.srcSubresource = sourceSub, copy.dstSubresource = arg.DstSubResourceIndex;
    Box(copy.srcBox, sr);
    Box(copy.dstBox, dr);
    copy.colorKey = arg.ColorKey;
    if (flags & kBltSourceColorKey)
        copy.flags |= kCopyColorKey;
    if (flags & kBltPresent)
        copy.flags |= (src->record.rotation & 7) << kRotationShift | kCopyRotationFromSource;
    if (src->format == kD3dFormatP8)
        copy.pointFilter = 1;
    if ((flags & kBltOverride) && hw->shadow) {
        const int32_t *w = hw->shadow->bltOverride;
        copy.clipRect[0] = dr[0], copy.clipRect[1] = dr[1], copy.clipRect[2] = dr[2],
        copy.clipRect[3] = dr[3];
        const int32_t so[4] = {w[5], w[4], w[5] + w[0], w[4] + w[1]};
        const int32_t doo[4] = {w[7], w[6], w[7] + w[2], w[6] + w[3]};
        Box(copy.srcBox, so);
        Box(copy.dstBox, doo);
        copy.flags |= kCopyOverride;
    }
    const HRESULT result = resCopy(cil, &copy);
    RecordBltUses(hw, *copyMask, src, arg.SrcSubResourceIndex, dst, arg.DstSubResourceIndex);
    return result;
}

} // namespace

HRESULT HwBlt_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_BLT *>(a);
    if (!arg)
        return E_INVALIDARG;
    __CilDevice *cil = hw->cil;
    const CilRegOptions &o = cil->options;
    if ((arg->Flags & kBltReloadField) == kBltReload)
        cilReloadStateConstants(cil);
    hwMarkAllChanged(hw);

    HwResource *src = hwResourceOf(arg->hSrcResource);
    HwResource *dst = hwResourceOf(arg->hDstResource);
    if (!src || !dst)
        return E_INVALIDARG;
    __CmDevice &cm = hw->device->cm;
    if (arg->Flags & kBltFirstGpu) {
        // Stays after the call: the present path relies on it.
        cm.targetMask = 1;
        const uint32_t count = o.QxGDW_D3D_MultiSampleCount;
        if (count != 0 && count != 0x40000000 && count != 0x80000000 && !hwPrivateKind(src->format) &&
            (src->record.usage & kResUsageRenderTarget) && !(src->record.layout & kResLayoutMultisample) &&
            !(src->record.state & kStateForcedMsaaExcluded))
            src->record.state |= kStateForcedMsaaMarks;
    }
    // The command channel keeps the destination as its target; the other
    // private kinds copy nothing.
    if (src->format == kHwKindCommandChannel && !hwPrivateKind(dst->format)) {
        SetChannelTarget(src, dst);
        return S_OK;
    }
    if (hwPrivateKind(src->format) || hwPrivateKind(dst->format))
        return S_OK;

    // Both sides inside their sub-resources, neither inverted.
    if (!hwSubresourceValid(src, arg->SrcSubResourceIndex) ||
        !hwSubresourceValid(dst, arg->DstSubResourceIndex))
        return E_INVALIDARG;
    const int32_t sr[4] = {arg->SrcRect.left, arg->SrcRect.top, arg->SrcRect.right, arg->SrcRect.bottom};
    const int32_t dr[4] = {arg->DstRect.left, arg->DstRect.top, arg->DstRect.right, arg->DstRect.bottom};
    const CilSubresource &ss = src->record.subresources[arg->SrcSubResourceIndex];
    const CilSubresource &ds = dst->record.subresources[arg->DstSubResourceIndex];
    const uint32_t scale = (src->record.state & kResStateBlockUnits) ? 4 : 1;
    const uint32_t dscale = (dst->record.state & kResStateBlockUnits) ? 4 : 1;
    if (!hwRectInside(sr, ss.width * scale, ss.height * scale) ||
        !hwRectInside(dr, ds.width * dscale, ds.height * dscale))
        return E_INVALIDARG;

    const uint32_t saved = cm.targetMask;
    uint32_t copyMask = 1;
    HRESULT result;
    if ((dst->record.state & kStateOverlayContent) && src->record.placement == kCilPlaceSystem &&
        src->format == kD3dFormatArgb)
        result = UploadOverlayContent(hw, *arg, src, dst);
    else
        result = BltChecked(hw, *arg, src, dst, &copyMask);
    if (hw->gpuCount > 1)
        cm.targetMask = saved;
    return result;
}
