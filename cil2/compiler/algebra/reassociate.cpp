// Operand-tree reassociation: within each block, a chain of single-use
// operations of one algebraic kind is an operand tree whose operands may be
// exchanged freely, as long as every operand still reads the value it read
// and every definition stays before its uses.
#include "compiler/algebra/reassociate.h"

#include "compiler/algebra/algebra.h"
#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/links.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/core/registers.h"
#include "compiler/isel/isel.h"
#include "compiler/middle/sccp/sccp.h"

#include <string.h>

namespace
{

// ---- Operands and registers ------------------------------------------------

bool trRegisterKind(LONG kind)
{
    return kind == EU_KIND_GENERAL || kind == EU_KIND_PREDICATE;
}

bool trConstantKind(LONG kind)
{
    return kind == EU_KIND_CONST || kind == EU_KIND_IMMEDIATE || kind == EU_KIND_IMMEDIATE_VECTOR ||
           kind == EU_KIND_PATCH;
}

bool trInputOperand(const EuSource &s)
{
    return s.kind == EU_KIND_GENERAL && s.reg >= SC_REG_INPUT_BASE && s.reg < SC_REG_INPUT_END;
}

bool trSameOperand(const EuSource &a, const EuSource &b)
{
    return a.kind == b.kind && a.reg == b.reg && memcmp(a.swizzle, b.swizzle, sizeof a.swizzle) == 0 &&
           (a.kind != EU_KIND_IMMEDIATE_VECTOR || memcmp(a.imm, b.imm, sizeof a.imm) == 0);
}

bool trGuarded(const EuInstr *in)
{
    if (in->guard.flags & EU_COND_ACTIVE)
        return true;
    for (const EuCondSlot &c : in->cond)
        if (c.flags & EU_COND_ACTIVE)
            return true;
    return false;
}

// Instructions no value is followed across: flow, indexed writes, the
// multiply-accumulate chains (an FMAC reads the result right before it).
bool trBarrier(const EuInstr *in)
{
    return (in->opcode & EU_OP_FLOW) != 0 || (in->flags & (EU_F_INDEXED_DEST | EU_F_CHAIN_HEAD)) != 0 ||
           in->opcode == EU_FMAC || in->dst.kind == EU_KIND_INDEXED;
}

bool trFollowedByAccumulate(const EuInstr *in)
{
    return in->next != nullptr && euTakesAccumulator(in, in->next);
}

// Whether in may write the register (scalar code: register x 4 + component).
bool trWrites(const EuInstr *in, ULONG reg, LONG kind, bool vector)
{
    if (trBarrier(in))
        return true;
    if (in->dst.kind != kind)
        return false;
    if (vector)
        return in->dst.reg == reg;
    if ((in->opcode & EU_OP_TEXTURE_UNIT) || in->runCount > 3)
        return (in->dst.reg >> 2) == (reg >> 2);
    return reg >= in->dst.reg && reg <= in->dst.reg + in->runCount;
}

// Whether in may read the register.
bool trReads(const EuInstr *in, ULONG reg, LONG kind, bool vector)
{
    if (trBarrier(in))
        return true;
    for (ULONG k = 0; k < 3; ++k) {
        if (!euSourcePresent(in, k))
            continue;
        const EuSource &s = in->src[k];
        if (s.kind == EU_KIND_INDEXED || s.kind == EU_KIND_INDEXED_CONST)
            return kind == EU_KIND_GENERAL || s.kind == EU_KIND_INDEXED;
        if (s.kind != kind)
            continue;
        if (vector ? s.reg == reg
                   : (in->opcode & EU_OP_TEXTURE_UNIT) ? (s.reg >> 2) == (reg >> 2)
                                                       : reg >= s.reg && reg <= s.reg + in->runCount)
            return true;
    }
    if (kind == EU_KIND_PREDICATE) {
        if ((in->guard.flags & EU_COND_ACTIVE) && in->guard.reg == reg)
            return true;
        for (const EuCondSlot &c : in->cond)
            if ((c.flags & EU_COND_ACTIVE) && c.reg == reg)
                return true;
    }
    return false;
}

// Whether in writes every component of the register, whatever held it.
bool trKills(const EuInstr *in, ULONG reg, LONG kind, bool vector, ULONG mask)
{
    if (trBarrier(in) || trGuarded(in) || in->dst.kind != kind || in->dst.reg != reg || in->runCount != 0)
        return false;
    return !vector || (in->dst.writeMask & mask) == mask;
}

bool trIdentitySwizzle(const EuSource &s, ULONG mask)
{
    for (ULONG c = 0; c < 4; ++c)
        if ((mask >> c & 1u) && s.swizzle[c] != c)
            return false;
    return true;
}

bool trInlineSlot(const EuInstr *in, ULONG slot)
{
    return (in->opcode & (slot == 0 ? EU_OP_INLINE_SRC0 : EU_OP_INLINE_SRC1)) != 0;
}

// ---- The pass state ---------------------------------------------------------

struct TrPass {
    ScContext *ctx;
    ScOperandTree *t;
    ULONG fi;
    ScFunction *f;
    ScBlock *blk;
    LONG b;
    bool vector;
    bool emptied; // the root was folded or merged away: nothing more to rewrite
    HRESULT fault;
};

bool trSingleBlockShader(const TrPass &p)
{
    return p.ctx->functionCount == 1 && p.f->blockCount == 1;
}

ULONG trSpecialPredicate(const TrPass &p)
{
    return p.vector ? SC_PRED_DEFAULT_IL : SC_PRED_DEFAULT_SCALAR;
}

ULONGLONG trReadKey(ULONG reg, LONG kind)
{
    return (static_cast<ULONGLONG>(static_cast<ULONG>(kind)) << 32) | reg;
}

// Whether a block other than this one reads the register.
bool trReadElsewhere(const TrPass &p, ULONG reg, LONG kind)
{
    const ScOperandTree *t = p.t;
    if (t->readsUnknown || (t->reads == nullptr && t->readCount != 0))
        return true;
    const ULONGLONG key = trReadKey(reg, kind);
    ULONG lo = 0, hi = t->readCount;
    while (lo < hi) {
        const ULONG mid = lo + (hi - lo) / 2;
        if (t->reads[mid].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    const ULONG here = p.fi << 16 | (static_cast<ULONG>(p.b) & 0xFFFFu);
    for (ULONG i = lo; i < t->readCount && t->reads[i].key == key; ++i)
        if (t->reads[i].where != here)
            return true;
    return false;
}

// Whether an instruction of the block before `def` reads the register.
bool trReadsBefore(const TrPass &p, const EuInstr *def, const EuSource &s)
{
    for (const EuInstr *in = p.blk->firstEu; in != nullptr && in != def; in = in->next)
        if (trReads(in, s.reg, s.kind, p.vector))
            return true;
    return false;
}

// Whether the value `def` writes into the register is read after `from`
// (the tree instruction reading it), up to a write of all of it. At the end
// of the block it is used when it is an output or the special predicate,
// or when another block reads the register, or an instruction of this block
// before its definition does (the block may run again); a shader of one
// block reads no temporary after it.
bool trValueUsedLater(const TrPass &p, const EuInstr *def, const EuInstr *from, ULONG reg, LONG kind, ULONG mask)
{
    if (trKills(from, reg, kind, p.vector, mask))
        return false;
    if (from != p.blk->lastEu)
        for (const EuInstr *in = from->next; in != nullptr; in = in->next) {
            if (trReads(in, reg, kind, p.vector))
                return true;
            if (trKills(in, reg, kind, p.vector, mask))
                return false;
            if (in == p.blk->lastEu)
                break;
        }
    if (kind == EU_KIND_GENERAL && reg >= SC_REG_OUTPUT_BASE && reg < SC_REG_OUTPUT_END)
        return true;
    if (kind == EU_KIND_PREDICATE && reg == trSpecialPredicate(p))
        return true;
    if (trSingleBlockShader(p))
        return false;
    if (trReadElsewhere(p, reg, kind))
        return true;
    EuSource s{};
    s.reg = reg;
    s.kind = kind;
    return trReadsBefore(p, def, s);
}

// Whether a precedes b in the block.
bool trBefore(const TrPass &p, const EuInstr *a, const EuInstr *b)
{
    if (a == b)
        return false;
    for (const EuInstr *in = a; in != nullptr && in != p.blk->lastEu; in = in->next)
        if (in->next == b)
            return true;
    return false;
}

// Whether an operand read at `from` reads the same value at `to`: no
// instruction from the earlier of the two up to the later one writes it.
bool trSameValueAt(const TrPass &p, const EuSource &s, const EuInstr *from, const EuInstr *to)
{
    if (!trRegisterKind(s.kind) || from == to)
        return s.kind != EU_KIND_INDEXED && s.kind != EU_KIND_INDEXED_CONST;
    const bool forward = trBefore(p, from, to);
    const EuInstr *first = forward ? from : to, *last = forward ? to : from;
    for (const EuInstr *in = first; in != last; in = in->next)
        if (in == nullptr || trWrites(in, s.reg, s.kind, p.vector))
            return false;
    return true;
}

// Moves x right before y in the block, keeping the first-instruction links.
void trMoveBefore(TrPass &p, EuInstr *x, EuInstr *y)
{
    EuInstr *oldFirst = p.blk->firstEu;
    if (p.blk->firstEu == x)
        p.blk->firstEu = x->next;
    if (p.blk->lastEu == x)
        p.blk->lastEu = x->prev;
    if (p.f->firstEu == x)
        p.f->firstEu = x->next;
    if (p.f->lastEu == x)
        p.f->lastEu = x->prev;
    scUnlinkNode(x);
    const bool yFirst = p.blk->firstEu == y;
    if (p.f->firstEu == y)
        p.f->firstEu = x;
    scLinkBefore(x, y);
    if (yFirst)
        p.blk->firstEu = x;
    if (p.blk->firstEu != oldFirst)
        scRetargetFirstInstr(p.ctx, p.f, p.blk, oldFirst, p.blk->firstEu);
}

// Whether x (reading only the operands it has) may move before y, which
// precedes it: nothing in between writes what it reads or touches what it
// writes.
bool trMayMoveBefore(const TrPass &p, const EuInstr *x, const EuInstr *y)
{
    if (x == p.ctx->colorPatchInstr || trBarrier(x) || trGuarded(x))
        return false;
    for (const EuInstr *in = y; in != x; in = in->next) {
        if (in == nullptr || trBarrier(in) || trReads(in, x->dst.reg, x->dst.kind, p.vector) ||
            trWrites(in, x->dst.reg, x->dst.kind, p.vector))
            return false;
        for (ULONG k = 0; k < 3; ++k)
            if (euSourcePresent(x, k) && trRegisterKind(x->src[k].kind) &&
                trWrites(in, x->src[k].reg, x->src[k].kind, p.vector))
                return false;
    }
    return true;
}

// ---- Tree bookkeeping ------------------------------------------------------

LONG &trSide(ScTreeNode &n, ULONG s)
{
    return s == 0 ? n.left : n.right;
}

bool trLeafSide(const ScTreeNode &n, ULONG s)
{
    return (n.leafBits >> s & 1u) != 0;
}

HRESULT trReserve(TrPass &p, bool node)
{
    ScOperandTree *t = p.t;
    ULONG &count = node ? t->nodeCount : t->leafCount;
    ULONG &capacity = node ? t->nodeCapacity : t->leafCapacity;
    if (count < capacity)
        return S_OK;
    void *array = node ? static_cast<void *>(t->nodes) : static_cast<void *>(t->leaves);
    const ULONG size = node ? sizeof(ScTreeNode) : sizeof(ScTreeLeaf);
    if (scGrowArray(size, SC_TREE_STEP, p.ctx, &array, &capacity) != S_OK || count >= capacity)
        return E_OUTOFMEMORY;
    if (node)
        t->nodes = static_cast<ScTreeNode *>(array);
    else
        t->leaves = static_cast<ScTreeLeaf *>(array);
    return S_OK;
}

HRESULT trAddLeaf(TrPass &p, EuInstr *in, ULONG slot, LONG node, ULONG value, LONG *index)
{
    if (trReserve(p, false) != S_OK)
        return E_OUTOFMEMORY;
    const LONG i = static_cast<LONG>(p.t->leafCount++);
    ScTreeLeaf &l = p.t->leaves[i];
    memset(&l, 0, sizeof l);
    l.instr = in;
    l.slot = slot;
    l.node = node;
    l.value = value;
    l.active = 1;
    for (ULONG c = 0; c < 4; ++c)
        l.map[c] = static_cast<UCHAR>(c);
    if (index != nullptr)
        *index = i;
    return S_OK;
}

// Side s of node n becomes a leaf of its operand.
HRESULT trMakeLeaf(TrPass &p, LONG n, ULONG s)
{
    LONG leaf = -1;
    if (trAddLeaf(p, p.t->nodes[n].instr, s, n, 0, &leaf) != S_OK)
        return E_OUTOFMEMORY;
    ScTreeNode &node = p.t->nodes[n];
    trSide(node, s) = leaf;
    node.leafBits |= 1u << s;
    return S_OK;
}

LONG trHeight(ScOperandTree *t, LONG n)
{
    ScTreeNode &node = t->nodes[n];
    node.leftHeight = trLeafSide(node, 0) ? 0 : trHeight(t, node.left) + 1;
    node.rightHeight = trLeafSide(node, 1) ? 0 : trHeight(t, node.right) + 1;
    node.done = 1;
    return node.leftHeight > node.rightHeight ? node.leftHeight : node.rightHeight;
}

void trComputeHeights(ScOperandTree *t)
{
    if (t->nodeCount != 0 && t->root >= 0)
        trHeight(t, t->root);
}

ULONG trDepth(const ScOperandTree *t, LONG n)
{
    ULONG d = 0;
    while (t->nodes[n].parent >= 0) {
        n = t->nodes[n].parent;
        ++d;
    }
    return d;
}

// The side of its parent node n hangs on.
ULONG trSideInParent(const ScOperandTree *t, LONG n)
{
    const ScTreeNode &parent = t->nodes[t->nodes[n].parent];
    return !trLeafSide(parent, 0) && parent.left == n ? 0u : 1u;
}

void trDeactivateLeaves(ScOperandTree *t, LONG n)
{
    for (ULONG i = 0; i < t->leafCount; ++i)
        if (t->leaves[i].value == 0 && t->leaves[i].node == n)
            t->leaves[i].active = 0;
}

bool trRefreshSlot(TrPass &p, EuInstr *in, ULONG slot)
{
    if (!p.vector)
        return true;
    const LONG s = scGetSwizzleSlot(p.ctx, in, slot, 1);
    if (s < 0) {
        p.fault = E_OUTOFMEMORY;
        return false;
    }
    in->src[slot].swizzleSlot = s;
    return true;
}

void trNoteConstant(const TrPass &p, EuInstr *in, ULONG slot)
{
    if (!p.vector && in->src[slot].kind == EU_KIND_CONST)
        in->constPos = static_cast<LONG>(slot);
}

// ---- Building ---------------------------------------------------------------

// Whether R, the definition of source j of I (class a), may join the tree.
bool trJoins(const TrPass &p, const EuInstr *I, ULONG a, ULONG top, const EuInstr *R, const EuSource &s)
{
    if (R->runCount != 0 || (R->flags & (EU_F_CHAIN_HEAD | EU_F_IN_TREE)) || trGuarded(R) ||
        R->dst.resultModifier != 0 || R->dst.shift != 0 || R->dst.reg != s.reg || R->dst.kind != s.kind ||
        R == p.ctx->colorPatchInstr || trFollowedByAccumulate(R))
        return false;
    if ((R->opcode & EU_OP_FLOAT) && (R->flags & EU_F_INDEXED) && !(R->flags & EU_F_INDEXED_DEST))
        return false;
    if (p.vector && R->dst.writeMask != I->dst.writeMask)
        return false;
    const ULONG b = scOpcodeAlgebraClass(R->opcode);
    const bool fits = (b == a && b != SC_ALG_MAD) || (b == SC_ALG_MUL && a == SC_ALG_MAD && top) ||
                      (b == SC_ALG_RECIPROCAL && a == SC_ALG_MUL) || (b == SC_ALG_LOG_EXP && a == SC_ALG_ADD);
    if (!fits || (b >= SC_ALG_IMAD_FIRST && b <= SC_ALG_IMAD_LAST))
        return false;
    return !trValueUsedLater(p, R, I, s.reg, s.kind, I->dst.writeMask);
}

HRESULT trBuild(TrPass &p, LONG n, EuInstr *I, ULONG negate, ULONG top)
{
    ScOperandTree *t = p.t;
    const ULONG a = scOpcodeAlgebraClass(I->opcode);
    I->flags |= EU_F_IN_TREE;
    if (negate) {
        I->src[0].modifier = iselNegateModifier(I->src[0].modifier);
        if (a == SC_ALG_ADD || a == SC_ALG_IADD)
            I->src[1].modifier = iselNegateModifier(I->src[1].modifier);
    }
    bool open[2];
    for (ULONG i = 0; i < 2; ++i) {
        const EuSource &s = I->src[i];
        EuSource negated = s;
        negated.modifier = iselNegateModifier(s.modifier);
        open[i] = trRegisterKind(s.kind) && !trInputOperand(s) && s.modifier <= 1 &&
                  !(s.modifier == 1 && (a == SC_ALG_OR || a == SC_ALG_AND)) &&
                  !(I->opcode == EU_FMAD && trSameOperand(negated, I->src[2]) &&
                    negated.modifier == I->src[2].modifier) &&
                  static_cast<ULONG>(n) < SC_TREE_MAX_NODES &&
                  (!p.vector || trIdentitySwizzle(s, I->dst.writeMask));
    }
    if (trSameOperand(I->src[0], I->src[1]))
        open[0] = open[1] = false;
    EuInstr *def[2] = {nullptr, nullptr};
    const bool scan = (open[0] || open[1]) && !(I->opcode >= 0x82431042u && I->opcode <= 0x82431046u) &&
                      I != p.blk->firstEu;
    if (scan)
        for (EuInstr *R = I->prev; R != nullptr && (open[0] || open[1]); R = R->prev) {
            const ULONG rl = EU_OP_LOW(R->opcode);
            if (R->opcode == EU_ITMS || (rl >= 0x1000 && rl <= 0x1002) || trBarrier(R))
                break;
            for (ULONG j = 0; j < 2; ++j) {
                if (!open[j])
                    continue;
                // R's own reads are of an older value: a write makes R the
                // definition; a read only means the value has another use.
                const EuSource &s = I->src[j];
                if (trWrites(R, s.reg, s.kind, p.vector)) {
                    open[j] = false;
                    if (trJoins(p, I, a, top, R, s))
                        def[j] = R;
                } else if (trReads(R, s.reg, s.kind, p.vector)) {
                    open[j] = false;
                }
            }
            if (R == p.blk->firstEu)
                break;
        }
    // Sides without a joining definition are leaves; transcendental
    // definitions are leaves with a value record beside them.
    for (ULONG j = 0; j < 2; ++j) {
        const ULONG b = def[j] != nullptr ? scOpcodeAlgebraClass(def[j]->opcode) : SC_ALG_NONE;
        if (def[j] == nullptr || b == SC_ALG_RECIPROCAL || b == SC_ALG_LOG_EXP) {
            if (trMakeLeaf(p, n, j) != S_OK)
                return E_OUTOFMEMORY;
            if (def[j] != nullptr && trAddLeaf(p, def[j], 0, trSide(t->nodes[n], j), 1, nullptr) != S_OK)
                return E_OUTOFMEMORY;
            def[j] = nullptr;
        }
    }
    for (ULONG j = 0; j < 2; ++j) {
        if (def[j] == nullptr)
            continue;
        if (trReserve(p, true) != S_OK)
            return E_OUTOFMEMORY;
        const LONG child = static_cast<LONG>(t->nodeCount++);
        ScTreeNode &c = t->nodes[child];
        memset(&c, 0, sizeof c);
        c.parent = n;
        c.instr = def[j];
        c.valid = 1;
        trSide(t->nodes[n], j) = child;
        const ULONG neg = I->src[j].modifier == 1 ? 1u : 0u;
        I->src[j].modifier = 0;
        const HRESULT hr = trBuild(p, child, def[j], neg, 0);
        if (hr != S_OK)
            return hr;
    }
    return S_OK;
}

// Component maps: each says which component of the root a written
// component of its value feeds. The trees of geometry shaders only join
// operands of identity selectors over one write mask, so every map is the
// root's.
void trPropagateMaps(TrPass &p)
{
    ScOperandTree *t = p.t;
    const ULONG mask = t->nodes[t->root].instr->dst.writeMask;
    for (ULONG n = 0; n < t->nodeCount; ++n)
        for (ULONG c = 0; c < 4; ++c)
            t->nodes[n].map[c] = static_cast<UCHAR>((mask >> c & 1u) ? c : 4u);
    for (ULONG l = 0; l < t->leafCount; ++l)
        memcpy(t->leaves[l].map, t->nodes[t->root].map, 4);
}

// ---- Renaming -----------------------------------------------------------------

// An operand read at `from` that moves to the later `to` would see the
// writes in between: each writer of a general temporary takes a fresh
// register instead, with its uses up to the next write. False, and nothing
// changed, when a writer or a use cannot be renamed (scalar code only, each
// an exact write or read of the one component) or the renamed value may be
// live at the end of the block.
bool trRenameWritesBetween(TrPass &p, const EuSource &s, EuInstr *from, EuInstr *to)
{
    constexpr ULONG kMaxWriters = 8, kMaxUses = 32;
    if (p.vector || s.kind != EU_KIND_GENERAL || s.reg >= SC_REG_INPUT_BASE || !trBefore(p, from, to))
        return false;
    EuInstr *writers[kMaxWriters];
    struct Use {
        EuInstr *in;
        ULONG slot;
        ULONG writer;
    } uses[kMaxUses];
    ULONG writerCount = 0, useCount = 0;
    for (EuInstr *w = from; w != to; w = w->next) {
        if (!trWrites(w, s.reg, s.kind, false))
            continue;
        if (writerCount == kMaxWriters || !trKills(w, s.reg, s.kind, false, 1) || (w->opcode & EU_OP_TEXTURE_UNIT) ||
            w == p.ctx->colorPatchInstr)
            return false;
        const ULONG k = writerCount;
        writers[writerCount++] = w;
        // Its uses, up to and with the next instruction that writes it all.
        bool killed = false;
        for (EuInstr *in = w == p.blk->lastEu ? nullptr : w->next; in != nullptr; in = in->next) {
            if (trReads(in, s.reg, s.kind, false)) {
                if (trBarrier(in) || (in->opcode & EU_OP_TEXTURE_UNIT) || in->runCount != 0)
                    return false;
                ULONG found = 0;
                for (ULONG j = 0; j < 3; ++j)
                    if (euSourcePresent(in, j) && in->src[j].kind == s.kind && in->src[j].reg == s.reg) {
                        if (useCount == kMaxUses)
                            return false;
                        uses[useCount++] = Use{in, j, k};
                        ++found;
                    }
                if (found == 0) // read otherwise (indexed)
                    return false;
            }
            if (trKills(in, s.reg, s.kind, false, 1)) {
                killed = true;
                break;
            }
            if (trWrites(in, s.reg, s.kind, false))
                return false;
            if (in == p.blk->lastEu)
                break;
        }
        if (!killed && (s.reg >= SC_REG_OUTPUT_BASE ||
                        (!trSingleBlockShader(p) && (trReadElsewhere(p, s.reg, s.kind) || trReadsBefore(p, w, s)))))
            return false;
    }
    ULONG fresh[kMaxWriters];
    for (ULONG k = 0; k < writerCount; ++k) {
        ULONG n = 0;
        if (!scNewSecondCounterTemp(p.ctx, &n)) {
            if (p.ctx->work->buildFault == S_OK)
                p.ctx->work->buildFault = E_NOTIMPL;
            return false;
        }
        fresh[k] = 4 * n + (s.reg & 3u);
    }
    for (ULONG k = 0; k < writerCount; ++k)
        writers[k]->dst.reg = fresh[k];
    for (ULONG u = 0; u < useCount; ++u)
        uses[u].in->src[uses[u].slot].reg = fresh[uses[u].writer];
    return true;
}

// ---- Exchanges ---------------------------------------------------------------

struct TrPosition {
    LONG node;
    ULONG slot;
};

// The instruction and slot of a position; slot -1 of a node is its place in its parent.
bool trResolve(const ScOperandTree *t, LONG node, LONG slot, TrPosition *pos)
{
    if (node < 0 || static_cast<ULONG>(node) >= t->nodeCount || !t->nodes[node].instr)
        return false;
    if (slot >= 0) {
        *pos = TrPosition{node, static_cast<ULONG>(slot & 1)};
        return true;
    }
    if (t->nodes[node].parent < 0)
        return false;
    *pos = TrPosition{t->nodes[node].parent, trSideInParent(t, node)};
    return true;
}

LONG trInputReads(const EuInstr *in)
{
    LONG n = 0;
    for (ULONG k = 0; k < 3; ++k)
        n += euSourcePresent(in, k) && trInputOperand(in->src[k]);
    return n;
}

LONG trConstantReads(const EuInstr *in)
{
    LONG n = 0;
    for (ULONG k = 0; k < 3; ++k)
        n += euSourcePresent(in, k) && in->src[k].kind == EU_KIND_CONST;
    return n;
}

// The swap, refused when an operand would read another value where it
// lands, or the encoding of the instruction would not take it.
bool trExchange(TrPass &p, TrPosition x, TrPosition y, bool constantPair = false)
{
    ScOperandTree *t = p.t;
    ScTreeNode &na = t->nodes[x.node], &nb = t->nodes[y.node];
    EuInstr *A = na.instr, *B = nb.instr;
    if (A == B && x.slot == y.slot)
        return false;
    EuSource &pa = A->src[x.slot], &pb = B->src[y.slot];
    bool ok = A->intField == 0 && B->intField == 0;
    if ((A->flags2 & EU_F2_PIXEL_DIVIDE) && trRegisterKind(pa.kind) && pa.reg < SC_REG_INPUT_BASE)
        ok = false;
    if ((B->flags2 & EU_F2_PIXEL_DIVIDE) && trRegisterKind(pb.kind) && pb.reg < SC_REG_INPUT_BASE)
        ok = false;
    // Inline slots take immediates only, and an inline immediate stays in one.
    if ((trInlineSlot(B, y.slot) && pa.kind != EU_KIND_IMMEDIATE) ||
        (trInlineSlot(A, x.slot) && pb.kind != EU_KIND_IMMEDIATE) ||
        (pa.kind == EU_KIND_IMMEDIATE && trInlineSlot(A, x.slot) != trInlineSlot(B, y.slot)) ||
        (pb.kind == EU_KIND_IMMEDIATE && trInlineSlot(A, x.slot) != trInlineSlot(B, y.slot)))
        ok = false;
    if (p.vector && (A->dst.writeMask != B->dst.writeMask || memcmp(na.map, nb.map, 4) != 0))
        ok = false;
    // A later write that conflicts only by register number is renamed away.
    if (ok && !trSameValueAt(p, pb, B, A) && !(trRenameWritesBetween(p, pb, B, A) && trSameValueAt(p, pb, B, A)))
        ok = false;
    if (ok && !trSameValueAt(p, pa, A, B) && !(trRenameWritesBetween(p, pa, A, B) && trSameValueAt(p, pa, A, B)))
        ok = false;
    // Outside the gathering of constants that fold, an instruction left
    // reading two constant registers would cost the encoding a move, and
    // one left reading two input registers the allocator a copy.
    if (ok && !constantPair && A != B && pa.kind != pb.kind &&
        (trConstantReads(A) + (pb.kind == EU_KIND_CONST) - (pa.kind == EU_KIND_CONST) > 1 ||
         trConstantReads(B) + (pa.kind == EU_KIND_CONST) - (pb.kind == EU_KIND_CONST) > 1))
        ok = false;
    if (ok && A != B && trInputOperand(pa) != trInputOperand(pb) &&
        (trInputReads(A) + trInputOperand(pb) - trInputOperand(pa) > 1 ||
         trInputReads(B) + trInputOperand(pa) - trInputOperand(pb) > 1))
        ok = false;
    if (!ok) {
        na.valid = nb.valid = 0;
        return false;
    }
    const EuSource keep = pa;
    pa = pb;
    pb = keep;
    if (!trRefreshSlot(p, A, x.slot) || !trRefreshSlot(p, B, y.slot)) {
        pb = pa;
        pa = keep;
        return false;
    }
    trNoteConstant(p, A, x.slot);
    trNoteConstant(p, B, y.slot);
    // The tree follows.
    const LONG va = trSide(na, x.slot), vb = trSide(nb, y.slot);
    const bool la = trLeafSide(na, x.slot), lb = trLeafSide(nb, y.slot);
    trSide(na, x.slot) = vb;
    trSide(nb, y.slot) = va;
    na.leafBits = (na.leafBits & ~(1u << x.slot)) | (lb ? 1u << x.slot : 0u);
    nb.leafBits = (nb.leafBits & ~(1u << y.slot)) | (la ? 1u << y.slot : 0u);
    auto follow = [&](LONG v, bool leaf, LONG node, ULONG slot) {
        if (leaf) {
            t->leaves[v].instr = t->nodes[node].instr;
            t->leaves[v].slot = slot;
            t->leaves[v].node = node;
        } else {
            t->nodes[v].parent = node;
        }
    };
    follow(vb, lb, x.node, x.slot);
    follow(va, la, y.node, y.slot);
    trComputeHeights(t);
    return true;
}

// Node n is gone (folded, dropped or merged away): side `side` of its
// parent reads what stands in its place, a leaf now.
HRESULT trNodeGone(TrPass &p, LONG n, LONG parent, ULONG side)
{
    ScTreeNode &node = p.t->nodes[n];
    node.instr = nullptr;
    node.valid = 0;
    if (trMakeLeaf(p, parent, side) != S_OK)
        return E_OUTOFMEMORY;
    trComputeHeights(p.t);
    return S_OK;
}

// ---- Folding -------------------------------------------------------------------

bool trConstantSide(const ScTreeNode &n, ULONG s)
{
    return trLeafSide(n, s) && trConstantKind(n.instr->src[s].kind);
}

// Node n holds two constants: its value is computed now and read by its
// parent in its place; the parent folds in turn. Folding the root makes it
// a move of the value.
HRESULT trFold(TrPass &p, LONG n)
{
    ScOperandTree *t = p.t;
    for (;;) {
        ScTreeNode &node = t->nodes[n];
        EuInstr *I = node.instr;
        if (!trConstantSide(node, 0) || !trConstantSide(node, 1))
            return S_OK;
        EuSource value;
        memset(&value, 0, sizeof value);
        const HRESULT hr = scFoldInstruction(I, 0, p.ctx, &value, 1);
        if (hr == E_OUTOFMEMORY)
            return E_OUTOFMEMORY;
        if (hr != S_OK)
            return S_OK;
        if (node.parent < 0) {
            const EuSource saved = I->src[0];
            const ULONG opcode = I->opcode;
            // Integer and predicate words move untouched by float rules.
            const ULONG a = scOpcodeAlgebraClass(opcode);
            I->opcode = a == SC_ALG_ADD || a == SC_ALG_MUL || a == SC_ALG_MAD ? EU_FMOV : EU_MOV;
            I->src[0] = value;
            if (!trRefreshSlot(p, I, 0)) {
                I->opcode = opcode;
                I->src[0] = saved;
                return E_OUTOFMEMORY;
            }
            trNoteConstant(p, I, 0);
            trDeactivateLeaves(t, n);
            p.emptied = true;
            return S_OK;
        }
        const LONG parent = node.parent;
        const ULONG side = trSideInParent(t, n);
        EuInstr *P = t->nodes[parent].instr;
        const EuSource saved = P->src[side];
        P->src[side] = value;
        if (!trRefreshSlot(p, P, side)) {
            P->src[side] = saved;
            return E_OUTOFMEMORY;
        }
        trNoteConstant(p, P, side);
        trDeactivateLeaves(t, n);
        scRemoveEuInstr(static_cast<LONG>(p.fi), I, p.ctx, p.blk);
        if (trNodeGone(p, n, parent, side) != S_OK)
            return E_OUTOFMEMORY;
        n = parent;
    }
}

// ---- Rewriting -----------------------------------------------------------------

bool trOrdinary(const ScTreeLeaf &l)
{
    return l.active && !l.value;
}

// The operand of the other side of a leaf's node, when that side is a leaf.
const EuSource *trSiblingOperand(const ScOperandTree *t, const ScTreeLeaf &l)
{
    const ScTreeNode &n = t->nodes[l.node];
    const ULONG other = l.slot ^ 1u;
    return trLeafSide(n, other) ? &n.instr->src[other] : nullptr;
}

// Node n, whose two operands are equal, is dropped: its parent reads the
// operand in its place. The root stays (it computes the value as it is).
HRESULT trDropEqualNode(TrPass &p, LONG n)
{
    ScOperandTree *t = p.t;
    ScTreeNode &node = t->nodes[n];
    if (node.parent < 0)
        return S_OK;
    const LONG parent = node.parent;
    const ULONG side = trSideInParent(t, n);
    EuInstr *P = t->nodes[parent].instr;
    if (!trSameValueAt(p, node.instr->src[0], node.instr, P))
        return S_OK;
    const EuSource saved = P->src[side];
    P->src[side] = node.instr->src[0];
    if (!trRefreshSlot(p, P, side)) {
        P->src[side] = saved;
        return E_OUTOFMEMORY;
    }
    trDeactivateLeaves(t, n);
    scRemoveEuInstr(static_cast<LONG>(p.fi), node.instr, p.ctx, p.blk);
    return trNodeGone(p, n, parent, side);
}

HRESULT trMergeDuplicatePredicates(TrPass &p)
{
    ScOperandTree *t = p.t;
    for (ULONG i = 0; i < t->leafCount; ++i)
        for (ULONG j = i + 1; j < t->leafCount; ++j) {
            const ScTreeLeaf &a = t->leaves[i], &b = t->leaves[j];
            if (!trOrdinary(a) || !trOrdinary(b) || a.node == b.node)
                continue;
            const EuSource &sa = a.instr->src[a.slot], &sb = b.instr->src[b.slot];
            if (!trRegisterKind(sa.kind) || !trSameOperand(sa, sb) || sa.modifier != sb.modifier)
                continue;
            const LONG target = a.node;
            if (!trExchange(p, TrPosition{target, a.slot ^ 1u}, TrPosition{b.node, b.slot}))
                continue;
            const HRESULT hr = trDropEqualNode(p, target);
            if (hr != S_OK || p.fault != S_OK)
                return hr != S_OK ? hr : p.fault;
        }
    return S_OK;
}

HRESULT trGroupConstants(TrPass &p)
{
    ScOperandTree *t = p.t;
    LONG pending = -1;
    for (ULONG i = 0; i < t->leafCount && !p.emptied; ++i) {
        const ScTreeLeaf &l = t->leaves[i];
        if (!trOrdinary(l) || !trConstantKind(l.instr->src[l.slot].kind))
            continue;
        const EuSource *sibling = trSiblingOperand(t, l);
        if (sibling != nullptr && trConstantKind(sibling->kind))
            continue;
        if (pending < 0 || !trOrdinary(t->leaves[pending]) || t->leaves[pending].node == l.node) {
            pending = static_cast<LONG>(i);
            continue;
        }
        const ScTreeLeaf &first = t->leaves[pending];
        // An exchange since may have given the first a constant sibling.
        const EuSource *firstSibling = trSiblingOperand(t, first);
        if (firstSibling != nullptr && trConstantKind(firstSibling->kind)) {
            pending = static_cast<LONG>(i);
            continue;
        }
        const ScTreeLeaf &nearer = first.node < l.node ? first : l;
        const ScTreeLeaf &deeper = first.node < l.node ? l : first;
        const LONG deepNode = deeper.node;
        const TrPosition from{nearer.node, nearer.slot}, to{deeper.node, deeper.slot ^ 1u};
        // Two constants the fold cannot take would only cost the encoding a
        // move: they are gathered when they fold.
        EuInstr trial = *t->nodes[deepNode].instr;
        trial.src[to.slot] = t->nodes[from.node].instr->src[from.slot];
        EuSource folded;
        memset(&folded, 0, sizeof folded);
        const HRESULT foldable = scFoldInstruction(&trial, 0, p.ctx, &folded, 0);
        if (foldable == E_OUTOFMEMORY)
            return E_OUTOFMEMORY;
        if (foldable != S_OK) {
            pending = static_cast<LONG>(i);
            continue;
        }
        pending = -1;
        if (!trExchange(p, from, to, true)) {
            if (p.fault != S_OK)
                return p.fault;
            continue;
        }
        const HRESULT hr = trFold(p, deepNode);
        if (hr != S_OK)
            return hr;
        trComputeHeights(t);
    }
    return p.fault;
}

// log(x) + log(y) is log(x * y), rsq(x) * rsq(y) is rsq(x * y): node s,
// whose two operands are the results of t1 and t2, computes x * y before
// the earlier one, which then takes its result; the later one goes.
HRESULT trMergeTranscendentalPair(TrPass &p, LONG s, EuInstr *t1, EuInstr *t2)
{
    ScOperandTree *t = p.t;
    EuInstr *S = t->nodes[s].instr;
    if (trBefore(p, t2, t1)) {
        EuInstr *x = t1;
        t1 = t2;
        t2 = x;
    }
    const ULONG cls = scOpcodeAlgebraClass(S->opcode);
    if (S->src[0].modifier != 0 || S->src[1].modifier != 0 || trGuarded(S) || S->dst.resultModifier != 0 ||
        S->dst.shift != 0)
        return S_OK;
    if (trConstantKind(t1->src[0].kind) && trConstantKind(t2->src[0].kind))
        return S_OK;
    const bool logs = cls == SC_ALG_ADD && t1->opcode == EU_LOG && t2->opcode == EU_LOG;
    const bool rsqs = cls == SC_ALG_MUL && t1->opcode == EU_RSQ && t2->opcode == EU_RSQ;
    if (!logs && !rsqs)
        return S_OK;
    if (t1->src[0].modifier > 3 || t2->src[0].modifier > 3 || trGuarded(t1) || trGuarded(t2) ||
        t1->dst.resultModifier != 0 || t2->dst.resultModifier != 0 || t1->dst.shift != 0 || t2->dst.shift != 0)
        return S_OK;
    // S reads the two results; y is read before t1 now, and S's destination
    // is written at t1's place.
    const bool reads = (S->src[0].reg == t1->dst.reg && S->src[1].reg == t2->dst.reg) ||
                       (S->src[0].reg == t2->dst.reg && S->src[1].reg == t1->dst.reg);
    if (!reads || S->src[0].kind != t1->dst.kind || S->src[1].kind != t2->dst.kind || trBarrier(S) ||
        S == p.ctx->colorPatchInstr || !trSameValueAt(p, t2->src[0], t2, t1))
        return S_OK;
    for (const EuInstr *in = t1->next; in != S; in = in->next)
        if (in == nullptr || trReads(in, S->dst.reg, S->dst.kind, p.vector) ||
            trWrites(in, S->dst.reg, S->dst.kind, p.vector))
            return S_OK;
    const EuInstr savedS = *S, savedT1 = *t1;
    const EuDest result = S->dst;
    S->opcode = EU_FMUL;
    S->src[0] = t1->src[0];
    S->src[1] = t2->src[0];
    S->dst.reg = t1->dst.reg;
    S->dst.kind = t1->dst.kind;
    t1->dst = result;
    EuSource &in = t1->src[0];
    in.reg = S->dst.reg;
    in.kind = S->dst.kind;
    in.modifier = 0;
    for (ULONG c = 0; c < 4; ++c)
        in.swizzle[c] = static_cast<UCHAR>(c);
    if (!trRefreshSlot(p, S, 0) || !trRefreshSlot(p, S, 1) || !trRefreshSlot(p, t1, 0)) {
        // Nothing moved yet: both come back as they were.
        *S = savedS;
        *t1 = savedT1;
        return E_OUTOFMEMORY;
    }
    trNoteConstant(p, S, 0);
    trNoteConstant(p, S, 1);
    trMoveBefore(p, S, t1);
    scRemoveEuInstr(static_cast<LONG>(p.fi), t2, p.ctx, p.blk);
    // S leaves the tree: its parent reads the transcendental's result as a leaf.
    trDeactivateLeaves(t, s);
    for (ULONG i = 0; i < t->leafCount; ++i)
        if (t->leaves[i].value && (t->leaves[i].instr == t1 || t->leaves[i].instr == t2))
            t->leaves[i].active = 0;
    ScTreeNode &node = t->nodes[s];
    const LONG parent = node.parent;
    node.valid = 0;
    if (parent < 0) {
        node.instr = nullptr;
        p.emptied = true;
        return S_OK;
    }
    return trNodeGone(p, s, parent, trSideInParent(t, s));
}

HRESULT trPairTranscendentals(TrPass &p)
{
    ScOperandTree *t = p.t;
    LONG pending[2] = {-1, -1};
    for (ULONG i = 0; i < t->leafCount && !p.emptied; ++i) {
        const ScTreeLeaf &v = t->leaves[i];
        if (!v.active || !v.value)
            continue;
        LONG partner = -1;
        for (LONG &w : pending)
            if (w >= 0 && t->leaves[w].instr->opcode == v.instr->opcode) {
                partner = w;
                w = -1;
                break;
            }
        if (partner < 0) {
            for (LONG &w : pending)
                if (w < 0) {
                    w = static_cast<LONG>(i);
                    break;
                }
            continue;
        }
        const ScTreeLeaf &v1 = t->leaves[partner], &v2 = t->leaves[i];
        const ScTreeLeaf &l1 = t->leaves[v1.node], &l2 = t->leaves[v2.node];
        if (!v1.active || !trOrdinary(l1) || !trOrdinary(l2))
            continue;
        EuInstr *t1 = v1.instr, *t2 = v2.instr;
        LONG node = l1.node;
        if (l1.node != l2.node) {
            const bool firstDeeper = trDepth(t, l1.node) >= trDepth(t, l2.node);
            const ScTreeLeaf &deep = firstDeeper ? l1 : l2, &shallow = firstDeeper ? l2 : l1;
            node = deep.node;
            if (!trExchange(p, TrPosition{shallow.node, shallow.slot}, TrPosition{deep.node, deep.slot ^ 1u})) {
                if (p.fault != S_OK)
                    return p.fault;
                continue;
            }
        }
        const HRESULT hr = trMergeTranscendentalPair(p, node, t1, t2);
        if (hr != S_OK)
            return hr;
    }
    return p.fault;
}

// Descends from node n to the taller child (on equal heights to the left
// one when it is valid) until a node that stop() accepts.
template <typename Stop> LONG trDescend(const ScOperandTree *t, LONG n, Stop stop)
{
    for (ULONG guard = 0; guard <= t->nodeCount; ++guard) {
        const ScTreeNode &node = t->nodes[n];
        if (stop(node))
            return n;
        LONG next;
        if (trLeafSide(node, 0))
            next = node.right;
        else if (trLeafSide(node, 1))
            next = node.left;
        else if (node.leftHeight != node.rightHeight)
            next = node.leftHeight > node.rightHeight ? node.left : node.right;
        else
            next = t->nodes[node.left].valid ? node.left : node.right;
        n = next;
    }
    return -1;
}

HRESULT trBalance(TrPass &p, LONG n, ULONG depth)
{
    ScOperandTree *t = p.t;
    if (depth > SC_TREE_MAX_NODES)
        return S_OK;
    // N first, then its children: a subtree balanced first would stop the
    // exchanges above it (its deepest node's parent has equal sides).
    for (ULONG round = 0; round < t->nodeCount; ++round) {
        trComputeHeights(t);
        const ScTreeNode &node = t->nodes[n];
        const LONG lh = node.leftHeight, rh = node.rightHeight;
        if (lh - rh <= 1 && rh - lh <= 1)
            break;
        const ULONG tall = lh > rh ? 0u : 1u, shortSide = tall ^ 1u;
        const LONG B = trDescend(t, trSide(t->nodes[n], tall),
                                 [](const ScTreeNode &x) { return x.leafBits == 3u; });
        const LONG C = trLeafSide(node, shortSide)
                           ? n
                           : trDescend(t, trSide(t->nodes[n], shortSide),
                                       [](const ScTreeNode &x) { return x.leafBits != 0; });
        if (B < 0 || C < 0 || t->nodes[B].parent < 0)
            break;
        const ScTreeNode &cn = t->nodes[C];
        const ULONG partnerSlot = trLeafSide(cn, 0) && (C != n || shortSide == 0) ? 0u : 1u;
        const ScTreeNode &bp = t->nodes[t->nodes[B].parent];
        if (bp.leftHeight == bp.rightHeight &&
            !(cn.instr->opcode == EU_FMAD && trConstantKind(cn.instr->src[2].kind) &&
              trConstantKind(cn.instr->src[partnerSlot].kind)))
            break;
        TrPosition whole;
        if (!trResolve(t, B, -1, &whole))
            break;
        EuInstr *bi = t->nodes[B].instr, *ci = cn.instr;
        // B's value must be there before C reads it: B moves up when it can.
        EuInstr *oldNext = nullptr;
        if (trBefore(p, ci, bi)) {
            if (!trMayMoveBefore(p, bi, ci))
                break;
            oldNext = bi->next;
            trMoveBefore(p, bi, ci);
        }
        if (!trExchange(p, whole, TrPosition{C, partnerSlot})) {
            if (oldNext != nullptr)
                trMoveBefore(p, bi, oldNext);
            if (p.fault != S_OK)
                return p.fault;
            break;
        }
    }
    if (p.fault != S_OK)
        return p.fault;
    for (ULONG s = 0; s < 2; ++s)
        if (!trLeafSide(t->nodes[n], s)) {
            const HRESULT hr = trBalance(p, trSide(t->nodes[n], s), depth + 1);
            if (hr != S_OK)
                return hr;
        }
    return p.fault;
}

// ---- Roots -------------------------------------------------------------------

bool trRoot(const TrPass &p, const EuInstr *I)
{
    const ULONG a = scOpcodeAlgebraClass(I->opcode);
    if ((I->flags & EU_F_IN_TREE) || a > SC_ALG_AND || (a >= SC_ALG_IMAD_FIRST && a <= SC_ALG_IMAD_LAST))
        return false;
    const EuSource &s0 = I->src[0], &s1 = I->src[1];
    if (!(trRegisterKind(s0.kind) && !trInputOperand(s0)) && !(trRegisterKind(s1.kind) && !trInputOperand(s1)))
        return false;
    if (euHasSrc2(I->opcode) && (trSameOperand(I->src[2], s0) || trSameOperand(I->src[2], s1)))
        return false;
    if (I->runCount != 0 || (I->flags & EU_F_CHAIN_HEAD) || I->dst.resultModifier != 0 || I->dst.shift != 0 ||
        trFollowedByAccumulate(I) || I == p.ctx->colorPatchInstr)
        return false;
    if (trSameOperand(s0, s1))
        return false;
    if ((I->opcode & EU_OP_FLOAT) && (I->flags & EU_F_INDEXED) && !(I->flags & EU_F_INDEXED_DEST))
        return false;
    return !p.vector || I->dst.writeMask != 0;
}

HRESULT trAllocate(ScContext *ctx, ScOperandTree *t)
{
    if (t->nodes != nullptr)
        return S_OK;
    void *nodes = nullptr, *leaves = nullptr;
    if (scAlloc(&nodes, SC_TREE_STEP * sizeof(ScTreeNode), ctx) != S_OK)
        return E_OUTOFMEMORY;
    if (scAlloc(&leaves, SC_TREE_STEP * sizeof(ScTreeLeaf), ctx) != S_OK) {
        scFree(&nodes, ctx->options);
        return E_OUTOFMEMORY;
    }
    t->nodes = static_cast<ScTreeNode *>(nodes);
    t->leaves = static_cast<ScTreeLeaf *>(leaves);
    t->nodeCapacity = t->leafCapacity = SC_TREE_STEP;
    return S_OK;
}

// Each read operand and guard of in, as entries (counted when out is null).
ULONG trReadsOf(const EuInstr *in, bool vector, ULONG where, ScTreeRead *out, ULONG *unknown)
{
    ULONG n = 0;
    auto put = [&](ULONG reg, LONG kind) {
        if (out != nullptr)
            out[n] = ScTreeRead{trReadKey(reg, kind), where, 0};
        ++n;
    };
    for (ULONG k = 0; k < 3; ++k) {
        if (!euSourcePresent(in, k))
            continue;
        const EuSource &s = in->src[k];
        if (s.kind == EU_KIND_INDEXED || s.kind == EU_KIND_INDEXED_CONST)
            *unknown = 1;
        else if (trRegisterKind(s.kind) && !vector && (in->opcode & EU_OP_TEXTURE_UNIT))
            for (ULONG c = 0; c < 4; ++c)
                put((s.reg & ~3u) + c, s.kind);
        else if (trRegisterKind(s.kind))
            for (ULONG c = 0; c <= (vector ? 0 : in->runCount) && c < 4; ++c)
                put(s.reg + c, s.kind);
    }
    if (in->guard.flags & EU_COND_ACTIVE)
        put(in->guard.reg, EU_KIND_PREDICATE);
    for (const EuCondSlot &c : in->cond)
        if (c.flags & EU_COND_ACTIVE)
            put(c.reg, EU_KIND_PREDICATE);
    if (in->flags & (EU_F_INDEXED | EU_F_INDEXED_GENERAL))
        *unknown = 1;
    return n;
}

HRESULT trBuildReads(ScContext *ctx, ScOperandTree *t)
{
    const bool vector = scIsGeometry(ctx);
    ULONG total = 0;
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi)
        if (ScFunction *f = scFunctionAt(ctx, fi))
            for (const EuInstr *in = f->firstEu; in != nullptr; in = in->next)
                total += trReadsOf(in, vector, 0, nullptr, &t->readsUnknown);
    if (t->readsUnknown || total == 0)
        return S_OK;
    void *mem = nullptr;
    if (scAlloc(&mem, total * sizeof(ScTreeRead), ctx) != S_OK)
        return E_OUTOFMEMORY;
    t->reads = static_cast<ScTreeRead *>(mem);
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi)
        if (ScFunction *f = scFunctionAt(ctx, fi))
            for (const EuInstr *in = f->firstEu; in != nullptr; in = in->next) {
                const ULONG where = fi << 16 | (static_cast<ULONG>(in->block) & 0xFFFFu);
                t->readCount += trReadsOf(in, vector, where, t->reads + t->readCount, &t->readsUnknown);
            }
    // Shell sort by register.
    for (ULONG gap = t->readCount / 2; gap > 0; gap /= 2)
        for (ULONG i = gap; i < t->readCount; ++i) {
            const ScTreeRead x = t->reads[i];
            ULONG j = i;
            for (; j >= gap && t->reads[j - gap].key > x.key; j -= gap)
                t->reads[j] = t->reads[j - gap];
            t->reads[j] = x;
        }
    return S_OK;
}

TrPass trPassFor(ScContext *ctx, ScOperandTree *tree, ULONG function, LONG block)
{
    TrPass p{};
    p.ctx = ctx;
    p.t = tree;
    p.fi = function;
    p.f = scFunctionAt(ctx, function);
    p.b = block;
    p.blk = scValidBlock(p.f, block);
    p.vector = scIsGeometry(ctx);
    p.fault = S_OK;
    return p;
}

} // namespace

