// glClear and glClearBuffer on the hardware: clear records for the common
// layer's clear, one per kind of surface, with the rectangle from the
// scissor box and the colour in each target's own encoding; the window's
// bookkeeping (front buffer written) and the front-buffer sync option.
#include <algorithm>
#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "hw/drawables.h"
#include "hw/hw_context.h"
#include "hw/surfaces.h"
#include "hw/targets/clears.h"
#include "resource/record.h"
#include "view/view.h"

// Turns GL clears into CilClearArgs records and hands each to the __glHwClearSink pointer, which
// starts as resClear. hwClear, hwClearBuffer and hwClearBufferfi unpack their arguments and meet
// in __glHwClear, which takes the window or the framebuffer-object path by the bound draw
// framebuffer. The colour, depth and stencil helpers read their views from the hardware context,
// so these must be current before a clear, and they leave bits in the shared clearedWord. Each
// kind of surface goes out as its own record, and a front-buffer sync may follow.
__GlHwClearSink __glHwClearSink = resClear;

namespace
{

constexpr uint32_t kMaskColour = 0x4000, kMaskDepth = 0x100, kMaskStencil = 0x400, kMaskAccum = 0x200;
constexpr uint32_t kAllDrawBuffers = 8;

// The window counts as bound in three cases: no framebuffer, the context's own windowFramebuffer,
// or name 0.
bool FramebufferObjectBound(const __GlContext *gc)
{
    const __GlFramebuffer *fb = gc->framebuffer.drawFramebuffer;
    return fb && fb != &gc->framebuffer.windowFramebuffer && fb->name != 0;
}

bool DrawsToFront(const __GlContext *gc)
{
    if (FramebufferObjectBound(gc))
        return false;
    for (uint32_t b : gc->fragment.drawBuffers)
        if (b == gl::GL_FRONT || b == gl::GL_FRONT_LEFT || b == gl::GL_FRONT_AND_BACK || b == gl::GL_FRONT_RIGHT)
            return true;
    return false;
}

// Takes 64-bit values so that a scissor origin plus size, such as 10 + 0x7FFFFFFF, does not
// overflow before it is limited to the surface.
int32_t Clamp64(int64_t v, int64_t lo, int64_t hi)
{
    return int32_t(std::min(std::max(v, lo), hi));
}

// Rectangle and whole-surface flag of a view's level-0 surface.
void PutRect(CilClearArgs &a, const __GlContext *gc, const CilView *view)
{
    // A view without a resource counts as 0 x 0: an empty rectangle, not flagged whole.
    const uint32_t w = view->resource ? view->resource->width : 0, h = view->resource ? view->resource->height : 0;
    int32_t r[4];
    bool whole = false;
    __glHwClearRect(r, gc, w, h, &whole);
    a.left = r[0], a.top = r[1], a.right = r[2], a.bottom = r[3];
    if (whole)
        a.clearControl |= kClearWhole;
}

HRESULT Submit(__GlHwContext *hw, const CilClearArgs &a)
{
    return __glHwClearSink(&hw->device.cil, &a);
}

// One record carries up to eight targets. kAllDrawBuffers takes every bound slot; another value
// takes the slots fed by that draw buffer, so the slot index and the draw buffer number may
// differ.
void ClearColourBuffers(__GlContext *gc, __GlHwContext *hw, uint32_t drawBuffer, const uint32_t colour[4])
{
    const __GlHwRenderTargets &t = hw->state.targets;
    CilClearArgs a = {};
    bool any = false;
    for (uint32_t i = 0; i < 8; i++) {
        if (!t.colour[i] || (drawBuffer != kAllDrawBuffers && t.drawBuffer[i] != drawBuffer))
            continue;
        a.colorViews[i] = t.colour[i];
        // Masks are four bytes per draw buffer, so buffer 2 starts at byte 8; the limit caps the
        // index at the last buffer.
        const uint32_t buffer = std::min<uint32_t>(t.drawBuffer[i], kGlMaxDrawBuffers - 1);
        __glHwEncodeClearColor(colour, t.colour[i], gc, &gc->fragment.colorMask[4 * buffer], i, &a);
        if (!any)
            PutRect(a, gc, t.colour[i]);
        any = true;
        hw->device.clearedWord |= 1u << i;
    }
    if (!any)
        return;
    a.clearControl |= kClearColor;
    Submit(hw, a);
}

void ClearDepth(__GlContext *gc, __GlHwContext *hw, float depth)
{
    CilView *view = hw->state.targets.depth;
    if (!view)
        return;
    CilClearArgs a = {};
    a.depthView = view;
    // With depth writes off the record still goes out, but without the depth flag, and clearedWord
    // is left alone.
    if (gc->fragment.depthWriteMask) {
        a.clearControl |= kClearDepth;
        hw->device.clearedWord |= kGlHwClearedDepth;
    }
    a.depthValue = depth;
    PutRect(a, gc, view);
    Submit(hw, a);
}

void ClearStencil(__GlContext *gc, __GlHwContext *hw, int32_t stencil)
{
    const __GlHwRenderTargets &t = hw->state.targets;
    // A separate stencil view wins; otherwise the depth view serves if its resource has format 45.
    // Either goes out in depthView, and kClearStencil tells this from a depth clear.
    CilView *view = t.stencil ? t.stencil : t.depth && t.depth->resource && t.depth->resource->format == 45 ? t.depth
                                                                                                              : nullptr;
    if (!view)
        return;
    CilClearArgs a = {};
    a.depthView = view;
    if (gc->fragment.stencil.front.writeMask & 0xFF) {
        a.clearControl |= kClearStencil;
        hw->device.clearedWord |= kGlHwClearedStencil;
    }
    // Only eight bits are kept: -1 becomes 255.
    a.stencilValue = uint32_t(stencil) & 0xFF;
    PutRect(a, gc, view);
    Submit(hw, a);
}

void ClearAccum(__GlContext *gc, __GlHwContext *hw)
{
    __GlDrawable *drawable = gc->drawDrawable;
    // This call has to succeed before the surface pointer below is read.
    if (!drawable || !__glHwMakeAccumSurface(gc))
        return;
    auto *set = static_cast<__GlHwSurfaceSet *>(drawable->buffers[kGlBufferAccum].surface);
    if (!set || !set->target || !set->resource)
        return;
    CilClearArgs a = {};
    a.colorViews[0] = set->target;
    a.clearControl = kClearColor;
    // All four channels are written; the colour mask is not consulted.
    a.writeMasks[0] = 15;
    const float *c = gc->fragment.clearAccum;
    uint32_t w[4] = {};
    // Format 2 takes the four floats as they are, format 10 two halves to a word: 1.0, 0, 0, 1.0
    // gives 0x00003C00 and 0x3C000000. For other formats the words stay zero.
    if (set->resource->format == 2) {
        std::memcpy(w, c, sizeof w);
    } else if (set->resource->format == 10) {
        w[0] = __glHwHalf(c[0]) | __glHwHalf(c[1]) << 16;
        w[1] = __glHwHalf(c[2]) | __glHwHalf(c[3]) << 16;
    }
    std::memcpy(a.colorValues[0], w, sizeof w);
    const int64_t W = set->resource->width, H = set->resource->height;
    if (gc->enables.scissorTest) {
        const int64_t sx = gc->raster.scissor[0], sy = gc->raster.scissor[1];
        const int64_t sw = gc->raster.scissor[2], sh = gc->raster.scissor[3];
        a.left = Clamp64(sx, 0, W), a.right = Clamp64(sx + sw, a.left, W);
        a.top = Clamp64(H - sy - sh, 0, H), a.bottom = Clamp64(H - sy, a.top, H);
        if (a.right - a.left == W && a.bottom - a.top == H)
            a.clearControl |= kClearWhole;
    } else {
        a.right = int32_t(W), a.bottom = int32_t(H);
        a.clearControl |= kClearWhole;
    }
    Submit(hw, a);
}

void ClearWindow(__GlContext *gc, __GlHwContext *hw, const uint32_t colour[4], uint32_t drawBuffer, uint32_t mask,
                 float depth, int32_t stencil)
{
    __GlHwDrawable *d = gc->drawDrawable ? __glHwDrawableOf(gc->drawDrawable) : nullptr;
    if (mask & kMaskColour) {
        ClearColourBuffers(gc, hw, drawBuffer, colour);
        // Notes that the front buffer was written; __glHwClear resets this after a forced sync.
        if (d && DrawsToFront(gc))
            d->frontWritten = 1;
    }
    // A window without depth is skipped here; with no drawable the check passes and ClearDepth
    // itself looks for a view.
    if ((mask & kMaskDepth) && (!d || d->hasDepth))
        ClearDepth(gc, hw, depth);
    if ((mask & kMaskStencil) && (!d || d->hasStencil))
        ClearStencil(gc, hw, stencil);
    if (mask & kMaskAccum)
        ClearAccum(gc, hw);
}

// There is no accumulation branch: that mask bit is ignored for framebuffer objects.
void ClearFramebuffer(__GlContext *gc, __GlHwContext *hw, const uint32_t colour[4], uint32_t drawBuffer,
                      uint32_t mask, float depth, int32_t stencil)
{
    if (mask & kMaskColour)
        ClearColourBuffers(gc, hw, drawBuffer, colour);
    if (mask & kMaskDepth)
        ClearDepth(gc, hw, depth);
    if (mask & kMaskStencil)
        ClearStencil(gc, hw, stencil);
}

// The two floats and integers of glClearBuffer arrive as words.
uint32_t Word(const void *p, uint32_t i)
{
    uint32_t w;
    // A byte copy, so the caller's pointer needs no particular alignment.
    std::memcpy(&w, static_cast<const uint8_t *>(p) + 4 * i, 4);
    return w;
}

} // namespace

