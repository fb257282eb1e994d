// Statements and block DAGs: both evaluated over four lanes and compared
// with the compiler's IL reference evaluator run on the same tokens; the
// DAG's sharing, its option-gated simplifications, the analyses and a
// deep graph walked whole.
#include <random>
#include <set>
#include "compiler/core/tests/test_client.h"
#include "compiler/testing/il_reference.h"
#include "jit_fixture.h"

namespace
{

using jittest::IrEvaluator;
using jittest::JitCompilerTest;

// The parse hook gets nothing but the compiler context, so the place for its result travels
// through this global. ParseToIl must set it before each compile, and two such compiles may not
// overlap.
sctest::IlProgram *g_parsed = nullptr;

// Stands in for the parse pass: runs the default parser, then takes the IL out of the context
// before later passes can change it. A failed parse leaves the target program untouched and passes
// its error on.
HRESULT CaptureParse(ScContext *ctx)
{
    const HRESULT hr = g_scDefaultPasses.parseD3D9(ctx);
    if (hr == S_OK)
        *g_parsed = sctest::IlProgram::take(ctx);
    return hr;
}

// The IL of the tokens, as the compiler's parser leaves it.
bool ParseToIl(const std::vector<ULONG> &tokens, sctest::IlProgram *out)
{
    TestHeap::get().reset();
    ScOptions options = testOptions();
    ScPassTable table = beforeSelectionPasses();
    // Only the parse entry is replaced; the remaining entries stay as beforeSelectionPasses set
    // them, so the compile still runs on after the capture.
    table.parseD3D9 = CaptureParse;
    g_parsed = out;
    const HRESULT hr = compileExactCopy(tokens, &options, table);
    // Callers run the captured program after this reset, so it may not depend on memory from the
    // test heap.
    TestHeap::get().reset();
    return hr == S_OK;
}

// The inputs every program declares: v0 position, v1 normal, v2-v7
// texture coordinates 0-5.
std::vector<const char *> InputDeclarations()
{
    // The low part of each number is the usage and the bits from 16 up are the usage index:
    // 0x30005 is usage 5, texture coordinate, with index 3, here bound to v5.
    return {"dcl 0x0, v0",     "dcl 0x3, v1",     "dcl 0x5, v2",     "dcl 0x10005, v3",
            "dcl 0x20005, v4", "dcl 0x30005, v5", "dcl 0x40005, v6", "dcl 0x50005, v7"};
}

// Fixture for whole programs. FillInputs gives the JIT context and the reference evaluator the
// same numbers, and Check runs one program through the statements, the optimised graph and the
// reference.
class JitStatements : public JitCompilerTest
{
  protected:
    // What Check hands back for tests that look at the graph itself. If the compile fails, the
    // counts stay zero and the context stays empty.
    struct Result {
        uint32_t statements = 0, nodesBefore = 0, nodesAfter = 0;
        uint32_t uniformIndexes = 0; // relative loads whose index every lane shares
        // A copy of the evaluator's whole JitContext as floats, so a byte offset into the context
        // is divided by 4 to index it.
        std::vector<float> context;  // after the statements
    };

    // Random inputs and constants; v7 holds small integers (per-lane relative indexes).
    void FillInputs(JitProgram *p, uint32_t seed)
    {
        // A fixed seed makes runs repeatable. The option test relies on it when it checks the same
        // tokens again under other options.
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> value(-2.0f, 2.0f);
        // For v7 the value is (lane + c) % 3: lane 0 gets 0, 1, 2, 0 and lane 1 gets 1, 2, 0, 1.
        // An index taken from v7 therefore differs between lanes but stays within 0 to 2.
        for (uint32_t n = 0; n < 8; n++)
            for (uint32_t c = 0; c < 4; c++)
                for (uint32_t lane = 0; lane < 4; lane++)
                    inputs_[n][lane][c] = n == 7 ? float((lane + c) % 3) : value(rng);
        for (uint32_t n = 0; n < 32; n++)
            for (float &f : consts_[n])
                f = value(rng);
        // c20 gets whole numbers so that it can feed the address register: with c20.x = 2,
        // c3[a0.x] reads c5 in all four lanes. This has to come before the upload below, or the
        // JIT and the reference would see different constants.
        const float index[4] = {2.0f, 1.0f, 0.0f, 3.0f};
        std::memcpy(consts_[20], index, sizeof(index));
        ASSERT_EQ(jitSetConstF(p, 0, 32, &consts_[0][0]), kJitOk);
        jitResetContext(context_);
        // Turns the values from one vector per lane into one row of four lanes per component:
        // component 2 of lane 1 lands at index 4 * 2 + 1 = 9.
        for (uint32_t n = 0; n < 8; n++)
            for (uint32_t c = 0; c < 4; c++)
                for (uint32_t lane = 0; lane < 4; lane++)
                    context_->inputs[n].lanes[4 * c + lane] = inputs_[n][lane][c];
    }

