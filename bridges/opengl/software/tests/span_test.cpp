// The span pipeline of the software device: the stage lists the picker
// builds from GL state, each stage over its mask words, the front-and-back
// runner and spans longer than the arrays, against what GL's per-fragment
// rules give for each pixel. The buffers are the test's memory, locked
// through the device's lock routine over the back end's lock slots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "hw/surfaces.h"
#include "software/device.h"
#include "software/procs.h"
#include "software/span.h"
#include "software/texture/sampling.h"
#include "sw_locked_memory.h"
#include "sw_spans_scene.h"
#include "wgl/wgl.h"

namespace
{

using namespace gl;

// Stand for the back, front, depth and stencil surfaces. Make sizes and clears them, and the lock
// routine hands out their data pointers, so they must not grow while a lock is held.
std::vector<uint8_t> g_spanColorMemory, g_spanFrontMemory, g_spanDepthMemory, g_spanStencilMemory;
// Size in pixels and bytes per colour pixel of the surfaces now in use. Make sets all three, and
// the lock pitches and the pixel readers depend on them.
uint32_t g_spanWidth, g_spanHeight, g_spanColorBytes = 4;

// Number of colour locks now held. It decides which memory the next colour lock receives, so locks
// and unlocks have to balance between runs.
uint32_t g_spanColorLocks;

// The draw buffer is locked first; a second colour lock held with it (the
// front buffer of GL_FRONT_AND_BACK) gets the front memory.
uintptr_t SpanTestLock(__GlContext *, uintptr_t buffer, uintptr_t, uintptr_t result)
{
    // The result argument is a pointer carried as an integer. The post-increment makes the first
    // colour lock see 0 and take the back memory, the second see 1 and take the front. Pitches are
    // in bytes: 4 a pixel for depth, 1 for stencil. Any other buffer name returns 0 and writes
    // nothing.
    auto *out = reinterpret_cast<__GlHwBufferLockResult *>(result);
    if (buffer == GL_COLOR)
        *out = {(g_spanColorLocks++ ? g_spanFrontMemory : g_spanColorMemory).data(), g_spanWidth * g_spanColorBytes};
    else if (buffer == GL_DEPTH)
        *out = {g_spanDepthMemory.data(), g_spanWidth * 4};
    else if (buffer == GL_STENCIL)
        *out = {g_spanStencilMemory.data(), g_spanWidth};
    else
        return 0;
    return 1;
}
uintptr_t SpanTestUnlock(__GlContext *, uintptr_t buffer, uintptr_t, uintptr_t)
{
    // The test for zero keeps the unsigned counter from wrapping on an unlock without a lock,
    // which would send the next draw buffer to the front memory.
    if (buffer == GL_COLOR && g_spanColorLocks)
        g_spanColorLocks--;
    return 1;
}
void *WINAPI SpanTestGcAllocateArray(__GlContext *, uint32_t count, uint32_t size)
{
    return std::calloc(count, size);
}
void WINAPI SpanTestGcFree(__GlContext *, void *block)
{
    std::free(block);
}

// Names of the stages and runners, for the lists the picker builds.
std::string SpanStageName(__GlSwSpanStage s)
{
    // Looks stages up by function address. A star marks the variant that honours the mask words. A
    // null entry reads "-" and an address not in the table "?", so a surprise in a stage list
    // shows up in the failed comparison instead of crashing.
    static const std::map<__GlSwSpanStage, std::string> names = {
        {__glSwClipSpan, "clip"},
        {__glSwStippleSpan, "stipple"},
        {__glSwStippleMaskedSpan, "stipple*"},
        {__glSwStencilTestSpan, "stencil"},
        {__glSwStencilTestMaskedSpan, "stencil*"},
        {__glSwDepthTestSpan, "depth"},
        {__glSwDepthTestMaskedSpan, "depth*"},
        {__glSwDepthStencilSpan, "depthstencil"},
        {__glSwDepthStencilMaskedSpan, "depthstencil*"},
        {__glSwStencilPassSpan, "stencilpass"},
        {__glSwStencilPassMaskedSpan, "stencilpass*"},
        {__glSwShadeSmoothSpan, "smooth"},
        {__glSwShadeFlatSpan, "flat"},
        {__glSwTextureSpan, "texture"},
        {__glSwTextureMaskedSpan, "texture*"},
        {__glSwAddSecondarySpan, "secondary"},
        {__glSwAlphaTestSpan, "alpha"},
        {__glSwAlphaTestMaskedSpan, "alpha*"},
        {__glSwStoreSpanGeneral, "store"},
        {__glSwStoreSpanGeneralMasked, "store*"},
        {__glSwStoreSpan16General, "store16"},
        {__glSwStoreSpan16FastRound, "store16round"},
        {__glSwStoreSpan16FastDither, "store16dither"},
    };
    if (!s)
        return "-";
    auto it = names.find(s);
    return it == names.end() ? "?" : it->second;
}

// One texture unit's calls: the pixel's coordinates and rho2.
struct SpanTexCall {
    float s, t, r, rho2;
    uint32_t unit;
};
std::vector<SpanTexCall> g_spanTexCalls;
void SpanRecordTexture(__GlContext *, float *color, const float *, const float *stq, float rho2, uint32_t unit)
{
    // Records the arguments as the texture stage passes them, with the division by q already done,
    // and in call order, which the test relies on.
    g_spanTexCalls.push_back({stq[0], stq[1], stq[2], rho2, unit});
    color[0] = 1.0f; // the texel a unit hands back
}

// A 4 x 4 RGBA texture of the test: its fetch reads the texel array (the
// border colour, black, outside).
uint8_t g_spanTexels[4][4][4];
// Row y comes first in the array. Coordinates outside 0 to 3 give zeros, so a wrap mode that let
// them through would show as black.
void SpanTestFetch(const __GlTexLevel *, const __GlTextureObject *, int32_t, int32_t y, int32_t x, uint8_t *out)
{
    if (x < 0 || y < 0 || x >= 4 || y >= 4) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    std::memcpy(out, g_spanTexels[y][x], 4);
}

// A store stage that records what it was handed and then spoils the
// colours, as a blending store reading them in place might.
struct SpanStoreCall {
    const __GlSwBuffer *buffer;
    float first[4];
};
std::vector<SpanStoreCall> g_spanStoreCalls;
// The copy has to be made before the loop overwrites the colours. Two calls with equal records
// therefore prove that the colours were restored or kept aside between them. It writes no pixels,
// and its false result is the one the clip stage gives when it leaves no mask.
bool SpanRecordingStore(__GlContext *gc)
{
    __GlSwDevice *device = gc->swDevice;
    SpanStoreCall call = {device->span.colorBuffer, {}};
    std::memcpy(call.first, device->spanColors, sizeof call.first);
    g_spanStoreCalls.push_back(call);
    for (int32_t i = 0; i < 4 * device->span.length; i++)
        device->spanColors[i] = -7.0f;
    return false;
}

// Holds a context, device and drawable over the global memories, made at 64 x 8 for each test. A
// test changes GL state in gc_, calls Pick to rebuild the stage lists, describes a span with Span,
// draws it with Run and reads the result through Pixel, Depth and Stencil. A test that needs
// another size or format calls Release and then Make.
class SwSpanTest : public ::testing::Test
{
  protected:
    void SetUp() override { Make(64, 8); }
    void TearDown() override { Release(); }

