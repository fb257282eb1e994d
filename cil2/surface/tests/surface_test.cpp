// Resources with GPU memory through the kernel driver: the fill of side
// allocations by the 2D engine (the bytes read back from adapter memory
// against a copy the test fills itself, and the packets the engine ran),
// and the format classification that chooses a resource's layout.
#include "resource/format.h"
#include "resource/resource.h"
#include "surface/surface.h"
#include "upload/tests/upload_fixture.h"

namespace
{

using simhw::PacketKind;

// Each fill test follows one path: Side builds the record, Fill seeds its bytes and returns a
// copy, the test edits that copy to what it expects, and Submit has to run the queued commands
// before Read or Fills is consulted.
class SurfaceTest : public UploadFixture
{
  protected:
    // A side record over a buffer of its own, one range per sub-resource.
    CilSideAllocRecord *Side(uint32_t bytes, std::vector<CilRange> ranges = {})
    {
        // The record, its owner and its ranges are members that each call overwrites, so a test
        // can hold one side record at a time. A second call would change what the pointer from the
        // first one shows.
        ranges_ = std::move(ranges);
        owner_.subresourceCount = uint32_t(ranges_.size());
        side_.record = *MakeBuffer(bytes);
        side_.record.owner = &owner_;
        // With no ranges the owner reports zero sub-resources and the pointer is null, which
        // leaves a fill with the whole flag set as the usable form.
        side_.ranges = ranges_.empty() ? nullptr : ranges_.data();
        return &side_;
    }
    // Counts by exact header, because other blits may stand in the same log. The log runs on until
    // ClearLog, so a test that expects an exact number clears it after seeding the buffer.
    uint32_t Fills()
    {
        uint32_t n = 0;
        for (const auto &p : engine_->Executed(PacketKind::Blit))
            n += p.header() == 0x11F0A780;
        return n;
    }

