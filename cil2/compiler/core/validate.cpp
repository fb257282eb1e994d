// The instruction lists' invariants. Every walk is bounded by the pool it
// walks over, so a list that runs in a circle is reported, never followed.
#include "compiler/core/validate.h"

#include "compiler/core/blocks.h"
#include "compiler/core/print.h"
#include "compiler/core/registers.h"

namespace
{

// Checks the structure of the IL list, the EU lists, the blocks, the call edges and the branch
// counts, and stops at the first broken condition. The Validator methods that check return true on
// failure, after fail() has filled the caller's result, so a chain of || keeps the first report.
// scValidate runs the checks in an order that matters: later walks without a step limit rely on
// earlier ones having shown that the same lists end. Apart from the result nothing is written.
const char *const kNames[] = {
    "none",
    "il.first-has-prev",
    "il.back-link",
    "il.cycle",
    "il.owner",
    "il.function-ends",
    "il.function-range",
    "il.node-function",
    "il.predicate",
    "eu.ends",
    "eu.back-link",
    "eu.unterminated",
    "eu.owner",
    "block.ends",
    "block.member",
    "block.successor",
    "block.predecessor",
    "block.edge-mirror",
    "call.edge-function",
    "call.edge-link",
    "call.edge-mirror",
    "call.recursion-flag",
    "call.recursion-depth",
    "operand.kind",
    "register.general",
    "register.predicate",
    "branch.target",
    "branch.count",
};
// The names are looked up by enumerator value, so their order must follow ScCheck, whose last
// enumerator must stay branchCount: 27 + 1 gives 28 names. The assertion catches a missing name
// but not two swapped ones.
static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<ULONG>(ScCheck::branchCount) + 1,
              "a name for every condition");

struct Validator {
    const ScContext *ctx;
    ScValidation *out;

    // Records the first failure; true so that callers can return at once.
    bool fail(ScCheck check, LONG function, LONG block, LONG node)
    {
        out->check = check;
        out->function = function;
        out->block = block;
        out->node = node;
        // fail(euBackLink, 3, -1, 17) builds "eu.back-link: function 3, node 17": negative parts
        // are left out, and the separator changes from a colon to a comma after the first part
        // printed.
        char *m = out->message;
        const ULONG size = sizeof(out->message);
        ULONG at = 0;
        m[0] = '\0';
        scTextAppend(m, size, &at, scCheckName(check));
        const char *sep = ": ";
        const struct {
            const char *name;
            LONG value;
        } parts[] = {{"function ", function}, {"block ", block}, {"node ", node}};
        for (const auto &part : parts) {
            if (part.value < 0)
                continue;
            scTextAppend(m, size, &at, sep);
            scTextAppend(m, size, &at, part.name);
            scTextNumber(m, size, &at, part.value);
            sep = ", ";
        }
        return true;
    }

    ULONG ilCount() const { return scPoolUsed(&ctx->ilPool); }
    ULONG euCount() const { return scPoolUsed(&ctx->euPool); }
    // The node's own index must lead back to the same address, so a copy of a node outside the
    // pool fails even though its index is in range.
    bool ilInPool(const IlInstr *n) const
    {
        return n->poolIndex < ilCount() && scPoolAt(&ctx->ilPool, n->poolIndex) == n;
    }
    bool euInPool(const EuInstr *n) const { return n->id < euCount() && scPoolAt(&ctx->euPool, n->id) == n; }
    static LONG il(const IlInstr *n) { return static_cast<LONG>(n->poolIndex); }
    static LONG eu(const EuInstr *n) { return static_cast<LONG>(n->id); }

    bool ilList();
    bool ilRange(LONG function, LONG block, const IlInstr *first, const IlInstr *last, bool owners);
    bool euList(LONG function, const ScFunction &f);
    bool euRange(LONG function, LONG block, const EuInstr *first, const EuInstr *last);
    bool operands(LONG function, const EuInstr *n);
    bool blocks(LONG function, const ScFunction &f);
    bool callEdges();
    bool branchCounts(ULONG functions);
};

// Branch counts are tallied for this many instruction ids at a time.
constexpr ULONG kCountWindow = 8192;

