// The hardware side of validation before a draw: the per-kind stage
// refreshes, then the translation of the raster, primitive, multisample,
// shading and clip-plane dirty words into register-group masks, the
// fixed-state key and the stage control words. Nothing is written to the
// command buffer here. The command span every emitter writes through lives
// here too.
#include <cstring>

#include "cm/cm.h"
#include "context/context.h"
#include "context/gl_enums.h"
#include "context/matrix_math.h"
#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "hw/service.h"
#include "hw/stages.h"
#include "hw/shaders/arb_constants.h"
#include "shaders/arb/programs.h"
#include "shaders/ati/fragment_shader.h"
#include "shaders/ext/vertex_shader.h"
#include "shaders/glsl/hw_programs.h"
#include "shaders/glsl/objects.h"
#include "wgl/wgl.h"
#include "wire/register_packet.h"

using namespace gl;

// ---- Command span ------------------------------------------------------------

namespace
{

// Opens a span of dwords for an emitter. The old span is dropped first, so any failure leaves
// commandStart null and a later __glHwCommitCommands returns false without touching the command
// manager. On success start and write position are equal, and the emitter advances commandWrite as
// it stores.
bool Reserve(__GlHwContext *hw, uint32_t dwords)
{
    __GlHwStateGroups &g = hw->state.groups;
    g.commandStart = g.commandWrite = nullptr;
    g.commandReserved = 0;
    __CmDevice *head = hw->device.cil.cm;
    if (!head)
        return false;
    uint32_t *at = nullptr;
    __CmSpaceRequest space = {};
    space.count = dwords;
    space.writePointer = &at;
    if (FAILED(cmGetSpace(head, &space)) || !at)
        return false;
    g.commandStart = g.commandWrite = at;
    g.commandReserved = dwords;
    return true;
}

} // namespace

bool __glHwReserveCommands(__GlHwContext *hw, uint32_t dwords)
{
    return Reserve(hw, dwords);
}

bool __glHwReserveCommandsForDraw(__GlHwContext *hw, uint32_t dwords)
{
    // The OpenGL build's command manager gives draw packets the same space.
    return Reserve(hw, dwords);
}

// Closes the span that Reserve opened and submits what lies between its start and the write
// position. The span fields are cleared before anything can fail, so one reservation is committed
// at most once: a second call finds a null start and returns false.
bool __glHwCommitCommands(__GlHwContext *hw)
{
    __GlHwStateGroups &g = hw->state.groups;
    const uint32_t *start = g.commandStart, *write = g.commandWrite;
    const uint32_t reserved = g.commandReserved;
    g.commandStart = g.commandWrite = nullptr;
    g.commandReserved = 0;
    __CmDevice *head = hw->device.cil.cm;
    if (!start || !head)
        return false;
    // A span written past its reservation is not committed; the
    // reservation is still closed, with nothing in it.
    const bool within = write && write >= start && uint32_t(write - start) <= reserved;
    // The count is the number of dwords written, not the number reserved: 20 reserved and 12
    // written commits 12. An overrun commits 0, which still ends the reservation but submits none
    // of its contents.
    cmCommit(head, 0, within ? uint32_t(write - start) : 0);
    if (!within) {
        __wglLogMessage("Error: command span written past its reservation");
        return false;
    }
    if (svcGlobals.flushEveryCommit)
        cmFlushAll(head);
    return true;
}

// Reserves, copies and commits in one step for commands already built in memory. The reserve
// argument is headroom on top of count: with reserve 4 and count 10 the span is 14 dwords, the
// write position moves by 10 and 10 are committed.
bool __glHwCommitCopiedCommands(__GlHwContext *hw, uint32_t reserve, const uint32_t *staging, uint32_t count)
{
    if (!Reserve(hw, reserve + count))
        return false;
    __GlHwStateGroups &g = hw->state.groups;
    std::memcpy(g.commandWrite, staging, count * sizeof(uint32_t));
    g.commandWrite += count;
    return __glHwCommitCommands(hw);
}

// ---- The state area ------------------------------------------------------------

namespace
{

// The fixed-state block cache: 148-byte entries (34 dwords, the flag word,
// its companion word and the 8-byte key), keyed by the key.
constexpr HashCreateParams kFixedBlockCache = {kGlHwFixedBlockWords * 4, 8, 64, 64, kHashGrowWhenFull};

} // namespace

// Sets only the fields whose starting value is not zero, then creates the block cache. False means
// the cache could not be created, and fixedBlocks is then null.
bool __glHwInitStateArea(__GlHwContext *hw, uint32_t family)
{
    __GlHwState &s = hw->state;
    s.family = family;
    s.lastFixedBlock = -1;
    s.targets.formatClass = kGlHwNoTargetClass;
    s.targets.readClass = kGlHwNoTargetClass;
    s.fixedBlocks = hashCreate(&kFixedBlockCache);
    return s.fixedBlocks != nullptr;
}

