// Resources on the hardware device: sizing, creation, opening and
// destruction, maps and unmaps (with the CPU shadow of small constant
// buffers), the binding marks and the shadow refresh. The copies are in
// resource_copies.cpp.
#include "device/resources.h"

#include <cstring>

#include "copy/copy.h"
#include "device/formats.h"
#include "device/linked/linked_resources.h"
#include "device/present.h"
#include "device/stream_output.h"
#include "mm/mm.h"
#include "os/os.h"
#include "resource/format.h"
#include "resource/resource.h"
#include "surface/surface.h"
#include "upload/upload.h"
#include "variants/resource_layer.h"
#include "wire/private_data.h"

namespace
{

constexpr HRESULT kOutOfVideoMemory = HRESULT(0x8876017C);
constexpr HRESULT kDxgiWasStillDrawing = HRESULT(0x887B0001);
constexpr HRESULT kDxgiUnsupported = HRESULT(0x887B0002);
constexpr uint32_t kMapAllocationHandle = 0x80000000;
constexpr uint32_t kStagingPitchMark = 0xDEADBEAF;
constexpr uint32_t kShadowUploadFlags = 0x10D;
constexpr uint32_t kShadowPieceBytes = 0x4000;
constexpr uint32_t kSharedHeaderMagic = kCilResourcePrivateMagic;
constexpr uint32_t kSharedDataBytes = 8 + kResHeaderBytes;

// Creation-flag words as the common layer's record names them.
enum : uint32_t {
    kBindRenderTarget = kResUsageRenderTarget,
    kBindDepth = kResUsageDepth,
    kBindShaderResource = kResUsageTexture,
    kBindVertexBuffer = kResUsageVertexBuffer,
    kBindIndexBuffer = kResUsageIndexBuffer,
    kBindConstantBuffer = kResUsageOtherBuffer,
    kUseDefault = 0x1,
    kUseImmutable = 0x2,
    kUseDynamic = 0x4,
    kUseStaging = 0x18,
    kMiscMultisampled = kResLayoutMultisample,
};

uint32_t ProfileOf(const HardwareDevice10 *hw)
{
    return d3d10ProfileId(hw->device->profile);
}

// A multisampled resource without a target binding becomes a depth target
// for the depth formats and a render target otherwise.
void CompleteMultisampleBinding(ResourceCreationFlags *f, uint32_t dxgiFormat)
{
    f->misc |= kMiscMultisampled;
    if (f->binding & (kBindRenderTarget | kBindDepth))
        return;
    const bool depth = dxgiFormat == kDxgiD32FloatS8X24Uint || dxgiFormat == kDxgiD32Float ||
                       dxgiFormat == kDxgiD24UnormS8Uint || dxgiFormat == kDxgiD16Unorm;
    f->binding |= depth ? kBindDepth : kBindRenderTarget;
}

void StoreFlags(CilResource *r, const ResourceCreationFlags &f)
{
    r->usage = f.binding, r->hints = f.usage, r->layout = f.misc, r->state = f.sharing, r->extra = f.spare;
}

CilResourceDesc DescOf(const CilResource *r)
{
    CilResourceDesc d = {};
    d.usage = r->usage, d.hints = r->hints, d.layout = r->layout, d.state = r->state, d.extra = r->extra;
    d.kind = r->kind;
    d.subresourceCount = r->subresourceCount;
    d.depth = r->depth ? r->depth : 1;
    return d;
}

uint32_t SubresourceBytes(const CilResource *r, uint32_t i)
{
    const CilSubresource &s = r->subresources[i];
    if (r->kind == kResKindBuffer)
        return s.pitch;
    return s.slicePitch * (s.depth ? s.depth : 1);
}

uint32_t SubresourceOffset(const CilResource *r, uint32_t i)
{
    const CilSubresource &s = r->subresources[i];
    return s.slices ? s.slices[0].offset : 0;
}

void MapShadow(CilResource *r, D3D10DDI_MAPPED_SUBRESOURCE *out)
{
    const uint32_t bytes = SubresourceBytes(r, 0);
    out->pData = ResourceBody(r)->shadow;
    out->RowPitch = bytes;
    out->DepthPitch = bytes;
}

// Uploads the shadow into sub-resource 0's storage through the command
// stream, in pieces of at most 'piece' bytes.
HRESULT UploadShadow(HardwareDevice10 *hw, CilResource *r, uint32_t piece)
{
    if (!r->allocRecords || r->allocRecordCount == 0)
        return E_INVALIDARG;
    const uint32_t bytes = SubresourceBytes(r, 0), base = SubresourceOffset(r, 0);
    const uint8_t *shadow = ResourceBody(r)->shadow;
    HRESULT result = S_OK;
    for (uint32_t done = 0; done < bytes && SUCCEEDED(result);) {
        const uint32_t n = bytes - done < piece ? bytes - done : piece;
        CilUploadRequest up = {};
        up.destination = &r->allocRecords[0];
        up.destinationOffset = base + done;
        up.flags = kShadowUploadFlags;
        up.cpuSource = shadow + done;
        up.size = n;
        result = cilUploadInline(hw->cil, nullptr, &up);
        done += n;
    }
    return result;
}

// The bindings follow the record at 'recordBytes' rounded to 16 (0: none).
void AttachBindings(CilResource *r, uint32_t recordBytes)
{
    ResourceBody10 *body = ResourceBody(r);
    body->shadow = nullptr;
    body->bindings = nullptr;
    body->presentShadow = nullptr;
    if (!recordBytes)
        return;
    auto *bindings =
        reinterpret_cast<ResourceBindings10 *>(reinterpret_cast<uint8_t *>(r) + (recordBytes + 15) / 16 * 16);
    std::memset(static_cast<void *>(bindings), 0, sizeof *bindings);
    body->bindings = bindings;
}

// ---- Opened resources -------------------------------------------------------------

// Header words a creator's description must hold before anything is sized.
HRESULT CheckOpenedHeader(const CilResource &p)
{
    if (p.kind < kResKindBuffer || p.kind > kResKindCube || p.width == 0 || p.height == 0 || p.depth == 0 ||
        p.mipCount == 0 || p.arraySize == 0 || p.subresourceCount == 0)
        return E_INVALIDARG;
    if (uint64_t(p.mipCount) * p.arraySize != p.subresourceCount ||
        p.mipCount > resMipCount(p.width, p.height, p.depth, p.kind))
        return E_INVALIDARG;
    if (p.sampleCount != 1 && p.sampleCount != 4)
        return E_INVALIDARG;
    if (p.placement != kCilPlaceLocal && p.placement != kCilPlaceNonLocal && p.placement != kCilPlaceAny)
        return E_INVALIDARG;
    if (p.kind != kResKindBuffer && MapInternalFormatToDxgi(p.format, nullptr) == 0)
        return E_INVALIDARG;
    // Only the bindings a creation of this driver gives.
    if (p.usage & ~uint32_t(kResUsageTargets | kResUsageTexture | kResUsageAuxBuffer | kResUsageBuffers |
                            kResUsagePrimary))
        return E_INVALIDARG;
    return S_OK;
}

} // namespace

