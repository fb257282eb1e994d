// The Direct3D 9 token parser: the loop over the stream, the parameter-token
// decoders and the decode handlers of the Direct3D 9 rows. Tokens come from
// the application, so every read is bounded by the cursor's end and every
// operand index is checked before it indexes a record.
#include "compiler/frontend/d3d9_parser.h"

#include "compiler/core/il_list.h"
#include "compiler/core/pool.h"
#include "compiler/core/registers.h"

namespace
{

constexpr ULONG kParam = 0x80000000u;

ULONG major(const ScContext *ctx)
{
    return (ctx->version >> 8) & 0xFF;
}
ULONG majorMinor(const ScContext *ctx)
{
    return ctx->version & 0xFFFF;
}

ULONG regType(ULONG token)
{
    return ((token >> 28) & 7) | (((token >> 11) & 3) << 3);
}

ULONG regNumber(ULONG token, ULONG type)
{
    return (token & 0x7FF) + (type == IL_REG_PREDICATE ? IL_PREDICATE_BASE : 0);
}

// An explicit relative-address token: register, one selector for all four
// components, type.
void decodeAddress(ULONG token, IlSource *addr)
{
    ULONG comp = (token >> 16) & 3;
    ULONG type = regType(token);
    *addr = IlSource{};
    ilSetSourceOperand(addr, 0, type, 0, regNumber(token, type), comp, comp, comp, comp);
}

// Destination that must not carry an address token.
bool decodeDestNoAddress(ScOptions *o, ScTokenCursor *c, IlInstr *node)
{
    ULONG token = 0;
    ULONG wantsAddr = 0;
    return scNextToken(c, &token) && scDecodeD3D9Dest(o, token, node, &wantsAddr) && !wantsAddr;
}

} // namespace

int scDecodeD3D9Dest(ScOptions *o, ULONG token, IlInstr *node, ULONG *wantsAddr)
{
    *wantsAddr = 0;
    if (!(token & kParam))
        return 0;
    const ScContext *ctx = node->context;
    IlDest &d = node->dst[0];
    node->operandFlags |= IL_OPF_DEST;
    d.relative = (token >> 13) & 1;
    d.writeMask = (token >> 16) & 0xF;
    d.type = regType(token);
    d.resultMod = (token >> 20) & 0xF;
    d.shift = (token >> 24) & 0xF;
    d.reg = regNumber(token, d.type);
    // A relative destination starts with an empty address operand; its token,
    // when one follows, fills it.
    if (d.relative)
        node->dstAddr = IlSource{};
    if (d.relative && scIsVertex(ctx) && major(ctx) >= 3)
        *wantsAddr = 1;
    if (d.type == IL_REG_ATTROUT)
        d.resultMod |= 1;
    if ((o->chipFeatures & 0x300) && node->opcode == 19 && (scIsVertex(ctx) || scIsPixel(ctx)) && major(ctx) < 3)
        d.resultMod |= 1;
    return 1;
}

int scDecodeD3D9Source(ULONG token, IlInstr *node, ULONG i, ULONG *wantsAddr)
{
    *wantsAddr = 0;
    if (!(token & kParam) || i >= IL_MAX_SOURCES)
        return 0;
    const ScContext *ctx = node->context;
    IlSource &s = node->src[i];
    node->operandFlags |= IL_OPF_SRC(i);
    s.type = regType(token);
    for (ULONG c = 0; c < 4; ++c)
        s.select[c] = (token >> (16 + 2 * c)) & 3;
    s.modifier = (token >> 24) & 0xF;
    if (token & 0x2000) {
        s.flags |= IL_SRC_RELATIVE;
        node->srcAddr[i] = IlSource{}; // filled by its token, or a0.x in vs_1_1
    } else {
        s.flags &= ~IL_SRC_RELATIVE;
    }
    s.modHigh = (token >> 14) & 3;
    s.reg = regNumber(token, s.type);
    s.usage = 0;
    if ((token & 0x2000) && ((scIsVertex(ctx) && major(ctx) >= 2) || (scIsPixel(ctx) && major(ctx) >= 3)))
        *wantsAddr = 1;
    return 1;
}