void __glHwTermStateArea(__GlHwContext *hw)
{
    hashDestroy(hw->state.fixedBlocks);
    hw->state.fixedBlocks = nullptr;
}

// ---- Validation ------------------------------------------------------------------

namespace
{

// Must run after previousKinds has been saved. If either the vertex or the fragment stage was
// fixed at the last validation, this function ran then as well, so the incremental pass is enough.
// If both were programs, changes since then were not followed, and everything is refreshed. For
// example ARB vertex with GLSL fragment before gives a full refresh; fixed vertex with GLSL
// fragment gives an incremental one.
void RefreshFixedFunction(__GlContext *gc, __GlHwState &s)
{
    if (s.previousKinds[0] != kGlHwKindFixed && s.previousKinds[2] != kGlHwKindFixed) {
        s.lastFixedRefresh = kGlHwFixedRefreshFull;
        __glHwRefreshFixedFunction(gc, __glHwContextOf(gc));
    } else {
        s.lastFixedRefresh = kGlHwFixedRefreshIncremental;
        __glHwValidateFixedFunction(gc, __glHwContextOf(gc));
    }
}

// The stage kinds of the program-binding update: the GLSL stages and the
// binding of the programs' hardware records come with that update.
void UpdateProgramKinds(__GlContext *gc, __GlHwState &s)
{
    const __GlEnableState &e = gc->enables;
    // The extension fragment shader takes its stage only while in force
    // (enabled, its object's definition compiled); else the fixed function
    // draws. (An extension vertex shader not in force reads no input.)
    const bool atiFragment = e.fragmentShaderAti && __glAtiFragShaderInForce(gc);
    // The order of the tests is the precedence: an enabled ARB program wins over the extension
    // shader, and the fixed function is what remains. The GLSL program is looked at afterwards and
    // overrides either choice.
    s.kinds[0] = e.vertexProgram ? kGlHwKindArb : e.vertexShaderExt ? kGlHwKindExtension : kGlHwKindFixed;
    s.kinds[1] = kGlHwKindFixed;
    s.kinds[2] = e.fragmentProgram ? kGlHwKindArb : atiFragment ? kGlHwKindExtension : kGlHwKindFixed;
    // A current GLSL program takes the stages it has executables for.
    const __GlProgramObject *program = gc->glsl.currentProgram;
    const __GlGlslExecutables *part = program ? program->glslExecutables : nullptr;
    // Without valid executables the kinds chosen above stand. A program with only a fragment
    // executable replaces only kinds[2], so the vertex stage may still be fixed or ARB.
    if (part && part->valid) {
        if (part->vertex)
            s.kinds[0] = kGlHwKindGlsl;
        if (part->geometry)
            WGL_NOT_BUILT("the GLSL geometry stage");
        if (part->fragment)
            s.kinds[2] = kGlHwKindGlsl;
    }
}

} // namespace

// Settles the stage kinds, refreshes the vertex stage, then the fragment stage, and translates the
// render state last, because the translation reads the new kinds. The dirty words are read here
// but not cleared. The return value is 0 on each path.
uintptr_t __glHwValidateState(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    __GlHwState &s = hw->state;
    // Has to come before UpdateProgramKinds overwrites kinds. When no program bit is dirty the two
    // arrays end up equal, which the stage code below reads as no change of kind.
    std::memcpy(s.previousKinds, s.kinds, sizeof s.kinds);
    const uint32_t programs = gc->dirty.word[kGlDirtyPrograms];
    if (programs)
        UpdateProgramKinds(gc, s);
    s.lastFixedRefresh = kGlHwFixedRefreshNone;
    // With both stages fixed the refresh would otherwise run twice. The fragment case runs it only
    // when the vertex case has not.
    bool fixedDone = false;
    switch (s.kinds[0]) {
    case kGlHwKindFixed:
        RefreshFixedFunction(gc, s);
        __glHwValidateTclState(gc);
        fixedDone = true;
        break;
    case kGlHwKindExtension:
        __glHwValidateExtVertexStage(gc, programs, s.previousKinds[0] != kGlHwKindExtension);
        break;
    case kGlHwKindArb:
        __glHwValidateArbStage(gc, hw, 0, programs);
        break;
    case kGlHwKindGlsl:
        // The program's registers are written whole at the draw.
        break;
    }
    switch (s.kinds[2]) {
    case kGlHwKindFixed:
        if (!fixedDone)
            RefreshFixedFunction(gc, s);
        if (s.previousKinds[2] == kGlHwKindArb) {
            // A fragment program wrote over the fixed-function registers.
            hw->fragmentState.fullConstantReload = 1;
            __glHwUploadFragmentConstants(hw);
            hw->fragmentState.fullConstantReload = 0;
        }
        __glHwValidateFragmentConstants(gc, hw);
        break;
    case kGlHwKindExtension: {
        // Bound, redefined, or taking the stage back from another kind: the
        // whole load; else the changed global constants it reads.
        constexpr uint32_t kBinding = kGlProgFragmentShaderAti | kGlProgFragmentShaderAtiBinding;
        const bool tookStage = s.previousKinds[2] != kGlHwKindExtension;
        __glHwValidateAtiFragShader(gc, tookStage ? programs | kBinding : programs);
        if (!tookStage && !(programs & kBinding) && gc->atiFragShader)
            __glHwUpdateAtiFsConstants(gc, gc->atiFragShader->bound);
        break;
    }
    case kGlHwKindArb:
        __glHwValidateArbStage(gc, hw, 1, programs);
        // The fixed-function shader is chosen afresh when it takes the stage back.
        hw->fragmentState.shaderDirty = 1;
        break;
    case kGlHwKindGlsl:
        break;
    }
    __glHwTranslateRenderState(gc);
    return 0;
}

