// Translation of the texture-addressing instructions of pixel shaders
// 1.0-1.4: bump-environment mapping, dependent reads, dot-product and matrix
// addressing, depth replacement and coordinate copies, expanded into
// arithmetic and, where the instruction reads a texture, a sample of its
// stage. The stage state (bump matrices c226 + N, luminance terms c234 + N)
// is kept loaded by the client.
#include "compiler/isel/il_build.h"
#include "compiler/isel/isel.h"
#include "compiler/isel/sampling.h"
#include "compiler/isel/translate.h"

using namespace iselb;

namespace
{

// Stage n's four matrix entries share one constant, c(226 + n): x and y scale the first source
// component, z and w the second. The matrix and luminance ranges stay apart for stages below 8,
// since 226 + 8 = 234.
constexpr ULONG kBumpMatrix = 226;
constexpr ULONG kLuminance = 234;

// Drops the upper half of the version word, so 0xFFFF0104 gives 0x104. The result no longer tells
// a pixel shader from another kind; versionIn compares the whole word for that.
ULONG versionOf(const ScContext *ctx)
{
    return ctx->version & 0xFFFF;
}

// Reads the stage's incoming coordinate through its own register type, not through IL_REG_ADDR,
// because the address register of a stage is where these instructions put their results.
void coordinateInput(IlSource *s, ULONG stage)
{
    setSrc(s, IL_REG_STAGE_TEXCOORD, stage, 0, 0, 1, 2, 3);
}

// Composes a swizzle on top of the one the source already has, keeping its register and modifier.
// A source swizzled (3, 2, 1, 0) asked for (0, 0, 0, 0) selects component 3 four times.
IlSource swizzled(const IlSource &from, ULONG x, ULONG y, ULONG z, ULONG w)
{
    IlSource s = from;
    const ULONG sel[4] = {from.select[x & 3] & 3, from.select[y & 3] & 3, from.select[z & 3] & 3,
                          from.select[w & 3] & 3};
    for (ULONG c = 0; c < 4; ++c)
        s.select[c] = sel[c];
    return s;
}

IlSource tempOf(ULONG t, ULONG x, ULONG y, ULONG z, ULONG w, ULONG modifier = 0)
{
    IlSource s{};
    setTemp(&s, t, x, y, z, w, modifier);
    return s;
}

// Samples the instruction's stage N with source 0 as given.
int sampleStage(ScContext *ctx, const IlInstr *instr, const IlSource &coords, ULONG count, EuInstr **cursor)
{
    // The destination register number doubles as the stage, so it names the resource and the
    // sampler too. A nonzero count overrides the coordinate count the translator would derive from
    // the sampler type.
    const ULONG stage = instr->dst[0].reg;
    IlInstr c = nodeCopy(instr, kDsss);
    c.dst[0].writeMask = 15;
    c.src[0] = coords;
    // The coordinate comes as a bare register record with no index operand beside it, so no
    // relative flag may reach the translator.
    c.src[0].flags &= ~(IL_SRC_RELATIVE | IL_SRC_RELATIVE_SECOND);
    setSrc(&c.src[1], IL_REG_ADDR, stage, 0, 0, 1, 2, 3);
    // The translator takes source 2's swizzle as the order of the result channels; the identity
    // here leaves the texel unreordered.
    setSrc(&c.src[2], IL_REG_SAMPLER, stage, 0, 0, 1, 2, 3);
    c.opcode = EU_SAMP;
    return iselSampleResult(ctx, iselTranslateSample(ctx->options, &c, cursor, count));
}

// A two-source arithmetic word into temporary t (mask).
int arith(const IlInstr *instr, ULONG word, ULONG t, ULONG mask, const IlSource &a, const IlSource &b,
          EuInstr **cursor)
{
    IlInstr c = tempCopy(instr, kDss, t, mask);
    c.src[0] = a;
    c.src[1] = b;
    return iselEmitOp(&c, word, cursor);
}

// One component of a dot product of two sources into the destination.
int dot3(ScContext *ctx, const IlInstr *instr, const IlDest &dst, ULONG mask, const IlSource &a,
         const IlSource &b, EuInstr **cursor)
{
    // Only the components in the mask are written, so successive calls with masks 1, 2 and 4 build
    // up a vector in one register.
    IlInstr c = nodeCopy(instr, kDss);
    c.opcode = IL_OP_DP3;
    c.dst[0] = dst;
    c.dst[0].writeMask = mask;
    c.src[0] = a;
    c.src[1] = b;
    return iselTranslateDp3(ctx, &c, cursor);
}

// The stage number indexes samplers, coordinates and bump constants, so it has to be bounded
// before any of them is named.
bool stageValid(const IlInstr *instr)
{
    return instr->dst[0].reg < SC_TEXTURE_STAGES;
}

// The matrix rows: dot products of the stage coordinates with the pending
// pads and the instruction's source, one component each.
int matrixRows(ScContext *ctx, IlInstr *instr, const IlDest &d, ULONG rows, EuInstr **cursor)
{
    ScSampling &s = ctx->work->sampling;
    // The pads' coordinates come from the stages just below n. Without the lower bound on n, the
    // unsigned n - (rows - 1) would wrap: a three-row matrix at stage 1 would ask for stage -1.
    const ULONG n = instr->dst[0].reg;
    // Without its pads a matrix instruction has no rows to read.
    if (s.padCount != rows - 1 || n < rows - 1)
        return 0;
    IlSource coord{};
    // Three rows at stage 3: pad 0 with the coordinates of stage 1 gives x, pad 1 with stage 2
    // gives y, and the instruction's own source with stage 3 gives z after the loop.
    for (ULONG r = 0; r + 1 < rows; ++r) {
        coordinateInput(&coord, n - (rows - 1) + r);
        if (!dot3(ctx, instr, d, 1u << r, coord, s.pads[r], cursor))
            return 0;
    }
    if (rows == 2 && !iselPrepareSources(ctx, instr, cursor))
        return 0;
    coordinateInput(&coord, n);
    if (!dot3(ctx, instr, d, 1u << (rows - 1), coord, instr->src[0], cursor))
        return 0;
    // The pads are released once every row is out; a pad left counted here would make the next
    // matrix instruction fail its pad count test.
    s.padCount = 0;
    return 1;
}

IlDest tempDest(ULONG t)
{
    IlDest d{};
    iselSetTempDest(&d, t, 15);
    return d;
}

// Depth from the ratio x / y of register R (1.0 where y is 0).
int depthFromRatio(ScContext *ctx, const IlInstr *instr, const IlSource &r, ULONG modifier, EuInstr **cursor)
{
    ctx->flagsWord |= SC_CF_DEPTH;
    IlInstr ifc = nodeCopy(instr, IL_OPF_SRC(0) | IL_OPF_SRC(1));
    ifc.pred.flags = 0;
    ifc.control = 2;
    // The branch tests y before anything divides by it: one side writes the constant depth, the
    // other runs the reciprocal.
    ifc.src[0] = swizzled(r, 1, 1, 1, 1);
    if (!bind(&ifc, 1, 258, 2, cursor) || !iselTranslateIfc(ctx, &ifc, cursor))
        return 0;
    IlInstr one = nodeCopy(instr, kDs);
    one.pred.flags = 0;
    one.dst[0] = IlDest{};
    one.dst[0].type = IL_REG_DEPTHOUT;
    one.dst[0].writeMask = 1;
    if (!constMove(ctx, &one, 256, 0, cursor))
        return 0;
    IlInstr els = ifc;
    if (!iselTranslateElse(ctx, &els, cursor))
        return 0;
    const ULONG t = scNewTempReg(ctx);
    // The reciprocal of y goes to z of the temporary and is read back from there. With r = (3, 4)
    // it is 0.25, and the multiply below writes a depth of 0.75.
    IlInstr rcp = tempCopy(instr, kDs, t, 4);
    rcp.src[0] = swizzled(r, 1, 1, 1, 1);
    if (!iselTranslateRcp(ctx, &rcp, cursor))
        return 0;
    IlInstr mul = nodeCopy(instr, kDss);
    mul.pred.flags = 0;
    mul.dst[0] = IlDest{};
    mul.dst[0].type = IL_REG_DEPTHOUT;
    mul.dst[0].writeMask = 1;
    // The caller's result modifier acts on the ratio alone; the constant depth was written through
    // a fresh destination that has none.
    mul.dst[0].resultMod = modifier;
    mul.src[0] = swizzled(r, 0, 0, 0, 0);
    mul.src[1] = tempOf(t, 2, 2, 2, 2);
    if (!iselEmitOp(&mul, EU_FMUL, cursor))
        return 0;
    return iselTranslateEndif(ctx, &els, cursor);
}

// Offsets the stage coordinate by the source times a 2x2 matrix, then samples there. With source
// (0.1, 0.2), matrix (2, 0, 0, 2) and coordinate (0.5, 0.5), t.xy goes from (0.2, 0) to (0.2, 0.4)
// to (0.7, 0.9). The luminance form then scales the fetched texel.
int bumpSample(ScContext *ctx, IlInstr *instr, bool luminance, EuInstr **cursor)
{
    if (!stageValid(instr))
        return 0;
    const ULONG n = instr->dst[0].reg;
    const IlSource &src = instr->src[0];
    IlSource m{};
    setSrc(&m, IL_REG_CONST, kBumpMatrix + n, 0, 0, 1, 2, 3);
    const ULONG t = scNewTempReg(ctx);
    // Chip 14 adds the coordinate into all four components: the products
    // fill them all, so no component is read unwritten.
    const ULONG mask = ctx->options->chipCode == 14 ? 15 : 3;
    if (!arith(instr, EU_FMUL, t, mask, swizzled(src, 0, 0, 0, 0), m, cursor))
        return 0;
    IlInstr mad = tempCopy(instr, kDsss, t, mask);
    mad.opcode = 4;
    mad.src[0] = swizzled(src, 1, 1, 1, 1);
    mad.src[1] = swizzled(m, 2, 3, 2, 3);
    mad.src[2] = tempOf(t, 0, 1, 2, 3);
    if (!iselSplitByComponent(ctx, &mad, cursor))
        return 0;
    IlSource coord{};
    coordinateInput(&coord, n);
    if (!arith(instr, EU_FADD, t, mask, tempOf(t, 0, 1, 2, 3), coord, cursor))
        return 0;
    // The upper half of the coordinate repeats x and y, because z and w of t are written on chip
    // 14 alone.
    if (!sampleStage(ctx, instr, tempOf(t, 0, 1, 0, 1), 2, cursor))
        return 0;
    if (!luminance)
        return 1;
    // The sample has already consumed t, so its z is free for the factor source.z * l.x + l.y. A
    // source z of 0.5 with l = (0.8, 0.1) gives 0.5, and the four channels are then multiplied by
    // it.
    IlSource l{};
    setSrc(&l, IL_REG_CONST, kLuminance + n, 0, 0, 1, 2, 3);
    if (!arith(instr, EU_FMUL, t, 4, swizzled(src, 2, 2, 2, 2), swizzled(l, 0, 0, 0, 0), cursor) ||
        !arith(instr, EU_FADD, t, 4, tempOf(t, 2, 2, 2, 2), swizzled(l, 1, 1, 1, 1), cursor))
        return 0;
    IlInstr scale = nodeCopy(instr, kDss);
    scale.dst[0].writeMask = 15;
    readDest(&scale.src[0], instr->dst[0], 0, 1, 2, 3);
    scale.src[1] = tempOf(t, 2, 2, 2, 2);
    return iselEmitOp(&scale, EU_FMUL, cursor);
}

// The four selectors pick which source components serve as coordinates; count says how many of
// them the sample reads, and the rest are filler.
int dependentRead(ScContext *ctx, IlInstr *instr, ULONG x, ULONG y, ULONG z, ULONG w, ULONG count,
                  EuInstr **cursor)
{
    if (!stageValid(instr))
        return 0;
    return sampleStage(ctx, instr, swizzled(instr->src[0], x, y, z, w), count, cursor);
}

// Without a sample the dot product goes to all four components of the destination. With one it
// goes to x, and the destination then serves as the coordinate (x, 0, 0) before the texel
// overwrites it.
int texDp3(ScContext *ctx, IlInstr *instr, bool withSample, EuInstr **cursor)
{
    if (!stageValid(instr))
        return 0;
    IlSource coord{};
    coordinateInput(&coord, instr->dst[0].reg);
    if (!dot3(ctx, instr, instr->dst[0], withSample ? 1 : 15, coord, instr->src[0], cursor))
        return 0;
    if (!withSample)
        return 1;
    IlInstr z = nodeCopy(instr, kDs);
    z.pred.flags = 0;
    // Mask 6 is y and z. The sample below reads three components, so both need a value; the
    // modifier and shift are cleared so that they do not act on the zeros.
    z.dst[0].writeMask = 6;
    z.dst[0].resultMod = 0;
    z.dst[0].shift = 0;
    setSrc(&z.src[0], IL_REG_IMMEDIATE32, 0, 0, 0, 1, 2, 3);
    for (ULONG &v : z.src[0].imm)
        v = 0;
    if (!iselEmit(&z, EU_MOVIMM, cursor))
        return 0;
    IlSource d{};
    readDest(&d, instr->dst[0], 0, 1, 2, 2);
    return sampleStage(ctx, instr, d, 3, cursor);
}

// Samples along the reflection 2 * (N.E / N.N) * N - E, where N comes from the matrix rows.
// Dividing by N.N means N need not have unit length. For N = (0, 0, 2) and E = (1, 0, 1), the dot
// products are 2 and 4, the factor is 1 and the result is (-1, 0, 1).
int reflectSample(ScContext *ctx, IlInstr *instr, const IlSource &eye, EuInstr **cursor)
{
    const ULONG n = scNewTempReg(ctx), p = scNewTempReg(ctx), q = scNewTempReg(ctx), r = scNewTempReg(ctx);
    if (!matrixRows(ctx, instr, tempDest(n), 3, cursor))
        return 0;
    const IlSource nv = tempOf(n, 0, 1, 2, 3);
    if (!dot3(ctx, instr, tempDest(p), 1, nv, eye, cursor) ||
        !dot3(ctx, instr, tempDest(q), 1, nv, nv, cursor))
        return 0;
    IlInstr rcp = tempCopy(instr, kDs, q, 1);
    rcp.src[0] = tempOf(q, 0, 0, 0, 0);
    if (!iselTranslateRcp(ctx, &rcp, cursor))
        return 0;
    // Adding p to itself supplies the factor of two without needing a constant.
    if (!arith(instr, EU_FMUL, p, 1, tempOf(p, 0, 0, 0, 0), tempOf(q, 0, 0, 0, 0), cursor) ||
        !arith(instr, EU_FADD, p, 1, tempOf(p, 0, 0, 0, 0), tempOf(p, 0, 0, 0, 0), cursor))
        return 0;
    IlInstr mad = tempCopy(instr, kDsss, r, 7);
    mad.opcode = 4;
    mad.src[0] = tempOf(p, 0, 0, 0, 0);
    mad.src[1] = nv;
    mad.src[2] = eye;
    // The subtraction of E is made by negating the modifier the eye source already has, so that
    // modifier still takes effect.
    mad.src[2].modifier = iselNegateModifier(eye.modifier);
    if (!iselSplitByComponent(ctx, &mad, cursor))
        return 0;
    return sampleStage(ctx, instr, tempOf(r, 0, 1, 2, 2), 3, cursor);
}

// A stage may read only a lower stage's register, which by then holds its result; equal numbers
// are refused too.
bool stageOrder(const IlInstr *instr)
{
    return instr->src[0].type == IL_REG_ADDR && instr->dst[0].type == IL_REG_ADDR &&
           instr->src[0].reg < instr->dst[0].reg;
}

// The range is half open: (0x100, 0x104) accepts 1.0 to 1.3 and refuses 1.4. The upper half 0xFFFF
// is the mark of a pixel shader version.
bool versionIn(const ScContext *ctx, ULONG lo, ULONG hi)
{
    const ULONG v = ctx->version;
    return scIsPixel(ctx) && v >= (0xFFFF0000u | lo) && v < (0xFFFF0000u | hi);
}

} // namespace