    void Make(uint32_t width, uint32_t height, bool rgb565 = false)
    {
        g_spanColorBytes = rgb565 ? 2 : 4;
        g_spanWidth = width;
        g_spanHeight = height;
        // Zeroed memory gives the GL state its starting point; what must differ from zero is
        // assigned below. Release returns it with std::free.
        gc_ = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        gc_->swDevice = &device_;
        gc_->os.allocateArray = SpanTestGcAllocateArray;
        gc_->os.free = SpanTestGcFree;
        // Clears what an earlier Make or test left in the device. The object keeps its address, so
        // the pointer just stored in the context stays good.
        device_ = __GlSwDevice{};
        device_.alphaTableSize = 256;
        colors_.assign(kGlSwMaxSpan * 4, 0.0f);
        secondary_.assign(kGlSwMaxSpan * 4, 0.0f);
        // One bit for each pixel, 32 to a word, against four floats for each pixel in the two
        // colour arrays.
        mask_.assign(kGlSwMaxSpan / 32, 0);
        device_.spanColors = colors_.data();
        device_.spanSecondaryColors = secondary_.data();
        device_.spanMask = mask_.data();
        drawable_ = __GlDrawable{};
        drawable_.allocate = gl_sw_locked_memory::Allocate;
        drawable_.allocateArray = gl_sw_locked_memory::AllocateArray;
        drawable_.free = std::free;
        drawable_.width = int32_t(width);
        drawable_.height = int32_t(height);
        uint32_t *w = drawable_.config.words;
        w[kGlSwCfgDouble] = 1;
        w[kGlSwCfgDepth] = 1;
        w[kGlSwCfgStencil] = 1;
        const uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        const uint32_t masks565[4] = {0xF800, 0x07E0, 0x001F, 0};
        for (int i = 0; i < 4; i++)
            w[kGlSwCfgRedMask + i] = rgb565 ? masks565[i] : masks[i];
        w[kGlSwCfgColorBits] = rgb565 ? 16 : 32;
        w[kGlSwCfgDepthBits] = 24;
        w[kGlSwCfgStencilBits] = 8;
        gc_->config = drawable_.config;
        gc_->drawDrawable = gc_->readDrawable = &drawable_;
        // Resets one buffer description and sets its size. The bytes per element must agree with
        // the pitches SpanTestLock reports.
        auto size = [&](uint32_t block, uint32_t bytes) {
            drawable_.buffers[block] = {};
            drawable_.buffers[block].width = width;
            drawable_.buffers[block].height = height;
            drawable_.buffers[block].elementBits = bytes * 8;
            drawable_.buffers[block].bytesPerElement = bytes;
        };
        for (uint32_t b : {uint32_t(kGlBufferFrontLeft), 9u, uint32_t(kGlBufferFront), uint32_t(kGlBufferBackLeft)})
            size(b, g_spanColorBytes);
        size(kGlBufferDepth, 4);
        size(kGlBufferStencil, 1);
        // Colour starts at 0, which the tests read as not drawn: a stored 8888 pixel of Span's
        // colours has alpha 255 and cannot be 0. Depth starts at the farthest value, so an
        // ordinary fragment passes GL_LESS.
        g_spanColorMemory.assign(width * height * g_spanColorBytes, 0);
        g_spanFrontMemory.assign(width * height * g_spanColorBytes, 0);
        g_spanDepthMemory.assign(width * height * 4, 0xFF);
        g_spanStencilMemory.assign(width * height, 0);
        g_spanColorLocks = 0;
        gc_->hwProcs.slot[kGlHwLockBuffer] = SpanTestLock;
        gc_->hwProcs.slot[kGlHwUnlockBuffer] = SpanTestUnlock;
        for (int i = 0; i < 4; i++)
            gc_->fragment.colorMask[i] = 1;
        gc_->fragment.drawBuffers[0] = GL_BACK;
        gc_->readBuffer = GL_BACK;
        // Source times ONE plus destination times ZERO: even with blending on, the source would
        // simply replace the pixel until a test changes the factors.
        gc_->fragment.blendEquationRgb = gc_->fragment.blendEquationAlpha = GL_FUNC_ADD;
        gc_->fragment.blendSrcRgb = gc_->fragment.blendSrcAlpha = GL_ONE;
        gc_->fragment.blendDstRgb = gc_->fragment.blendDstAlpha = GL_ZERO;
        // The values are function, reference, compare mask, then the stencil-fail, depth-fail and
        // depth-pass operations, and last the write mask. By default nothing is rejected and
        // nothing changes.
        gc_->fragment.stencil.front = {GL_ALWAYS, 0, 0xFF, GL_KEEP, GL_KEEP, GL_KEEP, 0xFF};
        gc_->fragment.logicOp = GL_COPY;
        gc_->fragment.depthFunc = GL_LESS;
        gc_->fragment.depthWriteMask = 1;
        gc_->lighting.shadeModel = GL_SMOOTH;
        // The clip box equals the viewport, so no clip stage is built until a test moves one of
        // the two.
        gc_->raster.clipBox[2] = int32_t(width);
        gc_->raster.clipBox[3] = int32_t(height);
        gc_->viewport = {0, 0, int32_t(width), int32_t(height)};
        for (uint32_t &row : gc_->raster.polygon.stipple)
            row = 0xFFFFFFFFu;
        // Comes after the configuration and the buffer sizes are filled in. A failure leaves Make
        // with made_ still false, and Release then does not touch the buffers.
        ASSERT_TRUE(__glSwAllocBuffers(&drawable_));
        __glSwInitBufferFormats(&drawable_);
        made_ = true;
        Pick(0);
    }
    void Release()
    {
        // Makes a second call harmless, which matters because TearDown runs Release after tests
        // that have already called it themselves.
        if (!made_)
            return;
        __glSwFreeBuffers(&drawable_);
        __glSwFreeBufferOwner(&drawable_);
        std::free(device_.spanScratch);
        std::free(gc_);
        made_ = false;
    }
    // Re-derives the device's procedures for the enables given.
    void Pick(uint32_t enables)
    {
        // Sets the device's enables directly instead of deriving them from gc_->enables, so a test
        // can ask for exact combinations. Other GL state still comes from gc_, and a change there
        // reaches the stage lists only through this method.
        device_.enables = enables;
        __glSwSelectDrawBuffer(gc_);
        __glSwUpdateScales(gc_);
        __glSwUpdateStencilTables(gc_);
        __glSwRepickColorBuffers(gc_);
        __glSwPickBlendProc(gc_);
        __glSwPickFragmentProc(gc_);
        // Last, because the stage list includes the draw buffer's store, which the calls above
        // choose.
        __glSwPickSpanProcs(gc_);
    }
    // Joins the names with spaces. The plain and masked lists run in parallel: entry i of one is
    // the other form of entry i of the other, so both have stageCount entries.
    std::string Stages(bool masked = false) const
    {
        std::string out;
        for (int32_t i = 0; i < device_.stageCount; i++) {
            if (i)
                out += ' ';
            out += SpanStageName(masked ? device_.maskedSpanStages[i] : device_.spanStages[i]);
        }
        return out;
    }
    // A smooth span: red from r0 by dr, green 100, blue 50, alpha 255.
    void Span(int32_t x, int32_t y, int32_t length, float r0 = 64.0f, float dr = 0.0f)
    {
        // Clears the whole record first, so depth, texture coordinates, secondary colour and the
        // done flag are zero unless a test sets them after this call. A default span therefore has
        // depth 0 and passes GL_LESS against the cleared buffer.
        device_.span = __GlSwSpan{};
        __GlSwSpan &s = device_.span;
        s.x = x;
        s.y = y;
        s.length = length;
        s.color[0][0] = r0;
        s.color[0][1] = 100.0f;
        s.color[0][2] = 50.0f;
        s.color[0][3] = 255.0f;
        s.dColor[0][0] = dr;
    }
    void Run()
    {
        // The locks supply the memory that the span's addresses point into, so they come before
        // __glSwSpanAddresses. Both are released at the end, which brings the colour lock count
        // back to 0 and makes the next run's first lock the draw buffer again.
        __glSwLockBuffer(gc_, GL_COLOR, false);
        __glSwLockBuffer(gc_, GL_DEPTH_STENCIL, false);
        __glSwSpanAddresses(gc_, &device_.span);
        device_.processSpan(gc_);
        __glSwUnlockBuffer(gc_, GL_COLOR, false);
        __glSwUnlockBuffer(gc_, GL_DEPTH_STENCIL, false);
    }
    uint32_t Pixel(int x, int y, bool front = false) const
    {
        // Starts at zero because a 565 pixel fills only two of the four bytes. With 64 pixels of 4
        // bytes in a row, pixel (5, 2) is read at byte (2 * 64 + 5) * 4 = 532.
        uint32_t v = 0;
        std::memcpy(&v, &(front ? g_spanFrontMemory : g_spanColorMemory)[(size_t(y) * g_spanWidth + x) * g_spanColorBytes],
                    g_spanColorBytes);
        return v;
    }
    uint32_t Depth(int x, int y) const
    {
        uint32_t v;
        std::memcpy(&v, &g_spanDepthMemory[(size_t(y) * g_spanWidth + x) * 4], 4);
        // Only the low 24 bits are depth. The span's z carries the same value shifted left by 8,
        // so a z of 0x1000 << 8 reads back as 0x1000.
        return v & 0xFFFFFF;
    }
    void PutDepth(int x, int y, uint32_t v) { std::memcpy(&g_spanDepthMemory[(size_t(y) * g_spanWidth + x) * 4], &v, 4); }
    uint8_t &Stencil(int x, int y) { return g_spanStencilMemory[size_t(y) * g_spanWidth + x]; }
    // The stored pixel of red r (rounded to nearest), green 100, blue 50.
    static uint32_t Expected(double r)
    {
        // Clamps first and then rounds by adding 0.5 and flooring, so 64.4 gives 64 and 64.5 gives
        // 65. The top byte is Span's alpha of 255.
        const uint32_t red = uint32_t(std::floor(std::min(std::max(r, 0.0), 255.0) + 0.5));
        return 0xFF000000u | red << 16 | 100u << 8 | 50u;
    }

