#pragma once
// Compiling GL commands into list nodes. A compile entry takes exactly its
// command's arguments: in GL_COMPILE_AND_EXECUTE mode it first runs the
// command, then takes one node of the opcode's payload from the arena,
// converts the arguments into it and appends it. Out of memory records
// GL_OUT_OF_MEMORY and appends nothing; a command already run stays run.
//
// The conversions are the immediate-mode entries' own (immediate/convert.h),
// so a replayed value is bit for bit the value the direct call would give.
// Every area lists its compile entries once, as {slot, entry} rows
// (__GlEntryRow), in a table of its own; compile.cpp names the tables.
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "immediate/convert.h"
#include "lists/arena.h"

// The largest payload a node may hold: what the arena can still round and
// give in one request on the 32-bit build.
inline constexpr uint64_t kGlListMaxPayload = 0x7FFFFF00;

// A payload of fixed + count x element bytes, computed in 64 bits. A
// negative count answers GL_INVALID_VALUE, a size beyond the arena's largest
// request GL_OUT_OF_MEMORY; otherwise 0 with the size in *bytes.
uint32_t __glListPayloadSize(int64_t count, uint64_t elementBytes, uint64_t fixedBytes, uint32_t *bytes);

// A node of the opcode with the payload size from the context's arena, or
// null with GL_OUT_OF_MEMORY recorded (sticky).
inline __GlListNode *__glListNewNode(__GlContext *gc, uint16_t opcode, uint64_t payloadBytes)
{
    __GlListNode *node = __glAllocListNode(gc, payloadBytes);
    if (node)
        node->opcode = opcode;
    return node;
}

// The compile-entry tables of the areas, in the order the list-compile
// template takes them (the tests require that no two rows name one slot).
extern const __GlEntryTableFn kGlListCompileTables[];
extern const uint32_t kGlListCompileTableCount;
const __GlEntryTable &__glListVertexCompileEntries(); // primitives, attributes, raster positions, rectangles
const __GlEntryTable &__glListAttribCompileEntries(); // the further vertex attributes and window positions
const __GlEntryTable &__glListStateCompileEntries();  // fixed-size state, matrices, capability switches
const __GlEntryTable &__glListParamCompileEntries();  // parameter arrays
const __GlEntryTable &__glListExtCompileEntries();    // further state, queries and extensions
const __GlEntryTable &__glListImageCompileEntries();  // texture images
const __GlEntryTable &__glListPixelCompileEntries();  // pixels, imaging, evaluator maps
const __GlEntryTable &__glListProgramCompileEntries(); // uniforms and programs
const __GlEntryTable &__glListArrayCompileEntries();   // the vertex-array draws

