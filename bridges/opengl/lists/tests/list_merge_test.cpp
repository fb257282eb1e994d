// Merged CallList draws on a window context the runtime made current: small
// lists called one after another are drawn as one deferred draw, the joined
// sequence is cached and matched again without copying, the joins keep to
// their limits and index rules, deletion and lose-current release the cache;
// two lists called in a row draw, through the kernel and the board's engine,
// the pixels GL's rules give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "hw/tests/first_triangles_scene.h"
#include "lists/execute.h"
#include "lists/merge.h"
#include "lists/records.h"
#include "vertex/batch.h"
#include "wgl/wgl_layer.h"

namespace simdxgk
{
SIM_API simhw::Adapter *Hardware(int index);
} // namespace simdxgk

namespace gl_list_merge_test
{

using namespace gl;

template <typename... A> void Call(uint32_t slot, A... a)
{
    reinterpret_cast<void(WINAPI *)(A...)>(reinterpret_cast<void *>(__glStubOf(slot)))(a...);
}

// One draw as the hardware slot saw it: primitive, vertex count, the index
// list (empty for a non-indexed draw) and the positions in drawing order
// (through the indices when there are some).
struct Draw {
    uint32_t primitive, count;
    std::vector<uint16_t> indices;
    std::vector<float> positions; // x, y of each vertex drawn
};
std::vector<Draw> g_draws;

uintptr_t CaptureDraw(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    const __GlDrawStreams &d = gc->draw.streams;
    if (d.kind != kGlDescListBatch)
        return 1;
    const __GlStream &st = d.streams[0];
    Draw r{gc->draw.lastPrimitive, uint32_t(d.drawWord2), {}, {}};
    const __GlStreamAttrib *position = nullptr;
    for (int32_t i = 0; i < st.attribCount; i++)
        if (st.attribs[i].attrib == 0)
            position = &st.attribs[i];
    if (d.indexed && d.indexData) {
        const auto *idx = static_cast<const uint16_t *>(d.indexData);
        r.indices.assign(idx, idx + d.indexed);
    }
    const auto *base = reinterpret_cast<const uint8_t *>(st.base);
    auto put = [&](uint32_t v) {
        float p[2] = {0, 0};
        if (position)
            std::memcpy(p, base + v * uint32_t(st.stride) + position->offset, 8);
        r.positions.insert(r.positions.end(), p, p + 2);
    };
    if (!r.indices.empty())
        for (uint16_t v : r.indices)
            put(v);
    else
        for (uint32_t v = 0; v < r.count; v++)
            put(v);
    g_draws.push_back(r);
    return 1;
}

struct Vertex {
    float x, y, r, g, b;
};

// n vertices along a line, their colours distinct.
std::vector<Vertex> Ramp(uint32_t n, float y)
{
    std::vector<Vertex> v(n);
    for (uint32_t i = 0; i < n; i++)
        v[i] = {float(i) / float(n), y, float(i % 7) / 7.0f, float(i % 5) / 5.0f, y};
    return v;
}

std::vector<float> Positions(const std::vector<Vertex> &v)
{
    std::vector<float> p;
    for (const Vertex &x : v) {
        p.push_back(x.x);
        p.push_back(x.y);
    }
    return p;
}

// The triangles GL makes of a fan, as positions.
std::vector<float> FanTriangles(const std::vector<Vertex> &v)
{
    std::vector<float> p;
    for (size_t i = 1; i + 1 < v.size(); i++)
        for (size_t k : {size_t(0), i, i + 1}) {
            p.push_back(v[k].x);
            p.push_back(v[k].y);
        }
    return p;
}

class GlListMerge : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("ListMergeWindow");
        if (HasFatalFailure())
            return;
        gc_->hwProcs.slot[kGlHwDraw] = CaptureDraw;
        gc_->status &= ~kGlStatusDrawableUnusable;
        gc_->lists.mergeAllowed = gc_->lists.mergeActive = 1;
        ASSERT_NE(gc_->batch.vertexBuffer, nullptr);
        g_draws.clear();
        gc_->error = 0;
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    void MakeList(uint32_t name, uint32_t mode, const std::vector<Vertex> &v)
    {
        Call(kGlSlotNewList, name, GL_COMPILE);
        Call(kGlSlotBegin, mode);
        for (const Vertex &x : v) {
            Call(kGlSlotColor3f, x.r, x.g, x.b);
            Call(kGlSlotVertex2f, x.x, x.y);
        }
        Call(kGlSlotEnd);
        Call(kGlSlotEndList);
        const __GlListRecord *record = __glListLookup(gc_, name);
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->mergeable, 1) << "list " << name;
    }
    void CallList(uint32_t name) { Call(kGlSlotCallList, name); }
    void Flush() { Call(kGlSlotFlush); }
    std::vector<float> Colour()
    {
        Call(kGlSlotFlush);
        return {gc_->currentColor[0], gc_->currentColor[1], gc_->currentColor[2]};
    }
    const __GlMergeCacheEntry *Entry(uint32_t key)
    {
        for (const __GlMergeCacheEntry *e = gc_->lists.mergeCache[key & (kGlMergeCacheBuckets - 1)]; e; e = e->next)
            if (e->key == key)
                return e;
        return nullptr;
    }
    bool Matching() const
    {
        return gc_->lists.mergeEntry && gc_->tableA.entries[kGlSlotCallList] ==
                                            reinterpret_cast<__GlProc>(&__glCallListMerged);
    }
    bool CallListSlotsRestored() const
    {
        return gc_->tableA.entries[kGlSlotCallList] == reinterpret_cast<__GlProc>(&__glCallList) &&
               gc_->tableA.entries[kGlSlotCallLists] == reinterpret_cast<__GlProc>(&__glCallLists);
    }
};

