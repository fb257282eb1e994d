// Generated programs run: jitGenerate compiles, the test fills the
// context's inputs (different in each lane) and constants, calls the code
// with plain returns as fetch and output routines, and compares each lane's
// outputs with the compiler's IL reference evaluator run on the same tokens.
#include <random>
#include <sys/mman.h>
#include <unistd.h>
#include "compiler/core/tests/test_client.h"
#include "compiler/testing/il_reference.h"
#include "jit_fixture.h"
#include "routine_fixture.h"
#include "tl_workload.h"
#include "vsjit/fetch.h"
#include "vsjit/codegen.h"
#include "vsjit/ir_nodes.h"

namespace
{

using jittest::JitCompilerTest;

sctest::IlProgram *g_execParsed = nullptr;

HRESULT CaptureExecParse(ScContext *ctx)
{
    const HRESULT hr = g_scDefaultPasses.parseD3D9(ctx);
    if (hr == S_OK)
        *g_execParsed = sctest::IlProgram::take(ctx);
    return hr;
}

bool ParseExecIl(const std::vector<ULONG> &tokens, sctest::IlProgram *out)
{
    TestHeap::get().reset();
    ScOptions options = testOptions();
    ScPassTable table = beforeSelectionPasses();
    table.parseD3D9 = CaptureExecParse;
    g_execParsed = out;
    const HRESULT hr = compileExactCopy(tokens, &options, table);
    TestHeap::get().reset();
    return hr == S_OK;
}

struct Output {
    uint32_t type, number;
    uint32_t mask = 0xF; // the components the program writes
};

class JitExecution : public JitCompilerTest
{
  protected:
    void SetUp() override
    {
        JitCompilerTest::SetUp();
        ASSERT_EQ(osAllocCode(16, &ret_), 0u);
        static_cast<uint8_t *>(ret_)[0] = 0xC3;
        ASSERT_EQ(osSealCode(ret_, 16), 0u);
    }
    void TearDown() override
    {
        osFreeCode(ret_);
        JitCompilerTest::TearDown();
    }

    void Fill(uint32_t seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> value(-2.0f, 2.0f);
        for (uint32_t n = 0; n < 8; n++)
            for (uint32_t c = 0; c < 4; c++)
                for (uint32_t lane = 0; lane < 4; lane++)
                    inputs_[n][lane][c] = value(rng);
        for (uint32_t n = 0; n < 32; n++)
            for (float &f : consts_[n])
                f = value(rng);
    }

    // Compiles, runs the variant's code over the context and returns the code size.
    uint32_t Run(const std::vector<ULONG> &tokens, JitProgram **out, JitContext *target = nullptr)
    {
        JitProgram *p = nullptr;
        uint32_t sizes[3] = {};
        const uint32_t rc =
            jitGenerate(context_, &p, tokens.data(), uint32_t(tokens.size() * 4), kJitRunFull, sizes);
        EXPECT_EQ(rc, kJitOk);
        if (rc != kJitOk || !p)
            return 0;
        programs_.push_back(p);
        *out = p;
        jitResetContext(context_);
        EXPECT_EQ(jitSetConstF(p, 0, 32, &consts_[0][0]), kJitOk);
        if (!ints_.empty()) {
            EXPECT_EQ(jitSetConstI(p, 0, uint32_t(ints_.size() / 4), ints_.data()), kJitOk);
        }
        if (!bools_.empty()) {
            EXPECT_EQ(jitSetConstB(p, 0, uint32_t(bools_.size()), bools_.data()), kJitOk);
        }
        jitApplyLocalConsts(p);
        for (uint32_t n = 0; n < 8; n++)
            for (uint32_t c = 0; c < 4; c++)
                for (uint32_t lane = 0; lane < 4; lane++)
                    context_->inputs[n].lanes[4 * c + lane] = inputs_[n][lane][c];
        context_->fetchEntry = uint32_t(reinterpret_cast<uintptr_t>(ret_));
        context_->outputEntry = uint32_t(reinterpret_cast<uintptr_t>(ret_));
        if (target)
            std::memcpy(static_cast<void *>(target), context_, kJitContextProperSize);
        reinterpret_cast<void (*)(JitContext *)>(p->code[0])(target ? target : context_);
        asm volatile("emms");
        if (target)
            std::memcpy(static_cast<void *>(context_), target, kJitContextProperSize);
        return sizes[0];
    }