namespace gllist
{

// The conversion codes, each one component.
inline float F(float c)
{
    return glconv::Bits(c);
}
inline float D(double c)
{
    return float(c);
}
inline float I(int32_t c)
{
    return float(c);
}
inline float S(int16_t c)
{
    return float(c);
}
inline float B(int8_t c)
{
    return float(c);
}
inline float UB(uint8_t c)
{
    return float(c);
}
inline float US(uint16_t c)
{
    return float(c);
}
inline float UI(uint32_t c)
{
    return float(c);
}
inline float NB(int8_t c)
{
    return glconv::Normalised::Of(c);
}
inline float NS(int16_t c)
{
    return glconv::Normalised::Of(c);
}
inline float NI(int32_t c)
{
    return glconv::Normalised::Of(c);
}
inline float NUB(uint8_t c)
{
    return __glUByteToFloat[c];
}
inline float NUS(uint16_t c)
{
    return glconv::Normalised::Of(c);
}
inline float NUI(uint32_t c)
{
    return glconv::Normalised::Of(c);
}
inline uint8_t PB(int8_t c)
{
    return glconv::ColourByte(c);
}
inline uint32_t W32(int32_t c)
{
    return uint32_t(c);
}
inline uint32_t W32(uint32_t c)
{
    return c;
}
inline constexpr float Z = 0.0f;
inline constexpr uint8_t A1 = 255;

// Conversion policies over the source type: positions, texture coordinates,
// raster positions, rectangles and indices convert without normalising;
// normals and colours normalise the integer types.
struct Plain {
    static float Of(float c) { return F(c); }
    static float Of(double c) { return D(c); }
    static float Of(int32_t c) { return I(c); }
    static float Of(int16_t c) { return S(c); }
    static float Of(int8_t c) { return B(c); }
    static float Of(uint8_t c) { return UB(c); }
    static float Of(uint16_t c) { return US(c); }
    static float Of(uint32_t c) { return UI(c); }
};
struct Norm {
    static float Of(float c) { return F(c); }
    static float Of(double c) { return D(c); }
    static float Of(int32_t c) { return NI(c); }
    static float Of(int16_t c) { return NS(c); }
    static float Of(int8_t c) { return NB(c); }
    static float Of(uint8_t c) { return NUB(c); }
    static float Of(uint16_t c) { return NUS(c); }
    static float Of(uint32_t c) { return NUI(c); }
};
struct Word {
    template <typename T> static uint32_t Of(T c)
    {
        if constexpr (sizeof(T) == 4)
            return uint32_t(c);
        else if constexpr (std::is_signed_v<T>)
            return uint32_t(int32_t(c));
        else
            return uint32_t(c);
    }
};

inline void Put(uint8_t *p, float v)
{
    std::memcpy(p, &v, 4);
}
inline void Put(uint8_t *p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// Payload writers: kBytes, and Write(source components, payload).
// N converted components then the fill values of the missing ones: 0.0,
// and with WOne a fourth component 1.0.
template <typename Policy, uint32_t N, uint32_t M = N, bool WOne = false> struct Floats {
    static constexpr uint32_t kBytes = 4 * M;
    template <typename T> static void Write(const T *c, uint8_t *p)
    {
        for (uint32_t i = 0; i < N; i++)
            Put(p + 4 * i, Policy::Of(c[i]));
        for (uint32_t i = N; i < M; i++)
            Put(p + 4 * i, WOne && i == 3 ? 1.0f : Z);
    }
};
// N integers as 32-bit words, then 0 for a missing y and z and 1 for a
// missing w (GL's integer attribute default).
template <uint32_t N> struct Words {
    static constexpr uint32_t kBytes = 16;
    template <typename T> static void Write(const T *c, uint8_t *p)
    {
        for (uint32_t i = 0; i < N; i++)
            Put(p + 4 * i, Word::Of(c[i]));
        for (uint32_t i = N; i < 4; i++)
            Put(p + 4 * i, uint32_t(i == 3 ? 1 : 0));
    }
};
// Four colour bytes: signed bytes packed, unsigned ones as they are, the
// alpha of three-component forms 255.
template <uint32_t N> struct ColourBytes {
    static constexpr uint32_t kBytes = 4;
    template <typename T> static void Write(const T *c, uint8_t *p)
    {
        uint8_t bytes[4] = {0, 0, 0, A1};
        for (uint32_t i = 0; i < N; i++)
            bytes[i] = std::is_signed_v<T> ? PB(int8_t(c[i])) : uint8_t(c[i]);
        std::memcpy(p, bytes, 4);
    }
};
// One byte (three fill bytes after it).
struct OneByte {
    static constexpr uint32_t kBytes = 4;
    template <typename T> static void Write(const T *c, uint8_t *p) { p[0] = uint8_t(c[0]); }
};

// What a compile entry runs first in GL_COMPILE_AND_EXECUTE mode: the same
// entry of the table in force for execution, the command's implementation
// as the main template holds it, or nothing.
enum class Run { Current, Direct, Nothing };

template <typename Fn> inline Fn EntryOf(__GlProc p)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(p));
}
template <uint32_t Slot, Run R, typename Fn, typename... A> inline void RunFirst(__GlContext *gc, A... a)
{
    if constexpr (R == Run::Current)
        EntryOf<Fn>(__glCurrentDispatch(gc)[Slot])(a...);
    else if constexpr (R == Run::Direct)
        EntryOf<Fn>(__glMainTemplate().entries[Slot])(a...);
}

template <typename W, typename T> inline void Record(__GlContext *gc, uint16_t op, const T *c)
{
    __GlListNode *node = __glListNewNode(gc, op, W::kBytes);
    if (!node)
        return;
    W::Write(c, __glListPayload(node));
    __glAppendListNode(node, gc);
}

template <typename T, size_t> using Arg = T;

