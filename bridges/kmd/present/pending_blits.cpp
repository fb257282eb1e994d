// The blit-emulated overlays after a present to the shared primary are not
// built yet: the call answers STATUS_NOT_SUPPORTED and writes nothing.
#include "present/present.h"
#include "services/services.h"

namespace
{

NTSTATUS NotBuilt(PCSTR name)
{
    QxgmDebugPrint(DPFLTR_WARNING_LEVEL, "%s (not built yet)\n", name);
    return STATUS_NOT_SUPPORTED;
}

} // namespace

NTSTATUS QxgmComposeBlitOverlays(DXGKARG_PRESENT *, QxgmContext *)
{
    return NotBuilt("QxgmComposeBlitOverlays");
}
