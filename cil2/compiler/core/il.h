// The compiler's intermediate language: one IlInstr per source instruction,
// with fixed operand records. Direct3D 9 numbering is kept as it is; SM4
// opcodes are shifted by 128 and SM4 register types mapped onto this numbering.
#pragma once

#include <ntdef.h>

struct ScContext;
struct EuInstr;

// Source operand (also the layout of every relative-address operand).
struct IlSource {
    ULONG select[4]; // component selectors for x, y, z, w (0 x .. 3 w)
    ULONG modifier;  // Direct3D 9 numbering: 0 none, 1 negate, 11 abs, 12 negated abs, 13 not
    ULONG modHigh;   // Direct3D 9: parameter-token bits 14-15; SM4: relative address on the first index
    ULONG imm[4];    // immediate values x, y, z, w (DEF values, DCL token, SM4 immediates)
    ULONG slot;      // first index of a two-dimensional register, else 0
    ULONG reg;       // register number
    ULONG type;      // register type (IL_REG_*)
    ULONG usage;     // usage flags set by the opcode table's check handlers
    ULONG word14;    // zero after parsing
    ULONG flags;     // bit 2 relatively addressed, bit 1 relative address on the second index
};
static_assert(sizeof(IlSource) == 64, "IlSource is sixteen 32-bit words");

#define IL_SRC_RELATIVE 0x4u
#define IL_SRC_RELATIVE_SECOND 0x2u

// Destination operand.
struct IlDest {
    ULONG slot; // first index of a two-dimensional register, else 0
    ULONG reg;
    ULONG type;
    ULONG writeMask;  // bit 0 x .. bit 3 w
    ULONG resultMod;  // bit 0 saturate, bit 1 partial precision, bit 2 centroid, bit 4 sign expansion
    ULONG shift;      // Direct3D 9 shift scale
    ULONG texOffsets; // SM4 sample instructions: u, v, w texel offsets, four bits each
    ULONG relative;   // 1 when indexed through the address operand
    ULONG word8;
    ULONG word9;
};
static_assert(sizeof(IlDest) == 40, "IlDest is ten 32-bit words");

// Predicate guard: flags (bit 0 predicated, bit 1 negated), register, swizzle.
struct IlPredicate {
    ULONG flags;
    ULONG reg;     // 0x4000 + predicate register index
    ULONG swizzle; // two bits per component, x in bits 0-1
};

#define IL_PRED_ON 0x1u
#define IL_PRED_NEGATE 0x2u

// Sources an IL instruction can hold.
constexpr ULONG IL_MAX_SOURCES = 5;

struct IlInstr {
    ULONG kind;         // shader kind of the compile (0xFFFF, 0xFFFE, 0xFFFD)
    ULONG operandFlags; // IL_OPF_*
    ULONG opcode;       // IL opcode
    ULONG control;      // Direct3D 9: opcode-token bits 16-23; SM4: bits 11-23
    IlPredicate pred;
    IlPredicate pred2; // second guarding predicate (predicated-IF lowering)
    IlDest dst[2];
    IlSource src[IL_MAX_SOURCES];
    // Relative-address operands: meaningful only while their operand is
    // relatively addressed (source flag bit 2, the destination's relative
    // word); whoever sets that writes the whole record.
    IlSource srcAddr[IL_MAX_SOURCES]; // relative-address operand of each source
    IlSource dstAddr;    // relative-address operand of the destination
    ULONG customClass;   // SM4 custom data: class (3 immediate constant buffer)
    ULONG customLength;  // number of data tokens
    const ULONG *customData;
    ULONG word16;
    ScContext *context;
    ULONG fetchLevel; // 0 at creation
    ULONG nodeFlags;  // IL_NODE_*
    ULONG function;   // owning function and IL block, set by the IL block split
    ULONG block;
    IlInstr *firstCase; // SM4 SWITCH: its first CASE
    IlInstr *nextCase;  // SM4 CASE: next CASE of the same SWITCH
    ULONG extra[4];     // extra[0]: return type of RESINFO and SAMPLE_INFO
    EuInstr *firstEu;   // first EU node selected for it
    UCHAR euCount;      // EU nodes selected for it (at most 255)
    UCHAR pad[3];
    IlInstr *next;
    IlInstr *prev;
    IlInstr *links[3]; // block, flow and tree links of later passes (parent, left, right)
    ULONG poolIndex;
};

// Operand flags.
#define IL_OPF_DEST 0x1u
#define IL_OPF_SRC(i) (0x8u << (i))
#define IL_OPF_INDEXED_WRITE 0x1000u
#define IL_OPF_INDEXED_READ 0x2000u