// A per-vertex command of N arguments of T, or of a pointer to N of them
// (only those N are read). The scalar form builds its node itself.
template <uint32_t Slot, uint16_t Op, typename W, Run R, typename T, typename Seq> struct ScalarEntry;
template <uint32_t Slot, uint16_t Op, typename W, Run R, typename T, size_t... I>
struct ScalarEntry<Slot, Op, W, R, T, std::index_sequence<I...>> {
    static void WINAPI Entry(Arg<T, I>... c)
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        if (gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE)
            RunFirst<Slot, R, void(WINAPI *)(Arg<T, I>...)>(gc, c...);
        const T v[] = {c...};
        Record<W>(gc, Op, v);
    }
};
template <uint32_t Slot, uint16_t Op, typename W, Run R, typename T> struct VectorEntry {
    static void WINAPI Entry(const T *v)
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        if (gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE)
            RunFirst<Slot, R, void(WINAPI *)(const T *)>(gc, v);
        Record<W>(gc, Op, v);
    }
};

// The same with a leading unsigned word stored before the components (the
// texture unit, the attribute index), stored unchecked.
template <typename W, typename T> inline void RecordLed(__GlContext *gc, uint16_t op, uint32_t lead, const T *c)
{
    __GlListNode *node = __glListNewNode(gc, op, 4 + W::kBytes);
    if (!node)
        return;
    uint8_t *p = __glListPayload(node);
    Put(p, lead);
    W::Write(c, p + 4);
    __glAppendListNode(node, gc);
}
template <uint32_t Slot, uint16_t Op, typename W, Run R, typename T, typename Seq> struct LedScalarEntry;
template <uint32_t Slot, uint16_t Op, typename W, Run R, typename T, size_t... I>
struct LedScalarEntry<Slot, Op, W, R, T, std::index_sequence<I...>> {
    static void WINAPI Entry(uint32_t lead, Arg<T, I>... c)
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        if (gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE)
            RunFirst<Slot, R, void(WINAPI *)(uint32_t, Arg<T, I>...)>(gc, lead, c...);
        const T v[] = {c...};
        RecordLed<W>(gc, Op, lead, v);
    }
};
template <uint32_t Slot, uint16_t Op, typename W, Run R, typename T> struct LedVectorEntry {
    static void WINAPI Entry(uint32_t lead, const T *v)
    {
        __GlContext *gc = __glCurrentContext();
        if (!gc)
            return;
        if (gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE)
            RunFirst<Slot, R, void(WINAPI *)(uint32_t, const T *)>(gc, lead, v);
        RecordLed<W>(gc, Op, lead, v);
    }
};

} // namespace gllist

// Rows of the entries above: the scalar and vector forms of a command, the
// payload writer last (it may hold commas).
#define GL_LIST_SCALAR(name, op, R, T, n, ...)                                                                     \
    __glEntryRow<kGlSlot##name, &gllist::ScalarEntry<kGlSlot##name, op, __VA_ARGS__, gllist::Run::R, T,            \
                                                     std::make_index_sequence<n>>::Entry>()
#define GL_LIST_VECTOR(name, op, R, T, ...)                                                                        \
    __glEntryRow<kGlSlot##name, &gllist::VectorEntry<kGlSlot##name, op, __VA_ARGS__, gllist::Run::R, T>::Entry>()
#define GL_LIST_LED_SCALAR(name, op, R, T, n, ...)                                                                 \
    __glEntryRow<kGlSlot##name, &gllist::LedScalarEntry<kGlSlot##name, op, __VA_ARGS__, gllist::Run::R, T,         \
                                                        std::make_index_sequence<n>>::Entry>()
#define GL_LIST_LED_VECTOR(name, op, R, T, ...)                                                                    \
    __glEntryRow<kGlSlot##name,                                                                                      \
                 &gllist::LedVectorEntry<kGlSlot##name, op, __VA_ARGS__, gllist::Run::R, T>::Entry>()
// A command's scalar and vector forms under one suffix.
#define GL_LIST_FORMS(base, suffix, op, R, T, n, ...)                                                              \
    GL_LIST_SCALAR(base##suffix, op, R, T, n, __VA_ARGS__), GL_LIST_VECTOR(base##suffix##v, op, R, T, __VA_ARGS__)
