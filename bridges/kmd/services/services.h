#pragma once
// The kernel service layer: every other area of the driver reaches the
// operating system and the graphics kernel through these routines. Most are
// thin forwarders; the ones with rules of their own say so.
#include <cstdarg>
#include <ntddk.h>
#include <dispmprt.h>

struct QxgmAdapter;

// ---------------------------------------------------------------------------
// Pool tags: "Qx" and two zero bytes; the key-information buffer "Qx " and a
// zero byte; blocks handed to the video-BIOS library "QxCB".
constexpr ULONG QXGM_POOL_TAG = 0x00007851;
constexpr ULONG QXGM_KEY_INFO_TAG = 0x00207851;
constexpr ULONG QXGM_BIOS_POOL_TAG = 0x42437851;

// Win32-style answers of the registry and private-request paths.
constexpr ULONG QXGM_ERROR_SUCCESS = 0;
constexpr ULONG QXGM_ERROR_INVALID_FUNCTION = 1;
constexpr ULONG QXGM_ERROR_INVALID_PARAMETER = 87;
constexpr ULONG QXGM_ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr ULONG QXGM_ERROR_INSUFFICIENT_BUFFER = 122;

// ---------------------------------------------------------------------------
// Memory

// kind 0 non-paged, 1 paged; any other kind allocates nothing.
PVOID QxgmAllocatePool(ULONG kind, SIZE_T size, ULONG tag);
VOID QxgmFreePool(PVOID block);
PVOID QxgmAllocateContiguous(QxgmAdapter *adapter, SIZE_T size, PHYSICAL_ADDRESS lowest,
                             PHYSICAL_ADDRESS highest, PHYSICAL_ADDRESS boundary, ULONG cacheType);
VOID QxgmFreeContiguous(QxgmAdapter *adapter, PVOID block, SIZE_T size, ULONG cacheType);
PMDL QxgmAllocatePagesForMdl(PHYSICAL_ADDRESS lowest, PHYSICAL_ADDRESS highest, PHYSICAL_ADDRESS skip,
                             SIZE_T bytes);
VOID QxgmFreePagesForMdl(PMDL mdl);
PVOID QxgmMapLockedPages(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                         PVOID requested);
PHYSICAL_ADDRESS QxgmGetPhysicalAddress(PVOID address);
PVOID QxgmMapIoSpace(PHYSICAL_ADDRESS physical, SIZE_T length, MEMORY_CACHING_TYPE cacheType);
VOID QxgmUnmapIoSpace(PVOID address, SIZE_T length);

// User-space mappings.
PVOID QxgmMapBufferToUserSpace(PVOID kernelAddress, PEPROCESS process, ULONG length, PMDL *mdl);
// The same at a requested user address (null: any).
PVOID QxgmMapBufferToUserSpaceAt(PVOID kernelAddress, ULONG length, PVOID requested, PMDL *mdl);
// The same, read-only for the process: records the driver (or the GPU)
// writes and every process may read, which no process may change.
PVOID QxgmMapBufferToUserSpaceReadOnly(PVOID kernelAddress, ULONG length, PMDL *mdl);
VOID QxgmUnmapBufferFromUserSpace(PVOID userAddress, PMDL mdl);

// The 24-byte record of the map / unmap private requests. In: caller word,
// kind (0 allocate, 1 non-cached, 2 write-combined), length, requested user
// address, physical address (0 = allocate). Out: MDL, length mapped, kernel
// address, caller word, kind, user address.
union QxgmUserBufferRequest {
    struct {
        ULONG CallerWord;
        ULONG Kind;
        ULONG Length;
        ULONG RequestedUserAddress;
        ULONG PhysicalAddress;
        ULONG Reserved;
    } In;
    struct {
        ULONG Mdl;
        ULONG Length;
        ULONG KernelAddress;
        ULONG CallerWord;
        ULONG Kind;
        ULONG UserAddress;
    } Out;
};
static_assert(sizeof(QxgmUserBufferRequest) == 24, "map request record");

// Caller buffers named by address. The largest caller buffer one request
// may name: nothing in the channel moves more; a larger size is refused
// instead of allocating on the caller's word.
constexpr ULONG QXGM_MAX_CAPTURE_SIZE = 256 * 1024;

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

