// The list commands of the further state, queries and extensions: indexed
// capability switches and colour masks, sample coverage, transpose
// matrices, point parameters, draw buffers, buffer clears, transform-feedback
// and conditional-render brackets, occlusion queries, integer texture
// parameters, element-array draws, separate stencil, framebuffer texture
// attachments and integer clear colours. Only the point parameters, the
// integer texture parameters and the queries are checked while compiling
// (after the command has run in GL_COMPILE_AND_EXECUTE mode).
#include "context/context.h"
#include "context/entries.h"
#include "framebuffers/objects.h"
#include "lists/compile.h"
#include "lists/exec_table.h"
#include "lists/fixed.h"
#include "lists/params.h"

namespace gllist_ext
{

using gllist::EntryOf;
using gllist_fixed::Executing;
using gllist_fixed::Fixed;
using gllist_fixed::Matrix;

// Records further state, query and extension commands in a display list and replays them. A
// compile function usually runs the command first when the list is also executed, then appends a
// node whose payload holds the arguments as packed words. The matching handler reads those words,
// carries out the command and returns the address after the payload, so the size allocated at
// compile time and the size stepped over at replay must agree. Regular commands are generated from
// lists/ext_ops.inc through Fixed; those with variable lengths or special checks are written out
// here.
template <typename Fn> Fn Main(uint32_t slot)
{
    return EntryOf<Fn>(__glMainTemplate().entries[slot]);
}
uint32_t WordAt(const uint8_t *p, uint32_t index)
{
    uint32_t w;
    // The index counts four-byte words, so index 1 reads bytes 4 to 7. Copying avoids any need for
    // an aligned payload.
    std::memcpy(&w, p + 4 * index, 4);
    return w;
}

// The closing brackets: one reserved word, never written.
template <uint32_t Slot, uint16_t Op> struct Bracket {
    static void WINAPI Compile()
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        // The command runs before the node is requested, so its immediate effect does not depend
        // on getting memory for the list.
        if (Executing(gc))
            Main<void(WINAPI *)()>(Slot)();
        // The payload is left unset because the command has no arguments, yet its 4 bytes must be
        // there: Exec steps over them. Without a node nothing is appended.
        if (__GlListNode *node = __glListNewNode(gc, Op, 4))
            __glAppendListNode(node, gc);
    }
    static const uint8_t *Exec(const uint8_t *payload)
    {
        Main<void(WINAPI *)()>(Slot)();
        return payload + 4;
    }
};

