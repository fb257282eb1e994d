// Swaps and presents: DrvSwapBuffers and DrvSwapLayerBuffers hand a present
// request to the runtime's present procedure, which comes back through
// DrvPresentBuffers to the drawable's present operation; pbuffers present
// themselves. Also the GL side's swap request (OS-service entry 17).
#include <cstring>

#include "hw/driver.h"
#include "wgl/wgl_extensions.h"

namespace
{

// The driver's present block, on the swapping thread's stack while the
// runtime's procedure runs.
struct PresentBlock {
    // Either plane may be null. The block only borrows the drawables.
    __WglDrawable *layer0, *layer1;
    // present0 and present1 pick the planes to present when layer1 exists; fromGl is 1 for swaps
    // asked for by the GL side and 0 for those from DrvSwapLayerBuffers.
    uint8_t present0, present1, fromGl;
};

// The 36-byte request the runtime's present procedure takes with the DC.
struct PresentRequest {
    uint32_t kind; // 2
    uint32_t zero;
    uint32_t luid[2];
    PresentBlock *block;
    RECT rect;
};
#if defined(__i386__)
// 4 + 4 + 8 + 4 + 16 bytes. The pointer is 4 bytes only on i386, hence the condition around the
// check.
static_assert(sizeof(PresentRequest) == 36, "the present request is 36 bytes");
#endif

// What DrvPresentBuffers reads of the runtime's present data.
struct PresentData {
    // 0 means that there is no surface.
    uint32_t surface;
    uint32_t luid[2];
    uint32_t unused;
    uint32_t token[2];
    PresentBlock *block;
};

// The block this thread handed to the present procedure and still waits on;
// DrvPresentBuffers follows no other.
thread_local PresentBlock *t_pendingBlock;

typedef INT_PTR(WINAPI *PresentProc)(HDC, const PresentRequest *);

void SwapLock(__WglDrawable *d)
{
    // The mutex is optional at two levels, the pointer and the handle it points to. SwapUnlock
    // repeats the same test, so lock and unlock stay paired as long as neither changes in between.
    if (d->gl.mutex && *d->gl.mutex)
        WaitForSingleObject(*d->gl.mutex, INFINITE);
}

void SwapUnlock(__WglDrawable *d)
{
    if (d->gl.mutex && *d->gl.mutex)
        ReleaseMutex(*d->gl.mutex);
}

__GlContext *FirstGc(const __WglDrawable *d)
{
    return d && d->firstContext ? d->firstContext->gc : nullptr;
}

bool Swappable(const __WglDrawable *d)
{
    // Accepts null, so lookups can be passed in directly.
    return d && d->window && d->gl.config.words[kGlConfigDoubleBuffered] != 0;
}

void NotifySwap(__WglDrawable *d)
{
    // Visits the contexts linked to this drawable and skips those without a GL context.
    // DrvSwapLayerBuffers calls it with the drawable's swap lock held.
    for (__WglContext *c = d->firstContext; c; c = c->nextOnDraw)
        if (c->gc)
            c->gc->methods.notifyDrawableChanged(c->gc, 8);
}

// A drawable's present cache against the destination: with a surface the
// flag is 1, and a new surface or adapter asks the present to reset.
void RefreshCache(__WglDrawable *d, const PresentData &data, __GlPresentArgs *args)
{
    args->surface = data.surface;
    args->surfacePresent = data.surface != 0;
    args->tokenLow = data.token[0];
    args->tokenHigh = data.token[1];
    // Without a surface the cache keeps its old entry, so the same surface coming back on the same
    // adapter asks for no reset.
    if (!data.surface)
        return;
    int32_t *cache = d->presentCache;
    // With surface 5 cached, a present to 5 on the same adapter changes nothing; surface 6, or 5
    // with another luid, updates the cache and asks for the reset once.
    if (uint32_t(cache[0]) != data.surface || uint32_t(cache[1]) != data.luid[0] ||
        uint32_t(cache[2]) != data.luid[1]) {
        cache[0] = int32_t(data.surface);
        cache[1] = int32_t(data.luid[0]);
        cache[2] = int32_t(data.luid[1]);
        args->resetSurfaceState = 1;
    }
}

void ApplyFullScreenChange(__WglDrawable *d)
{
    if (d->gl.fullScreenChanged) {
        d->gl.ops.applyFullScreenChange(&d->gl, 0, 0);
        // Cleared after the call, so one change is applied by one present.
        d->gl.fullScreenChanged = 0;
    }
}

} // namespace

