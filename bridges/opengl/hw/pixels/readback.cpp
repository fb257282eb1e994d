// glReadPixels by read-back: the read framebuffer's surface for the format
// (the stencil of a combined depth buffer from its companion plane, the
// separate stencil as a second image of a depth-stencil read), the
// rectangle clipped to the surface, and the copy of its rows (mirrored on a
// drawable whose rows run top down) into a system-memory image through a
// staging resource over that memory.
#include <algorithm>
#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "copy/copy.h"
#include "hw/hw_context.h"
#include "hw/pixels/pixels.h"
#include "mm/mm.h"
#include "os/os.h"
#include "pixels/pixel_io.h"
#include "resource/resource.h"
#include "surface/surface.h"
#include "view/view.h"

uint32_t __glHwStagingFailAt = 0;

namespace gl_hw_readback
{

struct Source {
    CilResource *resource = nullptr;
    uint32_t subresource = 0;
};

bool WindowRead(const __GlContext *gc)
{
    const __GlFramebuffer *read = gc->framebuffer.readFramebuffer;
    return !read || read->name == 0;
}

Source Of(const CilView *v)
{
    return v && v->resource ? Source{v->resource, v->firstSubresource} : Source{};
}

// Depth and stencil on surfaces of their own.
bool SeparateStencil(const __GlHwRenderTargets &t)
{
    return t.readStencil && t.readStencil->resource &&
           (!t.readDepth || t.readDepth->resource != t.readStencil->resource);
}

// The surface a format reads, and the second source of a depth-stencil read
// from separate surfaces.
void PickSources(const __GlHwRenderTargets &t, uint32_t format, Source *first, Source *second)
{
    switch (format) {
    case gl::GL_STENCIL_INDEX:
        if (SeparateStencil(t)) {
            *first = Of(t.readStencil);
        } else if (t.readDepth && t.readDepth->resource) {
            CilResource *d = t.readDepth->resource;
            CilResource *plane = d->depthSide ? d->depthSide->stencilCompanion : nullptr;
            *first = plane ? Source{plane, t.readDepth->firstSubresource} : Of(t.readDepth);
        }
        break;
    case gl::GL_DEPTH_COMPONENT: *first = Of(t.readDepth); break;
    case gl::GL_DEPTH_STENCIL:
        *first = Of(t.readDepth);
        if (SeparateStencil(t))
            *second = Of(t.readStencil);
        break;
    default: *first = Of(t.readColour); break;
    }
}

// The rectangle inside both the surface and the GL side's extent.
struct Rect {
    int64_t x0, y0, x1, y1;
    int64_t Width() const { return x1 - x0; }
    int64_t Height() const { return y1 - y0; }
};

bool ClipTo(const __GlPixelOpArgs &a, int64_t w, int64_t h, Rect *r)
{
    r->x0 = std::max<int64_t>(a.x, 0);
    r->y0 = std::max<int64_t>(a.y, 0);
    r->x1 = std::min<int64_t>(int64_t(a.x) + a.width, w);
    r->y1 = std::min<int64_t>(int64_t(a.y) + a.height, h);
    return r->x0 < r->x1 && r->y0 < r->y1;
}

void FreeImage(__GlContext *gc, __GlReadbackImage &slot)
{
    if (slot.image)
        gc->os.free(gc, slot.image);
    slot = {};
}

// One source into one read-back slot; false with the slot left empty.
bool ReadInto(__GlContext *gc, __GlHwContext *hw, const Source &s, const Rect &r, bool mirrored,
              int64_t extentHeight, __GlReadbackImage *slot)
{
    const __GlHwReadbackLayout *layout = __glHwReadbackFormat(s.resource->format);
    if (!layout)
        return false;
    const uint64_t rowBytes = uint64_t(layout->bytes) * uint64_t(r.Width());
    const uint64_t total = rowBytes * uint64_t(r.Height());
    if (!total || total > 0xFFFFFFFFu)
        return false;
    void *memory = gc->os.allocate(gc, uint32_t(total));
    if (!memory)
        return false;
    const int64_t top = mirrored ? extentHeight - r.y1 : r.y0;
    if (!__glHwCopyToStaging(hw, s.resource, s.subresource, int32_t(r.x0), int32_t(top), int32_t(r.Width()),
                             int32_t(r.Height()), layout->stagingCode, uint32_t(rowBytes), uint32_t(total), memory)) {
        gc->os.free(gc, memory);
        return false;
    }
    *slot = {memory,         uint32_t(rowBytes),      1,
             layout->format, layout->type,            int32_t(r.x0),
             int32_t(r.y0),  int32_t(r.Width()), int32_t(r.Height())};
    return true;
}

} // namespace gl_hw_readback

