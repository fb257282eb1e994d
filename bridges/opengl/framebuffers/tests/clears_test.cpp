// The clears through the entry stubs of a context the runtime made current.
// The back end's clear slots record what they are handed and what the
// context holds at that moment (the clear values and the applied write
// masks the back end reads), beside the pre-operation hook.
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "framebuffers/objects.h"
#include "gl_fixture.h"

namespace gl_clear_test
{

template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
#define GL_CALL(name, type) Stub<type>(kGlSlot##name)

void Clear(uint32_t mask)
{
    GL_CALL(Clear, void(WINAPI *)(uint32_t))(mask);
}
void ClearBufferfv(uint32_t b, int32_t d, const float *v)
{
    GL_CALL(ClearBufferfv, void(WINAPI *)(uint32_t, int32_t, const float *))(b, d, v);
}
void ClearBufferiv(uint32_t b, int32_t d, const int32_t *v)
{
    GL_CALL(ClearBufferiv, void(WINAPI *)(uint32_t, int32_t, const int32_t *))(b, d, v);
}
void ClearBufferuiv(uint32_t b, int32_t d, const uint32_t *v)
{
    GL_CALL(ClearBufferuiv, void(WINAPI *)(uint32_t, int32_t, const uint32_t *))(b, d, v);
}
void ClearBufferfi(uint32_t b, int32_t d, float depth, int32_t stencil)
{
    GL_CALL(ClearBufferfi, void(WINAPI *)(uint32_t, int32_t, float, int32_t))(b, d, depth, stencil);
}
void DepthMask(uint8_t f)
{
    GL_CALL(DepthMask, void(WINAPI *)(uint8_t))(f);
}
void ColorMask(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    GL_CALL(ColorMask, void(WINAPI *)(uint8_t, uint8_t, uint8_t, uint8_t))(r, g, b, a);
}
void ClearColor(float r, float g, float b, float a)
{
    GL_CALL(ClearColor, void(WINAPI *)(float, float, float, float))(r, g, b, a);
}
void BindFramebuffer(uint32_t t, uint32_t n)
{
    GL_CALL(BindFramebuffer, void(WINAPI *)(uint32_t, uint32_t))(t, n);
}
void GenFramebuffers(int32_t n, uint32_t *names)
{
    GL_CALL(GenFramebuffers, void(WINAPI *)(int32_t, uint32_t *))(n, names);
}

constexpr uint32_t kColor = 0x1800, kDepth = 0x1801, kStencil = 0x1802, kDepthStencil = 0x84F9;
constexpr uint32_t kDepthBit = 0x100, kAccumBit = 0x200, kStencilBit = 0x400, kColorBit = 0x4000;

// One call the back end saw.
struct Seen {
    uint32_t slot;
    uintptr_t a, b, c;
    float depth; // slot 131's record, read while the call runs
    int32_t stencil;
    uint8_t colorMask[4];
    uint8_t depthWriteMask;
    float clearColor[4];
};

struct Hw {
    static inline std::vector<Seen> seen;
    static inline uintptr_t completeAnswer = 1;
    template <uint32_t Slot> static uintptr_t Record(__GlContext *gc, uintptr_t a, uintptr_t b, uintptr_t c)
    {
        Seen s = {Slot, a, b, c, 0.0f, 0, {}, gc->fragment.depthWriteMask, {}};
        if (Slot == kGlHwClearBufferfi) {
            const auto *v = reinterpret_cast<const __GlClearDepthStencil *>(c);
            s.depth = v->depth, s.stencil = v->stencil;
        }
        std::memcpy(s.colorMask, gc->fragment.colorMask, 4);
        std::memcpy(s.clearColor, gc->fragment.clearColor.f, sizeof s.clearColor);
        seen.push_back(s);
        return 0;
    }
    static uintptr_t Check(__GlContext *, uintptr_t, uintptr_t, uintptr_t) { return completeAnswer; }
    static void Install(__GlContext *gc)
    {
        seen.clear();
        completeAnswer = 1;
        __GlHwProc *s = gc->hwProcs.slot;
        s[kGlHwClear] = Record<kGlHwClear>;
        s[kGlHwClearBuffer] = Record<kGlHwClearBuffer>;
        s[kGlHwClearBufferfi] = Record<kGlHwClearBufferfi>;
        s[kGlHwPreOperation] = Record<kGlHwPreOperation>;
        s[kGlHwCheckFramebufferStatus] = Check;
    }
    // The clear calls only (the pre-operation hook left out).
    static std::vector<Seen> Clears()
    {
        std::vector<Seen> out;
        for (const Seen &s : seen)
            if (s.slot != kGlHwPreOperation)
                out.push_back(s);
        return out;
    }
};

class GlClears : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("ClearGlWindow");
        if (HasFatalFailure())
            return;
        Hw::Install(gc_);
        gc_->error = 0;
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    uint32_t TakeError()
    {
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
};

TEST_F(GlClears, ClearHandsTheMaskAfterTheHookWithTheStateBroughtUpToDate)
{
    ColorMask(1, 0, 1, 0);
    ClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    Clear(kColorBit | kDepthBit | kStencilBit);
    EXPECT_EQ(TakeError(), 0u);
    ASSERT_EQ(Hw::seen.size(), 2u);
    EXPECT_EQ(Hw::seen[0].slot, kGlHwPreOperation);
    const Seen &c = Hw::seen[1];
    EXPECT_EQ(c.slot, kGlHwClear);
    EXPECT_EQ(c.a, kColorBit | kDepthBit | kStencilBit);
    // The deferred colour mask is applied before the back end reads it.
    const uint8_t mask[4] = {1, 0, 1, 0};
    EXPECT_EQ(std::memcmp(c.colorMask, mask, 4), 0);
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    EXPECT_EQ(std::memcmp(c.clearColor, colour, sizeof colour), 0);
}

// Each case: the clear, the error it records and the mask the back end gets
// (none: no clear call).
TEST_F(GlClears, ClearMaskCases)
{
    constexpr uintptr_t kNone = ~uintptr_t(0);
    struct Case {
        const char *what;
        uint32_t mask;
        bool depthMasked, select, inBegin, forwardCompatible, accumPresent, emptyDrawable;
        uint32_t error;
        uintptr_t handed;
    } cases[] = {
        {"a bit outside the four", 0x8000, false, false, false, false, false, false, GL_INVALID_VALUE, kNone},
        {"accumulation without the buffer", kAccumBit, false, false, false, false, false, false, 0, 0},
        {"accumulation with the buffer", kAccumBit, false, false, false, false, true, false, 0, kAccumBit},
        {"depth while depth writes are off", kDepthBit, true, false, false, false, false, false, 0, 0},
        {"depth and colour, depth masked", kDepthBit | kColorBit, true, false, false, false, false, false, 0,
         kColorBit},
        {"select render mode", kColorBit, false, true, false, false, false, false, 0, kNone},
        {"inside glBegin", kColorBit, false, false, true, false, false, false, GL_INVALID_OPERATION, kNone},
        {"accumulation, forward compatible", kAccumBit, false, false, false, true, true, false, GL_INVALID_OPERATION,
         kNone},
        {"forward compatible before the mask check", kAccumBit | 0x8000, false, false, false, true, false, false,
         GL_INVALID_OPERATION, kNone},
        {"a drawable of no area", kColorBit, false, false, false, false, false, true, 0, kNone},
        {"nothing asked", 0, false, false, false, false, false, false, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Hw::seen.clear();
        DepthMask(k.depthMasked ? 0 : 1);
        const uint32_t mode = gc_->renderMode;
        const int32_t begin = gc_->beginState;
        const int32_t profile = gc_->profileWord;
        const uint32_t accum = gc_->config.words[5];
        const int32_t width = gc_->drawDrawable->width;
        if (k.select)
            gc_->renderMode = gl::GL_SELECT;
        if (k.inBegin)
            gc_->beginState = kGlInBegin;
        if (k.forwardCompatible)
            gc_->profileWord |= 0x100;
        gc_->config.words[5] = k.accumPresent ? 1 : 0;
        if (k.emptyDrawable)
            gc_->drawDrawable->width = 0;
        Clear(k.mask);
        gc_->renderMode = mode, gc_->beginState = begin, gc_->profileWord = profile;
        gc_->config.words[5] = accum, gc_->drawDrawable->width = width;
        EXPECT_EQ(TakeError(), k.error);
        const std::vector<Seen> clears = Hw::Clears();
        if (k.handed == kNone) {
            EXPECT_TRUE(clears.empty());
        } else {
            ASSERT_EQ(clears.size(), 1u);
            EXPECT_EQ(clears[0].slot, kGlHwClear);
            EXPECT_EQ(clears[0].a, k.handed);
        }
    }
}

TEST_F(GlClears, ClearBufferCasesHandTheValuePointerUnchanged)
{
    const float f[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    const int32_t i[4] = {-1, 2, -3, 4};
    const uint32_t u[4] = {5, 6, 7, 8};
    gc_->limits.maxDrawBuffers = 8;
    enum Kind { kF, kI, kU };
    struct Case {
        const char *what;
        Kind kind;
        uint32_t buffer;
        int32_t drawbuffer;
        bool depthMasked, colourIndex;
        uint32_t error;
        bool reaches;
    } cases[] = {
        {"colour 7 of eight", kF, kColor, 7, false, false, 0, true},
        {"colour 8 of eight", kF, kColor, 8, false, false, GL_INVALID_VALUE, false},
        {"colour -1", kI, kColor, -1, false, false, GL_INVALID_VALUE, false},
        {"integer colour", kI, kColor, 0, false, false, 0, true},
        {"unsigned colour", kU, kColor, 2, false, false, 0, true},
        {"colour in a colour-index configuration", kF, kColor, 0, false, true, GL_INVALID_OPERATION, false},
        {"stencil of draw buffer 1", kI, kStencil, 1, false, false, GL_INVALID_VALUE, false},
        {"stencil", kI, kStencil, 0, false, false, 0, true},
        {"stencil while depth writes are off", kI, kStencil, 0, true, false, 0, true},
        {"depth", kF, kDepth, 0, false, false, 0, true},
        {"depth while depth writes are off", kF, kDepth, 0, true, false, 0, false},
        {"depth-stencil through the vector form", kF, kDepthStencil, 0, false, false, GL_INVALID_ENUM, false},
        {"another buffer", kF, 0x0404, 0, false, false, GL_INVALID_ENUM, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Hw::seen.clear();
        DepthMask(k.depthMasked ? 0 : 1);
        const uint32_t rgba = gc_->config.words[0];
        if (k.colourIndex)
            gc_->config.words[0] = 0;
        const void *value = k.kind == kF ? static_cast<const void *>(f) : k.kind == kI ? static_cast<const void *>(i)
                                                                                       : static_cast<const void *>(u);
        if (k.kind == kF)
            ClearBufferfv(k.buffer, k.drawbuffer, f);
        else if (k.kind == kI)
            ClearBufferiv(k.buffer, k.drawbuffer, i);
        else
            ClearBufferuiv(k.buffer, k.drawbuffer, u);
        gc_->config.words[0] = rgba;
        EXPECT_EQ(TakeError(), k.error);
        const std::vector<Seen> clears = Hw::Clears();
        if (!k.reaches) {
            EXPECT_TRUE(clears.empty());
            continue;
        }
        ASSERT_EQ(clears.size(), 1u);
        EXPECT_EQ(clears[0].slot, kGlHwClearBuffer);
        EXPECT_EQ(clears[0].a, k.buffer);
        EXPECT_EQ(clears[0].b, uintptr_t(uint32_t(k.drawbuffer)));
        EXPECT_EQ(clears[0].c, reinterpret_cast<uintptr_t>(value));
    }
}

TEST_F(GlClears, ClearBufferfiHandsItsValuesWhateverTheDrawBufferAndDepthMask)
{
    DepthMask(0);
    ClearBufferfi(kDepthStencil, 3, 1.0f, 0);
    EXPECT_EQ(TakeError(), 0u);
    std::vector<Seen> clears = Hw::Clears();
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].slot, kGlHwClearBufferfi);
    EXPECT_EQ(clears[0].a, kDepthStencil);
    EXPECT_EQ(clears[0].b, 3u);
    EXPECT_EQ(clears[0].depth, 1.0f);
    EXPECT_EQ(clears[0].stencil, 0);
    EXPECT_EQ(clears[0].depthWriteMask, 0);

    Hw::seen.clear();
    ClearBufferfi(kDepthStencil, 0, 0.5f, 0x1FF);
    clears = Hw::Clears();
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].depth, 0.5f);
    EXPECT_EQ(clears[0].stencil, 0x1FF);

