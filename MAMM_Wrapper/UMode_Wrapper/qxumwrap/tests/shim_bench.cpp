// The cost of the shims' forwarding: ns per call of pfnSetRenderState and
// pfnDrawIndexedPrimitive2 through the Direct3D shim, and of DrvSwapBuffers
// through the OpenGL shim, each beside the same entry of the driver double
// called directly in the same run (counter "ratio": shim / direct; one
// indirect call more should keep it small).
#include <benchmark/benchmark.h>

#include <chrono>

#include "runtimes.h"
#include "sim/d3dkmt_sim.h"
#include "sim/win32_sim.h"

namespace
{

// Measures the same driver entry along two paths and reports how they compare. Each benchmark
// takes the shared machine, wraps one call through a shim and one straight into the double in
// lambdas, and hands both to Compare, which times equal batches with NsPerCall and publishes the
// averages as counters. The machine is fetched before the benchmark loop starts, so its
// construction is not timed. The library's own time column covers both batches together; the
// counters tell them apart.
template <typename F> double NsPerCall(F &&call, uint32_t calls)
{
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < calls; i++)
        call();
    const auto end = std::chrono::steady_clock::now();
    // The loop's own overhead is included, alike for both paths. With 20000 calls in 60000 ns the
    // result is 3.0; calls must not be 0.
    return std::chrono::duration<double, std::nano>(end - start).count() / calls;
}

// One machine: the shims and the double loaded, one device through the
// shim and one straight from the double, the double answering without
// recording.
struct Machine {
    HMODULE shim = nullptr, gl = nullptr, driver = nullptr;
    Runtime9 wrapped, direct;
    // Order matters: the resets come first because they would wipe what follows, and the mappings,
    // selection values and display device are in place before a shim is loaded or an adapter
    // opened.
    Machine()
    {
        simwin32::Reset();
        sim::reg::Reset();
        simwin32::MapModule("c:\\windows\\system32\\qxd3d9.dll", QX_DOUBLE_QX_PATH);
        simwin32::MapModule("c:\\windows\\system32\\qxicd.dll", QX_DOUBLE_QX_PATH);
        sim::reg::SeedDword(kSelectionKey, "QxCheckID", kQxVendor);
        sim::reg::SeedString(kSelectionKey, "QxUMDName", "qxd3d9.dll");
        sim::reg::SeedString(kSelectionKey, "QxICDName", "qxicd.dll");
        simwin32::SetDisplayDevices(
            {{"\\\\.\\DISPLAY1", "Qx", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, "PCI\\VEN_5158&DEV_6122", "",
              simd3dkmt::AddForeignAdapter(kQxVendor, kQxDevice)}});
        // Loaded from the path both mapped names point at, so the direct calls and the shims are
        // set up to end in the same double.
        driver = LoadLibraryW(Wide(QX_DOUBLE_QX_PATH).c_str());
        shim = LoadLibraryW(Wide(QXUMWRAP_PATH).c_str());
        gl = LoadLibraryW(Wide(QXOGLWRAP_PATH).c_str());
        // Recording goes off before the first device call. Left on, it would add its cost to both
        // paths and pull the ratio towards 1.
        reinterpret_cast<DoubleStateFn>(reinterpret_cast<void *>(GetProcAddress(driver, "QxDoubleState")))()
            ->recording = false;
        wrapped.Open(Entry<PFND3DDDI_OPENADAPTER>(shim, "OpenAdapter"));
        wrapped.Create();
        direct.Open(Entry<PFND3DDDI_OPENADAPTER>(driver, "OpenAdapter"));
        direct.Create();
    }
    // Devices go before their adapters, and both before the libraries, because the function tables
    // point into the loaded modules.
    ~Machine()
    {
        wrapped.Destroy();
        wrapped.Close();
        direct.Destroy();
        direct.Close();
        FreeLibrary(gl);
        FreeLibrary(shim);
        FreeLibrary(driver);
    }
    template <typename F> static F Entry(HMODULE module, const char *name)
    {
        return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    }
};

Machine &TheMachine()
{
    static Machine machine;
    return machine;
}

template <typename Shim, typename Direct>
void Compare(benchmark::State &state, Shim &&shimCall, Direct &&directCall)
{
    constexpr uint32_t kCalls = 20000;
    double shimNs = 0, directNs = 0;
    for (auto _ : state) {
        // The two batches alternate within each iteration, so a drift in processor speed falls on
        // both sums rather than on one.
        directNs += NsPerCall(directCall, kCalls);
        shimNs += NsPerCall(shimCall, kCalls);
    }
    const double runs = double(state.iterations());
    state.counters["shim_ns"] = shimNs / runs;
    state.counters["direct_ns"] = directNs / runs;
    // The number of runs cancels out here: sums of 9 ns and 6 ns over three runs give averages of
    // 3 and 2, and a ratio of 1.5 either way.
    state.counters["ratio"] = shimNs / directNs;
}

void BM_SetRenderState(benchmark::State &state)
{
    Machine &m = TheMachine();
    const D3DDDIARG_RENDERSTATE arg = {22, 1};
    Compare(
        state, [&] { benchmark::DoNotOptimize(m.wrapped.funcs.pfnSetRenderState(m.wrapped.device, &arg)); },
        [&] { benchmark::DoNotOptimize(m.direct.funcs.pfnSetRenderState(m.direct.device, &arg)); });
}
BENCHMARK(BM_SetRenderState);

void BM_DrawIndexedPrimitive2(benchmark::State &state)
{
    Machine &m = TheMachine();
    // One zeroed block serves as the draw record and as both array arguments, so the two paths
    // receive identical pointers.
    const UINT flags[4] = {};
    auto *arg = reinterpret_cast<const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 *>(flags);
    Compare(
        state,
        [&] {
            benchmark::DoNotOptimize(
                m.wrapped.funcs.pfnDrawIndexedPrimitive2(m.wrapped.device, arg, 2, flags, flags));
        },
        [&] {
            benchmark::DoNotOptimize(
                m.direct.funcs.pfnDrawIndexedPrimitive2(m.direct.device, arg, 2, flags, flags));
        });
}
BENCHMARK(BM_DrawIndexedPrimitive2);

void BM_DrvSwapBuffers(benchmark::State &state)
{
    Machine &m = TheMachine();
    // Looked up once, outside the lambdas, so GetProcAddress is not part of the measured time.
    auto shimSwap = Machine::Entry<BOOL(APIENTRY *)(HDC)>(m.gl, "DrvSwapBuffers");
    auto directSwap = Machine::Entry<BOOL(APIENTRY *)(HDC)>(m.driver, "DrvSwapBuffers");
    HDC dc = reinterpret_cast<HDC>(0x77);
    Compare(
        state, [&] { benchmark::DoNotOptimize(shimSwap(dc)); },
        [&] { benchmark::DoNotOptimize(directSwap(dc)); });
}
BENCHMARK(BM_DrvSwapBuffers);

} // namespace
