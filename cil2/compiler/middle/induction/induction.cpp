// Loop strength reduction: in each loop, a basic induction variable b
// stepped by a constant s (b = b + s, its only write in the loop) and the
// integer values derived from it (b x 2^k, b x a constant where b stays
// within the 16 bits the partial products read, and sums and differences of
// those with invariants) are found; each derived value gets a register n of
// its own, set to m x b + a in the loop's preheader and stepped by m x s
// right after b's step, so that n equals the derived value wherever the
// loop computes it: its computation becomes a move from n and the
// multiplication leaves the loop. The loop's exit test of b against a bound
// may then test n against m x bound + a instead, and b's step goes when
// nothing else reads b. A float variable stepped by a constant beside a
// bounded integer counter has its products, sums and multiply-adds with
// constants stepped
// the same way, only where running every step the loop can take shows that
// the stepped value rounds exactly as the loop's own computation does.
// Every value found is an induction record (one per family for b itself,
// one per materialized value) in one list for the whole pass, which grows
// as it needs. Dead-code elimination removes what nothing reads.
#include "compiler/core/blocks.h"
#include "compiler/core/const_table.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/isel/isel.h"
#include "compiler/middle/eval/eval.h"
#include "compiler/middle/induction/induction.h"
#include "compiler/middle/redundancy/redundancy.h"

#include <string.h>

namespace
{

bool guardedInstr(const EuInstr *in)
{
    bool active = (in->guard.flags & EU_COND_ACTIVE) != 0;
    for (const EuCondSlot &c : in->cond)
        active |= (c.flags & EU_COND_ACTIVE) != 0;
    return active;
}

// An instruction the recognisers may read: one component (whole-register
// code: one instruction writing some components), unguarded, not
// saturating, neither chained nor indexed.
bool plainInstr(const EuInstr *in, bool vector)
{
    return in->runCount == 0 && (!vector || (in->dst.writeMask & 15u) != 0) && !guardedInstr(in) &&
           (in->dst.resultModifier & 1u) == 0 && in->dst.resultModifier <= 2 && in->dst.shift == 0 &&
           in->dst.kind == EU_KIND_GENERAL &&
           (in->flags & (EU_F_CHAIN_HEAD | EU_F_INDEXED | EU_F_INDEXED_DEST | EU_F_INDEXED_GENERAL |
                         EU_F_INDEXED_TEMP)) == 0 &&
           in->link == nullptr;
}
bool plainScalar(const EuInstr *in)
{
    return plainInstr(in, false);
}

bool namesReg(const EuSource &s, ULONG reg)
{
    return s.kind == EU_KIND_GENERAL && s.reg == reg && s.modifier == 0;
}

// The compile-time value of a constant operand (a slot with a known value,
// or an immediate), without modifier.
bool constValue(ScContext *ctx, const EuSource &s, ULONG *v)
{
    if (s.modifier != 0)
        return false;
    if (s.kind == EU_KIND_IMMEDIATE) {
        *v = s.reg;
        return true;
    }
    if (s.kind != EU_KIND_CONST)
        return false;
    const ULONG slot = s.reg, g = slot / 64, bit = slot % 64;
    if (g >= SC_CONST_GROUPS || !((ctx->work->constTable.groups[g].valueMask[bit / 32] >> (bit % 32)) & 1u))
        return false;
    *v = scGetConstSlotValue(slot, &ctx->work->constTable);
    return true;
}

struct Loop {
    ScFunction *f;
    LONG header;
    LONG preheader; // the one block that enters it from outside
    LONG *members;  // every block of the loop, nested ones included
    ULONG count;
};

bool inLoop(const Loop &l, LONG b)
{
    for (ULONG i = 0; i < l.count; ++i)
        if (l.members[i] == b)
            return true;
    return false;
}

void collect(ScFunction *f, LONG h, Loop *l, ULONG capacity, ULONG depth)
{
    if (depth > 64)
        return;
    for (LONG m = f->blocks[h].loopMembers, guard = 0; m >= 0 && guard < static_cast<LONG>(f->blockCapacity);
         m = f->blocks[m].loopNext, ++guard) {
        if (scValidBlock(f, m) == nullptr || (f->blocks[m].flags & SC_BLOCK_REMOVED) || inLoop(*l, m))
            continue;
        if (l->count < capacity)
            l->members[l->count++] = m;
        if (m >= 2 && m != h && f->blocks[m].loopMembers >= 0)
            collect(f, m, l, capacity, depth + 1);
    }
}

template <typename F> void eachInstr(const Loop &l, F fn)
{
    for (ULONG i = 0; i < l.count; ++i) {
        ScBlock &b = l.f->blocks[l.members[i]];
        for (EuInstr *in = b.firstEu; in != nullptr; in = in->next) {
            fn(in);
            if (in == b.lastEu)
                break;
        }
    }
}

// The instructions of the loop that write component register reg.
ULONG writesOf(const Loop &l, ULONG reg, const EuInstr **only)
{
    ULONG n = 0;
    eachInstr(l, [&](const EuInstr *in) {
        if (scCseWritesAnywhere(in)) {
            n += 2;
            return;
        }
        if (!(in->opcode & EU_OP_WRITES_DEST) || in->dst.kind != EU_KIND_GENERAL)
            return;
        const ULONG run = in->runCount > 3 ? 3 : in->runCount;
        for (ULONG k = 0; k <= run; ++k)
            if (((in->dst.reg & ~3u) | ((in->dst.reg + k) & 3u)) == reg) {
                ++n;
                *only = in;
            }
    });
    return n;
}

// The nearest write of component register reg before `at` in its block;
// null when none, or when an instruction there may write any register.
// Only the last kWriterReach instructions are looked at (an expansion's
// instructions lie close together), which keeps the recognisers linear.
// Whole-register code: the nearest write of a component of mask of reg,
// when it writes all of them.
constexpr ULONG kWriterReach = 96;
const EuInstr *writerBefore(const ScFunction *f, const EuInstr *at, ULONG reg, ULONG mask = 0)
{
    const ScBlock &b = f->blocks[at->block];
    ULONG steps = 0;
    for (const EuInstr *x = at; x != b.firstEu && x->prev != nullptr && ++steps <= kWriterReach;) {
        x = x->prev;
        if (x->block != at->block || x->function != at->function || scCseWritesAnywhere(x))
            return nullptr;
        if (!(x->opcode & EU_OP_WRITES_DEST) || x->dst.kind != EU_KIND_GENERAL)
            continue;
        if (mask != 0) {
            const ULONG written = x->dst.writeMask & mask;
            if (x->dst.reg == reg && written != 0)
                return written == mask && x->runCount == 0 ? x : nullptr;
            continue;
        }
        const ULONG run = x->runCount > 3 ? 3 : x->runCount;
        for (ULONG k = 0; k <= run; ++k)
            if (((x->dst.reg & ~3u) | ((x->dst.reg + k) & 3u)) == reg)
                return x->runCount == 0 ? x : nullptr;
    }
    return nullptr;
}

// The known value of source k of q: a constant, or a register that a move
// of a known constant sets before q in q's block, its only write in the loop
// (*move: that move, else null).
bool knownSource(ScContext *ctx, const Loop &l, const EuInstr *q, ULONG k, ULONG *v, const EuInstr **move)
{
    *move = nullptr;
    if (constValue(ctx, q->src[k], v))
        return true;
    const EuSource &s = q->src[k];
    if (s.kind != EU_KIND_GENERAL || s.modifier != 0)
        return false;
    const EuInstr *m = writerBefore(l.f, q, s.reg), *only = nullptr;
    if (m == nullptr || (m->opcode != EU_FMOV && m->opcode != EU_MOV) || !plainScalar(m) ||
        m->dst.reg != s.reg || writesOf(l, s.reg, &only) != 1 || only != m || !constValue(ctx, m->src[0], v))
        return false;
    *move = m;
    return true;
}

// An operand whose value is the same everywhere in the loop.
bool invariant(ScContext *ctx, const Loop &l, const EuSource &s)
{
    if (s.kind == EU_KIND_CONST || s.kind == EU_KIND_IMMEDIATE)
        return true;
    if (s.kind != EU_KIND_GENERAL)
        return false;
    const EuInstr *only = nullptr;
    (void)ctx;
    return writesOf(l, s.reg, &only) == 0;
}

// Basic variable: d = b + s (IADD, IADDI), s a constant, d the loop's only
// write of b; not with a shift in d's field (s + (b << k) is no step).
bool basicStep(ScContext *ctx, const Loop &l, const EuInstr *d, ULONG *step)
{
    if ((d->opcode != EU_IADD && d->opcode != EU_IADDI) || !plainScalar(d) || d->intField != 0)
        return false;
    const ULONG b = d->dst.reg;
    ULONG k;
    if (namesReg(d->src[0], b))
        k = 1;
    else if (namesReg(d->src[1], b) && d->opcode == EU_IADD)
        k = 0;
    else
        return false;
    if (!constValue(ctx, d->src[k], step))
        return false;
    const EuInstr *only = nullptr;
    return writesOf(l, b, &only) == 1 && only == d;
}

// One float operation (FADD, FMUL) of a value's computation from the
// register v: v in source pos, the known constant c in the other.
struct FloatOp {
    ULONG op;
    ULONG c;
    ULONG pos;
};
constexpr ULONG kMaxFloatOps = 4;

ULONG evalFloat(ULONG op, ULONG x, ULONG y)
{
    ULONG src[3][4] = {{x, x, x, x}, {y, y, y, y}, {0, 0, 0, 0}};
    ULONG out[4] = {0, 0, 0, 0};
    scEvalConstInstr(0, op, out, false, 0, src);
    return out[0];
}
ULONG applyFloat(const FloatOp &o, ULONG v)
{
    return o.pos == 0 ? evalFloat(o.op, v, o.c) : evalFloat(o.op, o.c, v);
}

// q's float operation on v, when v is source k (0 or 1) and the other
// source a known constant.
bool floatOpOf(ScContext *ctx, const EuInstr *q, ULONG v, ULONG k, FloatOp *o)
{
    if ((q->opcode != EU_FADD && q->opcode != EU_FMUL) || k >= 2 || !namesReg(q->src[k], v))
        return false;
    *o = {q->opcode, 0, k};
    return constValue(ctx, q->src[1 - k], &o->c);
}

// Float basic variable: d = b + s (FADD), or d = c0 x c1 + b (FMAD, which
// rounds the product and then the sum: b + s with s = c0 x c1), s, c0 and
// c1 known constants, d the loop's only write of b.
bool floatStep(ScContext *ctx, const Loop &l, const EuInstr *d, ULONG *step, FloatOp *o)
{
    if ((d->opcode != EU_FADD && d->opcode != EU_FMAD) || !plainScalar(d))
        return false;
    const ULONG b = d->dst.reg;
    ULONG c0 = 0, c1 = 0;
    const EuInstr *held = nullptr;
    if (d->opcode == EU_FMAD) {
        if (!namesReg(d->src[2], b) || !knownSource(ctx, l, d, 0, &c0, &held) ||
            !knownSource(ctx, l, d, 1, &c1, &held))
            return false;
        *o = {EU_FADD, evalFloat(EU_FMUL, c0, c1), 1};
    } else if (!floatOpOf(ctx, d, b, 0, o) && !floatOpOf(ctx, d, b, 1, o)) {
        return false;
    }
    *step = o->c;
    const EuInstr *only = nullptr;
    return writesOf(l, b, &only) == 1 && only == d;
}

// A finite float that is no denormal (where rounding rules could differ).
bool plainFloat(ULONG w)
{
    const ULONG e = w & 0x7F800000u;
    return e != 0x7F800000u && (e != 0 || (w & 0x007FFFFFu) == 0);
}

struct Family {
    EuInstr *step; // b's step d
    ULONG s;       // its constant
    ULONG reg;     // b
    bool isFloat;  // stepped by FADD
    ULONG init;    // float: b's value on entry
    ULONG trips;   // float: the most steps b takes in the loop
    FloatOp by;    // float: the step
};

// An induction record with what the rewrite keeps beside it: for a
// materialized value, n = m x b + a stepped by m x s.
struct Derived {
    ScInduction rec;
    ULONG reg;     // the value's destination (before: computed in the loop)
    ULONG n;       // its own register
    ULONG stepBy;  // m x s
    ULONG stepReg; // m x s held in a register set in the preheader (m unknown), or 0
    EuInstr *def;  // the instruction that computed it, now the move from n
    EuInstr *init; // n's initialisation in the preheader
    EuInstr *bump; // n's step after b's
    ULONG ops;     // float: the computation from b
    FloatOp op[kMaxFloatOps];
    // Whole-register code: the components written, and per component c of
    // them m, a and m x s for the component of b it derives from.
    ULONG mask;
    ULONG vm[4], va[4], vms[4];

