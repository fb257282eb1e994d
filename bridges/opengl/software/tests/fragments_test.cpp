// The software device's colour stores, depth and stencil procedures,
// fragment chains, fog and blending, each against a reference the test
// computes under GL's own per-fragment rules. The buffers are the test's
// memory, locked through the device's lock routine over a recording lock
// hook in the back end's slots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "context/gl_enums.h"
#include "hw/surfaces.h"
#include "software/device.h"
#include "sw_locked_memory.h"

namespace
{

using namespace gl;

// What the lock hook was asked, in order ('C', 'D', 'S' locks; 'c', 'd', 's'
// unlocks).
std::string g_swHookLog;
// Backing store for the locks. Make resizes and clears these, so an address taken from them is
// stale after a Remake.
std::vector<uint8_t> g_swColorMemory, g_swDepthMemory, g_swStencilMemory;
// All three pitches are in bytes.
uint32_t g_swColorPitch, g_swDepthPitch, g_swStencilPitch;

// Stands in for the back end's lock: it logs the request, hands out address and pitch, and returns
// 1. An unknown buffer returns 0 and leaves both the log and the result alone. Front and back
// colour locks both arrive as GL_COLOR and therefore get the same memory.
uintptr_t SwTestLock(__GlContext *, uintptr_t buffer, uintptr_t, uintptr_t result)
{
    auto *out = reinterpret_cast<__GlHwBufferLockResult *>(result);
    if (buffer == GL_COLOR) {
        g_swHookLog += 'C';
        *out = {g_swColorMemory.data(), g_swColorPitch};
    } else if (buffer == GL_DEPTH) {
        g_swHookLog += 'D';
        *out = {g_swDepthMemory.data(), g_swDepthPitch};
    } else if (buffer == GL_STENCIL) {
        g_swHookLog += 'S';
        *out = {g_swStencilMemory.data(), g_swStencilPitch};
    } else {
        return 0;
    }
    return 1;
}
uintptr_t SwTestUnlock(__GlContext *, uintptr_t buffer, uintptr_t, uintptr_t)
{
    g_swHookLog += buffer == GL_COLOR ? 'c' : buffer == GL_DEPTH ? 'd' : 's';
    return 1;
}

// A context record with a software device and a drawable of one
// configuration: colour bits and masks, depth bits, stencil bits, double
// buffered.
struct SwConfig {
    uint32_t colorBits;
    // Red, green, blue, alpha. A mask of 0 means that the format has no such channel.
    uint32_t masks[4];
    uint32_t floating;
    uint32_t depthBits, stencilBits;
};
constexpr SwConfig k565 = {16, {0xF800, 0x07E0, 0x001F, 0}, 0, 24, 8};
constexpr SwConfig k8888 = {32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, 0, 24, 8};
constexpr SwConfig k8880 = {32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0}, 0, 16, 8};
// The masks repeat because a pixel is two 32-bit words: red and green share the first, blue and
// alpha the second, each pair with its first channel in the low half.
constexpr SwConfig kHalf = {64, {0xFFFF, 0xFFFF0000, 0xFFFF, 0xFFFF0000}, 1, 32, 8};
constexpr SwConfig kFloat96 = {96, {1, 1, 1, 0}, 1, 24, 8};

// Builds a context, device and drawable without any validation code, so a test that changes state
// must call the pick routines itself. SetUp makes an 8888 configuration, and tests that need
// another call Remake.
class SwFragmentTest : public ::testing::Test
{
  protected:
    static constexpr int kSize = 16;

    void SetUp() override { Make(k8888); }
    void TearDown() override { Release(); }