    __GlContext *gc_ = nullptr;
    __GlSwDevice device_{};
    __GlDrawable drawable_{};
    std::vector<float> colors_, secondary_;
    std::vector<uint32_t> mask_;
    bool made_ = false;
};

TEST_F(SwSpanTest, PickerBuildsTheStageListsInPipelineOrder)
{
    // One row of GL state and the two stage lists it must give. units is a bit mask, so 3 means
    // units 0 and 1; both are served by a single texture stage.
    struct Case {
        const char *what;
        uint32_t enables;
        uint32_t depthFunc;
        uint8_t stipple;
        uint32_t shade, units, colorControl;
        bool insideBox;
        const char *stages;
        const char *masked;
    } cases[] = {
        {"plain", 0, GL_LESS, 0, GL_SMOOTH, 0, 0, true, "smooth store", "smooth store*"},
        {"flat", 0, GL_LESS, 0, GL_FLAT, 0, 0, true, "flat store", "flat store*"},
        {"viewport past the box", 0, GL_LESS, 0, GL_SMOOTH, 0, 0, false, "clip smooth store", "- smooth store*"},
        {"depth", kGlSwDepthTest, GL_LESS, 0, GL_SMOOTH, 0, 0, true, "depth smooth store", "depth* smooth store*"},
        {"stencil and depth", kGlSwDepthTest | kGlSwStencilTest, GL_LESS, 0, GL_SMOOTH, 0, 0, true,
         "stencil depthstencil smooth store", "stencil* depthstencil* smooth store*"},
        {"stencil alone", kGlSwStencilTest, GL_LESS, 0, GL_SMOOTH, 0, 0, true, "stencil stencilpass smooth store",
         "stencil* stencilpass* smooth store*"},
        {"alpha test moves depth after texturing", kGlSwDepthTest | kGlSwAlphaTest, GL_LESS, 0, GL_SMOOTH, 1, 0,
         true, "smooth texture alpha depth store", "smooth texture* alpha* depth* store*"},
        {"everything", kGlSwDepthTest | kGlSwStencilTest, GL_LESS, 1, GL_SMOOTH, 3, GL_SEPARATE_SPECULAR_COLOR,
         false, "clip stipple stencil depthstencil smooth texture secondary store",
         "- stipple* stencil* depthstencil* smooth texture* secondary store*"},
        {"never with stencil", kGlSwDepthTest | kGlSwStencilTest, GL_NEVER, 0, GL_SMOOTH, 0, 0, true,
         "stencil depthstencil smooth store", "stencil* depthstencil* smooth store*"},
    };
    for (const Case &c : cases) {
        gc_->fragment.depthFunc = c.depthFunc;
        gc_->enables.polygonStipple = c.stipple;
        gc_->lighting.shadeModel = c.shade;
        gc_->lighting.colorControl = c.colorControl;
        device_.textureUnits = c.units;
        // A viewport starting at -4 reaches outside the clip box and brings in the clip stage. Its
        // masked entry is null, shown as a dash, because it comes first and no mask exists before
        // it.
        gc_->viewport = c.insideBox ? __GlViewport{0, 0, 64, 8} : __GlViewport{-4, 0, 64, 8};
        Pick(c.enables);
        EXPECT_EQ(Stages(), c.stages) << c.what;
        EXPECT_EQ(Stages(true), c.masked) << c.what;
        EXPECT_EQ(device_.processSpan, &__glSwProcessSpan) << c.what;
        // Equal to stageCount when no stage has to be repeated for a second buffer, so one pass
        // through the list does all the work.
        EXPECT_EQ(device_.firstBufferStage, device_.stageCount) << c.what;
    }
    // GL_NEVER without stencil: the runner that draws nothing.
    gc_->fragment.depthFunc = GL_NEVER;
    gc_->viewport = {0, 0, 64, 8};
    Pick(kGlSwDepthTest);
    // Without stencil, a depth test that can never pass has no effect on any buffer, so the whole
    // list is bypassed. In the last table row stencil is on and the stages must still run, as
    // failed pixels can change the stencil.
    EXPECT_EQ(device_.processSpan, &__glSwProcessSpanNothing);
    Span(0, 0, 10);
    Run();
    EXPECT_EQ(Pixel(0, 0), 0u);
    // GL_FRONT_AND_BACK on the double-buffered drawable: the store runs from
    // the buffer stage.
    gc_->fragment.depthFunc = GL_LESS;
    gc_->fragment.drawBuffers[0] = GL_FRONT_AND_BACK;
    Pick(kGlSwDepthTest);
    EXPECT_EQ(device_.processSpan, &__glSwProcessSpanFrontAndBack);
    // Only the store, the last stage, is repeated for each buffer; the stages before it run once.
    EXPECT_EQ(device_.firstBufferStage, device_.stageCount - 1);
}

TEST_F(SwSpanTest, ClipMasksLeftPixelsKeepsXAndShortensRight)
{
    // The box covers columns 10 to 39 while the viewport covers 0 to 63, so spans can stick out on
    // both sides.
    gc_->raster.clipBox[0] = 10;
    gc_->raster.clipBox[2] = 40;
    gc_->viewport = {0, 0, 64, 8};
    Pick(0);
    ASSERT_EQ(Stages(), "clip smooth store");
    // result is what the stage returns: true when the mask words now count, or when the whole span
    // is dead and done is set. A cut on the right only shortens the span and returns false.
    struct Case {
        int32_t x, length;
        bool result, done;
        int32_t lengthAfter;
        uint32_t mask0;
    } cases[] = {
        {5, 10, true, false, 10, 0xFFFFFFE0u}, // 5 pixels left of the box: bits 0-4 clear
        {12, 10, false, false, 10, 0},         // inside
        {35, 10, false, false, 5, 0},          // past x1: shortened, no mask
        {0, 10, true, true, 10, 0},            // wholly left
        {40, 5, true, true, 5, 0},             // wholly right
        {-30, 60, true, false, 60, 0},         // first word dead, the second from bit 8
    };
    for (const Case &c : cases) {
        Span(c.x, 1, c.length);
        // Cleared before each case so that the bits seen afterwards come from this call. The stage
        // is called directly here, without the runner.
        device_.spanMask[0] = device_.spanMask[1] = 0;
        EXPECT_EQ(__glSwClipSpan(gc_), c.result) << c.x;
        EXPECT_EQ(device_.span.x, c.x);
        EXPECT_EQ(device_.span.done != 0, c.done) << c.x;
        EXPECT_EQ(device_.span.length, c.lengthAfter) << c.x;
        // The mask is compared only when the stage made one and some pixel is still alive. Bit i
        // stands for pixel i of the span, lowest bit first, and bits past the span's length are
        // left set.
        if (c.result && !c.done) {
            EXPECT_EQ(device_.spanMask[0], c.mask0) << c.x;
        }
    }
    // Reads the mask left by the last row of the table, so that row must stay last. A span from
    // -30 has 40 pixels left of the box: 32 use up word 0 and 8 more clear the low byte of word 1.
    EXPECT_EQ(device_.spanMask[1], 0xFFFFFF00u);
    // Through the runner: only pixels inside [10, 40) are stored, with the
    // colour of their own place in the span.
    Span(5, 2, 40, 10.0f, 2.0f);
    // The span covers 5 to 44 and is cut on both sides. Column 10 must show 10 + 2 * 5 = 20: the
    // colour still steps across masked pixels instead of starting afresh at the box.
    Run();
    for (int x = 0; x < 64; x++)
        EXPECT_EQ(Pixel(x, 2), x >= 10 && x < 40 ? Expected(10.0 + 2.0 * (x - 5)) : 0u) << x;
    // Starts to the right of the box, so the runner has to stop at the done flag without storing
    // anything.
    Span(50, 3, 10);
    Run();
    for (int x = 0; x < 64; x++)
        EXPECT_EQ(Pixel(x, 3), 0u) << x;
}

TEST_F(SwSpanTest, DepthGroupsRestartFromTheThirtyTwoPixelStep)
{
    // GL_LESS lets the fragment write its own depth wherever it passes, which makes the
    // interpolated depth readable from the buffer.
    gc_->fragment.depthFunc = GL_LESS;
    Pick(kGlSwDepthTest);
    // dzdx32 is not 32 dzdx: the second group starts from z + dzdx32.
    Span(2, 1, 33);
    device_.span.z = 0x10000000u;
    device_.span.dzdx = 0x100 << 8;
    // 32 steps of 0x100 would be 0x2000; 0x5000 makes the two ways of reaching pixel 32 differ. It
    // must hold 0x100000 + 0x5000 = 0x105000, where a plain running sum would give 0x102000.
    device_.span.dzdx32 = int32_t(0x5000u << 8);
    // Pixel 20's stored depth is nearer than its fragment: it fails.
    auto fragmentDepth = [](int i) { return 0x100000u + uint32_t(i / 32) * 0x5000u + uint32_t(i % 32) * 0x100u; };
    // Fragment 20 has depth 0x101400 and the buffer gets 0x1013FF, so the comparison fails by a
    // single unit.
    PutDepth(2 + 20, 1, fragmentDepth(20) - 1);
    Run();
    for (int i = 0; i < 33; i++) {
        if (i == 20) {
            EXPECT_EQ(Depth(2 + i, 1), fragmentDepth(20) - 1);
            EXPECT_EQ(Pixel(2 + i, 1), 0u);
        } else {
            EXPECT_EQ(Depth(2 + i, 1), fragmentDepth(i)) << i;
            EXPECT_EQ(Pixel(2 + i, 1), Expected(64.0)) << i;
        }
    }
    EXPECT_EQ(Depth(35, 1), 0xFFFFFFu); // past the span: untouched
    // A falling depth wraps in unsigned arithmetic per group.
    Span(0, 2, 40);
    // With dzdx 0 all pixels in a group share one depth, so the result depends on the group step
    // alone: 0x8 for the first 32 pixels and the wrapped value from pixel 32 on.
    device_.span.z = 0x00000800u;
    device_.span.dzdx = 0;
    device_.span.dzdx32 = -int32_t(0x1000u);
    Run();
    EXPECT_EQ(Depth(0, 2), 0x8u);
    EXPECT_EQ(Depth(32, 2), 0xFFFFF8u); // 0x800 - 0x1000 is 0xFFFFF800
    EXPECT_EQ(Depth(33, 2), 0xFFFFF8u);
}

TEST_F(SwSpanTest, StippleRotatesTheRowAndAZeroRowKills)
{
    gc_->enables.polygonStipple = 1;
    // All 32 pattern rows are cleared first, so a pixel can only come from the two rows set below.
    // Bit 0 stands for window column 0 and bit 31 for column 31.
    for (uint32_t y = 0; y < 32; y++)
        gc_->raster.polygon.stipple[y] = 0;
    gc_->raster.polygon.stipple[1] = 0x00000001u; // window column 0 mod 32 on row 1
    gc_->raster.polygon.stipple[6] = 0x80000000u; // column 31 on row 6 = inverted row 1 of 8
    Pick(0);
    ASSERT_EQ(Stages(), "stipple smooth store");
    Span(3, 1, 40);
    Run();
    // The span covers columns 3 to 42, where only column 32 is 0 modulo 32. It is the span's pixel
    // 29, so the stage has to rotate the pattern row by the span's x before using it as a mask.
    for (int x = 0; x < 64; x++)
        EXPECT_EQ(Pixel(x, 1) != 0, x == 32) << x;
    // A row that is zero kills the span.
    Span(0, 2, 40);
    Run();
    // With no bit left the stage marks the span done, so later stages have nothing to work on.
    EXPECT_NE(device_.span.done, 0);
    for (int x = 0; x < 64; x++)
        EXPECT_EQ(Pixel(x, 2), 0u) << x;
    // Y-inverted: window row 1 reads the pattern's row (8 - 1 - 1) = 6.
    drawable_.yInverted = 1;
    // Four pixels from column 30 cover 30 to 33, and only column 31 has its bit in pattern row 6.
    // Reading row 1 instead would light column 32 and not 31.
    Span(30, 1, 4);
    Run();
    EXPECT_EQ(Pixel(31, 1), Expected(64.0));
    EXPECT_EQ(Pixel(30, 1), 0u);
}

TEST_F(SwSpanTest, StencilStagesUseTheirTables)
{
    // Stencil test on, depth test off: every live pixel takes the pass value.
    gc_->fragment.stencil.front = {GL_ALWAYS, 7, 0xFF, GL_KEEP, GL_KEEP, GL_REPLACE, 0xFF};
    // With depth off there is no depth stage to apply the pass operation, so a separate
    // stencilpass stage writes the reference value 7.
    Pick(kGlSwStencilTest);
    ASSERT_EQ(Stages(), "stencil stencilpass smooth store");
    Span(0, 1, 20);
    Run();
    for (int x = 0; x < 20; x++)
        EXPECT_EQ(Stencil(x, 1), 7) << x;
    // One pixel past the span: the stage must stop at the span's length and not run on to the end
    // of a mask word.
    EXPECT_EQ(Stencil(20, 1), 0);
    // EQUAL 3: pixels holding 3 pass and take the depth-pass value (INCR),
    // the others take the fail value (ZERO) and are not drawn; with depth
    // on, a pixel failing depth takes the depth-fail value (INVERT).
    gc_->fragment.stencil.front = {GL_EQUAL, 3, 0xFF, GL_ZERO, GL_INVERT, GL_INCR, 0xFF};
    gc_->fragment.depthFunc = GL_LESS;
    Pick(kGlSwStencilTest | kGlSwDepthTest);
    // Every third pixel holds the reference value 3 and passes; the others hold 5 and fail the
    // stencil test.
    for (int x = 0; x < 40; x++)
        Stencil(x, 3) = x % 3 == 0 ? 3 : 5;
    PutDepth(6, 3, 0); // nothing is less than 0
    Span(0, 3, 40);
    // Depth 0x100 is nearer than the cleared buffer, so among the stencil-passing pixels only x =
    // 6, where the buffer was set to 0, fails the depth test.
    device_.span.z = 0x100u << 8;
    Run();
    for (int x = 0; x < 40; x++) {
        // Stencil-fail gives 0. Stencil-pass with depth-fail inverts 3 to 0xFC, and passing both
        // increments 3 to 4. The three outcomes leave different values, so a mixed-up table would
        // be seen.
        const uint8_t expected = x % 3 != 0 ? 0 : (x == 6 ? uint8_t(~3u) : 4);
        EXPECT_EQ(Stencil(x, 3), expected) << x;
        EXPECT_EQ(Pixel(x, 3) != 0, x % 3 == 0 && x != 6) << x;
    }
    // Depth GL_NEVER with stencil: the stages run, every pixel takes the
    // depth-fail value.
    gc_->fragment.depthFunc = GL_NEVER;
    Pick(kGlSwStencilTest | kGlSwDepthTest);
    // Holds the reference so that the pixel passes the stencil test and reaches the depth
    // decision, which GL_NEVER always loses.
    Stencil(0, 4) = 3;
    Span(0, 4, 1);
    Run();
    EXPECT_EQ(Stencil(0, 4), uint8_t(~3u));
    EXPECT_EQ(Pixel(0, 4), 0u);
}

TEST_F(SwSpanTest, LongSpansRunInPiecesEqualToOneSpan)
{
    Release();
    // A row wide enough for a span of 3,000 pixels, which the runner has to split because the
    // colour and mask arrays are shorter.
    Make(3072, 2);
    gc_->fragment.depthFunc = GL_LESS;
    Pick(kGlSwDepthTest);
    // Steps exact in binary: running sums and the advance's products agree.
    Span(10, 1, 3000, 3.03125f, 0.0625f);
    // Depth rises by one unit per pixel, and the 32-pixel step is exactly 32 of them. Depth is
    // then a straight line through the groups and pieces, and any slip where two pieces meet shows
    // as a wrong value.
    device_.span.z = 0x1000u << 8;
    device_.span.dzdx = 1 << 8;
    device_.span.dzdx32 = 32 << 8;
    Run();
    // Checks the entire row, so pixels outside 10 to 3,009 must be untouched as well. Red ends
    // near 190.5 and never clamps, so an error in the advance from piece to piece cannot hide
    // behind a limit.
    for (int x = 0; x < 3072; x++) {
        const bool inside = x >= 10 && x < 3010;
        ASSERT_EQ(Pixel(x, 1), inside ? Expected(3.03125 + 0.0625 * (x - 10)) : 0u) << x;
        ASSERT_EQ(Depth(x, 1), inside ? 0x1000u + uint32_t(x - 10) : 0xFFFFFFu) << x;
    }
    // The caller's span record is left as handed.
    EXPECT_EQ(device_.span.length, 3000);
    EXPECT_EQ(device_.span.x, 10);
}

TEST_F(SwSpanTest, TexturingProjectsEachUnitAndZeroesBadQ)
{
    // Bit i enables unit i. Unit 1 has a procedure as well, so a stage that went by the procedures
    // and not by the mask would add calls to the record.
    device_.textureUnits = 0x5; // units 0 and 2
    device_.textureProcs[0] = device_.textureProcs[2] = SpanRecordTexture;
    device_.textureProcs[1] = SpanRecordTexture; // not enabled: never called
    Pick(0);
    ASSERT_EQ(Stages(), "smooth texture store");
    Span(0, 1, 4);
    __GlSwSpan &s = device_.span;
    // In order: s, t, r, q, rho2 and then the flag, which goes in as 1.
    s.tex[0] = {2.0f, 4.0f, 6.0f, 2.0f, 8.0f, 1, 0, 0, 0, 0, {}};
    s.dTex[0][3] = -1.0f; // q 2, 1, 0, -1
    s.tex[2] = {1.0f, 1.0f, 1.0f, 1e-40f, 1.0f, 1, 0, 0, 0, 0, {}}; // denormal q
    g_spanTexCalls.clear();
    Run();
    // Four pixels by two enabled units. The units are called in turn for each pixel, so even
    // entries of the record belong to unit 0 and odd ones to unit 2.
    ASSERT_EQ(g_spanTexCalls.size(), 8u);
    const float q[4] = {2.0f, 1.0f, 0.0f, -1.0f};
    for (int i = 0; i < 4; i++) {
        const SpanTexCall &a = g_spanTexCalls[2 * i], &b = g_spanTexCalls[2 * i + 1];
        EXPECT_EQ(a.unit, 0u);
        EXPECT_EQ(b.unit, 2u);
        // Each value is multiplied by 1/q, rho2 included: at pixel 0, q is 2, so s is 1 and rho2
        // is 4. A zero or negative q gives 0 instead of an infinity or a mirrored coordinate, and
        // unit 2's denormal q is treated the same way.
        const float w = q[i] > 0.0f ? 1.0f / q[i] : 0.0f;
        EXPECT_FLOAT_EQ(a.s, 2.0f * w) << i;
        EXPECT_FLOAT_EQ(a.t, 4.0f * w) << i;
        EXPECT_FLOAT_EQ(a.r, 6.0f * w) << i;
        EXPECT_FLOAT_EQ(a.rho2, 8.0f * w) << i;
        EXPECT_EQ(b.s, 0.0f);
        EXPECT_EQ(b.rho2, 0.0f);
    }
    // s refers to the device's own span, so this sees the record after the run: both flags went in
    // as 1 and come out as 0.
    EXPECT_EQ(s.tex[0].flag, 0);
    EXPECT_EQ(s.tex[2].flag, 0);
    EXPECT_EQ(Pixel(0, 1), 0xFF000000u | 1u << 16 | 100u << 8 | 50u); // the unit's red
}

TEST_F(SwSpanTest, SecondarySumClampsAndFrontAndBackGetTheSameColours)
{
    gc_->lighting.colorControl = GL_SEPARATE_SPECULAR_COLOR;
    gc_->fragment.drawBuffers[0] = GL_FRONT_AND_BACK;
    // The front store blends (ONE, ONE) and so changes what it reads.
    gc_->fragment.blendSrcRgb = gc_->fragment.blendDstRgb = GL_ONE;
    // Set in the GL state as well as in the enables handed to Pick.
    gc_->enables.blendEnable[0] = 1;
    Pick(kGlSwBlend);
    ASSERT_EQ(Stages(), "smooth secondary store");
    ASSERT_EQ(device_.processSpan, &__glSwProcessSpanFrontAndBack);
    const uint32_t backWas = 0xFF102030u;
    for (int x = 0; x < 4; x++) {
        // Both surfaces get the same starting pixel in row 1, so equal stores must leave equal
        // results.
        std::memcpy(&g_spanColorMemory[(1 * 64 + x) * 4], &backWas, 4);
        std::memcpy(&g_spanFrontMemory[(1 * 64 + x) * 4], &backWas, 4);
    }
    Span(0, 1, 4, 200.0f, 0.0f);
    // 200 + 100 is clamped to 255 by the secondary stage, before blending adds the stored pixel.
    device_.span.color[1][0] = 100.0f; // red sum above 255: clamped
    device_.span.color[1][1] = 10.0f;
    device_.span.color[1][3] = 99.0f; // alpha untouched
    Run();
    for (int x = 0; x < 4; x++) {
        // 255 + 0x10 clamps to 255; green 110 + 0x20; blue 50 + 0x30.
        const uint32_t expected = 0xFF000000u | 255u << 16 | (110u + 0x20u) << 8 | (50u + 0x30u);
        // The front buffer is stored first. If its blended colours leaked into the back store,
        // green there would be 110 + 0x20 + 0x20 = 174 instead of 142.
        EXPECT_EQ(Pixel(x, 1, true), expected) << x;
        EXPECT_EQ(Pixel(x, 1), expected) << x;
    }
}

// End to end: smooth colours modulated by a bilinear texture under the
// depth test, into 8888 and into 565, against GL's equations in double:
// the texel sum truncated to bytes, the store rounding to nearest.
TEST_F(SwSpanTest, SmoothBilinearDepthTestedSpansEqualTheReference)
{
    // The sum is cut to a byte and wraps: at x = 3, y = 3 it is 280, kept as 24. The x ^ y term
    // makes the channels differ from one another, so swapped channels would be noticed.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            for (int ch = 0; ch < 4; ch++)
                g_spanTexels[y][x][ch] = uint8_t(40 + 50 * x + 30 * y + 13 * ch * (x ^ y));
    for (bool rgb565 : {false, true}) {
        // The bytes per pixel and the masks change with the format, so the whole drawable is
        // rebuilt for each round.
        Release();
        Make(64, 8, rgb565);
        __GlTexLevel level{};
        level.width = level.height = level.widthNoBorder = level.heightNoBorder = 4;
        level.depth = level.depthNoBorder = 1;
        level.widthF = level.heightF = 4.0f;
        level.depthF = 1.0f;
        level.widthLog2 = level.heightLog2 = 2;
        level.baseFormat = GL_RGBA;
        level.fetch = SpanTestFetch;
        __GlTexLevel *levels = &level;
        __GlTextureObject texture{};
        texture.faces = &levels;
        texture.faceCount = texture.levelCount = 1;
        texture.params.wrapS = texture.params.wrapT = texture.params.wrapR = GL_REPEAT;
        texture.params.minFilter = texture.params.magFilter = GL_LINEAR;
        texture.params.minLod = -1000.0f;
        texture.params.maxLod = 1000.0f;
        texture.params.maxLevel = 1000;
        const float envColor[4] = {};
        // Picks unit 0's procedure before the stage list is built, so that the list includes the
        // texture stage.
        ASSERT_TRUE(__glSwPickTextureUnit(gc_, 0, &texture, 2, GL_MODULATE, envColor, 0.0f));
        EXPECT_EQ(device_.textureProcs[0], &__glSwTexUnitSingleFilter);
        gc_->fragment.depthFunc = GL_LESS;
        Pick(kGlSwDepthTest);
        // The store's name is taken from the draw buffer, since the choice differs between 8888
        // and 565.
        ASSERT_EQ(Stages(), "depth smooth texture " + SpanStageName(device_.drawBuffer->storeSpan));
        // Span colours run from 0 to each channel's largest stored value, not from 0 to 1, so in
        // 565 green goes up to 63 while red and blue stop at 31.
        const double maxima[3] = {rgb565 ? 31.0 : 255.0, rgb565 ? 63.0 : 255.0, rgb565 ? 31.0 : 255.0};
        // Depths from 0x800000 to 0x83F000 in a scattered pattern. The fragments start below that
        // range and rise into it, so neighbouring pixels can have different outcomes.
        auto stored = [](int x, int y) { return 0x800000u + uint32_t((x * 37 + y * 11) % 64) * 0x1000u; };
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 64; x++)
                PutDepth(x, y, stored(x, y));
        const int n = 48;
        for (int y = 0; y < 8; y++) {
            Span(4, y, n);
            __GlSwSpan &s = device_.span;
            for (int c = 0; c < 3; c++) {
                // Starts at 7/8 of the maximum and falls by 1/64 of it per pixel. The last pixel
                // is at 0.875 - 47/64, about 0.14 of the maximum, so the colour never goes
                // negative.
                s.color[0][c] = float(maxima[c] * 0.875);
                s.dColor[0][c] = float(-maxima[c] / 64.0);
            }
            s.color[0][3] = 255.0f;
            // In texels s starts at 0.0625 and moves by 0.125 a pixel, so the filter weights
            // change at each pixel and the span crosses the texture's edge more than once.
            s.tex[0].s = 0.015625f;
            s.dTex[0][0] = 0.03125f;
            s.tex[0].t = float((y * 0.25 + 0.125) / 4.0);
            s.tex[0].q = 1.0f;
            // At y = 0 the fragment depth reaches 0x800000 only at pixel 32, since 32 * 0x800 =
            // 0x10000; the earlier pixels always pass.
            const uint32_t z0 = 0x7F0000u + uint32_t(y) * 0x2000u;
            s.z = z0 << 8;
            s.dzdx = 0x800 << 8;
            s.dzdx32 = 32 * s.dzdx;
            Run();
            for (int i = 0; i < n; i++) {
                const int x = 4 + i;
                // Pixel and depth expectations both hang on this one outcome: a failing pixel must
                // stay 0 and keep the depth that was put there.
                const bool pass = z0 + uint32_t(i) * 0x800u < stored(x, y);
                // GL's bilinear texel at (s, t) in texel units, truncated.
                const double u = (0.015625 + 0.03125 * i) * 4.0 - 0.5, v = (y * 0.25 + 0.125) - 0.5;
                // Texel centres lie at half units, hence the 0.5 taken off. For the first pixel u
                // is -0.4375, so i0 is -1 and a is 0.5625.
                const int i0 = int(std::floor(u)), j0 = int(std::floor(v));
                const double a = u - i0, b = v - j0;
                // Adding 4 before the remainder keeps a negative index valid, so -1 becomes 3, as
                // GL_REPEAT asks.
                auto texel = [&](int ti, int tj, int ch) { return double(g_spanTexels[(tj + 4) % 4][(ti + 4) % 4][ch]); };
                uint32_t expected = 0;
                for (int ch = 0; ch < 3; ch++) {
                    const double t = texel(i0, j0, ch) * (1 - a) * (1 - b) + texel(i0 + 1, j0, ch) * a * (1 - b) +
                                     texel(i0, j0 + 1, ch) * (1 - a) * b + texel(i0 + 1, j0 + 1, ch) * a * b;
                    const double colour = maxima[ch] * 0.875 - maxima[ch] / 64.0 * i;
                    // The filtered texel is cut to a whole byte before the multiplication.
                    // Rounding it, or keeping its fraction, would give other results at some
                    // pixels.
                    const double value = colour * std::floor(t) / 255.0;
                    const uint32_t q = uint32_t(std::floor(std::min(std::max(value, 0.0), maxima[ch]) + 0.5));
                    // 565 puts red at bit 11, green at bit 5 and blue at bit 0; 8888 puts them at
                    // bits 16, 8 and 0.
                    expected |= rgb565 ? q << (ch == 0 ? 11 : ch == 1 ? 5 : 0) : q << (16 - 8 * ch);
                }
                // Only 8888 stores alpha. The primary alpha is 255, so modulation leaves the
                // texel's own truncated alpha.
                if (!rgb565) {
                    const double t = texel(i0, j0, 3) * (1 - a) * (1 - b) + texel(i0 + 1, j0, 3) * a * (1 - b) +
                                     texel(i0, j0 + 1, 3) * (1 - a) * b + texel(i0 + 1, j0 + 1, 3) * a * b;
                    expected |= uint32_t(std::floor(255.0 * std::floor(t) / 255.0 + 0.5)) << 24;
                }
                ASSERT_EQ(Pixel(x, y), pass ? expected : 0u) << (rgb565 ? "565 " : "8888 ") << x << ',' << y;
                ASSERT_EQ(Depth(x, y), pass ? z0 + uint32_t(i) * 0x800u : stored(x, y)) << x << ',' << y;
            }
        }
        // Must run inside the loop, while texture and level still exist, as both go out of scope
        // at the end of the round.
        swReleaseTexture(gc_, &texture);
    }
}

