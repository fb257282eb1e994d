// Expanding an instruction that covers a run of further components into one
// instruction per component: the list, the operands of each step, and the
// definition and use records of the class moved to the new instructions; and
// the instructions left as they are.
#include "compiler/dataflow/tests/df_harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

constexpr ULONG kV1 = SC_REG_INPUT_BASE + 4;

ULONG at(ULONG reg, ULONG k)
{
    return (reg & ~3u) | ((reg + k) & 3);
}

class ComponentRuns : public ::testing::Test
{
  protected:
    void SetUp() override { h.open(0xFFFE0300, 1, 32); }
    void TearDown() override { h.close(); }
    ScContext *c() { return h.ctx.get(); }
    // r1.x-z = v0.x-z + v1.y-w (a run of two further components), each
    // component of r1 read by a move into an output; r2.x-y = r1.x-y * v0.x-y.
    void program()
    {
        block = h.newBlock(0);
        h.edge(0, 0, block);
        def = h.add(0, block, kR1, kV0, kV1 + 1);
        def->runCount = 2;
        product = h.add(0, block, kR2, kR1, kV0);
        product->opcode = EU_FMUL;
        product->runCount = 1;
        for (ULONG k = 0; k < 3; ++k) {
            readers.push_back(h.add(0, block, kO0 + k, at(kR1, k), at(kR1, k)));
            readers.back()->opcode = EU_FMOV;
        }
        readers.push_back(h.add(0, block, kO0 + 3, kR2 + 1, kR2 + 1));
        h.emit(0, block, EU_JUMP);
        h.edge(0, block, 1);
        h.seal(0);
        ASSERT_EQ(scBuildDefUse(c(), 0), S_OK);
    }
    // The definition of the register an instruction makes, and the one
    // reaching its operand.
    LONG madeBy(ULONG reg, const EuInstr *in) { return scFindDefByInstr(c(), reg, in); }
    LONG reaching(const EuInstr *in, ULONG slot, ULONG reg)
    {
        LONG d = -1, u = -1;
        return scFindOperandDef(c(), static_cast<LONG>(slot), in, 0, reg, &d, &u) ? d : -1;
    }
    LONG block = -1;
    EuInstr *def = nullptr, *product = nullptr;
    std::vector<EuInstr *> readers;
    DfHarness h;
};

TEST_F(ComponentRuns, EachStepBecomesAnInstructionWithItsRecords)
{
    program();
    LONG defs[3];
    for (ULONG k = 0; k < 3; ++k)
        defs[k] = madeBy(at(kR1, k), def);
    const LONG r2y = madeBy(kR2 + 1, product);
    ASSERT_GE(r2y, 0);
    const ULONG defCount = scCurrentSet(c())->defCount, useCount = scCurrentSet(c())->useCount;
    ASSERT_EQ(scSplitComponentRuns(def, c()), S_OK);
    ASSERT_EQ(scSplitComponentRuns(product, c()), S_OK);
    EXPECT_EQ(scCurrentSet(c())->defCount, defCount); // records move, none is added
    EXPECT_EQ(scCurrentSet(c())->useCount, useCount);
    // The list: each run's steps follow it, in order, with stepped registers.
    const EuInstr *step = def;
    for (ULONG k = 0; k < 3; ++k, step = step->next) {
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->opcode, EU_FADD);
        EXPECT_EQ(step->runCount, 0u);
        EXPECT_EQ(step->block, block);
        EXPECT_EQ(step->dst.reg, at(kR1, k));
        EXPECT_EQ(step->src[0].reg, at(kV0, k));
        EXPECT_EQ(step->src[1].reg, at(kV1 + 1, k));
        // The component's definition is the step's, and its readers still see it.
        EXPECT_EQ(madeBy(at(kR1, k), step), defs[k]) << k;
        EXPECT_EQ(reaching(readers[k], 0, at(kR1, k)), defs[k]) << k;
        EXPECT_GE(reaching(step, 0, at(kV0, k)), 0) << k;
        EXPECT_GE(reaching(step, 1, at(kV1 + 1, k)), 0) << k;
        if (k != 0) {
            EXPECT_EQ(madeBy(at(kR1, k), def), -1) << k;
        }
    }
    EXPECT_EQ(step, product);
    const EuInstr *second = product->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->opcode, EU_FMUL);
    EXPECT_EQ(second->dst.reg, kR2 + 1);
    EXPECT_EQ(madeBy(kR2 + 1, second), r2y);
    EXPECT_EQ(reaching(readers[3], 0, kR2 + 1), r2y);
    // The second step reads r1.y through the first run's second step, and v0.y.
    EXPECT_EQ(reaching(second, 0, kR1 + 1), defs[1]);
    EXPECT_GE(reaching(second, 1, kV0 + 1), 0);
    EXPECT_EQ(second->next, readers[0]);
}

