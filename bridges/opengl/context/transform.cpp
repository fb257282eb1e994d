// Matrix stacks and transforms. Every change to the modelview or projection
// keeps the modelview top's combined matrix (projection x modelview) equal
// to the product: right-multiplications, scales and translations of the
// modelview are applied to it in place, and a projection serial on each
// entry says when it has to be rebuilt. Loads of the matrix already current
// change and mark nothing.
#include "context/transform.h"

#include <cmath>
#include <cstring>

#include "context/context.h"
#include "context/entries.h"

namespace gl_transform
{

constexpr uint32_t GL_STACK_OVERFLOW = 0x503;
constexpr uint32_t GL_STACK_UNDERFLOW = 0x504;
constexpr uint32_t GL_MODELVIEW = 0x1700;
constexpr uint32_t GL_PROJECTION = 0x1701;
constexpr uint32_t GL_TEXTURE = 0x1702;
constexpr uint32_t GL_COLOR = 0x1800;
// Program matrices use consecutive mode values from here, so a mode minus this base is the matrix
// index: 0x88C3 selects program matrix 3.
constexpr uint32_t GL_MATRIX0_ARB = 0x88C0;

// The stack the current mode works on, and how its changes propagate.
enum Target : uint32_t { kModelview, kProjection, kTexture, kColor, kProgram };

// One resolved answer to which stack an operation works on. It is taken afresh for each operation,
// because the active texture unit can change without a MatrixMode call. The stack is null when the
// active unit has none, so Refused has to run before the stack is used.
struct Current {
    __GlMatrixStack *stack;
    Target target;
    // Mark uses it to pick the unit or the program matrix bit; it stays 0 for modelview,
    // projection and colour.
    uint32_t index; // texture unit or program matrix
};

Current CurrentOf(__GlContext *gc)
{
    __GlTransformState &t = gc->transform;
    const uint32_t mode = t.matrixMode;
    if (mode == GL_MODELVIEW)
        return {&t.modelview, kModelview, 0};
    if (mode == GL_PROJECTION)
        return {&t.projection, kProjection, 0};
    if (mode == GL_COLOR)
        return {&t.color, kColor, 0};
    if (mode == GL_TEXTURE) {
        const uint32_t unit = gc->activeTexture;
        return {unit < kGlFixedTextureUnits ? &t.texture[unit] : nullptr, kTexture, unit};
    }
    // Reached for the modes left over, which MatrixMode admits only as one of the sixteen program
    // matrices, so the index stays inside the array without a check here.
    const uint32_t i = mode - GL_MATRIX0_ARB;
    return {&t.program[i], kProgram, i};
}

// A texture unit without a stack refuses every matrix operation.
bool Refused(const Current &c)
{
    if (c.stack)
        return false;
    __glSetError(GL_INVALID_OPERATION);
    return true;
}

// Computes the modelview top's product from scratch and copies the projection top's serial into
// it. Equal serials afterwards mean that the product was made with that very projection, which is
// what PopAt tests.
void RebuildCombined(__GlContext *gc)
{
    __GlTransformState &t = gc->transform;
    __GlMatrixEntry *mv = t.modelview.top;
    mv->serial = t.projection.top->serial;
    // The multiply proc applies its first operand first: passing modelview, then projection, gives
    // projection x modelview. MultiplyCurrent relies on the same order to get top x operand.
    t.procs.multiply(mv->combined.m, mv->matrix.m, t.projection.top->matrix.m);
}

// Gives the projection top a serial that no other entry carries, so modelview entries deeper in
// their stack show up as out of date when a pop uncovers them. Only the modelview top is rebuilt
// at once; the others wait for their pop.
void ProjectionChanged(__GlContext *gc)
{
    __GlTransformState &t = gc->transform;
    // When the counter wraps to 0, old serials could be met again and a stale product would pass
    // for current. Renumbering then replaces the plain assignment, as it gives the projection top
    // its serial too.
    if (++t.projectionSerial == 0)
        __glRenumberProjectionSerials(gc);
    else
        t.projection.top->serial = t.projectionSerial;
    RebuildCombined(gc);
    __glMarkDirty(gc->dirty, kGlDirtyMultisample, kGlMsProjection);
}

void Mark(__GlContext *gc, const Current &c)
{
    switch (c.target) {
    case kModelview:
        __glMarkDirty(gc->dirty, kGlDirtyMultisample, kGlMsModelview);
        break;
    case kProjection:
        __glMarkDirty(gc->dirty, kGlDirtyMultisample, kGlMsProjection);
        break;
    case kTexture:
        __glMarkUnitDirty(gc->dirty, c.index, kGlUnitTextureMatrix);
        break;
    case kProgram:
        __glMarkDirty(gc->dirty, kGlDirtyPrograms, kGlProgProgramMatrix);
        // Records which matrix changed beside the shared dirty bit: index 3 sets 0x8. Bits
        // accumulate here and are not cleared.
        gc->transform.programMatrixChanged |= 1u << c.index;
        break;
    // A colour matrix change sets no dirty bit.
    case kColor:
        break;
    }
}

// After the top's matrix was replaced (load, identity): the derived state
// and the marks of its mode.
void Replaced(__GlContext *gc, const Current &c)
{
    // ProjectionChanged already rebuilds the product and sets the projection mark, so nothing more
    // is needed on this path.
    if (c.target == kProjection) {
        ProjectionChanged(gc);
        return;
    }
    if (c.target == kModelview)
        RebuildCombined(gc);
    Mark(gc, c);
}

// top ← top·operand, with the modelview's combined matrix updated the same
// way and the kinds combined.
void MultiplyCurrent(__GlContext *gc, const __GlMatrix &operand)
{
    const Current c = CurrentOf(gc);
    if (Refused(c))
        return;
    // Work still pending was given under the old matrix, so it has to be flushed before the top
    // changes. The other operations that change a stack keep the same order.
    __glFlushVertexWork(gc);
    __GlMatrixEntry *e = c.stack->top;
    __GlTransformState &t = gc->transform;
    // The destination is also the second source, so whichever multiply proc is installed has to
    // tolerate that overlap.
    t.procs.multiply(e->matrix.m, operand.m, e->matrix.m);
    e->matrix.kind = __glCombineMatrixKind(e->matrix.kind, operand.kind);
    // Texture and colour entries have no combined matrix to follow, and their inverse is not
    // tracked, so they leave before the stale flag.
    if (c.target == kTexture || c.target == kColor) {
        Mark(gc, c);
        return;
    }
    e->inverseStale = 1;
    if (c.target == kProjection) {
        ProjectionChanged(gc);
        return;
    }
    // P x (M x A) equals (P x M) x A, so applying the operand to the existing product keeps it
    // current without reading the projection. The serial stays as it was because the projection
    // did not change.
    if (c.target == kModelview)
        t.procs.multiply(e->combined.m, operand.m, e->combined.m);
    Mark(gc, c);
}

// The 16 elements compared bit for bit (no call, no early exit).
bool SameBits(const float *a, const float *b)
{
    uint32_t x[16], y[16];
    std::memcpy(x, a, sizeof x);
    std::memcpy(y, b, sizeof y);
    uint32_t diff = 0;
    for (int i = 0; i < 16; ++i)
        diff |= x[i] ^ y[i];
    return diff == 0;
}

// Replaces the current top with the operand. Only modelview and projection are compared first; a
// texture, colour or program matrix is copied and handled as changed even when the values are
// equal.
void LoadCurrent(__GlContext *gc, const __GlMatrix &operand)
{
    const Current c = CurrentOf(gc);
    if (Refused(c))
        return;
    __glFlushVertexWork(gc);
    __GlMatrixEntry *e = c.stack->top;
    // Returning here keeps the projection serial, the inverse and the dirty marks as they are, so
    // reloading the same matrix each frame causes no rebuild. The flush above has still taken
    // place.
    if ((c.target == kModelview || c.target == kProjection) && SameBits(e->matrix.m, operand.m))
        return;
    gc->transform.procs.copy(&e->matrix, &operand);
    if (c.target == kColor)
        e->matrix.kind = MATRIX_GENERAL;
    if (c.target != kTexture && c.target != kColor)
        e->inverseStale = 1;
    Replaced(gc, c);
}

// Builds an operand from application memory, column-major unless transpose is set. The kind is
// general because the elements are not examined, even if they happen to form an identity.
__GlMatrix FromFloats(const float *m, bool transpose)
{
    __GlMatrix out;
    if (transpose)
        __glTransposeMatrix(m, out.m);
    else
        std::memcpy(out.m, m, sizeof out.m);
    out.kind = MATRIX_GENERAL;
    return out;
}

// Narrows to float before anything is compared or multiplied, so a repeated double load matches
// the stored top once its rounded values have the same bits.
__GlMatrix FromDoubles(const double *m, bool transpose)
{
    float f[16];
    for (int i = 0; i < 16; ++i)
        f[i] = float(m[i]);
    return FromFloats(f, transpose);
}

// glScale and glTranslate on one matrix, in place.
void ScaleMatrix(__GlMatrix *m, float x, float y, float z)
{
    for (int r = 0; r < 4; ++r) {
        m->m[r] *= x;
        m->m[4 + r] *= y;
        m->m[8 + r] *= z;
    }
    // A lower kind is the more general one. A general or affine matrix keeps its kind, while an
    // identity can claim no more than scale and translate after this.
    if (m->kind > MATRIX_SCALE_TRANSLATE)
        m->kind = MATRIX_SCALE_TRANSLATE;
}

// Adds x, y and z times the first three columns to column 3. On a matrix that scales x by 2,
// translating by x = 5 adds 5 x 2 = 10 to m[12]. Only column 3 is written and only the others are
// multiplied, so no temporary copy is needed.
void TranslateMatrix(__GlMatrix *m, float x, float y, float z)
{
    for (int r = 0; r < 4; ++r)
        m->m[12 + r] += x * m->m[r] + y * m->m[4 + r] + z * m->m[8 + r];
    if (m->kind > MATRIX_SCALE_TRANSLATE)
        m->kind = MATRIX_SCALE_TRANSLATE;
}

// Shared path of the scale and translate entries. The operation edits the top directly instead of
// building an operand matrix, then follows the same propagation as MultiplyCurrent.
void InPlace(void (*op)(__GlMatrix *, float, float, float), float x, float y, float z)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    const Current c = CurrentOf(gc);
    if (Refused(c))
        return;
    __glFlushVertexWork(gc);
    __GlMatrixEntry *e = c.stack->top;
    op(&e->matrix, x, y, z);
    if (c.target == kTexture || c.target == kColor) {
        Mark(gc, c);
        return;
    }
    e->inverseStale = 1;
    if (c.target == kProjection) {
        ProjectionChanged(gc);
        return;
    }
    if (c.target == kModelview) {
        const uint32_t kind = e->combined.kind;
        // Both operations are right-multiplications, so the same edit on projection x modelview
        // gives the product for the new modelview.
        op(&e->combined, x, y, z);
        e->combined.kind = kind; // the combined matrix's kind is not kept
    }
    Mark(gc, c);
}

