#pragma once
// The JIT's compiler object for one variant: the prepared token stream
// (comments and no-ops gone, lengths in bits 24-27, instructions the variant
// does not need dropped), the decoding of one instruction into component
// addresses, the per-block liveness pass and what the declarations and the
// written outputs tell the output routine.
#include <cstddef>
#include <cstdint>
#include "os/os.h"
#include "vsjit/jit_records.h"

class CodeBuffer;

// Flag bits of a decoded instruction.
enum : uint32_t {
    kDecodedMask = 0xF,
    kDecodedNoCode = 0x400,
    kDecodedRelative0 = 0x800, // << source index
    kDecodedSaturate = 0x40000000,
    kDecodedAddressDest = 0x80000000,
};

// Relative-addressing kinds of a source.
enum : uint32_t { kRelNone = 0, kRelA0 = 1, kRelLoop = 2, kRelImmediate = 3 };

// Source modifiers as the generators read them.
enum : uint32_t { kModNegate = 1, kModAbs = 2 };

struct DecodedSource {
    uint32_t comp[4]; // addresses read for x, y, z, w (after the swizzle)
    uint32_t relKind;
    uint32_t modifier;
    uint32_t index; // a0: row of its selected component; aL: the loop register's number
    uint32_t regType;
    uint32_t swizzle;
    uint32_t swizzleByte;
    uint32_t regNumber;
    uint32_t indexType;
    uint32_t indexMask;
    uint32_t indexNumber;
};

struct DecodedInstruction {
    uint32_t opcode;
    uint32_t destAddress;
    uint32_t destType, destNumber;
    uint32_t flags;
    uint32_t setpCompare;
    uint32_t identity; // 0x5A5A5A5A XOR every token of the instruction
    uint32_t sourceCount;
    DecodedSource src[5];
    uint32_t live;
};

struct JitLiveEntry {
    uint32_t type, number, mask;
};

class JitCompiler
{
  public:
    static void *operator new(size_t size) noexcept { return osAllocObject(uint32_t(size)); }
    static void operator delete(void *block) { osFreeObject(block); }

    // Prepares the tokens for the variant; a refused stream leaves failure set.
    JitCompiler(const uint32_t *tokens, uint32_t tokenBytes, JitProgram *program, uint32_t variant,
                CodeBuffer *code);
    ~JitCompiler();
    JitCompiler(const JitCompiler &) = delete;
    JitCompiler &operator=(const JitCompiler &) = delete;

    CodeBuffer *code;
    uint32_t *work = nullptr; // the prepared stream, with its end token
    uint32_t workWords = 0;   // room of the working buffer
    uint32_t preparedWords = 0;
    uint32_t preparedUnits = 0; // words / 4
    void *scanner = nullptr;
    void *codeGen = nullptr;
    JitConstFile *constFile = nullptr;
    JitProgram *program = nullptr;
    ShaderIoInfo *io = nullptr;
    uint32_t variant = 0;
    bool vs30 = false;
    bool textureFetch = false;
    int32_t positionOutputs[2] = {-1, -1};
    JitLiveEntry *live = nullptr;
    uint32_t liveCount = 0, liveRoom = 0;
    uint32_t callTable[16] = {};
    uint32_t scratch[16] = {};
    uint32_t spills = 0; // values the code generator spilled
    // 0, or the code the compile answers (2 unsupported, 4 refused or out of memory).
    uint32_t failure = 0;

    uint32_t Version() const { return work ? work[0] : 0; }
    const uint32_t *PreparedEnd() const { return work + preparedWords; }
};

// 0, 2 or 4.
uint32_t jitCompile(JitCompiler *compiler);
// Size of the prepared stream in 16-byte units (0 when refused).
uint32_t jitPrepareTokens(JitCompiler *compiler, const uint32_t *tokens, uint32_t tokenBytes);
// Decodes the instruction at 'token' of the prepared stream; the next
// instruction, or null (and the compiler's failure set) when the instruction
// is malformed or names a register outside the context.
const uint32_t *jitDecodeInstruction(JitCompiler *compiler, DecodedInstruction *record,
                                     const uint32_t *token);
// Decodes every instruction from 'first' up to 'end' into an array that
// grows 32 records at a time (osAllocMem; the caller frees it). False on a
// refused instruction or no memory.
bool jitDecodeRange(JitCompiler *compiler, const uint32_t *first, const uint32_t *end,
                    DecodedInstruction **out, uint32_t *count);
// Decodes an instruction the JIT made itself (outside the prepared stream),
// bounded by its own words.
bool jitDecodeOwn(JitCompiler *compiler, DecodedInstruction *record, const uint32_t *instruction, uint32_t words);
void jitLiveness(JitCompiler *compiler, DecodedInstruction *instructions, uint32_t count, bool enable);
// Fills ShaderIoInfo and the vs_3_0 output tables; the compile code (0, 2, 4).
uint32_t jitCollectDeclarations(JitCompiler *compiler, const uint32_t *stream, const uint32_t *end);
uint32_t jitNoteDeclaration(JitCompiler *compiler, const uint32_t *instruction);
void jitNoteOutputWrite(JitCompiler *compiler, const DecodedInstruction *record);
uint32_t jitRemapOutput(const JitProgram *program, uint32_t address);

// Register type of a parameter token (types 11-13 count as constants) and its number
// (plus 2,048, 4,096 or 6,144 for those).
uint32_t jitRegType(uint32_t token);
uint32_t jitRegNumber(uint32_t token);
uint32_t jitInstructionHash(const uint32_t *instruction, uint32_t words);
// Length in tokens of a vs_1_x instruction (0: unknown).
uint32_t jitInstructionLength(uint32_t opcode);
uint32_t jitSourceCount(uint32_t opcode, uint32_t version);
void jitReverseWords(uint32_t *words, uint32_t count);
// Context offset or constant address of a register; false when the register lies outside the context's room.
bool jitRegisterAddress(const JitCompiler *compiler, uint32_t type, uint32_t number, uint32_t *address);
