// The software device of a context made current on a 64 x 64 window: its
// table, the descriptors made at make-current, their release on every
// failure, and the draw's locks through the back end's hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "context/gl_enums.h"
#include "context/validate.h"
#include "draw_request_builder.h"
#include "gl_fixture.h"
#include "hw/pixel_formats.h"
#include "hw/surfaces.h"
#include "software/device.h"
#include "software/procs.h"
#include "software/renderers.h"
#include "software/span.h"
#include "sw_fragments_scene.h"
#include "sw_locked_memory.h"

namespace
{

constexpr uint32_t kSwRender = gl::GL_RENDER;
using gl::GL_BACK;
using gl::GL_COLOR;
using gl::GL_DEPTH;
using gl::GL_LEFT;

// Fixture for the tests below: SetUp leaves gc_ as a current context on a real window, so tests
// reach the software device through gc_->swDevice and gc_->swProcs. Tests that alter the context
// put their changes back themselves, because TearDown still has to close it.
class SwDeviceTest : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlWindowTest::SetUp();
        ASSERT_TRUE(Load());
        runtime_.SetCallbackProcs();
        // A double-buffered format with depth and stencil.
        const uint32_t count = __glHwDescribePixelFormat(1, sizeof(__GlPixelFormat), nullptr, 1);
        // Pixel formats are numbered from 1, so 0 can stand for "none found" and also ends the
        // search at the first match.
        int format = 0;
        for (uint32_t i = 1; i <= count && !format; i++) {
            // Zeroed for each format, so that no field of the previous one can satisfy the test
            // below.
            __GlPixelFormat r = {};
            __glHwDescribePixelFormat(int32_t(i), sizeof r, &r, 1);
            // All four properties are needed: the tests draw to GL_BACK and GL_LEFT and expect
            // separate depth and stencil locks.
            if ((r.pfd.dwFlags & PFD_DOUBLEBUFFER) && (r.pfd.dwFlags & PFD_SUPPORT_OPENGL) && r.pfd.cDepthBits &&
                r.pfd.cStencilBits)
                format = int(i);
        }
        ASSERT_GT(format, 0);
        windowClass_ = "SwDeviceWindow";
        WNDCLASSA wc = {};
        wc.lpfnWndProc = WindowProc;
        wc.lpszClassName = windowClass_;
        ASSERT_NE(RegisterClassA(&wc), 0);
        // A WS_POPUP window without a border has a client area as large as the window, so the
        // drawable is exactly 64 x 64. The feedback values and the height check further down
        // depend on that.
        window_ = CreateWindowExA(0, windowClass_, "gl", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr, nullptr,
                                  nullptr, nullptr);
        dc_ = GetDC(window_);
        // The pixel format has to be set on the device context before wglCreateContext, which
        // makes the context for that format.
        ASSERT_TRUE(SetPixelFormat(dc_, format, nullptr));
        rc_ = wglCreateContext(dc_);
        ASSERT_NE(rc_, nullptr);
        ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
        gc_ = __glCurrentContext();
        ASSERT_NE(gc_, nullptr);
    }
    void TearDown() override
    {
        // The context and window go first, while what the base fixture loaded is still there.
        CloseWindowContext();
        GlWindowTest::TearDown();
    }
};

// Lock calls as the hooks saw them: C, D, S for locks (lower case for
// unlocks), each followed by + when the back end's lock answered.
std::string g_swDeviceLog;
// The hooks are plain functions without a user pointer, so the procs they forward to live here.
// They have to be filled in before the hooks are put into the hardware table.
__GlHwProc g_swRealLock, g_swRealUnlock;
uintptr_t SwRecordingLock(__GlContext *gc, uintptr_t buffer, uintptr_t flags, uintptr_t result)
{
    // The letter is logged before the real lock is called, so a refused lock still shows, as a
    // letter without a +. Whatever is neither colour nor depth counts as stencil.
    g_swDeviceLog += buffer == GL_COLOR ? 'C' : buffer == GL_DEPTH ? 'D' : 'S';
    const uintptr_t answer = g_swRealLock(gc, buffer, flags, result);
    if (answer)
        g_swDeviceLog += '+';
    return answer;
}
uintptr_t SwRecordingUnlock(__GlContext *gc, uintptr_t buffer, uintptr_t a, uintptr_t b)
{
    // Unlocks log a lower-case letter and no answer, so a + in the log belongs to the lock just
    // before it.
    g_swDeviceLog += buffer == GL_COLOR ? 'c' : buffer == GL_DEPTH ? 'd' : 's';
    return g_swRealUnlock(gc, buffer, a, b);
}

// Checks the tables and descriptors as make-current left them, before anything has been drawn.
TEST_F(SwDeviceTest, TheTableAndTheDescriptorsAfterMakeCurrent)
{
    __GlSwDevice *device = gc_->swDevice;
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->alphaTableSize, 256u);
    EXPECT_EQ(device->half, 0.5f);
    ASSERT_NE(device->spanColors, nullptr);
    ASSERT_NE(device->spanMask, nullptr);
    const __GlHwProc *slot = gc_->swProcs.slot;
    for (uint32_t i = 0; i < kGlHwProcCount; i++) {
        // Slots 3, 4, 6 and 13 to 16 are expected to be null; an entry appearing there fails the
        // test just as a missing one elsewhere does.
        const bool empty = i == 3 || i == 4 || i == 6 || (i >= 13 && i <= 16);
        EXPECT_EQ(slot[i] == nullptr, empty) << "slot " << i;
        // Where both tables have an entry, the two must differ. Exempt are the device slot, which
        // holds no procedure, and slots 21, 24, 25 and 116 to 119. Whoever makes another slot
        // common to both tables has to add it here.
        if (!empty && i != kGlSwDeviceSlot && gc_->hwProcs.slot[i] && i != 21 && i != 24 && i != 25 &&
            (i < 116 || i > 119)) {
            EXPECT_NE(slot[i], gc_->hwProcs.slot[i]) << "a hardware entry in software slot " << i;
        }
    }
    // This slot carries the device pointer itself, cast to the procedure type, so it must not be
    // called.
    EXPECT_EQ(reinterpret_cast<__GlSwDevice *>(slot[kGlSwDeviceSlot]), device);
    EXPECT_EQ(slot[kGlSwBeginPrimitiveCached], slot[kGlSwBeginPrimitive]);
    if (gc_->hwProcs.slot[25]) {
        EXPECT_EQ(slot[25], gc_->hwProcs.slot[25]);
    }
    // The draws' end slots answer success.
    EXPECT_EQ(slot[kGlSwEndDrawA](gc_, 0, 0, 0), 1u);
    EXPECT_EQ(slot[kGlSwEndDrawB](gc_, 0, 0, 0), 1u);

    __GlDrawable *d = gc_->drawDrawable;
    ASSERT_NE(d, nullptr);
    const uint32_t *w = d->config.words;
    EXPECT_NE(d->swOwner, nullptr);
    EXPECT_NE(d->swBuffers[kGlBufferFrontLeft], nullptr);
    EXPECT_NE(d->swBuffers[kGlBufferFront], nullptr);
    EXPECT_NE(d->swBuffers[kGlSwBlockExtra], nullptr);
    // Both sides are booleans, so this fails when a descriptor is missing and also when one was
    // made that the configuration did not ask for. Depth and stencil are checked the same way.
    EXPECT_EQ(d->swBuffers[kGlBufferBackLeft] != nullptr, w[kGlSwCfgDouble] != 0);
    EXPECT_EQ(d->swBuffers[kGlBufferDepth] != nullptr, w[kGlSwCfgDepth] != 0);
    EXPECT_EQ(d->swBuffers[kGlBufferStencil] != nullptr, w[kGlSwCfgStencil] != 0);
    EXPECT_EQ(d->swBuffers[kGlBufferAccum], nullptr);
    if (w[kGlSwCfgDouble]) {
        EXPECT_EQ(device->drawBuffer, d->swBuffers[kGlBufferBackLeft]) << "GL_BACK";
    }
    // Scales from the front buffer and the depth buffer.
    EXPECT_EQ(device->redScale, d->swBuffers[kGlBufferFrontLeft]->redScale);
    // Without depth bits there is no depth descriptor to read, and the scale is expected to be 0.
    EXPECT_EQ(device->depthScale, w[kGlSwCfgDepth] ? d->swBuffers[kGlBufferDepth]->depthMaxFloat : 0.0f);
}

