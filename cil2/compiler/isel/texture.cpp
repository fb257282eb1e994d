// Translation of texture sampling and resource loads: the handlers of the
// sampling opcodes, the common sample translator (and its table-driven form
// of chip 14), the placement of the extra operands in the coordinate
// registers and the direct-sample table.
#include "compiler/core/components.h"
#include "compiler/isel/il_build.h"
#include "compiler/isel/isel.h"
#include "compiler/isel/sampling.h"
#include "compiler/isel/translate.h"

#include <string.h>

using namespace iselb;

namespace
{

// Marks a placement that does not exist. Other placement bytes hold a component in the low four
// bits and a set of registers in the high four, an empty set meaning register 0: 3 is w of
// register 0, 0x21 is y of register 1, and 0x33 is w of registers 0 and 1. Test for 255 before
// masking, or it reads as component 15.
constexpr ULONG kNone = 255;

// Placement bytes by placement kind (rows) and dimension class (columns):
// the array index (A), the first extra operand (B) and the second (C).
constexpr UCHAR kTableA[5][12] = {
    {255, 255, 1, 255, 2, 2, 255, 255, 255, 255, 3, 0x20},
    {255, 255, 1, 255, 2, 2, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 2, 2, 255, 255, 255, 255, 255, 255},
    {255, 255, 1, 255, 2, 0x20, 255, 255, 255, 255, 0x20, 0x20},
    {255, 255, 1, 255, 2, 2, 255, 255, 255, 255, 0x22, 0x22},
};
// Rows follow iselSampleParamKind and columns iselSampleDimClass, so a change to the numbering of
// either means changing all three tables. The last row is empty because gradients travel in set-up
// instructions of their own.
constexpr UCHAR kTableB[5][12] = {
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {255, 1, 2, 2, 3, 3, 3, 3, 255, 255, 255, 255},
    {255, 255, 255, 2, 3, 3, 255, 255, 255, 255, 255, 255},
    {255, 1, 2, 2, 3, 0x21, 3, 0x20, 3, 0x20, 0x21, 0x21},
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
};
// Consulted when a second extra operand is present, which also moves classes that have a variant
// to the next column.
constexpr UCHAR kTableC[5][12] = {
    {255, 3, 3, 3, 3, 3, 3, 3, 255, 255, 255, 0x23},
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {255, 3, 3, 3, 255, 0x33, 255, 0x33, 255, 0x23, 255, 0x23},
    {255, 3, 3, 3, 3, 3, 3, 3, 255, 255, 255, 0x23},
};

// Splits the translator in two: up to major version 3 the number of coordinates comes from the
// sampler's declared type, above that from the resource's dimension in the fetch table.
bool isD3D9(const ScContext *ctx)
{
    return iselMajor(ctx) <= 3;
}
ULONG minorVersion(const ScContext *ctx)
{
    return ctx->version & 0xFFFF;
}
bool isOpenGl(const ScContext *ctx)
{
    return ctx->options->clientCode == SC_CLIENT_OPENGL;
}
// An out-of-range sampler gives 0, which the switches on this value send to their default case.
ULONG samplerKind(const ScContext *ctx, ULONG sampler)
{
    return sampler < SC_SAMPLE_SAMPLERS ? ctx->samplerTypes[sampler] : 0;
}
// The dimension is the low four bits of the field; markFetch sets a flag higher up in the same
// field, so the mask is needed.
ULONG resourceDim(const ScContext *ctx, ULONG resource)
{
    return resource < SC_SAMPLE_RESOURCES && ctx->texFetch != nullptr
               ? ctx->texFetch[resource].dimension & 0xF
               : 0;
}
// One bit per resource over four words: resource 37 sets bit 5 of word 1. The & 3 keeps the index
// inside the array.
void setResourceBit(ULONG set[4], ULONG resource)
{
    set[(resource >> 5) & 3] |= 1u << (resource & 31);
}
bool identity(const IlSource &s)
{
    for (ULONG c = 0; c < 4; ++c)
        if ((s.select[c] & 3) != c)
            return false;
    return true;
}
// The operations with one extra operand: bias, level or reference. It has to list the same words
// as kind 3 in iselSampleParamKind.
bool isKind3(ULONG word)
{
    return word == EU_SAMP_B || word == EU_SAMP_L || word == EU_SAMP_C || word == EU_SAMP_C_LZ;
}
ULONG countBits(ULONG mask)
{
    return static_cast<ULONG>(__builtin_popcount(mask & 0xF));
}
// An empty mask gives 0, the same answer as mask 1, because __builtin_clz is undefined for 0.
// Callers that add 1 therefore count at least one component.
ULONG highestBit(ULONG mask)
{
    return mask != 0 ? 31u - static_cast<ULONG>(__builtin_clz(mask)) : 0;
}

// Why an emission failed: the shortage it recorded (nodes, register space),
// else an operand it could not take.
HRESULT emitFailure(const ScContext *ctx)
{
    const HRESULT sticky = ctx->work->isel.failure;
    return sticky != S_OK ? sticky : E_INVALIDARG;
}

// A copy writing temporary t (mask) from source k of the node, or from a
// source record, through the MOV translation.
int moveInto(ScContext *ctx, const IlInstr *n, ULONG t, ULONG mask, const IlSource &src, const IlSource *addr,
             EuInstr **cursor)
{
    IlInstr m = tempCopy(n, kDs, t, mask);
    m.src[0] = src;
    // Without an address record the relative flags must go, or the move would expect an index that
    // nobody supplied.
    if (addr != nullptr)
        m.srcAddr[0] = *addr;
    else
        m.src[0].flags &= ~(IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND);
    return iselTranslateMov(ctx, &m, cursor);
}
int moveSource(ScContext *ctx, const IlInstr *n, ULONG t, ULONG mask, ULONG k, EuInstr **cursor)
{
    IlInstr m = tempCopy(n, kDs, t, mask);
    take(&m, 0, n, k);
    // The indexed-read flag of the node describes its source 0, so it follows that source and no
    // other.
    if (k == 0)
        m.operandFlags |= n->operandFlags & IL_OPF_INDEXED_READ;
    return iselTranslateMov(ctx, &m, cursor);
}
IlSource tempSource(ULONG t, ULONG x, ULONG y, ULONG z, ULONG w)
{
    IlSource s{};
    setTemp(&s, t, x, y, z, w);
    return s;
}

// Checks of the indices a sample names. A shortage is kept as selection's
// failure; a malformed index fails the instruction.
HRESULT checkIndices(const IlInstr *n)
{
    // Has to run before markFetch, which indexes the fetch table by this number with no test of
    // its own.
    if (n->src[1].reg >= SC_SAMPLE_RESOURCES)
        return E_INVALIDARG;
    // An LD_MS names the sample index in source 2, not a sampler.
    if (!iselContext(n)->work->sampling.msLoad && n->src[2].reg >= SC_SAMPLE_SAMPLERS)
        return E_INVALIDARG;
    return S_OK;
}

// What a sample works with.
struct Terms {
    ScContext *ctx;
    ScOptions *options;
    // word is the operation asked for. emitSample may issue a different one, yet the later
    // decisions still go by this field.
    ULONG word, resource, sampler, writeMask;
    bool sm4, d3d9, ogl, vector;
    ULONG ver;
    // mask has a bit for each coordinate component the fetch reads, and count is the length of the
    // run that covers them. They can differ in bits: a 2D sample with a bias in w has mask 11 (x,
    // y, w) and count 4.
    ULONG count = 0, mask = 0;
    bool cubeArray = false;
};

// During an LD_MS source 2 is the sample index, so its register number must not be taken for a
// sampler; 0 stands in for it. sm4 and d3d9 are exact opposites.
Terms termsOf(ScOptions *options, IlInstr *n)
{
    ScContext *ctx = iselContext(n);
    Terms t{ctx,
            options,
            n->opcode,
            n->src[1].reg,
            ctx->work->sampling.msLoad ? 0 : n->src[2].reg,
            n->dst[0].writeMask & 0xF,
            !isD3D9(ctx),
            isD3D9(ctx),
            isOpenGl(ctx),
            iselVector(n),
            minorVersion(ctx)};
    return t;
}

// The resource's fetch entry: sampled, used with the sampler.
void markFetch(const Terms &t)
{
    ScTexFetchEntry &e = t.ctx->texFetch[t.resource];
    e.dimension = static_cast<USHORT>(e.dimension | 0x4000u);
    // One bit per sampler is added to those already set, so a resource sampled through several
    // samplers keeps them all.
    e.samplerUse = static_cast<USHORT>(e.samplerUse | 1u << t.sampler);
    e.field[0] = 0;
}

// Runs after markFetch and reads the dimension from the same entry. Dimensions 5 and 10 are
// recorded twice, as a flag for the whole shader and as a bit for the resource.
void markDimensionFlags(const Terms &t)
{
    const ULONG dim = resourceDim(t.ctx, t.resource);
    if (dim == 5) {
        t.ctx->flagsWord |= SC_CF_VOLUME;
        setResourceBit(t.ctx->volumeResources, t.resource);
        if (t.word == EU_SAMP_LD)
            t.ctx->flagsWord |= SC_CF_VOLUME_LOAD;
    }
    if (dim == 10) {
        t.ctx->flagsWord |= SC_CF_CUBE_ARRAY;
        setResourceBit(t.ctx->cubeArrayResources, t.resource);
    }
}

bool lowVersion(const Terms &t)
{
    return t.d3d9 && t.ver < 0x200;
}

// Settles how many coordinate components the fetch reads. A nonzero count from the caller is
// final: it returns before the steps that add w for an extra operand, and sets cubeArray itself
// since the switch below is skipped.
void deriveCount(Terms &t, const IlInstr *n, ULONG count)
{
    if (count != 0) {
        t.count = count;
        t.mask = (1u << count) - 1;
        t.cubeArray = !t.d3d9 && resourceDim(t.ctx, t.resource) == 10;
        return;
    }
    // Before 2.0 the sampler type is not consulted: all four components are read.
    if (lowVersion(t)) {
        t.mask = 15;
        t.count = 4;
    } else if (t.d3d9) {
        switch (samplerKind(t.ctx, t.sampler)) {
        case 1:
            t.count = 1;
            break;
        case 2:
        case 5:
            // emitSample issues a plain Direct3D 9 sample as SAMP_C, whose reference sits in z for
            // these types, so z is read as well.
            t.count = t.word == EU_SAMP ? 3 : 2;
            break;
        case 3:
        case 4:
            t.count = 3;
            break;
        default:
            t.count = 4;
            break;
        }
        t.mask = (1u << t.count) - 1;
    } else {
        switch (resourceDim(t.ctx, t.resource)) {
        case 1:
        case 2:
            t.count = 1;
            break;
        case 3:
        case 7:
        case 11:
            t.count = 2;
            break;
        case 5:
        case 6:
        case 8:
            t.count = 3;
            break;
        case 10:
            t.cubeArray = true;
            t.count = 4;
            break;
        default:
            t.count = 4;
            break;
        }
        t.mask = (1u << t.count) - 1;
    }
    // Level sampling in Direct3D 9 takes its level from the coordinate's w, so the whole
    // coordinate is read.
    if (t.d3d9 && t.word == EU_SAMP_L) {
        t.mask = 15;
        t.count = 4;
    } else if (isKind3(t.word) || t.word == EU_SAMP_LD || t.word == EU_SAMP_LD4 || n->control == 1) {
        // The extra operand or the projection divisor travels in w. A 2D sample goes from mask 3
        // to 11; z lies inside the run of four although it is not in the mask.
        t.mask |= 8;
        t.count = 4;
    }
}

// The unnormalised sampler of Direct3D 9: the coordinates scaled by the
// sampler's constant (c248 + s) into a temporary, which a comparison's
// reference joins in z and the coordinate's w (projection, bias or level)
// in w.
bool unnormalised(const Terms &t, const IlInstr *n)
{
    // Sampler type 5 is the one with unnormalised coordinates. A comparison may name it in source
    // 2, so that operand is tested as well.
    if (n->src[1].type == IL_REG_SAMPLER && samplerKind(t.ctx, n->src[1].reg) == 5)
        return true;
    return t.word == EU_SAMP_C && n->src[2].type == IL_REG_SAMPLER && samplerKind(t.ctx, n->src[2].reg) == 5;
}
HRESULT scaleUnnormalised(const Terms &t, IlInstr *n, EuInstr **cursor)
{
    // One scale constant per sampler, so samplers 0 to 7 have one: 248 + 7 = 255.
    const ULONG s = n->src[1].reg;
    // Past c255 the scale would name the internal constants.
    if (248 + s > 255)
        return E_NOTIMPL;
    const ULONG tmp = scNewTempReg(t.ctx);
    // Scales x and y only. With (1/256, 1/128) in the constant, (64, 32) becomes (0.25, 0.25).
    IlInstr m = tempCopy(n, kDss, tmp, 3);
    take(&m, 0, n, 0);
    setSrc(&m.src[1], IL_REG_CONST, 248 + s, 0, 0, 1, 2, 3);
    if (!iselEmitOp(&m, EU_FMUL, cursor))
        return emitFailure(t.ctx);
    // The reference (or the coordinate's own z) is carried along in z.
    const bool compare = t.word == EU_SAMP_C;
    if (compare || t.count >= 3) {
        IlSource z = compare ? n->src[3] : n->src[0];
        if (!compare)
            splat(&z, 2);
        if (!moveInto(t.ctx, n, tmp, 4, z, compare ? &n->srcAddr[3] : &n->srcAddr[0], cursor))
            return emitFailure(t.ctx);
    }
    // w is carried over when the fetch reads it or when a projection still has to divide by it;
    // otherwise the temporary's w stays unwritten.
    if ((t.mask & 8) || n->control == 1) {
        IlSource w = n->src[0];
        splat(&w, 3);
        if (!moveInto(t.ctx, n, tmp, 8, w, &n->srcAddr[0], cursor))
            return emitFailure(t.ctx);
    }
    // From here on the working node samples from the temporary, and a comparison finds its
    // reference in z, so later steps need not know that scaling took place.
    n->src[0] = tempSource(tmp, 0, 1, 2, 3);
    if (compare)
        n->src[3] = tempSource(tmp, 2, 2, 2, 2);
    return S_OK;
}

// Compares registers, not swizzles or modifiers; callers test the component they need themselves.
bool sameSourceRegister(const IlSource &a, const IlSource &b)
{
    return a.type == b.type && a.reg == b.reg && a.slot == b.slot;
}

// Marks the further coordinate components of an input read by a sample in
// use, with component 0's usage (the coordinate reads widen the declaration).
void widenInputSlot(ScContext *ctx, const IlSource &src, ULONG count, ULONG keepMask)
{
    if (src.type != IL_REG_INPUT && src.type != IL_REG_ADDR)
        return;
    const ULONG ver = minorVersion(ctx);
    // Turns the register number into an input slot. From 1.4 until 3.0 address registers start
    // after slots 0 and 1, so coordinate 3 is slot 5.
    ULONG slot = src.reg;
    if (src.type == IL_REG_ADDR && ver >= 0x104 && ver < 0x300)
        slot = src.reg + 2;
    else if (src.type == IL_REG_INPUT && ver == 0x200 && src.reg > 1)
        slot = src.reg + 12;
    if (slot >= SC_INPUT_SLOTS || ctx->inputs.slots[slot] == nullptr)
        return;
    // Component 0 is the model for the others; if it is not in use, there is no usage to pass on.
    ScIoSlot *s = ctx->inputs.slots[slot];
    const ScIoComponent &c0 = s->c[0];
    if (!(c0.flags & SC_IOC_PRESENT))
        return;
    // Starts at 1 because component 0 is the source of the copy. The high bits and those of
    // keepMask are taken from component 0, the remaining flags stay as they were, and the
    // component is marked present.
    for (ULONG c = 1; c < count && c < 4; ++c) {
        ScIoComponent &e = s->c[c];
        e.usage = c0.usage;
        e.flags = static_cast<USHORT>((e.flags & ~(0xFC00u | keepMask)) | (c0.flags & (0xFC00u | keepMask)) |
                                      SC_IOC_PRESENT);
    }
}

// Maps source k (component c) and the destination of the node being built;
// the node's opcode is set first.
int translateOperands(const Terms &t, IlInstr *c, EuInstr **cursor, bool withDest)
{
    ScContext *ctx = t.ctx;
    // Kept before the operands are translated, as the destination register is corrected on this
    // node afterwards.
    EuInstr *node = *cursor;
    if (withDest) {
        if (t.vector) {
            if (!iselTranslateDest(0, cursor, c, ctx))
                return 0;
        } else {
            // The scalar form numbers each component as a register of its own, so every written
            // one is translated. The fetch, however, names the start of a group of four: rounding
            // down turns 22 into 20.
            const ULONG mask = c->dst[0].writeMask & 0xF;
            for (ULONG i = 0; i < 4; ++i) {
                if (!(mask & (1u << i)))
                    continue;
                if (!iselTranslateDest(i, cursor, c, ctx))
                    return 0;
                if (lowVersion(t) && !iselTranslateSource(c, 0, i, cursor, ctx))
                    return 0;
            }
            // The first component's register names the fetched run.
            node->dst.reg &= ~3u;
        }
    }
    return iselTranslateSource(c, 0, 0, cursor, ctx);
}

// One set-up instruction (no destination) reading source 0 of the copy.
int emitSetup(const Terms &t, IlInstr *c, ULONG word, ULONG runCount, LONG chain, EuInstr **cursor)
{
    // Taken before the append at the end, which moves the cursor on to a new node.
    EuInstr *node = *cursor;
    // One node for every component: the guard is the predicate's selected component.
    iselTranslatePredicate(word, cursor, c, c->pred.swizzle & 3);
    if (!translateOperands(t, c, cursor, false))
        return 0;
    // Ties the set-up to what follows it. The chain argument is the number of instructions still
    // to come: 2 for the x gradient (the y gradient and the sample), 1 for an array index, and 0
    // for the y gradient, which leaves the field alone.
    node->flags |= EU_F_CHAIN_HEAD;
    if (chain != 0)
        node->chainCount = chain;
    // The run is stored as its length less one, so three components are passed as 2.
    if (!t.vector)
        node->runCount = runCount;
    return iselAppendNode(t.ctx, cursor) != nullptr;
}

// The sample itself, its control word and, when the fetched channels need
// reordering, the move of the result into the destination.
struct Emitted {
    bool resultSwizzle;
    bool copied;
    // The temporary with the coordinate copy, meaningful only when copied is set; likewise o and
    // aiSwizzle only count when arrayIndex is set.
    ULONG h;
    bool arrayIndex; // o holds the array index for SAMP_AI
    ULONG o;
    ULONG aiSwizzle;
    bool hwProject;
};

// Emits, in order, the array index set-up if there is one, the fetch and the move that reorders
// the texel. The operands must already be in their final places, for nothing is rearranged here
// except through h and o.
HRESULT emitSample(const Terms &t, const IlInstr *n, const Emitted &e, EuInstr **cursor, EuInstr **sampleOut)
{
    ScContext *ctx = t.ctx;
    IlInstr c = *n;
    // Direct3D 9 plain samples are issued as SAMP_C. t.word keeps the original operation, so the
    // tests on it below still see a plain sample.
    ULONG word = t.word;
    if (word == EU_SAMP && !t.sm4)
        word = EU_SAMP_C;
    ULONG r = 0;
    // The whole texel goes to a new temporary. The result modifier stays with the fetch, and the
    // move at the end clears it so that it is not applied twice.
    if (e.resultSwizzle) {
        r = scNewTempReg(ctx);
        iselSetTempDest(&c.dst[0], r, 15);
        c.dst[0].resultMod = n->dst[0].resultMod;
    }
    if (t.cubeArray && isKind3(t.word) && e.arrayIndex) {
        IlInstr ai = c;
        ai.operandFlags = IL_OPF_SRC(0);
        ai.src[0] = tempSource(e.o, 0, e.aiSwizzle, e.aiSwizzle, e.aiSwizzle);
        // The larger of the highest written component and count - 1, so the run covers both the
        // result and the coordinates. A selector of 0 broadcasts the index instead and needs no
        // run.
        const ULONG run = t.vector ? 0
                                   : (highestBit(c.dst[0].writeMask & 0xF) + 1 > t.count
                                          ? highestBit(c.dst[0].writeMask & 0xF)
                                          : t.count - 1);
        if (!emitSetup(t, &ai, EU_SAMP_AI, e.aiSwizzle == 0 ? 0 : run, 1, cursor))
            return emitFailure(t.ctx);
    }
    if (e.copied)
        c.src[0] = tempSource(e.h, 0, 1, 2, 3);
    EuInstr *node = *cursor;
    iselTranslatePredicate(word, cursor, &c, c.pred.swizzle & 3);
    if (!translateOperands(t, &c, cursor, true))
        return E_INVALIDARG;
    // Source and destination share one run length, so the longer one wins: one written channel
    // with three coordinates stores 2, four channels with two coordinates store 3.
    const ULONG written = c.dst[0].writeMask & 0xF;
    const ULONG top = highestBit(written) + 1;
    if (!t.vector)
        node->runCount = (top > t.count ? top : t.count) - 1;
    // Packs the fetch's control word: offsets in bits 0-11, resource from bit 12, sampler from bit
    // 19, a modifier bit at 23 and the channel mask from bit 25. Resource 3, sampler 1 and four
    // channels without offsets give 0x1E083000.
    ULONG tex = n->dst[0].texOffsets & 0xFFF;
    tex |= (t.resource & 0x7F) << 12;
    if (!(t.word == EU_SAMP_LD && ctx->work->sampling.msLoad))
        tex |= (t.sampler & 0xF) << 19;
    tex |= ((n->dst[0].resultMod >> 4) & 1) << 23;
    ULONG channels = t.writeMask;
    if (e.resultSwizzle) {
        // Fetches the channels the swizzle names rather than those the destination writes: a
        // swizzle of (0, 0, 0, 3) asks for channels 0 and 3, mask 9. The scalar run is widened to
        // four so that each channel lands in its own component.
        channels = 0;
        for (ULONG k = 0; k < 4; ++k)
            channels |= 1u << (n->src[2].select[k] & 3);
        if (!t.vector)
            node->runCount = 3;
    }
    if (word == EU_SAMP_C && t.ogl)
        channels = t.writeMask;
    tex |= (channels & 0xF) << 25;
    node->texWord = tex;
    // The coordinate mask lives in bits 16-19 of the flags; old bits are cleared first.
    node->flags = (node->flags & ~EU_F_TEX_READ_MASK) | (t.mask & 0xF) << 16;
    // These fetches are preceded by set-up instructions and have to be marked as part of the same
    // chain.
    if (t.word == EU_SAMP_G || (t.cubeArray && isKind3(t.word)))
        node->flags |= EU_F_CHAIN_HEAD;
    if (t.cubeArray)
        node->flags2 |= 0x800u;
    if (e.hwProject)
        node->flags2 |= 0x100000u;
    *sampleOut = node;
    if (iselAppendNode(ctx, cursor) == nullptr)
        return emitFailure(ctx);
    if (e.resultSwizzle) {
        // Starts again from the caller's node, so the move writes the destination that was
        // replaced by the temporary above.
        IlInstr m = *n;
        m.operandFlags = kDs;
        m.opcode = IL_OP_MOV;
        m.pred.flags = 0;
        m.pred2.flags = 0;
        m.dst[0].resultMod = 0;
        m.dst[0].shift = 0;
        if (word == EU_SAMP_C && t.ogl) {
            const ULONG sw = scMaskToSwizzle(t.writeMask);
            m.src[0] = tempSource(r, sw & 3, (sw >> 2) & 3, (sw >> 4) & 3, (sw >> 6) & 3);
        } else {
            m.src[0] = tempSource(r, n->src[2].select[0] & 3, n->src[2].select[1] & 3,
                                  n->src[2].select[2] & 3, n->src[2].select[3] & 3);
        }
        if (!iselTranslateMov(ctx, &m, cursor))
            return emitFailure(ctx);
    }
    // Resource bookkeeping.
    if (t.resource > ctx->texFetchCount)
        ctx->texFetchCount = static_cast<UCHAR>(t.resource);
    // The set records exactly which resources are sampled, while texFetchCount above keeps the
    // highest resource number seen, not a number of entries.
    setResourceBit(ctx->sampledResources, t.resource);
    return S_OK;
}

bool needsResultSwizzle(const Terms &t, const IlInstr *n)
{
    // The texture unit writes temporaries only: any other destination takes
    // the fetched texel through a move.
    if (n->dst[0].type != IL_REG_TEMP)
        return true;
    // Components that are not written do not matter: mask 3 with swizzle (0, 1, 1, 1) needs no
    // move.
    for (ULONG c = 0; c < 4; ++c)
        if ((t.writeMask & (1u << c)) && (n->src[2].select[c] & 3) != c)
            return true;
    return false;
}

// The gradient operands of SAMP_G: copied when swizzled (always with an
// array index to place in the x gradient).
HRESULT placeGradients(const Terms &t, const IlInstr *n, EuInstr **cursor, bool forceX, ULONG *gxOut)
{
    ScContext *ctx = t.ctx;
    // The gradients are sources 3 and 4 of the sample, but iselEmitGradientSetup expects them as
    // sources 0 and 1.
    IlInstr arg = *n;
    arg.operandFlags = IL_OPF_SRC(0) | IL_OPF_SRC(1);
    take(&arg, 0, n, 3);
    take(&arg, 1, n, 4);
    *gxOut = 0xFFFFFFFFu;
    // A set-up instruction takes its operand unswizzled, so a reordered gradient goes through a
    // temporary first.
    if (!identity(n->src[3]) || forceX) {
        const ULONG gx = scNewTempReg(ctx);
        if (!moveSource(ctx, n, gx, 15, 3, cursor))
            return emitFailure(ctx);
        arg.src[0] = tempSource(gx, 0, 1, 2, 3);
        *gxOut = gx;
    }
    const IlSource &y = n->src[4];
    bool swizzledY = false;
    for (ULONG c = 0; c < 3; ++c)
        swizzledY |= (y.select[c] & 3) != c;
    if (!swizzledY)
        swizzledY = (y.select[3] & 3) != 3;
    if (swizzledY) {
        const ULONG gy = scNewTempReg(ctx);
        if (!moveSource(ctx, n, gy, 15, 4, cursor))
            return emitFailure(ctx);
        arg.src[1] = tempSource(gy, 0, 1, 2, 3);
    }
    *gxOut = arg.src[0].type == IL_REG_TEMP && *gxOut != 0xFFFFFFFFu ? *gxOut : 0xFFFFFFFFu;
    if (!iselEmitGradientSetup(&arg, cursor, t.count))
        return emitFailure(ctx);
    return S_OK;
}

// The direct-sample descriptor of the sample being translated.
HRESULT describeDirect(const Terms &t, IlInstr *n, EuInstr *first, ScDirectSample *d)
{
    ScContext *ctx = t.ctx;
    // The entry at the current count is filled in without being claimed; registerDirect decides
    // later whether the count advances. iselIsDirectSample has already made sure that there is
    // room.
    const ULONG index = ctx->directSampleCount;
    memset(d, 0, sizeof(*d));
    // Changes the working node: the coordinate's w selector is pointed at the component the extra
    // operand comes from, z if the operand selects z and w otherwise.
    if (t.word == EU_SAMP_C || t.word == EU_SAMP_C_LZ || (t.sm4 && t.word == EU_SAMP_B))
        n->src[0].select[3] = (n->src[3].select[0] & 3) == 2 ? 2 : 3;
    const ScIoComponent *comp = nullptr;
    if (t.ver >= 0x300 || t.sm4) {
        // Finds the lowest input component the coordinate reads, with 4 meaning none. A coordinate
        // packed into z and w selects 2 and 3, so component 2 supplies the usage and interpolation
        // flags.
        ULONG c = 4;
        for (ULONG k = 0; k < t.count && k < 4; ++k)
            if ((n->src[0].select[k] & 3) < c)
                c = n->src[0].select[k] & 3;
        const ULONG slot = n->src[0].reg;
        if (slot < SC_INPUT_SLOTS && ctx->inputs.slots[slot] != nullptr && c < 4)
            comp = &ctx->inputs.slots[slot]->c[c];
        d->usage = comp != nullptr ? comp->usage : SC_USAGE_NONE;
        d->usageIndex = comp != nullptr ? comp->flags >> SC_IOC_USAGE_INDEX_SHIFT : 0;
        d->inputReg = slot;
    } else {
        // Before 3.0 the register number is itself the texture coordinate index, and its input
        // slot lies two further on.
        d->usageIndex = n->src[0].reg;
        d->usage = SC_USAGE_TEXCOORD;
        d->inputReg = n->src[0].reg + 2;
    }
    d->opcode = t.word == EU_SAMP && !t.sm4 ? EU_SAMP_C : t.word;
    d->resource = t.resource;
    d->sampler = t.sampler;
    d->coordCount = t.count;
    d->slot = index + 32;
    for (ULONG k = 0; k < 4; ++k)
        d->swizzle[k] = n->src[0].select[k] & 3;
    // The level may come from any component of the same register, so its selector replaces that of
    // w.
    if (t.sm4 && t.word == EU_SAMP_L)
        d->swizzle[3] = n->src[3].select[0] & 3;
    if (comp == nullptr || (scIsPixel(ctx) && t.ver < 0x300 && t.d3d9))
        d->flags |= SC_DS_TEXCOORD;
    else if (comp->flags & SC_IOC_PERSPECTIVE)
        d->flags |= SC_DS_TEXCOORD;
    if (n->control == 1)
        d->flags |= SC_DS_PROJECTED;
    if (comp != nullptr && (comp->flags & SC_IOC_CENTROID))
        d->flags |= SC_DS_CENTROID;
    if ((n->dst[0].resultMod >> 4) & 1)
        d->flags |= SC_DS_SIGN_EXPAND;
    if (n->nodeFlags & 0x4u)
        d->flags |= SC_DS_SPECIAL;
    if (comp != nullptr && (comp->flags & SC_IOC_PER_SAMPLE))
        d->flags |= SC_DS_PER_SAMPLE;
    // Three fields of four bits, passed on without sign extension: 0x2F1 becomes 1, 15 and 2.
    const ULONG offsets = n->dst[0].texOffsets;
    d->offsets[0] = offsets & 0xF;
    d->offsets[1] = (offsets >> 4) & 0xF;
    d->offsets[2] = (offsets >> 8) & 0xF;
    d->specialInput = n->extra[1];
    if (n->nodeFlags & 0x4u) {
        const ULONG number = n->extra[1];
        // The number indexes both the special inputs and the input slots, so both bounds are
        // tested before either is touched. Number 3 takes usage index 15 and slot 18.
        if (number >= SC_SPECIAL_INPUTS || number + 15 >= SC_INPUT_SLOTS)
            return E_INVALIDARG;
        ScSpecialInput &rec = ctx->work->sampling.specialInputs[number];
        rec.inUse = 1;
        rec.tableIndex = index;
        d->usageIndex = number + 12;
        d->inputReg = number + 15;
        if (ScIoSlot *s = ctx->inputs.slots[number + 15]; s != nullptr)
            for (ScIoComponent &e : s->c)
                e.flags = static_cast<USHORT>(e.flags | SC_IOC_INTERPOLATED | SC_IOC_PERSPECTIVE);
        d->flags |= SC_DS_TEXCOORD;
    }
    ScDirectSampleSlot &slot = ctx->work->sampling.slots[index];
    // Keeps a copy of the node, not a pointer, since the working node lives on the translator's
    // stack. The sample instruction does not exist yet and is filled in by registerDirect.
    slot.node = *n;
    slot.members = 1;
    slot.first[0] = first;
    slot.sample[0] = nullptr;
    return S_OK;
}

void registerDirect(const Terms &t, ScDirectSample *d, EuInstr *sample)
{
    ScContext *ctx = t.ctx;
    const ULONG index = ctx->directSampleCount;
    ScDirectSampleSlot &slot = ctx->work->sampling.slots[index];
    // Has to be set before the merge, which copies this pointer into the entry it joins.
    slot.sample[0] = sample;
    if (iselMergeDirectSample(ctx, d, &slot))
        return;
    // With the option bit set, a sample under an if, or in a shader that kills pixels, is still
    // registered but marked as guarded. Without it, a sample under an if is not counted, and the
    // next direct sample reuses the entry.
    const bool conditional = ctx->work->isel.ifDepth != 0;
    if (ctx->options->optH & 0x4000u) {
        if (conditional || (ctx->flagsWord & SC_CF_TEXKILL))
            d->flags |= SC_DS_GUARDED;
        ++ctx->directSampleCount;
    } else if (!conditional) {
        ++ctx->directSampleCount;
    }
}

} // namespace

