// Framebuffer completeness through slot 178: one table of framebuffers
// built from renderbuffers and textures of name tables made here, each
// with the status code GL gives it, and the cache answering without a
// second walk.
#include <cmath>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "context/names.h"
#include "framebuffers/objects.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "hw/surfaces.h"
#include "hw/targets/framebuffers.h"
#include "view/view.h"
#include "textures/objects.h"

namespace gl_completeness_test
{

using namespace gl;

// Both name tables take this as their callback. What they store are addresses inside the fixture's
// own arrays, never heap blocks, so the callback must free nothing.
bool KeepObject(__GlContext *, void *)
{
    return true; // the objects belong to the test
}

// Swaps the context's renderbuffer and texture name tables for empty ones and fills them from
// fixed arrays indexed by name. Names must therefore stay below 16, and a name no test stores,
// such as 9, serves as the missing object. Tests either fake a renderbuffer's hardware record with
// Renderbuffer() or have the driver slots build a real one.
class GlFramebufferStatus : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("StatusWindow");
        // The window context's own tables are set aside before the members are overwritten,
        // because TearDown has to put the same pointers back.
        savedRb_ = gc_->renderbufferNames, savedTex_ = gc_->textureNames;
        gc_->renderbufferNames = __glNamesCreate(gc_, kGlNamesRenderbuffers, KeepObject);
        gc_->textureNames = __glNamesCreate(gc_, kGlNamesTextures, KeepObject);
        ASSERT_NE(gc_->renderbufferNames, nullptr);
        ASSERT_NE(gc_->textureNames, nullptr);
    }
    // Undoes SetUp in reverse. The test tables are released while gc_ is still open, and the saved
    // ones are back in place before the context closes, so it closes with the tables it was opened
    // with.
    void TearDown() override
    {
        __glNamesRelease(gc_, gc_->renderbufferNames);
        __glNamesRelease(gc_, gc_->textureNames);
        gc_->renderbufferNames = savedRb_, gc_->textureNames = savedTex_;
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // A renderbuffer with storage (a hardware record holding a view).
    void Renderbuffer(uint32_t name, int32_t w, int32_t h, uint32_t format, int32_t samples = 0, bool view = true)
    {
        // The name is also the array index, so reusing a name overwrites the earlier object in
        // place, and the table keeps pointing at the same address.
        __GlRenderbuffer &rb = rbs_[name];
        rb = {};
        rb.name = name, rb.width = w, rb.height = h, rb.internalFormat = format, rb.samples = samples;
        // The record is two pointers, with the view in the second. Here they merely point at each
        // other to be non-null. Neither is a real surface or CilView, so such a renderbuffer suits
        // the status check but must not be bound or cleared. With view false the second is null,
        // the state a failed view leaves behind.
        records_[name][0] = &records_[name][1];
        records_[name][1] = view ? &records_[name][0] : nullptr;
        rb.hwSurface = records_[name];
        ASSERT_TRUE(__glNamesStore(gc_, gc_->renderbufferNames, name, &rb));
    }
    // A one-level texture of kind 'kind' (2 for 3D) and depth.
    void Texture(uint32_t name, int32_t kind, int32_t w, int32_t h, int32_t depth, uint32_t format)
    {
        Tex &t = texs_[name];
        t.level = {};
        t.level.width = w, t.level.height = h, t.level.depth = depth, t.level.requestedFormat = format;
        // The object reaches its level through two pointers: faces points at t.face, which points
        // at t.level. One face with one level is the smallest texture that can be attached.
        t.face = &t.level;
        t.object = {};
        t.object.name = name, t.object.targetKind = kind, t.object.faces = &t.face;
        t.object.faceCount = 1, t.object.levelCount = 1;
        ASSERT_TRUE(__glNamesStore(gc_, gc_->textureNames, name, &t.object));
    }
    // Points 0 to 7 are used for colour, 8 for depth and 9 for stencil. The whole attachment is
    // overwritten, so a zOffset must be set after this call, not before.
    static void Attach(__GlFramebuffer &fb, uint32_t point, uint32_t type, uint32_t name, uint8_t layered = 0)
    {
        fb.attachments[point] = {type, name, 0, 0, 0, layered};
    }
    // Goes through the driver's slot table as the front end would, with the record's address
    // passed as an integer. The return value is only 1 for complete or 0 for incomplete; the
    // status code itself is left in fb.status.
    uint32_t Check(__GlFramebuffer &fb)
    {
        return uint32_t(gc_->hwProcs.slot[kGlHwCheckFramebufferStatus](gc_, reinterpret_cast<uintptr_t>(&fb), 0, 0));
    }
    // Holds pointers into itself once filled, so it must not be copied or moved: a copy's face
    // would still point at the level of the source. The fixed array keeps the addresses stable.
    struct Tex {
        __GlTexLevel level;
        __GlTexLevel *face;
        __GlTextureObject object;
    };
    __GlNameTable *savedRb_ = nullptr, *savedTex_ = nullptr;
    __GlRenderbuffer rbs_[16];
    void *records_[16][2];
    Tex texs_[16];
};

