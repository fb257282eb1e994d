// Patch handlers shared by the pixel, vertex and geometry tables: the
// load-address sequence before flagged resource loads, the texture pairs,
// the constant placeholders and the degamma of sampled colours.
#include "compiler/variant/patch.h"
#include "compiler/variant/routines.h"

namespace
{

constexpr ULONG kOpAnd = 0x828F0B40u;
constexpr ULONG kOpShri = 0x8243102Au;
constexpr ULONG kOpImull = 0x92870904u;
constexpr ULONG kOpLog = 0xC0031302u;
constexpr ULONG kOpExp = 0xC0031303u;
constexpr ULONG kOpSampG = 0x80131F30u;

// The constant register into which the compile placed register reg of
// constant buffer bank: the whole buffer from its first register, or the
// 16-register range that holds reg.
bool constantOfBank(const ScContext *ctx, ULONG bank, ULONG reg, ULONG *position)
{
    if (ctx->constBanks == nullptr || bank >= ctx->constBankCount || bank >= SC_CONST_BANKS_SM4 - 1)
        return false;
    const ScConstBank &b = ctx->constBanks[bank];
    if (b.flags & 0x4u) {
        *position = b.firstRegister + reg;
        return true;
    }
    const LONG k = scConstBankRange(&b, reg);
    if (k < 0)
        return false;
    *position = b.rangeBase[k] + (reg - b.rangeStart[k]);
    return true;
}

bool bitOf(const ULONG *words, ULONG n)
{
    return n < 128 && ((words[n >> 5] >> (n & 31)) & 1);
}

// The key words of the handler's samplers, by shader kind.
const ULONG *keyWords(const ScPatchCall &call, ULONG pixel, ULONG vertex, ULONG geometry)
{
    switch (scShaderKind(call.ctx)) {
    case SC_KIND_PIXEL:
        return &call.state->pixelKeyCopy[pixel];
    case SC_KIND_VERTEX:
        return &call.state->vertexKeyCopy[vertex];
    default:
        return &call.state->geometryKeyCopy[geometry];
    }
}

bool flaggedLoad(const ScContext *ctx, ULONG resource)
{
    return ctx->texFetch != nullptr && resource <= ctx->texFetchCount && resource < SC_TEX_FETCH_ENTRIES &&
           (ctx->texFetch[resource].dimension & SC_TEX_FETCH_LOAD_ADDRESS);
}

struct LoadAddress {
    ULONG a; // first register of the computed address
    ULONG width;
};

HRESULT emitLoad(const ScPatchCall &call, void *cookie, ULONG index, EuWord w, ULONG *)
{
    const LoadAddress &la = *static_cast<LoadAddress *>(cookie);
    ScPatchState *ps = call.ps;
    if (index == SC_REBUILD_END)
        return S_OK;
    const ULONG n = euWordNumber(w);
    if ((n & 0x1FF0u) != EU_NUMBER_SAMP_LD || !flaggedLoad(call.ctx, euSampler(w))) {
        scEmit(ps, w);
        return S_OK;
    }
    const ULONG address = euFieldReg(w, kEuSource0, la.width);
    const ULONG a = la.a;
    const ULONG v = (w.lo >> 10) & 0xFu;
    if (v != 0) {
        // The stride the load carried scales the address first.
        const EuWord seq[7] = {euMovImm(a + 1, v), euNop(5), euOp(kOpImull, a + 1, address, a + 1), euNop(5),
                               euMovImm(a, kLoadAddressMask), euNop(5), euOp(kOpAnd, a, a, a + 1)};
        scEmitWords(ps, seq, 7);
        w.lo &= ~(0xFu << 10);
    } else {
        const EuWord seq[7] = {{5, 0x003E007Cu},
                               euMovImm(a, kLoadAddressMask),
                               euNop(5),
                               euOp(kOpAnd, a, address, a),
                               euOpImmediate1(kOpShri, a + 1, address, kLoadAddressShift),
                               euMovImm(a + 3, 0),
                               euNop(5)};
        scEmitWords(ps, seq, 7);
    }
    euSetFieldReg(&w, kEuSource0, la.width, a);
    scEmit(ps, w);
    return S_OK;
}

struct Degamma {
    ULONG exponent; // register holding 2.2
    // Sampled colours waiting for their degamma: destination and mask.
    ULONG pending[16][2];
    ULONG count;
    bool whole;
};

// Component c of a sampled result sits c further along its register from
// the destination, wrapping within the register.
ULONG sampledComponent(ULONG dest, ULONG c)
{
    return (dest & ~3u) | ((dest + c) & 3u);
}

void flushDegamma(ScPatchState *ps, Degamma *d)
{
    for (ULONG p = 0; p < d->count; ++p) {
        const ULONG dest = d->pending[p][0], mask = d->pending[p][1] & 7u;
        if (mask == 0)
            continue;
        EuWord seq[16];
        ULONG k = 0;
        seq[k++] = euMovImm(d->exponent, kDegammaExponent);
        seq[k++] = euNop(4);
        for (ULONG c = 0; c < 3; ++c)
            if (mask & (1u << c))
                seq[k++] = euOp(kOpLog, sampledComponent(dest, c), sampledComponent(dest, c), 0);
        seq[k++] = euNop(0);
        for (ULONG c = 0; c < 3; ++c)
            if (mask & (1u << c))
                seq[k++] = euFmul(sampledComponent(dest, c), sampledComponent(dest, c), d->exponent);
        seq[k++] = euNop(3);
        for (ULONG c = 0; c < 3; ++c)
            if (mask & (1u << c))
                seq[k++] = euOp(kOpExp, sampledComponent(dest, c), sampledComponent(dest, c), 0);
        scEmitWords(ps, seq, k);
    }
    d->count = 0;
}

// A sampled colour's degamma runs before the next texture or flow word and
// at the end; what branches there lands after it, since it belongs to the
// sample before.
HRESULT emitDegamma(const ScPatchCall &call, void *cookie, ULONG index, EuWord w, ULONG *landing)
{
    Degamma &d = *static_cast<Degamma *>(cookie);
    ScPatchState *ps = call.ps;
    if (index == SC_REBUILD_END) {
        flushDegamma(ps, &d);
        *landing = ps->count;
        return S_OK;
    }
    const ULONG n = euWordNumber(w);
    const bool texture = euNumberIsTexture(n);
    if (d.count != 0 && (texture || (n >= 0x1800u && n <= 0x1D00u) || n == EU_NUMBER_JUMP)) {
        flushDegamma(ps, &d);
        *landing = ps->count;
    }
    scEmit(ps, w);
    const ULONG *samplers = keyWords(call, 24, 7, 0);
    if (texture && bitOf(samplers, euSampler(w)) && d.count < 16) {
        d.pending[d.count][0] = euFieldReg(w, kEuDest, 8);
        d.pending[d.count][1] = euTextureWriteMask(w, d.whole);
        ++d.count;
    }
    return S_OK;
}

} // namespace

