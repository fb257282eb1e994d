// The 180-byte private adapter record, byte by byte.
#include <cstring>
#include <vector>
#include <gtest/gtest.h>
#include "adapter_info/adapter_info.h"

namespace
{

// Checks the private adapter record at fixed byte offsets, so that a shifted field fails here
// before the user-mode drivers misread it. Sample supplies a hardware state with recognisable
// values, and buffers filled with 0xCC beforehand show which bytes the fill routine wrote and
// which it left alone. The last test covers the slot and aperture arithmetic, which needs no
// record.
QxgmHardware Sample()
{
    QxgmHardware hw = {};
    hw.Identity.BootVga = 1;
    hw.Identity.VendorId = 0x5158;
    hw.Identity.DeviceId = 0x9045;
    hw.Identity.Command = 0x0407;
    hw.Identity.Status = 0x0010;
    hw.Identity.RevisionId = 3;
    hw.Identity.BaseClass = 3;
    hw.Identity.Bars[0] = 0xE0000000;
    hw.Identity.Bars[5] = 0x0000E001;
    hw.Identity.SubsystemVendorId = 0x0E0A;
    hw.Identity.SubsystemId = 0x0470;
    hw.Identity.BusNumber = 2;
    hw.Identity.LinkCapabilities = 0x0003F441;
    hw.Identity.LinkStatus = 0x1081;
    hw.VideoMemorySize = 256u << 20;
    return hw;
}

// Copies the bytes out instead of casting, so the offset need not be aligned; it must leave four
// bytes in the vector.
ULONG Dword(const std::vector<UCHAR> &b, size_t offset)
{
    ULONG v;
    memcpy(&v, b.data() + offset, 4);
    return v;
}

TEST(UmdAdapterInfo, BytesOfTheRecord)
{
    QxgmHardware hw = Sample();
    std::vector<UCHAR> out(180, 0xCC);
    ASSERT_EQ(QxgmFillUmdAdapterInfo(&hw, 0x601, 1, 0, out.data(), 180), STATUS_SUCCESS);
    // Words are little-endian: vendor 0x5158 appears as 58 51 and device 0x9045 as 45 90.
    const UCHAR head[] = {0x01, 0x00, 0x58, 0x51, 0x45, 0x90, 0x07, 0x04, 0x10, 0x00, 0x03, 0x00, 0x00, 0x03};
    EXPECT_EQ(memcmp(out.data(), head, sizeof head), 0);
    EXPECT_EQ(Dword(out, 20), 0xE0000000u);
    EXPECT_EQ(Dword(out, 40), 0x0000E001u);
    EXPECT_EQ(Dword(out, 44), 0u);
    EXPECT_EQ(Dword(out, 48), 0x04700E0Au);
    // Identity fields that Sample leaves at zero are still copied, so these bytes read 0 and not
    // the 0xCC fill.
    for (size_t i = 52; i < 80; i++)
        EXPECT_EQ(out[i], 0) << i;
    EXPECT_EQ(Dword(out, 80), 2u);
    EXPECT_EQ(Dword(out, 84), 0u);
    EXPECT_EQ(Dword(out, 88), 0x0003F441u);
    EXPECT_EQ(out[92], 0x81);
    EXPECT_EQ(out[93], 0x10);
    EXPECT_EQ(Dword(out, 108), 256u << 20);
    EXPECT_EQ(Dword(out, 112), 0u) << "the extension string stays whole";
    EXPECT_EQ(Dword(out, 116), 2u) << "glGetError reports";
    EXPECT_EQ(Dword(out, 120), 0u) << "GL_CLAMP keeps the edge clamp";
    for (size_t i = 124; i < 172; i++)
        EXPECT_EQ(out[i], 0xCC) << "not written: " << i;
    EXPECT_EQ(Dword(out, 172), 1u);
    EXPECT_EQ(Dword(out, 176), 0x601u);
}

TEST(UmdAdapterInfo, LinkedWordOnlyForExactSize)
{
    QxgmHardware hw = Sample();
    std::vector<UCHAR> out(180, 0);
    ASSERT_EQ(QxgmFillUmdAdapterInfo(&hw, 0x600, 3, 0, out.data(), 180), STATUS_SUCCESS);
    EXPECT_EQ(Dword(out, 172), 3u);
    ASSERT_EQ(QxgmFillUmdAdapterInfo(&hw, 0x600, 2, 1, out.data(), 180), STATUS_SUCCESS);
    // A nonzero shared word adds the flag 0x10000 to the chain length: 2 becomes 0x10002.
    EXPECT_EQ(Dword(out, 172), 0x10002u);

    // Larger buffers are accepted, but the linked word at 172 keeps its fill, while the system
    // version at 176 is written regardless of size.
    for (ULONG size : {208u, 216u}) {
        std::vector<UCHAR> big(size, 0xCC);
        ASSERT_EQ(QxgmFillUmdAdapterInfo(&hw, 0x600, 2, 0, big.data(), size), STATUS_SUCCESS);
        EXPECT_EQ(Dword(big, 172), 0xCCCCCCCCu) << size;
        EXPECT_EQ(Dword(big, 176), 0x600u);
        EXPECT_EQ(big[180], 0xCC);
    }
    // One byte short is refused before anything is written, which the untouched first byte shows.
    std::vector<UCHAR> small(179, 0xCC);
    EXPECT_EQ(QxgmFillUmdAdapterInfo(&hw, 0x600, 1, 0, small.data(), 179), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(small[0], 0xCC);
    EXPECT_EQ(QxgmFillUmdAdapterInfo(&hw, 0x600, 1, 0, nullptr, 180), STATUS_INVALID_PARAMETER);
}

TEST(AdapterCaps, SlotTableAndApertureSize)
{
    // 149 groups of one slot each, plus 807 extra slots from the wide groups, make 956.
    EXPECT_EQ(QxgmMaxAllocationListSlotId(), 956u);
    QxgmHardware hw = {};
    hw.Layout.ApertureMb = 256;
    // 256 MB are 65536 pages; taking off 160 reserved ones leaves 65376 pages of 4096 bytes.
    EXPECT_EQ(QxgmApertureSegmentBytes(&hw, 160), (256ull * 256 - 160) * 4096);
    // Reserving 0x100000 pages exceeds the 65536 there are, and the result stops at 0 instead of
    // wrapping to a huge size.
    EXPECT_EQ(QxgmApertureSegmentBytes(&hw, 0x100000), 0u);
}

} // namespace
