// Gamma ramps through the private gamma request on a committed 32-bit
// desktop: the tables reach the IGA's DAC bank (8- and 10-bit entries,
// split tables), the captured frame passes them, an unchanged table loads
// nothing, banks other than the source's are refused under SAMM, and the
// registry's tables and defaults.
#include "../../scanout/tests/scanout_fixture.h"
#include <array>
#include <cmath>
#include <limits>

#include <d3dkmthk.h>
#include <sim/d3dkmt_sim.h>
#include <sim/registry_hive.h>

#include "control/tests/util_escape.h"

#include "display/devices/device_model.h"
#include "display/outputs/gamma.h"
#include "display/outputs/panel_scaling.h"
#include "display/outputs/tv_output.h"
#include "display/vidpn/vidpn.h"

namespace display_test
{
namespace
{

constexpr ULONG kGammaRequest = 0x232060;

class GammaTest : public ScanoutTest
{
  protected:
    // A committed 32-bit desktop on the CRT (1024 x 768, or as the
    // operating system's start commits it), painted with the pattern.
    void Desktop(bool byTheOs = false)
    {
        StartBoard(kCrt);
        if (byTheOs)
            ASSERT_EQ(simdxgk::BootVidPn(index_), STATUS_SUCCESS);
        else
            ASSERT_EQ(CommitCrt(D3DDDIFMT_A8R8G8B8), STATUS_SUCCESS);
        ASSERT_EQ(SourceMode(0).bitsPerPixel, 32u);
        width_ = SourceMode(0).width;
        height_ = SourceMode(0).height;
        primary_ = Primary(0, width_, height_);
        ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, primary_, kModeChange | kImmediate), STATUS_SUCCESS);
        Paint(primary_, width_, height_, 5);
        adapter_->Hw.ActivatedCaps |= 0x100000;
    }

    // 1024 x 768 of the format on the CRT's path of source 0.
    NTSTATUS CommitCrt(D3DDDIFORMAT format)
    {
        D3DKMDT_HVIDPN v = simdxgk::CreateVidPn();
        vidpns_.push_back(v);
        simdxgk::AddVidPnPath(v, {0, Target(kCrt)});
        simdxgk::AddVidPnSourceMode(v, 0, 1024, 768, format);
        simdxgk::AddVidPnTargetMode(v, Target(kCrt), {1024, 768});
        return Commit(v, 0);
    }

    // Sub-function 4: bank, normal and SS tables, options and depth.
    ULONG SetBank(ULONG bank, const std::vector<ULONG> &normal, const std::vector<ULONG> &ss, ULONG save = 0,
                  ULONG options = 0, ULONG depth = 2)
    {
        std::vector<ULONG> in(QXGM_GAMMA_SET_REQUEST_SIZE / 4, 0), out;
        in[0] = 4;
        in[2] = 0xFFFFFFFF;
        in[3] = save;
        in[4] = bank;
        std::copy(normal.begin(), normal.end(), in.begin() + 5);
        std::copy(ss.begin(), ss.end(), in.begin() + 261);
        in[517] = options;
        in[518] = depth;
        return static_cast<ULONG>(IoRequest(kGammaRequest, in, QXGM_GAMMA_SET_REQUEST_SIZE, out).Status);
    }

    static std::vector<ULONG> Ramp(ULONG (*f)(ULONG))
    {
        std::vector<ULONG> t(256);
        for (ULONG i = 0; i < 256; i++)
            t[i] = f(i);
        return t;
    }

    // Sub-function 4 as a utility sends it: function 0x3002 through the
    // graphics kernel's escape, the request answered in place. The
    // packet's result word.
    ULONG SetBankByUtility(ULONG bank, const std::vector<ULONG> &normal, const std::vector<ULONG> &ss,
                           ULONG save)
    {
        std::vector<ULONG> in(QXGM_GAMMA_SET_REQUEST_SIZE / 4, 0);
        in[0] = 4, in[2] = 0xFFFFFFFF, in[3] = save, in[4] = bank, in[518] = 2;
        std::copy(normal.begin(), normal.end(), in.begin() + 5);
        std::copy(ss.begin(), ss.end(), in.begin() + 261);
        D3DKMT_OPENADAPTERFROMHDC open = {};
        open.hDc = simd3dkmt::DisplayDc(index_);
        EXPECT_EQ(D3DKMTOpenAdapterFromHdc(&open), STATUS_SUCCESS);
        QxgmUtilPacket packet;
        EXPECT_EQ(SendUtilityPacket(open.hAdapter, &packet, QXGM_UTIL_GAMMA, in.data(),
                                    QXGM_GAMMA_SET_REQUEST_SIZE, in.data(), QXGM_GAMMA_SET_REQUEST_SIZE),
                  STATUS_SUCCESS);
        D3DKMT_CLOSEADAPTER close = {open.hAdapter};
        D3DKMTCloseAdapter(&close);
        return packet.FunctionCode;
    }

    // The writes to the CRT controllers and the sequencer, in order.
    struct GroupWrite {
        int group, index, value;
        bool operator==(const GroupWrite &) const = default;
    };
    std::vector<GroupWrite> GroupWrites() const
    {
        std::vector<GroupWrite> writes;
        for (const simhw::Access &a : Hw()->Log().Entries())
            if (a.space == simhw::Space::Group && a.op == simhw::Op::Write)
                writes.push_back({a.group, static_cast<int>(a.offset), static_cast<int>(a.value)});
        return writes;
    }

