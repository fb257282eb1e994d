// Rewrites of machine code the handlers share: moving temporary registers in
// a range of words, replacing constant reads by immediates, rebuilding the
// work code with words inserted, moving a prologue to the front, and moving
// declared output registers. A register moved past its field fails (E_FAIL)
// rather than aliasing another register.
#include "compiler/variant/patch.h"

#include "compiler/core/decl.h"

#include <string.h>

namespace
{

// The operand fields of every operation number, classified once: the
// relocations visit every word of a code, so the range tests and the
// pattern search per word would dominate them.
enum : UCHAR {
    kFieldDest = 0x1, // an opcode pattern names a destination
    // Texture and flow are not operand fields of their own. They mark operations for which
    // tempFields relaxes its rules for the destination and for source 0.
    kFieldTexture = 0x2,
    kFieldSource0 = 0x4,
    kFieldFlow = 0x8,
    kFieldSource1 = 0x10,
    kFieldSource2 = 0x20,
};
// One byte per operation number, holding the OR of the kField bits. The table has 0x2000 entries
// and tempFields indexes it without a range check, so an operation number must stay below 0x2000.
struct OperandFieldTable {
    UCHAR kinds[0x2000];
    OperandFieldTable()
    {
        for (ULONG n = 0; n < 0x2000; ++n)
            kinds[n] = static_cast<UCHAR>(
                (cilMatchOpcodePattern(n) != 0 ? kFieldDest : 0) |
                (euNumberIsTexture(n) ? kFieldTexture : 0) | (euNumberHasSource0(n) ? kFieldSource0 : 0) |
                (euNumberIsFlow(n) ? kFieldFlow : 0) | (euNumberHasSource1(n) ? kFieldSource1 : 0) |
                (euNumberHasSource2(n) ? kFieldSource2 : 0));
    }
};
// The table is a function-local static, so its 8192 classifications run once, at the first call,
// and C++ makes that initialisation thread-safe. The pointer stays valid until the program ends.
// The loops below fetch it once, before they walk the words.
const UCHAR *fieldKinds()
{
    static const OperandFieldTable table;
    return table.kinds;
}

// The temporary register fields a word carries, by the operand rules of
// its operation number: bit 0 the destination, bits 1-3 sources 0-2.
// 'address' is the address flag the last SETA left.
ULONG tempFields(const UCHAR *kinds, EuWord w, bool whole, bool address)
{
    const ULONG k = kinds[euWordNumber(w)];
    const bool addressed = (w.lo & EU_LO_ADDRESSED) != 0;
    ULONG fields = 0;
    // With component registers (whole is false) a texture operation's destination counts as a
    // temporary whatever its class bits say. With whole registers the class alone decides.
    const bool destClass = euFieldClass(w, kEuDest) == EU_CLASS_TEMP || (!whole && (k & kFieldTexture));
    // An addressed word swaps roles with the SETA flag: when the flag is set, its destination is
    // not a temporary to move but source 0 is; when it is clear, the destination counts and source
    // 0 does not. Moving the wrong one would change a field that does not name a temporary.
    if ((k & kFieldDest) && destClass && !(addressed && address))
        fields |= 1;
    // Flow operations and those with a source 2 keep source 0 as a register even when the
    // addressed bit is set and the flag is clear, so they skip the swap described above.
    if ((k & kFieldSource0) && euFieldClass(w, kEuSource0) == EU_CLASS_TEMP &&
        ((k & kFieldFlow) || !addressed || address || (k & kFieldSource2)))
        fields |= 2;
    if ((k & kFieldSource1) && euFieldClass(w, kEuSource1) == EU_CLASS_TEMP)
        fields |= 4;
    if ((k & kFieldSource2) && euSource2Class(w) == EU_CLASS_TEMP)
        fields |= 8;
    return fields;
}

// Register field i (0 destination, 1-3 sources 0-2) of a word.
ULONG fieldReg(EuWord w, ULONG i, ULONG width)
{
    // Source 2 has its own accessors instead of a field constant, so it takes the default branch.
    // The numbering has to match the bit order of tempFields, since callers use a bit position of
    // its mask as i.
    switch (i) {
    case 0:
        return euFieldReg(w, kEuDest, width);
    case 1:
        return euFieldReg(w, kEuSource0, width);
    case 2:
        return euFieldReg(w, kEuSource1, width);
    default:
        return euSource2Reg(w, width);
    }
}
void setFieldReg(EuWord *w, ULONG i, ULONG width, ULONG reg)
{
    switch (i) {
    case 0:
        return euSetFieldReg(w, kEuDest, width, reg);
    case 1:
        return euSetFieldReg(w, kEuSource0, width, reg);
    case 2:
        return euSetFieldReg(w, kEuSource1, width, reg);
    default:
        return euSetSource2Reg(w, width, reg);
    }
}

// Calls f(reg, set) for every temporary register field the word carries;
// false as soon as f refuses one.
template <typename F> bool eachTempField(const UCHAR *kinds, EuWord *w, bool whole, bool address, F &&f)
{
    // The mask is taken before the word changes, so writing one field cannot alter which of the
    // others are visited.
    const ULONG fields = tempFields(kinds, *w, whole, address);
    if (fields == 0)
        return true;
    const ULONG width = euRegWidth(whole);
    auto one = [&](ULONG i) {
        const ULONG reg = fieldReg(*w, i, width);
        // Starting from the old number lets a callback accept a register without moving it: it
        // returns true, leaves the second argument alone, and the same number is written back.
        ULONG moved = reg;
        if (!f(reg, &moved))
            return false;
        setFieldReg(w, i, width, moved);
        return true;
    };
    // The fields go in order from destination to source 2 and the chain stops at the first
    // refusal. Fields already written keep their new numbers, so a false result can leave the word
    // partly moved.
    return (!(fields & 1) || one(0)) && (!(fields & 2) || one(1)) && (!(fields & 4) || one(2)) &&
           (!(fields & 8) || one(3));
}

// reg + delta inside a field of width bits.
bool moveInField(ULONG reg, LONG delta, ULONG width, ULONG *out)
{
    // The sum is signed so that a move below register 0 is caught as well. With a width of 8,
    // register 250 moved by 5 gives 255 and fits, 250 moved by 10 gives 260 and fails, and 3 moved
    // by -4 gives -1 and fails.
    const LONG moved = static_cast<LONG>(reg) + delta;
    if (moved < 0 || moved >= (1 << width))
        return false;
    *out = static_cast<ULONG>(moved);
    return true;
}

} // namespace

