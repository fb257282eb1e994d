#pragma once
// The shader unit of the simulated adapter: the reading of the execution
// unit's 64-bit machine words, the arithmetic of each operation, and an
// interpreter that runs machine words as the engine fetches them.
//
// The operation table and the field positions are written from the word's
// format, apart from the compiler's encoder, so that a round trip through
// both compares two independent readings.
//
// Word fields (bit n of the 64-bit word, low half first): source 0 index
// 0-7 and file 8-9, source 1 index 10-17 and file 18-19, the constant
// selector 20-23 (bits 2-3 name the source, 1-3, that reads the constant
// file; bits 0-1 its component), modifiers 24-25 / 26-27, source 2 negate
// 28 and file 29-30, saturate 30, the operation number in bits 31, 32-38
// and 49-53 (three-source forms keep only bits 8-12 there and put source 2's
// index in bits 31-38), destination index 39-46 and file 47-48, shift 55-56,
// guard 57-60 (register, negate), repeat 61-62, group 63. An inline source 0
// replaces bits 0-31, an inline source 1 bits 10-25; a branch carries an
// 18-bit signed instruction offset in bit 31 and bits 32-48.
//
// Files: 0 predicates (7 is the default predicate, true until a pixel is
// killed), 1 inputs, 2 temporaries, 3 constants. Vertex and pixel programs
// are scalar: an index names one component (register x 4 + component); a
// constant index names a register and the selector its component.
//
// Choices where the format leaves room:
// - a guard of predicate 0 that is not negated is no guard;
// - the end word {0x00000000, 0x003E0048} (JUMP 0) ends the lane; a jump
//   with another value moves by that many instructions; IBL leaves the
//   return position in the link register, BLR returns to it (none: ends);
// - compare codes 1 GT, 2 EQ, 3 GE, 4 LT, 5 NE, 6 LE, 7 always, 0 never;
// - a repeat of n runs the operation on n further components of the
//   destination and of every register source, in order;
// - every float operation rounds to single precision; FMAD rounds twice;
//   RCP, LOG and EXP are computed in double and rounded once, RSQ is the
//   reciprocal of the rounded square root;
// - the float forms read a denormal source as a zero of its sign (the
//   integer forms, opcode bit 25, and the moves read words as they are);
// - a compare writes 1 where it holds and 0 elsewhere (ICMP, ICMPI, FCMP);
//   a float compare with a NaN operand holds only for NE;
// - MAX is the first operand where it is greater, else the second; MIN the
//   first where the second is greater, else the second (so a NaN first
//   operand gives the second, a NaN second operand itself); CLAMP(a, b) is
//   m = (a > 0 ? a : 0), then m where b > m, else b; saturate is
//   (x > 0 ? x : 0), then (x < 1 ? x : 1);
// - MOVFTOI truncates toward zero into the signed range with the signed
//   marker, into the unsigned range without; NaN and values outside that
//   range give 0x80000000;
// - the 16-bit multiplies (IMULLL, IMULLH, IMULHL, IMULHH and the inline
//   IMULLI, IMULHLI) multiply the named halves, signed with the marker;
// - the operand-shift field is a 6-bit signed count taken modulo 32;
// - an inline source 1 (bits 10-25) is an unsigned 16-bit value, signed in
//   the integer forms (0x900-0x12C0) that carry the signed marker;
// - a texture operation goes to the sampler hook (SetSampler); without one
//   it is a fault. The lanes at the operation are marked (atOperation) and
//   those whose guard holds marked to take the result (executes); a lane
//   elsewhere in the program, or whose guard fails, keeps its registers;
// - register 6 of the input file, as a destination, is the discard
//   register: the result goes nowhere (a multiply still leaves it for the
//   FMAC after it); any other input-file destination is a fault;
// - SETA loads the address register with source 0 plus its inline base
//   (bits 10-25) and says, in bit 26, whether the words addressed through
//   it (bit 28 of a one- or two-source word outside flow and texture forms)
//   index their destination or their source 0: the indexed operand's field
//   keeps only its component, and the register is the address's (for a
//   temporary the index address x 4 + component, for a constant the
//   register 'address' with the selector's component); an index outside
//   the file is a fault;
// - ITMS and ITML store to and load from the lane's scratch memory, in
//   registers of four words: the register is the inline source 1 (bits
//   10-25), plus, with bit 28, the word in the temporary that the
//   destination field names (ITMS) or in source 0 (ITML). The destination
//   file and repeat fields hold the write mask (bits 47-48 components 0-1,
//   61-62 components 2-3); masked component c moves between word c of the
//   memory register and component c after the register operand's own (the
//   stored source 0, the loaded destination), within its register. An
//   address at or past kScratchRegisters, and a load of a word never
//   stored, are faults.
// Faults (the run stops and says why): an operation number without a row,
// a program counter outside the code, a step budget overrun, a read of a
// constant page that is not bound.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/export.h"