TEST_F(SwSpanTest, AlphaTableFollowsTheFunctionAndTheStageKills)
{
    // 0.5 of 255 is 127.5, which the table treats as entry 127. That is why the ranges below break
    // between 126, 127 and 128.
    device_.alphaRef = 0.5f;
    struct Case {
        uint32_t func;
        int first, last; // entries set, inclusive (first > last: none)
        int except;      // one entry that differs from the range (-1 none)
    } cases[] = {
        {GL_NEVER, 1, 0, -1},   {GL_LESS, 0, 126, -1},   {GL_EQUAL, 127, 127, -1}, {GL_LEQUAL, 0, 127, -1},
        {GL_GREATER, 128, 255, -1}, {GL_NOTEQUAL, 0, 255, 127}, {GL_GEQUAL, 127, 255, -1}, {GL_ALWAYS, 0, 255, -1},
    };
    const uint8_t *table = nullptr;
    for (const Case &c : cases) {
        gc_->fragment.alphaFunc = c.func;
        __glSwBuildAlphaTestTable(gc_);
        // Fetched through the front-left buffer. The pointer is used again after later rebuilds,
        // so those have to refill the same table and not allocate another.
        table = drawable_.swBuffers[kGlBufferFrontLeft]->alphaTestTable;
        ASSERT_NE(table, nullptr);
        for (int a = 0; a < 256; a++) {
            // Comparing the two conditions with != flips the range's answer at the one excepted
            // entry, so GL_NOTEQUAL is every entry but 127. With -1 no entry is flipped.
            const bool set = (a >= c.first && a <= c.last) != (a == c.except);
            EXPECT_EQ(table[a] != 0, set) << std::hex << c.func << std::dec << ' ' << a;
        }
    }
    // References outside [0, 1] stay inside the table.
    gc_->fragment.alphaFunc = GL_LESS;
    // A reference above 1 lets every alpha pass GL_LESS, entry 255 included, while one below 0
    // lets none pass. A NaN fails the comparison ref > 1.0f, so it is expected to behave like the
    // low reference.
    for (float ref : {-3.0f, 7.0f, NAN}) {
        device_.alphaRef = ref;
        __glSwBuildAlphaTestTable(gc_);
        EXPECT_EQ(table[255] != 0, ref > 1.0f) << ref;
        EXPECT_EQ(table[0] != 0, ref > 1.0f) << ref;
    }
    // Through the span: GEQUAL 0.5 keeps the pixels whose alpha index is 127
    // or more; with depth on, depth runs after the alpha test, so killed
    // pixels keep their depth.
    device_.alphaRef = 0.5f;
    gc_->fragment.alphaFunc = GL_GEQUAL;
    __glSwBuildAlphaTestTable(gc_);
    Pick(kGlSwAlphaTest | kGlSwDepthTest);
    ASSERT_EQ(Stages(), "smooth alpha depth store");
    Span(0, 1, 40);
    // Alpha runs 100, 102 and so on: pixel 13 has 126 and is killed, pixel 14 has 128 and is kept.
    device_.span.color[0][3] = 100.0f;
    device_.span.dColor[0][3] = 2.0f;
    Run();
    for (int x = 0; x < 40; x++) {
        const bool pass = 100 + 2 * x >= 127;
        EXPECT_EQ(Pixel(x, 1) != 0, pass) << x;
        // Span leaves z at 0, so surviving pixels write depth 0. Killed ones keep the cleared
        // value, which would already be overwritten if depth ran before the alpha test.
        EXPECT_EQ(Depth(x, 1), pass ? 0u : 0xFFFFFFu) << x;
    }
}

