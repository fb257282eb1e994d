// The vertex streams' emission before a draw (draw_state.h).
#include "hw/draw_state.h"

#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "wgl/wgl.h"

namespace
{

// Each round clears the lowest set bit, so the loop runs once per set bit: 0xB takes three rounds
// and gives 3, and an empty mask gives 0.
uint32_t StreamBitCount(uint32_t mask)
{
    uint32_t n = 0;
    for (; mask; mask &= mask - 1)
        ++n;
    return n;
}

} // namespace

// Must be asked before the emission, which clears the masks and flags counted here. The first word
// is the closing terminator. With two elements, one buffer and one stride marked, the bound is 1 +
// 14 + 7 + 3 = 25 dwords.
uint32_t __glHwVertexStreamWords(const __GlHwContext *hw)
{
    const __GlHwStateGroups &g = hw->state.groups;
    uint32_t words = 1;
    words += StreamBitCount(g.elementMask) * (3 + 2 + 2);
    words += StreamBitCount(g.bufferMask) * (2 + 2 + 3);
    words += StreamBitCount(g.streamMask2) * 2 + StreamBitCount(g.streamMask3) * 3;
    if (g.streamFlags & kGlHwStreamIndexBuffer)
        words += 4;
    if (g.streamFlags & kGlHwStreamIndexFormat)
        words += 3;
    return words;
}

