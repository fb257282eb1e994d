// What the per-vertex common path leaves out of line: completing a vertex's
// missing attributes, laying out a new format at a primitive's first
// vertex, and the full-batch flush that draws what is complete while the
// open primitive continues in a fresh batch with the vertices it needs.
#include <cstring>

#include "context/context.h"
#include "vertex/batch.h"

namespace gl_batch_changes
{

// Where vertex i of a slot's stream lies (i may be the slot's next vertex).
inline float *SlotVertex(const __GlVertexBatch *b, const __GlStreamDescriptor &d, uint32_t i)
{
    return reinterpret_cast<float *>(reinterpret_cast<uintptr_t>(d.base) +
                                     uintptr_t(i) * b->stride * sizeof(float));
}

// A slot's write pointer before its first vertex (the common path advances
// it by the stride before it stores).
inline float *BeforeFirst(const __GlVertexBatch *b, float *base)
{
    return reinterpret_cast<float *>(reinterpret_cast<uintptr_t>(base) -
                                     uintptr_t(b->stride) * sizeof(float));
}

void CurrentValue(const __GlVertexBatch *b, uint32_t code, float *out)
{
    const uint32_t slot = kGlCodeSlot[code];
    if (code == kGlCodeColorPacked) {
        uint8_t rgba[4];
        for (uint32_t i = 0; i < 4; i++)
            rgba[i] = uint8_t(b->current[3][i] * 255.0f + 0.5f);
        std::memcpy(out, rgba, 4);
        return;
    }
    std::memcpy(out, b->current[slot], kGlCodeComponents[code] * sizeof(float));
}

// Lays out the attributes given for the primitive's first vertex in slot
// order at the write pointer, then the position after them.
void LayOutFirstVertex(__GlContext *gc, __GlVertexBatch *b, uint32_t positionCode, const float *position)
{
    float gathered[32 * 4];
    uint32_t slots[32];
    uint32_t codes[32];
    uint32_t n = 0, floats = 0;
    for (uint32_t s = 1; s < 32; s++)
        for (uint64_t c = b->vertexCodes & ~7ull; c; c &= c - 1) {
            const uint32_t code = uint32_t(__builtin_ctzll(c));
            if (kGlCodeSlot[code] != s || code == kGlCodeEdgeFlag)
                continue;
            const uint32_t k = kGlCodeComponents[code];
            std::memcpy(gathered + floats, b->streams[s].write, k * sizeof(float));
            slots[n] = s;
            codes[n++] = code;
            floats += k;
            break;
        }
    const uint8_t edgeFlag = b->streams[6].count ? b->edgeFlags[b->streams[6].count - 1] : 1;
    if (b->streams[0].count) {
        // A new format at the first vertex of a joined primitive: the batch
        // so far is drawn and a plain one begins.
        __glImmComputeAttribSlots(gc);
        __glImmDrawBatch(gc);
        __glImmCurrentFromLastVertex(gc);
        __glImmBeginBatch(gc, 0);
    }
    b->primitiveStart = b->write;
    b->signature = 0;
    float *at = b->write;
    const float *from = gathered;
    for (uint32_t i = 0; i < n; i++) {
        __GlStreamDescriptor &d = b->streams[slots[i]];
        const uint32_t k = kGlCodeComponents[codes[i]];
        d.base = d.write = at;
        d.offset = uint32_t(at - b->primitiveStart);
        d.components = k;
        d.count = 0;
        std::memcpy(at, from, k * sizeof(float));
        at += k;
        from += k;
        b->signature = b->signature << 6 | codes[i];
    }
    __GlStreamDescriptor &p = b->streams[0];
    const uint32_t k = positionCode + 2;
    p.base = p.write = at;
    p.offset = uint32_t(at - b->primitiveStart);
    p.components = k;
    std::memcpy(at, position, k * sizeof(float));
    at += k;
    b->signature = b->signature << 6 | positionCode;
    b->stride = uint32_t(at - b->primitiveStart);
    for (uint32_t i = 0; i < n; i++)
        b->streams[slots[i]].count = p.count + 1;
    if (b->vertexCodes & (1ull << kGlCodeEdgeFlag)) {
        b->edgeFlags[p.count] = edgeFlag;
        b->streams[6].count = p.count + 1;
    }
    b->primitiveFormat = b->vertexCodes;
}

} // namespace gl_batch_changes

using namespace gl_batch_changes;

void __glImmFillMissingAttribs(__GlContext *gc)
{
    __GlVertexBatch *b = &gc->batch;
    const uint32_t vertex = b->streams[0].count;
    for (uint64_t c = b->primitiveFormat & ~b->vertexCodes & ~7ull; c; c &= c - 1) {
        const uint32_t code = uint32_t(__builtin_ctzll(c));
        if (code == kGlCodeEdgeFlag) {
            __GlStreamDescriptor &e = b->streams[6];
            if (e.count <= vertex && e.count < kGlBatchEdgeFlagBytes) {
                b->edgeFlags[e.count] =
                    e.count ? b->edgeFlags[e.count - 1] : uint8_t(b->current[6][0] != 0.0f);
                e.count++;
            }
            continue;
        }
        __GlStreamDescriptor &d = b->streams[kGlCodeSlot[code]];
        if (d.count > vertex)
            continue;
        float *to = SlotVertex(b, d, d.count);
        if (d.count)
            std::memcpy(to, d.write, d.components * sizeof(float));
        else
            CurrentValue(b, code, to);
        d.write = to;
        d.count++;
    }
}

