// The WGL extensions: the extension table and the function table behind
// DrvGetProcAddress, the extension string, swap control, buffer regions,
// the current read DC and context creation with attributes.
#include <cstring>

#include "hw/driver.h"
#include "hw/service.h"
#include "wgl/wgl_extensions.h"

namespace
{

// Keeps the driver's WGL extension list and name-to-function table, and implements extension calls
// for extension strings, swap interval, buffer regions, separate read DCs and context attributes.
// Rows start from constant defaults, can be switched on by id, and are then frozen into one string
// by __wglBuildExtensionString, which also nulls the functions of disabled rows. So the order is
// reset, enable, build, and later lookups read the result. The exported calls find the thread's gc
// through ExtCurrentGc and pass the work to its method table. Binding, context creation and the
// read DC query hold __wglContextLock while they touch shared context state.
struct ExtensionRow {
    uint32_t id;
    const char *name;
    uint32_t enabled;
};

// The built-in defaults; a fresh process starts from them.
constexpr ExtensionRow kDefaultExtensions[kWglExtensionCount + 1] = {
    {0, "WGL_ARB_extensions_string ", 1},
    {1, "WGL_EXT_extensions_string ", 1},
    {2, "WGL_ARB_pixel_format ", 1},
    {3, "WGL_ARB_buffer_region ", 1},
    {4, "WGL_ARB_multisample ", 0},
    {5, "WGL_ARB_make_current_read ", 1},
    {6, "WGL_ARB_pbuffer ", 1},
    {7, "WGL_ARB_render_texture ", 1},
    {8, "WGL_EXT_display_color_table ", 0},
    {9, "WGL_EXT_pixel_format ", 1},
    {10, "WGL_EXT_make_current_read ", 0},
    {11, "WGL_EXT_pbuffer ", 0},
    {12, "WGL_EXT_swap_control ", 1},
    {13, "WGL_EXT_depth_float ", 0},
    {14, "WGL_NV_vertex_array_range ", 0},
    {15, "WGL_3DFX_multisample ", 0},
    {16, "WGL_EXT_multisample ", 0},
    {17, "WGL_OML_sync_control ", 0},
    {18, "WGL_I3D_digital_video_control ", 0},
    {19, "WGL_I3D_gamma ", 0},
    {20, "WGL_I3D_genlock ", 0},
    {21, "WGL_I3D_image_buffer ", 0},
    {22, "WGL_I3D_swap_frame_lock ", 0},
    {23, "WGL_I3D_swap_frame_usage ", 0},
    {24, "WGL_EXT_pixel_format_packed_float ", 1},
    {25, "WGL_EXT_framebuffer_sRGB ", 1},
    {26, "WGL_ARB_create_context ", 1},
    {kWglExtensionCount, nullptr, 0},
};
// The working copy, zeroed until __wglResetWglExtensions fills it. It is indexed directly by
// extension id, so a row's id has to equal its position, and a new row goes at the end with
// kWglExtensionCount raised.
ExtensionRow g_extensions[kWglExtensionCount + 1];

// 'extension' is an index into g_extensions, and several functions may share one. 'function'
// becomes null when that extension is off, while the name stays for lookups.
struct FunctionRow {
    uint32_t extension;
    const char *name;
    FARPROC function;
};

// Goes through void * because the table holds functions of many signatures as one FARPROC type. A
// caller has to cast back to the real signature before calling.
template <typename F> FARPROC Proc(F f)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(f));
}

// The number of real rows, without the terminator. It has to change together with the list in
// FillFunctions, since the loops below stop at it.
constexpr uint32_t kFunctionCount = 25;
FunctionRow g_functions[kFunctionCount + 1];