// Adds delta to each temporary register from low to high, both included, in the words from first
// up to but not including end. With low 4, high 7 and delta 8, register 5 becomes 13 and register
// 8 stays. On E_FAIL the words before the failing one are already changed, so the code cannot be
// used as it stands. The address flag starts clear, so a range that depends on an earlier SETA has
// to include it.
HRESULT euRelocateRegisters(EuWord *first, EuWord *end, ULONG low, ULONG high, LONG delta, bool whole)
{
    const ULONG width = euRegWidth(whole);
    const UCHAR *kinds = fieldKinds();
    bool address = false;
    for (EuWord *w = first; w < end; ++w) {
        const ULONG n = euWordNumber(*w);
        // The flag is updated before the word's fields are looked at, so a SETA is classified
        // under its own setting, which then holds until the next SETA.
        if (n == EU_NUMBER_SETA)
            address = (w->lo & EU_LO_SETA_ADDRESS) != 0;
        const bool ok = eachTempField(kinds, w, whole, address, [&](ULONG reg, ULONG *moved) {
            return reg < low || reg > high || moveInField(reg, delta, width, moved);
        });
        if (!ok)
            return E_FAIL;
        // With component registers a SETA also carries a register number in its source 1 field,
        // counted in units of four components. It moves by delta / 4 whatever low and high are: a
        // delta of 8 moves it by 2. The division truncates, so the two moves agree only when delta
        // is a multiple of four.
        if (!whole && n == EU_NUMBER_SETA) {
            ULONG moved = 0;
            if (!moveInField(euFieldReg(*w, kEuSource1, 8), delta / 4, 8, &moved))
                return E_FAIL;
            euSetFieldReg(w, kEuSource1, 8, moved);
        }
    }
    return S_OK;
}

