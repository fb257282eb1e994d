// The vertex-format prologue: input elements the fetch cannot deliver in the
// shader's format arrive as raw words or unsigned values and are converted in
// place before the shader's code. One routine per conversion, each on the
// element's four components with a scratch register of its own:
//
//   signed bytes (field bit 2), 15 words:
//     MOVIMM s.x = 128.0; MOVIMM s.y = -256.0; NOP 5;
//     per component: FCMP3 p1, e.c, s.x; NOP 5; (p1) FADD e.c, e.c, s.y
//   signed shorts (bit 3), 15 words: the same with 32768.0 and -65536.0
//   signed 32-bit normalised (bit 4), 11 words:
//     MOVIMM s.x = 2^-31; NOP 5; per component MOVITOF (signed) e.c, e.c;
//     NOP 5; per component FMUL e.c, e.c, s.x
//   unsigned 32-bit normalised (bit 5), 11 words: the same, unsigned, 2^-32
//   16.16 fixed point (bit 6), 11 words: the same, signed, 2^-16
//   unsigned integers (bit 0), 4 words: per component MOVITOF e.c, e.c
//   signed integers (bit 1), 4 words: the same, signed
//
// Bits 8-15 (v = field >> 8, at least 64) ask for v / 64 component moves
// after the conversion: group v & 31 of the move table, its second half when
// bit 13 is set. The first half rearranges the components as they arrived
// (read from a copy in the scratch register: a permutation never reads a
// component it has already overwritten); the second half fills the
// components an element does not have with 0.0 or 1.0.
#include "compiler/variant/patch.h"

#include <bit>
#include <iterator>

namespace
{

constexpr ULONG kOpFadd = 0xC0070800u;
constexpr ULONG kOpMovItoF = 0xC2031328u;
constexpr ULONG kSignedFlag = 0x20000000u;    // low bit 29
constexpr ULONG kGuardPredicate1 = 0x02000000u; // high bits 25-27: predicate 1

// One component move: destination component, and the source component (first
// half) or the value's bits (second half).
struct FormatMove {
    UCHAR dest;
    ULONG source;
};
struct FormatMoveGroup {
    UCHAR count;
    FormatMove move[3];
};
constexpr ULONG kOne = 0x3F800000u;
constexpr FormatMoveGroup kRearrange[] = {
    {2, {{0, 2}, {2, 0}}},         // x <-> z: colours stored blue first
    {2, {{0, 1}, {1, 0}}},         // x <-> y
    {2, {{1, 2}, {2, 1}}},         // y <-> z
    {2, {{0, 3}, {3, 0}}},         // x <-> w
    {2, {{1, 3}, {3, 1}}},         // y <-> w
    {2, {{2, 3}, {3, 2}}},         // z <-> w
    {3, {{0, 1}, {1, 2}, {2, 0}}}, // x, y, z = y, z, x
    {3, {{0, 2}, {1, 0}, {2, 1}}}, // x, y, z = z, x, y
};
constexpr FormatMoveGroup kFill[] = {
    {1, {{3, kOne}}},                 // three components: w = 1
    {2, {{2, 0}, {3, kOne}}},         // two: z = 0, w = 1
    {3, {{1, 0}, {2, 0}, {3, kOne}}}, // one: y = z = 0, w = 1
    {1, {{3, 0}}},                    // w = 0
};

// The move group a field names, or null when the table has none of its size.
const FormatMoveGroup *moveGroup(ULONG field)
{
    const ULONG v = field >> 8;
    const ULONG count = v >> 6;
    if (count == 0)
        return nullptr;
    const ULONG index = v & 31u;
    const FormatMoveGroup *g = nullptr;
    if (v & 32u) {
        if (index < std::size(kFill))
            g = &kFill[index];
    } else if (index < std::size(kRearrange)) {
        g = &kRearrange[index];
    }
    return g != nullptr && g->count >= count ? g : nullptr;
}

EuWord compareGe(ULONG a, ULONG b)
{
    return {0x80080200u + a + (b << 10), 0x0010008Du}; // FCMP3 p1, a, b
}

EuWord oneSource(ULONG opcode, ULONG d, ULONG s, bool sign)
{
    EuWord w = euOp(opcode, d, s, 0);
    w.lo &= ~(0x3FFu << 10 | 3u << 18);
    if (sign)
        w.lo |= kSignedFlag;
    return w;
}

// x >= half ? x + minusFull : x, per component.
void wrapRoutine(ScPatchState *ps, ULONG e, ULONG s, float half, float minusFull)
{
    scEmit(ps, euMovImm(s, std::bit_cast<ULONG>(half)));
    scEmit(ps, euMovImm(s + 1, std::bit_cast<ULONG>(minusFull)));
    scEmit(ps, euNop(5));
    for (ULONG c = 0; c < 4; ++c) {
        scEmit(ps, compareGe(e + c, s));
        scEmit(ps, euNop(5));
        EuWord add = euOp(kOpFadd, e + c, e + c, s + 1);
        add.hi |= kGuardPredicate1;
        scEmit(ps, add);
    }
}

// float(x) x scale, per component.
void scaleRoutine(ScPatchState *ps, ULONG e, ULONG s, bool sign, ULONG scaleBits)
{
    scEmit(ps, euMovImm(s, scaleBits));
    scEmit(ps, euNop(5));
    for (ULONG c = 0; c < 4; ++c)
        scEmit(ps, oneSource(kOpMovItoF, e + c, e + c, sign));
    scEmit(ps, euNop(5));
    for (ULONG c = 0; c < 4; ++c)
        scEmit(ps, euFmul(e + c, e + c, s));
}

// The conversion of field bits 0-6 (0 when none), in words.
ULONG conversionWords(ULONG field)
{
    if (field & 0x4u || field & 0x8u)
        return 15;
    if (field & 0x70u)
        return 11;
    if (field & 0x3u)
        return 4;
    return 0;
}

// v / 64 moves of the group; a rearrangement first copies the components it
// reads, and waits for the conversion before it.
void moveRoutine(ScPatchState *ps, ULONG e, ULONG s, const FormatMoveGroup &g, ULONG count, bool fill)
{
    if (!fill) {
        ULONG read = 0;
        for (ULONG m = 0; m < count; ++m)
            read |= 1u << g.move[m].source;
        for (ULONG c = 0; c < 4; ++c)
            if (read & (1u << c))
                scEmit(ps, euFmov(s + c, e + c));
        scEmit(ps, euNop(5));
    }
    for (ULONG m = 0; m < count; ++m) {
        const FormatMove &mv = g.move[m];
        scEmit(ps, fill ? euMovImm(e + mv.dest, mv.source) : euFmov(e + mv.dest, s + mv.source));
    }
}

} // namespace

