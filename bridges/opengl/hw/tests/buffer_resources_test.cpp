// The back end's buffer procedures through the GL buffer entries of a
// current context, over a recording stand-in of the storage operations that
// keeps each resource's bytes: pools and placement, the pixel rounding,
// storage kept or made again at a new binding, each call's lock flags, the
// write-back of shadow mappings and the shadow fill.
#include <cstring>
#include <map>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "hw/buffer_resources.h"
#include "hw/hw_context.h"
#include "sim/desktop_sim.h"
#include "vertex/buffer_objects.h"
#include "wgl/wgl_layer.h"

namespace gl_hw_buffer_test
{

template <typename F> F Entry(uint32_t slot)
{
    // The cast checks nothing, so F has to spell the slot's parameters and WINAPI exactly; on
    // 32-bit x86 the callee pops the arguments, and a mismatch would unbalance the stack.
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
void BindBuffer(uint32_t t, uint32_t n)
{
    Entry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer)(t, n);
}
void BufferData(uint32_t t, intptr_t size, const void *data, uint32_t usage)
{
    Entry<void(WINAPI *)(uint32_t, intptr_t, const void *, uint32_t)>(kGlSlotBufferData)(t, size, data,
                                                                                         usage);
}
void BufferSubData(uint32_t t, intptr_t offset, intptr_t size, const void *data)
{
    Entry<void(WINAPI *)(uint32_t, intptr_t, intptr_t, const void *)>(kGlSlotBufferSubData)(t, offset, size,
                                                                                            data);
}
void GetBufferSubData(uint32_t t, intptr_t offset, intptr_t size, void *data)
{
    Entry<void(WINAPI *)(uint32_t, intptr_t, intptr_t, void *)>(kGlSlotGetBufferSubData)(t, offset, size,
                                                                                         data);
}
void *MapBuffer(uint32_t t, uint32_t access)
{
    return Entry<void *(WINAPI *)(uint32_t, uint32_t)>(kGlSlotMapBuffer)(t, access);
}
void *MapBufferRange(uint32_t t, intptr_t offset, intptr_t length, uint32_t access)
{
    return Entry<void *(WINAPI *)(uint32_t, intptr_t, intptr_t, uint32_t)>(kGlSlotMapBufferRange)(
        t, offset, length, access);
}
void FlushMappedBufferRange(uint32_t t, intptr_t offset, intptr_t length)
{
    Entry<void(WINAPI *)(uint32_t, intptr_t, intptr_t)>(kGlSlotFlushMappedBufferRange)(t, offset, length);
}
bool UnmapBuffer(uint32_t t)
{
    // GL's boolean result is one byte wide, so it is read as uint8_t and then compared with 0.
    return Entry<uint8_t(WINAPI *)(uint32_t)>(kGlSlotUnmapBuffer)(t) != 0;
}
void DeleteBuffers(int32_t n, const uint32_t *names)
{
    Entry<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteBuffers)(n, names);
}

// The storage as an engine would hold it: bytes per resource, every lock's
// flags, creations and in-place marks.
struct Storage {
    // Keyed by the buffer's address. An entry lives from Make to Destroy, which is what lets
    // TearDown detect a storage that was not destroyed.
    static inline std::map<const __GlHwBuffer *, std::vector<uint8_t>> bytes;
    static inline std::vector<uint32_t> locks;
    static inline int creates, recreates, destroys, marks;
    // The size after the role's rounding, from the latest Make, whether that came from Create or
    // Recreate.
    static inline uint32_t lastResourceBytes;
    // Its address serves as a non-null resource for every buffer; nothing here reads the value.
    static inline int token;

    static bool Make(__GlHwBuffer *r)
    {
        lastResourceBytes = __glHwBufferResourceBytes(r->size, r->role);
        // The old contents are replaced by zeros, so after a Recreate the back end has to write
        // again whatever bytes the buffer should still hold.
        bytes[r].assign(lastResourceBytes, 0);
        r->resource = &token;
        return true;
    }
    static bool Create(__GlContext *, __GlHwBuffer **r) { return ++creates, Make(*r); }
    static bool Recreate(__GlContext *, __GlHwBuffer **r) { return ++recreates, Make(*r); }
    static void Destroy(__GlContext *, __GlHwBuffer *r)
    {
        destroys++;
        bytes.erase(r);
        r->resource = nullptr;
    }
    static void Mark(__GlContext *, __GlHwBuffer *, bool) { marks++; }
    static bool Lock(__GlContext *, __GlHwBuffer *r, uint32_t flags, uint8_t **address)
    {
        // Flags are kept in call order, so a test can compare a whole sequence of locks with one
        // vector.
        locks.push_back(flags);
        *address = bytes[r].data();
        return true;
    }
    static bool Unlock(__GlContext *, __GlHwBuffer *) { return true; }
    // This reads the bytes without an entry in the lock log, so a shadow filled through it leaves
    // TakeLocks empty. The caller must keep n within the resource's bytes.
    static bool CopyOut(__GlContext *, __GlHwBuffer *r, uint8_t *d, uint32_t n)
    {
        std::memcpy(d, bytes[r].data(), n);
        return true;
    }
};