    CilResource owner_{};
    CilSideAllocRecord side_{};
    std::vector<CilRange> ranges_;
    // Records that outlive a test's body, for the allocations it makes.
    struct Owned {
        // The fixture holds these because CreateBuffer and the resources of the destruction test
        // keep pointers to them. As locals they would be gone before the fixture is torn down.
        CilAllocRecord surfaces[2], companionFirst, hizFirst, stencilFirst, depthFirst;
        CilSideAllocRecord tags, companionTags, depthTags, stencilTags;
    } owned_{};
};

// The fields from first to byteCount are passed to resFillBufferRange. In SecondSliceOfARange
// sub-resource 1 is {2048, 512}, so first 1 and count 2 give 2048 + 1 * 512 = 2560 up to 2560 + 2
// * 512 = 3584, which are from and to.
struct FillCase {
    const char *name;
    uint32_t bytes;
    std::vector<CilRange> ranges;
    uint32_t first, count, byteOffset, whole, subresource, byteCount;
    // The half-open span [from, to). Bytes on either side must keep their seeded values, so a fill
    // that runs over at either end fails the comparison.
    uint32_t from, to; // the bytes that become 0xFF
    // Expected packets: fills counts 2D engine fills over whole 64-byte units, groups counts
    // inline writes of the 32-byte pieces left at either end.
    uint32_t fills, groups;
};

void PrintTo(const FillCase &c, std::ostream *os)
{
    *os << c.name;
}

// Joins the fixture to the parameter interface, so the cases of the table share one body and the
// TEST_F tests stay free of parameters.
class FillCasesTest : public SurfaceTest, public ::testing::WithParamInterface<FillCase>
{
};

TEST_P(FillCasesTest, OnesLandInTheRangeAlone)
{
    const FillCase &c = GetParam();
    CilSideAllocRecord *side = Side(c.bytes, c.ranges);
    // The pattern must differ from 0xFF, or a byte the fill missed would look the same as one it
    // wrote.
    std::vector<uint8_t> expected = Fill(&side->record, 0x21);
    std::fill(expected.begin() + c.from, expected.begin() + c.to, 0xFF);
    // Drops whatever the engine logged while the buffer was seeded, so that the packet counts
    // below belong to the fill alone.
    engine_->ClearLog();
    ASSERT_EQ(resFillBufferRange(&device_, side, c.first, c.count, c.byteOffset, c.whole, nullptr,
                                 c.subresource, c.byteCount),
              S_OK);
    Submit();
    EXPECT_EQ(Read(&side->record), expected);
    EXPECT_EQ(Fills(), c.fills);
    // The bytes alone would not show how the work was split. Counting the inline packets as well
    // proves that unaligned ends went through the command stream and the aligned middle through
    // the engine.
    uint32_t groups = 0;
    for (const auto &p : engine_->Executed(PacketKind::InlineData))
        groups += p.header() == 0x41440007;
    EXPECT_EQ(groups, c.groups);
}

// The most that one fill packet covers: 2048 units of 64 bytes, or 131072 bytes. Two pieces and
// one further unit therefore need three fills.
constexpr uint32_t kPiece = 2048 * 64;

// The 32-byte start shows the split. Bytes 32 to 4128 become one group up to 64, a fill of 63
// units up to 4096, and one more group up to 4128. In OneTagGroup, 96 to 128 holds no whole
// aligned unit, so no fill is expected and the single group does it all.
const FillCase kFillCases[] = {
    {"Whole", 8192, {}, 0, 0, 0, 1, 0, 0, 0, 8192, 1, 0},
    {"ThirtyTwoBytesIntoAUnit", 8192, {{32, 4096}}, 0, 1, 0, 0, 0, 0, 32, 4128, 1, 2},
    {"SecondSliceOfARange", 8192, {{0, 1024}, {2048, 512}}, 1, 2, 0, 0, 1, 0, 2560, 3584, 1, 0},
    {"ByteCountAndOffset", 8192, {{1024, 64}}, 0, 0, 32, 0, 0, 96, 1056, 1152, 1, 1},
    {"OneTagGroup", 4096, {{96, 32}}, 0, 1, 0, 0, 0, 0, 96, 128, 0, 1},
    {"PiecesOf2048Units", 2 * kPiece + 64, {}, 0, 0, 0, 1, 0, 0, 0, 2 * kPiece + 64, 3, 0},
    // Past what a reservation of 5 dwords a piece would hold.
    {"SixtyFourPieces", 64 * kPiece, {}, 0, 0, 0, 1, 0, 0, 0, 64 * kPiece, 64, 0},
};

INSTANTIATE_TEST_SUITE_P(Fill, FillCasesTest, ::testing::ValuesIn(kFillCases),
                         [](const auto &param) { return std::string(param.param.name); });

// A refusal has to come before any command is written. The test therefore checks the result code
// of each call and, after one submit at the end, that the memory and the engine log show no trace
// of them.
TEST_F(SurfaceTest, RefusedRangesWriteNothing)
{
    CilSideAllocRecord *side = Side(4096, {{0, 2048}, {2048, 2048}});
    const std::vector<uint8_t> before = Fill(&side->record, 0x33);
    struct Bad {
        const char *name;
        uint32_t first, count, byteOffset, subresource, byteCount;
    };
    // The two ranges fill the 4096 bytes exactly. Slice 1 of sub-resource 1 would start at 2048 +
    // 2048 = 4096, right at the end. Offset 0xFFFFF800 added to 2048 is 0 in 32 bits, so a check
    // on the wrapped sum would accept it. Offset 8 and byte count 40 are not multiples of 32, and
    // sub-resource 2 is one past the last.
    const Bad cases[] = {
        {"past the allocation", 1, 1, 0, 1, 0},
        {"offset wrapping 32 bits", 0, 1, 0xFFFFF800u, 1, 0},
        {"count wrapping 32 bits", 0, 0x80001u, 0, 0, 0},
        {"start inside a tag group", 0, 1, 8, 0, 0},
        {"count inside a tag group", 0, 0, 0, 0, 40},
        {"no such sub-resource", 0, 1, 0, 2, 0},
    };
    engine_->ClearLog();
    for (const Bad &bad : cases)
        EXPECT_EQ(resFillBufferRange(&device_, side, bad.first, bad.count, bad.byteOffset, 0, nullptr,
                                     bad.subresource, bad.byteCount),
                  E_INVALIDARG)
            << bad.name;
    // The owner still claims two sub-resources here, so the null pointer itself has to be noticed
    // when a fill goes by sub-resource.
    side->ranges = nullptr;
    EXPECT_EQ(resFillBufferRange(&device_, side, 0, 1, 0, 0, nullptr, 0, 0), E_INVALIDARG) << "no ranges";
    // The whole flag needs no ranges, so this call gets past the range checks and must be refused
    // for its empty record.
    CilSideAllocRecord none{};
    EXPECT_EQ(resFillBufferRange(&device_, &none, 0, 0, 0, 1, nullptr, 0, 0), E_INVALIDARG)
        << "no allocation";
    // Submitting gives any command that a refused call might have queued the chance to run.
    // Without it the comparison would pass even if commands were waiting.
    Submit();
    EXPECT_EQ(Read(&side->record), before);
    EXPECT_EQ(Fills(), 0u);
}

// With a cursor passed in, the caller reserves and commits the space and resFillBufferRange just
// writes at the cursor and moves it on. The other fill tests pass null and leave that to the
// function.
TEST_F(SurfaceTest, ACallersCursorGetsTheCommandsAlone)
{
    CilSideAllocRecord *side = Side(4096);
    std::vector<uint8_t> expected = Fill(&side->record, 0x44);
    std::fill(expected.begin(), expected.end(), 0xFF);
    uint32_t *at = nullptr;
    __CmSpaceRequest space = {};
    // The reservation is sized by the function's own estimate for 4096 bytes, which must be no
    // less than what the fill then writes.
    space.count = uint32_t(resFillBufferRangeDwords(4096));
    space.writePointer = &at;
    ASSERT_EQ(cmGetSpace(&head_, &space), S_OK);
    // The fill advances the cursor, so the start is kept to work out how many dwords were written.
    uint32_t *const start = at;
    ASSERT_EQ(resFillBufferRange(&device_, side, 0, 0, 0, 1, &at, 0, 0), S_OK);
    EXPECT_EQ(at - start, 12) << "one piece of the fill form, no brackets";
    // Commits the dwords really written rather than the reserved count, so that unwritten space
    // does not reach the engine as commands.
    cmCommit(&head_, 0, uint32_t(at - start));
    Submit();
    EXPECT_EQ(Read(&side->record), expected);
}

} // namespace

