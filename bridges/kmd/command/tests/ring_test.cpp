// The command ring, the command port and the packet vocabulary, driven on a
// started adapter and checked on what the simulated command engine executed.
#include <cstring>
#include <vector>

#include "command/devices.h"
#include "command/packets.h"
#include "command/ring.h"
#include "core/tests/kmd_fixture.h"
#include "services/services.h"
#include "sim/clock.h"
#include "sim/command_engine.h"
#include "sim/debug_capture.h"

namespace
{

using simhw::CommandEngine;
using simhw::ExecutedPacket;
using simhw::PacketKind;
using simhw::PacketSource;

// Puts a command ring in place by hand on a started adapter, writes packets through the driver's
// reserve, put and advance calls, and compares them with what the simulated engine executed.
// StartRing() must run first in a ring test, since it sets up the memory, the header table and the
// GPU addresses that the helpers use. Emit() and MoveWriteTo() then bring the write offset to the
// place a test needs. Hold() and Release() on the engine decide when work is consumed, and the
// simulated clock measures the waits. The last tests need no engine and compare header words with
// literal values.
constexpr ULONG kLocalRingOffset = 0x200000; // family 14: the ring in local memory
// The page directly below the ring, so that one mapping can cover both.
constexpr ULONG kLocalFenceOffset = kLocalRingOffset - 0x1000;
constexpr ULONG kSystemBytes = QXGM_RING_SIZE + 3 * 0x1000; // ring, read-back, fence, DMA buffer
constexpr ULONG kApertureRing = 0x04000000;                 // other families: GPU address of the ring

// A started adapter whose engine and ring are in place: the ring lives where
// the family puts it (local memory on family 14, system memory elsewhere),
// with a fence page and, on other families, the read-back page.
class RingTest : public KmdTest
{
  protected:
    // Starts the adapter first and then replaces its family and ring fields, so whatever depends
    // on the family, such as the header table, has to be built after that.
    void StartRing(ULONG family)
    {
        Load();
        simdxgk::AdapterSetup setup;
        setup.commandEngine = true;
        index_ = Add(setup);
        hardware_ = simdxgk::Hardware(index_);
        engine_ = CommandEngine::Of(*hardware_);
        ASSERT_NE(engine_, nullptr);
        ASSERT_EQ(simdxgk::StartAdapter(index_), STATUS_SUCCESS);
        adapter_ = Context(index_);
        adapter_->Hw.ChipFamily = family;
        adapter_->Ring.RingSize = QXGM_RING_SIZE;
        if (family == 14) {
            PHYSICAL_ADDRESS physical;
            physical.QuadPart = (LONGLONG)(adapter_->Hw.FrameBufferPhysical + kLocalFenceOffset);
            // One mapping of a fence page followed by the ring: the CPU address of the ring is
            // local_ + 0x1000, matching 0x1FF000 + 0x1000 = 0x200000 on the GPU side.
            local_ = static_cast<PUCHAR>(QxgmMapIoSpace(physical, QXGM_RING_SIZE + 0x1000, MmWriteCombined));
            ASSERT_NE(local_, nullptr);
            fence_ = reinterpret_cast<PULONG>(local_);
            fenceGpu_ = kLocalFenceOffset;
            adapter_->Ring.RingBase = reinterpret_cast<PULONG>(local_ + 0x1000);
            adapter_->Ring.RingGpuAddress = kLocalRingOffset;
            // The DMA buffer stays in system memory.
            system_ = static_cast<PUCHAR>(Contiguous(0x1000));
            dma_ = reinterpret_cast<PULONG>(system_);
            dmaGpu_ = Physical(system_);
        } else {
            // One block holds the ring, then the read-back page, the fence page and the DMA buffer
            // page, in this order; the offsets below depend on it.
            system_ = static_cast<PUCHAR>(Contiguous(kSystemBytes));
            adapter_->Ring.RingBase = reinterpret_cast<PULONG>(system_);
            // The ring is seen through the aperture, which maps one page at a time.
            adapter_->Ring.RingGpuAddress = kApertureRing;
            PUCHAR ring = system_;
            // Maps ring addresses back to the block and refuses an access outside the ring or
            // across a page. Eight bytes at page offset 0xFFC give 0xFFC + 8 > 0x1000 and fail, so
            // the engine has to fetch page by page.
            engine_->SetTranslator([ring](uint64_t gpu, uint32_t bytes) -> uint8_t * {
                if (gpu < kApertureRing || gpu - kApertureRing >= QXGM_RING_SIZE ||
                    (gpu & 0xFFF) + bytes > 0x1000)
                    return nullptr;
                return ring + (gpu - kApertureRing);
            });
            adapter_->Engine.ReadBackPage.Cpu = reinterpret_cast<PULONG>(system_ + QXGM_RING_SIZE);
            adapter_->Engine.ReadBackPage.Gpu = Physical(system_ + QXGM_RING_SIZE);
            fence_ = reinterpret_cast<PULONG>(system_ + QXGM_RING_SIZE + 0x1000);
            fenceGpu_ = Physical(fence_);
            dma_ = reinterpret_cast<PULONG>(system_ + QXGM_RING_SIZE + 0x2000);
            dmaGpu_ = Physical(dma_);
        }
        // Before the ring is used: the packets the tests write take their headers from this table.
        QxgmBuildHeaderTable(adapter_);
        if (family == 14)
            QxgmRingReset(adapter_);
        else
            QxgmRingStart(adapter_);
    }

