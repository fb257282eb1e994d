// Present on a started board with a monitor and its engine: blits, fills
// and flips written by DxgkDdiPresent, run by the simulated command engine
// and read back from the surfaces and the display controller's capture.
#include <cstring>

#include "present_fixture.h"
#include "command/submission.h"
#include "present/blt_3d.h"
#include "present/present.h"
#include "present/present_writer.h"
#include "present/rotation.h"
#include "command/packets.h"
#include "sim/clock.h"
#include "sim/command_engine.h"
#include "sim/d3d9_sim.h"
#include "sim/gart.h"
#include "sim/png.h"
#include "interrupt/interrupt.h"

namespace display_test
{
namespace
{

// These are bit values of DXGK_PRESENTFLAGS, written as the raw Value, so they can be ORed: kBlt |
// kSrcColorKey is 17. The rotation bit, 128, is declared further down beside the tests that use
// it.
constexpr UINT kBlt = 1, kColorFill = 2, kFlip = 4, kSrcColorKey = 16, kLinearToSrgb = 64;
// A bit of the driver's own allocation flags, not a present flag. The keyed copy test ORs it into
// a surface's record to choose the path the copy takes.
constexpr ULONG kVideoSurface = 1u << 26;

// A request whose words go straight into the test's own buffer.
struct OwnBuffer {
    // Slot 1 is the source and slot 2 the destination; slot 0 stays empty. A slot that no test
    // fills keeps a null handle, which is how a fill goes without a source.
    DXGK_ALLOCATIONLIST list[3] = {};
    // One dword more than the stated size is held, so data() points at real storage even for a
    // size of zero. DmaSize still gives the driver just dmaBytes.
    std::vector<ULONG> dma;
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
    // Room for four private records of 28 bytes. A present moves the private data pointer on by
    // one record, which the P8 self-copy test measures against the start of this array.
    UCHAR records[4 * 28] = {};
    DXGKARG_PRESENT r = {};
    OwnBuffer(ULONG dmaBytes, UINT patchCount) : dma(dmaBytes / 4 + 1), patches(patchCount)
    {
        r.pDmaBuffer = dma.data();
        r.DmaSize = dmaBytes;
        r.pDmaBufferPrivateData = records;
        r.DmaBufferPrivateDataSize = sizeof records;
        r.pAllocationList = list;
        r.AllocationListSize = 3;
        r.pPatchLocationList = patches.data();
        r.PatchLocationListSize = patchCount;
    }
    // The request holds pointers into this object's own arrays, so a copy would have its request
    // write into the first object's buffers. Copying is therefore ruled out.
    OwnBuffer(const OwnBuffer &) = delete;
    OwnBuffer &operator=(const OwnBuffer &) = delete;
    // Fills the handle, segment and address, as for a surface that is already placed. Tests that
    // check addresses written straight into the words need this; a slot given the handle alone
    // keeps segment 0 and address 0.
    void Use(UINT index, const simdxgk::Allocation &a)
    {
        list[index].hDeviceSpecificAllocation = a.driverAllocation;
        list[index].SegmentId = a.segmentId;
        list[index].PhysicalAddress.QuadPart = static_cast<LONGLONG>(a.address);
    }
    // DxgkDdiPresent moves the request's pointers past what it wrote. The distance from the start
    // of each array is therefore the amount of output, and End() is one past the last word.
    const ULONG *End() const { return static_cast<const ULONG *>(r.pDmaBuffer); }
    ptrdiff_t Words() const { return End() - dma.data(); }
    ptrdiff_t Patches() const { return r.pPatchLocationList - patches.data(); }
};

// The fill colour arrives as 0x00RRGGBB and has to reach the engine in the surface's own format.
// Red 0xFF keeps its top five bits, 31, which shifted left by 11 give 0xF800.
TEST_F(PresentTest, AColourFillOfAnR5G6B5SurfaceWritesTheConvertedColour)
{
    Boot();
    const simdxgk::Allocation target = Shadow(64, 32, D3DDDIFMT_R5G6B5);
    // The background differs from 0xF800, so a pixel the fill misses or one it touches outside its
    // rectangle both show up in the loop below.
    Fill<uint16_t>(target, 0x1234);
    simdxgk::PresentCall call = Call(kColorFill, nullptr, target);
    call.color = 0x00FF0000;
    call.dstRect = {4, 2, 20, 10};
    const simdxgk::PresentResult r = Run(call);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_TRUE(Contains(r.buffers[0], {QXGM_2D_SOLID_COLOUR, 0xF800}));
    for (UINT y = 0; y < 32; y++)
        for (UINT x = 0; x < 64; x++) {
            // The rectangle's right and bottom edges are exclusive: {4, 2, 20, 10} covers columns
            // 4 to 19 and rows 2 to 9, which makes 16 x 8 pixels.
            const bool inside = x >= 4 && x < 20 && y >= 2 && y < 10;
            ASSERT_EQ(Pixel<uint16_t>(target, x, y), inside ? 0xF800 : 0x1234) << x << "," << y;
        }
    // Index 2 is the destination's entry. The flag marks the surface as written by this buffer,
    // and the flip test expects the same flag clear on the source it merely shows.
    EXPECT_EQ(r.allocationList[2].Flags.WriteOperation, 1u);
}

TEST_F(PresentTest, AKeyedSixteenBitCopyLeavesTheKeyColourOut)
{
    Boot();
    const simdxgk::Allocation video = Shadow(32, 16, D3DDDIFMT_R5G6B5),
                              target = Shadow(32, 16, D3DDDIFMT_R5G6B5);
    // A video surface to a standard one: the keyed copy stays on the 2D engine.
    const_cast<QxgmAllocation &>(Record(video)).flags |= kVideoSurface;
    constexpr uint16_t kKey = 0x001F;
    for (UINT y = 0; y < 16; y++)
        for (UINT x = 0; x < 32; x++) {
            // Every third diagonal holds the key. The other pixels have bit 15 set, and x up to 31
            // and y up to 15 stay below that bit, so none of them can equal the key 0x001F by
            // chance.
            const uint16_t p = (x + y) % 3 == 0 ? kKey : static_cast<uint16_t>(0x8000 | x << 5 | y);
            std::memcpy(video.cpu + y * Record(video).pitch + x * 2, &p, 2);
        }
    // The background has bit 15 clear and differs from the key as well. A keyed pixel that was
    // copied and a plain pixel that was left out are therefore told apart from correct results.
    Fill<uint16_t>(target, 0x0FF0);
    simdxgk::PresentCall call = Call(kBlt | kSrcColorKey, &video, target);
    // For a keyed copy the colour field carries the key. It is given here in the surface's
    // sixteen-bit form, and the words below are expected to hold it unchanged.
    call.color = kKey;
    call.srcRect = call.dstRect = {0, 0, 32, 16};
    const simdxgk::PresentResult r = Run(call);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_TRUE(
        Contains(r.buffers[0], {QXGM_2D_KEY_MASK, 0xFFFF, QXGM_2D_KEY_VALUE, kKey, QXGM_2D_KEYED_COPY}));
    for (UINT y = 0; y < 16; y++)
        for (UINT x = 0; x < 32; x++) {
            // Where the source held the key the destination keeps its background; elsewhere it
            // takes the source pixel, computed by the same formula that painted it.
            const uint16_t want = (x + y) % 3 == 0 ? 0x0FF0 : static_cast<uint16_t>(0x8000 | x << 5 | y);
            ASSERT_EQ(Pixel<uint16_t>(target, x, y), want) << x << "," << y;
        }
}

// The engine treats a P8 surface as sixteen-bit elements of two columns each. A rectangle that
// begins or ends on an odd column needs an extra one-element fill whose plane mask protects the
// neighbouring column.
TEST_F(PresentTest, AP8FillWritesPartialColumnsThroughThePlaneMask)
{
    Boot();
    const simdxgk::Allocation target = Shadow(32, 8, D3DDDIFMT_P8);
    Fill<uint8_t>(target, 0xAA);
    simdxgk::PresentCall call = Call(kColorFill, nullptr, target);
    // For P8 the colour is a palette index. It is doubled into both bytes of an element, so 5
    // becomes the word 0x505 looked for below.
    call.color = 5;
    call.dstRect = {0, 0, 32, 8};
    // The first rectangle starts on odd column 3 and ends on an even edge, so it has a left column
    // but no right one. The second starts at 0 and ends at 7, so column 6 is left over on its
    // right.
    call.subRects = {{3, 0, 10, 4}, {0, 5, 7, 8}};
    const simdxgk::PresentResult r = Run(call);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    const std::vector<uint32_t> &w = r.buffers[0];
    // The surface word has the format code in its upper half and the pitch in its lower half. It
    // precedes the position and size, which ties each run searched for below to this target.
    const ULONG surface = QXGM_CODE_P8_PAIRS << 16 | Record(target).pitch;
    // Columns 3-9: the middle from element 2, three elements; the left
    // column at element 1 through 0xFF00FF00; no right column.
    EXPECT_TRUE(Contains(w, {surface, QxgmPresentPosition(2, 0, FALSE), QxgmPresentSize(3, 4, FALSE)}));
    // Column 3 is the upper byte of element 1. The mask 0xFF00FF00 lets the upper byte of each
    // sixteen-bit element through, so column 2 in the lower byte keeps its 0xAA.
    EXPECT_TRUE(Contains(w, {QXGM_2D_SOLID_COLOUR, 0x505, QXGM_2D_PLANE_MASK, 0xFF00FF00}));
    EXPECT_TRUE(Contains(w, {surface, QxgmPresentPosition(1, 0, FALSE), QxgmPresentSize(1, 4, FALSE)}));
    EXPECT_EQ(std::count(w.begin(), w.end(), 0x00FF00FFu), 1) << "the second rectangle's right column only";
    // Four fills carry the colour: a middle part for each rectangle, the left column of the first
    // and the right column of the second.
    EXPECT_EQ(std::count(w.begin(), w.end(), 0x505u), 4);
    for (UINT y = 0; y < 8; y++)
        for (UINT x = 0; x < 32; x++) {
            // Row 4 lies between the rectangles, the first ending before it and the second
            // starting at 5, so it has to keep the background across its whole width.
            const bool inside = (x >= 3 && x < 10 && y < 4) || (x < 7 && y >= 5);
            ASSERT_EQ(Pixel<uint8_t>(target, x, y), inside ? 5 : 0xAA) << x << "," << y;
        }
}

// When the buffer fills up, the present returns with MultipassOffset at the next sub-rectangle,
// and the caller repeats it with a fresh buffer. The test follows one request through three such
// passes.
TEST_F(PresentTest, AFullBufferEndsThePassAndTheNextContinues)
{
    Boot();
    const simdxgk::Allocation from = Shadow(64, 64, D3DDDIFMT_A8R8G8B8),
                              to = Shadow(64, 64, D3DDDIFMT_A8R8G8B8);
    Paint(from, 64, 64, 3);
    Fill<uint32_t>(to, 0);
    simdxgk::PresentCall call = Call(kBlt, &from, to);
    call.srcRect = call.dstRect = {0, 0, 64, 64};
    // Five 8 x 8 squares step down the diagonal with gaps of two pixels, such as {10, 10, 18, 18}.
    // Because they do not touch, a lost or doubled rectangle can be seen by itself.
    for (LONG i = 0; i < 5; i++)
        call.subRects.push_back({i * 10, i * 10, i * 10 + 8, i * 10 + 8});
    call.dmaBufferSize = 50 * 4; // room for two copies of ten dwords
    const simdxgk::PresentResult r = Run(call);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    // Each value is the index of the next rectangle to draw. Passes one and two take two
    // rectangles each, the third takes the fifth and ends at the count, 5.
    EXPECT_EQ(r.multipassOffsets, (std::vector<UINT>{2, 4, 5}));
    EXPECT_EQ(r.fences.size(), 3u);
    // Two copies at ten dwords each. The first pass stops there, although the buffer was given as
    // 50 dwords.
    EXPECT_EQ(r.buffers[0].size(), 20u);
    // Each pass's patch locations split at the previous rectangle's end.
    ASSERT_EQ(r.patches[0].size(), 4u);
    // A copy lists two locations, so entry 2 is the first of the second copy. Its split offset is
    // in bytes: ten dwords end at 40, a point where the buffer may be cut between whole copies.
    EXPECT_EQ(r.patches[0][2].SplitOffset, 40u);
    for (LONG i = 0; i < 5; i++)
        EXPECT_EQ(Pixel<uint32_t>(to, i * 10 + 7, i * 10 + 7), Pattern(i * 10 + 7, i * 10 + 7, 3));
    // Pixel (9, 9) is in the gap between the first square, which ends at 8, and the second, which
    // starts at 10, so it must still be zero.
    EXPECT_EQ(Pixel<uint32_t>(to, 9, 9), 0u);
}

// A flip can be carried out by setting the scan-out address, so it succeeds with no buffer at all.
// A blit needs words for the engine and has to ask for a buffer instead.
TEST_F(PresentTest, WithoutADmaBufferAFlipSucceedsAndABlitAsksForOne)
{
    Boot();
    const simdxgk::Allocation primary = front_, back = Back();
    simdxgk::PresentCall flip = Call(kFlip, &back, primary);
    flip.noDmaBuffer = true;
    EXPECT_EQ(simdxgk::Present(index_, flip).status, STATUS_SUCCESS);
    simdxgk::PresentCall blit = Call(kBlt, &back, primary);
    blit.srcRect = blit.dstRect = {0, 0, 16, 16};
    blit.noDmaBuffer = true;
    const simdxgk::PresentResult r = simdxgk::Present(index_, blit);
    EXPECT_EQ(r.status, STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER);
    // No fence means that nothing was queued: the request for a buffer leaves no half-done work
    // behind.
    EXPECT_TRUE(r.fences.empty());
}

// The two formats differ just in whether the top byte means alpha, so at equal size the 2D copy
// can carry the pixels as they are. The match on the copy word proves which engine was chosen.
TEST_F(PresentTest, ArgbToXrgbStaysOnThe2DEngine)
{
    Boot();
    const simdxgk::Allocation from = Shadow(64, 16, D3DDDIFMT_A8R8G8B8),
                              to = Shadow(64, 16, D3DDDIFMT_X8R8G8B8);
    Paint(from, 64, 16, 9);
    simdxgk::PresentCall call = Call(kBlt, &from, to);
    call.srcRect = call.dstRect = {0, 0, 64, 16};
    simdxgk::PresentResult r = Run(call);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    // The plane mask of all ones comes directly before the copy word. The three must be adjacent,
    // since Contains looks for an unbroken run.
    EXPECT_TRUE(Contains(r.buffers[0], {QXGM_2D_PLANE_MASK, 0xFFFFFFFF, 0x11CCB100}));
    EXPECT_EQ(Pixel<uint32_t>(to, 63, 15), Pattern(63, 15, 9));
    // The same with LinearToSrgb is a 3D blit (Present3DTest).
}

// Follows a flip from its words to the screen: four dwords, one patch location, the latch at the
// blank, and then the graphics kernel's own call that sets the same address.
TEST_F(PresentTest, AFlipLatchesAtTheBlankAndTheGraphicsKernelSetsTheScanOut)
{
    Boot();
    const simdxgk::Allocation primary = front_, back = Back();
    PaintMode(primary, 1);
    PaintMode(back, 2);
    // Time runs in units of 100 ns, so this is 20 ms. That is longer than one 60 Hz period of
    // about 16.7 ms, so a blank passes before the capture.
    simdxgk::RunFor(20 * 10000);
    ASSERT_TRUE(Shows(0, 1));
    simdxgk::PresentCall flip = Call(kFlip, &back, primary);
    flip.flipInterval = 1;
    const simdxgk::PresentResult r = simdxgk::Present(index_, flip);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(r.buffers.size(), 1u);
    // The address word is followed by the address shifted right by two with the vsync flag, and
    // then by the wait word twice. All four belong to the first IGA, whose table entry is 0.
    EXPECT_EQ(r.buffers[0],
              (std::vector<uint32_t>{QXGM_FLIP_ADDRESS_WORD[0],
                                     static_cast<uint32_t>(back.address >> 2) | QXGM_SCANOUT_AT_VSYNC,
                                     QXGM_FLIP_WAIT_WORD[0], QXGM_FLIP_WAIT_WORD[0]}));
    ASSERT_EQ(r.patches[0].size(), 1u);
    EXPECT_EQ(r.patches[0][0].DriverId, QXGM_PATCH_FLIP_IGA1);
    // The offset counts bytes: the address sits in dword 1, right after the word that announces
    // it. A wrong offset would make the patch overwrite a command word.
    EXPECT_EQ(r.patches[0][0].PatchOffset, 4u);
    // Index 1 is the source, which a flip shows but does not draw into, so its entry must not be
    // marked as written.
    EXPECT_EQ(r.allocationList[1].Flags.WriteOperation, 0u);
    EXPECT_EQ(r.flipStatus, STATUS_SUCCESS);
    EXPECT_EQ(Display().LatchCount(0) > 0, true);
    EXPECT_TRUE(Shows(0, 2));
    // The driver also records the flipped address per IGA. The first entry of the first IGA must
    // hold the full address, not the shifted form found in the words.
    EXPECT_EQ(adapter_->Render.DmaFlipHistory[0][0], back.address);
}

// In a dual-image clone one allocation holds two images, the second starting at half its size. One
// flip therefore has to write two address words, each with its own patch location into the same
// allocation.
TEST_F(PresentTest, ADualImageCloneFlipsItsSecondPathToTheSecondHalf)
{
    StartDualClone();
    const simdxgk::Allocation back = Primary(0, 640, 480);
    // The words only, written straight into a buffer of the test's.
    const QxgmSourceState &state = adapter_->Display.ModeSet.sources[0];
    OwnBuffer b(256, 4);
    // The handle is set without an address. The test checks the patch offsets and command words,
    // and none of those depend on where the surface lies.
    b.list[1].hDeviceSpecificAllocation = back.driverAllocation;
    b.r.Flags.Flip = 1;
    ASSERT_EQ(DxgkDdiPresent(context_, &b.r), STATUS_SUCCESS);
    ASSERT_EQ(b.Patches(), 2);
    for (ULONG i = 0; i < 2; i++) {
        // Which IGA comes first in the buffer is not assumed. The patch's driver id tells which
        // one the entry serves, and the expected offset and word follow from that.
        const ULONG iga = b.patches[i].DriverId == QXGM_PATCH_FLIP_IGA1 ? 0 : 1;
        EXPECT_EQ(b.patches[i].AllocationOffset, iga == state.secondIga ? Record(back).size / 2 : 0u) << iga;
        // Each flip takes four dwords, so the second path's address word is at index 4.
        EXPECT_EQ(b.dma[4 * i], QXGM_FLIP_ADDRESS_WORD[iga]);
    }
}

// With slow blanks the wait becomes measurable. If the engine did not stop at the wait words, the
// fence would complete long before a full blank period had gone by.
TEST_F(PresentTest, TheFlipWaitHoldsTheEngineUntilTheIgaLatched)
{
    Boot();
    const simdxgk::Allocation back = Back();
    // Blanks once a second: the flip's fence comes only after the next one.
    simhw::VerticalBlank::AttachTo(*Hw()).Enable(1);
    // The clock and the latch count are read before the present, because the present itself runs
    // simulated time until the flip is done.
    const uint64_t start = sim::ClockNow();
    const uint64_t latches = Display().LatchCount(0);
    const simdxgk::PresentResult r = simdxgk::Present(index_, Call(kFlip, &back, back));
    ASSERT_EQ(r.fences.size(), 1u);
    EXPECT_EQ(simdxgk::LastCompletedFence(index_), r.fences[0]);
    EXPECT_EQ(Display().LatchCount(0), latches + 2)
        << "at the blank, then the graphics kernel's immediate set";
    EXPECT_GE(sim::ClockNow() - start, simhw::VerticalBlank::AttachTo(*Hw()).Period());
    // A flip writes its wait word twice, and both must have been executed by the engine, not
    // merely placed in the buffer.
    EXPECT_EQ(simhw::CommandEngine::Of(*Hw())->Executed(simhw::PacketKind::FlipWait).size(), 2u);
}

// Each request has one property the driver must refuse. Beyond the status, the test checks that no
// fence, no word and no register write came of it, since a partly written buffer could still reach
// the engine.
TEST_F(PresentTest, HostileRequestsAreRefusedWithNothingSubmitted)
{
    Boot();
    const simdxgk::Allocation primary = front_;
    // The surfaces match the limits under test: the wide one reaches columns past 4095, the last a
    // twelve-bit position can hold, the half-float one has a format the fill does not take, and
    // the small primary is below the 640 x 480 mode.
    const simdxgk::Allocation from = Shadow(64, 64, D3DDDIFMT_A8R8G8B8),
                              wide = Shadow(5000, 2, D3DDDIFMT_A8R8G8B8),
                              half = Shadow(64, 64, D3DDDIFMT_A16B16G16R16F), small = Primary(0, 320, 240);
    // The records are copied and changed on the stack, so the real allocations stay intact for the
    // other cases and for teardown.
    QxgmAllocation foreign = Record(from), flat = Record(from);
    foreign.adapter = nullptr;
    flat.pitch = 0;
    simdxgk::Allocation foreignA = from, flatA = from, none = {};
    // Just the driver's handle is replaced. The segment and address remain those of a real
    // surface, so a refusal can come from the altered record alone.
    foreignA.driverAllocation = &foreign;
    flatA.driverAllocation = &flat;
    PaintMode(primary, 4);
    // The destination cases are built from the real width so that they straddle the right edge: {w
    // - 4, 0, w + 4, 8} has four columns inside and four outside.
    const LONG w = static_cast<LONG>(Record(primary).width);
    struct Case {
        const char *name;
        UINT flags;
        const simdxgk::Allocation *source, *destination;
        RECT src, dst;
        // Sub-rectangles are moved by the distance between the source and destination corners. In
        // MovedSubRectangleOutside that is w - 44: {0, 0, 8, 8} still fits, but {40, 0, 48, 8}
        // lands at w - 4 to w + 4. The good first one must not be written either.
        std::vector<RECT> subRects;
        // The resume point may equal the number of sub-rectangles, as it does after the last pass,
        // but not exceed it. The case with two sub-rectangles passes 3.
        UINT multipass;
        NTSTATUS want;
    } cases[] = {
        {"NotAnAllocationOfThisAdapter",
         kBlt,
         &foreignA,
         &primary,
         {0, 0, 8, 8},
         {0, 0, 8, 8},
         {},
         0,
         STATUS_INVALID_HANDLE},
        {"NoSourceAndNoFill",
         kBlt,
         nullptr,
         &primary,
         {0, 0, 8, 8},
         {0, 0, 8, 8},
         {},
         0,
         STATUS_INVALID_HANDLE},
        {"AFlipWithoutASource",
         kFlip | kColorFill,
         nullptr,
         &primary,
         {0, 0, 8, 8},
         {0, 0, 8, 8},
         {},
         0,
         STATUS_INVALID_HANDLE},
        {"AFlipAndBltWithoutADestination",
         kFlip | kBlt,
         &primary,
         &none,
         {0, 0, 8, 8},
         {0, 0, 8, 8},
         {},
         0,
         STATUS_INVALID_HANDLE},
        {"NoPitch", kBlt, &flatA, &primary, {0, 0, 8, 8}, {0, 0, 8, 8}, {}, 0, STATUS_INVALID_PARAMETER},
        {"AFormatThe2DWordsCannotCarry",
         kColorFill,
         nullptr,
         &half,
         {0, 0, 8, 8},
         {0, 0, 8, 8},
         {},
         0,
         STATUS_INVALID_PARAMETER},
        {"SourceOutsideItsSurface",
         kBlt,
         &from,
         &primary,
         {60, 0, 68, 8},
         {0, 0, 8, 8},
         {},
         0,
         STATUS_INVALID_PARAMETER},
        {"ADestinationPastTheEndOfTheRange",
         kBlt,
         &from,
         &primary,
         {0, 0, 8, 8},
         {INT32_MAX - 2, 0, INT32_MAX, 8},
         {},
         0,
         STATUS_INVALID_PARAMETER},
        {"ASubRectangleMovedPastTheRange",
         kBlt,
         &from,
         &primary,
         {8, 0, 16, 8},
         {INT32_MIN, 0, INT32_MIN + 8, 8},
         {{8, 0, 16, 8}},
         0,
         STATUS_INVALID_PARAMETER},
        {"DestinationOutsideItsSurface",
         kBlt,
         &from,
         &primary,
         {0, 0, 8, 8},
         {w - 4, 0, w + 4, 8},
         {},
         0,
         STATUS_INVALID_PARAMETER},
        {"MovedSubRectangleOutside",
         kBlt,
         &from,
         &primary,
         {0, 0, 64, 64},
         {w - 44, 0, w + 20, 64},
         {{0, 0, 8, 8}, {40, 0, 48, 8}},
         0,
         STATUS_INVALID_PARAMETER},
        {"NegativeCorner", kColorFill, nullptr, &primary, {}, {-4, 0, 8, 8}, {}, 0, STATUS_INVALID_PARAMETER},
        {"BeyondTheTwelveBitPosition",
         kColorFill,
         nullptr,
         &wide,
         {},
         {4500, 0, 4510, 2},
         {},
         0,
         STATUS_INVALID_PARAMETER},
        {"MultipassOffsetAboveSubRectCnt",
         kBlt,
         &from,
         &primary,
         {0, 0, 64, 64},
         {0, 0, 64, 64},
         {{0, 0, 8, 8}, {8, 8, 16, 16}},
         3,
         STATUS_INVALID_PARAMETER},
        {"FlipSourceSmallerThanTheMode", kFlip, &small, &primary, {}, {}, {}, 0, STATUS_INVALID_PARAMETER},
    };
    // The fence and the scan-out address are read before the loop and compared once after it, so a
    // change caused by any of the cases is caught.
    const UINT fence = simdxgk::LastSubmittedFence(index_);
    const ULONG scanout = Register(QXGM_REG_SCANOUT_ADDRESS[0]);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        simdxgk::PresentCall call = Call(c.flags, c.source, *c.destination);
        call.srcRect = c.src;
        call.dstRect = c.dst;
        call.subRects = c.subRects;
        call.multipassOffset = c.multipass;
        // A colour that would stand out on the painted primary, in case a refused fill reached the
        // engine after all.
        call.color = 0x00FF00FF;
        const simdxgk::PresentResult r = simdxgk::Present(index_, call);
        EXPECT_EQ(r.status, c.want);
        EXPECT_TRUE(r.fences.empty());
        // One entry means one call was made. Its offset must be the one passed in, because a moved
        // offset would tell the caller that rectangles had been drawn.
        ASSERT_EQ(r.multipassOffsets.size(), 1u);
        EXPECT_EQ(r.multipassOffsets[0], c.multipass);
        EXPECT_TRUE(r.buffers[0].empty());
    }
    // 10 ms of simulated time gives the engine the chance to run anything that was wrongly
    // submitted before the state is compared.
    simdxgk::RunFor(10 * 10000);
    EXPECT_EQ(simdxgk::LastSubmittedFence(index_), fence);
    EXPECT_EQ(Register(QXGM_REG_SCANOUT_ADDRESS[0]), scanout);
    EXPECT_TRUE(Shows(0, 4)) << "the primary is unchanged";
}

// A flip also serves as the clock for load sampling: it adds up the busy time since the last
// sample and publishes a percentage in shared words that are guarded by a lock word.
TEST_F(PresentTest, FlipsSampleTheGpuLoadOnceASecondUnlessTheRecordIsLocked)
{
    Boot();
    const simdxgk::Allocation primary = front_;
    simdxgk::PresentCall flip = Call(kFlip, &primary, primary);
    flip.noDmaBuffer = true;
    // 11,000,000 units of 100 ns are 1.1 s, enough for the next flip to be due a sample whatever
    // was sampled earlier.
    simdxgk::RunFor(11000000, 1000000);
    ASSERT_EQ(simdxgk::Present(index_, flip).status, STATUS_SUCCESS);
    ASSERT_TRUE(adapter_->Present.Sampled);
    const LONGLONG start = adapter_->Present.SampledTime;
    // A synthetic busy history: busy from 0.2 s to 0.7 s after the sample.
    QxgmSubmissionState &sub = adapter_->Submission;
    std::memset(sub.HistoryRing[0], 0, sizeof sub.HistoryRing[0]);
    // A record has a time and a busy state. Busy from 2,000,000 to 7,000,000 units after the
    // sample gives 5,000,000 busy units, the number used in the expected load.
    const QxgmBusyRecord records[2] = {{start + 2000000, 1, {}}, {start + 7000000, 0, {}}};
    // The records go into slots 1 and 2 behind a zeroed slot 0, and the index is set to 2, the
    // slot of the newest one.
    std::memcpy(sub.HistoryRing[0] + sizeof(QxgmBusyRecord), records, sizeof records);
    sub.HistoryIndex[0] = 2;
    sub.BusyEntryOpen = 0;
    // Half a second later a flip is too early, so the sample time must not move. The second wait
    // brings the total to 1.1 s, past the limit.
    simdxgk::RunFor(5000000, 1000000);
    ASSERT_EQ(simdxgk::Present(index_, flip).status, STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Present.SampledTime, start) << "at most once a second";
    simdxgk::RunFor(6000000, 1000000);
    ASSERT_EQ(simdxgk::Present(index_, flip).status, STATUS_SUCCESS);
    const LONGLONG total = adapter_->Present.SampledTime - start;
    // The load is busy time as a whole percentage of the time between samples. With a span of
    // 11,000,000 units it is 500,000,000 / 11,000,000, rounded down to 45. The real span is used
    // because the flip itself may take time.
    EXPECT_EQ(adapter_->ClockShared[QXGM_GPU_LOAD_FIRST_WORD], static_cast<ULONG>(5000000 * 100 / total));
    // The lock must be free again after the update, or the next reader or writer of the shared
    // words would be held off.
    EXPECT_EQ(adapter_->ClockShared[QXGM_GPU_LOAD_LOCK_WORD], 0u);

    // A process holding the lock holds the update off; nothing else changes.
    adapter_->ClockShared[QXGM_GPU_LOAD_FIRST_WORD] = 77;
    adapter_->ClockShared[QXGM_GPU_LOAD_LOCK_WORD] = 1;
    simdxgk::RunFor(11000000, 1000000);
    ASSERT_EQ(simdxgk::Present(index_, flip).status, STATUS_SUCCESS);
    // The marker 77 survives although 1.1 s have passed, and the lock stays with its holder: the
    // flip neither waits for it nor releases it.
    EXPECT_EQ(adapter_->ClockShared[QXGM_GPU_LOAD_FIRST_WORD], 77u);
    EXPECT_EQ(adapter_->ClockShared[QXGM_GPU_LOAD_LOCK_WORD], 1u);
}

// Runs the path of an application: a runtime device makes its own context, a present copies into
// the back buffer, and a second present flips that buffer onto the screen.
TEST_F(PresentTest, ARuntimeDevicePresentsAGradientToThePrimaryAndFlips)
{
    Boot();
    const QxgmSourceMode &mode = SourceMode(0);
    const simdxgk::Allocation primary = front_, back = Back();
    const simdxgk::Allocation gradient = Shadow(256, 128, D3DDDIFMT_A8R8G8B8);
    // Red follows x and green follows twice y. With y up to 127 the green value ends at 254, so no
    // two of the 256 x 128 pixels share a colour.
    auto shade = [](UINT x, UINT y) { return (x & 0xFF) << 16 | (y * 2 & 0xFF) << 8 | 0x40; };
    for (UINT y = 0; y < 128; y++)
        for (UINT x = 0; x < 256; x++) {
            const uint32_t p = shade(x, y);
            std::memcpy(gradient.cpu + y * Record(gradient).pitch + x * 4, &p, 4);
        }
    PaintMode(back, 6);
    simd3d9::RuntimeDevice runtime(index_, 0);
    ASSERT_TRUE(runtime.Ok());
    D3DDDICB_CREATECONTEXT create = {};
    ASSERT_EQ(runtime.Callbacks().pfnCreateContextCb(runtime.Handle(), &create), S_OK);

    // The gradient into the back buffer at (100, 50), in two halves.
    D3DDDICB_PRESENT present = {gradient.handle, back.handle, create.hContext, 0, {}};
    simd3d9::RuntimeDevice::PresentDescription &next = runtime.nextPresent;
    next.flags = kBlt;
    next.srcRect = {0, 0, 256, 128};
    next.dstRect = {100, 50, 356, 178};
    // The sub-rectangles are given relative to the source and meet at x = 128. A gap or overlap at
    // the seam would show in the captured frame.
    next.subRects = {{0, 0, 128, 128}, {128, 0, 256, 128}};
    ASSERT_EQ(runtime.Callbacks().pfnPresentCb(runtime.Handle(), &present), S_OK);
    // Then the back buffer flipped onto the source.
    next = {};
    // The description is cleared first, so the flip carries none of the copy's rectangles over.
    // The same device and context are used for both presents.
    next.flags = kFlip;
    next.flipInterval = 1;
    present = {back.handle, primary.handle, create.hContext, 0, {}};
    ASSERT_EQ(runtime.Callbacks().pfnPresentCb(runtime.Handle(), &present), S_OK);
    simdxgk::RunFor(20 * 10000);
    const simhw::Frame f = Display().Capture(0);
    ASSERT_EQ(f.width, mode.width);
    // The frame is sampled at every seventh row and fifth column. Inside the window the gradient
    // is expected, shifted by (100, 50); outside it, the pattern painted on the back buffer.
    for (UINT y = 0; y < mode.height; y += 7)
        for (UINT x = 0; x < mode.width; x += 5) {
            const bool inside = x >= 100 && x < 356 && y >= 50 && y < 178;
            ASSERT_EQ(f.At(x, y), inside ? shade(x - 100, y - 50) : Pattern(x, y, 6)) << x << "," << y;
        }
    // The frame as a PNG reads back the same.
    const std::string path = ::testing::TempDir() + "present-gradient.png";
    ASSERT_TRUE(sim::WritePng(path.c_str(), f.width, f.height, f.pixels.data(), f.width * 4ull));
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(sim::ReadPng(path.c_str(), width, height, rgba));
    ASSERT_EQ(width, f.width);
    std::vector<uint8_t> want(f.pixels.size() * 4);
    // The frame holds 0x00RRGGBB values while the file reads back as bytes in the order red,
    // green, blue, alpha. The alpha of the expected bytes is fixed at 0xFF.
    for (size_t i = 0; i < f.pixels.size(); i++) {
        const uint32_t p = f.pixels[i];
        want[4 * i] = uint8_t(p >> 16);
        want[4 * i + 1] = uint8_t(p >> 8);
        want[4 * i + 2] = uint8_t(p);
        want[4 * i + 3] = 0xFF;
    }
    EXPECT_TRUE(rgba == want);
    std::remove(path.c_str());
    D3DDDICB_DESTROYCONTEXT destroy = {create.hContext};
    runtime.Callbacks().pfnDestroyContextCb(runtime.Handle(), &destroy);
}

// ---------------------------------------------------------------------------
// Rotated presents: the engine's rotated copy and turned fills, read back
// from the scan-out and the surfaces against the test's own turning.

constexpr UINT kRotate = 128;

// Adds a rotation to the started board, pixel access that follows the surface's layout, and an
// independent inverse turn. Expected pixels come from that inverse and not from the driver's own
// arithmetic.
class RotatedPresentTest : public PresentTest
{
  protected:
    // Writes the rotation into the source's mode without a new commit. The display keeps scanning
    // 640 x 480, while presents with the rotate flag take the desktop to be turned.
    void Rotate(ULONG rotation) { adapter_->Display.ModeSet.sources[0].mode.rotation = rotation; }