HRESULT scPatchLoadAddress(const ScPatchCall &call)
{
    LoadAddress la{call.ps->temps * 4, euRegWidth(call.whole())};
    if (call.whole())
        la.a = call.ps->temps; // whole registers
    if (la.a + 3 >= (1u << la.width))
        return E_FAIL;
    const HRESULT hr = scRebuildCode(call, emitLoad, &la);
    call.ps->temps += 1;
    return hr;
}

HRESULT scPatchTexPairs(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    const ULONG *samplers = keyWords(call, 12, 11, 5);
    for (ULONG i = 0; i < ps->count; ++i) {
        EuWord &w = ps->code[i];
        const ULONG n = euWordNumber(w);
        if (!euNumberIsTexture(n) || cilMatchOpcodePattern(n) == kOpSampG)
            continue;
        const ULONG s = euSampler(w);
        if (!bitOf(samplers, s) || !bitOf(call.ctx->cubeArrayResources, s))
            continue;
        w.hi &= ~0x80000000u;
        if (i + 1 < ps->count)
            ps->code[i + 1] = euNop(0);
    }
    return S_OK;
}

HRESULT scPatchConstPlaceholders(const ScPatchCall &call)
{
    ScPatchState *ps = call.ps;
    const ScContext *ctx = call.ctx;
    for (ULONG i = 0; i < ps->count; ++i) {
        EuWord &w = ps->code[i];
        if ((euWordNumber(w) & 0x1FF0u) != EU_NUMBER_MOVIMM || w.lo < 0xFF000000u)
            continue;
        // Constant group in bits 12-19, register 0-11, component 20-23.
        const ULONG group = (w.lo >> 12) & 0xFFu, reg = w.lo & 0xFFFu, comp = (w.lo >> 20) & 0xFu;
        // The constant register that holds the slot: below model 4 one of
        // the groups after the used ones; from model 4 on, where the bank
        // (the group field) placed that buffer register in the constant file.
        ULONG position = 0;
        if (scMajorVersion(ctx) >= 4) {
            if (!constantOfBank(ctx, group, reg, &position))
                return E_FAIL;
        } else {
            if (reg >= 16)
                return E_FAIL;
            position = (scClientUsedConstGroups(ctx) + group) * 16 + reg;
        }
        const ULONG at = position / 16;
        if (ctx->constTable == nullptr || at >= scClientConstGroups(ctx) || comp >= 4)
            return E_FAIL;
        const ScConstGroup &g = ctx->constTable->groups[at];
        const ULONG slot = (position % 16) * 4 + comp;
        if (!((g.valueMask[slot >> 5] >> (slot & 31)) & 1))
            return E_FAIL;
        w.lo = g.values[slot];
    }
    return S_OK;
}

HRESULT scPatchTexDegamma(const ScPatchCall &call)
{
    Degamma d{};
    d.exponent = call.ps->temps * 4;
    d.whole = call.whole();
    if (d.whole)
        return E_NOTIMPL;
    const HRESULT hr = scRebuildCode(call, emitDegamma, &d);
    call.ps->temps += 1;
    return call.ps->fault < 0 ? call.ps->fault : hr;
}
