/*
 * Drives the simulated adapter's registers from two sides: Read and Write go through the mapped
 * window as a driver would, while Peek, Poke and the behaviour setters act on the register file
 * directly. SetUp obtains the adapter and its mapping before each test. A test then installs
 * masks, busy bits, hooks or a claimed range, makes accesses, and compares what was returned,
 * stored or logged. Time comes from free clock functions, so the timed checks measure from a start
 * value.
 */
#include <gtest/gtest.h>

#include "sim/adapter.h"
#include "sim/bus.h"
#include "sim/clock.h"

namespace
{

// Register access as the driver makes it: through a mapping of BAR0 and the
// platform's register routines.
struct Fixture : ::testing::Test {
    void SetUp() override
    {
        adapter = simhw::Adapter::Create();
        ASSERT_TRUE(adapter);
        mapped = sim::bus::HostFromPhysical(adapter->RegisterPhysical(), adapter->RegisterWindowSize());
        ASSERT_EQ(mapped, adapter->RegisterHost());
    }
    uint32_t Read(uint32_t offset, int width = 4)
    {
        return sim::bus::RegisterAccessRead(mapped + offset, width);
    }
    void Write(uint32_t offset, uint32_t value, int width = 4)
    {
        sim::bus::RegisterAccessWrite(mapped + offset, value, width);
    }
    std::unique_ptr<simhw::Adapter> adapter;
    uint8_t *mapped = nullptr;
};

using Registers = Fixture;

TEST_F(Registers, BehavioursDecideWhatAWriteLeaves)
{
    simhw::RegisterFile &r = adapter->Registers();
    struct Case {
        const char *what;
        // readOnly and clearOnOne are bit masks; zero leaves that behaviour uninstalled.
        uint32_t offset, initial, readOnly, clearOnOne, written;
        // width is in bytes and lane is the byte offset inside the dword: 0xAB at lane 2 replaces
        // bits 16-23, so 0x11111111 becomes 0x11AB1111.
        int width, lane;
        uint32_t expected;
    } cases[] = {
        {"plain dword", 0x9000, 0x11111111, 0, 0, 0xCAFEF00D, 4, 0, 0xCAFEF00D},
        {"plain byte lane 2", 0x9010, 0x11111111, 0, 0, 0xAB, 1, 2, 0x11AB1111},
        {"plain word lane 2", 0x9020, 0x11111111, 0, 0, 0xABCD, 2, 2, 0xABCD1111},
        {"read-only whole", 0x9030, 0x12345678, 0xFFFFFFFF, 0, 0, 4, 0, 0x12345678},
        {"read-only high half", 0x9040, 0x12345678, 0xFFFF0000, 0, 0xFFFFFFFF, 4, 0, 0x1234FFFF},
        {"write-one-to-clear", 0x9050, 0x000000FF, 0, 0xFF, 0x0F, 4, 0, 0x000000F0},
        {"w1c beside plain bits", 0x9060, 0x0000FF0F, 0, 0x0F, 0x00AB0003, 4, 0, 0x00AB000C},
        {"w1c byte outside lane", 0x9070, 0x0F0F0F0F, 0, 0x0F0F0F0F, 0x0F, 1, 1, 0x0F0F000F},
    };
    for (const Case &c : cases) {
        // Each case has its own dword, so masks left by an earlier case cannot alter a later one.
        r.Poke(c.offset, c.initial);
        if (c.readOnly)
            r.SetReadOnly(c.offset, c.readOnly);
        if (c.clearOnOne)
            r.SetWriteOneToClear(c.offset, c.clearOnOne);
        Write(c.offset + c.lane, c.written, c.width);
        // Peeks the whole dword, not just the written lane: 0x0F at lane 1 clears bits 8-11, and
        // the other bytes keep their write-one-to-clear bits, giving 0x0F0F000F.
        EXPECT_EQ(r.Peek(c.offset), c.expected) << c.what;
    }
    // A byte read picks its lane.
    r.Poke(0x9080, 0xA1B2C3D4);
    EXPECT_EQ(Read(0x9081, 1), 0xC3u);
    EXPECT_EQ(Read(0x9082, 2), 0xA1B2u);
}

TEST_F(Registers, BusyBitClearsOnTheVirtualClockOrAfterReads)
{
    simhw::RegisterFile &r = adapter->Registers();
    r.Poke(0x3009C, 0x100);
    r.SetBusy(0x3009C, 0x1, 10);
    uint64_t start = sim::ClockNow();
    int polls = 0;
    while (Read(0x3009C) & 1)
        ASSERT_LT(++polls, 100);
    // Each register read costs one tick: the bit was seen set until ten
    // ticks had passed, and the other bits stayed.
    EXPECT_GE(sim::ClockNow() - start, 10u);
    // Checked before the next Read, which would add a tick of its own.
    EXPECT_LE(sim::ClockNow() - start, 11u);
    EXPECT_EQ(Read(0x3009C), 0x100u);

    // Zero ticks and a count of 3: three reads return the bit and the fourth returns 0. Asking
    // Busy does not use up a read.
    r.SetBusy(0x3005C, 0x80000000, 0, 3);
    EXPECT_TRUE(r.Busy(0x3005C));
    EXPECT_EQ(Read(0x3005C), 0x80000000u);
    EXPECT_EQ(Read(0x3005C), 0x80000000u);
    EXPECT_EQ(Read(0x3005C), 0x80000000u);
    EXPECT_EQ(Read(0x3005C), 0u);
    EXPECT_FALSE(r.Busy(0x3005C));

    // Time does not clear a read-counted busy bit, and advancing the clock
    // by itself clears a timed one.
    r.SetBusy(0x300A4, 0x2, 0, 2);
    r.SetBusy(0x30098, 0x4, 5);
    sim::ClockAdvance(50);
    // Peek, because a Read would count against the two reads.
    EXPECT_EQ(r.Peek(0x300A4), 0x2u);
    EXPECT_EQ(r.Peek(0x30098), 0u);
}

TEST_F(Registers, HooksSeeTheAccessAndTheLogRecordsIt)
{
    simhw::RegisterFile &r = adapter->Registers();
    std::vector<uint32_t> seen;
    r.SetWriteHook(0x8524, [&](simhw::RegisterWrite &w) {
        seen.push_back(w.value);
        // next is what the register keeps: 0x20 leaves 0, 0xFF30 leaves 0xFF00.
        w.next = w.value & 0xFF00; // the reset pulse reads back only its high byte
    });
    r.SetReadHook(0x8000, [](uint32_t, uint32_t stored) { return stored + 1; });
    adapter->Log().Clear();
    Write(0x8524, 0x20);
    Write(0x8524, 0xFF30);
    EXPECT_EQ(Read(0x8524), 0xFF00u);
    r.Poke(0x8000, 41);
    EXPECT_EQ(Read(0x8000), 42u);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x20, 0xFF30}));

    const auto &log = adapter->Log().Entries();
    // Two writes and two reads; the Poke adds no entry.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].op, simhw::Op::Write);
    EXPECT_EQ(log[0].offset, 0x8524u);
    // The log holds the value the read hook returned, not the stored 41.
    EXPECT_EQ(log[3].value, 42u);
    EXPECT_EQ(adapter->Log().Writes(simhw::Space::Mmio, 0x8524), (std::vector<uint32_t>{0x20, 0xFF30}));
    EXPECT_LT(log[0].time, log[3].time);
    adapter->Log().Clear();
    EXPECT_TRUE(adapter->Log().Entries().empty());
}

TEST_F(Registers, AClaimedRangeIsAnsweredByItsBlock)
{
    struct Port : simhw::RangeHandler {
        std::vector<uint32_t> words;
        uint32_t ReadRange(uint32_t offset, int) override { return offset; }
        void WriteRange(uint32_t, uint32_t value, int) override { words.push_back(value); }
    } port;
    // The range ends at 0x1FFFF, so 0x1FFFC below is its last dword. The handler is a local passed
    // by pointer, so it is released before it goes out of scope.
    adapter->Registers().Claim(0x10000, 0x10000, &port);
    Write(0x10000, 0x30010000);
    Write(0x10004, 0x18000100);
    EXPECT_EQ(port.words, (std::vector<uint32_t>{0x30010000, 0x18000100}));
    EXPECT_EQ(Read(0x1FFFC), 0x1FFFCu);
    adapter->Registers().Release(&port);
    Write(0x10000, 5);
    EXPECT_EQ(port.words.size(), 2u);
    EXPECT_EQ(adapter->Registers().Peek(0x10000), 5u);
}

} // namespace
