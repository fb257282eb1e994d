// Unswizzling ranges through the simulated graphics kernel: the register
// words of a range over surfaces of every element size and layout mode, the
// refused requests, release, linked adapters, and a destroyed allocation
// giving its range back.
#include <qxbios/script.h>

#include "memory/tests/allocation_fixture.h"

namespace
{

using simhw::Op;
using simhw::Space;

constexpr uint32_t kSwizzled = CIL_ALLOC_FLAG_SWIZZLED;

ULONG StartRegister(ULONG range)
{
    return QXGM_SWIZZLE_START_REGISTER + 8 * range;
}
ULONG EndRegister(ULONG range)
{
    return QXGM_SWIZZLE_END_REGISTER + 8 * range;
}
ULONG ControlRegister(ULONG range)
{
    return QXGM_SWIZZLE_CONTROL_REGISTER + 4 * range;
}

struct SurfaceShape {
    uint32_t width, height, bits, pitch, formatCode;
    bool tiled;
    uint32_t layoutMode;
};

class SwizzleTest : public AllocationTest
{
  protected:
    // One surface in the visible local segment.
    D3DKMT_HANDLE Make(const SurfaceShape &s)
    {
        __CilAllocPrivateData d = Surface(s.width, s.height, s.bits, s.pitch, 1, s.tiled ? kSwizzled : 0);
        d.formatCode = s.formatCode;
        d.resourceWords[QXGM_USER_WORD_LAYOUT_MODE] = s.layoutMode;
        std::vector<simdxgk::Allocation> made;
        EXPECT_EQ(Create({d}, &made), STATUS_SUCCESS);
        return made.empty() ? 0 : made[0].handle;
    }
    D3DKMT_HANDLE MakeDefault() { return Make({1280, 1024, 32, 5120, 81, true, 0}); }

    NTSTATUS Acquire(D3DKMT_HANDLE handle, UINT range, ULONG offset, UINT privateWord = 0, UINT segment = 0)
    {
        const ULONGLONG cpu = simdxgk::Hardware(a_)->FrameBufferPhysical() + offset;
        return simdxgk::AcquireSwizzlingRange(
            a_, handle, range, segment ? segment : adapter_->Hw.LocalSegmentId, cpu, privateWord);
    }

    const QxgmAllocation &Held(D3DKMT_HANDLE handle)
    {
        return *static_cast<const QxgmAllocation *>(simdxgk::FindAllocation(handle)->driverAllocation);
    }

