// Opaque handles for kernel objects that private I/O controls hand to a
// caller: page allocations (an MDL and its user mapping), and buffers the
// core maps into a caller. The caller never sees an MDL or a kernel address.
#include "control/handle_table.h"
#include "control/user_buffers.h"
#include "memory/gart.h"

#include <cstring>

namespace {

// The unit for page counts in requests: multiplied by it to size an allocation, divided by it to
// check an aperture mapping against the MDL.
constexpr ULONG PAGE_BYTES = 4096;
// Flag bits of word 4 of the page requests; allocate and free read the same bits, so FLAG_ALLOCATE
// on a free means giving the pages back.
constexpr ULONG FLAG_KERNEL_MAPPING = 0x1;
constexpr ULONG FLAG_CACHED = 0x2;
constexpr ULONG FLAG_ALLOCATE = 0x4;
constexpr ULONG FLAG_MAP = 0x8;

// Ownership is stamped and compared through this id, so handle lookups have to run in the context
// of the calling process, not in a worker thread or DPC.
ULONG CurrentProcess() { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId())); }

// Index counts dwords: index 7 reads bytes 28 to 31. There is no bounds check here, so the buffer
// size must be settled before the call; memcpy puts no alignment demand on the buffer.
ULONG Word(const PVOID buffer, ULONG index)
{
    ULONG value;
    memcpy(&value, static_cast<const UCHAR *>(buffer) + 4 * index, 4);
    return value;
}

VOID SetWord(PVOID buffer, ULONG index, ULONG value) { memcpy(static_cast<UCHAR *>(buffer) + 4 * index, &value, 4); }

// Takes the first free slot and packs its position and a serial into the handle: slot 5 with
// serial 3 gives 0x51000305. The slot sits in the low byte, so the table cannot outgrow 256
// entries. The slot counts as taken from here on, and a caller that fails later must zero it
// again.
QxgmControlHandle *NewHandle(QxgmAdapter *adapter, ULONG kind, ULONG *handleWord)
{
    QxgmControlHandleTable &table = QxgmControl(adapter)->Handles;
    for (ULONG i = 0; i < QXGM_CONTROL_HANDLE_COUNT; i++) {
        QxgmControlHandle &entry = table.Entries[i];
        if (entry.Kind != QxgmHandleFree)
            continue;
        memset(&entry, 0, sizeof(entry));
        entry.Kind = kind;
        // The serial advances on each use of a slot, so a stale handle to a reused slot no longer
        // matches until the 16 bits wrap.
        entry.Serial = ++table.NextSerial & 0xFFFF;
        entry.ProcessId = CurrentProcess();
        *handleWord = QXGM_CONTROL_HANDLE_MARK | entry.Serial << 8 | i;
        return &entry;
    }
    return nullptr;
}

// Undoes the packing of NewHandle: 0x51000305 leads to slot 5, which must still hold serial 3, the
// expected kind and the calling process. The kind check keeps a buffer handle from being used
// where an MDL is expected.
QxgmControlHandle *FindHandle(QxgmAdapter *adapter, ULONG kind, ULONG handleWord)
{
    if ((handleWord & 0xFF000000) != QXGM_CONTROL_HANDLE_MARK)
        return nullptr;
    ULONG index = handleWord & 0xFF;
    if (index >= QXGM_CONTROL_HANDLE_COUNT)
        return nullptr;
    QxgmControlHandle &entry = QxgmControl(adapter)->Handles.Entries[index];
    if (entry.Kind != kind || entry.Serial != ((handleWord >> 8) & 0xFFFF) || entry.ProcessId != CurrentProcess())
        return nullptr;
    return &entry;
}

// The order matters: the aperture and the user mapping both refer to the pages, so both go before
// the pages do. Zeroing the entry last makes the slot free and its handle dead.
VOID ReleasePages(QxgmAdapter *adapter, QxgmControlHandle *entry)
{
    auto mdl = static_cast<PMDL>(entry->Object);
    QxgmApertureForgetPages(adapter, mdl); // the GPU must not keep reaching freed pages
    if (entry->Address)
        MmUnmapLockedPages(entry->Address, mdl);
    QxgmFreePagesForMdl(mdl);
    memset(entry, 0, sizeof(*entry));
}

