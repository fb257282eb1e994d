// Query objects and conditional rendering through the entry stubs, over a
// back end whose query procedures the test supplies: the front end's rules
// hold whatever the procedures answer.
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/extensions.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "wgl/wgl_layer.h"

namespace gl_queries_test
{

// The cast checks nothing, so F must repeat the entry's exact parameter list and the WINAPI
// convention. A wrong F still compiles and then passes garbage through the stub.
template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

void GenQueries(int32_t n, uint32_t *ids)
{
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenQueries)(n, ids);
}
void DeleteQueries(int32_t n, const uint32_t *ids)
{
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteQueries)(n, ids);
}
uint8_t IsQuery(uint32_t id)
{
    return Stub<uint8_t(WINAPI *)(uint32_t)>(kGlSlotIsQuery)(id);
}
void BeginQuery(uint32_t target, uint32_t id)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBeginQuery)(target, id);
}
void EndQuery(uint32_t target)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotEndQuery)(target);
}
// The -7 marks "nothing was stored": an entry that refuses without writing returns -7 here, which
// cannot be confused with a stored 0.
int32_t GetQuery(uint32_t target, uint32_t pname)
{
    int32_t v = -7;
    Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t *)>(kGlSlotGetQueryiv)(target, pname, &v);
    return v;
}
// The slot parameter lets one helper drive both the unsigned and the signed 32-bit form. Both are
// read through int32_t, which has the same width, so the callers can compare them alike.
int32_t GetObject32(uint32_t id, uint32_t pname, uint32_t slot = kGlSlotGetQueryObjectuiv)
{
    int32_t v = -7;
    Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t *)>(slot)(id, pname, &v);
    return v;
}
// The sentinel has bits set above the low 32, so a form that overwrites only half of the value, or
// clears it on an error, shows up in the comparison.
uint64_t GetObject64(uint32_t id, uint32_t pname, uint32_t slot = kGlSlotGetQueryObjectui64vEXT)
{
    uint64_t v = 0xDEADBEEFCAFEull;
    Stub<void(WINAPI *)(uint32_t, uint32_t, uint64_t *)>(slot)(id, pname, &v);
    return v;
}
void BeginConditional(uint32_t id, uint32_t mode)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBeginConditionalRender)(id, mode);
}
void EndConditional()
{
    Stub<void(WINAPI *)()>(kGlSlotEndConditionalRender)();
}

// The test's back end: it counts the calls; a poll for availability answers
// "not yet" once, a wait completes the result.
struct FakeBackEnd {
    std::vector<uint32_t> calls; // slot numbers in order
    // Counts over the whole test, not per query: only the first availability poll of a test is
    // answered "not yet".
    uint32_t polls = 0;
    // Addresses kept for counting only. The front end may have released the objects since, so they
    // must not be dereferenced.
    std::vector<void *> freed;
};
// The back-end procedures are plain functions with no parameter for the test's own data, so they
// find the record through this pointer. It must be set before any of them can run and stay set
// until the context is closed.
FakeBackEnd *g_back = nullptr;

// Returns 0 so that a procedure with nothing to answer can return this call directly.
uintptr_t Record(__GlContext *, uint32_t slot)
{
    g_back->calls.push_back(slot);
    return 0;
}
uintptr_t HwBegin(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    return Record(gc, 121);
}
uintptr_t HwEnd(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    return Record(gc, 122);
}
// The answer travels through the query object and not through the return value: the procedure sets
// available and result, and the front end reads them there. Each call is recorded, whichever pname
// asks, so a test can tell a fresh question from a cached answer.
uintptr_t HwResult(__GlContext *gc, uintptr_t pname, uintptr_t query, uintptr_t)
{
    Record(gc, 123);
    auto *q = reinterpret_cast<__GlQueryObject *>(query);
    if (pname == gl::GL_QUERY_RESULT_AVAILABLE) {
        // The first poll raises polls from 0 to 1 and leaves available alone; the second makes it
        // 2 and completes the query. No result is written on this path.
        if (++g_back->polls > 1)
            q->available = 1;
    } else {
        // The 64-bit forms must return all of it, the 32-bit forms only the low half, 7.
        q->result = 0x100000007ull; // wider than 32 bits
        q->available = 1;
    }
    return 0;
}
// Keeps the object's address as well as the call, so a test can count the objects released and not
// just the names deleted.
uintptr_t HwFree(__GlContext *gc, uintptr_t query, uintptr_t, uintptr_t)
{
    g_back->freed.push_back(reinterpret_cast<void *>(query));
    return Record(gc, 124);
}
uintptr_t HwBeginCond(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    return Record(gc, 125);
}
uintptr_t HwEndCond(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    return Record(gc, 126);
}

