/*
 * Exercises the library's entry points against a simulated adapter, with a fake driver standing
 * behind the callback record. The callbacks log their names, pool blocks and lock depth into the
 * Driver that g_driver points to, so tests can check how the library reached the hardware as well
 * as what it returned. The Bios fixture registers the callbacks, asks for the context size,
 * initialises a context and, on the way out, unloads it and checks that the pool and the lock are
 * back at rest. BiosWithMonitors adds three outputs on top, and the parameterised EDID cases
 * attach a fourth whose EDID is built byte by byte. Scripts set through simbios replace or add
 * answers, and the reset at the start of SetUp separates one test from the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "qxbios/qxbios.h"
#include "qxbios/script.h"
#include "sim/adapter.h"
#include "sim/bus.h"
#include "sim/monitors.h"

namespace
{

// A driver's side of the callback record, recording what the library asks
// of it. Register callbacks go to the simulated adapter through the bus, as
// the driver's own accessors do.
struct Driver {
    // Base of the simulated register window. Read8 and Write8 add the library's offset to it, so
    // it must be set before the library touches a register.
    uint8_t *registers = nullptr;
    // Callback names in the order they were called. It grows from init onwards, so a test that
    // compares a sequence clears it first.
    std::vector<std::string> used;
    // Live blocks by address, with the size asked for. Allocate adds an entry and Free removes it,
    // so an empty map means each block was given back.
    std::map<void *, ULONG> pool;
    // The current nesting and its peak. A peak of 1 shows that the lock was taken and never taken
    // again while held.
    int lockDepth = 0, maxLockDepth = 0;
    std::vector<std::string> prints;
};
// Some callbacks receive no adapter pointer, so they find their Driver here. It is valid only
// between SetUp and the end of TearDown; a callback outside that span would go through a null
// pointer.
Driver *g_driver = nullptr;

void Use(const char *slot)
{
    g_driver->used.push_back(slot);
}

VOID NTAPI DebugPrint(ULONG, PCSTR text)
{
    Use("DebugPrint");
    g_driver->prints.push_back(text);
}
VOID NTAPI Stall(ULONG)
{
    Use("Stall");
}
// The adapter pointer is the one given in the init record, which the fixture sets to its Driver.
// The access goes through the bus, so the simulated device sees it as a register access and not as
// a plain memory read.
UCHAR NTAPI Read8(PVOID adapter, ULONG offset)
{
    Use("Read8");
    return static_cast<UCHAR>(
        sim::bus::RegisterAccessRead(static_cast<Driver *>(adapter)->registers + offset, 1));
}
// The comma logs the call and then yields 0. The wider accessors never reach the simulated
// registers, so library code that began to use them would read zeros and lose its writes.
USHORT NTAPI Read16(PVOID, ULONG)
{
    return Use("Read16"), 0;
}
ULONG NTAPI Read32(PVOID, ULONG)
{
    return Use("Read32"), 0;
}
VOID NTAPI Write8(PVOID adapter, ULONG offset, UCHAR value)
{
    Use("Write8");
    sim::bus::RegisterAccessWrite(static_cast<Driver *>(adapter)->registers + offset, value, 1);
}
VOID NTAPI Write16(PVOID, ULONG, USHORT)
{
    Use("Write16");
}
VOID NTAPI Write32(PVOID, ULONG, ULONG)
{
    Use("Write32");
}
ULONG NTAPI ReadAbs(PVOID)
{
    return Use("ReadAbs"), 0;
}
VOID NTAPI WriteAbs(PVOID, ULONG)
{
    Use("WriteAbs");
}
// Time stands still at 0: code that waited for this clock to advance would not finish.
VOID NTAPI Time(PLARGE_INTEGER t)
{
    Use("Time");
    t->QuadPart = 0;
}
// The size is stored beside the pointer so that a test can tell which block this is, as the first
// test does with the 0x10000-byte image copy.
PVOID NTAPI Allocate(ULONG size)
{
    Use("Allocate");
    void *p = ::operator new(size);
    g_driver->pool[p] = size;
    return p;
}
// Fills two slots of the callback record, so a "Free" in the log does not tell which of them was
// used. The entry is erased before the memory goes back, which keeps the map to live blocks.
VOID NTAPI Free(PVOID p)
{
    Use("Free");
    g_driver->pool.erase(p);
    ::operator delete(p);
}
// Mapping yields null, so no test can depend on memory obtained this way.
PVOID NTAPI Map(PVOID, ULONG, ULONG)
{
    return Use("Map"), nullptr;
}
VOID NTAPI Unmap(PVOID, PVOID)
{
    Use("Unmap");
}
// Provides no exclusion, only counting. The depth is raised before it is compared: a first acquire
// gives max(0, 1) = 1, and a nested one would give 2.
VOID NTAPI Acquire(PULONG_PTR, PKIRQL old)
{
    Use("Acquire");
    *old = 0;
    g_driver->maxLockDepth = std::max(g_driver->maxLockDepth, ++g_driver->lockDepth);
}
VOID NTAPI Release(PULONG_PTR, KIRQL)
{
    Use("Release");
    g_driver->lockDepth--;
}
UCHAR NTAPI PortIn(PUCHAR)
{
    return Use("PortIn"), 0;
}
VOID NTAPI PortOut(PUCHAR, UCHAR)
{
    Use("PortOut");
}
// Returns a nonzero result and leaves the caller's arguments untouched, while RegWrite returns 0.
ULONG NTAPI RegRead(PVOID, PCWSTR, BOOLEAN, PVOID)
{
    return Use("RegRead"), 87;
}
ULONG NTAPI RegWrite(PVOID, PCWSTR, PVOID, ULONG)
{
    return Use("RegWrite"), 0;
}
ULONG NTAPI RegReadEx(PVOID, PCWSTR, BOOLEAN, QXGM_REGISTRY_COPY_ROUTINE, PVOID)
{
    return Use("RegReadEx"), 87;
}

// The initialiser is positional, so the order here must follow the record's declaration; swapping
// two entries of the same signature would still compile. The first member is the record's own
// size, which the library checks when the record is registered.
QxgmBiosCallbacks Callbacks()
{
    return {sizeof(QxgmBiosCallbacks),
            DebugPrint,
            Stall,
            Read8,
            Read16,
            Read32,
            Write8,
            Write16,
            Write32,
            ReadAbs,
            WriteAbs,
            Time,
            Allocate,
            Free,
            Map,
            Unmap,
            Free,
            Acquire,
            Release,
            PortIn,
            PortOut,
            RegRead,
            RegWrite,
            RegReadEx};
}

struct Bios : ::testing::Test {
    // The order matters: the library is reset before anything is registered, g_driver is set
    // before a callback can run, and the context size is known before the context is allocated. A
    // failed ASSERT here makes the test framework skip the test body but still run TearDown.
    void SetUp() override
    {
        simbios::Reset();
        g_driver = &driver;
        adapter = simhw::Adapter::Create();
        ASSERT_TRUE(adapter);
        driver.registers = adapter->RegisterHost();
        callbacks = Callbacks();
        ASSERT_EQ(CBiosSetCallBackFunctions(&callbacks), CBIOS_SUCCESS);
        // The leading 12 is the query's size in bytes. The two values after it are the same chip
        // class and family that go into the init record below.
        QxgmBiosExtensionQuery query = {12, 0x900F, 13};
        ASSERT_EQ(CBiosGetExtensionSize(&query, &size), CBIOS_SUCCESS);
        ASSERT_GT(size, 0u);
        context.assign(size, 0);
        image.assign(0x10000, 0);
        // The two signature bytes that open a PC option ROM. The other bytes are zero, which later
        // lets a test tell the library's early copy from the refilled buffer.
        image[0] = 0x55;
        image[1] = 0xAA;
        // Clearing the record first leaves the fields not named here at zero, LegacyVga among
        // them, so the context comes up as that of a non-boot adapter.
        info = {};
        info.Size = sizeof info;
        info.BiosImage = image.data();
        info.BiosImageSize = 0x10000;
        info.ZeroWord = &zero;
        info.Adapter = &driver;
        info.RegisterBase = adapter->RegisterHost();
        info.RegisterBase8000 = adapter->RegisterHost() + 0x8000;
        info.ChipClass = 0x900F;
        info.ChipFamily = 13;
        ASSERT_EQ(CBiosInit(Ctx(), &info), CBIOS_SUCCESS);
        // Refilling with the same size keeps the buffer where it is, so info.BiosImage still
        // points at valid memory for tests that initialise again.
        image.assign(image.size(), 0xCC); // the driver frees its image after init
    }
    void TearDown() override
    {
        // The result is ignored because a test may already have unloaded the context, in which
        // case this call is refused. It has to precede the pool check, as unloading is what
        // returns the image copy.
        CBiosUnload(Ctx());
        EXPECT_TRUE(driver.pool.empty()) << "library leaked pool blocks";
        EXPECT_EQ(driver.lockDepth, 0);
        // Cleared last, since the unload above still calls Free, Acquire and the like through it.
        g_driver = nullptr;
    }
    PVOID Ctx() { return context.data(); }
    // Reaches the registers beside the library: no driver callback is involved, so these reads
    // leave the log of used callbacks and the lock depth alone.
    uint32_t Mmio(uint32_t offset, int width = 1)
    {
        return sim::bus::RegisterAccessRead(adapter->RegisterHost() + offset, width);
    }
    void MmioWrite(uint32_t offset, uint32_t value, int width = 1)
    {
        sim::bus::RegisterAccessWrite(adapter->RegisterHost() + offset, value, width);
    }

    Driver driver;
    std::unique_ptr<simhw::Adapter> adapter;
    QxgmBiosCallbacks callbacks;
    ULONG size = 0, zero = 0;
    std::vector<uint8_t> context, image;
    // Kept as a member so that tests can copy and spoil it, or initialise again with one field
    // changed.
    QxgmBiosInitInfo info;
};

// Follows one context from init to unload and checks that each stage shows in the driver's pool,
// its prints and the library's count of live contexts.
TEST_F(Bios, LifeRunsThroughTheDriversCallbacks)
{
    // Init took its image copy from the driver's pool and said so.
    ASSERT_EQ(driver.pool.size(), 1u);
    EXPECT_EQ(driver.pool.begin()->second, 0x10000u);
    ASSERT_EQ(driver.prints.size(), 1u);
    EXPECT_EQ(simbios::LiveContexts(), 1u);

    simbios::SetVersion(3, 7);
    // Read back as raw bytes to pin the layout: the two numbers are little-endian 16-bit words at
    // offsets 8 and 10.
    uint8_t version[12] = {};
    ASSERT_EQ(CBiosGetVersion(Ctx(), reinterpret_cast<QxgmBiosVersion *>(version)), CBIOS_SUCCESS);
    EXPECT_EQ(version[8] | version[9] << 8, 3);
    EXPECT_EQ(version[10] | version[11] << 8, 7);

    // The registered record is the driver's: a test can call back through it.
    const QxgmBiosCallbacks *cb = simbios::RegisteredCallbacks();
    ASSERT_TRUE(cb);
    // Comparing the whole record covers the size and each slot, so a library that dropped or
    // reordered a callback would be caught.
    EXPECT_EQ(std::memcmp(cb, &callbacks, sizeof callbacks), 0);
    // Init has already logged calls. Without this the comparison below would see them too.
    driver.used.clear();
    cb->StallMicroseconds(10);
    EXPECT_EQ(driver.used, std::vector<std::string>{"Stall"});

    ASSERT_EQ(CBiosUnload(Ctx()), CBIOS_SUCCESS);
    EXPECT_TRUE(driver.pool.empty());
    EXPECT_EQ(simbios::LiveContexts(), 0u);
    // An unloaded context is no longer the library's.
    UCHAR v;
    EXPECT_NE(CBiosReadReg(Ctx(), 0, 0, &v), CBIOS_SUCCESS);
    EXPECT_NE(CBiosUnload(Ctx()), CBIOS_SUCCESS);
}

// Each refusal comes from one broken input beside otherwise valid ones, and the pool count
// afterwards shows that refused inits left nothing behind.
TEST_F(Bios, BadRecordsAreRefused)
{
    QxgmBiosCallbacks shortRecord = callbacks;
    // With 4-byte pointers the record is a size and 23 callbacks, 96 bytes, so 92 is one slot
    // short.
    shortRecord.Size = 92;
    EXPECT_NE(CBiosSetCallBackFunctions(&shortRecord), CBIOS_SUCCESS);
    EXPECT_NE(CBiosSetCallBackFunctions(nullptr), CBIOS_SUCCESS);
    QxgmBiosExtensionQuery badQuery = {8, 0x900F, 13};
    ULONG n = 0;
    EXPECT_NE(CBiosGetExtensionSize(&badQuery, &n), CBIOS_SUCCESS);

    // Large enough to be a context but never successfully initialised, so it serves both the
    // failing inits and the calls that must reject a foreign context.
    std::vector<uint8_t> other(size, 0);
    QxgmBiosInitInfo bad = info;
    bad.BiosImage = image.data();
    bad.Size = 76;
    EXPECT_NE(CBiosInit(other.data(), &bad), CBIOS_SUCCESS);
    bad.Size = sizeof bad;
    bad.BiosImage = nullptr;
    EXPECT_NE(CBiosInit(other.data(), &bad), CBIOS_SUCCESS);
    EXPECT_NE(CBiosInit(Ctx(), &info), CBIOS_SUCCESS) << "initialised twice";
    // Still just the image copy of the fixture's own context: neither the refused inits nor the
    // second one on the live context kept a block.
    EXPECT_EQ(driver.pool.size(), 1u);

    // A context the library never initialised is refused everywhere.
    QxgmInt10Registers r = {};
    EXPECT_NE(CBiosInt10(other.data(), &r), CBIOS_SUCCESS);
    EXPECT_NE(CBiosWriteReg(other.data(), 0, 0, 0, 0), CBIOS_SUCCESS);
    EXPECT_NE(CBiosGetEdid(other.data(), nullptr), CBIOS_SUCCESS);
    // Here the context is valid and the group is at fault: kGroupCount is one past the last group
    // number.
    EXPECT_NE(CBiosWriteReg(Ctx(), simhw::kGroupCount, 0, 0, 0), CBIOS_SUCCESS);

    // A forced failure of the extension size (size 0 stays the caller's test).
    simbios::FailWith("CBiosInit", 5);
    // The injected code must come back unchanged, not folded into a general failure.
    EXPECT_EQ(CBiosInit(other.data(), &info), 5u);
    simbios::SetExtensionSize(0);
    // The size check comes before the overridden answer: a bad query still fails, while a
    // well-formed one succeeds and reports 0.
    EXPECT_EQ(CBiosGetExtensionSize(&badQuery, &n), CBIOS_FAILURE);
    QxgmBiosExtensionQuery query = {12, 0x900F, 13};
    EXPECT_EQ(CBiosGetExtensionSize(&query, &n), CBIOS_SUCCESS);
    EXPECT_EQ(n, 0u);
}

// The rule under test is new = (old AND keep) OR value. The value is not masked, so its bits are
// set even where keep says to preserve the old ones.
TEST_F(Bios, WriteRegKeepsMaskedBitsAndAliasesTheCrtcPorts)
{
    struct Case {
        // For old 0x12, value 0x40 and keep 0xBF, the masked part stays 0x12 and the OR gives
        // 0x52.
        uint8_t old, value, keep, expected;
    } cases[] = {
        {0xFF, 0x00, 0xFC, 0xFC},                           // clear the low two bits
        {0x0F, 0x00, 0xF1, 0x01}, {0x12, 0x40, 0xBF, 0x52}, // set one bit, keep the rest
        {0xAA, 0x55, 0x00, 0x55},                           // keep nothing: plain write
        {0x80, 0x01, 0xFF, 0x81},                           // keep all: the value is OR'ed in
    };
    for (const Case &c : cases) {
        // Seeds the register directly, so the old value does not depend on the write path being
        // tested.
        adapter->PokeGroup(simhw::kGroupCrtc1, 0x67, c.old);
        ASSERT_EQ(CBiosWriteReg(Ctx(), 0, 0x67, c.value, c.keep), CBIOS_SUCCESS);
        EXPECT_EQ(adapter->PeekGroup(0, 0x67), c.expected) << int(c.old) << "/" << int(c.keep);
        // The same register through the memory-mapped CRT controller pair.
        MmioWrite(0x83D4, 0x67);
        EXPECT_EQ(Mmio(0x83D5), c.expected);
    }
    // And back: a write through 0x83D4/0x83D5 is what CBiosReadReg reads.
    MmioWrite(0x83D4, 0xC3);
    MmioWrite(0x83D5, 0x9E);
    UCHAR v = 0;
    ASSERT_EQ(CBiosReadReg(Ctx(), 0, 0xC3, &v), CBIOS_SUCCESS);
    EXPECT_EQ(v, 0x9E);
    // The library's access does not disturb the CRT controller's index.
    EXPECT_EQ(Mmio(0x83D4), 0xC3u);

    // Group 10 (IGA2's CRT controller) is its own register; group 1 is the
    // sequencer behind 0x83C4/0x83C5.
    adapter->PokeGroup(simhw::kGroupCrtc2, 0x67, 0xFF);
    ASSERT_EQ(CBiosWriteReg(Ctx(), 10, 0x67, 0, 0xF1), CBIOS_SUCCESS);
    EXPECT_EQ(adapter->PeekGroup(10, 0x67), 0xF1);
    // 0x81 is what the last case of the loop left behind, so the write to group 10 did not reach
    // group 0.
    EXPECT_EQ(adapter->PeekGroup(0, 0x67), 0x81);
    ASSERT_EQ(CBiosWriteReg(Ctx(), 1, 0x19, 0x00, 0x3F), CBIOS_SUCCESS);
    MmioWrite(0x83C4, 0x19);
    EXPECT_EQ(Mmio(0x83C5), adapter->PeekGroup(1, 0x19));
    // Covers all the accesses above: the lock was taken, and no access took it again from inside
    // another.
    EXPECT_EQ(driver.maxLockDepth, 1);

    // Each access ran under the library's lock, through the driver's byte
    // register callbacks only.
    driver.used.clear();
    ASSERT_EQ(CBiosWriteReg(Ctx(), 8, 0xA0, 0, 0xFE), CBIOS_SUCCESS);
    // A masked write needs the old value, hence a read before the last write. The exact sequence
    // is pinned, so an additional register access or one outside the lock fails here.
    EXPECT_EQ(driver.used,
              (std::vector<std::string>{"Acquire", "Write8", "Write8", "Read8", "Write8", "Release"}));
    // Of the three byte writes, just one lands in the register itself; the others must not show up
    // as writes to it.
    EXPECT_EQ(adapter->Log().Writes(simhw::Space::Group, 0xA0, 8).size(), 1u);
}

// Shows how an INT 10h request finds its answer: by AX and BX, by AX alone, or not at all. The
// call itself returns success in these three cases, so callers have to look at AX for the outcome.
TEST_F(Bios, Int10AnswersAsScriptedAndFailsTheRest)
{
    QxgmInt10Registers out = {};
    // Eax stays 0 here on purpose of the check below: the scripted answer still comes back with
    // 0x004F in AX, so a canned answer need not supply the success code.
    out.Ebx = 0x5002;
    out.Ecx = 0x3;
    out.Esi = 0x01000000;
    simbios::ScriptInt10(0x4F14, [](QxgmInt10Registers &r, const simbios::Call &call) {
        // Reports success only if the call carries an adapter, which turns the check of AX below
        // into a check that the context was traced to its simulated hardware.
        r.Eax = call.adapter ? QXGM_INT10_SUCCESS : 0x024F;
        r.Ecx = 0xBEEF;
    });
    // The more recent entry wins: BX 0 gets its own answer.
    simbios::ScriptInt10Answer(0x4F14, 0x0000, out);

    QxgmInt10Registers r = {};
    r.Eax = 0x4F14;
    ASSERT_EQ(CBiosInt10(Ctx(), &r), CBIOS_SUCCESS);
    EXPECT_EQ(r.Eax & 0xFFFF, 0x004Fu);
    EXPECT_EQ(r.Ecx, 0x3u);
    EXPECT_EQ(r.Esi, 0x01000000u);

    // Any other BX of AX 0x4F14 meets the AX-only entry, which sees the
    // simulated adapter behind the context.
    r = {};
    r.Eax = 0x4F14;
    r.Ebx = 0x0107;
    ASSERT_EQ(CBiosInt10(Ctx(), &r), CBIOS_SUCCESS);
    EXPECT_EQ(r.Eax, 0x004Fu);
    EXPECT_EQ(r.Ecx, 0xBEEFu);

    // An unknown function fails in AX, not in the transport.
    r = {};
    r.Eax = 0x12344F82;
    ASSERT_EQ(CBiosInt10(Ctx(), &r), CBIOS_SUCCESS);
    // Only the low half is replaced: 0x4F82 becomes 0x014F while the 0x1234 above it survives.
    EXPECT_EQ(r.Eax, 0x1234014Fu);

    // The log keeps the registers as they came in.
    const simbios::Call &last = simbios::Calls().back();
    EXPECT_EQ(last.name, "CBiosInt10");
    // The caller's record now holds 0x1234014F, so finding 0x12344F82 here proves that the log
    // took its copy before the answer was written.
    EXPECT_EQ(last.args[1], 0x12344F82u);
    EXPECT_EQ(simbios::CallCount("CBiosInt10"), 3u);
}

// Covers the fallback script, the request log and the retained image, and ends by checking that a
// reset empties the log.
TEST_F(Bios, Int10CatchAllRequestLogAndContextImage)
{
    // The catch-all answers every function until a later entry of one
    // function wins over it.
    simbios::ScriptInt10Any([](QxgmInt10Registers &r, const simbios::Call &) {
        r.Eax = QXGM_INT10_SUCCESS;
        r.Edx = 0x77;
    });
    QxgmInt10Registers r = {};
    r.Eax = 0x4F82;
    r.Ecx = 0x11;
    r.Edi = 0x22;
    ASSERT_EQ(CBiosInt10(Ctx(), &r), CBIOS_SUCCESS);
    EXPECT_EQ(r.Eax, 0x004Fu);
    EXPECT_EQ(r.Edx, 0x77u);
    QxgmInt10Registers answer = {};
    answer.Edx = 0x99;
    simbios::ScriptInt10Answer(0x4F14, 0x0000, answer);
    r = {};
    r.Eax = 0x4F14;
    ASSERT_EQ(CBiosInt10(Ctx(), &r), CBIOS_SUCCESS);
    EXPECT_EQ(r.Edx, 0x99u);

    // Each record the library ran, as it came in.
    const std::vector<QxgmInt10Registers> &asked = simbios::Int10Requests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].Eax, 0x4F82u);
    EXPECT_EQ(asked[0].Ecx, 0x11u);
    EXPECT_EQ(asked[0].Edi, 0x22u);
    // The handler set Edx to 0x77 in the caller's record. The zero here shows that the log holds a
    // copy from before the handler ran.
    EXPECT_EQ(asked[0].Edx, 0u);
    EXPECT_EQ(asked[1].Eax, 0x4F14u);
    // A call the library refuses is not one it ran.
    simbios::FailWith("CBiosInt10", CBIOS_FAILURE);
    // The same request succeeded a moment ago. Now that it is refused, the count below has to stay
    // at 2.
    EXPECT_NE(CBiosInt10(Ctx(), &r), CBIOS_SUCCESS);
    EXPECT_EQ(simbios::Int10Requests().size(), 2u);

    // The library's own copy of the image, kept after the driver's went.
    const std::vector<uint8_t> kept = simbios::ContextImage(Ctx());
    ASSERT_EQ(kept.size(), 0x10000u);
    EXPECT_EQ(kept[0], 0x55);
    EXPECT_EQ(kept[1], 0xAA);
    // A zero comes from the original image. Had the library kept only the driver's pointer, it
    // would find the 0xCC that SetUp wrote after init.
    EXPECT_EQ(kept[2], 0);
    std::vector<uint8_t> other(size, 0);
    EXPECT_TRUE(simbios::ContextImage(other.data()).empty());
    simbios::Reset();
    EXPECT_TRUE(simbios::Int10Requests().empty());
}

// Services are looked up by name and called through the returned pointer, while display operations
// are called directly. Both kinds take their answers from the same scripting calls.
TEST_F(Bios, ServicesAndDisplayOperationsAnswerAsScripted)
{
    const char *names[] = {"CBiosGetTunnelToVBIOS", "CBiosQueryConnectedMonitorAttribute",
                           "CBiosHpdEnableDisable", "CBiosAccessDpcdData",
                           "CBiosResetHWBlock",     "CBiosVoltageFunction"};
    for (const char *name : names) {
        QXBIOS_SERVICE routine = nullptr;
        ASSERT_EQ(CBiosGetProcAddress(name, &routine), CBIOS_SUCCESS) << name;
        ASSERT_TRUE(routine);
        // A minimal record whose first word is its size, two words of 4 bytes. The failure
        // expected below is for want of a script; the lookup itself has already succeeded.
        ULONG record[2] = {8, 0};
        EXPECT_NE(routine(Ctx(), record), CBIOS_SUCCESS) << name << " fails until scripted";
    }
    // Starts out as a non-null value so that the null check below proves that a failed lookup
    // clears the caller's pointer.
    QXBIOS_SERVICE routine = reinterpret_cast<QXBIOS_SERVICE>(1);
    EXPECT_NE(CBiosGetProcAddress("CBiosNoSuchThing", &routine), CBIOS_SUCCESS);
    EXPECT_EQ(routine, nullptr);
    // Makes a service that resolved in the loop above disappear, as if this library did not offer
    // it.
    simbios::HideService("CBiosVoltageFunction");
    EXPECT_NE(CBiosGetProcAddress("CBiosVoltageFunction", &routine), CBIOS_SUCCESS);

    // A scripted service fills the caller's record.
    simbios::Script("CBiosGetTunnelToVBIOS", [](const simbios::Call &call) -> ULONG {
        auto *rec = reinterpret_cast<ULONG *>(call.args[0]);
        auto *buffer = reinterpret_cast<uint8_t *>(rec[1]);
        // Stops at the caller's length or at 68 bytes, whichever is smaller. With a length of 256
        // the last byte written is index 67, the one checked below.
        for (ULONG i = 0; i < rec[2] && i < 68; i++)
            buffer[i] = static_cast<uint8_t>(i);
        return CBIOS_SUCCESS;
    });
    uint8_t buffer[256] = {};
    ULONG rec[3] = {0, static_cast<ULONG>(reinterpret_cast<uintptr_t>(buffer)), 256};
    ASSERT_EQ(CBiosGetProcAddress("CBiosGetTunnelToVBIOS", &routine), CBIOS_SUCCESS);
    EXPECT_EQ(routine(Ctx(), rec), CBIOS_SUCCESS);
    EXPECT_EQ(buffer[67], 67);

    // Display operations: failure by default, the script's answer otherwise.
    EXPECT_NE(CBiosIsEDIDSupported(Ctx(), 0x1), CBIOS_SUCCESS);
    // This operation answers with a flag and not with a status code, so the lambda's comparison is
    // itself the answer: 1 for device 0x20, 0 for others.
    simbios::Script("CBiosIsEDIDSupported",
                    [](const simbios::Call &c) -> ULONG { return c.args[0] == 0x20; });
    EXPECT_EQ(CBiosIsEDIDSupported(Ctx(), 0x20), 1u);
    EXPECT_EQ(CBiosIsEDIDSupported(Ctx(), 0x1), 0u);
    simbios::ScriptResult("CBiosSetClock", CBIOS_SUCCESS);
    EXPECT_EQ(CBiosSetClock(Ctx(), rec, 0), CBIOS_SUCCESS);

    // The built-in operations.
    ULONG post[13] = {52, 1};
    EXPECT_EQ(CBiosPost(Ctx(), nullptr, post), CBIOS_SUCCESS);
    EXPECT_NE(CBiosPost(Ctx(), nullptr, nullptr), CBIOS_SUCCESS);
    ULONG sync[2] = {8, 0};
    EXPECT_EQ(CBiosSyncDataWithVbios(Ctx(), sync), CBIOS_SUCCESS);
    // The second argument selects the unit and the third turns sharing on or off. The state can be
    // read back for unit 1, and unit 2 is out of range.
    EXPECT_EQ(CBiosD2D3LinebufferSharing(Ctx(), 1, 1), CBIOS_SUCCESS);
    EXPECT_TRUE(simbios::LinebufferSharing(Ctx(), 1));
    EXPECT_EQ(CBiosD2D3LinebufferSharing(Ctx(), 1, 0), CBIOS_SUCCESS);
    EXPECT_FALSE(simbios::LinebufferSharing(Ctx(), 1));
    EXPECT_NE(CBiosD2D3LinebufferSharing(Ctx(), 2, 0), CBIOS_SUCCESS);
}

// The display operations over the monitors of the adapter's outputs.
struct BiosWithMonitors : Bios {
    // Sets up three different outputs: 0x1 is a CRT with a one-block EDID, 0x1000 an HDMI sink
    // with two blocks and a hot-plug port, and 0x2 a panel without EDID. The base SetUp runs first
    // because the monitors attach to the adapter it creates.
    void SetUp() override
    {
        Bios::SetUp();
        monitors = &simhw::Monitors::AttachTo(*adapter);
        crt.edid = Edid(1);
        monitors->Attach(0x1, crt);
        hdmi.sink = simhw::Sink::Hdmi;
        hdmi.edid = Edid(2);
        hdmi.edid[128] = 0x02; // a CEA block, its checksum kept
        // The tag change from 0x11 to 0x02 lowers the block's sum by 0x0F, so the checksum rises
        // by the same amount, here from 0x91 to 0xA0, and the block still sums to zero.
        hdmi.edid[255] = static_cast<uint8_t>(hdmi.edid[255] + 0x11 - 0x02);
        hdmi.ddcPort = 1;
        hdmi.hotplugPort = 3;
        monitors->Attach(0x1000, hdmi);
        simhw::MonitorSetup panel;
        panel.sink = simhw::Sink::Panel; // no DDC
        panel.ddcPort = 2;
        monitors->Attach(0x2, panel);
    }
    // Whole blocks (each summing to zero) with the EDID header, version 1.3
    // and, in the base block, the number of extension blocks that follow.
    static std::vector<uint8_t> Edid(size_t blocks)
    {
        // The filler is nonzero so that bytes really copied differ from bytes zeroed by the
        // library.
        std::vector<uint8_t> edid(128 * blocks, 0x11);
        const uint8_t header[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        std::memcpy(edid.data(), header, 8);
        edid[126] = static_cast<uint8_t>(blocks - 1);
        // Width and height are split into a low byte and an upper nibble: 0x00 with the 4 of 0x40
        // is 0x400 = 1024, and 0x00 with the 3 of 0x30 is 0x300 = 768. The INT 10h display test
        // expects this size back.
        edid[54] = 0x64; // a detailed timing of 1024 x 768
        edid[56] = 0x00;
        edid[58] = 0x40;
        edid[59] = 0x00;
        edid[61] = 0x30;
        edid[18] = 1; // version 1.3
        edid[19] = 3;
        // Runs after the other bytes are set, as a later change would break the sum. If the 127
        // bytes sum to zero, 0x100 is cut down to 0, which is still right.
        for (size_t b = 0; b < blocks; b++) {
            uint8_t sum = 0;
            for (size_t i = 0; i < 127; i++)
                sum = static_cast<uint8_t>(sum + edid[b * 128 + i]);
            edid[b * 128 + 127] = static_cast<uint8_t>(0x100 - sum);
        }
        return edid;
    }
    // Puts the port and the device in one request, so a test can also ask for a device on a port
    // it is not wired to.
    ULONG GetEdid(ULONG port, ULONG device, uint8_t *buffer, ULONG length)
    {
        QxgmBiosEdidRequest request = {sizeof request, port, buffer, length, device, 0};
        return CBiosGetEdid(Ctx(), &request);
    }
    simhw::Monitors *monitors = nullptr;
    simhw::MonitorSetup crt, hdmi;
};

TEST_F(BiosWithMonitors, EdidAndDetectionAnswerFromTheMonitors)
{
    uint8_t buffer[256];
    // A pattern found neither in the EDID filler nor in zeroed memory, so a zero at byte 200 must
    // have been written by the library.
    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(GetEdid(0, 0x1, buffer, 256), CBIOS_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 128), crt.edid);
    EXPECT_EQ(buffer[200], 0) << "no extension announced: the rest is zeroed";
    ASSERT_EQ(GetEdid(1, 0x1000, buffer, 256), CBIOS_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 256), hdmi.edid);
    EXPECT_NE(GetEdid(1, 0x1, buffer, 128), CBIOS_SUCCESS) << "the CRT is not on DDC port 1";

    // A base block that announces three extensions but has none: the
    // monitor stops answering, the 256-byte read fails, 128 bytes still read.
    std::vector<uint8_t> lying = Edid(1);
    // The checksum is left as it was and no longer matches. The 128-byte read below still
    // succeeds, so reading does not depend on it.
    lying[126] = 3;
    monitors->SetEdid(0x1, lying);
    EXPECT_NE(GetEdid(0, 0x1, buffer, 256), CBIOS_SUCCESS);
    EXPECT_EQ(GetEdid(0, 0x1, buffer, 128), CBIOS_SUCCESS);
    monitors->SetEdid(0x1, std::vector<uint8_t>(lying.begin(), lying.begin() + 64));
    EXPECT_NE(GetEdid(0, 0x1, buffer, 128), CBIOS_SUCCESS) << "a 64-byte EEPROM";

    // Detection: the panel without DDC is found only by load detection.
    UCHAR found = 9;
    ASSERT_EQ(CBiosNonDestructiveDeviceDetect(Ctx(), 0x2, &found), CBIOS_SUCCESS);
    EXPECT_EQ(found, 0);
    ASSERT_EQ(CBiosDestructiveDeviceDetect(Ctx(), 0x2, &found), CBIOS_SUCCESS);
    EXPECT_EQ(found, 1);
    ASSERT_EQ(CBiosNonDestructiveDeviceDetect(Ctx(), 0x1000, &found), CBIOS_SUCCESS);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(CBiosIsEDIDSupported(Ctx(), 0x1000), 1u);
    EXPECT_EQ(CBiosIsEDIDSupported(Ctx(), 0x2), 0u);
    monitors->Unplug(0x1000);
    EXPECT_EQ(CBiosIsEDIDSupported(Ctx(), 0x1000), 0u);
    ASSERT_EQ(CBiosDestructiveDeviceDetect(Ctx(), 0x1000, &found), CBIOS_SUCCESS);
    EXPECT_EQ(found, 0);

    // A script still answers first.
    simbios::ScriptResult("CBiosIsEDIDSupported", 1);
    // The panel answered 0 above, so the 1 can only come from the script.
    EXPECT_EQ(CBiosIsEDIDSupported(Ctx(), 0x2), 1u);
}

// A query reports changes since the previous query and thereby uses them up: the first one sees
// the port as newly connected, the second sees no change, and the one after the unplug sees the
// device as changed but no longer connected.
TEST_F(BiosWithMonitors, HotplugStatusReportsWhatChangedOnThePort)
{
    QxgmBiosHpdStatus status = {sizeof status, 3, 0, 0, 9, 0};
    ASSERT_EQ(CBiosHpdQueryDeviceStatus(Ctx(), &status), CBIOS_SUCCESS);
    EXPECT_EQ(status.ConnectedDevices, 0x1000u);
    EXPECT_EQ(status.ChangedDevices, 0x1000u);
    EXPECT_EQ(status.Status, 0u);
    ASSERT_EQ(CBiosHpdQueryDeviceStatus(Ctx(), &status), CBIOS_SUCCESS);
    EXPECT_EQ(status.ChangedDevices, 0u);
    monitors->Unplug(0x1000);
    ASSERT_EQ(CBiosHpdQueryDeviceStatus(Ctx(), &status), CBIOS_SUCCESS);
    EXPECT_EQ(status.ConnectedDevices, 0u);
    EXPECT_EQ(status.ChangedDevices, 0x1000u);
    status.Port = 2; // no such port
    EXPECT_NE(CBiosHpdQueryDeviceStatus(Ctx(), &status), CBIOS_SUCCESS);
    status.Size = 20;
    EXPECT_NE(CBiosHpdQueryDeviceStatus(Ctx(), &status), CBIOS_SUCCESS);

    QXBIOS_SERVICE attribute = nullptr;
    ASSERT_EQ(CBiosGetProcAddress("CBiosQueryConnectedMonitorAttribute", &attribute), CBIOS_SUCCESS);
    QxgmBiosMonitorAttribute record = {sizeof record, 0x1000, 0, 0, 0};
    // The attributes belong to a connected monitor, so the same record fails while the output is
    // unplugged and succeeds once it is plugged in again.
    EXPECT_NE(attribute(Ctx(), &record), CBIOS_SUCCESS) << "nothing connected there now";
    monitors->Plug(0x1000);
    ASSERT_EQ(attribute(Ctx(), &record), CBIOS_SUCCESS);
    EXPECT_EQ(record.MonitorType, CBIOS_MONITOR_HDMI);
    EXPECT_EQ(record.Attributes, CBIOS_ATTRIBUTE_CEA_BLOCK);
    record.Device = 0x1;
    ASSERT_EQ(attribute(Ctx(), &record), CBIOS_SUCCESS);
    EXPECT_EQ(record.MonitorType, CBIOS_MONITOR_ANALOGUE);
    // The CRT's EDID has a single block, hence no CEA extension to report.
    EXPECT_EQ(record.Attributes, 0u);
}

// Uses raw transfers on DDC port 1, where the HDMI monitor's EDID sits. The result code tells a
// missing acknowledgement from success, and a probe has a code of its own.
TEST_F(BiosWithMonitors, DdcTransfersAnswerWithTheirResultCodes)
{
    uint8_t data[4] = {};
    QxgmBiosI2cRequest read = {sizeof read, 1, 0xA1, 0x80, 0, data, 4, 0, 1, 0};
    ASSERT_EQ(CBiosI2CDataRead(Ctx(), &read), CBIOS_SUCCESS);
    // Offset 0x80 is byte 128 of the EDID, the tag that SetUp put there. A read that ignored the
    // offset would return the header's 0.
    EXPECT_EQ(data[0], 0x02) << "the offset was sent first: the CEA block";
    read.Address = 0x6F; // no device
    EXPECT_EQ(CBiosI2CDataRead(Ctx(), &read), CBIOS_I2C_NO_ACK);
    read.Mode = 1;
    EXPECT_EQ(CBiosI2CDataRead(Ctx(), &read), CBIOS_I2C_PROBE_NO_ACK);
    uint8_t offset = 0;
    QxgmBiosI2cRequest write = {sizeof write, 1, 0xA0, 0, 0, &offset, 1, 0, 0, 0};
    EXPECT_EQ(CBiosI2CDataWrite(Ctx(), &write), CBIOS_SUCCESS);
    // No monitor of this fixture is wired to DDC port 3, so the address that just worked goes
    // unacknowledged.
    write.Port = 3;
    EXPECT_EQ(CBiosI2CDataWrite(Ctx(), &write), CBIOS_I2C_NO_ACK);
}

// ---- Mode lists from a monitor's EDID ----

// An EDID 1.3 base block written here from the standard: established bytes,
// standard timing slots, detailed timings (18 bytes each) and the number of
// extensions; the extensions are appended with their checksums.
struct EdidSpec {
    // Copied to bytes 35 to 37, one bit for each timing.
    uint8_t established[3] = {0, 0, 0};
    // Pairs for bytes 38 to 53, so at most eight fit.
    std::vector<std::pair<uint8_t, uint8_t>> standard;
    // These share the four 18-byte descriptor places from byte 54 with the range descriptor: four
    // timings, or three and a range.
    std::vector<std::vector<uint8_t>> detailed;
    std::vector<std::vector<uint8_t>> extensions; // 127 bytes each; the checksum is added
    std::vector<uint8_t> ranges;                  // a range descriptor's 18 bytes, or none
};
// Makes the 128 bytes sum to zero modulo 256. It must be the last step on a block.
void Sum(uint8_t *block)
{
    uint8_t sum = 0;
    for (int i = 0; i < 127; i++)
        sum = static_cast<uint8_t>(sum + block[i]);
    block[127] = static_cast<uint8_t>(0x100 - sum);
}
// Lays out the base block first, then appends one 128-byte block for each extension. The space
// limits given with the fields of EdidSpec are the caller's to keep, as nothing is checked here.
std::vector<uint8_t> BuildEdid(const EdidSpec &spec)
{
    std::vector<uint8_t> e(128, 0);
    const uint8_t header[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::memcpy(e.data(), header, 8);
    // Bit 7 of byte 20 marks a digital input. It is set whatever sink the case attaches, so the
    // kind of sink comes from the monitor's setup.
    e[18] = 1, e[19] = 3, e[20] = 0x80;
    std::memcpy(&e[35], spec.established, 3);
    // A pair of 0x01 bytes marks a standard timing slot as unused; the slots given in the
    // specification then overwrite these from the front.
    for (int i = 38; i < 54; i++)
        e[i] = 0x01;
    for (size_t i = 0; i < spec.standard.size(); i++)
        e[38 + 2 * i] = spec.standard[i].first, e[39 + 2 * i] = spec.standard[i].second;
    // Moves on by 18 for each detailed timing, so the range descriptor lands right behind the last
    // of them.
    size_t at = 54;
    for (const auto &d : spec.detailed)
        std::memcpy(&e[at], d.data(), 18), at += 18;
    if (!spec.ranges.empty())
        std::memcpy(&e[at], spec.ranges.data(), 18);
    e[126] = static_cast<uint8_t>(spec.extensions.size());
    // Has to follow the extension count, which is part of the summed bytes.
    Sum(e.data());
    // Taken by value, since the block is padded and summed while the specification stays constant.
    for (auto block : spec.extensions) {
        block.resize(128, 0);
        Sum(block.data());
        e.insert(e.end(), block.begin(), block.end());
    }
    return e;
}
// Packs one detailed timing: the clock in units of 10 kHz, then active and blanking sizes, whose
// bits above the low 8 share a nibble byte. For 1920 (0x780) and 280 (0x118) the low bytes are
// 0x80 and 0x18 and the shared byte is 0x71. Sizes therefore have to stay below 4096. Bit 7 of the
// last byte marks interlace.
std::vector<uint8_t> Dtd(ULONG clock, ULONG ha, ULONG hb, ULONG va, ULONG vb, bool interlaced = false)
{
    return {static_cast<uint8_t>(clock), static_cast<uint8_t>(clock >> 8), static_cast<uint8_t>(ha),
            static_cast<uint8_t>(hb), static_cast<uint8_t>((ha >> 8) << 4 | hb >> 8), static_cast<uint8_t>(va),
            static_cast<uint8_t>(vb), static_cast<uint8_t>((va >> 8) << 4 | vb >> 8), 8, 32, 0x35, 0, 0, 0, 0, 0,
            0, static_cast<uint8_t>(interlaced ? 0x9E : 0x1E)};
}
EdidSpec Spec(std::array<uint8_t, 3> established, std::vector<std::pair<uint8_t, uint8_t>> standard = {},
             std::vector<std::vector<uint8_t>> detailed = {}, std::vector<std::vector<uint8_t>> extensions = {})
{
    EdidSpec spec;
    std::copy(established.begin(), established.end(), spec.established);
    spec.standard = std::move(standard);
    spec.detailed = std::move(detailed);
    spec.extensions = std::move(extensions);
    return spec;
}
// A CEA block with one video data block of these codes.
std::vector<uint8_t> Cea(std::vector<uint8_t> codes)
{
    // A 4-byte header, one data block header, then the codes. For two codes the block takes 7
    // bytes, byte 2 says 7 as the end of the data blocks, and byte 4 is 0x42: the video tag in the
    // top three bits, the count in the low five. That leaves room for at most 31 codes.
    std::vector<uint8_t> b(5 + codes.size());
    b[0] = 0x02;
    b[1] = 0x03;
    b[2] = static_cast<uint8_t>(5 + codes.size());
    b[4] = static_cast<uint8_t>(0x40 | codes.size());
    std::copy(codes.begin(), codes.end(), b.begin() + 5);
    return b;
}

// Refresh is in hundredths of a hertz, so 6000 is 60 Hz. Scan is 1 for progressive and 2 for
// interlaced.
struct ListedMode {
    ULONG width, height, refresh, scan;
    bool operator==(const ListedMode &o) const
    {
        return width == o.width && height == o.height && refresh == o.refresh && scan == o.scan;
    }
};
// Lets the test framework print modes readably when two lists differ.
std::ostream &operator<<(std::ostream &out, const ListedMode &m)
{
    return out << m.width << "x" << m.height << "@" << m.refresh << "/" << m.scan;
}

struct EdidListCase {
    // Becomes the suffix of the test's name, so it has to be unique and limited to letters and
    // digits.
    const char *name;
    simhw::Sink sink;
    EdidSpec spec;
    std::vector<ListedMode> expected; // in the library's order
    // Attaches the monitor with no EDID at all, which is not the same as an EDID that offers
    // nothing.
    bool noEdid = false;
};
struct EdidListTest : BiosWithMonitors, ::testing::WithParamInterface<EdidListCase> {
    // Asks for the size in bytes first and then fetches the list. The comparison in the test is
    // ordered, so the entries are returned as the library placed them.
    std::vector<ListedMode> List(ULONG device)
    {
        ULONG bytes = 0;
        EXPECT_EQ(CBiosGetDeviceModeListBufferSize(Ctx(), device, &bytes), CBIOS_SUCCESS);
        // One entry of 11 words more than needed, so that words[0] exists even for an empty list.
        // Seventeen modes take 748 bytes, or 187 words, and the buffer gets 198.
        std::vector<ULONG> words(bytes / 4 + 11, 0);
        // The caller states the entry size, 44 bytes, in the first word before the call.
        words[0] = 44;
        EXPECT_EQ(CBiosGetDeviceModeList(Ctx(), device, words.data(), &bytes), CBIOS_SUCCESS);
        std::vector<ListedMode> out;
        // Uses the byte count that the second call left. Words 1 to 4 of each entry are width,
        // height, refresh and scan.
        for (ULONG i = 0; i < bytes / 44; i++)
            out.push_back({words[i * 11 + 1], words[i * 11 + 2], words[i * 11 + 3], words[i * 11 + 4]});
        return out;
    }
};

TEST_P(EdidListTest, ListsWhatTheEdidOffers)
{
    const EdidListCase &c = GetParam();
    simhw::MonitorSetup setup;
    setup.sink = c.sink;
    // The fixture's own monitors use other DDC ports, so device 0x20 has this one to itself.
    setup.ddcPort = 3;
    if (!c.noEdid)
        setup.edid = BuildEdid(c.spec);
    monitors->Attach(0x20, setup);
    EXPECT_EQ(List(0x20), c.expected);
}

const ListedMode kFixedList[] = {{640, 480, 6000, 1},   {640, 480, 7500, 1},   {800, 600, 6000, 1},
                                 {800, 600, 7500, 1},   {1024, 768, 6000, 1},  {1024, 768, 7500, 1},
                                 {1280, 1024, 6000, 1}, {1280, 1024, 7500, 1}, {1600, 1200, 6000, 1},
                                 {2048, 1536, 6000, 1}};

// Each row pairs an EDID with the complete list it must give. The standard slot 0xD1, 0xC0 reads
// as (209 + 31) * 8 = 1920 wide, 16:9, 60 Hz. The interlaced timing has 2 * 562 + 1 = 1125 lines
// of 2200 pixels to a frame, so 74.25 MHz gives 30 frames or 60 fields a second. In the block map
// case video code 95 adds no entry.
INSTANTIATE_TEST_SUITE_P(
    Edids, EdidListTest,
    ::testing::Values(
        // The seventeen established timings at the rates of their timings.
        EdidListCase{"AllEstablishedTimings",
                     simhw::Sink::Analogue,
                     Spec({0xFF, 0xFF, 0x80}),
                     {{720, 400, 7008, 1},   {720, 400, 8784, 1},  {640, 480, 5994, 1},  {640, 480, 6666, 1},
                      {640, 480, 7280, 1},   {640, 480, 7500, 1},  {800, 600, 5625, 1},  {800, 600, 6031, 1},
                      {800, 600, 7218, 1},   {800, 600, 7500, 1},  {832, 624, 7455, 1},  {1024, 768, 8695, 2},
                      {1024, 768, 6000, 1},  {1024, 768, 7006, 1}, {1024, 768, 7502, 1}, {1280, 1024, 7502, 1},
                      {1152, 870, 7506, 1}}},
        // Slots whose first byte is 0 or 1 are unused, whatever follows.
        EdidListCase{"UnusedStandardSlots",
                     simhw::Sink::Analogue,
                     Spec({0, 0, 0}, {{0x01, 0x40}, {0x00, 0x00}, {0xD1, 0xC0}, {0x01, 0x01}}),
                     {{1920, 1080, 6000, 1}}},
        // An interlaced timing lists its frame at its field rate.
        EdidListCase{"InterlacedAtItsFieldRate",
                     simhw::Sink::Hdmi,
                     Spec({0, 0, 0}, {}, {Dtd(7425, 1920, 280, 540, 22, true)}),
                     {{1920, 1080, 6000, 2}}},
        // A DVI sink's CEA block counts, wherever a block map puts it.
        EdidListCase{"DviSinkWithCeaBlock",
                     simhw::Sink::Dvi,
                     Spec({0, 0, 0}, {}, {}, {Cea({4})}),
                     {{1280, 720, 6000, 1}}},
        EdidListCase{"CeaBlockBehindABlockMap",
                     simhw::Sink::Hdmi,
                     Spec({0, 0, 0}, {}, {}, {{0xF0, 0x02}, Cea({16, 95})}),
                     {{1920, 1080, 6000, 1}}},
        EdidListCase{"LaterVideoCodes",
                     simhw::Sink::Hdmi,
                     Spec({0, 0, 0}, {}, {}, {Cea({5, 20, 32, 63})}),
                     {{1920, 1080, 6000, 2}, {1920, 1080, 5000, 2}, {1920, 1080, 2400, 1}, {1920, 1080, 12000, 1}}},
        // A digital sink without a usable EDID gets the CRT's fixed list.
        EdidListCase{"DigitalSinkWithoutEdid",
                     simhw::Sink::Dvi,
                     EdidSpec(),
                     std::vector<ListedMode>(std::begin(kFixedList), std::end(kFixedList)),
                     true}),
    [](const auto &row) { return std::string(row.param.name); });

// Asks about the same monitor before and after its EDID states limits. A mode passes if it is one
// of the monitor's own timings or if its computed timing lies within the ranges.
TEST_F(BiosWithMonitors, TimingCheckFollowsTheRangeAndTheMaximumClock)
{
    auto supported = [this](ULONG width, ULONG height, ULONG refresh) {
        // The first word is the record's size, five words of 4 bytes; the second is the device.
        ULONG record[5] = {20, 0x20, width, height, refresh};
        return CBiosIsDisplayTimingSupportedByDevice(Ctx(), record);
    };
    simhw::MonitorSetup setup;
    setup.sink = simhw::Sink::Dvi;
    setup.ddcPort = 3;
    EdidSpec spec;
    spec.detailed = {Dtd(14850, 1920, 280, 1080, 45)};
    setup.edid = BuildEdid(spec);
    monitors->Attach(0x20, setup);
    EXPECT_EQ(supported(2560, 1600, 7500), 1u) << "no range stated: anything";
    // 56-76 Hz, 30-81 kHz, at most 100 MHz.
    spec.ranges = {0, 0, 0, 0xFD, 0, 56, 76, 30, 81, 10, 0, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
    setup.edid = BuildEdid(spec);
    monitors->SetEdid(0x20, setup.edid);
    // This timing needs 148.5 MHz, above the 100 MHz limit just stated, and is accepted all the
    // same because the EDID lists it.
    EXPECT_EQ(supported(1920, 1080, 6000), 1u) << "its own timing";
    EXPECT_EQ(supported(1024, 768, 6000), 1u);
    EXPECT_EQ(supported(1280, 1024, 7500), 0u) << "about 135 MHz of GTF clock";
    EXPECT_EQ(supported(1024, 768, 8500), 0u) << "above the vertical range";
    // At 2000 Hz a frame lasts 500 microseconds, while GTF wants at least 550 for vertical sync
    // and back porch alone.
    EXPECT_EQ(supported(1024, 768, 200000), 0u) << "a frame shorter than its blanking has no timing";
}

TEST_F(BiosWithMonitors, ModeSetProgramsTheTimingOfTheRefreshAsked)
{
    simhw::MonitorSetup setup;
    setup.sink = simhw::Sink::Dvi;
    setup.ddcPort = 3;
    EdidSpec spec;
    // Same clock and same active size, so only the blanking tells them apart: 2640 * 1125 pixels
    // at 148.5 MHz is 50 Hz, 2200 * 1125 is 60 Hz.
    spec.detailed = {Dtd(14850, 1920, 720, 1080, 45), Dtd(14850, 1920, 280, 1080, 45)}; // 50 and 60 Hz
    setup.edid = BuildEdid(spec);
    monitors->Attach(0x20, setup);
    QxgmInt10Registers route = {};
    // Routes device 0x20 to IGA1. It comes before the mode set, which has to know whose timings to
    // use.
    route.Eax = 0x4F90;
    route.Ecx = 0x20;
    ASSERT_EQ(CBiosInt10(Ctx(), &route), CBIOS_SUCCESS);
    for (ULONG refresh : {6000u, 5000u}) {
        QxgmBiosModeSet set = {};
        set.Size = sizeof set, set.Version = 1, set.ViewBlockSize = 20, set.TimingBlockSize = 40;
        set.ViewWidth = set.TimingWidth = set.ScaledWidth = 1920;
        set.ViewHeight = set.TimingHeight = set.ScaledHeight = 1080;
        set.FormatCode = 32, set.Refresh = refresh, set.ScaledBlockSize = 16, set.DetailedBlockSize = 96;
        ASSERT_EQ(CBiosSetModeToIGA(Ctx(), &set), CBIOS_SUCCESS);
        // The horizontal total is split over a low and a high register. It is the value that
        // differs between the two timings, which makes it proof of the one chosen.
        const ULONG total = adapter->PeekGroup(simhw::kGroupCrtc1, CBIOS_CRTC_LOW_INDEX(0)) |
                            adapter->PeekGroup(simhw::kGroupCrtc1, CBIOS_CRTC_HIGH_INDEX(0)) << 8;
        EXPECT_EQ(total, refresh == 6000 ? 2200u : 2640u) << refresh;
    }
    // A refresh with no timing of the monitor's and none GTF can make (its
    // frame is shorter than the vertical blanking) is refused, the IGA's
    // registers as they were.
    QxgmBiosModeSet set = {};
    set.Size = sizeof set, set.Version = 1, set.ViewBlockSize = 20, set.TimingBlockSize = 40;
    set.ViewWidth = set.TimingWidth = set.ScaledWidth = 1024;
    set.ViewHeight = set.TimingHeight = set.ScaledHeight = 768;
    set.FormatCode = 32, set.Refresh = 200000, set.ScaledBlockSize = 16, set.DetailedBlockSize = 96;
    EXPECT_EQ(CBiosSetModeToIGA(Ctx(), &set), CBIOS_FAILURE);
    // The active width is still the 1920 of the last successful mode set. Had the refused one
    // touched the registers, 1024 could appear here.
    EXPECT_EQ(adapter->PeekGroup(simhw::kGroupCrtc1, CBIOS_CRTC_LOW_INDEX(1)) |
                  adapter->PeekGroup(simhw::kGroupCrtc1, CBIOS_CRTC_HIGH_INDEX(1)) << 8,
              1920u);
}

// The boot adapter's context comes up with the display the power-on self
// test lit on IGA1 and powered on: a panel whose lid is open, else the
// analogue monitor, else the first connected output; nothing without a
// connected monitor or on an adapter that is not the boot one.
TEST_F(BiosWithMonitors, TheBootAdapterComesUpWithItsBootDisplayLit)
{
    // Brings the context down and up again as a restart would. The monitors belong to the adapter,
    // so their plug, lid and power states carry over from one init to the next.
    auto reinit = [this](ULONG legacyVga) {
        ASSERT_EQ(CBiosUnload(Ctx()), CBIOS_SUCCESS);
        context.assign(size, 0);
        info.BiosImage = image.data();
        info.LegacyVga = legacyVga;
        ASSERT_EQ(CBiosInit(Ctx(), &info), CBIOS_SUCCESS);
    };
    // Returns the devices on IGA1, which arrive in ECX, and insists that EDX, the devices on IGA2,
    // is empty.
    auto lit = [this]() {
        QxgmInt10Registers r = {};
        r.Eax = 0x4F91;
        EXPECT_EQ(CBiosInt10(Ctx(), &r), CBIOS_SUCCESS);
        EXPECT_EQ(r.Edx, 0u) << "nothing on IGA2";
        return r.Ecx;
    };
    EXPECT_EQ(lit(), 0u) << "not the boot adapter";
    // Puts the three outputs in a state other than 0, so that the one init powers on stands out.
    for (ULONG device : {0x1u, 0x2u, 0x1000u})
        monitors->SetPowerState(device, 4);
    reinit(1);
    EXPECT_EQ(lit(), 0x2u) << "the panel first";
    EXPECT_EQ(monitors->At(0x2)->powerState, 0u);
    EXPECT_EQ(monitors->At(0x1)->powerState, 4u) << "only the boot display is lit";
    monitors->SetLidOpen(false);
    reinit(1);
    EXPECT_EQ(lit(), 0x1u) << "a closed lid: the analogue monitor";
    EXPECT_EQ(monitors->At(0x1)->powerState, 0u);
    monitors->Unplug(0x1);
    reinit(1);
    EXPECT_EQ(lit(), 0x1000u) << "then the first connected output";
    monitors->Unplug(0x1000);
    reinit(1);
    // The panel is still attached, but with its lid closed it does not count as a boot display.
    EXPECT_EQ(lit(), 0u) << "no monitor connected";
}

TEST_F(BiosWithMonitors, Int10DisplayFunctionsAnswerFromTheOutputs)
{
    // Expects the call itself to succeed, even for functions that fail, and leaves AX for the
    // caller to check.
    auto call = [this](ULONG ax, ULONG bx, ULONG cx = 0, ULONG dx = 0) {
        QxgmInt10Registers r = {};
        r.Eax = ax;
        r.Ebx = bx;
        r.Ecx = cx;
        r.Edx = dx;
        EXPECT_EQ(CBiosInt10(Ctx(), &r), CBIOS_SUCCESS);
        return r;
    };
    QxgmInt10Registers r = call(0x4F14, 0x0004);
    EXPECT_EQ(r.Eax & 0xFFFF, 0x004Fu);
    // The attached devices OR'ed together: 0x1, 0x2 and 0x1000. The panel counts although it has
    // no DDC.
    EXPECT_EQ(r.Ecx, 0x1003u);
    r = call(0x4F98, 0, 11); // device number 11: HDMI1
    EXPECT_EQ(r.Eax & 0xFFFF, 0x004Fu);
    EXPECT_EQ(r.Ebx, CBIOS_MONITOR_HDMI);
    // The hot-plug port is in the upper half and the DDC port in the lower. An output without a
    // hot-plug port shows 0xFF there, as the panel does below.
    EXPECT_EQ(r.Edx, 0x30001u) << "hot-plug port 3, DDC port 1";
    EXPECT_EQ(r.Edi, 1024u << 16 | 768);
    r = call(0x4F98, 0, 2); // the panel: no hot-plug port, no EDID
    EXPECT_EQ(r.Edx, 0xFF0002u);
    EXPECT_EQ(r.Edi, 0u);
    EXPECT_EQ(call(0x4F98, 0, 9).Eax & 0xFFFF, 0x014Fu) << "nothing on DVI3";

    // ECX names the devices for IGA1 and EDX those for IGA2, and the query that follows returns
    // them in the same registers.
    call(0x4F90, 0, 0x1, 0x1000);
    r = call(0x4F91, 0);
    EXPECT_EQ(r.Ecx, 0x1u);
    EXPECT_EQ(r.Edx, 0x1000u);
    // Function 0x4F61 moves the device to power state 4 and 0x4F60 brings it back to 0. The state
    // is checked on the monitor itself and through the library's own query.
    call(0x4F61, 1, 0x1000);
    EXPECT_EQ(monitors->At(0x1000)->powerState, 4u);
    ULONG state = 9;
    ASSERT_EQ(CBiosGetDisplayDevicePowerState(Ctx(), 0x1000, &state), CBIOS_SUCCESS);
    EXPECT_EQ(state, 4u);
    call(0x4F60, 1, 0x1000);
    EXPECT_EQ(monitors->At(0x1000)->powerState, 0u);

    // Scripts override the built-in answers.
    QxgmInt10Registers scripted = {};
    scripted.Ecx = 0x20;
    simbios::ScriptInt10Answer(0x4F14, 0x0004, scripted);
    // Device 0x20 is not attached in this test, so this value cannot have come from the built-in
    // answer.
    EXPECT_EQ(call(0x4F14, 0x0004).Ecx, 0x20u);
}

} // namespace