// Writes each row afresh, which also brings back function pointers that an earlier build had
// nulled. The EXT pixel-format names share the ARB functions, yet hang on extension 9 instead of
// 2, so either set can be off alone.
void FillFunctions()
{
    const FunctionRow rows[kFunctionCount + 1] = {
        {0, "wglGetExtensionsStringARB", Proc(&wglGetExtensionsStringARB)},
        {1, "wglGetExtensionsStringEXT", Proc(&wglGetExtensionsStringEXT)},
        {12, "wglSwapIntervalEXT", Proc(&wglSwapIntervalEXT)},
        {12, "wglGetSwapIntervalEXT", Proc(&wglGetSwapIntervalEXT)},
        {3, "wglCreateBufferRegionARB", Proc(&wglCreateBufferRegionARB)},
        {3, "wglDeleteBufferRegionARB", Proc(&wglDeleteBufferRegionARB)},
        {3, "wglSaveBufferRegionARB", Proc(&wglSaveBufferRegionARB)},
        {3, "wglRestoreBufferRegionARB", Proc(&wglRestoreBufferRegionARB)},
        {2, "wglGetPixelFormatAttribivARB", Proc(&wglGetPixelFormatAttribivARB)},
        {2, "wglGetPixelFormatAttribfvARB", Proc(&wglGetPixelFormatAttribfvARB)},
        {2, "wglChoosePixelFormatARB", Proc(&wglChoosePixelFormatARB)},
        {9, "wglGetPixelFormatAttribivEXT", Proc(&wglGetPixelFormatAttribivARB)},
        {9, "wglGetPixelFormatAttribfvEXT", Proc(&wglGetPixelFormatAttribfvARB)},
        {9, "wglChoosePixelFormatEXT", Proc(&wglChoosePixelFormatARB)},
        {6, "wglCreatePbufferARB", Proc(&wglCreatePbufferARB)},
        {6, "wglGetPbufferDCARB", Proc(&wglGetPbufferDCARB)},
        {6, "wglReleasePbufferDCARB", Proc(&wglReleasePbufferDCARB)},
        {6, "wglDestroyPbufferARB", Proc(&wglDestroyPbufferARB)},
        {6, "wglQueryPbufferARB", Proc(&wglQueryPbufferARB)},
        {5, "wglMakeContextCurrentARB", Proc(&wglMakeContextCurrentARB)},
        {5, "wglGetCurrentReadDCARB", Proc(&wglGetCurrentReadDCARB)},
        {7, "wglBindTexImageARB", Proc(&wglBindTexImageARB)},
        {7, "wglReleaseTexImageARB", Proc(&wglReleaseTexImageARB)},
        {7, "wglSetPbufferAttribARB", Proc(&wglSetPbufferAttribARB)},
        {26, "wglCreateContextAttribsARB", Proc(&wglCreateContextAttribsARB)},
        {kWglExtensionCount, nullptr, nullptr},
    };
    std::memcpy(g_functions, rows, sizeof rows);
}

// Allocated from __wglHeap and owned here. A non-null value also marks the tables as built.
char *g_extensionString;

// The calling thread's gc, null without a current context.
__GlContext *ExtCurrentGc()
{
    __GlContext *gc = __glCurrentContext();
    return gc && gc != __wglNoContextGc ? gc : nullptr;
}

} // namespace

// Leaves g_extensionString alone: while a string exists the next build returns at once, so it has
// to be freed for fresh tables to be built from.
void __wglResetWglExtensions()
{
    std::memcpy(g_extensions, kDefaultExtensions, sizeof g_extensions);
    FillFunctions();
}

// Has its full effect only before the build. Afterwards the flag changes, but the string and the
// nulled functions stay as they were. An id of 27 or more is ignored.
void __wglEnableWglExtension(uint32_t id)
{
    if (id < kWglExtensionCount)
        g_extensions[id].enabled = 1;
}

bool __wglWglExtensionEnabled(uint32_t id)
{
    return id < kWglExtensionCount && g_extensions[id].enabled;
}

void __wglBuildExtensionString(__GlContext *gc)
{
    if (g_extensionString)
        return;
    // Zeroed so that a null gc, or one without getHwCaps, switches nothing off.
    uint32_t caps[2] = {};
    if (gc && gc->methods.getHwCaps)
        gc->methods.getHwCaps(gc, caps);
    // These flags have to be cleared before the string is measured and the functions are filtered
    // below. With caps 0x300 and the default rows, 10 of the 12 enabled names remain, and the five
    // pbuffer and three render-texture functions become null.
    if (caps[0] & 0x100)
        g_extensions[6].enabled = 0;
    if (caps[0] & 0x200)
        g_extensions[7].enabled = 0;
    // The first pass measures and the second copies, so both have to see the same flags. The names
    // carry their own trailing space, which separates them in the result; the extra byte is the
    // terminator.
    size_t length = 0;
    for (uint32_t i = 0; i < kWglExtensionCount; i++)
        if (g_extensions[i].enabled)
            length += std::strlen(g_extensions[i].name);
    // The zeroed block starts as an empty string, which the first strcat relies on. If the
    // allocation fails the pointer stays null, the functions are still filtered, and a later call
    // tries again.
    g_extensionString = static_cast<char *>(HeapAlloc(__wglHeap, HEAP_ZERO_MEMORY, length + 1));
    if (g_extensionString)
        for (uint32_t i = 0; i < kWglExtensionCount; i++)
            if (g_extensions[i].enabled)
                std::strcat(g_extensionString, g_extensions[i].name);
    for (uint32_t i = 0; i < kFunctionCount; i++)
        if (!__wglWglExtensionEnabled(g_functions[i].extension))
            g_functions[i].function = nullptr;
}

