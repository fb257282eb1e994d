// Small move-immediates go into the immediate forms of the integer
// instructions of their block that read them; shifts by known amounts go
// into the operand-shift field of the integer instructions that read them.
#include "compiler/core/eu.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/registers.h"
#include "compiler/isel/isel.h"
#include "compiler/middle/branches/branches.h"
#include "compiler/middle/peephole/block_uses.h"
#include "compiler/middle/peephole/peephole.h"

namespace
{

struct ImmediateForm {
    ULONG reg, imm;
    bool commutative;
};
constexpr ImmediateForm kImmediateForms[] = {
    {EU_SHL, EU_SHLI, false},        {EU_SHR, EU_SHRI, false},        {0x8287090Cu, 0x8243102Bu, false},
    {EU_IMAX, EU_IMAXI, true},       {EU_IMIN, EU_IMINI, true},       {EU_ICMP, EU_ICMPI, true},
    {EU_NOR, 0x824B1200u, false},    {EU_AND, EU_ANDI, true},         {EU_OR, 0x824B1280u, true},
    {EU_XOR, 0x824B12C0u, true},     {EU_IADD, EU_IADDI, true},       {EU_ISUB, EU_ISUBI, false},
    {EU_IADDC, 0x8E4B1140u, true},   {0x8E8F0AC0u, 0x8E4B11C0u, false}, {EU_IMULLL, 0x82431005u, true},
    {0xB28F0910u, 0x824B1010u, true}, {0xB28F0918u, 0x824B1018u, true},
};

const ImmediateForm *immediateForm(ULONG opcode)
{
    for (const ImmediateForm &f : kImmediateForms)
        if (f.reg == opcode)
            return &f;
    return nullptr;
}

bool readsPlain(const EuSource &s, const EuDest &d)
{
    return s.reg == d.reg && s.kind == d.kind && s.modifier == 0;
}

// The components an operand reads for the instruction's written components.
ULONG componentsRead(const EuInstr *in, const EuSource &s)
{
    ULONG m = 0;
    for (ULONG c = 0; c < 4; ++c)
        if (in->dst.writeMask & (1u << c))
            m |= 1u << (s.swizzle[c] & 3u);
    return m;
}

// Whether the instruction writes a register: scalar code by its run's
// positions, whole-register code by mask; an indexed write may hit any.
ULONG writtenComponents(const EuInstr *f, const EuDest &d, bool vector)
{
    if (!(f->opcode & EU_OP_WRITES_DEST))
        return 0;
    if (f->dst.kind == EU_KIND_INDEXED || (f->flags & EU_F_INDEXED_DEST))
        return 15;
    if (f->dst.kind != d.kind)
        return 0;
    if (vector)
        return f->dst.reg == d.reg ? f->dst.writeMask & 15u : 0;
    for (ULONG i = 0; i <= f->runCount && i < 4; ++i)
        if (((f->dst.reg & ~3u) | ((f->dst.reg + i) & 3u)) == d.reg)
            return 15;
    return 0;
}

// The integer forms whose encoding carries an operand-shift field for
// source 1; the add and subtract forms shift it right arithmetically, the
// bitwise forms logically.
bool hasShiftField(ULONG opcode)
{
    const ULONG low = opcode & 0xFFFFu;
    return (opcode & 0x80000u) && ((low >= 0xA00 && low <= 0xBC0) || (low >= 0x1100 && low <= 0x12C0));
}
bool shiftsArithmetically(ULONG opcode)
{
    const ULONG low = opcode & 0xFFFFu;
    return low < 0xB00 || (low >= 0x1100 && low < 0x1200);
}
bool shiftCommutative(ULONG opcode)
{
    return opcode != EU_NOR && opcode != 0x824B1200u && opcode != EU_ISUB && opcode != EU_ISUBI &&
           opcode != 0x8E8F0AC0u && opcode != 0x8E4B11C0u;
}

// The 6-bit field as a signed amount, and back.
LONG fieldShift(ULONG field)
{
    return static_cast<LONG>(field & 31u) - static_cast<LONG>(field & 32u);
}

// The shift field F gets when its source 1 reads I's source directly, or -1
// when the two shifts do not compose into one: a left shift only onto a
// left shift or none, a right shift onto a right shift of its own kind or
// none, the total below 32.
LONG composedShift(const EuInstr *f, bool left, bool arithmetic, ULONG s)
{
    const LONG e = fieldShift(f->intField);
    if (left)
        return e >= 0 && e + static_cast<LONG>(s) <= 31 ? e + static_cast<LONG>(s) : -1;
    if (e > 0 || static_cast<LONG>(s) - e > 31 || shiftsArithmetically(f->opcode) != arithmetic)
        return -1;
    return (e - static_cast<LONG>(s)) & 63;
}

// Where the move back goes after a definition d of reg: d itself, or the
// last member of the chain d belongs to when no member after d reads reg
// (the move cannot go inside a chain); null when it cannot go anywhere
// before the shift.
EuInstr *renameMoveAfter(const ScBlock *b, EuInstr *d, const EuInstr *shift, ULONG reg)
{
    if (!(d->flags & EU_F_CHAIN_HEAD))
        return d;
    // A head's members are the count after it; a member's, the accumulates
    // that follow it.
    EuInstr *last = d;
    for (LONG n = 1; d->chainCount <= 0 || n <= d->chainCount; ++n) {
        EuInstr *m = last == b->lastEu ? nullptr : last->next;
        const bool member = m != nullptr && m != shift && m->opcode == EU_FMAC && (m->flags & EU_F_CHAIN_HEAD) &&
                            m->chainCount == 0 && m->runCount == 0;
        if (!member) {
            if (d->chainCount > 0)
                return nullptr;
            break;
        }
        for (ULONG k = 0; k < 3; ++k)
            if (euSourcePresent(m, k) && m->src[k].kind == EU_KIND_GENERAL && (m->src[k].reg & ~3u) == (reg & ~3u))
                return nullptr;
        last = m;
    }
    return last;
}

// The shift's source gets a register of its own, so that its readers can
// read it where the old one has been written again. Its last definition
// before the shift in the block (a plain, unguarded write of that register
// alone; in whole-register code one that wrote every component the shift
// reads) writes a fresh temporary instead, a move after it (or after its
// chain) puts the value back, and the shift reads the fresh one. False
// when there is no such definition, temporary, instruction or selector
// slot for the move.
bool scRenameShiftSource(ScContext *ctx, ScBlock *b, EuInstr *in, bool vector)
{
    const EuSource &x = in->src[0];
    const EuDest source{x.reg, x.kind, 0, 0, 15};
    const ULONG read = vector ? componentsRead(in, x) : 15u;
    EuInstr *d = nullptr;
    for (EuInstr *g = in; g != b->firstEu && g->prev != nullptr;) {
        g = g->prev;
        if (writtenComponents(g, source, vector) & read) {
            d = g;
            break;
        }
    }
    if (d == nullptr || d->dst.kind != EU_KIND_GENERAL || d->dst.reg != x.reg || d->runCount != 0 ||
        (d->opcode & EU_OP_FLOW) || (d->flags & EU_F_INDEXED_DEST) || !scRunsUnguarded(d) ||
        (vector && (d->dst.writeMask & read) != read))
        return false;
    EuInstr *after = renameMoveAfter(b, d, in, x.reg);
    ULONG fresh = 0;
    if (after == nullptr || scNewMiddleTemp(ctx, &fresh) != S_OK)
        return false;
    EuInstr *mov = after;
    if (scInsertEuInstrInBlock(ctx, &mov, 0) != S_OK)
        return false;
    scResetInsertedArith(mov);
    mov->opcode = EU_FMOV;
    mov->dst = d->dst;
    mov->dst.resultModifier = 0;
    mov->dst.shift = 0;
    scPlainRegisterSource(&mov->src[0], fresh);
    if (vector) {
        // The move reads its register through the identity selectors.
        const LONG slot = scGetSwizzleSlot(ctx, mov, 0, 0);
        if (slot < 0) {
            scRemoveEuInstr(mov->function, mov, ctx, b);
            return false;
        }
        mov->src[0].swizzleSlot = slot;
    }
    d->dst.reg = fresh;
    in->src[0].reg = fresh;
    for (ULONG c = 0; c < 4; ++c)
        in->src[0].defLink[c] = -1;
    return true;
}

HRESULT foldShift(ScContext *ctx, ScBlock *b, EuInstr *in, const ScBlockUses *uses, ULONG pos)
{
    const bool left = in->opcode == EU_SHL || in->opcode == EU_SHLI;
    if ((!left && in->opcode != EU_SHR && in->opcode != EU_SHRI) || in->runCount != 0 ||
        (in->flags & (EU_F_CHAIN_HEAD | EU_F_INDEXED | EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST)) ||
        !scRunsUnguarded(in) || in == b->lastEu)
        return S_OK;
    ULONG s = 0;
    if (in->src[1].kind == EU_KIND_IMMEDIATE)
        s = in->src[1].reg;
    else if (!scKnownConstWord(ctx, in, 1, &s))
        return S_OK;
    // The shifted value must be a plain register that still holds it where
    // it is read (a shift of its own destination has overwritten it at
    // once); it may get a register of its own for that.
    const EuSource &x = in->src[0];
    if (s == 0 || s >= 32 || x.kind != EU_KIND_GENERAL || x.modifier != 0)
        return S_OK;
    const bool arithmetic = (in->flags & EU_F_SIGNED) != 0;
    const bool vector = scIsGeometry(ctx);
    EuDest source{x.reg, x.kind, 0, 0, 15};
    const ULONG sourceRead = vector ? componentsRead(in, x) : 15u;
    bool overwritten = (writtenComponents(in, source, vector) & sourceRead) != 0;
    ULONG holding = vector ? in->dst.writeMask & 15u : 15u;
    ULONG read = 0;
    bool stillFolding = true;
    ScFollowers followers(uses, pos, b, in, true);
    for (EuInstr *f = followers.next(); f != nullptr && holding != 0; f = followers.next()) {
        if (hasShiftField(f->opcode) && f->runCount == 0 &&
            !(f->flags & (EU_F_INDEXED | EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST))) {
            const LONG shift = composedShift(f, left, arithmetic, s);
            LONG k = -1;
            if (readsPlain(f->src[1], in->dst))
                k = 1;
            else if (readsPlain(f->src[0], in->dst) && f->intField == 0 &&
                     f->src[1].kind != EU_KIND_IMMEDIATE && shiftCommutative(f->opcode))
                k = 0;
            if (k >= 0 && vector) {
                read |= componentsRead(f, f->src[k]);
                stillFolding = stillFolding && (read & ~holding) == 0;
            }
            if (k >= 0 && stillFolding && shift >= 0 && overwritten) {
                if (!scRenameShiftSource(ctx, b, in, vector))
                    break; // nothing later can read the shifted value
                overwritten = false;
                source.reg = x.reg;
            }
            if (k >= 0 && stillFolding && shift >= 0) {
                const EuInstr kept = *f;
                if (k == 0) {
                    const EuSource t = f->src[0];
                    f->src[0] = f->src[1];
                    f->src[1] = t;
                }
                EuSource &n = f->src[1];
                // Whole-register code reads the shifted register through
                // both selectors in turn.
                for (ULONG c = 0; vector && c < 4; ++c)
                    n.swizzle[c] = x.swizzle[n.swizzle[c] & 3u];
                n.reg = x.reg;
                n.kind = x.kind;
                n.modifier = 0;
                for (ULONG c = 0; c < 4; ++c)
                    n.defLink[c] = n.useLink[c] = -1;
                f->intField = static_cast<ULONG>(shift);
                for (ULONG j = k == 0 ? 0 : 1; vector && j < 2; ++j) {
                    const LONG slot = scGetSwizzleSlot(ctx, f, j, 1);
                    if (slot < 0) {
                        *f = kept;
                        return E_OUTOFMEMORY;
                    }
                    f->src[j].swizzleSlot = slot;
                }
            }
        }
        holding &= ~writtenComponents(f, in->dst, vector);
        // Past a write of the shifted register its value is there no more.
        if (writtenComponents(f, source, vector) & sourceRead)
            overwritten = true;
    }
    return S_OK;
}

HRESULT foldImmediate(ScContext *ctx, ScBlock *b, EuInstr *in, const ScBlockUses *uses, ULONG pos)
{
    // A guarded or chained move-immediate may not have written what its
    // followers read: it is left alone.
    if (in->opcode != EU_MOVIMM || in->src[0].kind != EU_KIND_IMMEDIATE || in->src[0].reg >= 0x10000u ||
        in->runCount != 0 || (in->flags & EU_F_CHAIN_HEAD) || !scRunsUnguarded(in) || in == b->lastEu)
        return S_OK;
    const bool vector = scIsGeometry(ctx);
    ULONG holding = vector ? in->dst.writeMask & 15u : 15u; // components still holding the value
    ULONG read = 0;
    bool stillFolding = true;
    ScFollowers followers(uses, pos, b, in, false);
    for (EuInstr *f = followers.next(); f != nullptr && holding != 0; f = followers.next()) {
        const ImmediateForm *form = immediateForm(f->opcode);
        if (form != nullptr && f->runCount == 0) {
            LONG k = -1;
            if (readsPlain(f->src[1], in->dst))
                k = 1;
            else if (readsPlain(f->src[0], in->dst) && form->commutative)
                k = 0;
            if (k >= 0 && vector) {
                read |= componentsRead(f, f->src[k]);
                stillFolding = stillFolding && (read & ~holding) == 0;
            }
            if (k >= 0 && stillFolding) {
                const EuInstr kept = *f;
                if (k == 0) {
                    f->src[0] = f->src[1];
                    if (f->opcode == EU_ICMP)
                        f->condCode = f->condCode == 1   ? 4
                                      : f->condCode == 4 ? 1
                                      : f->condCode == 3 ? 6
                                      : f->condCode == 6 ? 3
                                                         : f->condCode;
                    if (vector) {
                        const LONG slot = scGetSwizzleSlot(ctx, f, 0, 1);
                        if (slot < 0) {
                            *f = kept;
                            return E_OUTOFMEMORY;
                        }
                        f->src[0].swizzleSlot = slot;
                    }
                }
                EuSource &s = f->src[1];
                s.reg = in->src[0].reg;
                s.kind = EU_KIND_IMMEDIATE;
                s.modifier = 0;
                for (ULONG c = 0; c < 4; ++c)
                    s.defLink[c] = s.useLink[c] = -1;
                f->opcode = form->imm;
            }
        }
        holding &= ~writtenComponents(f, in->dst, vector);
    }
    return S_OK;
}

} // namespace

HRESULT scFoldShiftsAndImmediates(ScContext *ctx, ScBlock *b, EuInstr *in, const ScBlockUses *uses, ULONG pos)
{
    const HRESULT hr = foldImmediate(ctx, b, in, uses, pos);
    return hr < 0 ? hr : foldShift(ctx, b, in, uses, pos);
}
