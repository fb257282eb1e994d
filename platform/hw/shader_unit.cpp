// The shader unit: operation table, word decoder, per-operation arithmetic
// and the machine-word interpreter (sim/shader_unit.h says what each does).
#include "sim/shader_unit.h"
#include "float_words.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace simhw
{
namespace
{

// The operation vocabulary, in the hardware's table order.
constexpr ShaderOperation kOperations[] = {
    {0x80070000, "FMAD"},     {0x80070100, "FMAD_s"},  {0x80070200, "FMAD2"},     {0x82070300, "SEL"},
    {0xC0070800, "FADD"},     {0xD0070801, "FMUL"},    {0xF0070802, "FMAC"},      {0xC0070803, "DP2"},
    {0xC0070804, "DP3"},      {0xC0070805, "DP4"},     {0xC0070806, "CLAMP"},     {0xC0070807, "MAX"},
    {0xC0070808, "MIN"},      {0xC0070818, "FCMP"},    {0x80070900, "DEAL"},      {0x80070901, "SHUFFLE"},
    {0x80070902, "PACKL"},    {0x80070903, "PACKH"},   {0x92870904, "IMULLL"},    {0x92070905, "IMULLH"},
    {0x92870906, "IMULHL"},   {0x92070907, "IMULHH"},  {0x80070908, "SAD"},       {0x80070909, "AVE"},
    {0x8287090A, "SHL"},      {0x8287090B, "SHR"},     {0x8287090C, "ICLAMP"},    {0x8287090D, "IMAX"},
    {0x8287090E, "IMIN"},     {0xB28F0910, "IMACL"},   {0xB28F0918, "IMACH"},     {0x82870920, "ICMP"},
    {0x868F0A00, "IADD"},     {0x8E8F0A40, "IADDC"},   {0x868F0A80, "ISUB"},      {0x8E8F0AC0, "ISUBC"},
    {0x828F0B00, "NOR"},      {0x828F0B40, "AND"},     {0x828F0B80, "OR"},        {0x828F0BC0, "XOR"},
    {0x8243103D, "LD64"},     {0x8243103E, "LD32"},    {0x8243103F, "LD16"},      {0x82431040, "LD8"},
    {0x82431041, "LD4"},      {0x82431042, "ST64"},    {0x82431043, "ST32"},      {0x82431044, "ST16"},
    {0x82431045, "ST8"},      {0x82431046, "ST4"},     {0x82431047, "STREG"},     {0x80001000, "EMIT"},
    {0x80001001, "EMITCUT"},  {0x80001002, "CUT"},     {0x82031003, "UNPACKL"},   {0x82031004, "UNPACKH"},
    {0x82431005, "IMULLI"},   {0x82431006, "IMULHLI"}, {0x824B1010, "IMACLI"},    {0x824B1018, "IMACHI"},
    {0x82431020, "ICMPI"},    {0x82031028, "ISUM"},    {0x82431029, "SHLI"},      {0x8243102A, "SHRI"},
    {0x8243102B, "ICLAMPI"},  {0x8043102C, "REPL"},    {0x8100102D, "BLR"},       {0x8140102E, "BR"},
    {0x8003102F, "MOV"},      {0x80031030, "MOVTSR"},  {0x80031031, "MOVFSR"},    {0x82431032, "IMAXI"},
    {0x82431033, "IMINI"},    {0x82531034, "RESINFO"}, {0x82431035, "DEALI"},     {0x82431039, "ICML"},
    {0x8243103A, "ITML"},     {0x8242103B, "ITMS"},    {0x8242103C, "SETA"},      {0x864B1100, "IADDI"},
    {0x8E4B1140, "IADDCI"},   {0x864B1180, "ISUBI"},   {0x8E4B11C0, "ISUBCI"},    {0x824B1200, "NORI"},
    {0x824B1240, "ANDI"},     {0x824B1280, "ORI"},     {0x824B12C0, "XORI"},      {0xC0031300, "RCP"},
    {0xC0031301, "RSQ"},      {0xC0031302, "LOG"},     {0xC0031303, "EXP"},       {0xC0031320, "FRC"},
    {0xC0031324, "ROUND_NE"}, {0xC0031325, "ROUND_Z"}, {0xC0031326, "ROUND_PI"},  {0xC0031327, "ROUND_NI"},
    {0xC2031328, "MOVITOF"},  {0xC0031329, "MOVFTOI"}, {0xD003132A, "FMOV"},      {0xC003132B, "FMOVL"},
    {0x81021C00, "IFANY"},    {0x81021D00, "IFALL"},   {0x81061800, "B"},         {0x81061900, "BL"},
    {0x83061A00, "IB"},       {0x83061B00, "IBL"},     {0x80211F80, "MOVIMM"},    {0x80201F90, "JUMP"},
    {0x80131F00, "SAMP"},     {0x80131F10, "SAMP_B"},  {0x80131F20, "SAMP_L"},    {0x80131F30, "SAMP_G"},
    {0x80131F40, "SAMP_LD"},  {0x80131F50, "SAMP_C"},  {0x80131F60, "SAMP_C_LZ"}, {0x80131F68, "SAMP_LOD"},
    {0x80131F70, "SAMP_LD4"}, {0x80201FF0, "NOP"},     {0x80021FA0, "SAMP_G(X)"}, {0x80021FB0, "SAMP_G(Y)"},
    {0x80021FC0, "SAMP_AI"},
};
// Adding or removing a row means changing this count too; the build stops if the two disagree.
static_assert(sizeof kOperations / sizeof kOperations[0] == 121, "the vocabulary has 121 operations");

// Reads n bits of w starting at bit `at`, as a value shifted down to bit 0. Bits(w, 49, 5) gives
// bits 49 to 53 as 0 to 31. The mask is built in 64 bits so that a full 32-bit field works;
// shifting a 32-bit one by 32 would be undefined.
uint32_t Bits(uint64_t w, uint32_t at, uint32_t n)
{
    return static_cast<uint32_t>((w >> at) & ((1ull << n) - 1));
}

bool Between(uint32_t v, uint32_t a, uint32_t b)
{
    return v >= a && v <= b;
}

// The low half of an opcode is the operation number the search matches; the high half holds the
// property flags tested through the kOp masks. Range checks on forms therefore go through this
// half.
uint32_t Low(uint32_t opcode)
{
    return opcode & 0xFFFF;
}

// Opcode 0 marks a word that matched no row, so it is excluded explicitly; its low half would
// otherwise pass as FMAD, whose number is also 0.
bool ThreeSource(uint32_t opcode)
{
    return opcode != 0 && Low(opcode) <= 0x300;
}

using detail::AsFloat;
using detail::AsWord;

// The code is a set of accepted outcomes: 1 greater, 2 equal, 4 less. Code 3 is thus >=, 6 is <=
// and 5 is greater or less. Written as !=, code 5 also holds for a NaN operand, and 7 holds
// whatever the operands are, while the other float compares fail on NaN.
template <typename T> bool Compare(uint32_t code, T a, T b)
{
    switch (code) {
    case 1:
        return a > b;
    case 2:
        return a == b;
    case 3:
        return a >= b;
    case 4:
        return a < b;
    case 5:
        return a != b;
    case 6:
        return a <= b;
    case 7:
        return true;
    default:
        return false;
    }
}

// The same words can order differently by signedness: 0xFFFFFFFF against 1 under code 1 holds
// unsigned, but fails signed, where it is -1.
bool CompareWords(uint32_t code, uint32_t a, uint32_t b, bool sign)
{
    return sign ? Compare<int32_t>(code, static_cast<int32_t>(a), static_cast<int32_t>(b))
                : Compare<uint32_t>(code, a, b);
}

// Truncation toward zero; NaN and values whose truncation the signed (or,
// without the marker, unsigned) 32-bit range cannot hold give 0x80000000.
uint32_t FloatToInt(float f, bool sign)
{
    // The range test has to come before the cast, because converting an out-of-range float to an
    // integer is undefined in C++. Both limits are powers of two and exact as floats, and NaN
    // fails the comparisons.
    if (sign)
        return f >= -2147483648.0f && f < 2147483648.0f ? static_cast<uint32_t>(static_cast<int32_t>(f))
                                                        : 0x80000000u;
    // The lower limit is -1 exclusive rather than 0, since -0.5 truncates to 0 and is
    // representable; -1.0 itself gives 0x80000000.
    return f > -1.0f && f < 4294967296.0f ? static_cast<uint32_t>(f) : 0x80000000u;
}

// The float forms read a denormal source as a zero of its sign; the integer
// forms (opcode bit 25) and the moves read every word as it is.
bool FlushesSources(uint32_t opcode)
{
    // MOVITOF (0xC2031328) has this bit set, so a small integer source such as 5 is not mistaken
    // for a denormal float and cleared.
    if (opcode & 0x2000000u)
        return false;
    // These moves lack bit 25, so they have to be named one by one to carry integer words through
    // unchanged.
    switch (opcode) {
    case 0x8003102Fu: // MOV
    case 0x80211F80u: // MOVIMM
    case 0x8043102Cu: // REPL
    case 0xC003132Bu: // FMOVL
    case 0xD003132Au: // FMOV
        return false;
    default:
        return true;
    }
}

uint32_t Flushed(uint32_t w)
{
    // An exponent field of zero means zero or denormal; both reduce to the sign bit. 0x80000001
    // becomes 0x80000000 and 0x00400000 becomes 0.
    return (w & 0x7F800000u) == 0 ? w & 0x80000000u : w;
}

// Takes one 16-bit half of a word, widened to 32 bits. The low half of 0x00018000 gives 0x8000
// unsigned and 0xFFFF8000 signed.
uint32_t Half(uint32_t w, bool high, bool sign)
{
    const uint32_t h = high ? w >> 16 : w & 0xFFFF;
    return sign ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(h))) : h;
}

