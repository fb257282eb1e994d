// Uniforms and programs in display lists. Nothing is checked while
// compiling: locations, program names, targets and indices are stored as
// given and resolved when the list runs, so a list that sets uniforms acts
// on whatever program is current then. Values keep their own type. In
// GL_COMPILE_AND_EXECUTE mode the command runs first, through its
// implementation.
#include "context/context.h"
#include "context/entries.h"
#include "lists/compile.h"
#include "lists/exec_table.h"

namespace gllist_program
{

bool Executing(const __GlContext *gc)
{
    return gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE;
}
template <typename Fn> Fn Main(uint32_t slot)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(__glMainTemplate().entries[slot]));
}
template <typename T> void Store(uint8_t *p, const T &v)
{
    std::memcpy(p, &v, sizeof v);
}
template <typename T> T Load(const uint8_t *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A node of 'fixedBytes' plus count x elementBytes, or null: a negative
// count records a GL_INVALID_VALUE node, a size beyond a node's largest
// GL_OUT_OF_MEMORY.
__GlListNode *CountedNode(__GlContext *gc, uint16_t op, int32_t count, uint64_t elementBytes,
                          uint64_t fixedBytes)
{
    uint32_t bytes;
    if (const uint32_t e = __glListPayloadSize(count, elementBytes, fixedBytes, &bytes)) {
        if (e == gl::GL_INVALID_VALUE)
            __glListRecordError(gc, kGlListOpInvalidValue);
        else
            __glSetError(e);
        return nullptr;
    }
    return __glListNewNode(gc, op, bytes);
}
// The caller's values behind the fixed fields, in one copy; a null array
// reads nothing (the values stay zero).
void CopyValues(uint8_t *to, const void *from, int32_t count, uint32_t elementBytes)
{
    if (count <= 0)
        return;
    if (from)
        std::memcpy(to, from, size_t(count) * elementBytes);
    else
        std::memset(to, 0, size_t(count) * elementBytes);
}

// glUniform{1,2,3,4}{f,i,ui}: the location and N values.
template <uint32_t Slot, uint16_t Op, typename T, typename Seq> struct UniformScalar;
template <uint32_t Slot, uint16_t Op, typename T, size_t... I>
struct UniformScalar<Slot, Op, T, std::index_sequence<I...>> {
    static void WINAPI Entry(int32_t location, gllist::Arg<T, I>... v)
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        if (Executing(gc))
            Main<void(WINAPI *)(int32_t, gllist::Arg<T, I>...)>(Slot)(location, v...);
        __GlListNode *node = __glListNewNode(gc, Op, 4 + 4 * sizeof...(I));
        if (!node)
            return;
        uint8_t *p = __glListPayload(node);
        Store(p, location);
        const T values[] = {v...};
        std::memcpy(p + 4, values, sizeof values);
        __glAppendListNode(node, gc);
    }
    static const uint8_t *Exec(const uint8_t *p)
    {
        Main<void(WINAPI *)(int32_t, gllist::Arg<T, I>...)>(Slot)(Load<int32_t>(p),
                                                                  Load<T>(p + 4 + 4 * I)...);
        return p + 4 + 4 * sizeof...(I);
    }
};

// glUniform{1,2,3,4}{f,i,ui}v: the location, the count, count x N values.
template <uint32_t Slot, uint16_t Op, typename T, uint32_t N> struct UniformVector {
    static void WINAPI Entry(int32_t location, int32_t count, const T *values)
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        if (Executing(gc))
            Main<void(WINAPI *)(int32_t, int32_t, const T *)>(Slot)(location, count, values);
        __GlListNode *node = CountedNode(gc, Op, count, 4 * N, 8);
        if (!node)
            return;
        uint8_t *p = __glListPayload(node);
        Store(p, location);
        Store(p + 4, count);
        CopyValues(p + 8, values, count, 4 * N);
        __glAppendListNode(node, gc);
    }
    static const uint8_t *Exec(const uint8_t *p)
    {
        const int32_t count = Load<int32_t>(p + 4);
        Main<void(WINAPI *)(int32_t, int32_t, const T *)>(Slot)(Load<int32_t>(p), count,
                                                                reinterpret_cast<const T *>(p + 8));
        return p + 8 + uint64_t(count) * 4 * N;
    }
};

