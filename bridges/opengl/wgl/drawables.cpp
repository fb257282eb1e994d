// Drawables and make-current. One drawable per (window or DC, layer plane)
// in a list, made at the first make-current that needs it and counted by the
// contexts bound to it; inside it the part the GL context and the back end
// see. Each drawable's chains, geometry and release run under its own mutex,
// which is local to the process (no other process can hold it).
#include <cstring>

#include "hw/driver.h"
#include "wgl/wgl_extensions.h"
#include "wgl/wgl_layer.h"

// Binds GL contexts to the drawables of windows, memory DCs and pbuffers, and keeps those
// drawables formatted, sized and counted. A bind classifies the DC, finds or creates its drawable,
// adds a reference, chains the context to it, refreshes the geometry and only then makes the GL
// context current on a thread slot; a failure after the counting undoes these steps. A drawable
// starts with one reference of its own, so it stays listed between binds until a further release
// takes that one back. The list lock guards the list's links and may be taken while a drawable's
// mutex is held, but not the other way round. The sentinel heads the list and also serves binds
// that have no drawable.
__WglDrawable __wglDrawableSentinel;

namespace
{

constexpr uint32_t kSwapHintHeaderBytes = 32;
constexpr uint32_t kSwapHintSlackBytes = 36; // the header and a spare word

void *Allocate(uint32_t bytes)
{
    return __glOsCallbackTable.allocate(nullptr, bytes);
}
void *AllocateArray(uint32_t count, uint32_t size)
{
    return __glOsCallbackTable.allocateArray(nullptr, count, size);
}
void *Reallocate(void *block, uint32_t bytes)
{
    return __glOsCallbackTable.reallocate(nullptr, block, bytes);
}
void FreeBlock(void *block)
{
    __glOsCallbackTable.free(nullptr, block);
}

__WglDrawable *Owner(__GlDrawable *gl)
{
    return static_cast<__WglDrawable *>(gl->owner);
}

HDC DrawableDc(__GlDrawable *gl)
{
    return Owner(gl)->dc;
}

void Lock(__WglDrawable *d)
{
    // Both the record and the handle in it may be null: the sentinel has no record, and creating
    // the mutex can fail. Locking is then skipped, and Unlock makes the same test so that the two
    // stay paired.
    if (d->gl.mutex && *d->gl.mutex)
        WaitForSingleObject(*d->gl.mutex, INFINITE);
}

void Unlock(__WglDrawable *d)
{
    if (d->gl.mutex && *d->gl.mutex)
        ReleaseMutex(*d->gl.mutex);
}

void CloseMutexRecord(HANDLE *record)
{
    if (!record)
        return;
    if (*record)
        CloseHandle(*record);
    FreeBlock(record);
}

HANDLE *CreateMutexRecord()
{
    // The handle lives in a block of its own, not inside the drawable, because the thread that
    // destroys a drawable still holds its mutex and has to release and close it after the
    // drawable's memory is gone.
    auto *record = static_cast<HANDLE *>(Allocate(sizeof(HANDLE)));
    if (record)
        *record = CreateMutexA(nullptr, FALSE, nullptr);
    return record;
}

void NoRegion(void *) {}

// Two or more monitors fully covered (entries of 3 in the coverage word).
bool CoversTwoMonitors(uint32_t coverage)
{
    int covered = 0;
    // Each of the eight 4-bit entries is tested on its own: 0x33 has two entries of 3 and gives
    // true, 0x31 has one and gives false.
    for (int i = 0; i < 8; i++)
        if (((coverage >> (4 * i)) & 0xF) == 3)
            covered++;
    return covered >= 2;
}

// Element bits of the descriptors a configuration asks for (0: none).
void SetUpBuffers(__WglDrawable *d)
{
    __GlDrawable &gl = d->gl;
    const uint32_t *w = gl.config.words;
    const uint32_t colour = w[19];
    auto set = [&](uint32_t index, uint32_t bits) {
        // A width of 0 leaves the descriptor unused; it would also underflow the rounding below. A
        // nonzero elementBits is what later tells __wglReleaseDrawable to release the buffer.
        if (bits == 0)
            return;
        __GlBufferDescriptor &b = gl.buffers[index];
        b.elementBits = bits;
        // Rounds up to whole bytes: 24 bits give 3, 8 give 1, and 1 bit still gives 1.
        b.bytesPerElement = (bits - 1) / 8 + 1;
        gl.ops.initBuffer(&gl, index, 0);
    };
    set(kGlBufferFrontLeft, colour);
    set(kGlBufferFrontRight, colour);
    set(kGlBufferFront, colour);
    if (w[kGlConfigDoubleBuffered])
        set(kGlBufferBackLeft, colour);
    if (w[3])
        set(kGlBufferBackRight, colour);
    if (w[30])
        set(kGlBufferLayer, colour);
    if (w[5])
        set(kGlBufferAccum, w[20]);
    if (w[6])
        set(kGlBufferDepth, w[25] == 24 ? 32 : 16);
    if (w[7])
        set(kGlBufferStencil, 8);
}

void PushDrawable(__WglDrawable *d)
{
    __wglEnter(&__wglDrawableLock);
    __WglDrawable *head = &__wglDrawableSentinel;
    // New drawables go in right behind the sentinel, so d->prev is not null while the drawable is
    // listed and unlinking needs no special case for the first entry.
    d->prev = head;
    d->next = head->next;
    if (head->next)
        head->next->prev = d;
    head->next = d;
    __wglLeave(&__wglDrawableLock);
}

void UnlinkDrawable(__WglDrawable *d)
{
    __wglEnter(&__wglDrawableLock);
    if (d->prev)
        d->prev->next = d->next;
    if (d->next)
        d->next->prev = d->prev;
    d->prev = d->next = nullptr;
    __wglLeave(&__wglDrawableLock);
}

// The drawables of the list, taken under the list lock.
template <typename F> void ForEachDrawable(F f)
{
    // Walks a copy of the list, so the callback may unlink and free the drawable it is given
    // without breaking the walk. The sentinel is not passed, as counting starts at its next link.
    // If the array can't be allocated, n stays 0 and the callback doesn't run at all.
    __wglEnter(&__wglDrawableLock);
    uint32_t count = 0;
    for (__WglDrawable *d = __wglDrawableSentinel.next; d; d = d->next)
        count++;
    auto **all = static_cast<__WglDrawable **>(AllocateArray(count ? count : 1, sizeof(__WglDrawable *)));
    uint32_t n = 0;
    if (all)
        for (__WglDrawable *d = __wglDrawableSentinel.next; d; d = d->next)
            all[n++] = d;
    // The lock has to go before the callbacks run: they take a drawable's mutex and may then reach
    // UnlinkDrawable, which takes this lock. Holding it here would reverse that order and could
    // deadlock with another thread releasing a drawable.
    __wglLeave(&__wglDrawableLock);
    for (uint32_t i = 0; i < n; i++)
        f(all[i]);
    FreeBlock(all);
}

// Classifies a DC for make-current: its window, or for a memory DC its
// bitmap. False for any other kind of DC.
bool Classify(HDC dc, HWND *window, HGDIOBJ *bitmap)
{
    *window = nullptr;
    *bitmap = nullptr;
    const DWORD type = GetObjectType(dc);
    if (type == OBJ_DC)
        *window = WindowFromDC(dc);
    else if (type == OBJ_MEMDC)
        *bitmap = GetCurrentObject(dc, OBJ_BITMAP);
    else
        return false;
    return true;
}

void Fail(int32_t code)
{
    // The code ends up as the thread's last error with 0xC0070000 or'ed in, so 6 is read back as
    // 0xC0070006. The logged name is the same for binds that come through __wglBindNoDrawable.
    __wglSystemError(code, "wglDrvCliSetContext");
}

// The thread's record (attaching the thread when it has none) and slot, and
// the gc's make-current on that slot. A slot of -1: every entry was taken.
bool MakeCurrentOnSlot(__WglContext *context, DWORD self, int32_t *slot, __WglThreadRecord **record)
{
    *record = __wglThreadRecord();
    // A thread without a record is attached here and the lookup repeated. If there is still no
    // record the slot becomes -1 as well, so a negative slot means the gc's makeCurrent was not
    // called, while a slot of 0 or more with a false result means the gc refused.
    if (!*record && attachThread())
        *record = __wglThreadRecord();
    *slot = *record ? __wglAcquireThreadSlot(self) : -1;
    if (*slot < 0)
        return false;
    (*record)->slot = *slot;
    context->gc->wglIndex = *slot;
    return context->gc->methods.makeCurrent(context->gc, *slot, &(*record)->saveSlot) != 0;
}

// A context's queue learns the draw drawable's floating-point word and size.
void TellQueue(__WglContext *context, const __WglDrawable *draw)
{
    __MtQueue *queue = context->queue;
    if (!queue)
        return;
    queue->drawableIsFloat = uint8_t(draw->gl.config.words[1]);
    // The queue's viewport and scissor box both restart at the full drawable, for example {0, 0,
    // 640, 480}, on each successful bind.
    const int32_t rect[4] = {0, 0, draw->gl.width, draw->gl.height};
    std::memcpy(queue->viewport, rect, sizeof rect);
    std::memcpy(queue->scissorBox, rect, sizeof rect);
}

} // namespace

