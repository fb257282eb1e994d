// Display lists through the GL entry points on a context made with counting
// allocation callbacks: the node arena, names and records, the list
// commands with their errors, finalising into code blocks, index lists,
// execution with nesting and the cull state, allocation faults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "counting_alloc.h"
#include "hw/driver.h"
#include "lists/exec_table.h"
#include "lists/execute.h"
#include "lists/records.h"

namespace
{

using Alloc = GlCountingAlloc;

// The driver's context-creation hook. It fills one slot, the destroy callback, and returns 1. The
// lambda captures nothing, so it converts to the plain function pointer that the slot stores.
uint32_t ListsHwCreate(__GlContext *gc)
{
    gc->hwProcs.slot[kGlHwDestroyContext] = [](__GlContext *, uintptr_t, uintptr_t, uintptr_t) -> uintptr_t {
        return 1;
    };
    return 1;
}

// Turns the exported stub of a slot into a callable of type F. The casts remove type checking, so
// F must repeat the entry's exact parameters, return type and WINAPI convention; a mismatch would
// compile and then corrupt the call.
template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
void NewList(uint32_t list, uint32_t mode)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotNewList)(list, mode);
}
void EndList()
{
    Stub<void(WINAPI *)()>(kGlSlotEndList)();
}
void CallList(uint32_t list)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotCallList)(list);
}
void CallLists(int32_t n, uint32_t type, const void *lists)
{
    Stub<void(WINAPI *)(int32_t, uint32_t, const void *)>(kGlSlotCallLists)(n, type, lists);
}
uint32_t GenLists(int32_t range)
{
    return Stub<uint32_t(WINAPI *)(int32_t)>(kGlSlotGenLists)(range);
}
void DeleteLists(uint32_t list, int32_t range)
{
    Stub<void(WINAPI *)(uint32_t, int32_t)>(kGlSlotDeleteLists)(list, range);
}
bool IsList(uint32_t list)
{
    return Stub<uint8_t(WINAPI *)(uint32_t)>(kGlSlotIsList)(list) != 0;
}
// glCallList as it runs outside compilation (while compiling, the stubs
// reach its compile entry).
void CallListNow(uint32_t list)
{
    // Takes the entry straight from the main template, so the table that is active at the moment
    // does not matter. Inside a compilation this runs the named list at once, where CallList would
    // append a call node instead.
    reinterpret_cast<void(WINAPI *)(uint32_t)>(reinterpret_cast<void *>(__glMainTemplate().entries[kGlSlotCallList]))(
        list);
}
void ListBase(uint32_t base)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotListBase)(base);
}

// A probe command on a free opcode: its handler counts runs and notes the
// nesting depth, the list being run and the cull state; payload {tag}.
constexpr uint16_t kProbeOp = 200;
// The handler is a bare function without a user pointer, so its findings live in static members
// that outlast a test. Tags pile up over successive calls, maxDepth is a maximum and cullState is
// overwritten by each run, so a test that runs lists twice calls Reset in between.
struct Probe {
    static inline std::vector<uint32_t> tags;
    static inline uint32_t maxDepth = 0;
    static inline uint32_t cullState = 0;
    // A handler returns the address just past its own payload, where the next handler is stored.
    // The 4 added here must therefore equal the payload size that RecordProbe asks for, or
    // execution would continue in the middle of an entry.
    static const uint8_t *Run(const uint8_t *payload)
    {
        __GlContext *gc = __glCurrentContext();
        uint32_t tag;
        std::memcpy(&tag, payload, 4);
        tags.push_back(tag);
        if (gc->lists.callDepth > maxDepth)
            maxDepth = gc->lists.callDepth;
        cullState = gc->lists.cullState;
        return payload + 4;
    }
    static void Reset()
    {
        tags.clear();
        maxDepth = 0;
        cullState = 0;
    }
};

// Appends a probe node to the list being compiled (what a compile entry does).
bool RecordProbe(__GlContext *gc, uint32_t tag)
{
    // The opcode is set before the append because appending looks at it: a batch becomes the last
    // batch, a removed or continuation node leaves that alone and another command clears it. A
    // false return means the node could not be allocated and nothing was appended.
    __GlListNode *node = __glAllocListNode(gc, 4);
    if (!node)
        return false;
    node->opcode = kProbeOp;
    std::memcpy(__glListPayload(node), &tag, 4);
    __glAppendListNode(node, gc);
    return true;
}

// Appends a vertex-batch node of n vertices of 3 floats in the given mode,
// and continuation nodes of the given counts, as the optimiser leaves them.
__GlListNode *RecordBatch(__GlContext *gc, uint32_t mode, uint32_t n, std::vector<uint32_t> parts = {},
                          const float bounds[6] = nullptr)
{
    // The header describes the whole batch and not just this node. For n = 5 and parts {3} it says
    // 8 vertices in 2 parts, while this node's own payload has room for 5.
    uint32_t total = n;
    for (uint32_t p : parts)
        total += p;
    // Twelve bytes are three floats per vertex, and the ull suffix makes the product 64-bit so
    // that a large count cannot wrap. Just the header gets written below, so tests using this
    // helper must rely on counts, bounds, addresses and indices, not on vertex positions.
    __GlListNode *node = __glAllocListNode(gc, kGlListBatchHeaderBytes + 12ull * n);
    if (!node)
        return nullptr;
    node->opcode = kGlListOpBatch;
    node->primMode = mode;
    node->onDelete = __glListBatchDelete;
    node->onLoseCurrent = __glListBatchLoseCurrent;
    __GlListBatchHeader h = {};
    h.primMode = mode;
    h.batchVertexCount = total;
    h.partCount = uint32_t(1 + parts.size());
    h.vertexFloats = 3;
    static constexpr float kUnit[6] = {-1, 1, -1, 1, -1, 1};
    // Bounds are ordered min x, max x, min y, max y, min z, max z. Without an argument the batch
    // gets the cube from -1 to 1 on each axis.
    std::memcpy(h.bounds, bounds ? bounds : kUnit, sizeof h.bounds);
    std::memcpy(__glListPayload(node), &h, sizeof h);
    __glAppendListNode(node, gc);
    for (uint32_t p : parts) {
        // A continuation carries bare vertices without a header of its own. It has to follow its
        // batch directly, as its vertices are reached through the part arrays of that batch.
        __GlListNode *c = __glAllocListNode(gc, 12ull * p);
        if (!c)
            return nullptr;
        c->opcode = kGlListOpContinuation;
        c->primMode = mode;
        __glAppendListNode(c, gc);
    }
    return node;
}

class DisplayLists : public ::testing::Test
{
  protected:
    // The callbacks, driver record and configuration are filled before the context is created, as
    // creation reads them. The context is then made current, because the stubs and the probe
    // handler find it that way, and tableA becomes the active table that the selector checks
    // compare with.
    void SetUp() override
    {
        __glListExecTable[kProbeOp] = Probe::Run;
        Probe::Reset();
        // glDriver is shared by the whole process, so both memory sizes are saved here and put
        // back in TearDown; otherwise one test's context could influence the next test.
        savedVideo_ = glDriver.videoMemoryBytes;
        savedPhysical_ = glDriver.physicalMemoryBytes;
        block_ = Alloc::Block();
        record_.ops.createContext = ListsHwCreate;
        block_.driverRecord = &record_;
        block_.adapterIndex = 0;
        block_.wglContext = &owner_;
        config_.words[kGlConfigDoubleBuffered] = 1;
        gc_ = __glCreateContext(&block_, &config_);
        ASSERT_NE(gc_, nullptr);
        __glSetCurrentContext(gc_);
        __glSetActiveTable(gc_, &gc_->tableA);
    }
    // gc_ is null when SetUp stopped at its assertion, hence the test. The block count is compared
    // after the context is destroyed, so each test in the fixture also checks that records, code
    // blocks and arena are released, whatever else it looks at.
    void TearDown() override
    {
        if (gc_) {
            EXPECT_EQ(gc_->methods.destroyContext(gc_), 1u);
        }
        __glSetCurrentContext(nullptr);
        __glListExecTable[kProbeOp] = nullptr;
        glDriver.videoMemoryBytes = savedVideo_;
        glDriver.physicalMemoryBytes = savedPhysical_;
        EXPECT_EQ(Alloc::live, 0) << "blocks left";
    }

