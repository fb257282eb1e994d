// Buffer objects through the entry stubs of a current context, over a
// recording stand-in of the back end's buffer procedures that keeps each
// object's bytes: the entries' error order, bindings and mirrors, mapping
// through the shadow with explicit flushes, and deletion with VAO users.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "context/context.h"
#include "context/extensions.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "sim/desktop_sim.h"
#include "vertex/arrays.h"
#include "wgl/wgl_layer.h"

namespace gl_buffer_objects_test
{

// The stub's address is cast to whatever function pointer type F the caller names, with no check
// that it fits the slot. Return type, argument types and WINAPI must therefore match the entry
// exactly. A wrong F still compiles, and then passes arguments the entry reads differently.
template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

void BindBuffer(uint32_t t, uint32_t n)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer)(t, n);
}
void GenBuffers(int32_t n, uint32_t *names)
{
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenBuffers)(n, names);
}
void DeleteBuffers(int32_t n, const uint32_t *names)
{
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteBuffers)(n, names);
}
// The entry answers with one byte, so the stub type returns uint8_t, and comparing with 0 accepts
// any non-zero value as true.
bool IsBuffer(uint32_t n)
{
    return Stub<uint8_t(WINAPI *)(uint32_t)>(kGlSlotIsBuffer)(n) != 0;
}
void BufferData(uint32_t t, intptr_t size, const void *data, uint32_t usage)
{
    Stub<void(WINAPI *)(uint32_t, intptr_t, const void *, uint32_t)>(kGlSlotBufferData)(t, size, data, usage);
}
void BufferSubData(uint32_t t, intptr_t offset, intptr_t size, const void *data)
{
    Stub<void(WINAPI *)(uint32_t, intptr_t, intptr_t, const void *)>(kGlSlotBufferSubData)(t, offset, size,
                                                                                           data);
}
void GetBufferSubData(uint32_t t, intptr_t offset, intptr_t size, void *data)
{
    Stub<void(WINAPI *)(uint32_t, intptr_t, intptr_t, void *)>(kGlSlotGetBufferSubData)(t, offset, size,
                                                                                        data);
}
void *MapBuffer(uint32_t t, uint32_t access)
{
    return Stub<void *(WINAPI *)(uint32_t, uint32_t)>(kGlSlotMapBuffer)(t, access);
}
void *MapBufferRange(uint32_t t, intptr_t offset, intptr_t length, uint32_t access)
{
    return Stub<void *(WINAPI *)(uint32_t, intptr_t, intptr_t, uint32_t)>(kGlSlotMapBufferRange)(
        t, offset, length, access);
}
void FlushMappedBufferRange(uint32_t t, intptr_t offset, intptr_t length)
{
    Stub<void(WINAPI *)(uint32_t, intptr_t, intptr_t)>(kGlSlotFlushMappedBufferRange)(t, offset, length);
}
bool UnmapBuffer(uint32_t t)
{
    return Stub<uint8_t(WINAPI *)(uint32_t)>(kGlSlotUnmapBuffer)(t) != 0;
}
void GetBufferParameteriv(uint32_t t, uint32_t pname, int32_t *params)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t *)>(kGlSlotGetBufferParameteriv)(t, pname, params);
}
void GetBufferPointerv(uint32_t t, uint32_t pname, void **params)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t, void **)>(kGlSlotGetBufferPointerv)(t, pname, params);
}

// The back end's buffer procedures as a recording stand-in: each object's
// bytes in a vector, the shadow filled from them and written back at unmap
// as the mapping asks.
struct FakeHw {
    // The key is the object's address, not its name. Delete has to erase the row, or a later
    // object allocated at the same address would start with the old bytes. A direct map hands out
    // a pointer into the vector, so it dies as soon as Data reassigns the vector or Delete removes
    // it.
    static inline std::map<const __GlBufferObject *, std::vector<uint8_t>> storage;
    // Offsets count from the start of the buffer, not from the start of the mapping. A mapping
    // that went straight to the storage adds no pair, so an empty list can mean either a direct
    // map or no flushes.
    static inline std::vector<std::pair<uint32_t, uint32_t>> writtenBack; // {offset, length} at unmaps
    static inline int binds, deletes, fills;
    // What Data returns to the BufferData entry. A test sets it to 0 to take the entry down its
    // storage-failure path. It then stays 0 for later BufferData calls until Hook puts 1 back.
    static inline uintptr_t dataAnswer = 1;

    // Back-end procedures take their arguments as plain machine words. In this table the first
    // word after the context is the object's address, and this turns it back into a pointer.
    static __GlBufferObject *Obj(uintptr_t a) { return reinterpret_cast<__GlBufferObject *>(a); }
    // The comma expression counts the call and then returns 0, so the count goes up while the
    // answer stays the same. Delete uses the same form.
    static uintptr_t Bind(__GlContext *, uintptr_t, uintptr_t, uintptr_t) { return ++binds, 0; }
    static uintptr_t Data(__GlContext *, uintptr_t a, uintptr_t, uintptr_t data)
    {
        // The size comes from the object, not from an argument, so the entry must have stored the
        // new size before it calls here. Indexing the map creates the row on an object's first
        // allocation.
        std::vector<uint8_t> &s = storage[Obj(a)];
        // Filling with zeros first gives the buffer defined contents when the application passes
        // no data, and drops everything an earlier allocation held.
        s.assign(size_t(Obj(a)->size), 0);
        if (data)
            std::memcpy(s.data(), reinterpret_cast<const void *>(data), s.size());
        return dataAnswer;
    }
    // The range arrives in the last word here, but in the word before it for GetSubData. Neither
    // copy tests its bounds: the entries are expected to refuse a bad range before calling, which
    // the error cases check through the GL error.
    static uintptr_t SubData(__GlContext *, uintptr_t a, uintptr_t, uintptr_t r)
    {
        const auto *range = reinterpret_cast<const __GlBufferRange *>(r);
        std::memcpy(storage[Obj(a)].data() + range->offset, range->data, range->size);
        return 1;
    }
    static uintptr_t GetSubData(__GlContext *, uintptr_t a, uintptr_t r, uintptr_t)
    {
        const auto *range = reinterpret_cast<const __GlBufferRange *>(r);
        // The range structure is shared with uploads, so its data pointer is const. For a
        // read-back it names the application's destination, hence the cast.
        std::memcpy(const_cast<void *>(range->data), storage[Obj(a)].data() + range->offset, range->size);
        return 1;
    }
    // Brings the shadow up to date before a mapping. The copy runs just when a shadow exists and
    // is stale. The flag is set in either case, so a later mapping keeps the shadow's bytes
    // instead of loading them again.
    static uintptr_t Fill(__GlContext *, uintptr_t a, uintptr_t, uintptr_t)
    {
        __GlBufferObject *o = Obj(a);
        fills++;
        if (o->mapShadow && !o->shadowValid)
            std::memcpy(o->mapShadow, storage[o].data(), size_t(o->size));
        o->shadowValid = 1;
        return 1;
    }
    // Returns the start of the buffer's memory, not the start of the mapped range. The entry adds
    // the map offset itself: a map at 64 is expected to give the application mapShadow + 64.
    // Adding the offset here as well would count it twice.
    static uintptr_t Map(__GlContext *, uintptr_t a, uintptr_t, uintptr_t)
    {
        __GlBufferObject *o = Obj(a);
        return reinterpret_cast<uintptr_t>(o->mapUsesShadow ? o->mapShadow : storage[o].data());
    }
    // The shadow mirrors the whole buffer from byte 0, so one offset serves both sides of the
    // copy. The pair is logged after the copy, in the order the ranges are written.
    static void WriteBack(__GlBufferObject *o, uint32_t offset, uint32_t length)
    {
        std::memcpy(storage[o].data() + offset, o->mapShadow + offset, length);
        writtenBack.push_back({offset, length});
    }
    static uintptr_t Unmap(__GlContext *, uintptr_t a, uintptr_t, uintptr_t)
    {
        __GlBufferObject *o = Obj(a);
        // A direct mapping let the application write into the storage vector itself, so there is
        // nothing to copy and nothing to log.
        if (!o->mapUsesShadow)
            return 1;
        // With explicit flushing just the flushed ranges go back, so bytes written but never
        // flushed stay out of the storage. Otherwise the whole mapped range is copied, without a
        // test for write access. For a read-only map whose shadow was not touched, that puts the
        // same bytes back.
        if (o->mapAccessBits & gl::GL_MAP_FLUSH_EXPLICIT_BIT) {
            // The recorded offsets already include the map offset. A flush at 32 inside a map at
            // 64 is stored as 96 and used here unchanged.
            for (uint32_t i = 0; i < o->flushRangeCount; i++)
                WriteBack(o, o->flushRanges[i].offset, o->flushRanges[i].length);
            // The ranges are used up by this unmap. If the count stayed, the next explicit-flush
            // mapping of the object could write these old ranges back again.
            o->flushRangeCount = 0;
        } else {
            WriteBack(o, uint32_t(o->mapOffset), uint32_t(o->mapLength));
        }
        return 1;
    }
    static uintptr_t Delete(__GlContext *, uintptr_t a, uintptr_t, uintptr_t)
    {
        storage.erase(Obj(a));
        return ++deletes, 0;
    }
    // Needs an open context, since it overwrites that context's procedure table. It has to run
    // before the test's first buffer call, or the object concerned would have no row in storage.
    // The statics outlive a test, so they are reset here and not left to the previous test.
    static void Hook(__GlContext *gc)
    {
        storage.clear();
        writtenBack.clear();
        binds = deletes = fills = 0;
        dataAnswer = 1;
        __GlHwProc *s = gc->hwProcs.slot;
        s[kGlHwBindBuffer] = Bind;
        s[kGlHwBufferData] = Data;
        s[kGlHwBufferSubData] = SubData;
        s[kGlHwGetBufferSubData] = GetSubData;
        s[kGlHwFillMapShadow] = Fill;
        s[kGlHwMapBuffer] = s[kGlHwMapBufferRange] = Map;
        s[kGlHwUnmapBuffer] = Unmap;
        s[kGlHwDeleteBuffer] = Delete;
    }
};