void __wglBuildConfig(const __GlPixelFormat *format, __GlConfig *config)
{
    *config = __GlConfig{};
    const PIXELFORMATDESCRIPTOR &p = format->pfd;
    uint32_t *w = config->words;
    // Floating-point formats count as RGBA here, so w[0] is 1 for both kinds and w[1] tells them
    // apart.
    const bool rgba = p.iPixelType == PFD_TYPE_RGBA || p.iPixelType == kGlPixelTypeFloat;
    const uint32_t flags = glDriver.workarounds.flags;
    w[0] = rgba ? 1 : 0;
    w[1] = p.iPixelType == kGlPixelTypeFloat ? 1 : 0;
    w[2] = (p.dwFlags & PFD_DOUBLEBUFFER) ? 1 : 0;
    // Needs double buffering as well as the workaround flag, so SetUpBuffers can't get a second
    // back buffer without a first one.
    w[3] = w[2] && (flags & kGlWaSecondBackBuffer) ? 1 : 0;
    w[4] = p.dwFlags & PFD_STEREO;
    w[5] = p.cAccumBits != 0;
    w[6] = p.cDepthBits != 0;
    w[7] = p.cStencilBits != 0;
    w[8] = (p.dwFlags & PFD_SWAP_COPY) || (flags & kGlWaSwapCopy) ? 1 : 0;
    w[9] = format->samples;
    w[10] = format->sampleBuffers;
    const uint8_t bits[4] = {p.cRedBits, p.cGreenBits, p.cBlueBits, p.cAlphaBits};
    const uint8_t shifts[4] = {p.cRedShift, p.cGreenShift, p.cBlueShift, p.cAlphaShift};
    for (int i = 0; i < 4; i++) {
        // Formats that are neither RGBA nor float report 8 bits for each channel and 32 bits of
        // colour below, whatever the descriptor says; the masks are still built from the
        // descriptor's own bits and shifts.
        w[11 + i] = rgba ? bits[i] : 8;
        // A channel of 8 bits at shift 16 gives 0xFF0000. The 1 is 64 bits wide so that a 32-bit
        // channel at shift 0 gives 0xFFFFFFFF instead of shifting by the full width of the type.
        w[15 + i] = uint32_t(((uint64_t(1) << bits[i]) - 1) << shifts[i]);
    }
    w[19] = rgba ? p.cColorBits : 32;
    w[20] = p.cAccumBits;
    w[21] = p.cAccumRedBits;
    w[22] = p.cAccumGreenBits;
    w[23] = p.cAccumBlueBits;
    w[24] = p.cAccumAlphaBits;
    w[25] = p.cDepthBits;
    w[26] = p.cStencilBits;
    w[27] = p.cAuxBuffers;
    w[29] = format->srgb;
    w[30] = p.iLayerType;
}

