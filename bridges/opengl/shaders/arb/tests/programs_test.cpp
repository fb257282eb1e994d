// ARB vertex and fragment programs through the entry stubs of a current
// context: the entry points' errors and edge cases, loads with their error
// position and string, the counting queries, the profiled replacement
// texts, the state slot table, the constants the writers leave in the
// stage's block against GL state computed here in double, and a triangle
// drawn through the kernel by a vertex and a fragment program against the
// test's own reference under the ARB rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "arbasm/arbasm.h"
#include "context/context.h"
#include "context/gl_enums.h"
#include "context/names.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "hw/shaders/arb_constants.h"
#include "hw/shaders/constants.h"
#include "hw/tests/first_triangles_scene.h"
#include "shaders/arb/programs.h"
#include "shaders/arb/tests/arb_triangle_scene.h"
#include "wgl/wgl_layer.h"

namespace simdxgk
{
// Gives the simulated adapter for a board index. The drawing tests pass it the fixture's index_
// and hand the result to the scene helpers, which draw through it and read the picture back.
SIM_API simhw::Adapter *Hardware(int index);
} // namespace simdxgk

namespace gl_arb_programs_test
{

using gl_first_triangles::Entry;
// The entries take these enums, but the context's own arrays (bound, defaults, env, local,
// envDirty) are indexed by stage: 0 for the vertex target, 1 for the fragment target. Mixing the
// two forms up compiles without complaint, because both are plain integers.
constexpr uint32_t kVp = gl::GL_VERTEX_PROGRAM_ARB, kFp = gl::GL_FRAGMENT_PROGRAM_ARB;
constexpr uint32_t kAscii = gl::GL_PROGRAM_FORMAT_ASCII_ARB;

// Like the helpers below it, this calls the entry stub, so it acts on whichever context is current
// and is recorded instead of executed while a display list is being compiled.
void Bind(uint32_t target, uint32_t name)
{
    Entry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindProgramARB)(target, name);
}
// Sends the byte count and no terminator, so the length that GL_PROGRAM_LENGTH_ARB reports later
// is comparable with text.size(). The format can be overridden to provoke its error.
void String(uint32_t target, const std::string &text, uint32_t format = kAscii)
{
    Entry<void(WINAPI *)(uint32_t, uint32_t, int32_t, const void *)>(kGlSlotProgramStringARB)(
        target, format, int32_t(text.size()), text.data());
}
void Env4f(uint32_t target, uint32_t index, float x, float y, float z, float w)
{
    Entry<void(WINAPI *)(uint32_t, uint32_t, float, float, float, float)>(kGlSlotProgramEnvParameter4fARB)(
        target, index, x, y, z, w);
}
void Local4f(uint32_t target, uint32_t index, float x, float y, float z, float w)
{
    Entry<void(WINAPI *)(uint32_t, uint32_t, float, float, float, float)>(kGlSlotProgramLocalParameter4fARB)(
        target, index, x, y, z, w);
}
// The result starts at -12345, so a query that is refused and writes nothing cannot be mistaken
// for a real answer such as 0 or -1.
int32_t Programiv(uint32_t target, uint32_t pname)
{
    int32_t v = -12345;
    Entry<void(WINAPI *)(uint32_t, uint32_t, int32_t *)>(kGlSlotGetProgramivARB)(target, pname, &v);
    return v;
}
int32_t Integer(uint32_t pname)
{
    int32_t v = -12345;
    Entry<void(WINAPI *)(uint32_t, int32_t *)>(kGlSlotGetIntegerv)(pname, &v);
    return v;
}
// A null answer becomes a visible text, because building a std::string from a null pointer is
// undefined.
std::string ErrorString()
{
    const auto *s = Entry<const uint8_t *(WINAPI *)(uint32_t)>(kGlSlotGetString)(gl::GL_PROGRAM_ERROR_STRING_ARB);
    return s ? reinterpret_cast<const char *>(s) : "(null)";
}
void Cap(uint32_t cap, bool on)
{
    Entry<void(WINAPI *)(uint32_t)>(on ? kGlSlotEnable : kGlSlotDisable)(cap);
}

// These two minimal texts are also the known-good input of the load tests. Their length differs
// from that of the built-in replacement texts, which lets the profile tests tell by length alone
// which text was stored.
const std::string kPassVp = "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND\n";
const std::string kPassFp = "!!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n";

// Opens a window with a current context for each test and looks behind the entries into the
// context's program state. Tests act through the stubs and then compare the fields of gc_ and hw_,
// which stay those of the first context even when a test makes another one current.
class GlArb : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        // The driver has to be up before a window context can be opened on it; TearDown undoes the
        // two in the opposite order.
        GlDriverTest::SetUp();
        OpenWindowContext("ArbProgramsGlWindow");
        // A fatal assertion inside OpenWindowContext returns only from that helper. Without this
        // check the next lines would go on to use gc_ although opening had failed.
        if (HasFatalFailure())
            return;
        // Whatever error opening the context left behind is dropped, so the first TakeError of a
        // test reports only that test's calls.
        gc_->error = 0;
        hw_ = __glHwContextOf(gc_);
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // Reads and clears the context's error field directly, so taking an error makes no GL call of
    // its own. That allows it between a refused glBegin and the vertices that follow it.
    uint32_t TakeError()
    {
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
    __GlArbProgramState &State() { return *gc_->arbPrograms; }
    // Looks the name up in the table that sharing contexts have in common. The tests rely on null
    // for a name whose object was deleted or has not been made yet.
    __GlArbProgram *Object(uint32_t name)
    {
        return static_cast<__GlArbProgram *>(__glNamesLookup(gc_->arbProgramNames, name));
    }
    // The argument is the stage index, 0 or 1, not the target enum.
    __GlArbProgram *Bound(uint32_t t) { return State().bound[t]; }
    // A new named program of the target with the text loaded; its error.
    uint32_t Load(uint32_t target, uint32_t name, const std::string &text)
    {
        // The bind comes first because glProgramStringARB loads into the program bound to the
        // target. The error taken at the end covers both calls, so 0 means that the bind and the
        // load both succeeded.
        Bind(target, name);
        String(target, text);
        return TakeError();
    }

    __GlHwContext *hw_ = nullptr;
};

// ---- Entry points ------------------------------------------------------------------------

struct EntryCase {
    const char *name;
    // Takes the fixture so that a case could use its state; the calls themselves go through the
    // stubs to the current context.
    std::function<void(GlArb &)> call;
    uint32_t error;
};

// Runs each case in table order on one context without resetting anything in between. State left
// by one case is visible to later ones, and the last check of the test depends on it.
TEST_F(GlArb, EntryPointErrorsAndEdgeCases)
{
    const float v4[4] = {1, 2, 3, 4};
    // Range limits are tested in pairs around the edge: 95 passes and 96 fails for vertex locals,
    // 255 and 256 for vertex environment parameters, 23 and 24 for the fragment target's. Each
    // failing case has a single wrong argument, so the expected error can only come from that one.
    const EntryCase cases[] = {
        {"bad target", [](GlArb &) { Env4f(0x1234, 0, 1, 2, 3, 4); }, gl::GL_INVALID_ENUM},
        {"vertex local 95", [](GlArb &) { Local4f(kVp, 95, 1, 2, 3, 4); }, 0},
        {"vertex local 96", [](GlArb &) { Local4f(kVp, 96, 1, 2, 3, 4); }, gl::GL_INVALID_VALUE},
        {"vertex env 255", [](GlArb &) { Env4f(kVp, 255, 1, 2, 3, 4); }, 0},
        {"vertex env 256", [](GlArb &) { Env4f(kVp, 256, 1, 2, 3, 4); }, gl::GL_INVALID_VALUE},
        {"fragment env 23", [](GlArb &) { Env4f(kFp, 23, 1, 2, 3, 4); }, 0},
        {"fragment env 24", [](GlArb &) { Env4f(kFp, 24, 1, 2, 3, 4); }, gl::GL_INVALID_VALUE},
        {"fragment local 24", [](GlArb &) { Local4f(kFp, 24, 1, 2, 3, 4); }, gl::GL_INVALID_VALUE},
        {"get env 24 of fragment",
         [&](GlArb &) {
             float out[4];
             Entry<void(WINAPI *)(uint32_t, uint32_t, float *)>(kGlSlotGetProgramEnvParameterfvARB)(kFp, 24, out);
         },
         gl::GL_INVALID_VALUE},
        {"format", [](GlArb &) { String(kVp, kPassVp, 0x1234); }, gl::GL_INVALID_ENUM},
        {"len 0",
         [](GlArb &) {
             // The pointer is a valid one here, so the zero length alone must cause the refusal.
             Entry<void(WINAPI *)(uint32_t, uint32_t, int32_t, const void *)>(kGlSlotProgramStringARB)(kVp, kAscii,
                                                                                                      0, "x");
         },
         gl::GL_INVALID_VALUE},
        {"null text",
         [](GlArb &) {
             // The length is positive here, so the null pointer alone must cause the refusal.
             Entry<void(WINAPI *)(uint32_t, uint32_t, int32_t, const void *)>(kGlSlotProgramStringARB)(kVp, kAscii,
                                                                                                      4, nullptr);
         },
         gl::GL_INVALID_VALUE},
        {"gen 0",
         [](GlArb &) {
             uint32_t names[1];
             // A count of zero is expected to be an error, not an empty request that succeeds.
             Entry<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenProgramsARB)(0, names);
         },
         gl::GL_INVALID_VALUE},
        {"delete -1",
         [](GlArb &) {
             uint32_t names[1] = {1};
             Entry<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteProgramsARB)(-1, names);
         },
         gl::GL_INVALID_VALUE},
        {"get string pname",
         [](GlArb &) {
             // GL_PROGRAM_LENGTH_ARB is a valid name for the integer query but not for the string
             // query, which makes it a good wrong value: it must be refused by this entry in
             // particular.
             char buffer[8];
             Entry<void(WINAPI *)(uint32_t, uint32_t, void *)>(kGlSlotGetProgramStringARB)(kVp, gl::GL_PROGRAM_LENGTH_ARB,
                                                                                          buffer);
         },
         gl::GL_INVALID_ENUM},
        {"getiv pname", [](GlArb &) { Programiv(kVp, gl::GL_TEXTURE_2D); }, gl::GL_INVALID_ENUM},
        {"the other target",
         [](GlArb &) {
             // The first bind makes 40 a vertex program, so the second must fail because a program
             // keeps the target it was first bound to. The vertex binding stays at 40, which the
             // end of the test checks.
             Bind(kVp, 40);
             Bind(kFp, 40);
         },
         gl::GL_INVALID_OPERATION},
        {"batch with a null array",
         [](GlArb &) {
             // The range 0 to 1 is valid, which leaves the null array as the only reason to
             // refuse.
             Entry<void(WINAPI *)(uint32_t, uint32_t, int32_t, const float *)>(kGlSlotProgramEnvParameters4fvEXT)(
                 kVp, 0, 2, nullptr);
         },
         gl::GL_INVALID_VALUE},
        {"batch count 0",
         [&](GlArb &) {
             Entry<void(WINAPI *)(uint32_t, uint32_t, int32_t, const float *)>(kGlSlotProgramLocalParameters4fvEXT)(
                 kVp, 0, 0, v4);
         },
         gl::GL_INVALID_VALUE},
    };
    for (const EntryCase &c : cases) {
        // Drops any error left over from before, so a case cannot pass or fail on account of its
        // predecessor.
        TakeError();
        c.call(*this);
        EXPECT_EQ(TakeError(), c.error) << c.name;
    }
    // Inside glBegin/glEnd every entry but glIsProgramARB is refused.
    const std::function<void()> inside[] = {
        [] { Env4f(kVp, 0, 1, 2, 3, 4); }, [] { Local4f(kVp, 0, 1, 2, 3, 4); }, [] { Bind(kVp, 3); },
        [] { String(kVp, kPassVp); },     [] { Programiv(kVp, gl::GL_PROGRAM_LENGTH_ARB); },
    };
    for (const auto &call : inside) {
        // Setting the field directly simulates being between glBegin and glEnd without opening a
        // batch that would have to be closed. It goes back to idle before the next call, so each
        // one is judged alone.
        gc_->beginState = kGlInBegin;
        call();
        gc_->beginState = kGlIdle;
        EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
    }
    // 40 is the name that the wrong-target case bound. Had the refused Bind(kVp, 3) taken effect,
    // this would read 3.
    EXPECT_EQ(Bound(0)->name, 40u) << "nothing bound inside glBegin/glEnd";
}

