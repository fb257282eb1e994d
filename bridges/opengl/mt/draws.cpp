// The array draws of multi-threaded mode. A draw whose arrays and indices
// all live in buffer objects is queued as it is; one whose arrays all live
// in application memory is copied: its vertices, de-indexed, packed into a
// block of the data space and drawn from there as glDrawArrays, the worker's
// array pointers aimed at the block around the draw and back after it; any
// other draw is queued with the application's pointers and waited for.
#include "mt/draws.h"

#include <cstring>

#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "mt/arrays.h"
#include "mt/queue.h"
#include "mt/shadows.h"

using namespace gl;

namespace
{

// The packed places in their order: normal, colour, secondary colour, fog
// coordinate, texture coordinates 0-7, edge flag, attributes 1-15; the
// position comes last.
constexpr uint8_t kPlaces[] = {kMtArrayNormal, kMtArrayColor, kMtArraySecondaryColor, kMtArrayFogCoord,
                               kMtArrayTexCoord + 0, kMtArrayTexCoord + 1, kMtArrayTexCoord + 2,
                               kMtArrayTexCoord + 3, kMtArrayTexCoord + 4, kMtArrayTexCoord + 5,
                               kMtArrayTexCoord + 6, kMtArrayTexCoord + 7, kMtArrayEdgeFlag,
                               kMtArrayAttrib + 1, kMtArrayAttrib + 2, kMtArrayAttrib + 3, kMtArrayAttrib + 4,
                               kMtArrayAttrib + 5, kMtArrayAttrib + 6, kMtArrayAttrib + 7, kMtArrayAttrib + 8,
                               kMtArrayAttrib + 9, kMtArrayAttrib + 10, kMtArrayAttrib + 11, kMtArrayAttrib + 12,
                               kMtArrayAttrib + 13, kMtArrayAttrib + 14, kMtArrayAttrib + 15};

// The position's array: attribute 0 when enabled, else the vertex array
// when enabled, else none (-1).
int PositionOf(const __MtArrayState *s)
{
    if (s->enabledMask & (1u << kMtArrayAttrib))
        return int(kMtArrayAttrib);
    if (s->enabledMask & (1u << kMtArrayVertex))
        return int(kMtArrayVertex);
    return -1;
}

bool ColourType(uint32_t type)
{
    switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE:
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
    case GL_DOUBLE:
        return true;
    default:
        return false;
    }
}

bool CoordinateType(uint32_t type)
{
    return type == GL_SHORT || type == GL_INT || type == GL_FLOAT || type == GL_DOUBLE;
}

// Whether an array's type and size have a packed place.
bool Copyable(uint32_t number, const __MtArrayDesc &d)
{
    const int32_t n = d.size;
    if (number == kMtArrayNormal)
        return n == 3 && (d.type == GL_BYTE || d.type == GL_SHORT || d.type == GL_INT || d.type == GL_FLOAT ||
                          d.type == GL_DOUBLE);
    if (number == kMtArrayColor)
        return (n == 3 || n == 4) && ColourType(d.type);
    if (number == kMtArraySecondaryColor)
        return n == 3 && ColourType(d.type);
    if (number == kMtArrayFogCoord)
        return n == 1 && (d.type == GL_FLOAT || d.type == GL_DOUBLE);
    if (number >= kMtArrayTexCoord && number < kMtArrayTexCoord + 8)
        return n >= 1 && n <= 4 && CoordinateType(d.type);
    if (number == kMtArrayEdgeFlag)
        return n == 1 && __mtTypeSize(d.type) == 1;
    if (number == kMtArrayVertex)
        return n >= 2 && n <= 4 && CoordinateType(d.type);
    if (number >= kMtArrayAttrib)
        return n >= 1 && n <= 4 && ColourType(d.type);
    return false;
}

