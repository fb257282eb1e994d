// Decode devices through the runtime's table on a started board with the
// kernel driver: the GUID-to-mode table, the session slots the kernel hands
// out, the execute walk over the player's buffers with its refusals and
// statistics, the extension functions and the DXVA capability answers.
#include <cstring>
#include <fstream>

#include "decode/decode_device.h"
#include "decode/guids.h"
#include "hw/hw_device.h"
#include "resources_fixture.h"

namespace
{

using namespace decodeguid;
// The four characters sit in memory order from the low byte up: 0x4E 'N', 0x56 'V', 0x31 '1', 0x32
// '2'.
constexpr uint32_t kNv12 = 0x3231564E; // "NV12"

// Shared helpers that build the runtime's argument structures and call the driver through its
// function table, so a test states just the values it cares about. A test usually creates a
// decoder, makes resources, runs Execute and then reads the DecodeDevice fields directly, since
// the returned handle is the object itself. Tests destroy their own decoders, because the session
// slots are limited to eight and several tests compare heap block counts.
class DecodeTest : public Resources
{
  protected:
    // The result of one creation. On a refusal the device is expected to be null, so callers check
    // the status before they touch it.
    struct Decoder {
        HRESULT status;
        DecodeDevice *device;
    };
    Decoder Create(const GUID &guid, uint32_t width = 720, uint32_t height = 576)
    {
        D3DDDIARG_CREATEDECODEDEVICE args = {};
        args.pGuid = &guid;
        args.VideoDesc.SampleWidth = width;
        args.VideoDesc.SampleHeight = height;
        // The seed is not null, so a null device after a refusal proves that the driver wrote the
        // handle and did not just leave it alone.
        args.hDecode = reinterpret_cast<HANDLE>(uintptr_t(0x1234)); // cleared by every refusal
        const HRESULT status = F().pfnCreateDecodeDevice(Dev(), &args);
        return {status, static_cast<DecodeDevice *>(args.hDecode)};
    }
    HRESULT Destroy(DecodeDevice *d) { return F().pfnDestroyDecodeDevice(Dev(), d); }
    // The byte count travels as the width of a single row, so Compressed(156, 4096) is a 4096 x 1
    // resource.
    HwResource *Compressed(uint32_t type, uint32_t bytes)
    {
        Spec s;
        // A compressed buffer as players make it: video memory, the
        // compressed-buffer flag (plain rows the CPU fills).
        s.format = type, s.pool = D3DDDIPOOL_VIDEOMEMORY, s.flags = D3DDDIRF_DECODECOMPRESSEDBUFFER;
        s.width = bytes, s.height = 1;
        return Make(s);
    }
    // The surface count bounds the index that pfnSetDecodeRenderTarget takes: Target(4) accepts 0
    // to 3.
    HwResource *Target(uint32_t surfaces)
    {
        Spec s;
        s.format = kNv12, s.flags = D3DDDIRF_DECODERENDERTARGET;
        s.width = 64, s.height = 64, s.surfaces = surfaces;
        return Make(s);
    }
    // The vector is taken by value, which lets tests pass a braced list and gives the call a
    // writable array that lives until it returns.
    HRESULT Execute(DecodeDevice *d, std::vector<DXVADDI_DECODEBUFFERDESC> descs)
    {
        D3DDDIARG_DECODEEXECUTE args = {d, UINT(descs.size()), descs.data()};
        return F().pfnDecodeExecute(Dev(), &args);
    }
    // The buffer index stays 0, which makes hBuffer a resource handle. A descriptor that gives a
    // plain CPU address sets BufferIndex to 1 itself.
    static DXVADDI_DECODEBUFFERDESC Desc(HwResource *r, uint32_t type, uint32_t size, uint32_t offset = 0)
    {
        DXVADDI_DECODEBUFFERDESC d = {};
        d.hBuffer = r, d.CompressedBufferType = type, d.DataOffset = offset, d.DataSize = size;
        return d;
    }
    // Passes no private buffers. The test that registers one fills its own argument structure.
    HRESULT Extension(DecodeDevice *d, UINT function, DXVADDI_PRIVATEDATA *in, DXVADDI_PRIVATEDATA *out)
    {
        D3DDDIARG_DECODEEXTENSIONEXECUTE args = {d, function, in, out, 0, nullptr};
        return F().pfnDecodeExtensionExecute(Dev(), &args);
    }
    // The kernel driver's stream table (escape 25): 15 words per session slot.
    std::vector<uint32_t> StreamTable()
    {
        // Eight slots of 15 words are 120 words, or 480 bytes. The fill pattern keeps a word the
        // kernel driver did not write from passing as an expected zero.
        std::vector<uint32_t> table(8 * 15, 0xDEADBEEF);
        QxgmVideoEscape packet = {};
        packet.Command = 25;
        // The packet carries the address in 32 bits. The same table is named for input and output,
        // so the answer lands in the vector.
        packet.InputBuffer = uint32_t(uintptr_t(table.data()));
        packet.InputSize = uint32_t(table.size() * 4);
        packet.OutputSize = uint32_t(table.size() * 4);
        const __CilEscapeRequest request = {Device()->hw->cil->cm, 0, 0, &packet, sizeof packet};
        EXPECT_GE(SendEscape(&request), 0);
        return table;
    }
    // Counts the logged video escapes whose first word is the command. Packets of another size are
    // skipped, as their first word need not be a command. The count runs from the last
    // ClearEscapes.
    uint32_t EscapesOf(uint32_t command) const
    {
        uint32_t count = 0;
        for (const simd3d9::EscapeEntry &e : runtime_->Escapes())
            if (e.size == sizeof(QxgmVideoEscape) && !e.words.empty() && e.words[0] == command)
                ++count;
        return count;
    }
};

// ---- Creation ------------------------------------------------------------------------

TEST_F(DecodeTest, GuidsGiveTheirModeOrARefusalWithNothingLeft)
{
    const GUID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    const struct {
        GUID guid;
        HRESULT status;
        uint32_t mode;
        uint32_t bytes;
    } cases[] = {
        {kMpeg2MoComp, S_OK, 1, 5000}, {kMpeg2Idct, S_OK, 2, 5000},  {kMpeg2Vld, S_OK, 3, 5000},
        {kH263B, S_OK, 5, 5144},       {kH263C, S_OK, 6, 5144},      {kWmv9B, S_OK, 7, 8832},
        {kWmv9C, S_OK, 8, 8832},       {kVc1B, S_OK, 9, 8832},       {kVc1C, S_OK, 10, 8832},
        {kVc1D, S_OK, 11, 8832},       {kH264A, S_OK, 12, 42968},    {kH264F, S_OK, 17, 42968},
        {kPrivateQuery, S_OK, 24, 5000},
        {kNull, E_INVALIDARG, 0, 0},   {kAvsMc, E_INVALIDARG, 0, 0}, {kAvsVld, E_INVALIDARG, 0, 0},
        {unknown, E_INVALIDARG, 0, 0}, {kOwnH264Vld, E_INVALIDARG, 0, 0},
    };
    // The device's object set takes its table at the first decoder.
    const Decoder first = Create(kMpeg2Vld);
    // That table outlives the decoder. Without this warm-up the first row would end with more live
    // blocks than it began with and would look like a leak.
    ASSERT_EQ(first.status, S_OK);
    ASSERT_EQ(Destroy(first.device), S_OK);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.guid.Data1);
        // Taken anew for each row, so blocks lost in one row do not fail the rows after it.
        const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
        const Decoder d = Create(c.guid);
        EXPECT_EQ(d.status, c.status);
        if (FAILED(c.status)) {
            EXPECT_EQ(d.device, nullptr);
            EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks) << "no object left behind";
            continue;
        }
        // Stops here because the next lines read through the pointer.
        ASSERT_NE(d.device, nullptr);
        EXPECT_EQ(d.device->mode, c.mode);
        EXPECT_EQ(d.device->sampleWidth, 720u);
        EXPECT_LT(d.device->session.slot, 8u) << "the kernel driver gave a session slot";
        EXPECT_EQ(d.device->session.operation, 1u);
        EXPECT_EQ(Destroy(d.device), S_OK);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks);
    }
    EXPECT_EQ(F().pfnDestroyDecodeDevice(Dev(), nullptr), E_INVALIDARG);
}

