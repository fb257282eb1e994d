// The software vertex-path helpers: the element lists of flexible vertex
// formats, the output layout, the declaration match, the culling of
// triangles and the guard-band transform against an independent
// computation, and the block list under allocation faults.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "os/os.h"
#include "sim/win32_sim.h"
#include "swvp/swvp.h"

namespace
{

// Every test runs inside a leak check: blocks a helper allocates must be in the context's tracked
// list by the end, or TearDown counts them as still live.
class Swvp : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simwin32::Reset();
        ASSERT_EQ(osCreateHeap(nullptr), 0u);
        // Read after the heap exists, so only blocks made by the test itself count against it.
        baseline_ = simwin32::TotalHeapLiveBlocks();
    }
    void TearDown() override
    {
        // The order matters: the tracked blocks go first, then the live count is compared, and the
        // heap goes last. A test that never allocates passes a zeroed context here.
        swvpFreeAllTracked(&context_);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), baseline_);
        osDestroyHeap();
    }
    SwvpContext context_{};
    uint32_t baseline_ = 0;
};

// One format code with the elements it must give; an empty list means the format is refused and
// the output count stays untouched.
struct FvfCase {
    const char *name;
    uint64_t fvf;
    std::vector<std::vector<uint32_t>> elements; // offset, type, usage, index
};

class FvfElements : public Swvp, public ::testing::WithParamInterface<FvfCase>
{
};

TEST_P(FvfElements, MatchTheTable)
{
    const FvfCase &c = GetParam();
    SwVertexFormat f{};
    f.fvf = c.fvf;
    f.count = 99; // left unchanged when the format gives no elements
    swFvfToElements(&f);
    if (c.elements.empty()) {
        EXPECT_EQ(f.count, 99u);
        return;
    }
    // Stops on a wrong count, because the loop below indexes the expected list by the count the
    // helper returned.
    ASSERT_EQ(f.count, c.elements.size());
    for (uint32_t i = 0; i < f.count; i++) {
        const SwVertexElement &e = f.elements[i];
        EXPECT_EQ(std::vector<uint32_t>({e.offset, e.type, e.usage, e.usageIndex}), c.elements[i])
            << "element " << i;
        EXPECT_EQ(e.stream, 0u);
    }
}

// Offsets are running sums of element sizes: types 0 to 3 take 4, 8, 12 and 16 bytes, a colour
// takes 4. In 0x142 the position fills 0 to 11, the diffuse colour 12 to 15, and the set starts at
// 16. Each texture set has a two-bit width code from bit 16 up, where 0, 1, 2 and 3 mean two,
// three, four and one floats. FourSetsOfEachWidth therefore places its sets at 12, 20, 32 and 48.
INSTANTIATE_TEST_SUITE_P(
    Cases, FvfElements,
    ::testing::Values(
        FvfCase{"PositionDiffuseOneSet", 0x142, {{0, 2, 0, 0}, {12, 4, 10, 0}, {16, 1, 5, 0}}},
        FvfCase{"TransformedWithNormal", 0x114, {}}, FvfCase{"FiveWeights", 0xE, {}},
        FvfCase{"ReservedBit", 0x3, {}}, FvfCase{"PositionBlendFlag", 0x4002, {}},
        FvfCase{"NineSets", 0x902, {}},
        FvfCase{"TransformedSpecularFog", 0x2084, {{0, 3, 9, 0}, {16, 4, 10, 1}, {20, 0, 11, 0}}},
        FvfCase{"TwoWeightsNormalSize", 0x38, {{0, 2, 0, 0}, {12, 1, 1, 0}, {20, 2, 3, 0}, {32, 0, 4, 0}}},
        // Sets of three, four and one components after a two.
        FvfCase{"FourSetsOfEachWidth",
                0x402 | uint64_t(0) << 16 | uint64_t(1) << 18 | uint64_t(2) << 20 | uint64_t(3) << 22,
                {{0, 2, 0, 0}, {12, 1, 5, 0}, {20, 2, 5, 1}, {32, 3, 5, 2}, {48, 0, 5, 3}}},
        FvfCase{"EightSetsFit",
                0x802,
                {{0, 2, 0, 0},
                 {12, 1, 5, 0},
                 {20, 1, 5, 1},
                 {28, 1, 5, 2},
                 {36, 1, 5, 3},
                 {44, 1, 5, 4},
                 {52, 1, 5, 5},
                 {60, 1, 5, 6},
                 {68, 1, 5, 7}}}),
    [](const ::testing::TestParamInfo<FvfCase> &param) { return std::string(param.param.name); });

