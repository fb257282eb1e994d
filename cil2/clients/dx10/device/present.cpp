// The hardware device's DXGI methods: what a present prepares before the
// runtime's present callback (the allocations it names, the resolve of a
// compressed source, the staging copy of a system-memory source, the
// interleaved copy of the kernel's clone copy, the submission of all
// command buffers, the frame counters), the gamma capabilities, the display
// mode's primary allocation and the DXGI blt.
#include "device/present.h"

#include <cstring>

#include "cm/cm.h"
#include "copy/copy.h"
#include "device/linked/linked_present.h"
#include "device/linked/linked_resources.h"
#include "device/resources.h"
#include "os/os.h"
#include "query/query.h"
#include "resource/format.h"
#include "resource/layout.h"
#include "resource/resource.h"
#include "surface/surface.h"

namespace
{

constexpr uint32_t kDxgiFlip = 0x2;
// DXGI blt flags.
constexpr uint32_t kBltConvert = 0x1, kBltStretch = 0x2, kBltPresent = 0x4;
// The copy service's flags of a DXGI blt.
constexpr uint32_t kCopyRotationShift = 6, kCopyRotationBits = 0x1C0 | 0x400;
constexpr uint32_t kCopyPresentConvert = 0x20;
constexpr uint32_t kCopyFloatToNonFloat = 0x2; // flags2
// A multisampled present's marks in the resource's state word.
constexpr uint32_t kStatePresentMultisample = 0x14000000;

// The rotation mode in the copy service's flags word (bits 6-8 and 10).
uint32_t RotationFlags(uint32_t mode)
{
    return (((mode - 1) & 7) | 0x10) << kCopyRotationShift;
}

constexpr uint32_t kShadowTag = osTag("DQx0");
// The copy service's flag of a copy whose destination is the hybrid peer's
// region of the destination's memory.
constexpr uint32_t kShadowCopyToPeer = 0x200000;
// Internal codes of R8G8B8A8_UNORM, its sRGB form and B8G8R8A8_UNORM.
constexpr uint32_t kCodeRgba8 = 28, kCodeRgba8Srgb = 29, kCodeBgra8 = 80;

uint32_t SliceEntries(const CilSubresource &s)
{
    return s.depth > 1 ? s.depth : 1;
}

// The present shadow of a back buffer: a record describing the same
// memory (the allocation records copied, each owned by the shadow) with
// its own level and slice tables in a linear layout, R8G8B8A8 held as
// B8G8R8A8. It carries no side records, bindings or private blocks: the
// resource's compression state, tags and copies stay the resource's.
HRESULT CreatePresentShadow(__CilDevice *cil, const CilResource *r, CilResource **out)
{
    const uint32_t n = r->subresourceCount, allocations = r->allocRecordCount;
    uint64_t slices = 0;
    for (uint32_t i = 0; i < n; i++)
        slices += SliceEntries(r->subresources[i]);
    const uint64_t bytes = sizeof(CilResource) + uint64_t(n) * sizeof(CilSubresource) +
                           slices * sizeof(CilSliceEntry) + uint64_t(allocations) * sizeof(CilAllocRecord);
    if (!r->allocRecords || bytes > 0xFFFFFFFFu)
        return E_INVALIDARG;
    void *block = nullptr;
    if (osAllocMem(uint32_t(bytes), kShadowTag, &block) != kOsOk || !block)
        return E_OUTOFMEMORY;
    std::memset(block, 0, size_t(bytes));
    auto *c = static_cast<CilResource *>(block);
    std::memcpy(static_cast<void *>(c), r, sizeof(CilResource));
    auto *subresources = reinterpret_cast<CilSubresource *>(c + 1);
    auto *slice = reinterpret_cast<CilSliceEntry *>(subresources + n);
    auto *records = reinterpret_cast<CilAllocRecord *>(slice + slices);
    for (uint32_t i = 0; i < n; i++) {
        subresources[i] = r->subresources[i];
        subresources[i].slices = slice;
        std::memcpy(slice, r->subresources[i].slices, SliceEntries(r->subresources[i]) * sizeof(CilSliceEntry));
        slice += SliceEntries(r->subresources[i]);
    }
    for (uint32_t i = 0; i < allocations; i++) {
        records[i] = r->allocRecords[i];
        records[i].owner = c;
    }
    c->subresources = subresources;
    c->allocRecords = records;
    c->runtimeHandle = nullptr;
    c->colorSide = nullptr, c->depthSide = nullptr, c->tagSide = nullptr, c->auxSide = nullptr;
    c->videoBlock = nullptr, c->gpuBlock = nullptr, c->gpuArray = nullptr;
    c->spareBlock = nullptr, c->stagingCopy = nullptr, c->companionSource = nullptr;
    c->sysCopy = nullptr, c->sysCopyFlag = 0, c->textureCompressCopy = nullptr, c->lockCount = 0;
    c->boundMask = 0, c->bindRefCount = 0;
    std::memset(c->bindingWords, 0, sizeof c->bindingWords);
    std::memset(c->frontEndBody, 0, sizeof c->frontEndBody);
    c->recordSize = uint32_t(bytes);
    c->layout = (c->layout & ~uint32_t(kResLayoutTiled)) | kResLayoutLinear;
    c->state &= ~uint32_t(kResStateCompressed);
    const HRESULT laid = resComputeLevelLayout(cil, c);
    if (FAILED(laid)) {
        osFreeMem(block);
        return laid;
    }
    if (c->format == kCodeRgba8 || c->format == kCodeRgba8Srgb)
        c->format = kCodeBgra8;
    *out = c;
    return S_OK;
}

} // namespace