// Calls every enabled array of the packed order with its offset in the
// packed vertex; answers the vertex's size.
template <typename F> uint32_t ForEachPlace(const __MtArrayState *s, F &&f)
{
    uint32_t offset = 0;
    auto place = [&](uint32_t number) {
        const __MtArrayDesc &d = s->array[number];
        offset = d.type == GL_DOUBLE ? (offset + 7) & ~7u : (offset + 3) & ~3u;
        f(number, d, offset);
        offset += uint32_t(d.size > 0 ? d.size : 0) * __mtTypeSize(d.type);
    };
    for (uint8_t number : kPlaces)
        if (s->enabledMask & (1u << number))
            place(number);
    if (const int position = PositionOf(s); position >= 0)
        place(uint32_t(position));
    return (offset + 7) & ~7u;
}

// The arrays a copied draw reads: the packed ones and the position, the
// colour-index array not being one the packing can carry.
bool AllCopyable(const __MtArrayState *s)
{
    if (s->enabledMask & (1u << kMtArrayIndex))
        return false;
    bool copyable = true;
    ForEachPlace(s, [&](uint32_t number, const __MtArrayDesc &d, uint32_t) { copyable &= Copyable(number, d); });
    return copyable;
}

uint32_t CountPlaces(const __MtArrayState *s)
{
    uint32_t count = 0;
    ForEachPlace(s, [&](uint32_t, const __MtArrayDesc &, uint32_t) { count++; });
    return count;
}

const void *AsPointer(uint32_t address)
{
    return reinterpret_cast<const void *>(uintptr_t(address));
}

// The pointer record of one array, with the given stride and pointer.
void QueuePointer(__MtQueue *q, uint32_t number, const __MtArrayDesc &d, int32_t stride, const void *p)
{
    if (number == kMtArrayNormal)
        __mtQueue_NormalPointer(q, d.type, stride, p);
    else if (number == kMtArrayColor)
        __mtQueue_ColorPointer(q, d.size, d.type, stride, p);
    else if (number == kMtArraySecondaryColor)
        __mtQueue_SecondaryColorPointer(q, d.size, d.type, stride, p);
    else if (number == kMtArrayFogCoord)
        __mtQueue_FogCoordPointer(q, d.type, stride, p);
    else if (number >= kMtArrayTexCoord && number < kMtArrayTexCoord + 8)
        __mtQueue_TexCoordPointer(q, int32_t(number - kMtArrayTexCoord), d.size, d.type, stride, p);
    else if (number == kMtArrayEdgeFlag)
        __mtQueue_EdgeFlagPointer(q, stride, p);
    else if (number == kMtArrayVertex)
        __mtQueue_VertexPointer(q, d.size, d.type, stride, p);
    else if (number >= kMtArrayAttrib)
        __mtQueue_VertexAttribPointer(q, number - kMtArrayAttrib, d.size, d.type, d.normalized, stride, p);
}

// A record of the draw's own, written at the cursor; a waiting one waits
// for the worker, any other hands over a full buffer.
void WriteDraw(__MtQueue *q, const void *record, int16_t size)
{
    uint8_t *r = *q->clientCursor;
    std::memcpy(r, record, size_t(size));
    *q->clientCursor = r + size;
    q->syncState = 0;
    __MtCommand header;
    std::memcpy(&header, record, sizeof header);
    if (q->replyFlags[header.opcode])
        __mtAwaitReply(q, header.opcode);
    else if (uintptr_t(r + size) >= uintptr_t(*q->clientLimit))
        __mtHandOver(q);
}

struct alignas(8) Record {
    uint8_t bytes[32] = {};
    Record(int16_t opcode, int16_t size)
    {
        const __MtCommand header = {opcode, size};
        std::memcpy(bytes, &header, sizeof header);
    }
    template <typename T> Record &At(uint32_t offset, T value)
    {
        std::memcpy(bytes + offset, &value, sizeof value);
        return *this;
    }
};

constexpr int16_t Op(uint32_t slot)
{
    return int16_t(kMtFirstSlotOpcode + slot);
}

