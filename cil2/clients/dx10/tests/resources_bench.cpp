// The map and update paths of dynamic buffers through the test runtime over
// a started board, each against a memcpy of the same bytes timed in the
// same run ("ns", "floor_ns", "ratio"): a map-discard, 4 KB write and unmap
// of a dynamic constant buffer with its CPU shadow (the unmap uploads the
// shadow through the command stream) and without one (the common layer's
// lock), and ResourceUpdateSubresourceUP of 64 KB into a buffer. Beside
// them the per-draw cost of Draw ("ns" and "dwords" per draw): a redundant
// draw, a draw after all state was marked dirty, a draw after the pixel
// shader changed and one after the vertex shader's constant buffer changed.
// And the stereo draw against the mono one in the same run ("ns",
// "floor_ns", "ratio"): a draw into one stereo target with four stereo
// textures bound (two draws, the eyes' rebinds and the application's
// restored), the floor as many draws of the same bindings through the
// device's own entry, one after another; "rebound_ns" the own draw after
// the target and the textures were set again. And the redundant draw on a
// two-GPU board in alternate frames, nothing stale, against the same draw
// on a one-GPU board in the same run ("ns", "floor_ns", "ratio"): a render
// target bound and a texture sampled, as the linked preparation checks
// them before every draw.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "compiler/frontend/asm/sm4_asm.h"
#include "d3d10_fixture.h"
#include "device/formats.h"
#include "device/bindings.h"
#include "device/resources.h"
#include "stereo/stereo.h"

namespace
{

using Clock = std::chrono::steady_clock;

// Uses the test fixture outside a test run: the empty TestBody makes the class concrete, and Start
// and Stop call SetUp and TearDown by hand. The order is UseLinkedPair if wanted, Start, the work
// on the device, then Idle and Stop. Resources are passed around as the runtime's indices and
// turned into handles by H.
class Bench : public D3D10Test
{
  public:
    void TestBody() override {}
    bool Start(bool systemCache, bool stereo = false)
    {
        SetUp();
        if (::testing::Test::HasFatalFailure() || !runtime_)
            return false;
        // The options are seeded after SetUp has built the runtime and before the device is
        // opened, so they are in place when the device is created.
        if (systemCache)
            SeedOption("QxGDW_ConstSystemCache", 1);
        if (stereo) {
            SeedOption("VoVID_UzudovAredodiViruzo", 12);
            AnswerDeviceId(0x6122, 0x600);
        }
        HRESULT result = E_FAIL;
        // The stereo draw binds its target with the 11 form of SetRenderTargets.
        device_ = OpenAndCreate(stereo ? 0xB000A : 0xA0001, &result);
        // Success needs both a good result and a valid index, since every accessor below looks the
        // device up by that index.
        return SUCCEEDED(result) && device_ >= 0;
    }
    void Stop() { TearDown(); }
    // Before Start: a board of two linked GPUs in alternate frames.
    void UseLinkedPair()
    {
        links_ = 2;
        appData_[kProfLinkedGpuWord] = 4 | 1;
    }
    int Buffer(UINT bytes, UINT bind, UINT usage, UINT cpu)
    {
        // The description keeps a pointer to mip_, which is therefore a member and not a
        // temporary. Each call overwrites it, so it describes just the last resource made. A
        // buffer is given as a single row whose width is its size in bytes.
        mip_ = {bytes, 1, 1, bytes, 1, 1};
        D3D11DDIARG_CREATERESOURCE a = {};
        a.pMipInfoList = &mip_;
        a.ResourceDimension = D3D10DDIRESOURCE_BUFFER;
        a.Usage = usage, a.BindFlags = bind, a.MapFlags = cpu;
        a.SampleDesc = {1, 0};
        a.MipLevels = a.ArraySize = 1;
        return runtime_->CreateResource(device_, a);
    }
    int CreateResource(const D3D11DDIARG_CREATERESOURCE &a) { return runtime_->CreateResource(device_, a); }
    // A 2:1 texture (square ones stay mono on a stereo device).
    int Texture(UINT w, UINT h, UINT bind, DXGI_DDI_PRIMARY_DESC *primary = nullptr)
    {
        mip_ = {w, h, 1, w, h, 1};
        D3D11DDIARG_CREATERESOURCE a = {};
        a.pMipInfoList = &mip_;
        a.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
        a.BindFlags = bind;
        a.Format = DXGI_FORMAT(28);
        a.SampleDesc = {1, 0};
        a.MipLevels = a.ArraySize = 1;
        a.pPrimaryDesc = primary;
        return runtime_->CreateResource(device_, a);
    }
    simd3d10::RuntimeDeviceRecord &R() { return runtime_->Device(device_); }
    D3D10DDI_HRESOURCE H(int resource) { return runtime_->ResourceHandle(resource); }
    Device10 *Dev() { return DeviceAt(device_); }
    HardwareDevice10 *Hw() { return DeviceAt(device_)->hw; }
    // Submits what the driver has queued and waits for the board. The benchmarks call it outside
    // their timed spans, so that the backlog stays bounded and its cost is not charged to the
    // calls being measured.
    void Idle()
    {
        R().funcs.pfnFlush(R().Handle());
        WaitIdle();
    }

