// Token preparation, instruction decoding, the per-block liveness pass and
// the declarations of a vertex shader, for one variant of the JIT.
//
// Application tokens are untrusted: every walk is bounded by the stream's
// byte size, and an instruction that runs past the end, a missing end token
// or an operand outside the register context refuses the stream (4).
#include "vsjit/jit_compiler.h"
#include "vsjit/codegen.h"
#include "vsjit/ir_nodes.h"

#include <cstring>
#include "vsjit/code_buffer.h"
#include "vsjit/jit.h"
#include "vsjit/jit_runtime.h"

namespace
{

// Reduces a vertex shader to what one variant needs, checks it, and turns its instructions into
// records with component addresses. The JitCompiler constructor prepares the tokens into its own
// buffer, decodes them once as a check and gathers the declarations; jitCompile then generates
// code from that buffer. Instructions are decoded again by range, and jitLiveness walks such
// records backwards to mark dead ones. The variants of a shader share the program's io, run and
// remap data. An error is kept in the compiler's failure field, which jitCompile turns into its
// result.
constexpr uint32_t kTagJitTokens = osTag("DQx1");
constexpr uint32_t kEndToken = 0x0000FFFF;
constexpr uint32_t kVersion20 = 0xFFFE0200, kVersion30 = 0xFFFE0300;

// Context offsets of the register files.
constexpr uint32_t kCtxInputs = 2112, kCtxA0 = 2048, kCtxRastOut = 3136, kCtxAttrOut = 3456,
                   kCtxColour2 = 3584, kCtxTexOut = 3712, kCtxRelScratch = 4736, kCtxPredicate = 4800;

// Register types as jitRegType assembles them from two fields of a token: 0xB00F1000 has 3 in bits
// 28-30 and 2 in bits 11-12, which gives 3 + 2 * 8 = 19, the predicate. Type 6 covers the oT
// registers below 3.0 and the o registers of 3.0.
enum : uint32_t {
    kTypeTemp = 0,
    kTypeInput = 1,
    kTypeConst = 2,
    kTypeAddr = 3,
    kTypeRastOut = 4,
    kTypeAttrOut = 5,
    kTypeTexOut = 6,
    kTypeConstInt = 7,
    kTypeLoop = 15,
    kTypePredicate = 19,
};

enum : uint32_t {
    kOpNop = 0,
    kOpMov = 1,
    kOpSub = 3,
    kOpRcp = 6,
    kOpRsq = 7,
    kOpExp = 14,
    kOpLog = 15,
    kOpM4x4 = 20,
    kOpM4x3 = 21,
    kOpM3x4 = 22,
    kOpM3x3 = 23,
    kOpM3x2 = 24,
    kOpRet = 28,
    kOpDcl = 31,
    kOpSinCos = 37,
    kOpDefB = 47,
    kOpDefI = 48,
    kOpExpp = 78,
    kOpLogp = 79,
    kOpDef = 81,
    kOpSetp = 94,
    kOpTexldl = 95,
    kOpSwz = 104,
};

bool IsComment(uint32_t token)
{
    return (token & 0xFFFF) == 0xFFFE;
}

// The length includes the comment token itself and so is at least 1, which keeps a walk moving.
// For example, 0x0005FFFE covers 6 words.
uint32_t CommentWords(uint32_t token)
{
    return ((token >> 16) & 0x7FFF) + 1;
}

// The opcodes decoded into component addresses.
bool IsDecoded(uint32_t op)
{
    if ((op >= 1 && op <= 24) || (op >= 32 && op <= 37) || (op >= 44 && op <= 46) || (op >= 64 && op <= 80) ||
        (op >= 82 && op <= 96))
        return true;
    // These opcodes are accepted only while the extension switch is on. Otherwise they get a
    // record without code.
    return jitExtendedOpcodes && ((op >= 101 && op <= 104) || op == 107);
}

// Instructions whose first parameter is a destination register.
bool HasDestination(uint32_t op)
{
    // 44, 45 and 96 are breaks: they are decoded, but their first parameter, if they have one, is
    // not a destination.
    return IsDecoded(op) && op != 44 && op != 45 && op != 96;
}

// Flow control: a vs_3_0 stream with any of it keeps every instruction.
bool IsFlowControl(uint32_t op)
{
    // ret is left out on purpose, so that a straight-line shader that ends in ret still counts as
    // straight-line.
    return (op >= 25 && op <= 30 && op != kOpRet) || (op >= 38 && op <= 45) || op == 96;
}

// Source tokens the backward pass examines, -1 for instructions without a destination.
int32_t BackwardSources(uint32_t op)
{
    // clang-format off
    switch (op) {
    case 1: case 6: case 7: case 14: case 15: case 16: case 19: case 35: case 36: case 46: case 78:
    case 79: case 91: case 92: case 97: case 101: case 103: case 105: case 106: case 107: case 109:
        return 1;
    case 2: case 3: case 5: case 8: case 9: case 10: case 11: case 12: case 13: case 17: case 20: case 21:
    case 22: case 23: case 24: case 32: case 33: case 34: case 94: case 95: case 102: case 111:
        return 2;
    case 4: case 18: case 37: case 80: case 88: case 90: case 98: case 99: case 100:
        return 3;
    case 93: case 108:
        return 4;
    case 104: case 113:
        return 0;
    default:
        // Such an instruction survives the backward pass only if it is in that pass's fixed list
        // of definitions, declarations and ret.
        return -1;
    }
    // clang-format on
}

uint32_t Popcount4(uint32_t mask)
{
    return (mask & 1) + ((mask >> 1) & 1) + ((mask >> 2) & 1) + ((mask >> 3) & 1);
}

// Bounded writes into the working buffer.
struct Writer {
    uint32_t *base;
    uint32_t room;
    uint32_t n = 0;
    // Once set it stays set, and n stops at room. A walk can therefore go on writing and its
    // caller tests for overflow once at the end.
    bool overflow = false;
    void Put(uint32_t w)
    {
        if (n < room)
            base[n++] = w;
        else
            overflow = true;
    }
};

// One instruction of the application stream: its start and length in
// words, or a comment; false at a malformed or missing token.
struct Walk {
    const uint32_t *t;
    uint32_t words;
    // Decides where lengths come from: a table by opcode below 2.0, the instruction token itself
    // from 2.0 on.
    uint32_t version;
    // Word 0 is the version token.
    uint32_t pos = 1;
    bool bad = false;
    // When Next returns false exactly one of bad and atEnd is set, so a caller can tell a complete
    // stream from a broken one.
    bool atEnd = false;