TEST_F(Swvp, OutputLayouts)
{
    struct Case {
        uint32_t pointSize, diffuse, specular, fog;
        std::vector<uint32_t> sets; // components per present set (0: absent)
        uint32_t format, size;
    };
    // Sizes start from a 16-byte position, add 4 for each of point size, diffuse, specular and
    // fog, then 4 per texture component. The third case gives 16 + 12 + 8 + 8 + 12 = 56, its two
    // zero entries counting as two components each.
    const Case cases[] = {
        {0, 0, 0, 0, {}, 0x4, 16},
        {0, 1, 1, 0, {2}, 0x1C4, 32},
        {1, 1, 0, 1, {0, 0, 3}, 0x2064 | 3u << 8 | 1u << 20, 16 + 12 + 8 + 8 + 12},
        {0, 0, 0, 0, {1, 4}, 0x4 | 2u << 8 | 3u << 16 | 2u << 18, 16 + 4 + 16},
    };
    for (const Case &c : cases) {
        SwPipeline p{};
        p.pointSize = c.pointSize, p.diffuse = c.diffuse, p.specular = c.specular, p.fog = c.fog;
        for (size_t i = 0; i < c.sets.size(); i++) {
            // Each set before the last is flagged present even when its component count is 0,
            // which is how the default of two components gets exercised.
            p.texCoords[i] = c.sets[i] != 0 || i + 1 < c.sets.size();
            p.texComponents[i] = c.sets[i];
        }
        // The last listed set is present; the ones before it take space.
        if (!c.sets.empty())
            p.texCoords[c.sets.size() - 1] = 1;
        EXPECT_EQ(swOutputLayout(&p), S_OK);
        EXPECT_EQ(p.format, c.format);
        EXPECT_EQ(p.vertexSize, c.size);
        if (c.diffuse) {
            // The diffuse colour follows the position and the optional point size, so it sits at
            // 16, or at 20 when a point size is present.
            EXPECT_EQ(p.diffuseOffset, 16u + 4 * c.pointSize);
        }
    }
}

// The shader asks for the texture coordinates in reverse, so the results show that entries follow
// the order of the inputs and not that of the declaration. Input 0 wants index 15, found at offset
// 120 in stream 1; input 12 wants index 3, the only colour, hence size 4.
TEST_F(Swvp, DeclarationMatchAndTheSeventeenthInput)
{
    std::vector<SwVertexElement> decl;
    for (uint8_t i = 0; i < 17; i++)
        decl.push_back({uint16_t(i % 2), uint16_t(8 * i), i == 3 ? kSwTypeColor : kSwTypeFloat2, 0,
                        kSwUsageTexCoord, i});
    decl.push_back({0xFF, 0, kSwTypeUnused, 0, 0, 0});
    SwShaderInputs in{};
    in.count = 16;
    for (uint32_t i = 0; i < 16; i++)
        in.inputs[i] = {kSwUsageTexCoord, 15 - i, 100 + i};
    ASSERT_EQ(swMatchDeclaration(&in, decl.data()), 1u);
    EXPECT_EQ(in.matched, 16u);
    EXPECT_EQ(in.entries[0].offset, 8u * 15);
    EXPECT_EQ(in.entries[0].stream, 1u);
    EXPECT_EQ(in.entries[0].size, 8u);
    EXPECT_EQ(in.entries[0].reg, 100u);
    EXPECT_EQ(in.entries[12].size, 4u) << "a colour";
    EXPECT_EQ(in.entries[16].stream, 0xFFFFFFFFu) << "the end";
    in.count = 17;
    in.inputs[16] = {kSwUsageTexCoord, 16, 200};
    // The declaration does hold an element for index 16, so the 0 comes from the limit of 16
    // matches and not from a missing element.
    EXPECT_EQ(swMatchDeclaration(&in, decl.data()), 0u);
}

