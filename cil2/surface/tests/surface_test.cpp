// Resources with GPU memory through the kernel driver: the fill of side
// allocations by the 2D engine (the bytes read back from adapter memory
// against a copy the test fills itself, and the packets the engine ran),
// and the format classification that chooses a resource's layout.
#include "resource/format.h"
#include "surface/surface.h"
#include "upload/tests/upload_fixture.h"

namespace
{

using simhw::PacketKind;

class FillTest : public UploadFixture
{
  protected:
    // A side record over a buffer of its own, one range per sub-resource.
    CilSideAllocRecord *Side(uint32_t bytes, std::vector<CilRange> ranges = {})
    {
        ranges_ = std::move(ranges);
        owner_.subresourceCount = uint32_t(ranges_.size());
        side_.record = *MakeBuffer(bytes);
        side_.record.owner = &owner_;
        side_.ranges = ranges_.empty() ? nullptr : ranges_.data();
        return &side_;
    }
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
};

struct FillCase {
    const char *name;
    uint32_t bytes;
    std::vector<CilRange> ranges;
    uint32_t first, count, byteOffset, whole, subresource, byteCount;
    uint32_t from, to; // the bytes that become 0xFF
    uint32_t fills, groups;
};

void PrintTo(const FillCase &c, std::ostream *os)
{
    *os << c.name;
}

class FillCasesTest : public FillTest, public ::testing::WithParamInterface<FillCase>
{
};

TEST_P(FillCasesTest, OnesLandInTheRangeAlone)
{
    const FillCase &c = GetParam();
    CilSideAllocRecord *side = Side(c.bytes, c.ranges);
    std::vector<uint8_t> expected = Fill(&side->record, 0x21);
    std::fill(expected.begin() + c.from, expected.begin() + c.to, 0xFF);
    engine_->ClearLog();
    ASSERT_EQ(resFillBufferRange(&device_, side, c.first, c.count, c.byteOffset, c.whole, nullptr,
                                 c.subresource, c.byteCount),
              S_OK);
    Submit();
    EXPECT_EQ(Read(&side->record), expected);
    EXPECT_EQ(Fills(), c.fills);
    uint32_t groups = 0;
    for (const auto &p : engine_->Executed(PacketKind::InlineData))
        groups += p.header() == 0x41440007;
    EXPECT_EQ(groups, c.groups);
}

constexpr uint32_t kPiece = 2048 * 64;

const FillCase kCases[] = {
    {"Whole", 8192, {}, 0, 0, 0, 1, 0, 0, 0, 8192, 1, 0},
    {"ThirtyTwoBytesIntoAUnit", 8192, {{32, 4096}}, 0, 1, 0, 0, 0, 0, 32, 4128, 1, 2},
    {"SecondSliceOfARange", 8192, {{0, 1024}, {2048, 512}}, 1, 2, 0, 0, 1, 0, 2560, 3584, 1, 0},
    {"ByteCountAndOffset", 8192, {{1024, 64}}, 0, 0, 32, 0, 0, 96, 1056, 1152, 1, 1},
    {"OneTagGroup", 4096, {{96, 32}}, 0, 1, 0, 0, 0, 0, 96, 128, 0, 1},
    {"PiecesOf2048Units", 2 * kPiece + 64, {}, 0, 0, 0, 1, 0, 0, 0, 2 * kPiece + 64, 3, 0},
    // Past what a reservation of 5 dwords a piece would hold.
    {"SixtyFourPieces", 64 * kPiece, {}, 0, 0, 0, 1, 0, 0, 0, 64 * kPiece, 64, 0},
};

INSTANTIATE_TEST_SUITE_P(Fill, FillCasesTest, ::testing::ValuesIn(kCases),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(FillTest, RefusedRangesWriteNothing)
{
    CilSideAllocRecord *side = Side(4096, {{0, 2048}, {2048, 2048}});
    const std::vector<uint8_t> before = Fill(&side->record, 0x33);
    struct Bad {
        const char *name;
        uint32_t first, count, byteOffset, subresource, byteCount;
    };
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
    side->ranges = nullptr;
    EXPECT_EQ(resFillBufferRange(&device_, side, 0, 1, 0, 0, nullptr, 0, 0), E_INVALIDARG) << "no ranges";
    CilSideAllocRecord none{};
    EXPECT_EQ(resFillBufferRange(&device_, &none, 0, 0, 0, 1, nullptr, 0, 0), E_INVALIDARG)
        << "no allocation";
    Submit();
    EXPECT_EQ(Read(&side->record), before);
    EXPECT_EQ(Fills(), 0u);
}

TEST_F(FillTest, ACallersCursorGetsTheCommandsAlone)
{
    CilSideAllocRecord *side = Side(4096);
    std::vector<uint8_t> expected = Fill(&side->record, 0x44);
    std::fill(expected.begin(), expected.end(), 0xFF);
    uint32_t *at = nullptr;
    __CmSpaceRequest space = {};
    space.count = uint32_t(resFillBufferRangeDwords(4096));
    space.writePointer = &at;
    ASSERT_EQ(cmGetSpace(&head_, &space), S_OK);
    uint32_t *const start = at;
    ASSERT_EQ(resFillBufferRange(&device_, side, 0, 0, 0, 1, &at, 0, 0), S_OK);
    EXPECT_EQ(at - start, 12) << "one piece of the fill form, no brackets";
    cmCommit(&head_, 0, uint32_t(at - start));
    Submit();
    EXPECT_EQ(Read(&side->record), expected);
}

} // namespace

// ---- Format classification ----------------------------------------------------

namespace
{

struct ClassifyCase {
    const char *name;
    uint32_t kind, usage, hints, state, layout, format, sampleCount, mipCount;
    bool linearForced;
    uint32_t choice; // kResLayoutLinear, kResLayoutTiled or 0
    uint32_t bitsPerElement, allocKind;
};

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

TEST_F(FillTest, FormatClassificationChoosesTheLayout)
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
        device_.linearLayoutForced = c.linearForced;
        resClassifyFormat(&r, &device_);
        EXPECT_EQ(r.layout & (kResLayoutLinear | kResLayoutTiled), c.choice);
        EXPECT_EQ(r.bitsPerElement, c.bitsPerElement);
        EXPECT_EQ(first.allocKind, c.allocKind);
        EXPECT_EQ(color.tagMode, 7u);
    }
    device_.linearLayoutForced = 0;
}

TEST_F(FillTest, FormatClassificationMarksTheFormat)
{
    CilResource r{};
    CilDepthSide depth{};
    r.kind = kResKind2D, r.usage = kResUsageDepth, r.format = kFmtDepthStencil64, r.sampleCount = 4;
    r.depthSide = &depth;
    resClassifyFormat(&r, &device_);
    EXPECT_TRUE(r.layout & kResLayoutDepthStencil64);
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
