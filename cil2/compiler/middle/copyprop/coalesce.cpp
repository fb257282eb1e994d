// Output-move coalescing: a value computed into a temporary and moved into
// an output register at the end is computed into the output directly, and
// the move goes. Its input is the local copy table copy propagation leaves
// behind: the copies available at the exit of the main function.
#include "compiler/core/defuse.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/dataflow/dataflow.h"
#include "compiler/middle/copyprop/copyprop.h"

#include <cstring>

namespace
{

constexpr ULONG kOutputIndexRange = 0x80u; // declFlags: an output index range was declared

// The class-0 definition of reg that reaches the copy's source 0, or -1.
LONG reachingDef(ScContext *ctx, const EuInstr *copy, ULONG reg)
{
    LONG def = -1, use = -1;
    if (!scFindOperandDefBySlot(ctx, copy, 0, reg, &def, &use))
        return -1;
    return def;
}

bool exactlyOneUse(ScContext *ctx, const ScDef &d, const EuInstr *user)
{
    const ScUse *u = scUseIn(scGeneralDefUse(ctx), d.firstUse);
    return u != nullptr && u->instr == user && scUseIn(scGeneralDefUse(ctx), u->nextOfDef) == nullptr;
}

// An instruction whose destination can be pointed at an output instead:
// one plain register write (no run, no texture result mask, no index, no
// destination read as a source).
bool retargetable(const EuInstr *x)
{
    return scIsRealInstr(x) && (x->opcode & EU_OP_WRITES_DEST) && x->dst.kind == EU_KIND_GENERAL &&
           x->runCount == 0 && (x->opcode & EU_OP_TEXTURE_UNIT) == 0 && x->opcode != EU_ITMS &&
           (x->flags & (EU_F_INDEXED | EU_F_INDEXED_DEST | EU_F_INDEXED_TEMP | EU_F_CHAIN_HEAD)) == 0 &&
           (x->flags2 & EU_F2_RELATIVE_IO) == 0 && !euWritesDiscard(x->dst);
}

// The run positions an instruction writes: a fetch's result mask, else
// every position of its run. 0 for a write that cannot move as a whole.
ULONG coalesceRunPositions(const EuInstr *x)
{
    if (x->opcode == EU_ICML || x->opcode == EU_ITML)
        return 0;
    if (x->opcode & EU_OP_TEXTURE_UNIT)
        return (x->texWord >> 25) & 15u;
    return x->runCount > 3 ? 0 : (1u << (x->runCount + 1)) - 1;
}

// The register a run starting at reg writes at position i: runs wrap
// inside their register.
ULONG coalesceRunReg(ULONG reg, ULONG i)
{
    return (reg & ~3u) | ((reg + i) & 3u);
}

// A run write (several components in one instruction, a fetch among them)
// that may move into an output as a whole: one plain register write
// otherwise, and the only definition of the web the copy reads.
bool movableRun(ScContext *ctx, const ScDef &d)
{
    const EuInstr *x = d.instr;
    if (!scIsRealInstr(x) || (x->opcode & EU_OP_WRITES_DEST) == 0 || x->dst.kind != EU_KIND_GENERAL ||
        (x->runCount == 0 && (x->opcode & EU_OP_TEXTURE_UNIT) == 0) || coalesceRunPositions(x) == 0 ||
        x->opcode == EU_ITMS || x->chainCount != 0 ||
        (x->flags & (EU_F_INDEXED | EU_F_INDEXED_DEST | EU_F_INDEXED_TEMP | EU_F_CHAIN_HEAD)) != 0 ||
        (x->flags2 & EU_F2_RELATIVE_IO) != 0 || euWritesDiscard(x->dst) || (x->guard.flags & EU_COND_ACTIVE))
        return false;
    const ScWeb *web = scWebIn(scGeneralDefUse(ctx), d.web);
    return web != nullptr && web->defCount == 1;
}

// Every definition of the web of reg that reaches the copy: each a real
// instruction writing reg alone, or a movable run covering reg, whose only
// reader is the copy. f sees each.
template <typename F> bool eachWebDef(ScContext *ctx, const EuInstr *copy, ULONG reg, F f)
{
    const ScDef *d = scDefIn(scGeneralDefUse(ctx), reachingDef(ctx, copy, reg));
    if (d == nullptr)
        return false;
    const ScWeb *web = scWebIn(scGeneralDefUse(ctx), d->web);
    if (web == nullptr)
        return false;
    ULONG steps = 0;
    const ULONG limit = scGeneralDefUse(ctx)->defCount;
    for (LONG i = web->firstDef; i >= 0; ++steps) {
        const ScDef *x = scDefIn(scGeneralDefUse(ctx), i);
        if (x == nullptr || steps > limit)
            return false;
        const bool single = retargetable(x->instr) && x->instr->dst.reg == reg;
        if ((!single && !movableRun(ctx, *x)) || !exactlyOneUse(ctx, *x, copy) || !f(*x))
            return false;
        i = x->nextOfWeb;
    }
    return steps != 0;
}

// The copy instruction is the only writer of the output register.
bool onlyWriter(ScContext *ctx, ULONG reg, const EuInstr *copy)
{
    LONG cursor = -1;
    ULONG n = 0;
    for (LONG d = scNextDefOfRegIn(scGeneralDefUse(ctx), &cursor, reg); d >= 0;
         d = scNextDefOfRegIn(scGeneralDefUse(ctx), &cursor, reg)) {
        const ScDef *x = scDefIn(scGeneralDefUse(ctx), d);
        if (x == nullptr || x->instr != copy || ++n > 4)
            return false;
    }
    return n != 0;
}

// The record's copy instruction still stands in its block as the copy the
// record describes.
bool standing(ScContext *ctx, const ScCopyRecord &r, const EuInstr *copy)
{
    if (copy == nullptr || !scIsPlainMove(copy) || copy->dst.kind != r.dstKind ||
        copy->src[0].kind != r.srcKind || copy->function != 0)
        return false;
    ScFunction &f = ctx->work->functions[0];
    if (copy->block < 0 || static_cast<ULONG>(copy->block) >= f.blockCapacity || f.blocks == nullptr)
        return false;
    const ScBlock &b = f.blocks[copy->block];
    for (const EuInstr *in = b.firstEu; in != nullptr; in = in == b.lastEu ? nullptr : in->next)
        if (in == copy)
            return true;
    return false;
}

// Maps the output register's components onto the input's: the map is
// made with its first entry. E_OUTOFMEMORY when it cannot be.
HRESULT mapOntoInput(ScContext *ctx, ULONG k, ULONG input, EuInstr *const copies[4])
{
    ScWork *w = ctx->work;
    if (w->outputInputMap == nullptr) {
        void *mem = nullptr;
        if (scAlloc(&mem, SC_OUTPUT_INPUT_ENTRIES * sizeof(ScOutputInputEntry), ctx) != S_OK)
            return E_OUTOFMEMORY;
        std::memset(mem, 0, SC_OUTPUT_INPUT_ENTRIES * sizeof(ScOutputInputEntry));
        w->outputInputMap = static_cast<ScOutputInputEntry *>(mem);
    }
    w->outputRemap = 1;
    for (ULONG c = 0; c < 4; ++c) {
        w->outputInputMap[k + c].handled = 1;
        if (copies[c] == nullptr)
            continue;
        w->outputInputMap[k + c].valid = 1;
        w->outputInputMap[k + c].inputReg = input + c;
    }
    // No other output register maps onto this input.
    ScCopyTable *t = &w->localCopies;
    for (ULONG i = 0; i < t->count; ++i) {
        ScCopyRecord &r = t->records[i];
        if (r.valid && r.srcKind == EU_KIND_GENERAL && (r.src & ~3u) == input &&
            r.dstKind == EU_KIND_GENERAL && scIsOutputRegister(r.dst))
            r.valid = 0;
    }
    return S_OK;
}

// The run write whose web the copy reads, or null when it reads plain
// writes.
EuInstr *runWriter(ScContext *ctx, const EuInstr *copy)
{
    const ScDef *d = scDefIn(scGeneralDefUse(ctx), reachingDef(ctx, copy, copy->src[0].reg));
    return d != nullptr && d->instr != nullptr && movableRun(ctx, *d) ? d->instr : nullptr;
}

// A run moves into the output only whole: every position it writes lands
// in the output component its own chosen move names. Where one does not,
// the moves of that run stay.
void keepWholeRuns(ScContext *ctx, EuInstr *chosen[4])
{
    for (ULONG round = 0; round < 4; ++round) {
        bool dropped = false;
        for (ULONG c = 0; c < 4; ++c) {
            EuInstr *run = chosen[c] != nullptr ? runWriter(ctx, chosen[c]) : nullptr;
            if (run == nullptr)
                continue;
            const ULONG src = chosen[c]->src[0].reg;
            const ULONG positions = coalesceRunPositions(run);
            bool whole = (src & ~3u) == (run->dst.reg & ~3u);
            for (ULONG i = 0; i < 4 && whole; ++i) {
                if ((positions >> i & 1u) == 0)
                    continue;
                const ULONG reg = coalesceRunReg(run->dst.reg, i);
                const EuInstr *move = chosen[(c + reg - src) & 3u];
                whole = move != nullptr && move->src[0].reg == reg && runWriter(ctx, move) == run;
            }
            if (!whole) {
                chosen[c] = nullptr;
                dropped = true;
            }
        }
        if (!dropped)
            return;
    }
}

// Per-component code: the four components of output register o together.
// Moves of computed temporaries: the computation writes the output. Moves
// of an input's components: the output register is the input register,
// but only when every declared component of the output is such a move of
// the same component, and the only write of it: the allocator gives an
// output register one number for all its components, and an output
// partly mapped, or written elsewhere, would end without the input.
HRESULT coalesceScalar(ScContext *ctx, ULONG o)
{
    ScCopyTable *t = &ctx->work->localCopies;
    EuInstr *chosen[4] = {}, *fromInput[4] = {};
    ULONG input = ~0u;
    bool stopTemps = false;
    for (ULONG c = 0; c < 4; ++c) {
        const LONG k = scFindCopy(ctx, o + c, 0, EU_KIND_GENERAL);
        if (k < 0)
            continue;
        const ScCopyRecord &r = t->records[k];
        EuInstr *copy = r.copy[0];
        const bool plain = standing(ctx, r, copy) && copy->runCount == 0 && copy->dst.reg == o + c &&
                           copy->src[0].reg == r.src;
        if (r.srcKind == EU_KIND_GENERAL && scIsInputRegister(r.src)) {
            if (input == ~0u)
                input = r.src & ~3u;
            if ((r.src & ~3u) != input)
                continue; // another input
            if (r.src != input + c)
                return S_OK; // a swizzled input: nothing of this output register changes
            if (plain && onlyWriter(ctx, o + c, copy))
                fromInput[c] = copy;
            continue;
        }
        // Only temporaries, computed by instructions that can write the
        // output instead.
        if (r.srcKind != EU_KIND_GENERAL || r.src >= SC_REG_INPUT_BASE || !plain || stopTemps)
            continue;
        if (!onlyWriter(ctx, o + c, copy))
            continue;
        if (!eachWebDef(ctx, copy, r.src, [](const ScDef &) { return true; })) {
            stopTemps = true;
            continue;
        }
        chosen[c] = copy;
    }
    const ULONG slot = (o - SC_REG_OUTPUT_BASE) / 4;
    const ScIoSlot *declared = slot < SC_OUTPUT_SLOTS ? ctx->outputs.slots[slot] : nullptr;
    // The input must be one the allocator numbers (a slot with a declared
    // component, numbered whole): an output whose input has no number would
    // take a colour nothing writes.
    const ULONG from = input != ~0u ? (input - SC_REG_INPUT_BASE) / 4 : SC_INPUT_SLOTS;
    bool numbered = false;
    if (from < SC_INPUT_SLOTS && ((ctx->inputs.mask >> from) & 1) && ctx->inputs.slots[from] != nullptr)
        for (const ScIoComponent &x : ctx->inputs.slots[from]->c)
            numbered |= (x.flags & SC_IOC_PRESENT) != 0;
    bool mapped = input != ~0u && declared != nullptr && numbered;
    bool any = false;
    for (ULONG c = 0; c < 4 && mapped; ++c) {
        any |= fromInput[c] != nullptr;
        if ((declared->c[c].flags & SC_IOC_PRESENT) && fromInput[c] == nullptr)
            mapped = false;
    }
    if (mapped && any) {
        const HRESULT hr = mapOntoInput(ctx, o - SC_REG_OUTPUT_BASE, input, fromInput);
        if (hr != S_OK)
            return hr;
        for (EuInstr *copy : fromInput)
            if (copy != nullptr)
                scRemoveEuInstr(0, copy, ctx, &ctx->work->functions[0].blocks[copy->block]);
    }
    keepWholeRuns(ctx, chosen);
    // The writes first (a run moves once, for all its positions), then the
    // moves go.
    for (ULONG c = 0; c < 4; ++c) {
        EuInstr *copy = chosen[c];
        if (copy == nullptr)
            continue;
        const ULONG src = copy->src[0].reg;
        EuInstr *run = runWriter(ctx, copy);
        if (run != nullptr) {
            if (!scIsOutputRegister(run->dst.reg))
                run->dst.reg = o + ((c + run->dst.reg - src) & 3u);
            continue;
        }
        eachWebDef(ctx, copy, src, [&](const ScDef &x) {
            x.instr->dst.reg = o + c;
            x.instr->dst.kind = EU_KIND_GENERAL;
            return true;
        });
    }
    for (EuInstr *copy : chosen)
        if (copy != nullptr)
            scRemoveEuInstr(0, copy, ctx, &ctx->work->functions[0].blocks[copy->block]);
    return S_OK;
}

// Whole-register code: a record that moves every covered component c of a
// temporary's component c into output register O.
void coalesceVector(ScContext *ctx, const ScCopyRecord &r)
{
    const ULONG m = r.mask & 15u;
    if (m == 0 || r.srcKind != EU_KIND_GENERAL || r.src >= SC_REG_INPUT_BASE)
        return;
    EuInstr *copies[4] = {};
    for (ULONG c = 0; c < 4; ++c) {
        if ((m >> c & 1u) == 0)
            continue;
        EuInstr *copy = r.copy[c];
        if (r.sel[c] != c || !standing(ctx, r, copy) || copy->dst.reg != r.dst || copy->src[0].reg != r.src ||
            copy->src[0].swizzle[c] != c || (copy->dst.writeMask & ~m & 15u) != 0)
            return;
        copies[c] = copy;
    }
    for (ULONG c = 0; c < 4; ++c) {
        EuInstr *copy = copies[c];
        if (copy == nullptr || (c > 0 && copies[c - 1] == copy))
            continue;
        if (!onlyWriter(ctx, r.dst, copy))
            return;
        // Each definition writes only covered components, and nothing
        // between it and the move (in its block) emits the output.
        const bool ok = eachWebDef(ctx, copy, r.src, [&](const ScDef &x) {
            if ((x.instr->dst.writeMask & ~m & 15u) != 0 || x.instr->block != copy->block)
                return false;
            for (const EuInstr *in = x.instr->next; in != nullptr && in != copy; in = in->next) {
                const ULONG low = EU_OP_LOW(in->opcode);
                if (low == 0x1000 || low == 0x1001 || in->block != copy->block)
                    return false;
            }
            return true;
        });
        if (!ok)
            return;
    }
    const ULONG out = r.dst;
    for (ULONG c = 0; c < 4; ++c) {
        EuInstr *copy = copies[c];
        bool seen = false;
        for (ULONG e = 0; e < c; ++e)
            seen |= copies[e] == copy;
        if (copy == nullptr || seen)
            continue;
        eachWebDef(ctx, copy, copy->src[0].reg, [&](const ScDef &x) {
            x.instr->dst.reg = out;
            x.instr->dst.kind = EU_KIND_GENERAL;
            return true;
        });
        scRemoveEuInstr(0, copy, ctx, &ctx->work->functions[0].blocks[copy->block]);
    }
}

} // namespace

