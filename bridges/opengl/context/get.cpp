// The generic state queries: glGetBooleanv, glGetIntegerv, glGetFloatv,
// glGetDoublev, their indexed forms and glGetPolygonStipple.
//
// One table of {pname, kind, count, reader} rows serves all six members. A
// reader fills the scratch buffer of its row's kind (or records an error and
// answers -1); the member converts the filled values into the caller's type
// in one pass. Nothing is written to the caller on any error.
#include <algorithm>
#include <array>
#include <cstring>

#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "context/matrix_math.h"
#include "context/validate.h"
#include "pixels/span.h"
#include "shaders/arb/programs.h"
#include "textures/formats.h"

namespace gl_get
{

using namespace gl;

// The kind of a row does two jobs: Query uses it as an index into its array of scratch buffers,
// and hands it to __glConvertQueryValues as the source type. The values therefore come from the
// shared QUERY_ constants and have to fit both uses. The uint8_t base lets a kind sit in
// Row::kind.
enum : uint8_t { kF = QUERY_FLOAT, kI = QUERY_INT, kB = QUERY_BOOLEAN, kN = QUERY_NORMALIZED };
// Elements per scratch buffer. The longest row with a fixed count fills 16 (the matrices); the
// compressed format list may fill up to this many, and CompressedFormats gets the number as its
// room.
inline constexpr uint32_t kScratch = 100;

// The four scratch buffers of one call, zeroed so that no value of the stack
// can reach the caller.
struct Scratch {
    // Plain floats, for kF rows.
    float f[kScratch];
    // Normalised values, for kN rows. They are stored as floats like those in f; the kind passed
    // to the conversion is what tells the two apart.
    float n[kScratch];
    // Integers, enums and object names, for kI rows.
    int32_t i[kScratch];
    // Booleans, one byte each and stored as 0 or 1, for kB rows.
    uint8_t b[kScratch];
};

// What a reader gets to work with. Query builds one per call, after pending vertex work is dealt
// with, so a reader sees the state as it is after that.
struct Ctx {
    __GlContext *gc;
    // The pname asked for. Readers shared by several rows need it: CapabilityOf passes it on, and
    // PixelMapSize turns it into an array index.
    uint32_t pname;
    // The answer of __glIsQueryColorClamped for this call. Clamped acts on it, for the fog, clear
    // and blend colours and the alpha reference.
    bool clamp;
};

// Fills the row's buffer; answers the count filled, or -1 after recording an
// error.
typedef int32_t (*Reader)(const Ctx &c, void *out);

// One answerable pname. The kind must match the element type that read writes, because out is an
// untyped pointer into the buffer of that kind.
struct Row {
    uint32_t pname;
    // The count is checked against kScratch at compile time by Distinct. At run time Query goes by
    // what read returns, so the compressed format row can carry 0 here and still answer a list.
    uint8_t kind, count;
    Reader read;
};

// Builds a Row whose reader is a lambda without captures, which is what lets it convert to the
// plain function pointer Reader. The body is pasted in as statements, so it can leave early with
// return -1; otherwise the reader answers cnt. Gc and v are marked maybe_unused because constant
// rows touch no context and a body may fail before it writes. Commas in a body must stand inside
// parentheses, since braces do not keep the preprocessor from splitting the argument.
#define Q_ROW(pn, kd, cnt, T, body)                                                                          \
    Row                                                                                                      \
    {                                                                                                        \
        pn, kd, cnt, [](const Ctx &c, void *out) -> int32_t {                                                \
            [[maybe_unused]] __GlContext *gc = c.gc;                                                         \
            [[maybe_unused]] T *v = static_cast<T *>(out);                                                   \
            body;                                                                                            \
            return cnt;                                                                                      \
        }                                                                                                    \
    }
// The cast lets enums, unsigned names and pointer differences share one row form. An unsigned
// 0xFFFFFFFF arrives as -1, the same 32 bits, and a fractional value would lose its fraction.
#define QI1(pn, expr) Q_ROW(pn, kI, 1, int32_t, v[0] = int32_t(expr))
#define QF1(pn, expr) Q_ROW(pn, kF, 1, float, v[0] = float(expr))
// Stores like QF1 but with the normalised kind, so the conversion to the caller's type may follow
// a different rule.
#define QN1(pn, expr) Q_ROW(pn, kN, 1, float, v[0] = float(expr))
// Reduces the expression to exactly 0 or 1. A plain cast to uint8_t would drop the high bits, so
// that a flag value of 0x100 would read as false.
#define QB1(pn, expr) Q_ROW(pn, kB, 1, uint8_t, v[0] = (expr) ? 1 : 0)
// For the four N forms the body must fill v[0] to v[cnt - 1] itself. An element it leaves out
// reaches the caller as the zero from Scratch.
#define QIN(pn, cnt, body) Q_ROW(pn, kI, cnt, int32_t, body)
#define QFN(pn, cnt, body) Q_ROW(pn, kF, cnt, float, body)
#define QNN(pn, cnt, body) Q_ROW(pn, kN, cnt, float, body)
// Unlike QB1 this does not reduce values to 0 or 1; the body has to do that, as the colour write
// mask row does.
#define QBN(pn, cnt, body) Q_ROW(pn, kB, cnt, uint8_t, body)
// Relies on the lambda parameter being called c in Q_ROW. The row's own pname reaches CapabilityOf
// through c.pname, so it is not repeated as an argument.
#define QCAP(pn) QB1(pn, CapabilityOf(c))
// The second argument is a member name of gc->limits, not an expression.
#define QLIM(pn, field) QI1(pn, gc->limits.field)

// The signature of the glIsEnabled entry. WINAPI has to match the convention of the function in
// the table, because the cast in CapabilityOf hides a mismatch from the compiler.
typedef uint8_t(WINAPI *IsEnabledFn)(uint32_t);
// The client arrays' switches: the bound vertex array object's enable mask.
bool ClientArrayEnabled(const __GlContext *gc, uint32_t index)
{
    // With no vertex array object current, the context's built-in default array state answers.
    const __GlArrayState *s = gc->arrays.current ? gc->arrays.current : &gc->arrays.defaults;
    // Bit number index is the switch of that array. With a mask of binary 101, index 2 gives true
    // and index 1 gives false. The index must be smaller than the width of the mask.
    return (s->enabledMask >> index) & 1u;
}

uint8_t CapabilityOf(const Ctx &c)
{
    // Goes through the glIsEnabled slot of tableA instead of reading the flags here, so both
    // queries agree on a capability and its state is decoded in one place. The entry takes no
    // context argument.
    return reinterpret_cast<IsEnabledFn>(c.gc->tableA.entries[kGlSlotIsEnabled])(c.pname);
}

// Tells whether drawing goes to the window. ColorBits, DepthStencilBits, the raster position row
// and the sRGB capable row use it to choose between the configuration or drawable and a
// framebuffer object.
bool DrawIsWindow(const __GlContext *gc)
{
    // Two states mean the window: no framebuffer object recorded at all, or a recorded one whose
    // name is 0.
    return !gc->framebuffer.drawFramebuffer || gc->framebuffer.drawFramebuffer->name == 0;
}

// The format of a framebuffer object's attachment, null when its object
// yields none.
const __GlTexFormat *AttachmentFormat(__GlContext *gc, const __GlFramebufferAttachment &a)
{
    // The attachment holds a name, not a pointer, so the object is looked up afresh on each query.
    // The name table itself may be null, and then the attachment yields no format.
    if (a.objectType == GL_RENDERBUFFER && gc->renderbufferNames) {
        auto *rb = static_cast<__GlRenderbuffer *>(__glNamesLookup(gc->renderbufferNames, a.objectName));
        // A name that no longer resolves gives null, which callers treat like an empty attachment.
        return rb ? rb->format : nullptr;
    }
    if (a.objectType == GL_TEXTURE && gc->textureNames) {
        auto *t = static_cast<__GlTextureObject *>(__glNamesLookup(gc->textureNames, a.objectName));
        // Faces and levels are checked before any indexing. A level equal to levelCount is already
        // out of range: with 3 levels, 0 to 2 pass and 3 yields null.
        if (!t || !t->faces || a.level < 0 || a.level >= t->levelCount)
            return nullptr;
        // A face outside the texture's range falls back to face 0. With 6 faces, face 5 is used as
        // it is, while -1 and 6 both become 0.
        const int32_t face = a.face >= 0 && a.face < t->faceCount ? a.face : 0;
        // The array of levels of a face can be null even when the faces array exists, so it is
        // tested before the level is read.
        return t->faces[face] ? t->faces[face][a.level].format : nullptr;
    }
    return nullptr;
}

// Bits of a colour channel: the configuration's for the window framebuffer,
// else the first colour attachment that yields a format.
int32_t ColorBits(__GlContext *gc, uint32_t channel)
{
    // The channel number serves as an offset from word 11 here and as an index into channelBits
    // below, so both layouts must list the channels in the same order.
    if (DrawIsWindow(gc))
        return int32_t(gc->config.words[11 + channel]);
    const __GlFramebuffer *fb = gc->framebuffer.drawFramebuffer;
    // Slots that are empty or do not resolve are skipped, not counted as zero bits. If slot 0
    // yields nothing and slot 1 has 8 red bits, the answer for red is 8.
    for (uint32_t s = 0; s < kGlFbColorSlots; ++s)
        if (const __GlTexFormat *f = AttachmentFormat(gc, fb->attachments[s]))
            return f->channelBits[channel];
    // No colour slot yielded a format: the answer is 0 bits and no error is recorded.
    return 0;
}

// One body for both depth and stencil, with the flag choosing the configuration word, the
// attachment slot and the channel.
int32_t DepthStencilBits(__GlContext *gc, bool stencil)
{
    if (DrawIsWindow(gc))
        return int32_t(gc->config.words[stencil ? 26 : 25]);
    const __GlFramebuffer *fb = gc->framebuffer.drawFramebuffer;
    // The stencil slot directly follows the depth slot, which is why adding 1 is enough. The two
    // attachments are looked up separately, so a framebuffer with just a depth attachment reports
    // 0 stencil bits.
    const __GlTexFormat *f = AttachmentFormat(gc, fb->attachments[kGlFbDepthSlot + (stencil ? 1 : 0)]);
    return f ? f->channelBits[stencil ? kGlChannelStencil : kGlChannelDepth] : 0;
}

// The stencil set the setters wrote and validation will apply.
const __GlStencilSet &Stencil(const __GlContext *gc)
{
    // The whole set is chosen, so the front and back rows of one query state come from the same
    // place. Switching stencilTwoSide changes which values all the stencil rows report, without
    // any value being written.
    return gc->enables.stencilTwoSide ? gc->fragment.stencilTwoSided : gc->fragment.stencilOneSided;
}

const __GlArrayRecord &Array(const __GlContext *gc, uint32_t index)
{
    return gc->arrays.current->arrays[index];
}
const __GlArrayRecord &TexCoordArray(const __GlContext *gc)
{
    // The mask keeps the unit within eight texture coordinate arrays, so unit 3 reads array 3. The
    // GL_TEXTURE_COORD_ARRAY row masks in the same way, which keeps the switch and the record on
    // the same array.
    return Array(gc, kGlArrayTexCoord0 + (gc->clientActiveTexture & 7));
}

// Entries in use on a matrix stack.
uint32_t StackDepth(const __GlMatrixStack &s)
{
    // The top pointer addresses the current matrix itself, not the place after it, hence the 1:
    // with top equal to base the depth is 1, and with top two entries higher it is 3. The
    // attribute and name stack rows use a bare pointer difference and can answer 0.
    return uint32_t(s.top - s.base) + 1;
}

// The top of a stack into v (16 floats), transposed when asked.
void TopMatrix(const __GlMatrixStack &s, float *v, bool transposed)
{
    // Both branches fill all 16 floats of v. The stack is left untouched; the transposed form is
    // made in the caller's buffer.
    if (transposed)
        __glTransposeMatrix(s.top->matrix.m, v);
    else
        std::memcpy(v, s.top->matrix.m, 16 * sizeof(float));
}

// The active unit's texture stack; null (::GL_INVALID_OPERATION recorded) for
// a unit without one.
const __GlMatrixStack *TextureStack(const __GlContext *gc)
{
    // Fixed-function texture matrices exist for the first kGlFixedTextureUnits units, while the
    // active unit may be higher. The error is recorded here, so a row that gets null just returns
    // -1 and must not record a second one.
    if (gc->activeTexture >= kGlFixedTextureUnits) {
        __glSetError(::GL_INVALID_OPERATION);
        return nullptr;
    }
    return &gc->transform.texture[gc->activeTexture];
}

// Copies n values, limiting them to the range 0 to 1 when the context asks for clamped colours.
// With clamp set, 1.5 reads as 1.0 and -0.25 as 0.0; without it both are reported unchanged. The
// stored state is not altered.
void Clamped(const Ctx &c, const float *src, float *v, int n)
{
    for (int k = 0; k < n; ++k)
        v[k] = c.clamp ? std::clamp(src[k], 0.0f, 1.0f) : src[k];
}

uint32_t PixelMapSize(const __GlContext *gc, uint32_t pname)
{
    // The pixel map size pnames are consecutive, so the difference from the first one is the index
    // of the map. GL_PIXEL_MAP_I_TO_R_SIZE lies two after GL_PIXEL_MAP_I_TO_I_SIZE and reads
    // maps[2]. A pname outside that run would index past the array, so just the ten size rows may
    // use this.
    const int32_t size = gc->pixel.maps[pname - GL_PIXEL_MAP_I_TO_I_SIZE].size;
    return size > 0 ? uint32_t(size) : 1u; // a map without a table reads as one entry
}

// The name bound to the given texture kind on the active unit.
uint32_t BoundTexture(const __GlContext *gc, int32_t kind)
{
    // An active unit beyond the binding table reads as name 0 with no error, unlike the matrix
    // queries, where TextureStack records one.
    return gc->activeTexture < kGlTexUnits ? gc->texture.units[gc->activeTexture].bindings[kind].boundName
                                           : 0;
}

// The buffer texture object of the active unit, read from the object pointers and not from the
// names. It can be null, and the format row tests the object, its faces and face 0 before it reads
// a format.
const __GlTextureObject *BufferTexture(const __GlContext *gc)
{
    return gc->activeTexture < kGlTexUnits ? gc->texture.boundTextures[gc->activeTexture][kGlTexBuffer]
                                           : nullptr;
}

// A named batch slot of the current values.
const float *CurrentSlot(const __GlContext *gc, uint32_t slot)
{
    // The slot numbers are a layout shared with the batch code. The rows here read the normal from
    // 2, the secondary colour from 4, the fog coordinate from 5, the edge flag from 6, the index
    // from 7 and the texture coordinates from 8 plus the unit. The values are current because
    // Query flushes and commits first.
    return gc->batch.current[slot];
}

// Hardware slot 72: the compressed formats (a null array asks for the count).
int32_t CompressedFormats(__GlContext *gc, int32_t *formats, uint32_t room)
{
    // The table in force replaces the context's own table as a whole: if it exists but its slot is
    // null, the other table is not tried.
    __GlHwProc proc = gc->procsInForce ? gc->procsInForce->slot[72] : gc->hwProcs.slot[72];
    // Without the procedure there are no formats: the count query answers 0 and the list query
    // writes nothing.
    if (!proc)
        return 0;
    const int32_t n = int32_t(proc(gc, uintptr_t(formats), room, 0));
    // Keeps the result usable as an element count. With a room of 100, a result of 130 becomes 100
    // and a negative one becomes 0, so Query never converts beyond the buffer or mistakes the
    // result for a recorded error.
    return std::clamp<int32_t>(n, 0, int32_t(room));
}

// clang-format off
constexpr Row kRowList[] = {
    // Capabilities, answered by glIsEnabled.
    QCAP(GL_POINT_SMOOTH), QCAP(GL_LINE_SMOOTH), QCAP(GL_LINE_STIPPLE), QCAP(GL_POLYGON_SMOOTH), QCAP(GL_POLYGON_STIPPLE),
    QCAP(GL_CULL_FACE), QCAP(GL_LIGHTING), QCAP(GL_COLOR_MATERIAL), QCAP(GL_FOG), QCAP(GL_DEPTH_TEST), QCAP(GL_STENCIL_TEST),
    QCAP(GL_NORMALIZE), QCAP(GL_ALPHA_TEST), QCAP(GL_DITHER), QCAP(GL_BLEND), QCAP(GL_INDEX_LOGIC_OP), QCAP(GL_COLOR_LOGIC_OP),
    QCAP(GL_SCISSOR_TEST), QCAP(GL_TEXTURE_GEN_S), QCAP(GL_TEXTURE_GEN_T), QCAP(GL_TEXTURE_GEN_R), QCAP(GL_TEXTURE_GEN_Q),
    QCAP(GL_AUTO_NORMAL), QCAP(GL_MAP1_COLOR_4), QCAP(GL_MAP1_INDEX), QCAP(GL_MAP1_NORMAL), QCAP(GL_MAP1_TEXTURE_COORD_1),
    QCAP(GL_MAP1_TEXTURE_COORD_2), QCAP(GL_MAP1_TEXTURE_COORD_3), QCAP(GL_MAP1_TEXTURE_COORD_4), QCAP(GL_MAP1_VERTEX_3),
    QCAP(GL_MAP1_VERTEX_4), QCAP(GL_MAP2_COLOR_4), QCAP(GL_MAP2_INDEX), QCAP(GL_MAP2_NORMAL), QCAP(GL_MAP2_TEXTURE_COORD_1),
    QCAP(GL_MAP2_TEXTURE_COORD_2), QCAP(GL_MAP2_TEXTURE_COORD_3), QCAP(GL_MAP2_TEXTURE_COORD_4), QCAP(GL_MAP2_VERTEX_3),
    QCAP(GL_MAP2_VERTEX_4), QCAP(GL_TEXTURE_1D), QCAP(GL_TEXTURE_2D), QCAP(GL_POLYGON_OFFSET_POINT),
    QCAP(GL_POLYGON_OFFSET_LINE), QCAP(gl::GL_CLIP_PLANE0), QCAP(GL_CLIP_PLANE1), QCAP(GL_CLIP_PLANE2), QCAP(GL_CLIP_PLANE3),
    QCAP(GL_CLIP_PLANE4), QCAP(GL_CLIP_PLANE5), QCAP(GL_LIGHT0), QCAP(GL_LIGHT1), QCAP(GL_LIGHT2), QCAP(GL_LIGHT3),
    QCAP(GL_LIGHT4), QCAP(GL_LIGHT5), QCAP(GL_LIGHT6), QCAP(GL_LIGHT7), QCAP(GL_CONVOLUTION_1D), QCAP(GL_CONVOLUTION_2D),
    QCAP(GL_SEPARABLE_2D), QCAP(GL_HISTOGRAM), QCAP(GL_MINMAX), QCAP(GL_POLYGON_OFFSET_FILL), QCAP(GL_RESCALE_NORMAL),
    QCAP(GL_TEXTURE_3D), QB1(GL_VERTEX_ARRAY, ClientArrayEnabled(gc, kGlArrayVertex)), QB1(GL_NORMAL_ARRAY, ClientArrayEnabled(gc, kGlArrayNormal)), QB1(GL_COLOR_ARRAY, ClientArrayEnabled(gc, kGlArrayColor)), QB1(GL_INDEX_ARRAY, ClientArrayEnabled(gc, kGlArrayColorIndex)),
    QB1(GL_TEXTURE_COORD_ARRAY, ClientArrayEnabled(gc, kGlArrayTexCoord0 + (gc->clientActiveTexture & 7))), QB1(GL_EDGE_FLAG_ARRAY, ClientArrayEnabled(gc, kGlArrayEdgeFlag)), QCAP(GL_COLOR_TABLE), QCAP(GL_POST_CONVOLUTION_COLOR_TABLE),
    QCAP(GL_POST_COLOR_MATRIX_COLOR_TABLE), QB1(GL_FOG_COORD_ARRAY, ClientArrayEnabled(gc, kGlArrayFogCoord)), QCAP(GL_COLOR_SUM), QB1(GL_SECONDARY_COLOR_ARRAY, ClientArrayEnabled(gc, kGlArraySecondaryColor)),
    QCAP(GL_TEXTURE_RECTANGLE), QCAP(GL_TEXTURE_CUBE_MAP), QCAP(GL_VERTEX_PROGRAM_ARB), QCAP(GL_VERTEX_PROGRAM_POINT_SIZE),
    QCAP(GL_VERTEX_PROGRAM_TWO_SIDE), QCAP(GL_VERTEX_SHADER_EXT), QCAP(GL_FRAGMENT_PROGRAM_ARB), QCAP(GL_POINT_SPRITE),
    QCAP(GL_DEPTH_BOUNDS_TEST_EXT), QCAP(GL_FRAGMENT_SHADER_ATI),

    // Context state, integers.
    QI1(GL_LINE_STIPPLE_PATTERN, uint16_t(gc->lineStipplePattern)),
    QI1(GL_LINE_STIPPLE_REPEAT, int16_t(gc->raster.line.stippleRepeat)),
    QI1(GL_LIST_MODE, gc->lists.mode), QI1(GL_LIST_BASE, gc->lists.base), QI1(GL_LIST_INDEX, gc->lists.compiling),
    QI1(GL_CULL_FACE_MODE, gc->raster.polygon.cullFaceMode), QI1(GL_FRONT_FACE, gc->raster.polygon.frontFace),
    QI1(GL_SHADE_MODEL, gc->lighting.shadeModel), QI1(GL_COLOR_MATERIAL_FACE, gc->lighting.colorMaterialFace),
    QI1(GL_COLOR_MATERIAL_PARAMETER, gc->lighting.colorMaterialMode), QI1(GL_FOG_MODE, gc->fog.mode),
    QI1(GL_DEPTH_FUNC, gc->fragment.depthFunc), QI1(GL_STENCIL_CLEAR_VALUE, gc->fragment.clearStencil),
    QI1(GL_STENCIL_FUNC, Stencil(gc).front.func), QI1(GL_STENCIL_VALUE_MASK, Stencil(gc).front.valueMask),
    QI1(GL_STENCIL_FAIL, Stencil(gc).front.fail), QI1(GL_STENCIL_PASS_DEPTH_FAIL, Stencil(gc).front.depthFail),
    QI1(GL_STENCIL_PASS_DEPTH_PASS, Stencil(gc).front.depthPass), QI1(GL_STENCIL_REF, Stencil(gc).front.ref),
    QI1(GL_STENCIL_WRITEMASK, Stencil(gc).front.writeMask), QI1(GL_STENCIL_BACK_FUNC, Stencil(gc).back.func),
    QI1(GL_STENCIL_BACK_FAIL, Stencil(gc).back.fail), QI1(GL_STENCIL_BACK_PASS_DEPTH_FAIL, Stencil(gc).back.depthFail),
    QI1(GL_STENCIL_BACK_PASS_DEPTH_PASS, Stencil(gc).back.depthPass), QI1(GL_STENCIL_BACK_REF, Stencil(gc).back.ref),
    QI1(GL_STENCIL_BACK_VALUE_MASK, Stencil(gc).back.valueMask),
    QI1(GL_STENCIL_BACK_WRITEMASK, Stencil(gc).back.writeMask),
    QI1(GL_MATRIX_MODE, gc->transform.matrixMode), QI1(GL_ALPHA_TEST_FUNC, gc->fragment.alphaFunc),
    QI1(GL_BLEND_DST, gc->fragment.blendDstRgb), QI1(GL_BLEND_DST_RGB, gc->fragment.blendDstRgb),
    QI1(GL_BLEND_SRC, gc->fragment.blendSrcRgb), QI1(GL_BLEND_SRC_RGB, gc->fragment.blendSrcRgb),
    QI1(GL_BLEND_DST_ALPHA, gc->fragment.blendDstAlpha), QI1(GL_BLEND_SRC_ALPHA, gc->fragment.blendSrcAlpha),
    QI1(GL_BLEND_EQUATION, gc->fragment.blendEquationRgb),
    QI1(GL_BLEND_EQUATION_ALPHA, gc->fragment.blendEquationAlpha), QI1(GL_LOGIC_OP_MODE, gc->fragment.logicOp),
    QI1(GL_DRAW_BUFFER, gc->fragment.drawBuffers[0]), QI1(GL_READ_BUFFER, gc->readBuffer),
    QI1(GL_INDEX_WRITEMASK, gc->fragment.indexWriteMask), QI1(GL_RENDER_MODE, gc->renderMode),
    QI1(GL_PERSPECTIVE_CORRECTION_HINT, gc->hints[0]), QI1(GL_POINT_SMOOTH_HINT, gc->hints[1]),
    QI1(GL_LINE_SMOOTH_HINT, gc->hints[2]), QI1(GL_POLYGON_SMOOTH_HINT, gc->hints[3]), QI1(GL_FOG_HINT, gc->hints[4]),
    QI1(GL_GENERATE_MIPMAP_HINT, gc->hints[5]), QI1(GL_TEXTURE_COMPRESSION_HINT, gc->hints[6]),
    QI1(GL_PIXEL_MAP_I_TO_I_SIZE, PixelMapSize(gc, c.pname)), QI1(GL_PIXEL_MAP_S_TO_S_SIZE, PixelMapSize(gc, c.pname)),
    QI1(GL_PIXEL_MAP_I_TO_R_SIZE, PixelMapSize(gc, c.pname)), QI1(GL_PIXEL_MAP_I_TO_G_SIZE, PixelMapSize(gc, c.pname)),
    QI1(GL_PIXEL_MAP_I_TO_B_SIZE, PixelMapSize(gc, c.pname)), QI1(GL_PIXEL_MAP_I_TO_A_SIZE, PixelMapSize(gc, c.pname)),
    QI1(GL_PIXEL_MAP_R_TO_R_SIZE, PixelMapSize(gc, c.pname)), QI1(GL_PIXEL_MAP_G_TO_G_SIZE, PixelMapSize(gc, c.pname)),
    QI1(GL_PIXEL_MAP_B_TO_B_SIZE, PixelMapSize(gc, c.pname)), QI1(GL_PIXEL_MAP_A_TO_A_SIZE, PixelMapSize(gc, c.pname)),
    QI1(GL_UNPACK_ROW_LENGTH, gc->pixel.unpack.rowLength), QI1(GL_UNPACK_SKIP_ROWS, gc->pixel.unpack.skipRows),
    QI1(GL_UNPACK_SKIP_PIXELS, gc->pixel.unpack.skipPixels), QI1(GL_UNPACK_ALIGNMENT, gc->pixel.unpack.alignment),
    QI1(GL_UNPACK_SKIP_IMAGES, gc->pixel.unpack.skipImages), QI1(GL_UNPACK_IMAGE_HEIGHT, gc->pixel.unpack.imageHeight),
    QI1(GL_PACK_ROW_LENGTH, gc->pixel.pack.rowLength), QI1(GL_PACK_SKIP_ROWS, gc->pixel.pack.skipRows),
    QI1(GL_PACK_SKIP_PIXELS, gc->pixel.pack.skipPixels), QI1(GL_PACK_ALIGNMENT, gc->pixel.pack.alignment),
    QI1(GL_PACK_SKIP_IMAGES, gc->pixel.pack.skipImages), QI1(GL_PACK_IMAGE_HEIGHT, gc->pixel.pack.imageHeight),
    QI1(GL_INDEX_SHIFT, gc->pixel.transfer.indexShift), QI1(GL_INDEX_OFFSET, gc->pixel.transfer.indexOffset),
    QI1(GL_MAP1_GRID_SEGMENTS, gc->eval.grid1.n),
    QIN(GL_MAP2_GRID_SEGMENTS, 2, (v[0] = gc->eval.grid2.un, v[1] = gc->eval.grid2.vn)),
    QIN(GL_POLYGON_MODE, 2, (v[0] = int32_t(gc->raster.polygon.frontMode), v[1] = int32_t(gc->raster.polygon.backMode))),
    QIN(GL_VIEWPORT, 4, (v[0] = gc->viewport.x, v[1] = gc->viewport.y, v[2] = gc->viewport.width,
                        v[3] = gc->viewport.height)),
    QIN(GL_SCISSOR_BOX, 4, std::memcpy(v, gc->raster.scissor, 4 * sizeof(int32_t))),
    QI1(GL_FEEDBACK_BUFFER_SIZE, gc->feedback.size), QI1(GL_FEEDBACK_BUFFER_TYPE, gc->feedback.type),
    QI1(GL_SELECTION_BUFFER_SIZE, gc->select.size),
    QI1(GL_LIGHT_MODEL_COLOR_CONTROL, gc->lighting.colorControl), QI1(GL_FOG_COORD_SRC, gc->fog.coordinateSource),
    QI1(GL_VERTEX_ARRAY_BINDING, gc->arrays.boundVaoName),
    QI1(GL_PROGRAM_ERROR_POSITION_ARB, __glArbProgramErrorPosition(gc)),
    QI1(GL_CLAMP_VERTEX_COLOR, gc->fragment.clampVertex), QI1(GL_CLAMP_FRAGMENT_COLOR, gc->fragment.clampFragment),
    QI1(GL_CLAMP_READ_COLOR, gc->fragment.clampRead), QI1(GL_FRAMEBUFFER_SRGB, gc->enables.framebufferSrgb),

    // Bindings.
    QI1(GL_TEXTURE_BINDING_1D, BoundTexture(gc, kGlTex1D)), QI1(GL_TEXTURE_BINDING_2D, BoundTexture(gc, kGlTex2D)),
    QI1(GL_TEXTURE_BINDING_3D, BoundTexture(gc, kGlTex3D)),
    QI1(GL_TEXTURE_BINDING_RECTANGLE, BoundTexture(gc, kGlTexRectangle)),
    QI1(GL_TEXTURE_BINDING_CUBE_MAP, BoundTexture(gc, kGlTexCubeMap)),
    QI1(GL_TEXTURE_BINDING_1D_ARRAY, BoundTexture(gc, kGlTex1DArray)),
    QI1(GL_TEXTURE_BINDING_2D_ARRAY, BoundTexture(gc, kGlTex2DArray)),
    QI1(GL_ARRAY_BUFFER_BINDING, gc->buffers.boundNames[kGlBindArray]),
    QI1(GL_ELEMENT_ARRAY_BUFFER_BINDING, gc->buffers.boundNames[kGlBindElementArray]),
    QI1(GL_PIXEL_PACK_BUFFER_BINDING, gc->buffers.boundNames[kGlBindPixelPack]),
    QI1(GL_PIXEL_UNPACK_BUFFER_BINDING, gc->buffers.boundNames[kGlBindPixelUnpack]),
    QI1(GL_TEXTURE_BUFFER, gc->buffers.boundNames[kGlBindTexture]),
    QI1(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, gc->buffers.boundNames[kGlBindTransformFeedback]),
    QI1(GL_UNIFORM_BUFFER_BINDING_EXT, gc->buffers.boundNames[kGlBindUniform]),
    QI1(GL_FRAMEBUFFER_BINDING, gc->framebuffer.drawFramebuffer ? gc->framebuffer.drawFramebuffer->name : 0),
    QI1(GL_READ_FRAMEBUFFER_BINDING, gc->framebuffer.readFramebuffer ? gc->framebuffer.readFramebuffer->name : 0),
    QI1(GL_RENDERBUFFER_BINDING, gc->framebuffer.boundRenderbuffer ? gc->framebuffer.boundRenderbuffer->name : 0),

    // Client arrays of the bound vertex array object.
    QI1(GL_VERTEX_ARRAY_SIZE, Array(gc, kGlArrayVertex).size), QI1(GL_VERTEX_ARRAY_TYPE, Array(gc, kGlArrayVertex).type),
    QI1(GL_VERTEX_ARRAY_STRIDE, Array(gc, kGlArrayVertex).stride),
    QI1(GL_NORMAL_ARRAY_TYPE, Array(gc, kGlArrayNormal).type), QI1(GL_NORMAL_ARRAY_STRIDE, Array(gc, kGlArrayNormal).stride),
    QI1(GL_COLOR_ARRAY_SIZE, Array(gc, kGlArrayColor).size), QI1(GL_COLOR_ARRAY_TYPE, Array(gc, kGlArrayColor).type),
    QI1(GL_COLOR_ARRAY_STRIDE, Array(gc, kGlArrayColor).stride),
    QI1(GL_INDEX_ARRAY_TYPE, Array(gc, kGlArrayColorIndex).type),
    QI1(GL_INDEX_ARRAY_STRIDE, Array(gc, kGlArrayColorIndex).stride),
    QI1(GL_EDGE_FLAG_ARRAY_STRIDE, Array(gc, kGlArrayEdgeFlag).stride),
    QI1(GL_FOG_COORD_ARRAY_TYPE, Array(gc, kGlArrayFogCoord).type),
    QI1(GL_FOG_COORD_ARRAY_STRIDE, Array(gc, kGlArrayFogCoord).stride),
    QI1(GL_SECONDARY_COLOR_ARRAY_SIZE, Array(gc, kGlArraySecondaryColor).size),
    QI1(GL_SECONDARY_COLOR_ARRAY_TYPE, Array(gc, kGlArraySecondaryColor).type),
    QI1(GL_SECONDARY_COLOR_ARRAY_STRIDE, Array(gc, kGlArraySecondaryColor).stride),
    QI1(GL_ELEMENT_ARRAY_TYPE_ATI, __glArrayStateOf(gc->arrays).elementType),
    QI1(GL_VERTEX_ARRAY_BUFFER_BINDING, Array(gc, kGlArrayVertex).bufferName),
    QI1(GL_NORMAL_ARRAY_BUFFER_BINDING, Array(gc, kGlArrayNormal).bufferName),
    QI1(GL_COLOR_ARRAY_BUFFER_BINDING, Array(gc, kGlArrayColor).bufferName),
    QI1(GL_SECONDARY_COLOR_ARRAY_BUFFER_BINDING, Array(gc, kGlArraySecondaryColor).bufferName),
    QI1(GL_FOG_COORD_ARRAY_BUFFER_BINDING, Array(gc, kGlArrayFogCoord).bufferName),
    QI1(GL_TEXTURE_COORD_ARRAY_SIZE, TexCoordArray(gc).size), QI1(GL_TEXTURE_COORD_ARRAY_TYPE, TexCoordArray(gc).type),
    QI1(GL_TEXTURE_COORD_ARRAY_STRIDE, TexCoordArray(gc).stride),
    QI1(GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING, TexCoordArray(gc).bufferName),

    // Context state, floats.
    QF1(GL_CURRENT_INDEX, CurrentSlot(gc, 7)[0]), QF1(GL_CURRENT_FOG_COORD, CurrentSlot(gc, 5)[0]),
    QF1(GL_CURRENT_RASTER_DISTANCE, gc->pixel.raster.fogDistance), QF1(GL_POINT_SIZE, gc->raster.point.size),
    QF1(GL_POINT_SIZE_MIN, gc->raster.point.sizeMin), QF1(GL_POINT_SIZE_MAX, gc->raster.point.sizeMax),
    QF1(GL_POINT_FADE_THRESHOLD_SIZE, gc->raster.point.fadeThreshold),
    QFN(GL_POINT_DISTANCE_ATTENUATION, 3, std::memcpy(v, gc->raster.point.attenuation, 3 * sizeof(float))),
    QF1(GL_LINE_WIDTH, gc->raster.line.width), QF1(GL_FOG_INDEX, gc->fog.index), QF1(GL_FOG_DENSITY, gc->fog.density),
    QF1(GL_FOG_START, gc->fog.start), QF1(GL_FOG_END, gc->fog.end), QF1(GL_INDEX_CLEAR_VALUE, gc->fragment.clearIndex),
    QF1(GL_RED_SCALE, gc->pixel.transfer.scale[0]), QF1(GL_RED_BIAS, gc->pixel.transfer.bias[0]),
    QF1(GL_GREEN_SCALE, gc->pixel.transfer.scale[1]), QF1(GL_GREEN_BIAS, gc->pixel.transfer.bias[1]),
    QF1(GL_BLUE_SCALE, gc->pixel.transfer.scale[2]), QF1(GL_BLUE_BIAS, gc->pixel.transfer.bias[2]),
    QF1(GL_ALPHA_SCALE, gc->pixel.transfer.scale[3]), QF1(GL_ALPHA_BIAS, gc->pixel.transfer.bias[3]),
    QF1(GL_DEPTH_SCALE, gc->pixel.transfer.depthScale), QF1(GL_DEPTH_BIAS, gc->pixel.transfer.depthBias),
    QF1(GL_ZOOM_X, gc->pixel.transfer.zoomX), QF1(GL_ZOOM_Y, gc->pixel.transfer.zoomY),
    QF1(GL_POLYGON_OFFSET_FACTOR, gc->raster.polygon.offsetFactor),
    QF1(GL_POLYGON_OFFSET_UNITS, gc->raster.polygon.offsetUnits),
    QF1(GL_POST_CONVOLUTION_RED_SCALE, gc->pixel.transfer.postConvolutionScale[0]),
    QF1(GL_POST_CONVOLUTION_GREEN_SCALE, gc->pixel.transfer.postConvolutionScale[1]),
    QF1(GL_POST_CONVOLUTION_BLUE_SCALE, gc->pixel.transfer.postConvolutionScale[2]),
    QF1(GL_POST_CONVOLUTION_ALPHA_SCALE, gc->pixel.transfer.postConvolutionScale[3]),
    QF1(GL_POST_CONVOLUTION_RED_BIAS, gc->pixel.transfer.postConvolutionBias[0]),
    QF1(GL_POST_CONVOLUTION_GREEN_BIAS, gc->pixel.transfer.postConvolutionBias[1]),
    QF1(GL_POST_CONVOLUTION_BLUE_BIAS, gc->pixel.transfer.postConvolutionBias[2]),
    QF1(GL_POST_CONVOLUTION_ALPHA_BIAS, gc->pixel.transfer.postConvolutionBias[3]),
    QF1(GL_POST_COLOR_MATRIX_RED_SCALE, gc->pixel.transfer.postColorMatrixScale[0]),
    QF1(GL_POST_COLOR_MATRIX_GREEN_SCALE, gc->pixel.transfer.postColorMatrixScale[1]),
    QF1(GL_POST_COLOR_MATRIX_BLUE_SCALE, gc->pixel.transfer.postColorMatrixScale[2]),
    QF1(GL_POST_COLOR_MATRIX_ALPHA_SCALE, gc->pixel.transfer.postColorMatrixScale[3]),
    QF1(GL_POST_COLOR_MATRIX_RED_BIAS, gc->pixel.transfer.postColorMatrixBias[0]),
    QF1(GL_POST_COLOR_MATRIX_GREEN_BIAS, gc->pixel.transfer.postColorMatrixBias[1]),
    QF1(GL_POST_COLOR_MATRIX_BLUE_BIAS, gc->pixel.transfer.postColorMatrixBias[2]),
    QF1(GL_POST_COLOR_MATRIX_ALPHA_BIAS, gc->pixel.transfer.postColorMatrixBias[3]),
    QF1(GL_SAMPLE_COVERAGE_VALUE, gc->raster.sampleCoverageValue),
    QFN(GL_MAP1_GRID_DOMAIN, 2, (v[0] = gc->eval.grid1.u1, v[1] = gc->eval.grid1.u2)),
    QFN(GL_MAP2_GRID_DOMAIN, 4, (v[0] = gc->eval.grid2.u1, v[1] = gc->eval.grid2.u2, v[2] = gc->eval.grid2.v1,
                                 v[3] = gc->eval.grid2.v2)),
    QFN(GL_DEPTH_BOUNDS_EXT, 2, (v[0] = gc->raster.depthBoundsMin, v[1] = gc->raster.depthBoundsMax)),

    // Context state, normalised values.
    QNN(GL_CURRENT_COLOR, 4, std::memcpy(v, gc->currentColor, 4 * sizeof(float))),
    QNN(GL_CURRENT_NORMAL, 3, std::memcpy(v, CurrentSlot(gc, 2), 3 * sizeof(float))),
    QNN(GL_CURRENT_RASTER_COLOR, 4, std::memcpy(v, gc->pixel.raster.color, 4 * sizeof(float))),
    QNN(GL_LIGHT_MODEL_AMBIENT, 4, std::memcpy(v, gc->lighting.modelAmbient, 4 * sizeof(float))),
    QNN(GL_ACCUM_CLEAR_VALUE, 4, std::memcpy(v, gc->fragment.clearAccum, 4 * sizeof(float))),
    QNN(GL_DEPTH_RANGE, 2, (v[0] = gc->raster.depthNear, v[1] = gc->raster.depthFar)),
    QN1(GL_DEPTH_CLEAR_VALUE, gc->fragment.clearDepth),

    // Context state, booleans.
    QB1(GL_CURRENT_RASTER_POSITION_VALID, gc->pixel.raster.valid), QB1(GL_EDGE_FLAG, CurrentSlot(gc, 6)[0] != 0.0f),
    QB1(GL_LIGHT_MODEL_LOCAL_VIEWER, gc->lighting.localViewer), QB1(GL_LIGHT_MODEL_TWO_SIDE, gc->lighting.twoSide),
    QB1(GL_DEPTH_WRITEMASK, gc->fragment.depthWriteMask),
    QBN(GL_COLOR_WRITEMASK, 4, for (int k = 0; k < 4; ++k) v[k] = gc->fragment.colorMask[k] ? 1 : 0),
    QB1(GL_UNPACK_SWAP_BYTES, gc->pixel.unpack.swapBytes), QB1(GL_UNPACK_LSB_FIRST, gc->pixel.unpack.lsbFirst),
    QB1(GL_PACK_SWAP_BYTES, gc->pixel.pack.swapBytes), QB1(GL_PACK_LSB_FIRST, gc->pixel.pack.lsbFirst),
    QB1(GL_MAP_COLOR, gc->pixel.transfer.mapColor), QB1(GL_MAP_STENCIL, gc->pixel.transfer.mapStencil),
    QB1(GL_MULTISAMPLE, gc->enables.multisample), QB1(GL_SAMPLE_ALPHA_TO_COVERAGE, gc->enables.sampleAlphaToCoverage),
    QB1(GL_SAMPLE_ALPHA_TO_ONE, gc->enables.sampleAlphaToOne), QB1(GL_SAMPLE_COVERAGE, gc->enables.sampleCoverage),
    QB1(GL_SAMPLE_COVERAGE_INVERT, gc->raster.sampleCoverageInvert),
    QB1(GL_RGBA_INTEGER_MODE_EXT, gc->framebuffer.drawFramebuffer && gc->framebuffer.drawFramebuffer->integerColor),

    // Implementation limits.
    QLIM(GL_MAX_LIST_NESTING, maxListNesting), QLIM(GL_MAX_EVAL_ORDER, maxEvalOrder), QLIM(GL_MAX_LIGHTS, maxLights),
    QLIM(GL_MAX_CLIP_PLANES, maxClipPlanes), QLIM(GL_MAX_TEXTURE_SIZE, maxTextureSize),
    QLIM(GL_MAX_3D_TEXTURE_SIZE, maxTextureSize), QLIM(GL_MAX_CUBE_MAP_TEXTURE_SIZE, maxTextureSize),
    QLIM(GL_MAX_RECTANGLE_TEXTURE_SIZE, maxTextureSize), QLIM(GL_MAX_PIXEL_MAP_TABLE, maxPixelMapTable),
    QLIM(GL_MAX_ATTRIB_STACK_DEPTH, maxAttribStackDepth),
    QLIM(GL_MAX_CLIENT_ATTRIB_STACK_DEPTH, maxClientAttribStackDepth),
    QLIM(GL_MAX_MODELVIEW_STACK_DEPTH, maxModelviewStackDepth), QLIM(GL_MAX_NAME_STACK_DEPTH, maxNameStackDepth),
    QLIM(GL_MAX_PROJECTION_STACK_DEPTH, maxProjectionStackDepth),
    QLIM(GL_MAX_TEXTURE_STACK_DEPTH, maxTextureStackDepth),
    QLIM(GL_MAX_COLOR_MATRIX_STACK_DEPTH, maxColorMatrixStackDepth),
    QIN(GL_MAX_VIEWPORT_DIMS, 2, (v[0] = int32_t(gc->limits.maxViewportWidth), v[1] = int32_t(gc->limits.maxViewportHeight))),
    QLIM(GL_SUBPIXEL_BITS, subpixelBits), QLIM(GL_MAX_ELEMENTS_VERTICES, maxElementsVertices),
    QLIM(GL_MAX_ELEMENTS_INDICES, maxElementsIndices), QLIM(GL_NUM_EXTENSIONS, extensionCount),
    QLIM(GL_MAX_TEXTURE_UNITS, maxTextureUnits), QLIM(GL_MAX_TEXTURE_COORDS, maxTextureUnits),
    QLIM(GL_MAX_RENDERBUFFER_SIZE, maxRenderbufferSize), QLIM(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, maxAnisotropy),
    QLIM(GL_MAX_DRAW_BUFFERS, maxDrawBuffers), QLIM(GL_MAX_ARRAY_TEXTURE_LAYERS, maxArrayTextureLayers),
    QLIM(GL_MIN_PROGRAM_TEXEL_OFFSET, minProgramTexelOffset), QLIM(GL_MAX_PROGRAM_TEXEL_OFFSET, maxProgramTexelOffset),
    QLIM(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS, maxFragmentUniformComponents),
    QLIM(GL_MAX_VERTEX_UNIFORM_COMPONENTS, maxVertexUniformComponents), QLIM(GL_MAX_VARYING_FLOATS, maxVaryingFloats),
    QLIM(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, maxVertexTextureImageUnits),
    QLIM(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, maxCombinedTextureImageUnits),
    QLIM(GL_MAX_GEOMETRY_TEXTURE_IMAGE_UNITS, maxGeometryTextureImageUnits),
    QLIM(GL_MAX_TEXTURE_BUFFER_SIZE, maxTextureBufferSize),
    QLIM(GL_MAX_TRANSFORM_FEEDBACK_SEPARATE_COMPONENTS, maxTransformFeedbackSeparateComponents),
    QLIM(GL_MAX_TRANSFORM_FEEDBACK_INTERLEAVED_COMPONENTS, maxTransformFeedbackInterleavedComponents),
    QLIM(GL_MAX_TRANSFORM_FEEDBACK_SEPARATE_ATTRIBS, maxTransformFeedbackSeparateAttribs),
    QLIM(GL_MAX_SAMPLES, maxSamples), QLIM(GL_MAX_GEOMETRY_VARYING_COMPONENTS_ARB, maxGeometryVaryingComponents),
    QLIM(GL_MAX_VERTEX_VARYING_COMPONENTS_ARB, maxVertexVaryingComponents),
    QLIM(GL_MAX_GEOMETRY_UNIFORM_COMPONENTS, maxGeometryUniformComponents),
    QLIM(GL_MAX_GEOMETRY_OUTPUT_VERTICES, maxGeometryOutputVertices),
    QLIM(GL_MAX_GEOMETRY_TOTAL_OUTPUT_COMPONENTS, maxGeometryTotalOutputComponents),
    QLIM(GL_MAX_VERTEX_BINDABLE_UNIFORMS_EXT, maxVertexBindableUniforms),
    QLIM(GL_MAX_FRAGMENT_BINDABLE_UNIFORMS_EXT, maxFragmentBindableUniforms),
    QLIM(GL_MAX_GEOMETRY_BINDABLE_UNIFORMS_EXT, maxGeometryBindableUniforms),
    QLIM(GL_MAX_BINDABLE_UNIFORM_SIZE_EXT, maxBindableUniformSize),
    QFN(GL_POINT_SIZE_RANGE, 2, (v[0] = gc->limits.pointSizeMin, v[1] = gc->limits.pointSizeMax)),
    QFN(GL_ALIASED_POINT_SIZE_RANGE, 2, (v[0] = gc->limits.pointSizeMin, v[1] = gc->limits.pointSizeMax)),
    QFN(GL_LINE_WIDTH_RANGE, 2, (v[0] = gc->limits.lineWidthMin, v[1] = gc->limits.lineWidthMax)),
    QFN(GL_ALIASED_LINE_WIDTH_RANGE, 2, (v[0] = gc->limits.lineWidthMin, v[1] = gc->limits.lineWidthMax)),
    QF1(GL_POINT_SIZE_GRANULARITY, gc->limits.pointSizeGranularity),
    QF1(GL_LINE_WIDTH_GRANULARITY, gc->limits.lineWidthGranularity),

    // Context attributes.
    QI1(GL_MAJOR_VERSION, gc->majorVersion), QI1(GL_MINOR_VERSION, gc->minorVersion),
    QI1(GL_CONTEXT_FLAGS, gc->contextFlags),

    // The framebuffer configuration.
    QI1(GL_AUX_BUFFERS, gc->config.words[27]), QI1(GL_INDEX_BITS, gc->config.words[19]),
    QI1(GL_ACCUM_RED_BITS, gc->config.words[21]), QI1(GL_ACCUM_GREEN_BITS, gc->config.words[22]),
    QI1(GL_ACCUM_BLUE_BITS, gc->config.words[23]), QI1(GL_ACCUM_ALPHA_BITS, gc->config.words[24]),
    QI1(GL_SAMPLE_BUFFERS, gc->config.words[10]), QI1(GL_SAMPLES, gc->config.words[9]),
    QI1(GL_RGBA_FLOAT_MODE_ARB, gc->config.words[1]),

    // Constants.
    QB1(GL_RGBA_MODE, true), QB1(GL_INDEX_MODE, false), QB1(GL_STEREO, false), QF1(GL_CURRENT_RASTER_INDEX, 1.0f),
    QI1(GL_INDEX_ARRAY_BUFFER_BINDING, 0), QI1(GL_EDGE_FLAG_ARRAY_BUFFER_BINDING, 0),
    QI1(GL_MAX_PROGRAM_MATRICES_ARB, 16), QI1(GL_MAX_VERTEX_ATTRIBS, 16), QI1(GL_NUM_INSTRUCTIONS_TOTAL_ATI, 16),
    QI1(GL_MAX_PROGRAM_MATRIX_STACK_DEPTH_ARB, 8), QI1(GL_NUM_FRAGMENT_CONSTANTS_ATI, 8),
    QI1(GL_NUM_INSTRUCTIONS_PER_PASS_ATI, 8), QI1(GL_MAX_COLOR_ATTACHMENTS, 8), QI1(GL_NUM_FRAGMENT_REGISTERS_ATI, 6),
    QI1(GL_NUM_INPUT_INTERPOLATOR_COMPONENTS_ATI, 3), QI1(GL_NUM_LOOPBACK_COMPONENTS_ATI, 3),
    QI1(GL_NUM_PASSES_ATI, 2), QI1(GL_COLOR_ALPHA_PAIRING_ATI, 1),

    // Derived rows.
    QFN(GL_CURRENT_TEXTURE_COORDS, 4, std::memcpy(v, CurrentSlot(gc, 8 + (gc->activeTexture & 7)), 4 * sizeof(float))),
    QFN(GL_CURRENT_RASTER_TEXTURE_COORDS, 4, std::memcpy(v, gc->rasterVertex.texCoords[gc->activeTexture & 7], 4 * sizeof(float))),
    QFN(GL_CURRENT_RASTER_POSITION, 4, {
        std::memcpy(v, gc->pixel.raster.window, 4 * sizeof(float));
        if (DrawIsWindow(gc) && gc->drawDrawable && gc->drawDrawable->yInverted)
            v[1] = float(gc->drawDrawable->height) - v[1];
    }),
    QNN(GL_CURRENT_SECONDARY_COLOR, 4, (std::memcpy(v, CurrentSlot(gc, 4), 3 * sizeof(float)), v[3] = 0.0f)),
    QNN(GL_FOG_COLOR, 4, Clamped(c, gc->fog.color, v, 4)),
    QNN(GL_COLOR_CLEAR_VALUE, 4, Clamped(c, gc->fragment.clearColor.f, v, 4)),
    QNN(GL_BLEND_COLOR, 4, Clamped(c, gc->fragment.blendColor, v, 4)),
    QNN(GL_ALPHA_TEST_REF, 1, Clamped(c, &gc->fragment.alphaRef, v, 1)),
    QI1(GL_MODELVIEW_STACK_DEPTH, StackDepth(gc->transform.modelview)),
    QI1(GL_PROJECTION_STACK_DEPTH, StackDepth(gc->transform.projection)),
    QI1(GL_COLOR_MATRIX_STACK_DEPTH, StackDepth(gc->transform.color)),
    QIN(GL_TEXTURE_STACK_DEPTH, 1, {
        const __GlMatrixStack *s = TextureStack(gc);
        if (!s)
            return -1;
        v[0] = int32_t(StackDepth(*s));
    }),
    QI1(GL_ATTRIB_STACK_DEPTH, gc->attribTop - gc->attribStack),
    QI1(GL_NAME_STACK_DEPTH, gc->select.nameStack ? gc->select.nameTop - gc->select.nameStack : 0),
    QFN(GL_MODELVIEW_MATRIX, 16, TopMatrix(gc->transform.modelview, v, false)),
    QFN(GL_PROJECTION_MATRIX, 16, TopMatrix(gc->transform.projection, v, false)),
    QFN(GL_TEXTURE_MATRIX, 16, {
        const __GlMatrixStack *s = TextureStack(gc);
        if (!s)
            return -1;
        TopMatrix(*s, v, false);
    }),
    QFN(GL_COLOR_MATRIX, 16, TopMatrix(gc->transform.color, v, false)),
    QFN(GL_TRANSPOSE_MODELVIEW_MATRIX, 16, TopMatrix(gc->transform.modelview, v, true)),
    QFN(GL_TRANSPOSE_PROJECTION_MATRIX, 16, TopMatrix(gc->transform.projection, v, true)),
    QFN(GL_TRANSPOSE_TEXTURE_MATRIX, 16, {
        const __GlMatrixStack *s = TextureStack(gc);
        if (!s)
            return -1;
        TopMatrix(*s, v, true);
    }),
    QFN(GL_CURRENT_MATRIX_ARB, 16, {
        if (!__glGetCurrentMatrixStackDepth(gc)) {
            // A depth of 0 means there is no current matrix to copy. The error is recorded before
            // v is touched.
            __glSetError(::GL_INVALID_OPERATION);
            // The -1 makes Query skip the conversion, so the caller's array keeps its contents.
            return -1;
        }
        __glGetCurrentMatrix(gc, v);
    }),
    QFN(GL_TRANSPOSE_CURRENT_MATRIX_ARB, 16, {
        if (!__glGetCurrentMatrixStackDepth(gc)) {
            // The same condition as for the untransposed row, so both forms fail alike.
            __glSetError(::GL_INVALID_OPERATION);
            // This leaves the lambda itself, since the body is pasted into it; the return cnt at
            // its end is not reached.
            return -1;
        }
        __glGetCurrentMatrixTransposed(gc, v);
    }),
    QI1(GL_CURRENT_MATRIX_STACK_DEPTH_ARB, __glGetCurrentMatrixStackDepth(gc)),
    QB1(GL_DOUBLEBUFFER, gc->config.words[kGlConfigDoubleBuffered] != 0),
    QI1(GL_RED_BITS, ColorBits(gc, kGlChannelRed)), QI1(GL_GREEN_BITS, ColorBits(gc, kGlChannelGreen)),
    QI1(GL_BLUE_BITS, ColorBits(gc, kGlChannelBlue)), QI1(GL_ALPHA_BITS, ColorBits(gc, kGlChannelAlpha)),
    QI1(GL_DEPTH_BITS, DepthStencilBits(gc, false)), QI1(GL_STENCIL_BITS, DepthStencilBits(gc, true)),
    QI1(GL_ACTIVE_TEXTURE, GL_TEXTURE0 + gc->activeTexture),
    QI1(GL_CLIENT_ACTIVE_TEXTURE, GL_TEXTURE0 + gc->clientActiveTexture),
    QF1(GL_MAX_TEXTURE_LOD_BIAS, uint32_t(gc->limits.mipmapLevels2)),
    QI1(GL_MAX_TEXTURE_IMAGE_UNITS, gc->limits.maxCombinedTextureImageUnits - gc->limits.maxVertexTextureImageUnits),
    QI1(GL_NUM_COMPRESSED_TEXTURE_FORMATS, CompressedFormats(gc, nullptr, kScratch)),
    Row{GL_COMPRESSED_TEXTURE_FORMATS, kI, 0,
        [](const Ctx &c, void *out) -> int32_t { return CompressedFormats(c.gc, static_cast<int32_t *>(out), kScratch); }},
#define Q_DRAW_BUFFER(i)                                                                                             \
    QI1(GL_DRAW_BUFFER##i, i < gc->limits.maxDrawBuffers && i < kGlMaxDrawBuffers ? gc->fragment.drawBuffers[i % 8] : 0)
    Q_DRAW_BUFFER(0), Q_DRAW_BUFFER(1), Q_DRAW_BUFFER(2), Q_DRAW_BUFFER(3), Q_DRAW_BUFFER(4), Q_DRAW_BUFFER(5),
    Q_DRAW_BUFFER(6), Q_DRAW_BUFFER(7), Q_DRAW_BUFFER(8), Q_DRAW_BUFFER(9), Q_DRAW_BUFFER(10), Q_DRAW_BUFFER(11),
    Q_DRAW_BUFFER(12), Q_DRAW_BUFFER(13), Q_DRAW_BUFFER(14), Q_DRAW_BUFFER(15),
#undef Q_DRAW_BUFFER
    // The program objects are not bound here yet: none in use.
    QI1(GL_CURRENT_PROGRAM, 0),
    QI1(GL_TEXTURE_BINDING_BUFFER, BoundTexture(gc, kGlTexBuffer)),
    QI1(GL_TEXTURE_BUFFER_DATA_STORE_BINDING, 0),
    QI1(GL_TEXTURE_BUFFER_FORMAT_ARB, BufferTexture(gc) && BufferTexture(gc)->faces && BufferTexture(gc)->faces[0]
                                         ? BufferTexture(gc)->faces[0][0].requestedFormat
                                         : 0),
    QI1(GL_FRAMEBUFFER_SRGB_CAPABLE_EXT, DrawIsWindow(gc) ? gc->config.words[29] : 0),
};
// clang-format on
#undef Q_ROW
#undef QI1
#undef QF1
#undef QN1
#undef QB1
#undef QIN
#undef QFN
#undef QNN
#undef QBN
#undef QCAP
#undef QLIM

// Derived from the list, so it follows when rows are added or removed.
constexpr uint32_t kRowCount = sizeof kRowList / sizeof kRowList[0];
// A guard against rows lost or added by accident. Adding or removing a row on purpose means
// changing both the number and the message.
static_assert(kRowCount == 437, "the query table answers 437 pnames");

// Orders the rows by pname during compilation. This lets kRowList stay grouped by topic, with new
// rows put anywhere in it, while RowOf gets the order its binary search depends on.
constexpr std::array<Row, kRowCount> SortedRows()
{
    // A built-in array cannot be assigned to a std::array as a whole, hence the start with empty
    // rows and the copy one by one.
    std::array<Row, kRowCount> rows{};
    for (uint32_t i = 0; i < kRowCount; ++i)
        rows[i] = kRowList[i];
    // Compares by pname alone. Rows with equal pnames would end up next to each other in no fixed
    // order; Distinct rules that case out.
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.pname < b.pname; });
    return rows;
}
// The table that lookups use. Being constexpr, it needs no set-up at run time and no locking
// between threads.
constexpr std::array<Row, kRowCount> kRows = SortedRows();

