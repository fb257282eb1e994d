// The GL context record: bare and full creation, allocation faults, the
// sticky error, glFinish inside Begin/End, the limits' defaults, the
// workaround switches, destroy after a device refusal; and the real path
// through the loaded driver: the hardware context's common-layer device,
// make-current onto an index record, GL calls through the stubs.
#include <algorithm>
#include <thread>
#include <vector>

#include "context/context.h"
#include "counting_alloc.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "teb.h"
#include "wgl/wgl_layer.h"

namespace
{

using CountingBlock = GlCountingAlloc;

// A hardware back end standing in for the driver's: its context is one
// block, its destroy can refuse, its caps and finish are observed.
struct FakeHw {
    static inline uint32_t destroyAnswer = 1;
    static inline uint32_t caps = 0;
    static inline uint32_t finishes = 0;
    static uintptr_t Destroy(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
    {
        if (!destroyAnswer)
            return 0;
        gc->os.free(gc, reinterpret_cast<void *>(gc->hwProcs.slot[kGlHwContextWord]));
        gc->hwProcs.slot[kGlHwContextWord] = nullptr;
        return 1;
    }
    static uintptr_t Caps(__GlContext *, uintptr_t out, uintptr_t, uintptr_t)
    {
        reinterpret_cast<uint32_t *>(out)[0] = caps;
        return 1;
    }
    static uintptr_t Finish(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
    {
        finishes++;
        return 1;
    }
    static uint32_t Create(__GlContext *gc)
    {
        void *hw = gc->os.allocateArray(gc, 1, 64);
        if (!hw)
            return 0;
        gc->hwProcs.slot[kGlHwContextWord] = reinterpret_cast<__GlHwProc>(hw);
        gc->hwProcs.slot[kGlHwDestroyContext] = Destroy;
        gc->hwProcs.slot[kGlHwGetCaps] = Caps;
        gc->hwProcs.slot[kGlHwFinish] = gc->hwProcs.slot[kGlHwFlush] = Finish;
        return 1;
    }
};

class Context : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        FakeHw::destroyAnswer = 1;
        FakeHw::caps = 0;
        FakeHw::finishes = 0;
        savedMemory_ = glDriver.videoMemoryBytes;
        block_ = GlCountingAlloc::Block();
        record_.ops.createContext = FakeHw::Create;
        block_.driverRecord = &record_;
        block_.adapterIndex = 0;
        block_.wglContext = &owner_;
        config_.words[kGlConfigDoubleBuffered] = 1;
    }
    void TearDown() override
    {
        __glSetCurrentContext(nullptr);
        glDriver.videoMemoryBytes = savedMemory_;
        EXPECT_EQ(CountingBlock::live, 0) << "blocks left";
    }

