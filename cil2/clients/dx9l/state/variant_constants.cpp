// The vertex stage's variant inputs: the key word the compiler's variant
// key reads and the draw-state values its driver-generated constants are
// filled from, and the per-draw refresh of those constants in the variant's
// code (uploaded again only when a word changed).
#include <cstring>

#include "compiler/variant/variant.h"
#include "hw/hw_device.h"
#include "state/state.h"

namespace
{

static_assert(kClipPlanes == SC_CLIP_PLANES && sizeof(DeviceStateBlock::clipPlanes[0]) == SC_CLIP_PLANE_WORDS * 4);
constexpr uint32_t kRsPointSizeState = 154;
constexpr uint32_t kVariantKeyClipPlanesOn = 0x100; // the user planes apply

} // namespace

void PrepareVertexVariantInputs(HardwareDevice *hw)
{
    const DeviceStateBlock *s = hw->shadow;
    ScVariantState &io = hw->linkageState.io;
    if (!s)
        return;
    hw->variantClipPlanes = s->clipPlanes;
    std::memcpy(&hw->variantPointSize, &s->renderStates[kRsPointSizeState], sizeof hw->variantPointSize);
    io.clipPlanes = &hw->variantClipPlanes;
    io.pointSize = &hw->variantPointSize;
    // The key word the variant lookup starts from: the device's main vertex
    // key word with the user planes switched on.
    const uint32_t main = hw->st.vertexKey.main | kVariantKeyClipPlanesOn;
    std::memcpy(hw->vertexStage.linkageKeyCopy, &main, sizeof main);
}

HRESULT RefreshVariantConstants(HardwareDevice *hw, HwStageRecord *stage)
{
    HwShaderProgram *program = stage->program;
    __CilShaderVariant *variant = program ? program->variant : nullptr;
    if (!variant || !program->shader)
        return S_OK;
    if (stage == &hw->vertexStage)
        PrepareVertexVariantInputs(hw);
    if (!scFillInternalConstants(&hw->linkageState.io, &variant->output))
        return S_OK;
    // The code in GPU memory is stale: it goes up again.
    variant->uploaded = 0;
    return cilUploadShader(hw->cil, &reinterpret_cast<CilShaderBody *>(program->shader)->context, &hw->cmdCursor);
}