    // Allocates the descriptors, derives their formats, then selects buffers and picks procedures,
    // in that order, since each step works on what the one before it set up.
    void Make(const SwConfig &c)
    {
        gc_ = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        gc_->swDevice = &device_;
        // The fixture's members outlive a Remake, so device and drawable are reset here. Enable
        // bits set under the previous configuration are gone afterwards.
        device_ = __GlSwDevice{};
        device_.alphaTableSize = 256;
        drawable_ = __GlDrawable{};
        drawable_.allocate = gl_sw_locked_memory::Allocate;
        drawable_.allocateArray = gl_sw_locked_memory::AllocateArray;
        drawable_.free = std::free;
        uint32_t *w = drawable_.config.words;
        w[kGlSwCfgFloat] = c.floating;
        w[kGlSwCfgDouble] = 1;
        w[kGlSwCfgDepth] = c.depthBits != 0;
        w[kGlSwCfgStencil] = c.stencilBits != 0;
        for (int i = 0; i < 4; i++)
            w[kGlSwCfgRedMask + i] = c.masks[i];
        w[kGlSwCfgColorBits] = c.colorBits;
        w[kGlSwCfgDepthBits] = c.depthBits;
        w[kGlSwCfgStencilBits] = c.stencilBits;
        gc_->config = drawable_.config;
        gc_->drawDrawable = gc_->readDrawable = &drawable_;
        const uint32_t colourBytes = c.colorBits / 8;
        // A 16-bit depth element takes two bytes. The 24-bit and 32-bit depths both take four.
        const uint32_t depthBytes = c.depthBits == 16 ? 2 : 4;
        auto size = [&](uint32_t block, uint32_t bytes) {
            drawable_.buffers[block] = {};
            drawable_.buffers[block].width = drawable_.buffers[block].height = kSize;
            drawable_.buffers[block].elementBits = bytes * 8;
            drawable_.buffers[block].bytesPerElement = bytes;
        };
        for (uint32_t b : {uint32_t(kGlBufferFrontLeft), 9u, uint32_t(kGlBufferFront), uint32_t(kGlBufferBackLeft)})
            size(b, colourBytes);
        size(kGlBufferDepth, depthBytes);
        size(kGlBufferStencil, 1);
        // Pitches wider than a row, as the adapter's allocations have them.
        g_swColorPitch = (kSize + 3) * colourBytes;
        // For 8888 this is 21 * 4 = 84 bytes for a row of 64, so code that steps by width instead
        // of pitch lands on the wrong pixel.
        g_swDepthPitch = (kSize + 5) * depthBytes;
        g_swStencilPitch = kSize + 7;
        g_swColorMemory.assign(g_swColorPitch * kSize, 0);
        g_swDepthMemory.assign(g_swDepthPitch * kSize, 0);
        g_swStencilMemory.assign(g_swStencilPitch * kSize, 0);
        g_swHookLog.clear();
        gc_->hwProcs.slot[kGlHwLockBuffer] = SwTestLock;
        gc_->hwProcs.slot[kGlHwUnlockBuffer] = SwTestUnlock;
        for (int i = 0; i < 4; i++)
            gc_->fragment.colorMask[i] = 1;
        gc_->fragment.drawBuffers[0] = GL_BACK;
        gc_->readBuffer = GL_BACK;
        gc_->fragment.blendEquationRgb = gc_->fragment.blendEquationAlpha = GL_FUNC_ADD;
        // One and zero pass the source through unchanged, so blending has no effect until a test
        // sets other factors.
        gc_->fragment.blendSrcRgb = gc_->fragment.blendSrcAlpha = GL_ONE;
        gc_->fragment.blendDstRgb = gc_->fragment.blendDstAlpha = GL_ZERO;
        // The fields are function, reference, compare mask, the operations for stencil fail, depth
        // fail and pass, and the write mask. These values let every fragment through and change
        // nothing.
        gc_->fragment.stencil.front = {GL_ALWAYS, 0, 0xFF, GL_KEEP, GL_KEEP, GL_KEEP, 0xFF};
        gc_->fragment.logicOp = GL_COPY;
        gc_->fragment.depthFunc = GL_LESS;
        gc_->fragment.depthWriteMask = 1;
        // The lower corner stays at 0 from calloc, so the box covers the whole surface.
        gc_->raster.clipBox[2] = gc_->raster.clipBox[3] = kSize;
        ASSERT_TRUE(__glSwAllocBuffers(&drawable_));
        __glSwInitBufferFormats(&drawable_);
        __glSwSelectDrawBuffer(gc_);
        __glSwSelectReadBuffer(gc_);
        __glSwUpdateScales(gc_);
        __glSwRepickColorBuffers(gc_);
        __glSwPickBlendProc(gc_);
        __glSwPickFragmentProc(gc_);
        made_ = true;
    }
    // Does nothing unless Make has completed, and clears the flag afterwards, so Remake followed
    // by TearDown does not free the same context twice.
    void Release()
    {
        if (!made_)
            return;
        __glSwFreeBuffers(&drawable_);
        __glSwFreeBufferOwner(&drawable_);
        std::free(gc_);
        made_ = false;
    }
    void Remake(const SwConfig &c)
    {
        Release();
        Make(c);
    }
    // Re-derives what the validation would after a state change.
    void Repick()
    {
        // Selecting the draw buffer comes first, because the stores and the fragment chain are
        // picked for the selected buffer. The depth procedure and the stencil tables are not
        // renewed here; SwChainTest::Enable does that.
        __glSwSelectDrawBuffer(gc_);
        __glSwRepickColorBuffers(gc_);
        __glSwPickBlendProc(gc_);
        __glSwPickFragmentProc(gc_);
    }
    // With a single colour buffer the hook sees colour, depth, stencil in this order, which the
    // tests of the log depend on.
    void Lock()
    {
        __glSwLockBuffer(gc_, GL_COLOR, false);
        __glSwLockBuffer(gc_, GL_DEPTH_STENCIL, false);
    }
    void Unlock()
    {
        __glSwUnlockBuffer(gc_, GL_COLOR, false);
        __glSwUnlockBuffer(gc_, GL_DEPTH_STENCIL, false);
    }
    // Looked up at each call because Remake replaces the descriptors. A pointer kept across a
    // Remake is dangling.
    __GlSwBuffer *Back() { return drawable_.swBuffers[kGlBufferBackLeft]; }
    // Copies the low bytes of the pixel into 32 bits, so bytes may be 4 at most. The 64-bit and
    // 96-bit tests read the memory themselves.
    uint32_t ColorAt(int x, int y, uint32_t bytes)
    {
        uint32_t v = 0;
        std::memcpy(&v, &g_swColorMemory[y * g_swColorPitch + x * bytes], bytes);
        return v;
    }
    void PutColor(int x, int y, uint32_t bytes, uint32_t v)
    {
        std::memcpy(&g_swColorMemory[y * g_swColorPitch + x * bytes], &v, bytes);
    }
    // Stores one fragment through the descriptor's store, locked.
    void StoreOne(int x, int y, float r, float g, float b, float a)
    {
        // Colours are in buffer units, such as 0 to 31 for a five-bit channel, not 0 to 1. The
        // call goes straight to the descriptor's store, so clipping, stencil and depth tests are
        // skipped, while dithering, logic operation and blending still take effect.
        Lock();
        __GlSwFragment f = {x, y, 0, {r, g, b, a}};
        Back()->fragmentStore(gc_, Back(), &f);
        Unlock();
    }

    __GlContext *gc_ = nullptr;
    __GlSwDevice device_{};
    __GlDrawable drawable_{};
    bool made_ = false;
};

// ---- colour formats and stores ----

