// The fields of the 64-bit machine word that the variant patcher reads and
// writes, named once. A word is kept as two 32-bit halves, low first, as the
// code buffer holds it; the accessors name the field and leave every other
// bit as it is. Scalar code (vertex and pixel) numbers registers per
// component with 8-bit fields; geometry code uses whole registers with
// 6-bit fields.
#pragma once

#include <ntdef.h>

struct EuWord {
    ULONG lo;
    ULONG hi;
};

// ---- Operation number ----------------------------------------------------
// 13 bits: number bit 0 in low bit 31, bits 1-7 in high bits 0-6, bits 8-12
// in high bits 17-21. Its value is the low half of the EU opcode word.
inline ULONG euWordNumber(EuWord w)
{
    return (w.lo >> 31) | ((w.hi & 0x7Fu) << 1) | (((w.hi >> 17) & 0x1Fu) << 8);
}

// Number ranges of the operand fields.
inline bool euNumberHasSource0(ULONG n)
{
    return n < 0x1000u || (n >= 0x1003u && n <= 0x102Cu) || (n >= 0x102Fu && n <= 0x1F7Fu) || n == 0x1FA0u ||
           n == 0x1FB0u || n == 0x1FC0u;
}
inline bool euNumberHasSource1(ULONG n)
{
    return n < 0x1000u || (n >= 0x1800u && n <= 0x1BFFu);
}
// The three-source forms: the low 8 bits of their number are source 2.
inline bool euNumberHasSource2(ULONG n)
{
    return n <= 0x300u;
}
inline bool euNumberIsTexture(ULONG n)
{
    return (n >= 0x1F00u && n <= 0x1F7Fu) || n == 0x1034u;
}
inline bool euNumberIsFlow(ULONG n)
{
    return n >= 0x1800u && n <= 0x1BFFu;
}

#define EU_NUMBER_SETA 0x103Cu
#define EU_NUMBER_MOVIMM 0x1F80u
#define EU_NUMBER_JUMP 0x1F90u
#define EU_NUMBER_NOP 0x1FF0u
#define EU_NUMBER_SAMP_G 0x1F30u
#define EU_NUMBER_SAMP_LD 0x1F40u

// ---- Register fields -------------------------------------------------------
// Register classes: 0 special, 1 input, 2 temporary, 3 constant.
#define EU_CLASS_SPECIAL 0u
#define EU_CLASS_INPUT 1u
#define EU_CLASS_TEMP 2u
#define EU_CLASS_CONST 3u

// A register field: its place (half, first bit) and the place of its class.
struct EuRegField {
    bool high;     // the register bits sit in the high half
    ULONG bit;     // first register bit
    ULONG classHi; // the class sits in the high half
    ULONG classBit;
};

inline constexpr EuRegField kEuDest{true, 7, true, 15};
inline constexpr EuRegField kEuSource0{false, 0, false, 8};
inline constexpr EuRegField kEuSource1{false, 10, false, 18};

inline ULONG euFieldClass(EuWord w, const EuRegField &f)
{
    return ((f.classHi ? w.hi : w.lo) >> f.classBit) & 3u;
}
inline void euSetFieldClass(EuWord *w, const EuRegField &f, ULONG cls)
{
    ULONG &half = f.classHi ? w->hi : w->lo;
    half = (half & ~(3u << f.classBit)) | ((cls & 3u) << f.classBit);
}
inline ULONG euFieldReg(EuWord w, const EuRegField &f, ULONG width)
{
    return ((f.high ? w.hi : w.lo) >> f.bit) & ((1u << width) - 1u);
}
inline void euSetFieldReg(EuWord *w, const EuRegField &f, ULONG width, ULONG reg)
{
    ULONG &half = f.high ? w->hi : w->lo;
    const ULONG mask = ((1u << width) - 1u) << f.bit;
    half = (half & ~mask) | ((reg << f.bit) & mask);
}