// Pointers handed out earlier by the string getters are dead after this. Clearing the pointer lets
// a later build run, but nulled functions come back only through __wglResetWglExtensions.
void __wglFreeExtensionString()
{
    if (g_extensionString)
        HeapFree(__wglHeap, 0, g_extensionString);
    g_extensionString = nullptr;
}

const char *__wglExtensionString()
{
    return g_extensionString;
}

// A linear, case-sensitive search. A null result with 'known' true means the extension is off, and
// with 'known' false that the name is not in the table. Before the first reset the zeroed first
// row ends the loop at once.
FARPROC __wglFindWglFunction(const char *name, bool *known)
{
    for (uint32_t i = 0; i < kFunctionCount && g_functions[i].name; i++)
        if (std::strcmp(g_functions[i].name, name) == 0) {
            *known = true;
            return g_functions[i].function;
        }
    *known = false;
    return nullptr;
}

extern "C" {

// The DC is ignored; only a current context is required. The string belongs to the driver, and the
// caller must not free it.
const char *WINAPI wglGetExtensionsStringARB(HDC)
{
    if (!ExtCurrentGc()) {
        __wglSystemError(6, "wglGetExtensionsStringARB");
        return nullptr;
    }
    return g_extensionString;
}

const char *WINAPI wglGetExtensionsStringEXT()
{
    if (!ExtCurrentGc()) {
        __wglSystemError(6, "wglGetExtensionsStringEXT");
        return nullptr;
    }
    return g_extensionString;
}

// The interval is kept for later contexts even without a current one. The
// getter answers the effective interval, which the "QxGDW_OGL_VSYNC" option
// overrides when it is set.
BOOL WINAPI wglSwapIntervalEXT(int32_t interval)
{
    __glDriverRecordTable[0].swapInterval = uint32_t(interval);
    __GlContext *gc = ExtCurrentGc();
    if (!gc) {
        __wglSystemError(6, "wglSwapIntervalEXT");
        return FALSE;
    }
    // The last argument is 1 to set and 0 in the getter, which shares this method. Only the low
    // byte of the answer counts.
    return BOOL(gc->methods.swapInterval(gc, interval, 1) & 0xFF);
}

int32_t WINAPI wglGetSwapIntervalEXT()
{
    __GlContext *gc = ExtCurrentGc();
    if (!gc) {
        __wglSystemError(6, "wglGetSwapIntervalEXT");
        return 0;
    }
    // The mask limits the answer to 0 to 255. A 0 can also mean that no context is current.
    return int32_t(gc->methods.swapInterval(gc, 0, 0) & 0xFF);
}

HANDLE WINAPI wglCreateBufferRegionARB(HDC dc, int32_t layerPlane, uint32_t type)
{
    __WglDrawable *d = __wglFindDrawable(0, dc, WindowFromDC(dc));
    if (!d || !d->window) {
        __wglSystemError(6, "wglCreateBufferRegionARB");
        return nullptr;
    }
    // Accepts any non-empty combination of the four low bits, so 0 and 16 are both refused.
    if (layerPlane != 0 || type < 1 || type > 15) {
        __wglSystemError(13, "wglCreateBufferRegionARB");
        return nullptr;
    }
    __GlContext *gc = ExtCurrentGc();
    bool draws = false;
    // The current gc has to be among the contexts drawing to this DC's drawable. Without a current
    // gc the loop never runs, and the call fails in the same way as for a gc bound elsewhere.
    for (__WglContext *c = d->firstContext; c && gc && !draws; c = c->nextOnDraw)
        draws = c->gc == gc;
    if (!draws) {
        __wglSystemError(6, "wglCreateBufferRegionARB");
        return nullptr;
    }
    void *region = gc->methods.createBufferRegion(gc, type);
    if (!region)
        __wglSystemError(4317, "wglCreateBufferRegionARB");
    return static_cast<HANDLE>(region);
}

void WINAPI wglDeleteBufferRegionARB(HANDLE region)
{
    __GlContext *gc = ExtCurrentGc();
    if (!gc) {
        __wglSystemError(6, "wglDeleteBufferRegionARB");
        return;
    }
    gc->methods.deleteBufferRegion(gc, region);
}

BOOL WINAPI wglSaveBufferRegionARB(HANDLE region, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // Arguments are checked before the context, so a negative value reports 13 even with none
    // current. Zero sizes pass through.
    if (x < 0 || y < 0 || width < 0 || height < 0) {
        __wglSystemError(13, "wglSaveBufferRegionARB");
        return FALSE;
    }
    __GlContext *gc = ExtCurrentGc();
    if (!gc) {
        __wglSystemError(6, "wglSaveBufferRegionARB");
        return FALSE;
    }
    // Origin and size, not two corners.
    const int32_t rect[4] = {x, y, width, height};
    if (!gc->methods.saveBufferRegion(gc, region, rect)) {
        __wglSystemError(4317, "wglSaveBufferRegionARB");
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI wglRestoreBufferRegionARB(HANDLE region, int32_t x, int32_t y, int32_t width, int32_t height,
                                      int32_t sourceX, int32_t sourceY)
{
    if (x < 0 || y < 0 || width < 0 || height < 0 || sourceX < 0 || sourceY < 0) {
        __wglSystemError(13, "wglRestoreBufferRegionARB");
        return FALSE;
    }
    __GlContext *gc = ExtCurrentGc();
    if (!gc) {
        __wglSystemError(6, "wglRestoreBufferRegionARB");
        return FALSE;
    }
    const int32_t rect[4] = {x, y, width, height};
    if (!gc->methods.restoreBufferRegion(gc, region, rect, sourceX, sourceY)) {
        __wglSystemError(4317, "wglRestoreBufferRegionARB");
        return FALSE;
    }
    return TRUE;
}

HDC WINAPI wglGetCurrentReadDCARB()
{
    // Held from finding the context until its DC is read, so that a bind or release under the same
    // lock cannot change readDrawable in between.
    __wglEnter(&__wglContextLock);
    HDC dc = nullptr;
    __GlContext *gc = ExtCurrentGc();
    __WglContext *context = gc ? static_cast<__WglContext *>(gc->os.wglContext) : nullptr;
    if (context && context != &__wglContextSentinel && context->readDrawable)
        dc = context->readDrawable->dc;
    __wglLeave(&__wglContextLock);
    return dc;
}

} // extern "C"

namespace
{

// A runtime context handle to the driver's context, through the runtime's
// callback procedure 2.
__WglContext *DriverContextOf(HGLRC__ *rc)
{
    // Null until the runtime has handed over its callbacks, in which case no handle can be mapped.
    auto map = reinterpret_cast<INT_PTR(WINAPI *)(HGLRC__ *)>(reinterpret_cast<void *>(__wglCallbackProc(2)));
    if (!rc || !map)
        return nullptr;
    return __wglFindContext(uint32_t(map(rc)));
}

int32_t PixelFormatOfDc(HDC dc)
{
    // A pbuffer's DC takes its format number from the pbuffer record; GetPixelFormat is asked only
    // for other DCs.
    if (const __WglPbuffer *p = __wglPbufferOfDc(dc))
        return p->format;
    return dc ? GetPixelFormat(dc) : 0;
}

} // namespace

extern "C" {

BOOL WINAPI wglMakeContextCurrentARB(HDC drawDc, HDC readDc, HGLRC__ *rc)
{
    const int32_t word = int32_t(uint32_t(reinterpret_cast<uintptr_t>(rc)));
    // Folds the handle to its low half plus its sign-extended high half: 0x00020003 gives 3 + 2 =
    // 5, and 0xFFFF0005 gives 5 - 1 = 4. A null rc gives 0, which means no context.
    const uint32_t handle = uint32_t((word & 0xFFFF) + (word >> 16));
    __WglContext *context = handle ? __wglFindContext(handle) : nullptr;
    __wglEnter(&__wglContextLock);
    // Nothing to do when this context is already current on the same two DCs. A null readDrawable
    // stands for reading from the draw DC, so it matches only when both DCs are equal.
    if (context && context->gc == __glCurrentContext() && context->drawDrawable &&
        context->drawDrawable->dc == drawDc &&
        ((!context->readDrawable && readDc == drawDc) ||
         (context->readDrawable && context->readDrawable->dc == readDc))) {
        __wglLeave(&__wglContextLock);
        return TRUE;
    }
    // The old binding goes before the new one is tried, so a failed bind does not bring it back.
    __wglReleaseCurrent();
    // Equal DCs are passed on as a null read DC, the form the check above expects on the next
    // call.
    if (readDc == drawDc)
        readDc = nullptr;
    BOOL bound;
    __wglCurrentBindings++;
    if (drawDc || readDc) {
        __WglBindFormats formats = {};
        const int32_t drawNumber = PixelFormatOfDc(drawDc), readNumber = readDc ? PixelFormatOfDc(readDc) : 1;
        __glHwDescribePixelFormat(drawNumber, sizeof formats.draw, &formats.draw, 0);
        __glHwDescribePixelFormat(readNumber, sizeof formats.read, &formats.read, 0);
        if (context)
            __glHwDescribePixelFormat(context->pixelFormatNumber, sizeof formats.context, &formats.context, 0);
        bound = wglDrvCliSetContext(drawDc, readDc, handle, drawNumber, readNumber, formats);
    } else {
        bound = __wglBindNoDrawable(handle);
    }
    // Takes back the count raised before the bind. Binding handle 0 may succeed, but it leaves no
    // context current and so must not count.
    if (!bound || !context)
        __wglCurrentBindings--;
    if (!bound || !context) {
        __wglLeave(&__wglContextLock);
        return bound;
    }
    __wglDecideMultiThreaded(context);
    // Copied out under the lock so that the runtime's callback can run after the lock is left,
    // without touching the context again.
    const void *table = context->procTable;
    PFN_SETPROCTABLE callback = context->setProcTable;
    __wglLeave(&__wglContextLock);
    if (callback)
        callback(static_cast<const GLCLTPROCTABLE *>(table));
    return bound;
}

HGLRC__ *WINAPI wglCreateContextAttribsARB(HDC dc, HGLRC__ *share, const int32_t *attributes)
{
    int32_t block[4] = {1, 0, 0, 0}; // major, minor, flags, has-share
    int32_t layerPlane = 0;
    bool valid = true;
    // The list is name and value pairs ended by a zero name. A null list keeps the default 1.0, a
    // repeated name takes its last value, and an unknown name fails the call once the list is
    // read.
    for (const int32_t *a = attributes; a && a[0]; a += 2) {
        switch (a[0]) {
        case WGL_CONTEXT_MAJOR_VERSION_ARB: block[0] = a[1]; break;
        case WGL_CONTEXT_MINOR_VERSION_ARB: block[1] = a[1]; break;
        case WGL_CONTEXT_LAYER_PLANE_ARB: layerPlane = a[1]; break;
        case WGL_CONTEXT_FLAGS_ARB: block[2] = a[1]; break;
        default: valid = false; break;
        }
    }
    const int32_t major = block[0], minor = block[1];
    // Lets through 1.0 to 1.5, 2.0, 2.1 and 3.0. Flag bit 2 needs major version 3, so 2.1 with
    // flags 2 is refused while 3.0 with flags 2 passes. This has to run before the version is
    // overwritten below.
    if (major < 1 || major > 3 || (major < 3 && (block[2] & 2)) || minor < 0 ||
        (major == 1 && minor > 5) || (major == 2 && minor > 1) || (major == 3 && minor != 0))
        valid = false;
    if (!valid) {
        __wglSystemError(8341, "wglCreateContextAttribsARB");
        return nullptr;
    }
    block[0] = 3; // 1.0 to 2.1 become 3.0
    block[1] = 0;
    __WglContext *shareContext = DriverContextOf(share);
    block[3] = shareContext ? 1 : 0;
    auto create = reinterpret_cast<HGLRC__ *(WINAPI *)(HDC, int)>(
        reinterpret_cast<void *>(svcKmtThunkTable.wglCreateLayerContext));
    // Held across the runtime's create call and the setup after it. A critical section can be
    // entered again by its own thread, so a create call that comes back into this layer does not
    // block on it.
    __wglEnter(&__wglContextLock);
    HGLRC__ *rc = create ? create(dc, layerPlane) : nullptr;
    __WglContext *context = rc ? DriverContextOf(rc) : nullptr;
    if (context) {
        context->majorVersion = block[0];
        context->minorVersion = block[1];
        context->flags = block[2];
        context->hasShareContext = uint32_t(block[3]);
        if (context->gc)
            context->gc->methods.setContextAttribs(context->gc, block);
        if (shareContext && shareContext->gc && context->gc) {
            // Both contexts are synced before their queues are joined, and the queues are joined
            // before the gcs share lists. If either context has no queue, only the gcs are joined.
            if (context->queue && shareContext->queue) {
                __mtSync(context);
                __mtSync(shareContext);
                __mtShareLists(context->queue, shareContext->queue);
            }
            context->gc->methods.shareLists(context->gc, shareContext->gc);
        }
    }
    __wglLeave(&__wglContextLock);
    return rc;
}

} // extern "C"
