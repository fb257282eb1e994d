// The record's size against its carving. A generated matrix of kinds,
// usages, flags, GPU counts and options goes through resGetRecordSize and
// resCarveRecord; for each record a walk of the carved pointers must tile the
// block exactly, every part inside it and none overlapping. No table here
// restates the size formula: the walk only follows the pointers. Then the
// opened records built from layout words, the refusals, and the edges.
#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "resource_fixture.h"
#include "wire/private_data.h"

namespace
{

// One stretch of the block that a carved record points at. The byte count is 64 bits wide so that
// a product of counts taken from a bad record cannot wrap to a small, plausible length.
struct Part {
    const uint8_t *start;
    uint64_t bytes;
    std::string what;
};

// Collects every part a carved record points at.
class Walk
{
  public:
    // The constructor does the whole walk, so parts and problems are complete once it returns. The
    // sub-resource count and depth are taken from the owner and used for its companions too, since
    // a companion mirrors the owner's sub-resources.
    Walk(const CilResource *r, uint32_t gpuCount, uint32_t gpuBlockSize)
        : n_(r->subresourceCount), depth_(r->depth), gpuCount_(gpuCount), gpuBlockSize_(gpuBlockSize)
    {
        // The owner has one allocation record per sub-resource when surfaces are allocated
        // separately or live in system memory, otherwise one in all. Companions are passed 1
        // further down, whatever the owner has.
        const bool perSub = (r->usage & kResUsagePerSubresourceAlloc) || (r->layout & kResLayoutSystemMemory);
        Resource(r, perSub ? n_ : 1, "owner");
    }
    std::vector<Part> parts;
    std::vector<std::string> problems;

