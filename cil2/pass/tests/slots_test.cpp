// Surface slots, binding references and the binding refresh over real
// allocations: what the engine's slot registers hold after a reference and
// a release, the recycling of busy slots, the chip-14 slots of untagged
// resources, the stream registers of a refreshed vertex buffer, the stale
// marks of a linked pair, the fence tracking and the batch start's released
// bindings.
#include "tests/pass_fixture.h"
#include "util/slot_pool.h"

namespace
{

// Reference appends a resource's slot words to the batch, SlotOf reads the slot from this device's
// entry in the allocation record, and Buffer makes untagged vertex buffers. Masks and entries on
// device_ change as soon as words are emitted, but Reg() shows the effect only after Run() has
// submitted them, so the tests check the two sides separately.
class SlotTest : public PassTest
{
  protected:
    // Emits one reference inside a reservation of kResReferenceDwords and returns the words
    // actually written. Without a status pointer the call must succeed. A test of a refusal passes
    // one and judges the result itself.
    std::vector<uint32_t> Reference(CilResource *r, uint32_t write = 0, HRESULT *status = nullptr)
    {
        // Starts as a failure, so a callback that never ran cannot pass for success.
        HRESULT s = E_FAIL;
        auto words = Emit(kResReferenceDwords,
                          [&](uint32_t **at) { s = resReferenceAllocation(&device_, r, 0, write, at); });
        if (status)
            *status = s;
        else
            EXPECT_EQ(s, S_OK);
        return words;
    }
    // Two values mean no slot: 255 is stored in an entry that exists but is unbound, while 0xEE is
    // returned when the record has no entry for this device's serial.
    uint8_t SlotOf(const CilResource *r) const
    {
        const CilDeviceEntry *e = cilDeviceEntry(&r->allocRecords[0], device_.serial);
        return e ? e->slot : 0xEE;
    }
    CilResource *Buffer(uint32_t usage = kResUsageVertexBuffer)
    {
        ResourceSpec b;
        b.kind = kResKindBuffer, b.width = 1024, b.height = 1, b.usage = usage, b.layout = 0, b.tags = false;
        return Make(b);
    }
};

// Looks at raw words without decoding headers, so it matches 0x54000802 wherever it stands in the
// list.
bool HasFullSync(const std::vector<uint32_t> &words)
{
    for (uint32_t w : words)
        if (w == 0x54000802)
            return true;
    return false;
}

TEST_F(SlotTest, AReferenceProgramsTheSlotAndASecondOneReusesIt)
{
    ResourceSpec s;
    CilResource *r = Make(s);
    ASSERT_NE(r, nullptr);
    const std::vector<uint32_t> first = Reference(r, 1);
    // One header and the slot's four registers make the five words.
    ASSERT_EQ(first.size(), 5u) << "a free slot needs no synchronisation";
    const uint32_t slot = SlotOf(r);
    ASSERT_LT(slot, 31u) << "tagged slots of chip code 14";
    // The count field in bits 16 to 23 holds 3 for four registers, and each slot spans 16 bytes
    // from 0x800. Slot 2, for example, gives 0x25030820.
    EXPECT_EQ(first[0], 0x25030800 + 16 * slot);
    EXPECT_EQ(device_.slotUseMask, 1ull << slot);
    EXPECT_EQ(device_.slotWriteMask, 1ull << slot);
    // Referencing again for reading must keep the slot and its use bit but drop the write bit that
    // the first reference set.
    const std::vector<uint32_t> second = Reference(r, 0);
    EXPECT_EQ(second.size(), 5u);
    EXPECT_FALSE(HasFullSync(second));
    EXPECT_EQ(SlotOf(r), slot);
    EXPECT_EQ(device_.slotWriteMask, 0u);
    Run();
    // The kernel patched the slot's range and tag address.
    const uint32_t base = 0x800 + 16 * slot;
    // Addresses are taken after Run(), once the submission has settled where the allocations are
    // placed.
    const uint32_t address = Placed(r->allocRecords[0]);
    const uint32_t tags = Placed(r->colorSide->tagRecord->record);
    // Bits 0 to 11 are masked off on both sides, so just the 4 KB page of the start address is
    // compared. The tag address below is stored divided by 16.
    EXPECT_EQ(Reg(base) & ~0xFFFu, address & ~0xFFFu);
    EXPECT_EQ(Reg(base + 8), tags >> 4);
    EXPECT_EQ(Reg(base + 12) & 1, 1u);

    // Unbinding frees it: the entry says none and the engine's slot word is 0.
    ASSERT_EQ(resUnbindFromSlots(&device_, r), S_OK);
    EXPECT_EQ(SlotOf(r), 255);
    EXPECT_EQ(device_.slotUseMask, 0u);
    EXPECT_EQ(cilSlotTable(&device_)[slot], nullptr);
    // The unbind has already cleared the entry, the mask and the slot table. The register still
    // holds its old value until this second batch is run.
    Run();
    EXPECT_EQ(Reg(base + 12), 0u);
}

TEST_F(SlotTest, UntaggedResourcesOfChip14TakeSlots32To34)
{
    CilResource *buffers[4] = {Buffer(), Buffer(), Buffer(), Buffer()};
    for (CilResource *b : buffers)
        ASSERT_NE(b, nullptr);
    for (uint32_t i = 0; i < 3; i++) {
        // Nothing holds these buffers yet, since a reference alone does not raise bindRefCount.
        // All three slots therefore stay open to recycling.
        Reference(buffers[i]);
        EXPECT_EQ(SlotOf(buffers[i]), 32 + i);
    }
    // The binding reference is what makes slot 32 busy. Without it the fourth buffer could take
    // over slot 32 instead of 33.
    resAddBindRef(buffers[0], 1);
    // The fourth recycles: slot 32 is held, 33 is taken over, 34 freed.
    const std::vector<uint32_t> words = Reference(buffers[3]);
    EXPECT_TRUE(HasFullSync(words));
    EXPECT_EQ(SlotOf(buffers[3]), 33);
    EXPECT_EQ(SlotOf(buffers[0]), 32);
    EXPECT_EQ(SlotOf(buffers[1]), 255);
    EXPECT_EQ(SlotOf(buffers[2]), 255);
    // Bits 32 and 33 remain: the held buffer and the new one. Recycling frees the other idle slots
    // too, not just the one it needs.
    EXPECT_EQ(device_.slotUseMask, 3ull << 32);
    Run();
    const uint32_t address = Placed(buffers[3]->allocRecords[0]);
    EXPECT_EQ(Reg(0x800 + 16 * 33), address & ~0xFFFu);
    // The second register holds the end of the range rounded up to a page. With the buffer at
    // 0x10000 the sum is 0x11FFF and the register 0x11000, one page past the start.
    EXPECT_EQ(Reg(0x800 + 16 * 33 + 4), (address + 4096 + 4095) & ~0xFFFu);
    EXPECT_EQ(Reg(0x800 + 16 * 34 + 12), 0u) << "the freed slot";
    resAddBindRef(buffers[0], -1);
}

TEST_F(SlotTest, FullSlotsOfChip13AreRecycledAroundTheHeldOnes)
{
    UseChip(kCilChip13);
    // Slots 2 to 47 (0 and 1 are for allocations that ask for them).
    std::vector<CilResource *> busy;
    for (uint32_t i = 0; i < 46; i++) {
        ResourceSpec s;
        // Small untagged surfaces keep the cost of 46 allocations low, and on this chip code
        // untagged resources use the general slots.
        s.tags = false, s.width = 16, s.height = 16;
        busy.push_back(Make(s));
        ASSERT_NE(busy.back(), nullptr);
        Reference(busy.back());
        // Free slots are handed out in ascending order, which the later expectations rely on:
        // busy[i] sits in slot 2 + i.
        ASSERT_EQ(SlotOf(busy.back()), 2 + i);
    }
    // busy[0] and busy[1] end with one binding reference each, so slots 2 and 3 must survive the
    // recycling.
    resAddBindRef(busy[0], 1);
    resAddBindRef(busy[1], 1);
    resAddBindRef(busy[1], 1);
    resAddBindRef(busy[1], -1); // one remove after an add leaves one
    ResourceSpec s;
    s.tags = false;
    CilResource *fresh = Make(s);
    ASSERT_NE(fresh, nullptr);
    const std::vector<uint32_t> words = Reference(fresh);
    uint32_t syncs = 0;
    // Counts the blocks instead of using HasFullSync, because one synchronisation has to cover all
    // the releases and not be repeated for each slot.
    for (uint32_t w : words)
        syncs += w == 0x54000802;
    EXPECT_EQ(syncs, 1u) << "one synchronisation block";
    EXPECT_EQ(SlotOf(fresh), 4) << "the first idle slot is taken over";
    EXPECT_EQ(SlotOf(busy[0]), 2);
    EXPECT_EQ(SlotOf(busy[1]), 3);
    for (uint32_t i = 2; i < 46; i++)
        EXPECT_EQ(SlotOf(busy[i]), 255) << "slot " << 2 + i;
    // 0x1C is bits 2, 3 and 4: the two held slots and the one taken over.
    EXPECT_EQ(device_.slotUseMask, 0x1Cull);
    // Every release wrote the slot's fourth register with 0.
    uint32_t releases = 0;
    // The mask accepts a single-register header without a mask word for any register from 0x800 to
    // 0xBFC. The modulo keeps those at offset 12 of a slot, such as 0x85C for slot 5. The loop
    // stops one word early because it reads the word after the header.
    for (size_t i = 0; i + 1 < words.size(); i++)
        if ((words[i] & 0xFFFFFC03) == 0x25000800 && ((words[i] & 0x3FC) % 16) == 12 && words[i + 1] == 0)
            releases++;
    // Of 46 slots two are held and one is reprogrammed for the new resource without a separate
    // release, which leaves 43.
    EXPECT_EQ(releases, 43u);
    // Recycling a full set is the long case, and it still has to fit the space that callers
    // reserve.
    EXPECT_LE(words.size(), kResReferenceDwords);
    resAddBindRef(busy[0], -1);
    resAddBindRef(busy[1], -1);
    EXPECT_EQ(busy[1]->bindRefCount, 0u);
    // The count is unsigned, so an unmatched remove must stop at zero instead of wrapping to a
    // huge value that would hold the slot for good.
    resAddBindRef(busy[1], -1);
    EXPECT_EQ(busy[1]->bindRefCount, 0u) << "never below zero";
    // The chip-13 words are not sent to this family-14 engine.
    cmResetBuffer(&contexts_[0]);
}

// A family-12 board: the common layer runs it as chip code 13, while the
// kernel keeps the words of slots 33-35 for the engine start's memory set-up
// and refuses a batch that writes them.
class Family12SlotTest : public SlotTest
{
  protected:
    // The board's identity and table format are set before the base set-up runs, so that the
    // device is created on them.
    void SetUp() override
    {
        deviceId_ = 0x9020;
        gartFormat_ = simhw::GartFormat::B;
        SlotTest::SetUp();
    }
};

TEST_F(Family12SlotTest, SlotReferencesPassOverTheSlotsTheKernelKeeps)
{
    ASSERT_EQ(cilDeviceChipCode(&device_), kCilChip13);
    // 0xA10 and 0xA30 are the first registers of slots 33 and 35 (0x800 + 16 * 33 and 0x800 + 16 *
    // 35). They are read before any reference is emitted, to show later that the batch left them
    // alone.
    const uint32_t setUp[2] = {Reg(0xA10), Reg(0xA30)};
    std::vector<CilResource *> busy;
    for (uint32_t i = 0; i < 36; i++) {
        ResourceSpec s;
        s.tags = false, s.width = 16, s.height = 16;
        busy.push_back(Make(s));
        ASSERT_NE(busy.back(), nullptr);
        Reference(busy.back());
        // References 0 to 30 get slots 2 to 32. Reference 31 would be next at 33 but jumps to 36,
        // and from there the offset stays 5, up to slot 40.
        EXPECT_EQ(SlotOf(busy.back()), i < 31 ? 2 + i : 5 + i) << "reference " << i;
    }
    Run();
    // These are slots 32, 36 and 40: the last one before the gap, the first one after it and the
    // last one used.
    for (uint32_t i : {30u, 31u, 35u}) {
        const uint32_t slot = SlotOf(busy[i]);
        // Here the start address is aligned to 16 KB, where the chip-14 tests compare 4 KB pages.
        EXPECT_EQ(Reg(0x800 + 16 * slot), Placed(busy[i]->allocRecords[0]) & ~0x3FFFu) << "slot " << slot;
    }
    EXPECT_EQ(Reg(0xA10), setUp[0]);
    EXPECT_EQ(Reg(0xA30), setUp[1]);
}

TEST_F(SlotTest, BindingReferencesFollowTheCompanions)
{
    ResourceSpec d;
    d.usage = kResUsageDepth, d.format = 45, d.tags = false;
    CilResource *depth = Make(d);
    ResourceSpec c = d;
    CilResource *companion = Make(c);
    CilResource *stencil = Make(c);
    ASSERT_TRUE(depth && companion && stencil);
    depth->depthSide->msaaCompanion = companion;
    depth->depthSide->stencilCompanion = stencil;
    // A creator may or may not have attached this companion, so its count is compared with the
    // value found beforehand.
    CilResource *hiz = depth->depthSide->hizCompanion;
    const uint32_t hizBefore = hiz ? hiz->bindRefCount : 0;
    // One call on the depth surface has to reach each linked surface. Otherwise a companion's slot
    // could be recycled while the pair is bound.
    resAddBindRef(depth, 1);
    EXPECT_EQ(depth->bindRefCount, 1u);
    EXPECT_EQ(companion->bindRefCount, 1u);
    EXPECT_EQ(stencil->bindRefCount, 1u);
    if (hiz) {
        EXPECT_EQ(hiz->bindRefCount, hizBefore + 1);
    }
    resAddBindRef(depth, -1);
    EXPECT_EQ(depth->bindRefCount + companion->bindRefCount + stencil->bindRefCount, 0u);
}

TEST_F(SlotTest, AFullDeviceTableGrowsAndAFailedGrowthWritesNothing)
{
    ResourceSpec s;
    CilResource *r = Make(s);
    ASSERT_NE(r, nullptr);
    CilAllocRecord &record = r->allocRecords[0];
    ASSERT_EQ(record.deviceEntryCount, 1u);
    // The table's single entry now belongs to another serial. The lookup for this device finds
    // nothing and the table has no free place, so the next reference must allocate a larger one.
    record.deviceEntries[0].serial = device_.serial + 100; // another device's
    simwin32::FailHeapAllocations(0, 1);
    HRESULT status = S_OK;
    const std::vector<uint32_t> refused = Reference(r, 0, &status);
    simwin32::FailHeapAllocations(0, 0);
    EXPECT_EQ(status, E_OUTOFMEMORY);
    EXPECT_TRUE(refused.empty());
    // A refused reference must not leave a slot claimed, because no entry would record who owns
    // it.
    EXPECT_EQ(device_.slotUseMask, 0u);
    Reference(r);
    EXPECT_EQ(record.deviceEntryCount, 2u);
    // Growing keeps the other device's entry in its old place and adds this device's after it.
    EXPECT_EQ(record.deviceEntries[0].serial, device_.serial + 100);
    EXPECT_NE(SlotOf(r), 255);
    // A record without an allocation is refused.
    const uint32_t handle = record.handle;
    record.handle = 0;
    Reference(r, 0, &status);
    EXPECT_EQ(status, E_INVALIDARG);
    record.handle = handle;
    Run();
}

TEST_F(SlotTest, ARefreshedVertexBufferRewritesTheStreamRegisters)
{
    CilResource *b = Buffer();
    ASSERT_NE(b, nullptr);
    // Bits 0 and 17 mark the buffer as bound to streams 0 and 17, one from each of the two
    // register ranges checked below.
    b->boundMask = 1u << 0 | 1u << 17;
    const int32_t state = resRefreshBindings(&device_, b, nullptr, 0);
    EXPECT_EQ(uint32_t(state) & 0x14, 0x14u);
    Run();
    const uint32_t address = Placed(b->allocRecords[0]), size = b->allocRecords[0].size;
    const uint32_t block = 0x5C00;
    EXPECT_EQ(Reg(block + 48 * 4), address);
    // The end register is inclusive, hence the minus one.
    EXPECT_EQ(Reg(block + 88 * 4), address + size - 1);
    // Stream 17 wraps through the 8-bit mask: 17 - 104 becomes 169, so its start is at 0x5EA4. For
    // the end, 17 - 64 becomes 209, at 0x5F44.
    EXPECT_EQ(Reg(block + ((17 - 104) & 0xFF) * 4), address);
    EXPECT_EQ(Reg(block + ((17 - 64) & 0xFF) * 4), address + size - 1);
}

class LinkedPair : public SlotTest
{
  protected:
    // Calls FrontEndTest::SetUp directly and then creates the device itself, so that it is created
    // for two linked GPUs. links_ has to be set first.
    void SetUp() override
    {
        links_ = 2;
        FrontEndTest::SetUp();
        ASSERT_EQ(CreateDevice(2), S_OK);
    }
};

TEST_F(LinkedPair, ARefreshMarksTheOtherGpuStaleAndQueuesOnce)
{
    ResourceSpec s;
    s.usage = kResUsageTexture, s.tags = false;
    CilResource *t = Make(s);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(device_.multiGpuPool, nullptr);
    resRefreshBindings(&device_, t, nullptr, 1);
    // A write on the first GPU sets bit 1, the copy on the other one.
    EXPECT_EQ(t->staleGpuMask, 2u);
    EXPECT_EQ(t->multiGpuQueued, 1u);
    const int32_t slot = t->multiGpuSlot;
    EXPECT_GE(slot, 0);
    // A pool slot begins with its SlotLinks, and the stored resource pointer follows directly
    // behind them.
    const auto *stored = static_cast<uint8_t *>(slotPoolSlot(device_.multiGpuPool, slot)) + sizeof(SlotLinks);
    EXPECT_EQ(*reinterpret_cast<CilResource *const *>(stored), t);
    resRefreshBindings(&device_, t, nullptr, 1);
    EXPECT_EQ(t->multiGpuSlot, slot) << "queued once";
    // Written on the other GPU: this one is stale now.
    head_.targetMask = 2;
    resRefreshBindings(&device_, t, nullptr, 1);
    // The mask is replaced, not added to: after a write on GPU 1 only GPU 0's copy is out of date.
    EXPECT_EQ(t->staleGpuMask, 1u);
    // Put back before Run(), so the batch is submitted for the first GPU again.
    head_.targetMask = 1;
    Run();
}

class Tracking : public SlotTest
{
};

TEST_F(Tracking, AWrittenTargetReadLaterRaisesItsWaitOnlyWithTheOptionOff)
{
    ResourceSpec s;
    s.usage = kResUsageRenderTarget | kResUsageTexture;
    CilResource *r = Make(s);
    ASSERT_NE(r, nullptr);
    const CilFenceBinding binding = {0, r, 0, 0, 0, 1, 1};
    // The default 1: nothing is tracked.
    ASSERT_EQ(device_.options.QxGDW_FlushPipePerDraw, 1u);
    // A full copy of the fence state lets one memcmp show that neither call touched any field.
    const __CilEngineFences before = device_.fences;
    engTrackSurfaceFence(&device_, &binding, 1);
    engEmitResourceWaits(&device_, &binding, 0x20);
    EXPECT_EQ(std::memcmp(&before, &device_.fences, sizeof before), 0);

    device_.options.QxGDW_FlushPipePerDraw = 0;
    engTrackSurfaceFence(&device_, &binding, 1);
    const uint32_t fence = device_.fences.fenceValues[1];
    EXPECT_EQ(fence, before.fenceValues[1] + 1);
    EXPECT_EQ(device_.fences.fenceValues[5], fence);
    // 0x22 is bits 1 and 5, the two engine indexes that received the same fence value.
    EXPECT_EQ(device_.fences.pendingFenceMask & 0x22, 0x22u);
    // Cleared so that a bit found afterwards must come from the wait call.
    device_.fences.pendingWaitMask = 0;
    engEmitResourceWaits(&device_, &binding, 0x20);
    EXPECT_EQ(device_.fences.waitValues[1], fence);
    EXPECT_EQ(device_.fences.pendingWaitMask, 1u << 1);
    // The use was consumed: a second read raises nothing.
    device_.fences.pendingWaitMask = 0;
    engEmitResourceWaits(&device_, &binding, 0x20);
    EXPECT_EQ(device_.fences.pendingWaitMask, 0u);
    // A depth write read through the engine of index 5 on chip 14.
    ResourceSpec d;
    d.usage = kResUsageDepth, d.format = 45, d.tags = false;
    CilResource *depth = Make(d);
    ASSERT_NE(depth, nullptr);
    const CilFenceBinding db = {0, depth, 0, 0, 0, 1, 1};
    engTrackSurfaceFence(&device_, &db, 2);
    const uint32_t depthFence = device_.fences.fenceValues[4];
    // Tracking with index 2 stores one fence value under both 3 and 4, and the wait below must
    // pick it up from index 3.
    EXPECT_EQ(device_.fences.fenceValues[3], depthFence);
    engEmitResourceWaits(&device_, &db, 0x40);
    EXPECT_EQ(device_.fences.waitValues[3], depthFence);
    device_.options.QxGDW_FlushPipePerDraw = 1;
}

TEST_F(Tracking, TheBatchStartFreesReleasedBindingsWithoutReferences)
{
    ResourceSpec s;
    CilResource *held = Make(s);
    CilResource *released = Make(s);
    ASSERT_TRUE(held && released);
    Reference(held);
    Reference(released);
    const uint32_t heldSlot = SlotOf(held), releasedSlot = SlotOf(released);
    resAddBindRef(held, 1);
    // Both slots are marked as released, though one resource still has a binding reference. The
    // batch start has to tell them apart by bindRefCount.
    device_.releasedBindings = 1ull << heldSlot | 1ull << releasedSlot;
    Run();
    // Shows that the slot really was programmed, so the zero read at the end proves the release.
    ASSERT_NE(Reg(0x800 + 16 * releasedSlot + 12), 0u);
    ASSERT_EQ(cilWriteBatchStart(&device_, nullptr), S_OK);
    EXPECT_EQ(SlotOf(released), 255);
    EXPECT_EQ(SlotOf(held), heldSlot);
    // The bit of the held slot stays set, so a later batch start can free it once the reference is
    // gone.
    EXPECT_EQ(device_.releasedBindings, 1ull << heldSlot) << "the held one waits";
    EXPECT_EQ(device_.slotUseMask, 1ull << heldSlot);
    Run();
    EXPECT_EQ(Reg(0x800 + 16 * releasedSlot + 12), 0u);
    EXPECT_NE(Reg(0x800 + 16 * heldSlot + 12), 0u);
    resAddBindRef(held, -1);
}

} // namespace