// Before 1.4 the instruction has no source and copies the coordinate of its own stage, so the copy
// is built here as an add; in 1.4 it names its source and becomes a plain move. Later versions
// emit nothing and report success.
int iselTexCoordHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    const ULONG ver = versionOf(ctx);
    if (ver < 0x104) {
        if (!stageValid(instr))
            return 0;
        IlInstr c = nodeCopy(instr, kDss);
        coordinateInput(&c.src[0], instr->dst[0].reg);
        if (!bind(&c, 1, 258, 2, cursor))
            return 0;
        // The modifier bit is added to those already present, so the instruction's own modifiers
        // survive.
        c.dst[0].resultMod |= 1;
        return iselEmitOp(&c, EU_FADD, cursor);
    }
    if (ver == 0x104) {
        IlInstr c = *instr;
        c.opcode = IL_OP_MOV;
        return iselTranslateMov(ctx, &c, cursor);
    }
    return 1;
}

int iselTexBemHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return bumpSample(ctx, instr, false, cursor);
}
int iselTexBemlHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return bumpSample(ctx, instr, true, cursor);
}
int iselTexReg2ArHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // Alpha becomes u and red becomes v; the last two selectors only repeat red.
    return dependentRead(ctx, instr, 3, 0, 0, 0, 2, cursor);
}
int iselTexReg2GbHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // Green becomes u and blue becomes v.
    return dependentRead(ctx, instr, 1, 2, 2, 2, 2, cursor);
}
int iselTexReg2RgbHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return dependentRead(ctx, instr, 0, 1, 2, 2, 3, cursor);
}

