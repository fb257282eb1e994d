// Helpers the schedulers' sources share.
#pragma once

#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/dataflow/reg_index.h"
#include "compiler/sched/sched.h"

#include <algorithm>
#include <optional>

// Growth steps of the ready and available lists.
constexpr ULONG kSchedReadyStep = 64, kSchedAvailStep = 32;

// Grows a client-memory array by step elements.
template <typename T> HRESULT schedGrow(ScContext *ctx, T **array, ULONG *capacity, ULONG step)
{
    void *p = *array;
    HRESULT hr = scGrowArray(sizeof(T), step, ctx, &p, capacity);
    if (hr == S_OK)
        *array = static_cast<T *>(p);
    return hr == S_OK ? S_OK : E_OUTOFMEMORY;
}

inline ULONG schedOpLow(const EuInstr *in)
{
    return EU_OP_LOW(in->opcode);
}
inline bool schedIsGroupHead(const EuInstr *in)
{
    return (in->flags & SC_SCHED_GROUP) && in->chainCount > 0;
}
// The late switches into the scheduling work: C, A, B, the fourth, then the
// level width.
inline void schedTakeLateSwitches(ScSchedWork *sw, const ScWork *w)
{
    sw->schedSwitchC = w->lateSwitches[0];
    sw->schedSwitchA = w->lateSwitches[1];
    sw->schedSwitchB = w->lateSwitches[2];
    sw->schedSwitchD = w->lateSwitches[3];
    sw->levelWidthLimit = w->lateSwitches[4];
}
// Numbers a block's instructions in list order (bounded by the pool).
inline void schedNumberBlock(ScContext *ctx, ScBlock *b)
{
    LONG pos = 0;
    ULONG guard = scPoolUsed(&ctx->euPool) + 1;
    for (EuInstr *in = b->firstEu; in != nullptr && guard-- != 0; in = in->next) {
        in->orderIndex = pos++;
        if (in == b->lastEu)
            break;
    }
}
// The first kept block after block bi that holds instructions; null at the
// end of the valid blocks.
inline ScBlock *schedNextFilledBlock(ScFunction *f, ULONG bi)
{
    for (ULONG ni = bi + 1; ni < f->blockCapacity && (f->blocks[ni].flags & SC_BLOCK_VALID); ++ni)
        if (!(f->blocks[ni].flags & SC_BLOCK_REMOVED) && f->blocks[ni].firstEu != nullptr)
            return &f->blocks[ni];
    return nullptr;
}
// Links a block's reordered list [head, tail] in place of its old one, ending
// at oldLast, between before and after (the function's last too).
inline void schedLinkBlock(ScFunction *f, ScBlock *block, EuInstr *oldLast, EuInstr *head, EuInstr *tail,
                           EuInstr *before, EuInstr *after)
{
    head->prev = before;
    if (before != nullptr)
        before->next = head;
    tail->next = after;
    if (after != nullptr)
        after->prev = tail;
    block->lastEu = tail;
    if (f->lastEu == oldLast)
        f->lastEu = tail;
}
inline void schedRelinkBlock(ScContext *ctx, ScFunction *f, ScBlock *block, EuInstr *oldFirst, EuInstr *oldLast,
                             EuInstr *head, EuInstr *tail, EuInstr *before, EuInstr *after)
{
    // Branches and calls to the old first instruction reach the new one.
    schedLinkBlock(f, block, oldLast, head, tail, before, after);
    if (head != oldFirst) {
        block->firstEu = oldFirst;
        scRetargetFirstInstr(ctx, f, block, oldFirst, head);
        block->firstEu = head;
    }
}
// Branches that name a reordered block's old first instruction are moved to
// its new one in one walk over the function once every block is done (a walk
// per block would grow with the function's length). The first instruction's
// branch count and the function's first instruction move at once (the graph
// reads the count); when the entry moved, the other functions' calls follow
// it in one walk over those functions at the end. A new first from another
// block is retargeted at once. For the run's length it also holds the uses
// by reader, so that the live-value seeding's operand searches cost the
// reader's uses, not the register's every definition.
class SchedRetargets
{
  public:
    SchedRetargets(ScContext *c, ScFunction *fn) : ctx(c), f(fn) {}
    SchedRetargets(const SchedRetargets &) = delete;
    SchedRetargets &operator=(const SchedRetargets &) = delete;
    ~SchedRetargets()
    {
        void *p = moves;
        if (p != nullptr)
            scFree(&p, ctx->options);
        scCloseUseReaders(ctx, &readers);
    }

    // Room for two moves per block: the schedule's and the reload's.
    HRESULT open()
    {
        if (readers == nullptr && scOpenUseReaders(ctx, &readers) != S_OK)
            return E_OUTOFMEMORY;
        const ULONGLONG room = 2ull * f->blockCapacity + 2;
        const ULONGLONG bytes = room * sizeof(Move);
        if (bytes > 0x7FFFFFFFull)
            return E_OUTOFMEMORY;
        void *p = nullptr;
        if (scAlloc(&p, static_cast<ULONG>(bytes), ctx) != S_OK)
            return E_OUTOFMEMORY;
        moves = static_cast<Move *>(p);
        capacity = static_cast<ULONG>(room);
        return S_OK;
    }