// Fills left, top, right and bottom, the last two exclusive. The whole flag is set only for a
// surface that is not empty.
void __glHwClearRect(int32_t rect[4], const __GlContext *gc, uint32_t width, uint32_t height, bool *whole)
{
    const int64_t W = width, H = height;
    // GL counts rows from the bottom; a window drawable's rows run top down
    // in memory, so its rows are flipped. A framebuffer object's are not.
    const bool flipped = !FramebufferObjectBound(gc) && gc->drawDrawable && gc->drawDrawable->yInverted;
    if (!gc->enables.scissorTest) {
        rect[0] = 0, rect[1] = 0, rect[2] = int32_t(W), rect[3] = int32_t(H);
    } else {
        const int64_t sx = gc->raster.scissor[0], sy = gc->raster.scissor[1];
        const int64_t sw = gc->raster.scissor[2], sh = gc->raster.scissor[3];
        rect[0] = Clamp64(sx, 0, W);
        rect[2] = Clamp64(sx + sw, 0, W);
        if (!flipped) {
            rect[1] = Clamp64(sy, 0, H);
            rect[3] = Clamp64(sy + sh, rect[1], H);
        } else {
            // A scissor of y 10 and height 100 on 600 rows gives top 490 and bottom 590.
            rect[1] = Clamp64(H - sy - sh, 0, H);
            rect[3] = Clamp64(H - sy, rect[1], H);
        }
    }
    *whole = rect[2] - rect[0] == W && rect[3] - rect[1] == H && W && H;
}