// glUniformMatrix*fv: the location, the count, transpose as one byte of a
// word, count matrices of E floats.
template <uint32_t Slot, uint16_t Op, uint32_t E> struct UniformMatrix {
    static void WINAPI Entry(int32_t location, int32_t count, uint8_t transpose, const float *values)
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        if (Executing(gc))
            Main<void(WINAPI *)(int32_t, int32_t, uint8_t, const float *)>(Slot)(location, count, transpose,
                                                                                 values);
        __GlListNode *node = CountedNode(gc, Op, count, 4 * E, 12);
        if (!node)
            return;
        uint8_t *p = __glListPayload(node);
        Store(p, location);
        Store(p + 4, count);
        p[8] = transpose;
        CopyValues(p + 12, values, count, 4 * E);
        __glAppendListNode(node, gc);
    }
    static const uint8_t *Exec(const uint8_t *p)
    {
        const int32_t count = Load<int32_t>(p + 4);
        Main<void(WINAPI *)(int32_t, int32_t, uint8_t, const float *)>(Slot)(
            Load<int32_t>(p), count, p[8], reinterpret_cast<const float *>(p + 12));
        return p + 12 + uint64_t(count) * 4 * E;
    }
};

void WINAPI UseProgram(uint32_t program)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(program);
    if (__GlListNode *node = __glListNewNode(gc, 187, 4)) {
        Store(__glListPayload(node), program);
        __glAppendListNode(node, gc);
    }
}
const uint8_t *ExecUseProgram(const uint8_t *p)
{
    Main<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(Load<uint32_t>(p));
    return p + 4;
}

void WINAPI BindProgram(uint32_t target, uint32_t program)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        Main<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindProgramARB)(target, program);
    if (__GlListNode *node = __glListNewNode(gc, 236, 8)) {
        uint8_t *p = __glListPayload(node);
        Store(p, target);
        Store(p + 4, program);
        __glAppendListNode(node, gc);
    }
}
const uint8_t *ExecBindProgram(const uint8_t *p)
{
    Main<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindProgramARB)(Load<uint32_t>(p), Load<uint32_t>(p + 4));
    return p + 8;
}

// The assembly-program parameters: target, index, four values of T.
template <typename T>
void RecordParameter(__GlContext *gc, uint16_t op, uint32_t target, uint32_t index, const T *v)
{
    __GlListNode *node = __glListNewNode(gc, op, 8 + 4 * sizeof(T));
    if (!node)
        return;
    uint8_t *p = __glListPayload(node);
    Store(p, target);
    Store(p + 4, index);
    if (v)
        std::memcpy(p + 8, v, 4 * sizeof(T));
    else
        std::memset(p + 8, 0, 4 * sizeof(T));
    __glAppendListNode(node, gc);
}
template <uint32_t Slot, uint16_t Op, typename T> struct ParameterScalar {
    static void WINAPI Entry(uint32_t target, uint32_t index, T x, T y, T z, T w)
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        if (Executing(gc))
            Main<void(WINAPI *)(uint32_t, uint32_t, T, T, T, T)>(Slot)(target, index, x, y, z, w);
        const T v[4] = {x, y, z, w};
        RecordParameter(gc, Op, target, index, v);
    }
    static const uint8_t *Exec(const uint8_t *p)
    {
        Main<void(WINAPI *)(uint32_t, uint32_t, T, T, T, T)>(Slot)(
            Load<uint32_t>(p), Load<uint32_t>(p + 4), Load<T>(p + 8), Load<T>(p + 8 + sizeof(T)),
            Load<T>(p + 8 + 2 * sizeof(T)), Load<T>(p + 8 + 3 * sizeof(T)));
        return p + 8 + 4 * sizeof(T);
    }
};
template <uint32_t Slot, uint16_t Op, typename T> struct ParameterVector {
    static void WINAPI Entry(uint32_t target, uint32_t index, const T *v)
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        if (Executing(gc))
            Main<void(WINAPI *)(uint32_t, uint32_t, const T *)>(Slot)(target, index, v);
        RecordParameter(gc, Op, target, index, v);
    }
    static const uint8_t *Exec(const uint8_t *p)
    {
        Main<void(WINAPI *)(uint32_t, uint32_t, const T *)>(Slot)(Load<uint32_t>(p), Load<uint32_t>(p + 4),
                                                                  reinterpret_cast<const T *>(p + 8));
        return p + 8 + 4 * sizeof(T);
    }
};
// glProgram{Env,Local}Parameters4fvEXT: target, index, count, count x 4
// floats.
template <uint32_t Slot, uint16_t Op> struct ParameterArray {
    static void WINAPI Entry(uint32_t target, uint32_t index, int32_t count, const float *v)
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        if (Executing(gc))
            Main<void(WINAPI *)(uint32_t, uint32_t, int32_t, const float *)>(Slot)(target, index, count, v);
        __GlListNode *node = CountedNode(gc, Op, count, 16, 12);
        if (!node)
            return;
        uint8_t *p = __glListPayload(node);
        Store(p, target);
        Store(p + 4, index);
        Store(p + 8, count);
        CopyValues(p + 12, v, count, 16);
        __glAppendListNode(node, gc);
    }
    static const uint8_t *Exec(const uint8_t *p)
    {
        const int32_t count = Load<int32_t>(p + 8);
        Main<void(WINAPI *)(uint32_t, uint32_t, int32_t, const float *)>(Slot)(
            Load<uint32_t>(p), Load<uint32_t>(p + 4), count, reinterpret_cast<const float *>(p + 12));
        return p + 12 + uint64_t(count) * 16;
    }
};

} // namespace gllist_program

