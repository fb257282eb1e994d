// The two start stages in order on the in-memory adapter: the video-BIOS
// image and its file, the stops on failure, and what initialisation lays out.
#include <gtest/gtest.h>
#include "fake_hw.h"

namespace
{

std::vector<UCHAR> RomImage(UCHAR marker, bool goodChecksum = true)
{
    std::vector<UCHAR> rom(0x8000, 0);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = 0x40; // 32 KB
    rom[3] = marker;
    UCHAR sum = 0;
    for (UCHAR v : rom)
        sum = (UCHAR)(sum + v);
    rom[0x7FFF] = (UCHAR)(0x100 - sum + (goodChecksum ? 0 : 1));
    return rom;
}

struct Machine : FakeHw {
    explicit Machine(USHORT device = 0x9045)
    {
        SetWord(Config, 2, device);
        Config[8] = 1;
        Config[0x34] = 0x40;
        Config[0x40] = 0x10;
        SetWord(Config, 0x52, 0x101);
        Hw.OsVersion = 0x601;
        Hw.LinksInChain = 1;
        Int10 = [](QxgmInt10Registers *r) -> NTSTATUS {
            if ((r->Ebx & 0xFFFF) == 0 && r->Eax == 0x4F14) {
                r->Esi = 0x00230000 | 0x0800; // supported CRT, LCD, DVI; 128 MB
                r->Ecx = 3;
            } else if (r->Ebx == 4) {
                r->Ecx = 0x21;
            }
            r->Eax = 0x4F;
            return 0;
        };
    }
};

TEST(BiosImage, RomFileAndChecks)
{
    struct {
        bool RomGood, FileGiven, FileGood;
        ULONG Option;
        ULONG Expect;
        UCHAR Marker; // which image the library got
        bool Logged;
    } cases[] = {
        {true, false, false, 0, 1, 1, false},
        {false, false, false, 0, 0, 0, true},
        {false, true, true, 1, 1, 2, false},
        {false, true, false, 1, 0, 0, true}, // bad file leaves the bad ROM: fails
        {true, true, false, 3, 1, 1, true},  // bad file never replaces a good ROM
        {true, true, true, 3, 1, 2, false},  // bit 1: the file even over a good ROM
        {true, true, true, 1, 1, 1, false},  // bit 0 alone: only for a bad ROM
        {false, false, false, 1, 0, 0, true},
    };
    for (auto &c : cases) {
        Machine m;
        m.Rom = RomImage(1);
        if (!c.RomGood)
            m.Rom[0] = 0;
        if (c.FileGiven)
            m.File = RomImage(2, c.FileGood);
        if (c.Option)
            m.Registry[u"QxGDW_ReadBiosFromFile"] = c.Option;
        EXPECT_EQ(QxgmHwBringUp(&m.Hw), c.Expect) << c.RomGood << c.FileGiven << c.FileGood << c.Option;
        if (c.Expect) {
            ASSERT_EQ(m.LibraryImage.size(), 0x10000u);
            EXPECT_EQ(m.LibraryImage[3], c.Marker);
        }
        if (c.FileGiven && (c.Option & 1) && (!c.RomGood || (c.Option & 2))) {
            EXPECT_EQ(m.FileRequest, 0x10000u) << "the file read is bounded by the 64 KB buffer";
        }
        EXPECT_EQ(!m.Log.empty(), c.Logged);
        EXPECT_EQ(m.LiveBlocks, 0);
    }
}

TEST(BiosImage, OversizedFileIsCutToTheBuffer)
{
    Machine m;
    m.Rom = RomImage(1);
    m.Rom[0] = 0;
    m.File = RomImage(2);
    m.File.resize(0x30000, 0x77);
    m.Registry[u"QxGDW_ReadBiosFromFile"] = 1;
    EXPECT_EQ(QxgmHwBringUp(&m.Hw), 1u);
    EXPECT_EQ(m.FileRequest, 0x10000u);
    EXPECT_EQ(m.LibraryImage[3], 2);
}

TEST(BiosImage, ChipRomWithoutLegacyVga)
{
    Machine m;
    m.LegacyRanges = false;
    m.Rom = RomImage(1);
    m.Mmio8[0x8837] = 0x0A; // select 2: borrowed from 0x88C8 during the read
    m.Mmio8[0x88C8] = 0x05;
    EXPECT_EQ(QxgmHwBringUp(&m.Hw), 1u);
    EXPECT_EQ(m.Mmio8[0x8838], 0x48);
    EXPECT_EQ(m.Mmio8[0x8839], 0xA5);
    EXPECT_EQ(m.Mmio8[0x8837], 0x0A) << "the ROM select bits are put back";
    EXPECT_EQ(m.Config[4] & 2, 2) << "memory decoding on without legacy VGA";
}

TEST(BringUpSequence, StopsAtTheFirstFailure)
{
    Machine unsupported(0x9005);
    unsupported.Rom = RomImage(1);
    EXPECT_EQ(QxgmHwBringUp(&unsupported.Hw), 0u);
    EXPECT_TRUE(unsupported.LibraryImage.empty());

    Machine noBars;
    noBars.Rom = RomImage(1);
    noBars.Bars.clear();
    EXPECT_EQ(QxgmHwBringUp(&noBars.Hw), 0u);
    EXPECT_TRUE(noBars.LibraryImage.empty());

    Machine refused;
    refused.Rom = RomImage(1);
    refused.LibraryAccepts = false;
    EXPECT_EQ(QxgmHwBringUp(&refused.Hw), 0u);
    EXPECT_EQ(refused.Hw.BiosHandle, nullptr);
    EXPECT_EQ(QxgmHwInitHardware(&refused.Hw), 1u);
    EXPECT_EQ(refused.Hw.VideoMemorySize, 0u) << "no display services without the library";
}

TEST(InitHardware, MemoryDevicesAndLayout)
{
    Machine m;
    m.Rom = RomImage(1);
    m.Bars[1].Length = 64u << 20;
    ASSERT_EQ(QxgmHwBringUp(&m.Hw), 1u);
    QxgmWriteMemoryWindow(&m.Hw, 0, (124u << 20)); // 4 MB reserved at the top
    FakeHw::SetWord(m.Config, 0x52, 0x41);         // a 4-lane link
    EXPECT_EQ(QxgmHwInitHardware(&m.Hw), 1u);
    EXPECT_EQ(m.Hw.VideoMemorySize, 128u << 20);
    EXPECT_EQ(m.Hw.MemoryClassBits, 0x10000000u);
    EXPECT_EQ(m.Hw.ReservedTop, 4u << 20);
    EXPECT_EQ(m.Hw.Masks->SupportedDevices, 0x23u);
    EXPECT_EQ(m.Hw.Masks->ConnectStatus, 0x21u);
    EXPECT_EQ(m.Hw.Layout.InvisibleRemainder, (128u - 4 - 64) << 20);
    EXPECT_NE(m.Hw.Layout.LocalSegmentEnd, 0u);
    EXPECT_LT(m.Hw.Layout.LocalSegmentEnd, 64u << 20);
    EXPECT_EQ(m.Written[u"HardwareInformation.MemorySize"], (std::vector<UCHAR>{0, 0, 0, 8}));
    EXPECT_NE(m.Hw.AdapterFlags & 0x200, 0u) << "fewer than 8 lanes reported by the link status";
    EXPECT_EQ(m.Posts, 0);
}

TEST(InitHardware, DoubleMemoryBoardAndRepost)
{
    Machine m;
    m.Rom = RomImage(1);
    m.LegacyRanges = false;
    FakeHw::SetWord(m.Config, 0x2E, 0x171);
    ASSERT_EQ(QxgmHwBringUp(&m.Hw), 1u);
    EXPECT_EQ(QxgmHwInitHardware(&m.Hw), 1u);
    EXPECT_EQ(m.Posts, 2);
    EXPECT_EQ(m.Hw.DoubleMemory, 1u);
    EXPECT_EQ(m.Hw.VideoMemorySize, 256u << 20);
    EXPECT_EQ(m.Reg(0, 0x6F), 0xB2);
    EXPECT_EQ(m.Hw.MemoryWindowB, 0x1FFDFFE0u & 0x3FFFFFE0u);
}

} // namespace
