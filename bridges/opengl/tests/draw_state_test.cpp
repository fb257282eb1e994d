// Lighting, the validation before drawing, the context methods and the draw
// streams, through a context the runtime created on a 640x480 window and
// made current on a started board. The back end's validation, draw and
// completion procedures are replaced by recorders, so what reached them is
// read directly; expected values are worked out here from the GL's rules.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "context/context.h"
#include "context/extensions.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "sim/debug_capture.h"
#include "sim/desktop_sim.h"
#include "teb.h"
#include "wgl/wgl_layer.h"

namespace gl_draw_state_test
{

// Fetches the entry for a slot as a typed function pointer. F has to match the entry's real
// signature and calling convention, because the casts go through void * and the compiler checks
// neither.
template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

typedef void(WINAPI *LightfvFn)(uint32_t, uint32_t, const float *);
typedef void(WINAPI *LightivFn)(uint32_t, uint32_t, const int32_t *);
typedef void(WINAPI *LightfFn)(uint32_t, uint32_t, float);
typedef void(WINAPI *GetLightfvFn)(uint32_t, uint32_t, float *);
typedef void(WINAPI *GetLightivFn)(uint32_t, uint32_t, int32_t *);
typedef void(WINAPI *LightModelfFn)(uint32_t, float);
typedef void(WINAPI *Fn1)(uint32_t);
typedef void(WINAPI *Fn2)(uint32_t, uint32_t);
typedef void(WINAPI *Fn0)();
typedef void(WINAPI *ViewportFn)(int32_t, int32_t, int32_t, int32_t);
typedef void(WINAPI *ScaleFn)(float, float, float);
typedef void(WINAPI *RotateFn)(float, float, float, float);
typedef void(WINAPI *ClipPlaneFn)(uint32_t, const double *);

// Lights are numbered upwards from kLight0, so kLight0 + 1 is light 1. The tests also use kLight0
// - 1 as the nearest value that is no light.
constexpr uint32_t kLight0 = 0x4000, kAmbient = 0x1200, kDiffuse = 0x1201, kPosition = 0x1203,
                   kSpotDirection = 0x1204, kSpotExponent = 0x1205, kSpotCutoff = 0x1206;
constexpr uint32_t kLinearAttenuation = 0x1208, kEmission = 0x1600, kShininess = 0x1601,
                   kAmbientAndDiffuse = 0x1602;
constexpr uint32_t kFront = 0x0404, kBack = 0x0405, kFrontAndBack = 0x0408;
constexpr uint32_t kLightModelTwoSide = 0x0B52, kLightModelColorControl = 0x81F8;
constexpr uint32_t kColorMaterial = 0x0B57, kStencilTest = 0x0B90, kStencilTwoSide = 0x8910, kBlend = 0x0BE2;
constexpr uint32_t kFloat = 0x1406, kUnsignedByte = 0x1401;

// What reached the back end: the procedure slots in call order, the dirty
// words and light words at the validation hand-off.
struct Recorder {
    // The lists are static because the back-end slots hold plain function pointers, which carry no
    // object with them. They therefore outlive a test, and Install empties them for the next one.
    static inline std::vector<uint32_t> calls;
    // The light word of light n is at index kGlDirtyWordCount + n. With nine dirty words, light 7
    // is at index 16.
    static inline std::vector<std::vector<uint32_t>> handOffs; // words 0-8, then the 32 light words
    static inline std::vector<uint32_t> primitives;
    // The slot is a template argument, so every slot gets a function of its own that knows which
    // one it is. The answer is 1 for all of them.
    template <uint32_t Slot> static uintptr_t Record(__GlContext *gc, uintptr_t a, uintptr_t, uintptr_t)
    {
        calls.push_back(Slot);
        if (Slot == kGlHwValidateState) {
            // The words are copied at the moment of the call, because validation leaves them at
            // zero afterwards and a pointer to them would show nothing.
            std::vector<uint32_t> words(gc->dirty.word, gc->dirty.word + kGlDirtyWordCount);
            words.insert(words.end(), gc->dirty.light, gc->dirty.light + kGlLightWords);
            handOffs.push_back(words);
        }
        // The first argument of both procedures is the primitive as the back end receives it,
        // which can differ from the mode of the batch: a line loop with indices arrives as 1,
        // GL_LINES.
        if (Slot == kGlHwDraw || Slot == kGlHwValidateForDraw)
            primitives.push_back(uint32_t(a));
        return 1;
    }
    static void Reset()
    {
        calls.clear();
        handOffs.clear();
        primitives.clear();
    }
    // Replaces the procedures in this one context's table. Another context made by a test keeps
    // its own procedures unless the test changes them too.
    static void Install(__GlContext *gc)
    {
        gc->hwProcs.slot[kGlHwValidateState] = Record<kGlHwValidateState>;
        gc->hwProcs.slot[kGlHwDraw] = Record<kGlHwDraw>;
        gc->hwProcs.slot[kGlHwValidateForDraw] = Record<kGlHwValidateForDraw>;
        gc->hwProcs.slot[kGlHwDrawDone] = Record<kGlHwDrawDone>;
        gc->hwProcs.slot[kGlHwDrawDoneList] = Record<kGlHwDrawDoneList>;
        gc->hwProcs.slot[kGlHwDrawEmitter] = Record<kGlHwDrawEmitter>;
        gc->hwProcs.slot[kGlHwDrawPartialBatch] = Record<kGlHwDrawPartialBatch>;
        // Slots 13 and 12 are used by number. DrawableChangesAreAppliedByTheOwningThread counts
        // them as the sync notification and the revalidation of the drawable.
        gc->hwProcs.slot[13] = Record<13>;
        gc->hwProcs.slot[12] = Record<12>;
        Reset();
    }
    // Counts the calls of one slot since the last Reset, so a test that wants the calls of a
    // single step has to reset first.
    static size_t Count(uint32_t slot)
    {
        size_t n = 0;
        for (uint32_t c : calls)
            n += c == slot;
        return n;
    }
};

class GlDrawState : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("DrawStateGlWindow", 640, 480, true);
        // A failed ASSERT inside OpenWindowContext only leaves that function. Without this check
        // the lines below would go on with a gc_ that may not have been set.
        if (HasFatalFailure())
            return;
        // The recorders go in once the context is current, so the validation done at make-current
        // is not in the lists and its values already count as applied.
        Recorder::Install(gc_);
        gc_->error = 0;
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // Looks the context up by the low 32 bits of the handle and answers null when there is none,
    // so callers assert on the result before using it.
    static __GlContext *GcOf(HGLRC rc)
    {
        __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc)));
        return context ? context->gc : nullptr;
    }
    // Reads and clears the error field directly, so it works in any begin state and a second call
    // answers 0 unless something failed in between.
    uint32_t TakeError()
    {
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
    // True when all the dirty words, all the light words and the unit mask are zero. It looks at
    // the context's own block only; the software copy in swDirty is separate and keeps its marks.
    bool Clean() const
    {
        const __GlDirtyBlock &d = gc_->dirty;
        for (uint32_t w : d.word)
            if (w)
                return false;
        for (uint32_t w : d.light)
            if (w)
                return false;
        return d.unitMask == 0;
    }
    // One client vertex array of three floats, so that array draws have a
    // stream.
    void OneVertexArray()
    {
        arrays_ = {};
        arrays_.arrays[0] = {3, kFloat, 12, 12, 0, 0, reinterpret_cast<const uint8_t *>(vertices_), 0};
        arrays_.enabledMask = 1;
        gc_->draw.arrays = &arrays_;
        // Makes the next validation build the stream layout anew, since the arrays have just been
        // replaced.
        gc_->draw.layoutValid = 0;
    }
    void Draw(uint32_t mode)
    {
        // The back end marks the drawable unusable while it has no surfaces.
        gc_->status &= ~kGlStatusDrawableUnusable;
        // Cleared so that a skip value read after the call comes from this draw and not from an
        // earlier one.
        gc_->draw.skip = 0;
        __glValidateArrayDraw(gc_, mode);
    }

    // gc_->draw.arrays points at this member, so it has to live as long as draws are made. Tests
    // change it in place between draws.
    __GlArrayState arrays_ = {};
    float vertices_[64] = {};
};

// ---- Validation ----

TEST_F(GlDrawState, ARedundantViewportIsFilteredAndAChangedOneReachesTheBackEnd)
{
    OneVertexArray();
    // A copy, not a reference: the second half changes the context's viewport and still needs the
    // original numbers.
    const __GlViewport v = gc_->viewport;
    // Settles everything that is still dirty, so the hand-offs recorded after the Reset come from
    // the calls below alone.
    Draw(4);
    ASSERT_TRUE(Clean());
    Recorder::Reset();
    Stub<ViewportFn>(kGlSlotViewport)(v.x, v.y, v.width, v.height);
    Draw(0); // a new primitive: something reaches the back end
    ASSERT_EQ(Recorder::handOffs.size(), 1u);
    EXPECT_EQ(Recorder::handOffs[0][kGlDirtyRaster] & kGlRasterViewport, 0u)
        << "the same viewport is not sent";
    // The summary word has one bit for each dirty word. Once the filter has emptied the raster
    // word, its summary bit must go too, or the back end would be sent to a word with nothing in
    // it.
    EXPECT_EQ(Recorder::handOffs[0][kGlDirtySummary] & (1u << kGlDirtyRaster), 0u);
    EXPECT_TRUE(Recorder::handOffs[0][kGlDirtyPrimitive] & kGlPrimPrimitiveType);
    EXPECT_TRUE(Clean()) << "every dirty word 0 afterwards";

    Recorder::Reset();
    Stub<ViewportFn>(kGlSlotViewport)(v.x + 1, v.y, v.width, v.height);
    // The primitive is the same as in the previous draw, so the moved viewport is the one change
    // left and the raster word can be compared as a whole.
    Draw(0);
    ASSERT_EQ(Recorder::handOffs.size(), 1u);
    EXPECT_EQ(Recorder::handOffs[0][kGlDirtyRaster], uint32_t(kGlRasterViewport));
    EXPECT_EQ(gc_->applied.viewport.x, v.x + 1);
    EXPECT_TRUE(Clean());
    EXPECT_EQ(gc_->swDirty.word[kGlDirtyRaster] & kGlRasterViewport, uint32_t(kGlRasterViewport))
        << "the software copy learns what survived";
}

