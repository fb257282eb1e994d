/*
 * Takes a 64-bit instruction word apart into an EuDecoded record and prints such a record as one
 * line of text. The operation number is gathered first and looked up in g_euMnemonics, and the
 * opcode of the row found then decides which optional fields are read. Two operand layouts share
 * the same bits, so the caller has to say through the vector flag which one the word was written
 * in.
 */
#include "compiler/testing/eu_decoder.h"

#include <cstdio>

namespace
{

// n stays at 32 or below so that the field fits the result; at 8, n 2 of 0x300 gives 3.
ULONG bits(ULONGLONG w, ULONG at, ULONG n)
{
    return static_cast<ULONG>((w >> at) & ((1ull << n) - 1));
}

// The row of an operation number: the classifier's masks in order, rows in
// table order within a mask (three-source forms keep only bits 8-12, the
// branch forms their high bits).
const EuMnemonic *rowOf(ULONG number)
{
    // The finest mask comes first so that an exact row wins over a family row: 0x2F5 reaches a row
    // numbered 0x200 only through the last mask.
    static const ULONG masks[] = {0x1FFF, 0x1FFC, 0x1FF8, 0x1FF0, 0x1FE0, 0x1FC0, 0x1F00};
    for (ULONG m : masks)
        for (const EuMnemonic *r = g_euMnemonics; r->opcode != EU_OP_END; ++r)
            if ((r->opcode & 0xFFFF) == (number & m))
                return r;
    return nullptr;
}

bool between(ULONG v, ULONG a, ULONG b)
{
    return v >= a && v <= b;
}

} // namespace

EuDecoded euDecodeWord(ULONGLONG w, bool vector)
{
    EuDecoded d{};
    d.word = w;
    d.vector = vector;
    // The 13 bits lie in three pieces: 0x1035 is held as 1 in bit 31, 0x1A in bits 32-38 and 0x10
    // in bits 49-53.
    d.number = bits(w, 31, 1) | (bits(w, 32, 7) << 1) | (bits(w, 49, 5) << 8);
    const EuMnemonic *row = rowOf(d.number);
    d.opcode = row != nullptr ? row->opcode : 0;
    d.mnemonic = row != nullptr ? row->name : "?";
    const ULONG low = d.opcode & 0xFFFF;
    // Without the test for 0, a word that matches no row would pass for a three-source form,
    // because its low half is 0 too.
    const bool three = d.opcode != 0 && low <= 0x300;
    const bool tex = (d.opcode & 0x100000u) != 0;

    d.src0File = bits(w, 8, 2);
    d.src1File = bits(w, 18, 2);
    d.src0Mod = bits(w, 24, 2);
    d.src1Mod = bits(w, 26, 2);
    d.src2Negate = bits(w, 28, 1);
    d.src2File = bits(w, 29, 2);
    d.constSelector = bits(w, 20, 4);
    d.saturate = bits(w, 30, 1);
    d.signedFlag = bits(w, 29, 1);
    d.dstIndex = bits(w, 39, 8);
    d.dstFile = bits(w, 47, 2);
    d.flag54 = bits(w, 54, 1);
    d.group = bits(w, 63, 1);
    d.immediate32 = bits(w, 0, 32);
    d.immediate16 = bits(w, 10, 16);
    const ULONG offset = bits(w, 31, 1) | (bits(w, 32, 17) << 1);
    // Shifting up by 14 brings bit 17 to the sign position and the signed shift back extends it,
    // so 0x3FFFF becomes -1.
    d.branchOffset = static_cast<LONG>(offset << 14) >> 14;
    if (vector) {
        d.src0Index = bits(w, 0, 6);
        d.src0Pattern = bits(w, 6, 2) | (bits(w, 55, 2) << 2);
        d.src1Index = bits(w, 10, 6);
        d.src1Pattern = bits(w, 16, 2) | (bits(w, 61, 2) << 2);
        d.src2Index = bits(w, 31, 1) | (bits(w, 32, 5) << 1);
        d.src2Pattern = bits(w, 37, 2);
        d.writeMask = bits(w, 57, 4);
        // A long move holds a full 8-bit source 0; constants their top two
        // index bits beside the destination.
        if (d.opcode == 0xC003132Bu)
            d.src0Index = bits(w, 0, 8), d.src0Pattern = 0;
        // Bits 45-46 also fall within dstIndex. Low bits 5 with upper bits 2 make constant 133.
        if (d.src0File == 3 && d.opcode != 0xC003132Bu)
            d.src0Index |= bits(w, 45, 2) << 6;
        if (d.src1File == 3)
            d.src1Index |= bits(w, 45, 2) << 6;
        if (three && d.src2File == 3)
            d.src2Index |= bits(w, 45, 2) << 6;
    } else {
        d.src0Index = bits(w, 0, 8);
        d.src1Index = bits(w, 10, 8);
        d.src2Index = bits(w, 31, 1) | (bits(w, 32, 7) << 1);
        d.shift = bits(w, 55, 2);
        d.repeat = bits(w, 61, 2);
    }
    d.guardRegister = bits(w, 57, 3);
    d.guardNegate = bits(w, 60, 1);
    if (low == 0x818 || low == 0x920 || low == 0x1020)
        d.condition = bits(w, 31, 1) | (bits(w, 32, 2) << 1);
    else if (between(low, 0x1800, 0x1BFF))
        d.condition = bits(w, 28, 3);
    if (between(low, 0x103E, 0x1046) || between(low, 0xA00, 0xBC0) || between(low, 0x1100, 0x12C0))
        d.auxWord = bits(w, 31, 1) | (bits(w, 32, 5) << 1);
    // Bit 24 of the resource word stays clear in both layouts; only the source of bits 25-28
    // differs.
    if (tex) {
        d.resource = bits(w, 10, 4) | (bits(w, 14, 4) << 4) | (bits(w, 18, 4) << 8) | (bits(w, 22, 7) << 12) |
                     (bits(w, 29, 3) << 19) | (bits(w, 32, 1) << 22) | (bits(w, 33, 1) << 23);
        if (vector)
            d.resource |= bits(w, 57, 4) << 25;
        else
            d.resource |= (bits(w, 47, 2) << 25) | (bits(w, 61, 2) << 27);
    }
    return d;
}

std::string euDecodedLine(const EuDecoded &d)
{
    char line[256];
    std::snprintf(line, sizeof line,
                  "%-10s %08x:%08x d=%u.%u s0=%u.%u(m%u) s1=%u.%u(m%u) s2=%u.%u c=%x imm=%08x off=%d rep=%u "
                  "g=%u",
                  d.mnemonic, static_cast<unsigned>(d.word), static_cast<unsigned>(d.word >> 32), d.dstFile,
                  d.dstIndex, d.src0File, d.src0Index, d.src0Mod, d.src1File, d.src1Index, d.src1Mod,
                  d.src2File, d.src2Index, d.constSelector, d.immediate32, static_cast<int>(d.branchOffset),
                  d.repeat, d.group);
    return line;
}