    // Each lane's outputs against the reference.
    void Check(const std::vector<ULONG> &tokens, const std::vector<Output> &outputs, double tolerance = 1e-5)
    {
        // CodeGen (forced) and CodeGenSse2 give the same bits.
        const uint32_t hadSse2 = jitHasSse2;
        JitProgram *p = nullptr;
        jitHasSse2 = 0;
        Run(tokens, &p);
        jitHasSse2 = hadSse2;
        if (!p)
            return;
        std::vector<uint8_t> mmx(reinterpret_cast<const uint8_t *>(context_),
                                 reinterpret_cast<const uint8_t *>(context_) + kJitCtxRelScratch);
        Run(tokens, &p);
        EXPECT_EQ(std::memcmp(mmx.data(), context_, mmx.size()), 0) << "CodeGen and CodeGenSse2 differ";
        sctest::IlProgram il;
        ASSERT_TRUE(ParseExecIl(tokens, &il));
        JitCompiler *c = Compile(tokens);
        std::vector<uint32_t> addresses;
        for (const Output &o : outputs) {
            uint32_t address = 0;
            ASSERT_TRUE(jitRegisterAddress(c, o.type, o.number, &address));
            addresses.push_back(address);
        }
        for (uint32_t lane = 0; lane < 4; lane++) {
            sctest::IlReference ref(il);
            for (uint32_t n = 0; n < 8; n++)
                ref.setRegister(IL_REG_INPUT, n, inputs_[n][lane]);
            for (uint32_t n = 0; n < 32; n++)
                ref.setRegister(IL_REG_CONST, n, consts_[n]);
            for (uint32_t n = 0; n < ints_.size() / 4; n++) {
                const ULONG words[4] = {ULONG(ints_[4 * n]), ULONG(ints_[4 * n + 1]), ULONG(ints_[4 * n + 2]),
                                        ULONG(ints_[4 * n + 3])};
                ref.setRegisterWords(IL_REG_CONSTINT, n, words);
            }
            for (uint32_t n = 0; n < bools_.size(); n++) {
                const ULONG words[4] = {bools_[n], bools_[n], bools_[n], bools_[n]};
                ref.setRegisterWords(IL_REG_CONSTBOOL, n, words);
            }
            ASSERT_TRUE(ref.run()) << ref.error();
            for (size_t k = 0; k < outputs.size(); k++) {
                const Output &o = outputs[k];
                const uint32_t address = addresses[k];
                double want[4] = {};
                ASSERT_TRUE(ref.get(o.type, o.number, want)) << o.type << "/" << o.number;
                for (uint32_t comp = 0; comp < 4; comp++) {
                    if (!((o.mask >> comp) & 1))
                        continue;
                    const float raw =
                        reinterpret_cast<const float *>(context_)[(address + 16 * comp + 4 * lane) / 4];
                    // The reference saturates colours; the output routine clamps them when it packs them.
                    const double got =
                        o.type == 5 ? std::fmin(1.0, std::fmax(0.0, double(raw))) : double(raw);
                    EXPECT_NEAR(got, want[comp], tolerance * std::fmax(1.0, std::fabs(want[comp])))
                        << "register " << o.type << "/" << o.number << " component " << comp << " lane "
                        << lane;
                }
            }
        }
    }

    std::vector<ULONG> Program(const char *version, std::initializer_list<const char *> lines)
    {
        D3D9Asm a(version);
        for (const char *l : {"dcl 0x0, v0", "dcl 0x3, v1", "dcl 0x5, v2", "dcl 0x10005, v3"})
            a(l);
        for (const char *l : lines)
            a(l);
        return a.end();
    }

    void *ret_ = nullptr;
    float inputs_[8][4][4] = {};
    float consts_[32][4] = {};
    std::vector<int32_t> ints_;
    std::vector<uint8_t> bools_;
};

TEST_F(JitExecution, StraightLineProgramsMatchTheReference)
{
    Fill(7);
    Check(Program("vs_1_1", {"mov oPos, v0", "add oT0, v1, c3", "mul r0, v2, c4", "mad oD0, r0, v3, c5"}),
          {{4, 0}, {6, 0}, {5, 0}});
}

} // namespace

