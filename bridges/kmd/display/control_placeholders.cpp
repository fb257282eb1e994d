// Display-side routines the private control channel calls, until the
// display side builds them: they answer as an adapter without displays,
// modes or TV encoder would.
#include "display/display.h"
#include "services/services.h"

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
