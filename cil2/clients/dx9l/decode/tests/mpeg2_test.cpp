// The MPEG-2 and MPEG-4 decoders through the runtime's table on a started
// board with the kernel driver and the simulated video engine: the jobs as
// the engine read them after patching, the refusals, and intra pictures
// reconstructed by the engine's MPEG-2 model compared with the test's own
// reconstruction.
#include <cstring>
#include <functional>
#include <string>

#include "decode/decode_device.h"
#include "decode/guids.h"
#include "decode/mpeg2.h"
#include "hw/hw_device.h"
#include "resources_fixture.h"
#include "video_kernels/video_kernels.h"

namespace
{

using namespace decodeguid;
constexpr uint32_t kMpegNv12 = 0x3231564E; // "NV12"
constexpr uint32_t kPicParams = 150, kMacroblocks = 151, kResidual = 152, kQmatrixType = 154, kSliceType = 155,
                   kBitstreamType = 156;

// The chip's 16 KB tiles as this test reads them: which address bit each x
// and y bit of an element lands on (1-byte elements: 128 x 128 bytes;
// 2-byte elements: 128 x 64 elements).
uint32_t TileAddress(bool twoBytes, uint32_t tilesAcross, uint32_t x, uint32_t y)
{
    static const uint8_t xs1[7] = {0, 1, 2, 6, 8, 10, 12}, ys1[7] = {3, 4, 5, 7, 9, 11, 13};
    static const uint8_t xs2[7] = {1, 2, 3, 7, 8, 10, 12}, ys2[6] = {4, 5, 6, 9, 11, 13};
    const uint8_t *xs = twoBytes ? xs2 : xs1, *ys = twoBytes ? ys2 : ys1;
    const uint32_t ny = twoBytes ? 6 : 7;
    uint32_t a = 0;
    for (uint32_t k = 0; k < 7; k++)
        a |= ((x >> k) & 1) << xs[k];
    for (uint32_t k = 0; k < ny; k++)
        a |= ((y >> k) & 1) << ys[k];
    return a + ((y >> ny) * tilesAcross + (x >> 7)) * 16384;
}

uint8_t Clamp128(int r)
{
    r += 128;
    return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

class Mpeg2Test : public Resources
{
  protected:
    void SetUp() override
    {
        SetUpProfiled(); // the common layer's device reads its profile there
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(videokernels::WriteKernelFile(SystemFile("QxvGPsh.hgp")));
        cil_ = Device()->hw->cil;
    }
    void TearDown() override
    {
        for (DecodeDevice *d : decoders_)
            F().pfnDestroyDecodeDevice(Dev(), d);
        Resources::TearDown();
    }

    DecodeDevice *Decoder(const GUID &guid, uint32_t width, uint32_t height)
    {
        D3DDDIARG_CREATEDECODEDEVICE args = {};
        args.pGuid = &guid;
        args.VideoDesc.SampleWidth = width;
        args.VideoDesc.SampleHeight = height;
        EXPECT_EQ(F().pfnCreateDecodeDevice(Dev(), &args), S_OK);
        auto *d = static_cast<DecodeDevice *>(args.hDecode);
        if (d)
            decoders_.push_back(d);
        return d;
    }
    HwResource *Target(uint32_t width, uint32_t height, uint32_t surfaces = 4)
    {
        Spec s;
        s.format = kMpegNv12, s.flags = D3DDDIRF_DECODERENDERTARGET;
        s.width = width, s.height = height, s.surfaces = surfaces;
        return Make(s);
    }
    HRESULT SetTarget(DecodeDevice *d, HwResource *target, uint32_t index)
    {
        const D3DDDIARG_SETDECODERENDERTARGET args = {d, target, index};
        return F().pfnSetDecodeRenderTarget(Dev(), &args);
    }
    // A compressed buffer holding 'bytes' (a system-memory surface of the
    // buffer's type stands in).
    HwResource *Buffer(uint32_t type, const void *data, uint32_t bytes)
    {
        memory_.push_back(std::make_unique<std::vector<uint8_t>>(bytes ? bytes : 1));
        if (bytes)
            std::memcpy(memory_.back()->data(), data, bytes);
        Spec s;
        s.format = type, s.pool = D3DDDIPOOL_SYSTEMMEM;
        s.width = bytes ? bytes : 1, s.height = 1;
        s.sysMem = memory_.back()->data();
        return Make(s);
    }
    struct Sent {
        uint32_t type;
        std::vector<uint8_t> bytes;
    };
    HRESULT Execute(DecodeDevice *d, const std::vector<Sent> &buffers)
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
    template <typename T> static std::vector<uint8_t> Bytes(const T &v)
    {
        std::vector<uint8_t> b(sizeof v);
        std::memcpy(b.data(), &v, sizeof v);
        return b;
    }
    static DXVA_PictureParameters Picture(uint32_t columns, uint32_t rows, uint32_t decoded, bool intra = true)
    {
        DXVA_PictureParameters p = {};
        p.wDecodedPictureIndex = uint16_t(decoded);
        p.wForwardRefPictureIndex = 0xFFFF;
        p.wBackwardRefPictureIndex = 0xFFFF;
        p.wPicWidthInMBminus1 = uint16_t(columns - 1);
        p.wPicHeightInMBminus1 = uint16_t(rows - 1);
        p.bMacroblockWidthMinus1 = 15, p.bMacroblockHeightMinus1 = 15;
        p.bBlockWidthMinus1 = 7, p.bBlockHeightMinus1 = 7, p.bBPPminus1 = 7;
        p.bPicStructure = 3, p.bPicIntra = intra, p.bChromaFormat = 1, p.bPicSpatialResid8 = 1;
        return p;
    }
    // An intra picture's records and residuals: every macroblock with all
    // six blocks, residual(mb, block, i) from 'residual'.
    struct IntraPicture {
        std::vector<uint8_t> records, residuals;
    };
    static IntraPicture Intra(uint32_t macroblocks, const std::function<int8_t(uint32_t, uint32_t, uint32_t)> &residual,
                              uint16_t pattern = 0xFC0)
    {
        IntraPicture pic;
        uint32_t at = 0;
        for (uint32_t mb = 0; mb < macroblocks; mb++) {
            uint8_t r[16] = {};
            const uint16_t address = uint16_t(mb), type = 1;
            const uint32_t location = at / 4;
            std::memcpy(r, &address, 2);
            std::memcpy(r + 2, &type, 2);
            std::memcpy(r + 4, &location, 4);
            std::memcpy(r + 8, &pattern, 2);
            pic.records.insert(pic.records.end(), r, r + 16);
            for (uint32_t b = 0; b < 6; b++) {
                if (!((pattern >> (11 - b)) & 1))
                    continue;
                for (uint32_t i = 0; i < 64; i++)
                    pic.residuals.push_back(uint8_t(residual(mb, b, i)));
                at += 64;
            }
        }
        return pic;
    }
    // Surface 'index' of the target as adapter memory holds it.
    std::vector<uint8_t> Surface(HwResource *target, uint32_t index)
    {
        const CilAllocRecord &record = target->record.allocRecords[index];
        const simdxgk::Allocation *placed = Placed(record);
        EXPECT_NE(placed, nullptr);
        std::vector<uint8_t> bytes(record.size);
        if (placed) {
            EXPECT_TRUE(engine_->ReadGpu(placed->address, bytes.data(), record.size));
        }
        return bytes;
    }
    uint32_t Gpu(const CilAllocRecord &record)
    {
        const simdxgk::Allocation *a = Placed(record);
        return a ? uint32_t(a->address) : 0;
    }
    std::vector<uint32_t> Words(const CilAllocRecord &record)
    {
        std::vector<uint8_t> bytes(record.size);
        const simdxgk::Allocation *placed = Placed(record);
        EXPECT_NE(placed, nullptr);
        if (placed) {
            EXPECT_TRUE(engine_->ReadGpu(placed->address, bytes.data(), record.size));
        }
        std::vector<uint32_t> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
        return words;
    }
    std::string Faults() const
    {
        std::string all;
        for (const auto &f : engine_->Faults())
            all += f.reason + "; ";
        return all;
    }

    __CilDevice *cil_ = nullptr;
    std::vector<DecodeDevice *> decoders_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> memory_; // the system-memory buffers' bytes
};

// ---- The first decoded picture ---------------------------------------------------------

// A 64 x 48 intra picture in mode 1: residual blocks made here, the
// engine's reconstruction read back from the target's tiles.
TEST_F(Mpeg2Test, AnIntraPictureIsReconstructedIntoTheTargetsTiles)
{
    constexpr uint32_t kColumns = 4, kRows = 3, kDecoded = 1;
    DecodeDevice *d = Decoder(kMpeg2MoComp, 64, 48);
    ASSERT_NE(d, nullptr);
    HwResource *target = Target(64, 48);
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(SetTarget(d, target, kDecoded), S_OK);
    const auto residual = [](uint32_t mb, uint32_t b, uint32_t i) {
        return int8_t(int(mb * 37 + b * 71 + i * 13 + (i / 8) * 5) % 256 - 128);
    };
    const IntraPicture pic = Intra(kColumns * kRows, residual);
    ASSERT_TRUE(WaitIdle());
    engine_->Video().ClearRecord();
    ASSERT_EQ(Execute(d, {{kPicParams, Bytes(Picture(kColumns, kRows, kDecoded))},
                          {kMacroblocks, pic.records},
                          {kResidual, pic.residuals}}),
              S_OK);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(engine_->Faults().empty()) << Faults();
    ASSERT_EQ(engine_->Video().Starts().size(), 1u);
    ASSERT_EQ(engine_->Video().Starts()[0].units.size(), 1u);
    EXPECT_TRUE(engine_->Video().Starts()[0].units[0].modelRan);

    // The test's reconstruction: each block's samples at 128 + residual,
    // luma blocks in the macroblock's quarters, Cb and Cr interleaved.
    const std::vector<uint8_t> surface = Surface(target, kDecoded);
    const uint32_t chroma = 128 * 128; // 48 rows and 64 columns each rounded up to 128
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 48; y++)
        for (uint32_t x = 0; x < 64; x++) {
            const uint32_t mb = (y / 16) * kColumns + x / 16, b = ((y % 16) / 8) * 2 + (x % 16) / 8;
            const uint8_t want = Clamp128(residual(mb, b, (y % 8) * 8 + x % 8));
            wrong += surface[TileAddress(false, 1, x, y)] != want;
        }
    for (uint32_t y = 0; y < 24; y++)
        for (uint32_t x = 0; x < 32; x++) {
            const uint32_t mb = (y / 8) * kColumns + x / 8, i = (y % 8) * 8 + x % 8;
            const uint32_t at = chroma + TileAddress(true, 1, x, y);
            wrong += surface[at] != Clamp128(residual(mb, 4, i));
            wrong += surface[at + 1] != Clamp128(residual(mb, 5, i));
        }
    EXPECT_EQ(wrong, 0u);
    const auto *status = reinterpret_cast<const DecodeStatusEntry *>(target->record.videoBlock +
                                                                     kDecoded * kResVideoBlockBytes);
    EXPECT_TRUE(status->flags & kDecodeStatusDecoded);
    EXPECT_FALSE(status->flags & kDecodeStatusNotDecoded);
}

} // namespace
