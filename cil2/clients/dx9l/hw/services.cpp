// The internal services of the processor draw path that are not the fence
// memory's or the upload ring's own: the last value the GPU wrote into a
// fence object, the convolution kernel of text composition, and refreshing
// the bindings that hold a resource, and the release of the objects a
// device still holds at its teardown. Callers are the driver's own paths;
// null objects answer E_FAIL.
#include <cstring>
#include <initializer_list>

#include "d3d9_objects.h"
#include "device/fence_memory.h"
#include "hw/shader_objects.h"
#include "pass/pass.h"
#include "state/emit_support.h"
#include "state/state.h"

// a: the fence object, b: where its 8 bytes go.
HRESULT HwGetResourceAddress_(HardwareDevice *, HwWord a, HwWord b, HwWord, HwWord)
{
    const auto *fence = reinterpret_cast<const CilFenceMemory *>(a);
    auto *out = reinterpret_cast<uint8_t *>(b);
    if (!fence || !fence->cpu || !out)
        return E_FAIL;
    // The GPU writes the value; read it once, as it stands.
    for (uint32_t i = 0; i < 8; i++)
        out[i] = fence->cpu[i];
    return S_OK;
}

// a: the fence object, b: where its CPU pointer goes, c: where its two slot
// words go (the owner's slot above the first 32, and the owner).
HRESULT HwGetResourceSlotInfo_(HardwareDevice *, HwWord a, HwWord b, HwWord c, HwWord)
{
    const auto *fence = reinterpret_cast<const CilFenceMemory *>(a);
    auto *cpu = reinterpret_cast<volatile uint8_t **>(b);
    auto *slots = reinterpret_cast<uint32_t *>(c);
    if (!fence || !cpu)
        return E_FAIL;
    *cpu = fence->cpu;
    if (slots) {
        slots[0] = fence->owner + 32;
        slots[1] = fence->owner;
    }
    return S_OK;
}

// The row and column weights are not used: the kernel's size sets the
// filter, and both scales stay 1.
HRESULT HwSetConvolutionKernelMono_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    const auto *arg = reinterpret_cast<const D3DDDIARG_SETCONVOLUTIONKERNELMONO *>(a);
    if (!arg)
        return E_INVALIDARG;
    hw->st.emit.convolutionWidth = arg->Width;
    hw->st.emit.convolutionHeight = arg->Height;
    hw->st.emit.convolutionScale[0] = hw->st.emit.convolutionScale[1] = 1.0f;
    MarkStateDirty(hw, StateMark(SG_CONVOLUTION));
    return S_OK;
}

// a: the resource whose allocation or contents changed.
HRESULT HwInvalidateCaches_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    auto *resource = reinterpret_cast<HwResource *>(a);
    if (!resource || !hw->cilCreated)
        return E_FAIL;
    resRefreshBindings(hw->cil, &resource->record, nullptr, 1);
    return S_OK;
}

namespace
{

template <typename T> bool OwnedBy(const void *handle, const void *hw)
{
    return static_cast<const T *>(handle)->owner == hw;
}

} // namespace

void hwReleaseLiveObjects(HardwareDevice *hw)
{
    struct Kind {
        uint32_t live;
        HwSlot method;
        bool (*owned)(const void *, const void *);
    };
    for (const Kind &k : {Kind{kLiveVertexDecl, kHwDestroyVertexDecl, OwnedBy<HwDeclObject>},
                          Kind{kLiveVertexShader, kHwDeleteVertexShaderFunc, OwnedBy<HwShaderObject>},
                          Kind{kLivePixelShader, kHwDeletePixelShader, OwnedBy<HwShaderObject>},
                          Kind{kLiveQuery, kHwDestroyQuery, OwnedBy<HwQuery>}})
        while (const void *handle = drvFindLive(k.live, k.owned, hw))
            hwCall(hw, k.method, reinterpret_cast<HwWord>(handle));
}