    bool mKnown() const { return rec.multiplierKind == EU_KIND_IMMEDIATE; }
    // q, computing the value, becomes the move from n set by init and
    // stepped by bump.
    void rewritten(EuInstr *q, ULONG fresh, EuInstr *setting, EuInstr *stepping)
    {
        reg = q->dst.reg;
        n = fresh;
        def = q;
        init = setting;
        bump = stepping;
    }
    bool aKnown() const { return rec.addendKind == EU_KIND_IMMEDIATE; }
};

// The records of one run of the pass, 64 at first, growing by 64.
struct InductionList {
    Derived *v;
    ULONG count, capacity;
};
constexpr ULONG kInductionGrowth = 64;

// Whether block x lies in the loop headed by h, nested loops included.
bool scLoopContains(ScFunction *f, LONG h, LONG x, ULONG depth)
{
    if (depth > 64 || scValidBlock(f, h) == nullptr)
        return false;
    for (LONG m = f->blocks[h].loopMembers, guard = 0; m >= 0 && guard < static_cast<LONG>(f->blockCapacity);
         m = f->blocks[m].loopNext, ++guard) {
        if (scValidBlock(f, m) == nullptr || (f->blocks[m].flags & SC_BLOCK_REMOVED))
            continue;
        if (m == x)
            return true;
        if (m >= 2 && m != h && f->blocks[m].loopMembers >= 0 && scLoopContains(f, m, x, depth + 1))
            return true;
    }
    return false;
}

// The header of the loop a block lies in: itself when it heads one, 0 when
// it lies in none.
LONG enclosingHeader(ScFunction *f, LONG b)
{
    return f->blocks[b].loopMembers >= 0 ? b : f->blocks[b].loopHeader;
}

// Whether a and b are one block or the shallower (by loop depth) holds the
// other in its loop.
bool scBlocksNested(ScFunction *f, LONG a, LONG b)
{
    if (a == b)
        return true;
    const ULONG da = f->blocks[a].loopDepth, db = f->blocks[b].loopDepth;
    if (da == db)
        return false;
    return da < db ? scLoopContains(f, a, b, 0) : scLoopContains(f, b, a, 0);
}

// Whether record r's defining instruction writes register reg of kind
// (whole-register code: with a mask, components of it; covering it
// wholly when cover).
bool definesRegister(const Derived &r, LONG function, ULONG reg, ULONG kind, ULONG mask, bool cover)
{
    const EuInstr *d = r.rec.def;
    if (d == nullptr || (function >= 0 && d->function != function) || !(d->opcode & EU_OP_WRITES_DEST) ||
        static_cast<ULONG>(d->dst.kind) != kind || d->dst.reg != reg)
        return false;
    const ULONG written = d->dst.writeMask & 15u;
    return mask == 0 || (cover ? (written & mask) == mask : (written & mask) != 0);
}

// The first record whose defining instruction writes reg (of kind; the
// components of mask in whole-register code, 0 otherwise) in a loop nested
// with the loop headed by header, else -1.
LONG scFindInductionInLoop(ScContext *ctx, const InductionList &list, LONG function, LONG header, ULONG reg,
                           ULONG kind, ULONG mask = 0)
{
    ScFunction *f = &ctx->work->functions[function];
    for (ULONG i = 0; i < list.count; ++i)
        if (definesRegister(list.v[i], function, reg, kind, mask, false) &&
            scBlocksNested(f, enclosingHeader(f, list.v[i].rec.def->block), header))
            return static_cast<LONG>(i);
    return -1;
}

// The first live record from `from` on whose defining instruction writes
// reg (of kind; in whole-register code every component of mask), else -1.
LONG scFindInductionByRegister(const InductionList &list, ULONG from, ULONG reg, ULONG kind, ULONG mask = 0)
{
    for (ULONG i = from; i < list.count; ++i)
        if (list.v[i].rec.live && definesRegister(list.v[i], -1, reg, kind, mask, true))
            return static_cast<LONG>(i);
    return -1;
}

// Whether n, set to the derived value on entry and stepped by ms after
// each of b's steps, holds exactly what the loop computes from b after
// every number of steps it can take: float steps round, so this is
// decided by running them.
bool floatExact(const Family &fam, const FloatOp *ops, ULONG count, ULONG ms)
{
    ULONG b = fam.init, n = 0;
    for (ULONG k = 0; k <= fam.trips; ++k) {
        if (k != 0)
            b = applyFloat(fam.by, b);
        ULONG v = b;
        for (ULONG i = 0; i < count; ++i)
            v = applyFloat(ops[i], v);
        n = k == 0 ? v : evalFloat(EU_FADD, n, ms);
        if (n != v || !plainFloat(v) || !plainFloat(b))
            return false;
    }
    return true;
}

constexpr ULONG kMaxDerived = 64;
constexpr ULONG kImulImmediate = 0x82431005u; // IMULLI: b's low half x an immediate's

HRESULT newInstrAfter(ScContext *ctx, EuInstr *after, EuInstr **out)
{
    EuInstr *node = after;
    const HRESULT hr = scInsertEuInstrInBlock(ctx, &node, 0);
    if (hr == S_OK)
        *out = node;
    return hr;
}

void setImmediate(EuSource *s, ULONG value)
{
    memset(s, 0, sizeof(*s));
    s->reg = value;
    s->kind = EU_KIND_IMMEDIATE;
    for (ULONG c = 0; c < 4; ++c) {
        s->swizzle[c] = static_cast<UCHAR>(c);
        s->defLink[c] = s->useLink[c] = -1;
    }
}
void setRegister(EuSource *s, ULONG reg)
{
    setImmediate(s, reg);
    s->kind = EU_KIND_GENERAL;
}

// n = n + stepBy right after anchor; a float step adds the constant operand,
// a step held in a register adds that register.
HRESULT emitBump(ScContext *ctx, EuInstr *anchor, ULONG n, ULONG stepBy, const EuSource *floatStep,
                 ULONG stepReg, EuInstr **out)
{
    EuInstr *node = nullptr;
    const HRESULT hr = newInstrAfter(ctx, anchor, &node);
    if (hr != S_OK)
        return hr;
    node->dst = anchor->dst;
    node->dst.reg = n;
    node->dst.resultModifier = 0;
    setRegister(&node->src[0], n);
    *out = node;
    if (floatStep != nullptr) {
        node->opcode = EU_FADD;
        node->src[1] = *floatStep;
        return S_OK;
    }
    if (stepReg != 0) {
        node->opcode = EU_IADD;
        setRegister(&node->src[1], stepReg);
        return S_OK;
    }
    // A negative step is a subtraction of its magnitude; a step the
    // instruction's 16-bit field cannot hold is added as a literal.
    const bool down = static_cast<LONG>(stepBy) < 0;
    const ULONG magnitude = down ? 0u - stepBy : stepBy;
    const bool inlineStep = magnitude <= 0xFFFFu;
    node->opcode = !inlineStep ? EU_IADD : down ? EU_ISUBI : EU_IADDI;
    setImmediate(&node->src[1], inlineStep ? magnitude : stepBy);
    return S_OK;
}

// A constant slot holding value, found by value or else a free one: false
// when none is free (the value is then no induction).
bool constSlot(ScContext *ctx, ULONG value, EuSource *out)
{
    LONG slot = scFindConstSlotByValue(ctx, value);
    if (slot < 0) {
        slot = scFindFreeConstSlot(ctx);
        if (slot < 0)
            return false;
        scConstSlotReserve(static_cast<ULONG>(slot), ctx);
        scConstSlotSetValue(static_cast<ULONG>(slot), ctx, value);
    }
    setImmediate(out, static_cast<ULONG>(slot));
    out->kind = EU_KIND_CONST;
    return true;
}

// The derived value's computation becomes the move from n.
void turnIntoMove(EuInstr *in, ULONG n)
{
    in->opcode = EU_MOV;
    setRegister(&in->src[0], n);
    setRegister(&in->src[1], 0);
    setRegister(&in->src[2], 0);
    in->dst.resultModifier = 0;
    in->flags &= ~EU_F_SIGNED;
    in->intField = 0;
}

// The low 32 bits of b x x from the 16 x 16 partial products, as the
// integer multiply expansion leaves them:
//   ll = lo b x lo x, lh and hl the cross products (lo b x hi x and
//   hi b x lo x, either operand order), mid = lh + hl, sh = mid << 16,
//   q = sh + ll (or q = ll + (mid << 16) with the shift in q's field);
// b x x modulo 2^32 exactly, with unsigned halves.
struct Product {
    const EuInstr *in[6]; // ll, the two cross products, mid, sh (null when folded), q
    ULONG bSource[3];     // b's source in each partial product
    ULONG qShift;         // q's source read from sh (mid's source 0 from in[1])
    EuSource x;
};

bool sameOperand(const EuSource &a, const EuSource &b)
{
    return a.kind == b.kind && a.reg == b.reg && a.modifier == b.modifier;
}

// Which halves a partial product of b and x multiplies: bit 0 b's high
// half, bit 1 x's high half; -1 when it is no unsigned partial product of
// b and x. x is taken from the first one.
// Whether p is a plain unsigned partial product, and the halves of sources
// 0 and 1 it reads (1 the high one).
bool partialProduct(const EuInstr *p, bool vector, ULONG *hi0, ULONG *hi1)
{
    if (p == nullptr || !plainInstr(p, vector) || (p->flags & EU_F_SIGNED) || p->intField != 0 ||
        p->src[0].modifier != 0 || p->src[1].modifier != 0)
        return false;
    *hi0 = p->opcode == EU_IMULHL;
    *hi1 = p->opcode == EU_IMULLH;
    return p->opcode == EU_IMULLL || p->opcode == EU_IMULLH || p->opcode == EU_IMULHL;
}

int productHalves(const EuInstr *p, ULONG b, EuSource *x, bool first, ULONG *bSource)
{
    ULONG hi0, hi1;
    if (!partialProduct(p, false, &hi0, &hi1))
        return -1;
    const ULONG k = namesReg(p->src[0], b) ? 0u : 1u;
    if (!namesReg(p->src[k], b) || namesReg(p->src[1 - k], b))
        return -1;
    if (first)
        *x = p->src[1 - k];
    else if (!sameOperand(*x, p->src[1 - k]))
        return -1;
    *bSource = k;
    return static_cast<int>(k == 0 ? hi0 | hi1 << 1 : hi1 | hi0 << 1);
}

// Whether b keeps its value from the first partial product to q (all in
// q's block, before it); then out is p with its parts (ll, the cross
// products, mid, sh, q) and q's source read from sh.
bool takeProduct(const ScFunction *f, const EuInstr *const *parts, ULONG b, bool vector, ULONG qShift,
                 Product *p, Product *out)
{
    const EuInstr *q = parts[5], *earliest = nullptr;
    for (const EuInstr *y = q; y != nullptr; y = y == f->blocks[q->block].firstEu ? nullptr : y->prev)
        if (y == parts[0] || y == parts[1] || y == parts[2])
            earliest = y;
    bool bWritten = earliest == nullptr;
    for (const EuInstr *y = earliest; !bWritten && y != q; y = y->next)
        bWritten = (y->opcode & EU_OP_WRITES_DEST) && y->dst.kind == EU_KIND_GENERAL &&
                   (vector ? y->dst.reg == b : (y->dst.reg & ~3u) == (b & ~3u));
    if (bWritten)
        return false;
    for (ULONG i = 0; i < 6; ++i)
        p->in[i] = parts[i];
    p->qShift = qShift;
    *out = *p;
    return true;
}

// Whether q is the low word of b x x, x an operand of unknown or known
// value the caller checks, with b not written between the first partial
// product and q.
bool matchProduct(const ScFunction *f, const EuInstr *q, ULONG b, Product *out)
{
    if (q->opcode != EU_IADD || !plainScalar(q) || q->src[0].kind != EU_KIND_GENERAL ||
        q->src[1].kind != EU_KIND_GENERAL || q->src[0].modifier != 0 || q->src[1].modifier != 0 ||
        (q->intField != 0 && q->intField != 16))
        return false;
    // The shift folded into q's field shifts its source 1 left by 16.
    const bool folded = q->intField == 16;
    for (ULONG k = folded ? 1 : 0; k < 2; ++k) {
        Product p{};
        const EuInstr *sh = folded ? nullptr : writerBefore(f, q, q->src[k].reg);
        if (!folded && (sh == nullptr || sh->opcode != EU_SHLI || !plainScalar(sh) || sh->intField != 0 ||
                        !namesReg(sh->src[0], sh->src[0].reg) || sh->src[1].kind != EU_KIND_IMMEDIATE ||
                        sh->src[1].reg != 16))
            continue;
        const EuInstr *mid = folded ? writerBefore(f, q, q->src[1].reg) : writerBefore(f, sh, sh->src[0].reg);
        if (mid == nullptr || mid->opcode != EU_IADD || !plainScalar(mid) || mid->intField != 0 ||
            !namesReg(mid->src[0], mid->src[0].reg) || !namesReg(mid->src[1], mid->src[1].reg))
            continue;
        const EuInstr *ll = writerBefore(f, q, q->src[1 - k].reg);
        const EuInstr *c0 = writerBefore(f, mid, mid->src[0].reg),
                      *c1 = writerBefore(f, mid, mid->src[1].reg);
        if (productHalves(ll, b, &p.x, true, &p.bSource[0]) != 0)
            continue;
        const int h0 = productHalves(c0, b, &p.x, false, &p.bSource[1]);
        const int h1 = productHalves(c1, b, &p.x, false, &p.bSource[2]);
        if (!((h0 == 1 && h1 == 2) || (h0 == 2 && h1 == 1)) || namesReg(p.x, b))
            continue;
        const EuInstr *const parts[6] = {ll, c0, c1, mid, sh, q};
        if (takeProduct(f, parts, b, false, k, &p, out))
            return true;
    }
    return false;
}

class Reducer
{
  public:
    Reducer(ScContext *c, Loop *l, InductionList *records)
        : ctx(c), loop(l), list(records), count(records->count), loopFirst(records->count),
          fnIndex(static_cast<LONG>(l->f - c->work->functions))
    {
    }

