// Declaration lookups and linkage services over declaration blocks, input
// links and compiled contexts as the common layer holds them.
#include "compiler/core/decl.h"

#include <gtest/gtest.h>

#include "test_client.h"

namespace
{

// Yields a component that counts as declared: the present bit is set, and the usage index is
// shifted up beside it and any extra flag bits. Members not assigned here stay zero.
ScIoComponent component(ULONG usage, ULONG index, USHORT extra = 0)
{
    ScIoComponent c{};
    c.flags = static_cast<USHORT>(SC_IOC_PRESENT | extra | index << SC_IOC_USAGE_INDEX_SHIFT);
    c.usage = usage;
    return c;
}

// An input block with a few declared slots.
struct Inputs {
    // The block points into this array, so a copied Inputs would still refer to the records of the
    // one it was copied from.
    ScIoSlot records[SC_INPUT_SLOTS] = {};
    ScInputDeclBlock block{};

    // Keeps record, slot pointer and mask bit in step. Calling it again for the same slot adds a
    // component to the same record, as the tests do for slot 2.
    void declare(ULONG slot, ULONG c, ScIoComponent comp)
    {
        records[slot].c[c] = comp;
        block.slots[slot] = &records[slot];
        // The shift has to be done in 64 bits: slot 48 is declared below, and a 32-bit 1 cannot be
        // shifted that far.
        block.mask |= 1ull << slot;
    }
};

// All rows search one block. Slot and component are passed by address: they hold the start
// position on entry and the place of the match after a hit.
TEST(DeclLookups, FindDeclByUsageKeysAndStartPositions)
{
    Inputs in;
    in.declare(1, 2, component(SC_USAGE_FOG, 3));
    in.declare(2, 0, component(SC_USAGE_TEXCOORD, 7));
    in.declare(2, 1, component(SC_USAGE_TEXCOORD, 2, SC_IOC_INTERPOLATED));
    in.declare(5, 3, component(SC_USAGE_COLOR, 1));
    in.declare(48, 3, component(SC_USAGE_TEXCOORD, 9));
    in.records[6].c[0] = component(SC_USAGE_COLOR, 0); // mask bit clear: not searched
    // Set by hand rather than through declare(), so that slot 6 has a record but no mask bit.
    in.block.slots[6] = &in.records[6];
    // The reverse of slot 6: slot 7 has its mask bit and the wanted usage, but its component lacks
    // the present bit. A search for COLOR 0 must pass over both.
    ScIoComponent absent = component(SC_USAGE_COLOR, 0);
    absent.flags &= ~SC_IOC_PRESENT;
    in.declare(7, 0, absent);

    struct {
        ULONG slot, comp, usage, index;
        ULONG found, outSlot, outComp;
    } cases[] = {
        {0, 0, SC_USAGE_TEXCOORD, SC_USAGE_ANY, 1, 2, 0},  // first TEXCOORD in slot order
        {2, 1, SC_USAGE_TEXCOORD, SC_USAGE_ANY, 1, 2, 1},  // the start component counts in the first slot
        {2, 2, SC_USAGE_TEXCOORD, SC_USAGE_ANY, 1, 48, 3}, // later slots start at component 0
        {0, 0, SC_USAGE_ANY, 3, 1, 1, 2},                  // FOG index 3 by its index
        {0, 0, SC_USAGE_FOG, SC_USAGE_ANY, 1, 1, 2},       // ... and by its usage
        {0, 0, SC_USAGE_TEXCOORD, 3, 0, 0, 0},             // but not as TEXCOORD 3
        {0, 0, SC_USAGE_COLOR, 1, 1, 5, 3},
        {0, 0, SC_USAGE_COLOR, 0, 0, 0, 0},                   // masked-out and absent components
        {0, 0, SC_USAGE_INTERPOLATED, SC_USAGE_ANY, 1, 2, 1}, // the interpolated bit
        {48, 3, SC_USAGE_ANY, SC_USAGE_ANY, 1, 48, 3},        // the last component alone
        {48, 2, SC_USAGE_ANY, 8, 0, 48, 2},
        {49, 0, SC_USAGE_ANY, SC_USAGE_ANY, 0, 49, 0}, // past the block
        {0xFFFFFFFFu, 0, SC_USAGE_ANY, SC_USAGE_ANY, 0, 0xFFFFFFFFu, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot << " comp " << c.comp << " usage " << c.usage
                                        << " index " << c.index);
        // Working copies, because the search writes to them and the row is const.
        ULONG s = c.slot, k = c.comp;
        EXPECT_EQ(scFindDeclByUsage(&in.block, &s, &k, c.usage, c.index), c.found);
        // After a miss the positions are not compared, so the last two columns of rows with found
        // 0 are not checked.
        if (c.found) {
            EXPECT_EQ(s, c.outSlot);
            EXPECT_EQ(k, c.outComp);
        }
    }
}

TEST(DeclLookups, OutputSearchesStopAtTheOutputBlocksEnd)
{
    ScIoSlot rec{};
    rec.c[0] = component(SC_USAGE_POSITION, 0);
    ScOutputDeclBlock out{};
    out.mask = ~0ull; // a copied block whose mask claims slots the block does not have
    // Slot 31 alone has a record. The mask also claims slots 0 to 30, whose pointers are null, so
    // the search has to step over those to get here.
    out.slots[31] = &rec;
    ULONG s = 0, k = 0;
    EXPECT_EQ(scFindDeclByUsage(&out, &s, &k, SC_USAGE_POSITION, 0), 1u);
    EXPECT_EQ(s, 31u);
    // Mask bits 32 to 63 are set too, yet the answer must be 0: the end of the search cannot be
    // taken from the mask.
    s = 32;
    k = 0;
    EXPECT_EQ(scFindDeclByUsage(&out, &s, &k, SC_USAGE_ANY, SC_USAGE_ANY), 0u);
}

// One table of three links is searched under two shader versions, since the version word decides
// whether the usage takes part in the match.
TEST(DeclLookups, SemanticSlotsMatchLinksByUsageAndIndex)
{
    ScInputLink links[3] = {};
    links[0].usage = SC_USAGE_TEXCOORD;
    links[0].usageIndex = 1;
    links[1].usage = SC_USAGE_COLOR;
    links[1].usageIndex = 0;
    links[2].usage = 21;
    links[2].usageIndex = 4;
    // The flag frees this link from the usage comparison but not from the index: below, FOG 4
    // finds it and FOG 1 does not.
    links[2].flags = SC_LINK_ANY_USAGE;
    ScContext ctx{};
    ctx.version = 0xFFFF0300u;
    // 99 is no index into the table, so the later comparisons show that a hit stores the link's
    // number here.
    ULONG link = 99;
    // Runs before the table is attached, with a null pointer and a count of zero.
    EXPECT_EQ(scLookupSemanticSlot(&ctx, SC_USAGE_COLOR, 0, &link), 0u) << "empty table";
    ctx.inputLinks = links;
    ctx.inputLinkCount = 3;
    EXPECT_EQ(scLookupSemanticSlot(&ctx, SC_USAGE_COLOR, 0, &link), 1u);
    EXPECT_EQ(link, 1u);
    // Link 1 has the right usage but index 0, and link 2 takes any usage but wants index 4, so
    // nothing matches.
    EXPECT_EQ(scLookupSemanticSlot(&ctx, SC_USAGE_COLOR, 1, &link), 0u);
    EXPECT_EQ(scLookupSemanticSlot(&ctx, SC_USAGE_FOG, 4, &link), 1u) << "a link that matches any usage";
    EXPECT_EQ(link, 2u);
    EXPECT_EQ(scLookupSemanticSlot(&ctx, SC_USAGE_FOG, 1, &link), 0u);
    ctx.version = 0xFFFF0400u; // shader-model-4 pixel shaders match by index alone
    // The same query missed under version 3.0. Now link 0 matches by its index 1, although its
    // usage is TEXCOORD.
    EXPECT_EQ(scLookupSemanticSlot(&ctx, SC_USAGE_FOG, 1, &link), 1u);
    EXPECT_EQ(link, 0u);
}

TEST(DeclLookups, UsageMasksOfColoursAndTextureCoordinates)
{
    Inputs in;
    in.declare(0, 0, component(SC_USAGE_COLOR, 0));
    in.declare(0, 1, component(SC_USAGE_COLOR, 2)); // above 1: ignored
    in.declare(3, 0, component(SC_USAGE_TEXCOORD, 15));
    in.declare(3, 1, component(SC_USAGE_TEXCOORD, 16)); // above 15: ignored
    in.declare(4, 2, component(SC_USAGE_TEXCOORD, 3));
    in.declare(5, 0, component(SC_USAGE_COLOR, 1));
    // The first word starts with a foreign bit, to show that the function ORs into the words and
    // does not clear them first.
    USHORT words[2] = {0x100, 0};
    // Takes the bare pointer array and a count, so no slot mask guides it and the null entries,
    // such as slots 1 and 2, must be skipped.
    scCollectUsageMask(in.block.slots, SC_INPUT_SLOTS, words);
    // The old 0x100 plus bit 0 for COLOR 0 and bit 1 for COLOR 1. COLOR 2 would have added 4.
    EXPECT_EQ(words[0], 0x103);
    // Bit 15 for TEXCOORD 15 and bit 3 for TEXCOORD 3. Index 16 has no bit in a 16-bit word.
    EXPECT_EQ(words[1], 0x8008);
}

class DeclServices : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The heap is one shared object, so it is reset before and after each test to keep
        // allocation counts and a planned failure from reaching the next one.
        TestHeap::get().reset();
        options = testOptions();
        ctx.options = &options;
    }
    void TearDown() override { TestHeap::get().reset(); }
    ScOptions options{};
    ScContext ctx{};
};

