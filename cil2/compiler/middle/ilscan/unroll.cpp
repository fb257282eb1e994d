// SM4 counted-loop unrolling on the IL. A loop of the shape LOOP, compare of
// the counter with a bound, BREAKC, body, step, ENDLOOP, whose initial value,
// step and bound are known, is counted by running its control in the loop's
// own arithmetic; it is then replaced by one copy of the body per iteration
// (each after a move of that iteration's counter) or, when that is too long,
// its body is repeated inside the loop. Loops bounded by a constant-buffer
// value are recorded with the buffer reads their counter indexes.
#include "compiler/core/il_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/core/pool.h"
#include "compiler/core/work_tables.h"
#include "compiler/middle/eval/eval.h"
#include "compiler/middle/ilscan/ilscan.h"

#include <cstring>

namespace
{

constexpr ULONG kUrLevels = 192;
constexpr ULONG kUrMaxTrips = 1024;
constexpr ULONG kUrFullLimit = 513;   // m x n below it: full unrolling
constexpr ULONG kUrPartialLimit = 512; // m x factor at most it
constexpr ULONG kUrCopied = 0x8;       // node flag of a copied node
constexpr ULONG kOptHIlUnroll = 0x40000;
constexpr ULONG kOptHCbReport = 0x2000000;

enum : ULONG {
    kUrAdd = 128,
    kUrBreak = 130,
    kUrBreakc = 131,
    kUrCase = 134,
    kUrContinue = 135,
    kUrContinuec = 136,
    kUrElse = 146,
    kUrEndif = 149,
    kUrEndloop = 150,
    kUrEndswitch = 151,
    kUrFtoi = 155,
    kUrGe = 157,
    kUrIadd = 158,
    kUrIf = 159,
    kUrIge = 161,
    kUrIlt = 162,
    kUrIshl = 169,
    kUrItof = 171,
    kUrLoop = 176,
    kUrLt = 177,
    kUrMov = 182,
    kUrSwitch = 204,
    kUrUlt = 207,
    kUrUge = 208,
    kUrUmul = 209,
};

struct UrLevel {
    ULONG continued;
    IlInstr *loop; // null for a SWITCH level
    ULONG breaks;
};

// One register component of the IL.
struct UrComponent {
    ULONG type, reg, slot, comp;
};

bool urFlow(ULONG op)
{
    switch (op) {
    case kUrBreak: case kUrBreakc: case IL_OP_SM4_CALL: case IL_OP_SM4_CALLC: case kUrCase: case kUrContinue:
    case kUrContinuec: case 138: case kUrElse: case kUrEndif: case kUrEndloop: case kUrEndswitch: case kUrIf:
    case IL_OP_SM4_LABEL: case kUrLoop: case IL_OP_SM4_RET: case 191: case kUrSwitch:
        return true;
    default:
        return false;
    }
}

bool urTwoDests(ULONG op)
{
    return op == IL_OP_SM4_IMUL || op == IL_OP_SM4_SINCOS || op == IL_OP_SM4_UDIV || op == IL_OP_SM4_UMUL ||
           op == IL_OP_PRIVATE_FIRST;
}

ULONG urDestCount(const IlInstr *n)
{
    if (!(n->operandFlags & IL_OPF_DEST))
        return 0;
    return urTwoDests(n->opcode) ? 2 : 1;
}

bool urWrites(const IlDest &d, const UrComponent &c)
{
    if (d.type != c.type)
        return false;
    return d.relative || (d.reg == c.reg && d.slot == c.slot && ((d.writeMask >> c.comp) & 1));
}

bool urInstrWrites(const IlInstr *n, const UrComponent &c)
{
    for (ULONG d = 0; d < urDestCount(n); ++d)
        if (urWrites(n->dst[d], c))
            return true;
    return false;
}

// The register component a plain source reads at position k.
bool urSourceComponent(const IlSource &s, ULONG k, UrComponent *out)
{
    if (s.type != IL_REG_TEMP || (s.flags & IL_SRC_RELATIVE) || s.modifier != 0)
        return false;
    *out = {s.type, s.reg, s.slot, s.select[k] & 3};
    return true;
}

bool urReads(const IlInstr *n, const IlDest &d)
{
    for (ULONG i = 0; i < IL_MAX_SOURCES; ++i) {
        if (!(n->operandFlags & IL_OPF_SRC(i)))
            continue;
        const IlSource &s = n->src[i];
        const IlSource &a = n->srcAddr[i];
        if ((s.flags & IL_SRC_RELATIVE) && a.type == d.type && a.reg == d.reg &&
            ((d.writeMask >> (a.select[0] & 3)) & 1))
            return true;
        ULONG mask = scIlSourceReadMask(i, n);
        if (mask == 0) // no write mask to read through: every selector counts
            for (ULONG k = 0; k < 4; ++k)
                mask |= 1u << (s.select[k] & 3);
        if (s.type == d.type && (s.reg == d.reg || (s.flags & IL_SRC_RELATIVE)) && (mask & d.writeMask) != 0)
            return true;
    }
    return d.relative == 0 && n->dst[0].relative && n->dstAddr.type == d.type && n->dstAddr.reg == d.reg &&
           ((d.writeMask >> (n->dstAddr.select[0] & 3)) & 1);
}

// A known 32-bit value of a source component: an immediate or a direct
// immediate-buffer entry.
bool urKnownValue(const ScContext *ctx, const IlSource &s, ULONG k, ULONG *out)
{
    if (s.modifier != 0 || (s.flags & IL_SRC_RELATIVE))
        return false;
    if (s.type == IL_REG_IMMEDIATE32) {
        *out = s.imm[s.select[k] & 3];
        return true;
    }
    const ScWork *w = ctx->work;
    if (s.type == IL_REG_IMMEDIATE_CB && w->icbData != nullptr && s.reg < w->icbVectorCount) {
        *out = w->icbData[4 * s.reg + (s.select[k] & 3)];
        return true;
    }
    return false;
}

bool urCbLocation(const IlSource &s, ULONG k, ScCbLocation *out)
{
    if (s.type != IL_REG_CONSTANT_BUFFER || s.modifier != 0 || (s.flags & IL_SRC_RELATIVE) || s.slot > 0xFF ||
        s.reg > 0xFFFF)
        return false;
    *out = ScCbLocation{static_cast<UCHAR>(s.slot), 0, static_cast<USHORT>(s.reg),
                        static_cast<UCHAR>(s.select[k] & 3), 0};
    return true;
}

// The nearest writer of c in the straight-line code before the LOOP; null
// when a flow node comes first or the writer is relatively addressed.
IlInstr *urWriterBefore(IlInstr *loop, const UrComponent &c)
{
    for (IlInstr *n = loop->prev; n != nullptr; n = n->prev) {
        if (urFlow(n->opcode))
            return nullptr;
        if (urInstrWrites(n, c))
            return n->pred.flags == 0 ? n : nullptr;
    }
    return nullptr;
}

struct UrLoop {
    IlInstr *loop, *endloop;
    IlInstr *conv;    // form B: the conversion, else null
    IlInstr *compare; // the compare
    IlInstr *breakc;
    IlInstr *step;
    IlInstr *first; // first body instruction (after the BREAKC)
    UrComponent counter;
    ULONG initial, stepValue, bound;
    bool integer;    // the step is IADD
    bool breakOnNonZero;
    ULONG trips;
    ULONG factor; // partial-unroll factor minus 1 (0 full)
    bool cbBound, cbInitial;
    bool recordable; // bounded or started by a constant-buffer value, recorded
    ScCbLocation initialLoc, boundLoc;
};

// The counter after one step, in the step's own arithmetic.
ULONG urStep(const UrLoop &l, ULONG v)
{
    if (l.integer)
        return v + l.stepValue;
    return scFloatWord(scWordFloat(scFlushDenormal(v)) + scWordFloat(scFlushDenormal(l.stepValue)));
}

// Whether the loop's control breaks at counter value v.
bool urBreaks(const UrLoop &l, ULONG v)
{
    ULONG x = v;
    if (l.conv != nullptr)
        x = l.conv->opcode == kUrItof ? scFloatWord(float(static_cast<LONG>(v))) : scFoldFtoi(v);
    const float a = scWordFloat(scFlushDenormal(x)), b = scWordFloat(scFlushDenormal(l.bound));
    bool t = false;
    switch (l.compare->opcode) {
    case kUrGe: t = a >= b; break;
    case kUrLt: t = a < b; break;
    case kUrIge: t = static_cast<LONG>(x) >= static_cast<LONG>(l.bound); break;
    case kUrIlt: t = static_cast<LONG>(x) < static_cast<LONG>(l.bound); break;
    case kUrUlt: t = x < l.bound; break;
    default: t = x >= l.bound; break; // UGE
    }
    return t == l.breakOnNonZero;
}

// A float counter converted to an integer stays inside the conversion's range.
bool urConvertible(const UrLoop &l, ULONG v)
{
    if (l.conv == nullptr || l.conv->opcode != kUrFtoi)
        return true;
    const float f = scWordFloat(v);
    return f > -2147483648.0f && f < 2147483648.0f;
}

// The loop's control: form A (compare, BREAKC) or B (conversion, compare,
// BREAKC); the counter component the BREAKC's test comes from.
bool urControl(IlInstr *loop, UrLoop *l)
{
    IlInstr *f = loop->next;
    IlInstr *g = f != nullptr ? f->next : nullptr;
    if (g == nullptr)
        return false;
    const ULONG fo = f->opcode;
    if (g->opcode == kUrBreakc && (fo == kUrGe || fo == kUrIge || fo == kUrIlt || fo == kUrLt || fo == kUrUlt ||
                                   fo == kUrUge)) {
        l->compare = f;
        l->breakc = g;
    } else if ((fo == kUrItof || fo == kUrFtoi) && (g->opcode == kUrLt || g->opcode == kUrGe) &&
               g->next != nullptr && g->next->opcode == kUrBreakc) {
        l->conv = f;
        l->compare = g;
        l->breakc = g->next;
    } else {
        return false;
    }
    const IlInstr *b = l->breakc;
    const IlInstr *c = l->compare;
    if (b->pred.flags != 0 || c->pred.flags != 0 || (l->conv != nullptr && l->conv->pred.flags != 0))
        return false;
    l->breakOnNonZero = (b->control & 0x380u) != 0;
    // The BREAKC tests the compare's result.
    UrComponent test;
    if (!urSourceComponent(b->src[0], 0, &test) || !(c->operandFlags & IL_OPF_DEST) || c->dst[0].relative ||
        c->dst[0].resultMod != 0 || !urWrites(c->dst[0], test))
        return false;
    const ULONG k = test.comp;
    UrComponent counter;
    if (!urSourceComponent(c->src[0], k, &counter))
        return false;
    if (l->conv != nullptr) {
        const IlInstr *v = l->conv;
        if (v->dst[0].relative || v->dst[0].resultMod != 0 || !urWrites(v->dst[0], counter) ||
            !urSourceComponent(v->src[0], counter.comp, &counter))
            return false;
    }
    l->counter = counter;
    l->first = l->breakc->next;
    return true;
}

// The bound: the compare's second source at the counter's position.
bool urBound(ScContext *ctx, UrLoop *l)
{
    const IlSource &s = l->compare->src[1];
    UrComponent test;
    urSourceComponent(l->breakc->src[0], 0, &test);
    const ULONG k = test.comp;
    if (urKnownValue(ctx, s, k, &l->bound))
        return true;
    if (l->conv != nullptr)
        return false;
    if (urCbLocation(s, k, &l->boundLoc)) {
        l->cbBound = true;
        return true;
    }
    UrComponent t;
    if (!urSourceComponent(s, k, &t))
        return false;
    // A temporary set from an integer by ITOF before the loop, and kept by its body.
    IlInstr *w = urWriterBefore(l->loop, t);
    if (w == nullptr || w->opcode != kUrItof || w->dst[0].resultMod != 0)
        return false;
    for (const IlInstr *n = l->loop->next; n != l->endloop; n = n->next)
        if (urInstrWrites(n, t) || scIlIsCall(n->opcode))
            return false;
    ULONG v = 0;
    if (urKnownValue(ctx, w->src[0], t.comp, &v)) {
        l->bound = scFloatWord(float(static_cast<LONG>(v)));
        return true;
    }
    if (urCbLocation(w->src[0], t.comp, &l->boundLoc)) {
        l->cbBound = true;
        return true;
    }
    return false;
}

bool urStepIsPlain(ScContext *ctx, const IlInstr *n, const UrComponent &counter, ULONG *value)
{
    if ((n->opcode != kUrAdd && n->opcode != kUrIadd) || n->pred.flags != 0 || n->dst[0].relative ||
        n->dst[0].resultMod != 0 || n->dst[0].type != counter.type || n->dst[0].reg != counter.reg ||
        n->dst[0].slot != counter.slot || !((n->dst[0].writeMask >> counter.comp) & 1))
        return false;
    UrComponent from;
    return urSourceComponent(n->src[0], counter.comp, &from) && from.reg == counter.reg &&
           from.comp == counter.comp && from.slot == counter.slot && urKnownValue(ctx, n->src[1], counter.comp, value);
}

// The step: an ADD or IADD of a known value to the counter before the
// ENDLOOP, or the IADD of a closing IADD, MOV, MOV.
bool urFindStep(ScContext *ctx, UrLoop *l)
{
    IlInstr *last = l->endloop->prev;
    if (last == nullptr || last == l->breakc)
        return false;
    if (urStepIsPlain(ctx, last, l->counter, &l->stepValue)) {
        l->step = last;
    } else {
        IlInstr *m2 = last, *m1 = m2->prev, *s = m1 != nullptr ? m1->prev : nullptr;
        if (m2->opcode != kUrMov || m1 == l->breakc || m1->opcode != kUrMov || s == nullptr || s == l->breakc ||
            s->opcode != kUrIadd || s->src[1].type != IL_REG_IMMEDIATE32 ||
            !urStepIsPlain(ctx, s, l->counter, &l->stepValue))
            return false;
        l->step = s;
    }
    l->integer = l->step->opcode == kUrIadd;
    return true;
}

ULONG urCountBody(const UrLoop &l)
{
    ULONG m = 0;
    for (const IlInstr *n = l.first; n != l.endloop; n = n->next)
        ++m;
    return m;
}

// Nothing but the step changes the counter, and the body calls nothing.
bool urBodyKeepsCounter(const UrLoop &l)
{
    for (const IlInstr *n = l.loop->next; n != l.endloop; n = n->next) {
        if (scIlIsCall(n->opcode))
            return false;
        if (n != l.step && urInstrWrites(n, l.counter))
            return false;
    }
    return true;
}

// 1 when the loop is unrolled (l filled in), 0 when it stays; cb-bound
// loops come back with their flags set and 0.
LONG scIlAnalyzeLoop(ScContext *ctx, IlInstr *loop, IlInstr *endloop, UrLoop *l)
{
    *l = UrLoop{};
    l->loop = loop;
    l->endloop = endloop;
    if (!urControl(loop, l) || !urBound(ctx, l) || !urFindStep(ctx, l) || !urBodyKeepsCounter(*l))
        return 0;
    IlInstr *init = urWriterBefore(loop, l->counter);
    if (init == nullptr || init->opcode != kUrMov || init->dst[0].relative || init->dst[0].resultMod != 0)
        return 0;
    if (!urKnownValue(ctx, init->src[0], l->counter.comp, &l->initial)) {
        if (!urCbLocation(init->src[0], l->counter.comp, &l->initialLoc))
            return 0;
        l->cbInitial = true;
    }
    if (l->cbBound || l->cbInitial) {
        l->recordable = l->conv == nullptr && l->integer;
        return 0;
    }
    // Count the iterations by running the control, at most one past the limit.
    ULONG v = l->initial, n = 0;
    for (;;) {
        if (!urConvertible(*l, v))
            return 0;
        if (urBreaks(*l, v))
            break;
        if (++n > kUrMaxTrips)
            return 0;
        v = urStep(*l, v);
    }
    l->trips = n;
    const unsigned long long m = urCountBody(*l);
    if (m * n < kUrFullLimit) {
        l->factor = 0;
        return 1;
    }
    if (n < 4)
        return 0;
    for (ULONG i = n / 2; i >= 2; --i)
        if (n % i == 0 && m * i <= kUrPartialLimit) {
            l->factor = i - 1;
            return 1;
        }
    return 0;
}

// The first component an instruction writes.
ULONG urFirstWritten(const IlDest &d)
{
    for (ULONG c = 0; c < 4; ++c)
        if ((d.writeMask >> c) & 1)
            return c;
    return 0;
}

const ScIndexMatch *urMatches(const ScContext *ctx)
{
    return static_cast<const ScIndexMatch *>(ctx->work->indexMatches.data);
}

bool scIlIndexRecorded(const ScContext *ctx, const IlSource &s)
{
    const ScGrowList &m = ctx->work->indexMatches;
    for (ULONG i = 0; i < m.used; ++i)
        if (urMatches(ctx)[i].buffer == s.slot && urMatches(ctx)[i].reg == s.reg)
            return true;
    return false;
}

HRESULT scIlRecordCbIndex(ScContext *ctx, const IlSource &s, const IlSource &index, ULONG chain)
{
    ScGrowList &m = ctx->work->indexMatches;
    if (m.data == nullptr || m.used >= m.capacity)
        return E_OUTOFMEMORY;
    static_cast<ScIndexMatch *>(m.data)[m.used] = ScIndexMatch{s.slot, s.reg, index, chain};
    return scNewIndexMatch(ctx);
}

// Whether an index operand reaches the running index x: x itself, or an
// ISHL (first result) or UMUL (second result) of x by an immediate written in
// the loop before the read.
bool urIndexReaches(const UrLoop &l, const IlInstr *reader, const IlSource &a, const UrComponent &x)
{
    UrComponent c;
    if (!urSourceComponent(a, 0, &c))
        return false;
    if (c.type == x.type && c.reg == x.reg && c.slot == x.slot && c.comp == x.comp)
        return true;
    for (const IlInstr *n = reader->prev; n != nullptr && n != l.loop; n = n->prev) {
        if (!urInstrWrites(n, c))
            continue;
        UrComponent from;
        if (n->opcode == kUrIshl && urWrites(n->dst[0], c) && !n->dst[0].relative)
            return urSourceComponent(n->src[0], c.comp, &from) && from.reg == x.reg && from.comp == x.comp &&
                   from.type == x.type && n->src[1].type == IL_REG_IMMEDIATE32;
        if (n->opcode == kUrUmul && urWrites(n->dst[1], c) && !n->dst[1].relative)
            return urSourceComponent(n->src[0], c.comp, &from) && from.reg == x.reg && from.comp == x.comp &&
                   from.type == x.type && n->src[1].type == IL_REG_IMMEDIATE32;
        return false;
    }
    return false;
}

// Records a loop bounded or started by a constant-buffer value whose running
// index x (advanced by an IADD of an immediate before the step, set by a MOV
// before the LOOP) indexes constant-buffer reads in its body.
HRESULT scIlRecordCbLoop(ScContext *ctx, const UrLoop &l)
{
    IlInstr *advance = l.step->prev;
    if (advance == nullptr || advance == l.breakc || advance->opcode != kUrIadd || advance->pred.flags != 0 ||
        advance->dst[0].relative || advance->src[1].type != IL_REG_IMMEDIATE32)
        return S_OK;
    UrComponent x;
    if (!urSourceComponent(advance->src[0], urFirstWritten(advance->dst[0]), &x))
        return S_OK;
    IlInstr *mov = urWriterBefore(l.loop, x);
    if (mov == nullptr || mov->opcode != kUrMov)
        return S_OK;
    ScGrowList &chains = ctx->work->indexChains;
    if (chains.data == nullptr || chains.used >= chains.capacity)
        return E_OUTOFMEMORY;
    const ULONG index = chains.used;
    ScIndexChain &r = static_cast<ScIndexChain *>(chains.data)[index];
    r = ScIndexChain{};
    r.cbInitial = l.cbInitial;
    r.cbBound = l.cbBound;
    r.initial = l.initial;
    r.bound = l.bound;
    r.initialAt = l.initialLoc;
    r.boundAt = l.boundLoc;
    r.step = l.step;
    r.initMov = mov;
    r.advance = advance;
    if (scNewIndexChain(ctx) != S_OK)
        return E_OUTOFMEMORY;
    // The body's constant-buffer reads the running index reaches.
    for (IlInstr *n = l.first; n != l.endloop; n = n->next)
        for (ULONG i = 0; i < IL_MAX_SOURCES; ++i) {
            const IlSource &s = n->src[i];
            if (!(n->operandFlags & IL_OPF_SRC(i)) || !(s.flags & IL_SRC_RELATIVE) ||
                (s.type != IL_REG_CONSTANT_BUFFER && s.type != IL_REG_IMMEDIATE_CB) || scIlIndexRecorded(ctx, s) ||
                !urIndexReaches(l, n, n->srcAddr[i], x))
                continue;
            if (scIlRecordCbIndex(ctx, s, advance->src[0], index) != S_OK)
                return E_OUTOFMEMORY;
            ScIndexChain &c = static_cast<ScIndexChain *>(ctx->work->indexChains.data)[index];
            if (c.firstMatch == nullptr)
                c.firstMatch = n;
        }
    return S_OK;
}

// Whether the MOV of a chain record reads the previous record's advanced
// index, with nothing writing it between the two.
bool urFollowsOn(const ScIndexChain &prev, const ScIndexChain &next)
{
    const IlDest &d = prev.advance->dst[0];
    UrComponent c{d.type, d.reg, d.slot, urFirstWritten(d)};
    UrComponent read;
    if (!urSourceComponent(next.initMov->src[0], urFirstWritten(next.initMov->dst[0]), &read) ||
        read.type != c.type || read.reg != c.reg || read.slot != c.slot || read.comp != c.comp)
        return false;
    for (const IlInstr *n = prev.advance->next; n != nullptr; n = n->next) {
        if (n == next.initMov)
            return true;
        if (urInstrWrites(n, c) || scIlIsCall(n->opcode))
            return false;
    }
    return false;
}

// Three recorded loops in a chain, the first started from an immediate: their
// bound locations go to the context's dynamic-index list.
void scReportIndexedCbLoads(ScContext *ctx)
{
    const ScGrowList &list = ctx->work->indexChains;
    const ScIndexChain *r = static_cast<const ScIndexChain *>(list.data);
    if (list.used < 2 || r == nullptr || r[0].initMov->src[0].type != IL_REG_IMMEDIATE32)
        return;
    ULONG k = 1;
    while (k < list.used && urFollowsOn(r[k - 1], r[k]))
        ++k;
    if (k != 3)
        return;
    for (ULONG i = 0; i < 3; ++i)
        if (!r[i].cbBound)
            return;
    for (ULONG i = 0; i < 3; ++i)
        ctx->dynamicIndexLoads[i] = r[i].boundAt;
    ctx->dynamicIndexCount = 3;
}

// A copy of node inserted after *at (which moves to it), its SWITCH/CASE
// chain kept among the copies.
HRESULT urCopyNode(ScContext *ctx, const IlInstr *from, IlInstr **at, IlInstr **switches, ULONG *switchDepth,
                   IlInstr **lastCase)
{
    IlInstr *n = scNewIlInstr(ctx);
    if (n == nullptr)
        return E_OUTOFMEMORY;
    scCopyIlInstr(n, from);
    n->nodeFlags |= kUrCopied;
    scInsertIlInstr(n, ctx, at, 0);
    if (from->opcode == kUrSwitch && *switchDepth < kUrLevels) {
        switches[*switchDepth] = n;
        lastCase[(*switchDepth)++] = nullptr;
    } else if (from->opcode == kUrCase && *switchDepth > 0) {
        IlInstr *&last = lastCase[*switchDepth - 1];
        if (last == nullptr)
            switches[*switchDepth - 1]->firstCase = n;
        else
            last->nextCase = n;
        last = n;
    } else if (from->opcode == kUrEndswitch && *switchDepth > 0) {
        --*switchDepth;
    }
    return S_OK;
}

struct UrCopier {
    ScContext *ctx;
    IlInstr **switches;
    IlInstr **lastCase;
    ULONG depth;
};

// Copies first through last (fixed before the copy begins, so that copies
// placed right after last are not copied again) after *at.
HRESULT scIlCopyLoopBody(UrCopier *c, const IlInstr *first, const IlInstr *last, IlInstr **at)
{
    for (const IlInstr *n = first;; n = n->next) {
        if (urCopyNode(c->ctx, n, at, c->switches, &c->depth, c->lastCase) != S_OK)
            return E_OUTOFMEMORY;
        if (n == last)
            return S_OK;
    }
}

bool urIsCounterIndex(const IlSource &a, const UrComponent &counter)
{
    return a.type == counter.type && a.reg == counter.reg && a.slot == counter.slot && a.modifier == 0 &&
           !(a.flags & IL_SRC_RELATIVE) && (a.select[0] & 3) == counter.comp;
}

HRESULT urMove(ScContext *ctx, const IlDest &dst, ULONG value, IlInstr **at)
{
    IlInstr *n = scNewIlInstr(ctx);
    if (n == nullptr)
        return E_OUTOFMEMORY;
    n->opcode = kUrMov;
    n->operandFlags = IL_OPF_DEST | IL_OPF_SRC(0);
    n->dst[0] = dst;
    n->src[0].type = IL_REG_IMMEDIATE32;
    for (ULONG k = 0; k < 4; ++k) {
        n->src[0].select[k] = k;
        n->src[0].imm[k] = value;
    }
    n->nodeFlags |= kUrCopied;
    return scInsertIlInstr(n, ctx, at, 0);
}

bool urBodyReads(const UrLoop &l, const IlDest &d)
{
    for (const IlInstr *n = l.first; n != l.endloop; n = n->next)
        if (urReads(n, d))
            return true;
    return false;
}

// One iteration after *at: the counter's move, the control's results the
// body reads, and the body with the counter's relative indices folded.
HRESULT scIlCopyIteration(UrCopier *c, const UrLoop &l, IlInstr **at, ULONG value, bool readsConv,
                          bool readsCompare)
{
    IlDest counter = l.step->dst[0];
    counter.writeMask = 1u << l.counter.comp;
    if (urMove(c->ctx, counter, value, at) != S_OK)
        return E_OUTOFMEMORY;
    if (readsConv && urCopyNode(c->ctx, l.conv, at, c->switches, &c->depth, c->lastCase) != S_OK)
        return E_OUTOFMEMORY;
    if (readsCompare && urCopyNode(c->ctx, l.compare, at, c->switches, &c->depth, c->lastCase) != S_OK)
        return E_OUTOFMEMORY;
    // The body up to the step, or through the closing moves after it; the
    // counter indices are folded before the step only.
    const IlInstr *last = l.step->next == l.endloop ? l.step->prev : l.endloop->prev;
    IlInstr *before = *at;
    if (!(l.first == l.step && l.step->next == l.endloop))
        if (scIlCopyLoopBody(c, l.first, last, at) != S_OK)
            return E_OUTOFMEMORY;
    if (!l.integer)
        return S_OK;
    IlInstr *n = before->next;
    for (const IlInstr *o = l.first; o != l.step; o = o->next, n = n->next) {
        for (ULONG i = 0; i < IL_MAX_SOURCES; ++i)
            if ((n->operandFlags & IL_OPF_SRC(i)) && (n->src[i].flags & IL_SRC_RELATIVE) &&
                urIsCounterIndex(n->srcAddr[i], l.counter))
                scIlFoldRelativeIndex(c->ctx, &n->src[i], value);
        if ((n->operandFlags & IL_OPF_DEST) && n->dst[0].relative && urIsCounterIndex(n->dstAddr, l.counter)) {
            n->dst[0].reg += value;
            n->dst[0].relative = 0;
            if (urTwoDests(n->opcode) && n->dst[1].relative) {
                n->dst[1].reg += value;
                n->dst[1].relative = 0;
            }
        }
    }
    return S_OK;
}

void urRemove(ScContext *ctx, IlInstr *n)
{
    if (ctx->ilHead == n)
        ctx->ilHead = n->next;
    scUnlinkIlInstr(n);
}

// Splits a step that writes more than the counter: the other components
// move to a copy placed before it, where they read what they read before.
HRESULT urSplitStep(ScContext *ctx, UrLoop *l)
{
    const ULONG own = 1u << l->counter.comp;
    IlInstr *s = l->step;
    if (s->dst[0].writeMask == own)
        return S_OK;
    IlInstr *rest = scNewIlInstr(ctx);
    if (rest == nullptr)
        return E_OUTOFMEMORY;
    scCopyIlInstr(rest, s);
    rest->nodeFlags |= kUrCopied;
    rest->dst[0].writeMask &= ~own;
    s->dst[0].writeMask = own;
    IlInstr *at = s;
    scInsertIlInstr(rest, ctx, &at, 1);
    if (l->first == s)
        l->first = rest;
    return S_OK;
}

HRESULT scIlUnrollLoop(ScContext *ctx, UrLoop *l, UrCopier *c)
{
    if (urSplitStep(ctx, l) != S_OK)
        return E_OUTOFMEMORY;
    if (l->factor != 0) {
        // The body through the step, factor more times before the ENDLOOP.
        IlInstr *at = l->endloop->prev;
        const IlInstr *last = at;
        for (ULONG i = 0; i < l->factor; ++i)
            if (scIlCopyLoopBody(c, l->first, last, &at) != S_OK)
                return E_OUTOFMEMORY;
        return S_OK;
    }
    const bool readsConv = l->conv != nullptr && urBodyReads(*l, l->conv->dst[0]);
    const bool readsCompare = urBodyReads(*l, l->compare->dst[0]);
    IlInstr *at = l->endloop;
    ULONG v = l->initial;
    for (ULONG i = 0; i < l->trips; ++i, v = urStep(*l, v))
        if (scIlCopyIteration(c, *l, &at, v, readsConv, readsCompare) != S_OK)
            return E_OUTOFMEMORY;
    // The counter and the control's results as the loop leaves them.
    IlDest counter = l->step->dst[0];
    counter.writeMask = 1u << l->counter.comp;
    if (urMove(ctx, counter, v, &at) != S_OK ||
        (l->conv != nullptr && urCopyNode(ctx, l->conv, &at, c->switches, &c->depth, c->lastCase) != S_OK) ||
        urCopyNode(ctx, l->compare, &at, c->switches, &c->depth, c->lastCase) != S_OK)
        return E_OUTOFMEMORY;
    IlInstr *n = l->loop;
    const IlInstr *stop = l->endloop->next;
    while (n != stop) {
        IlInstr *next = n->next;
        urRemove(ctx, n);
        n = next;
    }
    return S_OK;
}

// Nesting of LOOP and SWITCH well formed and within the stacks' levels.
bool urNestingFits(const IlInstr *head)
{
    bool isLoop[kUrLevels];
    ULONG depth = 0;
    for (const IlInstr *n = head; n != nullptr; n = n->next) {
        if (n->opcode == kUrLoop || n->opcode == kUrSwitch) {
            if (depth == kUrLevels)
                return false;
            isLoop[depth++] = n->opcode == kUrLoop;
        } else if (n->opcode == kUrEndloop || n->opcode == kUrEndswitch) {
            if (depth == 0 || isLoop[depth - 1] != (n->opcode == kUrEndloop))
                return false;
            --depth;
        }
    }
    return depth == 0;
}

} // namespace