TEST_F(GlArb, TheBatchSettersWriteTheEntriesInRangeAndTheSameValueChangesNothing)
{
    // Forty floats are ten four-component entries, as many as the batch call below asks for.
    std::vector<float> values(40);
    for (size_t i = 0; i < values.size(); i++)
        values[i] = float(i) + 0.5f;
    // Entries 250 to 259 are requested but the vertex target has only 0 to 255. The setter must
    // report the error and still write the six entries that exist.
    Entry<void(WINAPI *)(uint32_t, uint32_t, int32_t, const float *)>(kGlSlotProgramEnvParameters4fvEXT)(
        kVp, 250, 10, values.data());
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_VALUE));
    for (uint32_t i = 250; i < 256; i++)
        EXPECT_EQ(State().env[0][i][0], values[4 * (i - 250)]) << i;
    // Change bits are kept 32 to a word: 250 is 7 * 32 + 26, so entries 250 to 255 are bits 26 to
    // 31 of word 7. Shifted down by 26 they read 0x3F, six ones.
    EXPECT_EQ(State().envDirty[0][7] >> 26, 0x3Fu);
    // The same value again: no change bit, no dirty word, no flush.
    gc_->dirty.word[kGlDirtyPrograms] = 0;
    State().envDirty[0][7] = 0;
    // An open batch is faked so that a flush becomes visible: flushing would move beginState on,
    // while a setter that finds the same value must leave it as it is.
    gc_->beginState = kGlBatchLeftOpen;
    Env4f(kVp, 250, values[0], values[1], values[2], values[3]);
    EXPECT_EQ(gc_->beginState, kGlBatchLeftOpen) << "no flush";
    gc_->beginState = kGlIdle;
    EXPECT_EQ(State().envDirty[0][7], 0u);
    EXPECT_EQ(gc_->dirty.word[kGlDirtyPrograms], 0u);
    // A different value in the same entry must set exactly the one bit, 26 of word 7, plus the
    // stage's bit in the dirty word that leads the validation to look at the change bits.
    Env4f(kVp, 250, 9, 9, 9, 9);
    EXPECT_EQ(State().envDirty[0][7], 1u << 26);
    EXPECT_TRUE(gc_->dirty.word[kGlDirtyPrograms] & kGlProgVertexEnvParams);
    // The double forms convert; the queries widen.
    Entry<void(WINAPI *)(uint32_t, uint32_t, double, double, double, double)>(kGlSlotProgramLocalParameter4dARB)(
        kFp, 3, 0.25, -2, 1e10, 7);
    double d[4] = {};
    Entry<void(WINAPI *)(uint32_t, uint32_t, double *)>(kGlSlotGetProgramLocalParameterdvARB)(kFp, 3, d);
    EXPECT_EQ(d[0], 0.25);
    // Parameters are stored in single precision, so the expected value goes through float as well
    // before it is compared with the widened answer.
    EXPECT_EQ(d[2], double(1e10f));
    EXPECT_EQ(TakeError(), 0u);
}

// Follows a name through its states: generated but without an object, made into an object by its
// first bind, and freed together with the object on deletion.
TEST_F(GlArb, NamesBindingAndDeletion)
{
    uint32_t names[3] = {};
    Entry<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenProgramsARB)(3, names);
    // A batch of generated names is expected to be consecutive.
    EXPECT_EQ(names[1], names[0] + 1);
    using Is = uint8_t(WINAPI *)(uint32_t);
    EXPECT_EQ(Entry<Is>(kGlSlotIsProgramARB)(names[0]), 0) << "generated, never bound";
    EXPECT_EQ(Entry<Is>(kGlSlotIsProgramARB)(0), 0);
    // A name never generated is made by its bind.
    Bind(kVp, 77);
    ASSERT_NE(Object(77), nullptr);
    EXPECT_EQ(Entry<Is>(kGlSlotIsProgramARB)(77), 1);
    EXPECT_EQ(Programiv(kVp, gl::GL_PROGRAM_BINDING_ARB), 77);
    // Later code reads the hardware record through the object without a load having taken place,
    // so the record has to exist from the bind on.
    EXPECT_NE(Object(77)->hw, nullptr) << "the bind made the hardware record";
    // A program without text answers one zero byte.
    char text[4] = {'x', 'x', 'x', 'x'};
    // The buffer is filled with x beforehand, so the second check shows that the query wrote one
    // byte and no more.
    Entry<void(WINAPI *)(uint32_t, uint32_t, void *)>(kGlSlotGetProgramStringARB)(kVp, gl::GL_PROGRAM_STRING_ARB, text);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[1], 'x');
    // Deleting the bound program rebinds the default object.
    const uint32_t gone[1] = {77};
    Entry<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteProgramsARB)(1, gone);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(Object(77), nullptr);
    // The binding must not be left pointing at the freed object; it falls back to the context's
    // own default object of that stage, whose name is 0.
    EXPECT_EQ(Bound(0), &State().defaults[0]);
    EXPECT_EQ(Programiv(kVp, gl::GL_PROGRAM_BINDING_ARB), 0);
    // The name must be released too, not just the object, so that it can be given out again.
    EXPECT_FALSE(__glNamesIsUsed(gc_->arbProgramNames, 77));
}

// Bound in one context and deleted in another that shares its names; the
// locals the other context changed are picked up by a rebind.
TEST_F(GlArb, SharedProgramsLiveUntilTheirLastUnbindAndCarryTheirLocals)
{
    HGLRC second = wglCreateContext(dc_);
    ASSERT_NE(second, nullptr);
    // Sharing is set up before the second context has made any program, and the pointer comparison
    // below confirms that both contexts now use one name table.
    ASSERT_TRUE(wglShareLists(rc_, second));
    // The lookup takes the low 32 bits of the handle.
    __WglContext *other = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(second)));
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->gc->arbProgramNames, gc_->arbProgramNames);
    Bind(kVp, 5);
    // From here on the same helpers act on the second context, because the stubs follow the
    // current one. State() and Object() still read through gc_, the first context.
    ASSERT_TRUE(wglMakeCurrent(dc_, second));
    Bind(kVp, 5);
    Local4f(kVp, 7, 1, 2, 3, 4);
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    // Each context works on its own copy of the bound program's locals. The change made in the
    // other context must not appear here before this context binds the program again.
    EXPECT_NE(State().local[0][7][1], 2.0f) << "not taken yet";
    // This binds the name that is already bound. The bind must not be skipped as redundant: the
    // object's localSerial has moved on, and the rebind is where the copy is brought up to date.
    Bind(kVp, 5);
    EXPECT_EQ(State().local[0][7][1], 2.0f) << "the rebind took the changed locals";
    EXPECT_EQ(State().localSerial[0], Object(5)->localSerial);
    // Deleted here while the other context binds it: it stays.
    const uint32_t gone[1] = {5};
    // The deleting context drops its own binding at once and goes back to the default object. The
    // object survives because the second context still has it bound, and is only marked for
    // deletion.
    Entry<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteProgramsARB)(1, gone);
    ASSERT_NE(Object(5), nullptr);
    EXPECT_EQ(Object(5)->flags & kGlArbDeletePending, kGlArbDeletePending);
    EXPECT_EQ(Bound(0), &State().defaults[0]);
    ASSERT_TRUE(wglMakeCurrent(dc_, second));
    // Unbinding in the second context removes the last binding, which completes the pending
    // deletion and frees the name.
    Bind(kVp, 0);
    EXPECT_EQ(Object(5), nullptr) << "gone with its last unbind";
    EXPECT_FALSE(__glNamesIsUsed(gc_->arbProgramNames, 5));
    // The first context is made current before the second is deleted, so the deleted one is not in
    // use, and the fixture's TearDown finds its own context current.
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    wglDeleteContext(second);
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
}

// Display lists record the binds and parameters; their replay reaches the
// entries.
TEST_F(GlArb, ListsReplayBindsAndParametersThroughTheEntries)
{
    const uint32_t list = 5;
    // GL_COMPILE records without executing, so until the list is called none of the commands below
    // may have an effect on the context.
    Entry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotNewList)(list, gl::GL_COMPILE);
    Bind(kFp, 9);
    Env4f(kFp, 2, 0.5f, 0.25f, 0.125f, 1);
    Local4f(kFp, 3, 1, 2, 3, 4);
    // Eight floats make two entries, which land in vertex environment parameters 100 and 101.
    const float batch[8] = {5, 6, 7, 8, 9, 10, 11, 12};
    Entry<void(WINAPI *)(uint32_t, uint32_t, int32_t, const float *)>(kGlSlotProgramEnvParameters4fvEXT)(kVp, 100, 2,
                                                                                                        batch);
    Entry<void(WINAPI *)()>(kGlSlotEndList)();
    EXPECT_EQ(TakeError(), 0u);
    // The recorded bind must not have made the object either; compiling a list leaves the name
    // table alone.
    EXPECT_EQ(Object(9), nullptr) << "compiled, not executed";
    EXPECT_EQ(State().env[1][2][0], 0.0f);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotCallList)(list);
    EXPECT_EQ(TakeError(), 0u);
    ASSERT_NE(Object(9), nullptr);
    EXPECT_EQ(Bound(1), Object(9));
    EXPECT_EQ(State().env[1][2][1], 0.25f);
    // The local parameter was recorded after the bind, and the replay keeps that order, so the
    // value belongs to program 9 and not to whatever was bound before the call.
    EXPECT_EQ(Object(9)->local[3][2], 3.0f) << "the bound program's local";
    // Checks the last float of the batch, component 3 of the second entry, which shows that the
    // whole array was replayed and not only its first entry.
    EXPECT_EQ(State().env[0][101][3], 12.0f);
}

