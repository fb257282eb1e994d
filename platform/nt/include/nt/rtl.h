#pragma once
// Run-time library: counted strings, memory helpers, the version query,
// registry queries by table, debug print, probes of caller buffers and the
// explicit stand-in for structured exception handling.
#include <cstdarg>
#include <cstring>

#include "ntdef.h"
#include "nt/nt_status.h"

#define RtlZeroMemory(Destination, Length) std::memset((Destination), 0, (Length))
#define RtlFillMemory(Destination, Length, Fill) std::memset((Destination), (Fill), (Length))
#define RtlCopyMemory(Destination, Source, Length) std::memcpy((Destination), (Source), (Length))
#define RtlMoveMemory(Destination, Source, Length) std::memmove((Destination), (Source), (Length))
#define RtlEqualMemory(Destination, Source, Length) (!std::memcmp((Destination), (Source), (Length)))

// Registry value types.
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

typedef struct _OSVERSIONINFOW {
    ULONG dwOSVersionInfoSize;
    ULONG dwMajorVersion;
    ULONG dwMinorVersion;
    ULONG dwBuildNumber;
    ULONG dwPlatformId;
    WCHAR szCSDVersion[128];
} RTL_OSVERSIONINFOW, *PRTL_OSVERSIONINFOW, OSVERSIONINFOW;
static_assert(sizeof(RTL_OSVERSIONINFOW) == 276, "version record size");

typedef struct _OSVERSIONINFOEXW {
    ULONG dwOSVersionInfoSize;
    ULONG dwMajorVersion;
    ULONG dwMinorVersion;
    ULONG dwBuildNumber;
    ULONG dwPlatformId;
    WCHAR szCSDVersion[128];
    USHORT wServicePackMajor;
    USHORT wServicePackMinor;
    USHORT wSuiteMask;
    UCHAR wProductType;
    UCHAR wReserved;
} RTL_OSVERSIONINFOEXW, *PRTL_OSVERSIONINFOEXW;
static_assert(sizeof(RTL_OSVERSIONINFOEXW) == 284, "extended version record size");

// RtlQueryRegistryValues: what Path is relative to.
#define RTL_REGISTRY_ABSOLUTE 0
#define RTL_REGISTRY_SERVICES 1 // \Registry\Machine\System\CurrentControlSet\Services
#define RTL_REGISTRY_CONTROL 2  // \Registry\Machine\System\CurrentControlSet\Control
#define RTL_REGISTRY_WINDOWS_NT 3
#define RTL_REGISTRY_DEVICEMAP 4 // \Registry\Machine\Hardware\DeviceMap
#define RTL_REGISTRY_USER 5      // \Registry\User\Current
#define RTL_REGISTRY_MAXIMUM 6
#define RTL_REGISTRY_HANDLE 0x40000000   // Path is a key handle
#define RTL_REGISTRY_OPTIONAL 0x80000000 // a missing key is not an error

#define RTL_QUERY_REGISTRY_SUBKEY 0x00000001
#define RTL_QUERY_REGISTRY_TOPKEY 0x00000002
#define RTL_QUERY_REGISTRY_REQUIRED 0x00000004
#define RTL_QUERY_REGISTRY_NOVALUE 0x00000008
#define RTL_QUERY_REGISTRY_NOEXPAND 0x00000010
#define RTL_QUERY_REGISTRY_DIRECT 0x00000020
#define RTL_QUERY_REGISTRY_DELETE 0x00000040

typedef NTSTATUS(NTAPI *PRTL_QUERY_REGISTRY_ROUTINE)(PWSTR ValueName, ULONG ValueType, PVOID ValueData,
                                                     ULONG ValueLength, PVOID Context, PVOID EntryContext);

// A table ends with an entry whose QueryRoutine and Name are both null.
// Direct entries (RTL_QUERY_REGISTRY_DIRECT) store into EntryContext:
// - data of at most 4 bytes (REG_DWORD) are copied there;
// - REG_SZ / REG_EXPAND_SZ: EntryContext is a UNICODE_STRING; a null
//   Buffer gets a paged pool block (tag "RtlQ") the caller frees, else the
//   string must fit its MaximumLength (STATUS_BUFFER_TOO_SMALL);
// - longer data: EntryContext starts with a LONG whose magnitude is the
//   buffer size; negative: only the data is stored; positive: length, type
//   and then the data.
// As on the platform the value's own type decides: a direct entry for a
// DWORD whose value turns out to be a string is written as a UNICODE_STRING.
// With RTL_QUERY_REGISTRY_NOEXPAND a REG_MULTI_SZ reaches a routine whole;
// without it the routine is called once per string, as REG_SZ.
typedef struct _RTL_QUERY_REGISTRY_TABLE {
    PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
    ULONG Flags;
    PWSTR Name;
    PVOID EntryContext;
    ULONG DefaultType;
    PVOID DefaultData;
    ULONG DefaultLength;
} RTL_QUERY_REGISTRY_TABLE, *PRTL_QUERY_REGISTRY_TABLE;
#if defined(__i386__)
static_assert(sizeof(RTL_QUERY_REGISTRY_TABLE) == 28, "query table entry size");
#endif

