// The timeout dump: its formatting blocks (rows, cuts), the whole report
// from fixed inputs against its text, and the report the graphics kernel
// collects from a started board.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "command/dump.h"
#include "command/recovery.h"
#include "command/tests/submit_fixture.h"
#include "sim/debug_bus.h"

namespace
{

// ---- the blocks ----

struct BlockCase {
    const char *name;
    // True runs QxgmDumpDwords at address 0x30000, false QxgmDumpBytes at 0x100; the expected rows
    // start with these addresses.
    bool dwords;
    // At most 32, the size of the test's data.
    ULONG count;      // bytes
    ULONG bufferSize; // of the report buffer
    // 1 when the text fits, even if there is none; 0 when the buffer cut it.
    ULONG answer;
    const char *text;
};

class DumpBlockTest : public ::testing::TestWithParam<BlockCase>
{
};

TEST_P(DumpBlockTest, WritesItsRows)
{
    const BlockCase &c = GetParam();
    UCHAR data[32];
    for (int i = 0; i < 32; i++)
        data[i] = static_cast<UCHAR>(0x10 + i);
    // Zero-filled, so a call that writes nothing reads back as the empty string.
    std::vector<char> buffer(c.bufferSize, 0);
    const ULONG answer = c.dwords ? QxgmDumpDwords(buffer.data(), c.bufferSize, data, c.count, 0x30000)
                                  : QxgmDumpBytes(buffer.data(), c.bufferSize, data, c.count, 0x100);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(std::string(buffer.data()), c.text);
}

// Double words come out little-endian: bytes 10 11 12 13 print as 13121110, and bytes past the
// last whole four are dropped (18 give four words, 3 give none). The cut case counts 59 characters
// of heading with its line end, 10 + 3 of the row's address, gap and first byte, and 1 for the
// terminator: 73.
INSTANTIATE_TEST_SUITE_P(
    Cases, DumpBlockTest,
    ::testing::Values(BlockCase{"SeventeenBytesInTwoRows", false, 17, 512, 1,
                                "########   #0 #1 #2 #3 #4 #5 #6 #7 #8 #9 #A #B #C #D #E #F\n"
                                "00000100   10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f\n"
                                "00000110   20\n"},
                      BlockCase{"NoBytesNoText", false, 0, 64, 1, ""},
                      BlockCase{"EighteenBytesOfDwordsCutToFour", true, 18, 512, 1,
                                "00030000   13121110 17161514 1b1a1918 1f1e1d1c\n"},
                      BlockCase{"TwentyBytesOfDwordsInTwoRows", true, 20, 512, 1,
                                "00030000   13121110 17161514 1b1a1918 1f1e1d1c\n"
                                "00030010   23222120\n"},
                      BlockCase{"UnderFourBytesOfDwordsNoText", true, 3, 64, 1, ""},
                      BlockCase{"BufferFullMidRow", false, 17, 59 + 10 + 3 + 1, 0,
                                "########   #0 #1 #2 #3 #4 #5 #6 #7 #8 #9 #A #B #C #D #E #F\n"
                                "00000100   10"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(DumpTimeStamp, PrintsTheLocalTimeFields)
{
    char text[64] = {};
    // 2009-07-14 13:05:09.042 in 100-ns units since 1601.
    const LONGLONG days = 149213; // 1601-01-01 to 2009-07-14
    // Seconds, then milliseconds, then 100-ns units; days is a LONGLONG, so the whole product is
    // computed in 64 bits.
    const LONGLONG time = ((days * 86400 + 13 * 3600 + 5 * 60 + 9) * 1000 + 42) * 10000;
    EXPECT_EQ(QxgmFormatTimeStamp(text, sizeof text, time), 1u);
    EXPECT_STREQ(text, "2009/07/14 13:05:09:042 ");
}

// ---- the report ----

QxgmTimeoutDumpInputs FixedInputs()
{
    // Fields not set below stay zero and print as such.
    QxgmTimeoutDumpInputs in = {};
    in.Now = ((149213LL * 86400 + 13 * 3600 + 5 * 60 + 9) * 1000 + 42) * 10000;
    in.OsVersion = 0x601;
    in.Cra7 = 0x5C;
    in.Bus = 1;
    in.Device = 0;
    // Four different patterns, so that a block printed under another's heading shows: byte 1 is
    // 01, FE, 81 and 03.
    for (ULONG i = 0; i < QXGM_DUMP_CONFIG_BYTES; i++) {
        in.BootConfig[i] = static_cast<UCHAR>(i);
        in.BootRootPort[i] = static_cast<UCHAR>(0xFF - i);
        in.Config[i] = static_cast<UCHAR>(i ^ 0x80);
        in.RootPort[i] = static_cast<UCHAR>(i * 3);
    }
    in.AdapterAddress = 0x81234000;
    in.DeviceId = 0x9045;
    in.VendorId = 0x1D17;
    in.SubsystemId = 0x2000;
    in.SubsystemVendorId = 0x1D17;
    in.Revision = 1;
    in.BiosVersion = 0x10203;
    in.MammPrimary = 0;
    in.MemorySize = 0x4000000;
    in.AvailableMemory = 0x3B00000;
    in.MaxMclk = 400;
    in.MaxEclk = 500;
    in.MaxIclk = 250;
    in.CurrentMclk = 300;
    in.CurrentEclk = 350;
    in.CurrentIclk = 200;
    in.Temperature = 550;
    in.ClockChangeFence = 17;
    in.CurrentFence = 41;
    in.ActivatedCaps = 0x23;
    in.ConnectStatus = 0x21;
    in.DisplayDevices = 0x1;
    in.DisplayOutsPreferred = 0x1;
    in.SammDisplayOutsPreferred = 0x21;
    in.Iga1Status = 1;
    in.InterruptEnable = 0x5;
    in.SeparateSources = TRUE;
    in.DualView = TRUE;
    // The last number is the width times the bytes per pixel: 1024 * 4 = 0x1000 here, 1280 * 2 =
    // 0xA00 in the next.
    in.Modes[0] = {1024, 768, 32, 60, 0x20, 0, 0, 0x1000};
    in.Modes[1] = {1280, 1024, 16, 75, 0x10, 2, 1, 0xA00};
    // The size is packed with the width in the high half: 1024 by 768 is 0x04000300.
    in.Targets[0] = {0, 0x1, 0, 1024u << 16 | 768, 32, 60};
    in.Targets[1] = {1, 0x20, 1, 1280u << 16 | 1024, 16, 75};
    in.PowerSaveAvailable = 1;
    in.SourceAddressSourceId = 0;
    in.SourceAddressSegment = 1;
    in.SourceAddress = 0x100000;
    in.SourceAddressFlags = 1;
    in.LastRequestedFlip = 0x200000;
    in.LastReportedFlip = 0x100000;
    // Most values carry their indices, so a swapped slot or IGA shows in the text: slot 2 of the
    // second IGA has 0x300000 requested and 0x300001 reported.
    for (ULONG iga = 0; iga < 2; iga++) {
        QxgmDumpIgaFlips &f = in.Flips[iga];
        f.Pending = iga;
        f.Requests = 10 + iga;
        f.Count = 9 + iga;
        for (ULONG j = 0; j < 4; j++) {
            f.MmioSourceId[j] = iga;
            f.MmioTargetId[j] = iga;
            f.MmioRequested[j] = 0x100000 * (j + 1);
            f.MmioReported[j] = 0x100000 * (j + 1) + iga;
            f.MmioOnModeChange[j] = j == 3;
            f.MmioReportTime[j] = 1000 * j;
            f.DmaRequested[j] = 0x400000 + j;
        }
    }
    for (ULONG i = 0; i < QXGM_DUMP_CSP_REGISTERS; i++)
        in.Csp[i] = 0xC0000000 | i;
    for (ULONG line = 0; line < QXGM_DEBUG_BUS_LINES; line++)
        for (ULONG block = 0; block < QXGM_DEBUG_BUS_BLOCKS; block++)
            in.DebugBus[line][block] = block << 8 | line;
    in.SwizzleTransfers = 3;
    in.Blt3dCount = 0;
    // Entries lie five seconds apart, going back from Now. The cast comes before the product,
    // which would wrap in 32 bits from i = 86 on.
    for (ULONG i = 0; i < QXGM_THERMAL_HISTORY_ENTRIES; i++)
        in.Thermal[i] = {500, 250, 400, 16, 1100, i % 3, in.Now - LONGLONG(i) * 50000000};
    return in;
}

// The text ends at the first zero, and the returned string copies it before the buffer is freed.
std::string Format(const QxgmTimeoutDumpInputs &in, ULONG size = 64 * 1024)
{
    std::vector<char> buffer(size, 0);
    QxgmFormatTimeoutDump(&in, buffer.data(), size);
    return buffer.data();
}

#include "command/tests/dump_golden.inc"

// A change to FixedInputs or to the report's wording needs the matching change in kGoldenDump.
TEST(TimeoutDump, WholeReportFromFixedInputs)
{
    const std::string text = Format(FixedInputs());
    EXPECT_EQ(text, kGoldenDump);
}

TEST(TimeoutDump, SourceAddressAndFlipSectionOnlyFromWindows7)
{
    QxgmTimeoutDumpInputs in = FixedInputs();
    // Found here first, so that its absence below comes from the version and not from a reworded
    // label.
    EXPECT_NE(Format(in).find("Last SetVidpnSourceAddress\n   VidPnSourceId:0\n"), std::string::npos);
    // The report counts IGAs from 1: this is Flips[1].DmaRequested[3].
    EXPECT_NE(Format(in).find("IGA 2 DMA Last Requested Flip  [3]:   0x400003\n"), std::string::npos);
    in.OsVersion = 0x600;
    const std::string vista = Format(in);
    EXPECT_EQ(vista.find("Last SetVidpnSourceAddress"), std::string::npos);
    EXPECT_EQ(vista.find("IGA 1 Flip Pending"), std::string::npos);
    // The power line runs straight into the CSP heading, so nothing of the flip section is left
    // between them.
    EXPECT_NE(vista.find("Power: bVoltageScalingEnabled:    0x0\nCSP Register Dump: \n"), std::string::npos);
}

TEST(TimeoutDump, SingleSourceWithoutDualViewPrintsOneModeAndOneTarget)
{
    QxgmTimeoutDumpInputs in = FixedInputs();
    // Modes[1] and Targets[1] stay filled in: only the two flags keep them out of the report.
    in.SeparateSources = FALSE;
    in.DualView = FALSE;
    const std::string text = Format(in);
    EXPECT_EQ(text.find("OSMode 0: 1280 * 1024"), std::string::npos);
    EXPECT_EQ(text.find("Target: SourceID :1"), std::string::npos);
    EXPECT_NE(text.find("OSMode 0: 1024 * 768 * 32bpp * 60Hz\n"), std::string::npos);
}

TEST(TimeoutDump, ShortBufferHoldsTheFirstCharacters)
{
    const std::string whole = Format(FixedInputs());
    const std::string cut = Format(FixedInputs(), 100);
    // 100 bytes hold 99 characters and the terminator.
    EXPECT_EQ(cut.size(), 99u);
    EXPECT_EQ(cut, whole.substr(0, 99));
}

// ---- collected from a board ----

class CollectDbgInfoTest : public SubmitTest
{
  protected:
    // Calls the driver's entry through the table it registered, as the graphics kernel would, and
    // returns the text.
    std::string Collect(ULONG size)
    {
        auto collect = reinterpret_cast<PDXGKDDI_COLLECTDBGINFO>(simdxgk::Table().DxgkDdiCollectDbgInfo);
        // One byte more than the driver is told of: it must still hold 0x7F after the call.
        std::vector<char> buffer(size + 1, 0x7F);
        buffer[0] = 0;
        DXGKARG_COLLECTDBGINFO args = {};
        args.pBuffer = buffer.data();
        args.BufferSize = size;
        // EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
        EXPECT_EQ(collect(simdxgk::MiniportContext(index_), &args), STATUS_SUCCESS);
        EXPECT_EQ(buffer[size], 0x7F) << "written past the buffer";
        // Bounded by size, so a report without a terminator is not read past its end.
        return std::string(buffer.data(), strnlen(buffer.data(), size));
    }
};

TEST_F(CollectDbgInfoTest, ReportReadsTheBoardsRegistersAndDebugBus)
{
    StartFamily(13);
    simhw::DebugBus &bus = simhw::DebugBus::AttachTo(*hw_);
    bus.Set(0, 0, 0x11110000);
    bus.Set(10, 7, 0xBBBB0007);
    // Poked after the start, so that nothing the start writes can replace it.
    hw_->Registers().Poke(0x30194, 0xFEEDF00D);
    auto r = Submit(CommandBuffer({0}));
    // The fence number in the report is definite only once the buffer has finished.
    ASSERT_TRUE(WaitCompleted(r.fenceId));
    const std::string text = Collect(64 * 1024);
    EXPECT_NE(text.find("PCIDeviceID: 0x9045\n"), std::string::npos);
    EXPECT_NE(text.find("current FenceID: " + std::to_string(r.fenceId) + "\n"), std::string::npos);
    // The second word is a cell this test did not set, with the value the simulated bus gives it.
    EXPECT_NE(text.find("00000000   11110000 db000100"), std::string::npos);
    EXPECT_NE(text.find(" bbbb0007\n"), std::string::npos);
    // The last CSP row holds two double words, the second is register 0x30194.
    EXPECT_NE(text.find("00030190   "), std::string::npos);
    // The debug bus heading follows at once, which shows that this register is the last one
    // dumped.
    EXPECT_NE(text.find(" feedf00d\n*********Hardware Debug Bus"), std::string::npos);
    EXPECT_NE(text.find("*********TSensor History Information*****\n"), std::string::npos);

    const std::string cut = Collect(100);
    // The buffer began as 0x7F, so a length of 99 means that the driver itself wrote the
    // terminator into the last byte.
    EXPECT_EQ(cut.size(), 99u);
    EXPECT_EQ(cut.substr(0, 80), text.substr(0, 80));
}

} // namespace