void __wglSetDrawableFormats(__WglDrawable *drawable)
{
    __GlDrawable &gl = drawable->gl;
    const uint32_t *w = gl.config.words;
    // Only the listed widths set a format. Any other, such as 24 colour bits, leaves the field as
    // it was, and the depth, stencil and accumulation formats below follow the same rule.
    switch (w[19]) {
    case 8: gl.colourFormat = 0x2A10; break;
    case 16: gl.colourFormat = 0x8050; break;
    case 32: gl.colourFormat = 0xAFFFF; break;
    case 64: gl.colourFormat = 0x881A; break;
    case 96: gl.colourFormat = 0x8815; break;
    case 128: gl.colourFormat = 0x8814; break;
    default: break;
    }
    switch (w[25]) {
    case 16: gl.depthFormat = 0x81A5; break;
    case 24: gl.depthFormat = 0x81A6; break;
    case 32: gl.depthFormat = 0x81A7; break;
    default: break;
    }
    if (w[26] == 8)
        gl.stencilFormat = 0x1901;
    if (w[20] == 64)
        gl.accumFormat = 0x881A;
    else if (w[20] == 128)
        gl.accumFormat = 0x8814;
}

__WglDrawable *__wglFindDrawable(int32_t layerPlane, HDC dc, HWND window)
{
    __wglEnter(&__wglDrawableLock);
    __WglDrawable *found = nullptr;
    // A drawable with a window is matched by that window, so two different DCs of one window lead
    // to the same drawable; one without a window is matched by the DC itself. The layer plane must
    // agree in both cases. The result carries no new reference: a caller that keeps it has to
    // count it.
    for (__WglDrawable *d = __wglDrawableSentinel.next; d && !found; d = d->next)
        if (d->pixelFormat.pfd.iLayerType == layerPlane && (d->window ? d->window == window : d->dc == dc))
            found = d;
    __wglLeave(&__wglDrawableLock);
    return found;
}