// Nothing has been told to the hardware of a new context: its first
// validation sends every item, those at zero and the all-ones masks too.
TEST_F(GlDrawState, TheFirstValidationOfANewContextSendsEverything)
{
    // A second context is needed because the fixture's own was validated when it was made current,
    // before the recorders were installed.
    const HGLRC rc = wglCreateContext(dc_);
    __GlContext *gc = GcOf(rc);
    ASSERT_NE(gc, nullptr);
    // Has to be in place before wglMakeCurrent, since the first validation runs inside that call.
    // The other slots keep the back end's own procedures.
    gc->hwProcs.slot[kGlHwValidateState] = Recorder::Record<kGlHwValidateState>;
    Recorder::Reset();
    ASSERT_TRUE(wglMakeCurrent(dc_, rc));
    ASSERT_EQ(Recorder::handOffs.size(), 1u);
    const std::vector<uint32_t> &h = Recorder::handOffs[0];
    for (uint32_t bit : {kGlRasterViewport, kGlRasterClearColor, kGlRasterAlphaFunc, kGlRasterClearStencil,
                         kGlRasterStencilFrontMask, kGlRasterStencilBackMask, kGlRasterBlendEnable,
                         kGlRasterColorMask, kGlRasterFragmentClamp})
        EXPECT_TRUE(h[kGlDirtyRaster] & bit) << "raster bit " << __builtin_ctz(bit);
    // The low 20 bits are compared as a group, so one missing item fails the check.
    EXPECT_EQ(h[kGlDirtyShading] & 0xFFFFFu, 0xFFFFFu) << "every shading item";
    EXPECT_EQ(h[kGlDirtyLightMask], 0xFFu);
    // Index 9 + 7 = 16 is light 7's word, and 0x7FE is bits 1 to 10. The last light is the one a
    // loop ending too early would miss.
    EXPECT_EQ(h[kGlDirtyWordCount + 7] & 0x7FEu, 0x7FEu) << "light 7's parameters";
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    EXPECT_TRUE(wglDeleteContext(rc));
    // The fixture's context is made current again, so TearDown finds the state that SetUp left.
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
}

// Validation picks one of two stored stencil sets as the effective one. The two-sided set is taken
// only when both the stencil test and the two-sided test are on; the other three combinations give
// the one-sided set.
TEST_F(GlDrawState, TheEffectiveStencilSetFollowsBothTestsAndBlendIsFilteredByValue)
{
    struct Case {
        bool stencilTest, twoSide;
        uint32_t expectedFunc;
    };
    const uint32_t oneSided = 0x0201, twoSided = 0x0204;
    const Case cases[] = {
        {false, false, oneSided}, {false, true, oneSided}, {true, false, oneSided}, {true, true, twoSided}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.stencilTest) + "/" + std::to_string(c.twoSide));
        // Different functions are written straight into the two sets, so the effective value tells
        // which set was chosen.
        gc_->fragment.stencilOneSided.front.func = oneSided;
        gc_->fragment.stencilTwoSided.front.func = twoSided;
        Stub<Fn1>(c.stencilTest ? kGlSlotEnable : kGlSlotDisable)(kStencilTest);
        Stub<Fn1>(c.twoSide ? kGlSlotEnable : kGlSlotDisable)(kStencilTwoSide);
        // The direct writes above marked nothing. Without this mark validation would have no
        // reason to look at the front function.
        __glMarkDirty(gc_->dirty, kGlDirtyRaster, kGlRasterStencilFrontFunc);
        __glValidateState(gc_);
        EXPECT_EQ(gc_->fragment.stencil.front.func, c.expectedFunc);
        EXPECT_EQ(gc_->applied.stencil.front.func, c.expectedFunc);
        EXPECT_TRUE(Clean());
    }
    // Blend: a change and back again before the draw sends nothing.
    Recorder::Reset();
    Stub<Fn2>(kGlSlotBlendFunc)(0x0302, 0x0303);
    // Factors 1 and 0 are GL_ONE and GL_ZERO, the initial ones, so the state ends where the
    // applied copy already is. The comparison is by value at validation, not by whether a call was
    // made.
    Stub<Fn2>(kGlSlotBlendFunc)(1, 0);
    __glValidateState(gc_);
    EXPECT_TRUE(Recorder::handOffs.empty()) << "factors equal to the applied ones";
}

// The clamp setting has three values but the hardware sees just on or off. The filter compares the
// effective result, so GL_FIXED_ONLY to GL_TRUE on a fixed-point buffer is 1 to 1 and is dropped.
TEST_F(GlDrawState, FixedOnlyToTrueOnAFixedPointBufferSendsNothing)
{
    // These three checks hold the starting point the rest depends on: a fixed-point buffer,
    // GL_FIXED_ONLY (0x891D) and an applied clamp of 1.
    ASSERT_EQ(gc_->config.words[1], 0u) << "a fixed-point configuration";
    ASSERT_EQ(gc_->fragment.clampFragment, 0x891Du);
    ASSERT_EQ(gc_->applied.fragmentClamp, 1) << "GL_FIXED_ONLY clamps a fixed-point buffer";
    Recorder::Reset();
    Stub<Fn2>(kGlSlotClampColor)(0x891B, 1); // GL_CLAMP_FRAGMENT_COLOR_ARB, GL_TRUE
    // The entry does set the mark, so it is validation that drops it and not the entry.
    ASSERT_TRUE(gc_->dirty.word[kGlDirtyRaster] & kGlRasterFragmentClamp);
    __glValidateState(gc_);
    EXPECT_TRUE(Recorder::handOffs.empty());
    EXPECT_TRUE(Clean());
    // GL_FALSE does change the effective clamp: the clamped colours go again.
    Stub<Fn2>(kGlSlotClampColor)(0x891B, 0);
    __glValidateState(gc_);
    ASSERT_EQ(Recorder::handOffs.size(), 1u);
    const std::vector<uint32_t> &h = Recorder::handOffs[0];
    // Turning the clamp off brings the alpha function and the blend colour along, although neither
    // was set, because the values sent for them depend on the clamp. The word is compared as a
    // whole, so an extra item fails too.
    EXPECT_EQ(h[kGlDirtyRaster], kGlRasterFragmentClamp | kGlRasterAlphaFunc | kGlRasterBlendColor);
    EXPECT_TRUE(h[kGlDirtyPrimitive] & kGlPrimFogColor);
    EXPECT_EQ(gc_->applied.fragmentClamp, 0);
    // On a floating-point buffer GL_FIXED_ONLY does not clamp.
    Stub<Fn2>(kGlSlotClampColor)(0x891B, 1);
    __glValidateState(gc_);
    // The clamp is back at 1 here. With the buffer now floating-point, going to GL_FIXED_ONLY
    // gives 0, a real change of 1 to 0 that has to be sent.
    gc_->config.words[1] = 1;
    Recorder::Reset();
    Stub<Fn2>(kGlSlotClampColor)(0x891B, 0x891D);
    __glValidateState(gc_);
    EXPECT_EQ(gc_->applied.fragmentClamp, 0);
    ASSERT_EQ(Recorder::handOffs.size(), 1u);
    EXPECT_TRUE(Recorder::handOffs[0][kGlDirtyRaster] & kGlRasterFragmentClamp);
    // Put back so that the configuration again describes the window's real buffer.
    gc_->config.words[1] = 0;
}

// A fixed-function unit samples the texture bound to its enabled target
// only while that texture is complete: the default 2D texture without
// levels is no effective texture, the same with a 1 x 1 base level and a
// filter that needs no mipmaps is.
TEST_F(GlDrawState, AUnitSamplesItsBoundTextureOnlyWhenItIsComplete)
{
    constexpr uint32_t kTexture2D = 0x0DE1, kNearest = 0x2600;
    // The texture object bound to unit 0's 2D target by default. Nothing has given it an image, so
    // it starts incomplete.
    __GlTextureObject *t = gc_->texture.boundTextures[0][kGlTex2D];
    ASSERT_NE(t, nullptr);
    Stub<Fn1>(kGlSlotEnable)(kTexture2D);
    // The target is enabled but its texture is incomplete, so the effective kind stays 0 and the
    // object null, as if the unit were off.
    __glValidateState(gc_);
    EXPECT_EQ(gc_->applied.effectiveKind[0], 0u);
    EXPECT_EQ(gc_->applied.effectiveObject[0], nullptr);
    __GlTexLevel &base = t->faces[0][0];
    // The level is filled in by hand, without a texture call, so nothing else in the context has
    // been told that it changed.
    base.width = base.widthNoBorder = base.height = base.heightNoBorder = 1;
    base.depth = base.depthNoBorder = 1;
    base.requestedFormat = 0x8058; // GL_RGBA8
    base.layerCount = 1;
    // GL_NEAREST needs no mipmaps, so one 1 x 1 level is enough. With a mipmapping filter other
    // levels can matter as well.
    t->params.minFilter = kNearest;
    // Completeness is remembered in the object. Clearing the flag makes the next validation work
    // it out again instead of using the answer from before the level existed.
    t->flags &= ~kGlTexCompletenessKnown;
    Stub<Fn1>(kGlSlotDisable)(kTexture2D);
    // Switching the target off and on leaves it enabled as before, but it goes through the
    // entries, so the unit is looked at again.
    Stub<Fn1>(kGlSlotEnable)(kTexture2D);
    __glValidateState(gc_);
    EXPECT_EQ(gc_->applied.effectiveKind[0], kGlTarget2D);
    EXPECT_EQ(gc_->applied.effectiveObject[0], t);
}