HRESULT scBuildOperandTree(ScContext *ctx, ULONG function, LONG block, LONG node, ScOperandTree *tree, ULONG negate,
                           ULONG top)
{
    TrPass p = trPassFor(ctx, tree, function, block);
    if (p.blk == nullptr || node < 0 || static_cast<ULONG>(node) >= tree->nodeCount)
        return S_OK;
    return trBuild(p, node, tree->nodes[node].instr, negate, top);
}

ULONG scExchangeTreeOperands(ScContext *ctx, ScOperandTree *tree, ULONG function, LONG block, LONG nodeA, LONG slotA,
                             LONG nodeB, LONG slotB)
{
    TrPass p = trPassFor(ctx, tree, function, block);
    TrPosition x, y;
    if (p.blk == nullptr || !trResolve(tree, nodeA, slotA, &x) || !trResolve(tree, nodeB, slotB, &y))
        return 0;
    return trExchange(p, x, y) ? 1u : 0u;
}

HRESULT scRewriteOperandTree(ScContext *ctx, ULONG function, LONG block, ScOperandTree *tree)
{
    TrPass p = trPassFor(ctx, tree, function, block);
    if (p.blk == nullptr || tree->nodeCount == 0)
        return S_OK;
    const ULONG rootOp = tree->nodes[tree->root].instr->opcode;
    HRESULT hr = S_OK;
    if (!p.vector && (rootOp == EU_AND || rootOp == EU_OR))
        hr = trMergeDuplicatePredicates(p);
    if (hr == S_OK)
        hr = trGroupConstants(p);
    if (hr == S_OK && !p.emptied)
        hr = trPairTranscendentals(p);
    if (hr == S_OK && !p.emptied) {
        trComputeHeights(tree);
        hr = trBalance(p, tree->root, 0);
    }
    return hr != S_OK ? hr : p.fault;
}

