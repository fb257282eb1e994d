// Copies between resources on the hardware device: a region copy by the
// destination's dimension (buffer ranges, 2D and cube boxes through the
// copy service, volume boxes), the whole-resource copy, the multisample
// resolve and the update of a sub-resource from application memory through
// a temporary system-memory resource.
//
// Every index, box and destination point is checked against its
// sub-resource before anything is copied: a refused copy writes nothing.
#include <cstring>

#include "copy/copy.h"
#include "device/linked/linked_resources.h"
#include "device/resources.h"
#include "os/os.h"
#include "resource/resource.h"
#include "surface/surface.h"

namespace
{

// The copy service's flags: formats of one family may differ, and a
// multisampled destination takes its companions along. (The service's bits
// 0x40 and 0x4000 mean rotation and a mip-level blit here, so the
// region copy and the resolve pass neither.)
constexpr uint32_t kCopyFlags = kBltFormatsMayDiffer;
constexpr uint32_t kCopyToMultisampled = 0x1000;
constexpr uint32_t kCopyResolve = kBltFormatsMayDiffer;

struct CopyBox10 {
    uint32_t left, top, front, right, bottom, back;
    uint32_t Width() const { return right - left; }
    uint32_t Height() const { return bottom - top; }
    uint32_t Depth() const { return back - front; }
};

// The source box, or the whole sub-resource; false when it leaves it.
bool SourceBox(const CilResource *r, uint32_t sub, const D3D10_DDI_BOX *box, CopyBox10 *out)
{
    const SubresourceExtent10 e = SubresourceExtent(r, sub);
    if (!box) {
        *out = {0, 0, 0, e.width, e.height, e.depth};
        return true;
    }
    *out = {box->left, box->top, box->front, box->right, box->bottom, box->back};
    return out->left <= out->right && out->right <= e.width && out->top <= out->bottom &&
           out->bottom <= e.height && out->front <= out->back && out->back <= e.depth;
}

// The destination point with the box's extent inside the destination.
bool DestinationFits(const CilResource *r, uint32_t sub, uint32_t x, uint32_t y, uint32_t z,
                     const CopyBox10 &b)
{
    const SubresourceExtent10 e = SubresourceExtent(r, sub);
    return uint64_t(x) + b.Width() <= e.width && uint64_t(y) + b.Height() <= e.height &&
           uint64_t(z) + b.Depth() <= e.depth;
}

bool Multisampled(const CilResource *r)
{
    return r->sampleCount > 1;
}

// The copy of a checked box by the destination's dimension.
HRESULT CopyByDimension(__CilDevice *cil, CilResource *dst, uint32_t dstSub, uint32_t x, uint32_t y,
                        uint32_t z, CilResource *src, uint32_t srcSub, const CopyBox10 &b)
{
    switch (dst->kind) {
    case kResKindBuffer: {
        const CilBufBltArgs args = {src, dst, srcSub, dstSub, b.left, x, b.Width()};
        return resBufBlt(cil, &args);
    }
    case kResKind1D:
    case kResKind2D:
    case kResKindCube:
    case kResKindVolume: {
        CilBltArgs args = {};
        args.srcResource = src;
        args.dstResource = dst;
        args.srcSubresource = srcSub;
        args.dstSubresource = dstSub;
        const int32_t srcBox[6] = {int32_t(b.left),   int32_t(b.top),   int32_t(b.right),
                                   int32_t(b.bottom), int32_t(b.front), int32_t(b.back)};
        const int32_t dstBox[6] = {int32_t(x),
                                   int32_t(y),
                                   int32_t(x + b.Width()),
                                   int32_t(y + b.Height()),
                                   int32_t(z),
                                   int32_t(z + b.Depth())};
        std::memcpy(args.srcBox, srcBox, sizeof srcBox);
        std::memcpy(args.dstBox, dstBox, sizeof dstBox);
        args.flags = kCopyFlags;
        if (Multisampled(dst) && !(dst->state & kResource10KeepsMsaa))
            args.flags |= kCopyToMultisampled;
        return dst->kind == kResKindVolume ? resVolumeBlt(&args, cil) : resCopy(cil, &args);
    }
    default:
        return E_INVALIDARG;
    }
}

uint32_t ElementBytes(const CilResource *r)
{
    return r->bitsPerElement >= 8 ? r->bitsPerElement / 8 : 1;
}

} // namespace