// The chosen draw path and the cached list batch survive a change of material colours, but a
// change that can alter how vertices are processed, here two-sided lighting, sets both back to 0.
TEST_F(GlDrawState, AMaterialOnlyChangeKeepsTheDrawPath)
{
    __glSetDrawPathIndex(gc_, 1);
    // 77 and path 1 are marker values: any reset shows as 0.
    gc_->draw.listBatchCache = 77;
    const float red[4] = {1, 0, 0, 1};
    Stub<LightfvFn>(kGlSlotMaterialfv)(kFront, kDiffuse, red);
    __glValidateState(gc_);
    ASSERT_EQ(Recorder::handOffs.size(), 1u);
    EXPECT_EQ(__glDrawPathIndex(gc_), 1u) << "only material colours changed";
    EXPECT_EQ(gc_->draw.listBatchCache, 77u);
    Stub<LightModelfFn>(kGlSlotLightModelf)(kLightModelTwoSide, 1);
    __glValidateState(gc_);
    EXPECT_EQ(__glDrawPathIndex(gc_), 0u);
    EXPECT_EQ(gc_->draw.listBatchCache, 0u);
}

// The entries mark what was set, even to the same value. Validation then compares with the applied
// copy and passes on just the real differences.
TEST_F(GlDrawState, LightAndClipPlaneMarksAreFilteredAgainstTheAppliedValues)
{
    const float same[4] = {0, 0, 0, 1}; // light 0's default ambient
    const float blue[4] = {0, 0, 1, 1};
    Recorder::Reset();
    Stub<LightfvFn>(kGlSlotLightfv)(kLight0, kAmbient, same);
    Stub<LightfvFn>(kGlSlotLightfv)(kLight0 + 1, kDiffuse, blue);
    // 3 is bits 0 and 1: both lights are marked at this point, though light 0 was given the
    // ambient it already had. After the filter the mask is 2, light 1 alone.
    EXPECT_EQ(gc_->dirty.word[kGlDirtyLightMask], 3u);
    __glValidateState(gc_);
    ASSERT_EQ(Recorder::handOffs.size(), 1u);
    const std::vector<uint32_t> &h = Recorder::handOffs[0];
    EXPECT_EQ(h[kGlDirtyLightMask], 2u) << "light 0 unchanged";
    EXPECT_EQ(h[kGlDirtyWordCount + 0], 0u);
    EXPECT_EQ(h[kGlDirtyWordCount + 1], uint32_t(kGlLightDiffuse));
    EXPECT_TRUE(Clean());

    const double plane[4] = {1, 0, 0, 0.5};
    Stub<ClipPlaneFn>(kGlSlotClipPlane)(0x3000, plane);
    // On and off again leaves a mark on plane 1 but no difference. The hand-off for plane 0's
    // equation shows that this mark was removed.
    Stub<Fn1>(kGlSlotEnable)(0x3001);
    Stub<Fn1>(kGlSlotDisable)(0x3001);
    __glValidateState(gc_);
    ASSERT_EQ(Recorder::handOffs.size(), 2u);
    EXPECT_EQ(Recorder::handOffs[1][kGlDirtyClipPlanes], __glClipEquationBit(0))
        << "plane 1's enable went back to what was applied";
    // The modelview has not changed either, so the equation comes out equal to the applied one.
    // The count stays at 2 because validation finds nothing to send.
    Stub<ClipPlaneFn>(kGlSlotClipPlane)(0x3000, plane);
    __glValidateState(gc_);
    EXPECT_EQ(Recorder::handOffs.size(), 2u) << "the same equation sends nothing";
}

// ---- Lighting ----

