#pragma once
// A test encoder of the shader unit's machine words over its field table:
// a word is built field by field, so that the unit's decoder and
// interpreter are checked against positions written down here once.
#include <cstdint>
#include <cstring>

namespace shader_words
{

enum File : uint32_t { Pred = 0, In = 1, Temp = 2, Const = 3 };

inline constexpr uint32_t kFmad = 0x80070000, kFadd = 0xC0070800, kFmul = 0xD0070801, kMax = 0xC0070807;
inline constexpr uint32_t kFcmp = 0xC0070818, kIaddi = 0x864B1100, kMov = 0x8003102F, kMovimm = 0x80211F80;
inline constexpr uint32_t kRcp = 0xC0031300, kB = 0x81061800, kIb = 0x83061A00, kJump = 0x80201F90;
inline constexpr uint32_t kIbl = 0x83061B00, kBlr = 0x8100102D, kNop = 0x80201FF0, kMovftoi = 0xC0031329;

struct Word {
    uint64_t w = 0;
    explicit Word(uint32_t opcode)
    {
        uint32_t n = opcode & 0x1FFF;
        if ((opcode & 0xFFFF) <= 0x300)
            n &= 0x1F00; // three-source forms: the low bits are source 2's index
        w = uint64_t(n & 1) << 31 | uint64_t((n >> 1) & 0x7F) << 32 | uint64_t((n >> 8) & 0x1F) << 49;
    }
    Word &dst(File f, uint32_t index)
    {
        w |= uint64_t(index & 0xFF) << 39 | uint64_t(f) << 47;
        return *this;
    }
    Word &src0(File f, uint32_t index, uint32_t mod = 0)
    {
        w |= uint64_t(index & 0xFF) | uint64_t(f) << 8 | uint64_t(mod) << 24;
        return *this;
    }
    Word &src1(File f, uint32_t index, uint32_t mod = 0)
    {
        w |= uint64_t(index & 0xFF) << 10 | uint64_t(f) << 18 | uint64_t(mod) << 26;
        return *this;
    }
    Word &src2(File f, uint32_t index, bool negate = false)
    {
        w |= uint64_t(index & 1) << 31 | uint64_t((index >> 1) & 0x7F) << 32 | uint64_t(f) << 29 |
             uint64_t(negate) << 28;
        return *this;
    }
    // The source (1-3) that reads the constant file and its component.
    Word &constant(uint32_t source, uint32_t component)
    {
        w |= uint64_t(source << 2 | component) << 20;
        return *this;
    }
    Word &repeat(uint32_t n)
    {
        w |= uint64_t(n & 3) << 61;
        return *this;
    }
    Word &guard(uint32_t reg, bool negate)
    {
        w |= uint64_t(reg & 7) << 57 | uint64_t(negate) << 60;
        return *this;
    }
    Word &saturate()
    {
        w |= 1ull << 30;
        return *this;
    }
    // The signed marker of the integer forms and the conversions.
    Word &sign()
    {
        w |= 1ull << 29;
        return *this;
    }
    Word &condition(uint32_t code)
    {
        w |= uint64_t(code & 7) << 28;
        return *this;
    }
    Word &compare(uint32_t code)
    {
        w |= uint64_t(code & 1) << 31 | uint64_t((code >> 1) & 3) << 32;
        return *this;
    }
    Word &imm32(uint32_t v)
    {
        w = (w & ~0xFFFFFFFFull) | v;
        return *this;
    }
    Word &imm16(uint32_t v)
    {
        w |= uint64_t(v & 0xFFFF) << 10;
        return *this;
    }
    Word &offset(int32_t off)
    {
        const uint32_t o = static_cast<uint32_t>(off) & 0x3FFFF;
        w = (w & ~(0x1FFFFull << 32) & ~(1ull << 31)) | uint64_t(o & 1) << 31 | uint64_t(o >> 1) << 32;
        return *this;
    }
    operator uint64_t() const { return w; }
};

inline uint64_t End()
{
    return 0x003E004800000000ull;
}

inline uint32_t Bits(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

inline float Float(uint32_t w)
{
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

} // namespace shader_words
