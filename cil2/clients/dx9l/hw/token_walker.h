#pragma once
// The one walker of Direct3D 9 shader token streams: shader creation, the
// front end and draw-time binding all read tokens through it. It either
// hands each instruction, decoded, to an inspect callback, or copies the
// stream (comments dropped, phase markers kept, the end token written) with
// a rewrite callback that may change each instruction on the way.
//
// Input policy: the tokens are the application's. Every read stops at the
// given size: a size that is not whole dwords or holds less than the
// version and end tokens, a stream without its end token, a comment,
// relative-address token, definition value or operand past the end, an
// unknown opcode or more sources than an instruction can have are all
// E_INVALIDARG, and nothing is read or written beyond either buffer.
#include <cstdint>

#include "d3dumddi.h"

struct ShaderDestOperand {
    uint32_t number;
    uint32_t type; // bits 28-30 of the token, bits 11-12 above them
    uint32_t writeMask;
    uint32_t modifier;
    uint32_t shift;
    uint32_t relative;
};

struct ShaderSourceOperand {
    uint32_t number;
    uint32_t type;
    uint8_t swizzle[4];
    uint32_t modifier;
    uint32_t relative;
};

struct ShaderPredicateOperand {
    uint32_t number;
    uint32_t negate; // the NOT modifier
};

// One decoded instruction. Fields of operands an instruction lacks, and of
// parameter tokens without bit 31, stay zero.
struct ShaderInstruction {
    uint32_t opcode;
    uint32_t control; // bits 16-23 of the instruction token
    uint32_t hasDest;
    ShaderDestOperand dest;
    uint32_t sourceCount;
    ShaderSourceOperand sources[4];
    uint32_t predicated;
    ShaderPredicateOperand predicate;
    uint32_t usageToken;   // DCL
    uint32_t values[4];    // DEF, DEFI (four), DEFB (one)
    uint32_t dwords;       // the instruction's dwords, its token included
};

// Token-stream opcodes the walker and its callers name.
enum : uint32_t {
    kShaderOpDcl = 31,
    kShaderOpDefb = 47,
    kShaderOpDefi = 48,
    kShaderOpTexld = 66,
    kShaderOpDef = 81,
    kShaderOpTexldl = 95,
    kShaderOpSwizzleSkip = 104,
    kShaderOpPhase = 0xFFFD,
    kShaderOpComment = 0xFFFE,
    kShaderOpEnd = 0xFFFF,
};
inline constexpr uint32_t kShaderEndToken = 0x0000FFFF;
// Rows of the walker's opcode table: the instruction set and the driver's own.
inline constexpr uint32_t kShaderOpcodeRows = 110;

// Inspect mode: a failure stops the walk and is its result.
typedef HRESULT (*ShaderInspectFn)(void *user, const ShaderInstruction *instruction);
// Copy mode: writes the instruction (first dword, dword count) at out, at
// most room dwords, and returns the dwords written; more than room fails
// the walk.
typedef uint32_t (*ShaderRewriteFn)(void *context, const uint32_t *first, uint32_t dwords, uint32_t *out,
                                    uint32_t room, const ShaderInstruction *instruction);

// Walks byteSize bytes of tokens. Inspect mode (copy false) calls inspect,
// when given, for every instruction. Copy mode writes at most *outDwords
// dwords to out (the instructions through rewrite, or unchanged without
// one) and returns the count in *outDwords. S_OK, E_INVALIDARG for a bad
// stream, E_OUTOFMEMORY when the copy does not fit, or the inspect
// callback's failure.
HRESULT shaderWalkTokens(const uint32_t *tokens, uint32_t byteSize, void *user, ShaderInspectFn inspect,
                         bool copy, uint32_t *out, uint32_t *outDwords, ShaderRewriteFn rewrite,
                         void *rewriteContext);

// Checks a stream without looking at its instructions.
inline HRESULT shaderCheckTokens(const uint32_t *tokens, uint32_t byteSize)
{
    return shaderWalkTokens(tokens, byteSize, nullptr, nullptr, false, nullptr, nullptr, nullptr, nullptr);
}
