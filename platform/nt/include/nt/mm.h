#pragma once
// Memory manager: mappings of device memory, physically contiguous memory,
// page frames and MDLs.
//
// System RAM of the simulated machine is one region registered on sim::bus
// (simnt::kSystemRamBase, simnt::kSystemRamSize): contiguous allocations and
// MmAllocatePagesForMdl hand out its page frames, so the simulated adapter
// reaches them by physical address. Pool blocks are host memory outside it
// (MmGetPhysicalAddress answers 0 for them unless they are locked in an MDL).
#include "ntdef.h"
#include "nt/ke.h"

#define PAGE_SIZE 0x1000
#define PAGE_SHIFT 12
#define BYTE_OFFSET(Va) ((ULONG)((ULONG_PTR)(Va) & (PAGE_SIZE - 1)))
#define PAGE_ALIGN(Va) ((PVOID)((ULONG_PTR)(Va) & ~(ULONG_PTR)(PAGE_SIZE - 1)))
#define ROUND_TO_PAGES(Size) (((ULONG_PTR)(Size) + PAGE_SIZE - 1) & ~(ULONG_PTR)(PAGE_SIZE - 1))
#define BYTES_TO_PAGES(Size) (((Size) >> PAGE_SHIFT) + (((Size) & (PAGE_SIZE - 1)) != 0))
#define ADDRESS_AND_SIZE_TO_SPAN_PAGES(Va, Size)                                                             \
    ((ULONG)((((ULONG_PTR)(Va) & (PAGE_SIZE - 1)) + (Size) + (PAGE_SIZE - 1)) >> PAGE_SHIFT))

typedef enum _MEMORY_CACHING_TYPE {
    MmNonCached = 0,
    MmCached = 1,
    MmWriteCombined = 2,
    MmHardwareCoherentCached = 3,
    MmNonCachedUnordered = 4,
    MmUSWCCached = 5,
    MmMaximumCacheType = 6,
} MEMORY_CACHING_TYPE;

typedef enum _MM_PAGE_PRIORITY {
    LowPagePriority = 0,
    NormalPagePriority = 16,
    HighPagePriority = 32
} MM_PAGE_PRIORITY;
// OR-ed into the priority of a mapping: the pages are mapped read-only.
#define MdlMappingNoWrite 0x80000000u

typedef enum _LOCK_OPERATION { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 } LOCK_OPERATION;

typedef ULONG PFN_NUMBER, *PPFN_NUMBER;
typedef SHORT CSHORT;

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004
#define MDL_ALLOCATED_FIXED_SIZE 0x0008
#define MDL_PARTIAL 0x0010
#define MDL_IO_SPACE 0x0800
#define MDL_PAGES_FROM_ALLOCATION 0x4000 // the simulation's mark for MmAllocatePagesForMdl

struct _EPROCESS;

// The page-frame array follows the header (MmGetMdlPfnArray).
typedef struct _MDL {
    struct _MDL *Next;
    CSHORT Size; // bytes of header plus frame array
    CSHORT MdlFlags;
    struct _EPROCESS *Process;
    PVOID MappedSystemVa;
    PVOID StartVa; // page-aligned
    ULONG ByteCount;
    ULONG ByteOffset;
} MDL, *PMDL;
#if defined(__i386__)
static_assert(sizeof(MDL) == 28, "MDL header size");
#endif

inline PPFN_NUMBER MmGetMdlPfnArray(PMDL Mdl)
{
    return reinterpret_cast<PPFN_NUMBER>(Mdl + 1);
}
inline PVOID MmGetMdlVirtualAddress(PMDL Mdl)
{
    return static_cast<PVOID>(static_cast<PCHAR>(Mdl->StartVa) + Mdl->ByteOffset);
}
inline ULONG MmGetMdlByteCount(PMDL Mdl)
{
    return Mdl->ByteCount;
}
inline ULONG MmGetMdlByteOffset(PMDL Mdl)
{
    return Mdl->ByteOffset;
}

