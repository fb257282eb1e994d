#pragma once
// Test control of the simulated kernel: what tests, the demonstration and
// the other stand-ins use to drive the kernel and look inside it. Drivers
// never include this.
#include <cstdint>
#include <string>
#include <vector>

#include "ntddk.h"
#include "sim/export.h"

namespace simnt
{

// ---- Whole machine ----
// Back to power-on: virtual clock, registry hive, bus, sandbox, debug
// capture, pool, handles, objects, processes, DPC queue, timers, stalls,
// POST codes, version, settings. What was allocated is forgotten, not
// freed by the caller's code.
SIM_API void ResetAll();
// Empty when nothing is left over; otherwise one line per kind of leftover
// (live pool blocks with their tags and sizes, open handles, MDLs,
// contiguous blocks, mapped I/O space, live requests, held spin locks,
// raised IRQL, unbalanced floating-point saves, an exception nobody took,
// two mutexes taken in both orders).
// A fixture ends with EXPECT_EQ(simnt::LeakReport(), "").
SIM_API std::string LeakReport();

// ---- Pool ----
inline constexpr ULONG kDriverTag = PoolTagFromBytes('Q', 'x', 0, 0);
inline constexpr ULONG kBiosTag = PoolTagFromBytes('Q', 'x', 'C', 'B');
struct PoolBlock {
    void *address;
    size_t size;
    ULONG tag;
    POOL_TYPE type;
    uint64_t serial; // allocation order
};
// Live blocks in allocation order; tag 0 means every tag.
SIM_API std::vector<PoolBlock> LivePoolBlocks(ULONG tag = 0);
SIM_API size_t LivePoolCount(ULONG tag = 0);
// The n-th allocation from now (1 = the next one) returns null; tag 0 counts
// every allocation, another tag only allocations with that tag. 0 disarms.
SIM_API void FailPoolAllocation(unsigned n, ULONG tag = 0);
// Total allocations made since reset (with any tag).
SIM_API uint64_t PoolAllocationCount();
// Kernel memory that is not pool (a driver's static records, say): probes
// of caller buffers refuse it like pool blocks.
SIM_API void AddKernelRange(const void *start, size_t length);
SIM_API void RemoveKernelRange(const void *start);
// Byte new pool, contiguous and mapped pages are filled with.
inline constexpr uint8_t kFreshMemoryPattern = 0xCD;

// ---- IRQL, DPCs and timers ----
SIM_API void SetIrql(KIRQL irql);
// The n-th KeSaveFloatingPointState from now (1 = the next) fails with
// STATUS_INSUFFICIENT_RESOURCES and saves nothing; 0 disarms.
SIM_API void FailFloatingPointSave(unsigned n);
// Runs queued DPCs at DISPATCH_LEVEL in queue order, including those queued
// meanwhile, until the queue is empty. Returns how many ran.
SIM_API unsigned RunPendingDpcs();
SIM_API size_t PendingDpcCount();
SIM_API bool IsDpcQueued(const KDPC *dpc);
// Advances the virtual clock (timers fire and queue their DPCs) and then
// drains the DPC queue.
SIM_API void AdvanceAndRunDpcs(uint64_t delta100ns);
SIM_API size_t ActiveTimerCount();

// ---- Time and processors ----
// Virtual time of boot as system time (100 ns since 1601).
inline constexpr uint64_t kBootSystemTime = 0x01CA52C0'00000000ull;
// Clock charged by each query of the time, in 100 ns.
inline constexpr uint64_t kTimeQueryCost = 1;
SIM_API void SetPerformanceFrequency(uint64_t hz); // default 10 MHz
SIM_API void SetActiveProcessorCount(ULONG count); // default 1
// Every KeStallExecutionProcessor, in microseconds, in call order.
SIM_API const std::vector<ULONG> &Stalls();
SIM_API void ClearStalls();
// Every KeDelayExecutionThread interval, in 100 ns, in call order.
SIM_API const std::vector<uint64_t> &Delays();
// Off after reset: DPCs run only when the queue is drained. On: every step
// of virtual time a passive-level wait or delay lets pass also drains the
// queue, as the processor would run DPCs while the thread waits.
SIM_API void SetDpcsRunWhileWaiting(bool on);
// How often a wait took the mutex (recursive takes included) since it was
// initialised.
SIM_API uint64_t MutexAcquisitions(const KMUTEX *mutex);

// ---- Mutexes ----
// Marks a mutex as owned by another thread (or frees it again): waits on
// it with a zero time-out fail, longer ones let time pass until it is
// freed. Every first acquisition records which owned mutexes came before
// it; two mutexes taken in both orders are reported by LeakReport.
SIM_API void SetMutexHeldElsewhere(PKMUTEX mutex, bool held);
SIM_API const std::vector<std::string> &MutexOrderViolations();

// ---- Version ----
SIM_API void SetVersion(ULONG major, ULONG minor, ULONG build);

// ---- Registry ----
// The n-th ZwSetValueKey from now fails (1 = the next) as a full hive
// would. 0 disarms.
SIM_API void FailRegistryWrite(unsigned n);

// ---- Handles ----
SIM_API size_t OpenKeyHandleCount();
SIM_API size_t OpenFileHandleCount();
SIM_API size_t OpenHandleCount();

// ---- Files ----
// Content of a sandbox file by its Windows path; false when it does not exist.
SIM_API bool ReadSandboxFile(const std::string &windowsPath, std::string *content);
SIM_API bool WriteSandboxFile(const std::string &windowsPath, const std::string &content);
// The n-th ZwReadFile / ZwWriteFile from now (1 = the next) fails as a bad
// sector or a full disk would, moving no data. 0 disarms.
SIM_API void FailFileRead(unsigned n);
SIM_API void FailFileWrite(unsigned n);
// The n-th rename by ZwSetInformationFile from now fails as a device error
// would, leaving both names as they were. 0 disarms.
SIM_API void FailFileRename(unsigned n);

// ---- Ports ----
// Every byte written to the POST port 0x80, in order.
SIM_API const std::vector<uint8_t> &PostCodes();
SIM_API void ClearPostCodes();

// ---- Memory ----
inline constexpr uint64_t kSystemRamBase = 0x10000000ull;
inline constexpr uint32_t kSystemRamSize = 64u << 20;
SIM_API size_t LiveContiguousCount();
SIM_API size_t LiveMdlCount();
SIM_API size_t LiveIoMappingCount();
SIM_API size_t FreeSystemPages();
// Mappings of MDLs into processes not yet undone.
SIM_API size_t LiveUserMappingCount();
// The n-th user-mode mapping of an MDL from now (1 = the next one) fails as
// if the process had no room. 0 disarms.
SIM_API void FailUserMapping(unsigned n);

// ---- Processes ----
// The system process (id 4) is current after reset. Creating calls the
// notify routines with Create TRUE; exiting calls them with FALSE (and makes
// the system process current if the exiting one was).
SIM_API HANDLE StartProcess(HANDLE parentId = nullptr);
SIM_API void SwitchProcess(HANDLE processId);
SIM_API void EndProcess(HANDLE processId);
SIM_API size_t ProcessNotifyRoutineCount();
// What the stand-ins above the kernel release of an ending process (its
// graphics devices and allocations): run by EndProcess after the notify
// routines, still in the ending process's context. One routine; null: none.
SIM_API void SetProcessRundown(void (*routine)(HANDLE processId));
// True while the process has started and not ended; the system process's id.
SIM_API bool ProcessLive(HANDLE processId);
SIM_API HANDLE SystemProcessId();

// ---- Power and callbacks ----
// Stores the setting's current value and delivers it to every callback
// registered for it. Returns how many callbacks ran.
SIM_API unsigned SetPowerSetting(const GUID &setting, const void *value, ULONG length);
SIM_API size_t PowerSettingCallbackCount();
// ExNotifyCallback on "\Callback\PowerState" (argument1 1 = AC status
// change, argument2 0 = on battery).
SIM_API void NotifyPowerState(ULONG_PTR argument1, ULONG_PTR argument2);
SIM_API size_t CallbackRegistrationCount(const std::u16string &name);

// ---- Devices and requests ----
// A named device with one dispatch routine for create, close, device and
// internal device control. Its extension is 'extension'.
SIM_API PDEVICE_OBJECT RegisterNamedDevice(const std::u16string &name, PDRIVER_DISPATCH dispatch,
                                           void *extension = nullptr);
SIM_API void UnregisterNamedDevice(const std::u16string &name);
// The n-th request IoBuildDeviceIoControlRequest builds from now fails
// (1 = the next). 0 disarms.
SIM_API void FailIrpBuild(unsigned n);
SIM_API size_t LiveIrpCount();

struct DeviceProperties {
    ULONG busNumber = 0;
    ULONG address = 0;            // DevicePropertyAddress: device << 16 | function
    std::u16string driverKeyName; // "{class guid}\0000"
    std::u16string deviceDescription;
    std::u16string hardwareId;
    std::u16string physicalDeviceObjectName;
    ULONG legacyBusType = 5; // PCIBus
};
// A physical device object whose properties answer IoGetDeviceProperty.
// It lives until ResetAll.
SIM_API PDEVICE_OBJECT CreatePhysicalDeviceObject(const DeviceProperties &properties);
// A driver object as the loader would give DriverEntry.
SIM_API PDRIVER_OBJECT CreateDriverObject(const std::u16string &name);

// Events in the kernel's handle table for the user-mode stand-in: a handle
// to a new or existing named ("\BaseNamedObjects\x") or unnamed event.
SIM_API HANDLE CreateEventHandle(const std::u16string &name, bool manualReset, bool initialState);
SIM_API PKEVENT EventFromHandle(HANDLE handle);
SIM_API PKEVENT FindNamedEvent(const std::u16string &name);
// References a kernel object holds now (the system's own included); -1 for
// something that is not one.
SIM_API LONG ObjectReferences(const void *object);

} // namespace simnt