    Hw::seen.clear();
    ClearBufferfi(kDepth, 0, 1.0f, 0);
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_ENUM));
    gc_->renderMode = gl::GL_SELECT;
    ClearBufferfi(kDepthStencil, 0, 1.0f, 0);
    gc_->renderMode = GL_RENDER;
    gc_->beginState = kGlInBegin;
    ClearBufferfi(kDepthStencil, 0, 1.0f, 0);
    gc_->beginState = kGlIdle;
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_OPERATION));
    EXPECT_TRUE(Hw::Clears().empty());
}

TEST_F(GlClears, AnIncompleteDrawFramebufferSkipsEveryClear)
{
    uint32_t fb = 0;
    GenFramebuffers(1, &fb);
    BindFramebuffer(0x8D40, fb);
    Hw::completeAnswer = 0;
    gc_->error = 0;
    Hw::seen.clear();
    const float v[4] = {};
    Clear(kColorBit);
    EXPECT_EQ(TakeError(), uint32_t(GL_INVALID_FRAMEBUFFER_OPERATION));
    ClearBufferfv(kColor, 0, v);
    ClearBufferfi(kDepthStencil, 0, 1.0f, 0);
    EXPECT_TRUE(Hw::Clears().empty());
    // Complete again: the clear goes through.
    Hw::completeAnswer = 1;
    BindFramebuffer(0x8D40, 0);
    gc_->error = 0;
    Clear(kColorBit);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(Hw::Clears().size(), 1u);
}

} // namespace gl_clear_test
