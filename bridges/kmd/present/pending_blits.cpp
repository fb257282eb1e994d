// The presents the 2D path hands on that are not built yet: the 3D blit,
// the dual-image clone copy and the blit-emulated
// overlays. Each answers STATUS_NOT_SUPPORTED and writes nothing.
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

NTSTATUS QxgmPresent3DBlt(QxgmContext *, DXGKARG_PRESENT *)
{
    return NotBuilt("QxgmPresent3DBlt");
}

NTSTATUS QxgmPresentCloneCopy(QxgmContext *, DXGKARG_PRESENT *)
{
    return NotBuilt("QxgmPresentCloneCopy");
}

NTSTATUS QxgmComposeBlitOverlays(DXGKARG_PRESENT *, QxgmContext *)
{
    return NotBuilt("QxgmComposeBlitOverlays");
}