// Every branch (and call) names an instruction of some function's list, and
// every instruction's count is the number of branches that name it (a count
// too low lets a removal leave a branch naming a freed instruction). A
// never-taken branch keeps its count when a branch to it goes, so its count
// may only be higher.
bool Validator::branchCounts(ULONG functions)
{
    auto neverTaken = [](const EuInstr *n) {
        return EU_OP_LOW(n->opcode) >= 0x1800 && EU_OP_LOW(n->opcode) <= 0x1BFF && n->condCode == 0;
    };
    const ScWork *w = ctx->work;
    // Decides membership from the neighbours instead of walking the list: the predecessor must
    // point at t, or t must be the first node of the function it names. The function number is
    // range-checked first because it indexes the table.
    auto linked = [&](const EuInstr *t) {
        if (!euInPool(t) || t->function < 0 || static_cast<ULONG>(t->function) >= functions)
            return false;
        return t->prev != nullptr ? t->prev->next == t : w->functions[t->function].firstEu == t;
    };
    auto named = [](const EuInstr *t) {
        return t != nullptr && reinterpret_cast<ULONG_PTR>(t) < 0xFFFFFFFDu;
    };
    LONG counts[kCountWindow];
    // Counting in windows keeps the tally in a fixed array on the stack however many instructions
    // there are. With 20000 ids the bases are 0, 8192 and 16384; id 9000 is counted in the second
    // round, in slot 808. Each round walks all the lists twice, first to tally the targets, then
    // to compare. The walks have no step limit, so euList must have passed for these functions.
    for (ULONG base = 0; base < euCount(); base += kCountWindow) {
        for (LONG &c : counts)
            c = 0;
        for (ULONG i = 0; i < functions; ++i)
            for (const EuInstr *n = w->functions[i].firstEu; n != nullptr; n = n->next) {
                const EuInstr *t = n->target;
                if (!named(t))
                    continue;
                // The target test does not depend on the window, so the first round settles it for
                // every branch.
                if (base == 0 && !linked(t))
                    return fail(ScCheck::branchTarget, static_cast<LONG>(i), n->block, eu(n));
                if (t->id >= base && t->id - base < kCountWindow)
                    ++counts[t->id - base];
            }
        for (ULONG i = 0; i < functions; ++i)
            for (const EuInstr *n = w->functions[i].firstEu; n != nullptr; n = n->next) {
                if (n->id < base || n->id - base >= kCountWindow)
                    continue;
                const LONG c = counts[n->id - base];
                // With three branches naming the node, a count of 2 fails for any instruction, 3
                // passes, and 4 passes only for a never-taken branch.
                if (n->refCount < c || (n->refCount != c && !neverTaken(n)))
                    return fail(ScCheck::branchCount, static_cast<LONG>(i), n->block, eu(n));
            }
    }
    return false;
}

bool Validator::ilList()
{
    // With an empty pool the head is not looked at, and the list counts as empty.
    const IlInstr *head = ilCount() != 0 ? ctx->ilHead : nullptr;
    if (head != nullptr && head->prev != nullptr)
        return fail(ScCheck::ilFirstHasPrev, -1, -1, il(head));
    ULONG seen = 0;
    for (const IlInstr *n = head; n != nullptr; n = n->next) {
        // A list of distinct nodes cannot be longer than the pool: with 5 nodes in use, a sixth
        // step means that one has come round again.
        if (++seen > ilCount())
            return fail(ScCheck::ilCycle, -1, -1, il(n));
        if (n->context != ctx || !ilInPool(n))
            return fail(ScCheck::ilOwner, -1, -1, il(n));
        if (n->next != nullptr && n->next->prev != n)
            return fail(ScCheck::ilBackLink, -1, -1, il(n));
        // The register is only judged while the guard is switched on; a node without a guard may
        // hold any number there.
        if ((n->pred.flags & IL_PRED_ON) &&
            (n->pred.reg < IL_PREDICATE_BASE || !scIsPredicateNumber(n->pred.reg)))
            return fail(ScCheck::ilPredicate, -1, -1, il(n));
    }
    return false;
}

