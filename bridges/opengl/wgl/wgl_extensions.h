#pragma once
// The WGL extension functions and their tables, the pixel-format count
// table with the attribute query and the choice, swap and present, layer
// palettes, the proc addresses with their forwarders, the message hooks and
// the display-change handler.
#include <cstdint>
#include <functional>

#include "gl_icd.h"
#include "context/dispatch.h"
#include "wgl/wgl_layer.h"

// ---- WGL enumerants ------------------------------------------------------------------

enum : int32_t {
    WGL_NUMBER_PIXEL_FORMATS_ARB = 0x2000,
    WGL_DRAW_TO_WINDOW_ARB = 0x2001,
    WGL_DRAW_TO_BITMAP_ARB = 0x2002,
    WGL_ACCELERATION_ARB = 0x2003,
    WGL_NEED_PALETTE_ARB = 0x2004,
    WGL_NEED_SYSTEM_PALETTE_ARB = 0x2005,
    WGL_SWAP_LAYER_BUFFERS_ARB = 0x2006,
    WGL_SWAP_METHOD_ARB = 0x2007,
    WGL_NUMBER_OVERLAYS_ARB = 0x2008,
    WGL_NUMBER_UNDERLAYS_ARB = 0x2009,
    WGL_TRANSPARENT_ARB = 0x200A,
    WGL_SHARE_DEPTH_ARB = 0x200C,
    WGL_SHARE_STENCIL_ARB = 0x200D,
    WGL_SHARE_ACCUM_ARB = 0x200E,
    WGL_SUPPORT_GDI_ARB = 0x200F,
    WGL_SUPPORT_OPENGL_ARB = 0x2010,
    WGL_DOUBLE_BUFFER_ARB = 0x2011,
    WGL_STEREO_ARB = 0x2012,
    WGL_PIXEL_TYPE_ARB = 0x2013,
    WGL_COLOR_BITS_ARB = 0x2014,
    WGL_RED_BITS_ARB = 0x2015,
    WGL_RED_SHIFT_ARB = 0x2016,
    WGL_GREEN_BITS_ARB = 0x2017,
    WGL_GREEN_SHIFT_ARB = 0x2018,
    WGL_BLUE_BITS_ARB = 0x2019,
    WGL_BLUE_SHIFT_ARB = 0x201A,
    WGL_ALPHA_BITS_ARB = 0x201B,
    WGL_ALPHA_SHIFT_ARB = 0x201C,
    WGL_ACCUM_BITS_ARB = 0x201D,
    WGL_ACCUM_RED_BITS_ARB = 0x201E,
    WGL_ACCUM_GREEN_BITS_ARB = 0x201F,
    WGL_ACCUM_BLUE_BITS_ARB = 0x2020,
    WGL_ACCUM_ALPHA_BITS_ARB = 0x2021,
    WGL_DEPTH_BITS_ARB = 0x2022,
    WGL_STENCIL_BITS_ARB = 0x2023,
    WGL_AUX_BUFFERS_ARB = 0x2024,
    WGL_FULL_ACCELERATION_ARB = 0x2027,
    WGL_SWAP_EXCHANGE_ARB = 0x2028,
    WGL_SWAP_COPY_ARB = 0x2029,
    WGL_SWAP_UNDEFINED_ARB = 0x202A,
    WGL_TYPE_RGBA_ARB = 0x202B,
    WGL_TYPE_COLORINDEX_ARB = 0x202C,
    WGL_DRAW_TO_PBUFFER_ARB = 0x202D,
    WGL_MAX_PBUFFER_PIXELS_ARB = 0x202E,
    WGL_MAX_PBUFFER_WIDTH_ARB = 0x202F,
    WGL_MAX_PBUFFER_HEIGHT_ARB = 0x2030,
    WGL_PBUFFER_LARGEST_ARB = 0x2033,
    WGL_PBUFFER_WIDTH_ARB = 0x2034,
    WGL_PBUFFER_HEIGHT_ARB = 0x2035,
    WGL_PBUFFER_LOST_ARB = 0x2036,
    WGL_TRANSPARENT_RED_VALUE_ARB = 0x2037,
    WGL_TRANSPARENT_INDEX_VALUE_ARB = 0x203B,
    WGL_SAMPLE_BUFFERS_ARB = 0x2041,
    WGL_SAMPLES_ARB = 0x2042,
    WGL_BIND_TO_TEXTURE_RGB_ARB = 0x2070,
    WGL_BIND_TO_TEXTURE_RGBA_ARB = 0x2071,
    WGL_TEXTURE_FORMAT_ARB = 0x2072,
    WGL_TEXTURE_TARGET_ARB = 0x2073,
    WGL_MIPMAP_TEXTURE_ARB = 0x2074,
    WGL_TEXTURE_RGB_ARB = 0x2075,
    WGL_TEXTURE_RGBA_ARB = 0x2076,
    WGL_NO_TEXTURE_ARB = 0x2077,
    WGL_TEXTURE_CUBE_MAP_ARB = 0x2078,
    WGL_TEXTURE_1D_ARB = 0x2079,
    WGL_TEXTURE_2D_ARB = 0x207A,
    WGL_MIPMAP_LEVEL_ARB = 0x207B,
    WGL_CUBE_MAP_FACE_ARB = 0x207C,
    WGL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB = 0x207D,
    WGL_TEXTURE_CUBE_MAP_NEGATIVE_Z_ARB = 0x2082,
    WGL_FRONT_LEFT_ARB = 0x2083,
    WGL_CONTEXT_MAJOR_VERSION_ARB = 0x2091,
    WGL_CONTEXT_MINOR_VERSION_ARB = 0x2092,
    WGL_CONTEXT_LAYER_PLANE_ARB = 0x2093,
    WGL_CONTEXT_FLAGS_ARB = 0x2094,
    WGL_FRAMEBUFFER_SRGB_CAPABLE_EXT = 0x20A9,
    WGL_TYPE_RGBA_FLOAT_ARB = 0x21A0,
};
inline constexpr int32_t kWglMaxPbufferSide = 2048;

