// Instruction folding over constant operands, the placement of folded values
// in the immediate-constant table, and the records of run-time constant
// expressions.
#include "compiler/middle/sccp/sccp.h"

#include "compiler/core/memory.h"
#include "compiler/core/work_tables.h"
#include "compiler/middle/eval/eval.h"

#include <cstring>

namespace
{

// Decides from the opcode alone whether operand k is read. Source 1 also counts when the opcode
// carries it inline, while an inline source 0 is not recognised here.
bool foldSourcePresent(ULONG opcode, ULONG k)
{
    if (k == 0)
        return (opcode & EU_OP_HAS_SRC0) != 0;
    if (k == 1)
        return (opcode & (EU_OP_HAS_SRC1 | EU_OP_INLINE_SRC1)) != 0;
    return euHasSrc2(opcode);
}

// Relies on the dot-product opcodes being consecutive: EU_DP2 yields a last component of 1, the
// next opcode 2, and so on. For other opcodes *last is left untouched, so the caller has to
// initialise it.
bool isDotProduct(ULONG opcode, ULONG *last)
{
    if (opcode < EU_DP2 || opcode > EU_DP4)
        return false;
    *last = opcode - EU_DP2 + 1;
    return true;
}

// pos counts within one 64-slot group, so it must stay below 64: position 37 is bit 5 of word 1.
bool slotBit(const ULONG mask[2], ULONG pos)
{
    return (mask[pos >> 5] >> (pos & 31)) & 1u;
}

bool runtimeSlot(const ScContext *ctx, ULONG slot)
{
    const ScWork *w = ctx->work;
    // The run-time masks cover only the search groups. A slot beyond them is reported as not
    // run-time rather than read past the end of the array.
    if (w == nullptr || slot >= SC_CONST_SEARCH_GROUPS * 64u)
        return false;
    return slotBit(w->constRuntimeMask[slot >> 6], slot & 63);
}

// A slot whose value word the compiler wrote and may be folded.
bool slotKnown(const ScContext *ctx, ULONG slot)
{
    if (slot >= SC_CONST_GROUPS * 64u)
        return false;
    const ScConstGroup &g = ctx->constTable->groups[slot >> 6];
    const ULONG pos = slot & 63;
    // A run-time slot is given a zero through scConstSlotSetValue when it is reserved. The last
    // test keeps that zero from being folded as if it were the real value.
    return slotBit(g.valueMask, pos) && !slotBit(g.noFoldMask, pos) && !runtimeSlot(ctx, slot);
}

ULONG readSlot(const ScContext *ctx, ULONG slot)
{
    return scGetConstSlotValue(slot, ctx->constTable);
}

// The four words a constant operand supplies, selectors applied in vector mode.
void operandWords(const ScContext *ctx, const EuSource &s, ULONG out[4])
{
    const bool vector = scIsGeometry(ctx);
    switch (s.kind) {
    case EU_KIND_CONST:
        if (vector) {
            // In vector mode reg names a register of four slots, so register 5 with selector 2
            // reads slot 22. In scalar mode reg is already the slot number, and its single word is
            // repeated four times.
            for (ULONG c = 0; c < 4; ++c)
                out[c] = readSlot(ctx, 4 * s.reg + (s.swizzle[c] & 3));
        } else {
            for (ULONG c = 0; c < 4; ++c)
                out[c] = readSlot(ctx, s.reg);
        }
        break;
    case EU_KIND_IMMEDIATE_VECTOR:
        for (ULONG c = 0; c < 4; ++c)
            out[c] = vector ? s.imm[s.swizzle[c] & 3] : s.imm[c];
        break;
    default:
        // A plain immediate keeps its word in reg. Any other kind would land here too, so callers
        // must have filtered the operand kinds first.
        for (ULONG c = 0; c < 4; ++c)
            out[c] = s.reg;
        break;
    }
}

// Whatever is neither a slot nor a plain immediate is described as a vector. That holds because
// scFoldInstruction refuses sources of other kinds before it describes them.
ULONG entryForm(LONG kind)
{
    return kind == EU_KIND_CONST ? SC_CE_SLOT : kind == EU_KIND_IMMEDIATE ? SC_CE_IMMEDIATE : SC_CE_VECTOR;
}

// Slots of register r holding a folded or defined value, with the words.
struct RegisterView {
    ULONG taken;  // used, valued or run-time slots
    ULONG valued; // slots whose word is a foldable value
};

// A group holds 16 registers: register 21 is group 1, positions 20 to 23. A slot can be taken
// without being valued, for example a run-time or no-fold slot; it then blocks new values but
// never matches an existing one.
RegisterView viewRegister(const ScContext *ctx, ULONG reg)
{
    RegisterView v{0, 0};
    const ScConstGroup &g = ctx->constTable->groups[reg >> 4];
    for (ULONG c = 0; c < 4; ++c) {
        const ULONG pos = 4 * (reg & 15) + c;
        if (slotBit(g.usedMask, pos) || slotBit(g.valueMask, pos) || runtimeSlot(ctx, 4 * reg + c))
            v.taken |= 1u << c;
        if (slotKnown(ctx, 4 * reg + c))
            v.valued |= 1u << c;
    }
    return v;
}

bool limitedRegisters(const ScContext *ctx)
{
    return scIsGeometry(ctx) && (ctx->options->chipFeatures & SC_CHIP_DOT_MODIFIERS) != 0;
}

void placeScalar(ScContext *ctx, const ULONG *values, EuSource *result)
{
    // Null values ask for a slot filled at run time. There is nothing to compare then, so such a
    // request never shares an existing slot and goes straight to a free one.
    if (values != nullptr) {
        const LONG found = scFindConstSlotByValue(ctx, values[0]);
        if (found >= 0) {
            result->kind = EU_KIND_CONST;
            result->reg = static_cast<ULONG>(found);
            return;
        }
    }
    const LONG slot = scFindFreeConstSlot(ctx);
    if (slot >= 0) {
        scConstSlotReserve(static_cast<ULONG>(slot), ctx);
        if (values != nullptr)
            scConstSlotSetValue(static_cast<ULONG>(slot), ctx, values[0]);
        else
            scReserveRuntimeConstSlot(static_cast<ULONG>(slot), ctx);
        result->kind = EU_KIND_CONST;
        result->reg = static_cast<ULONG>(slot);
        return;
    }
    // With no free slot the value becomes an immediate. For a run-time request this is a
    // meaningless zero, which recordInstruction detects by the kind and rejects.
    result->kind = EU_KIND_IMMEDIATE;
    result->reg = values != nullptr ? values[0] : 0;
    for (ULONG c = 0; c < 4; ++c)
        result->imm[c] = result->reg;
}

// Tries three places in turn: a register that already holds the values, free room at the end of a
// register, and finally an immediate. Selectors map the four components onto the slots, so
// repeated values need one slot only.
void placeVector(ScContext *ctx, const ULONG *values, EuSource *result)
{
    for (ULONG c = 0; c < 4; ++c)
        result->swizzle[c] = static_cast<UCHAR>(c);
    // A register that already holds every value.
    for (ULONG reg = 0; values != nullptr && reg < SC_CONST_SEARCH_GROUPS * 16u; ++reg) {
        if (ctx->constTable->groups[reg >> 4].usedMask[0] == 0 && ctx->constTable->groups[reg >> 4].usedMask[1] == 0)
            continue;
        const RegisterView v = viewRegister(ctx, reg);
        if (v.valued == 0 || v.taken == 0)
            continue;
        UCHAR sel[4];
        bool all = true;
        // Each component may match any valued slot, in any order. For values A, B, A, A and a
        // register holding B, A the selectors become 1, 0, 1, 1. Words are compared bit for bit,
        // so the two floating-point zeros are different values.
        for (ULONG c = 0; c < 4 && all; ++c) {
            all = false;
            for (ULONG k = 0; k < 4 && !all; ++k)
                if ((v.valued >> k) & 1u && readSlot(ctx, 4 * reg + k) == values[c]) {
                    sel[c] = static_cast<UCHAR>(k);
                    all = true;
                }
        }
        if (all) {
            result->kind = EU_KIND_CONST;
            result->reg = reg;
            std::memcpy(result->swizzle, sel, 4);
            return;
        }
    }
    // The distinct values in order of first occurrence.
    ULONG distinct[4], of[4], count = 0;
    // Values 7, 3, 7, 7 give distinct 7, 3 with of = 0, 1, 0, 0. With null values the search stops
    // at once, so the first component adds one entry and the others share it: a run-time result
    // takes a single slot.
    for (ULONG c = 0; c < 4; ++c) {
        ULONG k = 0;
        while (values != nullptr && k < count && distinct[k] != values[c])
            ++k;
        if (k == count)
            distinct[count++] = values != nullptr ? values[c] : 0;
        of[c] = k;
    }
    const ULONG registers = limitedRegisters(ctx) ? 64u : SC_CONST_SEARCH_GROUPS * 16u;
    for (ULONG reg = 0; reg < registers; ++reg) {
        const RegisterView v = viewRegister(ctx, reg);
        // Only the slots above the highest taken one are used; gaps below it stay empty. If slots
        // 0 and 1 are taken, last is 1 and two values fit, in slots 2 and 3. The test for zero is
        // needed because __builtin_clz is undefined there.
        const LONG last = v.taken == 0 ? -1 : 31 - __builtin_clz(v.taken);
        if (static_cast<LONG>(3 - last) < static_cast<LONG>(count))
            continue;
        for (ULONG k = 0; k < count; ++k) {
            const ULONG slot = 4 * reg + static_cast<ULONG>(last + 1) + k;
            scConstSlotReserve(slot, ctx);
            if (values != nullptr)
                scConstSlotSetValue(slot, ctx, distinct[k]);
            else
                scReserveRuntimeConstSlot(slot, ctx);
        }
        result->kind = EU_KIND_CONST;
        result->reg = reg;
        for (ULONG c = 0; c < 4; ++c)
            result->swizzle[c] = static_cast<UCHAR>(last + 1 + static_cast<LONG>(of[c]));
        return;
    }
    for (ULONG c = 0; c < 4; ++c)
        result->imm[c] = values != nullptr ? values[c] : 0;
    // One distinct value fits a plain immediate, whose word is read from reg. Several need the
    // vector form, which reads imm through the identity selectors set at the top.
    result->kind = count == 1 ? EU_KIND_IMMEDIATE : EU_KIND_IMMEDIATE_VECTOR;
    result->reg = result->imm[0];
}

// A source of a record, from the operand.
void describeSource(const ScContext *ctx, const EuSource &s, ScConstExprSource *out)
{
    // Cleared first so that the fields this form does not use are zero, including the selectors in
    // scalar mode.
    std::memset(out, 0, sizeof *out);
    out->form = entryForm(s.kind);
    if (out->form == SC_CE_VECTOR)
        std::memcpy(out->values, s.imm, sizeof s.imm);
    else
        out->value = s.reg;
    out->modifier = s.modifier;
    if (scIsGeometry(ctx))
        std::memcpy(out->selectors, s.swizzle, 4);
}

// Selectors are left out of the comparison on purpose: two components that read different parts of
// the same register still count as the same entry, and scCollapseConstExprSource carries the
// selectors over separately.
bool sameEntry(const ScConstExprEntry &a, const ScConstExprEntry &b)
{
    if (a.form != b.form)
        return false;
    const ULONG words = a.form == SC_CE_VECTOR ? 4 : 1;
    return std::memcmp(a.values, b.values, words * sizeof(ULONG)) == 0;
}

// Appends a record; its index, or -1 when the list cannot grow.
LONG appendRecord(ScContext *ctx, const ScConstExpr &record)
{
    if (ctx->constExprCount >= ctx->constExprCapacity) {
        // scGrowArray works through a void pointer, so the array goes through a local and is
        // stored back only after it succeeded.
        void *array = ctx->constExprs;
        if (scGrowArray(sizeof(ScConstExpr), 32, ctx, &array, &ctx->constExprCapacity) != S_OK)
            return -1;
        ctx->constExprs = static_cast<ScConstExpr *>(array);
    }
    ctx->constExprs[ctx->constExprCount] = record;
    return static_cast<LONG>(ctx->constExprCount++);
}

// Records in as a run-time constant expression (its sources described);
// result receives the reserved slot. 1 when the table has no room.
HRESULT recordInstruction(EuInstr *in, ScContext *ctx, EuSource *result, const ScConstExprSource *sources,
                          ULONG sourceCount)
{
    ScWork *w = ctx->work;
    // The per-opcode lists are created by the first record and then kept in the work state for
    // later ones.
    if (w->opcodeLists == nullptr) {
        ULONG capacity = 0;
        ScOpcodeListEntry *table = nullptr;
        if (scOpcodeListInit(&capacity, ctx, &table) != S_OK)
            return E_OUTOFMEMORY;
        w->opcodeLists = table;
    }
    ScConstExpr record;
    std::memset(&record, 0, sizeof record);
    record.opcode = in->opcode;
    record.isSigned = (in->flags & EU_F_SIGNED) != 0;
    record.condCode = in->condCode;
    record.aux0 = in->memOffset;
    record.aux1 = static_cast<LONG>(in->intField);
    record.mask = in->dst.writeMask;
    record.modifier = in->dst.resultModifier;
    record.shift = in->dst.shift;
    for (ULONG k = 0; k < sourceCount && k < 3; ++k)
        record.sources[k] = sources[k];
    // An immediate result could not be supplied at run time: such a record
    // is not made, and the instruction is not foldable.
    EuSource placed;
    std::memset(&placed, 0, sizeof placed);
    // The placement below changes the constant table and the run-time masks, which live in
    // different structures. Both are copied so that a failure after it can undo the reservation
    // completely.
    const ScConstTable saved = *ctx->constTable;
    ULONG savedRuntime[SC_CONST_SEARCH_GROUPS][2];
    std::memcpy(savedRuntime, w->constRuntimeMask, sizeof savedRuntime);
    scPlaceFoldedConst(ctx, nullptr, &placed);
    // No restore is needed on this path: placement falls back to an immediate only when it
    // reserved nothing.
    if (placed.kind != EU_KIND_CONST)
        return S_FALSE;
    record.resultForm = SC_CE_SLOT;
    record.resultSlot = placed.reg;
    record.live = 1;
    const LONG index = appendRecord(ctx, record);
    LONG ordinal = in->opcode == EU_FMAD ? 0 : scEuOpcodeOrdinal(in->opcode);
    ScOpcodeListEntry *table = static_cast<ScOpcodeListEntry *>(w->opcodeLists);
    // A failed append skips the list insertion. If the insertion itself fails, the record just
    // appended is dropped again by lowering the count.
    if (index < 0 || scOpcodeListAdd(ctx, ordinal, &table, index) == E_OUTOFMEMORY) {
        // Nothing recorded: the reserved room goes back.
        if (index >= 0)
            --ctx->constExprCount;
        *ctx->constTable = saved;
        std::memcpy(w->constRuntimeMask, savedRuntime, sizeof savedRuntime);
        return E_OUTOFMEMORY;
    }
    w->opcodeLists = table;
    // The placed operand was built from zeros, so the caller's swizzleSlot has to be carried
    // across the assignment.
    const ULONG keepSwizzle = result->swizzleSlot;
    std::memset(result, 0, sizeof *result);
    *result = placed;
    result->swizzleSlot = static_cast<LONG>(keepSwizzle);
    return S_OK;
}

} // namespace

