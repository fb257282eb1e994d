#pragma once
// The Direct3D 9 style token stream every shader producer of the OpenGL
// back end writes: register and instruction tokens with the compiler's
// private register types and opcodes, and one bounded writer. The writer
// appends body tokens below a limit and puts whole instructions in front
// of the body down to the front of its buffer; a write that would pass
// either end writes nothing and leaves the writer failed, so that no
// stream it made is compiled.
#include <cstdint>
#include <initializer_list>

namespace glsh
{

// Register types; 20 and 21 are the compiler's private fog registers.
enum RegType : uint32_t {
    kRegTemp = 0,
    kRegInput = 1,
    kRegConst = 2,
    kRegAddress = 3, // also the pixel texture registers
    kRegRastOut = 4,
    kRegAttrOut = 5,
    kRegTexCrdOut = 6,
    kRegConstInt = 7,
    kRegColorOut = 8,
    kRegDepthOut = 9,
    kRegSampler = 10,
    kRegLoop = 15,
    kRegVertexFog = 20,
    kRegPixelFog = 21,
};

// Rasterizer outputs: position, point size and the eye-space position.
enum : uint32_t { kRastPosition = 0, kRastPointSize = 2, kRastEyePosition = 15 };

// Opcodes, the published ones and the private 101-109.
enum Opcode : uint32_t {
    kOpNop = 0,
    kOpMov = 1,
    kOpAdd = 2,
    kOpSub = 3,
    kOpMad = 4,
    kOpMul = 5,
    kOpRcp = 6,
    kOpRsq = 7,
    kOpDp3 = 8,
    kOpDp4 = 9,
    kOpMin = 10,
    kOpMax = 11,
    kOpSlt = 12,
    kOpSge = 13,
    kOpExp = 14,
    kOpLog = 15,
    kOpLit = 16,
    kOpDst = 17,
    kOpLrp = 18,
    kOpFrc = 19,
    kOpM4x4 = 20,
    kOpM4x3 = 21,
    kOpM3x4 = 22,
    kOpM3x3 = 23,
    kOpLoop = 27,
    kOpEndLoop = 29,
    kOpDcl = 31,
    kOpDefI = 48,
    kOpTexKill = 65,
    kOpTex = 66,
    kOpDef = 81,
    kOpCmp = 88,
    kOpDp2Add = 90,
    kOpAddressLoad = 101,
    kOpDph = 102,
    kOpFlr = 103,
    kOpSwz = 104,
    kOpSin = 105,
    kOpCos = 106,
    kOpSetLess = 107,
    kOpTexCompare = 108,
    kOpSpotLit = 109,
};

inline constexpr uint32_t kEndToken = 0x0000FFFFu;
inline constexpr uint32_t kVsVersion20 = 0xFFFE0200u;
inline constexpr uint32_t kPsVersion14 = 0xFFFF0104u;
inline constexpr uint32_t kPsVersion20 = 0xFFFF0200u;

// Declaration usages.
enum Usage : uint32_t {
    kUsagePosition = 0,
    kUsageNormal = 3,
    kUsagePointSize = 4,
    kUsageTexCoord = 5,
    kUsageColor = 10,
    kUsageFog = 11,
};

// Write masks and swizzles.
enum : uint32_t { kMaskX = 1, kMaskY = 2, kMaskZ = 4, kMaskW = 8, kMaskXY = 3, kMaskXYZ = 7, kMaskAll = 15 };
constexpr uint32_t Swizzle(uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
    return x | y << 2 | z << 4 | w << 6;
}
inline constexpr uint32_t kSwzXYZW = 0xE4, kSwzX = 0x00, kSwzY = 0x55, kSwzZ = 0xAA, kSwzW = 0xFF;

// Source modifiers and result modifiers.
enum : uint32_t { kSrcNegate = 1, kSrcComplement = 6 };
enum : uint32_t { kDstSaturate = 1 };

// A register's type and number: type bits 0-2 in token bits 28-30, bits 3-4
// in 11-12.
constexpr uint32_t Register(uint32_t type, uint32_t index)
{
    return 0x80000000u | (type & 7) << 28 | (type >> 3 & 3) << 11 | (index & 0x7FF);
}
constexpr uint32_t Dst(uint32_t type, uint32_t index, uint32_t mask = kMaskAll, uint32_t modifier = 0,
                       uint32_t shift = 0)
{
    return Register(type, index) | (mask & 15) << 16 | (modifier & 15) << 20 | (shift & 15) << 24;
}
constexpr uint32_t Src(uint32_t type, uint32_t index, uint32_t swizzle = kSwzXYZW, uint32_t modifier = 0)
{
    return Register(type, index) | (swizzle & 0xFF) << 16 | (modifier & 15) << 24;
}
// A constant addressed through the loop register: c[aL.x + index]; the
// token after it names aL.x.
inline constexpr uint32_t kRelative = 0x2000;
inline constexpr uint32_t kLoopAddressToken = Register(kRegLoop, 0); // aL.x

inline constexpr uint32_t kVertexFogOut = Dst(kRegVertexFog, 0, kMaskX);
inline constexpr uint32_t kEyePositionOut = Dst(kRegRastOut, kRastEyePosition);
static_assert(kVertexFogOut == 0xC0011000u && kEyePositionOut == 0xC00F000Fu);

// An operand of an instruction: its token and, for a relative source, the
// address token after it.
struct Operand {
    uint32_t token;
    bool relative = false;
};

// Operands by register file: temporary destination and source, constant,
// input.
inline Operand R(uint32_t i, uint32_t mask = kMaskAll, uint32_t mod = 0)
{
    return {Dst(kRegTemp, i, mask, mod)};
}
inline Operand T(uint32_t i, uint32_t swz = kSwzXYZW, uint32_t mod = 0)
{
    return {Src(kRegTemp, i, swz, mod)};
}
inline Operand C(uint32_t i, uint32_t swz = kSwzXYZW)
{
    return {Src(kRegConst, i, swz)};
}
inline Operand V(uint32_t i, uint32_t swz = kSwzXYZW)
{
    return {Src(kRegInput, i, swz)};
}

// The bounded token writer over [front, limit): body tokens go at 'write',
// whole instructions put in front go below 'start'.
class TokenWriter
{
  public:
    TokenWriter() = default;
    // 'lengths': instruction tokens carry their length (version 2 and up).
    TokenWriter(uint32_t *front, uint32_t *start, uint32_t *limit, bool lengths)
        : front_(front), start_(start), write_(start), limit_(limit), lengths_(lengths)
    {
    }
    // Continues a stream whose first token is 'start' and whose next body
    // token goes at 'write'.
    TokenWriter(uint32_t *front, uint32_t *start, uint32_t *write, uint32_t *limit, bool lengths)
        : front_(front), start_(start), write_(write), limit_(limit), lengths_(lengths)
    {
    }