namespace simhw
{

// ---------------------------------------------------------------------------
// The operation table: the opcode word of each operation (its low 13 bits
// are the number the machine word carries; the high bits say which fields
// it uses: 16 destination, 17 source 0, 18 source 1, 20 texture unit, 21
// inline source 0, 22 inline source 1) and its mnemonic.

struct ShaderOperation {
    uint32_t opcode;
    const char *name;
};

inline constexpr uint32_t kOpWritesDest = 0x10000, kOpSource0 = 0x20000, kOpSource1 = 0x40000;
inline constexpr uint32_t kOpTexture = 0x100000, kOpInline0 = 0x200000, kOpInline1 = 0x400000;
inline constexpr uint32_t kOpMulFamily = 0x30000000;

// Null when no row reads the number.
SIM_API const ShaderOperation *ShaderOperationOf(uint32_t number);
SIM_API const ShaderOperation *ShaderOperations(size_t *count);

// One machine word as the unit reads it.
struct ShaderWord {
    uint64_t word = 0;
    bool vector = false;
    uint32_t number = 0; // the 13-bit operation number as the word holds it
    uint32_t opcode = 0; // opcode word of the row it reads as, 0 none
    const char *mnemonic = "?";
    uint32_t src0Index = 0, src0File = 0, src0Mod = 0, src0Pattern = 0;
    uint32_t src1Index = 0, src1File = 0, src1Mod = 0, src1Pattern = 0;
    uint32_t src2Index = 0, src2File = 0, src2Negate = 0, src2Pattern = 0;
    uint32_t dstIndex = 0, dstFile = 0;
    uint32_t constSelector = 0; // bits 20-23
    uint32_t saturate = 0;      // bit 30
    uint32_t signedFlag = 0;    // bit 29
    uint32_t condition = 0;     // branch or compare condition
    uint32_t auxWord = 0;       // the auxiliary word of the forms that carry it
    uint32_t flag54 = 0, shift = 0, writeMask = 0, repeat = 0, group = 0;
    uint32_t guardRegister = 0, guardNegate = 0;
    uint32_t immediate32 = 0; // the low word
    uint32_t immediate16 = 0; // bits 10-25
    int32_t branchOffset = 0; // 18-bit signed offset
    uint32_t resource = 0;    // texture resource word
};

SIM_API ShaderWord DecodeShaderWord(uint64_t word, bool vector);
// One line for failure messages.
SIM_API std::string DescribeShaderWord(const ShaderWord &w);

// The end word every program closes with.
inline constexpr uint64_t kShaderEndWord = 0x003E004800000000ull;

// ---------------------------------------------------------------------------
// What one operation computes on one component. The sources are words;
// 'accumulator' is the value carried from the multiply-family instruction
// right before (FMAC), 'carryIn' the
// component's carry (the add-with-carry forms). Returns false when the
// operation has no arithmetic meaning (flow, memory, texture forms).

struct AluOperands {
    uint32_t opcode = 0; // the row's opcode word
    uint32_t src[3] = {};
    uint32_t condition = 0;
    bool sign = false;
    uint32_t carryIn = 0;
    uint32_t accumulator = 0;
    // The integer forms with an operand-shift field: source 1 is shifted by
    // it first (6-bit signed, modulo 32; negative shifts right,
    // arithmetically for the add and subtract forms, logically for the
    // bitwise ones).
    uint32_t sourceShift = 0;
};

struct AluResult {
    uint32_t value = 0;
    bool setsCarry = false;
    uint32_t carryOut = 0;
};

SIM_API bool ShaderAlu(const AluOperands &in, AluResult *out);
// A compare code on two words, as floats or as (signed) integers.
SIM_API bool ShaderCompare(uint32_t code, uint32_t a, uint32_t b, bool floats, bool sign);
// The operations whose result takes the destination's shift and saturate.
SIM_API bool ShaderAluFloatResult(uint32_t opcode);
// Shift (x2, x4, x8 for 1-3) and saturate of a float result.
SIM_API uint32_t ShaderResultModifiers(uint32_t value, uint32_t shift, bool saturate);

// ---------------------------------------------------------------------------
// The interpreter. A program is fetched a word at a time through 'fetch'
// (instruction position -> word; false: outside the code), constants through
// 'constant' (register, component -> word; false: the page is not bound).

class SIM_API ShaderUnit
{
  public:
    static constexpr uint32_t kLanes = 4;
    static constexpr uint32_t kComponents = 256; // scalar indices per file
    static constexpr uint32_t kDefaultPredicate = 7;
    static constexpr uint32_t kDiscardRegister = 6; // input-file destination that writes nothing
    static constexpr uint32_t kScratchRegisters = 32768; // four-word registers of scratch memory per lane