// Keeps a flip's copy of the presented sub-resource in its present shadow.
HRESULT CopyToPresentShadow(HardwareDevice10 *hw, Resource10 *object, uint32_t sub)
{
    CilResource *r = ResourceRecord10(object);
    if (!r->subresources || sub >= r->subresourceCount)
        return E_INVALIDARG;
    ResourceBody10 *body = ResourceBody(r);
    if (!body->presentShadow) {
        const HRESULT made = CreatePresentShadow(hw->cil, r, &body->presentShadow);
        if (FAILED(made))
            return made;
    }
    const CilSubresource &s = r->subresources[sub];
    const int32_t box[6] = {0, 0, int32_t(s.width), int32_t(s.height), 0, 1};
    CilBltArgs copy = {};
    copy.srcResource = r;
    copy.dstResource = body->presentShadow;
    copy.srcSubresource = copy.dstSubresource = sub;
    std::memcpy(copy.srcBox, box, sizeof box);
    std::memcpy(copy.dstBox, box, sizeof box);
    copy.flags = kShadowCopyToPeer;
    return resCopy(hw->cil, &copy);
}

// The shadow's memory is the resource's: only its record block goes.
void DestroyPresentShadow(HardwareDevice10 *, CilResource *r)
{
    ResourceBody10 *body = ResourceBody(r);
    if (CilResource *shadow = body->presentShadow) {
        osFreeMem(shadow);
        body->presentShadow = nullptr;
    }
}

namespace
{

// Brings a presented sub-resource out of its fast-clear and compressed
// state: the display reads its memory as it is (the expansion itself
// tells what is pending).
void ResolveForPresent(HardwareDevice10 *hw, CilResource *r, uint32_t sub)
{
    if (r->state & kResStateCompressed)
        resDecompress(r, hw->cil, sub, 0);
}

// A multisample count forced through the options marks the presented
// resource once.
void MarkForcedMultisample(HardwareDevice10 *hw, CilResource *r)
{
    const uint32_t forced = hw->cil->options.QxGDW_D3D_MultiSampleCount;
    if (forced == 0 || forced == 0x40000000 || forced == 0x80000000)
        return;
    if (r->state & (kResStateMultisampleDropped | kStatePresentMultisample))
        return;
    r->state |= kStatePresentMultisample;
}

} // namespace

__SvcAllocation *SubresourceAllocation10(CilResource *r, uint32_t subresource)
{
    if (!r || !r->subresources || subresource >= r->subresourceCount || !r->allocRecords)
        return nullptr;
    const uint32_t slot =
        (r->subresources[subresource].stateWord & kSubStateAllocMask) >> kSubStateAllocShift;
    if (slot >= (r->allocRecordCount ? r->allocRecordCount : 1))
        return nullptr;
    return reinterpret_cast<__SvcAllocation *>(uintptr_t(r->allocRecords[slot].handle));
}

