// Context reset and option masking.
#include "compiler/entry/compiler.h"

#include <gtest/gtest.h>

#include <cstring>

#include "test_client.h"

namespace
{

// Poisons a context, runs a real compile over it and checks what the reset left by the time
// parsing starts. The fixture replaces both parse passes with a hook that copies the context and
// its work record into g_snap and returns S_OK, so the tests can inspect that moment after the
// compile has finished. The taken flag must be cleared before every compile, because the compile
// helper uses it to prove that the hook ran. The option word test stands apart and calls the
// masking function directly.
struct Snapshot {
    bool taken = false;
    ScContext ctx;
    ScWork work;
};
Snapshot g_snap;

// The copies are bitwise, so pointers in the copied context still refer to the original work
// record, not to g_snap.work. The work pointer must already be set when parsing begins.
HRESULT snapshotAtParse(ScContext *c)
{
    g_snap.taken = true;
    std::memcpy(&g_snap.ctx, c, sizeof(ScContext));
    std::memcpy(&g_snap.work, c->work, sizeof(ScWork));
    return S_OK;
}

class Reset : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Starts the live-block list afresh, so the leak check in compile counts only this test's
        // allocations.
        TestHeap::get().reset();
        g_snap.taken = false;
        passes = frontEndPasses();
        passes.parseD3D9 = snapshotAtParse;
        passes.parseSm4 = snapshotAtParse;
        // A field the reset forgets keeps the 0xA5 pattern and fails its check. The client words
        // are written after this fill, which would otherwise overwrite them.
        std::memset(&ctx, 0xA5, sizeof(ctx)); // garbage from an earlier life
        for (ULONG i = 0; i < SC_CLIENT_WORDS; ++i)
            ctx.clientWords[i] = 0x1000 + i;
    }
    // A failed ASSERT here leaves only this helper, and the calling test carries on with whatever
    // g_snap holds.
    void compile(std::vector<ULONG> tokens, ScOptions &o)
    {
        ScShaderOutput out{};
        ScCompileArgs a{};
        a.options = &o;
        a.tokens = tokens.data();
        a.tokenCount = static_cast<ULONG>(tokens.size());
        a.output = &out;
        ASSERT_EQ(scCompileWith(&a, &ctx, &passes), S_OK);
        ASSERT_TRUE(g_snap.taken);
        // Results handed to the client outlive the compile, so they have to be released before the
        // heap is expected to be empty.
        releaseClientResults(&ctx, &out, &o);
        EXPECT_TRUE(TestHeap::get().live.empty());
    }
    ScPassTable passes{};
    ScContext ctx;
};