// A binding the slot table does not hold maps nothing and says so (the load
// then fails with the unsupported-feature message).
TEST_F(GlArb, ABindingTheTableCannotHoldIsRefused)
{
    // The mapping needs no loaded program: an empty record with all slots unbound (0xFFFFFFFF) is
    // enough. The record is not reset between cases, which is fine because the accepted cases use
    // different slots.
    __GlHwArbProgram r = {};
    std::memset(r.stateSlots, 0xFF, sizeof r.stateSlots);
    const struct {
        // The state code packs the group into its low four bits, then the item, a property and a
        // modifier, eight bits further up each time. A selector has 1 in its low byte and the
        // index in the next one, so 1 | 2 << 8 is index 2. For light[2].attenuation the slot is
        // 522 + 2 * 7 + 4 = 540, with seven slots to a light.
        uint32_t stateCode, selector0, selector1;
        bool mapped;
        uint32_t slot;
    } cases[] = {
        {2u | 8u << 4 | 11u << 12, 1u | 2u << 8, 0, true, 540},        // light[2].attenuation
        {2u | 8u << 4 | 11u << 12, 1u | 8u << 8, 0, false, 0},         // light[8]
        {2u | 14u << 4 | 22u << 12 | 12u << 20, 0, 1u | 15u << 8, true, 1184 + 16 * 15 + 8}, // program[15] transpose
        {2u | 14u << 4 | 22u << 12 | 12u << 20, 0, 1u | 16u << 8, false, 0}, // program[16]
        {2u | 99u << 4, 0, 0, false, 0},                                 // no such item
        {2u | 7u << 4 | 8u << 12 | 9u << 20, 0, 0, false, 0},            // material with no such property
        {2u | 16u << 4 | 25u << 12, 1u | 7u << 8, 0, true, 1511},        // clip[7].plane
        {3u, 0, 0, false, 0},                                            // no such group
    };
    for (const auto &c : cases) {
        __GlArbBinding b = {};
        // An arbitrary register number, recognisable when it turns up in the slot table. With a
        // count of 1 a binding fills a single slot.
        b.reg = 17;
        b.count = 1;
        b.stateCode = c.stateCode;
        b.selectors[0] = c.selector0;
        b.selectors[1] = c.selector1;
        b.selectors[3] = 1u | 0u << 8;
        // Refused cases check only the answer; for accepted ones the register must also stand in
        // the expected slot. The pairs sit on the limits: light 8 and program matrix 16 are the
        // first indices that have no slots.
        EXPECT_EQ(__glHwMapArbBinding(&r, b), c.mapped) << std::hex << c.stateCode;
        if (c.mapped) {
            EXPECT_EQ(r.stateSlots[c.slot], 17u) << std::hex << c.stateCode;
        }
    }
}

// ---- Loads -------------------------------------------------------------------------------

TEST_F(GlArb, LoadsReportTheirErrorPositionAndString)
{
    EXPECT_EQ(Integer(gl::GL_PROGRAM_ERROR_POSITION_ARB), -1) << "before any load";
    ASSERT_EQ(Load(kVp, 1, kPassVp), 0u);
    EXPECT_EQ(Integer(gl::GL_PROGRAM_ERROR_POSITION_ARB), -1);
    EXPECT_EQ(ErrorString(), "");
    EXPECT_EQ(Programiv(kVp, gl::GL_PROGRAM_LENGTH_ARB), int32_t(kPassVp.size()));
    EXPECT_EQ(Programiv(kVp, gl::GL_PROGRAM_FORMAT_ARB), int32_t(kAscii));
    __CilShader *kept = Object(1)->hw->shader;
    ASSERT_NE(kept, nullptr);
    // A failure: the assembler's message, the failing token's byte offset,
    // the text kept and the program invalid.
    const std::string bad = "!!ARBvp1.0\r\nMOV result.position, vertex.position;\r\n  FOO result.color, 1;\nEND\n";
    String(kVp, bad);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
    EXPECT_EQ(Integer(gl::GL_PROGRAM_ERROR_POSITION_ARB), int32_t(bad.find("FOO")));
    EXPECT_NE(ErrorString().find("FOO"), std::string::npos) << ErrorString();
    // After a failed load the program object stays, holding the new text and its length, but it is
    // not valid and the shader of the earlier good load is gone. A draw can therefore not go on
    // with the old shader.
    EXPECT_EQ(Object(1)->status & kGlArbValid, 0u);
    EXPECT_EQ(Programiv(kVp, gl::GL_PROGRAM_LENGTH_ARB), int32_t(bad.size()));
    EXPECT_EQ(Object(1)->hw->shader, nullptr) << "no shader kept";
    // A check failure reports its token too.
    const std::string undefined = "!!ARBvp1.0\nTEMP a;\nMOV result.position, b;\nEND\n";
    String(kVp, undefined);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
    // The search finds the blank before the operand, so one is added to reach the token itself:
    // the blank is byte 39 and b is byte 40.
    EXPECT_EQ(Integer(gl::GL_PROGRAM_ERROR_POSITION_ARB), int32_t(undefined.find(" b;") + 1));
    // The next good load resets them.
    ASSERT_EQ(Load(kVp, 1, kPassVp), 0u);
    EXPECT_EQ(Integer(gl::GL_PROGRAM_ERROR_POSITION_ARB), -1);
    EXPECT_EQ(ErrorString(), "");
    EXPECT_NE(Object(1)->status & kGlArbValid, 0u);
}

// Has the signature of the context's allocateArray callback and fails each request, which makes
// the step after a successful assembly fail.
void *WINAPI ArbRefusedAllocation(__GlContext *, uint32_t, uint32_t)
{
    return nullptr;
}

// A text that assembles but whose shader cannot be made does not load: the
// upload's failure is the load's.
TEST_F(GlArb, AProgramTheCompileRoutineCannotPlaceDoesNotLoad)
{
    // Only the hardware context's callback is exchanged, and only around the bind and the load. It
    // is put back before the checks, since the second load below must be able to allocate.
    const auto allocate = hw_->os.allocateArray;
    hw_->os.allocateArray = ArbRefusedAllocation;
    Bind(kFp, 4);
    String(kFp, kPassFp);
    hw_->os.allocateArray = allocate;
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
    EXPECT_EQ(Object(4)->status & kGlArbValid, 0u);
    // Reading through hw is possible because the bind made the record even with this allocator
    // refused; what the failed load leaves empty is the shader in it.
    EXPECT_EQ(Object(4)->hw->shader, nullptr);
    EXPECT_EQ(__glArbProgramInForce(gc_, 1), nullptr);
    // The same text loads once the shader can be made.
    String(kFp, kPassFp);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_NE(Object(4)->hw->shader, nullptr);
}

// The program is written so that the counts fixed by the text can be checked exactly. Where the
// assembler has some freedom, as in arithmetic instructions, temporaries and parameters, only a
// lower bound is checked.
TEST_F(GlArb, TheCountingQueriesAnswerTheLastAssembly)
{
    const std::string text = "!!ARBfp1.0\n"
                             "TEMP a, b;\n"
                             "PARAM k = program.env[2];\n"
                             "TEX a, fragment.texcoord[0], texture[0], 2D;\n"
                             "MUL b, a, k;\n"
                             "TEX a, b, texture[1], 2D;\n"
                             "MAD result.color, a, fragment.color, {0.5, 0.25, 0, 1};\n"
                             "END\n";
    ASSERT_EQ(Load(kFp, 3, text), 0u) << ErrorString();
    EXPECT_EQ(Programiv(kFp, gl::GL_PROGRAM_TEX_INSTRUCTIONS_ARB), 2);
    EXPECT_GE(Programiv(kFp, gl::GL_PROGRAM_ALU_INSTRUCTIONS_ARB), 2);
    // The total must be the sum of the two kinds whatever their values are, so this holds even if
    // the arithmetic count changes.
    EXPECT_EQ(Programiv(kFp, gl::GL_PROGRAM_INSTRUCTIONS_ARB),
              Programiv(kFp, gl::GL_PROGRAM_TEX_INSTRUCTIONS_ARB) + Programiv(kFp, gl::GL_PROGRAM_ALU_INSTRUCTIONS_ARB));
    // The first fetch uses an interpolated coordinate and belongs to the first phase. The second
    // takes its coordinate from b, computed from the first result, and so starts another: two in
    // all.
    EXPECT_EQ(Programiv(kFp, gl::GL_PROGRAM_TEX_INDIRECTIONS_ARB), 2) << "the second fetch reads a computed value";
    EXPECT_GE(Programiv(kFp, gl::GL_PROGRAM_TEMPORARIES_ARB), 2);
    EXPECT_EQ(Programiv(kFp, gl::GL_PROGRAM_ATTRIBS_ARB), 2) << "texcoord[0] and the colour";
    EXPECT_GE(Programiv(kFp, gl::GL_PROGRAM_PARAMETERS_ARB), 2) << "env[2] and the literal";
    EXPECT_EQ(Programiv(kFp, gl::GL_PROGRAM_NATIVE_INSTRUCTIONS_ARB),
              Programiv(kFp, gl::GL_PROGRAM_INSTRUCTIONS_ARB));
    EXPECT_EQ(Programiv(kFp, gl::GL_PROGRAM_UNDER_NATIVE_LIMITS_ARB), 1);
    // The limits depend on the target: 24 locals for the fragment stage, while the vertex stage
    // allows 256 parameters.
    EXPECT_EQ(Programiv(kFp, gl::GL_MAX_PROGRAM_LOCAL_PARAMETERS_ARB), 24);
    EXPECT_EQ(Programiv(kVp, gl::GL_MAX_PROGRAM_PARAMETERS_ARB), 256);
    EXPECT_EQ(TakeError(), 0u);
    // Too many temporaries: not under the native limits.
    std::string many = "!!ARBvp1.0\n";
    // The temporaries are declared and not used, yet forty of them must make the load fail. The
    // native-limits query must then answer 0 for that failed program instead of repeating an
    // earlier result.
    for (int i = 0; i < 40; i++)
        many += "TEMP t" + std::to_string(i) + ";\n";
    many += "MOV result.position, vertex.position;\nEND\n";
    String(kVp, many);
    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
    EXPECT_EQ(Programiv(kVp, gl::GL_PROGRAM_UNDER_NATIVE_LIMITS_ARB), 0);
}

