// Present on a started board with a monitor and its engine: blits, fills
// and flips written by DxgkDdiPresent, run by the simulated command engine
// and read back from the surfaces and the display controller's capture.
#include <cstring>

#include "../../scanout/tests/scanout_fixture.h"
#include "command/submission.h"
#include "present/present.h"
#include "present/present_writer.h"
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

constexpr UINT kBlt = 1, kColorFill = 2, kFlip = 4, kSrcColorKey = 16, kLinearToSrgb = 64;
constexpr ULONG kVideoSurface = 1u << 26;

class PresentTest : public ScanoutTest
{
  protected:
    // The engine waits for the GART the start lays out (format B).
    void BeforeStart() override
    {
        ScanoutTest::BeforeStart();
        simhw::CommandEngine::AttachTo(*Hw()).Hold();
        Hw()->Registers().Poke(QXGM_REG_INTERRUPT_PRESENT, 1);
    }

    // The board with a CRT and its engine, its boot commit, and a device
    // with a context.
    void Boot()
    {
        StartBoard(kCrt);
        simhw::InstallGart(*Hw(), {simhw::GartFormat::B, adapter_->Gart.TableLocalOffset,
                                   adapter_->Gart.gartEntries, adapter_->Hw.VideoMemorySize});
        simhw::CommandEngine &engine = *simhw::CommandEngine::Of(*Hw());
        engine.Release();
        ASSERT_TRUE(engine.RunUntilIdle());
        ASSERT_TRUE(engine.Faults().empty());
        simhw::VerticalBlank::AttachTo(*Hw()).Enable(60);
        ASSERT_EQ(simdxgk::BootVidPn(index_), STATUS_SUCCESS);
        RearmInterrupts();
        device_ = simdxgk::CreateDevice(index_);
        ASSERT_NE(device_, nullptr);
        context_ = simdxgk::CreateContext(index_, device_);
        ASSERT_NE(context_, nullptr);
        // A small mode keeps the frames the tests paint and capture quick.
        ASSERT_EQ(Commit(VidPn({{0, kCrt}}, 640, 480), 0), STATUS_SUCCESS);
        front_ = Primary(0, 640, 480);
        ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, front_, kModeChange | kImmediate),
                  STATUS_SUCCESS);
    }

    simdxgk::Allocation Shadow(UINT width, UINT height, D3DDDIFORMAT format)
    {
        D3DKMDT_SHADOWSURFACEDATA data = {width, height, format, 0};
        simdxgk::Allocation made;
        EXPECT_EQ(
            simdxgk::CreateStandardAllocation(index_, D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE, &data, &made),
            STATUS_SUCCESS);
        return made;
    }

    static simdxgk::RenderAllocation At(const simdxgk::Allocation &a)
    {
        return {a.driverAllocation, a.segmentId, a.address};
    }

    simdxgk::PresentCall Call(UINT flags, const simdxgk::Allocation *source,
                              const simdxgk::Allocation &destination)
    {
        simdxgk::PresentCall call;
        call.context = context_;
        call.flags = flags;
        if (source)
            call.source = At(*source);
        call.destination = At(destination);
        return call;
    }

    // Presents and lets the engine finish what was submitted.
    simdxgk::PresentResult Run(const simdxgk::PresentCall &call)
    {
        simdxgk::PresentResult r = simdxgk::Present(index_, call);
        simdxgk::RunFor(20 * 10000);
        if (!r.fences.empty()) {
            EXPECT_EQ(simdxgk::LastCompletedFence(index_), r.fences.back());
        }
        EXPECT_EQ(simhw::CommandEngine::Of(*Hw())->Faults().size(), 0u);
        return r;
    }

    template <typename T> static T Pixel(const simdxgk::Allocation &a, UINT x, UINT y)
    {
        T value;
        std::memcpy(&value, a.cpu + y * Record(a).pitch + x * sizeof(T), sizeof(T));
        return value;
    }
    template <typename T> static void Fill(const simdxgk::Allocation &a, T value)
    {
        const QxgmAllocation &r = Record(a);
        for (UINT y = 0; y < r.height; y++)
            for (UINT x = 0; x < r.width; x++)
                std::memcpy(a.cpu + y * r.pitch + x * sizeof(T), &value, sizeof(T));
    }
    static bool Contains(const std::vector<uint32_t> &words, std::initializer_list<uint32_t> run)
    {
        return std::search(words.begin(), words.end(), run.begin(), run.end()) != words.end();
    }

    // A back buffer of the boot mode.
    simdxgk::Allocation Back() { return Primary(0, SourceMode(0).width, SourceMode(0).height); }
    void PaintMode(const simdxgk::Allocation &a, uint32_t salt)
    {
        Paint(a, SourceMode(0).width, SourceMode(0).height, salt);
    }

    HANDLE device_ = nullptr, context_ = nullptr;
    simdxgk::Allocation front_; // the source's primary, scanned out
};

