// Fragment and framebuffer state: each setter refuses inside glBegin/glEnd,
// checks its arguments, closes pending vertex work, stores and marks the
// raster dirty word. The buffer setters resolve the requested buffer against
// the configuration (stereo, double-buffered, auxiliary buffers) and mark
// the software copy's pixel path.
#include "context/fragment.h"

#include "context/context.h"
#include "context/entries.h"
#include "context/extensions.h"

namespace gl_fragment
{

// Several checks below subtract the first value of a run and compare the distance, so the runs
// compared this way (tests, factors, logic ops, auxiliary buffers, colour attachments) must stay
// contiguous and unsigned. A value below the run wraps to a huge number and fails the same single
// comparison.
constexpr uint32_t GL_NONE = 0;
constexpr uint32_t GL_ZERO = 0;
constexpr uint32_t GL_ONE = 1;
constexpr uint32_t GL_NEVER = 0x0200;
constexpr uint32_t GL_LESS = 0x0201;
constexpr uint32_t GL_ALWAYS = 0x0207;
constexpr uint32_t GL_SRC_COLOR = 0x0300;
constexpr uint32_t GL_SRC_ALPHA_SATURATE = 0x0308;
constexpr uint32_t GL_FRONT_LEFT = 0x0400;
constexpr uint32_t GL_FRONT_RIGHT = 0x0401;
constexpr uint32_t GL_BACK_LEFT = 0x0402;
constexpr uint32_t GL_BACK_RIGHT = 0x0403;
constexpr uint32_t GL_FRONT = 0x0404;
constexpr uint32_t GL_BACK = 0x0405;
constexpr uint32_t GL_LEFT = 0x0406;
constexpr uint32_t GL_RIGHT = 0x0407;
constexpr uint32_t GL_FRONT_AND_BACK = 0x0408;
constexpr uint32_t GL_AUX0 = 0x0409;
constexpr uint32_t GL_AUX3 = 0x040C;
constexpr uint32_t GL_LOGIC_OP = 0x0BF1;
constexpr uint32_t GL_CLEAR = 0x1500;
constexpr uint32_t GL_COPY = 0x1503;
constexpr uint32_t GL_INVERT = 0x150A;
constexpr uint32_t GL_KEEP = 0x1E00;
constexpr uint32_t GL_REPLACE = 0x1E01;
constexpr uint32_t GL_INCR = 0x1E02;
constexpr uint32_t GL_DECR = 0x1E03;
constexpr uint32_t GL_CONSTANT_COLOR = 0x8001;
constexpr uint32_t GL_ONE_MINUS_CONSTANT_ALPHA = 0x8004;
constexpr uint32_t GL_FUNC_ADD = 0x8006;
constexpr uint32_t GL_MIN = 0x8007;
constexpr uint32_t GL_MAX = 0x8008;
constexpr uint32_t GL_FUNC_SUBTRACT = 0x800A;
constexpr uint32_t GL_FUNC_REVERSE_SUBTRACT = 0x800B;
constexpr uint32_t GL_INCR_WRAP = 0x8507;
constexpr uint32_t GL_DECR_WRAP = 0x8508;
constexpr uint32_t GL_CLAMP_VERTEX_COLOR = 0x891A;
constexpr uint32_t GL_CLAMP_FRAGMENT_COLOR = 0x891B;
constexpr uint32_t GL_CLAMP_READ_COLOR = 0x891C;
constexpr uint32_t GL_FIXED_ONLY = 0x891D;
constexpr uint32_t GL_COLOR_ATTACHMENT0 = 0x8CE0;
constexpr uint32_t GL_COLOR_ATTACHMENT7 = 0x8CE7;
constexpr uint32_t GL_TRUE = 1;
constexpr uint32_t GL_FALSE = 0;

// The configuration words the buffer resolution reads.
enum : uint32_t {
    // Indices into gc->config.words, not bit flags. Most are read as zero or non-zero; kConfigAux
    // holds a count, kConfigRedMask a mask and kConfigLayer a plane number.
    kConfigRgba = 0,
    kConfigDouble = 2,
    kConfigStereo = 4,
    kConfigRedMask = 15,
    kConfigAux = 27,
    kConfigLayer = 30
};

// A buffer the configuration lacks.
constexpr uint32_t kMissingBuffer = GL_INVALID_OPERATION;

// The extension's row is found at compile time. Whether the extension is offered is still asked at
// run time, in IsEquation.
constexpr uint32_t kBlendLogicOpRow = __glExtensionRowOf("GL_EXT_blend_logic_op");

// One unsigned comparison covers 0x0200 to 0x0207. For example 0x0204 gives 4 and passes, while
// 0x01FF wraps to 0xFFFFFFFF and fails.
bool IsCompare(uint32_t f)
{
    return f - GL_NEVER <= GL_ALWAYS - GL_NEVER;
}

bool IsStencilOp(uint32_t op)
{
    switch (op) {
    case GL_ZERO:
    case GL_INVERT:
    case GL_KEEP:
    case GL_REPLACE:
    case GL_INCR:
    case GL_DECR:
    case GL_INCR_WRAP:
    case GL_DECR_WRAP:
        return true;
    default:
        return false;
    }
}

// Accepts zero, one, 0x0300 to 0x0307 and the constant-colour run 0x8001 to 0x8004. The strict
// less-than in the middle range leaves out GL_SRC_ALPHA_SATURATE (0x0308), which IsSrcFactor adds
// back for sources only.
bool IsDstFactor(uint32_t f)
{
    return f == GL_ZERO || f == GL_ONE || f - GL_SRC_COLOR < GL_SRC_ALPHA_SATURATE - GL_SRC_COLOR ||
           f - GL_CONSTANT_COLOR <= GL_ONE_MINUS_CONSTANT_ALPHA - GL_CONSTANT_COLOR;
}

bool IsSrcFactor(uint32_t f)
{
    return f == GL_SRC_ALPHA_SATURATE || IsDstFactor(f);
}

// GL_LOGIC_OP counts as an equation only while its extension is offered, so the same call can
// succeed on one context setup and give GL_INVALID_ENUM on another.
bool IsEquation(uint32_t mode)
{
    switch (mode) {
    case GL_FUNC_ADD:
    case GL_MIN:
    case GL_MAX:
    case GL_FUNC_SUBTRACT:
    case GL_FUNC_REVERSE_SUBTRACT:
        return true;
    case GL_LOGIC_OP:
        return __glExtensionOffered(kBlendLogicOpRow);
    default:
        return false;
    }
}

// A zero RGBA word means a colour-index configuration. The blend function and equation setters use
// this to drop calls, and the defaults use it to choose the index write mask.
bool ColourIndex(const __GlContext *gc)
{
    return gc->config.words[kConfigRgba] == 0;
}

// Calls a back-end procedure by slot number. An empty slot is skipped and reads as 0, so a caller
// can't tell it from a procedure that returned 0. The third argument is fixed at 0 and the result
// is cut to 32 bits.
uint32_t CallHw(__GlContext *gc, uint32_t slot, uintptr_t a = 0, uintptr_t b = 0)
{
    __GlHwProc proc = gc->hwProcs.slot[slot];
    return proc ? uint32_t(proc(gc, a, b, 0)) : 0;
}

void MarkRaster(__GlContext *gc, uint32_t bits)
{
    __glMarkDirty(gc->dirty, kGlDirtyRaster, bits);
}

// The names of the framebuffers bound for drawing and reading (0: the
// window system's).
uint32_t DrawFramebufferName(const __GlContext *gc)
{
    // A null pointer also means the window system's framebuffer. DrawBuffer and DrawBuffers test
    // this name to decide whether the request belongs to a framebuffer object.
    return gc->framebuffer.drawFramebuffer ? gc->framebuffer.drawFramebuffer->name : 0;
}
uint32_t ReadFramebufferName(const __GlContext *gc)
{
    return gc->framebuffer.readFramebuffer ? gc->framebuffer.readFramebuffer->name : 0;
}

// The vertex front end's batch-caching permission follows the draw buffer.
void UpdateBatchCaching(__GlContext *)
{
    WGL_NOT_BUILT("the batch-caching permission");
}

// ---- Stencil -----------------------------------------------------------------------

void SetFunc(__GlStencilFace &face, uint32_t func, int32_t ref, uint32_t mask)
{
    // Only the test part of the face changes. The operations and the write mask have their own
    // setters and must survive this call.
    face.func = func;
    face.ref = ref;
    face.valueMask = mask;
}

void SetOps(__GlStencilFace &face, uint32_t fail, uint32_t zfail, uint32_t zpass)
{
    face.fail = fail;
    face.depthFail = zfail;
    face.depthPass = zpass;
}

// Picks the face of the two-sided set that the non-separate setters also write. Anything other
// than GL_BACK selects the front, in line with the GL_FRONT default.
__GlStencilFace &ActiveTwoSided(__GlContext *gc)
{
    __GlStencilSet &two = gc->fragment.stencilTwoSided;
    return gc->fragment.activeStencilFace == GL_BACK ? two.back : two.front;
}

// The faces a separate setter writes, with their raster bits; false for a
// face that is none of the three.
bool FacesOf(uint32_t face, bool *front, bool *back)
{
    *front = face == GL_FRONT || face == GL_FRONT_AND_BACK;
    *back = face == GL_BACK || face == GL_FRONT_AND_BACK;
    return *front || *back;
}

// Writes both one-sided faces and the active two-sided face. Keeping both sets current lets
// validation take the effective state from either one without replaying calls.
void WINAPI StencilFunc(uint32_t func, int32_t ref, uint32_t mask)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (!IsCompare(func)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // Vertices already queued were given under the old state, so the flush has to come before the
    // first store. The other setters that flush keep the same order.
    __glFlushVertexWork(gc);
    // A negative reference is stored as 0, so -3 becomes 0. There is no upper limit here: 300 is
    // stored as 300, whatever the stencil depth.
    ref = ref < 0 ? 0 : ref;
    __GlFragmentState &f = gc->fragment;
    SetFunc(f.stencilOneSided.front, func, ref, mask);
    SetFunc(f.stencilOneSided.back, func, ref, mask);
    SetFunc(ActiveTwoSided(gc), func, ref, mask);
    MarkRaster(gc, kGlRasterStencilFrontFunc | kGlRasterStencilBackFunc);
}

// Writes only the one-sided set. The two-sided set and its active face are left alone, unlike in
// StencilFunc.
void WINAPI StencilFuncSeparate(uint32_t face, uint32_t func, int32_t ref, uint32_t mask)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (!IsCompare(func)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    __glFlushVertexWork(gc); // a bad face is refused after the flush
    bool front, back;
    if (!FacesOf(face, &front, &back)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    ref = ref < 0 ? 0 : ref;
    if (front)
        SetFunc(gc->fragment.stencilOneSided.front, func, ref, mask);
    if (back)
        SetFunc(gc->fragment.stencilOneSided.back, func, ref, mask);
    // Marks only the faces written. GL_BACK gives just the back bit and GL_FRONT_AND_BACK gives
    // both; FacesOf has already ruled out the case where neither is set.
    MarkRaster(gc, (front ? uint32_t(kGlRasterStencilFrontFunc) : 0) |
                       (back ? uint32_t(kGlRasterStencilBackFunc) : 0));
}

// Takes one function per face but a single reference and mask shared by both. It has no face
// argument, so both faces are rewritten and marked each time.
void WINAPI StencilFuncSeparateATI(uint32_t frontFunc, uint32_t backFunc, int32_t ref, uint32_t mask)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (!IsCompare(frontFunc) || !IsCompare(backFunc)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    __glFlushVertexWork(gc);
    ref = ref < 0 ? 0 : ref;
    SetFunc(gc->fragment.stencilOneSided.front, frontFunc, ref, mask);
    SetFunc(gc->fragment.stencilOneSided.back, backFunc, ref, mask);
    MarkRaster(gc, kGlRasterStencilFrontFunc | kGlRasterStencilBackFunc);
}

void WINAPI StencilOp(uint32_t fail, uint32_t zfail, uint32_t zpass)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    // All three operations are checked before anything is stored, so one bad value leaves the
    // whole face state as it was.
    if (!IsStencilOp(fail) || !IsStencilOp(zfail) || !IsStencilOp(zpass)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    __glFlushVertexWork(gc);
    SetOps(gc->fragment.stencilOneSided.front, fail, zfail, zpass);
    SetOps(gc->fragment.stencilOneSided.back, fail, zfail, zpass);
    // The two-sided set receives the operations on its active face only; its other face keeps what
    // it had.
    SetOps(ActiveTwoSided(gc), fail, zfail, zpass);
    MarkRaster(gc, kGlRasterStencilFrontOp | kGlRasterStencilBackOp);
}

void WINAPI StencilOpSeparate(uint32_t face, uint32_t fail, uint32_t zfail, uint32_t zpass)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (!IsStencilOp(fail) || !IsStencilOp(zfail) || !IsStencilOp(zpass)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // The face is checked after the flush here too, so a bad face ends the pending batch but
    // changes no stencil state.
    __glFlushVertexWork(gc);
    bool front, back;
    if (!FacesOf(face, &front, &back)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    if (front)
        SetOps(gc->fragment.stencilOneSided.front, fail, zfail, zpass);
    if (back)
        SetOps(gc->fragment.stencilOneSided.back, fail, zfail, zpass);
    MarkRaster(gc, (front ? uint32_t(kGlRasterStencilFrontOp) : 0) |
                       (back ? uint32_t(kGlRasterStencilBackOp) : 0));
}

// Only chooses which two-sided face later StencilFunc, StencilOp and StencilMask calls write. No
// stencil value changes, so no raster bit is marked.
void WINAPI ActiveStencilFace(uint32_t face)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (face != GL_FRONT && face != GL_BACK) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    __glFlushVertexWork(gc);
    gc->fragment.activeStencilFace = face;
}

// Any mask is valid, so there is no argument check. As with StencilFunc, both one-sided faces and
// the active two-sided face take the value.
void WINAPI StencilMask(uint32_t mask)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    gc->fragment.stencilOneSided.front.writeMask = gc->fragment.stencilOneSided.back.writeMask = mask;
    ActiveTwoSided(gc).writeMask = mask;
    MarkRaster(gc, kGlRasterStencilFrontMask | kGlRasterStencilBackMask);
}

void WINAPI StencilMaskSeparate(uint32_t face, uint32_t mask)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    bool front, back;
    if (!FacesOf(face, &front, &back)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    if (front)
        gc->fragment.stencilOneSided.front.writeMask = mask;
    if (back)
        gc->fragment.stencilOneSided.back.writeMask = mask;
    MarkRaster(gc, (front ? uint32_t(kGlRasterStencilFrontMask) : 0) |
                       (back ? uint32_t(kGlRasterStencilBackMask) : 0));
}

// The value is stored as given, negative ones included; it is not masked to the stencil depth
// here.
void WINAPI ClearStencil(int32_t s)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    gc->fragment.clearStencil = s;
    MarkRaster(gc, kGlRasterClearStencil);
}