int scDecodeD3D9Predicate(ULONG token, IlInstr *node)
{
    if (!(token & kParam))
        return 0;
    node->pred.flags |= IL_PRED_ON;
    node->pred.reg = (token & 0x7FF) + IL_PREDICATE_BASE;
    node->pred.swizzle = (token >> 16) & 0xFF;
    if (token & 0x0D000000u)
        node->pred.flags |= IL_PRED_NEGATE;
    else
        node->pred.flags &= ~IL_PRED_NEGATE;
    return 1;
}

int ilDecodeNone(ScOptions *, ScTokenCursor *, IlInstr *, ULONG *, ULONG *)
{
    return 1;
}
int ilDecodeInvalid(ScOptions *, ScTokenCursor *, IlInstr *, ULONG *, ULONG *)
{
    return 0;
}

int ilDecodeD3D9Generic(ScOptions *o, ScTokenCursor *c, IlInstr *node, ULONG *, ULONG *dstAddrCount)
{
    ULONG token = 0;
    ULONG wantsAddr = 0;
    if (!scNextToken(c, &token) || !scDecodeD3D9Dest(o, token, node, &wantsAddr))
        return 0;
    if (wantsAddr) {
        if (!scNextToken(c, &token))
            return 0;
        decodeAddress(token, &node->dstAddr);
        *dstAddrCount = 1;
    }
    return 1;
}

int ilDecodeD3D9Def(ScOptions *o, ScTokenCursor *c, IlInstr *node, ULONG *, ULONG *dstAddrCount)
{
    if (!decodeDestNoAddress(o, c, node))
        return 0;
    for (ULONG i = 0; i < 4; ++i)
        if (!scNextToken(c, &node->src[0].imm[i]))
            return 0;
    *dstAddrCount = 0;
    return 1;
}

int ilDecodeD3D9Defb(ScOptions *o, ScTokenCursor *c, IlInstr *node, ULONG *, ULONG *)
{
    return decodeDestNoAddress(o, c, node) && scNextToken(c, &node->src[0].imm[0]);
}

int ilDecodeD3D9ByteSelect(ScOptions *o, ScTokenCursor *c, IlInstr *node, ULONG *, ULONG *)
{
    ULONG token = 0;
    ULONG wantsAddr = 0;
    if (!scNextToken(c, &token) || !scDecodeD3D9Dest(o, token, node, &wantsAddr))
        return 0;
    if (!scNextToken(c, &token) || !scDecodeD3D9Source(token, node, 0, &wantsAddr))
        return 0; // an address request of source 0 is dropped
    if (!scNextToken(c, &token))
        return 0;
    for (ULONG i = 0; i < 4; ++i)
        node->src[0].select[i] = (token >> (8 * i)) & 0xFF;
    return 1;
}

int ilDecodeD3D9Dcl(ScOptions *o, ScTokenCursor *c, IlInstr *node, ULONG *, ULONG *)
{
    ULONG decl = 0;
    if (!scNextToken(c, &decl))
        return 0;
    node->src[0].imm[0] = decl;
    if (!decodeDestNoAddress(o, c, node))
        return 0;
    if (node->dst[0].type == IL_REG_SAMPLER) {
        ScContext *ctx = node->context;
        const ULONG slots = sizeof(ctx->samplerTypes) / sizeof(ctx->samplerTypes[0]);
        if (node->dst[0].reg >= slots)
            return 0;
        ctx->samplerTypes[node->dst[0].reg] = (decl >> 27) & 0xF;
    }
    return 1;
}

