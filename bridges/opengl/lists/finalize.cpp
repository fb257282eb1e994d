// Finalising: the node chain of the list being compiled becomes one code
// block of {handler, payload} entries, with the release table of its vertex
// batches, its bounds and flags, and the index lists of its batches.
#include <cassert>
#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "lists/execute.h"
#include "lists/records.h"

namespace
{

// Opcodes that change a matrix (and glCallLists, whose callees are known
// only when it runs).
bool ChangesTransform(uint16_t op)
{
    return op == kGlListOpCallLists || (op >= 110 && op <= 113) || (op >= 115 && op <= 118) ||
           (op >= 120 && op <= 125) || (op >= 162 && op <= 165);
}

// Whether a node goes into the code block. Both walks ask the same, so the
// size and the writes agree. Only opcodes with compile entries reach here,
// and every one of them has a handler row: a node without a handler is an
// internal fault (left out when assertions are off). A continuation only
// follows a batch (or a continuation).
struct CopyRule {
    bool afterBatch = false;
    bool Copied(const __GlListNode *node)
    {
        const uint16_t op = node->opcode;
        if (op == kGlListOpRemoved)
            return false;
        if (op == kGlListOpContinuation)
            return afterBatch;
        const bool known = op < kGlListExecSlots && __glListExecTable[op] != nullptr;
        assert(known && "a recorded opcode without a handler row");
        afterBatch = known && op == kGlListOpBatch;
        return known;
    }
};

constexpr uint32_t kHandlerBytes = sizeof(__GlListHandler);

} // namespace

__GlListRecord *__glFinalizeList(__GlContext *gc)
{
    __GlListState &s = gc->lists;
    uint64_t sum = 0;
    uint32_t hooks = 0;
    CopyRule first;
    for (const __GlListNode *n = s.head; n; n = n->next)
        if (first.Copied(n)) {
            sum += uint64_t(n->payloadBytes) + kHandlerBytes;
            if (n->onDelete)
                hooks++;
        }
    if (!s.head)
        return __glNewListRecord(gc, 0, 0, s.compiling);
    __GlListRecord *record = __glNewListRecord(gc, sum + kHandlerBytes, hooks, s.compiling);
    if (!record) {
        if (s.arena)
            __glFreeListArena(s.arena);
        s.head = s.tail = s.lastBatch = nullptr;
        s.compiling = 0;
        return nullptr;
    }
    uint8_t *out = record->code;
    __GlListBatchHeader *batch = nullptr;
    uint32_t part = 0, running = 0, released = 0;
    bool mergeable = true, transform = false;
    CopyRule second;
    for (__GlListNode *n = s.head; n; n = n->next) {
        if (!second.Copied(n))
            continue;
        const uint16_t op = n->opcode;
        if (op != kGlListOpContinuation) {
            const __GlListHandler handler = __glListExecTable[op];
            std::memcpy(out, &handler, kHandlerBytes);
            out += kHandlerBytes;
            if (n->onDelete && record->releaseTable && released < record->releaseTable->count)
                record->releaseTable->entries[released++] = {n->onDelete, n->onLoseCurrent, out};
        }
        std::memcpy(out, __glListPayload(n), n->payloadBytes);
        if (op == kGlListOpBatch) {
            batch = n->payloadBytes >= kGlListBatchHeaderBytes ? reinterpret_cast<__GlListBatchHeader *>(out) : nullptr;
            part = 0;
            running = 0;
            if (batch) {
                record->listVertexCount += batch->batchVertexCount;
                record->listBatchCount += 1;
                __glListWidenBounds(record->ownBounds, batch->bounds);
                const uint32_t count =
                    batch->vertexFloats ? (n->payloadBytes - kGlListBatchHeaderBytes) / (4 * batch->vertexFloats) : 0;
                __glListBatchIndices(gc, batch, 0, count, 0, n->primMode, out);
                running = count;
            }
        } else if (op == kGlListOpContinuation) {
            if (batch && batch->vertexFloats) {
                const uint32_t count = n->payloadBytes / (4 * batch->vertexFloats);
                part++;
                __glListBatchIndices(gc, batch, part, count, running, n->primMode, out);
                running += count;
            }
        } else if (ChangesTransform(op)) {
            transform = true;
            mergeable = false;
        } else {
            mergeable = false;
        }
        out += n->payloadBytes;
    }
    const __GlListHandler end = __glListExecEnd;
    std::memcpy(out, &end, kHandlerBytes);
    // Only one batch of at most 4095 vertices can be merged (a list of
    // removed nodes alone has no batch to merge).
    if (record->listBatchCount != 1 || record->listVertexCount > 4095)
        mergeable = false;
    record->mergeable = mergeable ? 1 : 0;
    record->changesTransform = transform ? 1 : 0;
    return record;
}

