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
#include "query/query.h"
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

// Keeps a flip's copy of the presented sub-resource in its present shadow.
void CopyToPresentShadow(HardwareDevice10 *, Resource10 *, uint32_t)
{
    QX_D3D10_NOT_BUILT("CopyToPresentShadow");
}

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