    simhw::AccessLog &Log() { return simdxgk::Hardware(a_)->Log(); }
    uint32_t Peek(ULONG offset) { return simdxgk::Hardware(a_)->Registers().Peek(offset); }
    // Writes to the 48 range registers, in order, as (offset, value).
    std::vector<std::pair<uint32_t, uint32_t>> RangeWrites()
    {
        std::vector<std::pair<uint32_t, uint32_t>> writes;
        for (const simhw::Access &e : Log().Entries()) {
            if (e.space == Space::Mmio && e.op == Op::Write && e.offset >= QXGM_SWIZZLE_START_REGISTER &&
                e.offset < ControlRegister(QXGM_SWIZZLING_RANGE_COUNT))
                writes.push_back({e.offset, e.value});
        }
        return writes;
    }
};

struct WordsCase {
    const char *name;
    SurfaceShape shape;
    ULONG offset;
    uint32_t start, end, control;
};

class SwizzleWordsTest : public SwizzleTest, public ::testing::WithParamInterface<WordsCase>
{
};

// The three words of range 5 over each surface, written start, end, control.
TEST_P(SwizzleWordsTest, ProgramsTheRangeRegisters)
{
    const WordsCase &c = GetParam();
    const D3DKMT_HANDLE handle = Make(c.shape);
    ASSERT_NE(handle, 0u);
    Log().Clear();
    ASSERT_EQ(Acquire(handle, 5, c.offset), STATUS_SUCCESS);
    using W = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(RangeWrites(),
              (std::vector<W>{
                  {StartRegister(5), c.start}, {EndRegister(5), c.end}, {ControlRegister(5), c.control}}));
    EXPECT_EQ(adapter_->Allocations.SwizzlingRangeInUse[5], 1);
    EXPECT_EQ(Held(handle).rangeHeld[5], 1);
    EXPECT_EQ(ULONGLONG(Held(handle).rangeCpuAddress.QuadPart),
              simdxgk::Hardware(a_)->FrameBufferPhysical() + c.offset);
}

// Shapes: width, height, bits, pitch, format code, tiled, layout mode.
INSTANTIATE_TEST_SUITE_P(
    Surfaces, SwizzleWordsTest,
    ::testing::Values(
        // 1/1280 has the mantissa 0x4CCCCD: its top 14 bits are 0x2666.
        WordsCase{"Tiled32BitPlain",
                  {1280, 1024, 32, 5120, 81, true, 0},
                  0x100000,
                  0x800080,
                  0x30000A0,
                  0x14CCCC07},
        // Mode 2 rounds the pitch of 1001 elements up to 1008 and the rows
        // to whole tiles; the surface holds 640 padded rows of 4004 bytes.
        WordsCase{
            "TiledMode2", {1000, 600, 32, 4004, 81, true, 2}, 0x100000, 0x800050, 0x1B8D07E, 0x10820817},
        WordsCase{
            "LinearMode4", {1000, 601, 16, 2010, 82, false, 4}, 0x123480, 0x91A450, 0x1251C7E, 0x8020838},
        // 512 padded rows of 640 bytes end at 0x90000.
        WordsCase{"Tiled8BitMode3", {640, 480, 8, 640, 9, true, 3}, 0x40000, 0x200040, 0x480050, 0x5CCCC29},
        // A pitch of 8 elements has the reciprocal field 0x3FFF.
        WordsCase{"PitchOfEight", {8, 64, 32, 32, 81, true, 0}, 0x80000, 0x400008, 0x404001, 0x1FFFE07},
        // Exactly 8192 rows: no row field in the start word.
        WordsCase{"RowsOf8192", {64, 8192, 32, 256, 81, true, 0}, 0x200000, 0x1000000, 0x2000008, 0x1800007},
        WordsCase{"Format112", {256, 256, 64, 2048, 112, true, 0}, 0x100000, 0x800020, 0xC00020, 0x4800004},
        WordsCase{"OneBit", {1024, 64, 1, 128, 66, false, 0}, 0x100000, 0x800020, 0x810080, 0x200000C},
        WordsCase{"Elements128", {64, 64, 128, 1024, 2, true, 4}, 0x100000, 0x800008, 0x880008, 0x2800030}),
    [](const auto &testInfo) { return std::string(testInfo.param.name); });

TEST_F(SwizzleTest, RefusedRequestsTouchNothing)
{
    const D3DKMT_HANDLE handle = MakeDefault();
    const D3DKMT_HANDLE other = MakeDefault();
    const D3DKMT_HANDLE threeBytes = Make({640, 480, 24, 1920, 60, true, 0});
    ASSERT_EQ(Acquire(handle, 3, 0x100000), STATUS_SUCCESS);
    Log().Clear();

    struct Refusal {
        const char *what;
        D3DKMT_HANDLE handle;
        UINT range, segment;
        NTSTATUS status;
    } refusals[] = {
        {"range 3 again, same allocation", handle, 3, 0, STATUS_GRAPHICS_UNSWIZZLING_APERTURE_UNAVAILABLE},
        {"range 3 for another allocation", other, 3, 0, STATUS_GRAPHICS_UNSWIZZLING_APERTURE_UNAVAILABLE},
        {"a range the adapter lacks", other, QXGM_SWIZZLING_RANGE_COUNT, 0,
         STATUS_GRAPHICS_UNSWIZZLING_APERTURE_UNAVAILABLE},
        {"the aperture segment", other, 4, 2, STATUS_GRAPHICS_UNSWIZZLING_APERTURE_UNSUPPORTED},
        {"24-bit elements", threeBytes, 4, 0, STATUS_GRAPHICS_UNSWIZZLING_APERTURE_UNSUPPORTED},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(Acquire(r.handle, r.range, 0x200000, 0, r.segment), r.status);
    }
    EXPECT_TRUE(RangeWrites().empty());
    for (ULONG range = 0; range < QXGM_SWIZZLING_RANGE_COUNT; range++) {
        EXPECT_EQ(adapter_->Allocations.SwizzlingRangeInUse[range], range == 3 ? 1 : 0) << range;
        EXPECT_EQ(Held(other).rangeHeld[range], 0) << range;
        EXPECT_EQ(Held(threeBytes).rangeHeld[range], 0) << range;
    }
    EXPECT_EQ(Held(handle).rangeCpuAddress.QuadPart,
              LONGLONG(simdxgk::Hardware(a_)->FrameBufferPhysical() + 0x100000));
}

TEST_F(SwizzleTest, ReleaseClearsTheRangeOnlyForItsHolder)
{
    const D3DKMT_HANDLE holder = MakeDefault();
    const D3DKMT_HANDLE other = MakeDefault();
    ASSERT_EQ(Acquire(holder, 7, 0x100000), STATUS_SUCCESS);
    Log().Clear();

    // Not the holder, or a range it does not hold: nothing happens.
    EXPECT_EQ(simdxgk::ReleaseSwizzlingRange(a_, other, 7), STATUS_SUCCESS);
    EXPECT_EQ(simdxgk::ReleaseSwizzlingRange(a_, holder, 8), STATUS_SUCCESS);
    EXPECT_EQ(simdxgk::ReleaseSwizzlingRange(a_, holder, 200), STATUS_SUCCESS);
    EXPECT_TRUE(RangeWrites().empty());
    EXPECT_EQ(adapter_->Allocations.SwizzlingRangeInUse[7], 1);

    // The holder's release closes the window: control, end, start.
    EXPECT_EQ(simdxgk::ReleaseSwizzlingRange(a_, holder, 7), STATUS_SUCCESS);
    using W = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(RangeWrites(),
              (std::vector<W>{{ControlRegister(7), 0}, {EndRegister(7), 0}, {StartRegister(7), 0}}));
    EXPECT_EQ(adapter_->Allocations.SwizzlingRangeInUse[7], 0);
    EXPECT_EQ(Held(holder).rangeHeld[7], 0);
    // The range is free for the other allocation now.
    EXPECT_EQ(Acquire(other, 7, 0x800000), STATUS_SUCCESS);
}

// A range must not outlive its allocation: the window would keep
// translating into memory the kernel hands to someone else.
TEST_F(SwizzleTest, DestroyingAnAllocationFreesItsRanges)
{
    const D3DKMT_HANDLE handle = MakeDefault();
    const D3DKMT_HANDLE next = MakeDefault();
    ASSERT_EQ(Acquire(handle, 0, 0x100000), STATUS_SUCCESS);
    ASSERT_EQ(Acquire(handle, 15, 0x100000), STATUS_SUCCESS);
    ASSERT_NE(Peek(ControlRegister(15)), 0u);

    ASSERT_EQ(simdxgk::DestroyAllocations(a_, {handle}), STATUS_SUCCESS);
    for (ULONG range : {0u, 15u}) {
        EXPECT_EQ(adapter_->Allocations.SwizzlingRangeInUse[range], 0) << range;
        EXPECT_EQ(Peek(StartRegister(range)), 0u) << range;
        EXPECT_EQ(Peek(EndRegister(range)), 0u) << range;
        EXPECT_EQ(Peek(ControlRegister(range)), 0u) << range;
    }
    EXPECT_EQ(Acquire(next, 15, 0x600000), STATUS_SUCCESS);
    ASSERT_EQ(simdxgk::DestroyAllocations(a_, {next}), STATUS_SUCCESS);
    EXPECT_EQ(ExtraBlocks(), 0u);
}

// Two linked adapters: only the common layer's lock programs the window;
// any other request only marks the range held.
class LinkedSwizzleTest : public SwizzleTest
{
  protected:
    void BeforeStart(int index) override
    {
        sim::reg::SeedDword(simdxgk::ClassKeyPath(index), "QxGDW_VISTA_CHAIN_INFO", 0x00020005);
        LINKED_DEVICE linked{};
        ASSERT_EQ(simdxgk::LinkAdapter(index, &linked), STATUS_SUCCESS);
        ASSERT_EQ(linked.NumberOfLinksInChain, 2u);
    }
};

TEST_F(LinkedSwizzleTest, OnlyTheLockTagProgramsTheRegisters)
{
    ASSERT_EQ(adapter_->LinksInChain, 2u);
    const D3DKMT_HANDLE handle = MakeDefault();
    Log().Clear();
    ASSERT_EQ(Acquire(handle, 2, 0x100000, 0x12345678), STATUS_SUCCESS);
    EXPECT_TRUE(RangeWrites().empty());
    EXPECT_EQ(adapter_->Allocations.SwizzlingRangeInUse[2], 1);
    EXPECT_EQ(Held(handle).rangeHeld[2], 1);

    ASSERT_EQ(Acquire(handle, 3, 0x100000, QXGM_COMMON_LAYER_LOCK_TAG), STATUS_SUCCESS);
    EXPECT_EQ(RangeWrites().size(), 3u);
    EXPECT_EQ(Peek(ControlRegister(3)), 0x14CCCC07u);
}

// Family 14 counts the window's addresses in 256-byte units.
class Family14SwizzleTest : public SwizzleTest
{
  protected:
    simdxgk::AdapterSetup MachineSetup() override
    {
        simdxgk::AdapterSetup setup;
        setup.hardware.deviceId = 0x6122;
        setup.hardware.revision = 1;
        setup.hardware.rom = simhw::MinimalVideoRom();
        setup.hardware.videoMemorySize = 64u << 20;
        return setup;
    }
    // Memory window A 4 MB below the top (the BIOS keeps what lies above),
    // so that the memory is laid out and its segments hold allocations.
    void BeforeStart(int index) override
    {
        const uint32_t window = (64u << 20) - (4u << 20);
        simdxgk::Hardware(index)->PokeGroup(1, 0x94, (uint8_t)(((window >> 25) & 7) << 5));
        simdxgk::Hardware(index)->PokeGroup(1, 0x98, (uint8_t)(window >> 17));
    }
};

TEST_F(Family14SwizzleTest, AddressesAreInUnitsOf256Bytes)
{
    ASSERT_EQ(adapter_->Hw.ChipFamily, 14u);
    const D3DKMT_HANDLE handle = Make({1280, 1024, 32, 5120, 81, true, 2});
    ASSERT_EQ(Acquire(handle, 9, 0x100180), STATUS_SUCCESS);
    EXPECT_EQ(Peek(StartRegister(9)), 0x400480u);
    EXPECT_EQ(Peek(EndRegister(9)), 0x18004A0u);
    EXPECT_EQ(Peek(ControlRegister(9)), 0x14CCCC17u);
}

} // namespace