// Puts the six fake procedures into a live context's table, so the tests run the real entry stubs
// and front end down to the fake. The test framework builds a new fixture for each test, so back_
// starts empty every time.
class GlQueries : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("QueriesGlWindow");
        // A fatal failure inside OpenWindowContext only returns from that helper, so it has to be
        // checked here before gc_ is used.
        if (HasFatalFailure())
            return;
        g_back = &back_;
        // The order is the slot order: entry i lands in slot 121 + i, and each procedure records
        // that same number. HwResult, at index 2, sits in slot 123 and records 123. Reordering
        // this list without the recorded numbers breaks the expected call lists.
        __GlHwProc procs[6] = {HwBegin, HwEnd, HwResult, HwFree, HwBeginCond, HwEndCond};
        for (uint32_t i = 0; i < 6; ++i) {
            saved_[i] = gc_->hwProcs.slot[121 + i];
            gc_->hwProcs.slot[121 + i] = procs[i];
        }
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that failed, when there may be no context.
        if (gc_) {
            // Nothing may stay active into the release.
            gc_->queries = {};
        }
        // The context is closed before g_back is cleared, because the fake procedures are still in
        // its table and would go through a null pointer if the release called one.
        CloseWindowContext();
        g_back = nullptr;
        GlDriverTest::TearDown();
    }
    // Reads and clears the context's field directly. Clearing matters because the first error
    // sticks: without it the next check would see the old one.
    uint32_t TakeError()
    {
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
    FakeBackEnd back_;
    __GlHwProc saved_[6] = {};
};

TEST_F(GlQueries, ObjectsComeAtTheFirstBeginAndNamesAreTakenIntoUse)
{
    using namespace gl;
    uint32_t ids[2] = {};
    GenQueries(2, ids);
    ASSERT_EQ(TakeError(), 0u);
    ASSERT_NE(ids[0], 0u);
    EXPECT_EQ(IsQuery(ids[0]), 0) << "a generated name is no object yet";
    BeginQuery(GL_SAMPLES_PASSED, ids[0]);
    EXPECT_EQ(IsQuery(ids[0]), 1);
    EXPECT_EQ(GetQuery(GL_SAMPLES_PASSED, GL_CURRENT_QUERY), int32_t(ids[0]));
    EndQuery(GL_SAMPLES_PASSED);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(IsQuery(ids[0]), 1);
    EXPECT_EQ(GetQuery(GL_SAMPLES_PASSED, GL_CURRENT_QUERY), 0);
    // The exact list also proves that the IsQuery and GetQuery calls above were answered without
    // the back end.
    EXPECT_EQ(back_.calls, (std::vector<uint32_t>{121, 122}));

    // A name never generated is taken into use by its first begin.
    BeginQuery(GL_SAMPLES_PASSED, 5);
    EndQuery(GL_SAMPLES_PASSED);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(IsQuery(5), 1);
    uint32_t more[8] = {};
    GenQueries(8, more);
    for (uint32_t id : more)
        EXPECT_NE(id, 5u) << "glGenQueries skips a name in use";

    EXPECT_EQ(GetQuery(GL_SAMPLES_PASSED, GL_QUERY_COUNTER_BITS), int32_t(gc_->limits.queryCounterBits));
    // ids[1] was generated but never begun, so it has no object. Two names go, yet the back end is
    // asked to free one object.
    DeleteQueries(2, ids);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(IsQuery(ids[0]), 0);
    EXPECT_EQ(back_.freed.size(), 1u) << "the back end frees the one object";
}

