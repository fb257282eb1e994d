// If-conversion's sets of signed block numbers and the analyses over them:
// post-dominators, control dependence and the condition predicates.
#include "compiler/core/blocks.h"
#include "compiler/core/memory.h"
#include "compiler/middle/predicates/ifconv.h"

#include <cstring>

namespace
{

constexpr ULONG kPoolStep = 128;

// The pool grows through the client's grow callback, by half its size and at
// least the first 128 nodes: the sets of a function of n blocks hold about
// n * n / 2 nodes at once, which steps of 128 would copy over and over.
LONG takeNode(ScContext *ctx, ScIntSetPool *pool)
{
    if (pool->count == pool->capacity) {
        void *mem = pool->nodes;
        // An empty pool asks for 128 nodes; one of 384 asks for 192, since half of it is above the
        // minimum.
        const ULONG step = pool->capacity / 2 < kPoolStep ? kPoolStep : pool->capacity / 2;
        if (scGrowArray(sizeof(ScIntSetNode), step, ctx, &mem, &pool->capacity) != S_OK)
            return -1;
        pool->nodes = static_cast<ScIntSetNode *>(mem);
    }
    return static_cast<LONG>(pool->count++);
}

// Calls f on the nodes in list order until f returns false. The step limit ends the walk even on a
// chain that loops back, and f must not add to the pool, because it holds a reference into the
// node array.
template <typename F> void eachNode(const ScIntSetPool *pool, const ScIntSet &set, F &&f)
{
    ULONG steps = 0;
    for (LONG n = set.head; n >= 0 && static_cast<ULONG>(n) < pool->count && steps++ < pool->count;
         n = pool->nodes[n].next)
        if (!f(pool->nodes[n]))
            return;
}

bool countedBlock(const ScBlock *b)
{
    return b != nullptr && !(b->flags & SC_BLOCK_REMOVED);
}

// Unlinks the nodes of a whose value keep refuses.
template <typename F> void keepIf(ScIntSetPool *pool, ScIntSet *a, F &&keep)
{
    LONG prev = -1;
    ULONG steps = 0;
    for (LONG n = a->head; n >= 0 && steps++ < pool->count;) {
        const LONG next = pool->nodes[n].next;
        if (keep(pool->nodes[n].value)) {
            prev = n;
        } else {
            // prev stays at the last node kept, so a run of refused nodes is bridged by one link.
            // With 3, 5, 7 and only 3 kept, the node of 3 is linked to 7's and then to -1, and
            // becomes the tail.
            if (prev >= 0)
                pool->nodes[prev].next = next;
            else
                a->head = next;
            if (a->tail == n)
                a->tail = prev;
            --a->count;
        }
        n = next;
    }
}

// Membership of block numbers 0..size-1 by stamp: a set is marked once and
// then asked in constant time, so the meets of the post-dominator sets stay
// linear in their sizes.
struct BlockMarks {
    ULONG *stamps = nullptr;
    ULONG size = 0;
    ULONG stamp = 0;

    void mark(const ScIntSetPool *pool, const ScIntSet &set)
    {
        // A new stamp empties the previous marking without clearing the array. The array starts at
        // zero and the first stamp is 1, so has() means something only after a first mark().
        ++stamp;
        eachNode(pool, set, [&](const ScIntSetNode &n) {
            if (n.value >= 0 && static_cast<ULONG>(n.value) < size)
                stamps[n.value] = stamp;
            return true;
        });
    }
    bool has(LONG value) const
    {
        return value >= 0 && static_cast<ULONG>(value) < size && stamps[value] == stamp;
    }
    // a = a and the marked set.
    void intersect(ScIntSetPool *pool, ScIntSet *a) const
    {
        keepIf(pool, a, [&](LONG v) { return has(v); });
    }
    // Whether a holds the same values as the marked set of count values.
    bool equals(const ScIntSetPool *pool, const ScIntSet &a, LONG count) const
    {
        // Equal counts plus one-way membership prove equality only because neither set holds a
        // value twice. The count is passed in because the stamps do not record how many values
        // were marked.
        bool all = a.count == count;
        eachNode(pool, a, [&](const ScIntSetNode &n) { return all = all && has(n.value); });
        return all;
    }
};

// Kept apart from scPostDominators so that its early error returns all lead back to the one place
// that frees the stamps.
HRESULT solvePostDominators(ScContext *ctx, ScFunction *f, LONG last, ScIntSetPool *pool, ScIfcBlock *blocks,
                            BlockMarks &marks);

} // namespace