// Point parameters: four one-value names and the attenuation's three.
int PointParameterCount(uint32_t pname)
{
    switch (pname) {
    case gl::GL_POINT_SIZE_MIN:
    case gl::GL_POINT_SIZE_MAX:
    case gl::GL_POINT_FADE_THRESHOLD_SIZE:
    case gl::GL_POINT_SPRITE_COORD_ORIGIN:
        return 1;
    case gl::GL_POINT_DISTANCE_ATTENUATION:
        return 3;
    default:
        // A negative count keeps unknown names apart from real ones. Vector refuses anything below
        // zero, while Scalar accepts exactly 1 and so refuses both unknown names and the
        // three-value name.
        return -1;
    }
}
template <uint32_t Slot, uint16_t Op, typename V> struct PointParameter {
    static void WINAPI Vector(uint32_t pname, const V *v)
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        // This comes before the name is checked, so an unknown name still reaches the real command
        // now, and the list then gets an error entry for it.
        if (Executing(gc))
            Main<void(WINAPI *)(uint32_t, const V *)>(Slot)(pname, v);
        const int n = PointParameterCount(pname);
        if (n < 0) {
            __glListRecordError(gc, kGlListOpInvalidEnum);
            return;
        }
        // The payload is the name, the size of the values in bytes, then the values. For
        // GL_POINT_DISTANCE_ATTENUATION n is 3, valueBytes is 12 and the payload is 8 + 12 = 20
        // bytes.
        const uint32_t valueBytes = 4 * uint32_t(n);
        if (__GlListNode *node = __glListNewNode(gc, Op, 8 + valueBytes)) {
            uint8_t *p = __glListPayload(node);
            std::memcpy(p, &pname, 4);
            std::memcpy(p + 4, &valueBytes, 4);
            std::memcpy(p + 8, v, valueBytes);
            __glAppendListNode(node, gc);
        }
    }
    // The scalar form refuses the three-value name too, and then runs
    // nothing.
    static void WINAPI Scalar(uint32_t pname, V value)
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        if (PointParameterCount(pname) != 1) {
            __glListRecordError(gc, kGlListOpInvalidEnum);
            return;
        }
        // Vector does both the running and the recording, so the scalar form shares its slot, op
        // and handler. Passing the address of a single value is enough because the check above
        // lets through only names that read one.
        Vector(pname, &value);
    }
    static const uint8_t *Exec(const uint8_t *payload)
    {
        const uint32_t valueBytes = WordAt(payload, 1);
        V values[3] = {};
        // At most the 12 bytes that fit the array are copied, and values not stored stay zero.
        std::memcpy(values, payload + 8, valueBytes < sizeof values ? valueBytes : sizeof values);
        Main<void(WINAPI *)(uint32_t, const V *)>(Slot)(WordAt(payload, 0), values);
        // Steps by the stored size and not by the amount copied, so the replay lands on the end of
        // what was allocated.
        return payload + 8 + valueBytes;
    }
};
using PointParameterF = PointParameter<kGlSlotPointParameterfv, 175, float>;
using PointParameterI = PointParameter<kGlSlotPointParameteriv, 176, int32_t>;

// glDrawBuffers: n, then n enums; a negative n records GL_INVALID_VALUE.
void WINAPI CompileDrawBuffers(int32_t n, const uint32_t *buffers)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDrawBuffers)(n, buffers);
    uint32_t bytes;
    // The payload is a count word and one word per buffer: 3 buffers need 4 + 12 = 16 bytes. An
    // invalid count becomes an error inside the list, while another sizing error is raised at
    // once; neither appends a draw-buffers node.
    if (const uint32_t e = __glListPayloadSize(n, 4, 4, &bytes)) {
        if (e == gl::GL_INVALID_VALUE)
            __glListRecordError(gc, kGlListOpInvalidValue);
        else
            __glSetError(e);
        return;
    }
    if (__GlListNode *node = __glListNewNode(gc, 183, bytes)) {
        uint8_t *p = __glListPayload(node);
        std::memcpy(p, &n, 4);
        // With a count of zero the caller's array is not read, and the payload is the count word
        // alone.
        if (n > 0)
            std::memcpy(p + 4, buffers, 4 * uint32_t(n));
        __glAppendListNode(node, gc);
    }
}

// Occlusion queries: only samples passed is recorded.
void RecordQuery(__GlContext *gc, uint16_t op, uint32_t target, const uint32_t *id)
{
    if (target != gl::GL_SAMPLES_PASSED) {
        __glListRecordError(gc, kGlListOpInvalidEnum);
        return;
    }
    // The id pointer also tells begin from end: a begin stores target and id in 8 bytes, an end
    // only the target in 4. The two replay handlers step over exactly these sizes.
    if (__GlListNode *node = __glListNewNode(gc, op, id ? 8 : 4)) {
        uint8_t *p = __glListPayload(node);
        std::memcpy(p, &target, 4);
        if (id)
            std::memcpy(p + 4, id, 4);
        __glAppendListNode(node, gc);
    }
}
void WINAPI CompileBeginQuery(uint32_t target, uint32_t id)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBeginQuery)(target, id);
    RecordQuery(gc, kGlListOpBeginQuery, target, &id);
}
void WINAPI CompileEndQuery(uint32_t target)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(uint32_t)>(kGlSlotEndQuery)(target);
    RecordQuery(gc, kGlListOpEndQuery, target, nullptr);
}
void WINAPI CompileBeginQueryNV(uint32_t id)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    // This form has no target argument, so GL_SAMPLES_PASSED is supplied both for running and for
    // recording. The node is the same as that of glBeginQuery and replays through its handler.
    if (Executing(gc))
        Main<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBeginQuery)(gl::GL_SAMPLES_PASSED, id);
    RecordQuery(gc, kGlListOpBeginQuery, gl::GL_SAMPLES_PASSED, &id);
}
void WINAPI CompileEndQueryNV()
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)()>(kGlSlotEndQueryNV)();
    // Recorded as an ordinary end of a samples-passed query, so no separate op or handler is
    // needed, although the immediate call above uses its own slot.
    RecordQuery(gc, kGlListOpEndQuery, gl::GL_SAMPLES_PASSED, nullptr);
}