TEST_F(GlQueries, ResultsPollOnceWaitForTheValueAndFailWithTheirForms)
{
    using namespace gl;
    // Name 3 is used without being generated, and stays active for the four refused reads below.
    // The error is taken after each read, so every form has to raise its own.
    BeginQuery(GL_SAMPLES_PASSED, 3);
    // Still active: the 32-bit forms store 0, the 64-bit forms leave params.
    EXPECT_EQ(GetObject32(3, GL_QUERY_RESULT), 0);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
    EXPECT_EQ(GetObject32(3, GL_QUERY_RESULT, kGlSlotGetQueryObjectiv), 0);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
    EXPECT_EQ(GetObject64(3, GL_QUERY_RESULT), 0xDEADBEEFCAFEull);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
    EXPECT_EQ(GetObject64(3, GL_QUERY_RESULT, kGlSlotGetQueryObjecti64vEXT), 0xDEADBEEFCAFEull);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
    EndQuery(GL_SAMPLES_PASSED);
    // Drops the begin and end, so the sizes below count result calls only.
    back_.calls.clear();

    EXPECT_EQ(GetObject32(3, GL_QUERY_RESULT_AVAILABLE), 0) << "one poll, not ready";
    EXPECT_EQ(back_.calls.size(), 1u) << "GL_QUERY_RESULT_AVAILABLE never waits";
    // This is the second call to the back end. It stores 0x100000007 in the object, and the 32-bit
    // form returns its low half.
    EXPECT_EQ(GetObject32(3, GL_QUERY_RESULT), 7) << "the low 32 bits";
    EXPECT_EQ(GetObject64(3, GL_QUERY_RESULT), 0x100000007ull);
    // The value 1 alone would not prove that the result was cached, since a second poll would also
    // answer 1. The call count on the next line does.
    EXPECT_EQ(GetObject32(3, GL_QUERY_RESULT_AVAILABLE), 1);
    EXPECT_EQ(back_.calls.size(), 2u) << "a result in hand asks the back end no more";
    EXPECT_EQ(TakeError(), 0u);

    // An unknown pname follows the same pattern as an active query: the 32-bit form stores 0, the
    // 64-bit form leaves the caller's value alone.
    EXPECT_EQ(GetObject32(3, 0x1234), 0);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));
    EXPECT_EQ(GetObject64(3, 0x1234), 0xDEADBEEFCAFEull);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));
    EXPECT_EQ(GetObject32(77, GL_QUERY_RESULT), 0) << "no object";
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
}

