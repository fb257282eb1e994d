// Compressed texture companions: which textures the layer made may get a
// companion, and when a stale companion may be refreshed.
#include <string>

#include "compress/companion.h"
#include "resource/resource.h"
#include "view/view.h"
#include "surface/tests/resource_fixture.h"

namespace
{

class CompanionEligibilityTest : public ResourceTest
{
  protected:
    CilResource *Make(Header h, HRESULT expect = S_OK)
    {
        Made *m = Create(h, 0, nullptr, expect);
        return m ? m->r : nullptr;
    }
    // A shader-resource view header over the texture's first 'levels'.
    static CilView Srv(CilResource *t, uint32_t levels)
    {
        CilView v = {};
        v.kind = kCilViewShaderResource;
        v.resource = t;
        v.dimension = kResKind2D;
        v.levels = levels;
        v.slices = 1;
        v.format = t->format;
        return v;
    }
};

// Textures made by the layer: a plain power-of-two texture of a companion
// format is eligible; every other form is refused.
TEST_F(CompanionEligibilityTest, OnlyPlainPowerOfTwoTexturesOfTheCompanionFormatsAreEligible)
{
    struct Case {
        const char *name;
        Header header;
        HRESULT want;
    };
    Header npot = Texture(100, 64, 80), target = Target(256, 256), f85 = Texture(256, 256, 85);
    Header both = Texture(256, 256, 80);
    both.usage |= kResUsageRenderTarget;
    const Case cases[] = {
        {"256x256 format 80", Texture(256, 256, 80), S_OK},
        {"64x512 format 83", Texture(64, 512, 83), S_OK},
        {"128x128 format 148", Texture(128, 128, 148), S_OK},
        {"a side not a power of two", npot, E_FAIL},
        {"a render target", target, E_FAIL},
        {"a texture that is also a target", both, E_FAIL},
        {"format 85", f85, E_FAIL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CilResource *r = Make(c.header);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(cilCompanionEligible(0, r), c.want);
    }
    // A special resource (flag bit 31) and a resource of another kind.
    CilResource *r = Make(Texture(256, 256, 80));
    ASSERT_NE(r, nullptr);
    r->miscFlags |= 0x80000000u;
    EXPECT_EQ(cilCompanionEligible(0, r), E_FAIL);
    r->miscFlags &= ~0x80000000u;
    r->kind = kResKindBuffer;
    EXPECT_EQ(cilCompanionEligible(0, r), E_FAIL);
    r->kind = kResKind2D;
    EXPECT_EQ(cilCompanionEligible(0, nullptr), E_FAIL);
}

// The refresh interval: 40 from 0x100000 texels on, the scaled count below
// it, never 0; worked by hand from n x 40 / 1024 rounded down to 1024s.
TEST(CompanionInterval, CasesOfTheFormula)
{
    struct Case {
        uint32_t w, h, interval;
    } cases[] = {
        {1024, 1024, 40},
        {2048, 1024, 40},
        {512, 512, 10485760},   // 262,144 x 40 = 10,485,760, a multiple of 1024
        {256, 256, 2621440},    // 65,536 x 40
        {16, 16, 10240},        // 256 x 40 = 10,240
        {4, 4, 1},              // 16 x 40 = 640 rounds down to 0: at least 1
        {1024, 1023, 41902080}, // 1,047,552 x 40, just below the large count
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(cilCompanionInterval(c.w, c.h), c.interval);
    }
}

// A stale companion may be refreshed only after its interval has passed
// since the last refresh (unsigned, so a wrapped clock still counts); a
// companion that is not stale needs nothing.
TEST_F(CompanionEligibilityTest, AStaleCompanionWaitsForItsInterval)
{
    CilResource *r = Make(Texture(1024, 1024, 80));
    ASSERT_NE(r, nullptr);
    int companion = 0;
    r->textureCompressCopy = &companion; // taken back before the texture goes
    r->textureCompressTime = 100;
    r->textureCompressDirty = 0;
    EXPECT_EQ(cilCompanionEligible(100, r), S_OK) << "up to date: nothing to do";
    r->textureCompressDirty = 1;
    EXPECT_EQ(cilCompanionEligible(140, r), E_FAIL) << "40 frames passed: not more than the interval";
    EXPECT_EQ(cilCompanionEligible(141, r), S_OK);
    EXPECT_EQ(cilCompanionRefreshDue(141, r), S_OK);
    r->textureCompressTime = 0xFFFFFFF0u;
    EXPECT_EQ(cilCompanionRefreshDue(20, r), E_FAIL) << "36 frames across the wrap";
    EXPECT_EQ(cilCompanionRefreshDue(25, r), S_OK) << "41 frames across the wrap";
    // Staleness overrides the creation checks: a companion made earlier is
    // refreshed even once the texture's usage reads otherwise.
    r->usage |= kResUsageRenderTarget;
    EXPECT_EQ(cilCompanionEligible(25, r), S_OK);
    r->textureCompressCopy = nullptr;
}

// The companion of a texture is a texture of its own, made through the
// kernel with the texture's sides and levels in the companion format; its
// view reads the companion's allocation and is linked both ways. A second
// update keeps both; a stale companion is refreshed in place; the texture's
// release takes the companion with it (the base fixture checks nothing
// stays live).
TEST_F(CompanionEligibilityTest, TheCompanionAndItsViewAreMadeOnceAndLinked)
{
    struct Case {
        uint32_t format, companionFormat;
    } cases[] = {{80, 74}, {81, 70}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        Header h = Texture(256, 256, c.format);
        h.mipCount = h.subresourceCount = 9;
        CilResource *t = Make(h);
        ASSERT_NE(t, nullptr);
        CilView view = Srv(t, 9);
        const CilViewRequest request = {device_.clientCode, 0, &view};
        ASSERT_EQ(resInitShaderResourceView(&device_, &request), S_OK);
        t->textureCompressDirty = 1;

        ASSERT_EQ(cilUpdateCompanion(t, &view, &device_), S_OK);
        auto *companion = static_cast<CilResource *>(t->textureCompressCopy);
        ASSERT_NE(companion, nullptr);
        EXPECT_EQ(companion->companionSource, t);
        EXPECT_EQ(t->textureCompressDirty, 0u);
        EXPECT_EQ(companion->format, c.companionFormat);
        EXPECT_EQ(companion->kind, kResKind2D);
        EXPECT_EQ(companion->usage, kResUsageTexture);
        EXPECT_EQ(companion->width, 256u);
        EXPECT_EQ(companion->height, 256u);
        EXPECT_EQ(companion->mipCount, 9u);
        EXPECT_EQ(companion->subresourceCount, 9u);
        ASSERT_NE(companion->allocRecords, nullptr);
        const CilAllocRecord &placed = companion->allocRecords[0];
        ASSERT_NE(Placed(placed), nullptr) << "the companion's storage is the kernel's";
        EXPECT_NE(Handle(placed), Handle(t->allocRecords[0]));

        CilView *cv = view.companionView;
        ASSERT_NE(cv, nullptr);
        EXPECT_EQ(cv->replacedView, &view);
        EXPECT_EQ(cv->isCompanionView, 1u);
        EXPECT_EQ(cv->resource, companion);
        EXPECT_EQ(cv->format, c.companionFormat);
        bool staging = false;
        EXPECT_EQ(cilViewReadRecord(cv, &staging), &placed) << "a binding of the view reads the companion";
        EXPECT_EQ(cv->Word(kCilSrvLength), 4u) << "the descriptor is built";

        // Up to date: nothing new. Stale: refreshed in place.
        EXPECT_EQ(cilUpdateCompanion(t, &view, &device_), S_OK);
        EXPECT_EQ(t->textureCompressCopy, companion);
        EXPECT_EQ(view.companionView, cv);
        t->textureCompressDirty = 1;
        EXPECT_EQ(cilUpdateCompanion(t, &view, &device_), S_OK);
        EXPECT_EQ(t->textureCompressCopy, companion);
        EXPECT_EQ(t->textureCompressDirty, 0u);
        cilReleaseCompanionView(&view);
        EXPECT_EQ(view.companionView, nullptr);
    }
}

// A companion the kernel cannot place leaves the texture as it was, and a
// view that does not fit its resource keeps the companion without a view.
TEST_F(CompanionEligibilityTest, FailuresLeaveTheTextureUsable)
{
    CilResource *t = Make(Texture(64, 64, 80));
    ASSERT_NE(t, nullptr);
    CilView view = Srv(t, 1);
    t->textureCompressDirty = 1;
    failAllocate_ = true;
    EXPECT_EQ(cilUpdateCompanion(t, &view, &device_), E_FAIL);
    failAllocate_ = false;
    EXPECT_EQ(t->textureCompressCopy, nullptr);
    EXPECT_EQ(t->textureCompressDirty, 1u);
    EXPECT_EQ(view.companionView, nullptr);

    view.firstSubresource = 5; // beyond the one level
    EXPECT_EQ(cilUpdateCompanion(t, &view, &device_), E_INVALIDARG);
    EXPECT_NE(t->textureCompressCopy, nullptr) << "the companion stays";
    EXPECT_EQ(view.companionView, nullptr);
    EXPECT_EQ(t->textureCompressDirty, 1u);
    EXPECT_EQ(cilCreateCompanionView(&device_, nullptr), E_INVALIDARG);
}

TEST(CompanionFormat, AlphaSelectsTheWiderCompanion)
{
    EXPECT_EQ(cilCompanionFormatOf(80), 74u) << "a format with alpha";
    EXPECT_EQ(cilCompanionFormatOf(81), 70u) << "a format without alpha";
}

} // namespace
