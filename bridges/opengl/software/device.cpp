// The software device record, its procedure table, its scales and the
// entries of make-current, drawable sync and primitive drawing.
#include "software/device.h"

#include "context/gl_enums.h"
#include "software/renderers.h"

uint32_t __glSwInitFailAt;

namespace
{

bool SwInitFails(uint32_t step)
{
    if (__glSwInitFailAt != step)
        return false;
    __glSwInitFailAt = 0;
    return true;
}

template <typename T> T *SwAllocArray(__GlContext *gc, uint32_t count, uint32_t step)
{
    if (SwInitFails(step))
        return nullptr;
    return static_cast<T *>(gc->os.allocateArray(gc, count, sizeof(T)));
}

void SwFreeSpanArrays(__GlContext *gc, __GlSwDevice *device)
{
    if (device->spanColors)
        gc->os.free(gc, device->spanColors);
    if (device->spanSecondaryColors)
        gc->os.free(gc, device->spanSecondaryColors);
    if (device->spanMask)
        gc->os.free(gc, device->spanMask);
    if (device->spanScratch)
        gc->os.free(gc, device->spanScratch);
    device->spanScratch = nullptr;
    device->spanColors = device->spanSecondaryColors = nullptr;
    device->spanMask = nullptr;
}

// The slots the software device has nothing for: named, never null.
uintptr_t __glSwNoEntry(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    return 1;
}
// The end-of-draw slots: nothing to finish, success.
uintptr_t __glSwEndDraw(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    return 1;
}
void SwRenderNothing(__GlContext *) {}

void SwDropFragment(__GlContext *, __GlSwBuffer *, __GlSwFragment *) {}

} // namespace

void __glSwInitDeviceRecord(__GlContext *gc, __GlSwDevice *device)
{
    device->clipContext = gc->clipContext;
    device->storePixelFragment = __glSwStorePixelFragment;
    device->renderPrimitive = SwRenderNothing;
    device->processFragment = device->storeFragment = SwDropFragment;
    device->spanColors = SwAllocArray<float>(gc, kGlSwMaxSpan * 4, 2);
    device->spanSecondaryColors = device->spanColors ? SwAllocArray<float>(gc, kGlSwMaxSpan * 4, 3) : nullptr;
    device->spanMask = device->spanSecondaryColors ? SwAllocArray<uint32_t>(gc, kGlSwMaxSpan / 32, 4) : nullptr;
    device->alphaTableSize = 256;
    device->zero = 0.0f;
    device->half = 0.5f;
    device->fogProc = __glSwFogColor;
    __glSwPickBlendProc(gc);
}

uint32_t __glSwInitDevice(__GlContext *gc)
{
    __GlSwDevice *device = SwAllocArray<__GlSwDevice>(gc, 1, 1);
    if (!device)
        return 1;
    gc->swDevice = device;
    __glSwInitDeviceRecord(gc, device);
    if (!device->spanColors || !device->spanSecondaryColors || !device->spanMask) {
        SwFreeSpanArrays(gc, device);
        gc->os.free(gc, device);
        gc->swDevice = nullptr;
        return 1;
    }
    __GlHwProc *slot = gc->swProcs.slot;
    for (uint32_t i = 0; i < kGlHwProcCount; i++)
        slot[i] = __glSwNoEntry;
    slot[kGlSwAttachBuffers] = __glSwAttachBuffers;
    slot[kGlSwLoseCurrentSlot] = __glSwLoseCurrent;
    slot[kGlSwDestroyDevice] = __glSwDestroyDevice;
    slot[kGlSwDrawPrimitive] = __glSwDrawPrimitive;
    slot[kGlSwResizeBuffers] = __glSwResizeBuffers;
    slot[kGlSwRefreshBuffers] = __glSwRefreshBuffers;
    slot[kGlSwDeviceSlot] = reinterpret_cast<__GlHwProc>(device);
    slot[kGlSwBeginPrimitive] = __glSwBeginPrimitive;
    slot[kGlSwBeginPrimitiveCached] = __glSwBeginPrimitive;
    slot[kGlSwEndDrawA] = __glSwEndDraw;
    slot[kGlSwEndDrawB] = __glSwEndDraw;
    // The slots the table leaves empty among the first twenty; their
    // callers skip a null slot.
    for (uint32_t empty : {3u, 4u, 6u, 13u, 14u, 15u, 16u})
        slot[empty] = nullptr;
    __glSwCopyHwDataSlots(gc);
    slot[kGlSwDrawPixels] = __glSwDrawPixels;
    slot[kGlSwReadPixels] = __glSwReadPixels;
    slot[kGlSwCopyPixels] = __glSwCopyPixels;
    slot[kGlSwBitmap] = __glSwBitmap;
    slot[kGlSwDrawRasterPos] = __glSwDrawRasterPos;
    return 0;
}