    // Steps to the next instruction (comments skipped); false at the end token or when malformed.
    bool Next(uint32_t *at, uint32_t *len)
    {
        for (;;) {
            // Reaching the last word without an end token means the stream is malformed. This test
            // comes before the read of t[pos].
            if (pos >= words) {
                bad = true; // no end token
                return false;
            }
            const uint32_t tok = t[pos];
            if (tok == kEndToken) {
                atEnd = true;
                return false;
            }
            if (IsComment(tok)) {
                const uint32_t n = CommentWords(tok);
                // pos is below words here, so the subtraction cannot wrap. With 6 words, pos 4 and
                // a comment of 6 words, 6 > 2 refuses the stream.
                if (n > words - pos) {
                    bad = true;
                    return false;
                }
                pos += n;
                continue;
            }
            uint32_t n;
            if (version < kVersion20)
                n = jitInstructionLength(tok & 0xFFFF);
            else
                n = ((tok >> 24) & 0xF) + 1;
            // A length of 0 means an opcode the table does not know. Accepting it would leave pos
            // where it is and the walk would never end.
            if (n == 0 || n > words - pos) {
                bad = true;
                return false;
            }
            *at = pos;
            *len = n;
            pos += n;
            return true;
        }
    }
};

bool PositionRegister(const JitCompiler *c, uint32_t number)
{
    // A POSITION index without a declaration holds a negative number, which no register number
    // equals.
    return int32_t(number) == c->positionOutputs[0] || int32_t(number) == c->positionOutputs[1];
}

// Whether the forward walk keeps an instruction for the variant.
bool ForwardKeeps(const JitCompiler *c, const uint32_t *ins, uint32_t len)
{
    const uint32_t op = ins[0] & 0xFFFF;
    // Instructions without a destination, among them declarations, definitions and flow control,
    // are kept for each variant.
    if (c->variant == 0 || len < 2 || !HasDestination(op))
        return true;
    const uint32_t type = jitRegType(ins[1]), number = ins[1] & 0x7FF;
    const bool relative = (ins[1] >> 13) & 1;
    if (c->vs30) {
        // A relatively addressed output is known only at run time and may be the position, so its
        // write is kept. Writes to temporaries are kept as well.
        if (type != kTypeTexOut || relative)
            return true;
        return c->variant == 1 ? PositionRegister(c, number) : !PositionRegister(c, number);
    }
    // Drops fog, point size, colours and texture coordinates, but keeps writes to temporaries
    // without asking whether the position uses them.
    if (c->variant == 1)
        return !((type == kTypeRastOut && number >= 1) || type == kTypeAttrOut || type == kTypeTexOut);
    return !(type == kTypeRastOut && number == 0);
}

// The vs_3_0 POSITION outputs (usage 0, index 0 or 1).
void FindPositionOutputs(JitCompiler *c, const uint32_t *t, uint32_t words)
{
    Walk w{t, words, c->Version()};
    uint32_t at, len;
    // A malformed stream simply ends this walk. The preparation that follows goes over the same
    // tokens and refuses it.
    while (w.Next(&at, &len)) {
        // The length is tested before the two parameter words are read.
        if ((t[at] & 0xFFFF) != kOpDcl || len < 3)
            continue;
        const uint32_t usage = t[at + 1], reg = t[at + 2];
        const uint32_t index = (usage >> 16) & 0xF;
        // For "dcl 0x0, o2" usage and index are 0 and the register is o2, so positionOutputs[0]
        // becomes 2.
        if (jitRegType(reg) == kTypeTexOut && (usage & 0xF) == 0 && index <= 1)
            c->positionOutputs[index] = int32_t(reg & 0x7FF);
    }
}

bool HasFlowControl(const uint32_t *t, uint32_t words, uint32_t version)
{
    Walk w{t, words, version};
    uint32_t at, len;
    // A broken stream counts as having no flow control here, and the backward pass then refuses
    // it.
    while (w.Next(&at, &len))
        if (IsFlowControl(t[at] & 0xFFFF))
            return true;
    return false;
}

// The forward walk: comments and no-ops dropped, vs_1_x lengths written into
// bits 24-27, and the writes the variant does not need left out.
bool PrepareForward(JitCompiler *c, const uint32_t *t, uint32_t words, Writer *out)
{
    Walk w{t, words, c->Version()};
    uint32_t at, len;
    while (w.Next(&at, &len)) {
        const uint32_t op = t[at] & 0xFFFF;
        if (op == kOpNop || !ForwardKeeps(c, t + at, len))
            continue;
        // Noted only for instructions that are kept, so a fetch left out for this variant does not
        // make it unsupported.
        if (c->vs30 && op == kOpTexldl)
            c->textureFetch = true;
        uint32_t head = t[at];
        // A vs_1_x add of 4 words gets 3 in bits 24-27. From here on InstructionWords reads
        // lengths the same way for each version.
        if (c->Version() < kVersion20)
            head = (head & ~0x0F000000u) | (len - 1) << 24;
        out->Put(head);
        for (uint32_t i = 1; i < len; i++)
            out->Put(t[at + i]);
    }
    // The end token is not copied here; jitPrepareTokens appends it.
    return !w.bad && w.atEnd;
}

// The backward pass of straight-line vs_3_0 streams: for the position-only
// variant only what feeds the POSITION outputs is kept.
bool PrepareBackward(JitCompiler *c, const uint32_t *t, uint32_t words, Writer *out)
{
    uint32_t *starts = nullptr;
    // Two 32-bit numbers for each word of the stream: an instruction takes at least one word, so
    // the list cannot overflow.
    if (osAllocMem(words * 8, kTagJitTokens, reinterpret_cast<void **>(&starts)) != kOsOk)
        return false;
    uint32_t count = 0;
    Walk w{t, words, c->Version()};
    uint32_t at, len;
    // Instruction boundaries can only be found from the front, so a forward walk records them
    // before the pass goes backwards.
    while (w.Next(&at, &len)) {
        starts[2 * count] = at;
        starts[2 * count + 1] = len;
        count++;
    }
    if (w.bad || !w.atEnd) {
        osFreeMem(starts);
        return false;
    }
    // Temporaries read by instructions kept so far. Bits are set and never cleared, so an earlier
    // write to a register may be kept needlessly, but a needed one is not lost.
    uint32_t liveTemps = 0;
    bool a0Read = false, aLRead = false, p0Read = false;
    // Output from here on is in reverse order. The version token in front of it must stay in
    // place.
    const uint32_t first = out->n;
    for (uint32_t k = count; k-- > 0;) {
        const uint32_t *ins = t + starts[2 * k];
        const uint32_t n = starts[2 * k + 1];
        const uint32_t op = ins[0] & 0xFFFF;
        // Opcode 0 is nop, which is dropped here as in the forward walk.
        if (op < 1 || op > 113)
            continue;
        // Constants, declarations and ret are kept whatever the variant, since they are not found
        // by following register reads.
        bool keep = op == kOpDef || op == kOpDefI || op == kOpDefB || op == kOpDcl || op == kOpRet;
        const int32_t sources = BackwardSources(op);
        if (!keep && sources >= 0 && n >= 2) {
            const uint32_t dest = ins[1];
            const uint32_t type = jitRegType(dest), number = dest & 0x7FF;
            if (c->variant == 0)
                keep = true;
            else if (c->variant == 1)
                keep = (type == kTypeTexOut && PositionRegister(c, number)) ||
                       ((type == kTypeTemp || type == 16) && ((liveTemps >> (number % 32)) & 1)) ||
                       (type == kTypeAddr && a0Read) || (type == kTypeLoop && aLRead) ||
                       (type == kTypePredicate && p0Read);
            // The full variant keeps each instruction that has a destination, so only the
            // position-only variant has to track what is read.
            if (keep && c->variant == 1) {
                // What the kept instruction reads: its sources (and their
                // relative tokens) and the predicate guarding it.
                uint32_t p = 2;
                if ((dest >> 13) & 1)
                    p++;
                // The predicate token follows the destination and its relative token, ahead of the
                // sources. Skipping it keeps the source positions right, and the flag keeps the
                // setp that computes it.
                if ((ins[0] >> 28) & 1) {
                    p++;
                    p0Read = true;
                }
                auto mark = [&](uint32_t token) {
                    const uint32_t ty = jitRegType(token);
                    // The modulo keeps the shift within 32 bits, because register numbers have not
                    // been checked at this point.
                    if (ty == kTypeTemp || ty == 16)
                        liveTemps |= 1u << ((token & 0x7FF) % 32);
                    else if (ty == kTypeAddr)
                        a0Read = true;
                    else if (ty == kTypeLoop)
                        aLRead = true;
                    else if (ty == kTypePredicate)
                        p0Read = true;
                };
                for (int32_t s = 0; s < sources && p < n; s++) {
                    const uint32_t token = ins[p++];
                    mark(token);
                    // An index register counts as read too: c0[a0.x] in a kept mul keeps the
                    // earlier mova to a0.x.
                    if (((token >> 13) & 1) && p < n)
                        mark(ins[p++]);
                }
            }
        }
        if (!keep)
            continue;
        if (op == kOpTexldl)
            c->textureFetch = true;
        // The words of an instruction are written last to first, so a single reversal at the end
        // restores both their order and that of the instructions: b1 b0 a1 a0 becomes a0 a1 b0 b1.
        for (uint32_t i = n; i-- > 0;)
            out->Put(ins[i]);
    }
    osFreeMem(starts);
    // After an overflow the order no longer matters, because jitPrepareTokens refuses the stream.
    if (!out->overflow)
        jitReverseWords(out->base + first, out->n - first);
    return true;
}

bool IsVertexVersion(uint32_t version)
{
    // Takes versions 1.0 up to the last 3.x token. Pixel shader tokens begin with 0xFFFF and fall
    // outside the range.
    return version >= 0xFFFE0100 && version <= 0xFFFE03FF;
}

uint32_t SelectorOf(uint32_t swizzle, uint32_t c)
{
    // Each selector is two bits, x first. In 0xE4, the plain .xyzw, component 1 gives (0xE4 >> 2)
    // & 3 = 1, which is y.
    return (swizzle >> (2 * c)) & 3;
}

// One source of an instruction from 'p' (the source token), bounded by 'end'.
bool DecodeSource(JitCompiler *c, DecodedInstruction *r, uint32_t i, const uint32_t *&p, const uint32_t *end)
{
    if (p >= end)
        return false;
    const uint32_t token = *p++;
    DecodedSource &s = r->src[i];
    if (r->opcode == kOpSwz && i == 1) {
        // Opcode 104's second operand is its selector word, not a register.
        s.relKind = kRelImmediate;
        // The raw word is stored as the register number, and kRelImmediate tells jitLiveness not
        // to take it for a register.
        s.regNumber = token;
        return true;
    }
    // Parameter tokens have bit 31 set. A word without it is not an operand.
    if (!(token >> 31))
        return false;
    s.regType = jitRegType(token);
    s.regNumber = jitRegNumber(token);
    s.swizzle = (token >> 16) & 0xFF;
    s.swizzleByte = s.swizzle;
    const uint32_t mod = (token >> 24) & 0xF;
    s.modifier = mod == 1 ? kModNegate : mod == 11 ? kModAbs : mod == 12 ? (kModAbs | kModNegate) : 0;
    uint32_t base;
    if (!jitRegisterAddress(c, s.regType, s.regNumber, &base))
        return false;
    if ((token >> 13) & 1) {
        // Relative addressing reaches constants and (vs_3_0) inputs only.
        if (s.regType != kTypeConst && !(s.regType == kTypeInput && c->vs30))
            return false;
        // One flag for each source position, so the record shows which operands need an index
        // without a look into the sources.
        r->flags |= kDecodedRelative0 << i;
        // Versions below 2.0 carry no index token: the index is a0.x by definition, and nothing
        // more is consumed.
        if (c->Version() < kVersion20) {
            s.relKind = kRelA0;
            s.indexType = kTypeAddr;
            s.indexNumber = 0;
            s.indexMask = 1;
            s.index = kCtxA0;
        } else {
            if (p >= end)
                return false;
            const uint32_t rel = *p++;
            const uint32_t relType = jitRegType(rel);
            if ((rel & 0x7FF) != 0)
                return false;
            if (relType == kTypeLoop) {
                // aL has no row in the a0 register, so index and mask stay 0 and liveness tracks
                // nothing for it.
                s.relKind = kRelLoop;
                s.indexType = kTypeLoop;
                s.indexMask = 0;
                s.index = 0;
            } else if (relType == kTypeAddr) {
                // Only the first selector of the index token counts. For a0.y it is 1, which gives
                // mask 2 and address 2048 + 16.
                const uint32_t comp = (rel >> 16) & 3;
                s.relKind = kRelA0;
                s.indexType = kTypeAddr;
                s.indexMask = 1u << comp;
                s.index = kCtxA0 + 16 * comp;
            } else {
                return false;
            }
        }
    }
    // A component takes 16 bytes and a register 64. For c3.wzyx, component 0 is at the base of c0
    // + 192 + 48.
    for (uint32_t k = 0; k < 4; k++)
        s.comp[k] = base + 16 * SelectorOf(s.swizzle, k);
    return true;
}

bool DecodeInto(JitCompiler *c, DecodedInstruction *r, const uint32_t *ins, uint32_t len)
{
    // Clearing the record first means an instruction without code has live 0 and no sources, so
    // later passes can skip it.
    std::memset(r, 0, sizeof(*r));
    r->opcode = ins[0] & 0xFFFF;
    r->identity = jitInstructionHash(ins, len);
    if (!IsDecoded(r->opcode)) {
        r->flags = kDecodedNoCode;
        return true;
    }
    const uint32_t version = c->Version();
    r->setpCompare = (ins[0] >> 16) & 7;
    // Codes 1 to 6 are the comparisons. 0 and 7 name none, so there is nothing to generate for
    // them.
    if (r->opcode == kOpSetp && (r->setpCompare == 0 || r->setpCompare == 7))
        return false;
    // An instruction counts as live until jitLiveness finds its result unused.
    r->live = 1;
    const uint32_t *p = ins + 1, *end = ins + len;
    if (HasDestination(r->opcode)) {
        if (p >= end || !(*p >> 31))
            return false;
        const uint32_t dest = *p++;
        r->destType = jitRegType(dest);
        r->destNumber = jitRegNumber(dest);
        if (!jitRegisterAddress(c, r->destType, r->destNumber, &r->destAddress))
            return false;
        // Destinations are registers of the context, never constants.
        if (r->destType == kTypeConst || r->destType == kTypeConstInt || r->destType == kTypeInput)
            return false;
        if (r->destType == kTypeAddr)
            r->flags |= kDecodedAddressDest;
        if (((dest >> 20) & 0xF) & 1)
            r->flags |= kDecodedSaturate;
        // The write mask goes into the low four flag bits, x lowest, where kDecodedMask picks it
        // up.
        r->flags |= (dest >> 16) & 0xF;
        // Below 3.0 outputs have no declarations, so the writes themselves describe them. Decoding
        // an instruction again is harmless, because the notes only set flags and raise counts.
        if (version < kVersion30)
            jitNoteOutputWrite(c, r);
        if ((dest >> 13) & 1) {
            // Only vs_3_0 outputs are indexed, through aL.
            if (!c->vs30 || r->destType != kTypeTexOut || p >= end || jitRegType(*p) != kTypeLoop)
                return false;
            // The real target depends on aL at run time, so the record writes to a scratch
            // register instead. The range check above has covered only the register number given
            // in the token.
            r->destAddress = kCtxRelScratch;
            p++;
        }
        // Bit 28 marks a predicated instruction. Its predicate token has to be consumed here, or
        // it would be decoded as the first source.
        if ((ins[0] >> 28) & 1) {
            if (p >= end || jitRegType(*p) != kTypePredicate)
                return false;
            p++;
        }
    }
    r->sourceCount = jitSourceCount(r->opcode, version);
    for (uint32_t i = 0; i < r->sourceCount; i++)
        if (!DecodeSource(c, r, i, p, end))
            return false;
    switch (r->opcode) {
    case kOpRcp:
    case kOpRsq:
    case kOpExp:
    case kOpLog:
    case kOpSinCos:
    case kOpExpp:
    case kOpLogp: {
        // The replicate form: every component reads the w selector.
        DecodedSource &s = r->src[0];
        // Replaces the swizzle by four copies of w's selector so that it agrees with the
        // addresses. Selector 1 gives 0x55, which is .yyyy.
        const uint32_t w = SelectorOf(s.swizzle, 3);
        for (uint32_t k = 0; k < 3; k++)
            s.comp[k] = s.comp[3];
        s.swizzle = s.swizzleByte = w * 0x55;
        break;
    }
    default:
        break;
    }
    return true;
}

uint32_t InstructionWords(const uint32_t *ins)
{
    // This holds for vs_1_x as well, but only on the prepared stream, where the lengths have been
    // written into bits 24-27.
    return IsComment(*ins) ? CommentWords(*ins) : ((*ins >> 24) & 0xF) + 1;
}

// Every instruction of the prepared stream decodes, every declaration is
// taken: what the code generator will later decode is known to be sound.
// The operands of flow control, which its nodes make addresses of: each a
// register inside the context's room, a boolean or integer constant, aL or
// a label.
bool FlowOperandsFit(const JitCompiler *c, const uint32_t *ins, uint32_t len)
{
    const uint32_t op = ins[0] & 0xFFFF;
    // Other instructions have had their operands checked by DecodeInto.
    if (!IsFlowControl(op) && op != kOpRet)
        return true;
    for (uint32_t i = 1; i < len; i++) {
        const uint32_t token = ins[i], type = jitRegType(token), number = jitRegNumber(token);
        uint32_t address;
        if (!(token >> 31))
            return false;
        switch (type) {
        case 14: // boolean constant
            if (number >= kJitBoolConsts)
                return false;
            break;
        case kTypeLoop:
            // There is just one loop register, so another number is refused.
            if (number != 0)
                return false;
            break;
        case 18: // label
            break;
        default:
            // The address itself is not needed, only whether the register has one. Samplers have
            // none and are refused here.
            if (!jitRegisterAddress(c, type, number, &address))
                return false;
            break;
        }
    }
    return true;
}

uint32_t CheckPrepared(JitCompiler *c)
{
    // Starts after the version token and stops before the end token.
    const uint32_t *p = c->work + 1, *end = c->PreparedEnd() - 1;
    // The records are thrown away. What counts is the refusal and, below 3.0, the output notes
    // that decoding leaves in io.
    DecodedInstruction scratch;
    while (p < end) {
        const uint32_t n = InstructionWords(p);
        if (n > uint32_t(end - p))
            return kJitFailed;
        if (!DecodeInto(c, &scratch, p, n) || !FlowOperandsFit(c, p, n))
            return kJitFailed;
        p += n;
    }
    return kJitOk;
}

bool AddRemapPair(JitProgram *program, uint32_t fixed, uint32_t source)
{
    // A fixed component has at most one source. If two declarations claim the same one, the later
    // replaces the earlier.
    for (JitRemapNode *node = program->remap; node; node = node->next)
        if (node->fixedComponent == fixed) {
            node->sourceComponent = source;
            return true;
        }
    JitRemapNode *node = nullptr;
    if (osAllocMem(sizeof(JitRemapNode), kTagJitTokens, reinterpret_cast<void **>(&node)) != kOsOk)
        return false;
    node->fixedComponent = fixed;
    node->sourceComponent = source;
    node->next = program->remap;
    // The new node goes to the front of the list and belongs to the program, not to the compiler.
    program->remap = node;
    return true;
}

// Live-set entries of the liveness pass.
JitLiveEntry *FindLive(JitCompiler *c, uint32_t type, uint32_t number)
{
    for (uint32_t i = 0; i < c->liveCount; i++)
        if (c->live[i].type == type && c->live[i].number == number)
            return &c->live[i];
    return nullptr;
}

void AddLive(JitCompiler *c, uint32_t type, uint32_t number, uint32_t mask)
{
    // Entries with an empty mask are never stored, so finding an entry means that some component
    // is live.
    if (mask == 0)
        return;
    if (JitLiveEntry *e = FindLive(c, type, number)) {
        e->mask |= mask;
        return;
    }
    // Growing moves the array, so a pointer from FindLive must not be used after a call to
    // AddLive.
    if (c->liveCount == c->liveRoom) {
        const uint32_t room = c->liveRoom ? 2 * c->liveRoom : 32;
        JitLiveEntry *grown = nullptr;
        if (osAllocMem(room * sizeof(JitLiveEntry), kTagJitTokens, reinterpret_cast<void **>(&grown)) != kOsOk) {
            // The entry is lost, but the failure remains recorded in the compiler.
            c->failure = kJitFailed;
            return;
        }
        if (c->live) {
            std::memcpy(grown, c->live, c->liveCount * sizeof(JitLiveEntry));
            osFreeMem(c->live);
        }
        c->live = grown;
        c->liveRoom = room;
    }
    c->live[c->liveCount++] = {type, number, mask};
}

// Fills the gap with the last entry. Lookups go by type and number, so the order of the entries
// does not matter. The pointer must come from this compiler's live array.
void RemoveLive(JitCompiler *c, JitLiveEntry *e)
{
    *e = c->live[--c->liveCount];
}

// Matrix rows beyond the first: dp3 or dp4 rows that read the next registers.
uint32_t MatrixExtraRows(uint32_t op)
{
    // clang-format off
    switch (op) {
    case kOpM4x4: case kOpM3x4:
        return 3;
    case kOpM4x3: case kOpM3x3:
        return 2;
    case kOpM3x2:
        return 1;
    default:
        return 0;
    }
    // clang-format on
}

// Components an instruction reads of its sources, given the live written ones.
uint32_t ComponentsRead(uint32_t op, uint32_t liveWritten)
{
    // clang-format off
    switch (op) {
    // Products over three components read xyz of their sources however few components they write:
    // dp3 r1.x still needs x, y and z.
    case 8: case kOpM3x4: case kOpM3x3: case kOpM3x2:
        return 0x7;
    case 9: case 16: case kOpM4x4: case kOpM4x3: case 33: case 36:
        return 0xF;
    default:
        // Componentwise instructions read only what is needed of their result, so a component that
        // nobody uses does not keep its source alive.
        return liveWritten;
    }
    // clang-format on
}

bool LivenessOpcode(uint32_t op)
{
    return (op >= 1 && op <= 24) || (op >= 32 && op <= 37) || (op >= 44 && op <= 46) ||
           (op >= 64 && op <= 80) || (op >= 82 && op <= 96) || (op >= 101 && op <= 104) || op == 107;
}

} // namespace