    HRESULT run()
    {
        // Each basic variable of the loop with its derived values.
        // The steps are gathered first: a family's rewrite may remove its step.
        EuInstr *steps[kMaxDerived], *floats[kMaxDerived];
        ULONG n = 0, nf = 0;
        eachInstr(*loop, [&](EuInstr *d) {
            ULONG s = 0;
            // A register a record already describes here (a value stepped
            // for an enclosing loop) is no new family.
            if ((d->opcode & EU_OP_WRITES_DEST) && d->dst.kind == EU_KIND_GENERAL &&
                scFindInductionInLoop(ctx, *list, fnIndex, loop->header, d->dst.reg, EU_KIND_GENERAL) >= 0)
                return;
            if (n < kMaxDerived && basicStep(ctx, *loop, d, &s))
                steps[n++] = d;
            else if (FloatOp o{}; nf < kMaxDerived && floatStep(ctx, *loop, d, &s, &o))
                floats[nf++] = d;
        });
        // Float families first: the most steps they take comes from an
        // integer counter's exit test, read before a rewrite changes it.
        HRESULT hr = S_OK;
        for (ULONG i = 0; hr == S_OK && i < nf; ++i) {
            Family fam{floats[i], 0, floats[i]->dst.reg, true, 0, 0, {}};
            if (floatStep(ctx, *loop, floats[i], &fam.s, &fam.by) && valueOnEntry(fam.reg, &fam.init) &&
                tripBound(floats[i], steps, n, &fam.trips))
                hr = family(fam);
        }
        for (ULONG i = 0; hr == S_OK && i < n; ++i) {
            ULONG s = 0;
            if (basicStep(ctx, *loop, steps[i], &s))
                hr = family({steps[i], s, steps[i]->dst.reg, false, 0, 0, {}});
        }
        if (hr == S_OK && (ctx->options->optH & SC_OPT_H_LOOP_TESTS))
            replaceLoopTest();
        return hr;
    }

  protected:
    Derived &at(ULONG i) { return list->v[i]; }
    const Derived &at(ULONG i) const { return list->v[i]; }

    // Room for one record more (the list grows by 64).
    HRESULT reserveRecord()
    {
        if (count < list->capacity)
            return S_OK;
        return scGrowArray(sizeof(Derived), kInductionGrowth, ctx, reinterpret_cast<void **>(&list->v),
                           &list->capacity) == S_OK
                   ? S_OK
                   : E_OUTOFMEMORY;
    }

    // The family's own record: b itself (m = 1, a = 0).
    HRESULT addBasic(const Family &fam, ULONG *index)
    {
        Derived d{};
        d.rec.family = count;
        d.rec.multiplier = fam.isFloat ? 0x3F800000u : 1u;
        d.rec.multiplierKind = d.rec.addendKind = EU_KIND_IMMEDIATE;
        d.rec.def = fam.step;
        d.rec.integer = fam.isFloat ? 0 : 1;
        d.rec.isSigned = (fam.step->flags & EU_F_SIGNED) != 0;
        d.rec.identity = d.rec.live = 1;
        d.reg = fam.reg;
        const HRESULT hr = reserveRecord();
        if (hr == S_OK) {
            *index = count;
            at(count++) = d;
        }
        return hr;
    }
    // The end of the preheader, where the initialisations go in order.
    HRESULT initNode(EuInstr **out)
    {
        if (cursor == nullptr) {
            const HRESULT hr = scInsertBlockEnd(ctx, loop->f, loop->preheader, &cursor);
            if (hr != S_OK)
                return hr;
            *out = cursor;
            return S_OK;
        }
        const HRESULT hr = newInstrAfter(ctx, cursor, &cursor);
        if (hr == S_OK)
            *out = cursor;
        return hr;
    }

    HRESULT family(const Family &fam)
    {
        HRESULT hr = addBasic(fam, &familyRecord);
        if (hr != S_OK)
            return hr;
        const ULONG first = count;
        // Float products and sums of b and a known constant (a product by
        // zero is none), where stepping n gives exactly what the loop
        // computes.
        eachInstr(*loop, [&](EuInstr *q) {
            if (hr != S_OK || !fam.isFloat || q == fam.step || !plainScalar(q))
                return;
            if (q->opcode == EU_FMAD) {
                // b x c0 + c1 (a product, then a sum), or c0 x c1 + b.
                // A constant a move in the loop holds is moved in the
                // preheader too, for n's first value.
                ULONG c0 = 0, c1 = 0;
                const EuInstr *held[3] = {};
                for (ULONG k = 0; k < 2; ++k)
                    if (namesReg(q->src[k], fam.reg) &&
                        knownSource(ctx, *loop, q, 1 - k, &c0, &held[1 - k]) &&
                        knownSource(ctx, *loop, q, 2, &c1, &held[2])) {
                        if ((c0 & 0x7FFFFFFFu) == 0)
                            return;
                        const FloatOp ops[2] = {{EU_FMUL, c0, k}, {EU_FADD, c1, 0}};
                        hr = materialize(fam, q, fam.reg, fam.reg, evalFloat(EU_FMUL, c0, fam.s), c0, true,
                                         c1, true, ops, 2, nullptr, nullptr, held);
                        return;
                    }
                held[0] = held[1] = held[2] = nullptr;
                if (namesReg(q->src[2], fam.reg) && knownSource(ctx, *loop, q, 0, &c0, &held[0]) &&
                    knownSource(ctx, *loop, q, 1, &c1, &held[1])) {
                    const FloatOp op{EU_FADD, evalFloat(EU_FMUL, c0, c1), 1};
                    hr = materialize(fam, q, fam.reg, fam.reg, fam.s, 0x3F800000u, true, op.c, true, &op, 1,
                                     nullptr, nullptr, held);
                }
                return;
            }
            for (ULONG k = 0; k < 2; ++k) {
                FloatOp op{};
                if (!floatOpOf(ctx, q, fam.reg, k, &op))
                    continue;
                const bool product = q->opcode == EU_FMUL;
                if (product && (op.c & 0x7FFFFFFFu) == 0)
                    return;
                const ULONG ms = product ? evalFloat(EU_FMUL, op.c, fam.s) : fam.s;
                hr = materialize(fam, q, fam.reg, fam.reg, ms, product ? op.c : 0x3F800000u, true,
                                 product ? 0 : op.c, true, &op, 1);
                return;
            }
        });
        // Products b x 2^k (shifts left by a constant).
        eachInstr(*loop, [&](EuInstr *q) {
            ULONG k = 0;
            if (hr != S_OK || fam.isFloat || q->opcode != EU_SHLI || !plainScalar(q) ||
                !namesReg(q->src[0], fam.reg) || !constValue(ctx, q->src[1], &k) || k >= 32)
                return;
            hr = materialize(fam, q, fam.reg, fam.reg, fam.s << k, 1u << k, true, 0, true);
        });
        // Low words of b x x (x invariant), as the multiply expansion
        // computes them: b x x modulo 2^32, stepped by s x x whatever values
        // b takes, integer adds wrapping alike.
        // (Only where some low partial product reads b.)
        bool anyProduct = false;
        eachInstr(*loop, [&](const EuInstr *q) {
            anyProduct |=
                q->opcode == EU_IMULLL && (namesReg(q->src[0], fam.reg) || namesReg(q->src[1], fam.reg));
        });
        eachInstr(*loop, [&](EuInstr *q) {
            Product p{};
            if (hr != S_OK || fam.isFloat || !anyProduct || !matchProduct(loop->f, q, fam.reg, &p))
                return;
            const ULONG before = count;
            auto sweep = [&] {
                if (hr == S_OK && count != before)
                    sweepBefore(fam, q);
            };
            const EuSource &x = p.x;
            if ((x.kind != EU_KIND_GENERAL && x.kind != EU_KIND_CONST && x.kind != EU_KIND_IMMEDIATE) ||
                !invariant(ctx, *loop, x))
                return;
            ULONG c = 0;
            if (constValue(ctx, x, &c)) {
                if (c != 0) // a product by 0 is no induction
                    hr = materialize(fam, q, fam.reg, fam.reg, fam.s * c, c, true, 0, true, nullptr, 0,
                                     nullptr, &p);
                sweep();
                return;
            }
            // x unknown here: s x x is the same computation before the loop.
            RegStep rs{0, nullptr, 0, {}};
            if (constSlot(ctx, fam.s, &rs.s))
                hr = materialize(fam, q, fam.reg, fam.reg, 0, x.reg, false, 0, true, nullptr, 0, &rs, &p);
            sweep();
        });
        // Partial products of b's low half and a constant's half (IMULLL,
        // IMULLI, IMULLH): K x b exactly, K that half, where every value b
        // holds in the loop is its own low half (signed or unsigned by the
        // product's marker), which the exit test and b's first value bound.
        ExitTest e{};
        const bool bounded = !fam.isFloat && exitTest(fam, &e);
        int fits[2] = {-1, -1}; // unsigned, signed: not yet known
        eachInstr(*loop, [&](EuInstr *q) {
            const bool high = q->opcode == EU_IMULLH;
            if (hr != S_OK || !bounded || !plainScalar(q) ||
                (q->opcode != EU_IMULLL && q->opcode != kImulImmediate && !high))
                return;
            // A partial product of a whole product stepped above is read no more.
            if (q->src[0].modifier != 0 || q->src[1].modifier != 0 || unread(q->dst.reg, nullptr))
                return;
            const bool isSigned = (q->flags & EU_F_SIGNED) != 0;
            auto half = [&](ULONG x) {
                return isSigned ? static_cast<LONG>(x) >= -0x8000 && static_cast<LONG>(x) <= 0x7FFF
                                : x <= 0xFFFFu;
            };
            int &fit = fits[isSigned ? 1 : 0];
            ULONG c = 0;
            if (!(namesReg(q->src[0], fam.reg) && constValue(ctx, q->src[1], &c)) &&
                !(q->opcode == EU_IMULLL && namesReg(q->src[1], fam.reg) && constValue(ctx, q->src[0], &c))) {
                // A half H of an invariant register x, unknown here: the
                // product is b x H, stepped by s x H, which the same
                // instruction computes before the loop with s in b's place
                // when s is its own half too.
                const ULONG bs = namesReg(q->src[0], fam.reg) ? 0u : 1u;
                const EuSource &x = q->src[1 - bs];
                if (q->opcode == kImulImmediate || (high && bs != 0) || !namesReg(q->src[bs], fam.reg) ||
                    (x.kind != EU_KIND_GENERAL && x.kind != EU_KIND_CONST) || namesReg(x, fam.reg) ||
                    !invariant(ctx, *loop, x) || !half(fam.s))
                    return;
                if (fit < 0)
                    fit = valuesInLoop(fam, e, half);
                RegStep rs{0, q, bs, {}};
                if (fit == 1 && constSlot(ctx, fam.s, &rs.s))
                    hr = materialize(fam, q, fam.reg, fam.reg, 0, x.reg, false, 0, true, nullptr, 0, &rs);
                return;
            }
            if (fit < 0)
                fit = valuesInLoop(fam, e, half);
            const ULONG h16 = high ? c >> 16 : c & 0xFFFFu;
            const ULONG m = isSigned ? static_cast<ULONG>(static_cast<LONG>(static_cast<int16_t>(h16))) : h16;
            if (fit == 1 && m != 0)
                hr = materialize(fam, q, fam.reg, fam.reg, fam.s * m, m, true, 0, true);
        });
        // Sums of a materialized value and an invariant, in the same block
        // after it, with neither its register nor b written in between.
        if (hr == S_OK)
            hr = eachAfter(first, fam.step, [&](const Derived &t, EuInstr *q) {
                const bool sub = q->opcode == EU_ISUB || q->opcode == EU_ISUBI;
                const bool immediate = q->opcode == EU_IADDI || q->opcode == EU_ISUBI;
                if (fam.isFloat && q->opcode == EU_FADD && plainScalar(q) && q->dst.reg != t.reg &&
                    t.ops < kMaxFloatOps) {
                    // A float sum of t and a known constant.
                    for (ULONG k = 0; k < 2; ++k) {
                        FloatOp ops[kMaxFloatOps];
                        if (!floatOpOf(ctx, q, t.reg, k, &ops[t.ops]))
                            continue;
                        for (ULONG j = 0; j < t.ops; ++j)
                            ops[j] = t.op[j];
                        hr =
                            materialize(fam, q, t.reg, t.n, t.stepBy, t.rec.multiplier, true,
                                        evalFloat(EU_FADD, t.rec.addend, ops[t.ops].c), true, ops, t.ops + 1);
                        break;
                    }
                } else if (!fam.isFloat && (sub || q->opcode == EU_IADD || q->opcode == EU_IADDI) &&
                           plainScalar(q) && q->intField == 0 && q->dst.reg != t.reg) {
                    // (A shift in q's field would shift one of the terms.)
                    for (ULONG k = 0; k < 2; ++k) {
                        // t may be negated or subtracted (o - t: stepped by
                        // the negated step), or o subtracted from it.
                        const EuSource &v = q->src[k];
                        if (v.kind != EU_KIND_GENERAL || v.reg != t.reg || v.modifier > 1 ||
                            !invariant(ctx, *loop, q->src[1 - k]) || (k == 1 && immediate))
                            continue;
                        const ULONG sign = (v.modifier == 1) != (sub && k == 1) ? ~0u : 1u;
                        const ULONG otherSign = sub && k == 0 ? ~0u : 1u;
                        ULONG a = 0;
                        const bool known = constValue(ctx, q->src[1 - k], &a);
                        // A step held in a register is taken as it is.
                        const RegStep rs{t.stepReg, nullptr, 0, {}};
                        if (t.stepReg == 0 || sign == 1u)
                            hr = materialize(fam, q, t.reg, t.n, t.stepBy * sign, t.rec.multiplier * sign,
                                             t.mKnown(),
                                             t.aKnown() && known ? t.rec.addend * sign + a * otherSign : 0,
                                             t.aKnown() && known, nullptr, 0, t.stepReg != 0 ? &rs : nullptr);
                        break;
                    }
                }
                return hr;
            });
        if (hr == S_OK)
            dropUnread(first, &fam);
        return hr;
    }