// The vector buffer clears: buffer, draw buffer, four value words of which
// only a colour clear's are all written.
template <uint16_t Op> void WINAPI CompileClearBufferv(uint32_t buffer, int32_t drawbuffer, const void *value)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(uint32_t, int32_t, const void *)>(kGlSlotClearBufferfv)(buffer, drawbuffer, value);
    // Two words of arguments and four of value make 8 + 16 = 24 bytes. The size is the same for
    // each kind of buffer, which lets the handler step by a constant.
    if (__GlListNode *node = __glListNewNode(gc, Op, 24)) {
        uint8_t *p = __glListPayload(node);
        std::memcpy(p, &buffer, 4);
        std::memcpy(p + 4, &drawbuffer, 4);
        // A colour clear supplies four values, the other clears one. Copying 16 bytes for a depth
        // or stencil clear would read past the caller's single value.
        std::memcpy(p + 8, value, buffer == gl::GL_COLOR ? 16 : 4);
        __glAppendListNode(node, gc);
    }
}

// Integer texture parameters, counted as the other texture parameters are.
template <uint32_t Slot, uint16_t Op, typename V> struct IntegerTexParameter {
    static void WINAPI Compile(uint32_t target, uint32_t pname, const V *v)
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        if (Executing(gc))
            Main<void(WINAPI *)(uint32_t, uint32_t, const V *)>(Slot)(target, pname, v);
        const int n = __glTexParameterParamCount(pname);
        if (n < 0) {
            __glListRecordError(gc, kGlListOpInvalidEnum);
            return;
        }
        // Unlike the point parameters, no value size is stored. A name with four values takes 8 +
        // 16 = 24 bytes, and Exec has to work that out again from the name.
        if (__GlListNode *node = __glListNewNode(gc, Op, 8 + 4 * uint32_t(n))) {
            uint8_t *p = __glListPayload(node);
            std::memcpy(p, &target, 4);
            std::memcpy(p + 4, &pname, 4);
            std::memcpy(p + 8, v, 4 * uint32_t(n));
            __glAppendListNode(node, gc);
        }
    }
    static const uint8_t *Exec(const uint8_t *payload)
    {
        // The count must come out as it did at compile time; if it changed for a name, the step
        // below would miss the next command.
        const int n = __glTexParameterParamCount(WordAt(payload, 1));
        const uint32_t bytes = n > 0 ? 4 * uint32_t(n) : 0;
        // Room for four values. A name that takes more would need a larger array, since the copy
        // below is sized by the count alone.
        V values[4] = {};
        std::memcpy(values, payload + 8, bytes);
        Main<void(WINAPI *)(uint32_t, uint32_t, const V *)>(Slot)(WordAt(payload, 0), WordAt(payload, 1), values);
        return payload + 8 + bytes;
    }
};
using TexParameterIi = IntegerTexParameter<kGlSlotTexParameterIiv, 230, int32_t>;
using TexParameterIui = IntegerTexParameter<kGlSlotTexParameterIuiv, 231, uint32_t>;