__WglDrawable *__wglFindOrCreateDrawable(const __GlConfig *config, HDC dc, HWND window, int32_t kind)
{
    const int32_t plane = config ? int32_t(config->words[30]) : 0;
    if (__WglDrawable *d = __wglFindDrawable(plane, dc, window))
        return d;
    // Runs only when the lookup misses, and clears out drawables whose windows no longer exist
    // before another is added to the list.
    __wglPurgeDrawables();
    return __wglCreateDrawable(config, dc, window, kind);
}

__WglDrawable *__wglCreateDrawable(const __GlConfig *config, HDC dc, HWND window, int32_t kind)
{
    const int32_t plane = config ? int32_t(config->words[30]) : 0;
    auto *d = static_cast<__WglDrawable *>(Allocate(sizeof(__WglDrawable)));
    if (!d)
        return nullptr;
    const __GlDriverOps &ops = __glDriverRecordTable[0].ops;
    const __WglPbuffer *pbuffer = kind == 1 ? __wglPbufferOfDc(dc) : nullptr;
    // A pbuffer's format comes from its own record, not from the DC.
    const int number = pbuffer ? pbuffer->format : GetPixelFormat(dc);
    if (plane == 0) {
        ops.describePixelFormat(number, sizeof(__GlPixelFormat), &d->pixelFormat, 0);
    } else {
        // A layer plane's drawable takes the plane's description.
        LAYERPLANEDESCRIPTOR lpd = {};
        if (!DrvDescribeLayerPlane(dc, number, plane, sizeof lpd, &lpd)) {
            FreeBlock(d);
            return nullptr;
        }
        PIXELFORMATDESCRIPTOR &p = d->pixelFormat.pfd;
        p.nSize = sizeof p;
        p.nVersion = 1;
        p.dwFlags = lpd.dwFlags | 0xA4;
        // The 18 bytes from iPixelType up to and including cAuxBuffers are laid out alike in
        // LAYERPLANEDESCRIPTOR and PIXELFORMATDESCRIPTOR, so one copy moves them all. The next
        // byte, iLayerType, is set separately because __wglFindDrawable compares it with the
        // plane.
        std::memcpy(&p.iPixelType, &lpd.iPixelType, 18);
        p.iLayerType = uint8_t(plane);
        p.bReserved = 1;
        p.dwVisibleMask = lpd.crTransparent;
    }
    d->dc = dc;
    d->window = window;
    __GlDrawable &gl = d->gl;
    gl.mutex = CreateMutexRecord();
    gl.owner = d;
    __wglBuildConfig(&d->pixelFormat, &gl.config);
    __wglSetDrawableFormats(d);
    gl.allocate = Allocate;
    gl.allocateArray = AllocateArray;
    gl.reallocate = Reallocate;
    gl.free = FreeBlock;
    gl.addSwapHint = __wglAddSwapHintRect;
    gl.resetSwapHints = __wglResetSwapHints;
    gl.getDc = DrawableDc;
    if (kind == 1) {
        // The drawable is not in the list yet and has no buffers set up, so a failure here only
        // has to close the mutex record and free the block.
        if (!__wglInitPbufferDrawable(d)) {
            CloseMutexRecord(gl.mutex);
            FreeBlock(d);
            return nullptr;
        }
    } else {
        gl.displayable = 1;
        gl.repaint = 1;
    }
    gl.kind = kind;
    gl.yInverted = kind != 1;
    gl.created = 1;
    __glAllocBufferRegionList(&gl.bufferRegions);
    d->swapHints = nullptr;
    d->swapHintCapacity = 0;
    if (ops.initDrawableOps)
        ops.initDrawableOps(&gl, window);
    // Calls gl.ops.initBuffer, so it has to come after initDrawableOps above.
    SetUpBuffers(d);
    // This first reference belongs to the drawable itself, not to a context; a bind adds its own.
    // The push comes last so that another thread's lookup can't find a half-built drawable.
    gl.refCount = 1;
    PushDrawable(d);
    return d;
}

bool __wglReleaseDrawable(__WglDrawable *d)
{
    // The sentinel is not counted and is never destroyed, so dropping it after a bind without a
    // drawable changes nothing.
    if (d == &__wglDrawableSentinel)
        return false;
    __GlDrawable &gl = d->gl;
    // Expects the caller to hold the drawable's mutex. With references left it returns false, and
    // a drawable other than a pbuffer whose context chain is empty is passed to releaseWhenIdle.
    // At zero it is unlinked first, so that no new lookup finds it, then its buffers and back-end
    // state go, and its memory last. True means d is gone and the caller must still release and
    // close the mutex.
    if (--gl.refCount > 0) {
        if (!d->firstContext && gl.kind != 1)
            gl.ops.releaseWhenIdle(&gl, 0, 0);
        return false;
    }
    UnlinkDrawable(d);
    if (gl.fullScreen && gl.kind != 1 && __glDriverRecordTable[0].exclusiveFullScreenAllowed)
        gl.ops.leaveFullScreen(&gl, 0, 0);
    __glFreeBufferRegionList(&gl.bufferRegions, NoRegion);
    if (gl.swFreeAll)
        gl.swFreeAll(&gl); // the software device's descriptors, then their owner
    if (gl.swFreeOwner)
        gl.swFreeOwner(&gl);
    for (uint32_t i = 0; i < kGlDrawableBuffers; i++)
        if (gl.buffers[i].elementBits)
            gl.ops.releaseBuffer(&gl, i, 0);
    gl.ops.destroyFirst(&gl, 0, 0);
    gl.ops.destroySecond(&gl, 0, 0);
    FreeBlock(d->swapHints);
    FreeBlock(gl.renderTexture);
    __wglUnhookDrawable(d);
    if (CoversTwoMonitors(gl.monitorCoverage))
        __wglLogMessage("drawable released across two monitors: no input sent");
    FreeBlock(d);
    return true;
}