TEST_F(DecodeTest, TheNinthDecoderFindsNoSlotAndLeavesNone)
{
    // Holds all eight session slots, so that the next creation fails for want of a slot and not
    // for its arguments.
    std::vector<DecodeDevice *> live;
    for (int i = 0; i < 8; ++i) {
        const Decoder d = Create(kMpeg2Vld);
        ASSERT_EQ(d.status, S_OK);
        live.push_back(d.device);
    }
    // Measured with eight decoders live, so the comparison below sees just what the refused
    // attempts leave.
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A different mode from the eight live ones: the limit is shared by all decoders and is
        // not counted per codec. Three attempts would add up any block left by a refusal.
        const Decoder refused = Create(kH264E);
        EXPECT_EQ(refused.status, E_OUTOFMEMORY);
        EXPECT_EQ(refused.device, nullptr);
    }
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks) << "a refused decoder is released";
    // A slot given back is found again.
    EXPECT_EQ(Destroy(live.back()), S_OK);
    live.pop_back();
    // Succeeds only if the destroy above returned its slot, since the other seven are still taken.
    const Decoder again = Create(kVc1D);
    EXPECT_EQ(again.status, S_OK);
    live.push_back(again.device);
    for (DecodeDevice *d : live)
        EXPECT_EQ(Destroy(d), S_OK);
}

TEST_F(DecodeTest, OnlyHandedOutDecodersAreAccepted)
{
    const Decoder d = Create(kMpeg2Vld);
    ASSERT_EQ(d.status, S_OK);
    // A readable, zeroed block that was never returned by a creation. With null it covers the two
    // kinds of handle that must be refused at every decode entry point below.
    alignas(8) uint8_t fake[64] = {};
    for (HANDLE handle : {static_cast<HANDLE>(nullptr), static_cast<HANDLE>(fake)}) {
        D3DDDIARG_SETDECODERENDERTARGET set = {handle, nullptr, 0};
        D3DDDIARG_DECODEBEGINFRAME begin = {handle, nullptr, 0};
        D3DDDIARG_DECODEENDFRAME end = {handle, nullptr};
        D3DDDIARG_DECODEEXECUTE exec = {handle, 0, nullptr};
        // This function number succeeds on a live decoder in ExtensionFunctionsInTheirOrder, so
        // the refusal here comes from the handle.
        D3DDDIARG_DECODEEXTENSIONEXECUTE ext = {handle, 0xFF517801, nullptr, nullptr, 0, nullptr};
        EXPECT_EQ(F().pfnSetDecodeRenderTarget(Dev(), &set), E_INVALIDARG);
        EXPECT_EQ(F().pfnDecodeBeginFrame(Dev(), &begin), E_INVALIDARG);
        EXPECT_EQ(F().pfnDecodeEndFrame(Dev(), &end), E_INVALIDARG);
        EXPECT_EQ(F().pfnDecodeExecute(Dev(), &exec), E_INVALIDARG);
        EXPECT_EQ(F().pfnDecodeExtensionExecute(Dev(), &ext), E_INVALIDARG);
        EXPECT_EQ(F().pfnDestroyDecodeDevice(Dev(), handle), E_INVALIDARG);
    }
    // The same structure is used before and after the destroy. The first call shows that its
    // arguments are good, so the later refusal can only be due to the decoder being gone.
    D3DDDIARG_DECODEBEGINFRAME begin = {d.device, nullptr, 0};
    EXPECT_EQ(F().pfnDecodeBeginFrame(Dev(), &begin), S_OK);
    EXPECT_EQ(Destroy(d.device), S_OK);
    EXPECT_EQ(F().pfnDecodeBeginFrame(Dev(), &begin), E_INVALIDARG) << "a destroyed decoder";
    EXPECT_EQ(Destroy(d.device), E_INVALIDARG);
}

