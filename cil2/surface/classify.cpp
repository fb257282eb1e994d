// Format classification and the choice of a resource's memory layout.
#include "cm/cm.h"
#include "resource/format.h"
#include "surface/surface.h"

namespace
{

// Turns a resource's format, usage and hints into layout bits, bits per element, tag modes and the
// kind of its first allocation. resClassifyFormat merges the format's own bits into the layout
// first, because ChooseLayout reads them there, then replaces the linear or tiled choice and
// derives the element size from the final layout. Format bits are ORed in without clearing old
// ones, so a header copied from another resource keeps bits its new format would not give.
constexpr uint32_t kLayoutChoice = kResLayoutLinear | kResLayoutTiled;

bool Is96Bit(uint32_t format)
{
    return format == 6 || format == 7 || format == 8 || format == 129;
}

// The layout bits the format itself gives.
uint32_t FormatBits(const CilResource &r)
{
    const uint32_t f = r.format;
    uint32_t bits = 0;
    if (fmtIsBlockCompressed(f))
        bits |= kResLayoutBlockCompressed;
    if (f == 68 || f == 69)
        bits |= kResLayoutPacked;
    if (fmtIsVideo(f))
        bits |= kResLayoutVideoFormat;
    if (Is96Bit(f))
        bits |= kResLayout96Bit;
    if (fmtIsSrgb(f))
        bits |= kResLayoutSrgb;
    // Both formats count only with depth usage, so the same format on a plain texture keeps its
    // own element size.
    if ((f == 20 || f == kFmtDepthStencil64) && (r.usage & kResUsageDepth))
        bits |= kResLayoutDepthStencil64;
    if (fmtIsSnorm(f))
        bits |= kResLayoutSnorm;
    else if (fmtIsUnorm(f))
        bits |= kResLayoutUnorm;
    if (fmtIsClearColor(f))
        bits |= kResLayoutClearColor;
    if (fmtIsXChannel(f))
        bits |= kResLayoutXChannel;
    // Shift binds tighter than &, so the depth kind is moved into place before the mask cuts it.
    return bits | (fmtDepthKind(f) << kResLayoutDepthKindShift & kResLayoutDepthKindMask);
}

// Linear, tiled, or neither (0).
uint32_t ChooseLayout(const CilResource &r, const __CilDevice *device)
{
    const uint32_t layout = r.layout;
    if (layout & kResLayoutSystemMemory)
        return 0;
    const bool multisampled = r.sampleCount > 1 || (layout & kResLayoutMultisample);
    // These are tiled even when the creator chose linear, so the test stands before the one that
    // keeps an existing choice.
    if ((layout & (kResLayoutHiz | kResLayoutMsaaCompanion)) ||
        (r.usage & (kResUsageDepth | kResUsageStencil)) || ((layout & kResLayout96Bit) && r.colorSide) ||
        multisampled)
        return kResLayoutTiled;
    // A staging resource without a choice leaves here with 0, neither linear nor tiled.
    if ((layout & kLayoutChoice) || (layout & kResLayoutStagingMask))
        return layout & kLayoutChoice;
    const bool linearForced = device->linearLayoutForced != 0;
    if ((r.usage & (kResUsageVertexBuffer | kResUsageIndexBuffer)) &&
        !(r.usage & (kResUsageRenderTarget | kResUsageTexture)))
        return 0;
    if (layout & kResLayout96Bit)
        return cilDeviceChipCode(device) == 16 && linearForced ? kResLayoutLinear : kResLayoutTiled;
    if (r.format == kFmtR8G8B8)
        return kResLayoutTiled;
    const bool dynamicLockable = (r.hints & kResHintDynamic) && !(r.state & kResStateNotLockable);
    if (r.kind == kResKindBuffer || r.kind == kResKind1D || linearForced || dynamicLockable ||
        r.format == 114)
        return kResLayoutLinear;
    return kResLayoutTiled;
}

// The first allocation's kind, in the order of the kinds' precedence.
uint32_t AllocationKind(const CilResource &r)
{
    // A companion kind is the plain kind plus 1, so the two must stay neighbours for render
    // targets, depth and stencil.
    const uint32_t companion = (r.layout & kResLayoutMsaaCompanion) ? 1 : 0;
    if (r.usage & kResUsageRenderTarget)
        return kResAllocRenderTarget + companion;
    if (r.usage & kResUsageDepth)
        return kResAllocDepth + companion;
    if (r.usage & kResUsageStencil)
        return kResAllocStencil + companion;
    if (r.layout & kResLayoutHiz)
        return kResAllocHiz;
    if (r.usage & kResUsageTexture)
        return kResAllocTexture;
    if (r.usage & kResUsageIndexBuffer)
        return kResAllocIndexBuffer;
    if (r.usage & kResUsageVertexBuffer)
        return kResAllocVertexBuffer;
    if (r.usage & kResUsageAuxBuffer)
        return kResAllocAuxBuffer;
    return 0;
}

} // namespace

void resClassifyFormat(CilResource *resource, const __CilDevice *device)
{
    CilResource &r = *resource;
    r.layout |= FormatBits(r);
    const uint32_t chosen = ChooseLayout(r, device);
    r.layout = (r.layout & ~kLayoutChoice) | chosen;

    // Block-compressed textures, and packed ones with levels, are tiled
    // unless the creator keeps them linear.
    const bool packedWithLevels = (r.layout & kResLayoutPacked) && r.mipCount > 1;
    if ((r.usage & kResUsageTexture) && (r.layout & kResLayoutLinear) &&
        ((r.layout & kResLayoutBlockCompressed) || packedWithLevels) && !(r.hints & kResHintKeepLinear))
        r.layout = (r.layout & ~kResLayoutLinear) | kResLayoutTiled;
    if (device->options.QxGDW_XRGBPacking)
        r.layout = (r.layout & ~kResLayoutCompressionMask) |
                   (fmtCompressionMode(&r) << kResLayoutCompressionShift & kResLayoutCompressionMask);

    // Element sizes depend on the final choice: a 96-bit format takes 128 bits when tiled and its
    // own size when linear, and kFmtR8G8B8 takes 32 once it is either linear or tiled.
    const bool laidOut = (r.layout & kLayoutChoice) != 0;
    const bool tiled = (r.layout & kResLayoutTiled) != 0;
    if (tiled && (r.layout & kResLayout96Bit))
        r.bitsPerElement = 128;
    else if (laidOut && (r.format == kFmtR8G8B8 || (r.layout & kResLayoutDepthStencil64)))
        r.bitsPerElement = 32;
    else
        r.bitsPerElement = fmtBitsPerElement(r.format);
    // An untiled format of 4 bits per element becomes 4 * 16 = 64 bits per block; a tiled one
    // keeps the per-element figure.
    if (!tiled && (r.layout & kResLayoutBlockCompressed))
        r.bitsPerElement *= 16; // bits per 4 x 4 block

    const uint32_t tagMode = r.sampleCount == 4 ? 1 : 7;
    if (r.colorSide)
        r.colorSide->tagMode = tagMode;
    if (r.depthSide)
        r.depthSide->tagMode = tagMode;
    if (r.allocRecords)
        r.allocRecords[0].allocKind = AllocationKind(r);
}
