// Buffer objects on the hardware: the record made at the first bind, the
// binding flags of the latest target, the pool and placement chosen at each
// size change, uploads, read-backs and maps with their lock flags, the
// write-back of a shadow mapping at unmap and the shadow fill.
#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "hw/buffer_resources.h"
#include "hw/buffers.h"
#include "hw/hw_context.h"
#include "vertex/buffer_objects.h"

uint16_t __glHwBufferFlagOfBinding(uint32_t index)
{
    // Entries stand in binding-index order. Indexes 2 and 3 share the pixel flag, so a buffer
    // moved between those two bindings shows no role change in HwBindBuffer and keeps its storage.
    static constexpr uint16_t kFlags[kGlBufferBindings] = {
        kGlHwBufferVertex,  kGlHwBufferIndex,   kGlHwBufferPixel,    kGlHwBufferPixel,
        kGlHwBufferUniform, kGlHwBufferTexture, kGlHwBufferFeedback,
    };
    // An index past the table gives 0, a role with no binding flag.
    return index < kGlBufferBindings ? kFlags[index] : 0;
}

uint32_t __glHwBufferResourceBytes(uint32_t size, uint16_t role)
{
    if (!(role & kGlHwBufferPixel))
        return size;
    constexpr uint64_t kStep = 122880;
    // The sum is taken in 64 bits so that overflow can be seen. A pixel buffer of 100,000 bytes
    // gains 22,880 and becomes 122,880; one of exactly 122,880 has remainder 0, gains a full step
    // and becomes 245,760.
    const uint64_t bytes = uint64_t(size) + (kStep - uint64_t(size) % kStep);
    return bytes > 0xFFFFFFFFull ? 0 : uint32_t(bytes);
}

uint32_t __glHwMapRangeLockFlags(uint32_t access)
{
    // Read alone gives 1 and write alone 2, but both together give 0, the same flags HwMapBuffer
    // passes. Write with invalidate-buffer and unsynchronized gives 2 + 8 + 0x200 = 0x20A.
    uint32_t flags = (access & 3) == 3 ? 0 : access & 3;
    if (access & gl::GL_MAP_INVALIDATE_RANGE_BIT)
        flags |= 4;
    if (access & gl::GL_MAP_INVALIDATE_BUFFER_BIT)
        flags |= 8;
    if (access & gl::GL_MAP_UNSYNCHRONIZED_BIT)
        flags |= 0x200;
    return flags;
}

__GlHwBufferWords *__glHwBufferWordsOf(__GlContext *gc)
{
    // Stands in when there is no hardware context, so callers can use the result without a null
    // check. It is shared by all such contexts and starts zeroed, which makes the pool choice fall
    // to 2.
    static __GlHwBufferWords none;
    __GlHwContext *hw = __glHwContextOf(gc);
    return hw ? &hw->bufferWords : &none;
}

