// The VC-1 picture, field and slice headers of the simple, main and
// advanced profiles, parsed in their syntax order; the sequence and
// entry-point flags come from the picture parameters.
#include <cstring>

#include "decode/vc1_bits.h"
#include "decode/vc1_header_result.h"

namespace
{

// Result words 2 and 3 carry these numbers, and in the advanced profile the next call reads them
// back.
enum : uint32_t {
    kVc1TypeI = 0,
    kVc1TypeP = 1,
    kVc1TypeB = 2,
    kVc1TypeBI = 3,
    kVc1TypeSkipped = 4,
};
enum : uint32_t {
    kVc1ProfileSimple = 0,
    kVc1ProfileMain = 1,
    kVc1ProfileAdvanced = 3,
};
constexpr uint32_t kVc1QuantNonUniform = 2, kVc1QuantUniform = 3;

// PQINDEX 9-31 of the implicit quantizer; below 9 the index itself.
constexpr uint8_t kVc1PqIndexToPquant[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  6,  7,  8,  9,  10, 11, 12,
                                             13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 27, 29, 31};

// {numerator, denominator, scale factor}; denominator 0: reserved (1), BI (2).
constexpr uint8_t kBFractionRatios[23][3] = {
    {1, 2, 128}, {1, 3, 85}, {2, 3, 170}, {1, 4, 64},  {3, 4, 192}, {1, 5, 51},  {2, 5, 102}, {3, 5, 153},
    {4, 5, 204}, {1, 6, 43}, {5, 6, 215}, {1, 7, 37},  {2, 7, 74},  {3, 7, 111}, {4, 7, 148}, {5, 7, 185},
    {6, 7, 222}, {1, 8, 32}, {3, 8, 96},  {5, 8, 160}, {7, 8, 224}, {1, 0, 0},   {2, 0, 0}};

constexpr uint8_t kVc1FieldTypes[8][2] = {
    {kVc1TypeI, kVc1TypeI}, {kVc1TypeI, kVc1TypeP},  {kVc1TypeP, kVc1TypeI},  {kVc1TypeP, kVc1TypeP},
    {kVc1TypeB, kVc1TypeB}, {kVc1TypeB, kVc1TypeBI}, {kVc1TypeBI, kVc1TypeB}, {kVc1TypeBI, kVc1TypeBI}};

// SCALEOPP, SCALESAME1, SCALESAME2, SCALEZONE1_X, ZONE1OFFSET_X,
// SCALEZONE1_Y, ZONE1OFFSET_Y; the flag of entries 8-11 is set.
constexpr uint16_t kVc1MvScaling[12][7] = {
    {128, 512, 219, 32, 8, 37, 10}, {192, 341, 236, 48, 12, 20, 5}, {213, 307, 242, 53, 13, 14, 4},
    {224, 293, 245, 56, 14, 11, 3}, {128, 512, 219, 32, 8, 37, 10}, {64, 1024, 204, 16, 4, 52, 13},
    {43, 1536, 200, 11, 3, 56, 14}, {32, 2048, 198, 8, 2, 58, 15},  {171, 384, 230, 43, 11, 26, 7},
    {205, 320, 239, 51, 13, 17, 4}, {219, 299, 244, 55, 14, 12, 3}, {228, 288, 246, 57, 14, 10, 3}};

struct Vc1ScalingSet {
    uint16_t values[7];
    uint8_t flag;
};

struct Vc1Sequence {
    uint32_t width, height;
    uint8_t interlace, loopFilter, multires, fastUvMc, extendedMv, extendedDmv, dquant, vstransform, overlap,
        syncMarker, rangeRed, maxBFrames, postProcFlag, tfcntrFlag, pulldown, psf, panScan, finterpFlag,
        refDistFlag;
    uint32_t quantizer;
};

// One state serves all entries of a call, so what a frame header sets still holds when the field
// and slice entries after it are parsed. A member that a branch does not read keeps its value from
// an earlier entry, or the initial zero.
struct Vc1ParseState {
    Vc1Sequence seq;
    uint32_t profile, fcm, type, types[2];
    uint32_t mvMode, mvRange;
    uint8_t bottom, fieldIndex;
    uint32_t width, height, widthMbs, heightMbs;
    // previousSlice is the last address accepted. After an error the entry point compares the two
    // to choose between dropping the tail and refusing the picture.
    int32_t sliceAddress, previousSlice;
    uint32_t bfraction, refDist, numRef, refField, resPic;
    uint32_t tff, rff, rptfrm, rndctrl, uvsamp, interpfrm, tfcntr, postproc;
    uint32_t pqindex, pquant, quantKind, halfqp;
    uint32_t dquantFrm, dqMode, altPquant;
    uint32_t ttmbf, ttfrm, transacfrm, transacfrm2, transdctab, overlapMode;
    uint32_t mvtab, cbptab, mbmodetab, mv2bptab, mv4bptab;
    uint32_t dmvHorizontal, dmvVertical;
    uint32_t ic[2][3]; // flag, LUMSCALE, LUMSHIFT: top (or only), bottom
    uint32_t kind;
    Vc1ScalingSet forward, backward;
    Vc1Bitplane planes[7];
    uint32_t planeBytes;
};

// Reads of the header: a short read makes every later check fail with 10.
struct Vc1HeaderReader {
    Vc1BitReader *r;
    uint32_t Bits(uint32_t n) { return vc1ReadBits(r, n); }
    bool Short() const { return r->shortRead; }
};

// Lets a run of plain reads be judged once at its end instead of after each one.
int32_t Vc1Done(const Vc1HeaderReader &in)
{
    return in.Short() ? kVc1OutOfBits : kVc1Ok;
}

// Writes *out only on success. A negative table result means either that the bits ran out or that
// no code matched, and the reader's flag tells the two apart.
int32_t Vc1Vlc(Vc1HeaderReader &in, const Vc1VlcTable &t, uint32_t *out)
{
    const int32_t v = vc1ReadVlc(in.r, t);
    if (v < 0)
        return in.Short() ? kVc1OutOfBits : kVc1Invalid;
    *out = uint32_t(v);
    return kVc1Ok;
}

// Leaves the enclosing function with the first bad status, so it fits only functions that return
// such a status. The do-while makes it a single statement, which the unbraced ifs below rely on.
#define VC1_TRY(expr)                                                                                        \
    do {                                                                                                     \
        const int32_t vc1Status = (expr);                                                                    \
        if (vc1Status != kVc1Ok)                                                                             \
            return vc1Status;                                                                                \
    } while (0)

// Needs the macroblock size of the current picture, so Vc1ComputePictureSize has to run first. The
// check in front keeps a plane from being started once the header has run out of bits.
int32_t Vc1PlaneOf(Vc1ParseState &s, Vc1HeaderReader &in, uint32_t k)
{
    VC1_TRY(Vc1Done(in));
    return vc1DecodeBitplane(&s.planes[k], s.widthMbs, s.heightMbs, in.r, s.planeBytes);
}

void Vc1ComputePictureSize(Vc1ParseState &s)
{
    s.width = s.seq.width;
    s.height = s.seq.height;
    // Outside the advanced profile bit 0 of resPic halves the width and bit 1 the height, so the
    // planes that follow are read at the reduced size.
    if (s.profile != kVc1ProfileAdvanced) {
        if (s.resPic & 1)
            s.width /= 2;
        if (s.resPic & 2)
            s.height /= 2;
    }
    s.widthMbs = (s.width + 15) >> 4;
    // A field picture (fcm 2) has half the rows: height 1080 gives (540 + 15) >> 4 = 34 macroblock
    // rows per field, against 68 for a frame.
    s.heightMbs = ((s.fcm == 2 ? s.height / 2 : s.height) + 15) >> 4;
}

int32_t Vc1Quantizer(Vc1ParseState &s, Vc1HeaderReader &in)
{
    s.pqindex = in.Bits(5);
    VC1_TRY(Vc1Done(in));
    if (s.seq.quantizer != 1) {
        if (s.pqindex == 0)
            return kVc1Invalid;
        // Implicit form: the index alone picks both step and kind. Index 8 gives step 8, uniform,
        // while index 9 gives step 6 from the table, non-uniform.
        if (s.seq.quantizer == 0) {
            s.pquant = s.pqindex >= 9 ? kVc1PqIndexToPquant[s.pqindex] : s.pqindex;
            s.quantKind = s.pqindex >= 9 ? kVc1QuantNonUniform : kVc1QuantUniform;
        } else {
            s.pquant = s.pqindex;
            s.quantKind = s.seq.quantizer == 2 ? kVc1QuantNonUniform : kVc1QuantUniform;
        }
    }
    // The half-step bit is in the stream only for indices up to 8; reading it for a higher index
    // would shift everything after it.
    s.halfqp = s.pqindex <= 8 ? in.Bits(1) : 0;
    // In this form an explicit bit names the kind, and it comes after the half-step bit, so the
    // case cannot be settled with the others above.
    if (s.seq.quantizer == 1) {
        s.pquant = s.pqindex;
        s.quantKind = in.Bits(1) ? kVc1QuantUniform : kVc1QuantNonUniform;
    }
    return Vc1Done(in);
}

// Packs the macroblock quantizer choice into one dqMode number: 0 none, 1 from profile 0 or dquant
// 2, 2-5 and 6-9 for profiles 1 and 2 with their two-bit selector, 10 or 11 for profile 3. Uses
// pquant, so Vc1Quantizer must have run.
int32_t Vc1VopDquant(Vc1ParseState &s, Vc1HeaderReader &in)
{
    const uint32_t dq = s.seq.dquant;
    s.dqMode = 0;
    s.altPquant = 0;
    if (dq == 0)
        return Vc1Done(in);
    if (dq == 1 || dq == 3) {
        s.dquantFrm = in.Bits(1);
        if (!s.dquantFrm)
            return Vc1Done(in);
        const uint32_t profile = in.Bits(2);
        if (profile == 0)
            s.dqMode = 1;
        else if (profile == 1)
            s.dqMode = 2 + in.Bits(2);
        else if (profile == 2)
            s.dqMode = 6 + in.Bits(2);
        else
            s.dqMode = in.Bits(1) ? 10 : 11;
    } else {
        s.dqMode = 1;
    }
    if (s.dqMode != 0 && s.dqMode != 11) {
        const uint32_t diff = in.Bits(3);
        // A difference of 7 is the escape to an explicit five-bit value. Otherwise the step is
        // relative: pquant 10 with difference 2 gives 13.
        s.altPquant = diff == 7 ? in.Bits(5) : s.pquant + diff + 1;
    }
    return Vc1Done(in);
}

int32_t Vc1TransformType(Vc1ParseState &s, Vc1HeaderReader &in)
{
    s.ttmbf = 0;
    s.ttfrm = 0;
    if (s.seq.vstransform) {
        s.ttmbf = in.Bits(1);
        // The value 4 lies outside what the two bits can give, so it marks a picture without a
        // picture-level transform type.
        s.ttfrm = s.ttmbf ? in.Bits(2) : 4;
    }
    return Vc1Done(in);
}

// Prefix code of one or two bits: 0 gives 0, 10 gives 1 and 11 gives 2.
uint32_t Vc1TransAc(Vc1HeaderReader &in)
{
    return in.Bits(1) ? 1 + in.Bits(1) : 0;
}

// MVMODE, and MVMODE2 with the intensity values when it says so.
int32_t Vc1ProgressiveMvMode(Vc1ParseState &s, Vc1HeaderReader &in)
{
    // The step decides which code table the mode is read with, so the quantizer must be parsed
    // before this.
    const bool high = s.pquant > 12;
    if (s.type == kVc1TypeB) {
        s.mvMode = in.Bits(1) ? 2 : 0;
        s.ic[0][0] = 0;
        return Vc1Done(in);
    }
    uint32_t mode = 0;
    VC1_TRY(Vc1Vlc(in, high ? kVc1MvModeHigh : kVc1MvModeLow, &mode));
    s.ic[0][0] = 0;
    // Mode 4 is an escape: the real mode follows from the second table, then the scale and shift
    // of intensity compensation.
    if (mode == 4) {
        VC1_TRY(Vc1Vlc(in, high ? kVc1MvMode2High : kVc1MvMode2Low, &mode));
        s.ic[0][0] = 1;
        s.ic[0][1] = in.Bits(6);
        s.ic[0][2] = in.Bits(6);
    }
    s.mvMode = mode;
    return Vc1Done(in);
}

int32_t Vc1FieldMvMode(Vc1ParseState &s, Vc1HeaderReader &in)
{
    // B fields read their mode straight from the second tables; P fields start with the first
    // tables.
    const bool high = s.pquant > 12, b = s.type == kVc1TypeB;
    uint32_t mode = 0;
    VC1_TRY(Vc1Vlc(
        in, b ? (high ? kVc1MvMode2High : kVc1MvMode2Low) : (high ? kVc1MvModeHigh : kVc1MvModeLow), &mode));
    // Clears both fields' values, so a second field does not inherit the compensation of the
    // first.
    std::memset(s.ic, 0, sizeof s.ic);
    if (mode != 4) {
        s.mvMode = mode;
        return Vc1Done(in);
    }
    VC1_TRY(Vc1Vlc(in, high ? kVc1MvMode2High : kVc1MvMode2Low, &mode));
    s.mvMode = mode;
    uint32_t which = 0;
    VC1_TRY(Vc1Vlc(in, kVc1IntCompField, &which));
    // Code 0 compensates both reference fields, 1 the top only and 2 the bottom only.
    s.ic[0][0] = which == 0 || which == 1;
    s.ic[1][0] = which == 0 || which == 2;
    // The first pair in the stream belongs to the top field if that one is flagged, else to the
    // bottom: code 2 puts it in ic[1], and only code 0 has a second pair.
    uint32_t *first = s.ic[0][0] ? s.ic[0] : s.ic[1];
    first[1] = in.Bits(6);
    first[2] = in.Bits(6);
    if (s.ic[0][0] && s.ic[1][0]) {
        s.ic[1][1] = in.Bits(6);
        s.ic[1][2] = in.Bits(6);
    }
    return Vc1Done(in);
}

int32_t Vc1MvRangeOf(Vc1ParseState &s, Vc1HeaderReader &in)
{
    s.mvRange = 0;
    if (s.seq.extendedMv)
        return Vc1Vlc(in, kVc1MvRange, &s.mvRange);
    return Vc1Done(in);
}

// Reads the B fraction index. The reserved code is refused, and the BI code is accepted only where
// the caller allows it; it then turns the picture into BI before any type-dependent syntax is
// read.
int32_t Vc1BFractionOf(Vc1ParseState &s, Vc1HeaderReader &in, bool biAllowed)
{
    VC1_TRY(Vc1Vlc(in, kVc1BFraction, &s.bfraction));
    const uint8_t *f = kBFractionRatios[s.bfraction];
    if (f[1] == 0) {
        if (!biAllowed || f[0] == 1)
            return kVc1Invalid;
        s.type = s.types[0] = kVc1TypeBI;
    }
    return kVc1Ok;
}

int32_t Vc1SimpleMainPicture(Vc1ParseState &s, Vc1HeaderReader &in)
{
    // A picture of at most one byte is a skipped one. Its bits are still read off, so the entry is
    // advanced to the end of its data.
    if (vc1BitsLeft(in.r) <= 8) {
        s.type = s.types[0] = kVc1TypeSkipped;
        while (vc1BitsLeft(in.r))
            in.Bits(1);
        return kVc1Ok;
    }
    if (s.seq.finterpFlag)
        s.interpfrm = in.Bits(1);
    in.Bits(2); // FRMCNT
    if (s.seq.rangeRed)
        in.Bits(1); // RANGEREDFRM
    uint32_t type = kVc1TypeI;
    if (in.Bits(1))
        type = kVc1TypeP;
    else if (s.seq.maxBFrames > 0)
        type = in.Bits(1) ? kVc1TypeI : kVc1TypeB;
    VC1_TRY(Vc1Done(in));
    s.type = s.types[0] = type;
    if (s.type == kVc1TypeB)
        VC1_TRY(Vc1BFractionOf(s, in, true));
    if (s.type == kVc1TypeI || s.type == kVc1TypeBI)
        in.Bits(7); // BF
    VC1_TRY(Vc1Quantizer(s, in));
    VC1_TRY(Vc1MvRangeOf(s, in));
    s.resPic = (s.type == kVc1TypeI || s.type == kVc1TypeP) && s.seq.multires ? in.Bits(2) : 0;
    Vc1ComputePictureSize(s);
    // Taken after the B fraction, which may have changed a B picture to BI and thereby to the
    // intra syntax.
    const bool inter = s.type == kVc1TypeP || s.type == kVc1TypeB;
    if (inter) {
        VC1_TRY(Vc1ProgressiveMvMode(s, in));
        if (s.mvMode == 3)
            VC1_TRY(Vc1PlaneOf(s, in, kVc1PlaneMvTypeMb));
        if (s.type == kVc1TypeB)
            VC1_TRY(Vc1PlaneOf(s, in, kVc1PlaneDirectMb));
        VC1_TRY(Vc1PlaneOf(s, in, kVc1PlaneSkipMb));
        s.mvtab = in.Bits(2);
        s.cbptab = in.Bits(2);
        VC1_TRY(Vc1VopDquant(s, in));
        VC1_TRY(Vc1TransformType(s, in));
    } else {
        s.dqMode = 0;
    }
    s.transacfrm = Vc1TransAc(in);
    if (!inter)
        s.transacfrm2 = Vc1TransAc(in);
    s.transdctab = in.Bits(1);
    // No bit is read for this: overlap smoothing follows from the sequence flag, the type and a
    // step of at least 9.
    s.overlapMode = s.type != kVc1TypeB && s.pquant >= 9 && s.seq.overlap ? 1 : 0;
    return Vc1Done(in);
}

int32_t Vc1AdvancedPicture(Vc1ParseState &s, Vc1HeaderReader &in)
{
    if (s.fcm == 2) {
        const uint32_t f = in.Bits(3);
        s.types[0] = kVc1FieldTypes[f & 7][0];
        s.types[1] = kVc1FieldTypes[f & 7][1];
    } else {
        uint32_t t = 0;
        VC1_TRY(Vc1Vlc(in, kVc1PictureType, &t));
        s.types[0] = s.types[1] = t;
    }
    VC1_TRY(Vc1Done(in));
    if (s.types[0] != kVc1TypeSkipped && s.seq.tfcntrFlag)
        s.tfcntr = in.Bits(8);
    s.rff = s.rptfrm = 0;
    // Field order and repeat flags exist only for interlaced sequences not sent as segmented
    // frames; others have a two-bit frame repeat count instead. Without pulldown the top field
    // comes first.
    if (s.seq.interlace && !s.seq.psf) {
        if (s.seq.pulldown) {
            s.tff = in.Bits(1);
            s.rff = in.Bits(1);
        } else {
            s.tff = 1;
        }
    } else if (s.seq.pulldown) {
        s.rptfrm = in.Bits(2);
    }
    if (s.seq.panScan) {
        // The number of pan-scan windows follows from the repeat flags just read: a repeat count
        // of 2 gives three windows. Each takes 64 bits, which are read only to pass over them.
        const uint32_t windows = s.seq.interlace && !s.seq.psf ? (s.seq.pulldown ? s.rff + 2 : 2)
                                                               : (s.seq.pulldown ? s.rptfrm + 1 : 1);
        if (in.Bits(1))
            for (uint32_t w = 0; w < windows; w++)
                in.Bits(18), in.Bits(18), in.Bits(14), in.Bits(14);
    }
    s.rndctrl = in.Bits(1);
    s.uvsamp = s.seq.interlace ? in.Bits(1) : 0;
    s.interpfrm = s.seq.finterpFlag && s.fcm == 0 ? in.Bits(1) : 0;
    VC1_TRY(Vc1Done(in));
    // Interlaced frames (fcm 1) are left out because their B fraction comes later, after the
    // quantizer, in Vc1InterlacedPB.
    if (s.fcm != 1 && (s.types[0] == kVc1TypeB || (s.fcm == 2 && s.types[0] == kVc1TypeBI)))
        VC1_TRY(Vc1BFractionOf(s, in, false));
    const auto refType = [](uint32_t t) { return t == kVc1TypeI || t == kVc1TypeP; };
    if (s.fcm == 2 && s.seq.refDistFlag && (refType(s.types[0]) || refType(s.types[1]))) {
        // Values 0-2 stand for themselves and 3 opens a unary tail: a following 0 gives 3, 10
        // gives 4 and 110 gives 5.
        uint32_t n = in.Bits(2);
        if (n == 3) {
            // Unary past 2: the bits run out before an ending 0 can be read.
            n = 2;
            for (;;) {
                const uint32_t bit = in.Bits(1);
                VC1_TRY(Vc1Done(in));
                n++;
                if (!bit)
                    break;
            }
        }
        s.refDist = n;
    }
    return Vc1Done(in);
}

int32_t Vc1PictureLayer(Vc1ParseState &s, Vc1HeaderReader &in)
{
    if (s.profile != kVc1ProfileAdvanced)
        return Vc1SimpleMainPicture(s, in);
    s.fcm = 0;
    // Coding mode prefix: 0 is progressive, 10 an interlaced frame and 11 a field pair. It must be
    // known before the size, since fields halve the row count.
    if (s.seq.interlace && in.Bits(1))
        s.fcm = in.Bits(1) ? 2 : 1;
    VC1_TRY(Vc1Done(in));
    Vc1ComputePictureSize(s);
    return Vc1AdvancedPicture(s, in);
}

int32_t Vc1IntraLayer(Vc1ParseState &s, Vc1HeaderReader &in)
{
    s.mvRange = 0;
    VC1_TRY(Vc1Quantizer(s, in));
    s.postproc = s.seq.postProcFlag ? in.Bits(2) : 0;
    if (s.fcm == 1)
        VC1_TRY(Vc1PlaneOf(s, in, kVc1PlaneFieldTx));
    VC1_TRY(Vc1PlaneOf(s, in, kVc1PlaneAcPred));
    s.overlapMode = 0;
    // At steps up to 8 the stream says whether to smooth, and mode 2 adds a plane with one flag
    // per macroblock. Above that, smoothing applies to the whole picture and no code is read.
    if (s.seq.overlap && s.pquant <= 8) {
        VC1_TRY(Vc1Vlc(in, kVc1CondOver, &s.overlapMode));
        if (s.overlapMode == 2)
            VC1_TRY(Vc1PlaneOf(s, in, kVc1PlaneOverFlags));
    } else if (s.seq.overlap) {
        s.overlapMode = 1;
    }
    s.transacfrm = Vc1TransAc(in);
    s.transacfrm2 = Vc1TransAc(in);
    s.transdctab = in.Bits(1);
    // Intra pictures carry this after the transform tables, inter pictures in front of them.
    return Vc1VopDquant(s, in);
}

// Advanced-profile counterpart of the inter branch in Vc1SimpleMainPicture. The order is fixed by
// the syntax: the step selects the mode tables, and the mode decides whether the motion type plane
// is present.
int32_t Vc1ProgressivePB(Vc1ParseState &s, Vc1HeaderReader &in)
{
    VC1_TRY(Vc1Quantizer(s, in));
    s.postproc = s.seq.postProcFlag ? in.Bits(2) : 0;
    VC1_TRY(Vc1MvRangeOf(s, in));
    VC1_TRY(Vc1ProgressiveMvMode(s, in));
    if (s.mvMode == 3)
        VC1_TRY(Vc1PlaneOf(s, in, kVc1PlaneMvTypeMb));
    if (s.type == kVc1TypeB)
        VC1_TRY(Vc1PlaneOf(s, in, kVc1PlaneDirectMb));
    VC1_TRY(Vc1PlaneOf(s, in, kVc1PlaneSkipMb));
    s.mvtab = in.Bits(2);
    s.cbptab = in.Bits(2);
    VC1_TRY(Vc1VopDquant(s, in));
    VC1_TRY(Vc1TransformType(s, in));
    s.transacfrm = Vc1TransAc(in);
    s.transdctab = in.Bits(1);
    s.overlapMode = s.seq.overlap && s.pquant >= 9 ? 1 : 0;
    return Vc1Done(in);
}

int32_t Vc1InterlacedPB(Vc1ParseState &s, Vc1HeaderReader &in)
{
    VC1_TRY(Vc1Quantizer(s, in));
    s.postproc = s.seq.postProcFlag ? in.Bits(2) : 0;
    const bool b = s.type == kVc1TypeB;
    if (s.fcm == 1 && b)
        VC1_TRY(Vc1BFractionOf(s, in, false));
    s.numRef = s.refField = 0;
    // P fields say whether they use two reference fields, and with only one which it is. B fields
    // have two without a bit. In interlaced frames both values stay 0.
    if (s.fcm == 2) {
        if (!b) {
            s.numRef = in.Bits(1);
            if (!s.numRef)
                s.refField = in.Bits(1);
        } else {
            s.numRef = 1;
        }
    }
    VC1_TRY(Vc1MvRangeOf(s, in));
    s.dmvHorizontal = s.dmvVertical = 0;
    if (s.seq.extendedDmv) {
        uint32_t dmv = 0;
        VC1_TRY(Vc1Vlc(in, kVc1DmvRange, &dmv));
        // The code is a pair of flags, bit 0 vertical and bit 1 horizontal: 2 extends the
        // horizontal range only.
        s.dmvVertical = dmv & 1;
        s.dmvHorizontal = (dmv >> 1) & 1;
    }
    if (s.fcm == 2) {
        VC1_TRY(Vc1FieldMvMode(s, in));
        if (b)
            VC1_TRY(Vc1PlaneOf(s, in, kVc1PlaneForwardMb));
        // Table numbers of all interlaced forms share one range: fields use 0-7 in mode 3 and 8-15
        // otherwise, interlaced frames 16-19 and 20-23.
        s.mbmodetab = in.Bits(3) + (s.mvMode == 3 ? 0 : 8);
    } else {
        // For P frames this bit selects mode 3 or 2. B frames have a bit in the same place, which
        // is read but does not affect the mode.
        const uint32_t bit = in.Bits(1);
        std::memset(s.ic, 0, sizeof s.ic);
        if (!b) {
            s.mvMode = bit ? 3 : 2;
            s.ic[0][0] = in.Bits(1);
            if (s.ic[0][0]) {
                s.ic[0][1] = in.Bits(6);
                s.ic[0][2] = in.Bits(6);
            }
        } else {
            s.mvMode = 2;
            VC1_TRY(Vc1PlaneOf(s, in, kVc1PlaneDirectMb));
        }
        VC1_TRY(Vc1PlaneOf(s, in, kVc1PlaneSkipMb));
        s.mbmodetab = in.Bits(2) + (s.mvMode == 3 ? 16 : 20);
    }
    // Continues the numbering after the progressive tables 0-3: one reference gives 4-7, two give
    // 8-15. Interlaced frames have numRef 0 and so take 4-7.
    s.mvtab = s.numRef == 0 ? in.Bits(2) + 4 : in.Bits(3) + 8;
    s.cbptab = in.Bits(3) + 4;
    s.mv2bptab = s.fcm == 1 ? in.Bits(2) : 0;
    s.mv4bptab = s.mvMode == 3 || (b && s.fcm == 1) ? in.Bits(2) : 0;
    VC1_TRY(Vc1VopDquant(s, in));
    VC1_TRY(Vc1TransformType(s, in));
    s.transacfrm = Vc1TransAc(in);
    s.transdctab = in.Bits(1);
    s.overlapMode = s.seq.overlap && s.pquant >= 9 ? 1 : 0;
    return Vc1Done(in);
}

// Parses the part of the header that depends on the type. It goes by s.type, not types[], so
// Vc1FinishPictureHeader must have picked the field's type first; a slice that repeats the header
// relies on that too.
int32_t Vc1PictureTypeLayer(Vc1ParseState &s, Vc1HeaderReader &in)
{
    switch (s.type) {
    case kVc1TypeI:
    case kVc1TypeBI:
        return Vc1IntraLayer(s, in);
    case kVc1TypeP:
    case kVc1TypeB:
        return s.fcm == 0 ? Vc1ProgressivePB(s, in) : Vc1InterlacedPB(s, in);
    case kVc1TypeSkipped:
        return kVc1Ok;
    default:
        return kVc1Invalid;
    }
}

void Vc1SelectMvScaling(Vc1ParseState &s)
{
    uint32_t forward = s.refDist;
    // B pictures sit part of the way between their references: distance 3 with fraction 1/2 gives
    // (128 * 3) >> 8 = 1.
    if (s.type == kVc1TypeB)
        forward = (kBFractionRatios[s.bfraction][2] * s.refDist) >> 8;
    // Distances above 3 share the last row. The first field uses rows 0-3 and the second 4-7, so
    // the forward flag stays 0.
    const uint32_t f = (forward < 3 ? forward : 3) + 4 * s.fieldIndex;
    std::memcpy(s.forward.values, kVc1MvScaling[f], sizeof s.forward.values);
    s.forward.flag = f >= 8;
    if (s.type != kVc1TypeB)
        return;
    // What remains of the distance on the other side, held to 0-3. Distance 3 with forward 1
    // leaves 1: row 9 with the flag set for the first field, row 1 for the second.
    int32_t back = int32_t(s.refDist) - int32_t(forward) - 1;
    back = back < 0 ? 0 : back > 3 ? 3 : back;
    const uint32_t k = uint32_t(back) + (s.fieldIndex == 0 ? 8 : 0);
    std::memcpy(s.backward.values, kVc1MvScaling[k], sizeof s.backward.values);
    s.backward.flag = k >= 8;
}

int32_t Vc1FinishPictureHeader(Vc1ParseState &s, Vc1HeaderReader &in)
{
    s.bottom = 0;
    // With the top field first, field 0 is top and field 1 bottom; with tff 0 it is the reverse.
    // Progressive pictures keep 0.
    if (s.fcm != 0)
        s.bottom = uint8_t(s.tff ? s.fieldIndex : 1 - s.fieldIndex);
    s.type = s.types[s.fieldIndex ? 1 : 0];
    if (s.profile == kVc1ProfileAdvanced)
        VC1_TRY(Vc1PictureTypeLayer(s, in));
    const bool intra = s.type == kVc1TypeI || s.type == kVc1TypeBI;
    // The order of the tests matters: an interlaced frame is 4 even when intra, and intra comes
    // before the profile. The remaining inter pictures are 1 for simple and main, 2 for
    // progressive and 3 for fields.
    s.kind = s.fcm == 1 ? 4 : intra ? 0 : s.profile != kVc1ProfileAdvanced ? 1 : s.fcm == 0 ? 2 : 3;
    // These profiles send no rounding bit. It is 1 after an intra picture and flips at each P
    // picture, so I, P, P gives 1, 0, 1; B pictures leave it alone. The running value lives in
    // result word 5 between calls.
    if (s.profile != kVc1ProfileAdvanced) {
        if (intra)
            s.rndctrl = 1;
        else if (s.type == kVc1TypeP)
            s.rndctrl = 1 - s.rndctrl;
    }
    if (s.fcm != 0)
        Vc1SelectMvScaling(s);
    return kVc1Ok;
}

int32_t Vc1SliceHeader(Vc1ParseState &s, Vc1HeaderReader &in)
{
    int32_t address = int32_t(in.Bits(9));
    VC1_TRY(Vc1Done(in));
    // Rows of the second field are counted on from the first: with 34 rows per field, address 40
    // is row 6.
    if (s.fieldIndex == 1)
        address -= int32_t(s.heightMbs);
    // Stored before the check on purpose: the entry point recognises a bad address by this value
    // lying outside the allowed range.
    s.sliceAddress = address;
    if (address < s.previousSlice || address > int32_t(s.heightMbs))
        return -1;
    s.previousSlice = address;
    // A set bit means that the slice repeats the picture header. It is parsed into the same state
    // and so replaces the earlier values.
    if (in.Bits(1)) {
        VC1_TRY(Vc1PictureLayer(s, in));
        VC1_TRY(Vc1PictureTypeLayer(s, in));
    }
    return Vc1Done(in);
}

// Unpacks the sequence flags from three bytes of the picture parameters; 0x26 in the first, for
// example, sets loopFilter and dquant 3. Several bits have a meaning only in the advanced profile,
// so s.profile must be set before the call.
void Vc1SequenceFlags(Vc1ParseState &s, const DXVA_PictureParameters &p)
{
    Vc1Sequence &q = s.seq;
    const uint8_t sp = p.bPicSpatialResid8, ob = p.bPicOverflowBlocks, dc = p.bPicDeblockConfined;
    const bool advanced = s.profile == kVc1ProfileAdvanced;
    q.loopFilter = (sp >> 5) & 1;
    q.fastUvMc = (sp >> 4) & 1;
    q.extendedMv = (sp >> 3) & 1;
    q.dquant = (sp >> 1) & 3;
    q.vstransform = sp & 1;
    q.quantizer = (ob >> 6) & 3;
    q.multires = (ob >> 5) & 1;
    q.syncMarker = (ob >> 4) & 1;
    q.maxBFrames = ob & 7;
    q.overlap = (p.bPicDeblocked >> 6) & 1;
    q.finterpFlag = (dc >> 3) & 1;
    if (advanced) {
        q.panScan = (sp >> 7) & 1;
        q.refDistFlag = (sp >> 6) & 1;
        q.postProcFlag = (dc >> 7) & 1;
        q.pulldown = (dc >> 6) & 1;
        q.interlace = (dc >> 5) & 1;
        q.tfcntrFlag = (dc >> 4) & 1;
        q.psf = (dc >> 1) & 1;
        q.extendedDmv = dc & 1;
    } else {
        q.rangeRed = (ob >> 3) & 1;
    }
}

void Vc1WriteResult(const Vc1ParseState &s, Vc1HeaderResult *out)
{
    uint32_t *w = out->words;
    const uint32_t values[59] = {
        s.profile,     s.fcm,        s.types[0],    s.types[1],   s.tff,         s.rndctrl,
        s.bfraction,   s.refDist,    s.fieldIndex,  s.bottom,     s.mvRange,     s.dmvHorizontal,
        s.dmvVertical, s.mvMode,     s.ic[0][0],    s.ic[0][1],   s.ic[0][2],    s.ic[1][0],
        s.ic[1][1],    s.ic[1][2],   s.mbmodetab,   s.mvtab,      s.cbptab,      s.mv2bptab,
        s.mv4bptab,    s.pquant,     s.quantKind,   s.halfqp,     s.numRef,      s.refField,
        s.dquantFrm,   s.dqMode,     s.altPquant,   s.ttmbf,      s.ttfrm,       s.seq.vstransform,
        s.pqindex,     s.transacfrm, s.transacfrm2, s.transdctab, s.overlapMode, s.seq.syncMarker,
        s.kind};
    // Only the first 43 entries are filled and copied. The two scaling sets with their flags take
    // words 43-58 and the planes' raw marks 59-65; word 66, the caller's buffer address, is left
    // as it was.
    std::memcpy(w, values, 43 * 4);
    for (uint32_t i = 0; i < 7; i++) {
        w[43 + i] = s.forward.values[i];
        w[51 + i] = s.backward.values[i];
    }
    w[50] = s.forward.flag;
    w[58] = s.backward.flag;
    for (uint32_t k = 0; k < 7; k++)
        w[59 + k] = s.planes[k].raw;
}

} // namespace

