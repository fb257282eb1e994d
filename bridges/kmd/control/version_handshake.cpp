// Utility function 0x3003: a user-mode client announces the interface
// version it speaks; the answer is always success.
#include "control/control_core.h"
#include "control/escape_handlers.h"
#include "control/user_buffers.h"

#include <cstring>

NTSTATUS QxgmVersionHandshakeEscape(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    if (packet->InputSize < 12)
        return STATUS_INVALID_PARAMETER;
    ULONG words[2];
    memcpy(words, QxgmWordAddress(packet->InputBuffer), sizeof(words));
    if (words[0] == 1)
        QxgmControl(adapter)->ClientInterfaceVersion = words[1] == 0x60001 ? 0x601 : 0x600;
    return STATUS_SUCCESS;
}
