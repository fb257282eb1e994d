// Buffer storage on a context made current on a window: buffer objects'
// bytes kept by the common-layer resources, stream sub-allocation with its
// rounding, strict fit and growth, the pixel-buffer rounding, duplicates,
// and the stream-buffer set that make-current makes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "cm/cm.h"
#include "hw/buffers.h"
#include "hw/hw_context.h"
#include "resource/record.h"
#include "context/names.h"
#include "vertex/buffer_objects.h"
#include "wgl/wgl_layer.h"

namespace gl_hw_buffers_test
{

// Runs the real storage functions over the simulated kernel driver and checks resource widths,
// stream offsets, copied bytes and submissions. Most tests call those functions directly on
// buffers from the fixture's Make, which records them in made_. Functions that may replace a
// buffer get the address of its made_ slot, so the slot follows the replacement and TearDown
// destroys the buffer that is live. The first test goes through the GL entries instead, and the
// last one through wglMakeCurrent.
template <typename F> F Entry(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

class GlHwBufferStorage : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("BufferStorageWindow");
        if (HasFatalFailure())
            return;
        // Taken after the fatal-failure test, since gc_ is set by opening the context.
        hw_ = __glHwContextOf(gc_);
    }
    void TearDown() override
    {
        // Buffers go before the context closes, because destroying them needs hw_. The loop takes
        // references since the call wants the address of the slot. If SetUp failed early, made_ is
        // empty and the null hw_ is not used.
        for (__GlHwBuffer *&b : made_)
            __glHwDestroyBufferResource(hw_, &b);
        __wglCurrentBindings = savedBindings_;
        // A step left set by a test that stopped early would make the next test's make-current
        // fail.
        __glHwStreamFailAt = 0;
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // A buffer of the bytes, role and access, its storage made.
    __GlHwBuffer *Make(uint32_t bytes, uint16_t role = kGlHwBufferVertex, uint16_t access = kGlHwBufferDynamic)
    {
        // The block comes from the context's own allocator. Until creation succeeds Make owns it
        // and frees it on failure; afterwards it belongs to made_.
        auto *d = static_cast<__GlHwBuffer *>(hw_->os.allocate(nullptr, sizeof(__GlHwBuffer)));
        d->size = bytes, d->role = role, d->access = access, d->typeSelector = 2;
        if (!__glHwCreateBufferResource(hw_, &d)) {
            hw_->os.free(nullptr, d);
            return nullptr;
        }
        // push_back may move the slots, so a request holding &made_.back() is usable only until
        // the next Make.
        made_.push_back(d);
        return d;
    }
    __GlHwContext *hw_ = nullptr;
    std::vector<__GlHwBuffer *> made_;
    int32_t savedBindings_ = __wglCurrentBindings;
};

TEST_F(GlHwBufferStorage, BufferObjectsKeepTheirBytesInTheStorage)
{
    auto genBuffers = Entry<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenBuffers);
    auto bindBuffer = Entry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer);
    auto bufferData = Entry<void(WINAPI *)(uint32_t, intptr_t, const void *, uint32_t)>(kGlSlotBufferData);
    auto subData = Entry<void(WINAPI *)(uint32_t, intptr_t, intptr_t, const void *)>(kGlSlotBufferSubData);
    auto getSubData = Entry<void(WINAPI *)(uint32_t, intptr_t, intptr_t, void *)>(kGlSlotGetBufferSubData);
    auto mapBuffer = Entry<void *(WINAPI *)(uint32_t, uint32_t)>(kGlSlotMapBuffer);
    auto unmapBuffer = Entry<uint8_t(WINAPI *)(uint32_t)>(kGlSlotUnmapBuffer);
    auto getError = Entry<uint32_t(WINAPI *)()>(kGlSlotGetError);
    auto deleteBuffers = Entry<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteBuffers);

    uint32_t name = 0;
    genBuffers(1, &name);
    bindBuffer(gl::GL_ARRAY_BUFFER, name);
    std::vector<uint8_t> bytes(3000);
    // The pattern repeats after 256 bytes, so data shifted by less than that would not compare
    // equal.
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = uint8_t(i * 7 + 3);
    bufferData(gl::GL_ARRAY_BUFFER, intptr_t(bytes.size()), bytes.data(), gl::GL_STATIC_DRAW);
    EXPECT_EQ(getError(), 0u);
    const uint8_t patch[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    subData(gl::GL_ARRAY_BUFFER, 100, 4, patch);
    // The same patch goes into the local copy, which stays the model for the later comparisons.
    std::memcpy(&bytes[100], patch, 4);
    std::vector<uint8_t> back(bytes.size());
    getSubData(gl::GL_ARRAY_BUFFER, 0, intptr_t(back.size()), back.data());
    EXPECT_EQ(getError(), 0u);
    EXPECT_EQ(back, bytes);
    auto *mapped = static_cast<uint8_t *>(mapBuffer(gl::GL_ARRAY_BUFFER, gl::GL_READ_WRITE));
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(std::memcmp(mapped, bytes.data(), bytes.size()), 0);
    // Written through the mapping alone; the one-byte read after the unmap shows that it reached
    // the buffer.
    mapped[5] = 0x55;
    EXPECT_EQ(unmapBuffer(gl::GL_ARRAY_BUFFER), 1u);
    getSubData(gl::GL_ARRAY_BUFFER, 5, 1, back.data());
    EXPECT_EQ(back[0], 0x55);
    // A pixel binding makes the storage again, rounded, with the bytes kept.
    bytes[5] = 0x55;
    bindBuffer(gl::GL_PIXEL_UNPACK_BUFFER, name);
    __GlBufferObject *object = static_cast<__GlBufferObject *>(__glNamesLookup(gc_->bufferNames, name));
    ASSERT_NE(object, nullptr);
    ASSERT_NE(object->hw, nullptr);
    // 3000 bytes fit in the first pixel step of 122880.
    EXPECT_EQ(__glHwBufferResourceOf(object->hw)->width, 122880u);
    // Cleared so that bytes left from the earlier read cannot make the comparison pass.
    std::fill(back.begin(), back.end(), 0);
    getSubData(gl::GL_PIXEL_UNPACK_BUFFER, 0, intptr_t(back.size()), back.data());
    EXPECT_EQ(back, bytes);
    // A larger size makes new storage.
    bufferData(gl::GL_PIXEL_UNPACK_BUFFER, 70000, nullptr, gl::GL_DYNAMIC_DRAW);
    EXPECT_EQ(getError(), 0u);
    deleteBuffers(1, &name);
}