    void TearDown() override
    {
        // The pointers are null if StartRing() stopped early. The mapping is released with the
        // size it was made with.
        if (local_)
            QxgmUnmapIoSpace(local_, QXGM_RING_SIZE + 0x1000);
        // Freeing needs the adapter, so it comes before the base class takes the adapter down.
        if (system_)
            QxgmFreeContiguous(adapter_, system_, systemBytes_, 0);
        KmdTest::TearDown();
    }

    // Remembers the size for TearDown(), which frees one block, so a test can call this once. The
    // memory is zeroed, and tests count on it: the fence reads 0 until the engine writes it.
    PVOID Contiguous(ULONG bytes)
    {
        PHYSICAL_ADDRESS low, high, boundary;
        low.QuadPart = 0;
        // Keeps the block below 4 GB, because Physical() cuts the address to a ULONG and the
        // packets carry it in one dword.
        high.QuadPart = 0xFFFFFFFF;
        boundary.QuadPart = 0;
        systemBytes_ = bytes;
        PVOID block = QxgmAllocateContiguous(adapter_, bytes, low, high, boundary, 0);
        EXPECT_NE(block, nullptr);
        if (block)
            std::memset(block, 0, bytes);
        return block;
    }

    static ULONG Physical(PVOID address) { return (ULONG)QxgmGetPhysicalAddress(address).QuadPart; }

    // Pointer subtraction counts dwords; the ring offsets in registers and packets are bytes.
    ULONG Offset(PULONG at) const { return (ULONG)(at - adapter_->Ring.RingBase) * 4; }
    ULONG WriteOffset() const { return Offset(adapter_->Ring.RingWrite); }

    // Writes one packet sequence of 'dwords' dwords: a skip over the body,
    // then the memory write that reports the consumed offset on families
    // without ring registers. Announced.
    void Emit(ULONG dwords)
    {
        QxgmPacketWriter w;
        ASSERT_TRUE(QxgmRingReserve(adapter_, dwords, &w));
        // Taken from the writer and not from the earlier write offset: a reservation that wraps
        // begins at offset 64.
        PULONG at = w.Start;
        // The closing memory write takes four dwords, so dwords must be at least 4; anything less
        // would wrap the unsigned difference. Emit(8) writes a skip header over four dwords, three
        // null dwords and the memory write, while Emit(4) has no skip at all.
        ULONG body = dwords - 4;
        if (body)
            QxgmPut(w, QxgmSkipHeader(body));
        while (QxgmWritten(w) < body)
            QxgmPut(w, QXGM_PACKET_NULL);
        QxgmPut(w, adapter_->Ring.HeaderTable[QXGM_HT_MEMORY_WRITE]);
        // On family 14 the value goes to the third dword of the fence page, where it does not
        // disturb fence_[0], which the tests check.
        QxgmPut(w, adapter_->Hw.ChipFamily == 14 ? fenceGpu_ + 8 : adapter_->Engine.ReadBackPage.Gpu);
        // The offset just behind this sequence, stored once the engine has worked through the skip
        // before it.
        QxgmPut(w, Offset(at + dwords));
        QxgmPut(w, 0);
        ASSERT_TRUE(QxgmRingAdvance(adapter_, &w, 1));
    }

    PULONG ReadBack() const { return static_cast<PULONG>(adapter_->Engine.ReadBackPage.Cpu); }

    // Fills the ring with announced, executed packets until the write offset
    // is 'offset'.
    void MoveWriteTo(ULONG offset)
    {
        // The target has to lie ahead of the write offset and before the ring's end. If the write
        // offset is already past it, the loop does nothing and the last assertion fails.
        while (WriteOffset() < offset) {
            ULONG room = (offset - WriteOffset()) / 4;
            ULONG chunk = room > 0x4000 ? 0x4000 : room;
            ASSERT_GE(chunk, 4u) << "offset must be reachable in steps of 4 dwords or more";
            // A rest of one to three dwords could not be emitted, so this step is shortened to
            // leave exactly four. With room 0x4002, a chunk of 0x4000 would leave 2; 0x3FFE is
            // taken instead.
            if (room - chunk < 4 && room != chunk)
                chunk = room - 4;
            Emit(chunk);
            // Running the engine after each step frees the space again, so a long way does not
            // fill the ring.
            ASSERT_TRUE(engine_->RunUntilIdle());
        }
        ASSERT_EQ(WriteOffset(), offset);
    }

    // Ring packets the engine executed, from 'first' on.
    std::vector<ExecutedPacket> RingPackets(size_t first = 0) const
    {
        // 'first' is an index into the list of packets from every source, taken from
        // ExecutedPackets().size(), and not a count of ring packets.
        std::vector<ExecutedPacket> out;
        const auto &all = engine_->ExecutedPackets();
        for (size_t i = first; i < all.size(); i++)
            if (all[i].source == PacketSource::Ring)
                out.push_back(all[i]);
        return out;
    }