// Appends at the tail in constant time and does not look for duplicates: a caller that can meet a
// value twice has to test or remove it first, since the count comparisons rely on distinct values.
// On failure the set is unchanged.
HRESULT scSetAdd(ScContext *ctx, ScIntSetPool *pool, ScIntSet *set, LONG value, ULONG mark)
{
    const LONG n = takeNode(ctx, pool);
    if (n < 0)
        return E_OUTOFMEMORY;
    pool->nodes[n] = ScIntSetNode{value, -1, mark};
    if (set->tail >= 0)
        pool->nodes[set->tail].next = n;
    else
        set->head = n;
    set->tail = n;
    ++set->count;
    return S_OK;
}

// Unlinks the first node with the value and stops, which is enough for a set without duplicates.
// An absent value changes nothing.
void scSetRemove(ScIntSetPool *pool, ScIntSet *set, LONG value)
{
    LONG prev = -1;
    ULONG steps = 0;
    for (LONG n = set->head; n >= 0 && steps++ < pool->count; prev = n, n = pool->nodes[n].next) {
        if (pool->nodes[n].value != value)
            continue;
        const LONG next = pool->nodes[n].next;
        if (prev >= 0)
            pool->nodes[prev].next = next;
        else
            set->head = next;
        if (set->tail == n)
            set->tail = prev;
        --set->count;
        return;
    }
}

bool scSetContains(const ScIntSetPool *pool, const ScIntSet &set, LONG value)
{
    bool found = false;
    eachNode(pool, set, [&](const ScIntSetNode &n) { return !(found = n.value == value); });
    return found;
}

// Overwrites to with the values and marks of from. Reusing the target's nodes keeps repeated
// copies into the same set from using up the pool: copying two values into a set of three takes no
// new node and cuts the third off. After E_OUTOFMEMORY the target holds only the values copied so
// far.
HRESULT scSetCopy(ScContext *ctx, ScIntSetPool *pool, ScIntSet *to, const ScIntSet &from)
{
    // The target's nodes take the values in order; more come from the pool.
    LONG at = to->head, last = -1;
    LONG src = from.head;
    ULONG steps = 0;
    LONG copied = 0;
    while (src >= 0 && steps++ <= pool->count) {
        const LONG value = pool->nodes[src].value;
        const ULONG mark = pool->nodes[src].mark;
        src = pool->nodes[src].next;
        if (at < 0) {
            // The target has run out of nodes. Its tail and count must describe the part already
            // written before scSetAdd, which links the new node behind the tail and raises the
            // count.
            to->tail = last;
            to->count = copied;
            if (last < 0)
                to->head = -1;
            if (scSetAdd(ctx, pool, to, value, mark) != S_OK)
                return E_OUTOFMEMORY;
            last = to->tail;
            copied = to->count;
            continue;
        }
        pool->nodes[at].value = value;
        pool->nodes[at].mark = mark;
        last = at;
        at = pool->nodes[at].next;
        ++copied;
    }
    // Ends the list at the last node written; without this, leftover nodes of a longer target
    // would still be reached from the head.
    if (last >= 0)
        pool->nodes[last].next = -1;
    else
        to->head = -1;
    to->tail = last;
    to->count = copied;
    return S_OK;
}