// ---- Translation -----------------------------------------------------------------

uint32_t __glHwStencilOpCode(uint32_t op)
{
    // The codes run from 0 to 7 and so fit a nibble, which FaceCodes relies on when packing them.
    // Their order matters too: codes from 3 upward are the operations that need the stored stencil
    // value, and TranslateRaster tests for that with arithmetic.
    switch (op) {
    case GL_ZERO:
        return 1;
    case GL_REPLACE:
        return 2;
    case GL_INCR:
        return 3;
    case GL_DECR:
        return 4;
    case GL_INVERT:
        return 5;
    case GL_INCR_WRAP:
        return 6;
    case GL_DECR_WRAP:
        return 7;
    default: // GL_KEEP and anything else
        return 0;
    }
}

uint32_t __glHwPrimitiveCode(uint32_t mode)
{
    // Indexed by the GL mode, 0 (GL_POINTS) to 13 (GL_TRIANGLE_STRIP_ADJACENCY). The entries are
    // bytes, so sizeof is also their count. GL_POLYGON shares code 14 with GL_TRIANGLE_FAN. A mode
    // past the table gives 0, the code GL_LINE_LOOP also has.
    static constexpr uint8_t kCodes[] = {1, 2, 0, 15, 4, 13, 14, 7, 8, 14, 9, 10, 11, 11};
    return mode < sizeof kCodes ? kCodes[mode] : 0;
}

namespace
{

uint32_t FaceCodes(const __GlStencilFace &f)
{
    // With a zero write mask no operation can change the stencil plane, so the face counts as
    // having none.
    if (!f.writeMask)
        return 0;
    // Depth fail takes bits 0-3, stencil fail bits 4-7 and depth pass bits 8-11. GL_KEEP,
    // GL_REPLACE and GL_INCR in that order give 0 | 2 << 4 | 3 << 8 = 0x320.
    return __glHwStencilOpCode(f.depthFail) | __glHwStencilOpCode(f.fail) << 4 |
           __glHwStencilOpCode(f.depthPass) << 8;
}

bool IsLinePrimitive(uint32_t mode)
{
    return mode == GL_LINES || mode == GL_LINE_LOOP || mode == GL_LINE_STRIP || mode == GL_LINES_ADJACENCY ||
           mode == GL_LINE_STRIP_ADJACENCY;
}

bool IsPolygonPrimitive(uint32_t mode)
{
    // Relies on the GL values 4 to 9 being contiguous: triangles, strips, fans, quads, quad strips
    // and polygons. The adjacency modes lie outside that range and are tested by name.
    return (mode >= GL_TRIANGLES && mode <= GL_POLYGON) || mode == GL_TRIANGLES_ADJACENCY ||
           mode == GL_TRIANGLE_STRIP_ADJACENCY;
}

uint32_t AdjacencyClass(uint32_t code)
{
    return code == 9 || code == 10 ? 1 : code == 11 || code == 12 ? 2 : 0;
}

void SetBit(uint32_t &word, uint32_t bit, bool on)
{
    word = on ? word | 1u << bit : word & ~(1u << bit);
}

// Sets a stage-word bit; answers whether it changed.
bool Assign(uint32_t &word, uint32_t bit, bool on)
{
    const uint32_t before = word;
    SetBit(word, bit, on);
    return word != before;
}

} // namespace

