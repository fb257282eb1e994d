// The small utility functions the escape dispatcher hands over directly:
// the function-support query (8), gamma transport (0x3002), the display
// calibration transport (0x300C) and the TV-encoder register transport
// (0x2886). The transports become private I/O controls; each answers 0 once
// its request is dispatched, whatever the control's own status.
#include "control/control.h"
#include "control/control_core.h"
#include "control/escape_handlers.h"
#include "control/user_buffers.h"

#include <cstring>

namespace
{

constexpr ULONG OS_WINDOWS_7 = 0x601;
// The TV encoder's registers are byte-indexed: a write names one of them.
constexpr ULONG TV_ENCODER_REGISTERS = 0x100;

ULONG InputWord(const QxgmUtilPacket *packet, ULONG i)
{
    if (i >= packet->InputSize / 4)
        return 0;
    ULONG value;
    memcpy(&value, static_cast<const UCHAR *>(QxgmWordAddress(packet->InputBuffer)) + 4 * i, 4);
    return value;
}

bool RegistryDwordIs(QxgmAdapter *adapter, PCWSTR name, ULONG expected)
{
    ULONG value = 0;
    return QxgmGetRegistryDword(adapter, name, &value) == 0 && value == expected;
}

bool GammaSupported(QxgmAdapter *adapter)
{
    QxgmControlState *control = QxgmControl(adapter);
    if (!control->GammaInitialised) {
        // The first query loads source 0's gamma.
        QxgmUtilPacket packet = {};
        QxgmSendPrivateIoctl(adapter, &packet, 0x232024, nullptr, 0, nullptr, 0);
        control->GammaInitialised = 1;
    }
    return true;
}

bool StereoSupported(QxgmAdapter *adapter)
{
    if (QxgmOsVersion(adapter) >= OS_WINDOWS_7)
        return false;
    ULONG value = 0;
    return QxgmGetRegistryDword(adapter, u"QxGDW_StereoSupport", &value) != 0 || value == 1;
}

} // namespace

ULONG QxgmSendPrivateIoctl(QxgmAdapter *adapter, const QxgmUtilPacket *packet, ULONG code, PVOID input,
                           ULONG inputSize, PVOID output, ULONG outputSize, ULONG *information)
{
    QxgmStatusBlock statusBlock = {};
    QxgmPrivateRequest request = {};
    request.IoControlCode = code;
    request.StatusBlock = &statusBlock;
    request.InputBuffer = input;
    request.InputBufferLength = inputSize;
    request.OutputBuffer = output;
    request.OutputBufferLength = outputSize;
    request.Tag = packet->Tag;
    request.ViewIndex = packet->Flag;
    request.EscapeFlags = packet->EscapeFlags;
    QxgmCallPrivateIoctl(adapter, &request);
    if (information)
        *information = statusBlock.Information;
    return statusBlock.Status;
}

NTSTATUS QxgmQueryUtilityFunction(QxgmAdapter *adapter, ULONG functionCode, ULONG)
{
    bool supported = false;
    switch (functionCode) {
    case QXGM_UTIL_COMMAND:
        // A utility that announced the Vista interface cannot drive Windows 7.
        supported = QxgmOsVersion(adapter) < OS_WINDOWS_7 ||
                    QxgmControl(adapter)->ClientInterfaceVersion >= OS_WINDOWS_7;
        break;
    case QXGM_UTIL_GAMMA:
        supported = GammaSupported(adapter);
        break;
    case QXGM_UTIL_VERSION:
    case QXGM_UTIL_3D_SETTINGS:
        supported = true;
        break;
    case QXGM_UTIL_CALIBRATION:
        supported = RegistryDwordIs(adapter, u"bSupportCRTCalibration", 1);
        break;
    case QXGM_UTIL_STEREO:
        supported = StereoSupported(adapter);
        break;
    case QXGM_UTIL_OVERLAY_COLOUR:
    case QXGM_UTIL_TINTORA:
        supported = adapter->Hw.VideoEngineBusy == 0;
        break;
    }
    return supported ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS QxgmUtilityGamma(QxgmAdapter *adapter, QxgmUtilPacket *packet, BOOLEAN variantB)
{
    const ULONG operation = InputWord(packet, 0);
    if (operation > (variantB ? 9u : 8u))
        return STATUS_UNSUCCESSFUL;
    PVOID input = QxgmWordAddress(packet->InputBuffer);
    PVOID output = QxgmWordAddress(packet->OutputBuffer);
    bool inPlace = false;
    if (operation == 1 || operation == 4) {
        if (InputWord(packet, 3) != 1)
            return STATUS_SUCCESS;
        inPlace = true;
    } else if (operation >= 5 && operation <= 7 && !variantB) {
        return STATUS_UNSUCCESSFUL;
    } else if (operation == 6) {
        inPlace = true;
    }
    if (inPlace) {
        // The input is also the answer: written back within its own size.
        QxgmSendPrivateIoctl(adapter, packet, 0x232060, input, packet->InputSize, input, packet->InputSize);
        return STATUS_SUCCESS;
    }
    if (packet->OutputSize < packet->InputSize || !output)
        return STATUS_UNSUCCESSFUL;
    memcpy(output, input, packet->InputSize);
    QxgmSendPrivateIoctl(adapter, packet, 0x232060, output, packet->InputSize, output, packet->OutputSize);
    return STATUS_SUCCESS;
}

NTSTATUS QxgmUtilityCalibration(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    const ULONG operation = InputWord(packet, 0);
    if (operation != 1 && operation != 2 && (operation < 10 || operation > 13))
        return static_cast<NTSTATUS>(-1);
    QxgmSendPrivateIoctl(adapter, packet, 0x232C08, QxgmWordAddress(packet->InputBuffer), packet->InputSize,
                         QxgmWordAddress(packet->OutputBuffer), packet->OutputSize);
    return STATUS_SUCCESS;
}

NTSTATUS QxgmUtilityTvEncoder(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    PUCHAR behind = static_cast<PUCHAR>(QxgmWordAddress(packet->InputBuffer)) + 4;
    switch (InputWord(packet, 0)) {
    case 0:
        // Only a register of the encoder itself.
        if (packet->InputSize < 12 || InputWord(packet, 1) >= TV_ENCODER_REGISTERS)
            return STATUS_UNSUCCESSFUL;
        QxgmSendPrivateIoctl(adapter, packet, 0x2320A4, behind, 8, nullptr, 0);
        return STATUS_SUCCESS;
    case 1:
        if (packet->InputSize < 8)
            return STATUS_UNSUCCESSFUL;
        QxgmSendPrivateIoctl(adapter, packet, 0x2320A8, behind, 4, QxgmWordAddress(packet->OutputBuffer),
                             packet->OutputSize);
        return STATUS_SUCCESS;
    case 2:
        if (packet->InputSize < 12)
            return STATUS_UNSUCCESSFUL;
        QxgmSendPrivateIoctl(adapter, packet, 0x2320AC, behind, 8, nullptr, 0);
        return STATUS_SUCCESS;
    }
    return STATUS_UNSUCCESSFUL;
}
