// Blt: one rectangle of a sub-resource into a rectangle of another. The
// method classifies the request and hands it to an engine: nothing for the
// private kinds, the CPU shadow for the profile's overlay textures, the
// video composition blit for conversions and enhanced presentation, and the
// common layer's copy for everything else. An overlapping copy within one
// sub-resource goes through a temporary surface. Every temporary is freed
// and every 'AYUV' code restored on every exit.
#include <algorithm>
#include <cstring>

#include "copy/copy.h"
#include "ddi/d3d9_device.h"
#include "hw/channel.h"
#include "hw/copies.h"
#include "hw/draw.h"
#include "hw/formats.h"
#include "mm/mm.h"
#include "os/os.h"
#include "pass/pass.h"
#include "surface/surface.h"

namespace
{

// HwBlt_ checks the handles and rectangles, picks the GPUs, then gives the request either to
// UploadOverlayContent or to BltChecked. BltChecked may swap the source for a temporary, then
// tries the conversion path, the enhanced presentation and last the plain copy, and the first that
// applies returns. The overlay path keeps state between blits: the content box and the video flags
// of the destination decide how much the next upload copies. The command device's target mask is
// shared by these steps, so its save and restore in HwBlt_ must enclose them.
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
// The overlay texture's content word: the stored box came from a whole image.
constexpr uint32_t kVideoContentWhole = 0x200000;
constexpr int32_t kDirtyMargin = 16;

// A single-level temporary surface: freed on every exit.
struct Temporary {
    // Owns at most one record. It must be declared in a scope that outlives the last blit that
    // reads the surface, because the destructor destroys the resource and then frees the record's
    // memory.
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
        // An empty rectangle still gets a 1 x 1 surface. Whatever the reason for a failed
        // creation, the caller sees E_OUTOFMEMORY.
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
    // Only the format code in the two records changes; the D3D format beside each record stays
    // 'AYUV', so later tests on it still hold. The destructor writes the 'AYUV' code as a
    // constant, not a saved value, so Apply is valid only when both sides were 'AYUV'.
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
    // Bit 0x400 is taken off before the mode is compared. 0x401 leaves mode 1 and is enough by
    // itself; 0x400 leaves mode 0 and counts only with a colour other than 0x80808080.
    const uint32_t mode = o.QxGDW_TintoraMode & ~0x400u;
    if (mode == 1 || mode == 8 || mode == 16 || mode == 32 ||
        ((o.QxGDW_TintoraMode & 0x400) && o.QxGDW_TintoraColor != 0x80808080))
        return kOptionTintora;
    // Reached only when the first option was not chosen, so the two never combine. A low half of
    // 0xE11E means no adjustment; the high half is ignored.
    if ((o.QxGDW_TonalAdjustment & 0xFFFF) != 0xE11E)
        return kOptionTonal;
    return 0;
}

// True sends the blit to VideoCompositeBlt instead of the common copy. A decode target or a
// video-format source goes there whatever the destination is; packed 4:2:2 on one side needs a
// change of format as well.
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
    // Packed 4:2:2 to the same format needs the video path only for scaling: 720 x 480 to 1440 x
    // 960 is true, while 720 x 480 to 720 x 480 is false and stays a plain copy.
    return (s.layout & kLayoutPacked422) && (d.layout & kLayoutPacked422) && sameFormat &&
           s.kind == kResKind2D && d.kind == kResKind2D &&
           (sr[2] - sr[0] != dr[2] - dr[0] || sr[3] - sr[1] != dr[3] - dr[1]);
}

void Box(int32_t box[6], const int32_t r[4])
{
    // The order is left, top, right, bottom, front, back, with one slice of depth.
    box[0] = r[0], box[1] = r[1], box[2] = r[2], box[3] = r[3], box[4] = 0, box[5] = 1;
}

// ---- The overlay texture's content upload ---------------------------------------

// A sub-resource's rows of 32-bit pixels.
struct PixelRows {
    // The rows are borrowed, not owned; the pitch is in bytes, while width and height are in
    // pixels.
    uint8_t *bytes;
    uint32_t pitch;
    int32_t width, height;
};