// Works on bit 31 alone: 1 flips it (negate), 2 clears it (absolute value), 3 sets it (negated
// absolute value). No float arithmetic takes place, so the other 31 bits, NaN payloads included,
// pass through.
uint32_t Modify(uint32_t w, uint32_t modifier)
{
    switch (modifier) {
    case 1:
        return w ^ 0x80000000u;
    case 2:
        return w & 0x7FFFFFFFu;
    case 3:
        return w | 0x80000000u;
    default:
        return w;
    }
}

// Component k further along a register, wrapping within it.
uint32_t Along(uint32_t index, uint32_t k)
{
    // Index 6 is component 2 of register 1; with k = 3 it gives 4 | (9 & 3) = 5, component 1 of
    // the same register.
    return (index & ~3u) | ((index + k) & 3);
}

} // namespace

// The returned rows have static storage, so the caller must not free them; count has to point at
// writable storage.
const ShaderOperation *ShaderOperations(size_t *count)
{
    *count = sizeof kOperations / sizeof kOperations[0];
    return kOperations;
}

// The row of an operation number: the masks in order, rows in table order
// within a mask (three-source forms keep only bits 8-12, the branch forms
// their high bits).
namespace
{

const ShaderOperation *SearchOperation(uint32_t number)
{
    // The masks run from exact to loose because low number bits may carry operand fields. 0x0A05
    // matches nothing until 0x1FF8 reduces it to 0x0A00, IADD. The order also settles overlaps:
    // 0x1F6A reaches SAMP_LOD (0x1F68) under 0x1FF8 before 0x1FF0 could turn it into SAMP_C_LZ
    // (0x1F60).
    static const uint32_t masks[] = {0x1FFF, 0x1FFC, 0x1FF8, 0x1FF0, 0x1FE0, 0x1FC0, 0x1F00};
    for (uint32_t m : masks)
        for (const ShaderOperation &r : kOperations)
            if (Low(r.opcode) == (number & m))
                return &r;
    return nullptr;
}

// The search's answer for every 13-bit number, made once.
struct OperationIndex {
    // Stands for "no row"; the static_assert in the constructor keeps every real row index below
    // it.
    static constexpr uint16_t kNone = 0xFFFF;
    // Indexed directly by operation number; two-byte row indices instead of pointers keep the
    // table at 16 KiB.
    uint16_t row[1u << 13];
    OperationIndex()
    {
        static_assert(sizeof kOperations / sizeof kOperations[0] < kNone);
        for (uint32_t n = 0; n < (1u << 13); ++n) {
            const ShaderOperation *r = SearchOperation(n);
            row[n] = r ? static_cast<uint16_t>(r - kOperations) : kNone;
        }
    }
};

} // namespace

// Maps an operation number to its table row, or to null if no mask finds one. Decoding goes
// through here for each word, so the common case is an array read instead of up to seven passes
// over the table.
const ShaderOperation *ShaderOperationOf(uint32_t number)
{
    // The decoder builds 13-bit numbers, so this covers other callers. The masks drop everything
    // above bit 12: 0x2000 gives the same row as 0.
    if (number >= (1u << 13))
        return SearchOperation(number);
    // Built on the first call that reaches it; C++ guarantees that concurrent first calls
    // construct it once.
    static const OperationIndex index;
    const uint16_t r = index.row[number];
    return r == OperationIndex::kNone ? nullptr : &kOperations[r];
}