TEST_F(SwFragmentTest, FormatsGiveShiftsMaximaAndAlphaWithoutMask)
{
    // Shifts and maxima are listed in the order red, green, blue, alpha. Where the mask is 0 the
    // expected shift is 0 and the maximum 255, also on 565.
    struct Case {
        const SwConfig *config;
        uint32_t shifts[4];
        uint32_t maxima[4];
    } cases[] = {
        {&k565, {11, 5, 0, 0}, {31, 63, 31, 255}},
        {&k8888, {16, 8, 0, 24}, {255, 255, 255, 255}},
        {&k8880, {16, 8, 0, 0}, {255, 255, 255, 255}},
        {&kHalf, {0, 16, 0, 16}, {1, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        Remake(*c.config);
        const __GlSwBuffer *b = Back();
        SCOPED_TRACE(c.config->colorBits);
        EXPECT_EQ(b->redShift, c.shifts[0]);
        EXPECT_EQ(b->greenShift, c.shifts[1]);
        EXPECT_EQ(b->blueShift, c.shifts[2]);
        EXPECT_EQ(b->alphaShift, c.shifts[3]);
        EXPECT_EQ(b->redMax, c.maxima[0]);
        EXPECT_EQ(b->greenMax, c.maxima[1]);
        EXPECT_EQ(b->blueMax, c.maxima[2]);
        EXPECT_EQ(b->alphaMax, c.maxima[3]);
        // The inverse scale is the reciprocal of the channel maximum, 1/31 for red on 565.
        EXPECT_FLOAT_EQ(b->redInvScale, 1.0f / float(c.maxima[0]));
    }
    // A 32-bit buffer without alpha reads alpha as 255.
    Remake(k8880);
    // The top byte is 0, so a read that took alpha from memory would give 0 instead of 255.
    PutColor(2, 3, 4, 0x00102030);
    Lock();
    float out[4];
    Back()->readPixel[0](gc_, Back(), 2, 3, out);
    Unlock();
    EXPECT_EQ(out[0], 16.0f);
    EXPECT_EQ(out[1], 32.0f);
    EXPECT_EQ(out[2], 48.0f);
    EXPECT_EQ(out[3], 255.0f);
}

TEST_F(SwFragmentTest, SixteenBitStoresClampRoundAndDither)
{
    Remake(k565);
    // Red 40 into five bits stores 31; green and blue as given.
    StoreOne(0, 0, 40.0f, 20.2f, 3.0f, 0.0f);
    EXPECT_EQ(ColorAt(0, 0, 2), 31u << 11 | 20u << 5 | 3u);
    // Negative values clamp to 0, NaN too.
    StoreOne(1, 1, -4.0f, NAN, 1e20f, 0.0f);
    // Red and green clamp to 0 and blue, far above its range, to 31, so the whole element is 31.
    EXPECT_EQ(ColorAt(1, 1, 2), 31u);
    // Dithering: offset (2d + 1) / 32 with d from the 4 x 4 matrix.
    const int matrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    device_.enables |= kGlSwDither;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            // The fraction is picked to split the matrix in half: d = 7 gives 10.47 + 15/32 =
            // 10.94 and stores 10, while d = 8 gives 10.47 + 17/32 = 11.001 and stores 11.
            const float v = 10.47f;
            StoreOne(x, y, v, v, v, 0);
            const uint32_t expected = uint32_t(std::floor(double(v) + (2.0 * matrix[y][x] + 1) / 32.0));
            EXPECT_EQ(ColorAt(x, y, 2), expected << 11 | expected << 5 | expected) << x << "," << y;
        }
    // The arguments are x, then y. Column 1 of row 0 holds 8, and (2 * 8 + 1) / 32 = 17/32.
    EXPECT_EQ(__glSwDitherOffset(1, 0), 17.0f / 32.0f);
}

// GL's sixteen logic operations, s the incoming and d the stored value.
uint32_t SwGlLogicOp(uint32_t op, uint32_t s, uint32_t d)
{
    // Indexed by the distance from GL_CLEAR, since the sixteen enum values are consecutive.
    // GL_XOR, for example, is entry 6.
    const uint32_t ops[16] = {0,      s & d,  s & ~d,      s,      ~s & d,  d,      s ^ d,  s | d,
                              ~(s | d), ~(s ^ d), ~d, s | ~d, ~s, ~s | d, ~(s & d), 0xFFFFFFFFu};
    // The inverting operations also set bits outside the pixel format, so the caller masks the
    // result with the format's bits.
    return ops[op - GL_CLEAR];
}

TEST_F(SwFragmentTest, LogicOpsAndWriteMasksAtSixteenAndThirtyTwoBits)
{
    for (const SwConfig *config : {&k565, &k8888}) {
        Remake(*config);
        const uint32_t bytes = config->colorBits / 8;
        const uint32_t all = config->masks[0] | config->masks[1] | config->masks[2] | config->masks[3];
        // No Repick follows, so the single-fragment store has to look at the enable bit and at
        // logicOp when it runs.
        device_.enables |= kGlSwLogicOp;
        for (uint32_t op = GL_CLEAR; op <= GL_SET; op++) {
            gc_->fragment.logicOp = op;
            const uint32_t stored = 0x5A3C96E1u & all;
            PutColor(4, 5, bytes, stored);
            StoreOne(4, 5, 12.0f, 40.0f, 7.0f, 200.0f);
            const __GlSwBuffer *b = Back();
            // All inputs are whole numbers, so rounding plays no part. On 565 the incoming element
            // is 0x6507, the stored one 0x96E1, and GL_XOR gives 0xF3E6.
            uint32_t incoming = 12u << b->redShift | 40u << b->greenShift | 7u << b->blueShift;
            if (config->masks[3])
                incoming |= 200u << b->alphaShift;
            EXPECT_EQ(ColorAt(4, 5, bytes), SwGlLogicOp(op, incoming, stored) & all)
                << "bits " << config->colorBits << " op " << std::hex << op;
        }
    }
    // A write mask keeps the masked channel's stored bits and selects the
    // general 16-bit span store.
    Remake(k565);
    gc_->fragment.colorMask[0] = 0;
    // The span store is chosen when state is picked, not when it runs, so a changed mask shows up
    // only after this call.
    Repick();
    EXPECT_EQ(Back()->storeSpan, &__glSwStoreSpan16General);
    // Red holds 21 (0xA800) and blue 31. The store replaces blue with 2 and sets green to 10,
    // while red must still be 21 although the fragment carries 3.
    PutColor(0, 0, 2, 0xA800 | 0x1F);
    StoreOne(0, 0, 3.0f, 10.0f, 2.0f, 0.0f);
    EXPECT_EQ(ColorAt(0, 0, 2), 0xA800u | 10u << 5 | 2u);
    gc_->fragment.colorMask[0] = 1;
    Repick();
    EXPECT_EQ(Back()->storeSpan, &__glSwStoreSpan16FastRound);
    device_.enables |= kGlSwDither;
    Repick();
    EXPECT_EQ(Back()->storeSpan, &__glSwStoreSpan16FastDither);
}

TEST_F(SwFragmentTest, FastSixteenBitSpanStoresRoundToNearest)
{
    Remake(k565);
    const int n = 11; // two steps of four and a remainder
    // Holds four floats for each pixel of the longest span, although the test fills just the first
    // n.
    std::vector<float> colours(4 * kGlSwMaxSpan);
    device_.spanColors = colours.data();
    for (int i = 0; i < n; i++) {
        colours[4 * i + 0] = 0.3f * float(i) * 3.3f;
        // Starts above the green maximum, so the first two pixels (70 and 63.4) test the clamp to
        // 63.
        colours[4 * i + 1] = 70.0f - 6.6f * float(i);
        colours[4 * i + 2] = float(i) + 0.5f; // halves round to even
        colours[4 * i + 3] = 0;
    }
    device_.span = __GlSwSpan{};
    // Starting at column 2 makes the dither pattern begin in the middle of a matrix row, so a
    // store that counts from the span's start instead of from x fails.
    device_.span.x = 2;
    device_.span.y = 7;
    device_.span.length = n;
    device_.span.colorBuffer = Back();
    for (bool dither : {false, true}) {
        Lock();
        (dither ? __glSwStoreSpan16FastDither : __glSwStoreSpan16FastRound)(gc_);
        Unlock();
        const int matrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
        for (int i = 0; i < n; i++) {
            const int x = 2 + i;
            // Rounding to nearest already contributes one half, so the bias is the dither offset
            // less 0.5. Pixel 0 is at column 2 of matrix row 3, where d = 13 and the bias is 27/32
            // - 0.5 = 0.34375. Its blue of 0.5 becomes 0.84 and stores 1, against 0 without
            // dithering.
            const double bias = dither ? (2.0 * matrix[7 & 3][x & 3] + 1) / 32.0 - 0.5 : 0.0;
            auto channel = [&](double v, double max) {
                v = std::min(std::max(v, 0.0), max) + bias;
                // A second clamp, because the bias can push a value at the limit out of range
                // again: green 63 plus 0.34 has to stay 63.
                v = std::min(std::max(v, 0.0), max);
                return uint32_t(std::nearbyint(v));
            };
            const uint32_t r = channel(colours[4 * i], 31), g = channel(colours[4 * i + 1], 63),
                           b = channel(colours[4 * i + 2], 31);
            EXPECT_EQ(ColorAt(x, 7, 2), r << 11 | g << 5 | b) << "pixel " << i << " dither " << dither;
        }
    }
    // colours ends with this function, while device_ lives on into TearDown.
    device_.spanColors = nullptr;
}

// Half precision by its definition: sign, five exponent bits and ten
// mantissa bits, the mantissa truncated, saturating at 65504.
uint16_t SwReferenceHalf(float f)
{
    // signbit also sees the sign of -0.0, which a comparison with 0 would miss.
    const uint16_t sign = std::signbit(f) ? 0x8000 : 0;
    if (std::isnan(f))
        return sign | 0x7C00 | 0x200; // any non-zero mantissa
    const double a = std::fabs(double(f));
    if (std::isinf(f))
        return sign | 0x7C00;
    if (a > 65504.0)
        return sign | 0x7BFF;
    // Below 2^-14 a half is denormal and counts units of 2^-24 with exponent bits 0. The input
    // 5.9604645e-8 is one such unit and gives 1, while 2.0e-8 gives 0.
    if (a < std::ldexp(1.0, -14))
        return sign | uint16_t(std::floor(a / std::ldexp(1.0, -24)));
    int e = 0;
    const double m = std::frexp(a, &e); // a = m * 2^e, m in [0.5, 1)
    // frexp returns a mantissa below 1, so its exponent is one higher than that of the 1.x form;
    // the 15 is the half format's bias. For 2.5 it gives 0.625 and 2, hence exponent 16, mantissa
    // 256 and the half 0x4100.
    const int exponent = e - 1 + 15;
    const uint16_t mantissa = uint16_t(std::floor((m * 2.0 - 1.0) * 1024.0));
    return sign | uint16_t(exponent << 10) | mantissa;
}

TEST_F(SwFragmentTest, HalfFloatStoresAndReadsAtTheBoundaries)
{
    // Covers both zeros, the largest half and values just above it, the smallest normal 2^-14 and
    // a value under it, the smallest denormal and one that truncates to 0, and both infinities.
    const float values[] = {0.0f, -0.0f, 1.0f, -2.5f, 65504.0f, 65519.0f, 70000.0f, -70000.0f,
                            6.103515625e-5f, 6.0e-5f, 5.9604645e-8f, 2.0e-8f, 1.0e-3f, 0.3333333f,
                            INFINITY, -INFINITY};
    for (float v : values) {
        const uint16_t h = __glSwFloatToHalf(v);
        EXPECT_EQ(h, SwReferenceHalf(v)) << v;
    }
    EXPECT_EQ(__glSwFloatToHalf(70000.0f), 0x7BFF);
    EXPECT_EQ(__glSwFloatToHalf(-0.0f), 0x8000);
    // Only the class is checked: all exponent bits set and some mantissa bit. The payload of a NaN
    // is not fixed by the reference.
    const uint16_t nan = __glSwFloatToHalf(NAN);
    EXPECT_EQ(nan & 0x7C00, 0x7C00);
    EXPECT_NE(nan & 0x3FF, 0);
    // Reads: every half NaN gives one float pattern; the others exactly.
    for (uint16_t h : {uint16_t(0x7C01), uint16_t(0xFE00), uint16_t(0x7FFF)}) {
        float out;
        __glSwHalfToFloatInto(h, &out);
        uint32_t bits;
        // Compared as bits, because a NaN is unequal to everything, itself included. The negative
        // input 0xFE00 must give the same positive pattern.
        std::memcpy(&bits, &out, 4);
        EXPECT_EQ(bits, 0x7F800001u) << std::hex << h;
    }
    // Runs through all 65536 bit patterns and skips the NaNs. The pattern 0x3555 has exponent 13
    // and mantissa 341, which gives (1 + 341/1024) / 4 = 0.33325.
    for (uint32_t h = 0; h < 0x10000; h++) {
        if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF))
            continue;
        const int e = int(h >> 10 & 0x1F), m = int(h & 0x3FF);
        double ref = e == 0 ? std::ldexp(double(m), -24) : e == 31 ? INFINITY : std::ldexp(1.0 + m / 1024.0, e - 15);
        if (h & 0x8000)
            ref = -ref;
        float out;
        __glSwHalfToFloatInto(uint16_t(h), &out);
        ASSERT_EQ(double(out), ref) << std::hex << h;
        // The value comparison treats 0 and -0 as equal, so the sign needs a check of its own.
        ASSERT_EQ(std::signbit(out), (h & 0x8000) != 0);
    }
    // Through the store and the read of a 64-bit buffer, clamped to [0, 1].
    Remake(kHalf);
    device_.clampColors = 1;
    StoreOne(3, 2, 0.25f, 2.0f, -1.0f, 0.5f);
    uint32_t w[2];
    std::memcpy(w, &g_swColorMemory[2 * g_swColorPitch + 3 * 8], 8);
    // The lower half of the first word is red, the upper half green. Green 2.0 clamps to 1.0
    // (0x3C00) and red is 0.25 (0x3400), so the word is 0x3C003400.
    EXPECT_EQ(w[0], uint32_t(SwReferenceHalf(1.0f)) << 16 | SwReferenceHalf(0.25f));
    EXPECT_EQ(w[1], uint32_t(SwReferenceHalf(0.5f)) << 16 | SwReferenceHalf(0.0f));
}