// ---- Description ------------------------------------------------------------------

void DescribeResource10(CilResource *r, const D3D11DDIARG_CREATERESOURCE *a, uint32_t byteStride,
                        bool noRuntimeHandle)
{
    r->runtimeHandle = ResourceObject10(r);
    r->kind = a->ResourceDimension;
    const D3D10DDI_MIPINFO *mip0 = a->pMipInfoList;
    r->width = mip0 ? mip0->TexelWidth : 0;
    r->height = mip0 ? mip0->TexelHeight : 0;
    r->depth = mip0 ? mip0->TexelDepth : 0;
    r->header6 = byteStride;
    r->mipCount = a->MipLevels;
    r->arraySize = a->ArraySize;
    const uint64_t count = uint64_t(a->MipLevels) * a->ArraySize;
    r->subresourceCount = count <= 0xFFFFFFFFu ? uint32_t(count) : 0; // an overflow is refused at creation
    r->miscFlags = noRuntimeHandle ? kResource10NoRuntimeHandle : 0;
    r->sampleCount = a->SampleDesc.Count;
    r->sampleQuality = a->SampleDesc.Quality == 0xFFFFFFFE ? 2 : 0;
    if (const DXGI_DDI_PRIMARY_DESC *p = a->pPrimaryDesc) {
        PrimaryFlags10(r) = p->Flags;
        r->vidPnSourceId = p->VidPnSourceId;
        r->logicalWidth = p->ModeDesc.Width;
        r->logicalHeight = p->ModeDesc.Height;
        r->refreshNumerator = p->ModeDesc.RefreshRate.Numerator;
        r->refreshDenominator = p->ModeDesc.RefreshRate.Denominator;
        r->rotation = p->ModeDesc.Rotation;
    }
    PrimaryDriverFlags10(r) = 0;
}