// Splits a machine word into fields under either the vector or the scalar layout. Many fields
// share bits, and they are mostly filled in regardless of the operation, so a field has meaning
// only for forms that define it. Users must check the opcode before trusting one.
ShaderWord DecodeShaderWord(uint64_t w, bool vector)
{
    ShaderWord d;
    d.word = w;
    d.vector = vector;
    // The number lies in three pieces: bit 31 is its bit 0, bits 32-38 its bits 1-7, bits 49-53
    // its bits 8-12. NOP, 0x1FF0, is 0 in bit 31, 0x78 in bits 32-38 and 0x1F in bits 49-53.
    d.number = Bits(w, 31, 1) | (Bits(w, 32, 7) << 1) | (Bits(w, 49, 5) << 8);
    const ShaderOperation *row = ShaderOperationOf(d.number);
    // An unknown number is not an error here: opcode 0 and the name "?" record it, and Run stops
    // on the zero opcode.
    d.opcode = row != nullptr ? row->opcode : 0;
    d.mnemonic = row != nullptr ? row->name : "?";
    const uint32_t low = Low(d.opcode);
    const bool three = ThreeSource(d.opcode);
    const bool tex = (d.opcode & kOpTexture) != 0;

    d.src0File = Bits(w, 8, 2);
    d.src1File = Bits(w, 18, 2);
    d.src0Mod = Bits(w, 24, 2);
    d.src1Mod = Bits(w, 26, 2);
    d.src2Negate = Bits(w, 28, 1);
    // Bits 29 and 30 are read three ways: as source 2's file, as the signed marker (29) and as the
    // saturate flag (30). The first applies to three-source forms, which is why Step ignores the
    // saturate bit for them.
    d.src2File = Bits(w, 29, 2);
    d.constSelector = Bits(w, 20, 4);
    d.saturate = Bits(w, 30, 1);
    d.signedFlag = Bits(w, 29, 1);
    d.dstIndex = Bits(w, 39, 8);
    d.dstFile = Bits(w, 47, 2);
    d.flag54 = Bits(w, 54, 1);
    d.group = Bits(w, 63, 1);
    d.immediate32 = Bits(w, 0, 32);
    d.immediate16 = Bits(w, 10, 16);
    // An 18-bit signed offset. Moving its top bit up to bit 31 and shifting back as a signed value
    // extends the sign: 0x3FFFF becomes -1, 0x1FFFF stays 131071.
    const uint32_t offset = Bits(w, 31, 1) | (Bits(w, 32, 17) << 1);
    d.branchOffset = static_cast<int32_t>(offset << 14) >> 14;
    // The vector layout spends bits on component patterns and a write mask and so has 6-bit
    // register indices; the scalar layout has 8-bit component indices, and uses the freed bits for
    // a shift and a repeat count.
    if (vector) {
        d.src0Index = Bits(w, 0, 6);
        d.src0Pattern = Bits(w, 6, 2) | (Bits(w, 55, 2) << 2);
        d.src1Index = Bits(w, 10, 6);
        d.src1Pattern = Bits(w, 16, 2) | (Bits(w, 61, 2) << 2);
        d.src2Index = Bits(w, 31, 1) | (Bits(w, 32, 5) << 1);
        d.src2Pattern = Bits(w, 37, 2);
        d.writeMask = Bits(w, 57, 4);
        // A long move holds a full 8-bit source 0; constants their top two
        // index bits beside the destination.
        if (d.opcode == 0xC003132Bu)
            d.src0Index = Bits(w, 0, 8), d.src0Pattern = 0;
        // The two extra bits become index bits 6 and 7: a field of 5 with 2 in bits 45-46 names
        // constant 5 | 128 = 133. The long move is skipped because it already read all eight bits.
        if (d.src0File == 3 && d.opcode != 0xC003132Bu)
            d.src0Index |= Bits(w, 45, 2) << 6;
        if (d.src1File == 3)
            d.src1Index |= Bits(w, 45, 2) << 6;
        // Without the three-source test, a signed and saturating two-source form would look like
        // source 2 in file 3, since bits 29-30 would both be set.
        if (three && d.src2File == 3)
            d.src2Index |= Bits(w, 45, 2) << 6;
    } else {
        d.src0Index = Bits(w, 0, 8);
        d.src1Index = Bits(w, 10, 8);
        d.src2Index = Bits(w, 31, 1) | (Bits(w, 32, 7) << 1);
        d.shift = Bits(w, 55, 2);
        d.repeat = Bits(w, 61, 2);
    }
    // In the vector layout these bits are also the write mask (57-60), so the guard is meaningful
    // for scalar words.
    d.guardRegister = Bits(w, 57, 3);
    d.guardNegate = Bits(w, 60, 1);
    // For the compares, the condition is the low three bits of the operation number itself. Number
    // 0x081B therefore finds the FCMP row through the 0x1FF8 mask and decodes as condition 3, >=.
    // Branches keep theirs in bits 28-30.
    if (low == 0x818 || low == 0x920 || low == 0x1020)
        d.condition = Bits(w, 31, 1) | (Bits(w, 32, 2) << 1);
    else if (Between(low, 0x1800, 0x1BFF))
        d.condition = Bits(w, 28, 3);
    // These are the low six bits of the number. The add, subtract and logic rows stand 0x40 apart,
    // which leaves the six bits free for the operand shift that ShiftedSource applies.
    if (Between(low, 0x103E, 0x1046) || Between(low, 0xA00, 0xBC0) || Between(low, 0x1100, 0x12C0))
        d.auxWord = Bits(w, 31, 1) | (Bits(w, 32, 5) << 1);
    if (tex) {
        // Word bits 10-33 land in order in bits 0-23, and bit 24 stays zero. The four bits from 25
        // up come from 57-60 in a vector word, but a scalar word keeps its guard there and
        // supplies them from bits 47-48 and 61-62.
        d.resource = Bits(w, 10, 4) | (Bits(w, 14, 4) << 4) | (Bits(w, 18, 4) << 8) | (Bits(w, 22, 7) << 12) |
                     (Bits(w, 29, 3) << 19) | (Bits(w, 32, 1) << 22) | (Bits(w, 33, 1) << 23);
        if (vector)
            d.resource |= Bits(w, 57, 4) << 25;
        else
            d.resource |= (Bits(w, 47, 2) << 25) | (Bits(w, 61, 2) << 27);
    }
    return d;
}

// One line of text for error messages. The low half of the word is printed first, and snprintf
// cuts the text at the buffer's size instead of running past it.
std::string DescribeShaderWord(const ShaderWord &d)
{
    char line[256];
    std::snprintf(line, sizeof line,
                  "%-10s %08x:%08x d=%u.%u s0=%u.%u(m%u) s1=%u.%u(m%u) s2=%u.%u c=%x imm=%08x off=%d rep=%u "
                  "g=%u",
                  d.mnemonic, static_cast<unsigned>(d.word), static_cast<unsigned>(d.word >> 32), d.dstFile,
                  d.dstIndex, d.src0File, d.src0Index, d.src0Mod, d.src1File, d.src1Index, d.src1Mod,
                  d.src2File, d.src2Index, d.constSelector, d.immediate32, static_cast<int>(d.branchOffset),
                  d.repeat, d.group);
    return line;
}