// Compile-time check of what the lookup and the scratch buffers rely on: one row per pname, and no
// fixed count above kScratch.
constexpr bool Distinct()
{
    // Comparing neighbours is enough because the rows are sorted, so duplicates must be adjacent.
    // The loop starts at 1 since each step looks back at i - 1.
    for (uint32_t i = 1; i < kRowCount; ++i)
        if (kRows[i - 1].pname == kRows[i].pname)
            return false;
    // Covers the fixed counts. The compressed format row passes with 0 and is held to the limit by
    // the clamp in CompressedFormats.
    for (const Row &r : kRows)
        if (r.count > kScratch)
            return false;
    return true;
}
static_assert(Distinct(), "every pname has one row, none longer than a scratch buffer");

// Finds the row of a pname, or null when the table has none. With 437 sorted rows the binary
// search needs about nine comparisons.
const Row *RowOf(uint32_t pname)
{
    const Row *end = kRows.data() + kRowCount;
    // Gives the first row whose pname is not less than the one asked for, which need not be a
    // match.
    const Row *r =
        std::lower_bound(kRows.data(), end, pname, [](const Row &a, uint32_t p) { return a.pname < p; });
    // The end test must come first: for a pname above the largest in the table, r is the end
    // pointer and must not be read. For a pname that falls in a gap, r is the next higher row and
    // the comparison turns it down.
    return r != end && r->pname == pname ? r : nullptr;
}