// ---- Sizing -------------------------------------------------------------------------

uint32_t hw10CalcPrivateResourceSize(HardwareDevice10 *hw, const D3D11DDIARG_CREATERESOURCE *a, uint32_t)
{
    ResourceCreationFlags f = {};
    TranslateResourceFlags(&f, a->Format, a->Usage, a->BindFlags, a->MiscFlags, a->MapFlags);
    if (a->SampleDesc.Count > 1)
        CompleteMultisampleBinding(&f, a->Format);
    CilResourceDesc d = {};
    d.usage = f.binding, d.hints = f.usage, d.layout = f.misc, d.state = f.sharing, d.extra = f.spare;
    d.kind = a->ResourceDimension;
    const uint64_t count = uint64_t(a->MipLevels) * a->ArraySize;
    if (count == 0 || count > 0xFFFFFFFFu || !a->pMipInfoList)
        return 0;
    d.subresourceCount = uint32_t(count);
    d.depth = a->pMipInfoList->TexelDepth ? a->pMipInfoList->TexelDepth : 1;
    uint32_t size = 0;
    if (FAILED(resGetRecordSize(hw->cil, &d, &size)) || size > 0xFFFFFFFFu - 2 * kResourceTail10Bytes)
        return 0;
    return (size + 15) / 16 * 16 + kResourceTail10Bytes;
}

bool GetOpenedResourceDesc(const __CilDevice *cil, const D3D10DDIARG_OPENRESOURCE *open,
                           OpenedResourceDesc10 *desc)
{
    std::memset(static_cast<void *>(desc), 0, sizeof *desc);
    if (!open)
        return false;
    CilResource &p = desc->header;
    if (open->PrivateDriverDataSize != 0) {
        // The creator's description: the call-level head, then its header.
        const auto *bytes = static_cast<const uint8_t *>(open->pPrivateDriverData);
        if (!bytes || open->PrivateDriverDataSize < kSharedDataBytes)
            return false;
        uint32_t head[2];
        std::memcpy(head, bytes, sizeof head);
        if (head[0] != kSharedHeaderMagic || head[1] != 0)
            return false;
        std::memcpy(static_cast<void *>(&p), bytes + 8, kResHeaderBytes);
        p.runtimeHandle = nullptr;
        return SUCCEEDED(CheckOpenedHeader(p));
    }
    // A surface the kernel made: one allocation whose private data is the
    // kernel's standard allocation data.
    if (open->NumAllocations != 1 || !open->pOpenAllocationInfo)
        return false;
    const D3DDDI_OPENALLOCATIONINFO &info = open->pOpenAllocationInfo[0];
    if (!info.pPrivateDriverData || info.PrivateDriverDataSize != sizeof(__CilStandardAllocationData))
        return false;
    __CilStandardAllocationData d;
    std::memcpy(&d, info.pPrivateDriverData, sizeof d);
    // The chip's largest surface sides (limit words 20 and 21).
    const uint32_t maxWidth = cil->chipLimits ? cil->chipLimits->words[20] : 0;
    const uint32_t maxHeight = cil->chipLimits ? cil->chipLimits->words[21] : 0;
    if (MapInternalFormatToDxgi(d.formatCode, nullptr) == 0 || d.width == 0 || d.height == 0 ||
        d.width > maxWidth || d.height > maxHeight || (d.segmentId != 1 && d.segmentId != 2))
        return false;
    p.kind = kResKind2D;
    p.format = p.logicalFormat = d.formatCode;
    p.width = d.width;
    p.height = d.height;
    p.depth = p.mipCount = p.arraySize = p.subresourceCount = p.sampleCount = 1;
    p.placement = d.segmentId == 1 ? kCilPlaceLocal : kCilPlaceNonLocal;
    std::memcpy(&p.header13, d.userWords, sizeof d.userWords);
    p.usage = kResUsageRenderTarget | kResUsagePrimary;
    p.layout = (d.tiled & 1) ? kResLayoutTiled : kResLayoutLinear;
    if (p.format == 80 || p.format == 81)
        p.layout |= kResLayoutRgba8;
    // A GDI surface can be sampled from Windows 7 on.
    if (cil->osVersion > 0x600 && d.standardType == 4) {
        p.usage |= kResUsageTexture;
        desc->gdiSurface = 1;
    }
    desc->fromKernel = 1;
    return true;
}

