// The work code's writer and the bookkeeping that keeps branches and
// driver-constant words in step while handlers move instructions: every
// write is checked against the room of the work buffer, and every index
// the compile or a handler recorded is checked against the code before use.
#include "compiler/variant/patch.h"

#include "compiler/core/memory.h"

#include <string.h>

// Only the first failure is kept in ps->fault, and a refused word leaves count as it was. Callers
// may therefore emit a whole routine unchecked and test the fault once at its end, as
// scPatchVertexFormats does.
bool scEmit(ScPatchState *ps, EuWord w)
{
    if (ps->count >= ps->room) {
        if (ps->fault == S_OK)
            ps->fault = E_FAIL;
        return false;
    }
    ps->code[ps->count++] = w;
    return true;
}

// Words written before the buffer filled up stay in the code.
bool scEmitWords(ScPatchState *ps, const EuWord *words, ULONG n)
{
    for (ULONG i = 0; i < n; ++i)
        if (!scEmit(ps, words[i]))
            return false;
    return true;
}

// Opens a gap of n words at index at; with count 10, at 4 and n 2, words 4 to 9 move to 6 to 11.
// The gap holds stale words until the caller fills it, and relocations and driver constants are
// not adjusted here.
bool scInsertAt(ScPatchState *ps, ULONG at, ULONG n)
{
    // Subtracting from room, with count never above it, keeps a huge n from wrapping the sum.
    if (at > ps->count || n > ps->room - ps->count) {
        if (ps->fault == S_OK)
            ps->fault = E_FAIL;
        return false;
    }
    memmove(ps->code + at + n, ps->code + at, (ps->count - at) * sizeof(EuWord));
    ps->count += n;
    return true;
}

HRESULT scCopyRelocations(ScContext *ctx, ScPatchState *ps, ULONG spare)
{
    const ULONG records = ctx->relocCount + spare;
    void *list = nullptr;
    // The 8 extra bytes keep the request above zero when there are no records.
    if (scAlloc(&list, records * 2 * sizeof(ULONG) + 8, ctx) != S_OK)
        return E_OUTOFMEMORY;
    ps->relocs = static_cast<ULONG *>(list);
    ps->relocCount = 0;
    for (ULONG r = 0; r < ctx->relocCount; ++r) {
        const ULONG branch = ctx->relocs[2 * r];
        // A target equal to count is accepted: it is the end of the code. A branch must be an
        // existing word.
        const ULONG target = ctx->relocs[2 * r + 1];
        // A record of the compile that names no instruction of the code.
        if (branch >= ps->count || (target & SC_RELOC_INDEX_MASK) > ps->count)
            return E_FAIL;
        ps->relocs[2 * r] = branch;
        ps->relocs[2 * r + 1] = target & (SC_RELOC_INDEX_MASK | SC_RELOC_WHOLE);
        ++ps->relocCount;
    }
    return S_OK;
}

// Starts a new round of renames; marks left from an earlier round would make scRenameInstrIndex
// skip those entries.
void scClearMoveMarks(ScPatchState *ps, ScShaderOutput *variant)
{
    for (ULONG r = 0; r < ps->relocCount; ++r) {
        ps->relocs[2 * r] &= ~SC_RELOC_BRANCH_MOVED;
        ps->relocs[2 * r + 1] &= ~SC_RELOC_TARGET_MOVED;
    }
    for (ULONG d = 0; d < variant->driverConstCount; ++d)
        variant->driverConsts[d].changed = 0;
}

// The marks let moves be reported one after another. When words 3 and 5 trade places, a target
// renamed from 3 to 5 is not turned back to 3 by the following rename of 5. A descriptor follows
// its first word only, so its remaining words must move with it.
void scRenameInstrIndex(ScPatchState *ps, ULONG oldIndex, ScShaderOutput *variant, ULONG newIndex)
{
    for (ULONG r = 0; r < ps->relocCount; ++r) {
        ULONG &branch = ps->relocs[2 * r];
        ULONG &target = ps->relocs[2 * r + 1];
        if (!(branch & SC_RELOC_BRANCH_MOVED) && branch == oldIndex)
            branch = newIndex | SC_RELOC_BRANCH_MOVED;
        if (!(target & SC_RELOC_TARGET_MOVED) && (target & SC_RELOC_INDEX_MASK) == oldIndex)
            target = (target & SC_RELOC_WHOLE) | newIndex | SC_RELOC_TARGET_MOVED;
    }
    for (ULONG d = 0; d < variant->driverConstCount; ++d) {
        ScDriverConstant &dc = variant->driverConsts[d];
        if (dc.codeIndex == oldIndex && dc.changed == 0) {
            dc.codeIndex = newIndex;
            dc.changed = 1;
        }
    }
}

void scShiftInstrIndexes(ScPatchState *ps, ScShaderOutput *variant, ULONG delta)
{
    for (ULONG r = 0; r < ps->relocCount; ++r) {
        // Adding to the whole record keeps the flag bits only while the index plus delta stays
        // inside the index bits.
        ps->relocs[2 * r] += delta;
        ps->relocs[2 * r + 1] += delta;
    }
    for (ULONG d = 0; d < variant->driverConstCount; ++d)
        variant->driverConsts[d].codeIndex += delta;
    if (ps->colourIndex >= 0)
        ps->colourIndex += static_cast<LONG>(delta);
}

HRESULT scApplyRelocations(EuWord *code, const ScPatchState *ps)
{
    for (ULONG r = 0; r < ps->relocCount; ++r) {
        const ULONG branch = ps->relocs[2 * r] & ~SC_RELOC_BRANCH_MOVED;
        const ULONG target = ps->relocs[2 * r + 1] & SC_RELOC_INDEX_MASK;
        if (branch >= ps->count || target > ps->count)
            return E_FAIL;
        // Offsets count words from the branch itself: a branch at 10 to target 4 gets -6.
        const LONG offset = static_cast<LONG>(target) - static_cast<LONG>(branch);
        if (ps->relocs[2 * r + 1] & SC_RELOC_WHOLE) {
            code[branch].lo = static_cast<ULONG>(offset);
            continue;
        }
        // The offset field is signed, so its positive limit is one less than its negative one.
        if (offset < -(1 << (EU_BRANCH_OFFSET_BITS - 1)) || offset >= (1 << (EU_BRANCH_OFFSET_BITS - 1)))
            return E_FAIL;
        euSetBranchOffset(&code[branch], static_cast<ULONG>(offset));
    }
    return S_OK;
}

HRESULT scAddDriverConstant(const ScPatchCall &call, ULONG kind, ULONG index, ULONG count, ULONG selector,
                            ULONG option)
{
    ScShaderOutput *v = call.variant();
    // The words must already be emitted when they are recorded, and ps->extra caps the
    // descriptors.
    if (v->driverConsts == nullptr || v->driverConstCount >= call.ps->extra || index + count > call.ps->count)
        return E_FAIL;
    v->driverConsts[v->driverConstCount++] = {kind, index, count, 0, selector, option};
    return S_OK;
}
