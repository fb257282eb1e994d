// The composite's variant: the first rule that applies, from the pass's
// surfaces (YUV or RGB, the source's format) and the request's operation
// bits, gives the constant block, the program, the sampler mode and the
// pass kind. The colour enhancement's variants follow the device's mode.
#include <cstring>

#include "resource/record.h"
#include "video/composite/composite.h"

namespace
{

constexpr uint32_t kSelYuy2 = 69, kSelNv12 = 95, kSelY408 = 119;

constexpr float kOnes[4] = {1, 1, 1, 1};
// The rows give R, G and B from (Cb, Y, Cr, 1), and the fourth column already carries the chroma
// centring at 128/255: for red, -1.402 x 0.50196 = -0.70375.
constexpr float kFull601[3][4] = {
    {0, 1, 1.402f, -0.703749f}, {-0.34414f, 1, -0.71414f, 0.531215f}, {1.772f, 1, 0, -0.889475f}};
// Differs from kFull601 by 0.00001 in two coefficients. The selection test compares 1.40199 for
// the range rules, so the two sets are not interchangeable.
constexpr float kRange601[3][4] = {
    {0, 1, 1.40199f, -0.703749f}, {-0.34414f, 1, -0.71414f, 0.531215f}, {1.77199f, 1, 0, -0.889475f}};
constexpr float k709[3][4] = {{0, 1.164f, 1.793f, -0.973f}, {-0.213f, 1.164f, -0.534f, 0.3019f}, {2.115f, 1.164f, 0, -1.1346f}};
// Rows Cb, Y, Cr.
constexpr float kStudioToYuv[3][4] = {
    {-0.148f, -0.291f, 0.439f, 0.5f}, {0.257f, 0.504f, 0.098f, 0.0625f}, {0.439f, -0.368f, -0.071f, 0.5f}};
// Centres chroma at 0.5 and black at 0.0625, to match the offsets of kStudioToYuv: for red,
// -(1.164 x 0.0625 + 1.596 x 0.5) = -0.8708.
constexpr float kStudioToRgb[3][4] = {
    {0, 1.164f, 1.596f, -0.8708f}, {-0.391f, 1.164f, -0.813f, 0.5293f}, {2.018f, 1.164f, 0, -1.0818f}};

// Appends rows to a constant block.
struct Block {
    // Borrowed. A new Block starts at row 0, so it must not be used after a builder that has
    // already filled the same constants.
    CompositeConstants *c;
    uint32_t rows = 0;
    // Keeps bytes at 16 times the rows written, so the block is consistent after any call. The
    // longest sequence appended below is eight rows, 128 bytes.
    void Row(const float r[4])
    {
        std::memcpy(c->f[rows++], r, 16);
        c->bytes = rows * 16;
    }
    void Splat(float v)
    {
        const float r[4] = {v, v, v, v};
        Row(r);
    }
    void Rows(const float r[3][4])
    {
        for (uint32_t i = 0; i < 3; ++i)
            Row(r[i]);
    }
};

// The ~0u defaults fill unused places in the list, and a null surface matches nothing.
bool Is(const CilResource *r, uint32_t a, uint32_t b = ~0u, uint32_t c = ~0u)
{
    return r && (r->format == a || r->format == b || r->format == c);
}

// Leaves programOffset and stateWord alone: the caller's presets stand unless the rule overrides
// them afterwards.
void Pick(CompositeVariant *v, uint32_t rule, CompositeProgram program, uint32_t sampler, uint32_t kind)
{
    v->rule = rule;
    v->program = program;
    v->samplerMode = sampler;
    v->kind = kind;
}

// The matrix block of the BT.601 full range or, with the BT.709 bit, of BT.709.
void ToRgb(Block &b, bool bt709)
{
    b.Row(kOnes);
    b.Rows(bt709 ? k709 : kFull601);
}

// Tests the mode bits in a fixed order: 1, 8, active without 0x20, inactive with 0x10, then 0x20.
// An inactive mode 0x30 therefore gives Plain11, not Plain12. It returns true on every path.
bool Enhancement(const VideoCompositeArgs *args, const CompositeOptions &o, bool yuv, CompositeVariant *v)
{
    const uint32_t mode = o.tintoraMode;
    const bool active = o.tintoraColor != 0x80808080 && (mode & 0x400);
    // Widened to 64 bits before the + 1, so a level of 0xFFFFFFFF does not wrap to 0. Level 4
    // gives 5 x 64 / 31 = 10.32.
    const float level = float(uint64_t(o.tintoraLevel) + 1) * 64.0f / 31.0f;
    Block b{&v->constants};
    if (active) {
        float m[3][4];
        EnhancementBlock(o.tintoraColor, !yuv ? EnhanceForm::Rgb : (mode & 8) ? EnhanceForm::RgbToYuv : EnhanceForm::Yuv,
                         m);
        // The matrix takes rows 0 to 2, so whatever follows starts at row 3 when active and at row
        // 0 when not.
        b.Rows(m);
    }
    if (mode & 1) {
        b.Splat(2), b.Splat(1), b.Splat(0.5f);
        Pick(v, 16, active ? CompositeProgram::Enhance9 : CompositeProgram::Plain9, 0, 9);
        v->stateWord = 0x1011;
        return true;
    }
    if (mode & 8) {
        b.Splat(2), b.Splat(1);
        if (yuv) {
            // Both YUV forms end at eight rows. The active one omits kStudioToYuv because its
            // RgbToYuv matrix already ends in YUV.
            b.Rows(kStudioToRgb);
            if (!active)
                b.Rows(kStudioToYuv);
        }
        Pick(v, 16, active ? (yuv ? CompositeProgram::Enhance10Yuv : CompositeProgram::Enhance10Rgb)
                           : (yuv ? CompositeProgram::Plain10Yuv : CompositeProgram::Plain10Rgb),
             0, 10);
        v->stateWord = yuv ? 0 : 0x1054;
        return true;
    }
    if (active && !(mode & 0x20)) {
        b.Splat(1);
        Pick(v, 16, CompositeProgram::Enhance11, 1, 11);
        return true;
    }
    if (!active && (mode & 0x10)) {
        Pick(v, 16, CompositeProgram::Plain11, 0, 11);
        return true;
    }
    if (mode & 0x20) {
        b.Splat(level), b.Splat(level + 1);
        if (active)
            b.Splat(1);
        Pick(v, 16, active ? CompositeProgram::Enhance12 : CompositeProgram::Plain12, active ? 0 : 2, 12);
        return true;
    }
    // No variant of the mode: the resident copy program.
    (void)args;
    // Reached only when inactive with none of the bits 1, 8, 0x10 and 0x20, so no row has been
    // appended.
    v->constants.bytes = 0;
    Pick(v, 16, CompositeProgram::ResidentCopy, 0, 0);
    v->programOffset = kCompositeResidentOffset;
    return true;
}

} // namespace