// ---- Helpers ----------------------------------------------------------------------

uint32_t jitRegType(uint32_t token)
{
    // The type is split over bits 28-30 and bits 11-12. Types 11 to 13 are further banks of float
    // constants and are reported as the plain constant type.
    const uint32_t type = ((token >> 28) & 7) | ((token >> 11) & 3) << 3;
    return type >= 11 && type <= 13 ? kTypeConst : type;
}

uint32_t jitRegNumber(uint32_t token)
{
    const uint32_t type = ((token >> 28) & 7) | ((token >> 11) & 3) << 3;
    const uint32_t number = token & 0x7FF;
    // Each further bank starts 2048 registers after the one before: register 5 of type 11 is
    // constant 2053.
    return type >= 11 && type <= 13 ? number + 2048 * (type - 10) : number;
}

uint32_t jitInstructionHash(const uint32_t *instruction, uint32_t words)
{
    // An XOR over the words ignores their order, so equal hashes do not prove that two
    // instructions are equal.
    uint32_t hash = 0x5A5A5A5A;
    for (uint32_t i = 0; i < words; i++)
        hash ^= instruction[i];
    return hash;
}

uint32_t jitInstructionLength(uint32_t opcode)
{
    // clang-format off
    switch (opcode) {
    // Lengths count the instruction token itself, for versions that do not store them in the
    // stream. A result of 0 means unknown and makes Walk refuse the stream.
    case 0: case 238: case 0xFFFF:
        return 1;
    case 1: case 6: case 7: case 14: case 15: case 16: case 19: case 31: case 78: case 79:
        return 3;
    case 101: case 103:
        return jitExtendedOpcodes ? 3 : 0;
    case 2: case 3: case 5: case 8: case 9: case 10: case 11: case 12: case 13: case 17: case 20: case 21:
    case 22: case 23: case 24:
        return 4;
    case 102: case 104: case 107:
        return jitExtendedOpcodes ? 4 : 0;
    case 4:
        return 5;
    case 81:
        return 6;
    default:
        return 0;
    }
    // clang-format on
}

