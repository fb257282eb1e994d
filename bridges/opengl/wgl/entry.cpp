// The driver's module entry and its Drv* exports. The entry hands process
// and thread attach and detach to the WGL layer. DrvValidateVersion and
// DrvSetCallbackProcs are built here, the others beside what they serve
// (contexts, pixel formats, swap and present, layer planes).
#include "gl_icd.h"
#include "context/context.h"
#include "context/extensions.h"
#include "hw/driver.h"
#include "wgl/wgl_layer.h"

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
        return __wglProcessAttach(module);
    case DLL_PROCESS_DETACH: {
        const BOOL detached = __wglProcessDetach();
        __wglCloseErrorLog();
        for (FARPROC &proc : g_callbackProcs)
            proc = nullptr;
        return detached;
    }
    case DLL_THREAD_ATTACH:
        return attachThread();
    case DLL_THREAD_DETACH:
        return __wglDetachThread();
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

} // extern "C"