TEST_F(SwFragmentTest, NinetySixBitPixelsLandAtPitchTimesRowPlusTwelveX)
{
    Remake(kFloat96);
    StoreOne(5, 3, 0.5f, 0.25f, 0.125f, 1.0f);
    float got[3];
    // The pitch is 19 * 12 = 228 bytes, so pixel (5, 3) begins at byte 3 * 228 + 60 = 744. Colours
    // are stored as raw floats without scaling.
    std::memcpy(got, &g_swColorMemory[3 * g_swColorPitch + 12 * 5], 12);
    EXPECT_EQ(got[0], 0.5f);
    EXPECT_EQ(got[1], 0.25f);
    EXPECT_EQ(got[2], 0.125f);
    // The last pixel of the last row stays inside the locked memory.
    StoreOne(kSize - 1, kSize - 1, 1.0f, 1.0f, 1.0f, 1.0f);
    float last;
    std::memcpy(&last, &g_swColorMemory[(kSize - 1) * g_swColorPitch + 12 * (kSize - 1)], 4);
    EXPECT_EQ(last, 1.0f);
    EXPECT_EQ(__glSwPitchInElements(12 * 19, 12), 19u);
}

// ---- depth ----

TEST_F(SwFragmentTest, AllSixtyFourDepthProceduresAgainstGlComparisons)
{
    // The incoming depth is the left operand, as GL defines it: GL_LESS passes when the new
    // fragment is nearer than the stored one.
    auto holds = [](uint32_t func, uint32_t incoming, uint32_t stored) {
        switch (func) {
        case GL_NEVER: return false;
        case GL_LESS: return incoming < stored;
        case GL_EQUAL: return incoming == stored;
        case GL_LEQUAL: return incoming <= stored;
        case GL_GREATER: return incoming > stored;
        case GL_NOTEQUAL: return incoming != stored;
        case GL_GEQUAL: return incoming >= stored;
        default: return true;
        }
    };
    // Eight functions, with and without writes, at two widths give 32 indices. Each one is run
    // through the pixel table and the element table, which makes 64 procedures.
    for (const SwConfig *config : {&k8880, &k8888}) { // 16-bit, then 24-bit depth
        Remake(*config);
        const bool wide = config->depthBits != 16;
        __GlSwBuffer *depth = drawable_.swBuffers[kGlBufferDepth];
        Lock();
        const uint32_t bytes = wide ? 4 : 2;
        // Together with the incoming values these give less, equal and greater at 0x1000 and at
        // 0x8000, including neighbours that differ by one unit.
        const uint32_t storedValues[] = {0x1000, 0x8000, 0xFFFF};
        for (uint32_t func = GL_NEVER; func <= GL_ALWAYS; func++)
            for (bool writes : {true, false})
                for (uint32_t storedDepth : storedValues)
                    for (uint32_t incomingDepth : {0x0FFFu, 0x1000u, 0x8000u, 0x8001u}) {
                        const uint32_t index = __glSwDepthIndex(func, writes, depth->elementBits);
                        // The index is built from the function, plus 8 without writes, plus 16 for
                        // a wide buffer. GL_LEQUAL without writes on a 24-bit buffer is 3 + 8 + 16
                        // = 27.
                        ASSERT_EQ(index, (func - GL_NEVER) + (writes ? 0 : 8) + (wide ? 16 : 0));
                        // A high byte that every depth write keeps.
                        const uint32_t high = wide ? 0xA5000000u : 0;
                        const uint32_t element = high | storedDepth;
                        uint8_t *p = &g_swDepthMemory[3 * g_swDepthPitch + 2 * bytes];
                        std::memcpy(p, &element, bytes);
                        // Fixed point: the buffer value shifted up by the depth shift.
                        const uint32_t z = wide ? incomingDepth << 8 : incomingDepth << 15;
                        const bool pass = holds(func, incomingDepth, storedDepth);
                        // The pixel form finds the element from x, y and the descriptor's address,
                        // so it needs the lock taken above, and it converts the fixed-point z
                        // itself.
                        EXPECT_EQ(depthPixelProcs[index](depth, 2, 3, z), pass) << index;
                        uint32_t after = 0;
                        std::memcpy(&after, p, bytes);
                        // The element may change only if the test passes and writes are on. In a
                        // wide buffer the 0xA5 byte has to survive even then.
                        EXPECT_EQ(after, pass && writes ? (high | incomingDepth) : element) << index;
                        // The element form takes buffer units.
                        std::memcpy(p, &element, bytes);
                        EXPECT_EQ(depthElementProcs[index](gc_, incomingDepth, p), pass) << index;
                        std::memcpy(&after, p, bytes);
                        EXPECT_EQ(after, pass && writes ? (high | incomingDepth) : element) << index;
                    }
        Unlock();
        EXPECT_EQ(depth->maxDepth, wide ? 0xFFFFFF00u : 0x7FFFFFFFu);
        // 4294967040 is 0xFFFFFF00 exactly. 0x7FFFFFFF has no exact float and rounds up to
        // 2147483648.
        EXPECT_EQ(depth->depthMaxFloat, wide ? 4294967040.0f : 2147483648.0f);
        // A fixed-point depth of 0 stays 0 in a wide buffer even with a bias.
        depth->depthBias = 5;
        EXPECT_EQ(__glSwDepthToBuffer(depth, 0), wide ? 0u : 5u);
        depth->depthBias = 0;
    }
}

