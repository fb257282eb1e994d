// The decode device's private program through the runtime's extension
// entry on a started board: the parameter block and the command list as
// the engine read them after patching, the request unit 3 took, and the
// refusals that leave the engine untouched.
#include <cstring>

#include "decode/decode_device.h"
#include "decode/guids.h"
#include "decode/tests/codec_fixture.h"
#include "hw/hw_device.h"

namespace
{

using namespace decodeguid;

// The tiled-address terms as bit moves: bit i of the column goes to bit
// to[i] of the term (-1: dropped).
uint32_t MoveBits(uint32_t x, const int (&to)[13])
{
    uint32_t t = 0;
    // Thirteen bits cover columns 0 to 8191. Column 8 has only bit 3 set, so it gives 0x80 through
    // kT1Bits, 0x20 through kT2Bits and 0x100 through kT3Bits.
    for (uint32_t i = 0; i < 13; i++)
        if (to[i] >= 0)
            t |= ((x >> i) & 1) << to[i];
    return t;
}
constexpr int kT1Bits[13] = {0, 1, 2, 7, 8, 10, 12, 14, 15, 16, 17, 18, 19};
// Bit 0 is dropped here, so columns 0 and 1 share a term. The test's columns are multiples of
// eight, so only the entries from index 3 on take part.
constexpr int kT2Bits[13] = {-1, 1, 2, 5, 7, 9, 11, 13, 14, 15, 16, 17, 18};
constexpr int kT3Bits[13] = {2, 3, 7, 8, 10, 12, 14, 15, 16, 17, 18, 19, 20};

// A successful run needs a decoder, a target set on it and a registered buffer; the target and the
// buffer may come in either order.
class PrivateProgramTest : public CodecFixture
{
  protected:
    // A failed creation stays null through the cast, so callers check the pointer before they use
    // it.
    DecodeDevice *Decoder(uint32_t width, uint32_t height)
    {
        return static_cast<DecodeDevice *>(MakeDecoder(kMpeg2MoComp, width, height));
    }
    // The index set here is also the highest surface number that Run may name for either surface:
    // with index 1, a 2 is refused in both places.
    HRESULT SetTarget(DecodeDevice *d, HwResource *target, uint32_t index)
    {
        const D3DDDIARG_SETDECODERENDERTARGET args = {d, target, index};
        return F().pfnSetDecodeRenderTarget(Dev(), &args);
    }
    // A motion-vector buffer in video memory, registered as the private buffer.
    HwResource *Register(DecodeDevice *d)
    {
        Spec s;
        s.format = D3DDDIFMT_MOTIONVECTORBUFFER, s.pool = D3DDDIPOOL_VIDEOMEMORY;
        s.flags = D3DDDIRF_DECODECOMPRESSEDBUFFER;
        s.width = 4096, s.height = 1;
        HwResource *mv = Make(s);
        DXVADDI_PRIVATEBUFFER buffer = {mv, 0, 0, 4096};
        D3DDDIARG_DECODEEXTENSIONEXECUTE args = {d, 0x51780008, nullptr, nullptr, 1, &buffer};
        // This check does not stop the test, so the resource is returned even when the
        // registration fails.
        EXPECT_EQ(F().pfnDecodeExtensionExecute(Dev(), &args), S_OK);
        return mv;
    }
    // The two surface numbers go in as the first two 16-bit words of the input, and the rest stays
    // zero. 68 bytes is the shortest input the tests see accepted, as 67 is refused. inputBytes
    // must not exceed the 80 bytes of the local array.
    HRESULT Run(DecodeDevice *d, uint16_t a, uint16_t b, uint32_t inputBytes = 68)
    {
        uint8_t input[80] = {};
        std::memcpy(input, &a, 2);
        std::memcpy(input + 2, &b, 2);
        DXVADDI_PRIVATEDATA in = {input, inputBytes};
        D3DDDIARG_DECODEEXTENSIONEXECUTE args = {d, 0x5178000D, &in, nullptr, 0, nullptr};
        return F().pfnDecodeExtensionExecute(Dev(), &args);
    }
};

// The block's fixed words for a W x H target.
std::vector<std::pair<uint32_t, uint32_t>> FixedWords(uint32_t w, uint32_t h, bool family16)
{
    // A 720 x 48 target gives mb = 45 * 3 = 135, k1 = 847 / 128 = 6 and k2 = 487 / 128 = 3; word
    // 27 is then 6 * 16384 - 0x2A00 = 87552.
    const uint32_t mb = ((w + 15) / 16) * ((h + 15) / 16), k1 = (w + 127) / 128, k2 = (w / 2 + 127) / 128;
    // Pairs of word number and expected value. With the loops below they cover words 5 to 127 once
    // each; words 0 to 4 hold addresses, which the caller checks itself. Word 34 rounds down to a
    // multiple of 16384 before the subtraction: for width 720, 783 * 256 becomes 12 * 16384.
    std::vector<std::pair<uint32_t, uint32_t>> v = {{5, w},
                                                    {6, mb},
                                                    {7, h},
                                                    {8, k1},
                                                    {9, k2},
                                                    {10, family16 ? 1u : 0u},
                                                    {11, 0x6420ECA8},
                                                    {16, 0x56002813},
                                                    {17, 0x8A09},
                                                    {18, 0},
                                                    {19, 0},
                                                    {20, 0xA00},
                                                    {21, 4},
                                                    {22, 0},
                                                    {23, 0},
                                                    {24, 0x200},
                                                    {25, 0x600},
                                                    {26, 0x1600},
                                                    {27, k1 * 16384 - 0x2A00},
                                                    {28, 0x100},
                                                    {29, 0x300},
                                                    {30, 0xB00},
                                                    {31, k2 * 16384 - 0x1500},
                                                    {32, 0x800},
                                                    {33, 0x1800},
                                                    {34, ((w + 63) * 256) / 16384 * 16384 - 0x2800},
                                                    {35, 0},
                                                    {64, 2},
                                                    {68, 0x20000},
                                                    {72, 4},
                                                    {76, 0x40000},
                                                    {92, 0x32BA1098},
                                                    {93, 0x76FE54DC},
                                                    {94, 0x5410DC98},
                                                    {95, 0x7632FEBA},
                                                    {124, 0x10000},
                                                    {125, 0x30002},
                                                    {126, 0x50004},
                                                    {127, 0x70006}};
    for (uint32_t i = 12; i < 16; i++)
        v.push_back({i, 0x01000100});
    for (uint32_t i = 0; i < 4; i++)
        v.push_back({36 + i, i});
    // Each value fills four words: 40 to 43 hold 0 and 52 to 55 hold 3.
    for (uint32_t i = 0; i < 16; i++)
        v.push_back({40 + i, i / 4});
    // Both ends of a run are included. The words between the zero runs, 68, 72 and 76, have their
    // own values in the list above.
    const struct {
        uint32_t first, last, value;
    } runs[] = {{56, 59, 0x00FF00FF},
                {60, 63, 0x00080008},
                {65, 67, 0},
                {69, 71, 0},
                {73, 75, 0},
                {77, 79, 0},
                {80, 81, 0x00010001},
                {82, 85, 0},
                {86, 91, 0x00010001},
                {96, 99, 0x00080008},
                {100, 103, 0x00020002},
                {104, 107, 0x00030003},
                {108, 111, 0x001F001F},
                {112, 115, 0x00400040},
                {116, 123, 0x00100010}};
    for (const auto &r : runs)
        for (uint32_t i = r.first; i <= r.last; i++)
            v.push_back({i, r.value});
    return v;
}

struct ProgramCase {
    uint32_t width, height;
};

// The fixture already brings the test base class, so only the parameter interface is added to it.
class PrivateProgramWords : public PrivateProgramTest, public ::testing::WithParamInterface<ProgramCase>
{
};

TEST_P(PrivateProgramWords, BlockCommandsAndRequestAsTheEngineReadThem)
{
    const auto [w, h] = GetParam();
    DecodeDevice *d = Decoder(w, h);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(w, h);
    ASSERT_EQ(SetTarget(d, target, 2), S_OK);
    HwResource *mv = Register(d);
    ASSERT_TRUE(WaitIdle());
    // The wait before this lets the setup's work finish, so the record holds nothing but the run
    // that follows.
    engine_->Video().ClearRecord();
    // Surface A may be the highest index set.
    ASSERT_EQ(Run(d, 2, 0), S_OK);
    // The buffers and the record are read only after the engine has gone idle.
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(engine_->Faults().empty()) << Faults();

    // Both sides are rounded up to 128: 720 x 48 gives 128 * 768 = 98304, and 720 x 576 gives 640
    // * 768 = 491520. Each surface's second address lies this many bytes past its first.
    const uint32_t p = ((h + 127) / 128 * 128) * ((w + 127) / 128 * 128);
    const uint32_t a = Gpu(target->record.allocRecords[2]), b = Gpu(target->record.allocRecords[0]);
    const std::vector<uint32_t> k = Words(d->privateParams);
    // Stops the test before the checks below index past a short block.
    ASSERT_GE(k.size(), 128u);
    EXPECT_EQ(k[0], a);
    EXPECT_EQ(k[1], a + p);
    EXPECT_EQ(k[2], b);
    EXPECT_EQ(k[3], b + p);
    EXPECT_EQ(k[4], Gpu(mv->record.allocRecords[0]));
    const bool family16 = cilDeviceChipCode(cil_) == kCilChip16;
    for (const auto &[word, value] : FixedWords(w, h, family16))
        EXPECT_EQ(k[word], value) << "word " << word;

    // Two entries per eight columns, numbered over the list.
    const uint32_t entries = 2 * ((w + 7) / 8);
    const std::vector<uint32_t> c = Words(d->privateCommands);
    // An entry is 16 words, or 64 bytes. The buffer may be longer than the list, so only a lower
    // bound is checked.
    ASSERT_GE(c.size(), 16u * entries);
    for (uint32_t e = 0; e < entries; e++) {
        SCOPED_TRACE("entry " + std::to_string(e));
        // Entries come in pairs that share a column: entries 2 and 3 both have x = 8, and their
        // first words are 8 and 0x80008.
        const uint32_t x = 8 * (e / 2);
        const bool second = e & 1;
        const uint32_t *q = &c[16 * e];
        EXPECT_EQ(q[0], second ? x | 0x80000 : x);
        EXPECT_EQ(q[1], e);
        EXPECT_EQ(q[2], p);
        EXPECT_EQ(q[3], (w + 15) / 16);
        // The second entry's extra bit is one that no column bit moves to: bit 6 is missing from
        // kT1Bits and kT2Bits, and bit 9 from kT3Bits. The OR therefore never hides a column bit.
        EXPECT_EQ(q[4], MoveBits(x, kT1Bits) | (second ? 0x40 : 0));
        EXPECT_EQ(q[5], MoveBits(x, kT2Bits) | (second ? 0x40 : 0));
        EXPECT_EQ(q[6], MoveBits(x, kT3Bits) | (second ? 0x200 : 0));
        for (uint32_t i = 7; i < 16; i++)
            EXPECT_EQ(q[i], 0u);
    }

    // Unit 3 alone, the program from the kernel file.
    ASSERT_EQ(engine_->Video().Starts().size(), 1u);
    const simhw::VideoStart &start = engine_->Video().Starts()[0];
    ASSERT_EQ(start.units.size(), 1u);
    const simhw::VideoUnitRun &u = start.units[0];
    EXPECT_EQ(u.unit, 3u);
    const uint32_t chip = cilDeviceChipCode(cil_) == kCilChip13 ? 20 : 32;
    // The shifts bind before the ORs, so the word is 0x04028400 on chip 13 and 0x04040400 on the
    // others.
    EXPECT_EQ(u.control, 0x04000000u | chip << 13 | 4u << 8);
    EXPECT_EQ(u.pages, 4u);
    EXPECT_EQ(u.pageAddress[0], Gpu(d->privateParams));
    EXPECT_EQ(u.threadStart, Gpu(d->privateCommands));
    // One thread runs for each command entry, 180 for a width of 720.
    EXPECT_EQ(u.threads, entries);
    EXPECT_EQ(engine_->CopiedFrom(u.kernelAddress), Gpu(d->privateProgram));
    EXPECT_EQ(u.modelId, videokernels::KernelModel(16));
    EXPECT_EQ(d->job.bufferType, 80u);
    // The sum takes the command buffer's allocated size, which may exceed 64 bytes per entry.
    EXPECT_EQ(d->privateJobBytes, 1024 + d->privateCommands.size + videokernels::KernelLength(16));
}

// The second size changes only the width, taking the list from 180 to 480 entries. The third
// changes only the height, which leaves the list's length alone but raises the macroblocks from
// 135 to 1620.
INSTANTIATE_TEST_SUITE_P(Targets, PrivateProgramWords,
                         ::testing::Values(ProgramCase{720, 48}, ProgramCase{1920, 48},
                                           ProgramCase{720, 576}));

TEST_F(PrivateProgramTest, RefusalsReachNoEngine)
{
    DecodeDevice *d = Decoder(720, 48);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(720, 48);
    ASSERT_EQ(SetTarget(d, target, 1), S_OK);
    ASSERT_TRUE(WaitIdle());
    engine_->Video().ClearRecord();
    // This has to come before Register, since the missing buffer is the reason for the refusal.
    EXPECT_EQ(Run(d, 0, 1), E_INVALIDARG) << "no registered buffer";
    Register(d);
    EXPECT_EQ(Run(d, 2, 0), E_INVALIDARG) << "A above the highest index";
    EXPECT_EQ(Run(d, 0, 2), E_INVALIDARG) << "B above the highest index";
    EXPECT_EQ(Run(d, 0, 1, 67), E_INVALIDARG) << "a short input";
    // The table is kept so that it can be put back for the last run. The check in between does not
    // end the test on failure, so the table is restored either way.
    VideoKernelTable *table = cil_->videoKernelTable;
    cil_->videoKernelTable = nullptr;
    EXPECT_EQ(Run(d, 0, 1), E_FAIL) << "no program library";
    cil_->videoKernelTable = table;
    // Without this wait, work submitted by a refused call could reach the record after the check
    // for no starts.
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(engine_->Video().Starts().empty());
    // The same setup now succeeds, which shows that each refusal came from its one changed
    // condition. Both surfaces may be the same one, here the highest index.
    EXPECT_EQ(Run(d, 1, 1), S_OK);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(engine_->Video().Starts().size(), 1u);
}

// A wider target needs a longer command list: the list is made again.
TEST_F(PrivateProgramTest, ALargerTargetRemakesTheCommandList)
{
    DecodeDevice *d = Decoder(720, 48);
    ASSERT_NE(d, nullptr);
    Register(d);
    ASSERT_EQ(SetTarget(d, Target(720, 48), 0), S_OK);
    ASSERT_EQ(Run(d, 0, 0), S_OK);
    const uint32_t first = d->privateCommands.size;
    // 720 columns make 90 groups of eight, with two 64-byte entries each: 11520 bytes.
    EXPECT_GE(first, 2u * 90 * 64);
    ASSERT_EQ(SetTarget(d, Target(1920, 48), 0), S_OK);
    ASSERT_TRUE(WaitIdle());
    // Drops the first run's start, so the count below sees the second run alone.
    engine_->Video().ClearRecord();
    ASSERT_EQ(Run(d, 0, 0), S_OK);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(engine_->Faults().empty()) << Faults();
    // 1920 columns make 240 groups, so the list needs at least 30720 bytes, and its 480 entries
    // give the 480 threads checked below.
    EXPECT_GE(d->privateCommands.size, 2u * 240 * 64);
    ASSERT_EQ(engine_->Video().Starts().size(), 1u);
    EXPECT_EQ(engine_->Video().Starts()[0].units.at(0).threads, 480u);
    EXPECT_EQ(engine_->Video().Starts()[0].reachDropped, 0u);
}

} // namespace
