// The copy entry: one working copy of the caller's arguments, the
// preparation of both resources (staging copy of a slow source, multisample
// companions, compression state), the boxes in block units and clipped,
// then the copy paths in their order until one succeeds.
//
// Input policy: the arguments are the front end's rendering of runtime
// rectangles. Null resources, sub-resource indices they lack, the layer's
// own flag bits on entry, and boxes still outside either sub-resource after
// clipping (always checked when clipping is suppressed, as the CPU path
// writes where the box says) are E_INVALIDARG before anything is written.
// An empty span on either side copies nothing (S_OK).
#include <cstring>

#include "copy/copy_private.h"
#include "mm/mm.h"

#include "resource/format.h"
#include "surface/surface.h"

namespace
{

// The layer's own flag bits: a temporary surface or resolve, the widened
// source box, the uniform-value marks and the companion copy.
constexpr uint32_t kBltInternalFlags = 0x800000 | 0x1000000 | 0x2000000 | 0x4000000 | 0x8000000;
constexpr uint32_t kBltRawCopy = 0x2;
constexpr uint32_t kBltRotation = 0x1C0;
constexpr uint32_t kBltRotationStep = 0x400;
constexpr uint32_t kBltMultisampleCompanions = 0x1000;
constexpr uint32_t kBltNoClip2 = 0x1; // flags2
constexpr uint32_t kBltUniformDestination = 0x2000000;
constexpr uint32_t kBltUniformPass = 0x4000000;
constexpr uint32_t kProfileReadBack2D = 65;
// Sub-resource state bits of a multisampled target's compression data.
constexpr uint32_t kSubStateCompressedData = 0x4;
constexpr uint32_t kSubStateAuxPending = 0x10;
constexpr uint32_t kSubStateMsaaCurrent = 0x20;
// Companions are not multisampled again: one level of recursion.
constexpr uint32_t kMaxCompanionDepth = 1;

uint32_t RenderTargetMarker(const __CilDevice *device)
{
    return device->renderTargetMarker;
}

// The CPU copy, or success without one when a simulator asks to skip it.
HRESULT CpuCopy(__CilDevice *device, const CilBltArgs *a, bool volume)
{
    if (cilSimulatorMode && device->modelSkipCpuCopy)
        return S_OK;
    return volume ? resCopyVolumeCpu(device, a) : resCopyCpu(device, a);
}

uint32_t SliceCount(const CilSubresource &s)
{
    return s.depth ? s.depth : 1;
}

bool WholeUnscaled(const CilBltArgs &a)
{
    const CilSubresource &s = a.srcResource->subresources[a.srcSubresource];
    const CilSubresource &d = a.dstResource->subresources[a.dstSubresource];
    const int32_t *sb = a.srcBox, *db = a.dstBox;
    return sb[0] == 0 && sb[1] == 0 && db[0] == 0 && db[1] == 0 && uint32_t(sb[2]) == s.width &&
           uint32_t(sb[3]) == s.height && uint32_t(db[2]) == d.width && uint32_t(db[3]) == d.height &&
           s.width == d.width && s.height == d.height;
}

// Whole-surface arguments between two companions: the boxes span them.
CilBltArgs CompanionArgs(const CilBltArgs &caller, CilResource *src, CilResource *dst)
{
    CilBltArgs a = caller;
    a.srcResource = src, a.dstResource = dst;
    const int32_t right = int32_t(src->subresources[a.srcSubresource].width);
    const int32_t bottom = int32_t(dst->subresources[a.dstSubresource].height);
    a.srcBox[2] = a.dstBox[2] = right;
    a.srcBox[3] = a.dstBox[3] = bottom;
    return a;
}

bool Companions(const CilResource *src, const CilResource *dst, const CilBltArgs &a)
{
    return src && dst && src->subresources && dst->subresources && a.srcSubresource < src->subresourceCount &&
           a.dstSubresource < dst->subresourceCount;
}

HRESULT CopyAt(__CilDevice *device, const CilBltArgs *caller, uint32_t level);

// Two multisampled depth buffers copy between their companions (and their
// stencil planes' companions).
HRESULT CopyMultisampleDepth(__CilDevice *device, const CilBltArgs &caller, uint32_t level)
{
    CilResource &src = *caller.srcResource, &dst = *caller.dstResource;
    CilResource *from = src.depthSide->msaaCompanion, *to = dst.depthSide->msaaCompanion;
    CilBltArgs a = CompanionArgs(caller, from, to);
    if (!Companions(from, to, a))
        return E_INVALIDARG;
    HRESULT result = CopyAt(device, &a, level + 1);
    if (FAILED(result))
        return result;
    dst.subresources[caller.dstSubresource].stateWord &= ~kSubStateMsaaCurrent;
    CilResource *sp = src.depthSide->stencilCompanion, *dp = dst.depthSide->stencilCompanion;
    if (sp && dp && sp->depthSide && dp->depthSide) {
        CilBltArgs planes = CompanionArgs(caller, sp->depthSide->msaaCompanion, dp->depthSide->msaaCompanion);
        if (!Companions(planes.srcResource, planes.dstResource, planes))
            return E_INVALIDARG;
        result = CopyAt(device, &planes, level + 1);
        if (SUCCEEDED(result) && dp->subresources && caller.dstSubresource < dp->subresourceCount)
            dp->subresources[caller.dstSubresource].stateWord &= ~kSubStateMsaaCurrent;
    }
    return result;
}

// The compression fix-ups before a copy; true when the destination's
// expansion must run again after it.
bool PrepareCompression(__CilDevice *device, const CilBltArgs &a, HRESULT *status)
{
    CilResource &src = *a.srcResource, &dst = *a.dstResource;
    CilSubresource &ss = src.subresources[a.srcSubresource];
    CilSubresource &ds = dst.subresources[a.dstSubresource];
    *status = S_OK;
    if ((src.colorSide || src.depthSide) &&
        ((src.layout & kResLayoutMultisample) || (ss.stateWord & kSubStateFastClear)) &&
        !(src.state & kResStateColorTags)) {
        *status = resDecompress(&src, device, a.srcSubresource, 0);
        if (FAILED(*status))
            return false;
    }
    if ((dst.colorSide || dst.depthSide) &&
        ((ds.stateWord & kSubStateFastClear) ||
         ((dst.layout & kResLayoutMultisample) && !(ds.stateWord & kSubStateMsaaCurrent))) &&
        !(dst.state & kResStateColorTags)) {
        *status = resDecompress(&dst, device, a.dstSubresource, 1);
        if (FAILED(*status))
            return false;
    }
    bool again = false;
    if (!(a.flags & kBltRawCopy) && (dst.layout & kResLayoutMultisample)) {
        // A new target's compression data is reset by its companion code;
        // here only its pending mark goes.
        if (dst.colorSide && (ds.stateWord & kSubStateAuxPending) && (ds.stateWord & kSubStateCompressedData)) {
            ds.stateWord &= ~kSubStateAuxPending;
        } else {
            ds.stateWord &= ~kSubStateNotCompressible;
            again = true;
        }
    }
    resSetCompressionState(&dst, a.dstSubresource, 1, 3);
    if (dst.depthSide && dst.depthSide->stencilCompanion)
        resSetCompressionState(dst.depthSide->stencilCompanion, a.dstSubresource, 1, 3);
    return again;
}

// The destination's expansion after a copy into a multisampled target.
HRESULT ExpandAgain(__CilDevice *device, const CilBltArgs &a, HRESULT result)
{
    CilResource &dst = *a.dstResource;
    CilExpandRequest request = {};
    request.resource = &dst;
    request.subresource = a.dstSubresource;
    if (dst.usage & kResUsageRenderTarget) {
        request.expandFlags = kResExpandCompanionSlices | kResExpandForget | kResExpandResolveColor;
        return resDecompressColor(device, &request, nullptr);
    }
    if (dst.usage & (kResUsageDepth | kResUsageStencil)) {
        request.expandFlags = kResExpandCompanionSlices | kResExpandForget | kResExpandResolveDepth |
                              kResExpandResolveStencil;
        return resDecompressDepth(device, &request, nullptr);
    }
    return result;
}

// Both sides of one axis inside their sizes, in either orientation.
bool SpanInside(int32_t a, int32_t b, uint32_t size)
{
    const int32_t lo = a < b ? a : b, hi = a < b ? b : a;
    return lo >= 0 && uint32_t(hi) <= size;
}

bool SpanEmpty(int32_t a, int32_t b)
{
    return a == b;
}

bool DepthIntoSystemMemory(const CilBltArgs &a)
{
    const CilResource &src = *a.srcResource, &dst = *a.dstResource;
    return (src.usage & (kResUsageDepth | kResUsageStencil)) && (src.layout & kResLayoutTiled) &&
           dst.placement == kCilPlaceSystem && !(dst.layout & kResLayoutTiled);
}

HRESULT RunPaths(__CilDevice *device, CilBltArgs *a)
{
    if (resDetectUniformUpload(device, a)) {
        cilBlt(device, a);
        a->flags &= ~(kBltUniformDestination | kBltUniformPass);
    }
    HRESULT result = E_FAIL;
    if (resCanCopySysmemStaged(a, device)) {
        result = resCopySysmemStaged(device, a);
        if (SUCCEEDED(result))
            return result;
    }
    if (FAILED(result) && resCanUploadInline(a, device))
        result = resUploadInlineRows(device, a);
    if (FAILED(result) && resCanCopyTiled(a, device))
        result = resUploadLinearToTiled(device, a);
    const uint32_t appId = device->profile ? device->profile->appId : 0;
    if (FAILED(result) && appId == kProfileReadBack2D && resCanReadBack2D(a, device))
        result = resReadBack2D(device, a);
    if (FAILED(result) && resCanCopyRowsLinear(a, device))
        result = resCopyRowsLinear(device, a);
    // The engine renders depth and stencil only into tiled surfaces: a tiled
    // depth or stencil source read into system memory is copied by the CPU,
    // whose locks wait for the source's expansion.
    if (FAILED(result) && DepthIntoSystemMemory(*a)) {
        // The CPU copy refuses sides that differ in the compression bit;
        // the source's elements are plain once its locks expanded it, so
        // the destination is taken as matching for this copy alone.
        CilSubresource &ds = a->dstResource->subresources[a->dstSubresource];
        const uint32_t saved = ds.stateWord;
        ds.stateWord = (ds.stateWord & ~kSubStateInitialClear) |
                       (a->srcResource->subresources[a->srcSubresource].stateWord & kSubStateInitialClear);
        result = CpuCopy(device, a, false);
        ds.stateWord = saved;
        return result;
    }
    if (FAILED(result)) {
        if (resPreferCpuCopy(a, device) || !kCopyBlitDrawsPixels) {
            result = CpuCopy(device, a, false);
        } else {
            result = cilBlt(device, a);
            if (FAILED(result))
                result = resCopyCpu(device, a);
        }
    }
    return result;
}

HRESULT CopyAt(__CilDevice *device, const CilBltArgs *caller, uint32_t level)
{
    if (!resBltArgsValid(device, caller) || (caller->flags & kBltInternalFlags))
        return E_INVALIDARG;
    CilBltArgs a = *caller;

    // A linear source in non-local memory reaches a tiled destination over
    // a narrow link through its staging copy in local memory.
    {
        const CilResource &src = *a.srcResource, &dst = *a.dstResource;
        const uint32_t link = device->chip ? device->chip->linkWidth : 0;
        if (src.placement == kCilPlaceNonLocal && dst.placement != kCilPlaceSystem &&
            (src.layout & kResLayoutLinear) && (dst.layout & kResLayoutTiled) && (link == 1 || link == 4)) {
            CilStagingRequest request = {};
            request.source = a.srcResource;
            request.subresourceIndex = a.srcSubresource;
            request.stagingKind = kResStagingReadBack;
            request.argFlags = kResStageLocalLinear;
            if (SUCCEEDED(resGetStagingCopy(device, &request, 1)) && request.record &&
                request.record->subresources && a.srcSubresource < request.record->subresourceCount)
                a.srcResource = request.record;
        }
    }
    CilResource &src = *a.srcResource, &dst = *a.dstResource;

    // A GPU-compressed companion of the destination is rebuilt before its
    // next use.
    if (device->options.QxGDW_D3D_TextureCompress && dst.textureCompressCopy)
        dst.textureCompressDirty = 1;

    if (level < kMaxCompanionDepth && (src.layout & kResLayoutMultisample) && (dst.layout & kResLayoutMultisample) &&
        src.depthSide && dst.depthSide && src.depthSide->msaaCompanion && dst.depthSide->msaaCompanion &&
        (src.layout & dst.layout & kResLayoutDepthKindMask) && WholeUnscaled(a))
        return CopyMultisampleDepth(device, a, level);

    if ((a.flags & kBltMultisampleCompanions) && src.format == dst.format && src.colorSide &&
        src.colorSide->msaaCompanion && dst.colorSide && dst.colorSide->msaaCompanion) {
        CilExpandRequest request = {kResExpandCompanionSlices | kResExpandResolveColor, &src, a.srcSubresource,
                                    nullptr};
        HRESULT status = resDecompressColor(device, &request, nullptr);
        if (SUCCEEDED(status)) {
            request = {kResExpandCompanionSlices | kResExpandForget | kResExpandResolveColor, &dst, a.dstSubresource,
                       nullptr};
            status = resDecompressColor(device, &request, nullptr);
        }
        if (FAILED(status))
            return status;
        a.srcResource = src.colorSide->msaaCompanion;
        a.dstResource = dst.colorSide->msaaCompanion;
        if (!Companions(a.srcResource, a.dstResource, a))
            return E_INVALIDARG;
        a.flags &= ~kBltMultisampleCompanions;
        for (int32_t &v : a.srcBox)
            v *= 2;
        for (int32_t &v : a.dstBox)
            v *= 2;
    }

    // Boxes in block units, then clipped unless the caller said not to.
    resBlockAlignBox(a.srcResource, a.srcBox);
    resBlockAlignBox(a.dstResource, a.dstBox);
    const CilSubresource &ss = a.srcResource->subresources[a.srcSubresource];
    const CilSubresource &ds = a.dstResource->subresources[a.dstSubresource];
    for (uint32_t axis = 0; axis < 3; axis++) {
        const uint32_t lo = axis == 2 ? 4 : axis, hi = axis == 2 ? 5 : axis + 2;
        if (SpanEmpty(a.srcBox[lo], a.srcBox[hi]) || SpanEmpty(a.dstBox[lo], a.dstBox[hi]))
            return S_OK;
    }
    const bool clip = !(a.flags & (kBltRawCopy | kBltRotation | kBltRotationStep)) && !(a.flags2 & kBltNoClip2);
    bool forward[6];
    for (uint32_t i = 0; i < 3; i++) {
        const uint32_t lo = i == 2 ? 4 : i, hi = i == 2 ? 5 : i + 2;
        forward[i] = a.srcBox[hi] >= a.srcBox[lo];
        forward[3 + i] = a.dstBox[hi] >= a.dstBox[lo];
    }
    if (clip) {
        resClipBltSpan(&a.srcBox[0], &a.srcBox[2], &a.dstBox[0], &a.dstBox[2], int32_t(ss.width), int32_t(ds.width));
        resClipBltSpan(&a.srcBox[1], &a.srcBox[3], &a.dstBox[1], &a.dstBox[3], int32_t(ss.height),
                       int32_t(ds.height));
        resClipBltSpan(&a.srcBox[4], &a.srcBox[5], &a.dstBox[4], &a.dstBox[5], int32_t(SliceCount(ss)), int32_t(SliceCount(ds)));
    }
    if (!SpanInside(a.srcBox[0], a.srcBox[2], ss.width) || !SpanInside(a.srcBox[1], a.srcBox[3], ss.height) ||
        !SpanInside(a.srcBox[4], a.srcBox[5], SliceCount(ss)) || !SpanInside(a.dstBox[0], a.dstBox[2], ds.width) ||
        !SpanInside(a.dstBox[1], a.dstBox[3], ds.height) || !SpanInside(a.dstBox[4], a.dstBox[5], SliceCount(ds)))
        return E_INVALIDARG;
    // A box outside its sub-resource comes out of clipping turned over; an
    // axis clipped to nothing copies nothing.
    for (uint32_t axis = 0; axis < 3; axis++) {
        const uint32_t lo = axis == 2 ? 4 : axis, hi = axis == 2 ? 5 : axis + 2;
        if (SpanEmpty(a.srcBox[lo], a.srcBox[hi]) || SpanEmpty(a.dstBox[lo], a.dstBox[hi]))
            return S_OK;
        if ((a.srcBox[hi] >= a.srcBox[lo]) != forward[axis] || (a.dstBox[hi] >= a.dstBox[lo]) != forward[3 + axis])
            return E_INVALIDARG;
    }

    HRESULT status = S_OK;
    const bool again = PrepareCompression(device, a, &status);
    if (FAILED(status))
        return status;
    const HRESULT result = RunPaths(device, &a);
    return again ? ExpandAgain(device, a, result) : result;
}

} // namespace

