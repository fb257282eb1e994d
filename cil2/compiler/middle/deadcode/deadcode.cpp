// Dead-code elimination: a mark over the class-0 def-use tables from the
// instructions that matter by themselves (flow, stores, emits, writes of
// anything but a general temporary, writes that reach the end of the
// shader), then a sweep that removes every instruction whose results no
// live instruction reads, and every move of a register into itself.
#include "compiler/core/defuse.h"
#include "compiler/dataflow/walk.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/pool.h"
#include "compiler/core/passes.h"
#include "compiler/middle/copyprop/copyprop.h"

#include <cstring>

namespace
{

bool setsCarry(ULONG opcode)
{
    const EuMnemonic *m = euFindMnemonic(opcode);
    return m != nullptr && (std::strncmp(m->name, "IADD", 4) == 0 || std::strncmp(m->name, "ISUB", 4) == 0);
}

// Operands the class-0 tables do not follow (through an index, or into an
// indexable array): a shader with any of them is left as it is.
bool hasIndexedOperands(const EuInstr *in)
{
    if (in->flags & (EU_F_INDEXED | EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST | EU_F_INDEXED_TEMP))
        return true;
    if (in->flags2 & EU_F2_RELATIVE_IO)
        return true;
    if (in->dst.kind == EU_KIND_INDEXED)
        return true;
    for (const EuSource &s : in->src)
        if (s.kind == EU_KIND_INDEXED || s.kind == EU_KIND_INDEXED_CONST)
            return true;
    return false;
}

// An instruction that matters whatever reads its result.
bool isRoot(const EuInstr *in, const EuInstr *next)
{
    if ((in->opcode & EU_OP_WRITES_DEST) == 0 || in->dst.kind != EU_KIND_GENERAL)
        return true;
    if (scIsInputRegister(in->dst.reg) || (in->opcode & (EU_OP_FLOW | EU_OP_TEXTURE_UNIT)) != 0)
        return true;
    // Chains, the accumulator an FMAC takes and the carry an add leaves are
    // read without an operand naming them.
    if ((in->flags & EU_F_CHAIN_HEAD) || in->opcode == EU_FMAC || setsCarry(in->opcode))
        return true;
    return next != nullptr && euTakesAccumulator(in, next);
}

bool isSelfMove(const EuInstr *in)
{
    return scIsPlainMove(in) && in->dst.resultModifier != 16 && in->src[0].kind == in->dst.kind &&
           in->src[0].reg == in->dst.reg && in->runCount == 0;
}

bool readsGeneral(const EuInstr *in)
{
    for (ULONG k = 0; k < 3; ++k)
        if (euSourcePresent(in, k) && in->src[k].kind == EU_KIND_GENERAL)
            return true;
    return false;
}

template <typename F> void forEachInstr(ScContext *ctx, F f)
{
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction &fn = ctx->work->functions[fi];
        for (ULONG b = 2;
             fn.blocks != nullptr && b < fn.blockCapacity && (fn.blocks[b].flags & SC_BLOCK_VALID); ++b) {
            ScBlock &blk = fn.blocks[b];
            if (blk.flags & SC_BLOCK_REMOVED)
                continue;
            for (EuInstr *in = blk.firstEu; in != nullptr;) {
                EuInstr *next = in == blk.lastEu ? nullptr : in->next;
                f(fi, &blk, in, next);
                in = next;
            }
        }
    }
}

// Texture fetches and the constant and memory loads: each writes its
// components through a result mask or its write mask.
bool loadsComponents(ULONG opcode)
{
    return scDfTextureClass(opcode) || opcode == EU_ICML || opcode == EU_ITML;
}

bool anyIndexedOperand(ScContext *ctx)
{
    bool indexed = false;
    forEachInstr(ctx, [&](ULONG, ScBlock *, EuInstr *in, EuInstr *) { indexed |= hasIndexedOperands(in); });
    return indexed;
}

bool hasUses(const ScDef &def)
{
    return def.firstUse >= 0;
}

constexpr ULONG kProjectedSample = 0x100000u; // flags2: the fetch takes its projected layout

// Clears from a fetch's result mask (or a load's write mask) the run
// positions whose class-0 definitions nobody reads; the last written one
// stays, so that no fetch is left writing nothing. The tables must be
// current; only fetches that admit is true of are trimmed, and a
// definition counts as read when read is true of it.
template <typename Admit, typename Read> void trimUnreadPositions(ScContext *ctx, Admit admit, Read read)
{
    // Reads through an index or into an indexable array are not in the
    // tables: such a shader keeps every component it loads.
    if (anyIndexedOperand(ctx))
        return;
    ScDefUseSet *set = scCurrentSet(ctx);
    for (ULONG d = 0; d < set->defCount; ++d) {
        const ScDef *def = scDefAt(ctx, static_cast<LONG>(d));
        if (def == nullptr || !scIsRealInstr(def->instr) || def->comp < 0 || def->comp > 3 || read(*def))
            continue;
        EuInstr *in = def->instr;
        if (!loadsComponents(in->opcode) || in->dst.kind != EU_KIND_GENERAL ||
            in->dst.reg >= SC_REG_INPUT_BASE || !admit(in))
            continue;
        const ULONG bit = 1u << def->comp;
        if (in->opcode & EU_OP_TEXTURE_UNIT) {
            const ULONG mask = (in->texWord >> 25) & 15u;
            if ((mask & bit) != 0 && (mask & ~bit) != 0)
                in->texWord &= ~(bit << 25);
        } else if ((in->dst.writeMask & bit) != 0 && (in->dst.writeMask & 15u & ~bit) != 0) {
            in->dst.writeMask &= ~bit;
        }
    }
}

} // namespace