ULONG scFormatRoutineWords(ULONG field)
{
    ULONG words = conversionWords(field);
    const ULONG count = (field >> 8) >> 6;
    if (count == 0)
        return words;
    if (words != 0)
        words += 1; // the wait for the conversion
    if (field & 0x2000u)
        return words + count;
    return words + 4 + 1 + count;
}

HRESULT scPatchVertexFormats(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    ScContext *ctx = call.ctx;
    const ULONG *key = call.state->vertexKeyCopy;
    const ULONG from = ps->count;
    ULONG scratch = ps->temps;
    for (ULONG e = 0; e < 16; ++e) {
        const ULONG field = (key[15 + e / 2] >> (16 * (e & 1))) & 0xFFFFu;
        if (field == 0)
            continue;
        const FormatMoveGroup *group = moveGroup(field);
        if ((field >> 8) >= 64 && group == nullptr)
            return E_FAIL; // a move group the table does not hold
        const ScIoSlot *slot = ((ctx->inputs.mask >> e) & 1) ? ctx->inputs.slots[e] : nullptr;
        if (slot == nullptr || !(slot->c[0].flags & SC_IOC_PRESENT))
            continue; // an element the shader does not read
        const LONG hw = slot->c[0].hwNumber;
        const ULONG s = scratch * 4;
        if (hw < 0 || (hw & 3) != 0 || hw + 3 > 0xFF || s + 3 > 0xFF)
            return E_FAIL;
        const ULONG r = static_cast<ULONG>(hw);
        if (field & 0x4u)
            wrapRoutine(ps, r, s, 128.0f, -256.0f);
        else if (field & 0x8u)
            wrapRoutine(ps, r, s, 32768.0f, -65536.0f);
        else if (field & 0x10u)
            scaleRoutine(ps, r, s, true, 0x30000000u); // 2^-31
        else if (field & 0x20u)
            scaleRoutine(ps, r, s, false, 0x2F800000u); // 2^-32
        else if (field & 0x40u)
            scaleRoutine(ps, r, s, true, 0x37800000u); // 2^-16
        else if (field & 0x3u)
            for (ULONG c = 0; c < 4; ++c)
                scEmit(ps, oneSource(kOpMovItoF, r + c, r + c, (field & 0x2u) != 0));
        if (group != nullptr) {
            if (conversionWords(field) != 0)
                scEmit(ps, euNop(5));
            moveRoutine(ps, r, s, *group, (field >> 8) >> 6, (field & 0x2000u) != 0);
        }
        ++scratch;
    }
    if (ps->count == from)
        return S_OK;
    scEmit(ps, euNop(5));
    if (ps->fault < 0)
        return ps->fault;
    if (ps->temps < scratch)
        ps->temps = scratch;
    return scMoveTailToFront(call, from);
}
