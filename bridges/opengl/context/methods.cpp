// The context methods the WGL layer drives: make-current and lose-current
// with the thread's save block, list sharing, the drawables and the changes
// other threads post to them, multi-threaded mode, the attributes of
// wglCreateContextAttribsARB, the swap interval and the hardware caps.
#include <cstring>

#include "context/attrib_stack.h"
#include "context/context.h"
#include "context/draw_validate.h"
#include "context/extensions.h"
#include "context/validate.h"
#include "hw/driver.h"
#include "lists/merge.h"
#include "vertex/batch.h"
#include "wgl/wgl_layer.h"

// Binds a context to a thread and unbinds it again, hands it its drawables and changes its modes,
// passing the steps on to hardware procedure slots and software-device entries. Drawable changes
// travel through a mailbox: NotifyDrawableChanged collects bits in the context under
// __glDrawableChangeLock and raises an atomic flag, and __glSyncDrawable, which both make-current
// and lose-current call, works them off. The lock is one global object, so posts to different
// contexts wait for each other. Applied state survives between bindings in a block behind the
// caller's save slot, which LoseCurrent fills and MakeCurrent reads back.
__WglSharedLock __glDrawableChangeLock;

namespace gl_methods
{

constexpr uint32_t kGlFront = 0x0404, kGlBack = 0x0405, kGlRed = 0x1903;
constexpr uint32_t kConfigRgba = 0, kConfigRedMask = 15;
constexpr uint32_t kWorkaroundDrawBuffers = 1u << 2;
constexpr uint32_t kWorkaroundNoMirrorLookups = 1u << 28;
constexpr uint32_t kCompatibilityRow = 322;

// The drawable-change bits.
enum : uint32_t {
    kChangeRevalidate = 0x01,
    kChangeResized = 0x02,
    kChangeSyncNotify = 0x04,
    kChangePresent = 0x08,
    kChangeDrawableChanged = 0x20,
    kChangeRevalidateFirst = 0x80,
    // All the bits above except kChangeDrawableChanged: 0x80 + 0x08 + 0x04 + 0x02 + 0x01 = 0x8F. A
    // post of 0x20 alone is therefore left standing by __glSyncDrawable and waits for a
    // notification that carries kChangePresent.
    kChangeSynced = 0x8F,
};

// Hardware procedure slots of the methods.
enum : uint32_t {
    kHwUpdateDrawable = 12,
    kHwSyncDrawableNotify = 13,
    kHwReattachDrawBuffers = 14,
    kHwDrawableChanged = 16,
    kHwAttachDrawables = 17,
    kHwReleaseDrawables = 192,
};

// The seven entries opengl32 calls straight from the TEB, with their slots.
struct FastEntry {
    // The slot picks the stub from __glStubOf; the offset counts bytes from the start of the TEB.
    uint32_t slot, offset;
};
constexpr FastEntry kFastEntries[] = {
    {7, 0x7CC}, {43, 0x858}, {14, 0x7E4}, {35, 0x838}, {57, 0x890}, {105, 0x8D0}, {137, 0x950},
};

constexpr char kTransferText[] = "The GC is transfering among different threads, \n If you meet hang or corruption on "
                                 "\"VISTA\", please enable KMD render/patch/submit tracing. \n If found command queue "
                                 "is disorder, add mmSync_dst before dpMadeCurrent \n";

// An empty slot answers 0. Callers that test the result, such as MakeCurrent and LoseCurrent,
// therefore treat a missing hardware procedure as a failure, while pure notifications are simply
// skipped.
uint32_t CallHw(__GlContext *gc, uint32_t slot, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0)
{
    __GlHwProc proc = gc->hwProcs.slot[slot];
    return proc ? uint32_t(proc(gc, a, b, c)) : 0;
}

// A software-device entry: answers 1 when the software device has none.
uint32_t CallSw(__GlContext *gc, uint32_t entry, uintptr_t a = 0, uintptr_t b = 0)
{
    __GlHwProc proc = entry < kGlHwProcCount ? gc->swProcs.slot[entry] : nullptr;
    // The opposite default to CallHw: a missing entry counts as success, so a context without a
    // software device still passes the result checks in MakeCurrent and LoseCurrent.
    return proc ? uint32_t(proc(gc, a, b, 0)) : 1;
}

// The words start at zero, so a driver without the caps procedure reports no workarounds.
uint32_t WorkaroundFlags(__GlContext *gc)
{
    uint32_t words[2] = {};
    CallHw(gc, kGlHwGetCaps, reinterpret_cast<uintptr_t>(words));
    return words[0];
}

bool ExclusiveFullScreenAllowed(const __GlContext *gc)
{
    return gc->os.driverRecord && gc->os.driverRecord[gc->os.adapterIndex].exclusiveFullScreenAllowed;
}

void LockDrawableChanges(__GlContext *gc)
{
    gc->os.enter(&__glDrawableChangeLock.section);
}
void UnlockDrawableChanges(__GlContext *gc)
{
    gc->os.leave(&__glDrawableChangeLock.section);
}

// The vertex front end's cache switches off for this context: the building
// glBegin and set 1 back in place.
void StopVertexCaching(__GlContext *gc)
{
    // Both flags go down before the tables are rebuilt, so that a later __glImmBeginBatch, which
    // is handed callRecording, does not start recording again.
    gc->vertexCaching = gc->callRecording = 0;
    __glFillImmBuildTable(&gc->tableB);
    gc->tableA.entries[kGlSlotBegin] = __glImmBuildBegin();
    __glSwitchOffVertexCaching(gc);
}

// The vertex cache's frame step at a present.
void VertexCacheFrameStep(__GlContext *gc)
{
    __glVertexCacheFrameStep(gc);
    // The draw count is per frame and restarts here. A new batch is opened only if the vertex
    // buffer exists, since its allocation can have failed in MakeCurrent.
    gc->draw.drawsThisFrame = 0;
    if (gc->batch.vertexBuffer)
        __glImmBeginBatch(gc, gc->callRecording);
}

// Returns 0 when the hardware or the software device refuses the binding; table, state validation
// and batch are set up only after both agreed. The order matters from there on: drawable changes
// are synced first, then the saved applied state is put back, and validation runs last over both.
uint32_t MakeCurrent(__GlContext *gc, int32_t threadSlot, void *saveSlot)
{
    void *const saved = saveSlot ? *static_cast<void **>(saveSlot) : nullptr;
    if (gc->drawDrawable)
        gc->config = gc->drawDrawable->config;
    // A failed allocation does not fail the call; it only means that no batch is opened at the
    // end.
    const bool buffers = __glAllocVertexBatchBuffers(gc) != 0;
    const uint32_t workarounds = WorkaroundFlags(gc);
    if (workarounds & kWorkaroundDrawBuffers) {
        // A double-buffered configuration draws to and reads from the back buffer, a
        // single-buffered one the front buffer.
        const uint32_t buffer = gc->config.words[kGlConfigDoubleBuffered] ? kGlBack : kGlFront;
        gc->fragment.drawBuffers[0] = gc->fragment.requestedDrawBuffer = buffer;
        gc->readBuffer = gc->requestedReadBuffer = buffer;
        if (!gc->config.words[kConfigRgba])
            gc->fragment.indexWriteMask = gc->config.words[kConfigRedMask];
    }
    const void *restore = nullptr;
    // Viewport and scissor take the drawable's size only on the context's first binding, as GL
    // requires; later bindings keep what the application set. Without a drawable both become 0 by
    // 0.
    if (gc->status & kGlStatusFirstMakeCurrent) {
        const int32_t width = gc->drawDrawable ? gc->drawDrawable->width : 0;
        const int32_t height = gc->drawDrawable ? gc->drawDrawable->height : 0;
        __glSetDefaultViewport(gc, width, height);
        gc->raster.scissor[0] = gc->raster.scissor[1] = 0;
        gc->raster.scissor[2] = width;
        gc->raster.scissor[3] = height;
        __glMarkDirty(gc->dirty, kGlDirtyRaster, kGlRasterScissor);
        gc->status &= ~kGlStatusFirstMakeCurrent;
        gc->batch.inputMaskStale = 1;
    } else {
        // The message appears only when a context that was bound before arrives on another thread
        // slot. The binding itself goes on as usual.
        if (threadSlot != gc->lastThreadSlot)
            OutputDebugStringA(kTransferText);
        // Only a rebinding uses the thread's block. On a first binding restore stays null, even if
        // the slot already holds a block from another context.
        restore = saved;
    }
    gc->lastThreadSlot = gc->threadSlot = threadSlot;
    if (!CallHw(gc, kGlHwMakeCurrent))
        return 0;
    const uint32_t result = CallSw(gc, 0);
    if (!result)
        return 0;
    __glSetActiveTable(gc, &gc->tableA);
    // Syncing may revalidate the drawable and change its geometry, so the count is taken before
    // and compared after; the clip box is recomputed only if it moved.
    const int32_t serial = gc->drawDrawable ? gc->drawDrawable->geometryCount : 0;
    __glSyncDrawable(gc);
    if (gc->drawDrawable && gc->drawDrawable->geometryCount != serial)
        __glComputeClipBox(gc);
    // The block describes what was last applied on this thread, so it replaces the context's own
    // record. Marking everything dirty afterwards makes validation go over all state instead of
    // trusting that record.
    if (restore)
        std::memcpy(&gc->applied, restore, sizeof gc->applied);
    __glMarkAllDirty(gc);
    __glValidateState(gc);
    // With more than one binding alive the vertex cache and the direct TEB entries are given up.
    // The entries are pointed back at the ordinary stubs before the flag is cleared, because once
    // it is clear this branch no longer rewrites them.
    if (__wglCurrentBindings > 1) {
        gc->vertexCaching = gc->callRecording = 0;
        if (__glTebFastPath.load()) {
            uint8_t *teb = __glTeb();
            for (const FastEntry &e : kFastEntries) {
                const __GlProc stub = __glStubOf(e.slot);
                std::memcpy(teb + e.offset, &stub, sizeof stub);
            }
            __glTebFastPath = 0;
        }
        StopVertexCaching(gc);
    }
    if (buffers)
        __glImmBeginBatch(gc, gc->callRecording);
    // The status bit is cleared only if the caps word has bit 28 and the mirror is published; the
    // other three combinations set it.
    if ((workarounds & kWorkaroundNoMirrorLookups) == 0 || !glDriver.mirror.published)
        gc->status |= kGlStatusNoMirrorLookups;
    else
        gc->status &= ~kGlStatusNoMirrorLookups;
    return result;
}

uint32_t LoseCurrent(__GlContext *gc, void *saveSlot)
{
    // A null save slot means that nothing is to be kept: open batches are not drawn, no block is
    // written, and both devices are told so through keep = 0.
    if (saveSlot) {
        if (gc->beginState == kGlListBatchPending)
            __glFlushDeferredListDraw(gc);
        else if (gc->beginState == kGlBatchLeftOpen)
            __glImmedFlushPending(gc);
    }
    // Pending attributes, drawable changes and dirty state are settled before the copy below, so
    // the saved block holds the applied state as validation left it.
    if (gc->pendingFlags)
        __glCommitCurrentAttribs(gc);
    __glSyncDrawable(gc);
    if (gc->dirty.word[kGlDirtySummary])
        __glValidateState(gc);
    uint32_t keep = 0;
    if (saveSlot) {
        void *&block = *static_cast<void **>(saveSlot);
        // The thread's block: from the heap the WGL layer frees it to.
        if (!block)
            block = __glOsCallbackTable.allocate(nullptr, sizeof(__GlAppliedState));
        // Fails before any cache or buffer is released, so the context still has its vertex
        // resources when the caller sees the 0.
        if (!block) {
            __glSetError(GL_OUT_OF_MEMORY);
            return 0;
        }
        std::memcpy(block, &gc->applied, sizeof gc->applied);
        keep = 1;
    }
    __glEvictVertexCache(gc);
    __glRunListReleaseCallbacks(gc);
    __glFreeListBatchResources(gc);
    __glFreeVertexBatchState(gc);
    WGL_NOT_BUILT("the vertex front end's submission buffers");
    if (!CallHw(gc, kGlHwLoseCurrent, keep))
        return 0;
    if (!CallSw(gc, 1, keep))
        return 0;
    // Marks the context as bound to no thread. The next MakeCurrent compares against
    // lastThreadSlot, which stays as it was.
    gc->threadSlot = -1;
    return 1;
}

uint32_t ShareLists(__GlContext *gc, __GlContext *source)
{
    // Names and framebuffer tables are shared on the context's side, but the hardware call runs on
    // the source and gets the new member as its argument. Its answer is not looked at; the result
    // is 1 regardless.
    __glNamesShare(gc, source);
    __glShareFramebufferTables(gc, source);
    CallHw(source, kGlHwShareLists, reinterpret_cast<uintptr_t>(gc));
    return 1;
}

uint32_t CopyContext(__GlContext *destination, __GlContext *source, uint32_t mask)
{
    return __glCopyContext(destination, source, mask);
}

void SetDrawables(__GlContext *gc, __GlDrawable *draw, __GlDrawable *read)
{
    gc->drawDrawable = draw;
    gc->readDrawable = read;
}

void ReleaseDrawables(__GlContext *gc)
{
    // The procedure runs while the context still points at its drawables; the pointers are cleared
    // only afterwards.
    if (gc->hwProcs.slot[kHwReleaseDrawables])
        CallHw(gc, kHwReleaseDrawables);
    gc->drawDrawable = nullptr;
    gc->readDrawable = nullptr;
}

void AttachDrawables(__GlContext *gc)
{
    // The configuration belongs to the draw drawable, so it is refreshed before the devices
    // attach. Everything is then marked dirty, since state derived from the previous drawable may
    // no longer hold.
    if (gc->drawDrawable)
        gc->config = gc->drawDrawable->config;
    CallHw(gc, kHwAttachDrawables);
    CallSw(gc, 17);
    __glMarkAllDirty(gc);
    WGL_NOT_BUILT("the framebuffer records' bind counts");
}

// Without kChangePresent this only posts the bits, and the work waits for the next
// __glSyncDrawable. With it, the pending work is done at once under the lock. For bits 0x89, the
// 0x80 revalidates, the 0x01 revalidates again and flushes, and 0x08 stays set so that the next
// sync reattaches the draw buffers.
void NotifyDrawableChanged(__GlContext *gc, uint32_t bits)
{
    LockDrawableChanges(gc);
    gc->drawableChange |= bits;
    // The release store pairs with the acquire load in __glSyncDrawable, which can then skip the
    // lock when nothing was posted.
    gc->draw.drawableChangePosted.store(1, std::memory_order_release);
    if (bits & kChangePresent) {
        // A swap shows everything drawn before it: the batch glEnd left
        // open is drawn first (only by the thread the context is current on).
        if (gc->beginState == kGlBatchLeftOpen && __glCurrentContext() == gc)
            __glImmedFlushPending(gc);
        uint32_t &w = gc->drawableChange;
        if (w & kChangeDrawableChanged) {
            CallHw(gc, kHwDrawableChanged, reinterpret_cast<uintptr_t>(gc->drawDrawable));
            CallSw(gc, 16, reinterpret_cast<uintptr_t>(gc->drawDrawable));
            w &= ~kChangeDrawableChanged;
        }
        if (w & kChangeRevalidateFirst) {
            __glRevalidateDrawable(gc);
            w &= ~kChangeRevalidateFirst;
        }
        if (w & kChangeRevalidate) {
            __glRevalidateDrawable(gc);
            w &= ~kChangeRevalidate;
            CallHw(gc, kGlHwFlush);
        }
        w &= ~kChangeResized;
        VertexCacheFrameStep(gc);
    }
    UnlockDrawableChanges(gc);
}

void SetMultiThreaded(__GlContext *gc, uint32_t on)
{
    gc->multiThreaded = on;
    // The queue's client table replaces the TEB stubs: the fast entries must
    // not be written while it runs. The WGL layer tells every single-threaded
    // binding too, so only turning the queue on clears the flag.
    if (on) {
        // Clearing the flag also keeps MakeCurrent from writing stubs into the TEB later.
        __glTebFastPath = 0;
        gc->batchCacheable = 0;
        StopVertexCaching(gc);
    }
}

uint32_t SetContextAttribs(__GlContext *gc, const int32_t attribs[4])
{
    if (!attribs)
        return 0;
    gc->majorVersion = attribs[0];
    gc->minorVersion = attribs[1];
    gc->contextFlags = attribs[2];
    gc->profileWord = attribs[3];
    // All conditions must hold: the compatibility row is not offered, bit 1 of the flags is set
    // and the version is 3.0 or 3.1. So {3, 1, 2, 0} can take this path, while {3, 2, 2, 0} does
    // not.
    const bool forwardCompatible = !__glExtensionOffered(kCompatibilityRow) && (attribs[2] & 2) &&
                                   attribs[0] == 3 && (attribs[1] == 0 || attribs[1] == 1);
    if (forwardCompatible) {
        gc->vertexCaching = gc->callRecording = gc->listBatchBuffers = 0;
        gc->enables.pointSprite = 1;
        // Table B is built afresh from the main template and then filled for forward-compatible
        // use. Table A receives the finished copy at the end, so both tables agree.
        gc->tableB = __glMainTemplate();
        __glFillForwardCompatibleTable(gc, &gc->tableB);
        __glSetActiveTable(gc, &gc->tableA);
        WGL_NOT_BUILT("the default textures' GL_RED depth-texture mode");
        (void)kGlRed;
        gc->tableA = gc->tableB;
    }
    return CallHw(gc, kGlHwSetContextAttribs, reinterpret_cast<uintptr_t>(&gc->limits));
}

uint32_t SwapInterval(__GlContext *gc, int32_t value, uint32_t set)
{
    // A negative interval is sign-extended into the pointer-sized argument, so its low 32 bits
    // keep the value.
    return CallHw(gc, kGlHwSwapInterval, uintptr_t(value), set);
}

uint32_t BindTexImage(__GlContext *, void *, int32_t)
{
    WGL_NOT_BUILT("bind a pbuffer's colour buffer as texture image");
    return 0;
}

uint32_t ReleaseTexImage(__GlContext *, void *, int32_t)
{
    WGL_NOT_BUILT("release a pbuffer's texture image");
    return 0;
}

// Buffer regions: the pointer-sized value carries the region's id.
void *CreateBufferRegion(__GlContext *gc, uint32_t kinds)
{
    // An id of 0 turns into a null pointer, which a caller can test like any failed handle.
    return reinterpret_cast<void *>(uintptr_t(__glCreateBufferRegion(gc, kinds)));
}

uint32_t DeleteBufferRegion(__GlContext *gc, void *region)
{
    __glDeleteBufferRegion(gc, uint32_t(reinterpret_cast<uintptr_t>(region)));
    return 1;
}

uint32_t SaveBufferRegion(__GlContext *gc, void *region, const int32_t *rect)
{
    // A null rectangle answers 0 without touching the region.
    return rect && __glSaveBufferRegion(gc, uint32_t(reinterpret_cast<uintptr_t>(region)), rect[0], rect[1],
                                        rect[2], rect[3])
               ? 1
               : 0;
}

uint32_t RestoreBufferRegion(__GlContext *gc, void *region, const int32_t *rect, int32_t xSrc, int32_t ySrc)
{
    return rect && __glRestoreBufferRegion(gc, uint32_t(reinterpret_cast<uintptr_t>(region)), rect[0], rect[1],
                                           rect[2], rect[3], xSrc, ySrc)
               ? 1
               : 0;
}

uint32_t GetHwCaps(__GlContext *gc, uint32_t out[2])
{
    // Cleared first, so the caller reads zeros rather than stale words if the slot is empty.
    out[0] = out[1] = 0;
    return CallHw(gc, kGlHwGetCaps, reinterpret_cast<uintptr_t>(out));
}

} // namespace gl_methods