    int index_ = -1;
    simhw::Adapter *hardware_ = nullptr;
    CommandEngine *engine_ = nullptr;
    QxgmAdapter *adapter_ = nullptr;
    PUCHAR local_ = nullptr, system_ = nullptr;
    ULONG systemBytes_ = 0;
    PULONG fence_ = nullptr, dma_ = nullptr;
    ULONG fenceGpu_ = 0, dmaGpu_ = 0;
};

// The parameter is the chip family. The alias below gives the same fixture a second suite name, so
// the header table test can run on more families than the ring tests.
class RingFamilyTest : public RingTest, public ::testing::WithParamInterface<ULONG>
{
};
using HeaderTableEngineTest = RingFamilyTest;

constexpr ULONG kEnd = QXGM_RING_SIZE;

TEST_P(RingFamilyTest, ReservationEndingBeforeTheEndIsServedInPlace)
{
    StartRing(GetParam());
    // Nine dwords are left and eight are reserved, so the sequence ends at kEnd - 4 with one dword
    // unused.
    MoveWriteTo(kEnd - 4 * 9);
    size_t first = engine_->ExecutedPackets().size();
    Emit(8); // ends one dword before the end
    ASSERT_TRUE(engine_->RunUntilIdle());
    auto ring = RingPackets(first);
    ASSERT_FALSE(ring.empty());
    EXPECT_EQ(ring.front().where, kEnd - 4 * 9);
    EXPECT_EQ(WriteOffset(), kEnd - 4);
    EXPECT_TRUE(engine_->Faults().empty());
}

TEST_P(RingFamilyTest, ReservationEndingAtTheEndWrapsToOffset64BehindASkip)
{
    StartRing(GetParam());
    // One dword further than in the previous test: 8 dwords would end at the ring size itself. The
    // driver has to fill these 8 with a skip and start again at 64, behind the 16 dwords at the
    // start of the ring.
    MoveWriteTo(kEnd - 4 * 8);
    size_t first = engine_->ExecutedPackets().size();
    // Drops the register writes of MoveWriteTo(), so the log holds just the announcements of the
    // next Emit().
    hardware_->Log().Clear();
    Emit(8); // would end exactly at the end
    ASSERT_TRUE(engine_->RunUntilIdle());
    auto ring = RingPackets(first);
    ASSERT_GE(ring.size(), 2u);
    EXPECT_EQ(ring[0].where, kEnd - 4 * 8);
    EXPECT_EQ(ring[0].kind, PacketKind::Skip);
    EXPECT_EQ(ring[0].header(), QxgmSkipHeader(8));
    EXPECT_EQ(ring[1].where, 64u);
    // 64 plus 8 dwords of 4 bytes is 96, the second value announced on family 14.
    EXPECT_EQ(WriteOffset(), 64u + 32);
    if (GetParam() == 14) {
        // The skip is announced at once, as offset 64, never as the ring size.
        EXPECT_EQ(hardware_->Log().Writes(simhw::Space::Mmio, QXGM_REG_RING_WRITE),
                  (std::vector<uint32_t>{64, 96}));
    }
    EXPECT_TRUE(engine_->Faults().empty());
}

TEST_P(RingFamilyTest, WrapAfterAnEngineResetWaitsInsteadOfOverwriting)
{
    StartRing(GetParam());
    MoveWriteTo(kEnd - 4 * 8);
    // The engine was reset: its read offset reads 0, below the first packet.
    engine_->Hold();
    if (GetParam() == 14)
        hardware_->Registers().Poke(QXGM_REG_RING_READ, 0);
    else
        ReadBack()[0] = 0;
    // Dword 16 is byte 64, the first packet and the place a wrapped reservation would overwrite.
    const ULONG first = adapter_->Ring.RingBase[16];
    const uint64_t start = sim::ClockNow();
    sim::debug::Clear();
    QxgmPacketWriter w;
    EXPECT_FALSE(QxgmRingReserve(adapter_, 8, &w));
    QxgmPut(w, 0x12345678); // the refused writer takes nothing
    EXPECT_TRUE(w.Overrun);
    EXPECT_TRUE(adapter_->Ring.RingHung);
    EXPECT_TRUE(sim::debug::Contains("QxgmRingReserve: the engine stopped"));
    // The wait must last the whole limit, yet stay under twice the limit, so one refused
    // reservation does not wait through several rounds.
    const uint64_t waited = sim::ClockNow() - start;
    EXPECT_GE(waited, (uint64_t)QXGM_RING_WAIT_LIMIT);
    EXPECT_LT(waited, (uint64_t)QXGM_RING_WAIT_LIMIT * 2);
    // Nothing was written: no skip at the end, the unread packets at 64 intact.
    EXPECT_EQ(adapter_->Ring.RingBase[16], first);
    // Where the skip would have gone, 8 dwords before the end. It still reads zero, because no
    // packet has reached this part of the ring since it was cleared.
    EXPECT_EQ(adapter_->Ring.RingBase[QXGM_RING_SIZE / 4 - 8], 0u);
    EXPECT_EQ(WriteOffset(), kEnd - 4 * 8);
}

TEST_P(RingFamilyTest, HandWrittenStreamRunsWithTheClockAndWritesItsFence)
{
    StartRing(GetParam());
    const ULONG family = GetParam();
    // Command interrupt on (engine control bit 24), through the port.
    const ULONG control[4] = {QxgmRegisterHeader(1, 0, 0x90 >> 2), 0x01000000, 0, 0};
    QxgmWaitPortSpace(adapter_, 4);
    QxgmPortWrite(adapter_, control, 4);
    // A DMA buffer: a register write and the first fence value.
    dma_[0] = MakeRegisterPacketHeader(1, 2, 26, 4);
    dma_[1] = 0x11111111;
    dma_[2] = 0x22222222;
    dma_[3] = adapter_->Ring.HeaderTable[QXGM_HT_MEMORY_WRITE] & ~QXGM_PACKET_MEMORY_WRITE_EARLY;
    dma_[4] = fenceGpu_;
    dma_[5] = 0x0000AAAA;
    dma_[6] = 0;

    // Held while the ring is filled, to show that announced work waits for the engine and that the
    // fence does not change before the release.
    engine_->Hold();
    QxgmPacketWriter w;
    ASSERT_TRUE(QxgmRingReserve(adapter_, 24, &w));
    PULONG at = w.Start;
    QxgmPut(w, QxgmIndirectHeader(7));
    QxgmPut(w, dmaGpu_);
    QxgmPut(w, adapter_->Ring.HeaderTable[QXGM_HT_OPEN_FENCE]);
    // Family 14 uses two sync tokens with phases 0 and 1, the others two unit flushes of five
    // dwords each. Up to the close this makes 10 dwords on family 14 and 18 elsewhere.
    if (family == 14) {
        QxgmPut(w, QxgmSyncToken(2, 0, 1));
        QxgmPut(w, QxgmSyncToken(2, 1, 1));
    } else {
        QxgmEmitUnitFlush(adapter_, w, 22);
        QxgmEmitUnitFlush(adapter_, w, 2);
    }
    QxgmPut(w, adapter_->Ring.HeaderTable[QXGM_HT_MEMORY_WRITE]);
    QxgmPut(w, fenceGpu_);
    QxgmPut(w, 0x0000BBBB);
    QxgmPut(w, 0);
    QxgmPut(w, adapter_->Ring.HeaderTable[QXGM_HT_CLOSE]);
    ULONG used = QxgmWritten(w);
    // The skip header counts itself, so it covers the 14 or 6 dwords left of the 24, and the loop
    // fills them with nulls. The reservation is then used up completely.
    if (used < 24)
        QxgmPut(w, QxgmSkipHeader(24 - used));
    while (QxgmWritten(w) < 24)
        QxgmPut(w, QXGM_PACKET_NULL);
    ASSERT_TRUE(QxgmRingAdvance(adapter_, &w, 1));

    // Held: the work stays pending.
    sim::ClockAdvance(10000);
    EXPECT_EQ(fence_[0], 0u);
    EXPECT_FALSE(engine_->Idle());

    hardware_->Log().Clear();
    engine_->Release();
    sim::ClockAdvance(10);
    // The DMA buffer had stored 0xAAAA in the same dword, so 0xBBBB shows that the ring's own
    // write came after it.
    EXPECT_EQ(fence_[0], 0x0000BBBBu);
    EXPECT_TRUE(engine_->Idle());
    // Block 26 at 1024 bytes per block, register index 4 at 4 bytes each, so the first value sits
    // at byte 16 of the block and the second at 20. The second is read through the register window
    // at 0x30000.
    EXPECT_EQ(engine_->EngineRegister(26 * 1024 + 16), 0x11111111u);
    EXPECT_EQ(hardware_->Registers().Peek(0x30000 + 26 * 1024 + 20), 0x22222222u);
    EXPECT_NE(hardware_->PendingPrimary() & simhw::kCommandDoneStatus, 0u);
    if (family == 14) {
        // The engine has consumed the full 24 dwords, the skipped tail included.
        EXPECT_EQ(hardware_->Registers().Peek(QXGM_REG_RING_READ), Offset(at) + 24 * 4);
    }

    // The indirect buffer ran between the call and the fence section.
    auto indirect = engine_->Executed(PacketKind::Indirect);
    ASSERT_EQ(indirect.size(), 1u);
    EXPECT_EQ(indirect[0].words, (std::vector<uint32_t>{QxgmIndirectHeader(7), dmaGpu_}));
    auto writes = engine_->Executed(PacketKind::MemoryWrite);
    ASSERT_GE(writes.size(), 2u);
    // The last two memory writes are the one in the DMA buffer and then the one in the ring.
    EXPECT_EQ(writes[writes.size() - 2].source, PacketSource::Indirect);
    EXPECT_EQ(writes[writes.size() - 2].where, dmaGpu_ + 12);
    EXPECT_EQ(writes.back().words, (std::vector<uint32_t>{adapter_->Ring.HeaderTable[QXGM_HT_MEMORY_WRITE],
                                                          fenceGpu_, 0x0000BBBB, 0}));
    EXPECT_TRUE(engine_->Faults().empty());
}

TEST_P(HeaderTableEngineTest, EveryEntryRunsThroughTheEngine)
{
    StartRing(GetParam());
    const ULONG family = GetParam();
    const ULONG *table = adapter_->Ring.HeaderTable;
    // Operands each entry carries where the writers use it.
    auto operands = [family](ULONG entry) -> std::vector<ULONG> {
        switch (entry) {
        case 16:
        case 19:
        case 21:
            return {0x00120000};
        case 17:
            // Other families: the 0x25000003 form carries a value and its mask.
            return family == 14 ? std::vector<ULONG>{0x00120000} : std::vector<ULONG>{0x00120000, 0};
        case 18:
            return family == 14 ? std::vector<ULONG>{0x00124000} : std::vector<ULONG>{};
        default:
            return {};
        }
    };
    std::vector<ULONG> stream, headers;
    for (ULONG i = 0; i < QXGM_HEADER_TABLE_ENTRIES; i++) {
        // Left out here and appended with its operands at the end, so that the fence value 0x44
        // proves the stream ran to its last packet.
        if (i == QXGM_HT_MEMORY_WRITE)
            continue;
        // Entries up to 39 form blocks of five on these families. All five dwords go into the
        // stream, but the two counters are operands, so a block adds three expected headers. On
        // family 14 the same entries are zero and run as null packets, one header each.
        if (family != 14 && i >= QXGM_HT_UNIT22_FLUSH && i < 40) {
            // The flush blocks: header, counter, unit dword, counter, flush word.
            if ((i - QXGM_HT_UNIT22_FLUSH) % 5 == 0) {
                headers.push_back(table[i]);
                headers.push_back(table[i + 2]);
                headers.push_back(table[i + 4]);
            }
            stream.push_back(table[i]);
            continue;
        }
        headers.push_back(table[i]);
        stream.push_back(table[i]);
        for (ULONG word : operands(i))
            stream.push_back(word);
    }
    for (ULONG word : {table[QXGM_HT_MEMORY_WRITE], fenceGpu_, (ULONG)0x44, (ULONG)0})
        stream.push_back(word);
    headers.push_back(table[QXGM_HT_MEMORY_WRITE]);

    size_t first = engine_->ExecutedPackets().size();
    ULONG dwords = (ULONG)stream.size();
    QxgmPacketWriter w;
    // One reservation of exactly the stream's size keeps the packets next to each other, with no
    // wrap between a header and its operands.
    ASSERT_TRUE(QxgmRingReserve(adapter_, dwords, &w));
    for (ULONG word : stream)
        QxgmPut(w, word);
    ASSERT_TRUE(QxgmRingAdvance(adapter_, &w, 1));
    ASSERT_TRUE(engine_->RunUntilIdle());
    EXPECT_TRUE(engine_->Faults().empty());
    std::vector<ULONG> executed;
    for (const ExecutedPacket &p : RingPackets(first))
        executed.push_back(p.header());
    // Compares order as well as content: an entry that is skipped, swapped or split shifts
    // everything behind it.
    EXPECT_EQ(executed, headers);
    EXPECT_EQ(fence_[0], 0x44u);
}

// A writer that puts more dwords than it reserved never writes past its
// reservation, and the advance refuses it: the test build stops at the
// broken invariant, a release build logs it and leaves the ring as it was.
TEST_P(RingFamilyTest, WriterPastItsReservationIsCaughtAndNeverWritesPastIt)
{
    StartRing(GetParam());
    // Read only in the branch for release builds, hence the attribute; a debug build would warn
    // about an unused variable.
    [[maybe_unused]] const ULONG before = WriteOffset();
    [[maybe_unused]] const ULONG freeBefore = adapter_->Ring.RingFreeDwords;
    QxgmPacketWriter w;
    ASSERT_TRUE(QxgmRingReserve(adapter_, 8, &w));
    // The first dword behind the reservation gets a marker through a direct write, so a ninth
    // dword that lands there can be seen.
    PULONG past = w.Start + 8;
    *past = 0xA5A5A5A5;
    for (ULONG i = 0; i < 9; i++)
        QxgmPut(w, QXGM_PACKET_NULL);
    EXPECT_TRUE(w.Overrun);
    EXPECT_EQ(QxgmWritten(w), 8u);
    EXPECT_EQ(*past, 0xA5A5A5A5u) << "the ninth dword is dropped, not written";
#ifndef NDEBUG
    // The statement runs in a child process, so the assertion that ends it leaves this test and
    // its ring alone.
    EXPECT_DEATH(QxgmRingAdvance(adapter_, &w, 1), "Assertion failed: inside");
#else
    sim::debug::Clear();
    EXPECT_FALSE(QxgmRingAdvance(adapter_, &w, 1));
    EXPECT_TRUE(sim::debug::Contains("ring writer: wrote past its reservation of 8 dwords, refused"));
    EXPECT_EQ(WriteOffset(), before) << "nothing accounted";
    EXPECT_EQ(adapter_->Ring.RingFreeDwords, freeBefore);
#endif
}

// Only the ring's open reservation advances it: a writer kept from an
// earlier reservation is refused like an overrun.
TEST_P(RingFamilyTest, StaleWriterDoesNotAdvanceTheRing)
{
    StartRing(GetParam());
    Emit(8);
    QxgmPacketWriter stale;
    ASSERT_TRUE(QxgmRingReserve(adapter_, 8, &stale));
    for (ULONG i = 0; i < 8; i++)
        QxgmPut(stale, QXGM_PACKET_NULL);
    // This spends the reservation. The writer object still holds its pointers, and the rest of the
    // test tries to use them once more.
    ASSERT_TRUE(QxgmRingAdvance(adapter_, &stale, 1));
    [[maybe_unused]] const ULONG before = WriteOffset();
    // The refill stays within the 8 dwords, so the refusal cannot come from the overrun check.
    stale.Cursor = stale.Start; // written again, but its reservation is spent
    for (ULONG i = 0; i < 8; i++)
        QxgmPut(stale, QXGM_PACKET_NULL);
#ifndef NDEBUG
    EXPECT_DEATH(QxgmRingAdvance(adapter_, &stale, 1), "Assertion failed: ours");
#else
    EXPECT_FALSE(QxgmRingAdvance(adapter_, &stale, 1));
    EXPECT_EQ(WriteOffset(), before);
#endif
}

TEST_P(RingFamilyTest, UnitFlushCounterNeverCarriesZero)
{
    StartRing(GetParam());
    adapter_->Ring.UnitFlushCounter = 0; // as after power-on
    QxgmPacketWriter w;
    // Three flushes of five dwords and one null dword.
    ASSERT_TRUE(QxgmRingReserve(adapter_, 16, &w));
    QxgmEmitUnitFlush(adapter_, w, 22);
    // The second flush carries 0xFFFFFFFF; adding one gives 0, which must be passed over, so the
    // third carries 1 again, like the first after a start from 0.
    adapter_->Ring.UnitFlushCounter = 0xFFFFFFFF;
    QxgmEmitUnitFlush(adapter_, w, 2);
    QxgmEmitUnitFlush(adapter_, w, 29);
    ASSERT_EQ(QxgmWritten(w), 15u);
    QxgmPut(w, QXGM_PACKET_NULL);
    ASSERT_TRUE(QxgmRingAdvance(adapter_, &w, 1));
    ASSERT_TRUE(engine_->RunUntilIdle());
    std::vector<std::vector<uint32_t>> units;
    // Every flush contributes two unit packets with the same counter, the common 0x55000008 first
    // and then the dword of the unit itself.
    for (const ExecutedPacket &p : engine_->Executed(PacketKind::Unit))
        units.push_back(p.words);
    EXPECT_EQ(units, (std::vector<std::vector<uint32_t>>{{0x55000008, 1},
                                                         {0x55360004, 1},
                                                         {0x55000008, 0xFFFFFFFF},
                                                         {0x55220004, 0xFFFFFFFF},
                                                         {0x55000008, 1},
                                                         {0x551D0004, 1}}));
    EXPECT_EQ(engine_->Executed(PacketKind::Flush).size(), 3u);
    EXPECT_TRUE(engine_->Faults().empty());
}

TEST_F(RingTest, Family14ResetProgramsTheRingRegistersInOrder)
{
    StartRing(14);
    adapter_->Ring.RingBase[100] = 0x12345678; // stale content is cleared
    hardware_->Log().Clear();
    QxgmRingReset(adapter_);
    // Collected as a sequence, because the order of the register writes is part of the
    // expectation: the ring base with its two low bits set comes last. Writes to other spaces are
    // left out.
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const simhw::Access &access : hardware_->Log().Entries())
        if (access.space == simhw::Space::Mmio && access.op == simhw::Op::Write)
            writes.push_back({access.offset, access.value});
    EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x300E4, 2},
                                                                  {0x30048, 64},
                                                                  {0x3004C, 64},
                                                                  {0x30050, 0x40000},
                                                                  {0x30054, kLocalRingOffset | 3}}));
    // The first three dwords of the ring repeat the offsets and the value that went to the
    // registers.
    EXPECT_EQ(adapter_->Ring.RingBase[0], 64u);
    EXPECT_EQ(adapter_->Ring.RingBase[1], 64u);
    EXPECT_EQ(adapter_->Ring.RingBase[2], 0x40000u);
    EXPECT_EQ(adapter_->Ring.RingBase[100], 0u);
    EXPECT_EQ(WriteOffset(), 64u);
    // The 16 dwords before offset 64 are not available for packets.
    EXPECT_EQ(adapter_->Ring.RingFreeDwords, QXGM_RING_SIZE / 4 - 16);
    EXPECT_TRUE(engine_->RingRunning());
    EXPECT_EQ(engine_->RingGpuBase(), kLocalRingOffset);
    EXPECT_EQ(engine_->RingSize(), QXGM_RING_SIZE);
    EXPECT_EQ(engine_->ReadOffset(), 64u);
    // Family 14 takes its ring commands through the registers: the port stays silent.
    EXPECT_TRUE(hardware_->Log().Writes(simhw::Space::Mmio, QXGM_PORT_OFFSET).empty());
    EXPECT_TRUE(QxgmWaitPortSpace(adapter_, 1000));
}

