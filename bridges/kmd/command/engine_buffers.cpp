// The command engine's memory: system-memory buffers reached through the top
// of the aperture (fence area, read-back page, state blocks, ring, dummy
// page), and the shadow-state area and built-in programs carved from the top
// of usable local memory.
#include <cstring>

#include "command/devices.h"
#include "command/engine.h"
#include "core/adapter.h"
#include "memory/gart.h"
#include "services/services.h"

namespace
{

ULONG AperturePages(const QxgmAdapter *adapter)
{
    return adapter->Hw.Layout.ApertureMb * 256;
}

PHYSICAL_ADDRESS LocalPhysical(const QxgmAdapter *adapter, ULONG offset)
{
    PHYSICAL_ADDRESS address;
    address.QuadPart = (LONGLONG)(adapter->Hw.FrameBufferPhysical + offset);
    return address;
}

// Writes 'count' entries into the page table in local memory from entry
// 'first' (the peer windows beyond the aperture's own entries): page frames
// firstPfn, firstPfn + 1, ... in the family's entry format.
BOOLEAN WriteEntries(QxgmAdapter *adapter, ULONG first, ULONG count, ULONG firstPfn)
{
    if (count == 0)
        return TRUE;
    const ULONG byteOffset = adapter->Hw.Layout.GartTableOffset + first * 4;
    PVOID table = QxgmMapIoSpace(LocalPhysical(adapter, byteOffset), count * sizeof(ULONG), MmNonCached);
    if (!table)
        return FALSE;
    volatile ULONG *entry = static_cast<volatile ULONG *>(table);
    for (ULONG k = 0; k < count; k++)
        entry[k] = QxgmGartEntry(adapter->Hw, firstPfn + k, TRUE);
    QxgmUnmapIoSpace(table, count * sizeof(ULONG));
    return TRUE;
}

VOID FreeApertureBuffer(QxgmAdapter *adapter, QxgmApertureBuffer *buffer)
{
    if (!buffer->Mdl)
        return;
    if (buffer->InGart) {
        // The family's entry for no page (variant B: the dummy page while it is there).
        QxgmUnmapReservedGartPages(adapter, buffer->Pages, buffer->FirstEntry);
        adapter->Engine.AperturePagesFromTop -= buffer->Pages;
        adapter->Hw.Layout.ApertureReservedPages -= buffer->Pages;
    }
    if (buffer->Cpu)
        MmUnmapLockedPages(buffer->Cpu, buffer->Mdl);
    QxgmFreePagesForMdl(buffer->Mdl);
    *buffer = QxgmApertureBuffer{};
}

// Pages of system memory mapped at the top of the aperture that is still
// free, and into the kernel (write-combined).
NTSTATUS AllocateGartPages(QxgmAdapter *adapter, ULONG pages, QxgmApertureBuffer *buffer)
{
    *buffer = QxgmApertureBuffer{};
    const SIZE_T bytes = (SIZE_T)pages * QXGM_GART_PAGE_SIZE;
    PHYSICAL_ADDRESS lowest{}, highest{}, skip{};
    highest.QuadPart = 0xFFFFFFFF;
    PMDL mdl = QxgmAllocatePagesForMdl(lowest, highest, skip, bytes);
    if (!mdl)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (MmGetMdlByteCount(mdl) < bytes) {
        QxgmFreePagesForMdl(mdl);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    buffer->Mdl = mdl;
    buffer->Pages = pages;
    const ULONG aperturePages = AperturePages(adapter);
    if (aperturePages != 0) {
        QxgmEngineMemory &engine = adapter->Engine;
        // Below every page the driver already keeps at the top (the GART
        // set-up's legacy window among them).
        const ULONG taken = adapter->Hw.Layout.ApertureReservedPages;
        if (taken + pages > aperturePages) {
            FreeApertureBuffer(adapter, buffer);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        const ULONG index = aperturePages - taken - pages;
        if (!QxgmMapReservedGartPages(adapter, mdl, pages, index, TRUE)) {
            FreeApertureBuffer(adapter, buffer);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        buffer->InGart = TRUE;
        buffer->FirstEntry = index;
        engine.AperturePagesFromTop += pages;
        adapter->Hw.Layout.ApertureReservedPages += pages;
        buffer->Gpu = index * QXGM_GART_PAGE_SIZE + adapter->Hw.VideoMemorySize;
    }
    // The buffers are written through this mapping right away: without it
    // the allocation is of no use.
    buffer->Cpu = QxgmMapLockedPages(mdl, KernelMode, MmWriteCombined, nullptr);
    if (!buffer->Cpu) {
        FreeApertureBuffer(adapter, buffer);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

PHYSICAL_ADDRESS PagePhysical(const QxgmApertureBuffer &buffer, ULONG page)
{
    PHYSICAL_ADDRESS address;
    address.QuadPart = (LONGLONG)MmGetMdlPfnArray(buffer.Mdl)[page] << PAGE_SHIFT;
    return address;
}

VOID MarkFencePage(volatile ULONG *page)
{
    for (ULONG i = 0; i < QXGM_FENCE_PAGE_SIZE / 4; i++)
        page[i] = i < 4 ? QXGM_FENCE_MARKER : 0;
}

NTSTATUS AllocateFencePages(QxgmAdapter *adapter)
{
    QxgmEngineMemory &engine = adapter->Engine;
    QxgmSubmissionState &sub = adapter->Submission;
    if (QxgmFencePageInLocalMemory(adapter->Hw)) {
        // The page below the ring in local memory (bring-up maps it) stands in.
        const ULONG offset = adapter->Hw.Layout.FencePage;
        if (!adapter->Hw.FencePageWindow)
            return STATUS_INVALID_PARAMETER;
        sub.FencePage = reinterpret_cast<volatile ULONG *>(adapter->Hw.FencePageWindow);
        sub.FencePageGpu = QxgmLocalMemoryGpuBase(adapter->Hw) + offset;
        engine.FencePagePhysical = LocalPhysical(adapter, offset);
        MarkFencePage(sub.FencePage);
        return STATUS_SUCCESS;
    }
    NTSTATUS status = AllocateGartPages(adapter, QXGM_FENCE_AREA_PAGES, &engine.FenceArea);
    if (!NT_SUCCESS(status))
        return status;
    std::memset(engine.FenceArea.Cpu, 0, QXGM_FENCE_AREA_PAGES * QXGM_GART_PAGE_SIZE);
    sub.FencePage = static_cast<volatile ULONG *>(engine.FenceArea.Cpu);
    MarkFencePage(sub.FencePage);
    sub.FencePageGpu = engine.FenceArea.Gpu;
    engine.FencePagePhysical = PagePhysical(engine.FenceArea, 0);
    engine.FenceAreaPage2 = PagePhysical(engine.FenceArea, 2);
    engine.FenceAreaPage3 = PagePhysical(engine.FenceArea, 3);

    status = AllocateGartPages(adapter, 1, &engine.ReadBackPage);
    if (!NT_SUCCESS(status))
        return status;
    std::memset(engine.ReadBackPage.Cpu, 0, QXGM_GART_PAGE_SIZE);
    return STATUS_SUCCESS;
}

VOID UnmapLocalAreas(QxgmAdapter *adapter)
{
    QxgmEngineMemory &engine = adapter->Engine;
    if (engine.ShadowStateCpu)
        QxgmUnmapMemory(adapter, engine.ShadowStateCpu);
    if (engine.ProgramBlock)
        QxgmUnmapMemory(adapter, engine.ProgramBlock);
    if (engine.ProgramPoolCpu)
        QxgmUnmapMemory(adapter, engine.ProgramPoolCpu);
    engine.ShadowStateCpu = nullptr;
    engine.ProgramBlock = nullptr;
    engine.ProgramPoolCpu = nullptr;
    engine.ProgramPoolOffset = engine.ProgramPoolGpu = 0;
}

// The reserved top (scratch buffer and programs) and the shadow copies
// below it come off the top of usable local memory.
NTSTATUS CarveLocalAreas(QxgmAdapter *adapter)
{
    QxgmEngineMemory &engine = adapter->Engine;
    QxgmMemoryLayout &layout = adapter->Hw.Layout;
    engine.ShadowCopySize =
        QxgmRingThroughRegisters(adapter->Hw) ? QXGM_SHADOW_COPY_SIZE_REGISTER_RING : QXGM_SHADOW_COPY_SIZE;
    const ULONG needed = QXGM_RESERVED_TOP_SIZE + QXGM_SHADOW_COPIES * engine.ShadowCopySize;
    if (layout.LocalSegmentEnd < needed)
        return STATUS_INVALID_PARAMETER;
    engine.UsableTopBefore = layout.LocalSegmentEnd;
    engine.ReservedTopOffset = layout.LocalSegmentEnd - QXGM_RESERVED_TOP_SIZE;
    engine.ShadowStateOffset = engine.ReservedTopOffset - QXGM_SHADOW_COPIES * engine.ShadowCopySize;
    layout.LocalSegmentEnd = engine.ShadowStateOffset;
    const ULONG localBase = QxgmLocalMemoryGpuBase(adapter->Hw);
    engine.ShadowStateGpu = localBase + engine.ShadowStateOffset;
    engine.ScratchGpu = localBase + engine.ReservedTopOffset;

    engine.ShadowMapLength = QXGM_SHADOW_COPIES * engine.ShadowCopySize + QXGM_SCRATCH_SIZE;
    engine.ShadowStateCpu =
        static_cast<PUCHAR>(QxgmMapRange(adapter, LocalPhysical(adapter, engine.ShadowStateOffset),
                                         engine.ShadowMapLength, QXGM_MAP_WRITE_COMBINED));
    engine.ProgramBlock = static_cast<PULONG>(
        QxgmMapRange(adapter, LocalPhysical(adapter, engine.ReservedTopOffset + QXGM_PROGRAM_BLOCK_OFFSET),
                     QXGM_PROGRAM_BLOCK_SIZE, QXGM_MAP_WRITE_COMBINED));
    if (!engine.ShadowStateCpu || !engine.ProgramBlock)
        return STATUS_INVALID_PARAMETER;

    // The program pool below the shadow copies, where local memory leaves
    // room for it beside the allocations.
    engine.ProgramPoolOffset = engine.ProgramPoolGpu = 0;
    engine.ProgramPoolCpu = nullptr;
    engine.ProgramSlotNext = 0;
    std::memset(engine.ProgramSlots, 0, sizeof engine.ProgramSlots);
    engine.DescriptorTableNext = 0;
    std::memset(engine.DescriptorTables, 0, sizeof engine.DescriptorTables);
    if (engine.ShadowStateOffset >= 2 * QXGM_PROGRAM_POOL_SIZE) {
        const ULONG pool = (engine.ShadowStateOffset - QXGM_PROGRAM_POOL_SIZE) & ~0xFFFFu;
        engine.ProgramPoolCpu = static_cast<PUCHAR>(QxgmMapRange(
            adapter, LocalPhysical(adapter, pool), QXGM_PROGRAM_POOL_SIZE, QXGM_MAP_WRITE_COMBINED));
        if (engine.ProgramPoolCpu) {
            engine.ProgramPoolOffset = pool;
            engine.ProgramPoolGpu = localBase + pool;
            layout.LocalSegmentEnd = pool;
        }
    }
    return STATUS_SUCCESS;
}

// Where the ring writers find the ring: the aperture buffer, or for the
// register ring the command area bring-up mapped in local memory.
NTSTATUS PlaceRing(QxgmAdapter *adapter)
{
    QxgmRingState &ring = adapter->Ring;
    if (QxgmRingThroughRegisters(adapter->Hw)) {
        if (!adapter->Hw.CommandAreaWindow)
            return STATUS_INVALID_PARAMETER;
        ring.RingBase = reinterpret_cast<PULONG>(adapter->Hw.CommandAreaWindow);
        ring.RingSize = adapter->Hw.Layout.CommandAreaSize;
        ring.RingGpuAddress = QxgmLocalMemoryGpuBase(adapter->Hw) + adapter->Hw.Layout.CommandArea;
    } else {
        ring.RingBase = static_cast<PULONG>(adapter->Engine.Ring.Cpu);
        ring.RingSize = QXGM_RING_PAGES * QXGM_GART_PAGE_SIZE;
        ring.RingGpuAddress = adapter->Engine.Ring.Gpu;
    }
    ring.RingWrite = ring.RingBase;
    ring.RingSizeDwords = ring.RingSize / 4;
    ring.RingFreeDwords = 0;
    ring.ReservedDwords = 0;
    return STATUS_SUCCESS;
}

} // namespace

BOOLEAN QxgmWriteGartEntries(QxgmAdapter *adapter, ULONG firstEntry, ULONG count, ULONG firstPfn)
{
    return WriteEntries(adapter, firstEntry, count, firstPfn);
}

NTSTATUS QxgmAllocateEngineBuffers(QxgmAdapter *adapter)
{
    QxgmEngineMemory &engine = adapter->Engine;
    adapter->Hw.PeerRangeRoutine = reinterpret_cast<PVOID>(QxgmMapPeerRange);
    // Without laid-out video memory the adapter runs without an engine.
    if (!adapter->Hw.RegisterBase || !adapter->Hw.Layout.LocalSegmentEnd)
        return STATUS_SUCCESS;
    NTSTATUS status = AllocateGartPages(adapter, 1, &engine.DummyPage);
    if (NT_SUCCESS(status)) {
        QxgmSetGartDummyPage(adapter, PagePhysical(engine.DummyPage, 0)); // what unmapped entries point at
        status = AllocateFencePages(adapter);
    }
    if (NT_SUCCESS(status))
        status = AllocateGartPages(adapter, 1, &engine.StateBlockPage);
    if (NT_SUCCESS(status) && !QxgmRingThroughRegisters(adapter->Hw))
        status = AllocateGartPages(adapter, QXGM_RING_PAGES, &engine.Ring);
    if (NT_SUCCESS(status))
        status = PlaceRing(adapter);
    if (NT_SUCCESS(status))
        status = AllocateGartPages(adapter, 1, &engine.SparePage);
    if (NT_SUCCESS(status))
        status = CarveLocalAreas(adapter);
    if (!NT_SUCCESS(status)) {
        QxgmDebugPrint(DPFLTR_ERROR_LEVEL, "QxgmAllocateEngineBuffers failed: 0x%08X\n", (ULONG)status);
        QxgmFreeEngineBuffers(adapter);
        return status;
    }
    return STATUS_SUCCESS;
}

VOID QxgmFreeEngineBuffers(QxgmAdapter *adapter)
{
    QxgmEngineMemory &engine = adapter->Engine;
    if (engine.Started)
        QxgmWaitEngineIdle(adapter);
    FreeApertureBuffer(adapter, &engine.SparePage);
    FreeApertureBuffer(adapter, &engine.Ring);
    FreeApertureBuffer(adapter, &engine.StateBlockPage);
    FreeApertureBuffer(adapter, &engine.ReadBackPage);
    FreeApertureBuffer(adapter, &engine.FenceArea);
    FreeApertureBuffer(adapter, &engine.DummyPage);
    adapter->Gart.DummyPage.QuadPart = 0;
    UnmapLocalAreas(adapter);
    if (engine.UsableTopBefore)
        adapter->Hw.Layout.LocalSegmentEnd = engine.UsableTopBefore;
    engine.UsableTopBefore = 0;
    engine.Started = 0;
    adapter->Submission.FencePage = nullptr;
    adapter->Submission.FencePageGpu = 0;
    QxgmRingState &ring = adapter->Ring;
    ring.RingBase = nullptr;
    ring.RingWrite = nullptr;
    ring.RingGpuAddress = 0;
    ring.RingSize = 0;
    ring.RingSizeDwords = 0;
    ring.RingFreeDwords = 0;
    ring.ReservedDwords = 0;
}