// ---- stencil ----

TEST_F(SwFragmentTest, StencilOperationTablesAtTheirEdges)
{
    struct Case {
        uint32_t op;
        uint32_t v, expected;
    } cases[] = {
        {GL_INCR, 255, 255},     {GL_INCR, 3, 4},      {GL_INCR_WRAP, 255, 0}, {GL_DECR, 0, 0},
        {GL_DECR, 9, 8},         {GL_DECR_WRAP, 0, 255}, {GL_INVERT, 0x0F, 0xF0}, {GL_ZERO, 77, 0},
        {GL_REPLACE, 77, 0x42},  {GL_KEEP, 77, 77},
    };
    uint8_t table[256];
    for (const Case &c : cases) {
        // The arguments after the table are reference, write mask and operation. An operation is
        // applied by looking up the stored value, so checking entries checks the operation.
        __glSwBuildStencilOpTable(gc_, table, 0x42, 0xFF, c.op);
        EXPECT_EQ(table[c.v], c.expected) << std::hex << c.op << " " << c.v;
    }
    // A write mask of 0 makes every table the identity.
    for (uint32_t op : {GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP}) {
        __glSwBuildStencilOpTable(gc_, table, 0x42, 0, op);
        for (uint32_t v = 0; v < 256; v++)
            ASSERT_EQ(table[v], v) << std::hex << op;
    }
    // A write mask merges new and old bits.
    __glSwBuildStencilOpTable(gc_, table, 0, 0x0F, GL_INVERT);
    // Inverting 0x35 gives 0xCA. The mask 0x0F takes the low digit A from it and keeps the high
    // digit 3 of the old value.
    EXPECT_EQ(table[0x35], 0x3A);
    // A 4-bit stencil stays within 0 to 15 under every operation.
    SwConfig four = k8888;
    four.stencilBits = 4;
    Remake(four);
    for (uint32_t op : {GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP, GL_KEEP}) {
        // The reference 0xFF has more bits than the buffer, so GL_REPLACE must cut it to 15 as
        // well.
        __glSwBuildStencilOpTable(gc_, table, 0xFF, 0xFF, op);
        // A 4-bit buffer holds values up to 15, so the test looks at the first 16 entries.
        for (uint32_t v = 0; v < 16; v++)
            ASSERT_LE(table[v], 15) << std::hex << op << " " << v;
    }
    __glSwBuildStencilOpTable(gc_, table, 0, 0xFF, GL_INCR);
    // Saturation and wrapping follow the buffer's depth: GL_INCR stops at 15 instead of 255, and
    // GL_DECR_WRAP goes from 0 to 15.
    EXPECT_EQ(table[15], 15);
    __glSwBuildStencilOpTable(gc_, table, 0, 0xFF, GL_DECR_WRAP);
    EXPECT_EQ(table[0], 15);
}

TEST_F(SwFragmentTest, StencilTestTablesFollowTheFunction)
{
    // Some reference and stored bits can lie outside the compare mask, so both sides are masked.
    // The masked reference is 19: a stored 0x33 is also 19 under the mask and fails, while 0x34 is
    // 20 and passes.
    gc_->fragment.stencil.front = {GL_LESS, 0x13, 0x1F, GL_KEEP, GL_KEEP, GL_KEEP, 0xFF};
    __glSwUpdateStencilTables(gc_);
    __GlSwBuffer *s = drawable_.swBuffers[kGlBufferStencil];
    // Stops the test here if no table was built, before the loop reads through the pointer.
    ASSERT_NE(s->stencilTestTable, nullptr);
    for (uint32_t v = 0; v < 256; v++)
        ASSERT_EQ(s->stencilTestTable[v] != 0, (0x13u & 0x1F) < (v & 0x1F)) << v;
}

// ---- chains ----