TEST_F(RingTest, RingStartThroughThePortRunsSixteenNullDwords)
{
    StartRing(13);
    ASSERT_TRUE(engine_->RunUntilIdle());
    auto starts = engine_->Executed(PacketKind::RingStart);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].source, PacketSource::Port);
    // The start packet carries the GPU address of the ring, here the aperture address and not the
    // physical one.
    EXPECT_EQ(starts[0].words, (std::vector<uint32_t>{0x2C000000, adapter_->Ring.RingGpuAddress, 0, 0}));
    auto ring = RingPackets();
    ASSERT_EQ(ring.size(), 16u);
    // The nulls cover offsets 64 to 124, so the write offset in dword 0 is 64 + 16 * 4 = 128.
    for (ULONG i = 0; i < 16; i++) {
        EXPECT_EQ(ring[i].kind, PacketKind::Null);
        EXPECT_EQ(ring[i].where, 64 + 4 * i);
    }
    EXPECT_EQ(adapter_->Ring.RingBase[0], 128u);
    EXPECT_EQ(adapter_->Ring.RingBase[1], 64u);
    EXPECT_EQ(adapter_->Ring.RingBase[2] & 0x83FFF000, 0x40000u);
    EXPECT_EQ(engine_->ReadOffset(), 128u);
    // 16 dwords at the start of the ring plus the 16 nulls just announced.
    EXPECT_EQ(adapter_->Ring.RingFreeDwords, QXGM_RING_SIZE / 4 - 32);
    // A request that can never fit is refused at once, without waiting.
    const uint64_t before = sim::ClockNow();
    QxgmPacketWriter never;
    // This is everything behind the first 16 dwords, and a reservation may not end at the ring's
    // end, so it could not be met even with an idle engine.
    EXPECT_FALSE(QxgmRingReserve(adapter_, QXGM_RING_SIZE / 4 - 16, &never));
    EXPECT_LT(sim::ClockNow() - before, 100u);

    // An announcement is one register write of engine register 0xC8 through the port.
    Emit(8);
    ASSERT_TRUE(engine_->RunUntilIdle());
    auto announce = engine_->Executed(PacketKind::RegisterWrite);
    ASSERT_EQ(announce.size(), 1u);
    EXPECT_EQ(announce[0].source, PacketSource::Port);
    // The value is the new write offset, 128 plus the 32 bytes of Emit(8).
    EXPECT_EQ(announce[0].words, (std::vector<uint32_t>{0x240000C8, 128 + 32}));
    // Stored by the memory write at the end of Emit(), which is how the consumed offset becomes
    // known on families without ring registers.
    EXPECT_EQ(ReadBack()[0], 128u + 32);
    EXPECT_TRUE(engine_->Faults().empty());
}

