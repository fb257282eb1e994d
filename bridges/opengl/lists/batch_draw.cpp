// A list's vertex batch at execution: drawn through the list-batch draw
// validation unless the list's cull state leaves it out, and either way its
// last vertex's attributes become current, so that the state after the list
// is the state after the calls it was made of.
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/draw_validate.h"
#include "immediate/convert.h"
#include "lists/execute.h"
#include "lists/merge.h"
#include "lists/records.h"
#include "vertex/batch.h"

namespace
{

// The batch as the draw path reads it; first holds each part's first
// vertex when the batch has several.
__GlListBatch BatchView(const __GlListBatchHeader &h, const uint8_t *payload, std::vector<uint32_t> &first)
{
    __GlListBatch b = {};
    b.mode = h.primMode;
    b.indices = h.indexList;
    b.indexCount = h.indexList ? h.indexCount : 0;
    b.vertexCount = h.batchVertexCount;
    b.stride = h.vertexFloats;
    b.vertices = reinterpret_cast<const float *>(payload + kGlListBatchHeaderBytes);
    b.slotMask = h.slotMask;
    std::memcpy(b.offsets, h.slotOffset, sizeof b.offsets);
    std::memcpy(b.components, h.slotSize, sizeof b.components);
    std::memcpy(&b.attribCodes, h.attribMask, sizeof b.attribCodes);
    b.edgeFlags = h.edgeFlagArray;
    if (h.partCount > 1 && h.partStarts && h.partCounts && h.vertexFloats) {
        const uint8_t *vertices = payload + kGlListBatchHeaderBytes;
        first.resize(h.partCount);
        for (uint32_t i = 0; i < h.partCount; i++)
            first[i] = uint32_t((h.partStarts[i] - vertices) / (4 * h.vertexFloats));
        b.segmentCount = h.partCount;
        b.segmentFirst = first.data();
        b.segmentCount_ = h.partCounts;
    }
    return b;
}

// The last vertex's attributes as the current values.
void WriteBack(__GlContext *gc, const __GlListBatchHeader &h, const uint8_t *payload)
{
    if (!h.batchVertexCount || !h.vertexFloats)
        return;
    // Values still pending are older than the batch's.
    if (gc->pendingFlags)
        __glCommitCurrentAttribs(gc);
    const uint32_t last = h.batchVertexCount - 1;
    const auto *vertex =
        reinterpret_cast<const uint32_t *>(payload + kGlListBatchHeaderBytes) + size_t(last) * h.vertexFloats;
    for (uint32_t slot = 1; slot < 32; slot++) {
        if (slot == 6 || !(h.slotMask >> slot & 1))
            continue;
        const uint32_t size = h.slotSize[slot];
        float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        if (size == 1 && slot == 3) {
            uint32_t packed;
            std::memcpy(&packed, vertex + h.slotOffset[slot], 4);
            for (int c = 0; c < 4; c++)
                v[c] = __glUByteToFloat[packed >> (8 * c) & 0xFF];
        } else if (size >= 1 && size <= 4) {
            std::memcpy(v, vertex + h.slotOffset[slot], 4 * size);
        } else {
            continue;
        }
        if (slot == 3) {
            __glImmSetCurrentColor(gc, v);
            std::memcpy(gc->pendingColor, v, sizeof v);
            __glImmColorMaterialFromCurrent(gc);
        } else {
            std::memcpy(gc->batch.current[slot], v, sizeof v);
            if (slot == 2)
                std::memcpy(gc->batch.pendingNormal, v, sizeof v);
        }
    }
    if ((h.slotMask >> 6 & 1) && h.edgeFlagArray)
        gc->batch.current[6][0] = float(h.edgeFlagArray[last]);
}

} // namespace

const uint8_t *__glListExec_DrawBatch(const uint8_t *payload)
{
    __GlListBatchHeader h;
    std::memcpy(&h, payload, sizeof h);
    const uint8_t *next =
        payload + kGlListBatchHeaderBytes + uint64_t(h.batchVertexCount) * h.vertexFloats * 4;
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return next;
    const __GlListState &s = gc->lists;
    bool draw = s.cullState == 0;
    if (s.cullState == 2)
        draw = !(h.batchVertexCount > s.cullThreshold && __glClassifyBounds(gc, h.bounds) == 1);
    if (s.cullState > 2)
        return next;
    if (draw) {
        std::vector<uint32_t> first;
        const __GlListBatch view = BatchView(h, payload, first);
        __glValidateListBatchDraw(gc, &view);
    }
    WriteBack(gc, h, payload);
    return next;
}

void __glListBatchWriteBack(__GlContext *gc, const __GlListBatchHeader &h, const uint8_t *payload)
{
    WriteBack(gc, h, payload);
}

void __glDrawListBatchPayload(__GlContext *gc, const __GlListBatchHeader &h, const uint8_t *payload)
{
    std::vector<uint32_t> first;
    const __GlListBatch view = BatchView(h, payload, first);
    __glValidateListBatchDraw(gc, &view);
}
