// The depth-dependent position shift of stereoscopic rendering: appended to
// a vertex shader (before its closing RET), or put before every EMIT of a
// geometry shader. With d = P.z / P.w and s = P.w x K0.w x K1.x, P.x gains s
// when d >= K0.z and s x (2d - 2 K0.y) / (d - 2 K0.y + K0.z) when
// K0.y < d < K0.z; with the near-range switch also s x (2 K0.y - 2d) /
// (d - 2 K0.y + K0.x) when d < K0.y. K0 and K1 are the first two internal
// constants (Direct3D 9) or registers 0 and 1 of constant buffer 16 (SM4).
#include "compiler/core/il_list.h"
#include "compiler/core/passes.h"
#include "compiler/core/registers.h"
#include "compiler/middle/ilblocks/ilblocks.h"

namespace
{

constexpr ULONG kFixupBuffer = 16;
enum : ULONG { kGreater = 1, kGreaterEqual = 3, kLess = 4 };

// One operand of the sequence: a register with one selector (or a whole
// register for P's destination).
struct FxReg {
    ULONG type, slot, reg;
};

// Takes every node first and links them only when all were taken, so a
// shortage leaves the program as it was.
struct FxBuilder {
    ScContext *ctx;
    IlInstr *at;     // the sequence goes after this node
    IlInstr *before; // or, while at is null, before this one
    HRESULT hr = S_OK;
    IlInstr *nodes[32] = {};
    ULONG count = 0;

    IlInstr *add(ULONG op)
    {
        if (hr != S_OK)
            return nullptr;
        IlInstr *n = count < 32 ? scNewIlInstr(ctx) : nullptr;
        if (n == nullptr) {
            hr = E_OUTOFMEMORY;
            return nullptr;
        }
        n->opcode = op;
        nodes[count++] = n;
        return n;
    }
    void link()
    {
        for (ULONG i = 0; i < count; ++i) {
            IlInstr *anchor = at != nullptr ? at : before;
            scInsertIlInstr(nodes[i], ctx, &anchor, at == nullptr ? 1 : 0);
            at = nodes[i];
        }
    }
    void src(IlInstr *n, ULONG i, const FxReg &r, ULONG c)
    {
        ilSetSourceOperand(&n->src[i], 0, r.type, r.slot, r.reg, c, c, c, c);
        n->operandFlags |= IL_OPF_SRC(i);
    }
    // dst.c = a.ca op b.cb (b absent for RCP).
    void op(ULONG opcode, const FxReg &d, ULONG dc, const FxReg &a, ULONG ca, const FxReg *b = nullptr, ULONG cb = 0)
    {
        IlInstr *n = add(opcode);
        if (n == nullptr)
            return;
        n->operandFlags = IL_OPF_DEST;
        n->dst[0].type = d.type;
        n->dst[0].slot = d.slot;
        n->dst[0].reg = d.reg;
        n->dst[0].writeMask = 1u << dc;
        src(n, 0, a, ca);
        if (b != nullptr)
            src(n, 1, *b, cb);
    }
    void ifc(ULONG cmp, const FxReg &a, ULONG ca, const FxReg &b, ULONG cb)
    {
        IlInstr *n = add(SC_IL_IFC);
        if (n == nullptr)
            return;
        n->control = cmp;
        src(n, 0, a, ca);
        src(n, 1, b, cb);
    }
    void flow(ULONG opcode)
    {
        add(opcode);
    }
};

enum : ULONG { X = 0, Y = 1, Z = 2, W = 3 };

// ADD T.z = T.x + T.x; ADD T.w = K0.y + K0.y; T.z = T.z - T.w (or T.w -
// T.z, reversed); SUB T.w = T.x - T.w; ADD T.w = T.w + K0.c; RCP T.w; MUL
// T.z = T.z x T.w; MUL T.w = T.z x T.y; ADD P.x = P.x + T.w.
void fxRamp(FxBuilder &b, const FxReg &T, const FxReg &P, const FxReg &K0, ULONG limit, bool reversed)
{
    b.op(SC_IL_ADD, T, Z, T, X, &T, X);
    b.op(SC_IL_ADD, T, W, K0, Y, &K0, Y);
    if (reversed)
        b.op(SC_IL_SUB, T, Z, T, W, &T, Z);
    else
        b.op(SC_IL_SUB, T, Z, T, Z, &T, W);
    b.op(SC_IL_SUB, T, W, T, X, &T, W);
    b.op(SC_IL_ADD, T, W, T, W, &K0, limit);
    b.op(SC_IL_RCP, T, W, T, W);
    b.op(SC_IL_MUL, T, Z, T, Z, &T, W);
    b.op(SC_IL_MUL, T, W, T, Z, &T, Y);
    b.op(SC_IL_ADD, P, X, P, X, &T, W);
}

} // namespace

