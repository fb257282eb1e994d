// Constant table, arena and pools, sizing walk, free lists, fresh registers,
// instruction lists and mask arithmetic.
#include "compiler/core/blocks.h"
#include "compiler/core/compile.h"
#include "compiler/core/components.h"
#include "compiler/core/eu_list.h"
#include "compiler/core/il_list.h"
#include "compiler/core/work_tables.h"
#include "compiler/core/memory.h"
#include "compiler/core/operand_table.h"
#include "compiler/core/registers.h"
#include "compiler/core/value_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test_client.h"

namespace
{

// A context with an arena and a work record, as the pipeline has them after the reset.
class Work : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TestHeap::get().reset();
        options = testOptions();
        ctx = std::make_unique<ScContext>();
        std::memset(ctx.get(), 0, sizeof(ScContext));
        ctx->options = &options;
        ctx->version = 0xFFFE0300;
        ctx->arena = scArenaCreate(&options, 300000);
        ASSERT_NE(ctx->arena, nullptr);
        ASSERT_EQ(scResetContext(ctx.get(), &options), S_OK);
    }
    void TearDown() override
    {
        scFreeTyped(&ctx->constBanks, &options);
        scFreeTyped(&ctx->swizzlePatterns, &options);
        scReleaseWork(ctx.get(), &options);
        scArenaDestroy(ctx->arena);
        EXPECT_TRUE(TestHeap::get().live.empty());
    }
    ScOptions options{};
    std::unique_ptr<ScContext> ctx;
};

TEST_F(Work, ConstantSlotSearchesAndReservation)
{
    ScContext *c = ctx.get();
    EXPECT_EQ(scFindFreeConstSlot(c), 0);
    EXPECT_EQ(scFindConstSlotByValue(c, 0), -1);
    // A value placed once is found again; -0.0 is not 0.0.
    scConstSlotReserve(5, c);
    scConstSlotSetValue(5, c, 0x3F800000);
    EXPECT_EQ(scFindConstSlotByValue(c, 0x3F800000), 5);
    EXPECT_EQ(scFindConstSlotByValue(c, 0x80000000), -1);
    EXPECT_EQ(scGetConstSlotValue(5, c->constTable), 0x3F800000u);
    EXPECT_EQ(scFindFreeConstSlot(c), 0);
    // A no-fold slot is not shared.
    c->constTable->groups[0].noFoldMask[0] |= 1u << 5;
    EXPECT_EQ(scFindConstSlotByValue(c, 0x3F800000), -1);
    EXPECT_NE(scConstRegNoFold(1, c), 0u);
    EXPECT_EQ(scConstRegNoFold(0, c), 0u);
    // Low half full: the next free slot is 32.
    c->constTable->groups[0].usedMask[0] = 0xFFFFFFFF;
    EXPECT_EQ(scFindFreeConstSlot(c), 32);
    // Registers 0-7 used, register 8 free.
    EXPECT_EQ(scFindFreeConstReg(c), 8);
    scMarkConstRegUsed(8, c);
    EXPECT_EQ(c->constTable->groups[0].usedMask[1], 0xFu);
    EXPECT_EQ(scFindFreeConstReg(c), 9);
    const ULONG v[4] = {1, 2, 3, 4};
    scDefineConstReg(c, v, 9);
    EXPECT_EQ(c->constTable->groups[0].valueMask[1], 0xF0u);
    ULONG got[4];
    scGetConstVector(got, 38, c->constTable);
    EXPECT_EQ(got[0], 1u);
    EXPECT_EQ(got[3], 4u);
    EXPECT_EQ(scFindConstSlotByValue(c, 3), 38);
    // The whole file taken: every search for a free slot answers -1.
    for (ULONG g = 0; g < SC_CONST_SEARCH_GROUPS; ++g)
        c->constTable->groups[g].usedMask[0] = c->constTable->groups[g].usedMask[1] = 0xFFFFFFFF;
    EXPECT_EQ(scFindFreeConstSlot(c), -1);
    EXPECT_EQ(scFindFreeConstReg(c), -1);
    // Out-of-range slots change nothing.
    scConstSlotSetValue(100000, c, 1);
    scMarkConstRegUsed(100000, c);
}

TEST_F(Work, GeometryShadersOnLimitedChipsSeeSixtyFourRegisters)
{
    ScContext *c = ctx.get();
    c->shaderFlags |= SC_SF_GEOMETRY;
    options.chipFeatures = 0x100;
    for (ULONG g = 0; g < 4; ++g)
        c->constTable->groups[g].usedMask[0] = c->constTable->groups[g].usedMask[1] = 0xFFFFFFFF;
    EXPECT_EQ(scFindFreeConstSlot(c), -1);
    EXPECT_EQ(scFindFreeConstReg(c), -1);
    options.chipFeatures = 0;
    EXPECT_EQ(scFindFreeConstSlot(c), 256);
    EXPECT_EQ(scFindFreeConstReg(c), 64);
}

TEST_F(Work, PoolsGrowByDoublingOrChaining)
{
    ScContext *c = ctx.get();
    ScPool flat{}, chained{};
    ASSERT_EQ(scPoolInit(&flat, 8, 4, 0, c), S_OK);
    ASSERT_EQ(scPoolInit(&chained, 8, 4, 1, c), S_OK);
    for (ULONG i = 0; i < 3; ++i)
        *static_cast<ULONG *>(scPoolAlloc(&flat, c, nullptr)) = 100 + i;
    EXPECT_EQ(flat.capacity, 4u);
    scPoolAlloc(&flat, c, nullptr); // the fourth doubles
    EXPECT_EQ(flat.capacity, 8u);
    EXPECT_EQ(*static_cast<ULONG *>(scPoolAt(&flat, 2)), 102u);

    void *elems[5];
    for (ULONG i = 0; i < 5; ++i) {
        ULONG index = 99;
        elems[i] = scPoolAlloc(&chained, c, &index);
        EXPECT_EQ(index, i);
        EXPECT_EQ(*static_cast<ULONG *>(elems[i]), 0u); // zero-filled when handed out
        *static_cast<ULONG *>(elems[i]) = i;
    }
    ASSERT_NE(chained.next, nullptr);
    EXPECT_EQ(scPoolAt(&chained, 4), elems[4]);
    EXPECT_EQ(scPoolAt(&chained, 3), elems[3]); // chunks never move
    EXPECT_EQ(scPoolUsed(&chained), 5u);
    EXPECT_EQ(scPoolCapacity(&chained), 8u);
    scPoolClear(&chained);
    EXPECT_EQ(scPoolUsed(&chained), 0u);
    EXPECT_EQ(*static_cast<ULONG *>(elems[3]), 0u);
    scPoolRelease(&chained, c);
    scPoolRelease(&flat, c);
    EXPECT_EQ(chained.storage, nullptr);
}