// GlArrays and GlObjectBuffers are aliases of this class, so those suites also start with a fresh
// window context, the recording back end in place and no pending error.
class GlBuffers : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("BufGlWindow");
        // A failed ASSERT inside OpenWindowContext leaves just that function, not this one.
        // Without this test SetUp would go on and use gc_ although no context was opened.
        if (HasFatalFailure())
            return;
        FakeHw::Hook(gc_);
        // Clears whatever opening the context recorded, so that the first TakeError of a test
        // reports the test's own calls.
        gc_->error = 0;
    }
    void TearDown() override
    {
        // The context is closed while the base fixture is still set up, the reverse of the order
        // in SetUp.
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // Reads and clears the context's error word directly instead of calling the glGetError entry.
    // GL keeps the first error until it is read, so without the reset one failed call would hide
    // the result of the calls after it.
    uint32_t TakeError()
    {
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
    // Looks the name up in the context's table and gives null when it has no object, which is how
    // the tests recognise a freed buffer. The pointer goes stale once the object is freed, so
    // fetch it again or stop using it after a delete.
    __GlBufferObject *Object(uint32_t name) const
    {
        return static_cast<__GlBufferObject *>(__glNamesLookup(gc_->bufferNames, name));
    }

};

constexpr uint32_t kArray = gl::GL_ARRAY_BUFFER;

// Several cases hold two mistakes at once, so the expected code shows which check comes first. A
// size of -1 with nothing bound gives GL_INVALID_VALUE from BufferData, while an offset of -1 with
// nothing bound gives GL_INVALID_OPERATION from BufferSubData. Swapping two checks in an entry
// fails here.
TEST_F(GlBuffers, EntryErrorsInTheirOrder)
{
    // Serves as source and destination, and matches the 64-byte buffer. The boundary cases follow
    // from that size: 60 + 4 = 64 is accepted, while 61 + 4, 0 + 65 and 32 + 33 all reach 65 and
    // are refused. The sum 0x7FFFFFF0 + 0x7FFFFFF0 would be -32 in signed 32 bits and slip under
    // 64, so it must be formed in 64 bits.
    uint8_t bytes[64] = {};
    // The text is printed on failure to tell which row broke. An error of 0 means that the call
    // must be accepted. The call is a std::function so that rows capturing the byte array and rows
    // capturing nothing fit one table.
    struct Case {
        const char *what;
        std::function<void()> call;
        uint32_t error;
    };
    // Each case starts from buffer 1 (64 bytes) bound to GL_ARRAY_BUFFER,
    // unmapped, and nothing bound to GL_ELEMENT_ARRAY_BUFFER.
    const Case cases[] = {
        {"unknown target", [] { BindBuffer(0x8894, 1); }, GL_INVALID_ENUM},
        {"data: negative size before the binding",
         [] { BufferData(gl::GL_ELEMENT_ARRAY_BUFFER, -1, nullptr, gl::GL_STATIC_DRAW); }, GL_INVALID_VALUE},
        {"data: nothing bound", [] { BufferData(gl::GL_ELEMENT_ARRAY_BUFFER, 4, nullptr, 0x88E3); },
         GL_INVALID_OPERATION},
        {"data: usage 0x88E3", [] { BufferData(kArray, 4, nullptr, 0x88E3); }, GL_INVALID_ENUM},
        {"data: usage 0x88E7", [] { BufferData(kArray, 4, nullptr, 0x88E7); }, GL_INVALID_ENUM},
        {"sub-data at the end", [&] { BufferSubData(kArray, 60, 4, bytes); }, 0},
        {"sub-data one byte past", [&] { BufferSubData(kArray, 61, 4, bytes); }, GL_INVALID_VALUE},
        {"sub-data: binding tested first", [&] { BufferSubData(gl::GL_ELEMENT_ARRAY_BUFFER, -1, 4, bytes); },
         GL_INVALID_OPERATION},
        {"sub-data: offset and size in 64 bits",
         [&] { BufferSubData(kArray, 0x7FFFFFF0, 0x7FFFFFF0, bytes); }, GL_INVALID_VALUE},
        {"read-back one byte past", [&] { GetBufferSubData(kArray, 0, 65, bytes); }, GL_INVALID_VALUE},
        {"map: bad access", [] { MapBuffer(kArray, gl::GL_READ_WRITE + 1); }, GL_INVALID_ENUM},
        {"map range: no read or write", [] { MapBufferRange(kArray, 0, 4, gl::GL_MAP_INVALIDATE_RANGE_BIT); },
         GL_INVALID_OPERATION},
        {"map range: read with invalidate",
         [] { MapBufferRange(kArray, 0, 4, gl::GL_MAP_READ_BIT | gl::GL_MAP_INVALIDATE_RANGE_BIT); },
         GL_INVALID_OPERATION},
        {"map range: read unsynchronised",
         [] { MapBufferRange(kArray, 0, 4, gl::GL_MAP_READ_BIT | gl::GL_MAP_UNSYNCHRONIZED_BIT); },
         GL_INVALID_OPERATION},
        {"map range: explicit flush without write",
         [] { MapBufferRange(kArray, 0, 4, gl::GL_MAP_READ_BIT | gl::GL_MAP_FLUSH_EXPLICIT_BIT); },
         GL_INVALID_OPERATION},
        {"map range: past the end", [] { MapBufferRange(kArray, 32, 33, gl::GL_MAP_READ_BIT); },
         GL_INVALID_VALUE},
        {"flush when not mapped", [] { FlushMappedBufferRange(kArray, 0, 4); }, GL_INVALID_OPERATION},
        {"unmap when not mapped", [] { EXPECT_FALSE(UnmapBuffer(kArray)); }, GL_INVALID_OPERATION},
        {"parameter: map pointer is not a parameter",
         [] {
             int32_t v = 0;
             GetBufferParameteriv(kArray, gl::GL_BUFFER_MAP_POINTER, &v);
         },
         GL_INVALID_ENUM},
        {"pointer: pname before the binding",
         [] {
             // Both the pname and the binding are wrong here. GL_INVALID_ENUM instead of
             // GL_INVALID_OPERATION proves that the pname is looked at first.
             void *p = nullptr;
             GetBufferPointerv(gl::GL_ELEMENT_ARRAY_BUFFER, gl::GL_BUFFER_SIZE, &p);
         },
         GL_INVALID_ENUM},
        {"gen: negative count", [] { GenBuffers(-1, nullptr); }, GL_INVALID_VALUE},
        {"delete: negative count", [] { DeleteBuffers(-1, nullptr); }, GL_INVALID_VALUE},
    };
    BindBuffer(kArray, 1);
    // No row uses GL_STREAM_DRAW, so a refused BufferData that had already stored its usage would
    // show up in the loop's usage check.
    BufferData(kArray, 64, bytes, gl::GL_STREAM_DRAW);
    ASSERT_EQ(TakeError(), 0u);
    for (const Case &c : cases) {
        c.call();
        EXPECT_EQ(TakeError(), c.error) << c.what;
        // A refused call must leave the object as it was. These two checks after every row also
        // keep the rows independent: a map that wrongly succeeded would otherwise change the
        // outcome of the rows after it.
        EXPECT_EQ(Object(1)->usage, gl::GL_STREAM_DRAW) << c.what;
        EXPECT_EQ(Object(1)->mapped, 0u) << c.what;
    }
    // Mapped: sub-data, read-back and a second map are refused.
    ASSERT_NE(MapBuffer(kArray, gl::GL_READ_ONLY), nullptr);
    BufferSubData(kArray, 0, 4, bytes);
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION);
    GetBufferSubData(kArray, 0, 4, bytes);
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION);
    EXPECT_EQ(MapBufferRange(kArray, 0, 4, gl::GL_MAP_READ_BIT), nullptr);
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION);
    // The three refused calls must not have ended the first mapping, so this unmap still finds one
    // and succeeds.
    EXPECT_TRUE(UnmapBuffer(kArray));
    EXPECT_EQ(TakeError(), 0u);
}

