// The pixel-shader input steps. The preparation runs before the IL passes;
// the others run after selection on the EU lists.
//
// The interpolated-input records and the code ranges of their reads come
// from the pre-selection IL rewrite and the input declarations; a program
// without such records keeps every input it reads, and no component is
// divided that no declaration marked perspective-correct.
#include "compiler/isel/pixel_inputs.h"
#include "compiler/core/compile.h"

#include "compiler/core/decl.h"
#include "compiler/core/memory.h"
#include "compiler/core/pool.h"
#include "compiler/core/selection.h"
#include "compiler/isel/isel.h"

#include <string.h>

namespace
{

ULONG programFunctions(const ScContext *ctx)
{
    return ctx->functionCount;
}

} // namespace

HRESULT scPrepPixelShaderInputs(ScContext *ctx)
{
    if (!scIsPixel(ctx) || ctx->options->psInputLimit == 0)
        return S_OK;
    ScSelection &s = ctx->work->isel;
    const ULONG major = iselMajor(ctx);
    s.texCoordBudget = major >= 1 && major <= 3 ? 16 : 27;
    for (auto &record : s.samplerUsage)
        for (USHORT &entry : record)
            entry = static_cast<USHORT>((entry & ~0x1FFFu) | 0xFFu << 5);
    // The IL rewrite before selection of pixel shaders with an input limit
    // (the middle passes', through the pass table).
    for (IlInstr *n = ctx->ilHead; n != nullptr && scPoolUsed(&ctx->ilPool) != 0; n = n->next) {
        const ScPassTable *passes = ctx->work->passes;
        const HRESULT hr = passes != nullptr && passes->rewriteIlBeforeSelection != nullptr
                               ? passes->rewriteIlBeforeSelection(ctx, n)
                               : S_OK;
        if (hr < 0)
            return hr;
    }
    return S_OK;
}

HRESULT scInitInputUsageMap(ScContext *ctx)
{
    ScSelection &s = ctx->work->isel;
    if (s.inputUsageMap != nullptr)
        return S_OK;
    void *mem = nullptr;
    if (scArenaAlloc(ctx->arena, 256 * sizeof(USHORT), &mem) != 0)
        return E_OUTOFMEMORY;
    // Arena memory comes as it was left: every entry starts clear.
    memset(mem, 0, 256 * sizeof(USHORT));
    s.inputUsageMap = static_cast<USHORT *>(mem);
    return S_OK;
}

HRESULT scBuildInputUsageMap(ScContext *ctx)
{
    ScSelection &s = ctx->work->isel;
    for (ULONG i = 0; i < SC_INDEX_ENTRIES; ++i) {
        if (ctx->indexTableA[i].words[0] == 0)
            continue;
        for (USHORT entry : s.samplerUsage[i]) {
            if (!(entry & 1))
                continue;
            const HRESULT hr = scInitInputUsageMap(ctx);
            if (hr != S_OK)
                return hr;
            USHORT &m = s.inputUsageMap[(entry >> 5) & 0xFF];
            m = static_cast<USHORT>(m | 1u | (entry & 0x1Eu) << 10);
        }
    }
    return S_OK;
}

HRESULT scSortPixelInputs(ScContext *)
{
    // No interpolated-input records: nothing to order.
    return S_OK;
}

HRESULT scLimitPixelInputs(ScContext *ctx, ScOptions *)
{
    // Every input without a record is read directly by the program (used
    // elsewhere), so it stays declared and retained.
    return scSortPixelInputs(ctx);
}

bool scIsReadLater(ScContext *ctx, const IlInstr *instr, ULONG reg, ULONG type, ULONG mask)
{
    if (programFunctions(ctx) > 1)
        return true;
    for (const IlInstr *n = instr->next; n != nullptr; n = n->next) {
        ULONG readsHere = 0;
        for (ULONG i = 0; i < 5; ++i)
            if ((n->operandFlags & IL_OPF_SRC(i)) && n->src[i].type == type && n->src[i].reg == reg)
                readsHere |= scIlSourceReadMask(i, n);
        if (readsHere & mask)
            return true;
        if ((n->operandFlags & IL_OPF_DEST) && n->dst[0].type == type && n->dst[0].reg == reg &&
            !n->pred.flags)
            mask &= ~n->dst[0].writeMask;
        if (mask == 0)
            return false;
    }
    return false;
}