// A take starts at the chunk the last one came from; when the chunks are
// emptied (the def-use reset sets every chunk's count to 0) and filled
// again, the indices run from 0 again and still name their elements.
TEST_F(Work, AChainedPoolKeepsItsIndicesWhenItsChunksAreEmptiedAndRefilled)
{
    ScContext *c = ctx.get();
    ScPool pool{};
    ASSERT_EQ(scPoolInit(&pool, 8, 4, 1, c), S_OK);
    for (ULONG i = 0; i < 14; ++i) {
        ULONG index = 99;
        void *e = scPoolAlloc(&pool, c, &index);
        EXPECT_EQ(index, i);
        EXPECT_EQ(scPoolAt(&pool, index), e);
    }
    EXPECT_EQ(scPoolUsed(&pool), 14u);
    for (ScPool *k = &pool; k != nullptr; k = k->next)
        k->used = 0;
    EXPECT_EQ(scPoolUsed(&pool), 0u);
    for (ULONG i = 0; i < 18; ++i) {
        ULONG index = 99;
        void *e = scPoolAlloc(&pool, c, &index);
        EXPECT_EQ(index, i);
        EXPECT_EQ(scPoolAt(&pool, index), e);
        EXPECT_EQ(scPoolUsed(&pool), i + 1);
    }
    EXPECT_EQ(scPoolCapacity(&pool), 20u);
    scPoolRelease(&pool, c);
}

TEST(Arena, GrowsOnDemandThroughTheCallbacksAndFailsCleanly)
{
    TestHeap::get().reset();
    ScOptions o = testOptions();
    ScArena *a = scArenaCreate(&o, 1000);
    ASSERT_NE(a, nullptr);
    void *p = nullptr, *q = nullptr;
    ASSERT_EQ(scArenaAlloc(a, 100, &p), 0);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(p) % 16, 0u);
    ASSERT_EQ(scArenaAlloc(a, 5000, &q), 0); // a second block, at least twice the first
    EXPECT_EQ(a->blockCount, 2u);
    EXPECT_TRUE(scArenaOwns(a, q));
    EXPECT_FALSE(scArenaOwns(a, &o));
    // The newest block can be given back and is handed out again.
    scArenaFree(a, q);
    void *r = nullptr;
    ASSERT_EQ(scArenaAlloc(a, 64, &r), 0);
    EXPECT_EQ(r, q);
    TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations);
    EXPECT_NE(scArenaAlloc(a, 100000, &r), 0);
    EXPECT_EQ(r, nullptr);
    scArenaDestroy(a);
    EXPECT_TRUE(TestHeap::get().live.empty());
}

// The counts of a Direct3D 9 stream, walked to its given length.
ScSizeCounts walkD3D9(const std::vector<ULONG> &tokens)
{
    ScSizeCounts n{};
    scSizeD3D9Tokens(tokens.data(), static_cast<ULONG>(tokens.size()), tokens[0], &n);
    return n;
}

TEST(Sizing, TokenWalks)
{
    ScSizeCounts n = walkD3D9({0xFFFF0200, 0x0000FFFF});
    EXPECT_EQ(n.il + n.eu + n.defs + n.uses + n.functions, 0u);

    // A comment block is skipped whole, whatever it holds; MOV r0.xy, v0 counts two components.
    n = walkD3D9({0xFFFE0300, 0x0003FFFE, 0x00000001, 0x0000FFFF, 0x12345678, 0x02000001, 0x80030000,
                  0x90E40000, 0x0000FFFF});
    EXPECT_EQ(n.il, 1u);
    EXPECT_EQ(n.eu, 2u);
    EXPECT_EQ(n.defs, 2u);
    EXPECT_EQ(n.uses, 4u);

    // A relatively addressed destination tallies twice in vs_3_0, once in vs_2_0.
    EXPECT_EQ(walkD3D9({0xFFFE0300, 0x03000001, 0x80012000, 0xB0000000, 0x90E40000, 0x0000FFFF}).il, 2u);
    EXPECT_EQ(walkD3D9({0xFFFE0200, 0x02000001, 0x80012000, 0x90E40000, 0x0000FFFF}).il, 1u);

    // Version 2.0 texture instructions read their sources as the parser
    // does: texld r0, t0, s0 and texkill r0 are two instructions, and the
    // texture register in source 0 counts its four fetch components.
    n = walkD3D9(
        {0xFFFF0200, 0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800, 0x01000041, 0x800F0000, 0x0000FFFF});
    EXPECT_EQ(n.il, 2u);
    EXPECT_EQ(n.eu, 12u);
    // In ps_1_1 tex t0 names its register in the destination; in ps_1_4
    // texld r0, t0 reads one source.
    EXPECT_EQ(
        walkD3D9({0xFFFF0101, 0x00000042, 0x800F0000, 0x00000001, 0x800F0000, 0xB0E40000, 0x0000FFFF}).il,
        2u);
    n = walkD3D9({0xFFFF0104, 0x00000042, 0x800F0000, 0xB0E40000, 0x0000FFFF});
    EXPECT_EQ(n.il, 1u);
    EXPECT_EQ(n.eu, 8u);

    // Labels count functions; a stream without its end token stops at its length.
    EXPECT_EQ(walkD3D9({0xFFFF0300, 0x0100001E, 0xA0E40000}).functions, 1u);

    // SM4: a debug custom-data block is skipped and the walk ends at the stream's length.
    const ULONG sm4[] = {0x00000040, 9,          0x00000035, 4,          0xAAAAAAAA,
                         0xBBBBBBBB, 0x05000036, 0x00100032, 0x0010100A, 0x0100003E};
    n = ScSizeCounts{};
    scSizeSm4Tokens(sm4, 10, &n);
    EXPECT_EQ(n.eu, 2u); // MOV r0.xy only; the RET past the length is not read
    EXPECT_EQ(n.il, 1u);

    EXPECT_EQ(scSizeEstimateRow(243), nullptr);
    EXPECT_EQ(scSizeEstimateRow(676), nullptr);
    ASSERT_NE(scSizeEstimateRow(675), nullptr);
    EXPECT_EQ(scSizeEstimateRow(206)->euPerComponent, 30u);
    EXPECT_EQ(scSizeEstimateRow(225)->ilNodes, 1u);
    EXPECT_EQ(scSizeEstimateRow(225)->destinations, 0u);
}