uint32_t hw10CalcPrivateOpenedResourceSize(HardwareDevice10 *hw, const D3D10DDIARG_OPENRESOURCE *open)
{
    OpenedResourceDesc10 desc;
    if (!GetOpenedResourceDesc(hw->cil, open, &desc))
        return 0xFFFFFFFF;
    CilResourceDesc d = DescOf(&desc.header);
    d.layout |= kResLayoutOpened;
    d.openCount = open->NumAllocations;
    d.openInfo = reinterpret_cast<const CilOpenAllocation *>(open->pOpenAllocationInfo);
    uint32_t size = 0;
    if (FAILED(resGetRecordSize(hw->cil, &d, &size)) || size > 0xFFFFFFFFu - 2 * kResourceTail10Bytes)
        return 0xFFFFFFFF;
    return (size + 15) / 16 * 16 + kResourceTail10Bytes;
}

// ---- Creation -----------------------------------------------------------------------

HRESULT hw10CreateResource(HardwareDevice10 *hw, Resource10 *object, uint32_t blockBytes)
{
    CilResource *r = ResourceRecord10(object);
    __CilDevice *cil = hw->cil;
    const TargetMaskScope10 scope(hw);
    ResourceBody(r)->presentShadow = nullptr;

    // A rotated primary that cannot be scanned out as it is.
    if (r->logicalWidth && r->rotation != DXGI_DDI_MODE_ROTATION_IDENTITY &&
        !(PrimaryFlags10(r) & DXGI_DDI_PRIMARY_NONPREROTATED)) {
        PrimaryDriverFlags10(r) = DXGI_DDI_PRIMARY_DRIVER_FLAG_NO_SCANOUT;
        if (!(PrimaryFlags10(r) & DXGI_DDI_PRIMARY_OPTIONAL))
            return kDxgiUnsupported;
    }
    if (cil->forceFormatSwitch)
        object->format = 66; // R1_UNORM

    ResourceCreationFlags f = {};
    TranslateResourceFlags(&f, object->format, object->usage, object->bindFlags, object->miscFlags,
                           object->cpuAccess);
    uint32_t typeless = 0, code;
    if (cil->pendingFormatCode) {
        code = cil->pendingFormatCode;
        cil->pendingFormatCode = 0;
    } else {
        code = MapFormatToHw(object->format, &typeless);
    }
    if (typeless)
        f.misc |= kResource10Typeless;
    r->format = r->logicalFormat = code;
    r->header13 = fmtHasAlpha(code);

    uint32_t placement =
        (f.binding && (f.usage & (kUseDefault | kUseImmutable))) ? kCilPlaceAny : kCilPlaceNonLocal;
    if (r->sampleCount > 1) {
        r->sampleCount = 4;
        CompleteMultisampleBinding(&f, object->format);
        if (hw->ddiKind != 11)
            r->sampleQuality = 0;
    }
    uint32_t argFlags = 0;
    if ((f.usage & kUseStaging) == kUseStaging) {
        argFlags |= kResArgLinear;
        placement = kCilPlaceNonLocal;
    }
    if (cil->options.QxGDW_Dump_Resource)
        f.sharing &= ~kResource10DumpUnshared;
    r->placement = placement;
    StoreFlags(r, f);

    if (r->subresourceCount == 0 || r->width == 0)
        return E_INVALIDARG;
    // The record takes what the runtime was told less the bindings; without
    // that answer the record is sized here and gets no bindings.
    uint32_t recordBytes = 0;
    if (blockBytes >= kResourceTail10Bytes) {
        recordBytes = blockBytes - kResourceTail10Bytes;
    } else {
        CilResourceDesc d = DescOf(r);
        if (FAILED(resGetRecordSize(cil, &d, &recordBytes)))
            return E_INVALIDARG;
    }
    CilCreateArgs args = {};
    args.record = r;
    args.recordBlockSize = recordBytes;
    args.argFlags = argFlags;
    // A new resource is current on every GPU: its first contents reach all.
    if (const LinkedGpuRecord *l = ActiveLinkedRecord(hw))
        hw->device->cm.targetMask = l->allGpus;
    HRESULT result = resCreate(cil, &args);
    if (result == kOutOfVideoMemory)
        return E_OUTOFMEMORY;
    if (FAILED(result))
        return result;
    AttachBindings(r, blockBytes >= kResourceTail10Bytes ? recordBytes : 0);

    if (ProfileOf(hw) == 229 && !(r->layout & kResource10NoClear))
        resClearNewContents(r, cil);
    if (r->usage & kBindConstantBuffer)
        cil->constantBufferCount++;
    const bool profileShadow = ProfileOf(hw) == 70 && r->width == 112 && (r->usage & kBindConstantBuffer);
    const bool linkedShadow =
        hw->multiGpu &&
        ((r->usage & kBindConstantBuffer) ||
         (r->kind == kResKindBuffer && (r->usage & kBindShaderResource) && r->subresourceCount == 1 &&
          r->allocRecordCount && r->allocRecords[0].size <= 0x100000));
    // A creation the runtime hears failed leaves nothing behind.
    if ((profileShadow || linkedShadow) && FAILED(CreateResourceShadow(r))) {
        if (r->usage & kBindConstantBuffer)
            cil->constantBufferCount--;
        resDestroy(cil, r);
        return E_OUTOFMEMORY;
    }
    if (hw->multiGpu)
        SetLinkedClass(r);
    return S_OK;
}

