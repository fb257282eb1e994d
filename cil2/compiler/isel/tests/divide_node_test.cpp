// The divide's working node refused when the arena has no room left for it
// (a program of its own: its compiles and the sweeps' would not fit one
// qemu-user process).
#include "compiler/isel/tests/failure_sweep.h"

#include "compiler/core/pool.h"

namespace
{

// Every arena block is full when selection starts, so the divide's working
// node needs a new block from the client: each allocation from there on
// fails in turn, the divide's among them: a failure in selection fails the
// compile with E_OUTOFMEMORY, and nothing is left behind.
TEST(DivideWorkingNode, RefusedWhenTheArenaCannotGrow)
{
    TestHeap::get().reset();
    Sm4Asm a("vs_4_0");
    a("udiv r0.x, r1.x, v0.x, v1.x");
    a("mov o0, r0");
    a("mov o1, r1");
    const std::vector<ULONG> program = a.end();
    static LONG s_after;
    for (s_after = 0;; ++s_after) {
        SCOPED_TRACE(testing::Message() << "allocation " << s_after << " of selection fails");
        ASSERT_LT(s_after, 400);
        beforeSelection() = [](ScContext *ctx) {
            for (ScArenaBlock *b = ctx->arena->first; b != nullptr; b = b->next)
                b->used = b->size;
            TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations) + s_after;
        };
        ScOptions options = testOptions();
        const Captured c = compileCapture(program, &options);
        beforeSelection() = nullptr;
        const bool past = TestHeap::get().allocations <= static_cast<ULONG>(TestHeap::get().failAt);
        TestHeap::get().reset();
        if (past) {
            // Nothing failed: the compile took its blocks and succeeded.
            EXPECT_EQ(c.hr, S_OK) << c.lists;
            break;
        }
        if (c.iselHr != S_OK) {
            EXPECT_EQ(c.iselHr, E_OUTOFMEMORY);
        }
        // Past selection some steps go on without what they failed to get.
        EXPECT_TRUE(c.hr == E_OUTOFMEMORY || (c.hr == S_OK && c.iselHr == S_OK)) << c.hr;
    }
    EXPECT_GT(s_after, 1);
}

} // namespace