// Follows two objects, 2 and 7, from reserved name to deletion. The context keeps copies of bound
// names in the default array state and in the pixel-unpack mirror, and these must change together
// with the bindings.
TEST_F(GlBuffers, NamesBindingsMirrorsAndParameters)
{
    uint32_t names[2] = {};
    GenBuffers(2, names);
    // Exact names can be expected because the context is new, so numbering starts at 1.
    EXPECT_EQ(names[0], 1u);
    EXPECT_EQ(names[1], 2u);
    // Reserved but never bound: no buffer.
    EXPECT_FALSE(IsBuffer(1));
    BindBuffer(gl::GL_ELEMENT_ARRAY_BUFFER, 2);
    BindBuffer(gl::GL_PIXEL_UNPACK_BUFFER, 2);
    BindBuffer(kArray, 7); // never generated: made at the bind
    EXPECT_TRUE(IsBuffer(2));
    EXPECT_TRUE(IsBuffer(7));
    // One reference for each of the two targets it is bound to. The reserved name and the object
    // lookup add none.
    EXPECT_EQ(Object(2)->refCount, 2u);
    EXPECT_EQ(FakeHw::binds, 3);
    EXPECT_EQ(gc_->arrays.defaults.arrayBufferName, 7u);
    EXPECT_EQ(gc_->arrays.defaults.elementBufferName, 2u);
    EXPECT_EQ(gc_->buffers.pixelUnpackMirror, 2u);
    // Starts at -1 so that the expected size of 0 must have been written by the query. The three
    // answers that follow are the state of a buffer that never had BufferData called on it.
    int32_t v = -1;
    GetBufferParameteriv(kArray, gl::GL_BUFFER_SIZE, &v);
    EXPECT_EQ(v, 0);
    GetBufferParameteriv(kArray, gl::GL_BUFFER_USAGE, &v);
    EXPECT_EQ(uint32_t(v), gl::GL_STATIC_DRAW);
    GetBufferParameteriv(kArray, gl::GL_BUFFER_ACCESS, &v);
    EXPECT_EQ(uint32_t(v), gl::GL_READ_WRITE);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    BufferData(kArray, 5, data, gl::GL_DYNAMIC_DRAW);
    GetBufferParameteriv(kArray, gl::GL_BUFFER_SIZE, &v);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(Object(7)->storageValid, 1u);
    uint8_t back[3] = {};
    // Reads offsets 2 to 4 of {1, 2, 3, 4, 5}, so the destination becomes {3, 4, 5}. Checking its
    // first and last byte catches a wrong offset or length.
    GetBufferSubData(kArray, 2, 3, back);
    EXPECT_EQ(back[0], 3);
    EXPECT_EQ(back[2], 5);
    // A storage failure is GL_OUT_OF_MEMORY and marks the storage bad.
    FakeHw::dataAnswer = 0;
    BufferData(kArray, 8, nullptr, gl::GL_DYNAMIC_DRAW);
    EXPECT_EQ(TakeError(), GL_OUT_OF_MEMORY);
    // The object and its name survive the failure, and just this flag tells that its storage can't
    // be used.
    EXPECT_EQ(Object(7)->storageValid, 0u);
    // Deleting a bound buffer unbinds it everywhere and frees it.
    DeleteBuffers(1, &names[1]);
    EXPECT_EQ(Object(2), nullptr);
    EXPECT_FALSE(IsBuffer(2));
    EXPECT_EQ(gc_->buffers.bound[kGlBindElementArray], nullptr);
    EXPECT_EQ(gc_->arrays.defaults.elementBufferName, 0u);
    EXPECT_EQ(gc_->buffers.pixelUnpackMirror, 0u);
    // Two bindings were dropped, yet the back end is told once, when the object itself is freed.
    // Buffer 7 on the array target is not touched by this.
    EXPECT_EQ(FakeHw::deletes, 1);
    EXPECT_EQ(TakeError(), 0u);
}

// One buffer goes through four mappings in turn, so the shadow and range array left by one are
// what the next begins with. The order of the blocks matters: the second relies on the shadow
// already being there, and the third on the range array the second has grown.
TEST_F(GlBuffers, MappingThroughTheShadowAndExplicitFlushes)
{
    std::vector<uint8_t> data(256);
    // Every byte holds its own offset, which fits because the offsets stop at 255. A byte read
    // from the wrong place is thus seen at once, as in p[200] == 200.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i);
    BindBuffer(kArray, 3);
    BufferData(kArray, 256, data.data(), gl::GL_STATIC_DRAW);
    // A whole-buffer map reads through the shadow, filled from the storage.
    auto *p = static_cast<uint8_t *>(MapBuffer(kArray, gl::GL_READ_WRITE));
    ASSERT_NE(p, nullptr);
    __GlBufferObject *o = Object(3);
    EXPECT_EQ(p, o->mapShadow);
    EXPECT_EQ(p[200], 200);
    // GL_READ_WRITE is turned into the range-map bits: GL_MAP_READ_BIT (1) plus GL_MAP_WRITE_BIT
    // (2) makes 3.
    EXPECT_EQ(o->mapAccessBits, 3u);
    void *q = nullptr;
    GetBufferPointerv(kArray, gl::GL_BUFFER_MAP_POINTER, &q);
    EXPECT_EQ(q, p);
    p[10] = 0xAA;
    EXPECT_TRUE(UnmapBuffer(kArray));
    // The write was made to the shadow, so it shows in the storage because the unmap copied it
    // back.
    EXPECT_EQ(FakeHw::storage[o][10], 0xAA);
    GetBufferPointerv(kArray, gl::GL_BUFFER_MAP_POINTER, &q);
    EXPECT_EQ(q, nullptr);

    // A range mapped for explicit flushes: five flushes give five pairs,
    // offset by the map offset, in an array grown past four pairs.
    FakeHw::writtenBack.clear();
    p = static_cast<uint8_t *>(
        MapBufferRange(kArray, 64, 128, gl::GL_MAP_WRITE_BIT | gl::GL_MAP_FLUSH_EXPLICIT_BIT));
    // The mapping covers bytes 64 to 191, and the pointer must lead to the same place in the
    // whole-buffer shadow. This is an ASSERT because the writes below go through p.
    ASSERT_EQ(p, o->mapShadow + 64);
    for (uint32_t i = 0; i < 5; i++) {
        p[i * 8] = uint8_t(0xF0 + i);
        FlushMappedBufferRange(kArray, i * 8, 2);
    }
    // The mapping is 128 bytes long and 120 + 9 = 129. The limit is the mapping's length, not the
    // buffer's: byte 64 + 129 = 193 would still lie inside the 256-byte buffer. The count of 5
    // below shows that the refused flush recorded nothing.
    FlushMappedBufferRange(kArray, 120, 9); // past the mapping
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE);
    ASSERT_EQ(o->flushRangeCount, 5u);
    for (uint32_t i = 0; i < 5; i++) {
        EXPECT_EQ(o->flushRanges[i].offset, 64 + i * 8);
        EXPECT_EQ(o->flushRanges[i].length, 2u);
    }
    EXPECT_TRUE(UnmapBuffer(kArray));
    ASSERT_EQ(FakeHw::writtenBack.size(), 5u);
    // The fifth flush, i = 4, wrote 0xF0 + 4 at 4 * 8 = 32 inside the mapping, which is byte 96 of
    // the buffer.
    EXPECT_EQ(FakeHw::storage[o][64 + 32], 0xF4);

    // Unmapped without flushes: nothing written, and the next mapping
    // starts with no ranges.
    FakeHw::writtenBack.clear();
    MapBufferRange(kArray, 0, 16, gl::GL_MAP_WRITE_BIT | gl::GL_MAP_FLUSH_EXPLICIT_BIT);
    EXPECT_EQ(o->flushRangeCount, 0u);
    EXPECT_TRUE(UnmapBuffer(kArray));
    EXPECT_TRUE(FakeHw::writtenBack.empty());

    // Invalidating maps go straight to the storage.
    p = static_cast<uint8_t *>(
        MapBufferRange(kArray, 16, 16, gl::GL_MAP_WRITE_BIT | gl::GL_MAP_INVALIDATE_RANGE_BIT));
    // The application gives up the old contents of the range, so there is nothing to load into a
    // shadow. The pointer then leads into the storage vector at the map offset, and the unmap has
    // nothing to copy.
    EXPECT_EQ(o->mapUsesShadow, 0);
    EXPECT_EQ(p, FakeHw::storage[o].data() + 16);
    EXPECT_TRUE(UnmapBuffer(kArray));
    EXPECT_EQ(TakeError(), 0u);
}

// A buffer read by a VAO that isn't bound has to outlive its name's deletion. The VAO here is a
// bare local object driven through the user-list functions, which shows the rule without the VAO
// entries.
TEST_F(GlBuffers, DeleteWithAVaoUserFreesWhenTheVaoGoes)
{
    BindBuffer(kArray, 4);
    __GlBufferObject *o = Object(4);
    __GlVertexArrayObject vao = {};
    // Adding the same user twice must succeed both times and leave one list node. A duplicate node
    // would remain after the single drop below and keep the buffer from being freed.
    ASSERT_TRUE(__glBufferAddVaoUser(gc_, o, &vao));
    ASSERT_TRUE(__glBufferAddVaoUser(gc_, o, &vao)); // once only
    ASSERT_NE(o->vaoUsers, nullptr);
    EXPECT_EQ(o->vaoUsers->next, nullptr);
    // The default array state's array drops the buffer at once.
    gc_->arrays.defaults.arrays[kGlArrayNormal].bufferName = 4;
    // Name and pointer are set by hand, as a pointer call with buffer 4 bound would leave them.
    // Both must be filled, since the delete is expected to clear both.
    gc_->arrays.defaults.buffers[kGlArrayNormal] = o;
    const uint32_t name = 4;
    DeleteBuffers(1, &name);
    EXPECT_EQ(gc_->arrays.defaults.arrays[kGlArrayNormal].bufferName, 0u);
    EXPECT_EQ(gc_->arrays.defaults.buffers[kGlArrayNormal], nullptr);
    EXPECT_EQ(gc_->buffers.bound[kGlBindArray], nullptr);
    // Still used by the unbound VAO: kept, marked deleted.
    ASSERT_EQ(Object(4), o);
    EXPECT_TRUE(o->flags & kGlBufferDeleted);
    EXPECT_EQ(FakeHw::deletes, 0);
    // Dropping the last user of a buffer marked deleted frees it, so o is stale from here on. It
    // also takes the local vao off the list before that object goes out of scope.
    __glBufferDropVaoUser(gc_, o, &vao);
    EXPECT_EQ(Object(4), nullptr);
    EXPECT_EQ(FakeHw::deletes, 1);
    EXPECT_EQ(TakeError(), 0u);
}