// A vs_3_0 program of n four-component multiply-adds.
std::vector<ULONG> multiplyAdds(ULONG n)
{
    std::vector<ULONG> t{0xFFFE0300u};
    for (ULONG i = 0; i < n; ++i)
        t.insert(t.end(), {0x04000004u, 0x800F0000u, 0x90E40000u, 0xA0E40000u | (i & 63), 0x80E40000u});
    t.push_back(0x0000FFFFu);
    return t;
}

struct ArenaUse {
    ULONG blocks;
    ULONG firstSize;
    ULONG firstUsed;
};
ArenaUse g_arenaUse;

TEST(Arena, TheEstimateHoldsTheCompilesPoolsInItsFirstBlock)
{
    // Sized with this build's records, the first block takes the work record
    // and every pool of the reset, without leaving most of itself unused.
    for (ULONG n : {0u, 200u, 1024u}) {
        SCOPED_TRACE(n);
        TestHeap::get().reset();
        ScOptions o = testOptions();
        ScPassTable table = frontEndPasses();
        // What the reset takes, without the nodes selection adds (its fresh
        // temporaries would not last a thousand vertex-shader multiply-adds).
        table.iselRun = [](ScContext *) { return S_OK; };
        table.emitCode = [](ScContext *ctx) {
            g_arenaUse = ArenaUse{ctx->arena->blockCount, ctx->arena->first->size, ctx->arena->first->used};
            return emitEmptyCode(ctx);
        };
        g_arenaUse = ArenaUse{};
        ASSERT_EQ(compileExactCopy(multiplyAdds(n), &o, table), S_OK);
        EXPECT_EQ(g_arenaUse.blocks, 1u);
        EXPECT_GT(2ull * g_arenaUse.firstUsed, static_cast<ULONGLONG>(g_arenaUse.firstSize));
    }
}

TEST(FreeList, ChunkSizesAndReuse)
{
    ScFreeList l{};
    scFreeListInit(16, &l, 100);
    EXPECT_EQ(l.perChunk, 32768u);
    scFreeListInit(0x10001, &l, 1);
    EXPECT_EQ(l.perChunk, 8u);

    TestHeap::get().reset();
    ScOptions o = testOptions();
    ScContext ctx{};
    ctx.options = &o;
    scFreeListInit(16, &l, 256);
    void *a = scFreeListAlloc(&ctx, &l);
    void *b = scFreeListAlloc(&ctx, &l);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(static_cast<UCHAR *>(b) - static_cast<UCHAR *>(a), 16);
    scFreeListPut(&l, a);
    EXPECT_EQ(scFreeListAlloc(&ctx, &l), a);
    EXPECT_EQ(TestHeap::get().live.size(), 1u);
    ScQueue q{};
    scFreeListInit(8, &q.nodes, 4);
    q.payloadLength = 4;
    ULONG payload = 7;
    ASSERT_EQ(scQueueAppend(&q, &ctx, &payload), S_OK);
    payload = 8;
    ASSERT_EQ(scQueueAppend(&q, &ctx, &payload), S_OK);
    EXPECT_EQ(static_cast<ULONG *>(q.head)[1], 7u);
    EXPECT_EQ(static_cast<ULONG *>(q.tail)[1], 8u);
    scFreeListRelease(&ctx, &q.nodes);
    scFreeListRelease(&ctx, &l);
    EXPECT_TRUE(TestHeap::get().live.empty());
    TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations);
    EXPECT_EQ(scFreeListAlloc(&ctx, &l), nullptr);
}

TEST_F(Work, FreshRegistersRunOutAndPredicatesCycle)
{
    ScContext *c = ctx.get();
    EXPECT_EQ(scNewTempReg(c), 4096u);
    for (ULONG i = 2; i < 1152; ++i)
        scNewTempReg(c);
    EXPECT_EQ(scNewTempReg(c), 5247u); // the 1152nd
    EXPECT_EQ(c->work->isel.failure, S_OK);
    // Then the second counter's space, whose numbers the mapping accepts.
    c->ilHead = nullptr; // a program that names none of them
    EXPECT_EQ(scNewTempReg(c), kScSecondCounterTemps.first + 1);
    EXPECT_TRUE(scIsSecondTempOfIl(c, kScSecondCounterTemps.first + 1));
    EXPECT_EQ(c->work->isel.failure, S_OK);
    // A number handed out again could still be live: past both spaces the
    // compile fails instead.
    c->work->euTempCursor = SC_EU_TEMP_CURSOR_RESET + (kScSecondCounterTemps.end - kScSecondCounterTemps.first) - 1;
    EXPECT_EQ(scNewTempReg(c), 5247u);
    EXPECT_EQ(c->work->isel.failure, E_NOTIMPL);
    EXPECT_EQ(scNewPredReg(c), 0x8000u);
    for (ULONG i = 2; i <= 2048; ++i)
        scNewPredReg(c);
    EXPECT_EQ(scNewPredReg(c), 0x8000u); // the 2049th

    ScRegRecord z{0, 2, 0};
    scMarkDeclComponents(c, 3, &z, 1);
    EXPECT_EQ(c->work->inputs[3].c[2].flags & SC_IOC_PRESENT, SC_IOC_PRESENT);
    EXPECT_EQ(c->work->inputs[3].c[0].flags & SC_IOC_PRESENT, 0);
    c->shaderFlags |= SC_SF_GEOMETRY;
    ScRegRecord m{0, 0, 0xB};
    scMarkDeclComponents(c, 4, &m, 0);
    EXPECT_EQ(c->work->outputs[4].c[0].flags & 1, 1);
    EXPECT_EQ(c->work->outputs[4].c[1].flags & 1, 1);
    EXPECT_EQ(c->work->outputs[4].c[2].flags & 1, 0);
    EXPECT_EQ(c->work->outputs[4].c[3].flags & 1, 1);
    scMarkDeclComponents(c, 99, &m, 0); // out of range: nothing
}