class SwChainTest : public SwFragmentTest
{
  protected:
    // Returns a reference so that tests can both set and read the element.
    uint8_t &StencilAt(int x, int y) { return g_swStencilMemory[y * g_swStencilPitch + x]; }
    uint32_t DepthAt(int x, int y)
    {
        uint32_t v;
        std::memcpy(&v, &g_swDepthMemory[y * g_swDepthPitch + 4 * x], 4);
        // Drops the high byte, which is not depth. The offset assumes four-byte elements, so this
        // helper fits the 24-bit configurations and not k8880.
        return v & 0xFFFFFF;
    }
    void PutDepth(int x, int y, uint32_t v) { std::memcpy(&g_swDepthMemory[y * g_swDepthPitch + 4 * x], &v, 4); }
    // Replaces all enable bits, then renews the stencil tables, the depth procedure and the picked
    // chain from the current context. Tests must therefore set depth function, write mask and
    // stencil state before they call it.
    void Enable(uint32_t bits)
    {
        device_.enables = bits;
        __glSwUpdateStencilTables(gc_);
        __GlSwBuffer *depth = drawable_.swBuffers[kGlBufferDepth];
        depth->pickDepthProc(gc_, depth,
                             __glSwDepthIndex(gc_->fragment.depthFunc, gc_->fragment.depthWriteMask, depth->elementBits));
        Repick();
    }
    // Sends one fragment through the whole picked chain. The depth is given in 24-bit buffer units
    // and shifted up to the fixed point the chain expects. The colour has no zero channel in red,
    // green or blue, so a written pixel is easy to tell from a cleared one.
    void Process(int x, int y, uint32_t depth, float alpha = 255.0f)
    {
        Lock();
        __GlSwFragment f = {x, y, depth << 8, {200.0f, 100.0f, 50.0f, alpha}};
        device_.processFragment(gc_, device_.drawBuffer, &f);
        Unlock();
    }
};

TEST_F(SwChainTest, TestsRunInGlOrderWithTheirStencilOperations)
{
    gc_->fragment.depthFunc = GL_LESS;
    gc_->fragment.depthWriteMask = 1;
    // A different operation for each outcome, so the stencil value left behind tells which path
    // the fragment took.
    gc_->fragment.stencil.front = {GL_EQUAL, 1, 0xFF, GL_INCR, GL_REPLACE, GL_INVERT, 0xFF};
    Enable(kGlSwStencilTest | kGlSwDepthTest);
    // The chain has to ask for both locks, because the two tests read and write their own buffers.
    EXPECT_EQ(device_.lockMask, kGlSwLockDepth | kGlSwLockStencil);
    struct Case {
        uint8_t stencil;
        uint32_t storedDepth, depth;
        uint8_t stencilAfter;
        bool written;
    } cases[] = {
        {0, 0x800000, 0x100, 1, false},    // stencil fails: GL_INCR, nothing else
        {1, 0x100, 0x800000, 1, false},    // depth fails: GL_REPLACE with the reference
        {1, 0x800000, 0x100, 0xFE, true},  // both pass: GL_INVERT, colour and depth written
    };
    // Each case gets its own column, so no case sees what another one left.
    int x = 0;
    for (const Case &c : cases) {
        StencilAt(x, 2) = c.stencil;
        PutDepth(x, 2, c.storedDepth);
        // Cleared first, so that any non-zero colour below proves a write.
        PutColor(x, 2, 4, 0);
        Process(x, 2, c.depth);
        EXPECT_EQ(StencilAt(x, 2), c.stencilAfter) << x;
        // In the first case the depth 0x100 would pass against 0x800000. That the stored depth
        // stays shows the stencil test runs first and ends the fragment.
        EXPECT_EQ(DepthAt(x, 2), c.written ? c.depth : c.storedDepth) << x;
        EXPECT_EQ(ColorAt(x, 2, 4) != 0, c.written) << x;
        x++;
    }
    // GL_NONE: tests and stencil updates, no colour.
    gc_->fragment.drawBuffers[0] = GL_NONE;
    // With no colour buffer the chain has to be picked again, while the stencil tables and the
    // depth procedure from Enable stay valid.
    Repick();
    StencilAt(5, 2) = 1;
    PutDepth(5, 2, 0x800000);
    Process(5, 2, 0x100);
    EXPECT_EQ(StencilAt(5, 2), 0xFE);
    EXPECT_EQ(DepthAt(5, 2), 0x100u);
    EXPECT_EQ(ColorAt(5, 2, 4), 0u);
}

TEST_F(SwChainTest, FrontAndBackWritesBothAndTheBoxEdgeIsDropped)
{
    gc_->fragment.drawBuffers[0] = GL_FRONT_AND_BACK;
    Enable(0);
    EXPECT_EQ(device_.storeFragment, &__glSwStoreFragmentFrontBack);
    // The front buffer is locked with the back one; the back gets memory
    // of its own after the lock.
    std::vector<uint8_t> back(g_swColorMemory.size());
    g_swHookLog.clear();
    Lock();
    // Two colour locks, one for each buffer, then depth and stencil.
    EXPECT_EQ(g_swHookLog, "CCDS");
    // The hook gives front and back the same address, so one store could not be told from two. The
    // change has to follow Lock, which sets the address.
    Back()->address = back.data();
    __GlSwFragment f = {3, 4, 0, {10.0f, 20.0f, 30.0f, 40.0f}};
    device_.processFragment(gc_, device_.drawBuffer, &f);
    // Puts the locked address back before Unlock, so the descriptor does not keep pointing at the
    // local vector.
    Back()->address = Back()->base;
    Unlock();
    uint32_t inBack;
    std::memcpy(&inBack, &back[4 * g_swColorPitch + 3 * 4], 4);
    // Alpha 40, red 10, green 20 and blue 30 are 0x28, 0x0A, 0x14 and 0x1E, packed from the top
    // byte down.
    EXPECT_EQ(inBack, 0x280A141Eu);
    EXPECT_EQ(ColorAt(3, 4, 4), 0x280A141Eu) << "the front";
    // x = x1 and y = y1 of the clip box are outside it.
    gc_->fragment.drawBuffers[0] = GL_BACK;
    Enable(0);
    // The box is changed after the last pick, so the chain has to read it for each fragment. It
    // covers 2 to 5 in both directions.
    gc_->raster.clipBox[0] = 2;
    gc_->raster.clipBox[1] = 2;
    gc_->raster.clipBox[2] = 6;
    gc_->raster.clipBox[3] = 6;
    for (auto [x, y, inside] : {std::tuple{6, 3, false}, {3, 6, false}, {5, 5, true}, {1, 3, false}, {2, 2, true}}) {
        PutColor(x, y, 4, 0);
        Process(x, y, 0);
        EXPECT_EQ(ColorAt(x, y, 4) != 0, inside) << x << "," << y;
    }
}

TEST_F(SwChainTest, AlphaTestUsesTheClampedTableIndex)
{
    // All entries start at 0, meaning fail. The size matches the alphaTableSize set in Make, and
    // the chain looks for the table on the front-left descriptor even when it draws to the back
    // buffer.
    uint8_t *table = static_cast<uint8_t *>(std::calloc(256, 1));
    drawable_.swBuffers[kGlBufferFrontLeft]->alphaTestTable = table;
    table[0] = 1;   // negative alphas use the first entry
    table[255] = 1; // alphas above the maximum the last
    // A scale of 1 makes the alpha itself the table index: 128 finds an empty entry and fails, and
    // 0.5 has to land on entry 0 and pass.
    device_.alphaIndexScale = 255.0f / 255.0f;
    Enable(kGlSwAlphaTest);
    for (auto [alpha, passes] : {std::pair{-40.0f, true}, {300.0f, true}, {128.0f, false}, {0.5f, true}}) {
        PutColor(1, 1, 4, 0);
        Process(1, 1, 0, alpha);
        EXPECT_EQ(ColorAt(1, 1, 4) != 0, passes) << alpha;
    }
}