// Gives the one modifier equal to inner followed by outer. An outer 1 cancels an inner 1 and swaps
// 2 with 3, while an outer 2 or 3 hides whatever inner did: 1 over 2 gives 3, and 2 over 3 gives
// 2.
ULONG scComposeModifiers(ULONG outer, ULONG inner)
{
    if (outer == 0)
        return inner;
    if (inner == 0)
        return outer;
    if (outer == 1)
        return inner == 1 ? 0 : inner == 2 ? 3 : 2;
    return outer == 2 ? 2 : 3;
}

void scReserveRuntimeConstSlot(ULONG slot, ScContext *ctx)
{
    scConstSlotSetValue(slot, ctx, 0);
    // Must use the same layout that slotBit reads: slot 100 is group 1, word 1, bit 4.
    if (ctx->work != nullptr && slot < SC_CONST_SEARCH_GROUPS * 64u)
        ctx->work->constRuntimeMask[slot >> 6][(slot >> 5) & 1] |= 1u << (slot & 31);
}

bool scConstOperandKnown(const ScContext *ctx, const EuInstr *in, const EuSource &s)
{
    if (s.kind != EU_KIND_CONST)
        return false;
    const bool vector = scIsGeometry(ctx);
    const ULONG reg = vector ? s.reg : s.reg / 4;
    if (reg >= SC_CONST_GROUPS * 16u)
        return false;
    // One run-time slot makes the whole register unknown, even if the operand reads another slot
    // of it. In scalar mode slot 9 lies in register 2, so a run-time slot 11 rules it out as well.
    for (ULONG c = 0; c < 4; ++c)
        if (runtimeSlot(ctx, 4 * reg + c))
            return false;
    if (!vector)
        return slotKnown(ctx, s.reg);
    // Vector mode: the slots the written components select.
    const ULONG mask = in != nullptr && in->dst.writeMask != 0 ? in->dst.writeMask : 15u;
    for (ULONG c = 0; c < 4; ++c)
        if ((mask >> c) & 1u && !slotKnown(ctx, 4 * reg + (s.swizzle[c] & 3)))
            return false;
    return true;
}