// Packs the operations of both faces, front in bits 0-15 and back in bits 16-31, then removes
// those whose outcome cannot occur under the current functions. Zero therefore means that
// stencilling changes nothing. The result depends on the depth function and depth enable as well
// as on the stencil state.
uint32_t __glHwStencilCodeWord(const __GlContext *gc)
{
    if (!gc->enables.stencilTest)
        return 0;
    const __GlStencilSet &st = gc->fragment.stencil;
    uint32_t w = FaceCodes(st.front) | FaceCodes(st.back) << 16;
    if (!w)
        return 0;
    const uint32_t func = gc->fragment.depthFunc;
    // A disabled depth test passes every fragment, so it is handled like GL_ALWAYS whatever
    // function is set. That is why the enable is tested before GL_NEVER.
    if (!gc->enables.depthTest || func == GL_ALWAYS)
        w &= ~0x000F000Fu; // no depth fail
    else if (func == GL_NEVER)
        w &= ~0x0F000F00u; // no depth pass
    const __GlStencilFace *faces[2] = {&st.front, &st.back};
    for (uint32_t f = 0; f < 2; f++) {
        const uint32_t shift = 16 * f;
        // A stencil test that always passes has no fail operation; one that never passes has only
        // that. Front operations 0x324 become 0x304 under GL_ALWAYS and 0x020 under GL_NEVER.
        if (faces[f]->func == GL_ALWAYS)
            w &= ~(0xF0u << shift);
        else if (faces[f]->func == GL_NEVER)
            w &= ~(0xF0Fu << shift);
    }
    return w;
}

