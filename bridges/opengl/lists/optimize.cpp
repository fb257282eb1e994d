// The list optimiser: at glEndList every run of a Begin node, the attribute
// and vertex nodes after it and its End node becomes one vertex-batch node
// holding the run's vertices interleaved in one layout, with the bounds of
// the positions; a run of the same attributes right behind a batch joins
// it through a continuation node. Consumed nodes become removed nodes.
// Runs that do not qualify stay as they are and replay call by call.
#include <cfloat>
#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "lists/arena.h"
#include "lists/exec_table.h"
#include "lists/records.h"

namespace
{

// A batch never holds more vertices than 16-bit indices reach, and a
// GL_TRIANGLES run is split at a multiple of three below that.
constexpr uint32_t kOptBatchLimit = 65529;

// An attribute or vertex node as the batch stores it: its code, slot, words
// and the first value word.
struct OptAttrib {
    uint32_t code, slot, words;
    const uint8_t *values;
    bool vertex;
};

uint32_t OptWord(const __GlListNode *n, uint32_t index)
{
    uint32_t w;
    std::memcpy(&w, __glListPayload(const_cast<__GlListNode *>(n)) + 4 * index, 4);
    return w;
}

// The node's place in a batch, or false for any other node. Texture units
// past 7 and generic attributes past 15 stay unbatched (the replay reports
// them), and so does generic attribute 0, which provokes a vertex when it is
// replayed inside glBegin/glEnd.
bool OptClassify(const __GlListNode *n, OptAttrib *a)
{
    const uint8_t *payload = __glListPayload(const_cast<__GlListNode *>(n));
    auto set = [&](uint32_t code, uint32_t slot, uint32_t words, uint32_t lead = 0) {
        *a = {code, slot, words, payload + 4 * lead, slot == 0};
        return true;
    };
    switch (n->opcode) {
    case kGlListOpVertex2:
        return set(0, 0, 2);
    case kGlListOpVertex3:
        return set(1, 0, 3);
    case kGlListOpVertex4:
        return set(2, 0, 4);
    case kGlListOpColor3:
        return set(3, 3, 3);
    case kGlListOpColor4:
        return set(4, 3, 4);
    case kGlListOpColorBytes:
        return set(5, 3, 1);
    case kGlListOpNormal:
        return set(6, 2, 3);
    case kGlListOpTexCoord2:
        return set(7, 8, 2);
    case kGlListOpTexCoord3:
        return set(15, 8, 3);
    case kGlListOpTexCoord4:
        return set(23, 8, 4);
    case kGlListOpMultiTexCoord2:
    case kGlListOpMultiTexCoord3:
    case kGlListOpMultiTexCoord4: {
        const uint32_t unit = OptWord(n, 0) - gl::GL_TEXTURE0;
        if (unit >= 8)
            return false;
        const uint32_t form = n->opcode - kGlListOpMultiTexCoord2; // 0, 1, 2: two, three, four words
        return set(7 + 8 * form + unit, 8 + unit, 2 + form, 1);
    }
    case kGlListOpSecondaryColor:
        return set(32, 4, 3);
    case kGlListOpFogCoord:
        return set(33, 5, 1);
    case kGlListOpVertexAttrib: {
        const uint32_t index = OptWord(n, 0);
        if (index == 0 || index >= 16)
            return false;
        return set(34 + index, 16 + index, 4, 1);
    }
    default:
        return false;
    }
}

bool OptIs(const __GlListNode *n, uint16_t op)
{
    return n && n->opcode == op;
}

bool OptLines(uint32_t mode)
{
    return mode == gl::GL_LINES || mode == gl::GL_LINE_LOOP || mode == gl::GL_LINE_STRIP;
}

void OptWiden(float bounds[6], float x, float y, float z)
{
    const float v[3] = {x, y, z};
    for (int i = 0; i < 3; i++) {
        if (v[i] < bounds[2 * i])
            bounds[2 * i] = v[i];
        if (v[i] > bounds[2 * i + 1])
            bounds[2 * i + 1] = v[i];
    }
}

struct Optimiser {
    __GlContext *gc;
    __GlListState *s;
    __GlListNode *created = nullptr; // the batch or continuation made last
    __GlListBatchHeader *batch = nullptr;
    uint32_t *batchLast = nullptr; // the batch's last vertex written so far
    bool stopped = false;

    void Link(__GlListNode *after, __GlListNode *node)
    {
        node->next = after->next;
        after->next = node;
        if (s->tail == after)
            s->tail = node;
    }

