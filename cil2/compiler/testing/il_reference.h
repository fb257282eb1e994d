// Test-only: the IL reference evaluator, the other half of the compiler's
// differential tests.
//
// What it executes: the IL of a program as the parser leaves it (captured
// after the parse step, before any IL pass), straight from the instructions'
// definitions, in double precision, never from the EU sequences selection
// makes of them. Registers are keyed by IL register type, first index (the
// geometry input vertex, the constant buffer) and register number; each
// component holds a double and, for the bitwise words, its 32-bit pattern.
//
// Instructions: NOP and the declarations (no effect), the constant
// definitions DEF, DEFB and DEFI (DEF clamped to [-1, 1] in pixel shaders 1.x), MOV, MOVA, ADD, SUB,
// MUL, MAD, MIN, MAX, FRC, ABS, RCP, RSQ, LOG, EXP, SETP, the macros (DP3,
// DP4, DP2ADD, the matrix products, SLT, SGE, CMP, CND, LRP, DST, LIT, POW,
// CRS, SGN, NRM, SINCOS, EXPP, LOGP, BEM, the internal sine, cosine,
// set-on-less-than and greater-or-equal LIT), the SM4 DP3 and DP4, the
// private power and cross product, the SM4 AND and OR, the SM4 integer,
// bitwise, conversion and comparison instructions (bit-exact in 64-bit
// integers; the two-destination IMUL, UMUL and UDIV write both; FTOI and FTOU
// give 0 for NaN and clamp at the range), MOVC,
// DIV, DP2, SQRT, SINCOS (destination 0 the sine, 1 the cosine), the private
// opcodes 0x283-0x289, 0x28B-0x28F and 0x2A3, the compiler's own opcodes
// 101-104, the derivatives of inputs over a quad (setQuad), the
// geometry-stream words (EMIT and EMITTHENCUT keep the outputs, emits())
// and the immediate buffer (no value). SINCOS writes x
// (cosine) and y (sine) only, BEM x and y; SGN leaves its scratch registers
// undefined; BEM reads its matrix from c226 + the destination's number. Operands: every Direct3D 9 source
// modifier (negate, bias, sign, complement, x2, divide by the register's z or w, absolute value, their
// negated forms), selectors, relative addressing through a0 or a temporary (c[a0.x + n], cb[r.x + n]),
// immediates, predication with a negated guard, saturate and the Direct3D 9 result shifts (x2, x4, x8, /2,
// /4, /8). SM4 float arithmetic reads a denormal source as a zero of its sign.
// Definitions where the languages differ: Direct3D 9 RSQ and LOG work on the absolute value and
// replicate one result (the source's w selector when it names no single component); SM4 computes per
// component; MOVA rounds to nearest even, a MOV into the address register of vertex shaders 1.1 rounds down;
// compares use the codes 1 GT, 2 EQ, 3 GE, 4 LT, 5 NE, 6 LE. Flow of both languages runs as written: IF,
// IFC, ELSE, LOOP aL (the loop counter register holds aL), REP, SM4 LOOP, BREAK (predicated), BREAKC, BREAKP,
// CONTINUE, SWITCH with CASE, DEFAULT and fall-through, CALL, CALLNZ, CALLC, RET and RETC (a return from the
// main program ends it). An opcode outside this list, or a read of a register never written, is an error.
// The texture instructions of both languages (sampling, loads, the pixel-
// shader 1.x addressing forms) and pixel kill run in il_texture.cpp, through
// the texture unit a test sets; killed() reports a kill.
#pragma once

#include "compiler/core/context.h"
#include "compiler/testing/texture_unit.h"

