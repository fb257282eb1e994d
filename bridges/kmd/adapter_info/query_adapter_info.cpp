// DxgkDdiQueryAdapterInfo: the private adapter record, the driver
// capabilities and the memory segments.
#include <string.h>
#include "core/adapter.h"
#include "adapter_info/adapter_info.h"

namespace
{

// Answers the graphics kernel's adapter queries by switching on the raw type word and writing one
// record into the caller's buffer. The segment query also changes state: it renumbers the segments
// for the whole linked chain, then looks sizes up by those numbers, so the numbers have to be
// recorded before the descriptors are filled. A successful private-record query likewise marks the
// chain's members, while the capabilities and the hybrid query deal with the given adapter alone.
// Missing pointers and unknown types end in STATUS_INVALID_PARAMETER.
constexpr UINT kPrivateHybridType = 255;
constexpr UINT kPresentationCapsWin7 = 0x814B804;

// The segment sizes in the memory statistics record (the 584-byte record
// shared with the user-mode drivers), 64-bit little-endian.
constexpr ULONG kStatsLocalSegmentSize = 0x208;
constexpr ULONG kStatsApertureSegmentSize = 0x210;
// The last field ends at 0x210 + 8 = 0x218, or 536 bytes, which has to lie inside the shared
// record.
static_assert(kStatsApertureSegmentSize + 8 <= QXGM_SUBMISSION_SHARED_SIZE);

// The local size is looked up by identifier, so LocalSegmentId must be set first. The aperture
// size comes straight from the layout, because ResetSegmentIds calls this while the aperture
// identifier is 0, for which QxgmSegmentBytes would answer 0. An adapter without a statistics
// record is passed over.
VOID StoreSegmentSizes(QxgmAdapter *adapter)
{
    auto *stats = static_cast<UCHAR *>(adapter->SubmissionShared);
    if (!stats)
        return;
    ULONGLONG local = QxgmSegmentBytes(&adapter->Hw, adapter->Hw.LocalSegmentId);
    ULONGLONG aperture = QxgmApertureSegmentBytes(&adapter->Hw, adapter->Hw.Layout.ApertureReservedPages);
    memcpy(stats + kStatsLocalSegmentSize, &local, sizeof local);
    memcpy(stats + kStatsApertureSegmentSize, &aperture, sizeof aperture);
}

// A stored count of 0 is taken as 1, so the chain loops still run once for an adapter that is not
// linked.
ULONG ChainLength(const QxgmAdapter *adapter)
{
    return adapter->LinksInChain ? adapter->LinksInChain : 1;
}

// Every adapter of the chain starts over with the local segment only.
VOID ResetSegmentIds(QxgmAdapter *adapter)
{
    for (ULONG link = 0; link < ChainLength(adapter); link++) {
        QxgmAdapter *member = QxgmFindLinkedAdapter(adapter, link);
        member->Hw.LocalSegmentId = 1;
        member->Hw.ApertureSegmentId = 0;
        member->Hw.InvisibleSegmentId = 0;
        StoreSegmentSizes(member);
    }
}

// The numbers are worked out from the queried adapter and given to each member alike. A 0 records
// that the segment is absent, and QxgmSegmentBytes then reports no bytes for it.
VOID RecordSegmentIds(QxgmAdapter *adapter, ULONG aperture, ULONG invisible)
{
    for (ULONG link = 0; link < ChainLength(adapter); link++) {
        QxgmAdapter *member = QxgmFindLinkedAdapter(adapter, link);
        member->Hw.ApertureSegmentId = aperture;
        member->Hw.InvisibleSegmentId = invisible;
    }
}

// Identifiers count from 1 and a descriptor sits at its identifier minus one. With an aperture and
// an invisible remainder the numbers are 1, 2 and 3; without the aperture the invisible segment
// moves up to 2.
NTSTATUS QuerySegments(QxgmAdapter *adapter, DXGK_QUERYSEGMENTOUT *out)
{
    const QxgmHardware &hw = adapter->Hw;
    ResetSegmentIds(adapter);
    UINT count = 1, aperture = 0, invisible = 0;
    if (hw.AperturePresent)
        aperture = ++count;
    // Rounded down to whole 4 KB pages: a remainder of 0x1800 gives 0x1000, and one below 0x1000
    // gives no segment at all.
    ULONG invisibleBytes = hw.Layout.InvisibleRemainder & ~0xFFFu;
    if (invisibleBytes)
        invisible = ++count;
    // Has to come before the descriptors: QxgmSegmentBytes matches against the recorded
    // identifiers and would return 0 for the new ones.
    RecordSegmentIds(adapter, aperture, invisible);
    out->NbSegment = count;
    // The kernel asks twice, first without an array to learn the count and then with one. Both
    // passes compute the same numbers, and the array needs room for count descriptors.
    if (out->pSegmentDescriptor) {
        DXGK_SEGMENTDESCRIPTOR *d = out->pSegmentDescriptor;
        memset(d, 0, count * sizeof *d);
        d[0].BaseAddress.QuadPart = 0;
        d[0].CpuTranslatedAddress.QuadPart = (LONGLONG)hw.FrameBufferPhysical;
        d[0].Size = (SIZE_T)QxgmSegmentBytes(&hw, hw.LocalSegmentId);
        d[0].CommitLimit = d[0].Size;
        d[0].Flags.Value = DXGK_SEGMENT_CPUVISIBLE;
        if (aperture) {
            DXGK_SEGMENTDESCRIPTOR &a = d[aperture - 1];
            // The aperture's range begins where video memory ends, so it does not overlap the
            // local segment in the GPU's address space.
            a.BaseAddress.QuadPart = hw.VideoMemorySize;
            a.Size = (SIZE_T)QxgmSegmentBytes(&hw, aperture);
            a.CommitLimit = a.Size;
            a.Flags.Value = DXGK_SEGMENT_APERTURE | DXGK_SEGMENT_CACHECOHERENT;
        }
        if (invisible) {
            // This segment starts where the CPU's window onto the frame buffer ends. Its flags
            // stay 0 from the memset, so it is not reported as CPU-visible.
            DXGK_SEGMENTDESCRIPTOR &v = d[invisible - 1];
            v.BaseAddress.QuadPart = hw.FrameBufferBarLength;
            v.Size = (SIZE_T)QxgmSegmentBytes(&hw, invisible);
            v.CommitLimit = v.Size;
        }
        // Without an aperture segment this is 0.
        out->PagingBufferSegmentId = aperture;
        out->PagingBufferSize = 0x10000;
        out->PagingBufferPrivateDataSize = 0;
    }
    return STATUS_SUCCESS;
}

VOID FillDriverCaps(QxgmAdapter *adapter, DXGK_DRIVERCAPS *caps, UINT size)
{
    const QxgmHardware &hw = adapter->Hw;
    // Built whole on the stack, so that a short output buffer can receive just the leading part in
    // the final copy.
    DXGK_DRIVERCAPS c;
    memset(&c, 0, sizeof c);
    c.HighestAcceptableAddress.QuadPart = 0xFFFFFFFF;
    c.MaxAllocationListSlotId = QxgmMaxAllocationListSlotId();
    c.ApertureSegmentCommitLimit = (SIZE_T)QxgmApertureSegmentBytes(&hw, hw.Layout.ApertureReservedPages);
    c.MaxPointerWidth = c.MaxPointerHeight = 64;
    c.PointerCaps = DXGK_POINTERCAPS_MONOCHROME | DXGK_POINTERCAPS_COLOR | DXGK_POINTERCAPS_MASKEDCOLOR;
    c.NumberOfSwizzlingRanges = 16;
    c.MaxOverlays = (hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION) ? 0 : 2;
    c.GammaRampCaps = DXGK_GAMMARAMPCAPS_RGB256x3x16;
    c.MaxQueuedFlipOnVSync = 1;
    c.FlipCaps = DXGK_FLIPCAPS_FLIPONVSYNCWITHNOWAIT | DXGK_FLIPCAPS_FLIPONVSYNCMMIO;
    if (hw.ImmediateFlipAvailable)
        c.FlipCaps |= DXGK_FLIPCAPS_FLIPIMMEDIATEMMIO;
    c.SchedulingCaps = DXGK_SCHEDULINGCAPS_MULTIENGINEAWARE | DXGK_SCHEDULINGCAPS_VSYNCPOWERSAVEAWARE;
    c.GpuEngineTopology = 0;
    c.LinkedAdapterCount = adapter->LinksInChain;
    // 0x601 is Windows 7 (version 6.1); on earlier systems both values stay 0. The granularity is
    // placed by byte offset, as a 4-byte value of 4096.
    if (adapter->OsVersion >= 0x601) {
        c.PresentationCaps = kPresentationCapsWin7;
        ULONG granularity = 0x1000;
        memcpy(reinterpret_cast<UCHAR *>(&c) + DXGK_DRIVERCAPS_OFFSET_328, &granularity, 4);
    }
    // Other interface versions do not size-check: write no more than given.
    memcpy(caps, &c, size < sizeof c ? size : sizeof c);
}

} // namespace

