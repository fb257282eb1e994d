// The software rasterizer's lines through the line picker, the set-ups and
// the line stages into the test's buffers: aliased pixels against GL's
// diamond-exit rule worked out geometrically, wide lines, line stipple,
// the clip box's short cuts, depth and stencil, both buffers, antialiased
// coverage, vertex fog, the 16-bit stores bit for bit and long runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "context/raster_vertex.h"
#include "hw/surfaces.h"
#include "software/device.h"
#include "software/line.h"
#include "software/procs.h"
#include "software/span.h"
#include "sw_locked_memory.h"

namespace
{

using namespace gl;

// Colour memory with guard rows above and below the drawable's rows.
constexpr uint32_t kLnGuardRows = 4;
constexpr uint8_t kLnGuard = 0xA5;
std::vector<uint8_t> g_lnColor, g_lnFront, g_lnDepth, g_lnStencil;
uint32_t g_lnWidth, g_lnHeight, g_lnBytes = 4, g_lnColorLocks;

uint8_t *LnRows(std::vector<uint8_t> &m)
{
    return m.data() + kLnGuardRows * g_lnWidth * g_lnBytes;
}
uintptr_t LnLock(__GlContext *, uintptr_t buffer, uintptr_t, uintptr_t result)
{
    auto *out = reinterpret_cast<__GlHwBufferLockResult *>(result);
    if (buffer == GL_COLOR)
        *out = {LnRows(g_lnColorLocks++ ? g_lnFront : g_lnColor), g_lnWidth * g_lnBytes};
    else if (buffer == GL_DEPTH)
        *out = {g_lnDepth.data(), g_lnWidth * 4};
    else if (buffer == GL_STENCIL)
        *out = {g_lnStencil.data(), g_lnWidth};
    else
        return 0;
    return 1;
}
uintptr_t LnUnlock(__GlContext *, uintptr_t buffer, uintptr_t, uintptr_t)
{
    if (buffer == GL_COLOR && g_lnColorLocks)
        g_lnColorLocks--;
    return 1;
}

using LnPixels = std::set<std::pair<int, int>>;

// GL's diamond-exit rule in double: pixel (i, j) is drawn when the segment
// meets the open diamond |x - cx| + |y - cy| < 1/2 around its centre and the
// end point lies outside it. The vertex coordinates put that centre at
// (i + 1, j + 1). The distance along the segment is convex, so its least
// value is at an end or where x or y passes the centre.
LnPixels LnDiamondExit(double x0, double y0, double x1, double y1)
{
    LnPixels out;
    const double dx = x1 - x0, dy = y1 - y0;
    const int i0 = int(std::floor(std::min(x0, x1))) - 3, i1 = int(std::ceil(std::max(x0, x1))) + 3;
    const int j0 = int(std::floor(std::min(y0, y1))) - 3, j1 = int(std::ceil(std::max(y0, y1))) + 3;
    for (int j = j0; j <= j1; j++)
        for (int i = i0; i <= i1; i++) {
            const double cx = i + 1.0, cy = j + 1.0;
            auto g = [&](double t) { return std::fabs(x0 + t * dx - cx) + std::fabs(y0 + t * dy - cy); };
            double least = std::min(g(0.0), g(1.0));
            if (dx != 0.0)
                least = std::min(least, g(std::clamp((cx - x0) / dx, 0.0, 1.0)));
            if (dy != 0.0)
                least = std::min(least, g(std::clamp((cy - y0) / dy, 0.0, 1.0)));
            if (least < 0.5 && g(1.0) >= 0.5)
                out.insert({i, j});
        }
    return out;
}

// What a recording store saw: each live pixel's position and colour, and
// whether it ran in the masked list.
struct LnStored {
    int x, y;
    float color[4];
    bool masked;
};
std::vector<LnStored> g_lnStored;
template <bool Masked> bool LnRecord(__GlContext *gc)
{
    const __GlSwDevice *d = gc->swDevice;
    __GlSwLineWalk walk(d->line);
    for (int32_t i = 0; i < d->span.length; i++, walk.Next()) {
        if (Masked && !(d->spanMask[i >> 5] >> (i & 31) & 1))
            continue;
        LnStored s = {walk.x, walk.y, {}, Masked};
        std::memcpy(s.color, d->spanColors + 4 * i, 16);
        g_lnStored.push_back(s);
    }
    return false;
}

class SwLineTest : public ::testing::Test
{
  protected:
    void SetUp() override { Make(64, 32); }
    void TearDown() override { Release(); }

