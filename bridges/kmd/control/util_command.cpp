// Utility commands (function 0x3000): routing by command number, and the
// generic forward that turns a command into a private I/O control with the
// size checks of its table entry.
#include "control/control.h"
#include "control/control_core.h"
#include "control/escape_handlers.h"
#include "control/user_buffers.h"
#include "power/power.h"

namespace {

// Numbers forwarded through the table as they are.
const USHORT kGenericCommands[] = {
    0,   1,   3,   4,   5,   6,   15,  16,  17,  18,  21,  22,  24,  29,  34,  38,  44,  45,  60,  65,  67,
    69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  81,  82,  83,  84,  91,  92,  93,  95,  98,
    99,  100, 106, 108, 117, 130, 134, 135, 137, 138, 142, 159, 163, 164, 165, 167, 168, 169, 170, 171, 175,
    176, 178, 179, 180, 181, 183, 184, 190, 192, 193, 195, 196, 198, 201, 216, 220, 221, 224, 225, 226, 320,
    499,
};

// Numbers with their own handler, which checks and adjusts the request.
const USHORT kDirectCommands[] = {
    7,   8,   23,  35,  36,  61,  66,  94,  96,  102, 103, 105, 107, 110, 111, 122, 123, 124, 125,
    127, 128, 129, 136, 139, 140, 141, 150, 151, 152, 153, 154, 156, 157, 158, 166, 172, 173, 182,
};

constexpr ULONG COMMAND_VIEW_INDEX = 191;
constexpr ULONG COMMAND_NO_EFFECT = 37;
constexpr ULONG COMMAND_REFUSED = 126;

bool IsListed(const USHORT *list, ULONG count, ULONG number)
{
    for (ULONG i = 0; i < count; i++)
        if (list[i] == number)
            return true;
    return false;
}

// The forward proper. *sizesOk tells a refused size check from a forwarded
// request (the multi-view commands answer differently for the two).
NTSTATUS Forward(QxgmAdapter *adapter, QxgmUtilPacket *packet, bool *sizesOk)
{
    *sizesOk = false;
    const QxgmUtilityCommandEntry *table = QxgmUtilityTable(adapter);
    if (!table || packet->InputSize < 4)
        return STATUS_INVALID_PARAMETER;
    ULONG number = *static_cast<const ULONG *>(QxgmWordAddress(packet->InputBuffer));
    if (number >= QXGM_UTILITY_COMMAND_COUNT)
        return STATUS_INVALID_PARAMETER;
    const QxgmUtilityCommandEntry &entry = table[number];

    QxgmStatusBlock statusBlock = {};
    QxgmPrivateRequest request = {};
    request.IoControlCode = entry.ioctlCode;
    request.StatusBlock = &statusBlock;
    request.InputBuffer = QxgmWordAddress(packet->InputBuffer);
    request.InputBufferLength = packet->InputSize;
    request.OutputBuffer = QxgmWordAddress(packet->OutputBuffer);
    request.OutputBufferLength = packet->OutputSize;
    request.Tag = packet->Tag;
    request.ViewIndex = packet->Flag;
    request.EscapeFlags = packet->EscapeFlags;
    if (!entry.keepsNumber) {
        request.InputBuffer = static_cast<PUCHAR>(request.InputBuffer) + 4;
        request.InputBufferLength -= 4;
    }
    if (packet->InputSize < entry.minInputSize || packet->OutputSize < entry.minOutputSize)
        return STATUS_INVALID_PARAMETER;
    // Handlers may always write one dword; without an output it goes here.
    ULONG scratch = 0;
    if (packet->OutputSize == 0) {
        request.OutputBuffer = &scratch;
        request.OutputBufferLength = sizeof(scratch);
    }
    *sizesOk = true;
    QxgmCallPrivateIoctl(adapter, &request);
    return static_cast<NTSTATUS>(statusBlock.Status);
}

} // namespace

NTSTATUS QxgmForwardUtilityCommand(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    bool sizesOk;
    return Forward(adapter, packet, &sizesOk);
}

BOOLEAN QxgmCallPrivateIoctl(QxgmAdapter *adapter, QxgmPrivateRequest *request)
{
    return QxgmDispatchPrivateIoctl(adapter, request, request->ViewIndex);
}

NTSTATUS QxgmDispatchUtilityCommand(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    if (packet->InputSize < 4)
        return STATUS_INVALID_PARAMETER;
    const ULONG number = *static_cast<const ULONG *>(QxgmWordAddress(packet->InputBuffer));
    QxgmControl(adapter)->CurrentUtilityCommand = number;

    if (IsListed(kGenericCommands, sizeof(kGenericCommands) / sizeof(kGenericCommands[0]), number))
        return QxgmForwardUtilityCommand(adapter, packet);
    if (number >= 186 && number <= 189) {
        bool sizesOk;
        NTSTATUS status = Forward(adapter, packet, &sizesOk);
        if (!sizesOk)
            return status;
        // The forwarded status is not looked at: the handler's first output
        // dword says whether the operation took.
        return *static_cast<const ULONG *>(QxgmWordAddress(packet->OutputBuffer)) != 0
                   ? static_cast<NTSTATUS>(QXGM_ERROR_INVALID_PARAMETER)
                   : STATUS_SUCCESS;
    }
    if (number == COMMAND_VIEW_INDEX) {
        if (packet->OutputSize < 4)
            return static_cast<NTSTATUS>(QXGM_ERROR_INSUFFICIENT_BUFFER);
        *static_cast<ULONG *>(QxgmWordAddress(packet->OutputBuffer)) = packet->Flag;
        return STATUS_SUCCESS;
    }
    if (number == QXGM_UTIL_COMMAND_CLOCK_CHANGE) {
        if (QxgmPowerChangePlan(adapter) != 2)
            return STATUS_INVALID_PARAMETER;
        if (!(packet->EscapeFlags & 1)) // the clock agent must ask for hardware access
            return STATUS_NOT_COMMITTED;
        return QxgmApplyPendingClockChange(adapter, QxgmWordAddress(packet->OutputBuffer), packet->OutputSize);
    }
    if (number == COMMAND_NO_EFFECT)
        return STATUS_SUCCESS;
    if (number == COMMAND_REFUSED)
        return static_cast<NTSTATUS>(-1);
    if (IsListed(kDirectCommands, sizeof(kDirectCommands) / sizeof(kDirectCommands[0]), number))
        return QxgmDirectUtilityCommand(adapter, packet, number);
    return STATUS_INVALID_PARAMETER;
}