// ---- Placement ----------------------------------------------------------

ULONG iselSampleParamKind(ULONG word, ULONG msLoad)
{
    // The result is the row of the placement tables, so it must stay within 0 to 4. Multisampled
    // loads have a row of their own because their extra operand is a sample index instead of a
    // level.
    switch (word) {
    case EU_SAMP_B:
    case EU_SAMP_L:
    case EU_SAMP_C:
    case EU_SAMP_C_LZ:
        return 3;
    case EU_SAMP_G:
        return 4;
    case EU_SAMP_LD:
        return msLoad ? 2 : 1;
    default:
        return 0;
    }
}

// Gives the column of the placement tables. Classes marked odd have a neighbour for use with a
// second extra operand: a volume is 6 alone and 7 with one. The largest result is 10 + 1 = 11, the
// last of the twelve columns.
ULONG iselSampleDimClass(ScContext *ctx, ULONG resource, ULONG sampler, ULONG second)
{
    ULONG cls = 0;
    bool odd = false;
    if (isD3D9(ctx)) {
        // Pixel shaders before 2.0 are placed like 2D samples whatever the sampler's type.
        if (scIsPixel(ctx) && minorVersion(ctx) < 0x200)
            return 3;
        switch (samplerKind(ctx, sampler)) {
        case 3:
            cls = 8;
            break;
        case 4:
            cls = 6;
            break;
        case 2:
        case 5:
            cls = 3;
            break;
        default:
            cls = 0;
            break;
        }
        // Class 0 has a second form here but not in the branch below, where class 4 and class 10
        // have one instead.
        odd = cls == 6 || cls == 8 || cls == 0;
    } else {
        switch (resourceDim(ctx, resource)) {
        case 2:
            cls = 1;
            break;
        case 3:
        case 4:
            cls = 3;
            break;
        case 5:
            cls = 6;
            break;
        case 6:
            cls = 8;
            break;
        case 7:
            cls = 2;
            break;
        case 8:
        case 9:
            cls = 4;
            break;
        case 10:
            cls = 10;
            break;
        default:
            cls = 0;
            break;
        }
        odd = cls == 6 || cls == 8 || cls == 4 || cls == 10;
    }
    return second && odd ? cls + 1 : cls;
}