// Number of allocations that still succeed before one fails. With 2, the calls see 2, 1 and 0, so
// the third returns null; the unsigned counter then wraps to its largest value and later calls
// succeed again.
uint32_t g_swFailIn;
void *(*g_swRealAllocateArray)(uint32_t count, uint32_t size);
void *SwFailingAllocateArray(uint32_t count, uint32_t size)
{
    if (g_swFailIn-- == 0)
        return nullptr;
    return g_swRealAllocateArray(count, size);
}

// Moves a single allocation failure along the attach, one step further each round, until the
// attach gets through without meeting it.
TEST_F(SwDeviceTest, AnAttachFailureAtEachDescriptorFreesEverything)
{
    __GlDrawable *d = gc_->drawDrawable;
    // What make-current attached is released first, so that the attach below has to allocate each
    // descriptor anew. The buffers go before their owner.
    d->swFreeAll(d);
    d->swFreeOwner(d);
    g_swRealAllocateArray = d->allocateArray;
    d->allocateArray = SwFailingAllocateArray;
    uint32_t failures = 0;
    // The loop has no end condition of its own. If an attach makes n allocations, rounds 0 to n -
    // 1 fail and round n succeeds, so failures ends up equal to n.
    for (uint32_t k = 0;; k++) {
        g_swFailIn = k;
        const uintptr_t answer = __glSwAttachBuffers(gc_, 0, 0, 0);
        if (answer) {
            break;
        }
        failures++;
        // A failed attach must leave neither the owner nor a descriptor behind, including those
        // made before the failing allocation. The next round also relies on this to start from
        // nothing.
        EXPECT_EQ(d->swOwner, nullptr) << k;
        for (uint32_t b = 0; b < kGlSwBlocks; b++)
            ASSERT_EQ(d->swBuffers[b], nullptr) << "descriptor " << b << " after a fault at " << k;
        // Stops the test if the attach keeps failing, since the loop would otherwise run on.
        ASSERT_LT(k, 20u);
    }
    // The real allocator goes back before the teardown works on the drawable again.
    d->allocateArray = g_swRealAllocateArray;
    EXPECT_GE(failures, 4u) << "blocks 0, 9 and 8 at least, and what the configuration asks for";
    EXPECT_NE(d->swBuffers[kGlBufferFrontLeft], nullptr);
}

TEST_F(SwDeviceTest, ADeviceThatCannotBeMadeFailsTheContextWithNothingLeft)
{
    // The steps count from 1 because 0 in __glSwInitFailAt means that nothing is made to fail.
    for (uint32_t step = 1; step <= 4; step++) {
        __glSwInitFailAt = step;
        HGLRC rc = wglCreateContext(dc_);
        // Reset straight after the call, before anything is checked, so that later context
        // creation is not affected.
        __glSwInitFailAt = 0;
        EXPECT_EQ(rc, nullptr) << "allocation " << step;
        // A context that was made in spite of the failure is deleted, so that one bad step does
        // not burden the next.
        if (rc)
            wglDeleteContext(rc);
    }
}