// The rules, one case a row: a sequence of calls and the error of its last.
TEST_F(GlQueries, TheRulesHoldInTheirOrder)
{
    using namespace gl;
    // The steps are lambdas without captures, which convert to plain function pointers. They can
    // therefore reach only the free helpers and the constants, not the fixture, and the loop below
    // does the checking.
    struct Case {
        const char *name;
        void (*calls)();
        uint32_t error;
    };
    const Case cases[] = {
        {"double begin", [] { BeginQuery(GL_SAMPLES_PASSED, 1), BeginQuery(GL_SAMPLES_PASSED, 2); },
         gl::GL_INVALID_OPERATION},
        {"active name under another target",
         [] { BeginQuery(GL_SAMPLES_PASSED, 1), BeginQuery(GL_TIME_ELAPSED, 1); }, gl::GL_INVALID_OPERATION},
        {"name 0", [] { BeginQuery(GL_SAMPLES_PASSED, 0); }, gl::GL_INVALID_OPERATION},
        {"end with nothing active", [] { EndQuery(GL_SAMPLES_PASSED); }, gl::GL_INVALID_OPERATION},
        {"unknown target", [] { BeginQuery(0x1234, 1); }, gl::GL_INVALID_ENUM},
        {"glGetQueryiv of primitives generated", [] { GetQuery(GL_PRIMITIVES_GENERATED, GL_CURRENT_QUERY); },
         gl::GL_INVALID_ENUM},
        {"glGetQueryiv of another pname", [] { GetQuery(GL_SAMPLES_PASSED, GL_QUERY_RESULT); },
         gl::GL_INVALID_ENUM},
        {"gen while samples are counted",
         [] {
             // An active samples query blocks name generation, while the next row shows that a
             // primitives-generated query does not.
             BeginQuery(GL_SAMPLES_PASSED, 1);
             uint32_t id;
             GenQueries(1, &id);
         },
         gl::GL_INVALID_OPERATION},
        {"gen while primitives are counted",
         [] {
             BeginQuery(GL_PRIMITIVES_GENERATED, 1);
             uint32_t id;
             GenQueries(1, &id);
         },
         0},
        {"delete while primitives are counted",
         [] {
             // The same active target that allows generation refuses deletion.
             BeginQuery(GL_PRIMITIVES_GENERATED, 1);
             // Name 9 is neither active nor ever begun, so the refusal comes from the active query
             // and not from the name being deleted.
             const uint32_t id = 9;
             DeleteQueries(1, &id);
         },
         gl::GL_INVALID_OPERATION},
        {"negative count",
         [] {
             uint32_t id;
             GenQueries(-1, &id);
         },
         gl::GL_INVALID_VALUE},
        {"conditional render on a time-elapsed query",
         [] {
             // The query is ended first, so only its target can be the reason. The row needs
             // GL_EXT_timer_query to be offered: otherwise the begin would record GL_INVALID_ENUM
             // first, and that error would stick.
             BeginQuery(GL_TIME_ELAPSED, 4), EndQuery(GL_TIME_ELAPSED), BeginConditional(4, GL_QUERY_WAIT);
         },
         gl::GL_INVALID_OPERATION},
        {"conditional render on a never-begun name",
         [] {
             // A generated name has no object until its first begin, which gives GL_INVALID_VALUE
             // here. An existing object of the wrong kind, or one still active, gives
             // GL_INVALID_OPERATION.
             uint32_t id;
             GenQueries(1, &id), BeginConditional(id, GL_QUERY_WAIT);
         },
         gl::GL_INVALID_VALUE},
        {"conditional render with a bad mode",
         [] { BeginQuery(GL_SAMPLES_PASSED, 4), EndQuery(GL_SAMPLES_PASSED), BeginConditional(4, 0x8E17); },
         gl::GL_INVALID_ENUM},
        {"conditional render on the active query",
         [] { BeginQuery(GL_SAMPLES_PASSED, 4), BeginConditional(4, GL_QUERY_WAIT); },
         gl::GL_INVALID_OPERATION},
        {"conditional render twice",
         [] {
             BeginQuery(GL_SAMPLES_PASSED, 4), EndQuery(GL_SAMPLES_PASSED),
                 BeginConditional(4, GL_QUERY_NO_WAIT);
             BeginConditional(4, GL_QUERY_NO_WAIT);
         },
         gl::GL_INVALID_OPERATION},
        {"begin on the conditional-render query",
         [] {
             // The query has been ended, so it is refused only because conditional rendering still
             // holds it.
             BeginQuery(GL_SAMPLES_PASSED, 4), EndQuery(GL_SAMPLES_PASSED),
                 BeginConditional(4, GL_QUERY_NO_WAIT);
             BeginQuery(GL_SAMPLES_PASSED, 4);
         },
         gl::GL_INVALID_OPERATION},
        {"delete while rendering conditionally",
         [] {
             BeginQuery(GL_SAMPLES_PASSED, 4), EndQuery(GL_SAMPLES_PASSED),
                 BeginConditional(4, GL_QUERY_NO_WAIT);
             const uint32_t id = 4;
             DeleteQueries(1, &id);
         },
         gl::GL_INVALID_OPERATION},
        {"end conditional render while inactive", [] { EndConditional(); }, gl::GL_INVALID_OPERATION},
        {"conditional render begun and ended",
         [] {
             BeginQuery(GL_SAMPLES_PASSED, 4), EndQuery(GL_SAMPLES_PASSED),
                 BeginConditional(4, GL_QUERY_WAIT);
             EndConditional();
         },
         0},
    };
    for (const Case &c : cases) {
        // The rows reuse names 1 and 4 and many leave a query or conditional rendering active, so
        // each must start from empty state or the previous row would decide its error.
        gc_->queries = {};
        gc_->error = 0;
        // Every step but the last must succeed: errors are sticky, so the
        // recorded one is the first.
        c.calls();
        EXPECT_EQ(TakeError(), c.error) << c.name;
    }
    gc_->queries = {};
    // Inside glBegin/glEnd every entry refuses.
    gc_->beginState = kGlInBegin;
    BeginQuery(GL_SAMPLES_PASSED, 11);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
    // The return value alone says little, since 0 is also the answer for an unknown name; the
    // error on the next line shows the refusal.
    EXPECT_EQ(IsQuery(4), 0);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
    gc_->beginState = kGlIdle;
    // The refused begin of name 11 must leave nothing active.
    EXPECT_EQ(gc_->queries.active[0], nullptr);
}

