// Structured flow of both source languages: IFs, loops, switches, breaks and
// continues, calls and returns. Every flow instruction is one branch whose
// target is patched when the closing instruction arrives; the open IFs,
// loops and switches are kept on stacks of 64 in the selection state, their
// pending branches in lists chained through chainNext.
//
// Nothing checks the nesting of the token streams before this point (only
// some openers have an operand check, and several instructions open an IF
// of their own), so every push and pop here is checked: a stack that would
// overflow, a closing instruction with nothing open, a label that names no
// function fail the instruction (E_INVALIDARG).
#include "compiler/core/functions.h"
#include "compiler/isel/il_build.h"
#include "compiler/isel/translate.h"

using namespace iselb;

namespace
{

constexpr ULONG kAlways = 7;
constexpr ULONG kDummyTemp = 4096;
constexpr ULONG kStackReg = 0;  // special register: call depth and stack pointer
constexpr ULONG kReturnReg = 7; // special register: the return address

ScSelection &sel(ScContext *ctx)
{
    return ctx->work->isel;
}

// The branch that is open at the current point is aimed at it.
void patchToCurrent(EuInstr *branch, EuInstr *current)
{
    branch->target = current;
    ++current->refCount;
}

void patchList(EuInstr *list, EuInstr *current)
{
    for (EuInstr *b = list; b != nullptr; b = b->chainNext)
        patchToCurrent(b, current);
}

// The comparison that fails where the given one holds.
ULONG complement(ULONG cmp)
{
    return cmp >= 1 && cmp <= 6 ? 7 - cmp : cmp;
}

// A copy of the node that compares sources 0 and 1 (unpredicated).
IlInstr compareCopy(const IlInstr *instr)
{
    IlInstr c = *instr;
    c.operandFlags = IL_OPF_SRC(0) | IL_OPF_SRC(1);
    c.pred.flags = 0;
    c.pred2.flags = 0;
    return c;
}

// An unconditional branch (the dummy operands).
int emitAlways(const IlInstr *instr, EuInstr **cursor, EuInstr *target)
{
    IlInstr c = compareCopy(instr);
    c.control = kAlways;
    setTemp(&c.src[0], kDummyTemp, 0, 1, 2, 3);
    setTemp(&c.src[1], kDummyTemp, 0, 1, 2, 3);
    return iselEmitBranch(&c, cursor, EU_IB, target);
}

// Sets the flow flag outside geometry shaders and bit 0 of the flow word.
void markRuntimeFlow(ScContext *ctx)
{
    if (!scIsGeometry(ctx))
        ctx->work->flowCounter = 1;
    ctx->work->flowWordOne |= 1;
}

bool pushIf(ScContext *ctx, EuInstr *branch)
{
    ScSelection &s = sel(ctx);
    if (s.ifDepth >= SC_IF_DEPTH_MAX)
        return false;
    s.ifStack[s.ifDepth].branch = branch;
    s.ifStack[s.ifDepth].elseJump = nullptr;
    ++s.ifDepth;
    return true;
}

// Instructions of loop and call bookkeeping: every node from first to the cursor.
void markBookkeeping(EuInstr *first, EuInstr *cursor)
{
    for (EuInstr *n = first; n != nullptr && n != cursor; n = n->next)
        n->flags |= EU_F_LOOP_OR_END;
}

// A copy writing register (type, reg) with the mask from one source.
IlInstr moveCopy(const IlInstr *instr, ULONG type, ULONG reg, ULONG mask)
{
    IlInstr c = *instr;
    c.operandFlags = kDs;
    c.pred.flags = 0;
    c.pred2.flags = 0;
    c.dst[0] = IlDest{};
    c.dst[0].type = type;
    c.dst[0].reg = reg;
    c.dst[0].writeMask = mask;
    return c;
}

int emitImmediateMove(const IlInstr *instr, ULONG type, ULONG reg, ULONG mask, ULONG value, EuInstr **cursor)
{
    IlInstr c = moveCopy(instr, type, reg, mask);
    setSrc(&c.src[0], IL_REG_IMMEDIATE32, 0, 0, 0, 1, 2, 3);
    for (ULONG &v : c.src[0].imm)
        v = value;
    return iselEmit(&c, EU_MOVIMM, cursor);
}

// dst = src (one component), through the MOV translation.
int emitMove(ScContext *ctx, const IlInstr *instr, ULONG dType, ULONG dReg, ULONG mask, ULONG sType, ULONG sReg,
             ULONG select, EuInstr **cursor)
{
    IlInstr c = moveCopy(instr, dType, dReg, mask);
    setSrc(&c.src[0], sType, sReg, 0, select, select, select, select);
    return iselTranslateMov(ctx, &c, cursor);
}

// dst.x = src.x + immediate (IADDI) or - immediate (ISUBI).
int emitImmediateOp(const IlInstr *instr, ULONG word, ULONG dType, ULONG dReg, ULONG sType, ULONG sReg,
                    ULONG value, EuInstr **cursor)
{
    IlInstr c = moveCopy(instr, dType, dReg, 1);
    c.operandFlags = kDss;
    setSrc(&c.src[0], sType, sReg, 0, 0, 0, 0, 0);
    setSrc(&c.src[1], IL_REG_IMMEDIATE32, 0, 0, 0, 0, 0, 0);
    for (ULONG &v : c.src[1].imm)
        v = value;
    return iselEmitOp(&c, word, cursor);
}

// ---- Loops ------------------------------------------------------------------

// A new loop at the current depth with its loop-tree links; the depth rises.
bool openLoop(ScContext *ctx, EuInstr *head, ULONG constReg)
{
    ScSelection &s = sel(ctx);
    const ULONG a = s.loopDepth;
    if (a >= SC_IF_DEPTH_MAX)
        return false;
    auto &e = s.loopStack[a];
    head->innerLoop = nullptr;
    head->nextLoop = nullptr;
    head->prevLoop = e.head;
    if (e.head != nullptr)
        e.head->nextLoop = head;
    head->outerLoop = a > 0 ? s.loopStack[a - 1].head : nullptr;
    if (a > 0 && e.head == nullptr)
        s.loopStack[a - 1].head->innerLoop = head;
    e.head = head;
    e.constReg = constReg;
    e.continues = nullptr;
    e.breaks = nullptr;
    s.loopDepth = a + 1;
    return true;
}

// The innermost loop's continues aimed at the current point and its breaks
// told where the closing sequence starts.
void beginLoopClose(ScContext *ctx, EuInstr *current)
{
    auto &l = sel(ctx).loopStack[sel(ctx).loopDepth - 1];
    patchList(l.continues, current);
    for (EuInstr *b = l.breaks; b != nullptr; b = b->chainNext)
        b->breakResume = current;
}

// The back branch to the head, then the exit test and the breaks aimed at
// the point after it; the entry above the closed loop is cleared.
int finishLoopClose(ScContext *ctx, const IlInstr *instr, EuInstr **cursor, LONG role)
{
    ScSelection &s = sel(ctx);
    auto &l = s.loopStack[s.loopDepth - 1];
    (*cursor)->flowRole = role;
    if (!emitAlways(instr, cursor, l.head))
        return 0;
    patchToCurrent(l.head, *cursor);
    patchList(l.breaks, *cursor);
    if (s.loopDepth < SC_IF_DEPTH_MAX) {
        auto &above = s.loopStack[s.loopDepth];
        above.head = nullptr;
        above.continues = nullptr;
        above.breaks = nullptr;
    }
    --s.loopDepth;
    return 1;
}

// ---- Breaks and continues ---------------------------------------------------

// Whether a BREAK here leaves the innermost switch (else the innermost loop).
bool breakLeavesSwitch(const ScSelection &s)
{
    if (s.switchDepth == 0)
        return false;
    if (s.loopDepth == 0)
        return true;
    const EuInstr *lastCase = s.switchStack[s.switchDepth - 1].lastCase;
    return lastCase != nullptr && s.loopStack[s.loopDepth - 1].head->id < lastCase->id;
}

int emitBreak(ScContext *ctx, const IlInstr *instr, EuInstr **cursor)
{
    ScSelection &s = sel(ctx);
    EuInstr *b = *cursor;
    if (breakLeavesSwitch(s)) {
        auto &sw = s.switchStack[s.switchDepth - 1];
        b->chainNext = sw.breaks;
        sw.breaks = b;
        b->flowRole = 14;
    } else if (s.loopDepth != 0) {
        auto &l = s.loopStack[s.loopDepth - 1];
        b->chainNext = l.breaks;
        l.breaks = b;
        b->flowRole = 10;
    } else {
        return 0;
    }
    return emitAlways(instr, cursor, nullptr);
}

int emitContinue(ScContext *ctx, const IlInstr *instr, EuInstr **cursor)
{
    ScSelection &s = sel(ctx);
    if (s.loopDepth == 0)
        return 0;
    auto &l = s.loopStack[s.loopDepth - 1];
    EuInstr *b = *cursor;
    b->chainNext = l.continues;
    l.continues = b;
    b->flowRole = 11;
    return emitAlways(instr, cursor, nullptr);
}

// The IF that opens the conditional forms: SM4 tests, IFC below.
int openConditionIf(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return iselMajor(ctx) > 3 ? iselTranslateIfSm4(ctx, instr, cursor) : iselTranslateIfc(ctx, instr, cursor);
}

// IF on a predicate (source 0 of the copy): the IF part runs where it is
// set, or clear when its modifier is NOT. The branch over the IF part tests
// the predicate against 0, so it holds whatever a set predicate reads as.
int openPredicateIf(ScContext *ctx, IlInstr *copy, EuInstr **cursor)
{
    markRuntimeFlow(ctx);
    const bool negated = copy->src[0].modifier == 13;
    copy->src[0].modifier = 0;
    copy->control = negated ? 5 : 2;
    const ULONG select[4] = {2, 2, 2, 2};
    copy->operandFlags = IL_OPF_SRC(0) | IL_OPF_SRC(1);
    if (!iselBindConstantOperand(1, copy, 263, 0, select, cursor, scIsGeometry(ctx) ? 1 : 0))
        return 0;
    EuInstr *branch = *cursor;
    if (!pushIf(ctx, branch))
        return 0;
    branch->flowRole = 4;
    return iselEmitBranch(copy, cursor, EU_IB, nullptr);
}

// A predicated BREAK: the IF on its predicate around the break.
int predicatedBreak(ScContext *ctx, const IlInstr *instr, EuInstr **cursor)
{
    IlInstr c = compareCopy(instr);
    setSrc(&c.src[0], IL_REG_PREDICATE, instr->pred.reg, (instr->pred.flags & IL_PRED_NEGATE) ? 13 : 0,
           instr->pred.swizzle & 3, (instr->pred.swizzle >> 2) & 3, (instr->pred.swizzle >> 4) & 3,
           (instr->pred.swizzle >> 6) & 3);
    if (!openPredicateIf(ctx, &c, cursor))
        return 0;
    IlInstr plain = compareCopy(instr);
    return emitBreak(ctx, &plain, cursor) && iselTranslateEndif(ctx, &plain, cursor);
}

// ---- Calls --------------------------------------------------------------------

// The function record whose label is `label`, or null.
ScFunction *functionOf(ScContext *ctx, ULONG label, LONG *index)
{
    const LONG f = scFindFunctionByLabel(ctx, label);
    *index = f;
    return f >= 0 && static_cast<ULONG>(f) < ctx->functionCount ? &ctx->work->functions[f] : nullptr;
}

ScFunction *currentFunction(ScContext *ctx)
{
    const ULONG f = sel(ctx).function;
    return f < ctx->functionCount ? &ctx->work->functions[f] : nullptr;
}

bool keepsStack(const ScFunction &f)
{
    return (f.flags & SC_FUNC_RECURSIVE) != 0;
}
bool depthLimited(const ScFunction &f)
{
    return (f.flags & SC_FUNC_DEEP_CALLS) != 0;
}

// The register a function keeps its return address in: special register
// 1-5, or temporary 5626 + n; a counted temporary (5696 + k) is given its
// number on first use. False when none, or when its space is full.
bool linkRegister(ScContext *ctx, ScFunction &f, ULONG *type, ULONG *reg)
{
    if (f.linkRegister == 0)
        return false;
    if (f.linkRegister == -1) {
        ScSelection &s = sel(ctx);
        if (!scLinkTempFits(s.linkTemps)) {
            scSelectionFail(ctx, E_NOTIMPL);
            return false;
        }
        // 5696 + k is the temporary 5626 + n of n = 70 + k.
        f.linkRegister = static_cast<LONG>(SC_LINK_TEMP_BASE - SC_LINK_REG_BASE + s.linkTemps++);
    }
    const ULONG n = static_cast<ULONG>(f.linkRegister);
    if (n <= 5) {
        *type = IL_REG_SPECIAL;
        *reg = n;
        return true;
    }
    const bool counted = n >= SC_LINK_TEMP_BASE - SC_LINK_REG_BASE;
    if (counted ? !scLinkTempFits(n - (SC_LINK_TEMP_BASE - SC_LINK_REG_BASE)) : !scLinkRegFits(n)) {
        scSelectionFail(ctx, E_NOTIMPL);
        return false;
    }
    *type = IL_REG_TEMP;
    *reg = SC_LINK_REG_BASE + n;
    return true;
}

// T.x = the stack slot of the current depth: special 0 - (bias - 1).
int stackAddress(ScContext *ctx, const IlInstr *instr, ULONG t, EuInstr **cursor)
{
    return emitImmediateOp(instr, EU_ISUBI, IL_REG_TEMP, t, IL_REG_SPECIAL, kStackReg, sel(ctx).stackBias - 1,
                           cursor);
}

void joinStackAccesses(ScContext *ctx, EuInstr *n)
{
    n->chainNext = ctx->work->stackAccesses;
    ctx->work->stackAccesses = n;
}

int saveReturnAddress(ScContext *ctx, const IlInstr *instr, ScFunction &caller, EuInstr **cursor)
{
    ULONG type = 0, reg = 0;
    // A function that calls loses its own return address to the call
    // unless it is kept: without a link register it takes a counted one.
    if (&caller != &ctx->work->functions[0] && caller.linkRegister == 0 && !keepsStack(caller))
        caller.linkRegister = -1;
    if (keepsStack(caller)) {
        const ULONG t = scNewTempReg(ctx), r = scNewTempReg(ctx);
        if (!stackAddress(ctx, instr, t, cursor) ||
            !emitMove(ctx, instr, IL_REG_TEMP, r, 1, IL_REG_SPECIAL, kReturnReg, 0, cursor))
            return 0;
        // The store's destination is its address and source 0 the value;
        // source 1 is an inline offset (the stack's place, added after
        // allocation), which no register can fill.
        IlInstr st = moveCopy(instr, IL_REG_TEMP, t, 1);
        st.operandFlags = kDss;
        setTemp(&st.src[0], r, 0, 0, 0, 0);
        setSrc(&st.src[1], IL_REG_IMMEDIATE32, 0, 0, 0, 0, 0, 0);
        st.src[1].imm[0] = 0;
        joinStackAccesses(ctx, *cursor);
        if (!iselEmitIndexedStore(&st, cursor) ||
            !emitImmediateOp(instr, EU_IADDI, IL_REG_SPECIAL, kStackReg, IL_REG_SPECIAL, kStackReg, 1, cursor))
            return 0;
        ctx->shaderFlags |= SC_SF_SOFT_STACK;
        return 1;
    }
    if (linkRegister(ctx, caller, &type, &reg))
        return emitMove(ctx, instr, type, reg, 1, IL_REG_SPECIAL, kReturnReg, 0, cursor);
    return sel(ctx).failure == S_OK ? 1 : 0;
}

int restoreReturnAddress(ScContext *ctx, const IlInstr *instr, ScFunction &caller, EuInstr **cursor)
{
    ULONG type = 0, reg = 0;
    if (keepsStack(caller)) {
        const ULONG t = scNewTempReg(ctx), g = scNewTempReg(ctx);
        if (!emitImmediateOp(instr, EU_ISUBI, IL_REG_SPECIAL, kStackReg, IL_REG_SPECIAL, kStackReg, 1, cursor) ||
            !stackAddress(ctx, instr, t, cursor))
            return 0;
        // The load reads its address in source 0, its inline offset in source 1.
        IlInstr ld = moveCopy(instr, IL_REG_TEMP, g, 1);
        ld.operandFlags = kDss;
        setTemp(&ld.src[0], t, 0, 0, 0, 0);
        setSrc(&ld.src[1], IL_REG_IMMEDIATE32, 0, 0, 0, 0, 0, 0);
        ld.src[1].imm[0] = 0;
        joinStackAccesses(ctx, *cursor);
        return iselEmitCopy(&ld, cursor, 0) &&
               emitMove(ctx, instr, IL_REG_SPECIAL, kReturnReg, 1, IL_REG_TEMP, g, 0, cursor);
    }
    if (linkRegister(ctx, caller, &type, &reg))
        return emitMove(ctx, instr, IL_REG_SPECIAL, kReturnReg, 1, type, reg, 0, cursor);
    return sel(ctx).failure == S_OK ? 1 : 0;
}

// Below shader model 4, a call from inside a LOOP hands the callee the
// caller's aL as the loop counter of its depth 0.
int passLoopCounter(ScContext *ctx, const IlInstr *instr, ScFunction &callee, EuInstr **cursor)
{
    ScSelection &s = sel(ctx);
    if (iselMajor(ctx) > 3 || s.loopDepth == 0 || s.loopStack[s.loopDepth - 1].head->flowRole != 6)
        return 1;
    if (callee.loopCounterSlot < 0) {
        if (!scLoopBlockFits(s.loopSlots))
            return scSelectionFail(ctx, E_NOTIMPL);
        callee.loopCounterSlot = static_cast<LONG>(s.loopSlots++);
    }
    const ULONG reg = SC_REG_LOOP_VECTOR + SC_LOOP_BLOCK_REGS * static_cast<ULONG>(callee.loopCounterSlot);
    return emitMove(ctx, instr, IL_REG_TEMP, reg, 0x8, IL_REG_LOOP, 0, 0, cursor);
}

// The call of the function labelled by source 0 of the copy.
int callSequence(ScContext *ctx, IlInstr *instr, EuInstr **cursor, bool callnz)
{
    ScFunction *caller = currentFunction(ctx);
    LONG calleeIndex = -1;
    ScFunction *callee = functionOf(ctx, instr->src[0].reg, &calleeIndex);
    if (caller == nullptr || callee == nullptr)
        return 0;
    EuInstr *first = *cursor;
    if (!saveReturnAddress(ctx, instr, *caller, cursor) || !passLoopCounter(ctx, instr, *callee, cursor))
        return 0;
    IlInstr c = compareCopy(instr);
    LONG role = 15;
    if (callnz) {
        const ULONG t = scNewTempReg(ctx);
        IlInstr m = moveCopy(instr, IL_REG_TEMP, t, 1);
        m.src[0] = instr->src[1];
        m.srcAddr[0] = instr->srcAddr[1];
        m.src[0].modifier = 0;
        if (!iselEmit(&m, EU_FMOV, cursor))
            return 0;
        c.control = instr->src[1].modifier == 13 ? 2 : 5;
        splatTemp(&c.src[0], t, 0);
        const ULONG zero[4] = {2, 2, 2, 2};
        if (!iselBindConstantOperand(1, &c, 258, 0, zero, cursor, scIsGeometry(ctx) ? 1 : 0))
            return 0;
        role = 16;
    } else if (depthLimited(*caller)) {
        c.control = 4;
        setSrc(&c.src[0], IL_REG_SPECIAL, kStackReg, 0, 0, 0, 0, 0);
        const ULONG x[4] = {0, 0, 0, 0};
        if (!iselBindConstantOperand(1, &c, 267, 0, x, cursor, scIsGeometry(ctx) ? 1 : 0))
            return 0;
        ctx->work->workFlags |= 0x1u;
    } else {
        c.control = kAlways;
        setTemp(&c.src[0], kDummyTemp, 0, 1, 2, 3);
        setTemp(&c.src[1], kDummyTemp, 0, 1, 2, 3);
    }
    EuInstr *call = *cursor;
    call->flowRole = role;
    call->targetBlock = calleeIndex;
    if (!iselEmitBranch(&c, cursor, EU_IBL, nullptr))
        return 0;
    call->chainNext = sel(ctx).calls;
    sel(ctx).calls = call;
    if (!restoreReturnAddress(ctx, instr, *caller, cursor))
        return 0;
    markBookkeeping(first, *cursor);
    return 1;
}

// The return: BLR with dummy operands, always taken.
int emitReturn(const IlInstr *instr, EuInstr **cursor)
{
    EuInstr *ret = *cursor;
    ret->flowRole = 17;
    ret->flags |= EU_F_LOOP_OR_END;
    IlInstr c = moveCopy(instr, IL_REG_TEMP, 0, 1);
    setTemp(&c.src[0], 0, 0, 0, 0, 0);
    if (!iselEmit(&c, EU_BLR, cursor))
        return 0;
    ret->condCode = kAlways;
    return 1;
}

// ---- Switches -------------------------------------------------------------------

bool labelInRange(const ScContext *ctx, const IlSource &s)
{
    return s.type == IL_REG_LABEL && (ctx->options->clientCode == 0x40000 || s.reg < 64);
}

} // namespace

