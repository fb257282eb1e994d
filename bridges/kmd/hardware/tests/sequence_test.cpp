// The two start stages in order on the simulated machine: the video-BIOS
// image and its file, the stops on failure, and what initialisation lays out.
#include <gtest/gtest.h>
#include <string>
#include "hardware/tests/board.h"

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

void WriteImageFile(const std::vector<UCHAR> &image)
{
    ASSERT_TRUE(simnt::WriteSandboxFile("c:\\QxBIOS.rom", std::string(image.begin(), image.end())));
}

// A family-13 board whose video BIOS reports CRT, LCD and DVI, 128 MB, and
// CRT and DVI connected.
class Machine : public BringUpBoardTest
{
  protected:
    QxgmHardware &Board(BoardSpec spec = {})
    {
        QxgmHardware &hw = BringUpBoardTest::Board(spec);
        Bios([](QxgmInt10Registers &r) {
            if ((r.Ebx & 0xFFFF) == 0 && r.Eax == 0x4F14) {
                r.Esi = 0x00230000 | 0x0800; // supported CRT, LCD, DVI; 128 MB
                r.Ecx = 3;
            } else if (r.Ebx == 4) {
                r.Ecx = 0x21;
            }
            r.Eax = 0x4F;
        });
        return hw;
    }
    static BoardSpec Spec(USHORT device = 0x9045)
    {
        BoardSpec spec;
        spec.Device = device;
        spec.Revision = 1;
        spec.Rom = RomImage(1);
        return spec;
    }
    // The image the library was created from.
    std::vector<uint8_t> LibraryImage() { return simbios::ContextImage(Hw().BiosHandle); }
    static size_t LiveBlocks() { return simnt::LivePoolCount(); }
};
using BiosImage = Machine;
using BringUpSequence = Machine;
using InitSequence = Machine;

TEST_F(BiosImage, RomFileAndChecks)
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
        SCOPED_TRACE(testing::Message() << c.RomGood << c.FileGiven << c.FileGood << c.Option);
        BoardSpec spec = Spec();
        if (!c.RomGood)
            spec.Rom[0] = 0;
        QxgmHardware &hw = Board(spec);
        if (c.FileGiven)
            WriteImageFile(RomImage(2, c.FileGood));
        if (c.Option)
            Option("QxGDW_ReadBiosFromFile", c.Option);
        const size_t blocks = LiveBlocks();
        EXPECT_EQ(QxgmHwBringUp(&hw), c.Expect);
        if (c.Expect) {
            const std::vector<uint8_t> image = LibraryImage();
            ASSERT_EQ(image.size(), 0x10000u);
            EXPECT_EQ(image[3], c.Marker);
        }
        if (c.FileGiven && (c.Option & 1) && (!c.RomGood || (c.Option & 2))) {
            // The file was read: it is the library's image, or it was refused.
            if (c.FileGood)
                EXPECT_EQ(LibraryImage()[3], 2);
            else
                EXPECT_TRUE(sim::debug::Contains("image file is not a valid ROM image"));
        }
        EXPECT_EQ(Logged(), c.Logged);
        // Only the library's context and its copy of the image stay.
        EXPECT_EQ(LiveBlocks(), blocks + (c.Expect ? 2 : 0));
    }
}

TEST_F(BiosImage, OversizedFileIsCutToTheBuffer)
{
    BoardSpec spec = Spec();
    spec.Rom[0] = 0;
    QxgmHardware &hw = Board(spec);
    std::vector<UCHAR> file = RomImage(2);
    file.resize(0x30000, 0x77);
    WriteImageFile(file);
    Option("QxGDW_ReadBiosFromFile", 1);
    EXPECT_EQ(QxgmHwBringUp(&hw), 1u);
    const std::vector<uint8_t> image = LibraryImage();
    ASSERT_EQ(image.size(), 0x10000u);
    EXPECT_EQ(image[3], 2);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), file.begin())) << "the first 64 KB of the file";
}