// first .. last along the successors; with owners, every node names the
// function and block.
bool Validator::ilRange(LONG function, LONG block, const IlInstr *first, const IlInstr *last, bool owners)
{
    // Serves whole functions and single blocks: a negative block means the function's own range
    // and selects the function's error codes. Both ends null is an empty range and passes.
    if ((first == nullptr) != (last == nullptr))
        return fail(block < 0 ? ScCheck::ilFunctionEnds : ScCheck::blockEnds, function, block, -1);
    ULONG seen = 0;
    for (const IlInstr *n = first; n != nullptr; n = n->next) {
        if (++seen > ilCount())
            return fail(ScCheck::ilCycle, function, block, il(n));
        // At function level owners is false, so a node's function and block are compared only when
        // the walk comes from blocks().
        if (owners && static_cast<LONG>(n->function) != function)
            return fail(ScCheck::ilNodeFunction, function, block, il(n));
        if (owners && static_cast<LONG>(n->block) != block)
            return fail(ScCheck::blockMember, function, block, il(n));
        // Reaching last is the only success for a range that is not empty. Whatever follows last
        // is not examined, since a range may end in the middle of a longer list.
        if (n == last)
            return false;
    }
    if (first == nullptr)
        return false;
    return fail(block < 0 ? ScCheck::ilFunctionRange : ScCheck::blockMember, function, block, il(first));
}

bool Validator::operands(LONG function, const EuInstr *n)
{
    auto kindKnown = [](LONG kind) {
        switch (kind) {
        case EU_KIND_GENERAL:
        case EU_KIND_PREDICATE:
        case EU_KIND_SPECIAL:
        case EU_KIND_CONST:
        case EU_KIND_IMMEDIATE:
        case EU_KIND_IMMEDIATE_VECTOR:
        case EU_KIND_INDEXED:
        case EU_KIND_INDEXED_CONST:
        case EU_KIND_HW_PREDICATE:
        case EU_KIND_INPUT_ALT:
        case EU_KIND_PATCH:
            return true;
        default:
            return false;
        }
    };
    // Returns true once a failure is recorded. Only general and predicate operands have their
    // register number checked; for the other known kinds the kind alone is enough.
    auto operand = [&](LONG kind, ULONG reg) {
        if (!kindKnown(kind))
            return fail(ScCheck::operandKind, function, n->block, eu(n));
        if (kind == EU_KIND_GENERAL && !scIsGeneralRegister(reg))
            return fail(ScCheck::generalRegister, function, n->block, eu(n));
        if (kind == EU_KIND_PREDICATE && !scIsPredicateNumber(reg))
            return fail(ScCheck::predicateRegister, function, n->block, eu(n));
        return false;
    };
    const ULONG op = n->opcode;
    // The opcode tells which operands exist. The fields of an absent operand are not checked, so
    // leftovers in them do no harm.
    if ((op & EU_OP_WRITES_DEST) && operand(n->dst.kind, n->dst.reg))
        return true;
    if ((op & EU_OP_HAS_SRC0) && operand(n->src[0].kind, n->src[0].reg))
        return true;
    if ((op & EU_OP_HAS_SRC1) && operand(n->src[1].kind, n->src[1].reg))
        return true;
    if (euHasSrc2(op) && operand(n->src[2].kind, n->src[2].reg))
        return true;
    // A slot is bad only when it is active, does not carry a hardware number and lies outside the
    // predicate numbers. The guard follows the same rule as the three condition slots.
    auto slot = [&](const EuCondSlot &c) {
        return (c.flags & EU_COND_ACTIVE) && !(c.flags & EU_COND_HW_NUMBER) && !scIsPredicateNumber(c.reg);
    };
    if (slot(n->cond[0]) || slot(n->cond[1]) || slot(n->cond[2]) || slot(n->guard))
        return fail(ScCheck::predicateRegister, function, n->block, eu(n));
    return false;
}

bool Validator::euList(LONG function, const ScFunction &f)
{
    if ((f.firstEu == nullptr) != (f.lastEu == nullptr))
        return fail(ScCheck::euEnds, function, -1, -1);
    if (f.firstEu == nullptr)
        return false;
    if (f.firstEu->prev != nullptr)
        return fail(ScCheck::euEnds, function, -1, eu(f.firstEu));
    // Since the last node has no successor, a walk that runs out without meeting it shows that it
    // is not on the first node's list.
    if (f.lastEu->next != nullptr)
        return fail(ScCheck::euEnds, function, -1, eu(f.lastEu));
    ULONG seen = 0;
    for (const EuInstr *n = f.firstEu; n != nullptr; n = n->next) {
        if (++seen > euCount())
            return fail(ScCheck::euUnterminated, function, -1, eu(n));
        if (n->function != function || !euInPool(n))
            return fail(ScCheck::euOwner, function, -1, eu(n));
        if (n->next != nullptr && n->next->prev != n)
            return fail(ScCheck::euBackLink, function, -1, eu(n));
        // operands() has already recorded its own failure, so a second fail() here would overwrite
        // the more exact report.
        if (operands(function, n))
            return true;
        if (n == f.lastEu)
            return false;
    }
    return fail(ScCheck::euUnterminated, function, -1, eu(f.firstEu));
}