TEST_F(DecodeTest, AnAllocationFailureLeavesNothing)
{
    // The heap failed at each point of a creation in turn: whatever failed,
    // nothing stays and no session slot stays taken.
    uint32_t failures = 0;
    // The value is the number of allocations let through before one fails: 0 fails the first, 1
    // the second. Past the last allocation of a creation nothing fails and the creation succeeds.
    for (uint32_t after = 0; after < 8; ++after) {
        const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
        simwin32::FailHeapAllocations(after, 1);
        const Decoder d = Create(kVc1D);
        // Disarmed before any check, because a failure point the creation did not reach would
        // otherwise stay pending and hit a later allocation.
        simwin32::FailHeapAllocations(0, 0);
        if (SUCCEEDED(d.status)) {
            // A success gives its slot back at once and is not counted as a failure.
            EXPECT_EQ(Destroy(d.device), S_OK);
            continue;
        }
        ++failures;
        EXPECT_EQ(d.status, E_OUTOFMEMORY) << after;
        EXPECT_EQ(d.device, nullptr);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks) << after;
    }
    // Guards against an empty pass: if no creation failed, the checks above never ran.
    EXPECT_GT(failures, 0u);
    // All eight slots must still be free. Had the failed creations kept two of them, the creations
    // numbered 6 and 7 would be refused here. The loop goes on after a failure so that the
    // decoders it did get are still destroyed.
    std::vector<DecodeDevice *> live;
    for (int i = 0; i < 8; ++i) {
        const Decoder d = Create(kMpeg2Vld);
        EXPECT_EQ(d.status, S_OK) << "slot " << i;
        if (d.device)
            live.push_back(d.device);
    }
    for (DecodeDevice *d : live)
        EXPECT_EQ(Destroy(d), S_OK);
}

// ---- Targets and execute -------------------------------------------------------------

TEST_F(DecodeTest, TargetIndexIsCheckedAndRaisesTheHighestIndex)
{
    const Decoder d = Create(kMpeg2Vld);
    ASSERT_EQ(d.status, S_OK);
    HwResource *target = Target(4);
    ASSERT_NE(target, nullptr);
    // The target has four surfaces, so 4 is the first index out of range. Index 1 after 2 shows
    // that the maximum is kept and not the last value, and the refused 4 must not raise it.
    for (const auto &[index, status] : std::vector<std::pair<UINT, HRESULT>>{{2, S_OK}, {1, S_OK}, {4, E_INVALIDARG}}) {
        D3DDDIARG_SETDECODERENDERTARGET args = {d.device, target, index};
        EXPECT_EQ(F().pfnSetDecodeRenderTarget(Dev(), &args), status) << index;
    }
    EXPECT_EQ(d.device->maxTargetIndex, 2u);
    EXPECT_EQ(d.device->target, &target->record);
    // The decoder's own pointer is a live driver object of another kind, a harder case than a null
    // or random handle.
    D3DDDIARG_SETDECODERENDERTARGET stale = {d.device, d.device, 0}; // not a resource
    EXPECT_EQ(F().pfnSetDecodeRenderTarget(Dev(), &stale), E_INVALIDARG);
    EXPECT_EQ(Destroy(d.device), S_OK);
}