// Builds the rotation about the normalized axis and right-multiplies it onto the current top. For
// 90 degrees about z, s is 1 and c about 0, which gives m[1] = 1 and m[4] = -1: the x axis turns
// onto y.
void Rotate(float angle, float x, float y, float z)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    float a[3] = {x, y, z};
    __glNormalize(a, a);
    // Degrees to radians, computed in double and then rounded to float.
    const float rad = float(double(angle) * 0.01745329238474369);
    const float s = float(std::sin(double(rad))), c = float(std::cos(double(rad)));
    const float d = 1.0f - c;
    __GlMatrix r;
    __glMakeIdentityMatrix(&r);
    for (int i = 0; i < 3; ++i)
        r.m[5 * i] = a[i] * a[i] + c * (1.0f - a[i] * a[i]);
    const float xy = a[0] * a[1] * d, xz = a[0] * a[2] * d, yz = a[1] * a[2] * d;
    const float xs = a[0] * s, ys = a[1] * s, zs = a[2] * s;
    r.m[1] = xy + zs; // row 1, column 0
    r.m[2] = xz - ys;
    r.m[4] = xy - zs;
    r.m[6] = yz + xs;
    r.m[8] = xz + ys;
    r.m[9] = yz - xs;
    // A rotation about z alone leaves z untouched and mixes only x and y, so it earns the narrower
    // planar kind. The test reads the caller's x and y, not the normalized ones.
    r.kind = (x != 0.0f || y != 0.0f) ? MATRIX_AFFINE : MATRIX_PLANAR;
    MultiplyCurrent(gc, r);
}