  private:
    int device_ = -1;
    D3D10DDI_MIPINFO mip_{};
};

// Turns totals into averages per operation: 300000 ns against a floor of 100000 ns over 1000
// operations gives 300, 100 and a ratio of 3. With no operations it sets no counters, and with a
// zero floor the ratio is reported as 0 instead of dividing.
void Report(benchmark::State &state, double measured, double floor, uint64_t n)
{
    if (!n)
        return;
    state.counters["ns"] = measured / double(n);
    state.counters["floor_ns"] = floor / double(n);
    state.counters["ratio"] = floor > 0 ? measured / floor : 0;
}

double Nanoseconds(Clock::duration d)
{
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

// shadowed: the constant-buffer entries with the system cache on.
void MapDiscardCycle(benchmark::State &state, bool shadowed)
{
    Bench b;
    if (!b.Start(shadowed)) {
        state.SkipWithError("no board");
        return;
    }
    constexpr UINT kBytes = 4096;
    const int cb = b.Buffer(kBytes, kDdiBindConstantBuffer, kDdiUsageDynamic, 0x2);
    std::vector<uint8_t> source(kBytes, 0x5A), sink(kBytes);
    double measured = 0, floor = 0;
    uint64_t n = 0;
    // A reference to the runtime's function table, so each call goes through the entry that is in
    // the table at that moment.
    auto &f = b.R().funcs;
    const D3D10DDI_HDEVICE dev = b.R().Handle();
    for (auto _ : state) {
        // Three clock readings split the iteration: t0 to t1 is the driver's cycle, t1 to t2 the
        // plain copy. The benchmark's own timer covers both together, so the figures to read are
        // the counters.
        const Clock::time_point t0 = Clock::now();
        D3D10DDI_MAPPED_SUBRESOURCE m = {};
        // The same flag switched on the system cache in Start, so the dedicated constant-buffer
        // entries are timed with the shadow present and the general resource entries without it.
        if (shadowed) {
            f.pfnDynamicConstantBufferMapDiscard(dev, b.H(cb), 0, D3D10_DDI_MAP_WRITE_DISCARD, 0, &m);
            // The copy into the mapped memory is part of the measured time, as an application
            // would pay for it. A ratio near 1 would mean that map and unmap cost almost nothing
            // beside the write.
            std::memcpy(m.pData, source.data(), kBytes);
            f.pfnDynamicConstantBufferUnmap(dev, b.H(cb), 0);
        } else {
            f.pfnResourceMap(dev, b.H(cb), 0, D3D10_DDI_MAP_WRITE_DISCARD, 0, &m);
            std::memcpy(m.pData, source.data(), kBytes);
            f.pfnResourceUnmap(dev, b.H(cb), 0);
        }
        const Clock::time_point t1 = Clock::now();
        std::memcpy(sink.data(), source.data(), kBytes);
        // Nothing else reads sink, so without this the compiler could drop the copy and the floor
        // would fall to zero.
        benchmark::DoNotOptimize(sink.data());
        const Clock::time_point t2 = Clock::now();
        measured += Nanoseconds(t1 - t0);
        floor += Nanoseconds(t2 - t1);
        n++;
        // 256 cycles write 1 MB. The queue is then drained with the timer paused, between the
        // clock readings of two iterations.
        if (n % 256 == 0) {
            state.PauseTiming();
            b.Idle();
            state.ResumeTiming();
        }
    }
    Report(state, measured, floor, n);
    b.Idle();
    b.Stop();
}

void BM_ShadowedConstantBufferCycle(benchmark::State &state)
{
    MapDiscardCycle(state, true);
}
void BM_ConstantBufferCycleWithoutShadow(benchmark::State &state)
{
    MapDiscardCycle(state, false);
}

void BM_UpdateSubresource64K(benchmark::State &state)
{
    Bench b;
    if (!b.Start(false)) {
        state.SkipWithError("no board");
        return;
    }
    constexpr UINT kBytes = 65536;
    const int vb = b.Buffer(kBytes, kDdiBindVertexBuffer, kDdiUsageDefault, 0);
    std::vector<uint8_t> source(kBytes, 0x3C), sink(kBytes);
    double measured = 0, floor = 0;
    uint64_t n = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        // The null box makes this an update of the whole buffer, with the source pitch equal to
        // its full size.
        b.R().funcs.pfnResourceUpdateSubresourceUP(b.R().Handle(), b.H(vb), 0, nullptr, source.data(), kBytes,
                                                   0);
        const Clock::time_point t1 = Clock::now();
        std::memcpy(sink.data(), source.data(), kBytes);
        benchmark::DoNotOptimize(sink.data());
        const Clock::time_point t2 = Clock::now();
        measured += Nanoseconds(t1 - t0);
        floor += Nanoseconds(t2 - t1);
        n++;
        // 32 updates carry 2 MB, so the drain comes sooner here than in the 4 KB cycles.
        if (n % 32 == 0) {
            state.PauseTiming();
            b.Idle();
            state.ResumeTiming();
        }
    }
    Report(state, measured, floor, n);
    b.Idle();
    b.Stop();
}

// What DrawCycle does inside the timed span before each draw: nothing, mark all state dirty, bind
// the other pixel shader, or bind the other constant buffer to the vertex stage.
enum DrawChange { kNoChange, kEveryDirty, kPixelShader, kConstantBuffer };

// Draw(3, 0) of a triangle list over one vertex buffer, its vertex shader
// transforming by a constant-buffer matrix, after the change named.
void DrawCycle(benchmark::State &state, DrawChange change)
{
    Bench b;
    if (!b.Start(false)) {
        state.SkipWithError("no board");
        return;
    }
    const int vb = b.Buffer(48, kDdiBindVertexBuffer, kDdiUsageDefault, 0);
    auto &f = b.R().funcs;
    const D3D10DDI_HDEVICE dev = b.R().Handle();
    const D3D10DDI_HRESOURCE buffers[1] = {b.H(vb)};
    const UINT strides[1] = {16}, offsets[1] = {0};
    f.pfnIaSetVertexBuffers(dev, 0, 1, buffers, strides, offsets);
    f.pfnIaSetTopology(dev, D3D10_DDI_PRIMITIVE_TOPOLOGY(4));
    // A vertex shader and two pixel shaders to alternate.
    std::vector<std::vector<uint8_t>> shaders;
    // Each shader's private memory is its own inner vector. When the outer vector grows it moves
    // the inner ones, whose heap blocks stay where they are, so the handles returned here remain
    // valid. The reference to memory holds only until the next call.
    auto make = [&](bool vertex, const std::vector<ULONG> &tokens) {
        auto &memory = shaders.emplace_back(f.pfnCalcPrivateShaderSize(dev, tokens.data(), nullptr));
        uint32_t token = 0;
        if (vertex)
            f.pfnCreateVertexShader(dev, tokens.data(), {memory.data()}, {&token}, nullptr);
        else
            f.pfnCreatePixelShader(dev, tokens.data(), {memory.data()}, {&token}, nullptr);
        return D3D10DDI_HSHADER{memory.data()};
    };
    // The position is computed from all four registers of cb0, which is 64 bytes and the size of
    // the buffers below. The constant buffer is therefore really used by the draw, and changing it
    // is not an idle rebind.
    const D3D10DDI_HSHADER vs =
        make(true, Sm4Asm("vs_4_0")("dcl_constantbuffer cb0[4], immediateIndexed")("dcl_input v0.xyzw")(
                       "dcl_output_siv o0.xyzw, position")("dp4 o0.x, v0.xyzw, cb0[0].xyzw")(
                       "dp4 o0.y, v0.xyzw, cb0[1].xyzw")("dp4 o0.z, v0.xyzw, cb0[2].xyzw")(
                       "dp4 o0.w, v0.xyzw, cb0[3].xyzw")("ret")
                       .end());
    // Two matrices to alternate.
    const int cb[2] = {b.Buffer(64, kDdiBindConstantBuffer, kDdiUsageDefault, 0),
                       b.Buffer(64, kDdiBindConstantBuffer, kDdiUsageDefault, 0)};
    const D3D10DDI_HRESOURCE matrices[2][1] = {{b.H(cb[0])}, {b.H(cb[1])}};
    f.pfnVsSetConstantBuffers(dev, 0, 1, matrices[0]);
    const D3D10DDI_HSHADER ps[2] = {
        make(false, Sm4Asm("ps_4_0")("dcl_output o0.xyzw")("mov o0.xyzw, l(1.0, 0.0, 0.0, 1.0)")("ret").end()),
        make(false, Sm4Asm("ps_4_0")("dcl_output o0.xyzw")("mov o0.xyzw, l(0.0, 1.0, 0.0, 1.0)")("ret").end())};
    f.pfnVsSetShader(dev, vs);
    f.pfnPsSetShader(dev, ps[0]);
    // An untimed draw with the first pixel shader and the first matrix, so the first timed draw
    // already meets state that has been through one draw.
    f.pfnDraw(dev, 3, 0);
    HardwareDevice10 *hw = b.Hw();
    double measured = 0;
    uint64_t n = 0, dwords = 0;
    for (auto _ : state) {
        // The state change is timed together with the draw, so the figure for a shader or buffer
        // change includes the set call itself.
        const Clock::time_point t0 = Clock::now();
        if (change == kEveryDirty)
            MarkAllStateDirty(hw);
        else if (change == kPixelShader)
            f.pfnPsSetShader(dev, ps[(n + 1) & 1]);
        else if (change == kConstantBuffer)
            f.pfnVsSetConstantBuffers(dev, 0, 1, matrices[(n + 1) & 1]);
        f.pfnDraw(dev, 3, 0);
        const Clock::time_point t1 = Clock::now();
        // The validated state and the four-dword draw packet.
        dwords += hw->validatedDwords + 4;
        measured += Nanoseconds(t1 - t0);
        n++;
        if (n % 256 == 0) {
            state.PauseTiming();
            b.Idle();
            state.ResumeTiming();
        }
    }
    if (n) {
        state.counters["ns"] = measured / double(n);
        state.counters["dwords"] = double(dwords) / double(n);
    }
    // The stages are emptied before the shaders are destroyed, so no destroyed shader is still
    // bound. The shaders' memory lives on until the function returns, after Stop.
    const D3D10DDI_HRESOURCE none[1] = {{nullptr}};
    f.pfnVsSetConstantBuffers(dev, 0, 1, none);
    f.pfnPsSetShader(dev, {nullptr});
    f.pfnVsSetShader(dev, {nullptr});
    for (auto &memory : shaders)
        f.pfnDestroyShader(dev, {memory.data()});
    b.Idle();
    b.Stop();
}

void BM_RedundantDraw(benchmark::State &state)
{
    DrawCycle(state, kNoChange);
}
void BM_DrawAfterMarkingAllState(benchmark::State &state)
{
    DrawCycle(state, kEveryDirty);
}
void BM_DrawAfterAPixelShaderChange(benchmark::State &state)
{
    DrawCycle(state, kPixelShader);
}
void BM_DrawAfterAConstantBufferChange(benchmark::State &state)
{
    DrawCycle(state, kConstantBuffer);
}

// The time spent inside the runtime's render callback (the kernel's check
// of each submitted buffer and the simulated engine running it), so that
// the driver's own share of a draw can be told apart.
decltype(D3DDDI_DEVICECALLBACKS::pfnRenderCb) gRenderCb = nullptr;
// Running totals that are never reset. A caller reads them before and after a draw and takes the
// difference.
double gInRender = 0;
uint64_t gRenders = 0;
// Stands in for the device's render callback and passes the arguments and the result through
// unchanged. gRenderCb has to hold the real callback before this one is installed, since it is
// called without a check.
HRESULT APIENTRY TimedRender(HANDLE device, D3DDDICB_RENDER *render)
{
    gRenders++;
    const Clock::time_point t0 = Clock::now();
    const HRESULT result = gRenderCb(device, render);
    gInRender += Nanoseconds(Clock::now() - t0);
    return result;
}

// One stereo target (the back buffer) and four stereo textures on the pixel
// stage: the stereo table's Draw against the own Draw of the same state.
// Besides the whole costs, the counters give each without the time inside
// the render callback (driver_ns, driver_floor_ns, driver_ratio).
void BM_StereoDrawAgainstMono(benchmark::State &state)
{
    Bench b;
    if (!b.Start(false, true)) {
        state.SkipWithError("no board");
        return;
    }
    auto &f = b.R().funcs;
    const D3D10DDI_HDEVICE dev = b.R().Handle();
    DXGI_DDI_PRIMARY_DESC primary = {};
    primary.ModeDesc.Width = 128, primary.ModeDesc.Height = 64, primary.ModeDesc.Format = DXGI_FORMAT(28);
    primary.ModeDesc.Rotation = DXGI_DDI_MODE_ROTATION_IDENTITY;
    // 128 by 64 keeps the two-to-one shape that Texture needs for a stereo resource. The textures
    // below have the same size.
    const int back = b.Texture(128, 64, 0x20 | 0x80, &primary);
    std::vector<std::vector<uint8_t>> blocks;
    D3D10DDIARG_CREATERENDERTARGETVIEW rtv = {};
    rtv.hDrvResource = b.H(back);
    rtv.Format = DXGI_FORMAT(28);
    rtv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
    rtv.Tex2D = {0, 0, 1};
    // The data pointer is kept as the view's handle. It survives later growth of blocks, because
    // moving an inner vector does not move its contents.
    void *target = blocks.emplace_back(f.pfnCalcPrivateRenderTargetViewSize(dev, &rtv)).data();
    uint32_t token = 0;
    f.pfnCreateRenderTargetView(dev, &rtv, {target}, {&token});
    std::vector<void *> views;
    for (int i = 0; i < 4; i++) {
        D3D10DDIARG_CREATESHADERRESOURCEVIEW srv = {};
        srv.hDrvResource = b.H(b.Texture(128, 64, 0x20 | 0x08));
        srv.Format = DXGI_FORMAT(28);
        srv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
        srv.Tex2D.MipLevels = 1;
        srv.Tex2D.ArraySize = 1;
        void *v = blocks.emplace_back(f.pfnCalcPrivateShaderResourceViewSize(dev, &srv)).data();
        f.pfnCreateShaderResourceView(dev, &srv, {v}, {&token});
        views.push_back(v);
    }
    const D3D10DDI_HSHADERRESOURCEVIEW bound[4] = {{views[0]}, {views[1]}, {views[2]}, {views[3]}};
    f.pfnPsSetShaderResources(dev, 0, 4, bound);
    const D3D10DDI_HRENDERTARGETVIEW targets[1] = {{target}};
    f.pfnSetRenderTargets(dev, targets, 1, 0, {nullptr}, nullptr, nullptr, 1, 0, 1, 0);
    const int vb = b.Buffer(48, kDdiBindVertexBuffer, kDdiUsageDefault, 0);
    const D3D10DDI_HRESOURCE buffers[1] = {b.H(vb)};
    const UINT strides[1] = {16}, offsets[1] = {0};
    f.pfnIaSetVertexBuffers(dev, 0, 1, buffers, strides, offsets);
    f.pfnIaSetTopology(dev, D3D10_DDI_PRIMITIVE_TOPOLOGY(4));
    auto make = [&](bool vertex, const std::vector<ULONG> &tokens) {
        void *memory = blocks.emplace_back(f.pfnCalcPrivateShaderSize(dev, tokens.data(), nullptr)).data();
        if (vertex)
            f.pfnCreateVertexShader(dev, tokens.data(), {memory}, {&token}, nullptr);
        else
            f.pfnCreatePixelShader(dev, tokens.data(), {memory}, {&token}, nullptr);
        return D3D10DDI_HSHADER{memory};
    };
    const D3D10DDI_HSHADER vs = make(true, Sm4Asm("vs_4_0")("dcl_input v0.xyzw")("dcl_output_siv o0.xyzw, position")(
                                                 "mov o0.xyzw, v0.xyzw")("ret")
                                                 .end());
    // The pixel shader reads none of the four textures. They count here only as bindings that have
    // to be handled for each eye.
    const D3D10DDI_HSHADER ps =
        make(false, Sm4Asm("ps_4_0")("dcl_output o0.xyzw")("mov o0.xyzw, l(1.0, 0.0, 0.0, 1.0)")("ret").end());
    f.pfnVsSetShader(dev, vs);
    f.pfnPsSetShader(dev, ps);
    // Looks up the eye pairs of the target and of the last texture. The answer is only acted on
    // after the measurement, so that a device without eye copies still goes through the whole
    // cleanup.
    const bool stereo = StereoFindViewPair(b.Dev()->stereo.targetPairs, b.Dev(), target) != nullptr &&
                        StereoFindViewPair(b.Dev()->stereo.viewPairs, b.Dev(), views[3]) != nullptr;
    // An untimed draw takes the first validation of the state out of the measurement.
    f.pfnDraw(dev, 3, 0);
    double measured = 0, floor = 0;
    uint64_t n = 0;
    // A reference into the device's own callback table, so the replacement below takes effect for
    // the driver's submissions. The real callback is saved first, because TimedRender forwards to
    // it.
    D3DDDI_DEVICECALLBACKS &callbacks = b.Dev()->runtimeCallbacks;
    gRenderCb = callbacks.pfnRenderCb;
    callbacks.pfnRenderCb = TimedRender;
    double stereoInRender = 0, floorInRender = 0, reboundInRender = 0;
    uint64_t stereoRenders = 0;
    for (auto _ : state) {
        // The totals before the draw. What they gain by the end of it is the time and the number
        // of submissions that this draw caused, possibly none when the commands only queue up.
        const double r0 = gInRender;
        const uint64_t c0 = gRenders;
        const Clock::time_point t0 = Clock::now();
        f.pfnDraw(dev, 3, 0);
        measured += Nanoseconds(Clock::now() - t0);
        stereoInRender += gInRender - r0;
        stereoRenders += gRenders - c0;
        n++;
        // The drain falls between one iteration's final reading and the next one's first, so
        // submissions it makes are not counted for any draw, although they pass through the same
        // callback.
        if (n % 128 == 0) {
            state.PauseTiming();
            b.Idle();
            state.ResumeTiming();
        }
    }
    // The mono floor: as many draws of the application's bindings through the
    // own entry, one after another.
    b.Idle();
    // Called through the driver's own table instead of the device's current one, so the stereo
    // entry is bypassed. This first draw is untimed, and the loop then repeats the count n of the
    // measured loop.
    kDeviceFuncs10.pfnDraw(dev, 3, 0);
    for (uint64_t i = 1; i <= n; i++) {
        const double r0 = gInRender;
        const Clock::time_point t0 = Clock::now();
        kDeviceFuncs10.pfnDraw(dev, 3, 0);
        floor += Nanoseconds(Clock::now() - t0);
        floorInRender += gInRender - r0;
        if (i % 128 == 0)
            b.Idle();
    }
    // Beside it, the own draw after the application's target and textures
    // were bound again (what each eye's draw of the stereo one follows).
    double rebound = 0;
    b.Idle();
    for (uint64_t i = 1; i <= n; i++) {
        const double r0 = gInRender;
        const Clock::time_point t0 = Clock::now();
        // The timed span covers both set calls as well as the draw. The views are the same as
        // before, so the extra cost over the floor is that of binding them again and of what the
        // draw has to recheck.
        kDeviceFuncs10.pfnSetRenderTargets(dev, targets, 1, 0, {nullptr}, nullptr, nullptr, 1, 0, 1, 0);
        kDeviceFuncs10.pfnPsSetShaderResources(dev, 0, 4, bound);
        kDeviceFuncs10.pfnDraw(dev, 3, 0);
        rebound += Nanoseconds(Clock::now() - t0);
        reboundInRender += gInRender - r0;
        if (i % 128 == 0)
            b.Idle();
    }
    // Put back before the cleanup, so the work that follows runs with the device's real callback.
    callbacks.pfnRenderCb = gRenderCb;
    Report(state, measured, floor, n);
    if (n) {
        state.counters["rebound_ns"] = rebound / double(n);
        // The share outside the callback: 2000000 ns in all, 500000 of them inside it, over 1000
        // draws leaves 1500 ns per draw.
        const double driver = (measured - stereoInRender) / double(n), driverFloor = (floor - floorInRender) / double(n);
        state.counters["driver_ns"] = driver;
        state.counters["driver_floor_ns"] = driverFloor;
        state.counters["driver_rebound_ns"] = (rebound - reboundInRender) / double(n);
        state.counters["driver_ratio"] = driverFloor > 0 ? driver / driverFloor : 0;
        // Many draws can share one submission: 20 submissions over 2000 draws give 0.01.
        state.counters["submissions_per_draw"] = double(stereoRenders) / double(n);
    }
    // Marks the result as an error but does not return, so the unbinding and destruction below
    // still happen.
    if (!stereo)
        state.SkipWithError("the target and textures got no eye copies");
    // Textures, target and shaders are unbound first and destroyed afterwards, so that no
    // destroyed object is still part of the bound state.
    const D3D10DDI_HSHADERRESOURCEVIEW none[4] = {};
    f.pfnPsSetShaderResources(dev, 0, 4, none);
    f.pfnSetRenderTargets(dev, nullptr, 0, 1, {nullptr}, nullptr, nullptr, 0, 0, 0, 0);
    f.pfnPsSetShader(dev, {nullptr});
    f.pfnVsSetShader(dev, {nullptr});
    f.pfnDestroyShader(dev, vs);
    f.pfnDestroyShader(dev, ps);
    for (void *v : views)
        f.pfnDestroyShaderResourceView(dev, {v});
    f.pfnDestroyRenderTargetView(dev, {target});
    b.Idle();
    b.Stop();
}

// The redundant draw of a target and a sampled texture: ns per draw over
// 'draws' draws.
double TimeTargetAndTextureDraws(Bench &b, uint64_t draws)
{
    // Builds its own views, shaders and bindings, so both boards time exactly the same sequence of
    // calls. The views and shaders are destroyed at the end, while the buffer and the textures
    // stay with the device until Stop.
    auto &f = b.R().funcs;
    const D3D10DDI_HDEVICE dev = b.R().Handle();
    std::vector<std::vector<uint8_t>> blocks;
    uint32_t token = 0;
    const int vb = b.Buffer(48, kDdiBindVertexBuffer, kDdiUsageDefault, 0);
    const D3D10DDI_HRESOURCE buffers[1] = {b.H(vb)};
    const UINT strides[1] = {16}, offsets[1] = {0};
    f.pfnIaSetVertexBuffers(dev, 0, 1, buffers, strides, offsets);
    f.pfnIaSetTopology(dev, D3D10_DDI_PRIMITIVE_TOPOLOGY(4));
    // Has to be used for both shaders before any view is created: the cleanup finds them as the
    // first two entries of blocks.
    auto shader = [&](bool vertex, const std::vector<ULONG> &tokens) {
        auto &memory = blocks.emplace_back(f.pfnCalcPrivateShaderSize(dev, tokens.data(), nullptr));
        if (vertex)
            f.pfnCreateVertexShader(dev, tokens.data(), {memory.data()}, {&token}, nullptr);
        else
            f.pfnCreatePixelShader(dev, tokens.data(), {memory.data()}, {&token}, nullptr);
        return D3D10DDI_HSHADER{memory.data()};
    };
    const D3D10DDI_HSHADER vs = shader(true, Sm4Asm("vs_4_0")("dcl_input v0.xyzw")(
                                                 "dcl_output_siv o0.xyzw, position")("mov o0.xyzw, v0.xyzw")("ret")
                                                 .end());
    // Samples the texture at a fixed point, so the bound view is really read by each draw and the
    // driver cannot treat it as unused.
    const D3D10DDI_HSHADER ps = shader(false, Sm4Asm("ps_4_0")("dcl_sampler s0, mode_default")(
                                                  "dcl_resource_texture2d (float,float,float,float) t0")(
                                                  "dcl_output o0.xyzw")("sample o0.xyzw, l(0.5, 0.5, 0, 0), t0.xyzw, s0")(
                                                  "ret")
                                                  .end());
    const int target = b.Texture(64, 32, 0x20), texture = b.Texture(64, 32, 0x20 | 0x08);
    D3D10DDIARG_CREATERENDERTARGETVIEW rtv = {};
    rtv.hDrvResource = b.H(target);
    rtv.Format = DXGI_FORMAT(28);
    rtv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
    rtv.Tex2D = {0, 0, 1};
    void *rt = blocks.emplace_back(f.pfnCalcPrivateRenderTargetViewSize(dev, &rtv)).data();
    f.pfnCreateRenderTargetView(dev, &rtv, {rt}, {&token});
    D3D10DDIARG_CREATESHADERRESOURCEVIEW srv = {};
    srv.hDrvResource = b.H(texture);
    srv.Format = DXGI_FORMAT(28);
    srv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
    srv.Tex2D.MipLevels = 1;
    srv.Tex2D.ArraySize = 1;
    void *sr = blocks.emplace_back(f.pfnCalcPrivateShaderResourceViewSize(dev, &srv)).data();
    f.pfnCreateShaderResourceView(dev, &srv, {sr}, {&token});
    // This device was opened with the 10 interface, whose SetRenderTargets takes five arguments,
    // while the table's field is declared with the longer 11 signature. Copying the pointer's bits
    // into the 10 type lets the call pass the arguments that the entry expects.
    decltype(D3D10DDI_DEVICEFUNCS::pfnSetRenderTargets) form10 = nullptr;
    std::memcpy(&form10, &f.pfnSetRenderTargets, sizeof form10);
    const D3D10DDI_HRENDERTARGETVIEW targets[1] = {{rt}};
    form10(dev, targets, 1, 0, {nullptr});
    const D3D10DDI_HSHADERRESOURCEVIEW views[1] = {{sr}};
    f.pfnPsSetShaderResources(dev, 0, 1, views);
    f.pfnVsSetShader(dev, vs);
    f.pfnPsSetShader(dev, ps);
    // The first draw validates the new bindings and is drained before timing starts, so the loop
    // sees redundant draws alone.
    f.pfnDraw(dev, 3, 0);
    b.Idle();
    double total = 0;
    // Counting from 1 puts the first drain after 256 draws. The clock is read just around the
    // draw, so the drains are not part of the total.
    for (uint64_t n = 1; n <= draws; n++) {
        const Clock::time_point t0 = Clock::now();
        f.pfnDraw(dev, 3, 0);
        total += Nanoseconds(Clock::now() - t0);
        if (n % 256 == 0)
            b.Idle();
    }
    const D3D10DDI_HSHADERRESOURCEVIEW none[1] = {{nullptr}};
    f.pfnPsSetShaderResources(dev, 0, 1, none);
    form10(dev, nullptr, 0, 0, {nullptr});
    f.pfnPsSetShader(dev, {nullptr});
    f.pfnVsSetShader(dev, {nullptr});
    f.pfnDestroyShaderResourceView(dev, {sr});
    f.pfnDestroyRenderTargetView(dev, {rt});
    // Entries 0 and 1 are the vertex and pixel shader, and the later entries are the two views
    // destroyed above.
    for (size_t i = 0; i < 2; i++)
        f.pfnDestroyShader(dev, {blocks[i].data()});
    b.Idle();
    // Already an average, so callers must not divide it by the count again; draws has to be above
    // zero.
    return total / double(draws);
}

void BM_LinkedRedundantDrawAgainstOneGpu(benchmark::State &state)
{
    constexpr uint64_t kDraws = 4000;
    double floor = 0;
    {
        // The scope ends the one-GPU fixture before the linked one is set up, so the two boards
        // never exist side by side. The floor is measured once, outside the benchmark's loop.
        Bench one;
        if (!one.Start(false)) {
            state.SkipWithError("no board");
            return;
        }
        floor = TimeTargetAndTextureDraws(one, kDraws);
        one.Stop();
    }
    Bench two;
    // Has to come before Start, since it changes the board description that the device is then
    // opened on.
    two.UseLinkedPair();
    if (!two.Start(false)) {
        state.SkipWithError("no linked board");
        return;
    }
    double measured = 0;
    // The value is overwritten on each iteration, not summed; the benchmark is registered with a
    // single iteration, which makes all its draws inside the call.
    for (auto _ : state)
        measured = TimeTargetAndTextureDraws(two, kDraws);
    state.counters["ns"] = measured;
    state.counters["floor_ns"] = floor;
    state.counters["ratio"] = floor > 0 ? measured / floor : 0;
    two.Stop();
}

// The counts are fixed so that each run does the same work whatever its speed. The benchmarks with
// a separate floor loop repeat this count there, which doubles or triples their draws.
BENCHMARK(BM_ShadowedConstantBufferCycle)->Iterations(2000);
BENCHMARK(BM_ConstantBufferCycleWithoutShadow)->Iterations(2000);
// A draw whose pixel shader loads from a small one-dimensional texture,
// with its substitution applied and restored around the draw, against the
// same draw with the substitution off (the shader reads the texture). Both
// without the time inside the render callback; the whole costs beside.
void BM_Tex1DSubstitutedDraw(benchmark::State &state)
{
    Bench b;
    if (!b.Start(false)) {
        state.SkipWithError("no board");
        return;
    }
    auto &f = b.R().funcs;
    const D3D10DDI_HDEVICE dev = b.R().Handle();
    // Switched on before the texture, its view and the shader are created, and left on until the
    // measured loop is done.
    b.Dev()->tex1d.substitutionSwitch = 1;
    std::vector<std::vector<uint8_t>> blocks;
    uint32_t token = 0;
    const int target = b.Texture(128, 64, 0x20 | 0x08);
    D3D10DDIARG_CREATERENDERTARGETVIEW rtv = {};
    rtv.hDrvResource = b.H(target);
    rtv.Format = DXGI_FORMAT(28);
    rtv.ResourceDimension = D3D10DDIRESOURCE_TEXTURE2D;
    rtv.Tex2D = {0, 0, 1};
    void *view = blocks.emplace_back(f.pfnCalcPrivateRenderTargetViewSize(dev, &rtv)).data();
    f.pfnCreateRenderTargetView(dev, &rtv, {view}, {&token});
    const D3D10DDI_HRENDERTARGETVIEW targets[1] = {{view}};
    decltype(D3D10DDI_DEVICEFUNCS::pfnSetRenderTargets) form10 = nullptr;
    std::memcpy(&form10, &f.pfnSetRenderTargets, sizeof form10);
    form10(dev, targets, 1, 0, {nullptr});
    // The 16-texel R32G32B32A32_FLOAT texture and its view.
    std::vector<float> texels(64, 0.5f);
    const D3D10DDI_MIPINFO mip = {16, 1, 1, 16, 1, 1};
    // 64 floats are 16 texels of four components. At 16 bytes each that makes a row pitch of 256
    // bytes.
    const D3D10_DDIARG_SUBRESOURCE_UP initial = {texels.data(), 256, 0};
    D3D11DDIARG_CREATERESOURCE a = {};
    a.pMipInfoList = &mip;
    a.pInitialDataUP = &initial;
    a.ResourceDimension = 2;
    a.BindFlags = 0x08;
    a.Format = DXGI_FORMAT(2);
    a.SampleDesc = {1, 0};
    a.MipLevels = a.ArraySize = 1;
    D3D10DDIARG_CREATESHADERRESOURCEVIEW srv = {};
    const int tex = b.CreateResource(a);
    srv.hDrvResource = b.H(tex);
    srv.Format = DXGI_FORMAT(2);
    srv.ResourceDimension = 2;
    srv.Tex1D = {0, 0, 1, 1};
    // The view, target and shaders share blocks for their private memory, and each handle points
    // into an inner vector that stays in place as the outer one grows.
    void *sv = blocks.emplace_back(f.pfnCalcPrivateShaderResourceViewSize(dev, &srv)).data();
    f.pfnCreateShaderResourceView(dev, &srv, {sv}, {&token});
    const D3D10DDI_HSHADERRESOURCEVIEW bound[1] = {{sv}};
    f.pfnPsSetShaderResources(dev, 0, 1, bound);
    const int vb = b.Buffer(48, kDdiBindVertexBuffer, kDdiUsageDefault, 0);
    const D3D10DDI_HRESOURCE buffers[1] = {b.H(vb)};
    const UINT strides[1] = {16}, offsets[1] = {0};
    f.pfnIaSetVertexBuffers(dev, 0, 1, buffers, strides, offsets);
    f.pfnIaSetTopology(dev, D3D10_DDI_PRIMITIVE_TOPOLOGY(4));
    auto make = [&](bool vertex, const std::vector<ULONG> &tokens) {
        void *memory = blocks.emplace_back(f.pfnCalcPrivateShaderSize(dev, tokens.data(), nullptr)).data();
        if (vertex)
            f.pfnCreateVertexShader(dev, tokens.data(), {memory}, {&token}, nullptr);
        else
            f.pfnCreatePixelShader(dev, tokens.data(), {memory}, {&token}, nullptr);
        return D3D10DDI_HSHADER{memory};
    };
    const D3D10DDI_HSHADER vs = make(true, Sm4Asm("vs_4_0")("dcl_input v0.xyzw")("dcl_output_siv o0.xyzw, position")(
                                                 "mov o0.xyzw, v0.xyzw")("ret")
                                                 .end());
    // Loads texel 3 by integer address, so no sampler is involved and the coordinate is a constant
    // within the 16 texels.
    const D3D10DDI_HSHADER ps = make(false, Sm4Asm("ps_4_0")("dcl_resource_texture1d (float,float,float,float) t0")(
                                                "dcl_output o0.xyzw")("ld o0.xyzw, l(3, 0, 0, 0), t0.xyzw")("ret")
                                                .end());
    f.pfnVsSetShader(dev, vs);
    f.pfnPsSetShader(dev, ps);
    // Installed after all objects have been created, so only submissions from the draws on are
    // timed. The real callback is saved before it is replaced.
    D3DDDI_DEVICECALLBACKS &callbacks = b.Dev()->runtimeCallbacks;
    gRenderCb = callbacks.pfnRenderCb;
    callbacks.pfnRenderCb = TimedRender;
    // Both passes time their draws through this one lambda, so the only difference between them is
    // the switch. The callback total is read before the clock starts and again after it stops.
    auto timed = [&](double *total, double *inRender) {
        const double r0 = gInRender;
        const Clock::time_point t0 = Clock::now();
        f.pfnDraw(dev, 3, 0);
        *total += Nanoseconds(Clock::now() - t0);
        *inRender += gInRender - r0;
    };
    f.pfnDraw(dev, 3, 0); // the variant built once
    double measured = 0, measuredInRender = 0, floor = 0, floorInRender = 0;
    uint64_t n = 0;
    for (auto _ : state) {
        timed(&measured, &measuredInRender);
        // Incremented before the test, so the first drain comes after 128 draws, and n ends as the
        // number of draws the floor loop repeats.
        if (++n % 128 == 0) {
            state.PauseTiming();
            b.Idle();
            state.ResumeTiming();
        }
    }
    b.Idle();
    // The queue has been drained, so none of the substituted draws is still pending when the floor
    // begins. The bindings are not touched, and the same draw now runs with the texture itself.
    b.Dev()->tex1d.substitutionSwitch = 0;
    for (uint64_t i = 1; i <= n; i++) {
        timed(&floor, &floorInRender);
        if (i % 128 == 0)
            b.Idle();
    }
    b.Idle();
    // The real callback goes back in before Stop, so that the teardown does not run through the
    // timing wrapper.
    callbacks.pfnRenderCb = gRenderCb;
    Report(state, measured, floor, n);
    if (n) {
        // As in the stereo benchmark, the callback's time is taken off each side before dividing,
        // which leaves the cost of applying and restoring the substitution visible against a plain
        // draw.
        const double driver = (measured - measuredInRender) / double(n), driverFloor = (floor - floorInRender) / double(n);
        state.counters["driver_ns"] = driver;
        state.counters["driver_floor_ns"] = driverFloor;
        state.counters["driver_ratio"] = driverFloor > 0 ? driver / driverFloor : 0;
    }
    // The views and shaders are still bound at this point. Their memory in blocks lives until the
    // function returns, so it remains valid throughout Stop.
    b.Stop();
}

BENCHMARK(BM_UpdateSubresource64K)->Iterations(200);
BENCHMARK(BM_RedundantDraw)->Iterations(4000);
BENCHMARK(BM_DrawAfterMarkingAllState)->Iterations(2000);
BENCHMARK(BM_DrawAfterAPixelShaderChange)->Iterations(2000);
BENCHMARK(BM_DrawAfterAConstantBufferChange)->Iterations(2000);
BENCHMARK(BM_StereoDrawAgainstMono)->Iterations(2000);
// One iteration is enough, because each makes 4000 draws of its own and returns their average.
BENCHMARK(BM_LinkedRedundantDrawAgainstOneGpu)->Iterations(1);
BENCHMARK(BM_Tex1DSubstitutedDraw)->Iterations(2000);

} // namespace