extern "C" {

// Host pointer into whatever backs the physical range on sim::bus (an
// adapter window, system RAM); null when nobody backs all of it. Every
// mapping must be unmapped with the same base and size.
NTSYSAPI PVOID NTAPI MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes,
                                  MEMORY_CACHING_TYPE CacheType);
NTSYSAPI VOID NTAPI MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes);

// Physically contiguous system RAM within [Lowest, Highest], not crossing a
// multiple of Boundary (0: any). Not zeroed (pattern-filled).
NTSYSAPI PVOID NTAPI MmAllocateContiguousMemorySpecifyCache(SIZE_T NumberOfBytes,
                                                            PHYSICAL_ADDRESS LowestAcceptableAddress,
                                                            PHYSICAL_ADDRESS HighestAcceptableAddress,
                                                            PHYSICAL_ADDRESS BoundaryAddressMultiple,
                                                            MEMORY_CACHING_TYPE CacheType);
NTSYSAPI PVOID NTAPI MmAllocateContiguousMemory(SIZE_T NumberOfBytes,
                                                PHYSICAL_ADDRESS HighestAcceptableAddress);
// Freeing something that is not a live contiguous block stops the machine.
NTSYSAPI VOID NTAPI MmFreeContiguousMemorySpecifyCache(PVOID BaseAddress, SIZE_T NumberOfBytes,
                                                       MEMORY_CACHING_TYPE CacheType);
NTSYSAPI VOID NTAPI MmFreeContiguousMemory(PVOID BaseAddress);
// Physical address of a host pointer inside a range of sim::bus; 0 otherwise.
NTSYSAPI PHYSICAL_ADDRESS NTAPI MmGetPhysicalAddress(PVOID BaseAddress);

// Pages for an MDL (zeroed, as on the platform), from [Lowest, Highest]; may
// return fewer bytes than asked (check MmGetMdlByteCount) or null.
NTSYSAPI PMDL NTAPI MmAllocatePagesForMdl(PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress,
                                          PHYSICAL_ADDRESS SkipBytes, SIZE_T TotalBytes);
// Frees the pages; the MDL itself is then freed with ExFreePool.
NTSYSAPI VOID NTAPI MmFreePagesFromMdl(PMDL MemoryDescriptorList);

NTSYSAPI PMDL NTAPI IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer,
                                  BOOLEAN ChargeQuota, struct _IRP *Irp);
NTSYSAPI VOID NTAPI IoFreeMdl(PMDL Mdl);
NTSYSAPI VOID NTAPI MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList);
// Fills the frame array from the pages' physical addresses. Pages that are
// neither system RAM nor device memory (process memory, pool) get frames
// of a physical window of their own while they stay locked, so a device
// reaches them by physical address as well. A null or wrapping range, or
// pages the process has not mapped with the access asked, raise
// STATUS_ACCESS_VIOLATION (see SimTakeException) and leave the MDL unlocked.
NTSYSAPI VOID NTAPI MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                                        LOCK_OPERATION Operation);
NTSYSAPI VOID NTAPI MmUnlockPages(PMDL MemoryDescriptorList);
// A kernel mapping and a user-mode mapping both yield a host pointer to the
// pages (one address space here: a user mapping of a kernel buffer returns
// the same host address). Frames that are not physically consecutive
// cannot be shown as one range: the result is then null (and for a user
// mapping STATUS_INSUFFICIENT_RESOURCES is raised). RequestedAddress of a
// user mapping is not honoured: the address returned is the host one, except
// that a user mapping with MdlMappingNoWrite in Priority gets a read-only
// view of its own at another address when all its pages are system RAM
// (writes through it fault; ProbeForWrite refuses it). Device memory has no
// second view: such a mapping stays the writable host one.
NTSYSAPI PVOID NTAPI MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                                                  MEMORY_CACHING_TYPE CacheType, PVOID RequestedAddress,
                                                  ULONG BugCheckOnFailure, ULONG Priority);
NTSYSAPI PVOID NTAPI MmMapLockedPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode);
NTSYSAPI VOID NTAPI MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList);
NTSYSAPI PVOID NTAPI MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority);

} // extern "C"