namespace
{

// Per-lane indices 0-3 in v3.x (the gather) or one index in every lane.
class JitExecutionAddressing : public JitExecution
{
  protected:
    void Indices(bool uniform)
    {
        for (uint32_t lane = 0; lane < 4; lane++)
            inputs_[3][lane][0] = uniform ? 2.0f : float((lane * 3) % 4);
    }
};

TEST_F(JitExecutionAddressing, SkinningGathersPerLaneAndUniformIndices)
{
    for (bool uniform : {false, true}) {
        SCOPED_TRACE(uniform ? "uniform" : "per lane");
        Fill(11);
        Indices(uniform);
        Check(Program("vs_1_1", {"mov a0.x, v3.x", "dp4 oPos.x, v0, c4[a0.x]", "dp4 oPos.y, v0, c5[a0.x]",
                                 "mul r1, v1.yzxw, c6[a0.x].wzyx", "add oT0, r1, c0"}),
              {{4, 0, 0x3}, {6, 0}});
    }
}

TEST_F(JitExecution, TransformAndLightMatchesTheReference)
{
    Fill(5);
    for (float &f : consts_[9])
        f = std::fabs(f) + 0.5f;
    Check(Program("vs_1_1", {"m4x4 oPos, v0, c0", "m3x3 r0.xyz, v1, c4", "dp3 r0.w, r0, r0", "rsq r0.w, r0.w",
                             "mul r0.xyz, r0, r0.w", "dp3 r1.x, r0, c7", "dp3 r1.y, r0, c8",
                             "mov r1.zw, c9.x", "lit r2, r1", "mad oD0, r2.y, c10, r2.z", "exp oT0.x, v2.x",
                             "log oT0.y, c9.y", "mov oT0.zw, r2"}),
          {{4, 0}, {5, 0}, {6, 0}}, 2e-3);
}

TEST_F(JitExecution, LoopsRepsAndBooleanIfs)
{
    Fill(3);
    Check(Program("vs_2_0", {"defi i0, 3, 1, 1, 0",
                             "defi i1, 2, 0, 0, 0",
                             "defb b0, 1",
                             "defb b1, 0",
                             "mov r0, c0",
                             "mov r1, c1",
                             "loop aL, i0",
                             "add r0, r0, c0[aL]",
                             "rep i1",
                             "mul r0, r0, c10",
                             "endrep",
                             "endloop",
                             "if b0",
                             "add r0, r0, v1",
                             "else",
                             "sub r0, r0, v1",
                             "endif",
                             "if b1",
                             "mul r0, r0, v2",
                             "endif",
                             "mov oPos, r0",
                             "mov oT0, r1"}),
          {{4, 0}, {6, 0}}, 1e-4);
}

TEST_F(JitExecution, ZeroCountLoopRunsNothing)
{
    Fill(4);
    Check(Program("vs_2_0",
                  {"defi i0, 0, 0, 1, 0", "defi i1, 2, 0, 1, 0", "mov r0, c1", "loop aL, i1", "loop aL, i0",
                   "add r0, r0, c2", "endloop", "add r0, r0, c0[aL]", "endloop", "mov oPos, r0"}),
          {{4, 0}}, 1e-5);
}

TEST_F(JitExecution, PredicationAndDynamicBranches)
{
    Fill(9);
    Check(Program("vs_2_x", {"setp_gt p0, v0, c0", "mov r0, c1", "mov r1, c7", "(p0) add r0, r0, v1",
                             "(!p0.y) mul r0, r0, v2", "if p0.x", "add r0, r0, c3", "mul r1, r0, c6", "else",
                             "sub r0, r0, c4", "endif", "if !p0.z", "mul r0, r0, c5", "endif", "mov oPos, r0",
                             "mov oT0, r1"}),
          {{4, 0}, {6, 0}});
}

TEST_F(JitExecution, DivergentBreaksInNestedLoops)
{
    Fill(12);
    Check(Program("vs_3_0", {"dcl 0x0, o0",
                             "dcl 0x5, o1",
                             "defi i0, 4, 0, 1, 0",
                             "defi i1, 3, 0, 1, 0",
                             "mov r0, c0",
                             "mov r1, v0",
                             "rep i0",
                             "add r1, r1, c2",
                             "ifc_gt r1.x, c3.x",
                             "add r0, r0, c4",
                             "break",
                             "else",
                             "mul r0, r0, c5",
                             "endif",
                             "rep i1",
                             "breakc_lt r1.y, c6.y",
                             "add r0, r0, c7",
                             "setp_ge p0, r0, c8",
                             "breakp p0.z",
                             "add r1, r1, c9",
                             "endrep",
                             "endrep",
                             "mov o0, r0",
                             "mov o1, r1"}),
          {{6, 0}, {6, 1}}, 1e-4);
}

TEST_F(JitExecution, ComparedOperandsWithModifiersAndRelativeAddressing)
{
    // ifc and breakc operands with a negation, an absolute value or aL go
    // through a block of their own.
    Fill(15);
    Check(Program("vs_3_0", {"dcl 0x0, o0", "dcl 0x5, o1", "defi i0, 4, 0, 1, 0", "mov r0, c0", "mov r1, v1",
                             "ifc_gt -v0.x, c1.x", "add r0, r0, c2", "else", "sub r0, r0, c3", "endif",
                             "loop aL, i0", "breakc_lt c4[aL].y, v1_abs.x", "add r1, r1, c8[aL]", "endloop",
                             "mov o0, r0", "mov o1, r1"}),
          {{6, 0}, {6, 1}}, 1e-5);
}

TEST_F(JitExecution, InlinedConditionalCall)
{
    Fill(13);
    Check(Program("vs_2_0", {"defb b0, 1", "defb b1, 0", "mov r0, v0", "callnz l1, b0", "callnz l1, b1",
                             "call l2", "mov oPos, r0", "ret", "label l1", "add r0, r0, c3", "ret",
                             "label l2", "mul r0, r0, c4", "call l1", "ret"}),
          {{4, 0}});
}

TEST_F(JitExecution, ManyLiveValuesSpill)
{
    Fill(14);
    std::vector<std::string> lines;
    for (int i = 0; i < 12; i++)
        lines.push_back("mul r" + std::to_string(i) + ", v" + std::to_string(i % 4) + ", c" +
                        std::to_string(i));
    for (int i = 0; i < 12; i++)
        lines.push_back("add r" + std::to_string(i) + ", r" + std::to_string(i) + ", r" +
                        std::to_string((i + 5) % 12));
    lines.push_back("add r0, r0, r1");
    for (int i = 2; i < 12; i++)
        lines.push_back("add r0, r0, r" + std::to_string(i));
    lines.push_back("mov oPos, r0");
    D3D9Asm a("vs_2_0");
    for (const char *l : {"dcl 0x0, v0", "dcl 0x3, v1", "dcl 0x5, v2", "dcl 0x10005, v3"})
        a(l);
    for (const std::string &l : lines)
        a(l);
    Check(a.end(), {{4, 0}}, 1e-4);
}

} // namespace

