#pragma once
// Whole files of the system directory ("\??\" + the system root +
// "\System32\"), read and written by the profile store. Only names the
// driver itself gives reach a path; nothing of a request does.
#include <ntddk.h>

// Characters of the longest path a file operation accepts, terminator not
// counted; a longer one fails with STATUS_BUFFER_OVERFLOW.
constexpr ULONG QXGM_SYSTEM_PATH_CHARS = 128;
// The largest file read whole; a longer one counts as unreadable rather
// than let its length decide an allocation.
constexpr ULONG QXGM_SYSTEM_FILE_LIMIT = 4u << 20;

// The system root followed by "\System32\": with a null buffer the number of
// characters (terminator not counted), else copies them and a terminator
// into buffer (capacity characters, terminator included). 0 when the root
// cannot be read, is empty, is not terminated inside its 256-byte buffer or
// does not fit.
ULONG QxgmGetSystemRoot(PWSTR buffer, ULONG capacity);

// Reads the whole file into a paged-pool block the caller frees with
// QxgmFreePool. On failure *data is null and *size 0.
NTSTATUS QxgmReadSystemFile(PCWSTR fileName, PVOID *data, PULONG size);

// Writes size bytes to tempName, then renames it over fileName, so the old
// file stays whole until the new one is complete: a failed write or rename
// leaves it as it was and removes the temporary file. Both names must be of
// the same length for the path bound to decide the same way for either.
NTSTATUS QxgmReplaceSystemFile(const VOID *data, PCWSTR fileName, PCWSTR tempName, ULONG size);
