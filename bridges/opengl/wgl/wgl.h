#pragma once
// The WGL layer's driver-wide pieces the back end uses: the shared lock, the
// OS-service block handed to every GL context, and the error log.
#include <cstdint>

#include "windows.h"

struct __GlContext;
struct __GlDriverRecord;

// A critical section with a use counter: initialised on its first use and
// deleted when the last use goes.
struct __WglSharedLock {
    CRITICAL_SECTION section;
    int32_t uses;
};
__WglSharedLock *__wglInitSharedLock(__WglSharedLock *lock);
__WglSharedLock *__wglDeleteSharedLock(__WglSharedLock *lock);

// The OS-service block: 22 procedures and three words.
struct __GlOsCallbacks {
    void *(WINAPI *allocate)(__GlContext *gc, uint32_t bytes);
    void *(WINAPI *allocateArray)(__GlContext *gc, uint32_t count, uint32_t size);
    void *(WINAPI *reallocate)(__GlContext *gc, void *block, uint32_t bytes);
    void(WINAPI *free)(__GlContext *gc, void *block);
    uint32_t(WINAPI *memoryStatus)(uint32_t kind);
    void(WINAPI *errorMessage)(__GlContext *gc, const char *text);
    void(WINAPI *fatalError)(__GlContext *gc, const char *text);
    void(WINAPI *setProcTable)(__GlContext *gc, const void *table);
    void(WINAPI *waitMutex)(HANDLE *mutexRecord);
    void(WINAPI *releaseMutex)(HANDLE *mutexRecord);
    __WglSharedLock *(WINAPI *initLock)(__WglSharedLock *lock);
    __WglSharedLock *(WINAPI *deleteLock)(__WglSharedLock *lock);
    void(WINAPI *enter)(CRITICAL_SECTION *section);
    void(WINAPI *leave)(CRITICAL_SECTION *section);
    HWND(WINAPI *drawWindow)(__GlContext *gc);
    HDC(WINAPI *getDc)(void *wglContext);
    void(WINAPI *releaseDc)(void *wglContext, HDC dc);
    void(WINAPI *swapRequest)(__GlContext *gc, uint32_t value);
    void(WINAPI *displayMode)(uint32_t *width, uint32_t *height, uint32_t *bits);
    void *(WINAPI *pbufferBuffer)(void *pbuffer, uint32_t index);
    void(WINAPI *displayChange)(__GlContext *gc);
    uint32_t(WINAPI *layerPaletteEntry)(int32_t plane, void *wglContext, uint32_t index);
    __GlDriverRecord *driverRecord;
    uint32_t adapterIndex;
    void *wglContext;
};
#if defined(__i386__)
static_assert(sizeof(__GlOsCallbacks) == 25 * 4, "22 procedures and three words");
#endif
extern __GlOsCallbacks __glOsCallbackTable;
// The private heap the allocation entries use (the driver's, set at start).
extern HANDLE __wglHeap;

// What a drawable's present operations take beyond the drawable: the
// drawable operations carry two words, so the present's eight go through
// this record, handed as the first of them. 'resetSurfaceState' asks the
// present to forget what it opened of an earlier destination surface (the
// destination or adapter changed); 'second' is the overlay plane's drawable
// of a two-plane present.
struct __GlPresentArgs {
    __GlContext *gc;
    HWND window;
    uint32_t fromGl;
    uint32_t surface;
    uint32_t surfacePresent;
    uint32_t tokenLow, tokenHigh;
    uint32_t resetSurfaceState;
    struct __GlDrawable *second;
};

// The runtime's callback procedures DrvSetCallbackProcs keeps (null before,
// and for an index past the five).
FARPROC __wglCallbackProc(uint32_t index);

// A routine not built yet says so once, through the error log's message
// line ("name (not built yet)").
void __wglNotBuilt(const char *name);
#define WGL_NOT_BUILT(name)                                                                                  \
    do {                                                                                                     \
        static bool logged;                                                                                  \
        if (!logged) {                                                                                       \
            logged = true;                                                                                   \
            __wglNotBuilt(name);                                                                             \
        }                                                                                                    \
    } while (0)

// Offers a row of the WGL extension table (the back end's two multisample
// rows, ids 4 and 16).
inline constexpr uint32_t kWglExtArbMultisample = 4;
inline constexpr uint32_t kWglExtExtMultisample = 16;
void __wglEnableWglExtension(uint32_t id);

// The error log: "__GL_ERROR_LOG" over the registry's "ErrorLog" switch.
extern int __wglErrorLogSwitch;
int __wglReadErrorLogSetting();
int __wglErrorLogFromEnvironment();
void __wglOpenErrorLog();
void __wglCloseErrorLog();
void __wglLogMessage(const char *text);
void __wglLogError(const char *text);
void __wglSystemError(int32_t code, const char *name);