int32_t vc1ParsePictureHeaders(const DXVA_PictureParameters *p, const uint8_t *bitstream,
                               uint32_t bitstreamBytes, DXVA_SliceInfo *slices, uint32_t *count,
                               Vc1HeaderResult *result, uint32_t bitplaneBytes)
{
    Vc1ParseState s = {};
    s.profile = (p->bBidirectionalAveragingMode & 8) ? kVc1ProfileAdvanced : kVc1ProfileSimple;
    const bool advanced = s.profile == kVc1ProfileAdvanced;
    // The advanced profile gives the size in pixels minus one, the others in macroblocks: 1919
    // means 1920 pixels, 44 means 45 * 16 = 720.
    s.seq.width = (uint32_t(p->wPicWidthInMBminus1) + 1) * (advanced ? 1 : 16);
    s.seq.height = (uint32_t(p->wPicHeightInMBminus1) + 1) * (advanced ? 1 : 16);
    Vc1SequenceFlags(s, *p);
    // A picture of more than 396 macroblocks cannot be simple profile: 352x288 is 22 * 18 = 396
    // and stays simple, 720x480 has 1350 and becomes main.
    if (!advanced && ((p->bBidirectionalAveragingMode & 4) || (s.seq.width / 16) * (s.seq.height / 16) > 396))
        s.profile = kVc1ProfileMain;
    const uint32_t *carried = result->words;
    // Values of the previous call, needed when the entries start with a second field or a slice
    // instead of a frame header. The fraction is bounded because it indexes a table of 23 rows.
    if (advanced) {
        s.fcm = carried[1];
        s.types[0] = carried[2];
        s.types[1] = carried[3];
        s.tff = carried[4];
        s.bfraction = carried[6] < 23 ? carried[6] : 0;
        s.refDist = carried[7];
    }
    s.rndctrl = carried[5] & 1;
    // Gives the checks below a row count even if no header gets parsed.
    Vc1ComputePictureSize(s);
    auto *buffer = reinterpret_cast<uint8_t *>(uintptr_t(carried[kVc1ResultBitplaneWord]));
    for (uint32_t k = 0; k < 7; k++)
        s.planes[k] = {buffer, 1, k};
    // Without a buffer the planes get a size of 0, so the bound passed to the decoder leaves them
    // no room.
    s.planeBytes = buffer ? bitplaneBytes : 0;

    for (uint32_t i = 0; i < *count; i++) {
        DXVA_SliceInfo &e = slices[i];
        const uint32_t bytes = e.dwSliceBitsInBuffer / 8;
        int32_t status = kVc1Ok;
        Vc1BitReader reader = {};
        Vc1HeaderReader in = {&reader};
        // Added in 64 bits, since a location near the top of the 32-bit range would wrap and pass
        // the check.
        if (uint64_t(e.dwSliceDataLocation) + bytes > bitstreamBytes) {
            status = kVc1Invalid; // the entry names bytes past the bitstream
        } else {
            vc1BitInit(&reader, bitstream + e.dwSliceDataLocation, bytes);
            vc1StripTrailingBits(&reader);
            // Simple and main profile data has no start codes, so each entry is taken as a frame.
            // In the advanced profile the low half of the start code decides: 0x10D frame, 0x10C
            // second field, 0x10B slice. Other codes are not parsed, but the entry still moves
            // past the code.
            uint32_t kind = 0x10D;
            if (advanced) {
                in.Bits(16);
                kind = in.Bits(16);
                if (in.Short())
                    kind = 0;
            }
            if (kind == 0x10D) {
                s.fcm = 0;
                s.tff = 1;
                status = Vc1PictureLayer(s, in);
                if (status == kVc1Ok) {
                    s.fieldIndex = 0;
                    status = Vc1FinishPictureHeader(s, in);
                }
            } else if (kind == 0x10C) {
                // A field entry has no picture layer of its own. The types and field order come
                // from the frame header, and only the size is set again for half the rows.
                s.width = s.seq.width;
                s.height = s.seq.height;
                s.widthMbs = (s.width + 15) >> 4;
                s.heightMbs = (s.height / 2 + 15) >> 4;
                s.fieldIndex = 1;
                status = Vc1FinishPictureHeader(s, in);
            } else if (kind == 0x10B) {
                status = Vc1SliceHeader(s, in);
            }
        }
        if (status != kVc1Ok) {
            // A slice address out of order or past the last row drops this entry and those after
            // it, and the picture goes on with the first i. Any other error leaves the address in
            // range and refuses the picture; entries already handled have then been advanced in
            // place.
            if (s.sliceAddress >= s.previousSlice && s.sliceAddress <= int32_t(s.heightMbs))
                return -1;
            *count = i;
            break;
        }
        // Moves the entry to its first macroblock: 45 header bits advance the location by 5 bytes,
        // leave a bit offset of 5 and shorten the length by 45.
        const uint32_t c = reader.consumed;
        e.dwSliceBitsInBuffer -= c;
        e.dwSliceDataLocation += c >> 3;
        e.bStartCodeBitOffset = UCHAR(c & 7);
        e.wVerticalPosition = USHORT(s.sliceAddress);
    }
    Vc1WriteResult(s, result);
    return 0;
}