// ---- Vertex arrays, VAOs and the array draws ----------------------------------

void VertexPointer(int32_t size, uint32_t type, int32_t stride, const void *p)
{
    Stub<void(WINAPI *)(int32_t, uint32_t, int32_t, const void *)>(kGlSlotVertexPointer)(size, type, stride,
                                                                                         p);
}
void ColorPointer(int32_t size, uint32_t type, int32_t stride, const void *p)
{
    Stub<void(WINAPI *)(int32_t, uint32_t, int32_t, const void *)>(kGlSlotColorPointer)(size, type, stride,
                                                                                        p);
}
void SecondaryColorPointer(int32_t size, uint32_t type, int32_t stride, const void *p)
{
    Stub<void(WINAPI *)(int32_t, uint32_t, int32_t, const void *)>(kGlSlotSecondaryColorPointer)(size, type,
                                                                                                 stride, p);
}
void NormalPointer(uint32_t type, int32_t stride, const void *p)
{
    Stub<void(WINAPI *)(uint32_t, int32_t, const void *)>(kGlSlotNormalPointer)(type, stride, p);
}
void VertexAttribPointer(uint32_t index, int32_t size, uint32_t type, uint8_t norm, int32_t stride,
                         const void *p)
{
    Stub<void(WINAPI *)(uint32_t, int32_t, uint32_t, uint8_t, int32_t, const void *)>(
        kGlSlotVertexAttribPointer)(index, size, type, norm, stride, p);
}
void VertexAttribIPointer(uint32_t index, int32_t size, uint32_t type, int32_t stride, const void *p)
{
    Stub<void(WINAPI *)(uint32_t, int32_t, uint32_t, int32_t, const void *)>(kGlSlotVertexAttribIPointer)(
        index, size, type, stride, p);
}
void InterleavedArrays(uint32_t format, int32_t stride, const void *p)
{
    Stub<void(WINAPI *)(uint32_t, int32_t, const void *)>(kGlSlotInterleavedArrays)(format, stride, p);
}
void LockArrays(int32_t first, int32_t count)
{
    Stub<void(WINAPI *)(int32_t, int32_t)>(kGlSlotLockArraysEXT)(first, count);
}
void BindVertexArray(uint32_t n)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotBindVertexArray)(n);
}
void DeleteVertexArrays(int32_t n, const uint32_t *names)
{
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteVertexArrays)(n, names);
}
bool IsVertexArray(uint32_t n)
{
    return Stub<uint8_t(WINAPI *)(uint32_t)>(kGlSlotIsVertexArray)(n) != 0;
}
void DrawArrays(uint32_t mode, int32_t first, int32_t count)
{
    Stub<void(WINAPI *)(uint32_t, int32_t, int32_t)>(kGlSlotDrawArrays)(mode, first, count);
}
void MultiDrawArrays(uint32_t mode, const int32_t *first, const int32_t *count, int32_t n)
{
    Stub<void(WINAPI *)(uint32_t, const int32_t *, const int32_t *, int32_t)>(kGlSlotMultiDrawArrays)(
        mode, first, count, n);
}

// What reached the entries the draws call through the tables.
struct DrawLog {
    // Stays empty as long as a draw is not replayed vertex by vertex through ArrayElement, which
    // is how the draw test tells the two routes apart.
    static inline std::vector<int32_t> elements;
    static inline std::vector<uint32_t> listModes;
    static inline std::vector<std::vector<uint32_t>> lists;
    static void WINAPI Element(int32_t i) { elements.push_back(i); }
    static void WINAPI Elements(uint32_t mode, int32_t count, uint32_t type, const void *indices)
    {
        // The cast below reads 32-bit indices, so any other type would make the copied list
        // meaningless.
        EXPECT_EQ(type, gl::GL_UNSIGNED_INT);
        listModes.push_back(mode);
        const auto *p = static_cast<const uint32_t *>(indices);
        // The indices are copied during the call, because the merged list belongs to the caller
        // and need not last beyond it.
        lists.emplace_back(p, p + count);
    }
    // The logs are static and carry over from one test or step to the next, so clear them before
    // the calls that are to be counted.
    static void Clear()
    {
        elements.clear();
        listModes.clear();
        lists.clear();
    }
};

using GlArrays = GlBuffers;

// One row {mode, first, count} for each call that reached the replaced DrawArrays entry.
std::vector<std::vector<int32_t>> drawnArrays;
void WINAPI RecordDrawArrays(uint32_t mode, int32_t first, int32_t count)
{
    drawnArrays.push_back({int32_t(mode), first, count});
}

TEST_F(GlArrays, PointerCallsCheckSizeStrideTypeAndTheVaoRule)
{
    // The pointer calls record the address without reading through it, so the contents don't
    // matter. Its offsets are compared later on.
    const float data[16] = {};
    struct Case {
        const char *what;
        std::function<void()> call;
        uint32_t error;
    };
    // The rows run in order on one context, and refused calls must leave the arrays alone. The
    // state checked after the loop is thus what the last accepted row for each array left behind.
    // Size 5 with unsigned bytes breaks two rules, and GL_INVALID_VALUE shows that size comes
    // before type.
    const Case cases[] = {
        {"vertex size 1", [&] { VertexPointer(1, gl::GL_FLOAT, 0, data); }, GL_INVALID_VALUE},
        {"vertex size 2", [&] { VertexPointer(2, gl::GL_FLOAT, 0, data); }, 0},
        {"vertex negative stride", [&] { VertexPointer(3, gl::GL_FLOAT, -4, data); }, GL_INVALID_VALUE},
        {"vertex bytes", [&] { VertexPointer(3, gl::GL_UNSIGNED_BYTE, 0, data); }, GL_INVALID_ENUM},
        {"vertex halves without the extension", [&] { VertexPointer(3, gl::GL_HALF_FLOAT, 0, data); },
         GL_INVALID_ENUM},
        {"size before type", [&] { VertexPointer(5, gl::GL_UNSIGNED_BYTE, 0, data); }, GL_INVALID_VALUE},
        {"colour bytes", [&] { ColorPointer(4, gl::GL_UNSIGNED_BYTE, 0, data); }, 0},
        {"colour size 2", [&] { ColorPointer(2, gl::GL_FLOAT, 0, data); }, GL_INVALID_VALUE},
        {"secondary colour size 4", [&] { SecondaryColorPointer(4, gl::GL_FLOAT, 0, data); },
         GL_INVALID_VALUE},
        {"normal unsigned bytes", [&] { NormalPointer(gl::GL_UNSIGNED_BYTE, 0, data); }, GL_INVALID_ENUM},
        {"attribute 16", [&] { VertexAttribPointer(16, 4, gl::GL_FLOAT, 0, -1, data); }, GL_INVALID_VALUE},
        {"attribute doubles", [&] { VertexAttribPointer(15, 4, gl::GL_DOUBLE, 0, 0, data); }, 0},
        {"integer attribute floats", [&] { VertexAttribIPointer(1, 4, gl::GL_FLOAT, 0, data); },
         GL_INVALID_ENUM},
        {"integer attribute unsigned ints", [&] { VertexAttribIPointer(1, 4, gl::GL_UNSIGNED_INT, 0, data); },
         0},
        {"lock: negative first", [] { LockArrays(-1, 4); }, GL_INVALID_VALUE},
        {"lock: empty range", [] { LockArrays(0, 0); }, GL_INVALID_VALUE},
        {"interleaved: format past the table", [&] { InterleavedArrays(0x2A2E, 0, data); }, GL_INVALID_ENUM},
        {"interleaved: negative stride", [&] { InterleavedArrays(gl::GL_V2F, -1, data); }, GL_INVALID_VALUE},
    };
    constexpr uint32_t kHalfRow = __glExtensionRowOf("GL_ARB_half_float_vertex");
    // Whether an extension is offered is set by row, not per context, so the old setting is kept
    // and put back below. Otherwise this test could change what later ones see.
    const bool halvesOffered = __glExtensionOffered(kHalfRow);
    __glSetExtensionOffered(kHalfRow, false);
    for (const Case &c : cases) {
        c.call();
        EXPECT_EQ(TakeError(), c.error) << c.what;
    }
    __glSetExtensionOffered(kHalfRow, true);
    VertexPointer(2, gl::GL_HALF_FLOAT, 0, data);
    EXPECT_EQ(TakeError(), 0u) << "halves with the extension";
    // Returns the vertex array to two floats. With the two halves still in place its stride would
    // be 4, and the check for 8 below would fail.
    VertexPointer(2, gl::GL_FLOAT, 0, data);
    __glSetExtensionOffered(kHalfRow, halvesOffered);
    // A reference to the live state, not a copy, so it also shows what InterleavedArrays changes
    // further down.
    const __GlArrayState &s = gc_->arrays.defaults;
    EXPECT_EQ(s.arrays[kGlArrayVertex].size, 2);
    // A stride of 0 means tightly packed, and the effective stride is size times element width: 2
    // floats give 8, 4 colour bytes give 4, and 4 doubles in attribute 15 give 32.
    EXPECT_EQ(s.arrays[kGlArrayVertex].effectiveStride, 8);
    EXPECT_EQ(s.arrays[kGlArrayColor].effectiveStride, 4);
    EXPECT_EQ(s.arrays[kGlArrayColor].normalized, 1);
    EXPECT_EQ(s.arrays[kGlArrayGeneric0 + 15].effectiveStride, 32);
    EXPECT_EQ(s.arrays[kGlArrayGeneric0 + 1].integer, 1);
    EXPECT_FALSE(gc_->arrays.lockActive);

    // Interleaved T2F_C4UB_V3F: 24-byte elements, colour at 8, vertex at 12.
    InterleavedArrays(gl::GL_T2F_C4UB_V3F, 0, data);
    // The offsets are in bytes. Two texture floats fill 0 to 7, four colour bytes 8 to 11 and
    // three vertex floats 12 to 23, which makes the 24-byte element.
    const auto *base = reinterpret_cast<const uint8_t *>(data);
    EXPECT_EQ(s.arrays[kGlArrayTexCoord0].effectiveStride, 24);
    EXPECT_EQ(s.arrays[kGlArrayTexCoord0].size, 2);
    EXPECT_EQ(s.arrays[kGlArrayColor].pointer, base + 8);
    EXPECT_EQ(s.arrays[kGlArrayColor].type, gl::GL_UNSIGNED_BYTE);
    EXPECT_EQ(s.arrays[kGlArrayVertex].pointer, base + 12);
    EXPECT_EQ(s.arrays[kGlArrayVertex].size, 3);
    // The mask is compared whole, so the call must enable these three arrays and leave every other
    // one off.
    EXPECT_EQ(s.enabledMask, (1u << kGlArrayVertex) | (1u << kGlArrayColor) | (1u << kGlArrayTexCoord0));
    EXPECT_EQ(TakeError(), 0u);
}