// The instruction list cannot grow (the arena used up, the pool's chunks
// full but for room nodes): E_OUTOFMEMORY, the run and the list as they
// were, the records where they were.
class RunsOutOfMemory : public ComponentRuns, public ::testing::WithParamInterface<ULONG>
{
};

TEST_P(RunsOutOfMemory, LeavesTheRunAsItWas)
{
    program();
    ULONG room = 0;
    for (const ScPool *chunk = &c()->euPool; chunk != nullptr; chunk = chunk->next)
        room += chunk->capacity - chunk->used;
    for (ULONG index = 0; room > GetParam(); --room)
        ASSERT_NE(scPoolAlloc(&c()->euPool, c(), &index), nullptr);
    // The arena's current block used up: the next chunk needs a block of the heap.
    TestHeap &heap = TestHeap::get();
    void *p = nullptr;
    for (ULONG size = 4096; size != 0; size /= 2)
        for (;;) {
            heap.failAt = static_cast<LONG>(heap.allocations);
            if (scArenaAlloc(c()->arena, size, &p) != 0)
                break;
        }
    const EuInstr *next = def->next;
    const LONG made = madeBy(kR1 + 2, def);
    heap.failAt = static_cast<LONG>(heap.allocations);
    EXPECT_EQ(scSplitComponentRuns(def, c()), E_OUTOFMEMORY);
    EXPECT_LT(heap.failAt, static_cast<LONG>(heap.allocations)); // the failure was the list's
    heap.failAt = -1;
    EXPECT_EQ(def->next, next);
    EXPECT_EQ(next->prev, def);
    EXPECT_EQ(def->runCount, 2u);
    EXPECT_EQ(madeBy(kR1 + 2, def), made);
    EXPECT_EQ(reaching(readers[2], 0, kR1 + 2), made);
}

INSTANTIATE_TEST_SUITE_P(Room, RunsOutOfMemory, ::testing::Values(0u, 1u));

// What the expansion leaves as it is (S_FALSE, the list unchanged).
struct KeptCase {
    const char *name;
    void (*edit)(EuInstr *in);
};
class KeptRuns : public ComponentRuns, public ::testing::WithParamInterface<KeptCase>
{
};

TEST_P(KeptRuns, LeavesTheInstruction)
{
    program();
    GetParam().edit(def);
    const EuInstr *next = def->next;
    const ULONG run = def->runCount;
    EXPECT_EQ(scSplitComponentRuns(def, c()), S_FALSE);
    EXPECT_EQ(def->next, next);
    EXPECT_EQ(def->runCount, run);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, KeptRuns,
    ::testing::Values(KeptCase{"noRun", [](EuInstr *in) { in->runCount = 0; }},
                      KeptCase{"textureClass", [](EuInstr *in) { in->opcode = 0x80331F00u; }},
                      KeptCase{"scratchStore", [](EuInstr *in) { in->opcode = EU_ITMS; }},
                      KeptCase{"guarded",
                               [](EuInstr *in) {
                                   in->cond[0].flags = EU_COND_ACTIVE;
                                   in->cond[0].reg = 1;
                               }},
                      KeptCase{"chained", [](EuInstr *in) { in->flags |= EU_F_CHAIN_HEAD; }},
                      KeptCase{"relative", [](EuInstr *in) { in->flags |= EU_F_INDEXED; }},
                      KeptCase{"specialSource", [](EuInstr *in) { in->src[1].kind = EU_KIND_SPECIAL; }},
                      // r1.y-w = r1.x-z: each step would read what the one before wrote.
                      KeptCase{"readsAnEarlierStep",
                               [](EuInstr *in) { in->dst.reg = kR1 + 1, in->src[0].reg = kR1; }}),
    [](const ::testing::TestParamInfo<KeptCase> &i) { return std::string(i.param.name); });

} // namespace
