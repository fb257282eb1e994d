// Render and Patch: the patch kinds, and command buffers and patch lists
// from user mode that must be refused without a write outside the DMA
// buffer.
#include "command/tests/submit_fixture.h"

#include <sys/mman.h>
#include <unistd.h>

#include "command/device.h"
#include "memory/allocation.h"

namespace
{

// Runs DxgkDdiRender, DxgkDdiPatch and QxgmApplyPatch and compares the bytes they leave in memory.
// RenderTest builds a command with Command() and passes it through Render() into a buffer between
// guard bytes; the argument structure is kept, so a test can look at the cursors afterwards. The
// kind, range and flip tests need no started adapter and call QxgmApplyPatch on a cleared adapter
// structure and a few local bytes. What a patch leaves in that structure, such as a pending range
// start, carries over to the next call, so the order of calls matters there.
constexpr UINT kDmaSize = 256;
constexpr uint8_t kGuardFill = 0xA5;
constexpr UINT kGuardBytes = 64;

// A DMA buffer with guard bytes on both sides, as the tests look at it.
struct GuardedDma {
    // 384 bytes: guard 0 to 63, DMA buffer 64 to 319, guard 320 to 383. The DMA part starts with
    // the same fill, so a dword that nobody wrote reads 0xA5A5A5A5.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kGuardBytes + kDmaSize + kGuardBytes, kGuardFill);
    uint8_t *dma() { return bytes.data() + kGuardBytes; }
    bool GuardsIntact() const
    {
        // The second index starts at 64 + 256 = 320. A dword written at DMA offset 254 covers
        // bytes 318 to 321 and so damages the first two bytes of the rear guard.
        for (UINT i = 0; i < kGuardBytes; i++)
            if (bytes[i] != kGuardFill || bytes[kGuardBytes + kDmaSize + i] != kGuardFill)
                return false;
        return true;
    }
};

// Keeps the arguments and lists of the latest Render() call as members, because args_ points into
// them and the tests compare those pointers after the call has returned.
class RenderTest : public SubmitTest
{
  protected:
    void SetUp() override
    {
        SubmitTest::SetUp();
        StartFamily(13);
        allocations_[0] = {};
        // A made-up number, not a pointer to an allocation record. A test whose patch kind reads
        // the record has to supply its own list entry, as SurfacePageEntryOfAnApertureAllocation
        // does.
        allocations_[0].hDeviceSpecificAllocation = reinterpret_cast<HANDLE>(0x1000);
        allocations_[0].SegmentId = 1;
        // The low six bits are clear, so kind 39, which drops them, yields this address unchanged.
        allocations_[0].PhysicalAddress.QuadPart = 0x00400000;
    }

    // DxgkDdiRender as the graphics kernel calls it, on the guarded buffer.
    NTSTATUS Render(const void *command, UINT length, std::vector<D3DDDI_PATCHLOCATIONLIST> patches,
                    UINT outSize = 0xFFFFFFFF, UINT dmaSize = kDmaSize)
    {
        in_ = patches;
        // 0xFFFFFFFF gives the out-list as many entries as the in-list; a smaller number lets a
        // case offer a list that is too short.
        out_.assign(outSize == 0xFFFFFFFF ? patches.size() : outSize, D3DDDI_PATCHLOCATIONLIST{});
        // Rebuilding the arguments puts the three cursors back at the start for every call. The
        // DMA buffer and the private data are not refilled, so a second call in one test writes
        // over the first one's output.
        args_ = {};
        args_.pCommand = command;
        args_.CommandLength = length;
        args_.pDmaBuffer = dma_.dma();
        args_.DmaSize = dmaSize;
        args_.pDmaBufferPrivateData = private_;
        args_.DmaBufferPrivateDataSize = sizeof(private_);
        args_.pAllocationList = allocations_;
        args_.AllocationListSize = 1;
        // An empty list goes in as a null pointer with size 0, not as whatever data() returns for
        // an empty vector.
        args_.pPatchLocationListIn = in_.empty() ? nullptr : in_.data();
        args_.PatchLocationListInSize = static_cast<UINT>(in_.size());
        args_.pPatchLocationListOut = out_.empty() ? nullptr : out_.data();
        args_.PatchLocationListOutSize = static_cast<UINT>(out_.size());
        return DxgkDdiRender(context_, &args_);
    }

