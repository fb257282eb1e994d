// The adapter operation that applies a source's surface and mode for the
// VidPN commit: the mode record goes to the private I/O control that sets
// a source's mode, through the dispatcher (which takes the mode mutex again
// on the commit's thread).
#include <cstring>

#include "control/control.h"
#include "core/adapter.h"

namespace
{
constexpr ULONG kSetSourceMode = 0x23040C;
constexpr ULONG kSourceModeBytes = 88;
} // namespace

NTSTATUS QxgmSetSourceSurface(QxgmAdapter *adapter, ULONG source, PVOID surface)
{
    if (!adapter || !surface)
        return static_cast<NTSTATUS>(-1);
    // A hybrid manager that has taken the adapter over shows the sources
    // itself; its mode routine is not reached from here.
    if (adapter->Hw.HybridPeer)
        return static_cast<NTSTATUS>(-1);
    ULONG record[kSourceModeBytes / 4];
    std::memcpy(record, surface, sizeof record);
    QxgmStatusBlock status = {};
    QxgmPrivateRequest request = {};
    request.IoControlCode = kSetSourceMode;
    request.StatusBlock = &status;
    request.InputBuffer = record;
    request.InputBufferLength = sizeof record;
    QxgmDispatchPrivateIoctl(adapter, &request, source);
    return status.Status == 0 ? STATUS_SUCCESS : static_cast<NTSTATUS>(-1);
}