// A packed-draw record: 319 or 791 for arrays, 320 or 792 for elements.
void QueuePacked(__MtQueue *q, uint32_t slot, uint32_t mode, uint32_t a, uint32_t b, __MtBlock block,
                 int32_t primcount)
{
    const bool instanced = slot == kGlSlotDrawArraysInstancedARB || slot == kGlSlotDrawElementsInstancedARB;
    Record r(Op(slot), instanced ? 32 : 24);
    r.At<uint16_t>(4, uint16_t(block.isHeap)).At<uint16_t>(6, uint16_t(mode)).At(8, a).At(12, b);
    r.At<uint32_t>(16, uint32_t(reinterpret_cast<uintptr_t>(block.pointer)));
    if (instanced)
        r.At(24, primcount);
    WriteDraw(q, r.bytes, instanced ? 32 : 24);
}

// The waiting forms: 4 and 7 of arrays, 5 and 8 of elements.
void QueueWaiting(__MtQueue *q, bool elements, bool instanced, uint32_t mode, uint32_t a, uint32_t b,
                  const void *indices, int32_t primcount)
{
    q->drawsWaited++;
    if (!elements) {
        Record r(instanced ? 7 : 4, instanced ? 24 : 16);
        r.At(4, mode).At(8, a).At(12, b);
        if (instanced)
            r.At(16, primcount);
        WriteDraw(q, r.bytes, instanced ? 24 : 16);
        return;
    }
    Record r(instanced ? 8 : 5, instanced ? 32 : 24);
    r.At(4, mode).At(8, a).At(12, b).At<uint32_t>(16, uint32_t(reinterpret_cast<uintptr_t>(indices)));
    if (instanced)
        r.At(24, primcount);
    WriteDraw(q, r.bytes, instanced ? 32 : 24);
}

uint32_t IndexSize(uint32_t type)
{
    switch (type) {
    case GL_UNSIGNED_BYTE:
        return 1;
    case GL_UNSIGNED_SHORT:
        return 2;
    case GL_UNSIGNED_INT:
        return 4;
    default:
        return 0;
    }
}

uint32_t ReadIndex(const void *indices, uint32_t type, uint32_t k)
{
    const auto *p = static_cast<const uint8_t *>(indices);
    if (type == GL_UNSIGNED_BYTE)
        return p[k];
    if (type == GL_UNSIGNED_SHORT) {
        uint16_t v;
        std::memcpy(&v, p + 2 * k, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p + 4 * k, 4);
    return v;
}

// Bytes of the records a copied draw queues before its draw record runs:
// every pointer record (a texture unit's with its two unit switches), the
// array-buffer unbinding and the draw itself.
uint64_t CopiedRecordBytes(const __MtArrayState *s)
{
    return uint64_t(CountPlaces(s)) * 48 + 16 + 32;
}

// Room for every record of a copied draw before its block is reserved, so
// that no hand-over can come between the block and the draw that reads it;
// false when even an empty command buffer would not hold them.
bool ReserveRoom(__MtQueue *q, uint64_t bytes)
{
    auto fits = [&] { return uint64_t(*q->clientLimit - *q->clientCursor) > bytes; };
    if (fits())
        return true;
    __mtHandOver(q);
    return fits();
}

enum class Way { Client, Done };

// The call run on the client thread once the worker drained: a copy that
// cannot be had.
template <typename F, typename... A> void OnClient(__MtQueue *q, uint32_t slot, A... args)
{
    if (q) {
        __mtSyncIfPending(q);
        q->syncCalls++;
    }
    reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)))(args...);
}