    // Element (x, y) of a surface, linear or tiled.
    template <typename T> static uint8_t *Element(const simdxgk::Allocation &a, UINT x, UINT y)
    {
        const QxgmAllocation &r = Record(a);
        // In a tiled surface neighbouring rows are not one pitch apart, so the offset comes from
        // the simulator's tiling. Using the linear formula there would hit other pixels.
        return a.cpu + (r.tiled ? simhw::TiledOffset(r.pitch, sizeof(T), x, y) : y * r.pitch + x * sizeof(T));
    }
    template <typename T> static T Get(const simdxgk::Allocation &a, UINT x, UINT y)
    {
        T v;
        std::memcpy(&v, Element<T>(a, x, y), sizeof v);
        return v;
    }
    template <typename T> static void Set(const simdxgk::Allocation &a, UINT x, UINT y, T v)
    {
        std::memcpy(Element<T>(a, x, y), &v, sizeof v);
    }
    // The logical point (x, y) of a w x h frame that rotated element (X, Y) shows.
    static void Unturn(ULONG rotation, UINT w, UINT h, UINT X, UINT Y, UINT *x, UINT *y)
    {
        // With rotation 2 and a 480 x 640 frame, logical (10, 20) is stored at (20, 469). Going
        // back, x is 480 - 1 - 469 = 10 and y is 20.
        switch (rotation) {
        case 2: // (x, y) -> (y, w - 1 - x)
            *x = w - 1 - Y, *y = X;
            break;
        case 3:
            *x = w - 1 - X, *y = h - 1 - Y;
            break;
        case 4: // (x, y) -> (h - 1 - y, x)
            *x = Y, *y = h - 1 - X;
            break;
        default:
            *x = X, *y = Y;
        }
    }
};

struct TurnCase {
    const char *name;
    ULONG rotation;
    bool tiledSource; // a rotated back buffer (tiled), else a linear shadow surface
};
class RotatedGradientTest : public RotatedPresentTest, public ::testing::WithParamInterface<TurnCase>
{
};

// Copies a whole turned desktop to the primary for each rotation, from both a linear and a tiled
// source, and compares every pixel on the screen with the test's own turn.
TEST_P(RotatedGradientTest, TheScanOutShowsTheGradientTurned)
{
    const TurnCase &c = GetParam();
    Boot();
    Rotate(c.rotation);
    const bool sideways = c.rotation == 2 || c.rotation == 4;
    // For a quarter turn the source is 480 x 640, so that it fills the 640 x 480 screen exactly
    // once turned.
    const UINT w = sideways ? 480 : 640, h = sideways ? 640 : 480;
    const simdxgk::Allocation source = c.tiledSource ? Primary(0, w, h) : Shadow(w, h, D3DDDIFMT_A8R8G8B8);
    // The row's name promises a layout. If the allocator chose another one, the row would pass
    // without testing the path it is meant for.
    ASSERT_EQ(Record(source).tiled != 0, c.tiledSource);
    for (UINT y = 0; y < h; y++)
        for (UINT x = 0; x < w; x++)
            Set<uint32_t>(source, x, y, x << 12 | y);
    simdxgk::PresentCall call = Call(kBlt | kRotate, &source, front_);
    call.srcRect = call.dstRect = {0, 0, LONG(w), LONG(h)};
    const simdxgk::PresentResult r = Run(call);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    // The register is loaded before the copies and set back to 0 after them. Left set, it would
    // turn later 2D work that expects no rotation.
    EXPECT_TRUE(Contains(r.buffers[0], {QXGM_2D_ROTATION_REGISTER, QxgmRotationBits(c.rotation)}));
    EXPECT_TRUE(Contains(r.buffers[0], {QXGM_2D_ROTATION_REGISTER, 0}));
    if (c.tiledSource) {
        EXPECT_GE(std::count(r.buffers[0].begin(), r.buffers[0].end(), 0x18040000u), 2)
            << "two strips through the scratch";
    }
    const simhw::Frame f = Display().Capture(0);
    ASSERT_EQ(f.width, 640u);
    ASSERT_EQ(f.height, 480u);
    // Each pixel holds x << 12 | y. With both below 4096 the values are unique, and x up to 639
    // keeps them within 24 bits, so masking off the top byte loses nothing.
    for (UINT Y = 0; Y < 480; Y++)
        for (UINT X = 0; X < 640; X++) {
            UINT x, y;
            Unturn(c.rotation, w, h, X, Y, &x, &y);
            ASSERT_EQ(f.At(X, Y) & 0xFFFFFF, (x << 12 | y) & 0xFFFFFF) << X << "," << Y;
        }
}
INSTANTIATE_TEST_SUITE_P(Turns, RotatedGradientTest,
                         ::testing::Values(TurnCase{"NinetyLinear", 2, false}, TurnCase{"NinetyTiled", 2, true},
                                           TurnCase{"OneEightyLinear", 3, false},
                                           TurnCase{"OneEightyTiled", 3, true},
                                           TurnCase{"TwoSeventyLinear", 4, false},
                                           TurnCase{"TwoSeventyTiled", 4, true}),
                         [](const auto &row) { return std::string(row.param.name); });

// Sixteen-bit rectangles with odd edges are widened to whole dwords and
// clipped back: only the asked rectangles change.
class RotatedOddEdgesTest : public RotatedPresentTest, public ::testing::WithParamInterface<TurnCase>
{
};

// Two sixteen-bit pixels share a dword, so widening an odd edge takes in a neighbour that the clip
// must protect. Checking the entire target shows any neighbour that was overwritten.
TEST_P(RotatedOddEdgesTest, OnlyTheAskedRectanglesChange)
{
    const TurnCase &c = GetParam();
    Boot();
    Rotate(c.rotation);
    const bool sideways = c.rotation == 2 || c.rotation == 4;
    const UINT w = 48, h = 64; // the logical frame
    // The target is made in the turned shape: for a quarter turn the 48 x 64 logical frame is
    // stored as 64 x 48.
    const simdxgk::Allocation target =
        Primary(0, sideways ? h : w, sideways ? w : h, D3DDDIFMT_R5G6B5);
    const simdxgk::Allocation source =
        c.tiledSource ? Primary(0, w, h, D3DDDIFMT_R5G6B5) : Shadow(w, h, D3DDDIFMT_R5G6B5);
    ASSERT_EQ(Record(source).tiled != 0, c.tiledSource);
    const UINT tw = Record(target).width, th = Record(target).height;
    for (UINT y = 0; y < th; y++)
        for (UINT x = 0; x < tw; x++)
            Set<uint16_t>(target, x, y, 0xAAAA);
    // With x at most 47 and y at most 63, bit 13 is clear in every source value, while the
    // background 0xAAAA has it set. A copied pixel can therefore not be mistaken for an untouched
    // one.
    for (UINT y = 0; y < h; y++)
        for (UINT x = 0; x < w; x++)
            Set<uint16_t>(source, x, y, static_cast<uint16_t>(0x8000 | x << 7 | y));
    // The rectangles have odd edges on different sides. One is a single pixel, one a single row,
    // and one reaches the bottom of the frame, where the widening has little room.
    const std::vector<RECT> rects = {{3, 5, 20, 30}, {21, 1, 22, 2}, {30, 40, 47, 64}, {0, 33, 9, 34}};
    simdxgk::PresentCall call = Call(kBlt | kRotate, &source, target);
    call.srcRect = call.dstRect = {0, 0, LONG(w), LONG(h)};
    call.subRects = rects;
    const simdxgk::PresentResult r = Run(call);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    for (UINT Y = 0; Y < th; Y++)
        for (UINT X = 0; X < tw; X++) {
            // The loop walks the stored elements and asks which logical pixel each one shows. The
            // rectangles can then be tested in the frame in which they were given.
            UINT x, y;
            Unturn(c.rotation, w, h, X, Y, &x, &y);
            bool inside = false;
            for (const RECT &q : rects)
                inside |= LONG(x) >= q.left && LONG(x) < q.right && LONG(y) >= q.top && LONG(y) < q.bottom;
            ASSERT_EQ(Get<uint16_t>(target, X, Y), inside ? static_cast<uint16_t>(0x8000 | x << 7 | y) : 0xAAAA)
                << X << "," << Y;
        }
}
INSTANTIATE_TEST_SUITE_P(Turns, RotatedOddEdgesTest,
                         ::testing::Values(TurnCase{"NinetyLinear", 2, false}, TurnCase{"NinetyTiled", 2, true},
                                           TurnCase{"OneEightyLinear", 3, false},
                                           TurnCase{"TwoSeventyTiled", 4, true}),
                         [](const auto &row) { return std::string(row.param.name); });

// A fill has no source to turn, so the driver turns the rectangle itself and writes it with
// ordinary solid fills.
TEST_F(RotatedPresentTest, ATurnedFillAndACopyInsideThePrimaryLandWhereTheRotationShowsThem)
{
    Boot();
    Rotate(2);
    PaintMode(front_, 9);
    // In the 480 x 640 frame the desktop sees.
    simdxgk::PresentCall fill = Call(kColorFill | kRotate, nullptr, front_);
    fill.color = 0x00123456;
    // In a frame 480 wide, rotation 2 takes {10, 20, 30, 60} to {20, 450, 60, 470} on the screen:
    // 20 x 40 becomes 40 x 20.
    fill.dstRect = {10, 20, 30, 60};
    ASSERT_EQ(Run(fill).status, STATUS_SUCCESS);
    const simhw::Frame f = Display().Capture(0);
    for (UINT Y = 0; Y < 480; Y++)
        for (UINT X = 0; X < 640; X++) {
            UINT x, y;
            Unturn(2, 480, 640, X, Y, &x, &y);
            const bool inside = x >= 10 && x < 30 && y >= 20 && y < 60;
            // Pixels outside the fill are compared at their stored position, because the
            // background was painted without a turn.
            ASSERT_EQ(f.At(X, Y) & 0xFFFFFF, inside ? 0x123456u : Pattern(X, Y, 9)) << X << "," << Y;
        }
}

TEST_F(RotatedPresentTest, TheWordsOfEachFormatAndTheRefusals)
{
    Boot();
    Rotate(2);
    // Both targets are 64 x 48, the stored shape of a 48 x 64 frame under rotation 2. The
    // half-float pair matches in format and size, so its refusal is down to the format.
    const simdxgk::Allocation deep = Primary(0, 64, 48, D3DDDIFMT_A2R10G10B10),
                              deepSource = Shadow(48, 64, D3DDDIFMT_A2R10G10B10),
                              half = Shadow(48, 64, D3DDDIFMT_A16B16G16R16F),
                              halfTarget = Primary(0, 64, 48, D3DDDIFMT_A16B16G16R16F),
                              tiled = Primary(0, 48, 64);
    // A2R10G10B10 takes the rotated copy with 0xE80.
    simdxgk::PresentCall call = Call(kBlt | kRotate, &deepSource, deep);
    call.srcRect = call.dstRect = {0, 0, 48, 64};
    simdxgk::PresentResult r = Run(call);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    // The base command 0x11CCAE00 ORed with 0xE80 gives 0x11CCAE80, since 0xE00 is already set in
    // it.
    EXPECT_TRUE(Contains(r.buffers[0], {0x11CCAE80}));
    // For code 82 the clip adds 0x60 first, then bit 0x200 is cleared and 0xD80 ORed in:
    // 0x11CCAE60, 0x11CCAC60, 0x11CCADE0.
    EXPECT_EQ(QxgmRotatedCopyCommand(82, TRUE, FALSE), 0x11CCADE0u);

    // A tiled source whose pitch leaves no strip of the scratch, and a
    // format the rotated copy does not carry, write nothing.
    QxgmAllocation wide = Record(tiled);
    wide.pitch = 0x10000 - 256;
    // The size is brought in line with the larger pitch, so the record stays consistent and the
    // request gets as far as the division into strips.
    wide.size = wide.pitch * wide.height;
    simdxgk::Allocation wideA = tiled;
    wideA.driverAllocation = &wide;
    const UINT fence = simdxgk::LastSubmittedFence(index_);
    struct Case {
        const char *name;
        const simdxgk::Allocation *source, *destination;
        RECT rect;
    } cases[] = {
        {"NoStripFitsTheScratch", &wideA, &front_, {0, 0, 48, 64}},
        {"AFormatTheRotatedCopyDoesNotCarry", &half, &halfTarget, {0, 0, 48, 64}},
        {"OutsideTheTurnedFrame", &deepSource, &deep, {0, 0, 49, 64}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        simdxgk::PresentCall bad = Call(kBlt | kRotate, c.source, *c.destination);
        // The last case asks for 49 columns of a frame that is 48 wide after the turn. The check
        // has to use the turned width, since the stored target is 64 wide.
        bad.srcRect = bad.dstRect = c.rect;
        r = simdxgk::Present(index_, bad);
        EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
        ASSERT_EQ(r.buffers.size(), 1u);
        EXPECT_TRUE(r.buffers[0].empty());
    }
    EXPECT_EQ(simdxgk::LastSubmittedFence(index_), fence);
}

// A rotated copy needs more words than a plain one, and the buffer here ends each pass after one
// rectangle. The rotation has to be set up again in every pass, because each buffer is submitted
// by itself.
TEST_F(RotatedPresentTest, ABufferForOneRectangleAtATimeResumesAtTheNext)
{
    Boot();
    Rotate(2);
    const simdxgk::Allocation source = Shadow(480, 640, D3DDDIFMT_A8R8G8B8);
    for (UINT y = 0; y < 640; y++)
        for (UINT x = 0; x < 480; x++)
            Set<uint32_t>(source, x, y, x << 12 | y);
    simdxgk::PresentCall call = Call(kBlt | kRotate, &source, front_);
    call.srcRect = call.dstRect = {0, 0, 480, 640};
    // The rectangles lie at the origin, in the middle and at the far corner of the 480 x 640
    // frame, so a resume at the wrong index leaves one of them missing.
    call.subRects = {{0, 0, 8, 8}, {100, 100, 140, 120}, {470, 630, 480, 640}};
    call.dmaBufferSize = 40 * 4;
    const simdxgk::PresentResult r = Run(call);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.multipassOffsets, (std::vector<UINT>{1, 2, 3}));
    const simhw::Frame f = Display().Capture(0);
    // Logical (x, y) is shown at (y, 479 - x) for rotation 2, so (100, 100) is read at (100, 379).
    for (const RECT &q : call.subRects)
        for (LONG y = q.top; y < q.bottom; y++)
            for (LONG x = q.left; x < q.right; x++)
                ASSERT_EQ(f.At(y, 479 - x) & 0xFFFFFF, (ULONG(x) << 12 | y) & 0xFFFFFF) << x << "," << y;
}

// ---------------------------------------------------------------------------
// The 3D blit of a present: its template words and patch entries (written
// into a buffer of the test's and not run), and its pixels as the simulated
// 3D engine draws the template, against the test's own scaling.

class Present3DTest : public RotatedPresentTest
{
  protected:
    // The results of one direct call, copied out of its buffers so that they outlive them. The
    // words and patches cover just what the call wrote.
    struct Direct {
        NTSTATUS status;
        std::vector<ULONG> words;
        std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
        UINT multipass;
    };
    Direct Call3D(UINT flags, const QxgmAllocation *source, const QxgmAllocation *destination, RECT src, RECT dst,
                  std::vector<RECT> subRects = {}, ULONG dmaBytes = 8192, UINT multipass = 0)
    {
        // The buffer's size is the caller's choice, while 64 patch slots are more than these tests
        // use. The DMA size is thus what limits a pass.
        OwnBuffer b(dmaBytes, 64);
        // Handles are given without addresses, so address words hold no real location. These words
        // are examined and not run.
        b.list[1].hDeviceSpecificAllocation = const_cast<QxgmAllocation *>(source);
        b.list[2].hDeviceSpecificAllocation = const_cast<QxgmAllocation *>(destination);
        DXGKARG_PRESENT &r = b.r;
        r.Flags.Value = flags;
        r.SrcRect = src;
        r.DstRect = dst;
        r.MultipassOffset = multipass;
        if (!subRects.empty()) {
            // The request points into the by-value parameter, which lives until this function
            // returns and therefore through the call.
            r.pDstSubRects = subRects.data();
            r.SubRectCnt = static_cast<UINT>(subRects.size());
        }
        Direct out;
        out.status = DxgkDdiPresent(context_, &r);
        // The words are taken up to the moved pointer. A refused call leaves the pointer where it
        // was and gives an empty vector, which the refusal tests rely on.
        out.words.assign(b.dma.cbegin(), b.dma.cbegin() + b.Words());
        out.patches.assign(b.patches.data(), r.pPatchLocationList);
        out.multipass = r.MultipassOffset;
        return out;
    }
    static float Float(ULONG w)
    {
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    // The destination rectangle a template draws: its first vertex is the
    // top-left corner, the second and third reach twice the width and height.
    static RECT Drawn(const ULONG *t)
    {
        // One oversized triangle covers the rectangle. For {20, 20, 40, 40} the second vertex is
        // at x = 60, and (60 + 20) / 2 gives back the right edge 40.
        const LONG l = LONG(Float(t[10])), top = LONG(Float(t[11]));
        return {l, top, (LONG(Float(t[17])) + l) / 2, (LONG(Float(t[25])) + top) / 2};
    }
    // RECT has no comparison of its own, so its edges are put into a vector that the test macros
    // can compare and print.
    static std::vector<LONG> V(const RECT &r) { return {r.left, r.top, r.right, r.bottom}; }
};

// The source is stretched to twice its size, so {10, 10, 20, 20} must be drawn at {20, 20, 40,
// 40}. The test also fixes where in the 366 dwords the patches and closing synchronisation words
// are.
TEST_F(Present3DTest, AStretchedSubRectangleDrawsItsScaledImage)
{
    Boot();
    const simdxgk::Allocation from = Shadow(320, 240, D3DDDIFMT_A8R8G8B8), to = Shadow(640, 480, D3DDDIFMT_A8R8G8B8);
    const ULONG built = adapter_->Present.Blt3dCount;
    Direct d = Call3D(kBlt, &Record(from), &Record(to), {0, 0, 320, 240}, {0, 0, 640, 480}, {{10, 10, 20, 20}});
    ASSERT_EQ(d.status, STATUS_SUCCESS);
    ASSERT_EQ(d.words.size(), 366u);
    EXPECT_EQ(V(Drawn(d.words.data())), (std::vector<LONG>{20, 20, 40, 40}));
    // Texture coordinates are fractions of the whole source surface, not of the source rectangle:
    // 10 / 320 is 0.03125.
    EXPECT_FLOAT_EQ(Float(d.words[14]), 10.0f / 320) << "the source's left edge";
    EXPECT_EQ((std::vector<ULONG>(d.words.begin() + 346, d.words.begin() + 351)),
              (std::vector<ULONG>{0x55000008, 1, 0x55360004, 1, 0x18040000}));
    EXPECT_EQ(adapter_->Present.Blt3dCount, built + 1);
    {
        // The timeout dump reports the templates built.
        auto collect = reinterpret_cast<PDXGKDDI_COLLECTDBGINFO>(simdxgk::Table().DxgkDdiCollectDbgInfo);
        std::vector<char> report(64 * 1024);
        DXGKARG_COLLECTDBGINFO args = {};
        args.pBuffer = report.data();
        args.BufferSize = static_cast<ULONG>(report.size());
        ASSERT_EQ(collect(simdxgk::MiniportContext(index_), &args), STATUS_SUCCESS);
        char line[64];
        // The report prints the count in hexadecimal, so the expected line is built with the same
        // format from the count seen before the call plus one.
        std::snprintf(line, sizeof line, "3D: KMD 3DBltCount = 0x%X\n", static_cast<unsigned>(built + 1));
        EXPECT_NE(std::string(report.data()).find(line), std::string::npos);
    }
    struct Want {
        // Offsets are in bytes from the start of the buffer: 904 is dword 226. The destination has
        // one location and the source three, since its address is needed in three places of the
        // template.
        UINT index, driverId, offset;
    } want[] = {{2, 39, 904}, {1, 35, 1148}, {1, 90, 1132}, {1, 90, 1448}};
    ASSERT_EQ(d.patches.size(), 4u);
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(d.patches[i].AllocationIndex, want[i].index) << i;
        EXPECT_EQ(d.patches[i].DriverId, want[i].driverId) << i;
        EXPECT_EQ(d.patches[i].PatchOffset, want[i].offset) << i;
        EXPECT_EQ(d.patches[i].SplitOffset, 0u) << i;
    }
    // A sub-rectangle whose image has no width draws one pixel.
    d = Call3D(kBlt, &Record(to), &Record(from), {0, 0, 640, 480}, {0, 0, 320, 240}, {{10, 10, 11, 20}});
    ASSERT_EQ(d.status, STATUS_SUCCESS);
    ASSERT_EQ(d.words.size(), 366u);
    // Halving {10, 10, 11, 20} puts its left edge at 5 and its width at 1 / 2, which rounds down
    // to 0. The width is raised to one pixel, giving {5, 5, 6, 10}.
    EXPECT_EQ(V(Drawn(d.words.data())), (std::vector<LONG>{5, 5, 6, 10}));
    // An empty sub-rectangle at the end of the range is skipped, not scaled.
    d = Call3D(kBlt, &Record(from), &Record(to), {8, 0, 320, 240}, {0, 0, 640, 480},
               {{INT32_MIN, 0, INT32_MIN, 8}, {10, 10, 20, 20}});
    ASSERT_EQ(d.status, STATUS_SUCCESS);
    // One template for two sub-rectangles shows that the empty one produced nothing and did not
    // end the call.
    EXPECT_EQ(d.words.size(), 366u);
}

// The template needs pool memory, and its floats need the kernel's floating-point state saved. If
// either fails, the call must back out before it moves a pointer or counts a template.
TEST_F(Present3DTest, WithoutTemplateMemoryOrAFloatingPointSaveNothingIsWritten)
{
    Boot();
    const simdxgk::Allocation from = Shadow(320, 240, D3DDDIFMT_A8R8G8B8),
                              to = Shadow(640, 480, D3DDDIFMT_A8R8G8B8);
    const struct {
        const char *name;
        std::function<void()> fail;
    } cases[] = {{"TemplateMemory", [] { simnt::FailPoolAllocation(1, 0x74423351 /* "Q3Bt" */); }},
                 {"FloatingPointSave", [] { simnt::FailFloatingPointSave(1); }}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ULONG built = adapter_->Present.Blt3dCount;
        c.fail();
        const Direct d = Call3D(kBlt, &Record(from), &Record(to), {0, 0, 320, 240}, {0, 0, 640, 480});
        EXPECT_EQ(d.status, STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_TRUE(d.words.empty());
        EXPECT_TRUE(d.patches.empty());
        EXPECT_EQ(adapter_->Present.Blt3dCount, built);
        // Both injected failures are switched off after each case, so the next one meets a single
        // failure and the last call meets none.
        simnt::FailPoolAllocation(0);
        simnt::FailFloatingPointSave(0);
    }
    // Both free again: the same present builds its template.
    EXPECT_EQ(Call3D(kBlt, &Record(from), &Record(to), {0, 0, 320, 240}, {0, 0, 640, 480}).words.size(),
              366u);
}

// In hybrid-peer mode each rectangle is drawn twice, first into the copy in the peer range and
// then into the surface itself. The pair counts as one step, so a pass cannot end between them.
TEST_F(Present3DTest, AHybridPeerPresentWritesThePeerCopysTemplateFirst)
{
    Boot();
    const simdxgk::Allocation from = Shadow(320, 240, D3DDDIFMT_A8R8G8B8),
                              to = Shadow(640, 480, D3DDDIFMT_A8R8G8B8);
    QxgmAllocation target = Record(to);
    target.regionPitch = 4096; // the linear copy in the peer range
    adapter_->Hw.HybridPeer = 1;
    const ULONG built = adapter_->Present.Blt3dCount;
    // Room for one template of the two the rectangle needs: nothing written.
    Direct d = Call3D(kBlt, &Record(from), &target, {0, 0, 320, 240}, {0, 0, 640, 480}, {{10, 10, 20, 20}},
                      366 * 4 + 100);
    EXPECT_EQ(d.status, STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER);
    EXPECT_EQ(d.multipass, 0u);
    EXPECT_TRUE(d.words.empty());
    d = Call3D(kBlt, &Record(from), &target, {0, 0, 320, 240}, {0, 0, 640, 480}, {{10, 10, 20, 20}});
    // The mode is cleared before the assertions, because a failing ASSERT leaves the test at once
    // and would skip a later reset.
    adapter_->Hw.HybridPeer = 0;
    ASSERT_EQ(d.status, STATUS_SUCCESS);
    ASSERT_EQ(d.words.size(), 2 * 366u);
    EXPECT_EQ(adapter_->Present.Blt3dCount, built + 2);
    // Both draw the same rectangle; only the target's description differs.
    EXPECT_EQ(V(Drawn(d.words.data())), (std::vector<LONG>{20, 20, 40, 40}));
    EXPECT_EQ(V(Drawn(d.words.data() + 366)), (std::vector<LONG>{20, 20, 40, 40}));
    EXPECT_FALSE(std::equal(d.words.begin(), d.words.begin() + 366, d.words.begin() + 366));
    // Without a colour key the peer copy's template keeps the blit's own
    // words where a keyed copy names the key program.
    for (size_t at : {57u, 72u, 141u})
        EXPECT_EQ(d.words[at], d.words[366 + at]) << "dword " << at;
    struct Want {
        // The first four entries belong to the peer copy, whose destination has driver id 146. The
        // other four repeat them 1464 bytes on, the length of one template, with id 39 for the
        // ordinary destination.
        UINT index, driverId, offset, split;
    } want[] = {{2, 146, 904, 0},           {1, 35, 1148, 0},          {1, 90, 1132, 0},
                {1, 90, 1448, 0},           {2, 39, 1464 + 904, 1464}, {1, 35, 1464 + 1148, 1464},
                {1, 90, 1464 + 1132, 1464}, {1, 90, 1464 + 1448, 1464}};
    ASSERT_EQ(d.patches.size(), 8u);
    for (size_t i = 0; i < 8; i++) {
        EXPECT_EQ(d.patches[i].AllocationIndex, want[i].index) << i;
        EXPECT_EQ(d.patches[i].DriverId, want[i].driverId) << i;
        EXPECT_EQ(d.patches[i].PatchOffset, want[i].offset) << i;
        EXPECT_EQ(d.patches[i].SplitOffset, want[i].split) << i;
    }
}

// A rotated copy in hybrid-peer mode: once for the peer-range copy (its
// own pitch, linear), then for the primary.
TEST_F(Present3DTest, AHybridPeerRotatedCopyIsWrittenForThePeerCopyFirst)
{
    Boot();
    Rotate(2);
    const simdxgk::Allocation source = Shadow(48, 64, D3DDDIFMT_A8R8G8B8);
    QxgmAllocation primary = Record(front_);
    primary.regionPitch = 8192;
    adapter_->Hw.HybridPeer = 1;
    const Direct d = Call3D(kBlt | kRotate, &Record(source), &primary, {0, 0, 8, 4}, {0, 0, 8, 4});
    adapter_->Hw.HybridPeer = 0;
    ASSERT_EQ(d.status, STATUS_SUCCESS);
    // Each rotated copy takes twelve dwords: the rotation register and its value, eight dwords
    // from the copy command on, and the register set back to 0.
    ASSERT_EQ(d.words.size(), 24u);
    for (size_t at : {0u, 12u}) {
        EXPECT_EQ(d.words[at], 0x25000424u);
        EXPECT_EQ(d.words[at + 1], 0x40000000u) << "90 degrees";
        EXPECT_EQ(d.words[at + 2], 0x11CCAE00u);
        EXPECT_EQ(d.words[at + 7], 4u | 0x80000000u) << "four rows of the linear source";
        // The source's pitch is in the upper half, and the bytes per row in the lower: 8 pixels of
        // 4 bytes are 32.
        EXPECT_EQ(d.words[at + 9], Record(source).pitch << 16 | 32u);
        EXPECT_EQ((std::vector<ULONG>(d.words.begin() + at + 10, d.words.begin() + at + 12)),
                  (std::vector<ULONG>{0x25000424u, 0u}));
    }
    EXPECT_EQ(d.words[4], primary.formatCode << 16 | 8192u) << "the peer copy's pitch";
    // Dword 16 is the second copy's dword 4, which describes its destination. It must hold the
    // primary's own pitch, of which the lower sixteen bits fit the field.
    EXPECT_EQ(d.words[16] & 0xFFFF, primary.pitch & 0xFFFF);
    struct Want {
        // The first copy is patched at dwords 3 and 8. The second has the same places 48 bytes
        // later, at 60 and 80.
        UINT index, driverId, offset;
    } want[] = {{2, 146, 12}, {1, 3, 32}, {2, 2, 60}, {1, 3, 80}};
    ASSERT_EQ(d.patches.size(), 4u);
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(d.patches[i].AllocationIndex, want[i].index) << i;
        EXPECT_EQ(d.patches[i].DriverId, want[i].driverId) << i;
        EXPECT_EQ(d.patches[i].PatchOffset, want[i].offset) << i;
    }
}

// A destination the peer range holds no copy of (its copy was left out)
// gets no peer copy in hybrid-peer mode: the 3D blit and the rotated copy
// write the destination alone, no location of the peer kind.
TEST_F(Present3DTest, AHybridPeerPresentWithoutAPeerCopyWritesTheDestinationAlone)
{
    Boot();
    const simdxgk::Allocation from = Shadow(320, 240, D3DDDIFMT_A8R8G8B8),
                              to = Shadow(640, 480, D3DDDIFMT_A8R8G8B8);
    adapter_->Hw.HybridPeer = 1;
    const Direct blit = Call3D(kBlt, &Record(from), &Record(to), {0, 0, 320, 240}, {0, 0, 640, 480});
    // The rotation is set after the plain blit, so the first call is an ordinary stretch and the
    // second a quarter turn.
    Rotate(2);
    const simdxgk::Allocation source = Shadow(48, 64, D3DDDIFMT_A8R8G8B8);
    const Direct rotated = Call3D(kBlt | kRotate, &Record(source), &Record(front_), {0, 0, 8, 4}, {0, 0, 8, 4});
    adapter_->Hw.HybridPeer = 0;
    ASSERT_EQ(blit.status, STATUS_SUCCESS);
    EXPECT_EQ(blit.words.size(), 366u);
    ASSERT_EQ(rotated.status, STATUS_SUCCESS);
    // One copy of twelve dwords, half of what a destination with a peer copy gets.
    EXPECT_EQ(rotated.words.size(), 12u);
    for (const Direct *d : {&blit, &rotated})
        for (const auto &p : d->patches)
            EXPECT_NE(p.DriverId, 146u) << "a location in the peer range";
}

// Three templates do not fit, so the first call writes one and reports where to go on. The second
// call starts at that offset with a larger buffer and must draw just the remaining two.
TEST_F(Present3DTest, RoomForOneTemplateOfThreeAsksForMore)
{
    Boot();
    const simdxgk::Allocation from = Shadow(320, 240, D3DDDIFMT_A8R8G8B8), to = Shadow(640, 480, D3DDDIFMT_A8R8G8B8);
    const std::vector<RECT> subs = {{0, 0, 10, 10}, {10, 10, 20, 20}, {30, 30, 40, 40}};
    Direct d = Call3D(kBlt, &Record(from), &Record(to), {0, 0, 320, 240}, {0, 0, 640, 480}, subs, 366 * 4 + 100);
    EXPECT_EQ(d.status, STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER);
    // Offset 1 names the second sub-rectangle, the first one that was not drawn. The words already
    // written stay valid and are to be submitted.
    EXPECT_EQ(d.multipass, 1u);
    EXPECT_EQ(d.words.size(), 366u);
    d = Call3D(kBlt, &Record(from), &Record(to), {0, 0, 320, 240}, {0, 0, 640, 480}, subs, 8192, 1);
    ASSERT_EQ(d.status, STATUS_SUCCESS);
    ASSERT_EQ(d.words.size(), 2 * 366u);
    // Four locations belong to the first template, so entry 4 opens the second. Its split offset
    // is 1464 bytes.
    EXPECT_EQ(d.patches[4].SplitOffset, 366u * 4) << "after the first template";
    // The second template of the resumed call draws the third sub-rectangle, {30, 30, 40, 40}, at
    // twice its position and size.
    EXPECT_EQ(V(Drawn(d.words.data() + 366)), (std::vector<LONG>{60, 60, 80, 80}));
    // A source rectangle outside the source writes nothing.
    d = Call3D(kBlt, &Record(from), &Record(to), {0, 0, 321, 240}, {0, 0, 640, 480});
    EXPECT_EQ(d.status, STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(d.words.empty());
}

// The flag alone does not cause a conversion: two surfaces with the same format code give the same
// words with and without it. Between different codes the words must change.
TEST_F(Present3DTest, AnSrgbCopyConvertsOnlyBetweenDifferentFormats)
{
    Boot();
    const simdxgk::Allocation a = Shadow(64, 64, D3DDDIFMT_A8R8G8B8), b = Shadow(32, 32, D3DDDIFMT_X8R8G8B8);
    // Two surfaces of one floating-point format (code 2).
    QxgmAllocation f1 = Record(a), f2 = Record(b);
    // Both records are copies, so the surfaces in memory keep their formats. That is enough here,
    // as the words are compared and not run.
    f1.formatCode = f2.formatCode = 2;
    const RECT src = {0, 0, 64, 64}, dst = {0, 0, 32, 32};
    const Direct plainFloat = Call3D(kBlt, &f1, &f2, src, dst);
    const Direct srgbFloat = Call3D(kBlt | kLinearToSrgb, &f1, &f2, src, dst);
    ASSERT_EQ(srgbFloat.status, STATUS_SUCCESS);
    EXPECT_EQ(srgbFloat.words, plainFloat.words) << "no conversion";
    const Direct plain = Call3D(kBlt, &Record(a), &Record(b), src, dst);
    const Direct srgb = Call3D(kBlt | kLinearToSrgb, &Record(a), &Record(b), src, dst);
    ASSERT_EQ(srgb.status, STATUS_SUCCESS);
    EXPECT_NE(srgb.words, plain.words) << "the conversion";
    // A same-size copy between A8R8G8B8 and X8R8G8B8 leaves the 2D engine
    // for the 3D blit once it converts to sRGB.
    const simdxgk::Allocation c = Shadow(64, 16, D3DDDIFMT_A8R8G8B8), e = Shadow(64, 16, D3DDDIFMT_X8R8G8B8);
    const Direct same = Call3D(kBlt | kLinearToSrgb, &Record(c), &Record(e), {0, 0, 64, 16}, {0, 0, 64, 16});
    ASSERT_EQ(same.status, STATUS_SUCCESS);
    // 366 dwords are one 3D template. Without the flag, the same pair of formats at equal size
    // goes to the 2D engine, as an earlier test shows.
    EXPECT_EQ(same.words.size(), 366u);
}

// The converting template writes its key constants by an inline write to
// the address in dword 41: into the program block, never to address 0.
TEST_F(Present3DTest, AnSrgbConversionWritesItsConstantsIntoTheProgramArea)
{
    Boot();
    const simdxgk::Allocation from = Shadow(32, 16, D3DDDIFMT_A8R8G8B8), to = Shadow(32, 16, D3DDDIFMT_X8R8G8B8);
    simdxgk::PresentCall call = Call(kBlt | kLinearToSrgb, &from, to);
    call.srcRect = call.dstRect = {0, 0, 32, 16};
    const simdxgk::PresentResult r = Run(call);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(r.buffers[0].size(), 366u);
    EXPECT_EQ(r.buffers[0][40], 0x41440003u) << "the converting template's key";
    const ULONG a = QxgmBltScratchAddress(adapter_);
    // The address comes from the same function the driver has for its scratch block, so the check
    // holds wherever the block was placed. The end is checked too: 16 bytes of constants must
    // finish inside it.
    EXPECT_GE(r.buffers[0][41], a);
    EXPECT_LE(r.buffers[0][41] + 16, a + 0x2000) << "four constants inside the 8 KB block";
}

// Presents whose parameters reach the 3D path's odd corners: an sRGB copy
// between P8 and R5G6B5 under each rotation, a converting copy from P8 with
// rotation 2 and six sub-rectangles. Each either runs on the engine or is
// refused with nothing submitted; none stops the engine.
struct OddPresentCase {
    const char *name;
    UINT flags;
    D3DDDIFORMAT from, to;
    bool toPrimary;
    ULONG rotation;
    // The sub-rectangles are generated from this count. With 0 the present draws its whole
    // destination rectangle.
    UINT subRects;
};
// Found by the test framework through its argument type, so a failing case is reported by its name
// instead of as raw bytes.
void PrintTo(const OddPresentCase &c, std::ostream *os)
{
    *os << c.name;
}
class OddPresentTest : public Present3DTest, public ::testing::WithParamInterface<OddPresentCase>
{
};
// Either outcome is accepted, but not one in between: a present that succeeds has to run without a
// fault, and a refused one must leave no fence and no words.
TEST_P(OddPresentTest, RunsOrIsRefusedButNeverStopsTheEngine)
{
    const OddPresentCase &c = GetParam();
    Boot();
    Rotate(c.rotation);
    const simdxgk::Allocation from = Shadow(64, 64, c.from);
    const simdxgk::Allocation to = c.toPrimary ? Primary(0, 640, 480, c.to) : Shadow(64, 64, c.to);
    Fill<uint8_t>(from, 0x5A);
    simdxgk::PresentCall call = Call(c.flags, &from, to);
    call.srcRect = {0, 0, 48, 48};
    call.dstRect = {0, 0, 48, 48};
    // The rectangles step by (8, 4) and overlap in their rows. With eight of them the last is {56,
    // 28, 62, 38}, inside the 64 x 64 source but outside the 48 x 48 source rectangle.
    for (UINT k = 0; k < c.subRects; k++)
        call.subRects.push_back({LONG(k * 8), LONG(k * 4), LONG(k * 8 + 6), LONG(k * 4 + 10)});
    auto &engine = *simhw::CommandEngine::Of(*Hw());
    // The fault count is taken before the present, so the comparison below shows just what this
    // present caused, and its message gives the engine's last reason.
    const size_t faults = engine.Faults().size();
    const simdxgk::PresentResult r = Run(call);
    EXPECT_EQ(engine.Faults().size(), faults)
        << (engine.Faults().empty() ? "" : engine.Faults().back().reason);
    // A refusal has to be for the parameters. Any other status, such as a lack of resources, would
    // hide a different failure behind an accepted outcome.
    if (r.status != STATUS_SUCCESS) {
        EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(r.fences.empty()) << "a refused present submits nothing";
        for (const auto &words : r.buffers)
            EXPECT_TRUE(words.empty()) << "and writes nothing";
    }
}
INSTANTIATE_TEST_SUITE_P(
    Presents, OddPresentTest,
    ::testing::Values(OddPresentCase{"SrgbP8ToR5G6B5Rotation1", kBlt | kLinearToSrgb | kRotate, D3DDDIFMT_P8,
                                     D3DDDIFMT_R5G6B5, true, 1, 0},
                      OddPresentCase{"SrgbP8ToR5G6B5Rotation2", kBlt | kLinearToSrgb | kRotate, D3DDDIFMT_P8,
                                     D3DDDIFMT_R5G6B5, true, 2, 0},
                      OddPresentCase{"SrgbP8ToR5G6B5Rotation5", kBlt | kLinearToSrgb | kRotate, D3DDDIFMT_P8,
                                     D3DDDIFMT_R5G6B5, true, 5, 0},
                      OddPresentCase{"SrgbR5G6B5ToP8Rotation2", kBlt | kLinearToSrgb | kRotate,
                                     D3DDDIFMT_R5G6B5, D3DDDIFMT_P8, true, 2, 0},
                      OddPresentCase{"SrgbP8ToR5G6B5Shadow", kBlt | kLinearToSrgb, D3DDDIFMT_P8,
                                     D3DDDIFMT_R5G6B5, false, 1, 3},
                      OddPresentCase{"P8ToArgbRotation2SixRects", kBlt | kRotate, D3DDDIFMT_P8,
                                     D3DDDIFMT_A8R8G8B8, false, 2, 6},
                      OddPresentCase{"ConvertP8ToArgbRotation2SixRects", kBlt | kLinearToSrgb | kRotate,
                                     D3DDDIFMT_P8, D3DDDIFMT_A8R8G8B8, false, 2, 6},
                      OddPresentCase{"ConvertP8ToArgbPrimaryRotation2SixRects",
                                     kBlt | kLinearToSrgb | kRotate, D3DDDIFMT_P8, D3DDDIFMT_A8R8G8B8, true,
                                     2, 6},
                      // A colour key on a converting copy (found by fuzzing).
                      OddPresentCase{"KeyedConvertArgbToArgbPrimaryEightRects", kBlt | kSrcColorKey | kLinearToSrgb,
                                     D3DDDIFMT_A8R8G8B8, D3DDDIFMT_A8R8G8B8, true, 1, 8},
                      OddPresentCase{"KeyedConvertArgbToArgbShadow", kSrcColorKey | kLinearToSrgb,
                                     D3DDDIFMT_A8R8G8B8, D3DDDIFMT_A8R8G8B8, false, 1, 1}),
    [](const ::testing::TestParamInfo<OddPresentCase> &i) { return std::string(i.param.name); });

// Instead of the fixed synchronisation values, family 14 gets a new token pair at each of three
// places, and one source address more has to be patched.
TEST_F(Present3DTest, FamilyFourteenRenewsTheSyncTokensAndPatchesTheSourceTwiceMore)
{
    Boot();
    const simdxgk::Allocation from = Shadow(320, 240, D3DDDIFMT_A8R8G8B8), to = Shadow(640, 480, D3DDDIFMT_A8R8G8B8);
    const ULONG family = adapter_->Hw.ChipFamily;
    // The family is changed for the single call and put back before the assertions. The board
    // itself is not of this family, so the words are examined and not run.
    adapter_->Hw.ChipFamily = QXGM_FAMILY_14;
    const ULONG counter = adapter_->Submission.SyncTokenCounters[0][0];
    const Direct d = Call3D(kBlt, &Record(from), &Record(to), {0, 0, 320, 240}, {0, 0, 640, 480});
    adapter_->Hw.ChipFamily = family;
    ASSERT_EQ(d.status, STATUS_SUCCESS);
    ASSERT_EQ(d.words.size(), 366u);
    const ULONG at[] = {3, 66, 346};
    for (ULONG i = 0; i < 3; i++) {
        // Each place takes the next counter value, so the three pairs hold counter + 1, + 2 and +
        // 3. A repeated value would let a wait be met by an earlier signal.
        EXPECT_EQ(d.words[at[i]], QxgmSyncToken(0, 0, counter + 1 + i)) << at[i];
        EXPECT_EQ(d.words[at[i] + 1], QxgmSyncToken(0, 1, counter + 1 + i)) << at[i];
    }
    EXPECT_EQ(adapter_->Submission.SyncTokenCounters[0][0], counter + 3);
    EXPECT_EQ(d.words[60], 0x41440003u);
    EXPECT_EQ(d.words[74], 0x56003448u);
    ASSERT_EQ(d.patches.size(), 5u);
    // Byte 248 is dword 62, two after the 0x41440003 word at dword 60. Driver id 35 marks it as
    // the same kind of source location that the other family's template has.
    EXPECT_EQ(d.patches[2].PatchOffset, 248u);
    EXPECT_EQ(d.patches[2].DriverId, 35u);
}

// The P8 self-copy's 2D words come first; the template after them counts
// its patch offsets from the buffer's start, and the private record moves
// on once.
TEST_F(Present3DTest, AP8SelfCopysTemplatePatchesCountFromTheBufferStart)
{
    Boot();
    const simdxgk::Allocation p8 = Shadow(32, 16, D3DDDIFMT_P8);
    OwnBuffer b(8192, 16);
    // The same surface is both source and destination, which is what brings the 2D words and the
    // template together in one present.
    b.Use(1, p8);
    b.Use(2, p8);
    b.r.Flags.Blt = 1;
    b.r.SrcRect = b.r.DstRect = {0, 0, 32, 8};
    ASSERT_EQ(DxgkDdiPresent(context_, &b.r), STATUS_SUCCESS);
    EXPECT_EQ(b.Words(), 10 + 366);
    // One present uses one private record of 28 bytes, even though two writers added words to the
    // buffer.
    EXPECT_EQ(static_cast<UCHAR *>(b.r.pDmaBufferPrivateData) - b.records, 28);
    ASSERT_EQ(b.Patches(), 2 + 4);
    // The 2D words take ten dwords, or 40 bytes. An offset counted from the template's own start
    // would point into the middle of them or at the wrong dword.
    EXPECT_EQ(b.patches[2].PatchOffset, 40u + 904) << "the template's destination";
    EXPECT_EQ(b.patches[3].PatchOffset, 40u + 1148) << "its source";
    for (int i = 2; i < 6; i++)
        EXPECT_EQ(b.patches[i].SplitOffset, 40u) << i;
}

// The clone copy closes a present to a dual-image clone's primary: the
// synchronisation words, then the copy template with the second image's
// address written at once.
class CloneCopyTest : public Present3DTest
{
  protected:
    // Both callers leave the clone copy at the end of the buffer, so it is found by counting 366
    // dwords back from the end, whatever was written before it.
    void ExpectCloneCopyAtTheEnd(const OwnBuffer &b, const simdxgk::Allocation &primary)
    {
        // Without this many words the pointers below would reach in front of the buffer. The
        // assertion returns from this helper alone, so the helper is best called last.
        ASSERT_GE(b.Words(), 5 + 366);
        const ULONG *t = b.End() - 366;
        EXPECT_EQ((std::vector<ULONG>(t - 5, t)), (std::vector<ULONG>{0x55000008, 1, 0x55360004, 1, 0x18040000}));
        const ULONG base = static_cast<ULONG>(primary.address);
        // The second image starts at half the allocation's size. The low six bits are masked off,
        // since the template's destination address is a multiple of 64.
        EXPECT_EQ(t[904 / 4], (base + Record(primary).size / 2) & ~0x3Fu) << "the second image";
        EXPECT_EQ(t[1132 / 4], base);
        // The field holds the address shifted right by 14 in 18 bits. The other bits of the dword
        // carry something else and are masked out.
        EXPECT_EQ(t[1148 / 4] & 0x3FFFF, (base >> 14) & 0x3FFFF);
    }
};

TEST_F(CloneCopyTest, TheCloneCopyPatchesItsAddressesAtOnceAndListsNone)
{
    StartDualClone();
    const simdxgk::Allocation primary = Primary(0, 640, 480);
    OwnBuffer b(8192, 16);
    b.Use(2, primary);
    b.r.Flags.ColorFill = 1;
    b.r.DstRect = {0, 0, 16, 16};
    ASSERT_EQ(DxgkDdiPresent(context_, &b.r), STATUS_SUCCESS);
    // The clone copy's addresses are already in its words and it adds no location. The list
    // therefore ends with the fill's own entry.
    EXPECT_EQ(b.Patches(), 1) << "the fill's destination only";
    ExpectCloneCopyAtTheEnd(b, primary);
}

// A stretched Blt to the clone's primary takes the 3D path; its second image
// is copied after the template all the same.
TEST_F(CloneCopyTest, AStretchedBltToACloneCopiesTheSecondImageAfterTheTemplate)
{
    StartDualClone();
    const simdxgk::Allocation primary = Primary(0, 640, 480);
    OwnBuffer b(8192, 16);
    b.Use(1, Shadow(32, 32, D3DDDIFMT_A8R8G8B8));
    b.Use(2, primary);
    b.r.Flags.Blt = 1;
    b.r.SrcRect = {0, 0, 32, 32};
    b.r.DstRect = {0, 0, 64, 64};
    ASSERT_EQ(DxgkDdiPresent(context_, &b.r), STATUS_SUCCESS);
    EXPECT_EQ(b.Words(), 366 + 5 + 366) << "the template, the sync words, the copy";
    ExpectCloneCopyAtTheEnd(b, primary);
}

// One row describes a blit completely: both surfaces with their layouts, the two rectangles and
// the sub-rectangles. With no sub-rectangles, the whole destination rectangle is drawn once.
struct Blt3dPixelCase {
    const char *name;
    UINT flags;
    D3DDDIFORMAT srcFormat;
    UINT srcWidth, srcHeight;
    bool srcTiled; // a primary (tiled), else a shadow surface
    D3DDDIFORMAT dstFormat;
    UINT dstWidth, dstHeight;
    bool dstTiled;
    RECT srcRect, dstRect;
    std::vector<RECT> subRects;
};
void PrintTo(const Blt3dPixelCase &c, std::ostream *os)
{
    *os << c.name;
}
class Present3DPixelTest : public Present3DTest, public ::testing::WithParamInterface<Blt3dPixelCase>
{
  protected:
    // The key has a zero top byte, while keyed source pixels are stored as 0xFF123456. The match
    // therefore has to ignore alpha.
    static constexpr uint32_t kKey = 0x00123456, kUntouched = 0xFFABCDEF;
    static uint32_t Gradient(UINT x, UINT y, bool keyed)
    {
        if (keyed && (x + y) % 3 == 0)
            return 0xFF000000u | kKey;
        // The red part is x * 7. For x below 64 it cannot be 0x12, so an ordinary gradient pixel
        // does not match the key by accident.
        return 0xFF000000u | (x * 7 & 0xFF) << 16 | (y * 11 & 0xFF) << 8 | ((x + y) * 3 & 0xFF);
    }
    simdxgk::Allocation Surface(D3DDDIFORMAT format, UINT w, UINT h, bool tiled)
    {
        return tiled ? Primary(0, w, h, format) : Shadow(w, h, format);
    }
    // A destination element as A8R8G8B8 (R5G6B5 widened by its top bits).
    static uint32_t Read(const simdxgk::Allocation &a, UINT x, UINT y)
    {
        if (Record(a).formatCode != QXGM_CODE_R5G6B5)
            return Get<uint32_t>(a, x, y);
        const uint32_t p = Get<uint16_t>(a, x, y);
        const uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
        // The top bits are repeated in the low ones, so the full range is kept: 31 becomes 248 | 7
        // = 255, and 0 stays 0.
        return 0xFF000000u | (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
    }
};

// Here the templates are run. The result is compared over the whole destination with a reference
// scaler that shares no code with the driver.
TEST_P(Present3DPixelTest, TheEngineDrawsTheTemplatesImage)
{
    const Blt3dPixelCase &c = GetParam();
    Boot();
    const simdxgk::Allocation from = Surface(c.srcFormat, c.srcWidth, c.srcHeight, c.srcTiled);
    const simdxgk::Allocation to = Surface(c.dstFormat, c.dstWidth, c.dstHeight, c.dstTiled);
    ASSERT_EQ(Record(from).tiled != 0, c.srcTiled);
    ASSERT_EQ(Record(to).tiled != 0, c.dstTiled);
    const bool keyed = c.flags & kSrcColorKey;
    for (UINT y = 0; y < c.srcHeight; y++)
        for (UINT x = 0; x < c.srcWidth; x++)
            Set<uint32_t>(from, x, y, Gradient(x, y, keyed));
    const bool shallow = Record(to).formatCode == QXGM_CODE_R5G6B5;
    for (UINT y = 0; y < c.dstHeight; y++)
        for (UINT x = 0; x < c.dstWidth; x++) {
            // The background of a sixteen-bit target is 0xFFFF, which Read widens to 0xFFFFFFFF,
            // the value expected below for untouched pixels.
            if (shallow)
                Set<uint16_t>(to, x, y, 0xFFFF);
            else
                Set<uint32_t>(to, x, y, kUntouched);
        }
    simdxgk::PresentCall call = Call(c.flags, &from, to);
    call.srcRect = c.srcRect;
    call.dstRect = c.dstRect;
    call.subRects = c.subRects;
    call.color = kKey;
    const ULONG drawsBefore = static_cast<ULONG>(simhw::CommandEngine::Of(*Hw())->ThreeD().Draws().size());
    const simdxgk::PresentResult r = Run(call);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(r.buffers.size(), 1u);
    const size_t templates = c.subRects.empty() ? 1 : c.subRects.size();
    // The buffer must hold the templates and nothing else. Together with the engine's draw count
    // this shows that each one was drawn once.
    EXPECT_EQ(r.buffers[0].size(), 366 * templates) << "one template per rectangle";
    EXPECT_EQ(simhw::CommandEngine::Of(*Hw())->ThreeD().Draws().size(), drawsBefore + templates);

    // The drawn rectangles: the sub-rectangles scaled onto the destination.
    std::vector<RECT> drawn;
    const LONG sw = c.srcRect.right - c.srcRect.left, sh = c.srcRect.bottom - c.srcRect.top;
    const LONG dw = c.dstRect.right - c.dstRect.left, dh = c.dstRect.bottom - c.dstRect.top;
    for (const RECT &q : c.subRects) {
        // The offset from the source corner is scaled with integer division. At twice the size,
        // {4, 2, 12, 10} becomes {8, 4, 24, 20} and {20, 8, 31, 15} becomes {40, 16, 62, 30}.
        const LONG l = (q.left - c.srcRect.left) * dw / sw + c.dstRect.left;
        const LONG t = (q.top - c.srcRect.top) * dh / sh + c.dstRect.top;
        drawn.push_back({l, t, l + (q.right - q.left) * dw / sw, t + (q.bottom - q.top) * dh / sh});
    }
    if (drawn.empty())
        drawn.push_back(c.dstRect);
    // At equal size or with a key the nearest texel is taken. Blending across a keyed pixel would
    // mix the key into its neighbours and give colours that no longer match it.
    const bool point = (sw == dw && sh == dh) || keyed;
    // Format code 81 has no alpha, so the top byte of its pixels is left out of the comparison.
    const uint32_t mask = Record(to).formatCode == 81 ? 0x00FFFFFF : 0xFFFFFFFF;
    // Widened five-bit channels are 8 or 9 apart, such as 24 and 33, so rounding to a neighbouring
    // step can miss by up to 9. In 32-bit targets 1 covers the rounding of the filter.
    const uint32_t tolerance = shallow ? 9 : 1;
    auto source = [&](UINT x, UINT y) { return Gradient(x, y, keyed); };
    for (UINT y = 0; y < c.dstHeight; y++)
        for (UINT x = 0; x < c.dstWidth; x++) {
            bool inside = false;
            for (const RECT &q : drawn)
                inside |= LONG(x) >= q.left && LONG(x) < q.right && LONG(y) >= q.top && LONG(y) < q.bottom;
            const uint32_t got = Read(to, x, y);
            uint32_t want = shallow ? 0xFFFFFFFF : kUntouched;
            if (inside) {
                const uint32_t texel = ScaledTexel(source, c.srcWidth, c.srcHeight, c.srcRect, c.dstRect, x, y, point);
                // A pixel whose texel matches the key keeps the background, so the expected value
                // is left as it was.
                if (!keyed || (texel & 0xFFFFFF) != kKey)
                    want = texel;
            }
            // The tolerance is zero outside the drawn rectangles: there the background must be
            // untouched to the bit.
            ASSERT_TRUE(Near(got, want, inside ? tolerance : 0, mask))
                << std::hex << got << " for " << want << std::dec << " at " << x << "," << y;
        }
}
INSTANTIATE_TEST_SUITE_P(
    Blits, Present3DPixelTest,
    ::testing::Values(
        Blt3dPixelCase{"StretchedTwice", kBlt, D3DDDIFMT_A8R8G8B8, 32, 16, false, D3DDDIFMT_A8R8G8B8, 64, 32, false,
                       {0, 0, 32, 16}, {0, 0, 64, 32}, {}},
        Blt3dPixelCase{"HalvedIntoATiledTarget", kBlt, D3DDDIFMT_A8R8G8B8, 64, 32, false, D3DDDIFMT_A8R8G8B8, 32, 16,
                       true, {0, 0, 64, 32}, {0, 0, 32, 16}, {}},
        Blt3dPixelCase{"SubRectanglesOfATiledSource", kBlt, D3DDDIFMT_A8R8G8B8, 32, 16, true, D3DDDIFMT_A8R8G8B8, 64,
                       32, false, {0, 0, 32, 16}, {0, 0, 64, 32}, {{4, 2, 12, 10}, {20, 8, 31, 15}}},
        Blt3dPixelCase{"KeyedCopyKeepsTheKeyedPixels", kBlt | kSrcColorKey, D3DDDIFMT_A8R8G8B8, 32, 16, false,
                       D3DDDIFMT_X8R8G8B8, 32, 16, false, {0, 0, 32, 16}, {0, 0, 32, 16}, {}},
        Blt3dPixelCase{"KeyedStretch", kBlt | kSrcColorKey, D3DDDIFMT_A8R8G8B8, 32, 16, false, D3DDDIFMT_A8R8G8B8,
                       48, 24, false, {0, 0, 32, 16}, {8, 4, 40, 20}, {}},
        Blt3dPixelCase{"IntoSixteenBits", kBlt, D3DDDIFMT_A8R8G8B8, 32, 16, false, D3DDDIFMT_R5G6B5, 32, 16, false,
                       {0, 0, 32, 16}, {0, 0, 32, 16}, {}}),
    [](const auto &row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Blit overlays: nothing in the driver turns one on, so the tests set the
// IGA's record and read the primary back after the present.

class BlitOverlayTest : public Present3DTest
{
  protected:
    // Element x, y of the strips a run of black fills writes.
    static std::vector<std::vector<LONG>> Strips(const ULONG *from, const ULONG *to)
    {
        std::vector<std::vector<LONG>> out;
        for (const ULONG *f = from; f + 12 <= to; f += 12) {
            EXPECT_EQ(f[7], 0x11F0A780u);
            EXPECT_EQ(f[3], 0u) << "black";
            // Position and size each pack x in the low 13 bits and y above them. A height of 0 is
            // read as 4096, which the case with the tallest column depends on.
            const LONG l = f[10] & 0x1FFF, t = f[10] >> 13, w = f[11] & 0x1FFF, h = f[11] >> 13;
            out.push_back({l, t, l + w, t + (h ? h : 4096)});
        }
        return out;
    }
};

// Clearing covers the old rectangle minus the new one. The parts above and below the new rectangle
// are full width, and the parts beside it fill just the rows between, so no strip overlaps another
// or the new picture.
TEST_F(BlitOverlayTest, TheBorderIsClearedInAtMostFourStrips)
{
    Boot();
    QxgmBlitOverlay &o = adapter_->Present.BlitOverlays[0];
    o.ScreenAddress = 0x123400, o.ScreenFormat = QXGM_CODE_R5G6B5, o.ScreenWidth = 100, o.ScreenTiled = TRUE;
    const struct {
        const char *name;
        // In ShrunkInside the new {20, 20, 30, 30} lies within the old {10, 10, 50, 50}. Rows 10
        // to 20 and 30 to 50 are cleared across, and columns 10 to 20 and 30 to 50 in the rows
        // between.
        RECT last, now;
        std::vector<std::vector<LONG>> strips;
    } cases[] = {
        {"ACornerUncovered", {10, 10, 50, 50}, {30, 30, 70, 70}, {{10, 10, 50, 30}, {10, 30, 30, 50}}},
        {"ShrunkInside",
         {10, 10, 50, 50},
         {20, 20, 30, 30},
         {{10, 10, 50, 20}, {10, 30, 50, 50}, {10, 20, 20, 30}, {30, 20, 50, 30}}},
        {"MovedApart", {0, 0, 10, 10}, {20, 0, 40, 10}, {{0, 0, 10, 10}}},
        {"MovedBelow", {0, 0, 10, 10}, {0, 30, 10, 40}, {{0, 0, 10, 10}}},
        {"Covered", {10, 10, 20, 20}, {0, 0, 30, 30}, {}},
        {"AColumnAsTallAsTheFields", {0, 0, 8, 4096}, {8, 0, 16, 4096}, {{0, 0, 8, 4096}}},
    };
    // Four strips of twelve dwords are the most one call writes. The function takes no size, so
    // the caller must provide this much room.
    ULONG words[4 * 12];
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        o.LastRect = c.last, o.DstRect = c.now;
        // The returned pointer is one past the last word. It equals the start when nothing is
        // uncovered, as in the Covered case, and the word checks below are then skipped.
        const ULONG *end = QxgmClearOverlayBorder(words, adapter_, 0);
        EXPECT_EQ(Strips(words, end), c.strips);
        if (end > words) {
            EXPECT_EQ(words[8], 0x123400u);
            EXPECT_EQ(words[9], (0x100u | QXGM_CODE_R5G6B5) << 16 | 256) << "200 bytes a row, rounded up to 128";
        }
    }
    // The overlay record belongs to the adapter and not to the test, so it is emptied for whatever
    // presents after this.
    o = {};
}

// A present to the primary can paint over the overlay, so the overlay is drawn again after it. If
// it has moved since, the uncovered part of its old place is first painted black.
TEST_F(BlitOverlayTest, APresentToThePrimaryDrawsTheOverlayAndClearsWhereItWas)
{
    Boot();
    const simdxgk::Allocation desktop = Shadow(64, 32, D3DDDIFMT_A8R8G8B8), video = Shadow(32, 16, D3DDDIFMT_A8R8G8B8);
    ASSERT_EQ(Record(video).pitch, 128u) << "the overlay's rows as its record derives them";
    // The shifts keep each channel within its byte: x up to 63 gives 252 in red, y up to 31 gives
    // 248 in blue.
    auto desk = [](UINT x, UINT y) { return 0xFF000000u | x << 18 | y << 3; };
    auto picture = [](UINT x, UINT y) { return 0xFF000000u | (x * 7) << 16 | (y * 13) << 8 | ((x + y) * 3); };
    for (UINT y = 0; y < 32; y++)
        for (UINT x = 0; x < 64; x++)
            Set<uint32_t>(desktop, x, y, desk(x, y));
    for (UINT y = 0; y < 16; y++)
        for (UINT x = 0; x < 32; x++)
            Set<uint32_t>(video, x, y, picture(x, y));
    constexpr uint32_t kMarker = 0xFF5A5A5A;
    // The window takes in the old and new places of the overlay and the desktop copy with a margin
    // around them. Writes outside the expected parts therefore show on the marker colour.
    const RECT window = {70, 10, 180, 90}; // what the test paints and reads back
    for (LONG y = window.top; y < window.bottom; y++)
        for (LONG x = window.left; x < window.right; x++)
            Set<uint32_t>(front_, x, y, kMarker);
    // Overlays are kept per IGA, so the record must be the one for the IGA that shows source 0;
    // the check below guards the index.
    const ULONG iga = adapter_->Display.ModeSet.sources[0].primaryIga;
    ASSERT_LT(iga, 2u);
    QxgmBlitOverlay &o = adapter_->Present.BlitOverlays[iga];
    o.On = TRUE;
    o.Flags = QXGM_BLIT_OVERLAY_MOVED;
    o.SurfaceAddress = static_cast<ULONG>(video.address), o.SurfaceFormat = 80;
    o.SurfaceWidth = 32, o.SurfaceHeight = 16, o.SurfaceTiled = FALSE;
    o.ScreenAddress = static_cast<ULONG>(front_.address), o.ScreenFormat = 80, o.ScreenWidth = 640;
    o.ScreenTiled = Record(front_).tiled;
    o.SrcRect = {0, 0, 32, 16};
    o.DstRect = {100, 40, 164, 72};
    o.LastRect = {90, 20, 150, 60};
    // The old {90, 20, 150, 60} minus the new {100, 40, 164, 72} leaves the rows above 40 at full
    // width, and columns 90 to 100 below that. Its right edge, 150, is covered by the new one.
    const RECT strips[2] = {{90, 20, 150, 40}, {90, 40, 100, 60}};

    simdxgk::PresentCall call = Call(kBlt, &desktop, front_);
    call.srcRect = {0, 0, 64, 32};
    // The copy overlaps both the old and the new place, so the order of copy, clearing and overlay
    // matters for the pixels read back.
    call.dstRect = {80, 30, 144, 62};
    simdxgk::PresentResult r = Run(call);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    const std::vector<uint32_t> &w = r.buffers[0];
    // At least two strips of twelve dwords and one template of 366 must be there, besides the
    // words of the copy itself. This also makes the index counted from the end valid.
    ASSERT_GE(w.size(), 366u + 24);
    EXPECT_EQ(std::count(w.begin(), w.end(), 0x11F0A780u), 2) << "two strips";
    EXPECT_EQ(w[w.size() - 366 + 337], 0x0900000Du) << "the overlay's template closes the buffer";
    // The flag is used up by the present, and the last rectangle catches up with the current one.
    // If either were left as it was, the next present would clear the old place again.
    EXPECT_EQ(o.Flags & QXGM_BLIT_OVERLAY_MOVED, 0u);
    EXPECT_EQ(V(o.LastRect), V(o.DstRect));
    auto in = [](const RECT &q, LONG x, LONG y) { return x >= q.left && x < q.right && y >= q.top && y < q.bottom; };
    auto check = [&](bool cleared) {
        for (LONG y = window.top; y < window.bottom; y++)
            for (LONG x = window.left; x < window.right; x++) {
                uint32_t want = kMarker, by = 0;
                // The tests run from the top layer down: overlay, cleared strips, desktop copy,
                // marker. Just the overlay is scaled with filtering, so it alone gets a tolerance
                // of 1.
                if (in(o.DstRect, x, y)) {
                    want = ScaledTexel(picture, 32, 16, o.SrcRect, o.DstRect, UINT(x), UINT(y), false);
                    by = 1;
                } else if (cleared && (in(strips[0], x, y) || in(strips[1], x, y))) {
                    want = 0;
                } else if (in(call.dstRect, x, y)) {
                    want = desk(UINT(x - 80), UINT(y - 30));
                }
                const uint32_t got = Get<uint32_t>(front_, UINT(x), UINT(y));
                ASSERT_TRUE(Near(got, want, by)) << std::hex << got << " for " << want << std::dec << " at " << x
                                                  << "," << y;
            }
    };
    check(true);

    // Unmoved, the next present draws the overlay again and clears nothing.
    for (LONG y = window.top; y < window.bottom; y++)
        for (LONG x = window.left; x < window.right; x++)
            Set<uint32_t>(front_, x, y, kMarker);
    r = Run(call);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    // Without a move there are no black fills, so the desktop now shows in the part of the old
    // place that the copy covers.
    EXPECT_EQ(std::count(r.buffers[0].begin(), r.buffers[0].end(), 0x11F0A780u), 0);
    check(false);

    // A present to another surface leaves the overlay alone.
    const simdxgk::Allocation other = Shadow(64, 32, D3DDDIFMT_A8R8G8B8);
    r = Run(Call(kBlt, &desktop, other));
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    // An overlay would add a whole template, so a buffer shorter than 366 dwords cannot contain
    // one.
    EXPECT_LT(r.buffers[0].size(), 366u);
    o = {};
}

} // namespace
} // namespace display_test
