// The stereo table's draw cost, through the test runtime over a started
// board with the engine held: ns per pfnDrawPrimitive of the stereo table
// with one paired target bound (two passes and the rebinding), against the
// normal table's draw on the same device in the same run ("ratio"; runs of
// eight draws of each); and ns
// per StereoLookup of the last of 20 pairs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "d3d9_objects.h"
#include "ddi/stereo.h"
#include "board_bench.h"

namespace
{

using StereoClock = std::chrono::steady_clock;

class StereoBench : public BoardBench
{
  public:
    bool Start()
    {
        if (!SetUpBoard())
            return false;
        SeedOption("VoVID_UzudovAredodiViruzo", 12);
        runtime_->adapterAnswer = [](void *data, UINT size, HRESULT answer) {
            const uint32_t vista = 0x600;
            if (size == 180)
                std::memcpy(static_cast<uint8_t *>(data) + 176, &vista, 4);
            return answer;
        };
        return SUCCEEDED(OpenAndCreate()) && Device()->stereo.pairPool;
    }
    void Stop()
    {
        for (HANDLE r : made_)
            F().pfnDestroyResource(Dev(), r);
        TearDown();
    }
    HANDLE Make(uint32_t format, uint32_t flags, uint32_t width, uint32_t height)
    {
        D3DDDI_SURFACEINFO surface = {width, height, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE c = {};
        c.Format = format, c.Pool = D3DDDIPOOL_VIDEOMEMORY, c.pSurfList = &surface;
        c.SurfCount = 1, c.MipLevels = 1, c.Flags = flags;
        if (FAILED(F().pfnCreateResource(Dev(), &c)))
            return nullptr;
        made_.push_back(c.hResource);
        return c.hResource;
    }
    // A pass-through vs_2_0, a constant-colour ps_2_0, one triangle.
    bool Pipeline(HANDLE target)
    {
        static const UINT vs[] = {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000,
                                  0x02000001, 0xC00F0000, 0x90E40000, 0x0000FFFF};
        static const UINT ps[] = {0xFFFF0200, 0x02000001, 0x800F0800, 0xA0E40000, 0x0000FFFF};
        const D3DDDIVERTEXELEMENT elements[] = {{0, 0, 3, 0, 0, 0}, {0xFF, 0, 17, 0, 0, 0}};
        D3DDDIARG_CREATEVERTEXSHADERDECL decl = {2, nullptr};
        D3DDDIARG_CREATEVERTEXSHADERFUNC vertex = {sizeof vs, nullptr};
        D3DDDIARG_CREATEPIXELSHADER pixel = {sizeof ps, nullptr};
        if (FAILED(F().pfnCreateVertexShaderDecl(Dev(), &decl, elements)) ||
            FAILED(F().pfnCreateVertexShaderFunc(Dev(), &vertex, vs)) ||
            FAILED(F().pfnCreatePixelShader(Dev(), &pixel, ps)))
            return false;
        F().pfnSetVertexShaderDecl(Dev(), decl.ShaderHandle);
        F().pfnSetVertexShaderFunc(Dev(), vertex.ShaderHandle);
        F().pfnSetPixelShader(Dev(), pixel.ShaderHandle);
        const float vertices[3][4] = {{0, 0, 0.5f, 1}, {0.5f, 0, 0.5f, 1}, {0, 0.5f, 0.5f, 1}};
        HANDLE buffer = Make(100, D3DDDIRF_VERTEXBUFFER, sizeof vertices, 1);
        D3DDDIARG_LOCK lock = {};
        lock.hResource = buffer;
        if (!buffer || FAILED(F().pfnLock(Dev(), &lock)) || !lock.pSurfData)
            return false;
        std::memcpy(lock.pSurfData, vertices, sizeof vertices);
        D3DDDIARG_UNLOCK unlock = {};
        unlock.hResource = buffer;
        F().pfnUnlock(Dev(), &unlock);
        const D3DDDIARG_SETSTREAMSOURCE stream = {0, buffer, 0, 16};
        F().pfnSetStreamSource(Dev(), &stream);
        const D3DDDIARG_SETRENDERTARGET rt = {0, target, 0};
        F().pfnSetRenderTarget(Dev(), &rt);
        const D3DDDIARG_VIEWPORTINFO viewport = {0, 0, 64, 64};
        F().pfnSetViewport(Dev(), &viewport);
        return true;
    }
    // Lets what was submitted go through the released engine.
    void Drain()
    {
        F().pfnFlush(Dev());
        engine_->Release();
        WaitIdle();
        engine_->Hold();
    }
    D3D9Device *Dev9() { return Device(); }
    simhw::CommandEngine &Engine() { return *engine_; }

  private:
    std::vector<HANDLE> made_;
};

void StereoDrawAgainstNormal(benchmark::State &state)
{
    StereoBench b;
    if (!b.Start()) {
        state.SkipWithError("no stereo device");
        b.Stop();
        return;
    }
    b.Make(22, D3DDDIRF_PRIMARY | D3DDDIRF_RENDERTARGET, 1024, 768);
    const HANDLE target = b.Make(21, D3DDDIRF_RENDERTARGET, 512, 384);
    if (!target || !StereoLookup(b.Dev9(), target) || !b.Pipeline(target)) {
        state.SkipWithError("no paired target");
        b.Stop();
        return;
    }
    b.Engine().Hold();
    const D3DDDIARG_DRAWPRIMITIVE draw = {kTriangleList, 0, 1};
    double stereoNs = 0, normalNs = 0;
    uint32_t draws = 0;
    // Runs of eight draws of each table, so that the first normal draw's
    // re-emission of the targets the stereo draws changed is spread out.
    constexpr uint32_t kRun = 8;
    for (auto _ : state) {
        HRESULT result = S_OK;
        auto start = StereoClock::now();
        for (uint32_t i = 0; i < kRun; i++)
            result |= b.F().pfnDrawPrimitive(b.Dev(), &draw, nullptr);
        stereoNs += std::chrono::duration<double, std::nano>(StereoClock::now() - start).count();
        start = StereoClock::now();
        for (uint32_t i = 0; i < kRun; i++)
            result |= kD3d9DeviceFuncs.pfnDrawPrimitive(b.Dev(), &draw, nullptr);
        normalNs += std::chrono::duration<double, std::nano>(StereoClock::now() - start).count();
        if (FAILED(result)) {
            state.SkipWithError("draw failed");
            break;
        }
        draws += kRun;
        if (draws % 128 == 0) {
            state.PauseTiming();
            b.Drain();
            state.ResumeTiming();
        }
    }
    b.Drain();
    b.Engine().Release();
    ReportAgainstFloor(state, stereoNs, normalNs, draws, "stereo_ns", "normal_ns");
    b.Stop();
}
BENCHMARK(StereoDrawAgainstNormal);

void StereoLookupAmong20(benchmark::State &state)
{
    StereoBench b;
    if (!b.Start()) {
        state.SkipWithError("no stereo device");
        b.Stop();
        return;
    }
    b.Make(22, D3DDDIRF_PRIMARY | D3DDDIRF_RENDERTARGET, 1024, 768); // the first pair
    HANDLE last = nullptr;
    for (uint32_t i = 1; i < 20; i++)
        last = b.Make(21, D3DDDIRF_RENDERTARGET, 1, 1);
    if (!last || b.Dev9()->stereo.pairPool->used != 20) {
        state.SkipWithError("no 20 pairs");
        b.Stop();
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(StereoLookup(b.Dev9(), last));
    state.SetLabel("the last of 20 pairs");
    b.Stop();
}
BENCHMARK(StereoLookupAmong20);

} // namespace
