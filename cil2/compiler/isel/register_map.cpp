// Register mapping between the IL and the EU side: IL registers to EU operand
// kinds and register numbers (declaring the slots they touch), and EU
// operands to hardware operands after register allocation.
//
// Every register index that selects a declaration slot, a constant map entry,
// a constant bank, a loop-counter block or an address register is checked
// against its table here: an index past it maps to nothing (0), and the
// instruction is refused.
#include "compiler/isel/isel.h"

#include "compiler/core/passes.h"
#include "compiler/core/registers.h"
#include "compiler/core/web_index.h"

namespace
{

// Serves both sides of register allocation. Before it, scMapSourceRegister turns an IL operand
// into an EU kind and number and, as a side effect, declares input and output slots, sets their
// usages and marks constant registers as taken. After it, scMapSourceOperand replaces general and
// predicate numbers by the colour of their web and passes on or splits the other kinds. Geometry
// shaders number whole registers, the other shaders single components with four to a register, and
// both functions rely on that same packing. A mapper returns 1 when the operand was mapped and 0
// when it has no mapping.
ULONG version(const ScContext *ctx)
{
    return ctx->version & 0xFFFF;
}

// Null when the slot has no record yet. setUsage and implicitInput accept that null, so their
// callers can pass the result straight on.
ScIoComponent *component(ScContext *ctx, bool input, ULONG slot, ULONG c)
{
    ScIoSlot *s = input ? ctx->inputs.slots[slot] : ctx->outputs.slots[slot];
    return s != nullptr ? &s->c[c & 3] : nullptr;
}

// Replaces the usage and the six-bit usage index kept in the upper flag bits. The flags below the
// index, such as declared or interpolated, survive.
void setUsage(ScIoComponent *comp, ULONG usage, ULONG index)
{
    if (comp == nullptr)
        return;
    comp->usage = usage;
    comp->flags = static_cast<USHORT>((comp->flags & ((1u << SC_IOC_USAGE_INDEX_SHIFT) - 1)) |
                                      ((index & 0x3F) << SC_IOC_USAGE_INDEX_SHIFT));
}

// An input a pixel shader below 3.0 reads without a declaration (all of
// them in versions 1.x) is interpolated: the pixel-input order numbers it by
// its usage like a declared one. Nothing marks it for the division.
void implicitInput(ScIoComponent *comp, ULONG usage, ULONG index)
{
    if (comp == nullptr || (comp->flags & SC_IOC_DECLARED))
        return;
    setUsage(comp, usage, index);
    comp->flags |= SC_IOC_INTERPOLATED;
}

void declare(ScContext *ctx, bool input, ULONG slot, const ScOperandDesc *d)
{
    ScRegRecord r{0, d->component & 3, d->mask};
    scMarkDeclComponents(ctx, slot, &r, input ? 1 : 0);
}

// A general register of a declaration slot.
void ioRegister(ScContext *ctx, bool input, ULONG slot, const ScOperandDesc *d, ScEuOperand *out)
{
    const bool vector = scIsGeometry(ctx);
    out->kind = EU_KIND_GENERAL;
    out->reg =
        input ? scInputReg(slot, d->component & 3, vector) : scOutputReg(slot, d->component & 3, vector);
}

// Marks constant register r of the table used: its four slots on first use,
// counted in the context's taken-register count.
void useConstRegister(ScContext *ctx, ULONG r)
{
    ScConstGroup &g = ctx->constTable->groups[r >> 4];
    const ULONG word = (r >> 3) & 1, bits = 0xFu << (4 * (r & 7));
    if ((g.usedMask[word] & bits) != bits) {
        g.usedMask[word] |= bits;
        ++ctx->constRegsTaken;
    }
    ctx->constantsInUse = 1;
}

// Outside geometry shaders the number is packed as 4 * reg + component: z of register 5 becomes
// 22, which scMapSourceOperand splits again into register 5 and component 2.
ULONG constOperand(ScContext *ctx, ULONG reg, ULONG c, ScEuOperand *out)
{
    if (reg >= SC_CONST_SEARCH_GROUPS * 16u)
        return 0;
    useConstRegister(ctx, reg);
    out->kind = EU_KIND_CONST;
    out->reg = scIsGeometry(ctx) ? reg : 4 * reg + (c & 3);
    return 1;
}

// The constant register an integer, boolean or third-file constant is bound to.
LONG mappedConstant(const ScContext *ctx, ULONG type, ULONG reg)
{
    if (reg >= 16)
        return -1;
    switch (type) {
    case IL_REG_CONSTINT:
        return ctx->intConstMap[reg];
    case IL_REG_CONSTBOOL:
        return ctx->boolConstMap[reg];
    default:
        return ctx->icbConstMap[reg];
    }
}

// Each function that uses a loop counter gets one block of SC_LOOP_BLOCK_REGS registers on first
// use and keeps it. Within the block, a nesting depth above 1 moves the counter up by depth - 1,
// so nested loops do not share one: at depth 3 register 0 of block 0 has offset 2.
ULONG loopCounter(ScContext *ctx, const ScOperandDesc *d, ScEuOperand *out)
{
    ScWork *w = ctx->work;
    ScFunction *f = w->isel.function < ctx->functionCount ? &w->functions[w->isel.function] : nullptr;
    if (f == nullptr || d->reg >= SC_LOOP_BLOCK_REGS)
        return 0;
    if (f->loopCounterSlot < 0) {
        // Each block must stay below the link registers.
        if (!scLoopBlockFits(w->isel.loopSlots))
            return static_cast<ULONG>(scSelectionFail(ctx, E_NOTIMPL));
        f->loopCounterSlot = static_cast<LONG>(w->isel.loopSlots++);
    }
    const ULONG s = static_cast<ULONG>(f->loopCounterSlot), depth = w->isel.loopDepth;
    ULONG offset = SC_LOOP_BLOCK_REGS * s + d->reg;
    if (depth != 0)
        offset += depth - 1;
    if (offset >= SC_LOOP_BLOCKS * SC_LOOP_BLOCK_REGS)
        return static_cast<ULONG>(scSelectionFail(ctx, E_NOTIMPL));
    out->kind = EU_KIND_GENERAL;
    if (scIsGeometry(ctx))
        out->reg = SC_REG_LOOP_VECTOR + offset;
    else
        out->reg = SC_REG_LOOP_SCALAR + 4 * offset + (depth != 0 ? (d->component & 3) : 3);
    return 1;
}

// A bank with flag 4 lies in the constant file as a whole, from firstRegister on. Otherwise
// scConstBankRange looks for a range holding the element: with a range that starts at element 8
// and is based at register 40, element 10 reads register 42. An immediate buffer without such a
// range falls back to firstRegister, while an ordinary buffer is refused.
ULONG constantBuffer(ScContext *ctx, const ScOperandDesc *d, ScEuOperand *out, bool immediate)
{
    const ULONG bankIndex = d->slot; // the immediate constant buffer reads as buffer 15
    if (bankIndex >= ctx->constBankCount || ctx->constBanks == nullptr)
        return 0;
    ScConstBank &bank = ctx->constBanks[bankIndex];
    // Only a buffer mapped into the constant file, or a range of it, is read
    // in place; the others are loaded by source legalisation first.
    ULONG first = bank.firstRegister, position = first + d->reg;
    if (!(bank.flags & 0x4u)) {
        const LONG k = scConstBankRange(&bank, d->reg);
        if (k < 0 && !immediate)
            return 0;
        if (k >= 0) {
            first = bank.rangeBase[k];
            position = first + (d->reg - bank.rangeStart[k]);
        }
    }
    if (position >= SC_CONST_SEARCH_GROUPS * 16u)
        return 0;
    bank.flags |= 0x1u;
    // Marks the whole run from the base up to the register read, not just that one. With base 20
    // and element 3, registers 20 to 23 are taken.
    for (ULONG r = first; r <= position; ++r)
        useConstRegister(ctx, r);
    out->kind = EU_KIND_CONST;
    out->reg = scIsGeometry(ctx) ? position : 4 * position + (d->component & 3);
    return 1;
}

// The indexed input range whose array record has the operand's slot index as key.
ULONG indexedRange(ScContext *ctx, const ScOperandDesc *d, ScEuOperand *out)
{
    const ScGrowList &list = ctx->work->arrays;
    const ScArrayRecord *records = static_cast<const ScArrayRecord *>(list.data);
    for (ULONG r = 0; records != nullptr && r < list.used; ++r) {
        if (records[r].words[0] != d->slot)
            continue;
        out->kind = EU_KIND_GENERAL;
        out->reg = scIsGeometry(ctx) ? SC_REG_STREAM_BASE + 64 * r + d->reg
                                     : SC_REG_STREAM_BASE + 256 * r + 4 * d->reg + (d->component & 3);
        return d->reg < 64 ? 1 : 0;
    }
    return 0;
}

// Texture coordinate set i, in the input slot two past it; recorded, a
// component no declaration named becomes the set's implicit input.
ULONG texcoordInput(ScContext *ctx, const ScOperandDesc *d, ULONG i, ULONG c, ULONG record, ScEuOperand *out)
{
    if (i + 2 >= SC_INPUT_SLOTS)
        return 0;
    ioRegister(ctx, true, i + 2, d, out);
    if (record) {
        declare(ctx, true, i + 2, d);
        ScIoComponent *comp = component(ctx, true, i + 2, c);
        // A component that already has a usage, for example from a declaration, keeps it.
        if (comp != nullptr && comp->usage == SC_USAGE_NONE)
            implicitInput(comp, SC_USAGE_TEXCOORD, i);
    }
    return 1;
}

} // namespace

