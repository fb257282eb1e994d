// Registers and component masks: input/output registers, the components an
// operand reads, and swizzle arithmetic.
#include "compiler/core/components.h"

namespace
{
// Linear search by key, bounded by both used and capacity. It dereferences ctx->work unchecked, so
// callers test that first. The result points into the list's own storage.
const ScIndexedArray *findArray(const ScContext *ctx, ULONG key)
{
    const ScGrowList &list = ctx->work->indexedRegs;
    const ScIndexedArray *a = static_cast<const ScIndexedArray *>(list.data);
    for (ULONG i = 0; a != nullptr && i < list.used && i < list.capacity; ++i)
        if (a[i].key == key)
            return &a[i];
    return nullptr;
}

// Texture-class writes: their results may land on components their write
// mask does not name.
bool writesBeyondMask(ULONG op)
{
    const ULONG low = EU_OP_LOW(op);
    return (low >= 0x1F00 && low <= 0x1F7F) || low == 0x1034 || low == 0x1039 || low == 0x103A;
}
} // namespace

// A relative input or output operand is tested against one side only, chosen by EU_F_INDEXED_DEST.
// Any other operand has to fall in the range of the indexed array the instruction names; without a
// work record or a matching array the answer is false.
bool scIsIoRegister(const EuInstr *instr, const ScContext *ctx, ULONG reg)
{
    if (instr->flags2 & EU_F2_RELATIVE_IO)
        return (instr->flags & EU_F_INDEXED_DEST) ? scIsOutputRegister(reg) : scIsInputRegister(reg);
    if (reg < SC_REG_STREAM_BASE || ctx->work == nullptr)
        return false;
    const ScIndexedArray *a = findArray(ctx, instr->indexedArray);
    if (a == nullptr)
        return false;
    // Both biases give array 0 the same first register, 0x3F4A00; only the stride differs. Array 2
    // starts at 0x3F4A80 in a geometry shader and at 0x3F4C00 elsewhere.
    ULONG first = scIsGeometry(ctx) ? (a->arrayNumber + 0xFD28u) * 64 : (a->arrayNumber + 16202u) * 256;
    ULONG span = scIsGeometry(ctx) ? 64 : 256;
    return reg >= first && reg - first <= span;
}

ULONG scRelativeBaseRegister(const EuInstr *instr, const ScContext *ctx, ULONG component)
{
    const ULONG c = component & 3;
    if (instr->flags2 & EU_F2_RELATIVE_IO) {
        const bool output = (instr->flags & EU_F_INDEXED_DEST) != 0;
        ScIoSlot *const *slots = output ? ctx->outputs.slots : ctx->inputs.slots;
        const ULONG count = output ? SC_OUTPUT_SLOTS : SC_INPUT_SLOTS;
        // Slots are scanned upwards, so the lowest declared one wins. Input slot 3 with component
        // 2 gives SC_REG_INPUT_BASE + 14.
        for (ULONG s = 0; s < count; ++s)
            if (slots[s] != nullptr && (slots[s]->c[c].flags & SC_IOC_PRESENT))
                return (output ? SC_REG_OUTPUT_BASE : SC_REG_INPUT_BASE) + 4 * s + c;
        return 0;
    }
    if (ctx->work == nullptr)
        return 0;
    const ScIndexedArray *a = findArray(ctx, instr->indexedArray);
    if (a == nullptr)
        return 0;
    // Geometry arrays add the base unscaled and ignore the component. Elsewhere a base counts
    // four-component registers: array 1, base 2, component 3 lies 3 + 256 + 8 = 267 past
    // SC_REG_STREAM_BASE.
    if (scIsGeometry(ctx))
        return a->base + 64 * a->arrayNumber + SC_REG_STREAM_BASE;
    return c + 256 * a->arrayNumber + 4 * a->base + SC_REG_STREAM_BASE;
}