// A grid of vertices with clip codes and screen positions.
class Culling : public Swvp
{
  protected:
    // Points the context at a new index list and runs the setup that must precede swCullTriangles.
    // Context flags, cullEnabled and cullMode carry over from earlier use, so a test sets those it
    // depends on.
    void Prepare(std::vector<uint16_t> indices, uint32_t base = 0)
    {
        // The list is kept in a member because the context stores only a raw pointer to it.
        indices_ = std::move(indices);
        context_.indices = indices_.data();
        context_.indexCount = uint32_t(indices_.size());
        context_.indexBase = base;
        // Forgets the largest index of the previous list.
        context_.maxIndexKnown = 0;
        context_.viewport[2] = 640, context_.viewport[3] = 480;
        context_.viewportFlags |= kSwFlagViewportChanged;
        context_.positions = positions_;
        output_.assign(indices_.size(), 0xFFFF);
        context_.output = output_.data();
        context_.outputCapacity = uint32_t(output_.size());
        SwCullDraw draw{};
        ASSERT_EQ(swSetupCulling(&context_, &draw, nullptr), S_OK);
        // Fetched anew after each setup, since a setup that grows the buffer frees the old one.
        // Entries count from the index base, not from index 0.
        codes_ = draw.clipCodes;
    }
    std::vector<uint16_t> Kept() const
    {
        // The written count is in indices, three per kept triangle. It needs a culling state, so
        // Prepare has to run first.
        return std::vector<uint16_t>(output_.begin(), output_.begin() + context_.cull->written);
    }
    // Vertex i at (i % 4, i / 4) in screen units of 10.
    float positions_[64];
    std::vector<uint16_t> indices_, output_;
    uint8_t *codes_ = nullptr;

  public:
    Culling()
    {
        for (int i = 0; i < 32; i++)
            positions_[2 * i] = float(10 * (i % 4)), positions_[2 * i + 1] = float(10 * (i / 4));
    }
};