// ---- Mode procs ---------------------------------------------------------------------

void IdentityEntry(__GlContext *gc, __GlMatrixEntry *e)
{
    gc->transform.procs.identity(&e->matrix);
    gc->transform.procs.identity(&e->inverseTransposed);
    e->inverseStale = 0;
}

void LoadIdentityAt(__GlContext *gc, const Current &c)
{
    if (Refused(c))
        return;
    __glFlushVertexWork(gc);
    __GlMatrixEntry *e = c.stack->top;
    // The inverse is not maintained for texture and colour tops, so only their matrix is reset.
    if (c.target == kTexture || c.target == kColor)
        gc->transform.procs.identity(&e->matrix);
    else
        IdentityEntry(gc, e);
    Replaced(gc, c);
}

void PushAt(__GlContext *gc, const Current &c)
{
    if (Refused(c))
        return;
    __glFlushVertexWork(gc);
    __GlMatrixStack &s = *c.stack;
    // The top already sits in the last entry. With a depth of 16, fifteen pushes succeed and the
    // next one records an overflow and leaves the stack as it was.
    if (s.top == s.base + (s.depth - 1)) {
        __glSetError(GL_STACK_OVERFLOW);
        return;
    }
    // The whole entry is copied, including the combined matrix, its serial and the inverse. The
    // new top therefore equals the old one in every derived value, and neither a rebuild nor a
    // dirty mark is needed.
    s.top[1] = s.top[0];
    ++s.top;
}

