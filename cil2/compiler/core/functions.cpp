// Functions of a shader: the IL list cut at its labels, and small subroutines
// inlined at their call sites while the program is still IL.
#include "compiler/core/functions.h"

#include "compiler/core/il_list.h"
#include "compiler/core/links.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"

#include <string.h>

namespace
{

// Call sites pending inside one another while inlining.
constexpr ULONG kInlineStack = 31;
// Inlining may at most add this many nodes per node of the program, so that
// nested subroutines cannot multiply a stream into an unbounded one.
constexpr ULONG kInlineGrowth = 4;
constexpr ULONG kInlineSlack = 1024;

bool isIf(ULONG op)
{
    return op == 40 || op == 41 || op == 159;
}
bool isLoop(ULONG op)
{
    return op == IL_OP_LOOP || op == 38 || op == 176;
}

void closeFunction(ScFunction *f, IlInstr *last, ULONG returns)
{
    f->lastIl = last;
    f->flags &= ~(SC_FUNC_ONE_RETURN | SC_FUNC_MANY_RETURNS);
    if (returns == 1)
        f->flags |= SC_FUNC_ONE_RETURN;
    else if (returns > 1)
        f->flags |= SC_FUNC_MANY_RETURNS;
}

// Nodes from first to last, 0 when last does not follow first.
LONG nodeDistance(const IlInstr *first, const IlInstr *last)
{
    LONG d = 0;
    for (const IlInstr *n = first; n != nullptr; n = n->next, ++d)
        if (n == last)
            return d;
    return 0;
}

// A node with nothing in it but its pool index and owner.
IlInstr *newBlankIl(ScContext *ctx)
{
    IlInstr *n = scNewIlInstr(ctx);
    if (n == nullptr)
        return nullptr;
    const ULONG index = n->poolIndex;
    memset(n, 0, sizeof(*n));
    n->poolIndex = index;
    n->kind = ctx->version >> 16;
    n->context = ctx;
    n->nodeFlags = scIsGeometry(ctx) ? IL_NODE_VECTOR : 0;
    return n;
}

IlInstr *copyIl(ScContext *ctx, const IlInstr *from)
{
    IlInstr *n = scNewIlInstr(ctx);
    if (n == nullptr)
        return nullptr;
    const ULONG index = n->poolIndex;
    *n = *from;
    n->poolIndex = index;
    n->next = n->prev = nullptr;
    n->links[0] = n->links[1] = n->links[2] = nullptr;
    n->firstCase = n->nextCase = nullptr;
    return n;
}

// Call counts, flags of the callees, and the Direct3D 9 CALLNZ on a
// predicate turned into a predicated CALL.
void countCalls(ScContext *ctx)
{
    ScFunction *fs = ctx->work->functions;
    LONG current = 0;
    for (IlInstr *n = scIlListHead(ctx); n != nullptr; n = n->next) {
        if (scIlIsLabel(n->opcode)) {
            if (static_cast<ULONG>(current) + 1 < ctx->functionCount)
                ++current;
            continue;
        }
        if (!scIlIsCall(n->opcode))
            continue;
        LONG callee = scFindFunctionByLabel(ctx, scIlCallLabel(n));
        if (callee < 0)
            continue;
        ScFunction &f = fs[callee];
        if (n->opcode == IL_OP_CALL || n->opcode == IL_OP_SM4_CALL)
            ++f.callCount;
        else if (n->src[1].type == IL_REG_PREDICATE)
            f.flags |= SC_FUNC_PREDICATED_CALL;
        else
            ++f.condCallCount;
        if (callee == current)
            f.flags |= SC_FUNC_RECURSIVE;
        if (n->opcode == IL_OP_CALLNZ && n->src[1].type == IL_REG_PREDICATE) {
            const IlSource &cond = n->src[1];
            const ULONG s = cond.select[0] & 3;
            n->opcode = IL_OP_CALL;
            n->operandFlags = IL_OPF_SRC(0);
            n->pred.flags = IL_PRED_ON | (cond.modifier == 13 ? IL_PRED_NEGATE : 0);
            n->pred.reg = cond.reg;
            n->pred.swizzle = s | s << 2 | s << 4 | s << 6;
        }
    }
}

// Marks the inline candidates; true when anything is to be inlined.
bool chooseCandidates(ScContext *ctx, bool *someStays)
{
    ScFunction *fs = ctx->work->functions;
    const bool allowed = (ctx->options->optL & SC_OPT_L_INLINING) != 0;
    ULONG switches = fs[0].switchCount, ifs = fs[0].ifCount, loops = fs[0].loopCount;
    bool inlineAny = false;
    *someStays = false;
    for (ULONG i = 1; i < ctx->functionCount; ++i) {
        ScFunction &f = fs[i];
        const LONG calls = static_cast<LONG>(f.callCount + f.condCallCount);
        if (calls > 1)
            f.flags |= SC_FUNC_CALLED_MORE;
        else
            f.flags &= ~SC_FUNC_CALLED_MORE;
        const LONG size = nodeDistance(f.firstIl, f.lastIl);
        bool candidate =
            ((size - 1) * calls <= 20 || calls < 2) && allowed && (f.flags & SC_FUNC_ONE_RETURN) != 0;
        switches += f.switchCount;
        ifs += f.ifCount;
        loops += f.loopCount;
        if (switches >= 32 || ifs >= 64 || loops >= 64) {
            candidate = false;
            inlineAny = false;
        }
        if (candidate) {
            f.flags |= SC_FUNC_INLINE_CANDIDATE;
            inlineAny = true;
        } else {
            f.flags &= ~SC_FUNC_INLINE_CANDIDATE;
            *someStays = true;
            switches = f.switchCount;
            ifs = f.ifCount;
            loops = f.loopCount;
        }
    }
    return inlineAny;
}

struct Inliner {
    ScContext *ctx;
    ULONG budget; // nodes inlining may still add

