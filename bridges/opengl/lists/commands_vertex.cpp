// The list commands of primitives, per-vertex attributes, colour indices,
// raster positions and rectangles: their compile entries (every source type
// converted once into one payload per opcode) and their handlers.
#include "context/context.h"
#include "context/entries.h"
#include "lists/compile.h"
#include "lists/exec_table.h"

namespace gllist_vertex
{

using gllist::ColourBytes;
using gllist::EntryOf;
using gllist::Floats;
using gllist::Norm;
using gllist::OneByte;
using gllist::Plain;

// Views the payload in place without copying, so the payload must be aligned for T. The handlers
// here use it for floats and single bytes.
template <typename T> const T *As(const uint8_t *p)
{
    return reinterpret_cast<const T *>(p);
}

// A handler replaying a vector form through the table in force.
template <uint32_t Slot, uint32_t Bytes, typename T> const uint8_t *Current(const uint8_t *payload)
{
    // The table is looked up at replay, not when the list is compiled, so the same node can reach
    // different entries depending on the state in which the list is called.
    EntryOf<void(WINAPI *)(const T *)>(__glCurrentDispatch(__glCurrentContext())[Slot])(As<T>(payload));
    // Bytes must equal the size the compile entry's writer reserved, for example 12 for three
    // floats; a mismatch would return an address that is not the end of this payload.
    return payload + Bytes;
}
// A handler calling the vector form's implementation directly.
template <uint32_t Slot, uint32_t Bytes> const uint8_t *Direct(const uint8_t *payload)
{
    // Goes past the table in force to the main template, matching the Direct choice in the compile
    // rows of these commands.
    EntryOf<void(WINAPI *)(const float *)>(__glMainTemplate().entries[Slot])(As<float>(payload));
    return payload + Bytes;
}

// The index counts floats, not bytes: index 3 reads the bytes 12 to 15.
float FloatAt(const uint8_t *p, uint32_t index)
{
    float f;
    std::memcpy(&f, p + 4 * index, 4);
    return f;
}

// glBegin and glEnd run as a direct call would: through the table in force
// (glEnd there is the partial draw's while a partly drawn batch is open, and
// raises GL_INVALID_OPERATION outside glBegin/glEnd).
void WINAPI CompileBegin(uint32_t mode)
{
    // The mode is stored as given; an invalid one is left for the glBegin entry to deal with when
    // the command runs.
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE)
        EntryOf<void(WINAPI *)(uint32_t)>(__glCurrentDispatch(gc)[kGlSlotBegin])(mode);
    __GlListNode *node = __glListNewNode(gc, kGlListOpBegin, 4);
    if (!node)
        return;
    std::memcpy(__glListPayload(node), &mode, 4);
    __glAppendListNode(node, gc);
}

// The command has no arguments, so its node has an empty payload and there is nothing to write
// between allocation and append.
void WINAPI CompileEnd()
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE)
        EntryOf<void(WINAPI *)()>(__glCurrentDispatch(gc)[kGlSlotEnd])();
    if (__GlListNode *node = __glListNewNode(gc, kGlListOpEnd, 0))
        __glAppendListNode(node, gc);
}

// glRect: x1, y1 and x2, y2 from the two arrays of the vector forms.
template <uint32_t Slot, typename T> void RecordRect(__GlContext *gc, const T *a, const T *b)
{
    // The immediate run gets the caller's own arrays in their source type; the conversion to float
    // concerns the recorded copy alone.
    if (gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE)
        EntryOf<void(WINAPI *)(const T *, const T *)>(__glMainTemplate().entries[Slot])(a, b);
    __GlListNode *node = __glListNewNode(gc, kGlListOpRect, 16);
    if (!node)
        return;
    // Flattens the two corners into one array, so the payload holds x1, y1, x2, y2 at 0, 4, 8 and
    // 12. The shorts {1, 2} and {3, 4} become 1.0, 2.0, 3.0, 4.0, in the order __glListExec_Rectf
    // reads them.
    const T c[4] = {a[0], a[1], b[0], b[1]};
    Floats<Plain, 4>::Write(c, __glListPayload(node));
    __glAppendListNode(node, gc);
}
template <uint32_t Slot, typename T> struct RectVector {
    // The context is checked here because RecordRect uses it without a test.
    static void WINAPI Entry(const T *a, const T *b)
    {
        if (__GlContext *gc = __glCurrentContext())
            RecordRect<Slot, T>(gc, a, b);
    }
};
// The scalar form runs its own slot with four separate values but records the same opcode and
// layout as the vector form, so one handler replays every glRect variant.
template <uint32_t Slot, typename T> struct RectScalar {
    static void WINAPI Entry(T x1, T y1, T x2, T y2)
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        if (gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE)
            EntryOf<void(WINAPI *)(T, T, T, T)>(__glMainTemplate().entries[Slot])(x1, y1, x2, y2);
        __GlListNode *node = __glListNewNode(gc, kGlListOpRect, 16);
        if (!node)
            return;
        const T c[4] = {x1, y1, x2, y2};
        Floats<Plain, 4>::Write(c, __glListPayload(node));
        __glAppendListNode(node, gc);
    }
};

} // namespace gllist_vertex

