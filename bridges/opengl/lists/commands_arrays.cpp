// The list commands of the vertex-array draws. A list keeps an array draw by
// value: the enabled arrays are read at compile time and the draw is
// recorded as the glBegin, per-element attribute and vertex, and glEnd calls
// it stands for, which glEndList's optimiser turns into vertex batches.
#include <vector>

#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "lists/compile.h"
#include "lists/exec_table.h"
#include "lists/records.h"
#include "vertex/arrays.h"
#include "vertex/buffer_objects.h"

namespace gllist_arrays
{

using gllist::EntryOf;

// Turns array draws made while a list is being compiled into the immediate-mode calls they stand
// for, so later changes to the arrays cannot alter the list. An entry point runs the real draw
// first if the list is also executed, then checks its arguments and gives RecordDraw a function
// that maps position k to an array element. RecordDraw sends glBegin, the captured elements and
// glEnd through the table InForce finds, while RecordOnly holds the mode at GL_COMPILE. The
// multi-draw and range forms reduce to DrawArrays and DrawElements, which execute and record for
// them.
bool ExecutesToo(const __GlContext *gc)
{
    return gc->lists.mode == gl::GL_COMPILE_AND_EXECUTE;
}

// The compile entries of the table in force take the captured calls; the
// draw itself already ran once for GL_COMPILE_AND_EXECUTE, so meanwhile
// they only record.
struct RecordOnly {
    __GlContext *gc;
    uint32_t saved;
    // The real draw must run before this object exists: ExecutesToo reads the same field and would
    // answer false while it lives.
    explicit RecordOnly(__GlContext *c) : gc(c), saved(c->lists.mode) { c->lists.mode = gl::GL_COMPILE; }
    // Runs on whichever path leaves the scope, so the next command compiled sees the earlier mode
    // again.
    ~RecordOnly() { gc->lists.mode = saved; }
};

__GlProc *InForce(__GlContext *gc)
{
    // The selector is a byte offset from the start of the context, so the pointer is cast to bytes
    // before the addition; adding to gc itself would scale the offset by the size of the context.
    return reinterpret_cast<__GlProc *>(reinterpret_cast<uint8_t *>(gc) + gc->selector);
}

// Element i's calls; false after a capture error (its node appended).
bool RecordElement(__GlContext *gc, int32_t i)
{
    float values[kGlCaptureMaxTags][4];
    uint32_t tags[kGlCaptureMaxTags], n;
    // A non-zero result is a GL error code. The element then issues no calls, and the list gets an
    // error entry in its place.
    if (const uint32_t error = __glCaptureArrayElement(gc, i, values, tags, &n)) {
        __glListRecordErrorCode(error, gc);
        return false;
    }
    __glIssueArrayElementTags(gc, tags, values, n);
    return true;
}

// The draw of count elements, element k being at(k), as calls.
template <typename At> void RecordDraw(__GlContext *gc, uint32_t mode, uint32_t count, At at)
{
    count = __glListWholeCount(mode, count);
    const __GlArrayState &s = __glArrayStateOf(gc->arrays);
    // Without an enabled vertex array or generic attribute 0 no element would give a vertex, so
    // nothing is recorded, not even an empty glBegin and glEnd pair.
    if (!count || !(s.enabledMask & (1u << kGlArrayVertex | 1u << kGlArrayGeneric0)))
        return;
    // Tested before glBegin is recorded, so a mapped buffer leaves one error in the list and no
    // open primitive.
    if (__glEnabledArrayBufferMapped(gc)) {
        __glListRecordErrorCode(gl::GL_INVALID_OPERATION, gc);
        return;
    }
    RecordOnly only(gc);
    EntryOf<void(WINAPI *)(uint32_t)>(InForce(gc)[kGlSlotBegin])(mode);
    // The result of RecordElement is not used: after a failed element the loop goes on, and glEnd
    // still closes the primitive.
    for (uint32_t k = 0; k < count; k++)
        RecordElement(gc, at(k));
    EntryOf<void(WINAPI *)()>(InForce(gc)[kGlSlotEnd])();
}

// Doubles as the type check: 0 marks a type that cannot index, which DrawElements refuses before
// ReadIndices computes with the size.
uint32_t IndexSize(uint32_t type)
{
    switch (type) {
    case gl::GL_UNSIGNED_BYTE:
        return 1;
    case gl::GL_UNSIGNED_SHORT:
        return 2;
    case gl::GL_UNSIGNED_INT:
        return 4;
    default:
        return 0;
    }
}

void WINAPI DrawArrays(uint32_t mode, int32_t first, int32_t count)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (ExecutesToo(gc))
        EntryOf<void(WINAPI *)(uint32_t, int32_t, int32_t)>(__glCurrentDispatch(gc)[kGlSlotDrawArrays])(
            mode, first, count);
    // The mode is tested first, so a bad mode together with a negative count records
    // GL_INVALID_ENUM.
    if (mode > 13) {
        __glListRecordErrorCode(gl::GL_INVALID_ENUM, gc);
        return;
    }
    if (count < 0 || first < 0) {
        __glListRecordErrorCode(gl::GL_INVALID_VALUE, gc);
        return;
    }
    // With first 10 and count 3 the elements are 10, 11 and 12. The sum is formed in 64 bits to
    // avoid signed overflow in the addition.
    RecordDraw(gc, mode, uint32_t(count), [&](uint32_t k) { return int32_t(int64_t(first) + k); });
}