HRESULT scReassociateBlock(ScContext *ctx, ScOperandTree *tree, ULONG function, LONG block)
{
    TrPass p = trPassFor(ctx, tree, function, block);
    if (p.blk == nullptr || p.blk->lastEu == nullptr)
        return S_OK;
    // From the last instruction to the first. A rewrite changes only the
    // root's tree, which lies before the root (its instructions flagged),
    // and the root itself stays in the list.
    for (EuInstr *I = p.blk->lastEu; I != nullptr; I = I->prev) {
        if (trRoot(p, I)) {
            if (trAllocate(ctx, tree) != S_OK)
                return E_OUTOFMEMORY;
            tree->nodeCount = tree->leafCount = 0;
            tree->root = 0;
            ScTreeNode &root = tree->nodes[tree->nodeCount++];
            memset(&root, 0, sizeof root);
            root.parent = -1;
            root.instr = I;
            root.valid = 1;
            HRESULT hr = trBuild(p, 0, I, 0, 1);
            if (hr == S_OK && p.vector)
                trPropagateMaps(p);
            if (hr == S_OK)
                hr = scRewriteOperandTree(ctx, function, block, tree);
            tree->nodeCount = tree->leafCount = 0;
            if (hr != S_OK)
                return hr;
        }
        if (I == p.blk->firstEu)
            break;
    }
    return S_OK;
}