// Draws with different draw buffers and lock masks, and reads from the hooks' log which buffers
// were locked, in which order, and whether each granted lock was given back.
TEST_F(SwDeviceTest, DrawLocksInOrderWithTheFrontUnderLeftAndNoDepthWithoutTheTest)
{
    __GlSwDevice *device = gc_->swDevice;
    __GlDrawable *d = gc_->drawDrawable;
    // Without a back buffer GL_BACK and GL_LEFT could not be told apart by their locks.
    ASSERT_NE(d->config.words[kGlSwCfgDouble], 0u) << "a double-buffered format";
    // Both real procs are saved before either slot is replaced; a hook that forwarded to itself
    // would recurse without end.
    g_swRealLock = gc_->hwProcs.slot[kGlHwLockBuffer];
    g_swRealUnlock = gc_->hwProcs.slot[kGlHwUnlockBuffer];
    ASSERT_NE(g_swRealLock, nullptr);
    gc_->hwProcs.slot[kGlHwLockBuffer] = SwRecordingLock;
    gc_->hwProcs.slot[kGlHwUnlockBuffer] = SwRecordingUnlock;
    struct Case {
        uint32_t drawBuffer, renderMode;
        uint8_t lockMask;
        const char *colour; // the colour locks expected, in order
        bool depth, stencil;
    } cases[] = {
        {GL_BACK, kSwRender, 0, "C", false, false},
        {GL_BACK, kSwRender, kGlSwLockDepth, "C", true, false},
        {GL_BACK, kSwRender, kGlSwLockDepth | kGlSwLockStencil, "C", true, true},
        {GL_LEFT, kSwRender, 0, "CCC", false, false}, // the back, block 0, the front
        {GL_LEFT, kSwRender, kGlSwLockDepth, "CCC", true, false},
        {GL_BACK, 0x1C02 /* GL_SELECT */, kGlSwLockDepth, "", false, false},
    };
    for (const Case &c : cases) {
        // The field alone changes nothing in the device; the select call that follows turns it
        // into the device's draw buffer.
        gc_->fragment.drawBuffers[0] = c.drawBuffer;
        __glSwSelectDrawBuffer(gc_);
        // Set directly rather than through GL state, so each case decides by itself which of depth
        // and stencil the draw locks.
        device->lockMask = c.lockMask;
        gc_->renderMode = c.renderMode;
        g_swDeviceLog.clear();
        gc_->swProcs.slot[kGlSwDrawPrimitive](gc_, 0, 0, 0);
        // Locks as asked, then the unlocks in the same order.
        std::string locks, unlocks;
        // Splits the log into locks and unlocks and drops the + marks. "C+D+cd" becomes "CD" and
        // "cd".
        for (char ch : g_swDeviceLog)
            if (ch == 'C' || ch == 'D' || ch == 'S')
                locks += ch;
            else if (ch != '+')
                unlocks += ch;
        // Under GL_LEFT one more colour lock is expected after the depth lock, so the case with
        // kGlSwLockDepth gives "CCC" and "DC", together "CCCDC". GL_BACK with depth and stencil
        // gives "CDS".
        std::string expected = c.colour;
        if (c.depth)
            expected += c.drawBuffer == GL_LEFT ? "DC" : "D";
        if (c.stencil)
            expected += c.drawBuffer == GL_LEFT ? "SC" : "S";
        EXPECT_EQ(locks, expected) << g_swDeviceLog;
        // Every lock the back end granted is given back, in the order taken.
        std::string granted;
        // Collects the letters followed by a +, in lower case, to compare with the unlocks. "C+Dc"
        // gives "c": the refused depth lock must not be unlocked. Writing the bound as i + 1 keeps
        // an empty log, as selection leaves it, from underflowing.
        for (size_t i = 0; i + 1 < g_swDeviceLog.size(); i++)
            if (g_swDeviceLog[i + 1] == '+')
                granted += char(g_swDeviceLog[i] - 'A' + 'a');
        EXPECT_EQ(unlocks, granted) << g_swDeviceLog;
        // If no lock were granted, the comparison above would hold with two empty strings and
        // prove nothing, so a rendering draw must have had at least one.
        if (c.renderMode == kSwRender) {
            EXPECT_FALSE(granted.empty()) << "the back end's lock answers " << g_swDeviceLog;
        }
        // Nothing stays addressable after the draw.
        for (uint32_t b = 0; b < kGlSwBlocks; b++)
            if (d->swBuffers[b]) {
                // The unlock has to clear the address the lock stored; a pointer left here would
                // refer to memory that is no longer locked.
                EXPECT_EQ(d->swBuffers[b]->address, nullptr) << b;
            }
    }
    // Render mode, draw buffer and real procs go back before the teardown uses the context.
    gc_->renderMode = kSwRender;
    gc_->fragment.drawBuffers[0] = GL_BACK;
    __glSwSelectDrawBuffer(gc_);
    gc_->hwProcs.slot[kGlHwLockBuffer] = g_swRealLock;
    gc_->hwProcs.slot[kGlHwUnlockBuffer] = g_swRealUnlock;
}

TEST_F(SwDeviceTest, ABlendedDepthTestedGradientMatchesGlsRules)
{
    using namespace gl_sw_fragments_scene;
    // Noted before the scene runs, to show at the end that drawing it left the context's drawable
    // and the device's enables as they were.
    const __GlDrawable *draw = gc_->drawDrawable;
    const uint32_t enables = gc_->swDevice->enables;
    const gl_sw_fragments_scene::Result r = Scene(gc_).Draw();
    ASSERT_TRUE(r.drawn);
    // The reference is computed without being given the context, so agreement does not come from
    // sharing the device's state.
    const std::vector<uint32_t> reference = Scene::Reference();
    int blended = 0, kept = 0;
    for (int i = 0; i < kSize * kSize; i++) {
        ASSERT_EQ(r.pixels[i], reference[i]) << "pixel " << i % kSize << "," << i / kSize;
        // Works out again from the two layers' depths which pixels the overlay wins (oz < bz,
        // blended) and which keep the background. More than 100 of each are required, so that
        // neither outcome of the depth test goes untried.
        float b[4], o[4];
        uint32_t bz, oz;
        Background(i % kSize, i / kSize, b, &bz);
        Overlay(i % kSize, i / kSize, o, &oz);
        (oz < bz ? blended : kept)++;
    }
    EXPECT_GT(blended, 100);
    EXPECT_GT(kept, 100);
    EXPECT_EQ(gc_->drawDrawable, draw) << "the context's state given back";
    EXPECT_EQ(gc_->swDevice->enables, enables);
}

} // namespace

// Feedback and selection through the application's entries and the device's
// begin-primitive and draw slots: the draw request as the back end fills it
// for a Y-inverted 64 x 64 window, the values and hit records GL's rules
// give, and glRenderMode's counts.
namespace
{

// Turns the entry in a dispatch slot into a typed function pointer. Nothing checks F against the
// slot, so the caller must name the type that belongs to it; the step through void * only makes
// the cast between unrelated pointer types explicit.
template <typename F> F SwGl(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(simgl::ProcAt(slot)));
}
// WINAPI is part of these types because the entries use that calling convention; on 32-bit x86 a
// mismatch would unbalance the stack.
typedef void(WINAPI *SwFeedbackBufferFn)(int32_t, uint32_t, float *);
typedef void(WINAPI *SwSelectBufferFn)(int32_t, uint32_t *);
typedef int32_t(WINAPI *SwRenderModeFn)(uint32_t);
typedef void(WINAPI *SwNameFn)(uint32_t);
typedef void(WINAPI *SwVoidFn)();
typedef void(WINAPI *SwPassThroughFn)(float);
typedef uint32_t(WINAPI *SwGetErrorFn)();

