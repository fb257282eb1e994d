// The VC-1 decoder through the runtime's table on a started board with the
// kernel driver and the simulated video engine: the decode path, the work
// buffers and programs, the residual job and the picture passes as the
// engine read them after patching, the refusals and injected failures.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "decode/decode_device.h"
#include "decode/guids.h"
#include "decode/tests/codec_fixture.h"
#include "decode/vc1_decoder.h"
#include "hw/hw_device.h"
#include "sim/d3dkmt_sim.h"
#include "video_kernels/video_kernels.h"

namespace vc1test
{

using namespace decodeguid;
constexpr uint32_t kPicParams = 150, kMacroblocks = 151, kResidual = 152, kDeblocking = 153, kBitstream = 156,
                   kSlices = 155;

// The chip's 16 KB tiles as this test reads them: which address bit each x
// and y bit of a 1-byte element lands on (128 x 128 bytes a tile).
uint32_t LumaTileAddress(uint32_t tilesAcross, uint32_t x, uint32_t y)
{
    static const uint8_t xs[7] = {0, 1, 2, 6, 8, 10, 12}, ys[7] = {3, 4, 5, 7, 9, 11, 13};
    uint32_t a = 0;
    for (uint32_t k = 0; k < 7; k++) {
        a |= ((x >> k) & 1) << xs[k];
        a |= ((y >> k) & 1) << ys[k];
    }
    return a + ((y >> 7) * tilesAcross + (x >> 7)) * 16384;
}

struct Sent {
    uint32_t type;
    std::vector<uint8_t> bytes;
};

template <typename T> std::vector<uint8_t> Bytes(const T &v)
{
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// A picture of w x h pixels as modes 9 and 10 send its size.
DXVA_PictureParameters Picture(uint32_t w, uint32_t h, uint32_t decoded, bool intra = true)
{
    DXVA_PictureParameters p = {};
    p.wDecodedPictureIndex = uint16_t(decoded);
    p.wDeblockedPictureIndex = uint16_t(decoded);
    p.wForwardRefPictureIndex = 0xFFFF;
    p.wBackwardRefPictureIndex = 0xFFFF;
    p.wPicWidthInMBminus1 = uint16_t(w - 1);
    p.wPicHeightInMBminus1 = uint16_t(h - 1);
    p.bMacroblockWidthMinus1 = 15, p.bMacroblockHeightMinus1 = 15;
    p.bBlockWidthMinus1 = 7, p.bBlockHeightMinus1 = 7, p.bBPPminus1 = 7;
    p.bPicStructure = 3, p.bPicIntra = intra, p.bChromaFormat = 1, p.bPicSpatialResid8 = 1;
    p.bPicExtrapolation = 1;
    return p;
}

// Host macroblock records: 16 bytes for intra pictures, 32 otherwise, each
// with its address, type, skip count and data location, pattern 'pattern';
// residuals of every coded block, 64 bytes each.
struct HostPicture {
    std::vector<uint8_t> records, residuals;
};
HostPicture Records(const std::vector<std::pair<uint16_t, uint8_t>> &addressAndSkips, bool intra,
                    uint16_t pattern = 0xFC0)
{
    HostPicture h;
    const uint32_t R = intra ? 16 : 32;
    for (const auto &[address, skips] : addressAndSkips) {
        std::vector<uint8_t> r(R, 0);
        const uint16_t type = intra ? 1 : 0;
        const uint32_t snl = uint32_t(h.residuals.size() / 4) | (uint32_t(skips) << 24);
        std::memcpy(r.data(), &address, 2);
        std::memcpy(r.data() + 2, &type, 2);
        std::memcpy(r.data() + 4, &snl, 4);
        std::memcpy(r.data() + 8, &pattern, 2);
        for (uint32_t i = 10; i < R; i++)
            r[i] = uint8_t(i);
        h.records.insert(h.records.end(), r.begin(), r.end());
        const uint16_t engine = intra ? 0xFC0 : uint16_t(pattern | ((pattern >> 4) & 0xF00));
        for (uint32_t b = 0; b < 6; b++)
            if (engine & (0x800 >> b))
                for (uint32_t i = 0; i < 64; i++)
                    h.residuals.push_back(uint8_t(address * 7 + b * 3 + i));
    }
    return h;
}
HostPicture RasterIntra(uint32_t count)
{
    std::vector<std::pair<uint16_t, uint8_t>> list;
    for (uint32_t i = 0; i < count; i++)
        list.push_back({uint16_t(i), 0});
    return Records(list, true);
}

class Vc1Test : public CodecFixture
{
  protected:
    Vc1Decoder *Decoder(const GUID &guid, uint32_t width, uint32_t height, uint16_t decoderSpecific = 0)
    {
        DXVADDI_CONFIGPICTUREDECODE config = {};
        config.ConfigDecoderSpecific = decoderSpecific;
        D3DDDIARG_CREATEDECODEDEVICE args = {};
        args.pGuid = &guid;
        args.VideoDesc.SampleWidth = width;
        args.VideoDesc.SampleHeight = height;
        args.pConfig = &config;
        EXPECT_EQ(F().pfnCreateDecodeDevice(Dev(), &args), S_OK);
        if (args.hDecode)
            decoders_.push_back(args.hDecode);
        return static_cast<Vc1Decoder *>(args.hDecode);
    }
    HRESULT SetTarget(Vc1Decoder *d, HwResource *target, uint32_t index)
    {
        const D3DDDIARG_SETDECODERENDERTARGET args = {d, target, index};
        return F().pfnSetDecodeRenderTarget(Dev(), &args);
    }
    HRESULT Execute(Vc1Decoder *d, const std::vector<Sent> &buffers)
    {
        std::vector<DXVADDI_DECODEBUFFERDESC> descs;
        for (const Sent &b : buffers) {
            DXVADDI_DECODEBUFFERDESC desc = {};
            desc.hBuffer = Buffer(b.type, b.bytes.data(), uint32_t(b.bytes.size()));
            desc.CompressedBufferType = b.type;
            desc.DataSize = uint32_t(b.bytes.size());
            descs.push_back(desc);
        }
        D3DDDIARG_DECODEEXECUTE args = {d, UINT(descs.size()), descs.data()};
        return F().pfnDecodeExecute(Dev(), &args);
    }
    HRESULT Decode(Vc1Decoder *d, const DXVA_PictureParameters &p, const HostPicture &h,
                   const std::vector<Sent> &more = {})
    {
        std::vector<Sent> all = {{kPicParams, Bytes(p)}, {kMacroblocks, h.records}, {kResidual, h.residuals}};
        all.insert(all.end(), more.begin(), more.end());
        return Execute(d, all);
    }
    const DecodeStatusEntry &Status(HwResource *target, uint32_t index)
    {
        return *reinterpret_cast<const DecodeStatusEntry *>(target->record.videoBlock + index * kResVideoBlockBytes);
    }
    DecodeStatusEntry &MutableStatus(HwResource *target, uint32_t index)
    {
        return *reinterpret_cast<DecodeStatusEntry *>(target->record.videoBlock + index * kResVideoBlockBytes);
    }
    // A decoder of mode 9 on a target of 'surfaces' surfaces, its engine
    // record cleared.
    Vc1Decoder *Ready(HwResource **target, uint32_t w = 64, uint32_t h = 48, const GUID &guid = kVc1B,
                      uint32_t surfaces = 4)
    {
        Vc1Decoder *d = Decoder(guid, w, h);
        EXPECT_NE(d, nullptr);
        *target = Target(w, h, surfaces);
        EXPECT_NE(*target, nullptr);
        if (!d || !*target)
            return nullptr;
        EXPECT_EQ(SetTarget(d, *target, 0), S_OK);
        EXPECT_TRUE(WaitIdle());
        engine_->Video().ClearRecord();
        return d;
    }
    
    // The model id of the kernel a unit ran (the program's header).
    uint32_t KernelModelAt(uint32_t address)
    {
        uint32_t words[2] = {};
        EXPECT_TRUE(engine_->ReadGpu(address, words, sizeof words));
        return words[1];
    }
    std::vector<simhw::VideoUnitRun> Runs()
    {
        std::vector<simhw::VideoUnitRun> runs;
        for (const simhw::VideoStart &s : engine_->Video().Starts())
            for (const simhw::VideoUnitRun &u : s.units)
                runs.push_back(u);
        return runs;
    }
    // Programs each run started, by the model id of its kernel header.
    std::vector<uint32_t> Programs()
    {
        std::vector<uint32_t> ids;
        for (const simhw::VideoUnitRun &u : Runs())
            ids.push_back(u.modelId - 0x100);
        return ids;
    }
    uint32_t Word(const CilAllocRecord &record, uint32_t offset)
    {
        uint32_t w = 0;
        const simdxgk::Allocation *placed = Placed(record);
        EXPECT_NE(placed, nullptr);
        if (placed) {
            EXPECT_TRUE(engine_->ReadGpu(placed->address + offset, &w, 4));
        }
        return w;
    }
};

// ---- The decode path ---------------------------------------------------------------------

TEST_F(Vc1Test, TheFirstTargetSettlesThePathOnce)
{
    struct Case {
        uint32_t surfaces;
        int32_t path;
    };
    for (const Case &c : {Case{9, kVc1PathPairs}, Case{10, kVc1PathQuads}, Case{4, kVc1PathPairs}}) {
        SCOPED_TRACE(c.surfaces);
        Vc1Decoder *d = Decoder(kVc1D, 64, 48);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->m_DecodePath, kVc1PathUnsettled);
        EXPECT_EQ(d->currentAdjustSlot, 1);
        EXPECT_EQ(d->otherAdjustSlot, 0);
        EXPECT_EQ(d->lastAnchor, 255);
        EXPECT_EQ(d->adjustSlotPicture[0], 255);
        EXPECT_EQ(d->adjustSlotPicture[1], 255);
        EXPECT_EQ(d->mbScratchStride, 768u);
        HwResource *target = Target(64, 48, c.surfaces);
        ASSERT_NE(target, nullptr);
        ASSERT_EQ(SetTarget(d, target, 0), S_OK);
        EXPECT_EQ(d->m_DecodePath, c.path);
        ASSERT_NE(d->adjustPair, nullptr);
        EXPECT_EQ(d->adjustPair->subresourceCount, 2u);
        EXPECT_EQ(d->adjustPair->format, 95u);
        EXPECT_EQ(d->adjustPair->width, 64u);
        // Another target never changes it, nor makes a second pair.
        CilResource *pair = d->adjustPair;
        HwResource *other = Target(64, 48, c.surfaces == 9 ? 10 : 9);
        ASSERT_EQ(SetTarget(d, other, 1), S_OK);
        EXPECT_EQ(d->m_DecodePath, c.path);
        EXPECT_EQ(d->adjustPair, pair);
        Release(d);
    }
}

TEST_F(Vc1Test, ModeEightTakesTheScaleOneFormFromItsConfiguration)
{
    for (const auto &[guid, specific, bit] :
         {std::tuple{&kWmv9C, 0xFE, true}, std::tuple{&kWmv9C, 0xFD, false},
          std::tuple{&kVc1C, 0xFE, false}}) {
        Vc1Decoder *d = Decoder(*guid, 64, 48, uint16_t(specific));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ((d->head.sliceFormat & 2) != 0, bit) << specific;
        Release(d);
    }
}

TEST_F(Vc1Test, ABFieldOfTheDropParityIsSkippedAndABFrameNever)
{
    Vc1Decoder *d = Decoder(kVc1D, 64, 48);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(64, 48);
    ASSERT_EQ(SetTarget(d, target, 2), S_OK);
    d->head.skipFieldParity = 2;
    DXVA_PictureParameters p = Picture(64, 48, 2, false);
    p.bPicBackwardPrediction = 1;
    p.bPicStructure = 2;
    const uint32_t before = d->head.pictureCounter;
    EXPECT_EQ(Execute(d, {{kPicParams, Bytes(p)}, {kBitstream, std::vector<uint8_t>(64, 0)}}), S_OK);
    EXPECT_EQ(d->head.frameSkipped, 1u);
    EXPECT_TRUE(Status(target, 2).flags & kVc1StatusSkipped);
    EXPECT_EQ(d->head.pictureCounter, before) << "a skipped picture is not counted";
    // The other parity and a frame go on to the staging (not built: E_NOTIMPL).
    for (uint8_t structure : {uint8_t(1), uint8_t(3)}) {
        p.bPicStructure = structure;
        EXPECT_EQ(Execute(d, {{kPicParams, Bytes(p)}, {kBitstream, std::vector<uint8_t>(64, 0)}}), E_NOTIMPL);
        EXPECT_EQ(d->head.frameSkipped, 0u);
        EXPECT_FALSE(Status(target, 2).flags & kVc1StatusSkipped);
    }
}

TEST_F(Vc1Test, TheDeferredStepOfTheResidualModesDoesNothing)
{
    for (const GUID *guid : {&kWmv9B, &kWmv9C, &kVc1B, &kVc1C}) {
        Vc1Decoder *d = Decoder(*guid, 64, 48);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(64, 48);
        ASSERT_EQ(SetTarget(d, target, 0), S_OK);
        d->head.pictureCounter = 5;
        engine_->Video().ClearRecord();
        EXPECT_EQ(d->head.ops->deferredStep(&d->head), S_OK);
        EXPECT_EQ(d->head.pictureCounter, 5u);
        EXPECT_TRUE(engine_->Video().Starts().empty());
        Release(d);
    }
}

// ---- Buffers and programs -----------------------------------------------------------------

// The programs of the kernel file land in their regions in order, each at
// a multiple of 256 bytes and as long as its program rounded up.
TEST_F(Vc1Test, TheProgramBufferHoldsEachRegionsProgram)
{
    HwResource *target = nullptr;
    Vc1Decoder *d = Ready(&target);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(Decode(d, Picture(64, 48, 0), RasterIntra(12)), S_OK);
    ASSERT_TRUE(WaitIdle());
    // Family 14's column of the region table.
    const std::vector<std::pair<uint32_t, uint32_t>> regions = {
        {6, 57},  {7, 37},  {8, 39},  {9, 41},  {3, 59},  {4, 58},  {5, 31},  {10, 48}, {11, 49}, {12, 54},
        {13, 55}, {14, 45}, {15, 46}, {16, 51}, {17, 52}, {18, 35}, {19, 34}, {20, 61}, {21, 60}};
    uint32_t offset = 0;
    const std::vector<uint32_t> program = Words(d->work.program);
    for (const auto &[region, k] : regions) {
        SCOPED_TRACE(region);
        EXPECT_EQ(vc1ProgramOffset(d, region), offset);
        const std::vector<uint8_t> image = videokernels::KernelImage(k);
        if (region < 20) {
            ASSERT_LE(offset + image.size(), program.size() * 4);
            EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t *>(program.data()) + offset, image.data(),
                                  image.size()),
                      0);
        } else {
            EXPECT_EQ(program[offset / 4], 0u) << "the hardware path's regions stay empty";
        }
        offset += (videokernels::KernelLength(k) + 255) & ~255u;
    }
    EXPECT_EQ(vc1ProgramOffset(d, 0), offset);
    EXPECT_EQ(d->work.program.size, offset);
    // The job ran region 3's program.
    ASSERT_EQ(Programs(), std::vector<uint32_t>{59});
    EXPECT_EQ(Runs()[0].kernelAddress, Gpu(d->work.program) + vc1ProgramOffset(d, 3));
}

