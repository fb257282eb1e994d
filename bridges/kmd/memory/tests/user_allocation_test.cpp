// User-mode allocations: the common layer's private data into segments,
// flags and records; refused records; multi-allocation calls that fail
// part-way; resources and their destruction.
#include <qxbios/script.h>

#include "memory/tests/allocation_fixture.h"

namespace
{

using UserAllocationTest = AllocationTest;

// Drives allocation creation and destruction through the simulated graphics kernel and compares
// several views of the outcome: the info returned to the kernel, the driver's own record, and the
// running byte totals and block counts. A test builds private-data records, may change a field or
// flag by hand, sends them in one call, and then inspects what came back. Several tests set state
// directly on adapter_ after the adapter has started, so that state must be in place before the
// creating call. The block and byte counts are what reveal a leak on the refused and half-finished
// paths.
constexpr uint32_t kCpu = CIL_ALLOC_FLAG_CPU_VISIBLE;

// An adapter whose local memory is larger than the CPU window, so it has a
// local segment the CPU cannot see.
class InvisibleSegmentTest : public AllocationTest
{
  protected:
    // The window is 64 MB and the memory 128 MB, so half of the local memory lies beyond what the
    // CPU can reach. If the two sizes were equal, the segment tests built on this class would have
    // no third segment to move buffers into.
    simdxgk::AdapterSetup MachineSetup() override
    {
        simdxgk::AdapterSetup setup;
        setup.hardware.deviceId = 0x9045;
        setup.hardware.revision = 1;
        setup.hardware.rom = simhw::MinimalVideoRom();
        setup.hardware.frameBufferBarSize = 64u << 20;
        setup.hardware.videoMemorySize = 128u << 20;
        return setup;
    }
    // The video BIOS reports 128 MB.
    void BeforeStart(int index) override
    {
        QxgmInt10Registers answer = {};
        answer.Eax = 0x4F;
        answer.Ecx = 3;
        answer.Esi = 0x00230800;
        // The scripted answer and the register values have to agree with the 128 MB given in
        // MachineSetup, and they are planted before the start because the segments are already
        // laid out when a test body runs.
        simbios::ScriptInt10Answer(0x4F14, 0x0000, answer);
        simdxgk::Hardware(index)->PokeGroup(1, 0x94, 0x60);
        simdxgk::Hardware(index)->PokeGroup(1, 0x98, 0xE0);
    }
};

// Pins the whole path for the simplest record: one row of 1-bit elements, private words copied
// across unchanged, and the defaults the driver fills in itself.
TEST_F(UserAllocationTest, PlainBufferIsOneRowOfBytes)
{
    std::vector<simdxgk::Allocation> made;
    __CilAllocPrivateData d = Buffer(10000, 1, kCpu);
    d.kind = 14;
    d.formatCode = 126;
    d.pitchAlignedSize = 77;
    d.hintedBank = 0x80;
    d.resourceWords[0] = 0x11;
    d.resourceWords[10] = 0x22;
    d.layoutWord = 0x33;
    ASSERT_EQ(Create({d}, &made), STATUS_SUCCESS);
    ASSERT_EQ(made.size(), 1u);
    const QxgmAllocation &r = Record(made[0]);
    EXPECT_EQ(r.bitsPerElement, 1u);
    EXPECT_EQ(r.width, 10000u);
    EXPECT_EQ(r.height, 1u);
    EXPECT_EQ(r.pitch, 10000u);
    // The pitch in elements is the byte pitch times 8 over the bits per element: 10000 * 8 / 1 =
    // 80000.
    EXPECT_EQ(r.pitchElements, 80000u);
    // 10000 / 64 is 156.25, rounded up to 157 tiles. The single row is padded to a full tile of
    // 256 rows, which gives one tile down, yet the size stays at the 10000 bytes asked for.
    EXPECT_EQ(r.tilesAcross, 157u);
    EXPECT_EQ(r.paddedRows, 256u);
    EXPECT_EQ(r.tilesDown, 1u);
    EXPECT_EQ(r.size, 10000u);
    EXPECT_EQ(r.kind, 14u);
    EXPECT_EQ(r.formatCode, 126u);
    EXPECT_EQ(r.userWords[0], 0x11u);
    EXPECT_EQ(r.userWords[10], 0x22u);
    EXPECT_EQ(r.isStandard, 0);
    EXPECT_EQ(r.adapter, adapter_);
    // The call did not ask for a resource, so the record belongs to none.
    EXPECT_EQ(r.resource, nullptr);
    const DXGK_ALLOCATIONINFO &info = made[0].info;
    EXPECT_EQ(info.hAllocation, made[0].driverAllocation);
    EXPECT_EQ(info.Alignment, 4096u);
    EXPECT_EQ(info.Size, 10000u);
    EXPECT_EQ(info.PitchAlignedSize, 77u);
    EXPECT_EQ(info.HintedBank.Value, 0x80u);
    // The preference is a segment number while the eviction set is a bit mask with segment n at
    // bit n - 1, so the 2 in the next check means segment 2, not segments 1 and 2.
    EXPECT_EQ(info.PreferredSegment.Value, 1u);
    EXPECT_EQ(info.EvictionSegmentSet, 2u);
    EXPECT_EQ(info.MaximumRenamingListLength, 16u);
    EXPECT_EQ(info.AllocationPriority, D3DDDI_ALLOCATIONPRIORITY_NORMAL);
    EXPECT_EQ(info.Flags.Value, kCpu);
    EXPECT_EQ(info.pAllocationUsageHint, nullptr);
    // With a single allocation the total and the peak agree; they part only once something is
    // destroyed, as the resource test further down shows.
    EXPECT_EQ(SetTotal(1), 10000u);
    EXPECT_EQ(SetPeak(1), 10000u);
}

TEST_F(UserAllocationTest, TiledSurfaceGetsItsTileGeometryAndSerials)
{
    std::vector<simdxgk::Allocation> made;
    // A row is 1280 * 32 / 8 = 5120 bytes. At 32 bits a tile covers 64 x 64 elements, so 1280
    // makes 20 tiles across, and 1000 rows are padded to 1024, or 16 tiles down. Bit 21 is there
    // as a flag the kernel must not see.
    __CilAllocPrivateData d = Surface(1280, 1000, 32, 5120, 1, CIL_ALLOC_FLAG_SWIZZLED | (1u << 21));
    ASSERT_EQ(Create({d, Buffer(4096, 2, kCpu)}, &made), STATUS_SUCCESS);
    const QxgmAllocation &r = Record(made[0]);
    EXPECT_EQ(r.tiled, 1);
    EXPECT_EQ(r.pitchElements, 1280u);
    EXPECT_EQ(r.tilesAcross, 20u);
    EXPECT_EQ(r.paddedRows, 1024u);
    EXPECT_EQ(r.tilesDown, 16u);
    // Driver bits stay in the record, not in the kernel's flags.
    EXPECT_EQ(r.flags, d.allocationFlags);
    EXPECT_EQ(made[0].info.Flags.Value, uint32_t(CIL_ALLOC_FLAG_SWIZZLED));
    // Serials are handed out in the order of the records within a call, so neighbours in one call
    // differ by exactly one.
    EXPECT_EQ(Record(made[1]).serial, r.serial + 1);
}

// A block-compressed surface counts its pitch in 4 x 4 blocks: its memory
// holds block rows, linear or padded to whole tiles.
TEST_F(UserAllocationTest, ABlockCompressedSurfaceHoldsBlockRows)
{
    // The same surface runs once linear and once tiled, because the two differ in how many block
    // rows must fit: 64 / 4 = 16 linear, padded to 32 when tiled.
    for (const uint32_t flags : {0u, uint32_t(CIL_ALLOC_FLAG_SWIZZLED)}) {
        SCOPED_TRACE(flags);
        const bool tiled = flags != 0;
        // 128 x 64 texels of 64-bit blocks: 16 block rows of 256 bytes.
        __CilAllocPrivateData d = Surface(128, 64, 64, 256, 1, flags);
        d.formatCode = 70;
        // The smallest size that is accepted: 256 * 16 = 4096 bytes linear, 256 * 32 = 8192 tiled.
        d.size = tiled ? 256 * 32 : 256 * 16;
        std::vector<simdxgk::Allocation> made;
        ASSERT_EQ(Create({d}, &made), STATUS_SUCCESS);
        // One block row less than the minimum must be refused, which shows that the limit is exact
        // and not merely rough.
        d.size -= 256;
        EXPECT_EQ(Create({d}, &made), STATUS_INVALID_PARAMETER);
        // The same rows of a plain format are texel rows.
        d.formatCode = 87;
        // The size goes back to the value accepted above, so only the format differs. Counted as
        // texels, 64 rows of 256 bytes need 16384 bytes, more than either 4096 or 8192.
        d.size += 256;
        EXPECT_EQ(Create({d}, &made), STATUS_INVALID_PARAMETER);
    }
}

// One row of the table: the segment words a record arrives with, the flags and kind that steer the
// choice, and the words expected afterwards. In a preference word the low 5 bits are the first
// segment, bit 5 its direction, and the second choice starts at bit 6. The read and write words
// are masks with segment n at bit n - 1.
struct SegmentCase {
    const char *name;
    uint32_t preferred, read, write, flags, kind;
    bool simulator;
    uint32_t wantPreferred, wantRead, wantWrite;
};

class SegmentChoiceTest : public InvisibleSegmentTest, public ::testing::WithParamInterface<SegmentCase>
{
};

// Checks that one decision reaches three places alike: the info for the kernel, the caller's
// private data, which is rewritten in the buffer it came in, and the driver's record.
TEST_P(SegmentChoiceTest, SegmentWordsAreRewrittenInPlace)
{
    const SegmentCase &c = GetParam();
    // The table's expected values are built on segment 3 being the invisible one. Without this
    // check a changed machine setup would show up as confusing mismatches in the words below.
    ASSERT_EQ(adapter_->Hw.InvisibleSegmentId, 3u);
    if (c.simulator)
        adapter_->Hw.FeatureFlags |= QXGM_FF_SIMULATOR;
    // The segment argument of 0 is only a filler; the three words from the case replace it before
    // the call.
    __CilAllocPrivateData d = Buffer(65536, 0, c.flags);
    d.preferredSegment = c.preferred;
    d.readSegmentSet = c.read;
    d.writeSegmentSet = c.write;
    d.kind = c.kind;
    std::vector<simdxgk::Allocation> made;
    ASSERT_EQ(Create({d}, &made), STATUS_SUCCESS);
    EXPECT_EQ(made[0].info.PreferredSegment.Value, c.wantPreferred);
    EXPECT_EQ(made[0].info.SupportedReadSegmentSet, c.wantRead);
    EXPECT_EQ(made[0].info.SupportedWriteSegmentSet, c.wantWrite);
    const __CilAllocPrivateData after = After(made[0]);
    EXPECT_EQ(after.preferredSegment, c.wantPreferred);
    EXPECT_EQ(after.readSegmentSet, c.wantRead);
    EXPECT_EQ(after.writeSegmentSet, c.wantWrite);
    // The record keeps the preference taken apart: 0x23 gives segment 3 with direction 1, while
    // the second choice in the higher bits is not part of these fields.
    EXPECT_EQ(Record(made[0]).segmentId, c.wantPreferred & 0x1F);
    EXPECT_EQ(Record(made[0]).segmentDirection, (c.wantPreferred >> 5) & 1);
    EXPECT_EQ(Record(made[0]).readSegmentSet, c.wantRead & 0xFF);
}

// GpuOnlyMovesToInvisible: 0x21 is segment 1 with direction 1 and becomes 0x23, and the sets gain
// bit 2, so 1 turns into 5 and 3 into 7. In SecondPreferenceKept, 0x81 carries segment 2 as second
// choice, which survives in 0x83. SimulatorKindToAperture replaces the sets by 2 instead of adding
// to them. In the last case the simulator rule has already moved the buffer to segment 2, so the
// invisible rule no longer applies even though the CPU flag is absent.
INSTANTIATE_TEST_SUITE_P(
    Records, SegmentChoiceTest,
    ::testing::Values(SegmentCase{"CpuVisibleStaysVisible", 1, 1, 1, kCpu, 0, false, 1, 1, 1},
                      SegmentCase{"GpuOnlyMovesToInvisible", 0x21, 1, 3, 0, 0, false, 0x23, 5, 7},
                      SegmentCase{"SecondPreferenceKept", 0x81, 3, 3, 0, 0, false, 0x83, 7, 7},
                      SegmentCase{"KeepVisibleBit", 1, 1, 1, CIL_ALLOC_FLAG_KEEP_VISIBLE, 0, false, 1, 1, 1},
                      SegmentCase{"DoubleImageStays", 1, 1, 1, CIL_ALLOC_FLAG_DOUBLE_IMAGE, 0, false, 1, 1,
                                  1},
                      SegmentCase{"ApertureOnlyUntouched", 2, 2, 2, 0, 0, false, 2, 2, 2},
                      SegmentCase{"SimulatorKindToAperture", 0x21, 1, 1, kCpu, 14, true, 0x22, 2, 2},
                      SegmentCase{"SimulatorOtherKind", 1, 1, 1, kCpu, 5, true, 1, 1, 1},
                      SegmentCase{"SimulatorKindThenNoInvisible", 0x1D, 1, 1, 0, 19, true, 2, 2, 2}),
    [](const ::testing::TestParamInfo<SegmentCase> &p) { return std::string(p.param.name); });

struct BadCase {
    const char *name;
    __CilAllocPrivateData record;
    size_t size; // bytes of private data sent
};

// Takes the record by value, so a case edits its own copy and kGood stays as it is for the others.
// The function pointer accepts only lambdas without captures.
__CilAllocPrivateData With(__CilAllocPrivateData d, void (*change)(__CilAllocPrivateData &))
{
    change(d);
    return d;
}

class BadRecordTest : public AllocationTest, public ::testing::WithParamInterface<BadCase>
{
};

// The bad record comes second, after a good one, and a resource is requested as well. An
// implementation that built as it went would have a record, a resource and 4096 counted bytes to
// take back; all the checks therefore demand zero.
TEST_P(BadRecordTest, RefusedBeforeAnythingIsMade)
{
    const BadCase &c = GetParam();
    simdxgk::CreateAllocationsCall call;
    call.callData = CallData();
    call.resource = true;
    call.privateData.push_back(Bytes(Buffer(4096, 1, kCpu)));
    std::vector<uint8_t> bad = Bytes(c.record);
    // Sets the number of bytes sent, independent of the structure's contents: 151 cuts off the
    // last byte, 153 adds a zero byte, and 0 leaves an empty buffer, which stands for missing
    // data.
    bad.resize(c.size);
    call.privateData.push_back(bad);
    HANDLE resource = nullptr;
    EXPECT_EQ(simdxgk::CreateAllocations(a_, call, nullptr, &resource), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(resource, nullptr);
    EXPECT_EQ(simdxgk::LiveAllocationCount(a_), 0u);
    EXPECT_EQ(ExtraBlocks(), 0u);
    EXPECT_EQ(SetTotal(1), 0u);
}

// The starting point for the refused cases: a plain 4096-byte buffer in segment 1 of the kind
// other tests create with success, so a refusal comes from what a case changes in it or from the
// size sent.
const __CilAllocPrivateData kGood = AllocationTest::Buffer(4096, 1, 0);

INSTANTIATE_TEST_SUITE_P(
    Records, BadRecordTest,
    ::testing::Values(
        BadCase{"ShortRecord", kGood, 151}, BadCase{"LongRecord", kGood, 153}, BadCase{"Missing", kGood, 0},
        BadCase{"ZeroSize", With(kGood, [](__CilAllocPrivateData &d) { d.size = 0; }), 152},
        // Segment sets the graphics kernel could place in no segment.
        BadCase{"NoReadSegment", With(kGood, [](__CilAllocPrivateData &d) { d.readSegmentSet = 0; }), 152},
        BadCase{"NoWriteSegment", With(kGood, [](__CilAllocPrivateData &d) { d.writeSegmentSet = 0; }), 152},
        BadCase{"OnlySegmentsTheAdapterLacks",
                With(kGood, [](__CilAllocPrivateData &d) { d.readSegmentSet = d.writeSegmentSet = 0xF8; }),
                152},
        BadCase{"ReadAndWriteInNoCommonSegment",
                With(kGood,
                     [](__CilAllocPrivateData &d) {
                         // Each set is valid by itself, but 1 & 2 is 0, so no single segment could
                         // serve both reads and writes.
                         d.readSegmentSet = 1;
                         d.writeSegmentSet = 2;
                     }),
                152},
        BadCase{"LargerThanTheSegmentItNames",
                With(kGood,
                     [](__CilAllocPrivateData &d) {
                         // A CPU-visible buffer stays in segment 1, as SegmentChoiceTest shows, so
                         // the 80 MB are measured against that segment and not against a larger
                         // one it might have been moved to.
                         d.allocationFlags = kCpu;
                         d.size = 80u << 20;
                     }),
                152},
        BadCase{
            "SharedCpuVisibleInTheWindow",
            With(kGood, [](__CilAllocPrivateData &d) { d.allocationFlags = CIL_ALLOC_FLAG_SHARED | kCpu; }),
            152},
        BadCase{"BitsBeyondTheTileTables",
                With(kGood,
                     [](__CilAllocPrivateData &d) {
                         // 16 rows of 16 bytes take 256 of the 4096 bytes, so the row check is not
                         // what refuses this record; the element size is.
                         d.bitsPerElement = 256;
                         d.width = d.height = d.pitch = 16;
                     }),
                152},
        BadCase{"TwoBitElementsHaveNoTile",
                With(kGood,
                     [](__CilAllocPrivateData &d) {
                         // Again the rows fit easily, which leaves the 2-bit element size as the
                         // point under test.
                         d.bitsPerElement = 2;
                         d.width = d.height = d.pitch = 16;
                     }),
                152},
        BadCase{"RowsOverflowTheRecord",
                With(kGood,
                     [](__CilAllocPrivateData &d) {
                         d.bitsPerElement = 32;
                         d.width = 16;
                         d.pitch = 64;
                         // Padding this height to whole tiles of 64 rows gives 0x100000000, which
                         // is 0 in 32 bits. A check done on the wrapped value would see a surface
                         // with no rows and let it through.
                         d.height = 0xFFFFFFF0u;
                     }),
                152},
        // A 1000-row surface of 4 KB rows in one page: whoever reads it would
        // run past the allocation.
        BadCase{"SmallerThanItsRows",
                With(kGood,
                     [](__CilAllocPrivateData &d) {
                         d.bitsPerElement = 32;
                         d.width = 1024;
                         // The rows need 4096 * 1000 = 4096000 bytes, while the size inherited
                         // from kGood is 4096.
                         d.height = 1000;
                         d.pitch = 4096;
                     }),
                152},
        // Tiled, its rows padded to whole tiles (1024): 1000 rows are not enough.
        BadCase{"TiledSmallerThanItsPaddedRows",
                With(kGood,
                     [](__CilAllocPrivateData &d) {
                         d.bitsPerElement = 32;
                         d.width = 1024;
                         d.height = 1000;
                         d.pitch = 4096;
                         // Exactly enough for 1000 linear rows, 4096000 bytes, but the 1024 padded
                         // rows take 4194304. The case fails to be refused if padding is left out
                         // of the check.
                         d.size = 4096 * 1000;
                         d.allocationFlags = CIL_ALLOC_FLAG_SWIZZLED;
                     }),
                152},
        BadCase{"PitchOverflowsTheRecord",
                With(kGood,
                     [](__CilAllocPrivateData &d) {
                         d.bitsPerElement = 1;
                         d.width = 16;
                         d.height = 1;
                         // In 1-bit elements this pitch is 0x40000000 * 8 = 0x200000000, which no
                         // longer fits the record's 32-bit field and would be stored as 0.
                         d.pitch = 0x40000000u;
                     }),
                152}),
    [](const ::testing::TestParamInfo<BadCase> &p) { return std::string(p.param.name); });

// The data that goes with the call as a whole is checked apart from the per-allocation records,
// which are valid here throughout, so only the call data can cause the refusals.
TEST_F(UserAllocationTest, CallLevelDataMustBeTheCommonLayersRecord)
{
    // Three ways to be wrong: the right magic with a different second value, a wrong magic, and a
    // buffer of 4 bytes that is too short to hold the header.
    const std::vector<std::vector<uint8_t>> calls = {CallData(kCilResourcePrivateMagic, 1),
                                                     CallData(0xBABECAFF, 0), std::vector<uint8_t>(4, 0xFE)};
    for (const auto &callData : calls) {
        simdxgk::CreateAllocationsCall call;
        call.callData = callData;
        call.resource = true;
        call.privateData.push_back(Bytes(Buffer(4096, 1, kCpu)));
        EXPECT_EQ(simdxgk::CreateAllocations(a_, call), STATUS_INVALID_PARAMETER);
    }
    // The longer form of shared resources starts the same way.
    simdxgk::CreateAllocationsCall call;
    call.callData = CallData();
    // The valid header is followed by filler bytes up to 64. Acceptance shows that the length is a
    // minimum and that the tail is not compared with anything.
    call.callData.resize(64, 0x5A);
    call.privateData.push_back(Bytes(Buffer(4096, 1, kCpu)));
    EXPECT_EQ(simdxgk::CreateAllocations(a_, call), STATUS_SUCCESS);
    // One block is the record of the accepted call, which asked for no resource. It also shows
    // that the refused calls before it left nothing behind.
    EXPECT_EQ(ExtraBlocks(), 1u);
}

// Both conditions are needed: the adapter flag and the double-image flag on the surface. The
// second buffer lacks the surface flag and keeps its 8192 bytes, while the first grows to 2 * 8192
// = 16384 in the kernel's info and in the record alike.
TEST_F(UserAllocationTest, DualImageCloneDoublesDoubleImageSurfaces)
{
    adapter_->Hw.AdapterFlags |= 0x2000;
    std::vector<simdxgk::Allocation> made;
    ASSERT_EQ(Create({Buffer(8192, 1, CIL_ALLOC_FLAG_DOUBLE_IMAGE), Buffer(8192, 1, 0)}, &made),
              STATUS_SUCCESS);
    EXPECT_EQ(made[0].info.Size, 16384u);
    EXPECT_EQ(Record(made[0]).size, 16384u);
    EXPECT_EQ(made[1].info.Size, 8192u);
    // Without a peer range there is no hybrid copy.
    EXPECT_EQ(Record(made[0]).regionNode, nullptr);
}

// The four buffers vary one property each: mirrored in segment 1, the same with a protected flag,
// mirrored in segment 2, and instanced per link. Only a CPU-visible, mirrored buffer in segment 1
// gains the permanent system memory flag.
TEST_F(UserAllocationTest, LinkedAdaptersKeepMirroredCpuSurfacesInSystemMemory)
{
    adapter_->LinksInChain = 2;
    std::vector<simdxgk::Allocation> made;
    const uint32_t mirrored = kCpu | CIL_ALLOC_FLAG_LINK_MIRRORED;
    ASSERT_EQ(Create({Buffer(4096, 1, mirrored), Buffer(4096, 1, mirrored | CIL_ALLOC_FLAG_PROTECTED),
                      Buffer(4096, 2, mirrored), Buffer(4096, 1, kCpu | CIL_ALLOC_FLAG_LINK_INSTANCED)},
                     &made),
              STATUS_SUCCESS);
    // The results are already stored in made, so the chain can be set to a single adapter before
    // the checks, and the rest of the test does not run as a linked pair.
    adapter_->LinksInChain = 1;
    EXPECT_EQ(made[0].info.Flags.Value, mirrored | CIL_ALLOC_FLAG_PERMANENT_SYS_MEM);
    // User data cannot mark an allocation protected: it is mirrored like the first.
    EXPECT_EQ(made[1].info.Flags.Value, mirrored | CIL_ALLOC_FLAG_PERMANENT_SYS_MEM);
    // This buffer already asked for segment 2, so there is no placement in local memory to
    // redirect.
    EXPECT_EQ(made[2].info.Flags.Value, mirrored);
    EXPECT_EQ(made[3].info.Flags.Value, kCpu | CIL_ALLOC_FLAG_LINK_INSTANCED);
}

TEST_F(UserAllocationTest, StereoImagesGetMaximumPriorityAndAreRemembered)
{
    adapter_->Stereo.Enabled = TRUE;
    std::vector<simdxgk::Allocation> made;
    // The image number is a field that starts at bit 29: 1 is remembered in slot 0 and 2 in slot
    // 1, as the checks below show. A value of 0 means no stereo image and keeps normal priority.
    const uint32_t stereo = 1u << 29;
    ASSERT_EQ(Create({Buffer(4096, 1, stereo), Buffer(4096, 1, 2u << 29), Buffer(4096, 1, 0)}, &made, true),
              STATUS_SUCCESS);
    EXPECT_EQ(made[0].info.AllocationPriority, D3DDDI_ALLOCATIONPRIORITY_MAXIMUM);
    EXPECT_EQ(made[1].info.AllocationPriority, D3DDDI_ALLOCATIONPRIORITY_MAXIMUM);
    EXPECT_EQ(made[2].info.AllocationPriority, D3DDDI_ALLOCATIONPRIORITY_NORMAL);
    EXPECT_EQ(adapter_->Stereo.Surfaces.Surface[0], made[0].driverAllocation);
    EXPECT_EQ(adapter_->Stereo.Surfaces.Surface[1], made[1].driverAllocation);
    // A non-zero address is planted by hand so that the check for 0 after the destruction proves a
    // real clearing and not an untouched field.
    adapter_->Stereo.Surfaces.AddressLow[0] = 0x1000;
    // Destroying the resource clears the remembered images.
    EXPECT_EQ(simdxgk::DestroyAllocations(a_, {}, made[0].resource, true), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Stereo.Surfaces.Surface[0], nullptr);
    EXPECT_EQ(adapter_->Stereo.Surfaces.Surface[1], nullptr);
    EXPECT_EQ(adapter_->Stereo.Surfaces.AddressLow[0], 0u);
    EXPECT_EQ(ExtraBlocks(), 0u);
}

// Follows the linked list of a resource through creation, removal from the middle and removal of
// the ends, with the byte totals and block count checked along the way.
TEST_F(UserAllocationTest, ResourceListsItsAllocationsAndGoesWithTheLast)
{
    std::vector<simdxgk::Allocation> made;
    HANDLE handle = nullptr;
    ASSERT_EQ(Create({Buffer(4096, 1, 0), Buffer(8192, 1, 0), Buffer(4096, 2, 0)}, &made, true, &handle),
              STATUS_SUCCESS);
    ASSERT_NE(handle, nullptr);
    auto *resource = static_cast<QxgmResource *>(handle);
    EXPECT_EQ(resource->count, 3u);
    EXPECT_EQ(resource->first, made[0].driverAllocation);
    EXPECT_EQ(resource->last, made[2].driverAllocation);
    EXPECT_EQ(Record(made[1]).resource, resource);
    // Three records and the resource itself make four blocks.
    EXPECT_EQ(ExtraBlocks(), 4u);
    // Out of the middle first, then the ends.
    EXPECT_EQ(simdxgk::DestroyAllocations(a_, {made[1].handle}, handle), STATUS_SUCCESS);
    EXPECT_EQ(resource->count, 2u);
    // Taking out the middle record must join its neighbours in both directions; a missed link
    // would leave a pointer to freed memory for the next removal to follow.
    EXPECT_EQ(Record(made[0]).next, made[2].driverAllocation);
    EXPECT_EQ(Record(made[2]).prev, made[0].driverAllocation);
    EXPECT_EQ(SetTotal(1), 4096u);
    // The peak keeps the highest sum, 4096 + 8192 = 12288, although the total has dropped to 4096.
    // The third buffer is in segment 2 and does not count here.
    EXPECT_EQ(SetPeak(1), 12288u);
    EXPECT_EQ(simdxgk::DestroyAllocations(a_, {made[0].handle, made[2].handle}, handle), STATUS_SUCCESS);
    // No call asked for the resource itself to be destroyed, yet its block is gone as well: it is
    // released together with its last allocation.
    EXPECT_EQ(ExtraBlocks(), 0u);
    EXPECT_EQ(SetTotal(1), 0u);
    EXPECT_EQ(SetTotal(2), 0u);
}

// The n-th driver allocation of a three-allocation call with a resource
// fails: 1 is the resource, 2-4 the records.
class PartWayFailureTest : public AllocationTest,
                           public ::testing::WithParamInterface<std::tuple<unsigned, bool>>
{
};

// Moves the failure through the creating call and demands the same empty state every time: no
// handle, no allocations, no blocks, no counted bytes and no remembered stereo images. The first
// two buffers are stereo images so that a late failure has those slots to clear as well.
TEST_P(PartWayFailureTest, EverythingTheCallMadeIsGivenBack)
{
    const auto [failing, withResource] = GetParam();
    adapter_->Stereo.Enabled = TRUE;
    const uint32_t stereo = 1u << 29;
    // Only allocations with the driver's tag are counted, so the chosen number lands on the
    // driver's own steps whatever else allocates during the call.
    simnt::FailPoolAllocation(failing, simnt::kDriverTag);
    std::vector<simdxgk::Allocation> made;
    HANDLE resource = nullptr;
    EXPECT_EQ(Create({Buffer(4096, 1, stereo), Buffer(8192, 1, stereo), Buffer(4096, 2, 0)}, &made,
                     withResource, &resource),
              STATUS_NO_MEMORY);
    // Disarms the failure before the second creation, which has to succeed.
    simnt::FailPoolAllocation(0);
    EXPECT_EQ(resource, nullptr);
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(ExtraBlocks(), 0u);
    EXPECT_EQ(SetTotal(1), 0u);
    EXPECT_EQ(adapter_->Stereo.Surfaces.Surface[0], nullptr);
    EXPECT_EQ(adapter_->Stereo.Surfaces.Surface[1], nullptr);
    // The adapter works on afterwards.
    ASSERT_EQ(Create({Buffer(4096, 1, 0)}, &made, withResource), STATUS_SUCCESS);
    // One record, plus the resource when one was requested.
    EXPECT_EQ(ExtraBlocks(), withResource ? 2u : 1u);
}

// With a resource, 2 is the first record and 4 the last. Without one the numbering moves down by
// one, so 2 and 3 are the second and third records, each failing after at least one earlier record
// was made.
INSTANTIATE_TEST_SUITE_P(Points, PartWayFailureTest,
                         ::testing::Values(std::make_tuple(1u, true), std::make_tuple(2u, true),
                                           std::make_tuple(3u, true), std::make_tuple(4u, true),
                                           std::make_tuple(2u, false), std::make_tuple(3u, false)));

// The undo path must tell its own work from what it was given: records made by the failing call
// go, while the resource and the record it already held stay.
TEST_F(UserAllocationTest, FailureInAResourceHandedInKeepsItsEarlierAllocations)
{
    std::vector<simdxgk::Allocation> first;
    HANDLE handle = nullptr;
    ASSERT_EQ(Create({Buffer(4096, 1, 0)}, &first, true, &handle), STATUS_SUCCESS);
    simdxgk::CreateAllocationsCall call;
    call.callData = CallData();
    call.resource = true;
    call.existingResource = handle;
    call.privateData = {Bytes(Buffer(4096, 1, 0)), Bytes(Buffer(4096, 1, 0))};
    // The resource exists already and needs no block, so the first allocation is the first new
    // record and the second one fails. By then the first new record may already be linked into the
    // list and has to be taken out.
    simnt::FailPoolAllocation(2, simnt::kDriverTag);
    EXPECT_EQ(simdxgk::CreateAllocations(a_, call), STATUS_NO_MEMORY);
    simnt::FailPoolAllocation(0);
    auto *resource = static_cast<QxgmResource *>(handle);
    EXPECT_EQ(resource->count, 1u);
    EXPECT_EQ(resource->first, first[0].driverAllocation);
    EXPECT_EQ(resource->last, first[0].driverAllocation);
    // The surviving record must be the end of the list again, with no link to the record that was
    // undone.
    EXPECT_EQ(Record(first[0]).next, nullptr);
    // The resource and its original record.
    EXPECT_EQ(ExtraBlocks(), 2u);
    // A second attempt with one record and no injected failure shows that the list still accepts
    // additions after the undo.
    call.privateData.pop_back();
    std::vector<simdxgk::Allocation> second;
    ASSERT_EQ(simdxgk::CreateAllocations(a_, call, &second), STATUS_SUCCESS);
    EXPECT_EQ(resource->count, 2u);
    EXPECT_EQ(simdxgk::DestroyAllocations(a_, {}, handle, true), STATUS_SUCCESS);
    EXPECT_EQ(ExtraBlocks(), 0u);
}

// Leaves both forms alive, two allocations inside a resource and one on its own, so stopping has
// to deal with either.
TEST_F(UserAllocationTest, StoppingTheAdapterDestroysWhatIsLeft)
{
    std::vector<simdxgk::Allocation> made;
    ASSERT_EQ(Create({Buffer(4096, 1, 0), Buffer(4096, 2, 0)}, &made, true), STATUS_SUCCESS);
    ASSERT_EQ(Create({Buffer(4096, 1, 0)}, &made), STATUS_SUCCESS);
    EXPECT_EQ(simdxgk::LiveAllocationCount(a_), 3u);
    EXPECT_EQ(simdxgk::StopAdapter(a_), STATUS_SUCCESS);
    EXPECT_EQ(simdxgk::LiveAllocationCount(a_), 0u);
}

// A process that ends holding allocations, a device and a context leaves
// none of them behind, and nothing of the driver's; another process's stay.
TEST_F(UserAllocationTest, AnEndedProcessLeavesNothingBehind)
{
    std::vector<simdxgk::Allocation> kept, made;
    ASSERT_EQ(Create({Buffer(4096, 1, 0)}, &kept), STATUS_SUCCESS);
    // The baseline includes the record of the kept allocation, so the final comparison shows that
    // exactly the leaver's blocks were released.
    const size_t blocks = ExtraBlocks();
    HANDLE mine = PsGetCurrentProcessId();
    HANDLE leaver = simnt::StartProcess();
    // What is created from here on belongs to the new process; the allocation made above stays
    // with the first one.
    simnt::SwitchProcess(leaver);
    HANDLE device = simdxgk::CreateDevice(a_);
    ASSERT_NE(device, nullptr);
    ASSERT_NE(simdxgk::CreateContext(a_, device), nullptr);
    ASSERT_EQ(Create({Buffer(8192, 1, 0), Buffer(8192, 2, 0)}, &made, true), STATUS_SUCCESS);
    ASSERT_EQ(Create({Buffer(16384, 1, 0)}, &made), STATUS_SUCCESS);
    // The first process becomes current again before the other one is ended, so the cleanup runs
    // from outside the process it cleans up.
    simnt::SwitchProcess(mine);
    // One kept allocation, two in a resource and one on its own.
    ASSERT_EQ(simdxgk::LiveAllocationCount(a_), 4u);

    simnt::EndProcess(leaver);
    EXPECT_EQ(simdxgk::LiveAllocationCount(a_), 1u);
    EXPECT_NE(simdxgk::FindAllocation(kept[0].handle), nullptr);
    EXPECT_EQ(simdxgk::LiveDeviceCount(a_), 0u);
    EXPECT_EQ(simdxgk::LiveContextCount(a_), 0u);
    // The leaver's 8192 and 16384 bytes are gone from this total, which leaves only the 4096 of
    // the kept buffer.
    EXPECT_EQ(SetTotal(1), 4096u);
    EXPECT_EQ(SetTotal(2), 0u);
    EXPECT_EQ(ExtraBlocks(), blocks);
}

// User data carries the same flag word the kernel uses, so bits that only kernel callers may set
// are removed and not refused: creation succeeds. They must be missing from the kernel's info and
// from the record, since later code may read either.
TEST_F(UserAllocationTest, KernelOnlyFlagsNeverComeFromUserData)
{
    std::vector<simdxgk::Allocation> made;
    const uint32_t kernelOnly =
        CIL_ALLOC_FLAG_PROTECTED | CIL_ALLOC_FLAG_EXISTING_SYS_MEM | CIL_ALLOC_FLAG_EXISTING_KERNEL_SYS_MEM;
    ASSERT_EQ(Create({Buffer(4096, 2, kCpu | kernelOnly)}, &made), STATUS_SUCCESS);
    EXPECT_EQ(made[0].info.Flags.Value, kCpu);
    EXPECT_EQ(Record(made[0]).flags & kernelOnly, 0u);
}

// The source number travels in a private word that creation accepts unchecked. The range check
// comes when the allocation is described, so the bad record is created with success and refused
// only there.
TEST_F(UserAllocationTest, DescriptionRefusesASourceBeyondTheAdapters)
{
    std::vector<simdxgk::Allocation> made;
    __CilAllocPrivateData d = Surface(640, 480, 32, 2560, 1, 0);
    d.resourceWords[CIL_RESOURCE_WORD_VIDPN_SOURCE] = 0x7FFFFFFF;
    ASSERT_EQ(Create({d}, &made), STATUS_SUCCESS);
    DXGKARG_DESCRIBEALLOCATION out;
    EXPECT_EQ(simdxgk::DescribeAllocation(a_, made[0].handle, &out), STATUS_INVALID_PARAMETER);
    // A second surface with source 1 gives the accepted counterpart, so the refusal above is due
    // to the number and not to the surface.
    d.resourceWords[CIL_RESOURCE_WORD_VIDPN_SOURCE] = 1;
    ASSERT_EQ(Create({d}, &made), STATUS_SUCCESS);
    EXPECT_EQ(simdxgk::DescribeAllocation(a_, made[0].handle, &out), STATUS_SUCCESS);
}
} // namespace
