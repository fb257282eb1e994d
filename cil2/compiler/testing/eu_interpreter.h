// Test-only: the EU interpreter, the oracle of the compiler's tests.
//
// What it executes: a compile's EuInstr lists as instruction selection (and
// any later pass before register allocation) leaves them, on virtual
// registers: per-component numbering in vertex and pixel shaders (one number
// per component), whole-register numbering with selectors and write masks in
// geometry shaders. A snapshot (EuProgram) copies what it needs out of the
// compile (the nodes with their links as indices, the declaration slots, the
// constant table and maps, the immediate constant buffer), so it runs after
// the compile has returned.
//
// How to drive it: take the snapshot from a stand-in step (EuProgram::take),
// build an EuInterpreter over it, give inputs (by usage and usage index, or
// by input slot), test-set constants (which override the constant table),
// constant-buffer and scratch memory, then run(); read outputs by usage and
// usage index, or any register. Four lanes (a 2 x 2 pixel quad) run the
// program; each lane runs on its own (its own branches, calls and returns)
// and the lanes meet at every DEALI, which reads the other lanes' values.
//
// Operands: kinds 0 (general), 1 (predicate), 2 (special), 3 (constant),
// 4 (immediate), 16 (indexed temporary: the temporary numbered by the
// address register plus the component the operand names; in per-component
// code an input read or output write through the address register, flagged
// as such, names the input or output register the address register holds,
// a slot number before allocation and a hardware register after) and 17
// (indexed constant register), with the negate, absolute and negated-absolute
// modifiers; destinations with saturate and shift (x2, x4, x8); the three
// condition slots and the guard slot predicate an instruction per lane.
//
// Choices where the words' descriptions leave room (SM4 rules throughout):
// - what an arithmetic word computes is the shader unit's
//   (sim/shader_unit.h): float forms read denormal sources as signed zeros,
//   compares write 1 where they hold, MAX and MIN give the second operand
//   unless the compare picks the first, MOVFTOI gives 0x80000000 for NaN
//   and values outside its range;
// - every operation rounds to single precision; multiply-adds round twice
//   (FMAD is not fused); RCP, LOG and EXP are computed in double and
//   rounded once (correctly rounded but for double-rounding cases), RSQ is
//   the reciprocal of the rounded square root;
// - MOVFTOI and MOVITOF convert signed with the marker, unsigned without;
//   ROUND_NE/Z/PI/NI round in float;
// - FMAC adds its product to the accumulator, the result of the
//   multiply-family instruction the lane ran right before it (eu.h); an FMAC
//   after anything else is an error, and a write of the discard register
//   goes nowhere;
// - EMIT, CUT and EMITCUT are recorded per lane in the order they run;
// - shift counts are taken modulo 32; SHR and SHRI shift arithmetically with
//   the signed marker, logically without;
// - CLAMP(a, b) clamps a into [0, b];
// - the 16 x 16 partial products IMULLL, IMULLH, IMULHL, IMULHH multiply the
//   low or high 16-bit halves of the two sources (the first letter names the
//   first source's half), signed halves with the signed marker;
// - IADD/ISUB and their immediate forms set a carry (borrow) per component
//   and lane, whatever register they write; IADDC/ISUBC and their immediate
//   forms add it (take it away);
// - a predicate holds true or false; read as a value it is all ones or 0,
//   and any word written into it is true when nonzero;
// - DEALI in per-component code takes the first source from the quad lane
//   its immediate names (lane j from bits 2j-2j+1); in whole-register code
//   (there are no quads) it permutes the components the same way;
// - the compare codes are 1 GT, 2 EQ, 3 GE, 4 LT, 5 NE, 6 LE, 7 always, 0 never;
// - a constant register the compile placed a constant buffer in reads that
//   buffer's memory (what the client uploads there); in SM4 programs an
//   indexed constant read's address names (buffer << 12) | element, and a
//   buffer placed whole is read from its base;
// - ICML reads the constant-buffer memory: buffer (source 0 >> 12), element
//   (source 0 & 0xFFF) + source 1; ITML and ITMS read and write the scratch
//   memory at element address source 1 (an inline offset; four words per
//   element) plus, when flags bit 20 marks an address operand, the x of
//   that register (ITML: source 0; ITMS: the destination); ITMS stores
//   source 0; both with the write mask and the node's component as the
//   first one written;
// - in per-component code a run (runCount further components) runs as one
//   step per component, in order, each on the next component of the
//   destination's register and of every register source;
// - IBL calls, leaving the index of the instruction after it in special
//   register 7 (the return address; all ones before the first call), BLR
//   returns to special register 7 when its compare holds (all ones ends the
//   lane), B and IB branch to their target when the compare holds, JUMP
//   ends the lane; the program saves and restores register 7 around nested
//   calls itself.
// - the texture words sample through the texture unit a test sets
//   (eu_texture.cpp says where each chip reads the operands); a lane whose
//   default predicate is false at the end is killed;
// Errors: a word without a meaning here, a read of a register never
// written, a lane that overruns the step budget, and lanes that wait at
// different DEALI nodes.
#pragma once