// Binding a VAO redirects the current array state to it. The checks look at both sides: what the
// VAO's state gained and what the default state did not.
TEST_F(GlArrays, VaoBoundWithoutGenerationAndDeletedWhileBound)
{
    const float data[4] = {};
    BindVertexArray(5);
    EXPECT_TRUE(IsVertexArray(5));
    ASSERT_NE(gc_->arrays.boundVao, nullptr);
    EXPECT_EQ(gc_->arrays.current, &gc_->arrays.boundVao->state);
    VertexPointer(3, gl::GL_FLOAT, 0, data);
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION) << "a VAO needs an array buffer";
    BindBuffer(kArray, 9);
    // With buffer 9 bound the null pointer is offset 0 in that buffer, so the call that was
    // refused for client memory is now accepted.
    VertexPointer(3, gl::GL_FLOAT, 0, nullptr);
    EXPECT_EQ(TakeError(), 0u);
    __GlBufferObject *o = Object(9);
    ASSERT_NE(o->vaoUsers, nullptr);
    // The link runs both ways: the buffer lists the VAO as a user, and the VAO's vertex slot names
    // the buffer. Deleting the VAO must undo the buffer's side, or its list would point at a freed
    // object.
    EXPECT_EQ(o->vaoUsers->vao, gc_->arrays.boundVao);
    EXPECT_EQ(gc_->arrays.boundVao->state.buffers[kGlArrayVertex], o);
    EXPECT_EQ(gc_->arrays.defaults.arrays[kGlArrayVertex].bufferName, 0u) << "the default state is apart";
    // Deleted while bound: 0 is bound and the buffer loses its user.
    const uint32_t name = 5;
    DeleteVertexArrays(1, &name);
    EXPECT_FALSE(IsVertexArray(5));
    EXPECT_EQ(gc_->arrays.boundVao, nullptr);
    EXPECT_EQ(gc_->arrays.current, &gc_->arrays.defaults);
    EXPECT_EQ(o->vaoUsers, nullptr);
    EXPECT_EQ(TakeError(), 0u);
}

// One VAO reads buffer 7 through two arrays. The buffer may go when the second array moves
// elsewhere, not when the first does, so repointing has to look at the VAO's other arrays before
// it drops the user.
TEST_F(GlArrays, ADeletedBufferGoesWhenTheVaoStopsReadingIt)
{
    BindVertexArray(1);
    BindBuffer(kArray, 7);
    VertexPointer(3, gl::GL_FLOAT, 0, nullptr);
    ColorPointer(4, gl::GL_FLOAT, 0, nullptr);
    // Buffer 7 is unbound and the VAO set aside before the delete, which leaves the unbound VAO as
    // the one thing that keeps the buffer alive.
    BindBuffer(kArray, 0);
    BindVertexArray(0);
    const uint32_t seven = 7;
    DeleteBuffers(1, &seven);
    ASSERT_NE(Object(7), nullptr) << "the unbound VAO still reads it";
    BindVertexArray(1);
    BindBuffer(kArray, 8);
    VertexPointer(3, gl::GL_FLOAT, 0, nullptr);
    EXPECT_NE(Object(7), nullptr) << "the colour array still reads it";
    // Buffer 8 is still bound, so this moves the last reader away from 7 and the pending deletion
    // takes place. The delete count of 1 belongs to 7, as 8 was never deleted.
    ColorPointer(4, gl::GL_FLOAT, 0, nullptr);
    EXPECT_EQ(Object(7), nullptr);
    EXPECT_EQ(FakeHw::deletes, 1);
    EXPECT_EQ(TakeError(), 0u);
}

namespace
{
std::vector<std::pair<int32_t, int32_t>> g_validatedRanges;
// The range is not passed as an argument but read from the context's draw record, so the draw must
// have stored it there before this slot is called.
uintptr_t RecordValidatedRange(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    g_validatedRanges.push_back({gc->draw.arrayDraw.first, gc->draw.arrayDraw.end});
    return 1;
}
} // namespace

// The trimmed range reaches the draw validation with the arrays in force
// (which asks for no immediate fallback: nothing is replayed as elements).
TEST_F(GlArrays, DrawArraysTrimsAndChecksThenHandsTheRangeToTheValidation)
{
    const float data[3 * 16] = {};
    VertexPointer(3, gl::GL_FLOAT, 0, data);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotEnableClientState)(gl::GL_VERTEX_ARRAY);
    DrawLog::Clear();
    // A trap for the fallback: if a draw were replayed as elements, the indices would land in
    // DrawLog::elements, which is expected to stay empty.
    gc_->tableB.entries[kGlSlotArrayElement] = reinterpret_cast<__GlProc>(&DrawLog::Element);
    gc_->status &= ~kGlStatusDrawableUnusable; // no surfaces yet: the draws reach slot 19 all the same
    __GlHwProc draw = gc_->hwProcs.slot[19];
    gc_->hwProcs.slot[19] = RecordValidatedRange;
    g_validatedRanges.clear();
    DrawArrays(gl::GL_TRIANGLES, 0, 7);
    DrawArrays(gl::GL_QUADS, 2, 9);
    DrawArrays(gl::GL_TRIANGLES, 0, 2);
    // The real procedure goes back before the refused draws below, which must fail on their
    // arguments without getting as far as this slot.
    gc_->hwProcs.slot[19] = draw;
    // Pairs are {first, end} with end exclusive. Seven vertices make two triangles, so 0 + 6 = 6.
    // Nine vertices make two quads, so 2 + 8 = 10. Two vertices make no triangle, and that draw
    // adds no pair.
    EXPECT_EQ(g_validatedRanges, (std::vector<std::pair<int32_t, int32_t>>{{0, 6}, {2, 10}}));
    EXPECT_EQ(gc_->draw.arrays, gc_->arrays.current);
    EXPECT_TRUE(DrawLog::elements.empty());
    EXPECT_EQ(TakeError(), 0u) << "below the minimum is no error";
    DrawArrays(gl::GL_TRIANGLES, 0, -1);
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE);
    DrawArrays(14, 0, 3);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
    EXPECT_TRUE(DrawLog::elements.empty());
}

