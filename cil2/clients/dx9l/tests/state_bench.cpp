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

void RenderState(benchmark::State &state, UINT renderState)
{
    Bench b;
    const D3DDDI_DEVICEFUNCS &f = kD3d9DeviceFuncs;
    D3DDDIARG_RENDERSTATE arg = {renderState, 1};
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.pfnSetRenderState(&b.device, &arg));
        arg.Value ^= 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(RenderState, Plain, 7u);
BENCHMARK_CAPTURE(RenderState, Fog, UINT(D3DRS_FOGENABLE));

void TextureStageState(benchmark::State &state, UINT stageState)
{
    Bench b;
    const D3DDDI_DEVICEFUNCS &f = kD3d9DeviceFuncs;
    D3DDDIARG_TEXTURESTAGESTATE arg = {1, stageState, 1};
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.pfnSetTextureStageState(&b.device, &arg));
        arg.Value ^= 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(TextureStageState, Plain, 1u);
BENCHMARK_CAPTURE(TextureStageState, TexCoordIndex, UINT(D3DTSS_TEXCOORDINDEX));
BENCHMARK_CAPTURE(TextureStageState, CombinedAddress, UINT(D3DTSS_ADDRESS));

} // namespace