bool scSetSubset(const ScIntSetPool *pool, const ScIntSet &a, const ScIntSet &b)
{
    // A quick refusal that holds only for sets without duplicates. An empty a is a subset of any
    // b.
    if (a.count > b.count)
        return false;
    bool all = true;
    eachNode(pool, a, [&](const ScIntSetNode &n) { return all = scSetContains(pool, b, n.value); });
    return all;
}

// Neither the order of the values nor their marks count.
bool scSetEqual(const ScIntSetPool *pool, const ScIntSet &a, const ScIntSet &b)
{
    return a.count == b.count && scSetSubset(pool, a, b);
}

// Tests whether b holds the negation of each value of a: {5} against {-5} is true. An empty a
// gives true, so callers that need a real opposite check the counts too.
bool scSetNegSubset(const ScIntSetPool *pool, const ScIntSet &a, const ScIntSet &b)
{
    bool all = true;
    eachNode(pool, a, [&](const ScIntSetNode &n) { return all = scSetContains(pool, b, -n.value); });
    return all;
}

void scSetIntersect(ScIntSetPool *pool, ScIntSet *a, const ScIntSet &b)
{
    keepIf(pool, a, [&](LONG v) { return scSetContains(pool, b, v); });
}

// Returns a bit set: 1 for the value with a zero mark, 4 for the value with a nonzero mark, 2 for
// its negation. Asking for 5 in {5, -5} with zero marks gives 3.
ULONG scSetMembership(const ScIntSetPool *pool, const ScIntSet &set, LONG value)
{
    ULONG bits = 0;
    eachNode(pool, set, [&](const ScIntSetNode &n) {
        if (n.value == value)
            bits |= n.mark ? 4u : 1u;
        if (n.value == -value)
            bits |= 2u;
        return true;
    });
    return bits;
}

// Releases the nodes of all sets at once. Sets built on this pool keep stale indexes and have to
// be initialised again before use.
void scFreeIntSetPool(ScContext *ctx, ScIntSetPool *pool)
{
    if (pool->nodes != nullptr) {
        void *p = pool->nodes;
        scFree(&p, ctx->options);
    }
    *pool = ScIntSetPool{nullptr, 0, 0};
}

// Has to run before the analyses: an empty set is marked by -1 in head and tail, while a zeroed
// record would claim node 0 of the pool.
void scInitIfcBlocks(ScIfcBlock *blocks, ULONG count)
{
    const ScIntSet empty{0, -1, -1};
    for (ULONG i = 0; i < count; ++i)
        blocks[i] = ScIfcBlock{empty, empty, empty, -1, empty, -1, nullptr};
}

HRESULT scPostDominators(ScContext *ctx, ULONG function, ScIntSetPool *pool, ScIfcBlock *blocks)
{
    ScFunction *f = scFunctionAt(ctx, function);
    // The blocks walked: the exit, and the valid blocks from 2 that are not removed.
    LONG last = 1;
    for (LONG b = 2; scValidBlock(f, b) != nullptr; ++b)
        last = b;
    for (LONG b = 1; b <= last; ++b) {
        if (b >= 2 && !countedBlock(scValidBlock(f, b)))
            continue;
        // The exit is post-dominated by itself alone; the solver starts at block 2 and leaves this
        // set as it is.
        if (b == 1) {
            if (scSetAdd(ctx, pool, &blocks[1].postDominators, 1, 0) != S_OK)
                return E_OUTOFMEMORY;
            continue;
        }
        // The other blocks start from the full set and the solver only takes values away, which
        // leads to the largest solution. Starting from empty sets would lose post-dominators
        // around loops.
        for (LONG x = 1; x <= last; ++x)
            if ((x == 1 || countedBlock(scValidBlock(f, x))) &&
                scSetAdd(ctx, pool, &blocks[b].postDominators, x, 0) != S_OK)
                return E_OUTOFMEMORY;
    }
    // Until nothing changes: A(b) = {b} and the meet of its successors' sets.
    BlockMarks marks;
    // Block numbers index the stamps directly, so entry 0 exists but stays unused.
    marks.size = static_cast<ULONG>(last) + 1;
    void *mem = nullptr;
    if (scAlloc(&mem, marks.size * sizeof(ULONG), ctx) != S_OK)
        return E_OUTOFMEMORY;
    marks.stamps = static_cast<ULONG *>(mem);
    std::memset(marks.stamps, 0, marks.size * sizeof(ULONG));
    const HRESULT hr = solvePostDominators(ctx, f, last, pool, blocks, marks);
    scFree(&mem, ctx->options);
    return hr;
}