namespace
{

// The input slot an IL source reads (an input, or a texture register of a
// pixel shader 1.4-2.x), -1 for any other.
LONG inputSlotOf(const ScContext *ctx, const IlSource &s)
{
    const ULONG ver = ctx->version & 0xFFFF;
    const bool sm4 = ((ctx->version >> 8) & 0xFF) >= 4;
    LONG slot = -1;
    if (s.type == IL_REG_INPUT)
        slot = !sm4 && ver >= 0x200 && ver < 0x300 && s.reg > 1 ? static_cast<LONG>(s.reg + 12)
                                                                : static_cast<LONG>(s.reg);
    else if (s.type == IL_REG_ADDR && !sm4 && ver >= 0x104 && ver < 0x300)
        slot = static_cast<LONG>(s.reg + 2);
    if (slot < 0 || slot >= static_cast<LONG>(SC_INPUT_SLOTS) || ctx->inputs.slots[slot] == nullptr)
        return -1;
    return slot;
}

bool isOp(const IlInstr *n, ULONG d3d9, ULONG sm4)
{
    return n != nullptr && (n->opcode == d3d9 || n->opcode == sm4);
}

bool readsDest(const IlSource &s, const IlInstr *writer)
{
    return s.type == writer->dst[0].type && s.reg == writer->dst[0].reg && !(s.flags & IL_SRC_RELATIVE);
}

// The marks of the components source k of n reads: a recognised sequence
// keeps 1 (AND 1), any other read clears them.
void markRead(ScContext *ctx, const IlInstr *n, ULONG k, bool sequence)
{
    const LONG slot = inputSlotOf(ctx, n->src[k]);
    if (slot < 0)
        return;
    const ULONG mask = scIlSourceReadMask(k, n);
    for (ULONG c = 0; c < 4; ++c)
        if (mask & (1u << c)) {
            USHORT &m = ctx->inputs.slots[slot]->c[c].link[0];
            m = sequence ? static_cast<USHORT>(m & 1) : 0;
        }
}

struct Sequences {
    LONG pairs[64][2];
    ULONG pairCount;
    ULONGLONG recorded; // input slots a sequence read
    void pair(LONG a, LONG b)
    {
        if (a >= 0)
            recorded |= 1ull << a;
        if (b >= 0)
            recorded |= 1ull << b;
        if (a >= 0 && b >= 0 && pairCount < 64) {
            pairs[pairCount][0] = a;
            pairs[pairCount][1] = b;
            ++pairCount;
        }
    }
};

// The source of n (0 or 1) that reads an input, -1 none.
LONG inputSource(ScContext *ctx, const IlInstr *n)
{
    for (ULONG k = 0; k < 2; ++k)
        if (inputSlotOf(ctx, n->src[k]) >= 0)
            return static_cast<LONG>(k);
    return -1;
}

// (a) RCP of an input component, then a MUL of an input by the reciprocal
// (the reciprocal read within the RCP's mask and not after, unless the MUL
// overwrites it with the same mask). Returns the instructions consumed.
ULONG reciprocalPair(ScContext *ctx, const IlInstr *n, Sequences *seq)
{
    const IlInstr *m = n->next;
    if (!isOp(n, 6, 6) || !isOp(m, 5, 184) || inputSlotOf(ctx, n->src[0]) < 0)
        return 0;
    const LONG in = inputSource(ctx, m);
    if (in < 0 || !readsDest(m->src[1 - in], n) || (scIlSourceReadMask(1 - in, m) & ~n->dst[0].writeMask))
        return 0;
    const bool overwritten = m->dst[0].type == n->dst[0].type && m->dst[0].reg == n->dst[0].reg &&
                             m->dst[0].writeMask == n->dst[0].writeMask;
    if (!overwritten && scIsReadLater(ctx, m, n->dst[0].reg, n->dst[0].type, n->dst[0].writeMask))
        return 0;
    markRead(ctx, n, 0, true);
    markRead(ctx, m, static_cast<ULONG>(in), true);
    seq->pair(inputSlotOf(ctx, n->src[0]), inputSlotOf(ctx, m->src[in]));
    return 2;
}

// (b) DP3 of an input with itself, RSQ of it, a MUL or MAD of the input by
// the result: a normalisation.
ULONG normalisation(ScContext *ctx, const IlInstr *n, Sequences *seq)
{
    const IlInstr *r = n->next;
    const IlInstr *m = r != nullptr ? r->next : nullptr;
    if (!isOp(n, 8, 144) || !isOp(r, 7, 196) || m == nullptr || !(isOp(m, 5, 184) || isOp(m, 4, 178)))
        return 0;
    const LONG a = inputSlotOf(ctx, n->src[0]);
    if (a < 0 || n->src[1].type != n->src[0].type || n->src[1].reg != n->src[0].reg ||
        !readsDest(r->src[0], n))
        return 0;
    for (ULONG c = 0; c < 3; ++c)
        if (n->src[0].select[c] != n->src[1].select[c])
            return 0;
    LONG in = -1;
    for (ULONG k = 0; k < 2; ++k)
        if (m->src[k].type == n->src[0].type && m->src[k].reg == n->src[0].reg && readsDest(m->src[1 - k], r))
            in = static_cast<LONG>(k);
    if (in < 0)
        return 0;
    markRead(ctx, n, 0, true);
    markRead(ctx, n, 1, true);
    markRead(ctx, m, static_cast<ULONG>(in), true);
    if (isOp(m, 4, 178))
        markRead(ctx, m, 2, false);
    seq->pair(a, a);
    return 3;
}

// (c) Three DP3 of inputs writing x, y and z of one register, then a TEX of
// that register through a cube sampler.
ULONG cubeRows(ScContext *ctx, const IlInstr *n, Sequences *seq)
{
    const IlInstr *rows[3] = {n, n != nullptr ? n->next : nullptr, nullptr};
    rows[2] = rows[1] != nullptr ? rows[1]->next : nullptr;
    const IlInstr *tex = rows[2] != nullptr ? rows[2]->next : nullptr;
    if (tex == nullptr || tex->opcode != IL_OP_TEX || !readsDest(tex->src[0], n))
        return 0;
    const ULONG sampler = tex->src[1].reg;
    if (sampler >= 16 || ctx->samplerTypes[sampler] != 3)
        return 0;
    ULONG masks = 0;
    for (const IlInstr *d : rows) {
        if (!isOp(d, 8, 144) || d->dst[0].type != n->dst[0].type || d->dst[0].reg != n->dst[0].reg ||
            (d->dst[0].writeMask & masks) || inputSource(ctx, d) < 0)
            return 0;
        masks |= d->dst[0].writeMask;
    }
    if (masks != 7)
        return 0;
    LONG first = -1;
    for (const IlInstr *d : rows)
        for (ULONG k = 0; k < 2; ++k) {
            const LONG slot = inputSlotOf(ctx, d->src[k]);
            if (slot < 0)
                continue;
            markRead(ctx, d, k, true);
            seq->pair(first < 0 ? slot : first, slot);
            if (first < 0)
                first = slot;
        }
    return 3;
}

bool allNonzero(const ScIoSlot *s)
{
    for (const ScIoComponent &c : s->c)
        if (c.link[0] == 0)
            return false;
    return true;
}

void clearSlot(ScIoSlot *s)
{
    for (ScIoComponent &c : s->c)
        c.link[0] = 0;
}

} // namespace

