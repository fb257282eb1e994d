// Temporary allocation: the graph of the general-register webs, coloured;
// coloured webs are bound to their hardware numbers (operand kind 16) and the
// webs that did not fit live in scratch-store slots, reached through the
// staging registers.
#include "compiler/regalloc/regalloc.h"

#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/dataflow/dataflow.h"
#include "compiler/encode/encode.h"

#include <string.h>

void scBlankInsertedInstr(EuInstr *node, ULONG opcode)
{
    node->opcode = opcode;
    node->dst = EuDest{};
    for (EuSource &src : node->src) {
        src = EuSource{};
        src.kind = EU_KIND_IMMEDIATE;
        for (ULONG c = 0; c < 4; ++c) {
            src.defLink[c] = src.useLink[c] = -1;
            src.swizzle[c] = static_cast<UCHAR>(c);
        }
    }
    for (EuCondSlot &c : node->cond)
        c = EuCondSlot{};
    node->guard = EuCondSlot{};
    node->flags = node->flags2 = 0;
    node->condCode = 0;
    node->flowRole = 0;
}

namespace
{

// Node i stands for web i.
HRESULT buildNodes(ScContext *ctx, ScAllocGraph *g)
{
    ScDefUseSet *s = scGeneralDefUse(ctx);
    g->nodeCount = s->webCount;
    g->liveDefs = s->defCount;
    g->groupNodes = s->groupedWebs;
    g->precoloredNodes = s->ioWebs;
    if (scBuildAllocNodes(ctx, g) != S_OK)
        return E_OUTOFMEMORY;
    for (ULONG i = 0; i < g->nodeCount; ++i) {
        ScWeb *web = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(i));
        ScGraphNode &n = g->nodes[i];
        web->node = i;
        n.web = i;
        const ScDef *first = scDefIn(scGeneralDefUse(ctx), web->firstDef);
        if (first == nullptr)
            continue;
        n.reg = first->reg;
        if (first->defFlags2 & 0x4u)
            n.state |= SC_NODE_FIRST_DEF;
        ULONG best = 0;
        bool any = false;
        scEachDefOfWeb(ctx, web, [&](LONG, const ScDef *d) {
            const ULONG size = (d->defFlags & SC_DEF_WIDTH_MASK) >> SC_DEF_WIDTH_SHIFT;
            if (!any || size > best) {
                best = size;
                n.group = d->defFlags;
                any = true;
            }
        });
        if ((n.group & SC_GROUP_ARRAY) && g->arrays != nullptr) {
            const ULONG a = scDefGroupId(n.group);
            if (a < g->arrayCount) {
                n.nextInArray = g->arrays[a].head;
                g->arrays[a].head = static_cast<LONG>(i);
                ++g->arrays[a].members;
                ++g->arrayMembers;
            }
        }
    }
    return S_OK;
}

} // namespace

ULONG scFreshTempRegister(ScContext *ctx)
{
    // Whole-register code names registers, per-component code components.
    const ULONG shift = scIsGeometry(ctx) ? 0 : 2;
    ULONG top = 0;
    auto note = [&](ULONG kind, ULONG reg) {
        if (kind == EU_KIND_GENERAL && reg < SC_REG_INPUT_BASE && (reg >> shift) + 1 > top)
            top = (reg >> shift) + 1;
    };
    for (ULONG f = 0; f < ctx->functionCount; ++f) {
        ULONG guard = scPoolUsed(&ctx->euPool) + 1;
        for (EuInstr *in = ctx->work->functions[f].firstEu; in != nullptr && guard-- != 0; in = in->next) {
            note(in->dst.kind, in->dst.reg);
            for (const EuSource &src : in->src)
                note(src.kind, src.reg);
        }
    }
    return top;
}

