// Hardware surfaces on a context made current on a window: the sets of
// each kind with their formats and views, a failure at each creation step
// leaving nothing made, the multisampling option, and both surface-format
// tables against the rows written out here.
#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "hw/surfaces.h"
#include "resource/record.h"
#include "view/view.h"

namespace gl_hw_surfaces_test
{

// Fixture that gives each test a current context on a real window, with gc_ pointing at it. Make
// and Release drive one buffer slot through the same request structure, so a test owns whatever
// Make put in the slot and has to hand it back before the window closes.
class GlHwSurfaces : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("SurfacesWindow");
    }
    void TearDown() override
    {
        // The failure step is a global that outlives the test, so it goes back to 0 here; left
        // set, it would make surface creation fail in whichever test runs next.
        __glHwSurfaceFailAt = 0;
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // Builds a surface set in a freshly zeroed slot. The id travels in words[0], where creation
    // looks for it, and the result is creation's own answer. On true the set hangs from
    // slot->surface until Release is called with the same kind.
    bool Make(__GlBufferDescriptor *slot, uint32_t kind, uint32_t id, uint32_t width = 64, uint32_t height = 48)
    {
        *slot = {};
        slot->width = width, slot->height = height, slot->words[0] = id;
        __GlHwSurfaceRequest request = {slot, kind, 0, 0, 1, 0, nullptr};
        return __glHwCreateTextureResource(gc_, &request, 0);
    }
    // What earlier work left for freeing once the engine is done goes
    // first, so the counts that follow are the surfaces' own.
    size_t SettledAllocations()
    {
        __glHwFlushAll(&__glHwContextOf(gc_)->device);
        return simd3dkmt::LiveAllocationCount();
    }
    void Release(__GlBufferDescriptor *slot, uint32_t kind)
    {
        __GlHwSurfaceRequest request = {slot, kind, 0, 0, 1, 0, nullptr};
        __glHwReleaseTextureResource(&request, gc_);
    }
};

TEST_F(GlHwSurfaces, EachKindMakesItsResourceAndViews)
{
    // Each row names the id asked for, the format code it must turn into, and the usage and view
    // kinds that follow from the surface kind. The stencil row is the one without texture usage,
    // and so the one that expects no sampled view.
    struct Case {
        uint32_t kind, id, format, usage, targetKind;
        bool sampled;
    } cases[] = {
        {kGlHwSurfaceColour, 69, 0x1C, kResUsageRenderTarget | kResUsageTexture, kCilViewRenderTarget, true},
        {kGlHwSurfacePrimary, 69, 0x1C, kResUsageRenderTarget | kResUsageTexture, kCilViewRenderTarget, true},
        {kGlHwSurfaceDepth, 52, 0x2D, kResUsageDepth | kResUsageTexture, kCilViewDepthStencil, true},
        {kGlHwSurfaceStencil, 90, 132, kResUsageStencil, kCilViewDepthStencil, false},
        {kGlHwSurfaceAccum, 79, 0x0A, kResUsageRenderTarget | kResUsageTexture, kCilViewRenderTarget, true},
    };
    // Taken once, after the flush, and compared after every kind, so a leak in one kind is not
    // hidden by the next.
    const size_t allocations = SettledAllocations();
    for (const Case &c : cases) {
        __GlBufferDescriptor slot;
        ASSERT_TRUE(Make(&slot, c.kind, c.id)) << "kind " << c.kind;
        auto *set = static_cast<__GlHwSurfaceSet *>(slot.surface);
        ASSERT_NE(set, nullptr);
        ASSERT_NE(set->resource, nullptr);
        EXPECT_EQ(set->resource->width, 64u);
        EXPECT_EQ(set->resource->height, 48u);
        EXPECT_EQ(set->resource->format, c.format);
        EXPECT_EQ(set->resource->usage, c.usage);
        EXPECT_GT(set->resource->allocRecordCount, 0u);
        ASSERT_NE(set->target, nullptr);
        EXPECT_EQ(set->target->kind, c.targetKind);
        EXPECT_EQ(set->target->resource, set->resource);
        EXPECT_EQ(set->sampled != nullptr, c.sampled);
        // Proves that creation really raised the count; without it the equality after Release
        // could hold for a surface that never had memory.
        EXPECT_GT(simd3dkmt::LiveAllocationCount(), allocations);
        Release(&slot, c.kind);
        EXPECT_EQ(slot.surface, nullptr);
        // No flush comes between Release and this count, so the memory has to be gone at once for
        // a surface that no draw has used.
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations) << "kind " << c.kind << " given back";
    }
    // Refused: no size, too large, an id without a code.
    __GlBufferDescriptor slot;
    EXPECT_FALSE(Make(&slot, kGlHwSurfaceColour, 69, 0, 48));
    EXPECT_FALSE(Make(&slot, kGlHwSurfaceColour, 69, kGlHwSurfaceMaxSide + 1, 48));
    EXPECT_FALSE(Make(&slot, kGlHwSurfaceColour, 112));
    EXPECT_FALSE(Make(&slot, kGlHwSurfaceColour, 5000));
    // Make zeroes the slot on each call, so a null here says that the last refusal, id 5000,
    // stored nothing.
    EXPECT_EQ(slot.surface, nullptr);
}

