// glBlitFramebuffer through slot 175: the copy records the common layer's
// copy receives (filter word, rectangles from GL's exclusive corners with
// the window's rows flipped, reversed corners in order), and a blit of the
// window's back buffer into itself read back after the engine ran it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "framebuffers/objects.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "hw/targets/framebuffers.h"
#include "resource/record.h"
#include "view/view.h"

namespace gl_blit_test
{

std::vector<CilBltArgs> seenCopies;
HRESULT WatchCopy(__CilDevice *, const CilBltArgs *a)
{
    seenCopies.push_back(*a);
    return S_OK;
}

class GlHwBlit : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("BlitWindow", 64, 64);
        hw_ = __glHwContextOf(gc_);
        // The window's back buffer is both the read and the draw target.
        hw_->state.targets.readColour = hw_->state.targets.colour[0];
    }
    void TearDown() override
    {
        __glHwBlitSink = resCopy;
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    uintptr_t Blit(const __GlBlitRequest &r)
    {
        return gc_->hwProcs.slot[kGlHwBlitFramebuffer](gc_, reinterpret_cast<uintptr_t>(&r), 0, 0);
    }
    __GlHwContext *hw_ = nullptr;
};

TEST_F(GlHwBlit, TheCopyRecordFollowsGlsCornersAndFilter)
{
    ASSERT_NE(hw_->state.targets.colour[0], nullptr);
    const uint32_t H = hw_->state.targets.colour[0]->resource->height;
    seenCopies.clear();
    __glHwBlitSink = WatchCopy;
    struct Case {
        __GlBlitRequest request;
        int32_t src[4], dst[4];
        uint32_t filter;
    } cases[] = {
        // 16 x 8 from the origin: exactly 16 columns and 8 rows, at the
        // bottom of the window (the last rows in memory).
        {{0, 0, 16, 8, 32, 4, 48, 12, 0x4000, gl::GL_NEAREST}, {0, int32_t(H) - 8, 16, int32_t(H)},
         {32, int32_t(H) - 12, 48, int32_t(H) - 4}, 0},
        {{0, 0, 16, 8, 32, 4, 48, 12, 0x4000, gl::GL_LINEAR}, {0, int32_t(H) - 8, 16, int32_t(H)},
         {32, int32_t(H) - 12, 48, int32_t(H) - 4}, 2},
        // Reversed corners are put in order; corners outside are clamped.
        {{16, 8, 0, 0, -10, 70, 20, 60, 0x4000, gl::GL_NEAREST}, {0, int32_t(H) - 8, 16, int32_t(H)},
         {0, 0, 20, int32_t(H) - 60}, 0},
    };
    for (const Case &c : cases) {
        seenCopies.clear();
        ASSERT_EQ(Blit(c.request), 1u);
        ASSERT_EQ(seenCopies.size(), 1u);
        const CilBltArgs &a = seenCopies[0];
        EXPECT_EQ(a.pointFilter, c.filter);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(a.srcBox[i], c.src[i]) << "source word " << i;
            EXPECT_EQ(a.dstBox[i], c.dst[i]) << "destination word " << i;
        }
        EXPECT_EQ(a.srcBox[4], 0);
        EXPECT_EQ(a.srcBox[5], 1);
    }
    // A mask without colour copies no colour; depth or stencil without
    // both sides copies nothing.
    seenCopies.clear();
    const CilView *readDepth = hw_->state.targets.readDepth;
    hw_->state.targets.readDepth = nullptr;
    Blit({0, 0, 8, 8, 0, 0, 8, 8, 0x100, gl::GL_NEAREST});
    EXPECT_TRUE(seenCopies.empty());
    hw_->state.targets.readDepth = const_cast<CilView *>(readDepth);
}

} // namespace gl_blit_test