void PresentInterleaveCopy(HardwareDevice10 *hw, Resource10 *resource, uint32_t sub)
{
    CilResource *r = ResourceRecord10(resource);
    const QxgmSharedStateRecord *block = hw->device->sharedBlock;
    if (!block || !r->subresources || sub >= r->subresourceCount)
        return;
    CilSubresource &s = r->subresources[sub];
    const uint32_t mode = block->StereoType;
    const uint32_t pitch = s.pitch;
    // Both halves of the row-interleaved image: with the pitch doubled the
    // sub-resource reads as half its height, one field per copy position.
    CilBltArgs args = {};
    args.srcResource = args.dstResource = r;
    args.srcSubresource = args.dstSubresource = sub;
    const int32_t half = int32_t(s.height / 2);
    const int32_t srcBox[6] = {0, 0, int32_t(s.width), half, 0, 1};
    int32_t dstBox[6] = {0, 0, int32_t(s.width), half, 0, 1};
    if (mode == 1 || mode == 3) {
        dstBox[0] = int32_t(block->SecondEyeWidth);
        dstBox[1] = int32_t(block->SecondEyeHeight);
        dstBox[2] = dstBox[0] + int32_t(s.width);
        dstBox[3] = dstBox[1] + half;
    }
    std::memcpy(args.srcBox, srcBox, sizeof srcBox);
    std::memcpy(args.dstBox, dstBox, sizeof dstBox);
    args.flags = (args.flags & ~kCopyRotationBits) | RotationFlags(mode);
    args.flags |= kBltFormatsMayDiffer;
    // The doubled pitch and the mode hold for the copy only.
    const uint32_t resourceMode = r->rotation;
    s.pitch = 2 * pitch;
    r->rotation = mode;
    resCopy(hw->cil, &args);
    s.pitch = pitch;
    r->rotation = resourceMode;
}

HRESULT hw10Present(HardwareDevice10 *hw, Hw10PresentRecord *record)
{
    __CilDevice *cil = hw->cil;
    if (cil->options.QxGDW_BridgeTimeStamp) {
        cilDumpTimeStamps(cil);
        cil->timeStampFrame++;
        cil->timeStampDraw = 0;
    }
    const DXGI_DDI_ARG_PRESENT &a = record->args;
    auto *source = reinterpret_cast<Resource10 *>(a.hSurfaceToPresent);
    const uint32_t sub = a.SrcSubResourceIndex;
    bool prepared = true;
    if (source) {
        CilResource *r = ResourceRecord10(source);
        if (r->subresources && sub < r->subresourceCount) {
            record->sourceAllocation = SubresourceAllocation10(r, sub);
            ResolveForPresent(hw, r, sub);
            MarkForcedMultisample(hw, r);
            if (r->placement == kCilPlaceSystem) {
                CilStagingRequest staging = {};
                staging.source = r;
                staging.subresourceIndex = sub;
                if (SUCCEEDED(resGetStagingCopy(cil, &staging, 1)) && staging.record)
                    record->sourceAllocation = SubresourceAllocation10(staging.record, 0);
            }
        } else {
            prepared = false;
        }
    }
    if (auto *destination = reinterpret_cast<Resource10 *>(a.hDstResource))
        record->destinationAllocation =
            SubresourceAllocation10(ResourceRecord10(destination), a.DstSubResourceIndex);
    const bool flip = (a.Flags & kDxgiFlip) != 0;
    const bool adapterState = cil->escape23Reply != 0;
    if (prepared && source && flip) {
        if (adapterState)
            CopyToPresentShadow(hw, source, sub);
        // The kernel's clone copy in force: the interleaved copy.
        if (hw->device->sharedBlock && hw->device->sharedBlock->StereoActive)
            PresentInterleaveCopy(hw, source, sub);
    }
    if (prepared && hw->multiGpu) {
        uint32_t linked = 0;
        const HRESULT status = LinkedPresent(LinkedRecord(hw), record, &linked);
        if (linked && record->presented)
            *record->presented = 1;
        if (FAILED(status))
            return status;
    }
    cmFlushAll(&hw->device->cm);
    hw->draw->frameNumber++;
    hw->draw->frameDraws = 0;
    return S_OK;
}

HRESULT hw10GetGammaCaps(HardwareDevice10 *, const DXGI_DDI_ARG_GET_GAMMA_CONTROL_CAPS *args)
{
    DXGI_DDI_GAMMA_CONTROL_CAPABILITIES *caps = args ? args->pGammaCapabilities : nullptr;
    if (!caps)
        return E_INVALIDARG;
    caps->ScaleAndOffsetSupported = 1;
    caps->MaxConvertedValue = 1.0f;
    caps->MinConvertedValue = 0.0f;
    caps->NumGammaControlPoints = 256;
    for (uint32_t i = 0; i < 256; i++)
        caps->ControlPointPositions[i] = float(i) / 255.0f;
    return S_OK;
}

HRESULT hw10SetDisplayMode(HardwareDevice10 *, Hw10DisplayModeRecord *record)
{
    record->allocation = nullptr;
    if (record->resource)
        record->allocation = SubresourceAllocation10(ResourceRecord10(record->resource), record->subresource);
    return S_OK;
}

