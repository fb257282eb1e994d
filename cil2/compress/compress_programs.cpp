// The compression image's pixel programs: one block per output element
// from the 4 x 4 texels of its block, a 64-bit colour block for companions
// without alpha, a 128-bit alpha and colour block for those with it. The endpoints are the two corners of the block's colour box on
// the diagonal its colours follow, in 5:6:5 with the first kept above the
// second (the four-colour form); each texel takes the palette entry
// nearest to its projection onto the line between them.
#include "compress/compress_programs.h"

#include <cstring>

namespace
{

// Operation words (the low 13 bits are the number the machine word carries).
constexpr uint32_t kFmad = 0x0000, kFadd = 0x0800, kFmul = 0x0801, kMax = 0x0807, kMin = 0x0808;
constexpr uint32_t kRcp = 0x1300, kRoundNe = 0x1324, kMovFtoI = 0x1329, kShlI = 0x1029, kShrI = 0x102A;
constexpr uint32_t kOr = 0x0B80;
constexpr uint32_t kMov = 0x102F, kMovImm = 0x1F80, kSampleLevel = 0x1F20;
constexpr uint64_t kEndWord = 0x003E004800000000ull;

enum : uint32_t { kFileTemp = 2, kFileConst = 3 };
enum : uint32_t { kNegate = 1, kNegAbs = 3 };

// One machine word, field by field.
struct Word {
    uint64_t w = 0;
    explicit Word(uint32_t number)
    {
        if (number <= 0x300)
            w = uint64_t(number >> 8 & 0x1F) << 49; // three-source forms
        else
            w = uint64_t(number & 1) << 31 | uint64_t(number >> 1 & 0x7F) << 32 | uint64_t(number >> 8 & 0x1F) << 49;
    }
    Word &dst(uint32_t index)
    {
        w |= uint64_t(index & 0xFF) << 39 | uint64_t(kFileTemp) << 47;
        return *this;
    }
    Word &src0(uint32_t index, uint32_t file = kFileTemp, uint32_t mod = 0)
    {
        w |= uint64_t(index & 0xFF) | uint64_t(file) << 8 | uint64_t(mod) << 24;
        return *this;
    }
    Word &src1(uint32_t index, uint32_t mod = 0)
    {
        w |= uint64_t(index & 0xFF) << 10 | uint64_t(kFileTemp) << 18 | uint64_t(mod) << 26;
        return *this;
    }
    Word &src2(uint32_t index)
    {
        w |= uint64_t(index & 1) << 31 | uint64_t(index >> 1 & 0x7F) << 32 | uint64_t(kFileTemp) << 29;
        return *this;
    }
    // Source 0 reads component 'component' of constant register 'reg'.
    Word &constant0(uint32_t reg, uint32_t component)
    {
        w |= uint64_t(reg & 0xFF) | uint64_t(kFileConst) << 8 | uint64_t(1u << 2 | component) << 20;
        return *this;
    }
    Word &repeat(uint32_t n)
    {
        w |= uint64_t(n & 3) << 61;
        return *this;
    }
    Word &imm32(uint32_t v)
    {
        w = (w & ~0xFFFFFFFFull) | v;
        return *this;
    }
    Word &imm16(uint32_t v)
    {
        w |= uint64_t(v & 0xFFFF) << 10;
        return *this;
    }
};

uint32_t FloatWord(float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

// Scalar temporaries (register x 4 + component).
enum : uint32_t {
    kX = 0, kY = 1,                                       // the pixel's clip-space position
    kHalf = 4, kOne = 5, kThree = 6, kTwo = 7,            // constants
    k31 = 8, k63 = 9, k2048 = 10, k32 = 11,
    kFour = 12, k65534 = 13, kTiny = 14, kMinusOneHalf = 15,
    kZero = 24, kHuge = 25, kMinusOne = 26,
    kU = 16, kV = 17, kStepU = 18, kStepV = 19,           // the block's first texel centre and steps
    kCoordU = 20, kCoordV = 21, kCoordLevel = 22, kCoordW = 23, // the texel sampled, level 0
    kTexels = 32,                                         // registers 8-23: the 16 texels
    kMaxC = 96, kMinC = 100,                              // per-channel maximum and minimum
    kQMax = 104, kColour0 = 107, kQMin = 108, kColour1 = 111,
    kAbove = 112, kDiff = 116, kScale = 120, kOffset = 121, kProject = 122, kLow = 123,
    kAxis = 124, kHigh = 127, kIndices = 128,            // 16 palette indices
    kPackLow = 144, kPackHigh = 145,
    kMid = 148, kDev = 152, kCovG = 156, kCovB = 157, kSign = 158, kTmp = 159,
    kHalfRange = 160, kSwap = 163, kFlip = 164, kDelta = 165,
    kSeven = 28, k255 = 29, kEight = 30, kSix = 31,       // constants of the alpha block
    kAlphaMax = 168, kAlphaMin = 169, kAlpha0 = 170, kAlpha1 = 171,
    kAlphaScale = 172, kAlphaS = 173, kAlphaLow = 174, kAlphaHigh = 175,
    kAlphaIndices = 176,                                  // registers 44-47
    kGroups = 192, kAlphaWord0 = 196, kAlphaWord1 = 197, kShift = 198,
    kLevelScale = 200, kLevelHalf = 201,
};

class Builder
{
  public:
    explicit Builder(uint64_t *out, uint32_t capacity) : out_(out), capacity_(capacity) {}
    void Put(const Word &w)
    {
        if (n_ < capacity_)
            out_[n_] = w.w;
        n_++;
    }
    void Imm(uint32_t d, float v) { Put(Word(kMovImm).dst(d).imm32(FloatWord(v))); }
    void Op(uint32_t op, uint32_t d, uint32_t a, uint32_t b, uint32_t modB = 0, uint32_t rep = 0)
    {
        Put(Word(op).dst(d).src0(a).src1(b, modB).repeat(rep));
    }
    void Unary(uint32_t op, uint32_t d, uint32_t a, uint32_t rep = 0) { Put(Word(op).dst(d).src0(a).repeat(rep)); }
    void Mad(uint32_t d, uint32_t a, uint32_t b, uint32_t c, uint32_t modB = 0)
    {
        Put(Word(kFmad).dst(d).src0(a).src1(b, modB).src2(c));
    }
    void Raw(uint64_t w)
    {
        if (n_ < capacity_)
            out_[n_] = w;
        n_++;
    }
    uint32_t Count() const { return n_; }

  private:
    uint64_t *out_;
    uint32_t capacity_;
    uint32_t n_ = 0;
};

// A point sample of texture unit 0's first level at (u, v) of register
// 'coord' into the four components of register 'dst' (the mask of a texture
// word stands in bits 47-48 and 61-62). The level is given (0, in the
// coordinate register's last two components): the block's texels lie four
// or more apart, which a level from the derivatives would take for a
// smaller level.
uint64_t SampleWord(uint32_t dst, uint32_t coord)
{
    return uint64_t(kSampleLevel >> 8 & 0x1F) << 49 | uint64_t(kSampleLevel >> 1 & 0x7F) << 32 |
           uint64_t(dst & 0xFF) << 39 | 3ull << 47 | 3ull << 61 | uint64_t(coord & 0xFF) | uint64_t(kFileTemp) << 8;
}

// Constants, the block's texel coordinates and its sixteen texels.
void SampleBlock(Builder &b)
{
    b.Imm(kHalf, 0.5f), b.Imm(kOne, 1.0f), b.Imm(kThree, 3.0f), b.Imm(kTwo, 2.0f);
    b.Imm(k31, 31.0f), b.Imm(k63, 63.0f), b.Imm(k2048, 2048.0f), b.Imm(k32, 32.0f);
    b.Imm(kFour, 4.0f), b.Imm(k65534, 65534.0f), b.Imm(kTiny, 1e-12f), b.Imm(kMinusOneHalf, -1.5f);
    b.Imm(kZero, 0.0f), b.Imm(kHuge, 1e30f), b.Imm(kMinusOne, -1.0f);
    b.Imm(kSeven, 7.0f), b.Imm(k255, 255.0f), b.Imm(kEight, 8.0f), b.Imm(kSix, 6.0f);
    // The block's centre in texture coordinates, the texel steps (the pass
    // constants' 1 / width and 1 / height of the texture's first level) and
    // the first texel's centre.
    b.Mad(kU, kX, kHalf, kHalf);
    b.Mad(kV, kY, kHalf, kHalf, kNegate);
    b.Put(Word(kFmul).dst(kStepU).constant0(0, 2).src1(kOne));
    b.Put(Word(kFmul).dst(kStepV).constant0(0, 3).src1(kOne));
    // A level below the first is read from the first: every 2^level-th
    // texel (the level constants' first word), the one nearest the centre of
    // its 2^level square.
    b.Put(Word(kFmul).dst(kLevelScale).constant0(16, 0).src1(kOne));
    b.Op(kFadd, kLevelHalf, kLevelScale, kOne, kNegate);
    b.Op(kFmul, kLevelHalf, kLevelHalf, kHalf);
    b.Mad(kU, kLevelHalf, kStepU, kU);
    b.Mad(kV, kLevelHalf, kStepV, kV);
    b.Op(kFmul, kStepU, kStepU, kLevelScale);
    b.Op(kFmul, kStepV, kStepV, kLevelScale);
    b.Mad(kU, kStepU, kMinusOneHalf, kU);
    b.Mad(kV, kStepV, kMinusOneHalf, kV);
    // The sixteen texels, row by row, of the first level.
    b.Op(kFmul, kCoordLevel, kZero, kOne);
    b.Op(kFmul, kCoordW, kZero, kOne);
    b.Op(kFmul, kCoordV, kV, kOne);
    for (uint32_t j = 0; j < 4; ++j) {
        b.Op(kFmul, kCoordU, kU, kOne);
        for (uint32_t i = 0; i < 4; ++i) {
            b.Raw(SampleWord(kTexels + 4 * (4 * j + i), kCoordU));
            b.Op(kFadd, kCoordU, kCoordU, kStepU);
        }
        b.Op(kFadd, kCoordV, kCoordV, kStepV);
    }
}

// The colour block's two words: the endpoints in kColour0, the indices in
// kPackLow.
void ColourBlock(Builder &b)
{
    // Per-channel maximum and minimum (red, green, blue at once).
    b.Op(kMax, kMaxC, kTexels, kTexels + 4, 0, 2);
    b.Op(kMin, kMinC, kTexels, kTexels + 4, 0, 2);
    for (uint32_t n = 2; n < 16; ++n) {
        b.Op(kMax, kMaxC, kMaxC, kTexels + 4 * n, 0, 2);
        b.Op(kMin, kMinC, kMinC, kTexels + 4 * n, 0, 2);
    }
    // The line's direction: green and blue run along red or against it, by
    // the sign of their covariance with red (none counts as along). The
    // endpoints are the box's corners on that diagonal.
    b.Op(kFadd, kMid, kMaxC, kMinC, 0, 2);
    b.Op(kFadd, kHalfRange, kMaxC, kMinC, kNegate, 2);
    for (uint32_t c = 0; c < 3; ++c) {
        b.Op(kFmul, kMid + c, kMid + c, kHalf);
        b.Op(kFmul, kHalfRange + c, kHalfRange + c, kHalf);
    }
    b.Op(kFmul, kCovG, kZero, kOne);
    b.Op(kFmul, kCovB, kZero, kOne);
    for (uint32_t n = 0; n < 16; ++n) {
        b.Op(kFadd, kDev, kTexels + 4 * n, kMid, kNegate, 2);
        b.Mad(kCovG, kDev, kDev + 1, kCovG);
        b.Mad(kCovB, kDev, kDev + 2, kCovB);
    }
    for (uint32_t c = 1; c < 3; ++c) {
        b.Op(kFmul, kSign, c == 1 ? kCovG : kCovB, kHuge);
        b.Op(kMin, kSign, kSign, kOne);
        b.Op(kMax, kSign, kSign, kMinusOne);
        b.Op(kFadd, kTmp, kOne, kSign, kNegAbs);
        b.Op(kFadd, kSign, kSign, kTmp);
        b.Mad(kMaxC + c, kSign, kHalfRange + c, kMid + c);
        b.Mad(kMinC + c, kSign, kHalfRange + c, kMid + c, kNegate);
    }
    // The endpoints in 5:6:5: colour 0 from the first corner, colour 1 from
    // the second.
    for (uint32_t e = 0; e < 2; ++e) {
        const uint32_t from = e ? kMinC : kMaxC, q = e ? kQMin : kQMax, colour = e ? kColour1 : kColour0;
        b.Op(kFmul, q, from, k31);
        b.Op(kFmul, q + 1, from + 1, k63);
        b.Op(kFmul, q + 2, from + 2, k31);
        b.Unary(kRoundNe, q, q, 2);
        b.Mad(colour, q, k2048, q + 2);
        b.Mad(colour, q + 1, k32, colour);
    }
    // The line from the second corner to the first, scaled so that a
    // texel's distance from the first reads in thirds:
    // s = (first - c) . d x 3 / |d|^2.
    b.Op(kFadd, kDiff, kMaxC, kMinC, kNegate, 2);
    b.Op(kFmul, kScale, kDiff, kDiff);
    b.Mad(kScale, kDiff + 1, kDiff + 1, kScale);
    b.Mad(kScale, kDiff + 2, kDiff + 2, kScale);
    b.Op(kMax, kScale, kScale, kTiny);
    b.Unary(kRcp, kScale, kScale);
    b.Op(kFmul, kScale, kScale, kThree);
    for (uint32_t c = 0; c < 3; ++c)
        b.Op(kFmul, kAxis + c, kDiff + c, kScale);
    b.Op(kFmul, kOffset, kMaxC, kAxis);
    b.Mad(kOffset, kMaxC + 1, kAxis + 1, kOffset);
    b.Mad(kOffset, kMaxC + 2, kAxis + 2, kOffset);
    // Colour 0 must stay above colour 1 (the four-colour form): when it is
    // not, the two trade places and s reads from the other end (3 - s).
    b.Op(kFadd, kDelta, kColour1, kColour0, kNegate);
    b.Op(kMax, kSwap, kDelta, kZero);
    b.Op(kMin, kSwap, kSwap, kOne);
    b.Mad(kColour0, kSwap, kDelta, kColour0);
    b.Mad(kColour1, kSwap, kDelta, kColour1, kNegate);
    b.Mad(kFlip, kSwap, kTwo, kOne, kNegate);
    for (uint32_t c = 0; c < 3; ++c)
        b.Op(kFmul, kAxis + c, kAxis + c, kFlip);
    b.Op(kFmul, kTmp, kSwap, kThree);
    b.Mad(kOffset, kOffset, kFlip, kTmp);
    // Equal colours would read as the three-colour form: colour 0 goes one
    // step up (or colour 1 one down).
    b.Op(kMin, kColour1, kColour1, k65534);
    b.Op(kFadd, kAbove, kColour1, kOne);
    b.Op(kMax, kColour0, kColour0, kAbove);
    // Per texel: s rounded to 0-3, then the palette index of that third:
    // s + min(s, 1) - 3 max(s - 2, 0) gives 0, 2, 3, 1.
    for (uint32_t n = 0; n < 16; ++n) {
        const uint32_t t = kTexels + 4 * n;
        b.Op(kFmul, kProject, t, kAxis);
        b.Mad(kProject, t + 1, kAxis + 1, kProject);
        b.Mad(kProject, t + 2, kAxis + 2, kProject);
        b.Op(kFadd, kProject, kOffset, kProject, kNegate);
        b.Unary(kRoundNe, kProject, kProject);
        b.Op(kMin, kLow, kProject, kOne);
        b.Op(kFadd, kHigh, kProject, kTwo, kNegate);
        b.Op(kMax, kHigh, kHigh, kZero);
        b.Op(kFadd, kProject, kProject, kLow);
        b.Mad(kIndices + n, kHigh, kThree, kProject, kNegate);
    }
    // Two bits a texel, texel 0 lowest: each half of eight as a float, then
    // as integers joined.
    b.Op(kFmul, kPackLow, kIndices + 7, kOne);
    b.Op(kFmul, kPackHigh, kIndices + 15, kOne);
    for (uint32_t n = 7; n-- > 0;) {
        b.Mad(kPackLow, kPackLow, kFour, kIndices + n);
        b.Mad(kPackHigh, kPackHigh, kFour, kIndices + 8 + n);
    }
    b.Unary(kMovFtoI, kPackLow, kPackLow, 1);
    b.Put(Word(kShlI).dst(kPackHigh).src0(kPackHigh).imm16(16));
    b.Op(kOr, kPackLow, kPackLow, kPackHigh);
    b.Unary(kMovFtoI, kColour0, kColour0);
    b.Unary(kMovFtoI, kColour1, kColour1);
    b.Put(Word(kShlI).dst(kColour1).src0(kColour1).imm16(16));
    b.Op(kOr, kColour0, kColour0, kColour1);
}

// The alpha block's two words (kAlphaWord0, 1): the block's largest and
// smallest alpha as bytes, then three bits a texel for the nearest of the
// eight values between them (0 the largest, 1 the smallest, 2-7 the six
// between, from the largest down).
void AlphaBlock(Builder &b)
{
    b.Op(kMax, kAlphaMax, kTexels + 3, kTexels + 7);
    b.Op(kMin, kAlphaMin, kTexels + 3, kTexels + 7);
    for (uint32_t n = 2; n < 16; ++n) {
        b.Op(kMax, kAlphaMax, kAlphaMax, kTexels + 4 * n + 3);
        b.Op(kMin, kAlphaMin, kAlphaMin, kTexels + 4 * n + 3);
    }
    b.Op(kFmul, kAlpha0, kAlphaMax, k255);
    b.Op(kFmul, kAlpha1, kAlphaMin, k255);
    b.Unary(kRoundNe, kAlpha0, kAlpha0, 1);
    // s = (a0 - 255 a) x 7 / (a0 - a1), rounded into 0-7; the index is
    // s + min(s, 1) - 7 max(s - 6, 0).
    b.Op(kFadd, kAlphaScale, kAlpha0, kAlpha1, kNegate);
    b.Op(kMax, kAlphaScale, kAlphaScale, kTiny);
    b.Unary(kRcp, kAlphaScale, kAlphaScale);
    b.Op(kFmul, kAlphaScale, kAlphaScale, kSeven);
    for (uint32_t n = 0; n < 16; ++n) {
        b.Op(kFmul, kAlphaS, kTexels + 4 * n + 3, k255);
        b.Op(kFadd, kAlphaS, kAlpha0, kAlphaS, kNegate);
        b.Op(kFmul, kAlphaS, kAlphaS, kAlphaScale);
        b.Unary(kRoundNe, kAlphaS, kAlphaS);
        b.Op(kMax, kAlphaS, kAlphaS, kZero);
        b.Op(kMin, kAlphaS, kAlphaS, kSeven);
        b.Op(kMin, kAlphaLow, kAlphaS, kOne);
        b.Op(kFadd, kAlphaHigh, kAlphaS, kSix, kNegate);
        b.Op(kMax, kAlphaHigh, kAlphaHigh, kZero);
        b.Op(kFadd, kAlphaS, kAlphaS, kAlphaLow);
        b.Mad(kAlphaIndices + n, kAlphaHigh, kSeven, kAlphaS, kNegate);
    }
    // Groups of five indices (15 bits, exact as floats) and the last one,
    // joined as integers at bits 16, 31, 46 and 61 of the block.
    for (uint32_t g = 0; g < 3; ++g) {
        b.Op(kFmul, kGroups + g, kAlphaIndices + 5 * g + 4, kOne);
        for (uint32_t n = 4; n-- > 0;)
            b.Mad(kGroups + g, kGroups + g, kEight, kAlphaIndices + 5 * g + n);
    }
    b.Op(kFmul, kGroups + 3, kAlphaIndices + 15, kOne);
    b.Unary(kMovFtoI, kGroups, kGroups, 3);
    b.Unary(kMovFtoI, kAlpha0, kAlpha0, 1);
    b.Put(Word(kShlI).dst(kShift).src0(kAlpha1).imm16(8));
    b.Op(kOr, kAlphaWord0, kAlpha0, kShift);
    b.Put(Word(kShlI).dst(kShift).src0(kGroups).imm16(16));
    b.Op(kOr, kAlphaWord0, kAlphaWord0, kShift);
    b.Put(Word(kShlI).dst(kShift).src0(kGroups + 1).imm16(31));
    b.Op(kOr, kAlphaWord0, kAlphaWord0, kShift);
    b.Put(Word(kShrI).dst(kAlphaWord1).src0(kGroups + 1).imm16(1));
    b.Put(Word(kShlI).dst(kShift).src0(kGroups + 2).imm16(14));
    b.Op(kOr, kAlphaWord1, kAlphaWord1, kShift);
    b.Put(Word(kShlI).dst(kShift).src0(kGroups + 3).imm16(29));
    b.Op(kOr, kAlphaWord1, kAlphaWord1, kShift);
}

uint32_t Emit(void (*program)(Builder &), uint32_t *words, uint32_t capacityWords)
{
    uint64_t code[kCilCompressProgramMaxInstructions];
    Builder b(code, kCilCompressProgramMaxInstructions);
    program(b);
    const uint32_t n = b.Count();
    if (n > kCilCompressProgramMaxInstructions || 2 * n > capacityWords)
        return 0;
    for (uint32_t i = 0; i < n; ++i) {
        words[2 * i] = static_cast<uint32_t>(code[i]);
        words[2 * i + 1] = static_cast<uint32_t>(code[i] >> 32);
    }
    return n;
}

// The element: the colour block's endpoints, then its indices.
void ColourProgram(Builder &b)
{
    SampleBlock(b);
    ColourBlock(b);
    b.Unary(kMov, kX, kColour0);
    b.Unary(kMov, kY, kPackLow);
    b.Raw(kEndWord);
}

// The element: the alpha block, then the colour block.
void AlphaProgram(Builder &b)
{
    SampleBlock(b);
    ColourBlock(b);
    AlphaBlock(b);
    b.Unary(kMov, 0, kAlphaWord0);
    b.Unary(kMov, 1, kAlphaWord1);
    b.Unary(kMov, 2, kColour0);
    b.Unary(kMov, 3, kPackLow);
    b.Raw(kEndWord);
}

} // namespace

uint32_t cilCompressColourProgram(uint32_t *words, uint32_t capacityWords)
{
    return Emit(ColourProgram, words, capacityWords);
}

uint32_t cilCompressAlphaProgram(uint32_t *words, uint32_t capacityWords)
{
    return Emit(AlphaProgram, words, capacityWords);
}