// Bound of one allocated user mapping; mappings of device memory are bound
// by the window they lie in.
constexpr ULONG QXGM_MAX_USER_BUFFER = 16u << 20;
constexpr ULONG QXGM_USER_MAPPING_SLOTS = 16;

// Maps only for a caller that owns a device on the adapter, only ranges
// inside the adapter's frame-buffer window below the driver's reserved top
// of local memory (or a buffer it allocates), and remembers each mapping so that the unmap request can only
// undo a mapping this driver made for the same process.
ULONG QxgmMapUserBuffer(QxgmAdapter *adapter, QxgmUserBufferRequest *request);
ULONG QxgmUnmapUserBuffer(QxgmAdapter *adapter, QxgmUserBufferRequest *request);
// Undoes every mapping still recorded (adapter stop).
VOID QxgmReleaseUserBuffers(QxgmAdapter *adapter);
// The mappings made for one process (it has ended; called in its context).
VOID QxgmReleaseUserBuffersOf(QxgmAdapter *adapter, HANDLE process);

// ---------------------------------------------------------------------------
// Registry

// Copies a found value into destination (destinationSize bytes); 0 on
// success. Never writes more than destinationSize bytes.
typedef ULONG (*QxgmRegistryCopyRoutine)(PVOID driverContext, PVOID destination, ULONG destinationSize,
                                         PCWSTR valueName, const VOID *data, ULONG length);
ULONG QxgmRegistryCopyCallback(PVOID driverContext, PVOID destination, ULONG destinationSize,
                               PCWSTR valueName, const VOID *data, ULONG length);

ULONG QxgmGetRegistryParameter(QxgmAdapter *adapter, PCWSTR valueName, BOOLEAN isFileName,
                               QxgmRegistryCopyRoutine copy, PVOID destination, ULONG destinationSize);
// Reads a 4-byte option; leaves *value unchanged when it is missing or not
// exactly 4 bytes.
ULONG QxgmGetRegistryDword(QxgmAdapter *adapter, PCWSTR valueName, PULONG value);
NTSTATUS QxgmSetRegistryParameter(QxgmAdapter *adapter, PCWSTR valueName, const VOID *data, ULONG length);
NTSTATUS QxgmWriteRegistryDword(PCWSTR keyPath, PCWSTR valueName, PULONG value);
// The same write, answering 1 on success and 0 on failure.
ULONG QxgmTryWriteRegistryDword(PCWSTR keyPath, PCWSTR valueName, PULONG value);
// Reads a REG_DWORD of exactly 4 bytes at an absolute key path; any other
// type or size is refused.
NTSTATUS QxgmReadRegistryDwordAbsolute(PCWSTR keyPath, PCWSTR valueName, PULONG value);
ULONG QxgmIncrementRegistryCounter(QxgmAdapter *adapter, PCWSTR valueName);
BOOLEAN QxgmIsFirstBootAfterInstall(QxgmAdapter *adapter);

// Key handles and key trees.
VOID QxgmInitKeyAttributes(POBJECT_ATTRIBUTES attributes, PUNICODE_STRING name);
ULONG QxgmOpenKey(PHANDLE key, POBJECT_ATTRIBUTES attributes);
ULONG QxgmCreateKey(PHANDLE key, POBJECT_ATTRIBUTES attributes);
ULONG QxgmEnumerateSubkey(HANDLE key, ULONG index, PVOID buffer, ULONG size, PWSTR *name);
constexpr ULONG QXGM_KEY_INFO_BUFFER_SIZE = 536;

// The attributes of every registry key the driver opens or creates.
constexpr ULONG QXGM_KEY_ATTRIBUTES = OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE;
PVOID QxgmAllocateKeyInfoBuffer(PULONG size);
NTSTATUS QxgmCopyKeyValues(HANDLE source, HANDLE destination);
NTSTATUS QxgmCopyKey(HANDLE source, HANDLE destination);
NTSTATUS QxgmDeleteKey(HANDLE key);
NTSTATUS QxgmRenameKey(HANDLE parent, PCWSTR oldName, PCWSTR newName);

