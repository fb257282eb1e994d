// Display changes: the check of the current display mode against the one
// the driver stored, and the handler that rebuilds the pixel formats and
// every drawable's colour configuration for a new desktop depth (also
// OS-service entry 20, and make-current's check).
#include "hw/driver.h"
#include "wgl/wgl_extensions.h"

namespace
{

// __wglDisplayModeChanged compares and stores the mode, and __wglOnDisplayChange acts only when it
// reports a difference. The handler then works in three passes: contexts are flagged, drawables
// are reconfigured, and contexts are attached to their drawables again. The context lock is held
// across all three, while the list and drawable locks are taken in turn. The back end's begin and
// end calls enclose the drawable and attach passes.
constexpr uint32_t kLowDepthStatus = 0x8000;

// The colour part of a configuration for a desktop depth: bits in words
// 11-14, masks in 15-18, colour bits in 19.
void ResetColour(__WglDrawable *d, uint32_t depth)
{
    uint32_t *w = d->gl.config.words;
    if (depth == 32) {
        // Alpha is 8 bits wide only if the drawable's pixel format asked for alpha; otherwise its
        // bits and mask are both 0.
        const bool alpha = d->pixelFormat.pfd.cAlphaBits != 0;
        const uint32_t bits[4] = {8, 8, 8, alpha ? 8u : 0u};
        const uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, alpha ? 0xFF000000u : 0u};
        for (int i = 0; i < 4; i++)
            w[11 + i] = bits[i], w[15 + i] = masks[i];
        w[19] = 32;
    } else if (depth == 16) {
        const uint32_t bits[4] = {5, 6, 5, 0};
        // The masks match the widths: 0xF800 has 5 bits, 0x7E0 has 6 and 0x1F has 5.
        const uint32_t masks[4] = {0xF800, 0x7E0, 0x1F, 0};
        for (int i = 0; i < 4; i++)
            w[11 + i] = bits[i], w[15 + i] = masks[i];
        w[19] = 16;
    } else {
        const uint32_t bits[4] = {3, 2, 3, 0};
        const uint32_t masks[4] = {0xE0, 0x18, 0x07, 0};
        for (int i = 0; i < 4; i++)
            w[11 + i] = bits[i], w[15 + i] = masks[i];
        w[19] = 8;
    }
}

} // namespace

bool __wglDisplayModeChanged()
{
    DEVMODEA mode = {};
    mode.dmSize = sizeof mode;
    // If the mode cannot be read, the stored one stays and no change is reported.
    if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode))
        return false;
    __GlDriverRecord &r = __glDriverRecordTable[0];
    // Stored before the comparison, so it is up to date even when nothing else differs.
    r.rotated = mode.dmDisplayOrientation != 0;
    if (r.desktopWidth == mode.dmPelsWidth && r.desktopHeight == mode.dmPelsHeight &&
        r.desktopBitsPerPixel == mode.dmBitsPerPel && r.desktopRefreshRate == mode.dmDisplayFrequency)
        return false;
    // Storing the new mode means that a change is reported once: the next call finds both equal.
    r.desktopWidth = mode.dmPelsWidth;
    r.desktopHeight = mode.dmPelsHeight;
    r.desktopBitsPerPixel = mode.dmBitsPerPel;
    r.desktopRefreshRate = mode.dmDisplayFrequency;
    return true;
}

void __wglGetDisplayMode(uint32_t *width, uint32_t *height, uint32_t *bits)
{
    __glOsCallbackTable.displayMode(width, height, bits);
}

void __wglOnDisplayChange(__GlContext *gc)
{
    __wglEnter(&__wglContextLock);
    if (!__wglDisplayModeChanged()) {
        __wglLeave(&__wglContextLock);
        return;
    }
    // The formats are rebuilt first, since the drawables take theirs from them below.
    __wglRebuildPixelFormats();
    const uint32_t depth = __glDriverRecordTable[0].desktopBitsPerPixel;

    __wglEnter(&__wglContextListLock);
    // The record comes from the given gc, else from the first context with a gc of its own, else
    // it is entry 0.
    __GlDriverRecord *record = gc ? gc->os.driverRecord : nullptr;
    for (__WglContext *c = __wglContextSentinel.next; c && !record; c = c->next)
        if (c->gc && c->gc != __wglNoContextGc)
            record = c->gc->os.driverRecord;
    if (!record)
        record = &__glDriverRecordTable[0];
    if (depth < 16)
        for (__WglContext *c = __wglContextSentinel.next; c; c = c->next)
            if (c->gc && c->gc != __wglNoContextGc)
                c->gc->status |= kLowDepthStatus;
    if (record->ops.beginDisplayChange)
        record->ops.beginDisplayChange();
    // Left before the drawable lock is taken, so the two are not nested here.
    __wglLeave(&__wglContextListLock);

    __wglEnter(&__wglDrawableLock);
    for (__WglDrawable *d = __wglDrawableSentinel.next; d; d = d->next) {
        // Both the pointer and the handle behind it may be null; such a drawable is changed
        // without a mutex.
        if (d->gl.mutex && *d->gl.mutex)
            WaitForSingleObject(*d->gl.mutex, INFINITE);
        ResetColour(d, depth);
        __wglSetDrawableFormats(d);
        if (d->gl.kind == 1)
            __wglMarkPbufferLost(d);
        // Position and size are cleared so that no value from the old mode survives into the
        // update below.
        d->gl.appliedX = d->gl.appliedY = 0;
        d->gl.width = d->gl.height = 0;
        // A drawable that no context uses is only marked as changed.
        if (d->firstContext)
            __wglUpdateDrawable(d);
        d->gl.displayChanged = 1;
        if (d->gl.mutex && *d->gl.mutex)
            ReleaseMutex(*d->gl.mutex);
    }
    __wglLeave(&__wglDrawableLock);

    __wglEnter(&__wglContextListLock);
    __GlContext *last = nullptr;
    for (__WglContext *c = __wglContextSentinel.next; c; c = c->next) {
        if (!c->gc || c->gc == __wglNoContextGc)
            continue;
        // Takes back the flag set above: at 16 or 32 bits it goes, at 8 bits it stays.
        if (depth != 8)
            c->gc->status &= ~kLowDepthStatus;
        // Waits until every drawable has its new configuration, as the gc takes its drawables up
        // again here.
        c->gc->methods.attachDrawables(c->gc);
        last = c->gc;
    }
    // Called once, with the last gc of the walk, and not at all when no context has a gc.
    if (last && record->ops.contextDisplayChange)
        record->ops.contextDisplayChange(last);
    if (record->ops.endDisplayChange)
        record->ops.endDisplayChange();
    __wglLeave(&__wglContextListLock);
    __wglLeave(&__wglContextLock);
}