// A lone list is deferred, drawn once at the next GL call and not deferred
// again; two joinable lists make one draw, cached under the first name.
TEST_F(GlListMerge, ListsCalledInARowAreDrawnOnceAndCached)
{
    const std::vector<Vertex> a = Ramp(3, 0.25f), b = Ramp(3, 0.5f);
    MakeList(1, GL_TRIANGLES, a);
    MakeList(2, GL_TRIANGLES, b);

    CallList(1);
    EXPECT_EQ(gc_->beginState, kGlListBatchPending);
    EXPECT_TRUE(g_draws.empty());
    EXPECT_EQ(Colour(), (std::vector<float>{a[2].r, a[2].g, a[2].b}));
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].positions, Positions(a));
    EXPECT_EQ(__glListLookup(gc_, 1)->mergeable, 0);
    EXPECT_EQ(gc_->beginState, kGlIdle);
    CallList(1); // runs as it is now
    EXPECT_EQ(g_draws.size(), 2u);
    EXPECT_EQ(gc_->beginState, kGlIdle);

    MakeList(1, GL_TRIANGLES, a); // mergeable again
    g_draws.clear();
    CallList(1);
    CallList(2);
    EXPECT_TRUE(g_draws.empty());
    EXPECT_EQ(gc_->lists.mergeCount, 2u);
    EXPECT_EQ(Colour(), (std::vector<float>{b[2].r, b[2].g, b[2].b}));
    ASSERT_EQ(g_draws.size(), 1u);
    std::vector<float> both = Positions(a), pb = Positions(b);
    both.insert(both.end(), pb.begin(), pb.end());
    EXPECT_EQ(g_draws[0].positions, both);
    EXPECT_EQ(g_draws[0].primitive, GL_TRIANGLES);
    EXPECT_TRUE(g_draws[0].indices.empty()) << "sequential triangles are drawn without indices";
    const __GlMergeCacheEntry *e = Entry(1);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->listCount, 2u);
    EXPECT_EQ(e->mergedLists[0], __glListLookup(gc_, 1));
    EXPECT_EQ(e->mergedLists[1], __glListLookup(gc_, 2));
    EXPECT_EQ(__glListLookup(gc_, 2)->mergeCacheKind, 1);
    EXPECT_EQ(__glListLookup(gc_, 2)->mergeCacheName, 1u);
    EXPECT_TRUE(CallListSlotsRestored());

    // Matched from the cache: the batch memory is not written.
    g_draws.clear();
    Call(kGlSlotColor3f, 0.0f, 0.0f, 0.0f);
    Flush();
    std::memset(gc_->batch.vertexBuffer, 0xEE, 4096);
    CallList(1);
    EXPECT_TRUE(Matching());
    EXPECT_TRUE(g_draws.empty());
    CallList(2);
    EXPECT_FALSE(Matching());
    EXPECT_TRUE(CallListSlotsRestored());
    EXPECT_EQ(gc_->beginState, kGlIdle);
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].positions, both);
    const auto *memory = reinterpret_cast<const uint8_t *>(gc_->batch.vertexBuffer);
    for (uint32_t i = 0; i < 4096; i++)
        ASSERT_EQ(memory[i], 0xEE) << "byte " << i;
    EXPECT_EQ(Colour(), (std::vector<float>{b[2].r, b[2].g, b[2].b}));

    // A then another list: A's part of the cached draw, then the other list
    // called as usual (deferred anew).
    const std::vector<Vertex> c = Ramp(3, 0.75f);
    MakeList(3, GL_TRIANGLES, c);
    g_draws.clear();
    CallList(1);
    CallList(3);
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].positions, Positions(a));
    EXPECT_TRUE(CallListSlotsRestored());
    EXPECT_EQ(gc_->lists.mergeCount, 1u);
    EXPECT_EQ(gc_->lists.mergeLists[0], __glListLookup(gc_, 3));
    EXPECT_EQ(Colour(), (std::vector<float>{c[2].r, c[2].g, c[2].b}));
    ASSERT_EQ(g_draws.size(), 2u);
    EXPECT_EQ(g_draws[1].positions, Positions(c));
}