TEST_F(DecodeTest, BadDescriptorsAreRefusedBeforeAnythingIsStored)
{
    // The 64 x 64 size fixes the bitstream capacity that the last row of the table goes past.
    const Decoder d = Create(kMpeg2Vld, 64, 64);
    ASSERT_EQ(d.status, S_OK);
    HwResource *params = Compressed(D3DDDIFMT_PICTUREPARAMSDATA, 64);
    HwResource *bits = Compressed(D3DDDIFMT_BITSTREAMDATA, 4096);
    ASSERT_NE(params, nullptr);
    ASSERT_NE(bits, nullptr);
    EXPECT_NE(bits->record.layout & kResLayoutLinear, 0u) << "compressed buffers are plain rows";
    // Valid by itself, 44 bytes in a 64-byte resource, and first in each call below. If
    // descriptors were stored while being checked, its slot would be filled by the time the second
    // one is refused.
    const DXVADDI_DECODEBUFFERDESC good = Desc(params, 150, 44);
    uint8_t cpu[16];
    DXVADDI_DECODEBUFFERDESC byAddress = Desc(nullptr, 156, 0);
    // An index of 1 marks hBuffer as a CPU address. The table's unknown handle row passes the same
    // pointer with index 0, where it is taken for a resource and refused.
    byAddress.hBuffer = cpu, byAddress.BufferIndex = 1;
    // The bitstream size the buffer-info query gives for 64 x 64: 8 rows of 1,024 bytes.
    DXVADDI_DECODEBUFFERDESC pastCapacity = byAddress;
    // One byte more than the 8,192 allowed. The array behind the address has just 16 bytes, so the
    // size has to be refused before any data is read.
    pastCapacity.DataSize = 8 * 1024 + 1;
    // Each row breaks one rule. Offset 97 plus 4,000 bytes ends at 4,097, one past the 4,096-byte
    // resource. 0x20 plus 0xFFFFFFF0 is 0x10 once cut to 32 bits, which would look like a range
    // inside the buffer, so the sum must not be taken in 32 bits.
    const struct {
        const char *what;
        DXVADDI_DECODEBUFFERDESC bad;
    } cases[] = {
        {"type 149", Desc(params, 149, 4)},
        {"type 159", Desc(params, 159, 4)},
        {"unknown handle", Desc(reinterpret_cast<HwResource *>(cpu), 156, 4)},
        {"past the resource", Desc(bits, 156, 4000, 97)},
        {"offset wraps in 32 bits", Desc(bits, 156, 0xFFFFFFF0u, 0x20)},
        {"past the type's size", pastCapacity},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Execute(d.device, {good, c.bad}), E_INVALIDARG);
        // The slots start empty and are checked after each row, so the state has to stay untouched
        // through the whole series.
        for (const DecodeBufferSlot &s : d.device->buffers)
            EXPECT_EQ(s.dataSize, 0u) << "nothing stored";
        EXPECT_EQ(d.device->framesDecoded, 0u);
        EXPECT_EQ(d.device->picParamsSeen, 0u);
    }
    // A count of one with no array behind it.
    D3DDDIARG_DECODEEXECUTE none = {d.device, 1, nullptr};
    EXPECT_EQ(F().pfnDecodeExecute(Dev(), &none), E_INVALIDARG);

    // Accepted: the slots hold the descriptors; the codec finds no picture
    // parameters to read in a stand-in buffer without memory and refuses.
    EXPECT_EQ(Execute(d.device, {good, Desc(bits, 156, 4096), byAddress}), E_INVALIDARG);
    // The slot number is the buffer type less 149: type 150 goes to slot 1 and type 156 to slot 7.
    EXPECT_EQ(d.device->buffers[1].dataSize, 44u);
    EXPECT_EQ(d.device->buffers[1].surface, &params->record);
    // Two descriptors of type 156 were in the call. The later one replaces the earlier, including
    // its surface, so a slot holds either a surface or an address from one descriptor and no mix
    // of both.
    EXPECT_EQ(d.device->buffers[7].surface, nullptr) << "the last bitstream descriptor gave an address";
    EXPECT_EQ(d.device->buffers[7].cpuBase, cpu);
    EXPECT_EQ(d.device->picParamsSeen, 1u);
    // One frame for the call although it carried two bitstream descriptors. The count is made even
    // though the codec then refuses the picture.
    EXPECT_EQ(d.device->framesDecoded, 1u);
    D3DDDIARG_DECODEENDFRAME end = {d.device, nullptr};
    EXPECT_EQ(F().pfnDecodeEndFrame(Dev(), &end), S_OK);
    // The end of the frame resets the count of picture parameters, while the descriptors' other
    // effects are not checked here.
    EXPECT_EQ(d.device->picParamsSeen, 0u);
    EXPECT_EQ(Destroy(d.device), S_OK);
}