// The triangles of a strip as GL orders them: triangle i of v0..vn-1 is
// (v[i], v[i+1], v[i+2]) for even i and (v[i+1], v[i], v[i+2]) for odd i.
std::vector<std::vector<uint32_t>> StripTriangles(uint32_t first, uint32_t n)
{
    std::vector<std::vector<uint32_t>> t;
    // Written as i + 2 < n because n is unsigned: n - 2 would wrap for n below 2 and run far too
    // long. StripTriangles(0, 4) gives (0, 1, 2) and (2, 1, 3).
    for (uint32_t i = 0; i + 2 < n; i++) {
        const uint32_t v = first + i;
        if (i % 2 == 0)
            t.push_back({v, v + 1, v + 2});
        else
            t.push_back({v + 1, v, v + 2});
    }
    return t;
}
// A triangle with its smallest index first, keeping its winding.
std::vector<uint32_t> Rotated(std::vector<uint32_t> t)
{
    // Turning the triple in a circle keeps its winding, while sorting it would not. (2, 1, 3)
    // becomes (1, 3, 2). The strict comparisons end the loop even when the smallest index occurs
    // twice. The vector must hold three entries.
    while (t[0] > t[1] || t[0] > t[2])
        std::rotate(t.begin(), t.begin() + 1, t.end());
    return t;
}

TEST_F(GlArrays, MultiDrawArraysMergesStripsIntoOneList)
{
    DrawLog::Clear();
    gc_->tableA.entries[kGlSlotDrawElements] = reinterpret_cast<__GlProc>(&DrawLog::Elements);
    const int32_t first[2] = {0, 10}, count[2] = {4, 4};
    MultiDrawArrays(gl::GL_TRIANGLE_STRIP, first, count, 2);
    ASSERT_EQ(DrawLog::lists.size(), 1u);
    EXPECT_EQ(DrawLog::listModes[0], gl::GL_TRIANGLES);
    const std::vector<uint32_t> &list = DrawLog::lists[0];
    // Two strips of 4 vertices give 2 triangles each, and 4 triangles of 3 indices make 12. The
    // ASSERT guards the indexing in the loop below.
    ASSERT_EQ(list.size(), 12u);
    std::vector<std::vector<uint32_t>> expected = StripTriangles(0, 4), second = StripTriangles(10, 4);
    expected.insert(expected.end(), second.begin(), second.end());
    // Both sides are rotated before comparing, so the draw may start a triangle at any of its
    // corners but may not reverse it. The order of the triangles still has to match.
    for (size_t t = 0; t < 4; t++)
        EXPECT_EQ(Rotated({list[3 * t], list[3 * t + 1], list[3 * t + 2]}), Rotated(expected[t])) << t;
    // A negative count anywhere refuses the whole call.
    DrawLog::Clear();
    const int32_t badCount[2] = {4, -1};
    MultiDrawArrays(gl::GL_TRIANGLE_STRIP, first, badCount, 2);
    // The bad count is in the second sub-draw, so an empty log shows that the counts are checked
    // before the first strip is drawn.
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE);
    EXPECT_TRUE(DrawLog::lists.empty());
    // Line loops close on their first vertex.
    const int32_t loopCount[2] = {3, 2};
    // The loop of 3 from vertex 0 gives 0-1, 1-2 and 2-0. The loop of 2 from vertex 10 gives 10-11
    // and the closing 11-10, so even a two-vertex loop produces two lines.
    MultiDrawArrays(gl::GL_LINE_LOOP, first, loopCount, 2);
    ASSERT_EQ(DrawLog::lists.size(), 1u);
    EXPECT_EQ(DrawLog::listModes[0], gl::GL_LINES);
    EXPECT_EQ(DrawLog::lists[0], (std::vector<uint32_t>{0, 1, 1, 2, 2, 0, 10, 11, 11, 10}));
    // A list past the 1,048,320-index block is drawn sub-draw by sub-draw.
    DrawLog::Clear();
    drawnArrays.clear();
    gc_->tableA.entries[kGlSlotDrawArrays] = reinterpret_cast<__GlProc>(&RecordDrawArrays);
    // Each sub-draw would fit the block alone, but together they need 1,200,000 indices. The
    // choice is therefore made on the total, and no merged list may be issued.
    const int32_t bigFirst[2] = {0, 5}, bigCount[2] = {600000, 600000};
    MultiDrawArrays(gl::GL_POINTS, bigFirst, bigCount, 2);
    EXPECT_TRUE(DrawLog::lists.empty());
    EXPECT_EQ(drawnArrays, (std::vector<std::vector<int32_t>>{{0, 0, 600000}, {0, 5, 600000}}));
    EXPECT_EQ(TakeError(), 0u);
}

// The calls one captured element turned into, in order.
struct TagLog {
    // Colour, position and normal are logged under the tag number that stands for them, texture
    // coordinates under their unit and attributes under 5000 plus index. One list can then show
    // both which entry was called and in what order.
    static inline std::vector<std::pair<uint32_t, float>> calls; // {what, first value}
    static void WINAPI Color4fv(const float *v) { calls.push_back({1028, v[0]}); }
    static void WINAPI MultiTexCoord2fv(uint32_t unit, const float *v) { calls.push_back({unit, v[0]}); }
    static void WINAPI VertexAttrib4fv(uint32_t index, const float *v)
    {
        calls.push_back({5000 + index, v[0]});
    }
    static void WINAPI Vertex3fv(const float *v) { calls.push_back({1025, v[0]}); }
    static void WINAPI Normal3fv(const float *v) { calls.push_back({1030, v[0]}); }
};

TEST_F(GlArrays, CapturedTagsReachTheirEntriesAndThePositionEndsTheElement)
{
    __GlProc *a = gc_->tableA.entries;
    a[kGlSlotColor4fv] = reinterpret_cast<__GlProc>(&TagLog::Color4fv);
    a[kGlSlotMultiTexCoord2fv] = reinterpret_cast<__GlProc>(&TagLog::MultiTexCoord2fv);
    a[kGlSlotVertexAttrib4fv] = reinterpret_cast<__GlProc>(&TagLog::VertexAttrib4fv);
    a[kGlSlotVertex3fv] = reinterpret_cast<__GlProc>(&TagLog::Vertex3fv);
    a[kGlSlotNormal3fv] = reinterpret_cast<__GlProc>(&TagLog::Normal3fv);
    TagLog::calls.clear();
    // Tag 1034 must arrive as the texture unit GL_TEXTURE1 + 2, and 1060 as attribute 2. The
    // normal, 1030, is placed after the position 1025 on purpose, to show that it is not issued.
    const uint32_t tags[] = {1028, 1034, 1060, 1025, 1030};
    // Each tag has a row of four floats whose first value is unique and whose rest are zero, so
    // the log ties every call to its row.
    const float values[5][4] = {{0.5f}, {2.0f}, {3.0f}, {4.0f}, {5.0f}};
    __glIssueArrayElementTags(gc_, tags, values, 5);
    const std::vector<std::pair<uint32_t, float>> want = {
        {1028, 0.5f}, {gl::GL_TEXTURE1 + 2, 2.0f}, {5002, 3.0f}, {1025, 4.0f}};
    EXPECT_EQ(TagLog::calls, want) << "nothing after the position";
    TagLog::calls.clear();
    const uint32_t unknown[] = {1028, 2000, 1025};
    __glIssueArrayElementTags(gc_, unknown, values, 3);
    // The colour before the unknown tag has already been issued and stays issued, while the
    // position after it is not reached.
    EXPECT_EQ(TagLog::calls.size(), 1u) << "an unknown tag ends the list";
}

// The object-buffer and array-object calls of the vertex-array-object
// extensions, over the same recording back end.
template <typename R, typename... A> R Call(uint32_t slot, A... args)
{
    // The function pointer type is built from the deduced argument types, so every argument must
    // have exactly the entry's type. That is why callers write int32_t(8) or uint32_t(5), and cast
    // a null to const void *. An argument of another type would compile and call the stub with the
    // wrong signature.
    return Stub<R(WINAPI *)(A...)>(slot)(args...);
}

struct ElementDrawLog {
    static inline std::vector<std::vector<uint32_t>> draws; // mode, count, type, offset, element binding
    static void WINAPI Elements(uint32_t mode, int32_t count, uint32_t type, const void *indices)
    {
        // The element binding is read during the call, because the entry puts the application's
        // own binding back before it returns. Looking afterwards would show the wrong buffer. The
        // index pointer is a small byte offset, so it fits in 32 bits.
        draws.push_back({mode, uint32_t(count), type, uint32_t(reinterpret_cast<uintptr_t>(indices)),
                         __glCurrentContext()->buffers.boundNames[1]});
    }
    static void WINAPI Range(uint32_t mode, uint32_t start, uint32_t end, int32_t count, uint32_t type,
                             const void *indices)
    {
        // Start and end come after the mode, so these rows have seven values against five from
        // Elements, and a draw through the wrong entry can't compare equal.
        draws.push_back({mode, start, end, uint32_t(count), type, uint32_t(reinterpret_cast<uintptr_t>(indices)),
                         __glCurrentContext()->buffers.boundNames[1]});
    }
};

uint32_t g_capsWord;
// Stands in for the capability query and fills in the first word alone. The test changes
// g_capsWord between calls to switch the hardware's answer.
uintptr_t AnswerCaps(__GlContext *, uintptr_t words, uintptr_t, uintptr_t)
{
    reinterpret_cast<uint32_t *>(words)[0] = g_capsWord;
    return 1;
}

using GlObjectBuffers = GlBuffers;