HRESULT scLegalizeInputOperands(ScContext *ctx)
{
    ScOperandTree tree;
    memset(&tree, 0, sizeof tree);
    HRESULT hr = trBuildReads(ctx, &tree);
    for (ULONG fi = 0; fi < ctx->functionCount && hr == S_OK; ++fi) {
        ScFunction *f = scFunctionAt(ctx, fi);
        if (f == nullptr || f->blocks == nullptr)
            continue;
        for (ULONG b = 0; b < f->blockCapacity && hr == S_OK; ++b) {
            const ScBlock &blk = f->blocks[b];
            if (!(blk.flags & SC_BLOCK_VALID)) {
                if (b >= 2)
                    break;
                continue;
            }
            if (!(blk.flags & SC_BLOCK_REMOVED))
                hr = scReassociateBlock(ctx, &tree, fi, static_cast<LONG>(b));
        }
    }
    // The tree flag is this pass's alone.
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi)
        if (ScFunction *f = scFunctionAt(ctx, fi))
            for (EuInstr *in = f->firstEu; in != nullptr; in = in->next)
                in->flags &= ~EU_F_IN_TREE;
    scFreeTyped(&tree.nodes, ctx->options);
    scFreeTyped(&tree.leaves, ctx->options);
    scFreeTyped(&tree.reads, ctx->options);
    // Constant folding's per-opcode lists are done with.
    scFree(&ctx->work->opcodeLists, ctx->options);
    return hr;
}