TEST_F(GlQueries, TimerQueriesNeedTheirExtension)
{
    using namespace gl;
    const uint32_t row = __glExtensionRowOf("GL_EXT_timer_query");
    // The offered flag is set without naming a context, so a change could outlast this test. The
    // old value is kept and put back at the end.
    const bool offered = __glExtensionOffered(row);
    __glSetExtensionOffered(row, true);
    BeginQuery(GL_TIME_ELAPSED, 6);
    EndQuery(GL_TIME_ELAPSED);
    EXPECT_EQ(TakeError(), 0u);
    __glSetExtensionOffered(row, false);
    // With the extension withdrawn the target counts as unknown, so begin and glGetQueryiv both
    // give GL_INVALID_ENUM. Name 6 was ended before the switch, so no active query can interfere.
    BeginQuery(GL_TIME_ELAPSED, 7);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_ENUM));
    GetQuery(GL_TIME_ELAPSED, GL_QUERY_COUNTER_BITS);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_ENUM));
    __glSetExtensionOffered(row, offered);
}

// ---- Performance counters --------------------------------------------------------------

struct FakeCounters {
    std::vector<uint32_t> calls;
    uint32_t records[16][4];
};
FakeCounters *g_counters = nullptr;

uintptr_t CRecord(uint32_t slot)
{
    g_counters->calls.push_back(slot);
    return 0;
}
// Must match the number of rows in records: it is the bound the front end has to apply before it
// asks for a description.
uintptr_t HwNumCounters(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    return 16;
}
// Indexes without a check, so the front end must refuse index 16 before it gets here.
uintptr_t HwCounterInfo(__GlContext *, uintptr_t index, uintptr_t, uintptr_t)
{
    return reinterpret_cast<uintptr_t>(g_counters->records[index]);
}
uintptr_t HwSelect(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    return CRecord(197);
}
uintptr_t HwBeginCounter(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    return CRecord(198);
}
uintptr_t HwEndCounter(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
{
    return CRecord(199);
}
// Delivers through the object: destination is where the caller's pointer was put for this call,
// and the value depends on the selector, so selector 3 gives 0x55 + 3 = 0x58.
uintptr_t HwGetCounter(__GlContext *, uintptr_t object, uintptr_t, uintptr_t)
{
    auto *c = reinterpret_cast<__GlCounterObject *>(object);
    *static_cast<uint32_t *>(c->destination) = 0x55 + c->select;
    c->available = 1;
    return CRecord(200);
}
// Here params is the caller's own pointer, passed as an integer. The value follows the pname, so
// pname 33 gives 330.
uintptr_t HwCounterValue(__GlContext *, uintptr_t pname, uintptr_t params, uintptr_t)
{
    *reinterpret_cast<uint32_t *>(params) = uint32_t(pname) * 10;
    return CRecord(201);
}

int32_t GetNumOfCounters()
{
    return Stub<int32_t(WINAPI *)()>(kGlSlotGetNumOfCounters)();
}
const void *GetCounterInfo(uint32_t index)
{
    return Stub<const void *(WINAPI *)(uint32_t)>(kGlSlotGetCounterInfo)(index);
}
void GenCounters(int32_t n, uint32_t *ids)
{
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenCounters)(n, ids);
}
void DeleteCounters(int32_t n, const uint32_t *ids)
{
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteCounters)(n, ids);
}
void BeginCounter(uint32_t counter, uint32_t id, uint32_t param)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t, uint32_t)>(kGlSlotBeginCounter)(counter, id, param);
}
void EndCounter(uint32_t counter)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotEndCounter)(counter);
}
void GetCounter(uint32_t id, uint32_t pname, void *params)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t, void *)>(kGlSlotGetCounter)(id, pname, params);
}