TEST_F(RingTest, PortWaitGivesUpWhenTheEngineMakesNoProgress)
{
    StartRing(13);
    ASSERT_TRUE(engine_->RunUntilIdle());
    engine_->Hold();
    std::vector<ULONG> nulls(600, QXGM_PACKET_NULL);
    // The driver's own count of free slots is set by hand, so all 600 dwords go out without a
    // wait; the write uses the count up to exactly 0, and the next wait has to look at the
    // hardware.
    adapter_->Ring.PortFreeSlots = 600;
    QxgmPortWrite(adapter_, nulls.data(), (ULONG)nulls.size());
    EXPECT_EQ(adapter_->Ring.PortFreeSlots, 0u);
    // Recording stays off while the driver polls, which would otherwise add log entries for the
    // whole wait.
    hardware_->Log().SetEnabled(false);
    sim::debug::Clear();
    EXPECT_FALSE(QxgmWaitPortSpace(adapter_, 4));
    EXPECT_TRUE(sim::debug::Contains("QxgmWaitPortSpace: command port stalled"));

    // Released, the engine drains the FIFO while the driver polls.
    engine_->Release();
    EXPECT_TRUE(QxgmWaitPortSpace(adapter_, 400));
    EXPECT_GE(adapter_->Ring.PortFreeSlots, 400u);
    // The wait for 512 slots comes back with nothing left in the port, as the next check confirms.
    QxgmWaitPortSpace(adapter_, 512);
    EXPECT_EQ(engine_->PortPending(), 0u);
    EXPECT_TRUE(engine_->Faults().empty());
}