// GL_COMBINE through the span: each function over its arguments' sources
// and operands, with smooth primary colours, against GL's combine
// equations on 0-to-1 values (clamped by the store, rounded to nearest).
TEST_F(SwSpanTest, CombinerFunctionsSourcesAndOperands)
{
    // Each texel and channel in row 1 has its own value, so a wrong texel or operand changes the
    // result. Sums past 255 wrap to a byte, and the expected values are read from the same array.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            for (int ch = 0; ch < 4; ch++)
                g_spanTexels[y][x][ch] = uint8_t(20 + 60 * x + 5 * y + 31 * ch);
    __GlTexLevel level{};
    level.width = level.height = level.widthNoBorder = level.heightNoBorder = 4;
    level.depth = level.depthNoBorder = 1;
    level.widthF = level.heightF = 4.0f;
    level.depthF = 1.0f;
    level.baseFormat = GL_RGBA;
    level.fetch = SpanTestFetch;
    __GlTexLevel *levels = &level;
    __GlTextureObject texture{};
    texture.faces = &levels;
    texture.faceCount = texture.levelCount = 1;
    texture.params.wrapS = texture.params.wrapT = GL_REPEAT;
    texture.params.minFilter = texture.params.magFilter = GL_NEAREST;
    texture.params.maxLod = 1000.0f;
    texture.params.maxLevel = 1000;
    const float envColor[4] = {0.25f, 0.625f, 0.75f, 0.4f};
    // Three argument slots, each with a source and an operand; functions that take fewer leave the
    // rest at 0. scale multiplies the result before it is clamped.
    struct Case {
        uint32_t function;
        uint32_t sources[3], operands[3];
        float scale;
    } cases[] = {
        {GL_REPLACE, {GL_PRIMARY_COLOR, 0, 0}, {GL_SRC_COLOR, 0, 0}, 1.0f},
        {GL_MODULATE, {GL_TEXTURE, GL_PRIMARY_COLOR, 0}, {GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, 0}, 1.0f},
        {GL_MODULATE, {GL_TEXTURE, GL_PRIMARY_COLOR, 0}, {GL_SRC_COLOR, GL_SRC_COLOR, 0}, 2.0f},
        {GL_ADD, {GL_TEXTURE, GL_CONSTANT, 0}, {GL_SRC_COLOR, GL_SRC_COLOR, 0}, 1.0f},
        {GL_ADD_SIGNED, {GL_PREVIOUS, GL_CONSTANT, 0}, {GL_SRC_COLOR, GL_SRC_COLOR, 0}, 1.0f},
        {GL_ADD, {GL_PREVIOUS, GL_TEXTURE, 0}, {GL_SRC_COLOR, GL_ONE_MINUS_SRC_ALPHA, 0}, 1.0f},
        {GL_INTERPOLATE, {GL_TEXTURE, GL_PRIMARY_COLOR, GL_CONSTANT}, {GL_SRC_COLOR, GL_SRC_COLOR, GL_SRC_ALPHA}, 1.0f},
        {GL_SUBTRACT, {GL_TEXTURE0, GL_CONSTANT, 0}, {GL_ONE_MINUS_SRC_COLOR, GL_SRC_COLOR, 0}, 1.0f},
        {GL_DOT3_RGB, {GL_TEXTURE, GL_CONSTANT, 0}, {GL_SRC_COLOR, GL_SRC_COLOR, 0}, 1.0f},
    };
    for (const Case &c : cases) {
        __GlTexEnv env{};
        env.mode = GL_COMBINE;
        env.combineRgb = c.function;
        // Alpha just passes the primary alpha through in each case, so a wrong alpha points to the
        // combiner's split between colour and alpha.
        env.combineAlpha = GL_REPLACE;
        env.source0Rgb = c.sources[0];
        env.source1Rgb = c.sources[1];
        env.source2Rgb = c.sources[2];
        env.operand0Rgb = c.operands[0];
        env.operand1Rgb = c.operands[1];
        env.operand2Rgb = c.operands[2];
        env.source0Alpha = GL_PRIMARY_COLOR;
        env.operand0Alpha = GL_SRC_ALPHA;
        env.rgbScale = c.scale;
        env.alphaScale = 1.0f;
        // The procedure depends on the environment, so it is picked anew for each case, and the
        // span stages are rebuilt after it.
        ASSERT_TRUE(__glSwPickTextureUnit(gc_, 0, &texture, 2, GL_COMBINE, envColor, 0.0f, &env));
        Pick(0);
        // The cases share row 1, so old pixels are cleared; otherwise a case that stored nothing
        // could pass on its predecessor's result. The size does not change.
        g_spanColorMemory.assign(g_spanColorMemory.size(), 0);
        const int n = 16;
        Span(0, 1, n, 40.0f, 8.0f);
        device_.span.color[0][1] = 200.0f;
        device_.span.dColor[0][1] = -4.0f;
        device_.span.color[0][3] = 100.0f;
        device_.span.dColor[0][3] = 4.0f;
        // In texels s is 0.125 + 0.25 * i, so four pixels in a row read the same texel and 16
        // pixels cross all four. t is 0.375 * 4 = 1.5, the middle of row 1.
        device_.span.tex[0].s = 0.03125f;
        device_.span.dTex[0][0] = 0.0625f;
        device_.span.tex[0].t = 0.375f;
        device_.span.tex[0].q = 1.0f;
        Run();
        for (int i = 0; i < n; i++) {
            // Values in 255ths: texels and colours are whole numbers there.
            const double primary[4] = {40.0 + 8 * i, 200.0 - 4 * i, 50.0, 100.0 + 4 * i};
            const int tx = int(std::floor((0.03125 + 0.0625 * i) * 4)) % 4, ty = 1;
            double t[4];
            for (int ch = 0; ch < 4; ch++)
                t[ch] = g_spanTexels[ty][tx][ch];
            // Works out one argument for one channel. In the first unit GL_PREVIOUS is the primary
            // colour. The alpha operands use the source's alpha for each of the colour channels,
            // the constant replaces whatever v held, and the ONE_MINUS forms are taken from 255.
            auto arg = [&](int k, int ch) {
                const uint32_t src = c.sources[k], op = c.operands[k];
                const bool alphaOp = op == GL_SRC_ALPHA || op == GL_ONE_MINUS_SRC_ALPHA;
                const double *v = src == GL_PRIMARY_COLOR || src == GL_PREVIOUS ? primary : t;
                double value = alphaOp ? v[3] : v[ch];
                if (src == GL_CONSTANT)
                    value = 255.0 * (alphaOp ? envColor[3] : envColor[ch]);
                return (op == GL_ONE_MINUS_SRC_COLOR || op == GL_ONE_MINUS_SRC_ALPHA) ? 255.0 - value : value;
            };
            uint32_t expected = uint32_t(primary[3]) << 24;
            for (int ch = 0; ch < 3; ch++) {
                double v;
                switch (c.function) {
                case GL_REPLACE: v = arg(0, ch); break;
                case GL_MODULATE: v = arg(0, ch) * arg(1, ch) / 255.0; break;
                case GL_ADD: v = arg(0, ch) + arg(1, ch); break;
                // GL subtracts 0.5 from the sum, which is 127.5 on this scale.
                case GL_ADD_SIGNED: v = arg(0, ch) + arg(1, ch) - 127.5; break;
                case GL_INTERPOLATE: v = (arg(0, ch) * arg(2, ch) + arg(1, ch) * (255.0 - arg(2, ch))) / 255.0; break;
                case GL_SUBTRACT: v = arg(0, ch) - arg(1, ch); break;
                default: v = primary[ch]; break; // not computed: the colour as it was
                }
                // The scale comes before the clamp: a product of 150 doubled is 300 and is stored
                // as 255.
                v = std::min(std::max(v * c.scale, 0.0), 255.0);
                expected |= uint32_t(std::floor(v + 0.5)) << (16 - 8 * ch);
            }
            EXPECT_EQ(Pixel(i, 1), expected) << std::hex << c.function << std::dec << " pixel " << i;
        }
    }
    // Runs while texture and level are still in scope, once all the cases are done with them.
    swReleaseTexture(gc_, &texture);
}