// glCallLists while matching: GL_2_BYTES names b0 * 256 + b1 plus the list
// base, each name going to the matching entry.
TEST_F(GlListMerge, CallListsNamesGoToTheMatchWhileMatching)
{
    const std::vector<Vertex> a = Ramp(3, 0.1f), b = Ramp(3, 0.2f);
    MakeList(258, GL_TRIANGLES, a);
    MakeList(259, GL_TRIANGLES, b);
    const uint8_t names[4] = {0x01, 0x02, 0x01, 0x03};
    Call(kGlSlotCallLists, 2, GL_2_BYTES, static_cast<const void *>(names));
    EXPECT_EQ(gc_->lists.mergeCount, 2u);
    Flush();
    ASSERT_EQ(g_draws.size(), 1u);
    ASSERT_NE(Entry(258), nullptr);

    g_draws.clear();
    std::memset(gc_->batch.vertexBuffer, 0xEE, 1024);
    Call(kGlSlotListBase, 0x100u);
    const uint8_t based[4] = {0x00, 0x02, 0x00, 0x03};
    Call(kGlSlotCallLists, 1, GL_2_BYTES, static_cast<const void *>(based));
    EXPECT_TRUE(Matching());
    EXPECT_EQ(gc_->tableA.entries[kGlSlotCallLists], reinterpret_cast<__GlProc>(&__glCallListsMerged));
    Call(kGlSlotCallLists, 1, GL_2_BYTES, static_cast<const void *>(based + 2));
    EXPECT_TRUE(CallListSlotsRestored());
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].positions.size(), 12u);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(gc_->batch.vertexBuffer)[0], 0xEE);

    // Refused arguments while matching process no name.
    CallList(258);
    EXPECT_TRUE(Matching());
    Call(kGlSlotCallLists, -1, GL_2_BYTES, static_cast<const void *>(based));
    EXPECT_EQ(gc_->error, uint32_t(::GL_INVALID_VALUE));
    gc_->error = 0;
    Call(kGlSlotCallLists, 1, GL_DOUBLE, static_cast<const void *>(based));
    EXPECT_EQ(gc_->error, uint32_t(::GL_INVALID_ENUM));
    gc_->error = 0;
    EXPECT_TRUE(Matching());
    Flush();
    EXPECT_TRUE(CallListSlotsRestored());
}