// ---- Blending, tests and logic op --------------------------------------------------

void WINAPI BlendColor(float r, float g, float b, float a)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    // The four components are stored unclamped.
    float *c = gc->fragment.blendColor;
    c[0] = r, c[1] = g, c[2] = b, c[3] = a;
    MarkRaster(gc, kGlRasterBlendColor);
}

// Shared tail of the two blend-function setters. Arguments must already be checked, and they come
// as the RGB pair followed by the alpha pair, not as both sources and then both destinations.
void StoreBlendFunc(__GlContext *gc, uint32_t srcRgb, uint32_t dstRgb, uint32_t srcAlpha, uint32_t dstAlpha)
{
    __glFlushVertexWork(gc);
    __GlFragmentState &f = gc->fragment;
    f.blendSrcRgb = srcRgb;
    f.blendDstRgb = dstRgb;
    f.blendSrcAlpha = srcAlpha;
    f.blendDstAlpha = dstAlpha;
    MarkRaster(gc, kGlRasterBlendFunc);
}

void WINAPI BlendFunc(uint32_t s, uint32_t d)
{
    __GlContext *gc = __glCurrentContext();
    // In a colour-index configuration the call is dropped with no error. This comes before the
    // factor check, so even a bad factor goes unreported there.
    if (__glRefusedInsideBegin(gc) || ColourIndex(gc))
        return;
    if (!IsSrcFactor(s) || !IsDstFactor(d)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    const __GlFragmentState &f = gc->fragment;
    // All four stored factors must match before the call can be skipped. BlendFuncSeparate may
    // have left alpha factors that differ from the RGB ones, and comparing only the RGB pair would
    // then lose a real change. Returning here also avoids the flush, so repeated calls don't break
    // up a batch.
    if (f.blendSrcRgb == s && f.blendSrcAlpha == s && f.blendDstRgb == d && f.blendDstAlpha == d)
        return;
    StoreBlendFunc(gc, s, d, s, d);
}

void WINAPI BlendFuncSeparate(uint32_t srcRgb, uint32_t dstRgb, uint32_t srcAlpha, uint32_t dstAlpha)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc) || ColourIndex(gc))
        return;
    if (!IsSrcFactor(srcRgb) || !IsDstFactor(dstRgb) || !IsSrcFactor(srcAlpha) || !IsDstFactor(dstAlpha)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    StoreBlendFunc(gc, srcRgb, dstRgb, srcAlpha, dstAlpha);
}