void resBlockAlignBox(const CilResource *resource, int32_t *box)
{
    if (resource->layout & kResLayoutBlockCompressed) {
        box[0] /= 4;
        box[2] = (box[2] + 3) / 4;
        if (box[3] < box[1]) {
            box[1] = (box[1] + 3) / 4;
            box[3] /= 4;
        } else {
            box[1] /= 4;
            box[3] = (box[3] + 3) / 4;
        }
    } else if (resource->layout & kResLayoutPacked) {
        box[0] &= ~1;
        box[2] = (box[2] + 1) & ~1;
    }
}

void resClipBltSpan(int32_t *srcStart, int32_t *srcEnd, int32_t *dstStart, int32_t *dstEnd, int32_t srcSize,
                    int32_t dstSize)
{
    const bool srcForward = *srcEnd >= *srcStart, dstForward = *dstEnd >= *dstStart;
    int64_t sLo = srcForward ? *srcStart : *srcEnd, sHi = srcForward ? *srcEnd : *srcStart;
    int64_t dLo = dstForward ? *dstStart : *dstEnd, dHi = dstForward ? *dstEnd : *dstStart;
    const int64_t sLen = sHi - sLo, dLen = dHi - dLo;
    // An empty span on either side has nothing to trim in proportion.
    if (sLen == 0 || dLen == 0)
        return;
    if (sLo < 0 || dLo < 0) {
        const int64_t t1 = dLo - dLen * sLo / sLen, t2 = sLo - sLen * dLo / dLen;
        const int64_t s0 = sLo > 0 ? sLo : 0, d0 = dLo > 0 ? dLo : 0;
        sLo = s0 > t2 ? s0 : t2;
        dLo = d0 > t1 ? d0 : t1;
    }
    if (sHi > srcSize || dHi > dstSize) {
        const int64_t u1 = dHi - (sHi - srcSize) * dLen / sLen, u2 = sHi - (dHi - dstSize) * sLen / dLen;
        const int64_t s1 = sHi < srcSize ? sHi : srcSize, d1 = dHi < dstSize ? dHi : dstSize;
        sHi = s1 < u2 ? s1 : u2;
        dHi = d1 < u1 ? d1 : u1;
    }
    // A span clipped past itself keeps its inversion: the caller refuses it.
    auto store = [](int32_t *start, int32_t *end, bool forward, int64_t lo, int64_t hi) {
        *start = int32_t(forward ? lo : hi);
        *end = int32_t(forward ? hi : lo);
    };
    store(srcStart, srcEnd, srcForward, sLo, sHi);
    store(dstStart, dstEnd, dstForward, dLo, dHi);
}

