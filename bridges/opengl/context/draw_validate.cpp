// Pre-draw validation: each draw entry brings framebuffer, drawable and GL
// state up to date, fills the draw-stream descriptor and runs the common
// tail (the draw's checks, the skip set, the path's validation, the emitter
// in force and the path's completion). The descriptor holds 16 streams of 16
// attributes: a batch of more than 16 attributes takes several streams over
// its one vertex buffer; an array draw that would need more is skipped
// (logged once) rather than written past the records.
#include "context/draw_validate.h"

#include <cstring>

#include "context/context.h"
#include "context/entries.h"
#include "context/validate.h"
#include "hw/buffer_resources.h"
#include "vertex/buffer_objects.h"

namespace gl_draw
{

constexpr uint32_t kGlPoints = 0;
constexpr uint32_t kGlByte = 0x1400, kGlUnsignedByte = 0x1401, kGlShort = 0x1402, kGlUnsignedShort = 0x1403,
                   kGlInt = 0x1404, kGlUnsignedInt = 0x1405, kGlFloat = 0x1406, kGlDouble = 0x140A,
                   kGlHalfFloat = 0x140B;
constexpr uint32_t kEdgeFlagBit = 1u << 6;
constexpr uint32_t kGenericZeroBit = 1u << 16;

// The skip set: no streams, a stage the hardware cannot run, a display
// change, the drawable unusable, an invalid draw, an incomplete framebuffer.
constexpr uint32_t kSkipStatus = kGlStatusNoStreams | kGlStatusVertexStageSoftware | kGlStatusFragmentStageSoftware |
                                 kGlStatusDisplayChange | kGlStatusDrawableUnusable | kGlStatusGeometryStageSoftware |
                                 kGlStatusDrawInvalid | kGlStatusFramebufferIncomplete;

uint32_t ElementSize(uint32_t type)
{
    switch (type) {
    case kGlByte:
    case kGlUnsignedByte:
        return 1;
    case kGlShort:
    case kGlUnsignedShort:
    case kGlHalfFloat:
        return 2;
    case kGlInt:
    case kGlUnsignedInt:
    case kGlFloat:
        return 4;
    case kGlDouble:
        return 8;
    default:
        return 0;
    }
}

// A buffer object's hardware record and size: none while the object has no
// storage (never given data, given none, or its last upload failed).
const void *BufferResource(const __GlBufferObject *object, uint32_t *size)
{
    *size = 0;
    if (!object || !object->hw || !object->storageValid || object->size <= 0 || !object->hw->resource)
        return nullptr;
    *size = uint32_t(object->size);
    return object->hw;
}

void ValidateFramebuffers(__GlContext *gc)
{
    __glValidateFramebuffers(gc);
}

void CallHw(__GlContext *gc, uint32_t slot, uintptr_t a = 0)
{
    if (__GlHwProc proc = gc->hwProcs.slot[slot])
        proc(gc, a, 0, 0);
}

void NotePrimitive(__GlContext *gc, uint32_t primitive)
{
    if (primitive != gc->draw.lastPrimitive) {
        gc->draw.lastPrimitive = primitive;
        __glMarkDirty(gc->dirty, kGlDirtyPrimitive, kGlPrimPrimitiveType);
    }
}

// Framebuffers, the drawable, the back end's CPU-access hook, then the state.
void BringUpToDate(__GlContext *gc)
{
    ValidateFramebuffers(gc);
    if (gc->draw.drawableChangePosted.load(std::memory_order_acquire))
        __glSyncDrawable(gc);
    CallHw(gc, kGlHwBeforeCpuPixelOp);
    __glRefreshStaleTextureCopies(gc);
    if (gc->dirty.word[kGlDirtySummary])
        __glValidateState(gc);
}

void LogOverflowOnce(__GlContext *gc)
{
    gc->draw.skip = 1;
    if (!gc->draw.overflowLogged) {
        gc->draw.overflowLogged = 1;
        if (gc->os.errorMessage)
            gc->os.errorMessage(gc, "draw skipped: more than 16 vertex streams or attributes per stream");
    }
}

// The common tail of the three entries.
__attribute__((always_inline)) inline void DrawTail(__GlContext *gc, uint32_t primitive)
{
    // Geometry-shader input and transform-feedback checks pass while no
    // GLSL program and no transform feedback can be current.
    if (gc->status & kSkipStatus) {
        // A current program that cannot run refuses the draw.
        if (gc->status & kGlStatusDrawInvalid)
            __glSetError(GL_INVALID_OPERATION);
        gc->status &= ~kGlStatusNoStreams;
        gc->draw.drawsThisFrame++;
        return;
    }
    const uint32_t path = __glDrawPathIndex(gc) ? 1 : 0;
    CallHw(gc, kGlHwDraw + path, primitive);
    if (!gc->draw.skip && gc->procsInForce)
        if (__GlHwProc emitter = gc->procsInForce->slot[kGlHwDrawEmitter])
            emitter(gc, 0, 0, 0);
    CallHw(gc, kGlHwDrawDone + path);
    gc->draw.drawsThisFrame++;
}

// The key of the repeated small-batch path.
bool KeepsRepeatedPath(__GlContext *gc, uint32_t fromCurrent, uint64_t codes, uint32_t vertices)
{
    return gc->draw.keyFromCurrent == fromCurrent && gc->draw.keyAttribCodes == codes && vertices <= 10;
}

// The batch builders' streams from a vertex layout (float offsets and
// component counts per slot): the attributes in offset order, sixteen to a
// stream, every stream over the same vertex buffer with the batch's stride
// and base, so that a widened layout of up to 31 attributes is described
// whole.
static_assert(32 <= kGlDrawStreamCount * kGlStreamAttribCount, "a batch layout fits the descriptor");
void FillBatchStream(__GlContext *gc, uint32_t slotMask, const uint32_t *offsets, const uint32_t *components,
                     uint32_t strideFloats, uintptr_t base, const void *resource)
{
    uint32_t order[32], n = 0;
    for (uint32_t slots = slotMask & ~kEdgeFlagBit; slots;) {
        const uint32_t slot = uint32_t(__builtin_ctz(slots));
        slots &= slots - 1;
        uint32_t at = n++;
        while (at > 0 && offsets[order[at - 1]] > offsets[slot]) {
            order[at] = order[at - 1];
            at--;
        }
        order[at] = slot;
    }
    const uint32_t streams = (n + kGlStreamAttribCount - 1) / kGlStreamAttribCount;
    for (uint32_t k = 0; k < streams; k++) {
        __GlStream &s = gc->draw.streams.streams[k];
        const uint32_t first = k * kGlStreamAttribCount;
        const uint32_t count = n - first < kGlStreamAttribCount ? n - first : kGlStreamAttribCount;
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t slot = order[first + i];
            __GlStreamAttrib &e = s.attribs[i];
            e = __GlStreamAttrib{};
            e.stream = uint8_t(k);
            e.attrib = uint8_t(slot);
            e.offset = offsets[slot] * 4;
            if (slot == 3 && components[slot] == 1) { // a packed colour
                e.components = 4;
                e.type = kGlUnsignedByte;
                e.normalized = 1;
            } else {
                e.components = components[slot];
                e.type = kGlFloat;
            }
        }
        s.attribCount = int32_t(count);
        s.stride = int32_t(strideFloats * 4);
        s.base = base;
        s.resource = resource;
    }
    gc->draw.countRecord.streamCount = streams;
}

} // namespace gl_draw

