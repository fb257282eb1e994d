// The 3D blit of GDI's operations the 2D engine cannot do (not built yet:
// such an operation answers STATUS_NOT_SUPPORTED and nothing is submitted).
#include "present/render_km.h"

ULONG QxgmGdi3DPatches(ULONG, BOOLEAN)
{
    return 8;
}

NTSTATUS QxgmEmit3dBlit(QxgmContext *, const QxgmGdi3DJob *, QxgmGdiScratch *, PULONG *,
                        D3DDDI_PATCHLOCATIONLIST **, PULONG)
{
    return STATUS_NOT_SUPPORTED;
}

VOID QxgmFreeGdiScratch(QxgmGdiScratch *) {}
