// Test-only: a reading of the chip's 64-bit instruction words, written from
// the word's field table alone (it shares only the mnemonic table with the
// encoder), so that a round trip compares two independent readings. The
// variant patcher's tests read their words with it too.
#pragma once

#include "compiler/core/eu.h"

#include <string>

struct EuDecoded {
    ULONGLONG word;
    bool vector;
    ULONG number;         // the 13-bit operation number as the word holds it
    ULONG opcode;         // opcode word of the mnemonic row it reads as, 0 none
    const char *mnemonic; // "?" for none
    // Operands: index and file; vector mode splits the selector patterns off.
    ULONG src0Index, src0File, src0Mod, src0Pattern;
    ULONG src1Index, src1File, src1Mod, src1Pattern;
    ULONG src2Index, src2File, src2Negate, src2Pattern;
    ULONG dstIndex, dstFile;
    ULONG constSelector; // bits 20-23
    ULONG saturate;      // bit 30
    ULONG signedFlag;    // bit 29
    ULONG condition;     // bits 28-30 of a branch; compare condition of a compare
    ULONG auxWord;       // bits 0-5 of the auxiliary word of the forms that carry it
    ULONG flag54, shift, writeMask, repeat, group;
    ULONG guardRegister, guardNegate; // bits 57-59, 60
    ULONG immediate32;                // the low word
    ULONG immediate16;                // bits 10-25
    LONG branchOffset;                // 18-bit signed offset
    ULONG resource;                   // texture-class resource word, bits 0-23 and 25-28
};

EuDecoded euDecodeWord(ULONGLONG word, bool vector);
// One line for failure messages: "FADD r12.2 <- r3.2, c5.3 ..." style.
std::string euDecodedLine(const EuDecoded &d);