namespace
{

TEST_F(JitExecution, AddressRegisterRounding)
{
    // 1.x floors (2.5 -> 2, -1.5 -> -2, -1.0 -> -1); 2.x rounds to nearest even.
    const float index[4] = {2.5f, -1.5f, 3.5f, -1.0f};
    for (const char *version : {"vs_1_1", "vs_2_0"}) {
        SCOPED_TRACE(version);
        Fill(21);
        for (uint32_t lane = 0; lane < 4; lane++)
            inputs_[3][lane][0] = index[lane];
        const char *load = version[3] == '1' ? "mov a0.x, v3.x" : "mova a0.x, v3.x";
        Check(Program(version, {load, "mov oPos, c8[a0.x]", "add oT0, c12[a0.x], v0"}), {{4, 0}, {6, 0}});
    }
}

TEST_F(JitExecution, OldRegisterValuesAreReadBeforeTheStore)
{
    // r0's new value is ready early; the old one is read last.
    Fill(22);
    Check(Program("vs_2_0", {"mov r0, v0", "mov r1, v1", "add r2, r1, c0", "mov oT1, r1", "mul r0, v2, c1",
                             "mad r3, r2, r2, c2", "mad r1, r3, c3, r2", "add oT0, r1, r0", "mov oPos, r3"}),
          {{4, 0}, {6, 0}, {6, 1}});
    // Registers of an earlier block read crosswise: each component's new
    // value waits until the others have read the old ones.
    Check(Program("vs_2_0",
                  {"defb b1, 0", "mov r0, v0", "mov r2, v2", "mov r3, v3", "sub r3.xy, v0.zw, c3", "if !b1",
                   "mul r2, r2.xxyy, c14", "max r0.w, v0.x, v1", "endif", "mov oPos, r0", "add oT1, r2, r3"}),
          {{4, 0}, {6, 1}});
}

TEST_F(JitExecution, PredicateFalseEverywhereAndMaskedBlocksAllActive)
{
    // p0 false in all lanes skips the if; a loop with a break whose lanes
    // all stay runs the plain copy of its blocks.
    Fill(23);
    for (uint32_t lane = 0; lane < 4; lane++)
        inputs_[0][lane][0] = -1.0f - float(lane);
    consts_[0][0] = 0.0f;
    consts_[1][1] = 100.0f;
    Check(Program("vs_2_x", {"defi i0, 3, 0, 1, 0", "setp_gt p0.x, v0.x, c0.x", "mov r0, c2", "if p0.x",
                             "add r0, r0, c3", "else", "mul r0, r0, c4", "endif", "rep i0", "add r0, r0, c5",
                             "breakc_gt r0.y, c1.y", "endrep", "mov oPos, r0"}),
          {{4, 0}});
}

struct Malformed {
    const char *name;
    const char *version;
    std::vector<const char *> lines;
    uint32_t code;
};

TEST_F(JitExecution, MalformedFlowIsRefusedAndNothingRuns)
{
    std::vector<const char *> deepIfs;
    for (int i = 0; i < 40; i++)
        deepIfs.push_back("if p0.x");
    deepIfs.push_back("mov r0, c0");
    for (int i = 0; i < 40; i++)
        deepIfs.push_back("endif");
    const std::vector<Malformed> rows = {
        {"five nested loops",
         "vs_2_0",
         {"defi i0, 2, 0, 1, 0", "rep i0", "rep i0", "rep i0", "rep i0", "rep i0", "mov r0, c0", "endrep",
          "endrep", "endrep", "endrep", "endrep"},
         kJitFailed},
        {"endloop alone", "vs_2_0", {"mov r0, c0", "endloop"}, kJitFailed},
        {"else alone", "vs_2_0", {"mov r0, c0", "else", "mov r0, c1"}, kJitFailed},
        {"endif alone", "vs_2_0", {"mov r0, c0", "endif"}, kJitFailed},
        {"break outside a loop", "vs_2_x", {"mov r0, c0", "break"}, kJitFailed},
        {"missing label", "vs_2_0", {"call l3", "ret"}, kJitFailed},
        {"subroutine without ret", "vs_2_0", {"call l1", "ret", "label l1", "mov r0, c0"}, kJitFailed},
        {"call depth 5",
         "vs_2_0",
         {"call l1", "ret", "label l1", "call l2", "ret", "label l2", "call l3", "ret", "label l3", "call l4",
          "ret", "label l4", "call l5", "ret", "label l5", "mov r0, c0", "ret"},
         kJitUnsupported},
        {"indexed call",
         "vs_3_0",
         {"defi i0, 2, 0, 1, 0", "loop aL, i0", "call l0[aL]", "endloop", "ret", "label l0", "ret"},
         kJitUnsupported},
        {"40 nested dynamic ifs", "vs_2_x", deepIfs, kJitFailed},
    };
    for (const Malformed &row : rows) {
        SCOPED_TRACE(row.name);
        D3D9Asm a(row.version);
        a("dcl 0x0, v0");
        for (const char *l : row.lines)
            a(l);
        a("mov oPos, r0");
        const std::vector<ULONG> tokens = a.end();
        // The compile's own answer; jitGenerate reports any failed compile as 4 and keeps no program.
        EXPECT_EQ(jitCompile(Compile(tokens)), row.code);
        JitProgram *p = reinterpret_cast<JitProgram *>(uintptr_t(1));
        EXPECT_EQ(jitGenerate(context_, &p, tokens.data(), uint32_t(tokens.size() * 4), kJitRunFull, nullptr),
                  kJitFailed);
        EXPECT_EQ(p, nullptr);
    }
}

// The context between pages the process may not touch: generated code that
// leaves it faults.
class GuardedContext
{
  public:
    explicit GuardedContext(bool flushEnd)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        mapped_ = 4 * page;
        base_ = static_cast<uint8_t *>(
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_, page, PROT_NONE);
        mprotect(base_ + 3 * page, page, PROT_NONE);
        context_ = reinterpret_cast<JitContext *>(flushEnd ? base_ + 3 * page - kJitContextProperSize
                                                           : base_ + page);
    }
    ~GuardedContext() { munmap(base_, mapped_); }
    GuardedContext(const GuardedContext &) = delete;
    GuardedContext &operator=(const GuardedContext &) = delete;
    JitContext *get() const { return context_; }