// The lighting entries' edge cases, each a call (or a few) with the error expected and
// a check of what it stored.
TEST_F(GlDrawState, LightingEdgeCases)
{
    // One row of the table: call makes the GL calls, error is the code expected from them (0 for
    // none), and check reads the context afterwards. A null check means that the error is all
    // there is to verify.
    struct Case {
        const char *name;
        std::function<void()> call;
        uint32_t error;
        std::function<bool(__GlContext *)> check;
    };
    const auto lightfv = Stub<LightfvFn>(kGlSlotLightfv);
    const auto lightf = Stub<LightfFn>(kGlSlotLightf);
    // glMaterialf takes the same argument types as glLightf, so the one function type serves both,
    // as LightfvFn does for the two vector forms.
    const auto materialf = Stub<LightfFn>(kGlSlotMaterialf);
    const auto materialfv = Stub<LightfvFn>(kGlSlotMaterialfv);
    const float c[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    const float zero[4] = {0, 0, 0, 0};
    const std::vector<Case> cases = {
        {"a light past the limit", [&] { lightfv(kLight0 + gc_->limits.maxLights, kAmbient, c); },
         GL_INVALID_ENUM, [](__GlContext *gc) { return gc->beginState == kGlBatchLeftOpen; }},
        {"a light below GL_LIGHT0", [&] { lightfv(kLight0 - 1, kAmbient, c); }, GL_INVALID_ENUM,
         [](__GlContext *gc) { return gc->beginState == kGlBatchLeftOpen; }},
        {"cutoff 180", [&] { lightf(kLight0, kSpotCutoff, 180); }, 0,
         [](__GlContext *gc) { return gc->lighting.lights[0].spotCutoff == 180; }},
        {"cutoff 90", [&] { lightf(kLight0, kSpotCutoff, 90); }, 0,
         [](__GlContext *gc) { return gc->lighting.lights[0].spotCutoff == 90; }},
        {"cutoff 90.5", [&] { lightf(kLight0, kSpotCutoff, 90.5f); }, GL_INVALID_VALUE,
         [](__GlContext *gc) { return gc->lighting.lights[0].spotCutoff == 180 && !gc->dirty.light[0]; }},
        {"cutoff -1", [&] { lightf(kLight0, kSpotCutoff, -1); }, GL_INVALID_VALUE,
         [](__GlContext *gc) { return gc->lighting.lights[0].spotCutoff == 180; }},
        {"exponent 129", [&] { lightf(kLight0, kSpotExponent, 129); }, GL_INVALID_VALUE,
         [](__GlContext *gc) { return gc->lighting.lights[0].spotExponent == 0; }},
        {"negative attenuation", [&] { lightf(kLight0, kLinearAttenuation, -0.5f); }, GL_INVALID_VALUE,
         [](__GlContext *gc) { return gc->lighting.lights[0].linearAttenuation == 0; }},
        {"glLightf of a colour", [&] { lightf(kLight0, kAmbient, 1); }, GL_INVALID_ENUM,
         [](__GlContext *gc) { return gc->lighting.lights[0].ambient[0] == 0; }},
        {"position (0, 0, 0, 0)", [&] { lightfv(kLight0, kPosition, zero); }, 0,
         [](__GlContext *gc) {
             // Filled with 9, which is no right answer, so a component the query leaves alone
             // shows up.
             float out[4] = {9, 9, 9, 9};
             Stub<GetLightfvFn>(kGlSlotGetLightfv)(kLight0, kPosition, out);
             // An all-zero position has no direction and reads back as (0, 0, 1, 0), the GL's
             // default. The marks are exact: the position bit alone in light 0's word, bit 0 in
             // the light mask and bit 5 in the summary.
             return out[0] == 0 && out[1] == 0 && out[2] == 1 && out[3] == 0 &&
                    gc->dirty.light[0] == kGlLightPosition && gc->dirty.word[kGlDirtyLightMask] == 1 &&
                    (gc->dirty.word[0] & 0x20);
         }},
        {"spot direction answers three values, not normalised",
         [&] {
             const float d[4] = {0, 0, -2, 0};
             lightfv(kLight0, kSpotDirection, d);
         },
         0,
         [](__GlContext *gc) {
             float out[4] = {9, 9, 9, 9};
             Stub<GetLightfvFn>(kGlSlotGetLightfv)(kLight0, kSpotDirection, out);
             // The query gives the direction as it was set, -2, and leaves the fourth float at 9.
             // The copy used for lighting is unit length, so its z is -1 and the sum with 1 is
             // close to 0.
             return out[0] == 0 && out[1] == 0 && out[2] == -2 && out[3] == 9 &&
                    std::fabs(gc->lighting.lights[0].spotDirection[2] + 1) < 1e-5f;
         }},
        {"shininess 200 clamps to 128", [&] { materialf(kFront, kShininess, 200); }, 0,
         [](__GlContext *gc) {
             // The back face is checked as well, since a call for GL_FRONT must not touch it.
             return gc->lighting.front.shininess == 128 && gc->lighting.back.shininess == 0;
         }},
        {"shininess -5 clamps to 0", [&] { materialf(kBack, kShininess, -5); }, 0,
         [](__GlContext *gc) { return gc->lighting.back.shininess == 0 && gc->dirty.word[4] == 0x8000; }},
        {"glMaterialf of a colour", [&] { materialf(kFront, kEmission, 1); }, GL_INVALID_ENUM,
         [](__GlContext *gc) { return gc->dirty.word[4] == 0; }},
        {"both faces, ambient and diffuse", [&] { materialfv(kFrontAndBack, kAmbientAndDiffuse, c); }, 0,
         [&](__GlContext *gc) {
             const __GlLightingState &s = gc->lighting;
             // Each colour is four floats, 16 bytes. The mask 0x30C00 is bits 10, 11, 16 and 17,
             // one for each of the four colours written, and 0x10 is the summary bit for word 4.
             return !std::memcmp(s.front.ambient, c, 16) && !std::memcmp(s.front.diffuse, c, 16) &&
                    !std::memcmp(s.back.ambient, c, 16) && !std::memcmp(s.back.diffuse, c, 16) &&
                    gc->dirty.word[4] == 0x30C00 && (gc->dirty.word[0] & 0x10);
         }},
        {"a bad face", [&] { materialfv(0x0406, kAmbient, c); }, GL_INVALID_ENUM,
         [](__GlContext *gc) { return gc->dirty.word[4] == 0; }},
        {"colour material tracks front diffuse",
         [&] {
             Stub<Fn2>(kGlSlotColorMaterial)(kFront, kDiffuse);
             Stub<Fn1>(kGlSlotEnable)(kColorMaterial);
             // Setting up colour material can leave marks of its own. Clearing the word here makes
             // the check see the glMaterialfv call alone.
             gc_->dirty.word[4] = 0;
             materialfv(kFront, kDiffuse, c);
         },
         0,
         [&](__GlContext *gc) {
             // While colour material tracks front diffuse, glMaterialfv for that colour is ignored
             // without an error: no mark is set, and memcmp is non-zero because the stored colour
             // is not c.
             return gc->dirty.word[4] == 0 && std::memcmp(gc->lighting.front.diffuse, c, 16);
         }},
        {"colour material leaves the back face alone",
         [&] {
             // Tracking is limited to the front face here, so the same colour of the back face can
             // still be set.
             Stub<Fn2>(kGlSlotColorMaterial)(kFront, kDiffuse);
             Stub<Fn1>(kGlSlotEnable)(kColorMaterial);
             materialfv(kBack, kDiffuse, c);
         },
         0, [&](__GlContext *gc) { return !std::memcmp(gc->lighting.back.diffuse, c, 16); }},
        {"glGetMaterialfv of both faces",
         [&] {
             float out[4];
             // Two faces may have different values, so a query has to name one of them and the
             // combined name is an invalid enum.
             Stub<GetLightfvFn>(kGlSlotGetMaterialfv)(kFrontAndBack, kAmbient, out);
         },
         GL_INVALID_ENUM, nullptr},
        {"glLightiv of the largest integer",
         [&] {
             // Integer colours map linearly onto -1 to 1 by (2c + 1) / (2^32 - 1). For 2147483647
             // that is 4294967295 / 4294967295 = 1, and the query has to map 1 back to the same
             // integer.
             const int32_t v[4] = {2147483647, 0, 0, 0};
             Stub<LightivFn>(kGlSlotLightiv)(kLight0, kDiffuse, v);
         },
         0,
         [](__GlContext *gc) {
             int32_t back[4] = {};
             Stub<GetLightivFn>(kGlSlotGetLightiv)(kLight0, kDiffuse, back);
             return gc->lighting.lights[0].diffuse[0] == 1.0f && back[0] == 2147483647;
         }},
        {"integer queries saturate",
         [&] {
             // Colours are scaled to the whole integer range on the way out, so 3 and -3 are past
             // its ends and end up at the limits, while NaN gives 0. The exponent is no colour and
             // comes back as plain 100.
             const float big[4] = {3.0f, -3.0f, NAN, 0};
             lightfv(kLight0, kAmbient, big);
             lightf(kLight0, kSpotExponent, 100);
         },
         0,
         [](__GlContext *) {
             // Filled with 1, so the 0 expected for NaN must have been written by the query.
             int32_t back[4] = {1, 1, 1, 1};
             Stub<GetLightivFn>(kGlSlotGetLightiv)(kLight0, kAmbient, back);
             int32_t e = 0;
             Stub<GetLightivFn>(kGlSlotGetLightiv)(kLight0, kSpotExponent, &e);
             return back[0] == INT32_MAX && back[1] == INT32_MIN && back[2] == 0 && e == 100;
         }},
        {"inside glBegin",
         [&] {
             // Set by hand instead of calling glBegin, so no batch exists. The loop puts the state
             // back to idle after the case.
             gc_->beginState = kGlInBegin;
             lightf(kLight0, kSpotExponent, 1);
         },
         GL_INVALID_OPERATION, [](__GlContext *gc) { return gc->lighting.lights[0].spotExponent == 0; }},
        {"color control from a float",
         [&] { Stub<LightModelfFn>(kGlSlotLightModelf)(kLightModelColorControl, 33274.9f); }, 0,
         [](__GlContext *gc) { return gc->lighting.colorControl == 0x81FA; }},
    };
    // Every row starts from the same state, so rows can be moved or added freely. The last one
    // passes 33274.9 and expects 0x81FA, which is 33274: the fraction is cut off, not rounded.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        __glInitLightingState(gc_);
        gc_->enables.colorMaterial = 0;
        // Has to follow the initialisation, so that marks made by it do not reach the checks,
        // several of which compare whole words.
        std::memset(&gc_->dirty, 0, sizeof gc_->dirty);
        gc_->error = 0;
        // Starting with a batch left open lets the first two rows show that a rejected light
        // number leaves the batch as it was.
        gc_->beginState = kGlBatchLeftOpen;
        k.call();
        // The error is taken before check runs, because several checks make GL queries themselves.
        EXPECT_EQ(TakeError(), k.error);
        if (k.check) {
            EXPECT_TRUE(k.check(gc_));
        }
        gc_->beginState = kGlIdle;
    }
    Stub<Fn1>(kGlSlotDisable)(kColorMaterial);
}

// glMaterial inside glBegin/glEnd with lighting on draws what was given so
// far with the old material and glEnd draws the rest; with lighting off
// nothing is drawn early.
TEST_F(GlDrawState, AMaterialInsideBeginDrawsThePartialBatchOnlyWithLighting)
{
    const float red[4] = {1, 0, 0, 1};
    for (bool lighting : {false, true}) {
        SCOPED_TRACE(lighting ? "lighting on" : "lighting off");
        Stub<Fn1>(lighting ? kGlSlotEnable : kGlSlotDisable)(0x0B50);
        // The switch of lighting is settled before glBegin, so the material call below acts on the
        // state the draw will use.
        __glValidateState(gc_);
        Recorder::Reset();
        Stub<Fn1>(kGlSlotBegin)(4);
        ASSERT_EQ(gc_->beginState, kGlInBegin);
        // The count is written directly, as if three vertices had been given; the recorders draw
        // nothing, so no vertex data is needed.
        gc_->batch.streams[0].count = 3; // three vertices given
        Stub<LightfvFn>(kGlSlotMaterialfv)(kFront, kDiffuse, red);
        EXPECT_EQ(TakeError(), 0u);
        EXPECT_EQ(Recorder::Count(kGlHwDrawPartialBatch), lighting ? 1u : 0u);
        // The selector is a byte offset from the start of the context to the table in force, so
        // this is the table that calls go through right now.
        const __GlProc *active =
            reinterpret_cast<const __GlProc *>(reinterpret_cast<const uint8_t *>(gc_) + gc_->selector);
        const __GlProc endPartial =
            reinterpret_cast<__GlProc>(reinterpret_cast<void *>(&__glEndPartialBatch));
        // With lighting on, glEnd has been exchanged for the version that draws the rest of a
        // partly drawn batch. With lighting off it must be the usual one.
        EXPECT_EQ(active[kGlSlotEnd] == endPartial, lighting);
        if (!lighting) {
            // The made-up vertices are taken away again, so glEnd has nothing to draw.
            gc_->batch.streams[0].count = 0;
            Stub<Fn0>(kGlSlotEnd)();
            continue;
        }
        // Three vertices went out with the old material; this number is where the rest of the
        // batch begins.
        EXPECT_EQ(gc_->draw.alreadyDrawn, 3u);
        EXPECT_TRUE(gc_->dirty.word[kGlDirtyShading] & kGlShadeFrontDiffuse)
            << "the new material, after the draw";
        // The count covers the whole batch, so 5 is the three vertices already drawn plus two
        // more.
        gc_->batch.streams[0].count = 5; // two more
        Stub<Fn0>(kGlSlotEnd)();
        EXPECT_EQ(Recorder::Count(kGlHwDrawPartialBatch), 2u) << "glEnd drew the rest";
        EXPECT_EQ(gc_->beginState, kGlIdle);
        // After glEnd the calls go through table A again, and table B has its own glEnd back, so
        // the next primitive starts in the usual way.
        EXPECT_EQ(gc_->selector, __glSelectorOf(gc_, &gc_->tableA));
        EXPECT_NE(gc_->tableB.entries[kGlSlotEnd], endPartial) << "the saved glEnd is back";
        EXPECT_EQ(gc_->draw.alreadyDrawn, 0u);
    }
    Stub<Fn1>(kGlSlotDisable)(0x0B50);
}