// With record 0, ordinary inputs, texture coordinates and IL_REG_MISCTYPE are mapped without being
// declared. Outputs, IL_REG_EXTRA_INPUT and IL_REG_HW_INPUT are declared whatever record says, so
// mapping one of them changes the context even when only its number is wanted.
ULONG scMapSourceRegister(ScContext *ctx, const ScOperandDesc *d, ScEuOperand *out, ULONG record)
{
    const bool vector = scIsGeometry(ctx);
    const bool pixel = scIsPixel(ctx);
    const ULONG i = d->reg, c = d->component & 3;
    switch (d->type) {
    case IL_REG_TEMP:
        // The program's and the compiler's temporaries lie below the second
        // counter's space; of that space only what selection took for its
        // IL code.
        if (i >= kScSecondCounterTemps.first && !scIsSecondTempOfIl(ctx, i))
            return 0;
        out->kind = EU_KIND_GENERAL;
        out->reg = scTempReg(i, c, vector);
        return 1;
    case IL_REG_INPUT: {
        // In 2.x pixel shaders inputs 0 and 1 keep their slots and higher ones move up by 12, so
        // input 2 uses slot 14. This keeps them off the texture coordinates, which start at slot
        // 2.
        ULONG slot = i;
        if (pixel && version(ctx) >= 0x200 && version(ctx) < 0x300 && i > 1)
            slot = i + 12;
        if (slot >= SC_INPUT_SLOTS)
            return 0;
        ioRegister(ctx, true, slot, d, out);
        if (vector) {
            // The vertex index of a geometry input stays inside the input space.
            if (d->slot >= (SC_REG_INPUT_END - SC_REG_INPUT_BASE) / 32)
                return 0;
            // Each vertex has 32 registers, so vertex 2 starts 64 past the first. The check above
            // keeps the vertex index from leaving the input space.
            out->reg += 32 * d->slot;
        }
        if (record) {
            declare(ctx, true, slot, d);
            if (pixel && version(ctx) < 0x300) {
                // Marks an undeclared colour as interpolated. The setUsage that follows gives the
                // colour usage to a declared component too, which implicitInput leaves alone.
                implicitInput(component(ctx, true, slot, c), SC_USAGE_COLOR, i);
                setUsage(component(ctx, true, slot, c), SC_USAGE_COLOR, i);
            }
        }
        return 1;
    }
    case IL_REG_CONST:
        return constOperand(ctx, i, c, out);
    case IL_REG_CONSTINT:
    case IL_REG_CONSTBOOL:
    case IL_REG_CONST_FILE3: {
        const LONG s = mappedConstant(ctx, d->type, i);
        if (s < 0)
            return 0;
        // A boolean is always read from x of the register it is bound to, whatever component was
        // asked for.
        return constOperand(ctx, static_cast<ULONG>(s), d->type == IL_REG_CONSTBOOL ? 0 : c, out);
    }
    case IL_REG_ADDR:
        // One register type has two meanings: a texture coordinate in pixel shaders from 1.4 on,
        // an address register otherwise.
        if (pixel && version(ctx) >= 0x104)
            return texcoordInput(ctx, d, i, c, record, out);
        if (i >= kScAddressRegs.end - kScAddressRegs.first)
            return 0;
        out->kind = EU_KIND_GENERAL;
        out->reg = vector ? SC_REG_ADDR_VECTOR + i : SC_REG_ADDR_SCALAR + 4 * i + c;
        return 1;
    case IL_REG_RASTOUT:
        if (i >= SC_OUTPUT_SLOTS)
            return 0;
        ioRegister(ctx, false, i, d, out);
        declare(ctx, false, i, d);
        // Before 3.0 a vertex shader does not declare its outputs, so the register number alone
        // fixes the usage.
        if (scIsVertex(ctx) && version(ctx) < 0x300) {
            ScIoComponent *comp = component(ctx, false, i, c);
            if (i == 0)
                setUsage(comp, SC_USAGE_POSITION, 0);
            else if (i == 1)
                setUsage(comp, (ctx->options->clientFlags & 0x2) ? 37 : SC_USAGE_FOG, 0);
            else if (i == 2)
                setUsage(comp, SC_USAGE_POINT_SIZE, 0);
            else if (i == 15)
                setUsage(comp, 33, 0);
        }
        return 1;
    case IL_REG_ATTROUT: {
        static const ULONG kColorSlots[4] = {3, 4, 13, 14};
        // Before 3.0 the four colours are spread over slots 3, 4, 13 and 14, around the texture
        // coordinates in 5 to 12; a higher number falls back to slot 3. From 3.0 on the number is
        // the slot.
        ULONG slot = version(ctx) >= 0x300 ? i : (i < 4 ? kColorSlots[i] : 3);
        if (slot >= SC_OUTPUT_SLOTS)
            return 0;
        ioRegister(ctx, false, slot, d, out);
        declare(ctx, false, slot, d);
        setUsage(component(ctx, false, slot, c), SC_USAGE_COLOR, i);
        return 1;
    }
    case IL_REG_TEXCRDOUT: {
        // Before 3.0 the eight coordinate sets go to slots 5 to 12. Later the type serves as a
        // general output, whose number is the slot and whose usage is not set here.
        const bool legacy = version(ctx) < 0x300;
        const ULONG slot = legacy ? i + 5 : i;
        if (slot >= SC_OUTPUT_SLOTS || (legacy && i >= 8))
            return 0;
        ioRegister(ctx, false, slot, d, out);
        if (legacy) {
            setUsage(component(ctx, false, slot, c), SC_USAGE_TEXCOORD, i);
            ctx->work->workFlags |= SC_WF_TEXCOORD_OUTPUTS;
            // Bit 0 says that the set is written, bits 1 to 4 which components are. Writing z
            // alone gives 8 | 1 = 9, and a full geometry write gives 0x1F. The limit of 8 sets
            // checked above also bounds this index.
            ctx->work->samplerFlags[i] |=
                static_cast<USHORT>(0x1u | (vector ? (d->mask & 0xF) << 1 : 2u << c));
        }
        declare(ctx, false, slot, d);
        return 1;
    }
    case IL_REG_COLOROUT:
        if (i >= SC_OUTPUT_SLOTS)
            return 0;
        ioRegister(ctx, false, i, d, out);
        declare(ctx, false, i, d);
        setUsage(component(ctx, false, i, c), SC_USAGE_COLOR, i);
        return 1;
    case IL_REG_DEPTHOUT: {
        // Depth is a single value, so a copy of the description is forced to x; the caller's own
        // stays unchanged.
        ScOperandDesc x = *d;
        x.component = 0;
        x.mask = 1;
        ioRegister(ctx, false, 8, &x, out);
        declare(ctx, false, 8, &x);
        setUsage(component(ctx, false, 8, 0), SC_USAGE_DEPTH, 0);
        return 1;
    }
    case IL_REG_LOOP:
        return loopCounter(ctx, d, out);
    case IL_REG_MISCTYPE:
        if (i + 10 >= SC_INPUT_SLOTS)
            return 0;
        ioRegister(ctx, true, i + 10, d, out);
        if (record)
            declare(ctx, true, i + 10, d);
        return 1;
    case IL_REG_LABEL:
        return 1;
    case IL_REG_PREDICATE:
        out->kind = EU_KIND_PREDICATE;
        out->reg = vector ? i : scPredicateReg(i, d->component);
        // The check is made on the mapped number, since in scalar form it also depends on the
        // component.
        return scIsPredicateNumber(out->reg) ? 1 : 0;
    case IL_REG_EXTRA_OUTPUT:
        if (i + 16 >= SC_OUTPUT_SLOTS)
            return 0;
        ioRegister(ctx, false, i + 16, d, out);
        setUsage(component(ctx, false, i + 16, c), 6, i);
        declare(ctx, false, i + 16, d);
        return 1;
    case IL_REG_EXTRA_INPUT:
        if (i + 14 >= SC_INPUT_SLOTS)
            return 0;
        ioRegister(ctx, true, i + 14, d, out);
        setUsage(component(ctx, true, i + 14, c), 6, i);
        declare(ctx, true, i + 14, d);
        ctx->shaderFlags |= 0x40u;
        return 1;
    case IL_REG_IMMEDIATE32:
        out->kind = EU_KIND_IMMEDIATE;
        return 1;
    case IL_REG_SPECIAL:
        out->kind = EU_KIND_SPECIAL;
        out->reg = i;
        return 1;
    case IL_REG_STAGE_TEXCOORD:
        return texcoordInput(ctx, d, i, c, record, out);
    case IL_REG_HW_INPUT: {
        if (i + 32 >= SC_INPUT_SLOTS)
            return 0;
        ioRegister(ctx, true, i + 32, d, out);
        ScIoComponent *comp = component(ctx, true, i + 32, c);
        ScIoComponent *from = component(ctx, true, i, c);
        setUsage(comp, 31, i);
        if (comp != nullptr) {
            // Slot i + 32 is a second view of input i. It is marked for perspective, unlike an
            // implicit input, and takes over the centroid flag of input i so that both views are
            // sampled at the same place.
            comp->flags |= SC_IOC_INTERPOLATED | SC_IOC_PERSPECTIVE;
            comp->flags = static_cast<USHORT>((comp->flags & ~SC_IOC_CENTROID) |
                                              (from != nullptr ? from->flags & SC_IOC_CENTROID : 0));
        }
        declare(ctx, true, i + 32, d);
        return 1;
    }
    case IL_REG_SM4_OUTPUT:
        if (i >= SC_OUTPUT_SLOTS)
            return 0;
        ioRegister(ctx, false, i, d, out);
        declare(ctx, false, i, d);
        return 1;
    case IL_REG_CONSTANT_BUFFER:
        return constantBuffer(ctx, d, out, false);
    case IL_REG_IMMEDIATE_CB:
        return constantBuffer(ctx, d, out, true);
    case IL_REG_PRIMITIVE_ID:
        out->kind = EU_KIND_SPECIAL;
        out->reg = 8;
        // The stored word is odd and therefore nonzero even for register 0.
        ctx->work->isel.primitiveIdWord = 2 * i + 1;
        return 1;
    case IL_REG_NULL:
        // This kind passes through scMapSourceOperand with its number unchanged; no colour is
        // looked up for it.
        out->kind = EU_KIND_INDEXED;
        out->reg = i;
        return 1;
    case IL_REG_COVERAGE_MASK:
        ioRegister(ctx, false, 7, d, out);
        declare(ctx, false, 7, d);
        setUsage(component(ctx, false, 7, c), 34, 0);
        ctx->shaderFlags |= 0x400u;
        return 1;
    case IL_REG_STREAM_OUTPUT:
        return indexedRange(ctx, d, out);
    default:
        return 0;
    }
}