BOOL __wglSwapDrawable(__WglDrawable *layer0, __WglDrawable *layer1, HDC dc, uint8_t present0, uint8_t present1,
                       uint8_t fromGl)
{
    // Drawables of kind 1 go straight to their present operation and need neither the runtime's
    // procedure nor a pending block.
    if (layer0 && layer0->gl.kind == 1) {
        __GlPresentArgs args = {};
        args.gc = FirstGc(layer0);
        args.window = layer0->window;
        args.fromGl = fromGl;
        // Only the low byte of the result counts: 0x100 would be FALSE.
        return BOOL(layer0->gl.ops.present(&layer0->gl, reinterpret_cast<uintptr_t>(&args), 0) & 0xFF);
    }
    auto present = reinterpret_cast<PresentProc>(reinterpret_cast<void *>(__wglCallbackProc(4)));
    if (!present)
        return FALSE;
    PresentBlock block = {layer0, layer1, present0, present1, fromGl};
    PresentRequest request = {};
    request.kind = 2;
    request.luid[0] = __glDriverRecordTable[0].luidLow;
    request.luid[1] = __glDriverRecordTable[0].luidHigh;
    request.block = &block;
    // The size comes from layer0 when there is one. The rectangle is moved to the origin: a window
    // from x = 100 to 900 gives 0 to 800. With neither plane it stays empty.
    const __WglDrawable *sized = layer0 ? layer0 : layer1;
    if (sized) {
        const RECT &w = sized->windowInfo.rcWindow;
        request.rect = {0, 0, w.right - w.left, w.bottom - w.top};
    }
    // The block must be pending before the procedure runs, as DrvPresentBuffers is called from
    // inside it. Restoring the outer value supports nested swaps and keeps the thread from
    // pointing at a dead stack block afterwards.
    PresentBlock *outer = t_pendingBlock;
    t_pendingBlock = &block;
    const INT_PTR result = present(dc, &request);
    t_pendingBlock = outer;
    return result ? TRUE : FALSE;
}

// OS-service entry 17: the GL side asks its draw drawable's plane to present.
void __wglSwapRequest(__GlContext *gc, uint32_t value)
{
    auto *context = gc ? static_cast<__WglContext *>(gc->os.wglContext) : nullptr;
    // A missing context, the sentinel or a context without a draw drawable makes the request a
    // no-op.
    __WglDrawable *draw = context && context != &__wglContextSentinel ? context->drawDrawable : nullptr;
    if (!draw)
        return;
    // The lookups tell which plane the drawable belongs to. Both planes are handed on, but only
    // the matching one is flagged to present; if neither matches, nothing happens.
    __WglDrawable *d0 = __wglFindDrawable(0, draw->dc, draw->window);
    __WglDrawable *d1 = __wglFindDrawable(1, draw->dc, draw->window);
    if (d0 == draw) {
        d0->gl.swapPending = uint8_t(value);
        __wglSwapDrawable(d0, d1, context->ownDc, 1, 0, 1);
    } else if (d1 == draw) {
        d1->gl.swapPending = uint8_t(value);
        __wglSwapDrawable(d0, d1, context->ownDc, 0, 1, 1);
    }
}