// Emits nothing: the row is kept until the matrix instruction arrives and matrixRows uses it. The
// pad's own stage is not recorded, so the pads are taken to sit in the stages directly below that
// instruction.
int iselTexPadHandler(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    ScSampling &s = ctx->work->sampling;
    // A third pending pad belongs to no matrix.
    if (s.padCount >= 2)
        return 0;
    s.pads[s.padCount++] = instr->src[0];
    return 1;
}

int iselTexM3x2TexHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    if (!stageValid(instr))
        return 0;
    const ULONG t = scNewTempReg(ctx);
    if (!matrixRows(ctx, instr, tempDest(t), 2, cursor))
        return 0;
    return sampleStage(ctx, instr, tempOf(t, 0, 1, 1, 1), 2, cursor);
}

int iselTexM3x2DepthHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    const ULONG t = scNewTempReg(ctx);
    if (!matrixRows(ctx, instr, tempDest(t), 2, cursor))
        return 0;
    return depthFromRatio(ctx, instr, tempOf(t, 0, 1, 2, 3), instr->dst[0].resultMod, cursor);
}

int iselTexM3x3TexHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    if (!stageValid(instr))
        return 0;
    const ULONG t = scNewTempReg(ctx);
    if (!matrixRows(ctx, instr, tempDest(t), 3, cursor))
        return 0;
    return sampleStage(ctx, instr, tempOf(t, 0, 1, 2, 2), 3, cursor);
}

