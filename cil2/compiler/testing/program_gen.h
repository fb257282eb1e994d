// Test-only: random structured programs from the token builders, for the
// tests that compile many shapes (the data-flow reference, the pass check).
// Each generator is deterministic in its seed.
#pragma once

#include "compiler/frontend/tests/d3d9_asm.h"
#include "compiler/frontend/asm/sm4_asm.h"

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

// Random pixel shaders of Direct3D 9. ps_2_0: straight code over t0, t1 and
// v0 with partial masks, copy chains, dot products, CMP and LRP, and
// computations nobody reads, fetches from two 2D samplers. ps_3_0 adds IFC-ELSE, LOOP with a relative
// constant read and a conditional break, REP with a predicated break, CALL
// of a subroutine and predicated writes.
class PixelGenerator : public StructuredGenerator<D3D9Asm>
{
  public:
    PixelGenerator(ULONG seed, bool model3)
        : StructuredGenerator(seed, model3 ? "ps_3_0" : "ps_2_0"), model3_(model3)
    {
    }
    std::vector<ULONG> program()
    {
        if (model3_)
            a_("defi i0, 3, 0, 1, 0")("dcl 0x5, v0")("dcl 0x10005, v1")("dcl 0xA, v2");
        else
            a_("dcl 0, t0")("dcl 0, t1")("dcl 0, v0");
        a_("dcl 0x10000000, s0")("dcl 0x10000000, s1");
        for (int r = 0; r < 6; ++r)
            a_("mov r" + std::to_string(r) + ", " + input(r % 3));
        if (model3_)
            a_("setp_gt p0, v0, v1");
        statements(model3_ ? 0 : 2);
        a_("mov oC0, " + reg());
        if (pick(2))
            a_("mov oC1, " + reg());
        if (model3_)
            a_("ret")("label l0")(writeLine())("ret");
        return a_.end();
    }

  private:
    bool model3_;
    std::string input(int k) const
    {
        static const char *two[] = {"t0", "t1", "v0"}, *three[] = {"v0", "v1", "v2"};
        return model3_ ? three[k] : two[k];
    }
    std::string source()
    {
        static const char *swizzles[] = {"", "", ".yzwx", ".xxxx", ".wzyx"};
        const int k = pick(5);
        if (k == 0)
            return input(pick(3));
        if (k == 1)
            return "c" + std::to_string(pick(4));
        return reg() + swizzles[pick(5)];
    }
    std::string writeLine()
    {
        static const char *masks[] = {"", ".x", ".xy", ".yzw", ".w"};
        static const char *ops[] = {"add", "mul", "max", "min", "dp3", "mad", "cmp", "lrp", "mov"};
        const int op = pick(9);
        const std::string pred = model3_ && pick(5) == 0 ? "(p0.x) " : "";
        std::string line = pred + ops[op] + " " + reg() + masks[pick(5)] + ", " + source();
        if (op != 8)
            line += ", " + source();
        if (op >= 5 && op <= 7)
            line += ", " + source();
        return line;
    }
    int choices() const override { return model3_ ? 7 : 2; }
    std::string ifHead() override { return "ifc_gt " + reg() + ".x, c0.x"; }
    void form(int what, int depth) override
    {
        if (what == 2) {
            a_("loop aL, i0")("add " + reg() + ", " + reg() + ", c4[aL]");
            statements(depth + 1);
            a_("breakc_lt " + reg() + ".y, c1.y")("endloop");
        } else if (what == 3) {
            a_("rep i0");
            statements(depth + 1);
            a_("(p0.x) break")("endrep");
        } else if (what == 4) {
            a_("call l0");
        } else if (what == 5) {
            a_("setp_gt p0, " + reg() + ", c2");
        } else if (pick(6) == 0) {
            // A fetch, of which only some components may be read.
            a_("texld " + reg() + ", " + (pick(2) ? input(pick(2)) : reg()) + ", s" +
               std::to_string(pick(2)));
        } else {
            // A copy chain now and then: a move of a move.
            a_(writeLine());
            if (pick(4) == 0) {
                const std::string t = reg();
                a_("mov " + t + ", " + reg())("mov " + reg() + ", " + t);
            }
        }
    }
};

// Random SM4 vertex or pixel shaders: IF-ELSE, LOOP with a counter and a
// conditional break, SWITCH of three cases and a default, a CALL of a
// subroutine, MOVC selects, integer counters and swizzled sources.
class Sm4Generator : public StructuredGenerator<Sm4Asm>
{
  public:
    Sm4Generator(ULONG seed, bool pixel)
        : StructuredGenerator(seed, pixel ? "ps_4_0" : "vs_4_0"), pixel_(pixel)
    {
    }
    std::vector<ULONG> program()
    {
        const char *in = pixel_ ? "dcl_input_ps linear v" : "dcl_input v";
        for (int k = 0; k < 3; ++k)
            a_(in + std::to_string(k) + ".xyzw");
        a_("dcl_output o0.xyzw")("dcl_output o1.xyzw")("dcl_temps 8");
        for (int r = 0; r < 6; ++r)
            a_("mov r" + std::to_string(r) + ", v" + std::to_string(r % 3));
        a_("mov r6, l(0, 0, 0, 0)");
        statements(0);
        a_("mov o0, " + reg())("mov o1, " + source())("ret")("label label0")(writeLine())("ret");
        return a_.end();
    }

  private:
    bool pixel_;
    std::string source()
    {
        static const char *swizzles[] = {"", "", ".yzwx", ".xxxx", ".wzyx"};
        if (pick(4) == 0)
            return "v" + std::to_string(pick(3));
        return reg() + swizzles[pick(5)];
    }
    std::string writeLine()
    {
        static const char *masks[] = {"", ".x", ".xy", ".zw", ".yzw"};
        static const char *ops[] = {"add", "mul", "max", "min", "mov", "lt"};
        const int op = pick(6);
        const std::string d = reg() + masks[pick(5)];
        if (op == 5)
            return "lt " + d + ", " + source() + ", " + source();
        if (op == 4)
            return "mov " + d + ", " + source();
        return std::string(ops[op]) + " " + d + ", " + source() + ", " + source();
    }
    int choices() const override { return 6; }
    std::string ifHead() override { return "if_nz " + reg() + ".x"; }
    void form(int what, int depth) override
    {
        if (what == 2 && depth == 0) {
            a_("mov r7.x, l(0)")("loop")("ige r7.y, r7.x, l(3)")("breakc_nz r7.y");
            statements(depth + 1);
            a_("breakc_nz " + reg() + ".y")("iadd r7.x, r7.x, l(1)")("endloop");
        } else if (what == 3) {
            a_("ftoi r6.x, " + reg() + ".x")("switch r6.x")("case l(0)");
            statements(2);
            a_("break")("case l(1)")("case l(-1)")(writeLine())("break")("default");
            statements(2);
            a_("break")("endswitch");
        } else if (what == 4) {
            a_("call label0");
        } else if (what == 5) {
            a_("movc " + reg() + ", " + reg() + ", " + source() + ", " + source());
        } else {
            a_(writeLine());
        }
    }
};

} // namespace sctest