    // Builds the block of a straight-line program, runs its statements and
    // its optimised DAG, and compares both with the IL reference.
    Result Check(const std::vector<ULONG> &tokens, double tolerance, const JitLiveOut *liveOut = nullptr,
                 bool compareReference = true)
    {
        Result result;
        JitProgram *p = NewProgram();
        // The seed comes from the token count and the middle token alone, so equal programs get
        // equal inputs whatever JitOptions holds.
        FillInputs(p, uint32_t(tokens.size() * 7919 + tokens[tokens.size() / 2]));
        JitCompiler *c = Compile(tokens, 0, p);
        // ASSERT macros need a void function, so a failed compile is recorded here and the empty
        // result returned before anything uses the compiler's output.
        EXPECT_EQ(c->failure, 0u);
        if (c->failure)
            return result;
        std::vector<DecodedInstruction> d = Decode(c);
        // The predicate is no output: a block that sets it keeps everything.
        bool setsPredicate = false;
        for (const DecodedInstruction &r : d)
            setsPredicate = setsPredicate || r.opcode == 94;
        jitLiveness(c, d.data(), uint32_t(d.size()), !setsPredicate);
        jittest::OutputsLive outputs;
        // Without a live-out set from the caller, the default one decides which values become
        // roots. It is a local that the graph points to, so it has to outlive the graph.
        BlockDag *dag = new BlockDag(c, liveOut ? liveOut : &outputs);
        result.statements = BuildBlockDag(dag, d.data(), uint32_t(d.size()));
        EXPECT_TRUE(dag->Ok());
        // The statements are evaluated before Optimize touches the graph, which makes them the
        // unsimplified baseline for the second run.
        IrEvaluator statements(context_, context_->constFile, c->Version());
        statements.RunStatements(dag);
        EXPECT_EQ(statements.error, "");
        result.context.assign(reinterpret_cast<const float *>(statements.Context()),
                              reinterpret_cast<const float *>(statements.Context()) + sizeof(JitContext) / 4);
        // Fills the root list that ReachableSet starts from and returns the number of nodes below
        // it. It has to run before Optimize, both for the list and for a count of the unsimplified
        // graph.
        result.nodesBefore = dag->CollectLiveRoots();
        dag->Optimize();
        result.nodesAfter = Reachable(dag);
        for (const DagNode *n : ReachableSet(dag))
            result.uniformIndexes += n->uniformIndex;
        // A second evaluator starts again from context_, so the graph cannot pick up results that
        // the statements wrote.
        IrEvaluator graph(context_, context_->constFile, c->Version());
        graph.RunDag(dag);
        EXPECT_EQ(graph.error, "");
        // Link nodes may exist while the graph is built and simplified, but none may remain below
        // a live root once Optimize is done.
        EXPECT_TRUE(NoLinkReachable(dag));
        delete dag;

        sctest::IlProgram il;
        if (compareReference) {
            EXPECT_TRUE(ParseToIl(tokens, &il));
        }
        // What the program writes, by register.
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> written;
        // Collects output registers (types 4 to 6) and predicates (type 19); temporaries and
        // address registers are not compared. Masks of repeated writes are joined: a write to p0.y
        // after one to p0.z leaves both bits set.
        for (const DecodedInstruction &r : d)
            if (!(r.flags & kDecodedNoCode) && ((r.destType >= 4 && r.destType <= 6) || r.destType == 19))
                written[{r.destType, r.destNumber}] |= r.flags & kDecodedMask;
        EXPECT_FALSE(written.empty());
        for (uint32_t lane = 0; lane < 4; lane++) {
            // The reference handles one vertex at a time, so each lane gets a fresh evaluator
            // loaded with that lane's inputs and the shared constants.
            sctest::IlReference ref(il);
            if (compareReference) {
                for (uint32_t n = 0; n < 8; n++)
                    ref.setRegister(IL_REG_INPUT, n, inputs_[n][lane]);
                for (uint32_t n = 0; n < 32; n++)
                    ref.setRegister(IL_REG_CONST, n, consts_[n]);
                EXPECT_TRUE(ref.run()) << ref.error();
            }
            for (const auto &[reg, mask] : written) {
                uint32_t address = 0;
                EXPECT_TRUE(jitRegisterAddress(c, reg.first, reg.second, &address));
                double want[4] = {};
                ULONG wantWords[4] = {};
                // Predicates are compared as raw words, other registers as numbers, so both forms
                // are fetched.
                if (compareReference) {
                    // The parser numbers predicate registers from IL_PREDICATE_BASE.
                    const ULONG ilNumber = reg.first == 19 ? reg.second + IL_PREDICATE_BASE : reg.second;
                    EXPECT_TRUE(ref.get(reg.first, ilNumber, want)) << reg.first << " " << reg.second;
                    ref.getWords(reg.first, ilNumber, wantWords);
                }
                for (uint32_t comp = 0; comp < 4; comp++) {
                    // A component occupies one 16-byte row with a float per lane. For oT0 at byte
                    // 3712, component y of lane 2 is at 3712 + 16 + 8 = 3736, which is float 934.
                    const uint32_t row = address + 16 * comp;
                    // context_ still holds the values from before both runs, which is what an
                    // unwritten component must show.
                    const float before = reinterpret_cast<const float *>(context_)[(row + 4 * lane) / 4];
                    const float s = statements.Row(row, int(lane)), g = graph.Row(row, int(lane));
                    SCOPED_TRACE(::testing::Message() << "register " << reg.first << "/" << reg.second
                                                      << " component " << comp << " lane " << lane);
                    if (!((mask >> comp) & 1)) {
                        // A component outside the write mask keeps its value.
                        EXPECT_EQ(s, before);
                        EXPECT_EQ(g, before);
                        continue;
                    }
                    if (reg.first == 19) {
                        // Predicate lanes are all ones or all zeros.
                        uint32_t bits;
                        // All ones read as a float is a NaN, which compares unequal even to
                        // itself, so predicate lanes have to be compared by their bits.
                        std::memcpy(&bits, &s, 4);
                        EXPECT_EQ(bits, uint32_t(wantWords[comp]));
                        EXPECT_EQ(std::memcmp(&s, &g, 4), 0);
                        continue;
                    }
                    // Exact equality on purpose: a simplification may not even change the
                    // rounding. The tolerance applies to the reference alone.
                    EXPECT_EQ(s, g);
                    // The compiler saturates colour outputs; the JIT's output
                    // routine clamps them when it packs them.
                    const double got = reg.first == 5 ? std::fmin(1.0, std::fmax(0.0, double(s))) : double(s);
                    if (compareReference) {
                        // The tolerance is relative above magnitude 1 and absolute below it: with
                        // 1e-5, a wanted 8 allows an error of 8e-5, and a wanted 0.01 still allows
                        // 1e-5.
                        EXPECT_NEAR(got, want[comp], tolerance * std::fmax(1.0, std::fabs(want[comp])));
                    }
                }
            }
        }
        return result;
    }