// Shared tail of the two equation setters. It expects checked modes, and it flushes and marks even
// when the equations are unchanged.
void StoreEquations(__GlContext *gc, uint32_t rgb, uint32_t alpha)
{
    __glFlushVertexWork(gc);
    gc->fragment.blendEquationRgb = rgb;
    gc->fragment.blendEquationAlpha = alpha;
    MarkRaster(gc, kGlRasterBlendEquation);
}

void WINAPI BlendEquation(uint32_t mode)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc) || ColourIndex(gc))
        return;
    if (!IsEquation(mode)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // One mode serves for both, which also overwrites a separate alpha equation set earlier.
    StoreEquations(gc, mode, mode);
}

void WINAPI BlendEquationSeparate(uint32_t rgb, uint32_t alpha)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc) || ColourIndex(gc))
        return;
    if (!IsEquation(rgb) || !IsEquation(alpha)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    StoreEquations(gc, rgb, alpha);
}

void WINAPI AlphaFunc(uint32_t func, float ref)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (!IsCompare(func)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    __glFlushVertexWork(gc);
    gc->fragment.alphaFunc = func;
    // The reference is stored as given, without clamping to the range 0 to 1.
    gc->fragment.alphaRef = ref;
    MarkRaster(gc, kGlRasterAlphaFunc);
}

