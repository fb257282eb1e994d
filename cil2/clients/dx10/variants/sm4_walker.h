#pragma once
// The SM4 token walker of the Direct3D 10 driver: walks a shader-model-4
// program once per instruction, decoding each into one record on its stack,
// either to inspect it (a visitor per instruction) or to rewrite it (a
// rewriter writes its form of each instruction into the output, and the
// walker fixes up the lengths).
//
// Input policy: the tokens come from the application. The walker takes the
// number of tokens the caller holds and refuses, with E_INVALIDARG, a
// program whose length token is below 2 or past them, a program type above
// 2, an instruction of length 0 or past the program's end, an opcode the
// table has no row for, a custom-data block shorter than its two header
// tokens, an operand type above 15, and an operand (or a relative index
// nested deeper than the record's slots) that runs past its instruction.
// A bad instruction reaches no callback; the walk stops at it. Instructions
// before it have been passed on, so a caller that must refuse a bad program
// whole walks it once in inspect mode without a visitor first.
//
// Rewrite mode: the output length word holds the output's room in tokens
// on entry and the tokens written on return; the rewriter is told the room
// left and answers E_OUTOFMEMORY (nothing more is written) when its form of
// an instruction needs more.
#include <cstdint>

#include <ntdef.h>

// The kind codes of the program types (pixel, vertex, geometry).
enum : uint32_t {
    kSm4KindPixel = 0xFFFF,
    kSm4KindVertex = 0xFFFE,
    kSm4KindGeometry = 0xFFFD,
};

// One row of the per-opcode table, indexed by internal opcode (an SM4
// opcode n has row n + 128; rows 0-127 are the Direct3D 9 opcodes').
struct Sm4OpcodeRow {
    uint32_t opcode; // internal opcode
    uint32_t destCount;
    uint32_t flowControl;
    uint32_t sourceCount;
    uint32_t zero;
};
inline constexpr uint32_t kSm4OpcodeRows = 243;
inline constexpr uint32_t kSm4OpcodeBase = 128;
// The SM4 opcodes the table has rows for: 0 (ADD) to 111 (SAMPLE_INFO).
inline constexpr uint32_t kSm4LastOpcode = 111;
extern const Sm4OpcodeRow kSm4OpcodeTable[kSm4OpcodeRows];
// Register-file code of each SM4 operand type (operand token bits 12-19).
extern const int8_t kSm4OperandFiles[16];

// Internal opcodes the walker treats apart (SM4 opcode + 128).
enum : uint32_t {
    kSm4OpResinfo = 61 + 128,
    kSm4OpCustomData = 53 + 128,
    kSm4OpDclResource = 88 + 128,
    kSm4OpDclConstantBuffer = 89 + 128,
    kSm4OpDclSampler = 90 + 128,
    kSm4OpDclIndexRange = 91 + 128,
    kSm4OpDclOutputTopology = 92 + 128,
    kSm4OpDclInputPrimitive = 93 + 128,
    kSm4OpDclMaxOutputVertexCount = 94 + 128,
    kSm4OpDclInput = 95 + 128,
    kSm4OpDclInputSgv = 96 + 128,
    kSm4OpDclInputSiv = 97 + 128,
    kSm4OpDclInputPs = 98 + 128,
    kSm4OpDclInputPsSgv = 99 + 128,
    kSm4OpDclInputPsSiv = 100 + 128,
    kSm4OpDclOutput = 101 + 128,
    kSm4OpDclOutputSgv = 102 + 128,
    kSm4OpDclOutputSiv = 103 + 128,
    kSm4OpDclTemps = 104 + 128,
    kSm4OpDclIndexableTemp = 105 + 128,
    kSm4OpSampleInfo = 111 + 128,
};
inline constexpr uint32_t kSm4CustomDataImmediateBuffer = 3;