// Used for branches, whose sources arrive unflushed from ReadSource. Flushing here makes a
// denormal equal to zero, as in FCMP: 0x00000001 equals 0 as floats but not as words. The sign
// argument has no effect on a float compare.
bool ShaderCompare(uint32_t code, uint32_t a, uint32_t b, bool floats, bool sign)
{
    return floats ? Compare<float>(code, AsFloat(Flushed(a)), AsFloat(Flushed(b))) : CompareWords(code, a, b, sign);
}

// Decides whether Step applies the shift and saturate to a result. Compares and MOVFTOI are absent
// because they yield integers, which scaling as floats would corrupt; MOV and MOVIMM are absent so
// that their words pass untouched.
bool ShaderAluFloatResult(uint32_t opcode)
{
    switch (opcode) {
    case 0x80070000u: // FMAD
    case 0x80070100u: // FMAD_s
    case 0xC0070800u: // FADD
    case 0xD0070801u: // FMUL
    case 0xF0070802u: // FMAC
    case 0xC0070803u: // DP2
    case 0xC0070804u: // DP3
    case 0xC0070805u: // DP4
    case 0xC0070806u: // CLAMP
    case 0xC0070807u: // MAX
    case 0xC0070808u: // MIN
    case 0xC0031300u: // RCP
    case 0xC0031301u: // RSQ
    case 0xC0031302u: // LOG
    case 0xC0031303u: // EXP
    case 0xC0031320u: // FRC
    case 0xC0031324u: // ROUND_NE
    case 0xC0031325u: // ROUND_Z
    case 0xC0031326u: // ROUND_PI
    case 0xC0031327u: // ROUND_NI
    case 0xC2031328u: // MOVITOF
    case 0xD003132Au: // FMOV
    case 0xC003132Bu: // FMOVL
        return true;
    default:
        return false;
    }
}

// Scales a float result by 2, 4 or 8, then clamps it to [0, 1]. The order matters: 0.75 with shift
// 1 and saturate gives 1.5 and then 1.0, whereas clamping first would leave 1.5.
uint32_t ShaderResultModifiers(uint32_t value, uint32_t shift, bool saturate)
{
    if (!(shift >= 1 && shift <= 3) && !saturate)
        return value; // a plain result keeps every word, signalling NaNs too
    float f = AsFloat(value);
    if (shift >= 1 && shift <= 3)
        f *= static_cast<float>(1u << shift);
    if (saturate) {
        // The comparison is written so that NaN fails it and takes the 0 branch; swapping it for f
        // < 0.0f would let NaN through.
        f = f > 0.0f ? f : 0.0f; // NaN and -0 give +0
        f = f < 1.0f ? f : 1.0f;
    }
    return AsWord(f);
}

// Source 1 of a form that carries an operand-shift field, shifted by it.
static uint32_t ShiftedSource(uint32_t opcode, uint32_t value, uint32_t field)
{
    const uint32_t low = Low(opcode);
    // A 6-bit signed count, taken modulo 32 (-32 shifts by nothing).
    const int32_t e = static_cast<int32_t>(field & 31) - static_cast<int32_t>(field & 32);
    // Other forms have different uses for the bits behind this field, so their source comes back
    // unchanged whatever the field holds.
    if (e == 0 || !(Between(low, 0xA00, 0xBC0) || Between(low, 0x1100, 0x12C0)))
        return value;
    // Field 3 shifts left by 3. Field 62 is 30 - 32 = -2 and shifts right by 2.
    if (e > 0)
        return value << e;
    // The operation family decides the kind of right shift, not the signed marker: adds and
    // subtracts copy the sign bit down, logic operations bring in zeros.
    const bool arithmetic = low < 0xB00 || Between(low, 0x1100, 0x11C0);
    // For the count -32 this gives 32 & 31 = 0, which also avoids an undefined shift by the full
    // word width.
    const uint32_t n = static_cast<uint32_t>(-e) & 31;
    if (arithmetic)
        return static_cast<uint32_t>(static_cast<int32_t>(value) >> n);
    return value >> n;
}