    bool ReadBinary(PCWSTR name, std::vector<ULONG> &out)
    {
        return QxgmGetRegistryParameter(adapter_, name, FALSE, QxgmRegistryCopyCallback, out.data(),
                                        static_cast<ULONG>(out.size() * 4)) == 0;
    }

    simdxgk::Allocation primary_;
    UINT width_ = 0, height_ = 0;
};

ULONG Invert(ULONG i)
{
    return (255 - i) * 0x10101;
}
ULONG Identity(ULONG i)
{
    return i * 0x10101;
}
ULONG Steps(ULONG i)
{
    return (i / 2) << 16 | i << 8 | (i ^ 0x55);
}

TEST_F(GammaTest, AnInvertingRampReachesTheBankAndTheFrame)
{
    Desktop();
    ASSERT_TRUE(Shows(0, 5));
    ASSERT_EQ(SetBank(1, Ramp(Invert), Ramp(Identity)), 0u);
    for (ULONG i = 0; i < 256; i++)
        ASSERT_EQ(Hw()->DacEntry(0, static_cast<uint8_t>(i)), Invert(i)) << i;
    EXPECT_EQ(Hw()->PeekGroup(1, 0x1B) & 0x60, 0x20) << "IGA1's 8-bit gamma path";
    const simhw::Frame f = Display().Capture(0);
    ASSERT_EQ(f.width, 1024u);
    for (uint32_t y = 0; y < f.height; y += 37)
        for (uint32_t x = 0; x < f.width; x += 41)
            ASSERT_EQ(f.At(x, y), Pattern(x, y, 5) ^ 0xFFFFFF) << x << "," << y;
    // Read back through sub-function 3 (the hardware table).
    std::vector<ULONG> in = {3, 0, 0xFFFFFFFF, 1, 0}, out(256);
    ASSERT_EQ(IoRequest(kGammaRequest, in, 20, out).Status, 0);
    EXPECT_EQ(out, Ramp(Invert));
    EXPECT_EQ(Hw()->PeekGroup(1, 0x26) & 0xF, 0u) << "IGA1's bank is selected again";
}

TEST_F(GammaTest, LutModesShapeTheLoadedTable)
{
    Desktop();
    ASSERT_EQ(adapter_->Hw.ChipClass, 0x900Fu) << "split and 10-bit tables are class 0x900F's";
    // Options: split 8-bit table from the even entries of both tables.
    ASSERT_EQ(SetBank(1, Ramp(Steps), Ramp(Invert), 0, 1, 2), 0u);
    EXPECT_EQ(adapter_->Display.Gamma.lutMode, 1u);
    for (ULONG i = 0; i < 128; i++) {
        ASSERT_EQ(Hw()->DacEntry(0, static_cast<uint8_t>(i)), Steps(2 * i)) << i;
        ASSERT_EQ(Hw()->DacEntry(0, static_cast<uint8_t>(128 + i)), Invert(2 * i)) << i;
    }
    EXPECT_TRUE(Hw()->PeekGroup(1, 0x1A) & 0x80);
    // Depth 4: 10-bit entries as four data-port bytes.
    adapter_->Hw.FeatureFlags |= 0x40000;
    std::vector<ULONG> wide(256);
    for (ULONG i = 0; i < 256; i++)
        wide[i] = (1023 - 4 * i) << 20 | (4 * i) << 10 | 0x155;
    ASSERT_EQ(SetBank(1, wide, Ramp(Identity), 0, 0, 4), 0u);
    EXPECT_EQ(adapter_->Display.Gamma.lutMode, 2u);
    for (ULONG i = 0; i < 256; i++)
        ASSERT_EQ(Hw()->DacWideEntry(0, static_cast<uint8_t>(i)), wide[i]) << i;
    EXPECT_EQ(Hw()->PeekGroup(1, 0x19) & 4, 0) << "the 10-bit port mode ends with the load";
    EXPECT_EQ(Hw()->PeekGroup(1, 0x1B) & 0x60, 0x20);
    // Red inverted, green kept, blue 0x55, in eight bits.
    const simhw::Frame f = Display().Capture(0);
    for (uint32_t x = 0; x < 1024; x += 97) {
        const uint32_t p = Pattern(x, 3, 5);
        ASSERT_EQ(f.At(x, 3), (255 - (p >> 16)) << 16 | (p & 0xFF00) | 0x55) << x;
    }
}

TEST_F(GammaTest, AnUnchangedTableLoadsNothingButIsSaved)
{
    Desktop();
    ASSERT_EQ(SetBank(1, Ramp(Invert), Ramp(Identity)), 0u);
    // Overwrite entry 0 behind the driver's back.
    QxgmWriteRegisterByteAt(adapter_, 0x83C8, 0);
    for (int c = 0; c < 3; c++)
        QxgmWriteRegisterByteAt(adapter_, 0x83C9, 0x12);
    ASSERT_EQ(SetBankByUtility(1, Ramp(Invert), Ramp(Identity), 1), 0x40000001u);
    EXPECT_EQ(Hw()->DacEntry(0, 0), 0x121212u) << "no reload";
    std::vector<ULONG> stored(256);
    ASSERT_TRUE(ReadBinary(u"GammaIGA1For32BppModes", stored));
    EXPECT_EQ(stored, Ramp(Invert));
}