// The copying path: vertices from 'vertex(k)' for k in 0 .. count-1 packed
// and drawn as glDrawArrays(mode, 0, count) (instanced with primcount).
template <typename V>
Way DrawCopied(__MtQueue *q, bool instanced, uint32_t mode, int32_t count, int32_t primcount, V &&vertex)
{
    const __MtArrayState *s = q->arrays;
    const uint32_t size = __mtPackedVertexSize(s);
    const uint64_t bytes = uint64_t(uint32_t(count)) * size;
    if (bytes > 0x7FFFFFF8u || !ReserveRoom(q, CopiedRecordBytes(s)))
        return Way::Client;
    const __MtBlock block = __mtAllocData(q, uint32_t(bytes));
    if (!block.pointer)
        return Way::Client;
    q->drawsCopied++;
    // Block addresses are client pointers: no array buffer while they are given.
    const uint32_t bound = q->bufferBinding[0];
    if (bound) {
        const uint32_t unbind[3] = {GL_ARRAY_BUFFER, 0, 0};
        __mtAppendCall(q, kGlSlotBindBuffer, reinterpret_cast<const uint8_t *>(unbind));
    }
    auto *out = static_cast<uint8_t *>(block.pointer);
    __MtPackPlan plan;
    __mtMakePackPlan(s, &plan);
    if (count > 0)
        __mtPackVertex(q, out, s, vertex(0), size, true);
    __mtPackByPlan(plan, out, 1, uint32_t(count), vertex);
    QueuePacked(q, instanced ? kGlSlotDrawArraysInstancedARB : kGlSlotDrawArrays, mode, 0, uint32_t(count), block,
                primcount);
    __mtRestoreArrayPointers(q, s);
    if (bound) {
        const uint32_t rebind[3] = {GL_ARRAY_BUFFER, bound, 0};
        __mtAppendCall(q, kGlSlotBindBuffer, reinterpret_cast<const uint8_t *>(rebind));
    }
    return Way::Done;
}

Way DrawArrays(__MtQueue *q, bool instanced, uint32_t mode, int32_t first, int32_t count, int32_t primcount)
{
    const __MtArrayState *s = q->arrays;
    const uint32_t e = s->enabledMask, b = e & s->bufferMask;
    if (b == e || count == 0) {
        q->drawsQueued++;
        QueuePacked(q, instanced ? kGlSlotDrawArraysInstancedARB : kGlSlotDrawArrays, mode, uint32_t(first),
                    uint32_t(count), {nullptr, 0}, primcount);
        return Way::Done;
    }
    // Mixed arrays, and whatever the packing cannot carry, wait for the worker.
    if (b != 0 || first < 0 || count < 0 || !AllCopyable(s)) {
        QueueWaiting(q, false, instanced, mode, uint32_t(first), uint32_t(count), nullptr, primcount);
        return Way::Done;
    }
    return DrawCopied(q, instanced, mode, count, primcount,
                      [first](uint32_t k) { return uint32_t(first) + k; });
}

Way DrawElements(__MtQueue *q, bool instanced, uint32_t mode, int32_t count, uint32_t type, const void *indices,
                 int32_t primcount)
{
    const __MtArrayState *s = q->arrays;
    const uint32_t e = s->enabledMask, b = e & s->bufferMask;
    const uint32_t slot = instanced ? kGlSlotDrawElementsInstancedARB : kGlSlotDrawElements;
    const uint32_t indexSize = IndexSize(type);
    if (b == e) {
        if (s->elementBuffer) {
            q->drawsQueued++;
            QueuePacked(q, slot, mode, uint32_t(count), type,
                        {const_cast<void *>(indices), 0}, primcount);
            return Way::Done;
        }
        if (count < 0 || !indexSize) {
            // The GL refuses the call: nothing of the application's to read.
            q->drawsQueued++;
            QueuePacked(q, slot, mode, uint32_t(count), type, {nullptr, 0}, primcount);
            return Way::Done;
        }
        const uint64_t bytes = uint64_t(uint32_t(count)) * indexSize;
        if (bytes > 0x7FFFFFF8u)
            return Way::Client;
        const __MtBlock block = __mtAllocData(q, uint32_t(bytes));
        if (!block.pointer)
            return Way::Client;
        std::memcpy(block.pointer, indices, size_t(bytes));
        q->drawsCopied++;
        QueuePacked(q, slot, mode, uint32_t(count), type, block, primcount);
        return Way::Done;
    }
    if (b != 0 || s->elementBuffer || count < 0 || !indexSize || !AllCopyable(s)) {
        QueueWaiting(q, true, instanced, mode, uint32_t(count), type, indices, primcount);
        return Way::Done;
    }
    return DrawCopied(q, instanced, mode, count, primcount,
                      [indices, type](uint32_t k) { return ReadIndex(indices, type, k); });
}