#include "compiler/core/context.h"
#include "compiler/testing/texture_unit.h"

#include <map>
#include <string>
#include <vector>

namespace sctest
{

// A compile's EU program, copied out of the compile.
struct EuProgram {
    std::vector<EuInstr> nodes; // every function's list in order, the main program's first
    std::vector<LONG> next;     // index of the successor, -1 none
    std::vector<LONG> target;   // index of the branch target, -1 none
    // The loop-tree links of loop heads and a BREAK's loop-closing
    // instruction, as indices (-1 none).
    struct FlowLinks {
        LONG inner, outer, next, prev, loopEnd, breakResume;
    };
    std::vector<FlowLinks> links;
    LONG entry = -1;
    ULONG version = 0;
    bool vector = false;
    ULONG inputStride = 0; // whole-register code: hardware registers between one input vertex and the next
    ScIoSlot inputs[SC_INPUT_SLOTS] = {};
    ScIoSlot outputs[SC_OUTPUT_SLOTS] = {};
    ScConstTable constants = {};
    LONG intMap[16] = {}, boolMap[16] = {}, icbMap[16] = {};
    std::vector<ULONG> icb;          // immediate constant buffer, four words per element
    std::vector<ScLiteral> literals; // the literal table (operands of kind 32)
    std::vector<ScConstBank> banks;  // where the constant buffers were placed
    ULONG chip = 0, features = 0;    // the options' chip code and feature word
    // Outputs output-move coalescing made inputs: per map entry the input
    // register, 0 none. Before allocation such an output reads its input.
    ULONG outputInputs[SC_OUTPUT_INPUT_ENTRIES] = {};
    // Taken after the guard merge (the pass check sets it): the list runs on
    // its guards alone.
    bool guarded = false;

    // Copies the lists of a compile (call it from a stand-in step while the
    // work record lives).
    static EuProgram take(const ScContext *ctx);
    // Index of a node by pool id, -1 none.
    LONG indexOf(ULONG id) const;
};

class EuInterpreter
{
  public:
    static constexpr ULONG kLanes = 4;
    static constexpr ULONG kReturnRegister = 7;
    static constexpr ULONG kNoReturn = 0xFFFFFFFFu;

    explicit EuInterpreter(const EuProgram &program) : p_(program) {}

    // Inputs: the four components of every input slot whose components carry
    // the usage and index (the first match), or of one slot; per lane.
    bool setInput(ULONG usage, ULONG usageIndex, ULONG lane, const float value[4]);
    void setInputSlot(ULONG slot, ULONG lane, const float value[4], ULONG vertex = 0);
    void setInputSlotWords(ULONG slot, ULONG lane, const ULONG words[4], ULONG vertex = 0);
    // A constant register's four words, overriding the constant table.
    void setConstant(ULONG reg, const ULONG words[4]);
    void setConstant(ULONG reg, const float value[4]);
    // Constant-buffer memory: element e of buffer b at words[4e .. 4e + 3].
    void setBuffer(ULONG buffer, const std::vector<ULONG> &words) { buffers_[buffer] = words; }
    void setSpecial(ULONG reg, ULONG lane, ULONG word);
    void setStepBudget(ULONG steps) { budget_ = steps; }
    // Runs a program after register allocation: kind-16 operands name
    // hardware registers by number, inputs are seeded and outputs read at
    // their slots' hardware numbers (whole-register code: the slot's number,
    // each input vertex the input stride further; a slot without a present
    // component has none, and what is fed to it goes nowhere), ITMS and ITML move one
    // word (whole-register code: the components of the write mask) between a
    // register and the scratch store (special register 0) at the slot their
    // source 1 names; a load of words never stored leaves those components
    // unwritten; ICML writes the components of its write mask at their
    // hardware numbers. Call before setting inputs.
    void setAllocated(bool on) { allocated_ = on; }
    // Reads only the guard slot, as the encoder does (the condition slots
    // are left to the guard merge).
    void setGuardOnly(bool on) { guardOnly_ = on; }
    // The texture unit the texture words read (eu_texture.cpp); none: they fail.
    void setTextures(const TextureUnit *unit) { textures_ = unit; }

