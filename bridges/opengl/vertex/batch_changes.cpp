// What the per-vertex common path leaves out of line: completing a vertex's
// missing attributes, laying out a new format at a primitive's first
// vertex, re-laying out an open primitive for an added attribute or at full
// width, and the full-batch flush that draws what is complete while the
// open primitive continues in a fresh batch with the vertices it needs.
#include <cstring>

#include "context/context.h"
#include "context/draw_validate.h"
#include "vertex/batch.h"
#include "wgl/wgl.h"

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

inline void PointAt(const __GlVertexBatch *b, __GlStreamDescriptor &d, uint32_t count)
{
    d.count = count;
    d.write = count ? SlotVertex(b, d, count - 1) : BeforeFirst(b, d.base);
}

// The stored form of a code from the current values (a packed colour from
// the current colour, each channel clamped first).
void CurrentValue(const __GlVertexBatch *b, uint32_t code, float *out)
{
    const uint32_t slot = kGlCodeSlot[code];
    if (code == kGlCodeColorPacked) {
        uint8_t rgba[4];
        for (uint32_t i = 0; i < 4; i++)
            rgba[i] = __glPackColorChannel(b->current[3][i]);
        std::memcpy(out, rgba, 4);
        return;
    }
    std::memcpy(out, b->current[slot], kGlCodeComponents[code] * sizeof(float));
}

