// Draw-time fix-ups: the edge replication of unaligned targets, the
// resolve of multisampled depth textures before they are sampled, and the
// internal one-pixel blit on the device's 1 x 1 surface.
#include <cstring>

#include "blit/blit_private.h"
#include "clear/clear.h"
#include "cm/cm.h"
#include "mm/mm.h"
#include "os/os.h"
#include "pass/pass.h"
#include "resource/resource.h"
#include "surface/surface.h"
#include "view/view.h"

namespace
{

// Prepares small blits and passes them to cilBlt. resPadEdges copies border pixels of a view
// within its own resource, resInternalTinyBlt draws between the two slices of a cached device
// surface, and resResolveDepthTextures covers as many unresolved depth textures as it can with one
// texture unit mode before copying the rest into staging. The depth path is driven by the resolved
// and unresolved bits in each resource's state, which later slots of the same call read again.
constexpr uint32_t kInternalTag = 0x53785144; // "DQxS"
constexpr uint32_t kSampledSlots = 128;        // texture slots of a stage

void ReleaseAll(__CilDevice *device)
{
    if (device->internalSurface)
        resDestroyAndFree(device, device->internalSurface);
    // Cleared so that a second release does not free the surface again and the next use builds a
    // new one.
    device->internalSurface = nullptr;
    cilReleaseStateBuffer(device);
}

// The device's 1 x 1 surface with two array slices, made on first use.
CilResource *InternalSurface(__CilDevice *device)
{
    if (device->internalSurface)
        return device->internalSurface;
    // Serves only to ask for the record's size. Its kind, count, depth and state must agree with
    // the fields set on the record below.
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
    // The record is stored on the device only after creation succeeds, so a failure frees it here
    // and the next call starts afresh.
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
    // Boxes are left, top, right, bottom, then first and end slice, with the end values exclusive;
    // slice 3 is written as 3 and 4.
    const int32_t src[6] = {from[0], from[1], from[2], from[3], int32_t(slice), int32_t(slice) + 1};
    const int32_t dst[6] = {to[0], to[1], to[2], to[3], int32_t(slice), int32_t(slice) + 1};
    std::memcpy(a.srcBox, src, sizeof src);
    std::memcpy(a.dstBox, dst, sizeof dst);
    a.flags = 0x2;
    return cilBlt(device, &a);
}

// A sampled slot's depth resource still to be resolved, or null.
CilResource *UnresolvedDepth(const CilView *view)
{
    // A non-null result guarantees a depthSide, which TagMode and DepthSampleCode dereference
    // without checking.
    CilResource *r = view ? view->resource : nullptr;
    if (!r || !(r->usage & kResUsageDepth) || !r->depthSide || !(r->state & kResStateDepthUnresolved))
        return nullptr;
    return r;
}

uint32_t TagMode(const CilResource *r)
{
    // Folds the mode to 0 to 3 so it can index the counters: 7 becomes 3 and 5 becomes 1.
    const uint32_t m = r->depthSide->tagMode;
    return m == 7 ? 3 : m & 3;
}

uint32_t DepthSampleCode(const CilResource *r)
{
    return r->depthSide->msaaCompanion ? bltSampleCode(r->sampleQuality) : 0;
}

// Resolves every sub-resource the view covers into the resource's staging
// copy, which the draw then samples.
HRESULT ResolveIntoStaging(__CilDevice *device, const CilView *view, CilResource *r)
{
    // With this bit gone UnresolvedDepth returns null, so another slot showing the same resource
    // is not resolved a second time.
    r->state &= ~kResStateDepthUnresolved;
    resDecompressView(device, view, 1, nullptr);
    r->state |= kResStateDepthResolved;
    CilStagingRequest request = {};
    request.source = r;
    request.stagingKind = kResStagingUpload;
    HRESULT hr = resGetStagingCopy(device, &request, 0);
    // A call that succeeds but yields no record is reported as out of memory.
    if (FAILED(hr) || !request.record)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    const uint32_t mips = r->mipCount ? r->mipCount : 1;
    const uint32_t levels = view->levels ? view->levels : 1, slices = view->slices ? view->slices : 1;
    // Sub-resources are numbered level by level within each slice. With 5 mips, firstSubresource
    // 12 is level 2 of slice 2, and the next level of the next slice is 3 + 3 * 5 = 18.
    const uint32_t firstLevel = view->firstSubresource % mips, firstSlice = view->firstSubresource / mips;
    for (uint32_t n = 0; n < slices && SUCCEEDED(hr); ++n)
        for (uint32_t m = 0; m < levels && SUCCEEDED(hr); ++m) {
            const uint32_t sub = firstLevel + m + (firstSlice + n) * mips;
            // Leaves only the inner loop, so a level past the last mip ends this slice and the
            // next one is still handled.
            if (firstLevel + m >= mips || sub >= r->subresourceCount || !r->subresources)
                break;
            const CilSubresource &s = r->subresources[sub];
            CilBltArgs a = {};
            a.srcResource = r, a.dstResource = request.record;
            a.srcSubresource = a.dstSubresource = sub;
            const int32_t box[6] = {0, 0, int32_t(s.width), int32_t(s.height), 0, 1};
            std::memcpy(a.srcBox, box, sizeof box);
            std::memcpy(a.dstBox, box, sizeof box);
            a.flags = 0x10;
            hr = cilBlt(device, &a);
            // Starts at 1, so a device with a single GPU marks nothing.
            for (uint32_t gpu = 1; gpu < device->gpuCount && SUCCEEDED(hr); ++gpu) {
                const CilGpuCopyMark mark = {request.record, sub, gpu, 0};
                resMarkGpuCopy(&mark, device);
            }
        }
    return hr;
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
    // An extent of 0 means that this direction needs no padding.
    const uint32_t pw = resPaddedExtent(w), ph = resPaddedExtent(h);
    if (!pw && !ph)
        return S_OK;
    const bool volume = r->kind == kResKindVolume;
    const uint32_t mips = r->mipCount ? r->mipCount : 1;
    const uint32_t count = view->slices ? view->slices : 1;
    for (uint32_t k = 0; k < count; ++k) {
        // A volume stays in one sub-resource and steps through its slices, while an array steps by
        // the mip count to reach the same level of the next slice.
        const uint32_t sub = volume ? view->firstSubresource : view->firstSubresource + k * mips;
        const uint32_t slice = volume ? view->firstSlice + k : 0;
        if (sub >= r->subresourceCount)
            break;
        // Columns go first. If 5 x 5 is padded to 8 x 8, column 4 is copied to column 7 over 8
        // rows, then row 4 to row 7 over 8 columns. The second copy picks up the new column 7 and
        // so fills the corner, which the reverse order would not.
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
        // Must be stored before cilBlt runs, and in sub-resource 1, because that is the blit's
        // destination.
        std::memcpy(r->subresources[1].slices[0].clearValue, values, sizeof values);
    }
    CilBltArgs a = {};
    a.srcResource = a.dstResource = r;
    a.srcSubresource = 0, a.dstSubresource = 1;
    const int32_t box[6] = {0, 0, 1, 1, 0, 1};
    std::memcpy(a.srcBox, box, sizeof box);
    std::memcpy(a.dstBox, box, sizeof box);
    // Kind 0 gives flags 0x5, any other kind 0x9.
    a.flags = 0x1 | (request->kind == 0 ? 0x4u : 0x8u);
    cilBlt(device, &a);
}

HRESULT resResolveDepthTextures(__CilDevice *device, const CilDepthTextureSlots *stage, uint32_t mode)
{
    if (!device || !stage || !stage->views)
        return E_INVALIDARG;
    const uint32_t chip = device->chip ? device->chip->chipCode : 0;
    uint32_t slots[4];
    // A slot counts when the stage has it in its mask and at least one of the two shader masks
    // reads it. Slot 37 is bit 5 of word 1.
    for (int g = 0; g < 4; ++g)
        slots[g] = stage->stageMask[g] & (stage->shaderMasks[0][g] | stage->shaderMasks[1][g]);
    const bool flagged = device->chip && (device->chip->revisionBit & 0x10300);
    if (!flagged && chip != 14) {
        // The texture unit takes one multisample mode: the most common one
        // (chip 14 has no such register: everything is resolved).
        uint32_t count[4] = {}, code[4] = {};
        bool any = false;
        for (uint32_t i = 0; i < kSampledSlots; ++i)
            if (slots[i / 32] >> (i % 32) & 1)
                if (const CilResource *r = UnresolvedDepth(stage->views[i])) {
                    count[TagMode(r)]++;
                    code[TagMode(r)] = DepthSampleCode(r);
                    any = true;
                }
        if (any) {
            // The larger of modes 0 and 2 meets the larger of 1 and 3, and ties go to the earlier
            // choice. Counts 2, 1, 2, 2 give 0 against 3, and the tie at 2 picks mode 0.
            const uint32_t m1 = count[2] > count[0] ? 2 : 0, m2 = count[3] > count[1] ? 3 : 1;
            const uint32_t chosen = count[m2] > count[m1] ? m2 : m1;
            for (uint32_t i = 0; i < kSampledSlots; ++i)
                if (slots[i / 32] >> (i % 32) & 1)
                    if (CilResource *r = UnresolvedDepth(stage->views[i]); r && TagMode(r) == chosen) {
                        r->state &= ~(kResStateDepthResolved | kResStateDepthUnresolved);
                        // Taken out of the mask, so the final loop does not copy a texture the
                        // chosen mode already covers.
                        slots[i / 32] &= ~(1u << (i % 32));
                    }
            uint32_t *start = nullptr;
            __CmSpaceRequest space = {};
            space.count = 8;
            space.writePointer = &start;
            if (!device->cm || FAILED(cmGetSpace(device->cm, &space)) || !start)
                return E_OUTOFMEMORY;
            uint32_t *at = start;
            engEmitFence(device, 5, &at);
            engEmitFlush(5, device, &at);
            // The first word becomes 0x25000AFD with 47 and 0x25000B0D with 48.
            const uint32_t k = chip == 16 ? 47 : 48;
            // Undoes TagMode's folding of 7 into 3. With sample code 3, mode 1 gives 0x1D0, the
            // same word cilEmit3DBlt writes for four samples, and mode 3 gives 0x1B0.
            const uint32_t written = chosen == 3 ? 7 : chosen;
            *at++ = 0x25000801 | ((k * 16 + 12) & 0x3FC);
            *at++ = (((code[chosen] & 7) * 2 | (written != 7)) * 4 | (written & 3)) << 4;
            *at++ = 0x3F0;
            cmCommit(device->cm, 0, uint32_t(at - start));
        }
    }
    // Whatever the texture unit's mode does not cover is resolved.
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < kSampledSlots; ++i)
        if (slots[i / 32] >> (i % 32) & 1)
            if (CilResource *r = UnresolvedDepth(stage->views[i])) {
                // Compares the raw tag mode, not the folded one. On a match the texture stays
                // unresolved and is looked at again in the next call.
                if (flagged && mode == r->depthSide->tagMode) {
                    r->state &= ~kResStateDepthResolved;
                    continue;
                }
                const HRESULT hr = ResolveIntoStaging(device, stage->views[i], r);
                // Keeps the first failure but still goes through the remaining slots.
                if (FAILED(hr) && SUCCEEDED(result))
                    result = hr;
            }
    return result;
}