namespace
{

void TranslateRaster(__GlContext *gc, __GlHwState &s, uint32_t r)
{
    __GlHwStateGroups &g = s.groups;
    __GlHwFixedStateKey &key = s.key;
    const bool chip14 = s.family == 14;
    if (r & kGlRasterViewport)
        g.rasterMask |= 1u << 19;
    if (r & kGlRasterDepthRange)
        g.rasterMask |= 1u << 20;
    if (r & (kGlRasterScissor | kGlRasterScissorTest))
        g.rasterMask |= 1u << 23;
    // Gathers scattered dirty bits into the register group's layout: bit 11 goes to 0, bits 13-15
    // to 1-3, bits 17-23 to 5-11, bit 28 to 12 and bits 2-3 to 13-14. Bit 4 is not produced here.
    // The result is ORed in so that groups already pending stay pending.
    uint32_t ds = 0;
    ds |= (r >> 11 & 1);
    ds |= (r >> 13 & 7) << 1;
    ds |= (r >> 17 & 0x7F) << 5;
    ds |= (r >> 28 & 1) << 12;
    ds |= (r >> 2 & 3) << 13;
    g.depthStencil |= uint16_t(ds);
    // Same kind of packing: dirty bits 4-9 become bits 0-5, bit 12 becomes bit 6 and bit 31
    // becomes bit 7.
    g.blend |= uint8_t((r >> 4 & 0x3F) | (r >> 12 & 1) << 6 | (r >> 31 & 1) << 7);
    if (r & (kGlRasterBlendEnable | kGlRasterLogicOpEnable | kGlRasterColorMask)) {
        // Marks output control, flag bits 8-15, for the bound colour targets only: a colourMask of
        // 0x05 gives 0x0500.
        g.targetFlags |= (s.targets.colourMask & 0xFF) << 8;
        if (chip14 && (r & kGlRasterBlendEnable))
            g.targetFlags |= kGlHwTargetKeyRebuild;
    }
    const __GlFragmentState &f = gc->fragment;
    if (r & kGlRasterColorMask)
        key.Set(kGlKeyColorWrite, (f.colorMask[0] | f.colorMask[1] | f.colorMask[2] | f.colorMask[3]) != 0);
    // The depth bits belong in this test because the code word drops operations by depth function
    // and enable, and the hints below depend on the depth write mask. The literal covers dirty
    // bits 17-23.
    const uint32_t stencilBits = kGlRasterDepthFunc | kGlRasterDepthMask | kGlRasterDepthTest | 0x00FE0000u;
    if (r & stencilBits) {
        const uint32_t w = __glHwStencilCodeWord(gc);
        s.stencilCodes = w;
        const __GlStencilSet &st = f.stencil;
        const bool on = gc->enables.stencilTest != 0;
        if (chip14)
            key.Set(kGlKeyDepthFailOps, on && (w & 0x000F000Fu) != 0);
        const auto testing = [](uint32_t func) { return func != GL_NEVER && func != GL_ALWAYS; };
        // Decides whether the stored stencil value is needed. Adding 1 to each operation nibble
        // sets its bit 2 or 3 exactly when the code is 3 or more: GL_REPLACE gives 2 + 1 = 3, no
        // match, and GL_INCR gives 3 + 1 = 4, a match. The highest code is 7, so no nibble carries
        // into the next. Changing the numbering in __glHwStencilOpCode would break this.
        key.Set(kGlKeyStencilRead,
                on && (testing(st.front.func) || testing(st.back.func) || ((w + 0x1110111u) & 0xCCC0CCCu) != 0));
        key.Set(kGlKeyFrontStencilOps, (w & 0xFFFFu) != 0);
        key.Set(kGlKeyBackStencilOps, (w >> 16) != 0);
        key.Set(kGlKeyStencilFuncs, on && !(st.front.func == GL_ALWAYS && st.back.func == GL_ALWAYS));
        key.Set(kGlKeyStencilTest, on);
        // The low byte of each face holds its depth-fail and stencil-fail codes. The bit is also
        // set when the stencil test is off, since w is then 0.
        key.Set(kGlKeyNoFailOps, (w & 0x00FF00FFu) == 0);
        // Bits 24 and 26 describe the front face, 25 and 27 the back. The lower one of each pair
        // says that neither fail operation is present, the upper one that neither stencil fail nor
        // depth pass is. Front codes 0x300 set bit 24 and clear bit 26. A face without operations,
        // or enabled depth writes, leaves its bits as they were.
        if (!f.depthWriteMask) {
            if (w & 0xFFFFu) {
                key.Set(kGlKeyStencilHint0, (w & 0xFFu) == 0);
                key.Set(kGlKeyStencilHint0 + 2, (w & 0xFF0u) == 0);
            }
            if (w >> 16) {
                key.Set(kGlKeyStencilHint0 + 1, (w & 0x00FF0000u) == 0);
                key.Set(kGlKeyStencilHint0 + 3, (w & 0x0FF00000u) == 0);
            }
        }
    }
    if (r & (kGlRasterDepthFunc | kGlRasterDepthMask | kGlRasterDepthTest | kGlRasterDepthBoundsTest)) {
        const bool on = gc->enables.depthTest != 0;
        const uint32_t func = f.depthFunc;
        key.Set(kGlKeyDepthTest, on);
        // GL_NEVER and GL_ALWAYS are decided without the stored depth. The bounds test compares
        // the stored depth, so it needs the read even with the depth test off.
        key.Set(kGlKeyDepthRead,
                (on && func != GL_NEVER && func != GL_ALWAYS) || gc->enables.depthBoundsTest);
        // OpenGL writes depth only while the depth test is enabled, so the write mask alone does
        // not set this bit.
        key.Set(kGlKeyDepthWrite, on && f.depthWriteMask && func != GL_NEVER);
        if (chip14) {
            key.Set(kGlKeyDepthAlwaysNe, func == GL_ALWAYS || func == GL_NOTEQUAL);
            key.Set(kGlKeyDepthNeverEq, func == GL_NEVER || func == GL_EQUAL);
            // A two-bit value, low bit in key bit 35: 0 for the less functions, 1 for the greater
            // ones, 2 for those without a direction. GL_EQUAL thus clears bit 35 and sets bit 36,
            // along with bit 34 from the line above.
            const uint32_t direction = func == GL_LESS || func == GL_LEQUAL       ? 0
                                       : func == GL_GREATER || func == GL_GEQUAL ? 1
                                                                                 : 2;
            key.Set(kGlKeyDepthDirection, direction & 1);
            key.Set(kGlKeyDepthDirection + 1, direction >> 1 & 1);
        }
    }
    if (s.family == 13 && (r & kGlRasterDepthRange)) {
        // Bit 11 records a reversed depth range, such as near 1 and far 0; equal values leave it
        // clear. The word is marked dirty only if the bit flips.
        if (Assign(s.vertexWord.word, 11, gc->raster.depthNear > gc->raster.depthFar))
            s.vertexWord.dirty |= 1u << 12;
    }
    if (r & kGlRasterDepthBoundsTest)
        key.Set(kGlKeyDepthBounds, gc->enables.depthBoundsTest != 0);
    // GL_ALWAYS rejects nothing, so an enabled test with that function is keyed as no test.
    if (r & (kGlRasterAlphaFunc | kGlRasterAlphaTest))
        key.Set(kGlKeyAlphaTest, gc->enables.alphaTest && f.alphaFunc != GL_ALWAYS);
}

// The primitive the stages see: the geometry shader's output with a GLSL
// geometry stage, else the draw's.
uint32_t EffectivePrimitive(const __GlContext *gc, const __GlHwState &s)
{
    if (s.kinds[1] == kGlHwKindGlsl)
        WGL_NOT_BUILT("the geometry shader's output primitive");
    return gc->draw.lastPrimitive;
}

void TranslatePrimitive(__GlContext *gc, __GlHwState &s, uint32_t p)
{
    __GlHwStateGroups &g = s.groups;
    __GlHwFixedStateKey &key = s.key;
    const __GlEnableState &e = gc->enables;
    const __GlPolygonState &poly = gc->raster.polygon;
    // Dirty bits from 8 upward map straight onto raster groups: bit 8 raises group 0. The mask
    // holds back groups 10, 12, 14 and 16, which are raised below only when the stipple or
    // smoothing they go with really switches.
    g.rasterMask |= (p >> 8) & 0x662BFFu;
    if (p & kGlPrimPointSize)
        g.clipFlags |= 1;
    if (p & (kGlPrimCullFaceMode | kGlPrimCullFace)) {
        const uint32_t face = poly.cullFaceMode;
        key.Set(kGlKeyCullFront, e.cullFace && (face == GL_FRONT || face == GL_FRONT_AND_BACK));
        key.Set(kGlKeyCullBack, e.cullFace && (face == GL_BACK || face == GL_FRONT_AND_BACK));
        g.primitiveFlags |= 1u << 3;
    }
    if (p & kGlPrimPolygonStipplePattern)
        WGL_NOT_BUILT("__glHwUploadPolygonStipple");
    const uint32_t prim = EffectivePrimitive(gc, s);
    const bool bothFill = poly.frontMode == GL_FILL && poly.backMode == GL_FILL;
    const bool polygonPrim = IsPolygonPrimitive(prim);
    if (p & (kGlPrimPolygonMode | kGlPrimPolygonStipplePattern | kGlPrimPolygonStipple | kGlPrimPrimitiveType)) {
        // Polygon stipple is emulated only if both faces are filled and the primitive is a
        // polygon. The result is compared with the emulation bit so that an unchanged answer
        // dirties nothing.
        const bool on = e.polygonStipple && !s.solidStipple && bothFill && polygonPrim;
        if (on != ((s.emulation >> 2 & 1) != 0)) {
            SetBit(s.emulation, 2, on);
            // The key bit covers all keyed emulations together, so it is recomputed from the whole
            // mask. If polygon stipple goes off while line stipple (bit 1) stays on, 0x02 & 0x17
            // is still nonzero and the key bit remains set.
            key.Set(kGlKeyEmulation, (s.emulation & kGlHwKeyedEmulations) != 0);
            SetBit(s.fragmentWord.word, 17, on);
            s.fragmentWord.dirty |= 1u << 12;
            g.rasterMask |= 1u << 10;
        }
        if ((p & kGlPrimPrimitiveType) && IsPolygonPrimitive(gc->draw.lastPrimitive))
            g.drawFlags |= kGlHwDrawLineMode;
    }
    if (p & kGlPrimLineStipplePattern)
        WGL_NOT_BUILT("__glHwUploadLineStipple");
    // One face in line mode is enough here, whereas the point test further down wants both faces
    // in point mode.
    const bool lineTest = IsLinePrimitive(prim) ||
                          ((poly.frontMode == GL_LINE || poly.backMode == GL_LINE) && polygonPrim);
    if (p & (kGlPrimPolygonMode | kGlPrimLineStipple | kGlPrimPrimitiveType)) {
        const bool on = e.lineStippleEffective && lineTest;
        if (on != ((s.emulation >> 1 & 1) != 0)) {
            s.fragmentWord.dirty |= 1u << 4;
            SetBit(s.emulation, 1, on);
            SetBit(s.fragmentWord.word, 5, on);
            g.rasterMask |= 1u << 14;
            key.Set(kGlKeyEmulation, (s.emulation & kGlHwKeyedEmulations) != 0);
            g.drawFlags |= kGlHwDrawLineStipple;
        }
    }
    if (p & (kGlPrimPolygonMode | kGlPrimLineSmooth | kGlPrimLineStipple | kGlPrimPrimitiveType)) {
        // Stippling takes precedence over smoothing, which is why a line-stipple change also leads
        // here. The key is not updated because emulation bit 3 is outside kGlHwKeyedEmulations.
        const bool on = e.lineSmooth && !e.lineStippleEffective && lineTest;
        if (on != ((s.emulation >> 3 & 1) != 0)) {
            s.fragmentWord.dirty |= 1u << 1;
            SetBit(s.emulation, 3, on);
            SetBit(s.fragmentWord.word, 1, on);
            g.rasterMask |= 1u << 12;
        }
    }
    if (p & (kGlPrimPolygonMode | kGlPrimPointSize | kGlPrimPointSmooth | kGlPrimPointSprite |
             kGlPrimPrimitiveType)) {
        const bool points =
            prim == GL_POINTS || (poly.frontMode == GL_POINT && poly.backMode == GL_POINT && polygonPrim);
        // The same fact is held in the linkage word and in all three stage words. They must change
        // together, so pointsDrawn guards them as one group.
        if (points != (s.pointsDrawn != 0)) {
            s.pointsDrawn = points;
            SetBit(s.linkageWord, 6, points);
            SetBit(s.fragmentWord.word, 0, points);
            SetBit(s.geometryWord.word, 6, points);
            SetBit(s.vertexWord.word, 6, points);
            g.drawFlags |= kGlHwDrawLinkage;
            s.fragmentWord.dirty |= 1u;
            s.geometryWord.dirty |= 1u << 1;
            s.vertexWord.dirty |= 1u << 1;
        }
        // Sprites take precedence over smoothing, and a point of size 1 or less is not smoothed.
        const bool smooth = points && e.pointSmooth && !e.pointSprite && gc->raster.point.size > 1.0f;
        if (smooth != ((s.emulation & 1) != 0)) {
            s.fragmentWord.dirty |= 1u << 14;
            SetBit(s.emulation, 0, smooth);
            SetBit(s.fragmentWord.word, 18, smooth);
            key.Set(kGlKeyEmulation, (s.emulation & kGlHwKeyedEmulations) != 0);
            g.rasterMask |= 1u << 16 | 1u << 21;
        }
        // Smooth points and sprites share this linkage bit, so going from one to the other leaves
        // the linkage unchanged.
        if (Assign(s.linkageWord, 5, smooth || (points && e.pointSprite)))
            g.drawFlags |= kGlHwDrawLinkage;
    }
    if (p & kGlPrimPrimitiveType) {
        const uint32_t code = __glHwPrimitiveCode(gc->draw.lastPrimitive);
        if (AdjacencyClass(code) != AdjacencyClass(g.primitiveCode))
            WGL_NOT_BUILT("the shader-variant re-check of an adjacency change");
        g.primitiveFlags |= 1u << 1;
        g.primitiveCode = code;
    }
    if (p & kGlPrimFogCoordSource) {
        SetBit(s.fragmentWord.word, 21, gc->fog.coordinateSource == GL_FRAGMENT_DEPTH);
        s.fragmentWord.dirty |= 1u << 22;
    }
}

void TranslateMultisample(__GlContext *gc, __GlHwState &s, uint32_t m)
{
    __GlHwStateGroups &g = s.groups;
    // Dirty bits 5-9 become bits 0-4 of the group mask.
    g.miscOutput |= uint8_t(m >> 5 & 0x1F);
    if (m & kGlMsMultisample)
        g.rasterMask |= 1u << 11;
    if (m & kGlMsProjection) {
        // A new projection moves the clip-space planes even when the eye-space equations are
        // untouched, so all supported ones are marked. With a limit of 6 the mask is 0x3F; the cap
        // at 15 keeps it within the plane arrays.
        const uint32_t planes = gc->limits.maxClipPlanes < kGlHwClipPlanes ? gc->limits.maxClipPlanes : kGlHwClipPlanes;
        s.clipRederive |= (1u << planes) - 1;
    }
    if (m & (kGlMsMultisample | kGlMsSampleAlphaToCoverage))
        s.key.Set(kGlKeyAlphaToCoverage, gc->enables.multisample && gc->enables.sampleAlphaToCoverage);
    if (m & kGlMsRenderMode)
        g.primitiveFlags |= 1u << 2;
    if (m & kGlMsRasterizerDiscard) {
        g.geometryFlags |= 1u << 4;
        s.rasterizerDiscard = gc->enables.rasterizerDiscard;
    }
    if (m & kGlMsFramebufferSrgb)
        g.targetFlags |= s.targets.colourMask & 0xFF;
}

void TranslateShading(__GlContext *gc, __GlHwState &s, uint32_t w)
{
    __GlHwStateGroups &g = s.groups;
    if (w & kGlShadeModel) {
        g.rasterMask |= 1u << 15;
        const bool flat = gc->lighting.shadeModel == GL_FLAT;
        // Flat and smooth have a bit each, and exactly one of the pair is set afterwards in both
        // words. Setting one without clearing the other would break that.
        SetBit(s.fragmentWord.word, 6, flat);
        SetBit(s.linkageWord, 8, flat);
        SetBit(s.fragmentWord.word, 7, !flat);
        SetBit(s.linkageWord, 9, !flat);
        s.fragmentWord.dirty |= 1u << 5;
        g.drawFlags |= kGlHwDrawLinkage;
    }
    // Linkage bit 2 follows the lighting model only for the fixed vertex stage. For the other
    // kinds __glHwTranslateRenderState takes it from the program two-side enable.
    if ((w & kGlShadeTwoSide) && s.kinds[0] == kGlHwKindFixed) {
        if (Assign(s.linkageWord, 2, gc->lighting.twoSide != 0))
            g.drawFlags |= kGlHwDrawLinkage;
    }
}

void TranslateClipPlanes(__GlContext *gc, __GlHwState &s, uint32_t w)
{
    // The dirty word has two halves: bits 16-30 report changed enables, bits 0-14 changed
    // equations. The enables replace the low six bits of the vertex and geometry words, and the
    // bits above them are kept.
    if (w & 0x7FFF0000u) {
        const uint32_t enabled = gc->enables.clipPlaneEnables & 0x3F;
        s.vertexWord.word = (s.vertexWord.word & ~0x3Fu) | enabled;
        s.geometryWord.word = (s.geometryWord.word & ~0x3Fu) | enabled;
        s.vertexWord.dirty |= 1;
        s.geometryWord.dirty |= 1;
    }
    const uint32_t equations = w & 0x7FFFu;
    s.clipRederive |= equations;
    for (uint32_t i = 0; i < kGlMaxClipPlanes; i++) {
        if (!(equations >> i & 1))
            continue;
        s.eyePlanes[i].flag = 0;
        std::memcpy(s.eyePlanes[i].v, gc->raster.clipPlanes[i], sizeof s.eyePlanes[i].v);
    }
}

void DeriveClipSpacePlanes(__GlContext *gc, __GlHwState &s)
{
    // With no plane enabled the work is put off, and clipRederive keeps its bits. The marked
    // planes are then derived at the first translation that finds a plane enabled.
    if (!(gc->enables.clipPlaneEnables & 0x3F) || !s.clipRederive)
        return;
    __GlMatrixEntry *projection = gc->transform.projection.top;
    for (uint32_t i = 0; i < kGlHwClipPlanes; i++) {
        if (!(s.clipRederive >> i & 1))
            continue;
        const float *eye = i < kGlMaxClipPlanes ? gc->raster.clipPlanes[i] : s.eyePlanes[i].v;
        // Starts as a copy of the eye-space plane, so without a projection matrix the plane passes
        // through unchanged. Plane equations transform by the inverse of the matrix that moves
        // points.
        float out[4] = {eye[0], eye[1], eye[2], eye[3]};
        if (projection)
            __glTransformByInverseMatrix(gc, projection, eye, out, false);
        s.clipPlanes[i].flag = 0;
        std::memcpy(s.clipPlanes[i].v, out, sizeof out);
    }
    // Planes 0-5 take bits 1-6, since bit 0 is the point-size flag set in TranslatePrimitive.
    // Planes 0 and 2 give 0x05 << 1 = 0x0A.
    s.groups.clipFlags |= uint8_t((s.clipRederive & 0x3F) << 1);
    s.clipRederive = 0;
}

} // namespace

