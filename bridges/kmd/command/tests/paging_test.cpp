// The paging buffer through the simulated graphics kernel: each request is
// built into DMA buffers, submitted with the Paging flag and run by the
// simulated engine; the bytes (and the guard bytes around them) are checked
// in simulated memory, the commands in the buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "command/paging.h"
#include "command/tests/submit_fixture.h"
#include "memory/allocation.h"
#include "memory/gart.h"
#include "sim/bus.h"

namespace
{

// Frame numbers and MDL sizes count in these 4 KiB pages: a physical address shifted right by 12
// is its frame.
constexpr uint32_t kPage = 4096;
// The tests use this number both as a segment address and as an offset into the board's memory.
// SetUp fills the 40 MiB from here with the guard byte.
constexpr uint32_t kVideo = 16u << 20; // free local memory of the board
constexpr uint8_t kGuardByte = 0xA5;

// An MDL over system RAM whose pages are the given frames, in order.
class TestMdl
{
  public:
    // The frame array lies directly behind the MDL header, where MmGetMdlPfnArray looks for it;
    // header fields not set here stay zero. A byteCount of 0 means whole pages, so three frames
    // give 12288 bytes.
    explicit TestMdl(std::vector<ULONG> frames, ULONG byteCount = 0)
        : storage_(sizeof(MDL) + frames.size() * sizeof(PFN_NUMBER))
    {
        std::memcpy(storage_.data() + sizeof(MDL), frames.data(), frames.size() * sizeof(PFN_NUMBER));
        MDL *mdl = Get();
        mdl->ByteCount = byteCount ? byteCount : static_cast<ULONG>(frames.size() * kPage);
        // The move comes last because the storage size, the copy and ByteCount above all still
        // read the parameter.
        frames_ = std::move(frames);
    }
    // The pointer leads into storage_, so the TestMdl has to outlive every request that carries
    // it.
    MDL *Get() { return reinterpret_cast<MDL *>(storage_.data()); }
    // The frame is widened to 64 bits before the shift; frame 0x100000 is the address 4 GiB, which
    // a 32-bit shift would turn into 0.
    uint8_t *Page(size_t i) { return sim::bus::HostFromPhysical(uint64_t(frames_[i]) << 12, kPage); }

  private:
    std::vector<uint8_t> storage_;
    std::vector<ULONG> frames_;
};

// Tests build a request with the helpers, run it through Page() and then compare RAM pages,
// guarded video memory, command words and the adapter's counters. The board and the RAM block are
// set up afresh for each test.
class PagingTest : public SubmitTest
{
  protected:
    void SetUp() override
    {
        StartFamily(13);
        // System RAM for the MDLs: one contiguous block whose frames the
        // tests hand out in any order.
        PHYSICAL_ADDRESS highest;
        highest.QuadPart = 0x7FFFFFFF;
        // 300 pages make 1228800 bytes. Being physically contiguous, they let Frame() compute a
        // frame by adding the page number.
        ram_ = static_cast<uint8_t *>(MmAllocateContiguousMemory(kRamPages * kPage, highest));
        // A fatal failure here makes gtest skip the test body but still call TearDown, which
        // therefore has to cope with a null ram_.
        ASSERT_NE(ram_, nullptr);
        firstFrame_ = static_cast<ULONG>(MmGetPhysicalAddress(ram_).QuadPart >> 12);
        // The i * 7 part repeats identically in each page, so the page number is added to tell
        // pages apart: byte 0 of page 5 holds 5, byte 0 of page 3 holds 3. A copy that takes pages
        // in the wrong order then shows up.
        for (uint32_t i = 0; i < kRamPages * kPage; i++)
            ram_[i] = static_cast<uint8_t>(i * 7 + i / kPage);
        // 40 MiB covers the largest layout used below, two 16 MiB blocks side by side, and leaves
        // guard bytes behind them.
        std::memset(hw_->VideoMemory() + kVideo, kGuardByte, 40u << 20);
    }
    void TearDown() override
    {
        // The block goes back before the base class takes down the simulated system it was
        // allocated from.
        if (ram_)
            MmFreeContiguousMemory(ram_);
        SubmitTest::TearDown();
    }

    ULONG Frame(uint32_t page) const { return firstFrame_ + page; }
    uint8_t *Ram(uint32_t page) { return ram_ + page * kPage; }
    uint8_t *Local(uint32_t offset) { return hw_->VideoMemory() + offset; }