// Computes one component from source words that already have their modifiers. It touches no lane
// state: the carry and accumulator come in through the operands, and Step stores what comes out.
// An opcode without a case returns false and leaves *out as it was.
bool ShaderAlu(const AluOperands &in, AluResult *out)
{
    uint32_t s[3] = {in.src[0], in.src[1], in.src[2]};
    if (FlushesSources(in.opcode))
        for (uint32_t &w : s)
            w = Flushed(w);
    // Flushing and shifting never meet in one operation: the forms that take a shift have bit 25
    // set, which exempts them from flushing.
    s[1] = ShiftedSource(in.opcode, s[1], in.sourceShift);
    const float a = AsFloat(s[0]), b = AsFloat(s[1]), c = AsFloat(s[2]);
    const bool sign = in.sign;
    const uint32_t carryIn = in.carryIn;
    uint32_t r = 0;
    bool carry = false, setsCarry = false;
    switch (in.opcode) {
    case 0x80070000u: // FMAD
    case 0x80070100u: // FMAD_s: the saturate is the result modifier's
    {
        // The product is stored as a float before the add, so the operation is written as two
        // rounded steps and not as a fused multiply-add.
        const float m = a * b;
        r = AsWord(m + c);
        break;
    }
    case 0x82070300u: // SEL
        // The test is on the raw word and this form is not flushed, so any set bit in source 2
        // selects source 0. A true predicate arrives as 0xFFFFFFFF.
        r = s[2] != 0 ? s[0] : s[1];
        break;
    case 0xC0070800u: // FADD
        r = AsWord(a + b);
        break;
    case 0xD0070801u: // FMUL
        r = AsWord(a * b);
        break;
    case 0xF0070802u: { // FMAC
        const float m = a * b;
        // The accumulator is the value Step kept from the last multiply-family result at the same
        // position in a run.
        r = AsWord(AsFloat(in.accumulator) + m);
        break;
    }
    case 0xC0070806u: { // CLAMP into [0, b]: a NaN a gives 0, a NaN bound the bound
        const uint32_t m = a > 0.0f ? s[0] : 0u;
        // The upper bound is applied last and wins over zero: a = 3, b = 2 gives 2, while a = 3, b
        // = -1 gives -1.
        r = b > AsFloat(m) ? m : s[1];
        break;
    }
    case 0xC0070807u: // MAX: the second operand unless the first is greater
        // NaN fails the comparison, so the second operand is the result: MAX(NaN, 1) is 1 and
        // MAX(1, NaN) is NaN. MIN behaves the same way.
        r = a > b ? s[0] : s[1];
        break;
    case 0xC0070808u: // MIN: the second operand unless it is greater
        r = b > a ? s[0] : s[1];
        break;
    case 0xC0070818u: // FCMP: 1 where the compare holds
        r = Compare<float>(in.condition, a, b) ? 1u : 0u;
        break;
    case 0x82870920u: // ICMP
    case 0x82431020u: // ICMPI
        r = CompareWords(in.condition, s[0], s[1], sign) ? 1u : 0u;
        break;
    case 0x92870904u: // IMULLL
    case 0x92070905u: // IMULLH
    case 0x92870906u: // IMULHL
    case 0x92070907u: // IMULHH
    case 0x82431005u: // IMULLI
    case 0x82431006u: // IMULHLI
    {
        const uint32_t low = Low(in.opcode);
        const bool highA = low == 0x0906 || low == 0x0907 || low == 0x1006, highB = low == 0x0905 || low == 0x0907;
        // Multiplying the sign-extended halves as unsigned words gives the right signed product
        // modulo 2^32: -2 times 3 is 0xFFFFFFFE * 3 = 0xFFFFFFFA, or -6.
        r = Half(s[0], highA, sign) * Half(s[1], highB, sign);
        break;
    }
    case 0x8287090Au: // SHL
    case 0x82431029u: // SHLI
        // Counts are taken modulo 32, so 33 shifts by 1; a C++ shift by 32 or more would be
        // undefined.
        r = s[0] << (s[1] & 31);
        break;
    case 0x8287090Bu: // SHR
    case 0x8243102Au: // SHRI
        r = sign ? static_cast<uint32_t>(static_cast<int32_t>(s[0]) >> (s[1] & 31)) : s[0] >> (s[1] & 31);
        break;
    case 0x8287090Du: // IMAX
    case 0x82431032u: // IMAXI
        r = sign ? (static_cast<int32_t>(s[0]) > static_cast<int32_t>(s[1]) ? s[0] : s[1])
                 : (s[0] > s[1] ? s[0] : s[1]);
        break;
    case 0x8287090Eu: // IMIN
    case 0x82431033u: // IMINI
        r = sign ? (static_cast<int32_t>(s[0]) < static_cast<int32_t>(s[1]) ? s[0] : s[1])
                 : (s[0] < s[1] ? s[0] : s[1]);
        break;
    case 0x8287090Cu: // ICLAMP into [0, b]
    case 0x8243102Bu: // ICLAMPI
        if (sign) {
            // As in the float clamp, the bound wins over zero: 5 with bound -3 gives -3. The
            // unsigned branch needs no lower limit, as no word is below 0.
            const int32_t m = static_cast<int32_t>(s[0]) > 0 ? static_cast<int32_t>(s[0]) : 0;
            r = static_cast<uint32_t>(m < static_cast<int32_t>(s[1]) ? m : static_cast<int32_t>(s[1]));
        } else {
            r = s[0] < s[1] ? s[0] : s[1];
        }
        break;
    case 0x868F0A00u: // IADD
    case 0x864B1100u: // IADDI
        r = s[0] + s[1];
        // A wrapped sum is smaller than either addend: 0xFFFFFFFF + 2 gives 1, which is below
        // 0xFFFFFFFF, so the carry is set.
        carry = r < s[0];
        setsCarry = true;
        break;
    case 0x8E8F0A40u: // IADDC
    case 0x8E4B1140u: // IADDCI
        r = s[0] + s[1] + carryIn;
        // The shorter test for IADD fails with a carry coming in: s[0] = 5, s[1] = 0xFFFFFFFF and
        // carry 1 give r = 5, which is not below s[0] although the sum overflowed. The 64-bit sum
        // sees it.
        carry = (static_cast<uint64_t>(s[0]) + s[1] + carryIn) > 0xFFFFFFFFull;
        setsCarry = true;
        break;
    case 0x868F0A80u: // ISUB
    case 0x864B1180u: // ISUBI
        r = s[0] - s[1];
        // For subtraction the carry means borrow: 1 when the result wrapped below zero. ISUBC
        // subtracts the incoming carry accordingly.
        carry = s[0] < s[1];
        setsCarry = true;
        break;
    case 0x8E8F0AC0u: // ISUBC
    case 0x8E4B11C0u: // ISUBCI
        r = s[0] - s[1] - carryIn;
        // The right side is widened because 0xFFFFFFFF plus a borrow would wrap to 0 in 32 bits
        // and lose the borrow.
        carry = static_cast<uint64_t>(s[0]) < static_cast<uint64_t>(s[1]) + carryIn;
        setsCarry = true;
        break;
    case 0x828F0B00u: // NOR
    case 0x824B1200u:
        r = ~(s[0] | s[1]);
        break;
    case 0x828F0B40u: // AND
    case 0x824B1240u:
        r = s[0] & s[1];
        break;
    case 0x828F0B80u: // OR
    case 0x824B1280u:
        r = s[0] | s[1];
        break;
    case 0x828F0BC0u: // XOR
    case 0x824B12C0u:
        r = s[0] ^ s[1];
        break;
    case 0x8003102Fu: // MOV
    case 0xD003132Au: // FMOV
    case 0xC003132Bu: // FMOVL
    case 0x80211F80u: // MOVIMM
        r = s[0];
        break;
    case 0xC0031300u: // RCP
        // Divides in double and rounds to float at the end. Under IEEE arithmetic a zero source
        // gives an infinity of its sign, and so does a denormal one, as it was flushed to zero
        // first.
        r = AsWord(static_cast<float>(1.0 / static_cast<double>(a)));
        break;
    case 0xC0031301u: // RSQ: the reciprocal of the rounded square root
        r = AsWord(1.0f / std::sqrt(a));
        break;
    case 0xC0031302u: // LOG
        r = AsWord(static_cast<float>(std::log2(static_cast<double>(a))));
        break;
    case 0xC0031303u: // EXP
        r = AsWord(static_cast<float>(std::exp2(static_cast<double>(a))));
        break;
    case 0xC0031320u: // FRC
        // The result is measured from the floor, so -0.25 gives 0.75. A tiny negative source such
        // as -1e-9 rounds up to exactly 1.0, and an infinite one gives NaN.
        r = AsWord(a - std::floor(a));
        break;
    case 0xC0031324u: // ROUND_NE
        // Rounds by the thread's current floating-point mode. Under the default mode ties go to
        // even: 2.5 gives 2 and 3.5 gives 4.
        r = AsWord(std::nearbyint(a));
        break;
    case 0xC0031325u: // ROUND_Z
        r = AsWord(std::trunc(a));
        break;
    case 0xC0031326u: // ROUND_PI
        r = AsWord(std::ceil(a));
        break;
    case 0xC0031327u: // ROUND_NI
        r = AsWord(std::floor(a));
        break;
    case 0xC2031328u: // MOVITOF
        r = AsWord(sign ? static_cast<float>(static_cast<int32_t>(s[0])) : static_cast<float>(s[0]));
        break;
    case 0xC0031329u: // MOVFTOI
        r = FloatToInt(a, sign);
        break;
    default:
        return false;
    }
    // The result is written after the switch, so a rejected opcode never leaves a partly filled
    // result behind.
    out->value = r;
    out->setsCarry = setsCarry;
    out->carryOut = carry ? 1 : 0;
    return true;
}