    __GlOsCallbacks block_ = {};
    __GlDriverRecord record_ = {};
    __GlConfig config_ = {};
    int owner_ = 0;
    uint32_t savedMemory_ = 0;
};

TEST_F(Context, ABareRecordHasMethodsButNoStateAndOnlyFrees)
{
    block_.wglContext = nullptr;
    __GlContext *gc = __glCreateContext(&block_, &config_);
    ASSERT_NE(gc, nullptr);
    EXPECT_NE(gc->methods.makeCurrent, nullptr);
    EXPECT_EQ(gc->threadSlot, -1);
    EXPECT_EQ(gc->tableA.count, 0u);
    EXPECT_EQ(gc->queryNames, nullptr);
    EXPECT_EQ(gc->hwProcs.slot[kGlHwDestroyContext], nullptr);
    EXPECT_EQ(CountingBlock::live, 1);
    EXPECT_EQ(gc->methods.destroyContext(gc), 1u);
}

TEST_F(Context, AFaultAtEachAllocationOfCreationAnswersNullAndLeaksNothing)
{
    int faults = 0;
    for (int64_t k = 0;; k++) {
        CountingBlock::failIn = k;
        __GlContext *gc = __glCreateContext(&block_, &config_);
        CountingBlock::failIn = -1;
        if (gc) {
            EXPECT_EQ(gc->methods.destroyContext(gc), 1u);
            break;
        }
        faults++;
        ASSERT_EQ(CountingBlock::live, 0) << "after a fault at allocation " << k;
        ASSERT_LT(k, 200);
    }
    EXPECT_GE(faults, 5); // record, two stacks, two name tables' parts, the hardware context
}

TEST_F(Context, TheFirstErrorSticksAndFinishInsideBeginNeverReachesTheHardware)
{
    __GlContext *gc = __glCreateContext(&block_, &config_);
    ASSERT_NE(gc, nullptr);
    __glSetCurrentContext(gc);
    __glSetActiveTable(gc, &gc->tableA);
    EXPECT_EQ(__glSetError(GL_INVALID_ENUM), gc);
    __glSetError(GL_INVALID_VALUE);
    EXPECT_EQ(gc->error, uint32_t(GL_INVALID_ENUM));

    gc->error = 0;
    auto finish = reinterpret_cast<void(WINAPI *)()>(__glStubOf(kGlSlotFinish));
    gc->beginState = kGlInBegin;
    finish();
    EXPECT_EQ(gc->error, uint32_t(GL_INVALID_OPERATION));
    EXPECT_EQ(FakeHw::finishes, 0u);
    gc->beginState = kGlIdle;
    finish();
    EXPECT_EQ(FakeHw::finishes, 1u);
    // Table A's glEnd outside Begin/End reports the misuse.
    gc->error = 0;
    reinterpret_cast<void(WINAPI *)()>(__glStubOf(kGlSlotEnd))();
    EXPECT_EQ(gc->error, uint32_t(GL_INVALID_OPERATION));
    __glSetCurrentContext(nullptr);
    EXPECT_EQ(gc->methods.destroyContext(gc), 1u);
}

TEST_F(Context, TheLimitsStartAtTheirDefaults)
{
    __GlLimits l;
    __glInitLimits(&l);
    const struct {
        const char *name;
        uint32_t value, expected;
    } rows[] = {
        {"lights", l.maxLights, 32},           {"clip planes", l.maxClipPlanes, 6},
        {"viewport", l.maxViewportWidth, 2048}, {"texture units", l.maxTextureUnits, 8},
        {"mipmap levels", l.mipmapLevels, 13}, {"second levels", l.mipmapLevels2, 12},
        {"anisotropy", l.maxAnisotropy, 16},   {"list nesting", l.maxListNesting, 64},
        {"eval order", l.maxEvalOrder, 30},     {"name stack", l.maxNameStackDepth, 128},
        {"modelview", l.maxModelviewStackDepth, 32}, {"elements indices", l.maxElementsIndices, 0xFFFF},
        {"pixel map", l.maxPixelMapTable, 0},  {"a further limit", l.further0xFFFF[4], 0xFFFF},
        {"(int) 256", l.unnamed256, 256},      {"samples", l.maxSamples, 16},
        {"renderbuffer", l.maxRenderbufferSize, 2048}, {"texel offset", uint32_t(l.minProgramTexelOffset), 0},
    };
    for (const auto &r : rows)
        EXPECT_EQ(r.value, r.expected) << r.name;
    EXPECT_FLOAT_EQ(l.pointSizeMin, 0.5f);
    EXPECT_FLOAT_EQ(l.lineWidthMin, 0.1f);
    EXPECT_FLOAT_EQ(l.lineWidthGranularity, 0.125f);
    EXPECT_EQ(l.vendor, nullptr);
}

TEST_F(Context, WorkaroundBitsOneAndTwentyFiveTurnTheCacheSwitchesOff)
{
    glDriver.videoMemoryBytes = 0x10000000;
    struct Case {
        uint32_t caps;
        uint8_t caching, recording, listBuffers;
    };
    for (const Case &c : {Case{0, 1, 1, 1}, Case{1u << 1, 0, 0, 1}, Case{1u << 25, 1, 1, 0}}) {
        FakeHw::caps = c.caps;
        __GlContext *gc = __glCreateContext(&block_, &config_);
        ASSERT_NE(gc, nullptr);
        EXPECT_EQ(gc->vertexCaching, c.caching) << c.caps;
        EXPECT_EQ(gc->callRecording, c.recording) << c.caps;
        EXPECT_EQ(gc->listBatchBuffers, c.listBuffers) << c.caps;
        EXPECT_EQ(gc->tableA.entries[kGlSlotBegin], c.recording ? __glImmRecordBegin() : __glImmBuildBegin());
        EXPECT_EQ(__glVertexCacheBudget.load(), 0x20000000u);
        for (const __GlDispatchTable *t : {&gc->tableA, &gc->tableB, &gc->tableC, &gc->tableD})
            EXPECT_EQ(t->count, 336u);
        EXPECT_EQ(gc->methods.destroyContext(gc), 1u);
    }
    // A single-buffered configuration never caches.
    config_.words[kGlConfigDoubleBuffered] = 0;
    __GlContext *gc = __glCreateContext(&block_, &config_);
    ASSERT_NE(gc, nullptr);
    EXPECT_EQ(gc->vertexCaching, 0);
    EXPECT_TRUE(gc->status & kGlStatusSingleBuffered);
    EXPECT_EQ(gc->methods.destroyContext(gc), 1u);
}

TEST_F(Context, DestroyAfterADeviceRefusalReleasesNothingTwice)
{
    __GlContext *gc = __glCreateContext(&block_, &config_);
    ASSERT_NE(gc, nullptr);
    FakeHw::destroyAnswer = 0;
    EXPECT_EQ(gc->methods.destroyContext(gc), 0u);
    EXPECT_EQ(gc->queryNames, nullptr);
    EXPECT_EQ(gc->attribStack, nullptr);
    EXPECT_EQ(CountingBlock::live, 2) << "the record and the hardware context stay";
    FakeHw::destroyAnswer = 1;
    EXPECT_EQ(gc->methods.destroyContext(gc), 1u);
}

// Objects of the name tables the sharing test makes: each destroyed once.
std::vector<int> g_destroyed;
bool DestroyObject(__GlContext *, void *object)
{
    g_destroyed.push_back(*static_cast<int *>(object));
    return true;
}

TEST_F(Context, SharingListsJoinsTheSharedKindsAndKeepsTheContextsOwn)
{
    __GlContext *a = __glCreateContext(&block_, &config_);
    __GlContext *b = __glCreateContext(&block_, &config_);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    int objects[4] = {1, 2, 3, 4};
    g_destroyed.clear();
    // The texture state's own (empty) tables give way to the test's.
    __glNamesRelease(a, a->textureNames);
    __glNamesRelease(b, b->textureNames);
    __glNamesRelease(b, b->bufferNames);
    __glNamesRelease(a, a->bufferNames);
    a->bufferNames = nullptr;
    a->textureNames = __glNamesCreate(a, kGlNamesTextures, DestroyObject);
    __glNamesRelease(a, a->listNames); // the list state's table gives way too
    a->listNames = __glNamesCreate(a, kGlNamesDisplayLists, DestroyObject);
    b->textureNames = __glNamesCreate(b, kGlNamesTextures, DestroyObject);
    b->bufferNames = __glNamesCreate(b, kGlNamesBuffers, DestroyObject);
    ASSERT_TRUE(__glNamesStore(a, a->textureNames, 5, &objects[0]));
    ASSERT_TRUE(__glNamesStore(a, a->listNames, 1, &objects[1]));
    ASSERT_TRUE(__glNamesStore(b, b->textureNames, 5, &objects[2]));
    ASSERT_TRUE(__glNamesStore(b, b->bufferNames, 1, &objects[3]));
    __GlNameTable *const bQueries = b->queryNames;

    EXPECT_EQ(b->methods.shareLists(b, a), 1u);
    EXPECT_EQ(g_destroyed, std::vector<int>{3}) << "b's own texture table went";
    EXPECT_EQ(b->textureNames, a->textureNames);
    EXPECT_EQ(b->listNames, a->listNames);
    EXPECT_EQ(a->textureNames->refCount, 2);
    EXPECT_EQ(b->bufferNames->refCount, 1) << "a kind a has no table of stays b's";
    EXPECT_EQ(b->queryNames, bQueries) << "query objects are never shared";
    EXPECT_EQ(__glNamesLookup(b->textureNames, 5), &objects[0]);

    EXPECT_EQ(a->methods.destroyContext(a), 1u);
    EXPECT_EQ(g_destroyed, std::vector<int>{3}) << "b still uses the shared tables";
    EXPECT_EQ(__glNamesLookup(b->listNames, 1), &objects[1]);
    EXPECT_EQ(b->methods.destroyContext(b), 1u);
    std::sort(g_destroyed.begin(), g_destroyed.end());
    EXPECT_EQ(g_destroyed, (std::vector<int>{1, 2, 3, 4}));
}

// The records come from the driver's private heap, which the started
// driver has.
using ContextBufferRegions = GlDriverTest;

uint32_t g_regionsFreed;
void FreeRegion(void *)
{
    g_regionsFreed++;
}

TEST_F(ContextBufferRegions, TheListIsMadeOnceAndReleasesEveryRegion)
{
    ASSERT_TRUE(Load());
    __GlBufferRegionList *list = nullptr;
    __glAllocBufferRegionList(&list);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->head.next, &list->head);
    __GlBufferRegionList *first = list;
    __glAllocBufferRegionList(&list);
    EXPECT_EQ(list, first) << "a drawable keeps the record it has";
    for (int i = 0; i < 3; i++) {
        auto *node = static_cast<__GlBufferRegionNode *>(__glOsCallbackTable.allocate(nullptr, sizeof(__GlBufferRegionNode)));
        ASSERT_NE(node, nullptr);
        node->next = list->head.next;
        node->prev = &list->head;
        list->head.next->prev = node;
        list->head.next = node;
    }
    g_regionsFreed = 0;
    __glFreeBufferRegionList(&list, FreeRegion);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(g_regionsFreed, 3u);
}

