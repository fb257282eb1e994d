// Register numbering every stage shares, its spaces, fresh register numbers
// and declaration marks.
#pragma once

#include <ntdef.h>

struct ScContext;

// ---- Register numbering ------------------------------------------------
// Scalar code (vertex, pixel): a number names one component, index x 4 +
// component. Vector code (geometry): a number names a whole register.
#define SC_REG_INPUT_BASE 0x3F2A00u
#define SC_REG_INPUT_END 0x3F3A00u
#define SC_REG_OUTPUT_BASE 0x3F3A00u
#define SC_REG_OUTPUT_END 0x3F4A00u
#define SC_REG_STREAM_BASE 0x3F4A00u // streams and indexed ranges: 256 registers per range block
#define SC_REG_STREAM_END (SC_REG_STREAM_BASE + 0x10000u * 256u) // range blocks are numbered modulo 65536
#define SC_REG_ADDR_SCALAR 0x5240u
#define SC_REG_ADDR_VECTOR 0x1490u
#define SC_REG_LOOP_SCALAR 0x5280u
#define SC_REG_LOOP_VECTOR 0x14A0u
#define SC_REG_FRESH_TEMP_FIRST 4096u
#define SC_REG_FRESH_TEMP_END 5248u
#define SC_REG_REL_ADDR_TEMP_FIRST 5248u // address temporaries of relative loads, 5248-5263
#define SC_REG_REL_ADDR_TEMP_END 5264u
#define SC_REG_SECOND_COUNTER_BASE 0x5A00u
#define SC_REG_RENAME_BASE 0x1EA00u
#define SC_PRED_DEFAULT_IL 0x4200u // default predicate: IL number, vector numbering
#define SC_PRED_DEFAULT_SCALAR 0x4800u
// Reload predicates of the predicate allocator's spill code, one per reload;
// the IL predicates begin where they end.
#define SC_PRED_RELOAD_FIRST 12300u
#define SC_PRED_RELOAD_END 0x4000u
#define SC_PRED_FRESH_FIRST 0x8000u
#define SC_PRED_FRESH_END 0x8800u
#define SC_PRED_RENAMED_BASE 0xD000u
#define SC_PRED_END (SC_PRED_RENAMED_BASE + 0x10000u) // room for the renamed predicates

// ---- The compiler's own register spaces ---------------------------------
// Every space the compiler hands out below the inputs, in IL-temporary
// numbering (a whole register; scalar code numbers its components 4 x n + c,
// vector code uses n itself). They lie end to end and never overlap: a space
// is handed out only while the number fits in it, so a block that would run
// into the next space is refused instead (the compile fails with E_NOTIMPL).
struct ScRegSpace {
    ULONG first; // first IL-temporary number
    ULONG end;   // one past the last
};
// Fresh temporaries of scNewTempReg and iselSourceToTemp (from 4096 above
// the declared count).
constexpr ScRegSpace kScFreshTemps{SC_REG_FRESH_TEMP_FIRST, SC_REG_FRESH_TEMP_END};
// Address temporaries of relative loads, taken in turn within one instruction.
constexpr ScRegSpace kScAddressTemps{SC_REG_REL_ADDR_TEMP_FIRST, SC_REG_REL_ADDR_TEMP_END};
// The vertex-shader address registers and the texture registers of pixel
// shaders up to version 1.3.
constexpr ScRegSpace kScAddressRegs{SC_REG_ADDR_VECTOR, SC_REG_LOOP_VECTOR};
// Loop counters: one block of 64 per function that uses one.
#define SC_LOOP_BLOCK_REGS 64u
#define SC_LOOP_BLOCKS 5u
constexpr ScRegSpace kScLoopCounters{SC_REG_LOOP_VECTOR,
                                     SC_REG_LOOP_VECTOR + SC_LOOP_BLOCKS *SC_LOOP_BLOCK_REGS};
// Link registers of functions kept in a temporary: 5626 + n for a link index
// n above 5, and 5696 + k for the counted link temporaries.
#define SC_LINK_REG_BASE 5626u
#define SC_LINK_TEMP_BASE 5696u
constexpr ScRegSpace kScLinkRegs{SC_LINK_REG_BASE + 6, SC_LINK_TEMP_BASE};
constexpr ScRegSpace kScLinkTemps{SC_LINK_TEMP_BASE, SC_REG_SECOND_COUNTER_BASE / 4};
// Temporaries of the work record's second counter (0x5A00 in scalar numbering).
constexpr ScRegSpace kScSecondCounterTemps{SC_REG_SECOND_COUNTER_BASE / 4, SC_REG_RENAME_BASE / 4};

