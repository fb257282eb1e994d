// The built-in pass-through geometry shaders of the adjacency modes, made
// on first use while the program has no geometry stage: their bodies do
// nothing; the geometry variant built from the vertex shader's outputs
// passes the primitive's own vertices on.
#include "compiler/core/context.h"
#include "hw/draw/draw.h"
#include "hw/draw/builtin_geometry.inc"
#include "hw/hw_context.h"
#include "hw/shaders/records.h"
#include "shader/shader.h"

namespace
{

// Assembled from shaders/pass_through_{lines,triangles}.sm4, by kind 1, 2.
constexpr const uint32_t *kPassThroughTokens[2] = {kPassThroughLinesTokens, kPassThroughTrianglesTokens};
constexpr uint32_t kPassThroughTokenCounts[2] = {sizeof kPassThroughLinesTokens / 4,
                                                 sizeof kPassThroughTrianglesTokens / 4};

} // namespace

const void *__glHwCreatePassThroughGs(__GlHwContext *hw, uint32_t kind)
{
    if (kind < 1 || kind > 2)
        return nullptr;
    // One variant keyed by the current geometry key, compiled and placed
    // like a program's geometry stage.
    __CilShader *shader = nullptr;
    if (!__glHwUploadGeometryProgram(hw, kPassThroughTokens[kind - 1], kPassThroughTokenCounts[kind - 1], &shader))
        return nullptr;
    shader->context->stageOptions |= SC_STAGE_PASS_THROUGH;
    return shader;
}

void __glHwReleasePassThroughGs(__GlHwContext *hw)
{
    __GlHwDrawState &d = hw->draw;
    for (uint32_t k = 0; k < 2; k++) {
        if (d.passThrough[k]) {
            if (d.boundRecord[kGlHwStageGeometry] == d.passThrough[k])
                d.boundRecord[kGlHwStageGeometry] = nullptr;
            if (d.stageRecord[kGlHwStageGeometry] == d.passThrough[k])
                d.stageRecord[kGlHwStageGeometry] = nullptr;
            __glHwReleaseProgram(hw, static_cast<__CilShader *>(const_cast<void *>(d.passThrough[k])));
        }
        d.passThrough[k] = nullptr;
        d.passThroughFailed[k] = 0;
    }
}