// ---- fog ----

TEST_F(SwFragmentTest, FogUsesTheDistanceMagnitude)
{
    // These scales bring the normalised fog colour into buffer units, in which the fragment
    // colours already are.
    device_.redScale = device_.greenScale = device_.blueScale = 255.0f;
    device_.fogColor[0] = 1.0f;
    device_.fogColor[1] = 0.5f;
    device_.fogColor[2] = 0.0f;
    struct Case {
        uint32_t mode;
        float density, start, end, distance;
    } cases[] = {
        {GL_LINEAR, 0, 2, 10, -5}, {GL_LINEAR, 0, 2, 10, 5}, {GL_LINEAR, 0, 2, 10, -30},
        {GL_EXP, 0.3f, 0, 0, -4},  {GL_EXP2, 0.3f, 0, 0, 4},  {GL_EXP2, 0.3f, 0, 0, -2.5f},
    };
    for (const Case &c : cases) {
        gc_->fog.mode = c.mode;
        gc_->fog.density = c.density;
        gc_->fog.start = c.start;
        gc_->fog.end = c.end;
        // The distances include negative ones, and the factor has to come from their magnitude: -5
        // and 5 give the same result.
        const double d = std::fabs(double(c.distance));
        double f = c.mode == GL_LINEAR ? (c.end - d) / (c.end - c.start)
                   : c.mode == GL_EXP  ? std::exp(-c.density * d)
                                       : std::exp(-(c.density * d) * (c.density * d));
        // For linear fog from 2 to 10, distance 5 gives f = 0.625 and red 0.375 * 255 + 0.625 * 10
        // = 101.875. Distance 30 gives -2.5, which clamps to 0 and leaves the pure fog colour.
        f = std::min(std::max(f, 0.0), 1.0);
        __GlSwFragment frag = {0, 0, 0, {10.0f, 20.0f, 30.0f, 77.0f}};
        __glSwFogColor(gc_, &frag, c.distance);
        const double colour[3] = {10, 20, 30};
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(frag.color[i], (1 - f) * device_.fogColor[i] * 255.0 + f * colour[i], 1e-3)
                << c.mode << " " << c.distance;
        // Fog changes red, green and blue. Alpha has to come through untouched.
        EXPECT_EQ(frag.color[3], 77.0f);
    }
}

// ---- blending ----

// GL's blend of one fragment with one stored colour in normalised [0, 1]
// values, clamped as a fixed-point buffer does.
double SwGlFactor(uint32_t factor, int i, const double *s, const double *d, const double *c)
{
    // i is the channel, with 3 for alpha. Colour factors use the channel's own value, alpha
    // factors use element 3 for every channel.
    switch (factor) {
    case GL_ZERO: return 0;
    case GL_ONE: return 1;
    case GL_SRC_COLOR: return s[i];
    case GL_ONE_MINUS_SRC_COLOR: return 1 - s[i];
    case GL_DST_COLOR: return d[i];
    case GL_ONE_MINUS_DST_COLOR: return 1 - d[i];
    case GL_SRC_ALPHA: return s[3];
    case GL_ONE_MINUS_SRC_ALPHA: return 1 - s[3];
    case GL_DST_ALPHA: return d[3];
    case GL_ONE_MINUS_DST_ALPHA: return 1 - d[3];
    case GL_CONSTANT_COLOR: return c[i];
    case GL_ONE_MINUS_CONSTANT_COLOR: return 1 - c[i];
    case GL_CONSTANT_ALPHA: return c[3];
    case GL_ONE_MINUS_CONSTANT_ALPHA: return 1 - c[3];
    default: return i == 3 ? 1 : std::min(s[3], 1 - d[3]); // GL_SRC_ALPHA_SATURATE
    }
}

uint32_t SwGlBlend(uint32_t eq, uint32_t sf[2], uint32_t df[2], const double *s, const double *d, const double *c,
                   int i)
{
    // Element 0 of each factor pair serves the colour channels and element 1 alpha, so i == 3
    // works as the index.
    const double fs = SwGlFactor(sf[i == 3], i, s, d, c), fd = SwGlFactor(df[i == 3], i, s, d, c);
    double v;
    switch (eq) {
    case GL_FUNC_ADD: v = s[i] * fs + d[i] * fd; break;
    case GL_FUNC_SUBTRACT: v = s[i] * fs - d[i] * fd; break;
    case GL_FUNC_REVERSE_SUBTRACT: v = d[i] * fd - s[i] * fs; break;
    // Minimum and maximum compare the unweighted colours. The factors computed above have no
    // influence here.
    case GL_MIN: v = std::min(s[i], d[i]); break;
    default: v = std::max(s[i], d[i]); break;
    }
    v = std::min(std::max(v, 0.0), 1.0);
    // Back to 8-bit units, rounded to nearest. Red 200 over 40 with source alpha 160 and the usual
    // alpha blend gives 125.49 + 14.90 = 140.39, hence 140.
    return uint32_t(std::floor(v * 255.0 + 0.5));
}