// One triangle at clip z -0.5, 0 and -0.25 (window z 0.25, 0.5, 0.375),
// counter-clockwise in GL's window, drawn through the device's slots.
void SwDrawTriangle(__GlContext *gc)
{
    // The request needs the drawable's orientation and height, since window y in it runs the way
    // the drawable's rows do.
    gl_sw_request::Builder b;
    b.yInverted = gc->drawDrawable->yInverted != 0;
    b.drawableHeight = float(gc->drawDrawable->height);
    // On the 64 x 64 window, x and y map by (c + 1) * 32: -0.5 gives 16, 0 gives 32 and 0.5 gives
    // 48. These are the positions the feedback test expects.
    const float clip[3][3] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, 0.0f}, {0.0f, 0.5f, -0.25f}};
    for (const auto &c : clip) {
        gl_sw_request::Vertex v;
        v.clip[0] = c[0], v.clip[1] = c[1], v.clip[2] = c[2];
        b.vertices.push_back(v);
    }
    b.Fill(gc);
    __glValidateState(gc); // the front end's validation, as before every draw
    // The begin slot gets the primitive type and the draw slot then works on the request filled in
    // above, so the two must be called in this order.
    gc->swProcs.slot[kGlSwBeginPrimitive](gc, gl::GL_TRIANGLES, 0, 0);
    gc->swProcs.slot[kGlSwDrawPrimitive](gc, 0, 0, 0);
}

TEST_F(SwDeviceTest, FeedbackAndSelectionReachTheApplicationsBuffers)
{
    constexpr uint32_t kFeedback = 0x1C01, kSelect = 0x1C02;
    auto renderMode = SwGl<SwRenderModeFn>(kGlSlotRenderMode);
    auto getError = SwGl<SwGetErrorFn>(kGlSlotGetError);
    ASSERT_EQ(gc_->drawDrawable->height, 64);

    // Feedback: the triangle's 11 values, then a pass-through.
    std::vector<float> values(32, -1.0f);
    SwGl<SwFeedbackBufferFn>(kGlSlotFeedbackBuffer)(32, gl::GL_3D, values.data());
    // glRenderMode answers for the mode being left; leaving GL_RENDER gives 0.
    EXPECT_EQ(renderMode(kFeedback), 0);
    SwDrawTriangle(gc_);
    SwGl<SwPassThroughFn>(kGlSlotPassThrough)(2.0f);
    // 2 values for the polygon token and vertex count, 3 x 3 coordinates, and 2 for the
    // pass-through token and its value: 2 + 9 + 2 = 13.
    EXPECT_EQ(renderMode(gl::GL_RENDER), 13);
    // 1795 is GL_POLYGON_TOKEN and 1792 GL_PASS_THROUGH_TOKEN. The y values 16, 16, 48 count from
    // the bottom as GL does, whichever way the drawable's rows run.
    const std::vector<float> want = {1795, 3, 16, 16, 0.25f, 48, 16, 0.5f, 32, 48, 0.375f, 1792, 2};
    EXPECT_EQ(std::vector<float>(values.begin(), values.begin() + 13), want);
    EXPECT_EQ(values[13], -1.0f);
    // Room for 5: the overflow answers -1.
    SwGl<SwFeedbackBufferFn>(kGlSlotFeedbackBuffer)(5, gl::GL_2D, values.data());
    renderMode(kFeedback);
    SwDrawTriangle(gc_);
    EXPECT_EQ(renderMode(gl::GL_RENDER), -1);

    // Selection: names 7 and 9, the hit written when a name is popped.
    std::vector<uint32_t> hits(16, 0xDEADu);
    SwGl<SwSelectBufferFn>(kGlSlotSelectBuffer)(16, hits.data());
    EXPECT_EQ(renderMode(kSelect), 0);
    SwGl<SwVoidFn>(kGlSlotInitNames)();
    SwGl<SwNameFn>(kGlSlotPushName)(7);
    SwGl<SwNameFn>(kGlSlotPushName)(9);
    SwDrawTriangle(gc_);
    // The pop closes the hit made under names 7 and 9. The next triangle is therefore a second
    // hit, recorded with name 7 alone.
    SwGl<SwVoidFn>(kGlSlotPopName)();
    SwDrawTriangle(gc_); // pending until the mode is left
    EXPECT_EQ(renderMode(kSelect), 2) << "the pending hit written, the hits kept";
    // Going from selection to selection did not reset the count, so leaving answers 2 again
    // although nothing was drawn in between.
    EXPECT_EQ(renderMode(gl::GL_RENDER), 2);
    // A record is the number of names, the smallest and largest depth, then the names from the
    // bottom of the stack. Depths are scaled by 2^32 - 1 and rounded: 0.25 gives 0x40000000 and
    // 0.5 gives 0x80000000. The two records take 5 + 4 = 9 words.
    const std::vector<uint32_t> record = {2, 0x40000000u, 0x80000000u, 7, 9, 1, 0x40000000u, 0x80000000u, 7};
    EXPECT_EQ(std::vector<uint32_t>(hits.begin(), hits.begin() + 9), record);
    EXPECT_EQ(getError(), 0u);
    // Entering again starts the buffer afresh.
    renderMode(kSelect);
    SwGl<SwVoidFn>(kGlSlotInitNames)();
    SwGl<SwNameFn>(kGlSlotPushName)(5);
    SwDrawTriangle(gc_);
    EXPECT_EQ(renderMode(gl::GL_RENDER), 1);
    // The new record is four words long. The fifth, 9, is left from the first session, which shows
    // that writing began at the start again and stopped after the record.
    EXPECT_EQ(std::vector<uint32_t>(hits.begin(), hits.begin() + 5),
              (std::vector<uint32_t>{1, 0x40000000u, 0x80000000u, 5, 9}));

    // The name stack's errors.
    SwGl<SwNameFn>(kGlSlotLoadName)(3); // outside selection: nothing
    // glGetError also clears the error it returns, so each check below sees only what the calls
    // since the previous check raised.
    EXPECT_EQ(getError(), 0u);
    renderMode(kSelect);
    SwGl<SwVoidFn>(kGlSlotInitNames)();
    // glLoadName replaces the top name, and after glInitNames there is none to replace.
    SwGl<SwNameFn>(kGlSlotLoadName)(3);
    EXPECT_EQ(getError(), uint32_t(gl::GL_INVALID_OPERATION));
    SwGl<SwVoidFn>(kGlSlotPopName)();
    EXPECT_EQ(getError(), uint32_t(gl::GL_STACK_UNDERFLOW));
    // Exactly maxNameStackDepth names must fit without an error; the single push after them is the
    // one that overflows.
    for (uint32_t i = 0; i < gc_->limits.maxNameStackDepth; i++)
        SwGl<SwNameFn>(kGlSlotPushName)(i);
    EXPECT_EQ(getError(), 0u);
    SwGl<SwNameFn>(kGlSlotPushName)(1);
    EXPECT_EQ(getError(), uint32_t(gl::GL_STACK_OVERFLOW));
    EXPECT_EQ(renderMode(gl::GL_RENDER), -1);
    // Both buffer calls are made back in render mode. In selection or feedback mode they would be
    // refused for the mode, and the bad argument would not be what is tested.
    SwGl<SwSelectBufferFn>(kGlSlotSelectBuffer)(-1, hits.data());
    EXPECT_EQ(getError(), uint32_t(gl::GL_INVALID_VALUE));
    // 0x605 lies one past GL_4D_COLOR_TEXTURE, the last of the feedback types.
    SwGl<SwFeedbackBufferFn>(kGlSlotFeedbackBuffer)(4, 0x605, values.data());
    EXPECT_EQ(getError(), uint32_t(gl::GL_INVALID_ENUM));
}

