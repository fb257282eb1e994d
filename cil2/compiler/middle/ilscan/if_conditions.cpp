// SM4 flow simplification on known conditions: inside an IF arm the tested
// operand's zero-ness is known until something writes it, so an inner IF on
// the same operand loses its test and the arm that cannot run. Then loops
// whose body runs at most once lose their LOOP, final BREAK and ENDLOOP.
// SWITCH blocks are followed for nesting only.
#include "compiler/core/il_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/core/pool.h"

namespace
{

constexpr ULONG kIfMaxLevels = 192;
enum : ULONG {
    kOpBreak = 130,
    kOpBreakc = 131,
    kOpContinue = 135,
    kOpContinuec = 136,
    kOpElse = 146,
    kOpEndif = 149,
    kOpEndloop = 150,
    kOpIf = 159,
    kOpLoop = 176,
};

enum IfLevelKind : ULONG { kLevelIf, kLevelLoop, kLevelSwitch };

struct IfLevel {
    ULONG kind;
    bool active;   // the condition operand is unchanged since the IF
    ULONG branch;  // 1 the arm runs when the operand is zero, 0 when non-zero
    ULONG state;   // 2 not known, 1 the current arm always runs, 0 it never runs
    bool usable;   // the operand can be compared (no relative address, not a literal)
    IlSource cond;
};

bool ifOpens(ULONG op)
{
    return op == kOpIf || op == kOpLoop || op == IL_OP_SM4_SWITCH;
}

bool ifCloses(ULONG op)
{
    return op == kOpEndif || op == kOpEndloop || op == IL_OP_SM4_ENDSWITCH;
}

ULONG ifCloserOf(ULONG op)
{
    return op == kOpIf ? ULONG(kOpEndif) : op == kOpLoop ? ULONG(kOpEndloop) : ULONG(IL_OP_SM4_ENDSWITCH);
}

// Nesting is well formed and within what selection takes: a program that
// selection refuses for its depth is left for it to refuse.
constexpr ULONG kIfSelectableDepth = 64;
bool ifNestingFits(const IlInstr *head)
{
    ULONG openers[kIfMaxLevels];
    ULONG depth = 0;
    for (const IlInstr *n = head; n != nullptr; n = n->next) {
        if (ifOpens(n->opcode)) {
            if (depth == kIfSelectableDepth)
                return false;
            openers[depth++] = n->opcode;
        } else if (ifCloses(n->opcode)) {
            if (depth == 0 || ifCloserOf(openers[depth - 1]) != n->opcode)
                return false;
            --depth;
        } else if (n->opcode == kOpElse && (depth == 0 || openers[depth - 1] != kOpIf)) {
            return false;
        }
    }
    return depth == 0;
}

void ifRemove(ScContext *ctx, IlInstr *n)
{
    if (ctx->ilHead == n)
        ctx->ilHead = n->next;
    scUnlinkIlInstr(n);
}

bool ifSameOperand(const IlSource &a, const IlSource &b)
{
    return a.type == b.type && a.reg == b.reg && a.slot == b.slot && a.select[0] == b.select[0] &&
           a.modifier == b.modifier && a.modHigh == b.modHigh;
}

void ifKillAll(IfLevel *levels, ULONG count)
{
    for (ULONG i = 0; i < count; ++i)
        levels[i].active = false;
}

// A write deactivates the entries whose operand it may change; a relatively
// addressed one every entry of its register type.
void scIlKillConditions(IfLevel *levels, ULONG count, const IlDest &d)
{
    for (ULONG i = 0; i < count; ++i) {
        IfLevel &e = levels[i];
        if (e.kind != kLevelIf || !e.active || e.cond.type != d.type)
            continue;
        if (d.relative || (e.cond.reg == d.reg && e.cond.slot == d.slot && ((d.writeMask >> (e.cond.select[0] & 3)) & 1)))
            e.active = false;
    }
}

bool ifHasSecondDest(ULONG op)
{
    return op == IL_OP_SM4_IMUL || op == IL_OP_SM4_SINCOS || op == IL_OP_SM4_UDIV || op == IL_OP_SM4_UMUL ||
           op == IL_OP_PRIVATE_FIRST;
}

// What one instruction does to the known conditions.
void ifApplyWrites(IfLevel *levels, ULONG count, const IlInstr *n)
{
    if (scIlIsCall(n->opcode)) {
        ifKillAll(levels, count); // the called function may write anything
        return;
    }
    if (n->operandFlags & IL_OPF_DEST)
        scIlKillConditions(levels, count, n->dst[0]);
    if (ifHasSecondDest(n->opcode))
        scIlKillConditions(levels, count, n->dst[1]);
}

// The newest level's outcome from the enclosing IFs on the same operand.
void scIlEvalCondition(ULONG count, IfLevel *levels)
{
    IfLevel &n = levels[count - 1];
    n.state = 2;
    if (!n.usable)
        return;
    for (ULONG i = 0; i + 1 < count; ++i) {
        const IfLevel &e = levels[i];
        if (e.kind == kLevelIf && e.active && e.usable && ifSameOperand(e.cond, n.cond))
            n.state = e.branch == 1 ? n.branch : 1 - n.branch;
    }
}

// Removes n and, when it opens a level, everything up to its closer; the
// node after what was removed.
IlInstr *ifRemoveRegion(ScContext *ctx, IlInstr *n)
{
    ULONG depth = 0;
    for (;;) {
        IlInstr *next = n->next;
        if (ifOpens(n->opcode))
            ++depth;
        else if (ifCloses(n->opcode))
            --depth;
        ifRemove(ctx, n);
        if (depth == 0 || next == nullptr)
            return next;
        n = next;
    }
}

void scIlRemoveRunOnceLoops(ScContext *ctx)
{
    IlInstr *nodes[kIfMaxLevels];
    ULONG breaks[kIfMaxLevels];
    bool isLoop[kIfMaxLevels];
    ULONG depth = 0;
    bool continued = false;
    for (IlInstr *n = ctx->ilHead; n != nullptr;) {
        IlInstr *next = n->next;
        const ULONG op = n->opcode;
        if ((op == kOpLoop || op == IL_OP_SM4_SWITCH) && depth < kIfMaxLevels) {
            nodes[depth] = n;
            breaks[depth] = 0;
            isLoop[depth++] = op == kOpLoop;
        } else if ((op == kOpBreak || op == kOpBreakc) && depth > 0 && isLoop[depth - 1]) {
            ++breaks[depth - 1];
        } else if (op == kOpContinue || op == kOpContinuec) {
            continued = true;
        } else if (op == IL_OP_SM4_ENDSWITCH && depth > 0) {
            --depth;
        } else if (op == kOpEndloop && depth > 0) {
            IlInstr *last = n->prev;
            if (!continued && breaks[depth - 1] == 1 && last != nullptr && last->opcode == kOpBreak &&
                !(last->pred.flags & 1)) {
                ifRemove(ctx, nodes[depth - 1]);
                ifRemove(ctx, last);
                ifRemove(ctx, n);
            }
            --depth;
        }
        n = next;
    }
}

} // namespace