// The forward-compatible rejections of each member.
constexpr uint32_t kRejectBoolean[] = {GL_CURRENT_RASTER_POSITION_VALID, GL_EDGE_FLAG};
// The lists are kept per member, so a pname listed here is refused for the integer query and still
// answered by a member whose list lacks it.
constexpr uint32_t kRejectInteger[] = {GL_CURRENT_RASTER_INDEX, GL_RED_BITS, GL_GREEN_BITS, GL_BLUE_BITS,
                                       GL_ALPHA_BITS};
// Entries need not have a row in the table. Rejected runs before the lookup, so a listed pname
// gets GL_INVALID_VALUE whether or not RowOf would find it.
constexpr uint32_t kRejectFloat[] = {GL_CURRENT_COLOR,
                                     GL_CURRENT_NORMAL,
                                     GL_CURRENT_TEXTURE_COORDS,
                                     GL_CURRENT_RASTER_COLOR,
                                     GL_CURRENT_RASTER_TEXTURE_COORDS,
                                     GL_CURRENT_RASTER_POSITION,
                                     GL_CURRENT_RASTER_DISTANCE,
                                     GL_CURRENT_SECONDARY_COLOR,
                                     0x8451,
                                     0x845F};

// The length N is deduced from the array, so a list can grow without a count to maintain. A linear
// scan will do for lists this short, and it needs no order.
template <size_t N> bool Listed(const uint32_t (&list)[N], uint32_t pname)
{
    return std::find(list, list + N, pname) != list + N;
}

