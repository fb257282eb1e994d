// Live-range splitting of temporaries: a node that cannot take a colour
// because of its operand conflicts is split before one of its uses. A copy
// of the web's register into a fresh register is placed in front of that use,
// and the reads from there to the end of the block (or the web's next
// definition) read the copy. The tables are then rebuilt and the graph
// coloured again, so the copy's web has a node with exactly its own
// interference and conflicts.
#include "compiler/regalloc/regalloc.h"

#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"

namespace
{

bool present(const EuInstr *in, ULONG s)
{
    return s == 0   ? (in->opcode & EU_OP_HAS_SRC0) != 0
           : s == 1 ? (in->opcode & EU_OP_HAS_SRC1) != 0
                    : euHasSrc2(in->opcode);
}

// An instruction whose reads of w can be moved to a copy: a plain read of
// the register (no component run, no instruction group).
bool splittableReader(const EuInstr *in, ULONG w)
{
    if (!scIsRealInstr(in) || in->runCount != 0 || (in->flags & EU_F_CHAIN_HEAD))
        return false;
    for (ULONG s = 0; s < 3; ++s)
        if (present(in, s) && in->src[s].kind == EU_KIND_GENERAL && in->src[s].reg == w)
            return true;
    return false;
}

// Whether the instruction reads an input other than w through a definition
// already coloured, or through none.
bool readsColouredInput(ScContext *ctx, const ScAllocGraph *g, const EuInstr *in, ULONG w)
{
    for (ULONG s = 0; s < 3; ++s) {
        const EuSource &src = in->src[s];
        if (!present(in, s) || src.kind != EU_KIND_GENERAL || src.reg == w || !scIsInputRegister(src.reg))
            continue;
        const LONG m = scNodeOfOperand(ctx, in, static_cast<LONG>(s), 0, src.reg);
        if (m < 0 || (static_cast<ULONG>(m) < g->nodeCount && scNodeColored(g, static_cast<ULONG>(m))))
            return true;
    }
    return false;
}

// A second or third source, and the first two general sources not the same
// register read twice.
bool readsTwoValues(const EuInstr *in)
{
    if (!present(in, 1) && !present(in, 2))
        return false;
    const EuSource &a = in->src[0], &b = in->src[1];
    return !(present(in, 0) && present(in, 1) && a.kind == EU_KIND_GENERAL && b.kind == EU_KIND_GENERAL &&
             a.reg == b.reg);
}

// Components the coloured webs of the instruction's other sources hold.
ULONG otherComponents(ScContext *ctx, const ScAllocGraph *g, const EuInstr *in, ULONG w)
{
    ULONG comps = 0;
    for (ULONG s = 0; s < 3; ++s) {
        const EuSource &src = in->src[s];
        if (!present(in, s) || src.kind != EU_KIND_GENERAL || src.reg == w)
            continue;
        const LONG m = scNodeOfOperand(ctx, in, static_cast<LONG>(s), 0, src.reg);
        if (m >= 0 && static_cast<ULONG>(m) < g->nodeCount && scNodeColored(g, static_cast<ULONG>(m)) &&
            g->nodes[m].color >= 0)
            comps |= 1u << (g->nodes[m].color & 3);
    }
    return comps;
}

} // namespace

LONG scFindSplitUse(ScContext *ctx, const ScAllocGraph *g, ULONG web)
{
    const ScWeb *wb = scWebAt(ctx, static_cast<LONG>(web));
    const ScDef *first = wb != nullptr ? scDefAt(ctx, wb->firstDef) : nullptr;
    if (first == nullptr)
        return -1;
    const ULONG w = first->reg;
    LONG firstUse = -1, twoValues = -1, lastTwo = -1;
    ULONG steps = scCurrentSet(ctx)->useCount + 1;
    for (LONG u = wb->firstUse; scUseAt(ctx, u) != nullptr && steps-- != 0; u = scUseAt(ctx, u)->nextOfWeb) {
        const ScUse *use = scUseAt(ctx, u);
        if (use->slot > 2 || !splittableReader(use->instr, w))
            continue;
        if (readsColouredInput(ctx, g, use->instr, w))
            return u;
        if (firstUse < 0)
            firstUse = u;
        if (readsTwoValues(use->instr)) {
            if (twoValues < 0)
                twoValues = u;
            lastTwo = u;
        }
    }
    return twoValues >= 0 ? twoValues : lastTwo >= 0 ? lastTwo : firstUse;
}