void PopAt(__GlContext *gc, const Current &c)
{
    if (Refused(c))
        return;
    __glFlushVertexWork(gc);
    __GlMatrixStack &s = *c.stack;
    // The base entry can't be popped, so a stack always has a top to work on.
    if (s.top == s.base) {
        __glSetError(GL_STACK_UNDERFLOW);
        return;
    }
    --s.top;
    __GlTransformState &t = gc->transform;
    // Either pop can uncover a pair that does not belong together. If projection serial 5 is
    // pushed and the copy is then loaded as 6, the modelview carries 6; popping back to 5 differs
    // and rebuilds. A push and pop with no change between them keeps the serials equal and costs
    // nothing.
    if ((c.target == kModelview || c.target == kProjection) &&
        t.modelview.top->serial != t.projection.top->serial)
        RebuildCombined(gc);
    Mark(gc, c);
}

// Adapts an operation to the mode proc signature, looking up the current stack at call time. The
// installed pointers therefore stay right when the active texture unit changes.
template <void (*Op)(__GlContext *, const Current &)> void ModeProc(__GlContext *gc)
{
    Op(gc, CurrentOf(gc));
}

void InstallModeProcs(__GlTransformState &t)
{
    t.push = ModeProc<PushAt>;
    t.pop = ModeProc<PopAt>;
    t.loadIdentity = ModeProc<LoadIdentityAt>;
}

// ---- Entry points -------------------------------------------------------------------

void WINAPI MatrixMode(uint32_t mode)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    // The subtraction is unsigned, so a mode below the program matrix base wraps to a huge value
    // and fails the range test; one comparison covers both ends.
    const bool known = mode == GL_MODELVIEW || mode == GL_PROJECTION || mode == GL_TEXTURE ||
                       mode == GL_COLOR || mode - GL_MATRIX0_ARB < kGlProgramMatrices;
    if (!known) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    __glFlushVertexWork(gc);
    gc->transform.matrixMode = mode;
    InstallModeProcs(gc->transform);
}