// Under profiles 128 and 227 the fragment programs named 11 and 20 are
// replaced by the built-in texts; other names are left alone.
class GlArbProfile : public GlArb, public testing::WithParamInterface<uint32_t>
{
  protected:
    void SetUp() override
    {
        // The profile number is set before the base SetUp, because that is where the driver is
        // started and the context opened.
        appId_ = GetParam();
        GlArb::SetUp();
    }
};

TEST_P(GlArbProfile, TheBuiltInTextReplacesItsProgram)
{
    const uint32_t profile = GetParam();
    // Profile 128 replaces the fragment program named 11 and profile 227 the one named 20. The
    // other name is the one the other profile would replace, which shows that name and profile are
    // checked together.
    const uint32_t name = profile == 128 ? 11 : 20, other = profile == 128 ? 20 : 11;
    const std::string expected = __glHwArbBuiltinText(profile == 128 ? 0 : 1);
    // Pins the length of both built-in texts, so an accidental edit of either shows up here.
    EXPECT_EQ(expected.size(), profile == 128 ? 1381u : 1791u);
    // The pass-through text is what the application hands in. The length and string queries below
    // must answer the built-in text, not the one that was passed.
    EXPECT_EQ(Load(kFp, name, kPassFp), 0u) << ErrorString();
    EXPECT_EQ(Programiv(kFp, gl::GL_PROGRAM_LENGTH_ARB), int32_t(expected.size()));
    std::string back(expected.size(), '\0');
    Entry<void(WINAPI *)(uint32_t, uint32_t, void *)>(kGlSlotGetProgramStringARB)(kFp, gl::GL_PROGRAM_STRING_ARB,
                                                                                 back.data());
    EXPECT_EQ(back, expected);
    EXPECT_NE(Object(name)->hw->shader, nullptr) << "the built-in text assembles and compiles";
    // Neither the other profile's name nor an unrelated one may be replaced; their length must be
    // that of the text passed in.
    for (uint32_t n : {other, 12u}) {
        EXPECT_EQ(Load(kFp, n, kPassFp), 0u);
        EXPECT_EQ(Programiv(kFp, gl::GL_PROGRAM_LENGTH_ARB), int32_t(kPassFp.size())) << n;
    }
    // A vertex program of the name is not touched.
    EXPECT_EQ(Load(kVp, name + 100, kPassVp), 0u);
    EXPECT_EQ(Programiv(kVp, gl::GL_PROGRAM_LENGTH_ARB), int32_t(kPassVp.size()));
}
INSTANTIATE_TEST_SUITE_P(Profiles, GlArbProfile, testing::Values(128u, 227u));

TEST_F(GlArb, WithoutAProfileNoTextIsReplaced)
{
    // 11 is a name that is replaced under profile 128, so this load would show a replacement made
    // without looking at the profile.
    EXPECT_EQ(Load(kFp, 11, kPassFp), 0u);
    EXPECT_EQ(Programiv(kFp, gl::GL_PROGRAM_LENGTH_ARB), int32_t(kPassFp.size()));
    // Both built-in texts assemble as written.
    for (uint32_t which : {0u, 1u}) {
        // The names 30 and 31 are not replaced under any tested profile, so what is assembled here
        // is the text exactly as it is passed.
        EXPECT_EQ(Load(kFp, 30 + which, __glHwArbBuiltinText(which)), 0u) << ErrorString();
        EXPECT_NE(Object(30 + which)->hw->shader, nullptr);
    }
}

// ---- The slot table ------------------------------------------------------------------------

TEST_F(GlArb, BindingsFillTheSlotTableAndTheirDependencyBits)
{
    // Uses one binding from each kind of state the table holds: a light, a texture matrix, an
    // environment and a local parameter, and the point attenuation. Each is read by an
    // instruction, so none stands unused in the program.
    const std::string text = "!!ARBvp1.0\n"
                             "PARAM att = state.light[2].attenuation;\n"
                             "PARAM tex[4] = { state.matrix.texture[1].inverse.row[0..3] };\n"
                             "PARAM e = program.env[9];\n"
                             "PARAM l = program.local[4];\n"
                             "PARAM pa = state.point.attenuation;\n"
                             "TEMP t;\n"
                             "MUL t, att, e;\n"
                             "MAD t, t, l, pa;\n"
                             "DP4 result.position.x, tex[0], t;\n"
                             "DP4 result.position.y, tex[1], t;\n"
                             "DP4 result.position.z, tex[2], t;\n"
                             "DP4 result.position.w, tex[3], t;\n"
                             "MOV result.texcoord[1].xyz, t;\n"
                             "END\n";
    ASSERT_EQ(Load(kVp, 2, text), 0u) << ErrorString();
    const __GlHwArbProgram &r = *Object(2)->hw;
    // Only the fact that a slot is bound is checked, as any register below 256; which one the
    // assembler picks is its own choice. The matrix rows are the exception, since they must lie in
    // consecutive registers.
    EXPECT_LT(r.stateSlots[540], 256u) << "light[2].attenuation at 522 + 14 + 4";
    for (uint32_t k = 0; k < 4; k++)
        EXPECT_EQ(r.stateSlots[1060 + k], r.stateSlots[1060] + k) << "consecutive rows";
    EXPECT_LT(r.stateSlots[1060], 256u);
    // Environment parameters occupy the slots from 0 and locals those from 256, so env[9] is slot
    // 9 and local[4] is slot 260.
    EXPECT_LT(r.stateSlots[9], 256u);
    EXPECT_LT(r.stateSlots[256 + 4], 256u);
    EXPECT_LT(r.stateSlots[1513], 256u);
    // A neighbour of a bound slot has to stay unbound: 1512 is the point size, next to the
    // attenuation in 1513, and the program does not read it.
    EXPECT_EQ(r.stateSlots[1512], 0xFFFFFFFFu) << "unbound";
    EXPECT_EQ(r.stateSlots[1024], 0xFFFFFFFFu);
    EXPECT_EQ(r.deps.lightBits[2], 0x2E0u);
    // The count is the highest light index plus one, a bound for loops, so reading light 2 alone
    // gives 3. The mask beside it names the lights actually read, here bit 2 only.
    EXPECT_EQ(r.deps.lightCount, 3u);
    EXPECT_EQ(r.deps.lightsUsed, 1u << 2);
    // Four bits belong to each unit, one for each matrix form. Unit 1 begins at bit 4 and the
    // inverse is the second form, which gives bit 5.
    EXPECT_EQ(r.deps.textureMatrixBits, 0x2u << 4);
    EXPECT_EQ(r.deps.envUsed[0], 1u << 9);
    EXPECT_EQ(r.deps.localUsed[0], 1u << 4);
    EXPECT_EQ(r.deps.fogPointBits, 0x10000000u);
    EXPECT_EQ(r.deps.usesTransformState, 1);
    EXPECT_EQ(r.deps.usesFogDepthPointState, 1);
    // The texture-coordinate sizes: three for set 1, two for the others.
    EXPECT_EQ(Object(2)->texCoordSizes, (0x492492u & ~(7u << 3)) | 3u << 3);
    // The program computes its position from state alone, so no vertex attribute may be marked as
    // read.
    EXPECT_EQ(Object(2)->inputMask, 0u) << "no attribute read";
}

// ---- Constants ---------------------------------------------------------------------------

using Vec = std::array<double, 4>;

// Rows of a column-major matrix, its inverse (double), their transposes.
struct Matrix {
    // Row first, the order in which ARB programs bind matrices. GL's float arrays run column by
    // column, so they have to come in through FromColumns.
    double m[4][4]; // m[row][column]
    // Element (row i, column j) is float 4 * j + i of the GL array. The translation in x, float
    // 12, becomes m[0][3].
    static Matrix FromColumns(const float *s)
    {
        Matrix r;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                r.m[i][j] = s[4 * j + i];
        return r;
    }
    // Computes this * b, so b is applied to a vector first: projection.Times(modelview) is the
    // modelview-projection matrix.
    Matrix Times(const Matrix &b) const
    {
        Matrix r{};
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) {
                r.m[i][j] = 0;
                for (int k = 0; k < 4; k++)
                    r.m[i][j] += m[i][k] * b.m[k][j];
            }
        return r;
    }
    Matrix Transposed() const
    {
        Matrix r;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                r.m[i][j] = m[j][i];
        return r;
    }
    // Gauss-Jordan elimination on the matrix with the identity beside it: once the left half has
    // become the identity, the right half is the inverse. It works in double, apart from the
    // driver's own inversion, and expects an invertible matrix, as all the test matrices are.
    Matrix Inverse() const
    {
        double a[4][8];
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 8; j++)
                a[i][j] = j < 4 ? m[i][j] : (j - 4 == i);
        for (int c = 0; c < 4; c++) {
            // Takes the row with the largest entry of the column as pivot, which avoids dividing
            // by a zero or a small number and keeps the rounding error low.
            int p = c;
            for (int i = c + 1; i < 4; i++)
                if (std::fabs(a[i][c]) > std::fabs(a[p][c]))
                    p = i;
            for (int j = 0; j < 8; j++)
                std::swap(a[c][j], a[p][j]);
            // The pivot is copied first, because the loop overwrites a[c][c] with 1 on its way and
            // the later columns still need the old value.
            const double d = a[c][c];
            for (int j = 0; j < 8; j++)
                a[c][j] /= d;
            for (int i = 0; i < 4; i++)
                if (i != c) {
                    // Copied for the same reason: the loop turns a[i][c] into 0 when it reaches
                    // column c, and the columns after it still have to be reduced by the original
                    // factor.
                    const double f = a[i][c];
                    for (int j = 0; j < 8; j++)
                        a[i][j] -= f * a[c][j];
                }
        }
        Matrix r;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                r.m[i][j] = a[i][4 + j];
        return r;
    }
    Vec Row(int r) const { return {m[r][0], m[r][1], m[r][2], m[r][3]}; }
};

// An affine matrix without symmetry, so a transposed or swapped element gives a different number
// and cannot pass unnoticed.
const float kModelview[16] = {0.8f, 0.1f, -0.2f, 0, -0.15f, 0.9f, 0.05f, 0, 0.2f, -0.1f, 0.7f, 0, 0.3f, -0.2f, 0.1f, 1};
// Its bottom row is (0, 0, -1, 0.2), so w depends on z. The inverses of this matrix and of the
// product therefore need the general 4 x 4 method; a shortcut for affine matrices would give wrong
// rows.
const float kProjection[16] = {1.2f, 0, 0, 0, 0, 0.9f, 0, 0, 0.1f, 0.05f, -1.1f, -1, 0, 0, -0.4f, 0.2f};