HRESULT scCoalesceOutputMoves(ScContext *ctx)
{
    ScWork *w = ctx->work;
    if (w == nullptr)
        return S_OK;
    HRESULT hr = S_OK;
    ScCopyTable *t = &w->localCopies;
    if (t->records != nullptr && (ctx->declFlags & kOutputIndexRange) == 0 && w->functions != nullptr) {
        scReleaseDefUseOf(ctx, 0);
        hr = scBuildDefUseOf(ctx, 0);
        // The outputs examined; the output-to-input map is made only when
        // an output maps onto an input (the allocator reads a map as one).
        bool handled[SC_OUTPUT_INPUT_ENTRIES] = {};
        const bool vector = scIsGeometry(ctx);
        for (ULONG i = 0; hr == S_OK && i < t->count; ++i) {
            const ScCopyRecord r = t->records[i];
            if (!r.valid || r.dstKind != EU_KIND_GENERAL || !scIsOutputRegister(r.dst) ||
                r.srcKind == EU_KIND_CONST || r.src >= SC_REG_OUTPUT_BASE)
                continue;
            const ULONG o = vector ? r.dst : r.dst & ~3u;
            const ULONG k = vector ? 4 * (o - SC_REG_OUTPUT_BASE) : o - SC_REG_OUTPUT_BASE;
            if (k >= SC_OUTPUT_INPUT_ENTRIES)
                continue;
            if (vector) {
                coalesceVector(ctx, r);
                continue;
            }
            if (handled[k])
                continue;
            handled[k] = true;
            hr = coalesceScalar(ctx, o);
        }
    }
    scFreeCopyTable(ctx);
    scFreePerFunctionSets(ctx);
    scReleaseDefUseOf(ctx, 0);
    return hr;
}