// The validation from GL state: enables, the stores it re-picks, the
// alpha table, the runner; every dirty word clear afterwards.
TEST_F(SwSpanTest, ValidationDerivesTheDeviceFromGlState)
{
    Release();
    Make(64, 8, true);
    gc_->fragment.clampFragment = GL_FIXED_ONLY;
    gc_->enables.dither = 1;
    gc_->enables.depthTest = 1;
    gc_->enables.alphaTest = 1;
    gc_->fragment.alphaFunc = GL_LESS;
    gc_->fragment.alphaRef = 0.5f;
    // Fills the dirty words with a mixed bit pattern, so the check below shows that validation
    // clears them whichever bits were set.
    std::memset(&gc_->swDirty, 0xA5, sizeof gc_->swDirty);
    __glSwValidate(gc_);
    // The clip bit is part of the mask but not of the expected value, so it must be clear here:
    // viewport and clip box are equal.
    EXPECT_EQ(device_.enables & (kGlSwDither | kGlSwDepthTest | kGlSwAlphaTest | kGlSwClipToBox),
              kGlSwDither | kGlSwDepthTest | kGlSwAlphaTest);
    EXPECT_EQ(device_.drawBuffer->storeSpan, &__glSwStoreSpan16FastDither);
    EXPECT_EQ(Stages(), "smooth alpha depth " + SpanStageName(device_.drawBuffer->storeSpan));
    const uint8_t *table = drawable_.swBuffers[kGlBufferFrontLeft]->alphaTestTable;
    ASSERT_NE(table, nullptr);
    // GL_LESS against 0.5 accepts entries below 127, so 126 and 127 are the two sides of the
    // limit. GL_GEQUAL swaps them further down.
    EXPECT_TRUE(table[126]);
    EXPECT_FALSE(table[127]);
    const std::vector<uint8_t> zero(sizeof gc_->swDirty, 0);
    EXPECT_EQ(std::memcmp(&gc_->swDirty, zero.data(), zero.size()), 0);
    // Dither off: the rounding store at the next validation; alpha GEQUAL.
    gc_->enables.dither = 0;
    gc_->fragment.alphaFunc = GL_GEQUAL;
    // One dirty bit is enough here for both changes, dithering and the alpha function, to take
    // effect at the next validation.
    gc_->swDirty.word[1] = 0x1000;
    __glSwValidate(gc_);
    EXPECT_EQ(device_.enables & kGlSwDither, 0u);
    EXPECT_EQ(device_.drawBuffer->storeSpan, &__glSwStoreSpan16FastRound);
    EXPECT_FALSE(table[126]);
    EXPECT_TRUE(table[127]);
    EXPECT_EQ(std::memcmp(&gc_->swDirty, zero.data(), zero.size()), 0);
    // A viewport past the box clips; GL_NEVER without stencil draws nothing.
    gc_->viewport = {-2, 0, 64, 8};
    gc_->enables.alphaTest = 0;
    gc_->fragment.depthFunc = GL_NEVER;
    __glSwValidate(gc_);
    // The viewport starts two columns left of the box, so validation itself turns the clip bit on;
    // the test sets only GL state.
    EXPECT_NE(device_.enables & kGlSwClipToBox, 0u);
    EXPECT_EQ(device_.processSpan, &__glSwProcessSpanNothing);
    // The bounds-check bit, once set, stays.
    device_.enables |= kGlSwBoundsCheck;
    // The bit has no GL state behind it here, so a validation that rebuilt the enables from
    // nothing would lose it.
    __glSwValidate(gc_);
    EXPECT_NE(device_.enables & kGlSwBoundsCheck, 0u);
    // Culling both faces draws no triangles but keeps lines and points; a
    // line width of 1.5 rounds to 2 and is wide, 1.4 is not.
    gc_->raster.point.size = 1.0f;
    gc_->enables.cullFace = 1;
    gc_->raster.polygon.cullFaceMode = GL_FRONT_AND_BACK;
    gc_->raster.line.width = 1.5f;
    __glSwValidate(gc_);
    // A reference, so the checks after the next validation see the procedures picked by then.
    const __GlSwPrimitiveProcs &p = device_.primitives;
    EXPECT_EQ(p.renderTriangle, &__glSwNoTriangle);
    // With no triangle left to fill, the fill procedure is null and only the empty renderTriangle
    // may be called.
    EXPECT_EQ(p.fillTriangle, nullptr);
    EXPECT_EQ(p.renderLine, &__glSwRenderLine);
    EXPECT_EQ(p.renderPoint, &__glSwPoint);
    EXPECT_EQ(p.lineWide, 1);
    gc_->raster.line.width = 1.4f;
    gc_->raster.polygon.cullFaceMode = GL_BACK;
    gc_->raster.polygon.frontFace = GL_CCW;
    __glSwValidate(gc_);
    EXPECT_EQ(p.lineWide, 0);
    EXPECT_EQ(p.renderTriangle, &__glSwRenderTriangle);
    EXPECT_EQ(p.fillTriangle, &__glSwFillTriangle);
    // With counter-clockwise front faces and GL_BACK culling, only one orientation is dropped, so
    // the triangle procedures are back in place.
    EXPECT_EQ(p.culledFace, 1);
    EXPECT_EQ(p.facePair[0], 1);
}