// Strips under GL_LINE polygon mode are drawn at once; the vertex limit
// ends a merged draw.
TEST_F(GlListMerge, LineModeStripsAreNeverMergedAndTheVertexLimitHolds)
{
    const std::vector<Vertex> s = Ramp(4, 0.3f);
    MakeList(5, GL_TRIANGLE_STRIP, s);
    Call(kGlSlotPolygonMode, GL_FRONT_AND_BACK, GL_LINE);
    for (int i = 0; i < 2; i++) {
        CallList(5);
        EXPECT_EQ(gc_->beginState, kGlIdle);
        EXPECT_EQ(g_draws.size(), size_t(i + 1));
    }
    EXPECT_EQ(__glListLookup(gc_, 5)->mergeable, 1);
    Call(kGlSlotPolygonMode, GL_FRONT_AND_BACK, GL_FILL);

    MakeList(6, GL_POINTS, Ramp(2050, 0.1f));
    MakeList(7, GL_POINTS, Ramp(2050, 0.2f));
    MakeList(8, GL_POINTS, Ramp(4090, 0.3f));
    MakeList(9, GL_POINTS, Ramp(4089, 0.4f));
    g_draws.clear();
    CallList(6);
    CallList(7);
    CallList(8); // 8,190 together: not joined
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].count, 4100u);
    ASSERT_NE(Entry(6), nullptr);
    EXPECT_EQ(Entry(6)->listCount, 2u);
    EXPECT_EQ(gc_->lists.mergeCount, 1u);
    EXPECT_EQ(gc_->lists.mergeLists[0], __glListLookup(gc_, 8));
    Flush();
    ASSERT_EQ(g_draws.size(), 2u);
    EXPECT_EQ(g_draws[1].count, 4090u);

    g_draws.clear();
    MakeList(8, GL_POINTS, Ramp(4090, 0.3f));
    CallList(9);
    CallList(6);
    CallList(8); // 4,089 + 2,050 join; 4,090 more would pass 8,190
    Flush();
    ASSERT_EQ(g_draws.size(), 2u);
    EXPECT_EQ(g_draws[0].count, 4089u + 2050u);
}

// Index rules: a fan with indices joined by plain triangles gets
// sequential indices for them, and plain triangles before a fan get
// sequential indices of their own.
TEST_F(GlListMerge, PlainTrianglesJoiningAFanGetSequentialIndices)
{
    const std::vector<Vertex> fan = Ramp(5, 0.5f), tri = Ramp(3, 0.9f);
    MakeList(11, GL_TRIANGLE_FAN, fan);
    MakeList(12, GL_TRIANGLES, tri);
    struct Case {
        const char *name;
        uint32_t first, second;
        std::vector<float> want;
        std::vector<uint16_t> tailOrHead;
        bool tail;
    };
    std::vector<float> fanThenTri = FanTriangles(fan), triThenFan = Positions(tri);
    const std::vector<float> pt = Positions(tri), ft = FanTriangles(fan);
    fanThenTri.insert(fanThenTri.end(), pt.begin(), pt.end());
    triThenFan.insert(triThenFan.end(), ft.begin(), ft.end());
    const std::vector<Case> cases = {
        {"fan, then triangles", 11, 12, fanThenTri, {5, 6, 7}, true},
        {"triangles, then fan", 12, 11, triThenFan, {0, 1, 2}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_draws.clear();
        CallList(c.first);
        CallList(c.second);
        Flush();
        ASSERT_EQ(g_draws.size(), 1u);
        const Draw &d = g_draws[0];
        EXPECT_EQ(d.primitive, GL_TRIANGLES);
        ASSERT_EQ(d.indices.size(), 12u);
        const std::vector<uint16_t> part = c.tail ? std::vector<uint16_t>(d.indices.end() - 3, d.indices.end())
                                                  : std::vector<uint16_t>(d.indices.begin(), d.indices.begin() + 3);
        EXPECT_EQ(part, c.tailOrHead);
        EXPECT_EQ(d.positions, c.want);
    }
}

// Deleting a list of a cached draw releases the entry; a match in progress
// is drawn first. Lose current releases the whole cache.
TEST_F(GlListMerge, DeletionAndLoseCurrentReleaseTheCache)
{
    const std::vector<Vertex> a = Ramp(3, 0.1f), b = Ramp(3, 0.2f);
    MakeList(21, GL_TRIANGLES, a);
    MakeList(22, GL_TRIANGLES, b);
    CallList(21);
    CallList(22);
    Flush();
    ASSERT_NE(Entry(21), nullptr);
    g_draws.clear();
    CallList(21);
    ASSERT_TRUE(Matching());
    Call(kGlSlotDeleteLists, 22u, 1);
    EXPECT_EQ(Entry(21), nullptr);
    EXPECT_TRUE(CallListSlotsRestored());
    EXPECT_EQ(gc_->beginState, kGlIdle);
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].positions, Positions(a));

    // Redefining a list of a cached draw drops the entry, and the new
    // definition is what is drawn.
    MakeList(22, GL_TRIANGLES, b);
    CallList(21);
    CallList(22);
    Flush();
    ASSERT_NE(Entry(21), nullptr);
    MakeList(22, GL_TRIANGLES, Ramp(3, 0.7f));
    EXPECT_EQ(Entry(21), nullptr);

    CallList(21);
    CallList(22);
    Flush();
    ASSERT_NE(Entry(21), nullptr);
    CallList(21);
    ASSERT_TRUE(Matching());
    __glFreeListBatchResources(gc_);
    EXPECT_EQ(Entry(21), nullptr);
    EXPECT_TRUE(CallListSlotsRestored());
    EXPECT_EQ(gc_->beginState, kGlIdle);
}

