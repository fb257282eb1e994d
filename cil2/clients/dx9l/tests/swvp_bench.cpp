// The processor vertex path's cost through the test runtime over a started
// board, each figure against its floor timed in the same run:
// - CullDraw: ns per cull-mode draw of a 10,000-vertex grid whose right half
//   faces away, against the same draw on the hardware path ("ns",
//   "floor_ns", "ratio");
// - ClipDraw: the clipper's triangles per second in transform mode with
//   clipping, on a grid with its first rows behind the near plane (argument
//   1: one row in ten, mostly inside; 2: every other row, every triangle
//   clipped), against the same grid wholly in front of it, which the
//   clipper accepts whole ("triangles_per_s", "floor_triangles_per_s",
//   "ratio" of the times).
// The simulated engine runs a submission to its end inside the doorbell
// write, so a draw call that submits (the decision kicks a shallow queue
// once 8,192 primitives have gone by since its last mark) would be billed
// the GPU's whole rendering, which on a board overlaps the caller. The
// engine is held during each timed call (work stays pending, as it would
// be queued on a board), so "ns" is the driver's own time on both sides;
// "gpu_ns" and "floor_gpu_ns" add a flush and the engine's run to idle,
// the simulated GPU's share (the interpreter, not a board's speed). Each
// draw is checked to have taken the path it measures, and is run to its
// end by a read of the target outside the timed parts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "compiler/frontend/tests/d3d9_asm.h"
#include "d3d9_frame.h"
#include "d3d9_objects.h"
#include "ddi/d3d9_device.h"
#include "board_bench.h"
#include "cull/sw_cull.h"
#include "options/reg_options.h"