TEST_F(Work, MiddleTemporariesFollowTheCounterAndStopAtTheSpaceEnd)
{
    ScContext *c = ctx.get();
    ULONG r = 0;
    // Scalar numbering: 0x5A00 + (counter - 0x5A00) x 4, a whole register each.
    ASSERT_EQ(scNewMiddleTemp(c, &r), S_OK);
    EXPECT_EQ(r, 0x5A04u);
    ASSERT_EQ(scNewMiddleTemp(c, &r), S_OK);
    EXPECT_EQ(r, 0x5A08u);
    // The last register of the space, then refusal with the counter kept.
    c->work->euTempCursor = SC_EU_TEMP_CURSOR_RESET + (kScSecondCounterTemps.end - 1 - 0x5A00u / 4) - 1;
    ASSERT_EQ(scNewMiddleTemp(c, &r), S_OK);
    EXPECT_EQ(r, 4 * (kScSecondCounterTemps.end - 1));
    const ULONG at = c->work->euTempCursor;
    EXPECT_EQ(scNewMiddleTemp(c, &r), E_NOTIMPL);
    EXPECT_EQ(c->work->euTempCursor, at);
    // Geometry shaders: the counter itself.
    c->shaderFlags |= SC_SF_GEOMETRY;
    c->work->euTempCursor = SC_EU_TEMP_CURSOR_RESET;
    ASSERT_EQ(scNewMiddleTemp(c, &r), S_OK);
    EXPECT_EQ(r, SC_EU_TEMP_CURSOR_RESET + 1);
    c->work->euTempCursor = kScSecondCounterTemps.end - 1;
    EXPECT_EQ(scNewMiddleTemp(c, &r), E_NOTIMPL);
}

TEST_F(Work, MiddlePredicatesRefuseToWrap)
{
    ScContext *c = ctx.get();
    ULONG p = 0;
    ASSERT_EQ(scNewMiddlePredicate(c, &p), S_OK);
    EXPECT_EQ(p, 0x8000u);
    for (ULONG i = 2; i <= 0x800; ++i)
        ASSERT_EQ(scNewMiddlePredicate(c, &p), S_OK);
    EXPECT_EQ(p, 0x87FFu);
    EXPECT_EQ(scNewMiddlePredicate(c, &p), E_NOTIMPL);
    EXPECT_EQ(p, 0x87FFu);
}

// One function: entry, exit, blocks 2 onwards (block 2 alone by default)
// and a spare one after them.
struct Cfg {
    ScFunction f{};
    ScBlock blocks[7]{};
    void attach(ScContext *c, ULONG used = 4)
    {
        for (ScBlock &b : blocks) {
            b.flags = SC_BLOCK_VALID;
            b.succ[0] = b.succ[1] = -1;
            for (LONG &p : b.pred)
                p = -1;
        }
        for (ULONG i = used - 1; i < 7; ++i)
            blocks[i].flags = 0;
        f.blocks = blocks;
        f.blockCapacity = used;
        f.callers = f.callees = -1;
        c->work->functions = &f;
        c->functionCount = 1;
    }
};

TEST_F(Work, InstructionListSurgery)
{
    ScContext *c = ctx.get();
    Cfg g;
    g.attach(c);
    // Build a, b, x in block 2.
    EuInstr *a = nullptr;
    ASSERT_EQ(scInsertEuInstr(&a, 0, c, nullptr), S_OK);
    a->function = 0;
    a->block = 2;
    EXPECT_EQ(a->constPos, 1);
    EXPECT_EQ(a->src[1].defLink[3], -1);
    EXPECT_EQ(a->targetBlock, -1);
    EXPECT_EQ(a->flags2, 0xC0002u);
    g.blocks[2].firstEu = g.blocks[2].lastEu = a;
    g.f.firstEu = g.f.lastEu = a;
    EuInstr *slot = a;
    ASSERT_EQ(scInsertEuInstrInBlock(c, &slot, 0), S_OK);
    EuInstr *b = slot;
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(g.blocks[2].lastEu, b);
    EXPECT_EQ(g.f.lastEu, b);
    EXPECT_EQ(b->block, 2);
    // Inserting before the first moves the branch-target count to the new node.
    a->refCount = 2;
    slot = a;
    ASSERT_EQ(scInsertEuInstrInBlock(c, &slot, 1), S_OK);
    EuInstr *x = slot;
    EXPECT_EQ(g.blocks[2].firstEu, x);
    EXPECT_EQ(g.f.firstEu, x);
    EXPECT_EQ(x->refCount, 2);
    EXPECT_EQ(a->refCount, 0);
    EXPECT_EQ(scInstrDistance(c, b, x), 2);

    // Two branches (from blocks 0 and 1) target x; removing x moves them and the count to a.
    EuInstr br0{}, br1{};
    br0.target = x;
    br1.target = x;
    g.blocks[0].lastEu = &br0;
    g.blocks[1].lastEu = &br1;
    g.blocks[2].pred[0] = 0;
    g.blocks[2].pred[1] = 1;
    scRemoveEuInstr(0, x, c, &g.blocks[2]);
    EXPECT_EQ(br0.target, a);
    EXPECT_EQ(br1.target, a);
    EXPECT_EQ(a->refCount, 2);
    EXPECT_EQ(g.blocks[2].firstEu, a);
    EXPECT_EQ(g.f.firstEu, a);
    EXPECT_EQ(a->prev, nullptr);

    // Removing the only instruction of a block empties it and raises the work flag.
    c->work->workFlags = 0;
    g.blocks[1].firstEu = g.blocks[1].lastEu = b;
    scRemoveEuInstr(0, b, c, &g.blocks[1]);
    EXPECT_EQ(g.blocks[1].firstEu, nullptr);
    EXPECT_NE(c->work->workFlags & SC_WF_BLOCK_EMPTIED, 0u);

    // A node's own target reference is released when it goes.
    EuInstr *y = a;
    ASSERT_EQ(scInsertEuInstr(&y, 0, c, nullptr), S_OK);
    y->target = a;
    y->opcode = EU_B;
    scRemoveEuInstr(0, y, c, &g.blocks[2]);
    EXPECT_EQ(a->refCount, 1);
    EXPECT_EQ(scNodeAddRef(a), 2);
    EXPECT_EQ(scNodeAddRef(nullptr), -1);
    EXPECT_EQ(scNodeRelease(nullptr), -1);
    c->work->functions = nullptr; // the arrays above are the test's own
    c->functionCount = 0;
}