TEST_F(BiosImage, ChipRomWithoutLegacyVga)
{
    BoardSpec spec = Spec();
    spec.LegacyVga = false;
    QxgmHardware &hw = Board(spec);
    SetMmio8(0x8837, 0x0A); // select 2: borrowed from 0x88C8 during the read
    SetMmio8(0x88C8, 0x05);
    EXPECT_EQ(QxgmHwBringUp(&hw), 1u);
    EXPECT_EQ(Mmio8(0x8838), 0x48);
    EXPECT_EQ(Mmio8(0x8839), 0xA5);
    EXPECT_EQ(Mmio8(0x8837), 0x0A) << "the ROM select bits are put back";
    EXPECT_EQ(Sim().Pci().Get8(4) & 2, 2) << "memory decoding on without legacy VGA";
    EXPECT_EQ(LibraryImage()[3], 1) << "the chip's ROM";
}

TEST_F(BringUpSequence, StopsAtTheFirstFailure)
{
    QxgmHardware &unsupported = Board(Spec(0x9005));
    EXPECT_EQ(QxgmHwBringUp(&unsupported), 0u);
    EXPECT_EQ(simbios::CallCount("CBiosInit"), 0u);

    // The platform hands the adapter no memory resources.
    QxgmHardware &noBars = Board(Spec());
    CM_RESOURCE_LIST none = {};
    PCM_RESOURCE_LIST given = Driver().DeviceInfo->TranslatedResourceList;
    Driver().DeviceInfo->TranslatedResourceList = &none;
    EXPECT_EQ(QxgmHwBringUp(&noBars), 0u);
    EXPECT_EQ(simbios::CallCount("CBiosInit"), 0u);
    Driver().DeviceInfo->TranslatedResourceList = given;

    QxgmHardware &refused = Board(Spec());
    simbios::FailWith("CBiosInit", CBIOS_FAILURE);
    EXPECT_EQ(QxgmHwBringUp(&refused), 0u);
    EXPECT_EQ(refused.BiosHandle, nullptr);
    EXPECT_EQ(QxgmHwInitHardware(&refused), 1u);
    EXPECT_EQ(refused.VideoMemorySize, 0u) << "no display services without the library";
}

TEST_F(InitSequence, MemoryDevicesAndLayout)
{
    BoardSpec spec = Spec();
    spec.FrameBufferBar = 64u << 20;
    QxgmHardware &hw = Board(spec);
    ASSERT_EQ(QxgmHwBringUp(&hw), 1u);
    QxgmWriteMemoryWindow(&hw, 0, (124u << 20)); // 4 MB reserved at the top
    Sim().Pci().SetLinkStatus(1, 4);             // a 4-lane link
    EXPECT_EQ(QxgmHwInitHardware(&hw), 1u);
    EXPECT_EQ(hw.VideoMemorySize, 128u << 20);
    EXPECT_EQ(hw.MemoryClassBits, 0x10000000u);
    EXPECT_EQ(hw.ReservedTop, 4u << 20);
    EXPECT_EQ(hw.Masks->SupportedDevices, 0x23u);
    EXPECT_EQ(hw.Masks->ConnectStatus, 0x21u);
    EXPECT_EQ(hw.Layout.InvisibleRemainder, (128u - 4 - 64) << 20);
    EXPECT_NE(hw.Layout.LocalSegmentEnd, 0u);
    EXPECT_LT(hw.Layout.LocalSegmentEnd, 64u << 20);
    EXPECT_EQ(Written("HardwareInformation.MemorySize"), (std::vector<UCHAR>{0, 0, 0, 8}));
    EXPECT_NE(hw.AdapterFlags & 0x200, 0u) << "fewer than 8 lanes reported by the link status";
    EXPECT_EQ(simbios::CallCount("CBiosPost"), 0u);
}

TEST_F(InitSequence, DoubleMemoryBoardAndRepost)
{
    BoardSpec spec = Spec();
    spec.LegacyVga = false;
    spec.SubsystemId = 0x171;
    QxgmHardware &hw = Board(spec);
    ASSERT_EQ(QxgmHwBringUp(&hw), 1u);
    EXPECT_EQ(QxgmHwInitHardware(&hw), 1u);
    EXPECT_EQ(simbios::CallCount("CBiosPost"), 2u);
    EXPECT_EQ(hw.DoubleMemory, 1u);
    EXPECT_EQ(hw.VideoMemorySize, 256u << 20);
    EXPECT_EQ(Reg(0, 0x6F), 0xB2);
    EXPECT_EQ(hw.MemoryWindowB, 0x1FFDFFE0u & 0x3FFFFFE0u);
}

} // namespace