void scWebComponentMask(ScContext *ctx, LONG web)
{
    ScWork *w = ctx->work;
    if (w == nullptr || w->currentClass < 0 || w->currentClass >= SC_REG_CLASSES)
        return;
    ScDefUseSet &set = w->defUse[w->currentClass];
    if (web < 0 || static_cast<ULONG>(web) >= set.webCount)
        return;
    ScWeb *wb = static_cast<ScWeb *>(scPoolAt(&set.webs, static_cast<ULONG>(web)));
    if (!scIsGeometry(ctx)) {
        wb->compMask = 15;
        return;
    }
    // The definition chain, bounded by the definitions there are. A value
    // live on entry, and a write that may reach components outside its
    // mask (texture-class and the other special writes), hold every
    // component; so does a web whose definitions name none.
    ULONG mask = static_cast<ULONG>(wb->compMask) & 15, steps = 0;
    for (LONG d = wb->firstDef; d >= 0 && static_cast<ULONG>(d) < set.defCount && steps++ < set.defCount;) {
        const ScDef *def = static_cast<const ScDef *>(scPoolAt(&set.defs, static_cast<ULONG>(d)));
        // The entry marker is compared before anything reads through def->instr, and scIsRealInstr
        // guards the opcode read in the same way.
        const bool whole = def->instr == scDefEntry() || (def->writeKind & SC_WK_SPECIAL) ||
                           (scIsRealInstr(def->instr) && writesBeyondMask(def->instr->opcode));
        mask |= whole ? 15 : def->writeMask & 15;
        d = def->nextOfWeb;
    }
    wb->compMask = static_cast<LONG>(mask != 0 ? mask : 15);
}

// Zero adds nothing to the OR, so in a geometry shader the definitions alone decide the mask.
// scWebComponentMask keeps the bits already set, so a larger start value would never shrink.
LONG scWebStartMask(const ScContext *ctx)
{
    return scIsGeometry(ctx) ? 0 : 15;
}

// The tests run from special to general: opcodes that read the whole source, then EU_ITMS, then
// texture-unit instructions with their mask in flag bits 16 to 19. What remains maps the
// components it works on through the source's swizzle.
ULONG scSourceReadMask(ULONG source, const EuInstr *instr)
{
    const ULONG op = instr->opcode;
    const ULONG low = EU_OP_LOW(op);
    if (low == 0x1000 || low == 0x1001 || (low >= 0x1F00 && low <= 0x1F7F) || low == 0x1034 ||
        low == 0x1039 || low == 0x103A || op == 0x80021FA0 || op == 0x80021FB0 || op == 0x80021FC0)
        return 15;
    if (op == EU_ITMS)
        return instr->dst.writeMask & 15;
    if (op & EU_OP_TEXTURE_UNIT)
        return (instr->flags >> 16) & 15;
    // A dot product reads a fixed number of components whatever it writes. EU_DP3 with swizzle 0,
    // 0, 1, 3 looks at the first three selectors and yields mask 3.
    ULONG comps = instr->dst.writeMask & 15;
    if (op == EU_DP4)
        comps = 15;
    else if (op == EU_DP3)
        comps = 7;
    else if (op == EU_DP2)
        comps = 3;
    ULONG mask = 0;
    for (ULONG c = 0; c < 4; ++c)
        if (comps & (1u << c))
            mask |= 1u << (instr->src[source % 3].swizzle[c] & 3);
    return mask;
}

// Only selectors of written components count: select 2, 0, 3, 1 with write mask 5 uses selectors 2
// and 3 and gives 12.
ULONG scSwizzleReadMask(const ULONG select[4], ULONG writeMask)
{
    ULONG mask = 0;
    for (ULONG c = 0; c < 4; ++c)
        if (writeMask & (1u << c))
            mask |= 1u << (select[c] & 3);
    return mask;
}

ULONG scSwizzleComponents(const ULONG select[4])
{
    return scSwizzleReadMask(select, 15);
}

ULONG scByteSwizzleComponents(const UCHAR select[4])
{
    ULONG mask = 0;
    for (ULONG c = 0; c < 4; ++c)
        mask |= 1u << (select[c] & 3);
    return mask;
}

// Component c's selector sits in bits 2c and 2c + 1, and higher bits are ignored. 0xE4 selects
// each component once and gives 15; 0 gives 1.
ULONG scPackedSwizzleComponents(ULONG packed)
{
    ULONG mask = 0;
    for (ULONG c = 0; c < 4; ++c)
        mask |= 1u << ((packed >> (2 * c)) & 3);
    return mask;
}

// Packs the set components into the low fields and repeats the last one in the rest. Mask 10 gives
// selectors 1, 3, 3, 3, which is 0xFD. An empty mask returns 0, the same result as mask 1.
ULONG scMaskToSwizzle(ULONG mask)
{
    mask &= 15;
    if (mask == 0)
        return 0;
    ULONG swizzle = 0, field = 0, last = 0;
    for (ULONG c = 0; c < 4; ++c)
        if (mask & (1u << c)) {
            swizzle |= c << (2 * field++);
            last = c;
        }
    for (; field < 4; ++field)
        swizzle |= last << (2 * field);
    return swizzle;
}