// Filled by position, so the order has to follow the members of __GlContextMethods. Neighbours
// with the same signature, such as BindTexImage and ReleaseTexImage, would compile even when
// swapped.
const __GlContextMethods __glContextMethods = {
    __glDestroyContext,
    gl_methods::LoseCurrent,
    gl_methods::MakeCurrent,
    gl_methods::ShareLists,
    gl_methods::CopyContext,
    gl_methods::SetDrawables,
    gl_methods::ReleaseDrawables,
    gl_methods::NotifyDrawableChanged,
    gl_methods::SetMultiThreaded,
    gl_methods::AttachDrawables,
    gl_methods::SetContextAttribs,
    gl_methods::SwapInterval,
    gl_methods::BindTexImage,
    gl_methods::ReleaseTexImage,
    gl_methods::CreateBufferRegion,
    gl_methods::DeleteBufferRegion,
    gl_methods::SaveBufferRegion,
    gl_methods::RestoreBufferRegion,
    gl_methods::GetHwCaps,
};

void __glSyncDrawable(__GlContext *gc)
{
    using namespace gl_methods;
    // The usual case ends here with one atomic load and no lock. A context whose enter callback is
    // not set has nothing to lock with and leaves as well.
    if (!gc->os.enter || !gc->draw.drawableChangePosted.load(std::memory_order_acquire))
        return;
    LockDrawableChanges(gc);
    // Lowered under the same lock the poster holds while raising it, so a change posted after this
    // sync raises it again and is not lost.
    gc->draw.drawableChangePosted.store(0, std::memory_order_relaxed);
    uint32_t &w = gc->drawableChange;
    if (w & kChangeSynced) {
        if (w & kChangeRevalidateFirst) {
            __glRevalidateDrawable(gc);
            w &= ~kChangeRevalidateFirst;
        }
        if (w & kChangeRevalidate) {
            __glRevalidateDrawable(gc);
            w &= ~kChangeRevalidate;
        }
        // The resize bit has no action of its own; it is just taken off.
        w &= ~kChangeResized;
        if (w & kChangeSyncNotify) {
            CallHw(gc, kHwSyncDrawableNotify);
            CallSw(gc, 13);
            w &= ~kChangeSyncNotify;
        }
        // NotifyDrawableChanged leaves this bit set after a present, so reattaching the draw
        // buffers happens here, at the next sync.
        if (w & kChangePresent) {
            CallHw(gc, kHwReattachDrawBuffers);
            CallSw(gc, 14);
            w &= ~kChangePresent;
        }
    }
    UnlockDrawableChanges(gc);
}