// Tests load a program that reads chosen state, run a constant pass, and look up through the
// program's slot table which register a value went to. ExpectSlot then compares that register with
// a value computed in double. LoadReading must come first, since it sets record_ and target_, on
// which the other helpers work.
class GlArbConstants : public GlArb
{
  protected:
    // Loads the matrices (through the entries) and a program of the target
    // reading 'params' (PARAM declarations) with every one used.
    void LoadReading(uint32_t target, const std::vector<std::string> &params)
    {
        // Leaves the matrix mode at modelview, with kModelview loaded there. Tests that set a
        // light's position afterwards depend on that.
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_PROJECTION);
        Entry<void(WINAPI *)(const float *)>(kGlSlotLoadMatrixf)(kProjection);
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
        Entry<void(WINAPI *)(const float *)>(kGlSlotLoadMatrixf)(kModelview);
        // Here target is the stage index, not the enum. Each parameter is added into t and t ends
        // up in the result, so every declared binding is really read.
        std::string text = target == 0 ? "!!ARBvp1.0\nTEMP t;\nMOV t, vertex.position;\n"
                                       : "!!ARBfp1.0\nTEMP t;\nMOV t, fragment.color;\n";
        for (size_t i = 0; i < params.size(); i++)
            text += "PARAM p" + std::to_string(i) + " = " + params[i] + ";\nADD t, t, p" + std::to_string(i) + ";\n";
        text += target == 0 ? "MOV result.position, t;\nEND\n" : "MOV result.color, t;\nEND\n";
        ASSERT_EQ(Load(target ? kFp : kVp, 50 + target, text), 0u) << ErrorString() << "\n" << text;
        // The names are 50 for the vertex and 51 for the fragment program, and tests use them
        // directly. A fatal failure above returns before the record is taken, leaving record_ as
        // it was.
        record_ = Object(50 + target)->hw;
        target_ = target;
    }
    // Unbound slots hold 0xFFFFFFFF, which fails the range check and gives null. The fragment
    // program's constants live in a different block from the vertex program's.
    const float *Register(uint32_t slot) const
    {
        const uint32_t r = record_->stateSlots[slot];
        if (r >= 256)
            return nullptr;
        return target_ ? hw_->fragmentState.pixelConstants[r] : hw_->tcl.constants[r];
    }
    // The two blocks pack their dirty bits differently, 32 registers to a word for fragments and
    // 16 for vertices: register 37 is bit 5 of word 1 in one and bit 5 of word 2 in the other. The
    // slot must be bound, because the register number is used as an index directly.
    bool Dirty(uint32_t slot) const
    {
        const uint32_t r = record_->stateSlots[slot];
        return target_ ? (hw_->fragmentState.pixelConstantDirty[r / 32] >> (r % 32) & 1)
                       : (hw_->tcl.dirty[r / 16] >> (r % 16) & 1);
    }
    // Clears the values as well as the dirty bits, so a register that a pass skips is recognised
    // both by its zeros and by its missing bit.
    void ClearBlocks()
    {
        std::memset(hw_->tcl.constants, 0, sizeof hw_->tcl.constants);
        std::memset(hw_->tcl.dirty, 0, sizeof hw_->tcl.dirty);
        std::memset(hw_->fragmentState.pixelConstants, 0, sizeof hw_->fragmentState.pixelConstants);
        std::memset(hw_->fragmentState.pixelConstantDirty, 0, sizeof hw_->fragmentState.pixelConstantDirty);
        hw_->fragmentState.pixelConstantsChanged = 0;
    }
    // Runs the full load as it happens at a bind, on cleared blocks, so that what is found
    // afterwards was written by this pass and not left by the program load.
    void Refresh()
    {
        ClearBlocks();
        __glHwRefreshArbConstants(Object(50 + target_), gc_, hw_);
    }
    // The tolerance is absolute for values up to 1 and relative above: with 2e-6, a wanted 0.5 may
    // be off by 2e-6 and a wanted 100 by 2e-4. The dirty bit is checked too, because a value
    // written without it would not be uploaded.
    void ExpectSlot(uint32_t slot, const Vec &want, const char *what, double tolerance = 2e-6)
    {
        const float *v = Register(slot);
        ASSERT_NE(v, nullptr) << what << ": slot " << slot << " unbound";
        for (int k = 0; k < 4; k++) {
            // Infinities are compared for equality, as the difference of two infinities is not a
            // number and would fail any tolerance.
            if (std::isinf(want[k]))
                EXPECT_EQ(double(v[k]), want[k]) << what << " component " << k;
            else
                EXPECT_NEAR(v[k], want[k], tolerance * std::max(1.0, std::fabs(want[k]))) << what << " component "
                                                                                         << k;
        }
        EXPECT_TRUE(Dirty(slot)) << what << ": its dirty bit";
    }
    __GlHwArbProgram *record_ = nullptr;
    uint32_t target_ = 0;
};

TEST_F(GlArbConstants, TheFourMatrixFormsOfEachMatrix)
{
    // The order matters: it is the order of the four forms in the slot table, so the index of a
    // form is also its place in the slot number.
    const char *const forms[4] = {"", ".inverse", ".transpose", ".invtrans"};
    std::vector<std::string> params;
    for (const char *m : {"modelview", "projection", "mvp"})
        for (const char *f : forms)
            for (int r = 0; r < 4; r++)
                params.push_back(std::string("state.matrix.") + m + f + ".row[" + std::to_string(r) + "]");
    // Three matrices in four forms with four rows each make 48 parameters, each in a slot of its
    // own.
    LoadReading(0, params);
    Refresh();
    const Matrix mv = Matrix::FromColumns(kModelview), p = Matrix::FromColumns(kProjection), mvp = p.Times(mv);
    const Matrix *ms[3] = {&mv, &p, &mvp};
    const uint32_t bases[3] = {kGlSlotStateModelview, kGlSlotStateProjection, kGlSlotStateMvp};
    for (int i = 0; i < 3; i++) {
        // The slot of a row is base + 4 * form + row; the third row of the projection's inverse is
        // base + 6. The tolerance is wider than usual because inverting in single precision loses
        // some digits.
        const Matrix f[4] = {*ms[i], ms[i]->Inverse(), ms[i]->Transposed(), ms[i]->Inverse().Transposed()};
        for (int m = 0; m < 4; m++)
            for (int r = 0; r < 4; r++)
                ExpectSlot(bases[i] + 4 * m + r, f[m].Row(r), "matrix form", 2e-5);
    }
    EXPECT_EQ(hw_->fragmentState.pixelConstantsChanged, 0u) << "the vertex block's, not the fragment's";
}

// Modelview inverses are kept in the matrix entry and recomputed only when flagged as stale. This
// makes the kept copy wrong on purpose to see that the flag is honoured.
TEST_F(GlArbConstants, AnInverseAfterTheStaleFlagIsRecomputed)
{
    LoadReading(0, {"state.matrix.modelview.inverse.row[0]", "state.matrix.modelview.inverse.row[3]"});
    __GlMatrixEntry *e = gc_->transform.modelview.top;
    // A stale inverse holding wrong values must not be used.
    std::memset(e->inverseTransposed.m, 0, sizeof e->inverseTransposed.m);
    e->inverseStale = 1;
    Refresh();
    const Matrix inv = Matrix::FromColumns(kModelview).Inverse();
    // The inverse starts four slots after the plain matrix, so its rows 0 and 3 are offsets 4 and
    // 7.
    ExpectSlot(kGlSlotStateModelview + 4, inv.Row(0), "row 0", 2e-5);
    ExpectSlot(kGlSlotStateModelview + 7, inv.Row(3), "row 3", 2e-5);
    // The flag must be cleared by the recomputation, or each later pass would invert the same
    // matrix again.
    EXPECT_EQ(e->inverseStale, 0);
}

TEST_F(GlArbConstants, LightsMaterialsProductsAndSceneColours)
{
    auto lightfv = Entry<void(WINAPI *)(uint32_t, uint32_t, const float *)>(kGlSlotLightfv);
    auto materialfv = Entry<void(WINAPI *)(uint32_t, uint32_t, const float *)>(kGlSlotMaterialfv);
    // The components differ from each other and from colour to colour, the fourth ones included,
    // so that a mixed-up light, side or alpha source gives a visibly wrong result.
    const float la[4] = {0.2f, 0.3f, 0.4f, 0.9f}, ld[4] = {0.8f, 0.6f, 0.5f, 0.7f}, ls[4] = {1, 0.9f, 0.8f, 0.6f};
    const float ma[4] = {0.5f, 0.25f, 0.75f, 0.3f}, md[4] = {0.9f, 0.1f, 0.4f, 0.45f}, me[4] = {0.05f, 0.1f, 0.15f, 1};
    const float ms[4] = {0.3f, 0.6f, 0.9f, 0.35f}, bd[4] = {0.2f, 0.7f, 0.3f, 0.55f}, amb[4] = {0.1f, 0.2f, 0.3f, 1};
    const float pos[4] = {0.3f, 0.4f, 0.5f, 0};
    Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    lightfv(gl::GL_LIGHT0 + 1, gl::GL_AMBIENT, la);
    lightfv(gl::GL_LIGHT0 + 1, gl::GL_DIFFUSE, ld);
    lightfv(gl::GL_LIGHT0 + 1, gl::GL_SPECULAR, ls);
    materialfv(gl::GL_FRONT, gl::GL_AMBIENT, ma);
    materialfv(gl::GL_FRONT, gl::GL_DIFFUSE, md);
    materialfv(gl::GL_FRONT, gl::GL_EMISSION, me);
    materialfv(gl::GL_FRONT, gl::GL_SPECULAR, ms);
    materialfv(gl::GL_BACK, gl::GL_DIFFUSE, bd);
    Entry<void(WINAPI *)(uint32_t, const float *)>(kGlSlotLightModelfv)(gl::GL_LIGHT_MODEL_AMBIENT, amb);
    // This also replaces the identity by kModelview, which is why the light's position is set only
    // after it.
    LoadReading(0, {"state.lightprod[1].ambient", "state.lightprod[1].front.diffuse",
                    "state.lightprod[1].back.diffuse", "state.lightprod[1].specular",
                    "state.lightmodel.scenecolor", "state.material.emission", "state.light[1].half",
                    "state.lightmodel.ambient"});
    // The light's position is taken through the modelview when it is set.
    lightfv(gl::GL_LIGHT0 + 1, gl::GL_POSITION, pos);
    Refresh();
    // The colours are multiplied component by component, but alpha is the material's alone. For
    // the front diffuse product red is 0.8 * 0.9 = 0.72 and alpha is 0.45, not 0.7 * 0.45.
    auto product = [](const float *l, const float *m) -> Vec {
        return {double(l[0]) * m[0], double(l[1]) * m[1], double(l[2]) * m[2], m[3]};
    };
    // Products take three slots for each side of each light, at 3 * (2 * light + side) + colour.
    // Light 1 thus starts at 6 for the front and at 9 for the back.
    ExpectSlot(kGlSlotStateLightProduct + 3 * 2 + 0, product(la, ma), "front ambient product");
    ExpectSlot(kGlSlotStateLightProduct + 3 * 2 + 1, product(ld, md), "front diffuse product");
    ExpectSlot(kGlSlotStateLightProduct + 3 * 3 + 1, product(ld, bd), "back diffuse product");
    ExpectSlot(kGlSlotStateLightProduct + 3 * 2 + 2, product(ls, ms), "front specular product");
    // Emission plus material ambient times the light model's ambient; red is 0.05 + 0.5 * 0.1 =
    // 0.1. Alpha comes from the diffuse material, 0.45.
    ExpectSlot(kGlSlotStateSceneColour,
               {me[0] + double(ma[0]) * amb[0], me[1] + double(ma[1]) * amb[1], me[2] + double(ma[2]) * amb[2], md[3]},
               "front scene colour");
    ExpectSlot(kGlSlotStateMaterial + 3, {me[0], me[1], me[2], me[3]}, "emission");
    ExpectSlot(kGlSlotStateModelAmbient, {amb[0], amb[1], amb[2], amb[3]}, "model ambient");
    // The half vector of a directional light with the viewer at +z: the
    // normalised sum of the normalised direction and (0, 0, 1).
    const __GlLight &l = gc_->lighting.lights[1];
    double d[3] = {l.eyePosition[0], l.eyePosition[1], l.eyePosition[2]};
    const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double h[3] = {d[0] / dl, d[1] / dl, d[2] / dl + 1};
    const double hl = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    // Light 1 begins seven slots after light 0 and the half vector is the seventh slot of a light.
    // The normalisations in single precision need the wider tolerance.
    ExpectSlot(kGlSlotStateLight + 7 + 6, {h[0] / hl, h[1] / hl, h[2] / hl, 1}, "half vector", 1e-4);
}