void WINAPI DepthFunc(uint32_t func)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (!IsCompare(func)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    __glFlushVertexWork(gc);
    gc->fragment.depthFunc = func;
    MarkRaster(gc, kGlRasterDepthFunc);
}

void WINAPI LogicOp(uint32_t op)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    // The sixteen logic ops run from 0x1500 to 0x150F. GL_COPY (0x1503) gives 3 and passes; 0x1510
    // gives 16 and is refused, and values below GL_CLEAR wrap and are refused too.
    if (op - GL_CLEAR >= 16) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    __glFlushVertexWork(gc);
    gc->fragment.logicOp = op;
    MarkRaster(gc, kGlRasterLogicOp);
}

// ---- Clear values and masks --------------------------------------------------------

void WINAPI ClearColor(float r, float g, float b, float a)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    // Floats and integers share one union, so this overwrites a colour set through
    // ClearColorInteger. The union keeps no record of which form was written last. The components
    // are not clamped.
    float *c = gc->fragment.clearColor.f;
    c[0] = r, c[1] = g, c[2] = b, c[3] = a;
    MarkRaster(gc, kGlRasterClearColor);
}

// glClearColorIiEXT and glClearColorIuiEXT: the four words as given.
void WINAPI ClearColorInteger(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    // Signed and unsigned callers can share this function because the bits are stored untouched: a
    // signed -1 is kept as 0xFFFFFFFF.
    uint32_t *c = gc->fragment.clearColor.u;
    c[0] = r, c[1] = g, c[2] = b, c[3] = a;
    MarkRaster(gc, kGlRasterClearColor);
}

// trunc(c) as a palette index, saturated (NaN and negatives give 0).
uint32_t PaletteIndex(float c)
{
    // Written as a negated greater-than so that NaN, which fails every ordered comparison, takes
    // this branch too.
    if (!(c > 0.0f))
        return 0;
    // The constant rounds to 4294967296 as a float. Anything at or above that would not fit the
    // cast below, which would be undefined, so it saturates. The largest float under it,
    // 4294967040, still converts exactly.
    if (c >= 4294967295.0f)
        return 0xFFFFFFFFu;
    return uint32_t(c);
}