    struct Lane {
        uint32_t input[kComponents] = {};
        uint32_t temp[kComponents] = {};
        bool predicate[8] = {true, true, true, true, true, true, true, true};
        uint32_t carry[4] = {};
        // What the last multiply-family instruction left for an FMAC after
        // it, per step of its run.
        uint32_t accumulator[4] = {};
        uint32_t link = 0xFFFFFFFFu;
        // The address register SETA loads: a register number, and whether
        // the words addressed through it index their destination (else
        // their source 0).
        uint32_t address = 0;
        bool addressesDestination = false;
        // Scratch memory: word (register x 4 + component) -> value; only
        // words stored are present.
        std::map<uint32_t, uint32_t> scratch;
        uint32_t pc = 0;
        bool done = false;
        bool active = true; // a lane that is not active runs nothing (an empty quad slot)
        // Set for the sampler of a texture operation: the lane stands at the
        // operation (its coordinates count in the quad's differences), and its
        // guard lets it take the result.
        bool atOperation = false;
        bool executes = false;
        // The default predicate after the run: false when the pixel was killed.
        bool alive() const { return predicate[kDefaultPredicate]; }
    };

    using Fetch = std::function<bool(uint32_t position, uint64_t *word)>;
    using Constant = std::function<bool(uint32_t reg, uint32_t component, uint32_t *word)>;
    // Texture operations: the decoded word and the lanes; the sampler writes
    // the destinations itself. Returns false with a reason on a fault.
    using Sampler =
        std::function<bool(const ShaderWord &word, Lane *lanes, uint32_t count, std::string *why)>;

    ShaderUnit(Fetch fetch, Constant constant) : fetch_(std::move(fetch)), constant_(std::move(constant)) {}
    void SetSampler(Sampler sampler) { sampler_ = std::move(sampler); }
    void SetStepBudget(uint32_t steps) { budget_ = steps; }

    // Runs 'count' lanes (1 to 4) from position 0 to their end, in lockstep
    // (lanes that branch apart each follow their own program counter).
    // False with Error() on a fault.
    bool Run(Lane *lanes, uint32_t count);
    const std::string &Error() const { return error_; }
    uint32_t Steps() const { return steps_; }

  private:
    bool Step(Lane &lane, const ShaderWord &word);
    bool Fail(const std::string &why, uint32_t pc);
    bool ReadSource(Lane &lane, const ShaderWord &w, uint32_t k, uint32_t component, uint32_t *out);
    bool Indexed(const Lane &lane, const ShaderWord &w, bool destination) const;
    bool Guarded(const Lane &lane, const ShaderWord &w) const;
    bool Scratch(Lane &lane, const ShaderWord &w);

    Fetch fetch_;
    Constant constant_;
    Sampler sampler_;
    uint32_t budget_ = 100000;
    uint32_t steps_ = 0;
    std::string error_;
};

} // namespace simhw