bool __glHwCopyToStaging(__GlHwContext *hw, CilResource *surface, uint32_t subresource, int32_t x, int32_t y,
                         int32_t width, int32_t height, uint32_t stagingCode, uint32_t rowBytes,
                         uint32_t totalBytes, void *memory)
{
    if (__glHwStagingFailAt && --__glHwStagingFailAt == 0)
        return false;
    if (!hw || !surface || !memory || width <= 0 || height <= 0 || subresource >= surface->subresourceCount ||
        uint64_t(rowBytes) * uint64_t(height) > totalBytes)
        return false;
    __CilDevice *cil = &hw->device.cil;
    CilResourceDesc d = {};
    d.usage = kResUsageTexture;
    d.layout = kResLayoutSystemMemory;
    d.kind = kResKind2D;
    d.subresourceCount = 1;
    d.depth = 1;
    d.openCount = 1;
    uint32_t bytes = 0;
    if (FAILED(resGetRecordSize(cil, &d, &bytes)))
        return false;
    void *block = nullptr;
    if (osAllocMem(bytes, kTagGeneral, &block) != kOsOk || !block)
        return false;
    std::memset(block, 0, bytes);
    auto *staging = static_cast<CilResource *>(block);
    staging->placement = kCilPlaceSystem;
    staging->kind = kResKind2D;
    staging->width = uint32_t(width);
    staging->height = uint32_t(height);
    staging->depth = staging->mipCount = staging->arraySize = staging->subresourceCount = 1;
    staging->sampleCount = surface->sampleCount ? surface->sampleCount : 1;
    staging->usage = d.usage, staging->layout = d.layout;
    staging->format = staging->logicalFormat = stagingCode;
    const CilSurfaceEntry entry = {uint32_t(width), uint32_t(height), 1, memory, rowBytes, 0};
    CilCreateArgs args = {};
    args.record = staging;
    args.recordBlockSize = bytes;
    args.source = const_cast<CilSurfaceEntry *>(&entry);
    bool copied = false;
    if (SUCCEEDED(resCreate(cil, &args))) {
        CilBltArgs a = {};
        a.srcResource = surface, a.dstResource = staging;
        a.srcSubresource = subresource;
        const int32_t box[6] = {x, y, x + width, y + height, 0, 1};
        const int32_t to[6] = {0, 0, width, height, 0, 1};
        std::memcpy(a.srcBox, box, sizeof box);
        std::memcpy(a.dstBox, to, sizeof to);
        if (stagingCode != surface->format)
            a.flags |= kBltFormatsMayDiffer;
        // The CPU copy: its lock of the surface waits for every draw
        // submitted before it, and its rows are in the memory when it
        // returns. No engine copy: it would land only when the engine runs
        // it, after the caller has read the memory, and its draw leaves its
        // own vertex inputs and targets behind in this context's stream. A
        // copy the CPU refuses leaves the read to the software path. The
        // staging side takes the surface's clear mark for this copy (its
        // elements are plain once the lock expanded the clear).
        CilSubresource &plain = staging->subresources[0];
        const uint32_t saved = plain.stateWord;
        plain.stateWord = (saved & ~uint32_t(kSubStateInitialClear)) |
                          (surface->subresources[subresource].stateWord & kSubStateInitialClear);
        copied = SUCCEEDED(resCopyCpu(cil, &a));
        plain.stateWord = saved;
    }
    resDestroy(cil, staging);
    osFreeMem(block);
    return copied;
}

uintptr_t __glHwReadPixelsReadback(__GlContext *gc, uintptr_t args, uintptr_t, uintptr_t)
{
    using namespace gl_hw_readback;
    const auto *a = reinterpret_cast<const __GlPixelOpArgs *>(args);
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!a || !hw || !gc->os.allocate || !gc->os.free)
        return 0;
    // Depth and stencil rectangles stay with the software path, whose depth
    // draws the hardware surface does not hold.
    if (a->format == gl::GL_DEPTH_COMPONENT || a->format == gl::GL_STENCIL_INDEX || a->format == gl::GL_DEPTH_STENCIL)
        return 0;
    Source first, second;
    PickSources(hw->state.targets, a->format, &first, &second);
    if (!first.resource || first.subresource >= first.resource->subresourceCount || !first.resource->subresources)
        return 0;
    // The rectangle stays inside the surface and inside the extent the GL
    // side reads (the drawable's, a framebuffer object's).
    const CilSubresource &sub = first.resource->subresources[first.subresource];
    int64_t w = sub.width, h = sub.height;
    const bool window = WindowRead(gc);
    const __GlDrawable *rd = gc->readDrawable;
    if (window && rd) {
        w = std::min<int64_t>(w, rd->width);
        h = std::min<int64_t>(h, rd->height);
    } else if (!window) {
        w = std::min<int64_t>(w, gc->framebuffer.readFramebuffer->width);
        h = std::min<int64_t>(h, gc->framebuffer.readFramebuffer->height);
    }
    if (second.resource) {
        if (second.subresource >= second.resource->subresourceCount || !second.resource->subresources)
            return 0;
        const CilSubresource &s2 = second.resource->subresources[second.subresource];
        w = std::min<int64_t>(w, s2.width);
        h = std::min<int64_t>(h, s2.height);
    }
    Rect r;
    if (!ClipTo(*a, w, h, &r))
        return 0;
    // Mirrored rows count from the drawable's top; rows the surface does
    // not hold are left out.
    const bool mirrored = window && rd && rd->yInverted;
    const int64_t extentHeight = mirrored ? int64_t(rd->height) : h;
    if (mirrored)
        r.y0 = std::max<int64_t>(r.y0, extentHeight - int64_t(sub.height));
    if (r.y0 >= r.y1)
        return 0;
    __GlReadbackImage *slots = gc->pixel.readback;
    FreeImage(gc, slots[0]);
    FreeImage(gc, slots[1]);
    if (!ReadInto(gc, hw, first, r, mirrored, extentHeight, &slots[0]))
        return 0;
    if (second.resource && !ReadInto(gc, hw, second, r, mirrored, extentHeight, &slots[1])) {
        FreeImage(gc, slots[0]);
        return 0;
    }
    return 1;
}