// ---- Branch emission and IFs ------------------------------------------------------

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

int iselTranslateIfBool(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    const ULONG t = scNewTempReg(ctx);
    if (!emitImmediateMove(instr, IL_REG_TEMP, t, 1, instr->src[0].modifier == 13 ? 0 : 1, cursor))
        return 0;
    EuInstr *branch = *cursor;
    if (!pushIf(ctx, branch))
        return 0;
    branch->flowRole = 1;
    IlInstr c = compareCopy(instr);
    c.control = 5;
    setTemp(&c.src[0], t, 0, 1, 2, 3);
    c.src[1] = instr->src[0];
    c.src[1].modifier = 0;
    return iselEmitBranch(&c, cursor, EU_IB, nullptr);
}

int iselTranslateIfc(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    ScWork *w = ctx->work;
    ScSelection &s = w->isel;
    LONG role = 3;
    if (s.constCompare) {
        role = 2;
        s.constCompare = 0;
    } else if (!scIsGeometry(ctx)) {
        w->flowCounter = 1;
    }
    w->flowWordOne |= 1;
    EuInstr *branch = *cursor;
    if (!pushIf(ctx, branch))
        return 0;
    IlInstr c = compareCopy(instr);
    c.control = complement(instr->control);
    branch->flowRole = role;
    return iselEmitBranch(&c, cursor, EU_B, nullptr);
}