namespace
{
ULONG placement(const UCHAR (&table)[5][12], ULONG second, ULONG sampler, ScContext *ctx, ULONG word,
                ULONG resource)
{
    // A context without work state is accepted and treated as an ordinary load, so placement can
    // be asked for outside selection.
    const ULONG kind = iselSampleParamKind(word, ctx->work != nullptr ? ctx->work->sampling.msLoad : 0);
    const ULONG cls = iselSampleDimClass(ctx, resource, sampler, second);
    return table[kind][cls];
}
ULONG highestRegister(ULONG byte)
{
    // Bytes below 16, like absent placements, need just the first register. 0x21 names register 1
    // and so needs 2.
    if (byte < 16 || byte == kNone)
        return 1;
    return highestBit(byte >> 4) + 1;
}
} // namespace

ULONG iselPlacementA(ULONG second, ULONG sampler, ScContext *ctx, ULONG word, ULONG resource)
{
    return placement(kTableA, second, sampler, ctx, word, resource);
}
ULONG iselPlacementB(ULONG second, ULONG sampler, ScContext *ctx, ULONG word, ULONG resource)
{
    return placement(kTableB, second, sampler, ctx, word, resource);
}
ULONG iselPlacementC(ULONG second, ULONG sampler, ScContext *ctx, ULONG word, ULONG resource)
{
    return placement(kTableC, second, sampler, ctx, word, resource);
}