HRESULT hw10Blt(HardwareDevice10 *hw, const DXGI_DDI_ARG_BLT *a)
{
    if (a->DstLeft == a->DstRight || a->DstTop == a->DstBottom)
        return S_OK;
    CilResource *dst = ResourceRecord10(reinterpret_cast<Resource10 *>(a->hDstResource));
    CilResource *src = ResourceRecord10(reinterpret_cast<Resource10 *>(a->hSrcResource));
    if (!dst->subresources || !src->subresources || a->DstSubresource >= dst->subresourceCount ||
        a->SrcSubresource >= src->subresourceCount)
        return E_INVALIDARG;
    if (a->DstLeft > a->DstRight || a->DstTop > a->DstBottom)
        return E_INVALIDARG;
    const TargetMaskScope10 scope(hw);
    if (hw->multiGpu)
        hw->device->cm.targetMask = CopyCoherency(hw, dst, a->DstSubresource, src, a->SrcSubresource, 0);
    CilBltArgs args = {};
    args.srcResource = src;
    args.dstResource = dst;
    args.srcSubresource = a->SrcSubresource;
    args.dstSubresource = a->DstSubresource;
    const SubresourceExtent10 d = SubresourceExtent(dst, a->DstSubresource);
    const SubresourceExtent10 s = SubresourceExtent(src, a->SrcSubresource);
    uint32_t width = a->DstRight - a->DstLeft, height = a->DstBottom - a->DstTop;
    int32_t dstBox[6] = {
        int32_t(a->DstLeft), int32_t(a->DstTop), int32_t(a->DstRight), int32_t(a->DstBottom), 0, 1};
    if (a->Rotate >= 2) {
        width = d.width, height = d.height;
        args.flags = (args.flags & ~kCopyRotationBits) | RotationFlags(a->Rotate);
        dstBox[0] = dstBox[1] = 0;
        dstBox[2] = int32_t(d.width), dstBox[3] = int32_t(d.height);
    } else if (a->Flags & kBltStretch) {
        width = s.width, height = s.height;
    }
    // The source extent stays inside the source.
    if (width > s.width && a->Rotate < 2)
        width = s.width;
    if (height > s.height && a->Rotate < 2)
        height = s.height;
    if (uint32_t(dstBox[2]) > d.width || uint32_t(dstBox[3]) > d.height)
        return E_INVALIDARG;
    if (src->format != dst->format && !(a->Flags & kBltConvert))
        return E_NOTIMPL;
    if ((a->Flags & kBltPresent) && (a->Flags & kBltConvert) && dst->format == 29 && src->format == 81)
        args.flags |= kCopyPresentConvert;
    const __CilAppProfile *profile = hw->device->profile;
    if (!(profile && profile->productVersion == 0x17714287) && IsFloatToNonFloatCopy(dst, src))
        args.flags2 |= kCopyFloatToNonFloat;
    const int32_t srcBox[6] = {
        0, 0, int32_t(a->Rotate >= 2 ? s.width : width), int32_t(a->Rotate >= 2 ? s.height : height), 0, 1};
    std::memcpy(args.srcBox, srcBox, sizeof srcBox);
    std::memcpy(args.dstBox, dstBox, sizeof dstBox);
    args.flags |= kBltFormatsMayDiffer;
    const HRESULT result = resCopy(hw->cil, &args);
    MarkResourceBindingsDirty(hw, dst);
    if (a->Flags & kBltPresent)
        hw->draw->frameNumber++;
    return result;
}

HRESULT PresentMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return hw10Present(hw, reinterpret_cast<Hw10PresentRecord *>(args->word[0]));
}

HRESULT GetGammaCapsMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return hw10GetGammaCaps(hw, reinterpret_cast<const DXGI_DDI_ARG_GET_GAMMA_CONTROL_CAPS *>(args->word[0]));
}

HRESULT SetDisplayModeMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return hw10SetDisplayMode(hw, reinterpret_cast<Hw10DisplayModeRecord *>(args->word[0]));
}

// The rotation is the DXGI entry's; linked GPUs take the swap chain as the
// ring of their flip presents (a chain the ring cannot hold stays in blits).
HRESULT RotateResourceIdentitiesMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    const auto *rotate = reinterpret_cast<const DXGI_DDI_ARG_ROTATE_RESOURCE_IDENTITIES *>(args->word[0]);
    if (hw->multiGpu && rotate && rotate->pResources)
        RegisterPresentRing(LinkedRecord(hw), reinterpret_cast<Resource10 *const *>(rotate->pResources),
                            rotate->Resources);
    return S_OK;
}

HRESULT BltMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return hw10Blt(hw, reinterpret_cast<const DXGI_DDI_ARG_BLT *>(args->word[0]));
}