// ---- Through the loaded driver ------------------------------------------------------------

// A GL context the loaded driver makes for a WGL context without its own
// DC or drawable (its device asks a display DC).
class ContextOnDriver : public GlDriverTest
{
  protected:
    __GlContext *Create()
    {
        block_ = __glOsCallbackTable;
        block_.wglContext = &owner_;
        block_.driverRecord = __glDriverRecordTable;
        __GlConfig config = {};
        config.words[kGlConfigDoubleBuffered] = 1;
        return __glCreateContext(&block_, &config);
    }

    __GlOsCallbacks block_ = {};
    __WglContext owner_ = {};
};

uint32_t g_flushes;
uintptr_t CountFlush(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    g_flushes++;
    return 1;
}
uint32_t WINAPI IsListSeven(uint32_t)
{
    return 7;
}

TEST_F(ContextOnDriver, AContextMadeCurrentTakesGlCallsThroughItsStubs)
{
    ASSERT_TRUE(Load());
    // What the start left for freeing once the engine is done goes first, so
    // the counts below are the context's own.
    __glHwFlushAll(&__glDriverState.hw);
    const size_t codesBefore = Class1Codes().size();
    const size_t contextsBefore = simd3dkmt::LiveContextCount();
    const uint32_t blocksBefore = simwin32::HeapLiveBlocks(__wglHeap);
    __GlContext *gc = Create();
    ASSERT_NE(gc, nullptr);
    __GlHwContext *hw = __glHwContextOf(gc);
    ASSERT_NE(hw, nullptr);
    EXPECT_EQ(hw->device.deviceLive, 1u);
    EXPECT_EQ(__glHwLiveContextCount(), 1u);
    ASSERT_NE(hw->shaderBinaries, nullptr);
    EXPECT_EQ(hw->shaderBinaries->itemSize, 148u);
    EXPECT_EQ(1u << hw->shaderBinaries->bucketBits, 64u);
    // Its common-layer device asked its capability escape, and the device
    // part the GPU count, the private word and the copy switch.
    const std::vector<uint32_t> codes = Class1Codes();
    EXPECT_EQ(std::vector<uint32_t>(codes.begin() + codesBefore, codes.end()),
              (std::vector<uint32_t>{13, 12, 24, 23}));

    // Every procedure slot a caller calls answers; the data slots hold data.
    for (uint32_t i = 0; i < kGlHwProcCount; i++) {
        const bool data = i == 5 || i == 18 || i == 21 || i == 24 || i == 25 || (i >= 116 && i <= 119) || i == 192;
        if (!data) {
            EXPECT_NE(gc->hwProcs.slot[i], nullptr) << "hardware procedure " << i;
        }
    }
    EXPECT_EQ(gc->hwProcs.slot[kGlHwDrawEmitter], nullptr);
    uint32_t caps[2] = {7, 7};
    EXPECT_EQ(gc->methods.getHwCaps(gc, caps), 1u);
    EXPECT_EQ(caps[0], glDriver.workarounds.flags);
    EXPECT_EQ(gc->methods.swapInterval(gc, 5, 0), 1u) << "the driver record's interval";
    EXPECT_EQ(gc->methods.createBufferRegion(gc, 1), nullptr) << "buffer regions answer false";

    // Make-current takes the draw drawable's configuration.
    __GlDrawable drawable = {};
    drawable.refCount = 1;
    drawable.config.words[kGlConfigDoubleBuffered] = 1;
    drawable.config.words[25] = 24; // depth bits
    gc->methods.setDrawables(gc, &drawable, &drawable);
    gc->wglIndex = 1;
    ASSERT_EQ(gc->methods.makeCurrent(gc, 3, nullptr), 1u);
    EXPECT_EQ(gc->config.words[25], 24u);
    EXPECT_EQ(gc->threadSlot, 3);
    EXPECT_EQ(gc->selector, __glSelectorOf(gc, &gc->tableA));
    __GlCmRecord *index = __glHwIndexCmRecord(1);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(hw->device.cm, index);
    EXPECT_EQ(index->attachedHw, &hw->device);
    EXPECT_EQ(index->head.options, &hw->device.cil.options);
    EXPECT_EQ(glDriver.driverCm->head.options, &__glDriverState.hw.cil.options)
        << "the driver-wide record keeps the driver-wide device's options";
    EXPECT_EQ(simd3dkmt::LiveContextCount(), contextsBefore + 1) << "the index record's GPU context";

    __glSetCurrentContext(gc);
    auto flush = reinterpret_cast<void(WINAPI *)()>(__glStubOf(kGlSlotFlush));
    flush(); // through table A, glFlush and the back end's flush
    const __GlHwProc backEndFlush = gc->hwProcs.slot[kGlHwFlush];
    gc->hwProcs.slot[kGlHwFlush] = CountFlush;
    g_flushes = 0;
    flush();
    EXPECT_EQ(g_flushes, 1u);
    gc->hwProcs.slot[kGlHwFlush] = backEndFlush;

    // The same stub on a thread without a context answers 0.
    gc->tableA.entries[kGlSlotIsList] = reinterpret_cast<__GlProc>(&IsListSeven);
    auto isList = reinterpret_cast<uint32_t(WINAPI *)(uint32_t)>(__glStubOf(kGlSlotIsList));
    EXPECT_EQ(isList(1), 7u);
    uint32_t elsewhere = 99;
    std::thread([&] { elsewhere = isList(1); }).join();
    EXPECT_EQ(elsewhere, 0u);
    __glSetCurrentContext(nullptr);

    gc->methods.releaseDrawables(gc);
    EXPECT_EQ(gc->drawDrawable, nullptr);
    EXPECT_EQ(gc->methods.loseCurrent(gc, nullptr), 1u);
    EXPECT_EQ(gc->threadSlot, -1);
    EXPECT_EQ(hw->device.cm, glDriver.driverCm);
    EXPECT_EQ(index->head.options, &__glDriverState.hw.cil.options) << "nothing of the context is left in it";
    EXPECT_EQ(gc->methods.destroyContext(gc), 1u);
    EXPECT_EQ(__glHwLiveContextCount(), 0u);
    __glHwReleaseIndex(1, nullptr);
    EXPECT_EQ(simwin32::HeapLiveBlocks(__wglHeap), blocksBefore) << "the context gave back all it took";
}