void __glListBatchIndices(__GlContext *gc, __GlListBatchHeader *batch, uint32_t part, uint32_t count, uint32_t first,
                          uint32_t mode, const uint8_t *partAddress)
{
    const uint32_t pm = batch->primMode;
    if (pm == gl::GL_POINTS || pm == gl::GL_LINES || pm == gl::GL_TRIANGLES || pm == gl::GL_QUADS) {
        batch->partCount = 1;
        return;
    }
    if (part == 0) {
        batch->indexList = nullptr;
        batch->partStarts = nullptr;
        batch->partCounts = nullptr;
        batch->indexCount = 0;
        const uint64_t bytes = uint64_t(batch->batchVertexCount) * 6;
        if (bytes && bytes <= 0xFFFFFFFFull)
            batch->indexList = static_cast<uint16_t *>(gc->os.allocate(gc, uint32_t(bytes)));
        if (!batch->indexList) {
            __glSetError(GL_OUT_OF_MEMORY);
            return;
        }
    } else if (!batch->indexList) {
        return;
    }
    if (batch->partCount > 1 && pm >= gl::GL_TRIANGLE_STRIP) {
        if (part == 0) {
            batch->partStarts =
                static_cast<const uint8_t **>(gc->os.allocateArray(gc, batch->partCount, sizeof(const uint8_t *)));
            batch->partCounts = static_cast<uint32_t *>(gc->os.allocateArray(gc, batch->partCount, sizeof(uint32_t)));
            if (!batch->partStarts || !batch->partCounts) {
                gc->os.free(gc, batch->partStarts);
                gc->os.free(gc, batch->partCounts);
                batch->partStarts = nullptr;
                batch->partCounts = nullptr;
                __glSetError(GL_OUT_OF_MEMORY);
            } else {
                batch->partStarts[0] = partAddress + kGlListBatchHeaderBytes;
                batch->partCounts[0] = count;
            }
        } else if (batch->partStarts && part < batch->partCount) {
            batch->partStarts[part] = partAddress;
            batch->partCounts[part] = count;
        }
    }
    __glListEmitIndices(first, count, batch, mode);
}

void __glListEmitIndices(uint32_t v, uint32_t n, __GlListBatchHeader *batch, uint32_t mode)
{
    // Each part is trimmed to whole primitives of its mode; a part below the
    // mode's minimum adds nothing, so no index passes its part's vertices.
    uint32_t needed = 0;
    switch (mode) {
    case gl::GL_LINES:
        n -= n % 2;
        needed = n < 2 ? 0 : n;
        break;
    case gl::GL_LINE_LOOP:
        needed = n < 2 ? 0 : 2 * n;
        break;
    case gl::GL_LINE_STRIP:
        needed = n < 2 ? 0 : 2 * (n - 1);
        break;
    case gl::GL_TRIANGLES:
        n -= n % 3;
        needed = n;
        break;
    case gl::GL_TRIANGLE_STRIP:
    case gl::GL_TRIANGLE_FAN:
    case gl::GL_POLYGON:
        needed = n < 3 ? 0 : 3 * (n - 2);
        break;
    case gl::GL_QUADS:
        n -= n % 4;
        needed = n / 4 * 6;
        break;
    case gl::GL_QUAD_STRIP:
        n -= n % 2;
        needed = n < 4 ? 0 : (n - 2) / 2 * 6;
        break;
    default: // points and the adjacency modes
        return;
    }
    if (needed == 0 || !batch->indexList || uint64_t(v) + n > 0x10000u ||
        uint64_t(batch->indexCount) + needed > uint64_t(batch->batchVertexCount) * 3)
        return;
    uint16_t *out = batch->indexList + batch->indexCount;
    auto put = [&out](uint32_t a, uint32_t b) {
        *out++ = uint16_t(a);
        *out++ = uint16_t(b);
    };
    auto put3 = [&out](uint32_t a, uint32_t b, uint32_t c) {
        *out++ = uint16_t(a);
        *out++ = uint16_t(b);
        *out++ = uint16_t(c);
    };
    switch (mode) {
    case gl::GL_LINES:
        for (uint32_t i = 0; i < n / 2; i++)
            put(v + 2 * i, v + 2 * i + 1);
        break;
    case gl::GL_LINE_LOOP:
    case gl::GL_LINE_STRIP:
        put(v, v + 1);
        for (uint32_t c = v + 2; c < v + n; c++)
            put(c - 1, c);
        if (mode == gl::GL_LINE_LOOP)
            put(v + n - 1, v);
        break;
    case gl::GL_TRIANGLES:
        for (uint32_t i = 0; i < n / 3; i++)
            put3(v + 3 * i, v + 3 * i + 1, v + 3 * i + 2);
        break;
    case gl::GL_TRIANGLE_STRIP:
        put3(v, v + 1, v + 2);
        for (uint32_t j = 3; j < n; j++) {
            const uint32_t c = v + j;
            if (j % 2)
                put3(c - 1, c - 2, c);
            else
                put3(c - 2, c - 1, c);
        }
        break;
    case gl::GL_TRIANGLE_FAN:
        put3(v, v + 1, v + 2);
        for (uint32_t c = v + 3; c < v + n; c++)
            put3(v, c - 1, c);
        break;
    case gl::GL_QUADS:
        for (uint32_t i = 0; i < n / 4; i++) {
            const uint32_t q = v + 4 * i;
            put3(q, q + 1, q + 3);
            put3(q + 1, q + 2, q + 3);
        }
        break;
    case gl::GL_QUAD_STRIP:
        for (uint32_t i = 0; i <= (n - 4) / 2; i++) {
            const uint32_t q = v + 2 * i;
            put3(q, q + 1, q + 3);
            put3(q + 2, q, q + 3);
        }
        break;
    case gl::GL_POLYGON:
        put3(v + 1, v + 2, v);
        for (uint32_t c = v + 3; c < v + n; c++)
            put3(c - 1, c, v);
        break;
    default:
        break;
    }
    batch->indexCount = uint32_t(out - batch->indexList);
}