namespace
{

HRESULT solvePostDominators(ScContext *ctx, ScFunction *f, LONG last, ScIntSetPool *pool, ScIfcBlock *blocks,
                            BlockMarks &marks)
{
    // One scratch set serves all blocks, its nodes refilled by scSetCopy from block to block.
    ScIntSet next{0, -1, -1};
    for (bool changed = true; changed;) {
        changed = false;
        // Facts flow from successors to predecessors, so descending order usually finds the
        // successors already updated in the same round. The order affects the number of rounds and
        // not the result. If 2 branches to 3 and 4, both go to 5, and 5 goes to the exit, the
        // first round gives 5 {1,5}, 4 {1,5,4}, 3 {1,5,3} and 2 {1,5,2}; the second changes
        // nothing.
        for (LONG b = last; b >= 2; --b) {
            ScBlock *blk = scValidBlock(f, b);
            if (!countedBlock(blk))
                continue;
            bool any = false;
            for (ULONG s = 0; s < 2; ++s) {
                const LONG t = blk->succ[s];
                // Below 1 there is no successor. The exit, 1, is accepted without looking up a
                // block record, and edges into removed blocks take no part in the meet.
                if (t < 1 || (t >= 2 && !countedBlock(scValidBlock(f, t))))
                    continue;
                if (!any) {
                    if (scSetCopy(ctx, pool, &next, blocks[t].postDominators) != S_OK)
                        return E_OUTOFMEMORY;
                    any = true;
                } else {
                    marks.mark(pool, blocks[t].postDominators);
                    marks.intersect(pool, &next);
                }
            }
            // Without a counted successor the block is left with itself as its only
            // post-dominator.
            if (!any)
                next = ScIntSet{0, -1, -1};
            // In a loop the meet can already contain b. Removing it first keeps it from being
            // listed twice, which would upset the count that equals() compares.
            scSetRemove(pool, &next, b);
            if (scSetAdd(ctx, pool, &next, b, 0) != S_OK)
                return E_OUTOFMEMORY;
            marks.mark(pool, blocks[b].postDominators);
            if (!marks.equals(pool, next, blocks[b].postDominators.count)) {
                if (scSetCopy(ctx, pool, &blocks[b].postDominators, next) != S_OK)
                    return E_OUTOFMEMORY;
                changed = true;
            }
        }
    }
    // The immediate post-dominator: the strict post-dominator that every
    // other one post-dominates. The strict post-dominators of a block form a
    // chain, each post-dominating the ones before it, so it is the one with
    // the most post-dominators of its own.
    for (LONG b = 2; b <= last; ++b) {
        if (!countedBlock(scValidBlock(f, b)))
            continue;
        ScIntSet &ip = blocks[b].immediatePostDominator;
        // In the example above, block 2 has the strict post-dominators 1, with one post-dominator,
        // and 5, with two, so 5 is picked.
        LONG pick = -1, most = -1;
        eachNode(pool, blocks[b].postDominators, [&](const ScIntSetNode &g) {
            if (g.value != b && g.value >= 1 && g.value <= last &&
                blocks[g.value].postDominators.count > most) {
                most = blocks[g.value].postDominators.count;
                pick = g.value;
            }
            return true;
        });
        // (Only where every other one does post-dominate it.)
        if (pick >= 0) {
            // Blocks that can't reach the exit may keep sets that form no chain. If the pick's own
            // set misses one of the others, the immediate post-dominator stays empty.
            marks.mark(pool, blocks[pick].postDominators);
            eachNode(pool, blocks[b].postDominators, [&](const ScIntSetNode &h) {
                if (h.value != b && !marks.has(h.value))
                    pick = -1;
                return pick >= 0;
            });
        }
        ip = ScIntSet{0, -1, -1};
        if (pick >= 0 && scSetAdd(ctx, pool, &ip, pick, 0) != S_OK)
            return E_OUTOFMEMORY;
    }
    return S_OK;
}

} // namespace