// The hardware context's compiler block: the compiler's options for this
// client, the three internal stage records with their descriptor memory
// (and, on chip 14, their internal textures and shared block), all of it
// given back with the context.
TEST_F(ContextOnDriver, TheCompilerBlockHasItsThreeStageRecordsWhileTheContextLives)
{
    ASSERT_TRUE(Load());
    const size_t allocationsBefore = simd3dkmt::LiveAllocationCount();
    __GlContext *gc = Create();
    ASSERT_NE(gc, nullptr);
    const __GlHwCompilerBlock &c = __glHwContextOf(gc)->compiler;
    EXPECT_EQ(c.options.clientCode, 0x40000u);
    EXPECT_EQ(c.options.interfaceLevel, 10u);
    EXPECT_EQ(c.options.chipCode, 14u);
    EXPECT_NE(c.options.allocate, nullptr);
    ASSERT_NE(c.cache, nullptr);
    EXPECT_EQ(c.cache->itemSize, 992u) << "a linkage block and its key";
    EXPECT_EQ(c.cache->keyLength, 52u);
    const uint32_t types[3] = {0xFFFE, 0xFFFD, 0xFFFF};
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(c.stages[i].type, types[i]);
        EXPECT_NE(c.stages[i].allocations[kCilBindingDescriptors].handle, 0u) << "stage " << i;
        EXPECT_EQ(c.stages[i].allocations[kCilBindingConstants].handle, 0u) << "no constant page for this client";
        EXPECT_NE(c.stages[i].resource, nullptr) << "chip 14's internal texture of stage " << i;
    }
    for (const auto &t : c.templates)
        EXPECT_EQ(std::vector<uint32_t>(t, t + 4), (std::vector<uint32_t>{3, 0x25002C01, 0, 0x7FFFFFFF}));
    EXPECT_NE(c.sharedBlock, nullptr);
    EXPECT_GE(simd3dkmt::LiveAllocationCount(), allocationsBefore + 3);
    EXPECT_EQ(gc->methods.destroyContext(gc), 1u);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocationsBefore);
}