  private:
    // A null pointer becomes a problem, not a part, so a required piece that was never carved is
    // named in the failure. Optional pieces must therefore be tested for null by the caller before
    // they come here.
    void Add(const void *p, uint64_t bytes, const std::string &what)
    {
        if (p == nullptr) {
            problems.push_back(what + " is null");
            return;
        }
        parts.push_back({static_cast<const uint8_t *>(p), bytes, what});
    }
    // Depth slices of sub-resource i: the depth halves per level and stops at 1. Depth 33 gives
    // 33, 16, 8, 4, 2, 1. The test i < 32 keeps the shift defined, which matters for the shape
    // with 40 levels.
    uint64_t Slices(uint32_t i) const
    {
        const uint32_t d = depth_ > 1 && i < 32 ? depth_ >> i : 1;
        return d > 1 ? d : 1;
    }
    // Null is accepted here because a side record is optional. Once it exists its ranges are not:
    // Add reports them when missing, and they take 8 bytes per sub-resource.
    void SideRecord(const CilSideAllocRecord *s, const std::string &what)
    {
        if (s == nullptr)
            return;
        Add(s, sizeof(*s), what);
        Add(s->ranges, 8ull * n_, what + " ranges");
    }
    // Recurses through the companions with the same rules as for the owner. A piece is listed only
    // when its pointer is set, so the expected layout follows the record itself and not the usage
    // bits that led to it.
    void Resource(const CilResource *r, uint64_t allocRecords, const std::string &what)
    {
        // A record reached by two pointers is counted once; a second visit would list the same
        // bytes again and look like an overlap.
        if (!seen_.insert(r).second)
            return;
        Add(r, kResFixedBytes, what);
        Add(r->subresources, 72ull * n_, what + " sub-resources");
        uint64_t slices = 0;
        for (uint32_t i = 0; i < n_ && r->subresources; i++) {
            // Slices of all sub-resources form one run, so each sub-resource must start where the
            // slices of the earlier ones end. With depth 8 the first three begin at slices 0, 8
            // and 12. Only then may the run be added below as a single part.
            if (r->subresources[i].slices != r->subresources[0].slices + slices)
                problems.push_back(what + " slices of sub-resource " + std::to_string(i) + " misplaced");
            slices += Slices(i);
        }
        if (r->subresources && n_)
            Add(r->subresources[0].slices, 52 * slices, what + " slices");
        Add(r->allocRecords, 72 * allocRecords, what + " allocation records");
        if (const CilColorSide *c = r->colorSide) {
            Add(c, sizeof(*c), what + " colour side");
            SideRecord(c->tagRecord, what + " colour tags");
            SideRecord(c->compressRecord, what + " compression");
            if (c->msaaCompanion)
                Resource(c->msaaCompanion, 1, what + " colour companion");
        }
        if (const CilDepthSide *d = r->depthSide) {
            Add(d, sizeof(*d), what + " depth side");
            SideRecord(d->tagRecord, what + " depth tags");
            if (d->hizCompanion)
                Resource(d->hizCompanion, 1, what + " hierarchical depth");
            if (d->stencilCompanion)
                Resource(d->stencilCompanion, 1, what + " stencil plane");
            if (d->msaaCompanion)
                Resource(d->msaaCompanion, 1, what + " depth companion");
        }
        if (const CilTagSide *t = r->tagSide) {
            Add(t, sizeof(*t), what + " tag side");
            // The tag record is a member of the tag side itself, so its bytes are already in the
            // part just added. Only its ranges lie elsewhere, and the pointer must lead back to
            // the embedded record.
            if (t->tagRecord != &t->record)
                problems.push_back(what + " tag side record");
            Add(t->record.ranges, 8ull * n_, what + " tag ranges");
        }
        if (const CilAuxSide *a = r->auxSide) {
            Add(a, sizeof(*a), what + " auxiliary side");
            // As with the tag side, the record is embedded: the pointer is checked, and no further
            // part is added for it.
            if (a->record != &a->allocation)
                problems.push_back(what + " auxiliary record");
        }
        // The two per-GPU pieces come as a pair. If either pointer is set both are added, so a
        // half-carved pair shows up as a null problem.
        if (r->gpuBlock || r->gpuArray) {
            Add(r->gpuBlock, 64ull * n_, what + " GPU block");
            Add(r->gpuArray, uint64_t(gpuCount_) * gpuBlockSize_ * n_, what + " GPU array");
        }
    }
    uint32_t n_, depth_, gpuCount_, gpuBlockSize_;
    // Records already visited, the owner included.
    std::set<const CilResource *> seen_;
};

// Checks that the parts lie inside the block without overlap and cover all
// of it but the spare room the record keeps.
::testing::AssertionResult TilesTheBlock(const CilResource *r, uint32_t size, uint64_t spare, const Walk &w)
{
    // A missing or misplaced piece is reported first, because the coverage sum would only show it
    // as an unexplained difference.
    if (!w.problems.empty())
        return ::testing::AssertionFailure() << w.problems.front();
    std::vector<Part> parts = w.parts;
    // The parts arrive in the order the pointers were followed, not in address order. Sorting lets
    // a single cursor compare each part with its predecessor.
    std::sort(parts.begin(), parts.end(), [](const Part &a, const Part &b) { return a.start < b.start; });
    const uint8_t *base = reinterpret_cast<const uint8_t *>(r), *end = base + size;
    uint64_t covered = 0;
    const uint8_t *cursor = base;
    for (const Part &p : parts) {
        // The cursor starts at the record, so this also catches a part that begins before the
        // block.
        if (p.start < cursor)
            return ::testing::AssertionFailure() << p.what << " overlaps the part before it";
        if (p.start + p.bytes > end)
            return ::testing::AssertionFailure() << p.what << " passes the end of the block";
        cursor = p.start + p.bytes;
        covered += p.bytes;
    }
    // Gaps are not rejected where they occur; their total is checked here. As the parts neither
    // overlap nor leave the block, whatever is not covered must equal the spare room exactly, and
    // with spare 0 there can be no gap at all.
    if (covered + spare != size)
        return ::testing::AssertionFailure()
               << "parts cover " << covered << " + spare " << spare << " of " << size;
    return ::testing::AssertionSuccess();
}

// The description's sub-resource count is mips times arraySize, so 2d-array with 3 levels and 4
// layers has 12.
struct Shape {
    const char *name;
    uint32_t kind, mips, arraySize, depth;
};

// The volumes cover the halving of the depth: 8 reaches 1 at the last of its 4 levels, 33 is odd,
// and 40 levels of depth 3 go far past the point where the depth has become 1.
constexpr Shape kShapes[] = {
    {"buffer", kResKindBuffer, 1, 1, 1},
    {"1d", kResKind1D, 5, 1, 1},
    {"2d", kResKind2D, 1, 1, 1},
    {"2d-mips", kResKind2D, 9, 1, 1},
    {"2d-array", kResKind2D, 3, 4, 1},
    {"volume", kResKindVolume, 4, 1, 8},
    {"volume-deep", kResKindVolume, 6, 1, 33},
    {"volume-many-levels", kResKindVolume, 40, 1, 3},
    {"cube", kResKindCube, 3, 6, 1},
};

// The state bits belong to the usage and are combined with those of the flags entry when the
// description is built.
struct Usage {
    const char *name;
    uint32_t usage, state;
};

constexpr Usage kUsages[] = {
    {"plain", 0, 0},
    {"render-target", kResUsageRenderTarget, 0},
    {"depth", kResUsageDepth, 0},
    {"depth-stencil", kResUsageDepth | kResUsageStencil, 0},
    {"stencil-plane", kResUsageStencil, 0},
    {"texture", kResUsageTexture, 0},
    {"render-texture", kResUsageRenderTarget | kResUsageTexture, 0},
    {"vertex", kResUsageVertexBuffer, 0},
    {"index", kResUsageIndexBuffer, kResStateVertexAndIndex},
    {"decode-target", kResUsageDecodeTarget | kResUsageVideo, 0},
    {"overlay", kResUsageOverlay | kResUsageVideo, 0},
    {"independent", kResUsageIndependent | kResUsageTexture, 0},
    {"primary", kResUsagePrimary | kResUsageRenderTarget, 0},
    {"aux-buffer", kResUsageAuxBuffer, 0},
    {"capture", kResUsageCapture, 0},
};

struct Flags {
    const char *name;
    uint32_t layout, state;
};

// Layout and state bits laid over every usage, including pairs a front end may not ask for; sizing
// and carving still have to agree on them. The staging kind is a field, so its values 1 and 2 are
// shifted into place.
constexpr Flags kFlags[] = {
    {"", 0, 0},
    {"msaa", kResLayoutMultisample, 0},
    {"keeps-companion", 0, kResStateKeepsMsaaCompanion},
    {"staging-read", 1u << kResLayoutStagingShift, 0},
    {"staging-upload", 2u << kResLayoutStagingShift, 0},
    {"staging-msaa", kResLayoutMultisample | 2u << kResLayoutStagingShift, 0},
    {"system-memory", kResLayoutSystemMemory, 0},
    {"shared", 0, kResStateShared},
    {"tags-requested", 0, kResStateColorTags},
};

// The six switches the size rules read, by bit: all off, all on, and one
// switch alone on and alone off, the switch turning with the case.
uint32_t OptionMask(uint32_t which, uint32_t index)
{
    // For index 8 the switch is bit 2, which gives the masks 0, 0x3F, 0x04 and 0x3B.
    const uint32_t one = 1u << (index % 6);
    const uint32_t masks[4] = {0, 0x3F, one, 0x3F & ~one};
    return masks[which];
}

class RecordSizeTest : public ResourceFixture
{
  protected:
    // Writes all six switches each time, so nothing from the previous case remains set. Bits 0 to
    // 4 are registry options, while bit 5 is a field of the device record.
    void SetOptions(uint32_t mask)
    {
        Options().QxGDW_DAutoClear = mask & 0x1 ? 1 : 0;
        Options().QxGDW_ZAutoClear = mask & 0x2 ? 7 : 0; // any non-zero value is on
        Options().QxGDW_SAutoClear = mask & 0x4 ? 1 : 0;
        Options().QxGDW_ZCompression = mask & 0x8 ? 1 : 0;
        Options().QxGDW_MsaaSsfOptimization = mask & 0x10 ? 1 : 0;
        Device()->textureTagSwitch = mask & 0x20 ? 1 : 0;
    }

