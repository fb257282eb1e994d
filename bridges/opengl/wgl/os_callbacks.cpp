// The OS-service block the GL side calls instead of the heap, locks and the
// window system, and the shared locks it hands out. Entries that need
// contexts, drawables, pbuffers, layer palettes or the display-change
// handler are named placeholders until those exist: they log their name
// once and answer 0 or nothing.
#include <cstdlib>
#include <cstring>

#include "hw/driver.h"
#include "wgl/wgl_extensions.h"
#include "wgl/wgl_layer.h"

// Provides the services that the GL side reaches through __glOsCallbackTable: zeroed memory from
// __wglHeap, logging, mutexes and critical sections, and the window, DC and display mode. Many
// entries take a GL context or its wglContext pointer and read the window-system state from there,
// answering null or doing nothing without one. Swaps, pbuffer buffers, display changes and layer
// palette entries are passed straight to their __wgl functions. The heap must be set before the
// first allocation, which otherwise answers null.
HANDLE __wglHeap;

namespace
{

void *WINAPI OsAllocate(__GlContext *, uint32_t bytes)
{
    if (bytes == 0 || !__wglHeap)
        return nullptr;
    return HeapAlloc(__wglHeap, HEAP_ZERO_MEMORY, bytes);
}

void *WINAPI OsAllocateArray(__GlContext *gc, uint32_t count, uint32_t size)
{
    // Dividing finds an overflow before it happens: with count and size both 0x10000 the limit is
    // 0xFFFF, so null is returned, where the product would have wrapped to 0. Size is tested for 0
    // first, ahead of the division.
    if (count == 0 || size == 0 || count > 0xFFFFFFFFu / size)
        return nullptr;
    return OsAllocate(gc, count * size);
}

void WINAPI OsFree(__GlContext *, void *block)
{
    if (block && __wglHeap)
        HeapFree(__wglHeap, 0, block);
}

void *WINAPI OsReallocate(__GlContext *gc, void *block, uint32_t bytes)
{
    if (bytes == 0) {
        OsFree(gc, block);
        return nullptr;
    }
    // A new zeroed block is used, so growth reads as 0: going from 16 to 64 bytes copies 16 and
    // leaves 48 zero. When shrinking, only the new size is copied.
    void *fresh = OsAllocate(gc, bytes);
    if (!fresh)
        return nullptr; // the old block stays
    if (block) {
        const SIZE_T old = HeapSize(__wglHeap, 0, block);
        if (old != SIZE_T(-1))
            std::memcpy(fresh, block, old < bytes ? old : bytes);
        OsFree(gc, block);
    }
    return fresh;
}

uint32_t WINAPI OsMemoryStatus(uint32_t kind)
{
    MEMORYSTATUS status = {};
    status.dwLength = sizeof status;
    GlobalMemoryStatus(&status);
    switch (kind) {
    case 0:
        return status.dwTotalPhys;
    case 1:
        return status.dwAvailPhys;
    case 2:
        return status.dwTotalVirtual;
    case 3:
        return status.dwAvailVirtual;
    case 4:
        return status.dwMemoryLoad;
    default:
        return 0;
    }
}

void WINAPI OsErrorMessage(__GlContext *, const char *text)
{
    __wglLogError(text);
}

// Does not return: the process ends once the text is logged.
void WINAPI OsFatalError(__GlContext *gc, const char *text)
{
    OsErrorMessage(gc, text);
    std::abort();
}

void WINAPI OsSetProcTable(__GlContext *gc, const void *table)
{
    auto *context = gc ? static_cast<__WglContext *>(gc->os.wglContext) : nullptr;
    if (context && context->setProcTable)
        context->setProcTable(static_cast<const GLCLTPROCTABLE *>(table));
}

void WINAPI OsWaitMutex(HANDLE *mutexRecord)
{
    if (mutexRecord)
        WaitForSingleObject(*mutexRecord, INFINITE);
}

void WINAPI OsReleaseMutex(HANDLE *mutexRecord)
{
    if (mutexRecord)
        ReleaseMutex(*mutexRecord);
}

__WglSharedLock *WINAPI OsInitLock(__WglSharedLock *lock)
{
    return __wglInitSharedLock(lock);
}

__WglSharedLock *WINAPI OsDeleteLock(__WglSharedLock *lock)
{
    return __wglDeleteSharedLock(lock);
}

void WINAPI OsEnter(CRITICAL_SECTION *section)
{
    EnterCriticalSection(section);
}

void WINAPI OsLeave(CRITICAL_SECTION *section)
{
    LeaveCriticalSection(section);
}

HWND WINAPI OsDrawWindow(__GlContext *gc)
{
    auto *context = gc ? static_cast<__WglContext *>(gc->os.wglContext) : nullptr;
    return context && context->drawDrawable ? context->drawDrawable->window : nullptr;
}

// The context's own DC while its window lives (or a memory DC of its own),
// else its draw drawable's window DC, else a new DC of the first display.
HDC WINAPI OsGetDc(void *wglContext)
{
    auto *context = static_cast<__WglContext *>(wglContext);
    if (!context)
        return nullptr;
    // An ownDc without an ownDcWindow is a memory DC and has no window to outlive. With one, the
    // DC is used only while that window exists.
    if (context->ownDc && (!context->ownDcWindow || IsWindow(context->ownDcWindow)))
        return context->ownDc;
    if (context->drawDrawable && context->drawDrawable->window)
        return context->drawDrawable->dc;
    DISPLAY_DEVICEA device = {};
    device.cb = sizeof device;
    if (!EnumDisplayDevicesA(nullptr, 0, &device, 0))
        return nullptr;
    return CreateDCA(nullptr, device.DeviceName, nullptr, nullptr);
}

void WINAPI OsReleaseDc(void *wglContext, HDC dc)
{
    auto *context = static_cast<__WglContext *>(wglContext);
    // OsGetDc hands out borrowed DCs as well as one it creates. The context's and the drawable's
    // DCs are recognised here and left alone; anything else is deleted. The same context has to be
    // passed as for OsGetDc, because without it a borrowed DC would be deleted.
    if (!dc || (context && (dc == context->ownDc || (context->drawDrawable && dc == context->drawDrawable->dc))))
        return;
    DeleteDC(dc);
}

void WINAPI OsSwapRequest(__GlContext *gc, uint32_t value)
{
    __wglSwapRequest(gc, value);
}

void WINAPI OsDisplayMode(uint32_t *width, uint32_t *height, uint32_t *bits)
{
    *width = *height = *bits = 0;
    DEVMODEA mode = {};
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode))
        return;
    *width = mode.dmPelsWidth;
    *height = mode.dmPelsHeight;
    *bits = mode.dmBitsPerPel;
}