// A frame of 1,000 small lists: one draw once merged and cached, against
// 1,000 with merging off; the cached frame copies nothing into the batch
// memory.
TEST_F(GlListMerge, AThousandListsAFrameAreOneDraw)
{
    constexpr uint32_t kLists = 1000;
    for (uint32_t i = 0; i < kLists; i++)
        MakeList(1000 + i, GL_TRIANGLES, Ramp(3, float(i) / float(kLists)));
    auto frame = [&] {
        g_draws.clear();
        for (uint32_t i = 0; i < kLists; i++)
            CallList(1000 + i);
        Flush();
        return g_draws.size();
    };
    EXPECT_EQ(frame(), 1u);
    ASSERT_NE(Entry(1000), nullptr);
    EXPECT_EQ(Entry(1000)->listCount, kLists);
    EXPECT_EQ(g_draws[0].positions.size(), size_t(kLists) * 3 * 2);
    std::memset(gc_->batch.vertexBuffer, 0xEE, 64);
    EXPECT_EQ(frame(), 1u);
    EXPECT_EQ(g_draws[0].positions.size(), size_t(kLists) * 3 * 2);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(gc_->batch.vertexBuffer)[0], 0xEE);
    gc_->lists.mergeActive = 0;
    EXPECT_EQ(frame(), kLists);
    gc_->lists.mergeActive = 1;
    // A 1,001st list starts a draw of its own.
    MakeList(2000, GL_TRIANGLES, Ramp(3, 0.5f));
    __glFreeListBatchResources(gc_);
    g_draws.clear();
    for (uint32_t i = 0; i < kLists; i++)
        CallList(1000 + i);
    CallList(2000);
    Flush();
    EXPECT_EQ(g_draws.size(), 2u);
}

// Allocation callbacks that refuse the n-th request and track the blocks
// they handed out that are still live.
__GlOsCallbacks g_realOs;
int g_failAt = 0, g_requests = 0;
std::vector<void *> g_live;
void *Tracked(void *p)
{
    if (p)
        g_live.push_back(p);
    return p;
}
void *WINAPI RefusingAllocate(__GlContext *gc, uint32_t bytes)
{
    return ++g_requests == g_failAt ? nullptr : Tracked(g_realOs.allocate(gc, bytes));
}
void *WINAPI RefusingAllocateArray(__GlContext *gc, uint32_t count, uint32_t size)
{
    return ++g_requests == g_failAt ? nullptr : Tracked(g_realOs.allocateArray(gc, count, size));
}
void WINAPI TrackingFree(__GlContext *gc, void *p)
{
    g_live.erase(std::remove(g_live.begin(), g_live.end(), p), g_live.end());
    g_realOs.free(gc, p);
}

// Caching a merged draw when an allocation fails: the draw has happened,
// nothing is cached and nothing allocated for the entry is left.
TEST_F(GlListMerge, AFailedAllocationWhileCachingLeavesNothingBehind)
{
    MakeList(81, GL_TRIANGLE_FAN, Ramp(5, 0.1f));
    MakeList(82, GL_TRIANGLES, Ramp(3, 0.2f));
    g_realOs = gc_->os;
    auto flushRefusing = [&](int failAt) {
        __glFreeListBatchResources(gc_);
        g_draws.clear();
        CallList(81);
        CallList(82);
        gc_->os.allocate = RefusingAllocate;
        gc_->os.allocateArray = RefusingAllocateArray;
        gc_->os.free = TrackingFree;
        g_failAt = failAt;
        g_requests = 0;
        g_live.clear();
        Flush();
        gc_->os = g_realOs;
        return g_requests;
    };
    const int needed = flushRefusing(0);
    ASSERT_NE(Entry(81), nullptr);
    EXPECT_EQ(g_live.size(), size_t(needed)) << "the entry's blocks";
    ASSERT_GE(needed, 6); // entry, batch, lists, vertex ends, indices, index ends
    for (int failAt = 1; failAt <= needed; failAt++) {
        SCOPED_TRACE(failAt);
        flushRefusing(failAt);
        EXPECT_EQ(g_draws.size(), 1u);
        EXPECT_EQ(Entry(81), nullptr);
        EXPECT_TRUE(g_live.empty());
        EXPECT_EQ(gc_->error, 0u);
    }
}

