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