// A block of pixels from (sx, sy) of one image to (dx, dy) of another, cut
// to both.
void CopyPixels(const PixelRows &from, int32_t sx, int32_t sy, const PixelRows &to, int32_t dx, int32_t dy,
                int32_t width, int32_t height)
{
    // Only the right and bottom edges are cut: 20 pixels from x = 90 of a 100 pixel wide image
    // become 10. A start beyond the edge makes the size negative, and a negative start drops the
    // whole block instead of shifting it; the test below catches both.
    width = std::min({width, from.width - sx, to.width - dx});
    height = std::min({height, from.height - sy, to.height - dy});
    if (width <= 0 || height <= 0 || sx < 0 || sy < 0 || dx < 0 || dy < 0)
        return;
    // Each row is copied by itself because the two pitches may differ.
    for (int32_t y = 0; y < height; y++)
        std::memcpy(to.bytes + size_t(dy + y) * to.pitch + size_t(dx) * 4,
                    from.bytes + size_t(sy + y) * from.pitch + size_t(sx) * 4, size_t(width) * 4);
}

bool BoxHoldsAnything(const uint32_t box[4])
{
    // Four zeros stand for an empty box, so a box with a single nonzero edge already counts as
    // content.
    return (box[0] | box[1] | box[2] | box[3]) != 0;
}

// The texture's CPU copy as rows (the layout of its staging copy).
PixelRows CpuCopyRows(const HwResource *dst, uint32_t sub)
{
    // Needs stagingCopy to be set, so both uses come after hwOverlayCpuCopy has succeeded. A
    // staging copy with one sub-resource serves each level through index 0.
    const CilResource &r = dst->record, &staging = *r.stagingCopy;
    const CilSubresource &s = staging.subresources[staging.subresourceCount == 1 ? 0 : sub];
    return {static_cast<uint8_t *>(r.sysCopy) + (s.slices ? s.slices[0].offset : 0), s.pitch,
            int32_t(s.width), int32_t(s.height)};
}

// The stored content box, grown by the margin and cut to the texture, goes
// from the CPU copy through the staging copy into the texture.
HRESULT UploadDirtyRows(HardwareDevice *hw, HwResource *dst, uint32_t sub, const PixelRows &rows)
{
    CilResource &r = dst->record, &staging = *r.stagingCopy;
    const uint32_t index = staging.subresourceCount == 1 ? 0 : sub;
    const CilSubresource &level = r.subresources[sub];
    const uint32_t *box = hwContentBox(dst);
    // The sums are made in 64 bits because the box is unsigned: a top edge of 4 less the margin
    // must become -12 and then 0, not wrap. In a 1920 x 1080 level the box 100, 4, 300, 200 grows
    // to 84, 0, 316, 216.
    const int64_t w = std::min<int64_t>(level.width, rows.width),
                  h = std::min<int64_t>(level.height, rows.height);
    const int32_t dirty[4] = {int32_t(std::max<int64_t>(0, int64_t(box[0]) - kDirtyMargin)),
                              int32_t(std::max<int64_t>(0, int64_t(box[1]) - kDirtyMargin)),
                              int32_t(std::min<int64_t>(w, int64_t(box[2]) + kDirtyMargin)),
                              int32_t(std::min<int64_t>(h, int64_t(box[3]) + kDirtyMargin))};
    if (dirty[0] >= dirty[2] || dirty[1] >= dirty[3])
        return S_OK;

    CilAllocRecord &record = staging.allocRecords[0];
    __CmDevice *cm = &hw->device->cm;
    __MmLockRequest lock = {};
    lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(record.handle));
    // Discarding the old staging pixels is fine because the copy below reads just the dirty box,
    // which is the part written here.
    lock.flags = kMmLockDiscard | kMmLockEntire | kMmLockWriteOnly;
    HRESULT status = mmLock(cm, &lock);
    if (FAILED(status))
        return status;
    if (lock.cpu) {
        const CilSubresource &s = staging.subresources[index];
        // The CPU copy has the staging layout, so its pitch and size describe the mapped memory
        // too.
        const PixelRows mapped = {static_cast<uint8_t *>(lock.cpu) + (s.slices ? s.slices[0].offset : 0),
                                  rows.pitch, rows.width, rows.height};
        CopyPixels(rows, dirty[0], dirty[1], mapped, dirty[0], dirty[1], dirty[2] - dirty[0],
                   dirty[3] - dirty[1]);
    }
    // The mapping is closed before the copy that uses the staging surface as its source is issued.
    const __MmUnlockRequest unlock = {1, &lock.record};
    mmUnlock(&unlock, cm);

    CilBltArgs copy = {};
    copy.srcResource = &staging, copy.dstResource = &r;
    copy.srcSubresource = index, copy.dstSubresource = sub;
    // The same box on both sides: the pixels keep their place and are not scaled.
    Box(copy.srcBox, dirty);
    Box(copy.dstBox, dirty);
    copy.flags2 = kBlt2StagingCopy;
    status = resCopy(hw->cil, &copy);
    // The refresh and the flush run even after a failed copy; the status returned is still that of
    // the copy.
    resRefreshBindings(hw->cil, &r, nullptr, 1);
    cmFlushAll(cm);
    return status;
}