    // A command buffer of whole dwords as user mode builds it: the header
    // (the context's own state owner) and one register write of 3D state
    // registers whose values run on from the dword's offset.
    std::vector<uint8_t> Command(UINT bytes)
    {
        std::vector<uint32_t> d(bytes / 4);
        // From 16 bytes on, the first four dwords stay zero as the header; a shorter command has
        // no header and begins with the packet. For 64 bytes there are 16 dwords, the packet
        // header is dword 4 and its count is 16 - 4 - 1 = 11.
        const UINT first = bytes >= 16 ? 4 : 0;
        for (UINT i = first; i < d.size(); i++)
            d[i] = 0x01010101u * (i + 1);
        // With exactly 16 bytes, first equals the number of dwords and there is no room for a
        // packet; the test keeps the write inside the vector.
        if (first < d.size())
            d[first] = MakeRegisterPacketHeader(0, static_cast<uint32_t>(d.size() - first - 1), 8, 0);
        std::vector<uint8_t> c(bytes);
        std::memcpy(c.data(), d.data(), d.size() * 4);
        return c;
    }

    uint32_t At(UINT offset)
    {
        // Copied out bytewise, so the offset needs no alignment and the byte buffer is not read
        // through a pointer of another type.
        uint32_t v;
        std::memcpy(&v, dma_.dma() + offset, 4);
        return v;
    }

    GuardedDma dma_;
    uint8_t private_[256] = {};
    DXGK_ALLOCATIONLIST allocations_[1];
    std::vector<D3DDDI_PATCHLOCATIONLIST> in_, out_;
    DXGKARG_RENDER args_ = {};
};

TEST_F(RenderTest, CopiesTheBufferAndAdvancesTheCursors)
{
    auto c = Command(64);
    // One patch location: allocation 0, kind 39, at byte 32 of the DMA buffer.
    ASSERT_EQ(Render(c.data(), 64, {Patch(0, 39, 32)}), STATUS_SUCCESS);
    EXPECT_EQ(At(0) | At(4) | At(8) | At(12), 0u) << "the header is replaced by null dwords";
    // The comparison stops at byte 32, because the next dword holds the patched address and no
    // longer the command's value.
    EXPECT_EQ(std::memcmp(dma_.dma() + 16, c.data() + 16, 16), 0);
    EXPECT_EQ(At(32), 0x00400000u);
    EXPECT_EQ(args_.pDmaBuffer, dma_.dma() + 64);
    // The private data cursor moves by the 28 bytes used for this call, independent of the 64
    // command bytes and of the 256 bytes offered.
    EXPECT_EQ(args_.pDmaBufferPrivateData, private_ + 28);
    EXPECT_EQ(args_.pPatchLocationListOut, out_.data() + 1);
    QxgmDmaPrivateData record;
    std::memcpy(&record, private_, sizeof(record));
    // The record holds the address in a ULONG, so the expected pointer is cut to the same width
    // before comparing.
    EXPECT_EQ(record.DmaBuffer, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(dma_.dma())));
    // Command() leaves the first header dword zero, which selects the context's own state and not
    // another owner's.
    EXPECT_EQ(record.OwnerKey, 0u);
    EXPECT_EQ(record.RenderSequence, 1u);
    EXPECT_EQ(record.OwnerContext, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(context_)));
    EXPECT_EQ(static_cast<QxgmContext *>(context_)->RenderCount, 1u);
    EXPECT_TRUE(dma_.GuardsIntact());
}