void __wglDropDrawable(__WglDrawable *d)
{
    // The record's pointer is copied before the release, because d may no longer exist afterwards.
    // The mutex is released in either case but closed only when the drawable was destroyed;
    // otherwise others still use it.
    HANDLE *mutex = d->gl.mutex;
    Lock(d);
    const bool destroyed = __wglReleaseDrawable(d);
    if (mutex && *mutex)
        ReleaseMutex(*mutex);
    if (destroyed)
        CloseMutexRecord(mutex);
}

void __wglReleaseAllDrawables()
{
    ForEachDrawable([](__WglDrawable *d) {
        HANDLE *mutex = d->gl.mutex;
        Lock(d);
        // Takes back one reference per pass until the drawable is destroyed: with a count of 3 the
        // first two calls return false and the third ends the loop. The mutex stays held
        // throughout and is closed without a further test, as the drawable is certainly gone.
        while (!__wglReleaseDrawable(d)) {
        }
        if (mutex && *mutex)
            ReleaseMutex(*mutex);
        CloseMutexRecord(mutex);
    });
}

void __wglPurgeDrawables()
{
    ForEachDrawable([](__WglDrawable *d) {
        // Keeps drawables without a window, those whose window still exists and those with a
        // context chained to them. For the rest, the back end hears that the window is gone while
        // the drawable is still whole, and then one reference is dropped.
        if (!d->window || IsWindow(d->window) || d->firstContext)
            return;
        Lock(d);
        d->gl.ops.windowGone(&d->gl, 0, 0);
        Unlock(d);
        __wglDropDrawable(d);
    });
}

void __wglDetachWindow(__WglDrawable *d, HWND window)
{
    Lock(d);
    __wglEnter(&__wglContextListLock);
    for (__WglContext *c = __wglContextSentinel.next; c; c = c->next)
        if (c->window == window && c->gc) {
            __wglLeave(&__wglContextListLock);
            c->gc->methods.notifyDrawableChanged(c->gc, 4);
            __wglEnter(&__wglContextListLock);
        }
    __wglLeave(&__wglContextListLock);
    HANDLE *mutex = d->gl.mutex;
    const bool destroyed = __wglReleaseDrawable(d);
    // When other references keep the drawable alive, it loses its window, DC and size. With both
    // handles null, the lookup can no longer match it to a real window or DC.
    if (!destroyed) {
        d->origin = POINT{};
        d->width = d->height = 0;
        d->gl.ops.windowGone(&d->gl, 0, 0);
        d->window = nullptr;
        d->dc = nullptr;
    }
    if (mutex && *mutex)
        ReleaseMutex(*mutex);
    if (destroyed)
        CloseMutexRecord(mutex);
}