using namespace gllist_vertex;

// The four position types d, f, i, s without normalisation.
#define GL_LIST_POSITION(base, op, R, n, m)                                                                        \
    GL_LIST_FORMS(base, d, op, R, double, n, Floats<Plain, n, m>),                                                 \
        GL_LIST_FORMS(base, f, op, R, float, n, Floats<Plain, n, m>),                                              \
        GL_LIST_FORMS(base, i, op, R, int32_t, n, Floats<Plain, n, m>),                                            \
        GL_LIST_FORMS(base, s, op, R, int16_t, n, Floats<Plain, n, m>)
// Float colours: d, f, i, s, ui, us (the integer types normalised).
#define GL_LIST_FLOAT_COLOUR(base, op, n)                                                                          \
    GL_LIST_FORMS(base, d, op, Current, double, n, Floats<Norm, n>),                                               \
        GL_LIST_FORMS(base, f, op, Current, float, n, Floats<Norm, n>),                                            \
        GL_LIST_FORMS(base, i, op, Current, int32_t, n, Floats<Norm, n>),                                          \
        GL_LIST_FORMS(base, s, op, Current, int16_t, n, Floats<Norm, n>),                                          \
        GL_LIST_FORMS(base, ui, op, Current, uint32_t, n, Floats<Norm, n>),                                        \
        GL_LIST_FORMS(base, us, op, Current, uint16_t, n, Floats<Norm, n>)

