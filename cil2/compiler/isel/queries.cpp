// Translation of the resource and render-target queries (RESINFO,
// SAMPLE_INFO, SAMPLE_POS), which read driver-supplied values from constant
// registers or the driver's information buffer, and of pixel kill (TEXKILL,
// DISCARD), which clears the default predicate: a pixel whose default
// predicate is false at the end of the shader is discarded.
#include "compiler/core/passes.h"
#include "compiler/isel/il_build.h"
#include "compiler/isel/isel.h"
#include "compiler/isel/sampling.h"
#include "compiler/isel/translate.h"

#include <algorithm>
#include <string.h>

using namespace iselb;

namespace
{

// Turns IL queries and pixel kills into EU instructions emitted at the cursor; a handler returns 0
// when an operand cannot be served or an emission fails. A query handler takes the driver's record
// from infoRecord, gets the resource's place in it from scGetResourceInfoSlot, reads the values
// from constants or from the buffer, and then records the resource in the context. Sample-query
// slots come from a counter in the context, so the order of translation decides their numbers. The
// kill handlers compute a predicate that means "keep", which accumulateKill ANDs into the default
// predicate unless a discard writes that one directly.
constexpr ULONG kKillPredicate = SC_PRED_DEFAULT_IL; // component x
constexpr ULONG kScratchKill = 0x4006;               // component w
constexpr ULONG kShr = 0x8287090Bu;
constexpr ULONG kMovItoF = 0xC2031328u;
constexpr ULONG kIaddi = 0x864B1100u;

// The parts of the driver-constant block: one register per declared resource
// (its sizes), one per multisampled resource and the render target (the
// sample count), four per such resource (the sample positions).
constexpr ULONG kSizeBase = 0, kCountBase = 2, kPositionBase = 3;

// The driver's record is the last of the SC_CONST_BANKS_SM4 banks. While bit 0 of its flags is
// clear, the driver constants are reserved here, so a query need not care whether it is the first.
// A missing or too short bank table gives null, which the query handlers turn into a refusal.
ScConstBank *infoRecord(ScContext *ctx)
{
    if (ctx->constBanks == nullptr || ctx->constBankCount < SC_CONST_BANKS_SM4)
        return nullptr;
    ScConstBank *rec = &ctx->constBanks[SC_CONST_BANKS_SM4 - 1];
    if (!(rec->flags & 1))
        scReserveDriverConstants(ctx);
    return rec;
}

bool inConstants(const ScConstBank *rec)
{
    return (rec->flags & 4) != 0;
}

// The value goes into all four components, so a later splat or swizzle of this source still reads
// the same number.
void setImmediate(IlSource *s, ULONG value)
{
    setSrc(s, IL_REG_IMMEDIATE32, 0, 0, 0, 1, 2, 3);
    for (ULONG &v : s->imm)
        v = value;
}

void setPredicate(IlSource *s, ULONG reg, ULONG c)
{
    setSrc(s, IL_REG_PREDICATE, reg, 0, c, c, c, c);
}

// dst (four selectors) = the driver values at base + slot: a constant
// register, or the information buffer's element read through an index.
int readValues(ScContext *ctx, const IlInstr *instr, const ScConstBank *rec, ULONG base, ULONG slot,
               const IlDest &dst, const ULONG select[4], EuInstr **cursor)
{
    IlInstr c = nodeCopy(instr, kDs);
    // The load fills a temporary unconditionally. The closing move of the callers is a fresh copy
    // of the instruction and carries its predicate.
    c.pred.flags = 0;
    c.pred2.flags = 0;
    c.dst[0] = dst;
    if (inConstants(rec)) {
        if (base + slot > 255)
            return scSelectionFail(ctx, E_NOTIMPL);
        // Only this path applies select. The buffer load below delivers the element unswizzled, so
        // a caller that needs a selection applies it itself when inConstants is false, as
        // iselSampleInfoHandler does.
        setSrc(&c.src[0], IL_REG_CONST, base + slot, 0, select[0], select[1], select[2], select[3]);
        return iselEmit(&c, EU_FMOV, cursor);
    }
    // The element's address, (buffer << 12) | element, in source 0; the
    // load's second source is its inline offset.
    if (base + slot > 0xFFF)
        return scSelectionFail(ctx, E_NOTIMPL);
    c.operandFlags = kDss;
    // The element has twelve bits; a larger one, refused above, would run into the buffer number.
    // Buffer 15 and element 5 give 0xF005.
    setImmediate(&c.src[0], rec->bankNumber << 12 | (base + slot));
    setImmediate(&c.src[1], 0);
    (void)select;
    return iselEmitCopy(&c, cursor, 1);
}

// dst = the information buffer's element base + index (index: source k of
// the instruction, x): the address computed into a temporary that the load
// reads in source 0.
int readIndexedValues(ScContext *ctx, const IlInstr *instr, const ScConstBank *rec, ULONG base, ULONG k,
                      EuInstr **cursor)
{
    if (base > 0xFFF)
        return scSelectionFail(ctx, E_NOTIMPL);
    const ULONG word = rec->bankNumber << 12 | base;
    IlInstr c = nodeCopy(instr, kDss);
    c.pred.flags = 0;
    c.pred2.flags = 0;
    const IlSource &index = instr->src[k];
    if (index.type == IL_REG_IMMEDIATE32) {
        const ULONG at = index.imm[index.select[0] & 3];
        // An immediate index is folded into the address. It is tested alone first because the sum
        // could wrap: with base 8, an index of 0xFFFFFFFF would give 7 and pass the second test.
        if (at > 0xFFF || base + at > 0xFFF)
            return scSelectionFail(ctx, E_NOTIMPL);
        setImmediate(&c.src[0], word + at);
    } else {
        const ULONG t = scNewTempReg(ctx);
        IlInstr a = tempCopy(instr, kDss, t, 1);
        take(&a, 0, instr, k);
        splat(&a.src[0], 0);
        if (iselIsConstType(a.src[0].type) && iselSourceToTemp(ctx, &a, 0, cursor) < 0)
            return 0;
        setImmediate(&a.src[1], word);
        if (!iselEmitOp(&a, kIaddi, cursor))
            return 0;
        setTemp(&c.src[0], t, 0, 0, 0, 0);
    }
    setImmediate(&c.src[1], 0);
    return iselEmitCopy(&c, cursor, 1);
}

// Write mask of the size components that shrink with the level. Dimension 8 gives 3, so x and y
// are shifted and z stays as the driver supplied it; values not listed shift x, y and z.
ULONG sizeComponents(ULONG dim)
{
    switch (dim) {
    case 1:
    case 2:
    case 7:
        return 1;
    case 3:
    case 6:
    case 8:
    case 9:
    case 10:
        return 3;
    default:
        return 7;
    }
}

// texFetchCount is raised to the highest resource number, not incremented per resource. The bit
// sets hold 32 resources per word: resource 37 is bit 5 of word 1. The number must already have
// been checked against SC_SAMPLE_RESOURCES, since it indexes both sets.
void bookkeeping(ScContext *ctx, ULONG resource, ULONG set[4])
{
    if (resource > ctx->texFetchCount)
        ctx->texFetchCount = static_cast<UCHAR>(resource);
    ctx->sampledResources[resource >> 5] |= 1u << (resource & 31);
    set[resource >> 5] |= 1u << (resource & 31);
}

// Kill the pixels where the scratch predicate's w is false; a predicated
// kill accumulates under its predicate, as its test was made.
int accumulateKill(IlInstr *instr, EuInstr **cursor)
{
    IlInstr a = nodeCopy(instr, kDss);
    a.dst[0] = IlDest{};
    a.dst[0].type = IL_REG_PREDICATE;
    a.dst[0].reg = kKillPredicate;
    a.dst[0].writeMask = 1;
    // Reading the old default predicate back keeps earlier kills: once it is false for a pixel, no
    // later AND makes it true again.
    setPredicate(&a.src[0], kKillPredicate, 0);
    setPredicate(&a.src[1], kScratchKill, 3);
    return iselEmitOp(&a, EU_AND, cursor);
}

// The information record of a sample query (null for a resource past the table).
const ScConstBank *queryRecord(ScContext *ctx, bool rasterizer, ULONG resource)
{
    if (!rasterizer && resource >= SC_SAMPLE_RESOURCES)
        return nullptr;
    return infoRecord(ctx);
}

IlDest predicateW()
{
    IlDest d{};
    d.type = IL_REG_PREDICATE;
    d.reg = kScratchKill;
    d.writeMask = 8;
    return d;
}

} // namespace