// Components a recognised sequence reads keep mark 1 and are left to the
// interpolator (the sequence's own division cancels the 1 / w the
// rasteriser hands); any other read clears the mark.
void scMarkInterpolatorOps(ScContext *ctx)
{
    Sequences seq{};
    const bool below30 = ((ctx->version >> 8) & 0xFF) < 3;
    // A compile whose parse left no IL has nothing to recognise.
    const IlInstr *head = scPoolUsed(&ctx->ilPool) != 0 ? ctx->ilHead : nullptr;
    for (const IlInstr *n = head; n != nullptr;) {
        ULONG used = reciprocalPair(ctx, n, &seq);
        if (used == 0)
            used = normalisation(ctx, n, &seq);
        if (used == 0)
            used = cubeRows(ctx, n, &seq);
        if (used == 0) {
            for (ULONG k = 0; k < 5; ++k)
                if ((n->operandFlags & IL_OPF_SRC(k)) &&
                    (n->src[k].type == IL_REG_INPUT || (below30 && n->src[k].type == IL_REG_ADDR)))
                    markRead(ctx, n, k, false);
            used = 1;
        }
        for (ULONG k = 0; k < used && n != nullptr; ++k)
            n = n->next;
    }
    // The two sides of a pair are left together or divided together.
    for (bool changed = true; changed;) {
        changed = false;
        for (ULONG p = 0; p < seq.pairCount; ++p) {
            ScIoSlot *a = ctx->inputs.slots[seq.pairs[p][0]], *b = ctx->inputs.slots[seq.pairs[p][1]];
            if (allNonzero(a) != allNonzero(b)) {
                clearSlot(a);
                clearSlot(b);
                changed = true;
            }
        }
    }
    for (ULONG slot = 0; slot < SC_INPUT_SLOTS; ++slot)
        if (((seq.recorded >> slot) & 1) && !allNonzero(ctx->inputs.slots[slot]))
            clearSlot(ctx->inputs.slots[slot]);
}

