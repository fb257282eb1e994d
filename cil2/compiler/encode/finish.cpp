// The rewrites after register allocation, before the words are encoded.
#include "compiler/encode/encode_internal.h"

#include "compiler/core/blocks.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/compile.h"
#include "compiler/core/passes.h"
#include "compiler/isel/isel.h"

namespace
{

#define STAGING_REGS 8
#define SLOT_UNKNOWN 0xFFFFFFFFu

bool isStaging(const ScContext *ctx, LONG kind, ULONG reg)
{
    const ULONG base = scStagingBase(ctx);
    return kind == EU_KIND_INDEXED && reg >= base && reg < base + STAGING_REGS;
}

void removeRedundantInBlock(ScContext *ctx, ULONG fi, ScBlock &b)
{
    const ULONG base = scStagingBase(ctx);
    ULONG held[STAGING_REGS];
    for (ULONG &h : held)
        h = SLOT_UNKNOWN;
    EuInstr *end = b.lastEu;
    for (EuInstr *in = b.firstEu, *next = nullptr; in != nullptr; in = next) {
        const bool last = in == end;
        next = last ? nullptr : in->next;
        if (in->opcode == EU_ITMS && isStaging(ctx, in->src[0].kind, in->src[0].reg)) {
            held[in->src[0].reg - base] = SLOT_UNKNOWN;
        } else if (in->opcode == EU_ITML && isStaging(ctx, in->dst.kind, in->dst.reg)) {
            ULONG &h = held[in->dst.reg - base];
            if (h == in->src[1].reg) {
                if ((in->flags & EU_F_HIGH22) && in->next != nullptr)
                    in->next->flags |= EU_F_HIGH22;
                scRemoveEuInstr(static_cast<LONG>(fi), in, ctx, &b);
            } else {
                h = in->src[1].reg;
            }
        } else if ((in->opcode & EU_OP_WRITES_DEST) && isStaging(ctx, in->dst.kind, in->dst.reg)) {
            // Any other write changes what the register holds.
            held[in->dst.reg - base] = SLOT_UNKNOWN;
        }
    }
}

// The address setter's source is kept in a scratch slot when an indexed
// access follows a flagged instruction after it (the flagged instruction may
// clobber the address register): the setter is saved once and reloaded, with
// a copy of the setter, in front of each such access.
class Reloads
{
  public:
    Reloads(ScContext *c, ULONG function) : ctx(c), fi(function), vector(scIsGeometry(c)) {}
    HRESULT block(ScBlock &b);

  private:
    EuInstr *insertBefore(EuInstr *at, ULONG opcode, HRESULT *hr);
    HRESULT save(EuInstr *anchor);
    HRESULT reload(EuInstr *anchor, EuInstr *access);
    void special(EuDest &d, ULONG reg) const
    {
        d.kind = EU_KIND_INDEXED;
        d.reg = reg;
        d.writeMask = vector ? 0xFu : 0x1u;
    }
    void joinSaveList(EuInstr *in)
    {
        in->chainNext = ctx->work->saveList;
        ctx->work->saveList = in;
    }

