// The pixel-transfer summary: which transfer stages a request needs and the
// transferred values of components a source format lacks.
#include <cmath>

#include "context/context.h"
#include "pixels/pixel_state.h"
#include "pixels/span.h"
#include "wgl/wgl.h"

namespace gl_transfer_summary
{

// Entry of a colour map for v: nearest to v x (size - 1) + 0.5, ties to even,
// clamped to the map; a map without a table reads as one entry 0.
float MapLookup(const __GlPixelMap &map, float v)
{
    if (map.size <= 0 || !map.table)
        return 0.0f;
    const float at = std::nearbyint(v * float(map.size - 1) + 0.5f);
    int32_t n = 0;
    if (at >= float(map.size - 1))
        n = map.size - 1;
    else if (at > 0.0f)
        n = int32_t(at);
    return static_cast<const float *>(map.table)[n];
}

float Clamp01(float v)
{
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

} // namespace gl_transfer_summary

__GlPixelTransferSummary *__glTransferSummary(const __GlContext *gc)
{
    return &static_cast<__GlSpanScratch *>(gc->pixel.spanScratch)->summary;
}

void __glUpdatePixelTransferFlags(__GlContext *gc)
{
    using namespace gl_transfer_summary;
    __GlPixelTransferSummary &s = *__glTransferSummary(gc);
    const __GlPixelTransferState &t = gc->pixel.transfer;
    s.indexTablesValid = 0;
    s.indexTransferNeeded = t.mapStencil || t.indexShift != 0 || t.indexOffset != 0;
    s.depthTransferNeeded = t.depthScale != 1.0f || t.depthBias != 0.0f;
    bool colour = t.mapColor != 0;
    for (uint32_t c = 0; c < 4; c++)
        colour = colour || t.scale[c] != 1.0f || t.bias[c] != 0.0f;
    s.colorTransferNeeded = colour;
    if (colour)
        s.colorTablesValid = 0;
    if (colour) {
        const float values[4] = {t.bias[0], t.bias[1], t.bias[2], t.bias[3] + t.scale[3]};
        for (uint32_t c = 0; c < 4; c++)
            s.missingComponent[c] =
                t.mapColor ? MapLookup(gc->pixel.maps[kGlPixelMapRtoR + c], values[c]) : Clamp01(values[c]);
    } else {
        s.missingComponent[0] = s.missingComponent[1] = s.missingComponent[2] = 0.0f;
        s.missingComponent[3] = 1.0f;
    }
    __glUpdateImagingFlags(gc, &s);
}
