// Handlers of the control channel that are built later. Until then each
// answers as a device without the feature: utility functions report not
// implemented (or unsupported where the function is a query), video
// commands are not handled, the I/O control families answer "not
// supported", and the per-device records wait for a device record.
#include "control/control_core.h"
#include "control/escape_handlers.h"

NTSTATUS QxgmQueryUtilityFunction(QxgmAdapter *, ULONG, ULONG) { return STATUS_UNSUCCESSFUL; }
NTSTATUS QxgmOverlayColourEscape(QxgmAdapter *, QxgmUtilPacket *) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS QxgmUtilityTvEncoder(QxgmAdapter *, QxgmUtilPacket *) { return STATUS_UNSUCCESSFUL; }
NTSTATUS QxgmUtilityGamma(QxgmAdapter *, QxgmUtilPacket *, BOOLEAN) { return STATUS_UNSUCCESSFUL; }
NTSTATUS QxgmUtilityCalibration(QxgmAdapter *, QxgmUtilPacket *) { return static_cast<NTSTATUS>(-1); }
NTSTATUS Qxgm3DSettingsEscape(QxgmAdapter *, QxgmUtilPacket *) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS QxgmStereoEscape(QxgmAdapter *, QxgmUtilPacket *) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS QxgmTintoraEscape(QxgmAdapter *, QxgmUtilPacket *) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS QxgmVideoEscapeCommand(QxgmAdapter *, const DXGKARG_ESCAPE *, QxgmVideoEscape *)
{
    return STATUS_INVALID_PARAMETER;
}
VOID QxgmRegisterDumpEscape(QxgmAdapter *, QxgmRegisterDump *) {}
NTSTATUS QxgmDirectUtilityCommand(QxgmAdapter *, QxgmUtilPacket *, ULONG) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS QxgmRegisterCurrentProcess(QxgmAdapter *) { return STATUS_SUCCESS; }

VOID QxgmDisplayOptionIoctl(QxgmAdapter *, QxgmPrivateRequest *request, ULONG, ULONG *status)
{
    request->StatusBlock->Information = 0;
    *status = QXGM_ERROR_INVALID_FUNCTION;
}
VOID QxgmDeviceAttributeIoctl(QxgmAdapter *, QxgmPrivateRequest *request, ULONG, ULONG *status)
{
    request->StatusBlock->Information = 0;
    *status = QXGM_ERROR_INVALID_FUNCTION;
}
VOID QxgmTvIoctl(QxgmAdapter *, QxgmPrivateRequest *request, ULONG, ULONG *status)
{
    request->StatusBlock->Information = 0;
    *status = QXGM_ERROR_INVALID_FUNCTION;
}

// Codes 6 to 9 of a device without records have no effect; the others have
// nothing of the device to answer with.
NTSTATUS QxgmDeviceContextRecord(QxgmAdapter *, QxgmDevice *, HANDLE, QxgmEscapeRecord *) { return STATUS_SUCCESS; }
NTSTATUS QxgmDeviceSharedRecord(QxgmAdapter *, QxgmDevice *, QxgmEscapeRecord *) { return STATUS_INVALID_PARAMETER; }