// Neither allocate nor map asked: both are meant, and the caller's record
// says so afterwards.
ULONG DefaultFlags(QxgmPrivateRequest *request)
{
    // With flags 0x2 the request becomes 0xE, cached plus both actions. On a free request, flags 0
    // therefore mean a full release.
    ULONG flags = Word(request->InputBuffer, 4);
    if (!(flags & (FLAG_ALLOCATE | FLAG_MAP))) {
        flags |= FLAG_ALLOCATE | FLAG_MAP;
        SetWord(request->InputBuffer, 4, flags);
    }
    return flags;
}

} // namespace

ULONG QxgmCallerPagesAllocate(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG maxPages)
{
    ULONG flags = DefaultFlags(request);
    // A kernel-mode mapping would hand the caller a kernel address.
    if (flags & FLAG_KERNEL_MAPPING)
        return QXGM_ERROR_INVALID_PARAMETER;
    QxgmControlHandle *entry;
    ULONG handle = 0;
    bool allocated = false;
    if (flags & FLAG_ALLOCATE) {
        ULONG pages = Word(request->InputBuffer, 7);
        if (pages == 0 || pages > maxPages)
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        // The slot is reserved before the pages, so a full table fails with nothing to undo.
        entry = NewHandle(adapter, QxgmHandlePages, &handle);
        if (!entry)
            return QXGM_ERROR_NOT_ENOUGH_MEMORY;
        PHYSICAL_ADDRESS low, high, skip;
        low.QuadPart = 0;
        // Keeps the pages at physical addresses that fit in 32 bits.
        high.QuadPart = 0xFFFFFFFF;
        skip.QuadPart = 0;
        PMDL mdl = QxgmAllocatePagesForMdl(low, high, skip, static_cast<SIZE_T>(pages) * PAGE_BYTES);
        // The page allocator may return an MDL that covers fewer pages than asked; a partial
        // result is given back and counts as failure.
        if (!mdl || MmGetMdlByteCount(mdl) < pages * PAGE_BYTES) {
            if (mdl)
                QxgmFreePagesForMdl(mdl);
            memset(entry, 0, sizeof(*entry));
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        }
        entry->Object = mdl;
        allocated = true;
    } else {
        // Map without allocate works on pages from an earlier call. An entry has room for one user
        // address, so pages already mapped are refused; a second mapping would overwrite the
        // address needed to unmap the first.
        handle = Word(request->InputBuffer, 2);
        entry = FindHandle(adapter, QxgmHandlePages, handle);
        if (!entry || entry->Address)
            return QXGM_ERROR_INVALID_PARAMETER;
    }
    if (flags & FLAG_MAP) {
        MEMORY_CACHING_TYPE cache = (flags & FLAG_CACHED) ? MmCached : MmWriteCombined;
        entry->Address = QxgmMapLockedPages(static_cast<PMDL>(entry->Object), UserMode, cache, nullptr);
        if (!entry->Address) {
            // Pages from this call go again, as the caller never learns their handle. Pages from
            // an earlier call stay, and their handle remains valid.
            if (allocated)
                ReleasePages(adapter, entry);
            return QXGM_ERROR_INSUFFICIENT_BUFFER;
        }
        entry->Flags = flags;
    }
    SetWord(request->OutputBuffer, 0, QxgmAddressWord(entry->Address));
    SetWord(request->OutputBuffer, 1, 0);
    SetWord(request->OutputBuffer, 2, handle);
    SetWord(request->OutputBuffer, 5, 0xDEADBEEF);
    SetWord(request->OutputBuffer, 6, 0x12345678);
    return QXGM_ERROR_SUCCESS;
}

ULONG QxgmCallerPagesFree(QxgmAdapter *adapter, QxgmPrivateRequest *request)
{
    ULONG flags = DefaultFlags(request);
    QxgmControlHandle *entry = FindHandle(adapter, QxgmHandlePages, Word(request->InputBuffer, 2));
    if (!entry)
        return QXGM_ERROR_INVALID_PARAMETER;
    // The allocate bit wins: pages are released even if the map bit is clear. The map bit alone
    // (0x8) drops just the user mapping and keeps the handle.
    if (flags & FLAG_ALLOCATE) {
        ReleasePages(adapter, entry); // unmaps first: freed pages never stay mapped
    } else if ((flags & FLAG_MAP) && entry->Address) {
        MmUnmapLockedPages(entry->Address, static_cast<PMDL>(entry->Object));
        // A null address lets the pages be mapped again and stops ReleasePages from unmapping them
        // twice.
        entry->Address = nullptr;
    }
    return QXGM_ERROR_SUCCESS;
}

