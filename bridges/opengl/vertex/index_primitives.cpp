// The current primitive as 16-bit batch indices: line lists for the line
// modes, triangle lists (in the primitive's own winding) for the others, and
// the attribute-code tables.
#include "context/context.h"
#include "vertex/batch.h"

const uint8_t kGlSlotFullComponents[32] = {4, 4, 3, 4, 3, 1, 1, 0, 4, 4, 4, 4, 4, 4, 4, 4,
                                           4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};

namespace gl_index_primitives
{

struct SlotCodeTable {
    uint8_t code[32][5];
    constexpr SlotCodeTable() : code{}
    {
        for (auto &row : code)
            for (uint8_t &c : row)
                c = 0xFF;
        for (uint32_t c = 0; c < kGlAttribCodes; c++)
            code[kSlots[c]][kComponents[c]] = uint8_t(c);
    }
    static constexpr uint8_t kSlots[kGlAttribCodes] = {
        0,  0,  0,  3,  3,  3,  2, 8, 9, 10, 11, 12, 13, 14, 15, 8,  9,  10, 11, 12, 13, 14, 15, 8,  9,
        10, 11, 12, 13, 14, 15, 6, 4, 5, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
    };
    static constexpr uint8_t kComponents[kGlAttribCodes] = {
        2, 3, 4, 3, 4, 1, 3, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4,
        4, 4, 4, 4, 4, 4, 0, 3, 1, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
    };
};
constexpr SlotCodeTable kSlotCodes;

} // namespace gl_index_primitives

const uint8_t *const kGlCodeSlot = gl_index_primitives::SlotCodeTable::kSlots;
const uint8_t *const kGlCodeComponents = gl_index_primitives::SlotCodeTable::kComponents;

uint32_t __glSlotCode(uint32_t slot, uint32_t components)
{
    return slot < 32 && components <= 4 ? gl_index_primitives::kSlotCodes.code[slot][components] : 0xFF;
}

void __glImmIndexPrimitives(__GlContext *gc)
{
    __GlVertexBatch *b = &gc->batch;
    const uint32_t f = b->primitiveFirst;
    const uint32_t end = b->streams[0].count;
    if (end <= f || !b->indexBuffer)
        return;
    const uint32_t v = end - f;
    uint16_t *out = b->indexBuffer + b->indexCount;
    uint16_t *const limit = b->indexBuffer + kGlBatchIndexCount;
    // Every mode appends at most three indices per vertex, and a batch holds
    // at most a third of the index buffer's vertices: the bound only guards.
    auto put2 = [&](uint32_t a, uint32_t c) {
        if (out + 2 <= limit) {
            out[0] = uint16_t(a);
            out[1] = uint16_t(c);
            out += 2;
        }
    };
    auto put3 = [&](uint32_t a, uint32_t c, uint32_t d) {
        if (out + 3 <= limit) {
            out[0] = uint16_t(a);
            out[1] = uint16_t(c);
            out[2] = uint16_t(d);
            out += 3;
        }
    };
    switch (b->currentMode) {
    case kGlModeLines:
        for (uint32_t i = 0; i + 1 < v; i += 2)
            put2(f + i, f + i + 1);
        break;
    case kGlModeLineLoop: {
        // A loop continued after a full-batch flush has its first vertex
        // at 0 and the rest from 1 on.
        const uint32_t from = b->loopCarried && f == 0 && v >= 2 ? f + 1 : f;
        for (uint32_t c = from + 1; c < end; c++)
            put2(c - 1, c);
        if (end - from >= 2 || from != f)
            put2(end - 1, f);
        break;
    }
    case kGlModeLineStrip:
        for (uint32_t c = f + 1; c < end; c++)
            put2(c - 1, c);
        break;
    case kGlModeTriangles:
        for (uint32_t i = 0; i + 2 < v; i += 3)
            put3(f + i, f + i + 1, f + i + 2);
        break;
    case kGlModeTriangleStrip:
        if (v < 3)
            break;
        put3(f, f + 1, f + 2);
        for (uint32_t c = f + 3; c < end; c++) {
            if ((c - f) & 1)
                put3(c - 1, c - 2, c);
            else
                put3(c - 2, c - 1, c);
        }
        break;
    case kGlModeTriangleFan:
        if (v < 3)
            break;
        put3(f, f + 1, f + 2);
        for (uint32_t c = f + 3; c < end; c++)
            put3(f, c - 1, c);
        break;
    case kGlModeQuads:
        for (uint32_t q = f; q + 3 < end; q += 4) {
            put3(q, q + 1, q + 3);
            put3(q + 1, q + 2, q + 3);
        }
        break;
    case kGlModeQuadStrip:
        for (uint32_t q = f; q + 3 < end; q += 2) {
            put3(q, q + 1, q + 3);
            put3(q + 2, q, q + 3);
        }
        break;
    case kGlModePolygon:
        if (v < 3)
            break;
        put3(f + 1, f + 2, f);
        for (uint32_t c = f + 3; c < end; c++)
            put3(c - 1, c, f);
        break;
    default:
        break;
    }
    b->indexCount = uint32_t(out - b->indexBuffer);
}