void __wglUpdateDrawable(__WglDrawable *d)
{
    // Accepts null, which is what a bind without a read DC passes. A drawable other than a pbuffer
    // is refreshed only with a context chained to it, so a bind must link before it updates.
    if (!d || (!d->firstContext && d->gl.kind != 1))
        return;
    Lock(d);
    __GlDrawable &gl = d->gl;
    const POINT oldOrigin = d->origin;
    const int32_t oldWidth = d->width, oldHeight = d->height;
    POINT origin = {0, 0};
    RECT client = {};
    // GetClientRect starts at 0,0, so the origin is added to get screen coordinates: a 640 by 480
    // client area at (100, 50) becomes 100, 50, 740, 530. Without a window, or when either call
    // fails, origin and size become zero.
    if (d->window && ClientToScreen(d->window, &origin) && GetClientRect(d->window, &client)) {
        client.left += origin.x, client.right += origin.x;
        client.top += origin.y, client.bottom += origin.y;
    } else {
        origin = POINT{};
        client = RECT{};
    }
    d->origin = origin;
    d->clientRect = client;
    d->width = client.right - client.left;
    d->height = client.bottom - client.top;
    // With an empty client area, windowInfo keeps its last values, and so the offsets and window
    // size derived from it below do too.
    if (d->width != 0 && d->height != 0) {
        d->windowInfo = WINDOWINFO{};
        d->windowInfo.cbSize = sizeof(WINDOWINFO);
        GetWindowInfo(d->window, &d->windowInfo);
    } else {
        d->clientRect = RECT{};
    }
    gl.clientOffsetX = d->windowInfo.rcClient.left - d->windowInfo.rcWindow.left;
    gl.clientOffsetY = d->windowInfo.rcClient.top - d->windowInfo.rcWindow.top;
    gl.windowWidth = d->windowInfo.rcWindow.right - d->windowInfo.rcWindow.left;
    gl.windowHeight = d->windowInfo.rcWindow.bottom - d->windowInfo.rcWindow.top;
    // Compares with the previous refresh, whereas the bits below compare with what was last
    // applied to the GL part: 2 for a move, 1 for a resize, 3 for both. Moving a window from (100,
    // 50) to (120, 50) gives 2.
    const bool changed = origin.x != oldOrigin.x || origin.y != oldOrigin.y || d->width != oldWidth ||
                         d->height != oldHeight;
    uint32_t bits = 0;
    if (changed) {
        gl.geometryCount++;
        __glDriverRecordTable[0].ops.getDesktopMode();
        if (origin.x != gl.appliedX || origin.y != gl.appliedY)
            bits |= 2;
        if (d->width != gl.width || d->height != gl.height)
            bits |= 1;
        gl.appliedX = origin.x;
        gl.appliedY = origin.y;
        gl.width = d->width;
        gl.height = d->height;
        // A child window never counts as full screen, and the query is not even made for it.
        // Position and size are stored in gl before this point, so the query is handed a drawable
        // with its new geometry.
        const bool child = d->window && (GetWindowLongA(d->window, GWL_STYLE) & WS_CHILD);
        const uint8_t fullScreen = child ? 0 : uint8_t(gl.ops.fullScreenQuery(&gl, 0, 0) != 0);
        if (fullScreen != gl.fullScreen) {
            // Reached only when the state flips. Leaving full screen is done at once for a
            // drawable of kind 0 where exclusive mode is allowed, which also clears both flags;
            // any other flip is only recorded in fullScreenChanged.
            if (gl.fullScreen && gl.kind == 0 && __glDriverRecordTable[0].exclusiveFullScreenAllowed) {
                gl.ops.leaveFullScreen(&gl, 0, 0);
                gl.fullScreenPending = 0;
                gl.fullScreenChanged = 0;
            } else {
                gl.fullScreenChanged = 1;
            }
        }
        gl.fullScreen = fullScreen;
        d->desktopDepth = int32_t(__glDriverRecordTable[0].desktopBitsPerPixel);
        gl.ops.geometryAppliedFirst(&gl, 0, 0);
        gl.ops.geometryAppliedSecond(&gl, 0, 0);
        for (__WglContext *c = d->firstContext; c; c = c->nextOnDraw)
            if (c->gc)
                c->gc->methods.notifyDrawableChanged(c->gc, bits);
    }
    Unlock(d);
}

void __wglLinkContextToDrawables(__WglDrawable *draw, __WglDrawable *read, __WglContext *context)
{
    if (draw) {
        Lock(draw);
        context->nextOnDraw = draw->firstContext;
        draw->firstContext = context;
        Unlock(draw);
    }
    if (read) {
        Lock(read);
        context->nextOnRead = read->firstContext;
        read->firstContext = context;
        Unlock(read);
    }
    // Without a read drawable the gc reads from the draw drawable, so it gets the same pointer
    // twice.
    if (context->gc)
        context->gc->methods.setDrawables(context->gc, draw ? &draw->gl : nullptr,
                                          read ? &read->gl : draw ? &draw->gl : nullptr);
}

void __wglUnlinkContextFromDrawables(__WglDrawable *draw, __WglDrawable *read, __WglContext *context)
{
    // The draw chain runs through the contexts' draw links, the read chain
    // through their read links; both start at the drawable's first-context
    // field.
    auto unlink = [context](__WglDrawable *d, __WglContext *__WglContext::*link) {
        if (!d)
            return;
        Lock(d);
        // c points at the link that leads to the current context, so removing the first one
        // rewrites firstContext and removing a later one rewrites its predecessor's link, with the
        // same code. A context that isn't in the chain leaves it unchanged.
        for (__WglContext **c = &d->firstContext; *c; c = &((*c)->*link))
            if (*c == context) {
                *c = context->*link;
                break;
            }
        context->*link = nullptr;
        Unlock(d);
    };
    unlink(draw, &__WglContext::nextOnDraw);
    unlink(read, &__WglContext::nextOnRead);
}