// Node flags.
#define IL_NODE_COISSUE 0x1u
#define IL_NODE_VECTOR 0x2u

// Shader kinds (high half of the version word).
#define SC_KIND_PIXEL 0xFFFFu
#define SC_KIND_VERTEX 0xFFFEu
#define SC_KIND_GEOMETRY 0xFFFDu

// Register types.
enum IlRegType : ULONG {
    IL_REG_TEMP = 0,
    IL_REG_INPUT = 1,
    IL_REG_CONST = 2,
    IL_REG_ADDR = 3, // address (vertex), texture (pixel), SM4 resource
    IL_REG_RASTOUT = 4,
    IL_REG_ATTROUT = 5,
    IL_REG_TEXCRDOUT = 6,
    IL_REG_CONSTINT = 7,
    IL_REG_COLOROUT = 8,
    IL_REG_DEPTHOUT = 9,
    IL_REG_SAMPLER = 10,
    IL_REG_CONST2 = 11,
    IL_REG_CONST3 = 12,
    IL_REG_CONST4 = 13,
    IL_REG_CONSTBOOL = 14,
    IL_REG_LOOP = 15,
    IL_REG_TEMPFLOAT16 = 16,
    IL_REG_MISCTYPE = 17,
    IL_REG_LABEL = 18,
    IL_REG_PREDICATE = 19,
    IL_REG_EXTRA_OUTPUT = 20,
    IL_REG_EXTRA_INPUT = 21,
    IL_REG_IMMEDIATE32 = 37,
    IL_REG_SPECIAL = 38,
    IL_REG_STAGE_TEXCOORD = 39,
    IL_REG_HW_INPUT = 40,
    IL_REG_SM4_OUTPUT = 41,
    IL_REG_INDEXABLE_TEMP = 42,
    IL_REG_CONSTANT_BUFFER = 43,
    IL_REG_IMMEDIATE_CB = 44,
    IL_REG_PRIMITIVE_ID = 45,
    IL_REG_NULL = 46,
    IL_REG_COVERAGE_MASK = 47,
    IL_REG_RASTERIZER = 48,
    IL_REG_CONST_FILE3 = 49,
    IL_REG_STREAM_OUTPUT = 50,
};

// Predicate registers are numbered from here everywhere in the IL.
#define IL_PREDICATE_BASE 0x4000u

// Opcodes the compiler names (Direct3D 9 values, SM4 + 128, private from 640).
enum IlOpcode : ULONG {
    IL_OP_NOP = 0,
    IL_OP_MOV = 1,
    IL_OP_DP3 = 8,
    IL_OP_DP4 = 9,
    IL_OP_CALL = 25,
    IL_OP_CALLNZ = 26,
    IL_OP_LOOP = 27,
    IL_OP_RET = 28,
    IL_OP_ENDLOOP = 29,
    IL_OP_LABEL = 30,
    IL_OP_DCL = 31,
    IL_OP_DEFB = 47,
    IL_OP_DEFI = 48,
    IL_OP_TEXCOORD = 64,
    IL_OP_TEX = 66,
    IL_OP_NOEFFECT = 75,
    IL_OP_DEF = 81,
    IL_OP_DP2ADD = 90,
    IL_OP_BREAKP = 96,
    IL_OP_D3D9_LAST = 96,
    IL_OP_INTERNAL_FIRST = 97,
    IL_OP_SWIZZLE_DECODE = 104, // its own decoder: destination, source 0, one selector token
    IL_OP_PREDICATED_IF_SET = 111,
    IL_OP_INTERNAL_LAST = 112,
    IL_OP_SM4_BASE = 128,
    IL_OP_SM4_ADD = 128,
    IL_OP_SM4_CALL = 132,
    IL_OP_SM4_CALLC = 133,
    IL_OP_SM4_CASE = 134,
    IL_OP_SM4_DP2 = 143,
    IL_OP_SM4_DP3 = 144,
    IL_OP_SM4_DP4 = 145,
    IL_OP_SM4_ENDSWITCH = 151,
    IL_OP_SM4_IMUL = 166,
    IL_OP_SM4_ISHL = 169,
    IL_OP_SM4_LABEL = 172,
    IL_OP_SM4_CUSTOMDATA = 181,
    IL_OP_SM4_RET = 190,
    IL_OP_SM4_SWITCH = 204,
    IL_OP_SM4_SINCOS = 205,
    IL_OP_SM4_UDIV = 206,
    IL_OP_SM4_UMUL = 209,
    IL_OP_SM4_USHR = 213,
    IL_OP_SM4_DCL_FIRST = 216,
    IL_OP_SM4_DCL_TEMPS = 232,
    IL_OP_SM4_DCL_LAST = 235,
    IL_OP_SM4_SAMPLE_INFO = 239,
    IL_OP_ACCEPT_ALL_FIRST = 240, // rows that accept every operand and translate to nothing
    IL_OP_ACCEPT_ALL_LAST = 242,
    IL_OP_SM4_PARSED_LAST = 330, // the SM4 parser accepts 128-330
    IL_OP_PRIVATE_FIRST = 640,   // driver-private opcodes (token opcodes 0x200 and up)
    IL_OP_PRIVATE_LAST = 677,
    IL_OP_PRIVATE_PARSED_LAST = 679,
};

