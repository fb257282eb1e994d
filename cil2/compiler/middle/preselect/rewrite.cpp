// The IL rewrite selection asks for before each instruction of a Direct3D 9
// program: a MAD whose third source carries an absolute value takes that
// source from temporary r32 (past every register of the source program),
// written by a move just before it, since the multiply-add's third operand
// carries a negate and no absolute value; and the capture of the
// instructions that compute a pixel fetch's coordinate.
#include "compiler/core/cfg.h"
#include "compiler/core/il_list.h"
#include "compiler/core/opcode_rows.h"
#include "compiler/core/passes.h"

namespace
{

constexpr ULONG kOpMad = 4;
constexpr ULONG kModAbs = 11, kModNegAbs = 12;
// The scratch temporary of the rewrite.
constexpr ULONG kScratchTemp = 32;

ULONG shaderMajor(const ScContext *ctx)
{
    return (ctx->version >> 8) & 0xFF;
}

bool absoluteThirdSource(const IlInstr *n)
{
    if (n->opcode != kOpMad || !(n->operandFlags & IL_OPF_SRC(2)))
        return false;
    const IlSource &s = n->src[2];
    return (s.modifier == kModAbs || s.modifier == kModNegAbs) && !(s.flags & IL_SRC_RELATIVE);
}


// ---- Texture-coordinate capture ----------------------------------------------
// A pixel fetch whose coordinate a few moves, adds and multiply-adds compute
// from constants and interpolated inputs: those instructions go into the
// next entry of index table A, so a vertex variant can compute the
// coordinate and the fetch can start before the shader. The fetch itself
// keeps its code; only when the instructions are moves of one texture
// register does it read that register directly.

constexpr ULONG kOpAdd = 2, kOpMul = 5, kOpTexldl = 95;
constexpr ULONG kSm4Add = 128, kSm4Mad = 178, kSm4Mov = 182, kSm4Mul = 184;
constexpr ULONG kTracked = 8;
// Instructions the walk back from a fetch looks at before it gives up.
constexpr ULONG kCaptureWalk = 256;
// Coordinate-capture option and the one that lets position reads go untracked.
constexpr ULONG kOptCapture = 0x2;
constexpr ULONG kOptClientFlagInputs = 0x10;

struct CaptureReg {
    bool valid;
    ULONG reg, type, mask;
};

struct Capture {
    ScContext *ctx;
    CaptureReg tracked[kTracked];
    ScCapturedInstr instrs[SC_CAPTURED_INSTRS];
    ULONG count;
    USHORT constants[4];
};

bool isCaptureMove(ULONG op)
{
    return op == IL_OP_MOV || op == kSm4Mov;
}

// Sources of the four operations the capture takes, 0 for any other.
ULONG captureSources(ULONG op)
{
    if (isCaptureMove(op))
        return 1;
    if (op == kOpAdd || op == kOpMul || op == kSm4Add || op == kSm4Mul)
        return 2;
    if (op == kOpMad || op == kSm4Mad)
        return 3;
    return 0;
}

bool isFlowInstr(const ScContext *ctx, const IlInstr *n)
{
    const IlOpcodeInfo *rows = ctx->work->isel.rows;
    const LONG row = scOpcodeRowIndex(n->opcode);
    return rows == nullptr || row < 0 || rows[row].isFlow != 0;
}

// Components of a source that a set of result components selects.
ULONG selectedBy(const IlSource &s, ULONG comps)
{
    ULONG m = 0;
    for (ULONG c = 0; c < 4; ++c)
        if ((comps >> c) & 1)
            m |= 1u << (s.select[c] & 3);
    return m;
}

// The input declaration slot an input or texture register reads.
USHORT inputSlotOf(const ScContext *ctx, const IlSource &s)
{
    const ULONG ver = ctx->version & 0xFFFF;
    if (s.type == IL_REG_ADDR)
        return static_cast<USHORT>(s.reg + 2);
    return static_cast<USHORT>(ver >= 0x200 && ver < 0x300 && s.reg > 1 ? s.reg + 12 : s.reg);
}

bool track(Capture *c, ULONG type, ULONG reg, ULONG mask)
{
    if (mask == 0)
        return true;
    CaptureReg *free = nullptr;
    for (CaptureReg &t : c->tracked) {
        if (t.valid && t.type == type && t.reg == reg) {
            t.mask |= mask;
            return true;
        }
        if (!t.valid && free == nullptr)
            free = &t;
    }
    if (free == nullptr)
        return false;
    *free = {true, reg, type, mask};
    return true;
}

bool anyTracked(const Capture *c)
{
    for (const CaptureReg &t : c->tracked)
        if (t.valid)
            return true;
    return false;
}

// The float constant a captured source reads joins the entry's list: the
// entry of its register, or the first free one. A fifth register fails.
bool noteConstant(Capture *c, const IlSource &s, ULONG written)
{
    const ULONG comps = selectedBy(s, written);
    if (s.reg > 0xFF)
        return false;
    for (USHORT &e : c->constants) {
        if ((e & 1) && ((e >> 5) & 0xFF) == s.reg) {
            e = static_cast<USHORT>(e | comps << 1);
            return true;
        }
        if (!(e & 1)) {
            e = static_cast<USHORT>(1u | comps << 1 | s.reg << 5);
            return true;
        }
    }
    return false;
}

enum class Step { next, fail, done };

// One instruction met walking back: passed over, captured, or the end.
Step captureStep(Capture *c, const IlInstr *n)
{
    if (isFlowInstr(c->ctx, n))
        return Step::fail;
    if (!(n->operandFlags & IL_OPF_DEST))
        return Step::next;
    const IlDest &d = n->dst[0];
    CaptureReg *hit = nullptr;
    for (CaptureReg &t : c->tracked)
        if (t.valid && t.type == d.type && t.reg == d.reg && (t.mask & d.writeMask))
            hit = &t;
    if (hit == nullptr) {
        // A write that may land anywhere could be on a tracked register.
        if (d.relative)
            for (const CaptureReg &t : c->tracked)
                if (t.valid && t.type == d.type)
                    return Step::fail;
        return Step::next;
    }
    const ULONG sources = captureSources(n->opcode);
    if (sources == 0 || d.resultMod != 0 || d.shift != 0 || d.relative || (n->pred.flags & IL_PRED_ON) ||
        (n->pred2.flags & IL_PRED_ON) || (n->nodeFlags & IL_NODE_COISSUE) || c->count == SC_CAPTURED_INSTRS)
        return Step::fail;
    const ULONG written = d.writeMask & hit->mask & 0xF;
    ScCapturedInstr &ci = c->instrs[c->count];
    ci = {};
    ci.opcode = static_cast<USHORT>(n->opcode);
    ci.writeMask = static_cast<UCHAR>(written);
    ci.sourceCount = static_cast<UCHAR>(sources);
    ci.destType = static_cast<USHORT>(d.type);
    ci.destReg = static_cast<USHORT>(d.reg);
    hit->mask &= ~written;
    if (hit->mask == 0)
        hit->valid = false;
    const ULONG ver = c->ctx->version & 0xFFFF;
    for (ULONG k = 0; k < sources; ++k) {
        const IlSource &s = n->src[k];
        if (s.flags & (IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND))
            return Step::fail;
        if (s.modifier != 0 && s.modifier != 1 && s.modifier != kModAbs && s.modifier != kModNegAbs)
            return Step::fail;
        if (k == 2 && (s.modifier == kModAbs || s.modifier == kModNegAbs))
            return Step::fail;
        ScCapturedOperand &o = ci.src[k];
        o.type = static_cast<USHORT>(s.type);
        o.reg = static_cast<USHORT>(s.reg);
        o.modifier = static_cast<UCHAR>(s.modifier);
        for (ULONG j = 0; j < 4; ++j) {
            o.swizzle[j] = static_cast<UCHAR>(s.select[j] & 3);
            o.imm[j] = s.imm[j];
        }
        switch (s.type) {
        case IL_REG_INPUT:
            if ((c->ctx->options->clientFlags & kOptClientFlagInputs) && ver < 0x300)
                return Step::fail;
            o.slot = inputSlotOf(c->ctx, s);
            break;
        case IL_REG_ADDR:
            o.slot = inputSlotOf(c->ctx, s);
            break;
        case IL_REG_CONST:
            if ((!isCaptureMove(n->opcode) || s.modifier != 0) && !noteConstant(c, s, written))
                return Step::fail;
            break;
        case IL_REG_IMMEDIATE32:
        case IL_REG_CONSTANT_BUFFER:
        case IL_REG_IMMEDIATE_CB:
            break;
        case IL_REG_MISCTYPE:
            // The position and face: a vertex variant has no value for them.
            return Step::fail;
        default:
            if (!track(c, s.type, s.reg, selectedBy(s, written)))
                return Step::fail;
            break;
        }
    }
    ++c->count;
    return anyTracked(c) ? Step::next : Step::done;
}

// Coordinate components the fetch reads.
ULONG fetchCoordComps(const ScContext *ctx, const IlInstr *fetch)
{
    if (fetch->opcode == kOpTexldl || fetch->control == 1 || fetch->control == 2)
        return 0xF;
    const ULONG s = fetch->src[1].reg;
    switch (s < 16 ? ctx->samplerTypes[s] : 0) {
    case 1:
        return 0x1;
    case 2:
        return 0x3;
    case 3:
    case 4:
        return 0x7;
    default:
        return 0xF;
    }
}

// Every captured instruction a move of one texture register, together a
// leading run of components, each shifted alike: the register itself.
bool movesOfOneTexture(const Capture &c)
{
    ULONG mask = 0;
    LONG shift = -1;
    for (ULONG i = 0; i < c.count; ++i) {
        const ScCapturedInstr &in = c.instrs[i];
        const ScCapturedOperand &s = in.src[0];
        if (!isCaptureMove(in.opcode) || s.type != IL_REG_ADDR || s.modifier != 0 ||
            s.reg != c.instrs[0].src[0].reg)
            return false;
        for (ULONG j = 0; j < 4; ++j) {
            if (!((in.writeMask >> j) & 1))
                continue;
            const LONG d = static_cast<LONG>((s.swizzle[j] - j) & 3);
            if (shift >= 0 && d != shift)
                return false;
            shift = d;
        }
        mask |= in.writeMask;
    }
    return mask == 0x1 || mask == 0x3 || mask == 0x7 || mask == 0xF;
}

// A coordinate computed per vertex and interpolated equals the one computed
// per pixel only while it is affine in the interpolated values: no product
// of two of them and no absolute value of one.
bool interpolatesAlike(const Capture &c)
{
    struct Varying {
        ULONG type, reg, comps;
    } temps[SC_CAPTURED_INSTRS] = {};
    ULONG tempCount = 0;
    auto varyingTemp = [&](ULONG type, ULONG reg) -> ULONG * {
        for (ULONG i = 0; i < tempCount; ++i)
            if (temps[i].type == type && temps[i].reg == reg)
                return &temps[i].comps;
        return nullptr;
    };
    for (ULONG i = c.count; i-- > 0;) {
        const ScCapturedInstr &in = c.instrs[i];
        ULONG result = 0;
        for (ULONG j = 0; j < 4; ++j) {
            if (!((in.writeMask >> j) & 1))
                continue;
            bool varies[3] = {};
            for (ULONG k = 0; k < in.sourceCount; ++k) {
                const ScCapturedOperand &o = in.src[k];
                const ULONG *v = varyingTemp(o.type, o.reg);
                varies[k] = o.type == IL_REG_INPUT || o.type == IL_REG_ADDR ||
                            (v != nullptr && ((*v >> o.swizzle[j]) & 1));
                if (varies[k] && (o.modifier == kModAbs || o.modifier == kModNegAbs))
                    return false;
            }
            const bool product = captureSources(in.opcode) != 1 && in.opcode != kOpAdd && in.opcode != kSm4Add;
            if (product && varies[0] && varies[1])
                return false;
            if (varies[0] || varies[1] || varies[2])
                result |= 1u << j;
        }
        ULONG *v = varyingTemp(in.destType, in.destReg);
        if (v == nullptr) {
            temps[tempCount] = {in.destType, in.destReg, 0};
            v = &temps[tempCount++].comps;
        }
        *v = (*v & ~static_cast<ULONG>(in.writeMask)) | result;
    }
    return true;
}

void captureCoordinates(ScContext *ctx, IlInstr *fetch)
{
    const ULONG ver = ctx->version & 0xFFFF;
    if (!scIsPixel(ctx) || ver < 0x104 || (fetch->opcode != IL_OP_TEX && fetch->opcode != kOpTexldl))
        return;
    const IlSource &coord = fetch->src[0];
    if (coord.type == IL_REG_INPUT || coord.type == IL_REG_ADDR || !(ctx->options->optL & kOptCapture) ||
        ctx->indexCountA >= SC_INDEX_ENTRIES || ctx->indexTableA == nullptr || (fetch->nodeFlags & 0x4u))
        return;
    Capture c{};
    c.ctx = ctx;
    ScSelection &sel = ctx->work->isel;
    if (coord.type != IL_REG_TEMP || (coord.flags & (IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND)) ||
        (fetch->pred.flags & IL_PRED_ON)) {
        ++sel.captureFailures;
        return;
    }
    // The first captured instruction must compute the whole coordinate.
    const ULONG initial = selectedBy(coord, fetchCoordComps(ctx, fetch));
    track(&c, coord.type, coord.reg, initial);
    Step step = Step::next;
    ULONG walked = 0;
    for (const IlInstr *n = fetch->prev; n != nullptr && step == Step::next; n = n->prev)
        step = ++walked > kCaptureWalk ? Step::fail : captureStep(&c, n);
    if (step == Step::next)
        return; // the program's start: nothing to capture
    if (step == Step::fail) {
        ++sel.captureFailures;
        return;
    }
    if (movesOfOneTexture(c)) {
        // The fetch reads the texture register through the moves' selectors.
        ULONG through[4] = {0, 0, 0, 0};
        for (ULONG i = 0; i < c.count; ++i)
            for (ULONG j = 0; j < 4; ++j)
                if ((c.instrs[i].writeMask >> j) & 1)
                    through[j] = c.instrs[i].src[0].swizzle[j];
        IlSource &s = fetch->src[0];
        const ULONG reg = c.instrs[0].src[0].reg;
        ilSetSourceOperand(&s, 0, IL_REG_ADDR, 0, reg, through[s.select[0] & 3], through[s.select[1] & 3],
                           through[s.select[2] & 3], through[s.select[3] & 3]);
        return;
    }
    // The vertex side writes the first captured instruction's result as the
    // coordinate: it must compute the whole of it.
    if (c.instrs[0].writeMask != initial || !interpolatesAlike(c)) {
        ++sel.captureFailures;
        return;
    }
    const ULONG n = ctx->indexCountA;
    ScIndexEntry &e = ctx->indexTableA[n];
    e.words[0] = 1;
    e.words[1] = c.count;
    for (ULONG i = 0; i < c.count; ++i)
        e.instrs[i] = c.instrs[i];
    for (ULONG k = 0; k < 4; ++k) {
        e.constants[k] = c.constants[k];
        sel.samplerUsage[n][k] = c.constants[k] & 1 ? c.constants[k] : sel.samplerUsage[n][k];
    }
    fetch->nodeFlags |= 0x4u;
    fetch->extra[1] = n;
    ctx->indexCountA = static_cast<USHORT>(n + 1);
}

// No node left: the MAD stays as it is.
void moveAbsoluteAddend(ScContext *ctx, IlInstr *instr)
{
    IlInstr *mov = scNewIlInstr(ctx);
    if (mov == nullptr)
        return;
    mov->opcode = IL_OP_MOV;
    mov->operandFlags = IL_OPF_DEST | IL_OPF_SRC(0);
    mov->dst[0].type = IL_REG_TEMP;
    mov->dst[0].reg = kScratchTemp;
    mov->dst[0].writeMask = 0xF;
    mov->src[0] = instr->src[2];
    mov->function = instr->function;
    mov->block = instr->block;
    IlInstr *anchor = instr;
    if (scInsertIlInstr(mov, ctx, &anchor, 1) != S_OK)
        return;
    // A function that began with the MAD begins with the move now.
    for (ULONG f = 0; ctx->work->functions != nullptr && f < ctx->functionCount; ++f)
        if (ctx->work->functions[f].firstIl == instr)
            ctx->work->functions[f].firstIl = mov;
    ilSetSourceOperand(&instr->src[2], 0, IL_REG_TEMP, 0, kScratchTemp, 0, 1, 2, 3);
}

} // namespace

HRESULT scRewriteIlBeforeSelection(ScContext *ctx, IlInstr *instr)
{
    if (ctx == nullptr || instr == nullptr || shaderMajor(ctx) >= 4)
        return S_OK;
    if (absoluteThirdSource(instr))
        moveAbsoluteAddend(ctx, instr);
    captureCoordinates(ctx, instr);
    return S_OK;
}