int iselTranslateIfSm4(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    markRuntimeFlow(ctx);
    IlInstr c = compareCopy(instr);
    c.control = (instr->control & 0x380u) ? 2 : 5;
    const ULONG zero[4] = {2, 2, 2, 2};
    if (!iselBindConstantOperand(1, &c, 263, 0, zero, cursor, scIsGeometry(ctx) ? 1 : 0))
        return 0;
    EuInstr *branch = *cursor;
    if (!pushIf(ctx, branch))
        return 0;
    branch->flowRole = 3;
    return iselEmitBranch(&c, cursor, EU_IB, nullptr);
}

int iselTranslateElse(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    ScSelection &s = sel(ctx);
    if (s.ifDepth == 0)
        return 0;
    auto &e = s.ifStack[s.ifDepth - 1];
    if (e.elseJump != nullptr)
        return 0; // a second ELSE of one IF
    EuInstr *jump = *cursor;
    e.elseJump = jump;
    jump->flowRole = 5;
    if (!emitAlways(instr, cursor, nullptr))
        return 0;
    patchToCurrent(e.branch, *cursor);
    return 1;
}

int iselTranslateEndif(ScContext *ctx, IlInstr *, EuInstr **cursor)
{
    ScSelection &s = sel(ctx);
    if (s.ifDepth == 0)
        return 0;
    --s.ifDepth;
    const auto &e = s.ifStack[s.ifDepth];
    patchToCurrent(e.elseJump != nullptr ? e.elseJump : e.branch, *cursor);
    return 1;
}