TEST_F(DecodeTest, FramesBitRateAndSessionFollowTheBitstream)
{
    const Decoder d = Create(kMpeg2Vld);
    ASSERT_EQ(d.status, S_OK);
    HwResource *target = Target(2);
    D3DDDIARG_SETDECODERENDERTARGET set = {d.device, target, 0};
    ASSERT_EQ(F().pfnSetDecodeRenderTarget(Dev(), &set), S_OK);
    HwResource *params = Compressed(150, 64);
    // Large enough for the biggest picture of the loop, 20,000 + 11 * 3,000 = 53,000 bytes.
    HwResource *bits = Compressed(156, 100000);

    // Only picture parameters: no frame.
    // (The codec refuses pictures whose parameters it cannot read.)
    EXPECT_EQ(Execute(d.device, {Desc(params, 150, 44)}), E_INVALIDARG);
    // A frame is counted when a bitstream buffer arrives, not for each Execute.
    EXPECT_EQ(d.device->framesDecoded, 0u);

    // The reference: computed on the calls where the count before is 0, 5, 10, ...
    uint64_t bytes = 0;
    // These mirror the driver's counters and are advanced by hand in the loop, then compared after
    // each call.
    uint32_t frames = 0, rate = 0, kilobits = 0;
    // Set by hand, as the codec refuses all pictures of this test and so cannot supply it.
    d.device->frameRate = 30;
    for (uint32_t i = 0; i < 12; ++i) {
        const uint32_t size = 20000 + i * 3000;
        d.device->rateFrames += 1; // what a codec adds per picture
        // Read before the call, because the call that computes the rate also resets the counter to
        // 0.
        const uint32_t rateFrames = d.device->rateFrames;
        EXPECT_EQ(Execute(d.device, {Desc(bits, 156, size)}), E_INVALIDARG);
        bytes += size;
        // Frame 0 closes a window of one picture: 30 * 20,000 * 8 / 1 is 4,800,000 bits, which
        // gives 4 after the two divisions. Frames 1 to 5 hold 145,000 bytes over 5 pictures and
        // give 6, and frames 6 to 10 hold 220,000 bytes and give 10. Frame 11 just adds its 53,000
        // bytes to the open window.
        if (frames % 5 == 0) {
            if (rateFrames)
                rate = uint32_t(30ull * bytes * 8 / rateFrames / 1024 / 1024);
            bytes = 0;
            EXPECT_EQ(d.device->rateFrames, 0u);
        }
        ++frames;
        // Rounded down on each call and then summed, so the order matters: the twelve pictures
        // give 3,417, while shifting the total of 438,000 bytes once would give 3,421.
        kilobits += size * 8 >> 10;
        EXPECT_EQ(d.device->bitRate, rate) << i;
        EXPECT_EQ(d.device->rateBytes, bytes) << i;
        EXPECT_EQ(d.device->framesDecoded, frames);
        EXPECT_EQ(d.device->pictureCounter, frames);
        EXPECT_EQ(d.device->session.stream[7], frames);
        EXPECT_EQ(d.device->session.streamWord, kilobits);
        // The target is 64 x 64 while the decoder was created as 720 x 576, so a value taken from
        // the creation size would fail here.
        EXPECT_EQ(d.device->session.stream[3], 64u);
        EXPECT_EQ(d.device->session.stream[5], 2u);
        EXPECT_LT(d.device->session.slot, 8u) << "the update keeps the slot";
    }
    // Without this a rate that stayed 0 on both sides would pass all the comparisons above.
    EXPECT_NE(rate, 0u);
    // The status entries live in memory that belongs to the target, so the pointer stays usable
    // after the decoder is destroyed. Surface 0 was set, which is the first entry.
    const auto *first = reinterpret_cast<const DecodeStatusEntry *>(target->record.videoBlock);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->decoder, d.device);
    EXPECT_EQ(first->framesDecoded, frames);
    EXPECT_EQ(first->bitRate, rate);
    // The kernel driver keeps the last update in the decoder's slot.
    const uint32_t slot = d.device->session.slot;
    // The slot is used as an index into the table next, where 15 * slot + 13 must stay below 120.
    ASSERT_LT(slot, 8u);
    std::vector<uint32_t> table = StreamTable();
    // Word w of slot s is at 15 * s + w. Words 3 and 7 match the same indexes of session.stream,
    // word 12 matches streamWord, and word 13 tells an update (0) from a release (2).
    EXPECT_EQ(table[15 * slot + 7], frames);
    EXPECT_EQ(table[15 * slot + 3], 64u);
    EXPECT_EQ(table[15 * slot + 12], kilobits);
    EXPECT_EQ(table[15 * slot + 13], 0u) << "an update";
    EXPECT_EQ(Destroy(d.device), S_OK);
    // StreamTable returns a copy, so the table has to be fetched again to see the release.
    table = StreamTable();
    EXPECT_EQ(table[15 * slot + 13], 2u) << "released";
    EXPECT_EQ(table[15 * slot + 0], 0xFFFFFFFFu);
    EXPECT_EQ(table[15 * slot + 3], 0u);
    EXPECT_EQ(first->decoder, nullptr) << "destruction clears the decoder of the first entry";
}

// The same fixture with one option set before the device starts. With it Execute does its counting
// and returns without going to the codec.
class DecodeTestMode : public DecodeTest
{
  protected:
    void SetUp() override { SetUpProfiled({{"QxGDW_VIDEO_DXVADump", 0x10}}); }
};

TEST_F(DecodeTestMode, CountsFramesWithoutDecoding)
{
    const Decoder d = Create(kMpeg2Vld);
    ASSERT_EQ(d.status, S_OK);
    // No target and no picture parameters are given. In the plain fixture a bitstream alone ends
    // in E_INVALIDARG, so S_OK shows that the codec was left out.
    HwResource *bits = Compressed(156, 4096);
    EXPECT_EQ(Execute(d.device, {Desc(bits, 156, 100)}), S_OK) << "the codec is not called";
    EXPECT_EQ(Execute(d.device, {Desc(bits, 156, 100)}), S_OK);
    EXPECT_EQ(d.device->framesDecoded, 2u);
    EXPECT_EQ(d.device->pictureCounter, 2u);
    EXPECT_EQ(Destroy(d.device), S_OK);
}

// ---- Extension functions -------------------------------------------------------------