// Covers a slot that gets its record, one that has it already, a failed allocation and an index
// past the block. Mask bit and pointer must change together or not at all.
TEST_F(DeclServices, EnsureDeclSlotTakesARecordOnlyForAnEmptySlot)
{
    ScInputDeclBlock in{};
    EXPECT_EQ(scEnsureDeclSlot(&in, &ctx, 4), 0);
    ASSERT_NE(in.slots[4], nullptr);
    EXPECT_EQ(in.mask, 1ull << 4);
    EXPECT_EQ(in.slots[4]->c[0].flags, 0) << "a fresh record declares nothing";
    ScIoSlot *first = in.slots[4];
    const ULONG taken = TestHeap::get().allocations;
    EXPECT_EQ(scEnsureDeclSlot(&in, &ctx, 4), 0);
    EXPECT_EQ(in.slots[4], first);
    EXPECT_EQ(TestHeap::get().allocations, taken) << "nothing allocated for a slot that has its record";
    // Out of memory: nothing changes.
    TestHeap::get().failAt = static_cast<LONG>(TestHeap::get().allocations);
    // The failure was planned for the next allocation, so this call for a new slot is the one that
    // meets it.
    EXPECT_EQ(scEnsureDeclSlot(&in, &ctx, 5), E_OUTOFMEMORY);
    EXPECT_EQ(in.slots[5], nullptr);
    EXPECT_EQ(in.mask, 1ull << 4);
    // Slots past the block are refused.
    ScOutputDeclBlock out{};
    EXPECT_EQ(scEnsureDeclSlot(&out, &ctx, SC_OUTPUT_SLOTS), E_INVALIDARG);
    EXPECT_EQ(scEnsureDeclSlot(&in, &ctx, SC_INPUT_SLOTS), E_INVALIDARG);
    scFreeTyped(&in.slots[4], &options);
}