uint32_t jitSourceCount(uint32_t op, uint32_t version)
{
    // clang-format off
    switch (op) {
    case 1: case 6: case 7: case 14: case 15: case 16: case 19: case 35: case 36: case 46: case 78:
    case 79:
        return 1;
    case 101: case 103:
        return jitExtendedOpcodes ? 1 : 0;
    case 37:
        // Below 3.0 sincos carries two further constant operands, which have to be decoded as
        // sources as well.
        return version >= kVersion30 ? 1 : 3;
    case 2: case 3: case 5: case 8: case 9: case 10: case 11: case 12: case 13: case 17: case 20: case 21:
    case 22: case 23: case 24: case 32: case 33: case 94:
        return 2;
    case 102: case 104: case 107:
        return jitExtendedOpcodes ? 2 : 0;
    case 4: case 18: case 34:
        return 3;
    default:
        return 0;
    }
    // clang-format on
}

void jitReverseWords(uint32_t *words, uint32_t count)
{
    // j is one past the last word. Comparing i + 1 with j keeps counts of 0 and 1 from touching
    // memory and avoids an unsigned wrap.
    for (uint32_t i = 0, j = count; i + 1 < j; i++, j--) {
        const uint32_t t = words[i];
        words[i] = words[j - 1];
        words[j - 1] = t;
    }
}

