// The draw's shader stages: bound again only when a stage's record serial
// changed, the geometry stage chosen by the primitive (the built-in
// pass-through shaders of the adjacency modes when the program has none),
// and the constant-upload requests.
#include <cstring>

#include "context/context.h"
#include "hw/draw/draw.h"
#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "hw/tcl.h"

namespace
{

// Serials of the built-in pass-through shaders: above any program's.
constexpr uint32_t kPassThroughSerial[2] = {0xFFFFFFF1u, 0xFFFFFFF2u};

void Bind(__GlHwDrawState &d, uint32_t stage, uint32_t dirtyBits)
{
    d.boundRecord[stage] = d.stageRecord[stage];
    d.boundSerial[stage] = d.stageSerial[stage];
    d.stageDirty[stage] |= dirtyBits;
    d.shaderDirty |= 0x2;
}

} // namespace

uint32_t __glHwFfVertexInputBits(uint32_t mask)
{
    if (mask & ~0xF1Cu)
        return 0;
    // Normal, colour and secondary colour to bits 22-24, texture units 0-3 to 28-31.
    return ((mask >> 2) & 0x3C7u) << 22;
}

void __glHwSetFfConstantAttributes(__GlHwContext *hw, const __GlContext *gc)
{
    // The key's constant attributes read their current values from these
    // registers: normal, colour, secondary colour, texture units 0-3.
    static constexpr struct {
        uint32_t bit, slot, reg;
    } kConstant[] = {{22, 2, 237}, {23, 3, 238}, {24, 4, 239}, {28, 8, 240},
                     {29, 9, 241}, {30, 10, 242}, {31, 11, 243}};
    const uint32_t word = hw->shaderState.ffVs.key.key5;
    for (const auto &c : kConstant)
        if ((word >> c.bit & 1) && std::memcmp(hw->tcl.constants[c.reg], gc->batch.current[c.slot],
                                               sizeof hw->tcl.constants[c.reg]) != 0)
            __glHwSetTclConstant(&hw->tcl, c.reg, gc->batch.current[c.slot]);
}

bool __glHwUpdateFfVertexInput(__GlHwContext *hw, uint32_t mask)
{
    uint32_t &word = hw->shaderState.ffVs.key.key5;
    const uint32_t bits = __glHwFfVertexInputBits(mask);
    const bool changed = (mask & ~0xF1Cu) || (word & 0xFFC00000u) != bits;
    word = (word & 0x003FFFFFu) | bits;
    if (changed)
        hw->draw.ffKeyChanged = 1;
    return changed;
}

uint32_t __glHwPassThroughKind(uint32_t code)
{
    if (code == 9 || code == 10)
        return 1;
    if (code == 11 || code == 12)
        return 2;
    return 0;
}

void __glHwValidateShaders(__GlHwContext *hw, __GlContext *gc, uint32_t mode)
{
    __GlHwDrawState &d = hw->draw;
    d.constantRequest[kGlHwStageVertex] = d.constantRequest[kGlHwStagePixel] = 1;
    if (hw->state.kinds[kGlHwStageVertex] == kGlHwKindFixed) {
        __glHwUpdateFfVertexInput(hw, gc->draw.streams.fromCurrent);
        __glHwSetFfConstantAttributes(hw, gc);
    }
    // Vertex stage.
    if (d.stageRecord[kGlHwStageVertex] &&
        (d.stageSerial[kGlHwStageVertex] != d.boundSerial[kGlHwStageVertex] ||
         d.boundRecord[kGlHwStageVertex] != d.stageRecord[kGlHwStageVertex]))
        Bind(d, kGlHwStageVertex, 0x5);
    if (d.constantRequest[kGlHwStageVertex] != d.previousRequest[kGlHwStageVertex])
        d.stageDirty[kGlHwStageVertex] |= 0x2;
    // Geometry stage: the program's own stays for every primitive; else the
    // built-in one the primitive needs, made on first use.
    d.primitiveCode = __glHwPrimitiveCode(mode);
    if (!d.appGeometryShader) {
        const uint32_t kind = __glHwPassThroughKind(d.primitiveCode);
        const void *record = nullptr;
        if (kind) {
            if (!d.passThrough[kind - 1] && !d.passThroughFailed[kind - 1]) {
                d.passThrough[kind - 1] = __glHwCreatePassThroughGs(hw, kind);
                d.passThroughFailed[kind - 1] = d.passThrough[kind - 1] ? 0 : 1;
                d.passThroughSerial[kind - 1] = kPassThroughSerial[kind - 1];
            }
            record = d.passThrough[kind - 1];
        }
        d.stageRecord[kGlHwStageGeometry] = record;
        d.stageSerial[kGlHwStageGeometry] = record ? d.passThroughSerial[kind - 1] : 0;
    }
    d.geometryActive = d.stageRecord[kGlHwStageGeometry] != nullptr;
    if (d.geometryActive) {
        if (!d.previousGeometryActive || d.stageSerial[kGlHwStageGeometry] != d.boundSerial[kGlHwStageGeometry])
            Bind(d, kGlHwStageGeometry, 0xD);
    } else if (d.previousGeometryActive) {
        d.shaderDirty |= 0x2;
        d.boundRecord[kGlHwStageGeometry] = nullptr;
        d.boundSerial[kGlHwStageGeometry] = 0;
    }
    if (d.geometryActive != d.previousGeometryActive)
        d.stageDirty[kGlHwStageGeometry] |= 0x2;
    d.previousGeometryActive = d.geometryActive;
    // Pixel stage.
    if (d.stageRecord[kGlHwStagePixel] &&
        (d.stageSerial[kGlHwStagePixel] != d.boundSerial[kGlHwStagePixel] ||
         d.boundRecord[kGlHwStagePixel] != d.stageRecord[kGlHwStagePixel]))
        Bind(d, kGlHwStagePixel, 0x25);
    if (d.constantRequest[kGlHwStagePixel] != d.previousRequest[kGlHwStagePixel])
        d.stageDirty[kGlHwStagePixel] |= 0x2;
    for (uint32_t s = 0; s < 3; s++)
        d.previousRequest[s] = d.constantRequest[s];
}
