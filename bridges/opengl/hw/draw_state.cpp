// The vertex streams' emission before a draw (draw_state.h).
#include "hw/draw_state.h"

#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "wgl/wgl.h"

namespace
{

uint32_t StreamBitCount(uint32_t mask)
{
    uint32_t n = 0;
    for (; mask; mask &= mask - 1)
        ++n;
    return n;
}

} // namespace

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
        const uint32_t f = s.elementFormat[e];
        const uint32_t half = ((f >> 16) & 0x7F) | 1u << 11 | (f & 0xF) << 12;
        const uint32_t shift = e & 1 ? 16 : 0;
        __glHwPutMasked(g, 23, 8 + e / 2, half << shift, 0xF87Fu << shift);
        __glHwPutPlain(g, 23, 16 + e, &s.elementOffset[e], 1);
        const uint32_t one = 1;
        __glHwPutPlain(g, 23, 32 + e, &one, 1);
    }
    if (g.bufferMask)
        WGL_NOT_BUILT("the vertex buffers' allocation references (kinds 14 and 15)");
    for (uint32_t b = 0; b < kGlHwVertexStreams; ++b) {
        if (!(g.bufferMask >> b & 1))
            continue;
        // Without a buffer the range is empty: the engine reads zeros.
        const uint32_t start = s.bufferBound[b] ? s.bufferStart[b] : 0;
        const uint32_t last = s.bufferBound[b] ? s.bufferLast[b] : 0;
        __glHwPutPlain(g, 23, 48 + b, &start, 1);
        __glHwPutPlain(g, 23, 88 + b, &last, 1);
        const uint32_t bit = b & 1 ? 1u << 31 : 1u << 15;
        __glHwPutMasked(g, 23, 80 + b / 2, s.bufferBound[b] ? bit : 0, bit);
    }
    for (uint32_t t = 0; t < kGlHwVertexStreams; ++t) {
        if (g.streamMask2 >> t & 1)
            __glHwPutPlain(g, 23, 64 + t, &s.streamFirst[t], 1);
        if (g.streamMask3 >> t & 1) {
            const uint32_t shift = t & 1 ? 16 : 0;
            __glHwPutMasked(g, 23, 80 + t / 2, (s.streamStride[t] & 0xFFF) << shift, 0xFFFu << shift);
        }
    }
    if (g.streamFlags & kGlHwStreamIndexBuffer) {
        if (s.indexBound)
            WGL_NOT_BUILT("the index buffer's allocation references (kinds 16 and 17)");
        const uint32_t start = s.indexBound ? s.indexStart : 0, last = s.indexBound ? s.indexLast : 0;
        __glHwPutPlain(g, 23, 3, &start, 1);
        __glHwPutPlain(g, 23, 104, &last, 1);
    }
    if (g.streamFlags & kGlHwStreamIndexFormat) {
        __glHwPutPlain(g, 23, 0, &s.indexFormat, 1);
        *g.commandWrite++ = kGlHwStreamTerminator;
    }
    *g.commandWrite++ = s.terminator ? s.terminator : kGlHwStreamTerminator;
    g.elementMask = g.bufferMask = g.streamMask2 = g.streamMask3 = 0;
    g.streamFlags = 0;
}

bool __glHwEmitDrawFence(__GlHwContext *hw, uint32_t value, bool objectAttached)
{
    __GlHwStateGroups &g = hw->state.groups;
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