extern "C" {

BOOL APIENTRY DrvSwapLayerBuffers(HDC dc, UINT planes)
{
    HWND window = WindowFromDC(dc);
    __WglDrawable *d0 = __wglFindDrawable(0, dc, window);
    __WglDrawable *d1 = __wglFindDrawable(1, dc, window);
    // Bit 0 of planes is the main plane and bit 1 the overlay; other bits are ignored.
    const bool mainPlane = (planes & 1) != 0, overlay = (planes & 2) != 0;
    // Both planes are checked before any work, so planes = 3 with no swappable overlay fails
    // without touching the main plane.
    if ((!mainPlane && !overlay) || (mainPlane && !Swappable(d0)) || (overlay && !Swappable(d1)))
        return FALSE;
    if (mainPlane) {
        SwapLock(d0);
        __WglContext *only = d0->firstContext && !d0->firstContext->nextOnDraw ? d0->firstContext : nullptr;
        // When the drawable's sole context has a running queue, the swap is posted there and the
        // call returns without presenting here.
        if (only && only->queue && only->queue->threadsStarted) {
            __mtPostSwap(only, dc);
            SwapUnlock(d0);
            return TRUE;
        }
        // Otherwise the busy queues are synced first, so that the contexts are notified only after
        // their queued work.
        for (__WglContext *c = d0->firstContext; c; c = c->nextOnDraw)
            if (__wglQueueBusy(c))
                __mtSync(c);
        SwapUnlock(d0);
        SwapLock(d0);
        NotifySwap(d0);
        SwapUnlock(d0);
    }
    if (overlay) {
        SwapLock(d1);
        NotifySwap(d1);
        SwapUnlock(d1);
    }
    // The pending value set by a GL-side request must not carry over into this swap.
    if (mainPlane)
        d0->gl.swapPending = 0;
    if (overlay)
        d1->gl.swapPending = 0;
    __wglSwapDrawable(d0, d1, dc, mainPlane, overlay, 0);
    // The hints are reset only after the present, which still runs with them in place.
    if (mainPlane && d0->swapHints)
        __wglResetSwapHints(&d0->gl);
    if (overlay && d1->swapHints)
        __wglResetSwapHints(&d1->gl);
    return TRUE;
}

BOOL APIENTRY DrvSwapBuffers(HDC dc)
{
    return DrvSwapLayerBuffers(dc, 1);
}

BOOL APIENTRY DrvPresentBuffers(HDC, PRESENTBUFFERS *presentData)
{
    if (!presentData)
        return FALSE;
    PresentData data;
    // Copies the leading fields into the local layout instead of reading the runtime's structure
    // through it.
    std::memcpy(&data, presentData, sizeof data);
    // Only the block of this thread's present in progress is followed.
    PresentBlock *block = data.block;
    // The pointer is compared before it is followed, so a call outside a present started by
    // __wglSwapDrawable on this thread returns FALSE.
    if (!block || block != t_pendingBlock)
        return FALSE;
    __GlPresentArgs args = {};
    args.fromGl = block->fromGl;
    if (!block->layer1) {
        __WglDrawable *d0 = block->layer0;
        if (!d0 || !d0->window)
            return FALSE;
        ApplyFullScreenChange(d0);
        RefreshCache(d0, data, &args);
        args.gc = FirstGc(d0);
        args.window = d0->window;
        return BOOL(d0->gl.ops.present(&d0->gl, reinterpret_cast<uintptr_t>(&args), 0) & 0xFF);
    }
    __WglDrawable *d0 = block->layer0, *d1 = block->layer1;
    // layer1 is known to exist here, so only d0 needs a null test. A plane that isn't being
    // presented may lack a window.
    if ((block->present0 && (!d0 || !d0->window)) || (block->present1 && !d1->window))
        return FALSE;
    if (block->present0)
        ApplyFullScreenChange(d0);
    if (block->present1)
        ApplyFullScreenChange(d1);
    // Two-plane presents keep their surface state in the overlay's cache, single-plane ones in the
    // main plane's.
    RefreshCache(d1, data, &args);
    args.gc = FirstGc(block->present1 ? d1 : d0);
    args.window = d0 ? d0->window : d1->window;
    args.second = &d1->gl;
    // The overlay stands in when there is no main plane; the operation itself is taken from the
    // overlay either way.
    __GlDrawable *mainPlane = d0 ? &d0->gl : &d1->gl;
    return BOOL(d1->gl.ops.twoPlanePresent(mainPlane, reinterpret_cast<uintptr_t>(&args), 0) & 0xFF);
}

} // extern "C"
