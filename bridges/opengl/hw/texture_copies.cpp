// Texture copies from the read framebuffer and mipmap generation on the
// engine (slots 73, 80, 81, 88-90): the copy gate over the pixel-transfer
// state, the clipped and (for a bottom-up read surface) mirrored source
// box, one resCopy into the level's sub-resource, and the common layer's
// mip generation over the sampling view. A level the engine wrote is
// GPU-valid and its system images stale until a read-back
// (__glHwSyncTexLevel) brings them up to date. Each proc answers 1 when
// the engine did the work; 0 leaves it to the GL side's CPU path.
//
// Taken on the engine: levels of R, G, B, A bytes of an RGBA base format
// on 1D, 2D, 3D (one slice), rectangle and cube-map textures. Depth and
// the other layouts are copied on the CPU.
#include <algorithm>
#include <cstring>

#include "blit/blit.h"
#include "context/context.h"
#include "context/enables.h"
#include "context/gl_enums.h"
#include "framebuffers/objects.h"
#include "copy/copy.h"
#include "hw/hw_context.h"
#include "hw/texture_storage.h"
#include "pixels/pixel_state.h"
#include "resource/record.h"
#include "textures/internal.h"
#include "textures/objects.h"
#include "view/view.h"

namespace gl_hw_texture_copies
{

constexpr int32_t kRgbaBytesLayout = 69;
// The copy record's flag word for these copies.
constexpr uint32_t kCopyFlags = 0x20;
constexpr uint32_t kMipFilterLinear = 2;

__GlHwContext *HwOf(__GlContext *gc)
{
    return gc ? __glHwContextOf(gc) : nullptr;
}

// The pixel transfer leaves colours as they are: the engine's copy makes
// none of its operations.
bool TransferIsIdentity(const __GlContext *gc)
{
    const __GlPixelTransferState &p = gc->pixel.transfer;
    for (uint32_t c = 0; c < 4; c++)
        if (p.scale[c] != 1.0f || p.bias[c] != 0.0f || p.postConvolutionScale[c] != 1.0f ||
            p.postConvolutionBias[c] != 0.0f || p.postColorMatrixScale[c] != 1.0f ||
            p.postColorMatrixBias[c] != 0.0f)
            return false;
    const __GlEnableState &e = gc->enables;
    return !p.mapColor && !e.colorTable && !e.postConvolutionColorTable && !e.postColorMatrixColorTable &&
           !e.convolution1D && !e.convolution2D && !e.separable2D && !e.histogram && !e.minmax;
}

// A level the engine may write: R, G, B, A bytes of an RGBA base format
// on a 2D, rectangle or cube-map texture whose record this device holds.
bool EngineLevel(__GlHwContext *hw, const __GlTextureObject *t, int32_t face, int32_t level)
{
    const __GlHwTexture *h = static_cast<const __GlHwTexture *>(t ? t->hwTexture : nullptr);
    if (!h || h->owner != hw || !t->faces || face < 0 || face >= t->faceCount || level < 0 || level >= t->levelCount)
        return false;
    const int32_t k = t->targetKind;
    if (k != kGlTex1D && k != kGlTex2D && k != kGlTex3D && k != kGlTexRectangle && k != kGlTexCubeMap)
        return false;
    const __GlTexLevel &l = t->faces[face][level];
    return l.data && l.formatId == kRgbaBytesLayout && l.baseFormat == gl::GL_RGBA && !l.compressed;
}

// The storage current for the level: made (and the dirty levels uploaded)
// when needed; false when the level is not in it or not current.
bool CurrentStorage(__GlHwContext *hw, __GlTextureObject *t, int32_t level)
{
    if (!__glHwPrepareTexture(hw, t))
        return false;
    const __GlHwTexture *h = static_cast<const __GlHwTexture *>(t->hwTexture);
    return h->resource && uint32_t(level) < h->levelCount && h->formatId == kRgbaBytesLayout &&
           (h->gpuValid >> level & 1);
}

// The copy of a window rectangle into (face, level) at the offsets: the
// rectangle clipped to the read surface, its rows mirrored when the
// surface is stored top row first. An empty clip copies nothing and
// answers true.
bool CopyRectangle(__GlContext *gc, __GlHwContext *hw, __GlTextureObject *t, const __GlTexCopyRequest &q)
{
    const __GlHwRenderTargets &targets = hw->state.targets;
    // A window's (or memory DC's) rows run top down: GL's bottom row is
    // the surface's last.
    const __GlFramebuffer *fbo = gc->framebuffer.readFramebuffer;
    const bool window = !fbo || fbo->name == 0;
    const bool mirror = targets.readFlip || (window && gc->readDrawable && gc->readDrawable->yInverted);
    const CilView *source = targets.readColour;
    if (!source || !source->resource || !source->resource->subresources ||
        source->firstSubresource >= source->resource->subresourceCount)
        return false;
    const CilSubresource &from = source->resource->subresources[source->firstSubresource];
    const int64_t sw = from.width, sh = from.height;
    // The window rectangle in 64 bits against the surface.
    const int64_t x0 = std::max<int64_t>(q.x, 0), x1 = std::min<int64_t>(int64_t(q.x) + q.width, sw);
    const int64_t y0 = std::max<int64_t>(q.y, 0), y1 = std::min<int64_t>(int64_t(q.y) + q.height, sh);
    if (x0 >= x1 || y0 >= y1)
        return true;
    __GlHwTexture *h = static_cast<__GlHwTexture *>(t->hwTexture);
    const __GlTexLevel &l = t->faces[q.face][q.level];
    // The destination box, clipped alike; it lies inside the level (the
    // GL side refused larger ones).
    const int64_t dx = int64_t(q.xOffset) + (x0 - q.x), dy = int64_t(q.yOffset) + (y0 - q.y);
    if (dx < 0 || dy < 0 || dx + (x1 - x0) > l.width || dy + (y1 - y0) > l.height || q.zOffset < 0 ||
        q.zOffset >= l.depth)
        return false;
    CilBltArgs args = {};
    args.srcResource = source->resource;
    args.srcSubresource = source->firstSubresource;
    args.dstResource = h->resource;
    args.dstSubresource = uint32_t(q.face) * h->levelCount + uint32_t(q.level);
    const int32_t top = int32_t(mirror ? sh - y0 : y0), bottom = int32_t(mirror ? sh - y1 : y1);
    const int32_t srcBox[6] = {int32_t(x0), top, int32_t(x1), bottom, 0, 1};
    // A volume's slice is the box's depth range.
    const int32_t dstBox[6] = {int32_t(dx), int32_t(dy), int32_t(dx + (x1 - x0)), int32_t(dy + (y1 - y0)),
                               q.zOffset, q.zOffset + 1};
    std::memcpy(args.srcBox, srcBox, sizeof srcBox);
    std::memcpy(args.dstBox, dstBox, sizeof dstBox);
    args.flags = kCopyFlags;
    args.pointFilter = 1;
    const HRESULT copied = resCopy(&hw->device.cil, &args);
    // The copy left its own state in the engine.
    __glHwForgetEngineState(hw);
    return SUCCEEDED(copied);
}

// Slots 80, 81 and 88-90 (a row, a 2D image or sub-image, a volume's
// slice: the request, then 0).
uintptr_t HwCopyTexImage2D(__GlContext *gc, uintptr_t object, uintptr_t request, uintptr_t)
{
    __GlHwContext *hw = HwOf(gc);
    auto *t = reinterpret_cast<__GlTextureObject *>(object);
    const auto *q = reinterpret_cast<const __GlTexCopyRequest *>(request);
    if (!hw || !t || !q || !TransferIsIdentity(gc) || !EngineLevel(hw, t, q->face, q->level))
        return 0;
    // The level's box takes the copy: the rest of the level must be
    // current in the storage first.
    if (!__glHwSyncTexLevel(hw, t, uint32_t(q->level)) || !CurrentStorage(hw, t, q->level))
        return 0;
    __GlHwTexture *h = static_cast<__GlHwTexture *>(t->hwTexture);
    if (!CopyRectangle(gc, hw, t, *q)) {
        h->gpuValid &= ~(1u << q->level);
        return 0;
    }
    h->gpuValid |= 1u << q->level;
    h->cpuStale |= 1u << q->level;
    return 1;
}

// Slot 73: the levels after the base, defined by the GL side down to
// 'last', generated by the engine from the base level (the face's base
// level and every face's of a cube map the same size) with the common
// layer's blit form of mip generation.
uintptr_t HwGenerateMipmaps(__GlContext *gc, uintptr_t object, uintptr_t face, uintptr_t last)
{
    __GlHwContext *hw = HwOf(gc);
    auto *t = reinterpret_cast<__GlTextureObject *>(object);
    if (!hw || !t || t->targetKind == kGlTexRectangle || !EngineLevel(hw, t, int32_t(face), t->params.baseLevel))
        return 0;
    const int32_t b = t->params.baseLevel;
    const int32_t top = int32_t(last);
    if (top <= b || top >= t->levelCount || top >= 32)
        return 0;
    const __GlTexLevel &base = t->faces[face][b];
    for (int32_t f = 0; f < t->faceCount && t->targetKind == kGlTexCubeMap; f++)
        if (t->faces[f][b].width != base.width || t->faces[f][b].height != base.height)
            return 0;
    for (int32_t n = b + 1; n <= top; n++)
        for (int32_t f = 0; f < (t->targetKind == kGlTexCubeMap ? 6 : 1); f++)
            if (t->faces[f][n].formatId != kRgbaBytesLayout)
                return 0;
    // Generated where the base level's current texels are: on the engine
    // when only the storage holds them (after an engine copy); from a
    // current system image the GL side's exact box filter makes them.
    __GlHwTexture *h = static_cast<__GlHwTexture *>(t->hwTexture);
    if (!(h->cpuStale >> b & 1) || !h->resource || !(h->gpuValid >> b & 1))
        return 0;
    // The new levels' records (storage of another shape goes, its base
    // level read back first).
    for (int32_t n = b + 1; n <= top; n++)
        gc->hwProcs.slot[kGlHwTexImage2D](gc, object, uintptr_t(n), face);
    const uint32_t generated = ((top >= 31 ? 0xFFFFFFFFu : (2u << top) - 1)) & ~((2u << b) - 1);
    // Storage of every level down to the last, the base level current in it.
    if (!h->resource || h->levelCount < uint32_t(top) + 1 || h->formatId != kRgbaBytesLayout) {
        if (!__glHwAllocTextureStorage(hw, t, kRgbaBytesLayout, uint32_t(top) + 1)) {
            h->gpuValid &= ~generated;
            return 0;
        }
    }
    h->gpuValid &= ~generated;
    if (!(h->gpuValid >> b & 1) && !__glHwUploadTexture(hw, t) && !(h->gpuValid >> b & 1))
        return 0;
    if (!(h->gpuValid >> b & 1) || !h->sampleView)
        return 0;
    // The common layer's generation over the sampling view, a cube map's
    // six faces as its array.
    CilView *view = h->sampleView;
    const uint32_t slices = view->slices;
    if (t->targetKind == kGlTexCubeMap)
        view->slices = slices * 6;
    const CilMipRequest request = {view, kMipFilterLinear};
    const HRESULT made = resGenerateMipsByBlt(&hw->device.cil, &request);
    view->slices = slices;
    __glHwForgetEngineState(hw);
    if (FAILED(made)) {
        h->gpuValid &= ~generated;
        return 0;
    }
    h->gpuValid |= generated;
    h->cpuStale |= generated;
    return 1;
}

} // namespace gl_hw_texture_copies

using namespace gl_hw_texture_copies;

void __glHwInstallTextureCopyProcs(__GlContext *gc)
{
    __GlHwProc *s = gc->hwProcs.slot;
    s[kGlHwCopyTexImage2D] = s[kGlHwCopyTexSubImage2D] = HwCopyTexImage2D;
    s[kGlHwCopyTexImage1D] = s[kGlHwCopyTexSubImage1D] = s[kGlHwCopyTexSubImage3D] = HwCopyTexImage2D;
    s[kGlHwGenerateMipmaps] = HwGenerateMipmaps;
}