// Uses the web index when the work area has one and searches the definition tables otherwise. A
// web without a colour counts as not found, and then *color is left untouched, so callers set
// their default beforehand.
bool scOperandDefinitionColor(ScContext *ctx, LONG kind, ULONG reg, const EuInstr *instr, ULONG read,
                              ULONG *color)
{
    // The definition that reaches the operand (read 1) or that the
    // instruction makes (read 0), in the tables of the operand's class, and
    // the colour the allocators gave its web.
    if (ctx->work == nullptr || (kind != EU_KIND_GENERAL && kind != EU_KIND_PREDICATE))
        return false;
    const ULONG regClass = kind == EU_KIND_GENERAL ? 0 : 1;
    ScDefUseSet *set = scDefUseOf(ctx, regClass);
    const ScWebIndex *index = ctx->work->webIndex;
    const LONG web = index != nullptr ? scWebIndexFind(index, regClass, read, reg, instr)
                                      : scLookupDefWebIn(set, read ? 1 : 0, reg, instr);
    const ScWeb *w = scWebIn(set, web);
    const bool found = w != nullptr && w->color >= 0;
    if (found)
        *color = static_cast<ULONG>(w->color);
    return found;
}

ULONG scMapSourceOperand(ScContext *ctx, LONG kind, ULONG value, const EuInstr *instr, ULONG read,
                         ScHwOperand *out)
{
    const bool vector = scIsGeometry(ctx);
    out->component = 0;
    switch (kind) {
    case EU_KIND_GENERAL: {
        out->kind = 2;
        ULONG reg = value, shift = 0;
        // The operand of a definition names the first component of the result, but an instruction
        // may leave that one unwritten, and then it has no web. The lookup therefore moves to the
        // lowest written component and takes the shift back out of the colour. With channels 0xC
        // the shift is 2; a web coloured 10 gives component (2 - 2) & 3 = 0.
        if (!read && !vector) {
            // Look up the first component the instruction really writes.
            const ULONG low = EU_OP_LOW(instr->opcode);
            if (instr->opcode & EU_OP_TEXTURE_UNIT) {
                const ULONG channels = (instr->texWord >> 25) & 0xF;
                shift = channels != 0 ? static_cast<ULONG>(__builtin_ctz(channels)) : 0;
                reg += shift;
            } else if (low == 0x1039 || low == 0x103A) {
                const ULONG mask = instr->dst.writeMask & 0xF;
                shift = mask != 0 ? static_cast<ULONG>(__builtin_ctz(mask)) : 0;
                // Here the shifted component wraps within its group of four: register 21 with a
                // shift of 3 becomes 20, not 24.
                reg = (reg & ~3u) | (((reg & 3) + shift) & 3);
            }
        }
        ULONG color = 0;
        if (scOperandDefinitionColor(ctx, kind, reg, instr, read, &color)) {
            out->reg = color;
            out->component = vector ? 0 : ((color & 3) - shift) & 3;
            return 1;
        }
        if (instr->opcode == EU_ITMS && !vector) {
            // If the named component has no coloured web, the other three of the group are tried
            // in turn. A hit at distance k has k subtracted, so that the component again refers to
            // the operand's own register.
            for (ULONG k = 1; k < 4; ++k) {
                const ULONG r = (reg & ~3u) | (((reg & 3) + k) & 3);
                if (scOperandDefinitionColor(ctx, kind, r, instr, read, &color)) {
                    out->reg = color;
                    out->component = ((color & 3) - k) & 3;
                    return 1;
                }
            }
        }
        // An operand without a coloured web still counts as mapped and gets register 0.
        out->reg = 0;
        return 1;
    }
    case EU_KIND_PREDICATE: {
        out->kind = 0;
        const ULONG defaultPredicate = vector ? SC_PRED_DEFAULT_IL : SC_PRED_DEFAULT_SCALAR;
        ULONG color = 0;
        // The default predicate has the fixed hardware number 7 and is never looked up among the
        // colours.
        if (value == defaultPredicate)
            out->reg = 7;
        else
            out->reg = scOperandDefinitionColor(ctx, kind, value, instr, read, &color) ? color : 0;
        return 1;
    }
    case EU_KIND_SPECIAL:
    case EU_KIND_INPUT_ALT:
        out->kind = 1;
        out->reg = value;
        return 1;
    case EU_KIND_INDEXED:
        out->kind = 2;
        out->reg = value;
        return 1;
    case EU_KIND_HW_PREDICATE:
        out->kind = 0;
        out->reg = value;
        return 1;
    case EU_KIND_CONST:
    case EU_KIND_INDEXED_CONST:
        out->kind = 3;
        // Undoes the packing of constOperand and constantBuffer: 22 becomes register 5, component
        // 2.
        out->reg = vector ? value : value / 4;
        out->component = vector ? 0 : value & 3;
        return 1;
    default:
        return 0;
    }
}

// Instructions without the inline-source bit are emitted as they stand. With it, a constant
// operand is first copied to a temporary: source 0 if it is constant, otherwise source 1. The
// instruction passed in is changed by this, so a caller must not expect its old sources
// afterwards.
int iselEmitOpConstSafe(ScContext *ctx, IlInstr *instr, EuInstr **cursor, ULONG word)
{
    if (word & EU_OP_INLINE_SRC1) {
        auto constant = [](ULONG type) {
            return type == IL_REG_CONST || type == IL_REG_CONSTANT_BUFFER || type == IL_REG_IMMEDIATE_CB;
        };
        if (constant(instr->src[0].type)) {
            if (iselSourceToTemp(ctx, instr, 0, cursor) < 0)
                return 0;
        } else if (constant(instr->src[1].type)) {
            if (iselSourceToTemp(ctx, instr, 1, cursor) < 0)
                return 0;
        }
    }
    return iselEmitOp(instr, word, cursor);
}
