// The 8-bit table sets of the DrawPixels fast paths: per channel, the
// transferred value of each byte (colour set) or the index maps' colour of
// each shifted and offset index (index set).
#include <cmath>

#include "context/context.h"
#include "pixels/pixel_state.h"
#include "pixels/source_stages.h"

namespace gl_byte_tables
{

constexpr uint32_t kTableBytes = 256 * sizeof(float);

// The set's four tables, made on first use; false (nothing made that is
// not kept) when one cannot be allocated.
bool Allocate(__GlContext *gc, __GlByteTableSet *set)
{
    for (float *&table : set->table) {
        if (!table)
            table = static_cast<float *>(gc->os.allocate(gc, kTableBytes));
        if (!table)
            return false;
    }
    return true;
}

float MapEntry(const __GlPixelMap &m, int32_t n)
{
    if (m.size <= 0 || !m.table)
        return 0.0f;
    return static_cast<const float *>(m.table)[n];
}

float MaskedEntry(const __GlPixelMap &m, uint32_t n)
{
    if (m.size <= 0 || !m.table)
        return 0.0f;
    return static_cast<const float *>(m.table)[n & uint32_t(m.size - 1)];
}

} // namespace gl_byte_tables

using namespace gl_byte_tables;

bool __glBuildByteTransferTables(__GlContext *gc, __GlByteTableSet *set)
{
    if (!Allocate(gc, set))
        return false;
    __glTransferSummary(gc)->colorTablesValid = 1;
    const __GlPixelTransferState &t = gc->pixel.transfer;
    for (uint32_t c = 0; c < 4; c++) {
        const __GlPixelMap &m = gc->pixel.maps[kGlPixelMapRtoR + c];
        const int32_t last = m.size > 0 ? m.size - 1 : 0;
        float *table = set->table[c];
        for (uint32_t i = 0; i < 256; i++) {
            const float v = float(double(i) / 255.0);
            float x = t.bias[c] + v * t.scale[c];
            if (t.mapColor) {
                int32_t n = __glRoundToIntEven(double(x) * double(last));
                n = n < 0 ? 0 : n > last ? last : n;
                x = MapEntry(m, n);
            } else {
                x = x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
            }
            table[i] = float(double(x) * 255.0);
        }
    }
    return true;
}

bool __glBuildIndexByteTables(__GlContext *gc, __GlByteTableSet *set)
{
    if (!Allocate(gc, set))
        return false;
    __glTransferSummary(gc)->indexTablesValid = 1;
    const __GlPixelTransferState &t = gc->pixel.transfer;
    const int32_t s = t.indexShift;
    const uint32_t magnitude = s >= 0 ? uint32_t(s) : 0u - uint32_t(s);
    const float f = magnitude > 127 ? (s >= 0 ? INFINITY : 0.0f)
                                    : (s >= 0 ? std::ldexp(1.0f, int(magnitude)) : 1.0f / std::ldexp(1.0f, int(magnitude)));
    for (uint32_t i = 0; i < 256; i++) {
        const float position = float(i) * f + float(t.indexOffset);
        const uint32_t n = uint32_t(__glRoundToIntEven(double(position)));
        for (uint32_t c = 0; c < 4; c++)
            set->table[c][i] = MaskedEntry(gc->pixel.maps[2 + c], n);
    }
    return true;
}

void __glFreeByteTables(__GlContext *gc)
{
    for (__GlByteTableSet &set : gc->pixel.byteTables)
        for (float *&table : set.table) {
            if (table)
                gc->os.free(gc, table);
            table = nullptr;
        }
}