    void Make(uint32_t width, uint32_t height, bool rgb565 = false, bool alpha1555 = false)
    {
        Release();
        g_lnBytes = rgb565 ? 2 : 4;
        g_lnWidth = width;
        g_lnHeight = height;
        gc_ = static_cast<__GlContext *>(std::calloc(1, sizeof(__GlContext)));
        device_ = std::make_unique<__GlSwDevice>();
        gc_->swDevice = device_.get();
        colors_.assign(kGlSwMaxSpan * 4, 0.0f);
        secondary_.assign(kGlSwMaxSpan * 4, 0.0f);
        mask_.assign(kGlSwMaxSpan / 32, 0);
        device_->spanColors = colors_.data();
        device_->spanSecondaryColors = secondary_.data();
        device_->spanMask = mask_.data();
        device_->alphaTableSize = 256;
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
        const uint32_t masks1555[4] = {0x7C00, 0x03E0, 0x001F, 0x8000};
        for (int i = 0; i < 4; i++)
            w[kGlSwCfgRedMask + i] = alpha1555 ? masks1555[i] : rgb565 ? masks565[i] : masks[i];
        w[kGlSwCfgColorBits] = rgb565 ? 16 : 32;
        w[kGlSwCfgDepthBits] = 24;
        w[kGlSwCfgStencilBits] = 8;
        gc_->config = drawable_.config;
        gc_->drawDrawable = gc_->readDrawable = &drawable_;
        auto size = [&](uint32_t block, uint32_t bytes) {
            drawable_.buffers[block] = {};
            drawable_.buffers[block].width = width;
            drawable_.buffers[block].height = height;
            drawable_.buffers[block].elementBits = bytes * 8;
            drawable_.buffers[block].bytesPerElement = bytes;
        };
        for (uint32_t b : {uint32_t(kGlBufferFrontLeft), 9u, uint32_t(kGlBufferFront), uint32_t(kGlBufferBackLeft)})
            size(b, g_lnBytes);
        size(kGlBufferDepth, 4);
        size(kGlBufferStencil, 1);
        const size_t rows = height + 2 * kLnGuardRows;
        g_lnColor.assign(rows * width * g_lnBytes, kLnGuard);
        g_lnFront.assign(rows * width * g_lnBytes, kLnGuard);
        std::memset(LnRows(g_lnColor), 0, size_t(width) * height * g_lnBytes);
        std::memset(LnRows(g_lnFront), 0, size_t(width) * height * g_lnBytes);
        g_lnDepth.assign(size_t(width) * height * 4, 0xFF);
        g_lnStencil.assign(size_t(width) * height, 0);
        g_lnColorLocks = 0;
        gc_->hwProcs.slot[kGlHwLockBuffer] = LnLock;
        gc_->hwProcs.slot[kGlHwUnlockBuffer] = LnUnlock;
        for (int i = 0; i < 4; i++)
            gc_->fragment.colorMask[i] = 1;
        gc_->fragment.drawBuffers[0] = GL_BACK;
        gc_->readBuffer = GL_BACK;
        gc_->fragment.blendEquationRgb = gc_->fragment.blendEquationAlpha = GL_FUNC_ADD;
        gc_->fragment.blendSrcRgb = gc_->fragment.blendSrcAlpha = GL_ONE;
        gc_->fragment.blendDstRgb = gc_->fragment.blendDstAlpha = GL_ZERO;
        gc_->fragment.stencil.front = {GL_ALWAYS, 0, 0xFF, GL_KEEP, GL_KEEP, GL_KEEP, 0xFF};
        gc_->fragment.logicOp = GL_COPY;
        gc_->fragment.depthFunc = GL_LESS;
        gc_->fragment.depthWriteMask = 1;
        gc_->lighting.shadeModel = GL_FLAT;
        gc_->raster.clipBox[2] = int32_t(width);
        gc_->raster.clipBox[3] = int32_t(height);
        gc_->viewport = {0, 0, int32_t(width), int32_t(height)};
        gc_->limits.lineWidthMin = 1.0f;
        gc_->limits.lineWidthMax = 8.0f;
        gc_->limits.lineWidthGranularity = 0.125f;
        Width(1.0f);
        gc_->raster.line.stippleRepeat = 1;
        gc_->lineStipplePattern = 0xFFFF;
        ASSERT_TRUE(__glSwAllocBuffers(&drawable_));
        __glSwInitBufferFormats(&drawable_);
        made_ = true;
        Pick(0);
        for (__GlSwVertex &x : v_) {
            x = __GlSwVertex{};
            x.rhw = x.w = 1.0f;
            x.color = x.frontColor;
            x.secondaryColor = x.frontSecondaryColor;
            x.frontColor[0] = 0.5f;
            x.frontColor[1] = 0.25f;
            x.frontColor[2] = 1.0f;
            x.frontColor[3] = 1.0f;
        }
    }
    void Release()
    {
        if (!made_)
            return;
        __glSwFreeBuffers(&drawable_);
        __glSwFreeBufferOwner(&drawable_);
        std::free(gc_);
        made_ = false;
    }
    // The GL line width as glLineWidth leaves it (rounded, unclamped integer
    // width; the float width clamped to the limits).
    void Width(float w)
    {
        gc_->raster.line.width = w;
        gc_->raster.line.integerWidth = w < 1.0f ? 1 : int32_t(std::min(double(w) + 0.5, 2147483647.0));
        gc_->raster.line.quantizedWidth = std::clamp(w, gc_->limits.lineWidthMin, gc_->limits.lineWidthMax);
    }
    void Pick(uint32_t enables)
    {
        device_->enables = enables;
        __glSwSelectDrawBuffer(gc_);
        __glSwUpdateScales(gc_);
        __glSwUpdateStencilTables(gc_);
        __glSwRepickColorBuffers(gc_);
        __glSwPickBlendProc(gc_);
        __glSwPickFragmentProc(gc_);
        __glSwPickDepthTest(gc_);
        __glSwPickSpanProcs(gc_);
        __glSwPickLineProcs(gc_);
    }
    // Replaces the store pair with the recording store.
    void RecordStores()
    {
        __GlSwLine &l = device_->line;
        l.lineStages[l.lineStageCount - 1] = LnRecord<false>;
        l.maskedLineStages[l.lineStageCount - 1] = LnRecord<true>;
        g_lnStored.clear();
    }
    void Line(float x0, float y0, float x1, float y1)
    {
        v_[0].x = x0;
        v_[0].y = y0;
        v_[1].x = x1;
        v_[1].y = y1;
        Draw(0, 1);
    }
    void Draw(int a, int b)
    {
        __glSwLockBuffer(gc_, GL_COLOR, false);
        __glSwLockBuffer(gc_, GL_DEPTH_STENCIL, false);
        device_->primitives.renderLine(gc_, &v_[a], &v_[b]);
        __glSwUnlockBuffer(gc_, GL_COLOR, false);
        __glSwUnlockBuffer(gc_, GL_DEPTH_STENCIL, false);
    }
    uint32_t Pixel(int x, int y, bool front = false) const
    {
        uint32_t v = 0;
        std::memcpy(&v, LnRows(front ? g_lnFront : g_lnColor) + (size_t(y) * g_lnWidth + x) * g_lnBytes, g_lnBytes);
        return v;
    }
    LnPixels Drawn(bool front = false) const
    {
        LnPixels out;
        for (uint32_t y = 0; y < g_lnHeight; y++)
            for (uint32_t x = 0; x < g_lnWidth; x++)
                if (Pixel(int(x), int(y), front))
                    out.insert({int(x), int(y)});
        return out;
    }
    void Clear()
    {
        std::memset(LnRows(g_lnColor), 0, size_t(g_lnWidth) * g_lnHeight * g_lnBytes);
        std::memset(LnRows(g_lnFront), 0, size_t(g_lnWidth) * g_lnHeight * g_lnBytes);
    }
    bool GuardsIntact() const
    {
        const size_t row = size_t(g_lnWidth) * g_lnBytes, guard = kLnGuardRows * row;
        for (const std::vector<uint8_t> *m : {&g_lnColor, &g_lnFront})
            for (size_t i = 0; i < guard; i++)
                if ((*m)[i] != kLnGuard || (*m)[m->size() - 1 - i] != kLnGuard)
                    return false;
        return true;
    }
    static LnPixels Of(const std::vector<LnStored> &stored)
    {
        LnPixels out;
        for (const LnStored &s : stored)
            out.insert({s.x, s.y});
        return out;
    }