void __glHwClear(const uint32_t colour[4], uint32_t drawBuffer, __GlContext *gc, uint32_t mask, float depth,
                 int32_t stencil)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw)
        return;
    if (FramebufferObjectBound(gc))
        ClearFramebuffer(gc, hw, colour, drawBuffer, mask, depth, stencil);
    else
        ClearWindow(gc, hw, colour, drawBuffer, mask, depth, stencil);
    // ClearWindow may have just set frontWritten, so the reset comes after the flush. The test
    // ignores the mask: a depth-only clear while drawing to the front also flushes.
    if (glDriverOptions.forceSyncToFrontPerDraw && DrawsToFront(gc)) {
        __glHwFlushAll(&hw->device);
        if (__GlHwDrawable *d = gc->drawDrawable ? __glHwDrawableOf(gc->drawDrawable) : nullptr)
            d->frontWritten = 0;
    }
}

uintptr_t hwClear(__GlContext *gc, uintptr_t mask, uintptr_t, uintptr_t)
{
    // The colour goes down as raw words, since each target's format decides whether they are read
    // as floats or integers.
    __glHwClear(gc->fragment.clearColor.u, kAllDrawBuffers, gc, uint32_t(mask), gc->fragment.clearDepth,
                gc->fragment.clearStencil);
    return 1;
}

uintptr_t hwClearBuffer(__GlContext *gc, uintptr_t buffer, uintptr_t drawBuffer, uintptr_t value)
{
    const void *v = reinterpret_cast<const void *>(value);
    if (!v)
        return 0;
    switch (uint32_t(buffer)) {
    // Four words are read whatever the target's format, so value must point to 16 bytes; depth and
    // stencil read 4.
    case gl::GL_COLOR: {
        const uint32_t colour[4] = {Word(v, 0), Word(v, 1), Word(v, 2), Word(v, 3)};
        __glHwClear(colour, uint32_t(drawBuffer), gc, kMaskColour, 0.0f, 0);
        return 1;
    }
    case gl::GL_DEPTH: {
        const uint32_t w = Word(v, 0);
        float depth;
        std::memcpy(&depth, &w, 4);
        // The mask has no colour bit, so the colour and draw buffer passed along are not used.
        __glHwClear(gc->fragment.clearColor.u, uint32_t(drawBuffer), gc, kMaskDepth, depth, 0);
        return 1;
    }
    case gl::GL_STENCIL:
        __glHwClear(gc->fragment.clearColor.u, uint32_t(drawBuffer), gc, kMaskStencil, 0.0f,
                    int32_t(Word(v, 0)));
        return 1;
    default:
        return 0;
    }
}

uintptr_t hwClearBufferfi(__GlContext *gc, uintptr_t buffer, uintptr_t drawBuffer, uintptr_t depthStencil)
{
    const auto *ds = reinterpret_cast<const __GlHwClearDepthStencil *>(depthStencil);
    if (uint32_t(buffer) != gl::GL_DEPTH_STENCIL || !ds)
        return 0;
    // One call, but depth and stencil still go out as two records, depth first.
    __glHwClear(gc->fragment.clearColor.u, uint32_t(drawBuffer), gc, kMaskDepth | kMaskStencil, ds->depth,
                ds->stencil);
    return 1;
}

// The handlers share one signature to fit the slot table, which is why hwClear takes two arguments
// it leaves unnamed.
void __glHwInstallClearProcs(__GlContext *gc)
{
    gc->hwProcs.slot[kGlHwClear] = hwClear;
    gc->hwProcs.slot[kGlHwClearBuffer] = hwClearBuffer;
    gc->hwProcs.slot[kGlHwClearBufferfi] = hwClearBufferfi;
}
