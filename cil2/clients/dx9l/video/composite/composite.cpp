// The composite's dispatch: chip 14's own composite, the plain copy through
// the common layer, else the pass on the 3D engine; every request checked
// and clipped on a copy of it before anything is written.
#include <algorithm>

#include "copy/copy.h"
#include "device/device.h"
#include "hw/hw_device.h"
#include "resource/record.h"
#include "video/composite/composite.h"

namespace
{

constexpr uint32_t kCompositeChip14 = 14;

bool HasSubresource(const CilResource *r, uint32_t index)
{
    return r && r->subresources && index < r->subresourceCount;
}

// A rectangle clipped to its sub-resource; false when left empty.
bool ClipToSubresource(int32_t rect[4], const CilResource *r, uint32_t index)
{
    const CilSubresource &s = r->subresources[index];
    rect[0] = std::max(rect[0], 0);
    rect[1] = std::max(rect[1], 0);
    rect[2] = std::min<int64_t>(rect[2], s.width);
    rect[3] = std::min<int64_t>(rect[3], s.height);
    return rect[0] < rect[2] && rect[1] < rect[3];
}

// The common layer's copy clips both boxes to their sub-resources itself.
HRESULT CompositeCopy(__CilDevice *device, const VideoCompositeArgs *r)
{
    CilBltArgs copy = {};
    copy.srcResource = r->source;
    copy.dstResource = r->target;
    copy.srcSubresource = r->sourceIndex;
    copy.dstSubresource = r->targetIndex;
    for (uint32_t i = 0; i < 4; ++i)
        copy.srcBox[i] = r->srcRect[i], copy.dstBox[i] = r->dstRect[i];
    copy.srcBox[4] = copy.dstBox[4] = 0;
    copy.srcBox[5] = copy.dstBox[5] = 1;
    return resCopy(device, &copy);
}

} // namespace

HRESULT BuildVideoComposite(__CilDevice *device, const VideoCompositeArgs *args)
{
    if (!device || !args)
        return E_INVALIDARG;
    VideoCompositeArgs r = *args;
    if (!HasSubresource(r.source, r.sourceIndex) || !HasSubresource(r.target, r.targetIndex))
        return E_INVALIDARG;
    if ((r.operation & kCompositeTwoSource) && !HasSubresource(r.second, r.secondIndex))
        return E_INVALIDARG;
    if (cilDeviceChipCode(device) == kCompositeChip14)
        return BuildVideoCompositeC14(device, &r);
    if (r.operation & kCompositeCopy)
        return CompositeCopy(device, &r);
    if (!ClipToSubresource(r.srcRect, r.source, r.sourceIndex) || !ClipToSubresource(r.dstRect, r.target, r.targetIndex))
        return S_OK;
    if ((r.operation & kCompositeTwoSource) && !ClipToSubresource(r.secondRect, r.second, r.secondIndex))
        return S_OK;
    return DrawVideoComposite(device, &r);
}