namespace
{

using SwvpClock = std::chrono::steady_clock;
using d3d9_triangles::Vertex;

constexpr uint32_t kFormatArgb = 21, kFormatVertexData = 100, kFormatIndex16 = 101;
constexpr uint32_t kGrid = 99; // cells a side: 100 x 100 vertices

class SwvpBench : public BoardBench
{
  public:
    bool Start(uint32_t culling, uint32_t transform)
    {
        SetUpOpened({{"QxGDW_D3D_SwCulling", culling}, {"QxGDW_D3D_ForceSWTL", transform}});
        if (::testing::Test::HasFatalFailure() || !runtime_ || !runtime_->DriverDevice())
            return false;
        s_ = std::make_unique<D3D9DemoSection>(
            D3D9DemoSection{runtime_->Funcs(), runtime_->DriverDevice(), "swvp"});
        D3DDDI_DEVICEFUNCS &f = s_->f;
        const HANDLE device = s_->device;
        target_ = s_->Resource(kFormatArgb, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET,
                               d3d9_triangles::kSize, d3d9_triangles::kSize);
        s_->BindTarget(target_);
        s_->State(7, 0);   // ZENABLE
        s_->State(22, 3);  // CULLMODE counter-clockwise
        s_->State(136, 1); // CLIPPING
        s_->State(8, 3);   // FILLMODE solid
        const D3DDDIVERTEXELEMENT elements[] = {{0, 0, 3, 0, 0, 0}, {0xFF, 0, 17, 0, 0, 0}};
        D3DDDIARG_CREATEVERTEXSHADERDECL decl = {2, nullptr};
        s_->Check(f.pfnCreateVertexShaderDecl(device, &decl, elements), "CreateVertexShaderDecl");
        decl_ = decl.ShaderHandle;
        const std::vector<ULONG> vs = d3d9_triangles::VertexShaderTokens();
        D3DDDIARG_CREATEVERTEXSHADERFUNC vertex = {UINT(vs.size() * 4), nullptr};
        s_->Check(f.pfnCreateVertexShaderFunc(device, &vertex, vs.data()), "CreateVertexShaderFunc");
        vs_ = vertex.ShaderHandle;
        const std::vector<ULONG> ps = d3d9_triangles::PixelShaderTokens();
        D3DDDIARG_CREATEPIXELSHADER pixel = {UINT(ps.size() * 4), nullptr};
        s_->Check(f.pfnCreatePixelShader(device, &pixel, ps.data()), "CreatePixelShader");
        ps_ = pixel.ShaderHandle;
        s_->Check(f.pfnSetVertexShaderDecl(device, decl_), "SetVertexShaderDecl");
        s_->Check(f.pfnSetVertexShaderFunc(device, vs_), "SetVertexShaderFunc");
        s_->Check(f.pfnSetPixelShader(device, ps_), "SetPixelShader");
        const D3DDDIARG_SETVERTEXSHADERCONST matrix = {0, 4};
        s_->Check(f.pfnSetVertexShaderConst(device, &matrix, d3d9_triangles::kMatrix),
                  "SetVertexShaderConst");
        return SUCCEEDED(s_->status);
    }
    void Stop()
    {
        if (s_)
            s_->Release({vs_}, ps_, decl_);
        s_.reset();
        TearDown();
    }
    // The grid over the target; every 'behind'-th row (from row 0) lies
    // behind the near plane when 'behind' is not 0.
    HANDLE Grid(uint32_t behind)
    {
        std::vector<Vertex> vertices;
        const float step = 56.0f / float(kGrid);
        for (uint32_t y = 0; y <= kGrid; y++)
            for (uint32_t x = 0; x <= kGrid; x++)
                vertices.push_back({4.25f + float(x) * step, 4.25f + float(y) * step,
                                    behind && y % behind == 0 ? -0.5f : 0.5f, 1});
        const HANDLE vb = s_->Resource(kFormatVertexData, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_VERTEXBUFFER,
                                       uint32_t(vertices.size() * sizeof(Vertex)), 1);
        s_->Fill(vb, vertices.data(), uint32_t(vertices.size() * sizeof(Vertex)));
        return vb;
    }
    // The grid's indices, the right half wound the other way, bound.
    void BindIndices()
    {
        std::vector<uint16_t> indices;
        for (uint32_t y = 0; y < kGrid; y++)
            for (uint32_t x = 0; x < kGrid; x++) {
                const uint16_t a = uint16_t(y * (kGrid + 1) + x), b = uint16_t(a + 1),
                               c = uint16_t(a + kGrid + 1), d = uint16_t(c + 1);
                if (x < kGrid / 2)
                    indices.insert(indices.end(), {a, b, c, b, d, c});
                else
                    indices.insert(indices.end(), {a, c, b, b, c, d});
            }
        const HANDLE ib = s_->Resource(kFormatIndex16, D3DDDIPOOL_VIDEOMEMORY, D3DDDIRF_INDEXBUFFER,
                                       uint32_t(indices.size() * 2), 1);
        s_->Fill(ib, indices.data(), uint32_t(indices.size() * 2));
        const D3DDDIARG_SETINDICES bind = {ib, 2};
        s_->Check(s_->f.pfnSetIndices(s_->device, &bind), "SetIndices");
    }
    void BindStream(HANDLE vb)
    {
        const D3DDDIARG_SETSTREAMSOURCE stream = {0, vb, 0, sizeof(Vertex)};
        s_->Check(s_->f.pfnSetStreamSource(s_->device, &stream), "SetStreamSource");
    }
    // One indexed draw of the whole grid: the call's time with the engine
    // held, and with a flush and the engine's run to idle, in ns; read back,
    // untimed. False when the draw failed or did not take the processor
    // path when 'processor' asks for it (or took it when not).
    struct DrawTimes {
        double call = 0, gpu = 0;
    };
    // The sums over the iterations of a measured draw and its floor.
    struct Totals {
        double ns = 0, floorNs = 0, gpuNs = 0, floorGpuNs = 0;
        uint32_t n = 0;
        void Add(const DrawTimes &measured, const DrawTimes &floor)
        {
            ns += measured.call;
            floorNs += floor.call;
            gpuNs += measured.gpu;
            floorGpuNs += floor.gpu;
            n++;
        }
        // The means with the GPU's run.
        void ReportGpu(benchmark::State &state) const
        {
            state.counters["gpu_ns"] = gpuNs / n;
            state.counters["floor_gpu_ns"] = floorGpuNs / n;
        }
    };
    bool TimedDraw(bool processor, DrawTimes *out)
    {
        D3DDDIARG_DRAWINDEXEDPRIMITIVE draw = {};
        draw.PrimitiveType = 4; // a triangle list
        draw.NumVertices = (kGrid + 1) * (kGrid + 1);
        draw.PrimitiveCount = kGrid * kGrid * 2;
        const uint64_t before = Counted();
        engine_->Hold();
        const auto start = SwvpClock::now();
        const HRESULT hr = s_->f.pfnDrawIndexedPrimitive(s_->device, &draw);
        const auto called = SwvpClock::now();
        engine_->Release();
        const bool idle = SUCCEEDED(s_->f.pfnFlush(s_->device)) && engine_->RunUntilIdle();
        const auto ran = SwvpClock::now();
        s_->ReadFrame(target_);
        out->call = std::chrono::duration<double, std::nano>(called - start).count();
        out->gpu = std::chrono::duration<double, std::nano>(ran - start).count();
        // The hardware path counts the draw's own primitives into the
        // statistics once (none with both options off); a processor draw
        // counts what it submitted (the surviving ones, or the clipper's
        // batches and the draw).
        const uint64_t counted = Counted() - before;
        const bool tookProcessor = counted != 0 && counted != draw.PrimitiveCount;
        return SUCCEEDED(hr) && idle && tookProcessor == processor;
    }
    // Primitives the statistics counted on context 0 (0 while the path is
    // off for good).
    uint64_t Counted()
    {
        const D3D9Device *device = Device();
        return device->swCull && device->swCull->context ? device->swCull->context->counters[0].primitiveTotal
                                                         : 0;
    }
    CilRegOptions *Options() { return Device()->options; }

