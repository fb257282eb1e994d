// If-conversion: the driver over the functions and the rewrite of one
// function into straight-line code guarded by predicate registers.
//
// Every predicate is written unconditionally and already holds its block's
// whole condition: a write in a block that runs under a predicate of its own
// is ANDed with that predicate, and a predicate several branches stand for
// collects their conditions by OR. So a lane that left a loop or returned
// runs none of the guarded instructions after it, whatever the later
// compares find.
#include "compiler/core/blocks.h"
#include "compiler/core/call_graph.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/middle/predicates/guards.h"
#include "compiler/middle/predicates/ifconv.h"
#include "compiler/middle/predicates/insert.h"

#include <cstring>

namespace
{

// Entry predicates of functions are numbered from here.
constexpr LONG kEntryBase = 10240;
// Marks the predicate writes of the rewrite: they run unguarded.
constexpr ULONG kIfcWrite = EU_F_LOOP_OR_END;

struct IfcFunction {
    ScIfcBlock *blocks;
    ULONG blockCount;
    ScIntSetPool pool;
    LONG entry;   // entry predicate number, -1 none
    LONG scratch; // two scratch predicates from here
    ULONG predicatesUsed;
};

struct IfcPass {
    ScContext *ctx;
    IfcFunction *fns;
    ULONG count;
    ULONG counter;      // condition and loop predicates (pairs at even numbers)
    ULONG entryCounter; // entry predicates
    ULONG *written;     // bit per predicate number below counter
    ULONG writtenWords;
    ULONG *writtenNow; // the same for the branch being rewritten
};

ULONG predReg(LONG n)
{
    return SC_IFC_PREDICATE_BASE + static_cast<ULONG>(n);
}

bool liveBlock(const ScBlock *b)
{
    return b != nullptr && !(b->flags & SC_BLOCK_REMOVED);
}

bool testBit(const ULONG *bits, ULONG words, LONG n)
{
    return n >= 0 && static_cast<ULONG>(n) / 32 < words && (bits[n / 32] >> (n % 32) & 1u) != 0;
}
void setBit(ULONG *bits, ULONG words, LONG n)
{
    if (n >= 0 && static_cast<ULONG>(n) / 32 < words)
        bits[n / 32] |= 1u << (n % 32);
}

// What the rewrite cannot convert soundly yet; checked before anything is
// changed, so a refused shader is left as it was.
HRESULT refuse(ScContext *ctx)
{
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction *f = scFunctionAt(ctx, fi);
        if (f == nullptr)
            continue;
        if (f->flags & SC_FUNC_RECURSIVE)
            return E_NOTIMPL;
        ULONG depth = 0;
        for (LONG b = 2; ScBlock *blk = scValidBlock(f, b); ++b) {
            if (!liveBlock(blk))
                continue;
            if (blk->flags & SC_BLOCK_UNIFORM_BRANCH)
                return E_NOTIMPL;
            switch (blk->kind) {
            case SC_FLOW_BREAK_BRANCH:
                if (blk->lastEu == nullptr || blk->lastEu->src[0].kind != EU_KIND_PREDICATE ||
                    (blk->lastEu->condCode != 2 && blk->lastEu->condCode != 5))
                    return E_NOTIMPL;
                break;
            case SC_FLOW_BRANCH:
            case SC_FLOW_SWITCH:
            case SC_FLOW_SWITCH_BRANCH:
            case SC_FLOW_BREAK2:
            case SC_FLOW_TWO_WAY:
            case SC_FLOW_PRED_BRANCH:
                return E_NOTIMPL;
            case SC_FLOW_LOOP:
            case SC_FLOW_REP:
                if (blk->flags & SC_BLOCK_FLAGS2_BIT5)
                    return E_NOTIMPL;
                if (++depth > SC_IFC_MAX_OPEN_LOOPS)
                    return E_NOTIMPL;
                break;
            case SC_FLOW_ENDLOOP:
            case SC_FLOW_ENDREP:
                if (depth != 0)
                    --depth;
                break;
            default:
                break;
            }
        }
    }
    return S_OK;
}

