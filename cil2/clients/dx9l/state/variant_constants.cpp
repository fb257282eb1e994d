// The vertex and pixel stages' variant inputs: the key words the compiler's
// variant key reads and the draw-state values its driver-generated constants
// are filled from, and the per-draw refresh of those constants in the
// variant's code (uploaded again only when a word changed).
#include <cstring>

#include "compiler/variant/variant.h"
#include "hw/hw_device.h"
#include "state/state.h"

namespace
{

static_assert(kClipPlanes == SC_CLIP_PLANES && sizeof(DeviceStateBlock::clipPlanes[0]) == SC_CLIP_PLANE_WORDS * 4);
constexpr uint32_t kRsPointSizeState = 154;
constexpr uint32_t kVariantKeyClipPlanesOn = 0x100; // the user planes apply
constexpr uint32_t kRsFogColourState = 34, kRsFogStartState = 36, kRsFogEndState = 37, kRsFogDensityState = 38;

// Where the device's pixel key words sit in the key the compiler reads: the
// main word is its flag word as it stands; the projected coordinates go to
// the two words the compiler divides them by; the inputs the vertex shader
// leaves unwritten, the colour outputs and the identities of the vertex and
// geometry variants (which the input remap depends on) tell keys apart. The
// converted colour keys are values, not key words: a changed key colour
// refreshes the variant's constants instead of building another variant.
enum PixelKeyWord : uint32_t {
    kPkMain = 0,
    kPkUnwrittenInputs = 1,
    kPkColorOutputs = 2,
    kPkProjectedCounts = 3,
    kPkProjected = 4,
    kPkVertexIdentity = 29,
    kPkGeometryIdentity = 31,
    kPkWords = 33,
};
static_assert(kPkWords * 4 == kCilPixelKeyBytes && kPkGeometryIdentity + 2 == kPkWords);
static_assert(sizeof(HardwareDevice::variantStageVectors[0]) == sizeof(*ScVariantState::stageVectors));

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
    // The bound pixel shader: a vertex variant computes the fetch coordinates
    // its compile captured, reading its float constants.
    const HwShaderProgram *pixel = s->pixelShader;
    io.otherContext = pixel && pixel->shader ? &reinterpret_cast<CilShaderBody *>(pixel->shader)->context : nullptr;
    io.pixelConstants = &s->pixelConstants.floats[0][0];
    io.pixelConstantsIndirect = nullptr;
    // The key words the variant lookup starts from: the device's main vertex
    // key word with the user planes switched on, and the pixel program the
    // variant computes for (the compiler keeps it only where it does).
    const uint32_t words[2] = {hw->st.vertexKey.main | kVariantKeyClipPlanesOn, hw->st.vertexKey.pixelProgramId};
    std::memcpy(hw->vertexStage.linkageKeyCopy, words, sizeof words);
}

void PreparePixelVariantInputs(HardwareDevice *hw)
{
    const DeviceStateBlock *s = hw->shadow;
    ScVariantState &io = hw->linkageState.io;
    if (!s)
        return;
    const HwPixelKey &key = hw->st.pixelKey;
    uint32_t words[kPkWords] = {};
    words[kPkMain] = key.main;
    words[kPkUnwrittenInputs] = key.unwrittenInputs;
    words[kPkColorOutputs] = key.colorOutputMask;
    words[kPkProjectedCounts] = key.projectedCounts;
    words[kPkProjected] = key.projected;
    std::memcpy(&words[kPkVertexIdentity], key.vertexIdentity, sizeof key.vertexIdentity);
    std::memcpy(&words[kPkGeometryIdentity], key.geometryIdentity, sizeof key.geometryIdentity);
    std::memcpy(hw->pixelStage.linkageKeyCopy, words, sizeof words);

    // Stage vector t: the colour key of stage t (red, green, blue).
    for (uint32_t t = 0; t < kTextureStages; t++) {
        std::memcpy(hw->variantStageVectors[t], key.colorKeys[t], sizeof key.colorKeys[t]);
        hw->variantStageVectors[t][3] = 0.0f;
    }
    const uint32_t *rs = s->renderStates;
    hw->variantFogColour = rs[kRsFogColourState];
    std::memcpy(&hw->variantFog[0], &rs[kRsFogStartState], 4);
    std::memcpy(&hw->variantFog[1], &rs[kRsFogEndState], 4);
    std::memcpy(&hw->variantFog[2], &rs[kRsFogDensityState], 4);
    io.stageVectors = hw->variantStageVectors;
    io.colour = &hw->variantFogColour;
    io.fogStart = &hw->variantFog[0];
    io.fogEnd = &hw->variantFog[1];
    io.fogDensity = &hw->variantFog[2];
    io.pixelConstants = &s->pixelConstants.floats[0][0];
}

HRESULT RefreshVariantConstants(HardwareDevice *hw, HwStageRecord *stage)
{
    HwShaderProgram *program = stage->program;
    __CilShaderVariant *variant = program ? program->variant : nullptr;
    if (!variant || !program->shader)
        return S_OK;
    if (stage == &hw->vertexStage)
        PrepareVertexVariantInputs(hw);
    else if (stage == &hw->pixelStage)
        PreparePixelVariantInputs(hw);
    if (!scFillInternalConstants(&hw->linkageState.io, &variant->output))
        return S_OK;
    // The code in GPU memory is stale: it goes up again.
    variant->uploaded = 0;
    return cilUploadShader(hw->cil, &reinterpret_cast<CilShaderBody *>(program->shader)->context, &hw->cmdCursor);
}
