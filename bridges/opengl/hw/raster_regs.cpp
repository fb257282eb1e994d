// The rasterizer registers of a draw: cull and front face, polygon modes and
// offset, lines, shading, point sprites, the viewport, depth range and
// scissor, written for the groups the translation marked. The viewport and
// scissor follow the drawable, flipped when it is stored top down.
#include <cmath>
#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "device/draw_state.h"
#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "wgl/wgl.h"

using namespace gl;

namespace
{

// 3/165 bit 10: the symmetric clip-space depth of GL.
constexpr uint32_t kGlHwSymmetricDepth = 1u << 10;

// Copying the bytes gives the bit pattern without breaking the aliasing rules a pointer cast
// would; 1.0f comes out as 0x3F800000.
uint32_t RasterFloatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

void PutFloat(__GlHwStateGroups &g, uint32_t block, uint32_t reg, float f)
{
    const uint32_t v = RasterFloatBits(f);
    __glHwPutPlain(g, block, reg, &v, 1);
}

void PutWord(__GlHwStateGroups &g, uint32_t block, uint32_t reg, uint32_t v)
{
    __glHwPutPlain(g, block, reg, &v, 1);
}

// A pixel range: first in bits 0-15, last in bits 16-31, from first and an
// end (exclusive, not below first) kept within 16 bits.
uint32_t Range(int64_t first, int64_t end)
{
    // Capping end here keeps last at 0xFFFE or below. Bounds of 10 and 110 pack as 10 | 109 << 16,
    // which is 0x006D000A.
    if (end > 0xFFFF)
        end = 0xFFFF;
    // The cap can leave first above end: 70000 and 70010 both become 0xFFFF, so last is 0xFFFE,
    // one below first, and the range holds no pixel.
    if (first > end)
        first = end;
    return uint32_t(first & 0xFFFF) | uint32_t((end - 1) & 0xFFFF) << 16;
}

// Any mode other than line or point counts as fill and gives 0, so the result fits the two-bit
// fields __glHwEmitPolygonMode packs it into.
uint32_t ModeCode(uint32_t mode)
{
    return mode == GL_LINE ? 1 : mode == GL_POINT ? 2 : 0;
}

} // namespace

// Scale and offset come from the whole viewport while the pixel ranges are cut to the drawable, so
// a viewport partly outside keeps its mapping and loses just the pixels beyond the edge. With y
// 20, height 50 and a top-down drawable 480 high, the scale is -25, the offset 435, and the rows
// run from 410 up to, but not including, 460.
void __glHwEmitViewport(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    __GlHwStateGroups &g = s.groups;
    // Widened to 64 bits so that sums such as x + w cannot wrap for large 32-bit values.
    const int64_t x = gc->viewport.x, y = gc->viewport.y, w = gc->viewport.width, h = gc->viewport.height;
    const int64_t W = s.drawableWidth, H = s.drawableHeight;
    int64_t xFirst = x > 0 ? x : 0, xEnd = x + w < W ? x + w : W;
    // Range needs an end not below first. A viewport at x 700 in a drawable 640 wide would end at
    // 640, so its end is raised to 700 and it covers nothing.
    if (xEnd < xFirst)
        xEnd = xFirst;
    const float xScale = float(w) * 0.5f, xOffset = float(x) + float(w) * 0.5f;
    int64_t yFirst, yEnd;
    float yScale, yOffset;
    if (!s.yFlip) {
        yFirst = y > 0 ? y : 0;
        yEnd = y + h < H ? y + h : H;
        yScale = float(h) * 0.5f;
        yOffset = float(y) + float(h) * 0.5f;
    } else {
        yFirst = H - y - h > 0 ? H - y - h : 0;
        // A negative y puts H - y past the last row, so the end stops at H.
        yEnd = H < H - y ? H : H - y;
        yScale = -(float(h) * 0.5f);
        // yScale is negative by now, so adding it moves half the height up from the flipped lower
        // edge.
        yOffset = float(H - y) + yScale;
    }
    if (yEnd < yFirst)
        yEnd = yFirst;
    PutFloat(g, 3, 0, xScale);
    PutFloat(g, 3, 16, xOffset);
    PutFloat(g, 3, 32, yScale);
    PutFloat(g, 3, 48, yOffset);
    PutWord(g, 3, 128, Range(xFirst, xEnd));
    PutWord(g, 3, 144, Range(yFirst, yEnd));
}

