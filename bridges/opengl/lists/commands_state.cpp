// The list commands of fixed-size state: rasterisation and clipping state,
// selection names, buffers and clears, write masks, the accumulation buffer,
// attribute stacks, evaluator grids and evaluation, fragment tests and
// blending, pixel zoom and transfer, matrices, the viewport, texture binding,
// the depth bounds and the capability switches. Nothing is checked while
// compiling: the implementation reports bad arguments each time the list
// runs. Every handler calls the implementation as the main template holds it.
#include "context/context.h"
#include "context/entries.h"
#include "lists/compile.h"
#include "lists/exec_table.h"
#include "lists/fixed.h"

namespace gllist_state
{

using gllist::EntryOf;
using gllist_fixed::Fixed;
using gllist_fixed::Matrix;

// Loads by copying bytes, so neither the payload nor the offset has to be aligned for T. The
// offset counts bytes and has to match the one the compile entry wrote at.
template <typename T> T At(const uint8_t *p, uint32_t offset)
{
    T v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}

// The node of a command recorded by hand, or null (out of memory recorded).
inline uint8_t *NewPayload(__GlContext *gc, uint16_t op, uint32_t bytes, __GlListNode **node)
{
    *node = __glListNewNode(gc, op, bytes);
    // The caller needs both pointers: the payload to fill and the node to append afterwards. On
    // null it skips the writes and the append, so the list simply lacks this command.
    return *node ? __glListPayload(*node) : nullptr;
}
using gllist_fixed::Executing;

// The plane of glClipPlane after its four doubles.
void WINAPI CompileClipPlane(uint32_t plane, const double *equation)
{
    // Without a current context there is neither a list to extend nor a place to record an error,
    // so the call is dropped.
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        EntryOf<void(WINAPI *)(uint32_t, const double *)>(__glMainTemplate().entries[kGlSlotClipPlane])(plane,
                                                                                                      equation);
    __GlListNode *node;
    // The 40 bytes are four doubles at 0 to 31, the plane at 32 and four bytes left unwritten at
    // 36. The handler reads the same offsets and steps over the same 40 bytes.
    if (uint8_t *p = NewPayload(gc, kGlListOpClipPlane, 40, &node)) {
        std::memcpy(p, equation, 32);
        std::memcpy(p + 32, &plane, 4);
        __glAppendListNode(node, gc);
    }
}

// The one-dimensional grid holds floats: the doubles of glMapGrid1d take
// effect as their nearest floats, as glMapGrid1f gives them.
void MapGrid1(int32_t n, double u1, double u2)
{
    // Both the immediate run and the replay come through here, so the narrowing to float happens
    // in one place and the two cannot differ.
    EntryOf<void(WINAPI *)(int32_t, float, float)>(__glMainTemplate().entries[kGlSlotMapGrid1f])(n, float(u1),
                                                                                                float(u2));
}
// The node keeps the doubles as given; they become floats in MapGrid1 when the command runs.
void WINAPI CompileMapGrid1d(int32_t n, double u1, double u2)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        MapGrid1(n, u1, u2);
    __GlListNode *node;
    // The doubles come first, u1 at 0 and u2 at 8, then n at 16. That makes 20 bytes used out of
    // 24, with the last four unwritten.
    if (uint8_t *p = NewPayload(gc, kGlListOpMapGrid1d, 24, &node)) {
        std::memcpy(p, &u1, 8);
        std::memcpy(p + 8, &u2, 8);
        std::memcpy(p + 16, &n, 4);
        __glAppendListNode(node, gc);
    }
}

// Unlike the one-dimensional grid, this one passes its doubles on without narrowing, to the double
// form of the command.
void MapGrid2(int32_t un, double u1, double u2, int32_t vn, double v1, double v2)
{
    EntryOf<void(WINAPI *)(int32_t, double, double, int32_t, double, double)>(
        __glMainTemplate().entries[kGlSlotMapGrid2d])(un, u1, u2, vn, v1, v2);
}
void WINAPI CompileMapGrid2d(int32_t un, double u1, double u2, int32_t vn, double v1, double v2)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        MapGrid2(un, u1, u2, vn, v1, v2);
    __GlListNode *node;
    // The payload order differs from the argument order: u1, u2, v1 and v2 lie at 0, 8, 16 and 24,
    // then un at 32 and vn at 36. This fills the 40 bytes exactly.
    if (uint8_t *p = NewPayload(gc, kGlListOpMapGrid2d, 40, &node)) {
        const double d[4] = {u1, u2, v1, v2};
        std::memcpy(p, d, 32);
        std::memcpy(p + 32, &un, 4);
        std::memcpy(p + 36, &vn, 4);
        __glAppendListNode(node, gc);
    }
}