// The 64-byte buffer is worked through by hand: 8 bytes, 8 more, then a request for exactly the 48
// that remain.
TEST_F(GlHwBufferStorage, StreamRangesRoundFitStrictlyAndGrow)
{
    ASSERT_NE(Make(64), nullptr);
    __GlHwBuffer *b = made_.back();
    hw_->device.words[0] = 0; // no gap
    // The offset starts as 99 so that the expected 0 must have been written by the call.
    __GlHwStreamRequest r = {&made_.back(), 5, 99, nullptr};
    ASSERT_TRUE(__glHwStreamAlloc(hw_, &r)) << "the first maps the buffer";
    EXPECT_EQ(r.offset, 0u);
    EXPECT_EQ(b->streamOffset, 8u) << "5 bytes reserve 8";
    EXPECT_EQ(b->streamRemaining, 56u);
    uint8_t *base = r.address;
    r.bytes = 5;
    ASSERT_TRUE(__glHwStreamAlloc(hw_, &r));
    EXPECT_EQ(r.offset, 8u);
    EXPECT_EQ(r.address, base + 8);
    // Two reservations of 8 leave 64 - 16 = 48.
    EXPECT_EQ(b->streamRemaining, 48u);
    // Exactly what remains does not fit: a discarding re-map starts over.
    r.bytes = 48;
    ASSERT_TRUE(__glHwStreamAlloc(hw_, &r));
    EXPECT_EQ(r.offset, 0u);
    EXPECT_EQ(b->streamOffset, 48u);
    // After the restart the 48 bytes lie at offset 0, which leaves 64 - 48 = 16.
    EXPECT_EQ(b->streamRemaining, 16u);
    // With the gap word set, a range starts 512 bytes on.
    ASSERT_NE(Make(4096), nullptr);
    hw_->device.words[0] = 1;
    __GlHwStreamRequest q = {&made_.back(), 16, 0, nullptr};
    ASSERT_TRUE(__glHwStreamAlloc(hw_, &q));
    ASSERT_TRUE(__glHwStreamAlloc(hw_, &q));
    // The first range takes bytes 0 to 15 and the second starts 512 bytes after its end, at 528.
    EXPECT_EQ(q.offset, 16u + 512u);
    hw_->device.words[0] = 0;

    // Larger than the buffer: twice the request with one context current,
    // exactly the request with two.
    struct Case {
        int32_t current;
        uint32_t request, size;
    } cases[] = {{1, 101, 208}, {2, 101, 104}};
    for (const Case &c : cases) {
        ASSERT_NE(Make(64), nullptr);
        // The count is set by hand; no second context is made current.
        __wglCurrentBindings = c.current;
        __GlHwStreamRequest grow = {&made_.back(), c.request, 0, nullptr};
        ASSERT_TRUE(__glHwStreamAlloc(hw_, &grow));
        // Read again from the slot, because growing puts another buffer there and the old pointer
        // must not be used.
        __GlHwBuffer *s = made_.back(); // the replacement
        EXPECT_EQ(s->size, c.size) << c.current << " current";
        EXPECT_EQ(__glHwBufferResourceOf(s)->width, c.size);
        EXPECT_EQ(grow.offset, 0u);
        EXPECT_NE(grow.address, nullptr);
    }
    __wglCurrentBindings = savedBindings_;
    ASSERT_NE(Make(64), nullptr);
    __GlHwStreamRequest tooMuch = {&made_.back(), 0xFFFFFFF0u, 0, nullptr};
    EXPECT_FALSE(__glHwStreamAlloc(hw_, &tooMuch)) << "twice that is past 32 bits";
    // A refused request leaves the old buffer in its slot with its size unchanged.
    EXPECT_EQ(made_.back()->size, 64u);
}