void __wglAddSwapHintRect(__GlDrawable *gl, int32_t x, int32_t y, int32_t width, int32_t height)
{
    __WglDrawable *d = Owner(gl);
    const int32_t h = gl->height;
    // Turns y over, from counting up from the bottom to counting down from the top, and stores
    // left, top, right, bottom. In a drawable 480 high, x 10, y 20, width 100, height 50 becomes
    // {10, 410, 110, 460}.
    const int32_t rect[4] = {x, h - y - height, x + width, h - y};
    uint32_t *header = reinterpret_cast<uint32_t *>(d->swapHints);
    if (!header) {
        // The block is a 32-byte header, then 16 bytes per rectangle. In the header, word 0 holds
        // its size, word 2 the count, word 3 the bytes of rectangles and words 4 to 7 their
        // bounding box. If the allocation fails, the hint is dropped.
        header = static_cast<uint32_t *>(Allocate(4 * 16 + kSwapHintSlackBytes));
        if (!header)
            return;
        d->swapHints = reinterpret_cast<uint8_t *>(header);
        d->swapHintCapacity = 4;
        header[0] = kSwapHintHeaderBytes;
    }
    const uint32_t count = header[2];
    if (count >= uint32_t(d->swapHintCapacity)) {
        const uint32_t capacity = uint32_t(d->swapHintCapacity) * 2;
        auto *grown = static_cast<uint32_t *>(
            Reallocate(header, uint32_t(d->swapHintCapacity) * 32 + kSwapHintSlackBytes));
        if (!grown)
            return;
        header = grown;
        d->swapHints = reinterpret_cast<uint8_t *>(header);
        d->swapHintCapacity = int32_t(capacity);
    }
    auto *rects = reinterpret_cast<int32_t *>(d->swapHints + kSwapHintHeaderBytes);
    std::memcpy(&rects[4 * count], rect, sizeof rect);
    auto *bound = reinterpret_cast<int32_t *>(&header[4]);
    // The first rectangle replaces the box; a union with the zeros left by a reset would stretch
    // it to the origin.
    if (count == 0) {
        std::memcpy(bound, rect, sizeof rect);
    } else {
        bound[0] = rect[0] < bound[0] ? rect[0] : bound[0];
        bound[1] = rect[1] < bound[1] ? rect[1] : bound[1];
        bound[2] = rect[2] > bound[2] ? rect[2] : bound[2];
        bound[3] = rect[3] > bound[3] ? rect[3] : bound[3];
    }
    header[2] = count + 1;
    header[3] = 16 * (count + 1);
}

void __wglResetSwapHints(__GlDrawable *gl)
{
    __WglDrawable *d = Owner(gl);
    if (uint32_t *header = reinterpret_cast<uint32_t *>(d->swapHints)) {
        // Only the header is cleared. The block and its capacity are kept for the next hints, and
        // the count of 0 makes them overwrite the old rectangles.
        std::memset(header, 0, kSwapHintHeaderBytes);
        header[0] = kSwapHintHeaderBytes;
    }
    gl->ops.swapHintReset(gl, 0, 0);
}