    static void Remove(__GlListNode *from, const __GlListNode *through)
    {
        for (__GlListNode *n = from;; n = n->next) {
            n->opcode = kGlListOpRemoved;
            if (n == through)
                break;
        }
    }

    // The run from Begin node b; the node the scan goes on after.
    __GlListNode *Run(__GlListNode *b)
    {
        const uint32_t mode = OptWord(b, 0);
        if (mode > 13)
            return b; // glBegin's own error at replay
        __GlListBatchHeader h = {};
        h.partCount = 1;
        h.primMode = mode;
        for (int i = 0; i < 3; i++)
            h.bounds[2 * i] = FLT_MAX, h.bounds[2 * i + 1] = -FLT_MAX;
        uint64_t layoutKey = 0, attribMask = 0;
        auto add = [&](const OptAttrib &a) {
            attribMask |= uint64_t(1) << a.code;
            h.slotMask |= 1u << a.slot;
            h.slotOffset[a.slot] = h.vertexFloats;
            h.slotSize[a.slot] = a.words;
            h.vertexFloats += a.words;
            layoutKey = layoutKey << 6 | a.code;
            h.attribCount++;
        };
        // The layout: what comes before the first vertex, then its position.
        __GlListNode *first = nullptr;
        for (__GlListNode *n = b->next;; n = n->next) {
            if (!n)
                return nullptr;
            OptAttrib a;
            if (OptIs(n, kGlListOpEnd)) {
                // No vertex: the attributes replay as plain calls.
                b->opcode = n->opcode = kGlListOpRemoved;
                return n;
            }
            if (!OptClassify(n, &a))
                return n;
            if (!a.vertex && (h.slotMask >> a.slot & 1))
                return n;
            add(a);
            if (a.vertex) {
                first = n;
                break;
            }
        }
        // Every later vertex uses the first one's position form and no
        // attribute it lacked.
        uint32_t count = 1;
        uint64_t given = 0;
        __GlListNode *end = nullptr;
        for (__GlListNode *n = first->next;; n = n->next) {
            OptAttrib a;
            if (!n)
                return nullptr;
            if (OptIs(n, kGlListOpEnd)) {
                if (given)
                    return n;
                end = n;
                break;
            }
            if (!OptClassify(n, &a))
                return n;
            given |= uint64_t(1) << a.code;
            if (!a.vertex)
                continue;
            if (given & ~attribMask)
                return n;
            given = 0;
            count++;
            if (count == kOptBatchLimit && mode == gl::GL_TRIANGLES && !OptIs(n->next, kGlListOpEnd)) {
                // The rest becomes the next run, behind a new End and Begin.
                __GlListNode *e = __glAllocListNode(gc, 0);
                __GlListNode *nb = e ? __glAllocListNode(gc, 4) : nullptr;
                if (!nb) {
                    stopped = true;
                    return nullptr;
                }
                e->opcode = kGlListOpEnd;
                nb->opcode = kGlListOpBegin;
                std::memcpy(__glListPayload(nb), &mode, 4);
                Link(n, e);
                Link(e, nb);
                end = e;
                break;
            }
            if (count >= kOptBatchLimit && mode != gl::GL_TRIANGLES)
                return n; // past what 16-bit indices reach: replayed as it is
        }
        // Whole primitives only. What GL would still make current (an
        // attribute of an incomplete primitive) keeps the run unbatched.
        const uint32_t kept = __glListWholeCount(mode, count);
        __GlListNode *lastKept = nullptr;
        bool attribsAfter = false;
        uint32_t seen = 0;
        for (__GlListNode *n = first; n != end; n = n->next) {
            OptAttrib a;
            OptClassify(n, &a);
            if (a.vertex && seen < kept) {
                if (++seen == kept)
                    lastKept = n;
            } else if (!a.vertex && seen >= kept) {
                attribsAfter = true;
            }
        }
        if (kept == 0) {
            for (__GlListNode *n = b->next; n != end; n = n->next) {
                OptAttrib a;
                OptClassify(n, &a);
                attribsAfter = attribsAfter || !a.vertex;
            }
            if (attribsAfter)
                return end;
            Remove(b, end);
            return end;
        }
        if (attribsAfter)
            return end;
        return Place(b, lastKept, end, h, attribMask, layoutKey, kept);
    }