// The sizes of the residual modes' buffers, and the macroblock address
// table against the chip's tiling: each macroblock's luma word is the
// byte address of its top left sample.
TEST_F(Vc1Test, TheWorkBuffersFollowTheSizeTable)
{
    struct Case {
        const GUID *guid;
        uint32_t w, h; // as sent
        uint32_t pixelsW, pixelsH;
    };
    for (const Case &c : {Case{&kVc1B, 200, 100, 200, 100}, Case{&kWmv9B, 13, 7, 208, 112}}) {
        SCOPED_TRACE(c.w);
        Vc1Decoder *d = Decoder(*c.guid, c.pixelsW, c.pixelsH);
        ASSERT_NE(d, nullptr);
        HwResource *target = Target(c.pixelsW, c.pixelsH);
        ASSERT_EQ(SetTarget(d, target, 0), S_OK);
        const uint32_t mbw = (c.pixelsW + 15) / 16, mbh = (c.pixelsH + 15) / 16, mbs = mbw * mbh;
        DXVA_PictureParameters p = Picture(c.w, c.h, 0);
        // Modes 7 and 8 with bit 3 set are sized as their job reads them.
        p.bBidirectionalAveragingMode = 8;
        ASSERT_EQ(Decode(d, p, RasterIntra(mbs)), S_OK);
        ASSERT_TRUE(WaitIdle());
        auto round = [](uint32_t v, uint32_t to) { return (v + to - 1) / to * to; };
        const std::vector<std::pair<const VideoBuffer *, uint32_t>> sizes = {
            {&d->work.jobControl, 512},
            {&d->work.constantsA, 4096},
            {&d->work.threadTable, 522240},
            {&d->work.mbInfo, round(mbs * 64, 256)},
            {&d->work.residualCopy, round(uint32_t(RasterIntra(mbs).residuals.size()), 1)},
            {&d->work.pictureScratch, round(c.pixelsW * c.pixelsH * 6, 256)},
            {&d->work.mbAddressTable, round(mbs * 32, 256)},
            {&d->work.mbScratch, round(mbs * 32, 256)},
        };
        for (const auto &[b, size] : sizes) {
            EXPECT_TRUE(b->handle);
            EXPECT_GE(b->size, size);
            EXPECT_LT(b->size, round(size, 4096) + 4096);
        }
        for (const VideoBuffer *unused : {&d->work.constantsB, &d->work.codeTables, &d->work.vldContext,
                                          &d->work.mvStore, &d->work.mbProperty[0], &d->hw.stateBlock})
            EXPECT_FALSE(unused->handle) << "a buffer of the bitstream mode";
        const std::vector<uint32_t> table = Words(d->work.mbAddressTable);
        const uint32_t W = (c.pixelsW + 127) / 128, Wc = (c.pixelsW / 2 + 127) / 128;
        uint32_t i = 0, wrong = 0;
        for (uint32_t y = 0; y < c.pixelsH; y += 16)
            for (uint32_t x = 0; x < c.pixelsW; x += 16, i++) {
                wrong += table[2 * i] != LumaTileAddress(W, x, y);
                // The chroma word's interleave as the engine's programs read it.
                const uint32_t chroma =
                    ((((((((x & 0x80) | (y & 0x40)) << 1 | (y & 0x20) | (x & 0x40)) << 1 | (y & 0x10) | (x & 0x20))
                        << 1) |
                       (x & 0x10))
                      << 3)) |
                    (((x >> 8) + (y >> 7) * Wc) << 14);
                wrong += table[2 * i + 1] != chroma;
            }
        EXPECT_EQ(i, mbs);
        EXPECT_EQ(wrong, 0u);
        Release(d);
    }
}

