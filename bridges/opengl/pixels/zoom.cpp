// The horizontal zoom run table: the signed number of destination columns
// each source pixel covers (magnifying), or the runs of source pixels that
// fall into one destination column (shrinking). Entries past the table's
// capacity are never written.
#include <cmath>

#include "pixels/span.h"

namespace gl_zoom
{

struct Runs {
    int32_t *table;
    uint32_t capacity, used;
    void Append(int64_t v)
    {
        if (used < capacity)
            table[used] = int32_t(v);
        used++;
    }
};

// The output pixel a walked edge reaches: the last one strictly before it.
int64_t Cell(float x)
{
    const float c = std::ceil(x);
    return c >= 9.2e18f ? INT64_MAX : c <= -9.2e18f ? INT64_MIN : int64_t(c) - 1;
}

} // namespace gl_zoom

void __glBuildZoomRunTable(__GlSpanInfo *span)
{
    using namespace gl_zoom;
    const float zoom = span->zoomX;
    if (std::isnan(zoom) || zoom == 1.0f || zoom == -1.0f)
        return;
    Runs runs = {span->zoomRunTable, span->zoomCapacity, 0};
    const int32_t width = span->width;
    float x = span->rasterX;
    if (zoom > -1.0f && zoom < 1.0f) {
        int64_t prev = Cell(x);
        int32_t i = 0, start = 0;
        while (i < width) {
            x += zoom;
            while (Cell(x) == prev && i < width) {
                i++;
                x += zoom;
            }
            if (i != 0)
                runs.Append(int64_t(i) - start);
            start = i;
            i++;
            prev = Cell(x);
        }
        runs.Append(1);
        return;
    }
    int64_t prev = span->xStart;
    for (int32_t i = 0; i + 1 < width; i++) {
        x += zoom;
        runs.Append(Cell(x) - prev);
        prev = Cell(x);
    }
    if (width > 0)
        runs.Append(span->xStepSign >= 0 ? int64_t(span->outputWidth) - prev + span->xStart
                                         : int64_t(span->xStart) - span->outputWidth - prev);
}