    // The nodes reachable from the live roots.
    static std::set<const DagNode *> ReachableSet(BlockDag *dag)
    {
        // Walks with its own stack instead of recursion, so depth costs heap memory and not call
        // stack. The set makes a shared node count once, and null operands are dropped when
        // popped.
        std::set<const DagNode *> seen;
        std::vector<const DagNode *> stack;
        for (auto *n = dag->liveRoots.head; n; n = n->next)
            stack.push_back(n->value);
        while (!stack.empty()) {
            const DagNode *n = stack.back();
            stack.pop_back();
            if (!n || !seen.insert(n).second)
                continue;
            stack.push_back(n->left);
            // For these two operations the right field is not followed as an operand; just the
            // left one leads to another node.
            if (n->op != kIrLoadAddr && n->op != kIrGetRelAddr)
                stack.push_back(n->right);
        }
        return seen;
    }
    // Counts distinct nodes, so two users of one shared value do not raise the number.
    static uint32_t Reachable(BlockDag *dag) { return uint32_t(ReachableSet(dag).size()); }
    static bool NoLinkReachable(BlockDag *dag)
    {
        for (const DagNode *n : ReachableSet(dag))
            if (n->op == kIrLink)
                return false;
        return true;
    }

    // Assembles the common input declarations followed by the given lines. A vs_3_0 program would
    // also have to declare its outputs in those lines, as the rows of the opcode test do.
    std::vector<ULONG> Program(const char *version, std::initializer_list<const char *> lines)
    {
        D3D9Asm a(version);
        for (const char *l : InputDeclarations())
            a(l);
        for (const char *l : lines)
            a(l);
        return a.end();
    }