// Draws a 9 x 3 bitmap into a drawable over plain memory and compares all 64 x 64 pixels with GL's
// placement rule, including those that must stay zero.
TEST_F(SwDeviceTest, BitmapsDrawTheirBitsAtTheRasterPosition)
{
    __GlSwDevice *device = gc_->swDevice;
    // The device and the state blocks are copied whole and assigned back at the end, so the calls
    // in between may change any field of them.
    const __GlSwDevice savedDevice = *device;
    const __GlFragmentState savedFragment = gc_->fragment;
    const __GlPixelState savedPixelRaster = gc_->pixel;
    int32_t savedBox[4];
    std::memcpy(savedBox, gc_->raster.clipBox, sizeof savedBox);
    __GlDrawable *savedDraw = gc_->drawDrawable, *savedRead = gc_->readDrawable;
    const __GlHwProc savedLock = gc_->hwProcs.slot[kGlHwLockBuffer];
    const __GlHwProc savedUnlock = gc_->hwProcs.slot[kGlHwUnlockBuffer];
    const uint32_t savedFloat = gc_->config.words[kGlSwCfgFloat];

    constexpr int kSide = 64;
    // This drawable lives on the stack, so the context must stop pointing to it before the test
    // returns.
    __GlDrawable drawable = {};
    gl_sw_locked_memory::Setup8888(drawable, kSide, kSide * 4, kSide * 4, 0xFF);
    drawable.width = drawable.height = kSide;
    gl_sw_locked_memory::Surfaces &memory = gl_sw_locked_memory::Memory();
    gc_->drawDrawable = gc_->readDrawable = &drawable;
    gc_->config.words[kGlSwCfgFloat] = 0;
    gc_->hwProcs.slot[kGlHwLockBuffer] = gl_sw_locked_memory::Lock;
    gc_->hwProcs.slot[kGlHwUnlockBuffer] = gl_sw_locked_memory::Unlock;
    for (int i = 0; i < 4; i++)
        gc_->fragment.colorMask[i] = 1;
    gc_->fragment.drawBuffers[0] = GL_BACK;
    gc_->fragment.logicOp = gl::GL_COPY;
    // The order matters: the descriptors must exist before their formats are filled in, the draw
    // buffer is chosen among them, and the scales are taken from them. The pixel procedures are
    // picked last.
    ASSERT_TRUE(__glSwAllocBuffers(&drawable));
    __glSwInitBufferFormats(&drawable);
    __glSwSelectDrawBuffer(gc_);
    __glSwUpdateScales(gc_);
    device->enables = 0;
    device->lockMask = 0;
    __glSwRepickColorBuffers(gc_);
    __glSwPickBlendProc(gc_);
    __glSwPickFragmentProc(gc_);

    // Width 9: two bytes a row, bit 7 of the first byte leftmost.
    const uint8_t rows[3][2] = {{0xA0, 0x80}, {0x01, 0x00}, {0xFF, 0x80}};
    // A case varies the row order, the source's row padding, the right edge of the clip box, and
    // the two conditions under which nothing may be drawn.
    struct Case {
        const char *name;
        bool inverted;
        int32_t alignment;
        int32_t clipRight;
        bool valid;
        uint32_t mode;
    };
    const Case cases[] = {
        {"bottom-up, packed rows", false, 1, kSide, true, gl::GL_RENDER},
        {"Y-inverted, rows of 4 bytes", true, 4, kSide, true, gl::GL_RENDER},
        {"cut by the clip box", false, 1, 12, true, gl::GL_RENDER},
        {"invalid raster position", false, 1, kSide, false, gl::GL_RENDER},
        {"selection", false, 1, kSide, true, gl::GL_SELECT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(memory.color.begin(), memory.color.end(), uint8_t(0));
        drawable.yInverted = c.inverted;
        gc_->renderMode = c.mode;
        gc_->pixel.unpack = {};
        gc_->pixel.unpack.alignment = c.alignment;
        gc_->raster.clipBox[0] = gc_->raster.clipBox[1] = 0;
        gc_->raster.clipBox[2] = c.clipRight;
        gc_->raster.clipBox[3] = kSide;
        __GlPixelRaster &r = gc_->pixel.raster;
        r.valid = c.valid;
        // With the origin (1.0, 0.5) passed below, x is trunc(10.3 - 1.0) = 9 and y is trunc(5.7 -
        // 0.5) = 5. In a Y-inverted drawable the same height is stored measured from the top, as
        // 64 - 5.7 = 58.3.
        r.window[0] = 10.3f;
        r.window[1] = c.inverted ? kSide - 5.7f : 5.7f;
        r.window[2] = 0.0f;
        // Red, blue and alpha full and green zero give the pixel 0xFFFF00FF, which reads the same
        // with red and blue exchanged.
        r.color[0] = r.color[2] = r.color[3] = 1.0f;
        r.color[1] = 0.0f;
        std::vector<uint8_t> source;
        // With alignment 4 each two-byte row gets two padding bytes. They are 0xFF, so code that
        // stepped by the wrong row length would set bits the comparison does not expect.
        for (const auto &row : rows) {
            source.insert(source.end(), row, row + 2);
            for (int pad = 2; pad < c.alignment; pad++)
                source.push_back(0xFF);
        }
        __glSwBitmapUnpack(gc_, 9, 3, 1.0f, 0.5f, 0.0f, 0.0f, source.data());
        // GL's rule: the bitmap's lower-left corner at trunc(raster - origin).
        const bool draws = c.valid && c.mode == gl::GL_RENDER;
        for (int y = 0; y < kSide; y++)
            for (int x = 0; x < kSide; x++) {
                // Turns a memory row into a GL row: in the Y-inverted case the bitmap's lowest
                // row, GL row 5, is memory row 58.
                const int glY = c.inverted ? kSide - 1 - y : y;
                const int row = glY - 5, col = x - 9;
                // The first pixel in a byte is its highest bit: column 2 is bit 5 of byte 0 and
                // column 8 is bit 7 of byte 1. With the clip box ending at 12, only columns 0 to 2
                // of the bitmap remain.
                const bool set = draws && row >= 0 && row < 3 && col >= 0 && col < 9 && x < c.clipRight &&
                                 (rows[row][col / 8] >> (7 - col % 8) & 1);
                uint32_t pixel;
                std::memcpy(&pixel, &memory.color[size_t(y) * kSide * 4 + size_t(x) * 4], 4);
                ASSERT_EQ(pixel, set ? 0xFFFF00FFu : 0u) << x << "," << y;
            }
    }

    // The descriptors belong to the local drawable and are freed while it still exists; after that
    // the context gets its own drawable back.
    __glSwFreeBuffers(&drawable);
    __glSwFreeBufferOwner(&drawable);
    *device = savedDevice;
    gc_->fragment = savedFragment;
    gc_->pixel = savedPixelRaster;
    gc_->renderMode = kSwRender;
    std::memcpy(gc_->raster.clipBox, savedBox, sizeof savedBox);
    gc_->drawDrawable = savedDraw;
    gc_->readDrawable = savedRead;
    gc_->hwProcs.slot[kGlHwLockBuffer] = savedLock;
    gc_->hwProcs.slot[kGlHwUnlockBuffer] = savedUnlock;
    gc_->config.words[kGlSwCfgFloat] = savedFloat;
}

// Uses an unzoomed, a zoomed and an alpha-tested image to check the 16-bit pixels glDrawPixels
// writes in each situation.
TEST_F(SwDeviceTest, DrawPixelsIntoA565BufferTakesTheDirectWriters)
{
    __GlSwDevice *device = gc_->swDevice;
    const __GlSwDevice savedDevice = *device;
    const __GlFragmentState savedFragment = gc_->fragment;
    const __GlPixelState savedPixel = gc_->pixel;
    int32_t savedBox[4];
    std::memcpy(savedBox, gc_->raster.clipBox, sizeof savedBox);
    __GlDrawable *savedDraw = gc_->drawDrawable, *savedRead = gc_->readDrawable;
    const __GlHwProc savedLock = gc_->hwProcs.slot[kGlHwLockBuffer];
    const __GlHwProc savedUnlock = gc_->hwProcs.slot[kGlHwUnlockBuffer];
    const uint32_t savedFloat = gc_->config.words[kGlSwCfgFloat];

    // A 32 x 32 5-6-5 drawable over the heap.
    constexpr int kSide = 32;
    __GlDrawable drawable = {};
    gl_sw_locked_memory::Setup8888(drawable, kSide, kSide * 2, kSide * 4, 0xFF);
    // The 32-bit setup is rewritten as 5-6-5: masks, colour depth and element sizes must all agree
    // with the row length of kSide * 2 bytes given above. The alpha mask is 0, so no alpha is
    // stored.
    uint32_t *w = drawable.config.words;
    const uint32_t masks[4] = {0xF800, 0x07E0, 0x001F, 0};
    for (int i = 0; i < 4; i++)
        w[kGlSwCfgRedMask + i] = masks[i];
    w[kGlSwCfgColorBits] = 16;
    for (uint32_t b : {0u, 2u, 8u, 9u}) {
        drawable.buffers[b].elementBits = 16;
        drawable.buffers[b].bytesPerElement = 2;
    }
    drawable.width = drawable.height = kSide;
    gl_sw_locked_memory::Surfaces &memory = gl_sw_locked_memory::Memory();
    gc_->drawDrawable = gc_->readDrawable = &drawable;
    gc_->config.words[kGlSwCfgFloat] = 0;
    gc_->hwProcs.slot[kGlHwLockBuffer] = gl_sw_locked_memory::Lock;
    gc_->hwProcs.slot[kGlHwUnlockBuffer] = gl_sw_locked_memory::Unlock;
    for (int i = 0; i < 4; i++)
        gc_->fragment.colorMask[i] = 1;
    gc_->fragment.drawBuffers[0] = GL_BACK;
    gc_->fragment.logicOp = gl::GL_COPY;
    gc_->raster.clipBox[0] = gc_->raster.clipBox[1] = 0;
    gc_->raster.clipBox[2] = gc_->raster.clipBox[3] = kSide;
    ASSERT_TRUE(__glSwAllocBuffers(&drawable));
    __glSwInitBufferFormats(&drawable);
    __glSwSelectDrawBuffer(gc_);
    __glSwUpdateScales(gc_);
    device->lockMask = 0;
    __glSwRepickColorBuffers(gc_);
    __glSwPickBlendProc(gc_);
    __glSwPickFragmentProc(gc_);
    __GlPixelRaster &raster = gc_->pixel.raster;
    raster.valid = 1;
    raster.window[0] = raster.window[1] = 8.0f;
    raster.window[2] = 0.0f;
    // With alignment 1 the rows of the images below follow one another without padding.
    gc_->pixel.unpack = {};
    gc_->pixel.unpack.alignment = 1;
    gc_->pixel.transfer.zoomX = gc_->pixel.transfer.zoomY = 1.0f;
    // Scale 1 and bias 0 leave the components as they are, so the expected pixels follow from the
    // source bytes alone.
    for (int i = 0; i < 4; i++) {
        gc_->pixel.transfer.scale[i] = 1.0f;
        gc_->pixel.transfer.bias[i] = 0.0f;
    }
    // Reads a pixel by its memory row, at two bytes a pixel.
    auto pixel = [&](int x, int y) {
        uint16_t v;
        std::memcpy(&v, &memory.color[size_t(y) * kSide * 2 + size_t(x) * 2], 2);
        return v;
    };

    // Red and green 255 dithered: red 30 where the matrix holds 0x00 or
    // 0x11, green 62 where it holds 0x00, 0x11, 0x22 or 0x33.
    {
        std::fill(memory.color.begin(), memory.color.end(), uint8_t(0));
        device->enables = kGlSwDither;
        std::vector<uint8_t> image(4 * 4 * 3);
        for (size_t i = 0; i < image.size(); i += 3)
            image[i] = image[i + 1] = 255;
        __glSwDrawPixelsCore(gc_, 4, 4, gl::GL_RGB, gl::GL_UNSIGNED_BYTE, image.data());
        for (int y = 8; y < 12; y++)
            for (int x = 8; x < 12; x++) {
                // The image starts at 8, 8, a multiple of 4, so it covers the 4 x 4 dither matrix
                // exactly once. Red drops to 30 in two cells, green to 62 in the four where both
                // coordinates are even.
                const int i = x & 3, j = y & 3;
                const uint32_t red = (i == 0 && j == 0) || (i == 2 && j == 2) ? 30 : 31;
                const uint32_t green = (i % 2 == 0 && j % 2 == 0) ? 62 : 63;
                EXPECT_EQ(pixel(x, y), uint16_t(red << 11 | green << 5)) << x << "," << y;
            }
        // The neighbours just right of and just above the image must be untouched.
        EXPECT_EQ(pixel(12, 8), 0u);
        EXPECT_EQ(pixel(8, 12), 0u);
    }
    // Zoom 2 goes through the pipeline: 8 x 8 pixels.
    {
        std::fill(memory.color.begin(), memory.color.end(), uint8_t(0));
        device->enables = 0;
        gc_->pixel.transfer.zoomX = gc_->pixel.transfer.zoomY = 2.0f;
        // Each source pixel its own red: every one covers two columns.
        std::vector<uint8_t> image(4 * 4 * 3, 255);
        // The four columns get red 32, 96, 160 and 224, far enough apart to differ in 5 bits.
        // Green and blue stay at 255, so each written pixel is nonzero and can be counted.
        for (int i = 0; i < 16; i++)
            image[3 * i] = uint8_t(64 * (i % 4) + 32);
        __glSwDrawPixelsCore(gc_, 4, 4, gl::GL_RGB, gl::GL_UNSIGNED_BYTE, image.data());
        int written = 0;
        for (int y = 0; y < kSide; y++)
            for (int x = 0; x < kSide; x++)
                written += pixel(x, y) != 0;
        EXPECT_EQ(written, 64);
        // Each source pixel must fill a 2 x 2 block: columns are compared in pairs, and row 8 with
        // row 9.
        for (int x = 8; x < 16; x += 2) {
            EXPECT_EQ(pixel(x, 8), pixel(x + 1, 8)) << x;
            EXPECT_EQ(pixel(x, 8), pixel(x, 9)) << x;
        }
        EXPECT_NE(pixel(8, 8), pixel(10, 8));
        // The next image expects one pixel for each source pixel.
        gc_->pixel.transfer.zoomX = gc_->pixel.transfer.zoomY = 1.0f;
    }
    // Alpha-tested BGRA: exactly the pixels the table passes, unblended.
    {
        std::fill(memory.color.begin(), memory.color.end(), uint8_t(0));
        device->enables = kGlSwAlphaTest;
        // The table is built from the function and the reference value, so both have to be set
        // before the build call.
        gc_->fragment.alphaFunc = gl::GL_GREATER;
        device->alphaRef = 0.5f;
        __glSwBuildAlphaTestTable(gc_);
        // The table is indexed by the 8-bit alpha, with 1 for pass. It is read from the front-left
        // descriptor even though the drawing goes to GL_BACK.
        const uint8_t *table = drawable.swBuffers[kGlBufferFrontLeft]->alphaTestTable;
        ASSERT_NE(table, nullptr);
        const uint8_t alphas[4] = {0, 100, 200, 255};
        std::vector<uint8_t> image;
        for (uint8_t a : alphas)
            image.insert(image.end(), {0x10, 0x80, 0xF0, a}); // b, g, r, a
        __glSwDrawPixelsCore(gc_, 4, 1, gl::GL_BGRA, gl::GL_UNSIGNED_BYTE, image.data());
        int passed = 0;
        for (int i = 0; i < 4; i++) {
            passed += table[alphas[i]];
            // The top bits of each byte are kept: 0xF0 >> 3 = 30, 0x80 >> 2 = 32, 0x10 >> 3 = 2.
            // Scaling red by 31 / 255 would give 29 instead.
            EXPECT_EQ(pixel(8 + i, 8), table[alphas[i]] ? uint16_t(30 << 11 | 32 << 5 | 2) : 0u) << i;
        }
        // At least one alpha must pass and one fail, or the table would not have decided anything.
        EXPECT_GT(passed, 0);
        EXPECT_LT(passed, 4);
    }

    __glSwFreeBuffers(&drawable);
    __glSwFreeBufferOwner(&drawable);
    *device = savedDevice;
    gc_->fragment = savedFragment;
    gc_->pixel = savedPixel;
    std::memcpy(gc_->raster.clipBox, savedBox, sizeof savedBox);
    gc_->drawDrawable = savedDraw;
    gc_->readDrawable = savedRead;
    gc_->hwProcs.slot[kGlHwLockBuffer] = savedLock;
    gc_->hwProcs.slot[kGlHwUnlockBuffer] = savedUnlock;
    gc_->config.words[kGlSwCfgFloat] = savedFloat;
}

// Clipped and unclipped drawing agree: a scene crossing the window's edges
// is drawn into the 64 x 64 window through the clipper, and again into a
// 192 x 192 drawable whose viewport places the same window positions where
// nothing needs clipping; the window's pixels are equal.
TEST_F(SwDeviceTest, ClippedPiecesDrawThePixelsOfTheWholePrimitive)
{
    __GlSwDevice *device = gc_->swDevice;
    const __GlSwDevice savedDevice = *device;
    const __GlFragmentState savedFragment = gc_->fragment;
    const __GlEnableState savedEnables = gc_->enables;
    const __GlViewport savedViewport = gc_->viewport;
    const __GlPolygonState savedPolygon = gc_->raster.polygon;
    const uint32_t savedShade = gc_->lighting.shadeModel;
    int32_t savedBox[4];
    std::memcpy(savedBox, gc_->raster.clipBox, sizeof savedBox);
    __GlDrawable *savedDraw = gc_->drawDrawable, *savedRead = gc_->readDrawable;
    const __GlHwProc savedLock = gc_->hwProcs.slot[kGlHwLockBuffer];
    const __GlHwProc savedUnlock = gc_->hwProcs.slot[kGlHwUnlockBuffer];
    const uint32_t savedFloat = gc_->config.words[kGlSwCfgFloat];

    // A position in the 64 x 64 window's clip coordinates, where the visible range is -1 to 1.
    // Three of the four corners lie outside it.
    struct Corner {
        float x, y;
    };
    // Window-edge crossings on the right, top and left; one corner inside.
    // The colours are linear in the position, so any split of the shape
    // gives the same colours.
    const std::vector<Corner> corners = {{-0.47f, -0.61f}, {1.73f, -0.27f}, {0.53f, 1.52f}, {-1.46f, 0.71f}};
    // Draws the corners in a mode into a side x side drawable: the 64 x 64
    // window (scale 1), or a 192 x 192 drawable in whose middle the same
    // window positions need no clipping (scale 3).
    auto render = [&](int side, int scale, bool inverted, bool positions, uint32_t mode, uint32_t polygonMode) {
        // Each call sets up and frees its own drawable, so the renderings share no descriptors and
        // the pixels are returned as a copy.
        __GlDrawable drawable = {};
        gl_sw_locked_memory::Setup8888(drawable, side, uint32_t(side) * 4, uint32_t(side) * 4, 0xFF);
        drawable.width = drawable.height = side;
        drawable.yInverted = inverted;
        gl_sw_locked_memory::Surfaces &memory = gl_sw_locked_memory::Memory();
        gc_->drawDrawable = gc_->readDrawable = &drawable;
        gc_->config.words[kGlSwCfgFloat] = 0;
        gc_->hwProcs.slot[kGlHwLockBuffer] = gl_sw_locked_memory::Lock;
        gc_->hwProcs.slot[kGlHwUnlockBuffer] = gl_sw_locked_memory::Unlock;
        gc_->viewport = {0, 0, side, side};
        // With these off, a pixel depends only on coverage and the interpolated colour. Culling in
        // particular could drop the shape in one orientation.
        gc_->enables.depthTest = gc_->enables.dither = gc_->enables.blendEnable[0] = 0;
        gc_->enables.cullFace = gc_->enables.scissorTest = 0;
        gc_->lighting.shadeModel = gl::GL_SMOOTH;
        gc_->raster.polygon.frontMode = gc_->raster.polygon.backMode = polygonMode;
        std::vector<uint32_t> pixels;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // lambda returns the pixels.
        EXPECT_TRUE(__glSwAllocBuffers(&drawable));
        __glSwInitBufferFormats(&drawable);
        // The fields above were written directly, past the GL entries that would mark them
        // changed. Without this call the validation could keep state derived from the old viewport
        // and enables.
        __glMarkAllDirty(gc_);
        __glSwValidate(gc_);
        gl_sw_request::Builder b;
        b.color = true;
        b.width = b.height = float(side);
        b.yInverted = inverted;
        b.drawableHeight = float(side);
        b.withClipPositions = positions; // without them the clipper undoes the viewport mapping
        for (const Corner &c : corners) {
            gl_sw_request::Vertex v;
            // The same window position under either mapping.
            v.clip[0] = c.x / float(scale);
            v.clip[1] = c.y / float(scale);
            // Red follows x: -1.46 gives about 0.01 and 1.73 about 0.99, so the gradient spans
            // nearly the whole range.
            v.color[0] = (c.x + 1.5f) / 3.25f, v.color[1] = (c.y + 0.6f) / 2.1f, v.color[3] = 1.0f;
            b.vertices.push_back(v);
        }
        b.Fill(gc_);
        // Makes sure that the comparison means something: the small drawable must need the clipper
        // and the large one must not.
        EXPECT_EQ(gc_->swRequest.clipWord != 0, scale == 1);
        if (__glSwTakeDrawRequest(gc_)) {
            // The procedure is picked for the mode once the request has been taken, and it runs
            // between lock and unlock, the time in which the buffer has an address.
            __glSwPickPrimitiveProc(gc_, mode);
            __glSwLockBuffer(gc_, gl::GL_COLOR, false);
            device->renderPrimitive(gc_);
            __glSwUnlockBuffer(gc_, gl::GL_COLOR, false);
        }
        // The window's 64 x 64 pixels, rows from the window's bottom (the
        // large drawable's window starts at 64, 64).
        const int at = scale == 1 ? 0 : 64;
        pixels.resize(64 * 64);
        for (int y = 0; y < 64; y++) {
            // Y-inverted rows are counted from the end: in the 192-row drawable, window row 0 is
            // memory row 191 - 64 = 127.
            const int row = inverted ? side - 1 - (y + at) : y + at;
            std::memcpy(&pixels[size_t(y) * 64], memory.color.data() + size_t(row) * side * 4 + size_t(at) * 4, 64 * 4);
        }
        __glSwFreeBuffers(&drawable);
        __glSwFreeBufferOwner(&drawable);
        return pixels;
    };
    struct Case {
        const char *name;
        uint32_t mode, polygonMode;
        uint32_t vertices;
    };
    const Case cases[] = {
        {"triangle", gl::GL_TRIANGLES, gl::GL_FILL, 3},
        {"quad", gl::GL_QUADS, gl::GL_FILL, 4},
        {"polygon", gl::GL_POLYGON, gl::GL_FILL, 4},
        {"triangle fan", gl::GL_TRIANGLE_FAN, gl::GL_FILL, 4},
    };
    for (bool inverted : {false, true})
        for (bool positions : {true, false})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (inverted ? ", Y-inverted" : "") + (positions ? "" : ", window positions"));
            // Same shape, mode and orientation both times; only the second drawable is large
            // enough to hold it whole.
            const std::vector<uint32_t> clipped = render(64, 1, inverted, positions, c.mode, c.polygonMode);
            const std::vector<uint32_t> whole = render(192, 3, inverted, positions, c.mode, c.polygonMode);
            int drawn = 0, differ = 0;
            for (int i = 0; i < 64 * 64; i++) {
                drawn += whole[i] != 0;
                // Coverage must agree exactly, while each 8-bit channel may differ by 1, since
                // clipping computes new vertices and their colours are rounded differently.
                bool same = (clipped[i] != 0) == (whole[i] != 0);
                for (int k = 0; k < 32 && same; k += 8) {
                    const int a = int(clipped[i] >> k & 0xFF), e = int(whole[i] >> k & 0xFF);
                    same = std::abs(a - e) <= 1;
                }
                // Each differing pixel is counted, but only the first five are printed.
                if (!same && differ++ < 5)
                    ADD_FAILURE() << "pixel " << i % 64 << "," << i / 64 << ": " << std::hex << clipped[i] << " vs "
                                  << whole[i];
            }
            EXPECT_EQ(differ, 0);
            // More than 1000 of the 4096 pixels must be covered, as two empty images would agree
            // as well.
            EXPECT_GT(drawn, 1000);
        }

    *device = savedDevice;
    gc_->fragment = savedFragment;
    gc_->enables = savedEnables;
    gc_->viewport = savedViewport;
    gc_->raster.polygon = savedPolygon;
    gc_->lighting.shadeModel = savedShade;
    std::memcpy(gc_->raster.clipBox, savedBox, sizeof savedBox);
    gc_->drawDrawable = savedDraw;
    gc_->readDrawable = savedRead;
    gc_->hwProcs.slot[kGlHwLockBuffer] = savedLock;
    gc_->hwProcs.slot[kGlHwUnlockBuffer] = savedUnlock;
    gc_->config.words[kGlSwCfgFloat] = savedFloat;
    // The state was put back directly as well, so it is marked changed for the next validation to
    // derive everything from the restored values.
    __glMarkAllDirty(gc_);
}

} // namespace