bool jitRegisterAddress(const JitCompiler *compiler, uint32_t type, uint32_t n, uint32_t *address)
{
    // Registers of the context give an offset into it, constants an absolute 32-bit address in the
    // constant file. The address may be written even when the number is out of range, so it has a
    // meaning only if the result is true.
    switch (type) {
    case kTypeTemp:
        *address = 64 * n;
        return n < 32;
    case kTypeInput:
        *address = kCtxInputs + 64 * n;
        return n < 16;
    case kTypeConst:
        if (n >= kJitFloatConsts || !compiler->constFile)
            return false;
        *address = uint32_t(reinterpret_cast<uintptr_t>(compiler->constFile->floatBase + 64 * n));
        return true;
    case kTypeAddr:
        *address = kCtxA0;
        return n == 0;
    case kTypeRastOut:
        *address = kCtxRastOut + 64 * n;
        return n < 3;
    case kTypeAttrOut:
        *address = n >= 2 && jitExtendedOpcodes ? kCtxColour2 + 64 * (n - 2) : kCtxAttrOut + 64 * n;
        return n < 4;
    case kTypeTexOut:
        *address = kCtxTexOut + 64 * n;
        // vs_3_0 has 12 output registers where the older versions have 16 texture coordinate
        // slots.
        return n < (compiler->vs30 ? 12u : 16u);
    case kTypeConstInt:
        if (n >= kJitIntConsts || !compiler->constFile)
            return false;
        *address = uint32_t(reinterpret_cast<uintptr_t>(compiler->constFile->intBase - 16 * (n + 1)));
        // Integer constants lie below intBase and grow downwards: i0 is at intBase - 16 and i1 at
        // intBase - 32.
        return true;
    case kTypePredicate:
        *address = kCtxPredicate;
        return n == 0;
    default:
        return false;
    }
}