TEST_F(Reset, GarbageContextIsResetExceptTheClientWords)
{
    ScOptions o = testOptions();
    // Starts non-zero so that the later check for 0 proves the compile cleared it.
    o.inputIndexRangeCount = 5;
    compile(d3d9Empty(0xFFFF0300), o);
    const ScContext &c = g_snap.ctx;
    const ScWork &w = g_snap.work;
    for (ULONG i = 0; i < SC_CLIENT_WORDS; ++i)
        EXPECT_EQ(c.clientWords[i], 0x1000 + i);
    EXPECT_EQ(ctx.clientWords[5], 0x1005u); // still there after the compile
    EXPECT_EQ(o.inputIndexRangeCount, 0u);
    EXPECT_EQ(c.version, 0xFFFF0300u);
    EXPECT_EQ(c.shaderFlags, 0u);
    EXPECT_EQ(c.declFlags, 0u);
    EXPECT_EQ(c.inputs.slotCount, 49);
    // One bit per slot: 49 slots give bits 0 to 48. The 64-bit literal is needed because the shift
    // exceeds 32 bits.
    EXPECT_EQ(c.inputs.mask, (1ull << 49) - 1);
    EXPECT_EQ(c.outputs.slotCount, 32);
    EXPECT_EQ(c.outputs.mask, 0xFFFFFFFFull);
    for (ULONG i = 0; i < SC_INPUT_SLOTS; ++i) {
        for (const ScIoComponent &k : w.inputs[i].c) {
            // Only the low five flag bits are checked; the upper ones are left open.
            EXPECT_EQ(k.flags & 0x1F, 0);
            EXPECT_EQ(k.usage, SC_USAGE_NONE);
            EXPECT_EQ(k.link[0], 0xFFFF);
            EXPECT_EQ(k.link[1], 0xFFFF);
            EXPECT_EQ(k.mark, 0);
        }
    }
    for (const ScIoSlot &s : w.outputs)
        for (const ScIoComponent &k : s.c) {
            EXPECT_EQ(k.usage, SC_USAGE_NONE);
            EXPECT_EQ(k.hwNumber, -1);
        }
    // The slot pointers point at the work record's slots.
    const ULONG_PTR workAt = reinterpret_cast<ULONG_PTR>(c.work);
    // Compared as plain addresses built from the original work pointer. The address of w.inputs[7]
    // would not match, since w is the copy, and the original record is not read after the compile.
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(c.inputs.slots[7]),
              workAt + offsetof(ScWork, inputs) + 7 * sizeof(ScIoSlot));
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(c.indexTableB), workAt + offsetof(ScWork, indexTableB));
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(c.constTable), workAt + offsetof(ScWork, constTable));
    EXPECT_EQ(c.indexCountA, 0);
    EXPECT_EQ(c.indexCountB, 0u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(c.boolConstMap[i], -1);
        EXPECT_EQ(c.intConstMap[i], -1);
        EXPECT_EQ(c.icbConstMap[i], -1);
        EXPECT_EQ(w.internalConstMap[i], -1);
        EXPECT_EQ(w.indexTableA[i].words[0], 0u);
        EXPECT_EQ(w.indexTableA[i].words[1], 0u);
    }
    for (const ScConstGroup &g : w.constTable.groups) {
        // OR-ing the eight masks gives 0 only if each of them is 0.
        EXPECT_EQ(g.usedMask[0] | g.usedMask[1] | g.valueMask[0] | g.valueMask[1] | g.defMask[0] |
                      g.defMask[1] | g.noFoldMask[0] | g.noFoldMask[1],
                  0u);
        EXPECT_EQ(g.groupFlags & SC_CGROUP_RESERVED, 0u);
    }
    for (const ScTexFetchEntry &e : w.texFetch) {
        EXPECT_EQ(e.infoSlot, 0xFFFF);
        EXPECT_EQ(e.sizeSlot, 0xFFFF);
    }
    EXPECT_EQ(c.texFetchCount, 0);
    EXPECT_EQ(c.constantsInUse, 0u);
    EXPECT_EQ(c.constRegsTaken, 0u);
    EXPECT_EQ(c.tempRegCount, 0);
    EXPECT_EQ(c.inputSizeScale, 1);
    EXPECT_EQ(c.colorPatchIndex, -1);
    EXPECT_EQ(c.colorPatchInstr, nullptr);
    EXPECT_EQ(c.samplerFlagsCopy, nullptr);
    EXPECT_EQ(c.swizzlePatterns, nullptr); // pixel shader
    EXPECT_EQ(c.constBankCount, 4u);
    EXPECT_EQ(w.ilTempCursor, 5247u);
    EXPECT_EQ(w.ilTempBase, 0u);
    EXPECT_EQ(w.selCursor, 5263u);
    EXPECT_EQ(w.guardPredCursor, 2111u);
    EXPECT_EQ(w.preCursor, 34815u);
    EXPECT_EQ(w.euTempCursor, 23040u);
    EXPECT_EQ(w.flowWordOne, 1u);
    // Word 3 is not covered by these checks.
    EXPECT_EQ(w.lateSwitches[0] | w.lateSwitches[1] | w.lateSwitches[2], 0u);
    EXPECT_EQ(w.lateSwitches[4], 28u);
    // Full equality, so no other work flag may be set either.
    EXPECT_EQ(w.workFlags, SC_WF_ALT_SCHEDULER); // all-ones H on chip 16
    EXPECT_EQ(w.arrays.capacity, 16u);
    EXPECT_EQ(w.indexChains.used, 0u);
    EXPECT_EQ(w.indexMatches.capacity, 16u);
    EXPECT_EQ(w.freeList.elementSize, 16u);
    EXPECT_EQ(c.ilHead, c.ilPool.storage);
    EXPECT_EQ(c.ilPool.capacity, 20u); // empty stream: 3 x 0 / 2 + 20
    EXPECT_EQ(c.euPool.capacity, 20u);
    EXPECT_EQ(w.defUse[2].defs.capacity, 512u);
    EXPECT_EQ(w.defUse[3].uses.capacity, 1024u);
    EXPECT_EQ(w.defUse[0].buckets[255], -1);
}

