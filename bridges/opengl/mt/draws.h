#pragma once
// The array draws of multi-threaded mode: queued as they are when every
// array lives in a buffer object, copied into the data space when every
// array lives in application memory, else queued with a wait for the worker.
#include <cstdint>

struct __MtQueue;
struct __MtArrayState;

// Bytes of one packed vertex of the enabled arrays: each array at the next
// multiple of 4 (8 for doubles), the whole rounded to 8.
uint32_t __mtPackedVertexSize(const __MtArrayState *state);
// Copies vertex 'vertex' of the enabled arrays into destination; for the
// first vertex, each array's pointer record aimed at its place is queued
// before its copy.
void __mtPackVertex(__MtQueue *queue, uint8_t *destination, const __MtArrayState *state, uint32_t vertex,
                    uint32_t size, bool firstVertex);
// The pointer records of every enabled array with the application's
// pointers and strides, in the packing's order.
void __mtRestoreArrayPointers(__MtQueue *queue, const __MtArrayState *state);
// The copies of one packed vertex, made once per draw: per copied array its
// source, stride, bytes and place.
struct __MtPackPlan {
    struct Copy {
        const uint8_t *from;
        uint32_t stride;
        uint32_t bytes;
        uint32_t offset;
    } copies[32];
    uint32_t count;
    uint32_t size;
};
void __mtMakePackPlan(const __MtArrayState *state, __MtPackPlan *plan);
// Vertices vertex(k) for k in first .. count-1 packed at destination + k x
// the plan's size, one array at a time.
template <typename V>
void __mtPackByPlan(const __MtPackPlan &plan, uint8_t *destination, uint32_t first, uint32_t count, V &&vertex);
// The draw stubs' work for their slot; false for a slot that is no draw.
bool __mtDrawCall(__MtQueue *queue, uint32_t slot, const uint8_t *args);

#include <cstring>

template <uint32_t N, typename V>
void __mtPackCopies(const __MtPackPlan::Copy &c, uint8_t *to, uint32_t size, uint32_t first, uint32_t count,
                    V &vertex)
{
    // The plan's fields held in locals: the stores below may alias them.
    const uint32_t bytes = N ? N : c.bytes;
    const uint8_t *const from = c.from;
    const uintptr_t stride = c.stride;
    // Addresses wrap as the 32-bit address space does.
    uint8_t *out = to + uintptr_t(first) * size;
    for (uint32_t k = first; k < count; k++, out += size)
        std::memcpy(out, from + uintptr_t(vertex(k)) * stride, bytes);
}

template <typename V>
void __mtPackByPlan(const __MtPackPlan &plan, uint8_t *destination, uint32_t first, uint32_t count, V &&vertex)
{
    for (uint32_t i = 0; i < plan.count; i++) {
        const __MtPackPlan::Copy &c = plan.copies[i];
        uint8_t *to = destination + c.offset;
        // The common element sizes copy without a call.
        switch (c.bytes) {
        case 4:
            __mtPackCopies<4>(c, to, plan.size, first, count, vertex);
            break;
        case 8:
            __mtPackCopies<8>(c, to, plan.size, first, count, vertex);
            break;
        case 12:
            __mtPackCopies<12>(c, to, plan.size, first, count, vertex);
            break;
        case 16:
            __mtPackCopies<16>(c, to, plan.size, first, count, vertex);
            break;
        default:
            __mtPackCopies<0>(c, to, plan.size, first, count, vertex);
            break;
        }
    }
}