    ScContext *ctx;
    ULONG fi;
    bool vector;
    ULONG slot = 0;
};

EuInstr *Reloads::insertBefore(EuInstr *at, ULONG opcode, HRESULT *hr)
{
    EuInstr *node = at;
    *hr = scInsertEuInstrInBlock(ctx, &node, 1);
    if (*hr != S_OK)
        return nullptr;
    // The anchor keeps its own branch-target count until the save takes it.
    at->refCount += node->refCount;
    node->refCount = 0;
    node->opcode = opcode;
    node->src[0].kind = EU_KIND_IMMEDIATE;
    return node;
}

HRESULT Reloads::save(EuInstr *anchor)
{
    ScHwOperand hw{};
    if (scMapSourceOperand(ctx, anchor->src[0].kind, anchor->src[0].reg, anchor, 1, &hw) == 0)
        return E_NOTIMPL;
    HRESULT hr = S_OK;
    EuInstr *st = insertBefore(anchor, EU_ITMS, &hr);
    if (st == nullptr)
        return hr;
    special(st->dst, 0);
    st->src[0].kind = EU_KIND_INDEXED;
    st->src[0].reg = hw.reg;
    slot = ctx->encodeTables.saveCounter++;
    st->src[1].kind = EU_KIND_IMMEDIATE;
    st->src[1].reg = slot;
    st->flags = (st->flags & ~(EU_F_HIGH22 | EU_F_INDEXED)) | (anchor->flags & EU_F_HIGH22);
    // Whatever branched to the setter now starts at its save.
    ScFunction *f = scFunctionAt(ctx, fi);
    for (EuInstr *in = f->firstEu; in != nullptr; in = in->next) {
        if (in->target == anchor && (in->flowRole < SC_FLOW_CALL || in->flowRole > SC_FLOW_RET))
            in->target = st;
        if (in == f->lastEu)
            break;
    }
    for (ULONG b = 0; b < f->blockCapacity; ++b)
        if (f->blocks[b].firstEu == anchor)
            f->blocks[b].firstEu = st;
    if (f->firstEu == anchor)
        f->firstEu = st;
    st->refCount += anchor->refCount;
    anchor->refCount = 0;
    joinSaveList(st);
    EuInstr *nop = insertBefore(anchor, EU_NOP, &hr);
    if (nop == nullptr)
        return hr;
    nop->src[0].reg = 5;
    nop->flags |= EU_F_PAD_CHAIN;
    return S_OK;
}

HRESULT Reloads::reload(EuInstr *anchor, EuInstr *access)
{
    HRESULT hr = S_OK;
    EuInstr *ld = insertBefore(access, EU_ITML, &hr);
    if (ld == nullptr)
        return hr;
    const ULONG staging = scStagingBase(ctx);
    special(ld->dst, staging);
    ld->src[0].kind = EU_KIND_INDEXED;
    ld->src[0].reg = 0;
    ld->src[1].kind = EU_KIND_IMMEDIATE;
    ld->src[1].reg = slot;
    ld->flags &= ~EU_F_INDEXED;
    joinSaveList(ld);
    EuInstr *set = insertBefore(access, EU_SETA, &hr);
    if (set == nullptr)
        return hr;
    set->dst = anchor->dst;
    set->src[0].kind = EU_KIND_INDEXED;
    set->src[0].reg = staging;
    set->src[1] = anchor->src[1];
    set->flags |= (anchor->flags & (EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST)) | EU_F_HIGH22;
    EuInstr *nop = insertBefore(access, EU_NOP, &hr);
    if (nop == nullptr)
        return hr;
    nop->src[0].reg = 10;
    return S_OK;
}

HRESULT Reloads::block(ScBlock &b)
{
    EuInstr *anchor = nullptr;
    bool pending = false, saved = false, removable = false;
    EuInstr *end = b.lastEu;
    for (EuInstr *in = b.firstEu; in != nullptr;) {
        const bool last = in == end;
        EuInstr *next = last ? nullptr : in->next;
        if (in->opcode == EU_SETA) {
            anchor = in;
            pending = saved = false;
            removable = true;
        } else if (anchor != nullptr && (in->flags & EU_F_INDEXED) && in->opcode != EU_ITMS) {
            if (!pending) {
                removable = false; // this access reads the setter's own register
            } else {
                if (!saved) {
                    HRESULT hr = save(anchor);
                    if (hr < 0)
                        return hr;
                }
                HRESULT hr = reload(anchor, in);
                if (hr < 0)
                    return hr;
                if (!saved && removable)
                    scRemoveEuInstr(static_cast<LONG>(fi), anchor, ctx, &b);
                saved = true;
                pending = false;
            }
        } else if (anchor != nullptr && (in->flags & EU_F_HIGH22)) {
            pending = true;
        }
        in = next;
    }
    return S_OK;
}

// Input slot s's register (its first component's hardware number, by whole
// registers in scalar code), or -1 when the slot has none.
LONG inputRegister(const ScContext *ctx, ULONG s)
{
    if (s >= SC_INPUT_SLOTS || !((ctx->inputs.mask >> s) & 1) || ctx->inputs.slots[s] == nullptr)
        return -1;
    const LONG n = ctx->inputs.slots[s]->c[0].hwNumber;
    if (n < 0)
        return -1;
    return scIsGeometry(ctx) ? n : n / 4;
}

// An offset counted from input slot s becomes one counted from the slot's
// register.
HRESULT rebaseOnInput(const ScContext *ctx, EuInstr *in, ULONG s)
{
    const LONG reg = inputRegister(ctx, s);
    if (reg < 0)
        return E_FAIL;
    scRebaseAddressLoad(in, static_cast<ULONG>(reg), s);
    return S_OK;
}

const ScIndexedArray *arrayOf(const ScContext *ctx, ULONG key)
{
    const ScGrowList &l = ctx->work->indexedRegs;
    const auto *a = static_cast<const ScIndexedArray *>(l.data);
    for (ULONG i = 0; a != nullptr && i < l.used; ++i)
        if (a[i].key == key)
            return &a[i];
    return nullptr;
}

HRESULT renumberRelative(ScContext *ctx)
{
    ScWork *w = ctx->work;
    const bool vector = scIsGeometry(ctx);
    const ULONG s = ctx->encodeTables.firstRelativeInput;
    for (EuInstr *in = w->relativeInputs; in != nullptr; in = in->chainNext) {
        HRESULT hr = rebaseOnInput(ctx, in, s);
        if (hr < 0)
            return hr;
    }
    const ScOptions *o = ctx->options;
    for (EuInstr *in = w->relativeArrays; in != nullptr; in = in->chainNext) {
        if (in->flags2 & EU_F2_SCRATCH_ARRAY)
            continue; // placed in scratch memory already
        if (const ScIndexedArray *a = arrayOf(ctx, in->indexedArray)) {
            in->src[1].reg += vector ? a->base : a->base / 4;
            continue;
        }
        // Not an array of the table: an input index range, counted from
        // the nearest range start at or below the offset.
        bool found = false;
        ULONG start = 0;
        const ULONG n = o == nullptr ? 0 : o->inputIndexRangeCount;
        for (ULONG i = 0; i < n && i < 32; ++i)
            if (o->inputIndexRanges[i] <= in->src[1].reg && (!found || o->inputIndexRanges[i] > start)) {
                start = o->inputIndexRanges[i];
                found = true;
            }
        if (!found)
            return E_FAIL;
        HRESULT hr = rebaseOnInput(ctx, in, start);
        if (hr < 0)
            return hr;
    }
    return S_OK;
}

// The output slots' component-used bits are kept aside and replaced by the
// components of the registers they were given.
void outputBitsFromRegisters(ScContext *ctx)
{
    ScOutputDeclBlock &o = ctx->outputs;
    const bool vector = scIsGeometry(ctx);
    for (ULONG s = 0; s < SC_OUTPUT_SLOTS; ++s) {
        ScIoSlot *slot = ((o.mask >> s) & 1) ? o.slots[s] : nullptr;
        if (slot == nullptr)
            continue;
        UCHAR saved = 0;
        for (ULONG c = 0; c < 4; ++c)
            if (slot->c[c].flags & SC_IOC_PRESENT)
                saved |= static_cast<UCHAR>(1u << c);
        ctx->work->outputUsedBits[s] = saved;
        if (vector)
            continue; // a number names the whole register
        UCHAR now = 0;
        for (ULONG c = 0; c < 4; ++c)
            if ((saved >> c) & 1)
                now |=
                    static_cast<UCHAR>(slot->c[c].hwNumber >= 0 ? 1u << (slot->c[c].hwNumber & 3) : 1u << c);
        for (ULONG c = 0; c < 4; ++c) {
            if ((now >> c) & 1)
                slot->c[c].flags |= SC_IOC_PRESENT;
            else
                slot->c[c].flags &= static_cast<USHORT>(~SC_IOC_PRESENT);
        }
    }
}

// Scalar words hold no destination index above 63 beside a constant read
// through source 0 (the constant address takes those bits). Where the
// allocation put such a destination there, a commutative operation reads
// the constant through source 1 instead (a compare with its condition
// mirrored); any other first loads the constant into its own destination
// by an integer OR with a zeroed register (every word comes through as it
// is) and then reads it from there, or, when its other sources read that
// register, computes in a register below 16 and moves the result over. The
// words of every other instruction stay as they are.
bool swapsSources(ULONG op)
{
    switch (op) {
    case EU_FMAD:
    case EU_FMAD_S:
    case EU_FADD:
    case EU_FMUL:
    case EU_FMAC:
    case EU_DP2:
    case EU_DP3:
    case EU_DP4:
    case EU_FCMP:
        return true;
    default:
        return false;
    }
}

#define EU_OR 0x828F0B80u

// The hardware component index of an operand, or -1 outside the temporaries.
LONG tempIndex(ScContext *ctx, LONG kind, ULONG reg, const EuInstr *in, ULONG read)
{
    ScHwOperand hw{};
    if (scMapSourceOperand(ctx, kind, reg, in, read, &hw) == 0 || hw.kind != 2)
        return -1;
    // A hardware number names its component itself, as the encoder reads it.
    if (kind == EU_KIND_INDEXED)
        return static_cast<LONG>(hw.reg);
    return static_cast<LONG>((hw.reg & ~3u) | (hw.component & 3));
}

// A fresh word in front of at, in its block, the block's first when at was.
EuInstr *wordBefore(ScContext *ctx, EuInstr *at, const EuInstr *like, HRESULT *hr)
{
    EuInstr *slot = at;
    *hr = scInsertEuInstr(&slot, 1, ctx, nullptr);
    if (*hr < 0)
        return nullptr;
    if (ScFunction *f = scFunctionAt(ctx, static_cast<ULONG>(at->function))) {
        if (ScBlock *b = scValidBlock(f, at->block); b != nullptr && b->firstEu == at) {
            scRetargetFirstInstr(ctx, f, b, at, slot);
            b->firstEu = slot;
        }
        if (f->firstEu == at)
            f->firstEu = slot;
    }
    // The same lanes write it: the instruction's predicates come along.
    for (ULONG k = 0; k < 3; ++k)
        slot->cond[k] = like->cond[k];
    slot->guard = like->guard;
    slot->runCount = like->runCount;
    slot->dst = like->dst;
    slot->dst.resultModifier = 0;
    slot->dst.shift = 0;
    return slot;
}

// The latency of one ALU result into its reader, as plain NOPs fill it.
EuInstr *waitBefore(ScContext *ctx, EuInstr *at, HRESULT *hr)
{
    EuInstr *slot = at;
    *hr = scInsertEuInstr(&slot, 1, ctx, nullptr);
    if (*hr < 0)
        return nullptr;
    slot->opcode = EU_NOP;
    slot->src[0].kind = EU_KIND_IMMEDIATE;
    slot->src[0].reg = 5;
    return slot;
}

HRESULT loadIntoDestination(ScContext *ctx, EuInstr *in, LONG dst)
{
    // The other sources must not read what the destination holds before.
    for (ULONG k = 1; k < 3; ++k) {
        const bool present = k == 1 ? (in->opcode & EU_OP_HAS_SRC1) != 0 : euHasSrc2(in->opcode);
        if (!present)
            continue;
        const LONG at = tempIndex(ctx, in->src[k].kind, in->src[k].reg, in, 1);
        if (at >= 0 && (at & ~3) == (dst & ~3))
            return S_FALSE;
    }
    // A chained word stays right after its chain's head.
    if ((in->flags & EU_F_CHAIN_HEAD) && in->chainCount == 0)
        return E_NOTIMPL;
    const bool plainMove = in->opcode == EU_FMOV && in->src[0].modifier == 0 && in->dst.shift == 0 &&
                           (in->dst.resultModifier & 1) == 0 && in->src[0].compOffset == 0;
    HRESULT hr = S_OK;
    EuInstr *zero = wordBefore(ctx, in, in, &hr);
    if (zero == nullptr)
        return hr;
    zero->opcode = EU_MOVIMM;
    zero->src[0].kind = EU_KIND_IMMEDIATE;
    zero->src[0].reg = 0;
    if (waitBefore(ctx, in, &hr) == nullptr)
        return hr;
    EuInstr *load = plainMove ? in : wordBefore(ctx, in, in, &hr);
    if (load == nullptr)
        return hr;
    const EuSource constant = in->src[0];
    load->opcode = EU_OR;
    load->dst.resultModifier = 0;
    load->flags &= ~EU_F_SIGNED;
    load->intField = 0;
    load->src[1] = constant;
    load->src[1].modifier = 0;
    load->src[1].compOffset = 0;
    load->src[0] = constant;
    load->src[0].modifier = 0;
    load->src[0].compOffset = 0;
    for (ULONG c = 0; c < 4; ++c)
        load->src[0].defLink[c] = load->src[0].useLink[c] = -1;
    load->src[0].kind = in->dst.kind;
    load->src[0].reg = in->dst.reg;
    for (ULONG c = 0; c < 4; ++c)
        load->src[0].swizzle[c] = static_cast<UCHAR>(c);
    load->constPos = 1;
    if (plainMove)
        return S_OK;
    if (waitBefore(ctx, in, &hr) == nullptr)
        return hr;
    in->src[0].kind = in->dst.kind;
    in->src[0].reg = in->dst.reg;
    in->src[0].compOffset = constant.compOffset;
    in->constPos = -1;
    return S_OK;
}

// Whether hardware components [first, first + count) are free right after
// `in` in its block: the staging registers hold only what the spill code
// loads for the next readers in the same block, so they are free when the
// block's next access to them writes them all, or there is none.
bool stagingFreeAfter(ScContext *ctx, EuInstr *in, ULONG first, ULONG count)
{
    auto overlaps = [&](LONG reg, ULONG run) {
        return reg >= 0 && static_cast<ULONG>(reg) < first + count && static_cast<ULONG>(reg) + run >= first;
    };
    // Whether the components a source reads from reg on, reach more past
    // it (wrapping within the register), meet the range.
    auto meets = [&](LONG reg, ULONG reach) {
        for (ULONG k = 0; reg >= 0 && k <= reach && k < 4; ++k) {
            const ULONG c = (static_cast<ULONG>(reg) & ~3u) | ((static_cast<ULONG>(reg) + k) & 3u);
            if (c >= first && c < first + count)
                return true;
        }
        return false;
    };
    // How far a source of x reaches: a run reads one component a step, a
    // scratch store the components of its mask, anything else (texture
    // coordinates) the whole register.
    auto reach = [&](const EuInstr *x) -> ULONG {
        if (x->opcode == EU_ITMS)
            return x->dst.writeMask & 0xEu ? 31u - static_cast<ULONG>(__builtin_clz(x->dst.writeMask & 0xFu))
                                           : 0u;
        const ULONG low = EU_OP_LOW(x->opcode);
        if ((x->opcode & EU_OP_TEXTURE_UNIT) || euWritesAllComponents(x->opcode) ||
            (low >= 0x803 && low <= 0x805))
            return 3;
        return x->runCount < 3 ? x->runCount : 3;
    };
    auto reads = [&](const EuInstr *x) {
        for (ULONG k = 0; k < 3; ++k) {
            const bool present = k == 0   ? (x->opcode & EU_OP_HAS_SRC0) != 0
                                 : k == 1 ? (x->opcode & EU_OP_HAS_SRC1) != 0
                                          : euHasSrc2(x->opcode);
            if (present && meets(tempIndex(ctx, x->src[k].kind, x->src[k].reg, x, 1), reach(x)))
                return true;
        }
        // A scratch store reads the register it names as its destination too.
        return (x->opcode == EU_ITMS || !(x->opcode & EU_OP_WRITES_DEST)) && x->dst.kind == EU_KIND_INDEXED &&
               overlaps(static_cast<LONG>(x->dst.reg), 3);
    };
    if (reads(in) || ((in->opcode & EU_OP_WRITES_DEST) &&
                      overlaps(tempIndex(ctx, in->dst.kind, in->dst.reg, in, 0), in->runCount)))
        return false;
    const ScBlock *b = scValidBlock(scFunctionAt(ctx, static_cast<ULONG>(in->function)), in->block);
    if (b == nullptr)
        return false;
    for (EuInstr *x = in; x != b->lastEu && x->next != nullptr;) {
        x = x->next;
        if (x->opcode == EU_NOP)
            continue;
        if (reads(x) || scIsRealInstr(x) == 0)
            return false;
        if (!(x->opcode & EU_OP_WRITES_DEST))
            continue;
        const LONG d = tempIndex(ctx, x->dst.kind, x->dst.reg, x, 0);
        if (d >= 0 && static_cast<ULONG>(d) <= first && static_cast<ULONG>(d) + x->runCount + 1 >= first + count &&
            x->cond[0].flags == 0 && x->cond[1].flags == 0 && x->cond[2].flags == 0 && x->guard.flags == 0)
            return true; // written whole, in every lane
        if (d >= 0 && overlaps(d, x->runCount))
            return false;
    }
    return true;
}

// A word after `at` in its block.
EuInstr *wordAfter(ScContext *ctx, EuInstr *at, HRESULT *hr)
{
    EuInstr *slot = at;
    *hr = scInsertEuInstrInBlock(ctx, &slot, 0);
    return *hr == S_OK ? slot : nullptr;
}

// A bitwise copy of run + 1 components from `from` into `to`.
void copyWord(EuInstr *w, ULONG to, ULONG from, ULONG run)
{
    w->opcode = EU_MOV;
    w->flags &= ~(EU_F_CHAIN_HEAD | EU_F_SIGNED | EU_F_HIGH22 | EU_F_INDEXED);
    w->runCount = run;
    w->dst.kind = EU_KIND_INDEXED;
    w->dst.reg = to;
    w->dst.writeMask = 1;
    w->dst.resultModifier = 0;
    w->dst.shift = 0;
    w->src[0] = EuSource{};
    w->src[0].kind = EU_KIND_INDEXED;
    w->src[0].reg = from;
    for (ULONG c = 0; c < 4; ++c) {
        w->src[0].swizzle[c] = static_cast<UCHAR>(c);
        w->src[0].defLink[c] = w->src[0].useLink[c] = -1;
    }
    w->constPos = -1;
}

// The instruction's other sources read its destination's register, so the
// constant cannot be loaded there first: the instruction writes a register
// below 16 instead (its old value kept in a free staging register), a move
// takes the result into the destination under the instruction's predicates,
// and the low register gets its value back.
HRESULT computeInLowRegister(ScContext *ctx, EuInstr *in, LONG dst)
{
    const ULONG run = in->runCount, comp = static_cast<ULONG>(dst) & 3;
    if ((in->flags & EU_F_CHAIN_HEAD) || comp + run > 3)
        return E_NOTIMPL;
    // The staging component of the destination's, or for a single step any
    // other that is free (the destination may itself be one, a spilled
    // value computed in place).
    ULONG staging = scStagingBase(ctx) + comp;
    if (!stagingFreeAfter(ctx, in, staging, run + 1)) {
        bool found = false;
        for (ULONG s = 0; s < 4 && run == 0 && !found; ++s) {
            found = s != comp && stagingFreeAfter(ctx, in, scStagingBase(ctx) + s, 1);
            if (found)
                staging = scStagingBase(ctx) + s;
        }
        if (!found)
            return E_NOTIMPL;
    }
    // A low register none of the sources reads.
    LONG low = -1;
    for (ULONG r = 0; r < 16 && low < 0; ++r) {
        const ULONG t = 4 * r + comp;
        bool clear = true;
        for (ULONG k = 1; k < 3 && clear; ++k) {
            const bool present = k == 1 ? (in->opcode & EU_OP_HAS_SRC1) != 0 : euHasSrc2(in->opcode);
            const LONG at = present ? tempIndex(ctx, in->src[k].kind, in->src[k].reg, in, 1) : -1;
            clear = at < 0 || static_cast<ULONG>(at) > t + run || static_cast<ULONG>(at) + 3 < t;
        }
        if (clear)
            low = static_cast<LONG>(t);
    }
    if (low < 0)
        return E_NOTIMPL;
    const ULONG t = static_cast<ULONG>(low);
    HRESULT hr = S_OK;
    // The low register's last writer may lie right in front.
    EuInstr *lead = wordBefore(ctx, in, in, &hr);
    if (lead == nullptr)
        return hr;
    lead->opcode = EU_NOP;
    lead->src[0] = EuSource{};
    lead->src[0].kind = EU_KIND_IMMEDIATE;
    lead->src[0].reg = 5;
    lead->dst = EuDest{};
    lead->runCount = 0;
    lead->guard = EuCondSlot{};
    for (EuCondSlot &c : lead->cond)
        c = EuCondSlot{};
    EuInstr *keep = in;
    if ((hr = scInsertEuInstr(&keep, 1, ctx, nullptr)) < 0)
        return hr;
    copyWord(keep, staging, t, run);
    EuInstr *wait = wordAfter(ctx, in, &hr);
    if (wait == nullptr)
        return hr;
    wait->opcode = EU_NOP;
    wait->src[0].kind = EU_KIND_IMMEDIATE;
    wait->src[0].reg = 5;
    EuInstr *result = wordAfter(ctx, wait, &hr);
    if (result == nullptr)
        return hr;
    copyWord(result, in->dst.reg, t, run);
    result->dst.kind = in->dst.kind;
    result->dst.writeMask = in->dst.writeMask;
    for (ULONG k = 0; k < 3; ++k)
        result->cond[k] = in->cond[k];
    result->guard = in->guard;
    EuInstr *back = wordAfter(ctx, result, &hr);
    if (back == nullptr)
        return hr;
    copyWord(back, t, staging, run);
    EuInstr *tail = wordAfter(ctx, back, &hr);
    if (tail == nullptr)
        return hr;
    tail->opcode = EU_NOP;
    tail->src[0].kind = EU_KIND_IMMEDIATE;
    tail->src[0].reg = 5;
    in->dst.kind = EU_KIND_INDEXED;
    in->dst.reg = t;
    return S_OK;
}

// The words that run unbroken around `in`: the chain it belongs to (a
// head and the chainCount words after it), else `in` alone; false when the
// chain's head is not found in the block.
bool unbrokenAround(ScContext *ctx, EuInstr *in, EuInstr **first, EuInstr **last)
{
    *first = *last = in;
    if (!(in->flags & EU_F_CHAIN_HEAD))
        return true;
    const ScBlock *b = scValidBlock(scFunctionAt(ctx, static_cast<ULONG>(in->function)), in->block);
    if (b == nullptr)
        return false;
    EuInstr *head = in;
    for (ULONG guard = 0; head->chainCount == 0 && head != b->firstEu && head->prev != nullptr && guard < 8;
         ++guard)
        head = head->prev;
    if (head->chainCount <= 0 || !(head->flags & EU_F_CHAIN_HEAD))
        return false;
    EuInstr *end = head;
    bool inside = end == in;
    for (LONG n = 0; n < head->chainCount; ++n) {
        if (end == b->lastEu || end->next == nullptr)
            return false;
        end = end->next;
        inside = inside || end == in;
    }
    *first = head;
    *last = end;
    return inside;
}

// An exclusive OR of the four components of register b into register a, in
// every lane.
EuInstr *exchangeWord(ScContext *ctx, EuInstr *at, bool before, ULONG a, ULONG b, HRESULT *hr)
{
    EuInstr *w = before ? wordBefore(ctx, at, at, hr) : wordAfter(ctx, at, hr);
    if (w == nullptr)
        return nullptr;
    copyWord(w, 4 * a, 4 * a, 3);
    w->opcode = EU_XOR;
    w->guard = EuCondSlot{};
    for (EuCondSlot &c : w->cond)
        c = EuCondSlot{};
    w->intField = 0;
    w->src[1] = w->src[0];
    w->src[1].reg = 4 * b;
    w->src[2] = EuSource{};
    w->src[2].kind = EU_KIND_IMMEDIATE;
    return w;
}

// The last resort when neither the destination nor a staging register can
// take the constant's word: a register below 16 that no word of the
// unbroken stretch around `in` touches trades places with the
// destination's register (three exclusive ORs, so no third register is
// needed) for the time of the stretch, whose words read and write the two
// under their exchanged numbers; three more trade them back. The exchanges
// run in every lane, so each register holds its own value afterwards in
// the lanes the stretch left alone.
HRESULT tradeWithLowRegister(ScContext *ctx, EuInstr *in, LONG dst)
{
    EuInstr *first = nullptr, *last = nullptr;
    if (!unbrokenAround(ctx, in, &first, &last))
        return E_NOTIMPL;
    const ULONG high = static_cast<ULONG>(dst) >> 2;
    bool touched[16] = {};
    for (EuInstr *x = first;; x = x->next) {
        // Registers named at run time, or words whose operands are not plain
        // runs of components, cannot be renamed.
        if ((x->flags & (EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST)) || (x->opcode & EU_OP_TEXTURE_UNIT) ||
            x->opcode == EU_ITMS || x->opcode == EU_ITML)
            return E_NOTIMPL;
        for (ULONG k = 0; k < 3; ++k) {
            const LONG t = euSourcePresent(x, k) ? tempIndex(ctx, x->src[k].kind, x->src[k].reg, x, 1) : -1;
            if (t >= 0 && t < 64)
                touched[t >> 2] = true;
        }
        const LONG d = (x->opcode & EU_OP_WRITES_DEST) ? tempIndex(ctx, x->dst.kind, x->dst.reg, x, 0) : -1;
        if (d >= 0 && d < 64)
            touched[d >> 2] = true;
        if (x == last)
            break;
    }
    ULONG low = 16;
    for (ULONG r = 0; r < 16 && low == 16; ++r)
        if (!touched[r])
            low = r;
    if (low == 16)
        return E_NOTIMPL;
    // The stretch's operands in the destination's register move to the low
    // one, component for component.
    for (EuInstr *x = first;; x = x->next) {
        LONG t[3] = {-1, -1, -1};
        for (ULONG k = 0; k < 3; ++k)
            t[k] = euSourcePresent(x, k) ? tempIndex(ctx, x->src[k].kind, x->src[k].reg, x, 1) : -1;
        const LONG d = (x->opcode & EU_OP_WRITES_DEST) ? tempIndex(ctx, x->dst.kind, x->dst.reg, x, 0) : -1;
        for (ULONG k = 0; k < 3; ++k)
            if (t[k] >= 0 && static_cast<ULONG>(t[k]) >> 2 == high) {
                x->src[k].kind = EU_KIND_INDEXED;
                x->src[k].reg = 4 * low + (static_cast<ULONG>(t[k]) & 3);
            }
        if (d >= 0 && static_cast<ULONG>(d) >> 2 == high) {
            x->dst.kind = EU_KIND_INDEXED;
            x->dst.reg = 4 * low + (static_cast<ULONG>(d) & 3);
        }
        if (x == last)
            break;
    }
    HRESULT hr = S_OK;
    // Each exchange reads what the one before wrote; the first, what the
    // words in front may just have written.
    const ULONG order[3][2] = {{low, high}, {high, low}, {low, high}};
    EuInstr *lead = wordBefore(ctx, first, first, &hr);
    if (lead == nullptr)
        return hr;
    lead->opcode = EU_NOP;
    lead->src[0] = EuSource{};
    lead->src[0].kind = EU_KIND_IMMEDIATE;
    lead->src[0].reg = 5;
    lead->dst = EuDest{};
    lead->runCount = 0;
    lead->guard = EuCondSlot{};
    for (EuCondSlot &c : lead->cond)
        c = EuCondSlot{};
    for (const auto &o : order)
        if (exchangeWord(ctx, first, true, o[0], o[1], &hr) == nullptr ||
            waitBefore(ctx, first, &hr) == nullptr)
            return hr;
    EuInstr *at = last;
    for (const auto &o : order) {
        EuInstr *wait = wordAfter(ctx, at, &hr);
        if (wait == nullptr)
            return hr;
        wait->opcode = EU_NOP;
        wait->src[0].kind = EU_KIND_IMMEDIATE;
        wait->src[0].reg = 5;
        if ((at = exchangeWord(ctx, wait, false, o[0], o[1], &hr)) == nullptr)
            return hr;
    }
    EuInstr *tail = wordAfter(ctx, at, &hr);
    if (tail == nullptr)
        return hr;
    tail->opcode = EU_NOP;
    tail->src[0].kind = EU_KIND_IMMEDIATE;
    tail->src[0].reg = 5;
    return S_OK;
}

} // namespace