    // Compiles list name holding probes with the given tags.
    void CompileProbes(uint32_t name, std::vector<uint32_t> tags, uint32_t mode = gl::GL_COMPILE)
    {
        NewList(name, mode);
        for (uint32_t t : tags)
            RecordProbe(gc_, t);
        EndList();
    }
    // Reads and clears the error field directly. glGetError is itself an error between glBegin and
    // glEnd, and here the field can be read in any state. Clearing matters because a pending error
    // hides later ones.
    uint32_t TakeError()
    {
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
    // Null when the name has no record, which is also the case for a name that was merely reserved
    // by GenLists. A pointer obtained here must not be used after the list has been deleted.
    __GlListRecord *Record(uint32_t name) { return __glListLookup(gc_, name); }

    __GlOsCallbacks block_ = {};
    __GlDriverRecord record_ = {};
    __GlConfig config_ = {};
    int owner_ = 0;
    uint32_t savedVideo_ = 0, savedPhysical_ = 0;
    __GlContext *gc_ = nullptr;
};

// ---- Arena ------------------------------------------------------------------------------

TEST_F(DisplayLists, ArenaRequestsRoundUpPastTheNextMultipleOfEight)
{
    // The arena exists once a compilation has started, so NewList comes first. The amount taken is
    // the request rounded down to a multiple of 8, plus 8: 24 gives 24 + 8 = 32, 31 also gives 32,
    // and 32 gives 40. Even a request of 0 takes 8 bytes, so two requests cannot return the same
    // address.
    NewList(1, gl::GL_COMPILE);
    __GlListArena *arena = gc_->lists.arena;
    ASSERT_NE(arena, nullptr);
    const struct {
        uint64_t n, taken;
    } cases[] = {{0, 8}, {8, 16}, {24, 32}, {25, 32}, {31, 32}, {32, 40}};
    for (const auto &c : cases) {
        const uint32_t before = arena->current->used;
        void *p = __glListArenaAlloc(c.n, arena);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        EXPECT_EQ(arena->current->used - before, c.taken) << "request " << c.n;
    }
    // A size that cannot be rounded in 32 bits fails and changes nothing.
    const uint32_t used = arena->current->used;
    // Rounding 0xFFFFFFF9 gives 0xFFFFFFF8 + 8 = 2^32, which would wrap to 0 and look like a
    // request that fits. The second size exceeds 32 bits from the start; cut to 32 bits it would
    // round to 0xFFFFFFF8 without wrapping, so the full 64-bit value has to be checked.
    EXPECT_EQ(__glListArenaAlloc(0xFFFFFFF9ull, arena), nullptr);
    EXPECT_EQ(__glListArenaAlloc(0x1FFFFFFF0ull, arena), nullptr);
    EXPECT_EQ(arena->current, arena->first);
    EXPECT_EQ(arena->current->used, used);
    EndList();
}

TEST_F(DisplayLists, AnOversizedRequestGetsAnExactBlockAndAFailedBlockLeavesTheArena)
{
    NewList(1, gl::GL_COMPILE);
    __GlListArena *arena = gc_->lists.arena;
    // Takes 104 bytes of the first block, 96 + 8, which is the fill level expected again after the
    // failed request.
    ASSERT_TRUE(__glListArenaAlloc(100, arena));
    // A failing block allocation leaves the arena as it was.
    Alloc::failIn = 0;
    EXPECT_EQ(__glListArenaAlloc(300 * 1024, arena), nullptr);
    EXPECT_EQ(arena->current, arena->first);
    EXPECT_EQ(arena->first->next, nullptr);
    EXPECT_EQ(arena->first->used, 104u);
    // The injected failure applied to one allocation, so the same request now succeeds. 300 KiB is
    // more than the usual block of 0x40000 bytes (256 KiB), so the new block is sized to the
    // rounded request and is full at once.
    ASSERT_TRUE(__glListArenaAlloc(300 * 1024, arena));
    ASSERT_NE(arena->first->next, nullptr);
    EXPECT_EQ(arena->current->capacity, 300u * 1024 + 8);
    EXPECT_EQ(arena->current->used, arena->current->capacity);
    // The exact block has no room left, so even 16 bytes open a further block. That one has the
    // usual capacity again, and 16 + 8 = 24 bytes of it are used.
    ASSERT_TRUE(__glListArenaAlloc(16, arena));
    EXPECT_EQ(arena->current->capacity, 0x40000u);
    EXPECT_EQ(arena->current->used, 24u);
    EndList();
    // EndList frees the blocks behind the first and rewinds the first to empty, so the next
    // compilation starts without allocating a block. Pointers into the arena end their life here,
    // while the arena record itself stays valid.
    EXPECT_EQ(arena->first->next, nullptr);
    EXPECT_EQ(arena->current, arena->first);
    EXPECT_EQ(arena->first->used, 0u);
    EXPECT_EQ(gc_->lists.head, nullptr);
}

TEST_F(DisplayLists, SmallListsAfterTheFirstTakeOnlyTheirRecordAndCode)
{
    // The first list pays for what later ones share, such as the arena and the first name range,
    // so counting starts after it. The names 2 to 1001 continue the range that begins at 1 and
    // must not cost a range allocation each. What remains is two blocks for each of 1000 lists.
    CompileProbes(1, {1});
    const int64_t afterFirst = Alloc::live;
    for (uint32_t i = 2; i <= 1001; i++)
        CompileProbes(i, {i, i});
    // Each further list holds its record and its code block, nothing more.
    EXPECT_EQ(Alloc::live - afterFirst, 2 * 1000);
    EXPECT_EQ(gc_->lists.arena->first->next, nullptr);
}

TEST_F(DisplayLists, TheLastBatchIsKeptOnlyAcrossRemovedAndContinuationNodes)
{
    NewList(1, gl::GL_COMPILE);
    // The pointer compared below is the node with the header, although a continuation was appended
    // after it. Whoever extends the last batch needs that header, so the continuation must not
    // take its place.
    __GlListNode *batch = RecordBatch(gc_, gl::GL_TRIANGLE_STRIP, 3, {3});
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(gc_->lists.lastBatch, batch);
    // A fresh node has opcode 0 until somebody sets it, and 0 marks a removed node. Appending it
    // as it is therefore imitates a node that the optimiser has taken out.
    __GlListNode *removed = __glAllocListNode(gc_, 0);
    __glAppendListNode(removed, gc_);
    EXPECT_EQ(gc_->lists.lastBatch, batch);
    RecordProbe(gc_, 1);
    EXPECT_EQ(gc_->lists.lastBatch, nullptr);
    __GlListNode *second = RecordBatch(gc_, gl::GL_LINES, 2);
    EXPECT_EQ(gc_->lists.lastBatch, second);
    EndList();
}

// ---- Names and commands -----------------------------------------------------------------

TEST_F(DisplayLists, GeneratedRangesAreFirstFitAndJoin)
{
    EXPECT_EQ(GenLists(3), 1u);  // [1, 3]
    EXPECT_EQ(GenLists(2), 4u);  // joins: [1, 5]
    DeleteLists(2, 2);           // [1] [4, 5]
    EXPECT_EQ(GenLists(3), 6u);  // the gap of 2 is too small
    EXPECT_EQ(GenLists(2), 2u);  // fills the gap exactly: [1, 8]
    EXPECT_EQ(GenLists(1), 9u);
    // A range of 0 reserves nothing and returns 0 without an error, unlike a negative range, which
    // returns 0 and raises one.
    EXPECT_EQ(GenLists(0), 0u);
    EXPECT_EQ(TakeError(), 0u);
}

TEST_F(DisplayLists, AGeneratedNameIsAListOnlyOnceAListReferencesOrDefinesIt)
{
    // IsList needs both a reserved name and a record. GenLists provides the first alone, so the
    // answer is still false. An immediate CallList of such a name creates no record, whereas a
    // CallList being compiled does, since the caller has to be noted somewhere.
    const uint32_t first = GenLists(2);
    EXPECT_FALSE(IsList(first));
    CallList(first); // no record: nothing, no error
    EXPECT_EQ(TakeError(), 0u);
    NewList(first + 1, gl::GL_COMPILE);
    CallList(first); // a reference makes the placeholder
    EndList();
    EXPECT_TRUE(IsList(first));
    EXPECT_TRUE(IsList(first + 1));
    EXPECT_FALSE(IsList(50)); // referenced nowhere, never reserved
    // The placeholder is a record without code. It counts as a list for IsList, and running it has
    // to cope with the null code pointer.
    EXPECT_EQ(Record(first)->code, nullptr);
    CallList(first + 1); // calls a placeholder: nothing
    EXPECT_EQ(TakeError(), 0u);
}

TEST_F(DisplayLists, EveryCommandReportsItsErrorsInTheirOrder)
{
    // Many cases break several rules at once, so the expected error reveals which check comes
    // first. NewList(0, 7) has a bad mode and a bad name: in Begin it reports the state, otherwise
    // the mode. CallLists looks at the count before the type, so -1 gives an invalid value, and a
    // count of 0 returns before the bad type is noticed.
    const int32_t kInBegin = kGlInBegin;
    struct Case {
        const char *what;
        int32_t beginState;
        bool compiling;
        void (*call)();
        uint32_t error;
    } cases[] = {
        {"GenLists in Begin", kInBegin, false, [] { EXPECT_EQ(GenLists(-1), 0u); }, gl::GL_INVALID_OPERATION},
        {"GenLists negative", 0, false, [] { EXPECT_EQ(GenLists(-1), 0u); }, gl::GL_INVALID_VALUE},
        {"DeleteLists in Begin", kInBegin, false, [] { DeleteLists(1, -1); }, gl::GL_INVALID_OPERATION},
        {"DeleteLists negative", 0, false, [] { DeleteLists(1, -1); }, gl::GL_INVALID_VALUE},
        {"IsList in Begin", kInBegin, false, [] { EXPECT_FALSE(IsList(1)); }, gl::GL_INVALID_OPERATION},
        {"ListBase in Begin", kInBegin, false, [] { ListBase(3); }, gl::GL_INVALID_OPERATION},
        {"NewList in Begin", kInBegin, false, [] { NewList(0, 7); }, gl::GL_INVALID_OPERATION},
        {"NewList bad mode", 0, false, [] { NewList(0, 7); }, gl::GL_INVALID_ENUM},
        {"NewList while compiling", 0, true, [] { NewList(0, gl::GL_COMPILE); }, gl::GL_INVALID_OPERATION},
        {"NewList of 0", 0, false, [] { NewList(0, gl::GL_COMPILE_AND_EXECUTE); }, gl::GL_INVALID_VALUE},
        {"EndList in Begin", kInBegin, true, [] { EndList(); }, gl::GL_INVALID_OPERATION},
        {"EndList not compiling", 0, false, [] { EndList(); }, gl::GL_INVALID_OPERATION},
        {"CallList of 0", 0, false, [] { CallList(0); }, gl::GL_INVALID_VALUE},
        {"CallLists negative", 0, false, [] { CallLists(-1, 0, nullptr); }, gl::GL_INVALID_VALUE},
        {"CallLists bad type", 0, false, [] { CallLists(1, gl::GL_DOUBLE, "\1"); }, gl::GL_INVALID_ENUM},
        {"CallLists none, bad type", 0, false, [] { CallLists(0, gl::GL_DOUBLE, nullptr); }, 0},
    };
    for (const Case &c : cases) {
        // The compilation is opened before the Begin state is set, because NewList would refuse in
        // that state. For the same reason the state returns to idle before the EndList that closes
        // it.
        if (c.compiling)
            NewList(99, gl::GL_COMPILE);
        gc_->beginState = c.beginState;
        c.call();
        gc_->beginState = kGlIdle;
        EXPECT_EQ(TakeError(), c.error) << c.what;
        if (c.compiling) {
            // A refused command must leave the open compilation untouched; the EndList after this
            // check would otherwise fail with an error of its own.
            EXPECT_EQ(gc_->lists.compiling, 99u) << c.what << ": the compilation goes on";
            EndList();
            EXPECT_EQ(TakeError(), 0u);
        }
    }
    EXPECT_EQ(gc_->lists.base, 0u);
}

TEST_F(DisplayLists, NewListSwitchesOnlyTheActiveTableAndEndListSwitchesBack)
{
    // The expected values are selectors computed from the tables, so the test shows that compiling
    // makes tableD active and that EndList returns to the selector that was in force before,
    // rather than to a fixed one.
    const int32_t outside = gc_->selector;
    NewList(1, gl::GL_COMPILE);
    EXPECT_EQ(gc_->selector, __glSelectorOf(gc_, &gc_->tableD));
    ListBase(9); // recorded, not run
    EXPECT_EQ(gc_->lists.base, 0u);
    EndList();
    EXPECT_EQ(gc_->selector, outside);
    CallList(1);
    EXPECT_EQ(gc_->lists.base, 9u);
}

TEST_F(DisplayLists, RedefinitionKeepsTheOldCodeUntilEndList)
{
    CompileProbes(1, {10});
    NewList(1, gl::GL_COMPILE);
    RecordProbe(gc_, 20);
    // CallList would be recorded here as a call of the list to itself. The direct entry runs
    // instead and finds the old record, as the new definition replaces it in EndList and not
    // before.
    CallListNow(1);
    EXPECT_EQ(Probe::tags, std::vector<uint32_t>{10}); // the old code still runs
    EndList();
    Probe::Reset();
    CallList(1);
    EXPECT_EQ(Probe::tags, std::vector<uint32_t>{20});
}

TEST_F(DisplayLists, DeletingTheListBeingCompiledStillStoresTheNewDefinition)
{
    CompileProbes(5, {1});
    NewList(5, gl::GL_COMPILE);
    RecordProbe(gc_, 2);
    DeleteLists(5, 1); // runs at once: old record and name gone
    EXPECT_FALSE(IsList(5));
    CallListNow(5);
    EXPECT_TRUE(Probe::tags.empty());
    EndList();
    CallList(5);
    EXPECT_EQ(Probe::tags, std::vector<uint32_t>{2});
    // EndList stores the record but does not reserve the name; the reservation made by NewList
    // went away with the DeleteLists in between. So the list can be called although IsList, which
    // needs the reservation as well, says no.
    EXPECT_FALSE(IsList(5)); // not marked used again
}

TEST_F(DisplayLists, DeleteListsOverAWideRangeDeletesEveryRecordOfIt)
{
    for (uint32_t name : {3u, 700u, 200000u, 0xFFFFFFF0u})
        CompileProbes(name, {name});
    // The range covers 2 up to 0x80000000, so 0xFFFFFFF0 lies outside it and has to survive.
    DeleteLists(2, 0x7FFFFFFF);
    for (uint32_t name : {3u, 700u, 200000u})
        EXPECT_EQ(Record(name), nullptr) << name;
    EXPECT_NE(Record(0xFFFFFFF0u), nullptr);
    // First name plus count is 0xFFFFFFF0 + 16 = 2^32, which is 0 in 32 bits. An end computed that
    // way would make the range look empty and leave the record in place.
    DeleteLists(0xFFFFFFF0u, 16); // ends exactly at 2^32
    EXPECT_EQ(Record(0xFFFFFFF0u), nullptr);
    EXPECT_EQ(TakeError(), 0u);
}

// ---- Calls -----------------------------------------------------------------------------

TEST_F(DisplayLists, CallListsDecodesEveryElementType)
{
    // List v + 4 holds the probe tagged v (32-bit wrap-around).
    for (uint32_t v : {1u, 3u, 254u, 0xFFFFFFFEu, 296u, 69996u, 2u, 0u, 258u, 300u, 0x01020300u})
        CompileProbes(v + 4, {v});
    // With base 4 an element v calls list v + 4, modulo 2^32. The element -2 is 0xFFFFFFFE and so
    // reaches list 2, which shows that negative elements are sign-extended before the base is
    // added.
    ListBase(4);
    const int8_t bytes[] = {1, 3};
    const uint8_t ubytes[] = {1, 254};
    const int16_t shorts[] = {-2, 296};
    const uint16_t ushorts[] = {65535, 296}; // 65539 is no list
    const int32_t ints[] = {69996, -2};
    const uint32_t uints[] = {254};
    // Floats are cut toward zero: -0.5 becomes 0 and calls list 4, where rounding down would give
    // -1 and miss it. Values without a 32-bit integer are skipped, and the elements after them are
    // still called.
    const float floats[] = {2.9f, -0.5f, NAN, INFINITY, -1e30f, 1.0f}; // 2, 0, none, none, none, 1
    // The packed types put the most significant byte first, whatever the byte order of the
    // machine. {1, 2} is 1 * 256 + 2 = 258, and {0, 1, 44} is 256 + 44 = 300.
    const uint8_t two[] = {1, 2};
    const uint8_t three[] = {0, 1, 44};
    const uint8_t four[] = {1, 2, 3, 0};
    const struct {
        uint32_t type;
        int32_t n;
        const void *data;
        std::vector<uint32_t> tags;
    } cases[] = {
        {gl::GL_BYTE, 2, bytes, {1, 3}},
        {gl::GL_UNSIGNED_BYTE, 2, ubytes, {1, 254}},
        {gl::GL_SHORT, 2, shorts, {0xFFFFFFFEu, 296}},
        {gl::GL_UNSIGNED_SHORT, 2, ushorts, {296}},
        {gl::GL_INT, 2, ints, {69996, 0xFFFFFFFEu}},
        {gl::GL_UNSIGNED_INT, 1, uints, {254}},
        {gl::GL_FLOAT, 6, floats, {2, 0, 1}},
        {gl::GL_2_BYTES, 1, two, {258}},
        {gl::GL_3_BYTES, 1, three, {300}},
        {gl::GL_4_BYTES, 1, four, {0x01020300u}},
    };
    for (const auto &c : cases) {
        // Called directly and through a compiled glCallLists.
        Probe::Reset();
        CallLists(c.n, c.type, c.data);
        EXPECT_EQ(Probe::tags, c.tags) << "type 0x" << std::hex << c.type;
        // List 1000 is a wrapper outside the names used by the probes, redefined for each case.
        // Decoding while compiling must give the same calls as decoding at once, including the
        // skipped elements.
        NewList(1000, gl::GL_COMPILE);
        CallLists(c.n, c.type, c.data);
        EndList();
        Probe::Reset();
        CallList(1000);
        EXPECT_EQ(Probe::tags, c.tags) << "compiled, type 0x" << std::hex << c.type;
        EXPECT_EQ(TakeError(), 0u);
    }
}

TEST_F(DisplayLists, ACompiledCallListsUsesTheBaseInForceWhenItRuns)
{
    CompileProbes(11, {11});
    CompileProbes(21, {21});
    const uint8_t one[] = {1};
    ListBase(10);
    NewList(1, gl::GL_COMPILE);
    CallLists(1, gl::GL_UNSIGNED_BYTE, one);
    EndList();
    ListBase(20);
    CallList(1);
    EXPECT_EQ(Probe::tags, std::vector<uint32_t>{21});
    // Which lists the recorded call reaches depends on the base at run time, so EndList cannot
    // know what they do. The list is therefore marked as one that may change a matrix.
    EXPECT_TRUE(Record(1)->changesTransform);
    // A base set by a nested list applies to the call after it.
    NewList(2, gl::GL_COMPILE);
    ListBase(10);
    EndList();
    NewList(3, gl::GL_COMPILE);
    CallList(2);
    CallLists(1, gl::GL_UNSIGNED_BYTE, one);
    EndList();
    Probe::Reset();
    // Base 0 rules out that the expected result comes from an earlier setting. List 2 then sets 10
    // while nested, the next call adds it to 1 and reaches list 11, and the base is still 10
    // afterwards because returning from a list does not restore it.
    ListBase(0);
    CallList(3);
    EXPECT_EQ(Probe::tags, std::vector<uint32_t>{11});
    EXPECT_EQ(gc_->lists.base, 10u);
}

TEST_F(DisplayLists, ASelfCallingListStopsSilentlyAtTheNestingLimit)
{
    // The probe stands before the call, so it runs once on each level. The outermost run counts as
    // depth 1, and the call made at depth 64 is dropped without an error; the depth and the
    // current list must then unwind to their idle values.
    NewList(1, gl::GL_COMPILE);
    RecordProbe(gc_, 1);
    CallList(1);
    EndList();
    CallList(1);
    EXPECT_EQ(Probe::tags.size(), 64u);
    EXPECT_EQ(Probe::maxDepth, 64u);
    EXPECT_EQ(gc_->lists.callDepth, 0u);
    EXPECT_EQ(gc_->lists.current, nullptr);
    EXPECT_EQ(TakeError(), 0u);
    // glCallLists inside a list stops at the same depth.
    Probe::Reset();
    // The base is 0, so element 2 names the list itself. CallLists has to apply the depth limit
    // too, or this would recurse until the stack is exhausted.
    const uint32_t self[] = {2};
    NewList(2, gl::GL_COMPILE);
    RecordProbe(gc_, 2);
    CallLists(1, gl::GL_UNSIGNED_INT, self);
    EndList();
    CallList(2);
    EXPECT_EQ(Probe::tags.size(), 64u);
    EXPECT_EQ(TakeError(), 0u);
}

TEST_F(DisplayLists, ErrorNodesRaiseTheirErrorOnEveryRunUnderTheFirstErrorRule)
{
    NewList(1, gl::GL_COMPILE);
    CallList(0);                             // gl::GL_INVALID_VALUE node
    CallLists(1, gl::GL_DOUBLE, "\1");       // gl::GL_INVALID_ENUM node
    __glListRecordErrorCode(0x8031, gc_);    // GL_TABLE_TOO_LARGE node
    __glListRecordErrorCode(0x123, gc_);     // no node
    EndList();
    EXPECT_EQ(TakeError(), 0u); // compiling raises nothing
    for (int run = 0; run < 2; run++) {
        CallList(1);
        // All three error nodes run, but GL keeps the first error until it is read, so the invalid
        // value hides the other two. Two runs with a read in between show that the node stays in
        // the list and raises its error anew.
        EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE)) << "run " << run;
    }
    gc_->error = gl::GL_OUT_OF_MEMORY; // a pending error stays
    CallList(1);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_OUT_OF_MEMORY));
    // Compile-and-execute reports the call's own error at once too.
    NewList(2, gl::GL_COMPILE_AND_EXECUTE);
    // In this mode the bad call does both: it raises its error now and leaves a node that raises
    // it again when the list is called.
    CallLists(-1, gl::GL_BYTE, nullptr);
    EndList();
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));
    CallList(2);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));
}