// The first make-current makes the device's state allocation and writes
// it, which lose-current submits; later ones keep it. The context's drawable
// is unusable while it has no surfaces.
TEST_F(ContextOnDriver, OnlyTheFirstMakeCurrentMakesTheStateAllocation)
{
    ASSERT_TRUE(Load());
    // What the start left for freeing once the engine is done goes first, so
    // the counts below are the context's own.
    __glHwFlushAll(&__glDriverState.hw);
    const size_t allocationsBefore = simd3dkmt::LiveAllocationCount();
    __GlContext *gc = Create();
    ASSERT_NE(gc, nullptr);
    __GlHwContext *hw = __glHwContextOf(gc);
    EXPECT_EQ(hw->device.cil.stateBuffer.handle, 0u);
    __GlDrawable drawable = {};
    drawable.config.words[kGlConfigDoubleBuffered] = 1;
    gc->methods.setDrawables(gc, &drawable, &drawable);
    gc->wglIndex = 2;
    ASSERT_EQ(gc->methods.makeCurrent(gc, 1, nullptr), 1u);
    const uint64_t state = hw->device.cil.stateBuffer.handle;
    EXPECT_NE(state, 0u);
    EXPECT_EQ(hw->initialised, 1u);
    EXPECT_TRUE(gc->status & kGlStatusDrawableUnusable);
    const auto indexContext = D3DKMT_HANDLE(reinterpret_cast<uintptr_t>(__glHwIndexCmRecord(2)->head.contexts[0]->hContext));
    const size_t submitted = simd3dkmt::Submissions().size();
    // With the thread's save slot, as the WGL layer passes it: the back end
    // is told to keep (flush) what the context wrote.
    void *saved = nullptr;
    EXPECT_EQ(gc->methods.loseCurrent(gc, &saved), 1u);
    EXPECT_NE(saved, nullptr);
    gc->os.free(nullptr, saved);
    // The state allocation's contents, with their references, went to the
    // kernel driver and passed its checks.
    const std::vector<simd3dkmt::SubmissionRecord> &log = simd3dkmt::Submissions();
    ASSERT_EQ(log.size(), submitted + 1);
    EXPECT_EQ(log.back().context, indexContext);
    EXPECT_EQ(log.back().renderStatus, STATUS_SUCCESS);
    EXPECT_EQ(log.back().patchStatus, STATUS_SUCCESS);
    EXPECT_NE(log.back().fenceId, 0u);
    EXPECT_GT(log.back().dmaLength, 0u);
    const size_t allocationsMade = simd3dkmt::LiveAllocationCount();

    int surface = 0;
    drawable.buffers[kGlBufferBackLeft].surface = &surface;
    ASSERT_EQ(gc->methods.makeCurrent(gc, 1, nullptr), 1u);
    EXPECT_EQ(hw->device.cil.stateBuffer.handle, state);
    EXPECT_FALSE(gc->status & kGlStatusDrawableUnusable);
    EXPECT_EQ(gc->methods.loseCurrent(gc, nullptr), 1u);
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocationsMade) << "nothing more made";
    EXPECT_EQ(simd3dkmt::Submissions().size(), submitted + 1) << "nothing written again";
    // Every batch, the driver's start among them, began with its header and
    // was taken.
    for (const simd3dkmt::SubmissionRecord &r : simd3dkmt::Submissions())
        EXPECT_EQ(r.renderStatus, STATUS_SUCCESS) << "context " << r.context;
    gc->methods.releaseDrawables(gc);
    EXPECT_EQ(gc->methods.destroyContext(gc), 1u);
    __glHwReleaseIndex(2, nullptr);
    // The state written is submitted, so its staging memory went too.
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocationsBefore);
}