// ---- Format classification ----------------------------------------------------

namespace
{

// One resource description and the outcome expected of it. The fields up to mipCount are copied
// into the record, linearForced goes to the device, and the last three are compared after
// classification.
struct ClassifyCase {
    const char *name;
    uint32_t kind, usage, hints, state, layout, format, sampleCount, mipCount;
    bool linearForced;
    // Zero means that neither layout bit may remain set, even if the description asked for one.
    uint32_t choice; // kResLayoutLinear, kResLayoutTiled or 0
    uint32_t bitsPerElement, allocKind;
};

// Neighbouring rows differ in little, to pin one rule each. The first two differ in the
// not-lockable state alone, which turns linear into tiled. The two Dxt1 rows show the element size
// following the layout: 4 bits a texel when tiled, but 4 * 16 = 64 bits for a 4x4 block when
// linear.
const ClassifyCase kClassifyCases[] = {
    {"DynamicLockableTextureIsLinear", kResKind2D, kResUsageTexture, kResHintDynamic, 0, 0, 28, 1, 1, false,
     kResLayoutLinear, 32, 35},
    {"NotLockableTextureIsTiled", kResKind2D, kResUsageTexture, kResHintDynamic, kResStateNotLockable, 0, 28,
     1, 1, false, kResLayoutTiled, 32, 35},
    {"Dxt1MadeLinearBecomesTiled", kResKind2D, kResUsageTexture, 0, 0, kResLayoutLinear, 70, 1, 1, false,
     kResLayoutTiled, 4, 35},
    {"Dxt1KeptLinearCountsBlocks", kResKind2D, kResUsageTexture, kResHintKeepLinear, 0, kResLayoutLinear, 70,
     1, 1, false, kResLayoutLinear, 64, 35},
    {"PackedWithLevelsBecomesTiled", kResKind2D, kResUsageTexture, 0, 0, kResLayoutLinear, 68, 1, 3, false,
     kResLayoutTiled, 16, 35},
    {"VertexBufferHasNoLayout", kResKindBuffer, kResUsageVertexBuffer, 0, 0, 0, 126, 1, 1, false, 0, 8, 14},
    {"AuxBufferIsLinear", kResKindBuffer, kResUsageAuxBuffer, 0, 0, 0, 126, 1, 1, false, kResLayoutLinear, 8,
     30},
    {"DepthAskedLinearIsTiled", kResKind2D, kResUsageDepth, 0, 0, kResLayoutLinear, 20, 1, 1, false,
     kResLayoutTiled, 32, 41},
    {"MultisampleCompanionTarget", kResKind2D, kResUsageRenderTarget, 0, 0, kResLayoutMsaaCompanion, 28, 1, 1,
     false, kResLayoutTiled, 32, 40},
    {"StencilPlane", kResKind2D, kResUsageStencil, 0, 0, 0, kFmtStencilPlane, 1, 1, false, kResLayoutTiled, 8,
     43},
    {"LinearSwitch", kResKind2D, kResUsageTexture, 0, 0, 0, 28, 1, 1, true, kResLayoutLinear, 32, 35},
    {"R8G8B8IsTiledAt32Bits", kResKind2D, kResUsageTexture, 0, 0, 0, kFmtR8G8B8, 1, 1, false, kResLayoutTiled,
     32, 35},
    {"SystemMemoryHasNoLayout", kResKind2D, kResUsageTexture, 0, 0, kResLayoutSystemMemory | kResLayoutTiled,
     28, 1, 1, false, 0, 32, 35},
};

// Each case gets fresh zeroed records, so no result can be left over from the case before. The
// layout field is both input and output: it carries the request in and the choice out.
TEST_F(SurfaceTest, FormatClassificationChoosesTheLayout)
{
    for (const ClassifyCase &c : kClassifyCases) {
        SCOPED_TRACE(c.name);
        CilResource r{};
        CilAllocRecord first{};
        CilColorSide color{};
        r.kind = c.kind, r.usage = c.usage, r.hints = c.hints, r.state = c.state, r.layout = c.layout;
        r.format = c.format, r.sampleCount = c.sampleCount, r.mipCount = c.mipCount;
        r.allocRecords = &first;
        r.colorSide = &color;
        // This switch sits on the device that all cases share, so it is set for each one,
        // including those that want it off.
        device_.linearLayoutForced = c.linearForced;
        resClassifyFormat(&r, &device_);
        EXPECT_EQ(r.layout & (kResLayoutLinear | kResLayoutTiled), c.choice);
        EXPECT_EQ(r.bitsPerElement, c.bitsPerElement);
        EXPECT_EQ(first.allocKind, c.allocKind);
        // The side starts zeroed, so 7 shows that the mode was written. All rows have one sample;
        // the next test expects 1 on a depth side with four.
        EXPECT_EQ(color.tagMode, 7u);
    }
    // Clears the switch whatever the last row of the table asks for, so that reordering the rows
    // cannot affect code that uses the device afterwards.
    device_.linearLayoutForced = 0;
}

// Neither record here has allocation records, and the second has no side either, so classification
// must also work when those pointers are null.
TEST_F(SurfaceTest, FormatClassificationMarksTheFormat)
{
    CilResource r{};
    CilDepthSide depth{};
    r.kind = kResKind2D, r.usage = kResUsageDepth, r.format = kFmtDepthStencil64, r.sampleCount = 4;
    r.depthSide = &depth;
    resClassifyFormat(&r, &device_);
    EXPECT_TRUE(r.layout & kResLayoutDepthStencil64);
    // Compares the whole field under the mask, so stray bits beside the expected kind fail too.
    EXPECT_EQ(r.layout & kResLayoutDepthKindMask, fmtDepthKind(kFmtDepthStencil64)
                                                      << kResLayoutDepthKindShift);
    EXPECT_EQ(depth.tagMode, 1u) << "four samples";
    // An sRGB block-compressed texture.
    CilResource t{};
    t.kind = kResKind2D, t.usage = kResUsageTexture, t.format = 71, t.sampleCount = 1;
    resClassifyFormat(&t, &device_);
    EXPECT_EQ(t.layout & (kResLayoutBlockCompressed | kResLayoutSrgb | kResLayoutTiled),
              kResLayoutBlockCompressed | kResLayoutSrgb | kResLayoutTiled);
}

} // namespace