// The hardware path's allocator: its own sizes and the state block.
TEST_F(Vc1Test, TheHardwarePathAllocatorMakesItsBuffers)
{
    Vc1Decoder *d = Decoder(kVc1D, 64, 48);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(64, 48);
    ASSERT_EQ(SetTarget(d, target, 0), S_OK);
    DXVA_PictureParameters p = Picture(64, 48, 0);
    ASSERT_EQ(Execute(d, {{kPicParams, Bytes(p)}, {kBitstream, std::vector<uint8_t>(64, 0)}}), E_NOTIMPL);
    ASSERT_EQ(vc1AllocHwVldBuffers(d), S_OK);
    ASSERT_TRUE(WaitIdle());
    const uint32_t mbs = 12;
    EXPECT_GE(d->hw.indexD[3].size, (mbs + 7) / 8 * 8 * 28 + 288);
    EXPECT_GE(d->work.mbProperty[7].size, (mbs + 4) * 128);
    EXPECT_GE(d->work.residualData[0].size, mbs * 1536);
    EXPECT_GE(d->work.vldContext.size, 0x602000u);
    EXPECT_GE(d->work.codeTables.size, uint32_t(kVc1HwCodeTableBytes));
    EXPECT_FALSE(d->work.bitstream[0].handle) << "the hardware path reads the player's bitstream";
    EXPECT_FALSE(d->work.codeTableScratch.handle);
    const std::vector<uint32_t> state = Words(d->hw.stateBlock);
    EXPECT_EQ(std::vector<uint32_t>(state.begin(), state.begin() + 8),
              (std::vector<uint32_t>{0, 0, 1, 0, 255, 255, 255, 0}));
    // Region 6 holds program 56 and region 7 program 36 on this family.
    const std::vector<uint32_t> program = Words(d->work.program);
    EXPECT_EQ(program[vc1ProgramOffset(d, 6) / 4 + 1], 0x100u + 56);
    EXPECT_EQ(program[vc1ProgramOffset(d, 7) / 4 + 1], 0x100u + 36);
    EXPECT_EQ(program[vc1ProgramOffset(d, 20) / 4 + 1], 0x100u + 61);
    EXPECT_EQ(program[vc1ProgramOffset(d, 21) / 4 + 1], 0x100u + 60);
    EXPECT_EQ(program[vc1ProgramOffset(d, 8) / 4 + 1], 0u);
}

} // namespace vc1test