// Stores the index as a float and, on a layer plane with a palette callback, first sets the RGBA
// clear colour from the palette. Without a plane or a callback only the index is stored.
void WINAPI ClearIndex(float c)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    // A layer plane clears to its palette's colour of the index.
    if (const uint32_t plane = gc->config.words[kConfigLayer]; plane && gc->os.layerPaletteEntry) {
        // The index is truncated and saturated before the lookup, so 3.9 asks for entry 3 and -1
        // for entry 0.
        const uint32_t colour = gc->os.layerPaletteEntry(int32_t(plane), gc->os.wglContext, PaletteIndex(c));
        // The palette colour holds red in the low byte, then green, then blue. 0x00FF8000 becomes
        // red 0, green 128/255 (about 0.502) and blue 1. Alpha is set to 0. ClearColor goes
        // through its own checks, flush and marking.
        ClearColor(float(colour & 0xFF) / 255.0f, float(colour >> 8 & 0xFF) / 255.0f,
                   float(colour >> 16 & 0xFF) / 255.0f, 0.0f);
    }
    gc->fragment.clearIndex = c;
    // The clear index shares the clear colour's raster bit, so validation must look at both when
    // that bit is set.
    MarkRaster(gc, kGlRasterClearColor);
}

float Clamp(float v, float low, float high)
{
    return v < low ? low : v > high ? high : v;
}

void WINAPI ClearDepth(double d)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    // The double is narrowed to float before clamping, so the stored depth has float precision.
    // 1.5 is stored as 1 and -0.25 as 0.
    gc->fragment.clearDepth = Clamp(float(d), 0.0f, 1.0f);
    MarkRaster(gc, kGlRasterClearDepth);
}

void WINAPI ClearAccum(float r, float g, float b, float a)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    float *c = gc->fragment.clearAccum;
    // Accumulation values are signed, so the range is -1 to 1 rather than 0 to 1: -2 becomes -1
    // and 0.5 stays.
    c[0] = Clamp(r, -1.0f, 1.0f), c[1] = Clamp(g, -1.0f, 1.0f), c[2] = Clamp(b, -1.0f, 1.0f),
    c[3] = Clamp(a, -1.0f, 1.0f);
    MarkRaster(gc, kGlRasterClearAccum);
}

void WINAPI IndexMask(uint32_t mask)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    gc->fragment.indexWriteMask = mask;
    // The index mask has no bit of its own; it is reported through the colour mask's.
    MarkRaster(gc, kGlRasterColorMask);
}

// The target picks both the field to write and the raster bits to mark, and it is checked before
// the clamp value. Nothing is written until both are valid.
void WINAPI ClampColor(uint32_t target, uint32_t clamp)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    __GlFragmentState &f = gc->fragment;
    uint32_t *setting;
    uint32_t marks;
    switch (target) {
    case GL_CLAMP_VERTEX_COLOR:
        setting = &f.clampVertex, marks = kGlRasterVertexClamp;
        break;
    case GL_CLAMP_FRAGMENT_COLOR:
        setting = &f.clampFragment, marks = kGlRasterFragmentClamp;
        break;
    case GL_CLAMP_READ_COLOR:
        setting = &f.clampRead, marks = 0; // read clamping is applied by the pixel paths
        break;
    default:
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    if (clamp != GL_FALSE && clamp != GL_TRUE && clamp != GL_FIXED_ONLY) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // An unchanged setting returns before the flush, so repeating it does not end the batch.
    if (*setting == clamp)
        return;
    __glFlushVertexWork(gc);
    *setting = clamp;
    // The read clamp has no raster bit. It raises only the raster group's bit in the summary word
    // and leaves the raster word itself alone.
    if (marks)
        MarkRaster(gc, marks);
    else
        gc->dirty.word[kGlDirtySummary] |= 1u << kGlDirtyRaster;
}

// ---- Draw and read buffers ---------------------------------------------------------

struct Buffers {
    // A reduced view of the configuration, so the resolving functions below depend on these three
    // values and not on the whole context.
    bool stereo, doubled;
    uint32_t aux;
};

Buffers BuffersOf(const __GlContext *gc)
{
    return {gc->config.words[kConfigStereo] != 0, gc->config.words[kConfigDouble] != 0,
            gc->config.words[kConfigAux]};
}

// A GL_AUXi value: bit 0x400 set, at or above GL_AUX0.
bool IsAux(uint32_t buf)
{
    // The bit test is loose: GL_COLOR_ATTACHMENT0 (0x8CE0) also has 0x400 set and passes. The
    // caller's count check then refuses it as a missing buffer, GL_INVALID_OPERATION, where a
    // value such as 1 gives GL_INVALID_ENUM.
    return (buf & 0x400) && buf >= GL_AUX0;
}