HRESULT scSplitWeb(ScContext *ctx, ScAllocGraph *g, ULONG node, ScSplitCopies *copies)
{
    if (node >= g->nodeCount || scIsGeometry(ctx))
        return E_NOTIMPL;
    const ScWeb *wb = scWebAt(ctx, static_cast<LONG>(g->nodes[node].web));
    const ScDef *first = wb != nullptr ? scDefAt(ctx, wb->firstDef) : nullptr;
    const LONG at = scFindSplitUse(ctx, g, g->nodes[node].web);
    if (first == nullptr || at < 0)
        return E_NOTIMPL;
    const ULONG w = first->reg;
    EuInstr *user = scUseAt(ctx, at)->instr;
    if (!copies->freshKnown) {
        copies->fresh = scFreshTempRegister(ctx);
        copies->freshKnown = 1;
    }
    const ULONG fresh = copies->fresh;
    if (4 * (fresh + 1) >= SC_REG_INPUT_BASE)
        return E_NOTIMPL;
    if (scReserveSplitCopy(ctx, copies) != S_OK)
        return E_OUTOFMEMORY;
    EuInstr *copy = scInsertAllocInstr(ctx, user, true, EU_FMOV);
    if (copy == nullptr || scInsertAllocNop(ctx, user, true, 5) == nullptr)
        return E_OUTOFMEMORY;
    const ULONG reg = 4 * fresh + (w & 3);
    copy->dst.kind = EU_KIND_GENERAL;
    copy->dst.reg = reg;
    copy->dst.writeMask = 15;
    copy->src[0].kind = EU_KIND_GENERAL;
    copy->src[0].reg = w;
    copy->flags |= user->flags & EU_F_HIGH22;
    copy->guard = user->guard;
    ++copies->fresh;
    scNoteSplitCopy(copies, copy->id);
    // A guarded use keeps the copy to itself: later readers may run where the
    // guard was false and the copy did not write.
    bool guarded = (user->guard.flags & EU_COND_ACTIVE) != 0;
    for (const EuCondSlot &c : user->cond)
        guarded = guarded || (c.flags & EU_COND_ACTIVE);
    ULONG guard = scPoolUsed(&ctx->euPool) + 1, taken = 0;
    for (EuInstr *in = user; in != nullptr && in->block == user->block && guard-- != 0; in = in->next) {
        // The copy's readers leave it a component: a reader whose other
        // sources would take the last one stays with w.
        const ULONG others = taken | otherComponents(ctx, g, in, w);
        if (in != user && splittableReader(in, w) && (others & 15) == 15)
            break;
        if (splittableReader(in, w)) {
            taken = others;
            for (ULONG s = 0; s < 3; ++s)
                if (present(in, s) && in->src[s].kind == EU_KIND_GENERAL && in->src[s].reg == w)
                    in->src[s].reg = reg;
        }
        // Reads come before the write: the walk ends after any write of w
        // (a run included) and at flow, which may reach code that writes it.
        const bool writes = scIsRealInstr(in) && in->dst.kind == EU_KIND_GENERAL && in->dst.reg <= w &&
                            w <= in->dst.reg + in->runCount && (in->dst.reg >> 2) == (w >> 2);
        if (guarded || writes || in->flowRole != 0 || in->target != nullptr)
            break;
    }
    return S_OK;
}

HRESULT scReserveSplitCopy(ScContext *ctx, ScSplitCopies *copies)
{
    if (copies->count < copies->capacity)
        return S_OK;
    void *mem = copies->ids;
    if (scGrowArray(sizeof(ULONG), 16, ctx, &mem, &copies->capacity) != S_OK)
        return E_OUTOFMEMORY;
    copies->ids = static_cast<ULONG *>(mem);
    return S_OK;
}

void scNoteSplitCopy(ScSplitCopies *copies, ULONG id)
{
    if (copies->count >= copies->capacity)
        return;
    ULONG pos = copies->count++;
    for (; pos > 0 && copies->ids[pos - 1] > id; --pos)
        copies->ids[pos] = copies->ids[pos - 1];
    copies->ids[pos] = id;
}

bool scIsSplitCopy(const ScSplitCopies *copies, const EuInstr *instr)
{
    if (!scIsRealInstr(instr))
        return false;
    ULONG lo = 0, hi = copies->count;
    while (lo < hi) {
        const ULONG mid = lo + (hi - lo) / 2;
        if (copies->ids[mid] < instr->id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < copies->count && copies->ids[lo] == instr->id;
}