TEST_F(RenderTest, ShortBufferIsCopiedUnchangedAndAnExactFitIsTaken)
{
    // 12 bytes are less than the 16-byte header, so there is nothing to replace by null dwords and
    // even the first dword must arrive as it was sent.
    auto c = Command(12);
    ASSERT_EQ(Render(c.data(), 12, {}), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(dma_.dma(), c.data(), 12), 0);
    // 256 bytes into a 256-byte buffer is the largest length accepted; the LargerThanTheDmaBuffer
    // case takes the next one, 257.
    auto full = Command(kDmaSize);
    EXPECT_EQ(Render(full.data(), kDmaSize, {}), STATUS_SUCCESS);
    EXPECT_TRUE(dma_.GuardsIntact());
}

// One refused call: what goes into Render() and the status it must return.
struct Malformed {
    const char *name;
    UINT length;                                   // command bytes
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches; // in-list
    UINT outSize;                                  // out-list entries (0xFFFFFFFF: as many as in)
    NTSTATUS status;
};

// RenderTest already brings in the test base class, so only the parameter interface is added;
// TestWithParam would bring in a second copy of that base.
class MalformedTest : public RenderTest, public ::testing::WithParamInterface<Malformed>
{
};

TEST_P(MalformedTest, IsRefusedWithoutWritingOutsideTheBuffer)
{
    const Malformed &m = GetParam();
    // 272 bytes, more than the longest length in the cases (257), so a refusal comes from the
    // checks under test and not from reading past the source.
    auto c = Command(kDmaSize + 16);
    void *startDma = args_.pDmaBuffer;
    EXPECT_EQ(Render(c.data(), m.length, m.patches, m.outSize), m.status);
    EXPECT_TRUE(dma_.GuardsIntact());
    // The failing call leaves the cursors where they were.
    EXPECT_EQ(args_.pDmaBuffer, dma_.dma());
    // Neither a private data record nor an out-list entry may be accounted for a refused command.
    EXPECT_EQ(args_.pDmaBufferPrivateData, private_);
    EXPECT_EQ(args_.pPatchLocationListOut, out_.empty() ? nullptr : out_.data());
    (void)startDma;
}