BOOL wglDrvCliSetContext(HDC drawDc, HDC readDc, uint32_t handle, int32_t drawNumber, int32_t readNumber,
                         const __WglBindFormats &formats)
{
    __WglContext *context = __wglFindContext(handle);
    HWND window, readWindow = nullptr;
    HGDIOBJ bitmap, readBitmap = nullptr;
    if (!Classify(drawDc, &window, &bitmap))
        return FALSE;
    const bool pbufferDraw = __wglPbufferOfDc(drawDc) != nullptr;
    if (context && context != &__wglContextSentinel && window && window != context->ownDcWindow) {
        // A DC obtained for a window goes back through ReleaseDC with that window, while one with
        // no window recorded is deleted. A new DC is fetched only when the window differs from the
        // one remembered.
        if (context->ownDcWindow)
            ReleaseDC(context->ownDcWindow, context->ownDc);
        else if (context->ownDc)
            DeleteDC(context->ownDc);
        context->ownDcWindow = window;
        context->ownDc = GetDC(window);
    }
    if (readDc && !Classify(readDc, &readWindow, &readBitmap))
        return FALSE;
    // With handle 0 nothing is bound or unbound here; the call succeeds once the DCs have been
    // classified.
    if (handle == 0)
        return TRUE;
    if (!context || (!window && !bitmap) || (readDc && !readWindow && !readBitmap)) {
        Fail(6);
        return FALSE;
    }
    const DWORD self = GetCurrentThreadId();
    if (context->bound && context->owningThread != self) {
        Fail(87);
        return FALSE;
    }

    __WglDrawable *draw = __wglFindOrCreateDrawable(&context->config, drawDc, window, pbufferDraw ? 1 : 0);
    if (!draw) {
        Fail(6);
        return FALSE;
    }
    if (draw->pixelFormatNumber == 0)
        draw->pixelFormatNumber = drawNumber;
    // The first bind has just given the drawable its format number, and later contexts must match
    // it unless they draw to a pbuffer. Returning here needs no drop, because this bind's
    // reference is added only below.
    if (!pbufferDraw && draw->pixelFormatNumber != context->pixelFormatNumber) {
        Fail(2000);
        return FALSE;
    }
    context->drawDrawable = draw;
    context->readDrawable = nullptr;
    draw->gl.refCount++;
    __WglDrawable *read = nullptr;
    auto undoDraw = [&] {
        context->drawDrawable = nullptr;
        __wglDropDrawable(draw);
    };
    if (readDc) {
        read = __wglFindOrCreateDrawable(&context->config, readDc, readWindow, __wglPbufferOfDc(readDc) ? 1 : 0);
        if (!read) {
            undoDraw();
            Fail(6);
            return FALSE;
        }
        if (read->pixelFormatNumber == 0)
            read->pixelFormatNumber = readNumber;
        // A different format number alone is accepted for reading; the bind fails only if the
        // pixel types differ too. The read drawable isn't counted yet, so only the draw side is
        // undone.
        if (read->pixelFormatNumber != context->pixelFormatNumber &&
            formats.read.pfd.iPixelType != formats.context.pfd.iPixelType) {
            undoDraw();
            Fail(2000);
            return FALSE;
        }
        context->readDrawable = read;
        read->gl.refCount++;
    }
    __wglLinkContextToDrawables(draw, read, context);
    __wglOnDisplayChange(nullptr);
    __wglUpdateDrawable(draw);
    __wglUpdateDrawable(read);

    context->window = window;
    int32_t slot = -1;
    __WglThreadRecord *record = nullptr;
    const bool current = MakeCurrentOnSlot(context, self, &slot, &record);
    if (!current) {
        // Undoes the bind in reverse: the context leaves the chains and the gc lets go of the
        // drawables before the references are dropped, since a drop may free a drawable or, with
        // its chain empty, call releaseWhenIdle.
        __wglUnlinkContextFromDrawables(draw, read, context);
        context->gc->methods.releaseDrawables(context->gc);
        context->window = nullptr;
        context->drawDrawable = context->readDrawable = nullptr;
        __wglDropDrawable(draw);
        if (read)
            __wglDropDrawable(read);
        if (slot < 0)
            Fail(8); // every thread slot is another thread's
        return FALSE;
    }
    TellQueue(context, draw);
    __glSetCurrentContext(context->gc);
    context->owningThread = self;
    context->bound = 1;
    // The hook is set up again only when this thread's window has changed. A bind to a memory DC
    // has no window and passes thread 0.
    if (record->lastHookedWindow != window) {
        DWORD process = 0;
        __wglHookDrawableThread(draw, window ? GetWindowThreadProcessId(window, &process) : 0);
        record->lastHookedWindow = window;
    }
    return TRUE;
}

BOOL __wglBindNoDrawable(uint32_t handle)
{
    if (handle == 0)
        return TRUE;
    __WglContext *context = __wglFindContext(handle);
    if (!context) {
        Fail(6);
        return FALSE;
    }
    if (context->majorVersion != 3) {
        Fail(8341);
        return FALSE;
    }
    const DWORD self = GetCurrentThreadId();
    if (context->bound && context->owningThread != self) {
        Fail(87);
        return FALSE;
    }
    __WglDrawable *sentinel = &__wglDrawableSentinel;
    __GlDrawable &gl = sentinel->gl;
    // A null owner marks the first bind of this kind; the sentinel's GL part is filled once and
    // then shared by later ones. Its mutex stays null, so Lock and Unlock do nothing for it, and
    // no reference is added because __wglReleaseDrawable ignores it.
    if (!gl.owner) {
        gl.mutex = nullptr;
        gl.owner = sentinel;
        gl.allocate = Allocate;
        gl.allocateArray = AllocateArray;
        gl.reallocate = Reallocate;
        gl.free = FreeBlock;
        gl.config.words[0] = 1;
        __glDriverRecordTable[0].ops.initDrawableOps(&gl, nullptr);
    }
    context->drawDrawable = sentinel;
    __wglLinkContextToDrawables(sentinel, nullptr, context);
    int32_t slot = -1;
    __WglThreadRecord *record = nullptr;
    const bool current = MakeCurrentOnSlot(context, self, &slot, &record);
    if (!current) {
        __wglUnlinkContextFromDrawables(sentinel, nullptr, context);
        context->drawDrawable = nullptr;
        return FALSE;
    }
    TellQueue(context, sentinel);
    __glSetCurrentContext(context->gc);
    context->owningThread = self;
    context->bound = 1;
    return TRUE;
}