namespace
{

// A source the program may not name: a vertex shader's output register, or a
// relative read of a register that cannot be indexed (a temporary), through
// something that is no address register (a0 in vertex shaders, aL in both),
// or where the version has no address operand.
bool badSource(const ScContext *ctx, const IlInstr *node, ULONG i)
{
    const IlSource &s = node->src[i];
    const bool vertex = scIsVertex(ctx);
    if (vertex && node->opcode <= IL_OP_D3D9_LAST &&
        (s.type == IL_REG_RASTOUT || s.type == IL_REG_ATTROUT || s.type == IL_REG_TEXCRDOUT))
        return true;
    if (!(s.flags & IL_SRC_RELATIVE))
        return false;
    if (s.type == IL_REG_TEMP)
        return true;
    if (!vertex && major(ctx) < 3)
        return true;
    const ULONG addr = node->srcAddr[i].type;
    return !(addr == IL_REG_LOOP || (vertex && addr == IL_REG_ADDR));
}

// Sources of one instruction, their address operands and the co-issue fix-up.
HRESULT readSources(ScContext *ctx, ScTokenCursor *c, IlInstr *node, const IlOpcodeInfo *row,
                    ULONG instrToken, ULONG dstAddrCount)
{
    if (row->srcCount == 0)
        return S_OK;
    ULONG n = scD3D9SourceCount(instrToken, row->srcCount, ctx->version, row->dstCount + dstAddrCount);
    if ((node->pred.flags & IL_PRED_ON) && n > 0)
        --n;
    for (ULONG i = 0; i < n; ++i) {
        ULONG token = 0;
        ULONG wantsAddr = 0;
        if (!scNextToken(c, &token) || !scDecodeD3D9Source(token, node, i, &wantsAddr))
            return E_INVALIDARG;
        if (wantsAddr) {
            if (!scNextToken(c, &token))
                return E_INVALIDARG;
            decodeAddress(token, &node->srcAddr[i]);
            --n;
        } else if ((node->src[i].flags & IL_SRC_RELATIVE) && scIsVertex(ctx) && majorMinor(ctx) <= 0x0101) {
            ilSetSourceOperand(&node->srcAddr[i], 0, IL_REG_ADDR, 0, 0, 0, 0, 0, 0); // a0.x
        }
        if (badSource(ctx, node, i))
            return E_INVALIDARG;
    }
    return S_OK;
}

// A co-issued ps_1_x instruction reads the values from before its partner:
// when it reads the register the previous instruction writes, that
// instruction writes a fresh temporary and a MOV after the pair copies it.
HRESULT coissueFixup(ScContext *ctx, IlInstr *node, IlInstr **prev, IlInstr **tail)
{
    IlInstr *p = *prev;
    *prev = node;
    if (!scIsPixel(ctx) || major(ctx) >= 2 || !(node->nodeFlags & IL_NODE_COISSUE) || p == nullptr)
        return S_OK;
    for (ULONG i = 0; i < IL_MAX_SOURCES; ++i) {
        if (!(node->operandFlags & IL_OPF_SRC(i)) || node->src[i].reg != p->dst[0].reg ||
            node->src[i].type != p->dst[0].type)
            continue;
        IlInstr *mov = scNewIlInstr(ctx);
        if (mov == nullptr)
            return E_OUTOFMEMORY;
        ULONG temp = scNewTempReg(ctx);
        mov->opcode = IL_OP_MOV;
        mov->control = 0;
        mov->operandFlags = IL_OPF_DEST | IL_OPF_SRC(0);
        mov->pred.flags = 0;
        mov->nodeFlags &= ~IL_NODE_COISSUE;
        mov->dst[0] = p->dst[0];
        mov->dstAddr = p->dstAddr;
        mov->dst[0].resultMod = 0;
        mov->dst[0].shift = 0;
        ilSetSourceOperand(&mov->src[0], 0, IL_REG_TEMP, 0, temp, 0, 1, 2, 3);
        p->dst[0].reg = temp;
        p->dst[0].type = IL_REG_TEMP;
        HRESULT hr = scInsertIlInstr(mov, ctx, tail, 0);
        if (hr != S_OK)
            return hr;
        *prev = mov;
        break;
    }
    return S_OK;
}

} // namespace