// The offsets sit on the edges of the range check. 254 + 4 = 258 passes the end of 256 by two
// bytes, and 0xFFFFFFFE + 4 wraps to 2 in 32 bits, so a check that only compares the sum would let
// it through. Index 1 is the first one outside a list of one entry. A command that is too long has
// a status of its own, different from the one for malformed content.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedTest,
    ::testing::Values(
        Malformed{"Empty", 0, {}, 0xFFFFFFFF, STATUS_ILLEGAL_INSTRUCTION},
        Malformed{
            "LargerThanTheDmaBuffer", kDmaSize + 1, {}, 0xFFFFFFFF, STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER},
        Malformed{
            "AllocationIndexOutsideTheList", 64, {Patch(1, 39, 16)}, 0xFFFFFFFF, STATUS_ILLEGAL_INSTRUCTION},
        Malformed{"PatchedDwordStraddlesTheEnd",
                  64,
                  {Patch(0, 39, kDmaSize - 2)},
                  0xFFFFFFFF,
                  STATUS_ILLEGAL_INSTRUCTION},
        Malformed{"PatchOffsetJustPastTheEnd",
                  64,
                  {Patch(0, 39, kDmaSize)},
                  0xFFFFFFFF,
                  STATUS_ILLEGAL_INSTRUCTION},
        Malformed{
            "PatchOffsetThatWraps", 64, {Patch(0, 40, 0xFFFFFFFE)}, 0xFFFFFFFF, STATUS_ILLEGAL_INSTRUCTION},
        Malformed{
            "OutListShorterThanIn", 64, {Patch(0, 39, 16), Patch(0, 39, 20)}, 1, STATUS_ILLEGAL_INSTRUCTION},
        Malformed{"StateBlockOutsideTheList",
                  64,
                  {Patch(7, QXGM_PATCH_STATE_BLOCK, 16)},
                  0xFFFFFFFF,
                  STATUS_ILLEGAL_INSTRUCTION}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(RenderTest, UnreadableCommandBufferIsRefused)
{
    // The first 64 KB are never mapped.
    const void *wild = reinterpret_cast<const void *>(0x1000);
    // The two lengths take different ways: 64 bytes include a header whose key is read first,
    // while 8 bytes are too short for one and go straight to the copy.
    EXPECT_EQ(Render(wild, 64, {}), STATUS_PRIVILEGED_INSTRUCTION);
    EXPECT_EQ(Render(wild, 8, {}), STATUS_PRIVILEGED_INSTRUCTION);
    EXPECT_TRUE(dma_.GuardsIntact());

    // A header that can be read before a tail that cannot: the key is taken
    // (an unknown owner is refused as such) and the copy fails.
    const long page = sysconf(_SC_PAGESIZE);
    auto *pages = static_cast<uint8_t *>(mmap(nullptr, 2 * static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    // With the second page gone, a read that runs over the end of the first one faults at a known
    // address.
    ASSERT_EQ(munmap(pages + page, static_cast<size_t>(page)), 0);
    // The last 32 bytes of the mapped page: the header and 16 more bytes can be read, and byte 32
    // of the command is the first that cannot.
    uint8_t *head = pages + page - 32;
    auto c = Command(32);
    std::memcpy(head, c.data(), 32);
    EXPECT_EQ(Render(head, 64, {}), STATUS_PRIVILEGED_INSTRUCTION);
    const uint32_t unknown = 0x1234;
    // The tail is still unreadable, so the changed status shows that the key is checked before the
    // rest of the command is copied.
    std::memcpy(head, &unknown, 4);
    EXPECT_EQ(Render(head, 64, {}), STATUS_ILLEGAL_INSTRUCTION);
    EXPECT_TRUE(dma_.GuardsIntact());
    // One page is left to release; the other was unmapped above.
    munmap(pages, static_cast<size_t>(page));
}

TEST_F(RenderTest, UnknownStateOwnerKeyIsRefused)
{
    // The whole buffer is readable here and there is nothing to patch, which leaves the owner key
    // 0x1234 as the reason for the refusal.
    auto c = CommandBuffer({0x18000080}, 0x1234);
    EXPECT_EQ(Render(c.data(), static_cast<UINT>(c.size()), {}), STATUS_ILLEGAL_INSTRUCTION);
}

TEST_F(RenderTest, UnpatchedLocationIsNeverWrittenWhateverItsOffset)
{
    auto c = Command(64);
    // The first offset lies far outside the buffer and would be refused in an ordinary entry, as
    // PatchOffsetJustPastTheEnd shows. The second lies inside, so the comparison below would
    // notice if it were written.
    ASSERT_EQ(Render(c.data(), 64,
                     {Patch(0, 39, 0x7FFFFFF0, kCilNeverPatched), Patch(0, 39, 40, kCilNeverPatched)}),
              STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(dma_.dma() + 16, c.data() + 16, 48), 0);
    EXPECT_TRUE(dma_.GuardsIntact());
}

TEST_F(RenderTest, PatchSkipsLocationsOutsideItsBuffersAndLists)
{
    auto c = Command(64);
    // Render fills the DMA buffer and the private data that Patch is given below, so it has to
    // come first.
    ASSERT_EQ(Render(c.data(), 64, {}), STATUS_SUCCESS);
    // In order: a dword that straddles the end (254 + 4 > 256), an index outside the list of one
    // allocation, and a good entry. The good one comes last, so the call must go on past the bad
    // ones to reach it.
    std::vector<D3DDDI_PATCHLOCATIONLIST> list = {Patch(0, 39, kDmaSize - 2), Patch(3, 39, 16),
                                                  Patch(0, 39, 20)};
    DXGKARG_PATCH p = {};
    p.hContext = context_;
    p.pDmaBuffer = dma_.dma();
    p.DmaBufferSize = kDmaSize;
    p.pDmaBufferPrivateData = private_;
    p.pAllocationList = allocations_;
    p.AllocationListSize = 1;
    p.pPatchLocationList = list.data();
    p.PatchLocationListSize = 3;
    p.PatchLocationListSubmissionStart = 0;
    p.PatchLocationListSubmissionLength = 3;
    EXPECT_EQ(DxgkDdiPatch(adapter_, &p), STATUS_SUCCESS);
    EXPECT_EQ(At(20), 0x00400000u) << "the good location is patched";
    EXPECT_EQ(std::memcmp(dma_.dma() + 16, c.data() + 16, 4), 0)
        << "the location naming no allocation is not";
    EXPECT_TRUE(dma_.GuardsIntact());
    // A submission range beyond the list patches nothing.
    p.PatchLocationListSubmissionStart = 2;
    // Start 2 plus length 0xFFFFFFFF wraps to 1 in 32 bits, which looks like a range inside the
    // list of three. Entry 2 is the good one, so a range taken by mistake would show at offset 20.
    p.PatchLocationListSubmissionLength = 0xFFFFFFFF;
    // Clears the address that the first call wrote; otherwise a second patch could not be told
    // from the old result.
    std::memset(dma_.dma() + 20, 0, 4);
    EXPECT_EQ(DxgkDdiPatch(adapter_, &p), STATUS_SUCCESS);
    EXPECT_EQ(At(20), 0u);
}

// ---------------------------------------------------------------------------
// The patch kinds: one location each on a DMA buffer dword.

struct KindCase {
    UINT kind;
    ULONG family;
    uint32_t before; // D
    uint32_t after;
};

class PatchKindTest : public ::testing::TestWithParam<KindCase>
{
  protected:
    static constexpr uint32_t kAddress = 0x01234560; // low physical address of the allocation
    static constexpr UINT kOffset = 0x48;            // AllocationOffset: A = 0x012345A8
};

TEST_P(PatchKindTest, WritesTheKindsValue)
{
    const KindCase &k = GetParam();
    static QxgmAdapter adapter; // zero-filled like the driver's context
    // The adapter is static and shared by the cases, so it is cleared each time to drop what the
    // previous case set.
    std::memset(&adapter, 0, sizeof(adapter));
    adapter.Hw.ChipFamily = k.family;
    adapter.Hw.VideoMemorySize = 64u << 20;
    // The two table sizes and the video memory size feed the peer view address; kPeer below
    // repeats the sum with the same numbers.
    adapter.Hw.Layout.GartTableSize = 0x40000;
    adapter.Hw.Layout.PeerTableSize = 0x10000;
    uint8_t dma[16];
    std::memset(dma, 0xEE, sizeof(dma));
    std::memcpy(dma + 4, &k.before, 4);
    DXGK_ALLOCATIONLIST allocation = {};
    allocation.SegmentId = 1;
    allocation.PhysicalAddress.QuadPart = kAddress;
    D3DDDI_PATCHLOCATIONLIST location = Patch(0, k.kind, 4, kOffset);
    // The patch goes to offset 4, with untouched 0xEE dwords before and after it that reveal a
    // write wider than four bytes.
    EXPECT_TRUE(QxgmApplyPatch(dma, sizeof(dma), &location, &allocation, &adapter));
    uint32_t after;
    std::memcpy(&after, dma + 4, 4);
    EXPECT_EQ(after, k.after) << "kind " << k.kind;
    EXPECT_EQ(dma[0], 0xEE);
    EXPECT_EQ(dma[8], 0xEE);
}

// A = 0x012345A8; the peer view of A adds 0x40000 / 4 * 4096 + 64 MB.
constexpr uint32_t kA = 0x012345A8;
// 0x40000 / 4 entries of 4096 bytes make 0x10000000, and 64 MB are 0x04000000, so kPeer is
// 0x152345A8.
constexpr uint32_t kPeer = kA + 0x10000000u + (64u << 20);
// Worked values for A = 0x012345A8: kind 39 drops six bits and gives 0x01234580, kind 41 shifts by
// 14 and gives 0x48D, and kind 20 puts the same 0x48D under the 14 high bits it keeps, 0xFFFC048D.
// Kind 48 appears twice because family 14 wants the address shifted by 4. Kind 148 uses the
// allocation offset without the physical address: 0x14000048 becomes 0x14000040. Kind 7777 expects
// plain A.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PatchKindTest,
    ::testing::Values(KindCase{4, 13, 0, (kA >> 2) | 0x80000000u},
                      KindCase{6, 13, 0, (kA >> 2) & 0x3FFFFFF8u},
                      KindCase{20, 13, 0xFFFFFFFF, 0xFFFC0000u | (kA >> 14)},
                      KindCase{39, 13, 0, kA & ~0x3Fu}, KindCase{40, 13, 0xFFFFFFFF, 0x3FFFu | kA},
                      KindCase{41, 13, 0, kA >> 14}, KindCase{46, 13, 0, kA >> 5}, KindCase{48, 13, 0, kA},
                      KindCase{48, 14, 0, kA >> 4}, KindCase{49, 13, 0xABCDEFFF, (kA & ~0xFFFu) | 0xFFFu},
                      KindCase{51, 13, 0xFFFFFFFF, (((kA & 0xFFFFF4FFu) | 0x400u) >> 8) | 0xBu},
                      KindCase{53, 13, 0, kA & ~0xFFu}, KindCase{96, 13, 0, kPeer},
                      KindCase{112, 13, 0, kPeer & ~0x3Fu}, KindCase{128, 13, 0, kPeer >> 14},
                      KindCase{148, 13, 0, (0x10000000u + (64u << 20) + 0x48) & ~0x3Fu},
                      KindCase{7777, 13, 0, kA}),
    [](const auto &param) {
        // Test names must be unique within the suite, and kind 48 occurs with two families, so the
        // family is part of the name.
        return "Kind" + std::to_string(param.param.kind) + "Family" + std::to_string(param.param.family);
    });

TEST(PatchRangeTest, RangeMaskAfterItsStartCoversTheCommonAddressBits)
{
    static QxgmAdapter adapter;
    std::memset(&adapter, 0, sizeof(adapter));
    uint8_t dma[8] = {};
    DXGK_ALLOCATIONLIST allocation = {};
    allocation.SegmentId = 1;
    allocation.PhysicalAddress.QuadPart = 0x00100000;
    // Start 0x100, end at offset 0x300: base 0x100100, length 0x200;
    // (0x100300) ^ (0x100100) = 0x200 -> highest bit 9 -> mask 0xFFFFFC00.
    D3DDDI_PATCHLOCATIONLIST start = Patch(0, QXGM_PATCH_RANGE_START, 0, 0x100);
    D3DDDI_PATCHLOCATIONLIST mask = Patch(0, QXGM_PATCH_RANGE_MASK, 4, 0x300);
    // The start writes its offset into the adapter, and the following mask patch uses it and sets
    // it back to zero. The pair therefore has to run in this order on the same adapter.
    QxgmApplyPatch(dma, sizeof(dma), &start, &allocation, &adapter);
    EXPECT_EQ(adapter.Render.PendingRangeStart, 0x100u);
    QxgmApplyPatch(dma, sizeof(dma), &mask, &allocation, &adapter);
    uint32_t value;
    std::memcpy(&value, dma + 4, 4);
    EXPECT_EQ(value, 0xFFFFFC00u);
    EXPECT_EQ(adapter.Render.PendingRangeStart, 0u);
    // The same offset as the start: base = low, length = offset.
    start = Patch(0, QXGM_PATCH_RANGE_START, 0, 0x40);
    // 0x00100000 ^ 0x00100040 = 0x40, whose highest bit is 6. The mask does not go finer than bit
    // 8, so 0xFFFFFF00 comes out.
    mask = Patch(0, QXGM_PATCH_RANGE_MASK, 4, 0x40);
    QxgmApplyPatch(dma, sizeof(dma), &start, &allocation, &adapter);
    QxgmApplyPatch(dma, sizeof(dma), &mask, &allocation, &adapter);
    std::memcpy(&value, dma + 4, 4);
    EXPECT_EQ(value, 0xFFFFFF00u) << "no differing bit at or above bit 8";
}

TEST(PatchFlipTest, FlipKindsPushTheIgaHistoryAndItsMirror)
{
    static QxgmAdapter adapter;
    std::memset(&adapter, 0, sizeof(adapter));
    uint8_t dma[8] = {};
    DXGK_ALLOCATIONLIST allocation = {};
    allocation.SegmentId = 1;
    // Five flips for a history of four: each one goes in at index 0 and moves the others up, so
    // 0x5000 ends at index 0, 0x2000 at index 3, and 0x1000 has dropped out.
    for (uint32_t address : {0x1000u, 0x2000u, 0x3000u, 0x4000u, 0x5000u}) {
        allocation.PhysicalAddress.QuadPart = address;
        D3DDDI_PATCHLOCATIONLIST flip = Patch(0, QXGM_PATCH_FLIP_IGA2, 0, 0);
        QxgmApplyPatch(dma, sizeof(dma), &flip, &allocation, &adapter);
    }
    EXPECT_EQ(adapter.Render.DmaFlipHistory[1][0], 0x5000u);
    EXPECT_EQ(adapter.Render.DmaFlipHistory[1][3], 0x2000u);
    // 16 bytes are the four entries of one display; the mirror must follow every push.
    EXPECT_EQ(std::memcmp(adapter.Render.DmaFlipHistory[1], adapter.Render.DmaFlipHistoryMirror[1], 16), 0);
    // The other display's history stays untouched by an IGA2 flip.
    EXPECT_EQ(adapter.Render.DmaFlipHistory[0][0], 0u);
}

// Kind 51 on a small aperture allocation takes the GART entry of the page its
// address lies in, counted from the aperture's base.
TEST_F(RenderTest, SurfacePageEntryOfAnApertureAllocation)
{
    QxgmAllocation record = {};
    record.segmentId = 2;
    record.size = 4096;
    // Borrows a GART entry that the started adapter has already filled, so the table lookup gives
    // a real value; the assertion on gartEntry below guards this.
    const ULONG entry = adapter_->Engine.StateBlockPage.FirstEntry;
    DXGK_ALLOCATIONLIST allocation = {};
    allocation.hDeviceSpecificAllocation = &record;
    allocation.SegmentId = 2;
    // The aperture begins right after video memory, one 4096-byte page per entry, so this address
    // leads back to the index chosen above. The offset 0x10 stays within the same page.
    allocation.PhysicalAddress.QuadPart = adapter_->Hw.VideoMemorySize + entry * 4096ull;
    uint8_t dma[8] = {};
    const uint32_t before = 0xFFFFFFF1; // low bits 0 and 3 kept, bit 1 dropped
    std::memcpy(dma + 4, &before, 4);
    D3DDDI_PATCHLOCATIONLIST location = Patch(0, QXGM_PATCH_SURFACE_PAGE, 4, 0x10);
    ASSERT_TRUE(QxgmApplyPatch(dma, sizeof(dma), &location, &allocation, adapter_));
    uint32_t after;
    std::memcpy(&after, dma + 4, 4);
    const ULONG gartEntry = adapter_->Gart.gartTable[entry];
    ASSERT_NE(gartEntry & ~0xFu, 0u);
    // Nothing above bit 3 survives from the old dword. 0xFFFFFFF1 & 0xB is 1 and bit 2 is set, so
    // the result ends in 5 whatever the low four bits of the entry are.
    EXPECT_EQ(after, (gartEntry & ~0xBu) | (before & 0xB) | 4);
}
} // namespace
