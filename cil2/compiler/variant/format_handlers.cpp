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
//
// Field bits 0 and 1 and the component moves of bits 8-15 have no conversion
// this driver knows: such a key fails the build (E_NOTIMPL).
#include "compiler/variant/patch.h"

#include <bit>

namespace
{

constexpr ULONG kOpFadd = 0xC0070800u;
constexpr ULONG kOpMovItoF = 0xC2031328u;
constexpr ULONG kSignedFlag = 0x20000000u;    // low bit 29
constexpr ULONG kGuardPredicate1 = 0x02000000u; // high bits 25-27: predicate 1
constexpr ULONG kNotBuiltBits = 0xFF03u;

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

} // namespace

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
        if (field & kNotBuiltBits)
            return E_NOTIMPL;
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