bool CompositeSurfaceIsYuv(const CilResource *surface)
{
    return surface && (surface->layout & (kResLayoutPacked | kResLayoutVideoFormat));
}

// The order of the tests is the precedence, so moving a block changes results: ProcAmp on a YUV to
// RGB pass gives rule 13, not 15. False means that a block could not be built, and *v then holds
// no variant.
bool SelectCompositeVariant(const VideoCompositeArgs *args, const CompositeOptions &options, bool *intermediate,
                            CompositeVariant *v)
{
    // Zeroing first gives stateWord 0 and constants.bytes 0 to the rules that set neither; rule 23
    // relies on it.
    std::memset(v, 0, sizeof *v);
    v->programOffset = kCompositeProgramOffset;
    const CilResource *s = args->source, *t = args->target;
    const bool sYuv = CompositeSurfaceIsYuv(s), tYuv = CompositeSurfaceIsYuv(t);
    const uint16_t op = args->operation;
    const bool bt709 = op & kCompositeBt709;
    Block b{&v->constants};

    // A true flag, which the aspect rule below leaves for a later call, overrides the operation
    // bits. Nothing here clears it.
    if (*intermediate) {
        ToRgb(b, false);
        Pick(v, 0, CompositeProgram::IntermediateToRgb, 1, 1);
        return true;
    }
    if (op & kCompositeRange) {
        const float first[4] = {args->rangeLow, args->rangeHigh - args->rangeLow, 1, -1};
        const float second[4] = {0.125f, 3, 0, 0.159155f};
        b.Row(first), b.Row(second);
        // Other sources get the BT.601 rows whatever the BT.709 bit says, and rule 1 whatever the
        // target is.
        if (!Is(s, kSelYuy2, kSelNv12, kSelY408)) {
            b.Rows(kRange601);
            Pick(v, 1, CompositeProgram::Range, 0, 0);
            return true;
        }
        b.Rows(bt709 ? k709 : kRange601);
        if (Is(s, kSelYuy2, kSelNv12))
            Pick(v, tYuv ? 3 : 2, tYuv ? CompositeProgram::Range : CompositeProgram::RangeToRgb, tYuv ? 0 : 1,
                 tYuv ? 0 : 1);
        else
            Pick(v, tYuv ? 4 : 5, tYuv ? CompositeProgram::RangeY408 : CompositeProgram::RangeY408ToRgb, 1,
                 tYuv ? 0 : 1);
        return true;
    }
    if (op & kCompositeSubStream) {
        b.Row(kOnes);
        Pick(v, 6, CompositeProgram::SubStream, 2, 2);
        return true;
    }
    if (op & kCompositeBit15) {
        ToRgb(b, bt709);
        Pick(v, 7, CompositeProgram::Blend3, 2, 3);
        return true;
    }
    if (op & kCompositeBit14) {
        if (!tYuv) {
            b.Row(kOnes);
            Pick(v, 8, CompositeProgram::Blend4, 2, 4);
        } else {
            b.Row(kOnes), b.Rows(kStudioToYuv);
            Pick(v, 9, CompositeProgram::BlendToYuv, 2, 3);
        }
        return true;
    }
    if (op & kCompositeTwoSource) {
        ToRgb(b, false);
        Pick(v, 10, CompositeProgram::TwoSource, 2, 5);
        return true;
    }
    if (args->alpha != 0) {
        b.Splat(args->alpha), b.Row(kOnes), b.Rows(bt709 ? k709 : kFull601);
        if (sYuv && !tYuv)
            Pick(v, 11, CompositeProgram::AlphaToRgb, 0, 3);
        else
            Pick(v, 12, CompositeProgram::Alpha, 0, 4);
        return true;
    }
    if (sYuv && !tYuv) {
        ToRgb(b, bt709);
        Pick(v, 13, Is(s, kSelY408) ? CompositeProgram::Y408ToRgb : CompositeProgram::YuvToRgb, 1, 1);
        return true;
    }
    if (!sYuv && tYuv) {
        b.Row(kOnes), b.Rows(kStudioToYuv);
        Pick(v, 14, CompositeProgram::RgbToYuv, 1, 1);
        return true;
    }
    // From here on source and target are both YUV or both not, since rules 13 and 14 took the
    // mixed pairs.
    if (op & kCompositeProcAmp) {
        if (!BuildProcAmpBlock(args->procAmp, &v->constants))
            return false;
        Pick(v, 15, CompositeProgram::ProcAmp, 0, 6);
        return true;
    }
    if (op & kCompositeEnhance)
        return Enhancement(args, options, sYuv, v);
    if (op & kCompositeAspect) {
        // The flag is raised after the block is built, so a refused rectangle leaves *intermediate
        // as it was.
        if (!BuildAspectBlock(args->srcRect, args->dstRect, &v->constants))
            return false;
        *intermediate = true;
        Pick(v, 17, CompositeProgram::Aspect, 0, 14);
        return true;
    }
    if (op & kCompositeTonal) {
        const bool shortForm = Is(s, kSelYuy2, kSelNv12) && Is(t, kSelYuy2);
        BuildTonalBlock(options.tonal, !shortForm, &v->constants);
        Pick(v, shortForm ? 18 : 19, shortForm ? CompositeProgram::TonalShort : CompositeProgram::TonalLong, 0, 13);
        return true;
    }
    if (args->fieldFlags & 1) {
        // Subtracted in 64 bits; a target from 10 to 370 gives 359, the height less one.
        b.Splat(0.5f), b.Splat(float(int64_t(args->dstRect[3]) - args->dstRect[1] - 1)), b.Splat(0);
        Pick(v, 20, CompositeProgram::FirstField, 0, 7);
        return true;
    }
    if (args->fieldFlags & 2) {
        b.Splat(0.5f), b.Splat(1), b.Splat(0);
        Pick(v, 21, CompositeProgram::SecondField, 0, 8);
        return true;
    }
    if (op & kCompositeFill) {
        if (!s || !BuildFillBlock(s->format, args->fillColor, &v->constants))
            return false;
        Pick(v, 22, CompositeProgram::Fill, 0, 0);
        return true;
    }
    Pick(v, 23, CompositeProgram::ResidentCopy, 0, 0);
    v->programOffset = kCompositeResidentOffset;
    return true;
}