    __GlListNode *Place(__GlListNode *b, __GlListNode *lastKept, __GlListNode *end, __GlListBatchHeader &h,
                        uint64_t attribMask, uint64_t layoutKey, uint32_t count)
    {
        const uint32_t mode = h.primMode;
        uint64_t batchMask = 0;
        if (batch)
            std::memcpy(&batchMask, batch->attribMask, 8);
        const bool join = created && created->next == b && batch &&
                          uint64_t(batch->batchVertexCount) + count < kOptBatchLimit &&
                          batchMask == attribMask &&
                          (batch->primMode == mode || (OptLines(batch->primMode) && OptLines(mode)));
        __GlListNode *node;
        uint32_t *data;
        const uint64_t dataBytes = uint64_t(count) * (join ? batch->vertexFloats : h.vertexFloats) * 4;
        if (join) {
            node = __glAllocListNode(gc, dataBytes);
            if (!node) {
                stopped = true;
                return nullptr;
            }
            node->opcode = kGlListOpContinuation;
            node->primMode = mode;
            if (batch->primMode != mode)
                batch->primMode = gl::GL_LINE_STRIP;
            batch->partCount += 1;
            batch->batchVertexCount += count;
            data = reinterpret_cast<uint32_t *>(__glListPayload(node));
        } else {
            node = __glAllocListNode(gc, kGlListBatchHeaderBytes + dataBytes);
            if (!node) {
                stopped = true;
                return nullptr;
            }
            node->opcode = kGlListOpBatch;
            node->primMode = mode;
            node->onDelete = __glListBatchDelete;
            node->onLoseCurrent = __glListBatchLoseCurrent;
            h.batchVertexCount = count;
            std::memcpy(h.attribMask, &attribMask, 8);
            std::memcpy(h.layoutKey, &layoutKey, 8);
            std::memcpy(__glListPayload(node), &h, sizeof h);
            batch = reinterpret_cast<__GlListBatchHeader *>(__glListPayload(node));
            batchLast = nullptr;
            data = reinterpret_cast<uint32_t *>(__glListPayload(node) + kGlListBatchHeaderBytes);
        }
        Fill(b, lastKept, data);
        Remove(b, end);
        Link(end, node);
        created = node;
        return node;
    }

    // The run's vertices into data in the batch's layout: a slot a vertex
    // does not give takes the previous vertex's value.
    void Fill(__GlListNode *b, __GlListNode *lastKept, uint32_t *data)
    {
        const uint32_t vf = batch->vertexFloats, mask = batch->slotMask;
        uint32_t given = 0;
        uint32_t *vertex = data;
        for (__GlListNode *n = b->next;; n = n->next) {
            OptAttrib a;
            if (!OptClassify(n, &a))
                continue;
            const uint32_t words = batch->slotSize[a.slot];
            std::memcpy(vertex + batch->slotOffset[a.slot], a.values, 4 * words);
            given |= 1u << a.slot;
            if (!a.vertex)
                continue;
            for (uint32_t slot = 1; slot < 32; slot++)
                if ((mask >> slot & 1) && !(given >> slot & 1) && batchLast)
                    std::memcpy(vertex + batch->slotOffset[slot], batchLast + batch->slotOffset[slot],
                                4 * batch->slotSize[slot]);
            float p[4];
            std::memcpy(p, a.values, 4 * a.words);
            if (a.code == 0) {
                OptWiden(batch->bounds, p[0], p[1], batch->bounds[4]);
                batch->bounds[4] = batch->bounds[5] = 0.0f;
            } else if (a.code == 1) {
                OptWiden(batch->bounds, p[0], p[1], p[2]);
            } else {
                const float r = 1.0f / p[3];
                OptWiden(batch->bounds, p[0] * r, p[1] * r, p[2] * r);
            }
            batchLast = vertex;
            vertex += vf;
            given = 0;
            if (n == lastKept)
                return;
        }
    }

    void Scan()
    {
        for (__GlListNode *n = s->head; n && !stopped;) {
            if (n->opcode != kGlListOpBegin) {
                n = n->next;
                continue;
            }
            __GlListNode *after = Run(n);
            n = after ? after->next : nullptr;
        }
    }
};

} // namespace

void __glOptimizeList(__GlContext *gc, __GlListState *s)
{
    Optimiser o{gc, s};
    o.Scan();
}

uint32_t __glListWholeCount(uint32_t mode, uint32_t count)
{
    constexpr uint32_t kMinimum[14] = {1, 2, 2, 2, 3, 3, 3, 4, 4, 3, 4, 4, 6, 6};
    if (mode > 13 || count < kMinimum[mode])
        return 0;
    switch (mode) {
    case gl::GL_LINES:
    case gl::GL_QUAD_STRIP:
        return count - count % 2;
    case gl::GL_TRIANGLES:
        return count - count % 3;
    case gl::GL_QUADS:
        return count - count % 4;
    default:
        return count;
    }
}
