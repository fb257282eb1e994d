// The CPU cost of one output pass of a video-process device over a started
// board (the engine held while a pass is timed, run between passes): the NV12 to RGB32
// and NV12 to YUY2 passes at standard and high definition, against a
// memcpy of the bytes the pass writes, in the same run. Later frames of the
// same size must make no table and upload no kernel again.
#include <chrono>
#include <cstring>
#include <vector>

#include "board_bench.h"
#include "hw/resource.h"
#include "surface/surface.h"
#include "video/passes/video_passes.h"
#include "video_kernels/video_kernels.h"

namespace
{

using PassClock = std::chrono::steady_clock;

class VideoPassBench : public BoardBench
{
  public:
    bool Start(uint32_t w, uint32_t h)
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
        const GUID bob = {0x335AA36E, 0x7884, 0x43A4, {0x9C, 0x91, 0x7F, 0x87, 0xFA, 0xF3, 0xE3, 0x7E}};
        D3DDDIARG_CREATEVIDEOPROCESSDEVICE c = {};
        c.pVideoProcGuid = &bob, c.VideoDesc.SampleWidth = w, c.VideoDesc.SampleHeight = h;
        if (FAILED(VideoProcessCreate(&c, static_cast<VideoProcessDevice *>(block), cil_)))
            return false;
        device_ = static_cast<VideoProcessDevice *>(block);
        source_ = Make(95, 0x20200, 0, w, h);
        rgb_ = Make(81, 1, 0, w, h);
        yuy2_ = Make(69, 0x20000, 0, w, h);
        return source_ && rgb_ && yuy2_ && cil_->videoKernelTable;
    }
    void Stop()
    {
        for (CilResource *r : {source_, rgb_, yuy2_})
            if (r) {
                resDestroy(cil_, r);
                osFreeMem(r);
            }
        if (device_) {
            VideoProcessDestroy(device_);
            osFreeMem(device_);
        }
        TearDown();
    }
    HRESULT Run(bool rgb, const RECT &rect)
    {
        return rgb ? ConvertNv12ToRgb32(device_, source_, 0, nullptr, 0, rgb_, 0, 2, &rect, &rect)
                   : ConvertNv12ToYuy2(device_, source_, 0, nullptr, 0, nullptr, 0, yuy2_, 0, 2, 0, &rect, &rect);
    }
    // The three discard locks and unlocks a pass makes, alone.
    void LockCycle()
    {
        for (uint32_t i : {kPassConstants, kPassSurfaces, kPassThreads}) {
            void *cpu = nullptr;
            LockVideoBuffer(&device_->buffers[i], &cpu, &device_->job, 1);
            if (cpu)
                UnlockVideoBuffer(&device_->job, &device_->buffers[i]);
        }
    }
    // The handles of the tables and kernels: a later frame must keep them.
    std::vector<uint32_t> Made() const
    {
        std::vector<uint32_t> handles;
        for (uint32_t i = kPassBlockTable16; i < kVideoPassBuffers; ++i)
            handles.push_back(device_->buffers[i].handle);
        return handles;
    }
    // The engine held: the passes' CPU work alone is timed.
    void Hold() { engine_->Hold(); }
    bool Idle()
    {
        engine_->Release();
        cmFlushAll(cil_->cm);
        return WaitIdle();
    }

  private:
    CilResource *Make(uint32_t format, uint32_t usage, uint32_t layout, uint32_t w, uint32_t h)
    {
        CilResource *made = nullptr;
        InternalResourceDesc desc = {};
        desc.formatCode = format, desc.usage[0] = usage, desc.usage[2] = layout;
        desc.surfaceCount = 1, desc.width = w, desc.height = h, desc.result = &made;
        return SUCCEEDED(CreateInternalResource(cil_, &desc, 0)) ? made : nullptr;
    }
    __CilDevice *cil_ = nullptr;
    VideoProcessDevice *device_ = nullptr;
    CilResource *source_ = nullptr, *rgb_ = nullptr, *yuy2_ = nullptr;
};

void OutputPass(benchmark::State &state, bool rgb)
{
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    VideoPassBench b;
    if (!b.Start(w, h)) {
        state.SkipWithError("no device");
        b.Stop();
        return;
    }
    const RECT rect = {0, 0, LONG(w), LONG(h)};
    // The first frame makes the tables and uploads the kernels.
    if (FAILED(b.Run(rgb, rect)) || !b.Idle()) {
        state.SkipWithError("the first pass failed");
        b.Stop();
        return;
    }
    const std::vector<uint32_t> made = b.Made();
    const uint32_t records = rgb ? 2 * ((w + 7) / 8) : (w + 7) / 8;
    const uint32_t bytes = kPassConstantBytes + records * kPassRecordBytes;
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes, 0);
    double ns = 0, floorNs = 0, lockNs = 0;
    uint64_t n = 0;
    b.Hold();
    for (auto _ : state) {
        auto start = PassClock::now();
        if (FAILED(b.Run(rgb, rect))) {
            state.SkipWithError("the pass failed");
            break;
        }
        ns += std::chrono::duration<double, std::nano>(PassClock::now() - start).count();
        start = PassClock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        floorNs += std::chrono::duration<double, std::nano>(PassClock::now() - start).count();
        n++;
        state.PauseTiming();
        start = PassClock::now();
        b.LockCycle();
        lockNs += std::chrono::duration<double, std::nano>(PassClock::now() - start).count();
        b.Idle();
        b.Hold();
        state.ResumeTiming();
    }
    b.Idle();
    ReportAgainstFloor(state, ns / 1000, floorNs / 1000, n, "us", "memcpy_us");
    const std::vector<uint32_t> after = b.Made();
    uint32_t remade = 0;
    for (size_t i = 0; i < made.size(); ++i)
        remade += made[i] != after[i];
    if (n)
        state.counters["locks_us"] = lockNs / 1000 / double(n);
    state.counters["records"] = records;
    state.counters["bytes"] = bytes;
    state.counters["tables_or_kernels_remade"] = remade;
    b.Stop();
}

void Nv12ToRgb32Pass(benchmark::State &state)
{
    OutputPass(state, true);
}
void Nv12ToYuy2Pass(benchmark::State &state)
{
    OutputPass(state, false);
}
BENCHMARK(Nv12ToRgb32Pass)->Args({720, 576})->Args({1920, 1088})->Iterations(50);
BENCHMARK(Nv12ToYuy2Pass)->Args({720, 576})->Args({1920, 1088})->Iterations(50);

} // namespace
