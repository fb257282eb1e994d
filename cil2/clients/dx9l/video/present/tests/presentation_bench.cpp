// The CPU cost of presenting one decoded frame over a started board (the
// engine held while a frame is timed, run between frames) by each road:
// progressive, single-field, multi-field, the strip chain of large frames
// and the HD road; against one NV12 to RGB32 pass of the same frame in the
// same run. Also the submissions and thread-record bytes of a frame.
#include <chrono>
#include <cstring>
#include <vector>

#include "board_bench.h"
#include "hw/resource.h"
#include "surface/surface.h"
#include "video/present/presentation.h"
#include "video_kernels/video_kernels.h"

namespace
{

using PresentClock = std::chrono::steady_clock;

enum class Road { Progressive, SingleField, MultiField, Strip, Hd };

class PresentBench : public BoardBench
{
  public:
    bool Start(uint32_t w, uint32_t h, Road road)
    {
        if (!SetUpBoard() || !videokernels::WriteKernelFile(SystemFile("QxvGPsh.hgp")))
            return false;
        PutAppDatabase("QxDApp.cfg");
        if (FAILED(OpenAndCreate()))
            return false;
        cil_ = Device()->hw->cil;
        void *block = nullptr;
        if (osAllocMem(kVideoProcessRecordBytes, osTag("DQx "), &block) != 0 || !block)
            return false;
        std::memset(block, 0, kVideoProcessRecordBytes);
        const GUID bob = {0x335AA36E, 0x7884, 0x43A4, {0x9C, 0x91, 0x7F, 0x87, 0xFA, 0xF3, 0xE3, 0x7E}};
        D3DDDIARG_CREATEVIDEOPROCESSDEVICE c = {};
        c.pVideoProcGuid = &bob, c.VideoDesc.SampleWidth = w, c.VideoDesc.SampleHeight = h;
        if (FAILED(VideoProcessCreate(&c, static_cast<VideoProcessDevice *>(block), cil_)))
            return false;
        device_ = static_cast<VideoProcessDevice *>(block);
        device_->hwDevice = Device()->hw;
        source_ = Make(95, 0x20200, w, h, 2);
        rgb_ = Make(81, 0x20001, w, h, 1);
        if (!source_ || !rgb_ || !cil_->videoKernelTable)
            return false;
        uint32_t *e0 = VideoStateEntry(source_, 0);
        if (!e0)
            return false;
        // An MPEG-2 stream keeps full deinterlacing when large.
        e0[kStreamMode] = road == Road::Strip ? 2 : 12;
        e0[kStreamFrameRate] = 30;
        e0[kStreamBitRate] = 5;
        e0[kStreamPictures] = 200;
        e0[kStreamPresenter] = uint32_t(uintptr_t(device_));
        road_ = road;
        return true;
    }
    void Stop()
    {
        if (device_) {
            VideoProcessDestroy(device_);
            osFreeMem(device_);
        }
        for (CilResource *r : {source_, rgb_})
            if (r) {
                resDestroy(cil_, r);
                osFreeMem(r);
            }
        TearDown();
    }
    HRESULT Present(uint32_t frame)
    {
        VideoPassRequest r = {};
        r.source = source_;
        r.sourceIndex = frame & 1;
        r.target = rgb_;
        r.srcRect = r.dstRect = {0, 0, LONG(source_->width), LONG(source_->height)};
        r.fieldFlags = road_ == Road::Progressive || road_ == Road::Hd ? 0 : kFieldFirst;
        // The single-field road: no previous frame yet.
        if (road_ == Road::SingleField)
            device_->presentCount = 0;
        const HRESULT hr = road_ == Road::Hd ? PresentVideoFrameHD(device_, &r) : PresentVideoFrame(device_, &r);
        // A frame whose last composite waits for the 3D pass counts as presented.
        return hr == E_NOTIMPL ? S_OK : hr;
    }
    HRESULT Floor()
    {
        const RECT rect = {0, 0, LONG(source_->width), LONG(source_->height)};
        return ConvertNv12ToRgb32(device_, source_, 0, nullptr, 0, rgb_, 0, 2, &rect, &rect);
    }
    void Hold() { engine_->Hold(); }
    bool Idle()
    {
        engine_->Release();
        cmFlushAll(cil_->cm);
        return WaitIdle();
    }
    void ClearRecord() { engine_->Video().ClearRecord(); }
    uint64_t Starts() const { return engine_->Video().Starts().size(); }
    uint64_t RecordBytes() const
    {
        uint64_t n = 0;
        for (const simhw::VideoStart &s : engine_->Video().Starts())
            for (const simhw::VideoUnitRun &u : s.units)
                n += uint64_t(u.threads) * simhw::kVideoThreadRecordBytes;
        return n;
    }