const __GlEntryTable &__glListVertexCompileEntries()
{
    // Each row ties an entry point to an opcode, a way of running it at once and a payload writer.
    // Several source types share one opcode because the writer has already brought them to a
    // common format. TexCoord1 also shares the opcode of TexCoord2: its writer takes one component
    // and fills the second with 0.0.
    static const __GlEntryRow rows[] = {
        __glEntryRow<kGlSlotBegin, &CompileBegin>(),
        __glEntryRow<kGlSlotEnd, &CompileEnd>(),
        GL_LIST_FLOAT_COLOUR(Color3, kGlListOpColor3, 3),
        GL_LIST_FLOAT_COLOUR(Color4, kGlListOpColor4, 4),
        GL_LIST_FORMS(Color3, b, kGlListOpColorBytes, Current, int8_t, 3, ColourBytes<3>),
        GL_LIST_FORMS(Color3, ub, kGlListOpColorBytes, Current, uint8_t, 3, ColourBytes<3>),
        GL_LIST_FORMS(Color4, b, kGlListOpColorBytes, Current, int8_t, 4, ColourBytes<4>),
        GL_LIST_FORMS(Color4, ub, kGlListOpColorBytes, Current, uint8_t, 4, ColourBytes<4>),
        GL_LIST_SCALAR(EdgeFlag, kGlListOpEdgeFlag, Current, uint8_t, 1, OneByte),
        GL_LIST_VECTOR(EdgeFlagv, kGlListOpEdgeFlag, Current, uint8_t, OneByte),
        // Of the colour indices only glIndexd and glIndexi do anything now.
        GL_LIST_SCALAR(Indexd, kGlListOpIndex, Direct, double, 1, Floats<Plain, 1>),
        GL_LIST_VECTOR(Indexdv, kGlListOpIndex, Nothing, double, Floats<Plain, 1>),
        GL_LIST_FORMS(Index, f, kGlListOpIndex, Nothing, float, 1, Floats<Plain, 1>),
        GL_LIST_SCALAR(Indexi, kGlListOpIndex, Direct, int32_t, 1, Floats<Plain, 1>),
        GL_LIST_VECTOR(Indexiv, kGlListOpIndex, Nothing, int32_t, Floats<Plain, 1>),
        GL_LIST_FORMS(Index, s, kGlListOpIndex, Nothing, int16_t, 1, Floats<Plain, 1>),
        GL_LIST_FORMS(Index, ub, kGlListOpIndex, Nothing, uint8_t, 1, Floats<Plain, 1>),
        GL_LIST_FORMS(Normal3, b, kGlListOpNormal, Current, int8_t, 3, Floats<Norm, 3>),
        GL_LIST_FORMS(Normal3, d, kGlListOpNormal, Current, double, 3, Floats<Norm, 3>),
        GL_LIST_FORMS(Normal3, f, kGlListOpNormal, Current, float, 3, Floats<Norm, 3>),
        GL_LIST_FORMS(Normal3, i, kGlListOpNormal, Current, int32_t, 3, Floats<Norm, 3>),
        GL_LIST_FORMS(Normal3, s, kGlListOpNormal, Current, int16_t, 3, Floats<Norm, 3>),
        GL_LIST_POSITION(RasterPos2, kGlListOpRasterPos2, Direct, 2, 2),
        GL_LIST_POSITION(RasterPos3, kGlListOpRasterPos3, Direct, 3, 3),
        GL_LIST_POSITION(RasterPos4, kGlListOpRasterPos4, Direct, 4, 4),
        __glEntryRow<kGlSlotRectd, &RectScalar<kGlSlotRectd, double>::Entry>(),
        __glEntryRow<kGlSlotRectdv, &RectVector<kGlSlotRectdv, double>::Entry>(),
        __glEntryRow<kGlSlotRectf, &RectScalar<kGlSlotRectf, float>::Entry>(),
        __glEntryRow<kGlSlotRectfv, &RectVector<kGlSlotRectfv, float>::Entry>(),
        __glEntryRow<kGlSlotRecti, &RectScalar<kGlSlotRecti, int32_t>::Entry>(),
        __glEntryRow<kGlSlotRectiv, &RectVector<kGlSlotRectiv, int32_t>::Entry>(),
        __glEntryRow<kGlSlotRects, &RectScalar<kGlSlotRects, int16_t>::Entry>(),
        __glEntryRow<kGlSlotRectsv, &RectVector<kGlSlotRectsv, int16_t>::Entry>(),
        GL_LIST_POSITION(TexCoord1, kGlListOpTexCoord2, Current, 1, 2),
        GL_LIST_POSITION(TexCoord2, kGlListOpTexCoord2, Current, 2, 2),
        GL_LIST_POSITION(TexCoord3, kGlListOpTexCoord3, Current, 3, 3),
        GL_LIST_POSITION(TexCoord4, kGlListOpTexCoord4, Current, 4, 4),
        GL_LIST_POSITION(Vertex2, kGlListOpVertex2, Current, 2, 2),
        GL_LIST_POSITION(Vertex3, kGlListOpVertex3, Current, 3, 3),
        GL_LIST_POSITION(Vertex4, kGlListOpVertex4, Current, 4, 4),
    };
    // The 144 rows are 2 for begin and end, 24 float colours, 8 byte colours, 2 edge flags, 10
    // indices, 10 normals, 24 raster positions, 8 rectangles, 32 texture coordinates and 24
    // vertices. Adding or removing a row means changing this number too.
    static_assert(sizeof rows / sizeof rows[0] == 144, "every entry point of the per-vertex opcodes");
    return __glEntryTableOf("display-list per-vertex commands", rows);
}

// ---- Handlers -------------------------------------------------------------------------

const uint8_t *__glListExec_Begin(const uint8_t *payload)
{
    // Copied out as a word, the mirror of the copy in CompileBegin.
    uint32_t mode;
    std::memcpy(&mode, payload, 4);
    EntryOf<void(WINAPI *)(uint32_t)>(__glCurrentDispatch(__glCurrentContext())[kGlSlotBegin])(mode);
    return payload + 4;
}

