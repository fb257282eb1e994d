#include <cstring>

#include "nt_fixture.h"

namespace
{

using PoolTest = NtTest;

TEST_F(PoolTest, BlocksAreTrackedByTagAndNotZeroed)
{
    void *driver1 = ExAllocatePoolWithTag(NonPagedPool, 40, simnt::kDriverTag);
    void *bios = ExAllocatePoolWithTag(PagedPool, 8, simnt::kBiosTag);
    void *driver2 = ExAllocatePoolWithTag(PagedPool, 3, simnt::kDriverTag);
    ASSERT_TRUE(driver1 && bios && driver2);
    // Code that forgets to zero a block must see garbage, as on the platform.
    EXPECT_EQ(static_cast<uint8_t *>(driver1)[39], simnt::kFreshMemoryPattern);

    auto live = simnt::LivePoolBlocks(simnt::kDriverTag);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].address, driver1); // allocation order
    EXPECT_EQ(live[0].size, 40u);
    EXPECT_EQ(live[1].type, PagedPool);
    EXPECT_EQ(simnt::LivePoolCount(simnt::kBiosTag), 1u);
    EXPECT_EQ(simnt::LivePoolCount(), 3u);

    // The leak report names what is left, with its tag.
    ExFreePoolWithTag(driver1, simnt::kDriverTag);
    ExFreePool(bios);
    std::string report = simnt::LeakReport();
    EXPECT_NE(report.find("tag 'Qx\\0\\0' 3 bytes"), std::string::npos) << report;
    ExFreePoolWithTag(driver2, 0);
    EXPECT_EQ(simnt::LivePoolCount(), 0u);
    // A size that would wrap when rounded is refused, not under-allocated.
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 0xFFFFFFFFu, simnt::kDriverTag), nullptr);
}

TEST_F(PoolTest, FailureInjectionCountsFromNowAndByTag)
{
    struct Case {
        unsigned n;
        ULONG tag;
        std::vector<ULONG> tags; // allocations made
        int failingIndex;        // -1: none fails
    } cases[] = {
        {1, 0, {simnt::kDriverTag, simnt::kDriverTag}, 0},
        {3, 0, {simnt::kDriverTag, simnt::kBiosTag, simnt::kDriverTag, simnt::kDriverTag}, 2},
        {2, simnt::kDriverTag, {simnt::kBiosTag, simnt::kDriverTag, simnt::kBiosTag, simnt::kDriverTag}, 3},
        {0, 0, {simnt::kDriverTag}, -1},
    };
    for (const Case &c : cases) {
        simnt::FailPoolAllocation(c.n, c.tag);
        std::vector<void *> blocks;
        for (size_t i = 0; i < c.tags.size(); i++) {
            void *p = ExAllocatePoolWithTag(NonPagedPool, 16, c.tags[i]);
            EXPECT_EQ(p == nullptr, static_cast<int>(i) == c.failingIndex)
                << "case n=" << c.n << " index " << i;
            if (p)
                blocks.push_back(p);
        }
        // The failure fires once only.
        void *after = ExAllocatePoolWithTag(NonPagedPool, 16, c.tag ? c.tag : simnt::kDriverTag);
        EXPECT_NE(after, nullptr);
        blocks.push_back(after);
        for (void *p : blocks)
            ExFreePool(p);
    }
}

// A freed large block serves the next request of its size (the host never
// hands out a freed mapping again under emulation); small ones go back.
TEST_F(PoolTest, LargeBlocksAreReusedForTheirSize)
{
    const ULONG tag = PoolTagFromBytes('T', 'e', 's', 't');
    PVOID large = ExAllocatePoolWithTag(NonPagedPool, 256u << 10, tag);
    ASSERT_NE(large, nullptr);
    static_cast<uint8_t *>(large)[0] = 1;
    ExFreePoolWithTag(large, tag);
    EXPECT_EQ(simnt::LivePoolCount(tag), 0u);
    PVOID again = ExAllocatePoolWithTag(NonPagedPool, 256u << 10, tag);
    EXPECT_EQ(again, large);
    EXPECT_EQ(static_cast<uint8_t *>(again)[0], simnt::kFreshMemoryPattern) << "handed out fresh";
    PVOID other = ExAllocatePoolWithTag(NonPagedPool, 512u << 10, tag);
    EXPECT_NE(other, large);
    EXPECT_EQ(simnt::LivePoolCount(tag), 2u);
    ExFreePoolWithTag(again, tag);
    ExFreePoolWithTag(other, tag);
    // A large block of a size that is no multiple of 64 comes 64-byte aligned
    // and usable to its last byte.
    PVOID odd = ExAllocatePoolWithTag(NonPagedPool, (64u << 10) + 16, tag);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(odd) % 64, 0u);
    static_cast<uint8_t *>(odd)[(64u << 10) + 15] = 1;
    ExFreePoolWithTag(odd, tag);
}

TEST_F(PoolTest, ResetForgetsEverythingAndDisarms)
{
    ExAllocatePoolWithTag(NonPagedPool, 16, simnt::kDriverTag);
    simnt::FailPoolAllocation(1);
    simnt::ResetAll();
    EXPECT_EQ(simnt::LivePoolCount(), 0u);
    void *p = ExAllocatePoolWithTag(NonPagedPool, 16, simnt::kDriverTag);
    ASSERT_NE(p, nullptr);
    ExFreePool(p);
}

VOID NTAPI IgnoreDpc(PKDPC, PVOID, PVOID, PVOID) {}

using PoolDeathTest = NtTest;

TEST_F(PoolDeathTest, BadFreesStopTheMachine)
{
    EXPECT_DEATH(
        {
            void *p = ExAllocatePoolWithTag(NonPagedPool, 8, simnt::kDriverTag);
            ExFreePool(p);
            ExFreePool(p);
        },
        "not a live pool block");
    EXPECT_DEATH(
        {
            void *p = ExAllocatePoolWithTag(NonPagedPool, 8, simnt::kDriverTag);
            ExFreePoolWithTag(p, simnt::kBiosTag);
        },
        "freed with 'QxCB'");
    EXPECT_DEATH(
        {
            auto *dpc =
                static_cast<PKDPC>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KDPC), simnt::kDriverTag));
            KeInitializeDpc(dpc, IgnoreDpc, nullptr);
            KeInsertQueueDpc(dpc, nullptr, nullptr);
            ExFreePool(dpc);
        },
        "still queued");
}

} // namespace