// ---- Loops ------------------------------------------------------------------------

int iselTranslateLoop(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // Source 1 is the integer constant (count, start, step), moved into a temporary.
    if (instr->src[1].type != IL_REG_TEMP)
        return 0;
    const ULONG constReg = instr->src[1].reg;
    ScSelection &s = sel(ctx);
    const ULONG a = s.loopDepth;
    if (a >= SC_IF_DEPTH_MAX)
        return 0;
    // The counter moves belong to the new depth.
    s.loopDepth = a + 1;
    IlInstr m = moveCopy(instr, IL_REG_LOOP, 0, 1);
    m.src[0] = instr->src[1];
    splat(&m.src[0], 1);
    if (!iselTranslateMov(ctx, &m, cursor) || !emitImmediateMove(instr, IL_REG_LOOP, 0, 2, 0, cursor))
        return 0;
    s.loopDepth = a;
    EuInstr *head = *cursor;
    if (!openLoop(ctx, head, constReg))
        return 0;
    head->flowRole = 6;
    IlInstr c = compareCopy(instr);
    c.control = 3;
    setSrc(&c.src[0], IL_REG_LOOP, 0, 0, 1, 1, 1, 1);
    setTemp(&c.src[1], constReg, 0, 0, 0, 0);
    return iselEmitBranch(&c, cursor, EU_IB, nullptr);
}