// The entry calls through the member pointer without testing it, so the mode procs have to be
// installed before any of these entries runs; __glInitTransformState does that.
template <__GlModeProc __GlTransformState::*Proc> void WINAPI ModeEntry()
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    (gc->transform.*Proc)(gc);
}

template <typename T, bool Transpose> void WINAPI LoadEntry(const T *m)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    // Untransposed floats can be compared in the caller's memory, before an operand is built. The
    // other variants need converting or transposing first and get the same comparison inside
    // LoadCurrent, as does a float load that fails this one.
    if constexpr (sizeof(T) == 4 && !Transpose) {
        // The reload of the current modelview or projection: a compare only.
        const uint32_t mode = gc->transform.matrixMode;
        if (mode == GL_MODELVIEW || mode == GL_PROJECTION) {
            const __GlMatrixStack &s =
                mode == GL_MODELVIEW ? gc->transform.modelview : gc->transform.projection;
            if (SameBits(s.top->matrix.m, m)) {
                __glFlushVertexWork(gc);
                return;
            }
        }
    }
    if constexpr (sizeof(T) == 4)
        LoadCurrent(gc, FromFloats(m, Transpose));
    else
        LoadCurrent(gc, FromDoubles(m, Transpose));
}

template <typename T, bool Transpose> void WINAPI MultEntry(const T *m)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    if constexpr (sizeof(T) == 4)
        MultiplyCurrent(gc, FromFloats(m, Transpose));
    else
        MultiplyCurrent(gc, FromDoubles(m, Transpose));
}

void WINAPI Rotatef(float angle, float x, float y, float z)
{
    Rotate(angle, x, y, z);
}
void WINAPI Rotated(double angle, double x, double y, double z)
{
    Rotate(float(angle), float(x), float(y), float(z));
}
void WINAPI Scalef(float x, float y, float z)
{
    InPlace(ScaleMatrix, x, y, z);
}
void WINAPI Scaled(double x, double y, double z)
{
    InPlace(ScaleMatrix, float(x), float(y), float(z));
}
void WINAPI Translatef(float x, float y, float z)
{
    InPlace(TranslateMatrix, x, y, z);
}
void WINAPI Translated(double x, double y, double z)
{
    InPlace(TranslateMatrix, float(x), float(y), float(z));
}

void WINAPI Frustum(double l, double r, double b, double t, double n, double f)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    // The differences are narrowed to float before the zero test, so a span too small for a float
    // is refused as well and none of the divisions below has a zero divisor.
    const float w = float(r - l), h = float(t - b), d = float(f - n);
    if (n <= 0 || f <= 0 || w == 0.0f || h == 0.0f || d == 0.0f) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    __GlMatrix m;
    __glMakeIdentityMatrix(&m);
    m.m[0] = float(2 * n / w);
    m.m[5] = float(2 * n / h);
    m.m[8] = float((r + l) / w);
    m.m[9] = float((t + b) / h);
    m.m[10] = float(-(f + n) / d);
    // Puts -z into w, which makes the later divide scale by distance. With n = 1 and f = 3, m[10]
    // is -2 and m[14] is -3: z = -1 gives -1/1 = -1 and z = -3 gives 3/3 = 1.
    m.m[11] = -1.0f;
    m.m[14] = float(-2 * f * n / d);
    m.m[15] = 0.0f;
    m.kind = MATRIX_GENERAL;
    MultiplyCurrent(gc, m);
}

void WINAPI Ortho(double l, double r, double b, double t, double n, double f)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    const double w = r - l, h = t - b, d = f - n;
    // Only empty spans are errors. Reversed bounds and negative near or far values are accepted,
    // unlike in Frustum.
    if (w == 0 || h == 0 || d == 0) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    __GlMatrix m;
    __glMakeIdentityMatrix(&m);
    m.m[0] = float(2 / w);
    m.m[5] = float(2 / h);
    m.m[10] = float(-2 / d);
    m.m[12] = float(-(r + l) / w);
    m.m[13] = float(-(t + b) / h);
    m.m[14] = float(-(f + n) / d);
    const __GlViewport &v = gc->viewport;
    // Recognizes a projection that maps one unit to one pixel: 0 to 640 by 0 to 480 on a viewport
    // of that size, with z = 0 inside the depth range. The size is the viewport's at the time of
    // this call.
    const bool window = l == 0 && b == 0 && r == double(v.width) && t == double(v.height) && n <= 0 && f >= 0;
    m.kind = window ? MATRIX_WINDOW_ORTHO : MATRIX_SCALE_TRANSLATE;
    MultiplyCurrent(gc, m);
}

