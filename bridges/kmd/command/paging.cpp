// DxgkDdiBuildPagingBuffer: transfers through the copy engine, fills and
// swizzling copies through the 2D engine, and aperture maps in the GART.
#include "command/paging.h"

#include <initializer_list>

#include "command/device.h"
#include "command/submission.h"
#include "core/adapter.h"
#include "memory/allocation.h"
#include "memory/gart.h"

namespace
{

constexpr ULONG kPage = 4096;
constexpr UINT kSegmentSystem = 0;
constexpr UINT kSegmentAperture = 2;
// Packet sizes in bytes for the room checks: three dwords for a copy, twelve for a fill or a
// swizzling copy. They must match the number of words the Put calls write, because Put does not
// check the room itself.
constexpr ULONG kCopyBytes = 12;
constexpr ULONG kFillPacketBytes = 48;
constexpr ULONG kSwizzleBytes = 48;
constexpr ULONG kRangeBytes = QXGM_RANGE_INVALIDATE_DWORDS * 4;
constexpr ULONG kFillMaxPages = 2048; // 8 MB a packet
// 1024 pixels of 4 bytes make one 4096-byte row, so a full row of a fill is exactly one page.
constexpr ULONG kFillRowPixels = 1024;
constexpr ULONG kFillSurfaceWord = QXGM_2D_FORMAT_32 << 16 | kPage; // linear, 4096-byte rows
constexpr ULONG kLinkFlags = 0x3000;                                // LinkMirrored, LinkInstanced

// The DMA buffer as far as the call may write it.
struct Out {
    PULONG Cursor;
    ULONG Left; // bytes
};

// Appends the words and lowers Left without testing the room, so a caller compares Left with the
// packet size first. Left is unsigned: writing more than it holds would wrap it to a huge count
// and defeat the checks that follow.
VOID Put(Out &o, std::initializer_list<ULONG> words)
{
    for (ULONG word : words)
        *o.Cursor++ = word;
    o.Left -= static_cast<ULONG>(words.size() * 4);
}

QxgmAllocation *AllocationOf(HANDLE handle)
{
    return static_cast<QxgmAllocation *>(handle);
}

ULONG Min(ULONG a, ULONG b)
{
    return a < b ? a : b;
}

// Rows go into bits 13 to 25 and columns into bits 0 to 12, so neither may exceed 8191. The
// largest fill, 2048 rows of 1024 pixels, gives 0x01000400.
ULONG SizeWord(ULONG rows, ULONG columns)
{
    return (rows & 0x1FFF) << 13 | (columns & 0x1FFF);
}

// The GPU number of the Windows 7 system context the buffer is built for, 0
// without one.
ULONG SystemContextGpu(const DXGKARG_BUILDPAGINGBUFFER *request)
{
    // The number counts from one, which leaves 0 to mean no context. ContextAdapter subtracts one
    // for the look-up in the chain, so number 2 asks for index 1.
    const auto *context = static_cast<const QxgmContext *>(request->hSystemContext);
    return context ? context->EngineAffinity : 0;
}

// The adapter of the chain that renders for the system context.
QxgmAdapter *ContextAdapter(QxgmAdapter *adapter, const DXGKARG_BUILDPAGINGBUFFER *request)
{
    const ULONG gpu = SystemContextGpu(request);
    return gpu ? QxgmFindLinkedAdapter(adapter, gpu - 1) : adapter;
}

// The address mask of the range-invalidate block: the bits the range
// [b, b + size) changes, from bit 8 up, cleared from 0xFFFFFF00.
ULONG RangeMask(ULONG b, ULONG size)
{
    const ULONG base = b & ~0xFFu;
    // The highest bit that differs between start and end decides the size of the block. For b =
    // 0x12300 and size = 0x1000 the end is 0x13300, the highest changed bit is 12, and the mask
    // becomes 0xFFFFE000.
    const ULONG changed = base ^ (base + size);
    for (int n = 31; n >= 8; n--)
        if (changed >> n & 1) {
            // Bit 31 is handled apart because shifting a 32-bit value by 32 is undefined in C++.
            const ULONG bits = n == 31 ? 0xFFFFFFFFu : (1u << (n + 1)) - 1;
            return 0xFFFFFF00u & ~bits;
        }
    return 0xFFFFFF00u;
}

// Moving pDmaBuffer to the cursor tells the graphics kernel how much was written; the zero offset
// ends the series of passes.
NTSTATUS Complete(DXGKARG_BUILDPAGINGBUFFER *request, const Out &o)
{
    request->pDmaBuffer = o.Cursor;
    request->MultipassOffset = 0;
    return STATUS_SUCCESS;
}

// Hands back what fits so far and the progress in bytes. The graphics kernel calls again with a
// new buffer and the same MultipassOffset, and the builders resume from there. A progress of 0
// makes the next call run the first-pass steps again.
NTSTATUS AskForBuffer(DXGKARG_BUILDPAGINGBUFFER *request, const Out &o, ULONG progress)
{
    request->pDmaBuffer = o.Cursor;
    request->MultipassOffset = progress;
    return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
}

VOID PutFill(Out &o, ULONG pattern, ULONG destination, ULONG rows, ULONG columns)
{
    // Twelve words, the 48 bytes of kFillPacketBytes that Fill tests for. The pattern is one
    // 32-bit pixel, and rows and columns count pixels of that size.
    Put(o, {0x25006810, pattern, 0x25006804, 0xFFFFFFFF, 0x25016808, 0xFFFFFFFF, 0xFFFFFFFF, QXGM_2D_FILL,
            destination, kFillSurfaceWord, 0, SizeWord(rows, columns)});
}

// The hybrid copy of an allocation in the peer range, as the engine reaches it.
ULONG HybridCopyGpu(const QxgmAdapter *adapter, const QxgmAllocation *allocation)
{
    // A table entry takes 4 bytes and maps one 4 KB page, so table bytes / 4 * 4096 is the address
    // space the table spans. With both tables 0x1000 bytes long, the result lies 2048 pages, or 8
    // MB, past the end of video memory, plus the region's own address. PatchForm::PeerRegion in
    // patch.cpp forms the same address.
    const ULONG firstEntry = (adapter->Hw.Layout.GartTableSize + adapter->Hw.Layout.PeerTableSize) / 4;
    return adapter->Hw.VideoMemorySize + firstEntry * kPage + allocation->regionAddress;
}

NTSTATUS Fill(QxgmAdapter *adapter, DXGKARG_BUILDPAGINGBUFFER *request, Out &o)
{
    const auto &fill = request->Fill;
    // A size the packets cannot cover whole would leave bytes unfilled.
    if (fill.FillSize % 4 != 0)
        return STATUS_INVALID_PARAMETER;
    const QxgmAllocation *allocation = AllocationOf(fill.hAllocation);
    const bool hybrid = allocation && allocation->regionNode;
    // A hybrid allocation gets two packets per step, one for each copy. Room is tested for the
    // pair, so a pass cannot end with one copy filled and the other not, and a single progress
    // value serves both.
    const ULONG packetBytes = hybrid ? 2 * kFillPacketBytes : kFillPacketBytes;
    if (request->MultipassOffset == 0) {
        QxgmStatsAdd64(adapter, QXGM_STATS_FILLS, 1);
        QxgmStatsAdd64(adapter, QXGM_STATS_FILL_BYTES, static_cast<ULONG>(fill.FillSize));
    }
    if (o.Left < packetBytes)
        return AskForBuffer(request, o, request->MultipassOffset);
    const ULONG size = static_cast<ULONG>(fill.FillSize);
    ULONG done = request->MultipassOffset;
    while (done < size) {
        if (o.Left < packetBytes)
            return AskForBuffer(request, o, done);
        // Whole 4 KB rows, 8 MB at most; the tail under a page is one row of
        // its own.
        const ULONG pages = Min((size - done) / kPage, kFillMaxPages);
        // For 0x2804 bytes the first step fills 2 rows of 1024 pixels (0x2000 bytes), and the
        // second fills one row of 0x804 / 4 = 513 pixels. The multiple-of-4 test above keeps that
        // last division exact.
        const ULONG rows = pages ? pages : 1;
        const ULONG columns = pages ? kFillRowPixels : (size - done) / 4;
        const ULONG bytes = pages ? pages * kPage : size - done;
        PutFill(o, fill.FillPattern, fill.Destination.SegmentAddress.u.LowPart + done, rows, columns);
        if (hybrid)
            PutFill(o, fill.FillPattern, HybridCopyGpu(adapter, allocation) + done, rows, columns);
        done += bytes;
    }
    return Complete(request, o);
}

// A transfer with system memory on one side: one copy command per run of
// physically consecutive pages of the MDL chain (512 KB at most).
NTSTATUS TransferSystem(QxgmAdapter *adapter, DXGKARG_BUILDPAGINGBUFFER *request, Out &o)
{
    const auto &t = request->Transfer;
    const bool upload = t.Source.SegmentId == kSegmentSystem;
    const QxgmAllocation *allocation = AllocationOf(t.hAllocation);
    // One bound for the copies and the walk of the chain.
    const ULONG c = allocation ? Min(allocation->size, static_cast<ULONG>(t.TransferSize))
                               : static_cast<ULONG>(t.TransferSize);
    if (request->MultipassOffset == 0) {
        QxgmStatsAdd64(adapter, upload ? QXGM_STATS_UPLOADS : QXGM_STATS_DOWNLOADS, 1);
        QxgmStatsAdd64(adapter, upload ? QXGM_STATS_UPLOAD_BYTES : QXGM_STATS_DOWNLOAD_BYTES, c);
        if (upload) {
            // Room for the invalidate block and one copy is required together, so a first pass
            // that writes the block also makes progress. Otherwise a retry with progress 0 would
            // emit the block again.
            if (o.Left < kRangeBytes + kCopyBytes)
                return AskForBuffer(request, o, 0);
            QxgmEmitRangeInvalidate(request, adapter, &o.Cursor, o.Left);
            // Without an allocation the call writes nothing and leaves the cursor where it was,
            // yet Left still drops by the block's size; it then understates the room.
            o.Left -= kRangeBytes;
        }
    }
    if (o.Left < kCopyBytes)
        return AskForBuffer(request, o, request->MultipassOffset);

    const ULONG video =
        (upload ? t.Destination.SegmentAddress.u.LowPart : t.Source.SegmentAddress.u.LowPart) +
        t.TransferOffset;
    // The byte of the chain where this pass starts: MdlOffset pages in, then
    // the progress.
    PMDL mdl = upload ? t.Source.pMdl : t.Destination.pMdl;
    // Computed in 64 bits because MdlOffset * 4096 can exceed 32 bits. With MdlOffset = 3 and
    // 0x2000 bytes done, skip is 0x5000; if the first MDL holds 0x4000 bytes, the pass starts
    // 0x1000 bytes into the second.
    ULONGLONG skip = static_cast<ULONGLONG>(t.MdlOffset) * kPage + request->MultipassOffset;
    while (mdl && skip >= MmGetMdlByteCount(mdl)) {
        skip -= MmGetMdlByteCount(mdl);
        mdl = mdl->Next;
    }
    ULONG inMdl = static_cast<ULONG>(skip);
    ULONG done = request->MultipassOffset;
    // A chain shorter than the transfer ends the loop where the chain ends, and the request then
    // completes with what was copied.
    while (done < c && mdl) {
        const ULONG mdlBytes = MmGetMdlByteCount(mdl);
        if (inMdl >= mdlBytes) {
            mdl = mdl->Next;
            inMdl = 0;
            continue;
        }
        if (o.Left < kCopyBytes)
            return AskForBuffer(request, o, done);
        const PPFN_NUMBER frames = MmGetMdlPfnArray(mdl);
        // The data may start inside the MDL's first page, so the byte offset is added before the
        // position is split into a frame index and an offset within that page.
        const ULONG position = MmGetMdlByteOffset(mdl) + inMdl;
        ULONG page = position / kPage;
        const ULONG limit = Min(Min(c - done, mdlBytes - inMdl), QXGM_COPY_MAX_BYTES);
        ULONG run = (page + 1) * kPage - position;
        // frames[page + 1] is read only while the run is shorter than the limit, that is, while
        // the MDL still has bytes on that page. With a start offset of 0x800 and frames 0x100,
        // 0x101, 0x200, the run grows from 0x800 to 0x1800 and stops at the gap.
        while (run < limit && frames[page + 1] == frames[page] + 1) {
            page++;
            run += kPage;
        }
        run = Min(run, limit);
        const ULONG system = (frames[position / kPage] << 12 | position % kPage) | QXGM_COPY_SYSTEM_ADDRESS;
        const ULONG gpu = video + done;
        // The byte count sits above bit 4 of the header: a run of 0x1800 bytes gives 0x30018004.
        // The source comes before the destination, so the direction just swaps the two addresses.
        Put(o, {QXGM_COPY_ENGINE_HEADER | run << 4, upload ? system : gpu, upload ? gpu : system});
        done += run;
        inMdl += run;
    }
    return Complete(request, o);
}

// The swizzling copy converts a whole tiled allocation of 16- or 32-bit
// elements between its tiled and its linear layout.
bool SwizzlePath(const DXGKARG_BUILDPAGINGBUFFER *request, const QxgmAllocation *allocation)
{
    const auto &t = request->Transfer;
    // The swizzling copy is a single packet covering the allocation's full height and width, so a
    // partial transfer cannot use it. When this returns false, TransferGpu copies the bytes
    // linearly and leaves their layout as it is.
    if (!(t.Flags.Swizzle || t.Flags.Unswizzle) || !allocation || !allocation->tiled ||
        t.TransferOffset != 0 || t.TransferSize != allocation->size)
        return false;
    if (!allocation->resource)
        return true;
    // The product is formed in 64 bits so that a large pitch and row count cannot wrap and pass as
    // too small, or the reverse.
    return (allocation->bitsPerElement == 16 || allocation->bitsPerElement == 32) &&
           static_cast<ULONGLONG>(allocation->paddedRows) * allocation->pitch >= allocation->size;
}

NTSTATUS TransferGpu(QxgmAdapter *adapter, DXGKARG_BUILDPAGINGBUFFER *request, Out &o)
{
    const auto &t = request->Transfer;
    const QxgmAllocation *allocation = AllocationOf(t.hAllocation);
    const bool fromAperture = t.Source.SegmentId == kSegmentAperture;
    const bool swizzle = SwizzlePath(request, allocation);
    const ULONG first = swizzle ? kSwizzleBytes : kCopyBytes;
    if (request->MultipassOffset == 0) {
        QxgmStatsAdd64(adapter, fromAperture ? QXGM_STATS_APERTURE_COPIES : QXGM_STATS_GPU_COPIES, 1);
        QxgmStatsAdd64(adapter, fromAperture ? QXGM_STATS_APERTURE_COPY_BYTES : QXGM_STATS_GPU_COPY_BYTES,
                       static_cast<ULONG>(t.TransferSize));
        if (o.Left < kRangeBytes + first)
            return AskForBuffer(request, o, 0);
        QxgmEmitRangeInvalidate(request, adapter, &o.Cursor, o.Left);
        o.Left -= kRangeBytes;
    }
    const ULONG source = t.Source.SegmentAddress.u.LowPart + t.TransferOffset;
    const ULONG destination = t.Destination.SegmentAddress.u.LowPart + t.TransferOffset;
    if (swizzle) {
        if (o.Left < kSwizzleBytes)
            return AskForBuffer(request, o, request->MultipassOffset);
        const ULONG format = allocation->bitsPerElement == 32 ? QXGM_2D_FORMAT_32 : QXGM_2D_FORMAT_16;
        const ULONG pitch = allocation->pitch & 0xFFFF;
        // SwizzlePath has required a TransferOffset of 0, so the plain segment addresses are used.
        // The tiled side has bit 24 set in its surface word: Swizzle marks the destination,
        // Unswizzle the source. For 32-bit elements and a pitch of 4096, the marked word is
        // 0x01501000 and the other 0x00501000.
        Put(o, {0x25006804, 0xFFFFFFFF, 0x25006820, 0xFFFFFFFF, QXGM_2D_COPY,
                t.Destination.SegmentAddress.u.LowPart, (t.Flags.Swizzle << 8 | format) << 16 | pitch,
                t.Source.SegmentAddress.u.LowPart, (t.Flags.Unswizzle << 8 | format) << 16 | pitch, 0, 0,
                SizeWord(allocation->height, allocation->width)});
        QxgmStatsAdd32(adapter, QXGM_STATS_SWIZZLE_TRANSFERS, 1);
        return Complete(request, o);
    }
    // Exactly the bytes asked for: a chunk rounded up would write past the
    // destination.
    const ULONG size = static_cast<ULONG>(t.TransferSize);
    ULONG done = request->MultipassOffset;
    while (done < size) {
        if (o.Left < kCopyBytes)
            return AskForBuffer(request, o, done);
        // A transfer of 0x90000 bytes becomes commands of 0x80000 and 0x10000 bytes.
        const ULONG chunk = Min(size - done, QXGM_COPY_MAX_BYTES);
        Put(o, {QXGM_COPY_ENGINE_HEADER | chunk << 4, source + done, destination + done});
        done += chunk;
    }
    return Complete(request, o);
}

// A GART range wholly inside the aperture, else nothing is written.
bool InAperture(QxgmAdapter *adapter, SIZE_T first, SIZE_T count, PCSTR what)
{
    // Widened before the addition, so the sum does not wrap where SIZE_T has 32 bits.
    if (static_cast<ULONGLONG>(first) + count <= adapter->Gart.gartEntries)
        return true;
    QxgmDebugPrint(DPFLTR_WARNING_LEVEL, "BuildPagingBuffer: %s of pages %u+%u beyond the aperture refused\n",
                   what, static_cast<unsigned>(first), static_cast<unsigned>(count));
    return false;
}

bool LinkedAllocation(HANDLE handle)
{
    const QxgmAllocation *allocation = AllocationOf(handle);
    // Either of the two link bits is enough, and a null handle counts as not linked.
    return allocation && (allocation->flags & kLinkFlags);
}

VOID MapAperture(QxgmAdapter *adapter, const DXGKARG_BUILDPAGINGBUFFER *request)
{
    const auto &m = request->MapApertureSegment;
    QxgmStatsAdd64(adapter, QXGM_STATS_APERTURE_REQUESTS, 1);
    // A refused range is logged and otherwise dropped: the function returns nothing, and
    // DxgkDdiBuildPagingBuffer still reports success.
    if (!InAperture(adapter, m.OffsetInPages, m.NumberOfPages, "map"))
        return;
    const ULONG count = static_cast<ULONG>(m.NumberOfPages), first = static_cast<ULONG>(m.OffsetInPages);
    const BOOLEAN coherent = m.Flags.CacheCoherent;
    // The test for using the context's adapter depends on the chain. A lone adapter needs a
    // context number above 1 and a nonzero MdlOffset; a linked chain needs a system context and an
    // allocation with a link flag.
    const bool onContextAdapter = adapter->LinksInChain <= 1
                                      ? SystemContextGpu(request) > 1 && m.MdlOffset != 0
                                      : request->hSystemContext && LinkedAllocation(m.hAllocation);
    if (onContextAdapter)
        QxgmMapGartPagesOnAdapter(ContextAdapter(adapter, request), m.pMdl, count, first, m.MdlOffset,
                                  coherent);
    else
        QxgmMapGartPagesB(adapter, m.pMdl, count, first, m.MdlOffset, coherent);
}

VOID UnmapAperture(QxgmAdapter *adapter, const DXGKARG_BUILDPAGINGBUFFER *request)
{
    const auto &u = request->UnmapApertureSegment;
    QxgmStatsAdd64(adapter, QXGM_STATS_APERTURE_REQUESTS, 1);
    if (!InAperture(adapter, u.OffsetInPages, u.NumberOfPages, "unmap"))
        return;
    const ULONG count = static_cast<ULONG>(u.NumberOfPages), first = static_cast<ULONG>(u.OffsetInPages);
    const ULONGLONG dummy = static_cast<ULONGLONG>(u.DummyPage.QuadPart);
    if (adapter->LinksInChain > 1 && request->hSystemContext && LinkedAllocation(u.hAllocation))
        QxgmUnmapGartPagesOnAdapter(ContextAdapter(adapter, request), count, first, dummy);
    else
        QxgmUnmapGartPagesB(adapter, count, first, dummy);
}

} // namespace