// Null values reserve a run-time slot instead of storing known words. The caller must look at the
// resulting kind, since a full table yields an immediate.
void scPlaceFoldedConst(ScContext *ctx, const ULONG *values, EuSource *result)
{
    const LONG keepSlot = result->swizzleSlot;
    std::memset(result, 0, sizeof *result);
    result->swizzleSlot = keepSlot;
    // The links are indices for which -1 means none; the zeros left by the clearing would name
    // record 0.
    for (LONG &l : result->defLink)
        l = -1;
    for (LONG &l : result->useLink)
        l = -1;
    if (scIsGeometry(ctx))
        placeVector(ctx, values, result);
    else
        placeScalar(ctx, values, result);
}

void scCollapseConstExprSource(ScConstExprSource *source, ULONG last)
{
    if (source->form != SC_CE_COMPONENTS)
        return;
    // Only components up to last were filled in, so later ones are not compared. A single
    // difference leaves the source in its per-component form.
    for (ULONG c = 1; c <= last && c < 4; ++c)
        if (!sameEntry(source->entries[c], source->entries[0]))
            return;
    // The entry and the selectors are copied out before the source is rewritten, so clearing
    // values cannot disturb what is still to be read.
    const ScConstExprEntry first = source->entries[0];
    UCHAR selectors[4];
    for (ULONG c = 0; c < 4; ++c)
        selectors[c] = static_cast<UCHAR>(source->entries[c].selector & 3);
    source->form = first.form;
    std::memset(source->values, 0, sizeof source->values);
    if (first.form == SC_CE_VECTOR)
        std::memcpy(source->values, first.values, sizeof first.values);
    else
        source->value = first.values[0];
    source->selectors[0] = selectors[0];
    for (ULONG c = 1; c <= last && c < 4; ++c)
        source->selectors[c] = selectors[c];
}