TEST_F(RingTest, PortWaitIsBoundedInTimeWhileTheFifoLevelKeepsChanging)
{
    StartRing(13);
    ASSERT_TRUE(engine_->RunUntilIdle());
    engine_->Hold();
    // No slots on the driver's side, so the wait must read the status register and reach the hook.
    adapter_->Ring.PortFreeSlots = 0;
    // A FIFO that reports a different, always full level on every read (each
    // read taking a millisecond): the stall guard never counts, the clock runs.
    unsigned reads = 0;
    hardware_->Registers().SetReadHook(QXGM_REG_PORT_STATUS, [&reads](uint32_t, uint32_t) {
        // 10000 clock units are the millisecond mentioned above, so the limit is reached after
        // QXGM_RING_WAIT_LIMIT / 10000 reads.
        sim::ClockAdvance(10000);
        // A safety net for the test itself: the FIFO drains after many reads.
        return ++reads > 100000 ? 0u : (reads & 1 ? 0xFFu : 0xFEu) << 24;
    });
    hardware_->Log().SetEnabled(false);
    sim::debug::Clear();
    const uint64_t before = sim::ClockNow();
    EXPECT_FALSE(QxgmWaitPortSpace(adapter_, 4));
    // The driver gave up on its own, before the hook would have reported an empty FIFO.
    EXPECT_LT(reads, 100000u);
    EXPECT_GE(sim::ClockNow() - before, static_cast<uint64_t>(QXGM_RING_WAIT_LIMIT));
    // The allowance of 100000 units equals ten reads, enough for the polls around the limit.
    EXPECT_LT(sim::ClockNow() - before, static_cast<uint64_t>(QXGM_RING_WAIT_LIMIT) + 100000);
    EXPECT_TRUE(sim::debug::Contains("QxgmWaitPortSpace: command port stalled"));
    // The hook refers to the local variable reads, so it must be gone before this function
    // returns.
    hardware_->Registers().ClearBehaviour(QXGM_REG_PORT_STATUS);
}