constexpr bool scSpacesInOrder(const ScRegSpace &a, const ScRegSpace &b)
{
    return a.first < a.end && a.end <= b.first;
}
static_assert(scSpacesInOrder(kScFreshTemps, kScAddressTemps) &&
                  scSpacesInOrder(kScAddressTemps, kScAddressRegs) &&
                  scSpacesInOrder(kScAddressRegs, kScLoopCounters) &&
                  scSpacesInOrder(kScLoopCounters, kScLinkRegs) &&
                  scSpacesInOrder(kScLinkRegs, kScLinkTemps) &&
                  scSpacesInOrder(kScLinkTemps, kScSecondCounterTemps),
              "the compiler's register spaces lie end to end");
static_assert(4 * kScAddressRegs.first == SC_REG_ADDR_SCALAR &&
                  4 * kScLoopCounters.first == SC_REG_LOOP_SCALAR,
              "scalar numbering is four numbers per register");

inline bool scInSpace(const ScRegSpace &space, ULONG n)
{
    return n >= space.first && n < space.end;
}
// Whether loop-counter block s (0, 1, ...) lies inside the loop-counter space.
inline bool scLoopBlockFits(ULONG slot)
{
    return slot < SC_LOOP_BLOCKS;
}
// Whether link register 5626 + n (n above 5) and link temporary 5696 + k fit.
inline bool scLinkRegFits(ULONG n)
{
    return n > 5 && scInSpace(kScLinkRegs, SC_LINK_REG_BASE + n);
}
inline bool scLinkTempFits(ULONG k)
{
    return scInSpace(kScLinkTemps, SC_LINK_TEMP_BASE + k);
}

inline bool scIsInputRegister(ULONG reg)
{
    return reg >= SC_REG_INPUT_BASE && reg < SC_REG_INPUT_END;
}
inline bool scIsOutputRegister(ULONG reg)
{
    return reg >= SC_REG_OUTPUT_BASE && reg < SC_REG_OUTPUT_END;
}
inline ULONG scTempReg(ULONG n, ULONG c, bool vector)
{
    return vector ? n : 4 * n + c;
}
inline ULONG scInputReg(ULONG n, ULONG c, bool vector)
{
    return vector ? SC_REG_INPUT_BASE + n : SC_REG_INPUT_BASE + 4 * n + c;
}
inline ULONG scOutputReg(ULONG n, ULONG c, bool vector)
{
    return vector ? SC_REG_OUTPUT_BASE + n : SC_REG_OUTPUT_BASE + 4 * n + c;
}
// Scalar number of an IL predicate (p, component c); an identity-swizzle
// component (0xE4) counts as 0.
ULONG scPredicateReg(ULONG ilPredicate, ULONG c);

// The spaces of general registers (operand kind 0): temporaries and the
// compiler's own registers below the inputs, then inputs, outputs, and the
// streams and indexed ranges.
inline bool scIsGeneralRegister(ULONG reg)
{
    return reg < SC_REG_STREAM_END;
}
// Predicate numbers, in both numberings: user, selection, fresh and renamed
// predicates.
inline bool scIsPredicateNumber(ULONG reg)
{
    return reg < SC_PRED_END;
}

// The next fresh IL temporary: base + 4096, base + 4097, ... 5247, then the
// numbers of the second counter's space (which the register mapping accepts
// once handed out to IL code). A temporary is never handed out twice in a
// compile (a number may still be live, as LOOP's constant temporary is at
// ENDLOOP): past both spaces, or when the program itself names a temporary
// in the second counter's space, the compile's sticky selection failure
// becomes E_NOTIMPL and the last fresh number is returned.
ULONG scNewTempReg(ScContext *ctx);
// A fresh temporary of the second counter's space (above the link
// temporaries): true and its IL-temporary number, or false when the space is
// used up.
bool scNewSecondCounterTemp(ScContext *ctx, ULONG *reg);
// scNewTempReg with its refusal as a result: false (and the sticky failure
// E_NOTIMPL) when no number is left.
bool scNewTempOrSecond(ScContext *ctx, ULONG *reg);
// Whether IL temporary n is one of the second counter's handed to IL code.
bool scIsSecondTempOfIl(const ScContext *ctx, ULONG n);
// The next fresh predicate: 0x8000 .. 0x87FF, cyclic.
ULONG scNewPredReg(ScContext *ctx);

// Fresh registers of the middle passes. A temporary from the work record's
// counter: the counter itself in geometry shaders, 0x5A00 + (counter -
// 0x5A00) x 4 in scalar numbering; E_NOTIMPL once the second counter's space
// is used up (the counter then stays). A predicate 0x8000 .. 0x87FF in turn;
// E_NOTIMPL instead of wrapping to a number that may still be live.
HRESULT scNewMiddleTemp(ScContext *ctx, ULONG *reg);
HRESULT scNewMiddlePredicate(ScContext *ctx, ULONG *reg);

// The register record scMarkDeclComponents reads: the component named by a
// scalar register, or the component mask of a geometry-shader register.
struct ScRegRecord {
    ULONG reg;
    ULONG component;
    ULONG mask;
};
void scMarkDeclComponents(ScContext *ctx, ULONG slot, const ScRegRecord *reg, ULONG input);