// Eye-space light directions and positions against a double-precision
// reference: a directional light goes through the inverse transpose of the
// modelview and is normalised; a positional light and a spot direction go
// through the modelview itself.
// Through the vertex entries: after a material change has drawn a batch's
// first vertices, a colour first given mid-primitive re-lays the batch out
// through the partial forms, so glEnd draws only the rest and nothing is
// drawn twice or through the plain batch draw.
TEST_F(GlDrawState, AnAttributeAddedToAPartlyDrawnBatchKeepsToThePartialDraw)
{
    // The vertices here go through the real entries, unlike the test above, because the new
    // attribute changes how the batch's vertices are laid out in memory.
    typedef void(WINAPI * Fn3f)(float, float, float);
    const float red[4] = {1, 0, 0, 1};
    Stub<Fn1>(kGlSlotEnable)(0x0B50);
    __glValidateState(gc_);
    Recorder::Reset();
    Stub<Fn1>(kGlSlotBegin)(4);
    for (int i = 0; i < 3; i++)
        Stub<Fn3f>(kGlSlotVertex3f)(float(i), 1, 0);
    // Draws the three vertices given so far and leaves the batch open with a partial draw behind
    // it.
    Stub<LightfvFn>(kGlSlotMaterialfv)(kFront, kDiffuse, red);
    ASSERT_EQ(Recorder::Count(kGlHwDrawPartialBatch), 1u);
    ASSERT_TRUE(__glImmPartialBatchOpen(gc_));
    // The batch had no colour until now, so its vertex layout has to grow while part of it is
    // already drawn.
    Stub<Fn3f>(kGlSlotColor3f)(0, 1, 0);
    for (int i = 0; i < 3; i++)
        Stub<Fn3f>(kGlSlotVertex3f)(float(i), 2, 0);
    Stub<Fn0>(kGlSlotEnd)();
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(Recorder::Count(kGlHwDrawPartialBatch), 2u);
    // A single plain draw would mean that the first three vertices were sent a second time.
    EXPECT_EQ(Recorder::Count(kGlHwDraw), 0u);
    EXPECT_FALSE(__glImmPartialBatchOpen(gc_));
    EXPECT_EQ(gc_->beginState, kGlIdle);
    Stub<Fn1>(kGlSlotDisable)(0x0B50);
}