// The ATI calls work on ordinary buffer objects and borrow the array binding to do it. A buffer
// named held stays bound throughout, so a borrowed binding that isn't given back shows up as
// another name.
TEST_F(GlObjectBuffers, BuffersAreBufferObjectsMadeAndReadWithoutMovingTheBindings)
{
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t held = 0;
    GenBuffers(1, &held);
    BindBuffer(kArray, held);
    EXPECT_EQ(Call<uint32_t>(kGlSlotNewObjectBufferATI, int32_t(0), bytes, gl::GL_STATIC_ATI), 0u);
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE) << "an empty buffer";
    EXPECT_EQ(Call<uint32_t>(kGlSlotNewObjectBufferATI, int32_t(8), bytes, gl::GL_STATIC_DRAW), 0u);
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE) << "a buffer-object usage";

    const uint32_t fixed = Call<uint32_t>(kGlSlotNewObjectBufferATI, int32_t(8), bytes, gl::GL_STATIC_ATI);
    ASSERT_NE(fixed, 0u);
    EXPECT_EQ(gc_->buffers.boundNames[0], held) << "the array binding is the application's again";
    ASSERT_NE(Object(fixed), nullptr);
    EXPECT_EQ(Object(fixed)->usage, gl::GL_STATIC_DRAW);
    EXPECT_EQ(FakeHw::storage[Object(fixed)], std::vector<uint8_t>(bytes, bytes + 8));
    EXPECT_TRUE(IsBuffer(fixed));
    EXPECT_EQ(Call<uint8_t>(kGlSlotIsObjectBufferATI, fixed), 1);

    // Dynamic buffers become stream buffers when the hardware asks, and read
    // back as dynamic either way.
    gc_->hwProcs.slot[kGlHwGetCaps] = AnswerCaps;
    // With the word at 0 the object's usage is GL_DYNAMIC_DRAW, and with 0x20000 it is
    // GL_STREAM_DRAW. The ATI query has to turn both back into GL_DYNAMIC_ATI, so the substitution
    // stays hidden from the application.
    for (uint32_t caps : {0u, 0x20000u}) {
        g_capsWord = caps;
        const uint32_t name = Call<uint32_t>(kGlSlotNewObjectBufferATI, int32_t(4), bytes, gl::GL_DYNAMIC_ATI);
        ASSERT_NE(name, 0u);
        EXPECT_EQ(Object(name)->usage, caps ? gl::GL_STREAM_DRAW : gl::GL_DYNAMIC_DRAW);
        int32_t usage = 0;
        Call<void>(kGlSlotGetObjectBufferivATI, name, gl::GL_OBJECT_BUFFER_USAGE_ATI, &usage);
        EXPECT_EQ(uint32_t(usage), gl::GL_DYNAMIC_ATI);
    }
    int32_t usage = 0;
    float size = 0;
    Call<void>(kGlSlotGetObjectBufferivATI, fixed, gl::GL_OBJECT_BUFFER_USAGE_ATI, &usage);
    Call<void>(kGlSlotGetObjectBufferfvATI, fixed, gl::GL_OBJECT_BUFFER_SIZE_ATI, &size);
    EXPECT_EQ(uint32_t(usage), gl::GL_STATIC_ATI);
    EXPECT_EQ(size, 8.0f);

    // An update writes at its offset; a query of no buffer or an unknown
    // pname writes nothing.
    const uint8_t update[2] = {0xAA, 0xBB};
    Call<void>(kGlSlotUpdateObjectBufferATI, fixed, uint32_t(5), int32_t(2), update, gl::GL_PRESERVE_ATI);
    // Two bytes at offset 5 replace the 6 and the 7. The 8 after them stays, which shows that
    // neither the offset nor the length is off by one.
    EXPECT_EQ(FakeHw::storage[Object(fixed)], (std::vector<uint8_t>{1, 2, 3, 4, 5, 0xAA, 0xBB, 8}));
    EXPECT_EQ(gc_->buffers.boundNames[0], held);
    // 77 is a marker. Finding it unchanged after the two refused queries shows that neither wrote
    // a result.
    usage = 77;
    Call<void>(kGlSlotGetObjectBufferivATI, fixed + 100, gl::GL_OBJECT_BUFFER_SIZE_ATI, &usage);
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE);
    Call<void>(kGlSlotGetObjectBufferivATI, fixed, gl::GL_ARRAY_OBJECT_BUFFER_ATI, &usage);
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE);
    EXPECT_EQ(usage, 77);

    Call<void>(kGlSlotFreeObjectBufferATI, fixed);
    EXPECT_FALSE(IsBuffer(fixed));
    EXPECT_EQ(Call<uint8_t>(kGlSlotIsObjectBufferATI, fixed), 0);
    EXPECT_EQ(TakeError(), 0u);
}

// Array objects are pointer calls with the buffer named in the call, so they end up in the same
// array records. The offset is stored as the pointer value, and the bound array buffer must be the
// application's own again afterwards.
TEST_F(GlObjectBuffers, ArrayObjectsSourceTheirBufferAtTheOffset)
{
    const uint8_t bytes[64] = {};
    uint32_t held = 0;
    GenBuffers(1, &held);
    BindBuffer(kArray, held);
    const uint32_t buf = Call<uint32_t>(kGlSlotNewObjectBufferATI, int32_t(64), bytes, gl::GL_STATIC_ATI);
    Call<void>(kGlSlotArrayObjectATI, gl::GL_VERTEX_ARRAY, int32_t(3), gl::GL_FLOAT, int32_t(0), buf, uint32_t(16));
    Call<void>(kGlSlotArrayObjectATI, gl::GL_COLOR_ARRAY, int32_t(4), gl::GL_UNSIGNED_BYTE, int32_t(8), buf,
               uint32_t(4));
    Call<void>(kGlSlotArrayObjectATI, gl::GL_NORMAL_ARRAY, int32_t(3), gl::GL_SHORT, int32_t(0), buf, uint32_t(12));
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(gc_->buffers.boundNames[0], held);
    const __GlArrayState &s = *gc_->arrays.current;
    EXPECT_EQ(s.arrays[kGlArrayVertex].bufferName, buf);
    EXPECT_EQ(s.arrays[kGlArrayVertex].pointer, reinterpret_cast<const uint8_t *>(16));
    EXPECT_EQ(s.arrays[kGlArrayVertex].size, 3);
    EXPECT_EQ(s.arrays[kGlArrayColor].effectiveStride, 8);
    EXPECT_EQ(s.arrays[kGlArrayNormal].type, gl::GL_SHORT);

    // One row feeds both the integer and the float form of the query. In a row that expects an
    // error, want repeats the marker 55, meaning that the result must stay unwritten.
    struct Query {
        uint32_t array, pname;
        int32_t want;
        uint32_t error;
    };
    const Query queries[] = {
        {gl::GL_VERTEX_ARRAY, gl::GL_ARRAY_OBJECT_BUFFER_ATI, int32_t(buf), 0},
        {gl::GL_VERTEX_ARRAY, gl::GL_ARRAY_OBJECT_OFFSET_ATI, 16, 0},
        {gl::GL_WEIGHT_ARRAY_ARB, gl::GL_ARRAY_OBJECT_OFFSET_ATI, 16, 0}, // read as the vertex array
        {gl::GL_COLOR_ARRAY, gl::GL_ARRAY_OBJECT_OFFSET_ATI, 4, 0},
        {gl::GL_NORMAL_ARRAY, gl::GL_ARRAY_OBJECT_OFFSET_ATI, 12, 0},
        {gl::GL_TEXTURE_COORD_ARRAY, gl::GL_ARRAY_OBJECT_BUFFER_ATI, 0, 0}, // no buffer recorded
        {gl::GL_TEXTURE_3D, gl::GL_ARRAY_OBJECT_BUFFER_ATI, 0, 0},         // no array answers 0
        {gl::GL_VERTEX_ARRAY, gl::GL_OBJECT_BUFFER_SIZE_ATI, 55, GL_INVALID_ENUM},
    };
    for (const Query &q : queries) {
        int32_t v = 55;
        float f = 55.0f;
        Call<void>(kGlSlotGetArrayObjectivATI, q.array, q.pname, &v);
        // The error is taken between the two forms, so each one has to raise it by itself.
        EXPECT_EQ(TakeError(), q.error) << std::hex << q.array << " " << q.pname;
        Call<void>(kGlSlotGetArrayObjectfvATI, q.array, q.pname, &f);
        EXPECT_EQ(TakeError(), q.error);
        EXPECT_EQ(v, q.want) << std::hex << q.array << " " << q.pname;
        EXPECT_EQ(f, float(q.want));
    }

    // The colour-index and weight arrays are accepted and set nothing; an
    // unknown array and the pointer calls' own rules are errors.
    Call<void>(kGlSlotArrayObjectATI, gl::GL_INDEX_ARRAY, int32_t(1), gl::GL_FLOAT, int32_t(0), buf, uint32_t(32));
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(s.arrays[kGlArrayColorIndex].bufferName, 0u);
    Call<void>(kGlSlotArrayObjectATI, gl::GL_TEXTURE_2D, int32_t(3), gl::GL_FLOAT, int32_t(0), buf, uint32_t(0));
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
    Call<void>(kGlSlotArrayObjectATI, gl::GL_VERTEX_ARRAY, int32_t(1), gl::GL_FLOAT, int32_t(0), buf, uint32_t(0));
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE) << "the vertex pointer's size rule";
    // The refused calls, for the unknown array and for the size of 1, must leave the earlier
    // offset of 16 in place.
    EXPECT_EQ(s.arrays[kGlArrayVertex].pointer, reinterpret_cast<const uint8_t *>(16));

    // Generic attributes through their array object, and their checks.
    Call<void>(kGlSlotVertexAttribArrayObjectATI, uint32_t(3), int32_t(2), gl::GL_FLOAT, uint8_t(0), int32_t(0),
               buf, uint32_t(40));
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(gc_->buffers.boundNames[0], held);
    int32_t v = 0;
    float f = 0;
    Call<void>(kGlSlotGetVertexAttribArrayObjectivATI, uint32_t(3), gl::GL_ARRAY_OBJECT_BUFFER_ATI, &v);
    Call<void>(kGlSlotGetVertexAttribArrayObjectfvATI, uint32_t(3), gl::GL_ARRAY_OBJECT_OFFSET_ATI, &f);
    EXPECT_EQ(uint32_t(v), buf);
    EXPECT_EQ(f, 40.0f);
    Call<void>(kGlSlotGetVertexAttribArrayObjectivATI, uint32_t(16), gl::GL_ARRAY_OBJECT_BUFFER_ATI, &v);
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE);
    Call<void>(kGlSlotGetVertexAttribArrayObjectivATI, uint32_t(3), gl::GL_OBJECT_BUFFER_SIZE_ATI, &v);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
    Call<void>(kGlSlotVertexAttribArrayObjectATI, uint32_t(3), int32_t(2), uint32_t(0x140B), uint8_t(0),
               int32_t(0), buf, uint32_t(0));
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
    Call<void>(kGlSlotVertexAttribArrayObjectATI, uint32_t(3), int32_t(2), gl::GL_FLOAT, uint8_t(0), int32_t(-4),
               buf, uint32_t(0));
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE);
    // No variant was generated: every id is refused.
    Call<void>(kGlSlotGetVariantArrayObjectivATI, 0x20000000u, gl::GL_ARRAY_OBJECT_BUFFER_ATI, &v);
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE);
    // The half-float type and the stride of -4 were refused for this same attribute, so it must
    // still hold the offset 40 from the accepted call.
    EXPECT_EQ(s.arrays[kGlArrayGeneric0 + 3].pointer, reinterpret_cast<const uint8_t *>(40));

    // Inside glBegin/glEnd the calls are refused.
    gc_->beginState = 1;
    Call<void>(kGlSlotArrayObjectATI, gl::GL_VERTEX_ARRAY, int32_t(3), gl::GL_FLOAT, int32_t(0), buf, uint32_t(0));
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION);
    // The begin state is put back before the test ends, so that closing the context does not run
    // as if inside glBegin.
    gc_->beginState = 0;
    EXPECT_EQ(s.arrays[kGlArrayVertex].pointer, reinterpret_cast<const uint8_t *>(16));
}