TEST_F(PresentTest, AColourFillOfAnR5G6B5SurfaceWritesTheConvertedColour)
{
    Boot();
    const simdxgk::Allocation target = Shadow(64, 32, D3DDDIFMT_R5G6B5);
    Fill<uint16_t>(target, 0x1234);
    simdxgk::PresentCall call = Call(kColorFill, nullptr, target);
    call.color = 0x00FF0000;
    call.dstRect = {4, 2, 20, 10};
    const simdxgk::PresentResult r = Run(call);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_TRUE(Contains(r.buffers[0], {QXGM_2D_SOLID_COLOUR, 0xF800}));
    for (UINT y = 0; y < 32; y++)
        for (UINT x = 0; x < 64; x++) {
            const bool inside = x >= 4 && x < 20 && y >= 2 && y < 10;
            ASSERT_EQ(Pixel<uint16_t>(target, x, y), inside ? 0xF800 : 0x1234) << x << "," << y;
        }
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
            const uint16_t p = (x + y) % 3 == 0 ? kKey : static_cast<uint16_t>(0x8000 | x << 5 | y);
            std::memcpy(video.cpu + y * Record(video).pitch + x * 2, &p, 2);
        }
    Fill<uint16_t>(target, 0x0FF0);
    simdxgk::PresentCall call = Call(kBlt | kSrcColorKey, &video, target);
    call.color = kKey;
    call.srcRect = call.dstRect = {0, 0, 32, 16};
    const simdxgk::PresentResult r = Run(call);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_TRUE(
        Contains(r.buffers[0], {QXGM_2D_KEY_MASK, 0xFFFF, QXGM_2D_KEY_VALUE, kKey, QXGM_2D_KEYED_COPY}));
    for (UINT y = 0; y < 16; y++)
        for (UINT x = 0; x < 32; x++) {
            const uint16_t want = (x + y) % 3 == 0 ? 0x0FF0 : static_cast<uint16_t>(0x8000 | x << 5 | y);
            ASSERT_EQ(Pixel<uint16_t>(target, x, y), want) << x << "," << y;
        }
}

TEST_F(PresentTest, AP8FillWritesPartialColumnsThroughThePlaneMask)
{
    Boot();
    const simdxgk::Allocation target = Shadow(32, 8, D3DDDIFMT_P8);
    Fill<uint8_t>(target, 0xAA);
    simdxgk::PresentCall call = Call(kColorFill, nullptr, target);
    call.color = 5;
    call.dstRect = {0, 0, 32, 8};
    call.subRects = {{3, 0, 10, 4}, {0, 5, 7, 8}};
    const simdxgk::PresentResult r = Run(call);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    const std::vector<uint32_t> &w = r.buffers[0];
    const ULONG surface = QXGM_CODE_P8_PAIRS << 16 | Record(target).pitch;
    // Columns 3-9: the middle from element 2, three elements; the left
    // column at element 1 through 0xFF00FF00; no right column.
    EXPECT_TRUE(Contains(w, {surface, QxgmPresentPosition(2, 0, FALSE), QxgmPresentSize(3, 4, FALSE)}));
    EXPECT_TRUE(Contains(w, {QXGM_2D_SOLID_COLOUR, 0x505, QXGM_2D_PLANE_MASK, 0xFF00FF00}));
    EXPECT_TRUE(Contains(w, {surface, QxgmPresentPosition(1, 0, FALSE), QxgmPresentSize(1, 4, FALSE)}));
    EXPECT_EQ(std::count(w.begin(), w.end(), 0x00FF00FFu), 1) << "the second rectangle's right column only";
    EXPECT_EQ(std::count(w.begin(), w.end(), 0x505u), 4);
    for (UINT y = 0; y < 8; y++)
        for (UINT x = 0; x < 32; x++) {
            const bool inside = (x >= 3 && x < 10 && y < 4) || (x < 7 && y >= 5);
            ASSERT_EQ(Pixel<uint8_t>(target, x, y), inside ? 5 : 0xAA) << x << "," << y;
        }
}