TEST_F(GlDrawState, LightDirectionsAreTakenToEyeSpaceWhenGiven)
{
    struct Case {
        const char *name;
        std::function<void()> transform;
        // Element m[4 * column + row], as the GL stores matrices: the translation is in m[12] to
        // m[14] and is zero in all the cases.
        double m[16]; // the same modelview, column-major
    };
    // acos(0) is a quarter turn in radians. Its cosine comes out as a tiny number rather than 0,
    // which the tolerances below absorb.
    const double quarter = std::acos(0.0);
    const double s = std::sin(quarter), c = std::cos(quarter);
    const Case cases[] = {
        {"scale x by 2",
         [] { Stub<ScaleFn>(kGlSlotScalef)(2, 1, 1); },
         {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"rotate 90 about z",
         [] { Stub<RotateFn>(kGlSlotRotatef)(90, 0, 0, 1); },
         {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"scale then rotate",
         [] {
             // The later call applies to the vertex first, so the matrix is S * R. Its first
             // column is (0, 1, 0) and its second (-2, 0, 0), since the scale doubles the x that
             // the rotation produces.
             Stub<ScaleFn>(kGlSlotScalef)(2, 1, 1);
             Stub<RotateFn>(kGlSlotRotatef)(90, 0, 0, 1);
         },
         {0, 1, 0, 0, -2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
    };
    // The last component is 0, which makes each of these a directional light. The third has
    // components of different size and sign, so a swapped axis or a lost sign shows.
    const float dirs[][4] = {{1, 0, 0, 0}, {1, 1, 0, 0}, {0.3f, -0.4f, 2, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // 0x1700 is GL_MODELVIEW. Loading the identity keeps the transform of one case out of the
        // next.
        Stub<Fn1>(kGlSlotMatrixMode)(0x1700);
        Stub<Fn0>(kGlSlotLoadIdentity)();
        k.transform();
        const double *m = k.m;
        // Inverse transpose of the upper 3x3 (the matrices here are linear).
        const double a = m[0], b = m[4], cc = m[8], d = m[1], e = m[5], f = m[9], g = m[2], h = m[6],
                     i = m[10];
        const double det = a * (e * i - f * h) - b * (d * i - f * g) + cc * (d * h - e * g);
        // The inverse, row by row, from the cofactors divided by the determinant. It is worked out
        // independently of the runtime, so it can check the runtime's own inverse.
        const double inv[9] = {(e * i - f * h) / det,  -(b * i - cc * h) / det, (b * f - cc * e) / det,
                               -(d * i - f * g) / det, (a * i - cc * g) / det,  -(a * f - cc * d) / det,
                               (d * h - e * g) / det,  -(a * h - b * g) / det,  (a * e - b * d) / det};
        for (const float *v : dirs) {
            Stub<LightfvFn>(kGlSlotLightfv)(kLight0, kPosition, v);
            // (M^-1)^T v: row r of the transpose is column r of the inverse.
            double out[3];
            for (int r = 0; r < 3; r++)
                out[r] = inv[0 * 3 + r] * v[0] + inv[1 * 3 + r] * v[1] + inv[2 * 3 + r] * v[2];
            const double len = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
            const float *eye = gc_->lighting.lights[0].eyePosition;
            for (int r = 0; r < 3; r++)
                EXPECT_NEAR(eye[r], out[r] / len, 1e-5) << "component " << r;
            // The zero stays, so the light remains directional after the transform, and the
            // position as the caller gave it is kept alongside for queries.
            EXPECT_EQ(eye[3], 0.0f);
            EXPECT_EQ(std::memcmp(gc_->lighting.lights[0].position, v, 16), 0) << "stored as given";

            Stub<LightfvFn>(kGlSlotLightfv)(kLight0, kSpotDirection, v);
            double sd[3];
            for (int r = 0; r < 3; r++)
                sd[r] = m[0 + r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2];
            const double sl = std::sqrt(sd[0] * sd[0] + sd[1] * sd[1] + sd[2] * sd[2]);
            // Two copies are kept: eyeSpotDirection with the length the transform gave it, and
            // spotDirection at unit length. For (2, 1, 0) the second is (0.894, 0.447, 0).
            for (int r = 0; r < 3; r++) {
                EXPECT_NEAR(gc_->lighting.lights[0].eyeSpotDirection[r], sd[r], 1e-6);
                EXPECT_NEAR(gc_->lighting.lights[0].spotDirection[r], sd[r] / sl, 1e-5);
            }
        }
        // With a last component of 1 the light has a place, so the position is transformed and not
        // normalised: scaling x by 2 gives (2, 2, 3).
        const float p[4] = {1, 2, 3, 1};
        Stub<LightfvFn>(kGlSlotLightfv)(kLight0, kPosition, p);
        for (int r = 0; r < 3; r++)
            EXPECT_NEAR(gc_->lighting.lights[0].eyePosition[r],
                        m[0 + r] * 1 + m[4 + r] * 2 + m[8 + r] * 3 + m[12 + r], 1e-6);
        EXPECT_EQ(gc_->lighting.lights[0].eyePosition[3], 1.0f);
    }
    EXPECT_EQ(TakeError(), 0u);
}

// ---- Context methods ----

size_t TransferTexts()
{
    // Counts over everything captured so far and does not clear it, so the numbers expected below
    // are running totals: 0, 1, then 2.
    size_t n = 0;
    for (const sim::debug::Line &l : sim::debug::Lines())
        n += l.text.find("The GC is transfering among different threads") != std::string::npos;
    return n;
}

TEST_F(GlDrawState, TheFirstMakeCurrentSetsViewportAndScissorAndAnotherThreadPrintsTheTransferOnce)
{
    const __GlViewport v = gc_->viewport;
    EXPECT_EQ(v.x, 0);
    EXPECT_EQ(v.y, 0);
    EXPECT_EQ(v.width, 640);
    EXPECT_EQ(v.height, 480);
    // x, y, width and height, the same box as the viewport: both take the window's size at the
    // first make-current.
    const int32_t scissor[4] = {0, 0, 640, 480};
    EXPECT_EQ(std::memcmp(gc_->raster.scissor, scissor, sizeof scissor), 0);
    EXPECT_FALSE(gc_->status & kGlStatusFirstMakeCurrent);
    EXPECT_EQ(TransferTexts(), 0u) << "the first make-current prints nothing";
    EXPECT_EQ(gc_->applied.viewport.width, 640) << "validated at make-current";
    EXPECT_TRUE(Clean());

    // A context can be current on one thread at a time, so this thread has to let go before
    // another can bind it.
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    BOOL bound = FALSE;
    std::thread([&] {
        // The result is carried out in a variable and checked after join, since an ASSERT in the
        // lambda would leave only the lambda. The thread unbinds before it ends so that this one
        // can bind again.
        bound = wglMakeCurrent(dc_, rc_);
        wglMakeCurrent(nullptr, nullptr);
    }).join();
    EXPECT_TRUE(bound);
    EXPECT_EQ(TransferTexts(), 1u);
    const std::vector<sim::debug::Line> &lines = sim::debug::Lines();
    bool whole = false;
    for (const sim::debug::Line &l : lines)
        whole = whole ||
                l.text == "The GC is transfering among different threads, \n If you meet hang or corruption "
                          "on \"VISTA\", please enable KMD render/patch/submit tracing. \n If found command "
                          "queue is disorder, add mmSync_dst before dpMadeCurrent \n";
    // The text is compared in full once, including its line breaks; the counts rely on a part of
    // it.
    EXPECT_TRUE(whole);
    // Back on this thread: another switch, another text; the viewport kept.
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    // What counts is a thread different from the last one that had the context, so coming back is
    // a switch as well. The viewport is not set again, because that belongs to the first
    // make-current.
    EXPECT_EQ(TransferTexts(), 2u);
    EXPECT_EQ(gc_->viewport.width, 640);
    // Again on the same thread: no switch, no text.
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    EXPECT_EQ(TransferTexts(), 2u);
}

// Status bit 1 (the recorders skip the page-table mirror): set without
// workaround bit 28, and set in any case while there is no mirror; with
// the workaround and a published mirror it is cleared.
TEST_F(GlDrawState, TheMirrorLookupSwitchFollowsTheWorkaroundAndTheMirror)
{
    __GlAppWorkarounds *w = __glHwContextOf(gc_)->device.workarounds;
    ASSERT_NE(w, nullptr);
    // The flags and the published pointer are reached through shared structures, so both are saved
    // here and put back at the end.
    const uint32_t flags = w->flags;
    const uint8_t *const published = glDriver.mirror.published;
    static const uint8_t table[16] = {};
    struct Case {
        bool workaround, mirror, skipLookups;
    };
    const Case cases[] = {
        {false, false, true}, {true, false, true}, {false, true, true}, {true, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.workaround) + "/" + std::to_string(c.mirror));
        // Only bit 28 is changed; the other workaround flags keep the values they had.
        w->flags = c.workaround ? flags | 1u << 28 : flags & ~(1u << 28);
        glDriver.mirror.published = c.mirror ? table : nullptr;
        // The status bit is worked out while binding, so the context is released and bound again
        // for the new values to take effect.
        ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
        ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
        // Lookups are allowed in just one of the four cases, with the workaround on and a mirror
        // published.
        EXPECT_EQ((gc_->status & kGlStatusNoMirrorLookups) != 0, c.skipLookups);
    }
    w->flags = flags;
    glDriver.mirror.published = published;
}

TEST_F(GlDrawState, TwoBoundContextsWriteTheFastEntriesAndTurnCachingOff)
{
    const uint32_t fastPath = __glTebFastPath.load();
    // Switched on first, so that the 0 expected after the bind is a change made by the runtime.
    __glTebFastPath = 1;
    const HGLRC second = wglCreateContext(dc_);
    ASSERT_NE(second, nullptr);
    __GlContext *gc2 = GcOf(second);
    ASSERT_NE(gc2, nullptr);
    // Both flags are set by hand for the same reason: the bind has to be what turns them off.
    gc2->vertexCaching = gc2->callRecording = 1;
    std::vector<uintptr_t> written;
    BOOL bound = FALSE;
    uint8_t caching = 1, recording = 1;
    // The fixture's context stays current on this thread, so binding the second one on a new
    // thread makes two bound at once.
    std::thread([&] {
        bound = wglMakeCurrent(dc_, second);
        const uint8_t *teb = __glTeb();
        for (uint32_t offset : {0x7CCu, 0x858u, 0x7E4u, 0x838u, 0x890u, 0x8D0u, 0x950u}) {
            uintptr_t w = 0;
            // The TEB belongs to the running thread, so the words must be read in here, before the
            // context is unbound. They are compared after join.
            std::memcpy(&w, teb + offset, sizeof w);
            written.push_back(w);
        }
        caching = gc2->vertexCaching;
        recording = gc2->callRecording;
        wglMakeCurrent(nullptr, nullptr);
    }).join();
    EXPECT_TRUE(bound);
    // Paired by position with the offsets read in the thread: 0x7CC holds slot 7, 0x858 slot 43,
    // and so on to 0x950 with slot 137.
    const uint32_t slots[] = {7, 43, 14, 35, 57, 105, 137};
    ASSERT_EQ(written.size(), 7u);
    for (size_t i = 0; i < 7; i++)
        EXPECT_EQ(written[i], reinterpret_cast<uintptr_t>(__glStubOf(slots[i]))) << "slot " << slots[i];
    EXPECT_EQ(__glTebFastPath.load(), 0u);
    EXPECT_EQ(caching, 0);
    EXPECT_EQ(recording, 0);
    // The glBegin entry of the second context is now the one that builds batches without caching.
    EXPECT_EQ(gc2->tableA.entries[kGlSlotBegin], __glImmBuildBegin());
    EXPECT_TRUE(wglDeleteContext(second));
    // The flag is shared by the whole process, so it gets its old value back for the tests that
    // follow.
    __glTebFastPath = fastPath;
}

TEST_F(GlDrawState, LoseThenMakeCurrentRestoresTheSavedAppliedCopy)
{
    // Unbinding copies the applied state into a block held by this thread's record, which the next
    // bind reads.
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    __WglThreadRecord *record = __wglThreadRecord();
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->saveSlot, nullptr) << "lose-current saved the applied copy";
    EXPECT_EQ(std::memcmp(record->saveSlot, &gc_->applied, sizeof gc_->applied), 0);
    // Scribble over the applied copy: the restore puts the saved one back,
    // so the full validation finds the viewport unchanged.
    gc_->applied.viewport.x = 12345;
    // Emptied so that the hand-offs below belong to the bind that follows.
    Recorder::Reset();
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    ASSERT_FALSE(Recorder::handOffs.empty());
    // Had 12345 been left in place, the comparison with the context's x of 0 would have found a
    // difference and sent the viewport.
    EXPECT_EQ(Recorder::handOffs.back()[kGlDirtyRaster] & kGlRasterViewport, 0u);
    EXPECT_EQ(gc_->applied.viewport.x, 0);
    EXPECT_TRUE(Clean());
}

TEST_F(GlDrawState, AFailingSaveBlockAllocationAnswersZeroWithOutOfMemory)
{
    void *slot = nullptr;
    simwin32::FailHeapAllocations(0, 1);
    // The method is called directly with a slot of the test's own, so the failure can be seen
    // without the window layer around it.
    EXPECT_EQ(gc_->methods.loseCurrent(gc_, &slot), 0u);
    // The failure is switched off straight away, before anything else allocates.
    simwin32::FailHeapAllocations(0, 0);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(TakeError(), uint32_t(GL_OUT_OF_MEMORY));
    // A failed save must not leave the context half released: it still has its thread slot, so the
    // caller can try again.
    EXPECT_NE(gc_->threadSlot, -1) << "still current";
    // The next try makes the block.
    EXPECT_EQ(gc_->methods.loseCurrent(gc_, &slot), 1u);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(std::memcmp(slot, &gc_->applied, sizeof gc_->applied), 0);
    // The block was made for the test's own slot, so the test has to free it, through the same
    // callback table that the runtime takes its memory functions from.
    __glOsCallbackTable.free(nullptr, slot);
}

TEST_F(GlDrawState, ForwardCompatibleOnlyFor30And31WhileCompatibilityIsOff)
{
    struct Case {
        // Flag value 2 is the forward-compatible bit of WGL_ARB_create_context. It takes effect
        // for versions 3.0 and 3.1 with compatibility off; 3.2 and 2.1 ignore it here.
        int32_t major, minor, flags;
        bool compatibility, forwardCompatible;
    };
    const Case cases[] = {
        {3, 0, 2, false, true},  {3, 1, 2, false, true}, {3, 2, 2, false, false}, {2, 1, 2, false, false},
        {3, 0, 0, false, false}, {3, 0, 2, true, false}, {3, 1, 2, true, false},
    };
    // Whether the extension is offered is a global setting, so it is saved here and put back after
    // the loop.
    const bool offered = __glExtensionOffered(322);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " flags " +
                     std::to_string(c.flags) + (c.compatibility ? " compatibility on" : ""));
        // Every case gets a new context, because the forward-compatible setting replaces entries
        // in its table and would carry over.
        const HGLRC rc = wglCreateContext(dc_);
        __GlContext *gc = GcOf(rc);
        ASSERT_NE(gc, nullptr);
        __glSetExtensionOffered(322, c.compatibility); // after the back end offered its rows
        const __GlProc enable = gc->tableA.entries[kGlSlotEnable];
        const int32_t attribs[4] = {c.major, c.minor, c.flags, 0};
        EXPECT_EQ(gc->methods.setContextAttribs(gc, attribs), 1u) << "the back end's slot answers success";
        // A changed glEnable entry is the sign that the forward-compatible table was put in place.
        // Point sprites being on without a glEnable is the other.
        EXPECT_EQ(gc->tableA.entries[kGlSlotEnable] != enable, c.forwardCompatible);
        EXPECT_EQ(gc->enables.pointSprite, c.forwardCompatible ? 1 : 0);
        if (c.forwardCompatible) {
            // The three flags are ORed together, so 0 means that all of them are off.
            EXPECT_EQ(gc->vertexCaching | gc->callRecording | gc->listBatchBuffers, 0);
        }
        EXPECT_EQ(gc->majorVersion, c.major);
        EXPECT_TRUE(wglDeleteContext(rc));
    }
    __glSetExtensionOffered(322, offered);
    // A null attribute list is answered with 0 and not read.
    EXPECT_EQ(gc_->methods.setContextAttribs(gc_, nullptr), 0u);
}

TEST_F(GlDrawState, DrawableChangesAreAppliedByTheOwningThread)
{
    // The call comes from a thread that does not have the context current, so it may only note the
    // change: 0x04 | 0x01 is kept as 0x05 and no back-end slot runs.
    std::thread([&] { gc_->methods.notifyDrawableChanged(gc_, 0x04 | 0x01); }).join();
    EXPECT_EQ(gc_->drawableChange, 0x05u) << "only recorded by the other thread";
    EXPECT_EQ(Recorder::Count(13), 0u);
    EXPECT_EQ(Recorder::Count(12), 0u);
    OneVertexArray();
    // The owning thread picks up the noted change during the validation of its next draw and
    // clears it there.
    Draw(4);
    EXPECT_EQ(gc_->drawableChange, 0u);
    EXPECT_EQ(Recorder::Count(13), 1u) << "the sync notification, once";
    EXPECT_EQ(Recorder::Count(12), 1u) << "the drawable revalidated, once";
    // The window's height, taken when the drawable was revalidated.
    EXPECT_EQ(gc_->draw.yFlipHeight, 480.0f);
    Draw(4);
    // The note was cleared by the first draw, so a second draw does not repeat the notification.
    EXPECT_EQ(Recorder::Count(13), 1u);
}

// ---- Draw streams ----

TEST_F(GlDrawState, TwoInterleavedArraysMakeOneStreamSortedByPointer)
{
    uint8_t buffer[256] = {};
    arrays_ = {};
    // Position at byte 4, colour at byte 0 of every 16-byte vertex.
    arrays_.arrays[0] = {3, kFloat, 16, 16, 0, 0, reinterpret_cast<const uint8_t *>(buffer + 4), 0};
    // The fields in use are component count, type, stride twice, the normalised flag and the
    // pointer. The flag of 1 is what the stream entry has to show below.
    arrays_.arrays[3] = {4, kUnsignedByte, 16, 16, 1, 0, reinterpret_cast<const uint8_t *>(buffer), 0};
    arrays_.enabledMask = 1u | 1u << 3;
    gc_->draw.arrays = &arrays_;
    Draw(4);
    const __GlDrawStreams &d = gc_->draw.streams;
    // The two pointers are 4 bytes apart and share a stride of 16, so both attributes fit in one
    // 16-byte vertex and need a single stream.
    ASSERT_EQ(d.record->streamCount, 1u);
    const __GlStream &s = d.streams[0];
    ASSERT_EQ(s.attribCount, 2);
    EXPECT_EQ(s.stride, 16);
    // The base is the lowest pointer, not that of the first array. Sorted by pointer, the colour
    // comes first at offset 0 and the position follows at 4.
    EXPECT_EQ(s.base, reinterpret_cast<uintptr_t>(buffer));
    EXPECT_EQ(s.attribs[0].attrib, 3);
    EXPECT_EQ(s.attribs[0].offset, 0u);
    EXPECT_EQ(s.attribs[0].normalized, 1);
    EXPECT_EQ(s.attribs[1].attrib, 0);
    EXPECT_EQ(s.attribs[1].offset, 4u);
    EXPECT_EQ(s.attribs[1].components, 3u);
    EXPECT_EQ(d.kind, kGlDescArrays);
    // 9 is bits 0 and 3, the two arrays that are streamed.
    EXPECT_EQ(d.streamed, 9u);
    EXPECT_EQ(d.allInBuffers, 0) << "client memory";
    EXPECT_EQ(Recorder::Count(kGlHwDraw), 1u);
}

TEST_F(GlDrawState, ArraysThatCannotBeDescribedDrawNothing)
{
    struct Case {
        const char *name;
        std::function<void(__GlArrayState &, uint8_t *)> fill;
    };
    const Case cases[] = {
        {"a colour of stride 2 with four bytes",
         [](__GlArrayState &a, uint8_t *b) {
             // Four unsigned bytes take 4 bytes but the next vertex starts after 2, so the element
             // does not fit in its own stride. The position array beside it is fine, which shows
             // that one bad array stops the whole draw.
             a.arrays[0] = {3, kFloat, 12, 12, 0, 0, reinterpret_cast<const uint8_t *>(b), 0};
             a.arrays[3] = {4, kUnsignedByte, 2, 2, 1, 0, reinterpret_cast<const uint8_t *>(b + 2048), 0};
             a.enabledMask = 1u | 1u << 3;
         }},
        {"a 17th stream",
         [](__GlArrayState &a, uint8_t *b) {
             uint32_t n = 0;
             for (uint32_t i = 0; i < 32 && n < 17; i++) {
                 if (i == 1 || i == 6 || i == 16)
                     continue;
                 // The arrays start 256 bytes apart with a stride of 16, so no two share a vertex
                 // and each needs its own stream: 17, one more than the sixteen there is room for.
                 a.arrays[i] = {4, kFloat, 16, 16, 0, 0, reinterpret_cast<const uint8_t *>(b + 256 * n), 0};
                 a.enabledMask |= 1u << i;
                 n++;
             }
         }},
        {"a 17th attribute in one stream",
         [](__GlArrayState &a, uint8_t *b) {
             uint32_t n = 0;
             for (uint32_t i = 0; i < 32 && n < 17; i++) {
                 if (i == 1 || i == 6 || i == 16)
                     continue;
                 // Here 17 single floats lie 4 bytes apart, 68 bytes in all, inside a stride of
                 // 128. They form one stream, which then has one attribute too many.
                 a.arrays[i] = {1, kFloat, 128, 128, 0, 0, reinterpret_cast<const uint8_t *>(b + 4 * n), 0};
                 a.enabledMask |= 1u << i;
                 n++;
             }
         }},
    };
    static uint8_t buffer[8192];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        arrays_ = {};
        c.fill(arrays_, buffer);
        gc_->draw.arrays = &arrays_;
        gc_->draw.layoutValid = 0;
        // Reset for each case, as the counts below are expected to be 0.
        Recorder::Reset();
        Draw(4);
        EXPECT_EQ(gc_->draw.skip, 1);
        EXPECT_EQ(Recorder::Count(kGlHwDraw), 0u);
        EXPECT_EQ(Recorder::Count(kGlHwDrawEmitter), 0u);
        // A draw dropped for its layout sets no GL error; the skip flag is the one trace it
        // leaves.
        EXPECT_EQ(TakeError(), 0u) << "nothing reported";
    }
}

