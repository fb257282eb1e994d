// Test-only: random structured programs from the token builders, for the
// tests that compile many shapes (the data-flow reference, the pass check).
// Each generator is deterministic in its seed.
#pragma once

#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/tests/sm4_asm.h"

#include <random>
#include <string>
#include <vector>

namespace sctest
{

// What both generators share: the random choices and a list of statements,
// each an IF-ELSE (choice 1) or one of the generator's own forms (choice 0,
// the only one at depth 2, is a write).
template <typename Asm> class StructuredGenerator
{
  protected:
    StructuredGenerator(ULONG seed, const char *version) : rng_(seed), a_(version) {}
    virtual ~StructuredGenerator() = default;
    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    std::string reg() { return "r" + std::to_string(pick(6)); }
    void statements(int depth)
    {
        const int n = 2 + pick(3);
        for (int i = 0; i < n; ++i) {
            const int what = depth >= 2 ? 0 : pick(choices());
            if (what != 1) {
                form(what, depth);
                continue;
            }
            a_(ifHead());
            statements(depth + 1);
            if (pick(2)) {
                a_("else");
                statements(depth + 1);
            }
            a_("endif");
        }
    }
    virtual int choices() const = 0;
    virtual std::string ifHead() = 0;
    virtual void form(int what, int depth) = 0;

    std::mt19937 rng_;
    Asm a_;
};

// Random structured vertex shaders: IFC-ELSE, REP and LOOP with conditional
// and predicated breaks, CALL and CALLNZ of two subroutines (one calling the
// other), predicated writes and partial write masks.
class D3D9Generator : public StructuredGenerator<D3D9Asm>
{
  public:
    // whole: every temporary and p0 written first, so that the program runs.
    explicit D3D9Generator(ULONG seed, bool whole = false)
        : StructuredGenerator(seed, "vs_3_0"), whole_(whole)
    {
    }
    std::vector<ULONG> program()
    {
        a_("defi i0, 3, 0, 1, 0")("defb b0, 1");
        for (int r = 0; r < (whole_ ? 6 : 4); ++r)
            a_("mov r" + std::to_string(r) + ", v" + std::to_string(r % 2));
        if (whole_)
            a_("setp_gt p0, v0, v1");
        statements(0);
        a_("mov o0, " + reg())("mov o1, " + reg())("ret");
        a_("label l0");
        write();
        a_("ret")("label l1");
        write();
        a_("call l0")("ret");
        return a_.end();
    }

  private:
    bool whole_;
    std::string source() { return pick(4) == 0 ? "v" + std::to_string(pick(2)) : reg(); }
    void write()
    {
        static const char *masks[] = {"", ".x", ".xy", ".yzw", ".w"};
        static const char *ops[] = {"add", "mul", "max"};
        const std::string pred = pick(5) == 0 ? "(p0.x) " : "";
        a_(pred + ops[pick(3)] + " " + reg() + masks[pick(5)] + ", " + source() + ", " + source());
    }
    int choices() const override { return 7; }
    std::string ifHead() override { return "ifc_gt " + reg() + ".x, c0.x"; }
    void form(int what, int depth) override
    {
        if (what == 2) {
            const bool rep = pick(2) != 0;
            a_(rep ? "rep i0" : "loop aL, i0");
            statements(depth + 1);
            a_(pick(2) ? "breakc_lt " + reg() + ".y, c1.y" : "(p0.x) break");
            statements(depth + 1);
            a_(rep ? "endrep" : "endloop");
        } else if (what == 3) {
            a_(pick(2) ? "call l0" : "call l1");
        } else if (what == 4) {
            a_("callnz l1, b0");
        } else if (what == 5) {
            a_("setp_gt p0, " + reg() + ", c2");
        } else {
            write();
        }
    }
};

// Random structured geometry shaders: IF-ELSE and LOOP with a conditional
// break, writes under partial masks with swizzled sources, reads of the
// inputs per vertex and EMIT of both outputs on every path.
class GeometryGenerator : public StructuredGenerator<Sm4Asm>
{
  public:
    // whole: every temporary written first, so that the program runs.
    explicit GeometryGenerator(ULONG seed, bool whole = false)
        : StructuredGenerator(seed, "gs_4_0"), whole_(whole)
    {
    }
    std::vector<ULONG> program()
    {
        a_("dcl_inputprimitive triangle")("dcl_outputtopology trianglestrip")("dcl_maxout 16");
        a_("dcl_input v[3][0].xyzw")("dcl_input v[3][1].xyzw")("dcl_output o0.xyzw")("dcl_output o1.xyzw");
        a_("dcl_temps 6");
        for (int r = 0; r < (whole_ ? 6 : 4); ++r)
            a_("mov r" + std::to_string(r) + ", v[" + std::to_string(r % 3) + "][" + std::to_string(r % 2) +
               "]");
        statements(0);
        emit();
        a_("ret");
        return a_.end();
    }

  private:
    bool whole_;
    std::string source()
    {
        static const char *swizzles[] = {"", ".yzwx", ".xxxx", ".wzyx", ".xyxy"};
        if (pick(4) == 0)
            return "v[" + std::to_string(pick(3)) + "][" + std::to_string(pick(2)) + "]";
        return reg() + swizzles[pick(5)];
    }
    void emit() { a_("mov o0, " + reg())("mov o1, " + source())("emit"); }
    int choices() const override { return 6; }
    std::string ifHead() override { return "if_nz " + reg() + ".x"; }
    void form(int what, int depth) override
    {
        static const char *masks[] = {"", ".x", ".xy", ".zw", ".yzw"};
        static const char *ops[] = {"add", "mul", "max"};
        if (what == 2) {
            a_("loop");
            statements(depth + 1);
            a_("breakc_nz " + reg() + ".y");
            statements(depth + 1);
            a_("endloop");
        } else if (what == 3) {
            emit();
        } else {
            a_(std::string(ops[pick(3)]) + " " + reg() + masks[pick(5)] + ", " + source() + ", " + source());
        }
    }
};

} // namespace sctest