const uint32_t __glListPrimitiveTable[14] = {0, 1, 1, 1, 4, 4, 4, 7, 4, 4, 10, 11, 12, 13};
const uint32_t __glModeAttribMask[14] = {
    0xFFFFFFBF, 0xFFFFFFBF, 0xFFFFFFBF, 0xFFFFFFBF, 0xFFFFFFFF, 0xFFFFFFBF, 0xFFFFFFBF,
    0xFFFFFFFF, 0xFFFFFFBF, 0xFFFFFFFF, 0xFFFFFFBF, 0xFFFFFFBF, 0xFFFFFFFF, 0xFFFFFFBF,
};

void __glInitDrawState(__GlContext *gc)
{
    __GlDrawState &d = gc->draw;
    d.streams.record = &d.countRecord;
    d.lastPrimitive = 0xFFFFFFFFu;
    // Doubles reach the chip converted.
    d.typeNeedsConversion = 1u << (gl_draw::kGlDouble - gl_draw::kGlByte);
}

namespace gl_draw
{

// The layout from the enabled arrays, in ascending order, each joining the
// first stream it fits (same buffer, same stride, within a stride of the
// stream's last entry) with the entries kept sorted by pointer.
__attribute__((noinline)) void RebuildArrayStreams(__GlContext *gc, const __GlArrayState *s, uint32_t enabled)
{
    __GlDrawState &ds = gc->draw;
    __GlDrawStreams &d = ds.streams;
    ds.layoutValid = 0;
    ds.layoutArrays = nullptr;
    uint32_t streams = 0;
    uintptr_t pointers[kGlDrawStreamCount][kGlStreamAttribCount];
    uint8_t allInBuffers = 1;
    uint32_t todo = enabled & ~kEdgeFlagBit;
    if (enabled & kGenericZeroBit)
        todo &= ~1u;
    while (todo) {
        const uint32_t index = uint32_t(__builtin_ctz(todo));
        todo &= todo - 1;
        const __GlArrayRecord &r = s->arrays[index];
        const uint32_t element = ElementSize(r.type);
        const int32_t stride = r.effectiveStride;
        if (stride == 0) {
            d.fromCurrent |= 1u << index;
            continue;
        }
        if (uint64_t(uint32_t(stride)) < uint64_t(element) * uint32_t(r.size) || stride < 0) {
            ds.skip = 1; // nothing drawn, nothing reported
            return;
        }
        uint32_t size = 0;
        const void *resource = s->buffers[index] ? BufferResource(s->buffers[index], &size) : nullptr;
        if (s->buffers[index] && !resource) {
            // The pointer is an offset into a buffer without storage:
            // nothing to fetch, nothing drawn.
            ds.skip = 1;
            return;
        }
        const uint32_t typeBit = r.type >= kGlByte && r.type - kGlByte < 32 ? 1u << (r.type - kGlByte) : 0;
        if (!resource || !size || (ds.typeNeedsConversion & typeBit))
            allInBuffers = 0;
        if (!size)
            resource = nullptr;
        const uintptr_t pointer = reinterpret_cast<uintptr_t>(r.pointer);
        uint32_t target = streams;
        for (uint32_t i = 0; i < streams; i++) {
            const __GlStream &st = d.streams[i];
            if (st.resource != resource || st.stride != stride)
                continue;
            const uintptr_t last = pointers[i][st.attribCount - 1];
            const uintptr_t gap = last > pointer ? last - pointer : pointer - last;
            if (gap < uintptr_t(stride)) {
                target = i;
                break;
            }
        }
        if (target == streams) {
            if (streams == kGlDrawStreamCount) {
                LogOverflowOnce(gc);
                return;
            }
            __GlStream &st = d.streams[streams++];
            st.attribCount = 0;
            st.stride = stride;
            st.resource = resource;
        }
        __GlStream &st = d.streams[target];
        if (st.attribCount == int32_t(kGlStreamAttribCount)) {
            LogOverflowOnce(gc);
            return;
        }
        // Insert keeping the entries sorted by pointer.
        int32_t at = st.attribCount++;
        while (at > 0 && pointers[target][at - 1] > pointer) {
            pointers[target][at] = pointers[target][at - 1];
            st.attribs[at] = st.attribs[at - 1];
            at--;
        }
        pointers[target][at] = pointer;
        __GlStreamAttrib &e = st.attribs[at];
        e = __GlStreamAttrib{};
        e.stream = uint8_t(target);
        e.attrib = uint8_t(index);
        e.components = uint32_t(r.size);
        e.type = r.type;
        e.normalized = r.normalized;
        st.base = pointers[target][0];
    }
    for (uint32_t i = 0; i < streams; i++) {
        __GlStream &st = d.streams[i];
        for (int32_t k = 0; k < st.attribCount; k++) {
            st.attribs[k].stream = uint8_t(i);
            st.attribs[k].offset =
                uint32_t(st.resource ? pointers[i][k] : pointers[i][k] - pointers[i][0]);
        }
        if (st.resource)
            st.base = 0;
    }
    ds.countRecord.streamCount = streams;
    d.kind = kGlDescArrays;
    d.allInBuffers = allInBuffers;
    ds.layoutArrays = s;
    if (!streams)
        gc->status |= kGlStatusNoStreams;
}

// The streams of the previous array draw for unchanged arrays: each
// stream's buffer taken again from its arrays (a binding may have moved),
// the bases of client streams from their first array. False, with nothing
// to keep, when a stream's arrays no longer share one buffer, an array
// went between a buffer and client memory, or a buffer lost its storage.
bool ReloadArrayStreams(__GlContext *gc, const __GlArrayState *s)
{
    __GlDrawState &ds = gc->draw;
    __GlDrawStreams &d = ds.streams;
    for (uint32_t i = 0; i < ds.countRecord.streamCount; i++) {
        const __GlStream &st = d.streams[i];
        const __GlBufferObject *first = s->buffers[st.attribs[0].attrib];
        if ((first != nullptr) != (st.resource != nullptr))
            return false;
        for (int32_t k = 1; k < st.attribCount; k++)
            if (s->buffers[st.attribs[k].attrib] != first)
                return false;
        uint32_t size = 0;
        if (first && !BufferResource(first, &size))
            return false;
    }
    for (uint32_t i = 0; i < ds.countRecord.streamCount; i++) {
        __GlStream &st = d.streams[i];
        const uint32_t attrib = st.attribs[0].attrib;
        uint32_t size = 0;
        if (const __GlBufferObject *b = s->buffers[attrib]) {
            st.resource = BufferResource(b, &size);
            st.base = 0;
        } else {
            st.base = reinterpret_cast<uintptr_t>(s->arrays[attrib].pointer);
        }
    }
    return true;
}

} // namespace gl_draw