TEST_F(GlHwBufferStorage, PixelBuffersRoundToWholeStepsAndDuplicatesKeepTheirBytes)
{
    struct Case {
        uint32_t size;
        uint16_t role;
        uint32_t width;
    } cases[] = {
        {122880, kGlHwBufferPixel, 245760},
        {1, kGlHwBufferPixel, 122880},
        {122881, kGlHwBufferPixel, 245760},
        {122880, kGlHwBufferVertex, 122880},
    };
    // A pixel buffer gets size / 122880 + 1 steps: 1 gives one step, and both 122880 and 122881
    // give two. The vertex buffer of 122880 bytes keeps its exact width.
    for (const Case &c : cases) {
        __GlHwBuffer *b = Make(c.size, c.role);
        ASSERT_NE(b, nullptr) << c.size;
        EXPECT_EQ(__glHwBufferResourceOf(b)->width, c.width) << c.size << " role " << c.role;
        // Stream space counts the requested bytes, not the rounded width.
        EXPECT_EQ(b->streamRemaining, c.size);
        EXPECT_EQ(b->discardLocked, 1u);
    }
    EXPECT_EQ(Make(0xFFFFFFF0u, kGlHwBufferPixel), nullptr) << "past 32 bits after rounding";

    __GlHwBuffer *b = Make(1000);
    ASSERT_NE(b, nullptr);
    __GlHwBufferLock lock = {b, 0, nullptr, {}};
    ASSERT_TRUE(__glHwLockBuffer(hw_, &lock));
    for (uint32_t i = 0; i < 1000; i++)
        lock.address[i] = uint8_t(i ^ 0x5A);
    __glHwUnlockBuffer(hw_, &lock);
    // Kept for comparing addresses only; it is not dereferenced once the duplicate has taken its
    // slot.
    __GlHwBuffer *const before = b;
    ASSERT_TRUE(__glHwDuplicateBufferResource(hw_, &made_.back()));
    b = made_.back();
    EXPECT_NE(b, before);
    // The record is filled again for the new buffer, with a null address that the lock has to set.
    lock = {b, 1, nullptr, {}};
    ASSERT_TRUE(__glHwLockBuffer(hw_, &lock));
    // One flag gathers 1000 comparisons, so a mismatch gives a single failure.
    bool same = true;
    for (uint32_t i = 0; i < 1000; i++)
        same &= lock.address[i] == uint8_t(i ^ 0x5A);
    EXPECT_TRUE(same) << "the duplicate's bytes";
    __glHwUnlockBuffer(hw_, &lock);
}

