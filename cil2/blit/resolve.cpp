// The resolve draws of the fast-clear expansion: a whole sub-resource
// between a multisample companion and its resource, inside the
// expansion's own block.
#include "blit/blit.h"
#include "surface/surface_private.h"

HRESULT cilEmit3DBlt(__CilDevice *device, const CilResolveBlt *blt, uint32_t **cursor)
{
    if (!blt || !blt->source || !blt->destination || !blt->source->subresources ||
        !blt->destination->subresources || blt->subresource >= blt->source->subresourceCount ||
        blt->subresource >= blt->destination->subresourceCount)
        return E_INVALIDARG;
    const CilSubresource &s = blt->source->subresources[blt->subresource];
    CilBltArgs d = {};
    d.srcResource = blt->source;
    d.dstResource = blt->destination;
    d.srcSubresource = d.dstSubresource = blt->subresource;
    const int32_t box[6] = {0, 0, int32_t(s.width), int32_t(s.height), 0, 1};
    for (int i = 0; i < 6; ++i)
        d.srcBox[i] = d.dstBox[i] = box[i];
    d.srcFormat = d.dstFormat = blt->format;
    d.srcSlice = d.dstSlice = blt->slice;
    // Depth formats draw into the depth target; the stencil plane as colour.
    const bool depth = blt->format == 55 || blt->format == 45 || blt->format == 40;
    d.flags = 0x10 | (depth ? uint32_t(kBltDepthStaging) : 0);
    return cilEmit3DBlt(device, &d, cursor);
}