int iselTranslateEndloop(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    ScSelection &s = sel(ctx);
    if (s.loopDepth == 0 || s.loopStack[s.loopDepth - 1].head->flowRole != 6)
        return 0;
    EuInstr *first = *cursor;
    beginLoopClose(ctx, first);
    const ULONG constReg = s.loopStack[s.loopDepth - 1].constReg;
    IlInstr step = moveCopy(instr, IL_REG_LOOP, 0, 1);
    step.operandFlags = kDss;
    setSrc(&step.src[0], IL_REG_LOOP, 0, 0, 0, 0, 0, 0);
    setTemp(&step.src[1], constReg, 2, 2, 2, 2);
    if (!iselEmitOp(&step, EU_IADD, cursor))
        return 0;
    IlInstr count = moveCopy(instr, IL_REG_LOOP, 0, 2);
    count.operandFlags = kDss;
    setSrc(&count.src[0], IL_REG_LOOP, 0, 0, 1, 1, 1, 1);
    if (!bind(&count, 1, 263, 0, cursor) || !iselEmitOp(&count, EU_IADD, cursor) ||
        !finishLoopClose(ctx, instr, cursor, 7))
        return 0;
    markBookkeeping(first, *cursor);
    return 1;
}

int iselTranslateRep(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    ctx->shaderFlags |= 0x100u;
    ScSelection &s = sel(ctx);
    const ULONG a = s.loopDepth;
    if (a >= SC_IF_DEPTH_MAX)
        return 0;
    s.loopDepth = a + 1;
    if (!emitImmediateMove(instr, IL_REG_LOOP, 0, 1, 0, cursor))
        return 0;
    s.loopDepth = a;
    EuInstr *head = *cursor;
    if (!openLoop(ctx, head, 0))
        return 0;
    head->flowRole = 8;
    IlInstr c = compareCopy(instr);
    c.control = 3;
    c.src[1] = instr->src[0];
    c.srcAddr[1] = instr->srcAddr[0];
    splat(&c.src[1], 0);
    setSrc(&c.src[0], IL_REG_LOOP, 0, 0, 0, 0, 0, 0);
    return iselEmitBranch(&c, cursor, EU_IB, nullptr);
}

int iselTranslateEndrep(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    ScSelection &s = sel(ctx);
    if (s.loopDepth == 0 || s.loopStack[s.loopDepth - 1].head->flowRole != 8)
        return 0;
    EuInstr *first = *cursor;
    beginLoopClose(ctx, first);
    IlInstr count = moveCopy(instr, IL_REG_LOOP, 0, 1);
    count.operandFlags = kDss;
    setSrc(&count.src[0], IL_REG_LOOP, 0, 0, 0, 0, 0, 0);
    if (!bind(&count, 1, 263, 0, cursor) || !iselEmitOp(&count, EU_IADD, cursor) ||
        !finishLoopClose(ctx, instr, cursor, 9))
        return 0;
    markBookkeeping(first, *cursor);
    return 1;
}

int iselTranslateLoopSm4(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    EuInstr *head = *cursor;
    if (!openLoop(ctx, head, 0))
        return 0;
    head->flowRole = 6;
    head->flags |= EU_F_LOOP_OR_END | EU_F_LOOP_PLACEHOLDER;
    IlInstr c = compareCopy(instr);
    c.control = 0;
    setTemp(&c.src[0], kDummyTemp, 0, 1, 2, 3);
    setTemp(&c.src[1], kDummyTemp, 0, 1, 2, 3);
    return iselEmitBranch(&c, cursor, EU_IB, nullptr);
}