// A return inside a loop leaves the loop, as a break would.
HRESULT prepare(ScContext *ctx)
{
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction *f = scFunctionAt(ctx, fi);
        if (f == nullptr || !(f->flags & SC_FUNC_BLOCKS_BUILT) || f->blockCapacity == 0)
            continue;
        // The innermost open loop of each return block.
        void *mem = nullptr;
        if (scAlloc(&mem, f->blockCapacity * sizeof(LONG), ctx) != S_OK)
            return E_OUTOFMEMORY;
        LONG *loopOf = static_cast<LONG *>(mem);
        for (ULONG b = 0; b < f->blockCapacity; ++b)
            loopOf[b] = -1;
        LONG headers[SC_IFC_MAX_OPEN_LOOPS];
        ULONG depth = 0;
        for (LONG b = 2; ScBlock *blk = scValidBlock(f, b); ++b) {
            if (!liveBlock(blk))
                continue;
            if (blk->kind == SC_FLOW_LOOP || blk->kind == SC_FLOW_REP) {
                if (depth == SC_IFC_MAX_OPEN_LOOPS) {
                    scFree(&mem, ctx->options);
                    return E_NOTIMPL;
                }
                headers[depth++] = b;
            } else if ((blk->kind == SC_FLOW_ENDLOOP || blk->kind == SC_FLOW_ENDREP) && depth != 0) {
                // Every return of this loop leads where the loop's test
                // leaves it: the rest of the loop depends on not returning,
                // and what follows the loop runs under the entry predicate
                // the return clears.
                const LONG h = headers[--depth];
                const LONG out = f->blocks[h].succ[1] >= 1 ? f->blocks[h].succ[1] : b;
                for (LONG r = h + 1; r < b; ++r) {
                    ScBlock *rb = scValidBlock(f, r);
                    if (!liveBlock(rb) || loopOf[r] != h)
                        continue;
                    if (ScBlock *ob = scValidBlock(f, rb->succ[0]))
                        scRemovePredecessor(ob, r);
                    rb->succ[0] = -1;
                    scAddEdge(fi, ctx, r, out, 0);
                }
            } else if (blk->kind == SC_FLOW_RET && depth != 0 && static_cast<ULONG>(b) < f->blockCapacity) {
                loopOf[b] = headers[depth - 1];
            }
        }
        scFree(&mem, ctx->options);
    }
    return S_OK;
}

// The entry predicates: a conditional call, a call under a predicate or from
// a function that has one, and a return under a predicate.
HRESULT assignEntryPredicates(IfcPass &p)
{
    for (bool changed = true; changed;) {
        changed = false;
        for (ULONG fi = 0; fi < p.count; ++fi) {
            ScFunction *f = scFunctionAt(p.ctx, fi);
            IfcFunction &fn = p.fns[fi];
            if (fn.blocks == nullptr)
                continue;
            auto give = [&](LONG callee) {
                if (callee < 0 || static_cast<ULONG>(callee) >= p.count || p.fns[callee].entry >= 0)
                    return;
                p.fns[callee].entry = kEntryBase + static_cast<LONG>(p.entryCounter++);
                changed = true;
            };
            for (LONG b = 2; ScBlock *blk = scValidBlock(f, b); ++b) {
                if (!liveBlock(blk) || blk->lastEu == nullptr)
                    continue;
                const bool predicated = (blk->flags & SC_BLOCK_PREDICATED) != 0;
                if (blk->kind == SC_FLOW_RET && predicated && fn.entry < 0) {
                    fn.entry = kEntryBase + static_cast<LONG>(p.entryCounter++);
                    changed = true;
                }
                const EuInstr *call = blk->lastEu;
                if (blk->kind == SC_FLOW_CALL_COND ||
                    (blk->kind == SC_FLOW_CALL &&
                     (predicated || fn.entry >= 0 || (call->cond[1].flags & EU_COND_ACTIVE))))
                    give(call->targetBlock);
            }
        }
    }
    return S_OK;
}

// ---- The rewrite of one function -------------------------------------------

struct Rewrite {
    IfcPass &p;
    ULONG fi;
    ScFunction *f;
    IfcFunction &fn;

    ScContext *ctx() const { return p.ctx; }
    ScIfcBlock &rec(LONG b) const { return fn.blocks[b]; }
    bool predicated(LONG b) const { return (f->blocks[b].flags & SC_BLOCK_PREDICATED) != 0; }
    // The predicate a block runs under, -1 none (every lane of the function).
    LONG own(LONG b) const
    {
        if (predicated(b))
            return rec(b).conditionPredicate;
        return fn.entry;
    }

