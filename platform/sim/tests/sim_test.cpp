/*
 * Exercises the simulated clock, registry, bus and sandbox paths, one test for each. The first
 * three begin with their module's Reset because that state is shared by the process and would
 * otherwise carry over between tests.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sim/bus.h"
#include "sim/clock.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"

namespace {

TEST(Clock, AlarmsFireInTimeOrderAsTheClockPassesThem)
{
    sim::ClockReset();
    std::vector<int> fired;
    struct Ctx {
        std::vector<int> *fired;
        int tag;
    } a{&fired, 1}, b{&fired, 2}, c{&fired, 3};
    auto fn = [](void *ctx, uint64_t) {
        auto *x = static_cast<Ctx *>(ctx);
        x->fired->push_back(x->tag);
    };
    // Set out of order on purpose, so the firing order must come from the times and not from the
    // calls.
    sim::ClockSetAlarm(300, fn, &c);
    sim::ClockSetAlarm(100, fn, &a);
    int cancelled = sim::ClockSetAlarm(150, fn, &b);
    uint64_t next = 0;
    EXPECT_TRUE(sim::ClockNextAlarm(&next));
    EXPECT_EQ(next, 100u);
    sim::ClockCancelAlarm(cancelled);
    // Passes 100 and also 150, where the cancelled alarm must stay silent.
    sim::ClockAdvance(200);
    EXPECT_TRUE(sim::ClockNextAlarm(&next));
    EXPECT_EQ(next, 300u);
    EXPECT_EQ(fired, std::vector<int>{1});
    // Lands exactly on 300: an alarm is due when the clock reaches its time, not only once it is
    // past.
    sim::ClockAdvance(100);
    EXPECT_EQ(fired, (std::vector<int>{1, 3}));
    EXPECT_EQ(sim::ClockNow(), 300u);
    EXPECT_FALSE(sim::ClockNextAlarm(&next));
}

TEST(Registry, KeysAndValuesIgnoreCaseAndKeepTheirTypes)
{
    sim::reg::Reset();
    std::string key = std::string(sim::reg::kMachine) + "\\SYSTEM\\Test";
    sim::reg::SeedDword(key, "Answer", 42);
    uint32_t v = 0;
    EXPECT_TRUE(sim::reg::ReadDword(key, "ANSWER", &v));
    EXPECT_EQ(v, 42u);
    EXPECT_TRUE(sim::reg::KeyExists("\\registry\\machine\\system\\test"));
    sim::reg::SeedString(key + "\\Sub", "Name", "Qx");
    std::string s;
    EXPECT_TRUE(sim::reg::ReadString(key + "\\sub", "name", &s));
    EXPECT_EQ(s, "Qx");
    // Refused because "Sub" lies below; DeleteKey then takes both keys at once.
    EXPECT_FALSE(sim::reg::DeleteKeyIfLeaf(key));
    EXPECT_TRUE(sim::reg::DeleteKey(key));
    EXPECT_FALSE(sim::reg::KeyExists(key + "\\Sub"));
}

TEST(Bus, MappedRegistersGoToTheirHandlersAndMemoryIsPlain)
{
    sim::bus::Reset();
    static uint8_t regs[64], fb[64];
    // Static, so that the write handler can reach it without a capture.
    static uint32_t lastWrite;
    sim::bus::PhysicalRange r;
    r.physical = 0xF0000000;
    r.size = sizeof(regs);
    r.host = regs;
    r.read = [](void *, uint32_t offset, int) -> uint32_t { return 0x1000 + offset; };
    r.write = [](void *, uint32_t, uint32_t value, int) { lastWrite = value; };
    ASSERT_GT(sim::bus::AddPhysicalRange(r), 0);
    // This range gets no handlers, which is what makes it plain memory.
    sim::bus::PhysicalRange m;
    m.physical = 0xE0000000;
    m.size = sizeof(fb);
    m.host = fb;
    ASSERT_GT(sim::bus::AddPhysicalRange(m), 0);
    EXPECT_EQ(sim::bus::AddPhysicalRange(m), -1) << "overlapping range refused";

    uint8_t *p = sim::bus::HostFromPhysical(0xF0000010, 4);
    ASSERT_EQ(p, regs + 0x10);
    // Offset 0x10 into the range gives 0x1000 + 0x10 from the handler; the array itself holds
    // zeros.
    EXPECT_EQ(sim::bus::RegisterAccessRead(p, 4), 0x1010u);
    sim::bus::RegisterAccessWrite(p, 7, 4);
    EXPECT_EQ(lastWrite, 7u);
    uint8_t *q = sim::bus::HostFromPhysical(0xE0000004, 4);
    sim::bus::RegisterAccessWrite(q, 0xAABBCCDD, 4);
    // The lowest byte is stored first, so 0xDD lands at offset 4.
    EXPECT_EQ(fb[4], 0xDD);
    // 0x40 is 64, the first address after the range.
    EXPECT_EQ(sim::bus::HostFromPhysical(0xE0000040, 1), nullptr);
    EXPECT_EQ(sim::bus::PortIn(0x1234, 1), 0xFFu);
}

TEST(Sandbox, WindowsPathsMapIntoTheSandboxAndCannotClimbOut)
{
    const std::string &root = sim::sandbox::Root();
    EXPECT_EQ(sim::sandbox::HostPath("\\??\\c:\\Qx_Debug_Log_Info.log"), root + "/c/qx_debug_log_info.log");
    // The first ".." removes "dir"; the other two find only the drive folder and change nothing.
    EXPECT_EQ(sim::sandbox::HostPath("C:\\Dir\\..\\..\\..\\x"), root + "/c/x");
    EXPECT_EQ(sim::sandbox::HostPath(u"d:\\a/b"), root + "/d/a/b");
}

} // namespace
