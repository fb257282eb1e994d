// Bring-up through StartDevice on the simulated adapter: the chip
// identifies itself, the video-BIOS library starts from the adapter's ROM,
// and memory is sized and laid out from the BIOS's answers.
#include <cstring>
#include <vector>
#include <qxbios/script.h>
#include "core/adapter.h"
// after the graphics kernel's records
#include "adapter_info/adapter_info.h"
#include "core/tests/kmd_fixture.h"

namespace
{

// Memory window A as the video BIOS leaves it: the start of its reserve.
void SetWindowA(simhw::Adapter *hw, uint32_t address)
{
    // The address is scattered over four registers: bits 25 to 27 in the top of 0x94, bits 5 to 8
    // and 28 to 29 in 0x96, bits 9 to 16 in 0x97 and bits 17 to 24 in 0x98. Bits 0 to 4 have no
    // place, so the address must be a multiple of 32. For 60 MB (0x03C00000) this gives 0x20, 0, 0
    // and 0xE0.
    hw->PokeGroup(1, 0x94, (uint8_t)((address >> 25 & 7) << 5));
    hw->PokeGroup(1, 0x96, (uint8_t)((address >> 5 & 0xF) << 4 | (address >> 28 & 3)));
    hw->PokeGroup(1, 0x97, (uint8_t)(address >> 9));
    hw->PokeGroup(1, 0x98, (uint8_t)(address >> 17));
}

// A family 13 board with the minimal video BIOS and legacy VGA.
simdxgk::AdapterSetup FamilyThirteenSetup()
{
    simdxgk::AdapterSetup setup;
    setup.hardware.deviceId = 0x9045;
    setup.hardware.revision = 1;
    setup.hardware.rom = simhw::MinimalVideoRom();
    setup.hardware.legacyVga = true;
    return setup;
}

// Tests that need a particular memory layout or option can change the board between adding and
// starting it, because the helper stops short of StartAdapter.
class BringUpStartTest : public KmdTest
{
  protected:
    // A family 13 board of 64 MB, its BIOS reserve from 60 MB, not started.
    int AddBoardOf64Mb()
    {
        Load();
        const int a = Add(FamilyThirteenSetup());
        QxgmInt10Registers answer = {};
        // The low word is the memory size in MB times 16: 64 MB is 0x0400. The high word 0x0023 is
        // the mask of supported devices.
        answer.Esi = 0x00230400;
        simbios::ScriptInt10Answer(0x4F14, 0x0000, answer);
        // The window has to be in place before the start, since the reserve at the top of memory
        // is worked out from it: 64 MB less 60 MB leaves 4 MB.
        SetWindowA(simdxgk::Hardware(a), 60u << 20);
        return a;
    }
};

TEST_F(BringUpStartTest, FamilyThirteenBoardComesUp)
{
    Load();
    simdxgk::AdapterSetup setup = FamilyThirteenSetup();
    // The BAR covers only half of the 128 MB, so the CPU cannot reach the upper part. That is what
    // produces a third, invisible segment in the checks below.
    setup.hardware.frameBufferBarSize = 64u << 20;
    setup.hardware.videoMemorySize = 128u << 20;
    int a = Add(setup);
    QxgmInt10Registers answer = {};
    answer.Eax = 0x4F;
    answer.Ecx = 3;
    answer.Esi = 0x00230800; // CRT, LCD and DVI; 128 MB
    simbios::ScriptInt10Answer(0x4F14, 0x0000, answer);
    // Memory window A at 124 MB: the top 4 MB are the BIOS's.
    simdxgk::Hardware(a)->PokeGroup(1, 0x94, 0x60);
    // 124 MB is 0x07C00000: bits 25 to 27 are 3, giving 0x60 in 0x94, and bits 17 to 24 give 0xE0
    // here. The other two registers would hold zero and are not written.
    simdxgk::Hardware(a)->PokeGroup(1, 0x98, 0xE0);
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    QxgmAdapter *adapter = Context(a);
    EXPECT_EQ(adapter->Hw.ChipClass, 0x900Fu);
    EXPECT_EQ(adapter->Hw.ChipFamily, 13u);
    EXPECT_EQ(adapter->Hw.LegacyVga, 1u);
    ASSERT_NE(adapter->Hw.BiosHandle, nullptr);
    EXPECT_EQ(adapter->Hw.VideoMemorySize, 128u << 20);
    EXPECT_EQ(adapter->Hw.MemoryClassBits, 0x10000000u);
    EXPECT_EQ(adapter->Hw.Masks->SupportedDevices, 0x23u);
    EXPECT_EQ(adapter->Hw.FrameBufferBarLength, 64u << 20);
    EXPECT_NE(adapter->Hw.Layout.LocalSegmentEnd, 0u);
    EXPECT_EQ(adapter->Hw.ReservedTop, 4u << 20);
    // 128 MB less the 4 MB reserve and the 64 MB behind the BAR leaves 60 MB that only the chip
    // can address.
    EXPECT_EQ(adapter->Hw.Layout.InvisibleRemainder, 60u << 20);
    EXPECT_EQ(adapter->Hw.Identity.BusNumber, simdxgk::Hardware(a)->Bus());

    // The graphics kernel asked the three adapter-information types right
    // after the start, with its own buffers, and kept the answers.
    const simdxgk::StartQueries &asked = simdxgk::AdapterStartQueries(a);
    EXPECT_EQ(asked.privateStatus, STATUS_SUCCESS);
    ASSERT_EQ(asked.privateRecord.size(), sizeof(QxgmUmdAdapterInfo));
    // The kept answer is a plain run of bytes, so it is copied into a real record before its
    // fields are read. The size check above must pass first, or the copy would read past the end.
    QxgmUmdAdapterInfo kept;
    memcpy(&kept, asked.privateRecord.data(), sizeof kept);
    EXPECT_EQ(kept.Identity.DeviceId, 0x9045);
    EXPECT_EQ(kept.VideoMemorySize, 128u << 20);
    EXPECT_EQ(asked.capsStatus, STATUS_SUCCESS);
    EXPECT_EQ(asked.caps.MaxAllocationListSlotId, 956u);
    EXPECT_EQ(asked.segmentStatus, STATUS_SUCCESS);
    EXPECT_EQ(asked.segments.NbSegment, 3u);
    ASSERT_EQ(asked.descriptors.size(), 3u);
    EXPECT_EQ(asked.descriptors[0].Flags.Value, (UINT)DXGK_SEGMENT_CPUVISIBLE);

    // What the graphics kernel asks after the start.
    QxgmUmdAdapterInfo info;
    // The fill makes a field the driver fails to write show up as 0xCC bytes instead of passing by
    // chance on stack contents.
    memset(&info, 0xCC, sizeof info);
    DXGKARG_QUERYADAPTERINFO q = {DXGKQAITYPE_UMDRIVERPRIVATE, nullptr, 0, &info, sizeof info};
    ASSERT_EQ(DxgkDdiQueryAdapterInfo(adapter, &q), STATUS_SUCCESS);
    EXPECT_EQ(info.Identity.VendorId, 0x5158);
    EXPECT_EQ(info.Identity.DeviceId, 0x9045);
    EXPECT_EQ(info.Identity.BootVga, 1);
    EXPECT_EQ(info.VideoMemorySize, 128u << 20);
    EXPECT_EQ(info.LinkedAdapters, 1u);
    EXPECT_EQ(info.OsVersion, adapter->OsVersion);
    // Only the size differs from the query that just succeeded, so the refusal can come from
    // nothing but the short buffer.
    q.OutputDataSize = 179;
    EXPECT_EQ(DxgkDdiQueryAdapterInfo(adapter, &q), STATUS_INVALID_PARAMETER);

    DXGK_DRIVERCAPS caps;
    q = {DXGKQAITYPE_DRIVERCAPS, nullptr, 0, &caps, sizeof caps};
    ASSERT_EQ(DxgkDdiQueryAdapterInfo(adapter, &q), STATUS_SUCCESS);
    EXPECT_EQ(caps.MaxAllocationListSlotId, 956u);
    EXPECT_EQ(caps.MaxPointerWidth, 64u);
    EXPECT_EQ(caps.PointerCaps, 7u);
    EXPECT_EQ(caps.NumberOfSwizzlingRanges, 16u);
    EXPECT_EQ(caps.MaxOverlays, 2u);
    EXPECT_EQ(caps.HighestAcceptableAddress.QuadPart, 0xFFFFFFFFll);

    DXGK_SEGMENTDESCRIPTOR segments[3];
    // The segment query takes two calls: with a null descriptor pointer the driver returns just
    // the count, then the caller supplies an array of that length and asks again.
    DXGK_QUERYSEGMENTOUT out = {0, nullptr, 0, 0, 0};
    q = {DXGKQAITYPE_QUERYSEGMENT, nullptr, 0, &out, sizeof out};
    ASSERT_EQ(DxgkDdiQueryAdapterInfo(adapter, &q), STATUS_SUCCESS);
    EXPECT_EQ(out.NbSegment, 3u);
    out.pSegmentDescriptor = segments;
    ASSERT_EQ(DxgkDdiQueryAdapterInfo(adapter, &q), STATUS_SUCCESS);
    EXPECT_EQ(segments[0].Flags.Value, (UINT)DXGK_SEGMENT_CPUVISIBLE);
    // The layout's end need not fall on a page boundary, while the segment size is cut down to
    // whole 4 KB pages.
    EXPECT_EQ(segments[0].Size, adapter->Hw.Layout.LocalSegmentEnd & ~0xFFFu);
    // The aperture is placed directly after all of video memory, so its addresses cannot overlap
    // either local segment.
    EXPECT_EQ(segments[1].BaseAddress.QuadPart, 128ll << 20);
    EXPECT_EQ(segments[1].Flags.Value, (UINT)(DXGK_SEGMENT_APERTURE | DXGK_SEGMENT_CACHECOHERENT));
    // The invisible segment begins where the BAR ends. 64 MB plus its 60 MB reaches 124 MB,
    // exactly the start of the BIOS's reserve.
    EXPECT_EQ(segments[2].BaseAddress.QuadPart, 64ll << 20);
    EXPECT_EQ(segments[2].Size, 60u << 20);
    EXPECT_EQ(out.PagingBufferSegmentId, 2u);
    EXPECT_EQ(out.PagingBufferSize, 0x10000u);
    q.OutputDataSize = 24;
    EXPECT_EQ(DxgkDdiQueryAdapterInfo(adapter, &q), STATUS_INVALID_PARAMETER);
    // The value is copied in as bytes because it is not one of the enum's names. The size is
    // restored before the call, so the unknown type alone causes the refusal.
    UINT unknown = 7;
    memcpy(&q.Type, &unknown, sizeof unknown);
    q.OutputDataSize = sizeof out;
    EXPECT_EQ(DxgkDdiQueryAdapterInfo(adapter, &q), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(simdxgk::StopAdapter(a), STATUS_SUCCESS);
}

// One board of each chip family through StartDevice, the adapter-information
// queries and StopDevice.
struct FamilyCase {
    const char *Name;
    uint16_t Device;
    uint8_t Revision;
    // Both are in MB. The memory size must stay below 4096: shifted left by 4 for the BIOS answer
    // it would otherwise spill into the device mask, and shifted by 20 it would overflow 32 bits.
    uint32_t BarMb, MemoryMb;
    ULONG Class, Index, Family;
    bool Simulator;
    // Three when the reported memory reaches past the BAR, else two. Simulator boards count with
    // 256 MB, so 64 MB behind a 64 MB BAR still gives three there.
    UINT Segments;
    ULONG Mask, OutputCaps0, OutputCaps1;
};

class BringUpFamilyTest : public KmdTest, public ::testing::WithParamInterface<FamilyCase>
{
};

// Copying the four bytes avoids an unaligned or wrongly typed read from the simulated memory.
uint32_t Dword(const uint8_t *bytes)
{
    uint32_t v;
    memcpy(&v, bytes, 4);
    return v;
}

TEST_P(BringUpFamilyTest, IdentifiesLaysOutAndAnswers)
{
    const FamilyCase &c = GetParam();
    Load();
    simdxgk::AdapterSetup setup;
    setup.hardware.deviceId = c.Device;
    setup.hardware.revision = c.Revision;
    setup.hardware.rom = simhw::MinimalVideoRom();
    setup.hardware.legacyVga = true;
    setup.hardware.frameBufferBarSize = c.BarMb << 20;
    setup.hardware.videoMemorySize = c.MemoryMb << 20;
    int a = Add(setup);
    QxgmInt10Registers answer = {};
    answer.Ecx = 3;
    // For 128 MB the low word becomes 0x0800, for 64 MB 0x0400.
    answer.Esi = 0x00230000 | (c.MemoryMb << 4); // CRT, LCD and DVI; the memory size
    simbios::ScriptInt10Answer(0x4F14, 0x0000, answer);
    // Memory window A 256 KB below the top.
    simhw::Adapter *hw = simdxgk::Hardware(a);
    SetWindowA(hw, (c.MemoryMb << 20) - 0x40000);
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    QxgmAdapter *adapter = Context(a);
    const QxgmHardware &h = adapter->Hw;
    EXPECT_EQ(adapter->Hw.ChipClass, c.Class);
    EXPECT_EQ(adapter->Hw.ChipClassIndex, c.Index);
    EXPECT_EQ(adapter->Hw.ChipFamily, c.Family);
    EXPECT_EQ(h.SimulatorMode, c.Simulator ? 1u : 0u);
    ASSERT_NE(adapter->Hw.BiosHandle, nullptr);
    // In simulator mode the driver reports 256 MB whatever the BIOS answers; both simulator rows
    // script 64 MB. The reserve checked next is 256 KB on those boards too.
    EXPECT_EQ(adapter->Hw.VideoMemorySize, (c.Simulator ? 256u : c.MemoryMb) << 20);
    EXPECT_EQ(h.ReservedTop, 0x40000u);
    EXPECT_EQ(h.InterruptMask, c.Mask);
    EXPECT_EQ(h.InterruptMask2, 0x40Cu);
    EXPECT_EQ(h.OutputCaps[0], c.OutputCaps0);
    EXPECT_EQ(h.OutputCaps[1], c.OutputCaps1);
    EXPECT_EQ(h.PowerState, 1u);
    EXPECT_EQ(h.PowerChangePlan, 2u); // Windows 7
    EXPECT_EQ(h.ChangeVCoreMethod, 4u);
    EXPECT_EQ(h.HotplugDelayDuration, 500000u);
    ASSERT_NE(h.CursorWindow, nullptr);
    if (c.Family == 14) {
        ASSERT_NE(h.FencePageWindow, nullptr);
        ASSERT_NE(h.CommandAreaWindow, nullptr);
        // The fence page is read from the simulated video memory itself, not through the driver's
        // mapping, which shows that the writes landed at the offset the layout gives.
        const uint8_t *fence = hw->VideoMemory() + h.Layout.FencePage;
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(Dword(fence + 4 * i), 0xDEADBEEFu);
    } else {
        EXPECT_EQ(h.FencePageWindow, nullptr);
    }

    // The record, and the segments as the graphics kernel asks them.
    QxgmUmdAdapterInfo info;
    memset(&info, 0xCC, sizeof info);
    DXGKARG_QUERYADAPTERINFO q = {DXGKQAITYPE_UMDRIVERPRIVATE, nullptr, 0, &info, sizeof info};
    ASSERT_EQ(DxgkDdiQueryAdapterInfo(adapter, &q), STATUS_SUCCESS);
    EXPECT_EQ(info.Identity.DeviceId, c.Device);
    EXPECT_EQ(info.Identity.BaseClass, 3);
    EXPECT_EQ(info.VideoMemorySize, adapter->Hw.VideoMemorySize);
    EXPECT_EQ(info.LinkedAdapters, 1u);

    DXGK_QUERYSEGMENTOUT out = {0, nullptr, 0, 0, 0};
    q = {DXGKQAITYPE_QUERYSEGMENT, nullptr, 0, &out, sizeof out};
    ASSERT_EQ(DxgkDdiQueryAdapterInfo(adapter, &q), STATUS_SUCCESS);
    EXPECT_EQ(out.NbSegment, c.Segments) << "without descriptors only the count";
    EXPECT_EQ(h.ApertureSegmentId, 2u);
    // Segment ids count from 1, so descriptor 1 is segment 2 and descriptor 2 is segment 3. An id
    // of 0 means the board has no invisible segment.
    EXPECT_EQ(h.InvisibleSegmentId, c.Segments == 3 ? 3u : 0u);
    DXGK_SEGMENTDESCRIPTOR d[3];
    // The pattern lets the two-segment boards prove below that the third descriptor was left
    // untouched.
    memset(d, 0xEE, sizeof d);
    out.pSegmentDescriptor = d;
    ASSERT_EQ(DxgkDdiQueryAdapterInfo(adapter, &q), STATUS_SUCCESS);
    EXPECT_EQ(d[0].CpuTranslatedAddress.QuadPart, (LONGLONG)hw->FrameBufferPhysical());
    EXPECT_EQ(d[0].Size, h.Layout.LocalSegmentEnd & ~0xFFFu);
    EXPECT_EQ(d[0].Size % 4096, 0u);
    // Strictly less: even where memory extends past the BAR, the end of the visible range is kept
    // out of the segment.
    EXPECT_LT(d[0].Size, c.BarMb << 20);
    EXPECT_EQ(d[1].BaseAddress.QuadPart, (LONGLONG)adapter->Hw.VideoMemorySize);
    // The GART table's entries make the aperture (its default size: 512 MB
    // on family 11, else half the system memory above 512 MB and at least
    // 64 MB, so 256 MB on the simulated machine's 1 GB; family 14's table
    // also holds an entry per page of local memory), less the pages the
    // driver keeps at its top (the engine's, and the legacy window of early
    // family-11 chips).
    SIZE_T apertureBytes = (SIZE_T)(c.Family == 11 ? 512 : 256) << 20;
    // With 128 MB of local memory the table spans 256 + 128 = 384 MB before the reserved pages
    // come off.
    if (c.Family == 14)
        apertureBytes += adapter->Hw.VideoMemorySize;
    EXPECT_EQ(d[1].Size, apertureBytes - (SIZE_T)h.Layout.ApertureReservedPages * 4096);
    // Without this a reserve of zero pages would let the size check above pass while testing no
    // subtraction.
    EXPECT_NE(h.Layout.ApertureReservedPages, 0u);
    if (c.Segments == 3) {
        EXPECT_EQ(d[2].BaseAddress.QuadPart, (LONGLONG)c.BarMb << 20);
        EXPECT_EQ(d[2].Size, h.Layout.InvisibleRemainder & ~0xFFFu);
        EXPECT_EQ(d[2].Flags.Value, 0u);
    } else {
        EXPECT_EQ(d[2].Size, (SIZE_T)0xEEEEEEEE) << "only NbSegment descriptors are written";
    }
    // The memory statistics record keeps both sizes for user mode.
    const auto *stats = static_cast<const uint8_t *>(adapter->SubmissionShared);
    // The two sizes are 8-byte values at fixed offsets in the shared record, and must equal what
    // the segment query reported, so that user mode and the graphics kernel see the same sizes.
    ULONGLONG local, aperture;
    memcpy(&local, stats + 0x208, 8);
    memcpy(&aperture, stats + 0x210, 8);
    EXPECT_EQ(local, d[0].Size);
    EXPECT_EQ(aperture, d[1].Size);

    EXPECT_EQ(simdxgk::StopAdapter(a), STATUS_SUCCESS);
    // The context outlives the stop, so the reference is still good. Stop must clear these
    // pointers, as the mappings behind them are gone.
    EXPECT_EQ(h.CursorWindow, nullptr);
    EXPECT_EQ(h.FencePageWindow, nullptr);
    EXPECT_EQ(h.CommandAreaWindow, nullptr);
    EXPECT_EQ(h.RegisterBase, nullptr);
    EXPECT_EQ(h.BiosHandle, nullptr);
}

// The last argument names each instance after its row, so names must be unique and contain only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Families, BringUpFamilyTest,
    ::testing::Values(FamilyCase{"Family9", 0x8E01, 1, 64, 128, 0x8E00, 1, 9, false, 3, 0x20000005, 1, 0},
                      FamilyCase{"Family11", 0x8E11, 2, 64, 128, 0x8E00, 1, 11, false, 3, 0x20000005, 1, 1},
                      FamilyCase{"Family12", 0x9021, 1, 128, 128, 0x900F, 2, 12, false, 2, 0x60000005, 1, 1},
                      FamilyCase{"Family12Simulated", 0x902F, 1, 64, 64, 0x900F, 2, 12, true, 3, 0x20000001,
                                 1, 1},
                      FamilyCase{"Family13", 0x9045, 1, 64, 128, 0x900F, 2, 13, false, 3, 0x60000005, 1, 1},
                      FamilyCase{"Family14", 0x6122, 1, 256, 128, 0x6122, 2, 14, false, 2, 0x20000005, 1, 1},
                      FamilyCase{"Family16", 0x9061, 1, 64, 64, 0x900F, 2, 16, false, 2, 0x60000005, 1, 1},
                      FamilyCase{"Family17Simulated", 0x110F, 0, 64, 64, 0x110F, 5, 17, true, 3, 0x1, 0, 0}),
    [](const auto &testInfo) { return std::string(testInfo.param.Name); });

TEST_F(BringUpStartTest, ExtraWindowIsMappedZeroedAndReleasedAtStop)
{
    const int a = AddBoardOf64Mb();
    // The command engine asks for 8 KB at 1 MB before the windows are mapped.
    Context(a)->Hw.ExtraWindowOffset = 0x100000;
    Context(a)->Hw.ExtraWindowSize = 0x2000;
    uint8_t *memory = simdxgk::Hardware(a)->VideoMemory();
    // The fill starts 16 bytes before the window and ends 16 bytes after it, so clearing too much
    // is caught on either side.
    memset(memory + 0x100000 - 16, 0xAB, 0x2000 + 32);
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    const QxgmHardware &hw = Context(a)->Hw;
    ASSERT_NE(hw.ExtraWindow, nullptr);
    EXPECT_EQ(memory[0x100000 - 1], 0xAB);
    // The step of 2047 probes offsets 0, 2047, 4094, 6141 and 8188, touching both pages and coming
    // within 4 bytes of the window's end.
    for (ULONG i = 0; i < 0x2000; i += 0x7FF)
        EXPECT_EQ(memory[0x100000 + i], 0) << i;
    EXPECT_EQ(memory[0x102000], 0xAB) << "nothing beyond the window";
    EXPECT_EQ(simdxgk::StopAdapter(a), STATUS_SUCCESS);
    EXPECT_EQ(hw.ExtraWindow, nullptr);
    EXPECT_FALSE(hw.WindowsMapped);
}

TEST_F(BringUpStartTest, StartAfterStopBeginsFromTheOptionsOfTheDay)
{
    const int a = AddBoardOf64Mb();
    // The options are seeded before the start because that is when they are turned into flags.
    SeedDriverDword(a, "QxGDW_DVI_3D_PANEL", 1);
    SeedDriverDword(a, "QxGDW_Simultaneous_Enable", 3);
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    EXPECT_NE(Context(a)->Hw.FeatureFlags & 0x10000000, 0u);
    EXPECT_NE(Context(a)->Hw.AdapterFlags & 0xC000, 0u);
    // Kept to compare with the second start: a layout that built on leftovers of the first run
    // would end elsewhere.
    const ULONG segmentEnd = Context(a)->Hw.Layout.LocalSegmentEnd;
    ASSERT_EQ(simdxgk::StopAdapter(a), STATUS_SUCCESS);

    // The values are deleted, not set to 0, so the flags can go off only if the new start resets
    // them itself.
    ASSERT_TRUE(sim::reg::DeleteValue(simdxgk::DriverKeyPath(a), "QxGDW_DVI_3D_PANEL"));
    ASSERT_TRUE(sim::reg::DeleteValue(simdxgk::DriverKeyPath(a), "QxGDW_Simultaneous_Enable"));
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    EXPECT_EQ(Context(a)->Hw.FeatureFlags & 0x10000000, 0u) << "a removed option is off again";
    EXPECT_EQ(Context(a)->Hw.AdapterFlags & 0xC000, 0u);
    EXPECT_EQ(Context(a)->Hw.Layout.LocalSegmentEnd, segmentEnd);
    EXPECT_NE(Context(a)->Hw.CursorWindow, nullptr) << "the windows are mapped again";
    // The thermal sensor of the 0x900F generation is set up: its interrupt too.
    EXPECT_EQ(Context(a)->Hw.InterruptMask, 0x60000005u);
    EXPECT_EQ(simdxgk::StopAdapter(a), STATUS_SUCCESS);
}

TEST_F(BringUpStartTest, UnsupportedDeviceLeavesNoBiosContext)
{
    Load();
    simdxgk::AdapterSetup setup;
    setup.hardware.deviceId = 0x9085;
    setup.hardware.rom = simhw::MinimalVideoRom();
    int a = Add(setup);
    // StartDevice still succeeds for a chip the driver does not know. The failed identification
    // shows only in the missing library handle and a family of 0, so code running after a start
    // cannot take the handle for granted.
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    EXPECT_EQ(Context(a)->Hw.BiosHandle, nullptr);
    EXPECT_EQ(Context(a)->Hw.ChipFamily, 0u);
}

} // namespace