  private:
    uint8_t *base_;
    size_t mapped_;
    JitContext *context_;
};

TEST_F(JitExecution, RunTimeIndicesOutOfRangeWrap)
{
    float all[256][4];
    for (uint32_t n = 0; n < 256; n++)
        for (uint32_t c = 0; c < 4; c++)
            all[n][c] = float(n) + 0.25f * float(c);
    for (bool flushEnd : {false, true}) {
        SCOPED_TRACE(flushEnd ? "guard behind" : "guard before");
        GuardedContext guarded(flushEnd);
        Fill(31);
        // a0 = 1,000 and aL up to 255 + 10: both wrap modulo 256 registers.
        for (uint32_t lane = 0; lane < 4; lane++)
            inputs_[3][lane][0] = 1000.0f + float(lane);
        JitProgram *p = nullptr;
        const std::vector<ULONG> tokens = Program(
            "vs_2_0", {"defi i0, 3, 250, 3, 0", "mova a0.x, v3.x", "mov r0, c3[a0.x]", "mov r1, c0",
                       "loop aL, i0", "add r1, r1, c10[aL]", "endloop", "mov oPos, r0", "mov oT0, r1"});
        Run(tokens, &p, nullptr);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(jitSetConstF(p, 0, 256, &all[0][0]), kJitOk);
        jitApplyLocalConsts(p);
        std::memcpy(static_cast<void *>(guarded.get()), context_, kJitContextProperSize);
        reinterpret_cast<void (*)(JitContext *)>(p->code[0])(guarded.get());
        asm volatile("emms");
        for (uint32_t lane = 0; lane < 4; lane++)
            for (uint32_t c = 0; c < 4; c++) {
                EXPECT_EQ(guarded.get()->oPos.lanes[4 * c + lane], all[(1003 + lane) % 256][c]);
                // aL = 250, 253, 255 (the start and step clamp nothing here; 256 wraps).
                float sum = all[0][c];
                for (uint32_t al : {250u, 253u, 256u})
                    sum += all[(al + 10) % 256][c];
                EXPECT_EQ(guarded.get()->texCoords[0].lanes[4 * c + lane], sum);
            }
    }
}