// Tells whether the member identified by type refuses the pname in a forward-compatible context.
// It just answers; Query tests the context and records the error.
bool Rejected(uint32_t type, uint32_t pname)
{
    switch (type) {
    case QUERY_TYPE_BOOLEAN:
        return Listed(kRejectBoolean, pname);
    case QUERY_TYPE_INT:
        return Listed(kRejectInteger, pname);
    case QUERY_TYPE_FLOAT:
        return Listed(kRejectFloat, pname);
    // A type without a list of its own, such as the double query, has nothing refused here.
    default:
        return false;
    }
}

// The shared body: the prologue without its begin-state test, the row and
// the conversion.
void Query(__GlContext *gc, uint32_t type, uint32_t pname, void *params, bool forwardChecks)
{
    // Comes before the flush, so a refused query leaves the pending vertex work alone. GetIndexed
    // passes false for forwardChecks and skips the test.
    if (forwardChecks && __glIsForwardCompatible(gc) && Rejected(type, pname)) {
        __glSetError(::GL_INVALID_VALUE);
        return;
    }
    // Must run before any state is read, because queued vertex work can still be outstanding at
    // this point. It happens before the lookup, so an unknown pname causes the flush too.
    __glFlushVertexWork(gc);
    // Attributes still marked as pending are committed next; otherwise rows that read the current
    // colour, normal or texture coordinates could report values from before the latest change.
    if (gc->pendingFlags)
        __glCommitCurrentAttribs(gc);
    // The clamp decision is taken once, after the flush, so all components of a colour are treated
    // alike.
    const Ctx c{gc, pname, __glIsQueryColorClamped(gc)};
    const Row *row = RowOf(pname);
    // No row means that the pname is not answered by this table.
    if (!row) {
        __glSetError(::GL_INVALID_ENUM);
        return;
    }
    // The braces zero all four buffers, 1300 bytes in total: three of 100 four-byte values and one
    // of 100 bytes. Elements that a reader does not fill are therefore 0.
    Scratch s{};
    // Indexed by kind, so the order must follow the values of the QUERY_ constants: float at 0,
    // integer at 3, boolean at 4 and normalised at 5. The two null places belong to values that no
    // row uses as its kind.
    void *buffers[6] = {s.f, nullptr, nullptr, s.i, s.b, s.n};
    // The reader works on the scratch buffer and never sees params, so a failure halfway cannot
    // leave the caller with part of an answer.
    const int32_t n = row->read(c, buffers[row->kind]);
    // Two cases are skipped here: -1, where the reader has already recorded its error, and 0, an
    // empty compressed format list, which is a success that writes nothing. The caller's array
    // must have room for n values.
    if (n > 0)
        __glConvertQueryValues(row->kind, type, uint32_t(n), buffers[row->kind], params);
}