    // Sizes, carves and walks one description; returns the size.
    uint32_t SizeAndCarve(CilResourceDesc desc, uint32_t mips, uint32_t arraySize, const std::string &name,
                          uint64_t spare = 0)
    {
        // The size starts at 0 so that a failed sizing is recognised below and ends the case
        // before a block is made.
        uint32_t size = 0;
        EXPECT_EQ(resGetRecordSize(Device(), &desc, &size), S_OK) << name;
        if (size == 0)
            return 0;
        auto block = MakeBlock(size);
        CilResource *r = block->Record();
        // The header is filled after sizing and from the same copy of the description, so any
        // usage bits that sizing adds for an opened record reach the carve as well. The caller's
        // description stays as it was.
        FillHeader(r, desc, 64, 64, mips, arraySize);
        CilCreateArgs args = Args(r, size, desc.openCount, desc.openInfo);
        EXPECT_EQ(resCarveRecord(Device(), &args), S_OK) << name;
        EXPECT_EQ(r->recordSize, size) << name;
        EXPECT_TRUE(TilesTheBlock(r, size, spare, Walk(r, Device()->gpuCount, Device()->gpuBlockSize)))
            << name;
        EXPECT_TRUE(block->GuardsIntact()) << name;
        // The video block lies on the private heap, outside the record. It has to be freed before
        // the block goes away, or TearDown counts it as left over.
        ReleaseRecord(r);
        return size;
    }
};

TEST_F(RecordSizeTest, EveryGeneratedRecordCarvesToItsSize)
{
    uint32_t index = 0;
    for (const Shape &shape : kShapes)
        for (const Usage &usage : kUsages)
            for (const Flags &flags : kFlags)
                for (uint32_t gpus = 1; gpus <= 2; gpus++)
                    for (uint32_t which = 0; which < 4; which++) {
                        // The index is a multiple of 4 when this loop starts, so index / 4 stays
                        // the same for all four masks, and the lone switch of mask 2 is the one
                        // missing from mask 3. It moves on with the next GPU count.
                        const uint32_t mask = OptionMask(which, index / 4);
                        Device()->gpuCount = gpus;
                        // The index advances here, once per case, after the mask has been taken
                        // from it. Even cases run as chip 13 and odd ones as chip 14.
                        chip_.chipCode = index++ % 2 ? kCilChip14 : kCilChip13;
                        SetOptions(mask);
                        CilResourceDesc d{};
                        d.kind = shape.kind;
                        d.subresourceCount = shape.mips * shape.arraySize;
                        d.depth = shape.depth;
                        d.usage = usage.usage;
                        d.state = usage.state | flags.state;
                        d.layout = flags.layout;
                        std::ostringstream name;
                        name << shape.name << " " << usage.name << " " << flags.name << " gpus " << gpus
                             << " options " << mask << " chip " << chip_.chipCode;
                        // A stencil plane that is the resource itself keeps the
                        // room of a plane's per-GPU state unused.
                        const bool ownPlane = (d.usage & kResUsageStencil) && !(d.usage & kResUsageDepth) &&
                                              !resStagingKind(d.layout) &&
                                              !(d.layout & kResLayoutSystemMemory);
                        // Per sub-resource this is 4 bytes of state for each GPU, the fixture's
                        // gpuBlockSize, plus the 64-byte GPU block. Two GPUs and 3 sub-resources
                        // leave 2 * 4 + 64 = 72 bytes three times, 216 in all.
                        const uint64_t spare =
                            ownPlane && gpus > 1 ? uint64_t(gpus * 4 + 64) * d.subresourceCount : 0;
                        SizeAndCarve(d, shape.mips, shape.arraySize, name.str(), spare);
                        // Stops at the first bad record, since one wrong size rule would otherwise
                        // fail in a great many of the generated cases.
                        if (HasFailure())
                            return;
                    }
}

TEST_F(RecordSizeTest, PlainSingleLevelTextureIs544Bytes)
{
    CilResourceDesc d{};
    d.kind = kResKind2D;
    d.subresourceCount = 1;
    d.depth = 1;
    d.usage = kResUsageTexture;
    Options().QxGDW_DAutoClear = 1;
    // 348 fixed bytes, 72 for the sub-resource, 52 for its slice and 72 for the allocation record.
    // The clear option adds nothing, as the surface is no render target.
    EXPECT_EQ(SizeAndCarve(d, 1, 1, "texture"), 544u);
}

TEST_F(RecordSizeTest, VolumeOfDepthEightWithFourLevelsHasFifteenSlices)
{
    CilResourceDesc d{};
    d.kind = kResKindVolume;
    d.subresourceCount = 4;
    d.depth = 8;
    d.usage = kResUsageTexture;
    // The slices are 8 + 4 + 2 + 1 = 15, and the whole record comes to 1488 bytes.
    EXPECT_EQ(SizeAndCarve(d, 4, 1, "volume"), 348u + 4 * 72 + 15 * 52 + 72);
}

TEST_F(RecordSizeTest, IndependentCubeSurfacesGetOneAllocationRecordEach)
{
    CilResourceDesc d{};
    d.kind = kResKindCube;
    d.subresourceCount = 18;
    d.depth = 1;
    d.usage = kResUsageTexture | kResUsageIndependent;
    const uint32_t independent = SizeAndCarve(d, 3, 6, "independent cube");
    d.usage = kResUsageTexture;
    const uint32_t shared = SizeAndCarve(d, 3, 6, "cube");
    // Both records have 18 sub-resources, 3 levels of 6 faces, so everything but the allocation
    // records cancels out: 18 against 1 leaves 17.
    EXPECT_EQ(independent - shared, 17u * sizeof(CilAllocRecord));
}

TEST_F(RecordSizeTest, DepthBufferKeepsItsHierarchicalCompanionWithBothOptionsOff)
{
    Options().QxGDW_ZAutoClear = 0;
    Options().QxGDW_ZCompression = 0;
    CilResourceDesc d{};
    d.kind = kResKind2D;
    d.subresourceCount = 1;
    d.depth = 1;
    d.usage = kResUsageDepth;
    HRESULT carved = E_FAIL;
    auto block = SizeFillCarve(d, 1, 1, &carved);
    ASSERT_EQ(carved, S_OK);
    CilResource *r = block->Record();
    uint32_t size = block->size;
    ASSERT_NE(r->depthSide, nullptr);
    EXPECT_NE(r->depthSide->hizCompanion, nullptr);
    EXPECT_EQ(r->depthSide->tagRecord, nullptr);
    // The second 348 + 72 + 52 + 72 is the companion, a full record of its own; the 24 bytes are
    // the depth side that points to it.
    EXPECT_EQ(size, 544u + 24 + 348 + 72 + 52 + 72);
    // Either option brings the depth tags.
    Options().QxGDW_ZCompression = 2;
    ASSERT_EQ(resGetRecordSize(Device(), &d, &size), S_OK);
    // The tags add an 80-byte side record and 8 bytes of ranges for the single sub-resource.
    EXPECT_EQ(size, 544u + 24 + 348 + 72 + 52 + 72 + 80 + 8);
}

// The colour tag rule, seen through the carved tag record.
TEST_F(RecordSizeTest, ColourTagsFollowTheirConditions)
{
    // Carves a one-level record and tells whether it got a colour tag record. Options, chip,
    // client and GPU count are read from the device at the time of the call, so the checks below
    // depend on the settings made before them.
    auto tags = [&](uint32_t usage, uint32_t state, uint32_t kind, uint32_t layout = 0) {
        CilResourceDesc d{};
        d.kind = kind;
        d.subresourceCount = 1;
        d.depth = 1;
        d.usage = usage;
        d.state = state;
        d.layout = layout;
        HRESULT carved = E_FAIL;
        auto block = SizeFillCarve(d, 1, 1, &carved);
        EXPECT_EQ(carved, S_OK);
        CilResource *r = block->Record();
        const bool has = r->colorSide && r->colorSide->tagRecord;
        ReleaseRecord(r);
        return has;
    };
    const uint32_t rt = kResUsageRenderTarget, tex = kResUsageTexture;
    Options().QxGDW_DAutoClear = 1;
    EXPECT_TRUE(tags(rt | tex, 0, kResKind2D));
    EXPECT_FALSE(tags(rt, 0, kResKind2D)) << "plain targets get tags on chips 14 and 16 only";
    // This setting and the later ones stay in force to the end of the test; reordering the checks
    // changes what they prove.
    chip_.chipCode = kCilChip16;
    EXPECT_TRUE(tags(rt, 0, kResKind2D));
    EXPECT_FALSE(tags(rt, kResStateShared, kResKind2D));
    EXPECT_FALSE(tags(rt, 0, kResKindBuffer));
    EXPECT_FALSE(tags(rt | kResUsageVideo, 0, kResKind2D));
    Device()->clientCode = kCilClientOpenGL;
    EXPECT_FALSE(tags(rt, 0, kResKind2D, kResLayoutOpened));
    EXPECT_TRUE(tags(rt, 0, kResKind2D));
    Options().QxGDW_DAutoClear = 0;
    EXPECT_FALSE(tags(rt | tex, 0, kResKind2D));
    // The clear option is still off and the kind is a buffer, each of which denied tags above. The
    // request in the state bits overrides both.
    EXPECT_TRUE(tags(rt, kResStateColorTags, kResKindBuffer)) << "asked for: always";
    Device()->gpuCount = 2;
    EXPECT_FALSE(tags(rt | kResUsagePrimary, kResStateColorTags, kResKind2D)) << "never for a linked primary";
}

TEST_F(RecordSizeTest, SizesThatDoNotFit32BitsAreRefused)
{
    CilResourceDesc d{};
    d.kind = kResKind2D;
    d.depth = 1;
    // A recognisable value, so that a refusal which still writes a size is noticed.
    uint32_t size = 0x12345678;
    d.subresourceCount = 0xFFFFFFFFu;
    EXPECT_EQ(resGetRecordSize(Device(), &d, &size), E_INVALIDARG);
    EXPECT_EQ(size, 0x12345678u) << "no size is reported";
    // 34,636,829 sub-resources need 124 bytes each plus the fixed part and
    // one allocation record: just under 4 GB, and one more is over.
    d.subresourceCount = (0xFFFFFFFFu - 348 - 72) / 124;
    EXPECT_EQ(resGetRecordSize(Device(), &d, &size), S_OK);
    // At the limit the sum is 4,294,967,216, which leaves 79 bytes below the 32-bit maximum. One
    // more sub-resource needs 124.
    EXPECT_EQ(size, 348u + 72 + 124 * d.subresourceCount);
    d.subresourceCount++;
    EXPECT_EQ(resGetRecordSize(Device(), &d, &size), E_INVALIDARG);
    // Deep volumes: slices grow with the depth, not the level count.
    d.kind = kResKindVolume;
    // Forty levels of the largest depth have about 2^33 slices of 52 bytes. With depth 2^20 there
    // are 2,097,170 slices, about 109 MB, which fits.
    d.subresourceCount = 40;
    d.depth = 0xFFFFFFFFu;
    EXPECT_EQ(resGetRecordSize(Device(), &d, &size), E_INVALIDARG);
    d.depth = 1u << 20;
    EXPECT_EQ(resGetRecordSize(Device(), &d, &size), S_OK);
    // Per-GPU state of an absurd block size.
    d.kind = kResKind2D;
    d.depth = 1;
    d.subresourceCount = 2;
    Device()->gpuCount = 2;
    // Two GPUs, two sub-resources and blocks of 2^31 bytes make 2^33 bytes: too much for 32 bits,
    // though still exact in 64.
    Device()->gpuBlockSize = 0x80000000u;
    EXPECT_EQ(resGetRecordSize(Device(), &d, &size), E_INVALIDARG);
    // Per-GPU state that would wrap 64 bits into a small number.
    Device()->gpuCount = 0x80000000u;
    // 2^31 GPUs times 2^31 bytes times 4 is exactly 2^64, which wraps to 0. A check made only on
    // the finished sum would see a small, acceptable size.
    d.subresourceCount = 4;
    EXPECT_EQ(resGetRecordSize(Device(), &d, &size), E_INVALIDARG);
}

TEST_F(RecordSizeTest, CarvingNeverPassesTheBlockWhenTheHeaderGrew)
{
    CilResourceDesc d{};
    d.kind = kResKind2D;
    d.subresourceCount = 1;
    d.depth = 1;
    d.usage = kResUsageTexture;
    uint32_t size = 0;
    ASSERT_EQ(resGetRecordSize(Device(), &d, &size), S_OK);
    auto block = MakeBlock(size);
    CilResource *r = block->Record();
    FillHeader(r, d, 64, 64, 1, 1);
    // The carve works from the header, not from the description that was sized, so it has to
    // compare its own need with recordBlockSize before it writes.
    r->subresourceCount = 50; // changed after sizing
    r->usage |= kResUsageRenderTarget | kResUsageDepth;
    CilCreateArgs args = Args(r, size);
    EXPECT_EQ(resCarveRecord(Device(), &args), E_OUTOFMEMORY);
    EXPECT_TRUE(block->GuardsIntact());
    // Nothing behind the header was touched either.
    const uint8_t *body = reinterpret_cast<const uint8_t *>(r) + kResHeaderBytes;
    EXPECT_TRUE(std::all_of(body, body + size - kResHeaderBytes, [](uint8_t b) { return b == 0xCD; }));
    // A block one word short of the size is refused the same way.
    r->subresourceCount = 1;
    r->usage = kResUsageTexture;
    args.recordBlockSize = size - 4;
    EXPECT_EQ(resCarveRecord(Device(), &args), E_OUTOFMEMORY);
    args.recordBlockSize = size;
    // The same block succeeds once its full size is given, so the refusals before it left the
    // header usable.
    EXPECT_EQ(resCarveRecord(Device(), &args), S_OK);
    args.record = nullptr;
    EXPECT_EQ(resCarveRecord(Device(), &args), E_INVALIDARG);
}

TEST_F(RecordSizeTest, VideoSurfacesGetTheirVideoBlock)
{
    CilResourceDesc d{};
    d.kind = kResKind2D;
    d.subresourceCount = 3;
    d.depth = 1;
    d.usage = kResUsageDecodeTarget | kResUsageVideo;
    HRESULT carved = E_FAIL;
    auto block = SizeFillCarve(d, 1, 3, &carved);
    ASSERT_EQ(carved, S_OK);
    CilResource *r = block->Record();
    CilCreateArgs args = Args(r, block->size);
    ASSERT_NE(r->videoBlock, nullptr);
    // One zeroed stretch of 236 bytes per sub-resource. It is a single heap block apart from the
    // record, which is why the walk does not count it.
    EXPECT_TRUE(std::all_of(r->videoBlock, r->videoBlock + 3 * 236, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(simwin32::HeapLiveBlocks(heap_) - baseline_, 1u);
    // Frees the first video block and clears the pointer before the same record is carved again;
    // otherwise the second carve would start with a live block behind the pointer.
    ReleaseRecord(r);
    simwin32::FailHeapAllocations(0, 1);
    EXPECT_EQ(resCarveRecord(Device(), &args), E_OUTOFMEMORY);
    // After a failed allocation the pointer must be null, because ReleaseRecord frees whatever it
    // finds there.
    EXPECT_EQ(r->videoBlock, nullptr);
    simwin32::FailHeapAllocations(0, 0);
}

// ---- Opened records ------------------------------------------------------------

class OpenedRecordTest : public RecordSizeTest
{
  protected:
    // A first allocation's private data carrying the layout word, and the
    // opened-allocation array.
    void Open(uint32_t layoutWord, uint32_t count)
    {
        privateData_ = {};
        privateData_.layoutWord = layoutWord;
        opened_.assign(count, CilOpenAllocation{0x100, &privateData_, sizeof(privateData_)});
    }
    CilResourceDesc Desc(uint32_t usage, uint32_t n = 1, uint32_t kind = kResKind2D) const
    {
        CilResourceDesc d{};
        d.kind = kind;
        d.subresourceCount = n;
        d.depth = 1;
        d.usage = usage;
        d.layout = kResLayoutOpened;
        d.openCount = uint32_t(opened_.size());
        d.openInfo = opened_.data();
        return d;
    }
    // Number of allocations a layout word names: the main count held in the word plus one for each
    // side bit. One main allocation with hierarchical depth and stencil names 3.
    static uint32_t Named(uint32_t word)
    {
        return (word & kLayoutWordMainMask) + uint32_t(__builtin_popcount(word & kLayoutWordSideMask));
    }

    __CilAllocPrivateData privateData_{};
    std::vector<CilOpenAllocation> opened_;
};

TEST_F(OpenedRecordTest, EveryLayoutWordCarvesToItsSize)
{
    struct Opened {
        const char *name;
        uint32_t usage;
        uint32_t sideBits; // every subset of these is tried
    };
    const Opened kinds[] = {
        {"render-target", kResUsageRenderTarget,
         kLayoutWordColorCompanion | kLayoutWordCompression | kLayoutWordCompanionTags |
             kLayoutWordColorTags},
        {"depth", kResUsageDepth,
         kLayoutWordHiz | kLayoutWordDepthCompanion | kLayoutWordDepthTags | kLayoutWordStencil |
             kLayoutWordStencilCompanion | kLayoutWordStencilTags},
        {"texture", kResUsageTexture, kLayoutWordTextureTags | kLayoutWordAux},
    };
    for (uint32_t gpus = 1; gpus <= 2; gpus++)
        for (const Opened &k : kinds)
            for (uint32_t n : {1u, 6u})
                for (uint32_t subset = k.sideBits;; subset = (subset - 1) & k.sideBits) {
                    const bool companionParts = subset & (kLayoutWordCompression | kLayoutWordCompanionTags);
                    const bool stencilParts = subset & (kLayoutWordStencilCompanion | kLayoutWordStencilTags);
                    // Skips words whose companion or stencil parts lack the surface they belong
                    // to; those are refused and have their own cases in RefusedLayoutWord.
                    if ((!companionParts || (subset & kLayoutWordColorCompanion)) &&
                        (!stencilParts || (subset & kLayoutWordStencil))) {
                        const uint32_t word = subset | 1;
                        // Opens more allocations than the word names, two more for n = 1 and one
                        // more for n = 6, since a surplus is accepted and only a shortage is
                        // refused.
                        Open(word, Named(word) + 1 + (n & 1));
                        Device()->gpuCount = gpus;
                        // With a colour companion the block holds 72 bytes per sub-resource that
                        // no pointer leads to, 432 for n = 6.
                        const uint64_t spare = (word & kLayoutWordColorCompanion) ? 72ull * n : 0;
                        std::ostringstream name;
                        name << k.name << " word 0x" << std::hex << word << std::dec << " n " << n << " gpus "
                             << gpus;
                        CilResourceDesc d = Desc(k.usage, n);
                        uint32_t size = 0;
                        ASSERT_EQ(resGetOpenRecordSize(Device(), &d, &size), S_OK) << name.str();
                        // Sizing an opened record writes the word's stencil bit into the
                        // description's usage, which is why d is separate from the fresh
                        // description sized and carved below.
                        EXPECT_EQ(bool(word & kLayoutWordStencil), bool(d.usage & kResUsageStencil))
                            << name.str();
                        SizeAndCarve(Desc(k.usage, n), 1, n, name.str(), spare);
                        if (HasFailure())
                            return;
                    }
                    if (subset == 0)
                        break;
                }
}

TEST_F(OpenedRecordTest, ThreeOpenedAllocationsOfADepthStencilBuffer)
{
    Open(1 | kLayoutWordHiz | kLayoutWordStencil, 3);
    CilResourceDesc d = Desc(kResUsageDepth);
    HRESULT carved = E_FAIL;
    auto block = SizeFillCarve(d, 1, 1, &carved);
    ASSERT_EQ(carved, S_OK);
    CilResource *r = block->Record();
    // The description asked for depth only; the stencil usage came from the layout word.
    EXPECT_EQ(r->usage, kResUsageDepth | kResUsageStencil);
    ASSERT_NE(r->depthSide, nullptr);
    EXPECT_NE(r->depthSide->hizCompanion, nullptr);
    EXPECT_NE(r->depthSide->stencilCompanion, nullptr);
    EXPECT_EQ(r->depthSide->tagRecord, nullptr);
    EXPECT_EQ(r->depthSide->msaaCompanion, nullptr);
}

struct RefusedWord {
    const char *name;
    uint32_t usage, word, openCount, subresources;
};

class RefusedLayoutWord : public OpenedRecordTest, public ::testing::WithParamInterface<RefusedWord>
{
};

TEST_P(RefusedLayoutWord, IsRefusedBeforeSizing)
{
    const RefusedWord &c = GetParam();
    Open(c.word, c.openCount);
    CilResourceDesc d = Desc(c.usage, c.subresources);
    uint32_t size = 0xABCD;
    EXPECT_EQ(resGetRecordSize(Device(), &d, &size), E_INVALIDARG);
    EXPECT_EQ(size, 0xABCDu);
    // The carve refuses the same word without touching the block.
    auto block = MakeBlock(4096);
    CilResource *r = block->Record();
    FillHeader(r, Desc(c.usage, c.subresources), 64, 64, 1, c.subresources);
    CilCreateArgs args = Args(r, 4096, c.openCount, opened_.data());
    EXPECT_EQ(resCarveRecord(Device(), &args), E_INVALIDARG);
    // The block was filled with 0xCD and FillHeader clears only the header, so this pointer keeps
    // the pattern unless the carve wrote it. The comparison relies on 4-byte pointers.
    EXPECT_EQ(r->subresources, reinterpret_cast<CilSubresource *>(uintptr_t(0xCDCDCDCDu)));
}

// Each row is meant to break one rule with the others satisfied. MoreThanOpened names 3
// allocations with 2 opened, while the independent case opens 8, enough for its 5 main
// allocations, but has records for only 4 sub-resources.
INSTANTIATE_TEST_SUITE_P(
    Words, RefusedLayoutWord,
    ::testing::Values(
        RefusedWord{"UndefinedBit", kResUsageRenderTarget, 1 | 0x20000, 4, 1},
        RefusedWord{"HighBit", kResUsageTexture, 1 | 0x80000000u, 4, 1},
        RefusedWord{"MoreThanOpened", kResUsageRenderTarget,
                    1 | kLayoutWordColorCompanion | kLayoutWordColorTags, 2, 1},
        RefusedWord{"MainAllocationsBeyondTheRecords", kResUsageTexture, 3, 3, 1},
        RefusedWord{"MainAllocationsOfIndependentSurfacesBeyondTheRecords",
                    kResUsageTexture | kResUsageIndependent, 5, 8, 4},
        RefusedWord{"NoMainAllocation", kResUsageTexture, kLayoutWordAux, 4, 1},
        RefusedWord{"ColourPartsWithoutARenderTarget", kResUsageTexture, 1 | kLayoutWordColorTags, 4, 1},
        RefusedWord{"CompanionPartsWithoutTheCompanion", kResUsageRenderTarget, 1 | kLayoutWordCompression, 4,
                    1},
        RefusedWord{"DepthPartsWithoutADepthBuffer", kResUsageRenderTarget, 1 | kLayoutWordHiz, 4, 1},
        RefusedWord{"StencilPlaneWithoutADepthBuffer", kResUsageTexture, 1 | kLayoutWordStencil, 4, 1},
        RefusedWord{"StencilPartsWithoutStencil", kResUsageDepth, 1 | kLayoutWordStencilTags, 4, 1}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(OpenedRecordTest, MissingOrShortPrivateDataIsRefused)
{
    Open(1, 2);
    CilResourceDesc d = Desc(kResUsageTexture);
    uint32_t size;
    opened_[0].privateDataSize = sizeof(__CilAllocPrivateData) - 4;
    EXPECT_EQ(resGetRecordSize(Device(), &d, &size), E_INVALIDARG);
    // The size is put back before the pointer is cleared, so that the next refusal can only come
    // from the null pointer.
    opened_[0].privateDataSize = sizeof(__CilAllocPrivateData);
    opened_[0].privateData = nullptr;
    EXPECT_EQ(resGetRecordSize(Device(), &d, &size), E_INVALIDARG);
    d.openInfo = nullptr;
    EXPECT_EQ(resGetRecordSize(Device(), &d, &size), E_INVALIDARG);
    // Independent surfaces may name one main allocation per sub-resource.
    Open(4, 4);
    // The description is built anew because Open has refilled the array and d.openInfo was set to
    // null. Four main allocations for four independent sub-resources is the most that is accepted;
    // five are refused above.
    d = Desc(kResUsageTexture | kResUsageIndependent, 4);
    EXPECT_EQ(resGetRecordSize(Device(), &d, &size), S_OK);
}

} // namespace
