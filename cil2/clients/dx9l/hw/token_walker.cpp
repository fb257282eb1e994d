// The Direct3D 9 token walker. The opcode table is the compiler's: its
// first 110 rows give each opcode's destination and source counts (the
// instruction set in rows 0-96, the driver's own opcodes in 98-109); rows
// without operands other than NOP, DCL and the definitions name no
// instruction and are refused.
#include "hw/token_walker.h"

#include <cstring>

#include "compiler/core/il.h"
#include "compiler/frontend/opcode_table.h"

namespace
{

// A bounded reader over the stream.
struct TokenReader {
    const uint32_t *at;
    const uint32_t *end;
    bool Next(uint32_t *token)
    {
        // At the end nothing advances and *token keeps its old value, so a caller must test the
        // result before using the token.
        if (at >= end)
            return false;
        *token = *at++;
        return true;
    }
};

// The type is split over the token: bits 28-30 give its low three bits and bits 11-12 become bits
// 3-4. For 0xA0000800 that is 2 | 8 = 10.
uint32_t RegisterType(uint32_t token)
{
    return (token >> 28 & 7) | (token >> 8 & 0x18);
}

void DecodeDest(uint32_t token, ShaderDestOperand *dest)
{
    // The caller has already consumed the dword; without bit 31 only the decoding is skipped, and
    // the operand keeps the zeros DecodeInstruction gave it.
    if (!(token & 0x80000000u))
        return;
    dest->number = token & 0x7FF;
    dest->type = RegisterType(token);
    dest->writeMask = token >> 16 & 0xF;
    dest->modifier = token >> 20 & 0xF;
    dest->shift = token >> 24 & 0xF;
    dest->relative = token >> 13 & 1;
}

void DecodeSource(uint32_t token, ShaderSourceOperand *source)
{
    if (!(token & 0x80000000u))
        return;
    source->number = token & 0x7FF;
    source->type = RegisterType(token);
    // Two bits per component, x lowest: 0xE4 in bits 16-23 gives 0, 1, 2, 3, the unchanged order.
    for (uint32_t c = 0; c < 4; c++)
        source->swizzle[c] = uint8_t(token >> (16 + 2 * c) & 3);
    source->modifier = token >> 24 & 0xF;
    source->relative = token >> 13 & 1;
}

constexpr uint32_t kSourceModifierNot = 0xD;

bool IsOperandless(uint32_t opcode)
{
    return opcode == 0 || opcode == kShaderOpDcl || opcode == kShaderOpDefb || opcode == kShaderOpDefi ||
           opcode == kShaderOpDef || opcode == kShaderOpSwizzleSkip;
}

// The operand counts of an opcode, or false for one the table does not name.
bool OpcodeRow(uint32_t opcode, uint32_t *dests, uint32_t *sources)
{
    const IlOpcodeInfo *row = nullptr;
    // The range test comes first, so the table is not asked for a row at or past
    // kShaderOpcodeRows.
    if (opcode >= kShaderOpcodeRows || FAILED(scDecodeOpcode(opcode, &row)) || !row)
        return false;
    *dests = row->dstCount;
    *sources = row->srcCount;
    // Operand-less rows other than those named above are holes of the table
    // (and flow instructions without operands, which carry a source count
    // of 0 but a flow flag).
    return *dests || *sources || row->isFlow || IsOperandless(opcode);
}

struct WalkShape {
    uint32_t version;
    uint32_t major;
    bool vertex;
};

// Decodes one instruction after its token. False for a stream that ends
// inside it or names what the record cannot hold.
bool DecodeInstruction(const WalkShape &shape, uint32_t token, TokenReader *reader, ShaderInstruction *ins)
{
    const uint32_t opcode = token & 0xFFFF;
    uint32_t dests = 0, sources = 0;
    if (!OpcodeRow(opcode, &dests, &sources))
        return false;
    // The walker reuses one record for the whole stream, so operands of the previous instruction
    // would otherwise show through.
    std::memset(ins, 0, sizeof *ins);
    ins->opcode = opcode;
    ins->control = token >> 16 & 0xFF;
    uint32_t operand = 0;
    switch (opcode) {
    case kShaderOpDcl:
        // The usage dword comes before the register, unlike the definitions below, where the
        // register is first.
        if (!reader->Next(&ins->usageToken) || !reader->Next(&operand))
            return false;
        ins->hasDest = 1;
        DecodeDest(operand, &ins->dest);
        return true;
    case kShaderOpDefb:
        if (!reader->Next(&operand) || !reader->Next(&ins->values[0]))
            return false;
        ins->hasDest = 1;
        DecodeDest(operand, &ins->dest);
        return true;
    case kShaderOpDefi:
    case kShaderOpDef:
        if (!reader->Next(&operand))
            return false;
        ins->hasDest = 1;
        DecodeDest(operand, &ins->dest);
        // Constants are stored raw. A negative float has bit 31 set and would pass for an operand
        // if it went through the decoders.
        for (uint32_t &value : ins->values)
            if (!reader->Next(&value))
                return false;
        return true;
    case kShaderOpSwizzleSkip:
        // Both dwords are stepped over undecoded; they show only in the length that
        // shaderWalkTokens records.
        return reader->Next(&operand) && reader->Next(&operand);
    default:
        break;
    }
    uint32_t used = 0; // operand dwords read so far
    if (dests) {
        if (!reader->Next(&operand))
            return false;
        used++;
        ins->hasDest = 1;
        DecodeDest(operand, &ins->dest);
        // Only vertex streams of major version 3 and up carry an address dword after a relative
        // destination. It is consumed to keep the reader aligned, and its content is not recorded.
        if (ins->dest.relative && shape.vertex && shape.major >= 3) {
            if (!reader->Next(&operand))
                return false;
            used++;
        }
    }
    ins->predicated = token >> 28 & 1;
    // The predicate dword sits between the destination and the sources, so it must be read here
    // for the sources to line up.
    if (ins->predicated) {
        if (!reader->Next(&operand))
            return false;
        ShaderSourceOperand predicate = {};
        DecodeSource(operand, &predicate);
        ins->predicate.number = predicate.number;
        ins->predicate.negate = predicate.modifier == kSourceModifierNot;
    }
    // The count is in dwords still to read, not in operands. The predicate is not part of 'used',
    // so it is taken off separately below.
    uint32_t count = scD3D9SourceCount(token, sources, shape.version, used);
    if (ins->predicated && count > 0)
        count--;
    // Earlier versions can set the relative bit with no dword following; expecting one there would
    // swallow the next operand.
    const bool relativeDword = shape.vertex ? shape.major >= 2 : shape.major >= 3;
    while (count > 0) {
        // The limit is tested before the slot is taken, so a fifth source is refused instead of
        // written past sources[3].
        if (ins->sourceCount == 4 || !reader->Next(&operand))
            return false;
        ShaderSourceOperand *source = &ins->sources[ins->sourceCount++];
        DecodeSource(operand, source);
        count--;
        // With three dwords counted and the first source relative, the source leaves 2, its
        // address dword leaves 1 and the second source leaves 0, giving two sources.
        if (source->relative && relativeDword) {
            // The address token is one of the counted dwords of 2.0 streams.
            if (!reader->Next(&operand))
                return false;
            if (shape.major >= 2 && count > 0)
                count--;
        }
    }
    return true;
}

} // namespace