// Source 2: register bit 0 in low bit 31, the others from high bit 0; class
// in low bits 29-30.
#define EU_SOURCE2_CLASS_BIT 29
inline ULONG euSource2Reg(EuWord w, ULONG width)
{
    return ((w.lo >> 31) | (w.hi << 1)) & ((1u << width) - 1u);
}
inline void euSetSource2Reg(EuWord *w, ULONG width, ULONG reg)
{
    w->lo = (w->lo & 0x7FFFFFFFu) | ((reg & 1u) << 31);
    const ULONG highMask = (1u << (width - 1)) - 1u;
    w->hi = (w->hi & ~highMask) | ((reg >> 1) & highMask);
}
inline ULONG euSource2Class(EuWord w)
{
    return (w.lo >> EU_SOURCE2_CLASS_BIT) & 3u;
}

// Scalar fields are 8 bits wide, whole-register fields 6.
inline ULONG euRegWidth(bool whole)
{
    return whole ? 6u : 8u;
}

// ---- Other fields ------------------------------------------------------------
// Branches: 18-bit offset (target minus own index), bit 0 in low bit 31,
// bits 1-17 in high bits 0-16.
#define EU_BRANCH_OFFSET_BITS 18
inline ULONG euBranchOffset(EuWord w)
{
    return ((w.lo >> 31) | ((w.hi & 0x1FFFFu) << 1)) & 0x3FFFFu;
}
inline void euSetBranchOffset(EuWord *w, ULONG offset)
{
    w->lo = (w->lo & 0x7FFFFFFFu) | ((offset & 1u) << 31);
    w->hi = (w->hi & ~0x1FFFFu) | ((offset >> 1) & 0x1FFFFu);
}

// Texture-class words: the sampler (bits 22-26 within a mask word, 27-28 the
// mask word), a 7-bit number in low bits 22-28.
inline ULONG euSampler(EuWord w)
{
    return (w.lo >> 22) & 0x7Fu;
}
// Operands addressed through the address register.
#define EU_LO_ADDRESSED 0x10000000u
// The SETA word's address flag.
#define EU_LO_SETA_ADDRESS 0x04000000u
// The constant component a source reads (low bits 10-11 beside source 0).
inline ULONG euConstComponent(EuWord w)
{
    return (w.lo >> 10) & 3u;
}

// ---- Words the patcher writes ----------------------------------------------
inline constexpr EuWord kEuEndWord{0x00000000u, 0x003E0048u};
inline constexpr EuWord kEuBranchTemplate{0x70080200u, 0x00300000u};
inline EuWord euNop(ULONG wait)
{
    return {wait, 0x003E0078u};
}
inline EuWord euMovImm(ULONG dest, ULONG value)
{
    return {value, 0x003F0040u + (dest << 7)};
}
inline EuWord euFmov(ULONG dest, ULONG src)
{
    return {0x00000200u + src, 0x00270015u + (dest << 7)};
}
inline EuWord euFmul(ULONG dest, ULONG a, ULONG b)
{
    return {0x80080200u + a + (b << 10), 0x00110000u + (dest << 7)};
}

// The components a texture-class word writes: scalar words keep the mask in
// high bits 15-16 (x, y) and 29-30 (z, w), whole-register words in 25-28.
inline ULONG euTextureWriteMask(EuWord w, bool whole)
{
    if (whole)
        return (w.hi >> 25) & 0xFu;
    return ((w.hi >> 15) & 3u) | (((w.hi >> 29) & 3u) << 2);
}

// A word of the operation with temporary destination and sources.
inline EuWord euOp(ULONG opcodeWord, ULONG dest, ULONG src0, ULONG src1)
{
    const ULONG n = opcodeWord & 0x1FFFu;
    return {((n & 1u) << 31) | (src1 << 10) | (EU_CLASS_TEMP << 18) | src0 | (EU_CLASS_TEMP << 8),
            ((n >> 1) & 0x7Fu) | (dest << 7) | (EU_CLASS_TEMP << 15) | ((n >> 8) << 17)};
}
// The same with an immediate source 1 (low bits 10-25).
inline EuWord euOpImmediate1(ULONG opcodeWord, ULONG dest, ULONG src0, ULONG immediate)
{
    EuWord w = euOp(opcodeWord, dest, src0, 0);
    w.lo = (w.lo & ~0x03FFFC00u) | ((immediate & 0xFFFFu) << 10);
    return w;
}