bool resDetectUniformUpload(__CilDevice *device, CilBltArgs *args)
{
    CilResource &src = *args->srcResource, &dst = *args->dstResource;
    if (!dst.tagSide || !dst.tagSide->tagRecord)
        return false;
    CilSubresource &ds = dst.subresources[args->dstSubresource];
    const CilSubresource &ss = src.subresources[args->srcSubresource];
    if (!ds.slices || !ss.slices)
        return false;
    if ((ds.stateWord & kSubStateFastClear) && (ds.slices[0].clearFlags & 1)) {
        args->flags |= kBltUniformDestination;
        return false;
    }
    const int32_t whole[6] = {0, 0, int32_t(ss.width), int32_t(ss.height), 0, int32_t(SliceCount(ss))};
    if (!(ds.stateWord & kSubStateFastClear) || src.placement != kCilPlaceSystem ||
        (src.format != dst.format && !(args->flags & kBltFormatsMayDiffer)) ||
        src.bitsPerElement != dst.bitsPerElement || ss.width != ds.width || ss.height != ds.height ||
        SliceCount(ss) != SliceCount(ds) || std::memcmp(args->srcBox, whole, sizeof whole) ||
        std::memcmp(args->dstBox, whole, sizeof whole) || RenderTargetMarker(device))
        return false;

    uint8_t value[16] = {};
    if (args->dstSubresource == 0) {
        const uint32_t n = src.bitsPerElement / 8;
        if (n == 0 || n > 16)
            return false;
        void *address = nullptr;
        uint32_t pitch = 0, slicePitch = 0;
        CilLockRequest lock = {&src, args->srcSubresource, kResLockReadOnly, nullptr, &address, &pitch, &slicePitch};
        if (FAILED(resLockSubresource(device, &lock)))
            return false;
        // Every element against the first; the first difference ends it.
        const auto *bytes = static_cast<const uint8_t *>(address);
        bool uniform = true;
        for (uint32_t z = 0; uniform && z < SliceCount(ss); z++)
            for (uint32_t y = 0; uniform && y < ss.height; y++) {
                const uint8_t *row = bytes + uint64_t(z) * slicePitch + uint64_t(y) * pitch;
                for (uint32_t x = 0; uniform && x < ss.width; x++)
                    uniform = !std::memcmp(row + uint64_t(x) * n, bytes, n);
            }
        uint32_t words[4] = {};
        std::memcpy(words, bytes, n);
        const CilUnlockRequest unlock = {&src, args->srcSubresource, kResUnlockUnmap};
        resUnlockSubresource(device, &unlock);
        if (!uniform)
            return false;
        uint32_t fill[4] = {};
        switch (n) {
        case 1:
            fill[0] = fill[1] = fill[2] = fill[3] = (words[0] & 0xFF) * 0x01010101u;
            break;
        case 2:
            fill[0] = fill[1] = fill[2] = fill[3] = (words[0] & 0xFFFF) * 0x00010001u;
            break;
        case 3:
            fill[0] = fill[1] = fill[2] = fill[3] = words[0] & 0xFFFFFF;
            break;
        case 4:
            fill[0] = fill[1] = fill[2] = fill[3] = words[0];
            break;
        case 8:
            fill[0] = fill[2] = words[0], fill[1] = fill[3] = words[1];
            break;
        case 12:
            std::memcpy(fill, words, 12);
            break;
        case 16:
            std::memcpy(fill, words, 16);
            break;
        default:
            return false;
        }
        std::memcpy(value, fill, sizeof value);
    } else {
        const CilSubresource &first = dst.subresources[0];
        if (!first.slices || !(first.slices[0].clearFlags & 1))
            return false;
        std::memcpy(value, first.slices[0].clearValue, sizeof value);
    }
    const uint32_t slices = dst.depth ? dst.depth : 1;
    if (FAILED(resFillBufferRange(device, dst.tagSide->tagRecord, 0, slices, 0, 0, nullptr, args->dstSubresource, 0)))
        return false;
    args->flags |= kBltUniformPass;
    std::memcpy(ds.slices[0].clearValue, value, sizeof value);
    for (uint32_t j = 0; j < slices && j < SliceCount(ds); j++)
        ds.slices[j].clearFlags |= 0x3;
    return true;
}

