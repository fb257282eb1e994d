// CPU locks of the draw and read buffers around each software operation,
// through the back end's lock hook, filling the descriptors' addresses and
// pitches from what the hook answers.
#include "software/device.h"

#include "context/gl_enums.h"
#include "hw/surfaces.h"

namespace
{

// The block of a colour descriptor among the drawable's blocks: 0 when it
// is block 0's, else the first of blocks 2 to 8; -1 when none owns it.
int32_t SwColorBlockOf(const __GlDrawable *drawable, const __GlSwBuffer *buffer)
{
    if (!drawable || !buffer)
        return -1;
    if (drawable->swBuffers[kGlBufferFrontLeft] == buffer)
        return kGlBufferFrontLeft;
    for (uint32_t block = kGlBufferBackLeft; block <= kGlBufferFront; block++)
        if (drawable->swBuffers[block] == buffer)
            return int32_t(block);
    return -1;
}

struct SwLockTarget {
    __GlDrawable *drawable;
    int32_t block;
    uint32_t hookFormat; // the hook's buffer enum
};

// The blocks a lock of the format touches, in lock order (at most four).
uint32_t SwLockTargets(__GlContext *gc, uint32_t format, bool forRead, SwLockTarget out[4])
{
    uint32_t n = 0;
    __GlDrawable *draw = gc->drawDrawable;
    const __GlSwDevice *device = gc->swDevice;
    if (!device)
        return 0;
    if (format == gl::GL_STENCIL_INDEX || format == gl::GL_DEPTH_STENCIL || format == gl::GL_DEPTH_COMPONENT) {
        if (format != gl::GL_STENCIL_INDEX)
            out[n++] = {draw, int32_t(kGlBufferDepth), gl::GL_DEPTH};
        if (format != gl::GL_DEPTH_COMPONENT)
            out[n++] = {draw, int32_t(kGlBufferStencil), gl::GL_STENCIL};
    } else if (forRead) {
        // The read buffer belongs to the read drawable's blocks.
        __GlDrawable *read = gc->readDrawable ? gc->readDrawable : draw;
        const int32_t block = SwColorBlockOf(read, device->readBuffer);
        if (block >= 0)
            out[n++] = {read, block, gl::GL_COLOR};
    } else {
        const int32_t block = SwColorBlockOf(draw, device->drawBuffer);
        if (block >= 0)
            out[n++] = {draw, block, gl::GL_COLOR};
    }
    if (forRead || !draw)
        return n;
    const uint32_t buffer = gc->fragment.drawBuffers[0];
    if (buffer == gl::GL_LEFT)
        out[n++] = {draw, int32_t(kGlBufferFrontLeft), gl::GL_COLOR};
    // The front-and-back store also writes the front buffer: it is locked
    // with the draw buffer.
    const bool bothBuffers = (buffer == gl::GL_LEFT || buffer == gl::GL_FRONT_AND_BACK) &&
                             draw->config.words[kGlSwCfgDouble] && draw->kind != 1;
    if (bothBuffers && format != gl::GL_STENCIL_INDEX && format != gl::GL_DEPTH_COMPONENT &&
        format != gl::GL_DEPTH_STENCIL)
        out[n++] = {draw, int32_t(kGlBufferFront), gl::GL_COLOR};
    return n;
}

void SwLockOne(__GlContext *gc, const SwLockTarget &t)
{
    __GlSwBuffer *b = t.drawable ? t.drawable->swBuffers[t.block] : nullptr;
    if (!b)
        return;
    __GlHwBufferLockResult result = {};
    __GlHwProc hook = gc->hwProcs.slot[kGlHwLockBuffer];
    const bool locked = hook && hook(gc, t.hookFormat, 0, reinterpret_cast<uintptr_t>(&result)) && result.address;
    const __GlBufferDescriptor &d = t.drawable->buffers[t.block < int32_t(kGlDrawableBuffers) ? t.block : 0];
    if (t.block < int32_t(kGlDrawableBuffers)) {
        b->width = d.width;
        b->height = d.height;
        b->bytesPerElement = d.bytesPerElement;
    }
    if (!locked) {
        if (b->lockDepth)
            return; // an earlier lock still holds the buffer
        // Nothing to address: stores and tests see no buffer.
        b->base = b->address = nullptr;
        b->pitchBytes = b->pitchElements = 0;
        return;
    }
    b->lockDepth++;
    b->base = b->address = static_cast<uint8_t *>(result.address);
    b->pitchBytes = result.pitch;
    b->pitchElements = __glSwPitchInElements(result.pitch, b->bytesPerElement);
    // Rows that do not fit the pitch cannot be addressed.
    if (b->pitchElements < b->width)
        b->width = b->pitchElements;
}

void SwUnlockOne(__GlContext *gc, const SwLockTarget &t)
{
    __GlSwBuffer *b = t.drawable ? t.drawable->swBuffers[t.block] : nullptr;
    if (!b || b->lockDepth == 0)
        return; // the lock was refused: nothing to give back
    if (__GlHwProc hook = gc->hwProcs.slot[kGlHwUnlockBuffer])
        hook(gc, t.hookFormat, 0, 0);
    if (--b->lockDepth == 0)
        b->base = b->address = nullptr;
}

} // namespace

uint32_t __glSwPitchInElements(uint32_t pitchBytes, uint32_t bytesPerElement)
{
    return bytesPerElement ? pitchBytes / bytesPerElement : 0;
}

void __glSwLockBuffer(__GlContext *gc, uint32_t format, bool forRead)
{
    SwLockTarget targets[4];
    const uint32_t n = SwLockTargets(gc, format, forRead, targets);
    for (uint32_t i = 0; i < n; i++)
        SwLockOne(gc, targets[i]);
}

void __glSwUnlockBuffer(__GlContext *gc, uint32_t format, bool forRead)
{
    SwLockTarget targets[4];
    const uint32_t n = SwLockTargets(gc, format, forRead, targets);
    for (uint32_t i = 0; i < n; i++)
        SwUnlockOne(gc, targets[i]);
}
