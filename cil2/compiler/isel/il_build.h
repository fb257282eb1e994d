// Building the IL operand records of the node copies that the translate
// handlers emit from: copies, temporary destinations and sources, internal
// constant operands, the scratch predicate.
#pragma once

#include "compiler/isel/isel.h"

namespace iselb
{

constexpr ULONG kDs = IL_OPF_DEST | IL_OPF_SRC(0);
constexpr ULONG kDss = kDs | IL_OPF_SRC(1);
constexpr ULONG kDsss = kDss | IL_OPF_SRC(2);
constexpr ULONG kScratchPredicate = 0xC01;

// A copy of the node with the operands given; its predicate stays.
inline IlInstr nodeCopy(const IlInstr *instr, ULONG operandFlags)
{
    IlInstr c = *instr;
    c.operandFlags = operandFlags;
    return c;
}

// A copy that writes temporary t (mask): unpredicated, no modifier or shift.
inline IlInstr tempCopy(const IlInstr *instr, ULONG operandFlags, ULONG t, ULONG mask)
{
    IlInstr c = nodeCopy(instr, operandFlags);
    c.pred.flags = 0;
    c.pred2.flags = 0;
    iselSetTempDest(&c.dst[0], t, mask);
    c.dst[0].relative = 0;
    return c;
}

inline void setSrc(IlSource *s, ULONG type, ULONG reg, ULONG modifier, ULONG x, ULONG y, ULONG z, ULONG w)
{
    ilSetSourceOperand(s, modifier, type, 0, reg, x, y, z, w);
    s->flags = 0;
    s->modHigh = 0;
    s->usage = 0;
    s->word14 = 0;
}

inline void setTemp(IlSource *s, ULONG t, ULONG x, ULONG y, ULONG z, ULONG w, ULONG modifier = 0)
{
    setSrc(s, IL_REG_TEMP, t, modifier, x, y, z, w);
}

inline void splatTemp(IlSource *s, ULONG t, ULONG c, ULONG modifier = 0)
{
    setTemp(s, t, c, c, c, c, modifier);
}

// The register a destination names, read back (no modifier).
inline void readDest(IlSource *s, const IlDest &d, ULONG x, ULONG y, ULONG z, ULONG w, ULONG modifier = 0)
{
    setSrc(s, d.type, d.reg, modifier, x, y, z, w);
    s->slot = d.slot;
}

// Source k of `from` becomes source j of c, with its address operand.
inline void take(IlInstr *c, ULONG j, const IlInstr *from, ULONG k)
{
    c->src[j] = from->src[k];
    c->srcAddr[j] = from->srcAddr[k];
}

// All four selectors of the source become its own j-th one.
inline void splat(IlSource *s, ULONG j)
{
    const ULONG v = s->select[j & 3] & 3;
    for (ULONG &sel : s->select)
        sel = v;
}

inline bool sameRegister(const IlDest &d, const IlSource &s)
{
    return d.type == s.type && d.reg == s.reg && d.slot == s.slot;
}

// Does the destination name a register one of the present sources reads?
inline bool destIsSource(const IlInstr *instr, ULONG sources)
{
    for (ULONG k = 0; k < sources; ++k)
        if ((instr->operandFlags & IL_OPF_SRC(k)) && sameRegister(instr->dst[0], instr->src[k]))
            return true;
    return false;
}

inline int bind(IlInstr *c, ULONG k, ULONG id, ULONG component, EuInstr **cursor, ULONG modifier = 0)
{
    const ULONG sel[4] = {component, component, component, component};
    return iselBindConstantOperand(k, c, id, modifier, sel, cursor, 0);
}

// A constant move of one component of an internal constant into c's destination.
inline int constMove(ScContext *ctx, IlInstr *c, ULONG id, ULONG component, EuInstr **cursor)
{
    c->operandFlags = kDs;
    if (!bind(c, 0, id, component, cursor))
        return 0;
    if (!iselVector(c) && c->src[0].type == IL_REG_CONST)
        return iselEmitPlainMove(cursor, c);
    return iselTranslateMov(ctx, c, cursor);
}

inline void predicateDest(IlDest *d, ULONG mask)
{
    *d = IlDest{};
    d->type = IL_REG_PREDICATE;
    d->reg = kScratchPredicate;
    d->writeMask = mask;
}

inline ULONG firstComponent(ULONG mask)
{
    for (ULONG c = 0; c < 4; ++c)
        if (mask & (1u << c))
            return c;
    return 0;
}

// The Direct3D 9 RSQ, EXP and LOG: one result, computed into a temporary and
// moved into every written component; RSQ and LOG work on |x|.

} // namespace iselb