HRESULT shaderWalkTokens(const uint32_t *tokens, uint32_t byteSize, void *user, ShaderInspectFn inspect,
                         bool copy, uint32_t *out, uint32_t *outDwords, ShaderRewriteFn rewrite,
                         void *rewriteContext)
{
    // Eight bytes are the version and end tokens, which is why the version read below needs no
    // check.
    if (!tokens || byteSize % 4 || byteSize < 8)
        return E_INVALIDARG;
    if (copy && (!out || !outDwords))
        return E_INVALIDARG;
    const uint32_t room = copy ? *outDwords : 0;
    uint32_t written = 0;
    const auto put = [&](const uint32_t *from, uint32_t dwords) {
        // 'written' never exceeds 'room', so the subtraction cannot wrap, whereas adding dwords to
        // written could.
        if (dwords > room - written)
            return false;
        std::memcpy(out + written, from, dwords * 4);
        written += dwords;
        return true;
    };
    TokenReader reader = {tokens, tokens + byteSize / 4};
    WalkShape shape = {};
    reader.Next(&shape.version);
    // 0xFFFE0300 gives major 3 and, from its upper half, a vertex shader; any other upper half is
    // treated as a pixel shader.
    shape.major = shape.version >> 8 & 0xFF;
    shape.vertex = shape.version >> 16 == 0xFFFE;
    if (copy && !put(tokens, 1))
        return E_OUTOFMEMORY;
    ShaderInstruction ins;
    for (;;) {
        // Taken before the token is read, so that the length and the copied range include the
        // token itself.
        const uint32_t *first = reader.at;
        uint32_t token = 0;
        if (!reader.Next(&token))
            return E_INVALIDARG; // no end token
        const uint32_t opcode = token & 0xFFFF;
        if (opcode == kShaderOpEnd)
            break;
        if (opcode == kShaderOpComment) {
            const uint32_t length = token >> 16 & 0x7FFF;
            // The length excludes the comment's own token. It is compared with what remains before
            // the reader moves, so 'at' cannot pass 'end'.
            if (length > uint32_t(reader.end - reader.at))
                return E_INVALIDARG;
            reader.at += length;
            continue;
        }
        // This marker lies outside the opcode table and must be handled before DecodeInstruction,
        // which would refuse it. The inspect callback does not see it.
        if (opcode == kShaderOpPhase) {
            if (copy && !put(first, 1))
                return E_OUTOFMEMORY;
            continue;
        }
        if (!DecodeInstruction(shape, token, &reader, &ins))
            return E_INVALIDARG;
        ins.dwords = uint32_t(reader.at - first);
        if (copy) {
            if (!rewrite) {
                if (!put(first, ins.dwords))
                    return E_OUTOFMEMORY;
                continue;
            }
            const uint32_t n = rewrite(rewriteContext, first, ins.dwords, out + written, room - written, &ins);
            // The callback's count is checked before it is added, which keeps 'written' within
            // 'room' for the next subtraction. A count of 0 drops the instruction.
            if (n > room - written)
                return E_OUTOFMEMORY;
            written += n;
        } else if (inspect) {
            const HRESULT status = inspect(user, &ins);
            if (FAILED(status))
                return status;
        }
    }
    // The loop leaves at the end token without copying it, so it is written here and needs one
    // dword of room. *outDwords changes only on success; after a failure it still holds the
    // capacity.
    if (copy) {
        const uint32_t end = kShaderEndToken;
        if (!put(&end, 1))
            return E_OUTOFMEMORY;
        *outDwords = written;
    }
    return S_OK;
}