TEST_F(DisplayLists, StateSetInAListEqualsStateSetDirectly)
{
    NewList(1, gl::GL_COMPILE_AND_EXECUTE);
    ListBase(33);
    EndList();
    EXPECT_EQ(gc_->lists.base, 33u); // executed while compiled
    // The base is cleared so that the value read after CallList can come from the replay alone,
    // and not from the execution during compilation.
    ListBase(0);
    CallList(1);
    const uint32_t replayed = gc_->lists.base;
    ListBase(33);
    EXPECT_EQ(replayed, gc_->lists.base);
    // In Begin/End the replayed command refuses as the direct one does.
    gc_->beginState = kGlInBegin;
    // glCallList is legal between glBegin and glEnd, so the call itself goes through and the
    // invalid operation comes from the replayed ListBase.
    CallList(1);
    gc_->beginState = kGlIdle;
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
}

// ---- Finalising ------------------------------------------------------------------------

TEST_F(DisplayLists, TheCodeBlockHoldsHandlerAndPayloadOfEveryNodeAndTheEndMarker)
{
    const uint32_t names[] = {3, 4};
    NewList(1, gl::GL_COMPILE);
    ListBase(7);
    __GlListNode *removed = __glAllocListNode(gc_, 8);
    __glAppendListNode(removed, gc_); // opcode 0: skipped
    CallList(9);
    CallLists(2, gl::GL_UNSIGNED_INT, names);
    EndList();
    const __GlListRecord *r = Record(1);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->code, nullptr);
    // (4 + 4) + (4 + 4) + (4 + 12) + 4
    EXPECT_EQ(r->codeBytes, 36u);
    std::vector<uint32_t> words(r->codeBytes / 4);
    std::memcpy(words.data(), r->code, r->codeBytes);
    // Handlers are stored as 4-byte words in the code block, so a function pointer is copied as
    // one word. This holds where pointers are 32 bits wide.
    auto handler = [](__GlListHandler h) {
        uint32_t w;
        std::memcpy(&w, &h, 4);
        return w;
    };
    const std::vector<uint32_t> expected = {
        handler(__glListExecTable[kGlListOpListBase]),  7,
        handler(__glListExecTable[kGlListOpCallList]),  9,
        handler(__glListExecTable[kGlListOpCallLists]), 2, 3, 4,
        handler(__glListExecEnd),
    };
    EXPECT_EQ(words, expected);
    EXPECT_FALSE(r->mergeable);
    EXPECT_EQ(r->releaseTable, nullptr);
    // The callee's reference: 1 calls 9.
    ASSERT_NE(Record(9), nullptr);
    // A call is noted on the callee as well as the caller. List 9 was never defined, so the
    // reference made its placeholder, and its set of callers leads back to list 1.
    ASSERT_NE(Record(9)->callers, nullptr);
    EXPECT_EQ(Record(9)->callers->name, 1u);
}