    // The readers right after each computation take n (component code,
    // with fam), and the computation goes when nothing reads its register
    // any more; then n's step goes when nothing in the loop reads n, and
    // its record is n's setting in the preheader.
    void dropUnread(ULONG first, const Family *fam)
    {
        for (ULONG i = count; i-- > first;) {
            Derived &t = at(i);
            if (fam != nullptr)
                redirect(*fam, t);
            if (unread(t.reg, nullptr)) {
                scRemoveEuInstr(t.def->function, t.def, ctx, &loop->f->blocks[t.def->block]);
                t.def = nullptr;
            }
        }
        for (ULONG i = count; i-- > first;) {
            Derived &t = at(i);
            if (!readInLoop(t.n, t.bump)) {
                scRemoveEuInstr(t.bump->function, t.bump, ctx, &loop->f->blocks[t.bump->block]);
                t.bump = nullptr;
                t.rec.def = t.init;
            }
        }
    }

    // The most steps a float variable stepped by fstep takes in the loop:
    // those of an integer counter stepped in the same block (so no more
    // often), whose exit test leaves after a known number of its steps.
    bool tripBound(const EuInstr *fstep, EuInstr *const *steps, ULONG n, ULONG *trips) const
    {
        for (ULONG i = 0; i < n; ++i) {
            Family fam{steps[i], 0, steps[i]->dst.reg, false, 0, 0, {}};
            ExitTest e{};
            if (steps[i]->block == fstep->block && steps[i]->function == fstep->function &&
                basicStep(ctx, *loop, steps[i], &fam.s) && exitTest(fam, &e) &&
                valuesInLoop(
                    fam, e, [](ULONG) { return true; }, trips))
                return true;
        }
        return false;
    }

    // The value a register holds on entry to the loop: its last write in
    // the preheader, a move of a known constant.
    bool valueOnEntry(ULONG reg, ULONG *v) const
    {
        const ScBlock &p = loop->f->blocks[loop->preheader];
        for (const EuInstr *x = p.lastEu; x != nullptr; x = x == p.firstEu ? nullptr : x->prev) {
            if (scCseWritesAnywhere(x))
                return false;
            if (!(x->opcode & EU_OP_WRITES_DEST) || x->dst.kind != EU_KIND_GENERAL ||
                (x->dst.reg & ~3u) != (reg & ~3u))
                continue;
            const ULONG run = x->runCount > 3 ? 3 : x->runCount;
            bool writes = false;
            for (ULONG k = 0; k <= run; ++k)
                writes |= ((x->dst.reg & ~3u) | ((x->dst.reg + k) & 3u)) == reg;
            if (!writes)
                continue;
            return x->dst.reg == reg && x->runCount == 0 && (x->opcode == EU_MOV || x->opcode == EU_FMOV) &&
                   x->dst.resultModifier == 0 && x->dst.shift == 0 && !guardedInstr(x) &&
                   constValue(ctx, x->src[0], v);
        }
        return false;
    }

    static bool compareInt(LONG cc, ULONG x, ULONG y, bool isSigned)
    {
        ULONG src[3][4] = {{x, x, x, x}, {y, y, y, y}, {0, 0, 0, 0}};
        ULONG out[4] = {0, 0, 0, 0};
        return scEvalConstInstr(0, EU_IB, out, isSigned, cc, src) && out[0] != 0;
    }

    // The loop's test of b against a constant bound, at the end of its
    // header, becomes a test of a stepped value n = m x b + a against
    // m x bound + a. Only where every value b takes at the test until the
    // loop leaves gives the same answer both ways (no 32-bit wrap changes
    // the order), which needs b's first value, its step, the bound, m and
    // a to be known.
    static constexpr LONG kSwapped[7] = {0, 4, 2, 6, 1, 5, 3};

    // The loop's exit test of b: the header's conditional branch comparing b
    // (cc, b on the left) with a known bound, b's value on entry known and b
    // stepped once per test.
    struct ExitTest {
        EuInstr *br;
        LONG cc;
        ULONG bound, init;
        bool takenLeaves, isSigned;
    };
    bool exitTest(const Family &fam, ExitTest *t) const
    {
        ScFunction *f = loop->f;
        const ScBlock &h = f->blocks[loop->header];
        EuInstr *br = h.lastEu;
        if (br == nullptr || br->opcode != EU_IB || br->condCode < 1 || br->condCode > 6 ||
            guardedInstr(br) || br->runCount != 0 || br->src[0].modifier != 0 || br->src[1].modifier != 0)
            return false;
        const LONG stepBlock = fam.step->block;
        if (stepBlock != loop->header && f->blocks[stepBlock].loopHeader != loop->header)
            return false; // stepped inside an inner loop: more than once per test
        // b on the left: a bound on the left swaps the comparison.
        LONG cc = br->condCode;
        ULONG j = 0;
        if (namesReg(br->src[1], fam.reg) && !namesReg(br->src[0], fam.reg)) {
            j = 1;
            cc = kSwapped[cc];
        } else if (!namesReg(br->src[0], fam.reg) || namesReg(br->src[1], fam.reg)) {
            return false;
        }
        const EuSource &bs = br->src[1 - j];
        ULONG bound = 0, init = 0;
        if (!constValue(ctx, bs, &bound) &&
            !(bs.kind == EU_KIND_GENERAL && invariant(ctx, *loop, bs) && valueOnEntry(bs.reg, &bound)))
            return false;
        if (!valueOnEntry(fam.reg, &init))
            return false;
        // Which way leaves the loop.
        const bool takenLeaves = !inLoop(*loop, h.succ[1]) && inLoop(*loop, h.succ[0]);
        const bool fallLeaves = inLoop(*loop, h.succ[1]) && !inLoop(*loop, h.succ[0]);
        if (!takenLeaves && !fallLeaves)
            return false;
        *t = {br, cc, bound, init, takenLeaves, (br->flags & EU_F_SIGNED) != 0};
        return true;
    }

    // Whether every value b holds inside the loop is accepted: its first
    // value, then one step at a time up to the first value after it that
    // the test leaves on (a step inside the loop cannot pass it: the next
    // test sees each new value).
    template <typename F>
    bool valuesInLoop(const Family &fam, const ExitTest &e, F accept, ULONG *steps = nullptr) const
    {
        ULONG x = e.init;
        for (ULONG k = 0; k < (1u << 16); ++k, x += fam.s) {
            if (!accept(x))
                return false;
            if (k != 0 && compareInt(e.cc, x, e.bound, e.isSigned) == e.takenLeaves) {
                if (steps != nullptr)
                    *steps = k;
                return true;
            }
        }
        return false;
    }

    // A value of family k the loop steps anyway (the test costs no step
    // more), with m and a known: the newest first, none from rank on.
    LONG steppedValue(ULONG k, ULONG before) const
    {
        for (ULONG i = before; i-- > loopFirst;) {
            const Derived &t = at(i);
            if (i != k && t.rec.family == k && t.rec.materialized && t.rec.integer && t.mKnown() &&
                t.aKnown() && t.rec.multiplier != 0 && t.bump != nullptr && readInLoop(t.n, t.bump))
                return static_cast<LONG>(i);
        }
        return -1;
    }

    // The family whose basic variable a branch source names: its own
    // record, its step and the step's constant.
    bool familyOf(const EuSource &src, ULONG *k, Family *fam) const
    {
        if (src.kind != EU_KIND_GENERAL || src.modifier != 0)
            return false;
        const LONG r = scFindInductionByRegister(*list, loopFirst, src.reg, EU_KIND_GENERAL);
        if (r < 0)
            return false;
        const Derived &b = at(static_cast<ULONG>(r));
        if (!b.rec.identity || !b.rec.integer || b.rec.family != static_cast<ULONG>(r) || b.rec.materialized)
            return false;
        *k = static_cast<ULONG>(r);
        *fam = {b.rec.def, 0, src.reg, false, 0, 0, {}};
        return basicStep(ctx, *loop, b.rec.def, &fam->s);
    }

    // The loop's exit test of a basic variable b becomes a test of a value
    // n = m x b + a stepped beside it: against m x bound + a for a bound
    // the loop never changes, or, for a test of two variables, against the
    // value of the other's family with the same m and a. Only where every
    // pair of values the test sees until the loop leaves gives the same
    // answer both ways (no 32-bit wrap changes the order), which needs the
    // first values, the steps, the bound, m and a to be known.
    void replaceLoopTest()
    {
        const ScBlock &h = loop->f->blocks[loop->header];
        EuInstr *br = h.lastEu;
        if (br == nullptr || br->opcode != EU_IB || count == loopFirst)
            return;
        ULONG k[2] = {0, 0};
        Family fam[2]{};
        const bool named[2] = {familyOf(br->src[0], &k[0], &fam[0]), familyOf(br->src[1], &k[1], &fam[1])};
        for (ULONG j = 0; j < 2; ++j)
            if (named[j] && !named[1 - j] && replaceTest(fam[j], k[j]))
                return;
        if (named[0] && named[1] && k[0] != k[1])
            replacePairTest(br, fam, k);
    }

    // Whether the test (cc of b against bound) and the transformed one (ncc
    // of m x b + a against nbound) answer alike for every value of b the
    // test sees: its first value, then one step per iteration, up to the
    // first one after it that leaves.
    static bool sameAnswers(LONG cc, ULONG init, ULONG step, ULONG bound, bool isSigned, bool takenLeaves,
                            ULONG m, ULONG a, LONG ncc, ULONG nbound)
    {
        constexpr ULONG kMaxChecked = 1u << 16;
        bool agree = true, left = false;
        ULONG x = init;
        for (ULONG s = 0; agree && !left && s < kMaxChecked; ++s, x += step) {
            const bool was = compareInt(cc, x, bound, isSigned);
            agree = was == compareInt(ncc, m * x + a, nbound, isSigned);
            left = s != 0 && was == takenLeaves;
        }
        return agree && left;
    }