void __glRevalidateDrawable(__GlContext *gc)
{
    using namespace gl_methods;
    __GlDrawable *draw = gc->drawDrawable;
    // Until framebuffer objects exist the window-system framebuffer is bound.
    const bool windowSystem = draw && draw->displayable;
    if (gc->hwProcs.slot[kHwUpdateDrawable]) {
        // Full screen is left before the hardware updates the drawable, so the update sees the
        // drawable after that change.
        if (draw && draw->fullScreen && draw->kind == 0 && ExclusiveFullScreenAllowed(gc)) {
            draw->ops.leaveFullScreen(draw, 0, 0);
            draw->fullScreenPending = 0;
        }
        CallHw(gc, kHwUpdateDrawable);
    }
    CallSw(gc, 12);
    // Only a displayable drawable gets a flip height; a missing or non-displayable one gets 0.
    gc->draw.yFlipHeight = windowSystem ? float(draw->height) : 0.0f;
    __glComputeClipBox(gc);
}

// Each side is clamped to 0 and the context's limit: with a limit of 8192, -5 becomes 0 and 10000
// becomes 8192.
void __glSetDefaultViewport(__GlContext *gc, int32_t width, int32_t height)
{
    const int32_t maxWidth = int32_t(gc->limits.maxViewportWidth), maxHeight = int32_t(gc->limits.maxViewportHeight);
    gc->viewport.x = gc->viewport.y = 0;
    gc->viewport.width = width < 0 ? 0 : width > maxWidth ? maxWidth : width;
    gc->viewport.height = height < 0 ? 0 : height > maxHeight ? maxHeight : height;
    __glMarkDirty(gc->dirty, kGlDirtyRaster, kGlRasterViewport);
}