bool __glImmAttribSlow(__GlContext *gc, __GlVertexBatch *b, uint32_t code)
{
    if (code == kGlCodeEdgeFlag || code <= kGlCodePosition4)
        return false;
    if (b->streams[0].count == b->primitiveFirst) {
        b->streams[kGlCodeSlot[code]].write = b->given[kGlCodeSlot[code]];
        return true;
    }
    WGL_NOT_BUILT("__glImmAddBatchAttrib");
    return false;
}

bool __glImmVertexSlow(__GlContext *gc, __GlVertexBatch *b, uint32_t code, const float *v)
{
    if (!(b->vertexCodes & ~b->primitiveFormat)) {
        __glImmFillMissingAttribs(gc);
        float *w = b->streams[0].write += b->stride;
        std::memcpy(w, v, (code + 2) * sizeof(float));
        return true;
    }
    if (b->streams[0].count == b->primitiveFirst) {
        LayOutFirstVertex(gc, b, code, v);
        return true;
    }
    // A new attribute or a wider position inside an open primitive: the
    // re-layout of the open primitive is not built; the vertex is dropped.
    WGL_NOT_BUILT("__glImmWidenBatchFormat");
    return false;
}

void __glImmFlushFullBatch(__GlContext *gc)
{
    __GlVertexBatch *b = &gc->batch;
    const uint64_t signature = b->signature;
    if (!b->widened)
        b->batchCodes = b->primitiveFormat;
    __glImmComputeAttribSlots(gc);

    const uint32_t first = b->primitiveFirst;
    const uint32_t n = b->streams[0].count - first;
    const uint32_t mode = b->currentMode;
    uint32_t carried[3];
    uint32_t carriedCount = 0, drawn = n;
    auto carryLast = [&](uint32_t k) {
        for (uint32_t i = 0; i < k; i++)
            carried[i] = first + n - k + i;
        carriedCount = k;
    };
    switch (mode) {
    case kGlModeLines:
        carryLast(n % 2);
        drawn = n - carriedCount;
        break;
    case kGlModeLineStrip:
        if (n >= 1)
            carryLast(1);
        drawn = n == 1 ? 0 : n;
        break;
    case kGlModeLineLoop:
        // The loop keeps its first vertex so that it closes where it began.
        if (n >= 2) {
            carried[0] = first;
            carried[1] = first + n - 1;
            carriedCount = 2;
        } else if (n == 1) {
            carryLast(1);
            drawn = 0;
        }
        break;
    case kGlModeTriangles:
        carryLast(n % 3);
        drawn = n - carriedCount;
        break;
    case kGlModeTriangleStrip:
    case kGlModeQuadStrip:
        if (n <= (mode == kGlModeQuadStrip ? 3u : 3u)) {
            carryLast(n);
            drawn = 0;
        } else {
            carryLast(2 + n % 2);
            drawn = n - n % 2;
        }
        break;
    case kGlModeTriangleFan:
    case kGlModePolygon:
        if (n < 2) {
            carryLast(n);
            drawn = 0;
        } else {
            carried[0] = first;
            carried[1] = first + n - 1;
            carriedCount = 2;
        }
        break;
    case kGlModeQuads:
        carryLast(n % 4);
        drawn = n - carriedCount;
        break;
    default:
        break;
    }

    b->streams[0].count = first + drawn;
    b->carriedCount = carriedCount;
    b->notDrawn = n - drawn;
    if (mode == kGlModeLineLoop && carriedCount == 2) {
        // Both parts of a loop cut by the flush are drawn as indexed lines:
        // this part without its closing segment.
        b->convertAtEnd = 1;
        b->currentMode = kGlModeLineStrip;
        b->primitiveFirst = first + b->loopCarried;
        if (drawn >= 2)
            __glImmIndexPrimitives(gc);
        b->primitiveFirst = first;
        b->currentMode = mode;
        if (b->batchMode == kGlModeLineLoop)
            b->batchMode = kGlModeLineStrip;
    } else if (b->convertAtEnd && drawn >= kGlModeMinimum[mode]) {
        __glImmIndexPrimitives(gc);
    }
    if (b->streams[0].count)
        __glImmDrawBatch(gc);
    __glImmCurrentFromLastVertex(gc);

    // The carried vertices, whole, to the buffer's start (each moves down or
    // stays: the indices ascend).
    const uint32_t stride = b->stride;
    uint8_t flags[3] = {1, 1, 1};
    for (uint32_t i = 0; i < carriedCount; i++)
        if (b->edgeFlags && carried[i] < kGlBatchEdgeFlagBytes)
            flags[i] = b->edgeFlags[carried[i]];
    __glImmBeginBatch(gc, 0);
    float *const buffer = b->vertexBuffer;
    for (uint32_t i = 0; i < carriedCount; i++) {
        std::memmove(buffer + i * stride, buffer + carried[i] * stride, stride * sizeof(float));
        b->edgeFlags[i] = flags[i];
        b->carried[i] = carried[i];
    }
    b->carriedCount = carriedCount;
    b->notDrawn = n - drawn;
    b->carriedMode = mode;
    b->loopCarried = mode == kGlModeLineLoop && carriedCount == 2;
    b->primitiveStart = buffer;
    b->write = buffer + carriedCount * stride;
    for (uint64_t c = b->batchCodes; c; c &= c - 1) {
        const uint32_t code = uint32_t(__builtin_ctzll(c));
        const uint32_t slot = kGlCodeSlot[code];
        __GlStreamDescriptor &d = b->streams[slot];
        if (slot == 6) {
            d.count = carriedCount;
            continue;
        }
        d.base = buffer + d.offset;
        d.write = carriedCount ? SlotVertex(b, d, carriedCount - 1) : BeforeFirst(b, d.base);
        d.count = carriedCount;
    }
    b->streams[0].count = carriedCount;
    b->signature = signature;
    if (!b->widened)
        b->primitiveFormat = b->batchCodes;
    b->primitiveFirst = 0;
}