// Moves several register ranges in a single pass. Each field is looked up by its old number and
// moved once, so ranges can trade places: 0-3 by +4 together with 4-7 by -4 turns 1 into 5 and 5
// into 1. Two successive calls of euRelocateRegisters would take 1 to 5 and then back to 1. Unlike
// that function, this one leaves the SETA field counted in fours alone.
HRESULT euRemapRegisterRanges(EuWord *first, EuWord *end, const ULONG *starts, const ULONG *ends,
                              const LONG *deltas, ULONG ranges, bool whole)
{
    const ULONG width = euRegWidth(whole);
    const UCHAR *kinds = fieldKinds();
    bool address = false;
    for (EuWord *w = first; w < end; ++w) {
        if (euWordNumber(*w) == EU_NUMBER_SETA)
            address = (w->lo & EU_LO_SETA_ADDRESS) != 0;
        const bool ok = eachTempField(kinds, w, whole, address, [&](ULONG reg, ULONG *moved) {
            // Both bounds belong to a range, and where ranges overlap the first match wins. A
            // register outside all of them is accepted unchanged.
            for (ULONG r = 0; r < ranges; ++r)
                if (reg >= starts[r] && reg <= ends[r])
                    return moveInField(reg, deltas[r], width, moved);
            return true;
        });
        if (!ok)
            return E_FAIL;
    }
    return S_OK;
}

// Remaps a block that is repeated back to back: first points to copies * words words, and copy j
// starts at first + j * words. Copy j moves range r by deltas[r] + j * steps[r]; with a delta of 8
// and a step of 4, register 1 becomes 9, 13 and 17 in copies 0, 1 and 2. The copies must be
// identical in operations and registers on entry, because only copy 0 is read.
HRESULT euRemapRegisterCopies(EuWord *first, ULONG words, ULONG copies, const ULONG *starts,
                              const ULONG *ends, const LONG *deltas, const LONG *steps, ULONG ranges,
                              bool whole)
{
    // The copies carry the same fields: each word is classified once.
    const ULONG width = euRegWidth(whole);
    const UCHAR *kinds = fieldKinds();
    bool address = false;
    for (ULONG i = 0; i < words; ++i) {
        // Taken by value because copy 0 is rewritten in place below; later fields of the word must
        // still be read from its old state.
        const EuWord w = first[i];
        if (euWordNumber(w) == EU_NUMBER_SETA)
            address = (w.lo & EU_LO_SETA_ADDRESS) != 0;
        const ULONG fields = tempFields(kinds, w, whole, address);
        for (ULONG f = 0; f < 4; ++f) {
            if (!((fields >> f) & 1))
                continue;
            const ULONG reg = fieldReg(w, f, width);
            ULONG r = 0;
            // Finds the first range that holds the register; r == ranges means none does, and the
            // field stays as it is in each copy.
            while (r < ranges && (reg < starts[r] || reg > ends[r]))
                ++r;
            if (r == ranges)
                continue;
            for (ULONG j = 0; j < copies; ++j) {
                ULONG moved = 0;
                if (!moveInField(reg, deltas[r] + static_cast<LONG>(j) * steps[r], width, &moved))
                    return E_FAIL;
                setFieldReg(first + j * words + i, f, width, moved);
            }
        }
    }
    return S_OK;
}