TEST_F(GlArbConstants, SpotCutoffsAttenuationFogPointAndDepth)
{
    auto lightf = Entry<void(WINAPI *)(uint32_t, uint32_t, float)>(kGlSlotLightf);
    lightf(gl::GL_LIGHT0, gl::GL_SPOT_CUTOFF, 90);
    lightf(gl::GL_LIGHT0 + 3, gl::GL_SPOT_CUTOFF, 180);
    lightf(gl::GL_LIGHT0, gl::GL_QUADRATIC_ATTENUATION, 0.25f);
    lightf(gl::GL_LIGHT0, gl::GL_SPOT_EXPONENT, 3);
    auto fogf = Entry<void(WINAPI *)(uint32_t, float)>(kGlSlotFogf);
    fogf(gl::GL_FOG_DENSITY, 0.5f);
    // Start and end are set equal on purpose: the fourth fog parameter is 1 / (end - start), and
    // the register is then expected to hold infinity.
    fogf(gl::GL_FOG_START, 2);
    fogf(gl::GL_FOG_END, 2);
    // Two components lie outside 0 to 1, so the test can see whether the value that reaches the
    // register has been clamped.
    const float fogColour[4] = {1.5f, -0.5f, 0.25f, 0.75f};
    Entry<void(WINAPI *)(uint32_t, const float *)>(kGlSlotFogfv)(gl::GL_FOG_COLOR, fogColour);
    Entry<void(WINAPI *)(float)>(kGlSlotPointSize)(3);
    const float att[3] = {1, 0.5f, 0.125f};
    Entry<void(WINAPI *)(uint32_t, const float *)>(kGlSlotPointParameterfv)(gl::GL_POINT_DISTANCE_ATTENUATION, att);
    Entry<void(WINAPI *)(double, double)>(kGlSlotDepthRange)(0.25, 0.75);
    LoadReading(1, {"state.light[0].spot.direction", "state.light[3].spot.direction", "state.light[0].attenuation",
                    "state.fog.params", "state.fog.color", "state.depth.range"});
    Refresh();
    // The direction is the default one, and the fourth component is the cosine of the cutoff. The
    // expectation uses the single-precision degree factor, so for 90 degrees it is a tiny number
    // near zero.
    ExpectSlot(kGlSlotStateLight + 5, {0, 0, -1, std::cos(90.0 * double(0.0174532924f))}, "spot 90");
    ExpectSlot(kGlSlotStateLight + 21 + 5, {0, 0, -1, std::cos(180.0 * double(0.0174532924f))}, "spot 180");
    // The fourth component is not part of the attenuation but the spot exponent, 3; the first
    // three are the constant, linear and quadratic factors.
    ExpectSlot(kGlSlotStateLight + 4, {1, 0, 0.25, 3}, "attenuation");
    ExpectSlot(kGlSlotStateFogParams, {0.5, 2, 2, INFINITY}, "fog params with start equal to end");
    // Near, far, far minus near, and 1.
    ExpectSlot(kGlSlotStateDepthRange, {0.25, 0.75, 0.5, 1}, "depth range");
    // The fog colour clamped under the default clamping.
    ExpectSlot(kGlSlotStateFogColour, {1, 0, 0.25, 0.75}, "clamped fog colour");
    EXPECT_EQ(hw_->fragmentState.pixelConstantsChanged, 1u) << "the fragment block's upload request";
    // The program belongs to the fragment stage, so no register of the vertex block may have been
    // marked for upload.
    for (uint32_t r = 0; r < 16; r++)
        EXPECT_EQ(hw_->tcl.dirty[r], 0u) << "nothing in the vertex block";
}

TEST_F(GlArbConstants, TheDrawTimePassRewritesOnlyWhatChangedAndIsRead)
{
    auto texEnvfv = Entry<void(WINAPI *)(uint32_t, uint32_t, const float *)>(kGlSlotTexEnvfv);
    const float c0[4] = {0.1f, 0.2f, 0.3f, 0.4f}, c1[4] = {0.5f, 0.6f, 0.7f, 0.8f};
    // The unit's colour goes to the active texture unit, so unit 1 is selected for its colour and
    // unit 0 again for the other, which also leaves unit 0 active for the change below.
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotActiveTexture)(gl::GL_TEXTURE0 + 1);
    texEnvfv(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_COLOR, c1);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotActiveTexture)(gl::GL_TEXTURE0);
    texEnvfv(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_COLOR, c0);
    LoadReading(1, {"state.texenv[0].color", "state.texenv[1].color", "program.env[3]"});
    Refresh();
    ExpectSlot(kGlSlotStateTexEnvColour + 1, {c1[0], c1[1], c1[2], c1[3]}, "unit 1");
    // Unit 0 changes; unit 1 does not and is not rewritten.
    std::memset(gc_->dirty.unit, 0, sizeof gc_->dirty.unit);
    gc_->dirty.unitMask = 0;
    std::memset(gc_->dirty.word, 0, sizeof gc_->dirty.word);
    ClearBlocks();
    const float c2[4] = {0.9f, 0.8f, 0.7f, 0.6f};
    texEnvfv(gl::GL_TEXTURE_ENV, gl::GL_TEXTURE_ENV_COLOR, c2);
    // Unlike the full load, this pass goes by the dirty state and by what the program reads, and
    // writes only where the two meet.
    __glHwValidateArbConstants(gc_, hw_, Object(51));
    ExpectSlot(kGlSlotStateTexEnvColour, {c2[0], c2[1], c2[2], c2[3]}, "the changed unit");
    EXPECT_FALSE(Dirty(kGlSlotStateTexEnvColour + 1)) << "the unchanged unit is not rewritten";
    // Still the zero from ClearBlocks, which confirms that the value was not written, beyond its
    // missing dirty bit.
    EXPECT_EQ(Register(kGlSlotStateTexEnvColour + 1)[0], 0.0f);
    EXPECT_NE(Object(51)->hw->constantsWritten, 0);
    EXPECT_EQ(hw_->fragmentState.pixelConstantsChanged, 1u);
    // An env change under a program that does not read it loses its change
    // bit; a program bound later still receives it at the bind.
    Env4f(kFp, 7, 4, 3, 2, 1);
    __glHwCopyArbEnvParams(gc_, Object(51), hw_);
    EXPECT_EQ(State().envDirty[1][0], 0u) << "the whole change word consumed";
    // Loads a new text under the same name, 51. The value set earlier is still in the context's
    // parameters, and the full load takes it from there without needing a change bit.
    LoadReading(1, {"program.env[7]"});
    Refresh();
    ExpectSlot(7, {4, 3, 2, 1}, "env[7] at the later load");
}

TEST_F(GlArbConstants, AChangedPointAttenuationReachesItsRegister)
{
    Entry<void(WINAPI *)(float)>(kGlSlotPointSize)(5);
    Entry<void(WINAPI *)(uint32_t, float)>(kGlSlotPointParameterf)(gl::GL_POINT_SIZE_MIN, 2);
    Entry<void(WINAPI *)(uint32_t, float)>(kGlSlotPointParameterf)(gl::GL_POINT_SIZE_MAX, 9);
    Entry<void(WINAPI *)(uint32_t, float)>(kGlSlotPointParameterf)(gl::GL_POINT_FADE_THRESHOLD_SIZE, 1.5f);
    LoadReading(0, {"state.point.attenuation", "state.point.size", "state.matrix.texture[1].row[0]",
                    "state.matrix.program[2].transpose.row[1]"});
    Refresh();
    // One slot holds four separate settings in the order size, minimum, maximum, fade threshold.
    ExpectSlot(kGlSlotStatePointSize, {5, 2, 9, 1.5}, "point size, minimum, maximum, fade threshold");
    ExpectSlot(kGlSlotStatePointAttenuation, {1, 0, 0, 1}, "the default attenuation");
    // Clears the change record left by the setup, so the attenuation is the only thing the next
    // pass can find changed.
    std::memset(gc_->dirty.word, 0, sizeof gc_->dirty.word);
    ClearBlocks();
    const float att[3] = {2, 0.25f, 0.5f};
    Entry<void(WINAPI *)(uint32_t, const float *)>(kGlSlotPointParameterfv)(gl::GL_POINT_DISTANCE_ATTENUATION, att);
    __glHwValidateArbConstants(gc_, hw_, Object(50));
    ExpectSlot(kGlSlotStatePointAttenuation, {2, 0.25, 0.5, 1}, "slot 1513");
    EXPECT_FALSE(Dirty(kGlSlotStateTextureMatrix + 16)) << "the texture matrix did not change";
    // Nothing changed: nothing written.
    std::memset(gc_->dirty.word, 0, sizeof gc_->dirty.word);
    ClearBlocks();
    // Runs with a clean dirty state. The program reads the same values as before, but neither a
    // register nor constantsWritten may be set.
    __glHwValidateArbConstants(gc_, hw_, Object(50));
    EXPECT_FALSE(Dirty(kGlSlotStatePointAttenuation));
    EXPECT_EQ(Object(50)->hw->constantsWritten, 0);
    // A texture matrix and a program matrix change.
    std::memset(gc_->dirty.unit, 0, sizeof gc_->dirty.unit);
    gc_->dirty.unitMask = 0;
    // The texture matrix belongs to the active unit, so the unit is chosen before the matrix mode.
    // Mode and unit are put back before the pass runs.
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotActiveTexture)(gl::GL_TEXTURE0 + 1);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_TEXTURE);
    Entry<void(WINAPI *)(const float *)>(kGlSlotLoadMatrixf)(kModelview);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_MATRIX0_ARB + 2);
    Entry<void(WINAPI *)(const float *)>(kGlSlotLoadMatrixf)(kProjection);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotActiveTexture)(gl::GL_TEXTURE0);
    __glHwValidateArbConstants(gc_, hw_, Object(50));
    ExpectSlot(kGlSlotStateTextureMatrix + 16, Matrix::FromColumns(kModelview).Row(0), "texture[1] row 0");
    // Program matrix 2 begins at 2 * 16 = 32, the transpose is eight slots into a matrix, and row
    // 1 is one further.
    ExpectSlot(kGlSlotStateProgramMatrix + 32 + 8 + 1, Matrix::FromColumns(kProjection).Transposed().Row(1),
               "program[2] transpose row 1");
    EXPECT_FALSE(Dirty(kGlSlotStatePointAttenuation));
}

