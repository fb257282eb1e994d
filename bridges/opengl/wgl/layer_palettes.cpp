// Layer planes and their palettes: DrvDescribeLayerPlane, the palette of
// each (window, layer plane) with its set, get and realize exports, and
// OS-service entry 21's single entries. Every range is checked against the
// palette's 2^bits entries.
#include <cstring>

#include "hw/driver.h"
#include "wgl/wgl_extensions.h"

namespace
{

// Keeps one list of palettes keyed by window and layer plane, with __wglLayerPaletteLock around
// each walk, link and copy. A palette comes into being on the first successful
// DrvSetLayerPaletteEntries for its key, sized from the colour bits of the layer's description;
// later sets overwrite parts of it, while the get export and __wglLayerPaletteEntry read it.
// Records are not removed one by one: they stay until __wglFreeLayerPalettes empties the list.
__WglLayerPalette *g_palettes;

// A range [start, start + count) that lies inside 'size' entries.
bool InRange(INT start, INT count, uint32_t size)
{
    // The sum is taken in 64 bits so that it cannot wrap: start 2147483647 with count 1 gives
    // 2147483648 and is refused. With size 256, start 250 and count 6 just fit, count 7 does not.
    return start >= 0 && count >= 0 && int64_t(start) + int64_t(count) <= int64_t(size);
}

} // namespace

// The record is returned after the lock is released, so the pointer holds only until
// __wglFreeLayerPalettes runs. Changing its entries needs the lock again.
__WglLayerPalette *__wglFindLayerPalette(HWND window, int32_t layerPlane)
{
    __wglEnter(&__wglLayerPaletteLock);
    __WglLayerPalette *found = nullptr;
    for (__WglLayerPalette *p = g_palettes; p && !found; p = p->next)
        if (p->layerPlane == layerPlane && p->window == window)
            found = p;
    __wglLeave(&__wglLayerPaletteLock);
    return found;
}

void __wglLinkLayerPalette(__WglLayerPalette *record)
{
    __wglEnter(&__wglLayerPaletteLock);
    record->prev = nullptr;
    record->next = g_palettes;
    if (g_palettes)
        g_palettes->prev = record;
    g_palettes = record;
    __wglLeave(&__wglLayerPaletteLock);
}

void __wglFreeLayerPalettes()
{
    __wglEnter(&__wglLayerPaletteLock);
    while (__WglLayerPalette *p = g_palettes) {
        g_palettes = p->next;
        HeapFree(__wglHeap, 0, p->entries);
        HeapFree(__wglHeap, 0, p);
    }
    __wglLeave(&__wglLayerPaletteLock);
}

// OS-service entry 21: one entry of the palette of the context's window.
uint32_t __wglLayerPaletteEntry(int32_t layerPlane, void *wglContext, uint32_t index)
{
    auto *context = static_cast<__WglContext *>(wglContext);
    if (!context || context == &__wglContextSentinel)
        return 0;
    // A context without a window of its own falls back to the window of its draw drawable.
    HWND window = context->window;
    if (!window && context->drawDrawable)
        window = context->drawDrawable->window;
    uint32_t value = 0;
    __wglEnter(&__wglLayerPaletteLock);
    for (__WglLayerPalette *p = g_palettes; p; p = p->next)
        if (p->layerPlane == layerPlane && p->window == window) {
            // An index past the end reads as 0, the same answer as for a missing palette.
            value = index < p->size ? p->entries[index] : 0;
            break;
        }
    __wglLeave(&__wglLayerPaletteLock);
    return value;
}

