// The 36-byte utility packet: validation, capture of the caller's buffers,
// dispatch by function code and the result word the packet carries back.
#include "control/control.h"
#include "control/control_core.h"
#include "control/escape_handlers.h"
#include "control/user_buffers.h"

namespace
{

constexpr ULONG COMMAND_CLOCK_SAMPLE = 107;
constexpr ULONG COMMAND_EVENT_REGISTRATION = 201;

NTSTATUS QueryFunctionHandler(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    ULONG code = *static_cast<const ULONG *>(QxgmWordAddress(packet->InputBuffer));
    return QxgmQueryUtilityFunction(adapter, code, packet->Flag);
}

NTSTATUS GammaHandler(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    // Gamma per device picks the second gamma variant.
    return QxgmUtilityGamma(adapter, packet, (QxgmAdapterFlags(adapter) & QXGM_AF_GAMMA_PER_DEVICE) != 0);
}

// The link request reads its record up to the audio word (52 bytes) and
// writes its reply up to the second packet record (100 bytes): shorter
// buffers are refused before the handler runs.
constexpr ULONG DIGITAL_LINK_REQUEST_SIZE = 52;
constexpr ULONG DIGITAL_LINK_REPLY_SIZE = 100;

NTSTATUS DigitalLinkHandler(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    if (packet->InputSize < DIGITAL_LINK_REQUEST_SIZE || packet->OutputSize < DIGITAL_LINK_REPLY_SIZE)
        return static_cast<NTSTATUS>(QXGM_ERROR_INVALID_PARAMETER);
    return QxgmDigitalLinkControl(adapter, QxgmWordAddress(packet->InputBuffer), packet->InputSize,
                                  QxgmWordAddress(packet->OutputBuffer), packet->OutputSize)
               ? STATUS_SUCCESS
               : static_cast<NTSTATUS>(QXGM_ERROR_INVALID_PARAMETER);
}

NTSTATUS UnsupportedHandler(QxgmAdapter *, QxgmUtilPacket *)
{
    return static_cast<NTSTATUS>(QXGM_ERROR_INVALID_PARAMETER);
}

struct FunctionRow {
    ULONG Code;
    NTSTATUS (*Handler)(QxgmAdapter *, QxgmUtilPacket *);
};

const FunctionRow kFunctions[] = {
    {QXGM_UTIL_QUERY_FUNCTION, QueryFunctionHandler},
    {QXGM_UTIL_OVERLAY_COLOUR, QxgmOverlayColourEscape},
    {QXGM_UTIL_TV_ENCODER, QxgmUtilityTvEncoder},
    {QXGM_UTIL_COMMAND, QxgmDispatchUtilityCommand},
    {QXGM_UTIL_GAMMA, GammaHandler},
    {QXGM_UTIL_VERSION, QxgmVersionHandshakeEscape},
    {QXGM_UTIL_CALIBRATION, QxgmUtilityCalibration},
    {QXGM_UTIL_3D_SETTINGS, Qxgm3DSettingsEscape},
    {QXGM_UTIL_STEREO, QxgmStereoEscape},
    {QXGM_UTIL_TINTORA, QxgmTintoraEscape},
    {QXGM_UTIL_DIGITAL_LINK, DigitalLinkHandler},
    {QXGM_UTIL_UNSUPPORTED, UnsupportedHandler},
};

NTSTATUS DispatchFunction(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    for (const FunctionRow &row : kFunctions)
        if (row.Code == packet->FunctionCode)
            return row.Handler(adapter, packet);
    return STATUS_INVALID_PARAMETER;
}

} // namespace