// Family 13 gets the pair in ascending order with bit 5 of 3/165 clear. Other families keep the
// order given and set bit 5 when near is above far, as for a range of 1 to 0.
void __glHwEmitDepthRange(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    float n = gc->raster.depthNear, f = gc->raster.depthFar;
    bool reversed = false;
    if (s.family == 13) {
        if (n > f)
            std::swap(n, f);
    } else {
        reversed = n > f;
    }
    // The near value is adjusted against far, so this has to follow the swap above.
    PutFloat(s.groups, 3, 64, cilAdjustDepthNear(n, f));
    PutFloat(s.groups, 3, 80, f);
    // GL's clip volume, -w <= z <= w, with z/w from [-1, 1] onto the range:
    // the same for fixed-function, ARB and GLSL vertex stages.
    __glHwPutMasked(s.groups, 3, 165, (reversed ? 1u << 5 : 0) | kGlHwSymmetricDepth,
                    1u << 5 | kGlHwSymmetricDepth);
}

// Unlike the viewport, the right and lower ends are not cut to the drawable; Range's 16-bit cap is
// their limit. The result depends on the flip and the drawable height, so a change of either has
// to mark bit 23 again.
void __glHwEmitScissor(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    __GlHwStateGroups &g = s.groups;
    if (!gc->enables.scissorTest) {
        // With the test off, clearing the enable is enough; the rectangle registers keep their old
        // contents until the group is emitted with the test on.
        __glHwPutMasked(g, 3, 165, 0, 1u << 13);
        return;
    }
    const int64_t x = gc->raster.scissor[0], y = gc->raster.scissor[1];
    const int64_t w = gc->raster.scissor[2], h = gc->raster.scissor[3];
    const int64_t H = s.drawableHeight;
    const int64_t xFirst = x > 0 ? x : 0;
    const int64_t xEnd = x + w > xFirst ? x + w : xFirst;
    int64_t yFirst, yEnd;
    // GL counts rows from the bottom. In a top-down drawable 480 high, y 10 and height 20 become
    // rows 450 up to, but not including, 470.
    if (s.yFlip) {
        yFirst = H - h - y > 0 ? H - h - y : 0;
        yEnd = H - y;
    } else {
        yFirst = y > 0 ? y : 0;
        yEnd = y + h;
    }
    if (yEnd < yFirst)
        yEnd = yFirst;
    PutWord(g, 3, 96, Range(xFirst, xEnd));
    PutWord(g, 3, 112, Range(yFirst, yEnd));
    __glHwPutMasked(g, 3, 165, 1u << 13, 1u << 13);
}

// Value and mask grow together for the marked groups alone, so the masked write leaves the bits of
// unmarked groups as they were.
void __glHwEmitCullState(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    const uint32_t bits = s.groups.rasterMask & 7;
    const __GlPolygonState &p = gc->raster.polygon;
    uint32_t value = 0, mask = 0;
    if (bits & 4) {
        mask |= 1u << 6;
        value |= gc->enables.cullFace ? 1u << 6 : 0;
    }
    if (bits & 2) {
        mask |= 1u << 7;
        value |= p.cullFaceMode == GL_BACK ? 1u << 7 : 0;
    }
    if (bits & 1) {
        mask |= 1u << 8;
        // Storing the image top down mirrors it and reverses the winding, so a GL_CCW front face
        // sets bit 8 unflipped and clears it flipped.
        value |= p.frontFace == (s.yFlip ? GL_CW : GL_CCW) ? 1u << 8 : 0;
    }
    __glHwPutMasked(s.groups, 3, 161, value, mask);
}

// Separate modes per face are needed just when both faces can be drawn and their modes differ;
// otherwise one mode serves for both.
void __glHwEmitPolygonMode(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    __GlHwStateGroups &g = s.groups;
    const __GlPolygonState &p = gc->raster.polygon;
    const bool cull = gc->enables.cullFace != 0;
    if (!cull && p.frontMode != p.backMode) {
        // Bit 0 turns the per-face modes on, bits 1-2 hold the front and bits 3-4 the back. Front
        // line with back fill gives 3; front fill with back point gives 17.
        const uint32_t v = 1 | ModeCode(p.frontMode) << 1 | ModeCode(p.backMode) << 3;
        __glHwPutMasked(g, 3, 165, v, 0x1F);
        __glHwPutMasked(g, 3, 161, 0, 1u << 9 | 1u << 31);
        return;
    }
    // Culling the front leaves back faces visible, so theirs is the mode that counts; otherwise
    // the front mode is used.
    const uint32_t mode = cull && p.cullFaceMode == GL_FRONT ? p.backMode : p.frontMode;
    const bool line = mode == GL_LINE, point = mode == GL_POINT;
    // Clearing bit 0 turns the per-face modes off; their fields in bits 1-4 keep stale values.
    __glHwPutMasked(g, 3, 165, 0, 1);
    __glHwPutMasked(g, 3, 161, (line ? 1u << 9 : 0) | (point ? 1u << 31 : 0), 1u << 9 | 1u << 31);
    __glHwPutMasked(g, 4, 0, (line ? 1u << 15 : 0) | (point ? 1u << 16 : 0), 3u << 15);
    if (line)
        g.drawFlags |= kGlHwDrawLineMode;
}