    // Indexed by register, lane and component, so that one lane of a register is a plain
    // four-float vector the reference can take.
    float inputs_[8][4][4] = {};
    float consts_[32][4] = {};
};

TEST_F(JitStatements, EveryOpcodeMatchesTheReference)
{
    struct Row {
        const char *version;
        std::vector<const char *> lines;
        double tolerance;
    };
    // Results are single precision while the reference values are read as doubles, so even plain
    // arithmetic needs some slack. The sincos rows get the wider bound.
    constexpr double kExact = 1e-5, kPoly = 1e-5, kSinCos = 5e-4;
    // Negated and swizzled sources and partial masks are mixed in because each component is built
    // and checked separately. In the row indexing with a0.y from v7, the lanes see 1, 2, 0, 1, so
    // c3[a0.y] reads c4, c5, c3 and c4: a load that used lane 0's index for all would fail.
    const std::vector<Row> rows = {
        {"vs_2_0", {"mov oT0, -v0.yzxw"}, kExact},
        {"vs_2_0", {"mov oT0.xw, v1.x"}, kExact},
        {"vs_2_0", {"add oT0.xz, v0, -v1"}, kExact},
        {"vs_2_0", {"add oT0, -v0, -v1.wzyx"}, kExact},
        {"vs_2_0", {"add_sat oT0, -v0, v1"}, kExact},
        {"vs_1_1", {"sub oT0, v0, -v1"}, kExact},
        {"vs_1_1", {"sub oT0.yw, -v0, v1"}, kExact},
        {"vs_2_0", {"mad oT0, v0, -v1, v2"}, kExact},
        {"vs_2_0", {"mad_sat oT0.xyz, -v0, -v1, -v2"}, kExact},
        {"vs_2_0", {"mul oT0, -v0, v1.x"}, kExact},
        {"vs_2_0", {"rcp oT0, v0.y"}, kPoly},
        {"vs_2_0", {"rcp oT0.xz, -v1.w"}, kPoly},
        {"vs_2_0", {"rsq oT0, -v1.x"}, kPoly},
        {"vs_2_0", {"dp3 oT0, v0, -v1"}, kExact},
        {"vs_2_0", {"dp4 oT0.yw, v0, c0"}, kExact},
        {"vs_2_0", {"min oT0, v0, -v1"}, kExact},
        {"vs_2_0", {"max oT0, -v0, v1.yxwz"}, kExact},
        {"vs_2_0", {"slt oT0, v0, -v1"}, kExact},
        {"vs_2_0", {"sge oT0, v0.x, v1"}, kExact},
        {"vs_2_0", {"exp oT0, v0.x"}, kPoly},
        {"vs_2_0", {"exp oT0.y, -v1.z"}, kPoly},
        {"vs_2_0", {"log oT0, v1.z"}, kPoly},
        {"vs_2_0", {"lit oT0, v0"}, kPoly},
        {"vs_2_0", {"lit oT0, -v1"}, kPoly},
        {"vs_2_0", {"dst oT0, v0, -v1"}, kExact},
        {"vs_2_0", {"lrp oT0, v0, v1, -v2"}, kExact},
        {"vs_2_0", {"frc oT0, -v0"}, kExact},
        {"vs_2_0", {"m4x4 oPos, v0, c0"}, kExact},
        {"vs_2_0", {"m4x3 oT0.xyz, -v0, c4"}, kExact},
        {"vs_2_0", {"m3x4 oT0, v0, c0"}, kExact},
        {"vs_2_0", {"m3x3_sat oT0.xz, v0, c1"}, kExact},
        {"vs_2_0", {"m3x2 oT0.xy, v1, c2"}, kExact},
        {"vs_2_0", {"pow oT0, v0.x, v1.y"}, kPoly},
        {"vs_2_0", {"pow oT0.z, v0.w, -v1.y"}, kPoly},
        {"vs_2_0", {"crs oT0.xyz, v0, -v1"}, kExact},
        {"vs_2_0", {"crs oT0.xz, v0, v1"}, kExact},
        {"vs_2_0", {"mov r1, c0", "mov r2, c1", "sgn oT0, -v0, r1, r2"}, kExact},
        {"vs_2_0", {"setp_gt p0, v0, -v1.yxzw", "mov oT0, v0"}, kExact},
        {"vs_2_0", {"setp_le p0.xw, v0.x, -v0", "mov oT0, v0"}, kExact},
        {"vs_2_0", {"setp_eq p0, v0, v0", "setp_ne p0.y, v0, v1", "mov oT0, v1"}, kExact},
        {"vs_2_0",
         {"setp_lt p0, v0.x, v0", "setp_ge p0.z, v1, v0", "setp_le p0.y, v1.x, v1", "mov oT0, v1"},
         kExact},
        {"vs_2_0", {"abs oT0, -v0"}, kExact},
        {"vs_2_0", {"nrm oT0, v0"}, kPoly},
        {"vs_2_0", {"nrm oT0.xyz, -v1"}, kPoly},
        {"vs_2_0", {"sincos oT0.xy, v0.x, c10, c11"}, kSinCos},
        {"vs_2_0", {"sincos oT0.y, -v1.z, c10, c11"}, kSinCos},
        {"vs_2_0", {"expp oT0, v0.x"}, kPoly},
        {"vs_1_1", {"expp oT0, v0.x"}, kPoly},
        {"vs_2_0", {"logp oT0, v1.y"}, kPoly},
        {"vs_1_1", {"logp oT0, -v1.y"}, kPoly},
        {"vs_1_1", {"mov a0.x, c20.x", "mov oT0, c3[a0.x]"}, kExact},
        {"vs_2_0", {"mova a0.x, c20.x", "add oT0, v0, -c3[a0.x]"}, kExact},
        {"vs_2_0", {"mova a0.xy, v7", "mul oT0, v0, c3[a0.y]", "mov oT1.zw, c4[a0.x].wzyx"}, kExact},
        {"vs_2_0", {"mova a0.x, v7.x", "m4x4 oPos, v0, c4[a0.x]"}, kExact},
        {"vs_3_0", {"dcl 0x5, o0", "dcl 0x0, o1", "mov o1, v0", "add o0, v0_abs, -v1_abs"}, kExact},
        {"vs_3_0", {"dcl 0x5, o0", "dcl 0x0, o1", "mov o1, v0", "sincos o0.xy, -v0.x"}, kSinCos},
    };
    for (const Row &row : rows) {
        // The program text goes into the trace, so a failure names its row; later rows still run.
        std::string name = row.version;
        for (const char *l : row.lines)
            name += std::string("; ") + l;
        SCOPED_TRACE(name);
        D3D9Asm a(row.version);
        for (const char *l : InputDeclarations())
            a(l);
        for (const char *l : row.lines)
            a(l);
        Check(a.end(), row.tolerance);
    }
}

// Longer blocks, where values pass through temporaries and registers are rewritten. In the
// skinning program c20.w is 3 and v7.x is 0, 1, 2, 0 across the lanes, so the first matrix starts
// at c0, c3, c6, c0. a0 is then loaded again, and the later reads must use the new index while the
// earlier ones keep the old.
TEST_F(JitStatements, RealShapedBlocksMatchTheReference)
{
    // Transform and a directional light.
    Check(Program("vs_1_1", {"m4x4 oPos, v0, c0", "m3x3 r0.xyz, v1, c4", "dp3 r0.w, r0, r0", "rsq r0.w, r0.w",
                             "mul r0.xyz, r0, r0.w", "dp3 r1.x, r0, c8", "max r1.x, r1.x, c9.x",
                             "mad oD0, r1.x, c10, c11", "mov oT0.xy, v2"}),
          1e-5);
    // Skinning with two matrices chosen per vertex.
    Check(Program("vs_1_1",
                  {"mul r2.x, v7.x, c20.w", "mov a0.x, r2.x", "dp4 r0.x, v0, c0[a0.x]",
                   "dp4 r0.y, v0, c1[a0.x]", "dp4 r0.z, v0, c2[a0.x]", "mov r0.w, c20.z", "mov a0.x, v7.y",
                   "dp4 r1.x, v0, c4[a0.x]", "dp4 r1.y, v0, c5[a0.x]", "dp4 r1.z, v0, c6[a0.x]",
                   "mul r1.xyz, r1, v3.x", "mad r0.xyz, r0, v3.y, r1", "m4x4 oPos, r0, c12", "mov oD0, v1"}),
          1e-5);
    // Normalisation, lighting with a specular power, exp and log.
    Check(Program("vs_2_0",
                  {"nrm r0.xyz, v1", "dp3 r1.x, r0, c0", "dp3 r1.y, r0, c1", "mov r1.zw, c2.x", "lit r2, r1",
                   "mul oD0, r2.y, c3", "mad oD1, r2.z, c4, c5", "abs r3, v2", "pow r3.w, r3.x, c6.y",
                   "exp r4.x, v2.y", "log r4.y, r3.z", "add oT0, r3.w, r4.xyxy", "mov oPos, v0"}),
          1e-5);
}

TEST_F(JitStatements, EachOptionBitChangesTheGraphButNeverTheValues)
{
    // Each line leaves something to simplify: comparisons and a maximum of a value with itself, a
    // product with r4.x, which dst sets to 1, a product with an slt result of 0 or 1, a negated
    // factor in mad, and an index from a constant.
    const std::vector<ULONG> tokens =
        Program("vs_2_0", {"sge oT0, v0, v0", "slt oT1, v0, v0", "max oT2, v1, v1", "dst r4, v0, v1",
                           "mul oT3, v2, r4.x", "slt r5, v0, v1", "mul oT4, v2, r5", "mad oT5, -v0, v1, v2",
                           "mul oT6, v0, c20.y", "mova a0.x, c20.x", "add oT7, v0, c3[a0.x]"});
    // JitOptions is global, so it has to be put back at the end or later tests would run with a
    // bit cleared.
    const uint32_t saved = JitOptions;
    const Result all = Check(tokens, 1e-5);
    EXPECT_LT(all.nodesAfter, all.nodesBefore);
    // The index comes from c20.x and is the same in all lanes. Exactly one reachable node carries
    // the mark, although the load delivers four components.
    EXPECT_EQ(all.uniformIndexes, 1u);
    // This bit is tested apart from the loop because its effect shows in the uniform mark, not
    // necessarily in the node count.
    JitOptions = saved & ~0x80000u;
    EXPECT_EQ(Check(tokens, 1e-5).uniformIndexes, 0u);
    for (uint32_t bit : {0x100u, 0x200u, 0x1000u, 0x2000u, 0x4000u, 0x8000u, 0x10000u, 0x20000u}) {
        SCOPED_TRACE(bit);
        JitOptions = saved & ~bit;
        const Result off = Check(tokens, 1e-5);
        // An equal count before Optimize shows that these bits do not affect how the graph is
        // built. Afterwards the count merely has to differ, and Check has already compared the
        // values.
        EXPECT_EQ(off.nodesBefore, all.nodesBefore);
        EXPECT_NE(off.nodesAfter, all.nodesAfter);
    }
    JitOptions = saved;
}

// The driver's own opcodes, from streams built here: a selector word that
// writes only the write mask, and a dot product plus w whose negation
// applies to its own source.
TEST_F(JitStatements, ExtendedOpcodesKeepTheirMaskAndNegateTheirOwnSource)
{
    ASSERT_EQ(jitExtendedOpcodes, 1u);
    // Reads one lane of a row by its byte offset, in the same layout Check uses.
    auto lane = [&](const Result &r, uint32_t row, uint32_t l) { return r.context[(row + 4 * l) / 4]; };
    // The reference comparison is switched off for both programs, which leaves the tolerance
    // without effect; the wanted values are worked out by hand below.
    const Result swz = Check(Program("vs_2_0", {"bytesel oT0.xy, v0, 0x15001102"}), 0, nullptr, false);
    const Result dph =
        Check(Program("vs_2_0", {"raw 0x03000066", "raw 0xE0030001", "raw 0x91E40000", "raw 0x90E40001"}), 0,
              nullptr, false);
    // inputs_ now holds the second program's values, yet the first result is compared with them
    // too. That works as long as both programs have the same length and the same middle token,
    // which lies in the shared declarations, and so get the same seed. Lengthening one of them
    // would break it.
    for (uint32_t l = 0; l < 4; l++) {
        const float *v0 = inputs_[0][l], *v1 = inputs_[1][l];
        EXPECT_EQ(lane(swz, 3712, l), v0[2]);
        EXPECT_EQ(lane(swz, 3712 + 16, l), -v0[1]);
        // z and w are outside the write mask, so these are the values the context held after its
        // reset, not something the selector produced.
        EXPECT_EQ(lane(swz, 3712 + 32, l), 0.0f);
        EXPECT_EQ(lane(swz, 3712 + 48, l), 1.0f);
        // The minus belongs to v0 and must not reach v1.w. With v0 = (1, 0, 0) and v1 = (2, 0, 0,
        // 5) the result is 5 - 2 = 3; negating the w term as well would give -7.
        const float want = v1[3] + (-v0[0] * v1[0] + -v0[1] * v1[1] + -v0[2] * v1[2]);
        EXPECT_NEAR(lane(dph, 3712 + 64, l), want, 1e-5);
        EXPECT_NEAR(lane(dph, 3712 + 64 + 16, l), want, 1e-5);
    }
}

// Statements written directly: the lookups behind sharing.
class JitDag : public JitCompilerTest
{
  protected:
    void SetUp() override
    {
        JitCompilerTest::SetUp();
        // Just a vs_2_0 version token and the end token: an empty program supplies a working
        // compiler, and the tests add their statements by hand.
        c_ = Compile({0xFFFE0200u, 0x0000FFFFu});
        dag_ = new BlockDag(c_, &live_);
    }
    void TearDown() override
    {
        // The graph was built on the fixture's compiler, so it goes before the base class tears
        // down.
        delete dag_;
        JitCompilerTest::TearDown();
    }
    // Finds the node that currently stands for an operand. For a register written twice this is
    // the later value.
    DagNode *Node(uint32_t dest, uint32_t kind = kOperandTemporary) { return dag_->Lookup(dest, kind); }