    // Builds, submits and runs the request; every pass's fence completes.
    simdxgk::PagingResult Page(const DXGKARG_BUILDPAGINGBUFFER &request, UINT dmaSize = 0x10000,
                               unsigned maxPasses = 64)
    {
        simdxgk::PagingResult r = simdxgk::BuildPaging(index_, request, dmaSize, maxPasses);
        // A refused request, such as one whose buffer is too small, brings back no fence, so there
        // is nothing to wait for. Otherwise waiting for the last pass's fence covers the earlier
        // passes too.
        if (!r.fences.empty()) {
            EXPECT_TRUE(WaitCompleted(r.fences.back(), 120));
        }
        // Checked for refused requests as well: neither kind may leave an engine fault behind.
        EXPECT_TRUE(engine_->Faults().empty());
        return r;
    }

    // The request points at the shared allocation_ and is not independent of it. A test may still
    // change allocation_.size after this call, and a second call changes the size the first
    // request sees.
    DXGKARG_BUILDPAGINGBUFFER Upload(MDL *mdl, uint32_t bytes, uint32_t destination)
    {
        DXGKARG_BUILDPAGINGBUFFER r = {};
        r.Operation = DXGK_OPERATION_TRANSFER;
        allocation_.size = bytes;
        r.Transfer.hAllocation = &allocation_;
        r.Transfer.TransferSize = bytes;
        // Segment 0 stands for system memory, which is why this side is given by an MDL and the
        // other by a segment address.
        r.Transfer.Source.SegmentId = 0;
        r.Transfer.Source.pMdl = mdl;
        r.Transfer.Destination.SegmentId = 1;
        r.Transfer.Destination.SegmentAddress.QuadPart = destination;
        return r;
    }

    // Offset and count are in pages, not bytes. Aperture page n corresponds to entry n of the
    // adapter's GART table.
    simdxgk::PagingResult MapAperture(MDL *mdl, SIZE_T first, SIZE_T count)
    {
        DXGKARG_BUILDPAGINGBUFFER map = {};
        map.Operation = DXGK_OPERATION_MAP_APERTURE_SEGMENT;
        map.MapApertureSegment.OffsetInPages = first;
        map.MapApertureSegment.NumberOfPages = count;
        map.MapApertureSegment.pMdl = mdl;
        return Page(map);
    }

    // Collects the header word of each copy command in a buffer, in order, and passes over other
    // words such as the range block.
    static std::vector<uint32_t> CopyHeaders(const std::vector<uint32_t> &words)
    {
        std::vector<uint32_t> out;
        for (size_t i = 0; i < words.size();) {
            // The mask leaves out bits 4 to 27, which hold the byte count, so a copy of any size
            // matches.
            if ((words[i] & 0xF000000F) == 0x30000004) {
                out.push_back(words[i]);
                // A copy is three words: header, source, destination. Skipping the two addresses
                // keeps one that happens to look like a header from being counted.
                i += 3;
            } else {
                i++;
            }
        }
        return out;
    }

    // The byte count starts at bit 4: 40 bytes add 0x280 to the header, the largest copy of
    // 0x80000 bytes adds 0x800000.
    static uint32_t CopyOf(uint32_t bytes) { return QXGM_COPY_ENGINE_HEADER | bytes << 4; }

