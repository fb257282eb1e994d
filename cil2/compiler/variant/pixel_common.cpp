// Services of the pixel patch handlers: the routine writer, declaration
// lookups by register and the slot records of added inputs.
#include "compiler/variant/pixel_patch.h"

#include "compiler/core/decl.h"

#include <string.h>

// Stops at the first word scEmit refuses and returns false; the words before it are not taken
// back, so callers give up the build with E_FAIL.
bool scEmitRoutine(ScPatchState *ps, const ScRoutineWord *routine, ULONG n)
{
    for (ULONG i = 0; i < n; ++i)
        if (!scEmit(ps, routine[i].w))
            return false;
    return true;
}

// end is one past the highest register used, while temps counts groups of four: end 9 gives (9 +
// 3) / 4 = 3, covering registers 0-11. The count is only ever raised.
void scCoverTemporaries(ScPatchState *ps, ULONG end)
{
    const ULONG regs = (end + 3) / 4;
    if (ps->temps < regs)
        ps->temps = regs;
}

namespace
{

// Returns the register of the matching component itself, not of the slot's x. A usage not found, a
// component without a register and a number above 0xFF all give -1.
template <typename Block> LONG registerOf(const Block &block, ULONG usage, ULONG usageIndex)
{
    ULONG slot = 0, comp = 0;
    if (!scFindDeclByUsage(&block, &slot, &comp, usage, usageIndex))
        return -1;
    const ScIoSlot *s = block.slots[slot];
    if (s == nullptr || s->c[comp].hwNumber < 0 || s->c[comp].hwNumber > 0xFF)
        return -1;
    return s->c[comp].hwNumber;
}

} // namespace

LONG scInputRegisterOf(const ScInputDeclBlock &block, ULONG usage, ULONG usageIndex)
{
    return registerOf(block, usage, usageIndex);
}

LONG scOutputRegisterOf(const ScOutputDeclBlock &block, ULONG usage, ULONG usageIndex)
{
    return registerOf(block, usage, usageIndex);
}

LONG scLinkRegister(const ScContext *ctx, ULONG k)
{
    // Linked inputs sit in the slots from 32 up, so link 2 is slot 34.
    const ULONG s = 32 + k;
    if (k >= ctx->inputLinkCount || s >= SC_INPUT_SLOTS || !((ctx->inputs.mask >> s) & 1))
        return -1;
    const ScIoSlot *slot = ctx->inputs.slots[s];
    if (slot == nullptr || slot->c[0].hwNumber < 0 || slot->c[0].hwNumber > 0xFF)
        return -1;
    return slot->c[0].hwNumber;
}

// Rounds down to the start of the group of four before shifting, and fails unless all four
// registers fit: register 14 becomes 12, or 16 with 4 inputs added at 8.
LONG scLinkInput(const ScPatchCall &call, ULONG k)
{
    const LONG reg = scLinkRegister(call.ctx, k);
    if (reg < 0)
        return -1;
    const ULONG moved = scShiftedInput(call.ps, static_cast<ULONG>(reg) & ~3u);
    return moved + 3 <= 0xFF ? static_cast<LONG>(moved) : -1;
}

ULONG scShiftedInput(const ScPatchState *ps, ULONG reg)
{
    return ps->addedInputs != 0 && reg >= ps->firstAddedInput ? reg + ps->addedInputs : reg;
}

// Undoes scShiftedInput: with 4 registers added at 8, 12 goes back to 8. The added registers 8-11
// have no declared number and come back unchanged.
ULONG scDeclaredInput(const ScPatchState *ps, ULONG reg)
{
    return ps->addedInputs != 0 && reg >= ps->firstAddedInput + ps->addedInputs ? reg - ps->addedInputs : reg;
}

// Returns the slot index, or -1 with *hr set; on success *hr is left untouched.
LONG scAddInputSlot(ScContext *ctx, ULONG usage, ULONG reg, ULONG components, HRESULT *hr)
{
    ScInputDeclBlock &in = ctx->inputs;
    for (ULONG s = 0; s < 32; ++s) {
        if (((in.mask >> s) & 1) || in.slots[s] != nullptr)
            continue;
        void *rec = scTakeSlotRecord(ctx);
        if (rec == nullptr) {
            *hr = E_OUTOFMEMORY;
            return -1;
        }
        ScIoSlot *slot = static_cast<ScIoSlot *>(rec);
        memset(slot, 0, sizeof(*slot));
        // Components past the requested count keep no usage and register -1, so register lookups
        // pass over them.
        for (ULONG c = 0; c < 4; ++c) {
            ScIoComponent &k = slot->c[c];
            k.usage = SC_USAGE_NONE;
            k.hwNumber = -1;
            k.moveIndex = -1;
            k.link[0] = k.link[1] = 0xFFFF;
            if (c < components) {
                k.flags = SC_IOC_PRESENT | SC_IOC_DECLARED;
                k.usage = usage;
                k.hwNumber = static_cast<LONG>(reg + c);
            }
        }
        in.slots[s] = slot;
        in.mask |= 1ull << s;
        return static_cast<LONG>(s);
    }
    *hr = E_FAIL;
    return -1;
}

// Returns one past the highest declared register, 0 when there is none; the result is not rounded
// to a group of four.
ULONG scInputRegisterEnd(const ScInputDeclBlock &block)
{
    ULONG end = 0;
    for (ULONG s = 0; s < SC_INPUT_SLOTS; ++s) {
        const ScIoSlot *slot = ((block.mask >> s) & 1) ? block.slots[s] : nullptr;
        for (ULONG c = 0; slot != nullptr && c < 4; ++c)
            if ((slot->c[c].flags & SC_IOC_PRESENT) && slot->c[c].hwNumber >= 0 &&
                static_cast<ULONG>(slot->c[c].hwNumber) + 1 > end)
                end = static_cast<ULONG>(slot->c[c].hwNumber) + 1;
    }
    return end;
}