namespace
{

// The three divisors: at the pixel centre, at the centroid, per sample.
enum Divisor : ULONG { kCentre, kCentroid, kSample, kDivisors };
constexpr ULONG kDivisorSlot = 48;
constexpr ULONG kDivisorUsage = 32;

ULONG divisorOf(const ScIoComponent &c)
{
    if (c.flags & SC_IOC_PER_SAMPLE)
        return kSample;
    if (c.flags & SC_IOC_CENTROID)
        return kCentroid;
    return kCentre;
}

bool dividedHere(const ScIoComponent &c)
{
    return (c.flags & SC_IOC_PERSPECTIVE) && (c.flags & (SC_IOC_PRESENT | SC_IOC_DECLARED)) &&
           c.usage != SC_USAGE_POSITION && c.usage != 29 && c.usage != 31 && c.usage != kDivisorUsage &&
           c.link[0] != 1;
}

EuInstr *chainNode(ScContext *ctx, EuInstr **tail, ULONG word, LONG block)
{
    ULONG index = 0;
    EuInstr *node = static_cast<EuInstr *>(scPoolAlloc(&ctx->euPool, ctx, &index));
    if (node == nullptr)
        return nullptr;
    node->id = index;
    scInitEuInstr(node);
    node->opcode = word;
    node->function = 0;
    node->block = block;
    node->prev = *tail;
    node->next = nullptr;
    if (*tail != nullptr)
        (*tail)->next = node;
    *tail = node;
    return node;
}

void setGeneral(EuSource *s, ULONG reg)
{
    s->kind = EU_KIND_GENERAL;
    s->reg = reg;
    s->modifier = 0;
}

} // namespace