// Blocks 2-5 get their edges from the block builder; then one block's first
// instruction goes (or the blocks the entry does not reach go). Every branch
// still names a listed instruction that starts its target block, every count
// is the number of branches naming the instruction, and the edges agree.
TEST_F(Work, RemovingABranchTargetMovesItsBranchesAndEdges)
{
    constexpr LONG I = SC_FLOW_IF_BOOL, J = SC_FLOW_ELSE, X = -2; // X: the block is removed
    struct Case {
        const char *name;
        LONG kind[4];   // flow kind of each block's last instruction
        LONG target[4]; // its branch target block, -1 none
        int count[4];   // instructions in the block
        LONG victim;    // block whose first instruction goes, -1: the unreachable blocks
        bool removable;
        LONG after[4][2];
    };
    // clang-format off
    const Case cases[] = {
        {"an ELSE arm", {I, J, 0, 0}, {4, 5, -1, -1}, {1, 1, 1, 1}, 4, true,
         {{3, 5}, {5, -1}, {5, -1}, {1, -1}}},
        {"a jump's target", {I, J, 0, 0}, {4, 4, -1, -1}, {1, 1, 1, 1}, 4, true,
         {{3, 5}, {5, -1}, {5, -1}, {1, -1}}},
        {"fall-through and branch", {I, 0, 0, 0}, {3, -1, -1, -1}, {1, 1, 1, 1}, 3, true,
         {{3, 4}, {4, -1}, {5, -1}, {1, -1}}},
        {"the first of two", {I, J, 0, 0}, {4, 5, -1, -1}, {1, 1, 2, 1}, 4, true,
         {{3, 4}, {5, -1}, {5, -1}, {1, -1}}},
        {"a loop the entry does not reach", {J, 0, J, 0}, {5, -1, 3, -1}, {1, 1, 2, 1}, -1, true,
         {{5, -1}, {X, X}, {X, X}, {1, -1}}},
        {"the function's last instruction", {I, 0, 0, 0}, {5, -1, -1, -1}, {1, 1, 1, 1}, 5, false,
         {{3, 5}, {4, -1}, {5, -1}, {1, -1}}},
    };
    // clang-format on
    ScContext *c = ctx.get();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Cfg g;
        g.attach(c, 7);
        ScFunction &f = g.f;
        ScBlock *blocks = g.blocks;
        std::vector<EuInstr *> all;
        EuInstr *prev = nullptr;
        for (int b = 0; b < 4; ++b)
            for (int i = 0; i < k.count[b]; ++i) {
                EuInstr *n = prev;
                ASSERT_EQ(scInsertEuInstr(&n, 0, c, nullptr), S_OK);
                n->function = 0;
                n->block = 2 + b;
                n->opcode = EU_MOV;
                if (i == 0)
                    blocks[2 + b].firstEu = n;
                blocks[2 + b].lastEu = n;
                all.push_back(prev = n);
            }
        f.firstEu = all.front();
        f.lastEu = all.back();
        for (int b = 0; b < 4; ++b) {
            blocks[2 + b].kind = k.kind[b];
            EuInstr *last = blocks[2 + b].lastEu;
            if (k.target[b] < 0)
                continue;
            last->opcode = k.kind[b] == I ? EU_IB : EU_B;
            last->flowRole = k.kind[b];
            last->condCode = 1;
            last->target = blocks[k.target[b]].firstEu;
            last->targetBlock = k.target[b];
            ++last->target->refCount;
        }
        ASSERT_EQ(scOrderBlocks(c, 0), S_OK);
        if (k.victim >= 0) {
            EuInstr *v = blocks[k.victim].firstEu;
            EXPECT_EQ(scEuInstrRemovable(v), k.removable);
            if (scEuInstrRemovable(v))
                scRemoveEuInstr(0, v, c, &blocks[k.victim]);
        }
        std::vector<const EuInstr *> listed;
        for (const EuInstr *n = f.firstEu; n != nullptr; n = n->next)
            listed.push_back(n);
        auto isListed = [&](const EuInstr *t) {
            return std::find(listed.begin(), listed.end(), t) != listed.end();
        };
        for (const EuInstr *n : listed) {
            LONG naming = 0;
            for (const EuInstr *m : listed)
                naming += m->target == n ? 1 : 0;
            EXPECT_EQ(n->refCount, naming) << "count of instruction " << n->id;
            if (n->target == nullptr)
                continue;
            EXPECT_TRUE(isListed(n->target)) << "target of instruction " << n->id;
            EXPECT_EQ(n->targetBlock, n->target->block);
            EXPECT_EQ(blocks[n->targetBlock].firstEu, n->target);
        }
        auto lists = [](const ScBlock &b, LONG p) {
            return std::find(b.pred, b.pred + SC_MAX_PREDECESSORS, p) != b.pred + SC_MAX_PREDECESSORS;
        };
        for (LONG b = 2; b < 6; ++b) {
            SCOPED_TRACE("block " + std::to_string(b));
            const ScBlock &blk = blocks[b];
            EXPECT_EQ((blk.flags & SC_BLOCK_REMOVED) != 0, k.after[b - 2][0] == X);
            if (blk.flags & SC_BLOCK_REMOVED)
                continue;
            EXPECT_EQ(blk.succ[0], k.after[b - 2][0]);
            EXPECT_EQ(blk.succ[1], k.after[b - 2][1]);
            for (LONG s : blk.succ)
                EXPECT_TRUE(s < 0 || lists(blocks[s], b)) << "successor " << s;
            for (LONG p : blk.pred) {
                if (p < 0)
                    break;
                EXPECT_FALSE(blocks[p].flags & SC_BLOCK_REMOVED) << "predecessor " << p;
                EXPECT_TRUE(blocks[p].succ[0] == b || blocks[p].succ[1] == b) << "predecessor " << p;
            }
        }
        c->work->functions = nullptr; // the arrays above are the test's own
        c->functionCount = 0;
    }
}