TEST_F(PresentTest, AFullBufferEndsThePassAndTheNextContinues)
{
    Boot();
    const simdxgk::Allocation from = Shadow(64, 64, D3DDDIFMT_A8R8G8B8),
                              to = Shadow(64, 64, D3DDDIFMT_A8R8G8B8);
    Paint(from, 64, 64, 3);
    Fill<uint32_t>(to, 0);
    simdxgk::PresentCall call = Call(kBlt, &from, to);
    call.srcRect = call.dstRect = {0, 0, 64, 64};
    for (LONG i = 0; i < 5; i++)
        call.subRects.push_back({i * 10, i * 10, i * 10 + 8, i * 10 + 8});
    call.dmaBufferSize = 50 * 4; // room for two copies of ten dwords
    const simdxgk::PresentResult r = Run(call);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.multipassOffsets, (std::vector<UINT>{2, 4, 5}));
    EXPECT_EQ(r.fences.size(), 3u);
    EXPECT_EQ(r.buffers[0].size(), 20u);
    // Each pass's patch locations split at the previous rectangle's end.
    ASSERT_EQ(r.patches[0].size(), 4u);
    EXPECT_EQ(r.patches[0][2].SplitOffset, 40u);
    for (LONG i = 0; i < 5; i++)
        EXPECT_EQ(Pixel<uint32_t>(to, i * 10 + 7, i * 10 + 7), Pattern(i * 10 + 7, i * 10 + 7, 3));
    EXPECT_EQ(Pixel<uint32_t>(to, 9, 9), 0u);
}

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
    EXPECT_TRUE(r.fences.empty());
}

TEST_F(PresentTest, ArgbToXrgbStaysOnThe2DEngineAndAnSrgbCopyDoesNot)
{
    Boot();
    const simdxgk::Allocation from = Shadow(64, 16, D3DDDIFMT_A8R8G8B8),
                              to = Shadow(64, 16, D3DDDIFMT_X8R8G8B8);
    Paint(from, 64, 16, 9);
    simdxgk::PresentCall call = Call(kBlt, &from, to);
    call.srcRect = call.dstRect = {0, 0, 64, 16};
    simdxgk::PresentResult r = Run(call);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_TRUE(Contains(r.buffers[0], {QXGM_2D_PLANE_MASK, 0xFFFFFFFF, 0x11CCB100}));
    EXPECT_EQ(Pixel<uint32_t>(to, 63, 15), Pattern(63, 15, 9));
    call.flags |= kLinearToSrgb;
    r = simdxgk::Present(index_, call);
    EXPECT_EQ(r.status, STATUS_NOT_SUPPORTED) << "the 3D blit";
    EXPECT_TRUE(r.fences.empty());
}

TEST_F(PresentTest, AFlipLatchesAtTheBlankAndTheGraphicsKernelSetsTheScanOut)
{
    Boot();
    const simdxgk::Allocation primary = front_, back = Back();
    PaintMode(primary, 1);
    PaintMode(back, 2);
    simdxgk::RunFor(20 * 10000);
    ASSERT_TRUE(Shows(0, 1));
    simdxgk::PresentCall flip = Call(kFlip, &back, primary);
    flip.flipInterval = 1;
    const simdxgk::PresentResult r = simdxgk::Present(index_, flip);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(r.buffers.size(), 1u);
    EXPECT_EQ(r.buffers[0],
              (std::vector<uint32_t>{QXGM_FLIP_ADDRESS_WORD[0],
                                     static_cast<uint32_t>(back.address >> 2) | QXGM_SCANOUT_AT_VSYNC,
                                     QXGM_FLIP_WAIT_WORD[0], QXGM_FLIP_WAIT_WORD[0]}));
    ASSERT_EQ(r.patches[0].size(), 1u);
    EXPECT_EQ(r.patches[0][0].DriverId, QXGM_PATCH_FLIP_IGA1);
    EXPECT_EQ(r.patches[0][0].PatchOffset, 4u);
    EXPECT_EQ(r.allocationList[1].Flags.WriteOperation, 0u);
    EXPECT_EQ(r.flipStatus, STATUS_SUCCESS);
    EXPECT_EQ(Display().LatchCount(0) > 0, true);
    EXPECT_TRUE(Shows(0, 2));
    EXPECT_EQ(adapter_->Render.DmaFlipHistory[0][0], back.address);
}