// A look-up table that never reports ready: the wait ends and the table is
// loaded all the same; with the chip's setting that skips it, CR34 is not
// read at all.
TEST_F(GammaTest, ALookUpTableNeverReadyIsLoadedAfterABoundedWait)
{
    Desktop();
    auto cr34Reads = [&] { return Hw()->Log().Count(simhw::Space::Mmio, simhw::Op::Read, 0x83D5); };
    Hw()->HoldLutBusy(true);
    Hw()->Log().Clear();
    ASSERT_EQ(SetBank(1, Ramp(Invert), Ramp(Identity)), 0u);
    for (ULONG i = 0; i < 256; i++)
        ASSERT_EQ(Hw()->DacEntry(0, static_cast<uint8_t>(i)), Invert(i)) << i;
    EXPECT_GT(cr34Reads(), 1u);
    EXPECT_LE(cr34Reads(), 377410u);
    adapter_->Hw.FeatureFlags |= 0x20000000;
    Hw()->Log().Clear();
    ASSERT_EQ(SetBank(1, Ramp(Steps), Ramp(Identity)), 0u);
    EXPECT_EQ(Hw()->DacEntry(0, 7), Steps(7));
    EXPECT_EQ(cr34Reads(), 0u);
}

TEST_F(GammaTest, RequestsCheckTheirSizesAndBanks)
{
    Desktop();
    struct Case {
        std::vector<ULONG> in;
        ULONG inBytes, outWords, status;
    } cases[] = {
        {{}, 0, 4, 87},                             // empty input
        {{3, 0, 0xFFFFFFFF, 1}, 16, 256, 87},       // sub-function 3 below 20 bytes
        {{4, 0, 0xFFFFFFFF, 0, 1}, 2072, 0, 122},   // sub-function 4 below 2076 bytes
        {{3, 0, 0xFFFFFFFF, 3, 0}, 20, 256, 87},    // bank 3
        {{3, 0, 0xFFFFFFFF, 1, 0}, 20, 255, 122},   // output below 1024 bytes
        {{2}, 4, 1, 0},                             // IGA count
        {{7}, 4, 0, 0},                             // no operation
        {{8}, 4, 2, 122},                           // capabilities need three words
    };
    for (const Case &c : cases) {
        std::vector<ULONG> in = c.in, out(c.outWords);
        EXPECT_EQ(static_cast<ULONG>(IoRequest(kGammaRequest, in, c.inBytes, out).Status), c.status)
            << in.size() << " words, sub-function " << (in.empty() ? -1 : static_cast<int>(in[0]));
    }
    // SAMM: only the source's own bank answers.
    adapter_->Display.SeparateSources = TRUE;
    std::vector<ULONG> in = {3, 0, 0xFFFFFFFF, 2, 0}, out(256);
    EXPECT_EQ(IoRequest(kGammaRequest, in, 20, out).Status, 87);
    in[3] = 1;
    EXPECT_EQ(IoRequest(kGammaRequest, in, 20, out).Status, 0);
}

// One load of IGA1's bank on each chip class, from sequencer and CRT
// controller registers all set (SR19 and SR47 bit 2 clear: the 10-bit port
// mode and the packet slots), with the CRT driven and the panel its
// companion: the writes in order, the stored table on the bank and the
// frame through it.
struct ClassLoad {
    const char *name;
    uint16_t deviceId;
    ULONG chipClass;
    std::vector<std::array<int, 3>> writes; // group, index, value
};

class GammaClassTest : public GammaTest, public ::testing::WithParamInterface<ClassLoad>
{
};