HRESULT QxgmEmitRangeInvalidate(const DXGKARG_BUILDPAGINGBUFFER *request, QxgmAdapter *, PULONG *write,
                                ULONG bytesLeft)
{
    // A result of 0 covers both a written block and a request that needs none, so a caller that
    // must know compares the cursor before and after.
    const auto &t = request->Transfer;
    if (request->Operation != DXGK_OPERATION_TRANSFER || !t.hAllocation ||
        t.Destination.SegmentId == kSegmentSystem)
        return 0;
    if (bytesLeft < kRangeBytes)
        return E_OUTOFMEMORY;
    const ULONG b = t.Destination.SegmentAddress.u.LowPart + t.TransferOffset;
    const ULONG f = RangeMask(b, static_cast<ULONG>(t.TransferSize));
    Out o = {*write, bytesLeft};
    // Exactly QXGM_RANGE_INVALIDATE_DWORDS words, mostly a header followed by the address b and
    // the mask f. Adding or removing a word means changing that constant, because the room checks
    // and the callers' count of Left use it.
    Put(o, {0x54002806, 0x5400280A, 0x54003406, 0x56002804, b,          f, 0x56003404, b,          f,
            0x56002820, b,          f,          0x54005C01, 0x56002818, b, f,          0x56003418, b,
            f,          0x56002808, b,          f,          0x56003408, b, f,          0x56002848, b,
            f,          0x56003448, b,          f,          0x55004802, b});
    *write = o.Cursor;
    return 0;
}