int iselTranslateEndloopSm4(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    ScSelection &s = sel(ctx);
    if (s.loopDepth == 0)
        return 0;
    EuInstr *back = *cursor;
    beginLoopClose(ctx, back);
    s.loopStack[s.loopDepth - 1].head->loopEnd = back;
    back->flags |= EU_F_LOOP_OR_END;
    return finishLoopClose(ctx, instr, cursor, 7);
}

// ---- Breaks and continues -------------------------------------------------------------

int iselTranslateBreak(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    if (instr->pred.flags & IL_PRED_ON)
        return predicatedBreak(ctx, instr, cursor);
    return emitBreak(ctx, instr, cursor);
}

int iselTranslateBreakc(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    IlInstr plain = compareCopy(instr);
    return openConditionIf(ctx, instr, cursor) && emitBreak(ctx, &plain, cursor) &&
           iselTranslateEndif(ctx, &plain, cursor);
}

int iselTranslateContinue(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return emitContinue(ctx, instr, cursor);
}

int iselTranslateContinuec(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    IlInstr plain = compareCopy(instr);
    return iselTranslateIfSm4(ctx, instr, cursor) && emitContinue(ctx, &plain, cursor) &&
           iselTranslateEndif(ctx, &plain, cursor);
}

int iselTranslateBreakp(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    IlInstr c = *instr;
    c.pred.flags = 0;
    c.pred2.flags = 0;
    const IlSource &p = instr->src[0];
    if (p.type != IL_REG_PREDICATE)
        return 0;
    if (instr->pred.flags & IL_PRED_ON) {
        // Both predicates combined into 0x4004.w.
        IlInstr a = c;
        a.opcode = IL_OP_PREDICATED_IF_SET;
        a.operandFlags = kDss;
        predicateDest(&a.dst[0], 0x8);
        a.dst[0].reg = 0x4004;
        const ULONG sw = instr->pred.swizzle;
        setSrc(&a.src[1], IL_REG_PREDICATE, instr->pred.reg, (instr->pred.flags & IL_PRED_NEGATE) ? 13 : 0,
               sw & 3, (sw >> 2) & 3, (sw >> 4) & 3, (sw >> 6) & 3);
        if (!iselPrepareSources(ctx, &a, cursor) || !iselTranslateAnd(ctx, &a, cursor))
            return 0;
        c.pred.reg = 0x4004;
        c.pred.swizzle = 0xFF;
        c.pred.flags = IL_PRED_ON;
    } else {
        const ULONG x = p.select[0] & 3;
        c.pred.reg = p.reg;
        c.pred.swizzle = x | x << 2 | x << 4 | x << 6;
        c.pred.flags = IL_PRED_ON | (p.modifier == 13 ? IL_PRED_NEGATE : 0);
    }
    return predicatedBreak(ctx, &c, cursor);
}

// ---- Functions ------------------------------------------------------------------------

int iselTranslateLabel(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    LONG index = -1;
    ScFunction *f = functionOf(ctx, instr->src[0].reg, &index);
    if (f == nullptr)
        return 0;
    // The function's list starts at the current node: the list before it
    // (the previous function's) ends at the node before.
    EuInstr *first = *cursor;
    if (index != 0 && first->prev != nullptr) {
        EuInstr *last = first->prev;
        ScFunction &before = ctx->work->functions[first->prev->function];
        // The main program ends in its return, which becomes the end of the program.
        if (last->function == 0 && (last->opcode != EU_BLR || before.lastEu != last))
            return 0;
        before.lastEu = last;
        last->next = nullptr;
        first->prev = nullptr;
    }
    first->function = index;
    sel(ctx).function = static_cast<ULONG>(index);
    f->firstEu = first;
    if (index != 0 && depthLimited(*f) && !keepsStack(*f))
        return emitImmediateOp(instr, EU_IADDI, IL_REG_SPECIAL, kStackReg, IL_REG_SPECIAL, kStackReg, 1, cursor);
    return 1;
}

int iselTranslateRet(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    ScFunction *f = currentFunction(ctx);
    if (f == nullptr)
        return 0;
    if (sel(ctx).function != 0 && depthLimited(*f) && !keepsStack(*f) &&
        !emitImmediateOp(instr, EU_ISUBI, IL_REG_SPECIAL, kStackReg, IL_REG_SPECIAL, kStackReg, 1, cursor))
        return 0;
    if (sel(ctx).ifDepth == 0) {
        f->returnPoint = *cursor;
        f->lastEu = *cursor;
    }
    return emitReturn(instr, cursor);
}

int iselTranslateRetc(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    markRuntimeFlow(ctx);
    return iselTranslateIfSm4(ctx, instr, cursor) && emitReturn(instr, cursor) &&
           iselTranslateEndif(ctx, instr, cursor);
}

int iselTranslateCall(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    if ((instr->pred.flags & IL_PRED_ON) && !scIsGeometry(ctx))
        ctx->work->flowCounter = 1;
    ctx->work->flowWordOne |= 1;
    return callSequence(ctx, instr, cursor, false);
}

int iselTranslateCallnz(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    markRuntimeFlow(ctx);
    return callSequence(ctx, instr, cursor, true);
}

int iselTranslateCallc(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    markRuntimeFlow(ctx);
    if (!iselTranslateIfSm4(ctx, instr, cursor))
        return 0;
    // The label (source 1) becomes source 0 for the call sequence.
    IlInstr c = *instr;
    c.src[0] = instr->src[1];
    c.srcAddr[0] = instr->srcAddr[1];
    c.pred.flags = 0;
    return callSequence(ctx, &c, cursor, false) && iselTranslateEndif(ctx, instr, cursor);
}

// ---- Switches -------------------------------------------------------------------------