// The coordinate registers a sample takes: the most that any of its operands asks for. A
// comparison on a cube array has the index at 0x20 and the reference at 0x21, hence two. The
// second operand is counted only when there is one.
ULONG iselSampleRegisterCount(ScContext *ctx, ULONG word, ULONG resource, ULONG sampler, ULONG second)
{
    ULONG n = highestRegister(iselPlacementA(second, sampler, ctx, word, resource));
    const ULONG b = highestRegister(iselPlacementB(second, sampler, ctx, word, resource));
    n = b > n ? b : n;
    if (second) {
        const ULONG c = highestRegister(iselPlacementC(second, sampler, ctx, word, resource));
        n = c > n ? c : n;
    }
    return n;
}

ULONG iselDemoteCompareSample(ULONG sampler, ULONG word, ULONG resource, ScContext *ctx, ULONG mask)
{
    if (word != EU_SAMP_C)
        return word;
    // In these three classes the reference belongs in w. If the mask does not read w there is no
    // reference to compare with, and the operation becomes a plain sample.
    const ULONG cls = iselSampleDimClass(ctx, resource, sampler, 0);
    if ((cls == 4 || cls == 6 || cls == 8) && !(mask & 8))
        return EU_SAMP;
    return word;
}

ULONG iselPlacementComponent(ULONG reg, ULONG byte, ULONG *raw)
{
    *raw = byte & 0xF;
    if (byte == kNone)
        return kNone;
    // Tells whether the given register receives the operand. The raw component is delivered even
    // when the answer is 255, so callers must test the returned value and not raw.
    const ULONG regs = byte >> 4;
    const bool names = regs == 0 ? reg == 0 : reg < 4 && ((regs >> reg) & 1);
    return names ? byte & 0xF : kNone;
}

