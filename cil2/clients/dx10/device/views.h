#pragma once
// Views on the hardware device: sizes, creation (format code, buffer
// companions, depth and stencil read substitutions) and destruction of
// render-target, depth-stencil and shader-resource views, their clears and
// mip generation.
//
// A view object is the DDI handle part (View10) directly followed by the
// common layer's CilView. Header word 7 holds a buffer view's first element;
// a render-target view on a companion buffer keeps the application's
// resource, its bytes per element and the view's byte offset in the three
// words after the descriptor's register list. A shader-resource view keeps
// them, its requested first mip level and an extended buffer view's flag
// bit 0 in the words between the header
// and its four descriptor words (the builder clears them and nothing else
// reads them).
#include <cstdint>

#include "ddi/handles.h"
#include "device/hw_device10.h"
#include "view/view.h"

inline CilView *ViewRecord10(View10 *object)
{
    return reinterpret_cast<CilView *>(object + 1);
}

inline constexpr uint32_t kRenderTargetViewBytes = 348;
inline constexpr uint32_t kDepthStencilViewBytes = 360;
inline constexpr uint32_t kShaderResourceViewBytes = 104;
static_assert(kRenderTargetViewBytes == kCilRenderTargetViewWords * 4 &&
              kDepthStencilViewBytes == kCilDepthStencilViewWords * 4 &&
              kShaderResourceViewBytes == kCilShaderResourceViewWords * 4);

// Words of the view record this driver keeps.
enum : uint32_t {
    kView10FirstElement = 7,
    kView10SavedResource = 84, // render-target views with a companion
    kView10ElementBytes = 85,
    kView10ByteOffset = 86,
    kView10SrvSavedResource = 14, // shader-resource views with a companion
    kView10SrvElementBytes = 15,
    kView10SrvByteOffset = 16,
    kView10SrvFirstMip = 17,
    kView10SrvBufferFlags = 18, // an extended buffer view's flags bit 0 (raw)
};
static_assert(uint32_t(kView10SrvBufferFlags) < uint32_t(kCilSrvLength));

// The table's methods: arguments as the DDI entries pass them.
HRESULT CalcPrivateRenderTargetViewSizeMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT CalcPrivateDepthStencilViewSizeMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT CalcPrivateShaderResourceViewSizeMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT CreateRenderTargetViewMethod(HardwareDevice10 *hw, const Hw10Args *args);   // view object
HRESULT DestroyRenderTargetViewMethod(HardwareDevice10 *hw, const Hw10Args *args);  // view object
HRESULT CreateDepthStencilViewMethod(HardwareDevice10 *hw, const Hw10Args *args);   // view object
HRESULT CreateShaderResourceViewMethod(HardwareDevice10 *hw, const Hw10Args *args); // view object
HRESULT DestroyShaderResourceViewMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT ClearRenderTargetViewMethod(HardwareDevice10 *hw, const Hw10Args *args); // view, const float[4]
HRESULT ClearDepthStencilViewMethod(HardwareDevice10 *hw,
                                    const Hw10Args *args);         // view, flags, depth bits, stencil
HRESULT GenMipsMethod(HardwareDevice10 *hw, const Hw10Args *args); // view

// The view's companion resource, when it has one (null otherwise).
CilResource *ViewCompanion10(View10 *object);

// A buffer view standing on a companion: the application's (narrow)
// buffer, the companion (wide), the narrow element's bytes, the byte offset
// of the view's first element in the narrow buffer and the element count.
struct WideTexelPair10 {
    CilResource *narrow, *wide;
    uint32_t narrowBytes, byteOffset, count;
};
bool ViewCompanionPair10(View10 *object, WideTexelPair10 *out);

// The copies between a view's narrow buffer and its companion: a shader
// resource's companion takes the narrow elements when the narrow buffer is
// newer; a target's too without the write-back flag, and with it (after a
// clear or a draw) the narrow elements take the companion's first bytes.
// A failed lock copies nothing and keeps the stale bit; copies stay inside
// both buffers.
void SyncWideTexelShadowForShaderResource(HardwareDevice10 *hw, View10 *object);
void SyncWideTexelShadowForTarget(HardwareDevice10 *hw, View10 *object, bool writeBack);