void scScanIfConditions(ScContext *ctx)
{
    if ((ctx->version & 0xFFFF) < 0x400 || scPoolUsed(&ctx->ilPool) == 0 || ctx->ilHead == nullptr ||
        !ifNestingFits(ctx->ilHead))
        return;
    void *storage = nullptr;
    if (scAlloc(&storage, kIfMaxLevels * sizeof(IfLevel), ctx) != S_OK || storage == nullptr)
        return;
    IfLevel *levels = static_cast<IfLevel *>(storage);
    ULONG count = 0;
    for (IlInstr *n = ctx->ilHead; n != nullptr;) {
        IlInstr *next = n->next;
        const ULONG op = n->opcode;
        IfLevel *top = count > 0 ? &levels[count - 1] : nullptr;
        // An arm that never runs goes whole, nested levels included.
        if (top != nullptr && top->kind == kLevelIf && top->state == 0 && op != kOpElse && op != kOpEndif) {
            n = ifRemoveRegion(ctx, n);
            continue;
        }
        if (op == kOpIf) {
            IfLevel &e = levels[count++];
            e = {};
            e.kind = kLevelIf;
            e.active = true;
            e.branch = (n->control & 0x380u) ? 0 : 1;
            e.cond = n->src[0];
            e.usable = !(n->src[0].flags & (IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND)) &&
                       n->src[0].type != IL_REG_IMMEDIATE32 && !(n->pred.flags & 1);
            scIlEvalCondition(count, levels);
            if (e.state != 2)
                ifRemove(ctx, n);
        } else if (op == kOpElse) {
            top->branch = 1 - top->branch;
            if (top->state != 2) {
                top->state = 1 - top->state;
                ifRemove(ctx, n);
            }
        } else if (op == kOpEndif) {
            if (top->state != 2)
                ifRemove(ctx, n);
            --count;
        } else if (op == kOpLoop) {
            // What the body writes is seen again on the next iteration.
            ULONG depth = 0;
            for (const IlInstr *b = n->next; b != nullptr; b = b->next) {
                if (ifOpens(b->opcode))
                    ++depth;
                else if (ifCloses(b->opcode) && depth-- == 0)
                    break;
                ifApplyWrites(levels, count, b);
            }
            levels[count++] = IfLevel{kLevelLoop, false, 0, 2, false, {}};
        } else if (op == IL_OP_SM4_SWITCH) {
            levels[count++] = IfLevel{kLevelSwitch, false, 0, 2, false, {}};
        } else if (op == kOpEndloop || op == IL_OP_SM4_ENDSWITCH) {
            --count;
        } else {
            ifApplyWrites(levels, count, n);
        }
        n = next;
    }
    scFree(&storage, ctx->options);
    scIlRemoveRunOnceLoops(ctx);
}