// The extension vertex shaders' pass over the same writers: fog as stored
// with the full pass, the product matrix after a projection change, an
// unchanged unit left alone.
TEST_F(GlArbConstants, TheExtensionShadersBoundStatePass)
{
    // The pass writes into a block handed to it, so plain local arrays serve in place of the
    // hardware context's constants and can be compared directly.
    float values[256][4] = {};
    uint32_t dirty[16] = {};
    const __GlHwConstantBlock block = {values, dirty, 4};
    // The table is filled by hand with no program behind it: registers 0 and 1 for fog, 2 to 5 for
    // the product matrix's rows, 6 for unit 2's colour.
    std::vector<uint32_t> slots(kGlSlotStateCount, kGlHwUnboundSlot);
    slots[kGlSlotStateFogColour] = 0;
    slots[kGlSlotStateFogParams] = 1;
    for (uint32_t r = 0; r < 4; r++)
        slots[kGlSlotStateMvp + r] = 2 + r;
    slots[kGlSlotStateTexEnvColour + 2] = 6;
    // The dependencies have to describe the same reads as the slot table, since here no load
    // derives them. The unit count is the highest unit plus one, so unit 2 alone gives 3.
    __GlHwStateDependencies deps = {};
    deps.miscBits = 0x8 | kGlDepFogParams;
    deps.matrixBits = 1u << 20;
    deps.unitBits[2] = kGlDepTexEnvColour;
    deps.unitsUsed = 1u << 2;
    deps.unitCount = 3;
    const float fogColour[4] = {1.5f, -0.5f, 0.25f, 0.75f};
    Entry<void(WINAPI *)(uint32_t, const float *)>(kGlSlotFogfv)(gl::GL_FOG_COLOR, fogColour);
    Entry<void(WINAPI *)(uint32_t, float)>(kGlSlotFogf)(gl::GL_FOG_END, 4);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_PROJECTION);
    Entry<void(WINAPI *)(const float *)>(kGlSlotLoadMatrixf)(kProjection);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    Entry<void(WINAPI *)(const float *)>(kGlSlotLoadMatrixf)(kModelview);
    bool written = false;
    // The argument true asks for the full pass, which writes every dependency without looking at
    // what changed.
    __glHwUpdateExtBoundStateConstants(gc_, deps, slots.data(), block, true, &written);
    EXPECT_TRUE(written);
    // The same colour that the ARB programs see clamped to 1, 0, 0.25, 0.75 must arrive here as it
    // was set, with 1.5 and -0.5.
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(values[0][k], fogColour[k]) << "not clamped";
    EXPECT_EQ(values[1][2], 4.0f);
    EXPECT_EQ(values[1][3], 1.0f / (4.0f - gc_->fog.start));
    const Matrix mvp = Matrix::FromColumns(kProjection).Times(Matrix::FromColumns(kModelview));
    for (int r = 0; r < 4; r++)
        for (int k = 0; k < 4; k++)
            EXPECT_NEAR(values[2 + r][k], mvp.m[r][k], 1e-5);
    // Seven registers were written, 0 to 6, which is 0x7F.
    EXPECT_EQ(dirty[0] & 0x7F, 0x7Fu);
    // A projection change: the product matrix again; nothing else.
    std::memset(values, 0, sizeof values);
    std::memset(dirty, 0, sizeof dirty);
    std::memset(gc_->dirty.word, 0, sizeof gc_->dirty.word);
    std::memset(gc_->dirty.unit, 0, sizeof gc_->dirty.unit);
    gc_->dirty.unitMask = 0;
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_PROJECTION);
    // With an identity projection the product is the modelview matrix itself, which gives the
    // expected rows below.
    Entry<void(WINAPI *)()>(kGlSlotLoadIdentity)();
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    written = false;
    // With false the pass must work from the dirty state, where only the projection has changed.
    __glHwUpdateExtBoundStateConstants(gc_, deps, slots.data(), block, false, &written);
    EXPECT_TRUE(written);
    const Matrix mv = Matrix::FromColumns(kModelview);
    for (int r = 0; r < 4; r++)
        for (int k = 0; k < 4; k++)
            EXPECT_NEAR(values[2 + r][k], mv.m[r][k], 1e-6);
    // 0x3C is bits 2 to 5, the four matrix rows. Bits 0 and 1 for fog and bit 6 for the unit's
    // colour must be clear.
    EXPECT_EQ(dirty[0], 0x3Cu) << "the fog and the unchanged unit are not rewritten";
}

// ---- The real path -----------------------------------------------------------------------

TEST_F(GlArb, ATriangleDrawnByAVertexAndAFragmentProgram)
{
    gl_arb_triangle::SetUp();
    ASSERT_EQ(TakeError(), 0u) << ErrorString();
    const gl_first_triangles::Picture pic = gl_arb_triangle::Draw(simdxgk::Hardware(index_), index_, gc_);
    // The scene is undone before the first assertion that could leave the test.
    gl_arb_triangle::TearDown();
    ASSERT_TRUE(pic.drawn) << std::hex << pic.refused[0] << " " << pic.refused[1] << " " << pic.refused[2];
    const std::vector<uint32_t> want = gl_arb_triangle::Reference(pic.width, pic.height);
    uint32_t wrong = 0, covered = 0;
    for (size_t i = 0; i < want.size(); i++) {
        // A covered pixel has alpha 255 in the reference, so its word is not zero even where the
        // colour is black; zero means background.
        covered += want[i] != 0;
        bool near = true;
        // Compares the four bytes one by one and allows a difference of 1 for rounding. Background
        // pixels are compared as well, so drawing outside the triangle also counts as wrong.
        for (int b = 0; b < 32; b += 8)
            near = near && std::abs(int(pic.argb[i] >> b & 0xFF) - int(want[i] >> b & 0xFF)) <= 1;
        // The counter goes up for each wrong pixel, but only the first eight are printed, so a
        // wholly wrong picture does not flood the output.
        if (!near && wrong++ < 8)
            ADD_FAILURE() << "pixel " << i % pic.width << ", " << i / pic.width << ": " << std::hex << pic.argb[i]
                          << " want " << want[i];
    }
    // Guards against an empty comparison: if the reference covered next to nothing, two blank
    // pictures would agree and the test would prove nothing.
    EXPECT_GT(covered, pic.width * pic.height / 8);
    EXPECT_EQ(wrong, 0u) << "of " << covered << " covered";
}

// After the programs are disabled the next draw is fixed function again,
// also one whose fixed-function shader is the one bound before them.
TEST_F(GlArb, TheFirstDrawAfterTheProgramsIsFixedFunction)
{
    const auto rect = [] {
        Entry<void(WINAPI *)(float, float, float)>(kGlSlotColor3f)(0.2f, 0.4f, 0.9f);
        Entry<void(WINAPI *)(float, float, float, float)>(kGlSlotRectf)(-0.9f, -0.85f, 0.15f, 0.1f);
    };
    const gl_first_triangles::Point a{-0.9f, -0.85f, 0.2f, 0.4f, 0.9f}, b{0.15f, -0.85f, 0.2f, 0.4f, 0.9f},
        c{0.15f, 0.1f, 0.2f, 0.4f, 0.9f}, d{-0.9f, 0.1f, 0.2f, 0.4f, 0.9f};
    // The reference works in triangles, so the rectangle is given as two that share the diagonal
    // from a to c.
    const std::vector<gl_first_triangles::Triangle> frame = {{"rectangle", {a, b, c}, false},
                                                             {"rectangle", {a, c, d}, false}};
    // The first pass binds the fixed-function shader, the second draws right after the programs
    // were used, and the third repeats the draw with no programs in between.
    for (int pass = 0; pass < 3; pass++) {
        SCOPED_TRACE(pass == 0 ? "before the programs" : pass == 1 ? "after the programs" : "again");
        if (pass == 1) {
            gl_arb_triangle::SetUp();
            ASSERT_TRUE(gl_arb_triangle::Draw(simdxgk::Hardware(index_), index_, gc_).drawn);
            gl_arb_triangle::TearDown();
        }
        const gl_first_triangles::Picture pic =
            gl_first_triangles::DrawCalls(simdxgk::Hardware(index_), index_, gc_, rect);
        ASSERT_TRUE(pic.drawn);
        // The expected picture is the same in all three passes, and it is compared exactly,
        // without the tolerance used for the program scenes.
        const std::vector<uint32_t> want = gl_first_triangles::Reference(pic.width, pic.height, true, frame);
        uint32_t wrong = 0;
        for (size_t i = 0; i < want.size(); i++)
            if (pic.argb[i] != want[i] && wrong++ < 4)
                ADD_FAILURE() << "pixel " << i % pic.width << ", " << i / pic.width << ": " << std::hex
                              << pic.argb[i] << " want " << want[i];
        EXPECT_EQ(wrong, 0u);
    }
}

// Each stage alone, and the colour routed through a texture coordinate:
// the same picture as the scene's reference.
struct StageCase {
    // Cases are run one after another on one context, so the order also tests switching between
    // programs and fixed function on each stage.
    const char *name;
    const char *vertex;   // null: fixed function
    const char *fragment; // null: fixed function
    bool scaled;          // the reference's colour times env[0]
};
constexpr const char *kFixedFunction = nullptr;

