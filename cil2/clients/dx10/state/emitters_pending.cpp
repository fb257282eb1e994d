// Named placeholders of the draw's hooks that later work builds: the
// vertex-fetch bounds emulation; the wide-texel syncs;
// the frame statistics and the one-dimensional texture substitution. Each logs its name once and does nothing.
#include "ddi/draw_entries.h"
#include "device/bindings.h"
#include "state/emit_front_end.h"
#include "state/validate.h"

bool EmulateVertexFetchBounds(HardwareDevice10 *, uint32_t *, uint32_t *, uint32_t *, int32_t *, uint32_t *)
{
    QX_D3D10_NOT_BUILT("EmulateVertexFetchBounds");
    return false;
}

void RestoreVertexFetchBounds(HardwareDevice10 *)
{
    QX_D3D10_NOT_BUILT("RestoreVertexFetchBounds");
}

void SyncWideTexelTargets(HardwareDevice10 *)
{
    QX_D3D10_NOT_BUILT("SyncWideTexelTargets");
}

void ApplyTex1DSubstitution(Device10 *)
{
    QX_D3D10_NOT_BUILT("ApplyTex1DSubstitution");
}

void RestoreTex1DSubstitution(Device10 *)
{
    QX_D3D10_NOT_BUILT("RestoreTex1DSubstitution");
}