namespace gl_draw
{

__attribute__((always_inline)) inline void SetupArrayStreams(__GlContext *gc)
{
    __GlDrawState &ds = gc->draw;
    __GlDrawStreams &d = ds.streams;
    d.record = &ds.countRecord;
    const __GlArrayState *s = ds.arrays;
    const uint32_t enabled = s ? s->enabledMask : 0;
    d.streamed = enabled & ~kEdgeFlagBit;
    d.fromCurrent = gc->batch.inputMask & ~enabled & ~(1u | kEdgeFlagBit);
    d.edgeFlags = nullptr;
    if (s && (enabled & kEdgeFlagBit) && !s->buffers[6])
        d.edgeFlags = reinterpret_cast<const void *>(s->arrays[6].pointer);
    const __GlArrayDraw &a = ds.arrayDraw;
    uint32_t elementSize = 0;
    d.indexType = a.indexType;
    d.indexed = a.indexCount;
    d.indexResource = a.elementBuffer ? BufferResource(a.elementBuffer, &elementSize) : nullptr;
    if (a.elementBuffer && a.indexCount && !d.indexResource) {
        // Indices at an offset into a buffer without storage.
        ds.skip = 1;
        return;
    }
    d.indexData = a.elementBuffer ? nullptr : a.indices;
    d.indexWord = a.elementBuffer ? 0 : reinterpret_cast<uintptr_t>(a.indices);
    d.attribCodes = 0;
    d.drawWord1 = a.first;
    d.drawWord2 = a.end;
    if (!s) {
        ds.countRecord.streamCount = 0;
        d.kind = kGlDescArrays;
        gc->status |= kGlStatusNoStreams;
        return;
    }
    // Unchanged arrays (as the entry points found them) keep the previous
    // draw's layout when it was built from these arrays; only the buffers
    // and bases are taken again.
    if (ds.layoutValid)
        ds.layoutValid = d.kind == kGlDescArrays && ds.layoutArrays == s && ds.countRecord.streamCount > 0 &&
                         ReloadArrayStreams(gc, s);
    if (!ds.layoutValid)
        RebuildArrayStreams(gc, s, enabled);
}

} // namespace gl_draw