// The pool and its lock are the same local struct, which lets the take callback see whether the
// lock is held at that moment.
TEST_F(DeclServices, EnsureDeclSlotTakesRecordsFromTheClientsPoolUnderItsLock)
{
    struct Pool {
        ScIoSlot record{};
        int locked = 0, takes = 0;
        bool heldWhileTaking = false;
    } pool;
    ScRecordPool rp{};
    rp.pool = &pool;
    rp.lock = &pool;
    // The callbacks capture nothing and get their state through the void pointer given in rp.pool
    // or rp.lock.
    rp.take = [](void *p) -> void * {
        Pool *pl = static_cast<Pool *>(p);
        pl->heldWhileTaking = pl->locked == 1;
        // The first take hands out the one record and later ones return null, which stands for a
        // pool that has run dry.
        return pl->takes++ == 0 ? &pl->record : nullptr;
    };
    rp.acquire = [](void *l) { ++static_cast<Pool *>(l)->locked; };
    rp.release = [](void *l) { --static_cast<Pool *>(l)->locked; };
    options.recordPool = &rp;
    ScOutputDeclBlock out{};
    EXPECT_EQ(scEnsureDeclSlot(&out, &ctx, 31), 0);
    // The block holds the pool's own record, not a heap copy, so it must not go to scFreeTyped.
    EXPECT_EQ(out.slots[31], &pool.record);
    EXPECT_TRUE(pool.heldWhileTaking);
    EXPECT_EQ(pool.locked, 0);
    EXPECT_EQ(scEnsureDeclSlot(&out, &ctx, 30), E_OUTOFMEMORY) << "an empty pool";
    // Slot 31 alone is marked: the failed request for slot 30 left no bit behind.
    EXPECT_EQ(out.mask, 1ull << 31);
}