// One writer and one handler per opcode; the rows below name both.
#define GL_LIST_UNIFORM(name, op, T, n)                                                                      \
    using Uniform_##name = gllist_program::UniformScalar<kGlSlot##name, op, T, std::make_index_sequence<n>>;
#define GL_LIST_UNIFORMV(name, op, T, n)                                                                     \
    using Uniform_##name = gllist_program::UniformVector<kGlSlot##name, op, T, n>;
#define GL_LIST_MATRIX(name, op, e)                                                                          \
    using Uniform_##name = gllist_program::UniformMatrix<kGlSlot##name, op, e>;
#define GL_LIST_PARAM(name, op, T)                                                                           \
    using Uniform_##name = gllist_program::ParameterScalar<kGlSlot##name, op, T>;
#define GL_LIST_PARAMV(name, op, T)                                                                          \
    using Uniform_##name = gllist_program::ParameterVector<kGlSlot##name, op, T>;
#define GL_LIST_PARAMS(name, op) using Uniform_##name = gllist_program::ParameterArray<kGlSlot##name, op>;
#include "lists/program_ops.inc"
#undef GL_LIST_UNIFORM
#undef GL_LIST_UNIFORMV
#undef GL_LIST_MATRIX
#undef GL_LIST_PARAM
#undef GL_LIST_PARAMV
#undef GL_LIST_PARAMS

#define GL_LIST_ROW(name, op)                                                                                \
    const uint8_t *__glListExec_##name(const uint8_t *p)                                                     \
    {                                                                                                        \
        return Uniform_##name::Exec(p);                                                                      \
    }
#define GL_LIST_UNIFORM(name, op, ...) GL_LIST_ROW(name, op)
#define GL_LIST_UNIFORMV(name, op, ...) GL_LIST_ROW(name, op)
#define GL_LIST_MATRIX(name, op, ...) GL_LIST_ROW(name, op)
#define GL_LIST_PARAM(name, op, ...) GL_LIST_ROW(name, op)
#define GL_LIST_PARAMV(name, op, ...) GL_LIST_ROW(name, op)
#define GL_LIST_PARAMS(name, op, ...) GL_LIST_ROW(name, op)
#include "lists/program_ops.inc"
#undef GL_LIST_ROW

const uint8_t *__glListExec_UseProgram(const uint8_t *p)
{
    return gllist_program::ExecUseProgram(p);
}
const uint8_t *__glListExec_BindProgramARB(const uint8_t *p)
{
    return gllist_program::ExecBindProgram(p);
}

const __GlEntryTable &__glListProgramCompileEntries()
{
#undef GL_LIST_ROW
#define GL_LIST_ROW(name, op) __glEntryRow<kGlSlot##name, &Uniform_##name::Entry>(),
    static const __GlEntryRow rows[] = {
#include "lists/program_ops.inc"
        GL_ENTRY(UseProgram, gllist_program::UseProgram),
        GL_ENTRY(BindProgramARB, gllist_program::BindProgram),
    };
    return __glEntryTableOf("list uniforms and programs", rows);
}
#undef GL_LIST_ROW
#undef GL_LIST_UNIFORM
#undef GL_LIST_UNIFORMV
#undef GL_LIST_MATRIX
#undef GL_LIST_PARAM
#undef GL_LIST_PARAMV
#undef GL_LIST_PARAMS