TEST_F(PresentTest, ADualImageCloneFlipsItsSecondPathToTheSecondHalf)
{
    StartBoard(kCrt | kHdmi1);
    ASSERT_EQ(Commit(VidPn({{0, kCrt}, {0, kHdmi1}}, 640, 480), 0), STATUS_SUCCESS);
    device_ = simdxgk::CreateDevice(index_);
    context_ = simdxgk::CreateContext(index_, device_);
    ASSERT_NE(context_, nullptr);
    adapter_->Hw.AdapterFlags |= QXGM_AF_CLONEVIEW_ROTATION;
    const simdxgk::Allocation back = Primary(0, 640, 480);
    // The words only, written straight into a buffer of the test's.
    const QxgmSourceState &state = adapter_->Display.ModeSet.sources[0];
    DXGK_ALLOCATIONLIST list[3] = {};
    list[1].hDeviceSpecificAllocation = back.driverAllocation;
    std::vector<ULONG> dma(64);
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches(4);
    DXGKARG_PRESENT r = {};
    r.pDmaBuffer = dma.data();
    r.DmaSize = 256;
    r.pAllocationList = list;
    r.AllocationListSize = 3;
    r.pPatchLocationList = patches.data();
    r.PatchLocationListSize = 4;
    r.Flags.Flip = 1;
    ASSERT_EQ(DxgkDdiPresent(context_, &r), STATUS_SUCCESS);
    ASSERT_EQ(r.pPatchLocationList - patches.data(), 2);
    for (ULONG i = 0; i < 2; i++) {
        const ULONG iga = patches[i].DriverId == QXGM_PATCH_FLIP_IGA1 ? 0 : 1;
        EXPECT_EQ(patches[i].AllocationOffset, iga == state.secondIga ? Record(back).size / 2 : 0u) << iga;
        EXPECT_EQ(dma[4 * i], QXGM_FLIP_ADDRESS_WORD[iga]);
    }
}

TEST_F(PresentTest, TheFlipWaitHoldsTheEngineUntilTheIgaLatched)
{
    Boot();
    const simdxgk::Allocation back = Back();
    // Blanks once a second: the flip's fence comes only after the next one.
    simhw::VerticalBlank::AttachTo(*Hw()).Enable(1);
    const uint64_t start = sim::ClockNow();
    const uint64_t latches = Display().LatchCount(0);
    const simdxgk::PresentResult r = simdxgk::Present(index_, Call(kFlip, &back, back));
    ASSERT_EQ(r.fences.size(), 1u);
    EXPECT_EQ(simdxgk::LastCompletedFence(index_), r.fences[0]);
    EXPECT_EQ(Display().LatchCount(0), latches + 2)
        << "at the blank, then the graphics kernel's immediate set";
    EXPECT_GE(sim::ClockNow() - start, simhw::VerticalBlank::AttachTo(*Hw()).Period());
    EXPECT_EQ(simhw::CommandEngine::Of(*Hw())->Executed(simhw::PacketKind::FlipWait).size(), 2u);
}

TEST_F(PresentTest, HostileRequestsAreRefusedWithNothingSubmitted)
{
    Boot();
    const simdxgk::Allocation primary = front_;
    const simdxgk::Allocation from = Shadow(64, 64, D3DDDIFMT_A8R8G8B8),
                              wide = Shadow(5000, 2, D3DDDIFMT_A8R8G8B8),
                              half = Shadow(64, 64, D3DDDIFMT_A16B16G16R16F), small = Primary(0, 320, 240);
    QxgmAllocation foreign = Record(from), flat = Record(from);
    foreign.adapter = nullptr;
    flat.pitch = 0;
    simdxgk::Allocation foreignA = from, flatA = from;
    foreignA.driverAllocation = &foreign;
    flatA.driverAllocation = &flat;
    PaintMode(primary, 4);
    const LONG w = static_cast<LONG>(Record(primary).width);
    struct Case {
        const char *name;
        UINT flags;
        const simdxgk::Allocation *source, *destination;
        RECT src, dst;
        std::vector<RECT> subRects;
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
    const UINT fence = simdxgk::LastSubmittedFence(index_);
    const ULONG scanout = Register(QXGM_REG_SCANOUT_ADDRESS[0]);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        simdxgk::PresentCall call = Call(c.flags, c.source, *c.destination);
        call.srcRect = c.src;
        call.dstRect = c.dst;
        call.subRects = c.subRects;
        call.multipassOffset = c.multipass;
        call.color = 0x00FF00FF;
        const simdxgk::PresentResult r = simdxgk::Present(index_, call);
        EXPECT_EQ(r.status, c.want);
        EXPECT_TRUE(r.fences.empty());
        ASSERT_EQ(r.multipassOffsets.size(), 1u);
        EXPECT_EQ(r.multipassOffsets[0], c.multipass);
        EXPECT_TRUE(r.buffers[0].empty());
    }
    simdxgk::RunFor(10 * 10000);
    EXPECT_EQ(simdxgk::LastSubmittedFence(index_), fence);
    EXPECT_EQ(Register(QXGM_REG_SCANOUT_ADDRESS[0]), scanout);
    EXPECT_TRUE(Shows(0, 4)) << "the primary is unchanged";
}

