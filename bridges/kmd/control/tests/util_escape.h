#pragma once
// The escape as user mode sends it: private data through the D3DKMT escape
// thunk to the driver, and the utility packet that the utilities and the
// clock agent build around their buffers.
#include <cstdint>

#include "d3dkmthk.h"
#include "wire/control_records.h"

// Private driver data through D3DKMTEscape; the thunk's status.
inline NTSTATUS EscapePrivateData(D3DKMT_HANDLE adapter, void *data, UINT size, UINT flags = 0,
                                  D3DKMT_HANDLE device = 0, D3DKMT_HANDLE context = 0)
{
    D3DKMT_ESCAPE escape = {};
    escape.hAdapter = adapter;
    escape.hDevice = device;
    escape.Type = D3DKMT_ESCAPE_DRIVERPRIVATE;
    escape.Flags.Value = flags;
    escape.pPrivateDriverData = data;
    escape.PrivateDriverDataSize = size;
    escape.hContext = context;
    return D3DKMTEscape(&escape);
}

// What a utility packet carries besides its buffers.
struct UtilityPacketOptions {
    ULONG flag = 0;        // the view index
    UINT escapeFlags = 0;  // bit 0: hardware access (the clock agent's commands)
    ULONG tag = QXGM_UTIL_TAG;
};

// A utility packet of the function around the caller's buffers (no output
// pointer when the output is empty), sent; the packet comes back with the
// result word and any size the handler set.
inline NTSTATUS SendUtilityPacket(D3DKMT_HANDLE adapter, QxgmUtilPacket *packet, ULONG function, const void *input,
                                  ULONG inputSize, void *output, ULONG outputSize,
                                  const UtilityPacketOptions &options = {})
{
    *packet = {};
    packet->FunctionCode = function;
    packet->InputBuffer = static_cast<ULONG>(reinterpret_cast<uintptr_t>(input));
    packet->InputSize = inputSize;
    packet->OutputBuffer = outputSize ? static_cast<ULONG>(reinterpret_cast<uintptr_t>(output)) : 0;
    packet->OutputSize = outputSize;
    packet->Tag = options.tag;
    packet->Flag = options.flag;
    return EscapePrivateData(adapter, packet, sizeof *packet, options.escapeFlags);
}

// The clock agent's utility command 207, with hardware access: the escape's
// status; the packet's result word and the command's answer dword in the
// out-parameters.
inline NTSTATUS SendClockAgentCommand(D3DKMT_HANDLE adapter, ULONG *result, ULONG *answer)
{
    ULONG input[1] = {207};
    ULONG output[1] = {0};
    QxgmUtilPacket packet;
    UtilityPacketOptions hardwareAccess;
    hardwareAccess.escapeFlags = 1;
    const NTSTATUS status = SendUtilityPacket(adapter, &packet, QXGM_UTIL_COMMAND, input, sizeof input, output,
                                              sizeof output, hardwareAccess);
    *result = packet.FunctionCode;
    *answer = output[0];
    return status;
}