bool Validator::euRange(LONG function, LONG block, const EuInstr *first, const EuInstr *last)
{
    if ((first == nullptr) != (last == nullptr))
        return fail(ScCheck::blockEnds, function, block, -1);
    ULONG seen = 0;
    for (const EuInstr *n = first; n != nullptr; n = n->next) {
        if (++seen > euCount())
            return fail(ScCheck::euUnterminated, function, block, eu(n));
        if (n->function != function || n->block != block)
            return fail(ScCheck::blockMember, function, block, eu(n));
        if (n == last)
            return false;
    }
    // An empty range gives false without recording anything; otherwise the list ended before last
    // was met.
    return first != nullptr && fail(ScCheck::blockMember, function, block, eu(first));
}

bool Validator::blocks(LONG function, const ScFunction &f)
{
    // The block helpers take a non-const function; nothing is changed through this pointer.
    ScFunction *fm = const_cast<ScFunction *>(&f);
    // Removed blocks are not checked themselves, and an edge that touches one need not be
    // mirrored, but its index must still be valid.
    auto live = [&](LONG index) -> const ScBlock * {
        const ScBlock *b = scValidBlock(fm, index);
        return b != nullptr && !(b->flags & SC_BLOCK_REMOVED) ? b : nullptr;
    };
    // A block is valid from 2 only up to the first block whose valid bit is clear.
    ULONG end = 2;
    while (f.blocks != nullptr && end < f.blockCapacity && (f.blocks[end].flags & SC_BLOCK_VALID))
        ++end;
    // Indices 0 and 1 are accepted apart from the scan. If blocks 2 to 4 are valid and 5 is not,
    // end is 5, so 6 is refused even when its own valid bit is set.
    auto inRange = [&](LONG index) {
        return index == 0 || index == 1 || (index >= 2 && static_cast<ULONG>(index) < end);
    };
    bool failed = false;
    scEachValidBlock(fm, [&](ULONG index, const ScBlock &b) {
        const LONG bi = static_cast<LONG>(index);
        // The callback returns nothing that could end the iteration, so after a failure the
        // remaining calls leave at once and the first report survives.
        if (failed || (b.flags & SC_BLOCK_REMOVED))
            return;
        if (ilRange(function, bi, b.firstIl, b.lastIl, true) || euRange(function, bi, b.firstEu, b.lastEu)) {
            failed = true;
            return;
        }
        for (LONG s : b.succ) {
            if (s == -1)
                continue;
            if (!inRange(s) || scValidBlock(fm, s) == nullptr) {
                failed = fail(ScCheck::blockSuccessor, function, bi, -1);
                return;
            }
            const ScBlock *t = live(s);
            if (t == nullptr)
                continue;
            bool listed = false;
            ULONG entries = 0;
            for (; entries < SC_MAX_PREDECESSORS && t->pred[entries] != -1; ++entries)
                listed = listed || t->pred[entries] == bi;
            // A missing entry counts only if the predecessor list has room left. A full list may
            // be unable to hold this block, so its absence proves nothing.
            if (!listed && entries < SC_MAX_PREDECESSORS) {
                failed = fail(ScCheck::blockEdgeMirror, function, bi, -1);
                return;
            }
        }
        // The opposite direction: each listed predecessor that is not removed must have this block
        // in one of its two successor slots.
        for (ULONG i = 0; i < SC_MAX_PREDECESSORS && b.pred[i] != -1; ++i) {
            const LONG p = b.pred[i];
            if (!inRange(p) || scValidBlock(fm, p) == nullptr) {
                failed = fail(ScCheck::blockPredecessor, function, bi, -1);
                return;
            }
            const ScBlock *from = live(p);
            if (from != nullptr && from->succ[0] != bi && from->succ[1] != bi) {
                failed = fail(ScCheck::blockEdgeMirror, function, bi, -1);
                return;
            }
        }
    });
    return failed;
}