TEST_P(GammaClassTest, OneLoadWritesItsSequence)
{
    const ClassLoad &c = GetParam();
    deviceId_ = c.deviceId;
    Desktop();
    ASSERT_EQ(adapter_->Hw.ChipClass, c.chipClass);
    ASSERT_EQ(adapter_->Display.IgaDevices[0], kCrt);
    ASSERT_NE(SourceMode(0).secondaryFormat, 16u); // CR67 0xD0
    ASSERT_NE(SourceMode(0).secondaryFormat, 32u);
    adapter_->Hw.AdapterFlags |= 0x4000;
    adapter_->Display.IgaCompanionDevices[0] = kLcd;
    std::vector<ULONG> table = Ramp(Invert);
    ASSERT_EQ(QxgmSetRegistryParameter(adapter_, u"GammaIGA1For32BppModes", table.data(), 1024),
              STATUS_SUCCESS);
    for (int sr : {0x1A, 0x1B, 0x1C})
        Hw()->PokeGroup(1, static_cast<uint8_t>(sr), 0xFF);
    Hw()->PokeGroup(1, 0x19, 0xFB);
    Hw()->PokeGroup(1, 0x47, 0xFB);
    Hw()->PokeGroup(1, 0x26, 0x00);
    Hw()->PokeGroup(0, 0x33, 0xFF);
    Hw()->PokeGroup(0, 0x67, 0xFF);
    Hw()->Log().Clear();
    std::vector<ULONG> none;
    ASSERT_EQ(IoRequest(0x232024, none, 0, none).Status, 0);
    std::vector<GroupWrite> expected;
    for (const auto &w : c.writes)
        expected.push_back({w[0], w[1], w[2]});
    EXPECT_EQ(GroupWrites(), expected);
    for (ULONG i = 0; i < 256; i++)
        ASSERT_EQ(Hw()->DacEntry(0, static_cast<uint8_t>(i)), Invert(i)) << i;
    const simhw::Frame f = Display().Capture(0);
    for (uint32_t y = 0; y < f.height; y += 61)
        for (uint32_t x = 0; x < f.width; x += 59)
            ASSERT_EQ(f.At(x, y), Pattern(x, y, 5) ^ 0xFFFFFF) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Classes, GammaClassTest,
                         ::testing::Values(
                             // CR33 first, the table select with the bank, SR1B the CRT's path,
                             // SR19 kept (a CRT is shown); the table select cleared last.
                             ClassLoad{"Class8E00",
                                       0x8E01,
                                       0x8E00,
                                       {{0, 0x33, 0xE0},
                                        {1, 0x47, 0xF9},
                                        {1, 0x1B, 0xAF},
                                        {1, 0x1A, 0xFF},
                                        {1, 0x19, 0xFB},
                                        {0, 0x67, 0xDF},
                                        {1, 0x26, 0x40},
                                        {1, 0x26, 0x40},
                                        {1, 0x47, 0xF8}}},
                             // The IGA's own device only: the CRT's path, SR19 kept.
                             ClassLoad{"Class110F",
                                       0x110F,
                                       0x110F,
                                       {{1, 0x19, 0xFB},
                                        {1, 0x1A, 0x7F},
                                        {1, 0x1B, 0xAF},
                                        {1, 0x1C, 0xFF},
                                        {1, 0x47, 0xF9},
                                        {0, 0x67, 0xDF},
                                        {0, 0x33, 0xE0},
                                        {1, 0x26, 0x40},
                                        {1, 0x26, 0x40}}},
                             // The companion panel too: SR19 takes the other device's bit 6.
                             ClassLoad{"Class900F",
                                       0x9045,
                                       0x900F,
                                       {{1, 0x19, 0x7B},
                                        {1, 0x1A, 0x7F},
                                        {1, 0x1B, 0xAF},
                                        {1, 0x1C, 0xFF},
                                        {1, 0x47, 0xF9},
                                        {0, 0x67, 0xDF},
                                        {0, 0x33, 0xE0},
                                        {1, 0x26, 0x40},
                                        {1, 0x26, 0x40}}},
                             // Family 14's class loads through class 0x900F's sequence.
                             ClassLoad{"Class6122",
                                       0x6122,
                                       0x6122,
                                       {{1, 0x19, 0x7B},
                                        {1, 0x1A, 0x7F},
                                        {1, 0x1B, 0xAF},
                                        {1, 0x1C, 0xFF},
                                        {1, 0x47, 0xF9},
                                        {0, 0x67, 0xDF},
                                        {0, 0x33, 0xE0},
                                        {1, 0x26, 0x40},
                                        {1, 0x26, 0x40}}}),
                         [](const auto &row) { return std::string(row.param.name); });

// Two sources: source 0 at 8 bits on the CRT keeps its palette, source 1's
// 32-bit gamma loads IGA2's bank alone.
TEST_F(GammaTest, UnderSammOnlyTheDeepSourcesBankLoads)
{
    StartBoard(kCrt | kHdmi1);
    D3DKMDT_HVIDPN v = simdxgk::CreateVidPn();
    vidpns_.push_back(v);
    simdxgk::AddVidPnPath(v, {0, Target(kCrt)});
    simdxgk::AddVidPnPath(v, {1, Target(kHdmi1)});
    simdxgk::AddVidPnSourceMode(v, 0, 1024, 768, D3DDDIFMT_P8);
    simdxgk::AddVidPnSourceMode(v, 1, 1024, 768, D3DDDIFMT_A8R8G8B8);
    simdxgk::AddVidPnTargetMode(v, Target(kCrt), {1024, 768});
    simdxgk::AddVidPnTargetMode(v, Target(kHdmi1), {1024, 768});
    ASSERT_EQ(Commit(v, 0), STATUS_SUCCESS);
    ASSERT_EQ(Commit(v, 1), STATUS_SUCCESS);
    const QxgmDisplayState &d = adapter_->Display;
    ASSERT_TRUE(d.SeparateSources);
    ASSERT_EQ(d.IgaDevices[0], kCrt);
    ASSERT_EQ(d.IgaDevices[1], kHdmi1);
    ASSERT_EQ(SourceMode(0).bitsPerPixel, 8u);
    ASSERT_EQ(SourceMode(1).bitsPerPixel, 32u);
    std::vector<ULONG> invert = Ramp(Invert), steps = Ramp(Steps);
    ASSERT_EQ(QxgmSetRegistryParameter(adapter_, u"GammaIGA1For32BppModes", invert.data(), 1024),
              STATUS_SUCCESS);
    ASSERT_EQ(QxgmSetRegistryParameter(adapter_, u"GammaIGA2For32BppModes", steps.data(), 1024),
              STATUS_SUCCESS);
    std::vector<uint32_t> palette;
    for (ULONG i = 0; i < 256; i++)
        palette.push_back(Hw()->DacEntry(0, static_cast<uint8_t>(i)));
    const UCHAR sr1b = Hw()->PeekGroup(1, 0x1B);
    adapter_->Hw.ActivatedCaps |= 0x100000;
    QxgmProgramGamma(adapter_, 1);
    for (ULONG i = 0; i < 256; i++) {
        ASSERT_EQ(Hw()->DacEntry(1, static_cast<uint8_t>(i)), Steps(i)) << i;
        ASSERT_EQ(Hw()->DacEntry(0, static_cast<uint8_t>(i)), palette[i]) << i;
    }
    EXPECT_EQ(Hw()->PeekGroup(1, 0x1B), sr1b) << "IGA1's gamma path untouched";
    EXPECT_EQ(Hw()->PeekGroup(1, 0x1A) & 0x60, 0x20) << "IGA2's 8-bit gamma path";
}