TEST_F(GlObjectBuffers, TheElementArrayDrawsUnderItsOwnBuffer)
{
    // Eight 16-bit indices fill the 16 bytes given to the buffer below. The element array later
    // starts at byte 2, the second index.
    const uint16_t indices[8] = {0, 1, 2, 2, 1, 3, 0, 0};
    uint32_t held = 0;
    GenBuffers(1, &held);
    BindBuffer(gl::GL_ELEMENT_ARRAY_BUFFER, held);
    const uint32_t buf = Call<uint32_t>(kGlSlotNewObjectBufferATI, int32_t(16), indices, gl::GL_STATIC_ATI);
    gc_->tableA.entries[kGlSlotDrawElements] = reinterpret_cast<__GlProc>(&ElementDrawLog::Elements);
    gc_->tableA.entries[kGlSlotDrawRangeElements] = reinterpret_cast<__GlProc>(&ElementDrawLog::Range);
    ElementDrawLog::draws.clear();

    // The enable is checked before anything is drawn. The log was cleared just above, so its final
    // count of 2 also proves that this call issued nothing.
    Call<void>(kGlSlotDrawElementArrayATI, gl::GL_TRIANGLES, int32_t(6));
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION) << "the element array is not enabled";
    Call<void>(kGlSlotElementPointerATI, gl::GL_FLOAT, static_cast<const void *>(nullptr));
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
    int32_t type = 0;
    Stub<void(WINAPI *)(uint32_t, int32_t *)>(kGlSlotGetIntegerv)(gl::GL_ELEMENT_ARRAY_TYPE_ATI, &type);
    EXPECT_EQ(uint32_t(type), gl::GL_UNSIGNED_INT) << "the initial type";

    // The element array has no size or stride of its own. Both are passed as 0 and accepted,
    // although a size of 0 breaks the rule for vertex arrays.
    Call<void>(kGlSlotArrayObjectATI, gl::GL_ELEMENT_ARRAY_ATI, int32_t(0), gl::GL_UNSIGNED_SHORT, int32_t(0), buf,
               uint32_t(2));
    EXPECT_EQ(gc_->buffers.boundNames[1], held) << "the element binding is the application's again";
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotEnableClientState)(gl::GL_ELEMENT_ARRAY_ATI);
    EXPECT_EQ(Stub<uint8_t(WINAPI *)(uint32_t)>(kGlSlotIsEnabled)(gl::GL_ELEMENT_ARRAY_ATI), 1);
    Call<void>(kGlSlotDrawElementArrayATI, gl::GL_TRIANGLES, int32_t(6));
    Call<void>(kGlSlotDrawRangeElementArrayATI, gl::GL_TRIANGLES, uint32_t(0), uint32_t(3), int32_t(6));
    EXPECT_EQ(TakeError(), 0u);
    ASSERT_EQ(ElementDrawLog::draws.size(), 2u);
    // The last value is the element binding during the draw: it must be buf, though held is bound
    // both before and after. The 2 in front of it is the byte offset given as the index pointer.
    EXPECT_EQ(ElementDrawLog::draws[0], (std::vector<uint32_t>{gl::GL_TRIANGLES, 6, gl::GL_UNSIGNED_SHORT, 2, buf}));
    EXPECT_EQ(ElementDrawLog::draws[1],
              (std::vector<uint32_t>{gl::GL_TRIANGLES, 0, 3, 6, gl::GL_UNSIGNED_SHORT, 2, buf}));
    EXPECT_EQ(gc_->buffers.boundNames[1], held);

    int32_t v = 0;
    Call<void>(kGlSlotGetArrayObjectivATI, gl::GL_ELEMENT_ARRAY_ATI, gl::GL_ARRAY_OBJECT_OFFSET_ATI, &v);
    EXPECT_EQ(v, 2);
    Call<void>(kGlSlotGetArrayObjectivATI, gl::GL_ELEMENT_ARRAY_ATI, gl::GL_ARRAY_OBJECT_BUFFER_ATI, &v);
    // Unlike the vertex arrays, the element array does not answer with the buffer it was given.
    // The query reports held, while the offset query above does give the recorded 2.
    EXPECT_EQ(uint32_t(v), held) << "the bound element-array buffer";
    Stub<void(WINAPI *)(uint32_t, int32_t *)>(kGlSlotGetIntegerv)(gl::GL_ELEMENT_ARRAY_TYPE_ATI, &type);
    EXPECT_EQ(uint32_t(type), gl::GL_UNSIGNED_SHORT);
    void *pointer = nullptr;
    Stub<void(WINAPI *)(uint32_t, void **)>(kGlSlotGetPointerv)(gl::GL_ELEMENT_ARRAY_POINTER_ATI, &pointer);
    EXPECT_EQ(pointer, reinterpret_cast<void *>(2));

    Stub<void(WINAPI *)(uint32_t)>(kGlSlotDisableClientState)(gl::GL_ELEMENT_ARRAY_ATI);
    Call<void>(kGlSlotDrawRangeElementArrayATI, gl::GL_TRIANGLES, uint32_t(0), uint32_t(3), int32_t(6));
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION);
    // Still two rows, so the draw refused after the disable never reached the replaced entries.
    EXPECT_EQ(ElementDrawLog::draws.size(), 2u);
}

TEST_F(GlArrays, PointerQueriesAnswerWhatTheApplicationGave)
{
    const float data[16] = {};
    VertexPointer(3, gl::GL_FLOAT, 0, data);
    ColorPointer(4, gl::GL_FLOAT, 0, data + 4);
    void *p = nullptr;
    Stub<void(WINAPI *)(uint32_t, void **)>(kGlSlotGetPointerv)(gl::GL_VERTEX_ARRAY_POINTER, &p);
    EXPECT_EQ(p, data);
    Stub<void(WINAPI *)(uint32_t, void **)>(kGlSlotGetPointerv)(gl::GL_COLOR_ARRAY_POINTER, &p);
    EXPECT_EQ(p, data + 4);
    float feedback[8];
    // The feedback array is registered but feedback mode is never entered, so nothing is written
    // to it and just its address is compared.
    Stub<void(WINAPI *)(int32_t, uint32_t, float *)>(kGlSlotFeedbackBuffer)(8, gl::GL_3D, feedback);
    Stub<void(WINAPI *)(uint32_t, void **)>(kGlSlotGetPointerv)(gl::GL_FEEDBACK_BUFFER_POINTER, &p);
    EXPECT_EQ(p, feedback);
    EXPECT_EQ(TakeError(), 0u);
}

} // namespace gl_buffer_objects_test