// A pattern written through the colour target's lock reads back through a
// second lock; other enums and a missing target answer 0.
TEST_F(GlHwSurfaces, TheCurrentTargetsLockForTheCpu)
{
    __GlBufferDescriptor colour;
    ASSERT_TRUE(Make(&colour, kGlHwSurfaceColour, 69, 32, 16));
    __GlHwContext *hw = __glHwContextOf(gc_);
    auto *set = static_cast<__GlHwSurfaceSet *>(colour.surface);
    // Only entry 0 is given; the other seven are null by aggregate initialisation, so one colour
    // target is bound.
    CilView *targets[8] = {set->target};
    const uint8_t modes[2] = {0, 0};
    // The lock procedures take no surface, only a buffer enum, so the surface has to be the
    // context's current target before they can find it.
    __glHwSetRenderTargets(hw, 0, modes, 0, targets, nullptr, nullptr, 0);
    const __GlHwProc lock = gc_->hwProcs.slot[kGlHwLockBuffer], unlock = gc_->hwProcs.slot[kGlHwUnlockBuffer];
    __GlHwBufferLockResult r = {};
    // The result structure's address goes through the integer argument; the lock fills in the
    // mapped address and the pitch.
    ASSERT_EQ(lock(gc_, gl::GL_COLOR, 0, reinterpret_cast<uintptr_t>(&r)), 1u);
    ASSERT_NE(r.address, nullptr);
    // A row holds 32 pixels of 4 bytes, 128 bytes, but may be padded. Both loops therefore step
    // rows by the returned pitch and never by 128.
    ASSERT_GE(r.pitch, 32u * 4);
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < 32; x++) {
            // Every pixel gets its own word: x = 5, y = 3 gives 0xA5030005. Swapped rows, swapped
            // columns or a wrong pitch all show up. The fields cannot overlap, as x and y stay
            // below 32 and 16.
            const uint32_t word = (y << 16) | x | 0xA5000000u;
            std::memcpy(static_cast<uint8_t *>(r.address) + y * r.pitch + x * 4, &word, 4);
        }
    EXPECT_EQ(unlock(gc_, gl::GL_COLOR, 0, 0), 1u);
    __GlHwBufferLockResult again = {};
    ASSERT_EQ(lock(gc_, gl::GL_COLOR, 1, reinterpret_cast<uintptr_t>(&again)), 1u);
    // One flag gathers all 512 comparisons, so a broken read-back reports once and not per pixel.
    bool same = true;
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < 32; x++) {
            uint32_t word = 0;
            std::memcpy(&word, static_cast<uint8_t *>(again.address) + y * again.pitch + x * 4, 4);
            same &= word == ((y << 16) | x | 0xA5000000u);
        }
    EXPECT_TRUE(same);
    EXPECT_EQ(unlock(gc_, gl::GL_COLOR, 0, 0), 1u);
    // The values 7 and 9 are markers: a refused lock must leave the result structure as it was,
    // which the pitch check below confirms.
    __GlHwBufferLockResult untouched = {reinterpret_cast<void *>(uintptr_t(7)), 9};
    EXPECT_EQ(lock(gc_, gl::GL_DEPTH, 0, reinterpret_cast<uintptr_t>(&untouched)), 0u) << "no depth target";
    EXPECT_EQ(lock(gc_, gl::GL_ACCUM, 0, reinterpret_cast<uintptr_t>(&untouched)), 0u);
    EXPECT_EQ(untouched.pitch, 9u);
    CilView *none[8] = {};
    // Unbinds the target first, so that the context does not go on holding a view that Release
    // destroys.
    __glHwSetRenderTargets(hw, 0, modes, 0, none, nullptr, nullptr, 0);
    Release(&colour, kGlHwSurfaceColour);
}

TEST_F(GlHwSurfaces, TheAccumulationSurfaceIsMadeOnFirstUse)
{
    __GlDrawable drawable = {};
    drawable.width = 40, drawable.height = 30, drawable.accumFormat = gl::GL_RGBA16;
    // The context is pointed at a drawable on this test's stack, so the original pointer has to be
    // back before the function ends and the window is closed.
    __GlDrawable *const saved = gc_->drawDrawable;
    gc_->drawDrawable = &drawable;
    ASSERT_TRUE(__glHwMakeAccumSurface(gc_));
    __GlBufferDescriptor &slot = drawable.buffers[kGlBufferAccum];
    auto *set = static_cast<__GlHwSurfaceSet *>(slot.surface);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(slot.words[0], 48u) << "GL_RGBA16's id";
    EXPECT_EQ(set->resource->format, __glHwSurfaceFormatsSecond[48]);
    EXPECT_EQ(set->resource->width, 40u);
    EXPECT_EQ(set->resource->height, 30u);
    // The second call must find the surface already in the slot: the same pointer and an unchanged
    // allocation count show that nothing was made and dropped.
    const size_t allocations = simd3dkmt::LiveAllocationCount();
    ASSERT_TRUE(__glHwMakeAccumSurface(gc_));
    EXPECT_EQ(slot.surface, set) << "made once";
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations);
    Release(&slot, kGlHwSurfaceAccum);
    // With no drawable there is nowhere to put the surface, and the call has to answer false
    // without touching the null pointer.
    gc_->drawDrawable = nullptr;
    EXPECT_FALSE(__glHwMakeAccumSurface(gc_));
    gc_->drawDrawable = saved;
}