TEST_F(Work, CopyAndIlListOperations)
{
    ScContext *c = ctx.get();
    EuInstr from{}, to{};
    from.opcode = EU_FADD;
    from.dst.reg = 12;
    from.src[2].reg = 77;
    from.flags = 0xFFFFFFFF;
    from.runCount = 2;
    to.next = &from;
    to.function = 5;
    scCopyEuInstr(&to, &from);
    EXPECT_EQ(to.opcode, EU_FADD);
    EXPECT_EQ(to.src[2].reg, 77u);
    EXPECT_EQ(to.flags, 0x7F0008u);
    EXPECT_EQ(to.runCount, 2u);
    EXPECT_EQ(to.next, &from);
    EXPECT_EQ(to.function, 5);

    IlInstr *head = scNewIlInstr(c);
    ASSERT_NE(head, nullptr);
    // The arena's memory is not zeroed; the node reads as zero but for its
    // owner and kind (its relative-address operands are left to their writers).
    IlInstr expect{};
    expect.kind = 0xFFFE;
    expect.context = c;
    EXPECT_EQ(std::memcmp(head, &expect, offsetof(IlInstr, srcAddr)), 0);
    EXPECT_EQ(std::memcmp(&head->customClass, &expect.customClass,
                          sizeof(IlInstr) - offsetof(IlInstr, customClass)),
              0);
    EXPECT_EQ(head->kind, 0xFFFEu);
    EXPECT_EQ(head->context, c);
    EXPECT_EQ(head->poolIndex, 0u);
    c->ilHead = head;
    IlInstr *slot = head;
    ASSERT_EQ(scInsertIlInstr(nullptr, c, &slot, 1), S_OK);
    EXPECT_EQ(c->ilHead, slot);
    EXPECT_EQ(slot->next, head);
    EXPECT_EQ(slot->poolIndex, 1u);
    head->src[0].reg = 3;
    head->src[0].usage = 9;
    scCopyIlInstr(slot, head);
    EXPECT_TRUE(scOperandsEqual(&slot->src[0], &head->src[0]));
    slot->src[0].usage = 1; // usage flags do not matter for operand equality
    EXPECT_TRUE(scOperandsEqual(&slot->src[0], &head->src[0]));
    EXPECT_FALSE(scIlOperandsEqual(&slot->src[0], &head->src[0]));
    scUnlinkIlInstr(head);
    EXPECT_EQ(slot->next, nullptr);
}

TEST_F(Work, CallEdgesAndOpcodeLists)
{
    ScContext *c = ctx.get();
    ScFunction fs[2]{};
    fs[0].callers = fs[0].callees = fs[1].callers = fs[1].callees = -1;
    c->work->functions = fs;
    c->functionCount = 2;
    ASSERT_EQ(scAddCallEdge(c, 0, 1, 4, 7), S_OK);
    ASSERT_EQ(scAddCallEdge(c, 0, 1, 5, 8), S_OK);
    const ScCallEdge *e = c->work->callEdges;
    EXPECT_EQ(fs[0].callees, 2);
    EXPECT_EQ(e[2].function, 1);
    EXPECT_EQ(e[2].block, 5);
    EXPECT_EQ(e[2].next, 0);
    EXPECT_EQ(e[fs[1].callers].function, 0);
    EXPECT_EQ(scAddCallEdge(c, 0, 9, 0, 0), E_INVALIDARG);
    c->work->functions = nullptr; // the release frees only client arrays
    c->functionCount = 0;

    ScOpcodeListEntry *t = nullptr;
    ULONG cap = 0;
    ASSERT_EQ(scOpcodeListInit(&cap, c, &t), S_OK);
    EXPECT_EQ(cap, 93u);
    EXPECT_EQ(scOpcodeListAdd(c, -1, &t, 3), S_FALSE);
    EXPECT_EQ(scOpcodeListAdd(c, 4, &t, -1), S_FALSE);
    ASSERT_EQ(scOpcodeListAdd(c, 4, &t, 10), S_OK);
    ASSERT_EQ(scOpcodeListAdd(c, 4, &t, 11), S_OK);
    EXPECT_EQ(t[4].value, 11);
    EXPECT_EQ(t[4].next, 93);
    EXPECT_EQ(t[93].value, 10);
    c->work->opcodeLists = t;
    EXPECT_EQ(scEuOpcodeOrdinal(0x80070100), 1);
    EXPECT_EQ(scEuOpcodeOrdinal(0x82078000), 92);
    EXPECT_EQ(scEuOpcodeOrdinal(EU_OP_END), 93);
    EXPECT_EQ(scEuOpcodeOrdinal(0x12345678), -1);

    // Growable lists grow by 16 when the count reaches the capacity.
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(scCommitArrayRecord(c), S_OK);
    EXPECT_EQ(c->work->arrays.used, 16u);
    EXPECT_EQ(c->work->arrays.capacity, 32u);
    ASSERT_EQ(scNewIndexedArray(c), S_OK);
    EXPECT_EQ(c->work->indexedRegs.used, 1u);
    TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations);
    for (int i = 0; i < 20; ++i)
        scNewIndexChain(c);
    EXPECT_LT(c->work->indexChains.used, c->work->indexChains.capacity); // never past the end
}

TEST(Masks, SwizzleAndReadMasks)
{
    EXPECT_EQ(scMaskToSwizzle(0), 0u);
    EXPECT_EQ(scMaskToSwizzle(8), 0xFFu);
    EXPECT_EQ(scMaskToSwizzle(15), 0xE4u);
    EXPECT_EQ(scMaskToSwizzle(0xA), 0xFDu); // y, w, w, w
    EXPECT_EQ(scPackedSwizzleComponents(0xE4), 15u);
    EXPECT_EQ(scPackedSwizzleComponents(0x00), 1u);
    const ULONG sel[4] = {1, 1, 3, 3};
    EXPECT_EQ(scSwizzleComponents(sel), 0xAu);
    EXPECT_EQ(scSwizzleReadMask(sel, 0x1), 0x2u);
    const UCHAR bsel[4] = {0, 2, 2, 2};
    EXPECT_EQ(scByteSwizzleComponents(bsel), 0x5u);

    EuInstr in{};
    in.src[0].swizzle[0] = 0;
    in.src[0].swizzle[1] = 1;
    in.src[0].swizzle[2] = 2;
    in.src[0].swizzle[3] = 3;
    in.dst.writeMask = 0x1;
    struct Case {
        ULONG op;
        ULONG flags;
        ULONG expect;
    } cases[] = {
        {EU_FADD, 0, 0x1},    {EU_DP4, 0, 0xF},           {EU_DP3, 0, 0x7},     {EU_DP2, 0, 0x3},
        {EU_SAMP, 0, 0xF},    {EU_RESINFO, 0, 0xF},       {0x80001000, 0, 0xF}, {EU_ITMS, 0, 0x1},
        {0x80021FA0, 0, 0xF}, {0x80130000, 0x60000, 0x6}, // a texture-unit word outside the sample forms: its
                                                          // read components
    };
    for (const Case &c : cases) {
        in.opcode = c.op;
        in.flags = c.flags;
        EXPECT_EQ(scSourceReadMask(0, &in), c.expect) << std::hex << c.op;
    }
}

