// The chip's execution-unit instructions as the compiler keeps them: one
// EuInstr per machine instruction, the 32-bit opcode word, operand kinds,
// the register numbering every stage shares and the mnemonic table.
#pragma once

#include "compiler/core/registers.h"

#include <ntdef.h>

// ---- Opcode word -------------------------------------------------------
#define EU_OP_LOW(w) ((w)&0xFFFFu)
#define EU_OP_WRITES_DEST 0x10000u
#define EU_OP_HAS_SRC0 0x20000u
#define EU_OP_HAS_SRC1 0x40000u
#define EU_OP_TEXTURE_UNIT 0x100000u
#define EU_OP_INLINE_SRC0 0x200000u
#define EU_OP_INLINE_SRC1 0x400000u
#define EU_OP_FLOW 0x1000000u
#define EU_OP_MUL_FAMILY 0x30000000u
#define EU_OP_FLOAT 0x40000000u
// Source 2 is present for the multiply-add family.
inline bool euHasSrc2(ULONG word)
{
    return EU_OP_LOW(word) <= 0x300;
}

// Opcode words the compiler names.
enum EuOpcode : ULONG {
    EU_FMAD = 0x80070000u,
    EU_FMAD_S = 0x80070100u,
    EU_SEL = 0x82070300u,
    EU_FADD = 0xC0070800u,
    EU_FMUL = 0xD0070801u,
    EU_DP2 = 0xC0070803u,
    EU_DP3 = 0xC0070804u,
    EU_DP4 = 0xC0070805u,
    EU_FMAC = 0xF0070802u, // multiply-accumulate (see the chain routines below)
    EU_FCMP = 0xC0070818u,
    EU_ICMP = 0x82870920u,
    EU_ICMPI = 0x82431020u,
    EU_BLR = 0x8100102Du,
    EU_BR = 0x8140102Eu,
    EU_MOV = 0x8003102Fu,
    EU_RESINFO = 0x82531034u,
    EU_ICML = 0x82431039u,
    EU_ITML = 0x8243103Au,
    EU_ITMS = 0x8242103Bu,
    EU_SETA = 0x8242103Cu,
    EU_RCP = 0xC0031300u,
    EU_FMOV = 0xD003132Au,
    EU_FMOVL = 0xC003132Bu,
    EU_IFANY = 0x81021C00u,
    EU_IFALL = 0x81021D00u,
    EU_B = 0x81061800u,
    EU_BL = 0x81061900u,
    EU_IB = 0x83061A00u,
    EU_IBL = 0x83061B00u,
    EU_MOVIMM = 0x80211F80u,
    EU_JUMP = 0x80201F90u, // with inline 0: end of function
    EU_SAMP = 0x80131F00u,
    EU_NOP = 0x80201FF0u, // inline source 0: number of further empty slots
    // Integer, conversion, rounding and geometry-emit opcodes of selection.
    EU_AND = 0x828F0B40u,
    EU_ANDI = 0x824B1240u,
    EU_CLAMP = 0xC0070806u,
    EU_CUT = 0x80001002u,
    EU_DEALI = 0x82431035u,
    EU_EMIT = 0x80001000u,
    EU_EMITCUT = 0x80001001u,
    EU_EXP = 0xC0031303u,
    EU_FRC = 0xC0031320u,
    EU_IADD = 0x868F0A00u,
    EU_IADDC = 0x8E8F0A40u,
    EU_IADDI = 0x864B1100u,
    EU_IMAX = 0x8287090Du,
    EU_IMAXI = 0x82431032u,
    EU_IMIN = 0x8287090Eu,
    EU_IMINI = 0x82431033u,
    EU_IMULHH = 0x92070907u,
    EU_IMULHL = 0x92870906u,
    EU_IMULLH = 0x92070905u,
    EU_IMULLL = 0x92870904u,
    EU_ISUB = 0x868F0A80u,
    EU_ISUBI = 0x864B1180u,
    EU_LOG = 0xC0031302u,
    EU_MAX = 0xC0070807u,
    EU_MIN = 0xC0070808u,
    EU_MOVFTOI = 0xC0031329u,
    EU_MOVITOF = 0xC2031328u,
    EU_NOR = 0x828F0B00u,
    EU_OR = 0x828F0B80u,
    EU_ROUND_NE = 0xC0031324u,
    EU_ROUND_NI = 0xC0031327u,
    EU_ROUND_PI = 0xC0031326u,
    EU_ROUND_Z = 0xC0031325u,
    EU_RSQ = 0xC0031301u,
    EU_SHL = 0x8287090Au,
    EU_SHLI = 0x82431029u,
    EU_SHR = 0x8287090Bu,
    EU_SHRI = 0x8243102Au,
    EU_XOR = 0x828F0BC0u,
    EU_OP_END = 0x7FFFFFFFu,
};

