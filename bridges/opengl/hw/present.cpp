// The back end's present of a drawable: through the window (a copy to its
// place on the desktop) or, for a window that covers the only monitor, by
// exclusive flip: the display source taken for the process, its mode set
// to the drawable's front surface, each present flipping the scan-out to
// the new front; leaving gives the source back and shows the last frame in
// the window again. The source surface, the buffer exchange, the present
// record and the kernel's answer; a pbuffer's back buffer is copied into its
// front; with a redirection surface from the runtime the client area is
// copied into it. A flip to a display set to stereo output carries both
// eyes in the one frame scanned out. Over linked GPUs only the flip's queue
// limit is kept: the copies for the display GPU and the alternate-frame
// synchronisation are not built.
#include "hw/present.h"

#include <algorithm>
#include <cstring>

#include "context/context.h"
#include "hw/driver.h"
#include "hw/drawables.h"
#include "hw/hw_context.h"
#include "hw/service.h"
#include "hw/surfaces.h"
#include "hw/texture_storage.h"
#include "copy/copy.h"
#include "resource/record.h"
#include "surface/surface.h"
#include "wgl/wgl.h"
#include "wgl/wgl_layer.h"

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
    kPresentCfgStereo = 4,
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

// The context a drawable operation without one acts for: the current GL
// context when it has a hardware context.
__GlContext *PresentCurrentGc()
{
    __GlContext *gc = __glCurrentContext();
    return gc && __glHwContextOf(gc) ? gc : nullptr;
}

__CmDevice *PresentCmOf(__GlHwDevice *device)
{
    return device && device->cil.cm ? device->cil.cm : (glDriver.driverCm ? &glDriver.driverCm->head : nullptr);
}

HANDLE FirstGpuContextOf(const __CmDevice *cm)
{
    return cm && cm->contextCount && cm->contexts[0] ? cm->contexts[0]->hContext : nullptr;
}

uint32_t EffectiveSwapInterval()
{
    const __GlDriverRecord &record = __glDriverRecordTable[0];
    return record.vsync != kPresentVsyncMissing ? record.vsync : record.swapInterval;
}

const CilRegOptions &PresentOptions(__GlContext *gc)
{
    if (__GlHwContext *hw = gc ? __glHwContextOf(gc) : nullptr)
        return hw->device.cil.options;
    return __glDriverState.hw.cil.options;
}