// The body of the four plain queries. Type and T have to describe the same caller type, since
// params goes on as an untyped pointer and the conversion trusts Type alone; the pairs are fixed
// in __glGetEntries.
template <uint32_t Type, typename T> void WINAPI Get(uint32_t pname, T *params)
{
    __GlContext *gc = __glCurrentContext();
    // The begin-state test is made here and not in Query, so GetIndexed can share Query without
    // testing twice. When it refuses, nothing is flushed or written.
    if (__glRefusedInsideBegin(gc))
        return;
    Query(gc, Type, pname, params, true);
}

// The indexed queries. State kept per draw buffer or per feedback binding is answered here from a
// small integer array; other pnames go to the row table. Type and T must match as they do in Get.
template <uint32_t Type, typename T> void WINAPI GetIndexed(uint32_t pname, uint32_t index, T *params)
{
    __GlContext *gc = __glCurrentContext();
    if (__glRefusedInsideBegin(gc))
        return;
    // Left uninitialised: each case below must fill the first count elements, and just those are
    // converted.
    int32_t values[4];
    uint32_t count = 1;
    switch (pname) {
    case GL_BLEND:
    case GL_COLOR_WRITEMASK:
        // Two bounds are needed: the limit the context reports and the size of the arrays behind
        // it. The index is unsigned, so a negative number from the caller becomes huge and fails
        // here as well.
        if (index >= gc->limits.maxDrawBuffers || index >= kGlMaxDrawBuffers) {
            __glSetError(::GL_INVALID_ENUM);
            return;
        }
        if (pname == GL_BLEND) {
            // One switch per draw buffer, so count stays at 1.
            values[0] = gc->enables.blendEnable[index] ? 1 : 0;
        } else {
            // The masks lie one after another, four components for each draw buffer: index 2 reads
            // elements 8 to 11. The unindexed GL_COLOR_WRITEMASK row reads elements 0 to 3, which
            // are those of draw buffer 0.
            for (uint32_t k = 0; k < 4; ++k)
                values[k] = gc->fragment.colorMask[4 * index + k] ? 1 : 0;
            count = 4;
        }
        break;
    case GL_TRANSFORM_FEEDBACK_BUFFER_BINDING:
    case GL_TRANSFORM_FEEDBACK_BUFFER_START:
    case GL_TRANSFORM_FEEDBACK_BUFFER_SIZE: {
        // Again both the reported limit and the real size of the feedback array must hold before
        // the binding is read.
        if (index >= gc->limits.maxTransformFeedbackSeparateAttribs || index >= kGlFeedbackBindings) {
            __glSetError(::GL_INVALID_VALUE);
            return;
        }
        const __GlFeedbackBinding &b = gc->buffers.feedback[index];
        // The order of the tests matters. The binding query always answers the name, including 0,
        // while start and size answer -1 when no buffer is bound. With name 5, offset 64 and size
        // 256 the three pnames give 5, 64 and 256; with name 0 they give 0, -1 and -1.
        values[0] = pname == GL_TRANSFORM_FEEDBACK_BUFFER_BINDING ? int32_t(b.name)
                    : !b.name                                     ? -1
                    : pname == GL_TRANSFORM_FEEDBACK_BUFFER_START ? b.offset
                                                                  : b.size;
        break;
    }
    default:
        // A pname without indexed state is answered like the plain query, and index is ignored. An
        // unknown pname gets its GL_INVALID_ENUM from Query.
        Query(gc, Type, pname, params, false);
        return;
    }
    // The blend switch and the masks were stored as integers 0 and 1, so a single integer
    // conversion serves all the cases above.
    __glConvertQueryValues(QUERY_INT, Type, count, values, params);
}