// ---- Mnemonic table ----------------------------------------------------
struct EuMnemonic {
    ULONG opcode;
    const char *name;
    ULONG patternFlags;
    ULONG traits; // EU_TRAIT_*
};
// The operation leaves a carry that later instructions read without an
// operand naming it.
#define EU_TRAIT_SETS_CARRY 0x1u
// 121 rows followed by the EU_OP_END row.
extern const EuMnemonic g_euMnemonics[122];
#define EU_MNEMONIC_COUNT 121
// The row of an opcode word, or null.
const EuMnemonic *euFindMnemonic(ULONG opcode);
// Whether the operation's row carries EU_TRAIT_SETS_CARRY.
bool euSetsCarry(ULONG opcode);

// ---- Classifiers -------------------------------------------------------
bool euIsKnownOp(ULONG opcode);
bool euWritesAllComponents(ULONG opcode);
bool euIsTextureOp(ULONG opcode);

// ---- Operand kinds -----------------------------------------------------
enum EuOperandKind : LONG {
    EU_KIND_GENERAL = 0,
    EU_KIND_PREDICATE = 1,
    EU_KIND_SPECIAL = 2,
    EU_KIND_CONST = 3,
    EU_KIND_IMMEDIATE = 4,
    EU_KIND_IMMEDIATE_VECTOR = 6, // four words in imm
    EU_KIND_INDEXED = 16,
    EU_KIND_INDEXED_CONST = 17,
    EU_KIND_HW_PREDICATE = 18, // produced by the back end only
    EU_KIND_INPUT_ALT = 19,    // produced by the back end only
    EU_KIND_PATCH = 32,
};

// ---- The node ----------------------------------------------------------
struct EuDest {
    ULONG reg;
    LONG kind;            // EuOperandKind
    ULONG resultModifier; // bit 0 saturate
    ULONG shift;          // 2 bits
    ULONG writeMask;      // geometry shaders and the vector forms only
};

struct EuSource {
    ULONG reg;        // register, immediate value, or record index (kind 32)
    ULONG imm[4];     // immediate vector (kind 6)
    LONG kind;        // EuOperandKind
    ULONG modifier;   // 0 none, 1 negate, 2 abs, 3 negated abs
    UCHAR swizzle[4]; // geometry shaders
    LONG swizzleSlot; // pattern index in the source slot's table, geometry shaders
    ULONG compOffset; // cleared on reset
    LONG defLink[4];  // cached reaching definition per component, -1 none
    LONG useLink[4];  // cached use record per component, -1 none
};

struct EuCondSlot {
    ULONG reg;    // predicate register
    ULONG flags;  // EU_COND_*
    ULONG negate; // 0 or 1
};
#define EU_COND_ACTIVE 0x1u
#define EU_COND_HW_NUMBER 0x2u // guard: the register is already a hardware predicate number

// Node flags.
#define EU_F_LOOP_OR_END 0x1u      // part of a LOOP/REP translation, or the end-of-function JUMP
#define EU_F_LOOP_PLACEHOLDER 0x2u // loop-entry placeholder
#define EU_F_CHAIN_HEAD 0x4u       // head of a chained multiply-add
#define EU_F_SIGNED 0x8u           // signed integer operation
#define EU_F_HIGH22 0x10u
#define EU_F_SCRATCH_TEMP 0x1000u
#define EU_F_INDEXED_TEMP 0x4000u
#define EU_F_TEX_READ_MASK 0xF0000u // bits 16-19: components a texture instruction reads
#define EU_F_INDEXED 0x100000u
#define EU_F_INDEXED_GENERAL 0x200000u
#define EU_F_INDEXED_DEST 0x400000u
#define EU_F_PAD_CHAIN 0x20000000u
// Second flag word.
#define EU_F2_BRANCH_TO_JUMP 0x10u
#define EU_F2_SM4_LOOP_HEAD 0x20u
#define EU_F2_RELATIVE_IO 0x80u
#define EU_F2_SCRATCH_ARRAY 0x1000u // an indexable array's access to scratch memory
#define EU_F2_PIXEL_DIVIDE 0x2000u