int iselTranslateSwitch(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    markRuntimeFlow(ctx);
    ScSelection &s = sel(ctx);
    if (s.switchDepth >= SC_IF_DEPTH_MAX)
        return 0;
    auto &e = s.switchStack[s.switchDepth];
    e.cases = nullptr;
    e.defaultBranch = nullptr;
    e.breaks = nullptr;
    e.lastCase = nullptr;
    ++s.switchDepth;
    EuInstr *tail = nullptr;
    for (IlInstr *k = instr->firstCase; k != nullptr; k = k->nextCase) {
        // The literal goes into a temporary of its own: the selector may
        // have been moved into any temporary, 4096 among them.
        const ULONG t = scNewTempReg(ctx);
        IlInstr lit = moveCopy(instr, IL_REG_TEMP, t, 1);
        lit.src[0] = k->src[0];
        lit.src[0].modifier = 0;
        lit.src[0].flags = 0;
        if (lit.src[0].type != IL_REG_IMMEDIATE32 || !iselEmit(&lit, EU_MOVIMM, cursor))
            return 0;
        EuInstr *test = *cursor;
        test->chainNext = nullptr;
        if (tail == nullptr)
            e.cases = test;
        else
            tail->chainNext = test;
        tail = test;
        test->flowRole = 12;
        IlInstr c = compareCopy(instr);
        c.control = 2;
        setTemp(&c.src[1], t, 0, 0, 0, 0);
        if (!iselEmitBranch(&c, cursor, EU_IB, nullptr))
            return 0;
    }
    e.defaultBranch = *cursor;
    e.defaultBranch->flowRole = 13;
    return emitAlways(instr, cursor, nullptr);
}

int iselTranslateCase(ScContext *ctx, IlInstr *, EuInstr **cursor)
{
    ScSelection &s = sel(ctx);
    if (s.switchDepth == 0)
        return 0;
    auto &e = s.switchStack[s.switchDepth - 1];
    EuInstr *test = e.cases;
    if (test == nullptr)
        return 0; // more CASEs than the switch's list names
    patchToCurrent(test, *cursor);
    e.lastCase = test;
    e.cases = test->chainNext;
    test->chainNext = nullptr;
    return 1;
}

int iselTranslateDefault(ScContext *ctx, IlInstr *, EuInstr **cursor)
{
    ScSelection &s = sel(ctx);
    if (s.switchDepth == 0)
        return 0;
    auto &e = s.switchStack[s.switchDepth - 1];
    if (e.defaultBranch == nullptr || e.defaultBranch->target != nullptr)
        return 0; // a second DEFAULT
    patchToCurrent(e.defaultBranch, *cursor);
    return 1;
}

int iselTranslateEndswitch(ScContext *ctx, IlInstr *, EuInstr **cursor)
{
    ScSelection &s = sel(ctx);
    if (s.switchDepth == 0)
        return 0;
    --s.switchDepth;
    auto &e = s.switchStack[s.switchDepth];
    if (e.defaultBranch->target == nullptr)
        patchToCurrent(e.defaultBranch, *cursor);
    patchList(e.breaks, *cursor);
    return 1;
}

// ---- Operand checks ---------------------------------------------------------------------

int ilCheckIfBool(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    return sel(ctx).ifDepth != SC_IF_DEPTH_MAX && instr->src[0].type == IL_REG_CONSTBOOL;
}

int ilCheckIfDepth(ScContext *ctx, IlInstr *, EuInstr **)
{
    return sel(ctx).ifDepth != SC_IF_DEPTH_MAX;
}

int ilCheckElse(ScContext *ctx, IlInstr *, EuInstr **)
{
    return sel(ctx).ifDepth != 0;
}

int ilMarkIfSources(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    if (scIsGeometry(ctx)) {
        instr->src[0].usage |= 0x40000u;
    } else if (iselMajor(ctx) < 4 && instr->src[0].type == IL_REG_CONST && instr->src[1].type == IL_REG_CONST) {
        sel(ctx).constCompare = 1;
    }
    instr->src[0].usage |= 0x20000u;
    return 1;
}

int ilCheckLoop(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    const ULONG t = instr->src[1].type;
    return sel(ctx).loopDepth != SC_IF_DEPTH_MAX && (t == IL_REG_CONSTINT || t == IL_REG_CONST_FILE3);
}

int ilCheckRep(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    const ULONG t = instr->src[0].type;
    return sel(ctx).loopDepth != SC_IF_DEPTH_MAX && (t == IL_REG_CONSTINT || t == IL_REG_CONST_FILE3);
}

int ilCheckLoopSm4(ScContext *ctx, IlInstr *, EuInstr **)
{
    return sel(ctx).loopDepth < SC_IF_DEPTH_MAX;
}

int ilCheckLoopOpen(ScContext *ctx, IlInstr *, EuInstr **)
{
    return sel(ctx).loopDepth != 0;
}

int ilCheckLabel(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    return labelInRange(ctx, instr->src[0]);
}

int ilCheckCallc(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    return labelInRange(ctx, instr->src[1]);
}

int ilCheckSwitch(ScContext *ctx, IlInstr *, EuInstr **)
{
    return sel(ctx).switchDepth < SC_IF_DEPTH_MAX;
}

// ---- The selection driver's bookkeeping --------------------------------------------------

void iselResetFlow(ScContext *ctx)
{
    ScSelection &s = sel(ctx);
    s.ifDepth = 0;
    s.constCompare = 0;
    s.loopDepth = 0;
    s.switchDepth = 0;
    s.calls = nullptr;
    for (auto &e : s.loopStack)
        e = {};
}

HRESULT iselFinishFlow(ScContext *ctx)
{
    ScSelection &s = sel(ctx);
    // A program that leaves an IF, a loop or a switch open has branches
    // without targets.
    if (s.ifDepth != 0 || s.loopDepth != 0 || s.switchDepth != 0)
        return E_INVALIDARG;
    for (EuInstr *c = s.calls; c != nullptr;) {
        EuInstr *next = c->chainNext;
        c->chainNext = nullptr;
        const ScFunction &callee = ctx->work->functions[c->targetBlock];
        if (callee.firstEu == nullptr)
            return E_INVALIDARG; // a callee without its LABEL
        c->target = callee.firstEu;
        ++callee.firstEu->refCount;
        c = next;
    }
    s.calls = nullptr;
    return S_OK;
}

