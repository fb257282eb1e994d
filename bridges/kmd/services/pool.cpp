// Pool, contiguous memory, MDL pages and mappings of device memory.
#include "services/services.h"

PVOID QxgmAllocatePool(ULONG kind, SIZE_T size, ULONG tag)
{
    if (kind == 0)
        return ExAllocatePoolWithTag(NonPagedPool, size, tag);
    if (kind == 1)
        return ExAllocatePoolWithTag(PagedPool, size, tag);
    return nullptr;
}

VOID QxgmFreePool(PVOID block)
{
    if (block)
        ExFreePoolWithTag(block, 0);
}

PVOID QxgmAllocateContiguous(QxgmAdapter *, SIZE_T size, PHYSICAL_ADDRESS lowest, PHYSICAL_ADDRESS highest,
                             PHYSICAL_ADDRESS boundary, ULONG cacheType)
{
    if (cacheType >= MmMaximumCacheType)
        return nullptr;
    return MmAllocateContiguousMemorySpecifyCache(size, lowest, highest, boundary,
                                                  static_cast<MEMORY_CACHING_TYPE>(cacheType));
}

VOID QxgmFreeContiguous(QxgmAdapter *, PVOID block, SIZE_T size, ULONG cacheType)
{
    if (cacheType >= MmMaximumCacheType || !block)
        return;
    MmFreeContiguousMemorySpecifyCache(block, size, static_cast<MEMORY_CACHING_TYPE>(cacheType));
}

PMDL QxgmAllocatePagesForMdl(PHYSICAL_ADDRESS lowest, PHYSICAL_ADDRESS highest, PHYSICAL_ADDRESS skip,
                             SIZE_T bytes)
{
    return MmAllocatePagesForMdl(lowest, highest, skip, bytes);
}

VOID QxgmFreePagesForMdl(PMDL mdl)
{
    if (!mdl)
        return;
    MmFreePagesFromMdl(mdl);
    ExFreePool(mdl);
}

PVOID QxgmMapLockedPages(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType, PVOID requested)
{
    PVOID address =
        MmMapLockedPagesSpecifyCache(mdl, accessMode, cacheType, requested, FALSE, NormalPagePriority);
    // A failed user mapping raises on the platform; it is an answer of 0 here.
    if (!NT_SUCCESS(SimTakeException()))
        return nullptr;
    return address;
}

PHYSICAL_ADDRESS QxgmGetPhysicalAddress(PVOID address)
{
    return MmGetPhysicalAddress(address);
}

PVOID QxgmMapIoSpace(PHYSICAL_ADDRESS physical, SIZE_T length, MEMORY_CACHING_TYPE cacheType)
{
    return MmMapIoSpace(physical, length, cacheType);
}

VOID QxgmUnmapIoSpace(PVOID address, SIZE_T length)
{
    if (address)
        MmUnmapIoSpace(address, length);
}