// Sizes and sample data are numbered separately. The size slot is only read here, and 0xFFFF in it
// means the resource has none. A sample slot is assigned on the first query and kept, so the count
// and the positions of one resource share it. The rasterizer does not use the counter: it has slot
// 4, or 0 when the context's rasterizerSlot is 0.
ULONG scGetResourceInfoSlot(IlInstr *node, ULONG resource, ULONG sizeFlag, ULONG rasterizerFlag)
{
    ScContext *ctx = iselContext(node);
    // Called for its side effect, the reservation of the driver constants; the record itself is
    // not needed here.
    infoRecord(ctx);
    if (rasterizerFlag)
        return ctx->rasterizerSlot != 0 ? 4 : 0;
    ScTexFetchEntry &e = ctx->texFetch[resource];
    if (sizeFlag)
        return e.sizeSlot;
    if (e.infoSlot == 0xFFFF) {
        e.infoSlot = ctx->infoSlotCounter++;
        // Sets bit 10 and clears bits 8, 9 and 11. The low four bits, which iselResInfoHandler
        // reads as the dimension, are left alone.
        e.dimension = static_cast<USHORT>((e.dimension | 0x400u) & ~0xB00u);
    }
    return e.infoSlot;
}

// Before version 1.4 a pixel shader may name only an IL_REG_ADDR register, because the handler
// then uses the register number as a texture stage. The context flag is set for accepted
// instructions only.
int ilCheckTexKill(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    const ULONG ver = ctx->version & 0xFFFF;
    if (scIsPixel(ctx) && ver < 0x104 && instr->dst[0].type != IL_REG_ADDR)
        return 0;
    ctx->flagsWord |= SC_CF_TEXKILL;
    return 1;
}

