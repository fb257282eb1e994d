#pragma once
// Capture of caller buffers named by address inside a packet. A buffer is
// probed and copied into pool before any handler sees it, and the copy goes
// back to the caller afterwards, so no handler ever touches a caller address
// and a caller that changes its buffer meanwhile changes nothing.
#include "ntddk.h"

// The largest caller buffer one request may name. Nothing in the channel
// moves more; a larger size is refused instead of allocating on the caller's
// word.
constexpr ULONG QXGM_MAX_CAPTURE_SIZE = 256 * 1024;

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

// Probes a caller range without copying it (for a copy made piecewise).
NTSTATUS QxgmProbeUserBuffer(ULONG userAddress, ULONG size, bool forWrite);

// One-shot copies for small fixed records.
NTSTATUS QxgmCopyFromUser(PVOID destination, ULONG userAddress, ULONG size);
NTSTATUS QxgmCopyToUser(ULONG userAddress, const VOID *source, ULONG size);

// Packet words hold addresses as 32-bit values.
inline ULONG QxgmAddressWord(const volatile VOID *pointer)
{
    return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(pointer));
}
inline PVOID QxgmWordAddress(ULONG word) { return reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(word)); }