// Needs the sets of scPostDominators. For each edge whose target does not post-dominate the
// branching block, the target and its chain of immediate post-dominators, up to that of the
// branch, run only if the edge is taken, so they receive the branch as a dependence.
HRESULT scControlDependence(ScContext *ctx, ULONG function, ScIntSetPool *pool, ScIfcBlock *blocks)
{
    ScFunction *f = scFunctionAt(ctx, function);
    for (LONG b = 2; ScBlock *blk = scValidBlock(f, b); ++b) {
        if (!countedBlock(blk) || (blk->flags & SC_BLOCK_UNIFORM_BRANCH) || blk->kind == SC_FLOW_REP ||
            (blk->kind == SC_FLOW_LOOP && !(blk->flags & SC_BLOCK_FLAGS2_BIT5)))
            continue;
        const ScIntSet &ipb = blocks[b].immediatePostDominator;
        // With no immediate post-dominator, -1 matches no block and the walk runs to the exit or
        // the end of the chain.
        const LONG stop = ipb.head >= 0 ? pool->nodes[ipb.head].value : -1;
        for (ULONG slot = 0; slot < 2; ++slot) {
            LONG x = blk->succ[slot];
            if (x < 1 || scSetContains(pool, blocks[b].postDominators, x))
                continue;
            // The sign tells the edge: if 2 goes to 3 in slot 0 and to 4 in slot 1, and both meet
            // at 5, then 3 gets 2, 4 gets -2 and 5 gets nothing.
            const LONG dep = slot == 0 ? b : -b;
            // The step limit is needed because blocks that never reach the exit can name each
            // other as immediate post-dominators. The membership test below keeps such a circle
            // from adding a dependence twice.
            for (ULONG steps = 0; x >= 2 && x != stop && steps <= f->blockCapacity; ++steps) {
                if (!scSetContains(pool, blocks[x].controlDependence, dep) &&
                    scSetAdd(ctx, pool, &blocks[x].controlDependence, dep, 0) != S_OK)
                    return E_OUTOFMEMORY;
                const ScIntSet &ip = blocks[x].immediatePostDominator;
                x = ip.head >= 0 ? pool->nodes[ip.head].value : -1;
            }
        }
    }
    return S_OK;
}