TEST_F(Culling, SharedOutsidePlanesWindingBadIndicesAndCancel)
{
    // 0-1-4 and 1-5-4 wind opposite ways; 2-3-6 all beyond plane 1.
    Prepare({0, 1, 4, 1, 4, 5, 2, 3, 6, 0, 1, 2});
    // A triangle is dropped when the AND of its three codes is non-zero. 2-3-6 gives 1 & 1 & 1 = 1
    // and goes; 0-1-2 gives 2 & 0 & 1 = 0 and stays.
    codes_[2] = codes_[3] = codes_[6] = 1;
    codes_[0] = 2; // outside another plane: the last triangle stays
    context_.cullEnabled = 0;
    ASSERT_EQ(swCullTriangles(&context_), S_OK);
    EXPECT_EQ(Kept(), (std::vector<uint16_t>{0, 1, 4, 1, 4, 5, 0, 1, 2}))
        << "culling off drops the shared plane only";

    context_.cullEnabled = 1;
    for (uint32_t mode : {0u, 1u}) {
        context_.cullMode = mode;
        ASSERT_EQ(swCullTriangles(&context_), S_OK);
        // Independent winding: sign of (yb - ya)(xc - xa) > (yc - ya)(xb - xa).
        std::vector<uint16_t> expected;
        for (size_t t = 0; t < indices_.size(); t += 3) {
            const uint16_t a = indices_[t], b = indices_[t + 1], c = indices_[t + 2];
            if (codes_[a] & codes_[b] & codes_[c])
                continue;
            // Grid units serve as well as the real positions, since a factor of 10 on both axes
            // scales both products alike. For 0-1-4 the test is 0 > 1, sign 0; for 1-4-5 it is 0 >
            // -1, sign 1; the collinear 0-1-2 compares 0 > 0, sign 0.
            const double xa = a % 4, ya = a / 4, xb = b % 4, yb = b / 4, xc = c % 4, yc = c / 4;
            const uint32_t sign = (yb - ya) * (xc - xa) > (yc - ya) * (xb - xa) ? 1 : 0;
            if (sign != mode)
                expected.insert(expected.end(), {a, b, c});
        }
        EXPECT_EQ(Kept(), expected) << "mode " << mode;
    }
    // A vertex without a screen position keeps its triangle whatever the winding.
    codes_[5] = kSwClipOutsideGuard;
    context_.cullMode = 0;
    ASSERT_EQ(swCullTriangles(&context_), S_OK);
    EXPECT_EQ(Kept(), (std::vector<uint16_t>{1, 4, 5})) << "0-1-4 and the collinear 0-1-2 wind as mode 0";

    // Indices below the base or past the clip codes are dropped.
    Prepare({5, 6, 7, 1, 2, 3, 0xFFFF, 6, 7}, 4);
    EXPECT_GE(context_.cull->clipCodeCount, 0x10000u - 1);
    // A zero code keeps the plane test from dropping the last triangle, so only the bounds check
    // can.
    codes_[0xFFFF - 4] = 0;
    // With base 4, index 0xFFFF uses entry 65531, exactly one past the last entry this count
    // allows.
    context_.cull->clipCodeCount = 0xFFFF - 4; // the last entry is not there
    context_.cullEnabled = 0;
    context_.flags = kSwFlagTrackRange;
    ASSERT_EQ(swCullTriangles(&context_), S_OK);
    EXPECT_EQ(Kept(), (std::vector<uint16_t>{5, 6, 7}));
    // The range covers only indices that were written, and as they stand in the list, without the
    // base subtracted: the dropped 1 and 0xFFFF leave no trace.
    EXPECT_EQ(context_.cull->lowestIndex, 5u);
    EXPECT_EQ(context_.highestIndex, 7u);
    context_.cull->clipCodeCount = 0x10000;

    context_.cull->cancel = 1;
    EXPECT_EQ(swCullTriangles(&context_), HRESULT(0x80004004));
    context_.cull->cancel = 0;
}

TEST_F(Culling, TheClipCodesGrowToTheLargestIndexAndAnEmptyListHasNone)
{
    EXPECT_EQ(swMaxIndex(&context_), 0u);
    std::vector<uint16_t> none;
    context_.indices = none.data();
    EXPECT_EQ(swMaxIndex(&context_), 0u);
    Prepare({0, 1, 2});
    uint8_t *first = context_.cull->clipCodes;
    EXPECT_EQ(context_.cull->clipCodeCount, 0x10000u);
    // A larger index than the buffer holds (an index list of 32-bit
    // vertices counted through the base) grows it; the old one is freed.
    context_.maxIndex = 0x12345;
    context_.maxIndexKnown = 1;
    SwCullDraw draw{};
    ASSERT_EQ(swSetupCulling(&context_, &draw, nullptr), S_OK);
    EXPECT_EQ(draw.clipCodeCount, 0x12346u);
    // Only the address is compared; the old block has been freed and must not be read.
    EXPECT_NE(draw.clipCodes, first);
    // A fourth entry would mean the replaced codes were still listed.
    EXPECT_EQ(context_.trackedCount, 3u) << "state, transform and the new codes";
    uint32_t code = 0;
    context_.flags = kSwFlagOutCode66;
    ASSERT_EQ(swSetupCulling(&context_, &draw, &code), S_OK);
    EXPECT_EQ(code, 66u);
}