// ---------------------------------------------------------------------------
// The interpreter.

bool ShaderUnit::Fail(const std::string &why, uint32_t pc)
{
    // The first failure is kept and later ones do not overwrite it; Run clears the text when it
    // starts. Returning false lets callers fail with a single return statement.
    if (error_.empty()) {
        error_ = why + " at instruction " + std::to_string(pc);
        uint64_t word = 0;
        // The word is fetched again to describe it. When the fetch itself was the failure, the
        // message simply goes without the description.
        if (fetch_ && fetch_(pc, &word))
            error_ += " (" + DescribeShaderWord(DecodeShaderWord(word, false)) + ")";
    }
    return false;
}

bool ShaderUnit::Guarded(const Lane &lane, const ShaderWord &w) const
{
    // Register 0 without negation is the encoding for "always", so predicate 0 can guard a word in
    // its negated form alone: guard 0 with negate runs the word while predicate 0 is false.
    if (w.guardRegister == 0 && !w.guardNegate)
        return true; // no guard
    return lane.predicate[w.guardRegister] != (w.guardNegate != 0);
}

// Source k (0-2) of step 'component' of a run.
bool ShaderUnit::ReadSource(Lane &lane, const ShaderWord &w, uint32_t k, uint32_t step, uint32_t *out)
{
    // The immediate fills the low 32 bits, where source 0's index, file and modifier would be, so
    // it returns before any of those are applied.
    if (k == 0 && (w.opcode & kOpInline0)) {
        *out = w.immediate32;
        return true;
    }
    // The immediate covers bits 10-25. Under the signed marker 0xFFFE reads as 0xFFFFFFFE, or -2;
    // without it, as 65534.
    if (k == 1 && (w.opcode & kOpInline1)) {
        // The integer forms with the signed marker read it as signed.
        const bool sign = w.signedFlag && Between(Low(w.opcode), 0x900, 0x12C0);
        *out = sign && (w.immediate16 & 0x8000u) ? w.immediate16 | 0xFFFF0000u : w.immediate16;
        return true;
    }
    const uint32_t file = k == 0 ? w.src0File : k == 1 ? w.src1File : w.src2File;
    uint32_t index = k == 0 ? w.src0Index : k == 1 ? w.src1Index : w.src2Index;
    // An inline source 1 holds bits 24-25, source 0's modifier field.
    const uint32_t modifier = k == 0   ? ((w.opcode & kOpInline1) ? 0 : w.src0Mod)
                              : k == 1 ? w.src1Mod
                                       : (w.src2Negate ? 1 : 0);
    const bool indexed = k == 0 && Indexed(lane, w, false);
    if (indexed && file != 3) {
        // Checked before the multiplication below, so a huge address cannot wrap around and land
        // on a valid component.
        if (file == 0 || lane.address >= kComponents / 4)
            return Fail("indexed source 0 at register " + std::to_string(lane.address) + " of file " +
                            std::to_string(file),
                        lane.pc);
        // The address replaces the register and the encoded index keeps its component: address 5
        // with index 2 gives 4 * 5 + 2 = 22.
        index = 4 * lane.address + (index & 3);
    }
    uint32_t v = 0;
    switch (file) {
    case 0:
        // A predicate reads as all ones or all zeros and does not move with the step, so every
        // component of a run sees the same one.
        v = lane.predicate[index & 7] ? 0xFFFFFFFFu : 0;
        break;
    case 1:
        v = lane.input[Along(index, step)];
        break;
    case 2:
        v = lane.temp[Along(index, step)];
        break;
    default: {
        // The selector names the one source that reads the constant file.
        if ((w.constSelector >> 2) != k + 1)
            return Fail("constant source " + std::to_string(k) + " that the selector does not name", lane.pc);
        // For a constant the address replaces the whole index; the component still comes from the
        // selector and advances with the step.
        if (indexed)
            index = lane.address;
        if (!constant_ || !constant_(index, (w.constSelector + step) & 3, &v))
            return Fail("constant " + std::to_string(index) + " on a page that is not bound", lane.pc);
        break;
    }
    }
    *out = Modify(v, modifier);
    return true;
}

// Whether the word's destination (or its source 0) is addressed through the
// address register: bit 28 of a word whose layout leaves it free (the
// memory forms read it as their own address bit), and the variant the last
// SETA chose.
bool ShaderUnit::Indexed(const Lane &lane, const ShaderWord &w, bool destination) const
{
    const uint32_t low = Low(w.opcode);
    // In each excluded form bit 28 already means something else: source 2's negation, part of a
    // texture's resource field, part of a 32-bit immediate, or part of a branch condition.
    if (!((w.word >> 28) & 1) || ThreeSource(w.opcode) || (w.opcode & (kOpTexture | kOpInline0)) ||
        Between(low, 0x1800, 0x1BFF) || Between(low, 0x1039, 0x103C))
        return false;
    // There is one address register, so a word indexes its source or its destination but not both.
    // ReadSource asks with false and Step with true.
    return lane.addressesDestination == destination;
}

// A scratch store (ITMS) or load (ITML) of the masked components.
bool ShaderUnit::Scratch(Lane &lane, const ShaderWord &w)
{
    const bool store = w.opcode == 0x8242103Bu;
    uint32_t reg = w.immediate16;
    // A store takes its address from the register in the destination field, as source 0 holds the
    // data; a load takes it from source 0. The address is read once, before any component moves,
    // so a load may overwrite its own address register.
    if ((w.word >> 28) & 1) {
        uint32_t a = 0;
        if (store)
            a = lane.temp[w.dstIndex];
        else if (!ReadSource(lane, w, 0, 0, &a))
            return false;
        reg += a;
        // Catches a sum that wrapped past 32 bits; such a sum could come out small and pass the
        // range test below.
        if (reg < a)
            return Fail("scratch address past the memory", lane.pc);
    }
    if (reg >= kScratchRegisters)
        return Fail("scratch address " + std::to_string(reg) + " past the memory", lane.pc);
    // The component mask sits in the bits that arithmetic words use for the destination file and
    // the repeat count.
    const uint32_t mask = Bits(w.word, 47, 2) | Bits(w.word, 61, 2) << 2;
    for (uint32_t c = 0; c < 4; ++c) {
        if (!((mask >> c) & 1))
            continue;
        const uint32_t word = 4 * reg + c;
        if (store) {
            uint32_t v = 0;
            // The component number serves as the step, so the data comes from source 0's
            // components rotated from its starting one.
            if (!ReadSource(lane, w, 0, c, &v))
                return false;
            lane.scratch[word] = v;
            continue;
        }
        const auto it = lane.scratch.find(word);
        // Scratch words exist once stored, so reading an unwritten one fails instead of giving
        // zero. Components already loaded by this word stay written.
        if (it == lane.scratch.end())
            return Fail("scratch load of word " + std::to_string(word) + " never stored", lane.pc);
        lane.temp[Along(w.dstIndex, c)] = it->second;
    }
    return true;
}