// The two calls that must do nothing come first, because the successful one fills the same slot
// record and counters.
TEST_F(DeclServices, DefaultInputSlotForVertexShadersThatAskForIt)
{
    ScIoSlot slot0{};
    ctx.inputs.slots[0] = &slot0;
    ctx.version = 0xFFFF0300u; // pixel shaders never
    ctx.declFlags = 0x4000;
    scDeclareDefaultInputSlot(&ctx);
    EXPECT_EQ(slot0.c[0].flags, 0);
    // 0xFFFE in the high half marks a vertex shader, 0xFFFF a pixel shader. Here the type is right
    // but the 0x4000 bit is missing.
    ctx.version = 0xFFFE0300u;
    ctx.declFlags = 0;
    scDeclareDefaultInputSlot(&ctx);
    EXPECT_EQ(ctx.inputs.usedSlots, 0);
    ctx.declFlags = 0x4000;
    scDeclareDefaultInputSlot(&ctx);
    for (ULONG c = 0; c < 4; ++c) {
        EXPECT_TRUE(slot0.c[c].flags & SC_IOC_PRESENT);
        // The components get hardware numbers 0 to 3 in order, which is why one used slot goes
        // with a register count of 4 below.
        EXPECT_EQ(slot0.c[c].hwNumber, static_cast<LONG>(c));
    }
    EXPECT_EQ(ctx.inputs.usedSlots, 1);
    EXPECT_EQ(ctx.inputs.registerCount, 4);
}

TEST_F(DeclServices, ReplicationNeedsOneColourOutputAndOneToEightTemporaries)
{
    ScIoSlot color0{}, color1{}, depth{};
    color0.c[0] = component(SC_USAGE_COLOR, 0);
    color1.c[0] = component(SC_USAGE_COLOR, 1);
    depth.c[0] = component(SC_USAGE_DEPTH, 0);
    // Each call builds a context that qualifies and then applies one change, so a result of 0 is
    // due to that change.
    auto qualifies = [&](auto change) {
        ScContext c{};
        c.options = &options;
        // The options are shared between calls, so the byte is set again each time. Otherwise the
        // case that zeroes it would spoil those after it.
        options.featureByte = 1;
        c.version = 0xFFFF0300u;
        c.tempRegCount = 4;
        // Slots 0 and 1, colour and depth: a depth output beside the one colour output does not
        // disqualify the shader.
        c.outputs.mask = 0x3;
        c.outputs.slots[0] = &color0;
        c.outputs.slots[1] = &depth;
        change(c);
        return scCanReplicatePixelShader(&c);
    };
    EXPECT_EQ(qualifies([](ScContext &) {}), 1);
    EXPECT_EQ(qualifies([&](ScContext &c) {
                  // 0x5 selects slots 0 and 2, both colours. Slot 1 keeps its pointer but is out
                  // of the mask.
                  c.outputs.mask = 0x5;
                  c.outputs.slots[2] = &color1;
              }),
              0)
        << "two colour outputs";
    // 9 and 0 lie just outside the accepted range; 8, two lines down, is its upper end.
    EXPECT_EQ(qualifies([](ScContext &c) { c.tempRegCount = 9; }), 0);
    EXPECT_EQ(qualifies([](ScContext &c) { c.tempRegCount = 0; }), 0);
    EXPECT_EQ(qualifies([](ScContext &c) { c.tempRegCount = 8; }), 1);
    EXPECT_EQ(qualifies([](ScContext &c) { c.version = 0xFFFE0300u; }), 0);
    EXPECT_EQ(qualifies([&](ScContext &) { options.featureByte = 0; }), 0);
    EXPECT_EQ(qualifies([](ScContext &c) { c.declFlags = 0x400; }), 0);
    EXPECT_EQ(qualifies([](ScContext &c) { c.replicationCount = 4; }), 0);
    EXPECT_EQ(qualifies([](ScContext &c) { c.shaderFlags = 0x100; }), 0);
    EXPECT_EQ(qualifies([](ScContext &c) { c.replicationBlockers = 1; }), 0);
}