// Each heap allocation of a context's creation fails once in turn: the
// creation answers null with nothing of it left, or (once the faults run
// past its allocations) makes the context.
TEST_F(ContextOnDriver, AHeapFaultAnywhereInACreationLeavesNothingMade)
{
    ASSERT_TRUE(Load());
    const uint32_t blocks = simwin32::TotalHeapLiveBlocks();
    const size_t allocations = simd3dkmt::LiveAllocationCount();
    const uint32_t devices = cilAttachedDeviceCount();
    uint32_t refused = 0;
    for (uint32_t after = 0;; after++) {
        ASSERT_LT(after, 2000u) << "the creation never ran out of allocations";
        simwin32::FailHeapAllocations(after, 1);
        __GlContext *gc = Create();
        HANDLE probe = HeapCreate(0, 0, 0); // fails while the fault is pending
        simwin32::FailHeapAllocations(0, 0);
        if (probe)
            HeapDestroy(probe);
        if (gc)
            EXPECT_EQ(gc->methods.destroyContext(gc), 1u) << "fault after " << after;
        else
            refused++;
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), blocks) << "fault after " << after;
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations) << "fault after " << after;
        EXPECT_EQ(cilAttachedDeviceCount(), devices) << "fault after " << after;
        EXPECT_EQ(__glHwLiveContextCount(), 0u);
        if (HasFailure() || !probe)
            break;
    }
    EXPECT_GE(refused, 10u);
}

// The compiler loses chip capability bit 1 for one program only.
class ContextProfile : public ContextOnDriver, public ::testing::WithParamInterface<uint32_t>
{
  protected:
    ContextProfile() { appId_ = GetParam(); }
};

TEST_P(ContextProfile, ProgramNinetySevenLosesChipCapabilityBitOne)
{
    ASSERT_TRUE(Load());
    __CilChip *chip = __glDriverState.hw.cil.chip;
    ASSERT_NE(chip, nullptr);
    const uint32_t saved = chip->featureFlags;
    chip->featureFlags = 0x3;
    __GlContext *gc = Create();
    chip->featureFlags = saved; // the chip record is the process's
    ASSERT_NE(gc, nullptr);
    EXPECT_EQ(__glHwContextOf(gc)->compiler.options.chipFeatures, GetParam() == 97 ? 0x1u : 0x3u);
    EXPECT_EQ(gc->methods.destroyContext(gc), 1u);
}

INSTANTIATE_TEST_SUITE_P(Context, ContextProfile, ::testing::Values(0u, 96u, 97u));

} // namespace