class GlHwBuffers : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        saved_ = __glHwBufferStorage;
        // The initialisers are positional and must follow the field order of the table. Create and
        // Recreate have the same signature, so swapping them would still compile and would mix up
        // their counters.
        __glHwBufferStorage = {Storage::Create, Storage::Recreate, Storage::Destroy, Storage::Mark,
                               Storage::Lock,   Storage::Unlock,   Storage::CopyOut};
        Storage::bytes.clear();
        Storage::locks.clear();
        // Cleared before the context opens, so a test that finds creates at 1 after its first
        // upload also shows that opening made nothing through this table.
        Storage::creates = Storage::recreates = Storage::destroys = Storage::marks = 0;
        OpenWindowContext("HwBufGlWindow");
        // A failed ASSERT inside OpenWindowContext returns from that function alone, so the
        // failure has to be tested here before gc_ is used.
        if (HasFatalFailure())
            return;
        ASSERT_NE(__glHwContextOf(gc_), nullptr);
        words_ = &__glHwContextOf(gc_)->bufferWords;
        gc_->error = 0;
    }
    void TearDown() override
    {
        CloseWindowContext();
        __glHwBufferStorage = saved_;
        EXPECT_TRUE(Storage::bytes.empty()) << "every storage destroyed";
        GlDriverTest::TearDown();
    }
    __GlBufferObject *Object(uint32_t name) const
    {
        return static_cast<__GlBufferObject *>(__glNamesLookup(gc_->bufferNames, name));
    }
    std::vector<uint32_t> TakeLocks()
    {
        // Copied and then cleared, so the next call returns just the locks taken since this one.
        std::vector<uint32_t> l = Storage::locks;
        Storage::locks.clear();
        return l;
    }

    __GlHwBufferStorageOps saved_ = {};
    // Points into the hardware context, so it is valid only while the window context is open.
    __GlHwBufferWords *words_ = nullptr;
};

constexpr uint32_t kArray = gl::GL_ARRAY_BUFFER;

TEST_F(GlHwBuffers, PoolsFollowUsageCapabilityAndPoolMode)
{
    // A static buffer gets pool 4 with capability word 0 and pool mode 1. Setting 0x800, or pool
    // mode 0, moves it to pool 2 with the dynamic bit, where the dynamic and stream usages go in
    // any case.
    struct Case {
        uint32_t usage, caps, poolMode;
        uint32_t pool;
        bool dynamic;
    };
    const Case cases[] = {
        {gl::GL_STATIC_DRAW, 0, 1, 4, false}, {gl::GL_STATIC_DRAW, 0x800, 1, 2, true},
        {gl::GL_STATIC_DRAW, 0, 0, 2, true},  {gl::GL_DYNAMIC_DRAW, 0, 1, 2, true},
        {gl::GL_STREAM_DRAW, 0, 1, 2, true},
    };
    uint32_t name = 1;
    for (const Case &c : cases) {
        words_->chipCaps = c.caps;
        words_->poolMode = c.poolMode;
        // A new name per case gives a new object, so the pool is chosen afresh and not carried
        // over from the case before.
        BindBuffer(kArray, name);
        BufferData(kArray, 64, nullptr, c.usage);
        const __GlHwBuffer *hw = Object(name)->hw;
        ASSERT_NE(hw, nullptr);
        EXPECT_EQ(hw->typeSelector, c.pool) << c.usage << " " << c.caps;
        EXPECT_EQ((hw->access & kGlHwBufferDynamic) != 0, c.dynamic) << c.usage << " " << c.caps;
        // The stored size is 16 bytes more than the request: 64 + 16 = 80.
        EXPECT_EQ(hw->size, 80u);
        name++;
    }
    EXPECT_EQ(gc_->error, 0u);
}

