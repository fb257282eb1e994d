// Dead-code elimination: a mark over the class-0 def-use tables from the
// instructions that matter by themselves (flow, stores, emits, writes of
// anything but a general temporary, writes that reach the end of the
// shader), then a sweep that removes every instruction whose results no
// live instruction reads, and every move of a register into itself.
#include "compiler/core/defuse.h"
#include "compiler/dataflow/dataflow.h"
#include "compiler/dataflow/walk.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/pool.h"
#include "compiler/core/passes.h"
#include "compiler/isel/sampling.h"
#include "compiler/middle/copyprop/copyprop.h"
#include "compiler/middle/deadcode/deadcode.h"

#include <cstring>

namespace
{

// A read of inputs through an index: which input it reads is known only
// when the code runs.
bool readsInputsByIndex(const EuInstr *in)
{
    return (in->flags2 & EU_F2_RELATIVE_IO) != 0 && (in->flags & EU_F_INDEXED_DEST) == 0 &&
           euSourcePresent(in, 0) && in->src[0].kind == EU_KIND_INDEXED;
}

// An instruction that matters whatever reads its result.
bool isRoot(const EuInstr *in, const EuInstr *next)
{
    if ((in->opcode & EU_OP_WRITES_DEST) == 0 || in->dst.kind != EU_KIND_GENERAL)
        return true;
    if (scIsInputRegister(in->dst.reg) || (in->opcode & EU_OP_FLOW) != 0)
        return true;
    // Chains, the accumulator an FMAC takes and the carry an add leaves are
    // read without an operand naming them.
    if ((in->flags & EU_F_CHAIN_HEAD) || in->opcode == EU_FMAC || euSetsCarry(in->opcode))
        return true;
    return next != nullptr && euTakesAccumulator(in, next);
}

// A predicate write that matters whatever reads it: flow, a chain, or what
// the next instruction takes without naming it.
bool isPredicateRoot(const EuInstr *in, const EuInstr *next)
{
    if ((in->opcode & EU_OP_FLOW) != 0 || (in->flags & EU_F_CHAIN_HEAD) || in->opcode == EU_FMAC ||
        euSetsCarry(in->opcode))
        return true;
    return next != nullptr && euTakesAccumulator(in, next);
}

bool isSelfMove(const EuInstr *in)
{
    return scIsPlainMove(in) && in->dst.resultModifier != 16 && in->src[0].kind == in->dst.kind &&
           in->src[0].reg == in->dst.reg && in->runCount == 0;
}

// The register groups an instruction reads in class k (0 general, 1
// predicates: sources, guard and condition slots), into out when given;
// their number.
ULONG classReads(const EuInstr *in, ULONG k, ULONG *out)
{
    ULONG n = 0;
    const auto add = [&](ULONG reg) {
        if (out != nullptr)
            out[n] = reg & ~3u;
        ++n;
    };
    const LONG kind = k == 0 ? EU_KIND_GENERAL : EU_KIND_PREDICATE;
    for (ULONG s = 0; s < 3; ++s)
        if (euSourcePresent(in, s) && in->src[s].kind == kind)
            add(in->src[s].reg);
    if (k == 1) {
        if (in->guard.flags & EU_COND_ACTIVE)
            add(in->guard.reg);
        for (const EuCondSlot &c : in->cond)
            if (c.flags & EU_COND_ACTIVE)
                add(c.reg);
    }
    return n;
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

bool hasUses(const ScDef &def)
{
    return def.firstUse >= 0;
}

constexpr ULONG kProjectedSample = 0x100000u;    // flags2: the fetch takes its projected layout
constexpr ULONG kSinkTextureFetches = 0x20000u; // high option word: fetches move to their readers
constexpr ULONG kMarkUniformFlow = 0x80000u;    // high option word: uniform branches marked

// Clears from a fetch's result mask (or a load's write mask) the run
// positions whose class-0 definitions nobody reads; the last written one
// stays, so that no fetch is left writing nothing. The general registers'
// tables must be built; only fetches that admit is true of are trimmed, and a
// definition counts as read when read is true of it.
template <typename Admit, typename Read> void trimUnreadPositions(ScContext *ctx, Admit admit, Read read)
{
    // Reads through an index the tables do not follow: such a shader keeps
    // every component it loads.
    if (scAnyIndexingUnfollowed(ctx))
        return;
    ScDefUseSet *set = scGeneralDefUse(ctx);
    for (ULONG d = 0; d < set->defCount; ++d) {
        const ScDef *def = scDefIn(scGeneralDefUse(ctx), static_cast<LONG>(d));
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

// ---- Input declarations ------------------------------------------------------

constexpr ULONG kInputComponents = SC_INPUT_SLOTS * 4;
constexpr ULONGLONG kMostWorkBytes = 0x10000000u;         // larger work arrays: the shader is left as it is
constexpr ULONG kFirstLinkedSlot = 32, kLinkedSlots = 16; // slots 32-47 carry input links
constexpr UCHAR kReadKept = 1, kReadRemoved = 2;

// Marks the input components an instruction reads: each position of a
// source's run, and every component of the register a fetch or load reads
// its coordinates from.
void noteInputReads(const EuInstr *in, UCHAR *reads, UCHAR how)
{
    const bool wholeRegister = (in->opcode & EU_OP_TEXTURE_UNIT) != 0 || loadsComponents(in->opcode);
    for (ULONG k = 0; k < 3; ++k) {
        if (!euSourcePresent(in, k) || in->src[k].kind != EU_KIND_GENERAL ||
            !scIsInputRegister(in->src[k].reg))
            continue;
        const ULONG at = in->src[k].reg - SC_REG_INPUT_BASE;
        for (ULONG b = 0; b < 4; ++b)
            if (wholeRegister || b <= in->runCount)
                reads[(at & ~3u) | ((at + b) & 3u)] |= how;
    }
}

// Live code reads register `to` where it read `from`, and so do the kept
// copies (the local copy table) of those readers; whether a copy moved.
bool moveInputReads(ScContext *ctx, ULONG from, ULONG to)
{
    bool copies = false;
    ScCopyTable *t = &ctx->work->localCopies;
    forEachInstr(ctx, [&](ULONG, ScBlock *, EuInstr *in, EuInstr *) {
        for (ULONG j = 0; j < 3; ++j) {
            EuSource &src = in->src[j];
            if (!euSourcePresent(in, j) || src.kind != EU_KIND_GENERAL || src.reg != from)
                continue;
            for (ULONG r = 0; t->records != nullptr && r < t->count; ++r) {
                ScCopyRecord &rec = t->records[r];
                if (rec.valid && rec.copy[0] == in && j == 0 && rec.dst == in->dst.reg &&
                    rec.dstKind == in->dst.kind && rec.src == from) {
                    rec.src = to;
                    copies = true;
                }
            }
            src.reg = to;
        }
    });
    return copies;
}

// Packing marks of a pixel input's mode byte: the component carries the
// 1/w of the centre (0x10), the centroid (0x20) or the sample (0x30).
constexpr UCHAR kPackingMarks = 0x30u;
constexpr UCHAR kDividedHere = 0x1u; // mode byte: the component is divided by its 1/w

// Whether a declared, divided component is interpolated where the 1/w of
// the packing mark is taken.
bool packsBeside(const ScIoComponent &x, UCHAR mark)
{
    if ((x.flags & SC_IOC_PRESENT) == 0 || (x.mark & kDividedHere) == 0)
        return false;
    const bool centroid = (x.flags & SC_IOC_CENTROID) != 0, sample = (x.flags & SC_IOC_PER_SAMPLE) != 0;
    switch (mark & kPackingMarks) {
    case 0x30u:
        return sample;
    case 0x20u:
        return centroid && !sample;
    default:
        return !centroid && !sample;
    }
}

// An input component that removed instructions read and no kept one does
// is no longer declared. In a pixel shader its packing mark goes with it,
// and a slot left with no declared component keeps its position component;
// its first packed 1/w moves beside the divided components of another
// slot, or, where none takes it, is declared again (the divide reading it
// stays). Bit k of `emptied`: slot 32 + k lost its last declared component.
HRESULT dropUnreadInputs(ScContext *ctx, const UCHAR *reads, ULONG *emptied)
{
    const bool pixel = scIsPixel(ctx);
    *emptied = 0;
    for (ULONG s = 0; s < SC_INPUT_SLOTS; ++s) {
        ScIoSlot *slot = ctx->inputs.slots[s];
        if (slot == nullptr)
            continue;
        ULONG dropped = 0;
        for (ULONG c = 0; c < 4; ++c) {
            ScIoComponent &x = slot->c[c];
            if (reads[4 * s + c] != kReadRemoved || (x.flags & SC_IOC_PRESENT) == 0)
                continue;
            x.flags = static_cast<USHORT>(x.flags & ~SC_IOC_PRESENT);
            dropped |= 1u << c;
            if (pixel && (x.mark & kPackingMarks) != 0)
                x.mark = 0;
        }
        if (dropped == 0)
            continue;
        bool declared = false;
        for (const ScIoComponent &x : slot->c)
            declared |= (x.flags & SC_IOC_PRESENT) != 0;
        if (declared)
            continue;
        if (!pixel) {
            if (s >= kFirstLinkedSlot && s < kFirstLinkedSlot + kLinkedSlots)
                *emptied |= 1u << (s - kFirstLinkedSlot);
            continue;
        }
        bool again = false;
        for (ULONG c = 0; c < 4; ++c)
            if ((dropped >> c & 1u) && slot->c[c].usage == SC_USAGE_POSITION) {
                slot->c[c].flags |= SC_IOC_PRESENT;
                again = true;
            }
        for (ULONG c = 0; c < 4 && !again; ++c)
            if ((slot->c[c].mark & kPackingMarks) != 0) {
                const HRESULT hr = scRepackPixelInput(ctx, s, c);
                if (FAILED(hr))
                    return hr;
                if (hr != S_OK)
                    slot->c[c].flags |= SC_IOC_PRESENT;
                again = hr != S_OK;
                break;
            }
        if (!again && s >= kFirstLinkedSlot && s < kFirstLinkedSlot + kLinkedSlots)
            *emptied |= 1u << (s - kFirstLinkedSlot);
    }
    return S_OK;
}

// The input links of slots 32 and up: link k belongs to slot 32 + k. The
// links of emptied slots go; each later link, its slot and the registers
// live code reads of it move down over them.
HRESULT compactInputLinks(ScContext *ctx, ULONG emptied)
{
    ScInputLink *links = ctx->inputLinks;
    if (links == nullptr || ctx->inputLinkCount == 0 || emptied == 0)
        return S_OK;
    // Only slots the linkage names are compacted.
    const ULONG named = ctx->options->linkageCount < kLinkedSlots ? ctx->options->linkageCount : kLinkedSlots;
    emptied &= named >= 32 ? ~0u : (1u << named) - 1;
    const ULONG count = ctx->inputLinkCount < kLinkedSlots ? ctx->inputLinkCount : kLinkedSlots;
    auto indexEntry = [&](const ScInputLink &l) -> ScIndexEntry * {
        const ULONG e = l.words[5]; // the fourteenth word
        return (l.flags & SC_LINK_ANY_USAGE) && ctx->indexTableA != nullptr && e < SC_INDEX_ENTRIES
                   ? &ctx->indexTableA[e]
                   : nullptr;
    };
    ULONG gone = 0;
    for (ULONG k = 0; k < count; ++k) {
        if (emptied >> k & 1u) {
            if (ScIndexEntry *e = indexEntry(links[k]))
                e->words[0] = 0;
            ++gone;
            continue;
        }
        if (gone == 0)
            continue;
        const ULONG to = k - gone;
        links[to] = links[k];
        links[to].words[0] -= gone; // the ninth word
        if (ScIndexEntry *e = indexEntry(links[to]))
            e->words[2] = to;
        ScIoSlot *from = ctx->inputs.slots[kFirstLinkedSlot + k],
                 *into = ctx->inputs.slots[kFirstLinkedSlot + to];
        if (from == nullptr || into == nullptr)
            continue;
        for (ULONG c = 0; c < 4; ++c) {
            std::memcpy(&into->c[c], &from->c[c], 16);
            into->c[c].flags = static_cast<USHORT>((into->c[c].flags & ~0xFC00u) | ((to & 0x3Fu) << 10));
            from->c[c].flags = static_cast<USHORT>(from->c[c].flags & ~SC_IOC_PRESENT);
        }
        // Live code and the kept copies read the slot's new registers.
        const ULONG oldBase = SC_REG_INPUT_BASE + 4 * (kFirstLinkedSlot + k), shift = 4 * gone;
        for (ULONG c = 0; c < 4; ++c)
            moveInputReads(ctx, oldBase + c, oldBase + c - shift);
    }
    ctx->inputLinkCount -= gone;
    // The kept copies' sources moved: their chains are made again.
    return gone != 0 && ctx->work->localCopies.records != nullptr ? scRechainCopyTable(ctx) : S_OK;
}

// ---- Projective samples -----------------------------------------------------

constexpr ULONG kSameComponentProjection = 0x400u; // shader flags: every folded product kept its component

// The definitions of reg whose uses include the instruction through source
// slot 0: up to two are reported.
ULONG reachingDefs(ScContext *ctx, const EuInstr *in, ULONG reg, const ScDef **out)
{
    ULONG n = 0;
    LONG cursor = -1;
    for (LONG d = scNextDefOfRegIn(scGeneralDefUse(ctx), &cursor, reg); d >= 0 && n < 2;
         d = scNextDefOfRegIn(scGeneralDefUse(ctx), &cursor, reg)) {
        const ScDef *def = scDefIn(scGeneralDefUse(ctx), d);
        for (LONG u = def != nullptr ? def->firstUse : -1; u >= 0;) {
            const ScUse *use = scUseIn(scGeneralDefUse(ctx), u);
            if (use == nullptr)
                break;
            if (use->instr == in && use->slot == 0) {
                out[n++] = def;
                break;
            }
            u = use->nextOfDef;
        }
    }
    return n;
}

// The only definition of reg, or null (none, several, or live on entry).
const ScDef *onlyDef(ScContext *ctx, ULONG reg)
{
    LONG cursor = -1;
    const LONG d = scNextDefOfRegIn(scGeneralDefUse(ctx), &cursor, reg);
    if (d < 0 || scNextDefOfRegIn(scGeneralDefUse(ctx), &cursor, reg) >= 0)
        return nullptr;
    const ScDef *def = scDefIn(scGeneralDefUse(ctx), d);
    return def != nullptr && scIsRealInstr(def->instr) ? def : nullptr;
}

bool plainArithmetic(const EuInstr *x)
{
    bool guarded = (x->guard.flags & EU_COND_ACTIVE) != 0;
    for (const EuCondSlot &c : x->cond)
        guarded |= (c.flags & EU_COND_ACTIVE) != 0;
    return !guarded && x->dst.kind == EU_KIND_GENERAL && x->dst.resultModifier == 0 && x->dst.shift == 0 &&
           x->runCount == 0 && (x->flags & (EU_F_INDEXED | EU_F_INDEXED_DEST | EU_F_INDEXED_TEMP)) == 0;
}

bool inputOperand(const EuSource &s)
{
    return s.kind == EU_KIND_GENERAL && scIsInputRegister(s.reg);
}

// A product input x 1/w: its input operand, and the w its reciprocal reads
// (an input no instruction writes); false for anything else.
bool projectiveProduct(ScContext *ctx, const EuInstr *mul, EuSource *input, EuSource *w)
{
    if (mul->opcode != EU_FMUL || !plainArithmetic(mul))
        return false;
    for (ULONG k = 0; k < 2; ++k) {
        const EuSource &a = mul->src[k], &r = mul->src[1 - k];
        if (!inputOperand(a) || r.kind != EU_KIND_GENERAL || r.modifier != 0 || scIsInputRegister(r.reg))
            continue;
        const ScDef *rd = onlyDef(ctx, r.reg);
        if (rd == nullptr)
            continue;
        const EuInstr *rcp = rd->instr;
        if (rcp->opcode != EU_RCP || !plainArithmetic(rcp) || !inputOperand(rcp->src[0]) ||
            rcp->src[0].modifier != 0)
            continue;
        LONG cursor = -1;
        bool written = false;
        for (LONG d = scNextDefOfRegIn(scGeneralDefUse(ctx), &cursor, rcp->src[0].reg); d >= 0 && !written;
             d = scNextDefOfRegIn(scGeneralDefUse(ctx), &cursor, rcp->src[0].reg))
            written = scIsRealInstr(scDefIn(scGeneralDefUse(ctx), d)->instr);
        if (written)
            continue;
        *input = a;
        *w = rcp->src[0];
        return true;
    }
    return false;
}

// A sample whose coordinates are inputs each multiplied by the reciprocal
// of one input w samples, in its projected form, a fresh register holding
// the inputs themselves and w where the tables place the divisor: the
// texture unit divides. The products and reciprocals are left to dead-code
// elimination (other readers may still take them). False when the shape
// does not hold or no fresh register is left; nothing is changed then.
bool scFoldProjectiveSample(ScContext *ctx, EuInstr *t)
{
    if ((t->opcode != EU_SAMP_C && t->opcode != EU_SAMP) || (t->flags & EU_F_CHAIN_HEAD) ||
        t->src[0].kind != EU_KIND_GENERAL || (t->src[0].reg & 3u) != 0 || scIsInputRegister(t->src[0].reg) ||
        ctx->options->chipCode != 14)
        return false;
    ScBlock *blk = nullptr;
    ScFunction *f = t->function >= 0 && static_cast<ULONG>(t->function) < ctx->functionCount
                        ? &ctx->work->functions[t->function]
                        : nullptr;
    if (f != nullptr && f->blocks != nullptr && t->block >= 0 &&
        static_cast<ULONG>(t->block) < f->blockCapacity)
        blk = &f->blocks[t->block];
    if (blk == nullptr || blk->firstEu == t)
        return false;
    const ULONG sampler = (t->texWord >> 19) & 0xFu, resource = (t->texWord >> 12) & 0x7Fu;
    const ULONG byte = iselPlacementC(0, sampler, ctx, t->opcode, resource);
    if (byte != 255 && byte >= 4)
        return false;
    const ULONG d = byte == 255 ? 3 : byte;
    const ULONG coords = (t->flags & EU_F_TEX_READ_MASK) >> 16;
    if (coords == 0 || (coords >> d & 1u) != 0)
        return false;
    EuSource inputs[4] = {}, w{};
    EuDest shape{};
    bool sameComponent = true;
    for (ULONG c = 0; c < 4; ++c) {
        if ((coords >> c & 1u) == 0)
            continue;
        const ScDef *defs[2] = {};
        EuSource wc{};
        if (reachingDefs(ctx, t, t->src[0].reg + c, defs) != 1 || !scIsRealInstr(defs[0]->instr) ||
            !projectiveProduct(ctx, defs[0]->instr, &inputs[c], &wc))
            return false;
        if (c != static_cast<ULONG>(__builtin_ctz(coords)) &&
            (wc.reg != w.reg || wc.swizzle[0] != w.swizzle[0]))
            return false;
        w = wc;
        shape = defs[0]->instr->dst;
        sameComponent &= (inputs[c].reg & 3u) == c;
    }
    const ULONG fresh = scNewRenameReg(false, 0, ctx);
    if (fresh == ~0u)
        return false;
    // The moves go in front of the sample, which reads the fresh register.
    for (ULONG c = 0; c < 4; ++c) {
        const bool coord = (coords >> c & 1u) != 0;
        if (!coord && c != d)
            continue;
        EuInstr *at = t;
        if (scInsertEuInstrInBlock(ctx, &at, 1) != S_OK)
            return false; // the moves made so far write a register nothing reads
        EuInstr *m = at;
        m->opcode = EU_FMOV;
        m->dst = shape; // a plain write of one component, as the products made
        m->dst.reg = fresh + c;
        m->src[0] = coord ? inputs[c] : w;
        m->flags = m->flags2 = 0;
        m->runCount = 0;
        m->guard = EuCondSlot{};
        for (EuCondSlot &cs : m->cond)
            cs = EuCondSlot{};
        m->target = nullptr;
        m->targetBlock = -1;
    }
    t->src[0].reg = fresh;
    t->flags2 |= kProjectedSample;
    t->flags |= (1u << d) << 16;
    if (t->runCount < d)
        t->runCount = d;
    if (sameComponent)
        ctx->shaderFlags |= kSameComponentProjection;
    return true;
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
    scReleaseDefUseOf(ctx, 0);
    HRESULT hr = scBuildDefUseOf(ctx, 0);
    if (hr == S_OK)
        trimUnreadPositions(
            ctx,
            [](const EuInstr *in) {
                return (in->opcode & EU_OP_TEXTURE_UNIT) != 0 && (in->flags2 & kProjectedSample) == 0;
            },
            hasUses);
    // Model 2.0 and later: samples of divided inputs project in hardware.
    bool folded = false;
    if (hr == S_OK && ctx->version >= 0xFFFF0200u && !scAnyIndexingUnfollowed(ctx))
        forEachInstr(ctx, [&](ULONG, ScBlock *, EuInstr *in, EuInstr *) {
            if ((in->opcode & EU_OP_TEXTURE_UNIT) && (in->flags2 & kProjectedSample) == 0)
                folded |= scFoldProjectiveSample(ctx, in);
        });
    if (hr == S_OK && folded && (ctx->options->optL & SC_OPT_L_DEAD_CODE) != 0) {
        scReleaseDefUse(ctx);
        hr = scEliminateDeadCode(ctx);
    }
    for (ULONG k = SC_REG_CLASSES; k-- > 0;)
        scReleaseDefUseOf(ctx, k);
    return hr;
}

HRESULT scEliminateDeadCode(ScContext *ctx)
{
    if (ctx->work == nullptr || ctx->work->functions == nullptr)
        return S_OK;
    // A shader that reads through an index what the tables do not follow
    // is left as it is.
    // Predicates are followed through their own tables unless a guard
    // already names a hardware predicate, or if-conversion is to run (the
    // guard merge after it reads predicates in lanes their guarded writes
    // skip).
    bool unfollowed = false, predicates = ctx->work->ifConvertBranches == 0;
    ULONG ids = 0;
    forEachInstr(ctx, [&](ULONG, ScBlock *, EuInstr *in, EuInstr *) {
        unfollowed |= !scIndexingFollowed(ctx, in);
        ids = in->id + 1 > ids ? in->id + 1 : ids;
        predicates &= (in->guard.flags & EU_COND_HW_NUMBER) == 0 && in->dst.kind != EU_KIND_HW_PREDICATE;
    });
    if (unfollowed || ids == 0)
        return S_OK;
    const ULONG classes = predicates ? 2 : 1;
    HRESULT hr = S_OK;
    for (ULONG k = 0; k < classes && hr == S_OK; ++k)
        hr = scBuildDefUseOf(ctx, k);
    const auto releaseTables = [&]() {
        for (ULONG k = classes; k-- > 0;)
            scReleaseDefUseOf(ctx, k);
    };
    // One byte per instruction id: bit 0 live; per class k (0 general, 1
    // predicates) bit 1 + 2k writes a definition, bit 2 + 2k reads one.
    UCHAR *state = nullptr;
    if (hr == S_OK && scArenaAlloc(ctx->arena, ids, reinterpret_cast<void **>(&state)) != 0)
        hr = E_OUTOFMEMORY;
    if (hr != S_OK) {
        releaseTables();
        return hr;
    }
    std::memset(state, 0, ids);
    const auto writesBit = [](ULONG k) { return static_cast<UCHAR>(2u << (2 * k)); };
    const auto readsBit = [](ULONG k) { return static_cast<UCHAR>(4u << (2 * k)); };
    const auto eachDef = [&](ULONG k, auto f) {
        ScDefUseSet *set = scDefUseOf(ctx, k);
        for (ULONG d = 0; d < set->defCount; ++d) {
            const ScDef *def = scDefIn(set, static_cast<LONG>(d));
            if (def != nullptr && scIsRealInstr(def->instr) && def->instr->id < ids)
                f(*def);
        }
    };
    for (ULONG k = 0; k < classes; ++k) {
        eachDef(k, [&](const ScDef &def) { state[def.instr->id] |= writesBit(k); });
        ScDefUseSet *set = scDefUseOf(ctx, k);
        for (ULONG u = 0; u < set->useCount; ++u) {
            const ScUse *use = scUseIn(set, static_cast<LONG>(u));
            if (use != nullptr && scIsRealInstr(use->instr) && use->instr->id < ids)
                state[use->instr->id] |= readsBit(k);
        }
    }
    // A write without a definition in the tables is kept, and so is an
    // instruction a branch names. The same walk counts, per class, the
    // registers read by instructions the tables hold no use of.
    ULONG unlinkedCounts[2] = {};
    forEachInstr(ctx, [&](ULONG, ScBlock *, EuInstr *in, EuInstr *next) {
        const bool predicate = predicates && (in->opcode & EU_OP_WRITES_DEST) && in->dst.kind == EU_KIND_PREDICATE;
        const UCHAR defines = writesBit(predicate ? 1 : 0);
        if ((!predicate && isRoot(in, next)) || (predicate && isPredicateRoot(in, next)) ||
            (state[in->id] & defines) == 0 || in->refCount != 0)
            state[in->id] |= 1;
        for (ULONG k = 0; k < classes; ++k)
            unlinkedCounts[k] += (state[in->id] & readsBit(k)) == 0 ? classReads(in, k, nullptr) : 0;
    });
    // Every definition of those registers is kept.
    for (ULONG k = 0; k < classes; ++k) {
        const ULONG unlinkedCount = unlinkedCounts[k];
        if (unlinkedCount == 0)
            continue;
        const ULONGLONG bytes = static_cast<ULONGLONG>(unlinkedCount) * sizeof(ULONG);
        ULONG *unlinked = nullptr;
        // Past the size limit the shader stays as it is; a failed take fails.
        const bool tooLarge = bytes > kMostWorkBytes;
        if (tooLarge ||
            scArenaAlloc(ctx->arena, static_cast<ULONG>(bytes), reinterpret_cast<void **>(&unlinked)) != 0) {
            scArenaFree(ctx->arena, state);
            releaseTables();
            return tooLarge ? S_OK : E_OUTOFMEMORY;
        }
        ULONG n = 0;
        forEachInstr(ctx, [&](ULONG, ScBlock *, EuInstr *in, EuInstr *) {
            if ((state[in->id] & readsBit(k)) == 0)
                n += classReads(in, k, unlinked + n);
        });
        eachDef(k, [&](const ScDef &def) {
            for (ULONG i = 0; i < n; ++i)
                if (unlinked[i] == (def.reg & ~3u)) {
                    state[def.instr->id] |= 1;
                    break;
                }
        });
        scArenaFree(ctx->arena, unlinked);
    }
    // A definition is live when the end of the shader or a live instruction
    // reads it. Each reader lists the definitions it reads (by instruction
    // id), over both classes; a worklist of live instructions then marks
    // what they read, each instruction once.
    ULONGLONG edges = 0;
    for (ULONG k = 0; k < classes; ++k) {
        ScDefUseSet *set = scDefUseOf(ctx, k);
        eachDef(k, [&](const ScDef &def) {
            ULONG steps = 0;
            for (LONG u = def.firstUse; u >= 0 && steps++ <= set->useCount;) {
                const ScUse *use = scUseIn(set, u);
                if (use == nullptr)
                    break;
                ++edges;
                u = use->nextOfDef;
            }
        });
    }
    // Heads per id, then per edge its next and its definition's instruction,
    // then the worklist of ids.
    const ULONGLONG words = static_cast<ULONGLONG>(ids) * 2 + edges * 2 + 1;
    LONG *graph = nullptr;
    const bool tooLarge = words * sizeof(LONG) > kMostWorkBytes;
    if (tooLarge || scArenaAlloc(ctx->arena, static_cast<ULONG>(words * sizeof(LONG)),
                                 reinterpret_cast<void **>(&graph)) != 0) {
        scArenaFree(ctx->arena, state);
        releaseTables();
        return tooLarge ? S_OK : E_OUTOFMEMORY;
    }
    LONG *heads = graph, *nextEdge = graph + ids, *writer = nextEdge + edges, *work = writer + edges;
    for (ULONG i = 0; i < ids; ++i)
        heads[i] = -1;
    ULONG e = 0, pending = 0;
    for (ULONG k = 0; k < classes; ++k) {
        ScDefUseSet *set = scDefUseOf(ctx, k);
        eachDef(k, [&](const ScDef &def) {
            ULONG steps = 0;
            for (LONG u = def.firstUse; u >= 0 && e < edges && steps++ <= set->useCount;) {
                const ScUse *use = scUseIn(set, u);
                if (use == nullptr)
                    break;
                if (!scIsRealInstr(use->instr) || use->instr->id >= ids) {
                    // Read at the end of the shader, or by an instruction made
                    // after the ids were counted: live.
                    state[def.instr->id] |= 1;
                } else {
                    nextEdge[e] = heads[use->instr->id];
                    writer[e] = static_cast<LONG>(def.instr->id);
                    heads[use->instr->id] = static_cast<LONG>(e++);
                }
                u = use->nextOfDef;
            }
        });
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
    // that a live instruction or the end of the shader reads (in the
    // general registers' tables).
    if (!scIsGeometry(ctx))
        trimUnreadPositions(
            ctx, [&](const EuInstr *in) { return in->id < ids && (state[in->id] & 1) != 0; },
            [&](const ScDef &def) {
                for (LONG u = def.firstUse; u >= 0;) {
                    const ScUse *use = scUseIn(scGeneralDefUse(ctx), u);
                    if (use == nullptr)
                        return true;
                    if (!scIsRealInstr(use->instr) || use->instr->id >= ids || (state[use->instr->id] & 1))
                        return true;
                    u = use->nextOfDef;
                }
                return false;
            });
    releaseTables();
    // Vertex and pixel shaders: the input components kept and removed
    // instructions read, to drop the declarations only removed code read.
    // An id handed out after the array was made counts as live. Inputs a
    // kept instruction reads through an index all stay where they are.
    const auto live = [&](const EuInstr *in) { return in->id >= ids || (state[in->id] & 1) != 0; };
    bool dropInputs = !scIsGeometry(ctx);
    UCHAR inputReads[kInputComponents] = {};
    if (dropInputs)
        forEachInstr(ctx, [&](ULONG, ScBlock *, EuInstr *in, EuInstr *) {
            const bool kept = in->refCount != 0 || (live(in) && !isSelfMove(in));
            noteInputReads(in, inputReads, kept ? kReadKept : kReadRemoved);
            if (kept && readsInputsByIndex(in))
                dropInputs = false;
        });
    forEachInstr(ctx, [&](ULONG fi, ScBlock *blk, EuInstr *in, EuInstr *) {
        if (in->refCount == 0 && (!live(in) || isSelfMove(in)))
            scRemoveEuInstr(static_cast<LONG>(fi), in, ctx, blk);
        else if (in->opcode == EU_SEL && in->src[0].kind == in->src[1].kind &&
                 in->src[0].reg == in->src[1].reg && in->src[0].modifier == in->src[1].modifier &&
                 std::memcmp(in->src[0].swizzle, in->src[1].swizzle, 4) == 0)
            in->opcode = EU_FMOV;
    });
    ULONG emptied = 0;
    HRESULT done = dropInputs ? dropUnreadInputs(ctx, inputReads, &emptied) : S_OK;
    if (done == S_OK && emptied != 0)
        done = compactInputLinks(ctx, emptied);
    scArenaFree(ctx->arena, state);
    // Shaders with a SWITCH: fetches sunk into the block that reads them,
    // the branches every lane takes alike marked, then every instruction's
    // texture depth, over fresh class-0 tables.
    if (done == S_OK && scHasSwitch(ctx)) {
        done = scBuildDefUseOf(ctx, 0);
        if (done == S_OK && (ctx->options->optH & kSinkTextureFetches) != 0)
            scSinkTextureFetches(ctx);
        if (done == S_OK && (ctx->options->optH & kMarkUniformFlow) != 0)
            scMarkUniformFlow(ctx);
        if (done == S_OK)
            scPropagateTexDepth(ctx);
        scReleaseDefUse(ctx);
    }
    return done;
}

HRESULT scRepackPixelInput(ScContext *ctx, ULONG slot, ULONG component)
{
    if (!scIsPixel(ctx) || slot >= SC_INPUT_SLOTS || component >= 4 || ctx->inputs.slots[slot] == nullptr ||
        ctx->work == nullptr || ctx->work->functions == nullptr)
        return S_FALSE;
    ScIoComponent &old = ctx->inputs.slots[slot]->c[component];
    const UCHAR mark = static_cast<UCHAR>(old.mark & kPackingMarks);
    if (mark == 0)
        return S_FALSE;
    // The first other slot with a free component beside components divided
    // by the same 1/w.
    for (ULONG i = 0; i < SC_INPUT_SLOTS; ++i) {
        ScIoSlot *s = ctx->inputs.slots[i];
        if (s == nullptr || i == slot)
            continue;
        ULONG beside = 0;
        LONG free = -1;
        for (ULONG j = 0; j < 4; ++j) {
            beside += packsBeside(s->c[j], mark);
            if (free < 0 && (s->c[j].flags & SC_IOC_PRESENT) == 0 && (s->c[j].mark & kPackingMarks) == 0)
                free = static_cast<LONG>(j);
        }
        if (beside == 0 || beside == 4 || free < 0)
            continue;
        s->c[free].mark = static_cast<UCHAR>(s->c[free].mark | mark);
        old.mark = static_cast<UCHAR>(old.mark & ~kPackingMarks);
        // Every reader of the old place reads the new one.
        const bool copies = moveInputReads(ctx, scInputReg(slot, component, false),
                                           scInputReg(i, static_cast<ULONG>(free), false));
        return copies ? scRechainCopyTable(ctx) : S_OK;
    }
    return S_FALSE;
}
