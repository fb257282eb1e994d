#pragma once
// Capture of caller buffers named by address inside a packet. A buffer is
// probed and copied into pool before any handler sees it, and the copy goes
// back to the caller afterwards, so no handler ever touches a caller address
// and a caller that changes its buffer meanwhile changes nothing.
#include "ntddk.h"

#include "services/services.h"

struct QxgmCapturedBuffer {
    ULONG UserAddress;
    ULONG Size;
    PUCHAR Kernel;   // at least 4 zero-padded bytes, so a first dword is always readable
    PUCHAR Original; // what was captured, to tell whether the handler wrote
};

// STATUS_SUCCESS, or STATUS_INVALID_PARAMETER for a null, wrapping, kernel or
// oversized range or one the caller cannot read (nor write, when forWrite:
// an output is probed for write here, so that an answer is never lost on
// its way back). A zero size captures nothing and succeeds.
NTSTATUS QxgmCaptureUserBuffer(QxgmCapturedBuffer *buffer, ULONG userAddress, ULONG size, bool forWrite);
// Copies back what the handler changed; the caller's range is probed for
// write first.
NTSTATUS QxgmReturnUserBuffer(const QxgmCapturedBuffer *buffer);
VOID QxgmReleaseUserBuffer(QxgmCapturedBuffer *buffer);