TEST_F(GlArb, EachStageAloneAndTheColourThroughATextureCoordinate)
{
    // The primary colour is set to zero and the real one goes out through texcoord[1]. A fragment
    // program that was fed the colour instead would draw black.
    const std::string routedVp = "!!ARBvp1.0\n"
                                 "PARAM mvp[4] = { state.matrix.mvp };\n"
                                 "TEMP p;\n"
                                 "MAD p, vertex.position, program.local[0], program.local[1];\n"
                                 "DP4 result.position.x, mvp[0], p;\n"
                                 "DP4 result.position.y, mvp[1], p;\n"
                                 "DP4 result.position.z, mvp[2], p;\n"
                                 "DP4 result.position.w, mvp[3], p;\n"
                                 "MOV result.texcoord[1], vertex.color;\n"
                                 "MOV result.color, {0, 0, 0, 0};\n"
                                 "END\n";
    const std::string routedFp = "!!ARBfp1.0\n"
                                 "MUL result.color, fragment.texcoord[1], program.env[0];\n"
                                 "END\n";
    const StageCase cases[] = {
        {"vertex program, fixed-function fragments", gl_arb_triangle::kVertexProgram, nullptr, false},
        {"both, the colour through texcoord[1]", routedVp.c_str(), routedFp.c_str(), true},
        {"fixed-function vertices, fragment program", kFixedFunction, gl_arb_triangle::kFragmentProgram, true},
        {"both again", gl_arb_triangle::kVertexProgram, gl_arb_triangle::kFragmentProgram, true},
    };
    for (const StageCase &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp loads both standard programs and enables both stages. The case's own texts then
        // replace those under the same names, 1 and 2, and Cap switches off a stage that the case
        // leaves to fixed function.
        gl_arb_triangle::SetUp();
        if (c.vertex)
            gl_arb_triangle::Program(kVp, 1, c.vertex);
        if (c.fragment)
            gl_arb_triangle::Program(kFp, 2, c.fragment);
        Cap(kVp, c.vertex != nullptr);
        Cap(kFp, c.fragment != nullptr);
        ASSERT_EQ(TakeError(), 0u) << ErrorString();
        const gl_first_triangles::Picture pic = gl_arb_triangle::Draw(simdxgk::Hardware(index_), index_, gc_);
        gl_arb_triangle::TearDown();
        ASSERT_TRUE(pic.drawn);
        const std::vector<uint32_t> want =
            gl_arb_triangle::Reference(pic.width, pic.height, c.scaled, c.vertex != nullptr);
        uint32_t wrong = 0, covered = 0;
        for (size_t i = 0; i < want.size(); i++) {
            covered += want[i] != 0;
            bool near = true;
            for (int b = 0; b < 32; b += 8)
                near = near && std::abs(int(pic.argb[i] >> b & 0xFF) - int(want[i] >> b & 0xFF)) <= 1;
            if (!near && wrong++ < 4)
                ADD_FAILURE() << "pixel " << i % pic.width << ", " << i / pic.width << ": " << std::hex
                              << pic.argb[i] << " want " << want[i];
        }
        EXPECT_GT(covered, pic.width * pic.height / 8);
        EXPECT_EQ(wrong, 0u) << "of " << covered << " covered";
    }
}

// An enabled stage whose bound program did not load refuses an array draw.
TEST_F(GlArb, AnEnabledStageWithoutAValidProgramRefusesTheDraw)
{
    const float positions[3][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0, 0.5f}};
    using Pointer = void(WINAPI *)(int32_t, uint32_t, int32_t, const void *);
    Entry<Pointer>(kGlSlotVertexPointer)(2, gl::GL_FLOAT, 0, positions);
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotEnableClientState)(gl::GL_VERTEX_ARRAY);
    // Draws three vertices from the array and returns the error, so each step below is a single
    // comparison.
    auto draw = [&] {
        Entry<void(WINAPI *)(uint32_t, int32_t, int32_t)>(kGlSlotDrawArrays)(gl::GL_TRIANGLES, 0, 3);
        return TakeError();
    };
    const struct {
        uint32_t target;
        // Both bad texts read a name that was not declared, so they fail in the load while their
        // syntax is otherwise that of the good ones.
        const std::string good, bad;
    } cases[] = {{kVp, kPassVp, "!!ARBvp1.0\nMOV result.position, nothing;\nEND\n"},
                 {kFp, kPassFp, "!!ARBfp1.0\nMOV result.color, nothing;\nEND\n"}};
    for (const auto &c : cases) {
        EXPECT_EQ(Load(c.target, c.target == kVp ? 60 : 61, c.good), 0u);
        Cap(c.target, true);
        EXPECT_EQ(draw(), 0u) << "a valid program draws";
        // The bad text goes into the program that is bound and whose stage is enabled, so only the
        // program's validity changes between the draw that works and the one that is refused.
        String(c.target, c.bad);
        EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
        EXPECT_EQ(draw(), uint32_t(gl::GL_INVALID_OPERATION)) << "the failed load's program";
        Cap(c.target, false);
        EXPECT_EQ(draw(), 0u) << "the stage disabled";
        // Takes the invalid program off the target before the next case is run.
        Bind(c.target, 0);
    }
    // The array pointer refers to a local of this test, so the array is switched off before that
    // goes out of scope.
    Entry<void(WINAPI *)(uint32_t)>(kGlSlotDisableClientState)(gl::GL_VERTEX_ARRAY);
}

// Under an enabled stage without a valid program glBegin is refused, and
// neither a glBegin/glEnd quad nor a list holding one changes a pixel; with
// the stage disabled again both draw over most of the window.
TEST_F(GlArb, AnEnabledStageWithoutAValidProgramRefusesBeginAndListDraws)
{
    // glBegin is kept apart from the rest of the quad so that its own error can be taken before
    // the vertices and glEnd follow.
    const auto begin = [] { Entry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_QUADS); };
    const auto quadRest = [] {
        Entry<void(WINAPI *)(float, float, float)>(kGlSlotColor3f)(1, 1, 1);
        // The corners span the whole range from -1 to 1, and the scene's matrices shrink and shift
        // this only a little, so a quad that is drawn covers most of the window.
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto &p : corners)
            Entry<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(p[0], p[1]);
        Entry<void(WINAPI *)()>(kGlSlotEnd)();
    };
    constexpr uint32_t kList = 70;
    // The list is compiled while no program stage is enabled. The refusal must therefore come when
    // it is replayed, from the state at that time.
    Entry<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotNewList)(kList, gl::GL_COMPILE);
    begin();
    quadRest();
    Entry<void(WINAPI *)()>(kGlSlotEndList)();
    ASSERT_EQ(TakeError(), 0u);
    // The scene's triangle, drawn first so that the frame has content.
    const auto triangle = [] {
        Entry<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_TRIANGLES);
        for (const gl_arb_triangle::Vertex &v : gl_arb_triangle::kVertices) {
            Entry<void(WINAPI *)(float, float, float)>(kGlSlotColor3f)(v.r, v.g, v.b);
            Entry<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(v.x, v.y);
        }
        Entry<void(WINAPI *)()>(kGlSlotEnd)();
    };
    const struct {
        uint32_t target;
        const char *name;
        const std::string bad;
    } cases[] = {{kVp, "vertex", "!!ARBvp1.0\nMOV result.position, nothing;\nEND\n"},
                 {kFp, "fragment", "!!ARBfp1.0\nMOV result.color, nothing;\nEND\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gl_arb_triangle::SetUp();
        // Names 1 and 2 are the ones SetUp gave its programs. Loading the bad text makes the
        // tested stage's program invalid while the other stage keeps its valid one.
        Bind(c.target, c.target == kVp ? 1 : 2);
        String(c.target, c.bad);
        EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
        Cap(c.target, false);
        // The comparison picture holds the triangle alone, drawn with the tested stage disabled.
        // The refused draws below must leave exactly these pixels.
        const gl_first_triangles::Picture before =
            gl_first_triangles::DrawCalls(simdxgk::Hardware(index_), index_, gc_, triangle);
        ASSERT_TRUE(before.drawn);
        ASSERT_EQ(TakeError(), 0u);
        for (bool listed : {false, true}) {
            SCOPED_TRACE(listed ? "glCallList" : "glBegin/glEnd");
            uint32_t atBegin = 0, after = 0;
            const gl_first_triangles::Picture refused =
                gl_first_triangles::DrawCalls(simdxgk::Hardware(index_), index_, gc_, [&] {
                    triangle();
                    // The stage is enabled only after the triangle has been issued, so the
                    // triangle is drawn and what follows is refused.
                    Cap(c.target, true);
                    if (listed) {
                        Entry<void(WINAPI *)(uint32_t)>(kGlSlotCallList)(kList);
                    } else {
                        begin();
                        // Taking the error here clears it, so the one found after the flush must
                        // come from glEnd without a glBegin, not from the refused glBegin again.
                        atBegin = TakeError();
                        quadRest();
                    }
                    // Flushing forces out any geometry that was kept by mistake, so it would show
                    // up in the picture or in the error.
                    Entry<void(WINAPI *)()>(kGlSlotFlush)();
                    after = TakeError();
                    Cap(c.target, false);
                });
            ASSERT_TRUE(refused.drawn);
            if (!listed) {
                EXPECT_EQ(atBegin, uint32_t(gl::GL_INVALID_OPERATION)) << "glBegin refused";
            }
            EXPECT_EQ(after, uint32_t(gl::GL_INVALID_OPERATION)) << "the list's glBegin, or glEnd without glBegin";
            // Vertices sent after a refused glBegin must not stay in the batch, or the next draw
            // that is allowed would include them.
            EXPECT_EQ(gc_->batch.streams[0].count, 0u) << "no vertex kept";
            uint32_t changed = 0;
            // Compared with the picture of the triangle alone, so any difference is a pixel of the
            // refused quad.
            for (size_t i = 0; i < before.argb.size(); i++)
                changed += refused.argb[i] != before.argb[i];
            EXPECT_EQ(changed, 0u) << "nothing drawn";

            const gl_first_triangles::Picture disabled =
                gl_first_triangles::DrawCalls(simdxgk::Hardware(index_), index_, gc_, [&] {
                    triangle();
                    // A refused draw just before: its validation's verdict
                    // is out of date once the stage is disabled.
                    Cap(c.target, true);
                    Entry<void(WINAPI *)(uint32_t)>(kGlSlotCallList)(kList);
                    // The refusal is checked and its error cleared here, inside the calls, so the
                    // check after the picture sees only errors of the draw that should succeed.
                    EXPECT_EQ(TakeError(), uint32_t(gl::GL_INVALID_OPERATION));
                    Cap(c.target, false);
                    if (listed) {
                        Entry<void(WINAPI *)(uint32_t)>(kGlSlotCallList)(kList);
                    } else {
                        begin();
                        quadRest();
                    }
                });
            ASSERT_TRUE(disabled.drawn);
            EXPECT_EQ(TakeError(), 0u);
            uint32_t covered = 0;
            for (size_t i = 0; i < before.argb.size(); i++)
                covered += disabled.argb[i] != before.argb[i];
            // Shows that the refusals above came from the enabled stage: the same quad, by the
            // same two ways, changes more than half of the window once the stage is off.
            EXPECT_GT(covered, before.argb.size() / 2) << "the quad drawn with the stage disabled";
        }
        gl_arb_triangle::TearDown();
    }
}

} // namespace gl_arb_programs_test