struct EuInstr {
    ULONG opcode;
    EuDest dst;
    EuSource src[3];
    EuCondSlot cond[3]; // slot 0: predicates below 0x4000, 1: 0x4000-0x4FFF, 2: 0x5000 and up
    EuCondSlot guard;   // default predicate placed by the texture guard rule
    ULONG flags;        // EU_F_*
    ULONG flags2;       // EU_F2_*
    LONG allocWords[7]; // scheduler and allocator words (reset 0, -1, 0, 0, 0, -1, 0)
    LONG refCount;      // instructions whose target is this node (the branch-target count)
    ULONG memOffset;    // LD*/ST* forms; first auxiliary word of the special encodings
    ULONG intField;     // integer forms; second auxiliary word (shift count of source 1)
    LONG condCode;      // comparison kind or branch condition, 7 = always
    ULONG word10a;
    ULONG texWord;       // resource and sampler word; bits 25-28 written components
    LONG schedWords[5];  // reset 0, -1, -1, 0, 0
    EuInstr *target;     // branch or call target
    LONG targetBlock;    // target block index, -1 none (callee index for calls)
    EuInstr *savedBreak; // a BREAK's target kept aside while a pass rewrites the loop
    LONG flowRole;       // flow kind of the instruction, 0 ordinary
    ULONG runCount;      // further consecutive components covered, 0-3
    LONG chainCount;     // chained instructions after a chain head
    ULONG indexReg;      // address register indexing a relatively addressed operand
    ULONG indexedArray;  // key of the indexable array the node addresses
    ULONGLONG code;      // encoded machine word
    ULONG codeIndex;     // encoder's instruction index
    ULONGLONG code2;     // second machine word
    LONG hasCode2;       // -1 none
    LONG extIndex;       // -1 none
    ULONG id;            // serial number from the pool
    EuInstr *next;
    EuInstr *prev;
    EuInstr *link; // SETA loading the address register of an indexed operand
    LONG outSlot;  // output-table entry, -1 none
    LONG outComponent;
    EuInstr *innerLoop; // loop and call records
    EuInstr *outerLoop;
    EuInstr *nextLoop;
    EuInstr *prevLoop;
    EuInstr *partner;   // loop end of a loop begin
    EuInstr *loopEnd;   // loop end of a BREAK's loop
    ULONG word14;       // reset 0
    EuInstr *chainNext; // pending lists, patch chains, marked lists
    LONG word14b;       // reset -1
    LONG function;      // owning function
    LONG block;         // owning block in that function
    LONG constPos;      // constant-operand marker: 1 after reset
    ULONG relGroup;     // relative-addressing group number
    ULONG position;
    // Schedulers.
    LONG pairState;
    LONG orderIndex;
    LONG level;
    LONG pairKey;
    LONG pendingUses;
    EuInstr *savedNext;
    EuInstr *breakResume; // a BREAK's: the first instruction of its loop's closing sequence
    ULONG texDepth;       // texture fetches this instruction's value waits on (0 when made)
};

// Whether the instruction's opcode has source slot 0, 1 or 2.
inline bool euSourcePresent(const EuInstr *in, ULONG slot)
{
    return slot == 0   ? (in->opcode & EU_OP_HAS_SRC0) != 0
           : slot == 1 ? (in->opcode & EU_OP_HAS_SRC1) != 0
                       : euHasSrc2(in->opcode);
}

// ---- Multiply-accumulate chains -------------------------------------------
// A chain is a head of the multiply family (flags bit 2, chainCount n) and
// the n chained instructions right after it. An FMAC adds its product to the
// accumulator, the result of the instruction right before it in the chain:
// it never reads its destination register. So a chain runs whole and in
// order, its members' registers are independent writes, and a member whose
// result nobody reads writes the discard register.
#define EU_DISCARD_KIND EU_KIND_INPUT_ALT
#define EU_DISCARD_REG 6u
// Whether in takes prev's result as its accumulator (prev right before it).
inline bool euTakesAccumulator(const EuInstr *prev, const EuInstr *in)
{
    return in->opcode == EU_FMAC && prev != nullptr && (prev->opcode & EU_OP_MUL_FAMILY) != 0;
}
// A chain member: the head or one of the instructions chained after it.
inline bool euIsChained(const EuInstr *in)
{
    return (in->flags & EU_F_CHAIN_HEAD) != 0 && (in->opcode & EU_OP_MUL_FAMILY) != 0;
}
inline bool euWritesDiscard(const EuDest &d)
{
    return d.kind == EU_DISCARD_KIND && d.reg == EU_DISCARD_REG;
}
inline void euSetDiscard(EuDest *d)
{
    d->kind = EU_DISCARD_KIND;
    d->reg = EU_DISCARD_REG;
}
// The value an FMAC computes: the accumulator plus the product, rounded
// after the multiply and after the add.
inline float euMultiplyAccumulate(float accumulator, float a, float b)
{
    const float product = a * b;
    return accumulator + product;
}

// Resets a node for reuse (bookkeeping only: the opcode, the operands'
// registers, kinds, modifiers and selectors, the list links and the owner
// indices stay). Returns the node.
EuInstr *scInitEuInstr(EuInstr *node);

// Branch-target references.
LONG scNodeAddRef(EuInstr *node);
LONG scNodeRelease(EuInstr *node);