// A stored value at its slot's full width: a packed colour through the
// byte-to-float table, narrower values over (0, 0, 0, 1).
void WidenValue(uint32_t code, const float *from, float *to)
{
    const uint32_t slot = kGlCodeSlot[code];
    const uint32_t full = kGlSlotFullComponents[slot];
    if (code == kGlCodeColorPacked) {
        uint8_t rgba[4];
        std::memcpy(rgba, from, 4);
        for (uint32_t i = 0; i < 4; i++)
            to[i] = __glUByteToFloat[rgba[i]];
        return;
    }
    static const float kUnit[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (full == 4)
        std::memcpy(to, kUnit, sizeof kUnit);
    std::memcpy(to, from, kGlCodeComponents[code] * sizeof(float));
}

// The one code of each slot in a code set.
uint32_t CodeOfSlot(uint64_t codes, uint32_t slot)
{
    const uint64_t c = codes & kGlSlotCodeMask[slot];
    return c ? uint32_t(__builtin_ctzll(c)) : 0xFF;
}

uint32_t SlotsOf(uint64_t codes)
{
    uint32_t mask = 0;
    for (; codes; codes &= codes - 1)
        mask |= 1u << kGlCodeSlot[__builtin_ctzll(codes)];
    return mask;
}

// Lays out the attributes given for the primitive's first vertex in slot
// order at the write pointer, then the position after them.
void LayOutFirstVertex(__GlContext *gc, __GlVertexBatch *b, uint32_t positionCode, const float *position)
{
    float gathered[32 * 4];
    uint32_t slots[32];
    uint32_t codes[32];
    uint32_t n = 0, floats = 0;
    for (uint32_t s = 1; s < 32; s++) {
        const uint32_t code = CodeOfSlot(b->vertexCodes, s);
        if (code == 0xFF || code == kGlCodeEdgeFlag)
            continue;
        const uint32_t k = kGlCodeComponents[code];
        const float *from = (b->primitiveFormat & (1ull << code)) ? b->streams[s].write : b->given[s];
        std::memcpy(gathered + floats, from, k * sizeof(float));
        slots[n] = s;
        codes[n++] = code;
        floats += k;
    }
    const uint8_t edgeFlag = b->streams[6].count ? b->edgeFlags[b->streams[6].count - 1] : 1;
    if (b->streams[0].count)
        __glImmRestartBatch(gc);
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

// One vertex's value of a slot that did not give it: the previous vertex's,
// or the current value for the stream's first.
void FillSlot(__GlVertexBatch *b, uint32_t slot, uint32_t code)
{
    __GlStreamDescriptor &d = b->streams[slot];
    float *to = SlotVertex(b, d, d.count);
    if (d.count)
        std::memcpy(to, SlotVertex(b, d, d.count - 1), d.components * sizeof(float));
    else if (b->widened)
        std::memcpy(to, b->current[slot], d.components * sizeof(float));
    else
        CurrentValue(b, code, to);
    d.write = to;
    d.count++;
}

void FillEdgeFlags(__GlVertexBatch *b, uint32_t upTo)
{
    __GlStreamDescriptor &e = b->streams[6];
    for (; e.count <= upTo && e.count < kGlBatchEdgeFlagBytes; e.count++)
        b->edgeFlags[e.count] = e.count ? b->edgeFlags[e.count - 1] : uint8_t(b->current[6][0]);
}

// The vertices a re-layout keeps: the open primitive's, from `first`, and
// the vertex being built after them (only its given fields are read).
struct Kept {
    float *block;
    uint8_t *flags;
    uint32_t vertices, stride, flagCount;
    uint64_t format, vertexCodes, signature;
    __GlStreamDescriptor streams[32];
};

// Ends the batch before `first`: the finished part is drawn (through the
// partial draw while a partially drawn batch is open) and a plain batch
// begins; the primitive's format and signature stay for the caller.
void EndBefore(__GlContext *gc, uint32_t first, bool partial)
{
    __GlVertexBatch *b = &gc->batch;
    b->batchCodes = b->primitiveFormat;
    __glImmComputeAttribSlots(gc);
    b->streams[0].count = first;
    for (uint32_t s = 1; s < 32; s++)
        if (s != 6 && (b->slotMask & (1u << s)) && b->streams[s].count > first)
            PointAt(b, b->streams[s], first);
    if (b->streams[6].count > first)
        b->streams[6].count = first;
    if (partial)
        __glDrawPartialBatch(gc, false);
    else if (first)
        __glImmDrawBatch(gc);
    __glImmCurrentFromLastVertex(gc);
    __glImmBeginBatch(gc, 0);
}

// The temporary block failed: what was complete is drawn, the open
// primitive dropped; the primitive stays open with no vertex.
void DropOpenPrimitive(__GlContext *gc)
{
    __GlVertexBatch *b = &gc->batch;
    EndBefore(gc, b->primitiveFirst, false);
    b->primitiveFormat = b->vertexCodes = 0;
    b->widened = 0;
    __glSetError(GL_OUT_OF_MEMORY);
}

// A full-batch flush while a vertex is being built: its given fields go
// along to the carried vertices' end.
void FlushKeepingVertex(__GlContext *gc)
{
    __GlVertexBatch *b = &gc->batch;
    float vertex[128];
    const uint32_t stride = b->stride;
    std::memcpy(vertex, b->vertexData + b->streams[0].count * stride, stride * sizeof(float));
    const uint64_t codes = b->vertexCodes;
    b->vertexCodes = 0;
    __glImmFlushFullBatch(gc);
    const uint32_t count = b->streams[0].count;
    std::memcpy(b->vertexData + count * stride, vertex, stride * sizeof(float));
    for (uint32_t s = 1; s < 32; s++) {
        if (s == 6 || !(b->slotMask & (1u << s)) || !(codes & kGlSlotCodeMask[s]))
            continue;
        PointAt(b, b->streams[s], count + 1);
    }
    b->vertexCodes = codes;
}

// Saves the open primitive (from `first`) and the vertex being built into a
// temporary block; false when the block cannot be had.
bool Keep(__GlContext *gc, uint32_t first, Kept *k)
{
    __GlVertexBatch *b = &gc->batch;
    k->vertices = b->streams[0].count - first;
    k->stride = b->stride;
    k->format = b->primitiveFormat;
    k->vertexCodes = b->vertexCodes;
    k->signature = b->signature;
    std::memcpy(k->streams, b->streams, sizeof k->streams);
    const uint32_t floats = (k->vertices + 1) * k->stride;
    k->block = static_cast<float *>(gc->os.allocate(gc, floats * sizeof(float) + k->vertices + 1));
    if (!k->block)
        return false;
    k->flags = reinterpret_cast<uint8_t *>(k->block + floats);
    std::memcpy(k->block, b->vertexData + first * k->stride, floats * sizeof(float));
    const uint32_t flagsFrom = first < b->streams[6].count ? first : b->streams[6].count;
    const uint32_t flags = b->streams[6].count - flagsFrom;
    const uint32_t copied = flags < k->vertices + 1 ? flags : k->vertices + 1;
    std::memcpy(k->flags, b->edgeFlags + flagsFrom, copied);
    // Complete vertices without a flag of their own took the current one
    // (a different flag would have widened the primitive already).
    for (uint32_t i = copied; i < k->vertices; i++)
        k->flags[i] = uint8_t(b->current[6][0]);
    k->flagCount = copied > k->vertices ? copied : k->vertices;
    return true;
}

// Where a kept vertex's field of a slot lies in the block.
inline const float *KeptField(const Kept &k, uint32_t i, uint32_t slot)
{
    return k.block + i * k.stride + k.streams[slot].offset;
}

// The re-laid-out primitive's common end: its vertices from the buffer's
// start, the position at its last vertex, the edge flags moved along.
void Settle(__GlContext *gc, const Kept &k)
{
    __GlVertexBatch *b = &gc->batch;
    const uint32_t v = k.vertices;
    PointAt(b, b->streams[0], v);
    if (b->slotMask & (1u << 6)) {
        std::memcpy(b->edgeFlags, k.flags, k.flagCount);
        b->streams[6].count = k.flagCount;
    }
    b->primitiveFirst = 0;
    b->primitiveStart = b->vertexBuffer;
    b->write = b->vertexBuffer + v * b->stride;
    b->cacheThisBatch = 0;
    gc->beginState = kGlInBegin;
    gc->os.free(gc, k.block);
}

// Makes room for the open primitive at a new stride (and the next vertex):
// a full-batch flush first when it would not fit.
void MakeRoom(__GlContext *gc, uint32_t stride)
{
    __GlVertexBatch *b = &gc->batch;
    const uint32_t v = b->streams[0].count - b->primitiveFirst;
    if ((v + 2) * stride * sizeof(float) > kGlBatchWriteLimit)
        FlushKeepingVertex(gc);
}

bool AddAttrib(__GlContext *gc, uint32_t code, bool partial)
{
    __GlVertexBatch *b = &gc->batch;
    const uint32_t slot = kGlCodeSlot[code];
    const uint32_t components = kGlCodeComponents[code];
    if (!partial)
        MakeRoom(gc, b->stride + components);
    const uint32_t first = partial ? b->streams[0].count - 1 : b->primitiveFirst;
    Kept k;
    if (!Keep(gc, first, &k)) {
        DropOpenPrimitive(gc);
        return false;
    }
    EndBefore(gc, first, partial);
    const uint32_t v = k.vertices;
    const uint32_t stride = k.stride + components;
    b->stride = stride;
    b->signature = k.signature << 6 | code;
    b->primitiveFormat = b->batchCodes = k.format | 1ull << code;
    __glImmComputeAttribSlots(gc);
    for (uint32_t s = 0; s < 32; s++) {
        if (s == 6 || !(b->slotMask & (1u << s)) || s == slot)
            continue;
        __GlStreamDescriptor &d = b->streams[s];
        d = k.streams[s];
        d.base = b->vertexBuffer + d.offset;
        PointAt(b, d, v + ((k.vertexCodes & kGlSlotCodeMask[s]) ? 1 : 0));
    }
    __GlStreamDescriptor &added = b->streams[slot];
    added.offset = k.stride;
    added.components = components;
    added.base = b->vertexBuffer + added.offset;
    float value[4];
    CurrentValue(b, code, value);
    for (uint32_t i = 0; i <= v; i++) {
        float *to = b->vertexBuffer + i * stride;
        std::memcpy(to, k.block + i * k.stride, k.stride * sizeof(float));
        std::memcpy(to + k.stride, value, components * sizeof(float));
    }
    PointAt(b, added, v);
    Settle(gc, k);
    return true;
}

bool Widen(__GlContext *gc, bool partial)
{
    __GlVertexBatch *b = &gc->batch;
    const uint32_t slots = (b->modeInputMask | SlotsOf(b->primitiveFormat | b->vertexCodes)) & ~0x82u;
    uint32_t stride = 0;
    for (uint32_t s = 0; s < 32; s++)
        if (slots & (1u << s))
            stride += kGlSlotFullComponents[s];
    if (!partial)
        MakeRoom(gc, stride);
    const uint32_t first = partial ? b->streams[0].count - 1 : b->primitiveFirst;
    Kept k;
    if (!Keep(gc, first, &k)) {
        DropOpenPrimitive(gc);
        return false;
    }
    EndBefore(gc, first, partial);
    const uint32_t v = k.vertices;
    b->stride = stride;
    b->widened = 1;
    b->widenedSlots = slots;
    b->primitiveFormat = 0;
    b->signature = 0;
    b->batchCodes = 0;
    uint32_t offset = 0;
    for (uint32_t s = 0; s < 32; s++) {
        if (!(slots & (1u << s)) || s == 6)
            continue;
        __GlStreamDescriptor &d = b->streams[s];
        d.offset = offset;
        d.components = kGlSlotFullComponents[s];
        d.base = b->vertexBuffer + offset;
        offset += d.components;
        b->signature = b->signature << 6 | kGlSlotFullCode[s];
        b->batchCodes |= 1ull << kGlSlotFullCode[s];
        PointAt(b, d, 0);
    }
    if (slots & (1u << 6))
        b->batchCodes |= 1ull << kGlCodeEdgeFlag;
    __glImmComputeAttribSlots(gc);
    // The kept fields, each at full width; the vertex being built keeps the
    // fields it was given.
    b->vertexCodes = 0;
    for (uint32_t s = 0; s < 32; s++) {
        const uint32_t code = CodeOfSlot(k.format, s);
        if (s == 6 || code == 0xFF || !(slots & (1u << s)))
            continue;
        __GlStreamDescriptor &d = b->streams[s];
        for (uint32_t i = 0; i < v; i++)
            WidenValue(code, KeptField(k, i, s), SlotVertex(b, d, i));
        uint32_t count = v;
        if (s && (k.vertexCodes & (1ull << code))) {
            WidenValue(code, KeptField(k, v, s), SlotVertex(b, d, v));
            b->vertexCodes |= 1ull << kGlSlotFullCode[s];
            count++;
        }
        PointAt(b, d, count);
    }
    b->streams[0].count = v;
    __glImmFillAllMissingAttribs(gc);
    Settle(gc, k);
    return true;
}

} // namespace gl_batch_changes

using namespace gl_batch_changes;

void __glImmFillMissingAttribs(__GlContext *gc)
{
    __GlVertexBatch *b = &gc->batch;
    const uint32_t vertex = b->streams[0].count;
    if (b->widened) {
        for (uint32_t s = 1; s < 32; s++) {
            if (!(b->widenedSlots & (1u << s)))
                continue;
            if (s == 6)
                FillEdgeFlags(b, vertex);
            else if (b->streams[s].count <= vertex)
                FillSlot(b, s, kGlSlotFullCode[s]);
        }
        return;
    }
    for (uint64_t c = b->primitiveFormat & ~b->vertexCodes & ~7ull; c; c &= c - 1) {
        const uint32_t code = uint32_t(__builtin_ctzll(c));
        if (code == kGlCodeEdgeFlag)
            FillEdgeFlags(b, vertex);
        else if (b->streams[kGlCodeSlot[code]].count <= vertex)
            FillSlot(b, kGlCodeSlot[code], code);
    }
}

void __glImmFillAllMissingAttribs(__GlContext *gc)
{
    __GlVertexBatch *b = &gc->batch;
    const uint32_t vertices = b->streams[0].count;
    if (!vertices)
        return;
    const uint32_t slots = b->widened ? b->widenedSlots : SlotsOf(b->primitiveFormat);
    for (uint32_t s = 1; s < 32; s++) {
        if (!(slots & (1u << s)))
            continue;
        if (s == 6) {
            FillEdgeFlags(b, vertices - 1);
            continue;
        }
        const uint32_t code = b->widened ? kGlSlotFullCode[s] : CodeOfSlot(b->primitiveFormat, s);
        while (b->streams[s].count < vertices)
            FillSlot(b, s, code);
    }
}

void __glImmRestartBatch(__GlContext *gc)
{
    __GlVertexBatch *b = &gc->batch;
    // The open primitive's records go along to the new batch.
    __GlCallRecord kept[32];
    const uint32_t keptCount = __glImmRecordsBeforeRestart(gc, kept, 32);
    __glImmComputeAttribSlots(gc);
    if (b->streams[0].count)
        __glImmDrawBatch(gc);
    __glImmCurrentFromLastVertex(gc);
    __glImmBeginBatch(gc, 0);
    __glImmRecordsAfterRestart(gc, kept, keptCount);
}

void __glImmHeldToCurrent(__GlContext *gc, uint64_t codes)
{
    __GlVertexBatch *b = &gc->batch;
    for (codes &= ~7ull; codes; codes &= codes - 1) {
        const uint32_t code = uint32_t(__builtin_ctzll(codes));
        if (code == kGlCodeEdgeFlag)
            continue;
        const uint32_t slot = kGlCodeSlot[code];
        float full[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        WidenValue(code, b->given[slot], full);
        if (slot == 3) {
            if (kGlCodeComponents[code] == 3)
                full[3] = 1.0f;
            __glImmSetCurrentColor(gc, full);
            __glImmColorMaterialFromCurrent(gc);
        } else {
            std::memcpy(b->current[slot], full, sizeof full);
            if (kGlSlotFullComponents[slot] < 4)
                b->current[slot][3] = 1.0f;
        }
    }
}

bool __glImmAddBatchAttrib(__GlContext *gc, uint32_t code)
{
    if (__glImmPartialBatchOpen(gc))
        return __glImmAddPartialBatchAttrib(gc, code);
    return AddAttrib(gc, code, false);
}

bool __glImmWidenBatchFormat(__GlContext *gc)
{
    if (__glImmPartialBatchOpen(gc))
        return __glImmWidenPartialBatch(gc);
    return Widen(gc, false);
}

// A partially drawn batch is open while the current table's glEnd is the
// partial draw's.
bool __glImmPartialBatchOpen(const __GlContext *gc)
{
    const __GlProc *entries = __glCurrentDispatch(const_cast<__GlContext *>(gc));
    return entries[kGlSlotEnd] == reinterpret_cast<__GlProc>(reinterpret_cast<void *>(&__glEndPartialBatch));
}

void __glImmFlushPartialBatch(__GlContext *gc)
{
    __GlVertexBatch *b = &gc->batch;
    const uint64_t signature = b->signature, format = b->primitiveFormat;
    __glDrawPartialBatch(gc, false);
    __glImmBeginBatch(gc, 0);
    b->signature = signature;
    b->primitiveFormat = format;
    for (uint32_t s = 0; s < 32; s++) {
        if (s == 6 || !(b->slotMask & (1u << s)))
            continue;
        b->streams[s].base = b->vertexBuffer + b->streams[s].offset;
        PointAt(b, b->streams[s], 0);
    }
}

bool __glImmAddPartialBatchAttrib(__GlContext *gc, uint32_t code)
{
    return AddAttrib(gc, code, true);
}

bool __glImmWidenPartialBatch(__GlContext *gc)
{
    return Widen(gc, true);
}

void __glImmAttribSlow(__GlContext *gc, __GlVertexBatch *b, uint32_t code, const float *stored,
                       const float *full)
{
    if (code == kGlCodeEdgeFlag || code <= kGlCodePosition4)
        return;
    const uint32_t slot = kGlCodeSlot[code];
    const uint64_t slotCodes = kGlSlotCodeMask[slot];
    if (!(b->inputMask & (1u << slot))) {
        // Not read by the vertex processing: it only becomes current.
        if (slot == 3) {
            __glImmSetCurrentColor(gc, full);
            __glImmColorMaterialFromCurrent(gc);
        } else {
            const uint32_t k = kGlSlotFullComponents[slot];
            std::memcpy(b->current[slot], full, k * sizeof(float));
            if (k < 4)
                b->current[slot][3] = 1.0f;
        }
        return;
    }
    __GlStreamDescriptor &d = b->streams[slot];
    if (!b->widened) {
        if (b->streams[0].count == b->primitiveFirst) {
            // A primitive's first vertex: held until the vertex lays out its
            // format (another form of the slot given before is replaced).
            // Another form of a slot the layout has ends the batch now, so
            // that the rest of the vertex is held as well and the last form
            // given wins.
            if (b->primitiveFormat & slotCodes) {
                for (uint64_t c = b->vertexCodes & b->primitiveFormat & ~7ull; c; c &= c - 1) {
                    const uint32_t held = uint32_t(__builtin_ctzll(c));
                    if (held != kGlCodeEdgeFlag)
                        std::memcpy(b->given[kGlCodeSlot[held]], b->streams[kGlCodeSlot[held]].write,
                                    kGlCodeComponents[held] * sizeof(float));
                }
                if (b->streams[0].count)
                    __glImmRestartBatch(gc);
                b->primitiveFormat = 0;
            }
            b->vertexCodes &= ~slotCodes;
            std::memcpy(b->given[slot], stored, kGlCodeComponents[code] * sizeof(float));
            b->vertexCodes |= 1ull << code;
            return;
        }
        if (b->primitiveFormat && !(b->primitiveFormat & slotCodes)) {
            // Three float channels join an open primitive whose current
            // alpha is not 1.0 as four, so its earlier vertices keep it.
            if (code == kGlCodeColor3 && b->current[3][3] != 1.0f) {
                code = kGlCodeColor4;
                stored = full;
            }
            if (!__glImmAddBatchAttrib(gc, code))
                return;
            d.write += b->stride;
            d.count++;
            std::memcpy(d.write, stored, kGlCodeComponents[code] * sizeof(float));
            b->vertexCodes |= 1ull << code;
            return;
        }
        if (!b->primitiveFormat &&
            std::memcmp(full, b->current[slot], kGlSlotFullComponents[slot] * sizeof(float)) == 0)
            return;
        if (!__glImmWidenBatchFormat(gc))
            return;
    }
    if (!(b->widenedSlots & (1u << slot)))
        return;
    if (!(b->vertexCodes & slotCodes)) {
        d.write = SlotVertex(b, d, d.count);
        d.count++;
    }
    std::memcpy(d.write, full, d.components * sizeof(float));
    b->vertexCodes = (b->vertexCodes & ~slotCodes) | 1ull << kGlSlotFullCode[slot];
}

bool __glImmVertexSlow(__GlContext *gc, __GlVertexBatch *b, uint32_t code, const float *v)
{
    if (!b->widened) {
        const bool fits = !(b->vertexCodes & ~b->primitiveFormat);
        if (fits && !(gc->pendingFlags & (kGlPendingNormal | kGlPendingColor))) {
            __glImmFillMissingAttribs(gc);
            float *w = b->streams[0].write += b->stride;
            std::memcpy(w, v, (code + 2) * sizeof(float));
            return true;
        }
        if (b->streams[0].count == b->primitiveFirst) {
            LayOutFirstVertex(gc, b, code, v);
            return true;
        }
        // Another position form (or a pending value) inside an open
        // primitive: every slot at its full width.
        if (!__glImmWidenBatchFormat(gc))
            return false;
    }
    b->vertexCodes = (b->vertexCodes & ~7ull) | 1ull << kGlCodePosition4;
    if (b->vertexCodes != b->batchCodes)
        __glImmFillMissingAttribs(gc);
    __GlStreamDescriptor &p = b->streams[0];
    p.write = SlotVertex(b, p, p.count);
    std::memcpy(p.write, v, 4 * sizeof(float));
    return true;
}

void __glImmFlushFullBatch(__GlContext *gc)
{
    __GlVertexBatch *b = &gc->batch;
    if (__glImmPartialBatchOpen(gc)) {
        __glImmFlushPartialBatch(gc);
        return;
    }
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
        if (n <= 3) {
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
    const uint32_t slots = b->slotMask;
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
    b->slotMask = slots;
    for (uint32_t s = 0; s < 32; s++) {
        if (!(slots & (1u << s)))
            continue;
        __GlStreamDescriptor &d = b->streams[s];
        if (s == 6) {
            d.count = carriedCount;
            continue;
        }
        d.base = buffer + d.offset;
        PointAt(b, d, carriedCount);
    }
    b->signature = signature;
    if (!b->widened)
        b->primitiveFormat = b->batchCodes;
    b->primitiveFirst = 0;
}