EuInstr *scInsertAllocInstr(ScContext *ctx, EuInstr *anchor, bool before, ULONG opcode)
{
    ScFunction *f = scFunctionAt(ctx, static_cast<ULONG>(anchor->function));
    ScBlock *b = scValidBlock(f, anchor->block);
    const bool first = before && b != nullptr && b->firstEu == anchor;
    // The insertion moves the count; read it first, so that the retarget
    // below moves it with the branches.
    const LONG count = anchor->refCount;
    EuInstr *at = anchor;
    if (scInsertEuInstrInBlock(ctx, &at, before ? 1 : 0) != S_OK)
        return nullptr;
    scBlankInsertedInstr(at, opcode);
    if (first) {
        at->refCount = 0;
        anchor->refCount = count;
        // Branches to the old first instruction, and calls when it began its function, reach the new one.
        scRetargetFirstInstr(ctx, f, b, anchor, at);
    }
    return at;
}

EuInstr *scInsertAllocNop(ScContext *ctx, EuInstr *anchor, bool before, ULONG count)
{
    EuInstr *nop = scInsertAllocInstr(ctx, anchor, before, EU_NOP);
    if (nop != nullptr) {
        nop->src[0].kind = EU_KIND_IMMEDIATE;
        nop->src[0].reg = count;
    }
    return nop;
}

void scAssignWebRegister(LONG webIndex, ScContext *ctx, ULONG color)
{
    const ScWeb *web = scWebIn(scGeneralDefUse(ctx), webIndex);
    const ScDef *first = web != nullptr ? scDefIn(scGeneralDefUse(ctx), web->firstDef) : nullptr;
    if (first == nullptr)
        return;
    const ULONG w = first->reg;
    scEachDefOfWeb(ctx, web, [&](LONG, const ScDef *d) {
        EuInstr *in = d->instr;
        if (!scIsRealInstr(in) || in->dst.kind != EU_KIND_GENERAL)
            return;
        in->dst.reg = in->dst.reg == w ? color : scMoveToComponent(color, in->dst.reg, w);
        in->dst.kind = EU_KIND_INDEXED;
    });
    scEachUseOfWeb(ctx, web, [&](LONG, const ScUse *u) {
        EuInstr *in = u->instr;
        if (!scIsRealInstr(in))
            return;
        if (in->opcode == EU_ITMS && in->dst.kind == EU_KIND_GENERAL && in->dst.reg == w) {
            in->dst.reg = color;
            in->dst.kind = EU_KIND_INDEXED;
        }
        for (ULONG s = 0; s < 3; ++s) {
            EuSource &src = in->src[s];
            if (!scOperandPresent(in, s) || src.kind != EU_KIND_GENERAL)
                continue;
            if (src.reg == w) {
                src.reg = color;
                src.kind = EU_KIND_INDEXED;
            } else if (in->runCount != 0 && (src.reg >> 2) == (w >> 2) &&
                       ((w - src.reg) & 3) <= in->runCount) {
                // Only a source whose steps reach the web's component: another
                // source of the run may read other components of the register.
                src.reg = scMoveToComponent(color, src.reg, w);
                src.kind = EU_KIND_INDEXED;
            }
        }
    });
}