TEST_F(DisplayLists, AnEmptyListHasNoCodeAndCallingItDoesNothing)
{
    NewList(1, gl::GL_COMPILE);
    EndList();
    ASSERT_NE(Record(1), nullptr);
    EXPECT_EQ(Record(1)->code, nullptr);
    CallList(1);
    EXPECT_EQ(TakeError(), 0u);
}

TEST_F(DisplayLists, OnlyOneBatchOfAtMost4095VerticesIsMergeable)
{
    // The limit applies to the vertices of the whole batch, continuations included: 4092 + 3 =
    // 4095 still passes and 4092 + 6 = 4098 does not. A batch with continuations counts as one
    // batch either way.
    const struct {
        uint32_t mode, first;
        std::vector<uint32_t> parts;
        bool mergeable;
    } cases[] = {
        {gl::GL_TRIANGLES, 4095, {}, true},
        {gl::GL_TRIANGLES, 4096, {}, false},
        {gl::GL_TRIANGLES, 4092, {3}, true},
        {gl::GL_TRIANGLES, 4092, {6}, false},
    };
    uint32_t name = 1;
    for (const auto &c : cases) {
        NewList(name, gl::GL_COMPILE);
        ASSERT_NE(RecordBatch(gc_, c.mode, c.first, c.parts), nullptr);
        EndList();
        const __GlListRecord *r = Record(name);
        EXPECT_EQ(bool(r->mergeable), c.mergeable) << c.first;
        EXPECT_EQ(r->listBatchCount, 1u);
        ASSERT_NE(r->releaseTable, nullptr);
        EXPECT_EQ(r->releaseTable->count, 1u);
        // The release entry points at the payload of the batch, just behind its 4-byte handler,
        // because the delete and lose-current callbacks work on the batch header.
        EXPECT_EQ(r->releaseTable->entries[0].data, r->code + 4);
        name++;
    }
    // Two batches, or a batch and a command, are not mergeable.
    NewList(name, gl::GL_COMPILE);
    RecordBatch(gc_, gl::GL_TRIANGLES, 3);
    RecordBatch(gc_, gl::GL_TRIANGLES, 3);
    EndList();
    // Six vertices are far below the limit, so it is the second batch that prevents merging here,
    // and in the next list the extra probe does.
    EXPECT_FALSE(Record(name)->mergeable);
    EXPECT_EQ(Record(name)->listVertexCount, 6u);
    NewList(++name, gl::GL_COMPILE);
    RecordBatch(gc_, gl::GL_TRIANGLES, 3);
    RecordProbe(gc_, 1);
    EndList();
    EXPECT_FALSE(Record(name)->mergeable);
}

