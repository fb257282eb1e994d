// The back end's present of a drawable through the window: the source
// surface, the buffer exchange, the present record and the kernel's answer.
// The redirected present, exclusive flip and the multi-GPU paths are named
// placeholders until they exist.
#include "hw/present.h"

#include "context/context.h"
#include "hw/driver.h"
#include "hw/drawables.h"
#include "hw/hw_context.h"
#include "hw/service.h"
#include "hw/surfaces.h"
#include "resource/record.h"
#include "wgl/wgl.h"

#ifndef STATUS_GRAPHICS_PRESENT_MODE_CHANGED
#define STATUS_GRAPHICS_PRESENT_MODE_CHANGED ((NTSTATUS)0xC01E0005L)
#endif
#ifndef STATUS_GRAPHICS_ALLOCATION_INVALID
#define STATUS_GRAPHICS_ALLOCATION_INVALID ((NTSTATUS)0xC01E0106L)
#endif

namespace
{

enum : uint32_t {
    kPresentCfgDouble = 2,
    kPresentCfgSwapCopy = 8,
    kPresentFlagBlt = 0x1,
    kPresentFlagFlip = 0x4,
    kPresentFlagRotate = 0x2000,
    kPresentVsyncMissing = 0x80000000u,
    kPresentDrawableChanged = 0x80,
};

__GlHwSurfaceSet *PresentSetOf(void *const *word)
{
    return word ? static_cast<__GlHwSurfaceSet *>(*word) : nullptr;
}

D3DKMT_HANDLE FirstAllocationOf(const __GlHwSurfaceSet *set)
{
    const CilResource *r = set ? set->resource : nullptr;
    if (!r || !r->allocRecords || !r->allocRecordCount || !r->allocRecords[0].handle)
        return 0;
    // The record's handle word names the service record; the kernel knows
    // the allocation behind it.
    const auto *a = reinterpret_cast<const __SvcAllocation *>(uintptr_t(r->allocRecords[0].handle));
    return D3DKMT_HANDLE(a->backingHandle ? a->backingHandle : a->allocationHandle);
}

const CilRegOptions &PresentOptions(__GlContext *gc)
{
    if (__GlHwContext *hw = gc ? __glHwContextOf(gc) : nullptr)
        return hw->device.cil.options;
    return __glDriverState.hw.cil.options;
}

} // namespace

void __glHwExchangeBuffers(__GlContext *gc, __GlDrawable *d)
{
    __GlHwDrawable *r = __glHwDrawableOf(d);
    if (!r || !r->made || !r->front)
        return;
    const uint32_t *w = d->config.words;
    const bool exchange =
        d->fullScreenPending || (PresentOptions(gc).QxGDW_OGL_USENEWFRONTBUFFER && !w[kPresentCfgSwapCopy]);
    if (!exchange || !w[kPresentCfgDouble])
        return;
    void **back = &d->buffers[kGlBufferBackLeft].surface;
    void **second = &d->buffers[kGlBufferBackRight].surface;
    if (!*back || !*r->front)
        return;
    if (!w[4] && *second) {
        // The forced second back buffer: back to front, front to the
        // second back, the second back to back.
        void *front = *r->front;
        *r->front = *back;
        *back = *second;
        *second = front;
    } else {
        void *front = *r->front;
        *r->front = *back;
        *back = front;
    }
    if (gc && gc->drawDrawable == d)
        __glHwAttachDrawSurfaces(gc), __glHwAttachReadSurface(gc);
}

uintptr_t __glHwPresent(__GlDrawable *d, uintptr_t argsWord, uintptr_t)
{
    const auto *args = reinterpret_cast<const __GlPresentArgs *>(argsWord);
    __GlHwDrawable *r = __glHwDrawableOf(d);
    if (!args || !r)
        return 0;
    // A changed destination or adapter: what was opened of the earlier
    // redirection surface is forgotten.
    if (args->resetSurfaceState)
        r->redirectionOpened = 0;
    __GlHwSurfaceSet *back = PresentSetOf(&d->buffers[kGlBufferBackLeft].surface);
    __GlHwSurfaceSet *front = PresentSetOf(r->front);
    if (!r->made || !back || !front)
        return 0;
    __GlHwSurfaceSet *source = d->swapPending ? front : back;
    __GlContext *gc = args->gc && __glHwContextOf(args->gc) ? args->gc : nullptr;
    auto *lock = gc ? nullptr : static_cast<__WglSharedLock *>(glDriver.driverLock);
    if (lock && lock->uses <= 0)
        lock = nullptr;
    if (lock)
        EnterCriticalSection(&lock->section);
    __GlHwDevice *device = gc ? &__glHwContextOf(gc)->device : &__glDriverState.hw;
    if (d->kind == 1) {
        WGL_NOT_BUILT("the pbuffer's back-to-front copy");
        if (lock)
            LeaveCriticalSection(&lock->section);
        return 0;
    }
    if (args->surfacePresent && !d->fullScreenPending) {
        WGL_NOT_BUILT("the redirected present");
        if (lock)
            LeaveCriticalSection(&lock->section);
        return 0;
    }
    if (!args->fromGl)
        __glHwExchangeBuffers(gc, d);
    const __GlDriverRecord &record = __glDriverRecordTable[0];
    SvcPresentRecord present = {};
    present.window = args->window;
    present.source = FirstAllocationOf(source);
    __CmDevice *cm = device->cil.cm ? device->cil.cm : (glDriver.driverCm ? &glDriver.driverCm->head : nullptr);
    present.context = cm && cm->contextCount && cm->contexts[0] ? cm->contexts[0]->hContext : nullptr;
    present.flipInterval = record.vsync != kPresentVsyncMissing ? record.vsync : record.swapInterval;
    RECT whole = {0, 0, LONG(r->width), LONG(r->height)};
    if (d->fullScreenPending) {
        WGL_NOT_BUILT("exclusive flip");
        present.flags = kPresentFlagFlip;
    } else {
        present.flags = kPresentFlagBlt | kPresentFlagRotate;
        present.subRectCount = 1;
        present.subRects = &whole;
    }
    __glHwFlushAll(device);
    const NTSTATUS status = present.source ? svcPresent(&present) : STATUS_INVALID_PARAMETER;
    if (status == STATUS_GRAPHICS_ALLOCATION_INVALID) {
        if (gc && gc->methods.notifyDrawableChanged)
            gc->methods.notifyDrawableChanged(gc, kPresentDrawableChanged);
        d->fullScreenChanged = 1;
    } else if (status == STATUS_GRAPHICS_PRESENT_MODE_CHANGED) {
        d->fullScreenChanged = 1;
    }
    if (lock)
        LeaveCriticalSection(&lock->section);
    // The present's real outcome.
    return status == STATUS_SUCCESS ? 1 : 0;
}
