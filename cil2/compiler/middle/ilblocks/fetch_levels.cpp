// Texture fetch levels: walking each IL block backwards, an instruction's
// level is the number of texture fetches on the longest chain of dependent
// instructions from it to the end of its segment (DISCARD and TEXKILL end
// segments). Fetches that take their coordinates straight from an input and
// lie no deeper than the other instructions are marked as early-fetch
// candidates for selection.
#include "compiler/core/compile.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/middle/ilblocks/ilblocks.h"

#include <string.h>

namespace
{

constexpr ULONG kNoLevelStep = 0x4u; // set by other passes: adds no level to its writers
constexpr ULONG kEarlyFetch = 0x10u;

struct FlTables {
    IlInstr **reader[4]; // per component, per temporary: its deepest later reader
    ULONG n;
};

bool flIsFetch(const IlInstr *n)
{
    return scIlIsTextureFetch(n->opcode);
}

bool flDirect(ScContext *ctx, const IlInstr *n)
{
    const ScPassTable *t = ctx->work->passes;
    return t != nullptr && t->ilFetchIsDirect != nullptr && t->ilFetchIsDirect(n) != 0;
}

void flClear(FlTables *t)
{
    for (IlInstr **r : t->reader)
        memset(r, 0, t->n * sizeof(IlInstr *));
}

void scIlInheritLevel(FlTables *t, IlInstr *instr, const IlDest &d)
{
    if (d.type != IL_REG_TEMP || d.relative || d.reg >= t->n)
        return;
    for (ULONG c = 0; c < 4; ++c) {
        if (!(d.writeMask & (1u << c)))
            continue;
        IlInstr *&slot = t->reader[c][d.reg];
        if (slot != nullptr && slot->fetchLevel > instr->fetchLevel)
            instr->fetchLevel = slot->fetchLevel - ((slot->nodeFlags & kNoLevelStep) ? 1 : 0);
        slot = nullptr;
    }
}

// Fetches from the range [from, to] (walked backwards from `from`) that are
// direct, no deeper than the bound and not excluded get the mark.
void scIlMarkEarlyFetches(ScContext *ctx, IlInstr *from, ULONG bound, IlInstr *to)
{
    for (IlInstr *n = from; n != nullptr; n = n->prev) {
        if (flIsFetch(n) && flDirect(ctx, n) && n->fetchLevel <= bound && !(n->nodeFlags & kNoLevelStep))
            n->nodeFlags |= kEarlyFetch;
        if (n == to)
            break;
    }
}

void scIlFetchLevelsBlock(ScContext *ctx, ScBlock &block, FlTables *t)
{
    flClear(t);
    ULONG bound = 0;
    IlInstr *segEnd = block.lastIl;
    for (IlInstr *i = block.lastIl; i != nullptr; i = i->prev) {
        if (i->operandFlags & IL_OPF_DEST) {
            scIlInheritLevel(t, i, i->dst[0]);
            if (scIlHasSecondDest(i->opcode) && i->opcode != SC_IL_SINCOS)
                scIlInheritLevel(t, i, i->dst[1]);
        }
        for (ULONG s = 0; s < IL_MAX_SOURCES; ++s) {
            const IlSource &src = i->src[s];
            if (!(i->operandFlags & IL_OPF_SRC(s)) || src.type != IL_REG_TEMP || src.reg >= t->n)
                continue;
            const ULONG comps = flIsFetch(i) && s == 0 ? scIlFetchCoordMask(ctx, i) : scIlReadComps(i, s);
            for (ULONG j = 0; j < 4; ++j) {
                if (!(comps & (1u << j)))
                    continue;
                // Fetch coordinates are positions; other reads are already
                // the components read.
                const ULONG c = flIsFetch(i) && s == 0 ? src.select[j] & 3 : j;
                IlInstr *&slot = t->reader[c][src.reg];
                if (slot == nullptr || slot->fetchLevel < i->fetchLevel)
                    slot = i;
            }
        }
        if (flIsFetch(i))
            ++i->fetchLevel;
        if (i->fetchLevel > bound && !(flIsFetch(i) && flDirect(ctx, i)))
            bound = i->fetchLevel;
        if (i->opcode == SC_IL_DISCARD || i->opcode == SC_IL_TEXKILL) {
            // Each segment is measured and marked on its own.
            flClear(t);
            if (segEnd != nullptr)
                scIlMarkEarlyFetches(ctx, segEnd, bound, i);
            bound = 0;
            segEnd = i == block.firstIl ? nullptr : i->prev;
        }
        if (i == block.firstIl)
            break;
    }
    if (segEnd != nullptr)
        scIlMarkEarlyFetches(ctx, segEnd, bound, block.firstIl);
}

} // namespace

ULONG scIlFetchCoordMask(ScContext *ctx, const IlInstr *instr)
{
    const ULONG v = ctx->version;
    ULONG m = 0xF;
    if (scIsSm4(ctx)) {
        const ULONG r = instr->src[1].reg;
        const ULONG dim = ctx->texFetch != nullptr && r < SC_TEX_FETCH_ENTRIES ? ctx->texFetch[r].dimension & 0xF : 0;
        switch (dim) {
        case 1: case 2: m = 0x1; break;
        case 3: case 7: case 11: m = 0x3; break;
        case 5: case 6: case 8: m = 0x7; break;
        default: m = 0xF; break;
        }
    } else if ((scIsVertex(ctx) && v >= 0xFFFE0200) || (scIsPixel(ctx) && v >= 0xFFFF0200)) {
        const ULONG s = instr->src[1].reg;
        switch (s < 16 ? ctx->samplerTypes[s] : 0) {
        case 1: m = 0x1; break;
        case 2: case 5: m = instr->opcode == IL_OP_TEX ? 0x7 : 0x3; break;
        case 3: case 4: m = 0x7; break;
        default: m = 0xF; break;
        }
    }
    if (instr->control == 1)
        m |= 0x8;
    return m;
}

LONG scIlFetchIsDirect(const IlInstr *)
{
    // The direct-sample test of texture sampling reads selection's own
    // words; before selection no fetch counts as direct.
    return 0;
}

HRESULT scIlComputeLastUses(ScContext *ctx)
{
    ScWork *w = ctx->work;
    FlTables t{};
    t.n = w->count16;
    if (t.n == 0 || w->functions == nullptr)
        return S_OK;
    HRESULT hr = S_OK;
    for (IlInstr **&r : t.reader) {
        void *p = nullptr;
        if (scAlloc(&p, t.n * sizeof(IlInstr *), ctx) != S_OK) {
            hr = E_OUTOFMEMORY;
            break;
        }
        r = static_cast<IlInstr **>(p);
    }
    if (hr == S_OK)
        for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
            ScIlWalk walk{ctx, fi, 0};
            scIlEachBlock(&walk, [&](ULONG, ScBlock &block) -> HRESULT {
                scIlFetchLevelsBlock(ctx, block, &t);
                return S_OK;
            });
        }
    for (IlInstr **&r : t.reader) {
        void *p = r;
        scFree(&p, ctx->options);
        r = nullptr;
    }
    return hr;
}
