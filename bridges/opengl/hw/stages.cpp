// The shader stages' register helpers (stages.h).
#include "hw/stages.h"

#include "hw/hw_context.h"
#include "hw/render_targets.h"

void __glHwResetSamplerCounts(__GlHwContext *hw, uint32_t stage)
{
    __GlHwStateGroups &g = hw->state.groups;
    if (stage == kGlStageVertexId) {
        __glHwPutMasked(g, 10, 100, 0xFF, 0xFFF);
        __glHwPutMasked(g, 10, 101, 0xF, 0xFFF);
        __glHwPutMasked(g, 10, 144, 0, 0xF);
    } else if (stage == kGlStageFragmentId) {
        __glHwPutMasked(g, 13, 32, 0xFF, 0xFFF);
        __glHwPutMasked(g, 13, 68, 0, 0xF);
    }
}

void __glHwClearStageConstRegs(uint32_t stage, __GlHwContext *hw)
{
    uint32_t block, first;
    switch (stage) {
    case kGlStageVertexId:
        block = 10, first = 128;
        break;
    case kGlStageGeometryId:
        block = 10, first = 204;
        break;
    case kGlStageFragmentId:
        block = 13, first = 52;
        break;
    // Returning here keeps the loop from running with block and first unset.
    default:
        return;
    }
    // Covers 128-143, 204-219 or 52-67, stopping just short of 10/144 and 13/68, which
    // __glHwResetSamplerCounts writes.
    for (uint32_t k = 0; k < 16; ++k)
        __glHwPutMasked(hw->state.groups, block, first + k, 0, 0);
}

// A clear bit separates any two runs, so sixteen bits give at most eight and the arrays cannot
// overflow. Mask 0x8013 gives (0,2), (4,1), (15,1) and returns 3; entries past the returned number
// stay unwritten, and mask 0 writes none.
uint32_t __glHwConstantRuns(uint16_t mask, uint8_t first[8], uint8_t count[8])
{
    uint32_t runs = 0;
    for (uint32_t r = 0; r < 16;) {
        if (!(mask >> r & 1)) {
            ++r;
            continue;
        }
        uint32_t end = r;
        while (end < 16 && (mask >> end & 1))
            ++end;
        first[runs] = uint8_t(r);
        count[runs] = uint8_t(end - r);
        ++runs;
        // Resumes past the whole run, so no register is counted twice; 0xFFFF ends after one run,
        // (0,16).
        r = end;
    }
    return runs;
}