// The two values stand for the two ways StartRing() sets up the ring: registers on 14, port and
// read-back page on 13.
INSTANTIATE_TEST_SUITE_P(Families, RingFamilyTest, ::testing::Values(14u, 13u),
                         [](const auto &testInfo) { return "Family" + std::to_string(testInfo.param); });
INSTANTIATE_TEST_SUITE_P(Families, HeaderTableEngineTest, ::testing::Values(9u, 11u, 12u, 13u, 14u, 16u, 17u),
                         [](const auto &testInfo) { return "Family" + std::to_string(testInfo.param); });

struct TableCase {
    ULONG family;
    std::vector<ULONG> table;
};

std::vector<ULONG> Family14Table()
{
    std::vector<ULONG> t = {0x5400280E, 0x54003406, 0x54001408, 0x54001804, 0x54001802,
                            0x54001803, 0x54001808, 0x54001C04, 0x54001C02, 0x54001C03,
                            0x54005803, 0x54000802, 0x54000801, 0x54002C01, 0x34000002,
                            0x34000000, 0x29000000, 0x29800000, 0x24207402, 0x4D837404,
                            0,          0x4D010000, 0x54000810, 0x18000080, 0x18000100};
    // The list above fills entries 0 to 24. The rest are zero up to entry 44, which is set
    // separately.
    t.resize(45, 0);
    t[44] = 0x4200D801;
    return t;
}