// The profile's overlay texture takes a system-memory image through its CPU
// copy: a whole image is scanned for the box that holds anything, a part of
// one is merged into the stored box, and only the stored box (with a
// margin) is uploaded. The image's own pitch and size are used, cut to the
// texture.
HRESULT UploadOverlayContent(HardwareDevice *hw, const D3DDDIARG_BLT &arg, HwResource *src, HwResource *dst)
{
    const uint32_t sub = arg.DstSubResourceIndex;
    const CilSubresource &is = src->record.subresources[arg.SrcSubResourceIndex];
    const CilSubresource &ds = dst->record.subresources[sub];
    const PixelRows image = {is.slices ? is.slices[0].cpuAddress : nullptr, is.pitch, int32_t(is.width),
                             int32_t(is.height)};
    // The pixel copies move four bytes per pixel, so a pitch shorter than a row of such pixels is
    // refused.
    if (!image.bytes || image.pitch < is.width * 4)
        return E_FAIL;
    const int32_t sr[4] = {arg.SrcRect.left, arg.SrcRect.top, arg.SrcRect.right, arg.SrcRect.bottom};
    const int32_t dr[4] = {arg.DstRect.left, arg.DstRect.top, arg.DstRect.right, arg.DstRect.bottom};
    // This points at the stored box itself, not a snapshot, so the tests further down see what the
    // scan or the merge has just left in it.
    uint32_t *box = hwContentBox(dst);

    // The whole image; the scan reads a 1920 x 1080 image, so a smaller one
    // is taken as a part.
    const bool whole = uint32_t(dr[2]) == ds.width && uint32_t(dr[3]) == ds.height &&
                       uint32_t(sr[2]) == is.width && uint32_t(sr[3]) == is.height;
    if (whole && is.width >= kOverlayContentWidth && is.height >= kOverlayContentHeight) {
        dst->videoFlags |= kHwVideoContentTracked | kVideoContentWhole;
        TrackOverlayContent(image.bytes, image.pitch, dst);
        // An image with nothing in it ends here with the whole-image flag set and the CPU copy not
        // updated. The next partial blit depends on that pair of facts.
        if (!BoxHoldsAnything(box))
            return S_OK;
        const HRESULT made = hwOverlayCpuCopy(hw, dst, sub);
        if (FAILED(made))
            return made;
        const PixelRows rows = CpuCopyRows(dst, sub);
        CopyPixels(image, 0, 0, rows, 0, 0, rows.width, rows.height);
        return UploadDirtyRows(hw, dst, sub, rows);
    }

    const HRESULT made = hwOverlayCpuCopy(hw, dst, sub);
    if (FAILED(made))
        return made;
    const PixelRows rows = CpuCopyRows(dst, sub);
    // The whole-image flag with an empty box means the last whole image was never written to the
    // CPU copy, so all of this image is taken, not just the part. Otherwise the CPU copy is
    // current and the rectangle is enough.
    if (!(dst->videoFlags & kVideoContentWhole) || BoxHoldsAnything(box))
        CopyPixels(image, sr[0], sr[1], rows, dr[0], dr[1], dr[2] - dr[0], dr[3] - dr[1]);
    else
        CopyPixels(image, 0, 0, rows, 0, 0, rows.width, rows.height);
    // The flag is cleared only after the test above has used it, and from then on partial blits
    // copy just their rectangle.
    dst->videoFlags = (dst->videoFlags | kHwVideoContentTracked) & ~kVideoContentWhole;
    // The merge is given the CPU copy's rows, so the new pixels must already be there.
    const OverlayContentUpdate update = {rows.bytes, rows.pitch, {dr[0], dr[1], dr[2], dr[3]}, dst};
    MergeOverlayContentRect(&update);
    return BoxHoldsAnything(box) ? UploadDirtyRows(hw, dst, sub, rows) : S_OK;
}