void scTrimUnusedLoadComponents(ScContext *ctx)
{
    if (ctx->work == nullptr || ctx->work->functions == nullptr || scIsGeometry(ctx))
        return;
    trimUnreadPositions(
        ctx, [](const EuInstr *) { return true; }, hasUses);
}

HRESULT scTrimSampleComponents(ScContext *ctx)
{
    if (ctx->work == nullptr || ctx->work->functions == nullptr || !scIsPixel(ctx))
        return S_OK;
    scSelectRegClass(ctx, 0);
    scReleaseDefUse(ctx);
    HRESULT hr = scResetDefUse(ctx);
    if (hr == S_OK)
        hr = scBuildDefUse(ctx);
    if (hr == S_OK)
        trimUnreadPositions(
            ctx,
            [](const EuInstr *in) {
                return (in->opcode & EU_OP_TEXTURE_UNIT) != 0 && (in->flags2 & kProjectedSample) == 0;
            },
            hasUses);
    for (ULONG k = 4; k-- > 0;) {
        scSelectRegClass(ctx, k);
        scReleaseDefUse(ctx);
    }
    return hr;
}

HRESULT scEliminateDeadCode(ScContext *ctx)
{
    if (ctx->work == nullptr || ctx->work->functions == nullptr)
        return S_OK;
    bool indexed = false;
    ULONG ids = 0;
    forEachInstr(ctx, [&](ULONG, ScBlock *, EuInstr *in, EuInstr *) {
        indexed |= hasIndexedOperands(in);
        ids = in->id + 1 > ids ? in->id + 1 : ids;
    });
    if (indexed || ids == 0)
        return S_OK;
    scSelectRegClass(ctx, 0);
    HRESULT hr = scResetDefUse(ctx);
    if (hr == S_OK)
        hr = scBuildDefUse(ctx);
    // One byte per instruction id: bit 0 live, bit 1 writes a definition.
    UCHAR *state = nullptr;
    if (hr == S_OK && scArenaAlloc(ctx->arena, ids, reinterpret_cast<void **>(&state)) != 0)
        hr = E_OUTOFMEMORY;
    if (hr != S_OK) {
        scReleaseDefUse(ctx);
        return hr;
    }
    std::memset(state, 0, ids);
    ScDefUseSet *set = scCurrentSet(ctx);
    for (ULONG d = 0; d < set->defCount; ++d) {
        const ScDef *def = scDefAt(ctx, static_cast<LONG>(d));
        if (def != nullptr && scIsRealInstr(def->instr) && def->instr->id < ids)
            state[def->instr->id] |= 2;
    }
    for (ULONG u = 0; u < set->useCount; ++u) {
        const ScUse *use = scUseAt(ctx, static_cast<LONG>(u));
        if (use != nullptr && scIsRealInstr(use->instr) && use->instr->id < ids)
            state[use->instr->id] |= 4;
    }
    // The registers read by instructions the tables hold no use of: every
    // definition of them is kept.
    ULONG unlinkedCount = 0;
    forEachInstr(ctx, [&](ULONG, ScBlock *, EuInstr *in, EuInstr *next) {
        // A general write without a definition in the tables is kept, and so
        // is an instruction a branch names.
        if (isRoot(in, next) || (state[in->id] & 2) == 0 || in->refCount != 0)
            state[in->id] |= 1;
        if ((state[in->id] & 4) == 0 && readsGeneral(in))
            ++unlinkedCount;
    });
    ULONG *unlinked = nullptr;
    if (unlinkedCount != 0) {
        const ULONGLONG bytes = static_cast<ULONGLONG>(unlinkedCount) * 12 * sizeof(ULONG);
        if (bytes > 0x10000000u ||
            scArenaAlloc(ctx->arena, static_cast<ULONG>(bytes), reinterpret_cast<void **>(&unlinked)) != 0) {
            scArenaFree(ctx->arena, state);
            scReleaseDefUse(ctx);
            return E_OUTOFMEMORY;
        }
        ULONG n = 0;
        forEachInstr(ctx, [&](ULONG, ScBlock *, EuInstr *in, EuInstr *) {
            if ((state[in->id] & 4) != 0 || !readsGeneral(in))
                return;
            for (ULONG k = 0; k < 3; ++k)
                if (euSourcePresent(in, k) && in->src[k].kind == EU_KIND_GENERAL)
                    for (ULONG j = 0; j < 4; ++j)
                        unlinked[n++] = (in->src[k].reg & ~3u) | j;
        });
        for (ULONG d = 0; d < set->defCount; ++d) {
            const ScDef *def = scDefAt(ctx, static_cast<LONG>(d));
            if (def == nullptr || !scIsRealInstr(def->instr) || def->instr->id >= ids)
                continue;
            for (ULONG i = 0; i < n; ++i)
                if (unlinked[i] == def->reg) {
                    state[def->instr->id] |= 1;
                    break;
                }
        }
        scArenaFree(ctx->arena, unlinked);
    }
    // A definition is live when the end of the shader or a live instruction
    // reads it. Each reader lists the definitions it reads (by instruction
    // id); a worklist of live instructions then marks what they read, each
    // instruction once.
    ULONG edges = 0;
    for (ULONG d = 0; d < set->defCount; ++d) {
        const ScDef *def = scDefAt(ctx, static_cast<LONG>(d));
        if (def != nullptr && scIsRealInstr(def->instr))
            for (LONG u = def->firstUse; u >= 0 && edges <= set->useCount;) {
                const ScUse *use = scUseAt(ctx, u);
                if (use == nullptr)
                    break;
                ++edges;
                u = use->nextOfDef;
            }
    }
    // Heads per id, then per edge its next and its definition's instruction,
    // then the worklist of ids.
    const ULONGLONG words = static_cast<ULONGLONG>(ids) * 2 + static_cast<ULONGLONG>(edges) * 2 + 1;
    LONG *graph = nullptr;
    if (words * sizeof(LONG) > 0x10000000u ||
        scArenaAlloc(ctx->arena, static_cast<ULONG>(words * sizeof(LONG)),
                     reinterpret_cast<void **>(&graph)) != 0) {
        scArenaFree(ctx->arena, state);
        scReleaseDefUse(ctx);
        return E_OUTOFMEMORY;
    }
    LONG *heads = graph, *nextEdge = graph + ids, *writer = nextEdge + edges, *work = writer + edges;
    for (ULONG i = 0; i < ids; ++i)
        heads[i] = -1;
    ULONG e = 0, pending = 0;
    for (ULONG d = 0; d < set->defCount; ++d) {
        const ScDef *def = scDefAt(ctx, static_cast<LONG>(d));
        if (def == nullptr || !scIsRealInstr(def->instr) || def->instr->id >= ids)
            continue;
        for (LONG u = def->firstUse; u >= 0 && e < edges;) {
            const ScUse *use = scUseAt(ctx, u);
            if (use == nullptr)
                break;
            if (!scIsRealInstr(use->instr) || use->instr->id >= ids) {
                // Read at the end of the shader, or by an instruction made
                // after the ids were counted: live.
                state[def->instr->id] |= 1;
            } else {
                nextEdge[e] = heads[use->instr->id];
                writer[e] = static_cast<LONG>(def->instr->id);
                heads[use->instr->id] = static_cast<LONG>(e++);
            }
            u = use->nextOfDef;
        }
    }
    for (ULONG i = 0; i < ids; ++i)
        if (state[i] & 1)
            work[pending++] = static_cast<LONG>(i);
    while (pending != 0) {
        const LONG h = work[--pending];
        for (LONG k = heads[h]; k >= 0; k = nextEdge[k])
            if ((state[writer[k]] & 1) == 0) {
                state[writer[k]] |= 1;
                work[pending++] = writer[k];
            }
    }
    scArenaFree(ctx->arena, graph);
    // A live fetch (vertex and pixel shaders) keeps only the components
    // that a live instruction or the end of the shader reads.
    if (!scIsGeometry(ctx))
        trimUnreadPositions(
            ctx, [&](const EuInstr *in) { return in->id < ids && (state[in->id] & 1) != 0; },
            [&](const ScDef &def) {
                for (LONG u = def.firstUse; u >= 0;) {
                    const ScUse *use = scUseAt(ctx, u);
                    if (use == nullptr)
                        return true;
                    if (!scIsRealInstr(use->instr) || use->instr->id >= ids || (state[use->instr->id] & 1))
                        return true;
                    u = use->nextOfDef;
                }
                return false;
            });
    scReleaseDefUse(ctx);
    forEachInstr(ctx, [&](ULONG fi, ScBlock *blk, EuInstr *in, EuInstr *) {
        if (in->refCount == 0 && ((state[in->id] & 1) == 0 || isSelfMove(in)))
            scRemoveEuInstr(static_cast<LONG>(fi), in, ctx, blk);
        else if (in->opcode == EU_SEL && in->src[0].kind == in->src[1].kind &&
                 in->src[0].reg == in->src[1].reg && in->src[0].modifier == in->src[1].modifier &&
                 std::memcmp(in->src[0].swizzle, in->src[1].swizzle, 4) == 0)
            in->opcode = EU_FMOV;
    });
    scArenaFree(ctx->arena, state);
    return S_OK;
}
