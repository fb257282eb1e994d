// The fragment-output registers of a draw: the cached fixed-state block,
// colour masks, stencil, depth function and bounds, the alpha test,
// blending and logic op, colour clamping, multisampling and the target
// surfaces, each group written only when the translation marked it.
#include <cmath>
#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "device/device.h"
#include "device/draw_state.h"
#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "resource/record.h"
#include "surface/surface.h"
#include "view/view.h"
#include "wgl/wgl.h"

using namespace gl;

namespace
{

// A float of outside input as a value in [0, 1]: NaN gives 0.
float Unit(float v)
{
    // The comparison is negated on purpose: every comparison with NaN is false, so a plain v <
    // 0.0f would let NaN through to the return below.
    if (!(v >= 0.0f))
        return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

// Copies the bit pattern instead of converting the value, as the registers take raw IEEE floats:
// 1.0f gives 0x3F800000. The memcpy avoids the undefined behaviour of reading a float through an
// integer pointer.
uint32_t OutputFloatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// The eight GL comparison enums are consecutive, so subtracting GL_NEVER gives a 3-bit code:
// GL_NEVER 0, GL_LESS 1, GL_EQUAL 2, GL_LEQUAL 3, GL_GREATER 4, GL_NOTEQUAL 5, GL_GEQUAL 6,
// GL_ALWAYS 7. Any other value is taken as GL_LESS. Flipping all three bits (7 - code) gives the
// opposite test, which __glHwEmitDepthFunc relies on.
uint32_t CompareCode(uint32_t func)
{
    return func >= GL_NEVER && func <= GL_ALWAYS ? func - GL_NEVER : 1;
}

// Answers 0 both for a missing view and for a view without a resource, so a caller that must tell
// "no target" from "single sample" has to look at the view itself.
uint32_t Samples(const CilView *view)
{
    return view && view->resource ? view->resource->sampleCount : 0;
}

// A masked register being assembled: written only when its mask is set.
struct Masked {
    // Bits of value lie inside mask only. A field that was not put stays out of the mask, so the
    // register keeps what it already holds there.
    uint32_t value = 0, mask = 0;
    void Put(uint32_t bits, uint32_t at, uint32_t width)
    {
        // Put(5, 9, 3) gives the field 0xE00 and the value 0xA00. Bits wider than the field are
        // cut off, and a second Put to the same field replaces the first. A width of 32 is handled
        // apart because shifting a 32-bit value by 32 is undefined.
        const uint32_t field = (width >= 32 ? ~0u : (1u << width) - 1) << at;
        mask |= field;
        value = (value & ~field) | (bits << at & field);
    }
    void Flag(uint32_t bit, bool on) { Put(on ? 1 : 0, bit, 1); }
};

// An empty mask means that no field was due, and no packet is written. The emitters can therefore
// assemble their words under conditions and call this unconditionally.
void Write(__GlHwStateGroups &g, uint32_t block, uint32_t reg, const Masked &m)
{
    if (m.mask)
        __glHwPutMasked(g, block, reg, m.value, m.mask);
}

// Blending that would only copy the source counts as off. That answer comes from blendNoOp, which
// __glHwEmitBlendState refreshes, so code asking here must run after it in the same draw.
bool BlendOn(const __GlContext *gc, const __GlHwState &s, uint32_t drawBuffer)
{
    return drawBuffer < kGlMaxDrawBuffers && gc->enables.blendEnable[drawBuffer] && !s.blendDisable &&
           !s.blendNoOp;
}

} // namespace

// The codes fit the 5-bit factor fields of 22/2 and are not consecutive (10 is followed by 13, 14
// by 19), so they can't be computed from the enum.
uint32_t __glHwBlendFactor(uint32_t factor)
{
    switch (factor) {
    case GL_ONE:
        return 1;
    case GL_SRC_COLOR:
        return 2;
    case GL_ONE_MINUS_SRC_COLOR:
        return 3;
    case GL_SRC_ALPHA:
        return 4;
    case GL_ONE_MINUS_SRC_ALPHA:
        return 5;
    case GL_DST_ALPHA:
        return 6;
    case GL_ONE_MINUS_DST_ALPHA:
        return 7;
    case GL_DST_COLOR:
        return 8;
    case GL_ONE_MINUS_DST_COLOR:
        return 9;
    case GL_SRC_ALPHA_SATURATE:
        return 10;
    case GL_CONSTANT_COLOR:
        return 13;
    case GL_ONE_MINUS_CONSTANT_COLOR:
        return 14;
    case GL_CONSTANT_ALPHA:
        return 19;
    case GL_ONE_MINUS_CONSTANT_ALPHA:
        return 20;
    default: // GL_ZERO and anything else
        return 0;
    }
}

// The codes fit 3-bit fields. GL_FUNC_ADD has no case of its own and takes 0 through the default,
// as does any unknown equation.
uint32_t __glHwBlendEquation(uint32_t equation)
{
    switch (equation) {
    case GL_FUNC_SUBTRACT:
        return 1;
    case GL_FUNC_REVERSE_SUBTRACT:
        return 2;
    case GL_MIN:
        return 3;
    case GL_MAX:
        return 4;
    default:
        return 0;
    }
}

// Turns a coverage value into a 16-bit mask in two steps: a pattern over the real sample count,
// then that pattern repeated to fill 16 bits. With value 0.5 and 4 samples, step is 2 and shift 2;
// the loop makes 1, then binary 101, and stops at sum 4. Times 0x1111 that is 0x5555, two samples
// of four. Inverted, the pattern is 0xA and the result 0xAAAA.
uint32_t __glHwSampleMask(bool coverage, float value, bool invert, uint32_t samples, uint32_t target0Samples)
{
    uint32_t mask = 0xFFFF;
    if (coverage) {
        // A value at or below 0 covers nothing; NaN counts as 0.
        const float v = Unit(value);
        mask = 0;
        if (v > 0.0f) {
            const float step = 1.0f / v;
            // A tiny value makes step huge or even infinite, where the conversion to an integer
            // would be undefined, so from 32 on the shift is fixed at 32 and the loop replaces the
            // mask instead of shifting it.
            const uint32_t shift = step >= 32.0f ? 32 : uint32_t(step);
            float sum = 0.0f;
            // v is at most 1, so step is at least 1 and the loop ends after at most 'samples'
            // passes. Bits are set about one step apart, which spreads the covered samples out.
            while (float(samples) > sum) {
                mask = (shift >= 32 ? 0 : mask << shift) | 1;
                sum += step;
            }
        }
        if (invert) {
            // The inversion stays within the real samples; bits above them would otherwise become
            // set. Without coverage this block is not reached, so the invert flag alone changes
            // nothing.
            const uint32_t low = samples >= 32 ? ~0u : (1u << samples) - 1;
            mask = ~mask & low;
        }
    }
    // The factor repeats the low bits across the word: 0x5555 makes eight copies of 2 bits, 0x1111
    // four of 4, 0x101 two of 8. No target 0 or a single-sample one leaves all bits on, whatever
    // was computed above; a count not listed here gives an empty mask.
    switch (target0Samples) {
    case 0:
    case 1:
        return 0xFFFF;
    case 2:
        return (mask & 3) * 0x5555;
    case 4:
        return (mask & 0xF) * 0x1111;
    case 8:
        return (mask & 0xFF) * 0x101;
    case 16:
        return mask & 0xFFFF;
    default:
        return 0;
    }
}

// Each part is written when one of its own marks in miscOutput is set. Bit 1 is in all of the
// tests, so it alone rewrites the whole group.
void __glHwEmitMultisampleState(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    __GlHwStateGroups &g = s.groups;
    const uint8_t misc = g.miscOutput;
    const bool hasTarget = s.targets.formatClass != kGlHwNoTargetClass;
    // Both on and off are false when there is no target class: the multisample features are then
    // cleared, and so are the four bits that stand for multisampling switched off.
    const bool on = gc->enables.multisample && hasTarget;
    const bool off = !gc->enables.multisample && hasTarget;
    if (misc & 2) {
        // Each row is block, register, bit. The four registers carry the same "multisampling off"
        // condition and are written together so that they agree.
        const uint32_t regs[4][3] = {{5, 0, 7}, {6, 0, 20}, {7, 0, 16}, {22, 26, 22}};
        for (const auto &r : regs)
            __glHwPutMasked(g, r[0], r[1], off ? 1u << r[2] : 0, 1u << r[2]);
    }
    // 22/1 is shared with __glHwEmitAlphaTest, which owns bits 6 to 10 and 13 to 20. Only bits 12
    // and 22 are masked here, so neither emitter disturbs the other.
    Masked alpha;
    if (misc & 6)
        alpha.Flag(12, on && gc->enables.sampleAlphaToCoverage && !s.blendDisable);
    if (misc & 0xA)
        alpha.Flag(22, on && gc->enables.sampleAlphaToOne);
    Write(g, 22, 1, alpha);
    if (misc & 0x33) {
        CilView *target0 = s.targets.colour[0];
        const uint32_t samples = Samples(target0);
        const uint32_t value = __glHwSampleMask(on && gc->enables.sampleCoverage, gc->raster.sampleCoverageValue,
                                                gc->raster.sampleCoverageInvert != 0, samples,
                                                target0 ? (samples ? samples : 1) : 0);
        __glHwPutMasked(g, 6, 1, value, 0xFFFF);
    }
}

void __glHwEmitColorMask(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    for (uint32_t t = 0; t < 8; t++) {
        if (!(s.targets.colourMask >> t & 1))
            continue;
        // A target without a valid draw buffer falls back to the colour mask of buffer 0, which
        // keeps the index inside colorMask.
        const uint32_t i = s.targets.drawBuffer[t] < kGlMaxDrawBuffers ? s.targets.drawBuffer[t] : 0;
        const uint8_t *c = &gc->fragment.colorMask[4 * i];
        // Red is bit 0 and alpha bit 3. A mask of red, green and alpha gives binary 1011, written
        // as 0x2C00 at bits 10 to 13. The nibble is also kept in writeMasks.
        const uint32_t nibble = (c[0] ? 1 : 0) | (c[1] ? 2 : 0) | (c[2] ? 4 : 0) | (c[3] ? 8 : 0);
        s.writeMasks[t] = uint8_t(nibble);
        __glHwPutMasked(s.groups, 22, 105 + t, nibble << 10, 0xFu << 10);
    }
}

// Assembles seven words and writes those that received a field. In depthStencil, bits 5 and 6 mark
// the front function and operations, 7 and 8 the back ones, 9 and 10 the two write masks. Most of
// block 7's fields are repeated in block 22, and both copies must be changed together.
void __glHwEmitStencilState(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    __GlHwStateGroups &g = s.groups;
    const uint16_t ds = g.depthStencil;
    const __GlStencilSet &st = gc->fragment.stencil;
    Masked r60, r71, r72, r73, r2226, r2229, r2230;
    // The bit depends on both faces, so a change of either function has to recompute it.
    if (ds & (1u << 5 | 1u << 7))
        r60.Flag(6, st.front.func == GL_ALWAYS && st.back.func == GL_ALWAYS);
    // Handles one face: funcBit marks function, reference and value mask, and the bit after it the
    // three operations. word and copy get identical fields, while the references of both faces
    // share 7/1 and 22/26 at the positions passed in.
    const auto face = [&](const __GlStencilFace &f, uint32_t funcBit, Masked &word, Masked &copy, uint32_t refAt,
                          uint32_t refAt26) {
        const uint32_t b = funcBit;
        if (ds & 1u << b) {
            for (Masked *m : {&word, &copy}) {
                m->Put(CompareCode(f.func), 0, 3);
                m->Put(f.valueMask & 0xFF, 12, 8);
            }
            r71.Put(uint32_t(f.ref) & 0xFF, refAt, 8);
            r2226.Put(uint32_t(f.ref) & 0xFF, refAt26, 8);
        }
        if (ds & 1u << (b + 1)) {
            const uint32_t fail = __glHwStencilOpCode(f.depthFail), pass = __glHwStencilOpCode(f.depthPass);
            for (Masked *m : {&word, &copy}) {
                m->Put(__glHwStencilOpCode(f.fail), 9, 3);
                // With the depth sense swapped, __glHwEmitDepthFunc sends the opposite comparison,
                // so a pass in hardware is a failure in GL terms. The two operations trade places
                // to keep their GL meaning.
                m->Put(s.depthSenseSwap ? pass : fail, 3, 3);
                m->Put(s.depthSenseSwap ? fail : pass, 6, 3);
            }
        }
    };
    face(st.front, 5, r72, r2229, 1, 6);
    face(st.back, 7, r73, r2230, 9, 14);
    if (ds & 1u << 9)
        for (Masked *m : {&r72, &r2229})
            m->Put(st.front.writeMask & 0xFF, 20, 8);
    if (ds & 1u << 10)
        for (Masked *m : {&r73, &r2230})
            m->Put(st.back.writeMask & 0xFF, 20, 8);
    Write(g, 6, 0, r60);
    Write(g, 7, 1, r71);
    Write(g, 7, 2, r72);
    Write(g, 7, 3, r73);
    Write(g, 22, 26, r2226);
    Write(g, 22, 29, r2229);
    Write(g, 22, 30, r2230);
}

void __glHwEmitDepthFunc(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    uint32_t code = CompareCode(gc->fragment.depthFunc);
    // The swap takes the opposite test, not the mirrored one: GL_LESS (1) becomes 6, GL_GEQUAL,
    // and GL_ALWAYS (7) becomes 0. The stencil operations are exchanged to match.
    if (s.depthSenseSwap)
        code = 7 - code;
    // Three registers hold the same code, in 6/0 one bit higher than in the others. The writes are
    // masked because the stencil emitter also puts fields in 6/0 and 22/26.
    __glHwPutMasked(s.groups, 6, 0, code << 1, 0xE);
    __glHwPutMasked(s.groups, 7, 0, code, 7);
    __glHwPutMasked(s.groups, 22, 26, code, 7);
}

void __glHwEmitDepthBounds(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    const CilView *depth = s.targets.depth;
    if (!depth)
        return;
    const float lo = Unit(gc->raster.depthBoundsMin), hi = Unit(gc->raster.depthBoundsMax);
    // The bounds go out twice: as floats to 6/11 and 6/12, and in the depth buffer's own units to
    // blocks 22 and 7.
    const uint32_t floats[2] = {OutputFloatBits(lo), OutputFloatBits(hi)};
    __glHwPutPlain(s.groups, 6, 11, floats, 2);
    uint32_t units[2] = {0, 0};
    // The low two bits of the format choose the units: 0 keeps the float bits, 1 scales to 16
    // bits, 2 to 24 bits, and 3 leaves both bounds 0. A bound of 0.5 becomes 32768 in 16 bits and
    // 8388608 in 24.
    switch (depth->format & 3) {
    case 0:
        units[0] = floats[0], units[1] = floats[1];
        break;
    case 1:
        units[0] = uint32_t(lo * 65535.0f + 0.5f), units[1] = uint32_t(hi * 65535.0f + 0.5f);
        break;
    case 2:
        // Computed in double because a float can't hold 16777215.5: for a bound of 1.0 the sum
        // would round up to 16777216, one more than 24 bits can hold.
        units[0] = uint32_t(double(lo) * 16777215.0 + 0.5), units[1] = uint32_t(double(hi) * 16777215.0 + 0.5);
        break;
    default:
        break;
    }
    __glHwPutPlain(s.groups, 22, 132, units, 2);
    __glHwPutPlain(s.groups, 7, 17, units, 2);
}

// Moves tests at the top of the 8-bit range down one step. GL_EQUAL with 255 becomes GL_GEQUAL
// with 254, so 254 passes as well as 255, and GL_GREATER with 254 becomes GL_GREATER with 253. The
// second case is an else branch, so a GL_GREATER lowered from 255 stops at 254. The remaining
// functions keep their reference.
void __glHwAdjustAlphaRef(uint32_t *reference, uint32_t *func)
{
    if (*reference == 255) {
        if (*func == GL_LESS || *func == GL_EQUAL || *func == GL_GREATER || *func == GL_GEQUAL) {
            *reference = 254;
            if (*func == GL_EQUAL)
                *func = GL_GEQUAL;
        }
    } else if (*reference == 254 && *func == GL_GREATER) {
        *reference = 253;
    }
}

void __glHwEmitAlphaTest(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    Masked r;
    if (s.groups.depthStencil & 1u << 13) {
        // The register holds 8 bits: an unclamped reference still lands in
        // [0, 1] before the conversion.
        const float ref = Unit(gc->fragment.alphaRef);
        // The conversion truncates: a reference of 0.5 gives 127.5 and is stored as 127. The
        // adjustment that follows works on this integer and may change the function too, so the
        // function is encoded only after it.
        uint32_t ref8 = uint32_t(ref * 255.0f);
        uint32_t func = gc->fragment.alphaFunc;
        __glHwAdjustAlphaRef(&ref8, &func);
        r.Put(ref8, 13, 8);
        r.Put(CompareCode(func), 7, 3);
    }
    if (s.groups.depthStencil & 1u << 14)
        r.Flag(6, gc->enables.alphaTest && !s.blendDisable && !s.constantAlphaResolved);
    Write(s.groups, 22, 1, r);
}

// Bits of g.blend select the parts: 0 the constant colour, 1 the factors, 2 the equations, 3 the
// enables, 4 the logic operation, 5 its enable, 6 dithering. Factors and equations of target 0 are
// in 22/2; for families other than 12, targets 1 to 7 get the same values in 22/135 to 22/141.
void __glHwEmitBlendState(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    __GlHwStateGroups &g = s.groups;
    const __GlFragmentState &f = gc->fragment;
    const uint8_t b = g.blend;
    const bool others = s.family != 12;
    Masked word;
    if (b & 2) {
        word.Put(__glHwBlendFactor(f.blendSrcRgb), 0, 5);
        word.Put(__glHwBlendFactor(f.blendDstRgb), 5, 5);
        word.Put(__glHwBlendFactor(f.blendSrcAlpha), 13, 5);
        word.Put(__glHwBlendFactor(f.blendDstAlpha), 18, 5);
    }
    if (b & 4) {
        word.Put(__glHwBlendEquation(f.blendEquationRgb), 10, 3);
        word.Put(__glHwBlendEquation(f.blendEquationAlpha), 23, 3);
    }
    uint8_t blendBits = b;
    if (b & 6) {
        // One times the source plus or minus zero times the destination is the source itself.
        // Reverse subtraction would negate it, and GL_MIN and GL_MAX ignore the factors, so those
        // equations don't qualify.
        const auto addOrSub = [](uint32_t e) { return e == GL_FUNC_ADD || e == GL_FUNC_SUBTRACT; };
        const bool noOp = f.blendSrcRgb == GL_ONE && f.blendDstRgb == GL_ZERO && f.blendSrcAlpha == GL_ONE &&
                          f.blendDstAlpha == GL_ZERO && addOrSub(f.blendEquationRgb) &&
                          addOrSub(f.blendEquationAlpha);
        // A change of this answer alters enables that nobody marked. The local copy makes the loop
        // below rewrite them now, and the marks in targetFlags make __glHwEmitTargetOutputControl,
        // which asks BlendOn as well, run later in the same draw.
        if (noOp != (s.blendNoOp != 0)) {
            s.blendNoOp = noOp;
            blendBits |= 8;
            g.blend |= 8;
            g.targetFlags |= (s.targets.colourMask & 0xFF) << 8;
        }
    }
    // Taken before the logic operation is added, as that field goes to 22/2 only.
    const Masked shared = word;
    // The sixteen GL logic operations are consecutive from GL_CLEAR, so the difference fits 4
    // bits: GL_COPY gives 3.
    if (b & 0x10)
        word.Put(f.logicOp - GL_CLEAR, 26, 4);
    __glHwPutMasked(g, 22, 2, word.value, word.mask);
    if (others && (b & 6))
        for (uint32_t t = 1; t < 8; t++)
            __glHwPutMasked(g, 22, 134 + t, shared.value, shared.mask);
    if (b & 1) {
        const bool clamp = gc->applied.fragmentClamp != 0;
        const float *c = f.blendColor;
        // The registers take alpha first, then red, green and blue. Without fragment clamping the
        // values go out unchanged, even outside [0, 1].
        const float order[4] = {c[3], c[0], c[1], c[2]};
        uint32_t v[4];
        for (uint32_t i = 0; i < 4; i++)
            v[i] = OutputFloatBits(clamp ? Unit(order[i]) : order[i]);
        __glHwPutPlain(g, 22, 3, v, 4);
    }
    const bool logicOp = gc->enables.colorLogicOp != 0;
    for (uint32_t t = 0; t < 8; t++) {
        if (!(s.targets.colourMask >> t & 1))
            continue;
        Masked control;
        // An enabled logic operation turns blending off, so a change of its enable (bit 5) has to
        // rewrite the blend field too.
        if (blendBits & (8 | 0x20)) {
            const bool on = BlendOn(gc, s, s.targets.drawBuffer[t]) && !logicOp;
            control.Put(on ? 3 : 0, 16, 2);
        }
        if (blendBits & 0x60) {
            const bool lop = logicOp && !s.logicOpDisable;
            control.Flag(14, lop);
            control.Flag(22, lop);
            // A chip with feature bit 21 gets no dithering whatever GL asks for; without chip data
            // the feature counts as absent.
            const bool noDither = hw->device.cil.chip && (hw->device.cil.chip->featureFlags >> 21 & 1);
            control.Flag(15, gc->enables.dither && !noDither && !s.logicOpDisable);
        }
        Write(g, 22, 105 + t, control);
    }
}

void __glHwEmitColorClamp(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    const bool clamp = gc->applied.fragmentClamp != 0;
    for (uint32_t t = 0; t < 8; t++)
        if (s.targets.colourMask >> t & 1)
            __glHwPutMasked(s.groups, 22, 105 + t, clamp ? 1u << 20 : 0, 1u << 20);
}

// Runs over bits 8 to 15 of targetFlags, not the low byte that selects targets for
// __glHwEmitRenderTargets.
void __glHwEmitTargetOutputControl(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    const uint32_t selected = s.groups.targetFlags >> 8 & 0xFF;
    for (uint32_t t = 0; t < 8; t++) {
        if (!(selected >> t & 1))
            continue;
        uint32_t read = 0;
        if (const CilView *view = s.targets.colour[t]) {
            const uint32_t i = s.targets.drawBuffer[t] < kGlMaxDrawBuffers ? s.targets.drawBuffer[t] : 0;
            const uint8_t *c = &gc->fragment.colorMask[4 * i];
            // Blending and logic operations combine with what the target holds, so they set bit
            // 19. Otherwise a full colour mask clears it, and a partial mask takes it from bit 1
            // of the view's flags. A slot without a view gets 0.
            if (BlendOn(gc, s, i) || gc->enables.colorLogicOp)
                read = 1;
            else if (c[0] && c[1] && c[2] && c[3])
                read = 0;
            else
                read = view->flags >> 1 & 1;
        }
        __glHwPutMasked(s.groups, 22, 105 + t, read << 19, 1u << 19);
    }
}

namespace
{

constexpr uint32_t kTargetKind = 39, kCompanionKind = 40;
constexpr uint32_t kDepthKind = 41, kStencilKind = 43, kHizKind = 45;
constexpr uint32_t kDrawnCompression = 3; // the compression state of a slice drawn into
// Room for the register list inside a depth/stencil view. It caps the stored length in
// EmitDepthTarget and enters the bound in __glHwOutputStateDwords.
constexpr uint32_t kDsvListWords = kCilDepthStencilViewWords - kCilDsvListStart;
// The stencil part of the list: 7/7, 7/8 and 7/9.
constexpr uint32_t kDsvStencilStart = 40, kDsvStencilEnd = 47;

// The first record's handle holds the allocation's pointer as an integer. Null stands for "no
// storage" at any level of the chain, and the callers then write address 0.
__SvcAllocation *StorageOf(const CilResource *r)
{
    if (!r || !r->allocRecords || !r->allocRecordCount || !r->allocRecords[0].handle)
        return nullptr;
    return reinterpret_cast<__SvcAllocation *>(uintptr_t(r->allocRecords[0].handle));
}

// The sub-resource is range-checked, but firstSlice is used as it is and must lie inside the
// sub-resource's slice array.
uint32_t SliceOffsetOf(const CilView *view)
{
    const CilResource *r = view->resource;
    if (!r || !r->subresources || view->firstSubresource >= r->subresourceCount)
        return 0;
    const CilSubresource &sub = r->subresources[view->firstSubresource];
    return sub.slices ? sub.slices[view->firstSlice].offset : 0;
}

// One address register with its reference; without storage or a place for
// the reference the register holds no address.
void PutAddress(__GlHwContext *hw, uint32_t block, uint32_t reg, uint32_t address, uint32_t kind,
                __SvcAllocation *record, uint32_t index, uint32_t byteOffset)
{
    __GlHwStateGroups &g = hw->state.groups;
    // A packet is one header dword followed by its values, so the address will land at
    // commandWrite + 1. This is taken before the put below moves commandWrite on.
    uint32_t *at = g.commandWrite + 1;
    const uint32_t none = 0;
    if (record && __glHwReferenceAt(hw, kind, record, index, 1, byteOffset, at)) {
        __glHwPutPlain(g, block, reg, &address, 1);
        return;
    }
    __glHwPutPlain(g, block, reg, &none, 1);
    __glHwReferenceAt(hw, kind, nullptr, index, 0, 0, at);
}

// A colour target's descriptor from its view: address, pitch, format and
// output control, layout and slice units, and the multisample companion's
// address, layout and units when it has one.
void EmitColorTarget(__GlHwContext *hw, uint32_t t, const CilView *view)
{
    __GlHwStateGroups &g = hw->state.groups;
    CilResource *r = view->resource;
    // The slices drawn into are marked compressed for the resource's readers.
    resSetCompressionState(r, view->firstSubresource, view->slices ? view->slices : 1, kDrawnCompression);
    const uint32_t offset = SliceOffsetOf(view);
    PutAddress(hw, 22, 31 + t, view->Word(kCilRtvAddress), kTargetKind, StorageOf(r), t, offset);
    __glHwPutPlain(g, 22, 39 + t, &view->Word(kCilRtvPitch), 1);
    // The word after the format is its mask. 22/105 + t also holds the colour mask, blend, dither
    // and clamp bits from the other emitters, which a plain write would wipe out.
    __glHwPutMasked(g, 22, 105 + t, view->Word(kCilRtvFormat), view->Word(kCilRtvFormat + 1));
    __glHwPutPlain(g, 22, 113 + t, &view->Word(kCilRtvLayout), 1);
    __glHwPutPlain(g, 22, 121 + t, &view->Word(kCilRtvSliceUnits), 1);
    const CilResource *companion = (view->flags & kCilViewFlagMultisample) && r && r->colorSide
                                       ? r->colorSide->msaaCompanion
                                       : nullptr;
    // The companion is addressed with the same slice offset as the colour surface. Without one,
    // its registers are left alone and only the slot's reference is emptied.
    if (companion) {
        PutAddress(hw, 22, 47 + t, view->Word(kCilRtvCompanionAddress), kCompanionKind, StorageOf(companion), t,
                   offset);
        __glHwPutPlain(g, 22, 55 + t, &view->Word(kCilRtvCompanionLayout), 1);
        __glHwPutPlain(g, 22, 63 + t, &view->Word(kCilRtvCompanionUnits), 1);
    } else {
        __glHwReferenceAt(hw, kCompanionKind, nullptr, t, 0, 0, g.commandWrite - 1);
    }
}

// The depth view's resources as its descriptor names them: the depth
// surface, the stencil plane and the hierarchical depth buffer, each taken
// from the multisample companion of a multisampled resource.
struct DepthSurfaces {
    CilResource *depth, *stencil, *hiz;
};

CilResource *DepthCompanionOf(const CilResource *r)
{
    return r && (r->layout & kResLayoutMultisample) && r->depthSide ? r->depthSide->msaaCompanion : nullptr;
}

// A resource with depth usage is the depth surface, and its stencil comes from the stencil
// companion, even when it has stencil usage as well. A resource with stencil usage only is the
// stencil surface, with no depth. The view must have a resource, which __glHwEmitRenderTargets
// checks first.
DepthSurfaces DepthSurfacesOf(const CilView *view)
{
    CilResource *r = view->resource;
    const bool holdsDepth = r->usage & kResUsageDepth;
    CilResource *d = holdsDepth ? r : nullptr;
    CilResource *st = (r->usage & kResUsageStencil) && !holdsDepth ? r
                            : r->depthSide                               ? r->depthSide->stencilCompanion
                                                                         : nullptr;
    // Once the view's resource has a multisample companion, each surface is replaced by its own
    // companion, or by null if it has none. The hierarchical buffer is looked up afterwards so
    // that it belongs to the surface finally chosen.
    if (DepthCompanionOf(r)) {
        d = d ? DepthCompanionOf(d) : nullptr;
        st = st ? DepthCompanionOf(st) : nullptr;
    }
    CilResource *z = d && d->depthSide ? d->depthSide->hizCompanion : nullptr;
    return {d, st, z};
}

// Byte offset of a resource's sub-resource in its allocation.
uint32_t FirstSliceOffset(const CilResource *r, uint32_t n)
{
    if (!r || !r->subresources || n >= r->subresourceCount || !r->subresources[n].slices)
        return 0;
    return r->subresources[n].slices[0].offset;
}

// Dwords of the packet a register-list word starts: a single word, a run of
// registers, or one masked register; 0 for a word that starts none (the
// parts of the list its builder left out are zero).
uint32_t ListPacketDwords(uint32_t header)
{
    const uint32_t top = header >> 24;
    if (top == 0x54)
        return 1;
    if (top != 0x25)
        return 0;
    // Bits 16 to 23 hold the register count less one. A field of 3 means four registers: 5 dwords
    // as a plain run, or 9 with bit 0 set, where each register takes a value and a mask.
    const uint32_t count = (header >> 16 & 0xFF) + 1;
    return header & 1 ? 1 + 2 * count : 1 + count;
}

// Words [first, end) of a depth/stencil view's register list copied packet
// by packet, each address register with the reference that patches it:
// kind 41 the depth surface (7/11), 43 the stencil plane (7/7), 45 the
// hierarchical depth buffer (6/7). An address whose resource has no
// storage is written 0 with an empty reference. Answers the kinds
// referenced, one bit each (0 depth, 1 stencil, 2 hierarchical).
uint32_t CopyViewList(__GlHwContext *hw, const CilView *view, uint32_t first, uint32_t end)
{
    __GlHwStateGroups &g = hw->state.groups;
    const DepthSurfaces s = DepthSurfacesOf(view);
    const uint32_t n = view->firstSubresource;
    const struct {
        uint32_t block, reg, kind;
        const CilResource *r;
    } addresses[] = {{7, 11, kDepthKind, s.depth}, {7, 7, kStencilKind, s.stencil}, {6, 7, kHizKind, s.hiz}};
    uint32_t referenced = 0;
    for (uint32_t p = first; p < end;) {
        const uint32_t header = view->Word(p);
        const uint32_t dwords = ListPacketDwords(header);
        // Gaps are stepped over one word at a time until a word starts a packet again.
        if (!dwords) {
            p++;
            continue;
        }
        // A packet that would run past the end is dropped whole, since half a packet would make
        // the command stream misread what follows.
        if (p + dwords > end)
            break;
        // Header 0x25011C2C, for example, is block 7, first register 11, two registers. It covers
        // 7/11, so the depth surface's address is its first value.
        const uint32_t block = header >> 10 & 0x1F, reg = header >> 2 & 0xFF, count = dwords - 1;
        const bool masked = header & 1;
        uint32_t *copy = g.commandWrite;
        // The packet is copied before it is accepted, because a reference needs the address's
        // final place in the stream. commandWrite moves on only at the end of the pass.
        std::memcpy(copy, &view->Word(p), dwords * 4);
        bool keep = true;
        for (uint32_t a = 0; a < 3; a++) {
            const auto &row = addresses[a];
            if (block != row.block || row.reg < reg || row.reg >= reg + (masked ? 1 : count))
                continue;
            // The kernel takes no masked address write.
            if (masked) {
                keep = false;
                break;
            }
            // The address may sit anywhere in a run, so its dword is found from the distance to
            // the run's first register.
            uint32_t *at = copy + 1 + (row.reg - reg);
            __SvcAllocation *record = StorageOf(row.r);
            if (!record || !__glHwReferenceAt(hw, row.kind, record, 0, 1, FirstSliceOffset(row.r, n), at)) {
                *at = 0;
                __glHwReferenceAt(hw, row.kind, nullptr, 0, 0, 0, at);
            }
            // Set for an empty reference too: the bit means that the kind has been dealt with, so
            // the caller must not add another one.
            referenced |= 1u << a;
        }
        // When a masked address packet is refused, commandWrite stays put and the next packet
        // overwrites the copy.
        if (keep)
            g.commandWrite += dwords;
        p += dwords;
    }
    return referenced;
}

void MarkDrawn(CilResource *r, const CilView *view)
{
    if (r)
        resSetCompressionState(r, view->firstSubresource, view->slices ? view->slices : 1, kDrawnCompression);
}

// The depth target: the depth part of its view's list, empty references of
// the kinds it did not carry (the stencil plane's is the stencil step's).
void EmitDepthTarget(__GlHwContext *hw, const CilView *view)
{
    const DepthSurfaces s = DepthSurfacesOf(view);
    MarkDrawn(view->resource, view);
    // The stencil surface is marked only when it is a different resource, so that one resource
    // isn't marked twice.
    if (s.stencil != view->resource)
        MarkDrawn(s.stencil, view);
    // The view stores its list length in word 15. It is capped at the list's room, so a larger
    // value can't make the copy read past the view's words.
    const uint32_t length = view->Word(15);
    const uint32_t end = kCilDsvListStart + (length < kDsvListWords ? length : kDsvListWords);
    const uint32_t referenced = CopyViewList(hw, view, kCilDsvListStart, end);
    uint32_t *at = hw->state.groups.commandWrite;
    if (!(referenced & 1))
        __glHwReferenceAt(hw, kDepthKind, nullptr, 0, 0, 0, at);
    if (!(referenced & 4))
        __glHwReferenceAt(hw, kHizKind, nullptr, 0, 0, 0, at);
}

// A separate stencil target: the stencil part of its view's list (the
// plane's address, tiles and layout).
void EmitStencilTarget(__GlHwContext *hw, const CilView *view)
{
    MarkDrawn(view->resource, view);
    // Bit 1 of the answer is the stencil kind. If the copied words carried no 7/7, an empty
    // reference is recorded in its place.
    if (!(CopyViewList(hw, view, kDsvStencilStart, kDsvStencilEnd) & 2))
        __glHwReferenceAt(hw, kStencilKind, nullptr, 0, 0, 0, hw->state.groups.commandWrite);
}

} // namespace

void __glHwEmitRenderTargets(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    __GlHwStateGroups &g = s.groups;
    const uint32_t selected = g.targetFlags & 0xFF;
    for (uint32_t t = 0; t < 8; t++) {
        if (!(selected >> t & 1))
            continue;
        if (const CilView *view = s.targets.colour[t]) {
            EmitColorTarget(hw, t, view);
            continue;
        }
        // No surface: the slot's output control off.
        __glHwPutMasked(g, 22, 105 + t, 0, 0xC0001);
    }
    const CilView *depth = s.targets.depth;
    // A view without a resource is treated as no depth target, because DepthSurfacesOf reads the
    // resource unchecked.
    if (depth && !depth->resource)
        depth = nullptr;
    if (g.depthStencil & 1u << 4) {
        if (depth) {
            EmitDepthTarget(hw, depth);
        } else {
            __glHwReferenceAt(hw, kDepthKind, nullptr, 0, 0, 0, g.commandWrite);
            __glHwReferenceAt(hw, kHizKind, nullptr, 0, 0, 0, g.commandWrite);
        }
    }
    // Tells whether the depth view brings its own stencil plane. If so, and there is no separate
    // stencil target, the depth list has written the plane's address and the clearing below must
    // not undo it.
    const bool combinedStencil = depth && DepthSurfacesOf(depth).stencil;
    const CilView *stencil = s.targets.stencil && s.targets.stencil->resource ? s.targets.stencil : nullptr;
    // The stencil plane after a stencil-target change, and after a depth
    // change too (a depth view without stencil writes no plane address, so
    // the last view's would stay; one with stencil writes its own).
    const bool stencilDue = g.depthStencil & (1u << 15 | 1u << 4);
    if (stencilDue && stencil) {
        EmitStencilTarget(hw, stencil);
    } else if (stencilDue && !combinedStencil) {
        __glHwReferenceAt(hw, kStencilKind, nullptr, 0, 0, 0, g.commandWrite);
        __glHwPutMasked(g, 6, 0, 0, 1u << 5);
        // 7/7 holds the stencil surface's address: it is written whole (no
        // surface, bit 0 clear), as the kernel takes no masked address write.
        const uint32_t none = 0;
        __glHwPutPlain(g, 7, 7, &none, 1);
        __glHwPutMasked(g, 22, 27, 0, 1u << 8);
    }
    if (g.targetFlags & kGlHwTargetSizeChanged) {
        // Negative sizes count as 0. For 800 x 600 with yFlip set, flip is 1201 (twice the height
        // plus the flip bit) and extent is 0x0257031F, that is 599 and 799. A size of 0 is written
        // as 0, not as a wrapped -1.
        const uint32_t w = uint32_t(s.drawableWidth > 0 ? s.drawableWidth : 0);
        const uint32_t h = uint32_t(s.drawableHeight > 0 ? s.drawableHeight : 0);
        const uint32_t flip = ((h * 2) & 0x3FFF) | (s.yFlip ? 1 : 0);
        const uint32_t extent = ((w ? w - 1 : 0) & 0xFFFF) | ((h ? h - 1 : 0) & 0xFFFF) << 16;
        __glHwPutPlain(g, 8, 33, &flip, 1);
        __glHwPutPlain(g, 3, 188, &extent, 1);
    }
    (void)gc;
}

void __glHwEmitTargetKey(__GlContext *, __GlHwContext *)
{
    // The colour-target key block has no owner yet: nothing is written.
    WGL_NOT_BUILT("cilEmitTargetKeyBlock");
}

void __glHwEmitFragmentKill(__GlContext *, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    // Bit 16 of 6/0 is set only when the constant alpha was resolved and fails; in all other cases
    // it is cleared, so an earlier draw's kill doesn't linger.
    const bool kill = s.constantAlphaResolved && s.constantAlphaFails;
    __glHwPutMasked(s.groups, 6, 0, kill ? 1u << 16 : 0, 1u << 16);
}

void __glHwEmitColorWriteDisable(__GlContext *, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    // Colour writes need a target that the fragment stage writes and either fixedFlag1 or the key
    // bit. fixedFlag1 comes from the fixed block last copied by __glHwEmitOutputState.
    const bool writes = s.fragmentWrittenTargets && (s.fixedFlag1 || s.key.Bit(kGlKeyColorWrite));
    __glHwPutMasked(s.groups, 7, 0, writes ? 0 : 1u << 10, 1u << 10);
}

// Writes the whole output state of a draw. The order matters: the fixed block sets depthSenseSwap,
// which the stencil and depth emitters read, and blending may mark targets for the output control
// that comes after it. The marks are cleared at the end, so each change is written once.
void __glHwEmitOutputState(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwState &s = hw->state;
    __GlHwStateGroups &g = s.groups;
    const uint8_t swapBefore = s.depthSenseSwap;
    // The block: from the cache, built on a miss (and whenever the cache
    // hands back no entry, into the context's own block, never cached).
    int32_t index = -1;
    // Results 0, 1 and 2 may come with a usable entry, and only 1 means that the entry is already
    // built. Without a cache the value 4 leads to the context's own block.
    const uint32_t found = s.fixedBlocks ? hashLookup(s.fixedBlocks, &s.key.bits, &index) : 4u;
    uint32_t *block = s.ownFixedBlock;
    if ((found == 0 || found == 1 || found == 2) && index >= 0)
        block = static_cast<uint32_t *>(hashItem(s.fixedBlocks, index));
    else
        index = -2;
    if (found != 1 || index < 0) {
        // The builder receives only the block and the device, so the key has to be in the block
        // before the call.
        std::memcpy(block + kCilDepthCullKey, &s.key.bits, 8);
        cilEmitFixedStateBlock(block, &hw->device.cil);
    }
    // The same cached block as last time needs no second copy. The context's own block has a
    // negative index and is copied on each draw, because its contents change under the same index.
    if (index < 0 || index != s.lastFixedBlock) {
        g.drawFlags |= kGlHwDrawFixedBlock;
        // Marks the depth function as due, since a new block may change the depth sense. The marks
        // are read into ds only below this point, so the new bit is seen in this same draw.
        g.depthStencil |= 1u << 1;
        engEmitSyncPoint(&hw->device.cil, &g.commandWrite);
        std::memcpy(g.commandWrite, block, kGlHwFixedBlockDwords * 4);
        g.commandWrite += kGlHwFixedBlockDwords;
        s.lastFixedBlock = index;
        const uint32_t flags = block[kCilDepthCullFlags];
        s.fixedFlag0 = flags & 1;
        s.fixedFlag1 = flags >> 1 & 1;
        s.depthSenseSwap = flags >> 3 & 1;
    }
    const uint16_t ds = g.depthStencil;
    if (g.miscOutput)
        __glHwEmitMultisampleState(gc, hw);
    if (ds & 1)
        __glHwEmitColorMask(gc, hw);
    if (ds & 0xFE0)
        __glHwEmitStencilState(gc, hw);
    if ((ds & 2) || s.depthSenseSwap != swapBefore)
        __glHwEmitDepthFunc(gc, hw);
    if (ds & 1u << 12)
        __glHwEmitDepthBounds(gc, hw);
    if (ds & 0x6000)
        __glHwEmitAlphaTest(gc, hw);
    if (g.blend & 0x7F)
        __glHwEmitBlendState(gc, hw);
    if (g.blend & 0x80)
        __glHwEmitColorClamp(gc, hw);
    __glHwEmitRenderTargets(gc, hw);
    if (s.family == 14 && (g.targetFlags & kGlHwTargetKeyRebuild))
        __glHwEmitTargetKey(gc, hw);
    // Read from g at this point, not from an earlier copy, because __glHwEmitBlendState may just
    // have added bits 8 to 15.
    if (g.targetFlags & 0xFF00)
        __glHwEmitTargetOutputControl(gc, hw);
    g.miscOutput = 0;
    g.blend = 0;
    g.depthStencil = 0;
    g.targetFlags = 0;
}

// Dwords the output emitters may write at most: the sync point and block,
// every group's packets and eight targets' controls.
uint32_t __glHwOutputStateDwords()
{
    // An emitter that gains a packet must raise this sum too. A plain register costs 2 dwords and
    // a masked one 3; the 17 per colour target is address, pitch, layout and units (8), the masked
    // format (3) and the companion's three registers (6).
    return 16 + kGlHwFixedBlockDwords + 4 * 3 + 3 + 3 + 7 * 3 + 3 * 3 + 2 * 3 + 7 + 3 + 3 + 8 * 3 + 5 + 7 * 3 +
           8 * 3 + 8 * 3 + 8 * 3 + 4 * 3 + 4 + 8 * 17 + kDsvListWords + (kDsvStencilEnd - kDsvStencilStart) + 3 +
           2 + 3 + 4;
}