ULONG QxgmUtilResultWord(NTSTATUS status, ULONG firstInput, ULONG osVersion)
{
    ULONG result;
    switch (static_cast<ULONG>(status)) {
    case 0x00000000: // STATUS_SUCCESS
        result = 1;
        break;
    case 0xC0000002: // STATUS_NOT_IMPLEMENTED
        result = 0xFFFFFFFF;
        break;
    case 0xC0000023: // STATUS_BUFFER_TOO_SMALL
        result = 8;
        break;
    case 0xC01E0320: // STATUS_GRAPHICS_STALE_MODESET
        result = 0x101;
        break;
    case 0xC01E0314: // STATUS_GRAPHICS_MODE_ALREADY_IN_MODESET
        result = 0x201;
        break;
    case 0x80000000: // passed through
        result = 0x80000000;
        break;
    case 0xC01E0303: // STATUS_GRAPHICS_INVALID_VIDPN
        result = 0x801;
        break;
    case 0xC00002CE: // STATUS_PNP_RESTART_ENUMERATION
        result = 0x1001;
        break;
    default:
        result = 0;
        break;
    }
    if ((firstInput == COMMAND_CLOCK_SAMPLE || firstInput == QXGM_UTIL_COMMAND_CLOCK_CHANGE) &&
        static_cast<ULONG>(status) == 0xC000002D) // STATUS_NOT_COMMITTED
        result = 0x4000001;
    if (osVersion >= 0x601 && firstInput == COMMAND_EVENT_REGISTRATION)
        result = 0;
    return result;
}

VOID QxgmDispatchUtilPacket(QxgmAdapter *adapter, const DXGKARG_ESCAPE *escape, QxgmUtilPacket *packet)
{
    QxgmControlState *control = QxgmControl(adapter);
    if (packet->Flag > 1)
        packet->Flag = 0;

    const ULONG userInput = packet->InputBuffer;
    const ULONG userOutput = packet->OutputBuffer;
    QxgmCapturedBuffer input, output;
    bool valid = userInput != 0 && packet->InputSize != 0 && (userOutput != 0 || packet->OutputSize == 0);
    // A buffer that cannot be captured is as malformed as a missing one.
    valid = valid && NT_SUCCESS(QxgmCaptureUserBuffer(&input, userInput, packet->InputSize, false));
    if (valid && !NT_SUCCESS(QxgmCaptureUserBuffer(&output, userOutput, packet->OutputSize, true))) {
        QxgmReleaseUserBuffer(&input);
        valid = false;
    }
    if (!valid) {
        packet->FunctionCode = QXGM_UTIL_RESULT_BIT;
        packet->StatusBlock = 0;
        return;
    }

    control->UtilityEscapeActive = 1;
    QxgmStatusBlock statusBlock = {};
    packet->StatusBlock = QxgmAddressWord(&statusBlock);
    packet->InputBuffer = QxgmAddressWord(input.Kernel);
    packet->OutputBuffer = QxgmAddressWord(output.Kernel);
    const ULONG firstInput = *reinterpret_cast<const ULONG *>(input.Kernel);
    if (firstInput == COMMAND_CLOCK_SAMPLE || firstInput == QXGM_UTIL_COMMAND_CLOCK_CHANGE)
        packet->EscapeFlags = escape->Flags.Value;

    NTSTATUS status = DispatchFunction(adapter, packet);

    control->UtilityEscapeActive = 0;
    // The caller gets its own addresses back, never the kernel copies.
    packet->InputBuffer = userInput;
    packet->OutputBuffer = userOutput;
    // Input first: when both name one buffer, the answer is what stays. An
    // answer that cannot reach the caller is no success.
    const bool returnedInput = NT_SUCCESS(QxgmReturnUserBuffer(&input));
    const bool returnedOutput = NT_SUCCESS(QxgmReturnUserBuffer(&output));
    QxgmReleaseUserBuffer(&output);
    QxgmReleaseUserBuffer(&input);

    packet->FunctionCode =
        returnedInput && returnedOutput ? QxgmUtilResultWord(status, firstInput, QxgmOsVersion(adapter)) : 0;
    packet->StatusBlock = 0;
    packet->FunctionCode |= QXGM_UTIL_RESULT_BIT;
}