// Returns S_OK when the instruction folds and S_FALSE when it does not. For a dot product the
// caller passes the components in ascending order from 0, and the state between calls lives in
// ctx->work, so one product must be finished before the next begins. With commit zero neither the
// constant table nor the records change.
HRESULT scFoldInstruction(EuInstr *in, ULONG component, ScContext *ctx, EuSource *result, ULONG commit)
{
    const ULONG op = in->opcode;
    const bool vector = scIsGeometry(ctx);
    // A plain move of a constant: the operand itself. (The ramp modifier
    // changes the value, so such a move is evaluated below.)
    const bool plainMove = op == EU_MOV || (op == EU_FMOV && in->src[0].modifier == 0 && in->dst.shift == 0);
    const ULONG rm = in->dst.resultModifier;
    // Handing on the operand needs no value, so a run-time slot passes through here as well,
    // without a new record.
    if (plainMove && (rm == 0 || rm == 2) && !(in->guard.flags & EU_COND_ACTIVE) && !(in->flags & EU_F_INDEXED) &&
        in->src[0].kind == EU_KIND_CONST) {
        *result = in->src[0];
        return S_OK;
    }
    ULONG present[3], count = 0;
    for (ULONG k = 0; k < 3; ++k)
        if (foldSourcePresent(op, k)) {
            const LONG kind = in->src[k].kind;
            // Kind 32 names the literal table, whose values the client patches.
            if (kind != EU_KIND_CONST && kind != EU_KIND_IMMEDIATE && kind != EU_KIND_IMMEDIATE_VECTOR)
                return S_FALSE;
            // present packs the source positions: an instruction with sources 0 and 2 gets 0, 2.
            // Records and the accumulator are indexed by the packed number, evaluation by the
            // original position.
            present[count++] = k;
        }
    if (count == 0)
        return S_FALSE;
    ScDotAccumulator &acc = ctx->work->dotAccumulator;
    ULONG last = 0;
    const bool dot = isDotProduct(op, &last);
    if (dot) {
        if (component > last)
            return S_FALSE;
        // Component 0 starts a new product and drops whatever an unfinished one left behind.
        if (component == 0) {
            acc.pending = 0;
            std::memset(acc.sources, 0, sizeof acc.sources);
        }
        for (ULONG i = 0; i < count; ++i) {
            const EuSource &s = in->src[present[i]];
            ScConstExprSource &e = acc.sources[i];
            e.form = SC_CE_COMPONENTS;
            e.modifier = s.modifier;
            ScConstExprEntry &entry = e.entries[component];
            entry.form = entryForm(s.kind);
            if (entry.form == SC_CE_VECTOR)
                std::memcpy(entry.values, s.imm, sizeof s.imm);
            else
                entry.values[0] = s.reg;
            entry.selector = vector ? (s.swizzle[component] & 3u) : 0u;
        }
    }
    bool known = true;
    for (ULONG i = 0; i < count; ++i) {
        const EuSource &s = in->src[present[i]];
        if (s.kind == EU_KIND_CONST && !scConstOperandKnown(ctx, in, s))
            known = false;
    }
    // An unknown earlier component forces a record even if the present operands are known. For a
    // three-component product whose component 1 alone is unknown, component 1 sets pending and
    // component 2 then records all three from the accumulator.
    if (!known || (dot && acc.pending)) {
        if (!(ctx->options->optH & SC_OPT_H_RUNTIME_EXPRS))
            return S_FALSE;
        // A trial call answers that the instruction can be recorded, but leaves result and the
        // pending mark as they are.
        if (!commit)
            return S_OK;
        ScConstExprSource sources[3];
        std::memset(sources, 0, sizeof sources);
        if (dot) {
            if (component < last) {
                // Success here only means that the component was noted; result is not written
                // until the last component.
                acc.pending = 1;
                return S_OK;
            }
            acc.pending = 0;
            for (ULONG i = 0; i < count; ++i) {
                sources[i] = acc.sources[i];
                scCollapseConstExprSource(&sources[i], last);
                if (vector)
                    for (ULONG c = 0; c < 4; ++c)
                        sources[i].selectors[c] = static_cast<UCHAR>(c);
            }
        } else {
            for (ULONG i = 0; i < count; ++i)
                describeSource(ctx, in->src[present[i]], &sources[i]);
        }
        return recordInstruction(in, ctx, result, sources, count);
    }
    // Every source known: evaluate.
    ULONG src[3][4] = {};
    const bool integerClass = (op & 0x2000000u) != 0 || op == EU_MOVITOF;
    for (ULONG i = 0; i < count; ++i) {
        const ULONG k = present[i];
        operandWords(ctx, in->src[k], src[k]);
        scApplyConstModifier(src[k], integerClass, in->src[k].modifier);
    }
    ULONG out[4] = {};
    if (dot && !vector) {
        // Scalar mode: the components arrive one call each; the product is
        // whole at the last one.
        if (component < last) {
            acc.pending = 0;
            return S_FALSE;
        }
        ULONG ab[3][4] = {};
        for (ULONG c = 0; c <= last; ++c)
            for (ULONG i = 0; i < count && i < 2; ++i) {
                const ScConstExprEntry &e = acc.sources[i].entries[c];
                EuSource s{};
                s.kind = e.form == SC_CE_SLOT ? EU_KIND_CONST : EU_KIND_IMMEDIATE;
                s.reg = e.values[0];
                if (e.form == SC_CE_VECTOR) {
                    s.kind = EU_KIND_IMMEDIATE_VECTOR;
                    std::memcpy(s.imm, e.values, sizeof s.imm);
                }
                // Earlier components have to be checked again: a call with commit zero returns for
                // an unknown slot without setting pending, so the mark alone does not show that
                // they were known.
                if (s.kind == EU_KIND_CONST && !slotKnown(ctx, s.reg))
                    return S_FALSE;
                ULONG words[4];
                operandWords(ctx, s, words);
                scApplyConstModifier(words, integerClass, acc.sources[i].modifier);
                // In scalar mode each component contributes one word, which operandWords repeats,
                // so the first is enough. It goes to the component's place in the source that the
                // evaluator expects.
                ab[present[i]][c] = words[0];
            }
        std::memcpy(src, ab, sizeof ab);
    }
    if (!scEvalConstInstr(static_cast<LONG>(in->intField), op, out, (in->flags & EU_F_SIGNED) != 0, in->condCode,
                          src))
        return S_FALSE;
    // The shift and then the modifier are worked into the words, so the placed constant is the
    // final result and neither may be applied to it again.
    scApplyResultShift(out, in->dst.shift);
    scApplyResultModifier(out, in->dst.resultModifier);
    if (commit)
        scPlaceFoldedConst(ctx, out, result);
    else
        std::memcpy(result->imm, out, sizeof out);
    return S_OK;
}