    __GlContext *gc_ = nullptr;
    std::unique_ptr<__GlSwDevice> device_;
    __GlDrawable drawable_{};
    std::vector<float> colors_, secondary_;
    std::vector<uint32_t> mask_;
    __GlSwVertex v_[4] = {};
    bool made_ = false;
};

TEST_F(SwLineTest, AliasedLinesFollowTheDiamondExitRule)
{
    // Horizontal: row 4 from column 9, ten pixels, the end's pixel not drawn.
    Line(10.0f, 5.0f, 20.0f, 5.0f);
    LnPixels row;
    for (int x = 9; x < 19; x++)
        row.insert({x, 4});
    EXPECT_EQ(Drawn(), row);
    EXPECT_EQ(Drawn(), LnDiamondExit(10.0, 5.0, 20.0, 5.0));
    // Flat shading: the end vertex's colour.
    v_[1].frontColor[0] = 1.0f;
    Clear();
    Line(10.0f, 5.0f, 20.0f, 5.0f);
    EXPECT_EQ(Pixel(9, 4), 0xFFFF40FFu);
    v_[1].frontColor[0] = 0.5f;
    // 45 degrees is y-major.
    Clear();
    Line(10.0f, 10.0f, 20.0f, 20.0f);
    EXPECT_EQ(device_->line.lineYMajor, 1u);
    EXPECT_EQ(Drawn(), LnDiamondExit(10.0, 10.0, 20.0, 20.0));
    EXPECT_EQ(Drawn().size(), 10u);
    // Zero length and a segment inside one diamond draw nothing.
    for (const float end : {10.0f, 10.2f}) {
        Clear();
        Line(10.0f, 10.0f, end, 10.1f > end ? 10.0f : 10.1f);
        EXPECT_TRUE(Drawn().empty()) << end;
    }
    // Coordinates that are not numbers or far out of range draw nothing,
    // aliased or antialiased.
    const float nan = std::nanf("");
    for (const bool smooth : {false, true}) {
        gc_->enables.lineSmooth = smooth;
        Pick(0);
        for (const float bad : {nan, 1e30f, -3e9f}) {
            Clear();
            Line(10.0f, 10.0f, bad, 12.0f);
            Line(bad, 10.0f, 20.0f, bad);
            EXPECT_TRUE(Drawn().empty()) << smooth << ' ' << bad;
        }
    }
    gc_->enables.lineSmooth = 0;
    Pick(0);
    // Every octant, both majors, against the geometric rule.
    const float seg[][4] = {
        {5.3f, 6.15f, 40.7f, 14.9f}, {40.7f, 14.9f, 5.3f, 6.15f},  {5.3f, 24.6f, 38.2f, 9.3f},
        {38.2f, 9.3f, 5.3f, 24.6f},  {12.4f, 2.3f, 19.9f, 29.65f}, {19.9f, 29.65f, 12.4f, 2.3f},
        {30.2f, 3.4f, 21.1f, 28.7f}, {21.1f, 28.7f, 30.2f, 3.4f}, {3.6f, 16.3f, 60.2f, 16.45f},
        {7.7f, 1.2f, 7.9f, 30.6f},   {2.2f, 2.9f, 61.7f, 30.3f},  {50.1f, 3.3f, 31.4f, 29.8f},
    };
    for (const auto &s : seg) {
        Clear();
        Line(s[0], s[1], s[2], s[3]);
        EXPECT_EQ(Drawn(), LnDiamondExit(s[0], s[1], s[2], s[3])) << s[0] << ',' << s[1] << " -> " << s[2] << ','
                                                                  << s[3];
    }
}

TEST_F(SwLineTest, WideLinesReplicateAcrossTheMinorAxisInsideTheBuffer)
{
    Width(3.0f);
    Pick(0);
    Line(10.0f, 5.0f, 20.0f, 5.0f);
    LnPixels rows;
    for (int y = 3; y <= 5; y++)
        for (int x = 9; x < 19; x++)
            rows.insert({x, y});
    EXPECT_EQ(Drawn(), rows);
    // A y-major wide line is replicated in x.
    Clear();
    Line(10.0f, 5.0f, 10.0f, 15.0f);
    LnPixels columns;
    for (int y = 4; y < 14; y++)
        for (int x = 8; x <= 10; x++)
            columns.insert({x, y});
    EXPECT_EQ(Drawn(), columns);
    // Crossing every edge of the window writes nothing outside it.
    Width(8.0f);
    Pick(0);
    Clear();
    Line(-20.0f, 1.0f, 90.0f, 3.0f);
    Line(3.0f, -10.0f, 62.5f, 40.0f);
    Line(80.0f, 31.0f, -5.0f, 30.0f);
    EXPECT_FALSE(Drawn().empty());
    EXPECT_TRUE(GuardsIntact());
    // A width of 10^9 is held to the limit's 8.
    Width(1e9f);
    Pick(0);
    EXPECT_EQ(__glSwLineReplicas(gc_), 8);
    Clear();
    Line(10.0f, 16.0f, 20.0f, 16.0f);
    std::set<int> ys;
    for (const auto &p : Drawn())
        ys.insert(p.second);
    EXPECT_EQ(ys.size(), 8u);
    EXPECT_TRUE(GuardsIntact());
}

TEST_F(SwLineTest, StippleCountsPixelsAndRestartsPerPrimitive)
{
    gc_->lineStipplePattern = 0x0F0F;
    gc_->raster.line.stippleRepeat = 3;
    Pick(0x8000);
    RecordStores();
    device_->lineStippleStarted = 0;
    Line(0.5f, 5.0f, 60.5f, 5.0f); // columns 0 to 59
    std::set<int> xs;
    for (const LnStored &s : g_lnStored)
        xs.insert(s.x);
    // Pattern bit b covers pixels 3b to 3b + 2: 0-11 drawn, 12-23 not, ...
    std::set<int> expected;
    for (int x = 0; x < 60; x++)
        if ((0x0F0F >> ((x / 3) & 15)) & 1)
            expected.insert(x);
    EXPECT_EQ(xs, expected);
    // A strip continues the pattern: the second segment starts at pixel 60.
    g_lnStored.clear();
    Line(0.5f, 5.0f, 30.5f, 5.0f); // the started flag stays set
    xs.clear();
    for (const LnStored &s : g_lnStored)
        xs.insert(s.x);
    std::set<int> continued;
    for (int x = 0; x < 30; x++)
        if ((0x0F0F >> (((x + 60) / 3) & 15)) & 1)
            continued.insert(x);
    EXPECT_EQ(xs, continued);
    // An independent line restarts at bit 0.
    g_lnStored.clear();
    device_->lineStippleStarted = 0;
    Line(0.5f, 5.0f, 30.5f, 5.0f);
    xs.clear();
    for (const LnStored &s : g_lnStored)
        xs.insert(s.x);
    std::set<int> restarted;
    for (int x = 0; x < 30; x++)
        if ((0x0F0F >> ((x / 3) & 15)) & 1)
            restarted.insert(x);
    EXPECT_EQ(xs, restarted);
    // Width 3 with stipple: three runs with the same mask.
    Width(3.0f);
    Pick(0x8000);
    RecordStores();
    device_->lineStippleStarted = 0;
    Line(0.5f, 10.0f, 30.5f, 10.0f);
    std::set<std::pair<int, int>> wide;
    for (int y = 8; y <= 10; y++)
        for (int x : restarted)
            wide.insert({x, y});
    EXPECT_EQ(Of(g_lnStored), wide);
}

TEST_F(SwLineTest, ClipBoxShortCutsLeaveNoMask)
{
    Pick(kGlSwClipToBox);
    ASSERT_EQ(device_->line.lineStages[0], &__glSwLineClipBox);
    RecordStores();
    // Inside: the store runs unmasked.
    Line(10.0f, 5.0f, 20.0f, 5.0f);
    ASSERT_EQ(g_lnStored.size(), 10u);
    EXPECT_FALSE(g_lnStored[0].masked);
    // From (2.3, 30.7) down to (60.5, 2.6) in a box of rows below 31: the
    // all-big-step corner lies below row 0, the true end inside.
    g_lnStored.clear();
    Line(2.3f, 30.7f, 60.5f, 2.6f);
    ASSERT_FALSE(g_lnStored.empty());
    EXPECT_FALSE(g_lnStored[0].masked);
    EXPECT_EQ(Of(g_lnStored), LnDiamondExit(2.3, 30.7, 60.5, 2.6));
    const __GlSwLine &l = device_->line;
    const int64_t n1 = l.linePixels - 1;
    EXPECT_LT(l.lineY + n1 * l.lineBigStepY, 0) << "the corner short cut alone would have masked";
    // Crossing the box: masked, nothing outside.
    g_lnStored.clear();
    gc_->raster.clipBox[0] = 20;
    Line(10.0f, 5.0f, 30.0f, 5.0f);
    ASSERT_EQ(g_lnStored.size(), 9u);
    EXPECT_TRUE(g_lnStored[0].masked);
    EXPECT_EQ(g_lnStored[0].x, 20);
    // The exact count of big steps in 64 bits, also near the limits.
    EXPECT_EQ(__glSwLineBigSteps(10, 0x40000000, 0x40000000), 5u);
    EXPECT_EQ(__glSwLineBigSteps(2047, 0x7FFFFFFF, 0x7FFFFFFF), 2047u);
    EXPECT_EQ(__glSwLineBigSteps(3, 0x7FFFFFFF, -0x40000000), 1u);
    EXPECT_EQ(__glSwLineBigSteps(5, 0, INT32_MIN), 5u);
}

TEST_F(SwLineTest, DepthAndStencilStagesMaskTheirPixels)
{
    // A depth buffer nearer than the line at index 32 only.
    Pick(kGlSwDepthTest);
    const uint32_t near = 0;
    std::memcpy(&g_lnDepth[(5 * g_lnWidth + 32) * 4], &near, 4);
    RecordStores();
    v_[0].z = v_[1].z = 0.5f;
    Line(1.0f, 6.0f, 61.0f, 6.0f); // row 5, columns 0 to 59
    ASSERT_EQ(g_lnStored.size(), 59u);
    EXPECT_TRUE(g_lnStored[0].masked);
    EXPECT_EQ(mask_[0], 0xFFFFFFFFu);
    EXPECT_EQ(mask_[1] & 1u, 0u) << "pixel 32 clears bit 0 of the second word";
    // GL_NEVER without stencil: nothing drawn, no depth written.
    gc_->fragment.depthFunc = GL_NEVER;
    Pick(kGlSwDepthTest);
    const std::vector<uint8_t> depthBefore = g_lnDepth;
    Clear();
    Line(1.0f, 8.0f, 61.0f, 8.0f);
    EXPECT_TRUE(Drawn().empty());
    EXPECT_EQ(g_lnDepth, depthBefore);
    // Every pixel failing the stencil still takes the fail value.
    gc_->fragment.depthFunc = GL_LESS;
    gc_->fragment.stencil.front = {GL_NEVER, 0, 0xFF, GL_INCR, GL_KEEP, GL_KEEP, 0xFF};
    Pick(kGlSwStencilTest);
    Clear();
    Line(1.0f, 10.0f, 41.0f, 10.0f);
    EXPECT_TRUE(Drawn().empty());
    for (int x = 0; x < 40; x++)
        EXPECT_EQ(g_lnStencil[9 * g_lnWidth + x], 1) << x;
}

// A store that records its buffer and first colours, then spoils the
// colours as a store blending in place might.
struct LnBufferCall {
    const __GlSwBuffer *buffer;
    float first[4];
};
std::vector<LnBufferCall> g_lnBufferCalls;
bool LnSpoilingStore(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    LnBufferCall call = {d->span.colorBuffer, {}};
    std::memcpy(call.first, d->spanColors, 16);
    g_lnBufferCalls.push_back(call);
    for (int32_t i = 0; i < 4 * d->span.length; i++)
        d->spanColors[i] = -7.0f;
    return false;
}

TEST_F(SwLineTest, FrontAndBackGetTheSameSourceColours)
{
    gc_->fragment.drawBuffers[0] = GL_FRONT_AND_BACK;
    gc_->enables.blendEnable[0] = 1;
    gc_->fragment.blendDstRgb = GL_ONE;
    gc_->lighting.shadeModel = GL_SMOOTH;
    for (const float width : {1.0f, 3.0f}) {
        Width(width);
        Pick(kGlSwBlend | 0x2 | 0x20000 | kGlSwClipToBox);
        __GlSwLine &l = device_->line;
        ASSERT_EQ(width > 1.0f ? l.afterReplicaStages : l.afterLineStages, &__glSwLineBothBuffers);
        l.lineStages[l.firstLineBufferStage] = l.maskedLineStages[l.firstLineBufferStage] = LnSpoilingStore;
        // Unmasked, then masked by the clip box.
        for (const float x0 : {10.0f, -3.0f}) {
            g_lnBufferCalls.clear();
            Line(x0, 5.0f, 30.0f, 5.0f);
            ASSERT_EQ(g_lnBufferCalls.size(), width > 1.0f ? 6u : 2u) << x0;
            for (size_t i = 0; i < g_lnBufferCalls.size(); i += 2) {
                EXPECT_EQ(g_lnBufferCalls[i].buffer, drawable_.swBuffers[kGlBufferFront]);
                EXPECT_EQ(g_lnBufferCalls[i + 1].buffer, drawable_.swBuffers[kGlBufferBackLeft]);
                for (int ch = 0; ch < 4; ch++)
                    EXPECT_EQ(g_lnBufferCalls[i + 1].first[ch], g_lnBufferCalls[i].first[ch]) << x0 << ' ' << ch;
                EXPECT_NEAR(g_lnBufferCalls[i].first[0], 127.5f, 1e-3);
            }
        }
    }
    // Through the real stores both buffers blend the same source colours.
    Width(1.0f);
    Pick(kGlSwBlend | 0x2 | 0x20000);
    for (std::vector<uint8_t> *m : {&g_lnColor, &g_lnFront})
        std::memset(LnRows(*m), 0x20, size_t(g_lnWidth) * g_lnHeight * 4);
    v_[1].frontColor[0] = 0.0f;
    Line(10.0f, 5.0f, 30.0f, 5.0f);
    for (int x = 9; x < 29; x++) {
        EXPECT_EQ(Pixel(x, 4), Pixel(x, 4, true)) << x;
        EXPECT_NE(Pixel(x, 4), 0x20202020u) << x;
    }
    EXPECT_NE(Pixel(9, 4), Pixel(27, 4)) << "smooth colours";
}

// The antialiased coverage of pixel (i, j) from its centre (i + 0.5, j + 0.5)
// measured from the start vertex, in double.
double LnAaCoverage(double x0, double y0, double x1, double y1, double width, int i, int j)
{
    const double dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy);
    const double ux = dx / len, uy = dy / len;
    const double px = i + 0.5 - x0, py = j + 0.5 - y0;
    const double along = px * ux + py * uy, across = px * -uy + py * ux;
    const double half = width / 2 - 0.5;
    double cov = std::fabs(across) > half ? half - std::fabs(across) + 1 : 1.0;
    if (cov < 0)
        return 0;
    if (along < 0.5)
        cov *= along + 0.5;
    else if (along > len - 0.5)
        cov *= len - 0.5 - along + 1;
    return cov > 0 ? cov : 0;
}