void __glSwCopyHwDataSlots(__GlContext *gc)
{
    static constexpr uint32_t kDataSlots[] = {21, 24, 25, 116, 117, 118, 119};
    for (uint32_t s : kDataSlots)
        gc->swProcs.slot[s] = gc->hwProcs.slot[s] ? gc->hwProcs.slot[s] : __glSwNoEntry;
}

uintptr_t __glSwHoldDrawableMutex(__GlContext *gc)
{
    if (__GlDrawable *drawable = gc->drawDrawable) {
        gc->os.waitMutex(drawable->mutex);
        gc->os.releaseMutex(drawable->mutex);
    }
    return 1;
}

uintptr_t __glSwDestroyDevice(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    if (__GlSwDevice *device = gc->swDevice) {
        SwFreeSpanArrays(gc, device);
        gc->os.free(gc, device);
    }
    gc->swDevice = nullptr;
    gc->swProcs.slot[kGlSwDeviceSlot] = nullptr;
    return 1;
}

uintptr_t __glSwLoseCurrent(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    return 1;
}

void __glSwUpdateScales(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    __GlDrawable *drawable = gc->drawDrawable;
    if (!device || !drawable)
        return;
    const __GlSwBuffer *front = drawable->swBuffers[kGlBufferFrontLeft];
    if (front) {
        device->redScale = front->redScale;
        device->greenScale = front->greenScale;
        device->blueScale = front->blueScale;
        device->alphaScale = front->alphaScale;
        device->alphaIndexScale = front->alphaScale != 0.0f
                                      ? float(device->alphaTableSize - 1) / front->alphaScale
                                      : 0.0f;
    }
    const __GlSwBuffer *depth = drawable->swBuffers[kGlBufferDepth];
    device->depthScale = depth ? depth->depthMaxFloat : 0.0f;
}

uintptr_t __glSwAttachBuffers(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __GlDrawable *drawable = gc->drawDrawable;
    if (!drawable || !gc->swDevice)
        return 1;
    __glSwCopyHwDataSlots(gc);
    // A drawable without allocation callbacks gets no descriptors: the
    // software paths find no buffer and draw nothing.
    if (!drawable->allocate || !drawable->allocateArray || !drawable->free)
        return 1;
    if (!drawable->swOwner) {
        if (!__glSwAllocBuffers(drawable))
            return 0;
        __glSwInitBufferFormats(drawable);
    }
    __glSwSelectDrawBuffer(gc);
    __glSwSelectReadBuffer(gc);
    __glSwUpdateScales(gc);
    return 1;
}

uintptr_t __glSwResizeBuffers(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __GlDrawable *drawable = gc->drawDrawable;
    if (!drawable || !drawable->swOwner)
        return 1;
    const uint32_t *w = drawable->config.words;
    auto copy = [&](uint32_t block) {
        __GlSwBuffer *b = drawable->swBuffers[block];
        if (!b || block >= kGlDrawableBuffers)
            return;
        const __GlBufferDescriptor &d = drawable->buffers[block];
        b->width = d.width;
        b->height = d.height;
        b->elementBits = d.elementBits;
        b->bytesPerElement = d.bytesPerElement;
    };
    copy(kGlBufferFrontLeft);
    copy(kGlSwBlockExtra);
    copy(kGlBufferFront);
    if (w[kGlSwCfgDouble])
        copy(kGlBufferBackLeft);
    if (w[kGlSwCfgSecondBack])
        copy(kGlBufferBackRight);
    if (w[kGlSwCfgDepth])
        copy(kGlBufferDepth);
    return 1;
}