using EndTransformFeedback = Bracket<kGlSlotEndTransformFeedback, 218>;
using EndConditionalRender = Bracket<kGlSlotEndConditionalRender, 221>;
using LoadTransposeF = Matrix<kGlSlotLoadTransposeMatrixf, 162, float>;
using LoadTransposeD = Matrix<kGlSlotLoadTransposeMatrixd, 163, double>;
using MultTransposeF = Matrix<kGlSlotMultTransposeMatrixf, 164, float>;
using MultTransposeD = Matrix<kGlSlotMultTransposeMatrixd, 165, double>;

// The list in ext_ops.inc is expanded three times with this macro redefined: here to name a type
// per command, then for the table rows, then for the handlers. An entry added there therefore gets
// all three. __VA_OPT__ drops the comma when an entry has no further arguments.
#define GL_LIST_FIXED(name, op, ...) using Fixed##name = Fixed<kGlSlot##name, op __VA_OPT__(, ) __VA_ARGS__>;
#include "lists/ext_ops.inc"
#undef GL_LIST_FIXED

} // namespace gllist_ext

using namespace gllist_ext;

const __GlEntryTable &__glListExtCompileEntries()
{
    // Generated and handwritten rows share one table. A row ties a dispatch slot to its compile
    // function, so the slot given here must belong to the command that function records, with the
    // same parameter list.
    static const __GlEntryRow rows[] = {
#define GL_LIST_FIXED(name, op, ...) __glEntryRow<kGlSlot##name, &Fixed##name::Compile>(),
#include "lists/ext_ops.inc"
#undef GL_LIST_FIXED
        __glEntryRow<kGlSlotEndTransformFeedback, &EndTransformFeedback::Compile>(),
        __glEntryRow<kGlSlotEndConditionalRender, &EndConditionalRender::Compile>(),
        __glEntryRow<kGlSlotLoadTransposeMatrixf, &LoadTransposeF::Compile>(),
        __glEntryRow<kGlSlotLoadTransposeMatrixd, &LoadTransposeD::Compile>(),
        __glEntryRow<kGlSlotMultTransposeMatrixf, &MultTransposeF::Compile>(),
        __glEntryRow<kGlSlotMultTransposeMatrixd, &MultTransposeD::Compile>(),
        __glEntryRow<kGlSlotPointParameterfv, &PointParameterF::Vector>(),
        __glEntryRow<kGlSlotPointParameterf, &PointParameterF::Scalar>(),
        __glEntryRow<kGlSlotPointParameteriv, &PointParameterI::Vector>(),
        __glEntryRow<kGlSlotPointParameteri, &PointParameterI::Scalar>(),
        __glEntryRow<kGlSlotDrawBuffers, &CompileDrawBuffers>(),
        __glEntryRow<kGlSlotBeginQuery, &CompileBeginQuery>(),
        __glEntryRow<kGlSlotEndQuery, &CompileEndQuery>(),
        __glEntryRow<kGlSlotBeginQueryNV, &CompileBeginQueryNV>(),
        __glEntryRow<kGlSlotEndQueryNV, &CompileEndQueryNV>(),
        __glEntryRow<kGlSlotClearBufferiv, &CompileClearBufferv<kGlListOpClearBufferiv>>(),
        __glEntryRow<kGlSlotClearBufferuiv, &CompileClearBufferv<kGlListOpClearBufferuiv>>(),
        __glEntryRow<kGlSlotClearBufferfv, &CompileClearBufferv<kGlListOpClearBufferfv>>(),
        __glEntryRow<kGlSlotTexParameterIiv, &TexParameterIi::Compile>(),
        __glEntryRow<kGlSlotTexParameterIuiv, &TexParameterIui::Compile>(),
    };
    return __glEntryTableOf("display-list further state, queries and extensions", rows);
}

// ---- Handlers -------------------------------------------------------------------------