    HRESULT before(EuInstr *at, ULONG opcode, EuInstr **out)
    {
        return scInsertBefore(ctx(), fi, nullptr, at, opcode, out);
    }
    HRESULT after(EuInstr *at, ULONG opcode, EuInstr **out)
    {
        const HRESULT hr = scInsertAfter(ctx(), fi, nullptr, at, opcode, out);
        if (hr == S_OK) {
            ScBlock *blk = scValidBlock(f, at->block);
            if (blk != nullptr && blk->lastEu == at)
                blk->lastEu = *out;
        }
        return hr;
    }
    void mark(EuInstr *in, LONG number)
    {
        in->flags |= kIfcWrite;
        if (number < kEntryBase) {
            setBit(p.written, p.writtenWords, number);
            setBit(p.writtenNow, p.writtenWords, number);
        }
    }
    // dst = logic(a, b) after at.
    HRESULT logic(EuInstr **at, ULONG opcode, ULONG dst, ULONG a, ULONG b)
    {
        EuInstr *n = nullptr;
        if (after(*at, opcode, &n) != S_OK)
            return E_OUTOFMEMORY;
        scSetPredicateDest(ctx(), n, dst);
        scSetPredicateSource(ctx(), n, 0, a);
        scSetPredicateSource(ctx(), n, 1, b);
        n->flags |= kIfcWrite;
        *at = n;
        return S_OK;
    }
    // A fresh list node takes from's fields but keeps its own place, number
    // and (no) branches.
    static void copyInto(EuInstr *n, const EuInstr *from)
    {
        const ULONG id = n->id;
        EuInstr *next = n->next, *prev = n->prev;
        const LONG block = n->block, function = n->function;
        scCopyEuInstr(n, from);
        n->id = id;
        n->next = next;
        n->prev = prev;
        n->block = block;
        n->function = function;
        n->refCount = 0;
        n->target = nullptr;
    }
    // Turns in into a compare of its sources into predicate dst.
    void makeCompare(EuInstr *in, bool floatCompare, LONG code, ULONG dst)
    {
        scSetBranchTarget(in, nullptr);
        in->opcode = floatCompare ? EU_FCMP : EU_ICMP;
        in->condCode = code;
        in->flowRole = 0;
        in->targetBlock = -1;
        scSetPredicateDest(ctx(), in, dst);
    }
    HRESULT compareAfter(EuInstr **at, const EuInstr *branch, bool floatCompare, LONG code, ULONG dst)
    {
        EuInstr *n = nullptr;
        if (after(*at, EU_NOP, &n) != S_OK)
            return E_OUTOFMEMORY;
        copyInto(n, branch);
        makeCompare(n, floatCompare, code, dst);
        *at = n;
        return S_OK;
    }
    // Writes the condition's part for the predicate number: the whole of it
    // ANDed with the branch block's own predicate, and ORed into what the
    // predicate holds when another branch wrote it first in this pass over
    // the blocks. first is the compare already made (at), into dst.
    HRESULT finish(EuInstr **at, LONG number, LONG ownPredicate, bool orInto)
    {
        const ULONG reg = predReg(number);
        const ULONG tmp = predReg(fn.scratch);
        if (orInto) {
            (*at)->dst.reg = tmp;
            if (ownPredicate >= 0 && logic(at, SC_PLOGIC_AND, tmp, tmp, predReg(ownPredicate)) != S_OK)
                return E_OUTOFMEMORY;
            return logic(at, SC_PLOGIC_OR, reg, reg, tmp);
        }
        if (ownPredicate >= 0)
            return logic(at, SC_PLOGIC_AND, reg, reg, predReg(ownPredicate));
        return S_OK;
    }

    // Branch block x (kinds 1 and 3): its dependants' predicates.
    HRESULT branch(LONG x, ULONG *firstWrites, const ULONG *operands)
    {
        ScBlock &xb = f->blocks[x];
        EuInstr *in = xb.lastEu;
        const bool floatCompare = in->opcode == EU_B;
        const EuInstr saved = *in;
        const LONG mine = own(x);
        std::memset(p.writtenNow, 0, p.writtenWords * sizeof(ULONG));
        EuInstr *at = nullptr;
        for (LONG y = x + 1; ScBlock *yb = scValidBlock(f, y); ++y) {
            if (!liveBlock(yb) || !predicated(y) || yb->kind == SC_FLOW_CONTINUE)
                continue;
            const ULONG m = scSetMembership(&fn.pool, rec(y).predicateSet, x);
            if ((m & 3u) == 0)
                continue;
            const LONG pn = rec(y).conditionPredicate;
            // The branch's target is where the region of a block that
            // depends on its fall-through alone ends (with more dependences
            // it may lie anywhere).
            if ((m & 1u) && rec(y).predicateSet.count == 1) {
                yb->flags |= SC_BLOCK_JOIN_TARGET | (yb->kind == SC_FLOW_RET ? SC_BLOCK_RETURN_JOIN : 0u);
                rec(y).joinTarget = saved.target;
            }
            if (testBit(p.writtenNow, p.writtenWords, pn))
                continue;
            // One compare serves a pair when the branch runs for every
            // lane and the dependence is the block's only one: the partner
            // then reads it negated.
            const bool single = rec(y).predicateSet.count == 1;
            if (mine < 0 && single && testBit(p.writtenNow, p.writtenWords, pn ^ 1) &&
                !testBit(operands, p.writtenWords, pn))
                continue;
            // Successor 0 (the fall-through) runs where the branch is not taken:
            // the turned condition, or for float orderings (false on a NaN both
            // ways) the condition itself and a NOT of it.
            const bool turn = (m & 1u) != 0;
            const bool notAfter = turn && floatCompare && saved.condCode != 2 && saved.condCode != 5;
            const LONG code = turn && !notAfter ? 7 - saved.condCode : saved.condCode;
            const bool orInto = !single && testBit(firstWrites, p.writtenWords, pn);
            if (xb.kind == SC_FLOW_BREAK_BRANCH) {
                // A branch on a predicate against 0 (eq or ne): its dependants
                // take a copy of the predicate or its NOT.
                const bool copy = (saved.condCode == 2) == ((m & 1u) != 0);
                const ULONG op = copy ? EU_MOV : SC_PLOGIC_NOR;
                if (at == nullptr) {
                    scSetBranchTarget(in, nullptr);
                    in->opcode = op;
                    in->flowRole = 0;
                    in->targetBlock = -1;
                    in->condCode = 0;
                    in->src[1] = copy ? EuSource{} : saved.src[0];
                    scSetPredicateDest(ctx(), in, predReg(pn));
                    at = in;
                } else {
                    EuInstr *n = nullptr;
                    if (after(at, op, &n) != S_OK)
                        return E_OUTOFMEMORY;
                    n->src[0] = saved.src[0];
                    if (!copy)
                        n->src[1] = saved.src[0];
                    scSetPredicateDest(ctx(), n, predReg(pn));
                    at = n;
                }
            } else if (at == nullptr) {
                makeCompare(in, floatCompare, code, predReg(pn));
                at = in;
            } else if (compareAfter(&at, &saved, floatCompare, code, predReg(pn)) != S_OK) {
                return E_OUTOFMEMORY;
            }
            at->flags |= kIfcWrite;
            if (xb.kind != SC_FLOW_BREAK_BRANCH && notAfter &&
                logic(&at, SC_PLOGIC_NOR, at->dst.reg, at->dst.reg, at->dst.reg) != S_OK)
                return E_OUTOFMEMORY;
            if (finish(&at, pn, mine, orInto) != S_OK)
                return E_OUTOFMEMORY;
            mark(at, pn);
            setBit(firstWrites, p.writtenWords, pn);
        }
        if (at == nullptr)
            scRemoveEuInstr(static_cast<LONG>(fi), in, ctx(), &xb);
        return S_OK;
    }