HRESULT hw10OpenResource(HardwareDevice10 *hw, const D3D10DDIARG_OPENRESOURCE *open, Resource10 *object,
                         uint32_t blockBytes)
{
    OpenedResourceDesc10 desc;
    if (!GetOpenedResourceDesc(hw->cil, open, &desc))
        return E_INVALIDARG;
    const TargetMaskScope10 scope(hw);
    CilResource *r = ResourceRecord10(object);
    std::memcpy(static_cast<void *>(r), &desc.header, kResHeaderBytes);
    r->layout |= kResource10Opened;
    r->runtimeHandle = object;
    object->format = MapInternalFormatToDxgi(r->format, nullptr);
    if (desc.gdiSurface)
        object->miscFlags |= 0x8;

    CilResourceDesc d = DescOf(r);
    d.openCount = open->NumAllocations;
    d.openInfo = reinterpret_cast<const CilOpenAllocation *>(open->pOpenAllocationInfo);
    uint32_t recordBytes = 0;
    if (FAILED(resGetRecordSize(hw->cil, &d, &recordBytes)))
        return E_INVALIDARG;
    if (blockBytes < kResourceTail10Bytes || (recordBytes + 15) / 16 * 16 > blockBytes - kResourceTail10Bytes)
        return E_INVALIDARG; // the runtime was told of less
    recordBytes = blockBytes - kResourceTail10Bytes;
    CilCreateArgs args = {};
    args.record = r;
    args.recordBlockSize = recordBytes;
    args.openCount = d.openCount;
    args.openInfo = d.openInfo;
    args.argFlags = (desc.fromKernel ? uint32_t(kResArgOwnDescription) : 0u) |
                    ((r->layout & kResLayoutTiled) ? uint32_t(kResArgTiled) : uint32_t(kResArgLinear));
    const HRESULT result = resCreate(hw->cil, &args);
    if (FAILED(result)) {
        resDestroy(hw->cil, r);
        return result == E_INVALIDARG ? E_INVALIDARG : E_OUTOFMEMORY;
    }
    AttachBindings(r, recordBytes);
    return S_OK;
}