HRESULT scParseD3D9Tokens(ScOptions *o, ScContext *ctx, const ULONG *tokens, ULONG tokenCount)
{
    if (o == nullptr || ctx == nullptr || ctx->work == nullptr || tokens == nullptr || tokenCount == 0)
        return E_INVALIDARG;
    ctx->work->count16 = 32; // declared temporaries
    // The list's head is the pool's first node; an unused pool has no list yet.
    IlInstr *tail = scPoolUsed(&ctx->ilPool) != 0 ? ctx->ilHead : nullptr;
    while (tail != nullptr && tail->next != nullptr)
        tail = tail->next;
    IlInstr *prev = nullptr;
    const ULONG *end = tokens + tokenCount;
    const ULONG *pos = tokens + 1;
    for (;;) {
        if (pos >= end)
            return E_INVALIDARG; // no end token
        ULONG token = *pos;
        ULONG low = token & 0xFFFF;
        if (low == 0xFFFF)
            break;
        if (low == 0xFFFE) {
            ULONG length = (token >> 16) & 0x7FFF;
            if (length >= static_cast<ULONG>(end - pos))
                return E_INVALIDARG;
            pos += length + 1;
            continue;
        }
        if (low == 0xFFFD) {
            ++pos;
            continue;
        }
        // A parameter token where an instruction belongs: an operand its
        // instruction did not take.
        if (token & kParam)
            return E_INVALIDARG;
        IlInstr *node = scNewIlInstr(ctx);
        if (node == nullptr)
            return E_OUTOFMEMORY;
        HRESULT hr = scInsertIlInstr(node, ctx, &tail, 0);
        if (hr != S_OK)
            return hr;
        if (node->poolIndex == 0)
            ctx->ilHead = node;
        node->kind = ctx->version >> 16;
        node->context = ctx;
        node->pred.flags = (token >> 28) & 1 ? IL_PRED_ON : 0;
        node->control = (token >> 16) & 0xFF;
        node->opcode = low;
        node->operandFlags = 0;
        node->nodeFlags =
            ((token >> 30) & 1 ? IL_NODE_COISSUE : 0) | (scIsGeometry(ctx) ? IL_NODE_VECTOR : 0);

        const IlOpcodeInfo *row = nullptr;
        if (scDecodeOpcode(low, &row) != S_OK || row->decode == nullptr)
            return E_INVALIDARG;
        ScTokenCursor c{pos, end};
        ULONG srcRelative = 0;
        ULONG dstAddrCount = 0;
        if (!row->decode(o, &c, node, &srcRelative, &dstAddrCount))
            return E_INVALIDARG;
        if (node->pred.flags & IL_PRED_ON) {
            node->pred.flags &= ~IL_PRED_ON; // set again by the predicate token
            ULONG predToken = 0;
            if (!scNextToken(&c, &predToken) || !scDecodeD3D9Predicate(predToken, node))
                return E_INVALIDARG;
        }
        hr = readSources(ctx, &c, node, row, token, dstAddrCount);
        if (hr != S_OK)
            return hr;
        // From version 2.0 an instruction says how many tokens it takes (the
        // compiler's own selector form says none); it must take them all.
        const ULONG length = (token >> 24) & 0xF;
        if (major(ctx) >= 2 && length != 0 && static_cast<ULONG>(c.pos - pos) != length)
            return E_INVALIDARG;
        hr = coissueFixup(ctx, node, &prev, &tail);
        if (hr != S_OK)
            return hr;
        pos = c.pos + 1;
    }
    return S_OK;
}

HRESULT scParseD3D9Tokens(ScContext *ctx)
{
    ScWork *w = ctx->work;
    return scParseD3D9Tokens(ctx->options, ctx, w != nullptr ? w->tokens : nullptr,
                             w != nullptr ? w->tokenCount : 0);
}