TEST_F(DecodeTest, ExtensionFunctionsInTheirOrder)
{
    const Decoder d = Create(kMpeg2MoComp);
    ASSERT_EQ(d.status, S_OK);
    EXPECT_EQ(Extension(d.device, 0xFF517801, nullptr, nullptr), S_OK);
    EXPECT_EQ(d.device->privateFlag, 1u);

    // The 12-byte rule: bytes 6-8 and the word at 10 written, the others kept.
    const auto twelve = [&](UINT function) {
        uint8_t bytes[12];
        // The pattern marks the bytes the driver must leave alone, here 0 to 5 and 9.
        std::memset(bytes, 0x55, sizeof bytes);
        DXVADDI_PRIVATEDATA out = {bytes, 12};
        EXPECT_EQ(Extension(d.device, function, nullptr, &out), S_OK);
        const uint8_t expect[12] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 1, 0xFF, 0, 0x55, 0xFF, 0xFF};
        EXPECT_EQ(std::memcmp(bytes, expect, 12), 0) << std::hex << function;
    };
    // An arbitrary function number, which gets the 12-byte answer instead of a refusal.
    twelve(0x1234);
    __CilDevice *cil = d.device->cilDevice;
    // The version word belongs to the device and steers other answers too, such as the GUID list,
    // so it is put back after the two boundary values 0x600 and 0x601.
    const uint32_t os = cil->osVersion;
    cil->osVersion = 0x600;
    twelve(DXVA2_DECODE_GET_DRIVER_HANDLE); // below Windows 7 it falls through
    cil->osVersion = 0x601;
    uint32_t handle[3] = {};
    DXVADDI_PRIVATEDATA out = {handle, 12};
    EXPECT_EQ(Extension(d.device, DXVA2_DECODE_GET_DRIVER_HANDLE, nullptr, &out), S_OK);
    EXPECT_EQ(handle[0], uint32_t(reinterpret_cast<uintptr_t>(d.device)));
    // The size is an in-out value: 12 bytes were offered and 4 are reported as written. The next
    // call offers 3, one short of the handle, and is refused.
    EXPECT_EQ(out.DataSize, 4u);
    DXVADDI_PRIVATEDATA small = {handle, 3};
    EXPECT_EQ(Extension(d.device, DXVA2_DECODE_GET_DRIVER_HANDLE, nullptr, &small), E_INVALIDARG);
    cil->osVersion = os;

    // A private buffer needs a buffer.
    D3DDDIARG_DECODEEXTENSIONEXECUTE reg = {d.device, 0x51780008, nullptr, nullptr, 0, nullptr};
    EXPECT_EQ(F().pfnDecodeExtensionExecute(Dev(), &reg), E_INVALIDARG);
    HwResource *mv = Compressed(157, 256);
    // Offset 200 plus 57 bytes ends at 257, one past the 256-byte resource.
    DXVADDI_PRIVATEBUFFER buffer = {mv, 0, 200, 57};
    // The request keeps a pointer to this local, so assigning the variable again below changes
    // what the next call sends.
    reg.NumBuffers = 1, reg.pBuffers = &buffer;
    EXPECT_EQ(F().pfnDecodeExtensionExecute(Dev(), &reg), E_INVALIDARG) << "past the buffer";
    EXPECT_EQ(d.device->buffers[8].surface, nullptr);
    // Offset 16 plus 64 bytes ends at 80 and fits.
    buffer = {mv, 0, 16, 64};
    EXPECT_EQ(F().pfnDecodeExtensionExecute(Dev(), &reg), S_OK);
    EXPECT_EQ(d.device->buffers[8].surface, &mv->record);
    EXPECT_EQ(d.device->buffers[8].dataSize, 64u);
    EXPECT_EQ(Destroy(d.device), S_OK);
}

TEST_F(DecodeTest, PrivateQuerySendsTheShareEscapeTwice)
{
    const Decoder d = Create(kPrivateQuery);
    ASSERT_EQ(d.status, S_OK);
    // Pairs of input word and expected number of escapes: 0 is answered without asking the kernel
    // driver, 1 sends command 18 twice.
    for (const auto &[input, sends] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 2}}) {
        // Cleared per row, so that the count covers this one call.
        runtime_->ClearEscapes();
        // The answer starts as 0x77, which is none of the accepted results, so an answer that was
        // not written fails.
        uint32_t in = input, answer = 0x77;
        DXVADDI_PRIVATEDATA i = {&in, 4}, o = {&answer, 4};
        EXPECT_EQ(Extension(d.device, 1, &i, &o), S_OK);
        EXPECT_EQ(EscapesOf(18), sends);
        if (!input)
            EXPECT_EQ(answer, 0u);
        else
            EXPECT_TRUE(answer == 0 || answer == uint32_t(E_FAIL)) << std::hex << answer;
    }
    EXPECT_EQ(Destroy(d.device), S_OK);
}

// ---- Capabilities --------------------------------------------------------------------