// ---- Pixel formats -------------------------------------------------------------------

// The count table: 1..A the driver's formats shown to the runtime, A+1..A+G
// GDI's own, A+G+1..T the driver's further ones.
struct __WglPixelFormatCounts {
    uint32_t desktopBits;
    uint32_t driverCount; // A
    uint32_t gdiCount;    // G
    uint32_t total;       // T
};
// The table once built (null before and after a failed build).
const __WglPixelFormatCounts *__wglPixelFormatCounts();
bool __wglInitPixelFormats();
void __wglFreePixelFormats();
void __wglRebuildPixelFormats();
bool __wglGetPixelFormat(int32_t number, __GlPixelFormat *record);
// The score of one format against one attribute list: 0 no match, else -1
// minus the surplus bits.
int32_t __wglMatchPixelFormat(const __GlPixelFormat *record, const void *list, bool floats);

extern "C" {
BOOL WINAPI wglGetPixelFormatAttribARB(int32_t number, HDC dc, int32_t layerPlane, uint32_t count,
                                       const int32_t *attributes, void *values, BOOL floats);
BOOL WINAPI wglGetPixelFormatAttribivARB(HDC dc, int32_t number, int32_t layerPlane, uint32_t count,
                                         const int32_t *attributes, int32_t *values);
BOOL WINAPI wglGetPixelFormatAttribfvARB(HDC dc, int32_t number, int32_t layerPlane, uint32_t count,
                                         const int32_t *attributes, float *values);
BOOL WINAPI wglChoosePixelFormatARB(HDC dc, const int32_t *intList, const float *floatList, uint32_t maximum,
                                    int32_t *formats, uint32_t *count);
}

// ---- Swap, present and layer palettes ---------------------------------------------

BOOL __wglSwapDrawable(__WglDrawable *layer0, __WglDrawable *layer1, HDC dc, uint8_t present0, uint8_t present1,
                       uint8_t fromGl);
void __wglSwapRequest(__GlContext *gc, uint32_t value);
// One palette of a (window, layer plane): 2^bits entries.
struct __WglLayerPalette {
    __WglLayerPalette *prev, *next;
    int32_t layerPlane;
    HWND window;
    COLORREF *entries;
    uint32_t size;
};
__WglLayerPalette *__wglFindLayerPalette(HWND window, int32_t layerPlane);
void __wglLinkLayerPalette(__WglLayerPalette *record);
void __wglFreeLayerPalettes();
uint32_t __wglLayerPaletteEntry(int32_t layerPlane, void *wglContext, uint32_t index);

// ---- The WGL extension and function tables -----------------------------------------

inline constexpr uint32_t kWglExtensionCount = 27;
inline constexpr uint32_t kWglExtPbuffer = 6;
inline constexpr uint32_t kWglExtRenderTexture = 7;
// The built-in defaults again, as a freshly loaded image holds them.
void __wglResetWglExtensions();
bool __wglWglExtensionEnabled(uint32_t id);
// Built once, at the end of the first gc's creation: bits 0x100 and 0x200
// of the hardware capabilities switch the pbuffer and render-texture rows
// off, and the rows of switched-off extensions lose their functions.
void __wglBuildExtensionString(__GlContext *gc);
void __wglFreeExtensionString();
const char *__wglExtensionString();
// A WGL function by its exact name: 'known' when the table has the row (its
// function null when its extension is off).
FARPROC __wglFindWglFunction(const char *name, bool *known);
FARPROC __wglGetProcAddress(LPCSTR name);
// The forwarder proc table: count 336, then the 801 forwarders.
extern const __GlDispatchTable __wglForwarderTable;

