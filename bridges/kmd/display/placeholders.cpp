// Stand-in bodies of the display-side routines until they are built.
#include "core/adapter.h"
#include "display/display.h"
#include "display/display_pending.h"
#include "display/mode_set.h"
#include "display/vidpn.h"
#include "services/services.h"

ULONG QxgmSaveSimultaneousTable(QxgmAdapter *, ULONG)
{
    return 1;
}

// Mode lists.
VOID QxgmLoadDeviceGamma(QxgmAdapter *, QxgmDeviceRecord *) {}
VOID QxgmSyncCenterExpandMode(QxgmAdapter *, QxgmDeviceRecord *) {}

// Parts the per-device mode-set steps call.
VOID QxgmClearCrtAdjustments(QxgmAdapter *, QxgmDeviceRecord *) {}
VOID QxgmSaveCrtTiming(QxgmAdapter *, ULONG) {}
VOID QxgmLoadCrtAdjustments(QxgmAdapter *, ULONG, const ULONG *) {}