// The objects are made once and shared by all cases, while each case gets a fresh framebuffer
// record, so no cached status carries over from one case to the next.
TEST_F(GlFramebufferStatus, EachCaseGivesItsStatusCode)
{
    Renderbuffer(1, 64, 64, GL_RGBA8);
    Renderbuffer(2, 64, 32, GL_DEPTH_COMPONENT24);
    Renderbuffer(3, 64, 64, GL_STENCIL_INDEX8);
    Renderbuffer(4, 64, 64, GL_RGBA8, 4);
    Renderbuffer(5, 64, 64, GL_DEPTH24_STENCIL8);
    Renderbuffer(6, 64, 64, GL_RGBA8, 0, false); // its view failed
    Renderbuffer(7, 64, 64, GL_RGBA16F);
    Renderbuffer(8, 64, 64, GL_RGBA32UI);
    Texture(1, 1, 64, 64, 1, GL_RGBA8);
    Texture(2, 2, 64, 64, 4, GL_RGBA8);
    Texture(3, 1, 64, 64, 1, GL_SRGB8_ALPHA8);
    struct Case {
        const char *what;
        // A row has three to five values. The optional fifth is the zOffset: {0, GL_TEXTURE, 2, 0,
        // 7} asks for layer 7 of a 3D texture of depth 4, whose layers run from 0 to 3, so the
        // attachment is incomplete.
        std::vector<std::vector<uint32_t>> attach; // point, type, name, layered
        std::vector<uint32_t> drawBuffers;
        uint32_t readBuffer;
        // 0x8CD5 is the one code the loop below treats as complete; any other value expects a
        // return of 0 and a width of 0.
        uint32_t status;
    } cases[] = {
        {"stencil only, no buffers", {{9, GL_RENDERBUFFER, 3}}, {}, 0, 0x8CD5},
        {"one depth-stencil at both points", {{8, GL_RENDERBUFFER, 5}, {9, GL_RENDERBUFFER, 5}}, {}, 0, 0x8CD5},
        {"64x64 with 64x32", {{0, GL_RENDERBUFFER, 1}, {8, GL_RENDERBUFFER, 2}}, {GL_COLOR_ATTACHMENT0}, 0, 0x8CD9},
        {"4 samples against 0", {{0, GL_RENDERBUFFER, 4}, {9, GL_RENDERBUFFER, 3}}, {}, 0, 0x8D56},
        {"layered 3D after plain 2D", {{0, GL_TEXTURE, 1}, {1, GL_TEXTURE, 2, 1}}, {}, 0, 0x8DA8},
        {"layered 3D before plain 2D", {{0, GL_TEXTURE, 2, 1}, {1, GL_TEXTURE, 1}}, {}, 0, 0x8DA8},
        {"attachment 2 empty", {{0, GL_RENDERBUFFER, 1}}, {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT2}, 0, 0x8CDB},
        {"draw buffer outside the attachments", {{0, GL_RENDERBUFFER, 1}}, {GL_BACK}, 0, 0x8CDB},
        {"draw buffer far outside", {{0, GL_RENDERBUFFER, 1}}, {GL_COLOR_ATTACHMENT0 + 4000}, 0, 0x8CDB},
        {"read buffer empty", {{0, GL_RENDERBUFFER, 1}}, {}, GL_COLOR_ATTACHMENT1, 0x8CDC},
        {"nothing attached", {}, {}, 0, 0x8CD7},
        {"a failed view", {{0, GL_RENDERBUFFER, 6}}, {}, 0, 0x8CD6},
        {"a missing renderbuffer", {{0, GL_RENDERBUFFER, 9}}, {}, 0, 0x8CD6},
        {"a missing texture", {{0, GL_TEXTURE, 9}}, {}, 0, 0x8CD6},
        {"depth format at a colour point", {{0, GL_RENDERBUFFER, 2}}, {}, 0, 0x8CD6},
        {"colour format at the depth point", {{8, GL_RENDERBUFFER, 1}}, {}, 0, 0x8CD6},
        {"a layer past the 3D depth", {{0, GL_TEXTURE, 2, 0, 7}}, {}, 0, 0x8CD6},
        {"an unknown object type", {{0, 0x1234, 1}}, {}, 0, 0x8CD6},
        {"colour and depth", {{0, GL_RENDERBUFFER, 1}, {8, GL_RENDERBUFFER, 5}}, {GL_COLOR_ATTACHMENT0}, GL_COLOR_ATTACHMENT0, 0x8CD5},
    };
    for (const Case &c : cases) {
        __GlFramebuffer fb;
        __glInitFramebufferRecord(&fb, 3);
        // Draw and read buffers come from the case alone. Without this, whatever the init call put
        // there could decide the status of cases that list no buffers.
        std::memset(fb.drawBuffers, 0, sizeof fb.drawBuffers);
        fb.readBuffer = c.readBuffer;
        for (size_t i = 0; i < c.drawBuffers.size(); i++)
            fb.drawBuffers[i] = c.drawBuffers[i];
        fb.drawBufferCount = int32_t(c.drawBuffers.size());
        for (const auto &a : c.attach) {
            // Short rows leave out the layered flag, so the size is tested before the fourth value
            // is read.
            Attach(fb, a[0], a[1], a[2], a.size() > 3 ? uint8_t(a[3]) : 0);
            if (a.size() > 4)
                fb.attachments[a[0]].zOffset = int32_t(a[4]);
        }
        const uint32_t complete = Check(fb);
        EXPECT_EQ(fb.status, c.status) << c.what;
        EXPECT_EQ(complete, c.status == 0x8CD5 ? 1u : 0u) << c.what;
        // The known flag is expected for incomplete results too: a failure is remembered just like
        // a success, and only the complete flag tells them apart.
        EXPECT_TRUE(fb.flags & kGlFbStatusKnown) << c.what;
        EXPECT_EQ((fb.flags & kGlFbComplete) != 0, c.status == 0x8CD5) << c.what;
        if (c.status != 0x8CD5) {
            EXPECT_EQ(fb.width, 0) << c.what;
        }
    }
}

