// The register words of the cached-batch path: the batch's vertex buffer as
// stream 0 and its index buffer, written only when they changed.
#include "hw/draw/draw.h"
#include "hw/hw_context.h"

// Brings the vertex stream and index registers up to date for a cached draw by comparing the batch
// with what the draw state remembers. Buffers are compared by record pointer alone, offsets
// against zero, so an unchanged batch adds no words and the cursor comes back as it went in.
uint32_t *__glHwWriteCachedBuffers(__GlHwContext *hw, uint32_t *w, const __GlHwReferenceHook &hook,
                                   const __GlHwCachedBuffer &vertex, const __GlHwCachedBuffer *index)
{
    __GlHwDrawState &d = hw->draw;
    auto reference = [&](const void *record, uint32_t low, uint32_t high, const uint32_t *at) {
        if (hook.reference)
            hook.reference(hook.context, record, low, high, at);
    };
    if (d.streamRecord[0] != vertex.record) {
        d.streamRecord[0] = vertex.record;
        *w++ = 0x25005CC0;
        // The hook gets the cursor before the address is stored, so it points at the dword the
        // address is about to fill.
        reference(vertex.record, 14, 15, w);
        *w++ = vertex.address;
        *w++ = 0x25005D60;
        *w++ = vertex.address + (vertex.size ? vertex.size - 1 : 0);
    }
    if (d.streamOffset[0]) {
        d.streamOffset[0] = 0;
        *w++ = 0x25005D00;
        *w++ = 0;
    }
    // Forgetting streams 1 to 15 means a later comparison with a real record there cannot match a
    // stale one.
    for (uint32_t s = 1; s < 16; s++)
        d.streamRecord[s] = nullptr;
    if (index) {
        if (d.indexRecord != index->record) {
            d.indexRecord = index->record;
            *w++ = 0x25005C0C;
            reference(index->record, 16, 17, w);
            *w++ = index->address;
            *w++ = 0x25005DA0;
            *w++ = index->address + (index->size ? index->size - 1 : 0);
        }
        if (d.indexOffset) {
            d.indexOffset = 0;
            *w++ = 0x25005C00;
            *w++ = 0;
            *w++ = 0x54005C01;
        }
    }
    return w;
}