// The linked-device bookkeeping after the copy: reads of the source and
// writes of the destination (and their companions) at the cross-GPU fence
// on every GPU of the copy.
void RecordBltUses(HardwareDevice *hw, uint32_t copyMask, HwResource *src, uint32_t srcSub, HwResource *dst,
                   uint32_t dstSub)
{
    // Does nothing unless the GPUs are linked, the sync option is on and the copy ran on at least
    // one GPU.
    if (!hwLinked(hw) || !hw->cil->options.QxGDW_MULTIG_EnableHwEventSync || !copyMask)
        return;
    HwResource *sc = src->companion, *dc = dst->companion;
    const bool ts = TrackedForUses(src), td = TrackedForUses(dst);
    const bool tsc = sc && TrackedForUses(sc), tdc = dc && TrackedForUses(dc);
    // With nothing tracked on either side no fence is emitted at all.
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
        // The mask is narrowed to one GPU for its fence and is left on the last one visited;
        // HwBlt_ puts the saved mask back afterwards.
        cm.targetMask = 1u << g;
        EmitCrossGpuFence(hw, g);
    }
}

// The blit once both sides are known to be valid (steps after the private
// kinds).
HRESULT BltChecked(HardwareDevice *hw, const D3DDDIARG_BLT &arg, HwResource *src, HwResource *dst,
                   uint32_t copyMask)
{
    __CilDevice *cil = hw->cil;
    const CilRegOptions &o = cil->options;
    const uint32_t flags = arg.Flags;
    int32_t sr[4] = {arg.SrcRect.left, arg.SrcRect.top, arg.SrcRect.right, arg.SrcRect.bottom};
    const int32_t dr[4] = {arg.DstRect.left, arg.DstRect.top, arg.DstRect.right, arg.DstRect.bottom};

    // Overlapping rectangles of one sub-resource: the source is copied aside.
    CilResource *source = &src->record;
    // From here source and sourceSub name what is read, which may become the temporary, while src
    // stays the application's resource for the format tests and the use records.
    uint32_t sourceSub = arg.SrcSubResourceIndex;
    // Declared outside the branch so that the surface lives until the final blit has been issued.
    Temporary aside(cil);
    if (src == dst && arg.SrcSubResourceIndex == arg.DstSubResourceIndex && RectsOverlap(dr, sr)) {
        // The temporary has the full size of the resource and receives the pixels at the same
        // coordinates, so sr needs no change when the source is swapped.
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
        // The refresh must come first: o is a reference to the device's options, so
        // EnhancementOption reads the words as they are after this call.
        RefreshMmioFlipState(cil, 0);
        option = EnhancementOption(o);
    }
    const uint32_t rotation = (flags & kBltPresent) ? dst->record.rotation : 0;

    // With either side in system memory the blit skips this path, whatever its formats.
    if (src->record.placement != kCilPlaceSystem && dst->record.placement != kCilPlaceSystem &&
        ConversionPath(src, dst, sr, dr)) {
        // Lives to the end of this block, so the changed codes cover both composition passes and
        // are restored on the early returns too.
        AyuvAsArgb ayuv(&src->record, &dst->record);
        if (src->format == kFourCcAyuv && dst->format == kFourCcAyuv)
            ayuv.Apply();
        if ((src->format == kFourCcYuy2 || (src->record.layout & kLayoutOtherYuv)) &&
            (dst->format == kD3dFormatXrgb || dst->format == kD3dFormatRgb565) &&
            ((dst->record.usage & kResUsagePrimary) || (flags & kBltFirstGpu)) && MmioFlipEnabled(hw)) {
            const VideoOverlayPresent hand = {1, 7, source, sourceSub, {sr[0], sr[1], sr[2], sr[3]}, 0};
            // The overlay gets the image in addition to the blit: nothing is returned here and the
            // composition below still runs.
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
        // Enhancement takes two passes. The first moves the source rectangle unscaled into a
        // temporary of its size, so 100, 50, 740, 530 becomes 0, 0, 640, 480; the second scales it
        // into the destination. Decode targets go straight to the second pass.
        if (option && !(src->record.usage & kResUsageDecodeTarget)) {
            // An NV12 source is first converted to the destination's format with no option, and
            // the enhancement moves to the second pass. Other formats are enhanced in the first
            // pass and keep their own format in the temporary.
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
            // Rotation and the colour key are left to the final pass, so each is applied once.
            first.rotation = 0;
            const HRESULT firstPass = VideoCompositeBlt(hw, &first);
            if (FAILED(firstPass))
                return firstPass;
            pass.source = enhanced.record, pass.sourceSubresource = 0;
            std::memcpy(pass.sourceRect, size, sizeof size);
        }
        pass.option = nv12 ? kOptionTintora : 0;
        // The key is added to the option bits, so it can go together with an enhancement.
        if (flags & kBltSourceColorKey)
            pass.option |= kOptionColorKey, pass.colorKey = arg.ColorKey;
        pass.rotation = rotation;
        return VideoCompositeBlt(hw, &pass);
    }

    // Presentations that need no conversion. With an enhancement option the composition blit does
    // the work; without one the overlay call, if made, is followed by the plain copy.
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
    // The plain copy takes the rotation from the source, while the composition passes use the
    // destination's. Three bits sit just below the marker bit: rotation 3 gives 0xC0 and 0x200,
    // together 0x2C0.
    if (flags & kBltPresent)
        copy.flags |= (src->record.rotation & 7) << kRotationShift | kCopyRotationFromSource;
    // P8 pixels are palette indices, and a blend of two indices would name an unrelated colour.
    if (src->format == kD3dFormatP8)
        copy.pointFilter = 1;
    if ((flags & kBltOverride) && hw->shadow) {
        // Words 0 to 3 are the source width and height and the destination width and height; words
        // 4 to 7 are source top, source left, destination top, destination left. With 64, 32, 128,
        // 64, 8, 16, 0, 4 the boxes are 16, 8, 80, 40 and 4, 0, 132, 64. The caller's destination
        // rectangle stays as the clip.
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
    // Records the application's source, even when the pixels came through the temporary, and runs
    // whether or not the copy succeeded.
    RecordBltUses(hw, copyMask, src, arg.SrcSubResourceIndex, dst, arg.DstSubResourceIndex);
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
    // The whole field above bit 10 must equal 0x800: flags 0x880 reload the constants, while
    // 0x1800 does not because the override bit lies in the same field.
    if ((arg->Flags & kBltReloadField) == kBltReload)
        cilReloadStateConstants(cil);
    // Comes before the checks, so a call refused below has still marked everything as changed.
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
        // The private kinds are ruled out here explicitly because their own exit comes later.
        if (count != 0 && count != 0x40000000 && count != 0x80000000 && !hwPrivateKind(src->format) &&
            (src->record.usage & kResUsageRenderTarget) && !(src->record.layout & kResLayoutMultisample) &&
            !(src->record.state & kStateForcedMsaaExcluded))
            src->record.state |= kStateForcedMsaaMarks;
    }
    // The command channel keeps the destination as its target; the other
    // private kinds copy nothing.
    if (src->format == kHwKindCommandChannel && !hwPrivateKind(dst->format)) {
        // Returns before the sub-resource and rectangle checks, so those fields of the request are
        // not looked at.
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
    // Sizes held in 4 x 4 blocks are scaled to pixels for the check: a level stored as 64 blocks
    // wide accepts a right edge up to 256.
    const uint32_t scale = (src->record.state & kResStateBlockUnits) ? 4 : 1;
    const uint32_t dscale = (dst->record.state & kResStateBlockUnits) ? 4 : 1;
    if (!hwRectInside(sr, ss.width * scale, ss.height * scale) ||
        !hwRectInside(dr, ds.width * dscale, ds.height * dscale))
        return E_INVALIDARG;

    // The GPUs that run the copy.
    const uint32_t saved = cm.targetMask;
    // One GPU means mask 1. With more, PrepareCrossGpuCopy decides which GPUs take part, and the
    // same mask later selects the ones whose uses are recorded.
    uint32_t copyMask = 1;
    if (hw->gpuCount > 1) {
        const uint32_t whole =
            dr[0] == 0 && dr[1] == 0 && uint32_t(dr[2]) == ds.width && uint32_t(dr[3]) == ds.height;
        CrossGpuCopyRequest request = {src,   dst, arg->DstSubResourceIndex, arg->SrcSubResourceIndex, 0,
                                       whole, 0};
        PrepareCrossGpuCopy(hw, &request);
        cm.targetMask = copyMask = request.resultMask;
    }
    // The overlay path needs 32-bit pixels on both sides because it copies and scans them as such;
    // a system-memory source in another format takes the general path.
    HRESULT result = S_OK;
    // The upload never fails the blit.
    if ((dst->record.state & kStateOverlayContent) && src->record.placement == kCilPlaceSystem &&
        src->format == kD3dFormatArgb && dst->record.bitsPerElement == 32)
        UploadOverlayContent(hw, *arg, src, dst);
    else
        result = BltChecked(hw, *arg, src, dst, copyMask);
    // The saved mask was read after the first-GPU step above, so for such a call this restores 1,
    // not the mask the call started with.
    if (hw->gpuCount > 1)
        cm.targetMask = saved;
    return result;
}