HRESULT scPlaceConstantSources(ScContext *ctx)
{
    if (scIsGeometry(ctx))
        return S_OK;
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction *f = scFunctionAt(ctx, fi);
        if (f == nullptr)
            continue;
        for (EuInstr *in = f->firstEu; in != nullptr; in = in->next) {
            const bool last = in == f->lastEu;
            const bool relative = in->src[0].kind == EU_KIND_INDEXED_CONST;
            if (in->constPos == 0 && (in->src[0].kind == EU_KIND_CONST || relative) &&
                (in->opcode & EU_OP_HAS_SRC0) && (in->opcode & EU_OP_WRITES_DEST) &&
                in->dst.kind == EU_KIND_INDEXED) {
                const LONG dst = tempIndex(ctx, in->dst.kind, in->dst.reg, in, 0);
                if (dst > 63 && relative) {
                    // A constant read through the address register stays in
                    // source 0 (the only source the address indexes): the
                    // word computes in a low register instead.
                    HRESULT hr = computeInLowRegister(ctx, in, dst);
                    if (hr == E_NOTIMPL)
                        hr = tradeWithLowRegister(ctx, in, dst);
                    if (hr == E_OUTOFMEMORY)
                        return hr;
                } else if (dst > 63 && swapsSources(in->opcode) && in->src[1].kind != EU_KIND_CONST) {
                    const EuSource s = in->src[0];
                    in->src[0] = in->src[1];
                    in->src[1] = s;
                    in->constPos = 1;
                    static const LONG mirrored[8] = {0, 4, 2, 6, 1, 5, 3, 7};
                    if (in->opcode == EU_FCMP)
                        in->condCode = mirrored[in->condCode & 7];
                } else if (dst > 63) {
                    HRESULT hr = loadIntoDestination(ctx, in, dst);
                    if (hr == S_FALSE)
                        hr = computeInLowRegister(ctx, in, dst);
                    if (hr == E_NOTIMPL)
                        hr = tradeWithLowRegister(ctx, in, dst);
                    if (hr == E_OUTOFMEMORY)
                        return hr;
                }
            }
            if (last)
                break;
        }
    }
    return S_OK;
}