ULONG QxgmCallerApertureMap(QxgmAdapter *adapter, QxgmPrivateRequest *request)
{
    ULONG count = Word(request->InputBuffer, 1);
    ULONG pagesHandle = Word(request->InputBuffer, 2);
    if (count == 0 || pagesHandle == 0)
        return QXGM_ERROR_INVALID_PARAMETER;
    // The pages must be ones this driver allocated for the caller.
    QxgmControlHandle *entry = FindHandle(adapter, QxgmHandlePages, pagesHandle);
    if (!entry)
        return QXGM_ERROR_INVALID_PARAMETER;
    auto mdl = static_cast<PMDL>(entry->Object);
    // Count is in pages: a 65536-byte MDL allows 16, and 17 is refused before the aperture code
    // walks past the MDL's page list.
    if (count > MmGetMdlByteCount(mdl) / PAGE_BYTES)
        return QXGM_ERROR_INVALID_PARAMETER;
    if (!QxgmApertureMapPages(adapter, mdl, count, static_cast<PULONG>(request->OutputBuffer),
                              Word(request->InputBuffer, 3)))
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    return QXGM_ERROR_SUCCESS;
}

ULONG QxgmCallerApertureUnmap(QxgmAdapter *adapter, QxgmPrivateRequest *request)
{
    ULONG apertureHandle = Word(request->InputBuffer, 5);
    if (apertureHandle == 0)
        return QXGM_ERROR_INVALID_PARAMETER;
    QxgmApertureUnmapPages(adapter, apertureHandle, Word(request->InputBuffer, 4), Word(request->InputBuffer, 6),
                           Word(request->InputBuffer, 7));
    return QXGM_ERROR_SUCCESS;
}

ULONG QxgmCallerBufferMap(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG *information)
{
    *information = 0;
    ULONG handle;
    QxgmControlHandle *entry = NewHandle(adapter, QxgmHandleUserBuffer, &handle);
    if (!entry)
        return QXGM_ERROR_NOT_ENOUGH_MEMORY;
    QxgmUserBufferRequest record;
    // The output buffer carries the request in as well as the answer out, so it is copied before
    // anything is written back.
    memcpy(&record, request->OutputBuffer, sizeof(record));
    ULONG status = QxgmMapUserBuffer(adapter, &record);
    if (status != 0) {
        memset(entry, 0, sizeof(*entry));
        return status;
    }
    // The real MDL and kernel address are saved before the caller's copy is masked; unmapping
    // needs them later.
    memcpy(entry->Record, &record, sizeof(record));
    record.Out.Mdl = handle;
    record.Out.KernelAddress = 0;
    memcpy(request->OutputBuffer, &record, sizeof(record));
    *information = sizeof(record);
    return QXGM_ERROR_SUCCESS;
}

ULONG QxgmCallerBufferUnmap(QxgmAdapter *adapter, QxgmPrivateRequest *request)
{
    QxgmControlHandle *entry = FindHandle(adapter, QxgmHandleUserBuffer, Word(request->InputBuffer, 0));
    if (!entry)
        return QXGM_ERROR_INVALID_PARAMETER;
    // The record is copied out because clearing the entry wipes it. The handle is dead before the
    // unmapping starts, so repeating the request finds nothing, whatever status comes back.
    QxgmUserBufferRequest record;
    memcpy(&record, entry->Record, sizeof(record));
    memset(entry, 0, sizeof(*entry));
    return QxgmUnmapUserBuffer(adapter, &record);
}

VOID QxgmReleaseControlHandles(QxgmAdapter *adapter)
{
    QxgmReleaseProcessHandles(adapter, nullptr);
}

VOID QxgmReleaseProcessHandles(QxgmAdapter *adapter, HANDLE processId)
{
    // Cut to 32 bits in the same way as CurrentProcess, so that the two compare equal.
    const ULONG process = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(processId));
    for (QxgmControlHandle &entry : QxgmControl(adapter)->Handles.Entries) {
        if (processId && entry.ProcessId != process)
            continue;
        // Pinned pages are unmapped, taken off the aperture and freed; a
        // mapped buffer's handle goes, its mapping is the core's to undo.
        if (entry.Kind == QxgmHandlePages)
            ReleasePages(adapter, &entry);
        memset(&entry, 0, sizeof(entry));
    }
}