    jittest::OutputsLive live_;
    JitCompiler *c_ = nullptr;
    BlockDag *dag_ = nullptr;
};

// Byte offsets into the context. A register takes four 16-byte rows, hence 64 bytes from v0.x to
// v1.x; dividing by 16 gives the row, 2112 / 16 = 132 for v0.x.
constexpr uint32_t kV0x = 2112, kV1x = 2112 + 64, kOPos = 3136, kR0 = 0;

TEST_F(JitDag, SharingFollowsMirroredAndCommutedOperandsButNeverSub)
{
    // a > b and b < a are one value and must share a node, as must the mirrored >= and <= pairs
    // and the swapped sums. A difference must not: with v0.x = 1 and v1.x = 2 the two orders give
    // -1 and 1.
    dag_->AddStatement2(-1u, kOperandTemporary, kV0x, kOperandSource, kV1x, kOperandSource, kIrCmpGt, 1);
    dag_->AddStatement2(-2u, kOperandTemporary, kV1x, kOperandSource, kV0x, kOperandSource, kIrCmpLt, 2);
    dag_->AddStatement2(-3u, kOperandTemporary, kV0x, kOperandSource, kV1x, kOperandSource, kIrCmpGe, 3);
    dag_->AddStatement2(-4u, kOperandTemporary, kV1x, kOperandSource, kV0x, kOperandSource, kIrCmpLe, 4);
    dag_->AddStatement2(-5u, kOperandTemporary, kV0x, kOperandSource, kV1x, kOperandSource, kIrAdd, 5);
    dag_->AddStatement2(-6u, kOperandTemporary, kV1x, kOperandSource, kV0x, kOperandSource, kIrAdd, 6);
    dag_->AddStatement2(-7u, kOperandTemporary, kV0x, kOperandSource, kV1x, kOperandSource, kIrSub, 7);
    dag_->AddStatement2(-8u, kOperandTemporary, kV1x, kOperandSource, kV0x, kOperandSource, kIrSub, 8);
    dag_->AddStatement2(-9u, kOperandTemporary, kV1x, kOperandSource, kV0x, kOperandSource, kIrCmpGt, 9);
    dag_->AddStatement2(-10u, kOperandTemporary, kV0x, kOperandSource, kV1x, kOperandSource, kIrCmpNe, 10);
    dag_->AddStatement2(-11u, kOperandTemporary, kV1x, kOperandSource, kV0x, kOperandSource, kIrCmpNe, 11);
    dag_->AddStatement2(-13u, kOperandTemporary, kV0x, kOperandSource, kV1x, kOperandSource, kIrCmpLe, 16);
    dag_->AddStatement2(-14u, kOperandTemporary, kV1x, kOperandSource, kV0x, kOperandSource, kIrCmpGe, 17);
    dag_->AddStatement2(-15u, kOperandTemporary, kV0x, kOperandSource, kV1x, kOperandSource, kIrCmpLt, 18);
    // A register written twice: the second value from its write on.
    dag_->AddStatement2(kR0, kOperandDest, kV0x, kOperandSource, kV1x, kOperandSource, kIrMul, 12);
    // Reads r0 between its two writes, so it has to stay tied to the first product after the
    // register has moved on.
    dag_->AddStatement2(-12u, kOperandTemporary, kR0, kOperandDest, kV0x, kOperandSource, kIrAdd, 13);
    dag_->AddStatement2(kR0, kOperandDest, kV1x, kOperandSource, kV1x, kOperandSource, kIrMul, 14);
    dag_->AddStatement1(kOPos, kOperandDest, kR0, kOperandDest, kIrAssign, 15);
    EXPECT_EQ(BuildBlockDag(dag_, nullptr, 0), 18u);
    EXPECT_EQ(Node(-1u), Node(-2u));
    EXPECT_EQ(Node(-3u), Node(-4u));
    EXPECT_EQ(Node(-5u), Node(-6u));
    EXPECT_NE(Node(-7u), Node(-8u));
    EXPECT_NE(Node(-1u), Node(-9u));
    EXPECT_EQ(Node(-10u), Node(-11u));
    EXPECT_EQ(Node(-13u), Node(-14u));
    // v0 <= v1 and v0 >= v1 have the same operands in the same order but are different tests;
    // sharing may not go by operands alone.
    EXPECT_NE(Node(-13u), Node(-3u));
    EXPECT_EQ(Node(-15u), Node(-9u));
    DagNode *first = Node(-12u)->left, *second = Node(kOPos, kOperandDest);
    EXPECT_NE(first, second);
    EXPECT_EQ(second, Node(kR0, kOperandDest));
    // The second write took r0 away from the first product, which now lives on just as an operand.
    // The copy to oPos created no node: it bound oPos to the second product, which therefore has
    // two destinations.
    EXPECT_EQ(first->destinations.count, 0u);
    EXPECT_EQ(second->destinations.count, 2u);
    EXPECT_EQ(dag_->valueMap[kR0 / 16], second);
    EXPECT_EQ(dag_->valueMap[kOPos / 16], second);
    // Read before written: leaves with their live-in bits; written first: none.
    const uint32_t *in = dag_->LiveInRows(), *def = dag_->DefinedRows();
    // One bit per row in 32-bit words: row 132 is bit 4 of word 4.
    EXPECT_TRUE((in[kV0x / 16 / 32] >> (kV0x / 16 % 32)) & 1);
    // r0 is read, but only after it was written, so its value on entry does not matter and it gets
    // neither a live-in bit nor a leaf.
    EXPECT_FALSE((in[kR0 / 16 / 32] >> (kR0 / 16 % 32)) & 1);
    EXPECT_TRUE((def[kR0 / 16 / 32] >> (kR0 / 16 % 32)) & 1);
    EXPECT_EQ(dag_->leafMap[kR0 / 16], nullptr);
    EXPECT_NE(dag_->leafMap[kV0x / 16], nullptr);
}

TEST_F(JitDag, TemporariesStayOutOfTheMapsAndAreNeverLiveOut)
{
    dag_->AddStatement2(-1u, kOperandTemporary, kV0x, kOperandSource, kV1x, kOperandSource, kIrAdd, 1);
    dag_->AddStatement2(-2u, kOperandTemporary, -1u, kOperandTemporary, kV1x, kOperandSource, kIrMul, 2);
    EXPECT_EQ(BuildBlockDag(dag_, nullptr, 0), 2u);
    for (uint32_t w = 0; w < (kDagRows + 31) / 32; w++)
        EXPECT_EQ(dag_->DefinedRows()[w], 0u);
    for (uint32_t r = 0; r < kDagRows; r++)
        EXPECT_TRUE(dag_->valueMap[r] == nullptr);
    // Nodes were built, but no register holds them, so there is no root to start from and the
    // count is zero.
    EXPECT_EQ(dag_->CollectLiveRoots(), 0u);
    EXPECT_EQ(dag_->LiveRootCount(), 0u);
}

TEST_F(JitDag, RowsAcrossTheWholeFileAreMappedApartAndADestroyedNodeLeavesThem)
{
    // Constant rows follow the context rows: the first, one a page further and the last.
    const uint32_t base = uint32_t(reinterpret_cast<uintptr_t>(c_->constFile->floatBase));
    // Operands are 32-bit addresses, and constants lie outside the context. RowOf has to place
    // them after the context's rows: constant row 300 becomes kDagContextRows + 300, and the last
    // one kDagRows - 1.
    const uint32_t far[] = {base, base + 16 * 300, base + 16 * (kDagRows - kDagContextRows - 1)};
    const uint32_t rows[] = {kDagContextRows, kDagContextRows + 300, kDagRows - 1};
    for (uint32_t k = 0; k < 3; k++) {
        ASSERT_EQ(dag_->RowOf(far[k]), rows[k]);
        dag_->AddStatement2(kR0 + 16 * k, kOperandDest, far[k], kOperandSource, kV0x, kOperandSource, kIrAdd,
                            k + 1);
    }
    // Makes one node the value of two distant rows, r0.x and a constant row, which the destruction
    // below depends on.
    dag_->AddStatement1(far[1], kOperandDest, kR0, kOperandDest, kIrAssign, 4);
    EXPECT_EQ(BuildBlockDag(dag_, nullptr, 0), 4u);
    ASSERT_TRUE(dag_->Ok());
    DagNode *leaves[3], *sums[3];
    for (uint32_t k = 0; k < 3; k++) {
        leaves[k] = dag_->leafMap[rows[k]];
        sums[k] = Node(kR0 + 16 * k, kOperandDest);
        ASSERT_NE(leaves[k], nullptr);
        EXPECT_EQ(leaves[k]->value, far[k]);
        EXPECT_EQ(dag_->valueMap[kR0 / 16 + k], sums[k]);
        // Neighbouring entries must be empty, which shows that no write spilled over. For the last
        // k this index is kDagRows itself, so the map needs an entry past the last row.
        EXPECT_EQ(dag_->valueMap[rows[k] + 1], nullptr);
        EXPECT_EQ(dag_->leafMap[rows[k] - 1], nullptr);
    }
    EXPECT_NE(leaves[0], leaves[1]);
    EXPECT_NE(leaves[1], leaves[2]);
    // The same constant row has a leaf for its value on entry and a mapped value for what was
    // stored later; the two maps must not be confused.
    EXPECT_EQ(dag_->valueMap[rows[1]], sums[0]);
    EXPECT_EQ(dag_->valueMap[rows[0]], nullptr);
    EXPECT_EQ(dag_->valueMap[kDagRows], nullptr);
    // A destroyed node leaves every row it held, in both maps; the others stay.
    dag_->DestroyNode(sums[0]);
    dag_->DestroyNode(leaves[2]);
    EXPECT_EQ(dag_->valueMap[kR0 / 16], nullptr);
    EXPECT_EQ(dag_->valueMap[rows[1]], nullptr);
    EXPECT_EQ(dag_->leafMap[rows[2]], nullptr);
    EXPECT_EQ(dag_->valueMap[kR0 / 16 + 1], sums[1]);
    EXPECT_EQ(dag_->leafMap[rows[1]], leaves[1]);
    dag_->Clear();
    EXPECT_EQ(dag_->leafMap[rows[1]], nullptr);
    EXPECT_EQ(dag_->valueMap[kR0 / 16 + 1], nullptr);
}

TEST_F(JitDag, SignAnalysisMarksWhatCannotBeNegative)
{
    // The sign of a sum depends on the constant's value. With v0.x = 0.5 the square is 0.25:
    // adding -1 gives -0.75, adding one half gives 0.75. A maximum needs just one operand known to
    // be non-negative, so v1.x may be anything.
    const uint32_t half = JitPoolAddress(kPoolHalf), minusOne = JitPoolAddress(kPoolMinusOne);
    // r0 = v0 * v0 + (-1): not known; r1 = max(v1, v0 * v0): known.
    dag_->AddStatement2(-1u, kOperandTemporary, kV0x, kOperandSource, kV0x, kOperandSource, kIrMul, 1);
    dag_->AddStatement2(kR0, kOperandDest, -1u, kOperandTemporary, minusOne, kOperandConstant, kIrAdd, 1);
    dag_->AddStatement2(kR0 + 16, kOperandDest, kV1x, kOperandSource, -1u, kOperandTemporary, kIrMax, 1);
    dag_->AddStatement2(kR0 + 32, kOperandDest, -1u, kOperandTemporary, half, kOperandConstant, kIrAdd, 1);
    BuildBlockDag(dag_, nullptr, 0);
    jittest::AllLive all;
    BlockDag *dag = dag_;
    // r0 is no shader output, so the fixture's live-out set would not make these values roots;
    // this one keeps all registers.
    dag->block = &all;
    EXPECT_EQ(dag->CollectLiveRoots(), 8u); // three roots, the square and four leaves
    dag->Optimize();
    EXPECT_FALSE(Node(kR0, kOperandDest)->nonNegative);
    EXPECT_TRUE(Node(kR0 + 16, kOperandDest)->nonNegative);
    EXPECT_TRUE(Node(kR0 + 32, kOperandDest)->nonNegative);
    EXPECT_TRUE(Node(-1u)->nonNegative);
}

TEST_F(JitDag, AChainOfTwentyThousandNodesIsWalkedWhole)
{
    const uint32_t one = JitPoolAddress(kPoolOne), abs = JitPoolAddress(kPoolAbs);
    // Deep enough that a walk by recursion could run out of call stack.
    constexpr uint32_t kDepth = 20000;
    // t1 = 1 + 1; t(k+1) = t(k) + 1 ... ; oPos.x = |t(n)| (folded: never negative).
    dag_->AddStatement2(-1u, kOperandTemporary, one, kOperandConstant, one, kOperandConstant, kIrAdd, 1);
    for (uint32_t k = 1; k < kDepth; k++)
        dag_->AddStatement2(-(k + 1), kOperandTemporary, -k, kOperandTemporary, one, kOperandConstant, kIrAdd,
                            k);
    dag_->AddStatement2(kOPos, kOperandDest, -kDepth, kOperandTemporary, abs, kOperandConstant, kIrAnd,
                        kDepth);
    EXPECT_EQ(BuildBlockDag(dag_, nullptr, 0), kDepth + 1);
    // The additions, the masking operation and two leaves, the one and the mask.
    EXPECT_EQ(dag_->CollectLiveRoots(), kDepth + 3);
    dag_->Optimize();
    ASSERT_TRUE(dag_->Ok());
    // The sign analysis reached the bottom, so the absolute value went away.
    DagNode *root = dag_->liveRoots.head->value;
    EXPECT_EQ(dag_->LiveRootCount(), 1u);
    // The masking node is bypassed: the last sum itself becomes the root.
    EXPECT_EQ(root, Node(-kDepth));
    EXPECT_TRUE(root->nonNegative);
    uint32_t collapsed = 0;
    for (auto *n = dag_->nodes.head; n; n = n->next)
        collapsed += n->value->state == 5;
    EXPECT_EQ(collapsed, kDepth + 2); // the chain, its leaf and the bypassed absolute value
    bool bound = false;
    // When a node is bypassed, its register has to move to the replacement, or oPos would never be
    // written. The temporary flag is checked because a temporary's id is a number in the same
    // field.
    for (auto *d = root->destinations.head; d; d = d->next)
        bound = bound || (d->value->operand == kOPos && !d->value->temporary);
    EXPECT_TRUE(bound);
    EXPECT_TRUE(root->liveOut);
}

TEST_F(JitDag, AnAllocationFailureFailsTheBlockAndKeepsNothing)
{
    // Makes the first allocation fail, then the second and so on, with a new graph each time,
    // until a run comes through Ok.
    for (uint32_t after = 0;; after++) {
        BlockDag *dag = new BlockDag(c_, &live_);
        ASSERT_NE(dag, nullptr);
        // Armed after the graph object exists, so the failure hits adding statements or building,
        // not the creation of the object.
        simwin32::FailHeapAllocations(after, 1);
        // oPos is written once, the registers over and over.
        dag->AddStatement2(kOPos, kOperandDest, kV0x, kOperandSource, kV1x, kOperandSource, kIrMul, 0);
        // Forty writes over four rows replace each binding many times, which takes the failure
        // through rebinding as well as first use.
        for (uint32_t k = 0; k < 40; k++)
            dag->AddStatement2(kR0 + 16 * (k % 4), kOperandDest, kV0x + 16 * (k % 4), kOperandSource, -k,
                               kOperandTemporary, kIrAdd, k);
        const uint32_t count = BuildBlockDag(dag, nullptr, 0);
        // Disarmed before any check, so an allocation made by the checks cannot be the one that
        // fails.
        simwin32::FailHeapAllocations(0, 0);
        if (dag->Ok()) {
            EXPECT_EQ(count, 41u);
            // A block that kept going kept every row it touched.
            EXPECT_NE(dag->valueMap[kOPos / 16], nullptr);
            for (uint32_t k = 0; k < 4; k++) {
                EXPECT_NE(dag->valueMap[kR0 / 16 + k], nullptr);
                EXPECT_NE(dag->leafMap[kV0x / 16 + k], nullptr);
            }
            delete dag;
            break;
        }
        // A failed block reports no statements and keeps neither nodes nor bindings, so a caller
        // cannot go on with half a graph.
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(dag->nodes.count, 0u);
        EXPECT_EQ(dag->bindings.count, 0u);
        delete dag;
        // Stops the endless loop if no run ever succeeds. The graph is deleted first because a
        // failed ASSERT leaves the test at once.
        ASSERT_LT(after, 400u);
    }
}

} // namespace
