// The SM4 token parser: the loop over the program, the operand decoders and
// the decode handlers of the SM4 and private rows. Tokens come from the
// application, so every read is bounded by the instruction's own length (and
// that by the stream), and every register number is checked before it
// indexes a table.
#include "compiler/frontend/sm4_parser.h"

#include "compiler/core/components.h"
#include "compiler/core/il_list.h"
#include "compiler/core/pool.h"

namespace
{

constexpr ULONG kExtended = 0x80000000u;
constexpr ULONG kMaxDests = 2;
constexpr ULONG kNoAddressSlot = 11; // an address operand has no address operand of its own

// Index representations of the operand token.
constexpr ULONG kIndexImmediate = 0;
constexpr ULONG kIndexRelative = 2;
constexpr ULONG kIndexImmediateRelative = 3;

// The low option word's bit that turns multiplies and divides by powers of two into shifts.
constexpr ULONG kOptPow2Shifts = 0x10000000u;

ULONG componentField(ULONG token)
{
    return token & 3; // 0 none, 1 one, 2 four
}
ULONG selectionMode(ULONG token)
{
    return (token >> 2) & 3; // 0 mask, 1 swizzle, 2 select-1
}
ULONG indexDimension(ULONG token)
{
    return (token >> 20) & 3;
}
ULONG indexRepresentation(ULONG token, ULONG index)
{
    return (token >> (22 + 3 * index)) & 7;
}

// 64-bit indices and a third index have no place in the IL operand records.
bool indicesSupported(ULONG token)
{
    ULONG dim = indexDimension(token);
    if (dim > 2)
        return false;
    for (ULONG i = 0; i < dim; ++i) {
        ULONG r = indexRepresentation(token, i);
        if (r != kIndexImmediate && r != kIndexRelative && r != kIndexImmediateRelative)
            return false;
    }
    return true;
}

// Record of a source slot: sources, their address operands, the destination's.
IlSource *sourceRecord(IlInstr *node, ULONG slot)
{
    if (slot < IL_MAX_SOURCES)
        return &node->src[slot];
    if (slot < 2 * IL_MAX_SOURCES)
        return &node->srcAddr[slot - IL_MAX_SOURCES];
    return &node->dstAddr;
}

ULONG sm4Modifier(ULONG extToken)
{
    if ((extToken & 0x3F) == 0)
        return 0;
    switch ((extToken >> 6) & 0xFF) {
    case 1:
        return 1; // negate
    case 2:
        return 11; // absolute value
    case 3:
        return 12; // negated absolute value
    default:
        return 0;
    }
}

bool isPowerOfTwo(ULONG v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

ULONG log2Floor(ULONG v)
{
    ULONG r = 0;
    while (v >>= 1)
        ++r;
    return r;
}

// An immediate source whose components under mask are all nonzero powers of two.
bool isPowerOfTwoImmediate(const IlSource &s, ULONG mask)
{
    if (s.type != IL_REG_IMMEDIATE32 || (s.flags & IL_SRC_RELATIVE))
        return false;
    for (ULONG c = 0; c < 4; ++c)
        if ((mask & (1u << c)) && !isPowerOfTwo(s.imm[c]))
            return false;
    return true;
}

void immediatesToLog2(IlSource *s)
{
    for (ULONG &v : s->imm)
        if (v != 0)
            v = log2Floor(v);
}

// Value words of declarations: source 0's immediate words x, y, z.
ULONG &value(IlInstr *node, ULONG component)
{
    return node->src[0].imm[component];
}

bool decodeDests(ScTokenCursor *c, IlInstr *node, ULONG count)
{
    if (count > kMaxDests)
        return false;
    for (ULONG d = 0; d < count; ++d)
        if (!scDecodeSm4Operand(c, &node->dst[d], node, node->control))
            return false;
    return true;
}

bool decodeSources(ScTokenCursor *c, IlInstr *node, ULONG count)
{
    if (count > IL_MAX_SOURCES)
        return false;
    for (ULONG s = 0; s < count; ++s)
        if (!scDecodeSm4Source(c, node, s))
            return false;
    return true;
}

} // namespace

int scDecodeSm4Operand(ScTokenCursor *c, IlDest *d, IlInstr *node, ULONG control)
{
    ULONG token = 0;
    if (!scNextToken(c, &token) || !indicesSupported(token))
        return 0;
    d->type = ilSm4OperandType((token >> 12) & 0xFF);
    if (componentField(token) == 1)
        d->writeMask = 1;
    else if (selectionMode(token) == 1 || selectionMode(token) == 2)
        d->writeMask = 15;
    else
        d->writeMask = (token >> 4) & 15;
    d->relative = 0;
    ULONG ext = 0;
    if ((token & kExtended) && !scNextToken(c, &ext))
        return 0; // a destination has no modifier: the token is only stepped over
    const ULONG dim = indexDimension(token);
    if (dim == 0)
        d->reg = 0;
    for (ULONG i = 0; i < dim; ++i) {
        const ULONG rep = indexRepresentation(token, i);
        ULONG index = 0;
        if (rep != kIndexRelative && !scNextToken(c, &index))
            return 0;
        if (rep == kIndexImmediate) {
            if (i == 0 && (d->type == IL_REG_INDEXABLE_TEMP || d->type == IL_REG_CONSTANT_BUFFER)) {
                d->slot = index;
            } else {
                d->reg = index;
                if (i == 1 && index == 0 && d->type == IL_REG_CONSTANT_BUFFER)
                    node->context->work->workFlags |= SC_WF_SM4_OPERAND;
            }
            continue;
        }
        d->reg = index;
        if (!scDecodeSm4Source(c, node, SC_SM4_SLOT_DEST_ADDR))
            return 0;
        d->relative = 1;
    }
    d->resultMod = ((control >> 2) & 1) | (((control >> 4) & 1) << 1) | (((control >> 3) & 1) << 2);
    node->operandFlags |= IL_OPF_DEST;
    return 1;
}

int scDecodeSm4Source(ScTokenCursor *c, IlInstr *node, ULONG slot)
{
    ULONG token = 0;
    if (slot > SC_SM4_SLOT_DEST_ADDR || !scNextToken(c, &token) || !indicesSupported(token))
        return 0;
    IlSource *s = sourceRecord(node, slot);
    if (slot >= IL_MAX_SOURCES)
        *s = IlSource{}; // an address operand is written whole
    s->flags &= ~IL_SRC_RELATIVE;
    s->modifier = 0;
    s->slot = 0;
    s->word14 = 0;
    s->type = ilSm4OperandType((token >> 12) & 0xFF);

    const ULONG comps = componentField(token);
    const ULONG mode = selectionMode(token);
    ULONG swizzle = 0xE4; // x, y, z, w
    if (comps == 1)
        swizzle = 0;
    else if (mode == 1)
        swizzle = (token >> 4) & 0xFF;
    else if (mode == 2)
        swizzle = ((token >> 4) & 3) * 0x55;
    else if (mode == 0 && ((token >> 4) & 15) != 0)
        swizzle = scMaskToSwizzle((token >> 4) & 15);
    for (ULONG k = 0; k < 4; ++k)
        s->select[k] = (swizzle >> (2 * k)) & 3;

    const ULONG dim = indexDimension(token);
    // A one-component immediate keeps its extended token after the value.
    const bool modifierAfterValue = dim == 0 && s->type == IL_REG_IMMEDIATE32 && comps == 1;
    ULONG ext = 0;
    if ((token & kExtended) && !modifierAfterValue) {
        if (!scNextToken(c, &ext))
            return 0;
        s->modifier = sm4Modifier(ext);
    }

    const ULONG addrSlot = slot < IL_MAX_SOURCES ? slot + IL_MAX_SOURCES : kNoAddressSlot;
    if (dim == 0) {
        if (s->type == IL_REG_IMMEDIATE32) {
            if (comps == 1) {
                ULONG v = 0;
                if (!scNextToken(c, &v))
                    return 0;
                s->imm[0] = s->imm[1] = s->imm[2] = s->imm[3] = v;
            } else {
                for (ULONG &v : s->imm)
                    if (!scNextToken(c, &v))
                        return 0;
            }
        } else {
            s->reg = 0;
        }
    }
    const bool inputSlot = s->type == IL_REG_INPUT && scIsGeometry(node->context);
    for (ULONG i = 0; i < dim; ++i) {
        const ULONG rep = indexRepresentation(token, i);
        ULONG index = 0;
        if (rep != kIndexRelative && !scNextToken(c, &index))
            return 0;
        if (i == 0) {
            if (rep == kIndexImmediate) {
                if (s->type == IL_REG_INDEXABLE_TEMP || s->type == IL_REG_CONSTANT_BUFFER || inputSlot)
                    s->slot = index;
                else
                    s->reg = index;
                continue;
            }
            (dim == 1 ? s->reg : s->slot) = index;
            if (!scDecodeSm4Source(c, node, addrSlot))
                return 0;
            s->flags |= IL_SRC_RELATIVE;
            s->modHigh = dim == 2 ? 1 : 0;
        } else {
            s->reg = index;
            if (rep == kIndexImmediate)
                continue;
            if (!scDecodeSm4Source(c, node, addrSlot))
                return 0;
            s->flags |= IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND;
            s->modHigh = 0;
        }
    }
    if ((token & kExtended) && modifierAfterValue) {
        if (!scNextToken(c, &ext))
            return 0;
        s->modifier = sm4Modifier(ext);
    }
    if (slot < IL_MAX_SOURCES)
        node->operandFlags |= IL_OPF_SRC(slot);
    return 1;
}

int ilDecodeSM4Generic(ScOptions *, ScTokenCursor *c, IlInstr *node, ULONG *dstCount, ULONG *srcCount)
{
    return decodeDests(c, node, *dstCount) && decodeSources(c, node, *srcCount);
}

int ilDecodeSm4Udiv(ScOptions *o, ScTokenCursor *c, IlInstr *node, ULONG *dstCount, ULONG *srcCount)
{
    if (!ilDecodeSM4Generic(o, c, node, dstCount, srcCount))
        return 0;
    // A quotient alone by a power of two is a shift.
    if ((o->optL & kOptPow2Shifts) && node->dst[1].type == IL_REG_NULL &&
        isPowerOfTwoImmediate(node->src[1], node->dst[0].writeMask)) {
        immediatesToLog2(&node->src[1]);
        node->opcode = IL_OP_SM4_USHR;
    }
    return 1;
}

int ilDecodeSm4Umul(ScOptions *o, ScTokenCursor *c, IlInstr *node, ULONG *dstCount, ULONG *srcCount)
{
    if (!ilDecodeSM4Generic(o, c, node, dstCount, srcCount))
        return 0;
    if (!(o->optL & kOptPow2Shifts) || node->dst[0].type != IL_REG_NULL)
        return 1;
    // The low half alone of a product by a power of two is a shift.
    const ULONG mask = node->dst[1].writeMask;
    ULONG imm;
    if (isPowerOfTwoImmediate(node->src[1], mask))
        imm = 1;
    else if (isPowerOfTwoImmediate(node->src[0], mask))
        imm = 0;
    else
        return 1;
    immediatesToLog2(&node->src[imm]);
    node->dst[0] = node->dst[1];
    node->dst[1].reg = 0;
    node->dst[1].writeMask = 0;
    node->opcode = IL_OP_SM4_ISHL;
    if (imm == 0) {
        IlSource t = node->src[0];
        node->src[0] = node->src[1];
        node->src[1] = t;
        t = node->srcAddr[0];
        node->srcAddr[0] = node->srcAddr[1];
        node->srcAddr[1] = t;
        for (ULONG &sel : node->src[1].select)
            sel = 0;
    }
    return 1;
}

int ilDecodeSm4DclResource(ScOptions *, ScTokenCursor *c, IlInstr *node, ULONG *, ULONG *)
{
    ScContext *ctx = node->context;
    value(node, 0) = node->control & 0xF;         // dimension
    value(node, 2) = (node->control >> 5) & 0xFF; // sample count (opcode-token bits 16-23)
    if (!scDecodeSm4Operand(c, &node->dst[0], node, node->control) || !scNextToken(c, &value(node, 1)))
        return 0;
    const ULONG reg = node->dst[0].reg;
    if (reg >= SC_TEX_FETCH_ENTRIES)
        return 0;
    if ((value(node, 0) == 4 || value(node, 0) == 9) && ctx->msResourceCount != 0xFF)
        ++ctx->msResourceCount;
    ScTexFetchEntry &e = ctx->texFetch[reg];
    if (e.sizeSlot == 0xFFFF)
        e.sizeSlot = ctx->nextResourceSlot++;
    return 1;
}

int ilDecodeSm4DclConstantBuffer(ScOptions *, ScTokenCursor *c, IlInstr *node, ULONG *, ULONG *)
{
    value(node, 0) = node->control & 1; // access pattern
    return scDecodeSm4Operand(c, &node->dst[0], node, node->control);
}

int ilDecodeSm4Dcl(ScOptions *, ScTokenCursor *c, IlInstr *node, ULONG *, ULONG *)
{
    value(node, 0) = node->control & 0xF; // sampler mode or interpolation mode
    return scDecodeSm4Operand(c, &node->dst[0], node, node->control);
}

int ilDecodeSm4DclSystemValue(ScOptions *o, ScTokenCursor *c, IlInstr *node, ULONG *dstCount, ULONG *srcCount)
{
    return ilDecodeSm4Dcl(o, c, node, dstCount, srcCount) && scNextToken(c, &value(node, 1));
}

int ilDecodeSm4DclIndexRange(ScOptions *o, ScTokenCursor *c, IlInstr *node, ULONG *, ULONG *)
{
    if (!scDecodeSm4Operand(c, &node->dst[0], node, node->control) || !scNextToken(c, &value(node, 0)))
        return 0;
    if (node->dst[0].type != IL_REG_INPUT)
        return 1;
    const ULONG capacity = sizeof(o->inputIndexRanges) / sizeof(o->inputIndexRanges[0]);
    if (o->inputIndexRangeCount >= capacity)
        return 0;
    o->inputIndexRanges[o->inputIndexRangeCount++] = node->dst[0].reg;
    return 1;
}

int ilDecodeSm4DclPrimitive(ScOptions *, ScTokenCursor *, IlInstr *node, ULONG *, ULONG *)
{
    value(node, 0) = node->control & 0x3F;
    return 1;
}

int ilDecodeSm4DclIndexableTemp(ScOptions *, ScTokenCursor *c, IlInstr *node, ULONG *, ULONG *)
{
    // Array number, register count, component count; the array is declared
    // whole-register (mask 15), so the component count is only stepped over.
    IlDest &d = node->dst[0];
    d.type = IL_REG_INDEXABLE_TEMP;
    d.writeMask = 15;
    node->operandFlags |= IL_OPF_DEST;
    ULONG components = 0;
    return scNextToken(c, &d.slot) && scNextToken(c, &d.reg) && scNextToken(c, &components);
}

int ilDecodeSm4DclCount(ScOptions *, ScTokenCursor *c, IlInstr *node, ULONG *, ULONG *)
{
    return scNextToken(c, &value(node, 0));
}

int ilDecodeSm4ReturnType(ScOptions *o, ScTokenCursor *c, IlInstr *node, ULONG *dstCount, ULONG *srcCount)
{
    node->extra[0] = node->control & 3;
    return ilDecodeSM4Generic(o, c, node, dstCount, srcCount);
}

namespace
{

// Nesting of SWITCH blocks: each open SWITCH with the last CASE chained to it.
struct SwitchStack {
    IlInstr *switches[SC_SM4_SWITCH_DEPTH];
    IlInstr *lastCase[SC_SM4_SWITCH_DEPTH];
    ULONG depth;
};

bool followNesting(SwitchStack *st, IlInstr *node)
{
    switch (node->opcode) {
    case IL_OP_SM4_SWITCH:
        if (st->depth >= SC_SM4_SWITCH_DEPTH)
            return false;
        st->switches[st->depth] = node;
        st->lastCase[st->depth] = nullptr;
        ++st->depth;
        return true;
    case IL_OP_SM4_ENDSWITCH:
        if (st->depth == 0)
            return false;
        --st->depth;
        return true;
    case IL_OP_SM4_CASE: {
        if (st->depth == 0)
            return false;
        const ULONG top = st->depth - 1;
        if (st->lastCase[top] == nullptr)
            st->switches[top]->firstCase = node;
        else
            st->lastCase[top]->nextCase = node;
        st->lastCase[top] = node;
        return true;
    }
    default:
        return true;
    }
}

// A fresh node appended to the list, with the fields every SM4 node starts with.
IlInstr *appendNode(ScContext *ctx, IlInstr **tail, ULONG opcode, ULONG control)
{
    IlInstr *node = scNewIlInstr(ctx);
    if (node == nullptr || scInsertIlInstr(node, ctx, tail, 0) != S_OK)
        return nullptr;
    if (node->poolIndex == 0)
        ctx->ilHead = node;
    *tail = node;
    node->kind = ctx->version >> 16;
    node->context = ctx;
    node->opcode = opcode;
    node->control = control;
    node->operandFlags = 0;
    node->pred.flags &= ~IL_PRED_ON;
    node->nodeFlags = (node->nodeFlags & ~IL_NODE_VECTOR) | (scIsGeometry(ctx) ? IL_NODE_VECTOR : 0);
    node->customClass = 0;
    return node;
}

} // namespace

HRESULT scParseSM4Tokens(ScOptions *o, ScContext *ctx, const ULONG *tokens, ULONG tokenCount)
{
    if (o == nullptr || ctx == nullptr || ctx->work == nullptr || tokens == nullptr || tokenCount < 2)
        return E_INVALIDARG;
    ScWork *w = ctx->work;
    // The list's head is the pool's first node; an unused pool has no list yet.
    IlInstr *tail = scPoolUsed(&ctx->ilPool) != 0 ? ctx->ilHead : nullptr;
    while (tail != nullptr && tail->next != nullptr)
        tail = tail->next;

    // Instruction tokens: the length token counts both header tokens.
    const LONG n0 = static_cast<LONG>(tokens[1] - 2);
    if (static_cast<ULONG>(n0) > SC_SM4_BIG_PROGRAM)
        w->featureByte |= SC_FEAT_SM4_LONG;
    if (n0 <= 0)
        return appendNode(ctx, &tail, IL_OP_SM4_RET, 0) != nullptr ? S_OK : E_OUTOFMEMORY;
    if (static_cast<ULONG>(n0) > tokenCount - 2)
        return E_INVALIDARG; // the program claims more tokens than it was given

    SwitchStack nesting;
    nesting.depth = 0;
    ULONG remaining = static_cast<ULONG>(n0);
    const ULONG *pos = tokens + 2;
    while (remaining > 0) {
        const ULONG token = *pos;
        const ULONG opcode = ilOpcodeFromSm4Token(token);
        const bool custom = opcode == IL_OP_SM4_CUSTOMDATA;
        ULONG length;
        if (custom) {
            if (remaining < 2)
                return E_INVALIDARG;
            length = pos[1];
            if (length < 2)
                return E_INVALIDARG; // the block length counts its two header tokens
        } else {
            length = (token >> 24) & 0x7F;
        }
        if (length == 0 || length > remaining)
            return E_INVALIDARG;
        remaining -= length;
        const ULONG customClass = token >> 11;
        if (custom && customClass != IL_CUSTOMDATA_ICB) {
            pos += length; // comments, debug information and the like make no node
            continue;
        }

        IlInstr *node = appendNode(ctx, &tail, opcode, (token >> 11) & 0x1FFF);
        if (node == nullptr)
            return E_OUTOFMEMORY;
        if (custom)
            node->customClass = customClass;
        const IlOpcodeInfo *row = nullptr;
        if (scLookupOpcode(opcode, &row) != S_OK || row->decode == nullptr)
            return E_INVALIDARG;

        ScTokenCursor c{pos, pos + length};
        if (custom) {
            // Immediate constant buffer: the data stays in the client's stream.
            node->customLength = length - 2;
            node->customData = pos + 2;
            w->icbData = pos + 2;
            w->icbVectorCount = (length - 2) / 4;
            c.pos = pos + length - 1;
        } else if (token & kExtended) {
            ULONG ext = 0;
            do {
                if (!scNextToken(&c, &ext))
                    return E_INVALIDARG;
                if ((ext & 0x3F) == 1) // sample controls: u, v, w texel offsets
                    node->dst[0].texOffsets = (ext >> 9) & 0xFFF;
            } while (ext & kExtended);
        }

        ULONG dstCount = row->dstCount;
        ULONG srcCount = row->srcCount;
        // The decoder must take the instruction whole: tokens left over
        // would be operands the row does not have.
        if (!row->decode(o, &c, node, &dstCount, &srcCount) || c.pos != pos + length - 1)
            return E_INVALIDARG;
        if (!followNesting(&nesting, node))
            return E_INVALIDARG;
        if (node->opcode == IL_OP_SM4_DCL_TEMPS)
            w->count16 = static_cast<USHORT>(node->src[0].imm[0]);
        pos += length;
    }
    return nesting.depth == 0 ? S_OK : E_INVALIDARG;
}

// The pipeline's parse step for SM4 programs.
HRESULT scParseSM4Tokens(ScContext *ctx)
{
    if (ctx == nullptr || ctx->work == nullptr)
        return E_INVALIDARG;
    return scParseSM4Tokens(ctx->options, ctx, ctx->work->tokens, ctx->work->tokenCount);
}
