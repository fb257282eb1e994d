// The driver's module entry and its Drv* exports. At process attach the
// entry reads the error-log switch and starts the driver; at detach it
// tears the driver down. DrvValidateVersion and DrvSetCallbackProcs are
// built; the other exports are named placeholders until contexts, drawables
// and pixel formats exist: each logs its name once and answers 0.
#include "gl_icd.h"
#include "hw/driver.h"
#include "wgl/wgl.h"

namespace
{

// The runtime's callback procedures: 2 maps a runtime context handle to the
// driver's, 4 presents buffers.
constexpr INT kCallbackProcCount = 5;
FARPROC g_callbackProcs[kCallbackProcCount];

} // namespace

// The callback procedures the runtime handed over (null before).
FARPROC __wglCallbackProc(uint32_t index)
{
    return index < uint32_t(kCallbackProcCount) ? g_callbackProcs[index] : nullptr;
}

extern "C" __attribute__((visibility("default"))) BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        __wglErrorLogSwitch = __wglErrorLogFromEnvironment();
        return __glDriverInit(module) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
        __glDriverTerm(0);
        __wglCloseErrorLog();
        for (FARPROC &proc : g_callbackProcs)
            proc = nullptr;
        return TRUE;
    default:
        return TRUE;
    }
}

extern "C" {

BOOL APIENTRY DrvValidateVersion(ULONG version)
{
    return version == 2 ? TRUE : FALSE;
}

void APIENTRY DrvSetCallbackProcs(INT count, FARPROC *procs)
{
    for (INT i = 0; i < kCallbackProcCount; i++)
        g_callbackProcs[i] = procs && i < count ? procs[i] : nullptr;
}

#define WGL_PLACEHOLDER(result, name, ...)                                                                   \
    result APIENTRY name(__VA_ARGS__)                                                                        \
    {                                                                                                        \
        WGL_NOT_BUILT(#name);                                                                                \
        return {};                                                                                           \
    }
WGL_PLACEHOLDER(BOOL, DrvCopyContext, DHGLRC, DHGLRC, UINT)
WGL_PLACEHOLDER(DHGLRC, DrvCreateContext, HDC)
WGL_PLACEHOLDER(DHGLRC, DrvCreateLayerContext, HDC, INT)
WGL_PLACEHOLDER(BOOL, DrvDeleteContext, DHGLRC)
WGL_PLACEHOLDER(BOOL, DrvDescribeLayerPlane, HDC, INT, INT, UINT, LAYERPLANEDESCRIPTOR *)
WGL_PLACEHOLDER(LONG, DrvDescribePixelFormat, HDC, INT, ULONG, PIXELFORMATDESCRIPTOR *)
WGL_PLACEHOLDER(INT, DrvGetLayerPaletteEntries, HDC, INT, INT, INT, COLORREF *)
WGL_PLACEHOLDER(FARPROC, DrvGetProcAddress, LPCSTR)
WGL_PLACEHOLDER(BOOL, DrvPresentBuffers, HDC, PRESENTBUFFERS *)
WGL_PLACEHOLDER(BOOL, DrvRealizeLayerPalette, HDC, INT, BOOL)
WGL_PLACEHOLDER(BOOL, DrvReleaseContext, DHGLRC)
WGL_PLACEHOLDER(const GLCLTPROCTABLE *, DrvSetContext, HDC, DHGLRC, PFN_SETPROCTABLE)
WGL_PLACEHOLDER(INT, DrvSetLayerPaletteEntries, HDC, INT, INT, INT, const COLORREF *)
WGL_PLACEHOLDER(BOOL, DrvSetPixelFormat, HDC, LONG)
WGL_PLACEHOLDER(BOOL, DrvShareLists, DHGLRC, DHGLRC)
WGL_PLACEHOLDER(BOOL, DrvSwapBuffers, HDC)
WGL_PLACEHOLDER(BOOL, DrvSwapLayerBuffers, HDC, UINT)
#undef WGL_PLACEHOLDER

} // extern "C"
