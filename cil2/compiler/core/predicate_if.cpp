// Predicated IF blocks of Direct3D 9 shaders (version 2.0 and up) become
// guarded straight-line code before selection: the IF writes its condition
// into a guard predicate (0x4004 + depth, nested guards ANDed with the
// enclosing one), ELSE inverts the guard, ENDIF disappears, and every
// instruction in between is predicated by the innermost guard. Four levels
// are lowered; a deeper nesting is refused.
#include "compiler/core/passes.h"

namespace
{

constexpr ULONG kIf = 40, kIfc = 41, kElse = 42, kEndif = 43, kAndPredicates = 111;
constexpr ULONG kGuardFirst = 0x4004;
constexpr ULONG kDepth = 4;

struct Guard {
    IlInstr *node;
    ULONG flags; // IL_PRED_ON, IL_PRED_NEGATE
    ULONG reg;
    ULONG swizzle;
    ULONG openIfs; // ordinary IFs opened inside this one
};

void guardDest(IlDest *d, ULONG reg)
{
    *d = IlDest{};
    d->type = IL_REG_PREDICATE;
    d->reg = reg;
    d->writeMask = 1;
}

bool passesThrough(ULONG op)
{
    return op == 27 || op == 29 || op == 30 || op == 38 || op == 39 || op == kElse;
}

void makeNop(IlInstr *n)
{
    n->opcode = IL_OP_NOP;
    n->operandFlags = 0;
}

} // namespace

HRESULT scLowerPredicateIf(ScContext *ctx)
{
    // An empty program has no list to walk.
    if (scIsSm4(ctx) || scIsGeometry(ctx) || (ctx->version & 0xFFFF) < 0x200 || scPoolUsed(&ctx->ilPool) == 0)
        return S_OK;
    Guard stack[kDepth];
    ULONG depth = 0;
    for (IlInstr *n = ctx->ilHead; n != nullptr; n = n->next) {
        const ULONG op = n->opcode;
        if (op == kIf && (n->operandFlags & IL_OPF_SRC(0)) && n->src[0].type == IL_REG_PREDICATE) {
            if (depth == kDepth)
                return E_INVALIDARG;
            const ULONG guard = kGuardFirst + depth;
            if (depth == 0) {
                n->opcode = IL_OP_MOV;
                n->operandFlags = IL_OPF_DEST | IL_OPF_SRC(0);
            } else {
                const Guard &outer = stack[depth - 1];
                n->opcode = kAndPredicates;
                n->operandFlags = IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1);
                const ULONG s = outer.swizzle & 3;
                ilSetSourceOperand(&n->src[1], (outer.flags & IL_PRED_NEGATE) ? 13 : 0, IL_REG_PREDICATE, 0,
                                   outer.reg, s, s, s, s);
                n->src[1].flags = 0;
                n->src[1].modHigh = 0;
            }
            guardDest(&n->dst[0], guard);
            const ULONG inherited = depth != 0 ? stack[depth - 1].flags & ~IL_PRED_NEGATE : 0;
            stack[depth++] = Guard{n, inherited | IL_PRED_ON, guard, 0, 0};
            continue;
        }
        if (depth == 0)
            continue;
        Guard &g = stack[depth - 1];
        if (op == kElse && g.openIfs == 0) {
            if (depth == 1) {
                makeNop(n);
                g.flags ^= IL_PRED_NEGATE;
            } else {
                // The guard again, from the enclosing one and the inverted condition.
                n->opcode = kAndPredicates;
                n->operandFlags = IL_OPF_DEST | IL_OPF_SRC(0) | IL_OPF_SRC(1);
                n->dst[0] = g.node->dst[0];
                n->src[0] = g.node->src[0];
                n->srcAddr[0] = g.node->srcAddr[0];
                n->src[1] = g.node->src[1];
                n->src[0].modifier = (n->src[0].modifier & 0xD) == 0 ? 13 : 0;
            }
            continue;
        }
        if (op == kEndif && g.openIfs == 0) {
            makeNop(n);
            --depth;
            continue;
        }
        if (op == kIf || op == kIfc) {
            ++g.openIfs;
            continue;
        }
        if (op == kEndif) {
            --g.openIfs;
            continue;
        }
        if (passesThrough(op))
            continue;
        IlPredicate &p = (n->pred.flags & IL_PRED_ON) ? n->pred2 : n->pred;
        p.flags = g.flags;
        p.reg = g.reg;
        p.swizzle = g.swizzle;
        if (depth >= 2)
            p.flags &= ~IL_PRED_NEGATE;
    }
    return S_OK;
}

LONG scRegisterHasUse(ULONG slot, ScContext *ctx)
{
    if (slot >= SC_INPUT_SLOTS)
        return 0;
    if (slot == ctx->inputs.specialSlot)
        return 1;
    const ScIoSlot *s = ctx->inputs.slots[slot];
    if (s == nullptr)
        return 0;
    for (const ScIoComponent &c : s->c)
        if ((c.mark & 0x37u) || c.usage == 27 || c.link[1] != 0xFFFF)
            return 1;
    return 0;
}