HRESULT hw10DestroyResource(HardwareDevice10 *hw, Resource10 *object)
{
    CilResource *r = ResourceRecord10(object);
    const TargetMaskScope10 scope(hw);
    LinkedReleaseCompanions(hw, r);
    ForgetStreamOutRing(hw, r);
    DestroyPresentShadow(hw, r);
    if ((r->usage & kBindConstantBuffer) && hw->cil->constantBufferCount)
        hw->cil->constantBufferCount--;
    resDestroy(hw->cil, r);
    ResourceBody(r)->shadow = nullptr; // its block went with the record's private blocks
    ResourceBody(r)->bindings = nullptr;
    return S_OK;
}

// ---- Maps -----------------------------------------------------------------------------

HRESULT hw10ResourceMap(HardwareDevice10 *hw, Resource10 *object, uint32_t subresource, uint32_t mapType,
                        uint32_t mapFlags, D3D10DDI_MAPPED_SUBRESOURCE *out)
{
    CilResource *r = ResourceRecord10(object);
    if (!out)
        return E_INVALIDARG;
    if (ResourceBody(r)->shadow) {
        MapShadow(r, out);
        return S_OK;
    }
    uint32_t lockFlags;
    switch (mapType) {
    case D3D10_DDI_MAP_READ:
        lockFlags = kResLockReadOnly;
        break;
    case D3D10_DDI_MAP_WRITE:
        lockFlags = kResLockWriteOnly;
        break;
    case D3D10_DDI_MAP_READWRITE:
        lockFlags = 0;
        break;
    case D3D10_DDI_MAP_WRITE_DISCARD:
        lockFlags = kResLockDiscard;
        break;
    case D3D10_DDI_MAP_WRITE_NOOVERWRITE:
        lockFlags = kResLockNoOverwrite;
        break;
    default:
        return E_INVALIDARG;
    }
    if (mapFlags & D3D10_DDI_MAP_FLAG_DONOTWAIT)
        lockFlags |= kResLockDoNotWait;
    if (d3d10ProfileWord(hw->device->profile, kProfFlagsWord) & 0x2)
        lockFlags |= kResLockUnpaddedRows;
    if (mapFlags & kMapAllocationHandle) {
        if (!r->allocRecords || r->allocRecordCount == 0)
            return E_INVALIDARG;
        out->pData = reinterpret_cast<void *>(uintptr_t(r->allocRecords[0].handle));
        out->RowPitch = r->placement == kCilPlaceNonLocal ? kStagingPitchMark : 0;
        out->DepthPitch = 0;
        return S_OK;
    }
    if (subresource >= r->subresourceCount)
        return E_INVALIDARG;
    const TargetMaskScope10 scope(hw);
    LinkedPrepareResource(hw, r, subresource, mapType == D3D10_DDI_MAP_WRITE_DISCARD);
    void *address = nullptr;
    uint32_t pitch = 0, slicePitch = 0;
    CilLockRequest lock = {r, subresource, lockFlags, nullptr, &address, &pitch, &slicePitch};
    const HRESULT result = resLockSubresource(hw->cil, &lock);
    if (result == kResWasStillDrawing)
        return kDxgiWasStillDrawing;
    if (FAILED(result))
        return result;
    if (mapType != D3D10_DDI_MAP_READ)
        LinkedMarkWritten(hw, r, subresource);
    if (hw->multiGpu)
        LinkedNoteMapped(hw, r, subresource, true);
    out->pData = address;
    out->RowPitch = pitch;
    out->DepthPitch = slicePitch;
    return S_OK;
}