void *WINAPI OsPbufferBuffer(void *pbuffer, uint32_t index)
{
    return __wglPbufferBuffer(pbuffer, index);
}

void WINAPI OsDisplayChange(__GlContext *gc)
{
    __wglOnDisplayChange(gc);
}

uint32_t WINAPI OsLayerPaletteEntry(int32_t layerPlane, void *wglContext, uint32_t index)
{
    return __wglLayerPaletteEntry(layerPlane, wglContext, index);
}

} // namespace

// Filled by position, so the order must follow the members of __GlOsCallbacks. Counted from 0,
// OsLayerPaletteEntry is entry 21.
__GlOsCallbacks __glOsCallbackTable = {
    OsAllocate,     OsAllocateArray, OsReallocate,   OsFree,          OsMemoryStatus,     OsErrorMessage,
    OsFatalError,   OsSetProcTable,  OsWaitMutex,    OsReleaseMutex,  OsInitLock,         OsDeleteLock,
    OsEnter,        OsLeave,         OsDrawWindow,   OsGetDc,         OsReleaseDc,        OsSwapRequest,
    OsDisplayMode,  OsPbufferBuffer, OsDisplayChange, OsLayerPaletteEntry, nullptr, 0,     nullptr,
};

// The first use initialises the section and later ones only count, so uses must start at 0. Two
// inits and two deletes take uses through 1, 2, 1 and 0, and the section is deleted at the last
// step. Each init needs its own delete.
__WglSharedLock *__wglInitSharedLock(__WglSharedLock *lock)
{
    if (lock && lock->uses++ == 0)
        InitializeCriticalSection(&lock->section);
    return lock;
}

__WglSharedLock *__wglDeleteSharedLock(__WglSharedLock *lock)
{
    if (lock && lock->uses > 0 && --lock->uses == 0)
        DeleteCriticalSection(&lock->section);
    return lock;
}