TEST_F(DisplayLists, ABatchGetsItsIndexListAndPartArraysAtEndList)
{
    // A strip of 5 then a strip of 3 behind it, and a GL_TRIANGLES batch
    // with a continuation.
    NewList(1, gl::GL_COMPILE);
    // The first strip gives 0 1 2, 2 1 3 and 2 3 4; the odd triangle swaps two vertices to keep
    // its winding. The second strip starts afresh at vertex 5, so no triangle bridges the two
    // parts.
    RecordBatch(gc_, gl::GL_TRIANGLE_STRIP, 5, {3});
    EndList();
    const __GlListRecord *r = Record(1);
    __GlListBatchHeader strip;
    std::memcpy(&strip, r->code + 4, sizeof strip);
    ASSERT_NE(strip.indexList, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(strip.indexList, strip.indexList + strip.indexCount),
              (std::vector<uint16_t>{0, 1, 2, 2, 1, 3, 2, 3, 4, 5, 6, 7}));
    ASSERT_NE(strip.partStarts, nullptr);
    EXPECT_EQ(strip.partStarts[0], r->code + 4 + kGlListBatchHeaderBytes);
    // The second part begins right after the 5 * 12 bytes of the first, without a handler word in
    // between, so the 8 vertices form one continuous array. The size checked below still includes
    // 4 bytes for the continuation node.
    EXPECT_EQ(strip.partStarts[1], r->code + 4 + kGlListBatchHeaderBytes + 5 * 12);
    EXPECT_EQ(strip.partCounts[0], 5u);
    EXPECT_EQ(strip.partCounts[1], 3u);
    // The code block: handler, header and all 8 vertices, end marker.
    EXPECT_EQ(r->codeBytes, 4 + kGlListBatchHeaderBytes + 5 * 12 + (3 * 12 + 4) + 4);

    NewList(2, gl::GL_COMPILE);
    RecordBatch(gc_, gl::GL_TRIANGLES, 3, {3});
    EndList();
    __GlListBatchHeader tris;
    std::memcpy(&tris, Record(2)->code + 4, sizeof tris);
    // Separate triangles can be drawn in stored order and need no index list. Two such parts that
    // each hold whole triangles are also the same as one run of 6 vertices, so they are folded
    // into a single part.
    EXPECT_EQ(tris.indexList, nullptr);
    EXPECT_EQ(tris.partCount, 1u);
}