TEST_F(SwLineTest, AntialiasedCoverageCapsStippleAndFog)
{
    gc_->enables.lineSmooth = 1;
    Pick(0);
    ASSERT_EQ(device_->primitives.renderLine, &__glSwRenderAaLine);
    RecordStores();
    const double s[][4] = {{10.25, 5.3, 20.25, 5.3}, {12.6, 4.2, 40.1, 17.7}, {30.3, 3.1, 26.8, 28.4}};
    for (const double width : {1.0, 2.5})
        for (const auto &c : s) {
            Width(float(width));
            Pick(0);
            RecordStores();
            Line(float(c[0]), float(c[1]), float(c[2]), float(c[3]));
            std::map<std::pair<int, int>, float> got;
            for (const LnStored &p : g_lnStored)
                got[{p.x, p.y}] += p.color[3] / 255.0f;
            for (int j = 0; j < 32; j++)
                for (int i = 0; i < 64; i++) {
                    // The line's ends are measured after the half-pixel move.
                    const double ref = LnAaCoverage(c[0], c[1], c[2], c[3], width, i, j);
                    auto it = got.find({i, j});
                    const float have = it == got.end() ? 0.0f : it->second;
                    EXPECT_NEAR(have, ref, 2e-3) << width << ' ' << c[0] << ": " << i << ',' << j;
                }
        }
    // Width 1 horizontal: rows at across -0.8 and 0.2 take 0.2 and 0.8; the
    // caps fade over one pixel.
    Width(1.0f);
    Pick(0);
    RecordStores();
    Line(10.25f, 5.3f, 20.25f, 5.3f);
    std::map<std::pair<int, int>, float> a;
    for (const LnStored &p : g_lnStored)
        a[{p.x, p.y}] = p.color[3] / 255.0f;
    auto alpha = [&](int x, int y) { return a[std::make_pair(x, y)]; };
    EXPECT_NEAR(alpha(12, 4), 0.2f, 1e-4);
    EXPECT_NEAR(alpha(12, 5), 0.8f, 1e-4);
    EXPECT_NEAR(alpha(10, 5), 0.8f * 0.75f, 1e-4);
    EXPECT_NEAR(alpha(20, 5), 0.8f * 0.25f, 1e-4);
    EXPECT_EQ(a.count(std::make_pair(12, 6)), 0u);
    // Stipple: coverage blends between pattern bits; a line of length 10.2
    // with factor 2 advances the counters by 11 pixels.
    gc_->lineStipplePattern = 0x00FF;
    gc_->raster.line.stippleRepeat = 2;
    Pick(0x8000);
    RecordStores();
    device_->lineStippleStarted = 0;
    Line(10.5f, 5.5f, 20.7f, 5.5f);
    EXPECT_EQ(device_->line.lineStippleBit, 5u);
    EXPECT_EQ(device_->line.lineStippleRepeat, 1u);
    bool blended = false;
    for (const LnStored &p : g_lnStored)
        blended = blended || (p.color[3] > 1.0f && p.color[3] < 254.0f && p.x > 11 && p.x < 19);
    EXPECT_FALSE(blended) << "inside the first eight bits the pattern is solid";
    gc_->lineStipplePattern = 0x5555;
    gc_->raster.line.stippleRepeat = 1;
    Pick(0x8000);
    RecordStores();
    device_->lineStippleStarted = 0;
    Line(10.5f, 5.5f, 30.5f, 5.5f);
    int halves = 0;
    for (const LnStored &p : g_lnStored)
        halves += std::fabs(p.color[3] - 127.5f) < 1e-2f ? 1 : 0;
    EXPECT_GT(halves, 10) << "alternating bits give half coverage between pixel centres";
    // Fog factor 0: the fog colour times the scales; the pointers come back.
    gc_->fog.mode = GL_LINEAR;
    gc_->fog.start = 0.0f;
    gc_->fog.end = 1.0f;
    const float fog[4] = {0.25f, 0.5f, 1.0f, 1.0f};
    std::memcpy(device_->fogColor, fog, 16);
    gc_->enables.lineSmooth = 0;
    for (const uint32_t smooth : {0u, 0x20000u}) {
        Pick(kGlSwFog | smooth);
        ASSERT_EQ(device_->primitives.renderLine, smooth ? &__glSwFogLineSmooth : &__glSwFogLineFlat);
        RecordStores();
        v_[0].fogCoord = v_[1].fogCoord = 5.0f;
        Line(10.0f, 5.0f, 20.0f, 5.0f);
        ASSERT_EQ(g_lnStored.size(), 10u);
        for (const LnStored &p : g_lnStored)
            for (int ch = 0; ch < 3; ch++)
                EXPECT_NEAR(p.color[ch], 255.0f * fog[ch], 1e-3);
        EXPECT_NEAR(g_lnStored[0].color[3], 255.0f, 1e-3);
        EXPECT_EQ(v_[0].color, v_[0].frontColor);
        EXPECT_EQ(v_[1].color, v_[1].frontColor);
        EXPECT_FLOAT_EQ(v_[0].frontColor[0], 0.5f);
    }
}

