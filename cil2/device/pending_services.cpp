// Named placeholders of common-layer device services that come with later
// work and that more than one client calls: each logs its name with
// "(not built yet)" once and answers S_OK without effect.
#include "device/device.h"
#include "windows.h"

HRESULT cilCreateStateBuffer(__CilDevice *)
{
    static bool logged;
    if (!logged) {
        logged = true;
        OutputDebugStringA("CIL: cilCreateStateBuffer (not built yet)\n");
    }
    return S_OK;
}

HRESULT cilEmitStartupState(__CilDevice *, __CilStageBinding *, __CilStageBinding *, __CilStageBinding *,
                            uint32_t **)
{
    static bool logged;
    if (!logged) {
        logged = true;
        OutputDebugStringA("CIL: cilEmitStartupState (not built yet)\n");
    }
    return S_OK;
}

HRESULT cilEmitDrawState(__CilDevice *, uint32_t, uint32_t **)
{
    static bool logged;
    if (!logged) {
        logged = true;
        OutputDebugStringA("CIL: cilEmitDrawState (not built yet)\n");
    }
    return S_OK;
}
