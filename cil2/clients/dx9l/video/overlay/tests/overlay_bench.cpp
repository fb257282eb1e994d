// The overlay's flip over a started board with a display (the engine held
// while a flip is timed): µs per FlipOverlay of a 720 x 576 YUY2 overlay
// surface shown 1:1 (argument 0, the engines scan the surface) and shown
// scaled from half its size (argument 1, each flip draws the picture into
// the conversion surface), against one Present of a render target of that
// size blitted into the primary through the runtime, timed in the same run
// ("us", "floor_us", "ratio").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <iterator>
#include <vector>

#include "board_bench.h"
#include "d3d9_triangles.h"
#include "hw/hw_device.h"
#include "hw/resource.h"
#include "sim/win32_sim.h"
#include "video/overlay/overlay.h"

namespace
{

using FlipClock = std::chrono::steady_clock;
constexpr uint32_t kObW = 720, kObH = 576;

// Keeps every handle it creates, so that Stop can undo a setup that ended early. Start comes
// first, then Make and Show; Hold and Idle bracket each timed call.
class OverlayBench : public BoardBench
{
  public:
    bool Start()
    {
        // Stored before SetUpBoard runs, so that the monitor's EDID is in place for the board's
        // start.
        beforeStart_ = [](int index) {
            std::ifstream in(QX_EDID_DIR "/analogue_crt.bin", std::ios::binary);
            simd3dkmt::AttachBoardCrt(index, {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
        };
        if (!SetUpBoard() || FAILED(OpenAndCreate()) || !WaitIdle() ||
            simdxgk::BootVidPn(index_) != STATUS_SUCCESS || !WaitIdle())
            return false;
        // The primary must contain the overlay's destination: max(720, 800) x max(576, 600) gives
        // 800 x 600, the size Show writes into the display block.
        const uint32_t w = std::max(kObW, 800u), h = std::max(kObH, 600u);
        primary_ = Make(D3DDDIRF_PRIMARY | D3DDDIRF_RENDERTARGET, w, h, 22);
        if (!primary_)
            return false;
        D3DDDIARG_SETDISPLAYMODE mode = {primary_, 0};
        return SUCCEEDED(F().pfnSetDisplayMode(Dev(), &mode));
    }
    void Stop()
    {
        // The overlay goes before the surfaces it scans. After a failed setup overlay_ is null and
        // made_ holds just the resources that were created.
        if (overlay_) {
            D3DDDIARG_DESTROYOVERLAY destroy = {overlay_};
            F().pfnDestroyOverlay(Dev(), &destroy);
        }
        for (HANDLE r : made_)
            F().pfnDestroyResource(Dev(), r);
        TearDown();
    }
    HANDLE Make(uint32_t flags, uint32_t width, uint32_t height, uint32_t format)
    {
        D3DDDI_SURFACEINFO surface = {width, height, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE c = d3d9_triangles::OneSurface(&surface, format, D3DDDIPOOL_VIDEOMEMORY, flags);
        c.RefreshRate = {60, 1};
        // The driver is given the address of this element as the runtime's handle. A deque keeps
        // its elements in place when it grows at the end, which a vector would not.
        tokens_.push_back(0);
        c.hResource = &tokens_.back();
        if (FAILED(F().pfnCreateResource(Dev(), &c)))
            return nullptr;
        made_.push_back(c.hResource);
        return c.hResource;
    }
    // The overlay shows 'surface' at (0, 0), from the whole of it or from
    // its upper-left quarter.
    bool Show(HANDLE surface, bool scaled)
    {
        D3DDDI_OVERLAYINFO info = {};
        info.hResource = surface;
        info.DstRect = {0, 0, LONG(kObW), LONG(kObH)};
        // Scaled, a 360 x 288 source fills the 720 x 576 destination, a factor of 2 each way;
        // otherwise both rectangles are equal.
        info.SrcRect = scaled ? RECT{0, 0, LONG(kObW / 2), LONG(kObH / 2)} : info.DstRect;
        D3DDDIARG_CREATEOVERLAY create = {};
        create.OverlayInfo = info;
        if (FAILED(F().pfnCreateOverlay(Dev(), &create)))
            return false;
        overlay_ = create.hOverlay;
        // The display as a kernel with its display state describes it.
        auto *v = static_cast<VideoOverlay *>(overlay_);
        // Written after the creation, which fills this block itself; the update below then places
        // the engine from these values.
        v->kernelBlock.display[0][0] = 800, v->kernelBlock.display[0][1] = 600, v->kernelBlock.display[0][2] = 32;
        v->kernelBlock.placement[0] = {0, 0, 0, 0, 0, 800, 600, 0};
        const D3DDDIARG_UPDATEOVERLAY update = {overlay_, info};
        // Without a conversion surface the scaled case would not measure the drawing it is meant
        // to, so that counts as a failure.
        return SUCCEEDED(F().pfnUpdateOverlay(Dev(), &update)) && (!scaled || v->convSurface[0]);
    }
    HRESULT Flip(HANDLE surface)
    {
        const D3DDDIARG_FLIPOVERLAY flip = {overlay_, surface, 0, 0};
        return F().pfnFlipOverlay(Dev(), &flip);
    }
    HRESULT Floor()
    {
        // Created on the first call, which the setup makes, so that no timed present includes the
        // creation.
        if (!target_ && !(target_ = Make(D3DDDIRF_RENDERTARGET, kObW, kObH, 22)))
            return E_FAIL;
        simd3d9::RuntimeDevice::PresentDescription &next = runtime_->Device().nextPresent;
        next.srcRect = next.dstRect = {0, 0, LONG(kObW), LONG(kObH)};
        const D3DDDIARG_PRESENT present = {target_, 0, primary_, 0, D3DDDIPRESENT_BLT, 0};
        return runtime_->Present(present);
    }
    void Hold() { engine_->Hold(); }
    bool Idle()
    {
        // Released before the wait, since held work could not finish.
        engine_->Release();
        return WaitIdle();
    }

  private:
    HANDLE primary_ = nullptr, overlay_ = nullptr, target_ = nullptr;
    std::vector<HANDLE> made_;
    std::deque<uint32_t> tokens_;
};

void OverlayFlip(benchmark::State &state)
{
    const bool scaled = state.range(0) != 0;
    OverlayBench b;
    HANDLE surfaces[2] = {};
    bool ready = b.Start();
    // After a failed start the handles stay null and no device is touched.
    for (HANDLE &s : surfaces)
        s = ready ? b.Make(D3DDDIRF_OVERLAY, kObW, kObH, 0x32595559) : nullptr; // "YUY2"
    ready = ready && surfaces[0] && surfaces[1] && b.Show(surfaces[0], scaled) && SUCCEEDED(b.Floor()) && b.Idle();
    if (!ready) {
        state.SkipWithError("no overlay");
        b.Stop();
        return;
    }
    double us = 0, floorUs = 0;
    uint64_t n = 0;
    b.Hold();
    for (auto _ : state) {
        // Show left surface 0 on the engine, so n = 0 flips to surface 1, n = 1 back to 0, and no
        // flip repeats the shown surface.
        HANDLE next = surfaces[(n + 1) & 1];
        auto start = FlipClock::now();
        if (FAILED(b.Flip(next))) {
            state.SkipWithError("the flip failed");
            break;
        }
        // With the engine held, this is the time of the call itself, not of the work it queued.
        us += std::chrono::duration<double, std::micro>(FlipClock::now() - start).count();
        // Draining the queue is kept out of the benchmark's own timer too, and the present then
        // starts from an idle engine.
        state.PauseTiming();
        b.Idle();
        b.Hold();
        state.ResumeTiming();
        start = FlipClock::now();
        if (FAILED(b.Floor())) {
            state.SkipWithError("the present failed");
            break;
        }
        floorUs += std::chrono::duration<double, std::micro>(FlipClock::now() - start).count();
        // Counts rounds in which both calls succeeded.
        n++;
        state.PauseTiming();
        b.Idle();
        b.Hold();
        state.ResumeTiming();
    }
    // Reached from a break as well, where the engine is still held; Stop needs it released.
    b.Idle();
    ReportAgainstFloor(state, us, floorUs, n, "us", "floor_us");
    state.SetLabel(scaled ? "scaled through the conversion surface" : "scanned as it is");
    b.Stop();
}
BENCHMARK(OverlayFlip)->Arg(0)->Arg(1)->Iterations(30);

} // namespace