HRESULT hw10ResourceCopyRegion(HardwareDevice10 *hw, Resource10 *dstObject, uint32_t dstSub, uint32_t x,
                               uint32_t y, uint32_t z, Resource10 *srcObject, uint32_t srcSub,
                               const D3D10_DDI_BOX *box)
{
    CilResource *dst = ResourceRecord10(dstObject), *src = ResourceRecord10(srcObject);
    if (dstSub >= dst->subresourceCount || srcSub >= src->subresourceCount)
        return E_INVALIDARG;
    if (src->sampleCount != dst->sampleCount && !(src->state & kResource10KeepsMsaa) &&
        !(dst->state & kResource10KeepsMsaa))
        return E_INVALIDARG;
    CopyBox10 b;
    if (!SourceBox(src, srcSub, box, &b) || !DestinationFits(dst, dstSub, x, y, z, b))
        return E_INVALIDARG;
    const TargetMaskScope10 scope(hw);
    const bool whole = !box && x == 0 && y == 0 && z == 0;
    if (hw->multiGpu)
        hw->device->cm.targetMask =
            CopyCoherency(hw, dst, dstSub, src, srcSub, whole ? kLinkedCopyWholeDestination : 0u);
    const HRESULT result = CopyByDimension(hw->cil, dst, dstSub, x, y, z, src, srcSub, b);
    if (ResourceBody(dst)->shadow)
        RefreshResourceShadow(dst, hw);
    MarkResourceBindingsDirty(hw, dst);
    return result;
}

HRESULT hw10ResourceCopy(HardwareDevice10 *hw, Resource10 *dstObject, Resource10 *srcObject)
{
    CilResource *dst = ResourceRecord10(dstObject);
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < dst->subresourceCount; i++)
        result = hw10ResourceCopyRegion(hw, dstObject, i, 0, 0, 0, srcObject, i, nullptr);
    MarkResourceBindingsDirty(hw, dst);
    return result;
}

HRESULT hw10ResourceResolveSubresource(HardwareDevice10 *hw, Resource10 *dstObject, uint32_t dstSub,
                                       Resource10 *srcObject, uint32_t srcSub, uint32_t)
{
    CilResource *dst = ResourceRecord10(dstObject), *src = ResourceRecord10(srcObject);
    if (dstSub >= dst->subresourceCount || srcSub >= src->subresourceCount)
        return E_INVALIDARG;
    const bool singleDst = !Multisampled(dst) || (dst->state & kResource10KeepsMsaa);
    const bool defaultUsage = dst->hints & 0x1;
    const bool multiSrc = Multisampled(src) || (src->state & kResource10ResolveSource);
    if (!singleDst || !defaultUsage || !multiSrc)
        return E_INVALIDARG;
    const TargetMaskScope10 scope(hw);
    if (Multisampled(src) && (src->state & kResStateCompressed))
        resDecompress(src, hw->cil, srcSub, 0);
    const SubresourceExtent10 e = SubresourceExtent(src, srcSub);
    CilBltArgs args = {};
    args.srcResource = src;
    args.dstResource = dst;
    args.srcSubresource = srcSub;
    args.dstSubresource = dstSub;
    const int32_t box[6] = {0, 0, int32_t(e.width), int32_t(e.height), 0, 1};
    std::memcpy(args.srcBox, box, sizeof box);
    std::memcpy(args.dstBox, box, sizeof box);
    args.flags = kCopyResolve;
    if (hw->multiGpu)
        hw->device->cm.targetMask = CopyCoherency(hw, dst, dstSub, src, srcSub, kLinkedCopyWholeDestination);
    const HRESULT result = resCopy(hw->cil, &args);
    MarkResourceBindingsDirty(hw, dst);
    return result;
}