// ---- Compare-and-branch ---------------------------------------------------------

namespace
{

bool readsComponent(const IlInstr *n, ULONG type, ULONG reg, ULONG component)
{
    auto reads = [&](const IlSource &s) {
        if (s.type != type || s.reg != reg)
            return false;
        for (ULONG j = 0; j < 4; ++j)
            if ((s.select[j] & 3) == component)
                return true;
        return false;
    };
    for (ULONG k = 0; k < 5; ++k) {
        if (!(n->operandFlags & IL_OPF_SRC(k)))
            continue;
        if (reads(n->src[k]) || ((n->src[k].flags & IL_SRC_RELATIVE) && reads(n->srcAddr[k])))
            return true;
    }
    return (n->operandFlags & IL_OPF_DEST) && n->dst[0].relative && reads(n->dstAddr);
}

bool sameImmediates(const IlSource &s)
{
    return s.type != IL_REG_IMMEDIATE32 ||
           (s.imm[0] == s.imm[1] && s.imm[0] == s.imm[2] && s.imm[0] == s.imm[3]);
}

bool movable(const IlSource &s)
{
    // Whatever preparing it moves lands in front of the loop head: only
    // values the loop cannot change.
    return !(s.flags & IL_SRC_RELATIVE) && s.type != IL_REG_INDEXABLE_TEMP;
}

} // namespace

HRESULT scSelectCompareBranch(ScContext *ctx, IlInstr *loop, EuInstr **cursor, IlInstr **resume)
{
    *resume = nullptr;
    if (loop->opcode != 176 || iselMajor(ctx) < 4)
        return S_OK;
    IlInstr *c = loop->next;
    IlInstr *b = c != nullptr ? c->next : nullptr;
    if (b == nullptr || b->next == nullptr || c->function != loop->function || b->function != loop->function)
        return S_OK;
    bool less, isFloat = false;
    switch (c->opcode) {
    case 177: // LT
        isFloat = true;
        [[fallthrough]];
    case 162: // ILT
    case 207: // ULT
        less = true;
        break;
    case 157: // GE
        isFloat = true;
        [[fallthrough]];
    case 161: // IGE
    case 208: // UGE
        less = false;
        break;
    default:
        return S_OK;
    }
    if (b->opcode != 131 || (b->pred.flags & IL_PRED_ON) || (c->pred.flags & IL_PRED_ON))
        return S_OK;
    const ULONG test = b->control & 0x380u;
    if (test != 0x80u && test != 0)
        return S_OK;
    const bool nonzero = test == 0x80u;
    // The inverted float forms leave the loop differently on NaN.
    if (isFloat && !nonzero)
        return S_OK;
    const bool exitLess = less == nonzero;
    const IlSource &s0 = c->src[0], &s1 = c->src[1];
    if (s0.modifier != 0 || s1.modifier != 0 || !movable(s0) || !movable(s1))
        return S_OK;
    if (exitLess ? s1.type != IL_REG_TEMP || !sameImmediates(s0)
                 : s0.type != IL_REG_TEMP || !sameImmediates(s1))
        return S_OK;
    const IlDest &d = c->dst[0];
    const ULONG mask = d.writeMask & 0xF;
    if (mask == 0 || (mask & (mask - 1)) != 0 || d.relative || d.type != IL_REG_TEMP)
        return S_OK;
    const ULONG i = iselb::firstComponent(mask);
    if (b->src[0].type != d.type || b->src[0].reg != d.reg || (b->src[0].select[0] & 3) != i)
        return S_OK;
    // The comparison's result is never written: nothing else may read it.
    for (const IlInstr *n = ctx->ilHead; n != nullptr; n = n->next)
        if (n != b && readsComponent(n, d.type, d.reg, i))
            return S_OK;

    ScSelection &s = sel(ctx);
    const ULONG before = scPoolUsed(&ctx->euPool);
    EuInstr *first = *cursor;
    const ULONG loopHeadFlag = first->flags2 & EU_F2_SM4_LOOP_HEAD;
    IlInstr copy = *c;
    // The immediate side stays an immediate of the branch.
    for (IlSource &src : copy.src)
        if (src.type == IL_REG_IMMEDIATE32)
            src.usage |= IL_USE_IMMEDIATE_OK;
    s.current = c;
    if (!iselPrepareSources(ctx, &copy, cursor)) {
        s.current = nullptr;
        ctx->shaderFlags |= 0x20u;
        return s.failure != S_OK ? s.failure : E_INVALIDARG;
    }
    EuInstr *head = *cursor;
    first->flags2 &= ~EU_F2_SM4_LOOP_HEAD;
    head->flags2 |= loopHeadFlag;
    if (!openLoop(ctx, head, 0)) {
        s.current = nullptr;
        return E_INVALIDARG;
    }
    head->flowRole = 6;
    copy.operandFlags = IL_OPF_SRC(0) | IL_OPF_SRC(1);
    copy.pred.flags = 0;
    copy.pred2.flags = 0;
    copy.control = exitLess ? 4 : 3;
    iselb::splat(&copy.src[0], i);
    iselb::splat(&copy.src[1], i);
    const bool signedCompare = c->opcode == 162 || c->opcode == 161;
    if (signedCompare)
        head->flags |= EU_F_SIGNED;
    const int ok = iselEmitBranch(&copy, cursor, isFloat ? EU_B : EU_IB, nullptr);
    s.current = nullptr;
    if (s.failure != S_OK)
        return s.failure;
    if (!ok) {
        ctx->shaderFlags |= 0x20u;
        return E_INVALIDARG;
    }
    // The three IL instructions share the one branch.
    loop->firstEu = first;
    c->firstEu = first;
    b->firstEu = first;
    loop->euCount = 0;
    c->euCount = 0;
    b->euCount = static_cast<UCHAR>(scPoolUsed(&ctx->euPool) - before);
    markRuntimeFlow(ctx);
    *resume = b->next;
    return S_OK;
}
