// The MPEG-2 jobs of a 1080-line picture over a started board: the VLD
// job of 68 slices and the reconstruction job of 8,160 intra macroblocks,
// each through the runtime's Execute, against a memcpy of the bytes the job
// writes into its buffers (its floor) in the same run. The reconstruction
// kernel names no engine model here: the simulated engine's pixel work is
// not the driver's.
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "board_bench.h"
#include "decode/decode_device.h"
#include "decode/guids.h"
#include "decode/mpeg2.h"
#include "hw/resource.h"
#include "video_kernels/video_kernels.h"

namespace
{

using Mpeg2Clock = std::chrono::steady_clock;
constexpr uint32_t kBenchColumns = 120, kBenchRows = 68, kBenchWidth = 1920, kBenchHeight = 1088;
constexpr uint32_t kBenchSliceBytes = 4096;

class Mpeg2Bench : public BoardBench
{
  public:
    // 'withoutModel': the reconstruction kernels name no model, so that the
    // simulated engine's own work stays out of the driver's time.
    bool Start(const GUID &guid, bool withoutModel = false)
    {
        if (!SetUpBoard() || !PutKernels(withoutModel) || FAILED(OpenAndCreate()))
            return false;
        D3DDDIARG_CREATEDECODEDEVICE create = {};
        create.pGuid = &guid;
        create.VideoDesc.SampleWidth = kBenchWidth, create.VideoDesc.SampleHeight = kBenchHeight;
        if (FAILED(F().pfnCreateDecodeDevice(Dev(), &create)))
            return false;
        decoder_ = static_cast<DecodeDevice *>(create.hDecode);
        D3DDDI_SURFACEINFO surfaces[2] = {};
        for (auto &s : surfaces)
            s = {kBenchWidth, kBenchHeight, 1, nullptr, kBenchWidth, kBenchWidth * kBenchHeight};
        D3DDDIARG_CREATERESOURCE c = {};
        c.Format = D3DDDIFORMAT(0x3231564E), c.Pool = D3DDDIPOOL_VIDEOMEMORY, c.pSurfList = surfaces;
        c.SurfCount = 2, c.MipLevels = 1, c.Flags = D3DDDIRF_DECODERENDERTARGET, c.hResource = &targetToken_;
        if (FAILED(F().pfnCreateResource(Dev(), &c)))
            return false;
        target_ = c.hResource;
        const D3DDDIARG_SETDECODERENDERTARGET set = {decoder_, target_, 0};
        return SUCCEEDED(F().pfnSetDecodeRenderTarget(Dev(), &set));
    }
    bool PutKernels(bool withoutModel)
    {
        std::vector<uint8_t> file = videokernels::BuildKernelFile();
        if (withoutModel) {
            uint32_t at = videokernels::kHeaderBytes;
            for (uint32_t k = 0; k < videokernels::kKernelCount; k++) {
                if (k == kMpeg2ReconProgram || k == kMpeg2ReconProgramC14) {
                    uint32_t id;
                    std::memcpy(&id, &file[at + 4], 4);
                    id ^= 0xFFFF0000u; // still scrambled: any other id
                    std::memcpy(&file[at + 4], &id, 4);
                }
                at += videokernels::KernelLength(k);
            }
        }
        std::ofstream out(SystemFile("QxvGPsh.hgp"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
        return bool(out);
    }
    void Put(uint32_t type, std::vector<uint8_t> bytes)
    {
        memory_.push_back(std::make_unique<std::vector<uint8_t>>(std::move(bytes)));
        std::vector<uint8_t> &m = *memory_.back();
        D3DDDI_SURFACEINFO info = {uint32_t(m.size()), 1, 1, m.data(), uint32_t(m.size()),
                                   uint32_t(m.size())};
        D3DDDIARG_CREATERESOURCE c = {};
        tokens_.push_back(std::make_unique<uint32_t>(0));
        c.Format = D3DDDIFORMAT(type), c.Pool = D3DDDIPOOL_SYSTEMMEM, c.pSurfList = &info, c.SurfCount = 1;
        c.MipLevels = 1, c.hResource = tokens_.back().get();
        if (FAILED(F().pfnCreateResource(Dev(), &c)))
            return;
        buffers_.push_back(c.hResource);
        DXVADDI_DECODEBUFFERDESC d = {};
        d.hBuffer = c.hResource, d.CompressedBufferType = type, d.DataSize = uint32_t(m.size());
        descs_.push_back(d);
    }
    void Stop()
    {
        if (decoder_)
            F().pfnDestroyDecodeDevice(Dev(), decoder_);
        for (HANDLE b : buffers_)
            F().pfnDestroyResource(Dev(), b);
        if (target_)
            F().pfnDestroyResource(Dev(), target_);
        TearDown();
    }
    HRESULT Execute()
    {
        D3DDDIARG_DECODEEXECUTE args = {decoder_, UINT(descs_.size()), descs_.data()};
        return F().pfnDecodeExecute(Dev(), &args);
    }
    bool Idle() { return WaitIdle(200); }
    DecodeDevice *decoder_ = nullptr;

  private:
    HANDLE target_ = nullptr;
    uint32_t targetToken_ = 0;
    std::vector<std::unique_ptr<uint32_t>> tokens_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> memory_;
    std::vector<HANDLE> buffers_;
    std::vector<DXVADDI_DECODEBUFFERDESC> descs_;
};

DXVA_PictureParameters BenchPicture()
{
    DXVA_PictureParameters p = {};
    p.wForwardRefPictureIndex = p.wBackwardRefPictureIndex = 0xFFFF;
    p.wPicWidthInMBminus1 = kBenchColumns - 1, p.wPicHeightInMBminus1 = kBenchRows - 1;
    p.bPicStructure = 3, p.bPicIntra = 1, p.bChromaFormat = 1, p.bPicSpatialResid8 = 1;
    p.wBitstreamPCEelements = 0x8680;
    return p;
}

template <typename T> std::vector<uint8_t> BenchBytes(const T *v, size_t n = 1)
{
    std::vector<uint8_t> b(sizeof(T) * n);
    std::memcpy(b.data(), v, b.size());
    return b;
}

// Runs Execute and, after the board went idle, the floor's memcpy of the
// same bytes: µs per picture of each, their ratio and the bytes copied.
void RunAgainstMemcpy(benchmark::State &state, Mpeg2Bench &b, uint64_t bytes)
{
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    double us = 0, floorUs = 0;
    uint64_t n = 0;
    for (auto _ : state) {
        auto start = Mpeg2Clock::now();
        if (b.Execute() != S_OK) {
            state.SkipWithError("Execute refused");
            break;
        }
        us += std::chrono::duration<double, std::micro>(Mpeg2Clock::now() - start).count();
        state.PauseTiming();
        b.Idle();
        state.ResumeTiming();
        start = Mpeg2Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        floorUs += std::chrono::duration<double, std::micro>(Mpeg2Clock::now() - start).count();
        n++;
    }
    ReportAgainstFloor(state, us, floorUs, n, "us", "memcpy_us");
    state.counters["bytes_copied"] = double(bytes);
}

void Mpeg2VldJob1080Lines68Slices(benchmark::State &state)
{
    Mpeg2Bench b;
    if (!b.Start(decodeguid::kMpeg2Vld)) {
        state.SkipWithError("no decoder");
        b.Stop();
        return;
    }
    std::vector<DXVA_SliceInfo> slices(kBenchRows);
    std::vector<uint8_t> bits(kBenchRows * kBenchSliceBytes, 0x77);
    for (uint32_t r = 0; r < kBenchRows; r++) {
        DXVA_SliceInfo &s = slices[r];
        s = {};
        s.wVerticalPosition = uint16_t(r), s.wNumberMBsInSlice = kBenchColumns;
        s.dwSliceDataLocation = r * kBenchSliceBytes, s.dwSliceBitsInBuffer = kBenchSliceBytes * 8;
        bits[r * kBenchSliceBytes] = 0, bits[r * kBenchSliceBytes + 1] = 0,
                 bits[r * kBenchSliceBytes + 2] = 1;
    }
    const DXVA_PictureParameters p = BenchPicture();
    b.Put(150, BenchBytes(&p));
    b.Put(155, BenchBytes(slices.data(), slices.size()));
    b.Put(156, bits);
    // What the job writes: the bitstream, the two 4 KB parameter blocks, the
    // descriptors, one record per slice and one per macroblock.
    RunAgainstMemcpy(state, b, bits.size() + 2 * 4096 + 96 + 64 * (kBenchRows + kBenchColumns * kBenchRows));
    b.Stop();
}
BENCHMARK(Mpeg2VldJob1080Lines68Slices)->Iterations(100);

void Mpeg2ReconJob8160Macroblocks(benchmark::State &state)
{
    Mpeg2Bench b;
    if (!b.Start(decodeguid::kMpeg2MoComp, true)) {
        state.SkipWithError("no decoder");
        b.Stop();
        return;
    }
    constexpr uint32_t kCount = kBenchColumns * kBenchRows;
    std::vector<uint8_t> records(16 * kCount), residuals(kCount * 6 * 64, 3);
    for (uint32_t i = 0; i < kCount; i++) {
        const uint16_t address = uint16_t(i), type = 0x401, pattern = 0xFC0; // intra, host residuals
        const uint32_t location = i * 6 * 64 / 4;
        std::memcpy(&records[16 * i], &address, 2);
        std::memcpy(&records[16 * i + 2], &type, 2);
        std::memcpy(&records[16 * i + 4], &location, 4);
        std::memcpy(&records[16 * i + 8], &pattern, 2);
    }
    const DXVA_PictureParameters p = BenchPicture();
    b.Put(150, BenchBytes(&p));
    b.Put(151, records);
    b.Put(152, residuals);
    if (b.Execute() != S_OK || !b.Idle()) {
        state.SkipWithError("first picture refused");
        b.Stop();
        return;
    }
    // What the job writes: the parameter block, the descriptors, 64 group
    // records, the macroblock records, and the residuals when they have no
    // allocation of their own.
    const auto *m = reinterpret_cast<const Mpeg2Decoder *>(b.decoder_);
    const uint64_t bytes =
        4096 + 96 + 64 * 64 + records.size() + (m->recon.residualCopy.handle ? residuals.size() : 0);
    RunAgainstMemcpy(state, b, bytes);
    b.Stop();
}
BENCHMARK(Mpeg2ReconJob8160Macroblocks)->Iterations(100);

} // namespace