// The attachment order matters here: integer at point 0, sRGB at point 1, float at point 2. The
// float and integer flags describe only the last point, so integerColor is 0 although point 0 is
// an integer format.
TEST_F(GlFramebufferStatus, TheCacheAnswersAndKeepsTheLastAttachmentsFlags)
{
    Renderbuffer(1, 32, 16, GL_RGBA16F);
    Renderbuffer(2, 32, 16, GL_RGBA32UI);
    Texture(3, 1, 32, 16, 1, GL_SRGB8_ALPHA8);
    __GlFramebuffer fb;
    __glInitFramebufferRecord(&fb, 5);
    std::memset(fb.drawBuffers, 0, sizeof fb.drawBuffers);
    fb.readBuffer = 0;
    Attach(fb, 0, GL_RENDERBUFFER, 2);
    Attach(fb, 1, GL_TEXTURE, 3);
    Attach(fb, 2, GL_RENDERBUFFER, 1);
    ASSERT_EQ(Check(fb), 1u);
    EXPECT_EQ(fb.width, 32);
    EXPECT_EQ(fb.height, 16);
    EXPECT_EQ(fb.floatColor, 1) << "the last point examined is the float one";
    EXPECT_EQ(fb.integerColor, 0);
    // Unlike the two flags above, this one is still 1 although the sRGB texture is at point 1 and
    // a format that is not sRGB follows it.
    EXPECT_EQ(gc_->framebuffer.srgbAttachment, 1);
    // A change the front end did not report leaves the cached answer.
    Attach(fb, 3, GL_RENDERBUFFER, 9);
    // Name 9 is not in the table, so a new walk would have to fail. Getting 1 again shows that the
    // answer came from the flags.
    EXPECT_EQ(Check(fb), 1u);
    // Clearing the flags is what makes the next check walk the attachments again, and it now finds
    // the missing renderbuffer at point 3.
    fb.flags &= ~(kGlFbStatusKnown | kGlFbComplete);
    EXPECT_EQ(Check(fb), 0u);
    EXPECT_EQ(fb.status, 0x8CD6u);
}