    void Put(uint32_t token)
    {
        if (failed_ || write_ >= limit_) {
            failed_ = true;
            return;
        }
        *write_++ = token;
    }
    // One instruction: the opcode and its operand tokens (with the address
    // token after each relative source). Nothing of it is written unless all
    // of it fits.
    template <typename... Operands> void Op(uint32_t opcode, Operands... operands)
    {
        const uint32_t count = (0u + ... + (operands.relative ? 2u : 1u));
        if (failed_ || uint32_t(limit_ - write_) < count + 1) {
            failed_ = true;
            return;
        }
        *write_++ = Instruction(opcode, count, 0);
        (Emit(operands), ...);
    }
    // Raw words after an instruction token (definitions).
    void OpWords(uint32_t opcode, uint32_t dst, std::initializer_list<uint32_t> words)
    {
        const uint32_t count = uint32_t(words.size()) + 1;
        if (failed_ || uint32_t(limit_ - write_) < count + 1) {
            failed_ = true;
            return;
        }
        *write_++ = Instruction(opcode, count, 0);
        *write_++ = dst;
        for (uint32_t w : words)
            *write_++ = w;
    }
    // Puts 'count' tokens in front of everything written or put so far.
    void PutFront(const uint32_t *tokens, uint32_t count)
    {
        if (failed_ || uint32_t(start_ - front_) < count) {
            failed_ = true;
            return;
        }
        start_ -= count;
        for (uint32_t i = 0; i < count; i++)
            start_[i] = tokens[i];
    }

    uint32_t Instruction(uint32_t opcode, uint32_t count, uint32_t control) const
    {
        return opcode | (control & 0xFF) << 16 | (lengths_ ? (count & 15) << 24 : 0);
    }
    bool Failed() const { return failed_; }
    void Fail() { failed_ = true; }
    uint32_t *Start() const { return start_; }
    uint32_t *Write() const { return write_; }
    uint32_t TokenCount() const { return uint32_t(write_ - start_); }
    uint32_t FrontCount(const uint32_t *bodyStart) const { return uint32_t(bodyStart - start_); }

  private:
    void Emit(const Operand &o)
    {
        *write_++ = o.token | (o.relative ? kRelative : 0);
        if (o.relative)
            *write_++ = kLoopAddressToken;
    }

    uint32_t *front_ = nullptr;
    uint32_t *start_ = nullptr;
    uint32_t *write_ = nullptr;
    uint32_t *limit_ = nullptr;
    bool lengths_ = true;
    bool failed_ = false;
};

} // namespace glsh