  private:
    std::unique_ptr<D3D9DemoSection> s_;
    HANDLE target_ = nullptr, decl_ = nullptr, vs_ = nullptr, ps_ = nullptr;
};

void CullDraw(benchmark::State &state)
{
    SwvpBench b;
    if (!b.Start(2, 0)) {
        state.SkipWithError("no device");
        b.Stop();
        return;
    }
    b.BindStream(b.Grid(0));
    b.BindIndices();
    CilRegOptions *o = b.Options();
    SwvpBench::DrawTimes warm, processor, hardware;
    if (!b.TimedDraw(true, &warm)) { // the program compiled and the shadows filled
        state.SkipWithError("the processor path refused the draw");
        b.Stop();
        return;
    }
    SwvpBench::Totals t;
    for (auto _ : state) {
        const bool measured = b.TimedDraw(true, &processor);
        o->QxGDW_D3D_SwCulling = 0;
        const bool floor = b.TimedDraw(false, &hardware);
        o->QxGDW_D3D_SwCulling = 2;
        if (!measured || !floor) {
            state.SkipWithError("a draw failed or took the other path");
            break;
        }
        t.Add(processor, hardware);
    }
    if (t.n) {
        ReportAgainstFloor(state, t.ns, t.floorNs, t.n);
        t.ReportGpu(state);
    }
    b.Stop();
}
BENCHMARK(CullDraw)->Iterations(50);

void ClipDraw(benchmark::State &state)
{
    SwvpBench b;
    if (!b.Start(0, 0x100002)) {
        state.SkipWithError("no device");
        b.Stop();
        return;
    }
    const HANDLE inside = b.Grid(0), clipped = b.Grid(uint32_t(state.range(0) == 1 ? 10 : 2));
    b.BindIndices();
    SwvpBench::DrawTimes warm, measured, accepted;
    b.BindStream(inside);
    if (!b.TimedDraw(true, &warm)) { // the program compiled and the shadows filled
        state.SkipWithError("the processor path refused the draw");
        b.Stop();
        return;
    }
    SwvpBench::Totals t;
    for (auto _ : state) {
        b.BindStream(clipped);
        const bool clippedDrawn = b.TimedDraw(true, &measured);
        b.BindStream(inside);
        const bool insideDrawn = b.TimedDraw(true, &accepted);
        if (!clippedDrawn || !insideDrawn) {
            state.SkipWithError("a draw failed or took the other path");
            break;
        }
        t.Add(measured, accepted);
    }
    if (t.n && t.ns > 0 && t.floorNs > 0) {
        const double triangles = double(kGrid) * kGrid * 2;
        state.counters["triangles_per_s"] = triangles * t.n / (t.ns * 1e-9);
        state.counters["floor_triangles_per_s"] = triangles * t.n / (t.floorNs * 1e-9);
        state.counters["ratio"] = t.ns / t.floorNs;
        t.ReportGpu(state);
    }
    state.SetLabel(state.range(0) == 1 ? "one row in ten behind the near plane" : "every triangle clipped");
    b.Stop();
}
BENCHMARK(ClipDraw)->Arg(1)->Arg(2)->Iterations(20);

} // namespace
