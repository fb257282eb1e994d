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

HRESULT cilEmit3DBlt(__CilDevice *, const CilResolveBlt *, uint32_t **)
{
    static bool logged;
    NotBuilt("cilEmit3DBlt", &logged);
    return S_OK;
}