TEST_F(DisplayLists, EachModeGetsItsIndicesTrimmedToWholePrimitives)
{
    // The order within a triangle matters for flat shading. GL colours a quad by its last vertex,
    // and both halves, 0 1 3 and 1 2 3, end in 3; a polygon is coloured by its first vertex, so
    // its triangles end in 0. Incomplete primitives are dropped: 9 quad vertices give two quads,
    // and the ninth is ignored.
    const struct {
        uint32_t mode, first, count;
        std::vector<uint16_t> indices;
    } cases[] = {
        {gl::GL_TRIANGLE_STRIP, 0, 5, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
        {gl::GL_LINE_LOOP, 0, 3, {0, 1, 1, 2, 2, 0}},
        {gl::GL_LINE_STRIP, 2, 3, {2, 3, 3, 4}},
        {gl::GL_LINES, 0, 5, {0, 1, 2, 3}},
        {gl::GL_TRIANGLES, 1, 7, {1, 2, 3, 4, 5, 6}},
        {gl::GL_TRIANGLE_FAN, 0, 5, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        {gl::GL_QUADS, 0, 9, {0, 1, 3, 1, 2, 3, 4, 5, 7, 5, 6, 7}},
        {gl::GL_QUAD_STRIP, 0, 7, {0, 1, 3, 2, 0, 3, 2, 3, 5, 4, 2, 5}},
        {gl::GL_QUAD_STRIP, 0, 1, {}},
        {gl::GL_QUAD_STRIP, 0, 3, {}},
        {gl::GL_POLYGON, 0, 5, {1, 2, 0, 2, 3, 0, 3, 4, 0}},
        {gl::GL_POLYGON, 0, 2, {}},
        {gl::GL_POINTS, 0, 4, {}},
        {gl::GL_LINE_STRIP, 0, 1, {}},
    };
    for (const auto &c : cases) {
        __GlListBatchHeader batch = {};
        batch.batchVertexCount = c.first + c.count;
        // Three indices per vertex are enough for each mode listed. The extra element at the end
        // is a guard: it must keep its fill value, which shows that nothing was written behind the
        // list.
        std::vector<uint16_t> storage(3 * batch.batchVertexCount + 1, 0xEEEE);
        batch.indexList = storage.data();
        __glListEmitIndices(c.first, c.count, &batch, c.mode);
        EXPECT_EQ(std::vector<uint16_t>(storage.begin(), storage.begin() + batch.indexCount), c.indices)
            << "mode " << c.mode << ", " << c.count << " vertices";
        for (uint32_t i = 0; i < batch.indexCount; i++)
            EXPECT_LT(storage[i], c.first + c.count);
        EXPECT_EQ(storage[3 * batch.batchVertexCount], 0xEEEE); // nothing past the list
    }
}

TEST_F(DisplayLists, BoundsAreClassifiedOnTheSidePlanesOnly)
{
    // A new context has identity matrices, so the visible range is -1 to 1. The results are 0 for
    // inside, 1 for wholly beyond one side plane and 2 for undecided. The box from -2 to 2 has its
    // corners outside yet surrounds the view, and no single plane excludes it, so it gives 2 and
    // must still be drawn.
    const struct {
        float b[6];
        uint32_t result;
    } cases[] = {
        {{-0.5f, 0.5f, -0.5f, 0.5f, -5, 5}, 0}, // z beyond near and far does not count
        {{2, 3, -0.5f, 0.5f, 0, 0}, 1},
        {{-0.5f, 0.5f, -3, -2, 0, 0}, 1},
        {{0.5f, 2, -0.5f, 0.5f, 0, 0}, 2},
        {{-2, 2, -2, 2, 0, 0}, 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(__glClassifyBounds(gc_, c.b), c.result) << c.b[0] << " " << c.b[2];
}

TEST_F(DisplayLists, TheCullStateFollowsTheRecordAndIsRestoredAfterIt)
{
    static constexpr float kOutside[6] = {2, 3, 2, 3, 0, 0};
    static constexpr float kAcross[6] = {0.5f, 2, -0.5f, 0.5f, 0, 0};
    gc_->lists.cullEnable = 1; // GL never sets it
    // A list whose bounds cross a side plane is tested batch by batch once it has this many
    // batches. List 2 has two and runs in state 2; list 3 has one and stays in state 0.
    gc_->lists.cullThreshold = 2;
    auto compile = [this](uint32_t name, const float *bounds, uint32_t batches) {
        NewList(name, gl::GL_COMPILE);
        for (uint32_t i = 0; i < batches; i++)
            RecordBatch(gc_, gl::GL_POINTS, 3, {}, bounds);
        RecordProbe(gc_, name);
        EndList();
    };
    compile(1, kOutside, 1);
    compile(2, kAcross, 2);
    compile(3, kAcross, 1);
    const struct {
        uint32_t name;
        uint32_t first, later;
    } cases[] = {{1, 0, 1}, {2, 0, 2}, {3, 0, 0}};
    for (const auto &c : cases) {
        CallList(c.name);
        EXPECT_EQ(Probe::cullState, c.first) << c.name << ": never culled on its first run";
        CallList(c.name);
        EXPECT_EQ(Probe::cullState, c.later) << c.name;
        EXPECT_EQ(gc_->lists.cullState, 0u);
    }
    // A list that changes a matrix tests each batch.
    NewList(4, gl::GL_COMPILE);
    RecordBatch(gc_, gl::GL_POINTS, 3, {}, kOutside);
    // With base 0 this names list 0, which cannot exist, so the call draws nothing. Its purpose is
    // the mark it leaves: the list may change a matrix.
    const uint32_t none[] = {0};
    CallLists(1, gl::GL_UNSIGNED_INT, none);
    RecordProbe(gc_, 4);
    EndList();
    CallList(4);
    // The list is run twice because the first run does not cull. Its bounds lie wholly outside,
    // which would give state 1, but the matrix may change midway, so those bounds cannot decide
    // for the whole list and state 2 results.
    CallList(4);
    EXPECT_EQ(Probe::cullState, 2u);
    // Nested under a parent at state 1, the child runs under the parent's
    // state, whatever its own bounds would give.
    compile(6, kOutside, 1);
    NewList(5, gl::GL_COMPILE);
    RecordBatch(gc_, gl::GL_POINTS, 3, {}, kOutside);
    CallList(6);
    EndList();
    static constexpr float kInside[6] = {-0.5f, 0.5f, -0.5f, 0.5f, 0, 0};
    // The child's bounds are replaced after the parent has taken in the old ones. The parent is
    // still outside, while the child alone would now be inside with state 0. Seeing 1 in the
    // child's probe thus proves that the parent's state was inherited, and the last call confirms
    // 0 for the child by itself.
    std::memcpy(Record(6)->totalBounds, kInside, sizeof kInside);
    CallList(5);
    CallList(5);
    EXPECT_EQ(Probe::cullState, 1u);
    CallList(6);
    EXPECT_EQ(Probe::cullState, 0u);
}

TEST_F(DisplayLists, CalleeBoundsAndTheTransformFlagReachEveryCaller)
{
    static constexpr float kFar[6] = {5, 6, 5, 6, 5, 6};
    // 4 calls 2 and 3, both call 1 (fan-in), 1 is defined last.
    NewList(2, gl::GL_COMPILE);
    CallList(1);
    EndList();
    NewList(3, gl::GL_COMPILE);
    CallList(1);
    EndList();
    NewList(4, gl::GL_COMPILE);
    CallList(2);
    CallList(3);
    EndList();
    // List 1 gets its contents after its callers were finished, so its EndList has to pass bounds
    // and flag upward, first to 2 and 3 and from there to 4. List 4 is reached on two paths and
    // must end with the same values.
    NewList(1, gl::GL_COMPILE);
    RecordBatch(gc_, gl::GL_POINTS, 3, {}, kFar);
    const uint32_t none[] = {0};
    CallLists(1, gl::GL_UNSIGNED_INT, none);
    EndList();
    for (uint32_t name : {1u, 2u, 3u, 4u}) {
        const __GlListRecord *r = Record(name);
        EXPECT_EQ(r->totalBounds[0], 5.0f) << name;
        EXPECT_EQ(r->totalBounds[5], 6.0f) << name;
        EXPECT_TRUE(r->changesTransform) << name;
    }
    // List 4 draws nothing itself, so its own bounds stay at the empty value and the callees show
    // in the total bounds alone. Keeping the two apart lets the total be worked out again when a
    // callee changes.
    EXPECT_EQ(Record(4)->ownBounds[0], kGlListEmptyBounds[0]);
}

TEST_F(DisplayLists, DeletingAListDropsItFromEveryCallerAndCallee)
{
    // 2 calls 1; 1 calls itself and 3. Its own name comes first in its sets
    // and has no record while it is deleted: the names after it still go.
    NewList(2, gl::GL_COMPILE);
    CallList(1);
    EndList();
    NewList(1, gl::GL_COMPILE);
    CallList(3);
    CallList(1);
    EndList();
    // Guards the premise of the test: with another name in front, the case of a missing record
    // followed by further names would not be exercised.
    ASSERT_EQ(Record(1)->callers->name, 1u);
    DeleteLists(1, 1);
    // Walks one of the linked name sets. Both directions are checked below, since the deleted list
    // was a callee of 2 and a caller of 3, and a name left behind on either side would refer to a
    // list that is gone.
    auto holds = [](const __GlNameSetNode *set, uint32_t name) {
        for (; set; set = set->next)
            if (set->name == name)
                return true;
        return false;
    };
    EXPECT_FALSE(holds(Record(2)->callees, 1));
    EXPECT_FALSE(holds(Record(3)->callers, 1));
}

// ---- Allocation faults -----------------------------------------------------------------

TEST_F(DisplayLists, AFaultAtAnyAllocationKeepsTheOldDefinitionAndLeaksNothing)
{
    // The name's range, the arena's record or its first block: no
    // compilation starts.
    for (int64_t k : {0, 1, 2}) {
        // The countdown k lets k allocations succeed and fails the next. NewList makes three here,
        // and k = 2 can fail the third only if the earlier rounds gave their reserved name and
        // arena back, so each round starts from the same state.
        Alloc::failIn = k;
        NewList(7, gl::GL_COMPILE);
        Alloc::failIn = -1;
        EXPECT_EQ(TakeError(), uint32_t(gl::GL_OUT_OF_MEMORY)) << k;
        EXPECT_EQ(gc_->lists.mode, 0u);
        EXPECT_EQ(gc_->lists.arena, nullptr);
        EXPECT_EQ(gc_->selector, __glSelectorOf(gc_, &gc_->tableA));
    }
    CompileProbes(7, {1});
    CompileProbes(8, {8});
    int oldKept = 0;
    // Fails the first allocation, then the second and so on, until a round ends without reaching
    // the fault. New allocations in this path are thereby covered without changing the loop.
    for (int64_t k = 0;; k++) {
        Alloc::failIn = k;
        NewList(7, gl::GL_COMPILE);
        RecordProbe(gc_, 2);
        CallList(8);
        RecordBatch(gc_, gl::GL_TRIANGLE_STRIP, 4);
        EndList();
        // Tells whether the countdown was reached in this round. It is read, and injection
        // switched off, before the checks, so that running the list and taking the error cannot
        // meet a fault of their own.
        const bool failed = Alloc::failures > 0;
        Alloc::failIn = -1;
        Alloc::failures = 0;
        EXPECT_EQ(gc_->lists.mode, 0u);
        EXPECT_EQ(gc_->selector, __glSelectorOf(gc_, &gc_->tableA));
        Probe::Reset();
        CallList(7);
        const uint32_t error = TakeError();
        if (!failed) {
            EXPECT_EQ(Probe::tags, (std::vector<uint32_t>{2, 8})) << "no fault at " << k;
            // Exactly three fault positions may cost the new definition. If EndList gains or loses
            // an allocation that it cannot do without, this number changes with it.
            EXPECT_EQ(oldKept, 3); // the record, its release table, its code block
            break;
        }
        EXPECT_EQ(error, uint32_t(gl::GL_OUT_OF_MEMORY)) << "fault at " << k;
        // A fault in a reference or an index array leaves the list defined;
        // one in the record, its release table or its code block loses the
        // new definition, and the old one still runs. What is left over is
        // freed with the context.
        const bool oldRuns = Probe::tags == std::vector<uint32_t>{1};
        // The size and the first tag are enough here: the probe tagged 2 belongs to the new
        // definition alone, and the nested list 8 adds the second tag.
        const bool newRuns = Probe::tags.size() == 2 && Probe::tags[0] == 2;
        EXPECT_TRUE(oldRuns || newRuns) << "fault at " << k;
        oldKept += oldRuns ? 1 : 0;
        CompileProbes(7, {1}); // each round starts from a fresh old definition
        EXPECT_EQ(TakeError(), 0u);
        // Stops the test if the faults never end, for instance when a failed round makes the
        // following one allocate more.
        ASSERT_LT(k, 20);
    }
}

TEST_F(DisplayLists, ContextsSharingListsCallEachOthersLists)
{
    __GlContext *other = __glCreateContext(&block_, &config_);
    ASSERT_NE(other, nullptr);
    // Both contexts now hold the same name table, so a list compiled in one can be run and deleted
    // in the other. The current context is switched by hand before each group of calls, as the
    // stubs act on whichever is current.
    __glNamesShare(other, gc_);
    EXPECT_EQ(other->listNames, gc_->listNames);
    CompileProbes(3, {3});
    __glSetCurrentContext(other);
    __glSetActiveTable(other, &other->tableA);
    CallList(3);
    EXPECT_EQ(Probe::tags, std::vector<uint32_t>{3});
    DeleteLists(3, 1);
    __glSetCurrentContext(gc_);
    EXPECT_FALSE(IsList(3));
    // The sharing context goes first and must leave the common table to gc_. TearDown then
    // destroys gc_ and counts the blocks, which would expose a table that was freed twice or not
    // at all.
    EXPECT_EQ(other->methods.destroyContext(other), 1u);
}

// ---- Vertex batches --------------------------------------------------------------------

template <typename... A> void GlCall(uint32_t slot, A... args)
{
    // The signature is deduced from the arguments, so their types have to match the entry exactly.
    // That is why callers write uint32_t(...), uint8_t(...) and 0.0f; a plain 0 for a float would
    // pass an integer. An array argument arrives as a pointer.
    Stub<void(WINAPI *)(A...)>(slot)(args...);
}
std::vector<float> CurrentColour()
{
    float c[4] = {};
    GlCall(kGlSlotGetFloatv, uint32_t(gl::GL_CURRENT_COLOR), c);
    return std::vector<float>(c, c + 4);
}

// What a list's code block starts with: the first handler, and the batch
// header and vertex words when that handler is the batch's.
struct FirstEntry {
    __GlListHandler handler = nullptr;
    __GlListBatchHeader batch = {};
    std::vector<float> vertices;
};
// Copies everything out of the code block, so the result stays usable after the list is redefined.
// The handler remains null for a missing record or a list without code. The payload is read as a
// batch header only after the handler has proved to be the batch's.
FirstEntry FirstOf(const __GlListRecord *r)
{
    FirstEntry e;
    if (!r || !r->code)
        return e;
    std::memcpy(&e.handler, r->code, sizeof e.handler);
    if (e.handler == __glListExecTable[kGlListOpBatch]) {
        std::memcpy(&e.batch, r->code + 4, sizeof e.batch);
        const float *v = reinterpret_cast<const float *>(r->code + 4 + kGlListBatchHeaderBytes);
        e.vertices.assign(v, v + size_t(e.batch.batchVertexCount) * e.batch.vertexFloats);
    }
    return e;
}

// Each run of glBegin/glEnd calls becomes one batch when its vertices share
// one layout; what would change GL's result stays as plain calls.
TEST_F(DisplayLists, RunsOfOneLayoutBecomeBatchesAndOthersReplayAsCalls)
{
    using gl::GL_TRIANGLES;
    auto colour = [](float r) { GlCall(kGlSlotColor3f, r, 0.0f, 0.0f); };
    auto vertex2 = [](float x) { GlCall(kGlSlotVertex2f, x, 1.0f); };
    auto normal = [] { GlCall(kGlSlotNormal3f, 0.0f, 0.0f, 1.0f); };
    const __GlListHandler batch = __glListExecTable[kGlListOpBatch], begin = __glListExecTable[kGlListOpBegin],
                          colourCall = __glListExecTable[kGlListOpColor3];
    // The first handler shows what became of the run: the batch's, glBegin's when the calls are
    // replayed, an attribute's when no vertex is left, or the end marker when nothing is. Four
    // vertices with a colour keep 3 of them, each 5 floats or 20 bytes. An attribute that belongs
    // to no whole primitive must still take effect, which is why such runs stay calls.
    const struct {
        const char *name;
        std::function<void()> calls;
        __GlListHandler first;
        uint32_t vertices;         // of the batch
        std::vector<float> reds;   // each vertex's red, when batched
        uint32_t codeBytes;        // 0: not checked
    } cases[] = {
        {"a colour and no vertex", [&] { colour(0.5f); }, colourCall, 0, {}, 4 + 12 + 4},
        {"four triangle vertices", [&] { colour(0.1f); for (int i = 0; i < 4; i++) vertex2(float(i)); }, batch, 3,
         {0.1f, 0.1f, 0.1f}, 4 + kGlListBatchHeaderBytes + 3 * 20 + 4},
        {"two vertices and nothing else", [&] { vertex2(0); vertex2(1); }, __glListExecEnd, 0, {}, 4},
        {"an attribute of an incomplete primitive", [&] { colour(0.2f); vertex2(0); vertex2(1); }, begin, 0, {}, 0},
        {"an attribute after the last whole primitive",
         [&] { colour(0.1f); for (int i = 0; i < 3; i++) vertex2(float(i)); colour(0.3f); vertex2(3); }, begin, 0, {}, 0},
        {"a colour before the third vertex",
         [&] { colour(0.1f); vertex2(0); vertex2(1); colour(0.9f); vertex2(2); vertex2(3); vertex2(4); vertex2(5); },
         batch, 6, {0.1f, 0.1f, 0.9f, 0.9f, 0.9f, 0.9f}, 0},
        {"a normal first given before the second vertex", [&] { colour(0.1f); vertex2(0); normal(); vertex2(1); vertex2(2); },
         begin, 0, {}, 0},
        {"two colours before the first vertex", [&] { colour(0.1f); colour(0.2f); vertex2(0); vertex2(1); vertex2(2); },
         begin, 0, {}, 0},
        {"a glVertex3f after a glVertex2f",
         [&] { vertex2(0); GlCall(kGlSlotVertex3f, 1.0f, 1.0f, 1.0f); vertex2(2); }, begin, 0, {}, 0},
        {"a colour after the last vertex", [&] { colour(0.1f); vertex2(0); vertex2(1); vertex2(2); colour(0.5f); },
         begin, 0, {}, 0},
        {"generic attribute 0 provokes vertices at replay",
         [&] { for (int i = 0; i < 3; i++) GlCall(kGlSlotVertexAttrib2f, 0u, float(i), 1.0f); }, begin, 0, {}, 0},
    };
    uint32_t name = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NewList(name, gl::GL_COMPILE);
        GlCall(kGlSlotBegin, uint32_t(GL_TRIANGLES));
        c.calls();
        GlCall(kGlSlotEnd);
        EndList();
        // Names follow the order of the cases from 1 upward. The calls after the loop use lists 4,
        // 5 and 1 by number, so inserting or reordering cases means adjusting them.
        const __GlListRecord *r = Record(name++);
        ASSERT_NE(r, nullptr);
        const FirstEntry e = FirstOf(r);
        EXPECT_EQ(e.handler, c.first);
        if (c.codeBytes) {
            EXPECT_EQ(r->codeBytes, c.codeBytes);
        }
        if (c.first == batch) {
            ASSERT_EQ(e.batch.batchVertexCount, c.vertices);
            EXPECT_EQ(e.batch.vertexFloats, 5u); // red, green, blue, x, y
            // Slot 0 is the position, and it starts behind the three colour floats. Each vertex is
            // 5 floats long, so its red is found at 5 * v.
            EXPECT_EQ(e.batch.slotOffset[0], 3u);
            std::vector<float> reds;
            for (uint32_t v = 0; v < e.batch.batchVertexCount; v++)
                reds.push_back(e.vertices[5 * v]);
            EXPECT_EQ(reds, c.reds);
        }
        EXPECT_EQ(TakeError(), 0u);
    }
    // The run whose only attribute stayed a call still sets the colour.
    GlCall(kGlSlotColor3f, 0.0f, 0.0f, 0.0f);
    CallList(4);
    EXPECT_EQ(CurrentColour()[0], 0.2f);
    CallList(5);
    EXPECT_EQ(CurrentColour()[0], 0.3f);
    CallList(1);
    EXPECT_EQ(CurrentColour()[0], 0.5f);
}

// A GL_TRIANGLES run past 65,529 vertices goes on in a run of its own; two
// line runs of one layout side by side share a batch, a command between
// them keeps them apart; glVertex2f batches lie at z 0.
TEST_F(DisplayLists, LongTriangleRunsSplitAndNeighbouringLineRunsJoin)
{
    NewList(1, gl::GL_COMPILE);
    GlCall(kGlSlotBegin, uint32_t(gl::GL_TRIANGLES));
    for (uint32_t i = 0; i < 65530; i++)
        GlCall(kGlSlotVertex2f, float(i % 640), float(i / 640));
    GlCall(kGlSlotEnd);
    EndList();
    const FirstEntry big = FirstOf(Record(1));
    ASSERT_EQ(big.handler, __glListExecTable[kGlListOpBatch]);
    // 65,529 is 3 * 21,843, a whole number of triangles whose indices fit in 16 bits. The one
    // vertex beyond it starts a run that completes no triangle, so it vanishes, and the code size
    // shows no second batch.
    EXPECT_EQ(big.batch.batchVertexCount, 65529u);
    EXPECT_EQ(Record(1)->codeBytes, 4 + kGlListBatchHeaderBytes + 65529 * 8 + 4) << "the last vertex removed";
    // x runs through i % 640 and so reaches 639; the last y is 65528 / 640 = 102 in integer
    // division.
    const float wantBounds[6] = {0, 639, 0, 102, 0, 0};
    EXPECT_EQ(std::vector<float>(big.batch.bounds, big.batch.bounds + 6),
              std::vector<float>(wantBounds, wantBounds + 6));

    auto lines = [](uint32_t mode, float y) {
        GlCall(kGlSlotBegin, mode);
        GlCall(kGlSlotColor3f, 1.0f, 0.0f, 0.0f);
        GlCall(kGlSlotVertex3f, 0.0f, y, -2.0f);
        GlCall(kGlSlotVertex3f, 1.0f, y, 3.0f);
        GlCall(kGlSlotEnd);
    };
    NewList(2, gl::GL_COMPILE);
    lines(gl::GL_LINES, 0);
    lines(gl::GL_LINE_STRIP, 1);
    EndList();
    const FirstEntry joined = FirstOf(Record(2));
    ASSERT_EQ(joined.handler, __glListExecTable[kGlListOpBatch]);
    // The first run was GL_LINES, but with two vertices it draws the same segment as a strip, so
    // both can be parts of one strip batch. Separate parts keep the two segments from being
    // connected. The z range -2 to 3 comes from the vertices of both.
    EXPECT_EQ(joined.batch.primMode, uint32_t(gl::GL_LINE_STRIP));
    EXPECT_EQ(joined.batch.partCount, 2u);
    EXPECT_EQ(joined.batch.batchVertexCount, 4u);
    EXPECT_EQ(joined.batch.bounds[4], -2.0f);
    EXPECT_EQ(joined.batch.bounds[5], 3.0f);
    EXPECT_EQ(Record(2)->listBatchCount, 1u);
    NewList(3, gl::GL_COMPILE);
    lines(gl::GL_LINES, 0);
    // The matrix command has to run between the two batches, so joining them across it would
    // change the order of effects.
    GlCall(kGlSlotPushMatrix);
    lines(gl::GL_LINE_STRIP, 1);
    EndList();
    EXPECT_EQ(Record(3)->listBatchCount, 2u);
    EXPECT_EQ(TakeError(), 0u);
}

// After a batch, drawn or culled, its last vertex's attributes are current:
// floats as stored, a packed colour through the byte table.
TEST_F(DisplayLists, ABatchLeavesItsLastVertexsAttributesCurrent)
{
    NewList(1, gl::GL_COMPILE);
    GlCall(kGlSlotBegin, uint32_t(gl::GL_POINTS));
    GlCall(kGlSlotColor4ub, uint8_t(10), uint8_t(20), uint8_t(30), uint8_t(255));
    GlCall(kGlSlotNormal3f, 0.0f, 1.0f, 0.0f);
    GlCall(kGlSlotVertex2f, 0.0f, 0.0f);
    GlCall(kGlSlotColor4ub, uint8_t(40), uint8_t(50), uint8_t(60), uint8_t(70));
    GlCall(kGlSlotVertex2f, 0.5f, 0.0f);
    GlCall(kGlSlotEnd);
    EndList();
    ASSERT_EQ(FirstOf(Record(1)).handler, __glListExecTable[kGlListOpBatch]);
    // The state the same calls leave when made directly.
    GlCall(kGlSlotColor4ub, uint8_t(40), uint8_t(50), uint8_t(60), uint8_t(70));
    const std::vector<float> direct = CurrentColour();
    for (uint32_t cull : {0u, 1u}) {
        SCOPED_TRACE(cull ? "culled" : "drawn");
        // Colour and normal are overwritten before each pass; without this the culled pass could
        // succeed on what the drawn one left behind.
        GlCall(kGlSlotColor3f, 0.0f, 0.0f, 0.0f);
        GlCall(kGlSlotNormal3f, 0.0f, 0.0f, 0.0f);
        // The state is set on the context as an enclosing list would leave it, and the called list
        // runs under it. With 1 the batch is not drawn, but its attributes must still be applied,
        // or culling would alter the colour of what follows.
        gc_->lists.cullState = cull;
        CallListNow(1);
        gc_->lists.cullState = 0;
        EXPECT_EQ(CurrentColour(), direct);
        // Slot 2 is the normal. It was given once, before the first vertex, and the second vertex
        // repeats it, so y is 1 after the batch. The fourth component, which glNormal3f does not
        // supply, is filled with 1.
        EXPECT_EQ(gc_->batch.current[2][1], 1.0f);
        EXPECT_EQ(gc_->batch.current[2][3], 1.0f);
    }
}

} // namespace