    // dst = value (0 or 1), before or after at.
    HRESULT moveImmediate(EuInstr *at, bool beforeAt, ULONG dst, ULONG value, EuInstr **out)
    {
        EuInstr *n = nullptr;
        if ((beforeAt ? before(at, EU_MOVIMM, &n) : after(at, EU_MOVIMM, &n)) != S_OK)
            return E_OUTOFMEMORY;
        scSetPredicateDest(ctx(), n, dst);
        n->src[0].kind = EU_KIND_IMMEDIATE;
        n->src[0].reg = value;
        *out = n;
        return S_OK;
    }
    // dst = the predicate (1 when none), in front of at.
    HRESULT copyPredicate(EuInstr *at, ULONG dst, LONG from)
    {
        EuInstr *n = nullptr;
        if (from < 0) {
            if (moveImmediate(at, true, dst, 1, &n) != S_OK)
                return E_OUTOFMEMORY;
        } else {
            if (before(at, EU_MOV, &n) != S_OK)
                return E_OUTOFMEMORY;
            scSetPredicateDest(ctx(), n, dst);
            scSetPredicateSource(ctx(), n, 0, predReg(from));
        }
        n->flags |= kIfcWrite;
        return S_OK;
    }
    // Folds an active slot 1 of a call into the callee's entry predicate.
    HRESULT andSlot1(EuInstr *call, ULONG dst)
    {
        const EuCondSlot &s = call->cond[1];
        if (!(s.flags & EU_COND_ACTIVE))
            return S_OK;
        EuInstr *at = call->prev;
        ULONG reg = s.reg;
        if (s.negate) {
            reg = predReg(fn.scratch + 1);
            if (logic(&at, SC_PLOGIC_NOR, reg, s.reg, s.reg) != S_OK)
                return E_OUTOFMEMORY;
        }
        return logic(&at, SC_PLOGIC_AND, dst, dst, reg);
    }

    HRESULT call(LONG b)
    {
        ScBlock &blk = f->blocks[b];
        EuInstr *in = blk.lastEu;
        const LONG callee = in->targetBlock;
        if (callee < 0 || static_cast<ULONG>(callee) >= p.count || p.fns[callee].entry < 0)
            return S_OK;
        const ULONG dst = predReg(p.fns[callee].entry);
        const LONG mine = own(b);
        if (blk.kind == SC_FLOW_CALL) {
            if (copyPredicate(in, dst, mine) != S_OK)
                return E_OUTOFMEMORY;
        } else {
            EuInstr *n = nullptr;
            if (before(in, EU_NOP, &n) != S_OK)
                return E_OUTOFMEMORY;
            copyInto(n, in);
            for (EuCondSlot &s : n->cond)
                s = EuCondSlot{};
            n->guard = EuCondSlot{};
            makeCompare(n, in->opcode != EU_IBL, in->condCode, dst);
            n->flags |= kIfcWrite;
            EuInstr *cur = n;
            if (mine >= 0 && logic(&cur, SC_PLOGIC_AND, dst, dst, predReg(mine)) != S_OK)
                return E_OUTOFMEMORY;
            // The call itself now always runs.
            in->condCode = 7;
            in->src[0].kind = in->src[1].kind = EU_KIND_GENERAL;
            in->src[0].reg = in->src[1].reg = scIsGeometry(ctx()) ? 0x1000u : 0x4000u;
        }
        return andSlot1(in, dst);
    }