void __glHwEmitVertexStreams(__GlHwContext *hw)
{
    __GlHwStateGroups &g = hw->state.groups;
    const __GlHwVertexStreams &s = hw->vertexStreams;
    for (uint32_t e = 0; e < kGlHwVertexElements; ++e) {
        if (!(g.elementMask >> e & 1))
            continue;
        // The element pair register: format, its bit 11 (the element is
        // fetched) and the swizzle, in the half of its element.
        // A format code of 0 leaves the element unfetched.
        const uint32_t f = s.elementFormat[e];
        const uint32_t code = (f >> 16) & 0x7F;
        // Element 3 with format code 0x22 and swizzle 5 gives 0x22 | 0x800 | 0x5000 = 0x5822,
        // shifted to the upper half of register 9. The mask 0xF87F covers just these fields, so
        // the partner element's half stays out of the write.
        const uint32_t half = code | (code ? 1u << 11 : 0) | (f & 0xF) << 12;
        const uint32_t shift = e & 1 ? 16 : 0;
        __glHwPutMasked(g, 23, 8 + e / 2, half << shift, 0xF87Fu << shift);
        __glHwPutPlain(g, 23, 16 + e, &s.elementOffset[e], 1);
        // Step rate 1 (the element is not instanced) under its modifier.
        const uint32_t rate = 1u | uint32_t(s.elementModifier[e]) << 16;
        __glHwPutPlain(g, 23, 32 + e, &rate, 1);
    }
    for (uint32_t b = 0; b < kGlHwVertexStreams; ++b) {
        if (!(g.bufferMask >> b & 1))
            continue;
        // Start and last byte with their references (kinds 14 and 15);
        // without a buffer, or when the command manager takes no
        // reference, the range is empty and the engine reads zeros.
        __SvcAllocation *record = s.bufferBound[b] ? s.bufferRecord[b] : nullptr;
        const uint32_t bytes = s.bufferBytes[b];
        // The value's place, one past the header of the next write. The reference is tried before
        // that write because its outcome decides whether the start is an address or 0.
        uint32_t *at = g.commandWrite + 1;
        bool bound = record && bytes && __glHwReferenceAt(hw, 14, record, b, 0, 0, at);
        uint32_t start = bound ? s.bufferStart[b] : 0;
        __glHwPutPlain(g, 23, 48 + b, &start, 1);
        if (!bound)
            __glHwReferenceAt(hw, 14, nullptr, b, 0, 0, at);
        uint32_t *startAt = at;
        at = g.commandWrite + 1;
        // A refusal here comes after the start was written, so that word is cleared in place and
        // the stream falls back to the empty range. A start of 0x1000 with 0x100 bytes ends at
        // 0x10FF.
        if (bound && !__glHwReferenceAt(hw, 15, record, b, 0, bytes - 1, at)) {
            *startAt = 0; // the start written above names nothing
            bound = false;
        }
        const uint32_t last = bound ? s.bufferStart[b] + (bytes - 1) : 0;
        __glHwPutPlain(g, 23, 88 + b, &last, 1);
        if (!bound)
            __glHwReferenceAt(hw, 15, nullptr, b, 0, 0, at);
        // Stream 5 uses bit 31 of register 82, whose bits 16-27 take its stride below; the masked
        // writes keep the two apart.
        const uint32_t bit = b & 1 ? 1u << 31 : 1u << 15;
        __glHwPutMasked(g, 23, 80 + b / 2, bound ? bit : 0, bit);
    }
    for (uint32_t t = 0; t < kGlHwVertexStreams; ++t) {
        if (g.streamMask2 >> t & 1)
            __glHwPutPlain(g, 23, 64 + t, &s.streamFirst[t], 1);
        if (g.streamMask3 >> t & 1) {
            const uint32_t shift = t & 1 ? 16 : 0;
            __glHwPutMasked(g, 23, 80 + t / 2, (s.streamStride[t] & 0xFFF) << shift, 0xFFFu << shift);
        }
    }
    // The same two-reference sequence as a stream's, with kinds 16 and 17. A size of 0 leaves
    // bound false, so bytes - 1 is not evaluated for it.
    if (g.streamFlags & kGlHwStreamIndexBuffer) {
        __SvcAllocation *record = s.indexBound ? s.indexRecord : nullptr;
        const uint32_t bytes = s.indexBytes;
        uint32_t *at = g.commandWrite + 1;
        bool bound = record && bytes && __glHwReferenceAt(hw, 16, record, 0, 0, 0, at);
        const uint32_t start = bound ? s.indexStart : 0;
        __glHwPutPlain(g, 23, 3, &start, 1);
        if (!bound)
            __glHwReferenceAt(hw, 16, nullptr, 0, 0, 0, at);
        uint32_t *startAt = at;
        at = g.commandWrite + 1;
        if (bound && !__glHwReferenceAt(hw, 17, record, 0, 0, bytes - 1, at)) {
            *startAt = 0;
            bound = false;
        }
        const uint32_t last = bound ? s.indexStart + (bytes - 1) : 0;
        __glHwPutPlain(g, 23, 104, &last, 1);
        if (!bound)
            __glHwReferenceAt(hw, 17, nullptr, 0, 0, 0, at);
    }
    if (g.streamFlags & kGlHwStreamIndexFormat) {
        __glHwPutPlain(g, 23, 0, &s.indexFormat, 1);
        *g.commandWrite++ = kGlHwStreamTerminator;
    }
    *g.commandWrite++ = s.terminator ? s.terminator : kGlHwStreamTerminator;
    // A second call without new marks writes the terminator alone.
    g.elementMask = g.bufferMask = g.streamMask2 = g.streamMask3 = 0;
    g.streamFlags = 0;
}

bool __glHwEmitDrawFence(__GlHwContext *hw, uint32_t value, bool objectAttached)
{
    __GlHwStateGroups &g = hw->state.groups;
    // Only a span opened here is committed here. Inside an open span the three dwords must already
    // fit, and they go out with that span's own commit.
    const bool reserved = !g.commandStart;
    if (reserved && !__glHwReserveCommands(hw, 3))
        return false;
    if (objectAttached)
        WGL_NOT_BUILT("the draw fence's allocation reference (kind 89)");
    uint32_t *w = g.commandWrite;
    w[0] = 0x54000000;
    w[1] = hw->state.family == kGlFamily14 ? 0x29000000 : 0x28008000;
    w[2] = value;
    g.commandWrite = w + 3;
    return reserved ? __glHwCommitCommands(hw) : true;
}
