// Handlers of the control channel that are built later. Until then each
// logs its name and answers as a device without the feature: utility
// functions report not implemented (or unsupported where the function is a
// query), video commands are not handled, and the I/O control families
// answer "not supported".
#include "control/control_core.h"
#include "control/escape_handlers.h"

#include <cstring>

namespace
{

VOID NotBuilt(PCSTR name)
{
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "%s (not built yet)\n", name);
}

VOID FamilyNotBuilt(PCSTR name, QxgmPrivateRequest *request, ULONG *status)
{
    NotBuilt(name);
    request->StatusBlock->Information = 0;
    *status = QXGM_ERROR_INVALID_FUNCTION;
}

} // namespace


VOID QxgmDisplayOptionIoctl(QxgmAdapter *, QxgmPrivateRequest *request, ULONG, ULONG *status)
{
    FamilyNotBuilt("QxgmDisplayOptionIoctl", request, status);
}
VOID QxgmDeviceAttributeIoctl(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG, ULONG *status)
{
    // The sensor read: selector 1024 is the GPU temperature; 0xFFFF is no
    // reading.
    if (request->IoControlCode == 0x232C5C) {
        request->StatusBlock->Information = 0;
        if (request->InputBufferLength < 4 || request->OutputBufferLength < 4) {
            *status = QXGM_ERROR_INSUFFICIENT_BUFFER;
            return;
        }
        ULONG selector;
        memcpy(&selector, request->InputBuffer, sizeof selector);
        const ULONG value = QxgmGetThermalParameter(adapter, selector);
        if (value != 0xFFFF) {
            memcpy(request->OutputBuffer, &value, sizeof value);
            request->StatusBlock->Information = sizeof value;
        }
        *status = QXGM_ERROR_SUCCESS;
        return;
    }
    FamilyNotBuilt("QxgmDeviceAttributeIoctl", request, status);
}
VOID QxgmTvIoctl(QxgmAdapter *, QxgmPrivateRequest *request, ULONG, ULONG *status)
{
    FamilyNotBuilt("QxgmTvIoctl", request, status);
}