NTSTATUS APIENTRY DxgkDdiBuildPagingBuffer(const HANDLE hAdapter,
                                           DXGKARG_BUILDPAGINGBUFFER *pBuildPagingBuffer)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    DXGKARG_BUILDPAGINGBUFFER *request = pBuildPagingBuffer;
    if (!adapter || !request)
        return STATUS_INVALID_PARAMETER;
    // From here on the counters, the flush flag and the address layout are those of the adapter
    // the system context renders on.
    if (request->hSystemContext)
        adapter = ContextAdapter(adapter, request);
    // Counts calls, so a request split into three passes adds three.
    QxgmStatsAdd64(adapter, QXGM_STATS_PAGING_REQUESTS, 1);

    // Rounded down to whole dwords: 4099 bytes count as 4096. A missing buffer counts as no room,
    // which stops transfers and fills but not the aperture operations, since those write no
    // commands.
    Out o = {static_cast<PULONG>(request->pDmaBuffer), request->pDmaBuffer ? request->DmaSize & ~3u : 0};
    switch (request->Operation) {
    case DXGK_OPERATION_TRANSFER:
        // Tested before the room, so an empty request succeeds even without a buffer.
        if (request->Transfer.TransferSize == 0)
            return STATUS_SUCCESS;
        if (o.Left == 0)
            return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
        adapter->Submission.PagingFlushPending = 1;
        if (request->Transfer.Source.SegmentId == kSegmentSystem ||
            request->Transfer.Destination.SegmentId == kSegmentSystem)
            return TransferSystem(adapter, request, o);
        return TransferGpu(adapter, request, o);
    case DXGK_OPERATION_FILL:
        if (request->Fill.FillSize == 0)
            return STATUS_SUCCESS;
        if (o.Left == 0)
            return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
        adapter->Submission.PagingFlushPending = 1;
        return Fill(adapter, request, o);
    // These operations are accepted without writing a command; pDmaBuffer stays where it was.
    case DXGK_OPERATION_DISCARD_CONTENT:
    case DXGK_OPERATION_READ_PHYSICAL:
    case DXGK_OPERATION_WRITE_PHYSICAL:
    case DXGK_OPERATION_SPECIAL_LOCK_TRANSFER:
        return STATUS_SUCCESS;
    case DXGK_OPERATION_MAP_APERTURE_SEGMENT:
        MapAperture(adapter, request);
        return STATUS_SUCCESS;
    case DXGK_OPERATION_UNMAP_APERTURE_SEGMENT:
        UnmapAperture(adapter, request);
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}