// A clone on both IGAs: bank 2's table is loaded into IGA2's half of the
// DAC and read back from it, each time with IGA2's CRT controller answering
// the look-up table's ready bit, and IGA1's controller selected again.
TEST_F(GammaTest, TheSecondBankGoesThroughIga2sController)
{
    StartBoard(kCrt | kHdmi1);
    ASSERT_EQ(Commit(VidPn({{0, kCrt}, {0, kHdmi1}}), 0), STATUS_SUCCESS);
    ASSERT_FALSE(adapter_->Display.SeparateSources);
    ASSERT_EQ(adapter_->Display.IgaDevices[1], kHdmi1);
    adapter_->Hw.ActivatedCaps |= 0x100000;
    auto cr34 = [&](uint8_t group) {
        return Hw()->Log().Count(simhw::Space::Group, simhw::Op::Read, 0x34, group);
    };
    std::vector<uint32_t> iga1;
    for (ULONG i = 0; i < 256; i++)
        iga1.push_back(Hw()->DacEntry(0, static_cast<uint8_t>(i)));
    Hw()->Log().Clear();
    ASSERT_EQ(SetBank(2, Ramp(Steps), Ramp(Identity)), 0u);
    for (ULONG i = 0; i < 256; i++) {
        ASSERT_EQ(Hw()->DacEntry(1, static_cast<uint8_t>(i)), Steps(i)) << i;
        ASSERT_EQ(Hw()->DacEntry(0, static_cast<uint8_t>(i)), iga1[i]) << i;
    }
    EXPECT_GT(cr34(10), 0u);
    EXPECT_EQ(cr34(0), 0u);
    EXPECT_NE(Hw()->PeekGroup(1, 0x26) & 0xC, 0xC) << "IGA1's controller again";
    Hw()->Log().Clear();
    std::vector<ULONG> in = {3, 0, 0xFFFFFFFF, 2, 0}, out(256);
    ASSERT_EQ(IoRequest(kGammaRequest, in, 20, out).Status, 0);
    EXPECT_EQ(out, Ramp(Steps));
    EXPECT_GT(cr34(10), 0u);
    EXPECT_EQ(cr34(0), 0u);
    EXPECT_NE(Hw()->PeekGroup(1, 0x26) & 0xC, 0xC);
}

// Per-device gamma: the CRT's own table is looked up through IGA1's table,
// on the bank and in the captured frame; requests 5 and 6 and the registry.
TEST_F(GammaTest, PerDeviceTablesComposeWithTheIgaTable)
{
    Desktop();
    ASSERT_EQ(adapter_->Hw.ChipClass, 0x900Fu) << "per-device tables are class 0x900F's";
    const ULONG crt = QxgmDeviceBitsToUtilityBits(adapter_, kCrt);
    std::vector<ULONG> in(5 + 256), out(256);
    in = {5, 0, 32, crt};
    EXPECT_EQ(IoRequest(kGammaRequest, in, 16, out).Status, 87) << "without per-device gamma";
    adapter_->Hw.AdapterFlags |= 0x80;
    ASSERT_EQ(SetBank(1, Ramp(Steps), Ramp(Identity)), 0u);

    // Sub-function 6: the CRT's inverting table (high bytes dropped), saved.
    in.assign(5 + 256, 0);
    in[0] = 6, in[2] = 0xFFFFFFFF, in[3] = 1, in[4] = crt;
    for (ULONG i = 0; i < 256; i++)
        in[5 + i] = 0xAB000000 | Invert(i);
    ASSERT_EQ(IoRequest(kGammaRequest, in, 20 + 1024, out).Status, 0);
    for (ULONG i = 0; i < 256; i++)
        ASSERT_EQ(Hw()->DacEntry(0, static_cast<uint8_t>(i)), Steps(255 - i)) << i;
    auto steps = [](ULONG p) {
        return (Steps(p >> 16 & 0xFF) & 0xFF0000) | (Steps(p >> 8 & 0xFF) & 0xFF00) | (Steps(p & 0xFF) & 0xFF);
    };
    const simhw::Frame f = Display().Capture(0);
    for (uint32_t y = 0; y < f.height; y += 53)
        for (uint32_t x = 0; x < f.width; x += 47)
            ASSERT_EQ(f.At(x, y), steps(Pattern(x, y, 5) ^ 0xFFFFFF)) << x << "," << y;
    std::vector<ULONG> stored(256);
    ASSERT_TRUE(ReadBinary(u"GammaPerDevice32BPPModesCRT", stored));
    EXPECT_EQ(stored, Ramp(Invert));

    struct Case {
        std::vector<ULONG> in;
        ULONG inBytes, outWords, status;
    } cases[] = {
        {{5, 0, 32, crt}, 16, 256, 0},            // the stored table
        {{5, 0, 0xFFFFFFFF, crt}, 16, 256, 0},    // the source's depth
        {{5, 0, 32, crt}, 16, 255, 122},          // output below 1024 bytes
        {{5, 0, 8, crt}, 16, 256, 87},            // no 8-bit table
        {{5, 0, 32, 0}, 16, 256, 87},             // no device
        {{6, 0, 32, 0, crt}, 20 + 1020, 0, 122},  // table short of 256 entries
    };
    for (const Case &c : cases) {
        std::vector<ULONG> request = c.in, answer(c.outWords);
        EXPECT_EQ(static_cast<ULONG>(IoRequest(kGammaRequest, request, c.inBytes, answer).Status), c.status)
            << "sub-function " << c.in[0] << ", " << c.inBytes << " bytes";
        if (c.status == 0) {
            EXPECT_EQ(answer, Ramp(Invert));
        }
    }

    // The set-up's load: a stored 16-bit table, a 32-bit one of the wrong
    // size falls back to the identity.
    std::vector<ULONG> table = Ramp(Steps);
    ASSERT_EQ(QxgmSetRegistryParameter(adapter_, u"GammaPerDevice16BPPModesCRT", table.data(), 1024), 0u);
    ASSERT_EQ(QxgmSetRegistryParameter(adapter_, u"GammaPerDevice32BPPModesCRT", table.data(), 1020), 0u);
    QxgmDeviceRecord *record = QxgmGetDeviceRecord(adapter_, kCrt);
    QxgmLoadDeviceGamma(adapter_, record);
    EXPECT_EQ(std::vector<ULONG>(record->gamma16, record->gamma16 + 256), Ramp(Steps));
    EXPECT_EQ(std::vector<ULONG>(record->gamma32, record->gamma32 + 256), Ramp(Identity));
}

