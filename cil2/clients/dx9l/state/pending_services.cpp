// Named placeholders of the services the setters and the draw-time
// validation call before their own code exists (see pending_services.h for
// what each answers). Each logs its name with "(not built yet)" once; the
// code that builds a service takes its definition out of this file.
#include "state/pending_services.h"

#include <cstring>

#include "hw/hw_device.h"
#include "resource/record.h"

// ---- Common layer ---------------------------------------------------------------------

void cilEmitTargetBlendState(uint32_t, uint32_t **, __CilDevice *, CilView *const *)
{
    QX_NOT_BUILT("cilEmitTargetBlendState");
}

void RefreshMultiGpuResources(__CilDevice *, uint32_t, uint32_t **)
{
    QX_NOT_BUILT("RefreshMultiGpuResources");
}

// ---- Front end ------------------------------------------------------------------------