HRESULT scDividePixelInputs(ScOptions *options, ScContext *ctx)
{
    if (options->optL & 0x20000000u)
        scMarkInterpolatorOps(ctx);
    ScWork *w = ctx->work;
    if (w->functions == nullptr || w->functions[0].firstEu == nullptr)
        return S_OK;
    // The components to divide and the divisors they need.
    ULONG needed = 0;
    bool slotDivided[SC_INPUT_SLOTS] = {};
    for (ULONG slot = 0; slot < SC_INPUT_SLOTS; ++slot) {
        ScIoSlot *s = ctx->inputs.slots[slot];
        if (s == nullptr)
            continue;
        for (ScIoComponent &c : s->c)
            if (dividedHere(c)) {
                c.mark = static_cast<UCHAR>(c.mark | 5);
                needed |= 1u << divisorOf(c);
                slotDivided[slot] = true;
            }
    }
    if (needed == 0)
        return S_OK;
    // The divisor inputs: the position's w at the centre when declared,
    // else components of slot 48 (usage 32), screen-linear 1 / w.
    ULONG divisorReg[kDivisors] = {};
    LONG positionSlot = -1;
    for (ULONG slot = 0; slot < SC_INPUT_SLOTS && positionSlot < 0; ++slot) {
        const ScIoSlot *s = ctx->inputs.slots[slot];
        if (s != nullptr && (s->c[3].flags & SC_IOC_PRESENT) && s->c[3].usage == SC_USAGE_POSITION)
            positionSlot = static_cast<LONG>(slot);
    }
    ScIoSlot *extra = ctx->inputs.slots[kDivisorSlot];
    if (extra == nullptr)
        return E_NOTIMPL;
    for (ULONG k = 0; k < kDivisors; ++k) {
        if (!(needed & (1u << k)))
            continue;
        if (k == kCentre && positionSlot >= 0) {
            divisorReg[k] = scInputReg(static_cast<ULONG>(positionSlot), 3, false);
            continue;
        }
        ScIoComponent &c = extra->c[k];
        // The slot is the division's own: a program input there leaves no room.
        if ((c.flags & (SC_IOC_PRESENT | SC_IOC_DECLARED)) && c.usage != kDivisorUsage)
            return E_NOTIMPL;
        c.usage = kDivisorUsage;
        c.flags = static_cast<USHORT>(
            (c.flags & ~(0xFC00u | SC_IOC_PERSPECTIVE | SC_IOC_CENTROID | SC_IOC_PER_SAMPLE)) |
            SC_IOC_PRESENT | SC_IOC_DECLARED | SC_IOC_INTERPOLATED | (k == kCentroid ? SC_IOC_CENTROID : 0) |
            (k == kSample ? SC_IOC_PER_SAMPLE : 0) | k << SC_IOC_USAGE_INDEX_SHIFT);
        divisorReg[k] = scInputReg(kDivisorSlot, k, false);
    }
    // Registers of the division: the reciprocals, then one register per
    // divided slot (its other components copied, so runs read it whole).
    ULONG reciprocal = 0;
    if (!scNewSecondCounterTemp(ctx, &reciprocal))
        return E_NOTIMPL;
    ULONG divided[SC_INPUT_SLOTS] = {};
    for (ULONG slot = 0; slot < SC_INPUT_SLOTS; ++slot)
        if (slotDivided[slot] && !scNewSecondCounterTemp(ctx, &divided[slot]))
            return E_NOTIMPL;
    EuInstr *oldFirst = w->functions[0].firstEu;
    EuInstr *head = nullptr, *tail = nullptr;
    for (ULONG k = 0; k < kDivisors; ++k) {
        if (!(needed & (1u << k)))
            continue;
        EuInstr *rcp = chainNode(ctx, &tail, EU_RCP, oldFirst->block);
        if (rcp == nullptr)
            return E_OUTOFMEMORY;
        head = head != nullptr ? head : rcp;
        rcp->dst.kind = EU_KIND_GENERAL;
        rcp->dst.reg = scTempReg(reciprocal, k, false);
        setGeneral(&rcp->src[0], divisorReg[k]);
    }
    for (ULONG slot = 0; slot < SC_INPUT_SLOTS; ++slot) {
        if (!slotDivided[slot])
            continue;
        ScIoSlot *s = ctx->inputs.slots[slot];
        for (ULONG c = 0; c < 4; ++c) {
            const ScIoComponent &e = s->c[c];
            if (!(e.flags & SC_IOC_PRESENT))
                continue;
            const bool divide = (e.mark & 5) == 5 && (e.flags & SC_IOC_PERSPECTIVE) && e.link[0] != 1;
            EuInstr *n = chainNode(ctx, &tail, divide ? EU_FMUL : EU_FMOV, oldFirst->block);
            if (n == nullptr)
                return E_OUTOFMEMORY;
            head = head != nullptr ? head : n;
            n->dst.kind = EU_KIND_GENERAL;
            n->dst.reg = scTempReg(divided[slot], c, false);
            setGeneral(&n->src[0], scInputReg(slot, c, false));
            if (divide) {
                setGeneral(&n->src[1], scTempReg(reciprocal, divisorOf(e), false));
                n->flags2 |= EU_F2_PIXEL_DIVIDE;
                n->outSlot = static_cast<LONG>(slot);
                n->outComponent = static_cast<LONG>(c);
            }
        }
    }
    // Later reads (and writes) of the divided slots take the divided
    // registers; a read of the position's w takes the reciprocal.
    const ULONG positionW = positionSlot >= 0 ? scInputReg(static_cast<ULONG>(positionSlot), 3, false) : 0;
    auto rewrite = [&](LONG kind, ULONG *reg) {
        if (kind != EU_KIND_GENERAL || !scIsInputRegister(*reg))
            return;
        if (positionSlot >= 0 && *reg == positionW) {
            *reg = scTempReg(reciprocal, kCentre, false);
            return;
        }
        const ULONG slot = (*reg - SC_REG_INPUT_BASE) / 4;
        if (slot < SC_INPUT_SLOTS && slotDivided[slot])
            *reg = scTempReg(divided[slot], *reg & 3, false);
    };
    for (ULONG f = 0; f < ctx->functionCount; ++f)
        for (EuInstr *n = w->functions[f].firstEu; n != nullptr; n = n->next) {
            if (n->opcode & EU_OP_WRITES_DEST)
                rewrite(n->dst.kind, &n->dst.reg);
            for (EuSource &src : n->src)
                rewrite(src.kind, &src.reg);
        }
    // The prologue opens the main function.
    tail->next = oldFirst;
    head->prev = oldFirst->prev;
    if (oldFirst->prev != nullptr)
        oldFirst->prev->next = head;
    oldFirst->prev = tail;
    w->functions[0].firstEu = head;
    return S_OK;
}