TEST_F(SwLineTest, SixteenBitStoresRoundDitherAndKeepAlpha)
{
    Make(64, 8, true);
    for (const uint32_t e : {0u, 0x2u, uint32_t(kGlSwDither)}) {
        Pick(e);
        const __GlSwLine &l = device_->line;
        const __GlSwSpanStage want = e == 0 ? __glSwLineStore16Flat
                                            : (e == 0x2 ? __glSwLineStore16 : __glSwLineStore16Dither);
        ASSERT_EQ(l.lineStages[l.lineStageCount - 1], want) << e;
    }
    // With the bounds-check bit the general store is used.
    Pick(kGlSwBoundsCheck);
    EXPECT_EQ(device_->line.lineStages[device_->line.lineStageCount - 1], &__glSwLineStore);

    // Colours in buffer units straight into the stage.
    auto run = [&](__GlSwSpanStage stage, float red, int y, int n) {
        __GlSwLine &l = device_->line;
        l.lineX = 0;
        l.lineY = y;
        l.lineLittleStepX = l.lineBigStepX = 1;
        l.lineLittleStepY = 0;
        l.lineBigStepY = 1;
        l.lineFraction = 0;
        l.lineFractionStep = 0;
        device_->span.length = n;
        device_->span.colorBuffer = device_->drawBuffer;
        for (int k = 0; k < n; k++) {
            colors_[4 * k] = red;
            colors_[4 * k + 1] = float(k % 64);
            colors_[4 * k + 2] = 0.5f + float(k % 2);
            colors_[4 * k + 3] = 31.0f;
        }
        __glSwLockBuffer(gc_, GL_COLOR, false);
        stage(gc_);
        __glSwUnlockBuffer(gc_, GL_COLOR, false);
    };
    auto red = [&](int x, int y) { return Pixel(x, y) >> 11; };
    Pick(0x2);
    run(__glSwLineStore16, 0.5f, 0, 8);
    for (int x = 0; x < 8; x++) {
        EXPECT_EQ(red(x, 0), 0u) << x;
        EXPECT_EQ(Pixel(x, 0) >> 5 & 63, uint32_t(x));
        EXPECT_EQ(Pixel(x, 0) & 31, x % 2 ? 2u : 0u) << "0.5 to 0, 1.5 to 2";
    }
    run(__glSwLineStore16, 1.5f, 1, 5);
    EXPECT_EQ(red(4, 1), 2u);
    // Flat: pixel 0's colour everywhere.
    run(__glSwLineStore16Flat, 7.0f, 2, 7);
    for (int x = 0; x < 7; x++)
        EXPECT_EQ(Pixel(x, 2), Pixel(0, 2)) << x;
    // Dither: 10.4 gives 11 where the offset is 0.1 or more.
    const int matrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int y = 3; y < 7; y++) {
        run(__glSwLineStore16Dither, 10.4f, y, 64);
        for (int x = 0; x < 64; x++) {
            const double offset = (matrix[y & 3][x & 3] + 0.5) / 16.0 - 0.5;
            EXPECT_EQ(red(x, y), offset >= 0.1 ? 11u : 10u) << x << ',' << y;
        }
    }
    run(__glSwLineStore16Dither, 31.0f, 7, 64);
    for (int x = 0; x < 64; x++)
        EXPECT_EQ(red(x, 7), 31u) << x;
    // Masked: dead pixels untouched, the dither still advancing over them.
    std::memset(LnRows(g_lnColor) + 3 * g_lnWidth * 2, 0, g_lnWidth * 2);
    mask_[0] = 0xAAAAAAAAu;
    mask_[1] = 0x55555555u;
    run(__glSwLineStore16DitherMasked, 10.4f, 3, 64);
    for (int x = 0; x < 64; x++) {
        const bool live = (x < 32 ? 0xAAAAAAAAu >> x : 0x55555555u >> (x - 32)) & 1;
        const double offset = (matrix[3][x & 3] + 0.5) / 16.0 - 0.5;
        EXPECT_EQ(red(x, 3), live ? (offset >= 0.1 ? 11u : 10u) : 0u) << x;
    }
    EXPECT_TRUE(GuardsIntact());
    // Wide lines crossing the edges through the unchecked 16-bit store: the
    // clip box keeps every replica inside.
    Width(3.0f);
    Pick(0);
    ASSERT_EQ(device_->line.lineStages[device_->line.lineStageCount - 1], &__glSwLineStore16Flat);
    Line(-5.0f, 1.0f, 70.0f, 2.0f);
    Line(5.0f, 7.5f, 50.0f, 8.5f);
    Line(62.5f, -3.0f, 63.5f, 12.0f);
    EXPECT_TRUE(GuardsIntact());
    EXPECT_NE(Pixel(30, 0), 0u);
    Width(1.0f);
    // A buffer with an alpha bit: the colour's alpha is not stored.
    Make(64, 8, true, true);
    Pick(0x2);
    run(__glSwLineStore16, 20.0f, 0, 9);
    for (int x = 0; x < 9; x++) {
        EXPECT_EQ(Pixel(x, 0) & 0x8000, 0u) << x;
        EXPECT_EQ(Pixel(x, 0) >> 10 & 31, 20u) << x;
    }
}