HRESULT hw10ResourceUnmap(HardwareDevice10 *hw, Resource10 *object, uint32_t subresource)
{
    CilResource *r = ResourceRecord10(object);
    const TargetMaskScope10 scope(hw);
    if (ResourceBody(r)->shadow) {
        UploadShadow(hw, r, SubresourceBytes(r, 0) ? SubresourceBytes(r, 0) : 1);
        LinkedMarkWritten(hw, r, 0);
        MarkResourceBindingsDirty(hw, r);
        return S_OK;
    }
    if (hw->multiGpu)
        LinkedNoteMapped(hw, r, subresource, false);
    const CilUnlockRequest unlock = {r, subresource, ProfileOf(hw) == 333 ? uint32_t(kResUnlockUnmap) : 0u};
    const HRESULT result = resUnlockSubresource(hw->cil, &unlock);
    MarkResourceBindingsDirty(hw, r);
    return result;
}

HRESULT hw10DynamicConstantBufferMapDiscard(HardwareDevice10 *hw, Resource10 *object, uint32_t subresource,
                                            uint32_t mapType, uint32_t mapFlags,
                                            D3D10DDI_MAPPED_SUBRESOURCE *out)
{
    CilResource *r = ResourceRecord10(object);
    const __CilDevice *cil = hw->cil;
    const bool buffer = r->usage & (kBindVertexBuffer | kBindIndexBuffer | kBindConstantBuffer);
    if (cil->options.QxGDW_ConstSystemCache && buffer && (r->hints & kUseDynamic) &&
        !ResourceBody(r)->shadow && (cil->constantBufferCount < 10 || r->lockCount > 10))
        CreateResourceShadow(r); // without one the map goes to the allocation
    if (ResourceBody(r)->shadow) {
        if (!out)
            return E_INVALIDARG;
        MapShadow(r, out);
        return S_OK;
    }
    return hw10ResourceMap(hw, object, subresource, mapType, mapFlags, out);
}

HRESULT hw10DynamicConstantBufferUnmap(HardwareDevice10 *hw, Resource10 *object, uint32_t subresource)
{
    CilResource *r = ResourceRecord10(object);
    if (!ResourceBody(r)->shadow)
        return hw10ResourceUnmap(hw, object, subresource);
    const TargetMaskScope10 scope(hw);
    UploadShadow(hw, r, kShadowPieceBytes);
    MarkResourceBindingsDirty(hw, r);
    return S_OK;
}

// ---- Shadows and bindings ---------------------------------------------------------------

HRESULT CreateResourceShadow(CilResource *r)
{
    ResourceBody10 *body = ResourceBody(r);
    if (body->shadow)
        return S_OK;
    if (!r->subresources || r->subresourceCount == 0)
        return E_INVALIDARG;
    void *block = nullptr;
    if (osAllocMem(SubresourceBytes(r, 0) + 16, kTagGeneral, &block) != kOsOk || !block)
        return E_OUTOFMEMORY;
    osFreeMem(r->spareBlock);
    r->spareBlock = block;
    body->shadow = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15));
    return S_OK;
}

HRESULT RefreshResourceShadow(CilResource *r, HardwareDevice10 *hw)
{
    HRESULT result = CreateResourceShadow(r);
    if (FAILED(result))
        return result;
    void *address = nullptr;
    CilLockRequest lock = {r, 0, kResLockReadOnly, nullptr, &address, nullptr, nullptr};
    if (FAILED(result = resLockSubresource(hw->cil, &lock)))
        return result;
    std::memcpy(ResourceBody(r)->shadow, address, SubresourceBytes(r, 0));
    const CilUnlockRequest unlock = {r, 0, 0};
    return resUnlockSubresource(hw->cil, &unlock);
}

void MarkResourceBindingsDirty(HardwareDevice10 *hw, CilResource *r)
{
    // Written: its wide-texel companions are behind.
    if (r->state & kResource10HasCompanion)
        ResourceBody(r)->wideFlags |= kWideTexelStale;
    const ResourceBindings10 *b = ResourceBody(r)->bindings;
    if (!b)
        return;
    ResourceMarks10 &marks = hw->resourceMarks;
    marks.vertexBuffers |= b->vertexSlots;
    marks.indexBuffer |= b->indexBuffer;
    for (uint32_t s = 0; s < 3; s++)
        marks.constantBuffers[s] |= b->constantSlots[s];
    marks.streamOutput |= b->streamOutSlots;
    if (!(r->usage & kBindShaderResource))
        return;
    for (uint32_t s = 0; s < 3; s++)
        for (uint32_t w = 0; w < kHw10ShaderResourceSlots / 32; w++)
            hw->shaderResourceDirty[s][w] |= b->shaderResourceSlots[s][w];
}

