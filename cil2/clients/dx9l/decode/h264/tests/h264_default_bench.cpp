// The single-picture H.264 job and the three- and two-picture pipelines' jobs of a
// 1,920 x 1,088 picture over a started board, through the runtime's Execute, with 1, 4 and 16 slices, against a
// memcpy of the bytes the build writes into its job buffers (its floor) in
// the same run. The H.264 kernels name no engine model here: the simulated
// engine's decoding is not the driver's time.
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "board_bench.h"
#include "decode/decode_device.h"
#include "decode/guids.h"
#include "decode/h264/h264_decoder.h"
#include "video_kernels/video_kernels.h"

namespace
{

using H264Clock = std::chrono::steady_clock;
constexpr uint32_t kH264BenchColumns = 120, kH264BenchRows = 68;
constexpr uint32_t kH264BenchBytes = 256 * 1024;

class H264DefaultBench : public BoardBench
{
  public:
    // path: 0 the single-picture job, 5 or 1 the pipelines.
    bool Start(uint32_t slices, uint32_t path)
    {
        const bool pipeline = path == 5;
        if (!SetUpBoard() || !PutKernels() || FAILED(OpenAndCreate()))
            return false;
        chip_ = Device()->hw->cil->chip;
        savedChip_ = *chip_;
        if (pipeline) {
            chip_->chipCode = 16; // revision 1: the three-picture pipeline
            chip_->revisionBit = 0x20000;
        } else if (path == 1) {
            chip_->chipCode = 13; // the two-picture pipeline
            chip_->revisionBit = 0x100;
        }
        D3DDDIARG_CREATEDECODEDEVICE create = {};
        create.pGuid = &decodeguid::kH264E;
        create.VideoDesc.SampleWidth = 16 * kH264BenchColumns, create.VideoDesc.SampleHeight = 16 * kH264BenchRows;
        if (FAILED(F().pfnCreateDecodeDevice(Dev(), &create)))
            return false;
        decoder_ = static_cast<H264Decoder *>(create.hDecode);
        if (path == 0)
            decoder_->head.pathOverride = 2; // the single-picture path
        D3DDDI_SURFACEINFO surfaces[2] = {};
        for (auto &s : surfaces)
            s = {16 * kH264BenchColumns, 16 * kH264BenchRows, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE c = {};
        c.Format = D3DDDIFORMAT(0x3231564E), c.Pool = D3DDDIPOOL_VIDEOMEMORY, c.pSurfList = surfaces;
        c.SurfCount = 2, c.MipLevels = 1, c.Flags = D3DDDIRF_DECODERENDERTARGET, c.hResource = &targetToken_;
        if (FAILED(F().pfnCreateResource(Dev(), &c)))
            return false;
        target_ = c.hResource;
        const D3DDDIARG_SETDECODERENDERTARGET set = {decoder_, target_, 0};
        if (FAILED(F().pfnSetDecodeRenderTarget(Dev(), &set)))
            return false;

        DXVA_PicParams_H264 pp = {};
        pp.wFrameWidthInMbsMinus1 = kH264BenchColumns - 1, pp.wFrameHeightInMbsMinus1 = kH264BenchRows - 1;
        pp.wBitFields = 1 << DXVA_H264_chroma_format_idc_shift | DXVA_H264_IntraPicFlag | DXVA_H264_RefPicFlag;
        std::memset(pp.RefFrameList, 0xFF, sizeof pp.RefFrameList);
        std::vector<DXVA_Slice_H264_Long> entries(slices);
        std::vector<uint8_t> bits(kH264BenchBytes, 0x77);
        const uint32_t size = kH264BenchBytes / slices, mbs = kH264BenchColumns * kH264BenchRows / slices;
        for (uint32_t s = 0; s < slices; ++s) {
            DXVA_Slice_H264_Long &e = entries[s];
            e = {};
            e.BSNALunitDataLocation = s * size, e.SliceBytesInBuffer = size;
            e.first_mb_in_slice = uint16_t(s * mbs), e.NumMbsForSlice = uint16_t(mbs);
            e.BitOffsetToSliceData = 24, e.slice_type = 7;
            std::memset(e.RefPicList, 0xFF, sizeof e.RefPicList);
            bits[s * size] = 0, bits[s * size + 1] = 0, bits[s * size + 2] = 1, bits[s * size + 3] = 0x65;
        }
        Put(150, &pp, sizeof pp);
        Put(155, entries.data(), uint32_t(entries.size() * sizeof entries[0]));
        Put(156, bits.data(), uint32_t(bits.size()));
        // What a build writes: four constant images, the thread records,
        // descriptors, reference records, weight tables, the packed slices
        // and the slice entries.
        written_ = path == 1 ? 3 * 4096 + slices * 64 + 16 * 256 + 1024 + slices * 464 + 32 +
                                   2 * slices * 73728ull + (kH264BenchBytes - 4 * slices) + 2 * slices * 864
                   : pipeline ? 4 * 4096 + slices * 64 + 8 * 128 + 12 * 256 + 1024 + slices * 464 + 32 +
                                  2 * slices * 73728ull + (kH264BenchBytes - 4 * slices) + 3 * slices * 864
                            : 4 * 4096 + slices * (64 + 128 + 64) + 192 + 1024 + slices * 464 + 32 +
                                  slices * 73728ull + (kH264BenchBytes - 4 * slices) + slices * 864;
        return true;
    }
    bool PutKernels()
    {
        // The H.264 kernels' model ids changed (still scrambled): no model runs.
        std::vector<uint8_t> file = videokernels::BuildKernelFile();
        uint32_t at = videokernels::kHeaderBytes;
        for (uint32_t k = 0; k < videokernels::kKernelCount; k++) {
            if (k == 83 || k == 100 || k == 151 || k == 131 || k == 132 || k == 80 || k == 133 || k == 84 ||
                k == 96) {
                uint32_t id;
                std::memcpy(&id, &file[at + 4], 4);
                id ^= 0xFFFF0000u;
                std::memcpy(&file[at + 4], &id, 4);
            }
            at += videokernels::KernelLength(k);
        }
        std::ofstream out(SystemFile("QxvGPsh.hgp"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
        return bool(out);
    }
    void Put(uint32_t type, const void *data, uint32_t bytes)
    {
        memory_.push_back(std::make_unique<std::vector<uint8_t>>(bytes));
        std::memcpy(memory_.back()->data(), data, bytes);
        D3DDDI_SURFACEINFO info = {bytes, 1, 1, memory_.back()->data(), bytes, bytes};
        D3DDDIARG_CREATERESOURCE c = {};
        tokens_.push_back(std::make_unique<uint32_t>(0));
        c.Format = D3DDDIFORMAT(type), c.Pool = D3DDDIPOOL_SYSTEMMEM, c.pSurfList = &info, c.SurfCount = 1;
        c.MipLevels = 1, c.hResource = tokens_.back().get();
        if (FAILED(F().pfnCreateResource(Dev(), &c)))
            return;
        buffers_.push_back(c.hResource);
        DXVADDI_DECODEBUFFERDESC d = {};
        d.hBuffer = c.hResource, d.CompressedBufferType = type, d.DataSize = bytes;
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
        if (chip_)
            *chip_ = savedChip_;
        TearDown();
    }
    HRESULT Execute()
    {
        D3DDDIARG_DECODEEXECUTE args = {decoder_, UINT(descs_.size()), descs_.data()};
        return F().pfnDecodeExecute(Dev(), &args);
    }
    bool Idle() { return WaitIdle(200); }
    H264Decoder *decoder_ = nullptr;
    uint64_t written_ = 0;

  private:
    __CilChip *chip_ = nullptr;
    __CilChip savedChip_{};
    HANDLE target_ = nullptr;
    uint32_t targetToken_ = 0;
    std::vector<std::unique_ptr<uint32_t>> tokens_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> memory_;
    std::vector<HANDLE> buffers_;
    std::vector<DXVADDI_DECODEBUFFERDESC> descs_;
};

void RunH264Job1080(benchmark::State &state, uint32_t path)
{
    const uint32_t slices = uint32_t(state.range(0));
    H264DefaultBench b;
    if (!b.Start(slices, path) || b.Execute() != S_OK || !b.Idle()) {
        state.SkipWithError("no decoder or first picture refused");
        b.Stop();
        return;
    }
    std::vector<uint8_t> from(b.written_, 0x5A), to(b.written_);
    double us = 0, floorUs = 0;
    uint64_t n = 0;
    for (auto _ : state) {
        auto start = H264Clock::now();
        if (b.Execute() != S_OK) {
            state.SkipWithError("Execute refused");
            break;
        }
        us += std::chrono::duration<double, std::micro>(H264Clock::now() - start).count();
        state.PauseTiming();
        b.Idle();
        state.ResumeTiming();
        start = H264Clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        floorUs += std::chrono::duration<double, std::micro>(H264Clock::now() - start).count();
        n++;
    }
    ReportAgainstFloor(state, us, floorUs, n, "us", "memcpy_us");
    state.counters["bytes_written"] = double(b.written_);
    b.Stop();
}
void H264DefaultJob1080(benchmark::State &state)
{
    RunH264Job1080(state, 0);
}
BENCHMARK(H264DefaultJob1080)->Arg(1)->Arg(4)->Arg(16)->Iterations(50);

void H264Path5Job1080(benchmark::State &state)
{
    RunH264Job1080(state, 5);
}
BENCHMARK(H264Path5Job1080)->Arg(1)->Arg(4)->Arg(16)->Iterations(50);

void H264Path1Job1080(benchmark::State &state)
{
    RunH264Job1080(state, 1);
}
BENCHMARK(H264Path1Job1080)->Arg(1)->Arg(4)->Arg(16)->Iterations(50);

} // namespace