    IlInstr *take()
    {
        if (budget == 0)
            return nullptr;
        --budget;
        return newBlankIl(ctx);
    }

    // The opening IF of a conditional call site, or null for an unconditional one.
    HRESULT openingIf(const IlInstr *call, IlInstr **out)
    {
        *out = nullptr;
        const bool predicated = (call->pred.flags & IL_PRED_ON) != 0;
        if (!predicated && !scIlIsConditionalCall(call->opcode))
            return S_OK;
        IlInstr *n = take();
        if (n == nullptr)
            return E_OUTOFMEMORY;
        n->operandFlags = IL_OPF_SRC(0);
        if (predicated) {
            const ULONG s = call->pred.swizzle;
            n->opcode = 40;
            ilSetSourceOperand(&n->src[0], (call->pred.flags & IL_PRED_NEGATE) ? 13 : 0, IL_REG_PREDICATE, 0,
                               call->pred.reg, s & 3, (s >> 2) & 3, (s >> 4) & 3, (s >> 6) & 3);
        } else if (call->opcode == IL_OP_CALLNZ) {
            n->opcode = 40;
            n->src[0] = call->src[1];
            n->srcAddr[0] = call->srcAddr[1];
        } else {
            n->opcode = 159;
            n->control = call->control;
            n->src[0] = call->src[0];
            n->srcAddr[0] = call->srcAddr[0];
        }
        *out = n;
        return S_OK;
    }

    // Copies the callee's body (up to its RET) after the call, wrapped in an
    // IF when the call is conditional, and unlinks the call. *first and *last
    // are the inserted nodes (both null when nothing was inserted). S_FALSE
    // when the budget does not allow it: the call then stays.
    HRESULT splice(IlInstr *call, const ScFunction &callee, IlInstr **first, IlInstr **last)
    {
        *first = *last = nullptr;
        ULONG need = 0;
        const IlInstr *bodyFirst = callee.firstIl != nullptr ? callee.firstIl->next : nullptr;
        if (callee.firstIl != callee.lastIl)
            for (const IlInstr *b = bodyFirst; b != nullptr && !scIlIsReturn(b->opcode); b = b->next) {
                ++need;
                if (b == callee.lastIl)
                    break;
            }
        if (need + 2 > budget)
            return S_FALSE;
        IlInstr *open = nullptr;
        HRESULT hr = openingIf(call, &open);
        if (hr != S_OK)
            return hr;
        IlInstr *at = call;
        if (open != nullptr) {
            scLinkAfter(open, at);
            at = open;
            *first = open;
        }
        if (callee.firstIl != callee.lastIl)
            for (const IlInstr *b = bodyFirst; b != nullptr && !scIlIsReturn(b->opcode); b = b->next) {
                IlInstr *c = nullptr;
                if (budget != 0) {
                    --budget;
                    c = copyIl(ctx, b);
                }
                if (c == nullptr)
                    return E_OUTOFMEMORY;
                scLinkAfter(c, at);
                at = c;
                if (*first == nullptr)
                    *first = c;
                if (b == callee.lastIl)
                    break;
            }
        if (open != nullptr) {
            IlInstr *close = take();
            if (close == nullptr)
                return E_OUTOFMEMORY;
            close->opcode = open->opcode == 159 ? 149 : 43;
            scLinkAfter(close, at);
            at = close;
        }
        *last = *first != nullptr ? at : nullptr;
        if (ctx->ilHead == call && call->next != nullptr)
            ctx->ilHead = call->next;
        scUnlinkIlInstr(call);
        return S_OK;
    }