// Stack depths by stack, from the limits (16 where a limit is not set).
uint32_t DepthOr16(uint32_t depth)
{
    return depth ? depth : 16;
}

} // namespace gl_transform

using namespace gl_transform;

// Answers the kind of current x operand, in general the less specific of the two; lower kinds are
// the more general ones. A planar operand on an identity gives planar, and on an affine matrix
// affine.
uint32_t __glCombineMatrixKind(uint32_t current, uint32_t operand)
{
    switch (operand) {
    case MATRIX_GENERAL:
        return MATRIX_GENERAL;
    case MATRIX_AFFINE:
        return current == MATRIX_GENERAL ? MATRIX_GENERAL : MATRIX_AFFINE;
    case MATRIX_PLANAR:
        return current < MATRIX_PLANAR ? current : MATRIX_PLANAR;
    case MATRIX_SCALE_TRANSLATE:
        return current < MATRIX_SCALE_TRANSLATE ? current : MATRIX_SCALE_TRANSLATE;
    case MATRIX_IDENTITY:
        return current;
    case MATRIX_WINDOW_ORTHO:
        // The window kind survives only on top of an identity. After any other scale or
        // translation the pixel mapping no longer holds, so it falls back to scale and translate.
        return current == MATRIX_IDENTITY         ? MATRIX_WINDOW_ORTHO
               : current < MATRIX_SCALE_TRANSLATE ? current
                                                  : MATRIX_SCALE_TRANSLATE;
    default:
        return MATRIX_GENERAL;
    }
}

// Restarts the numbering after a wrap. Modelview entries get 0, which no projection entry holds,
// so each is rebuilt when next uncovered. With a projection depth of 4 the entries get 1 to 4, the
// counter becomes 5 and the next change takes 6.
void __glRenumberProjectionSerials(__GlContext *gc)
{
    __GlTransformState &t = gc->transform;
    for (uint32_t i = 0; i < t.modelview.depth; ++i)
        t.modelview.base[i].serial = 0;
    for (uint32_t i = 0; i < t.projection.depth; ++i)
        t.projection.base[i].serial = i + 1;
    t.projectionSerial = t.projection.depth + 1;
}

uint32_t __glInitTransformState(__GlContext *gc)
{
    __GlTransformState &t = gc->transform;
    // Clears every stack base before the first allocation, so that a failure part way through
    // frees only what was really allocated.
    t = {};
    t.matrixMode = GL_MODELVIEW;
    InstallModeProcs(t);
    t.procs = {__glCopyMatrix, __glInvertMatrix, __glMakeIdentityMatrix, __glMultiplyMatrix};
    const __GlLimits &l = gc->limits;
    struct Made {
        __GlMatrixStack *stack;
        uint32_t depth;
    };
    // The loop below visits every slot, so the size has to match the entries filled in exactly: 2
    // + 8 + 16 + 1 = 27. Adding a stack means changing both.
    Made stacks[2 + 8 + kGlProgramMatrices + 1];
    uint32_t n = 0;
    stacks[n++] = {&t.modelview, DepthOr16(l.maxModelviewStackDepth)};
    stacks[n++] = {&t.projection, DepthOr16(l.maxProjectionStackDepth)};
    for (__GlMatrixStack &s : t.texture)
        stacks[n++] = {&s, DepthOr16(l.maxTextureStackDepth)};
    for (__GlMatrixStack &s : t.program)
        stacks[n++] = {&s, kGlProgramMatrixStackDepth};
    stacks[n++] = {&t.color, DepthOr16(l.maxColorMatrixStackDepth)};
    for (const Made &m : stacks) {
        void *block = gc->os.allocateArray(gc, m.depth, sizeof(__GlMatrixEntry));
        if (!block) {
            __glFreeTransformState(gc);
            return 0;
        }
        // Zeroes all serials, which match the cleared projection counter. Only the base entry
        // becomes an identity; deeper ones are filled by the push that reaches them.
        std::memset(block, 0, size_t(m.depth) * sizeof(__GlMatrixEntry));
        m.stack->base = m.stack->top = static_cast<__GlMatrixEntry *>(block);
        m.stack->depth = m.depth;
        IdentityEntry(gc, m.stack->base);
    }
    // Identity times identity, with both serials 0, so the first modelview product is already
    // current without a rebuild.
    __glMakeIdentityMatrix(&t.modelview.base->combined);
    return 1;
}