HRESULT scAssignPredicates(ScContext *ctx, ULONG function, ScIntSetPool *pool, ScIfcBlock *blocks,
                           ULONG *counter)
{
    ScFunction *f = scFunctionAt(ctx, function);
    for (LONG q = 2; ScBlock *blk = scValidBlock(f, q); ++q) {
        // A block without dependences gets no predicate here and stays unflagged.
        const ScIntSet &c = blocks[q].controlDependence;
        if (!countedBlock(blk) || c.count == 0)
            continue;
        // A number stands for one condition: blocks share it only for the
        // same dependences, and take a partner only for the one opposite
        // dependence (a wider set would run the block on its paths too).
        LONG number = -1;
        // Only lower-numbered blocks are searched, since theirs are the sets this loop has already
        // recorded.
        for (LONG r = 2; r < q && number < 0; ++r)
            if ((f->blocks[r].flags & SC_BLOCK_PREDICATED) && scSetEqual(pool, c, blocks[r].predicateSet))
                number = blocks[r].conditionPredicate;
        for (LONG r = 2; r < q && number < 0; ++r)
            if ((f->blocks[r].flags & SC_BLOCK_PREDICATED) && c.count == 1 &&
                blocks[r].predicateSet.count == 1 && scSetNegSubset(pool, c, blocks[r].predicateSet))
                number = blocks[r].conditionPredicate ^ 1;
        if (number < 0) {
            // A new pair, at an even number.
            *counter = (*counter + 1) & ~1u;
            number = static_cast<LONG>(*counter);
            *counter += 2;
        }
        blocks[q].conditionPredicate = number;
        blk->flags |= SC_BLOCK_PREDICATED;
        // The copy is what later blocks are compared with.
        if (scSetCopy(ctx, pool, &blocks[q].predicateSet, c) != S_OK)
            return E_OUTOFMEMORY;
    }
    // A BREAK gives its innermost loop's header a loop predicate.
    LONG headers[SC_IFC_MAX_OPEN_LOOPS];
    ULONG depth = 0;
    for (LONG q = 2; ScBlock *blk = scValidBlock(f, q); ++q) {
        if (!countedBlock(blk))
            continue;
        if (blk->kind == SC_FLOW_LOOP || blk->kind == SC_FLOW_REP) {
            // Refuses deeper nesting before the array would overflow; predicates assigned up to
            // then remain in place.
            if (depth == SC_IFC_MAX_OPEN_LOOPS)
                return E_NOTIMPL;
            headers[depth++] = q;
        } else if ((blk->kind == SC_FLOW_ENDLOOP || blk->kind == SC_FLOW_ENDREP) && depth != 0) {
            --depth;
        } else if (blk->kind == SC_FLOW_BREAK && depth != 0) {
            ScBlock &h = f->blocks[headers[depth - 1]];
            // A header with its own non-uniform exit gets no loop predicate. Otherwise the first
            // BREAK sets the flag, and further ones in that loop share its number.
            const bool ownExit = (h.flags & SC_BLOCK_FLAGS2_BIT5) && !(h.flags & SC_BLOCK_UNIFORM_BRANCH);
            if (ownExit || (h.flags & SC_BLOCK_LOOP_PREDICATE))
                continue;
            h.flags |= SC_BLOCK_LOOP_PREDICATE;
            blocks[headers[depth - 1]].loopPredicate = static_cast<LONG>((*counter)++);
        }
    }
    return S_OK;
}

// Runs after scAssignPredicates and gives loop members without a predicate that of their header,
// the loop predicate taking precedence over the condition. Only the number is passed on;
// predicateSet stays as it was.
void scInheritLoopPredicates(ScContext *ctx, ULONG function, ScIfcBlock *blocks)
{
    ScFunction *f = scFunctionAt(ctx, function);
    for (LONG h = 2; ScBlock *hb = scValidBlock(f, h); ++h) {
        if (!countedBlock(hb) || hb->loopMembers < 0 ||
            !(hb->flags & (SC_BLOCK_LOOP_PREDICATE | SC_BLOCK_PREDICATED)))
            continue;
        const LONG number =
            (hb->flags & SC_BLOCK_LOOP_PREDICATE) ? blocks[h].loopPredicate : blocks[h].conditionPredicate;
        ULONG steps = 0;
        for (LONG m = hb->loopMembers; m >= 2 && steps++ < f->blockCapacity; m = f->blocks[m].loopNext) {
            ScBlock *mb = scValidBlock(f, m);
            if (mb == nullptr)
                break;
            // The flag set here also shields the member from later headers, so the lowest-numbered
            // header that lists it decides.
            if (m != h && !(mb->flags & SC_BLOCK_PREDICATED)) {
                mb->flags |= SC_BLOCK_PREDICATED;
                blocks[m].conditionPredicate = number;
            }
        }
    }
}
