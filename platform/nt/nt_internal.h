#pragma once
// Shared inside the kernel stand-in: the stop routine, handles, exceptions,
// string conversions and the reset hooks of each unit.
#include <cstdint>
#include <string>

#include "ntddk.h"

namespace simnt::detail
{

// The platform would bug-check: print why and stop the test run.
[[noreturn]] void Bugcheck(const char *format, ...) __attribute__((format(printf, 1, 2)));

// IRQL of the one processor.
KIRQL &Irql();
// Stops the machine when the current IRQL is above 'limit'.
void RequireIrqlAtMost(KIRQL limit, const char *routine);

// ---- Handles ----
enum class HandleKind { Key, File, Event, Callback };
using CloseFn = void (*)(void *object);
struct HandleEntry {
    HandleKind kind;
    void *object;
    ACCESS_MASK access;
    CloseFn close;
    HANDLE owner = nullptr; // the user process whose handle it is; null: the kernel's
};
HANDLE NewHandle(HandleKind kind, void *object, ACCESS_MASK access, CloseFn close);
// Null when the handle is not open or of another kind.
HandleEntry *FindHandle(HANDLE handle, HandleKind kind);
HandleEntry *FindAnyHandle(HANDLE handle);
size_t CountHandles(HandleKind kind);
// Makes a handle the user handle of a process, closed when the process ends.
void OwnHandle(HANDLE handle, HANDLE process);
// Closes every handle the process owns.
void CloseProcessHandles(HANDLE process);
void ResetHandles(); // closes every handle

// ---- Exceptions (see SimTakeException) ----
void Raise(NTSTATUS status);
NTSTATUS PendingException();

// ---- Strings ----
std::string Utf8(const char16_t *text, size_t units);
std::string Utf8(PCUNICODE_STRING text); // null or empty gives ""
std::string Utf8(PCWSTR text);           // zero-terminated
std::u16string Utf16(const std::string &utf8);
std::u16string Utf16(PCUNICODE_STRING text);
bool EqualNoCase(const std::u16string &a, const std::u16string &b);

// ---- Registry helpers shared by the Zw and Rtl routines ----
// Hive path of object attributes (absolute, or relative to a key handle).
// Fails with the status to return.
NTSTATUS KeyPathFromAttributes(POBJECT_ATTRIBUTES attributes, std::string *path);
// Path of an open key handle; status on failure (invalid, deleted, access).
NTSTATUS KeyPathFromHandle(HANDLE handle, ACCESS_MASK needed, std::string *path);

// ---- Pool hooks ----
// Called before a pool block is freed: stops the machine when a queued DPC
// or a set timer lies inside it.
void CheckBlockHoldsNoLiveObjects(const void *block, size_t size);
// Internal allocations of the kernel itself (MDLs, requests): counted apart
// from driver pool.
void *KernelAllocate(size_t size);
void KernelFree(void *p);

// ---- Object references (ObReferenceObject / ObDereferenceObject) ----
enum class ObjectKind { Callback, File, Device, Event };
using DestroyFn = void (*)(void *object);
// 'baseReferences' are held by the system itself and are not leaks;
// 'destroy' runs when the count reaches zero (null: the object stays).
void TrackObject(void *object, ObjectKind kind, LONG baseReferences, DestroyFn destroy);
bool IsTrackedObject(const void *object, ObjectKind kind);
void ReferenceTrackedObject(void *object);
std::string ObjectLeaks();
void ResetObjects(); // forgets every object without destroying it

// ---- Reset hooks and leak lines of each unit ----
void ResetPool();
// True when [start, start + length) touches a live pool block or a range
// registered with simnt::AddKernelRange: memory no caller address may name.
bool InKernelMemory(ULONG_PTR start, SIZE_T length);
std::string PoolLeaks();
void ResetSync();
std::string SyncLeaks();
// Called before a pool block is freed: forgets what is recorded of the
// mutexes inside it (stops the machine when one is still owned).
void ForgetMutexesIn(const void *block, size_t size);
void ResetDpcTimers();
void ResetTime();
void ResetRegistry();
unsigned &WriteFailureCountdown();
void ResetFiles();
void ResetPorts();
void ResetMemory();
// System RAM's backing (a shared memory file) and views of some of its pages
// (RAM page indices), read-only or writable, at other host addresses.
uint8_t *MapRamBacking(uint32_t size);
void *MapRamView(const uint32_t *ramPages, uint32_t count, bool writable);
void UnmapRamView(void *base, uint32_t count);
std::string MemoryLeaks();
void ResetProcesses();
void ResetPower();
void ResetIo();
std::string IoLeaks();
void ResetVersion();

} // namespace simnt::detail