NTSTATUS NTAPI DxgkDdiQueryAdapterInfo(const HANDLE hAdapter, PCDXGKARG_QUERYADAPTERINFO pQueryAdapterInfo)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !pQueryAdapterInfo || !pQueryAdapterInfo->pOutputData)
        return STATUS_INVALID_PARAMETER;
    const DXGKARG_QUERYADAPTERINFO &q = *pQueryAdapterInfo;
    // Private types lie outside the enumeration: read the word as it is.
    UINT type;
    memcpy(&type, &q.Type, sizeof type);
    switch (type) {
    case DXGKQAITYPE_UMDRIVERPRIVATE: {
        NTSTATUS status = QxgmFillUmdAdapterInfo(
            &adapter->Hw, adapter->OsVersion, adapter->LinksInChain,
            QxgmClockSharedOption(adapter, QXGM_CLOCK_SHARED_MULTI_ADAPTER), q.pOutputData, q.OutputDataSize);
        // The user-mode drivers ask whether their record was given out
        // (class 1 code 24); every member of the chain says so.
        if (NT_SUCCESS(status))
            for (ULONG link = 0; link < ChainLength(adapter); link++)
                QxgmFindLinkedAdapter(adapter, link)->Hw.UmdRecordAsked = 1;
        return status;
    }
    case DXGKQAITYPE_DRIVERCAPS: {
        // The full size is demanded only under the Windows 7 interface. With another version, or
        // no kernel interface recorded, a shorter buffer is accepted and gets a truncated record.
        bool win7 =
            adapter->KernelInterface && adapter->KernelInterface->Version == DXGKDDI_INTERFACE_VERSION_WIN7;
        if (win7 && q.OutputDataSize < sizeof(DXGK_DRIVERCAPS))
            return STATUS_INVALID_PARAMETER;
        FillDriverCaps(adapter, static_cast<DXGK_DRIVERCAPS *>(q.pOutputData), q.OutputDataSize);
        return STATUS_SUCCESS;
    }
    case DXGKQAITYPE_QUERYSEGMENT:
        if (q.OutputDataSize != sizeof(DXGK_QUERYSEGMENTOUT))
            return STATUS_INVALID_PARAMETER;
        return QuerySegments(adapter, static_cast<DXGK_QUERYSEGMENTOUT *>(q.pOutputData));
    case kPrivateHybridType: {
        if (q.OutputDataSize < 20)
            return STATUS_INVALID_PARAMETER;
        // The query itself is the signal: a large enough buffer marks the adapter as having a
        // hybrid peer. Only the first 8 bytes of the output are written, the rest stay as the
        // caller left them.
        adapter->Hw.HybridPeer = 1;
        ULONG answer[2] = {0, (ULONG)(ULONG_PTR)adapter->Hw.PeerRangeRoutine};
        memcpy(q.pOutputData, answer, sizeof answer);
        return STATUS_SUCCESS;
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
}
