#pragma once
// The immediate-mode attribute family's member tables. Each group (vertices,
// normals and colours here; texture coordinates and the other attributes
// join as groups of their own) has one row per dispatch slot with the entry
// of each variant set: building (table B), recording (table B while calls are
// recorded), replay (table C) and current value (table A). A set a group has
// not built keeps the slot's named placeholder. Every entry is written once
// as a template over an attribute and a conversion, instantiated per row.
#include <cstdint>
#include <utility>

#include "context/context.h"
#include "context/dispatch.h"
#include "context/entries.h"
#include "immediate/convert.h"
#include "vertex/batch.h"

// A row's entries as getters (null: not built); each getter checks the
// entry's calling convention and argument bytes against its slot.
typedef __GlProc (*__GlImmProcFn)();
struct __GlImmRow {
    uint16_t slot;
    __GlImmProcFn build, record, replay, current;
};
struct __GlImmGroup {
    const char *name;
    const __GlImmRow *rows;
    uint32_t count;
};

template <uint32_t Slot, auto Entry> __GlProc __glImmProc()
{
    static_assert(__glEntryArgBytes(Entry) == kGlSlotArgBytes[Slot], "the entry takes its slot's arguments");
    return reinterpret_cast<__GlProc>(reinterpret_cast<void *>(Entry));
}

// The slots of each group, in row order.
inline constexpr uint16_t kGlImmColourSlots[32] = {9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                                   20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
                                                   31, 32, 33, 34, 35, 36, 37, 38, 39, 40};
inline constexpr uint16_t kGlImmNormalSlots[10] = {52, 53, 54, 55, 56, 57, 58, 59, 60, 61};
inline constexpr uint16_t kGlImmVertexSlots[24] = {126, 127, 128, 129, 130, 131, 132, 133,
                                                   134, 135, 136, 137, 138, 139, 140, 141,
                                                   142, 143, 144, 145, 146, 147, 148, 149};
inline constexpr uint16_t kGlImmTexCoordSlots[64] = {
    94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109,
    110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125,
    376, 377, 378, 379, 380, 381, 382, 383, 384, 385, 386, 387, 388, 389, 390, 391,
    392, 393, 394, 395, 396, 397, 398, 399, 400, 401, 402, 403, 404, 405, 406, 407};
inline constexpr uint16_t kGlImmEdgeFlagSlots[2] = {41, 42};
inline constexpr uint16_t kGlImmGenericSlots[36] = {
    540, 541, 542, 543, 544, 545, 546, 547, 548, 549, 550, 551, 552, 553, 554, 555, 556, 557,
    558, 559, 560, 561, 562, 563, 564, 565, 566, 567, 568, 569, 570, 571, 572, 573, 574, 575};
inline constexpr uint16_t kGlImmFogCoordSlots[4] = {421, 422, 423, 424};
inline constexpr uint16_t kGlImmSecondaryColourSlots[16] = {432, 433, 434, 435, 436, 437, 438, 439,
                                                            440, 441, 442, 443, 444, 445, 446, 447};

namespace gl_members
{
struct SlotList {
    const uint16_t *slots;
    uint32_t count;
};
inline constexpr SlotList kGroupSlots[] = {
    {kGlImmColourSlots, 32},          {kGlImmNormalSlots, 10},  {kGlImmVertexSlots, 24},
    {kGlImmTexCoordSlots, 64},        {kGlImmEdgeFlagSlots, 2}, {kGlImmFogCoordSlots, 4},
    {kGlImmSecondaryColourSlots, 16}, {kGlImmGenericSlots, 36},
};
constexpr bool InImmediateSlots(uint16_t slot)
{
    for (uint16_t s : kGlImmediateSlots)
        if (s == slot)
            return true;
    return false;
}
constexpr bool EveryRowImmediate()
{
    for (const SlotList &g : kGroupSlots)
        for (uint32_t i = 0; i < g.count; i++)
            if (!InImmediateSlots(g.slots[i]))
                return false;
    return true;
}
constexpr bool NoSlotTwice()
{
    bool seen[kGlSlotCount] = {};
    for (const SlotList &g : kGroupSlots)
        for (uint32_t i = 0; i < g.count; i++) {
            if (seen[g.slots[i]])
                return false;
            seen[g.slots[i]] = true;
        }
    return true;
}
static_assert(EveryRowImmediate(), "every row's slot is an immediate-mode slot");
static_assert(NoSlotTwice(), "no slot is in two groups, or twice in one");

// A group's rows name its slots in order.
template <uint32_t N> constexpr bool RowsAre(const __GlImmRow (&rows)[N], const uint16_t (&slots)[N])
{
    for (uint32_t i = 0; i < N; i++)
        if (rows[i].slot != slots[i])
            return false;
    return true;
}

// An entry point's two forms over one operation: N scalar arguments of T, or
// a pointer to N of them (only those N are read).
template <typename T, size_t> using Arg = T;
template <typename Op, typename T, typename Seq> struct Scalar;
template <typename Op, typename T, size_t... I> struct Scalar<Op, T, std::index_sequence<I...>> {
    static void WINAPI Entry(Arg<T, I>... c)
    {
        const T v[] = {c...};
        Op::Apply(v);
    }
};
template <typename Op, typename T, uint32_t N> using ScalarForm = Scalar<Op, T, std::make_index_sequence<N>>;
template <typename Op, typename T> struct VectorForm {
    static void WINAPI Entry(const T *v) { Op::Apply(v); }
};

// The getters of a scalar and a vector entry over one operation.
template <typename Op, typename T, uint32_t N, uint16_t Slot> constexpr __GlImmProcFn ScalarOf()
{
    return &__glImmProc<Slot, &ScalarForm<Op, T, N>::Entry>;
}
template <typename Op, typename T, uint16_t Slot> constexpr __GlImmProcFn VectorOf()
{
    return &__glImmProc<Slot, &VectorForm<Op, T>::Entry>;
}

} // namespace gl_members

// The scalar row at 'slot' and the vector row after it of one building and
// one current-value operation (templates over T), no recording or replay.
#define QX_IMM_ROWS(slot, Build, Current, n, T)                                                              \
    __GlImmRow{slot, gl_members::ScalarOf<Build<T>, T, n, slot>(), nullptr, nullptr,                         \
               gl_members::ScalarOf<Current<T>, T, n, slot>()},                                              \
        __GlImmRow                                                                                           \
    {                                                                                                        \
        slot + 1, gl_members::VectorOf<Build<T>, T, slot + 1>(), nullptr, nullptr,                           \
            gl_members::VectorOf<Current<T>, T, slot + 1>()                                                  \
    }

// The groups, walked by the builders of the four sets.
const __GlImmGroup &__glImmVertexGroup();
const __GlImmGroup &__glImmNormalColourGroup();
const __GlImmGroup &__glImmTexCoordGroup();
const __GlImmGroup &__glImmEdgeFlagGroup();
const __GlImmGroup &__glImmSecondaryColourGroup();
const __GlImmGroup &__glImmFogCoordGroup();
const __GlImmGroup &__glImmGenericGroup();

// The current-value side (table A's members): a normal or colour becomes
// current, or pending while the vertex processing reads it.
void __glImmSetCurrentNormal(__GlContext *gc, const float *xyz);
void __glImmSetCurrentColour(__GlContext *gc, const float *rgba);

// The float form of the building glColor4ubv, installed in table B while the
// batch holds colours as four floats.
extern "C" void WINAPI __glImmBuildFloat_Color4ubv(const uint8_t *v);