TEST_F(GlHwBuffers, PixelRoundingAndStorageKeptOrMadeAgainByBinding)
{
    EXPECT_EQ(__glHwBufferResourceBytes(100, kGlHwBufferPixel), 122880u);
    // An exact multiple still moves up a step: 122880 / 122880 + 1 = 2 steps, or 245760, while
    // 122879 gives 0 + 1 = 1 step.
    EXPECT_EQ(__glHwBufferResourceBytes(122880, kGlHwBufferPixel), 245760u);
    EXPECT_EQ(__glHwBufferResourceBytes(122879, kGlHwBufferPixel), 122880u);
    EXPECT_EQ(__glHwBufferResourceBytes(100, kGlHwBufferVertex), 100u);
    // The next step would be 34953 * 122880 = 4295024640, which is past 32 bits, and 0 reports
    // that.
    EXPECT_EQ(__glHwBufferResourceBytes(0xFFFFFFF0u, kGlHwBufferPixel), 0u);

    BindBuffer(kArray, 1);
    BufferData(kArray, 1000, nullptr, gl::GL_STATIC_DRAW);
    EXPECT_EQ(Storage::creates, 1);
    // 1000 bytes plus the 16 extra; a vertex role adds no rounding.
    EXPECT_EQ(Storage::lastResourceBytes, 1016u);
    // Vertex, then index: the storage stays and is marked.
    BindBuffer(gl::GL_ELEMENT_ARRAY_BUFFER, 1);
    EXPECT_EQ(Object(1)->hw->role, kGlHwBufferIndex) << "the latest target only";
    EXPECT_EQ(Storage::marks, 1);
    EXPECT_EQ(Storage::recreates, 0);
    // A pixel binding makes it again with the pixel rounding.
    BindBuffer(gl::GL_PIXEL_UNPACK_BUFFER, 1);
    EXPECT_EQ(Storage::recreates, 1);
    // The 1016 bytes fit in the first pixel step.
    EXPECT_EQ(Storage::lastResourceBytes, 122880u);
    // A smaller size keeps the storage and sets the shrink hint; size 0
    // drops it without an error.
    words_->shrinkHint = 0;
    BufferData(kArray, 10, nullptr, gl::GL_STATIC_DRAW);
    EXPECT_EQ(words_->shrinkHint, 1u);
    EXPECT_EQ(Storage::recreates, 1);
    BufferData(kArray, 0, nullptr, gl::GL_STATIC_DRAW);
    EXPECT_EQ(Storage::destroys, 1);
    EXPECT_EQ(gc_->error, 0u);
}

// Uploads, reads and mappings are made one after another on a single buffer, so each expectation
// depends on the usage, size and storage left by the calls above it.
TEST_F(GlHwBuffers, EachCallLocksWithItsFlags)
{
    std::vector<uint8_t> data(256, 7);
    BindBuffer(kArray, 1);
    BufferData(kArray, 128, data.data(), gl::GL_STREAM_DRAW);
    EXPECT_EQ(TakeLocks(), std::vector<uint32_t>{14}) << "new storage";
    // 256 bytes do not fit the storage made for 128, so it is made again; the lock differs from
    // that of new storage by the bit 8 (14 against 6).
    BufferData(kArray, 256, data.data(), gl::GL_STREAM_DRAW);
    EXPECT_EQ(TakeLocks(), std::vector<uint32_t>{6}) << "storage made again";
    BufferSubData(kArray, 0, 4, data.data());
    BufferSubData(kArray, 4, 4, data.data());
    // With stream usage the write at offset 0 locks with 14 and the one at offset 4 with 6.
    EXPECT_EQ(TakeLocks(), (std::vector<uint32_t>{14, 6})) << "stream draw";
    BufferData(kArray, 256, data.data(), gl::GL_STATIC_DRAW);
    // The locks of the static upload are dropped, so the next check sees one write and one read:
    // 2, then 1.
    TakeLocks();
    BufferSubData(kArray, 0, 4, data.data());
    uint8_t back[4];
    GetBufferSubData(kArray, 0, 4, back);
    EXPECT_EQ(TakeLocks(), (std::vector<uint32_t>{2, 1}));

    // Through the shadow: a whole-buffer unmap discards, a part does not.
    MapBuffer(kArray, gl::GL_READ_WRITE);
    EXPECT_TRUE(TakeLocks().empty());
    EXPECT_TRUE(UnmapBuffer(kArray));
    EXPECT_EQ(TakeLocks(), std::vector<uint32_t>{10});
    // Bytes 16 to 47 of 256 are mapped, so the write-back covers a part of the buffer.
    MapBufferRange(kArray, 16, 32, gl::GL_MAP_WRITE_BIT);
    EXPECT_TRUE(UnmapBuffer(kArray));
    EXPECT_EQ(TakeLocks(), std::vector<uint32_t>{2});
    // Explicit flushes: nothing flushed writes nothing.
    MapBufferRange(kArray, 0, 64, gl::GL_MAP_WRITE_BIT | gl::GL_MAP_FLUSH_EXPLICIT_BIT);
    EXPECT_TRUE(UnmapBuffer(kArray));
    EXPECT_TRUE(TakeLocks().empty());
    // Direct maps: the access bits choose the flags.
    MapBufferRange(kArray, 0, 64, gl::GL_MAP_WRITE_BIT | gl::GL_MAP_INVALIDATE_RANGE_BIT);
    EXPECT_TRUE(UnmapBuffer(kArray));
    MapBufferRange(kArray, 0, 64,
                   gl::GL_MAP_WRITE_BIT | gl::GL_MAP_INVALIDATE_BUFFER_BIT | gl::GL_MAP_UNSYNCHRONIZED_BIT);
    EXPECT_TRUE(UnmapBuffer(kArray));
    // Each direct map leaves one lock in the log, in call order.
    EXPECT_EQ(TakeLocks(), (std::vector<uint32_t>{6, 0x20A}));
    // Read together with write gives 0, while read alone gives 1.
    EXPECT_EQ(__glHwMapRangeLockFlags(gl::GL_MAP_READ_BIT | gl::GL_MAP_WRITE_BIT), 0u);
    EXPECT_EQ(__glHwMapRangeLockFlags(gl::GL_MAP_READ_BIT), 1u);
    EXPECT_EQ(gc_->error, 0u);
}