  private:
    CilResource *Make(uint32_t format, uint32_t usage, uint32_t w, uint32_t h, uint32_t count)
    {
        CilResource *made = nullptr;
        InternalResourceDesc desc = {};
        desc.formatCode = format, desc.usage[0] = usage;
        desc.surfaceCount = count, desc.width = w, desc.height = h, desc.result = &made;
        return SUCCEEDED(CreateInternalResource(cil_, &desc, 0)) ? made : nullptr;
    }
    __CilDevice *cil_ = nullptr;
    VideoProcessDevice *device_ = nullptr;
    CilResource *source_ = nullptr, *rgb_ = nullptr;
    Road road_ = Road::Progressive;
};

void PresentFrame(benchmark::State &state, Road road)
{
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    PresentBench b;
    if (!b.Start(w, h, road)) {
        state.SkipWithError("no device");
        b.Stop();
        return;
    }
    // The first frames make the work surfaces, tables and kernels.
    for (uint32_t i = 0; i < 3; ++i)
        if (FAILED(b.Present(i)) || !b.Idle()) {
            state.SkipWithError("the first frames failed");
            b.Stop();
            return;
        }
    double ns = 0, floorNs = 0;
    uint64_t n = 0, starts = 0, bytes = 0;
    uint32_t frame = 3;
    b.ClearRecord();
    b.Hold();
    for (auto _ : state) {
        auto start = PresentClock::now();
        if (FAILED(b.Present(frame++))) {
            state.SkipWithError("the frame failed");
            break;
        }
        ns += std::chrono::duration<double, std::nano>(PresentClock::now() - start).count();
        state.PauseTiming();
        b.Idle();
        starts += b.Starts();
        bytes += b.RecordBytes();
        b.ClearRecord();
        b.Hold();
        state.ResumeTiming();
        start = PresentClock::now();
        if (FAILED(b.Floor())) {
            state.SkipWithError("the floor pass failed");
            break;
        }
        floorNs += std::chrono::duration<double, std::nano>(PresentClock::now() - start).count();
        n++;
        state.PauseTiming();
        b.Idle();
        b.ClearRecord();
        b.Hold();
        state.ResumeTiming();
    }
    b.Idle();
    ReportAgainstFloor(state, ns / 1000, floorNs / 1000, n, "us", "rgb32_pass_us");
    if (n) {
        state.counters["submissions"] = double(starts) / double(n);
        state.counters["record_bytes"] = double(bytes) / double(n);
    }
    b.Stop();
}

void PresentProgressive(benchmark::State &state)
{
    PresentFrame(state, Road::Progressive);
}
void PresentSingleField(benchmark::State &state)
{
    PresentFrame(state, Road::SingleField);
}
void PresentMultiField(benchmark::State &state)
{
    PresentFrame(state, Road::MultiField);
}
void PresentStrip(benchmark::State &state)
{
    PresentFrame(state, Road::Strip);
}
void PresentHd(benchmark::State &state)
{
    PresentFrame(state, Road::Hd);
}
BENCHMARK(PresentProgressive)->Args({720, 576})->Args({1920, 1088})->Iterations(30);
BENCHMARK(PresentSingleField)->Args({720, 576})->Iterations(30);
BENCHMARK(PresentMultiField)->Args({720, 576})->Iterations(30);
// The strip chain at 1,280 x 720: its work surfaces at 1,920 x 1,088 do not fit the board.
BENCHMARK(PresentStrip)->Args({1280, 720})->Iterations(30);
BENCHMARK(PresentHd)->Args({1920, 1088})->Iterations(30);

} // namespace