TEST_F(Work, IoRegistersAndOutputTableCompaction)
{
    ScContext *c = ctx.get();
    EuInstr in{};
    in.flags2 = EU_F2_RELATIVE_IO;
    EXPECT_TRUE(scIsIoRegister(&in, c, 0x3F2A10));
    EXPECT_FALSE(scIsIoRegister(&in, c, 0x3F3A10));
    in.flags = EU_F_INDEXED_DEST;
    EXPECT_TRUE(scIsIoRegister(&in, c, 0x3F3A10));
    in.flags2 = 0;
    EXPECT_FALSE(scIsIoRegister(&in, c, 0x100));
    ASSERT_EQ(scNewIndexedArray(c), S_OK);
    ScIndexedArray *arr = static_cast<ScIndexedArray *>(c->work->indexedRegs.data);
    arr[0] = ScIndexedArray{};
    arr[0].key = 5;
    arr[0].arrayNumber = 1;
    in.indexedArray = 5;
    EXPECT_TRUE(scIsIoRegister(&in, c, 0x3F4A00 + 256 + 3));
    EXPECT_FALSE(scIsIoRegister(&in, c, 0x3F4A00 + 3));

    // Compaction keeps used declarations and linkage records in order and renumbers the links.
    ScOutputDecl decls[3]{};
    ScLinkRecord links[3]{};
    decls[0].flags = 0;
    decls[1].flags = 0x81;
    decls[1].linkIndex = 2;
    decls[2].flags = 1;
    links[2].used = 1;
    links[2].declIndex = 1;
    c->outputDecls = decls;
    c->outputDeclCount = 3;
    c->linkRecords = links;
    c->linkRecordCount = 3;
    options.linkageTable = 1;
    ASSERT_EQ(scCompactOutputTables(c), S_OK);
    EXPECT_EQ(c->outputDeclCount, 2u);
    EXPECT_EQ(c->linkRecordCount, 1u);
    EXPECT_EQ(c->outputDecls[0].flags, 0x81u);
    EXPECT_EQ(c->outputDecls[0].linkIndex, 0u);
    EXPECT_EQ(c->linkRecords[0].declIndex, 0u);
    scFreeTyped(&c->outputDecls, &options);
    scFreeTyped(&c->linkRecords, &options);
    c->outputTablesOwned = 0;
    // Without a linkage table both are dropped.
    c->outputDecls = decls;
    options.linkageTable = 0;
    ASSERT_EQ(scCompactOutputTables(c), S_OK);
    EXPECT_EQ(c->outputDecls, nullptr);
}

// A move of a constant (or immediate) into a temporary, in block 2 of function 0.
EuInstr load(ULONG dst, LONG srcKind, ULONG src, ULONG run = 0)
{
    EuInstr m{};
    m.opcode = EU_FMOV;
    m.dst.reg = dst;
    m.dst.kind = EU_KIND_GENERAL;
    m.dst.writeMask = 15;
    m.src[0].reg = src;
    m.src[0].kind = srcKind;
    m.runCount = run;
    m.block = 2;
    return m;
}

TEST_F(Work, TheOperandTableRedirectsLaterReadsOfALoadedConstantInItsBlock)
{
    ScContext *c = ctx.get();
    ScConstLoadCache &t = c->work->constLoads;
    EXPECT_EQ(scRecordDestComponents(&t, nullptr, c), SC_INVALID_PARAMETER);
    // A move of a run of three components from c8.y: entries per position.
    EuInstr run = load(0x101, EU_KIND_CONST, 0x21, 2);
    ASSERT_EQ(scRecordDestComponents(&t, &run, c), S_OK);
    ASSERT_EQ(t.count, 3u);
    EXPECT_EQ(t.entries[1].dstReg, 0x102u);
    EXPECT_EQ(t.entries[1].srcReg, 0x22u);
    EXPECT_EQ(t.entries[2].dstReg, 0x103u);
    EXPECT_EQ(t.entries[2].srcReg, 0x23u);
    EXPECT_EQ(t.buckets[0x23 % 32], 2);
    // An immediate keeps its value in every position.
    EuInstr imm = load(0x200, EU_KIND_IMMEDIATE, 0x21, 1);
    ASSERT_EQ(scRecordDestComponents(&t, &imm, c), S_OK);
    EXPECT_EQ(t.entries[4].srcReg, 0x21u);
    EXPECT_EQ(t.entries[4].srcKind, EU_KIND_IMMEDIATE);

    // An add in the same block reading c8.z (0x22) and c9 in sources 0 and 1:
    // the first constant with a recorded load reads its temporary instead.
    EuInstr add{};
    add.opcode = EU_FADD;
    add.block = 2;
    add.dst.kind = EU_KIND_GENERAL;
    add.src[0].kind = EU_KIND_CONST;
    add.src[0].reg = 0x24;
    add.src[1].kind = EU_KIND_CONST;
    add.src[1].reg = 0x22;
    add.constPos = 1;
    ASSERT_EQ(scRecordSourceOperands(c, &t, &add), S_OK);
    EXPECT_EQ(add.src[1].reg, 0x102u);
    EXPECT_EQ(add.src[1].kind, EU_KIND_GENERAL);
    EXPECT_EQ(add.src[0].reg, 0x24u);
    EXPECT_EQ(add.constPos, 0) << "the constant the encoding reads moves to the one left";
    // The immediate 0x21 is no constant c8.y: the load of c8.y is found, not the immediate's.
    add.src[0].reg = 0x21;
    ASSERT_EQ(scRecordSourceOperands(c, &t, &add), S_OK);
    EXPECT_EQ(add.src[0].reg, 0x101u);
    // Another block, or a component run, finds nothing.
    EuInstr other = add;
    other.src[0].kind = EU_KIND_CONST;
    other.src[0].reg = 0x22;
    other.block = 3;
    EXPECT_EQ(scRecordSourceOperands(c, &t, &other), S_FALSE);
    EXPECT_EQ(other.src[0].reg, 0x22u);
    other.block = 2;
    other.runCount = 1;
    EXPECT_EQ(scRecordSourceOperands(c, &t, &other), SC_INVALID_PARAMETER);
    EXPECT_EQ(scRecordSourceOperands(c, &t, nullptr), SC_INVALID_PARAMETER);

    // The table grows by 32 entries; a failed growth leaves it as it was.
    const ULONG before = t.count;
    for (ULONG i = 0; i < 40; ++i) {
        EuInstr m = load(i * 4, EU_KIND_CONST, i * 4);
        ASSERT_EQ(scRecordDestComponents(&t, &m, c), S_OK);
    }
    EXPECT_EQ(t.capacity, 64u);
    while (t.count < t.capacity) {
        EuInstr m = load(0, EU_KIND_CONST, 0);
        ASSERT_EQ(scRecordDestComponents(&t, &m, c), S_OK);
    }
    TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations);
    EuInstr last = load(0, EU_KIND_CONST, 0);
    EXPECT_EQ(scRecordDestComponents(&t, &last, c), E_OUTOFMEMORY);
    EXPECT_EQ(t.count, 64u);
    EXPECT_GT(t.count, before);
}