void __glHwEmitPolygonOffset(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    // The units are scaled by the depth format, so without a depth target the registers are left
    // alone.
    if (!s.targets.depth)
        return;
    const __GlAppWorkarounds *w = hw->device.workarounds;
    const bool boost = w && (w->flags & 1u << 16) && w->profile && w->profile->appId == 75;
    const float base = boost ? 4.0f : 1.0f;
    float divisor = 0.0f;
    switch (s.depthFormatCode) {
    case 20:
    case 40:
        divisor = 16383.0f;
        break;
    case 45:
    case 149:
        divisor = 16777215.0f;
        break;
    case 55:
        divisor = 65535.0f;
        break;
    default:
        break;
    }
    // An unlisted format leaves the divisor at 0, which gives zero units instead of a division by
    // zero, while the factor is still written. For code 45, two units become 2 / 16777215, four
    // times that with the boost.
    const float units = divisor > 0.0f ? base / divisor * gc->raster.polygon.offsetUnits : 0.0f;
    const uint32_t v[2] = {RasterFloatBits(units), RasterFloatBits(gc->raster.polygon.offsetFactor)};
    __glHwPutPlain(s.groups, 4, 5, v, 2);
}

// Each face takes the offset enable that matches its own polygon mode, so a change of mode matters
// here as much as a change of enable.
void __glHwEmitPolygonOffsetEnable(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    const __GlEnableState &e = gc->enables;
    const auto enableFor = [&e](uint32_t mode) {
        return mode == GL_POINT ? e.polygonOffsetPoint : mode == GL_LINE ? e.polygonOffsetLine : e.polygonOffsetFill;
    };
    bool front = enableFor(gc->raster.polygon.frontMode) != 0, back = enableFor(gc->raster.polygon.backMode) != 0;
    const __GlAppWorkarounds *w = hw->device.workarounds;
    if (w && (w->flags & 1u << 24) && (s.groups.rasterMask & 1u << 6))
        front = back = false;
    __glHwPutMasked(s.groups, 4, 0, (front ? 1u << 20 : 0) | (back ? 1u << 19 : 0), 3u << 19);
}

// The fractional width is used for smooth lines, or for multisampling with a target bound; other
// lines take the integer width.
void __glHwEmitLineWidth(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    const bool wide = (s.emulation & 8) || (gc->enables.multisample && s.targets.formatClass != kGlHwNoTargetClass);
    const float width = wide ? gc->raster.line.width : float(gc->raster.line.integerWidth);
    // Bits 8-31 take the float without its sign and its seven lowest mantissa bits, and the mask
    // protects the low byte. A width of 1.0 is written as 0x7F000000.
    __glHwPutMasked(s.groups, 3, 162, (RasterFloatBits(width) >> 7 & 0xFFFFFF) << 8, 0xFFFFFF00u);
}

// One switch is repeated in four registers, which have to agree, so they are written together.
void __glHwEmitSmoothLineState(__GlContext *, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    const bool on = (s.emulation & 8) != 0;
    __glHwPutMasked(s.groups, 3, 161, on ? 1u << 3 : 0, 1u << 3);
    __glHwPutMasked(s.groups, 4, 0, on ? 1u << 17 : 0, 1u << 17);
    __glHwPutMasked(s.groups, 9, 0, on ? 1u << 31 : 0, 1u << 31);
    __glHwPutMasked(s.groups, 8, 0, on ? 1u << 21 : 0, 1u << 21);
}