void __glSetupArrayStreams(__GlContext *gc)
{
    gl_draw::SetupArrayStreams(gc);
}

void __glValidateArrayDraw(__GlContext *gc, uint32_t mode)
{
    using namespace gl_draw;
    // The arrays' draw takes the current values a glColor or glNormal
    // outside glBegin/glEnd left pending (no batch end makes them current).
    if (gc->pendingFlags)
        __glCommitCurrentAttribs(gc);
    NotePrimitive(gc, mode);
    BringUpToDate(gc);
    gc->draw.skip = 0;
    SetupArrayStreams(gc);
    if (gc->draw.skip)
        return;
    __glSetDrawPathIndex(gc, 0);
    DrawTail(gc, mode);
}

void __glSetupBatchStreams(__GlContext *gc, const void *vertexSlot, const void *indexSlot)
{
    using namespace gl_draw;
    const __GlVertexBatch &b = gc->batch;
    __GlDrawStreams &d = gc->draw.streams;
    d.record = &gc->draw.countRecord;
    uint32_t offsets[32], components[32];
    for (uint32_t i = 0; i < 32; i++) {
        offsets[i] = b.streams[i].offset;
        components[i] = b.streams[i].components;
    }
    FillBatchStream(gc, b.slotMask, offsets, components, b.stride, reinterpret_cast<uintptr_t>(b.vertexData),
                    vertexSlot);
    d.indexType = kGlUnsignedShort;
    d.indexed = int32_t(b.indexCount);
    d.indexData = b.indexCount ? b.currentIndices : nullptr;
    d.indexResource = b.indexCount ? indexSlot : nullptr;
    d.indexWord = 0;
    d.edgeFlags = (b.slotMask & kEdgeFlagBit) ? b.edgeFlags : nullptr;
    d.attribCodes = b.batchCodes;
    d.streamed = b.slotMask & ~kEdgeFlagBit;
    d.drawWord1 = 0;
    d.drawWord2 = int32_t(b.streams[0].count);
    d.kind = kGlDescImmediate;
    d.allInBuffers = 0;
    d.nonArraySource = 1;
}