TEST_F(Culling, GuardBandTermsAgainstAnIndependentComputation)
{
    const float viewports[][4] = {{0, 0, 640, 480}, {100, 50, 320, 200}, {-20, 10, 1920, 1080}};
    for (const auto &vp : viewports) {
        for (int i = 0; i < 4; i++)
            context_.viewport[i] = vp[i];
        context_.viewportFlags |= kSwFlagViewportChanged;
        SwCullDraw draw{};
        ASSERT_EQ(swSetupCulling(&context_, &draw, nullptr), S_OK);
        // In double precision from the guard band's limits.
        const double lo = -32677.0, hi = 32676.0;
        // The edges are the guard limits measured in viewport extents from its origin: for origin
        // 0 and extent 640, e0 = -32677 / 640 = -51.058 and e1 = 32676 / 640 = 51.056. Scale and
        // offset then map e0 to 0 and e1 to 1, here with a scale of about 0.009793 and an offset
        // of about 0.5.
        auto axis = [&](double origin, double extent, double *scale, double *offset, double *e0, double *e1) {
            const double f = 2.0 / extent, g = f * (hi - origin) - 1.0, fp = 1.0 - (lo - origin) * f;
            *scale = 2.0 / (g + fp);
            *offset = *scale * (fp - 1.0) / 2.0;
            *e0 = (1.0 - fp) / 2.0;
            *e1 = (g + 1.0) / 2.0;
        };
        double xs, xo, xe0, xe1, ys, yo, ye0, ye1;
        axis(vp[0], vp[2], &xs, &xo, &xe0, &xe1);
        axis(vp[1], vp[3], &ys, &yo, &ye0, &ye1);
        auto near = [](double expected, float got) {
            // The tolerance is relative for large terms and absolute near zero, so float rounding
            // passes at both ends.
            return std::fabs(expected - got) <= 1e-5 * (1 + std::fabs(expected));
        };
        EXPECT_TRUE(near(xs, draw.xScale)) << xs << " " << draw.xScale;
        EXPECT_TRUE(near(xo, draw.xOffset)) << xo << " " << draw.xOffset;
        EXPECT_TRUE(near(ys, draw.yScale));
        EXPECT_TRUE(near(yo, draw.yOffset));
        const SwCullTransform *t = context_.cull->transform;
        EXPECT_TRUE(near(xe0, t->edges[0]) && near(xe1, t->edges[1]) && near(ye0, t->edges[2]) &&
                    near(ye1, t->edges[3]));
        EXPECT_EQ(t->viewportBottom, vp[1] + vp[3]);
        EXPECT_EQ(t->guardXMin, -32677.0f);
    }
}

TEST_F(Swvp, AFaultAtEveryAllocationLeaksNothing)
{
    std::vector<uint16_t> indices = {0, 1, 2};
    uint32_t faults = 0;
    for (uint32_t after = 0; after < 6; after++) {
        // A fresh context per round, so that each fault meets a setup with nothing allocated yet.
        SwvpContext context{};
        context.indices = indices.data();
        context.indexCount = 3;
        context.maxIndex = 0x20000;
        context.maxIndexKnown = 1;
        SwCullDraw draw{};
        simwin32::FailHeapAllocations(after, 1);
        const HRESULT status = swSetupCulling(&context, &draw, nullptr);
        // Disarmed before anything else runs, so a fault that was not reached cannot hit the next
        // round.
        simwin32::FailHeapAllocations(0, 0);
        if (FAILED(status)) {
            faults++;
            EXPECT_EQ(status, E_OUTOFMEMORY);
        }
        // Runs after success and failure alike, and the live count must return to the baseline in
        // both cases.
        swvpFreeAllTracked(&context);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), baseline_) << "fault after " << after;
    }
    // Later rounds may succeed because setup makes fewer allocations than the fault waits for. At
    // least four must fail, which guards against a loop that passes without injecting any fault.
    EXPECT_GE(faults, 4u);
}

} // namespace
