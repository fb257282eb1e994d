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

std::vector<uint8_t> Rom()
{
    std::vector<uint8_t> rom(0x8000, 0);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = 0x40;
    uint8_t sum = 0;
    for (uint8_t v : rom)
        sum = (uint8_t)(sum + v);
    rom[0x7FFF] = (uint8_t)(0x100 - sum);
    return rom;
}

using BringUpStartTest = KmdTest;

TEST_F(BringUpStartTest, FamilyThirteenBoardComesUp)
{
    Load();
    simdxgk::AdapterSetup setup;
    setup.hardware.deviceId = 0x9045;
    setup.hardware.revision = 1;
    setup.hardware.rom = Rom();
    setup.hardware.legacyVga = true;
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
    simdxgk::Hardware(a)->PokeGroup(1, 0x98, 0xE0);
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    QxgmAdapter *adapter = Context(a);
    EXPECT_EQ(adapter->ChipClass, 0x900Fu);
    EXPECT_EQ(adapter->ChipFamily, 13u);
    EXPECT_EQ(adapter->Hw.LegacyVga, 1u);
    ASSERT_NE(adapter->BiosHandle, nullptr);
    EXPECT_EQ(adapter->VideoMemorySize, 128u << 20);
    EXPECT_EQ(adapter->Hw.MemoryClassBits, 0x10000000u);
    EXPECT_EQ(adapter->SupportedDevices, 0x23u);
    EXPECT_EQ(adapter->Hw.FrameBufferBarLength, 64u << 20);
    EXPECT_NE(adapter->Hw.Layout.LocalSegmentEnd, 0u);
    EXPECT_EQ(adapter->Hw.ReservedTop, 4u << 20);
    EXPECT_EQ(adapter->Hw.Layout.InvisibleRemainder, 60u << 20);
    EXPECT_EQ(adapter->Hw.Identity.BusNumber, simdxgk::Hardware(a)->Bus());

    // The graphics kernel asked the three adapter-information types right
    // after the start, with its own buffers, and kept the answers.
    const simdxgk::StartQueries &asked = simdxgk::AdapterStartQueries(a);
    EXPECT_EQ(asked.privateStatus, STATUS_SUCCESS);
    ASSERT_EQ(asked.privateRecord.size(), sizeof(QxgmUmdAdapterInfo));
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
    memset(&info, 0xCC, sizeof info);
    DXGKARG_QUERYADAPTERINFO q = {DXGKQAITYPE_UMDRIVERPRIVATE, nullptr, 0, &info, sizeof info};
    ASSERT_EQ(DxgkDdiQueryAdapterInfo(adapter, &q), STATUS_SUCCESS);
    EXPECT_EQ(info.Identity.VendorId, 0x5158);
    EXPECT_EQ(info.Identity.DeviceId, 0x9045);
    EXPECT_EQ(info.Identity.BootVga, 1);
    EXPECT_EQ(info.VideoMemorySize, 128u << 20);
    EXPECT_EQ(info.LinkedAdapters, 1u);
    EXPECT_EQ(info.OsVersion, adapter->OsVersion);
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
    DXGK_QUERYSEGMENTOUT out = {0, nullptr, 0, 0, 0};
    q = {DXGKQAITYPE_QUERYSEGMENT, nullptr, 0, &out, sizeof out};
    ASSERT_EQ(DxgkDdiQueryAdapterInfo(adapter, &q), STATUS_SUCCESS);
    EXPECT_EQ(out.NbSegment, 3u);
    out.pSegmentDescriptor = segments;
    ASSERT_EQ(DxgkDdiQueryAdapterInfo(adapter, &q), STATUS_SUCCESS);
    EXPECT_EQ(segments[0].Flags.Value, (UINT)DXGK_SEGMENT_CPUVISIBLE);
    EXPECT_EQ(segments[0].Size, adapter->Hw.Layout.LocalSegmentEnd & ~0xFFFu);
    EXPECT_EQ(segments[1].BaseAddress.QuadPart, 128ll << 20);
    EXPECT_EQ(segments[1].Flags.Value, (UINT)(DXGK_SEGMENT_APERTURE | DXGK_SEGMENT_CACHECOHERENT));
    EXPECT_EQ(segments[2].BaseAddress.QuadPart, 64ll << 20);
    EXPECT_EQ(segments[2].Size, 60u << 20);
    EXPECT_EQ(out.PagingBufferSegmentId, 2u);
    EXPECT_EQ(out.PagingBufferSize, 0x10000u);
    q.OutputDataSize = 24;
    EXPECT_EQ(DxgkDdiQueryAdapterInfo(adapter, &q), STATUS_INVALID_PARAMETER);
    UINT unknown = 7;
    memcpy(&q.Type, &unknown, sizeof unknown);
    q.OutputDataSize = sizeof out;
    EXPECT_EQ(DxgkDdiQueryAdapterInfo(adapter, &q), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(simdxgk::StopAdapter(a), STATUS_SUCCESS);
}

TEST_F(BringUpStartTest, UnsupportedDeviceLeavesNoBiosContext)
{
    Load();
    simdxgk::AdapterSetup setup;
    setup.hardware.deviceId = 0x9085;
    setup.hardware.rom = Rom();
    int a = Add(setup);
    ASSERT_EQ(simdxgk::StartAdapter(a), STATUS_SUCCESS);
    EXPECT_EQ(Context(a)->BiosHandle, nullptr);
    EXPECT_EQ(Context(a)->ChipFamily, 0u);
}

} // namespace