// ---- Side allocations ------------------------------------------------------------

bool operator==(const CilRange &a, const CilRange &b)
{
    // Defined outside the unnamed namespace, next to the type itself, so that argument-dependent
    // lookup finds it when std::vector compares its elements.
    return a.offset == b.offset && a.size == b.size;
}

namespace
{

// A record of levels x slices sub-resources with the given slice pitches
// per level, level 'smallFrom' and after sharing the tail tile.
struct Layout {
    // The record and the side point into this object's own vectors, so a copy would still point at
    // the original's. Sub-resources are numbered slice by slice: index i is level i % levels of
    // slice i / levels.
    CilResource r{};
    std::vector<CilSubresource> subs;
    std::vector<CilRange> ranges;
    CilSideAllocRecord side{};
    __CilAllocPrivateData data{};
    Layout(uint32_t levels, uint32_t slices, std::vector<uint32_t> pitches, uint32_t smallFrom, uint32_t bpe)
    {
        r.mipCount = levels, r.arraySize = slices, r.subresourceCount = levels * slices;
        r.bitsPerElement = bpe, r.sampleCount = 1, r.placement = 2;
        subs.resize(r.subresourceCount);
        // A marker no setup is expected to produce. Finding it afterwards proves that the range of
        // a shared-tile level was left alone.
        ranges.assign(r.subresourceCount, {0xDEAD, 0xDEAD});
        for (uint32_t i = 0; i < r.subresourceCount; i++) {
            subs[i].slicePitch = pitches[i % levels];
            subs[i].depth = 1;
            // A smallFrom equal to the number of levels means that no level shares the tail tile.
            subs[i].stateWord = i % levels >= smallFrom ? uint32_t(kSubStateSmall) : 0u;
        }
        r.subresources = subs.data();
        side.ranges = ranges.data();
    }
};

// Ranges are handed out level by level across the slices, while the array is indexed slice by
// slice, so neighbours in the array are not neighbours in memory.
TEST_F(SurfaceTest, TagRangesRunOnOverLevelsAndSlices)
{
    // Two slices of three levels; the third level shares the tail tile.
    Layout l(3, 2, {65536, 16384, 4096}, 2, 32);
    // Without a depth side one tag byte covers 512 bytes: 65536 / 512 = 128 and 16384 / 512 = 32.
    // The total is 2 * 128 + 2 * 32 = 320, with nothing for the third level.
    ASSERT_EQ(resSetupTagAllocation(&l.r, &l.side, &device_, &l.data), S_OK);
    // Level 0 of both slices, then level 1 of both: 128 and 32 bytes each.
    const std::vector<CilRange> expected = {{0, 128},   {256, 32}, {0xDEAD, 0xDEAD},
                                            {128, 128}, {288, 32}, {0xDEAD, 0xDEAD}};
    EXPECT_EQ(l.ranges, expected);
    EXPECT_EQ(l.side.record.size, 320u);
    EXPECT_EQ(l.side.record.allocKind, 48u);
    EXPECT_EQ(l.side.record.owner, &l.r);
    EXPECT_EQ(l.data.size, 320u);

    // With a depth side a tag byte covers 256 bytes, rounded up to 32; a
    // colour target on a chip that needs it has its tags doubled.
    Layout d(2, 1, {16384, 1000}, 2, 32);
    // Level 0 needs 16384 / 256 = 64 bytes. Level 1 needs 4 bytes for its 1000, which become 32,
    // so it starts at 64 and ends at 96.
    CilDepthSide depth{};
    d.r.depthSide = &depth;
    ASSERT_EQ(resSetupTagAllocation(&d.r, &d.side, &device_, &d.data), S_OK);
    EXPECT_EQ(d.ranges[0], (CilRange{0, 64}));
    EXPECT_EQ(d.ranges[1], (CilRange{64, 32}));
    Layout c(1, 1, {1 << 20}, 1, 32);
    CilColorSide color{};
    c.r.colorSide = &color;
    ASSERT_EQ(resSetupTagAllocation(&c.r, &c.side, &device_, &c.data), S_OK);
    // The expected size follows the simulated chip, so the test holds on either sort: 1048576 /
    // 512 = 2048 bytes, or 4096 when doubled. The flag on the colour side must agree with the
    // size.
    const bool doubled = device_.chip && (device_.chip->revisionBit & 0x3030300);
    EXPECT_EQ(c.side.record.size, doubled ? 4096u : 2048u);
    EXPECT_EQ(color.tagDoubled, doubled ? 1u : 0u);
    c.side.ranges = nullptr;
    EXPECT_EQ(resSetupTagAllocation(&c.r, &c.side, &device_, &c.data), E_INVALIDARG);
}

// Level 1 shares the tail tile in each case, so just level 0 receives a range, and the size is
// that range times the slices.
TEST_F(SurfaceTest, CompressionDataCoversTheLevelsItCan)
{
    struct Case {
        const char *name;
        uint32_t bpe, pitch, slices;
        HRESULT result;
        uint32_t bytes; // per slice of level 0
    };
    // At 16 and 32 bits a byte covers 512 bytes of surface, at 128 bits it covers 2048, hence
    // 65536 / 2048 = 32. The limit counts all slices of the level: two of 0x20000000 make
    // 0x40000000 and fail, although a single slice of 0x3FFFF000 is larger and passes with
    // 0x3FFFF000 / 512 = 0x1FFFF8.
    const Case cases[] = {
        {"16 bits", 16, 65536, 1, S_OK, 128},
        {"32 bits", 32, 65536, 1, S_OK, 128},
        {"128 bits", 128, 65536, 1, S_OK, 32},
        {"8 bits: none", 8, 65536, 1, E_FAIL, 0},
        {"24 bits: none", 24, 65536, 1, E_FAIL, 0},
        {"first level past the limit", 32, 0x20000000, 2, E_FAIL, 0},
        {"first level at the limit", 32, 0x3FFFF000, 1, S_OK, 0x1FFFF8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Layout l(2, c.slices, {c.pitch, c.pitch / 4}, 1, c.bpe);
        EXPECT_EQ(resSetupCompressionAllocation(&l.r, &l.side, &device_, &l.data), c.result);
        // A refused surface has no ranges, size or state to compare.
        if (c.result != S_OK)
            continue;
        EXPECT_EQ(l.ranges[0], (CilRange{0, c.bytes}));
        EXPECT_EQ(l.side.record.size, c.bytes * c.slices);
        EXPECT_EQ(l.side.record.allocKind, 46u);
        EXPECT_EQ(l.subs[0].stateWord & 0x6C, 0x2Cu) << "covered";
        EXPECT_EQ(l.subs[1].stateWord & 0x6C, 0x40u) << "a shared-tile level is not";
    }
    CilAllocRecord aux{};
    Layout l(1, 1, {4096}, 1, 32);
    ASSERT_EQ(resSetupSmallAuxAllocation(&l.r, &aux, &device_, &l.data), S_OK);
    EXPECT_EQ(aux.size, 8128u);
    EXPECT_EQ(aux.allocKind, 32u);
}

} // namespace

// ---- The main allocation -----------------------------------------------------------

namespace
{

// Walks the steps of creation in the order they depend on each other: size the record block,
// describe the resource, carve the block, set up the allocation, and hand the private data to the
// kernel driver.
TEST_F(SurfaceTest, TheMainAllocationIsDescribedAndPlacedByTheKernelDriver)
{
    struct Case {
        const char *name;
        uint32_t hints, state, choice;
    };
    const Case cases[] = {
        {"dynamic lockable: linear", kResHintDynamic, 0, kResLayoutLinear},
        {"not lockable: tiled", kResHintDynamic, kResStateNotLockable, kResLayoutTiled},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CilResourceDesc desc{};
        desc.kind = kResKind2D, desc.subresourceCount = 1, desc.depth = 1, desc.usage = kResUsageTexture;
        desc.hints = c.hints, desc.state = c.state;
        uint32_t size = 0;
        ASSERT_EQ(resGetRecordSize(&device_, &desc, &size), S_OK);
        // One zeroed block backs the record and what is carved from it, so it has to stay alive
        // and unmoved while r is in use.
        std::vector<uint8_t> block(size);
        auto *r = reinterpret_cast<CilResource *>(block.data());
        r->kind = desc.kind, r->width = 200, r->height = 120, r->depth = 1, r->mipCount = 1, r->arraySize = 1;
        r->subresourceCount = 1, r->usage = desc.usage, r->hints = c.hints, r->state = c.state,
        r->format = 28;
        r->sampleCount = 1, r->placement = 2;
        CilCreateArgs args{};
        args.record = r;
        args.recordBlockSize = size;
        // Carving comes before the setup, which writes its result into the record's allocation
        // records.
        ASSERT_EQ(resCarveRecord(&device_, &args), S_OK);
        __CilAllocPrivateData data{};
        ASSERT_EQ(resSetupSingleAllocation(r, &device_, &data), S_OK);
        EXPECT_EQ(r->layout & (kResLayoutLinear | kResLayoutTiled), c.choice);
        EXPECT_EQ(r->allocRecordCount, 1u);
        EXPECT_EQ(r->allocRecords[0].owner, r);
        EXPECT_EQ(r->allocRecords[0].allocKind, 35u);
        // A lower bound, 200 * 120 * 4 = 96000 bytes, because alignment of either layout may add
        // to it. The exact size matters just in that the private data repeats it.
        EXPECT_GE(r->allocRecords[0].size, 200u * 120 * 4);
        EXPECT_EQ(data.size, r->allocRecords[0].size);
        // The kernel driver takes the description and places it.
        __SvcAllocation *made = Make(data);
        ASSERT_NE(made, nullptr);
        const simdxgk::Allocation *placed = simdxgk::FindAllocation(made->allocationHandle);
        ASSERT_NE(placed, nullptr);
        EXPECT_GE(placed->info.Size, data.size);
        EXPECT_NE(placed->segmentId, 0u);
    }
    EXPECT_EQ(resSetupSingleAllocation(nullptr, &device_, nullptr), E_INVALIDARG);
}

} // namespace

// ---- Destruction ---------------------------------------------------------------

namespace
{

// Builds two ownership trees by hand and frees each through its root, so a record is released only
// if the walk follows the pointer that leads to it.
TEST_F(SurfaceTest, TheDeviceTablesOfEveryOwnedRecordGo)
{
    // Two independent surfaces with colour tags and a multisample companion
    // with its own tags, and a depth buffer with hierarchical depth, tags
    // and a stencil plane with tags.
    Owned &o = owned_;
    // The nine records reached through the trees, apart from depthFirst, which is created and
    // checked on its own. That makes ten tables in all.
    CilAllocRecord *all[] = {
        &o.surfaces[0], &o.surfaces[1],          &o.companionFirst,   &o.hizFirst,          &o.stencilFirst,
        &o.tags.record, &o.companionTags.record, &o.depthTags.record, &o.stencilTags.record};
    for (CilAllocRecord *record : all)
        CreateBuffer(record, 4096);
    // Makes sure there is a table to free, as a null pointer at the end would otherwise prove
    // nothing.
    for (CilAllocRecord *record : all)
        ASSERT_NE(record->deviceEntries, nullptr);

    CilResource target{}, companion{};
    CilColorSide color{}, companionColor{};
    target.usage = kResUsageRenderTarget | kResUsageIndependent;
    target.allocRecords = o.surfaces, target.allocRecordCount = 2;
    target.colorSide = &color;
    color.tagRecord = &o.tags, color.msaaCompanion = &companion;
    // The companions leave allocRecordCount at zero, yet their first record must still be freed.
    // The target has a count of 2 and both of its surfaces are expected to go.
    companion.allocRecords = &o.companionFirst, companion.colorSide = &companionColor;
    companionColor.tagRecord = &o.companionTags;

    CilResource depthBuffer{}, hiz{}, stencil{};
    CilDepthSide depth{}, stencilDepth{};
    CreateBuffer(&o.depthFirst, 4096);
    depthBuffer.usage = kResUsageDepth | kResUsageStencil;
    depthBuffer.allocRecords = &o.depthFirst, depthBuffer.allocRecordCount = 1;
    depthBuffer.depthSide = &depth;
    depth.hizCompanion = &hiz, depth.stencilCompanion = &stencil, depth.tagRecord = &o.depthTags;
    hiz.allocRecords = &o.hizFirst;
    stencil.usage = kResUsageStencil, stencil.allocRecords = &o.stencilFirst,
    stencil.depthSide = &stencilDepth;
    stencilDepth.tagRecord = &o.stencilTags;

    // Taken after the last buffer is created, so the difference at the end comes from the frees
    // alone.
    const uint32_t before = simwin32::TotalHeapLiveBlocks();
    resFreeDeviceTables(&target);
    resFreeDeviceTables(&depthBuffer);
    resFreeDeviceTables(&depthBuffer); // a second time touches nothing
    for (CilAllocRecord *record : all) {
        EXPECT_EQ(record->deviceEntries, nullptr);
        EXPECT_EQ(record->deviceEntryCount, 0u);
    }
    EXPECT_EQ(o.depthFirst.deviceEntries, nullptr);
    // Ten tables, one heap block each. The exact count also catches a block freed or leaked beyond
    // the pointers checked above.
    EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), before - 10);
}

} // namespace