namespace
{

// The sequence before node: after its predecessor, or first in the list
// (and in its function).
HRESULT fxBefore(IlInstr *node, ULONG pType, ULONG pReg, ULONG kType, ULONG kSlot, ULONG nearSwitch, ScContext *ctx)
{
    if (node->prev != nullptr)
        return scBuildOutputFixup(node->prev, pType, pReg, kType, kSlot, nearSwitch, ctx, nullptr);
    IlInstr *first = nullptr;
    const HRESULT hr = scBuildOutputFixup(nullptr, pType, pReg, kType, kSlot, nearSwitch, ctx, nullptr, node, &first);
    for (ULONG f = 0; hr == S_OK && f < ctx->functionCount; ++f)
        if (ctx->work->functions[f].firstIl == node)
            ctx->work->functions[f].firstIl = first;
    return hr;
}

} // namespace

HRESULT scBuildOutputFixup(IlInstr *after, ULONG pType, ULONG pReg, ULONG kType, ULONG kSlot, ULONG nearSwitch,
                           ScContext *ctx, IlInstr **last, IlInstr *before, IlInstr **first)
{
    FxBuilder b{ctx, after, before};
    const FxReg T{IL_REG_TEMP, 0, scNewTempReg(ctx)};
    const FxReg P{pType, 0, pReg};
    const FxReg K0{kType, kSlot, 0}, K1{kType, kSlot, 1};
    b.op(SC_IL_RCP, T, X, P, W);
    b.op(SC_IL_MUL, T, X, P, Z, &T, X);
    b.op(SC_IL_MUL, T, Y, P, W, &K0, W);
    b.op(SC_IL_MUL, T, Y, T, Y, &K1, X);
    if (nearSwitch != 0) {
        b.ifc(kLess, T, X, K0, Y);
        fxRamp(b, T, P, K0, X, true);
        b.flow(SC_IL_ENDIF);
    }
    b.ifc(kGreaterEqual, T, X, K0, Z);
    b.op(SC_IL_ADD, P, X, P, X, &T, Y);
    b.flow(SC_IL_ELSE);
    b.ifc(kGreater, T, X, K0, Y);
    fxRamp(b, T, P, K0, Z, false);
    b.flow(SC_IL_ENDIF);
    b.flow(SC_IL_ENDIF);
    if (b.hr != S_OK)
        return b.hr;
    b.link();
    if (last != nullptr)
        *last = b.at;
    if (first != nullptr)
        *first = b.nodes[0];
    return S_OK;
}

HRESULT scInsertOutputFixup(ScContext *ctx, ULONG nearSwitch)
{
    const ULONG kind = scShaderKind(ctx);
    if ((kind != SC_KIND_VERTEX && kind != SC_KIND_GEOMETRY) || ctx->work == nullptr ||
        ctx->work->functions == nullptr || ctx->functionCount == 0 || scPoolUsed(&ctx->ilPool) == 0)
        return S_OK;
    const bool sm4 = scIsSm4(ctx);
    ULONG kType = IL_REG_CONST_FILE3, kSlot = 0;
    if (sm4) {
        kType = IL_REG_CONSTANT_BUFFER;
        kSlot = kFixupBuffer;
        ctx->work->workFlags |= SC_WF_TEXCOORD_OUTPUTS | SC_WF_DRIVER_CONSTANTS;
    }
    // The position: the first declared output of usage 0, else oPos.
    ULONG pType = IL_REG_RASTOUT, pReg = 0;
    for (ULONG i = 0; i < SC_OUTPUT_SLOTS; ++i) {
        const ScIoSlot *s = ctx->outputs.slots[i];
        if (s != nullptr && (s->c[0].flags & SC_IOC_DECLARED) && s->c[0].usage == SC_USAGE_POSITION) {
            pType = sm4 ? IL_REG_SM4_OUTPUT : IL_REG_TEXCRDOUT;
            pReg = i;
            break;
        }
    }
    ScFunction *main = &ctx->work->functions[0];
    if (kind == SC_KIND_GEOMETRY || scIsGeometry(ctx)) {
        for (IlInstr *n = ctx->ilHead; n != nullptr; n = n->next)
            if (n->opcode == SC_IL_SM4_EMIT || n->opcode == SC_IL_SM4_EMITTHENCUT) {
                const HRESULT hr = fxBefore(n, pType, pReg, kType, kSlot, nearSwitch, ctx);
                if (hr != S_OK)
                    return hr;
            }
        return S_OK;
    }
    IlInstr *end = main->lastIl;
    if (end == nullptr)
        return S_OK;
    if (end->opcode == IL_OP_RET || end->opcode == IL_OP_SM4_RET)
        return fxBefore(end, pType, pReg, kType, kSlot, nearSwitch, ctx);
    IlInstr *last = nullptr;
    const HRESULT hr = scBuildOutputFixup(end, pType, pReg, kType, kSlot, nearSwitch, ctx, &last);
    if (hr == S_OK)
        main->lastIl = last;
    return hr;
}