TEST_F(GlDrawState, UnchangedArraysRefreshOnlyTheBases)
{
    static uint8_t buffer[512];
    arrays_ = {};
    // Array 2 takes bytes 0 to 7 and array 0 bytes 8 to 19 of each 20-byte vertex. In pointer
    // order array 2 is therefore the first entry and array 0 the second.
    arrays_.arrays[0] = {3, kFloat, 20, 20, 0, 0, reinterpret_cast<const uint8_t *>(buffer + 8), 0};
    arrays_.arrays[2] = {2, kFloat, 20, 20, 0, 0, reinterpret_cast<const uint8_t *>(buffer), 0};
    arrays_.enabledMask = 1u | 1u << 2;
    gc_->draw.arrays = &arrays_;
    Draw(4);
    ASSERT_EQ(gc_->draw.streams.record->streamCount, 1u);
    gc_->draw.layoutValid = 1; // what the array entry points set while nothing changed
    // 77 is a marker: a rebuild would overwrite it with the real component count, 3.
    gc_->draw.streams.streams[0].attribs[1].components = 77; // kept unless rebuilt
    // Both pointers move by the same amount, so the offsets within the vertex still hold and the
    // base alone has to follow.
    arrays_.arrays[0].pointer += 100;
    arrays_.arrays[2].pointer += 100;
    Draw(4);
    const __GlStream &s = gc_->draw.streams.streams[0];
    EXPECT_EQ(s.base, reinterpret_cast<uintptr_t>(buffer + 100)) << "the first entry's array moved the base";
    EXPECT_EQ(s.attribs[1].components, 77u) << "the layout was not rebuilt";
    EXPECT_EQ(gc_->draw.layoutValid, 1);
    // With the flag cleared the layout is built from the arrays again, and the marker disappears.
    gc_->draw.layoutValid = 0;
    Draw(4);
    EXPECT_EQ(gc_->draw.streams.streams[0].attribs[1].components, 3u) << "rebuilt once the layout changed";
}

TEST_F(GlDrawState, AListLineLoopWithIndicesDrawsAsLines)
{
    static const float vertices[4 * 3] = {};
    // The closed loop of four vertices written out as four separate segments, which is why it can
    // be drawn as GL_LINES with 8 indices.
    static const uint16_t indices[8] = {0, 1, 1, 2, 2, 3, 3, 0};
    __GlListBatch batch = {};
    batch.mode = 2; // GL_LINE_LOOP
    batch.indices = indices;
    batch.indexCount = 8;
    batch.vertexCount = 4;
    batch.stride = 3;
    batch.vertices = vertices;
    batch.slotMask = 1;
    batch.components[0] = 3;
    // The list path is called directly and not through Draw, so the unusable mark has to be
    // cleared here.
    gc_->status &= ~kGlStatusDrawableUnusable;
    __glValidateListBatchDraw(gc_, &batch);
    ASSERT_EQ(Recorder::primitives.size(), 1u);
    EXPECT_EQ(Recorder::primitives[0], 1u) << "GL_LINES";
    EXPECT_EQ(gc_->draw.streams.indexed, 8);
    EXPECT_EQ(gc_->draw.streams.kind, kGlDescListBatch);
    // The batch counts its stride in floats and the stream in bytes: 3 * 4 = 12.
    EXPECT_EQ(gc_->draw.streams.streams[0].stride, 12);
}