// The window-system draw buffer a request names in entry 0; 0 with *out set,
// or the error.
uint32_t ResolveDrawBuffer(const Buffers &c, uint32_t buf, uint32_t *out)
{
    // Names covering several buffers are narrowed to those that exist. The result may be written
    // even when an error is returned, and is not written for an unknown value, so callers must use
    // it only on a 0 return.
    const bool s = c.stereo, d = c.doubled;
    switch (buf) {
    case GL_NONE:
    case GL_FRONT_LEFT:
        *out = buf;
        return 0;
    case GL_FRONT_RIGHT:
        *out = buf;
        return s ? 0 : kMissingBuffer;
    case GL_BACK_LEFT:
        *out = buf;
        return d ? 0 : kMissingBuffer;
    case GL_BACK_RIGHT:
        *out = buf;
        return s && d ? 0 : kMissingBuffer;
    // GL_FRONT covers left and right. Without stereo only the left one exists, so the name becomes
    // GL_FRONT_LEFT.
    case GL_FRONT:
        *out = s ? GL_FRONT : GL_FRONT_LEFT;
        return 0;
    case GL_BACK:
        *out = s ? GL_BACK : GL_BACK_LEFT;
        return d ? 0 : kMissingBuffer;
    // GL_LEFT covers front and back. In a single-buffered configuration it shrinks to
    // GL_FRONT_LEFT and still succeeds, whereas GL_RIGHT below needs stereo.
    case GL_LEFT:
        *out = d ? GL_LEFT : GL_FRONT_LEFT;
        return 0;
    case GL_RIGHT:
        *out = d ? GL_RIGHT : GL_FRONT_RIGHT;
        return s ? 0 : kMissingBuffer;
    // This name never fails, since the front left buffer is there in each case. Stereo and double
    // keep it whole; stereo alone leaves the two front buffers (GL_FRONT); double alone leaves the
    // two left ones (GL_LEFT); neither leaves GL_FRONT_LEFT.
    case GL_FRONT_AND_BACK:
        *out = s && d ? GL_FRONT_AND_BACK : s ? GL_FRONT : d ? GL_LEFT : GL_FRONT_LEFT;
        return 0;
    default:
        if (!IsAux(buf))
            return GL_INVALID_ENUM;
        *out = buf;
        // With two auxiliary buffers, GL_AUX0 and GL_AUX0 + 1 give 0 and 1 and pass, and the next
        // one gives 2 and is reported missing.
        return buf - GL_AUX0 < c.aux ? 0 : kMissingBuffer;
    }
}

// Reading takes exactly one buffer, so group names settle on a single member instead of staying a
// group. GL_BACK becomes GL_BACK_LEFT even in stereo, where the drawing version keeps GL_BACK.
uint32_t ResolveReadBuffer(const Buffers &c, uint32_t buf, uint32_t *out)
{
    const bool s = c.stereo, d = c.doubled;
    switch (buf) {
    case GL_NONE:
    case GL_FRONT_LEFT:
        *out = buf;
        return 0;
    // GL_RIGHT means the front right buffer for reading, so it needs stereo but not double
    // buffering.
    case GL_FRONT_RIGHT:
    case GL_RIGHT:
        *out = GL_FRONT_RIGHT;
        return s ? 0 : kMissingBuffer;
    case GL_BACK_LEFT:
    case GL_BACK:
        *out = GL_BACK_LEFT;
        return d ? 0 : kMissingBuffer;
    case GL_BACK_RIGHT:
        *out = buf;
        return s && d ? 0 : kMissingBuffer;
    case GL_FRONT:
    case GL_LEFT:
        *out = GL_FRONT_LEFT;
        return 0;
    default:
        if (!IsAux(buf))
            return GL_INVALID_ENUM; // GL_FRONT_AND_BACK among them
        *out = buf;
        return buf - GL_AUX0 < c.aux ? 0 : kMissingBuffer;
    }
}

// Clamps the reported limit to 1 through kGlMaxDrawBuffers. Loops over the draw-buffer arrays rely
// on the upper bound to stay inside eight entries, and the lower bound keeps entry 0 usable when
// the limit reads 0.
uint32_t DrawBufferLimit(const __GlContext *gc)
{
    const uint32_t limit = gc->limits.maxDrawBuffers;
    return limit < 1 ? 1 : limit > kGlMaxDrawBuffers ? kGlMaxDrawBuffers : limit;
}

void WINAPI DrawBuffer(uint32_t buf)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    // A bound framebuffer object has its own draw buffers and accepts different names, so the
    // request goes there as a list of one and the window-system state is not touched.
    if (DrawFramebufferName(gc)) {
        __glSetFboDrawBuffers(gc, 1, &buf);
        return;
    }
    __GlFragmentState &f = gc->fragment;
    if (buf == f.requestedDrawBuffer)
        return;
    __glFlushVertexWork(gc);
    uint32_t resolved;
    // A failed resolution returns before any store, so the previous draw buffers stay in force.
    if (const uint32_t error = ResolveDrawBuffer(BuffersOf(gc), buf, &resolved)) {
        __glSetError(error);
        return;
    }
    // Entry 0 takes the resolved name, which may stand for several buffers, and the other entries
    // are cleared of anything an earlier DrawBuffers put there.
    f.drawBuffers[0] = resolved;
    for (uint32_t i = 1; i < DrawBufferLimit(gc); i++)
        f.drawBuffers[i] = GL_NONE;
    f.requestedDrawBuffer = buf;
    CallHw(gc, kGlHwDrawBuffer);
    __glMarkPixelPathDirty(gc->swDirty, kGlPixDrawBuffers);
    UpdateBatchCaching(gc);
}

// One entry of glDrawBuffers: 0, or its error.
uint32_t CheckDrawBuffersEntry(const Buffers &c, uint32_t buf)
{
    switch (buf) {
    case GL_NONE:
    case GL_FRONT_LEFT:
        return 0;
    // Group names could stand for more than one buffer, so a list entry may not use them whatever
    // the configuration. GL_BACK is refused here even where DrawBuffer would narrow it to
    // GL_BACK_LEFT.
    case GL_FRONT:
    case GL_BACK:
    case GL_LEFT:
    case GL_RIGHT:
    case GL_FRONT_AND_BACK:
        return GL_INVALID_OPERATION;
    case GL_FRONT_RIGHT:
        return c.stereo ? 0 : kMissingBuffer;
    case GL_BACK_LEFT:
        return c.doubled ? 0 : kMissingBuffer;
    case GL_BACK_RIGHT:
        return c.stereo && c.doubled ? 0 : kMissingBuffer;
    default:
        // The cases above take all values from 0x0400 to 0x0408, so what passes this test is at
        // least GL_AUX0 and the subtraction below can't wrap.
        if (buf < GL_FRONT_LEFT)
            return GL_INVALID_ENUM;
        // Both bounds apply: the buffer must exist in the configuration and must be one of the
        // four named values, even if the configuration reports more than four.
        return buf - GL_AUX0 < c.aux && buf <= GL_AUX3 ? 0 : kMissingBuffer;
    }
}

