// The transform-feedback binding points and capture bracket on a window
// context the runtime made current: the checks in their order, the ranges
// recorded (clamped to the buffer, never negative), clearing and moving a
// binding, and the bracket's refusals.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "vertex/buffer_objects.h"

namespace gl_xfb_test
{

using namespace gl;

// The parameter types are deduced from the arguments, so each argument must be spelled with the
// type the entry takes: intptr_t(64) for a size, and a null pointer cast to const void *, since a
// bare nullptr would be passed as nullptr_t.
template <typename... A> void Call(uint32_t slot, A... a)
{
    reinterpret_cast<void(WINAPI *)(A...)>(reinterpret_cast<void *>(__glStubOf(slot)))(a...);
}

class GlTransformFeedback : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlWindowTest::SetUp();
        OpenWindowContext("XfbWindow");
        // A fatal assertion inside OpenWindowContext returns from that helper alone; without this
        // check the calls below would run with no context current.
        if (HasFatalFailure())
            return;
        // Buffer 1 of 64 bytes, buffer 2 of 32.
        uint32_t names[2] = {};
        Call(kGlSlotGenBuffers, 2, names);
        // The cases name the buffers by the literals 1 and 2, so the generated names have to start
        // at 1.
        ASSERT_EQ(names[0], 1u);
        Call(kGlSlotBindBuffer, GL_ARRAY_BUFFER, 1u);
        Call(kGlSlotBufferData, GL_ARRAY_BUFFER, intptr_t(64), static_cast<const void *>(nullptr), GL_STATIC_DRAW);
        Call(kGlSlotBindBuffer, GL_ARRAY_BUFFER, 2u);
        Call(kGlSlotBufferData, GL_ARRAY_BUFFER, intptr_t(32), static_cast<const void *>(nullptr), GL_STATIC_DRAW);
        Call(kGlSlotBindBuffer, GL_ARRAY_BUFFER, 0u);
        ASSERT_EQ(gc_->error, 0u);
    }
    void TearDown() override
    {
        CloseWindowContext();
        GlWindowTest::TearDown();
    }
    // Reads the context's error and clears it, so the next check sees an error of its own step and
    // not one left from before.
    uint32_t TakeError()
    {
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
};

void Range(uint32_t target, uint32_t index, uint32_t buffer, intptr_t offset, intptr_t size)
{
    Call(kGlSlotBindBufferRange, target, index, buffer, offset, size);
}
void Base(uint32_t index, uint32_t buffer)
{
    Call(kGlSlotBindBufferBase, GL_TRANSFORM_FEEDBACK_BUFFER, index, buffer);
}