// The invalidations of a vertex and index buffer reach the kernel driver
// with the buffer's range referenced, and pass its checks.
TEST_F(GlHwBufferStorage, CacheInvalidationsAreSubmittedWithTheBuffersRange)
{
    __CmContext *context = cmCurrentContext(hw_->device.cil.cm);
    ASSERT_NE(context, nullptr);
    ASSERT_NE(Make(64, kGlHwBufferIndex), nullptr);
    // The count is taken after Make, so patches added while the buffer was made are not counted.
    uint32_t patches = context->patchCount;
    ASSERT_TRUE(__glHwFlushBufferCaches(hw_, &made_.back()));
    EXPECT_EQ(context->patchCount, patches) << "index data: a state word, no address";
    ASSERT_NE(Make(3000, kGlHwBufferVertex | kGlHwBufferIndex), nullptr);
    patches = context->patchCount;
    ASSERT_TRUE(__glHwFlushBufferCaches(hw_, &made_.back()));
    EXPECT_EQ(context->patchCount, patches + 2) << "the range's first and last byte";
    // The log may already hold submissions from opening the context, so the flush is judged by
    // growth and by the last record.
    const size_t before = simd3dkmt::Submissions().size();
    ASSERT_EQ(__glHwFlushAll(&hw_->device), S_OK);
    const std::vector<simd3dkmt::SubmissionRecord> &log = simd3dkmt::Submissions();
    ASSERT_GT(log.size(), before);
    EXPECT_EQ(log.back().renderStatus, STATUS_SUCCESS);
    EXPECT_EQ(log.back().patchStatus, STATUS_SUCCESS);
    EXPECT_GE(log.back().dmaLength, 16u);
    __GlHwBuffer *none = nullptr;
    // A slot holding a null buffer is refused with false.
    EXPECT_FALSE(__glHwFlushBufferCaches(hw_, &none));
}

TEST_F(GlHwBufferStorage, MakeCurrentMakesTheStreamSetAndRetriesAfterAFailure)
{
    const uint32_t index = uint32_t(gc_->wglIndex);
    __GlHwStreamSet *set = __glHwStreamSetOf(index);
    ASSERT_NE(set, nullptr);
    ASSERT_NE(set->vertex, nullptr);
    ASSERT_NE(set->index, nullptr);
    EXPECT_EQ(set->vertex->size, kGlHwStreamBufferBytes);
    EXPECT_EQ(set->vertex->role, kGlHwBufferVertex);
    EXPECT_EQ(set->index->role, kGlHwBufferIndex);
    EXPECT_EQ(__glHwBufferResourceOf(set->index)->width, 0x3FFC00u);

    // The context is released before its stream set is destroyed, so the next make-current has to
    // build the set again.
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    __glHwDestroyStreamBuffers(index, nullptr);
    EXPECT_EQ(__glHwStreamSetOf(index), nullptr);
    // The baseline is taken with the set gone, so after a failed attempt the count has to come
    // back to exactly this.
    const size_t allocations = simd3dkmt::LiveAllocationCount();
    for (uint32_t step : {1u, 2u}) {
        __glHwStreamFailAt = step;
        EXPECT_FALSE(wglMakeCurrent(dc_, rc_)) << "failing step " << step;
        EXPECT_EQ(__glHwStreamSetOf(index), nullptr);
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations) << "nothing of the set left, step " << step;
    }
    // With the failing step cleared, the same window and context must succeed without being made
    // again.
    __glHwStreamFailAt = 0;
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    EXPECT_NE(__glHwStreamSetOf(index), nullptr) << "the next make-current tries again";
}

} // namespace gl_hw_buffers_test