// Register-file codes the decoders test.
enum : uint32_t {
    kSm4FileInput = 1,
    kSm4FileOutputDepth = 9,
    kSm4FileImmediate32 = 37,
    kSm4FileIndexableTemp = 42,
    kSm4FileConstantBuffer = 43,
    kSm4FileCoverageMask = 47,
};

struct Sm4DestOperand {
    uint32_t firstIndex;
    uint32_t registerIndex;
    uint32_t file;
    uint32_t writeMask;
    uint32_t modifiers; // 1 saturate, 2 and 4 from opcode token bits 15 and 14
    uint32_t relative;
};

// Source flags.
enum : uint32_t {
    kSm4SourceRelative = 0x2,
    kSm4SourceFirstRelative = 0x4,
    kSm4SourceLastRelative = 0x8,
};
// Source modifiers.
enum : uint32_t {
    kSm4ModNone = 0,
    kSm4ModNegate = 1,
    kSm4ModAbs = 11,
    kSm4ModNegAbs = 12,
};

struct Sm4SourceOperand {
    uint32_t swizzle[4];
    uint32_t modifier;
    uint32_t immediate[4];
    uint32_t firstIndex;
    uint32_t registerIndex;
    uint32_t file;
    uint32_t cleared;
    uint32_t flags;
};

// Slots of the decoded record's sources: 0-4 the sources, s + 5 the
// relative index of source s's last index, s + 10 that of its first index
// when it has two, 15 a destination's.
inline constexpr uint32_t kSm4SourceSlots = 16;
inline constexpr uint32_t kSm4MaxSources = 5;
inline constexpr uint32_t kSm4DestRelativeSlot = 15;

struct Sm4DecodedInstr {
    uint32_t opcode;  // internal opcode
    uint32_t control; // opcode token bits 11-23
    Sm4DestOperand dest[2];
    uint32_t texelOffsets; // bits 9-20 of the last sample-controls token
    uint32_t flags;        // bit 0 cleared for every instruction
    Sm4SourceOperand source[kSm4SourceSlots];
    uint32_t valueA, valueB, sampleCount;
    uint32_t customClass;
    const uint32_t *immediatePayload;
    uint32_t immediateLength; // tokens
    uint32_t returnType;
    const Sm4OpcodeRow *row;
};

typedef void (*Sm4Visitor)(void *user, const Sm4DecodedInstr *instr);
// Writes the instruction's form at 'out' (at most 'room' tokens) and its
// token count into *written (preset to 0); E_OUTOFMEMORY when it would not
// fit (nothing written), any other failure ends the walk with it.
typedef HRESULT (*Sm4Rewriter)(void *user, const uint32_t *instr, uint32_t length, uint32_t *out,
                               uint32_t room, uint32_t *written, const Sm4DecodedInstr *decoded,
                               void *userData);

// Walks 'program' ('available' tokens held by the caller). Inspect mode
// (rewrite 0) calls the visitor (may be null: a check only) per instruction;
// rewrite mode the rewriter, into 'output' of *outputLength tokens.
// Custom data other than an immediate constant buffer is skipped, so a
// rewrite drops it.
HRESULT shaderWalkSm4Tokens(const uint32_t *program, uint32_t available, void *user, Sm4Visitor visitor,
                            uint32_t rewrite, uint32_t *output, uint32_t *outputLength, Sm4Rewriter rewriter,
                            void *userData);

// The operand decoders, each given the operand's first token and one past
// the instruction's last: the last token consumed, or null when the operand
// is malformed or runs past 'end'.
const uint32_t *shaderDecodeSm4Dest(const uint32_t *tokens, const uint32_t *end, Sm4DestOperand *dest,
                                    Sm4DecodedInstr *decoded, uint32_t controls, uint32_t kind);
const uint32_t *shaderDecodeSm4Source(const uint32_t *tokens, const uint32_t *end, Sm4DecodedInstr *decoded,
                                      uint32_t slot, uint32_t kind);

// The kind code of a version token, 0 for a program type above 2.
uint32_t shaderSm4Kind(uint32_t versionToken);