// Each case runs from the same bindings (buffer 1 bound whole at index 1)
// and checks the error and binding it names.
TEST_F(GlTransformFeedback, BindingChecksAndTheRangesRecorded)
{
    // For a case with an error the last four fields are not read, since each binding is then
    // compared with the snapshot. A size of -1 marks a binding that takes the rest of the buffer.
    struct Case {
        const char *name;
        std::function<void()> run;
        uint32_t error;
        uint32_t index, buffer, offset;
        int32_t size;
    };
    const uint32_t X = GL_TRANSFORM_FEEDBACK_BUFFER;
    // The clamp worked through: buffer 1 has 64 bytes, so offset 16 with size 400 records 64 - 16
    // = 48; buffer 2 has 32, so offset 64 lies past its end and records 0, not -32.
    const std::vector<Case> cases = {
        {"size 6", [&] { Range(X, 0, 1, 0, 6); }, gl::GL_INVALID_VALUE, 0, 0, 0, 0},
        {"offset 2", [&] { Range(X, 0, 1, 2, 8); }, gl::GL_INVALID_VALUE, 0, 0, 0, 0},
        {"size 0", [&] { Range(X, 0, 1, 0, 0); }, gl::GL_INVALID_VALUE, 0, 0, 0, 0},
        {"negative offset", [&] { Range(X, 0, 1, -4, 8); }, gl::GL_INVALID_VALUE, 0, 0, 0, 0},
        {"index 4", [&] { Range(X, 4, 1, 0, 8); }, gl::GL_INVALID_VALUE, 0, 0, 0, 0},
        {"the array target", [&] { Range(GL_ARRAY_BUFFER, 0, 1, 0, 8); }, gl::GL_INVALID_ENUM, 0, 0, 0, 0},
        {"a range inside the buffer", [&] { Range(X, 2, 1, 16, 32); }, 0, 2, 1, 16, 32},
        {"a size past the end records what is there", [&] { Range(X, 0, 1, 16, 400); }, 0, 0, 1, 16, 48},
        {"an offset past the end records 0", [&] { Range(X, 3, 2, 64, 16); }, 0, 3, 2, 64, 0},
        {"an offset, the rest of the buffer",
         [&] { Call(kGlSlotBindBufferOffsetEXT, X, 0u, 2u, intptr_t(8)); }, 0, 0, 2, 8, -1},
        {"the whole buffer", [&] { Base(0, 2); }, 0, 0, 2, 0, -1},
        {"buffer 0 clears the binding", [&] { Base(1, 0); }, 0, 1, 0, 0, 0},
        {"rebinding moves the offset", [&] { Range(X, 1, 1, 8, 16), Range(X, 1, 1, 24, 16); }, 0, 1, 1, 24, 16},
        {"a new name: its empty buffer", [&] { Range(X, 1, 9, 0, 16); }, 0, 1, 9, 0, 0},
        {"inside glBegin/glEnd", [&] {
             // The bind between the two calls raises the error; glEnd has to follow so that the
             // next case does not start inside a primitive.
             Call(kGlSlotBegin, GL_POINTS);
             Base(1, 2);
             Call(kGlSlotEnd);
         }, gl::GL_INVALID_OPERATION, 1, 1, 0, -1},
        {"while capturing", [&] { gc_->xfb.xfbActive = 1, Base(1, 2); }, gl::GL_INVALID_OPERATION, 1, 1, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t i = 0; i < kGlXfbBindings; i++)
            Base(i, 0);
        Base(1, 1);
        ASSERT_EQ(TakeError(), 0u);
        // Taken after the bindings are reset and before the case runs, so that a refused call, or
        // a binding the case does not name, can be compared field by field.
        const __GlXfbState before = gc_->xfb;
        c.run();
        // The capturing case sets this flag by hand; left on, it would have the next round's Base
        // calls refused.
        gc_->xfb.xfbActive = 0;
        EXPECT_EQ(TakeError(), c.error);
        for (uint32_t i = 0; i < kGlXfbBindings; i++) {
            SCOPED_TRACE(i);
            const __GlXfbBinding &b = gc_->xfb.xfbBindings[i];
            if (c.error != 0 || i != c.index) {
                EXPECT_EQ(b.name, before.xfbBindings[i].name);
                EXPECT_EQ(b.offset, before.xfbBindings[i].offset);
                EXPECT_EQ(b.size, before.xfbBindings[i].size);
                continue;
            }
            EXPECT_EQ(b.name, c.buffer);
            EXPECT_EQ(b.offset, c.offset);
            EXPECT_EQ(b.size, c.size);
            EXPECT_EQ(b.object != nullptr, c.buffer != 0);
        }
    }
}

// The capture bracket: a mode other than points, lines and triangles, an end
// without a begin, a begin with no program in use, and a begin or a bind
// while capturing are refused; an end of an active capture ends it.
TEST_F(GlTransformFeedback, TheCaptureBracketsChecks)
{
    Base(0, 1);
    ASSERT_EQ(TakeError(), 0u);
    Call(kGlSlotBeginTransformFeedback, GL_TRIANGLE_STRIP);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_ENUM);
    Call(kGlSlotEndTransformFeedback);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);
    Call(kGlSlotBeginTransformFeedback, GL_TRIANGLES);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION) << "no program in use";
    EXPECT_EQ(gc_->xfb.xfbActive, 0u);

    // No program is in use here, so a begin cannot succeed; the flag is set directly to reach the
    // checks that need an active capture.
    gc_->xfb.xfbActive = 1;
    Call(kGlSlotBeginTransformFeedback, GL_POINTS);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION) << "already capturing";
    Call(kGlSlotBegin, GL_POINTS);
    Call(kGlSlotEndTransformFeedback);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION) << "inside glBegin/glEnd";
    Call(kGlSlotEnd);
    // The refused end must leave the capture active, or the accepted end below would have nothing
    // to end.
    EXPECT_EQ(gc_->xfb.xfbActive, 1u);
    Call(kGlSlotEndTransformFeedback);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(gc_->xfb.xfbActive, 0u);
}

} // namespace gl_xfb_test