    // The same for a test of two variables stepped equally often (from
    // init[0] by s0 and init[1] by s1) against the test of m x b0 + a and
    // m x b1 + a.
    static bool samePairAnswers(LONG cc, const ULONG *init, ULONG s0, ULONG s1, bool isSigned,
                                bool takenLeaves, ULONG m, ULONG a, LONG ncc)
    {
        constexpr ULONG kMaxChecked = 1u << 16;
        bool agree = true, left = false;
        ULONG x0 = init[0], x1 = init[1];
        for (ULONG s = 0; agree && !left && s < kMaxChecked; ++s, x0 += s0, x1 += s1) {
            const bool was = compareInt(cc, x0, x1, isSigned);
            agree = was == compareInt(ncc, m * x0 + a, m * x1 + a, isSigned);
            left = s != 0 && was == takenLeaves;
        }
        return agree && left;
    }

    bool replaceTest(const Family &fam, ULONG k)
    {
        ExitTest e{};
        if (!exitTest(fam, &e))
            return false;
        EuInstr *br = e.br;
        const LONG cc = e.cc;
        const ULONG bound = e.bound, init = e.init;
        const bool takenLeaves = e.takenLeaves, isSigned = e.isSigned;
        for (LONG i = steppedValue(k, count); i >= 0; i = steppedValue(k, static_cast<ULONG>(i))) {
            const Derived &t = at(static_cast<ULONG>(i));
            const ULONG m = t.rec.multiplier, a = t.rec.addend;
            const LONG ncc = static_cast<LONG>(m) < 0 ? kSwapped[cc] : cc;
            const ULONG nbound = m * bound + a;
            if (!sameAnswers(cc, init, fam.s, bound, isSigned, takenLeaves, m, a, ncc, nbound))
                continue;
            br->condCode = ncc;
            setRegister(&br->src[0], t.n);
            setImmediate(&br->src[1], nbound);
            dropDeadStep(fam, k);
            return true;
        }
        return false;
    }

    // A test of two basic variables, b0 (source 0) against b1, stepped in
    // one block (so equally often) at the loop's own level, both first
    // values known: the test compares n0 and n1 of the two families when
    // both have the same known m and a.
    void replacePairTest(EuInstr *br, const Family *fam, const ULONG *k)
    {
        const ScBlock &h = loop->f->blocks[loop->header];
        const LONG stepBlock = fam[0].step->block;
        if (br->condCode < 1 || br->condCode > 6 || guardedInstr(br) || br->runCount != 0 ||
            fam[1].step->block != stepBlock || fam[1].step->function != fam[0].step->function ||
            (stepBlock != loop->header && loop->f->blocks[stepBlock].loopHeader != loop->header))
            return;
        ULONG init[2];
        if (!valueOnEntry(fam[0].reg, &init[0]) || !valueOnEntry(fam[1].reg, &init[1]))
            return;
        const bool takenLeaves = !inLoop(*loop, h.succ[1]) && inLoop(*loop, h.succ[0]);
        const bool fallLeaves = inLoop(*loop, h.succ[1]) && !inLoop(*loop, h.succ[0]);
        if (!takenLeaves && !fallLeaves)
            return;
        const LONG cc = br->condCode;
        const bool isSigned = (br->flags & EU_F_SIGNED) != 0;
        for (LONG i = steppedValue(k[0], count); i >= 0; i = steppedValue(k[0], static_cast<ULONG>(i))) {
            const Derived &t0 = at(static_cast<ULONG>(i));
            for (LONG j = steppedValue(k[1], count); j >= 0; j = steppedValue(k[1], static_cast<ULONG>(j))) {
                const Derived &t1 = at(static_cast<ULONG>(j));
                const ULONG m = t0.rec.multiplier, a = t0.rec.addend;
                if (t1.rec.multiplier != m || t1.rec.addend != a)
                    continue;
                const LONG ncc = static_cast<LONG>(m) < 0 ? kSwapped[cc] : cc;
                if (!samePairAnswers(cc, init, fam[0].s, fam[1].s, isSigned, takenLeaves, m, a, ncc))
                    continue;
                br->condCode = ncc;
                setRegister(&br->src[0], t0.n);
                setRegister(&br->src[1], t1.n);
                dropDeadStep(fam[0], k[0]);
                dropDeadStep(fam[1], k[1]);
                return;
            }
        }
    }

    // b's step goes when nothing but the step reads b, apart from what the
    // preheader reads after setting b (its value on entry, which the step
    // never changes there).
    void dropDeadStep(const Family &fam, ULONG k)
    {
        const ScBlock &p = loop->f->blocks[loop->preheader];
        const EuInstr *set = nullptr;
        for (const EuInstr *x = p.lastEu; x != nullptr && set == nullptr;
             x = x == p.firstEu ? nullptr : x->prev)
            if ((x->opcode & EU_OP_WRITES_DEST) && x->dst.kind == EU_KIND_GENERAL && x->dst.reg == fam.reg)
                set = x;
        if (set == nullptr)
            return;
        const LONG fn = set->function, pb = loop->preheader;
        bool afterSet = false;
        auto allowed = [&](const EuInstr *in) {
            if (in == fam.step)
                return true;
            if (in->function != fn || in->block != pb)
                return false;
            // Preheader instructions after the setting one.
            afterSet = false;
            for (const EuInstr *x = set->next; x != nullptr && x->block == pb && x->function == fn;
                 x = x->next)
                if (x == in) {
                    afterSet = true;
                    break;
                }
            return afterSet;
        };
        if (!unread(fam.reg, allowed))
            return;
        scRemoveEuInstr(fam.step->function, fam.step, ctx, &loop->f->blocks[fam.step->block]);
        at(k).rec.def = nullptr; // b is stepped no more
        at(k).rec.live = 0;
    }

    // Visits, for each record from first on, the instructions after its
    // computation in its block (its sums), up to b's step, a write of its
    // register or one that may write any register; stops at a failure.
    template <typename F> HRESULT eachAfter(ULONG first, const EuInstr *step, F visit)
    {
        HRESULT hr = S_OK;
        for (ULONG i = first; hr == S_OK && i < count; ++i) {
            const Derived t = at(i);
            for (EuInstr *q = t.def->next;
                 hr == S_OK && q != nullptr && q->block == t.def->block && q->function == t.def->function;
                 q = q->next) {
                hr = visit(t, q);
                if (q == step ||
                    ((q->opcode & EU_OP_WRITES_DEST) && q->dst.kind == EU_KIND_GENERAL &&
                     q->dst.reg == t.reg && (!vector || (q->dst.writeMask & t.mask) != 0)) ||
                    scCseWritesAnywhere(q) || q == loop->f->blocks[q->block].lastEu)
                    break;
            }
        }
        return hr;
    }

    bool isBump(const EuInstr *x) const
    {
        for (ULONG i = 0; i < count; ++i)
            if (at(i).bump == x)
                return true;
        return false;
    }

    // Reads of the derived register after its computation, in its block,
    // while n still holds its value, read n.
    void redirect(const Family &fam, const Derived &t)
    {
        ScBlock &b = loop->f->blocks[t.def->block];
        for (EuInstr *x = t.def->next; x != nullptr && x != b.lastEu->next; x = x->next) {
            if (x == fam.step || isBump(x) || scCseWritesAnywhere(x))
                break;
            for (ULONG k = 0; k < 3; ++k) {
                EuSource &src = x->src[k];
                if (euSourcePresent(x, k) && x->runCount == 0 && src.kind == EU_KIND_GENERAL &&
                    src.reg == t.reg) {
                    src.reg = t.n;
                    for (ULONG c = 0; c < 4; ++c)
                        src.defLink[c] = src.useLink[c] = -1;
                }
            }
            if ((x->opcode & EU_OP_WRITES_DEST) && x->dst.kind == EU_KIND_GENERAL &&
                (x->dst.reg & ~3u) == (t.reg & ~3u))
                break;
        }
    }

    // One register: the same four components (whole registers in
    // whole-register code).
    bool sameRegister(ULONG x, ULONG reg) const { return vector ? x == reg : (x & ~3u) == (reg & ~3u); }

    bool readInLoop(ULONG reg, const EuInstr *except) const
    {
        bool read = false;
        eachInstr(*loop, [&](const EuInstr *x) {
            for (ULONG k = 0; k < 3 && x != except; ++k)
                read |= euSourcePresent(x, k) &&
                        (x->src[k].kind == EU_KIND_INDEXED ||
                         (x->src[k].kind == EU_KIND_GENERAL && sameRegister(x->src[k].reg, reg)));
        });
        return read;
    }

    // Whether no instruction of any function reads the temporary, other
    // than those `except` allows.
    template <typename F> bool unread(ULONG reg, F except) const
    {
        if (reg >= SC_REG_INPUT_BASE)
            return false;
        for (ULONG fi = 0; fi < ctx->functionCount; ++fi)
            for (const EuInstr *in = ctx->work->functions[fi].firstEu; in != nullptr; in = in->next)
                for (ULONG k = 0; k < 3; ++k) {
                    if (!euSourcePresent(in, k))
                        continue;
                    const EuSource &src = in->src[k];
                    if ((src.kind == EU_KIND_INDEXED || src.kind == EU_KIND_INDEXED_CONST ||
                         (src.kind == EU_KIND_GENERAL && sameRegister(src.reg, reg))) &&
                        !except(in))
                        return false;
                }
        return true;
    }
    bool unread(ULONG reg, std::nullptr_t) const
    {
        return unread(reg, [](const EuInstr *) { return false; });
    }

    // A step m x s whose m is held in a register: a register already set
    // (reg), or one set in the preheader by `of` with the constant s in place
    // of b (source bSource).
    struct RegStep {
        ULONG reg;
        const EuInstr *of;
        ULONG bSource;
        EuSource s;
    };

    // A copy of q at the end of the preheader writing a fresh register, its
    // operands unlinked.
    HRESULT preheaderCopy(const EuInstr *q, EuInstr **out, ULONG *reg)
    {
        HRESULT hr = scNewMiddleTemp(ctx, reg);
        if (hr == S_OK)
            hr = initNode(out);
        if (hr != S_OK)
            return hr;
        EuInstr *c = *out;
        const LONG function = c->function, block = c->block;
        scCopyEuInstr(c, q);
        c->function = function;
        c->block = block;
        c->dst = q->dst;
        c->dst.reg = *reg;
        for (ULONG k = 0; k < 3; ++k)
            for (ULONG i = 0; i < 4; ++i)
                c->src[k].defLink[i] = c->src[k].useLink[i] = -1;
        return S_OK;
    }

    // What a stepped product (q, now the move from n) leaves unread before
    // it goes: its partial products, shifts and adds, and the high word
    // nothing reads (dead-code elimination keeps every add for the carry it
    // may leave), an add only where no instruction after it reads its
    // carry; nothing the records name.
    void sweepBefore(const Family &fam, const EuInstr *q)
    {
        auto pure = [](ULONG op) {
            return op == EU_IMULLL || op == EU_IMULLH || op == EU_IMULHL || op == EU_IMULHH ||
                   op == EU_IADD || op == EU_IADDC || op == EU_SHLI || op == EU_SHRI || op == EU_FMOV ||
                   op == EU_MOV;
        };
        auto recorded = [&](const EuInstr *x) {
            for (ULONG i = loopFirst; i < count; ++i)
                if (at(i).def == x || at(i).bump == x || at(i).init == x || at(i).rec.def == x)
                    return true;
            return x == fam.step;
        };
        ScBlock &b = loop->f->blocks[q->block];
        for (bool changed = true; changed;) {
            changed = false;
            EuInstr *x = q == b.firstEu ? nullptr : q->prev;
            for (ULONG k = 0; x != nullptr && k < kWriterReach; ++k) {
                EuInstr *prev = x == b.firstEu ? nullptr : x->prev;
                if (pure(x->opcode) && plainInstr(x, vector) && !recorded(x) && scEuInstrRemovable(x) &&
                    !(x->next != nullptr && euTakesAccumulator(x, x->next)) && unread(x->dst.reg, nullptr) &&
                    !(scSetsCarry(x->opcode) && scCarryReadAfter(x, scCarryComponents(x, vector), vector))) {
                    scRemoveEuInstr(x->function, x, ctx, &b);
                    changed = true;
                }
                x = prev;
            }
        }
    }