namespace
{

// Every read of the input web that conflicts with another source of its
// instruction reads a copy made just before it instead. In a run the read
// may sit at any step: the conflict is looked for at each step, and each
// step's component is copied. A copy made for one input
// may already have cleared another's conflict: *copies counts the copies
// over every input of the round.
HRESULT copyConflictingReads(ScContext *ctx, ScAllocGraph *g, ULONG node, ULONG *copies)
{
    const ScWeb *web = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(g->nodes[node].web));
    if (web == nullptr)
        return E_NOTIMPL;
    const bool vector = scIsGeometry(ctx);
    const ULONG w = g->nodes[node].reg;
    auto along = [vector](ULONG reg, ULONG c) { return vector ? reg : (reg & ~3u) | ((reg + c) & 3); };
    ULONG fresh = scFreshTempRegister(ctx);
    HRESULT hr = S_OK;
    scEachUseOfWeb(ctx, web, [&](LONG, const ScUse *u) {
        EuInstr *in = u->instr;
        if (hr != S_OK || !scIsRealInstr(in) || u->slot > 2)
            return;
        const EuSource &src = in->src[u->slot];
        const ULONG steps = vector || in->runCount > 3 ? 0 : in->runCount;
        if (src.kind != EU_KIND_GENERAL)
            return;
        bool conflict = false;
        for (ULONG c = 0; c <= steps; ++c) {
            if (along(src.reg, c) != w)
                continue;
            for (ULONG k = 0; k < 3; ++k) {
                if (k == u->slot || !scOperandPresent(in, k) || in->src[k].kind != EU_KIND_GENERAL)
                    continue;
                const LONG m =
                    scNodeOfOperand(ctx, in, static_cast<LONG>(k), c, along(in->src[k].reg, c));
                conflict = conflict || (m >= 0 && m != static_cast<LONG>(node) &&
                                        scConflicts(g, node, static_cast<ULONG>(m)));
            }
        }
        if (!conflict)
            return;
        if (4 * (fresh + 1) >= SC_REG_INPUT_BASE) {
            hr = E_NOTIMPL;
            return;
        }
        // One copy per step, into the same components of a fresh register.
        const ULONG from = src.reg;
        const ULONG to = vector ? fresh : 4 * fresh + (from & 3);
        for (ULONG c = 0; c <= steps; ++c) {
            EuInstr *copy = scInsertAllocInstr(ctx, in, true, EU_FMOV);
            if (copy == nullptr) {
                hr = E_OUTOFMEMORY;
                return;
            }
            copy->dst.kind = EU_KIND_GENERAL;
            copy->dst.reg = along(to, c);
            copy->dst.writeMask = 15;
            copy->src[0].kind = EU_KIND_GENERAL;
            copy->src[0].reg = along(from, c);
            copy->flags |= in->flags & EU_F_HIGH22;
            copy->guard = in->guard;
            if ((in->guard.flags & EU_COND_ACTIVE) && scUseGuardOf(ctx, in, copy) != S_OK) {
                hr = E_OUTOFMEMORY;
                return;
            }
        }
        if (scInsertAllocNop(ctx, in, true, 5) == nullptr) {
            hr = E_OUTOFMEMORY;
            return;
        }
        for (ULONG k = 0; k < 3; ++k)
            if (in->src[k].kind == EU_KIND_GENERAL && in->src[k].reg == from)
                in->src[k].reg = to;
        ++fresh;
        ++*copies;
    });
    return hr;
}

void countResults(ScContext *ctx, const ScAllocGraph &g)
{
    ULONG count = 0;
    // The patch point takes the colour of the first web of its register, once:
    // a later web whose register equals that colour is another register.
    bool patched = false;
    for (ULONG n = 0; n < g.nodeCount; ++n) {
        const ScGraphNode &node = g.nodes[n];
        if (ScWeb *web = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(node.web))) {
            web->component = node.color & 3;
            web->color = node.color;
        }
        if (!patched && ctx->colorPatchInstr != nullptr && ctx->colorPatchIndex >= 0 &&
            static_cast<ULONG>(ctx->colorPatchIndex) == node.reg && node.color >= 0) {
            ctx->colorPatchIndex = node.color;
            patched = true;
        }
        if (node.color >= 0 && (static_cast<ULONG>(node.color) & ~3u) + 4 > count)
            count = (static_cast<ULONG>(node.color) & ~3u) + 4;
    }
    ctx->tempRegCount = static_cast<USHORT>(count);
    ULONG outputs = 0;
    for (ULONG s = 0; s < SC_OUTPUT_SLOTS; ++s) {
        const ScIoSlot *slot = ctx->outputs.slots[s];
        bool used = false;
        for (ULONG c = 0; slot != nullptr && c < 4; ++c)
            used = used || (slot->c[c].flags & SC_IOC_PRESENT);
        if (used)
            outputs += scIsGeometry(ctx) ? 1 : 4;
    }
    ctx->outputs.outputSize = static_cast<USHORT>(outputs);
    ctx->outputs.registerCount = static_cast<USHORT>((outputs + 3) & ~3u);
    if (ctx->scratchRegMark > ctx->tempRegCount)
        ctx->tempRegCount = static_cast<USHORT>((ctx->scratchRegMark + 3) & ~3u);
}

