// Display-side routines the private control channel calls, until the
// display side builds them: they answer as an adapter without displays,
// modes, gamma hardware or TV encoder would.
#include "display/display.h"
#include "services/services.h"

ULONG QxgmDisplayCaps(QxgmAdapter *)
{
    return 0;
}
VOID QxgmDisableGamma(QxgmAdapter *, ULONG) {}
VOID QxgmProgramGamma(QxgmAdapter *, ULONG) {}
ULONG QxgmHandleGammaRequest(QxgmAdapter *, ULONG, PVOID, ULONG, PVOID, ULONG)
{
    return QXGM_ERROR_INVALID_FUNCTION;
}
BOOLEAN QxgmTvEncoderWrite(QxgmAdapter *, ULONG, ULONG)
{
    return FALSE;
}
BOOLEAN QxgmGetTypedSetting(QxgmAdapter *, ULONG, PULONG)
{
    return FALSE;
}
BOOLEAN QxgmSetTypedSetting(QxgmAdapter *, ULONG, ULONG)
{
    return FALSE;
}