bool IsFloatToNonFloatCopy(const CilResource *dst, const CilResource *src)
{
    const auto isFloat = [](uint32_t code) {
        for (uint32_t f : {2u, 6u, 10u, 16u, 26u, 34u, 40u, 41u, 54u})
            if (code == f)
                return true;
        return false;
    };
    return isFloat(src->format) && !isFloat(dst->format);
}

HRESULT UploadResourceShadow(HardwareDevice10 *hw, CilResource *r)
{
    if (!ResourceBody(r)->shadow)
        return E_INVALIDARG;
    return UploadShadow(hw, r, SubresourceBytes(r, 0) ? SubresourceBytes(r, 0) : 1);
}

// ---- Target mask ---------------------------------------------------------------------------

TargetMaskScope10::TargetMaskScope10(HardwareDevice10 *hw)
    : cm_(hw->device ? &hw->device->cm : nullptr), mask_(cm_ ? cm_->targetMask : 0)
{
}

TargetMaskScope10::~TargetMaskScope10()
{
    if (cm_)
        cm_->targetMask = mask_;
}

SubresourceExtent10 SubresourceExtent(const CilResource *r, uint32_t i)
{
    const CilSubresource &s = r->subresources[i];
    const uint32_t scale = (r->state & kResStateBlockUnits) ? 4 : 1;
    if (r->kind == kResKindBuffer)
        return {s.pitch ? s.pitch : s.width, 1, 1};
    return {s.width * scale, s.height * scale, s.depth ? s.depth : 1};
}

// ---- The table's methods -------------------------------------------------------------------

namespace
{
template <typename T> T *Arg(const Hw10Args *args, uint32_t i)
{
    return reinterpret_cast<T *>(args->word[i]);
}
uint32_t Word(const Hw10Args *args, uint32_t i)
{
    return uint32_t(args->word[i]);
}
} // namespace

HRESULT CalcPrivateResourceSizeMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return HRESULT(
        hw10CalcPrivateResourceSize(hw, Arg<const D3D11DDIARG_CREATERESOURCE>(args, 0), Word(args, 1)));
}
HRESULT CalcPrivateOpenedResourceSizeMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return HRESULT(hw10CalcPrivateOpenedResourceSize(hw, Arg<const D3D10DDIARG_OPENRESOURCE>(args, 0)));
}
HRESULT CreateResourceMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return hw10CreateResource(hw, Arg<Resource10>(args, 0), Word(args, 1));
}
HRESULT OpenResourceMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return hw10OpenResource(hw, Arg<const D3D10DDIARG_OPENRESOURCE>(args, 0), Arg<Resource10>(args, 1),
                            Word(args, 2));
}
HRESULT DestroyResourceMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return hw10DestroyResource(hw, Arg<Resource10>(args, 0));
}
HRESULT ResourceMapMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return hw10ResourceMap(hw, Arg<Resource10>(args, 0), Word(args, 1), Word(args, 2), Word(args, 3),
                           Arg<D3D10DDI_MAPPED_SUBRESOURCE>(args, 4));
}
HRESULT ResourceUnmapMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return hw10ResourceUnmap(hw, Arg<Resource10>(args, 0), Word(args, 1));
}
HRESULT DynamicConstantBufferMapDiscardMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return hw10DynamicConstantBufferMapDiscard(hw, Arg<Resource10>(args, 0), Word(args, 1), Word(args, 2),
                                               Word(args, 3), Arg<D3D10DDI_MAPPED_SUBRESOURCE>(args, 4));
}
HRESULT DynamicConstantBufferUnmapMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return hw10DynamicConstantBufferUnmap(hw, Arg<Resource10>(args, 0), Word(args, 1));
}
HRESULT ShaderResourceViewReadAfterWriteHazardMethod(HardwareDevice10 *hw, const Hw10Args *)
{
    const TargetMaskScope10 scope(hw);
    cilWriteBatchStart(hw->cil, nullptr);
    return S_OK;
}