// ---- The compiler object -------------------------------------------------------------

JitCompiler::JitCompiler(const uint32_t *tokens, uint32_t tokenBytes, JitProgram *owner, uint32_t which,
                         CodeBuffer *buffer)
    : code(buffer), program(owner), variant(which)
{
    if (!owner || !owner->constFile || !owner->io || !owner->run || !tokens || which >= kJitVariants) {
        failure = kJitFailed;
        return;
    }
    constFile = owner->constFile;
    io = owner->io;
    // Preparation never lengthens the stream, so twice its size is ample. Writer checks the bound
    // all the same.
    const uint32_t bytes = (tokenBytes * 2) & ~1u;
    workWords = bytes / 4;
    if (workWords == 0 || osAllocMem(workWords * 4, kTagJitTokens, reinterpret_cast<void **>(&work)) != kOsOk) {
        work = nullptr;
        failure = kJitFailed;
        return;
    }
    // Preparation sets failure itself, so the constructor tests that field and not the returned
    // count.
    preparedUnits = jitPrepareTokens(this, tokens, tokenBytes);
    if (failure)
        return;
    // jitRemapOutput decides by this version whether the remap list applies.
    program->version = work[0];
    if (vs30 && program->remap == nullptr)
        program->run->semanticCount = 0;
    // Declarations are gathered by the first variant of a program only. A second collection would
    // append the same inputs and outputs again.
    if (io->words[kIoInputCount] == 0 && (!vs30 || program->run->semanticCount == 0))
        failure = jitCollectDeclarations(this, work, PreparedEnd());
}

JitCompiler::~JitCompiler()
{
    // The compiler owns only its working buffer and its live set. The program and the code buffer
    // belong to the caller.
    osFreeMem(work);
    osFreeMem(live);
}

uint32_t jitPrepareTokens(JitCompiler *c, const uint32_t *t, uint32_t tokenBytes)
{
    c->preparedWords = 0;
    const uint32_t words = tokenBytes / 4;
    // The word count is tested before t[0] is read. The shortest stream accepted is a version
    // token and an end token.
    if (tokenBytes % 4 != 0 || words < 2 || !IsVertexVersion(t[0]) || c->workWords < 2) {
        c->failure = kJitFailed;
        return 0;
    }
    const uint32_t version = t[0];
    Writer out{c->work, c->workWords};
    out.Put(version);
    // Set ahead of the walks and the check, which choose their register rules by it.
    c->vs30 = version >= kVersion30;
    bool ok;
    if (c->vs30) {
        // Has to run before either walk, because both ask PositionRegister which outputs to keep.
        FindPositionOutputs(c, t, words);
        // Flow control would be lost by the backward pass; attributes-only
        // needs every instruction but the position writes.
        if (c->variant == 2 || HasFlowControl(t, words, version))
            ok = PrepareForward(c, t, words, &out);
        else
            ok = PrepareBackward(c, t, words, &out);
    } else {
        ok = PrepareForward(c, t, words, &out);
    }
    out.Put(kEndToken);
    if (!ok || out.overflow) {
        c->failure = kJitFailed;
        return 0;
    }
    // The prepared length must be in place before the check, which walks up to PreparedEnd.
    c->preparedWords = out.n;
    if (CheckPrepared(c) != kJitOk) {
        c->failure = kJitFailed;
        return 0;
    }
    return out.n / 4;
}

uint32_t jitCompile(JitCompiler *c)
{
    // Tested ahead of the general failure, so the caller learns that the shader is valid but not
    // handled.
    if (c->failure == kJitUnsupported)
        return kJitUnsupported;
    if (c->failure || !c->code || c->code->Failed())
        return kJitFailed;
    if (c->vs30 && c->textureFetch)
        return kJitUnsupported;
    c->code->tokens = c->work;
    c->code->tokenBytes = c->preparedWords * 4;
    if (!jitHasSse && !jitHasSse2)
        return kJitFailed;
    CodeGen *gen = jitHasSse2 ? new CodeGenSse2(c, c->constFile, c->code) : new CodeGen(c, c->constFile, c->code);
    if (!gen)
        return kJitFailed;
    // The generator is reachable through the compiler only while the blocks are built. The pointer
    // is cleared below, once the generator is deleted.
    c->codeGen = gen;
    JitScanner *scanner = new JitScanner(c->work, c->preparedUnits, c);
    uint32_t result = scanner ? jitBuildBlocks(scanner) : kJitFailed;
    // Linking is tried only after a successful build, when the labels have been placed.
    if (result == kJitOk && (c->code->Failed() || !c->code->Link()))
        result = kJitFailed;
    c->code->ReleaseLists();
    // Read before the generator is deleted.
    c->spills = gen->spills;
    delete scanner;
    delete gen;
    c->codeGen = nullptr;
    return result;
}