// Runs each translator whose dirty word has a bit it handles. Groups and stage words accumulate,
// so a call adds to what is pending rather than replacing it.
void __glHwTranslateRenderState(__GlContext *gc)
{
    __GlHwContext *hw = __glHwContextOf(gc);
    __GlHwState &s = hw->state;
    const __GlDirtyBlock &d = gc->dirty;
    const uint32_t raster = d.word[kGlDirtyRaster];
    // Clear values alone do not affect how a draw is set up, so they do not start the raster
    // translation.
    if (raster & ~(kGlRasterClearColor | kGlRasterClearDepth | kGlRasterClearStencil | kGlRasterClearAccum))
        TranslateRaster(gc, s, raster);
    const uint32_t primitive = d.word[kGlDirtyPrimitive];
    if (primitive & 0xE7FEFF41u)
        TranslatePrimitive(gc, s, primitive);
    const uint32_t multisample = d.word[kGlDirtyMultisample];
    if (multisample & 0x183E5u)
        TranslateMultisample(gc, s, multisample);
    const uint32_t shading = d.word[kGlDirtyShading];
    if (shading & (kGlShadeModel | kGlShadeTwoSide))
        TranslateShading(gc, s, shading);
    if (const uint32_t planes = d.word[kGlDirtyClipPlanes])
        TranslateClipPlanes(gc, s, planes);
    if (d.unitMask)
        __glHwTranslateTextureUnits(gc, hw);
    if ((d.word[kGlDirtyPrograms] & kGlProgVertexTwoSide) && s.kinds[0] != kGlHwKindFixed) {
        if (Assign(s.linkageWord, 2, gc->enables.vertexProgramTwoSide != 0))
            s.groups.drawFlags |= kGlHwDrawLinkage;
    }
    // Comes after the multisample and clip-plane steps because both add to clipRederive. It is
    // called whatever is dirty, since planes may still be waiting from an earlier translation.
    DeriveClipSpacePlanes(gc, s);
}