void __glValidateImmediateDraw(__GlContext *gc)
{
    using namespace gl_draw;
    const __GlVertexBatch &b = gc->batch;
    __GlDrawState &ds = gc->draw;
    const uint32_t fromCurrent = b.modeInputMask & ~b.slotMask & ~(1u | kEdgeFlagBit);
    const uint32_t mode = b.batchMode <= kGlModeLast ? b.batchMode : kGlPoints;
    const uint32_t primitive = b.indexCount ? __glListPrimitiveTable[mode] : mode;
    ds.listBatchCache = 0;
    if (b.cacheThisBatch)
        __glCacheVertexBatch(gc);
    NotePrimitive(gc, primitive);
    BringUpToDate(gc);
    uint32_t path = __glDrawPathIndex(gc) ? 1 : 0;
    if (path == 1 && !KeepsRepeatedPath(gc, fromCurrent, b.batchCodes, b.streams[0].count))
        path = 0;
    __glSetDrawPathIndex(gc, path);
    ds.skip = 0;
    __glSetupBatchStreams(gc, nullptr, nullptr);
    if (ds.skip)
        return;
    ds.streams.fromCurrent = fromCurrent;
    DrawTail(gc, primitive);
}

bool __glImmediateDrawRefused(__GlContext *gc)
{
    gl_draw::BringUpToDate(gc);
    return (gc->status & kGlStatusDrawInvalid) != 0;
}