uint32_t jitCompileVariant(JitProgram *program, const uint32_t *tokens, uint32_t tokenBytes, uint32_t variant,
                           CodeBuffer *out)
{
    JitCompiler *compiler = new JitCompiler(tokens, tokenBytes, program, variant, out);
    if (!compiler)
        return kJitFailed;
    // A failure in the constructor needs no test here, since jitCompile returns it.
    const uint32_t result = jitCompile(compiler);
    delete compiler;
    return result;
}

// ---- Decoding ---------------------------------------------------------------------------

const uint32_t *jitDecodeInstruction(JitCompiler *c, DecodedInstruction *r, const uint32_t *token)
{
    const uint32_t *end = c->PreparedEnd();
    // The pointer must lie inside this compiler's prepared tokens, because the length that follows
    // is read from it.
    if (token < c->work || token >= end) {
        c->failure = kJitFailed;
        return nullptr;
    }
    const uint32_t n = InstructionWords(token);
    if (n > uint32_t(end - token) || !DecodeInto(c, r, token, n)) {
        // A refused instruction leaves an empty record without code, so no half-decoded operands
        // reach a later step.
        std::memset(r, 0, sizeof(*r));
        r->flags = kDecodedNoCode;
        c->failure = kJitFailed;
        return nullptr;
    }
    return token + n;
}

bool jitDecodeRange(JitCompiler *c, const uint32_t *first, const uint32_t *end, DecodedInstruction **out,
                    uint32_t *count)
{
    *out = nullptr;
    *count = 0;
    // On success the array passes to the caller, who frees it. An empty range succeeds with a null
    // array and a count of 0.
    DecodedInstruction *records = nullptr;
    uint32_t room = 0, n = 0;
    for (const uint32_t *p = first; p && p < end && *p != kEndToken;) {
        if (n == room) {
            DecodedInstruction *grown = nullptr;
            if (osAllocMem((room + 32) * sizeof(DecodedInstruction), kTagJitTokens,
                           reinterpret_cast<void **>(&grown)) != kOsOk) {
                osFreeMem(records);
                c->failure = kJitFailed;
                return false;
            }
            // Records move when the array grows, so nothing may point into it before the function
            // returns.
            if (records) {
                std::memcpy(grown, records, n * sizeof(DecodedInstruction));
                osFreeMem(records);
            }
            records = grown;
            room += 32;
        }
        // The return value is the next instruction, or null on failure, with the failure already
        // recorded.
        p = jitDecodeInstruction(c, &records[n++], p);
        if (!p) {
            osFreeMem(records);
            return false;
        }
    }
    *out = records;
    *count = n;
    return true;
}

bool jitDecodeOwn(JitCompiler *c, DecodedInstruction *record, const uint32_t *ins, uint32_t words)
{
    // For instructions that are not in the prepared stream, so no bounds of the working buffer
    // apply. The length in the token must match the words supplied.
    if (words == 0 || InstructionWords(ins) != words || !DecodeInto(c, record, ins, words)) {
        c->failure = kJitFailed;
        return false;
    }
    return true;
}

// ---- Liveness ----------------------------------------------------------------------------

void jitLiveness(JitCompiler *c, DecodedInstruction *ins, uint32_t count, bool enable)
{
    JitRunRecord *run = c->program->run;
    if (!enable) {
        // Without the analysis each of the 16 inputs has to be taken as read.
        run->inputMasks[c->variant] = 0xFFFF;
        return;
    }
    // The live set starts with the outputs this variant must deliver, since these are what is read
    // after the last instruction.
    if (c->variant == 0 || c->variant == 1) {
        if (c->vs30) {
            for (int32_t reg : c->positionOutputs)
                if (reg >= 0)
                    AddLive(c, kTypeTexOut, uint32_t(reg), 0xF);
        } else {
            AddLive(c, kTypeRastOut, 0, 0xF);
        }
    }
    if (c->variant == 0 || c->variant == 2) {
        // Fog and point size are single values, so only x is live.
        AddLive(c, kTypeRastOut, 1, 1);
        AddLive(c, kTypeRastOut, 2, 1);
        for (uint32_t n = 0; n < 4; n++)
            AddLive(c, kTypeAttrOut, n, 0xF);
        for (uint32_t n = 0; n < (c->vs30 ? 12u : 8u); n++)
            AddLive(c, kTypeTexOut, n, 0xF);
    }
    // Going backwards, the readers of a register are met before its writers, so one pass settles
    // what is needed.
    for (uint32_t k = count; k-- > 0;) {
        DecodedInstruction &r = ins[k];
        if (!LivenessOpcode(r.opcode) || (r.flags & kDecodedNoCode))
            continue;
        const uint32_t savedCount = r.sourceCount;
        const uint32_t rows = MatrixExtraRows(r.opcode);
        // A matrix operand names its first row only. For m3x2 with r1 a second source r2 is added,
        // 64 bytes further on. Constants need no rows, because nothing in the block writes them.
        if (rows && (r.src[1].regType == kTypeTemp || r.src[1].regType == kTypeInput)) {
            for (uint32_t row = 1; row <= rows; row++) {
                DecodedSource &s = r.src[1 + row];
                s = r.src[1];
                for (uint32_t &a : s.comp)
                    a += 64 * row;
                s.regNumber += row;
            }
            r.sourceCount = 2 + rows;
        }
        const uint32_t written = r.flags & kDecodedMask;
        // A relative destination writes the scratch register, stored by the block's end.
        JitLiveEntry *e = FindLive(c, r.destType, r.destNumber);
        uint32_t liveWritten = 0;
        // The register actually written is unknown, so the instruction stays live with its whole
        // mask and no output is struck from the set.
        if (r.destAddress == kCtxRelScratch && c->vs30) {
            liveWritten = written;
        } else if (!e || !(e->mask & written)) {
            // Nothing reads the result. The sources are not added to the live set either, so
            // instructions that only feed this one die in turn.
            r.live = 0;
            r.sourceCount = savedCount;
            continue;
        } else {
            liveWritten = e->mask & written;
            // The written components must leave the set before the sources enter it: "add r0, r0,
            // c0" ends the need for its result but needs the old r0.
            e->mask &= ~written;
            if (e->mask == 0)
                RemoveLive(c, e);
        }
        const uint32_t read = ComponentsRead(r.opcode, liveWritten);
        for (uint32_t i = 0; i < r.sourceCount; i++) {
            const DecodedSource &s = r.src[i];
            if (s.relKind == kRelImmediate)
                continue;
            uint32_t mask = 0;
            // Translates components of the operation into components of the register. Reading x
            // and z through .wzyx needs w and y, mask 0xA.
            for (uint32_t comp = 0; comp < 4; comp++)
                if ((read >> comp) & 1)
                    mask |= 1u << SelectorOf(s.swizzle, comp);
            AddLive(c, s.regType, s.regNumber, mask);
            if (s.relKind == kRelA0)
                AddLive(c, s.indexType, s.indexNumber, s.indexMask);
        }
        // The added rows served this pass only. Other users of the record expect the two operands
        // of the instruction.
        if (rows)
            r.sourceCount = 2;
    }
    // What is still live at the top was read without an earlier write in these records. Among
    // inputs that is what the vertex must supply, one bit for each register.
    for (uint32_t i = 0; i < c->liveCount; i++)
        if (c->live[i].type == kTypeInput && c->live[i].number < 16)
            run->inputMasks[c->variant] |= 1u << c->live[i].number;
}