#define GL_LIST_FIXED(name, op, ...)                                                                               \
    const uint8_t *__glListExec_##name(const uint8_t *payload)                                                     \
    {                                                                                                              \
        return Fixed##name::Exec(payload);                                                                         \
    }
#include "lists/ext_ops.inc"
#undef GL_LIST_FIXED

const uint8_t *__glListExec_EndTransformFeedback(const uint8_t *payload)
{
    // A plain function around the template's static Exec, as are the other short handlers below;
    // the slot and payload size come from the alias.
    return EndTransformFeedback::Exec(payload);
}
const uint8_t *__glListExec_EndConditionalRender(const uint8_t *payload)
{
    return EndConditionalRender::Exec(payload);
}
const uint8_t *__glListExec_LoadTransposeMatrixf(const uint8_t *payload)
{
    // Float and double matrices have separate ops and handlers because each is replayed through
    // the entry point of its own type.
    return LoadTransposeF::Exec(payload);
}
const uint8_t *__glListExec_LoadTransposeMatrixd(const uint8_t *payload)
{
    return LoadTransposeD::Exec(payload);
}
const uint8_t *__glListExec_MultTransposeMatrixf(const uint8_t *payload)
{
    return MultTransposeF::Exec(payload);
}
const uint8_t *__glListExec_MultTransposeMatrixd(const uint8_t *payload)
{
    return MultTransposeD::Exec(payload);
}
const uint8_t *__glListExec_PointParameterfv(const uint8_t *payload)
{
    return PointParameterF::Exec(payload);
}
const uint8_t *__glListExec_PointParameteriv(const uint8_t *payload)
{
    // The integer parameters replay through the integer slot, so the stored words are read as
    // int32_t and are not converted to float.
    return PointParameterI::Exec(payload);
}

const uint8_t *__glListExec_DrawBuffers(const uint8_t *payload)
{
    const int32_t n = int32_t(WordAt(payload, 0));
    // The buffer names are passed in place, straight after the count word.
    Main<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDrawBuffers)(
        n, reinterpret_cast<const uint32_t *>(payload + 4));
    // Three buffers step over 4 + 12 = 16 bytes, as allocated. A negative count does not get this
    // far, since compiling it records an error instead.
    return payload + 4 + 4 * uint32_t(n);
}

const uint8_t *__glListExec_BeginQuery(const uint8_t *payload)
{
    // Word 0 is the target and word 1 the id, in the order RecordQuery wrote them.
    Main<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBeginQuery)(WordAt(payload, 0), WordAt(payload, 1));
    return payload + 8;
}
const uint8_t *__glListExec_EndQuery(const uint8_t *payload)
{
    Main<void(WINAPI *)(uint32_t)>(kGlSlotEndQuery)(WordAt(payload, 0));
    // An end carries no id, so the step is one word where a begin steps two.
    return payload + 4;
}

// Refused inside glBegin/glEnd; otherwise the clear with the stored words.
const uint8_t *__glListExec_ClearBufferv(const uint8_t *payload)
{
    __GlContext *gc = __glCurrentContext();
    // Tested at replay, because only then is it known whether the list was called between glBegin
    // and glEnd.
    if (gc->beginState == 1) {
        __glSetError(gl::GL_INVALID_OPERATION);
    } else {
        uint32_t value[4];
        std::memcpy(value, payload + 8, sizeof value);
        __glDoClearBuffer(gc, WordAt(payload, 0), int32_t(WordAt(payload, 1)), value);
    }
    // Both branches step over the full 24 bytes, so a refused clear does not stop the rest of the
    // list from replaying.
    return payload + 24;
}

const uint8_t *__glListExec_TexParameterIiv(const uint8_t *payload)
{
    return TexParameterIi::Exec(payload);
}
const uint8_t *__glListExec_TexParameterIuiv(const uint8_t *payload)
{
    // Signed and unsigned parameters share the template but keep their own slots, so each is
    // replayed by the command of its type.
    return TexParameterIui::Exec(payload);
}
