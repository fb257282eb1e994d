// Named placeholders of the services the surface code calls before their
// own areas build them (see surface_private.h for what each answers). Each
// logs its name with "(not built yet)" once.
#include <cstdio>
#include <windows.h>

#include "surface/surface_private.h"

namespace
{

void NotBuilt(const char *name, bool *logged)
{
    if (*logged)
        return;
    *logged = true;
    char line[96];
    std::snprintf(line, sizeof line, "QxCil: %s (not built yet)\n", name);
    OutputDebugStringA(line);
}

} // namespace

// Programs that link the clear area get its definitions of these two; the
// others keep the placeholders (weak, so the real ones take their place).
__attribute__((weak)) void resResetAuxMemory(__CilDevice *, CilResource *)
{
    static bool logged;
    NotBuilt("resResetAuxMemory", &logged);
}

__attribute__((weak)) void resInitialDepthClear(__CilDevice *, CilResource *resource)
{
    static bool logged;
    if (resource->usage & kResUsageDepth)
        NotBuilt("resInitialDepthClear", &logged);
}

HRESULT cilEmit3DBlt(__CilDevice *, const CilResolveBlt *, uint32_t **)
{
    static bool logged;
    NotBuilt("cilEmit3DBlt", &logged);
    return S_OK;
}