// ---- Declarations and outputs ---------------------------------------------------------------

uint32_t jitCollectDeclarations(JitCompiler *c, const uint32_t *stream, const uint32_t *end)
{
    for (const uint32_t *p = stream + 1; p < end && *p != kEndToken;) {
        const uint32_t n = InstructionWords(p);
        // Checked before the declaration is read, and the length is at least 1, so the loop moves
        // on and ends.
        if (n > uint32_t(end - p))
            return kJitFailed;
        if ((*p & 0xFFFF) == kOpDcl) {
            if (n < 3)
                return kJitFailed;
            // Relies on kJitOk being zero: another result ends the walk and goes to the caller as
            // it is.
            if (const uint32_t result = jitNoteDeclaration(c, p))
                return result;
        }
        p += n;
    }
    return kJitOk;
}

uint32_t jitNoteDeclaration(JitCompiler *c, const uint32_t *ins)
{
    const uint32_t usageToken = ins[1], reg = ins[2];
    const uint32_t usage = usageToken & 0xF, index = (usageToken >> 16) & 0xF;
    const uint32_t type = jitRegType(reg), number = reg & 0x7FF;
    uint32_t *w = c->io->words;
    if (type == kTypeInput) {
        const uint32_t k = w[kIoInputCount];
        // Slots are filled in the order of declaration, not by register number. Both limits are
        // tested before the arrays are written.
        if (k >= 16 || number >= 16)
            return kJitFailed;
        w[kIoInputUsages + k] = usage;
        w[kIoInputIndexes + k] = index;
        w[kIoInputRegisters + k] = number;
        w[kIoInputCount] = k + 1;
        return kJitOk;
    }
    // Samplers are ignored here, and so are output declarations below 3.0, where
    // jitNoteOutputWrite describes the outputs.
    if (!c->vs30 || type != kTypeTexOut)
        return kJitOk;
    JitRunRecord *run = c->program->run;
    if (run->semanticCount >= 12 || number >= 12)
        return kJitFailed;
    const uint32_t mask = (reg >> 16) & 0xF;
    uint32_t fixed;
    switch (usage) {
    case 0: // POSITION
        fixed = kCtxRastOut;
        // The position counts as having w only when its full mask is declared.
        w[kIoPositionW] = mask == 0xF;
        break;
    case 4: // PSIZE
        fixed = kCtxRastOut + 128;
        w[kIoPointSize] = 1;
        break;
    case 5: // TEXCOORD
        // The fixed layout has eight texture coordinates. A higher index such as 0x80005 is legal
        // in the stream, so it is unsupported and not malformed.
        if (index > 7)
            return kJitUnsupported;
        fixed = kCtxTexOut + 64 * index;
        w[kIoTexCoords + index] = 1;
        // Counts the declared components, whichever they are: .zw gives 2.
        w[kIoTexCounts + index] = Popcount4(mask);
        break;
    case 10: // COLOR
        if (index > 3)
            return kJitUnsupported;
        fixed = kCtxAttrOut + 64 * index;
        w[kIoColours + index] = 1;
        break;
    case 11: // FOG
        fixed = kCtxRastOut + 64;
        w[kIoFog] = 1;
        break;
    default:
        // Other usages are recorded as semantics but have no fixed place. Zero can mark that,
        // because the fixed outputs start at 3136.
        fixed = 0;
        break;
    }
    run->semantics[run->semanticCount++] = usage << 9 | index << 13 | number << 17 | mask << 28;
    if (fixed == 0)
        return kJitOk;
    uint32_t next = 0;
    // Declared components are packed from the first fixed one. TEXCOORD0 on o3.zw maps 3712 to
    // 3712 + 192 + 32 and 3728 to 3712 + 192 + 48, and gives the other two no source.
    for (uint32_t comp = 0; comp < 4; comp++)
        if ((mask >> comp) & 1)
            if (!AddRemapPair(c->program, fixed + 16 * next++, kCtxTexOut + 64 * number + 16 * comp))
                return kJitFailed;
    return kJitOk;
}

void jitNoteOutputWrite(JitCompiler *c, const DecodedInstruction *r)
{
    uint32_t *w = c->io->words;
    const uint32_t mask = r->flags & kDecodedMask;
    const uint32_t n = r->destNumber;
    switch (r->destType) {
    case kTypeRastOut:
        // Bit 3 of the mask is w. A write of oPos.xyz leaves the flag as it was.
        if (n == 0 && (mask & 8))
            w[kIoPositionW] = 1;
        else if (n == 1)
            w[kIoFog] = 1;
        else if (n == 2)
            w[kIoPointSize] = 1;
        break;
    case kTypeAttrOut:
        if (n < 4)
            w[kIoColours + n] = 1;
        break;
    case kTypeTexOut:
        if (n < 8 && mask) {
            // The count reaches up to the highest component written, so .yw gives 4. It differs in
            // this from a vs_3_0 declaration, which counts the bits.
            const uint32_t comps = mask & 8 ? 4 : mask & 4 ? 3 : mask & 2 ? 2 : 1;
            w[kIoTexCoords + n] = 1;
            // Several instructions may write parts of one coordinate, so the largest count is
            // kept.
            if (comps > w[kIoTexCounts + n])
                w[kIoTexCounts + n] = comps;
        }
        break;
    default:
        break;
    }
}

uint32_t jitRemapOutput(const JitProgram *program, uint32_t address)
{
    if (program->version < kVersion30)
        return address;
    for (const JitRemapNode *node = program->remap; node; node = node->next)
        if (node->fixedComponent == address)
            return node->sourceComponent;
    // A component that no declaration covers keeps its fixed address.
    return address;
}
