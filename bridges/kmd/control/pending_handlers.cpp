// Handlers of the control channel that are built later. Until then each
// logs its name and answers as a device without the feature: utility
// functions report not implemented (or unsupported where the function is a
// query), video commands are not handled, and the I/O control families
// answer "not supported".
#include "control/control_core.h"
#include "control/escape_handlers.h"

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

NTSTATUS QxgmQueryUtilityFunction(QxgmAdapter *, ULONG, ULONG)
{
    NotBuilt("QxgmQueryUtilityFunction");
    return STATUS_UNSUCCESSFUL;
}
NTSTATUS QxgmOverlayColourEscape(QxgmAdapter *, QxgmUtilPacket *)
{
    NotBuilt("QxgmOverlayColourEscape");
    return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS QxgmUtilityTvEncoder(QxgmAdapter *, QxgmUtilPacket *)
{
    NotBuilt("QxgmUtilityTvEncoder");
    return STATUS_UNSUCCESSFUL;
}
NTSTATUS QxgmUtilityGamma(QxgmAdapter *, QxgmUtilPacket *, BOOLEAN)
{
    NotBuilt("QxgmUtilityGamma");
    return STATUS_UNSUCCESSFUL;
}
NTSTATUS QxgmUtilityCalibration(QxgmAdapter *, QxgmUtilPacket *)
{
    NotBuilt("QxgmUtilityCalibration");
    return static_cast<NTSTATUS>(-1);
}
NTSTATUS Qxgm3DSettingsEscape(QxgmAdapter *, QxgmUtilPacket *)
{
    NotBuilt("Qxgm3DSettingsEscape");
    return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS QxgmTintoraEscape(QxgmAdapter *, QxgmUtilPacket *)
{
    NotBuilt("QxgmTintoraEscape");
    return STATUS_NOT_IMPLEMENTED;
}
VOID QxgmRegisterDumpEscape(QxgmAdapter *, QxgmRegisterDump *)
{
    NotBuilt("QxgmRegisterDumpEscape");
}
NTSTATUS QxgmDirectUtilityCommand(QxgmAdapter *, QxgmUtilPacket *, ULONG)
{
    NotBuilt("QxgmDirectUtilityCommand");
    return STATUS_NOT_IMPLEMENTED;
}

VOID QxgmDisplayOptionIoctl(QxgmAdapter *, QxgmPrivateRequest *request, ULONG, ULONG *status)
{
    FamilyNotBuilt("QxgmDisplayOptionIoctl", request, status);
}
VOID QxgmDeviceAttributeIoctl(QxgmAdapter *, QxgmPrivateRequest *request, ULONG, ULONG *status)
{
    FamilyNotBuilt("QxgmDeviceAttributeIoctl", request, status);
}
VOID QxgmTvIoctl(QxgmAdapter *, QxgmPrivateRequest *request, ULONG, ULONG *status)
{
    FamilyNotBuilt("QxgmTvIoctl", request, status);
}