// The demonstration's scene: 64 textured, depth-tested spans into the back
// buffer equal GL's pixels, with both outcomes of the depth test present.
TEST_F(SwSpanTest, TheSpanSceneEqualsTheReference)
{
    using namespace gl_sw_spans_scene;
    // The scene object is a temporary and is gone by the end of this statement. That is why the
    // context's drawable can be checked against the fixture's own at the end of the test.
    const gl_sw_spans_scene::Result r = Scene(gc_).Draw();
    ASSERT_TRUE(r.drawn);
    const std::vector<uint32_t> reference = Scene::Reference();
    int drawn = 0;
    for (int i = 0; i < kSize * kSize; i++) {
        ASSERT_EQ(r.pixels[i], reference[i]) << "pixel " << i % kSize << "," << i / kSize;
        drawn += reference[i] != 0;
    }
    // At least 500 pixels must be drawn and at least 500 left alone, so a reference that came out
    // all empty or all filled could not make the comparison pass for nothing.
    EXPECT_GT(drawn, 500);
    EXPECT_LT(drawn, kSize * kSize - 500);
    EXPECT_EQ(gc_->drawDrawable, &drawable_) << "the context's state given back";
}

TEST_F(SwSpanTest, FrontAndBackStoresGetTheSameColours)
{
    gc_->fragment.drawBuffers[0] = GL_FRONT_AND_BACK;
    // Moves the box's left edge to column 2 while the viewport still starts at 0, which puts a
    // clip stage in front of the list.
    gc_->raster.clipBox[0] = 2;
    Pick(0);
    ASSERT_EQ(device_.processSpan, &__glSwProcessSpanFrontAndBack);
    const int32_t store = device_.firstBufferStage;
    // Replaces the store in both lists, so the recorder runs with and without a mask. Another Pick
    // would rebuild the lists and lose it.
    device_.spanStages[store] = device_.maskedSpanStages[store] = SpanRecordingStore;
    for (int32_t x : {4, 0}) { // unmasked, then masked by the clip stage
        g_spanStoreCalls.clear();
        Span(x, 1, 8, 30.0f, 1.0f);
        Run();
        // One store for each buffer. The entries that follow also fix the order, front first and
        // back second.
        ASSERT_EQ(g_spanStoreCalls.size(), 2u) << x;
        EXPECT_EQ(g_spanStoreCalls[0].buffer, drawable_.swBuffers[kGlBufferFront]);
        EXPECT_EQ(g_spanStoreCalls[1].buffer, drawable_.swBuffers[kGlBufferBackLeft]);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(g_spanStoreCalls[1].first[i], g_spanStoreCalls[0].first[i]) << x << ' ' << i;
        // Holds for the masked span too: the colours start at the span's own x, so the first entry
        // is pixel 0's colour even though the clip stage killed that pixel.
        EXPECT_EQ(g_spanStoreCalls[0].first[0], 30.0f);
    }
}

} // namespace