#include <array>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace sctest
{

struct IlProgram {
    std::vector<IlInstr> instrs; // in list order
    ULONG version = 0;
    std::vector<ULONG> icb;
    static IlProgram take(const ScContext *ctx);
};

class IlReference
{
  public:
    explicit IlReference(const IlProgram &program) : p_(program) {}

    void setRegister(ULONG type, ULONG reg, const float value[4], ULONG slot = 0);
    void setRegisterWords(ULONG type, ULONG reg, const ULONG words[4], ULONG slot = 0);
    void setBuffer(ULONG buffer, const std::vector<ULONG> &words) { buffers_[buffer] = words; }
    // EXPP and LOGP of vertex shaders 2.0 and later in their four-component
    // forms (as the client code 0x40000 asks).
    void setPartialForms(bool on) { partialForms_ = on; }
    // The texture unit the sampling instructions read (none: they fail).
    void setTextures(const TextureUnit *unit) { textures_ = unit; }
    // The four lanes of the 2 x 2 quad (0 1 over 2 3) this one is lane
    // 'lane' of: the derivatives of an input are its differences between
    // them (the input registers the test set in each; the derivative of a
    // computed value is an error).
    void setQuad(IlReference *const quad[4], ULONG lane)
    {
        for (ULONG i = 0; i < 4; ++i)
            quad_[i] = quad[i];
        lane_ = lane;
    }
    // The SM4 output registers at each EMIT and EMITTHENCUT run, in order
    // (a component never written reads 0).
    const std::vector<std::map<ULONG, std::array<double, 4>>> &emits() const { return emits_; }
    bool run();
    const std::string &error() const { return error_; }
    // True when a TEXKILL or DISCARD killed the pixel.
    bool killed() const { return killed_; }
    // The four components of a register; false when none was written.
    bool get(ULONG type, ULONG reg, double value[4], ULONG slot = 0) const;
    // Their 32-bit words (the float's bits for values computed as floats).
    bool getWords(ULONG type, ULONG reg, ULONG words[4], ULONG slot = 0) const;

  private:
    struct Value {
        double v = 0;
        ULONG bits = 0;
    };
    using Key = std::tuple<ULONG, ULONG, ULONG, ULONG>; // type, slot, reg, component
    bool fail(const std::string &what, size_t at);
    bool fetch(const IlInstr &in, ULONG k, Value out[4], size_t at);
    bool component(const IlInstr &in, ULONG type, ULONG slot, ULONG reg, ULONG c, Value *out, size_t at);
    bool execute(const IlInstr &in, size_t at);
    bool condition(const IlInstr &in, size_t at, bool *holds);
    bool predicateHolds(const IlInstr &in, ULONG reg, ULONG swizzle, bool negate) const;
    void store(const IlInstr &in, const Value result[4], bool bitwise);
    // The texture instructions (il_texture.cpp); *handled false for any other.
    bool executeTexture(const IlInstr &in, size_t at, bool *handled);
    bool texValues(const IlInstr &in, ULONG k, double out[4], size_t at);
    bool texRegister(ULONG type, ULONG reg, double out[4], size_t at);
    bool texCoordSet(ULONG stage, double out[4], size_t at);
    bool texUnnormalise(ULONG sampler, double coord[4], size_t at);
    bool texStore(const IlInstr &in, TexRequest &r, const ULONG swizzle[4], ULONG writeMask, size_t at);
    bool texSampleAt(const IlInstr &in, ULONG stage, const double coord[4], size_t at);
    void storeDoubles(const IlInstr &in, const double v[4]);
    // The values through a return swizzle, as words.
    bool storeSelected(const IlInstr &in, const Value v[4], const ULONG select[4]);
    void storeDepth(const IlInstr &in, double z);

    const IlProgram &p_;
    std::map<Key, Value> regs_;
    std::map<ULONG, std::vector<ULONG>> buffers_;
    std::string error_;
    bool partialForms_ = false;
    const TextureUnit *textures_ = nullptr;
    bool killed_ = false;
    // While a sample fetches its coordinates: a component never written
    // reads NaN (the sample reads only those its resource names).
    bool coordinateFetch_ = false;
    std::vector<double> pads_; // the rows of the pending matrix pads
    IlReference *quad_[4] = {};
    ULONG lane_ = 0;
    std::vector<std::map<ULONG, std::array<double, 4>>> emits_;
};

} // namespace sctest