// The rows may go straight into the destination: sources come from lower stages and the
// coordinates from another register type, so no row reads a component written before it. The w
// component gets the same constant as the fallback depth, 1.0.
int iselTexM3x3Handler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    if (!matrixRows(ctx, instr, instr->dst[0], 3, cursor))
        return 0;
    IlInstr w = nodeCopy(instr, kDs);
    w.dst[0].writeMask = 8;
    return constMove(ctx, &w, 256, 0, cursor);
}

int iselTexM3x3SpecHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    if (!stageValid(instr))
        return 0;
    return reflectSample(ctx, instr, instr->src[1], cursor);
}

// The eye vector is gathered from the w components of three consecutive stage coordinates: at
// stage 3, those of stages 1, 2 and 3 become x, y and z. The lower bound on the stage keeps reg -
// 2 from wrapping.
int iselTexM3x3VSpecHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    if (!stageValid(instr) || instr->dst[0].reg < 2)
        return 0;
    const ULONG e = scNewTempReg(ctx);
    for (ULONG k = 0; k < 3; ++k) {
        IlInstr m = tempCopy(instr, kDs, e, 1u << k);
        coordinateInput(&m.src[0], instr->dst[0].reg - 2 + k);
        splat(&m.src[0], 3);
        if (!iselTranslateMov(ctx, &m, cursor))
            return 0;
    }
    return reflectSample(ctx, instr, tempOf(e, 0, 1, 2, 3), cursor);
}