    // The whole product computed again at the end of the preheader, with b
    // (or, when bIn is given, that operand in b's place): its last
    // instruction and register.
    HRESULT copyProduct(const Product &p, const EuSource *bIn, EuInstr **last, ULONG *result)
    {
        EuInstr *c[6] = {};
        ULONG reg[6] = {};
        for (ULONG i = 0; i < 6; ++i) {
            const HRESULT hr = p.in[i] == nullptr ? S_OK : preheaderCopy(p.in[i], &c[i], &reg[i]);
            if (hr != S_OK)
                return hr;
        }
        for (ULONG i = 0; i < 3 && bIn != nullptr; ++i) {
            // In whole-register code the operand keeps its selectors.
            EuSource &b = c[i]->src[p.bSource[i]];
            const EuSource was = b;
            b = *bIn;
            if (vector) {
                memcpy(b.swizzle, was.swizzle, sizeof(b.swizzle));
                b.swizzleSlot = was.swizzleSlot;
            }
        }
        c[3]->src[0].reg = reg[1];
        c[3]->src[1].reg = reg[2];
        if (c[4] != nullptr)
            c[4]->src[0].reg = reg[3];
        c[5]->src[p.qShift].reg = c[4] != nullptr ? reg[4] : reg[3];
        c[5]->src[1 - p.qShift].reg = reg[0];
        *last = c[5];
        *result = reg[5];
        return S_OK;
    }

    // n gets q's value computed in the preheader (q's operands, with from in
    // place of the variable's register), n += stepBy after b's step, and q
    // becomes the move from n.
    HRESULT materialize(const Family &fam, EuInstr *q, ULONG replaced, ULONG from, ULONG stepBy, ULONG m,
                        bool mKnown, ULONG a, bool aKnown, const FloatOp *ops = nullptr, ULONG nops = 0,
                        const RegStep *rs = nullptr, const Product *prod = nullptr,
                        const EuInstr *const *held = nullptr)
    {
        const EuInstr *only = nullptr;
        if (writesOf(*loop, q->dst.reg, &only) != 1 || only != q || (rs == nullptr && stepBy == 0))
            return S_OK;
        // q becomes a move, and n's step (an add of a middle-pass register,
        // component 0) follows the anchor: neither may take a carry away
        // from the instruction that reads it.
        EuInstr *anchor = fam.step;
        for (ULONG i = 0; i < count; ++i)
            if (at(i).bump != nullptr && at(i).bump->prev != nullptr && isBumpAfter(fam.step, at(i).bump))
                anchor = at(i).bump;
        if ((scSetsCarry(q->opcode) && scCarryReadAfter(q, scCarryComponents(q, false), false)) ||
            scCarryReadAfter(anchor, 1u, false))
            return S_OK;
        // A float step: only where it is exact, and in a constant slot.
        EuSource floatStep{};
        if (fam.isFloat && (!floatExact(fam, ops, nops, stepBy) || !constSlot(ctx, stepBy, &floatStep)))
            return S_OK;
        // Room for the record first: nothing is half done when there is none.
        HRESULT hr = reserveRecord();
        if (hr != S_OK)
            return hr;
        // m x s in a register: set before the loop.
        ULONG stepReg = rs != nullptr ? rs->reg : 0;
        if (rs != nullptr && prod != nullptr) {
            EuInstr *ms = nullptr;
            hr = copyProduct(*prod, &rs->s, &ms, &stepReg);
            if (hr != S_OK)
                return hr;
        } else if (rs != nullptr && rs->of != nullptr) {
            EuInstr *ms = nullptr;
            hr = preheaderCopy(rs->of, &ms, &stepReg);
            if (hr != S_OK)
                return hr;
            ms->src[rs->bSource] = rs->s;
        }
        // The moves of constants q reads from registers, for the copy of q.
        ULONG heldReg[3] = {};
        for (ULONG k = 0; k < 3 && held != nullptr; ++k) {
            EuInstr *mv = nullptr;
            if (held[k] != nullptr && (hr = preheaderCopy(held[k], &mv, &heldReg[k])) != S_OK)
                return hr;
        }
        ULONG n = 0;
        EuInstr *init = nullptr, *bump = nullptr;
        hr = prod != nullptr ? copyProduct(*prod, nullptr, &init, &n) : preheaderCopy(q, &init, &n);
        if (hr != S_OK)
            return hr;
        for (ULONG k = 0; k < 3; ++k)
            if (heldReg[k] != 0)
                init->src[k].reg = heldReg[k];
        for (ULONG k = 0; k < 3 && prod == nullptr; ++k)
            if (euSourcePresent(q, k) && q->src[k].kind == EU_KIND_GENERAL && q->src[k].reg == replaced)
                init->src[k].reg = from;
        // The step right after b's, after the steps placed there before.
        hr = emitBump(ctx, anchor, n, stepBy, fam.isFloat ? &floatStep : nullptr, stepReg, &bump);
        if (hr != S_OK)
            return hr;
        Derived &t = at(count++);
        t = Derived{};
        t.rec.family = familyRecord;
        t.rec.multiplier = mKnown ? m : 0;
        t.rec.multiplierKind = mKnown ? EU_KIND_IMMEDIATE : EU_KIND_GENERAL;
        t.rec.addend = aKnown ? a : 0;
        t.rec.addendKind = aKnown ? EU_KIND_IMMEDIATE : EU_KIND_GENERAL;
        t.rec.def = bump; // n's step writes the value's register now
        t.rec.integer = fam.isFloat ? 0 : 1;
        t.rec.isSigned = (q->flags & EU_F_SIGNED) != 0;
        t.rec.identity = mKnown && aKnown && m == (fam.isFloat ? 0x3F800000u : 1u) && a == 0;
        t.rec.live = t.rec.materialized = 1;
        t.rewritten(q, n, init, bump);
        t.stepBy = stepBy;
        t.stepReg = stepReg;
        t.ops = nops;
        for (ULONG i = 0; i < nops; ++i)
            t.op[i] = ops[i];
        turnIntoMove(q, n);
        return S_OK;
    }

    bool isBumpAfter(const EuInstr *step, const EuInstr *bump) const
    {
        for (const EuInstr *x = step->next; x != nullptr; x = x->next) {
            if (x == bump)
                return true;
            if (!isBump(x))
                return false;
        }
        return false;
    }

    ScContext *ctx;
    Loop *loop;
    InductionList *list;
    ULONG &count;
    const ULONG loopFirst; // this loop's first record
    const LONG fnIndex;
    ULONG familyRecord = 0; // the current family's own record
    EuInstr *cursor = nullptr;
    bool vector = false; // whole-register code
};

// ---- Whole-register code (geometry shaders) ------------------------------------
// Every register is four components and every operand selects, per written
// component, the component it reads. A family is the components of b one
// instruction steps, each by its own constant; a value derived from it is,
// per component c it writes, m[c] x b[sel c] + a[c], and its register n is
// stepped by the vector m x s, held in a constant register of its own.

ULONG vecMask(const EuInstr *in)
{
    return in->dst.writeMask & 15u;
}

// Whether operand s reads component register reg with the identity
// selectors over mask, without modifier.
bool vecNames(const EuSource &s, ULONG reg, ULONG mask)
{
    if (s.kind != EU_KIND_GENERAL || s.reg != reg || s.modifier != 0)
        return false;
    for (ULONG c = 0; c < 4; ++c)
        if ((mask >> c & 1u) && (s.swizzle[c] & 3u) != c)
            return false;
    return true;
}

// The components of its register an operand reads for the components of mask.
ULONG vecReads(const EuSource &s, ULONG mask)
{
    ULONG r = 0;
    for (ULONG c = 0; c < 4; ++c)
        if (mask >> c & 1u)
            r |= 1u << (s.swizzle[c] & 3u);
    return r;
}

// The known value an operand gives component c (through its selector).
bool vecValue(ScContext *ctx, const EuSource &s, ULONG c, ULONG *v)
{
    const ULONG sel = s.swizzle[c & 3u] & 3u;
    if (s.kind == EU_KIND_IMMEDIATE_VECTOR && s.modifier == 0) {
        *v = s.imm[sel];
        return true;
    }
    if (s.kind != EU_KIND_CONST)
        return constValue(ctx, s, v);
    EuSource one = s;
    one.reg = 4 * s.reg + sel;
    return s.reg < SC_CONST_GROUPS * 16u && constValue(ctx, one, v);
}

// Instructions of the loop writing a component of mask of register reg.
ULONG vecWritesOf(const Loop &l, ULONG reg, ULONG mask, const EuInstr **only)
{
    ULONG n = 0;
    eachInstr(l, [&](const EuInstr *in) {
        if (scCseWritesAnywhere(in)) {
            n += 2;
            return;
        }
        const ULONG written = vecMask(in) != 0 ? vecMask(in) : 15u;
        if ((in->opcode & EU_OP_WRITES_DEST) && in->dst.kind == EU_KIND_GENERAL && in->dst.reg == reg &&
            (written & mask) != 0) {
            ++n;
            *only = in;
        }
    });
    return n;
}

// An operand whose components read for mask are the same everywhere in the loop.
bool vecInvariant(const Loop &l, const EuSource &s, ULONG mask)
{
    if (s.kind == EU_KIND_CONST || s.kind == EU_KIND_IMMEDIATE || s.kind == EU_KIND_IMMEDIATE_VECTOR)
        return true;
    const EuInstr *only = nullptr;
    return s.kind == EU_KIND_GENERAL && vecWritesOf(l, s.reg, vecReads(s, mask), &only) == 0;
}

struct VecFamily {
    EuInstr *step; // b's step
    ULONG reg;     // b
    ULONG mask;    // the components it steps
    ULONG s[4];    // their steps
};

// Basic variable: b.mask = b + s (IADD, IADDI), s a constant per
// component, b read through the identity selectors, the loop's only write
// of those components.
bool vecBasicStep(ScContext *ctx, const Loop &l, EuInstr *d, VecFamily *fam)
{
    if ((d->opcode != EU_IADD && d->opcode != EU_IADDI) || !plainInstr(d, true) || d->intField != 0)
        return false;
    const ULONG b = d->dst.reg, w = vecMask(d);
    ULONG k;
    if (vecNames(d->src[0], b, w))
        k = 1;
    else if (d->opcode == EU_IADD && vecNames(d->src[1], b, w))
        k = 0;
    else
        return false;
    *fam = VecFamily{d, b, w, {}};
    for (ULONG c = 0; c < 4; ++c)
        if ((w >> c & 1u) && !vecValue(ctx, d->src[k], c, &fam->s[c]))
            return false;
    const EuInstr *only = nullptr;
    return vecWritesOf(l, b, w, &only) == 1 && only == d;
}

// The components of b an operand reads for the components of mask (sel),
// all of them in the family's.
bool vecFrom(const EuSource &v, const VecFamily &fam, ULONG mask, ULONG *sel)
{
    if (v.kind != EU_KIND_GENERAL || v.reg != fam.reg || v.modifier != 0)
        return false;
    for (ULONG c = 0; c < 4; ++c) {
        sel[c] = v.swizzle[c] & 3u;
        if ((mask >> c & 1u) && !(fam.mask >> sel[c] & 1u))
            return false;
    }
    return true;
}

// Whether partial product p multiplies b (read as sel gives, or as the first
// gave) and x (the first one's, read alike), and which halves: bit 0 b's
// high half, bit 1 x's; -1 when it is no such unsigned partial product.
int vecHalves(const EuInstr *p, const VecFamily &fam, ULONG mask, Product *out, ULONG *sel, bool first,
              ULONG slot)
{
    ULONG hi0, hi1;
    if (!partialProduct(p, true, &hi0, &hi1) || (vecMask(p) & mask) != mask)
        return -1;
    const ULONG k = p->src[0].kind == EU_KIND_GENERAL && p->src[0].reg == fam.reg ? 0u : 1u;
    ULONG mine[4];
    const EuSource &x = p->src[1 - k];
    if (!vecFrom(p->src[k], fam, mask, mine) || (x.kind == EU_KIND_GENERAL && x.reg == fam.reg))
        return -1;
    for (ULONG c = 0; c < 4; ++c)
        if ((mask >> c & 1u) &&
            ((!first && mine[c] != sel[c]) || (!first && (x.swizzle[c] & 3u) != (out->x.swizzle[c] & 3u))))
            return -1;
    if (first) {
        for (ULONG c = 0; c < 4; ++c)
            sel[c] = mine[c];
        out->x = x;
    } else if (!sameOperand(out->x, x)) {
        return -1;
    }
    out->bSource[slot] = k;
    return static_cast<int>(k == 0 ? hi0 | hi1 << 1 : hi1 | hi0 << 1);
}

// Whether q is the low word of b x x over its components, as the multiply
// expansion computes it (see Product), every part writing those components
// and reading the one before through the identity selectors.
bool vecProduct(const ScFunction *f, const EuInstr *q, const VecFamily &fam, Product *out, ULONG *sel)
{
    const ULONG w = vecMask(q);
    if (q->opcode != EU_IADD || !plainInstr(q, true) || !vecNames(q->src[0], q->src[0].reg, w) ||
        !vecNames(q->src[1], q->src[1].reg, w) || (q->intField != 0 && q->intField != 16))
        return false;
    const bool folded = q->intField == 16;
    for (ULONG k = folded ? 1 : 0; k < 2; ++k) {
        Product p{};
        const EuInstr *sh = folded ? nullptr : writerBefore(f, q, q->src[k].reg, w);
        if (!folded && (sh == nullptr || sh->opcode != EU_SHLI || !plainInstr(sh, true) ||
                        sh->intField != 0 || !vecNames(sh->src[0], sh->src[0].reg, w) ||
                        sh->src[1].kind != EU_KIND_IMMEDIATE || sh->src[1].reg != 16))
            continue;
        const EuInstr *mid =
            folded ? writerBefore(f, q, q->src[1].reg, w) : writerBefore(f, sh, sh->src[0].reg, w);
        if (mid == nullptr || mid->opcode != EU_IADD || !plainInstr(mid, true) || mid->intField != 0 ||
            !vecNames(mid->src[0], mid->src[0].reg, w) || !vecNames(mid->src[1], mid->src[1].reg, w))
            continue;
        const EuInstr *ll = writerBefore(f, q, q->src[1 - k].reg, w);
        const EuInstr *c0 = writerBefore(f, mid, mid->src[0].reg, w),
                      *c1 = writerBefore(f, mid, mid->src[1].reg, w);
        if (vecHalves(ll, fam, w, &p, sel, true, 0) != 0)
            continue;
        const int h0 = vecHalves(c0, fam, w, &p, sel, false, 1),
                  h1 = vecHalves(c1, fam, w, &p, sel, false, 2);
        if (!((h0 == 1 && h1 == 2) || (h0 == 2 && h1 == 1)))
            continue;
        const EuInstr *const parts[6] = {ll, c0, c1, mid, sh, q};
        if (takeProduct(f, parts, fam.reg, true, k, &p, out))
            return true;
    }
    return false;
}

class VecReducer : public Reducer
{
  public:
    VecReducer(ScContext *c, Loop *l, InductionList *records) : Reducer(c, l, records) { vector = true; }