// ---------------------------------------------------------------------------
// Graphics kernel callbacks (through the adapter's interface copy)

constexpr ULONG QXGM_MAP_IO_SPACE = 0x1;
constexpr ULONG QXGM_MAP_TO_USER = 0x2;
constexpr ULONG QXGM_MAP_WRITE_COMBINED = 0x8;
constexpr ULONG QXGM_MAP_CACHED = 0x80;

NTSTATUS QxgmMapMemory(QxgmAdapter *adapter, PHYSICAL_ADDRESS physical, ULONG length, ULONG flags,
                       PVOID *address);
PVOID QxgmMapRange(QxgmAdapter *adapter, PHYSICAL_ADDRESS physical, ULONG length, UCHAR flags);
NTSTATUS QxgmUnmapMemory(QxgmAdapter *adapter, PVOID address);
NTSTATUS QxgmIndicateChildStatus(QxgmAdapter *adapter, PDXGK_CHILD_STATUS status);
// An ACPI method of the adapter's device (or a child's): STATUS_NOT_SUPPORTED
// without the graphics kernel's interface.
NTSTATUS QxgmEvaluateAcpiMethod(QxgmAdapter *adapter, ULONG deviceUid, PVOID input, ULONG inputSize,
                                PVOID output, ULONG outputSize);
// Runs routine(context) synchronised with the interrupt routine: inline at
// device level, else through DxgkCbSynchronizeExecution (inline when the
// interface is missing). Answers the routine's result.
BOOLEAN QxgmSynchronizeExecution(QxgmAdapter *adapter, PKSYNCHRONIZE_ROUTINE routine, PVOID context);
BOOLEAN QxgmQueueDpc(QxgmAdapter *adapter);
NTSTATUS QxgmQueryServices(QxgmAdapter *adapter, DXGK_SERVICES type, PINTERFACE interfaceRecord);
ULONG QxgmReadDeviceSpace(QxgmAdapter *adapter, ULONG space, PVOID buffer, ULONG offset, ULONG length);
ULONG QxgmWriteDeviceSpace(QxgmAdapter *adapter, ULONG space, PVOID buffer, ULONG offset, ULONG length);
ULONG QxgmReadAdapterRom(QxgmAdapter *adapter, PVOID buffer, ULONG length);

struct QxgmMemoryBar {
    ULONG StartLow;
    ULONG StartHigh;
    ULONG Length;
    ULONG Reserved;
};
ULONG QxgmGetMemoryBars(QxgmAdapter *adapter, ULONG count, QxgmMemoryBar *bars);
NTSTATUS QxgmProbeLegacyRange(QxgmAdapter *adapter);

// ---------------------------------------------------------------------------
// Kernel objects and time

VOID QxgmInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context);
BOOLEAN QxgmInsertQueueDpc(PKDPC dpc, PVOID argument1, PVOID argument2);
BOOLEAN QxgmRemoveQueueDpc(PKDPC dpc);
VOID QxgmInitializeTimer(PKTIMER timer, TIMER_TYPE type);
BOOLEAN QxgmSetTimer(PKTIMER timer, LONGLONG dueTime, PKDPC dpc);
BOOLEAN QxgmCancelTimer(PKTIMER timer);
VOID QxgmQuerySystemTime(PLARGE_INTEGER time);
// The system time (virtual time here) in 100 ns units: the one clock every
// wait, time limit and time stamp of the driver reads.
LONGLONG QxgmSystemTime();
// Whole seconds from earlier to later (system times).
LONGLONG QxgmElapsedSeconds(QxgmAdapter *adapter, LONGLONG later, LONGLONG earlier);
PKEVENT QxgmCreateNotificationEvent(PUNICODE_STRING name, PHANDLE handle);
VOID QxgmInitUnicodeString(PUNICODE_STRING string, PCWSTR text);
VOID QxgmCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source);
ULONG QxgmActiveProcessorCount();
VOID QxgmStallMicroseconds(ULONG microseconds);
// A busy loop of 'iterations' turns (counts, not times): for the paths that
// may run where waiting on objects or on the clock is not allowed.
VOID QxgmSpin(ULONG iterations);