void WINAPI DrawBuffers(int32_t n, const uint32_t *bufs)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (DrawFramebufferName(gc)) {
        __glSetFboDrawBuffers(gc, n, bufs);
        return;
    }
    const uint32_t limit = DrawBufferLimit(gc);
    // The test for n below 1 comes first, so the unsigned cast only sees positive counts. The
    // limit is at most eight, which also keeps the copy within the local list.
    if (n < 1 || uint32_t(n) > limit || !bufs) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    const Buffers c = BuffersOf(gc);
    // The caller's array is copied and checked here first. An error at any entry returns with the
    // context's draw buffers unchanged.
    uint32_t list[kGlMaxDrawBuffers];
    for (uint32_t i = 0; i < uint32_t(n); i++) {
        list[i] = bufs[i];
        if (const uint32_t error = CheckDrawBuffersEntry(c, list[i])) {
            __glSetError(error);
            return;
        }
    }
    // Every entry left names one buffer (or none); a buffer named twice is
    // refused.
    for (uint32_t i = 1; i < uint32_t(n); i++)
        for (uint32_t j = 0; j < i; j++)
            if (list[j] == list[i] && list[i] != GL_NONE) {
                __glSetError(GL_INVALID_OPERATION);
                return;
            }
    // Entries past n become GL_NONE, so a shorter list switches off the outputs a longer one had
    // set, and the comparison below sees full lists.
    for (uint32_t i = uint32_t(n); i < kGlMaxDrawBuffers; i++)
        list[i] = GL_NONE;
    __GlFragmentState &f = gc->fragment;
    bool same = true;
    // The comparison is against the effective buffers. An identical list returns before the flush
    // and the back-end call.
    for (uint32_t i = 0; i < limit; i++)
        same = same && f.drawBuffers[i] == list[i];
    if (same)
        return;
    __glFlushVertexWork(gc);
    for (uint32_t i = 0; i < limit; i++)
        f.drawBuffers[i] = list[i];
    __glValidateFramebuffers(gc);
    WGL_NOT_BUILT("__glSyncDrawable");
    CallHw(gc, kGlHwDrawBuffers);
    __glMarkPixelPathDirty(gc->swDirty, kGlPixDrawBuffers);
    UpdateBatchCaching(gc);
}

void WINAPI ReadBuffer(uint32_t buf)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if (ReadFramebufferName(gc)) {
        __glSetFboReadBuffer(gc, buf);
        return;
    }
    // Compared with the name as requested, because the resolved one can differ: GL_BACK is kept as
    // requested while the effective buffer is GL_BACK_LEFT.
    if (buf == gc->requestedReadBuffer)
        return;
    __glFlushVertexWork(gc);
    uint32_t resolved;
    if (const uint32_t error = ResolveReadBuffer(BuffersOf(gc), buf, &resolved)) {
        __glSetError(error);
        return;
    }
    // Both forms are stored before the back end is called, so the procedure can find the new
    // buffer in the context.
    gc->readBuffer = resolved;
    gc->requestedReadBuffer = buf;
    CallHw(gc, kGlHwReadBuffer);
    __glMarkPixelPathDirty(gc->swDirty, kGlPixReadBuffer);
}

// Accepts GL_NONE or the eight attachments 0x8CE0 to 0x8CE7. Window-system names such as GL_BACK
// fall outside the run and are refused.
bool IsColorAttachmentOrNone(uint32_t buf)
{
    return buf == GL_NONE || buf - GL_COLOR_ATTACHMENT0 <= GL_COLOR_ATTACHMENT7 - GL_COLOR_ATTACHMENT0;
}

} // namespace gl_fragment

// The framebuffer object's records are the framebuffer state's; until they
// exist no object is ever bound, so these only check their arguments.
void __glSetFboDrawBuffers(__GlContext *gc, int32_t n, const uint32_t *bufs)
{
    using namespace gl_fragment;
    // A bad count or null list gives GL_INVALID_OPERATION before any entry is read; a bad entry
    // gives GL_INVALID_ENUM. DrawBuffer arrives here with n = 1 and the address of its own
    // argument.
    if (n < 1 || uint32_t(n) > DrawBufferLimit(gc) || !bufs) {
        __glSetError(GL_INVALID_OPERATION);
        return;
    }
    for (int32_t i = 0; i < n; i++)
        if (!IsColorAttachmentOrNone(bufs[i])) {
            __glSetError(GL_INVALID_ENUM);
            return;
        }
    WGL_NOT_BUILT("the framebuffer object's draw buffers");
}

void __glSetFboReadBuffer(__GlContext *, uint32_t buf)
{
    using namespace gl_fragment;
    if (!IsColorAttachmentOrNone(buf)) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    WGL_NOT_BUILT("the framebuffer object's read buffer");
}