void __glHwEmitLineStipple(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    __GlHwStateGroups &g = s.groups;
    if (g.rasterMask & 1u << 13) {
        // The pattern has 16 bits, each repeated factor times, so this is the reciprocal of its
        // length: factor 2 gives 1/32. A zero factor is caught before the division.
        const int32_t factor = int16_t(gc->raster.line.stippleRepeat & 0xFFFF);
        PutFloat(g, 3, 164, factor ? 1.0f / float(factor * 16) : 0.0f);
    }
    if (g.rasterMask & 1u << 14) {
        const bool on = (s.emulation & 2) != 0;
        __glHwPutMasked(g, 4, 0, on ? 1u << 14 : 0, 1u << 14);
        __glHwPutMasked(g, 3, 160, on ? 1u << 28 : 0, 1u << 28);
        // Family 14 takes this last enable in block 8, the others in block 9.
        if (s.family == 14)
            __glHwPutMasked(g, 8, 0, on ? 1u << 26 : 0, 1u << 26);
        else
            __glHwPutMasked(g, 9, 0, on ? 1u << 25 : 0, 1u << 25);
    }
}

void __glHwEmitShadeModel(__GlContext *gc, __GlHwContext *hw)
{
    const uint32_t code = gc->lighting.shadeModel == GL_FLAT ? 3 : 2;
    __glHwPutMasked(hw->state.groups, 3, 161, code << 4, 3u << 4);
}

void __glHwEmitPointSprite(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    const bool on = gc->enables.pointSprite || (s.emulation & 1);
    __glHwPutMasked(s.groups, 3, 161, on ? 1u << 1 : 0, 1u << 1);
    __glHwPutMasked(s.groups, 4, 0, on ? 1u << 13 : 0, 1u << 13);
}

// Runs the emitters whose bits are set in rasterMask. Some groups share an emitter because its
// value mixes several pieces of GL state.
void __glHwEmitRasterState(__GlHwContext *hw, __GlContext *gc)
{
    __GlHwState &s = hw->state;
    __GlHwStateGroups &g = s.groups;
    const uint32_t m = g.rasterMask;
    if (!m)
        return;
    if (m & 7)
        __glHwEmitCullState(gc, hw);
    if (m & 0x7FF) {
        // Bits 0-2 are the cull groups; they belong here because the polygon mode depends on the
        // cull enable and cull face.
        if (m & 0xF)
            __glHwEmitPolygonMode(gc, hw);
        if (m & (1u << 3 | 0xE0))
            __glHwEmitPolygonOffsetEnable(gc, hw);
        if (m & 1u << 4)
            __glHwEmitPolygonOffset(gc, hw);
        if (m & 0x600)
            WGL_NOT_BUILT("__glHwBindStippleTexture");
    }
    if (m & 1u << 12)
        __glHwEmitSmoothLineState(gc, hw);
    // Bit 12, the smooth line group, is included because smoothing decides which width is used.
    if (m & 0x1800)
        __glHwEmitLineWidth(gc, hw);
    if (m & 0x6000) {
        __glHwEmitLineStipple(gc, hw);
        WGL_NOT_BUILT("__glHwBindLineStippleTexture");
    }
    if (m & 1u << 16)
        WGL_NOT_BUILT("__glHwBindPointTexture");
    // Minimum and maximum sit in adjacent registers and go out as a pair when either is marked.
    if (m & 0x60000) {
        const uint32_t v[2] = {RasterFloatBits(gc->raster.point.sizeMin), RasterFloatBits(gc->raster.point.sizeMax)};
        __glHwPutPlain(g, 3, 167, v, 2);
    }
    if (m & 1u << 21)
        __glHwEmitPointSprite(gc, hw);
    if (m & 1u << 22)
        PutWord(g, 4, 9, gc->raster.point.spriteOrigin == GL_LOWER_LEFT ? 0xFFFFFFFFu : 0);
    if (m & 1u << 15)
        __glHwEmitShadeModel(gc, hw);
    if (m & 1u << 19)
        __glHwEmitViewport(gc, hw);
    if (m & 1u << 20)
        __glHwEmitDepthRange(gc, hw);
    if (m & 1u << 23)
        __glHwEmitScissor(gc, hw);
    // Cleared last, because the cull, offset enable and stipple emitters read the mask themselves.
    g.rasterMask = 0;
}

// Dwords the rasterizer emitters may write at most.
uint32_t __glHwRasterStateDwords()
{
    // The terms add up to 120. A masked write counts 3 and a single plain one 2: the closing terms
    // are the viewport's six plain writes, then two plain and one masked each for depth range and
    // scissor. A write added to an emitter has to be added here too.
    return 3 + 4 * 3 + 3 + 3 + 3 * 3 + 2 + 12 + 3 + 3 + 3 + 4 * 3 + 2 + 3 * 3 + 3 + 4 + 3 * 2 + 2 + 3 + 6 * 2 + 2 * 2 +
           3 + 2 * 2 + 3;
}