TEST_F(GlHwBuffers, TheShadowHoldsWhatTheStorageHeldAndWritesBackItsRanges)
{
    BindBuffer(kArray, 1);
    BufferData(kArray, 64, nullptr, gl::GL_DYNAMIC_DRAW);
    __GlHwBuffer *hw = Object(1)->hw;
    // What the engine wrote into the storage reaches the shadow.
    for (uint32_t i = 0; i < 64; i++)
        Storage::bytes[hw][i] = uint8_t(3 * i);
    const auto *p = static_cast<const uint8_t *>(MapBuffer(kArray, gl::GL_READ_ONLY));
    ASSERT_NE(p, nullptr);
    // Byte 21 was set to 3 * 21 = 63 behind GL's back, so this value can have come only from the
    // storage.
    EXPECT_EQ(p[21], 63);
    EXPECT_TRUE(UnmapBuffer(kArray));
    // Two flushed ranges come back, the rest of the mapping does not.
    auto *w = static_cast<uint8_t *>(
        MapBufferRange(kArray, 8, 32, gl::GL_MAP_WRITE_BIT | gl::GL_MAP_FLUSH_EXPLICIT_BIT));
    ASSERT_NE(w, nullptr);
    // The whole mapping is overwritten, so bytes outside the flushed ranges would show up if they
    // were copied too.
    std::memset(w, 0xEE, 32);
    // Flush offsets count from the start of the mapping, which begins at byte 8: this range is
    // bytes 8 to 11, and the next one, at 20, is bytes 28 and 29.
    FlushMappedBufferRange(kArray, 0, 4);
    FlushMappedBufferRange(kArray, 20, 2);
    EXPECT_TRUE(UnmapBuffer(kArray));
    const std::vector<uint8_t> &s = Storage::bytes[Object(1)->hw];
    EXPECT_EQ(s[8], 0xEE);
    EXPECT_EQ(s[11], 0xEE);
    EXPECT_EQ(s[12], 36) << "not flushed";
    EXPECT_EQ(s[28], 0xEE);
    // Byte 30 is the first after the second range and keeps 3 * 30 = 90.
    EXPECT_EQ(s[30], 90);
    // The list of flushed ranges is empty again after the unmap, so a later mapping starts without
    // them.
    EXPECT_EQ(Object(1)->flushRangeCount, 0u);
    const uint32_t name = 1;
    DeleteBuffers(1, &name);
    // Deleting a name that is bound in the current context also unbinds it, so the storage goes at
    // once.
    EXPECT_EQ(Storage::destroys, 1);
    EXPECT_EQ(gc_->error, 0u);
}

} // namespace gl_hw_buffer_test