namespace
{

__GlBufferObject *HwBufObject(uintptr_t a)
{
    return reinterpret_cast<__GlBufferObject *>(a);
}

// The record of a buffer, made zero-filled when it has none.
__GlHwBuffer *HwBufRecord(__GlContext *gc, __GlBufferObject *object)
{
    // A failed allocation leaves the field null, so callers must test the result; the next call
    // tries again.
    if (!object->hw)
        object->hw = static_cast<__GlHwBuffer *>(gc->os.allocateArray(gc, 1, sizeof(__GlHwBuffer)));
    return object->hw;
}

uintptr_t HwBindBuffer(__GlContext *gc, uintptr_t a, uintptr_t index, uintptr_t)
{
    __GlBufferObject *object = HwBufObject(a);
    __GlHwBuffer *hw = HwBufRecord(gc, object);
    if (!hw)
        return 0;
    const uint16_t flags = __glHwBufferFlagOfBinding(uint32_t(index));
    // Must be compared before the role is overwritten on the next line.
    const bool changed = hw->role != flags;
    hw->role = flags; // earlier bindings' flags are dropped
    hw->typeSelector = __glHwBufferWordsOf(gc)->poolMode == 1 ? 4 : 2;
    // Without storage the bind only records the role; HwBufferData makes the storage later with
    // that role in place.
    if (!changed || !hw->resource || hw->size == 0)
        return 1;
    if (flags == kGlHwBufferVertex || flags == kGlHwBufferIndex) {
        __glHwBufferStorage.markInPlace(gc, hw, flags == kGlHwBufferIndex);
        return 1;
    }
    // Takes the address of the object's pointer because the record itself may be replaced; the
    // local hw must not be used after this call.
    if (!__glHwBufferStorage.recreate(gc, &object->hw))
        return 0;
    return 1;
}

uintptr_t HwBufferData(__GlContext *gc, uintptr_t a, uintptr_t, uintptr_t data)
{
    __GlBufferObject *object = HwBufObject(a);
    __GlHwBuffer *hw = HwBufRecord(gc, object);
    if (!hw)
        return 0;
    __GlHwBufferWords &words = *__glHwBufferWordsOf(gc);
    const uint32_t s = uint32_t(object->size);
    if (s == 0) {
        // No bytes: the storage goes, which is no failure.
        if (hw->resource)
            __glHwBufferStorage.destroy(gc, hw);
        hw->size = 0;
        return 1;
    }
    // The 16 extra bytes must fit 32 bits too, or s + 16 below would wrap to a tiny size. The
    // largest size accepted is 0xFFFFFFEF.
    if (uint64_t(s) + 16 > 0xFFFFFFFFull)
        return 0;
    bool recreated = false;
    // Storage grows but does not shrink here. A size of 100 requests 116 bytes; a later 50 needs
    // only 66, so the 116 stay and just the shrink hint is set. The dynamic bit is likewise
    // decided only on growth.
    if (hw->size < s + 16) {
        hw->size = s + 16;
        if (object->usage == gl::GL_STATIC_DRAW && !(words.chipCaps & 0x800) && words.poolMode == 1) {
            hw->access &= ~kGlHwBufferDynamic;
            hw->typeSelector = 4;
        } else {
            hw->access |= kGlHwBufferDynamic;
            hw->typeSelector = 2;
        }
        if (hw->resource) {
            if (!__glHwBufferStorage.recreate(gc, &object->hw)) {
                // A zero size makes the next non-empty upload take the growth path again instead
                // of trusting storage that was not made. It is written through the object, whose
                // record may have changed.
                object->hw->size = 0;
                return 0;
            }
            hw = object->hw;
            hw->sizeCopy = hw->size;
            hw->resized = 1;
            recreated = true;
        } else if (!__glHwBufferStorage.create(gc, &object->hw)) {
            object->hw->size = 0;
            return 0;
        }
        // Creation may have put a larger record in place of the old one, so the pointer is read
        // again.
        hw = object->hw;
    } else if (s + 16 < hw->size) {
        words.shrinkHint = 1;
    }
    // Null data is a request for storage alone; the contents are left as they are.
    if (!data)
        return 1;
    uint8_t *address = nullptr;
    // 6 is write with range invalidation; 14 adds bit 8, the discard of the whole buffer. Only
    // re-created storage goes without that bit; first-time and reused storage are locked with it.
    if (!__glHwBufferStorage.lock(gc, hw, recreated ? 6 : 14, &address) || !address)
        return 0;
    std::memcpy(address, reinterpret_cast<const void *>(data), s);
    __glHwBufferStorage.unlock(gc, hw);
    return 1;
}

uintptr_t HwBufferSubData(__GlContext *gc, uintptr_t a, uintptr_t, uintptr_t r)
{
    __GlBufferObject *object = HwBufObject(a);
    const auto *range = reinterpret_cast<const __GlBufferRange *>(r);
    __GlHwBuffer *hw = object->hw;
    // The end is summed in 64 bits so it cannot wrap, and is held against the GL size, not the
    // record's size, which keeps the 16 extra bytes out of reach.
    if (!hw || !hw->resource || uint64_t(range->offset) + range->size > uint32_t(object->size))
        return 0;
    uint32_t flags = 2;
    if (object->usage == gl::GL_STREAM_DRAW)
        flags = range->offset == 0 ? 14 : 6;
    uint8_t *address = nullptr;
    if (!__glHwBufferStorage.lock(gc, hw, flags, &address) || !address)
        return 0;
    // The lock yields the start of the storage, so the offset is added here.
    std::memcpy(address + range->offset, range->data, range->size);
    __glHwBufferStorage.unlock(gc, hw);
    return 1;
}

uintptr_t HwGetBufferSubData(__GlContext *gc, uintptr_t a, uintptr_t r, uintptr_t)
{
    __GlBufferObject *object = HwBufObject(a);
    const auto *range = reinterpret_cast<const __GlBufferRange *>(r);
    __GlHwBuffer *hw = object->hw;
    if (!hw || !hw->resource || uint64_t(range->offset) + range->size > uint32_t(object->size))
        return 0;
    uint8_t *address = nullptr;
    if (!__glHwBufferStorage.lock(gc, hw, 1, &address) || !address)
        return 0;
    // The range record is shared with uploads, where data is the source; here it is the
    // destination, hence the cast. Unlike the uploads, a failed unlock is reported to the caller.
    std::memcpy(const_cast<void *>(range->data), address + range->offset, range->size);
    return __glHwBufferStorage.unlock(gc, hw) ? 1 : 0;
}

uintptr_t HwMapWith(__GlContext *gc, __GlBufferObject *object, uint32_t flags)
{
    __GlHwBuffer *hw = object->hw;
    // A shadow map takes no lock: the caller works in system memory and HwUnmapBuffer copies the
    // bytes back.
    if (object->mapUsesShadow) {
        if (hw)
            hw->mapped = 1;
        return reinterpret_cast<uintptr_t>(object->mapShadow);
    }
    if (!hw || !hw->resource)
        return 0;
    uint8_t *address = nullptr;
    if (!__glHwBufferStorage.lock(gc, hw, flags, &address) || !address) {
        // Cleared so that a later unmap does not unlock storage that was never locked.
        hw->mapped = 0;
        return 0;
    }
    hw->mapped = 1;
    // This is the start of the buffer for range maps too; the map offset is not added.
    return reinterpret_cast<uintptr_t>(address);
}

uintptr_t HwMapBuffer(__GlContext *gc, uintptr_t a, uintptr_t, uintptr_t)
{
    return HwMapWith(gc, HwBufObject(a), 0);
}

uintptr_t HwMapBufferRange(__GlContext *gc, uintptr_t a, uintptr_t, uintptr_t)
{
    __GlBufferObject *object = HwBufObject(a);
    // The access bits come from the object, so they must be stored there before this call.
    return HwMapWith(gc, object, __glHwMapRangeLockFlags(object->mapAccessBits));
}

// Copies shadow ranges to the storage. The lock discards the old contents
// only when the copy rewrites the whole buffer; anything less keeps them.
bool HwBufWriteBack(__GlContext *gc, __GlBufferObject *object, const __GlFlushRange *ranges, uint32_t count)
{
    // The caller must have checked that the record and its storage exist.
    __GlHwBuffer *hw = object->hw;
    const uint32_t size = uint32_t(object->size);
    bool whole = false;
    // One range must cover the buffer by itself. For 100 bytes, flushed ranges 0–50 and 50–100 do
    // not count as whole, and the lock keeps the old contents.
    for (uint32_t i = 0; i < count; i++)
        if (ranges[i].offset == 0 && ranges[i].length >= size)
            whole = true;
    uint8_t *address = nullptr;
    if (!__glHwBufferStorage.lock(gc, hw, whole ? 10 : 2, &address) || !address)
        return false;
    for (uint32_t i = 0; i < count; i++) {
        const uint64_t end = uint64_t(ranges[i].offset) + ranges[i].length;
        if (end <= size && end <= object->shadowCapacity)
            std::memcpy(address + ranges[i].offset, object->mapShadow + ranges[i].offset, ranges[i].length);
    }
    __glHwBufferStorage.unlock(gc, hw);
    return true;
}

uintptr_t HwUnmapBuffer(__GlContext *gc, uintptr_t a, uintptr_t, uintptr_t)
{
    __GlBufferObject *object = HwBufObject(a);
    __GlHwBuffer *hw = object->hw;
    // With no storage there is nothing to write back or unlock, which counts as success.
    if (!hw || !hw->resource)
        return 1;
    bool ok = true;
    if (object->mapUsesShadow && (object->mapAccessBits & gl::GL_MAP_FLUSH_EXPLICIT_BIT)) {
        // Only flushed ranges reach the storage; with none flushed it is not even locked. The
        // count is reset even after a failed write-back, so the next map starts with an empty
        // list.
        if (object->flushRangeCount)
            ok = HwBufWriteBack(gc, object, object->flushRanges, object->flushRangeCount);
        object->flushRangeCount = 0;
    } else if (object->mapUsesShadow) {
        const __GlFlushRange mappedRange = {uint32_t(object->mapOffset), uint32_t(object->mapLength)};
        ok = HwBufWriteBack(gc, object, &mappedRange, 1);
    } else if (hw->mapped) {
        // A direct map wrote into the storage itself, so releasing the lock is enough.
        __glHwBufferStorage.unlock(gc, hw);
    }
    hw->mapped = 0;
    return ok ? 1 : 0;
}

uintptr_t HwFillMapShadow(__GlContext *gc, uintptr_t a, uintptr_t, uintptr_t)
{
    __GlBufferObject *object = HwBufObject(a);
    __GlHwBuffer *hw = object->hw;
    if (!hw || !hw->resource) {
        // No storage means no bytes to fetch, so the shadow counts as filled.
        object->shadowValid = 1;
        return 1;
    }
    if (object->shadowValid)
        return 1;
    if (!object->mapShadow || object->shadowCapacity < uint32_t(object->size))
        return 0;
    if (!__glHwBufferStorage.copyOut(gc, hw, object->mapShadow, uint32_t(object->size)))
        return 0;
    // Set only after the copy succeeded, so a failed fill is tried again next time.
    object->shadowValid = 1;
    return 1;
}

uintptr_t HwDeleteBuffer(__GlContext *gc, uintptr_t a, uintptr_t, uintptr_t)
{
    __GlBufferObject *object = HwBufObject(a);
    __GlHwBuffer *hw = object->hw;
    if (!hw)
        return 0;
    // The storage goes first, since destroying it needs the record freed below.
    if (hw->resource)
        __glHwBufferStorage.destroy(gc, hw);
    gc->os.free(gc, hw);
    // A later bind or upload then makes a fresh record instead of using freed memory. The result
    // is 0 on both paths and tells nothing about success.
    object->hw = nullptr;
    return 0;
}

} // namespace

// Filled by position, so the order must match the struct; create and recreate have the same
// signature, and swapping them would still compile.
__GlHwBufferStorageOps __glHwBufferStorage = {
    __glHwBufferStorageCreate, __glHwBufferStorageRecreate, __glHwBufferStorageDestroy, __glHwBufferStorageMark,
    __glHwBufferStorageLock,   __glHwBufferStorageUnlock,   __glHwBufferStorageCopyOut,
};

void __glHwInstallBufferProcs(__GlContext *gc)
{
    __GlHwProc *s = gc->hwProcs.slot;
    s[kGlHwBindBuffer] = HwBindBuffer;
    s[kGlHwBufferData] = HwBufferData;
    s[kGlHwBufferSubData] = HwBufferSubData;
    s[kGlHwMapBuffer] = HwMapBuffer;
    s[kGlHwUnmapBuffer] = HwUnmapBuffer;
    s[kGlHwDeleteBuffer] = HwDeleteBuffer;
    s[kGlHwGetBufferSubData] = HwGetBufferSubData;
    s[kGlHwMapBufferRange] = HwMapBufferRange;
    s[kGlHwFillMapShadow] = HwFillMapShadow;
}