// Starts a walk over the registers of a placement, continued by iselPlacementNextRegister. 0x33
// stores bits 3 and returns 0; the next call moves to 1 and the one after it returns 0 to end the
// walk. Bytes without a register set give register 0 and empty bits.
ULONG iselPlacementFirstRegister(ULONG byte, ULONG *registerBits)
{
    if (byte < 16 || byte == kNone) {
        *registerBits = 0;
        return 0;
    }
    *registerBits = byte >> 4;
    return static_cast<ULONG>(__builtin_ctz(byte >> 4));
}

ULONG iselPlacementNextRegister(ULONG byte, ULONG *reg)
{
    if (byte < 16 || byte == kNone)
        return 0;
    const ULONG regs = byte >> 4;
    // reg advances only when a further register is found, so after the last one it still names
    // that register.
    for (ULONG r = *reg + 1; r < 4; ++r)
        if ((regs >> r) & 1) {
            *reg = r;
            return 1;
        }
    return 0;
}

// ---- Direct samples -------------------------------------------------------

bool iselIsDirectSample(const IlInstr *n)
{
    // Decides whether the coordinate reaches the fetch straight from an interpolated input, with
    // no arithmetic in between. It changes nothing, but it has to see the node before scaling or
    // projection replaces source 0 with a temporary.
    ScContext *ctx = iselContext(n);
    const ULONG word = n->opcode;
    const bool sm4 = !isD3D9(ctx);
    if (n->nodeFlags & 0x8u)
        return false;
    // Dimension 10 needs its array index set up by a separate instruction, so it never qualifies.
    if (n->src[1].reg >= SC_SAMPLE_RESOURCES || resourceDim(ctx, n->src[1].reg) == 10)
        return false;
    if (word == EU_SAMP_LD4 || word == EU_SAMP_LOD || ctx->work->sampling.msLoad)
        return false;
    if (ctx->options->psInputLimit == 0)
        return false;
    // Unnormalised coordinates have to be multiplied by their scale first, so they cannot come
    // straight from the input.
    if (n->src[1].type == IL_REG_SAMPLER && samplerKind(ctx, n->src[1].reg) == 5)
        return false;
    if (word == EU_SAMP_C && n->src[2].type == IL_REG_SAMPLER && samplerKind(ctx, n->src[2].reg) == 5)
        return false;
    if (n->kind != SC_KIND_PIXEL)
        return false;
    const IlSource &s0 = n->src[0];
    const IlSource &s3 = n->src[3];
    // An extra operand is acceptable when it lies in the coordinate's own register, in w for a
    // bias or a reference. For a level any component will do, because describeDirect records which
    // one it is.
    switch (word) {
    case EU_SAMP_G:
    case EU_SAMP_C_LZ:
    case EU_SAMP_LD:
        return false;
    case EU_SAMP_C:
        if (!(sameSourceRegister(s3, s0) && (s3.select[0] & 3) == 3))
            return false;
        break;
    case EU_SAMP_B:
        if (sm4 && !(sameSourceRegister(s3, s0) && (s3.select[0] & 3) == 3))
            return false;
        break;
    case EU_SAMP_L:
        if (sm4 && !sameSourceRegister(s3, s0))
            return false;
        break;
    default:
        break;
    }
    if ((ctx->work->workFlags & SC_WF_40) || ctx->directSampleCount >= SC_DIRECT_SAMPLES)
        return false;
    const ULONG ver = minorVersion(ctx);
    const bool special = (n->nodeFlags & 0x4u) != 0;
    // These registers hold computed values or constants, not interpolated coordinates, so only a
    // node marked special may use them.
    if (s0.type == IL_REG_TEMP || s0.type == IL_REG_CONST || (s0.type == IL_REG_ADDR && !sm4 && ver < 0x104))
        return special;
    if (s0.flags & (IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND))
        return false;
    if (!sm4 && ver >= 0x300 && s0.type == IL_REG_INPUT) {
        if (s0.reg >= SC_INPUT_SLOTS || ctx->inputs.slots[s0.reg] == nullptr)
            return false;
        // Component 0 speaks for the whole input here, and it must be declared as a texture
        // coordinate or a color.
        const ScIoComponent &c = ctx->inputs.slots[s0.reg]->c[0];
        return (c.flags & SC_IOC_DECLARED) && (c.usage == SC_USAGE_TEXCOORD || c.usage == SC_USAGE_COLOR);
    }
    if (sm4 && s0.type == IL_REG_INPUT && s0.reg < 32) {
        if (s0.reg >= SC_INPUT_SLOTS || ctx->inputs.slots[s0.reg] == nullptr)
            return false;
        // 0 means that no component has been seen yet, so an input with nothing declared fails the
        // final test. Components that disagree on the usage rule the input out.
        ULONG usage = 0;
        for (const ScIoComponent &c : ctx->inputs.slots[s0.reg]->c) {
            if (!(c.flags & (SC_IOC_PRESENT | SC_IOC_DECLARED)))
                continue;
            if (c.usage == 0 || c.usage == 54 || (usage != 0 && c.usage != usage))
                return false;
            usage = c.usage;
        }
        return usage != 0;
    }
    return true;
}

// Looks for an earlier entry with an identical fetch and adds this sample to its members. On
// success the caller leaves the count alone, so the entry just described is overwritten by the
// next one.
int iselMergeDirectSample(ScContext *ctx, const ScDirectSample *d, ScDirectSampleSlot *slot)
{
    const ULONG index = ctx->directSampleCount;
    const ScDirectSampleSlot &mine = *slot;
    for (ULONG i = 0; i < index; ++i) {
        const ScDirectSample &e = ctx->directSamples[i];
        // A special sample is tied to its own input record, so neither side of a merge may be one.
        if ((e.flags | d->flags) & SC_DS_SPECIAL)
            continue;
        const ULONG compared = SC_DS_TEXCOORD | SC_DS_PROJECTED | SC_DS_CENTROID | SC_DS_SIGN_EXPAND;
        if ((e.flags & compared) != (d->flags & compared))
            continue;
        if (e.opcode != d->opcode || e.resource != d->resource || e.sampler != d->sampler ||
            e.usageIndex != d->usageIndex || e.usage != d->usage || e.inputReg != d->inputReg ||
            e.coordCount != d->coordCount || memcmp(e.swizzle, d->swizzle, sizeof(e.swizzle)) != 0 ||
            memcmp(e.offsets, d->offsets, sizeof(e.offsets)) != 0)
            continue;
        // A full entry does not end the search: a later identical one may still have room.
        ScDirectSampleSlot &target = ctx->work->sampling.slots[i];
        if (target.members >= SC_DIRECT_MEMBERS)
            continue;
        // first and sample are parallel arrays: the same position must describe the same sample in
        // both.
        target.first[target.members] = mine.first[0];
        target.sample[target.members] = mine.sample[0];
        ++target.members;
        return 1;
    }
    return 0;
}