TEST_F(JitExecution, RelativeInputsAndOutputsWrapWithinTheirFiles)
{
    for (bool flushEnd : {false, true}) {
        SCOPED_TRACE(flushEnd ? "guard behind" : "guard before");
        GuardedContext guarded(flushEnd);
        Fill(32);
        JitProgram *p = nullptr;
        // aL = 14, 15, 16, 17: v[aL + 1] and o[aL] step past the sixteenth register.
        const std::vector<ULONG> tokens = Program(
            "vs_3_0", {"dcl 0x0, o0", "dcl 0x5, o1", "defi i0, 4, 14, 1, 0", "mov r0, c0", "loop aL, i0",
                       "add r0, r0, v1[aL]", "mov o0[aL], v2", "endloop", "mov o1, r0"});
        Run(tokens, &p, guarded.get());
        ASSERT_NE(p, nullptr);
        for (uint32_t lane = 0; lane < 4; lane++)
            for (uint32_t c = 0; c < 4; c++) {
                float sum = consts_[0][c];
                for (uint32_t al : {14u, 15u, 16u, 17u})
                    sum += context_->inputs[(al + 1) % 16].lanes[4 * c + lane];
                EXPECT_EQ(guarded.get()->texCoords[1].lanes[4 * c + lane], sum);
                for (uint32_t o : {14u, 15u, 0u})
                    EXPECT_EQ(guarded.get()->texCoords[o].lanes[4 * c + lane], inputs_[2][lane][c]) << o;
            }
    }
}

} // namespace

namespace
{

// Valid vs_2_0 and vs_3_0 programs: straight-line arithmetic with swizzles
// and masks, reps, loops over aL with constants addressed in range, ifs on
// booleans and, in vs_3_0, predicates, comparisons and conditional breaks.
class ProgramMaker
{
  public:
    ProgramMaker(std::mt19937 &rng, bool vs30) : rng_(rng), vs30_(vs30) {}

    std::vector<std::string> Make()
    {
        lines_ = {"defi i0, 2, 0, 1, 0", "defi i1, 3, 1, 1, 0", "defb b0, 1", "defb b1, 0"};
        for (int r = 0; r < 4; r++)
            lines_.push_back("mov r" + std::to_string(r) + ", v" + std::to_string(r));
        if (vs30_)
            lines_.push_back("setp_gt p0, v0, c1");
        Body(0, 0, false, Pick(4, 10));
        if (vs30_) {
            lines_.push_back("mov o0, r0");
            lines_.push_back("mov o1, r1");
            lines_.push_back("add o2, r2, r3");
        } else {
            lines_.push_back("mov oPos, r0");
            lines_.push_back("mov oT0, r1");
            lines_.push_back("add oT1, r2, r3");
        }
        return lines_;
    }