uint32_t Arg(const uint8_t *args, uint32_t index)
{
    uint32_t v;
    std::memcpy(&v, args + 4 * index, 4);
    return v;
}

} // namespace

uint32_t __mtPackedVertexSize(const __MtArrayState *s)
{
    return ForEachPlace(s, [](uint32_t, const __MtArrayDesc &, uint32_t) {});
}

void __mtPackVertex(__MtQueue *q, uint8_t *destination, const __MtArrayState *s, uint32_t vertex, uint32_t size,
                    bool firstVertex)
{
    ForEachPlace(s, [&](uint32_t number, const __MtArrayDesc &d, uint32_t offset) {
        if (!Copyable(number, d))
            return;
        if (firstVertex)
            QueuePointer(q, number, d, int32_t(size), destination + offset);
        const auto *from = static_cast<const uint8_t *>(AsPointer(d.pointer)) +
                           uintptr_t(uint64_t(vertex) * uint32_t(d.effectiveStride));
        std::memcpy(destination + offset, from, uint32_t(d.size) * __mtTypeSize(d.type));
    });
}

void __mtMakePackPlan(const __MtArrayState *s, __MtPackPlan *plan)
{
    plan->count = 0;
    plan->size = ForEachPlace(s, [&](uint32_t number, const __MtArrayDesc &d, uint32_t offset) {
        if (Copyable(number, d))
            plan->copies[plan->count++] = {static_cast<const uint8_t *>(AsPointer(d.pointer)),
                                           uint32_t(d.effectiveStride), uint32_t(d.size) * __mtTypeSize(d.type),
                                           offset};
    });
}

void __mtRestoreArrayPointers(__MtQueue *q, const __MtArrayState *s)
{
    ForEachPlace(s, [&](uint32_t number, const __MtArrayDesc &d, uint32_t) {
        if (Copyable(number, d))
            QueuePointer(q, number, d, d.effectiveStride, AsPointer(d.pointer));
    });
}