// Losing the context while a cached draw is matched or a merged draw is
// pending ends both: the cache is released, glCallList is back, and the
// lists draw again once the context is current.
TEST_F(GlListMerge, LoseCurrentEndsMatchingAndReleasesTheCache)
{
    MakeList(71, GL_TRIANGLES, Ramp(3, 0.1f));
    MakeList(72, GL_TRIANGLES, Ramp(3, 0.2f));
    MakeList(73, GL_TRIANGLES, Ramp(3, 0.3f));
    for (bool matching : {true, false}) {
        SCOPED_TRACE(matching ? "matching" : "pending");
        CallList(71);
        CallList(72);
        Flush();
        ASSERT_NE(Entry(71), nullptr);
        CallList(matching ? 71 : 73);
        if (matching)
            ASSERT_TRUE(Matching());
        else
            ASSERT_EQ(gc_->lists.mergeCount, 1u);
        ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
        EXPECT_EQ(Entry(71), nullptr);
        EXPECT_EQ(gc_->lists.mergeEntry, nullptr);
        EXPECT_EQ(gc_->lists.mergeCount, 0u);
        EXPECT_NE(gc_->beginState, kGlListBatchPending);
        EXPECT_TRUE(CallListSlotsRestored());
        ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
        gc_->hwProcs.slot[kGlHwDraw] = CaptureDraw;
        g_draws.clear();
        CallList(71);
        CallList(72);
        Flush();
        EXPECT_EQ(g_draws.size(), 1u);
        ASSERT_NE(Entry(71), nullptr);
    }
}

// A list held by two cached draws notes both keys; deleting it releases
// both entries, and the other lists' entries stay.
TEST_F(GlListMerge, AListInSeveralCachedDrawsReleasesAllOfThem)
{
    for (uint32_t name : {61u, 62u, 63u, 64u})
        MakeList(name, GL_TRIANGLES, Ramp(3, float(name) / 100.0f));
    for (const std::vector<uint32_t> &calls : {std::vector<uint32_t>{61, 63}, {62, 63}, {64, 61}}) {
        for (uint32_t name : calls)
            CallList(name);
        Flush();
    }
    const __GlListRecord *shared = __glListLookup(gc_, 63);
    ASSERT_EQ(shared->mergeCacheKind, 2);
    std::vector<uint32_t> keys;
    for (const __GlNameSetNode *n = shared->mergeCacheNames; n; n = n->next)
        keys.push_back(n->name);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<uint32_t>{61, 62}));
    ASSERT_NE(Entry(61), nullptr);
    ASSERT_NE(Entry(62), nullptr);
    ASSERT_NE(Entry(64), nullptr);
    Call(kGlSlotDeleteLists, 63u, 1);
    EXPECT_EQ(Entry(61), nullptr);
    EXPECT_EQ(Entry(62), nullptr);
    EXPECT_NE(Entry(64), nullptr);
}

// A list called while another list is compiled with GL_COMPILE_AND_EXECUTE
// runs at once, also after a nested glCallList handler ran.
TEST_F(GlListMerge, NothingMergesWhileAListIsCompiled)
{
    MakeList(31, GL_TRIANGLES, Ramp(3, 0.1f));
    Call(kGlSlotNewList, 32u, GL_COMPILE);
    Call(kGlSlotCallList, 31u);
    Call(kGlSlotEndList);
    Call(kGlSlotNewList, 33u, GL_COMPILE_AND_EXECUTE);
    g_draws.clear();
    CallList(32);
    EXPECT_EQ(g_draws.size(), 1u);
    CallList(31);
    EXPECT_EQ(gc_->beginState, kGlIdle);
    EXPECT_EQ(g_draws.size(), 2u);
    Call(kGlSlotEndList);
    EXPECT_EQ(gc_->lists.mergeActive, 1);
}