int ilCheckSampleQuery(ScContext *, IlInstr *instr, EuInstr **)
{
    return instr->src[0].type == IL_REG_ADDR || instr->src[0].type == IL_REG_RASTERIZER;
}

// Emits one SETP and one AND per tested component, so a pixel stays only if all of them pass. In
// version 2.0 a mask of 0xB gives three pairs, for x, y and w. TEXKILL names the register it tests
// as its destination, hence the reads from dst[0].
int iselTexKillHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    const ULONG ver = ctx->version & 0xFFFF;
    IlSource tested{};
    ULONG mask = instr->dst[0].writeMask & 0xF;
    if (ver < 0x104) {
        if (instr->dst[0].reg >= SC_TEXTURE_STAGES)
            return 0;
        setSrc(&tested, IL_REG_STAGE_TEXCOORD, instr->dst[0].reg, 0, 0, 1, 2, 3);
    } else {
        readDest(&tested, instr->dst[0], 0, 1, 2, 3);
    }
    // These versions test x, y and z whatever the write mask says.
    if (ver < 0x200)
        mask = 7;
    for (ULONG i = 0; i < 4; ++i) {
        if (!(mask & (1u << i)))
            continue;
        IlInstr p = nodeCopy(instr, kDss);
        p.dst[0] = predicateW();
        p.src[0] = tested;
        splat(&p.src[0], i);
        p.control = 3;
        if (!bind(&p, 1, 258, 2, cursor))
            return 0;
        // The AND has to follow its SETP directly, because the next component reuses the same
        // scratch predicate.
        if (!iselTranslateSetp(ctx, &p, cursor) || !accumulateKill(instr, cursor))
            return 0;
    }
    return 1;
}

int iselDiscardHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    ctx->flagsWord |= SC_CF_DISCARD;
    IlInstr c = nodeCopy(instr, kDss);
    // The predicate tells which pixels stay, so the comparison with zero chosen here is the one a
    // surviving pixel fulfils, the opposite of the discard condition.
    c.control = (instr->control & 0x380u) ? 2 : 5;
    if (iselIsConstType(c.src[0].type) && iselSourceToTemp(ctx, &c, 0, cursor) < 0)
        return 0;
    setImmediate(&c.src[1], 0);
    // In the direct form the compare overwrites the default predicate without reading it, so an
    // earlier kill would be lost. Otherwise the result goes to the scratch predicate and is ANDed
    // in.
    const bool direct = (ctx->work->workFlags & 0x80u) != 0;
    c.dst[0] = predicateW();
    if (direct) {
        c.dst[0].reg = kKillPredicate;
        c.dst[0].writeMask = 1;
    }
    splat(&c.src[0], 0);
    if (!iselEmitOp(&c, EU_ICMPI, cursor))
        return 0;
    return direct ? 1 : accumulateKill(instr, cursor);
}

