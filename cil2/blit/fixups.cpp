// Draw-time fix-ups: the edge replication of unaligned targets and the
// internal one-pixel blit on the device's 1 x 1 surface.
#include <cstring>

#include "blit/blit_private.h"
#include "cm/cm.h"
#include "mm/mm.h"
#include "os/os.h"
#include "resource/resource.h"
#include "surface/surface.h"
#include "view/view.h"

namespace
{

constexpr uint32_t kInternalTag = 0x53785144; // "DQxS"

void ReleaseAll(__CilDevice *device)
{
    if (device->internalSurface)
        resDestroyAndFree(device, device->internalSurface);
    device->internalSurface = nullptr;
    cilReleaseStateBuffer(device);
}

// The device's 1 x 1 surface with two array slices, made on first use.
CilResource *InternalSurface(__CilDevice *device)
{
    if (device->internalSurface)
        return device->internalSurface;
    CilResourceDesc desc = {};
    desc.kind = kResKind2D;
    desc.subresourceCount = 2;
    desc.depth = 1;
    desc.state = kResStateStagingRead;
    uint32_t size = 0;
    if (FAILED(resGetRecordSize(device, &desc, &size)) || !size)
        return nullptr;
    void *block = nullptr;
    if (osAllocMem(size, kInternalTag, &block) || !block)
        return nullptr;
    std::memset(block, 0, size);
    CilResource *r = static_cast<CilResource *>(block);
    r->placement = kCilPlaceLocal;
    r->kind = kResKind2D;
    r->width = r->height = r->depth = 1;
    r->mipCount = 1;
    r->arraySize = 2;
    r->subresourceCount = 2;
    r->state = kResStateStagingRead;
    r->format = 62;
    CilCreateArgs args = {};
    args.record = r;
    args.recordBlockSize = size;
    if (FAILED(resCreate(device, &args))) {
        resDestroyAndFree(device, r);
        return nullptr;
    }
    device->internalSurface = r;
    device->releaseBlitState = ReleaseAll;
    return r;
}

// Copies one column or row of a sub-resource into its padding.
HRESULT CopyEdge(__CilDevice *device, CilResource *r, uint32_t sub, uint32_t slice, const int32_t (&from)[4],
                 const int32_t (&to)[4])
{
    CilBltArgs a = {};
    a.srcResource = a.dstResource = r;
    a.srcSubresource = a.dstSubresource = sub;
    const int32_t src[6] = {from[0], from[1], from[2], from[3], int32_t(slice), int32_t(slice) + 1};
    const int32_t dst[6] = {to[0], to[1], to[2], to[3], int32_t(slice), int32_t(slice) + 1};
    std::memcpy(a.srcBox, src, sizeof src);
    std::memcpy(a.dstBox, dst, sizeof dst);
    a.flags = 0x2;
    return cilBlt(device, &a);
}

} // namespace

void cilReleaseBlitSurfaces(__CilDevice *device)
{
    ReleaseAll(device);
}

HRESULT resPadEdges(__CilDevice *device, const CilView *view)
{
    if (!view || !view->resource || !view->resource->subresources ||
        view->firstSubresource >= view->resource->subresourceCount)
        return S_OK;
    CilResource *r = view->resource;
    const CilSubresource &s = r->subresources[view->firstSubresource];
    const uint32_t w = s.width, h = s.height;
    const uint32_t pw = resPaddedExtent(w), ph = resPaddedExtent(h);
    if (!pw && !ph)
        return S_OK;
    const bool volume = r->kind == kResKindVolume;
    const uint32_t mips = r->mipCount ? r->mipCount : 1;
    const uint32_t count = view->slices ? view->slices : 1;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t sub = volume ? view->firstSubresource : view->firstSubresource + k * mips;
        const uint32_t slice = volume ? view->firstSlice + k : 0;
        if (sub >= r->subresourceCount)
            break;
        if (pw) {
            const int32_t rows = int32_t(ph ? ph : h);
            CopyEdge(device, r, sub, slice, {int32_t(w) - 1, 0, int32_t(w), rows},
                     {int32_t(pw) - 1, 0, int32_t(pw), rows});
        }
        if (ph) {
            const int32_t columns = int32_t(pw ? pw : w);
            CopyEdge(device, r, sub, slice, {0, int32_t(h) - 1, columns, int32_t(h)},
                     {0, int32_t(ph) - 1, columns, int32_t(ph)});
        }
    }
    return S_OK;
}

void resInternalTinyBlt(const CilTinyBltRequest *request, __CilDevice *device)
{
    if (!request || cilSimulatorMode)
        return;
    CilResource *r = InternalSurface(device);
    if (!r)
        return;
    if (request->kind == 0) {
        // The two values travel in the destination's record.
        const uint32_t values[2] = {request->value1, request->value2};
        std::memcpy(r->subresources[1].slices[0].clearValue, values, sizeof values);
    }
    CilBltArgs a = {};
    a.srcResource = a.dstResource = r;
    a.srcSubresource = 0, a.dstSubresource = 1;
    const int32_t box[6] = {0, 0, 1, 1, 0, 1};
    std::memcpy(a.srcBox, box, sizeof box);
    std::memcpy(a.dstBox, box, sizeof box);
    a.flags = 0x1 | (request->kind == 0 ? 0x4u : 0x8u);
    cilBlt(device, &a);
}