// ---- Pbuffers ------------------------------------------------------------------------

struct __WglPbufferDc {
    __WglPbufferDc *next;
    HDC dc;
};
struct __WglPbuffer {
    __WglPbuffer *next;
    void *handle; // the record itself: the HPBUFFERARB given out
    int32_t format;
    HWND window;
    __WglPbufferDc *dcs;
    int32_t width, height;
    int32_t largest;
    int32_t lost;
    int32_t textureFormat, textureTarget;
    int32_t mipmapLevel;
    int32_t cubeMapFace;
    int32_t mipmapTexture;
    __WglDrawable *drawable;
};
// The render-texture record of a pbuffer drawable, with the gc that bound
// each of the nine buffers.
struct __WglRenderTexture {
    uint8_t texturePbuffer;
    uint8_t bound;
    uint32_t target;
    uint32_t mipmapTexture;
    uint32_t format;
    uint32_t face;
    uint32_t level;
    __WglPbuffer *pbuffer;
    __GlContext *boundBy[9];
};
__WglPbuffer *__wglFindPbuffer(const void *handle);
__WglPbuffer *__wglPbufferOfDc(HDC dc);
bool __wglInitPbufferDrawable(__WglDrawable *drawable);
void __wglMarkPbufferLost(__WglDrawable *drawable);
void *__wglPbufferBuffer(void *handle, uint32_t index);
BOOL __wglReleaseTexImage(__WglDrawable *drawable, uint32_t index);
void __wglDestroyAllPbuffers();

struct HGLRC__;
extern "C" {
const char *WINAPI wglGetExtensionsStringARB(HDC dc);
const char *WINAPI wglGetExtensionsStringEXT();
BOOL WINAPI wglSwapIntervalEXT(int32_t interval);
int32_t WINAPI wglGetSwapIntervalEXT();
HANDLE WINAPI wglCreateBufferRegionARB(HDC dc, int32_t layerPlane, uint32_t type);
void WINAPI wglDeleteBufferRegionARB(HANDLE region);
BOOL WINAPI wglSaveBufferRegionARB(HANDLE region, int32_t x, int32_t y, int32_t width, int32_t height);
BOOL WINAPI wglRestoreBufferRegionARB(HANDLE region, int32_t x, int32_t y, int32_t width, int32_t height,
                                      int32_t sourceX, int32_t sourceY);
void *WINAPI wglCreatePbufferARB(HDC dc, int32_t format, int32_t width, int32_t height, const int32_t *attributes);
HDC WINAPI wglGetPbufferDCARB(void *pbuffer);
BOOL WINAPI wglReleasePbufferDCARB(void *pbuffer, HDC dc);
BOOL WINAPI wglDestroyPbufferARB(void *pbuffer);
BOOL WINAPI wglQueryPbufferARB(void *pbuffer, int32_t attribute, int32_t *value);
BOOL WINAPI wglBindTexImageARB(void *pbuffer, int32_t buffer);
BOOL WINAPI wglReleaseTexImageARB(void *pbuffer, int32_t buffer);
BOOL WINAPI wglSetPbufferAttribARB(void *pbuffer, const int32_t *attributes);
BOOL WINAPI wglMakeContextCurrentARB(HDC drawDc, HDC readDc, HGLRC__ *context);
HDC WINAPI wglGetCurrentReadDCARB();
HGLRC__ *WINAPI wglCreateContextAttribsARB(HDC dc, HGLRC__ *share, const int32_t *attributes);
}

// ---- Display changes ----------------------------------------------------------------

// The current mode against the stored one (stored anew when it differs).
bool __wglDisplayModeChanged();
void __wglGetDisplayMode(uint32_t *width, uint32_t *height, uint32_t *bits);
void __wglOnDisplayChange(__GlContext *gc);

// ---- Message hooks -------------------------------------------------------------------

LRESULT CALLBACK __wglCallWndProcHook(int code, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK __wglGetMessageHook(int code, WPARAM wParam, LPARAM lParam);
// Under the drawable lock, every drawable whose window has this one among
// its parents.
void __wglForEachChildDrawable(HWND window, const std::function<void(__WglDrawable *)> &procedure);
// The two hooks of a drawable for the window's thread (none for the calling
// thread or a pbuffer), and their removal.
void __wglHookDrawableThread(__WglDrawable *drawable, DWORD thread);
void __wglUnhookDrawable(__WglDrawable *drawable);
void __wglCaptureScreen(__WglDrawable *drawable);