void __glSetupListBatchStreams(__GlContext *gc, const __GlListBatch *batch, uint32_t first, uint32_t count,
                               const void *vertexSlot, const void *indexSlot)
{
    using namespace gl_draw;
    __GlDrawStreams &d = gc->draw.streams;
    d.record = &gc->draw.countRecord;
    const uintptr_t base = reinterpret_cast<uintptr_t>(batch->vertices + size_t(first) * batch->stride);
    FillBatchStream(gc, batch->slotMask, batch->offsets, batch->components, batch->stride, vertexSlot ? 0 : base,
                    vertexSlot);
    d.indexType = kGlUnsignedShort;
    d.indexed = int32_t(batch->indexCount);
    d.indexData = batch->indexCount ? batch->indices : nullptr;
    d.indexResource = batch->indexCount ? indexSlot : nullptr;
    d.indexWord = 0;
    d.edgeFlags = (batch->slotMask & kEdgeFlagBit) ? batch->edgeFlags : nullptr;
    d.attribCodes = batch->attribCodes;
    d.streamed = batch->slotMask & ~kEdgeFlagBit;
    d.drawWord1 = 0;
    d.drawWord2 = int32_t(count);
    d.kind = kGlDescListBatch;
    d.allInBuffers = 0;
    d.nonArraySource = 1;
}

void __glValidateListBatchDraw(__GlContext *gc, const __GlListBatch *batch)
{
    using namespace gl_draw;
    if (gc->beginState == kGlBatchLeftOpen)
        __glImmedFlushPending(gc);
    if (gc->pendingFlags)
        __glCommitCurrentAttribs(gc);
    // What the vertex processing reads, as glBegin computes it: a list drawn
    // before any glBegin finds it still to be made.
    if (gc->batch.inputMaskStale) {
        gc->batch.inputMaskStale = 0;
        __glComputeVertexInputMask(gc);
    }
    const uint32_t mode = batch->mode <= kGlModeLast ? batch->mode : kGlPoints;
    const uint32_t attribMask = __glModeAttribMask[mode] & gc->batch.inputMask;
    const bool pointOrLine = mode <= kGlModeLineStrip;
    const bool polygonClass = mode >= kGlModeTriangles && mode <= kGlModePolygon;
    const bool indexed = batch->indexCount && (pointOrLine || (polygonClass && gc->batch.bothFacesFilled));
    const uint32_t primitive = indexed ? __glListPrimitiveTable[mode] : mode;
    NotePrimitive(gc, primitive);
    BringUpToDate(gc);
    const uint32_t fromCurrent = attribMask & ~batch->slotMask & ~(1u | kEdgeFlagBit);
    uint32_t path = __glDrawPathIndex(gc) ? 1 : 0;
    if (path == 1 && !KeepsRepeatedPath(gc, fromCurrent, batch->attribCodes, batch->vertexCount))
        path = 0;
    __glSetDrawPathIndex(gc, path);
    __GlListBatch drawn = *batch;
    // Only what the vertex processing reads is streamed: a list keeps every
    // attribute its calls gave.
    drawn.slotMask = batch->slotMask & (attribMask | 1u | kEdgeFlagBit);
    if (!indexed)
        drawn.indexCount = 0;
    if (!indexed && batch->segmentCount > 1 && batch->segmentFirst && batch->segmentCount_) {
        for (uint32_t i = 0; i < batch->segmentCount; i++) {
            gc->draw.skip = 0;
            __glSetDrawPathIndex(gc, 0);
            __glSetupListBatchStreams(gc, &drawn, batch->segmentFirst[i], batch->segmentCount_[i], nullptr, nullptr);
            if (gc->draw.skip)
                continue;
            gc->draw.streams.fromCurrent = fromCurrent;
            DrawTail(gc, primitive);
        }
        return;
    }
    gc->draw.skip = 0;
    __glSetupListBatchStreams(gc, &drawn, 0, batch->vertexCount, batch->vertexSlot, batch->indexSlot);
    if (gc->draw.skip)
        return;
    gc->draw.streams.fromCurrent = fromCurrent;
    DrawTail(gc, primitive);
}