void __glInitStencilState(__GlContext *gc)
{
    using namespace gl_fragment;
    __GlFragmentState &f = gc->fragment;
    // The values follow the field order of __GlStencilFace: function, reference, value mask, the
    // three operations, write mask. Reordering the struct would silently change these defaults.
    // The test passes always and keeps the stencil value.
    const __GlStencilFace face = {GL_ALWAYS, 0, 0xFFFFFFFFu, GL_KEEP, GL_KEEP, GL_KEEP, 0xFFFFFFFFu};
    f.stencilOneSided = {face, face};
    // All three sets start equal, so the effective set is valid whichever source validation later
    // picks.
    f.stencilTwoSided = f.stencil = f.stencilOneSided;
    f.clearStencil = 0;
    f.activeStencilFace = GL_FRONT;
}

// Writes the fields directly, with no flush and no dirty marks, so it suits a context being
// created and not one already drawing.
void __glInitFragmentState(__GlContext *gc)
{
    using namespace gl_fragment;
    __GlFragmentState &f = gc->fragment;
    f.blendEquationRgb = f.blendEquationAlpha = GL_FUNC_ADD;
    f.alphaFunc = GL_ALWAYS;
    f.alphaRef = 0.0f;
    // One and zero make blending pass the source through unchanged.
    f.blendSrcRgb = f.blendSrcAlpha = GL_ONE;
    f.blendDstRgb = f.blendDstAlpha = GL_ZERO;
    f.logicOp = GL_COPY;
    // The index write mask comes from the configuration's red-mask word in colour-index mode and
    // is 0 in RGBA mode.
    f.indexWriteMask = ColourIndex(gc) ? gc->config.words[kConfigRedMask] : 0;
    // Turns on all four channels for each of the eight draw buffers, 32 bytes in total.
    for (uint8_t &m : f.colorMask)
        m = 1;
    f.depthWriteMask = 1;
    const bool doubled = gc->config.words[kConfigDouble] != 0;
    f.drawBuffers[0] = f.requestedDrawBuffer = doubled ? GL_BACK : GL_FRONT;
    // Clears up to the array size and not the context's limit, so no entry is left unset.
    for (uint32_t i = 1; i < kGlMaxDrawBuffers; i++)
        f.drawBuffers[i] = GL_NONE;
    // Reading starts on the same buffer as drawing: GL_BACK when double-buffered, GL_FRONT
    // otherwise.
    gc->readBuffer = gc->requestedReadBuffer = f.drawBuffers[0];
    f.depthFunc = GL_LESS;
    f.clearDepth = 1.0f;
    // Vertex clamping starts fully on, while fragment and read clamping start at GL_FIXED_ONLY.
    f.clampVertex = GL_TRUE;
    f.clampFragment = f.clampRead = GL_FIXED_ONLY;
    gc->lineStipplePattern = 0xFFFF;
    // A single-buffered configuration is noted for the display-change path.
    if (doubled)
        gc->status &= ~kGlStatusSingleBuffered;
    else
        gc->status |= kGlStatusSingleBuffered;
    gc->enables.dither = 1;
    gc->enables.multisample = 1;
    WGL_NOT_BUILT("the raster-position defaults");
}

const __GlEntryTable &__glFragmentEntries()
{
    using namespace gl_fragment;
    // Pairs each entry-point name with its function. The two integer clear-colour names share one
    // function, and ActiveStencilFaceEXT maps to a function without the suffix. A new setter can't
    // be reached through this table until it has a row here.
    static const __GlEntryRow rows[] = {
        GL_ENTRY(StencilFunc, StencilFunc),
        GL_ENTRY(StencilFuncSeparate, StencilFuncSeparate),
        GL_ENTRY(StencilFuncSeparateATI, StencilFuncSeparateATI),
        GL_ENTRY(StencilOp, StencilOp),
        GL_ENTRY(StencilOpSeparate, StencilOpSeparate),
        GL_ENTRY(ActiveStencilFaceEXT, ActiveStencilFace),
        GL_ENTRY(StencilMask, StencilMask),
        GL_ENTRY(StencilMaskSeparate, StencilMaskSeparate),
        GL_ENTRY(ClearStencil, ClearStencil),
        GL_ENTRY(BlendColor, BlendColor),
        GL_ENTRY(BlendFunc, BlendFunc),
        GL_ENTRY(BlendFuncSeparate, BlendFuncSeparate),
        GL_ENTRY(BlendEquation, BlendEquation),
        GL_ENTRY(BlendEquationSeparate, BlendEquationSeparate),
        GL_ENTRY(AlphaFunc, AlphaFunc),
        GL_ENTRY(DepthFunc, DepthFunc),
        GL_ENTRY(LogicOp, LogicOp),
        GL_ENTRY(ClearColor, ClearColor),
        GL_ENTRY(ClearColorIiEXT, ClearColorInteger),
        GL_ENTRY(ClearColorIuiEXT, ClearColorInteger),
        GL_ENTRY(ClearIndex, ClearIndex),
        GL_ENTRY(ClearDepth, ClearDepth),
        GL_ENTRY(ClearAccum, ClearAccum),
        GL_ENTRY(IndexMask, IndexMask),
        GL_ENTRY(DrawBuffer, DrawBuffer),
        GL_ENTRY(DrawBuffers, DrawBuffers),
        GL_ENTRY(ReadBuffer, ReadBuffer),
        GL_ENTRY(ClampColor, ClampColor),
    };
    return __glEntryTableOf("fragment", rows);
}
