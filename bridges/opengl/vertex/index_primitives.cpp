// The current primitive as 16-bit batch indices: line lists for the line
// modes, triangle lists (in the primitive's own winding) for the others, and
// the attribute-code tables.
#include "context/context.h"
#include "vertex/batch.h"

// Indexed by attribute slot, like kGlSlotFullCode below. Slot 1 holds 4 here although that table
// has no code for it, so a count does not prove that a code exists.
const uint8_t kGlSlotFullComponents[32] = {4, 4, 3, 4, 3, 1, 1, 0, 4, 4, 4, 4, 4, 4, 4, 4,
                                           4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};

namespace gl_index_primitives
{

// The inverse of the code tables, built at compile time: one row per slot, one column per
// component count from 0 to 4. A pair without a code holds 0xFF, so no code may take that value.
struct SlotCodeTable {
    uint8_t code[32][5];
    constexpr SlotCodeTable() : code{}
    {
        // Code 0 is a valid code, so a zeroed cell could not stand for an empty pair.
        for (auto &row : code)
            for (uint8_t &c : row)
                c = 0xFF;
        for (uint32_t c = 0; c < kGlAttribCodes; c++)
            code[kSlots[c]][kComponents[c]] = uint8_t(c);
    }
    static constexpr const uint8_t *kSlots = kGlCodeSlot;
    static constexpr const uint8_t *kComponents = kGlCodeComponents;
};
constexpr SlotCodeTable kSlotCodes;

} // namespace gl_index_primitives

namespace gl_index_primitives
{

struct SlotMasks {
    uint64_t mask[32];
    constexpr SlotMasks() : mask{}
    {
        // A slot with several codes gathers several bits. The shifted constant is 64 bits wide
        // because codes go past 31: code 49 sets bit 49.
        for (uint32_t c = 0; c < kGlAttribCodes; c++)
            mask[SlotCodeTable::kSlots[c]] |= 1ull << c;
    }
};
constexpr SlotMasks kSlotMasks;

} // namespace gl_index_primitives

const uint64_t kGlSlotCodeMask[32] = {
#define QX_SLOT_MASK(s) gl_index_primitives::kSlotMasks.mask[s]
    QX_SLOT_MASK(0),  QX_SLOT_MASK(1),  QX_SLOT_MASK(2),  QX_SLOT_MASK(3),  QX_SLOT_MASK(4),
    QX_SLOT_MASK(5),  QX_SLOT_MASK(6),  QX_SLOT_MASK(7),  QX_SLOT_MASK(8),  QX_SLOT_MASK(9),
    QX_SLOT_MASK(10), QX_SLOT_MASK(11), QX_SLOT_MASK(12), QX_SLOT_MASK(13), QX_SLOT_MASK(14),
    QX_SLOT_MASK(15), QX_SLOT_MASK(16), QX_SLOT_MASK(17), QX_SLOT_MASK(18), QX_SLOT_MASK(19),
    QX_SLOT_MASK(20), QX_SLOT_MASK(21), QX_SLOT_MASK(22), QX_SLOT_MASK(23), QX_SLOT_MASK(24),
    QX_SLOT_MASK(25), QX_SLOT_MASK(26), QX_SLOT_MASK(27), QX_SLOT_MASK(28), QX_SLOT_MASK(29),
    QX_SLOT_MASK(30), QX_SLOT_MASK(31),
#undef QX_SLOT_MASK
};
// Slots 1 and 7 have no code; the edge flag's is 31 (no components).
const uint8_t kGlSlotFullCode[32] = {2,  0xFF, 6,  4,  32, 33, 31, 0xFF, 23, 24, 25, 26, 27, 28, 29, 30,
                                     34, 35,   36, 37, 38, 39, 40, 41,   42, 43, 44, 45, 46, 47, 48, 49};

uint32_t __glSlotCode(uint32_t slot, uint32_t components)
{
    return slot < 32 && components <= 4 ? gl_index_primitives::kSlotCodes.code[slot][components] : 0xFF;
}

// Takes the vertices from primitiveFirst up to the count of stream 0 and appends after indexCount.
// primitiveFirst is not moved here, so a second call on the same range would append its indices
// again.
void __glImmIndexPrimitives(__GlContext *gc)
{
    __GlVertexBatch *b = &gc->batch;
    const uint32_t f = b->primitiveFirst;
    const uint32_t end = b->streams[0].count;
    // Tested before the unsigned subtraction below, which would wrap for an end before f.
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
        // With f = 0 and end = 4, a plain loop gives 0-1, 1-2, 2-3; a carried one starts at 1 and
        // leaves out 0-1.
        for (uint32_t c = from + 1; c < end; c++)
            put2(c - 1, c);
        // The closing line. A lone vertex gets none, but a carried loop of two vertices still gets
        // 1-0.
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
            // Odd steps swap the first two indices to keep the winding: with f = 0, vertex 3 gives
            // 2, 1, 3 and vertex 4 gives 2, 3, 4. The newest vertex stays last.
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
        // Both triangles end on the quad's last vertex: 0, 1, 3 and 1, 2, 3 for q = 0. One to
        // three leftover vertices are dropped.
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
        // The polygon's first vertex goes last in each triangle, where the fan puts it first; the
        // winding is the same.
        put3(f + 1, f + 2, f);
        for (uint32_t c = f + 3; c < end; c++)
            put3(c - 1, c, f);
        break;
    default:
        break;
    }
    b->indexCount = uint32_t(out - b->indexBuffer);
}