    // A return: clears the function's entry predicate and those of the open
    // loops, innermost first; unguarded it ends the main program.
    HRESULT ret(LONG b, const LONG *loops, ULONG depth)
    {
        ScBlock &blk = f->blocks[b];
        EuInstr *in = blk.lastEu;
        const bool last = in == f->lastEu;
        if (!predicated(b) || last) {
            if (fi == 0) {
                scSetBranchTarget(in, nullptr);
                in->opcode = EU_JUMP;
                in->src[0].kind = EU_KIND_IMMEDIATE;
                in->src[0].reg = 0;
                in->flowRole = SC_FLOW_END;
                in->targetBlock = -1;
            }
            return S_OK;
        }
        if (fn.entry < 0)
            return E_FAIL;
        scSetBranchTarget(in, nullptr);
        in->opcode = EU_MOVIMM;
        in->flowRole = 0;
        in->flags &= ~kIfcWrite; // it runs under its block's predicate
        in->targetBlock = -1;
        scSetPredicateDest(ctx(), in, predReg(fn.entry));
        in->src[0] = EuSource{};
        in->src[0].kind = EU_KIND_IMMEDIATE;
        in->src[1] = EuSource{};
        EuInstr *at = in;
        for (ULONG d = depth; d-- != 0;) {
            const LONG h = loops[d];
            if (!(f->blocks[h].flags & SC_BLOCK_LOOP_PREDICATE))
                continue;
            if (moveImmediate(at, false, predReg(rec(h).loopPredicate), 0, &at) != S_OK)
                return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT run()
    {
        // Branch targets by their blocks.
        for (LONG b = 2; ScBlock *blk = scValidBlock(f, b); ++b) {
            if (!liveBlock(blk) || blk->kind == SC_FLOW_CALL || blk->kind == SC_FLOW_CALL_COND ||
                blk->kind == SC_FLOW_RET)
                continue;
            for (EuInstr *in = blk->firstEu; in != nullptr; in = in->next) {
                if (in->flowRole != 0 && in->flowRole != SC_FLOW_CALL && in->flowRole != SC_FLOW_CALL_COND &&
                    in->flowRole != SC_FLOW_RET && in->targetBlock >= 0) {
                    ScBlock *tb = scValidBlock(f, in->targetBlock);
                    if (tb != nullptr && tb->firstEu != nullptr)
                        scSetBranchTarget(in, tb->firstEu);
                }
                if (in == blk->lastEu)
                    break;
            }
        }
        // firstWrites: predicates a branch wrote already; then the
        // predicates read as operands (a partner read negated will not do there).
        void *mem = nullptr;
        if (scAlloc(&mem, 2 * p.writtenWords * sizeof(ULONG), ctx()) != S_OK)
            return E_OUTOFMEMORY;
        ULONG *firstWrites = static_cast<ULONG *>(mem);
        std::memset(firstWrites, 0, 2 * p.writtenWords * sizeof(ULONG));
        for (LONG b = 2; ScBlock *blk = scValidBlock(f, b); ++b) {
            const LONG k = blk->kind;
            if (liveBlock(blk) && own(b) >= 0 && own(b) < kEntryBase &&
                (k == SC_FLOW_IF_BOOL || k == SC_FLOW_IF_REG || k == SC_FLOW_BREAK_BRANCH || k == SC_FLOW_CALL || k == SC_FLOW_CALL_COND ||
                 ((k == SC_FLOW_LOOP || k == SC_FLOW_REP) && (blk->flags & SC_BLOCK_LOOP_PREDICATE))))
                setBit(firstWrites + p.writtenWords, p.writtenWords, own(b));
        }
        HRESULT hr = walk(firstWrites);
        scFree(&mem, ctx()->options);
        if (hr != S_OK)
            return hr;
        hr = guardAndFlatten();
        if (hr != S_OK)
            return hr;
        return initialise();
    }

    HRESULT walk(ULONG *firstWrites)
    {
        LONG loops[SC_IFC_MAX_OPEN_LOOPS];
        ULONG depth = 0;
        const LONG lastBlock = [&] {
            LONG l = 1;
            for (LONG b = 2; scValidBlock(f, b) != nullptr; ++b)
                l = b;
            return l;
        }();
        for (LONG b = 2; b <= lastBlock; ++b) {
            ScBlock *blk = scValidBlock(f, b);
            if (!liveBlock(blk) || blk->lastEu == nullptr)
                continue;
            HRESULT hr = S_OK;
            EuInstr *in = blk->lastEu;
            switch (blk->kind) {
            case SC_FLOW_IF_BOOL:
            case SC_FLOW_IF_REG:
            case SC_FLOW_BREAK_BRANCH:
                hr = branch(b, firstWrites, firstWrites + p.writtenWords);
                break;
            case SC_FLOW_BREAK:
                if (depth == 0 || !(f->blocks[loops[depth - 1]].flags & SC_BLOCK_LOOP_PREDICATE))
                    return E_FAIL;
                scSetBranchTarget(in, nullptr);
                in->opcode = EU_MOVIMM;
                in->flowRole = 0;
                in->flags &= ~kIfcWrite;
                in->targetBlock = -1;
                in->src[0] = EuSource{};
                in->src[0].kind = EU_KIND_IMMEDIATE;
                in->src[1] = EuSource{};
                scSetPredicateDest(ctx(), in, predReg(rec(loops[depth - 1]).loopPredicate));
                break;
            case SC_FLOW_RET:
                hr = ret(b, loops, depth);
                break;
            case SC_FLOW_CALL:
            case SC_FLOW_CALL_COND:
                hr = call(b);
                break;
            case SC_FLOW_LOOP:
            case SC_FLOW_REP:
                if (depth == SC_IFC_MAX_OPEN_LOOPS)
                    return E_NOTIMPL;
                loops[depth++] = b;
                if (blk->flags & SC_BLOCK_LOOP_PREDICATE) {
                    // In front of the loop's test, outside the loop: the
                    // back edge keeps naming the test.
                    hr = copyPredicate(in, predReg(rec(b).loopPredicate), own(b));
                    if (hr == S_OK && blk->firstEu == in)
                        blk->firstEu = in->prev;
                    if (hr == S_OK && in->prev != nullptr)
                        mark(in->prev, rec(b).loopPredicate);
                }
                break;
            case SC_FLOW_ENDLOOP:
            case SC_FLOW_ENDREP: {
                if (depth == 0)
                    break;
                const LONG h = loops[--depth];
                LONG reads = -1;
                if (f->blocks[h].flags & SC_BLOCK_LOOP_PREDICATE)
                    reads = rec(h).loopPredicate;
                else
                    reads = fn.entry;
                if (reads < 0)
                    break;
                in->opcode = EU_IFANY;
                in->src[0] = EuSource{};
                in->src[1] = EuSource{};
                scSetPredicateSource(ctx(), in, 0, predReg(reads));
                in->condCode = 0;
                if (f->blocks[h].flags & SC_BLOCK_LOOP_PREDICATE)
                    in->flowRole = SC_FLOW_PRED_BRANCH;
                break;
            }
            default:
                break;
            }
            if (hr != S_OK)
                return hr;
        }
        const ScIfcBlock *recs = fn.blocks;
        return scBranchAroundRegions(ctx(), fi, polarity(), recs, &fn.pool);
    }

    // Predicates written themselves (their partner not).
    const ULONG *polarity()
    {
        for (ULONG w = 0; w < p.writtenWords; ++w) {
            ULONG bits = 0;
            for (ULONG k = 0; k < 32; ++k) {
                const LONG n = static_cast<LONG>(w * 32 + k);
                if (testBit(p.written, p.writtenWords, n) && !testBit(p.written, p.writtenWords, n ^ 1))
                    bits |= 1u << k;
            }
            p.writtenNow[w] = bits;
        }
        return p.writtenNow;
    }

    bool flowInstr(const EuInstr *in) const { return in->flowRole != 0 || (in->opcode & EU_OP_FLOW) != 0; }

    HRESULT guardAndFlatten()
    {
        ScBlock &first = f->blocks[2];
        for (LONG b = 2; ScBlock *blk = scValidBlock(f, b); ++b) {
            if (!liveBlock(blk) || blk->firstEu == nullptr)
                continue;
            const LONG mine = own(b);
            for (EuInstr *in = blk->firstEu;; in = in->next) {
                if (in->flags & kIfcWrite) {
                    in->cond[1] = EuCondSlot{};
                    in->cond[2] = EuCondSlot{};
                } else if (mine >= 0 && !flowInstr(in)) {
                    ULONG reg = predReg(mine), neg = 0;
                    if (mine < kEntryBase && !testBit(p.written, p.writtenWords, mine) &&
                        testBit(p.written, p.writtenWords, mine ^ 1)) {
                        reg = predReg(mine ^ 1);
                        neg = 1;
                    }
                    in->cond[2] = EuCondSlot{reg, EU_COND_ACTIVE, neg};
                }
                if (in == blk->lastEu)
                    break;
            }
        }
        // The jumps left between the arms go; the rest is one block.
        for (LONG b = 3; ScBlock *blk = scValidBlock(f, b); ++b) {
            if (!liveBlock(blk) || blk->lastEu == nullptr ||
                (blk->kind != SC_FLOW_ELSE && blk->kind != SC_FLOW_CONTINUE))
                continue;
            EuInstr *jump = blk->lastEu;
            if (jump->flowRole != SC_FLOW_ELSE && jump->flowRole != SC_FLOW_CONTINUE)
                continue;
            EuInstr *to = jump->target != nullptr ? jump->target : jump->next;
            if (jump->prev != nullptr &&
                (jump->prev->flowRole == SC_FLOW_ENDLOOP || jump->prev->flowRole == SC_FLOW_ENDREP ||
                 jump->prev->opcode == EU_IFANY))
                jump->prev->flags2 |= 0x10000u;
            for (ULONG g = 0; g < ctx()->functionCount && jump->refCount != 0; ++g)
                for (EuInstr *in = scFunctionAt(ctx(), g)->firstEu; in != nullptr; in = in->next)
                    if (in->target == jump)
                        scSetBranchTarget(in, to == jump ? nullptr : to);
            scRemoveEuInstr(static_cast<LONG>(fi), jump, ctx(), blk);
        }
        for (LONG b = 3; ScBlock *blk = scValidBlock(f, b); ++b)
            blk->flags &= ~SC_BLOCK_VALID;
        first.firstEu = f->firstEu;
        first.lastEu = f->lastEu;
        first.kind = 0;
        first.succ[0] = 1;
        first.succ[1] = -1;
        for (LONG &pr : first.pred)
            pr = -1;
        first.pred[0] = 0;
        ScBlock &exit = f->blocks[1];
        for (LONG &pr : exit.pred)
            pr = -1;
        exit.pred[0] = 2;
        for (EuInstr *in = f->firstEu; in != nullptr; in = in->next)
            in->block = 2;
        return S_OK;
    }

    // Every predicate the function uses starts false; the main program's
    // entry predicate starts true.
    HRESULT initialise()
    {
        EuInstr *head = f->firstEu;
        if (head == nullptr)
            return S_OK;
        ScBlock *blk = &f->blocks[2];
        auto init = [&](LONG number, ULONG value) -> HRESULT {
            EuInstr *n = nullptr;
            if (scInsertBefore(ctx(), fi, blk, f->firstEu, EU_MOVIMM, &n) != S_OK)
                return E_OUTOFMEMORY;
            scSetPredicateDest(ctx(), n, predReg(number));
            n->src[0].kind = EU_KIND_IMMEDIATE;
            n->src[0].reg = value;
            n->flags |= kIfcWrite;
            return S_OK;
        };
        // A predicate whose first mention in the list reads it starts false;
        // one written first needs nothing (and is not kept live from the start).
        // writtenNow: mentioned so far; written: to initialise.
        std::memset(p.writtenNow, 0, p.writtenWords * sizeof(ULONG));
        std::memset(p.written, 0, p.writtenWords * sizeof(ULONG));
        auto number = [&](ULONG reg) -> LONG {
            return reg >= SC_IFC_PREDICATE_BASE && reg < predReg(kEntryBase) ? static_cast<LONG>(reg - SC_IFC_PREDICATE_BASE)
                                                                           : -1;
        };
        for (EuInstr *in = f->firstEu; in != nullptr; in = in->next) {
            auto read = [&](ULONG reg) {
                const LONG n = number(reg);
                if (n >= 0 && !testBit(p.writtenNow, p.writtenWords, n)) {
                    setBit(p.writtenNow, p.writtenWords, n);
                    setBit(p.written, p.writtenWords, n);
                }
            };
            for (ULONG k = 0; k < 3; ++k)
                if (euSourcePresent(in, k) && in->src[k].kind == EU_KIND_PREDICATE)
                    read(in->src[k].reg);
            for (const EuCondSlot &c : in->cond)
                if (c.flags & EU_COND_ACTIVE)
                    read(c.reg);
            if (in->guard.flags & EU_COND_ACTIVE)
                read(in->guard.reg);
            if ((in->opcode & EU_OP_WRITES_DEST) && in->dst.kind == EU_KIND_PREDICATE) {
                const LONG n = number(in->dst.reg);
                // A guarded write leaves the old value where it does not run.
                const bool guarded = (in->cond[0].flags | in->cond[1].flags | in->cond[2].flags) & EU_COND_ACTIVE;
                if (n >= 0 && !testBit(p.writtenNow, p.writtenWords, n)) {
                    setBit(p.writtenNow, p.writtenWords, n);
                    if (guarded)
                        setBit(p.written, p.writtenWords, n);
                }
            }
        }
        for (LONG n = 0; static_cast<ULONG>(n) < p.writtenWords * 32; ++n)
            if (testBit(p.written, p.writtenWords, n) && init(n, 0) != S_OK)
                return E_OUTOFMEMORY;
        if (fi == 0 && fn.entry >= 0 && init(fn.entry, 1) != S_OK)
            return E_OUTOFMEMORY;
        return S_OK;
    }
};

HRESULT analyse(IfcPass &p, ULONG fi)
{
    ScContext *ctx = p.ctx;
    ScFunction *f = scFunctionAt(ctx, fi);
    IfcFunction &fn = p.fns[fi];
    void *mem = nullptr;
    if (scAlloc(&mem, f->blockCapacity * sizeof(ScIfcBlock), ctx) != S_OK)
        return E_OUTOFMEMORY;
    fn.blocks = static_cast<ScIfcBlock *>(mem);
    fn.blockCount = f->blockCapacity;
    scInitIfcBlocks(fn.blocks, fn.blockCount);
    for (ULONG b = 0; b < fn.blockCount; ++b)
        f->blocks[b].flags &= ~(SC_BLOCK_PREDICATED | SC_BLOCK_LOOP_PREDICATE | SC_BLOCK_JOIN_TARGET |
                                SC_BLOCK_RETURN_JOIN);
    HRESULT hr = scPostDominators(ctx, fi, &fn.pool, fn.blocks);
    if (hr != S_OK)
        return hr;
    scAddEdge(fi, ctx, 0, 1, 1);
    hr = scControlDependence(ctx, fi, &fn.pool, fn.blocks);
    scUnlinkEntryFromExit(fi, ctx);
    if (hr != S_OK)
        return hr;
    const ULONG before = p.counter;
    hr = scAssignPredicates(ctx, fi, &fn.pool, fn.blocks, &p.counter);
    if (hr != S_OK)
        return hr;
    for (LONG h = 2; ScBlock *hb = scValidBlock(f, h); ++h) {
        if (!liveBlock(hb))
            continue;
        // A loop's head runs its instructions once, on entry: a dependence on
        // the loop's own branches (the next round) says nothing there.
        if ((hb->kind == SC_FLOW_LOOP || hb->kind == SC_FLOW_REP) && (hb->flags & SC_BLOCK_PREDICATED)) {
            bool earlier = false;
            const ScIntSetPool *pool = &fn.pool;
            for (LONG nd = fn.blocks[h].predicateSet.head; nd >= 0 && static_cast<ULONG>(nd) < pool->count;
                 nd = pool->nodes[nd].next) {
                const LONG v = pool->nodes[nd].value;
                earlier = earlier || (v < 0 ? -v : v) < h;
            }
            if (!earlier)
                hb->flags &= ~SC_BLOCK_PREDICATED;
        }
        // A return leaves every loop around it, as a break leaves one.
        if (hb->kind == SC_FLOW_RET) {
            ULONG steps = 0;
            for (LONG l = hb->loopHeader; l >= 2 && steps++ < f->blockCapacity; l = f->blocks[l].loopHeader) {
                ScBlock *lb = scValidBlock(f, l);
                if (lb == nullptr)
                    break;
                if (!(lb->flags & SC_BLOCK_LOOP_PREDICATE)) {
                    lb->flags |= SC_BLOCK_LOOP_PREDICATE;
                    fn.blocks[l].loopPredicate = static_cast<LONG>(p.counter++);
                }
            }
        }
    }
    scInheritLoopPredicates(ctx, fi, fn.blocks);
    fn.predicatesUsed = p.counter - before;
    f->ifConvertedRegions = fn.predicatesUsed;
    return S_OK;
}

void release(IfcPass &p)
{
    for (ULONG fi = 0; p.fns != nullptr && fi < p.count; ++fi) {
        IfcFunction &fn = p.fns[fi];
        scFreeIntSetPool(p.ctx, &fn.pool);
        if (fn.blocks != nullptr) {
            void *mem = fn.blocks;
            scFree(&mem, p.ctx->options);
        }
    }
    void *mem = p.fns;
    if (mem != nullptr)
        scFree(&mem, p.ctx->options);
    mem = p.written;
    if (mem != nullptr)
        scFree(&mem, p.ctx->options);
    mem = p.writtenNow;
    if (mem != nullptr)
        scFree(&mem, p.ctx->options);
}

HRESULT convert(IfcPass &p)
{
    ScContext *ctx = p.ctx;
    HRESULT hr = prepare(ctx);
    if (hr != S_OK)
        return hr;
    // Callers before callees.
    void *mem = nullptr;
    if (scAlloc(&mem, (p.count + 1) * sizeof(LONG), ctx) != S_OK)
        return E_OUTOFMEMORY;
    LONG *order = static_cast<LONG *>(mem);
    ULONG n = 0;
    for (ULONG fi = 0; fi < p.count; ++fi)
        scFunctionAt(ctx, fi)->workFlag = 0;
    hr = scCallGraphPreorder(ctx, 0, order, &n);
    for (ULONG i = 0; hr == S_OK && i < n; ++i)
        if (order[i] >= 0 && static_cast<ULONG>(order[i]) < p.count)
            hr = analyse(p, static_cast<ULONG>(order[i]));
    scFree(&mem, ctx->options);
    if (hr != S_OK)
        return hr;
    if (assignEntryPredicates(p) != S_OK)
        return E_OUTOFMEMORY;
    // Two scratch predicates, then the bit sets over every number.
    for (ULONG fi = 0; fi < p.count; ++fi)
        p.fns[fi].scratch = static_cast<LONG>(p.counter);
    p.counter += 2;
    p.writtenWords = (p.counter + 31) / 32 + 1;
    if (scAlloc(&mem, p.writtenWords * sizeof(ULONG), ctx) != S_OK)
        return E_OUTOFMEMORY;
    p.written = static_cast<ULONG *>(mem);
    if (scAlloc(&mem, p.writtenWords * sizeof(ULONG), ctx) != S_OK)
        return E_OUTOFMEMORY;
    p.writtenNow = static_cast<ULONG *>(mem);
    for (ULONG fi = 0; fi < p.count; ++fi) {
        if (p.fns[fi].blocks == nullptr)
            continue;
        std::memset(p.written, 0, p.writtenWords * sizeof(ULONG));
        Rewrite r{p, fi, scFunctionAt(ctx, fi), p.fns[fi]};
        hr = r.run();
        if (hr != S_OK)
            return hr == E_OUTOFMEMORY ? hr : E_FAIL;
    }
    return S_OK;
}

} // namespace

HRESULT scIfConvert(ScContext *ctx)
{
    if (ctx == nullptr || ctx->work == nullptr || ctx->functionCount == 0)
        return S_OK;
    HRESULT hr = refuse(ctx);
    if (hr != S_OK)
        return hr;
    IfcPass p{ctx, nullptr, ctx->functionCount, 0, 0, nullptr, 0, nullptr};
    void *mem = nullptr;
    if (scAlloc(&mem, p.count * sizeof(IfcFunction), ctx) != S_OK)
        return E_OUTOFMEMORY;
    p.fns = static_cast<IfcFunction *>(mem);
    for (ULONG fi = 0; fi < p.count; ++fi)
        p.fns[fi] = IfcFunction{nullptr, 0, ScIntSetPool{nullptr, 0, 0}, -1, -1, 0};
    hr = convert(p);
    release(p);
    return hr;
}