// Evaluation takes float coordinates: the double forms are evaluated at
// their nearest floats.
template <uint32_t N> void Evaluate(const float *c)
{
    // The choice is made at compile time, so the one-coordinate instance contains no read of c[1],
    // which its callers' arrays do not have.
    if constexpr (N == 1)
        EntryOf<void(WINAPI *)(float)>(__glMainTemplate().entries[kGlSlotEvalCoord1f])(c[0]);
    else
        EntryOf<void(WINAPI *)(float, float)>(__glMainTemplate().entries[kGlSlotEvalCoord2f])(c[0], c[1]);
}
// Common path of the scalar and vector entries. The components are stored in their source type,
// and the float copy serves the immediate run alone; ExecEvalCoord repeats the same conversion on
// replay.
template <uint32_t N, typename T> void RecordEvalCoord(const T *c)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    float f[N];
    for (uint32_t i = 0; i < N; i++)
        f[i] = float(c[i]);
    if (Executing(gc))
        Evaluate<N>(f);
    // The opcode has to name both the count and the source type, because the handler derives the
    // payload size from them. Two doubles give kGlListOpEvalCoord2d and 16 bytes, one float gives
    // kGlListOpEvalCoord1f and 4.
    const uint16_t op = std::is_same_v<T, double> ? (N == 1 ? kGlListOpEvalCoord1d : kGlListOpEvalCoord2d)
                                                  : (N == 1 ? kGlListOpEvalCoord1f : kGlListOpEvalCoord2f);
    __GlListNode *node;
    if (uint8_t *p = NewPayload(gc, op, N * sizeof(T), &node)) {
        std::memcpy(p, c, N * sizeof(T));
        __glAppendListNode(node, gc);
    }
}
template <typename T> void WINAPI CompileEvalCoord1(T u)
{
    // The address of the parameter is enough: the value is copied into the node before this call
    // returns.
    RecordEvalCoord<1>(&u);
}
template <typename T> void WINAPI CompileEvalCoord2(T u, T v)
{
    const T c[2] = {u, v};
    RecordEvalCoord<2>(c);
}
// Reads exactly N components from the caller's array, during the call; the list keeps no pointer
// to it.
template <uint32_t N, typename T> void WINAPI CompileEvalCoordv(const T *c)
{
    RecordEvalCoord<N>(c);
}
// Replays one evaluation and returns the address just past its components: 4, 8 or 16 bytes on,
// depending on N and T. N and T must be those the node was recorded with.
template <uint32_t N, typename T> const uint8_t *ExecEvalCoord(const uint8_t *payload)
{
    T c[N];
    std::memcpy(c, payload, sizeof c);
    float f[N];
    for (uint32_t i = 0; i < N; i++)
        f[i] = float(c[i]);
    Evaluate<N>(f);
    return payload + sizeof c;
}

// glPixelTransferi is glPixelTransferf of its value as a float.
void PixelTransfer(uint32_t pname, int32_t param)
{
    // Integers beyond 24 bits are rounded here: 16777217 arrives as 16777216.0.
    EntryOf<void(WINAPI *)(uint32_t, float)>(__glMainTemplate().entries[kGlSlotPixelTransferf])(pname,
                                                                                              float(param));
}
// Stores the integer itself, pname at 0 and param at 4; PixelTransfer converts it on each run.
void WINAPI CompilePixelTransferi(uint32_t pname, int32_t param)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (Executing(gc))
        PixelTransfer(pname, param);
    __GlListNode *node;
    if (uint8_t *p = NewPayload(gc, kGlListOpPixelTransferi, 8, &node)) {
        std::memcpy(p, &pname, 4);
        std::memcpy(p + 4, &param, 4);
        __glAppendListNode(node, gc);
    }
}

// Each line of state_ops.inc becomes a type alias here. The __VA_OPT__ comma appears only when a
// line lists further arguments, so a command without them still expands to a valid Fixed type.
#define GL_LIST_FIXED(name, op, ...) using Fixed##name = Fixed<kGlSlot##name, op __VA_OPT__(, ) __VA_ARGS__>;
#include "lists/state_ops.inc"
#undef GL_LIST_FIXED

using LoadMatrixF = Matrix<kGlSlotLoadMatrixf, kGlListOpLoadMatrixf, float>;
using LoadMatrixD = Matrix<kGlSlotLoadMatrixd, kGlListOpLoadMatrixd, double>;
using MultMatrixF = Matrix<kGlSlotMultMatrixf, kGlListOpMultMatrixf, float>;
using MultMatrixD = Matrix<kGlSlotMultMatrixd, kGlListOpMultMatrixd, double>;

} // namespace gllist_state

using namespace gllist_state;