void PresentExpandSurface(__GlHwDevice *device, const __GlHwSurfaceSet *surface)
{
    CilResource *r = surface ? surface->resource : nullptr;
    if (!r)
        return;
    for (uint32_t i = 0; i < r->subresourceCount; i++)
        resDecompress(r, &device->cil, i, 0);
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

namespace
{

// The redirected present: the drawable's client rectangle copied into the
// redirection surface the runtime handed over (opened once, by its handle;
// a new handle opens it again), cut to that surface's size, which the
// runtime chose; the submissions carry the present's token meanwhile.
bool PresentRedirected(__GlContext *gc, __GlHwDevice *device, __GlDrawable *d, __GlHwDrawable *r,
                       const __GlPresentArgs *args, const __GlHwSurfaceSet *source)
{
    __CmDevice *cm = PresentCmOf(device);
    if (!cm)
        return false;
    cm->presentHistoryToken = uint64_t(args->tokenHigh) << 32 | args->tokenLow;
    cm->presentRedirected = 1;
    // The source stays the surface drawn, wherever the exchange puts it.
    if (!args->fromGl)
        __glHwExchangeBuffers(gc, d);
    if (r->redirectionOpened && r->redirectionHandle != args->surface)
        __glHwReleaseRedirection(d, gc);
    if (!r->redirectionOpened && __glHwOpenSharedSurface(gc, &r->redirection, args->surface)) {
        r->redirectionOpened = 1;
        r->redirectionHandle = args->surface;
    }
    bool copied = false;
    const auto *target = static_cast<const __GlHwSurfaceSet *>(r->redirection.surface);
    if (r->redirectionOpened && target && source) {
        // The client area's place in the window's surface, and what of it
        // both surfaces hold.
        const int64_t x = d->clientOffsetX > 0 ? d->clientOffsetX : 0;
        const int64_t y = d->clientOffsetY > 0 ? d->clientOffsetY : 0;
        const int64_t width = std::min<int64_t>({int64_t(r->width), int64_t(source->resource->width),
                                                 int64_t(target->resource->width) - x});
        const int64_t height = std::min<int64_t>({int64_t(r->height), int64_t(source->resource->height),
                                                  int64_t(target->resource->height) - y});
        copied = true;
        if (width > 0 && height > 0) {
            const int32_t from[6] = {0, 0, int32_t(width), int32_t(height), 0, 1};
            const int32_t to[6] = {int32_t(x), int32_t(y), int32_t(x + width), int32_t(y + height), 0, 1};
            copied = __glHwBlitSurface(to, from, device, source, target);
            if (gc)
                __glHwForgetEngineState(__glHwContextOf(gc));
        }
    }
    __glHwFlushAll(device);
    cm->presentRedirected = 0;
    cm->presentHistoryToken = 0;
    return copied;
}

} // namespace

bool __glHwBlitSurface(const int32_t dstRect[6], const int32_t srcRect[6], __GlHwDevice *device,
                       const __GlHwSurfaceSet *source, const __GlHwSurfaceSet *destination)
{
    if (!device || !source || !destination || !source->resource || !destination->resource)
        return false;
    const CilResource &s = *source->resource, &t = *destination->resource;
    // Both rectangles inside their surfaces, of one size (no stretch, no
    // filter).
    auto inside = [](const int32_t *box, const CilResource &r) {
        return box[0] >= 0 && box[1] >= 0 && box[0] <= box[2] && box[1] <= box[3] && int64_t(box[2]) <= r.width &&
               int64_t(box[3]) <= r.height;
    };
    if (!inside(srcRect, s) || !inside(dstRect, t) || srcRect[2] - srcRect[0] != dstRect[2] - dstRect[0] ||
        srcRect[3] - srcRect[1] != dstRect[3] - dstRect[1])
        return false;
    CilBltArgs args = {};
    args.srcResource = source->resource;
    args.dstResource = destination->resource;
    std::memcpy(args.srcBox, srcRect, sizeof args.srcBox);
    std::memcpy(args.dstBox, dstRect, sizeof args.dstBox);
    args.pointFilter = 1;
    return SUCCEEDED(resCopy(&device->cil, &args));
}

bool __glHwStereoConvert(__GlHwDevice *device, const __GlStereoOutput &output, const __GlHwSurfaceSet *rightEye,
                         const __GlHwSurfaceSet *target)
{
    if (!device || !rightEye || !target || !rightEye->resource || !target->resource || !output.mode)
        return false;
    const int64_t width = std::min<int64_t>(rightEye->resource->width, target->resource->width);
    const int64_t height = std::min<int64_t>(rightEye->resource->height, target->resource->height);
    if (width <= 0 || height <= 0)
        return false;
    auto copy = [&](int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t x, int64_t y) {
        const int32_t from[6] = {int32_t(left), int32_t(top), int32_t(right), int32_t(bottom), 0, 1};
        const int32_t to[6] = {int32_t(x), int32_t(y), int32_t(x + right - left), int32_t(y + bottom - top), 0, 1};
        return __glHwBlitSurface(to, from, device, rightEye, target);
    };
    if (output.mode == 1) {
        // Side by side: the right eye's image from its origin, cut where
        // the frame ends.
        const bool unplaced = output.offsetX <= 0 && output.offsetY <= 0;
        const int64_t x = unplaced ? width / 2 : std::max<int64_t>(output.offsetX, 0);
        const int64_t y = unplaced ? 0 : std::max<int64_t>(output.offsetY, 0);
        if (x >= width || y >= height)
            return false;
        return copy(0, 0, width - x, height - y, x, y);
    }
    // Interleaved: every odd row (line interleave) or column of the frame
    // becomes the right eye's.
    const bool lines = output.mode == 3;
    bool copied = true;
    for (int64_t i = 1; i < (lines ? height : width) && copied; i += 2) {
        copied = lines ? copy(0, i, width, i + 1, 0, i) : copy(i, 0, i + 1, height, i, 0);
        // The copies are submitted in batches, so that none runs short of
        // command space.
        if ((i & 31) == 31)
            __glHwFlushAll(device);
    }
    return copied;
}

uintptr_t __glHwPresent(__GlDrawable *d, uintptr_t argsWord, uintptr_t)
{
    const auto *args = reinterpret_cast<const __GlPresentArgs *>(argsWord);
    __GlHwDrawable *r = __glHwDrawableOf(d);
    if (!args || !r)
        return 0;
    // A changed destination or adapter: the earlier redirection surface is
    // given back, to be opened again by its new handle.
    if (args->resetSurfaceState)
        __glHwReleaseRedirection(d, args->gc && __glHwContextOf(args->gc) ? args->gc : nullptr);
    __GlHwSurfaceSet *back = PresentSetOf(&d->buffers[kGlBufferBackLeft].surface);
    __GlHwSurfaceSet *front = PresentSetOf(r->front);
    if (!r->made || !back || !front)
        return 0;
    __GlHwSurfaceSet *source = d->swapPending ? front : back;
    // The right eye of the frame presented, before the exchange moves it.
    __GlHwSurfaceSet *rightEye =
        d->config.words[kPresentCfgStereo]
            ? PresentSetOf(&d->buffers[source == back ? kGlBufferBackRight : kGlBufferFrontRight].surface)
            : nullptr;
    __GlContext *gc = args->gc && __glHwContextOf(args->gc) ? args->gc : nullptr;
    auto *lock = gc ? nullptr : static_cast<__WglSharedLock *>(glDriver.driverLock);
    if (lock && lock->uses <= 0)
        lock = nullptr;
    if (lock)
        EnterCriticalSection(&lock->section);
    __GlHwDevice *device = gc ? &__glHwContextOf(gc)->device : &__glDriverState.hw;
    // What is presented (and copied from) leaves its fast-cleared or
    // compressed state first.
    for (const __GlHwSurfaceSet *surface : {source, rightEye})
        PresentExpandSurface(device, surface);
    // A swap-copy configuration keeps its back buffer: the front gets a
    // copy of it.
    if (d->kind != 1 && source == back && d->config.words[kPresentCfgSwapCopy] &&
        PresentOptions(gc).QxGDW_OGL_COPYTOFRONTBUFFER) {
        const int32_t whole[6] = {0, 0, int32_t(r->width), int32_t(r->height), 0, 1};
        __glHwBlitSurface(whole, whole, device, back, front);
        if (gc)
            __glHwForgetEngineState(__glHwContextOf(gc));
    }
    if (d->kind == 1) {
        // A pbuffer is never shown: its back buffer is copied into its front.
        bool copied = true;
        if (source == back) {
            const int32_t whole[6] = {0, 0, int32_t(r->width), int32_t(r->height), 0, 1};
            copied = __glHwBlitSurface(whole, whole, device, back, front);
            if (gc)
                __glHwForgetEngineState(__glHwContextOf(gc));
        }
        __glHwFlushAll(device);
        if (lock)
            LeaveCriticalSection(&lock->section);
        return copied ? 1 : 0;
    }
    if (args->surfacePresent && !d->fullScreenPending) {
        const bool copied = PresentRedirected(gc, device, d, r, args, source);
        if (lock)
            LeaveCriticalSection(&lock->section);
        return copied ? 1 : 0;
    }
    if (!args->fromGl)
        __glHwExchangeBuffers(gc, d);
    __GlDriverRecord &record = __glDriverRecordTable[0];
    SvcPresentRecord present = {};
    present.window = args->window;
    present.source = FirstAllocationOf(source);
    __CmDevice *cm = PresentCmOf(device);
    present.context = FirstGpuContextOf(cm);
    present.flipInterval = EffectiveSwapInterval();
    RECT whole = {0, 0, LONG(r->width), LONG(r->height)};
    if (d->fullScreenPending) {
        present.flags = kPresentFlagFlip;
        // Over more than one GPU the present queue follows the interval:
        // one frame queued with a wait for the blank, three without.
        const __GlCmRecord *gpus = cm ? svcRecordOf(cm) : nullptr;
        if (gpus && gpus->gpuCount > 1 && int32_t(present.flipInterval) != record.lastPresent) {
            record.lastPresent = int32_t(present.flipInterval);
            svcSetQueuedLimit(svcRecordOf(cm), present.flipInterval ? 1 : 3);
        }
        // A display showing stereo takes both eyes in the frame flipped to.
        const __GlStereoOutput *stereo = gpus ? gpus->stereoOutput : nullptr;
        if (stereo && stereo->mode && rightEye) {
            __glHwStereoConvert(device, *stereo, rightEye, source);
            if (gc)
                __glHwForgetEngineState(__glHwContextOf(gc));
        }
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

// ---- Exclusive flip ------------------------------------------------------------

uintptr_t hwSetExclusiveOwner(__GlDrawable *, uintptr_t flag, uintptr_t)
{
    __GlContext *gc = PresentCurrentGc();
    __CmDevice *cm = PresentCmOf(gc ? &__glHwContextOf(gc)->device : &__glDriverState.hw);
    if (!cm)
        return 0;
    const __GlDriverRecord &record = __glDriverRecordTable[0];
    // Ownership already held is not taken twice (the exclusive mutex would
    // be held once more than it is released).
    if (flag && record.exclusiveOwner)
        return 1;
    return svcSetExclusiveMode(svcRecordOf(cm), flag ? 1 : 0) == 0 ? 1 : 0;
}

uintptr_t hwEnterFlip(__GlDrawable *d, uintptr_t, uintptr_t)
{
    __GlHwDrawable *r = __glHwDrawableOf(d);
    const D3DKMT_HANDLE front = r && r->made ? FirstAllocationOf(PresentSetOf(r->front)) : 0;
    if (!front)
        return 0;
    __GlContext *gc = PresentCurrentGc();
    __GlHwDevice *device = gc ? &__glHwContextOf(gc)->device : &__glDriverState.hw;
    __CmDevice *cm = PresentCmOf(device);
    if (!cm)
        return 0;
    // What was drawn into the front reaches it before it is scanned out.
    __glHwFlushAll(device);
    return NT_SUCCESS(svcGetDisplayModeList(svcRecordOf(cm), front, r->width, r->height)) ? 1 : 0;
}

uintptr_t hwApplyFullScreenChange(__GlDrawable *d, uintptr_t, uintptr_t)
{
    const __GlDriverRecord &record = __glDriverRecordTable[0];
    if (d->fullScreen && d->repaint && d->kind == 0 && !record.rotated && hwSetExclusiveOwner(d, 1, 0)) {
        if (d->fullScreenPending || hwEnterFlip(d, 0, 0)) {
            d->fullScreenPending = 1;
            return 1;
        }
    }
    hwSetExclusiveOwner(d, 0, 0);
    d->fullScreenPending = 0;
    return 0;
}

uintptr_t hwRestorePrimary(__GlDrawable *d, uintptr_t, uintptr_t)
{
    __GlHwDrawable *r = __glHwDrawableOf(d);
    const auto *owner = static_cast<const __WglDrawable *>(d->owner);
    if (!d->fullScreenPending || !r || !r->made || !owner || !owner->window)
        return 0;
    const D3DKMT_HANDLE front = FirstAllocationOf(PresentSetOf(r->front));
    __CmDevice *cm = PresentCmOf(&__glDriverState.hw);
    if (!front || !cm)
        return 0;
    // The last frame shown goes into the window on the desktop again,
    // through the driver-wide device.
    if (__GlContext *gc = PresentCurrentGc())
        __glHwFlushAll(&__glHwContextOf(gc)->device);
    __glHwFlushAll(&__glDriverState.hw);
    RECT whole = {0, 0, LONG(r->width), LONG(r->height)};
    SvcPresentRecord present = {};
    present.window = owner->window;
    present.source = front;
    present.context = FirstGpuContextOf(cm);
    present.flipInterval = EffectiveSwapInterval();
    present.flags = kPresentFlagBlt | kPresentFlagRotate;
    present.subRectCount = 1;
    present.subRects = &whole;
    return svcPresent(&present) == STATUS_SUCCESS ? 1 : 0;
}

uintptr_t hwLeaveFullScreen(__GlDrawable *d, uintptr_t, uintptr_t)
{
    const uintptr_t released = hwSetExclusiveOwner(d, 0, 0);
    hwRestorePrimary(d, 0, 0);
    return released;
}