bool resPreferCpuCopy(const CilBltArgs *args, const __CilDevice *device)
{
    const CilResource &src = *args->srcResource, &dst = *args->dstResource;
    static constexpr uint32_t kCpuFormats[] = {0,  27, 60,  66,  93,  95,  96,  97,  98,
                                               99, 102, 103, 114, 116, 118, 119, 122, 124};
    for (uint32_t code : kCpuFormats)
        if (dst.format == code)
            return true;
    if ((dst.usage & kResUsageDepth) && dst.format == kFmtDepthStencil64)
        return true;

    const int32_t *sb = args->srcBox, *db = args->dstBox;
    auto height = [](const int32_t *b) { return b[3] >= b[1] ? b[3] - b[1] : b[1] - b[3]; };
    const uint32_t ss = src.subresources[args->srcSubresource].stateWord;
    const uint32_t ds = dst.subresources[args->dstSubresource].stateWord;
    const bool group = (src.format == dst.format || dst.format == fmtCopyFormat(src.format) ||
                        (args->flags & kBltFormatsMayDiffer)) &&
                       sb[2] - sb[0] == db[2] - db[0] && !((ss ^ ds) & kSubStateInitialClear) &&
                       height(sb) == height(db) && !device->options.QxGDW_AvoidMemoryOverlap &&
                       !RenderTargetMarker(device) && !(src.state & kResStateColorTags) &&
                       !(dst.state & kResStateColorTags);
    if (!group)
        return false;
    if (device->options.QxGDW_UseCPUBlt || cilSimulatorMode)
        return true;
    const uint32_t srcSegments = src.allocRecords ? src.allocRecords[0].segmentsRead : 0;
    const uint32_t dstSegments = dst.allocRecords ? dst.allocRecords[0].segmentsRead : 0;
    const bool cpuSides = (src.placement == kCilPlaceSystem && (dstSegments == 2 || dst.placement == kCilPlaceSystem)) ||
                          (srcSegments == 2 && dst.placement == kCilPlaceSystem);
    const uint32_t closed = kResStateNotLockable | kResStateShared;
    return cpuSides && !(src.state & closed) && !(dst.state & closed);
}