    // Runs every lane to its end; false with error() on any error.
    bool run();
    const std::string &error() const { return error_; }

    // The four components of the output slot with the usage and index (or of
    // one slot); false when no component was written.
    bool output(ULONG usage, ULONG usageIndex, ULONG lane, float value[4]) const;
    bool outputSlot(ULONG slot, ULONG lane, float value[4]) const;
    bool outputSlotWords(ULONG slot, ULONG lane, ULONG words[4]) const;
    // The geometry-stream words a lane ran (EMIT, CUT, EMITCUT), in order.
    const std::vector<ULONG> &stream(ULONG lane) const { return lanes_[lane].stream; }
    // The words of the declared output components at each EMIT and EMITCUT a
    // lane ran, in order (an unwritten component reads 0).
    const std::vector<ULONG> &emitted(ULONG lane) const { return lanes_[lane].emitted; }
    static constexpr ULONG kEmit = 0x80001000u, kEmitCut = 0x80001001u, kCut = 0x80001002u;
    // A register's word (scalar numbering; in vector code register x 4 + c).
    bool word(ULONG key, ULONG lane, ULONG *value) const;
    // True when the lane's default predicate (the live mask a kill clears)
    // is false at the end: the pixel is discarded.
    bool killed(ULONG lane) const;
    ULONG steps() const { return steps_; }

  private:
    struct Lane {
        std::map<ULONG, ULONG> regs;
        std::map<ULONG, bool> preds;
        std::map<ULONG, ULONG> specials;
        std::map<ULONG, ULONG> carry; // per component
        std::vector<ULONG> stream;
        std::vector<ULONG> emitted;
        LONG pc = -1;
        LONG address = 0;
        bool done = false;
        // The instructions run last and before it, and the accumulator the
        // last multiply-family instruction left (owner -1: none).
        LONG current = -1, previous = -1;
        LONG accumulatorOwner = -1;
        ULONG accumulator[4] = {};
        bool accumulatorSet[4] = {};
        std::vector<EuInstr> texSetup; // the set-up words of the coming sample
    };
    bool fail(const std::string &what, LONG node);
    bool read(Lane &lane, const EuInstr &n, ULONG k, ULONG c, ULONG *out);
    // ITML and ITMS with an address operand (flags bit 20): adds its x
    // (ITML: source 0; ITMS: the destination) to *address.
    bool addressRegister(Lane &lane, const EuInstr &n, ULONG *address);
    bool step(ULONG laneIndex, bool *waiting);
    bool execute(ULONG laneIndex, const EuInstr &n, LONG index);
    bool enabled(Lane &lane, const EuInstr &n, ULONG c, bool *on);
    bool dealAll(LONG index);
    static bool isTextureWord(ULONG word);
    bool texOperand(Lane &lane, const EuInstr &n, ULONG c, ULONG *out, bool *present);
    bool executeTexture(ULONG laneIndex, const EuInstr &n, LONG index);
    bool constantWord(ULONG reg, ULONG c, ULONG *out) const;
    bool placedBufferWord(ULONG reg, ULONG c, ULONG *out) const;
    // Per-component code: a read of an input or a write of an output
    // through the address register (not an indexed temporary or scratch).
    static bool relativeInput(const EuInstr &n);
    static bool relativeOutput(const EuInstr &n);
    ULONG inputKey(ULONG slot, ULONG c, ULONG vertex) const;
    ULONG outputKey(ULONG slot, ULONG c) const;
    // The hardware key of a slot's component after allocation (kUnplaced when it has no number).
    ULONG slotKey(const ScIoSlot &slot, ULONG c, ULONG offset) const;
    static ULONG hardwareKey(ULONG number) { return 0x80000000u + number; }
    static constexpr ULONG kUnplaced = 0xFFFFFFFFu;

    const EuProgram &p_;
    Lane lanes_[kLanes];
    std::map<ULONG, std::vector<ULONG>> testConstants_;
    std::map<ULONG, std::vector<ULONG>> buffers_;
    std::map<ULONG, ULONG> scratch_;
    ULONG budget_ = 200000;
    bool allocated_ = false;
    bool guardOnly_ = false;
    const TextureUnit *textures_ = nullptr;
    ULONG steps_ = 0;
    std::string error_;
};

} // namespace sctest