TEST_F(Reset, KindDecidesBanksSwizzlePatternsAndTheScheduler)
{
    struct Case {
        std::vector<ULONG> tokens;
        ULONG chip;
        ULONG banks;
        bool patterns;
        bool alt;
    } cases[] = {
        {d3d9Empty(0xFFFE0300), 16, 4, false, true},  {sm4Empty(1), 16, 17, false, true},
        {sm4Empty(2), 16, 17, true, false},           // geometry: patterns, never the alternative scheduler
        {d3d9Empty(0xFFFF0200), 13, 4, false, false}, // chips 13 and 14 clear H 0x4000000 first
        {d3d9Empty(0xFFFF0200), 14, 4, false, false},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.tokens[0]);
        ScOptions o = testOptions(k.chip);
        // SetUp runs once per test, not once per case. Without this line a flag left from the
        // previous case would satisfy the check in compile. The context is not poisoned again, so
        // later cases also cover reuse after a compile.
        g_snap.taken = false;
        compile(k.tokens, o);
        EXPECT_EQ(g_snap.ctx.constBankCount, k.banks);
        EXPECT_EQ(g_snap.ctx.swizzlePatterns != nullptr, k.patterns);
        EXPECT_EQ((g_snap.work.workFlags & SC_WF_ALT_SCHEDULER) != 0, k.alt);
        // The patterns column doubles as the geometry expectation; other shader flags are masked
        // out.
        EXPECT_EQ(g_snap.ctx.shaderFlags & SC_SF_GEOMETRY, k.patterns ? SC_SF_GEOMETRY : 0u);
        EXPECT_EQ(g_snap.work.sm4Geometry, k.patterns ? 1u : 0u);
    }
}

TEST_F(Reset, GeometrySwizzlePatternsStartAtIdentity)
{
    ScOptions o = testOptions();
    // Keep the record alive past the compile to look at it.
    passes.parseSm4 = [](ScContext *c) {
        // Still needed, because compile asserts that a snapshot was taken. The tables are read
        // inside the hook since the snapshot holds only the pointer to them.
        snapshotAtParse(c);
        for (const ScSwizzleSlotTable &t : c->swizzlePatterns->slot) {
            EXPECT_EQ(t.count, 1u);
            // Identity means pattern 0 reads 0, 1, 2, 3; it is the single entry and has no uses
            // yet.
            for (UCHAR i = 0; i < 4; ++i)
                EXPECT_EQ(t.patterns[0][i], i);
            EXPECT_EQ(t.useCount[0], 0u);
        }
        return S_OK;
    };
    compile(sm4Empty(2), o);
}

TEST(OptionWords, MaskingIsIdempotentAndChipDependent)
{
    // Against the first row, chip 13 keeps L bit 0x8000000 and loses H bits 0x6000000, chip 14
    // loses only those H bits, and the OpenGL client loses H bit 0x40.
    struct Case {
        ULONG chip, client, L, H;
    } cases[] = {
        {16, SC_CLIENT_D3D9, 0x32DA2FFE, 0x37FEDB44},
        {13, SC_CLIENT_D3D9, 0x3ADA2FFE, 0x31FEDB44},
        {14, SC_CLIENT_D3D9, 0x32DA2FFE, 0x31FEDB44},
        {16, SC_CLIENT_OPENGL, 0x32DA2FFE, 0x37FEDB04},
    };
    for (const Case &c : cases) {
        ScOptions o = testOptions(c.chip);
        o.optH = 0xFFFFFFFFu; // every bit asked for
        o.clientCode = c.client;
        scMaskOptionWords(&o);
        EXPECT_EQ(o.optL, c.L) << c.chip;
        EXPECT_EQ(o.optH, c.H) << c.chip;
        // A second pass over masked words must change nothing.
        scMaskOptionWords(&o);
        EXPECT_EQ(o.optL, c.L);
        EXPECT_EQ(o.optH, c.H);
    }
    // The masks clear the "off" bits whatever the client asked for.
    ScOptions o = testOptions();
    o.optH = 0xFFFFFFFFu;
    scMaskOptionWords(&o);
    // These twelve bits are exactly the complement of 0x32DA2FFE, the L value in the first row.
    // The list does not hold for chip 13, which keeps 0x8000000.
    for (ULONG bit : {0x1u, 0x1000u, 0x4000u, 0x8000u, 0x10000u, 0x40000u, 0x200000u, 0x1000000u, 0x4000000u,
                      0x8000000u, 0x40000000u, 0x80000000u})
        EXPECT_EQ(o.optL & bit, 0u) << std::hex << bit;
    // Likewise the exact complement of 0x37FEDB44, so a change to that H mask affects both this
    // list and the table.
    for (ULONG bit : {0x1u, 0x2u, 0x8u, 0x10u, 0x20u, 0x80u, 0x400u, 0x2000u, 0x10000u, 0x8000000u,
                      0x40000000u, 0x80000000u})
        EXPECT_EQ(o.optH & bit, 0u) << std::hex << bit;
}

} // namespace