// Returns one past the highest temporary register the words name, or 0 when they name none:
// registers 3 and 9 give 10. The count is in the units that whole selects, components or whole
// registers.
ULONG euTempRegisterEnd(EuWord *first, EuWord *end, bool whole)
{
    ULONG top = 0;
    const UCHAR *kinds = fieldKinds();
    bool address = false;
    for (EuWord *w = first; w < end; ++w) {
        if (euWordNumber(*w) == EU_NUMBER_SETA)
            address = (w->lo & EU_LO_SETA_ADDRESS) != 0;
        // The callback accepts each register and leaves its number alone, so the walk writes back
        // what it read and its result needs no check.
        eachTempField(kinds, w, whole, address, [&](ULONG reg, ULONG *) {
            if (reg + 1 > top)
                top = reg + 1;
            return true;
        });
    }
    return top;
}

// Turns each word whose source 0 is the given constant component into a MOVIMM of value with the
// same destination. The rest of the operation is dropped, so this suits words that only load the
// constant. REPL r4, c0.0 has the high word 0x00210216; its destination bits 0x10200 joined to the
// MOVIMM form give 0x003F0240, which is MOVIMM r4.
void euInlineConstant(EuWord *first, EuWord *end, ULONG reg, ULONG component, ULONG value)
{
    // The destination (register and class, high bits 7-16) stays.
    constexpr ULONG kDestBits = 0x1FF80u;
    const EuWord movimm = euMovImm(0, 0);
    for (EuWord *w = first; w < end; ++w) {
        const ULONG n = euWordNumber(*w);
        // The source 0 test comes first because the class, register and component bits mean a
        // constant operand only for operations that have that field.
        if (!euNumberHasSource0(n) || euFieldClass(*w, kEuSource0) != EU_CLASS_CONST ||
            euFieldReg(*w, kEuSource0, 8) != reg || euConstComponent(*w) != component)
            continue;
        w->hi = (movimm.hi & ~kDestBits) | (w->hi & kDestBits);
        w->lo = value;
    }
}

// Replays the work code through emit, which writes what should stand in place of each old word; a
// word it does not emit is gone. The old code stays in copyArea for the whole loop, so emit must
// not use that area. A failure returns at once and leaves the code half rebuilt, with count at the
// words emitted so far.
HRESULT scRebuildCode(const ScPatchCall &call, ScRebuildFn emit, void *cookie)
{
    ScPatchState *ps = call.ps;
    const ULONG old = ps->count;
    memcpy(ps->copyArea, ps->code, old * sizeof(EuWord));
    // Saved before the loop because colourIndex is overwritten inside it. Comparing against the
    // changed value could match a second time when the walk reaches the new number.
    const LONG colour = ps->colourIndex;
    ps->count = 0;
    // The walk runs one step past the last word. That extra call, with SC_REBUILD_END and a zero
    // word, lets emit append at the end, and it also renames the index just past the old code.
    for (ULONG i = 0; i <= old; ++i) {
        // Unless emit changes it, old index i lands on the first word emitted for it. If emit puts
        // two words in front of word 3 with nothing inserted earlier, index 3 stays 3 and so
        // covers the inserted words; setting landing to 5 makes it follow the old word instead.
        ULONG landing = ps->count;
        const HRESULT hr = i < old ? emit(call, cookie, i, ps->copyArea[i], &landing)
                                   : emit(call, cookie, SC_REBUILD_END, EuWord{}, &landing);
        if (hr < 0)
            return hr;
        // Checked apart from hr, so a fault recorded in the patch state stops the rebuild even
        // when emit reports success.
        if (ps->fault < 0)
            return ps->fault;
        scRenameInstrIndex(ps, i, call.variant(), landing);
        if (colour >= 0 && static_cast<ULONG>(colour) == i)
            ps->colourIndex = static_cast<LONG>(landing);
    }
    return S_OK;
}