TEST_F(GlHwSurfaces, AFailureAtEachStepLeavesNothingMade)
{
    const size_t allocations = SettledAllocations();
    // Heap blocks are counted beside the kernel allocations, because a half-built set can leave
    // behind driver memory, video memory or both.
    const uint32_t blocks = simwin32::HeapLiveBlocks(__wglHeap);
    for (uint32_t step = 1; step <= 5; step++) {
        __glHwSurfaceFailAt = step;
        __GlBufferDescriptor slot;
        EXPECT_FALSE(Make(&slot, kGlHwSurfaceColour, 69)) << "step " << step;
        EXPECT_EQ(slot.surface, nullptr);
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations) << "step " << step;
        EXPECT_EQ(simwin32::HeapLiveBlocks(__wglHeap), blocks) << "step " << step;
    }
}

TEST(GlHwSurfaceSampling, TheOptionDecides)
{
    // In the rows with option 2 the family alone sets the count, 4 or 2, even with multisampling
    // off. With option 0x80000000 the request matters: 8 samples stay 8 on family 12 but become 4
    // on family 14, and a request for 1, or no multisampling, gives 1.
    struct Case {
        uint32_t option, family, multisample, samples;
        uint32_t flags, count;
    } cases[] = {
        {2, kGlFamily13, 0, 1, 2, 4},          {2, kGlFamily12, 0, 1, 2, 2},
        {0, kGlFamily13, 1, 4, 0, 1},          {0x80000000u, kGlFamily12, 1, 8, 2, 8},
        {0x80000000u, kGlFamily14, 1, 8, 2, 4}, {0x40000000u, kGlFamily16, 1, 2, 2, 4},
        {0x80000000u, kGlFamily13, 0, 4, 0, 1}, {0x80000000u, kGlFamily12, 1, 1, 0, 1},
    };
    for (const Case &c : cases) {
        const __GlHwSurfaceSamples s = __glHwSurfaceSampling(c.option, c.family, c.multisample, c.samples);
        EXPECT_EQ(s.flags, c.flags) << std::hex << c.option << " family " << std::dec << c.family;
        EXPECT_EQ(s.samples, c.count) << std::hex << c.option << " family " << std::dec << c.family;
    }
}

TEST(GlHwSurfaceFormats, TheTablesHoldTheirRows)
{
    struct Row {
        uint32_t id, code;
    } shared[] = {{0, 0x41},  {11, 0x59}, {44, 0x52}, {46, 0x54}, {52, 0x2D},
                  {54, 0x28}, {60, 0x95}, {69, 0x1C}, {79, 0x0A}, {80, 0x02}};
    for (const Row &r : shared) {
        EXPECT_EQ(__glHwSurfaceFormatsFirst[r.id], r.code) << r.id;
        EXPECT_EQ(__glHwSurfaceFormatsSecond[r.id], r.code) << r.id;
    }
    // Ids 61 to 64 are where the two tables part; the loop over all ids below holds them equal
    // everywhere else.
    const uint32_t first[] = {0x4C, 0x4D, 0x4E, 0x4F}, second[] = {1, 5, 9, 15};
    for (uint32_t i = 0; i < 4; i++) {
        EXPECT_EQ(__glHwSurfaceFormatsFirst[61 + i], first[i]);
        EXPECT_EQ(__glHwSurfaceFormatsSecond[61 + i], second[i]);
    }
    EXPECT_EQ(__glHwSurfaceFormatsSecond[89], 0x18u);
    for (uint32_t id = 0; id < kGlHwSurfaceFormatCount; id++) {
        if (id < 61 || id > 64) {
            EXPECT_EQ(__glHwSurfaceFormatsFirst[id], __glHwSurfaceFormatsSecond[id]) << id;
        }
    }
    EXPECT_EQ(__glHwSurfaceFormatsOf(kGlTexChooserFirst), __glHwSurfaceFormatsFirst);
    EXPECT_EQ(__glHwSurfaceFormatsOf(kGlTexChooserSecond), __glHwSurfaceFormatsSecond);
    // A chooser value that is neither of the two gets no table, so callers can tell it from a
    // valid choice.
    EXPECT_EQ(__glHwSurfaceFormatsOf(0), nullptr);
}

} // namespace gl_hw_surfaces_test