TEST_F(Work, RelativeBaseRegistersOfRangesAndArrays)
{
    ScContext *c = ctx.get();
    EuInstr in{};
    in.flags2 = EU_F2_RELATIVE_IO;
    // Inputs: the first slot whose component is used.
    c->work->inputs[5].c[1].flags |= SC_IOC_PRESENT;
    c->work->inputs[3].c[2].flags |= SC_IOC_PRESENT;
    EXPECT_EQ(scRelativeBaseRegister(&in, c, 1), SC_REG_INPUT_BASE + 5 * 4 + 1);
    EXPECT_EQ(scRelativeBaseRegister(&in, c, 2), SC_REG_INPUT_BASE + 3 * 4 + 2);
    EXPECT_EQ(scRelativeBaseRegister(&in, c, 0), 0u) << "no slot uses component x";
    in.flags = EU_F_INDEXED_DEST;
    c->work->outputs[31].c[3].flags |= SC_IOC_PRESENT;
    EXPECT_EQ(scRelativeBaseRegister(&in, c, 3), SC_REG_OUTPUT_BASE + 31 * 4 + 3);
    // Indexable arrays: base b, array number a.
    in.flags = 0;
    in.flags2 = 0;
    in.indexedArray = 9;
    EXPECT_EQ(scRelativeBaseRegister(&in, c, 2), 0u) << "no such array";
    ASSERT_EQ(scNewIndexedArray(c), S_OK);
    ScIndexedArray *arr = static_cast<ScIndexedArray *>(c->work->indexedRegs.data);
    arr[0] = ScIndexedArray{};
    arr[0].key = 9;
    arr[0].arrayNumber = 2;
    arr[0].base = 7;
    EXPECT_EQ(scRelativeBaseRegister(&in, c, 2), 2u + 2 * 256 + 7 * 4 + SC_REG_STREAM_BASE);
    c->shaderFlags |= SC_SF_GEOMETRY;
    EXPECT_EQ(scRelativeBaseRegister(&in, c, 2), 7u + 2 * 64 + SC_REG_STREAM_BASE);
}

TEST_F(Work, WebMasksGatherTheWriteMasksOfTheirDefinitions)
{
    ScContext *c = ctx.get();
    ScDefUseSet &set = c->work->defUse[0];
    // Web 0 with definitions 0 and 2 (masks x and zw); definition 1 belongs elsewhere.
    const ULONG masks[3] = {0x1, 0x2, 0xC};
    const LONG next[3] = {2, -1, -1};
    for (ULONG i = 0; i < 3; ++i) {
        ScDef *d = static_cast<ScDef *>(scPoolAlloc(&set.defs, c, nullptr));
        ASSERT_NE(d, nullptr);
        d->writeMask = masks[i];
        d->nextOfWeb = next[i];
    }
    set.defCount = 3;
    ScWeb *web = static_cast<ScWeb *>(scPoolAlloc(&set.webs, c, nullptr));
    ASSERT_NE(web, nullptr);
    web->firstDef = 0;
    web->compMask = 0;
    set.webCount = 1;
    c->shaderFlags |= SC_SF_GEOMETRY;
    scWebComponentMask(c, 0);
    EXPECT_EQ(web->compMask, 0xD);
    // The definitions' masks are ORed into what the web holds.
    web->compMask = 0x2;
    scWebComponentMask(c, 0);
    EXPECT_EQ(web->compMask, 0xF);
    // A definition chain that runs in a circle ends at the definition count.
    static_cast<ScDef *>(scPoolAt(&set.defs, 2))->nextOfWeb = 0;
    web->compMask = 0;
    scWebComponentMask(c, 0);
    EXPECT_EQ(web->compMask, 0xD);
    // Scalar code: every component.
    c->shaderFlags &= ~SC_SF_GEOMETRY;
    web->compMask = 0;
    scWebComponentMask(c, 0);
    EXPECT_EQ(web->compMask, 15);
    scWebComponentMask(c, 1); // no such web: nothing
    scWebComponentMask(c, -1);
}

TEST_F(Work, ValueGraphVariablesAreFoundByRegisterAndFile)
{
    ScContext *c = ctx.get();
    ScScpVar a{}, b{}, d{};
    a.reg = 0x41; // bucket 1
    a.file = 0;
    b.reg = 0x21; // bucket 1 as well, behind a
    b.file = 0;
    d.reg = 0x41; // the same register in another file
    d.file = 5;
    a.next = &d;
    d.next = &b;
    c->work->scpVars[1] = &a;
    EXPECT_EQ(scScpFindEntry(0x41, 0, c), &a);
    EXPECT_EQ(scScpFindEntry(0x41, 5, c), &d);
    EXPECT_EQ(scScpFindEntry(0x21, 0, c), &b);
    EXPECT_EQ(scScpFindEntry(0x21, 5, c), nullptr);
    EXPECT_EQ(scScpFindEntry(0x42, 0, c), nullptr);
    c->work->scpVars[1] = nullptr;
}

} // namespace