int iselEmitGradientSetup(IlInstr *node, EuInstr **cursor, ULONG count)
{
    ScContext *ctx = iselContext(node);
    const bool geometry = scIsGeometry(ctx);
    // Marks the further gradient components as present in the input declaration, since the set-up
    // reads a run of count components from the register. Component 0 is left alone.
    if (!geometry)
        for (ULONG k = 0; k < 2; ++k) {
            const IlSource &s = node->src[k];
            if (s.type != IL_REG_INPUT && s.type != IL_REG_ADDR)
                continue;
            const ULONG slot = minorVersion(ctx) >= 0x300 || !isD3D9(ctx) ? s.reg : s.reg + 2;
            if (slot >= SC_INPUT_SLOTS || ctx->inputs.slots[slot] == nullptr)
                continue;
            for (ULONG c = 1; c < count && c < 4; ++c)
                ctx->inputs.slots[slot]->c[c].flags |= SC_IOC_PRESENT;
        }
    Terms t = termsOf(ctx->options, node);
    const ULONG run = count > 0 ? count - 1 : 0;
    // The x gradient must precede the y gradient, and both the sample. Each set-up reads a single
    // source, so the y gradient is moved to source 0 of its copy.
    IlInstr gx = *node;
    gx.operandFlags = IL_OPF_SRC(0);
    if (!emitSetup(t, &gx, EU_SAMP_GX, run, 2, cursor))
        return 0;
    IlInstr gy = *node;
    gy.operandFlags = IL_OPF_SRC(0);
    take(&gy, 0, node, 1);
    return emitSetup(t, &gy, EU_SAMP_GY, run, 0, cursor);
}

// ---- The common translator ------------------------------------------------

HRESULT iselTranslateSample(ScOptions *options, IlInstr *node, EuInstr **cursor, ULONG count)
{
    // A count of 0 asks for the number of coordinates to be derived; the shader 1.x addressing
    // code passes its own. Chip 14 takes another path that places operands by table and registers
    // no direct samples.
    if (options->chipCode == 14)
        return iselTranslateSampleTabled(options, node, cursor, count);
    HRESULT hr = checkIndices(node);
    if (hr != S_OK)
        return hr;
    // The working copy lives on the stack: the node stays as the handler made it.
    IlInstr n = *node;
    Terms t = termsOf(options, &n);
    ScContext *ctx = t.ctx;
    markFetch(t);
    deriveCount(t, &n, count);
    markDimensionFlags(t);

    // Taken before anything is emitted, so the direct-sample record knows where the whole sequence
    // for this sample begins.
    EuInstr *first = *cursor;
    ScDirectSample descriptor{};
    // Asked and described before scaling, projection and copying, because each of these replaces
    // the input register the descriptor has to name.
    const bool direct = iselIsDirectSample(&n);
    if (direct) {
        hr = describeDirect(t, &n, first, &descriptor);
        if (hr != S_OK)
            return hr;
    }
    if (unnormalised(t, &n)) {
        hr = scaleUnnormalised(t, &n, cursor);
        if (hr != S_OK)
            return hr;
    }
    if (!t.sm4 && scIsPixel(ctx) && t.ver >= 0x200 && n.control == 1) {
        // Projection in the shader: the coordinates divided by their w.
        const ULONG p = scNewTempReg(ctx);
        // w of p receives 1/w and the multiply fills x, y and z: (2, 4, 1, 2) gives 0.5 and then
        // (1, 2, 0.5). The divisor sits outside the multiply's mask, so it is not overwritten
        // while in use.
        IlInstr rcp = tempCopy(&n, kDs, p, 8);
        take(&rcp, 0, &n, 0);
        splat(&rcp.src[0], 3);
        if (!iselTranslateRcp(ctx, &rcp, cursor))
            return emitFailure(ctx);
        IlInstr mul = tempCopy(&n, kDss, p, 7);
        take(&mul, 0, &n, 0);
        mul.src[1] = tempSource(p, 3, 3, 3, 3);
        if (!iselTranslateMul(ctx, &mul, cursor))
            return emitFailure(ctx);
        n.src[0] = tempSource(p, 0, 1, 2, 3);
        // The reference of a comparison was z of the coordinate, so it has to be the divided one.
        if (t.word == EU_SAMP_C)
            n.src[3] = tempSource(p, 2, 2, 2, 2);
    }
    if (!direct)
        ctx->work->workFlags |= 0x18u;

    const bool kind3 = isKind3(t.word);
    Emitted e{};
    // The coordinate is copied when the fetch cannot read it as it stands (swizzled or a constant)
    // or when another value has to be written into its w.
    e.copied = !identity(n.src[0]) || n.src[0].type == IL_REG_CONST ||
               ((t.sm4 || t.ogl) && (t.word == EU_SAMP_C || t.word == EU_SAMP_C_LZ || t.word == EU_SAMP_B)) ||
               (t.sm4 && t.word == EU_SAMP_L) || t.word == EU_SAMP_LD;
    e.resultSwizzle = needsResultSwizzle(t, &n);
    if (e.copied) {
        e.h = scNewTempReg(ctx);
        if (!moveSource(ctx, &n, e.h, 15, 0, cursor))
            return emitFailure(ctx);
        // The copy's w still holds the array index at this point. It has to be saved before the
        // next step writes the bias, level or reference over it.
        if (t.sm4 && t.cubeArray && kind3) {
            e.o = scNewTempReg(ctx);
            e.arrayIndex = true;
            if (!moveInto(ctx, &n, e.o, 1, tempSource(e.h, 3, 3, 3, 3), nullptr, cursor))
                return emitFailure(ctx);
        }
        if ((t.sm4 || t.ogl) && kind3) {
            IlSource extra = n.src[3];
            if (!moveInto(ctx, &n, e.h, 8, extra, &n.srcAddr[3], cursor))
                return emitFailure(ctx);
        }
    }
    if (t.word == EU_SAMP_G) {
        ULONG gx = 0;
        hr = placeGradients(t, &n, cursor, false, &gx);
        if (hr != S_OK)
            return hr;
    }
    if (t.word == EU_SAMP_LD) {
        // LD always works on the copy.
        if (ctx->work->sampling.msLoad) {
            // The sample index goes to w. Its register is source 2, but its swizzle was saved in
            // source 4, because source 2's selectors now hold the result order.
            IlSource index = n.src[2];
            memcpy(index.select, n.src[4].select, sizeof(index.select));
            if (!moveInto(ctx, &n, e.h, 8, index, &n.srcAddr[2], cursor))
                return emitFailure(ctx);
            // Keeps the index within 0 to 3: an index of 5 reads sample 1.
            IlInstr a = tempCopy(&n, kDss, e.h, 8);
            a.src[0] = tempSource(e.h, 3, 3, 3, 3);
            setSrc(&a.src[1], IL_REG_IMMEDIATE32, 0, 0, 0, 1, 2, 3);
            for (ULONG &v : a.src[1].imm)
                v = 3;
            if (!iselEmitOp(&a, EU_AND, cursor))
                return emitFailure(ctx);
        }
        // For dimension 1 w is overwritten with zero on chips without this feature, so whatever
        // the source had in w does not reach the fetch.
        if (resourceDim(ctx, t.resource) == 1 && !(options->chipFeatures & SC_CHIP_DOT_MODIFIERS)) {
            IlInstr z = tempCopy(&n, kDs, e.h, 8);
            setSrc(&z.src[0], IL_REG_IMMEDIATE32, 0, 0, 0, 1, 2, 3);
            memset(z.src[0].imm, 0, sizeof(z.src[0].imm));
            if (!iselEmit(&z, EU_MOVIMM, cursor))
                return emitFailure(ctx);
        }
    }
    EuInstr *sample = nullptr;
    hr = emitSample(t, &n, e, cursor, &sample);
    if (hr != S_OK)
        return hr;
    // A coordinate read in place makes the fetch take a whole run from the input, so its further
    // components have to be marked in use.
    if (!t.vector && (n.src[0].type == IL_REG_INPUT || n.src[0].type == IL_REG_ADDR) && !e.copied)
        widenInputSlot(ctx, n.src[0], t.count, 0x360u);
    // Stored after the sample has been emitted; an earlier failure leaves the table of direct
    // samples unchanged.
    if (direct) {
        ctx->directSamples[ctx->directSampleCount] = descriptor;
        registerDirect(t, &ctx->directSamples[ctx->directSampleCount], sample);
    }
    return S_OK;
}

// ---- Chip 14: table-driven placement and hardware projection ---------------