uintptr_t __glSwRefreshBuffers(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __GlDrawable *drawable = gc->drawDrawable;
    if (!drawable || !drawable->swBuffers[kGlBufferFrontLeft])
        return 1;
    __glSwInitBufferFormats(drawable);
    __glSwUpdateScales(gc);
    if (const __GlSwDevice *device = gc->swDevice) {
        const float maxima[4] = {device->redScale, device->greenScale, device->blueScale, device->alphaScale};
        __glBuildIndexColorMaps(gc, maxima);
    }
    return 1;
}

uintptr_t __glSwBeginPrimitive(__GlContext *gc, uintptr_t mode, uintptr_t, uintptr_t)
{
    __GlSwDevice *device = gc->swDevice;
    if (!device)
        return 1;
    __glSwCopyHwDataSlots(gc);
    const __GlFramebufferState &fb = gc->framebuffer;
    if ((fb.drawFramebuffer && fb.drawFramebuffer->name) || (fb.readFramebuffer && fb.readFramebuffer->name)) {
        device->renderPrimitive = SwRenderNothing;
        return 1;
    }
    __glSwValidateWhenChanged(gc);
    if (!__glSwTakeDrawRequest(gc)) {
        device->renderPrimitive = SwRenderNothing;
        return 1;
    }
    __glSwPickPrimitiveProc(gc, uint32_t(mode));
    return 1;
}

void __glSwPickPrimitiveProc(__GlContext *gc, uint32_t mode)
{
    __GlSwDevice *device = gc->swDevice;
    if (device->skipDraw || mode > gl::GL_POLYGON) {
        device->renderPrimitive = SwRenderNothing;
        return;
    }
    device->enables |= kGlSwBoundsCheck;
    const uint32_t indexed = device->sequential ? 0 : 1;
    if (!device->needsClip) {
        device->renderPrimitive = __glSwPrimitiveRenderers[mode + 10 * indexed];
        return;
    }
    const __GlSwPrimitiveProcs &p = device->primitives;
    const uint32_t outlined = p.polygonModes[0] == 1 || p.polygonModes[1] == 1 ? 1 : 0;
    device->renderPrimitive = __glSwClippedRenderers[mode + 10 * (indexed + 2 * outlined)];
}

uintptr_t __glSwDrawPrimitive(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __GlSwDevice *device = gc->swDevice;
    __GlDrawable *drawable = gc->drawDrawable;
    if (!device || device->skipDraw || !drawable)
        return 1;
    gc->os.waitMutex(drawable->mutex);
    const bool render = gc->renderMode == GL_RENDER;
    const uint8_t locks = device->lockMask;
    if (render) {
        __glSwLockBuffer(gc, gl::GL_COLOR, false);
        if (locks & kGlSwLockDepth)
            __glSwLockBuffer(gc, gl::GL_DEPTH_COMPONENT, false);
        if (locks & kGlSwLockStencil)
            __glSwLockBuffer(gc, gl::GL_STENCIL_INDEX, false);
    }
    device->renderPrimitive(gc);
    if (render) {
        __glSwUnlockBuffer(gc, gl::GL_COLOR, false);
        if (locks & kGlSwLockDepth)
            __glSwUnlockBuffer(gc, gl::GL_DEPTH_COMPONENT, false);
        if (locks & kGlSwLockStencil)
            __glSwUnlockBuffer(gc, gl::GL_STENCIL_INDEX, false);
    }
    gc->os.releaseMutex(drawable->mutex);
    return 1;
}