// ---------------------------------------------------------------------------
// Interlocks shared with the hardware

VOID QxgmLockGartTable(QxgmAdapter *adapter, volatile LONG *word);
VOID QxgmUnlockGartTable(volatile LONG *word);
ULONG QxgmTryLockClockChange(QxgmAdapter *adapter);
VOID QxgmUnlockClockChange(QxgmAdapter *adapter);
LONG QxgmExchange(volatile LONG *word, LONG value);

// ---------------------------------------------------------------------------
// Diagnostics

// The driver's print level (a build setting): messages above it are sent at
// this level.
constexpr ULONG QXGM_PRINT_LEVEL = DPFLTR_INFO_LEVEL;
VOID QxgmDebugPrint(ULONG level, PCSTR format, ...) __attribute__((format(printf, 2, 3)));
VOID QxgmDebugPrintV(ULONG level, PCSTR format, va_list arguments) __attribute__((format(printf, 2, 0)));
ULONG QxgmOpenDebugLog(QxgmAdapter *adapter);
VOID QxgmCloseDebugLog();
VOID QxgmLogPrintf(ULONG level, PCSTR format, ...) __attribute__((format(printf, 2, 3)));
// Reads the file into buffer, at most bufferSize bytes.
NTSTATUS QxgmReadWholeFile(PCWSTR path, PVOID buffer, ULONG bufferSize, PULONG length);
NTSTATUS QxgmQueryFileSize(PCWSTR path, PULONG size);
VOID QxgmPostCode(QxgmAdapter *adapter, ULONG code);
extern BOOLEAN QxgmLogToFile;

// A broken invariant of the driver's own making (a writer past its
// reservation): logged as an error; in the test build, whose assertions are
// on, the platform's assertion routine then stops the run. The caller
// refuses what the invariant guarded, so a release build never acts on it.
VOID QxgmAssertionFailed(PCSTR condition, PCSTR file, ULONG line);
#define QXGM_ASSERT(condition) ((condition) ? (void)0 : QxgmAssertionFailed(#condition, __FILE__, __LINE__))

// ---------------------------------------------------------------------------
// Strings

VOID QxgmInitCountedString(PUNICODE_STRING string, PWSTR buffer, USHORT maximumBytes);
NTSTATUS QxgmAppendCountedString(PUNICODE_STRING destination, PCUNICODE_STRING source);
NTSTATUS QxgmStringAppend(PCHAR destination, SIZE_T size, PCSTR source);
NTSTATUS QxgmVFormat(PCHAR buffer, SIZE_T size, PCSTR format, va_list arguments)
    __attribute__((format(printf, 3, 0)));
ULONG QxgmFormatString(PCHAR destination, SIZE_T size, PCSTR format, ...)
    __attribute__((format(printf, 3, 4)));
// Length of a zero-terminated wide string in characters.
SIZE_T QxgmWideLength(PCWSTR text);

// ---------------------------------------------------------------------------
// Power state notification and clock entries

struct QxgmAcStatus {
    UCHAR OnBattery;
    UCHAR Changed;
};
static_assert(sizeof(QxgmAcStatus) == 2, "AC status record");
ULONG QxgmRegisterAcStatusCallback(PVOID *registration, QxgmAcStatus *record);
VOID NTAPI QxgmAcStatusCallback(PVOID record, PVOID argument1, PVOID argument2);

// The video BIOS's 8-byte clock entry and the clock level record it fills.
#pragma pack(push, 1)
struct QxgmVbiosClockEntry {
    USHORT MemoryClock;
    USHORT EngineClock;
    USHORT InterfaceClock;
    UCHAR Voltage;
    UCHAR LaneCount;
};
#pragma pack(pop)
static_assert(sizeof(QxgmVbiosClockEntry) == 8, "video BIOS clock entry");
struct QxgmClockLevel {
    ULONG EngineClock;
    ULONG InterfaceClock;
    ULONG MemoryClock;
    ULONG LaneCount;
    ULONG Voltage;
};
VOID QxgmUnpackVbiosClockEntry(QxgmAdapter *adapter, QxgmClockLevel *level, const QxgmVbiosClockEntry *entry);