extern "C" {

BOOL APIENTRY DrvDescribeLayerPlane(HDC, INT format, INT layerPlane, UINT bytes, LAYERPLANEDESCRIPTOR *lpd)
{
    auto describe = __glDriverRecordTable[0].ops.describeLayerPlane;
    if (format == 0 || layerPlane == 0 || !describe) {
        __wglSystemError(2000, "wglDescribeLayerPlane");
        return FALSE;
    }
    const UINT size = bytes < sizeof(LAYERPLANEDESCRIPTOR) ? bytes : UINT(sizeof(LAYERPLANEDESCRIPTOR));
    // Only the low byte of the answer counts, so a result of 0x100 would become FALSE.
    return BOOL(describe(format, layerPlane, size, lpd) & 0xFF);
}

INT APIENTRY DrvSetLayerPaletteEntries(HDC dc, INT layerPlane, INT start, INT count, const COLORREF *colours)
{
    if (layerPlane == 0) {
        __wglSystemError(2000, "wglDescribeLayerPlane");
        return 0;
    }
    const int format = GetPixelFormat(dc);
    if (format == 0) {
        __wglSystemError(2000, "wglDescribeLayerPlane");
        __wglSystemError(2000, "wglDescribeLayerPlane");
        return 0;
    }
    LAYERPLANEDESCRIPTOR lpd = {};
    auto describe = __glDriverRecordTable[0].ops.describeLayerPlane;
    if (!describe || !describe(format, layerPlane, sizeof lpd, &lpd)) {
        __wglSystemError(2000, "wglDescribeLayerPlane");
        return 0;
    }
    HWND window = WindowFromDC(dc);
    // 8 colour bits give 256 entries. From 16 bits on the size is 0, and InRange then refuses
    // everything except start 0 with count 0.
    const uint32_t size = lpd.cColorBits < 16 ? 1u << lpd.cColorBits : 0;
    if (lpd.iPixelType != LPD_TYPE_COLORINDEX || !InRange(start, count, size) || !window ||
        (count > 0 && !colours))
        return 0;
    __WglLayerPalette *p = __wglFindLayerPalette(window, layerPlane);
    if (!p) {
        p = static_cast<__WglLayerPalette *>(HeapAlloc(__wglHeap, HEAP_ZERO_MEMORY, sizeof *p));
        COLORREF *entries = static_cast<COLORREF *>(HeapAlloc(__wglHeap, HEAP_ZERO_MEMORY, size * sizeof(COLORREF)));
        if (!p || !entries) {
            HeapFree(__wglHeap, 0, p);
            HeapFree(__wglHeap, 0, entries);
            return 0;
        }
        p->layerPlane = layerPlane;
        p->window = window;
        p->entries = entries;
        p->size = size;
        std::memcpy(entries + start, colours, size_t(count) * sizeof(COLORREF));
        // Linked last, when the entries are filled in, so a reader walking the list under the lock
        // finds a complete palette. Entries outside the range given stay 0 from the zeroed
        // allocation.
        __wglLinkLayerPalette(p);
        return count;
    }
    __wglEnter(&__wglLayerPaletteLock);
    // The range is checked again because the memory was sized when the palette was created;
    // p->size is the bound here, not the size just computed from the current format.
    const bool fits = InRange(start, count, p->size);
    if (fits)
        std::memcpy(p->entries + start, colours, size_t(count) * sizeof(COLORREF));
    __wglLeave(&__wglLayerPaletteLock);
    return fits ? count : 0;
}

INT APIENTRY DrvGetLayerPaletteEntries(HDC dc, INT layerPlane, INT start, INT count, COLORREF *colours)
{
    if (layerPlane == 0) {
        __wglSystemError(2000, "wglDescribeLayerPlane");
        return 0;
    }
    HWND window = WindowFromDC(dc);
    if (!window)
        return 0;
    INT copied = 0;
    __wglEnter(&__wglLayerPaletteLock);
    for (__WglLayerPalette *p = g_palettes; p; p = p->next)
        if (p->layerPlane == layerPlane && p->window == window) {
            // All or nothing: a range that runs past the end copies no entries and answers 0. The
            // copy stays under the lock so that it cannot mix with a set on another thread.
            if (InRange(start, count, p->size) && (count == 0 || colours)) {
                std::memcpy(colours, p->entries + start, size_t(count) * sizeof(COLORREF));
                copied = count;
            }
            break;
        }
    __wglLeave(&__wglLayerPaletteLock);
    return copied;
}

BOOL APIENTRY DrvRealizeLayerPalette(HDC dc, INT layerPlane, BOOL)
{
    if (layerPlane == 0) {
        __wglSystemError(2000, "wglRealizeLayerPalette");
        return FALSE;
    }
    // No colours are loaded into a device here; the answer just tells whether the DC belongs to a
    // window.
    return WindowFromDC(dc) ? TRUE : FALSE;
}

} // extern "C"