    // The block's first instruction becomes newFirst.
    void move(ScBlock *block, EuInstr *oldFirst, EuInstr *newFirst)
    {
        if (oldFirst == newFirst)
            return;
        const bool own = f->blocks != nullptr && block >= f->blocks && block < f->blocks + f->blockCapacity &&
                         newFirst->block == static_cast<LONG>(block - f->blocks) &&
                         newFirst->function == oldFirst->function;
        if (moves == nullptr || count == capacity || !own) {
            block->firstEu = oldFirst;
            scRetargetFirstInstr(ctx, f, block, oldFirst, newFirst);
            block->firstEu = newFirst;
            return;
        }
        const bool entry = f->firstEu == oldFirst;
        moves[count] = Move{oldFirst, newFirst, count, entry};
        ++count;
        entryMoved = entryMoved || entry;
        newFirst->refCount += oldFirst->refCount;
        oldFirst->refCount = 0;
        block->firstEu = newFirst;
        if (entry)
            f->firstEu = newFirst;
    }

    // The walk: each target and saved break target follows the moves made
    // after it was set, in the order they were made.
    void finish()
    {
        if (count == 0)
            return;
        auto below = [](const Move &a, const Move &b) {
            return reinterpret_cast<ULONG_PTR>(a.from) < reinterpret_cast<ULONG_PTR>(b.from);
        };
        std::sort(moves, moves + count, below);
        // Only the entry's moves reach other functions (their calls).
        auto follow = [&](EuInstr *t, const EuInstr *n, bool call, bool entryOnly) {
            ULONG after = 0;
            for (ULONG steps = 0; t != nullptr && steps < count; ++steps) {
                const Move key{t, nullptr, 0, false};
                const Move *m = std::lower_bound(moves, moves + count, key, below);
                if (m == moves + count || m->from != t || m->order + 1 <= after || (call && n == m->to) ||
                    (entryOnly && !m->entry))
                    break;
                t = m->to;
                after = m->order + 1;
            }
            return t;
        };
        ULONG guard = scPoolUsed(&ctx->euPool) + 1;
        for (EuInstr *n = f->firstEu; n != nullptr && guard-- != 0; n = n->next) {
            if (n->savedBreak != nullptr)
                n->savedBreak = follow(n->savedBreak, n, false, false);
            if (n->target != nullptr)
                n->target =
                    follow(n->target, n, n->flowRole >= SC_FLOW_CALL && n->flowRole <= SC_FLOW_RET, false);
            if (n == f->lastEu)
                break;
        }
        if (entryMoved && ctx->work != nullptr && ctx->work->functions != nullptr)
            for (ULONG g = 0; g < ctx->functionCount; ++g) {
                if (&ctx->work->functions[g] == f)
                    continue;
                guard = scPoolUsed(&ctx->euPool) + 1;
                for (EuInstr *n = ctx->work->functions[g].firstEu; n != nullptr && guard-- != 0; n = n->next)
                    if (n->target != nullptr)
                        n->target = follow(n->target, n, true, true);
            }
        count = 0;
        entryMoved = false;
    }

  private:
    struct Move {
        EuInstr *from, *to;
        ULONG order;
        bool entry; // the function's first instruction moved
    };
    ScContext *ctx;
    ScFunction *f;
    Move *moves = nullptr;
    ULONG count = 0, capacity = 0;
    bool entryMoved = false;
    void *readers = nullptr;
};

// One scheduler's run over a function: its state, the definitions by
// register and instruction for the whole function (the live-value seeding
// looks up every node's definitions, which would otherwise walk each
// register's whole chain) and the retargets of moved block heads, opened in
// that order and released when the session ends, whichever way it ends.
class SchedSession
{
  public:
    SchedSession(ScContext *c, ScFunction *fn) : ctx(c), f(fn) {}
    SchedSession(const SchedSession &) = delete;
    SchedSession &operator=(const SchedSession &) = delete;
    ~SchedSession()
    {
        if (held)
            scSchedReleaseState(&st);
    }
    // S_OK, or the failure of the first part that could not open.
    HRESULT open()
    {
        ctx->levelTotal = 0;
        const HRESULT hr = scSchedAllocState(ctx, &st);
        if (hr != S_OK)
            return hr;
        held = true;
        index.emplace(ctx);
        if (index->result() == E_OUTOFMEMORY)
            return E_OUTOFMEMORY;
        retargets.emplace(ctx, f);
        return retargets->open() == S_OK ? S_OK : E_OUTOFMEMORY;
    }

    ScSchedState st;
    ScSchedWork sw{};
    std::optional<ScDfIndexScope> index;
    std::optional<SchedRetargets> retargets;

  private:
    ScContext *ctx;
    ScFunction *f;
    bool held = false;
};

// Register r's component advanced by i within its four-component register.
inline ULONG schedAdvance(ULONG r, ULONG i)
{
    return (r & ~3u) | ((r + i) & 3u);
}