TEST(GlHwRenderbufferSamples, EachFamilyMapsTheRequest)
{
    const int32_t requests[] = {0, 1, 2, 3, 4, 5, 8, 9, 16};
    // For 12, requests up to 8 round up to 1, 2, 4 or 8, so 3 gives 4 and 5 gives 8. Above 8 the
    // request passes through unchanged, so 9 stays 9.
    const int32_t chip12[] = {0, 1, 2, 4, 4, 8, 8, 9, 16};
    // For 14 there are just two results: 0 and 1 give 0, and every request tested from 2 upwards
    // gives 4, even 16.
    const int32_t others[] = {0, 0, 4, 4, 4, 4, 4, 4, 4};
    for (size_t i = 0; i < std::size(requests); i++) {
        EXPECT_EQ(__glHwEffectiveSamples(12, requests[i]), chip12[i]) << requests[i];
        EXPECT_EQ(__glHwEffectiveSamples(14, requests[i]), others[i]) << requests[i];
    }
}

// Storage through slots 172-174: the surface and its view per format
// class, a refused format, a failed view leaving the record empty (and the
// framebuffer then incomplete), and deletion giving everything back.
TEST_F(GlFramebufferStatus, RenderbufferStorageMakesTheSurfaceAndItsView)
{
    __GlHwContext *hw = __glHwContextOf(gc_);
    // The count is taken after a flush here and again after a flush at the end, so both are read
    // in the same state and a surface that was not given back shows as a difference.
    __glHwFlushAll(&hw->device);
    const size_t allocations = simd3dkmt::LiveAllocationCount();
    struct Case {
        // The id becomes formatIndex. Index 69 appears with GL_RGBA8, which succeeds, and with
        // GL_RGB16F, which is refused, so it is the internal format that decides.
        uint32_t format, id;
        uint32_t cls, viewKind, code;
        bool made;
    } cases[] = {
        {GL_RGBA8, 69, kGlHwRenderbufferColour, kCilViewRenderTarget, 0x1C, true},
        {GL_DEPTH24_STENCIL8, 52, kGlHwRenderbufferDepthStencil, kCilViewDepthStencil, 0x2D, true},
        {GL_STENCIL_INDEX8, 90, kGlHwRenderbufferStencil, kCilViewDepthStencil, 132, true},
        {GL_RGB16F, 69, 0, 0, 0, false},
    };
    for (const Case &c : cases) {
        __GlRenderbuffer rb = {};
        rb.width = 32, rb.height = 16, rb.internalFormat = c.format, rb.formatIndex = int32_t(c.id);
        // Must come before the storage call: it provides the record in hwSurface whose second
        // pointer storage fills with the view.
        ASSERT_EQ(gc_->hwProcs.slot[kGlHwInitRenderbuffer](gc_, reinterpret_cast<uintptr_t>(&rb), 0, 0), 1u);
        ASSERT_NE(rb.hwSurface, nullptr);
        const uintptr_t made = gc_->hwProcs.slot[kGlHwRenderbufferStorage](gc_, reinterpret_cast<uintptr_t>(&rb), 0, 0);
        EXPECT_EQ(made, c.made ? 1u : 0u) << std::hex << c.format;
        EXPECT_EQ(uint32_t(rb.formatClass), c.cls);
        auto *view = static_cast<CilView *>(static_cast<void **>(rb.hwSurface)[1]);
        EXPECT_EQ(view != nullptr, c.made);
        if (view) {
            EXPECT_EQ(view->kind, c.viewKind);
            EXPECT_EQ(view->resource->format, c.code);
            EXPECT_EQ(view->resource->width, 32u);
            // A second storage call replaces the surface.
            EXPECT_EQ(gc_->hwProcs.slot[kGlHwRenderbufferStorage](gc_, reinterpret_cast<uintptr_t>(&rb), 0, 0), 1u);
        }
        // Runs for the refused format as well, since the init call gave that renderbuffer a record
        // even though no surface was made.
        gc_->hwProcs.slot[kGlHwDeleteRenderbuffer](gc_, reinterpret_cast<uintptr_t>(&rb), 0, 0);
        EXPECT_EQ(rb.hwSurface, nullptr);
    }
    // The first view fails: nothing kept, and a framebuffer naming it is
    // incomplete.
    rbs_[1] = {};
    // An element of the fixture array rather than a local, because the name table will hold its
    // address until TearDown releases the table.
    __GlRenderbuffer &rb = rbs_[1];
    rb.name = 1, rb.width = 32, rb.height = 16, rb.internalFormat = GL_RGBA8, rb.formatIndex = 69;
    gc_->hwProcs.slot[kGlHwInitRenderbuffer](gc_, reinterpret_cast<uintptr_t>(&rb), 0, 0);
    // The switch is a global, so it is set for this one call and cleared straight after; left set,
    // it could fail surfaces made by later code.
    __glHwSurfaceFailAt = 4;
    EXPECT_EQ(gc_->hwProcs.slot[kGlHwRenderbufferStorage](gc_, reinterpret_cast<uintptr_t>(&rb), 0, 0), 0u);
    __glHwSurfaceFailAt = 0;
    // The record itself survives the failure and only its view is null, which is the state the
    // first test imitates by passing view as false.
    EXPECT_EQ(static_cast<void **>(rb.hwSurface)[1], nullptr);
    ASSERT_TRUE(__glNamesStore(gc_, gc_->renderbufferNames, 1, &rb));
    __GlFramebuffer fb;
    __glInitFramebufferRecord(&fb, 4);
    std::memset(fb.drawBuffers, 0, sizeof fb.drawBuffers);
    fb.readBuffer = 0;
    Attach(fb, 0, GL_RENDERBUFFER, 1);
    EXPECT_EQ(Check(fb), 0u);
    EXPECT_EQ(fb.status, 0x8CD6u);
    gc_->hwProcs.slot[kGlHwDeleteRenderbuffer](gc_, reinterpret_cast<uintptr_t>(&rb), 0, 0);
    __glHwFlushAll(&hw->device);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations);
}