    // Inlines the candidates called from one function that stays. Callees that cannot be inlined at
    // some site lose their candidate mark and are walked as well.
    HRESULT walk(ULONG index)
    {
        ScFunction *fs = ctx->work->functions;
        ScFunction &f = fs[index];
        IlInstr *ends[kInlineStack];
        ULONG depth = 0;
        IlInstr *n = f.firstIl;
        while (n != nullptr) {
            IlInstr *next = n->next;
            bool atEnd = n == f.lastIl;
            LONG callee = scIlIsCall(n->opcode) ? scFindFunctionByLabel(ctx, scIlCallLabel(n)) : -1;
            if (callee > 0 && (fs[callee].flags & SC_FUNC_INLINE_CANDIDATE)) {
                IlInstr *before = n->prev;
                IlInstr *first = nullptr, *last = nullptr;
                HRESULT hr = depth < kInlineStack ? splice(n, fs[callee], &first, &last) : S_FALSE;
                if (hr < 0)
                    return hr;
                if (hr == S_OK && last != nullptr) {
                    if (f.firstIl == n)
                        f.firstIl = first;
                    if (atEnd)
                        f.lastIl = last;
                    // Regions that ended at the call now end with the copy.
                    for (ULONG k = 0; k < depth; ++k)
                        if (ends[k] == n)
                            ends[k] = last;
                    ends[depth++] = last;
                    n = first;
                    continue;
                }
                if (hr == S_OK) {
                    // An empty body: the call just goes.
                    if (f.firstIl == n)
                        f.firstIl = atEnd ? nullptr : next;
                    if (atEnd) {
                        f.lastIl = f.firstIl != nullptr ? before : nullptr;
                        return S_OK;
                    }
                    while (depth > 0 && ends[depth - 1] == n)
                        --depth;
                    n = next;
                    continue;
                }
                // Too deep, or over the budget: the callee stays a function.
                fs[callee].flags &= ~SC_FUNC_INLINE_CANDIDATE;
            }
            while (depth > 0 && ends[depth - 1] == n)
                --depth;
            if (atEnd)
                break;
            n = next;
        }
        return S_OK;
    }
};

HRESULT inlineCandidates(ScContext *ctx)
{
    ScFunction *fs = ctx->work->functions;
    ULONG nodes = 0;
    for (IlInstr *n = scIlListHead(ctx); n != nullptr; n = n->next)
        ++nodes;
    Inliner in{ctx, kInlineGrowth * nodes + kInlineSlack};
    for (ULONG i = 0; i < ctx->functionCount; ++i)
        fs[i].workFlag = 0;
    // Walking a function can turn a candidate into a function that stays,
    // which is then walked too; each function is walked once.
    for (bool again = true; again;) {
        again = false;
        for (ULONG i = 0; i < ctx->functionCount; ++i) {
            if ((fs[i].flags & SC_FUNC_INLINE_CANDIDATE) || fs[i].workFlag)
                continue;
            fs[i].workFlag = 1;
            HRESULT hr = in.walk(i);
            if (hr != S_OK)
                return hr;
            again = true;
        }
    }
    for (ULONG i = 0; i < ctx->functionCount; ++i)
        fs[i].workFlag = 0;
    return S_OK;
}

} // namespace

IlInstr *scIlListHead(ScContext *ctx)
{
    return scPoolUsed(&ctx->ilPool) != 0 ? ctx->ilHead : nullptr;
}

LONG scFindFunctionByLabel(const ScContext *ctx, ULONG label)
{
    const ScWork *w = ctx->work;
    if (w == nullptr || w->functions == nullptr)
        return -1;
    for (ULONG i = 1; i < ctx->functionCount && i < w->functionCapacity; ++i)
        if (static_cast<ULONG>(w->functions[i].label) == label)
            return static_cast<LONG>(i);
    return -1;
}