const uint8_t *__glListExec_End(const uint8_t *payload)
{
    EntryOf<void(WINAPI *)()>(__glCurrentDispatch(__glCurrentContext())[kGlSlotEnd])();
    // An empty payload: the next byte to read is the one passed in.
    return payload;
}

// Replays the three-component colours of types d, f, i, s, ui and us. Integer components were
// normalised when the node was written, so the float form is right for all of them.
const uint8_t *__glListExec_Color3fv(const uint8_t *payload)
{
    return Current<kGlSlotColor3fv, 12, float>(payload);
}
const uint8_t *__glListExec_Color4fv(const uint8_t *payload)
{
    return Current<kGlSlotColor4fv, 16, float>(payload);
}
// Serves the signed and unsigned byte colours of three and four components. The writer packed
// signed bytes to unsigned and gave three-component colours the alpha 255, so the four-byte form
// fits each of them.
const uint8_t *__glListExec_Color4ubv(const uint8_t *payload)
{
    return Current<kGlSlotColor4ubv, 4, uint8_t>(payload);
}

const uint8_t *__glListExec_EdgeFlag(const uint8_t *payload)
{
    // The flag is the first byte; the other three are fill that the writer leaves unset, so they
    // must not be read.
    EntryOf<void(WINAPI *)(uint8_t)>(__glCurrentDispatch(__glCurrentContext())[kGlSlotEdgeFlag])(payload[0]);
    return payload + 4;
}

const uint8_t *__glListExec_Indexf(const uint8_t *payload)
{
    // The node still carries one float, which has to be stepped over although no command is
    // called.
    return payload + 4; // colour indices replay nothing
}

// Normals of integer types were normalised at compile time, so three floats are all that is left
// to replay.
const uint8_t *__glListExec_Normal3fv(const uint8_t *payload)
{
    return Current<kGlSlotNormal3fv, 12, float>(payload);
}

// The raster positions call the main template here as they do in compile-and-execute mode,
// whatever table is in force. The sizes follow the component count: 8, 12 and 16 bytes.
const uint8_t *__glListExec_RasterPos2fv(const uint8_t *payload)
{
    return Direct<kGlSlotRasterPos2fv, 8>(payload);
}
const uint8_t *__glListExec_RasterPos3fv(const uint8_t *payload)
{
    return Direct<kGlSlotRasterPos3fv, 12>(payload);
}
const uint8_t *__glListExec_RasterPos4fv(const uint8_t *payload)
{
    return Direct<kGlSlotRasterPos4fv, 16>(payload);
}

const uint8_t *__glListExec_Rectf(const uint8_t *payload)
{
    // The corners are passed by value to the float form, whichever glRect variant recorded them;
    // doubles and integers were already converted in the node.
    EntryOf<void(WINAPI *)(float, float, float, float)>(__glMainTemplate().entries[kGlSlotRectf])(
        FloatAt(payload, 0), FloatAt(payload, 1), FloatAt(payload, 2), FloatAt(payload, 3));
    return payload + 16;
}

// Also replays the one-component forms: a recorded glTexCoord1f(0.5) arrives as the pair 0.5, 0.0.
const uint8_t *__glListExec_TexCoord2fv(const uint8_t *payload)
{
    return Current<kGlSlotTexCoord2fv, 8, float>(payload);
}
const uint8_t *__glListExec_TexCoord3fv(const uint8_t *payload)
{
    return Current<kGlSlotTexCoord3fv, 12, float>(payload);
}
const uint8_t *__glListExec_TexCoord4fv(const uint8_t *payload)
{
    return Current<kGlSlotTexCoord4fv, 16, float>(payload);
}

// Two-, three- and four-component vertices keep separate opcodes instead of being padded to one
// size. Each replays through the float vector form of its own count, which supplies the components
// that are absent.
const uint8_t *__glListExec_Vertex2fv(const uint8_t *payload)
{
    return Current<kGlSlotVertex2fv, 8, float>(payload);
}
const uint8_t *__glListExec_Vertex3fv(const uint8_t *payload)
{
    return Current<kGlSlotVertex3fv, 12, float>(payload);
}
// Four floats, so the end lies 16 bytes on; w is replayed as recorded.
const uint8_t *__glListExec_Vertex4fv(const uint8_t *payload)
{
    return Current<kGlSlotVertex4fv, 16, float>(payload);
}
