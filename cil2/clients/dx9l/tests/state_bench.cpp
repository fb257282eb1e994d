// The state entries' cost through the device function table with a null
// method behind them: pfnSetRenderState (a plain state, and the fog state
// that also updates the fixed-function key) and pfnSetTextureStageState (a
// plain state, the texture-coordinate index that updates the key, and the
// combined address state that calls the method twice).
#include <benchmark/benchmark.h>

#include "ddi/d3d9_device.h"
#include "hw/hw_device.h"

namespace
{

HRESULT NullMethod(HardwareDevice *, HwWord, HwWord, HwWord, HwWord)
{
    return S_OK;
}

struct Bench {
    D3D9Device device{};
    HardwareDevice hw{};
    HwMethodTable methods{};
    Bench()
    {
        for (HwMethod &slot : methods.slot)
            slot = NullMethod;
        hw.methods = &methods;
        device.hw = &hw;
    }
};

// One entry of the table, called with a record whose value flips each time.
template <typename Record, typename Entry> void Run(benchmark::State &state, Entry entry, Record record)
{
    Bench b;
    for (auto _ : state) {
        benchmark::DoNotOptimize(entry(&b.device, &record));
        record.Value ^= 1;
    }
    state.SetItemsProcessed(state.iterations());
}

void RenderState(benchmark::State &state, UINT renderState)
{
    Run(state, kD3d9DeviceFuncs.pfnSetRenderState, D3DDDIARG_RENDERSTATE{renderState, 1});
}
BENCHMARK_CAPTURE(RenderState, Plain, 7u);
BENCHMARK_CAPTURE(RenderState, Fog, UINT(D3DRS_FOGENABLE));

void TextureStageState(benchmark::State &state, UINT stageState)
{
    Run(state, kD3d9DeviceFuncs.pfnSetTextureStageState, D3DDDIARG_TEXTURESTAGESTATE{1, stageState, 1});
}
BENCHMARK_CAPTURE(TextureStageState, Plain, 1u);
BENCHMARK_CAPTURE(TextureStageState, TexCoordIndex, UINT(D3DTSS_TEXCOORDINDEX));
BENCHMARK_CAPTURE(TextureStageState, CombinedAddress, UINT(D3DTSS_ADDRESS));

} // namespace