void scMarkFunctionBounds(ScContext *ctx)
{
    ScWork *w = ctx->work;
    if (w == nullptr || w->functions == nullptr || w->functionCapacity == 0)
        return;
    ScFunction *fs = w->functions;
    IlInstr *head = scIlListHead(ctx);
    ULONG count = 1;
    ScFunction *cur = &fs[0];
    cur->label = -1;
    cur->firstIl = head != nullptr && !scIlIsLabel(head->opcode) ? head : nullptr;
    cur->switchCount = cur->ifCount = cur->loopCount = 0;
    ULONG returns = 0;
    IlInstr *prev = nullptr;
    for (IlInstr *n = head; n != nullptr; prev = n, n = n->next) {
        const ULONG op = n->opcode;
        if (scIlIsLabel(op) && count < w->functionCapacity) {
            closeFunction(cur, cur->firstIl != nullptr ? prev : nullptr, returns);
            cur = &fs[count++];
            cur->flags = (cur->flags & ~(SC_FUNC_RECURSIVE | SC_FUNC_ONE_RETURN | SC_FUNC_MANY_RETURNS)) |
                         SC_FUNC_CALLS_NOTHING;
            cur->label = static_cast<LONG>(n->src[0].reg);
            cur->firstIl = n;
            cur->switchCount = cur->ifCount = cur->loopCount = 0;
            returns = 0;
        } else if (op == IL_OP_SM4_SWITCH) {
            ++cur->switchCount;
        } else if (isIf(op)) {
            ++cur->ifCount;
        } else if (isLoop(op)) {
            ++cur->loopCount;
        } else if (scIlIsReturn(op)) {
            ++returns;
        } else if (scIlIsCall(op)) {
            cur->flags &= ~SC_FUNC_CALLS_NOTHING;
            if (static_cast<ULONG>(cur->label) == scIlCallLabel(n))
                cur->flags |= SC_FUNC_RECURSIVE;
        }
        n->function = count - 1;
        n->block = 0;
    }
    closeFunction(cur, cur->firstIl != nullptr ? prev : nullptr, returns);
    ctx->functionCount = count;
}

HRESULT scSplitFunctions(ScContext *ctx)
{
    ScWork *w = ctx->work;
    // One record per LABEL in the list, and the main program.
    ULONG labels = 0;
    IlInstr *last = nullptr;
    for (IlInstr *n = scIlListHead(ctx); n != nullptr; n = n->next) {
        labels += scIlIsLabel(n->opcode) ? 1 : 0;
        last = n;
    }
    const ULONG records = labels + 1;
    if (w->functions == nullptr || w->functionCapacity < records) {
        void *mem = nullptr;
        if (records > 0xFFFFFFFFu / sizeof(ScFunction) ||
            scAlloc(&mem, records * sizeof(ScFunction), ctx) != S_OK)
            return E_OUTOFMEMORY;
        memset(mem, 0, records * sizeof(ScFunction));
        for (ULONG i = 0; i < records; ++i) // no call edges yet
            static_cast<ScFunction *>(mem)[i].callers = static_cast<ScFunction *>(mem)[i].callees = -1;
        if (w->functions != nullptr) {
            // A second split keeps what the first one allocated for its records.
            memcpy(mem, w->functions, w->functionCapacity * sizeof(ScFunction));
            scFreeTyped(&w->functions, ctx->options);
        }
        w->functions = static_cast<ScFunction *>(mem);
        w->functionCapacity = records;
    }
    ScFunction &main = w->functions[0];
    ctx->functionCount = 1;
    main.label = -1;
    main.firstIl = scIlListHead(ctx);
    // Without labels the whole list is the main program.
    if (labels == 0) {
        main.lastIl = last;
        for (IlInstr *n = main.firstIl; n != nullptr; n = n->next) {
            n->function = 0;
            n->block = 0;
        }
        return S_OK;
    }
    // Function bounds and a first call graph; deep calls rule out inlining.
    // Without the graph the recursion marks are missing, and inlining would
    // unroll a recursive call: its failure is the split's.
    scMarkFunctionBounds(ctx);
    const HRESULT graph = scBuildCallGraph(ctx);
    if (graph < 0)
        return graph;
    for (ULONG i = 0; i < ctx->functionCount; ++i)
        if (w->functions[i].flags & SC_FUNC_DEEP_CALLS)
            return S_OK;
    // Call counts and the inline candidates.
    countCalls(ctx);
    bool someStays = false;
    if (!chooseCandidates(ctx, &someStays))
        return S_OK;
    // Inlining.
    HRESULT hr = inlineCandidates(ctx);
    if (hr != S_OK)
        return hr;
    // The bodies of inlined subroutines stay in the list until the call
    // graph finds them unreachable; with nothing left to call they go now.
    bool stays = false;
    for (ULONG i = 1; i < ctx->functionCount; ++i)
        stays = stays || !(w->functions[i].flags & SC_FUNC_INLINE_CANDIDATE);
    if (stays) {
        for (ULONG i = 1; i < ctx->functionCount; ++i)
            w->functions[i].flags = (w->functions[i].flags & ~SC_FUNC_RECURSIVE) | SC_FUNC_CALLS_NOTHING;
        scMarkFunctionBounds(ctx);
    } else {
        ctx->functionCount = 1;
        if (main.lastIl != nullptr)
            main.lastIl->next = nullptr;
        else
            ctx->ilHead = nullptr; // nothing but subroutines, all of them inlined
    }
    return S_OK;
}