namespace
{

// A word's decoding, from a small cache of the words met last (decoding
// is a function of the word alone; a draw runs the same few words for
// every quad).
const ShaderWord &Decoded(uint64_t word)
{
    struct Entry {
        // Keeps an entry that was never filled from matching a word by accident.
        bool valid = false;
        ShaderWord decoded;
    };
    static constexpr uint32_t kEntries = 64;
    // Each thread has its own cache, so no locking is needed. The returned reference lasts until
    // another word takes the same entry, and Run therefore copies the result.
    thread_local Entry cache[kEntries];
    const uint64_t mixed = word * 0x9E3779B97F4A7C15ull;
    // The top six bits of the product pick one of the 64 entries.
    Entry &e = cache[mixed >> 58];
    // Comparing the full word makes a collision cost a new decode, never a wrong one.
    if (!e.valid || e.decoded.word != word) {
        e.decoded = DecodeShaderWord(word, false);
        e.valid = true;
    }
    return e.decoded;
}

} // namespace

// Runs the program from instruction 0 on up to kLanes lanes and returns true once all have
// finished. Registers, carries and the link are left as the caller set them; the program counter
// and the done flag are reset here.
bool ShaderUnit::Run(Lane *lanes, uint32_t count)
{
    error_.clear();
    steps_ = 0;
    if (count == 0 || count > kLanes)
        return Fail("lane count " + std::to_string(count), 0);
    for (uint32_t l = 0; l < count; ++l) {
        lanes[l].pc = 0;
        // Inactive lanes count as finished: they never step and cannot supply a value to a
        // broadcast.
        lanes[l].done = !lanes[l].active;
    }
    // Lockstep: the lanes at the lowest program counter step together, so
    // lanes that never branch apart stay together for the quad operations.
    for (;;) {
        // Picking the lowest counter lets lanes that skipped ahead wait for the others. With lanes
        // at 4, 9, 4 and 9, the two at 4 run until they reach 9, and then all four go on together.
        uint32_t pc = 0;
        bool running = false;
        for (uint32_t l = 0; l < count; ++l)
            if (!lanes[l].done && (!running || lanes[l].pc < pc)) {
                pc = lanes[l].pc;
                running = true;
            }
        if (!running)
            return true;
        // Counts steps of the group, not of each lane, and allows exactly budget_ of them, which
        // ends a program that loops forever.
        if (++steps_ > budget_)
            return Fail("step budget of " + std::to_string(budget_) + " overrun", pc);
        uint64_t word = 0;
        if (!fetch_(pc, &word))
            return Fail("program counter outside the code", pc);
        const ShaderWord w = Decoded(word);
        if (w.opcode == 0)
            return Fail("operation number " + std::to_string(w.number) + " without a meaning", pc);
        if (w.opcode == 0x82431035u) { // DEALI: the quad's lanes exchange one value
            // Reading and writing are separate passes because one lane's destination may be the
            // register another lane reads. The guard is not consulted while reading: a lane whose
            // guard fails still gives its value.
            uint32_t value[kLanes] = {};
            for (uint32_t l = 0; l < count; ++l) {
                if (lanes[l].done)
                    continue;
                // This is the lowest counter, so a lane elsewhere is further ahead and its value
                // would belong to another point in the program.
                if (lanes[l].pc != pc)
                    return Fail("quad lanes at different broadcasts", pc);
                if (!ReadSource(lanes[l], w, 0, 0, &value[l]))
                    return false;
            }
            for (uint32_t l = 0; l < count; ++l) {
                if (lanes[l].done)
                    continue;
                if (Guarded(lanes[l], w)) {
                    // Two bits per lane name the lane to take from. With immediate 0xE4 each lane
                    // takes its own value, and with 0x00 all take lane 0's.
                    const uint32_t from = (w.immediate16 >> (2 * l)) & 3;
                    if (from >= count || lanes[from].done)
                        return Fail("quad lane without the value", pc);
                    if (w.dstFile == 0)
                        lanes[l].predicate[w.dstIndex & 7] = value[from] != 0;
                    else
                        lanes[l].temp[w.dstIndex] = value[from];
                }
                lanes[l].pc++;
            }
            continue;
        }
        if (w.opcode & kOpTexture) {
            if (!sampler_)
                return Fail("texture operation without a sampler", pc);
            // Every lane at the operation gives its coordinates to the quad,
            // like a broadcast's reads; only those whose guard holds take the
            // result. Lanes elsewhere in the program take no part.
            for (uint32_t l = 0; l < count; ++l) {
                // The flags tell the sampler which lanes supply coordinates and which take a
                // result. They are cleared right after the call, on failure too, so none is left
                // set for later.
                lanes[l].atOperation = !lanes[l].done && lanes[l].pc == pc;
                lanes[l].executes = lanes[l].atOperation && Guarded(lanes[l], w);
            }
            std::string why;
            const bool sampled = sampler_(w, lanes, count, &why);
            for (uint32_t l = 0; l < count; ++l)
                lanes[l].atOperation = lanes[l].executes = false;
            if (!sampled)
                return Fail(why, pc);
            // Lanes whose guard failed move on as well; otherwise they would stay at this counter
            // and sample again.
            for (uint32_t l = 0; l < count; ++l)
                if (!lanes[l].done && lanes[l].pc == pc)
                    lanes[l].pc++;
            continue;
        }
        for (uint32_t l = 0; l < count; ++l)
            if (!lanes[l].done && lanes[l].pc == pc && !Step(lanes[l], w))
                return false;
    }
}