TEST_F(SwFragmentTest, EveryFactorPairAndEquationOnEightEightEightEight)
{
    const uint32_t srcFactors[] = {GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_DST_COLOR,
                                   GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA,
                                   GL_ONE_MINUS_DST_ALPHA, GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR,
                                   GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA, GL_SRC_ALPHA_SATURATE};
    const uint32_t equations[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
    const uint8_t src[4] = {200, 90, 30, 160}, dst[4] = {40, 180, 250, 100};
    const float constant[4] = {0.2f, 0.6f, 0.9f, 0.35f};
    // The constant colour goes into the context and into the device, since no validation runs here
    // to carry it from one to the other.
    std::memcpy(gc_->fragment.blendColor, constant, sizeof constant);
    std::memcpy(device_.blendColor, constant, sizeof constant);
    // Blending is switched on in both places as well: the context's flag and the device's enable
    // bit.
    gc_->enables.blendEnable[0] = 1;
    device_.enables |= kGlSwBlend;
    double s[4], d[4], c[4];
    for (int i = 0; i < 4; i++)
        s[i] = src[i] / 255.0, d[i] = dst[i] / 255.0, c[i] = double(constant[i]);
    const uint32_t stored = uint32_t(dst[3]) << 24 | uint32_t(dst[0]) << 16 | uint32_t(dst[1]) << 8 | dst[2];
    int checked = 0;
    for (uint32_t eq : equations)
        for (uint32_t sf : srcFactors)
            for (uint32_t df : srcFactors)
                for (bool separate : {false, true}) {
                    if (df == GL_SRC_ALPHA_SATURATE)
                        continue; // a source factor only
                    // In the separate case alpha uses one and zero, so its result differs from
                    // that of the colour channels and a mix-up of the two factor sets shows.
                    uint32_t sfs[2] = {sf, separate ? GL_ONE : sf}, dfs[2] = {df, separate ? GL_ZERO : df};
                    gc_->fragment.blendEquationRgb = gc_->fragment.blendEquationAlpha = eq;
                    gc_->fragment.blendSrcRgb = sfs[0];
                    gc_->fragment.blendSrcAlpha = sfs[1];
                    gc_->fragment.blendDstRgb = dfs[0];
                    gc_->fragment.blendDstAlpha = dfs[1];
                    // The blend procedure is chosen from equation and factors, so each combination
                    // needs a new pick before the store.
                    Repick();
                    PutColor(6, 6, 4, stored);
                    StoreOne(6, 6, src[0], src[1], src[2], src[3]);
                    const uint32_t got = ColorAt(6, 6, 4);
                    const uint32_t channel[4] = {got >> 16 & 0xFF, got >> 8 & 0xFF, got & 0xFF, got >> 24};
                    for (int i = 0; i < 4; i++) {
                        const int expected = int(SwGlBlend(eq, sfs, dfs, s, d, c, i));
                        // One unit of tolerance, because the device works in floats and the
                        // reference in doubles, which can round a value near a half differently.
                        ASSERT_NEAR(int(channel[i]), expected, 1)
                            << std::hex << "eq " << eq << " src " << sfs[0] << "/" << sfs[1] << " dst " << dfs[0]
                            << "/" << dfs[1] << " channel " << i;
                    }
                    checked++;
                }
    // Five equations, 15 source factors, 14 destination factors and two modes make 2100
    // combinations. The check fails if the loops are cut short by accident.
    EXPECT_GT(checked, 1000);
}

TEST_F(SwFragmentTest, DestinationIsFetchedOnlyWhenTheBlendReadsIt)
{
    gc_->enables.blendEnable[0] = 1;
    // With a destination factor of zero and an additive equation the stored colour cannot affect
    // the result, so the variant without a fetch is expected.
    gc_->fragment.blendSrcRgb = gc_->fragment.blendSrcAlpha = GL_SRC_ALPHA;
    gc_->fragment.blendDstRgb = gc_->fragment.blendDstAlpha = GL_ZERO;
    __glSwPickBlendProc(gc_);
    EXPECT_EQ(device_.blendFragment, &__glSwBlendFragmentNoDest);
    gc_->fragment.blendDstRgb = gc_->fragment.blendDstAlpha = GL_ONE_MINUS_SRC_ALPHA;
    __glSwPickBlendProc(gc_);
    EXPECT_EQ(device_.blendFragment, &__glSwBlendFragmentWithDest);
    gc_->fragment.blendSrcRgb = gc_->fragment.blendSrcAlpha = GL_ONE;
    gc_->fragment.blendDstRgb = gc_->fragment.blendDstAlpha = GL_ZERO;
    // One and zero alone would need no destination, but GL_MIN ignores the factors and compares
    // with the stored colour. Changing the RGB equation is enough to require the fetch.
    gc_->fragment.blendEquationRgb = GL_MIN;
    __glSwPickBlendProc(gc_);
    EXPECT_EQ(device_.blendFragment, &__glSwBlendFragmentWithDest);
    // The span fetch reads pixel by pixel.
    PutColor(1, 4, 4, 0x01020304);
    PutColor(2, 4, 4, 0x05060708);
    float out[8];
    Lock();
    __glSwFetchSpanByPixels(gc_, Back(), 1, 4, out, 2);
    Unlock();
    // The output is red, green, blue, alpha for each pixel. 0x01020304 holds alpha 1 and red 2,
    // and element 6 is the blue of the second pixel, 8.
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[3], 1.0f);
    EXPECT_EQ(out[6], 8.0f);
    // The table holds the matrix row by row, scaled by 17 to the range 0 to 255: entry 1 is 8 * 17
    // = 136 and entry 12, the start of the last row, is 15 * 17 = 255.
    EXPECT_EQ(__glSwDitherTable[1], 136u);
    EXPECT_EQ(__glSwDitherTable[12], 255u);
}

// ---- locks ----

TEST_F(SwFragmentTest, LocksFollowTheFormatAndTheExtraFrontUnderLeft)
{
    g_swHookLog.clear();
    __glSwLockBuffer(gc_, GL_DEPTH_STENCIL, false);
    __glSwUnlockBuffer(gc_, GL_DEPTH_STENCIL, false);
    // One combined request reaches the hook as two, depth before stencil, and the unlocks come in
    // the same order.
    EXPECT_EQ(g_swHookLog, "DSds");
    gc_->fragment.drawBuffers[0] = GL_LEFT;
    Repick();
    g_swHookLog.clear();
    __glSwLockBuffer(gc_, GL_DEPTH_COMPONENT, false);
    EXPECT_NE(drawable_.swBuffers[kGlBufferFrontLeft]->address, nullptr) << "block 0 locked with the depth lock";
    __glSwUnlockBuffer(gc_, GL_DEPTH_COMPONENT, false);
    // Unlocking clears the address, so a descriptor can be addressed only while it is locked.
    EXPECT_EQ(drawable_.swBuffers[kGlBufferFrontLeft]->address, nullptr);
    EXPECT_EQ(g_swHookLog, "DCdc");
    // Reading does not lock block 0.
    g_swHookLog.clear();
    // The last argument selects the read buffer instead of the draw buffers, so one colour lock is
    // expected even though GL_LEFT is still the draw buffer.
    __glSwLockBuffer(gc_, GL_COLOR, true);
    __glSwUnlockBuffer(gc_, GL_COLOR, true);
    EXPECT_EQ(g_swHookLog, "Cc");
    // A read buffer that no block of the read drawable owns locks nothing.
    __GlSwBuffer stray = {};
    device_.readBuffer = &stray;
    g_swHookLog.clear();
    __glSwLockBuffer(gc_, GL_COLOR, true);
    __glSwUnlockBuffer(gc_, GL_COLOR, true);
    EXPECT_EQ(g_swHookLog, "");
    // A refused lock leaves the descriptor unaddressable, and is not given back.
    gc_->fragment.drawBuffers[0] = GL_BACK;
    Repick();
    // This hook logs nothing, so the empty log at the end shows that the unlock hook, which does
    // log, was not called for a lock that was refused.
    gc_->hwProcs.slot[kGlHwLockBuffer] = [](__GlContext *, uintptr_t, uintptr_t, uintptr_t) -> uintptr_t {
        return 0;
    };
    g_swHookLog.clear();
    __glSwLockBuffer(gc_, GL_COLOR, false);
    EXPECT_EQ(Back()->address, nullptr);
    __GlSwFragment f = {1, 1, 0, {1, 1, 1, 1}};
    // Called directly rather than through StoreOne, which would lock again. The store has to
    // notice the null address and return.
    Back()->fragmentStore(gc_, Back(), &f); // dropped, nothing touched
    __glSwUnlockBuffer(gc_, GL_COLOR, false);
    EXPECT_EQ(g_swHookLog, "");
}

} // namespace
