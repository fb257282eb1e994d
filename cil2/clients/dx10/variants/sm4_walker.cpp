// The SM4 token walker and its two operand decoders. One pass, no
// allocation: the decoded record lives on the walker's stack. Every token
// read is checked against the end of its instruction, every instruction
// against the end of the program (sm4_walker.h).
#include "variants/sm4_walker.h"

#include <array>
#include <cstring>

namespace
{

// Operand counts of the SM4 opcodes 0-111, in the published format's
// numbering: {destinations, flow control, sources}.
struct Sm4Counts {
    uint8_t dests, flow, sources;
};
// Indexed by opcode, so the order of the rows matters. The walker decodes as many operands as
// dests and sources say; flow only travels along in the table row. A label or condition counts as
// a source, so callc has two.
constexpr Sm4Counts kSm4Counts[kSm4LastOpcode + 1] = {
    {1, 0, 2}, // 0 add
    {1, 0, 2}, // 1 and
    {0, 1, 0}, // 2 break
    {0, 1, 1}, // 3 breakc
    {0, 1, 1}, // 4 call
    {0, 1, 2}, // 5 callc
    {0, 1, 1}, // 6 case
    {0, 1, 0}, // 7 continue
    {0, 1, 1}, // 8 continuec
    {0, 0, 0}, // 9 cut
    {0, 1, 0}, // 10 default
    {1, 0, 1}, // 11 deriv_rtx
    {1, 0, 1}, // 12 deriv_rty
    {0, 0, 1}, // 13 discard
    {1, 0, 2}, // 14 div
    {1, 0, 2}, // 15 dp2
    {1, 0, 2}, // 16 dp3
    {1, 0, 2}, // 17 dp4
    {0, 1, 0}, // 18 else
    {0, 0, 0}, // 19 emit
    {0, 0, 0}, // 20 emit_then_cut
    {0, 1, 0}, // 21 endif
    {0, 1, 0}, // 22 endloop
    {0, 1, 0}, // 23 endswitch
    {1, 0, 2}, // 24 eq
    {1, 0, 1}, // 25 exp
    {1, 0, 1}, // 26 frc
    {1, 0, 1}, // 27 ftoi
    {1, 0, 1}, // 28 ftou
    {1, 0, 2}, // 29 ge
    {1, 0, 2}, // 30 iadd
    {0, 1, 1}, // 31 if
    {1, 0, 2}, // 32 ieq
    {1, 0, 2}, // 33 ige
    {1, 0, 2}, // 34 ilt
    {1, 0, 3}, // 35 imad
    {1, 0, 2}, // 36 imax
    {1, 0, 2}, // 37 imin
    {2, 0, 2}, // 38 imul
    {1, 0, 2}, // 39 ine
    {1, 0, 1}, // 40 ineg
    {1, 0, 2}, // 41 ishl
    {1, 0, 2}, // 42 ishr
    {1, 0, 1}, // 43 itof
    {0, 1, 1}, // 44 label
    {1, 0, 2}, // 45 ld
    {1, 0, 3}, // 46 ld_ms
    {1, 0, 1}, // 47 log
    {0, 1, 0}, // 48 loop
    {1, 0, 2}, // 49 lt
    {1, 0, 3}, // 50 mad
    {1, 0, 2}, // 51 min
    {1, 0, 2}, // 52 max
    {0, 0, 0}, // 53 custom data
    {1, 0, 1}, // 54 mov
    {1, 0, 3}, // 55 movc
    {1, 0, 2}, // 56 mul
    {1, 0, 2}, // 57 ne
    {0, 0, 0}, // 58 nop
    {1, 0, 1}, // 59 not
    {1, 0, 2}, // 60 or
    {1, 0, 2}, // 61 resinfo
    {0, 1, 0}, // 62 ret
    {0, 1, 1}, // 63 retc
    {1, 0, 1}, // 64 round_ne
    {1, 0, 1}, // 65 round_ni
    {1, 0, 1}, // 66 round_pi
    {1, 0, 1}, // 67 round_z
    {1, 0, 1}, // 68 rsq
    {1, 0, 3}, // 69 sample
    {1, 0, 4}, // 70 sample_c
    {1, 0, 4}, // 71 sample_c_lz
    {1, 0, 4}, // 72 sample_l
    {1, 0, 5}, // 73 sample_d
    {1, 0, 4}, // 74 sample_b
    {1, 0, 1}, // 75 sqrt
    {0, 1, 1}, // 76 switch
    {2, 0, 1}, // 77 sincos
    {2, 0, 2}, // 78 udiv
    {1, 0, 2}, // 79 ult
    {1, 0, 2}, // 80 uge
    {2, 0, 2}, // 81 umul
    {1, 0, 3}, // 82 umad
    {1, 0, 2}, // 83 umax
    {1, 0, 2}, // 84 umin
    {1, 0, 2}, // 85 ushr
    {1, 0, 1}, // 86 utof
    {1, 0, 2}, // 87 xor
    // 88-107: the declarations, whose fields the walker reads itself.
    // clang-format off
    {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
    {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
    // clang-format on
    {1, 0, 3}, // 108 lod
    {1, 0, 3}, // 109 gather4
    {1, 0, 2}, // 110 sample_pos
    {1, 0, 1}, // 111 sample_info
};

// The compiler's internal opcodes of the last three rows.
constexpr uint32_t kInternalRowOpcodes[] = {331, 678, 679};

// Rows below kSm4OpcodeBase carry their own index and no operands, the SM4 opcodes follow shifted
// up by that base, and the last three hold opcodes that differ from their row index. With base
// 128, mul (56) is row 184.
constexpr std::array<Sm4OpcodeRow, kSm4OpcodeRows> BuildOpcodeTable()
{
    std::array<Sm4OpcodeRow, kSm4OpcodeRows> rows = {};
    for (uint32_t i = 0; i < kSm4OpcodeBase; i++)
        rows[i] = {i, 0, 0, 0, 0};
    for (uint32_t n = 0; n <= kSm4LastOpcode; n++) {
        const Sm4Counts &c = kSm4Counts[n];
        rows[kSm4OpcodeBase + n] = {kSm4OpcodeBase + n, c.dests, c.flow, c.sources, 0};
    }
    for (uint32_t i = 0; i < 3; i++)
        rows[kSm4OpcodeBase + kSm4LastOpcode + 1 + i] = {kInternalRowOpcodes[i], 0, 0, 0, 0};
    return rows;
}
constexpr std::array<Sm4OpcodeRow, kSm4OpcodeRows> kTable = BuildOpcodeTable();
static_assert(kSm4OpcodeBase + kSm4LastOpcode + 1 + 3 == kSm4OpcodeRows,
              "the table ends with three internal rows");
// A row left out of kSm4Counts would move the later rows up and zero-fill the end, so the last
// row's one source catches it at compile time. The five sources of sample_d check the middle.
static_assert(kTable[kSm4OpSampleInfo].sourceCount == 1 && kTable[73 + 128].sourceCount == 5);

// In these kinds an input is indexed by vertex first, so both operand decoders put its first index
// in firstIndex: v[2][1] gives firstIndex 2 and registerIndex 1. In other kinds v[1] gives
// registerIndex 1.
constexpr bool GeometryLike(uint32_t kind)
{
    return kind == 0xFFFD || kind == 0xFFFC || kind == 0xFFFB;
}

// Operand token fields.
constexpr uint32_t Components(uint32_t t)
{
    return t & 3;
}
constexpr uint32_t SelectionMode(uint32_t t)
{
    return t >> 2 & 3;
}
constexpr uint32_t OperandType(uint32_t t)
{
    return t >> 12 & 0xFF;
}
constexpr uint32_t IndexDimension(uint32_t t)
{
    return t >> 20 & 3;
}
constexpr uint32_t Representation(uint32_t t, uint32_t index)
{
    // Three bits for each index: bits 22-24 for the first, 25-27 for the second.
    return t >> (22 + 3 * index) & 7;
}

// How an index is stored. In the combined form the immediate token comes first and the relative
// operand after it, which is the order both decoders read them in.
enum : uint32_t {
    kRepImmediate32 = 0,
    kRepImmediate64 = 1,
    kRepRelative = 2,
    kRepImmediatePlusRelative = 3,
};

// Reads the token after *p into *value; false past the instruction.
inline bool Next(const uint32_t *&p, const uint32_t *end, uint32_t *value)
{
    // Throughout the decoders p rests on the last token consumed, not on the next one. One more
    // token therefore needs p + 1 < end, which is end - p of at least 2.
    if (end - p < 2)
        return false;
    *value = *++p;
    return true;
}

// The relative operand of an index, into 'slot': the position of its last
// token, or null.
const uint32_t *Relative(const uint32_t *p, const uint32_t *end, Sm4DecodedInstr *decoded, uint32_t slot,
                         uint32_t kind)
{
    // Nested relative operands move up five or ten slots each time, so this bound also ends the
    // recursion when tokens nest deeply.
    if (slot >= kSm4SourceSlots || end - p < 2)
        return nullptr;
    return shaderDecodeSm4Source(p + 1, end, decoded, slot, kind);
}

} // namespace

const Sm4OpcodeRow kSm4OpcodeTable[kSm4OpcodeRows] = {
#define ROW(i) kTable[i]
#define ROWS10(i)                                                                                            \
    ROW(i), ROW(i + 1), ROW(i + 2), ROW(i + 3), ROW(i + 4), ROW(i + 5), ROW(i + 6), ROW(i + 7), ROW(i + 8),  \
        ROW(i + 9)
    ROWS10(0),   ROWS10(10),  ROWS10(20),  ROWS10(30),  ROWS10(40),  ROWS10(50),  ROWS10(60),
    ROWS10(70),  ROWS10(80),  ROWS10(90),  ROWS10(100), ROWS10(110), ROWS10(120), ROWS10(130),
    ROWS10(140), ROWS10(150), ROWS10(160), ROWS10(170), ROWS10(180), ROWS10(190), ROWS10(200),
    ROWS10(210), ROWS10(220), ROWS10(230), ROW(240),    ROW(241),    ROW(242),
#undef ROWS10
#undef ROW
};

// Indexed by the operand token's type; both decoders refuse types above 15 before the look-up.
// Type 4, the immediate, becomes file 37.
const int8_t kSm4OperandFiles[16] = {0, 1, 41, 42, 37, 0, 10, 3, 43, 44, 18, 45, 9, 46, 48, 47};

// The program type is the upper half of the version token: 0x00010040 has type 1, a vertex
// program. An unknown type gives 0, which shaderWalkSm4Tokens refuses.
uint32_t shaderSm4Kind(uint32_t versionToken)
{
    static constexpr uint32_t kinds[3] = {kSm4KindPixel, kSm4KindVertex, kSm4KindGeometry};
    const uint32_t type = versionToken >> 16;
    return type < 3 ? kinds[type] : 0;
}

// Returns the position of the operand's last token, so the caller goes on at the result plus one.
// Null means a malformed or cut-off operand, and *dest may then be partly filled. A relative index
// is decoded into a source slot of *decoded, while *dest keeps its immediate part: x0[r1.x + 4]
// leaves 4 in registerIndex.
const uint32_t *shaderDecodeSm4Dest(const uint32_t *tokens, const uint32_t *end, Sm4DestOperand *dest,
                                    Sm4DecodedInstr *decoded, uint32_t controls, uint32_t kind)
{
    if (tokens >= end)
        return nullptr;
    const uint32_t *p = tokens;
    const uint32_t t = *p;
    const uint32_t type = OperandType(t);
    if (type > 15)
        return nullptr;
    dest->file = uint32_t(kSm4OperandFiles[type]);
    dest->firstIndex = 0;
    // Depth, coverage and one-component operands write just x. Otherwise mode 0 stores the mask
    // itself, so 3 writes x and y, and mode 2 stores a component number, so 2 becomes mask 4.
    if (Components(t) == 1 || dest->file == kSm4FileOutputDepth || dest->file == kSm4FileCoverageMask)
        dest->writeMask = 1;
    else if (SelectionMode(t) == 0)
        dest->writeMask = t >> 4 & 0xF;
    else if (SelectionMode(t) == 2)
        dest->writeMask = 1u << (t >> 4 & 3);
    else
        dest->writeMask = 0xF;
    dest->relative = 0;
    dest->registerIndex = 0;
    const uint32_t d = IndexDimension(t);
    if (d == 3)
        return nullptr; // three indices: no SM4 register has them
    for (uint32_t i = 0; i < d; i++) {
        const uint32_t rep = Representation(t, i);
        uint32_t value = 0;
        switch (rep) {
        case kRepImmediate32:
            if (!Next(p, end, &value))
                return nullptr;
            // These files keep the first index apart: x0[5] gives firstIndex 0 and registerIndex
            // 5, while temporary r3 has only registerIndex 3.
            if (i == 0 && (dest->file == kSm4FileIndexableTemp || dest->file == kSm4FileConstantBuffer ||
                           (dest->file == kSm4FileInput && GeometryLike(kind))))
                dest->firstIndex = value;
            else
                dest->registerIndex = value;
            break;
        case kRepImmediate64:
            if (i != 0)
                return nullptr;
            break;
        case kRepRelative:
        case kRepImmediatePlusRelative:
            if (rep == kRepImmediatePlusRelative && !Next(p, end, &value))
                return nullptr;
            dest->registerIndex = value;
            p = Relative(p, end, decoded, kSm4DestRelativeSlot, kind);
            if (!p)
                return nullptr;
            dest->relative = 1;
            break;
        default:
            return nullptr;
        }
    }
    // The controls start at bit 11 of the opcode token, so control bit 2 is token bit 13, the
    // saturate flag, and becomes bit 0. Control bits 4 and 3 become bits 1 and 2. Declarations
    // pass 0 and get no modifiers.
    dest->modifiers = (controls >> 2 & 1) | (controls >> 4 & 1) << 1 | (controls >> 3 & 1) << 2;
    return p;
}

// Fills decoded->source[slot] and returns the operand's last token, or null. After a short path
// for plain operands, the general path reads tokens in stream order: extended token, then
// immediates or the first index, then the second. Relative indices recurse into the same record,
// at slot + 5 for the register index and slot + 10 for the first of two. Instructions have at most
// five sources, so slots 0-4 hold the operands themselves.
const uint32_t *shaderDecodeSm4Source(const uint32_t *tokens, const uint32_t *end, Sm4DecodedInstr *decoded,
                                      uint32_t slot, uint32_t kind)
{
    if (tokens >= end || slot >= kSm4SourceSlots)
        return nullptr;
    Sm4SourceOperand &s = decoded->source[slot];
    const uint32_t *p = tokens;
    const uint32_t t = *p;
    const uint32_t type = OperandType(t);
    if (type > 15)
        return nullptr;
    // The common forms first: four components, no extended token, every
    // index an immediate (temporaries, inputs, constant-buffer elements,
    // resources).
    if ((t & 0x8FC00003u) == 0x00000002u && type != 4) {
        // The mask tests bit 31, the representation fields at bits 22-27 and the component count,
        // so here each index is one token. p[1] to p[d] must lie before end: two indices need
        // three tokens, the operand's own included.
        const uint32_t d = IndexDimension(t);
        if (d == 3 || end - p <= ptrdiff_t(d))
            return nullptr;
        const uint32_t file = uint32_t(kSm4OperandFiles[type]);
        const bool first = file == kSm4FileIndexableTemp || file == kSm4FileConstantBuffer ||
                           (file == kSm4FileInput && GeometryLike(kind));
        // cb1[7] gives firstIndex 1 and registerIndex 7. The immediate array keeps its old values,
        // which is harmless only because type 4 never takes this path.
        s.firstIndex = d >= 1 && first ? p[1] : 0;
        s.registerIndex = d == 2 ? p[2] : d == 1 && !first ? p[1] : 0;
        s.file = file;
        s.modifier = kSm4ModNone;
        s.cleared = 0;
        s.flags = 0;
        switch (SelectionMode(t)) {
        case 1:
            s.swizzle[0] = t >> 4 & 3;
            s.swizzle[1] = t >> 6 & 3;
            s.swizzle[2] = t >> 8 & 3;
            s.swizzle[3] = t >> 10 & 3;
            break;
        case 2:
            s.swizzle[0] = s.swizzle[1] = s.swizzle[2] = s.swizzle[3] = t >> 4 & 3;
            break;
        default:
            s.swizzle[0] = 0, s.swizzle[1] = 1, s.swizzle[2] = 2, s.swizzle[3] = 3;
            break;
        }
        return p + d;
    }
    s.firstIndex = 0;
    s.registerIndex = 0;
    s.modifier = kSm4ModNone;
    s.cleared = 0;
    s.flags = 0;
    s.immediate[0] = s.immediate[1] = s.immediate[2] = s.immediate[3] = 0;
    s.file = uint32_t(kSm4OperandFiles[type]);

    const uint32_t comps = Components(t);
    if (comps == 1) {
        s.swizzle[0] = s.swizzle[1] = s.swizzle[2] = s.swizzle[3] = 0;
    } else if (SelectionMode(t) == 1) {
        for (uint32_t c = 0; c < 4; c++)
            s.swizzle[c] = t >> (4 + 2 * c) & 3;
    } else if (SelectionMode(t) == 2) {
        s.swizzle[0] = s.swizzle[1] = s.swizzle[2] = s.swizzle[3] = t >> 4 & 3;
    } else {
        for (uint32_t c = 0; c < 4; c++)
            s.swizzle[c] = c;
    }

    auto modifierOf = [&s](uint32_t ext) {
        // A type of 0 in the low six bits marks an empty extended token. The modifier is in bits
        // 6-13: 0x41 negates, 0x81 takes the absolute value and 0xC1 does both.
        if ((ext & 0x3F) == 0)
            return;
        switch (ext >> 6 & 0xFF) {
        case 1:
            s.modifier = kSm4ModNegate;
            break;
        case 2:
            s.modifier = kSm4ModAbs;
            break;
        case 3:
            s.modifier = kSm4ModNegAbs;
            break;
        default:
            break;
        }
    };
    // This form stores its extended token after the value, so reading it first would take the
    // value for a modifier.
    const bool scalarImmediate = type == 4 && comps == 1;
    uint32_t ext = 0;
    if ((t & 0x80000000u) && !scalarImmediate) {
        if (!Next(p, end, &ext))
            return nullptr;
        modifierOf(ext);
    }

    const uint32_t d = IndexDimension(t);
    if (d == 3)
        return nullptr;
    if (d == 0) {
        if (type == 4 && comps == 2) {
            for (uint32_t c = 0; c < 4; c++)
                if (!Next(p, end, &s.immediate[c]))
                    return nullptr;
        } else if (scalarImmediate) {
            uint32_t value = 0;
            if (!Next(p, end, &value))
                return nullptr;
            s.immediate[0] = s.immediate[1] = s.immediate[2] = s.immediate[3] = value;
            // The rare modifier of a one-component immediate follows its value.
            if (t & 0x80000000u) {
                if (!Next(p, end, &ext))
                    return nullptr;
                modifierOf(ext);
            }
        }
        return p;
    }

    // The same split as in the short path; the two must agree, or an operand's indices would land
    // in different fields once it has a modifier.
    const bool firstIsFirst = s.file == kSm4FileIndexableTemp || s.file == kSm4FileConstantBuffer ||
                              (s.file == kSm4FileInput && GeometryLike(kind));
    uint32_t value = 0;
    switch (Representation(t, 0)) {
    case kRepImmediate32:
        if (!Next(p, end, &value))
            return nullptr;
        (firstIsFirst ? s.firstIndex : s.registerIndex) = value;
        break;
    case kRepImmediate64:
        break;
    case kRepRelative:
    case kRepImmediatePlusRelative:
        if (Representation(t, 0) == kRepImmediatePlusRelative && !Next(p, end, &value))
            return nullptr;
        s.flags |= kSm4SourceRelative;
        // A lone relative index counts as the register index whatever the file, with its immediate
        // part in registerIndex and its operand in slot + 5.
        if (d == 1) {
            s.registerIndex = value;
            s.flags |= kSm4SourceLastRelative;
            return Relative(p, end, decoded, slot + 5, kind);
        }
        s.flags |= kSm4SourceFirstRelative;
        s.firstIndex = value;
        p = Relative(p, end, decoded, slot + 10, kind);
        if (!p)
            return nullptr;
        break;
    default:
        return nullptr;
    }
    if (d < 2)
        return p;
    switch (Representation(t, 1)) {
    case kRepImmediate32:
        if (!Next(p, end, &s.registerIndex))
            return nullptr;
        return p;
    case kRepRelative:
    case kRepImmediatePlusRelative:
        value = 0;
        if (Representation(t, 1) == kRepImmediatePlusRelative && !Next(p, end, &value))
            return nullptr;
        // cb0[r1.x + 3] arrives here: firstIndex is already 0, registerIndex takes 3 and r1.x is
        // decoded into slot + 5. The flags tell a visitor which of the extra slots are in use.
        s.registerIndex = value;
        s.flags |= kSm4SourceRelative | kSm4SourceLastRelative;
        return Relative(p, end, decoded, slot + 5, kind);
    default:
        return nullptr;
    }
}

namespace
{

// The fields of a declaration or an instruction with fields of its own;
// 'p' is on the last opcode token. False when a field runs past 'end'.
bool DecodeOwnFields(uint32_t sm4, uint32_t token, const uint32_t *&p, const uint32_t *end,
                     Sm4DecodedInstr *r, uint32_t kind)
{
    const uint32_t control = r->control;
    // Moves p only on success. Passing controls 0 keeps a declaration's own bits, such as a
    // resource dimension, from being read as saturate.
    auto operand = [&]() {
        const uint32_t *last = shaderDecodeSm4Dest(p + 1, end, &r->dest[0], r, 0, kind);
        if (!last)
            return false;
        p = last;
        return true;
    };
    switch (sm4) {
    // The operands of these two are still to come: p stays where it was, and the row's counts
    // drive them in DecodeInstruction.
    case 61:
    case 111:
        r->returnType = control & 3;
        return true;
    case 88:
        r->valueA = control & 0xF;
        r->sampleCount = token >> 16 & 0xFF;
        return operand() && Next(p, end, &r->valueB);
    case 89:
        r->valueA = control & 1;
        return operand();
    case 90:
    case 95:
    case 98:
    case 101:
        r->valueA = control & 0xF;
        return operand();
    case 91:
        return operand() && Next(p, end, &r->valueA);
    case 92:
    case 93:
        r->valueA = control & 0x3F;
        return true;
    case 94:
    case 104:
        return Next(p, end, &r->valueA);
    case 96:
    case 97:
    case 99:
    case 100:
    case 102:
    case 103:
        r->valueA = control & 0xF;
        return operand() && Next(p, end, &r->valueB);
    // This declaration stores bare numbers, not an operand token: x0[16] gives firstIndex 0 and
    // registerIndex 16, the array's size. Tokens after these two are passed over, as the walker
    // steps by the instruction's length.
    case 105: {
        Sm4DestOperand &d = r->dest[0];
        d = {};
        d.file = kSm4FileIndexableTemp;
        d.writeMask = 0xF;
        return Next(p, end, &d.firstIndex) && Next(p, end, &d.registerIndex);
    }
    default:
        return true;
    }
}

// Decodes the instruction of 'length' tokens at 'at' into *r.
bool DecodeInstruction(const uint32_t *at, uint32_t length, uint32_t kind, Sm4DecodedInstr *r)
{
    const uint32_t token = at[0];
    const uint32_t sm4 = token & 0x7FF;
    const uint32_t *end = at + length;
    // The walker has already refused opcodes above kSm4LastOpcode, so adding the base stays inside
    // the table: add (0) becomes 128 and sample_info (111) becomes 239.
    r->opcode = (token + kSm4OpcodeBase) & 0x7FF;
    r->control = token >> 11 & 0x1FFF;
    r->texelOffsets = 0;
    r->flags &= ~1u;
    r->valueA = r->valueB = r->sampleCount = 0;
    r->customClass = 0;
    r->immediatePayload = nullptr;
    r->immediateLength = 0;
    r->returnType = 0;
    r->row = &kSm4OpcodeTable[r->opcode];
    r->dest[0] = {};
    r->dest[1] = {};

    const uint32_t *p = at;
    // Bit 31 of each token says whether an extended token follows, so the loop tests the one just
    // read. Type 1 carries the sample offsets as three four-bit fields: u in bits 9-12, v in 13-16
    // and w in 17-20.
    while (*p & 0x80000000u) {
        uint32_t ext = 0;
        if (!Next(p, end, &ext))
            return false;
        if ((ext & 0x3F) == 1)
            r->texelOffsets = ext >> 9 & 0xFFF;
    }
    // Declarations are read here; their zero counts in the table make the operand loops below do
    // nothing for them.
    if (!DecodeOwnFields(sm4, token, p, end, r, kind))
        return false;
    const Sm4OpcodeRow &row = *r->row;
    for (uint32_t i = 0; i < row.destCount; i++) {
        p = shaderDecodeSm4Dest(p + 1, end, &r->dest[i], r, r->control, kind);
        if (!p)
            return false;
    }
    for (uint32_t s = 0; s < row.sourceCount; s++) {
        p = shaderDecodeSm4Source(p + 1, end, r, s, kind);
        if (!p)
            return false;
    }
    return true;
}

} // namespace

// Checks the header, then decodes one instruction at a time into a single record and hands it to
// the visitor or, with rewrite set, to the rewriter. An error ends the walk at once, after earlier
// instructions have been passed on. For a rewrite, *outputLength is the room in tokens on entry
// and then the running count of tokens written.
HRESULT shaderWalkSm4Tokens(const uint32_t *program, uint32_t available, void *user, Sm4Visitor visitor,
                            uint32_t rewrite, uint32_t *output, uint32_t *outputLength, Sm4Rewriter rewriter,
                            void *userData)
{
    uint32_t room = 0, written = 0;
    if (rewrite) {
        if (!output || !outputLength || !rewriter)
            return E_INVALIDARG;
        // Read before the reset below, which makes an early failure report nothing written.
        room = *outputLength;
        *outputLength = 0;
    }
    if (!program || available < 2)
        return E_INVALIDARG;
    // The second token is the program's length in tokens, counting itself and the version token,
    // so 2 is an empty program. Tokens past that length are ignored.
    const uint32_t length = program[1];
    const uint32_t kind = shaderSm4Kind(program[0]);
    if (length < 2 || length > available || kind == 0)
        return E_INVALIDARG;
    if (rewrite) {
        if (room < 2)
            return E_OUTOFMEMORY;
        output[0] = program[0];
        output[1] = program[1];
        written = 2;
        *outputLength = written;
    }

    // Slots an instruction does not name keep zeros or an earlier
    // instruction's values: the row's counts say which are its own.
    Sm4DecodedInstr r = {};
    uint32_t pos = 2;
    while (pos < length) {
        const uint32_t token = program[pos];
        const uint32_t sm4 = token & 0x7FF;
        if (sm4 > kSm4LastOpcode)
            return E_INVALIDARG;
        const uint32_t left = length - pos;
        uint32_t size = 0;
        const bool custom = sm4 == kSm4OpCustomData - kSm4OpcodeBase;
        if (custom) {
            if (left < 2)
                return E_INVALIDARG;
            // A custom block has its full length in the second token, counting both header tokens.
            // A size of 0 would keep pos in place for ever.
            size = program[pos + 1];
            if (size < 2 || size > left)
                return E_INVALIDARG;
            // When rewriting, a skipped block is not copied either, so the output can be shorter
            // than the input.
            const uint32_t customClass = token >> 11;
            if (customClass != kSm4CustomDataImmediateBuffer) {
                pos += size; // comments and debug data are not passed on
                continue;
            }
            r.opcode = kSm4OpCustomData;
            r.control = token >> 11 & 0x1FFF;
            r.flags &= ~1u;
            r.texelOffsets = r.valueA = r.valueB = r.sampleCount = r.returnType = 0;
            r.dest[0] = {};
            r.dest[1] = {};
            r.customClass = customClass;
            // Points into the caller's program, so it lasts only as long as that buffer. A size of
            // 18 gives 16 payload tokens, four vectors.
            r.immediatePayload = program + pos + 2;
            r.immediateLength = size - 2;
            r.row = &kSm4OpcodeTable[kSm4OpCustomData];
        } else {
            // Seven bits hold at most 127 tokens; 0 is refused because pos would never advance.
            size = token >> 24 & 0x7F;
            if (size == 0 || size > left)
                return E_INVALIDARG;
            if (!DecodeInstruction(program + pos, size, kind, &r))
                return E_INVALIDARG;
        }

        if (!rewrite) {
            if (visitor)
                visitor(user, &r);
        } else {
            // The rewriter sets this to the tokens it wrote; left at 0, the instruction is dropped
            // from the output.
            uint32_t count = 0;
            const uint32_t left_room = room - written;
            const HRESULT status =
                rewriter(user, program + pos, size, output + written, left_room, &count, &r, userData);
            if (FAILED(status))
                return status;
            if (count > left_room)
                return E_FAIL; // a rewriter that ignored its room
            if (count) {
                uint32_t *first = output + written;
                if (custom && count >= 2) {
                    first[1] = count; // a block's length is its second token
                } else if (!custom) {
                    // The length field is set here, so a rewriter may keep the old opcode token
                    // after adding or removing operands. The field covers the whole count, which
                    // must therefore be one instruction. Other bits are kept: nine tokens put 9 in
                    // bits 24-30.
                    if (count > 0x7F)
                        return E_FAIL; // no length field holds it
                    first[0] = (first[0] & ~(0x7Fu << 24)) | count << 24;
                }
            }
            written += count;
            *outputLength = written;
        }
        pos += size;
    }
    // The new total counts both header tokens, as the source's did. It is known only now; an
    // earlier error return leaves the source's length there.
    if (rewrite)
        output[1] = written;
    return S_OK;
}