// Nodes of the split copies made in earlier rounds.
void markSplitCopies(ScContext *ctx, ScAllocGraph *g, const ScSplitCopies *copies)
{
    for (ULONG n = 0; copies->count != 0 && n < g->nodeCount; ++n) {
        const ScWeb *web = scWebIn(scGeneralDefUse(ctx), static_cast<LONG>(g->nodes[n].web));
        const ScDef *first = web != nullptr ? scDefIn(scGeneralDefUse(ctx), web->firstDef) : nullptr;
        if (first != nullptr && scIsSplitCopy(copies, first->instr))
            g->nodes[n].state |= SC_NODE_SPLIT_COPY;
    }
}

// One colouring of the current tables (live ranges split during selection);
// *again when input copies were made and the tables must be rebuilt.
HRESULT allocateOnce(ScContext *ctx, ScAllocGraph *graph, ScSplitCopies *copies, bool *again)
{
    *again = false;
    ScAllocGraph &g = *graph;
    g.allowSplits = 1;
    g.copies = copies;
    copies->freshKnown = copies->numbered = 0; // the program may have changed since the last round
    HRESULT hr = buildNodes(ctx, &g);
    if (hr == S_OK)
        markSplitCopies(ctx, &g, copies);
    if (hr == S_OK)
        hr = scAssignIoSlots(ctx);
    if (hr == S_OK && ((ctx->shaderFlags & SC_SF_OUTPUTS_RELATIVE) ||
                       (scIoAddressedBySlot(ctx) && (ctx->declFlags & SC_DECL_OUTPUTS_RELATIVE))))
        hr = scNumberIndexedOutputs(ctx);
    if (hr == S_OK)
        hr = scBuildOperandConflicts(ctx, &g);
    if (hr == S_OK)
        hr = scBuildInterference(ctx, &g);
    if (hr == S_OK)
        hr = scComputeSpillCosts(ctx, &g, EU_FMOV);
    if (hr == S_OK)
        hr = scColorGraph(ctx, &g, scColorLimit(ctx));
    if (hr == E_NOTIMPL && !g.refused && g.splitInput >= 0) {
        hr = S_OK;
        ULONG made = 0;
        for (ULONG n = 0; hr == S_OK && n < g.nodeCount; ++n)
            if (g.nodes[n].state & SC_NODE_NEEDS_COPY)
                hr = copyConflictingReads(ctx, &g, n, &made);
        if (hr == S_OK && made == 0)
            hr = E_NOTIMPL;
        *again = hr == S_OK;
    }
    if (!*again && (hr == S_OK || (hr == E_NOTIMPL && !g.refused && g.splitInput < 0))) {
        for (ULONG n = 0; n < g.nodeCount; ++n)
            if (scNodeColored(&g, n) && !(g.nodes[n].state & SC_NODE_SPILLED))
                scAssignWebRegister(static_cast<LONG>(g.nodes[n].web), ctx,
                                    static_cast<ULONG>(g.nodes[n].color));
        if (hr == E_NOTIMPL) {
            hr = scSpillTemporaries(ctx, &g);
            if (hr != S_OK && hr != E_NOTIMPL)
                hr = E_OUTOFMEMORY;
        }
        if (hr == S_OK)
            countResults(ctx, g);
    }
    scClearAllocGraph(&g, ctx);
    return hr;
}

HRESULT rebuild(ScContext *ctx)
{
    scFreePerFunctionSets(ctx);
    scReleaseDefUse(ctx);
    return scRebuildDefUseForAlloc(ctx);
}

} // namespace

