// The IF stack of structured flow: IFC opens an IF with a branch over its IF
// part, ENDIF closes it and aims the open branch (or the ELSE jump) at the
// instruction that follows. The arithmetic expansions that test a value
// (LIT) open and close their IFs the same way.
#include "compiler/isel/isel.h"
#include "compiler/isel/translate.h"

namespace
{

// The branch that is open at the current point is aimed at it.
void patchToCurrent(EuInstr *branch, EuInstr *current)
{
    branch->target = current;
    ++current->refCount;
}

// The comparison that fails where the given one holds.
ULONG complement(ULONG cmp)
{
    return cmp >= 1 && cmp <= 6 ? 7 - cmp : cmp;
}

} // namespace

int iselEmitBranch(IlInstr *copy, EuInstr **cursor, ULONG word, EuInstr *target)
{
    ScContext *ctx = iselContext(copy);
    ctx->shaderFlags |= 0x200u;
    EuInstr *node = *cursor;
    iselTranslatePredicate(word, cursor, copy, copy->pred.swizzle & 3);
    node->condCode = static_cast<LONG>(copy->control);
    node->target = target;
    node->dst.writeMask = 1;
    if (target != nullptr)
        ++target->refCount;
    if (!iselTranslateSource(copy, 0, 0, cursor, ctx) || !iselTranslateSource(copy, 1, 0, cursor, ctx))
        return 0;
    return iselAppendNode(ctx, cursor) != nullptr;
}

int iselTranslateIfc(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    ScWork *w = ctx->work;
    ScSelection &s = w->isel;
    // Every opener checks the depth: not all of them have an operand check.
    if (s.ifDepth >= SC_IF_DEPTH_MAX)
        return 0;
    LONG role = 3;
    if (s.constCompare) {
        role = 2;
        s.constCompare = 0;
    } else if (!scIsGeometry(ctx)) {
        w->flowCounter = 1;
    }
    w->flowWordOne |= 1;
    EuInstr *branch = *cursor;
    s.ifStack[s.ifDepth].branch = branch;
    s.ifStack[s.ifDepth].elseJump = nullptr;
    ++s.ifDepth;
    IlInstr c = *instr;
    c.operandFlags = IL_OPF_SRC(0) | IL_OPF_SRC(1);
    c.pred.flags = 0;
    c.pred2.flags = 0;
    c.control = complement(instr->control);
    branch->flowRole = role;
    return iselEmitBranch(&c, cursor, EU_B, nullptr);
}

int iselTranslateEndif(ScContext *ctx, IlInstr *, EuInstr **cursor)
{
    ScSelection &s = ctx->work->isel;
    if (s.ifDepth == 0)
        return 0;
    --s.ifDepth;
    const auto &e = s.ifStack[s.ifDepth];
    patchToCurrent(e.elseJump != nullptr ? e.elseJump : e.branch, *cursor);
    return 1;
}