LONG scIlUnrollLoops(ScContext *ctx)
{
    ctx->dynamicIndexCount = 0;
    if ((ctx->version & 0xFFFF) < 0x400 || !(ctx->options->optH & kOptHIlUnroll) ||
        scPoolUsed(&ctx->ilPool) == 0 || ctx->ilHead == nullptr || !urNestingFits(ctx->ilHead))
        return S_OK;
    void *levelsBlock = nullptr, *switchBlock = nullptr;
    if (scAlloc(&levelsBlock, kUrLevels * sizeof(UrLevel), ctx) != S_OK ||
        scAlloc(&switchBlock, 2 * kUrLevels * sizeof(IlInstr *), ctx) != S_OK) {
        scFree(&levelsBlock, ctx->options);
        return E_OUTOFMEMORY;
    }
    UrLevel *levels = static_cast<UrLevel *>(levelsBlock);
    UrCopier copier{ctx, static_cast<IlInstr **>(switchBlock), static_cast<IlInstr **>(switchBlock) + kUrLevels,
                    0};
    ULONG depth = 0;
    HRESULT hr = S_OK;
    for (IlInstr *n = ctx->ilHead; n != nullptr && hr == S_OK;) {
        IlInstr *next = n->next;
        switch (n->opcode) {
        case kUrLoop:
            levels[depth++] = UrLevel{0, n, 0};
            break;
        case kUrSwitch:
            levels[depth++] = UrLevel{0, nullptr, 0};
            break;
        case kUrBreak:
        case kUrBreakc:
            if (depth > 0)
                ++levels[depth - 1].breaks;
            break;
        case kUrContinue:
        case kUrContinuec:
            if (depth > 0)
                levels[depth - 1].continued = 1;
            break;
        case kUrEndswitch:
            if (depth > 0) {
                --depth;
                if (depth > 0 && levels[depth].continued)
                    levels[depth - 1].continued = 1;
            }
            break;
        case kUrEndloop:
            if (depth > 0) {
                const UrLevel &top = levels[--depth];
                UrLoop l;
                if (top.loop != nullptr && !top.continued && top.breaks == 1) {
                    if (scIlAnalyzeLoop(ctx, top.loop, n, &l) != 0) {
                        copier.depth = 0;
                        hr = scIlUnrollLoop(ctx, &l, &copier);
                    } else if (l.recordable) {
                        hr = scIlRecordCbLoop(ctx, l);
                    }
                }
            }
            break;
        default:
            break;
        }
        n = next;
    }
    scFree(&levelsBlock, ctx->options);
    scFree(&switchBlock, ctx->options);
    if (hr == S_OK && (ctx->options->optH & kOptHCbReport))
        scReportIndexedCbLoads(ctx);
    return hr;
}