TEST_F(DeclServices, FreeContextBuffersReleasesWhatTheContextOwnsAndClearsIt)
{
    auto take = [&](ULONG size) {
        void *p = nullptr;
        EXPECT_EQ(scAlloc(&p, size, &ctx), S_OK);
        return p;
    };
    ctx.inputLinks = static_cast<ScInputLink *>(take(2 * sizeof(ScInputLink)));
    ctx.inputLinkCount = 2;
    ctx.texFetch = static_cast<ScTexFetchEntry *>(take(sizeof(ScTexFetchEntry)));
    ctx.constTable = static_cast<ScConstTable *>(take(64));
    ctx.samplerFlagsCopy = static_cast<USHORT *>(take(16));
    ctx.constBanks = static_cast<ScConstBank *>(take(sizeof(ScConstBank)));
    ctx.outputDecls = static_cast<ScOutputDecl *>(take(sizeof(ScOutputDecl)));
    // Marks the output tables as belonging to the context, so that the declarations taken above
    // are freed with it.
    ctx.outputTablesOwned = 1;
    ctx.relocs = static_cast<ULONG *>(take(8));
    // A plain number among the pointers, to show that the clearing covers more than the freed
    // buffers.
    ctx.tempRegCount = 7;
    // The options are passed separately because the context's own options pointer is cleared as
    // well, as the comparison with a zero context shows.
    EXPECT_EQ(scFreeContextBuffers(&ctx, &options), 0);
    EXPECT_TRUE(TestHeap::get().live.empty());
    ScContext zero{};
    EXPECT_EQ(memcmp(&ctx, &zero, sizeof(ctx)), 0);
}

// An input slot is in use when a component is marked by the linkage steps
// (bits 0x37), is the block's special slot, carries a generic SM4 value or has
// a second link.
TEST_F(DeclServices, RegisterHasUseLooksAtMarksSpecialSlotUsageAndLinks)
{
    struct Case {
        const char *name;
        UCHAR mark;
        ULONG usage;
        USHORT link1;
        bool special;
        LONG used;
    };
    // The first row is the unused baseline and each other row changes one thing. Mark 0x8 is the
    // bit below 0x40 that 0x37 leaves out, while 0x20 is inside it.
    const Case cases[] = {{"nothing", 0, SC_USAGE_TEXCOORD, 0xFFFF, false, 0},
                          {"unrelated_mark", 0x8, SC_USAGE_TEXCOORD, 0xFFFF, false, 0},
                          {"marked", 0x20, SC_USAGE_TEXCOORD, 0xFFFF, false, 1},
                          {"generic_value", 0, 27, 0xFFFF, false, 1},
                          {"second_link", 0, SC_USAGE_TEXCOORD, 3, false, 1},
                          {"special_slot", 0, SC_USAGE_TEXCOORD, 0xFFFF, true, 1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ScIoSlot slot{};
        for (ScIoComponent &c : slot.c) {
            c.usage = SC_USAGE_TEXCOORD;
            // 0xFFFF means no link. A zeroed link would not do, as small numbers are real links:
            // the second_link row uses 3.
            c.link[0] = c.link[1] = 0xFFFF;
        }
        // The changes go to component 2, so a check that looked at the first component alone would
        // fail.
        slot.c[2].mark = k.mark;
        slot.c[2].usage = k.usage;
        slot.c[2].link[1] = k.link1;
        ctx.inputs.slots[5] = &slot;
        ctx.inputs.specialSlot = k.special ? 5 : 0;
        EXPECT_EQ(scRegisterHasUse(5, &ctx), k.used);
        // The slot record is local to this pass of the loop, so its pointer is taken out before it
        // goes out of scope.
        ctx.inputs.slots[5] = nullptr;
    }
    EXPECT_EQ(scRegisterHasUse(SC_INPUT_SLOTS, &ctx), 0) << "a slot past the block";
}

} // namespace