// Custom-data class of an immediate constant buffer.
#define IL_CUSTOMDATA_ICB 3u

// Classifiers.
inline bool ilIsD3D9Opcode(ULONG op)
{
    return op <= IL_OP_D3D9_LAST && !(op >= 49 && op <= 63);
}
inline bool ilIsInternalOpcode(ULONG op)
{
    return op >= IL_OP_INTERNAL_FIRST && op <= IL_OP_INTERNAL_LAST;
}
inline bool ilIsSm4Opcode(ULONG op)
{
    return op >= IL_OP_SM4_BASE && op <= IL_OP_SM4_SAMPLE_INFO;
}
inline bool ilIsPrivateOpcode(ULONG op)
{
    return op >= IL_OP_PRIVATE_FIRST && op <= IL_OP_PRIVATE_LAST;
}
// Opcodes the SM4 parser accepts (some of them have no table row).
inline bool ilIsSm4ParsedOpcode(ULONG op)
{
    return (op >= IL_OP_SM4_BASE && op <= IL_OP_SM4_PARSED_LAST) ||
           (op >= IL_OP_PRIVATE_FIRST && op <= IL_OP_PRIVATE_PARSED_LAST);
}
inline bool ilIsSm4Declaration(ULONG op)
{
    return op >= IL_OP_SM4_DCL_FIRST && op <= IL_OP_SM4_DCL_LAST;
}
// IL opcode of an SM4 token opcode (private opcodes 0x200 and up land at 640).
inline ULONG ilOpcodeFromSm4Token(ULONG tokenOpcode)
{
    return (tokenOpcode + 128) & 0x7FF;
}

// IL flow opcodes of both source formats.
inline bool scIlIsCall(ULONG op)
{
    return op == IL_OP_CALL || op == IL_OP_CALLNZ || op == IL_OP_SM4_CALL || op == IL_OP_SM4_CALLC;
}
inline bool scIlIsConditionalCall(ULONG op)
{
    return op == IL_OP_CALLNZ || op == IL_OP_SM4_CALLC;
}
inline bool scIlIsReturn(ULONG op)
{
    return op == IL_OP_RET || op == IL_OP_SM4_RET || op == IL_OP_SM4_RET + 1;
}
inline bool scIlIsLabel(ULONG op)
{
    return op == IL_OP_LABEL || op == IL_OP_SM4_LABEL;
}
// The label a call names: source 1 of SM4 CALLC, source 0 otherwise.
inline ULONG scIlCallLabel(const IlInstr *call)
{
    return call->opcode == IL_OP_SM4_CALLC ? call->src[1].reg : call->src[0].reg;
}

// Texture fetches of both source formats.
bool scIlIsTextureFetch(ULONG opcode);

// IL register type of an SM4 operand type (operand-token bits 12-19).
ULONG ilSm4OperandType(ULONG sm4Type);

// Components read by source i of an IL instruction: the components that the
// write mask (or the dot-product width) selects, through the source's selectors.
ULONG scIlSourceReadMask(ULONG source, const IlInstr *instr);

// Fills a synthesised source operand.
void ilSetSourceOperand(IlSource *src, ULONG modifier, ULONG type, ULONG slot, ULONG reg, ULONG x, ULONG y,
                        ULONG z, ULONG w);

// Number of source parameter tokens of a Direct3D 9 instruction: from the
// token's length field less the destination tokens for version 2.0 and up,
// the row's count for version 1 (none for TEXCOORD and TEX in pixel shaders
// other than 1.4), none for the internal opcode 104. The parser and the arena
// walk both read instructions with it.
ULONG scD3D9SourceCount(ULONG instrToken, ULONG rowSources, ULONG version, ULONG destTokens);
