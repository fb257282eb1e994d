// Temporary allocation on hand-built programs: the allocation is checked by
// the independent checker and the interpreter runs both lists alike.
#include "compiler/regalloc/tests/ra_harness.h"

namespace
{

class TempAlloc : public ::testing::Test, public RaHarness
{
  protected:
    void SetUp() override { openVertex(); }
    void TearDown() override { close(); }
};

TEST_F(TempAlloc, SmallProgramFitsWithoutSpills)
{
    const LONG b = straight();
    add(0, b, temp(0), in(0, 0), in(0, 1));
    mul(b, temp(1), temp(0), in(1, 0));
    add(0, b, out(0, 0), temp(1), temp(0));
    add(0, b, out(0, 1), temp(1), in(0, 1));
    finish(b);
    ASSERT_EQ(allocate(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(compare(1), "");
    EXPECT_EQ(countOpcode(EU_ITMS), 0u);
    EXPECT_LT(ctx->tempRegCount, 64u);
    EXPECT_GT(ctx->tempRegCount, 0u);
}

// More values live at once than registers: some spill to the scratch store.
TEST_F(TempAlloc, PressureSpillsToScratch)
{
    const LONG b = straight();
    const ULONG n = 300;
    for (ULONG i = 0; i < n; ++i)
        add(0, b, temp(i), in(i % 3, i % 4), in((i + 1) % 3, (i / 3) % 4));
    add(0, b, temp(n), temp(0), temp(1));
    for (ULONG i = 2; i < n; ++i)
        add(0, b, temp(n), temp(n), temp(i));
    add(0, b, out(0, 0), temp(n), temp(n - 1));
    finish(b);
    ASSERT_EQ(allocate(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(compare(2), "");
    EXPECT_GT(countOpcode(EU_ITMS), 0u);
    EXPECT_GT(countOpcode(EU_ITML), 0u);
    EXPECT_EQ(ctx->tempRegCount, 256u);
}

// A value read beside each component of an input cannot take a colour: its
// live range is split (one copy), and every value gets a colour without any
// spill.
TEST_F(TempAlloc, ConflictOnEveryComponentSplitsTheLiveRange)
{
    const LONG b = straight();
    const ULONG n = temp(3) + 1;
    add(0, b, n, in(1, 0), in(1, 1));
    for (ULONG c = 0; c < 4; ++c)
        add(0, b, out(0, c), n, in(0, c));
    finish(b);
    ASSERT_EQ(allocate(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(compare(11), "");
    EXPECT_EQ(countOpcode(EU_ITMS), 0u);
    EXPECT_EQ(countOpcode(EU_FMOV), 1u);
    EXPECT_LT(ctx->tempRegCount, 256u);
}

// A value read beside each component of input 0 in a program that calls a
// subroutine: the value is defined by the main program or the subroutine,
// the first inMain reads are the main program's, the others the
// subroutine's. Allocated and checked: one split copy, no spill.
void allocateConflictAcrossCall(RaHarness &h, bool defInMain, ULONG inMain)
{
    h.openVertex(64, 2);
    const LONG b = h.straight();
    const ULONG n = RaHarness::temp(3) + 1;
    LONG body = defInMain ? -1 : h.calleeFrom(b);
    h.add(body >= 0 ? 1 : 0, body >= 0 ? body : b, n, h.in(1, 0), h.in(1, 1));
    for (ULONG c = 0; c < 4; ++c) {
        if (c == inMain && body < 0)
            body = h.calleeFrom(b);
        h.add(c < inMain ? 0 : 1, c < inMain ? b : body, h.out(0, c), n, h.in(0, c));
    }
    h.finishCallee(body);
    ASSERT_EQ(h.allocate(), S_OK);
    EXPECT_EQ(h.fault, "");
    EXPECT_EQ(h.countOpcode(EU_ITMS), 0u);
    EXPECT_EQ(h.countOpcode(EU_FMOV), 1u);
}

// The same conflict inside a subroutine: its reads are conflicts too.
TEST(TempAllocCalls, ConflictInASubroutineSplitsTheLiveRange)
{
    RaHarness h;
    allocateConflictAcrossCall(h, false, 0);
    EXPECT_EQ(h.compare(12), "");
    h.close();
}

// The first read is the subroutine's first instruction: the split copy goes
// in front of it, and the call must reach the copy.
TEST(TempAllocCalls, TheCallReachesACopyAtTheSubroutineEntry)
{
    RaHarness h;
    allocateConflictAcrossCall(h, true, 0);
    const EuInstr *entry = h.ctx->work->functions[1].firstEu;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->opcode, EU_FMOV);
    EXPECT_EQ(h.callSite->target, entry);
    for (ULONG seed = 1; seed <= 2; ++seed)
        EXPECT_EQ(h.compare(seed), "") << "seed " << seed;
    h.close();
}

// More values live across a call than registers, read first by the
// subroutine's first instruction: a scratch load goes in front of it, and the
// call must reach the load.
TEST(TempAllocCalls, TheCallReachesAScratchLoadAtTheSubroutineEntry)
{
    RaHarness h;
    h.openVertex(64, 2);
    const LONG b = h.straight();
    const ULONG n = 300;
    for (ULONG i = 0; i < n; ++i)
        h.add(0, b, RaHarness::temp(i), h.in(i % 3, i % 4), h.in((i + 1) % 3, (i / 3) % 4));
    const LONG body = h.calleeFrom(b);
    const EuInstr *head = h.add(1, body, RaHarness::temp(n), RaHarness::temp(0), RaHarness::temp(1));
    for (ULONG i = 2; i < n; ++i)
        h.add(1, body, RaHarness::temp(n), RaHarness::temp(n), RaHarness::temp(i));
    h.add(1, body, h.out(0, 0), RaHarness::temp(n), RaHarness::temp(n - 1));
    h.finishCallee(body);
    ASSERT_EQ(h.allocate(), S_OK);
    EXPECT_EQ(h.fault, "");
    EXPECT_GT(h.countOpcode(EU_ITML), 0u);
    const EuInstr *entry = h.ctx->work->functions[1].firstEu;
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry, head);
    EXPECT_EQ(h.callSite->target, entry);
    EXPECT_EQ(h.compare(3), "");
    h.close();
}

// Pixel inputs take the hardware order of their usages, not their slot
// order: the interpolated texture coordinate first, then the position, then
// a colour read without a declaration. The position's x, read beside the
// texture coordinate's, turns within its register.
TEST(TempAllocIo, PixelInputsTakeTheOrderOfTheirUsages)
{
    RaHarness h;
    h.open((SC_KIND_PIXEL << 16) | 0x0200u, 1);
    auto input = [&](ULONG slot, ULONG usage, USHORT bits) {
        h.ctx->inputs.mask |= 1ull << slot;
        ScIoComponent &c = h.ctx->inputs.slots[slot]->c[0];
        c.usage = usage;
        c.flags |= bits;
        return h.in(slot, 0);
    };
    const ULONG position = input(1, SC_USAGE_POSITION, SC_IOC_DECLARED | SC_IOC_INTERPOLATED);
    const ULONG texcoord = input(3, SC_USAGE_TEXCOORD, SC_IOC_DECLARED | SC_IOC_INTERPOLATED);
    const ULONG colour = input(0, SC_USAGE_COLOR, 0);
    const LONG b = h.straight();
    h.add(0, b, RaHarness::temp(0), position, texcoord);
    h.add(0, b, h.out(0, 0), RaHarness::temp(0), colour);
    h.finish(b);
    ASSERT_EQ(h.allocate(), S_OK);
    EXPECT_EQ(h.fault, "");
    EXPECT_EQ(h.compare(3), "");
    EXPECT_EQ(h.ctx->inputs.slots[3]->c[0].hwNumber, 0);
    EXPECT_EQ(h.ctx->inputs.slots[1]->c[0].hwNumber & ~3, 4);
    EXPECT_NE(h.ctx->inputs.slots[1]->c[0].hwNumber & 3, 0);
    EXPECT_EQ(h.ctx->inputs.slots[0]->c[0].hwNumber, 8);
    EXPECT_EQ(h.countOpcode(EU_FMOV), 0u);
    EXPECT_EQ(h.ctx->inputs.registerCount, 12u);
    h.close();
}

// Two inputs read together on one component. A pixel shader turns one
// slot's components within its register (no copy); a vertex shader's inputs
// keep their layout and the conflicting read takes a copy; when input 0's x
// is read beside every component of input 1, no turn of either slot clears
// the conflicts and the reads take copies too, as when every component of
// input 0 is read beside every component of input 1.
struct RotationCase {
    const char *name;
    ULONG version;
    ULONG reads0; // components of input 0 read...
    ULONG reads1; // ...each beside these components of input 1
    bool turned;  // the two x components end on different components, no copy
};

class InputRotation : public ::testing::TestWithParam<RotationCase>, public RaHarness
{
  protected:
    void TearDown() override { close(); }
    ULONG input(ULONG slot, ULONG c)
    {
        ctx->inputs.mask |= 1ull << slot;
        for (ScIoComponent &x : ctx->inputs.slots[slot]->c) {
            x.usage = SC_USAGE_TEXCOORD;
            x.flags |= SC_IOC_DECLARED | SC_IOC_INTERPOLATED;
        }
        return in(slot, c);
    }
};

TEST_P(InputRotation, TurnsThePixelSlotWhereThatClearsTheConflict)
{
    const RotationCase &c = GetParam();
    open(c.version, 1, 64, 4000000);
    const LONG b = straight();
    ULONG t = 0;
    for (ULONG i = 0; i < 4; ++i)
        for (ULONG j = 0; j < 4; ++j)
            if ((c.reads0 >> i & 1) && (c.reads1 >> j & 1))
                add(0, b, temp(t++), input(0, i), input(1, j));
    add(0, b, out(0, 0), temp(0), temp(t - 1));
    for (ULONG k = 1; k + 1 < t; ++k)
        add(0, b, out(0, 0), out(0, 0), temp(k));
    finish(b);
    ASSERT_EQ(allocate(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(compare(21), "");
    const LONG x0 = ctx->inputs.slots[0]->c[0].hwNumber, x1 = ctx->inputs.slots[1]->c[0].hwNumber;
    ASSERT_GE(x0, 0);
    ASSERT_GE(x1, 0);
    EXPECT_EQ((x0 & 3) != (x1 & 3), c.turned);
    EXPECT_EQ(countOpcode(EU_FMOV) == 0, c.turned);
    // A turned slot keeps one register and a component each.
    for (ULONG slot = 0; slot < 2; ++slot) {
        ULONG comps = 0;
        for (const ScIoComponent &x : ctx->inputs.slots[slot]->c) {
            EXPECT_EQ(x.hwNumber & ~3, ctx->inputs.slots[slot]->c[0].hwNumber & ~3);
            comps |= 1u << (x.hwNumber & 3);
        }
        EXPECT_EQ(comps, 15u) << slot;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shaders, InputRotation,
    ::testing::Values(RotationCase{"Pixel", (SC_KIND_PIXEL << 16) | 0x0300u, 1, 1, true},
                      RotationCase{"Vertex", RA_VERTEX_30, 1, 1, false},
                      RotationCase{"PixelEveryTurnCollides", (SC_KIND_PIXEL << 16) | 0x0300u, 1, 15, false},
                      RotationCase{"PixelEveryPairCollides", (SC_KIND_PIXEL << 16) | 0x0300u, 15, 15, false},
                      RotationCase{"VertexEveryPair", RA_VERTEX_30, 15, 15, false}),
    [](const ::testing::TestParamInfo<RotationCase> &i) { return std::string(i.param.name); });

// A run that reads two vertex inputs on the same component at every step:
// the layout stays, so one input's reads go through a run of copies, and
// that copy clears the other input's conflicts too. Runs starting on x and
// on y (wrapping within the register), and a run beside a plain read.
struct RunCopyCase {
    const char *name;
    ULONG first;     // first component of both inputs' runs
    ULONG run;       // the run's further components
    bool plainAfter; // a plain read of the two inputs' x after it
};

class InputRunCopies : public ::testing::TestWithParam<RunCopyCase>, public RaHarness
{
  protected:
    void TearDown() override { close(); }
};

TEST_P(InputRunCopies, ARunReadingTwoInputsOnOneComponentReadsACopy)
{
    const RunCopyCase &c = GetParam();
    open(RA_VERTEX_30, 1, 64, 4000000);
    for (ULONG slot = 0; slot < 2; ++slot) {
        ctx->inputs.mask |= 1ull << slot;
        for (ULONG k = 0; k < 4; ++k)
            in(slot, k);
    }
    const LONG b = straight();
    EuInstr *sum = add(0, b, temp(0) + c.first, in(0, c.first), in(1, c.first));
    sum->runCount = c.run;
    for (ULONG k = 0; k <= c.run; ++k) {
        const ULONG t = temp(0) + ((c.first + k) & 3);
        add(0, b, out(0, k), t, t);
    }
    if (c.plainAfter)
        add(0, b, out(1, 0), in(0, 0), in(1, 0));
    finish(b);
    ASSERT_EQ(allocate(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(compare(5), "");
    EXPECT_GE(countOpcode(EU_FMOV), 1u);
}

INSTANTIATE_TEST_SUITE_P(Runs, InputRunCopies,
                         ::testing::Values(RunCopyCase{"FromX", 0, 3, false}, RunCopyCase{"FromYWrapping", 1, 3, false},
                                           RunCopyCase{"TwoSteps", 2, 1, false},
                                           RunCopyCase{"BesideAPlainRead", 1, 3, true}),
                         [](const ::testing::TestParamInfo<RunCopyCase> &i) { return std::string(i.param.name); });

// A geometry shader's inputs are whole registers, one per slot and vertex:
// vertex v of a slot sits at v x the rounded input count + the slot's number.
TEST(TempAllocIo, GeometryInputsFollowTheirVertex)
{
    RaHarness h;
    h.open((SC_KIND_GEOMETRY << 16) | 0x0400u, 1);
    h.ctx->inputSizeScale = 2;
    for (ULONG slot : {0u, 2u}) {
        h.ctx->inputs.mask |= 1ull << slot;
        h.ctx->inputs.slots[slot]->c[0].flags |= SC_IOC_PRESENT;
    }
    h.ctx->outputs.mask |= 1;
    h.ctx->outputs.slots[0]->c[0].flags |= SC_IOC_PRESENT;
    const LONG b = h.straight();
    EuInstr *first = h.add(0, b, 0, SC_REG_INPUT_BASE + 2 + 32, SC_REG_INPUT_BASE + 0);
    EuInstr *second = h.add(0, b, 1, 0, SC_REG_INPUT_BASE + 2);
    h.add(0, b, SC_REG_OUTPUT_BASE, 1, 0);
    h.finish(b);
    ASSERT_EQ(scBuildDefUseAllClasses(h.ctx.get()), S_OK);
    ASSERT_EQ(scAllocTempRegs(h.ctx.get()), S_OK);
    EXPECT_EQ(h.ctx->inputs.slots[2]->c[0].hwNumber, 1);
    EXPECT_EQ(h.ctx->inputs.inputSize, 4u); // two numbers, rounded
    struct Expect {
        const EuInstr *in;
        ULONG src;
        ULONG reg;
    };
    for (const Expect &e : {Expect{first, 0, 5}, Expect{first, 1, 0}, Expect{second, 1, 1}}) {
        EXPECT_EQ(e.in->src[e.src].kind, EU_KIND_INDEXED);
        EXPECT_EQ(e.in->src[e.src].reg, e.reg);
    }
    h.close();
}

} // namespace

namespace
{

// Random straight-line programs over a pool of temporaries, inputs and two
// outputs; the pool size sets the pressure (past 63 registers they spill).
struct RandomCase {
    const char *name;
    ULONG seed;
    ULONG temps;
    ULONG length;
};

class RandomStraightLine : public ::testing::TestWithParam<RandomCase>, public RaHarness
{
  protected:
    void SetUp() override { openVertex(); }
    void TearDown() override { close(); }
};

TEST_P(RandomStraightLine, CheckerAndInterpreterAgree)
{
    const RandomCase &c = GetParam();
    std::mt19937 rng(c.seed);
    auto pick = [&](ULONG n) { return std::uniform_int_distribution<ULONG>(0, n - 1)(rng); };
    const LONG b = straight();
    // Every temporary written first, each on its own component.
    for (ULONG t = 0; t < c.temps; ++t)
        add(0, b, 4 * t + t % 4, in(pick(4), pick(4)), in(pick(4), pick(4)));
    for (ULONG i = 0; i < c.length; ++i) {
        const ULONG d = pick(c.temps), s0 = pick(c.temps), s1 = pick(c.temps);
        EuInstr *x =
            add(0, b, 4 * d + d % 4, 4 * s0 + s0 % 4, pick(3) ? 4 * s1 + s1 % 4 : in(pick(4), pick(4)));
        if (pick(2))
            x->opcode = EU_FMUL;
    }
    for (ULONG o = 0; o < 2; ++o)
        for (ULONG comp = 0; comp < 4; ++comp) {
            const ULONG s0 = pick(c.temps), s1 = pick(c.temps);
            add(0, b, out(o, comp), 4 * s0 + s0 % 4, 4 * s1 + s1 % 4);
        }
    // Keep every temporary live to the end: a sum of all of them.
    for (ULONG t = 0; t < c.temps; ++t)
        add(0, b, out(2, 0), t == 0 ? 4 * 0 : out(2, 0), 4 * t + t % 4);
    finish(b);
    ASSERT_EQ(allocate(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(compare(c.seed), "");
    EXPECT_EQ(countOpcode(EU_ITMS) != 0, ctx->tempRegCount == 256);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomStraightLine,
                         ::testing::Values(RandomCase{"few", 1, 6, 20}, RandomCase{"some", 2, 20, 60},
                                           RandomCase{"many", 3, 40, 80}, RandomCase{"spilling", 4, 90, 120},
                                           RandomCase{"spillingMore", 5, 140, 150}),
                         [](const ::testing::TestParamInfo<RandomCase> &i) {
                             return std::string(i.param.name);
                         });

// A counted loop: the body's values stay live around the back edge and the
// spilled ones are reloaded inside the loop.
struct LoopCase {
    const char *name;
    ULONG carried; // values carried around the loop
};

class LoopProgram : public ::testing::TestWithParam<LoopCase>, public RaHarness
{
  protected:
    void SetUp() override { openVertex(); }
    void TearDown() override { close(); }
};

TEST_P(LoopProgram, CheckerAndInterpreterAgree)
{
    const ULONG n = GetParam().carried;
    const LONG init = straight();
    for (ULONG t = 0; t < n; ++t)
        add(0, init, temp(t), in(t % 4, 0), in(t % 4, 1));
    const ULONG counter = temp(n), one = temp(n + 1), limit = temp(n + 2);
    mov(init, counter, in(0, 2));
    mov(init, one, in(0, 3));
    add(0, init, limit, in(0, 2), in(0, 3));
    add(0, init, limit, limit, in(0, 3));
    add(0, init, limit, limit, in(0, 3)); // three trips when one is positive
    const LONG body = newBlock(0, SC_FLOW_LOOP);
    edge(0, init, body);
    ctx->work->functions[0].blocks[body].loopDepth = 1;
    EuInstr *head = nullptr;
    for (ULONG t = 0; t < n; ++t) {
        EuInstr *x = mul(body, temp(t), temp(t), temp((t + 1) % n));
        if (head == nullptr)
            head = x;
    }
    add(0, body, counter, counter, one);
    EuInstr *back = emit(0, body, EU_B);
    back->src[0].kind = back->src[1].kind = EU_KIND_GENERAL;
    back->src[0].reg = counter;
    back->src[1].reg = limit;
    back->condCode = 4; // less than
    back->target = head;
    back->targetBlock = body;
    edge(0, body, body, 1);
    const LONG tail = newBlock(0);
    edge(0, body, tail, 0);
    add(0, tail, out(0, 0), temp(0), temp(n - 1));
    for (ULONG t = 1; t < n; ++t)
        add(0, tail, out(0, 0), out(0, 0), temp(t));
    finish(tail);
    ASSERT_EQ(allocate(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(compare(7), "");
}

INSTANTIATE_TEST_SUITE_P(Pressure, LoopProgram,
                         ::testing::Values(LoopCase{"fits", 8}, LoopCase{"spills", 80}),
                         [](const ::testing::TestParamInfo<LoopCase> &i) {
                             return std::string(i.param.name);
                         });

// Random geometry shaders: temporaries four to a register, each confined to
// its own component, read beside inputs through chained blocks and a counted
// loop; instructions whose results are never read lose their writes.
struct VectorCase {
    const char *name;
    ULONG seed;
    ULONG temps;
    ULONG length; // instructions per block
};

class RandomVectorProgram : public ::testing::TestWithParam<VectorCase>, public RaHarness
{
  protected:
    void SetUp() override { open((SC_KIND_GEOMETRY << 16) | 0x0400u, 1, 64, 4000000); }
    void TearDown() override { close(); }
    ULONG pick(ULONG n) { return std::uniform_int_distribution<ULONG>(0, n - 1)(rng); }
    static ULONG reg(ULONG t) { return 8 + t / 4; }
    // Temporary d from two temporaries or inputs, on d's component.
    EuInstr *op(LONG b, ULONG d, bool inA, ULONG a, bool inB, ULONG s)
    {
        EuInstr *x = add(0, b, reg(d), inA ? inputs[a % 4] : reg(a), inB ? inputs[s % 4] : reg(s));
        x->dst.writeMask = 1u << (d % 4);
        x->src[0].swizzle[d % 4] = static_cast<UCHAR>(inA ? pick(4) : a % 4);
        x->src[1].swizzle[d % 4] = static_cast<UCHAR>(inB ? pick(4) : s % 4);
        if (pick(2))
            x->opcode = EU_FMUL;
        return x;
    }
    EuInstr *scalar(LONG b, ULONG d, ULONG s0, ULONG s1)
    {
        EuInstr *x = add(0, b, d, s0, s1);
        x->dst.writeMask = 1;
        return x;
    }
    void body(LONG b, ULONG temps, ULONG n)
    {
        for (ULONG i = 0; i < n; ++i)
            op(b, pick(temps), pick(4) == 0, pick(temps), pick(3) == 0, pick(temps));
    }
    std::mt19937 rng;
    ULONG inputs[4] = {};
};

TEST_P(RandomVectorProgram, CheckerAndInterpreterAgree)
{
    const VectorCase &c = GetParam();
    rng.seed(c.seed);
    for (ULONG slot = 0; slot < 4; ++slot) {
        ctx->inputs.mask |= 1ull << slot;
        ctx->inputs.slots[slot]->c[0].flags |= SC_IOC_PRESENT;
        inputs[slot] = SC_REG_INPUT_BASE + slot;
    }
    ctx->outputs.mask |= 1;
    for (ScIoComponent &x : ctx->outputs.slots[0]->c)
        x.flags |= SC_IOC_PRESENT;
    LONG cur = straight();
    for (ULONG t = 0; t < c.temps; ++t)
        op(cur, t, true, pick(4), true, pick(4));
    body(cur, c.temps, c.length);
    for (ULONG k = 0; k < 2; ++k) {
        const LONG next = newBlock(0);
        edge(0, cur, next);
        cur = next;
        body(cur, c.temps, c.length);
    }
    // Three trips: counter 2, step 3, limit 4 (x components).
    scalar(cur, 2, inputs[0], inputs[0])->opcode = EU_FMOV;
    scalar(cur, 3, inputs[1], inputs[1])->opcode = EU_FMOV;
    scalar(cur, 4, inputs[0], inputs[1]);
    scalar(cur, 4, 4, inputs[1]);
    scalar(cur, 4, 4, inputs[1]);
    const LONG loop = newBlock(0, SC_FLOW_LOOP);
    edge(0, cur, loop);
    ctx->work->functions[0].blocks[loop].loopDepth = 1;
    EuInstr *head = op(loop, 0, false, 1, true, 2);
    body(loop, c.temps, c.length);
    scalar(loop, 2, 2, 3);
    EuInstr *back = emit(0, loop, EU_B);
    back->src[0].kind = back->src[1].kind = EU_KIND_GENERAL;
    back->src[0].reg = 2;
    back->src[1].reg = 4;
    back->dst.writeMask = 1; // compares the x components
    back->condCode = 4;      // less than
    back->target = head;
    back->targetBlock = loop;
    edge(0, loop, loop, 1);
    const LONG tail = newBlock(0);
    edge(0, loop, tail, 0);
    body(tail, c.temps, c.length);
    // The inputs stay live to the end, then every temporary is summed.
    for (ULONG comp = 0; comp < 4; ++comp)
        scalar(tail, SC_REG_OUTPUT_BASE, inputs[comp], inputs[3 - comp])->dst.writeMask = 1u << comp;
    for (ULONG t = 0; t < c.temps; ++t) {
        EuInstr *x = add(0, tail, SC_REG_OUTPUT_BASE, SC_REG_OUTPUT_BASE, reg(t));
        x->dst.writeMask = 1u << (t % 4);
        x->src[1].swizzle[t % 4] = static_cast<UCHAR>(t % 4);
    }
    finish(tail);
    ASSERT_EQ(allocate(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(compare(c.seed), "");
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomVectorProgram,
                         ::testing::Values(VectorCase{"few", 1, 8, 6}, VectorCase{"some", 2, 16, 10},
                                           VectorCase{"more", 3, 30, 12}, VectorCase{"many", 4, 50, 15},
                                           VectorCase{"wide", 5, 70, 20}),
                         [](const ::testing::TestParamInfo<VectorCase> &i) {
                             return std::string(i.param.name);
                         });

// The colour patch point (recorded by a step no chip runs) takes its
// register's colour, once: a later web whose register equals that colour
// leaves it alone.
class ColourPatchPoint : public TempAlloc, public ::testing::WithParamInterface<bool>
{
};

TEST_P(ColourPatchPoint, TakesItsWebsColourOnce)
{
    const LONG b = straight();
    add(0, b, temp(0), in(0, 0), in(0, 1));
    EuInstr *p = add(0, b, temp(5) + 2, temp(0), in(1, 0));
    if (GetParam()) {
        // Register 0 again while the point's web is live: it takes another colour.
        add(0, b, out(1, 0), add(0, b, temp(0), in(0, 2), in(1, 1))->dst.reg, in(0, 3));
        add(0, b, out(0, 0), temp(5) + 2, in(0, 1));
    } else {
        add(0, b, out(0, 0), temp(5) + 2, temp(0));
    }
    finish(b);
    ctx->colorPatchInstr = p;
    ctx->colorPatchIndex = static_cast<LONG>(temp(5) + 2);
    ASSERT_EQ(allocate(), S_OK);
    const LONG index = after.indexOf(p->id);
    ASSERT_GE(index, 0);
    EXPECT_EQ(ctx->colorPatchIndex, static_cast<LONG>(after.nodes[index].dst.reg));
    EXPECT_EQ(after.nodes[index].dst.kind, EU_KIND_INDEXED);
}
INSTANTIATE_TEST_SUITE_P(TempAlloc, ColourPatchPoint, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? "laterWebOfItsColour" : "alone";
                         });

} // namespace

namespace
{

// Geometry shaders name whole registers: a compare-and-branch has no
// destination (write mask 0), yet it reads the components its selectors
// name. A value read only by the branch must be live there and coloured.
class VectorBranch : public ::testing::Test, public RaHarness
{
  protected:
    void SetUp() override
    {
        open((SC_KIND_GEOMETRY << 16) | 0x0400u, 1);
        for (ULONG slot : {0u, 1u}) {
            ctx->inputs.mask |= 1ull << slot;
            ctx->inputs.slots[slot]->c[0].flags |= SC_IOC_PRESENT;
        }
        ctx->outputs.mask |= 1;
        ctx->outputs.slots[0]->c[0].flags |= SC_IOC_PRESENT;
    }
    void TearDown() override { close(); }
};

TEST_F(VectorBranch, AValueReadOnlyByABranchIsLiveAndColoured)
{
    const ULONG in0 = SC_REG_INPUT_BASE, in1 = SC_REG_INPUT_BASE + 1;
    const LONG a = straight();
    add(0, a, 1, in0, in1);
    add(0, a, 2, in1, in1);
    EuInstr *branch = emit(0, a, EU_IB);
    branch->condCode = 1;
    branch->dst.writeMask = 0;
    for (ULONG s = 0; s < 2; ++s) {
        branch->src[s].kind = EU_KIND_GENERAL;
        branch->src[s].reg = s == 0 ? 1 : 2;
        for (ULONG c = 0; c < 4; ++c)
            branch->src[s].swizzle[c] = 0; // .xxxx
    }
    const LONG other = newBlock(0);
    edge(0, a, other);
    add(0, other, SC_REG_OUTPUT_BASE, in0, in0);
    const LONG join = newBlock(0);
    edge(0, a, join);
    edge(0, other, join);
    add(0, join, 3, in1, in0);
    finish(join);
    branch->targetBlock = join;
    branch->target = ctx->work->functions[0].blocks[join].firstEu;
    ASSERT_EQ(allocate(), S_OK);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(compare(3), "");
}

} // namespace
namespace
{

// Input slots live to the end beside outputs written at the start: more
// registers than the colouring has, so some outputs find none. They spill,
// and the end of the shader loads each into its number.
TEST_F(TempAlloc, OutputsWithoutARegisterSpillAndReachTheirNumbersAtTheEnd)
{
    for (const auto &[inputs, outs] : {std::pair{40u, 30u}, std::pair{48u, 20u}}) {
        close();
        openVertex();
        const LONG b = straight();
        for (ULONG o = 0; o < outs; ++o)
            add(0, b, out(o, 0), in(o % inputs, 0), in((o + 1) % inputs, 1));
        const ULONG acc = temp(0);
        add(0, b, acc, in(0, 0), in(0, 1));
        for (ULONG i = 1; i < inputs; ++i)
            for (ULONG c = 0; c < 4; ++c)
                add(0, b, acc, acc, in(i, c));
        for (ULONG o = 0; o < outs; ++o)
            add(0, b, out(o, 1), acc, out(o, 0));
        finish(b);
        ASSERT_EQ(allocate(), S_OK) << inputs << " inputs";
        EXPECT_EQ(fault, "") << inputs << " inputs";
        EXPECT_EQ(compare(5), "") << inputs << " inputs";
        EXPECT_GT(countOpcode(EU_ITMS), 0u) << inputs << " inputs";
    }
}

} // namespace