    HRESULT run()
    {
        // The steps are gathered first: a family's rewrite may remove its step.
        EuInstr *steps[kMaxDerived];
        ULONG n = 0;
        eachInstr(*loop, [&](EuInstr *d) {
            VecFamily fam{};
            if (n < kMaxDerived && vecBasicStep(ctx, *loop, d, &fam) &&
                scFindInductionInLoop(ctx, *list, fnIndex, loop->header, fam.reg, EU_KIND_GENERAL, fam.mask) <
                    0)
                steps[n++] = d;
        });
        HRESULT hr = S_OK;
        for (ULONG i = 0; hr == S_OK && i < n; ++i) {
            VecFamily fam{};
            if (vecBasicStep(ctx, *loop, steps[i], &fam))
                hr = family(fam);
        }
        if (hr == S_OK && (ctx->options->optH & SC_OPT_H_LOOP_TESTS))
            hr = replaceLoopTest();
        return hr;
    }

  private:
    HRESULT family(const VecFamily &fam)
    {
        Derived d{};
        d.rec.family = count;
        d.rec.multiplier = 1;
        d.rec.multiplierKind = d.rec.addendKind = EU_KIND_IMMEDIATE;
        d.rec.def = fam.step;
        d.rec.integer = 1;
        d.rec.isSigned = (fam.step->flags & EU_F_SIGNED) != 0;
        d.rec.identity = d.rec.live = 1;
        d.rec.selectors = 0x03020100u;
        d.reg = fam.reg;
        d.mask = fam.mask;
        for (ULONG c = 0; c < 4; ++c) {
            d.vm[c] = 1;
            d.vms[c] = fam.s[c];
        }
        HRESULT hr = reserveRecord();
        if (hr != S_OK)
            return hr;
        familyRecord = count;
        at(count++) = d;
        const ULONG first = count;
        const ULONG none[4] = {0, 0, 0, 0};
        // Shifts of b left by a constant per component: b x 2^k.
        eachInstr(*loop, [&](EuInstr *q) {
            const ULONG w = vecMask(q);
            ULONG sel[4] = {}, m[4] = {}, k = 0;
            if (hr != S_OK || q == fam.step || (q->opcode != EU_SHL && q->opcode != EU_SHLI) ||
                !plainInstr(q, true) || q->intField != 0 || !vecFrom(q->src[0], fam, w, sel))
                return;
            for (ULONG c = 0; c < 4; ++c) {
                if (!(w >> c & 1u))
                    continue;
                if (!vecValue(ctx, q->src[1], c, &k) || k >= 32)
                    return;
                m[c] = 1u << k;
            }
            hr = materialize(fam, q, fam.reg, fam.reg, sel, m, none, true, nullptr);
        });
        // Low words of b x x, x a constant per component: b x x modulo 2^32,
        // whatever values b takes. A zero component is no induction.
        bool anyProduct = false;
        eachInstr(*loop, [&](const EuInstr *q) {
            anyProduct |=
                q->opcode == EU_IMULLL && ((q->src[0].kind == EU_KIND_GENERAL && q->src[0].reg == fam.reg) ||
                                           (q->src[1].kind == EU_KIND_GENERAL && q->src[1].reg == fam.reg));
        });
        eachInstr(*loop, [&](EuInstr *q) {
            Product p{};
            ULONG sel[4] = {}, m[4] = {};
            if (hr != S_OK || !anyProduct || !vecProduct(loop->f, q, fam, &p, sel))
                return;
            const ULONG w = vecMask(q);
            bool known = true;
            for (ULONG c = 0; c < 4; ++c)
                if (w >> c & 1u) {
                    known = known && vecValue(ctx, p.x, c, &m[c]);
                    if (known && m[c] == 0)
                        return;
                }
            // x unknown here: an invariant whose step s x x the expansion
            // computes before the loop with s in b's place.
            if (!known && !((p.x.kind == EU_KIND_GENERAL || p.x.kind == EU_KIND_CONST) && p.x.modifier == 0 &&
                            vecInvariant(*loop, p.x, w)))
                return;
            const ULONG before = count;
            hr = materialize(fam, q, fam.reg, fam.reg, sel, m, none, true, &p, !known);
            if (hr == S_OK && count != before)
                sweepBefore(Family{fam.step, 0, fam.reg, false, 0, 0, {}}, q);
        });
        // Sums and differences of a materialized value and an invariant, in
        // the same block after it, with neither its register nor b written
        // in between.
        if (hr == S_OK)
            hr = eachAfter(first, fam.step, [&](const Derived &t, EuInstr *q) {
                const bool sub = q->opcode == EU_ISUB || q->opcode == EU_ISUBI;
                const bool immediate = q->opcode == EU_IADDI || q->opcode == EU_ISUBI;
                const ULONG w = vecMask(q);
                if ((sub || q->opcode == EU_IADD || q->opcode == EU_IADDI) && plainInstr(q, true) &&
                    q->intField == 0 && q->dst.reg != t.reg)
                    for (ULONG k = 0; k < 2; ++k) {
                        const EuSource &v = q->src[k];
                        if (v.kind != EU_KIND_GENERAL || v.reg != t.reg || v.modifier > 1 ||
                            (k == 1 && immediate) || !vecInvariant(*loop, q->src[1 - k], w))
                            continue;
                        if ((vecReads(v, w) & t.mask) != vecReads(v, w))
                            break;
                        const ULONG sign = (v.modifier == 1) != (sub && k == 1) ? ~0u : 1u;
                        const ULONG otherSign = sub && k == 0 ? ~0u : 1u;
                        ULONG sel[4] = {}, m[4] = {}, a[4] = {}, o[4] = {};
                        bool known = t.aKnown();
                        for (ULONG c = 0; c < 4; ++c) {
                            if (!(w >> c & 1u))
                                continue;
                            const ULONG j = v.swizzle[c] & 3u;
                            known = known && vecValue(ctx, q->src[1 - k], c, &o[c]);
                            sel[c] = t.rec.selectors >> (8 * j) & 3u;
                            m[c] = t.vm[j] * sign;
                            a[c] = known ? t.va[j] * sign + o[c] * otherSign : 0;
                        }
                        // A step held in a register is taken as it is.
                        if (t.stepReg == 0 || sign == 1u)
                            hr = materialize(fam, q, t.reg, t.n, sel, m, a, known, nullptr, false, t.stepReg);
                        break;
                    }
                return hr;
            });
        // The moves nothing reads go, and the steps of what they read.
        if (hr == S_OK)
            dropUnread(first, nullptr);
        return hr;
    }

    // The swizzle-table entry of source k of node, as its selectors are.
    HRESULT swizzleSlot(EuInstr *node, ULONG k)
    {
        const LONG slot = scGetSwizzleSlot(ctx, node, k, 1);
        if (slot < 0)
            return slot == -1 ? E_OUTOFMEMORY : slot;
        node->src[k].swizzleSlot = slot;
        return S_OK;
    }

    // n gets q's value computed in the preheader (q's operands, with from in
    // place of replaced), n += m x s right after b's step (the steps in a
    // free constant register), and q becomes the move from n. With
    // byRegister, m x s is the product's expansion computed before the loop
    // with s (a free constant register) in b's place; with held, a register
    // already holds it. Either way m is unknown here.
    HRESULT materialize(const VecFamily &fam, EuInstr *q, ULONG replaced, ULONG from, const ULONG *sel,
                        const ULONG *m, const ULONG *a, bool aKnown, const Product *prod,
                        bool byRegister = false, ULONG held = 0)
    {
        const ULONG w = vecMask(q);
        const EuInstr *only = nullptr;
        if (vecWritesOf(*loop, q->dst.reg, w, &only) != 1 || only != q || q->dst.reg == fam.reg)
            return S_OK;
        const bool mKnown = !byRegister && held == 0;
        ULONG ms[4] = {0, 0, 0, 0};
        bool steps = !mKnown;
        for (ULONG c = 0; c < 4 && mKnown; ++c)
            if (w >> c & 1u) {
                ms[c] = m[c] * fam.s[sel[c]];
                steps |= ms[c] != 0;
            }
        if (!steps)
            return S_OK;
        // Neither q's move nor n's step may take a carry from its reader.
        EuInstr *anchor = fam.step;
        for (ULONG i = 0; i < count; ++i)
            if (at(i).bump != nullptr && isBumpAfter(fam.step, at(i).bump))
                anchor = at(i).bump;
        if ((scSetsCarry(q->opcode) && scCarryReadAfter(q, w, true)) || scCarryReadAfter(anchor, w, true))
            return S_OK;
        const LONG stepConst = held != 0 ? 0 : scFindFreeConstReg(ctx);
        if (stepConst < 0)
            return S_OK;
        HRESULT hr = reserveRecord();
        if (hr != S_OK)
            return hr;
        ULONG stepReg = held;
        if (byRegister) {
            ULONG sv[4] = {0, 0, 0, 0};
            for (ULONG j = 0; j < 4; ++j)
                sv[j] = fam.mask >> j & 1u ? fam.s[j] : 0;
            scDefineConstReg(ctx, sv, static_cast<ULONG>(stepConst));
            EuSource sIn{};
            setImmediate(&sIn, static_cast<ULONG>(stepConst));
            sIn.kind = EU_KIND_CONST;
            EuInstr *last = nullptr;
            if ((hr = copyProduct(*prod, &sIn, &last, &stepReg)) != S_OK)
                return hr;
        } else if (held == 0) {
            scDefineConstReg(ctx, ms, static_cast<ULONG>(stepConst));
        }
        ULONG n = 0;
        EuInstr *init = nullptr, *bump = nullptr;
        hr = prod != nullptr ? copyProduct(*prod, nullptr, &init, &n) : preheaderCopy(q, &init, &n);
        if (hr != S_OK)
            return hr;
        for (ULONG k = 0; k < 3 && prod == nullptr; ++k)
            if (euSourcePresent(q, k) && q->src[k].kind == EU_KIND_GENERAL && q->src[k].reg == replaced)
                init->src[k].reg = from;
        if ((hr = newInstrAfter(ctx, anchor, &bump)) != S_OK)
            return hr;
        bump->opcode = EU_IADD;
        bump->dst = q->dst;
        bump->dst.reg = n;
        bump->dst.resultModifier = 0;
        setRegister(&bump->src[0], n);
        setImmediate(&bump->src[1], stepReg != 0 ? stepReg : static_cast<ULONG>(stepConst));
        bump->src[1].kind = stepReg != 0 ? EU_KIND_GENERAL : EU_KIND_CONST;
        if ((hr = swizzleSlot(bump, 0)) != S_OK || (hr = swizzleSlot(bump, 1)) != S_OK)
            return hr;
        Derived &t = at(count++);
        t = Derived{};
        t.rec.family = familyRecord;
        t.rec.multiplierKind = mKnown ? EU_KIND_IMMEDIATE : EU_KIND_GENERAL;
        t.rec.addendKind = aKnown ? EU_KIND_IMMEDIATE : EU_KIND_GENERAL;
        t.rec.def = bump;
        t.stepReg = stepReg;
        t.rec.integer = 1;
        t.rec.isSigned = (q->flags & EU_F_SIGNED) != 0;
        t.rec.live = t.rec.materialized = 1;
        t.rec.identity = aKnown && mKnown;
        for (ULONG c = 0; c < 4; ++c)
            if (w >> c & 1u) {
                t.rec.selectors |= sel[c] << (8 * c);
                t.rec.identity &= m[c] == 1 && a[c] == 0 && sel[c] == c;
                t.vm[c] = m[c];
                t.va[c] = a[c];
                t.vms[c] = ms[c];
            }
        t.rewritten(q, n, init, bump);
        t.mask = w;
        scCseTurnIntoMove(q, n, EU_KIND_GENERAL, true);
        return swizzleSlot(q, 0);
    }