TEST_F(DecodeTest, CapsAnswersAndTheirSizes)
{
    HardwareDevice *hw = Device()->hw;
    // Goes straight to the hardware device's caps call. The cast only drops const to fit the
    // argument structure.
    const auto get = [&](UINT type, const void *info, void *data, UINT size) {
        D3DDDIARG_GETCAPS q = {type, const_cast<void *>(info), data, size};
        return hwCall(hw, kHwGetCaps, uintptr_t(&q));
    };
    uint32_t count = 0;
    EXPECT_EQ(get(14, nullptr, &count, 4), S_OK);
    EXPECT_EQ(count, 19u);
    GUID list[19];
    std::memset(list, 0xAB, sizeof list);
    // Nineteen GUIDs of 16 bytes need 304 bytes, so 303 is one short and must be refused whole,
    // with no partial list.
    EXPECT_EQ(get(15, nullptr, list, 303), E_INVALIDARG);
    EXPECT_EQ(list[0].Data1, 0xABABABABu) << "nothing written on a refusal";
    EXPECT_EQ(get(15, nullptr, list, 304), S_OK);
    EXPECT_TRUE(list[3] == kWmv9B);
    // Listed here although a creation with this GUID is refused in the creation test: the list and
    // the creatable modes are not the same set.
    EXPECT_TRUE(list[13] == kAvsMc);
    EXPECT_TRUE(list[16] == kPrivateQuery);

    DXVADDI_VIDEODESC desc = {};
    desc.SampleWidth = 1920, desc.SampleHeight = 1080;
    DXVADDI_DECODEINPUT input = {&kH264C, &desc};
    EXPECT_EQ(get(18, &input, &count, 4), S_OK);
    EXPECT_EQ(count, 7u);
    DXVADDI_DECODEBUFFERINFO infos[7];
    // One byte short of seven entries is refused, the same rule as for the GUID list.
    EXPECT_EQ(get(19, &input, infos, sizeof infos - 1), E_INVALIDARG);
    ASSERT_EQ(get(19, &input, infos, sizeof infos), S_OK);
    // Macroblocks of 16 x 16: 1920 / 16 is 120 and 1080 / 16 rounds up to 68, so n is 8,161 with
    // the extra one.
    const uint32_t n = 120 * 68 + 1;
    EXPECT_EQ(infos[0].CompressedBufferType, 150u);
    EXPECT_EQ(infos[0].CreationWidth, 1040u);
    EXPECT_EQ(infos[1].CompressedBufferType, 151u);
    // Rows of 1,024 bytes, rounded up: 8,161 * 32 is 261,152 bytes, which takes 256 rows. The
    // entry after it needs 8,161 * 1,536 bytes, or 12,241.5 rows, and gets 12,242.
    EXPECT_EQ(infos[1].CreationHeight, (n * 32 + 1023) / 1024);
    EXPECT_EQ(infos[1].CreationHeight, 256u);
    EXPECT_EQ(infos[2].CreationHeight, (n * 1536 + 1023) / 1024);
    EXPECT_EQ(infos[2].CreationPool, 3u);
    EXPECT_EQ(infos[5].CompressedBufferType, 155u);
    EXPECT_EQ(infos[5].CreationWidth, 864u);
    const GUID unknown = {1, 2, 3, {4}};
    // The description and the output size are good, so the GUID is what gets refused.
    DXVADDI_DECODEINPUT bad = {&unknown, &desc};
    for (UINT type : {18u, 19u, 20u, 21u})
        EXPECT_EQ(get(type, &bad, infos, sizeof infos), E_INVALIDARG) << type;
    // Sizes above 32 bits are refused.
    DXVADDI_VIDEODESC huge = {};
    // Each side is about 2^28 macroblocks, so their product is near 2^56. Cut to 32 bits it could
    // pass as a small size, hence the refusal.
    huge.SampleWidth = 0xFFFF0000u, huge.SampleHeight = 0xFFFF0000u;
    DXVADDI_DECODEINPUT wide = {&kMpeg2MoComp, &huge};
    EXPECT_EQ(get(19, &wide, infos, sizeof infos), E_INVALIDARG);

    DXVADDI_CONFIGPICTUREDECODE config;
    DXVADDI_DECODEINPUT h264e = {&kH264E, &desc};
    ASSERT_EQ(get(21, &h264e, &config, sizeof config), S_OK);
    EXPECT_EQ(config.ConfigBitstreamRaw, 2u);
    EXPECT_EQ(config.ConfigSpecificIDCT, 2u);
    EXPECT_EQ(config.ConfigMinRenderTargetBuffCount, 8u);
    DXVADDI_DECODEINPUT h263b = {&kH263B, &desc};
    // The structure still holds the previous answer, so a minimum buffer count going from 8 to 0
    // shows that the query writes the field even when its value is zero.
    ASSERT_EQ(get(21, &h263b, &config, sizeof config), S_OK);
    EXPECT_EQ(config.Config4GroupedCoefs, 1u);
    EXPECT_EQ(config.ConfigMinRenderTargetBuffCount, 0u);

    // Video processors: three for standard definition NV12, two past it.
    for (const auto &[w, expect] : std::vector<std::pair<uint32_t, uint32_t>>{{720, 3}, {721, 2}}) {
        // The width limit is inclusive: 720 still counts as standard definition and 721 does not.
        DXVADDI_VIDEODESC v = {};
        v.SampleWidth = w, v.SampleHeight = 576, v.Format = kNv12;
        EXPECT_EQ(get(22, &v, &count, 4), S_OK);
        EXPECT_EQ(count, expect) << w;
    }
    EXPECT_EQ(get(33, nullptr, &count, 4), 1) << "an unknown type answers S_FALSE";
}

} // namespace