// One instruction on one lane.
bool ShaderUnit::Step(Lane &lane, const ShaderWord &d)
{
    const uint32_t low = Low(d.opcode);
    const uint32_t next = lane.pc + 1;
    const bool on = Guarded(lane, d);
    // Flow.
    switch (d.opcode) {
    // The guard plays no part here, as there is nothing to suppress.
    case 0x80201FF0u: // NOP
        lane.pc = next;
        return true;
    case 0x80201F90u: // JUMP: 0 ends the program
        if (!on) {
            lane.pc = next;
        } else if (d.immediate32 == 0) {
            lane.done = true;
        } else {
            // The distance counts from the jump itself and is added modulo 2^32, so 0xFFFFFFFE
            // goes back two instructions.
            lane.pc += d.immediate32;
        }
        return true;
    // A link of 0xFFFFFFFF means there is no caller to return to, so returning from the outermost
    // level ends the lane.
    case 0x8100102Du: // BLR
        if (!on)
            lane.pc = next;
        else if (lane.link == 0xFFFFFFFFu)
            lane.done = true;
        else
            lane.pc = lane.link;
        return true;
    default:
        break;
    }
    if (d.opcode == 0x8242103Cu) { // SETA: source 0 plus the inline base
        if (on) {
            uint32_t a = 0;
            if (!ReadSource(lane, d, 0, 0, &a))
                return false;
            // The sum may wrap and is not checked here; each use of the address checks its own
            // range.
            lane.address = a + d.immediate16;
            // Bit 26 settles whether later indexed words apply the address to their destination or
            // to source 0, until the next SETA that executes.
            lane.addressesDestination = ((d.word >> 26) & 1) != 0;
        }
        lane.pc = next;
        return true;
    }
    if (d.opcode == 0x8242103Bu || d.opcode == 0x8243103Au) { // ITMS, ITML
        if (on && !Scratch(lane, d))
            return false;
        lane.pc = next;
        return true;
    }
    if (Between(low, 0x1800, 0x1BFF)) { // B, BL, IB, IBL
        // Condition 7 branches without reading its sources, so an unreadable source field in an
        // unconditional branch causes no failure. Condition 0 never branches.
        bool taken = on && d.condition == 7;
        if (on && d.condition != 0 && d.condition != 7) {
            uint32_t a = 0, b = 0;
            if (!ReadSource(lane, d, 0, 0, &a) || !ReadSource(lane, d, 1, 0, &b))
                return false;
            // B and BL compare floats, IB and IBL unsigned words: bit 29, the signed marker
            // elsewhere, is part of the condition here.
            taken = ShaderCompare(d.condition, a, b, low < 0x1A00, false);
        }
        if (!taken) {
            lane.pc = next;
            return true;
        }
        // The link holds one return point, so a second call before the return replaces the first.
        if (low == 0x1900 || low == 0x1B00)
            lane.link = next;
        // The offset counts from the branch itself, not from the instruction after it: 1 equals
        // falling through and -1 goes to the instruction before.
        lane.pc = static_cast<uint32_t>(static_cast<int32_t>(lane.pc) + d.branchOffset);
        return true;
    }
    // Arithmetic: one step per component of the run; each step reads its
    // sources before it writes.
    const uint32_t sources = ThreeSource(d.opcode)                    ? 3
                             : (d.opcode & (kOpSource1 | kOpInline1)) ? 2
                             : (d.opcode & (kOpSource0 | kOpInline0)) ? 1
                                                                      : 0;
    // The repeat field holds 0 to 3, so a run covers one to four components.
    const uint32_t steps = d.repeat + 1;
    uint32_t dstIndex = d.dstIndex;
    if (on && (d.opcode & kOpWritesDest) && Indexed(lane, d, true)) {
        if (d.dstFile != 2 || lane.address >= kComponents / 4)
            return Fail("indexed destination at register " + std::to_string(lane.address) + " of file " +
                            std::to_string(d.dstFile),
                        lane.pc);
        // Computed once ahead of the run, so all its steps write within the same addressed
        // register.
        dstIndex = 4 * lane.address + (d.dstIndex & 3);
    }
    for (uint32_t k = 0; k < steps; ++k) {
        if (!on)
            break;
        AluOperands in;
        in.opcode = d.opcode;
        in.condition = d.condition;
        // Bit 29 is trusted as a signed marker for the integer forms and the two conversions; in a
        // three-source word it belongs to source 2's file.
        in.sign = d.signedFlag && (Between(low, 0x900, 0x12C0) || low == 0x1328 || low == 0x1329);
        for (uint32_t s = 0; s < sources; ++s)
            if (!ReadSource(lane, d, s, k, &in.src[s]))
                return false;
        const uint32_t dst = Along(dstIndex, k);
        // Carries are kept per destination component, so a wide add pairs an IADD with an IADDC
        // that writes the same component. The accumulator goes by step number instead: step k of
        // an FMAC continues step k of the multiply before it.
        in.carryIn = lane.carry[dst & 3];
        in.accumulator = lane.accumulator[k & 3];
        in.sourceShift = d.auxWord;
        AluResult r;
        if (!ShaderAlu(in, &r))
            return Fail(std::string("operation ") + d.mnemonic + " without a meaning here", lane.pc);
        // Stored before the destination is considered, so an add into the discard register still
        // leaves its carry for the next one.
        if (r.setsCarry)
            lane.carry[dst & 3] = r.carryOut;
        uint32_t value = r.value;
        if (ShaderAluFloatResult(d.opcode)) {
            // Only the ALU forms carry a shift in bits 55-56.
            const bool shifts =
                low <= 0x200 || Between(low, 0x800, 0x808) || Between(low, 0x1320, 0x1327) || low == 0x132A;
            // FMAD_s saturates by its opcode, because in three-source words bit 30 is part of
            // source 2's file.
            const bool saturate = d.opcode == 0x80070100u || (!ThreeSource(d.opcode) && d.saturate);
            value = ShaderResultModifiers(value, shifts ? d.shift : 0, saturate);
        }
        // The multiply family (opcode bits 28-29) carries its result to an
        // FMAC that follows it in its chain.
        if (d.opcode & kOpMulFamily)
            lane.accumulator[k & 3] = value;
        if (!(d.opcode & kOpWritesDest))
            continue;
        switch (d.dstFile) {
        case 0:
            // Any nonzero result sets the predicate, which fits the 0 or 1 that the compares
            // produce.
            lane.predicate[d.dstIndex & 7] = value != 0;
            break;
        case 2:
            lane.temp[dst] = value;
            break;
        case 1:
            // Comparing against this register lets a word run for its carry or accumulator effect
            // alone; another index in file 1 is refused, as inputs are not written here.
            if (d.dstIndex == ShaderUnit::kDiscardRegister)
                break; // a result nobody reads
            return Fail("destination in file 1 other than the discard register", lane.pc);
        default:
            return Fail("destination in file " + std::to_string(d.dstFile), lane.pc);
        }
    }
    lane.pc = next;
    return true;
}

} // namespace simhw