namespace
{

// A slot's register (its first component's hardware number, by whole
// registers), or -1 when the first slot of the table with a declared
// component has none; *first names that slot.
template <class Table> LONG firstDeclaredRegister(const Table &t, ULONG count, ULONG *first)
{
    for (ULONG s = 0; s < count; ++s) {
        if (!((t.mask >> s) & 1) || t.slots[s] == nullptr)
            continue;
        for (const ScIoComponent &c : t.slots[s]->c)
            if (c.flags & SC_IOC_DECLARED) {
                *first = s;
                return t.slots[s]->c[0].hwNumber < 0 ? -1 : t.slots[s]->c[0].hwNumber / 4;
            }
    }
    return -1;
}

// Direct3D 9 vertex shaders address inputs and outputs by slot: the
// address load of each relative input read or output write counts from
// the slots' registers once they are numbered. The slots from the first
// declared one were numbered in a row, so one offset serves the range.
HRESULT rebaseRelativeIo(ScContext *ctx)
{
    ULONG firstIn = 0, firstOut = 0;
    const LONG inReg = firstDeclaredRegister(ctx->inputs, SC_INPUT_SLOTS, &firstIn);
    const LONG outReg = firstDeclaredRegister(ctx->outputs, SC_OUTPUT_SLOTS, &firstOut);
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        const ScFunction *f = scFunctionAt(ctx, fi);
        for (EuInstr *seta = f != nullptr ? f->firstEu : nullptr; seta != nullptr;
             seta = seta == f->lastEu ? nullptr : seta->next) {
            if (seta->opcode != EU_SETA || !(seta->flags & (EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST)))
                continue;
            // The access it loads the address for, before the next load.
            const EuInstr *use = seta->next;
            while (use != nullptr && use->opcode != EU_SETA && use->link != seta && use != f->lastEu)
                use = use->next;
            if (use == nullptr || use->link != seta || !(use->flags & EU_F_INDEXED) ||
                (use->flags & (EU_F_INDEXED_TEMP | EU_F_SCRATCH_TEMP)))
                continue;
            const bool write = (use->flags & EU_F_INDEXED_DEST) != 0;
            if (!write && !(use->flags2 & EU_F2_RELATIVE_IO))
                continue;
            const ULONG from = write ? firstOut : firstIn;
            const LONG reg = write ? outReg : inReg;
            if (reg < 0)
                return E_FAIL;
            scRebaseAddressLoad(seta, static_cast<ULONG>(reg), from);
        }
    }
    return S_OK;
}

} // namespace

HRESULT scAllocTempRegs(ScContext *ctx)
{
    ScWork *w = ctx->work;
    HRESULT hr = S_OK;
    if (w->workFlags & SC_WF_REBUILD_DEFUSE) {
        hr = rebuild(ctx);
        if (hr != S_OK)
            return hr;
        w->workFlags &= ~SC_WF_REBUILD_DEFUSE;
        ctx->spillSlots = 0;
    }
    ScSplitCopies copies{};
    // One graph storage for every round: the rounds of splitting reuse it.
    ScAllocGraph graph{};
    graph.keepStorage = 1;
    for (ULONG round = 0; hr == S_OK; ++round) {
        ScDefUseSet *set = scGeneralDefUse(ctx);
        if (set == nullptr || set->defCount == 0 || set->webCount == 0)
            break;
        bool again = false;
        hr = allocateOnce(ctx, &graph, &copies, &again);
        if (hr != S_OK || !again)
            break;
        hr = round + 1 < SC_INPUT_SPLIT_ROUNDS ? rebuild(ctx) : E_NOTIMPL;
    }
    scFreeAllocNodes(&graph, ctx);
    scFreeSplitCopies(ctx, &copies);
    scFreePerFunctionSets(ctx);
    if (hr == S_OK && scIoAddressedBySlot(ctx) &&
        (ctx->declFlags & (SC_DECL_INPUTS_RELATIVE | SC_DECL_OUTPUTS_RELATIVE)))
        hr = rebaseRelativeIo(ctx);
    return hr;
}