const __GlEntryTable &__glListStateCompileEntries()
{
    // The same include file is expanded again for the rows and once more for the handlers below. A
    // line added there therefore yields the alias, the compile entry and the handler together,
    // whereas the commands written out by hand need each part added separately.
    static const __GlEntryRow rows[] = {
#define GL_LIST_FIXED(name, op, ...) __glEntryRow<kGlSlot##name, &Fixed##name::Compile>(),
#include "lists/state_ops.inc"
#undef GL_LIST_FIXED
        __glEntryRow<kGlSlotClipPlane, &CompileClipPlane>(),
        __glEntryRow<kGlSlotMapGrid1d, &CompileMapGrid1d>(),
        __glEntryRow<kGlSlotMapGrid2d, &CompileMapGrid2d>(),
        __glEntryRow<kGlSlotEvalCoord1d, &CompileEvalCoord1<double>>(),
        __glEntryRow<kGlSlotEvalCoord1dv, &CompileEvalCoordv<1, double>>(),
        __glEntryRow<kGlSlotEvalCoord1f, &CompileEvalCoord1<float>>(),
        __glEntryRow<kGlSlotEvalCoord1fv, &CompileEvalCoordv<1, float>>(),
        __glEntryRow<kGlSlotEvalCoord2d, &CompileEvalCoord2<double>>(),
        __glEntryRow<kGlSlotEvalCoord2dv, &CompileEvalCoordv<2, double>>(),
        __glEntryRow<kGlSlotEvalCoord2f, &CompileEvalCoord2<float>>(),
        __glEntryRow<kGlSlotEvalCoord2fv, &CompileEvalCoordv<2, float>>(),
        __glEntryRow<kGlSlotPixelTransferi, &CompilePixelTransferi>(),
        __glEntryRow<kGlSlotLoadMatrixf, &LoadMatrixF::Compile>(),
        __glEntryRow<kGlSlotLoadMatrixd, &LoadMatrixD::Compile>(),
        __glEntryRow<kGlSlotMultMatrixf, &MultMatrixF::Compile>(),
        __glEntryRow<kGlSlotMultMatrixd, &MultMatrixD::Compile>(),
    };
    return __glEntryTableOf("display-list fixed-size state", rows);
}

// ---- Handlers -------------------------------------------------------------------------

#define GL_LIST_FIXED(name, op, ...)                                                                               \
    const uint8_t *__glListExec_##name(const uint8_t *payload)                                                     \
    {                                                                                                              \
        return Fixed##name::Exec(payload);                                                                         \
    }
#include "lists/state_ops.inc"
#undef GL_LIST_FIXED

// Copies the equation to a local array first, so the implementation receives a pointer to properly
// aligned doubles.
const uint8_t *__glListExec_ClipPlane(const uint8_t *payload)
{
    double equation[4];
    std::memcpy(equation, payload, sizeof equation);
    EntryOf<void(WINAPI *)(uint32_t, const double *)>(__glMainTemplate().entries[kGlSlotClipPlane])(
        At<uint32_t>(payload, 32), equation);
    // Steps over the four unwritten bytes after the plane as well.
    return payload + 40;
}

const uint8_t *__glListExec_MapGrid1d(const uint8_t *payload)
{
    MapGrid1(At<int32_t>(payload, 16), At<double>(payload, 0), At<double>(payload, 8));
    return payload + 24;
}

const uint8_t *__glListExec_MapGrid2d(const uint8_t *payload)
{
    // Puts the values back into argument order: un comes from 32 and vn from 36, behind the four
    // doubles.
    MapGrid2(At<int32_t>(payload, 32), At<double>(payload, 0), At<double>(payload, 8), At<int32_t>(payload, 36),
             At<double>(payload, 16), At<double>(payload, 24));
    return payload + 40;
}

const uint8_t *__glListExec_EvalCoord1d(const uint8_t *payload)
{
    return ExecEvalCoord<1, double>(payload);
}
const uint8_t *__glListExec_EvalCoord1f(const uint8_t *payload)
{
    return ExecEvalCoord<1, float>(payload);
}
const uint8_t *__glListExec_EvalCoord2d(const uint8_t *payload)
{
    return ExecEvalCoord<2, double>(payload);
}
const uint8_t *__glListExec_EvalCoord2f(const uint8_t *payload)
{
    return ExecEvalCoord<2, float>(payload);
}

const uint8_t *__glListExec_PixelTransferi(const uint8_t *payload)
{
    PixelTransfer(At<uint32_t>(payload, 0), At<int32_t>(payload, 4));
    return payload + 8;
}

// The matrix handlers use the same Matrix types as their compile entries, so both sides of a
// payload are defined in one place.
const uint8_t *__glListExec_LoadMatrixf(const uint8_t *payload)
{
    return LoadMatrixF::Exec(payload);
}
const uint8_t *__glListExec_LoadMatrixd(const uint8_t *payload)
{
    return LoadMatrixD::Exec(payload);
}
const uint8_t *__glListExec_MultMatrixf(const uint8_t *payload)
{
    return MultMatrixF::Exec(payload);
}
const uint8_t *__glListExec_MultMatrixd(const uint8_t *payload)
{
    return MultMatrixD::Exec(payload);
}