HRESULT iselTranslateSampleTabled(ScOptions *options, IlInstr *node, EuInstr **cursor, ULONG count)
{
    HRESULT hr = checkIndices(node);
    if (hr != S_OK)
        return hr;
    IlInstr n = *node;
    Terms t = termsOf(options, &n);
    ScContext *ctx = t.ctx;
    markFetch(t);
    ctx->work->workFlags |= 0x18u;
    const ULONG kind = iselSampleParamKind(t.word, ctx->work->sampling.msLoad);
    // Set outside the count derivation because the placement and gradient steps below need it even
    // when the caller gives the count.
    t.cubeArray = !t.d3d9 && resourceDim(ctx, t.resource) == 10;
    if (count != 0) {
        t.count = count;
        t.mask = (1u << count) - 1;
    } else if (lowVersion(t)) {
        t.mask = 15;
        t.count = 4;
    } else if (!t.d3d9) {
        switch (resourceDim(ctx, t.resource)) {
        case 1:
        case 2:
            t.count = 1;
            break;
        case 3:
        case 4:
        case 7:
            t.count = 2;
            break;
        case 5:
        case 6:
        case 8:
        case 9:
            t.count = 3;
            break;
        default:
            t.count = 4;
            break;
        }
        t.mask = (1u << t.count) - 1;
    } else {
        switch (samplerKind(ctx, t.sampler)) {
        case 3:
        case 4:
            t.count = 3;
            break;
        case 2:
        case 5:
            t.count = t.word == EU_SAMP ? 3 : 2;
            break;
        default:
            t.count = 4;
            break;
        }
        t.mask = (1u << t.count) - 1;
    }
    if (count == 0) {
        // Up to version 3.0 the level comes in the coordinate's w, so the whole coordinate is
        // read.
        if (t.word == EU_SAMP_L && ctx->version <= 0xFFFF0300u) {
            t.mask = 15;
            t.count = 4;
        } else if (kind == 3) {
            t.mask |= 8;
            t.count = 4;
        }
    }
    markDimensionFlags(t);
    if (unnormalised(t, &n)) {
        hr = scaleUnnormalised(t, &n, cursor);
        if (hr != S_OK)
            return hr;
    }
    Emitted e{};
    if (!t.sm4 && scIsPixel(ctx) && t.ver >= 0x200 && n.control == 1) {
        // The hardware divides by w.
        const ULONG p = scNewTempReg(ctx);
        // The copy puts the divisor in w of the same register, where the fetch expects it. The
        // coordinate therefore always counts as four components here.
        if (!moveSource(ctx, &n, p, 15, 0, cursor))
            return emitFailure(ctx);
        n.src[0] = tempSource(p, 0, 1, 2, 3);
        t.count = 4;
        t.mask = 15;
        e.hwProject = true;
    }
    e.copied = !identity(n.src[0]) || n.src[0].type == IL_REG_CONST || kind == 3 || t.word == EU_SAMP_LD;
    e.resultSwizzle = needsResultSwizzle(t, &n);
    if (e.copied) {
        e.h = scNewTempReg(ctx);
        if (!moveSource(ctx, &n, e.h, 15, 0, cursor))
            return emitFailure(ctx);
    }
    if (kind == 3) {
        if (t.sm4 && t.cubeArray) {
            e.o = scNewTempReg(ctx);
            // The index goes to x of the second register. aiSwizzle 1 makes the set-up read y for
            // the other components, which is where the table places the extra operand (0x21).
            e.arrayIndex = true;
            e.aiSwizzle = 1;
            if (!moveInto(ctx, &n, e.o, 1, tempSource(e.h, 3, 3, 3, 3), nullptr, cursor))
                return emitFailure(ctx);
        }
        const ULONG byte = iselPlacementB(0, t.sampler, ctx, t.word, t.resource);
        // An unknown dimension has no place for the extra operand.
        if (byte == kNone)
            return E_NOTIMPL;
        ULONG target = e.h, s = byte & 0xF;
        bool placed = true;
        // A register set means that the operand belongs in the second register. That register
        // exists only for a cube array; without one the operand is left where it is.
        if (byte >= 16) {
            if ((byte & 0x20) && e.arrayIndex)
                target = e.o;
            else
                placed = false;
        }
        if (placed) {
            IlSource value = n.src[3];
            const IlSource *addr = &n.srcAddr[3];
            // In Direct3D 9 the operand is already in w of the copy, so it moves from there and w
            // leaves the mask. A 2D bias starts with mask 11 and count 4, drops to 3 and 2, then
            // lands in z for mask 7 and count 3.
            if (!t.sm4 && !t.ogl) {
                value = tempSource(e.h, 3, 3, 3, 3);
                addr = nullptr;
                t.mask &= ~8u;
                t.count = countBits(t.mask);
            }
            if (!moveInto(ctx, &n, target, 1u << s, value, addr, cursor))
                return emitFailure(ctx);
            // The coordinate mask grows only if the operand joined the coordinate; one placed in
            // the second register is read by the set-up instead.
            if (target == e.h) {
                t.mask |= 1u << s;
                if (t.count < s + 1)
                    t.count = s + 1;
            }
        }
    }
    if (t.word == EU_SAMP_G) {
        ULONG gx = 0xFFFFFFFFu;
        if (t.cubeArray) {
            // The array index goes into the x gradient's z: the gradient is always copied.
            const ULONG g = scNewTempReg(ctx);
            if (!moveSource(ctx, &n, g, 15, 3, cursor))
                return emitFailure(ctx);
            // The copy has the coordinate unswizzled, so its w is the index. Without a copy, w is
            // taken through the coordinate's own swizzle, together with its address record.
            const IlSource w = e.copied ? tempSource(e.h, 3, 3, 3, 3) : [&] {
                IlSource s = n.src[0];
                splat(&s, 3);
                return s;
            }();
            if (!moveInto(ctx, &n, g, 4, w, e.copied ? nullptr : &n.srcAddr[0], cursor))
                return emitFailure(ctx);
            // The gradient is now an unswizzled temporary, so placeGradients does not copy it a
            // second time.
            n.src[3] = tempSource(g, 0, 1, 2, 3);
        }
        hr = placeGradients(t, &n, cursor, false, &gx);
        if (hr != S_OK)
            return hr;
    }
    if (t.word == EU_SAMP_LD) {
        // The place of the level depends on the dimension: for a 2D load it is z, so (x, y, _,
        // level) becomes (x, y, level) with mask 7 and count 3.
        const ULONG byte = iselPlacementB(0, t.sampler, ctx, t.word, t.resource);
        if (byte != kNone) {
            const ULONG s = byte & 0xF;
            t.mask |= 1u << s;
            if (t.count < s + 1)
                t.count = s + 1;
            IlSource level = tempSource(e.h, 3, 3, 3, 3);
            const IlSource *addr = nullptr;
            if (ctx->work->sampling.msLoad) {
                level = n.src[2];
                memcpy(level.select, n.src[4].select, sizeof(level.select));
                addr = &n.srcAddr[2];
            }
            // A level that belongs in w is already there. A sample index comes from another
            // operand and must be moved in every case.
            if (s != 3 || ctx->work->sampling.msLoad)
                if (!moveInto(ctx, &n, e.h, 1u << s, level, addr, cursor))
                    return emitFailure(ctx);
        }
    }
    EuInstr *sample = nullptr;
    hr = emitSample(t, &n, e, cursor, &sample);
    if (hr != S_OK)
        return hr;
    if (!t.vector && (n.src[0].type == IL_REG_INPUT || n.src[0].type == IL_REG_ADDR) && !e.copied)
        widenInputSlot(ctx, n.src[0], t.count, 0x360u);
    return S_OK;
}

int iselSampleResult(ScContext *ctx, HRESULT hr)
{
    // Handlers return 1 or 0. E_INVALIDARG fails this instruction alone, while any other error is
    // also recorded as a failure of the whole selection.
    if (hr == S_OK)
        return 1;
    if (hr != E_INVALIDARG)
        scSelectionFail(ctx, hr);
    return 0;
}

// ---- Handlers ---------------------------------------------------------------

namespace
{

// The return swizzle: the resource operand's swizzle applies to the texel.
void returnSwizzle(IlInstr *c)
{
    // emitSample reads the result order from source 2, so the sampler's selectors are overwritten.
    // A handler that still needs them, as iselLdMsHandler does, has to save them first.
    memcpy(c->src[2].select, c->src[1].select, sizeof(c->src[2].select));
}

int sample(ScContext *ctx, IlInstr *c, ULONG word, EuInstr **cursor, ULONG count = 0)
{
    c->opcode = word;
    return iselSampleResult(ctx, iselTranslateSample(ctx->options, c, cursor, count));
}

// Sampler register of source 1 copied into source 2.
void samplerFromSource1(IlInstr *c)
{
    // Direct3D 9 instructions name the sampler once, while the translator expects a resource in
    // source 1 and a sampler in source 2.
    c->operandFlags |= IL_OPF_SRC(2);
    c->src[2] = c->src[1];
    c->srcAddr[2] = c->srcAddr[1];
}

// A copy of the node with the return swizzle (and, for loads and gathers,
// sampler field 0) sampled with the word.
int returnSwizzled(ScContext *ctx, const IlInstr *instr, EuInstr **cursor, ULONG word, bool noSampler = false)
{
    IlInstr c = *instr;
    returnSwizzle(&c);
    if (noSampler)
        c.src[2].reg = 0;
    return sample(ctx, &c, word, cursor);
}

} // namespace

int iselTexHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    IlInstr c = *instr;
    const ULONG ver = minorVersion(ctx);
    ULONG word = EU_SAMP;
    // Before 1.4 the instruction has no coordinate operand: the destination number is the stage
    // and supplies the coordinate, the resource and the sampler.
    if (ver < 0x104) {
        const ULONG stage = c.dst[0].reg;
        if (stage >= SC_TEXTURE_STAGES)
            return 0;
        c.operandFlags = kDsss;
        setSrc(&c.src[0], IL_REG_STAGE_TEXCOORD, stage, 0, 0, 1, 2, 3);
        setSrc(&c.src[1], IL_REG_SAMPLER, stage, 0, 0, 1, 2, 3);
        setSrc(&c.src[2], IL_REG_SAMPLER, stage, 0, 0, 1, 2, 3);
        c.dst[0].writeMask = 15;
    } else if (ver == 0x104) {
        const ULONG stage = c.dst[0].reg;
        if (stage >= SC_TEXTURE_STAGES)
            return 0;
        // In 1.4 source 0 stays as the instruction gives it, so coordinates may come from a
        // temporary; the destination still chooses the stage.
        c.operandFlags = kDsss;
        setSrc(&c.src[1], IL_REG_SAMPLER, stage, 0, 0, 1, 2, 3);
        setSrc(&c.src[2], IL_REG_SAMPLER, stage, 0, 0, 1, 2, 3);
        c.dst[0].writeMask = 15;
    } else {
        // This control value marks the biased form. The bias is w of the coordinate, passed on as
        // an extra operand the way the later shader models do.
        if (c.control == 2) {
            word = EU_SAMP_B;
            c.operandFlags |= IL_OPF_SRC(3);
            c.src[3] = c.src[0];
            c.srcAddr[3] = c.srcAddr[0];
            splat(&c.src[3], 3);
        }
        samplerFromSource1(&c);
        if (ver >= 0x300 || isOpenGl(ctx)) {
            memcpy(c.src[2].select, c.src[1].select, sizeof(c.src[2].select));
        } else {
            // Direct3D 9 versions below 3.0 get the texel in its natural order with all four
            // channels written.
            for (ULONG k = 0; k < 4; ++k)
                c.src[2].select[k] = k;
            c.dst[0].writeMask = 15;
        }
    }
    return sample(ctx, &c, word, cursor);
}

int iselTexldlHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    IlInstr c = *instr;
    samplerFromSource1(&c);
    returnSwizzle(&c);
    return sample(ctx, &c, EU_SAMP_L, cursor);
}

int iselTexlddHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    IlInstr c = *instr;
    // The gradients are sources 2 and 3 of this instruction and 3 and 4 for the translator. They
    // are taken from the untouched instruction, since source 2 of the copy becomes the sampler.
    take(&c, 3, instr, 2);
    take(&c, 4, instr, 3);
    c.operandFlags |= IL_OPF_SRC(3) | IL_OPF_SRC(4);
    samplerFromSource1(&c);
    returnSwizzle(&c);
    return sample(ctx, &c, EU_SAMP_G, cursor);
}

int iselSampleCHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return returnSwizzled(ctx, instr, cursor, EU_SAMP_C);
}

int iselLdHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return returnSwizzled(ctx, instr, cursor, EU_SAMP_LD, true);
}

int iselLdMsHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    IlInstr c = *instr;
    // Source 2 is the sample index: its swizzle is kept in source 4.
    memcpy(c.src[4].select, c.src[2].select, sizeof(c.src[4].select));
    returnSwizzle(&c);
    c.opcode = EU_SAMP_LD;
    ScSampling &s = ctx->work->sampling;
    // The flag changes how source 2 is read throughout the translator, so it is set for this one
    // call and cleared before the result is looked at. Left set after a failure, it would make the
    // next sample ignore its sampler.
    s.msLoad = 1;
    const HRESULT hr = iselTranslateSample(ctx->options, &c, cursor, 0);
    s.msLoad = 0;
    return iselSampleResult(ctx, hr);
}

int iselSampleHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return returnSwizzled(ctx, instr, cursor, EU_SAMP);
}
int iselSampleCLzHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return returnSwizzled(ctx, instr, cursor, EU_SAMP_C_LZ);
}
int iselSampleLHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return returnSwizzled(ctx, instr, cursor, EU_SAMP_L);
}
int iselSampleDHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return returnSwizzled(ctx, instr, cursor, EU_SAMP_G);
}
int iselSampleBHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return returnSwizzled(ctx, instr, cursor, EU_SAMP_B);
}
int iselLodHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return returnSwizzled(ctx, instr, cursor, EU_SAMP_LOD);
}
int iselGather4Handler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return returnSwizzled(ctx, instr, cursor, EU_SAMP_LD4, true);
}

namespace
{

// Sample into a temporary, then compare its x with source 3 under code 7;
// the comparison instructions join the sampler's comparison list, which the
// client patches with the sampler's comparison function.
int sampleThenCompare(ScContext *ctx, IlInstr *instr, EuInstr **cursor, bool level)
{
    const ULONG sampler = instr->src[2].reg;
    // The sampler number picks the patch list further down, so it is bounded before anything is
    // emitted.
    if (sampler >= SC_PATCH_LISTS)
        return 0;
    const ULONG t = scNewTempReg(ctx);
    IlInstr c = *instr;
    iselSetTempDest(&c.dst[0], t, 15);
    // Replacing the destination would lose the texel offsets, which belong to the fetch, so they
    // are set again from the instruction.
    c.dst[0].texOffsets = instr->dst[0].texOffsets;
    if (!(level ? iselSampleLHandler(ctx, &c, cursor) : iselSampleDHandler(ctx, &c, cursor)))
        return 0;
    IlInstr cmp = *instr;
    cmp.operandFlags = kDss;
    cmp.src[0] = IlSource{};
    setTemp(&cmp.src[0], t, 0, 0, 0, 0);
    take(&cmp, 1, instr, 3);
    // Remembers where the comparison starts; the loop below walks from here to the new current
    // node.
    EuInstr *from = *cursor;
    if (!iselEmitCompareSelect(&cmp, ctx, cursor, 0, 7, 256))
        return 0;
    ScPatchList &list = ctx->work->patchLists[sampler];
    // from was the current node: the comparison's nodes run up to the new one.
    for (EuInstr *n = from; n != nullptr && n != *cursor; n = n->next) {
        // The comparison expands into several nodes, and only those with these three opcodes are
        // listed for patching.
        const ULONG low = EU_OP_LOW(n->opcode);
        if (low != 0x0818 && low != 0x0920 && low != 0x1020)
            continue;
        // A full list fails the selection, because a comparison missing from it would never get
        // the sampler's function.
        if (list.count >= SC_PATCH_LIST_ENTRIES)
            return scSelectionFail(ctx, E_NOTIMPL);
        list.instrs[list.count++] = n;
    }
    return 1;
}

} // namespace

int iselSampleLCompareHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return sampleThenCompare(ctx, instr, cursor, true);
}
int iselSampleDCompareHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return sampleThenCompare(ctx, instr, cursor, false);
}

// ---- Operand checks ---------------------------------------------------------

namespace
{
bool typeIn(ULONG type, ULONG lo, ULONG hi)
{
    return type >= lo && type <= hi;
}
} // namespace

int ilCheckTex(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    const ULONG ver = minorVersion(ctx);
    const IlSource *s = instr->src;
    if (!scIsPixel(ctx))
        return 0;
    // The instruction has no source operand in these versions, so the destination is all there is
    // to check.
    if (ver < 0x104)
        return instr->dst[0].type == IL_REG_ADDR;
    if (ver == 0x104)
        return (s[0].type == IL_REG_TEMP || s[0].type == IL_REG_ADDR) && instr->dst[0].type == IL_REG_TEMP;
    if (ver < 0x300)
        return (s[0].type == IL_REG_TEMP || s[0].type == IL_REG_ADDR) && s[1].type == IL_REG_SAMPLER;
    // From 3.0 the sampler must still be source 1, but the coordinate may come from a wider range
    // of register types, both ends included.
    return typeIn(s[0].type, 0, 2) && s[1].type == IL_REG_SAMPLER;
}

int ilCheckTexldl(ScContext *, IlInstr *instr, EuInstr **)
{
    return typeIn(instr->src[0].type, 0, 3) && instr->src[1].type == IL_REG_SAMPLER;
}

int ilCheckTexldd(ScContext *, IlInstr *instr, EuInstr **)
{
    const IlSource *s = instr->src;
    return typeIn(s[0].type, 0, 3) && s[1].type == IL_REG_SAMPLER && typeIn(s[2].type, 0, 3) &&
           typeIn(s[3].type, 0, 3);
}

int ilCheckLoad(ScContext *, IlInstr *instr, EuInstr **)
{
    return instr->src[1].type == IL_REG_ADDR;
}