TEST_F(GammaTest, StoredTablesAndDefaultRamps)
{
    Desktop();
    QxgmGammaState &g = adapter_->Display.Gamma;
    // No stored values: the 8-bit identity ramp.
    QxgmLoadGammaSettings(adapter_, 0);
    EXPECT_EQ(g.tables[QXGM_GAMMA_IGA2_SS][255], 255u * 0x10101);
    if (adapter_->Hw.ChipClass == 0x900F || adapter_->Hw.ChipClass == 0x110F) {
        // A 10-bit mode in force and stored: the 10-bit ramp.
        ULONG mode = 2;
        ASSERT_EQ(QxgmSetRegistryParameter(adapter_, u"GammaLUTMode", &mode, 4), STATUS_SUCCESS);
        g.lutMode = 2;
        QxgmLoadGammaSettings(adapter_, 0);
        EXPECT_EQ(g.tables[QXGM_GAMMA_IGA1][3], 3u * 0x100401);
        EXPECT_EQ(g.lutMode, 2u);
    }
    // A table is taken only at exactly 1024 bytes.
    std::vector<ULONG> table = Ramp(Invert);
    ASSERT_EQ(QxgmSetRegistryParameter(adapter_, u"GammaIGA2For32BppModes", table.data(), 1020), STATUS_SUCCESS);
    QxgmLoadGammaSettings(adapter_, 0);
    EXPECT_NE(g.tables[QXGM_GAMMA_IGA2][0], Invert(0));
    ASSERT_EQ(QxgmSetRegistryParameter(adapter_, u"GammaIGA2For32BppModes", table.data(), 1024), STATUS_SUCCESS);
    QxgmLoadGammaSettings(adapter_, 0);
    EXPECT_EQ(g.tables[QXGM_GAMMA_IGA2][0], Invert(0));
}

// The path gamma on the committed CRT path.
class PathGammaTest : public GammaTest
{
  protected:
    NTSTATUS Update(D3DDDI_GAMMARAMP_TYPE type, PVOID data, SIZE_T size)
    {
        D3DKMDT_VIDPN_PRESENT_PATH path = {};
        path.VidPnSourceId = 0;
        path.VidPnTargetId = Target(kCrt);
        path.GammaRamp.Type = type;
        path.GammaRamp.DataSize = size;
        path.GammaRamp.Data.pRaw = data;
        return simdxgk::UpdateActivePath(index_, path);
    }
    // The ramp as an application sets it: through the graphics kernel's
    // thunk on a device of the adapter.
    NTSTATUS SetGammaRamp(UINT type, PVOID data, UINT size)
    {
        D3DKMT_OPENADAPTERFROMHDC open = {};
        open.hDc = simd3dkmt::DisplayDc(index_);
        EXPECT_EQ(D3DKMTOpenAdapterFromHdc(&open), STATUS_SUCCESS);
        D3DKMT_CREATEDEVICE create = {};
        create.hAdapter = open.hAdapter;
        EXPECT_EQ(D3DKMTCreateDevice(&create), STATUS_SUCCESS);
        const D3DKMT_SETGAMMARAMP set = {create.hDevice, 0, type, data, size};
        const NTSTATUS status = D3DKMTSetGammaRamp(&set);
        D3DKMT_DESTROYDEVICE destroy = {create.hDevice};
        D3DKMTDestroyDevice(&destroy);
        D3DKMT_CLOSEADAPTER close = {open.hAdapter};
        D3DKMTCloseAdapter(&close);
        return status;
    }
};