    // Has to cover the 256 consecutive pages of the one-megabyte case and the highest page number
    // a test picks, 202.
    static constexpr uint32_t kRamPages = 300;
    uint8_t *ram_ = nullptr;
    ULONG firstFrame_ = 0;
    QxgmAllocation allocation_ = {};
};

// ---- uploads and downloads through MDLs ----

struct MdlCase {
    const char *name;
    // Positions in the fixture's RAM block, turned into frames by Frame(). Their order is the
    // order of the data.
    std::vector<uint32_t> pages; // RAM pages of the MDL, in order
    uint32_t transferSize;
    uint32_t transferOffset;      // into the allocation (video side)
    uint32_t mdlOffset;           // pages into the MDL
    // Neighbouring pages with ascending consecutive frames share one copy, up to 0x80000 bytes;
    // any other step starts a new one. Pages 5, 3, 4, 9, 1 give 5 | 3 4 | 9 | 1, so 4096, 8192,
    // 4096 and 4096 bytes.
    std::vector<uint32_t> copies; // copy sizes expected
};

class MdlTransferTest : public PagingTest, public ::testing::WithParamInterface<MdlCase>
{
};

std::vector<uint32_t> Range(uint32_t first, uint32_t count)
{
    std::vector<uint32_t> v(count);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Checks the same upload three ways: the copy commands built, the bytes that arrive with the
// guards on both sides, and the counters.
TEST_P(MdlTransferTest, UploadCopiesExactlyTheBytesIntoVideoMemory)
{
    const MdlCase &c = GetParam();
    std::vector<ULONG> frames;
    for (uint32_t page : c.pages)
        frames.push_back(Frame(page));
    TestMdl mdl(frames);
    DXGKARG_BUILDPAGINGBUFFER request = Upload(mdl.Get(), c.transferSize, kVideo);
    request.Transfer.TransferOffset = c.transferOffset;
    request.Transfer.MdlOffset = c.mdlOffset;
    // Upload() set the size to the transfer alone. A transfer is cut to the allocation's end, so
    // the size must include the offset: 8192 + 8200 = 16392 in the offset case.
    allocation_.size = c.transferOffset + c.transferSize;
    simdxgk::PagingResult r = Page(request);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(r.buffers.size(), 1u);
    std::vector<uint32_t> expected;
    for (uint32_t bytes : c.copies)
        expected.push_back(CopyOf(bytes));
    EXPECT_EQ(CopyHeaders(r.buffers[0]), expected);
    EXPECT_EQ(r.buffers[0][0], 0x54002806u); // the range invalidate first
    // Byte i of the transfer is byte i of the MDL from its page mdlOffset.
    const uint8_t *video = Local(kVideo + c.transferOffset);
    // In the offset case (mdlOffset 2) byte 4100 belongs to entry 2 + 1 = 3 of the page list, RAM
    // page 40, at byte 4.
    for (uint32_t i = 0; i < c.transferSize; i++) {
        const uint32_t page = c.pages[c.mdlOffset + i / kPage];
        ASSERT_EQ(video[i], Ram(page)[i % kPage]) << "byte " << i;
    }
    EXPECT_EQ(video[c.transferSize], kGuardByte);
    // Without an offset the byte before the transfer lies below kVideo, where SetUp wrote no
    // guard.
    if (c.transferOffset) {
        EXPECT_EQ(video[-1], kGuardByte);
    }
    // One transfer counts as one upload, however many copies it was split into.
    EXPECT_EQ(QxgmStatsRead64(adapter_, QXGM_STATS_UPLOADS), 1u);
    EXPECT_EQ(QxgmStatsRead64(adapter_, QXGM_STATS_UPLOAD_BYTES), c.transferSize);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MdlTransferTest,
    ::testing::Values(
        MdlCase{"OneMegabyteConsecutive", Range(0, 256), 1u << 20, 0, 0, {0x80000, 0x80000}},
        MdlCase{"ScatteredPages", {5, 3, 4, 9, 1}, 5 * kPage, 0, 0, {kPage, 2 * kPage, kPage, kPage}},
        MdlCase{"PartialLastPage", {10, 11, 12, 20}, 3 * kPage + 100, 0, 0, {3 * kPage, 100}},
        MdlCase{"TransferAndMdlOffsets", {30, 31, 32, 40, 41}, 2 * kPage + 8, 8192, 2, {kPage, kPage + 8}}),
    [](const auto &param) { return std::string(param.param.name); });

// The frames 50, 52, 51 contain no ascending neighbours, so each page needs its own copy. The
// frames are out of order so that a download ignoring the MDL's order would fail.
TEST_F(PagingTest, DownloadCopiesVideoMemoryIntoThePages)
{
    TestMdl mdl({Frame(50), Frame(52), Frame(51)});
    for (uint32_t i = 0; i < 3 * kPage; i++)
        Local(kVideo)[i] = static_cast<uint8_t>(i ^ 0x5A);
    DXGKARG_BUILDPAGINGBUFFER request = Upload(mdl.Get(), 3 * kPage - 10, kVideo);
    // Upload() only builds the direction towards video memory; swapping the two ends makes the MDL
    // in segment 0 the destination.
    std::swap(request.Transfer.Source, request.Transfer.Destination);
    simdxgk::PagingResult r = Page(request);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    // No range invalidate towards system memory.
    EXPECT_EQ(CopyHeaders(r.buffers[0]),
              (std::vector<uint32_t>{CopyOf(kPage), CopyOf(kPage), CopyOf(kPage - 10)}));
    // Three copies of three words each, which leaves no room for any other command.
    EXPECT_EQ(r.buffers[0].size(), 9u);
    // Maps transfer page 1 to RAM page 52 and page 2 to RAM page 51, as the MDL lists them.
    for (uint32_t i = 0; i < 3 * kPage - 10; i++)
        ASSERT_EQ(Ram(50 + (i / kPage == 1   ? 2
                            : i / kPage == 2 ? 1
                                             : 0))[i % kPage],
                  static_cast<uint8_t>(i ^ 0x5A));
    // The last page receives 4086 bytes, offsets 0 to 4085. At offset 4086 RAM still holds its own
    // 0xED, while one more copied byte would have left 0xAC.
    EXPECT_NE(Ram(51)[kPage - 10],
              static_cast<uint8_t>((3 * kPage - 10) ^ 0x5A)); // past the transfer: untouched
    EXPECT_EQ(QxgmStatsRead64(adapter_, QXGM_STATS_DOWNLOAD_BYTES), 3 * kPage - 10);
}

TEST_F(PagingTest, TransferSizeBeyondTheAllocationIsCutToIt)
{
    TestMdl mdl(std::vector<ULONG>{Frame(60), Frame(61)});
    DXGKARG_BUILDPAGINGBUFFER request = Upload(mdl.Get(), 8 * kPage, kVideo);
    // Set after Upload(), which had made it 32768. The limit is now 4112 bytes, and as frames 60
    // and 61 are consecutive these go in one copy. The MDL has only two pages, so the cut also
    // keeps the copy inside it.
    allocation_.size = kPage + 16;
    simdxgk::PagingResult r = Page(request);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(CopyHeaders(r.buffers[0]), (std::vector<uint32_t>{CopyOf(kPage + 16)}));
    EXPECT_EQ(Local(kVideo)[kPage + 16], kGuardByte);
}

TEST_F(PagingTest, UploadLargerThanTheBufferGoesOnWhereThePassStopped)
{
    TestMdl mdl([&] {
        std::vector<ULONG> frames;
        for (uint32_t i = 0; i < 8; i++)
            frames.push_back(Frame(100 + 2 * i)); // no two consecutive
        return frames;
    }());
    DXGKARG_BUILDPAGINGBUFFER request = Upload(mdl.Get(), 8 * kPage, kVideo);
    // The first pass: the range block and three commands; then four a pass.
    simdxgk::PagingResult r = Page(request, 132 + 36 + 8);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    // MultipassOffset counts bytes already moved: 12288 after the first pass. The second pass
    // moves the other five pages and sets it to 0, which together with success means finished.
    EXPECT_EQ(r.multipassOffsets, (std::vector<UINT>{3 * kPage, 0}));
    for (uint32_t i = 0; i < 8 * kPage; i++)
        ASSERT_EQ(Local(kVideo)[i], Ram(100 + 2 * (i / kPage))[i % kPage]) << i;
}

TEST_F(PagingTest, FirstPassWithoutRoomForTheRangeBlockWritesNothing)
{
    TestMdl mdl({Frame(0)});
    // 100 bytes are less than the 132 of the range block. The limit of one pass stops the helper
    // from trying the same buffer size again.
    simdxgk::PagingResult r = Page(Upload(mdl.Get(), kPage, kVideo), 100, 1);
    EXPECT_EQ(r.status, STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER);
    EXPECT_TRUE(r.buffers[0].empty());
    // Here 0 does not mean finished: with the insufficient-buffer status it says that no byte has
    // been moved yet.
    EXPECT_EQ(r.multipassOffsets[0], 0u);
    EXPECT_TRUE(r.fences.empty());
}

// ---- transfers between GPU segments ----

TEST_F(PagingTest, GpuCopyOfFortyBytesCopiesExactlyForty)
{
    // The pattern goes on past byte 40, so a copy that runs over would put 41 in place of the
    // guard byte 0xA5.
    for (uint32_t i = 0; i < 64; i++)
        Local(kVideo)[i] = static_cast<uint8_t>(i + 1);
    DXGKARG_BUILDPAGINGBUFFER request = {};
    request.Operation = DXGK_OPERATION_TRANSFER;
    allocation_.size = 40;
    request.Transfer.hAllocation = &allocation_;
    request.Transfer.TransferSize = 40;
    request.Transfer.Source.SegmentId = 1;
    request.Transfer.Source.SegmentAddress.QuadPart = kVideo;
    // Segments 1 and 3 are both addressed as local memory here, so the copy counts as a GPU copy;
    // segment 2 is the aperture and has counters of its own.
    request.Transfer.Destination.SegmentId = 3;
    request.Transfer.Destination.SegmentAddress.QuadPart = kVideo + 0x10000;
    simdxgk::PagingResult r = Page(request);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(CopyHeaders(r.buffers[0]), (std::vector<uint32_t>{CopyOf(40)}));
    EXPECT_EQ(std::memcmp(Local(kVideo + 0x10000), Local(kVideo), 40), 0);
    EXPECT_EQ(Local(kVideo + 0x10000)[40], kGuardByte);
    EXPECT_EQ(QxgmStatsRead64(adapter_, QXGM_STATS_GPU_COPIES), 1u);
    EXPECT_EQ(QxgmStatsRead64(adapter_, QXGM_STATS_GPU_COPY_BYTES), 40u);
    EXPECT_EQ(QxgmStatsRead64(adapter_, QXGM_STATS_APERTURE_COPIES), 0u);
}

TEST_F(PagingTest, GpuCopyFromTheApertureReadsTheMappedPages)
{
    // Map three RAM pages at aperture page 10, then copy them into local memory.
    TestMdl mdl({Frame(200), Frame(202), Frame(201)});
    ASSERT_EQ(MapAperture(mdl.Get(), 10, 3).status, STATUS_SUCCESS);
    EXPECT_EQ(QxgmStatsRead64(adapter_, QXGM_STATS_APERTURE_REQUESTS), 1u);

    // Aperture addresses start right after the board's video memory, so aperture page 10 is 40960
    // bytes past its end.
    const uint32_t aperture = adapter_->Hw.VideoMemorySize + 10 * kPage;
    DXGKARG_BUILDPAGINGBUFFER request = {};
    request.Operation = DXGK_OPERATION_TRANSFER;
    allocation_.size = 3 * kPage;
    request.Transfer.hAllocation = &allocation_;
    request.Transfer.TransferSize = 3 * kPage;
    request.Transfer.Source.SegmentId = 2;
    request.Transfer.Source.SegmentAddress.QuadPart = aperture;
    request.Transfer.Destination.SegmentId = 1;
    request.Transfer.Destination.SegmentAddress.QuadPart = kVideo;
    ASSERT_EQ(Page(request).status, STATUS_SUCCESS);
    // The engine sees one linear range, but the pages must come out in the MDL's order 200, 202,
    // 201. Page by page compares catch a mapping that assumed consecutive frames.
    EXPECT_EQ(std::memcmp(Local(kVideo), Ram(200), kPage), 0);
    EXPECT_EQ(std::memcmp(Local(kVideo + kPage), Ram(202), kPage), 0);
    EXPECT_EQ(std::memcmp(Local(kVideo + 2 * kPage), Ram(201), kPage), 0);
    EXPECT_EQ(QxgmStatsRead64(adapter_, QXGM_STATS_APERTURE_COPIES), 1u);
    EXPECT_EQ(QxgmStatsRead64(adapter_, QXGM_STATS_APERTURE_COPY_BYTES), 3 * kPage);
    EXPECT_EQ(QxgmStatsRead64(adapter_, QXGM_STATS_GPU_COPIES), 0u);
}

TEST_F(PagingTest, UnmapWithoutDummyPagePointsTheEntriesAtTheAdaptersOwn)
{
    TestMdl mdl({Frame(0), Frame(1)});
    ASSERT_EQ(MapAperture(mdl.Get(), 20, 2).status, STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Gart.gartTable[20], QxgmGartEntryB(Frame(0), FALSE));
    // The zeroed request names no dummy page, which is the case under test: the driver then falls
    // back to the adapter's own page.
    DXGKARG_BUILDPAGINGBUFFER unmap = {};
    unmap.Operation = DXGK_OPERATION_UNMAP_APERTURE_SEGMENT;
    unmap.UnmapApertureSegment.OffsetInPages = 20;
    unmap.UnmapApertureSegment.NumberOfPages = 2;
    ASSERT_EQ(Page(unmap).status, STATUS_SUCCESS);
    const ULONG own = QxgmGartDummyEntryB(static_cast<ULONGLONG>(adapter_->Gart.DummyPage.QuadPart));
    EXPECT_EQ(adapter_->Gart.gartTable[20], own);
    EXPECT_EQ(adapter_->Gart.gartTable[21], own);
    // The map and the unmap each count as one aperture request.
    EXPECT_EQ(QxgmStatsRead64(adapter_, QXGM_STATS_APERTURE_REQUESTS), 2u);
}

TEST_F(PagingTest, MapBeyondTheApertureWritesNoEntry)
{
    TestMdl mdl({Frame(0), Frame(1)});
    const ULONG last = adapter_->Gart.gartEntries - 1;
    const ULONG before = adapter_->Gart.gartTable[last];
    // The first page would still fit and only the second lies past the end. The request is dropped
    // as a whole, not clipped, yet reports success, so the table has to be checked.
    EXPECT_EQ(MapAperture(mdl.Get(), last, 2).status, STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Gart.gartTable[last], before);
}

TEST_F(PagingTest, OperationOutsideTheTableIsRefused)
{
    DXGKARG_BUILDPAGINGBUFFER request = {};
    // The single pass allowed below is enough, as the request is turned down before anything is
    // built.
    request.Operation = static_cast<DXGK_BUILDPAGINGBUFFER_OPERATION>(99);
    EXPECT_EQ(Page(request, 0x1000, 1).status, STATUS_INVALID_PARAMETER);
}

// ---- fills ----

struct FillCase {
    const char *name;
    uint32_t size;
    // Decides the number of passes: a fill packet takes 48 bytes, so 96 bytes hold two packets and
    // 60 bytes only one.
    UINT dmaSize;
    std::vector<UINT> multipass; // MultipassOffset after each pass
    // Rows in the bits from 13 up, 4-byte elements per row below. 2048 << 13 | 1024 is 2048 rows
    // of 4096 bytes, 8 MiB; the tail of 100 bytes is one row of 25 elements.
    std::vector<uint32_t> sizeWords;
};

class FillTest : public PagingTest, public ::testing::WithParamInterface<FillCase>
{
};

TEST_P(FillTest, FillsEveryByteAndNothingAfter)
{
    const FillCase &c = GetParam();
    DXGKARG_BUILDPAGINGBUFFER request = {};
    request.Operation = DXGK_OPERATION_FILL;
    request.Fill.FillSize = c.size;
    request.Fill.FillPattern = 0x11223344;
    request.Fill.Destination.SegmentId = 1;
    request.Fill.Destination.SegmentAddress.QuadPart = kVideo;
    simdxgk::PagingResult r = Page(request, c.dmaSize);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.multipassOffsets, c.multipass);
    std::vector<uint32_t> sizes;
    for (const auto &words : r.buffers)
        for (size_t i = 0; i + 12 <= words.size(); i += 12) {
            EXPECT_EQ(words[i + 7], QXGM_2D_FILL);
            sizes.push_back(words[i + 11]);
        }
    EXPECT_EQ(sizes, c.sizeWords);
    const uint32_t *filled = reinterpret_cast<const uint32_t *>(Local(kVideo));
    // The first 4096 words are checked one by one, the rest of a fill of up to 4194304 words by
    // sampling. The step 997 shares no factor with the 1024-word row, so the samples move across
    // the columns.
    for (uint32_t i = 0; i < c.size / 4; i += (i < 4096 ? 1 : 997))
        ASSERT_EQ(filled[i], 0x11223344u) << i;
    // The sampling can step over the last word, where a fill that is too short would show.
    EXPECT_EQ(filled[c.size / 4 - 1], 0x11223344u);
    EXPECT_EQ(Local(kVideo)[c.size], kGuardByte);
    EXPECT_EQ(QxgmStatsRead64(adapter_, QXGM_STATS_FILL_BYTES), c.size);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FillTest,
    ::testing::Values(
        FillCase{
            "SixteenMegabytesInTwoPackets", 16u << 20, 96, {0}, {2048u << 13 | 1024, 2048u << 13 | 1024}},
        FillCase{"SixteenMegabytesInTwoPasses",
                 16u << 20,
                 60,
                 {8u << 20, 0},
                 {2048u << 13 | 1024, 2048u << 13 | 1024}},
        FillCase{"TailUnderAPage", 2 * kPage + 100, 0x1000, {0}, {2u << 13 | 1024, 1u << 13 | 25}}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(PagingTest, FillSizeNotAMultipleOfFourIsRefusedBeforeAnyWrite)
{
    DXGKARG_BUILDPAGINGBUFFER request = {};
    request.Operation = DXGK_OPERATION_FILL;
    // 4098 bytes are 1024 whole elements and 2 bytes over. The fill is refused outright instead of
    // writing the whole elements first.
    request.Fill.FillSize = kPage + 2;
    request.Fill.Destination.SegmentId = 1;
    request.Fill.Destination.SegmentAddress.QuadPart = kVideo;
    simdxgk::PagingResult r = Page(request, 0x1000, 1);
    EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(r.buffers[0].empty());
    EXPECT_EQ(Local(kVideo)[0], kGuardByte);
}

// ---- swizzling ----

class SwizzleTest : public PagingTest
{
  protected:
    // Describes a 1280 x 1024 surface of 2-byte elements, 2560 bytes a row and 2621440 in all, and
    // a transfer of the whole of it. Each call resets the shared tiled_, so tests that want
    // another shape change it after the call.
    DXGKARG_BUILDPAGINGBUFFER Swizzle(bool swizzle, uint32_t from, uint32_t to)
    {
        tiled_.tiled = 1;
        tiled_.bitsPerElement = 16;
        tiled_.width = 1280;
        tiled_.height = 1024;
        tiled_.pitch = 2560;
        tiled_.paddedRows = 1024;
        tiled_.size = 2560 * 1024;
        DXGKARG_BUILDPAGINGBUFFER r = {};
        r.Operation = DXGK_OPERATION_TRANSFER;
        r.Transfer.hAllocation = &tiled_;
        r.Transfer.TransferSize = tiled_.size;
        r.Transfer.Source.SegmentId = 1;
        r.Transfer.Source.SegmentAddress.QuadPart = from;
        r.Transfer.Destination.SegmentId = 1;
        r.Transfer.Destination.SegmentAddress.QuadPart = to;
        // Swizzle goes from linear to tiled, Unswizzle back; exactly one of them is set.
        r.Transfer.Flags.Swizzle = swizzle;
        r.Transfer.Flags.Unswizzle = !swizzle;
        return r;
    }
    QxgmAllocation tiled_ = {};
};

TEST_F(SwizzleTest, RoundTripThroughTheTiledLayoutRestoresTheBytes)
{
    // The three copies lie 4 MiB apart and each takes 2.5 MiB, so none overlaps another and guard
    // bytes remain in between.
    const uint32_t linear = kVideo, tiledAt = kVideo + (4u << 20), back = kVideo + (8u << 20);
    uint16_t *src = reinterpret_cast<uint16_t *>(Local(linear));
    for (uint32_t i = 0; i < 1280 * 1024; i++)
        src[i] = static_cast<uint16_t>(i * 2654435761u >> 13);
    simdxgk::PagingResult r = Page(Swizzle(true, linear, tiledAt));
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    const std::vector<uint32_t> &w = r.buffers[0];
    // The 33 words of the range block come first, then one packet of 12 words, so the packet's
    // word n is at 33 + n.
    ASSERT_EQ(w.size(), 33u + 12);
    EXPECT_EQ(w[33 + 4], QXGM_2D_COPY);
    // The two pitch words differ only in the tiled bit, which is set on the destination for a
    // swizzle. The low half is the row pitch in bytes.
    EXPECT_EQ(w[33 + 6], (1u << 8 | 82) << 16 | 2560); // destination tiled
    EXPECT_EQ(w[33 + 8], 82u << 16 | 2560);            // source linear
    // Again rows above bit 13, but the width counts 2-byte elements here, 1280 to a row.
    EXPECT_EQ(w[33 + 11], 1024u << 13 | 1280);
    // Element (1, 1) of a 16-bit tile sits at byte 18; (128, 0) in the next tile.
    uint16_t at;
    std::memcpy(&at, Local(tiledAt + 18), 2);
    EXPECT_EQ(at, src[1280 + 1]);
    std::memcpy(&at, Local(tiledAt + 16384), 2);
    EXPECT_EQ(at, src[128]);
    // The round trip alone would also pass if both transfers were plain linear copies; this shows
    // the layout really changed.
    EXPECT_NE(std::memcmp(Local(tiledAt), Local(linear), 2560), 0);

    ASSERT_EQ(Page(Swizzle(false, tiledAt, back)).status, STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(Local(back), Local(linear), 2560 * 1024), 0);
    EXPECT_EQ(Local(back)[2560 * 1024], kGuardByte);
    // Only the counter's low 32 bits are compared: one transfer each way.
    EXPECT_EQ(QxgmStatsRead64(adapter_, QXGM_STATS_SWIZZLE_TRANSFERS) & 0xFFFFFFFF, 2u);
}

// No paging buffer outlasts the engine's work bound: a buffer moves or fills
// one allocation, and the bound holds the whole 32-bit address space of
// copies, fills or 16-bit swizzles. On a board with 1/256 of the default
// bound, a 16 MB allocation (1/256 of the space) is copied, filled and
// swizzled in one buffer each, and the engine never hangs.
TEST_F(SwizzleTest, WholeAllocationsPageWithinTheWorkBound)
{
    engine_->ThreeD().SetWorkBound(simhw::Engine3D::kDefaultWorkBound >> 8);
    constexpr uint32_t kBytes = 16u << 20;
    const uint32_t first = kVideo, second = kVideo + kBytes;
    // The odd multiplier gives every offset a different word, so a block copied to the wrong place
    // cannot match.
    for (uint32_t i = 0; i < kBytes; i += 4) {
        const uint32_t word = i * 2654435761u;
        std::memcpy(Local(first + i), &word, 4);
    }
    DXGKARG_BUILDPAGINGBUFFER copy = {};
    copy.Operation = DXGK_OPERATION_TRANSFER;
    allocation_.size = kBytes;
    copy.Transfer.hAllocation = &allocation_;
    copy.Transfer.TransferSize = kBytes;
    copy.Transfer.Source.SegmentId = 1;
    copy.Transfer.Source.SegmentAddress.QuadPart = first;
    copy.Transfer.Destination.SegmentId = 1;
    copy.Transfer.Destination.SegmentAddress.QuadPart = second;
    simdxgk::PagingResult r = Page(copy);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(r.buffers.size(), 1u);
    EXPECT_FALSE(engine_->Hung());
    EXPECT_EQ(std::memcmp(Local(second), Local(first), kBytes), 0);

    // The copy back into the tiled layout: 4096 x 2048 16-bit elements.
    DXGKARG_BUILDPAGINGBUFFER swizzle = Swizzle(true, second, first);
    tiled_.width = 4096;
    tiled_.height = 2048;
    tiled_.pitch = 8192;
    tiled_.paddedRows = 2048;
    tiled_.size = kBytes;
    // The request took the old size by value. Left alone, it would cover only part of the surface
    // and take the linear path.
    swizzle.Transfer.TransferSize = kBytes;
    r = Page(swizzle);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(r.buffers.size(), 1u);
    EXPECT_EQ(QxgmStatsRead64(adapter_, QXGM_STATS_SWIZZLE_TRANSFERS) & 0xFFFFFFFF, 1u);
    EXPECT_FALSE(engine_->Hung());
    uint16_t at, from;
    // Byte 256 of the linear copy is element 128 of row 0; in the tiled layout it starts the
    // second 16384-byte tile.
    std::memcpy(&at, Local(first + 16384), 2);
    std::memcpy(&from, Local(second + 256), 2);
    EXPECT_EQ(at, from) << "element (128, 0) starts the second tile";

    DXGKARG_BUILDPAGINGBUFFER fill = {};
    fill.Operation = DXGK_OPERATION_FILL;
    fill.Fill.FillSize = kBytes;
    fill.Fill.FillPattern = 0x11223344;
    fill.Fill.Destination.SegmentId = 1;
    fill.Fill.Destination.SegmentAddress.QuadPart = first;
    r = Page(fill);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(r.buffers.size(), 1u);
    EXPECT_FALSE(engine_->Hung());
    const uint32_t *filled = reinterpret_cast<const uint32_t *>(Local(first));
    EXPECT_EQ(std::count(filled, filled + kBytes / 4, 0x11223344u), std::ptrdiff_t(kBytes / 4));
    // The first byte behind both 16 MiB blocks, still within the guarded 40 MiB.
    EXPECT_EQ(Local(first)[2 * kBytes], kGuardByte);
    EXPECT_EQ(engine_->Overruns(), 0u);
}

// The Swizzle flag alone does not select the tiled path; the transfer has to cover the whole
// allocation. One that starts at byte 4096 is copied as plain bytes.
TEST_F(SwizzleTest, PartialTransferOfATiledAllocationGoesTheLinearPath)
{
    DXGKARG_BUILDPAGINGBUFFER request = Swizzle(true, kVideo, kVideo + (4u << 20));
    request.Transfer.TransferOffset = 4096;
    request.Transfer.TransferSize = tiled_.size - 4096;
    simdxgk::PagingResult r = Page(request);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    const std::vector<uint32_t> copies = CopyHeaders(r.buffers[0]);
    ASSERT_EQ(copies.size(), 5u);
    EXPECT_EQ(copies[0], CopyOf(0x80000));
    // 2617344 bytes make four copies of 524288 and a last one of 520192.
    EXPECT_EQ(copies[4], CopyOf(tiled_.size - 4096 - 4 * 0x80000));
    // Word 1 of the first copy, behind the range block, is its source address. The transfer offset
    // applies to the source and, as the compare below shows, to the destination.
    EXPECT_EQ(r.buffers[0][33 + 1], kVideo + 4096u);
    EXPECT_EQ(std::memcmp(Local(kVideo + (4u << 20) + 4096), Local(kVideo + 4096), 8192), 0);
    EXPECT_EQ(QxgmStatsRead64(adapter_, QXGM_STATS_SWIZZLE_TRANSFERS) & 0xFFFFFFFF, 0u);
}

} // namespace