// The indices of a draw: from the element array buffer when one is bound
// (the pointer an offset into it), else from the client's memory; false
// when they lie outside the buffer or the buffer is mapped.
bool ReadIndices(__GlContext *gc, uint32_t count, uint32_t type, const void *indices,
                 std::vector<uint32_t> *out)
{
    const uint32_t size = IndexSize(type);
    out->resize(count);
    const __GlBufferObject *b = gc->buffers.bound[kGlBindElementArray];
    std::vector<uint8_t> bytes;
    const uint8_t *from = static_cast<const uint8_t *>(indices);
    if (b) {
        // With a buffer bound the pointer's value is a byte offset. Six GL_UNSIGNED_SHORT indices
        // at offset 12 give a total of 12, so the buffer must hold at least 24 bytes.
        const uint64_t offset = uint64_t(uintptr_t(indices)), total = uint64_t(count) * size;
        if (b->mapped || b->size < 0 || offset + total > uint64_t(b->size))
            return false;
        bytes.resize(size_t(total));
        const __GlHwProc read = gc->hwProcs.slot[kGlHwGetBufferSubData];
        __GlBufferRange range = {uint32_t(offset), uint32_t(total), bytes.data()};
        if (total &&
            (!read || !read(gc, reinterpret_cast<uintptr_t>(b), reinterpret_cast<uintptr_t>(&range), 0)))
            return false;
        from = bytes.data();
    }
    for (uint32_t k = 0; k < count; k++) {
        uint32_t v = 0;
        // Filling the low bytes of a zeroed word widens one- and two-byte indices on a
        // little-endian machine, and the copy needs no alignment of the client's pointer.
        std::memcpy(&v, from + size_t(k) * size, size);
        (*out)[k] = v;
    }
    return true;
}

void WINAPI DrawElements(uint32_t mode, int32_t count, uint32_t type, const void *indices)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (ExecutesToo(gc))
        EntryOf<void(WINAPI *)(uint32_t, int32_t, uint32_t, const void *)>(
            __glCurrentDispatch(gc)[kGlSlotDrawElements])(mode, count, type, indices);
    if (mode > 13 || !IndexSize(type)) {
        __glListRecordErrorCode(gl::GL_INVALID_ENUM, gc);
        return;
    }
    if (count < 0) {
        __glListRecordErrorCode(gl::GL_INVALID_VALUE, gc);
        return;
    }
    // Trimmed before the indices are read, so those past the trimmed count are not fetched.
    const uint32_t whole = __glListWholeCount(mode, uint32_t(count));
    if (!whole)
        return;
    std::vector<uint32_t> list;
    if (!ReadIndices(gc, whole, type, indices, &list)) {
        __glListRecordErrorCode(gl::GL_INVALID_OPERATION, gc);
        return;
    }
    // An index above the largest element GL can name reads nothing.
    RecordDraw(gc, mode, whole, [&](uint32_t k) { return list[k] > 0x7FFFFFFFu ? -1 : int32_t(list[k]); });
}