// Rotates the code so that the words from 'from' to the end come first. With 10 words and from =
// 7, words 7-9 become 0-2, words 0-6 become 3-9, and the recorded instruction indexes are shifted
// by 3. When from equals the count nothing moves; beyond it the call fails before touching the
// code.
HRESULT scMoveTailToFront(const ScPatchCall &call, ULONG from)
{
    ScPatchState *ps = call.ps;
    if (from > ps->count)
        return E_FAIL;
    const ULONG n = ps->count - from;
    // The tail has to be saved first, since moving the front part up overwrites it. That move uses
    // memmove because its source and target can overlap.
    memcpy(ps->copyArea, ps->code + from, n * sizeof(EuWord));
    memmove(ps->code + n, ps->code, from * sizeof(EuWord));
    memcpy(ps->code, ps->copyArea, n * sizeof(EuWord));
    scShiftInstrIndexes(ps, call.variant(), n);
    return S_OK;
}

// Adds delta to the hardware register of declared output components placed at threshold or above;
// despite the name it is the output declarations that change. With threshold 4 and delta 4,
// register 6 becomes 10 and register 3 stays. The machine code is not touched, so its registers
// have to be moved separately to stay in step.
void scInputRegShift(ScContext *ctx, ULONG threshold, ULONG delta)
{
    ScOutputDeclBlock &out = ctx->outputs;
    auto shift = [&](ScIoComponent &c) {
        // The sign is tested before the cast: a negative number turned unsigned would be huge and
        // would pass the threshold test.
        if ((c.flags & SC_IOC_PRESENT) && c.hwNumber >= 0 && static_cast<ULONG>(c.hwNumber) >= threshold)
            c.hwNumber += static_cast<LONG>(delta);
    };
    for (ULONG s = 0; s < 9; ++s)
        if (ScIoSlot *slot = ((out.mask >> s) & 1) ? out.slots[s] : nullptr)
            for (ScIoComponent &c : slot->c)
                shift(c);
    // Slots below 9 were handled by the loop above, so a point size there must not be shifted a
    // second time. From slot 9 on, only the point size's first component is moved.
    if (out.pointSizePresent && out.pointSizeSlot >= 9 && out.pointSizeSlot < SC_OUTPUT_SLOTS)
        if (ScIoSlot *slot = out.slots[out.pointSizeSlot])
            shift(slot->c[0]);
}

// Returns the lowest output slot in which no component is declared, or -1 with *hr set; on success
// *hr is not written. The slot counts as taken only once the caller marks a component
// SC_IOC_PRESENT, so a second call before that returns the same slot. A slot that already existed
// keeps its old component contents, and the caller has to fill them in.
LONG scTakeOutputSlot(ScContext *ctx, HRESULT *hr)
{
    ScOutputDeclBlock &out = ctx->outputs;
    for (ULONG s = 0; s < SC_OUTPUT_SLOTS; ++s) {
        const ScIoSlot *slot = out.slots[s];
        bool declared = false;
        // A slot that was never allocated has no components to look at and so counts as free.
        for (ULONG c = 0; slot != nullptr && c < 4; ++c)
            declared = declared || (slot->c[c].flags & SC_IOC_PRESENT);
        if (declared)
            continue;
        if (slot == nullptr) {
            // The mask bit is cleared while the slot pointer is null, so scEnsureDeclSlot does not
            // find the slot marked as in use. The bit is set below, once the slot exists.
            out.mask &= ~(1ull << s);
            if (scEnsureDeclSlot(&out, ctx, s) != S_OK) {
                *hr = E_OUTOFMEMORY;
                return -1;
            }
        }
        // The 64-bit constant keeps the shift defined for slot numbers of 32 and above.
        out.mask |= 1ull << s;
        return static_cast<LONG>(s);
    }
    *hr = E_FAIL;
    // Reached when each slot has a declared component. This is E_FAIL, as opposed to the
    // E_OUTOFMEMORY of a failed allocation.
    return -1;
}