namespace
{

bool Draw(__MtQueue *q, uint32_t slot, const uint8_t *args)
{
    const uint32_t mode = Arg(args, 0);
    Way way = Way::Done;
    switch (slot) {
    case kGlSlotDrawArrays:
        if (!q) {
            OnClient<void(WINAPI *)(uint32_t, int32_t, int32_t)>(q, slot, mode, int32_t(Arg(args, 1)),
                                                                 int32_t(Arg(args, 2)));
            return true;
        }
        way = DrawArrays(q, false, mode, int32_t(Arg(args, 1)), int32_t(Arg(args, 2)), 0);
        if (way == Way::Client)
            OnClient<void(WINAPI *)(uint32_t, int32_t, int32_t)>(q, slot, mode, int32_t(Arg(args, 1)),
                                                                 int32_t(Arg(args, 2)));
        return true;
    case kGlSlotDrawArraysInstancedARB:
        if (q)
            way = DrawArrays(q, true, mode, int32_t(Arg(args, 1)), int32_t(Arg(args, 2)), int32_t(Arg(args, 3)));
        if (!q || way == Way::Client)
            OnClient<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t)>(
                q, slot, mode, int32_t(Arg(args, 1)), int32_t(Arg(args, 2)), int32_t(Arg(args, 3)));
        return true;
    case kGlSlotDrawElements:
    case kGlSlotDrawRangeElements: {
        // glDrawRangeElements draws as glDrawElements: its range is a hint.
        const uint32_t at = slot == kGlSlotDrawRangeElements ? 3 : 1;
        const int32_t count = int32_t(Arg(args, at));
        const uint32_t type = Arg(args, at + 1);
        const void *indices = AsPointer(Arg(args, at + 2));
        if (q)
            way = DrawElements(q, false, mode, count, type, indices, 0);
        if (!q || way == Way::Client) {
            if (slot == kGlSlotDrawRangeElements)
                OnClient<void(WINAPI *)(uint32_t, uint32_t, uint32_t, int32_t, uint32_t, const void *)>(
                    q, slot, mode, Arg(args, 1), Arg(args, 2), count, type, indices);
            else
                OnClient<void(WINAPI *)(uint32_t, int32_t, uint32_t, const void *)>(q, slot, mode, count, type,
                                                                                   indices);
        }
        return true;
    }
    case kGlSlotDrawElementsInstancedARB: {
        const int32_t count = int32_t(Arg(args, 1)), primcount = int32_t(Arg(args, 4));
        const uint32_t type = Arg(args, 2);
        const void *indices = AsPointer(Arg(args, 3));
        if (q)
            way = DrawElements(q, true, mode, count, type, indices, primcount);
        if (!q || way == Way::Client)
            OnClient<void(WINAPI *)(uint32_t, int32_t, uint32_t, const void *, int32_t)>(q, slot, mode, count, type,
                                                                                        indices, primcount);
        return true;
    }
    case kGlSlotMultiDrawArrays: {
        const auto *firsts = static_cast<const int32_t *>(AsPointer(Arg(args, 1)));
        const auto *counts = static_cast<const int32_t *>(AsPointer(Arg(args, 2)));
        const int32_t primcount = int32_t(Arg(args, 3));
        // What the GL refuses, or no queue: the GL's own call.
        if (!q || primcount < 0 || (primcount > 0 && (!firsts || !counts))) {
            OnClient<void(WINAPI *)(uint32_t, const int32_t *, const int32_t *, int32_t)>(q, slot, mode, firsts,
                                                                                         counts, primcount);
            return true;
        }
        for (int32_t i = 0; i < primcount; i++)
            if (counts[i] > 0 && DrawArrays(q, false, mode, firsts[i], counts[i], 0) == Way::Client)
                OnClient<void(WINAPI *)(uint32_t, int32_t, int32_t)>(q, kGlSlotDrawArrays, mode, firsts[i],
                                                                     counts[i]);
        return true;
    }
    case kGlSlotMultiDrawElements: {
        const auto *counts = static_cast<const int32_t *>(AsPointer(Arg(args, 1)));
        const uint32_t type = Arg(args, 2);
        const auto *indices = static_cast<const void *const *>(AsPointer(Arg(args, 3)));
        const int32_t primcount = int32_t(Arg(args, 4));
        if (!q || primcount < 0 || (primcount > 0 && (!counts || !indices))) {
            OnClient<void(WINAPI *)(uint32_t, const int32_t *, uint32_t, const void *const *, int32_t)>(
                q, slot, mode, counts, type, indices, primcount);
            return true;
        }
        for (int32_t i = 0; i < primcount; i++)
            if (counts[i] > 0 && DrawElements(q, false, mode, counts[i], type, indices[i], 0) == Way::Client)
                OnClient<void(WINAPI *)(uint32_t, int32_t, uint32_t, const void *)>(q, kGlSlotDrawElements, mode,
                                                                                   counts[i], type, indices[i]);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

bool __mtDrawCall(__MtQueue *q, uint32_t slot, const uint8_t *args)
{
    const bool drawn = Draw(q, slot, args);
    if (q && drawn)
        q->queuedCalls++;
    return drawn;
}