// A framebuffer object of a colour and a depth-stencil renderbuffer bound
// through slots 170 and 171: one combined depth-stencil target and no
// stencil view, then glClear of it read back from adapter memory (a
// framebuffer object's rows are not flipped), then unbinding.
TEST_F(GlFramebufferStatus, ABoundFramebufferObjectIsClearedThroughItsTargets)
{
    __GlHwContext *hw = __glHwContextOf(gc_);
    __GlRenderbuffer &colour = rbs_[1], &ds = rbs_[2];
    colour = {}, ds = {};
    colour.name = 1, colour.width = 32, colour.height = 16, colour.internalFormat = GL_RGBA8, colour.formatIndex = 69;
    ds.name = 2, ds.width = 32, ds.height = 16, ds.internalFormat = GL_DEPTH24_STENCIL8, ds.formatIndex = 52;
    for (__GlRenderbuffer *rb : {&colour, &ds}) {
        gc_->hwProcs.slot[kGlHwInitRenderbuffer](gc_, reinterpret_cast<uintptr_t>(rb), 0, 0);
        ASSERT_EQ(gc_->hwProcs.slot[kGlHwRenderbufferStorage](gc_, reinterpret_cast<uintptr_t>(rb), 0, 0), 1u);
        ASSERT_TRUE(__glNamesStore(gc_, gc_->renderbufferNames, rb->name, rb));
    }
    // Reads the view from the record's second pointer, so it is meaningful only after storage has
    // succeeded.
    auto viewOf = [](const __GlRenderbuffer &rb) { return static_cast<CilView *>(static_cast<void **>(rb.hwSurface)[1]); };
    __GlFramebuffer fb;
    __glInitFramebufferRecord(&fb, 6);
    std::memset(fb.drawBuffers, 0, sizeof fb.drawBuffers);
    fb.drawBuffers[0] = GL_COLOR_ATTACHMENT0;
    fb.drawBuffers[1] = GL_BACK; // names no attachment
    fb.drawBufferCount = 2;
    fb.readBuffer = GL_COLOR_ATTACHMENT0;
    Attach(fb, 0, GL_RENDERBUFFER, 1);
    Attach(fb, 8, GL_RENDERBUFFER, 2);
    Attach(fb, 9, GL_RENDERBUFFER, 2);
    // fb is a local, so the context's previous pointers are kept to be restored before it goes out
    // of scope.
    __GlFramebuffer *savedDraw = gc_->framebuffer.drawFramebuffer, *savedRead = gc_->framebuffer.readFramebuffer;
    gc_->framebuffer.drawFramebuffer = gc_->framebuffer.readFramebuffer = &fb;
    gc_->hwProcs.slot[kGlHwBindDrawFramebuffer](gc_, 0, reinterpret_cast<uintptr_t>(&fb), 0);
    gc_->hwProcs.slot[kGlHwBindReadFramebuffer](gc_, 0, reinterpret_cast<uintptr_t>(&fb), 0);
    // A reference to the live state, not a copy, so the checks after the later slot calls see what
    // those calls changed.
    const __GlHwRenderTargets &t = hw->state.targets;
    EXPECT_EQ(t.colour[0], viewOf(colour));
    EXPECT_EQ(t.colour[1], nullptr);
    EXPECT_EQ(t.depth, viewOf(ds));
    EXPECT_EQ(t.stencil, nullptr) << "one combined target";
    EXPECT_EQ(t.readColour, viewOf(colour));

    // Clear all, then a scissored box in another colour.
    gc_->fragment.clearColor.f[0] = 0.6f, gc_->fragment.clearColor.f[1] = 0.2f;
    gc_->fragment.clearColor.f[2] = 1.0f, gc_->fragment.clearColor.f[3] = 0.4f;
    gc_->hwProcs.slot[129](gc_, 0x4000, 0, 0);
    gc_->enables.scissorTest = 1;
    // x 3, y 2, width 5, height 4: columns 3 to 7 and rows 2 to 5, or 20 of the 512 pixels.
    gc_->raster.scissor[0] = 3, gc_->raster.scissor[1] = 2, gc_->raster.scissor[2] = 5, gc_->raster.scissor[3] = 4;
    // Only red and green change; blue and alpha keep the values of the first clear, which is why
    // the expected words below share their upper two bytes.
    gc_->fragment.clearColor.f[0] = 0.0f, gc_->fragment.clearColor.f[1] = 0.8f;
    gc_->hwProcs.slot[129](gc_, 0x4000, 0, 0);
    gc_->enables.scissorTest = 0;
    __glHwFlushAll(&hw->device);
    // Converts to 8 bits with rounding, red in the lowest byte. 0.6, 0.2, 1.0 and 0.4 give 153,
    // 51, 255 and 102, so outside is 0x66FF3399 and inside is 0x66FFCC00.
    auto q = [](float c) { return uint32_t(std::lround(c * 255.0f)); };
    const uint32_t outside = q(0.6f) | q(0.2f) << 8 | q(1.0f) << 16 | q(0.4f) << 24;
    const uint32_t inside = q(0.0f) | q(0.8f) << 8 | q(1.0f) << 16 | q(0.4f) << 24;
    __GlHwBufferLockResult r = {};
    ASSERT_EQ(gc_->hwProcs.slot[kGlHwLockBuffer](gc_, GL_COLOR, 1, reinterpret_cast<uintptr_t>(&r)), 1u);
    ASSERT_NE(r.address, nullptr);
    // Mismatches are counted so that a bad clear gives one failure instead of hundreds.
    size_t wrong = 0;
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < 32; x++) {
            uint32_t w;
            // Rows are stepped by the returned pitch, which need not equal the 128 bytes that 32
            // pixels take.
            std::memcpy(&w, static_cast<uint8_t *>(r.address) + y * r.pitch + x * 4, 4);
            // The box is off centre vertically, so a flipped image could not pass: rows 2 to 5
            // would land on rows 10 to 13 and 40 pixels would be wrong.
            const bool in = x >= 3 && x < 8 && y >= 2 && y < 6;
            wrong += w != (in ? inside : outside);
        }
    EXPECT_EQ(wrong, 0u);
    gc_->hwProcs.slot[kGlHwUnlockBuffer](gc_, GL_COLOR, 0, 0);

    // A changed attachment leaves the targets unless kept.
    gc_->hwProcs.slot[kGlHwFramebufferRenderbufferChanged](gc_, reinterpret_cast<uintptr_t>(&fb), 0, 1);
    EXPECT_EQ(t.colour[0], viewOf(colour));
    gc_->hwProcs.slot[kGlHwFramebufferRenderbufferChanged](gc_, reinterpret_cast<uintptr_t>(&fb), 0, 0);
    EXPECT_EQ(t.colour[0], nullptr);
    // The third argument is the attachment point, so 8 drops the depth target in the same way.
    gc_->hwProcs.slot[kGlHwFramebufferRenderbufferChanged](gc_, reinterpret_cast<uintptr_t>(&fb), 8, 0);
    EXPECT_EQ(t.depth, nullptr);

    // The pointers are restored first, then the null binds take fb out of the hardware state, and
    // only then are the renderbuffers deleted, so no surface is destroyed while still bound as a
    // target.
    gc_->framebuffer.drawFramebuffer = savedDraw, gc_->framebuffer.readFramebuffer = savedRead;
    gc_->hwProcs.slot[kGlHwBindDrawFramebuffer](gc_, 0, 0, 0);
    gc_->hwProcs.slot[kGlHwBindReadFramebuffer](gc_, 0, 0, 0);
    for (__GlRenderbuffer *rb : {&colour, &ds})
        gc_->hwProcs.slot[kGlHwDeleteRenderbuffer](gc_, reinterpret_cast<uintptr_t>(rb), 0, 0);
}

} // namespace gl_completeness_test