int iselTexDp3TexHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return texDp3(ctx, instr, true, cursor);
}
int iselTexDp3Handler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    return texDp3(ctx, instr, false, cursor);
}

int iselTexDepthHandler(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    // The ratio is read from temporary 5 whatever register the instruction names, as texdepth in
    // 1.4 works on r5.
    return depthFromRatio(ctx, instr, tempOf(5, 0, 1, 2, 3), instr->dst[0].resultMod, cursor);
}

int ilCheckTexCoord(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    const ULONG ver = versionOf(ctx);
    if (ver < 0x104)
        return instr->dst[0].type == IL_REG_ADDR;
    if (ver == 0x104)
        return instr->dst[0].type == IL_REG_TEMP && instr->src[0].type == IL_REG_ADDR;
    return 1;
}
int ilCheckTexAddr(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    return versionIn(ctx, 0x100, 0x104) && stageOrder(instr);
}
// This check and the next differ from ilCheckTexAddr only in the first version that has the
// instruction, 1.2 and 1.3; all three stop before 1.4.
int ilCheckTexAddr12(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    return versionIn(ctx, 0x102, 0x104) && stageOrder(instr);
}
int ilCheckTexAddr13(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    return versionIn(ctx, 0x103, 0x104) && stageOrder(instr);
}
int ilCheckTexM3x3Spec(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    return instr->src[1].type == IL_REG_CONST && versionIn(ctx, 0x100, 0x104) && stageOrder(instr);
}
int ilCheckTexDepth(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    return versionIn(ctx, 0x104, 0x105) && instr->dst[0].type == IL_REG_TEMP;
}