// A list batch of more than sixteen attributes: the layout in float-offset
// order, sixteen entries to a stream, every stream over the one vertex
// buffer with the batch's stride; nothing is skipped.
TEST_F(GlDrawState, AWideBatchLayoutTakesSeveralStreamsOverItsOneBuffer)
{
    static float vertices[3 * 51] = {};
    __GlListBatch batch = {};
    batch.mode = 4;
    batch.vertexCount = 3;
    batch.stride = 51;
    batch.vertices = vertices;
    // Slots 0, 2, 3 and 8-27 (23 attributes), laid out in descending slot
    // order so that offset order differs from slot order.
    uint32_t offset = 0;
    // Runs from slot 27 down to 0. Slot 27 gets float offset 0, and slot 0, the last, gets 47.
    for (uint32_t slot = 28; slot-- > 0;) {
        if (slot == 1 || (slot >= 4 && slot < 8))
            continue;
        batch.slotMask |= 1u << slot;
        batch.offsets[slot] = offset;
        // The position slot has the default of two floats like most others, slot 2 has three and
        // slot 3 four. Together that is 49 floats, which fits in the stride of 51.
        batch.components[slot] = slot == 2 ? 3 : slot == 3 ? 4 : 2;
        offset += batch.components[slot];
    }
    // Vertex processing that reads every attribute (a program's inputs):
    // only what it reads is streamed.
    gc_->batch.inputMask = 0xFFFFFFFF;
    // Marks the mask written above as up to date, so that it is used as it is and not worked out
    // again from the current state.
    gc_->batch.inputMaskStale = 0;
    gc_->status &= ~kGlStatusDrawableUnusable;
    __glValidateListBatchDraw(gc_, &batch);
    ASSERT_EQ(Recorder::primitives.size(), 1u) << "drawn, not skipped";
    const __GlDrawStreams &d = gc_->draw.streams;
    ASSERT_EQ(d.record->streamCount, 2u);
    // 23 attributes are split as 16 and 7: the first stream is filled before a second one is
    // opened.
    ASSERT_EQ(d.streams[0].attribCount, 16);
    ASSERT_EQ(d.streams[1].attribCount, 7);
    uint32_t previous = 0, described = 0;
    for (uint32_t k = 0; k < 2; k++) {
        const __GlStream &st = d.streams[k];
        // 51 floats of 4 bytes. Both streams step through the same buffer with the same base, so
        // they differ in their attributes alone.
        EXPECT_EQ(st.stride, 204);
        EXPECT_EQ(st.base, reinterpret_cast<uintptr_t>(vertices));
        for (int32_t i = 0; i < st.attribCount; i++) {
            const __GlStreamAttrib &e = st.attribs[i];
            EXPECT_EQ(e.stream, k);
            EXPECT_EQ(e.offset, batch.offsets[e.attrib] * 4);
            EXPECT_EQ(e.components, batch.components[e.attrib]);
            // The very first entry has nothing before it. The previous offset is kept from one
            // stream to the next, so the order is checked across the split too.
            if (k || i) {
                EXPECT_GT(e.offset, previous) << "offset order";
            }
            previous = e.offset;
            described |= 1u << e.attrib;
        }
    }
    // Collected over both streams: no attribute was lost at the split and none was added.
    EXPECT_EQ(described, batch.slotMask);
    EXPECT_EQ(d.streams[0].attribs[0].attrib, 27);
    // Slot 0 has the largest offset, 47 floats or 188 bytes, so it is the last entry of the last
    // stream although its number is the lowest.
    EXPECT_EQ(d.streams[1].attribs[6].attrib, 0);
}

// The batch builder: one stream in the order of the float offsets, a
// one-component colour read as four normalized bytes; an indexed batch
// draws what its index list makes.
TEST_F(GlDrawState, AnImmediateBatchMakesOneStreamInFloatOffsetOrder)
{
    __GlVertexBatch &b = gc_->batch;
    static float vertices[4 * 8] = {};
    static uint16_t indices[6] = {0, 1, 1, 2, 2, 0};
    b.vertexData = vertices;
    b.slotMask = 1u | 1u << 3;
    // Offsets and stride count floats. The colour is float 0 and the position floats 1 to 3, so
    // the stride is 4 floats, or 16 bytes.
    b.streams[0].offset = 1;
    b.streams[0].components = 3;
    b.streams[3].offset = 0;
    // A colour of one component is four bytes packed into the space of one float, which the stream
    // has to describe as four unsigned bytes.
    b.streams[3].components = 1;
    b.stride = 4;
    b.streams[0].count = 3;
    b.indexCount = 0;
    b.batchMode = 4;
    gc_->status &= ~kGlStatusDrawableUnusable;
    __glValidateImmediateDraw(gc_);
    // A reference to the context's own streams, so the checks after the second draw below read the
    // new values through it.
    const __GlDrawStreams &d = gc_->draw.streams;
    ASSERT_EQ(d.record->streamCount, 1u);
    const __GlStream &st = d.streams[0];
    ASSERT_EQ(st.attribCount, 2);
    EXPECT_EQ(st.attribs[0].attrib, 3);
    EXPECT_EQ(st.attribs[0].offset, 0u);
    EXPECT_EQ(st.attribs[0].components, 4u);
    EXPECT_EQ(st.attribs[0].type, kUnsignedByte);
    EXPECT_EQ(st.attribs[0].normalized, 1);
    EXPECT_EQ(st.attribs[1].attrib, 0);
    EXPECT_EQ(st.attribs[1].offset, 4u);
    EXPECT_EQ(st.attribs[1].type, kFloat);
    EXPECT_EQ(st.stride, 16);
    EXPECT_EQ(st.base, reinterpret_cast<uintptr_t>(vertices));
    EXPECT_EQ(d.kind, kGlDescImmediate);
    EXPECT_EQ(d.nonArraySource, 1);
    EXPECT_EQ(d.drawWord2, 3);
    EXPECT_EQ(d.indexed, 0);
    ASSERT_EQ(Recorder::primitives.size(), 1u);
    EXPECT_EQ(Recorder::primitives[0], 4u);

    b.batchMode = 2; // a line loop as an index list
    // Six indices over three vertices spell out the three sides of the loop, so the draw becomes
    // GL_LINES, as with the list batch.
    b.indexCount = 6;
    b.currentIndices = indices;
    __glValidateImmediateDraw(gc_);
    ASSERT_EQ(Recorder::primitives.size(), 2u);
    EXPECT_EQ(Recorder::primitives[1], 1u) << "GL_LINES";
    // 0x1403 is GL_UNSIGNED_SHORT, matching the 16-bit index array, which is passed on by address.
    EXPECT_EQ(d.indexType, 0x1403u);
    EXPECT_EQ(d.indexData, indices);
    // The batch is emptied by hand, since it was also filled by hand; otherwise it would still
    // claim vertices in the test's array.
    b.indexCount = 0;
    b.streams[0].count = 0;
    b.slotMask = 0;
}

TEST_F(GlDrawState, TheTailCallsThePathTheEmitterAndTheCompletionAndSkipsInvalidDraws)
{
    OneVertexArray();
    Draw(4);
    const std::vector<uint32_t> order = {kGlHwDraw, kGlHwDrawEmitter, kGlHwDrawDone};
    std::vector<uint32_t> drawCalls;
    for (uint32_t c : Recorder::calls)
        if (c != kGlHwValidateState)
            drawCalls.push_back(c);
    EXPECT_EQ(drawCalls, order);

    struct Case {
        const char *name;
        uint32_t bit;
    };
    // Each of these status bits is enough by itself to stop a draw.
    const Case skips[] = {{"no streams", 10},      {"vertex stage", 13},      {"fragment stage", 14},
                          {"display change", 15},  {"drawable unusable", 17}, {"geometry stage", 18},
                          {"an invalid draw", 19}, {"framebuffer", 20}};
    for (const Case &c : skips) {
        SCOPED_TRACE(c.name);
        Recorder::Reset();
        const uint32_t draws = gc_->draw.drawsThisFrame;
        const uint32_t saved = gc_->status;
        // The unusable mark is cleared first so that the bit under test is the only one of these
        // set here; the case for bit 17 then sets it again.
        gc_->status &= ~kGlStatusDrawableUnusable;
        gc_->status |= 1u << c.bit;
        gc_->draw.skip = 0;
        // Called directly because Draw clears bit 17, which would defeat the case for the unusable
        // drawable.
        __glValidateArrayDraw(gc_, 4);
        EXPECT_EQ(Recorder::Count(kGlHwDraw), 0u);
        EXPECT_EQ(Recorder::Count(kGlHwDrawEmitter), 0u);
        // A skipped draw still raises the frame's draw count, even though neither the path nor the
        // emitter was called.
        EXPECT_EQ(gc_->draw.drawsThisFrame, draws + 1) << "counted";
        // The saved status is put back whole, so the bits do not pile up from case to case.
        gc_->status = saved;
    }
}

} // namespace gl_draw_state_test