bool Validator::callEdges()
{
    const ScWork *w = ctx->work;
    const ScFunction *fs = w->functions;
    // Without an array the count is 0, so any list head other than -1 is reported as a bad link.
    const ULONG count = w->callEdges != nullptr ? w->callEdgeCount : 0;
    auto edgeAt = [&](LONG e) -> const ScCallEdge * {
        return e >= 0 && static_cast<ULONG>(e) < count ? &w->callEdges[e] : nullptr;
    };
    auto validFunction = [&](LONG f) { return f >= 0 && static_cast<ULONG>(f) < ctx->functionCount; };
    // Both lists of every function: in the array, no circle, existing functions.
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        const LONG f = static_cast<LONG>(fi);
        const LONG heads[2] = {fs[fi].callees, fs[fi].callers};
        for (LONG head : heads) {
            ULONG steps = 0;
            for (LONG e = head; e != -1;) {
                const ScCallEdge *edge = edgeAt(e);
                // A list can visit each edge at most once, so more steps than edges means a
                // circle. For call-edge failures the reported node is the edge's index.
                if (edge == nullptr || ++steps > count)
                    return fail(ScCheck::callEdgeLink, f, -1, e);
                if (!validFunction(edge->function))
                    return fail(ScCheck::callEdgeFunction, f, edge->block, e);
                e = edge->next;
            }
        }
    }
    // Every call in a caller's list is in its callee's list; a reachable
    // function that calls itself is recursive, and a recursive one has no
    // bounded depth.
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        const LONG f = static_cast<LONG>(fi);
        // These loops have no step limit and index the functions unchecked; both rely on the pass
        // above. They end at -1, for which edgeAt gives null.
        for (LONG e = fs[fi].callees; const ScCallEdge *edge = edgeAt(e); e = edge->next) {
            const ScFunction &callee = fs[edge->function];
            bool mirrored = false;
            // If function 2 calls function 5 from block 3, the callers of 5 must hold an edge with
            // function 2 and block 3. Two calls from the same block may match the same edge.
            for (LONG b = callee.callers; const ScCallEdge *back = edgeAt(b); b = back->next)
                mirrored = mirrored || (back->function == f && back->block == edge->block);
            if (!mirrored)
                return fail(ScCheck::callEdgeMirror, f, edge->block, e);
            // Only a direct call to itself is judged here; dead edges and unreachable functions
            // are exempt.
            if (edge->function == f && !edge->dead && (fs[fi].flags & SC_FUNC_REACHABLE) &&
                !(fs[fi].flags & SC_FUNC_RECURSIVE))
                return fail(ScCheck::recursionFlag, f, edge->block, e);
        }
        if (count != 0 && (fs[fi].flags & SC_FUNC_RECURSIVE) && fs[fi].maxDepth != 0xFFFFFFFFu)
            return fail(ScCheck::recursionDepth, f, -1, -1);
    }
    return false;
}

} // namespace

// A value past the table gives "?" instead of reading beyond the names.
const char *scCheckName(ScCheck check)
{
    const ULONG i = static_cast<ULONG>(check);
    return i < sizeof(kNames) / sizeof(kNames[0]) ? kNames[i] : "?";
}

HRESULT scValidate(const ScContext *ctx, ScValidation *result)
{
    // The scratch record lets fail() write without a null test when the caller passes no result.
    // The fields are reset before the early returns, so S_OK always comes with ScCheck::none.
    ScValidation scratch;
    ScValidation *out = result != nullptr ? result : &scratch;
    out->check = ScCheck::none;
    out->function = out->block = out->node = -1;
    out->message[0] = '\0';
    Validator v{ctx, out};
    if (ctx == nullptr || ctx->work == nullptr)
        return S_OK;
    if (v.ilList())
        return E_FAIL;
    const ScWork *w = ctx->work;
    if (w->functions == nullptr)
        return S_OK;
    // The table is indexed only when the function count fits its capacity.
    const ULONG functions = ctx->functionCount <= w->functionCapacity ? ctx->functionCount : 0;
    for (ULONG i = 0; i < functions; ++i) {
        const ScFunction &f = w->functions[i];
        const LONG fi = static_cast<LONG>(i);
        if (v.ilRange(fi, -1, f.firstIl, f.lastIl, false) || v.euList(fi, f) || v.blocks(fi, f))
            return E_FAIL;
    }
    // callEdges() loops over ctx->functionCount itself, not over this local count; the two are
    // equal whenever functions is not 0.
    if (functions != 0 && v.callEdges())
        return E_FAIL;
    if (v.branchCounts(functions))
        return E_FAIL;
    return S_OK;
}