HRESULT hw10ResourceUpdateSubresourceUP(HardwareDevice10 *hw, Resource10 *dstObject, uint32_t sub,
                                        const D3D10_DDI_BOX *box, const void *data, uint32_t rowPitch,
                                        uint32_t depthPitch)
{
    CilResource *dst = ResourceRecord10(dstObject);
    if (sub >= dst->subresourceCount || !data)
        return E_INVALIDARG;
    CopyBox10 b;
    if (!SourceBox(dst, sub, box, &b))
        return E_INVALIDARG;
    if (b.Width() == 0 || b.Height() == 0 || b.Depth() == 0)
        return S_OK;
    __CilDevice *cil = hw->cil;
    const TargetMaskScope10 scope(hw);

    // The temporary: the box's size in system memory over the caller's
    // bytes, with the destination's format and plain texture or buffer use.
    const uint32_t kind = dst->kind == kResKindCube ? kResKind2D : dst->kind;
    CilResourceDesc d = {};
    d.usage = dst->usage & (kResUsageBuffers | kResUsageAuxBuffer);
    if (kind != kResKindBuffer)
        d.usage |= kResUsageTexture;
    d.layout = kResLayoutSystemMemory | (dst->layout & kResLayoutBlockCompressed);
    d.kind = kind;
    d.subresourceCount = 1;
    d.depth = b.Depth();
    d.openCount = 1;
    uint32_t bytes = 0;
    if (FAILED(resGetRecordSize(cil, &d, &bytes)))
        return E_INVALIDARG;
    void *block = nullptr;
    if (osAllocMem(bytes, kTagGeneral, &block) != kOsOk || !block)
        return E_OUTOFMEMORY;
    std::memset(block, 0, bytes);
    auto *temp = static_cast<CilResource *>(block);
    temp->placement = kCilPlaceSystem;
    temp->kind = kind;
    temp->width = b.Width();
    temp->height = b.Height();
    temp->depth = b.Depth();
    temp->mipCount = temp->arraySize = temp->subresourceCount = temp->sampleCount = 1;
    temp->usage = d.usage, temp->layout = d.layout;
    temp->format = temp->logicalFormat = dst->format;
    const CilSurfaceEntry surface = {b.Width(), b.Height(), b.Depth(),
                                     data,      rowPitch,   b.Depth() >= 2 ? depthPitch : 0};
    CilCreateArgs args = {};
    args.record = temp;
    args.recordBlockSize = bytes;
    args.source = const_cast<CilSurfaceEntry *>(&surface);
    HRESULT result = resCreate(cil, &args);
    if (SUCCEEDED(result)) {
        const CopyBox10 all = {0, 0, 0, b.Width(), b.Height(), b.Depth()};
        if (hw->multiGpu)
            hw->device->cm.targetMask =
                CopyCoherency(hw, dst, sub, temp, 0, box ? 0u : uint32_t(kLinkedCopyWholeDestination));
        result = CopyByDimension(cil, dst, sub, b.left, b.top, b.front, temp, 0, all);
        if (SUCCEEDED(result) && dst->kind == kResKindBuffer && ResourceBody(dst)->shadow)
            std::memcpy(ResourceBody(dst)->shadow + uint64_t(b.left) * ElementBytes(dst), data,
                        uint64_t(b.Width()) * ElementBytes(dst));
    }
    resDestroy(cil, temp);
    osFreeMem(block);
    MarkResourceBindingsDirty(hw, dst);
    return result;
}

// ---- The table's methods -------------------------------------------------------------------

namespace
{
template <typename T> T *CopyArg(const Hw10Args *args, uint32_t i)
{
    return reinterpret_cast<T *>(args->word[i]);
}
uint32_t CopyWord(const Hw10Args *args, uint32_t i)
{
    return uint32_t(args->word[i]);
}
} // namespace

HRESULT ResourceCopyRegionMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return hw10ResourceCopyRegion(hw, CopyArg<Resource10>(args, 0), CopyWord(args, 1), CopyWord(args, 2),
                                  CopyWord(args, 3), CopyWord(args, 4), CopyArg<Resource10>(args, 5),
                                  CopyWord(args, 6), CopyArg<const D3D10_DDI_BOX>(args, 7));
}
HRESULT ResourceCopyMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return hw10ResourceCopy(hw, CopyArg<Resource10>(args, 0), CopyArg<Resource10>(args, 1));
}
HRESULT ResourceResolveSubresourceMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return hw10ResourceResolveSubresource(hw, CopyArg<Resource10>(args, 0), CopyWord(args, 1),
                                          CopyArg<Resource10>(args, 2), CopyWord(args, 3), CopyWord(args, 4));
}
HRESULT ResourceUpdateSubresourceUPMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return hw10ResourceUpdateSubresourceUP(
        hw, CopyArg<Resource10>(args, 0), CopyWord(args, 1), CopyArg<const D3D10_DDI_BOX>(args, 2),
        CopyArg<const void>(args, 3), CopyWord(args, 4), CopyWord(args, 5));
}
