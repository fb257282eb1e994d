#pragma once
// The WGL layer's records and driver-wide state: thread records and slots,
// the nine locks, WGL contexts and their list, drawables and their list, and
// the routines the exports share.
#include <cstdint>

#include "context/context.h"
#include "gl_icd.h"
#include "hw/pixel_formats.h"
#include "mt/queue.h"
#include "wgl/wgl.h"

struct __WglDrawable;

// ---- Threads --------------------------------------------------------------------

struct __WglThreadRecord {
    HHOOK callWndHook;
    HHOOK getMessageHook;
    int32_t slot; // -1 until the first make-current
    HWND lastHookedWindow;
    void *saveSlot;
    __WglThreadRecord *next;
};

struct __WglThreadSlot {
    uint32_t threadId;
    int32_t slot; // -1 free
};
inline constexpr uint32_t kWglThreadSlots = 256;
extern __WglThreadSlot __wglThreadSlots[kWglThreadSlots];

extern HINSTANCE __wglModule;
extern uint32_t __wglMultiProcessor;
extern DWORD __wglTlsIndex;
extern __GlContext *__wglNoContextGc;
extern DWORD __wglMtThreadIds[2];

extern __WglSharedLock __wglContextLock, __wglContextListLock, __wglLayerPaletteLock, __wglDrawableLock,
    __wglPbufferLock, __wglPbufferClassLock, __wglPixelFormatLock, __wglThreadSlotLock, __wglThreadListLock;
void __wglEnter(__WglSharedLock *lock);
void __wglLeave(__WglSharedLock *lock);

BOOL __wglProcessAttach(HINSTANCE module);
BOOL __wglProcessDetach();
BOOL attachThread();
BOOL __wglDetachThread();
BOOL __wglFreeThreadRecord(__WglThreadRecord *record);
__WglThreadRecord *__wglThreadRecord();
// The slot index (0-255), or -1 when every entry is another thread's.
int32_t __wglAcquireThreadSlot(uint32_t threadId);
void __wglReleaseThreadSlot(int32_t slot);
// The message hooks of a thread.
BOOL attachMessageHook(__WglThreadRecord *record);
BOOL detachMessageHook(__WglThreadRecord *record);

// ---- Contexts ----------------------------------------------------------------------

struct __WglContext {
    __WglContext *prev, *next;
    __WglContext *nextOnDraw, *nextOnRead;
    __GlContext *gc;
    __GlConfig config;
    int32_t majorVersion, minorVersion, flags;
    uint32_t hasShareContext;
    uint8_t bound;
    DWORD owningThread;
    uint32_t handle;
    HWND window;
    HDC ownDc;
    HDC lastDc;
    __GlPixelFormat pixelFormat;
    int32_t pixelFormatNumber;
    PFN_SETPROCTABLE setProcTable;
    __WglDrawable *readDrawable, *drawDrawable;
    int32_t lastDrawableKind;
    __MtQueue *queue;
    const void *procTable;
    HWND ownDcWindow; // the window GetDC was asked for (0 for a memory DC)
};

extern __WglContext __wglContextSentinel;
extern int32_t __wglLiveContexts;
extern int32_t __wglCurrentBindings;
extern const void *__wglCurrentProcTable;

// The driver-wide state of contexts and drawables as a fresh process has it.
void __wglResetContextState();
__WglContext *__wglFindContext(uint32_t handle);
__WglContext *__wglFindContextByGc(const __GlContext *gc);
void __wglDeleteAllContexts();
// The smallest and largest layer plane a context was made for.
void __wglLayerPlaneRange(int32_t *low, int32_t *high);
// The multi-threaded-mode decision of a new binding (under the context lock).
void __wglDecideMultiThreaded(__WglContext *context);
// Takes a bound context off the calling thread (DrvReleaseContext's work).
BOOL __wglReleaseCurrent();

// A context whose queue's worker runs and has commands queued since its
// last sync.
bool __wglQueueBusy(const __WglContext *context);

// ---- Drawables ---------------------------------------------------------------------

struct __WglDrawable {
    __WglDrawable *prev, *next;
    __WglContext *firstContext;
    HDC dc;
    HWND window;
    POINT origin;
    RECT clientRect;
    int32_t width, height;
    int32_t desktopDepth;
    uint8_t *swapHints;
    int32_t swapHintCapacity;
    int32_t pixelFormatNumber;
    __GlPixelFormat pixelFormat;
    __GlDrawable gl;
    WINDOWINFO windowInfo;
    HHOOK callWndHook, getMessageHook;
    DWORD hookedThread;
    int32_t presentCache[3];
};

extern __WglDrawable __wglDrawableSentinel;

// The three pixel-format descriptions make-current is handed.
struct __WglBindFormats {
    __GlPixelFormat draw, read, context;
};
BOOL wglDrvCliSetContext(HDC drawDc, HDC readDc, uint32_t handle, int32_t drawNumber, int32_t readNumber,
                         const __WglBindFormats &formats);
BOOL __wglBindNoDrawable(uint32_t handle);
__WglDrawable *__wglFindDrawable(int32_t layerPlane, HDC dc, HWND window);
__WglDrawable *__wglFindOrCreateDrawable(const __GlConfig *config, HDC dc, HWND window, int32_t kind);
__WglDrawable *__wglCreateDrawable(const __GlConfig *config, HDC dc, HWND window, int32_t kind);
bool __wglReleaseDrawable(__WglDrawable *drawable);
// Drops one reference under the drawable's mutex; a destroyed drawable's
// mutex is closed and freed.
void __wglDropDrawable(__WglDrawable *drawable);
void __wglReleaseAllDrawables();
void __wglPurgeDrawables();
void __wglDetachWindow(__WglDrawable *drawable, HWND window);
void __wglUpdateDrawable(__WglDrawable *drawable);
void __wglLinkContextToDrawables(__WglDrawable *draw, __WglDrawable *read, __WglContext *context);
void __wglUnlinkContextFromDrawables(__WglDrawable *draw, __WglDrawable *read, __WglContext *context);
void __wglBuildConfig(const __GlPixelFormat *format, __GlConfig *config);
void __wglSetDrawableFormats(__WglDrawable *drawable);
void __wglAddSwapHintRect(__GlDrawable *drawable, int32_t x, int32_t y, int32_t width, int32_t height);
void __wglResetSwapHints(__GlDrawable *drawable);
// Unbinds a bound context: unlinks it, drops its drawables and clears the
// binding fields (the caller has run lose-current).
void __wglUnbindContext(__WglContext *context);