HRESULT resCopy(__CilDevice *device, const CilBltArgs *args)
{
    return CopyAt(device, args, 0);
}

HRESULT resVolumeBlt(const CilBltArgs *args, __CilDevice *device)
{
    if (!resBltArgsValid(device, args) || (args->flags & kBltInternalFlags))
        return E_INVALIDARG;
    CilBltArgs a = *args;
    CilResource &src = *a.srcResource, &dst = *a.dstResource;
    if (src.colorSide && (src.subresources[a.srcSubresource].stateWord & kSubStateFastClear)) {
        const HRESULT status = resDecompress(&src, device, a.srcSubresource, 0);
        if (FAILED(status))
            return status;
    }
    if (dst.colorSide && (dst.subresources[a.dstSubresource].stateWord & kSubStateFastClear)) {
        const HRESULT status = resDecompress(&dst, device, a.dstSubresource, 1);
        if (FAILED(status))
            return status;
    }
    resBlockAlignBox(&src, a.srcBox);
    resBlockAlignBox(&dst, a.dstBox);
    if (resPreferCpuCopy(&a, device) || !kCopyBlitDrawsPixels)
        return CpuCopy(device, &a, true);
    const HRESULT result = cilBlt(device, &a);
    return FAILED(result) ? resCopyVolumeCpu(device, &a) : result;
}