    // The value a component of a register holds on entry to the loop: its
    // last write in the preheader, a move of a known constant.
    bool valueOnEntry(ULONG reg, ULONG c, ULONG *v) const
    {
        const ScBlock &p = loop->f->blocks[loop->preheader];
        for (const EuInstr *x = p.lastEu; x != nullptr; x = x == p.firstEu ? nullptr : x->prev) {
            if (scCseWritesAnywhere(x))
                return false;
            if (!(x->opcode & EU_OP_WRITES_DEST) || x->dst.kind != EU_KIND_GENERAL || x->dst.reg != reg ||
                !((vecMask(x) != 0 ? vecMask(x) : 15u) >> c & 1u))
                continue;
            return (x->opcode == EU_MOV || x->opcode == EU_FMOV) && plainInstr(x, true) &&
                   vecValue(ctx, x->src[0], c, v);
        }
        return false;
    }

    // The header's test of component sel of b against a constant bound
    // becomes a test of component c of a value n stepped beside it, where n's
    // c derives from b's sel, against m[c] x bound + a[c]: only where every
    // value the test sees until the loop leaves answers alike (no wrap, and
    // no zero multiplier, which would make the test constant).
    HRESULT replaceLoopTest()
    {
        const ScBlock &h = loop->f->blocks[loop->header];
        EuInstr *br = h.lastEu;
        if (br == nullptr || br->opcode != EU_IB || count == loopFirst || br->condCode < 1 ||
            br->condCode > 6 || guardedInstr(br) || br->runCount != 0 || br->src[0].modifier != 0 ||
            br->src[1].modifier != 0)
            return S_OK;
        const bool takenLeaves = !inLoop(*loop, h.succ[1]) && inLoop(*loop, h.succ[0]);
        const bool fallLeaves = inLoop(*loop, h.succ[1]) && !inLoop(*loop, h.succ[0]);
        if (!takenLeaves && !fallLeaves)
            return S_OK;
        const bool isSigned = (br->flags & EU_F_SIGNED) != 0;
        for (ULONG j = 0; j < 2; ++j) {
            const EuSource &v = br->src[j];
            const ULONG sigma = v.swizzle[0] & 3u;
            ULONG bound = 0, init = 0;
            if (v.kind != EU_KIND_GENERAL || !vecValue(ctx, br->src[1 - j], 0, &bound))
                continue;
            const LONG r = scFindInductionByRegister(*list, loopFirst, v.reg, EU_KIND_GENERAL, 1u << sigma);
            if (r < 0)
                continue;
            const ULONG k = static_cast<ULONG>(r);
            const Derived &b = at(k);
            VecFamily fam{};
            if (!b.rec.identity || b.rec.family != k || b.rec.materialized ||
                !vecBasicStep(ctx, *loop, b.rec.def, &fam) || !valueOnEntry(fam.reg, sigma, &init))
                continue;
            const LONG stepBlock = fam.step->block;
            if (stepBlock != loop->header && loop->f->blocks[stepBlock].loopHeader != loop->header)
                continue; // stepped inside an inner loop: more than once per test
            const LONG cc = j == 1 ? kSwapped[br->condCode] : br->condCode;
            for (ULONG i = count; i-- > loopFirst;) {
                const Derived &t = at(i);
                if (i == k || t.rec.family != k || !t.rec.materialized || !t.mKnown() || !t.aKnown() ||
                    t.bump == nullptr)
                    continue;
                for (ULONG c = 0; c < 4; ++c) {
                    if (!(t.mask >> c & 1u) || (t.rec.selectors >> (8 * c) & 3u) != sigma)
                        continue;
                    const ULONG m = t.vm[c], a = t.va[c], nbound = m * bound + a;
                    const LONG ncc = static_cast<LONG>(m) < 0 ? kSwapped[cc] : cc;
                    if (!sameAnswers(cc, init, fam.s[sigma], bound, isSigned, takenLeaves, m, a, ncc, nbound))
                        continue;
                    if (!readComponent(br, 0, t.n, c))
                        return S_OK;
                    br->condCode = ncc;
                    setImmediate(&br->src[1], nbound);
                    dropDeadStep(Family{fam.step, 0, fam.reg, false, 0, 0, {}}, k);
                    return S_OK;
                }
            }
        }
        replacePairTest(br, takenLeaves, isSigned);
        return S_OK;
    }

    // Branch source j reads component c of n (its only selector there), when
    // the swizzle table has room; else it stays as it was.
    bool readComponent(EuInstr *br, ULONG j, ULONG n, ULONG c)
    {
        const EuSource old = br->src[j];
        setRegister(&br->src[j], n);
        for (UCHAR &s : br->src[j].swizzle)
            s = static_cast<UCHAR>(c);
        const LONG slot = scGetSwizzleSlot(ctx, br, j, 0);
        if (slot < 0) {
            br->src[j] = old;
            return false;
        }
        br->src[j].swizzleSlot = slot;
        return true;
    }

    // A test of components of two basic variables (sel[0] of b0 against
    // sel[1] of b1), stepped in one block (so equally often) at the loop's
    // own level, both first values known: it compares components of values
    // of the two families with the same known m and a, where every pair of
    // values the test sees answers alike.
    void replacePairTest(EuInstr *br, bool takenLeaves, bool isSigned)
    {
        ULONG k[2], sel[2], init[2];
        VecFamily fam[2]{};
        for (ULONG j = 0; j < 2; ++j) {
            const EuSource &v = br->src[j];
            sel[j] = v.swizzle[0] & 3u;
            const LONG r =
                v.kind == EU_KIND_GENERAL
                    ? scFindInductionByRegister(*list, loopFirst, v.reg, EU_KIND_GENERAL, 1u << sel[j])
                    : -1;
            if (r < 0)
                return;
            k[j] = static_cast<ULONG>(r);
            const Derived &b = at(k[j]);
            if (!b.rec.identity || b.rec.family != k[j] || b.rec.materialized ||
                !vecBasicStep(ctx, *loop, b.rec.def, &fam[j]) || !valueOnEntry(fam[j].reg, sel[j], &init[j]))
                return;
        }
        const LONG stepBlock = fam[0].step->block;
        if (k[0] == k[1] || fam[1].step->block != stepBlock ||
            fam[1].step->function != fam[0].step->function ||
            (stepBlock != loop->header && loop->f->blocks[stepBlock].loopHeader != loop->header))
            return;
        // The stepped components of family k that derive from component c
        // of its variable: record index x 4 + component.
        auto values = [&](ULONG j, ULONG *out) {
            ULONG n = 0;
            for (ULONG i = count; i-- > loopFirst;)
                for (ULONG c = 0; c < 4 && n < 16; ++c) {
                    const Derived &t = at(i);
                    if (i != k[j] && t.rec.family == k[j] && t.rec.materialized && t.mKnown() && t.aKnown() &&
                        t.bump != nullptr && (t.mask >> c & 1u) &&
                        (t.rec.selectors >> (8 * c) & 3u) == sel[j])
                        out[n++] = 4 * i + c;
                }
            return n;
        };
        ULONG first[16], second[16];
        const ULONG n0 = values(0, first), n1 = values(1, second);
        const LONG cc = br->condCode;
        for (ULONG x = 0; x < n0; ++x)
            for (ULONG y = 0; y < n1; ++y) {
                const Derived &t0 = at(first[x] / 4), &t1 = at(second[y] / 4);
                const ULONG c0 = first[x] % 4, c1 = second[y] % 4;
                const ULONG m = t0.vm[c0], a = t0.va[c0];
                if (t1.vm[c1] != m || t1.va[c1] != a)
                    continue;
                const LONG ncc = static_cast<LONG>(m) < 0 ? kSwapped[cc] : cc;
                if (!samePairAnswers(cc, init, fam[0].s[sel[0]], fam[1].s[sel[1]], isSigned, takenLeaves, m,
                                     a, ncc))
                    continue;
                const EuSource old = br->src[0];
                if (!readComponent(br, 0, t0.n, c0))
                    return;
                if (!readComponent(br, 1, t1.n, c1)) {
                    br->src[0] = old;
                    return;
                }
                br->condCode = ncc;
                for (ULONG j = 0; j < 2; ++j)
                    dropDeadStep(Family{fam[j].step, 0, fam[j].reg, false, 0, 0, {}}, k[j]);
                return;
            }
    }
};

// The one block outside the loop that enters it, when it leads only into the header.
LONG preheaderOf(const Loop &l)
{
    const ScBlock &h = l.f->blocks[l.header];
    LONG outside = -1;
    for (ULONG i = 0; i < SC_MAX_PREDECESSORS && h.pred[i] != -1; ++i) {
        if (inLoop(l, h.pred[i]) || h.pred[i] == l.header)
            continue;
        if (outside >= 0)
            return -1;
        outside = h.pred[i];
    }
    const ScBlock *p = scValidBlock(l.f, outside);
    if (outside < 2 || p == nullptr || p->lastEu == nullptr || p->succ[0] != l.header || p->succ[1] != -1)
        return -1;
    return outside;
}

} // namespace

HRESULT scStrengthReduceLoops(ScContext *ctx)
{
    if (!(ctx->options->optL & SC_OPT_L_REDUNDANCY) ||
        !(ctx->options->optL & SC_OPT_L_MATERIALIZE_INDUCTIONS))
        return S_OK;
    ScWork *w = ctx->work;
    InductionList list{nullptr, 0, 0};
    if (scGrowArray(sizeof(Derived), kInductionGrowth, ctx, reinterpret_cast<void **>(&list.v),
                    &list.capacity) != S_OK)
        return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    for (ULONG fi = 0; hr == S_OK && fi < ctx->functionCount; ++fi) {
        ScFunction *f = &w->functions[fi];
        if (f->blocks == nullptr)
            continue;
        void *mem = nullptr;
        if (scAlloc(&mem, (f->blockCapacity + 1) * sizeof(LONG), ctx) != S_OK) {
            hr = E_OUTOFMEMORY;
            break;
        }
        for (ULONG h = 2; hr == S_OK && h < f->blockCapacity && (f->blocks[h].flags & SC_BLOCK_VALID); ++h) {
            if ((f->blocks[h].flags & SC_BLOCK_REMOVED) || f->blocks[h].loopMembers < 0)
                continue;
            Loop l{f, static_cast<LONG>(h), -1, static_cast<LONG *>(mem), 0};
            l.members[l.count++] = static_cast<LONG>(h);
            collect(f, static_cast<LONG>(h), &l, f->blockCapacity, 0);
            l.preheader = preheaderOf(l);
            if (l.preheader < 0)
                continue;
            if (scIsGeometry(ctx)) {
                VecReducer r(ctx, &l, &list);
                hr = r.run();
            } else {
                Reducer r(ctx, &l, &list);
                hr = r.run();
            }
        }
        scFree(&mem, ctx->options);
    }
    scFreeTyped(&list.v, ctx->options);
    return hr;
}