// Works as the query fixture does, with the counter procedures in slots 194 to 201.
class GlCounters : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("CountersGlWindow");
        if (HasFatalFailure())
            return;
        g_counters = &fake_;
        // The null at index 2 holds the place of slot 196, so that HwSelect at index 3 lands in
        // slot 197, the number it records. Removing it would shift every later procedure by one
        // slot.
        const __GlHwProc procs[8] = {HwNumCounters,  HwCounterInfo, nullptr,      HwSelect,
                                     HwBeginCounter, HwEndCounter,  HwGetCounter, HwCounterValue};
        for (uint32_t i = 0; i < 8; ++i)
            gc_->hwProcs.slot[194 + i] = procs[i];
    }
    void TearDown() override
    {
        // Closed while g_counters is still set, since the release may call the fake procedures.
        CloseWindowContext();
        g_counters = nullptr;
        GlDriverTest::TearDown();
    }
    uint32_t TakeError()
    {
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
    FakeCounters fake_ = {};
};

TEST_F(GlCounters, DescriptionsAndTheirBounds)
{
    EXPECT_EQ(GetNumOfCounters(), 16);
    EXPECT_EQ(GetCounterInfo(3), fake_.records[3]);
    // 15 is the last index that a count of 16 allows; 16 below is the first one refused.
    EXPECT_EQ(GetCounterInfo(15), fake_.records[15]);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(GetCounterInfo(16), nullptr);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));
    gc_->beginState = kGlInBegin;
    // Inside glBegin/glEnd the count is -1, so a caller can tell a refusal from a driver with no
    // counters.
    EXPECT_EQ(GetNumOfCounters(), -1);
    EXPECT_EQ(GetCounterInfo(0), nullptr);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
    gc_->beginState = kGlIdle;
}