namespace
{

// Turns on the decoder's text log through an option set before the device starts.
class DecodeTrace : public DecodeTest
{
  protected:
    void SetUp() override { SetUpProfiled({{"QxGDW_VIDEO_DXVATrace", 1}}); }
    // Read in binary mode so that the carriage returns survive for the byte comparison.
    static std::string Log()
    {
        std::ifstream in(sim::sandbox::HostPath("c:\\qxdxva.log"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(DecodeTrace, LinesOfOneDecoderByteForByte)
{
    // A log left by an earlier decoder is replaced by the next creation.
    {
        // The stream is a temporary, closed at the end of the statement, so the old text is on
        // disk before the decoder is created.
        std::ofstream(sim::sandbox::HostPath("c:\\qxdxva.log"), std::ios::binary) << "old lines\r\n";
    }
    const Decoder d = Create(kH264F);
    ASSERT_EQ(d.status, S_OK);
    HwResource *target = Target(2);
    D3DDDIARG_SETDECODERENDERTARGET set = {d.device, target, 1};
    ASSERT_EQ(F().pfnSetDecodeRenderTarget(Dev(), &set), S_OK);
    // The same resource with another index. The expected log has one resource line but two index
    // lines, so the resource is not logged again when just the index changes.
    set.SubResourceIndex = 0;
    ASSERT_EQ(F().pfnSetDecodeRenderTarget(Dev(), &set), S_OK);
    HwResource *params = Compressed(150, 2048);
    // The parameters' surface has no data the codec can read.
    EXPECT_EQ(Execute(d.device, {Desc(params, 150, 1040), Desc(params, 150, 1040)}), E_INVALIDARG);
    EXPECT_EQ(Destroy(d.device), S_OK);
    char resource[64];
    // The address differs from run to run, so this part of the expected text is built here in the
    // log's own format.
    std::snprintf(resource, sizeof resource, "0x%08X", unsigned(reinterpret_cast<uintptr_t>(target)));
    // The lines follow the order of the calls. Comp=2 is the number of descriptors passed to
    // Execute, and a picture the codec refuses adds no line of its own.
    const std::string expect = std::string("****** DecodeDevice::Creating ****** \r\n"
                                           "****** DecodeDevice::Created successfully ****** \r\n"
                                           "DXVADDI_ModeH264_VLD_FGT (DXVA_Slice_H264_Long) \r\n"
                                           "DecodeDevice::RenderRarget: Resource=") +
                               resource +
                               " (Width=64, Height=64)\r\n"
                               "DecodeDevice SetRenderTarget: [ 1 ]\r\n"
                               "DecodeDevice SetRenderTarget: [ 0 ]\r\n"
                               "DecodeDevice::Execute(Comp=2)\r\n"
                               "****** DecodeDevice::Destroy ****** \r\n";
    EXPECT_EQ(Log(), expect);

    // Modes without a name write no mode line.
    const Decoder query = Create(kPrivateQuery);
    ASSERT_EQ(query.status, S_OK);
    // Read while the decoder is still live, so the lines must reach the file as they are written.
    // The first decoder's lines are gone, because the creation started the log over.
    EXPECT_EQ(Log(), "****** DecodeDevice::Creating ****** \r\n"
                     "****** DecodeDevice::Created successfully ****** \r\n");
    EXPECT_EQ(Destroy(query.device), S_OK);
}

} // namespace

namespace
{

// One profile with its options and the expected answers: the reported count, whether entry 2 is
// the MPEG-2 VLD GUID, and whether all 19 entries are null.
struct GuidListCase {
    uint32_t appId;
    std::vector<std::pair<const char *, uint32_t>> options;
    uint32_t os; // the device's OS version word for the query
    uint32_t count;
    bool mpeg2Vld, allNull;
};

class DecodeGuidList : public DecodeTest, public testing::WithParamInterface<GuidListCase>
{
  protected:
    void SetUp() override
    {
        // Set before the start so that the device comes up under this profile. The test's first
        // assertion confirms that it did.
        appId_ = GetParam().appId;
        SetUpProfiled(GetParam().options);
    }
};

TEST_P(DecodeGuidList, FollowsProfileAndOptions)
{
    const GuidListCase &c = GetParam();
    HardwareDevice *hw = Device()->hw;
    ASSERT_EQ(hw->cil->profile ? hw->cil->profile->appId : 0u, c.appId);
    // Changed after the start and still effective, since the answers depend on the version word at
    // the time of the query.
    hw->cil->osVersion = c.os;
    const auto get = [&](UINT type, void *data, UINT size) {
        D3DDDIARG_GETCAPS q = {type, nullptr, data, size};
        return hwCall(hw, kHwGetCaps, uintptr_t(&q));
    };
    // The seed differs from all expected counts, so a 0 has to come from the driver.
    uint32_t count = 0xFF;
    EXPECT_EQ(get(14, &count, 4), S_OK);
    EXPECT_EQ(count, c.count);
    GUID list[19];
    // The full 304 bytes are asked for whatever the count was: profiles that report 0 GUIDs still
    // fill the list.
    ASSERT_EQ(get(15, list, sizeof list), S_OK);
    uint32_t nulls = 0;
    for (const GUID &g : list)
        nulls += g == kNull;
    // Only a wholly null list counts. A list with single cleared entries, such as a switched-off
    // MPEG-2 VLD, is not all null.
    EXPECT_EQ(nulls == 19, c.allNull);
    if (!c.allNull) {
        EXPECT_EQ(list[2] == kMpeg2Vld, c.mpeg2Vld);
        EXPECT_TRUE(list[3] == kWmv9B) << "never cleared";
    }
}

// Count and contents vary independently. Application 316 reports 19 entries that are all null,
// while 322 and 323 report 0 with a filled list. For 7 the option and the version decide together,
// 299 has the VLD entry even at 0x600, 300 lacks it with the option at 1, and 308 keeps it with
// the option at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeGuidList,
    testing::Values(GuidListCase{316, {}, 0x601, 19, false, true}, GuidListCase{322, {}, 0x601, 0, true, false},
                    GuidListCase{323, {}, 0x600, 0, false, false},
                    // Automatic: switched on from Windows 7, by a registry 2 as by nothing.
                    GuidListCase{7, {}, 0x601, 19, true, false},
                    GuidListCase{7, {{"QxGDW_VIDEO_MPEG2VLDEnable", 2}}, 0x601, 19, true, false},
                    GuidListCase{7, {{"QxGDW_VIDEO_MPEG2VLDEnable", 0}}, 0x601, 19, false, false},
                    GuidListCase{7, {}, 0x600, 19, false, false},
                    GuidListCase{299, {}, 0x600, 19, true, false},
                    GuidListCase{300, {{"QxGDW_VIDEO_MPEG2VLDEnable", 1}}, 0x600, 19, false, false},
                    // Listed whatever the option says.
                    GuidListCase{308, {{"QxGDW_VIDEO_MPEG2VLDEnable", 0}}, 0x600, 19, true, false}));

} // namespace