ULONG FloatBits(float f)
{
    ULONG b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST_F(PathGammaTest, SixteenBitRampsBecomeEightOrTenBitEntries)
{
    Desktop();
    auto rgb = std::make_unique<D3DDDI_GAMMA_RAMP_RGB256x3x16>();
    rgb->Red[9] = 0xFFFF;
    for (ULONG flags : {0x80u, 0u}) {
        adapter_->Hw.AdapterFlags = (adapter_->Hw.AdapterFlags & ~0x80u) | flags;
        ASSERT_EQ(Update(D3DDDI_GAMMARAMP_RGB256x3x16, rgb.get(), sizeof *rgb), STATUS_SUCCESS);
        EXPECT_EQ(adapter_->Display.Gamma.tables[QXGM_GAMMA_IGA1][9], flags ? 0x00FF0000u : 0x3FF00000u);
    }
    // Short data: refused, the tables and the DAC untouched.
    rgb->Red[9] = 0;
    const uint32_t before = Hw()->DacWideEntry(0, 9);
    EXPECT_EQ(Update(D3DDDI_GAMMARAMP_RGB256x3x16, rgb.get(), sizeof *rgb - 2),
              STATUS_GRAPHICS_GAMMA_RAMP_NOT_SUPPORTED);
    EXPECT_EQ(adapter_->Display.Gamma.tables[QXGM_GAMMA_IGA1][9], 0x3FF00000u);
    EXPECT_EQ(Hw()->DacWideEntry(0, 9), before);
}

// The DXGI curve's 1,025 points span the whole input: entry i of the
// 256-entry table is the point nearest i x 1024 / 255, each channel turned
// into a byte (0 at or below 0, 255 at or above 1, else truncated x 255).
uint32_t CurveByte(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 255;
    return static_cast<uint32_t>(v * 255.0f);
}

struct DxgiCurveCase {
    const char *name;
    float (*red)(uint32_t point), (*green)(uint32_t point), (*blue)(uint32_t point);
};

float CurveIdentity(uint32_t k)
{
    return static_cast<float>(k) / 1024.0f;
}
float CurvePower(uint32_t k)
{
    return static_cast<float>(std::pow(k / 1024.0, 1.0 / 2.2));
}
// Fixed pseudo-random points per channel, a few of them outside 0..1.
float CurveNoise(uint32_t k, uint32_t seed)
{
    uint32_t x = (k + 1) * 2654435761u ^ seed;
    x ^= x >> 13, x *= 0x5BD1E995u, x ^= x >> 15;
    return static_cast<float>(x % 1100) / 1000.0f - 0.05f;
}
float CurveRandomRed(uint32_t k)
{
    return CurveNoise(k, 0x1234);
}
float CurveRandomGreen(uint32_t k)
{
    return CurveNoise(k, 0xBEEF);
}
float CurveRandomBlue(uint32_t k)
{
    return CurveNoise(k, 0x7777);
}

class DxgiCurveTest : public PathGammaTest, public ::testing::WithParamInterface<DxgiCurveCase>
{
};

TEST_P(DxgiCurveTest, TheWholeCurveReachesTheTableAndTheFrame)
{
    const DxgiCurveCase &c = GetParam();
    Desktop(true);
    auto dxgi = std::make_unique<D3DDDI_GAMMA_RAMP_DXGI_1>();
    dxgi->Scale = {1.0f, 1.0f, 1.0f};
    dxgi->Offset = {0.0f, 0.0f, 0.0f};
    for (uint32_t k = 0; k < 1025; k++)
        dxgi->GammaCurve[k] = {c.red(k), c.green(k), c.blue(k)};
    uint32_t table[3][256];
    for (uint32_t i = 0; i < 256; i++) {
        const auto point = static_cast<uint32_t>(std::lround(i * 1024.0 / 255.0));
        table[0][i] = CurveByte(c.red(point));
        table[1][i] = CurveByte(c.green(point));
        table[2][i] = CurveByte(c.blue(point));
    }
    ASSERT_EQ(SetGammaRamp(D3DDDI_GAMMARAMP_DXGI_1, dxgi.get(), sizeof *dxgi), STATUS_SUCCESS);
    for (uint32_t i = 0; i < 256; i++)
        ASSERT_EQ(Hw()->DacEntry(0, static_cast<uint8_t>(i)), table[0][i] << 16 | table[1][i] << 8 | table[2][i])
            << i;
    const simhw::Frame f = Display().Capture(0);
    ASSERT_EQ(f.width, width_);
    for (uint32_t y = 0; y < f.height; y += 37)
        for (uint32_t x = 0; x < f.width; x += 41) {
            const uint32_t p = Pattern(x, y, 5);
            ASSERT_EQ(f.At(x, y), table[0][(p >> 16) & 0xFF] << 16 | table[1][(p >> 8) & 0xFF] << 8 |
                                      table[2][p & 0xFF])
                << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Curves, DxgiCurveTest,
                         ::testing::Values(DxgiCurveCase{"Identity", CurveIdentity, CurveIdentity, CurveIdentity},
                                           DxgiCurveCase{"Power22", CurvePower, CurvePower, CurvePower},
                                           DxgiCurveCase{"Random", CurveRandomRed, CurveRandomGreen,
                                                         CurveRandomBlue}),
                         [](const ::testing::TestParamInfo<DxgiCurveCase> &c) { return std::string(c.param.name); });

// The DXGI ramp's scale and offset (per channel, in the IGA's three
// registers) hold until the next mode change, which writes the format words
// again; a later ramp writes its own once more.
TEST_F(PathGammaTest, AModeChangeRewritesTheScaleAndOffset)
{
    Desktop();
    auto dxgi = std::make_unique<D3DDDI_GAMMA_RAMP_DXGI_1>();
    dxgi->Scale = {0.5f, 1.0f, 2.0f};
    dxgi->Offset = {0.25f, 0.0f, -0.5f};
    for (ULONG i = 0; i < 256; i++) {
        const float v = static_cast<float>(i) / 255.0f;
        dxgi->GammaCurve[i] = {v, v, v};
    }
    const ULONG words[3] = {0x38003400, 0x3C000000, 0x4000B800};
    const ULONG regs[3] = {0x8180, 0x81B4, 0x81C4};
    ASSERT_EQ(Update(D3DDDI_GAMMARAMP_DXGI_1, dxgi.get(), sizeof *dxgi), STATUS_SUCCESS);
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(Register(regs[c]), words[c]) << std::hex << regs[c];
    ASSERT_EQ(simdxgk::SetVidPnSourceAddress(index_, 0, primary_, kModeChange | kImmediate), STATUS_SUCCESS);
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(Register(regs[c]), 0u) << std::hex << regs[c];
    ASSERT_EQ(Update(D3DDDI_GAMMARAMP_DXGI_1, dxgi.get(), sizeof *dxgi), STATUS_SUCCESS);
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(Register(regs[c]), words[c]) << std::hex << regs[c];
}

// A floating-point save that fails refuses the DXGI ramp before anything is
// changed: the gamma path stays off, the registers and the bank as they were.
TEST_F(PathGammaTest, WithoutMemoryOrAFloatingPointSaveTheDxgiRampIsRefused)
{
    Desktop();
    adapter_->Hw.ActivatedCaps &= ~0x100000u;
    auto dxgi = std::make_unique<D3DDDI_GAMMA_RAMP_DXGI_1>();
    dxgi->Scale = {0.5f, 0.5f, 0.5f};
    const uint32_t entry = Hw()->DacEntry(0, 9);
    simnt::FailFloatingPointSave(1);
    EXPECT_EQ(Update(D3DDDI_GAMMARAMP_DXGI_1, dxgi.get(), sizeof *dxgi),
              STATUS_GRAPHICS_GAMMA_RAMP_NOT_SUPPORTED);
    EXPECT_EQ(adapter_->Hw.ActivatedCaps & 0x100000u, 0u);
    EXPECT_EQ(Register(0x8180), 0u);
    EXPECT_EQ(Hw()->DacEntry(0, 9), entry);
    // No memory for the request: refused the same way, the entry and exit
    // codes still sent.
    adapter_->Hw.Port80Output = 1;
    simnt::ClearPostCodes();
    simnt::FailPoolAllocation(1);
    EXPECT_EQ(Update(D3DDDI_GAMMARAMP_DXGI_1, dxgi.get(), sizeof *dxgi), STATUS_NO_MEMORY);
    EXPECT_EQ(adapter_->Hw.ActivatedCaps & 0x100000u, 0u);
    EXPECT_EQ(simnt::PostCodes(), (std::vector<uint8_t>{48, 49}));
}

// The default ramp reloads the stored tables even while a resume keeps the
// loaded ones.
TEST_F(PathGammaTest, TheDefaultRampReloadsTheStoredTables)
{
    Desktop();
    std::vector<ULONG> table = Ramp(Invert);
    ASSERT_EQ(QxgmSetRegistryParameter(adapter_, u"GammaIGA1For32BppModes", table.data(), 1024),
              STATUS_SUCCESS);
    ASSERT_EQ(adapter_->Display.ModeSet.gammaInitialised, 1u);
    adapter_->Power.SuspendOrHibInProgress = 1;
    EXPECT_EQ(Update(D3DDDI_GAMMARAMP_DEFAULT, nullptr, 0), STATUS_SUCCESS);
    adapter_->Power.SuspendOrHibInProgress = 0;
    for (ULONG i = 0; i < 256; i++)
        ASSERT_EQ(Hw()->DacEntry(0, static_cast<uint8_t>(i)), Invert(i)) << i;
}

TEST_F(PathGammaTest, TheDefaultRampIsRefusedOnAnEightBitSource)
{
    StartBoard(kCrt);
    ASSERT_EQ(CommitCrt(D3DDDIFMT_P8), STATUS_SUCCESS);
    EXPECT_EQ(Update(D3DDDI_GAMMARAMP_DEFAULT, nullptr, 0), STATUS_GRAPHICS_GAMMA_RAMP_NOT_SUPPORTED);
}

TEST(FloatConversions, HalfAndByte)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct {
        float in;
        USHORT half;
    } halves[] = {
        {1.0f, 0x3C00},   {0.0f, 0x0000},   {-2.0f, 0xC000},      {65504.0f, 0x7BFF},
        {65536.0f, 0x7BFF}, {-1e9f, 0xFBFF}, {inf, 0x7C00},       {-inf, 0xFC00},
        {0x1p-14f, 0x0400}, {0x1p-15f, 0x0200}, {0x1p-24f, 0x0001}, {0x1p-38f, 0x0000},
        {-0x1p-38f, 0x8000}, {1.0009765625f, 0x3C01}, {1.00048828125f, 0x3C00}, // truncated, not rounded
    };
    for (const auto &h : halves)
        EXPECT_EQ(QxgmFloatToHalf(FloatBits(h.in)), h.half) << h.in;
    const USHORT n = QxgmFloatToHalf(FloatBits(nan));
    EXPECT_EQ(n & 0x7C00, 0x7C00);
    EXPECT_NE(n & 0x3FF, 0) << "NaN stays NaN";
    struct {
        float in;
        ULONG byte;
    } bytes[] = {{0.5f, 127}, {1.0f, 255}, {2.0f, 255}, {0.0f, 0}, {-1.0f, 0}, {nan, 0}, {0.999f, 254}};
    for (const auto &b : bytes)
        EXPECT_EQ(QxgmFloatToByte(b.in), b.byte) << b.in;
}

} // namespace
} // namespace display_test