void __glFreeTransformState(__GlContext *gc)
{
    __GlTransformState &t = gc->transform;
    __GlMatrixStack *all[] = {&t.modelview, &t.projection};
    for (__GlMatrixStack *s : all)
        if (s->base)
            gc->os.free(gc, s->base);
    for (__GlMatrixStack &s : t.texture)
        if (s.base)
            gc->os.free(gc, s.base);
    for (__GlMatrixStack &s : t.program)
        if (s.base)
            gc->os.free(gc, s.base);
    if (t.color.base)
        gc->os.free(gc, t.color.base);
    // Clearing the bases makes a second call free nothing.
    t.modelview = t.projection = t.color = {};
    for (__GlMatrixStack &s : t.texture)
        s = {};
    for (__GlMatrixStack &s : t.program)
        s = {};
}

void __glGetCurrentMatrix(__GlContext *gc, float out[16])
{
    const Current c = CurrentOf(gc);
    if (c.stack)
        std::memcpy(out, c.stack->top->matrix.m, sizeof c.stack->top->matrix.m);
}

void __glGetCurrentMatrixTransposed(__GlContext *gc, float out[16])
{
    const Current c = CurrentOf(gc);
    if (c.stack)
        __glTransposeMatrix(c.stack->top->matrix.m, out);
}

uint32_t __glGetCurrentMatrixStackDepth(__GlContext *gc)
{
    const Current c = CurrentOf(gc);
    // The depth counts the top itself, so a stack with nothing pushed answers 1.
    return c.stack ? uint32_t(c.stack->top - c.stack->base) + 1 : 0;
}

const __GlEntryTable &__glTransformEntries()
{
    static const __GlEntryRow rows[] = {
        GL_ENTRY(MatrixMode, MatrixMode),
        GL_ENTRY(LoadIdentity, ModeEntry<&__GlTransformState::loadIdentity>),
        GL_ENTRY(PushMatrix, ModeEntry<&__GlTransformState::push>),
        GL_ENTRY(PopMatrix, ModeEntry<&__GlTransformState::pop>),
        GL_ENTRY(LoadMatrixf, (LoadEntry<float, false>)),
        GL_ENTRY(LoadMatrixd, (LoadEntry<double, false>)),
        GL_ENTRY(LoadTransposeMatrixf, (LoadEntry<float, true>)),
        GL_ENTRY(LoadTransposeMatrixd, (LoadEntry<double, true>)),
        GL_ENTRY(MultMatrixf, (MultEntry<float, false>)),
        GL_ENTRY(MultMatrixd, (MultEntry<double, false>)),
        GL_ENTRY(MultTransposeMatrixf, (MultEntry<float, true>)),
        GL_ENTRY(MultTransposeMatrixd, (MultEntry<double, true>)),
        GL_ENTRY(Rotatef, Rotatef),
        GL_ENTRY(Rotated, Rotated),
        GL_ENTRY(Scalef, Scalef),
        GL_ENTRY(Scaled, Scaled),
        GL_ENTRY(Translatef, Translatef),
        GL_ENTRY(Translated, Translated),
        GL_ENTRY(Frustum, Frustum),
        GL_ENTRY(Ortho, Ortho),
    };
    return __glEntryTableOf("transform", rows);
}