// A list whose vertices do not fit the batch memory is drawn without
// being copied into it.
TEST_F(GlListMerge, ABatchLargerThanTheBatchMemoryIsDrawnDirectly)
{
    Call(kGlSlotNewList, 41u, GL_COMPILE);
    Call(kGlSlotBegin, GL_POINTS);
    for (uint32_t i = 0; i < 4095; i++) {
        for (uint32_t attrib = 1; attrib < 16; attrib++)
            Call(kGlSlotVertexAttrib4f, attrib, float(i), float(attrib), 0.0f, 1.0f);
        Call(kGlSlotVertex4f, float(i) / 4096.0f, 0.5f, 0.0f, 1.0f);
    }
    Call(kGlSlotEnd);
    Call(kGlSlotEndList);
    const __GlListRecord *record = __glListLookup(gc_, 41);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->mergeable, 1);
    __GlListBatchHeader h;
    std::memcpy(&h, record->code + sizeof(void *), sizeof h);
    ASSERT_GT(uint64_t(h.batchVertexCount) * h.vertexFloats * 4 + kGlListBatchHeaderBytes, uint64_t(kGlBatchVertexBytes));
    std::memset(gc_->batch.vertexBuffer, 0xEE, 64);
    CallList(41);
    EXPECT_EQ(gc_->beginState, kGlIdle);
    ASSERT_EQ(g_draws.size(), 1u);
    EXPECT_EQ(g_draws[0].count, 4095u);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(gc_->batch.vertexBuffer)[0], 0xEE);
}

// ---- Through the kernel and the engine -------------------------------------------------

class GlListMergePixels : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlWindowTest::SetUp();
        OpenWindowContext("ListMergePixWindow");
        if (HasFatalFailure())
            return;
        gc_->lists.mergeAllowed = gc_->lists.mergeActive = 1;
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlWindowTest::TearDown();
    }
    // Clears the back buffer to zero, runs draw and reads the buffer back as
    // the engine addresses target 0.
    gl_first_triangles::Picture Picture(const std::function<void()> &draw)
    {
        return gl_first_triangles::DrawCalls(simdxgk::Hardware(index_), index_, gc_, draw);
    }
};

// Two one-triangle lists called in a row as the context's first draws,
// merged, then again from the cache, draw the pixels GL's rules give for
// the two triangles.
TEST_F(GlListMergePixels, TwoListsCalledInARowDrawTheirTriangles)
{
    const gl_first_triangles::Triangle t[2] = {
        gl_first_triangles::kTriangles[0],
        {"second", {{0.1f, 0.1f, 1, 1, 0}, {0.9f, 0.2f, 0, 1, 1}, {0.5f, 0.9f, 1, 0, 1}}, false},
    };
    for (uint32_t k = 0; k < 2; k++) {
        Call(kGlSlotNewList, 51u + k, GL_COMPILE);
        Call(kGlSlotBegin, GL_TRIANGLES);
        for (const gl_first_triangles::Point &p : t[k].p) {
            Call(kGlSlotColor3f, p.r, p.g, p.b);
            Call(kGlSlotNormal3f, 0.0f, 0.0f, 1.0f);
            Call(kGlSlotTexCoord2f, p.x, p.y);
            Call(kGlSlotVertex2f, p.x, p.y);
        }
        Call(kGlSlotEnd);
        Call(kGlSlotEndList);
        ASSERT_EQ(__glListLookup(gc_, 51 + k)->mergeable, 1);
    }
    // The lists are the context's first draws: nothing before them has
    // made the vertex input mask.
    for (const char *pass : {"merged", "from the cache"}) {
        SCOPED_TRACE(pass);
        const gl_first_triangles::Picture pic = Picture([&] {
            Call(kGlSlotCallList, 51u);
            Call(kGlSlotCallList, 52u);
        });
        ASSERT_TRUE(pic.drawn);
        ASSERT_GT(pic.width, 0u);
        EXPECT_NE(gc_->lists.mergeCache[51], nullptr);
        const std::vector<uint32_t> want = gl_first_triangles::Reference(pic.width, pic.height, true, {t[0], t[1]});
        uint32_t wrong = 0, covered = 0;
        for (size_t i = 0; i < want.size(); i++) {
            covered += want[i] != 0;
            bool near = true;
            for (int c = 0; c < 32; c += 8)
                near = near && std::abs(int(pic.argb[i] >> c & 0xFF) - int(want[i] >> c & 0xFF)) <= 1;
            if (!near && wrong++ < 8)
                ADD_FAILURE() << "pixel (" << i % pic.width << ", " << i / pic.width << "): " << std::hex
                              << pic.argb[i] << " want " << want[i];
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(covered, 0u);
    }
}

} // namespace gl_list_merge_test
