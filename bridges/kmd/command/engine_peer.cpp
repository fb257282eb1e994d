// Other adapters' frame buffers in this adapter's page table: the peer
// windows of a link chain or of unlinked adapters, and the hybrid manager's
// peer range.
#include "command/engine.h"
#include "core/adapter.h"
#include "memory/allocation.h"
#include "memory/gart.h"
#include "services/services.h"

namespace
{

constexpr ULONG kPeerRangeLimit = 0x10000000; // 256 MB
constexpr ULONG kPeerRangeEntries = kPeerRangeLimit / QXGM_GART_PAGE_SIZE;

// The peer-window entries follow the adapter's own page table.
ULONG PeerTableFirstEntry(const QxgmAdapter *adapter)
{
    return adapter->Hw.Layout.GartTableSize / 4;
}

ULONG PeerTableEntries(const QxgmAdapter *adapter)
{
    return adapter->Hw.Layout.PeerTableSize / 4;
}

// Writes one window after another into 'into', never past its peer table.
class PeerWriter
{
  public:
    explicit PeerWriter(QxgmAdapter *into) : into_(into)
    {
        for (auto &window : into_->Engine.PeerWindows)
            window = {nullptr, 0};
    }

    bool Window(const QxgmAdapter *peer, ULONG pages)
    {
        const ULONG room = PeerTableEntries(into_) - used_;
        if (pages > room) {
            QxgmDebugPrint(DPFLTR_ERROR_LEVEL, "peer window of %u pages cut to %u\n", pages, room);
            pages = room;
        }
        if (!QxgmWriteGartEntries(into_, PeerTableFirstEntry(into_) + used_, pages,
                                  (ULONG)(peer->Hw.FrameBufferPhysical >> 12)))
            return false;
        if (slot_ < QXGM_PEER_WINDOW_SLOTS)
            into_->Engine.PeerWindows[slot_++] = {
                peer, into_->Hw.VideoMemorySize + (PeerTableFirstEntry(into_) + used_) * QXGM_GART_PAGE_SIZE};
        used_ += pages;
        return true;
    }

  private:
    QxgmAdapter *into_;
    ULONG used_ = 0;
    ULONG slot_ = 0;
};

ULONG WindowPages(ULONG memory, ULONG reserved)
{
    return memory > reserved ? (memory - reserved) / QXGM_GART_PAGE_SIZE : 0;
}

bool HasPageTable(const QxgmAdapter *adapter)
{
    return adapter->Hw.RegisterBase && adapter->Hw.Layout.GartTableSize != 0;
}

} // namespace

NTSTATUS QxgmMapPeerWindows(QxgmAdapter *adapter)
{
    const ULONG links = adapter->LinksInChain;
    for (ULONG i = 0; i < links; i++) {
        QxgmAdapter *into = QxgmFindLinkedAdapter(adapter, i);
        if ((into == adapter && i != adapter->LinkIndex) || !HasPageTable(into))
            continue; // that member has not started
        PeerWriter writer(into);
        for (ULONG j = 0; j < links; j++) {
            QxgmAdapter *peer = QxgmFindLinkedAdapter(adapter, j);
            if (j == i || (peer == adapter && j != adapter->LinkIndex))
                continue;
            if (!writer.Window(peer, WindowPages(peer->Hw.VideoMemorySize, peer->Hw.ReservedTop)))
                return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS QxgmMapPeerWindowsUnlinked(QxgmAdapter *adapter)
{
    // Every started adapter that is not linked shows the others; the part of
    // a peer's memory beyond its frame-buffer window cannot be reached.
    for (QxgmAdapter *into = QxgmFirstStartedAdapter; into; into = into->ChainNext) {
        if (into->LinksInChain > 1 || !HasPageTable(into))
            continue;
        PeerWriter writer(into);
        for (QxgmAdapter *peer = QxgmFirstStartedAdapter; peer; peer = peer->ChainNext) {
            if (peer == into || peer->LinksInChain > 1)
                continue;
            if (!peer->Hw.Layout.LocalSegmentEnd)
                break; // its memory is not laid out
            const ULONG reserved = peer->Hw.Layout.InvisibleRemainder + peer->Hw.ReservedTop;
            if (!writer.Window(peer, WindowPages(peer->Hw.VideoMemorySize, reserved)))
                return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    return STATUS_SUCCESS;
}

ULONG QxgmPeerWindowGpu(const QxgmAdapter *adapter, const QxgmAdapter *peer)
{
    for (const auto &window : adapter->Engine.PeerWindows)
        if (peer && window.Peer == peer)
            return window.Gpu;
    return 0;
}

BOOLEAN QxgmPeerViewShowsMember(const QxgmAdapter *adapter, ULONG member)
{
    if (!adapter || adapter->LinksInChain < 2 || member >= adapter->LinksInChain || adapter->Hw.HybridPeer ||
        adapter->Engine.PeerRangeSize)
        return FALSE;
    // The adapter itself, or a member that has not started, has no window.
    const QxgmAdapter *peer = QxgmFindLinkedAdapter(const_cast<QxgmAdapter *>(adapter), member);
    const ULONG first = adapter->Hw.VideoMemorySize + PeerTableFirstEntry(adapter) * QXGM_GART_PAGE_SIZE;
    return adapter->Engine.PeerWindows[0].Peer == peer && adapter->Engine.PeerWindows[0].Gpu == first ? TRUE
                                                                                                      : FALSE;
}

ULONG NTAPI QxgmMapPeerRange(PVOID context, const ULONG *range, const ULONG *other)
{
    auto *adapter = static_cast<QxgmAdapter *>(context);
    if (!adapter || !range)
        return 0;
    QxgmEngineMemory &engine = adapter->Engine;
    const ULONG size = range[2] > kPeerRangeLimit ? kPeerRangeLimit : range[2];
    engine.PeerRangePhysical = range[0];
    engine.PeerRangeSecond = range[1];
    engine.PeerRangeSize = size;
    // The range's entries follow the peer windows' (the fixed 256 KB block
    // of the page table, 256 MB of pages): the engine reaches an
    // allocation's copy there, at the region address past that first entry.
    ULONG pages = size / QXGM_GART_PAGE_SIZE;
    if (pages > kPeerRangeEntries)
        pages = kPeerRangeEntries;
    if (HasPageTable(adapter))
        QxgmWriteGartEntries(adapter, PeerTableFirstEntry(adapter) + PeerTableEntries(adapter), pages,
                             range[0] >> 12);
    if (other)
        for (ULONG i = 0; i < 3; i++)
            engine.PeerRangeOther[i] = other[i];
    // The copies of hybrid-peer allocations are placed in the range by its
    // heap; a heap that still holds copies stays.
    QxgmRegionHeap *&heap = adapter->Allocations.RegionHeap;
    if (heap && heap->allocations == 0) {
        QxgmRegionHeapDestroy(heap);
        heap = nullptr;
    }
    if (!heap) {
        heap = QxgmRegionHeapCreate(size);
        if (!heap)
            QxgmDebugPrint(DPFLTR_ERROR_LEVEL, "QxgmMapPeerRange: no region heap (pool exhausted)\n");
    }
    return 0;
}