// This query has no row in the table: the pattern is 32 by 32 bits, a block of bytes laid out by
// the pack state and not a list of numbers to convert.
void WINAPI GetPolygonStipple(uint8_t *mask)
{
    __GlContext *gc = __glCurrentContext();
    // The same guard as in the other members, so mask is left untouched when the call is refused.
    if (__glRefusedInsideBegin(gc))
        return;
    // The pattern as it lies in memory, 128 bytes, through the pack state.
    __glUnpackPolygonStipple(gc, reinterpret_cast<const uint8_t *>(gc->raster.polygon.stipple), mask);
}

} // namespace gl_get

// Ties the GL entry names to the functions above and hands them out as one table.
const __GlEntryTable &__glGetEntries()
{
    using namespace gl_get;
    // Static, so the array outlives the call and the table built from it can refer to it. The
    // template instances stand in extra parentheses because the comma between their arguments
    // would otherwise split the macro argument. This is also where each query type is paired with
    // its C++ type.
    static const __GlEntryRow rows[] = {
        GL_ENTRY(GetBooleanv, (Get<QUERY_TYPE_BOOLEAN, uint8_t>)),
        GL_ENTRY(GetIntegerv, (Get<QUERY_TYPE_INT, int32_t>)),
        GL_ENTRY(GetFloatv, (Get<QUERY_TYPE_FLOAT, float>)),
        GL_ENTRY(GetDoublev, (Get<QUERY_TYPE_DOUBLE, double>)),
        GL_ENTRY(GetBooleani_v, (GetIndexed<QUERY_TYPE_BOOLEAN, uint8_t>)),
        GL_ENTRY(GetIntegeri_v, (GetIndexed<QUERY_TYPE_INT, int32_t>)),
        GL_ENTRY(GetPolygonStipple, GetPolygonStipple),
    };
    // The text labels this group of entries.
    return __glEntryTableOf("state queries", rows);
}