  private:
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    std::string Reg() { return "r" + std::to_string(Pick(0, 3)); }
    std::string Swizzle()
    {
        static const char *kSwizzles[] = {"", ".x", ".yzxw", ".wzyx", ".xxyy", ".zw"};
        return kSwizzles[Pick(0, 5)];
    }
    std::string Mask()
    {
        static const char *kMasks[] = {"", ".x", ".xy", ".yzw", ".w", ".xz"};
        return kMasks[Pick(0, 5)];
    }
    std::string Source(bool inLoop)
    {
        switch (Pick(0, inLoop ? 3 : 2)) {
        case 0:
            return (Pick(0, 3) == 0 ? "-" : "") + Reg() + Swizzle();
        case 1:
            return "v" + std::to_string(Pick(0, 3)) + Swizzle();
        case 2:
            return "c" + std::to_string(Pick(0, 15)) + Swizzle();
        default:
            return "c" + std::to_string(Pick(0, 10)) + "[aL]" + Swizzle();
        }
    }
    void Arithmetic(bool inLoop)
    {
        const std::string d = Reg() + Mask();
        const std::string pred = vs30_ && Pick(0, 5) == 0 ? (Pick(0, 1) ? "(p0) " : "(!p0.y) ") : "";
        switch (Pick(0, 6)) {
        case 0:
            lines_.push_back(pred + "add " + d + ", " + Source(inLoop) + ", " + Source(inLoop));
            break;
        case 1:
            lines_.push_back(pred + "mad " + d + ", " + Source(inLoop) + ", c" + std::to_string(Pick(0, 15)) +
                             ", " + Source(inLoop));
            break;
        case 2:
            lines_.push_back(pred + "mul " + d + ", " + Source(inLoop) + ", c" + std::to_string(Pick(0, 15)));
            break;
        case 3:
            lines_.push_back(pred + (Pick(0, 1) ? "min " : "max ") + d + ", " + Source(inLoop) + ", " +
                             Source(inLoop));
            break;
        case 4:
            lines_.push_back(pred + "dp3 " + d + ", " + Source(inLoop) + ", c" + std::to_string(Pick(0, 15)));
            break;
        case 5:
            lines_.push_back(pred + "sub " + d + ", " + Source(inLoop) + ", " + Source(inLoop));
            break;
        default:
            lines_.push_back(pred + (Pick(0, 1) ? "slt " : "sge ") + d + ", v" + std::to_string(Pick(0, 3)) +
                             Swizzle() + ", c" + std::to_string(Pick(0, 15)) + Swizzle());
            break;
        }
    }
    // aL: inside a loop over aL, where c[aL] may be read.
    void Body(int depth, int loops, bool aL, int count)
    {
        for (int i = 0; i < count; i++) {
            const int kind = depth < 3 ? Pick(0, 9) : 0;
            if (kind <= 4) {
                Arithmetic(aL);
            } else if (kind == 5 && loops < 3) {
                lines_.push_back(Pick(0, 1) ? "rep i0" : "loop aL, i1");
                const bool rep = lines_.back()[0] == 'r';
                Body(depth + 1, loops + 1, aL || !rep, Pick(1, 4));
                if (vs30_ && Pick(0, 2) == 0) {
                    lines_.push_back("breakc_gt v" + std::to_string(Pick(0, 3)) + ".x, c" +
                                     std::to_string(Pick(0, 15)) + ".y");
                    Body(depth + 1, loops + 1, aL || !rep, 1);
                }
                lines_.push_back(rep ? "endrep" : "endloop");
            } else if (kind == 6) {
                lines_.push_back(Pick(0, 1) ? "if b0" : "if !b1");
                Body(depth + 1, loops, aL, Pick(1, 3));
                if (Pick(0, 1)) {
                    lines_.push_back("else");
                    Body(depth + 1, loops, aL, Pick(1, 3));
                }
                lines_.push_back("endif");
            } else if (kind >= 7 && vs30_) {
                if (Pick(0, 1))
                    lines_.push_back(std::string(Pick(0, 1) ? "if p0.x" : "if !p0.z"));
                else
                    lines_.push_back("ifc_lt v" + std::to_string(Pick(0, 3)) + ".y, c" +
                                     std::to_string(Pick(0, 15)) + ".x");
                Body(depth + 1, loops, aL, Pick(1, 3));
                if (loops > 0 && Pick(0, 2) == 0)
                    lines_.push_back("break");
                if (Pick(0, 1)) {
                    lines_.push_back("else");
                    Body(depth + 1, loops, aL, Pick(1, 3));
                }
                lines_.push_back("endif");
            } else {
                Arithmetic(aL);
            }
        }
    }