// Starts from the family 14 table and replaces the entries that differ; entries not named here
// must be equal on both.
std::vector<ULONG> OtherFamiliesTable()
{
    std::vector<ULONG> t = Family14Table();
    t[16] = 0x28008000;
    t[17] = 0x25000003;
    t[18] = 0;
    t[19] = 0x4C977400;
    // Three flush blocks for entries 25 to 39, each a counter packet, a unit packet and a flush
    // word. The counters hold 1 in the table.
    const ULONG blocks[15] = {0x55000008, 1, 0x55360004, 1, 0x18040000,
                              0x55000008, 1, 0x55220004, 1, 0x18040000,
                              0x55000008, 1, 0x553D0004, 1, 0x18040000};
    for (ULONG i = 0; i < 15; i++)
        t[25 + i] = blocks[i];
    t[40] = 0x43205800;
    t[44] = 0x43008001;
    return t;
}

class HeaderTableTest : public ::testing::TestWithParam<ULONG>
{
};

TEST_P(HeaderTableTest, HoldsTheFamilysWords)
{
    QxgmAdapter adapter = {};
    adapter.Hw.ChipFamily = GetParam();
    // With this fill, an entry that the builder forgets shows up as 0xCDCDCDCD, even where the
    // expected word is zero.
    for (ULONG &word : adapter.Ring.HeaderTable)
        word = 0xCDCDCDCD; // a rebuild leaves nothing of the previous table
    QxgmBuildHeaderTable(&adapter);
    std::vector<ULONG> table(adapter.Ring.HeaderTable, adapter.Ring.HeaderTable + QXGM_HEADER_TABLE_ENTRIES);
    // Families 9, 11, 12, 13, 16 and 17 share one table; 14 is the exception.
    EXPECT_EQ(table, GetParam() == 14 ? Family14Table() : OtherFamiliesTable());
}

INSTANTIATE_TEST_SUITE_P(Families, HeaderTableTest, ::testing::Values(9u, 11u, 12u, 13u, 14u, 16u, 17u),
                         [](const auto &testInfo) { return "Family" + std::to_string(testInfo.param); });

// Expected words are literals, so the builders are not checked against themselves.
// QxgmRegisterHeader(2, 33, 0x169) traced: the count is stored less one as 1 in bit 16, block 33
// wraps to 1 and gives 0x400, and index 0x169 wraps to 0x69 and gives 0x1A4 as a byte offset;
// together 0x250105A4.
TEST(PacketHeaderTest, BuildersPlaceAndWrapTheirFields)
{
    EXPECT_EQ(QxgmRegisterHeader(1, 0, 0x90 >> 2), 0x25000090u);
    EXPECT_EQ(QxgmRegisterHeader(257, 0, 0x2C), 0x250000B0u); // count 257 is count 1
    EXPECT_EQ(QxgmRegisterHeader(2, 33, 0x169), 0x250105A4u); // block and index wrap
    EXPECT_EQ(QxgmRegisterHeaderB(1, 1, 22, 0x69), 0x250059A5u);
    EXPECT_EQ(QxgmRegisterHeaderB(1, 0, 22, 1), 0x24005805u);
    EXPECT_EQ(MakeRegisterPacketHeader(0, 1, 0, 0x32), 0x240000C8u);
    // The length is stored less one and times four: 13 * 4 = 0x34, and 55 * 4 = 0xDC in the next
    // line. The skip header also stores its length less one, 7 as 6.
    EXPECT_EQ(QxgmIndirectHeader(14), 0x20000034u);
    EXPECT_EQ(QxgmIndirectHeader(56), 0x200000DCu);
    EXPECT_EQ(QxgmSkipHeader(7), 0x00400006u);
    EXPECT_EQ(QxgmSyncToken(0, 0, 0x12345), 0x44182345u); // id 12, counter's low 16 bits
    EXPECT_EQ(QxgmSyncToken(3, 1, 1), 0x441F0001u);       // id 15, phase 1
    EXPECT_EQ(QxgmUnitDword(22), 0x55360004u);
    EXPECT_EQ(QxgmUnitDword(29), 0x551D0004u);
}

} // namespace
