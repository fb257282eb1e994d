// Sub-resource dimensions: every level of every face, array slice or volume
// from the record's size, the hierarchical depth buffer's reduced levels,
// and the edge-padding mark. The sub-resource count is the carved one, so
// the loops never leave the carved arrays whatever mipCount says.
#include "device/device.h"
#include "resource/layout.h"
#include "resource/layout_private.h"

using namespace reslayout;

namespace
{

// Callers do their level arithmetic in 64 bits, and the narrowing to the record's 32-bit fields
// happens in this one place.
void SetLevel(CilSubresource &s, uint64_t width, uint64_t height, uint64_t depth, uint32_t level)
{
    s.width = uint32_t(width);
    s.height = uint32_t(height);
    s.depth = uint32_t(depth);
    s.level = level;
}

// True for 3 and for a size above 4 that is not a multiple of 8: 5, 6 and 12 need padding, while
// 1, 2, 4, 8 and 16 do not.
bool PaddingSize(uint64_t v)
{
    return v == 3 || (v > 4 && v % 8 != 0);
}

} // namespace

uint32_t resNeedsEdgePadding(uint32_t width, uint32_t height, const __CilDevice *device,
                             const CilResource *resource)
{
    if (!(resource->usage & kResUsageTexture) || !(resource->layout & (kResLayoutLinear | kResLayoutTiled)))
        return 0;
    if (device->clientCode == kCilClientD3D10 && (resource->usage & kResUsageDepth))
        return 0;
    if (resource->layout & kResLayoutMsaaCompanion)
        return 0;
    uint64_t w = width, h = height;
    // The test runs on the size in whole blocks. A block-compressed width of 5 rounds to 8 and
    // passes without padding, while 9 rounds to 12 and is marked.
    if (resource->layout & kResLayoutBlockCompressed)
        w = RoundUp(w, 4), h = RoundUp(h, 4);
    else if (resource->layout & kResLayoutPacked)
        w = RoundUp(w, 2);
    return PaddingSize(w) || PaddingSize(h) ? 1 : 0;
}

// The order matters: dimensions come first, because the padding mark and the layout passes work on
// them. The arrays must already be carved. A zero element size is refused before anything is
// written.
HRESULT resSetupSubresources(CilResource *r, const __CilDevice *device)
{
    if (r->bitsPerElement == 0)
        return E_INVALIDARG;
    // A mipCount of 0 counts as one level, so the modulo and division by mips below never divide
    // by zero.
    const uint32_t n = r->subresourceCount, mips = r->mipCount ? r->mipCount : 1;
    CilSubresource *subs = r->subresources;
    const uint64_t W = r->width, H = r->height, D = r->depth;

    if (r->layout & kResLayoutHiz) {
        // One element per 8 x 8 pixels; multisampled owners count their
        // sample area first.
        const bool multisampled =
            (r->layout & kResLayoutMultisample) || (r->state & kResStateKeepsMsaaCompanion);
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t k = i % mips;
            // The render target case wins over depth. A 100 x 60 level becomes 13 x 8 without
            // multisampling, 25 x 15 for a render target, 100 x 240 for depth or stencil and 13 x
            // 30 otherwise.
            uint64_t w = Level(W, k), h = Level(H, k);
            if (!multisampled)
                w = CeilDiv(w, 8), h = CeilDiv(h, 8);
            else if (r->usage & kResUsageRenderTarget)
                w = CeilDiv(2 * w, 8), h = CeilDiv(2 * h, 8);
            else if (r->usage & (kResUsageDepth | kResUsageStencil))
                h = 4 * h;
            else
                w = CeilDiv(w, 8), h = CeilDiv(4 * h, 8);
            SetLevel(subs[i], w, h, 1, k);
            subs[i].slices[0].index = i / mips;
        }
        // The record takes level 0's reduced size, so a second call would reduce it again.
        if (n) {
            r->width = subs[0].width;
            r->height = subs[0].height;
        }
    } else if (r->kind == kResKindBuffer) {
        if (n)
            SetLevel(subs[0], W, H, 1, 0);
    } else if (r->kind == kResKindVolume) {
        for (uint32_t i = 0; i < n; i++) {
            const uint64_t d = Level(D, i);
            SetLevel(subs[i], Level(W, i), Level(H, i), d, i);
            // The carve gave level i max(1, depth >> i) slices, as many as d.
            for (uint64_t j = 0; j < d; j++)
                subs[i].slices[j].index = uint32_t(j);
        }
    } else {
        for (uint32_t i = 0; i < n; i++) {
            // Levels run fastest: with 3 levels, sub-resource 4 is level 1 of slice 1.
            const uint32_t k = i % mips;
            SetLevel(subs[i], Level(W, k), Level(H, k), 1, k);
            subs[i].slices[0].index = i / mips;
        }
        // Sub-resources keep their level number but all take the size of the first.
        if (r->usage & kResUsageSeparateSurfaces)
            for (uint32_t i = 1; i < n; i++)
                SetLevel(subs[i], subs[0].width, subs[0].height, 1, subs[i].level);
    }

    for (uint32_t i = 0; i < n; i++)
        if (resNeedsEdgePadding(subs[i].width, subs[i].height, device, r))
            subs[i].stateWord |= kSubStateEdgePadding;

    const bool blocks = r->layout & (kResLayoutBlockCompressed | kResLayoutPacked);
    if (blocks && !(r->layout & kResLayoutTiled) && !(r->usage & kResUsageOverlay))
        return resComputeBlockLayout(r);
    return resComputeLevelLayout(device, r);
}