    std::mt19937 &rng_;
    bool vs30_;
    std::vector<std::string> lines_;
};

TEST_F(JitExecution, RandomProgramsMatchTheReference)
{
    std::mt19937 rng(20260);
    for (int n = 0; n < 500 && !HasFailure(); n++) {
        const bool vs30 = n % 2 == 1;
        ProgramMaker maker(rng, vs30);
        const std::vector<std::string> lines = maker.Make();
        D3D9Asm a(vs30 ? "vs_3_0" : "vs_2_0");
        for (const char *l : {"dcl 0x0, v0", "dcl 0x3, v1", "dcl 0x5, v2", "dcl 0x10005, v3"})
            a(l);
        if (vs30)
            for (const char *l : {"dcl 0x0, o0", "dcl 0x5, o1", "dcl 0x10005, o2"})
                a(l);
        for (const std::string &l : lines)
            a(l);
        std::string listing;
        for (const std::string &l : lines)
            listing += l + "\n";
        SCOPED_TRACE(listing);
        Fill(uint32_t(n));
        if (vs30)
            Check(a.end(), {{6, 0}, {6, 1}, {6, 2}}, 1e-4);
        else
            Check(a.end(), {{4, 0}, {6, 0}, {6, 1}}, 1e-4);
    }
}

TEST_F(JitExecution, LongBlocksAreReordered)
{
    // 400 instructions in one block: the scheduler reorders it.
    std::mt19937 rng(77);
    D3D9Asm a("vs_2_0");
    for (const char *l : {"dcl 0x0, v0", "dcl 0x3, v1", "dcl 0x5, v2", "dcl 0x10005, v3"})
        a(l);
    for (int r = 0; r < 8; r++)
        a("mov r" + std::to_string(r) + ", v" + std::to_string(r % 4));
    for (int i = 0; i < 392; i++) {
        const int d = int(rng() % 8), s1 = int(rng() % 8), c = int(rng() % 32);
        a((i % 3 == 0   ? "mad r"
           : i % 3 == 1 ? "add r"
                        : "max r") +
          std::to_string(d) + ", r" + std::to_string(s1) +
          (i % 3 == 0 ? ", c" + std::to_string(c) + ", r" + std::to_string(d) : ", c" + std::to_string(c)));
    }
    a("add r0, r0, r1");
    a("add r2, r2, r3");
    a("add r4, r4, r5");
    a("add r6, r6, r7");
    a("mov oPos, r0");
    a("mov oT0, r2");
    a("mov oT1, r4");
    a("mov oT2, r6");
    Fill(78);
    for (auto &row : consts_)
        for (float &f : row)
            f *= 0.5f;
    Check(a.end(), {{4, 0}, {6, 0}, {6, 1}, {6, 2}}, 1e-3);
}

TEST_F(JitExecution, WholeProgramsRunOverVertexBuffers)
{
    // jitRun drives the generated code with the real fetch and output
    // routines: v0 and v1 come from an interleaved buffer, the position is
    // written as it stands (no transform), groups of four until the count.
    const std::vector<ULONG> tokens =
        Program("vs_2_0", {"defi i0, 3, 0, 1, 0", "mov r0, c0", "loop aL, i0", "mad r0, v0, c1[aL], r0",
                           "endloop", "add r0, r0, v1", "mov oPos, r0"});
    Fill(41);
    JitProgram *p = nullptr;
    ASSERT_EQ(jitGenerate(context_, &p, tokens.data(), uint32_t(tokens.size() * 4), kJitRunFull, nullptr),
              kJitOk);
    programs_.push_back(p);
    ASSERT_EQ(jitSetConstF(p, 0, 32, &consts_[0][0]), kJitOk);
    ASSERT_EQ(jitApplyLocalConsts(p), kJitOk);
    VertexElementRow rows[16] = {};
    rows[0] = {0, 0, 16, 3, 0, 0, 0};  // FLOAT4 at 0 feeds v0
    rows[1] = {0, 16, 16, 3, 1, 0, 0}; // FLOAT4 at 16 feeds v1
    rows[2].end = 1;
    ASSERT_EQ(jitSetVertexLayout(p, rows, 1), kJitOk);
    JitRunParams params{};
    ASSERT_EQ(jitSetRunParams(p, 0, &params), kJitOk);
    jittest::OutputLayout layout{};
    layout.stride = 16;
    ASSERT_EQ(jitSetOutputLayout(p, &layout), kJitOk);
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    for (uint32_t count : {1u, 6u, 1000u}) {
        SCOPED_TRACE(count);
        jittest::GuardedBytes in(count * 32), out(4 * ((count + 3) / 4) * 16);
        std::vector<float> v(8 * count);
        for (float &f : v)
            f = value(rng);
        std::memcpy(in.data(), v.data(), in.size());
        const JitStream stream = {in.data(), 32};
        ASSERT_EQ(jitSetStream(p, 0, &stream), kJitOk);
        ASSERT_EQ(jitSetVertexCount(p, count), kJitOk);
        ASSERT_EQ(jitSetOutputPointer(p, out.data()), kJitOk);
        ASSERT_EQ(jitRun(p, kJitRunFull), kJitOk);
        asm volatile("emms");
        for (uint32_t i = 0; i < count; i++)
            for (uint32_t c = 0; c < 4; c++) {
                double want = consts_[0][c];
                for (uint32_t a = 0; a < 3; a++)
                    want += double(v[8 * i + c]) * consts_[1 + a][c];
                want += v[8 * i + 4 + c];
                float got;
                std::memcpy(&got, out.data() + 16 * i + 4 * c, 4);
                ASSERT_NEAR(got, want, 1e-5 * std::fmax(1.0, std::fabs(want)))
                    << "vertex " << i << " component " << c;
            }
    }
}

TEST_F(JitExecution, TransformAndLightRunsOverVertexBuffersOfEveryLength)
{
    // FLOAT3 positions and normals, FLOAT2 texture coordinates: each output
    // vertex's position and packed colour against the reference's.
    for (uint32_t count : {1u, 2u, 3u, 4u, 5u, 7u, 1000u}) {
        SCOPED_TRACE(count);
        jittest::TransformAndLightRun work(count);
        ASSERT_TRUE(work.Prepare(context_));
        ASSERT_TRUE(work.Run());
        asm volatile("emms");
        for (uint32_t i = 0; i < count; i++) {
            double position[4], colour[4];
            ASSERT_TRUE(work.Reference(i, position, colour));
            float got[4];
            std::memcpy(got, work.Output(i), 16);
            for (uint32_t c = 0; c < 4; c++)
                ASSERT_NEAR(got[c], position[c], 1e-5 * std::fmax(1.0, std::fabs(position[c])))
                    << "vertex " << i << " component " << c;
            uint32_t packed;
            std::memcpy(&packed, work.Output(i) + 16, 4);
            const uint32_t shifts[4] = {16, 8, 0, 24}; // red, green, blue, alpha
            for (uint32_t c = 0; c < 4; c++) {
                const double want = std::nearbyint(std::fmin(1.0, std::fmax(0.0, colour[c])) * 255);
                ASSERT_NEAR(double((packed >> shifts[c]) & 0xFF), want, 1.0)
                    << "vertex " << i << " channel " << c;
            }
        }
    }
}

} // namespace