TEST_F(PresentTest, FlipsSampleTheGpuLoadOnceASecondUnlessTheRecordIsLocked)
{
    Boot();
    const simdxgk::Allocation primary = front_;
    simdxgk::PresentCall flip = Call(kFlip, &primary, primary);
    flip.noDmaBuffer = true;
    simdxgk::RunFor(11000000, 1000000);
    ASSERT_EQ(simdxgk::Present(index_, flip).status, STATUS_SUCCESS);
    ASSERT_TRUE(adapter_->Present.Sampled);
    const LONGLONG start = adapter_->Present.SampledTime;
    // A synthetic busy history: busy from 0.2 s to 0.7 s after the sample.
    QxgmSubmissionState &sub = adapter_->Submission;
    std::memset(sub.HistoryRing[0], 0, sizeof sub.HistoryRing[0]);
    const QxgmBusyRecord records[2] = {{start + 2000000, 1, {}}, {start + 7000000, 0, {}}};
    std::memcpy(sub.HistoryRing[0] + sizeof(QxgmBusyRecord), records, sizeof records);
    sub.HistoryIndex[0] = 2;
    sub.BusyEntryOpen = 0;
    simdxgk::RunFor(5000000, 1000000);
    ASSERT_EQ(simdxgk::Present(index_, flip).status, STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Present.SampledTime, start) << "at most once a second";
    simdxgk::RunFor(6000000, 1000000);
    ASSERT_EQ(simdxgk::Present(index_, flip).status, STATUS_SUCCESS);
    const LONGLONG total = adapter_->Present.SampledTime - start;
    EXPECT_EQ(adapter_->ClockShared[QXGM_GPU_LOAD_FIRST_WORD], static_cast<ULONG>(5000000 * 100 / total));
    EXPECT_EQ(adapter_->ClockShared[QXGM_GPU_LOAD_LOCK_WORD], 0u);

    // A process holding the lock holds the update off; nothing else changes.
    adapter_->ClockShared[QXGM_GPU_LOAD_FIRST_WORD] = 77;
    adapter_->ClockShared[QXGM_GPU_LOAD_LOCK_WORD] = 1;
    simdxgk::RunFor(11000000, 1000000);
    ASSERT_EQ(simdxgk::Present(index_, flip).status, STATUS_SUCCESS);
    EXPECT_EQ(adapter_->ClockShared[QXGM_GPU_LOAD_FIRST_WORD], 77u);
    EXPECT_EQ(adapter_->ClockShared[QXGM_GPU_LOAD_LOCK_WORD], 1u);
}

TEST_F(PresentTest, ARuntimeDevicePresentsAGradientToThePrimaryAndFlips)
{
    Boot();
    const QxgmSourceMode &mode = SourceMode(0);
    const simdxgk::Allocation primary = front_, back = Back();
    const simdxgk::Allocation gradient = Shadow(256, 128, D3DDDIFMT_A8R8G8B8);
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
    next.subRects = {{0, 0, 128, 128}, {128, 0, 256, 128}};
    ASSERT_EQ(runtime.Callbacks().pfnPresentCb(runtime.Handle(), &present), S_OK);
    // Then the back buffer flipped onto the source.
    next = {};
    next.flags = kFlip;
    next.flipInterval = 1;
    present = {back.handle, primary.handle, create.hContext, 0, {}};
    ASSERT_EQ(runtime.Callbacks().pfnPresentCb(runtime.Handle(), &present), S_OK);
    simdxgk::RunFor(20 * 10000);
    const simhw::Frame f = Display().Capture(0);
    ASSERT_EQ(f.width, mode.width);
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

} // namespace
} // namespace display_test