// ---- The partial-batch draw ----

namespace gl_draw
{

// The table in force for execution (while a list is compiled, not the
// list table).
__GlProc *ActiveEntries(__GlContext *gc)
{
    return __glCurrentDispatch(gc);
}

__GlProc EndPartialEntry()
{
    return reinterpret_cast<__GlProc>(reinterpret_cast<void *>(&__glEndPartialBatch));
}

} // namespace gl_draw

void __glDrawPartialBatch(__GlContext *gc, bool final)
{
    using namespace gl_draw;
    __GlVertexBatch &b = gc->batch;
    __GlDrawState &ds = gc->draw;
    if (b.replaying)
        __glImmLeaveReplay(gc, 0);
    const uint32_t count = b.streams[0].count;
    if (!ds.partialStarted) {
        ds.partialStarted = 1;
        if (b.primitiveFirst != 0 && ds.alreadyDrawn == 0) {
            // Earlier primitives merged into the batch are drawn first.
            b.streams[0].count = b.primitiveFirst;
            __glImmComputeAttribSlots(gc);
            __glValidateImmediateDraw(gc);
            __glImmCurrentFromLastVertex(gc);
            b.streams[0].count = count;
            ds.alreadyDrawn = b.primitiveFirst;
        }
        ds.partialStart = ds.alreadyDrawn;
    }
    const uint32_t n = count - ds.alreadyDrawn;
    __GlProc *entries = ActiveEntries(gc);
    if (n > 0 && entries[kGlSlotEnd] != EndPartialEntry()) {
        ds.savedEnd = reinterpret_cast<void *>(entries[kGlSlotEnd]);
        b.cacheThisBatch = 0;
        entries[kGlSlotEnd] = EndPartialEntry();
    }
    // The back end captures [vertexStart, count); at glEnd it draws what
    // was captured also when no vertex came since the last interruption.
    ds.vertexStart = ds.alreadyDrawn;
    if (n > 0) {
        // The open primitive's attributes are the batch's (glEnd has not
        // closed it yet).
        if (!b.widened)
            b.batchCodes = b.primitiveFormat;
        __glImmComputeAttribSlots(gc);
        __glSetupBatchStreams(gc, nullptr, nullptr);
        NotePrimitive(gc, b.batchMode);
        BringUpToDate(gc);
    }
    if (n > 0 || (final && ds.partialCount > 0))
        CallHw(gc, kGlHwDrawPartialBatch, final ? 1 : 0);
    if (final) {
        ds.partialCount = ds.partialStart = ds.alreadyDrawn = 0;
        ds.partialStarted = 0;
    } else {
        ds.partialCount += n;
        ds.alreadyDrawn = count;
    }
}

extern "C" void WINAPI __glEndPartialBatch()
{
    using namespace gl_draw;
    __GlContext *gc = __glCurrentContext();
    __glImmComputeAttribSlots(gc);
    __glDrawPartialBatch(gc, true);
    __glImmCurrentFromLastVertex(gc);
    __GlProc *entries = ActiveEntries(gc);
    if (gc->draw.savedEnd)
        entries[kGlSlotEnd] = reinterpret_cast<__GlProc>(gc->draw.savedEnd);
    gc->draw.savedEnd = nullptr;
    __glImmBeginBatch(gc, 0);
    __glSetActiveTable(gc, &gc->tableA);
    gc->beginState = kGlIdle;
}