// Debug print components and levels.
#define DPFLTR_IHVVIDEO_ID 78
#define DPFLTR_DEFAULT_ID 101
#define DPFLTR_ERROR_LEVEL 0
#define DPFLTR_WARNING_LEVEL 1
#define DPFLTR_TRACE_LEVEL 2
#define DPFLTR_INFO_LEVEL 3

extern "C" {

// ---- Counted strings (lengths in bytes) ----
NTSYSAPI VOID NTAPI RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
// Copies what fits; terminates the copy when there is room for it.
NTSYSAPI VOID NTAPI RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString);
// STATUS_BUFFER_TOO_SMALL (destination unchanged) when the result does not fit.
NTSYSAPI NTSTATUS NTAPI RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source);
NTSYSAPI NTSTATUS NTAPI RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source);
NTSYSAPI LONG NTAPI RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                                            BOOLEAN CaseInSensitive);
NTSYSAPI BOOLEAN NTAPI RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                                             BOOLEAN CaseInSensitive);
// Number of leading bytes that are equal.
NTSYSAPI SIZE_T NTAPI RtlCompareMemory(const VOID *Source1, const VOID *Source2, SIZE_T Length);

// ---- Version ----
// Fills the basic or the extended record by its dwOSVersionInfoSize
// (STATUS_INVALID_PARAMETER for any other size). Default 6.1.7601.
NTSYSAPI NTSTATUS NTAPI RtlGetVersion(PRTL_OSVERSIONINFOW VersionInformation);

// ---- Registry by path ----
NTSYSAPI NTSTATUS NTAPI RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path,
                                               PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                               PVOID Environment);
// The key must exist.
NTSYSAPI NTSTATUS NTAPI RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName,
                                              ULONG ValueType, PVOID ValueData, ULONG ValueLength);
NTSYSAPI NTSTATUS NTAPI RtlCheckRegistryKey(ULONG RelativeTo, PWSTR Path);
NTSYSAPI NTSTATUS NTAPI RtlCreateRegistryKey(ULONG RelativeTo, PWSTR Path);
NTSYSAPI NTSTATUS NTAPI RtlDeleteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName);

// ---- Debug print ----
// Formatted by the host's vsnprintf (so %ws and %wZ are not understood),
// at most 512 bytes as on the platform, and captured by sim::debug.
NTSYSAPI ULONG CDECL DbgPrint(PCSTR Format, ...) __attribute__((format(printf, 1, 2)));
NTSYSAPI ULONG CDECL DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...)
    __attribute__((format(printf, 3, 4)));
NTSYSAPI ULONG NTAPI vDbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, va_list arglist)
    __attribute__((format(printf, 3, 0)));

// ---- Assertions ----
// A failed assertion of a checked build: the text goes to the debug output
// (and the host's error stream), then, with no debugger to break into, the
// run stops (the process aborts).
NTSYSAPI VOID NTAPI RtlAssert(PVOID FailedAssertion, PVOID FileName, ULONG LineNumber, PSTR Message);

// ---- Exceptions ----
// There is no structured exception handling here. A routine that raises
// an exception on the platform (ProbeForRead, ProbeForWrite,
// MmProbeAndLockPages, MmMapLockedPagesSpecifyCache for a user mapping)
// instead records the exception code and returns. The code that would be
// the __except block asks right after the call:
//
//     ProbeForRead(buffer, length, sizeof(ULONG));
//     NTSTATUS raised = SimTakeException();
//     if (raised != STATUS_SUCCESS) { ...the handler... }
//
// SimTakeException returns the pending code (STATUS_SUCCESS when none) and
// clears it. An exception nobody took is reported by simnt::LeakReport.
NTSYSAPI NTSTATUS NTAPI SimTakeException(VOID);

// ---- Probes of caller buffers ----
// A zero length passes. Alignment must be 1, 2, 4, 8 or 16. A misaligned
// start raises STATUS_DATATYPE_MISALIGNMENT; a null start or a range that
// wraps raises STATUS_ACCESS_VIOLATION, and so does one that touches kernel
// memory (a live pool block or a range of simnt::AddKernelRange), memory
// that is not mapped (the first 64 KB never are) or, under the address
// sanitizer, memory the caller does not own.
NTSYSAPI VOID NTAPI ProbeForRead(const volatile VOID *Address, SIZE_T Length, ULONG Alignment);
NTSYSAPI VOID NTAPI ProbeForWrite(volatile VOID *Address, SIZE_T Length, ULONG Alignment);

} // extern "C"
