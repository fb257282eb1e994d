// The typed device settings the private control channel reads and writes:
// no setting type is defined, so every type is refused (invalid parameter).
#include "display/display.h"
#include "services/services.h"

BOOLEAN QxgmGetTypedSetting(QxgmAdapter *, ULONG, PULONG)
{
    return FALSE;
}
BOOLEAN QxgmSetTypedSetting(QxgmAdapter *, ULONG, ULONG)
{
    return FALSE;
}