// t1 holds the driver's sizes, t2 the requested level and t3 the result. For a 256 by 64 texture
// with 9 levels, level 3 gives 32 by 8. Level 7 gives 2 and 0, and the 0 is raised to 1. Level 9
// takes the branch and leaves x, y and z at 0.
int iselResInfoHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    const ULONG resource = instr->src[1].reg;
    if (resource >= SC_SAMPLE_RESOURCES)
        return 0;
    const ScConstBank *rec = infoRecord(ctx);
    const ULONG s = scGetResourceInfoSlot(instr, resource, 1, 0);
    if (rec == nullptr || s == 0xFFFF)
        return 0; // an undeclared resource has no sizes
    const ULONG dim = ctx->texFetch[resource].dimension & 0xF;
    const ULONG t1 = scNewTempReg(ctx), t2 = scNewTempReg(ctx), t3 = scNewTempReg(ctx);
    IlInstr zero = tempCopy(instr, kDs, t3, 15);
    if (!bind(&zero, 0, 263, 2, cursor) || !iselEmit(&zero, EU_FMOV, cursor))
        return 0;
    IlDest d1{};
    iselSetTempDest(&d1, t1, 15);
    const ULONG identitySel[4] = {0, 1, 2, 3};
    if (!readValues(ctx, instr, rec, ctx->driverConstBase[kSizeBase], s, d1, identitySel, cursor))
        return 0;
    IlInstr level = tempCopy(instr, kDs, t2, 1);
    take(&level, 0, instr, 0);
    if (level.src[0].type == IL_REG_IMMEDIATE32 ? !iselEmit(&level, EU_MOVIMM, cursor)
                                                : !iselTranslateMov(ctx, &level, cursor))
        return 0;
    // The level count arrives in w. It is copied before the branch so that it is returned even for
    // a level out of range.
    IlInstr count = tempCopy(instr, kDs, t3, 8);
    setTemp(&count.src[0], t1, 3, 3, 3, 3);
    if (!iselEmit(&count, EU_FMOV, cursor))
        return 0;
    // Past the level count the sizes stay 0.
    IlInstr b = tempCopy(instr, IL_OPF_SRC(0) | IL_OPF_SRC(1), t2, 1);
    b.control = 3;
    setTemp(&b.src[0], t2, 0, 0, 0, 0);
    setTemp(&b.src[1], t3, 3, 3, 3, 3);
    EuInstr *branch = *cursor;
    if (!iselEmitBranch(&b, cursor, EU_IB, nullptr))
        return 0;
    branch->flowRole = 3;
    const ULONG m = sizeComponents(dim);
    IlInstr shr = tempCopy(instr, kDss, t1, m);
    setTemp(&shr.src[0], t1, 0, 1, 2, 3);
    setTemp(&shr.src[1], t2, 0, 0, 0, 0);
    if (!iselEmitOp(&shr, kShr, cursor))
        return 0;
    IlInstr atLeast = tempCopy(instr, kDss, t1, m);
    setTemp(&atLeast.src[0], t1, 0, 1, 2, 3);
    setImmediate(&atLeast.src[1], 1);
    if (!iselTranslateImax(ctx, &atLeast, cursor))
        return 0;
    // The whole vector: the array size (never shifted) and the level count come along.
    IlInstr keep = tempCopy(instr, kDs, t3, 15);
    setTemp(&keep.src[0], t1, 0, 1, 2, 3);
    if (!iselEmit(&keep, EU_FMOV, cursor))
        return 0;
    // The target is known only after the skipped block has been emitted. The branch keeps a
    // pointer to the node, so it takes a reference on it.
    branch->target = *cursor;
    scNodeAddRef(*cursor);
    const ULONG type = instr->extra[0];
    // Type 2 returns the integers as they are; the others are converted to float. Type 1 then
    // takes reciprocals, but only of the components in m, so an array size and the level count
    // stay plain floats.
    if (type != 2) {
        IlInstr f = tempCopy(instr, kDs, t3, 15);
        setTemp(&f.src[0], t3, 0, 1, 2, 3);
        if (!iselEmit(&f, kMovItoF, cursor))
            return 0;
        (*cursor)->flags |= 0;
        if (type == 1) {
            IlInstr r = tempCopy(instr, kDs, t3, m);
            setTemp(&r.src[0], t3, 0, 1, 2, 3);
            if (!iselEmit(&r, EU_RCP, cursor))
                return 0;
        }
    }
    IlInstr out = nodeCopy(instr, kDs);
    out.opcode = IL_OP_MOV;
    // The swizzle of the resource operand picks from the finished vector; the copied instruction
    // supplies the destination.
    setTemp(&out.src[0], t3, instr->src[1].select[0] & 3, instr->src[1].select[1] & 3,
            instr->src[1].select[2] & 3, instr->src[1].select[3] & 3);
    if (!iselTranslateMov(ctx, &out, cursor))
        return 0;
    bookkeeping(ctx, resource, ctx->queriedResources);
    return 1;
}

int iselSampleInfoHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    const bool rasterizer = instr->src[0].type == IL_REG_RASTERIZER;
    const ULONG resource = instr->src[0].reg;
    const ScConstBank *rec = queryRecord(ctx, rasterizer, resource);
    if (rec == nullptr)
        return 0;
    const ULONG slot = scGetResourceInfoSlot(instr, resource, 0, rasterizer);
    // The driver stores the count in two forms, x and y, and extra[0] decides which one lands in
    // the first component.
    const ULONG sel[4] = {instr->extra[0] == 1 ? 1u : 0u, 2, 2, 3};
    // The count read as selected, then the destination's own swizzle.
    const ULONG t = scNewTempReg(ctx);
    IlDest d{};
    iselSetTempDest(&d, t, 15);
    if (!readValues(ctx, instr, rec, ctx->driverConstBase[kCountBase], slot, d, sel, cursor))
        return 0;
    IlInstr out = nodeCopy(instr, kDs);
    out.opcode = IL_OP_MOV;
    // A constant read has already applied sel, so applying it again would pick wrong components; a
    // buffer read has not.
    if (inConstants(rec))
        setTemp(&out.src[0], t, 0, 1, 2, 3);
    else
        setTemp(&out.src[0], t, sel[0], sel[1], sel[2], sel[3]);
    if (!rasterizer) {
        ULONG picked[4];
        // Composes the two swizzles. If the source selects are 1, 2, 2, 3 and the operand's
        // swizzle is yxxx, the result is 2, 1, 1, 1. It is built in a separate array because the
        // source selects are still being read.
        for (ULONG c = 0; c < 4; ++c)
            picked[c] = out.src[0].select[instr->src[0].select[c] & 3];
        std::copy(picked, picked + 4, out.src[0].select);
    }
    if (!iselTranslateMov(ctx, &out, cursor))
        return 0;
    if (!rasterizer)
        bookkeeping(ctx, resource, ctx->sampleQueryResources);
    return 1;
}

int iselSamplePosHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    const bool rasterizer = instr->src[0].type == IL_REG_RASTERIZER;
    const ULONG resource = instr->src[0].reg;
    const ScConstBank *rec = queryRecord(ctx, rasterizer, resource);
    if (rec == nullptr)
        return 0;
    // Each slot has four position registers, so slot 2 starts at 8, and the rasterizer's 16 is its
    // slot 4 times four.
    const ULONG k =
        rasterizer ? (ctx->rasterizerSlot != 0 ? 16 : 0) : 4 * scGetResourceInfoSlot(instr, resource, 0, 0);
    const ULONG base = ctx->driverConstBase[kPositionBase] + k;
    if (inConstants(rec)) {
        // c[base + index], addressed through the sample index.
        if (base > 255)
            return scSelectionFail(ctx, E_NOTIMPL);
        IlInstr c = nodeCopy(instr, kDs);
        c.opcode = IL_OP_MOV;
        setSrc(&c.src[0], IL_REG_CONST, base, 0, 0, 1, 2, 3);
        c.src[0].flags = IL_SRC_RELATIVE;
        // Source 1 is the sample index. Its x becomes the relative address of the constant, and
        // iselPrepareSources has to handle that address before the move is translated.
        c.srcAddr[0] = instr->src[1];
        splat(&c.srcAddr[0], 0);
        if (!iselPrepareSources(ctx, &c, cursor) || !iselTranslateMov(ctx, &c, cursor))
            return 0;
    } else if (!readIndexedValues(ctx, instr, rec, base, 1, cursor)) {
        return 0;
    }
    if (!rasterizer)
        bookkeeping(ctx, resource, ctx->sampleQueryResources);
    return 1;
}