void scRebaseAddressLoad(EuInstr *load, ULONG reg, ULONG first)
{
    const ULONG sum = load->src[1].reg + reg;
    if (sum < first)
        load->flags |= EU_F_SIGNED;
    load->src[1].reg = sum - first;
}

void scRemoveRedundantSpecialWrites(ScContext *ctx)
{
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi)
        scEachValidBlock(scFunctionAt(ctx, fi), [&](ULONG, ScBlock &b) {
            if (!(b.flags & SC_BLOCK_REMOVED) && b.firstEu != nullptr)
                removeRedundantInBlock(ctx, fi, b);
        });
}

LONG scFinishAllocatedCode(ScContext *ctx)
{
    ScWork *w = ctx->work;
    if (w->reloadSwitch && ctx->encodeTables.saveCounter != 0)
        for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
            ScFunction *f = scFunctionAt(ctx, fi);
            if (f == nullptr || f->blocks == nullptr)
                continue;
            Reloads r(ctx, fi);
            for (ULONG b = 0; b < f->blockCapacity; ++b) {
                ScBlock &blk = f->blocks[b];
                if (!(blk.flags & SC_BLOCK_VALID)) {
                    if (b >= 2)
                        break;
                    continue;
                }
                if ((blk.flags & SC_BLOCK_REMOVED) || blk.firstEu == nullptr)
                    continue;
                HRESULT hr = r.block(blk);
                if (hr < 0)
                    return hr;
            }
        }
    scRemoveRedundantSpecialWrites(ctx);
    outputBitsFromRegisters(ctx);
    // Recursion deeper than the hardware's call stack is cut at 32 (no
    // recursion, all ones, too).
    if (w->lowestRecursionDepth > 32)
        w->lowestRecursionDepth = 32;
    // Scratch memory from its start: the group saves (0-3), the spill
    // slots, the software stack, the saves, the arrays. The stack starts
    // past the spill slots at the lowest, so a call chain never writes
    // over a spilled value.
    const ULONG spillEnd = ctx->spillSlots > 4 ? ctx->spillSlots : 4;
    if (ctx->encodeTables.saveBase < spillEnd)
        ctx->encodeTables.saveBase = spillEnd;
    // Software-stack accesses take the stack's offset; the saves then sit
    // past the stack's 32 words.
    ULONG saveOffset = 0;
    if (ctx->shaderFlags & SC_SF_SOFT_STACK) {
        for (EuInstr *in = w->stackAccesses; in != nullptr; in = in->chainNext)
            if (in->opcode == EU_ITMS || in->opcode == EU_ITML)
                in->src[1].reg += ctx->encodeTables.saveBase;
        saveOffset = 32;
    }
    if (ctx->encodeTables.saveCounter != 0)
        for (EuInstr *in = w->saveList; in != nullptr; in = in->chainNext)
            in->src[1].reg += ctx->encodeTables.saveBase + saveOffset;
    // Indexable arrays kept in scratch memory lie past the stack and the
    // saves.
    const ULONG arrayOffset = ctx->encodeTables.saveBase + saveOffset + ctx->encodeTables.saveCounter;
    for (EuInstr *in = w->relativeArrays; in != nullptr; in = in->chainNext)
        if (in->flags2 & EU_F2_SCRATCH_ARRAY)
            in->src[1].reg += arrayOffset;
    if (scIsSm4(ctx)) {
        HRESULT hr = renumberRelative(ctx);
        if (hr < 0)
            return hr;
        // Returns of the main function of an SM4 program end it.
        if (ScFunction *main = scFunctionAt(ctx, 0))
            for (EuInstr *in = main->firstEu; in != nullptr; in = in->next) {
                if (in->opcode == EU_BLR) {
                    in->opcode = EU_JUMP;
                    in->flowRole = SC_FLOW_END;
                    in->src[0].kind = EU_KIND_IMMEDIATE;
                    in->src[0].reg = 0;
                }
                if (in == main->lastEu)
                    break;
            }
    }
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction *f = scFunctionAt(ctx, fi);
        if (f == nullptr || f->blocks == nullptr)
            continue;
        for (ULONG b = 2; b < f->blockCapacity && (f->blocks[b].flags & SC_BLOCK_VALID); ++b) {
            ScBlock &blk = f->blocks[b];
            if ((blk.flags & SC_BLOCK_REMOVED) || blk.firstEu == nullptr)
                continue;
            // Through the compile's pass table when there is one (tests stand in for them).
            const ScPassTable *p = w->passes;
            if ((p != nullptr ? p->cleanBlockMovesAndNops : scCleanBlockMovesAndNops)(ctx, fi, b) < 0)
                return E_OUTOFMEMORY;
            (p != nullptr ? p->padSpecialJumps : scPadSpecialJumps)(ctx, fi, b);
        }
    }
    // The padding steps record a shortage of EU nodes in the build fault.
    if (w->buildFault < 0)
        return E_OUTOFMEMORY;
    return 0;
}