void WINAPI DrawRangeElements(uint32_t mode, uint32_t start, uint32_t end, int32_t count, uint32_t type,
                              const void *indices)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    // Past this test start and end are dropped and the call goes on as DrawElements, which runs
    // the draw itself; running it here as well would draw twice.
    if (end < start) {
        if (ExecutesToo(gc))
            EntryOf<void(WINAPI *)(uint32_t, uint32_t, uint32_t, int32_t, uint32_t, const void *)>(
                __glCurrentDispatch(gc)[kGlSlotDrawRangeElements])(mode, start, end, count, type, indices);
        __glListRecordErrorCode(gl::GL_INVALID_VALUE, gc);
        return;
    }
    DrawElements(mode, count, type, indices);
}

void WINAPI MultiDrawArrays(uint32_t mode, const int32_t *first, const int32_t *count, int32_t draws)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (draws < 0) {
        if (ExecutesToo(gc))
            EntryOf<void(WINAPI *)(uint32_t, const int32_t *, const int32_t *, int32_t)>(
                __glCurrentDispatch(gc)[kGlSlotMultiDrawArrays])(mode, first, count, draws);
        __glListRecordErrorCode(gl::GL_INVALID_VALUE, gc);
        return;
    }
    // Counts of 3, 0 and 6 give two draws, each with its own glBegin and glEnd; a null array gives
    // none.
    for (int32_t k = 0; k < draws && first && count; k++)
        if (count[k] > 0)
            DrawArrays(mode, first[k], count[k]);
}

void WINAPI MultiDrawElements(uint32_t mode, const int32_t *count, uint32_t type, const void *const *indices,
                              int32_t draws)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    // This is the one case that runs the multi-draw command itself. Otherwise each DrawElements
    // call below runs its own share.
    if (draws < 0) {
        if (ExecutesToo(gc))
            EntryOf<void(WINAPI *)(uint32_t, const int32_t *, uint32_t, const void *const *, int32_t)>(
                __glCurrentDispatch(gc)[kGlSlotMultiDrawElements])(mode, count, type, indices, draws);
        __glListRecordErrorCode(gl::GL_INVALID_VALUE, gc);
        return;
    }
    for (int32_t k = 0; k < draws && count && indices; k++)
        if (count[k] > 0)
            DrawElements(mode, count[k], type, indices[k]);
}

void WINAPI ArrayElement(int32_t i)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (ExecutesToo(gc))
        EntryOf<void(WINAPI *)(int32_t)>(__glCurrentDispatch(gc)[kGlSlotArrayElement])(i);
    RecordOnly only(gc);
    // No glBegin or glEnd is added here, because the element belongs to the primitive the
    // application opens around it.
    RecordElement(gc, i);
}

} // namespace gllist_arrays

const __GlEntryTable &__glListArrayCompileEntries()
{
    using namespace gllist_arrays;
    static const __GlEntryRow rows[] = {
        GL_ENTRY(DrawArrays, DrawArrays),
        GL_ENTRY(DrawElements, DrawElements),
        GL_ENTRY(DrawRangeElements, DrawRangeElements),
        GL_ENTRY(MultiDrawArrays, MultiDrawArrays),
        GL_ENTRY(MultiDrawElements, MultiDrawElements),
        GL_ENTRY(ArrayElement, ArrayElement),
    };
    return __glEntryTableOf("list array draws", rows);
}
