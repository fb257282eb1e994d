// The deferred enables and write masks: glColorMask, glColorMaski and
// glDepthMask edit the deferred words and raise a pendingFlags bit without
// closing an open immediate batch; __glApplyDeferredStateBits carries both
// words into the applied bytes, with their dirty marks, before the next draw.
#include <cstring>

#include "context/context.h"
#include "context/entries.h"

namespace gl_deferred
{

// The four channel bits of one draw buffer (a boolean is its low byte).
inline uint32_t ChannelBits(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return uint32_t(r != 0) | uint32_t(g != 0) << 1 | uint32_t(b != 0) << 2 | uint32_t(a != 0) << 3;
}

void SetColorMasks(__GlContext *gc, uint32_t keep, uint32_t set)
{
    gc->deferredColorMasks = (gc->deferredColorMasks & keep) | set;
    if (gc->deferredColorMasks != gc->appliedColorMasks)
        gc->pendingFlags |= kGlPendingColorMasks;
    else
        gc->pendingFlags &= uint16_t(~kGlPendingColorMasks);
}

void WINAPI ColorMask(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    __glFlushListBatch(gc);
    const uint32_t channels = ChannelBits(r, g, b, a);
    SetColorMasks(gc, 0, channels * 0x11111111u);
}

void WINAPI ColorMaski(uint32_t index, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (index >= kGlMaxDrawBuffers) { // the shift would wrap onto draw buffer index % 8
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    __glFlushListBatch(gc);
    const uint32_t shift = 4 * index;
    SetColorMasks(gc, ~(0xFu << shift), ChannelBits(r, g, b, a) << shift);
}

void WINAPI DepthMask(uint8_t flag)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    __glFlushListBatch(gc);
    gc->deferredEnables =
        flag ? gc->deferredEnables | kGlDeferredDepthMask : gc->deferredEnables & ~kGlDeferredDepthMask;
    if (gc->deferredEnables != gc->appliedEnables)
        gc->pendingFlags |= kGlPendingEnables;
    else
        gc->pendingFlags &= uint16_t(~kGlPendingEnables);
}

// Each deferred enable bit, its applied byte and its marks, in the order
// they are carried.
struct DeferredBit {
    uint32_t bit;
    uint8_t *(*applied)(__GlContext *gc);
    __GlDirtyWord word;
    uint32_t marks;
};
constexpr DeferredBit kDeferredBits[] = {
    {kGlDeferredPolygonOffsetFill, [](__GlContext *gc) { return &gc->enables.polygonOffsetFill; },
     kGlDirtyPrimitive, kGlPrimPolygonOffsetFill},
    {kGlDeferredDepthTest, [](__GlContext *gc) { return &gc->enables.depthTest; }, kGlDirtyRaster,
     kGlRasterDepthTest},
    {kGlDeferredLineStipple, [](__GlContext *gc) { return &gc->enables.lineStippleEffective; },
     kGlDirtyPrimitive, kGlPrimLineStipple},
    {kGlDeferredDepthMask, [](__GlContext *gc) { return &gc->fragment.depthWriteMask; }, kGlDirtyRaster,
     kGlRasterDepthMask},
};

} // namespace gl_deferred

void __glApplyDeferredStateBits(__GlContext *gc)
{
    using namespace gl_deferred;
    for (const DeferredBit &d : kDeferredBits) {
        uint8_t *applied = d.applied(gc);
        const uint8_t value = (gc->deferredEnables & d.bit) ? 1 : 0;
        if (*applied != value) {
            *applied = value;
            __glMarkDirty(gc->dirty, d.word, d.marks);
        }
    }
    uint8_t masks[4 * kGlMaxDrawBuffers];
    for (uint32_t k = 0; k < 4 * kGlMaxDrawBuffers; k++)
        masks[k] = uint8_t(gc->deferredColorMasks >> k & 1);
    if (std::memcmp(masks, gc->fragment.colorMask, sizeof masks) != 0) {
        std::memcpy(gc->fragment.colorMask, masks, sizeof masks);
        __glMarkDirty(gc->dirty, kGlDirtyRaster, kGlRasterColorMask);
    }
    gc->appliedColorMasks = gc->deferredColorMasks;
    gc->pendingFlags &= uint16_t(~(kGlPendingEnables | kGlPendingColorMasks));
    gc->appliedEnables = gc->deferredEnables;
}

const __GlEntryTable &__glDeferredEntries()
{
    using namespace gl_deferred;
    static const __GlEntryRow rows[] = {
        GL_ENTRY(ColorMask, ColorMask),
        GL_ENTRY(ColorMaski, ColorMaski),
        GL_ENTRY(DepthMask, DepthMask),
    };
    return __glEntryTableOf("deferred", rows);
}