TEST_F(GlCounters, BeginEndAndResultsFollowTheRules)
{
    using namespace gl;
    // The first argument packs two values: the low 16 bits are the counter's number and the high
    // 16 its selector. 0x00030001 is number 1 with selector 3, hence entry 1 and select 3 below.
    BeginCounter(0x00030001, 7, 9);
    ASSERT_EQ(TakeError(), 0u);
    // Kept for the check of destination further down. It stays valid because name 7 is not deleted
    // in this test.
    const __GlCounterObject *c = gc_->activeCounters[1];
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->name, 7u);
    EXPECT_EQ(c->select, 3u);
    EXPECT_EQ(c->param, 9u);
    EXPECT_EQ(c->pipelineKind, 0);
    uint32_t v = 0xABCD;
    // The refused read must also leave v untouched.
    GetCounter(7, GL_QUERY_RESULT, &v);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION)) << "still active";
    EXPECT_EQ(v, 0xABCDu);

    // Counter 1 is still active under name 7 for all of these rows. In the last one 0x0002001E is
    // number 30 with selector 2, which shows that the range is checked on the low half alone.
    const struct {
        const char *name;
        uint32_t counter, id;
        uint32_t error;
    } refused[] = {
        {"number already active", 1, 8, gl::GL_INVALID_OPERATION},
        {"id active on another number", 2, 7, gl::GL_INVALID_OPERATION},
        {"number 30", 30, 11, gl::GL_INVALID_VALUE},
        {"number 0xFFFF", 0xFFFF, 12, gl::GL_INVALID_VALUE},
        {"number 30 with a selector", 0x0002001E, 13, gl::GL_INVALID_VALUE},
    };
    for (const auto &r : refused) {
        // Comparing the whole call list shows that a refusal happens before any recording
        // procedure is reached.
        const std::vector<uint32_t> before = fake_.calls;
        BeginCounter(r.counter, r.id, 0);
        EXPECT_EQ(TakeError(), r.error) << r.name;
        EXPECT_EQ(fake_.calls, before) << r.name;
    }
    // No refused begin may have filled an entry, and the one active counter must have survived
    // them all.
    for (uint32_t k = 0; k < kGlActiveCounters; ++k)
        EXPECT_EQ(gc_->activeCounters[k] != nullptr, k == 1) << k;
    EndCounter(30);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));
    EndCounter(0xFFFF);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));

    EndCounter(1);
    EXPECT_EQ(TakeError(), 0u);
    EndCounter(1);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));

    // Counters do not accept the availability pname that queries do.
    GetCounter(7, GL_QUERY_RESULT_AVAILABLE, &v);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));
    // The read that delivers: HwGetCounter writes 0x55 + 3 = 0x58 into v.
    GetCounter(7, GL_QUERY_RESULT, &v);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(v, 0x58u);
    EXPECT_EQ(c->destination, nullptr) << "no pointer of the application is kept";
    uint32_t w = 0x1234;
    GetCounter(7, GL_QUERY_RESULT, &w);
    EXPECT_EQ(w, 0x1234u) << "a delivered result is not written again";
    GetCounter(99, GL_QUERY_RESULT, &w);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));

    // A name never generated is taken into use; numbers of 16 or more are the
    // second pool's.
    BeginCounter(20, 40, 0);
    ASSERT_NE(gc_->activeCounters[20], nullptr);
    // Number 1 gave kind 0 above, and number 20 gives kind 1.
    EXPECT_EQ(gc_->activeCounters[20]->pipelineKind, 1);
    EndCounter(20);
    uint32_t ids[6] = {};
    GenCounters(6, ids);
    for (uint32_t id : ids)
        EXPECT_NE(id, 40u);
    GenCounters(-1, ids);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));
    // A positive count with no array is refused like a negative count.
    DeleteCounters(1, nullptr);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));
}

// Name 0 is no counter object: the pname alone selects a value of the driver. The error is checked
// once at the end, which covers every call because the first error would stick.
TEST_F(GlCounters, DriverValuesAnswerTheirPnamesOnly)
{
    gc_->draw.lastPrimitive = gl::GL_TRIANGLES;
    uint32_t v = 0xEEEE;
    GetCounter(0, 31, &v);
    EXPECT_EQ(v, uint32_t(gl::GL_TRIANGLES));
    GetCounter(0, 33, &v);
    EXPECT_EQ(v, 330u) << "the back end's value";
    // The sentinel is set again because pname 38 is expected to write nothing and to raise no
    // error.
    v = 0xEEEE;
    GetCounter(0, 38, &v);
    EXPECT_EQ(v, 0xEEEEu);
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture)(gl::GL_TEXTURE_2D, 3);
    Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t)>(kGlSlotTexParameteri)(
        gl::GL_TEXTURE_2D, gl::GL_TEXTURE_MAG_FILTER, gl::GL_NEAREST);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(gl::GL_TEXTURE_2D);
    const __GlTextureObject *t = gc_->texture.boundTextures[0][kGlTexKinds];
    GetCounter(0, 36, &v);
    // With no texture object in that entry the expected answer is 0.
    EXPECT_EQ(v, t ? t->params.magFilter : 0u);
    EXPECT_EQ(TakeError(), 0u);
}

TEST_F(GlCounters, DeletingAnActiveCounterEndsItFirst)
{
    BeginCounter(5, 9, 0);
    ASSERT_NE(gc_->activeCounters[5], nullptr);
    // Drops the begin's calls, so the list below holds only what the deletion causes.
    fake_.calls.clear();
    const uint32_t id = 9;
    DeleteCounters(1, &id);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(fake_.calls, (std::vector<uint32_t>{199, 197})) << "ended, then its record released";
    EXPECT_EQ(gc_->activeCounters[5], nullptr);
    // The entry is free again; nothing reaches the freed object.
    BeginCounter(5, 10, 0);
    EndCounter(5);
    EXPECT_EQ(TakeError(), 0u);
}

} // namespace gl_queries_test