std::vector<float> g_lnTexS;
void LnRecordTexture(__GlContext *, float *, const float *, const float *stq, float, uint32_t)
{
    g_lnTexS.push_back(stq[0]);
}

// Texture coordinates and colours interpolate along the run: s/w and 1/w
// linear in window x, each pixel's s their quotient; colours step from the
// start vertex's.
TEST_F(SwLineTest, TexturedAndSmoothLinesInterpolateAlongTheRun)
{
    gc_->lighting.shadeModel = GL_SMOOTH;
    device_->textureUnits = 1;
    Pick(0x8 | 0x2 | 0x20000);
    device_->textureUnits = 1;
    device_->textureProcs[0] = LnRecordTexture;
    RecordStores();
    g_lnTexS.clear();
    v_[0].texCoords[0][3] = v_[1].texCoords[0][3] = 1.0f;
    v_[1].texCoords[0][0] = 1.0f;
    v_[1].rhw = 0.5f;
    v_[1].w = 2.0f;
    v_[1].frontColor[0] = 1.0f;
    Line(10.0f, 5.0f, 20.0f, 5.0f);
    ASSERT_EQ(g_lnTexS.size(), 10u);
    ASSERT_EQ(g_lnStored.size(), 10u);
    for (int k = 0; k < 10; k++) {
        const double t = k / 10.0;
        EXPECT_NEAR(g_lnTexS[size_t(k)], (0.5 * t) / ((1 - t) + 0.5 * t), 1e-5) << k;
        EXPECT_NEAR(g_lnStored[size_t(k)].color[0], 127.5 + 127.5 * t, 1e-3) << k;
    }
}

TEST_F(SwLineTest, LongRunsEqualTheirHalvesDrawnApart)
{
    Make(3100, 4);
    gc_->lineStipplePattern = 0x3F0F;
    gc_->raster.line.stippleRepeat = 5;
    Pick(0x8000);
    device_->lineStippleStarted = 0;
    Line(1.0f, 1.3f, 3001.0f, 3.4f);
    const std::vector<uint8_t> whole = g_lnColor;
    const size_t drawn = Drawn().size();
    Clear();
    device_->lineStippleStarted = 0;
    Line(1.0f, 1.3f, 1501.0f, 2.35f);
    Line(1501.0f, 2.35f, 3001.0f, 3.4f);
    EXPECT_EQ(g_lnColor, whole);
    // 3,000 pixels under a pattern of 10 set bits in 16, each 5 long: 37
    // periods of 80 and bits 0-7 over the last 40 pixels.
    EXPECT_EQ(drawn, 3000u / 80 * 50 + 20u);
}

} // namespace
