// Transform feedback on the hardware: the targets the GL bindings give
// (ranges past the buffer's end cut to whole words), the declaration's
// strides (only written components take room, separate strides packed five
// bits a buffer), and a program's varyings captured through the kernel and
// the engine into the bound buffer, draw after draw, against the values the
// test computes in double; a suspension keeps the draws in it out and the
// next draw goes on where the last one stopped.
#include <cstring>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "context/names.h"
#include "context/transform_feedback.h"
#include "copy/copy.h"
#include "gl_fixture.h"
#include "hw/tests/first_triangles_scene.h"
#include "sim/adapter.h"
#include "sim/command_engine.h"
#include "sim/d3dkmt_sim.h"
#include "hw/buffers.h"
#include "hw/hw_context.h"
#include "hw/streamout/transform_feedback.h"
#include "shaders/glsl/objects.h"
#include "vertex/buffer_objects.h"

namespace simdxgk
{
// Declared by hand so the tests can reach the simulated adapter behind index_; they read the
// engine's counters and the drawn picture through it.
SIM_API simhw::Adapter *Hardware(int index);
} // namespace simdxgk

namespace gl_xfb_hw_test
{

// Turns a dispatch slot number into a callable of the type F the caller spells out. Nothing checks
// F against the entry point, so the argument list, the return type and WINAPI must match the GL
// function exactly; a wrong one still compiles and passes garbage or, on 32-bit, unbalances the
// stack.
template <typename F> F Gl(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

// Gives each test its own window and context and wraps the GL calls the tests share. hw_ is looked
// up from gc_ and is not freed here, so it must not be used once the window context is closed.
class GlXfbHw : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlWindowTest::SetUp();
        OpenWindowContext("GlXfbWindow");
        // Stays null when no context came up, so the lookup is not made with a null gc_.
        hw_ = gc_ ? __glHwContextOf(gc_) : nullptr;
    }
    void TearDown() override
    {
        // The reverse of SetUp: the context goes before the base fixture it was opened on.
        CloseWindowContext();
        GlWindowTest::TearDown();
    }
    // Makes a zero-filled buffer of the given size and leaves it on the general binding point.
    // Capture writes to the indexed points, so callers still bind it to an index themselves. The
    // zeros matter: a float the capture did not touch reads back as 0.0, which the check for stray
    // writes relies on.
    uint32_t Buffer(int32_t bytes)
    {
        uint32_t name = 0;
        Gl<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenBuffers)(1, &name);
        Gl<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer)(gl::GL_TRANSFORM_FEEDBACK_BUFFER, name);
        std::vector<uint8_t> zeros(size_t(bytes), 0);
        Gl<void(WINAPI *)(uint32_t, intptr_t, const void *, uint32_t)>(kGlSlotBufferData)(
            gl::GL_TRANSFORM_FEEDBACK_BUFFER, bytes, zeros.data(), gl::GL_STREAM_DRAW);
        return name;
    }
    // Reading the error also clears it, so each check speaks for the calls since the one before
    // it, and a refused call does not spoil the next check.
    uint32_t Error() { return Gl<uint32_t(WINAPI *)()>(kGlSlotGetError)(); }
    // Generates a query and begins it at once. The caller ends it through EndQuery with the same
    // target before asking for its Result; queries on two different targets may run side by side.
    uint32_t Query(uint32_t target)
    {
        uint32_t name = 0;
        Gl<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenQueries)(1, &name);
        Gl<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBeginQuery)(target, name);
        return name;
    }
    // Waits until the count is available. The odd starting value makes a call that writes nothing
    // fail the comparison instead of passing as a count of 0.
    uint32_t Result(uint32_t name)
    {
        uint32_t value = 0xDEAD;
        Gl<void(WINAPI *)(uint32_t, uint32_t, uint32_t *)>(kGlSlotGetQueryObjectuiv)(name, gl::GL_QUERY_RESULT,
                                                                                     &value);
        return value;
    }
    // Takes the target and not the query's name, since GL keeps one active query per target here.
    void EndQuery(uint32_t target) { Gl<void(WINAPI *)(uint32_t)>(kGlSlotEndQuery)(target); }
    // Triangles of 'count' vertices of a fan-free list in one batch.
    void Triangles(const float (*v)[3], uint32_t count)
    {
        // GL forms one triangle from every three vertices and drops an incomplete rest, so count
        // should be a multiple of three. The flush after the end hands the draw over without
        // waiting for it; tests that read results wait by a finish or a query result.
        Gl<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_TRIANGLES);
        for (uint32_t i = 0; i < count; ++i)
            Gl<void(WINAPI *)(float, float, float)>(kGlSlotVertex3f)(v[i][0], v[i][1], v[i][2]);
        Gl<void(WINAPI *)()>(kGlSlotEnd)();
        Gl<void(WINAPI *)()>(kGlSlotFlush)();
    }
    __GlHwContext *hw_ = nullptr;
};

// The primitive-counting queries without transform feedback: the draws
// between begin and end count their triangles as generated and none as
// written; once both end the unit is off again and later draws count for
// no query.
TEST_F(GlXfbHw, PrimitiveQueriesCountTheTrianglesGivenAndNoneWrittenWithoutCapture)
{
    // Two triangles. The test draws both and then the first one again, which makes 2 + 1 = 3
    // generated.
    const float v[6][3] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, 0},
                           {-0.9f, 0.1f, 0},  {-0.1f, 0.1f, 0}, {-0.5f, 0.9f, 0}};
    // Both queries are open over the same draws, so the two counts can be compared: 3 triangles
    // generated against 0 written, as no feedback was begun.
    const uint32_t generated = Query(gl::GL_PRIMITIVES_GENERATED);
    const uint32_t written = Query(gl::GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
    Triangles(v, 6);
    Triangles(v, 3);
    EndQuery(gl::GL_PRIMITIVES_GENERATED);
    EndQuery(gl::GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    EXPECT_EQ(Result(generated), 3u);
    EXPECT_EQ(Result(written), 0u);
    // With no query left the unit is off: the engine counts no more.
    simhw::Adapter *adapter = simdxgk::Hardware(index_);
    ASSERT_NE(adapter, nullptr);
    simhw::CommandEngine *engine = simhw::CommandEngine::Of(*adapter);
    ASSERT_NE(engine, nullptr);
    uint64_t before = 0, after = 0;
    // The counter is taken before and after a further draw, and the two must be equal; its
    // absolute value does not matter, since the earlier draws may have raised it.
    ASSERT_TRUE(engine->ThreeD().StreamOutStatistic(8, &before));
    Triangles(v, 6);
    // Triangles only flushes. Without the wait the second reading could be taken before the engine
    // reached the draw, and the counter would look unchanged whatever the unit did.
    Gl<void(WINAPI *)()>(kGlSlotFinish)();
    ASSERT_TRUE(engine->ThreeD().StreamOutStatistic(8, &after));
    EXPECT_EQ(after, before);
}

TEST_F(GlXfbHw, TargetsTakeTheBoundRangeCutToTheBufferInWholeWords)
{
    // 102 is no multiple of four, so the last two bytes cannot hold a whole word and the usable
    // end is 100.
    const uint32_t buffer = Buffer(102);
    // One binding and the target expected from it. With base set, the offset and size are not
    // passed to GL; with none set, wantOffset is not compared. The first row asks for bytes 8 to
    // 108 of 102: 102 - 8 = 94 remain, cut down to 92. The last row starts at 104, beyond the end,
    // so its size is 0.
    struct Case {
        const char *name;
        bool base;
        uint32_t offset, size;
        uint32_t wantOffset, wantSize;
        bool none;
    } const cases[] = {
        {"range past the end", false, 8, 100, 8, 92, false},
        {"the whole buffer", true, 0, 0, 0, 100, false},
        {"a range that fits", false, 4, 40, 4, 40, false},
        {"offset past the end", false, 104, 8, 0, 0, true},
    };
    using Range = void(WINAPI *)(uint32_t, uint32_t, uint32_t, intptr_t, intptr_t);
    for (const Case &c : cases) {
        if (c.base)
            Gl<void(WINAPI *)(uint32_t, uint32_t, uint32_t)>(kGlSlotBindBufferBase)(gl::GL_TRANSFORM_FEEDBACK_BUFFER,
                                                                                   0, buffer);
        else
            Gl<Range>(kGlSlotBindBufferRange)(gl::GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer, c.offset, c.size);
        ASSERT_EQ(Error(), gl::GL_NO_ERROR) << c.name;
        // The target is computed straight from the context's binding at index 0, so no program,
        // draw or active feedback is needed to test the cutting.
        const __GlHwXfbTarget t = __glHwXfbTargetOf(gc_->xfb.xfbBindings[0]);
        EXPECT_EQ(t.size, c.wantSize) << c.name;
        if (c.none) {
            EXPECT_EQ(t.size, 0u) << c.name;
        } else {
            // The buffer and the offset are checked only where a target is expected; with size 0
            // they carry no promise.
            EXPECT_NE(t.buffer, nullptr) << c.name;
            EXPECT_EQ(t.offset, c.wantOffset) << c.name;
        }
    }
}

// An output block of the position and three texture coordinates (0 to 2)
// in registers 0 to 3: four, two and three components written, the third's
// w left unwritten.
struct Outputs {
    // The block built below points into this array, so a copied Outputs would still refer to the
    // slots of the object it was copied from. Keep the original alive as long as its block is
    // used.
    ScIoSlot slots[4] = {};
    ScOutputDeclBlock block = {};
    Outputs()
    {
        // One row a register, with component c of register s numbered 4 * s + c and -1 for a
        // component that is not written. The two-component register therefore skips 10 and 11, and
        // the last one skips 15.
        const int32_t words[4][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, -1, -1}, {12, 13, 14, -1}};
        for (uint32_t s = 0; s < 4; ++s) {
            for (uint32_t c = 0; c < 4; ++c) {
                // The shift binds tighter than the or: a component gets the present flag if it is
                // written, and always the usage index. Register 0 has index 0 under usage 0;
                // registers 1, 2 and 3 have indexes 0, 1 and 2 under usage 5, so index and
                // register differ by one.
                slots[s].c[c].flags = uint16_t((words[s][c] >= 0 ? SC_IOC_PRESENT : 0) |
                                               (s ? s - 1 : 0) << SC_IOC_USAGE_INDEX_SHIFT);
                slots[s].c[c].usage = s ? 5 : 0;
                slots[s].c[c].hwNumber = words[s][c];
            }
            block.slots[s] = &slots[s];
            // One bit a register; after the loop the mask is 0xF.
            block.mask |= 1ull << s;
        }
    }
};

TEST(GlXfbDeclaration, OnlyWrittenComponentsTakeRoomAndSeparateStridesPackFiveBitsABuffer)
{
    const Outputs o;
    // Each varying names a usage, its index and how many components are asked for. The third asks
    // for four where the block has three written, which is the case the stride of 12 below depends
    // on.
    const __GlHwXfbVarying varyings[3] = {{5, 0, 4}, {5, 1, 2}, {5, 2, 4}};
    __GlHwXfbDeclaration d;
    ASSERT_TRUE(__glHwXfbDeclare(&o.block, varyings, 3, true, &d));
    EXPECT_EQ(d.strides[0], 16u);
    EXPECT_EQ(d.strides[1], 8u);
    EXPECT_EQ(d.strides[2], 12u) << "the unwritten w takes no room";
    // 16 + (8 << 5) + (12 << 10) = 16 + 256 + 12288 = 12560. A separate buffer takes at most four
    // floats here, 16 bytes, which fits in five bits.
    EXPECT_EQ(d.strideWord, 16u | 8u << 5 | 12u << 10);
    EXPECT_EQ(d.singleBuffer, 0u);
    EXPECT_EQ(d.bufferCount, 3u);
    ASSERT_EQ(d.entryCount, 3u);
    // The registers start at 1, since the position in register 0 is not among the varyings. The
    // masks have one bit a captured component: 0xF for four, 0x3 for two, 0x7 for the three
    // written ones.
    const uint32_t wantTarget[3] = {0, 1, 2}, wantReg[3] = {1, 2, 3}, wantMask[3] = {0xF, 0x3, 0x7};
    for (uint32_t e = 0; e < 3; ++e) {
        EXPECT_EQ(d.entries[e].target, wantTarget[e]) << e;
        EXPECT_EQ(d.entries[e].reg, wantReg[e]) << e;
        EXPECT_EQ(d.entries[e].mask, wantMask[e]) << e;
    }
    // The same varyings interleaved: all go to buffer 0 and the word holds the plain sum 16 + 8 +
    // 12 = 36, which would not fit in one five-bit field. The declaration is reused, so the call
    // must replace what the separate one left in it.
    ASSERT_TRUE(__glHwXfbDeclare(&o.block, varyings, 3, false, &d));
    EXPECT_EQ(d.strideWord, 36u);
    EXPECT_EQ(d.singleBuffer, 1u);
    EXPECT_EQ(d.bufferCount, 1u);
    for (uint32_t e = 0; e < d.entryCount; ++e)
        EXPECT_EQ(d.entries[e].target, 0u) << e;
    // Five separate buffers cannot be declared.
    const __GlHwXfbVarying five[5] = {{5, 0, 4}, {5, 0, 4}, {5, 0, 4}, {5, 0, 4}, {5, 0, 4}};
    // Every entry repeats a varying that was accepted above, so the number of buffers alone is
    // what gets this refused.
    EXPECT_FALSE(__glHwXfbDeclare(&o.block, five, 5, true, &d));
}

// Gives back the shader's name without looking at the compile status; the tests notice a failed
// compile when they assert the program's link status. The null lengths mean the text ends at its
// terminator.
uint32_t Compiled(uint32_t type, const char *text)
{
    const uint32_t s = Gl<uint32_t(WINAPI *)(uint32_t)>(kGlSlotCreateShader)(type);
    Gl<void(WINAPI *)(uint32_t, int32_t, const char *const *, const int32_t *)>(kGlSlotShaderSource)(s, 1, &text,
                                                                                                  nullptr);
    Gl<void(WINAPI *)(uint32_t)>(kGlSlotCompileShader)(s);
    return s;
}

TEST_F(GlXfbHw, VaryingsAreCapturedDrawAfterDrawIntoTheBoundBuffer)
{
    // The captured values are simple functions of the vertex, so the test can compute them on its
    // own. With w = 1 the last component of p is always 2.5.
    const char *vertex = "varying vec4 p;\nvarying vec2 q;\n"
                         "void main() {\n gl_Position = ftransform();\n p = gl_Vertex * 2.0 + vec4(0.5);\n"
                         " q = gl_Vertex.xy * 0.25;\n}";
    const char *fragment = "varying vec4 p;\nvarying vec2 q;\n"
                           "void main() { gl_FragColor = vec4(p.xy, q); }";
    const uint32_t program = Gl<uint32_t(WINAPI *)()>(kGlSlotCreateProgram)();
    const uint32_t shader = Compiled(gl::GL_VERTEX_SHADER, vertex);
    Gl<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotAttachShader)(program, shader);
    Gl<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotAttachShader)(program, Compiled(gl::GL_FRAGMENT_SHADER, fragment));
    // The driver's own object behind the name; the test looks into it to see that refused calls
    // did not change the count of varyings.
    auto *object = static_cast<__GlProgramObject *>(__glNamesLookup(gc_->shaderNames, program));
    ASSERT_NE(object, nullptr);
    using Varyings = void(WINAPI *)(uint32_t, int32_t, const char *const *, uint32_t);
    // Five entries only for the refused count of 5; the accepted call further down passes a count
    // of 2 and so uses just p and q.
    const char *names[] = {"p", "q", "p", "q", "p"};
    const std::string tooLong(128, 'x');
    const char *longName[] = {tooLong.c_str()};
    // Refused calls leave the program's names as they were.
    const struct {
        uint32_t program;
        int32_t count;
        const char *const *names;
        uint32_t mode;
        uint32_t error;
    } refused[] = {
        {program + 100, 1, names, gl::GL_INTERLEAVED_ATTRIBS, gl::GL_INVALID_VALUE},
        {shader, 1, names, gl::GL_INTERLEAVED_ATTRIBS, gl::GL_INVALID_VALUE},
        {program + 100, 1, names, gl::GL_TRIANGLES, gl::GL_INVALID_ENUM}, // the mode before the program
        {program, -1, names, gl::GL_INTERLEAVED_ATTRIBS, gl::GL_INVALID_VALUE},
        {program, 5, names, gl::GL_INTERLEAVED_ATTRIBS, gl::GL_INVALID_VALUE},
        {program, 1, longName, gl::GL_INTERLEAVED_ATTRIBS, gl::GL_INVALID_VALUE},
        {program, 1, names, gl::GL_TRIANGLES, gl::GL_INVALID_ENUM},
    };
    // Each row runs against the same program, which works because a refused call must leave it as
    // it was; the count is checked after every row to show which one broke that.
    for (const auto &c : refused) {
        Gl<Varyings>(kGlSlotTransformFeedbackVaryings)(c.program, c.count, c.names, c.mode);
        EXPECT_EQ(Error(), c.error) << c.program << " " << c.count << " " << c.mode;
        EXPECT_EQ(object->xfbVaryingCount, 0u);
    }
    Gl<Varyings>(kGlSlotTransformFeedbackVaryings)(program, 2, names, gl::GL_INTERLEAVED_ATTRIBS);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // Starts at a value GL would not return, so a query that wrote nothing is not taken for the
    // expected 0.
    int32_t linked = -1;
    Gl<void(WINAPI *)(uint32_t, uint32_t, int32_t *)>(kGlSlotGetProgramiv)(
        program, gl::GL_TRANSFORM_FEEDBACK_VARYINGS_EXT, &linked);
    EXPECT_EQ(linked, 0) << "the names take effect only at the next link";
    Gl<void(WINAPI *)(uint32_t)>(kGlSlotLinkProgram)(program);
    ASSERT_EQ(object->linkStatus, 1u);
    Gl<void(WINAPI *)(uint32_t, uint32_t, int32_t *)>(kGlSlotGetProgramiv)(
        program, gl::GL_TRANSFORM_FEEDBACK_VARYINGS_EXT, &linked);
    EXPECT_EQ(linked, 2);
    // The linked varyings read back: the whole name length also when the
    // buffer holds only the terminator.
    using Varying = void(WINAPI *)(uint32_t, uint32_t, int32_t, int32_t *, int32_t *, uint32_t *, char *);
    const struct {
        uint32_t index;
        int32_t bufSize;
        const char *name;
        uint32_t type;
    } captured[] = {{0, 8, "p", gl::GL_FLOAT_VEC4}, {1, 8, "q", gl::GL_FLOAT_VEC2}, {1, 1, "", gl::GL_FLOAT_VEC2}};
    for (const auto &c : captured) {
        // Filled with letters so that the comparison also proves a terminator was written. In the
        // row with room for one byte the text must come back empty while the length is still 1.
        char text[8] = "zzzzzzz";
        int32_t length = -1, size = -1;
        uint32_t type = 0;
        Gl<Varying>(kGlSlotGetTransformFeedbackVarying)(program, c.index, c.bufSize, &length, &size, &type, text);
        EXPECT_EQ(Error(), gl::GL_NO_ERROR);
        EXPECT_STREQ(text, c.name) << c.index << " " << c.bufSize;
        EXPECT_EQ(length, 1);
        EXPECT_EQ(size, 1);
        EXPECT_EQ(type, c.type);
    }
    // Both refused calls below must leave this at -1. With two varyings linked, index 2 is the
    // first one out of range.
    int32_t length = -1;
    Gl<Varying>(kGlSlotGetTransformFeedbackVarying)(program, 2, 8, &length, nullptr, nullptr, nullptr);
    EXPECT_EQ(Error(), gl::GL_INVALID_VALUE) << "past the captured varyings";
    Gl<Varying>(kGlSlotGetTransformFeedbackVarying)(shader, 0, 8, &length, nullptr, nullptr, nullptr);
    EXPECT_EQ(Error(), gl::GL_INVALID_VALUE) << "a shader";
    EXPECT_EQ(length, -1);
    Gl<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(program);
    // Remembers where the submission log stands, so the loop at the end judges only the batches
    // sent from here on.
    const size_t sent = simd3dkmt::Submissions().size();
    // Six floats a vertex: four of p and two of q, 24 bytes. The buffer has room for nine vertices
    // although only six should arrive, which leaves space where a wrongly captured draw would
    // show.
    constexpr uint32_t kStride = 24;
    const uint32_t buffer = Buffer(int32_t(kStride * 9));
    Gl<void(WINAPI *)(uint32_t, uint32_t, uint32_t)>(kGlSlotBindBufferBase)(gl::GL_TRANSFORM_FEEDBACK_BUFFER, 0,
                                                                           buffer);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);

    const float v[9][3] = {{-0.5f, -0.5f, 0},  {0.5f, -0.5f, 0.25f}, {0, 0.5f, -0.25f},
                           {-0.25f, 0.1f, 0},  {0.75f, 0.2f, 0},     {0.3f, 0.9f, 0.5f},
                           {-0.9f, -0.8f, 0.1f}, {0.6f, -0.7f, 0.2f}, {0.1f, 0.4f, 0.3f}};
    // Every triangle is its own flushed draw, so the write position has to carry over from one
    // draw to the next and is not simply kept within a batch.
    auto triangle = [&](uint32_t first) {
        Gl<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_TRIANGLES);
        for (uint32_t i = first; i < first + 3; ++i)
            Gl<void(WINAPI *)(float, float, float)>(kGlSlotVertex3f)(v[i][0], v[i][1], v[i][2]);
        Gl<void(WINAPI *)()>(kGlSlotEnd)();
        Gl<void(WINAPI *)()>(kGlSlotFlush)();
    };
    Gl<void(WINAPI *)(uint32_t)>(kGlSlotBeginTransformFeedback)(gl::GL_TRIANGLES);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    EXPECT_TRUE(__glHwTransformFeedbackActive(hw_));
    triangle(0);
    // Suspended (as around an internal pass): a draw in feedback mode takes
    // the software route's capture, which restarts the engine's filled size;
    // nothing of it reaches the buffer.
    gc_->hwProcs.slot[204](gc_, 1, 1, 0);
    // Feedback is still begun as far as GL is concerned; only the hardware side reports itself
    // inactive until the matching call on slot 205.
    EXPECT_FALSE(__glHwTransformFeedbackActive(hw_));
    std::vector<float> fb(64);
    // The feedback buffer has to be given before the render mode changes, as GL refuses feedback
    // mode without one.
    Gl<void(WINAPI *)(int32_t, uint32_t, float *)>(kGlSlotFeedbackBuffer)(64, gl::GL_3D, fb.data());
    Gl<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_FEEDBACK);
    triangle(3);
    // Leaving feedback mode returns the number of values stored: the polygon token, the vertex
    // count and three vertices of three coordinates, 1 + 1 + 9 = 11. This shows that the draw
    // really ran while the capture was suspended.
    EXPECT_EQ(Gl<int32_t(WINAPI *)(uint32_t)>(kGlSlotRenderMode)(gl::GL_RENDER), 11);
    gc_->hwProcs.slot[205](gc_, 1, 1, 0);
    // Must land right behind the first triangle, from byte 3 * 24 = 72 on, although the software
    // capture ran in between.
    triangle(6);
    Gl<void(WINAPI *)()>(kGlSlotEndTransformFeedback)();
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    EXPECT_FALSE(__glHwTransformFeedbackActive(hw_));
    Gl<void(WINAPI *)()>(kGlSlotFinish)();

    // Vertices 0-2 then 6-8, each p = 2 v + 0.5 (w 1) and q = v.xy / 4.
    std::vector<double> want;
    // Vertices 3 to 5 are left out because they were drawn during the suspension. Vertex 0 at
    // (-0.5, -0.5, 0) gives p = (-0.5, -0.5, 0.5, 2.5) and q = (-0.125, -0.125).
    for (uint32_t i : {0u, 1u, 2u, 6u, 7u, 8u}) {
        const double x = v[i][0], y = v[i][1], z = v[i][2];
        want.insert(want.end(), {2 * x + 0.5, 2 * y + 0.5, 2 * z + 0.5, 2 * 1.0 + 0.5, x * 0.25, y * 0.25});
    }
    __GlBufferObject *bo = gc_->xfb.xfbBindings[0].object;
    ASSERT_TRUE(bo && bo->hw);
    // Names the buffer and asks for read access; the address is null until the lock call fills it
    // in.
    __GlHwBufferLock lock = {bo->hw, kResLockReadOnly, nullptr, {}};
    ASSERT_TRUE(__glHwLockBuffer(hw_, &lock));
    // One vertex more than expected: 36 + 6 = 42 floats, 168 of the buffer's 216 bytes. The extra
    // six must still be the zeros the buffer was created with.
    std::vector<float> got(want.size() + 6);
    // Copied out while the lock is held, since the address is of use only until the unlock.
    std::memcpy(got.data(), lock.address, got.size() * 4);
    __glHwUnlockBuffer(hw_, &lock);
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_NEAR(got[k], want[k], 1e-6) << "float " << k;
    for (size_t k = want.size(); k < got.size(); ++k)
        EXPECT_EQ(got[k], 0.0f) << "nothing past the two draws: float " << k;

    // Captured again from the start: the query counts the two triangles
    // written.
    Gl<void(WINAPI *)(uint32_t)>(kGlSlotBeginTransformFeedback)(gl::GL_TRIANGLES);
    // A new begin starts writing at the front of the buffer again, so the earlier six vertices
    // take no room: 6 * 24 = 144 bytes fit into 216. GL counts a primitive as written only if it
    // fits, so a smaller buffer would lower the count.
    const uint32_t query = Query(gl::GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
    Triangles(v, 6);
    EndQuery(gl::GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
    Gl<void(WINAPI *)()>(kGlSlotEndTransformFeedback)();
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    EXPECT_EQ(Result(query), 2u);
    // Every batch (targets, counter loads and stores) passed the kernel's
    // check.
    const std::vector<simd3dkmt::SubmissionRecord> &log = simd3dkmt::Submissions();
    // Without this the loop below would pass on an empty range.
    ASSERT_GT(log.size(), sent);
    for (size_t i = sent; i < log.size(); i++)
        EXPECT_EQ(log[i].renderStatus, STATUS_SUCCESS) << "batch " << i;
}

// Points and lines captured: a point list vertex by vertex under
// GL_POINTS, a line strip as its independent segments under GL_LINES.
TEST_F(GlXfbHw, PointsAndLineStripsAreCapturedAsTheirPrimitives)
{
    const char *vertex = "varying vec4 p;\n"
                         "void main() {\n gl_Position = ftransform();\n p = gl_Vertex * 2.0 + vec4(0.5);\n}";
    const char *fragment = "varying vec4 p;\nvoid main() { gl_FragColor = p; }";
    const uint32_t program = Gl<uint32_t(WINAPI *)()>(kGlSlotCreateProgram)();
    Gl<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotAttachShader)(program, Compiled(gl::GL_VERTEX_SHADER, vertex));
    Gl<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotAttachShader)(program, Compiled(gl::GL_FRAGMENT_SHADER, fragment));
    auto *object = static_cast<__GlProgramObject *>(__glNamesLookup(gc_->shaderNames, program));
    ASSERT_NE(object, nullptr);
    // The varyings are put straight into the program object here instead of through the GL call.
    // They must be in place before the link, which is when they take effect.
    std::strcpy(object->xfbVaryingNames[0], "p");
    object->xfbVaryingCount = 1;
    object->xfbBufferMode = gl::GL_INTERLEAVED_ATTRIBS;
    Gl<void(WINAPI *)(uint32_t)>(kGlSlotLinkProgram)(program);
    ASSERT_EQ(object->linkStatus, 1u);
    Gl<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(program);
    // Room for eight captured vec4 values; the larger case below needs four.
    const uint32_t buffer = Buffer(16 * 8);
    Gl<void(WINAPI *)(uint32_t, uint32_t, uint32_t)>(kGlSlotBindBufferBase)(gl::GL_TRANSFORM_FEEDBACK_BUFFER, 0,
                                                                           buffer);
    const float v[3][3] = {{-0.5f, -0.25f, 0}, {0.25f, 0.5f, 0.125f}, {0.75f, -0.75f, -0.5f}};
    // The order lists which input vertex is expected at each captured position. A strip over 0, 1,
    // 2 is the segments 0-1 and 1-2, so vertex 1 arrives twice and four vertices are stored; three
    // points stay three.
    struct Case {
        const char *name;
        uint32_t captureMode, drawMode;
        std::vector<int> order;
    } const cases[] = {
        {"points", gl::GL_POINTS, gl::GL_POINTS, {0, 1, 2}},
        {"line strip", gl::GL_LINES, gl::GL_LINE_STRIP, {0, 1, 1, 2}},
    };
    // Both cases write into the same buffer, each from its start, so the second overwrites the
    // first. That is why the readback has to happen inside the loop.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Gl<void(WINAPI *)(uint32_t)>(kGlSlotBeginTransformFeedback)(c.captureMode);
        Gl<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(c.drawMode);
        for (const auto &p : v)
            Gl<void(WINAPI *)(float, float, float)>(kGlSlotVertex3f)(p[0], p[1], p[2]);
        Gl<void(WINAPI *)()>(kGlSlotEnd)();
        Gl<void(WINAPI *)()>(kGlSlotEndTransformFeedback)();
        // The draw was not flushed by itself; the finish both sends it and waits, so the buffer
        // can be read.
        Gl<void(WINAPI *)()>(kGlSlotFinish)();
        ASSERT_EQ(Error(), gl::GL_NO_ERROR);
        __GlBufferObject *bo = gc_->xfb.xfbBindings[0].object;
        ASSERT_TRUE(bo && bo->hw);
        __GlHwBufferLock lock = {bo->hw, kResLockReadOnly, nullptr, {}};
        ASSERT_TRUE(__glHwLockBuffer(hw_, &lock));
        std::vector<float> got(4 * c.order.size());
        std::memcpy(got.data(), lock.address, got.size() * 4);
        __glHwUnlockBuffer(hw_, &lock);
        for (size_t k = 0; k < c.order.size(); ++k) {
            const float *p = v[c.order[k]];
            // Vertex 2 at (0.75, -0.75, -0.5) must come back as (2.0, -1.0, -0.5, 2.5).
            const double want[4] = {2.0 * p[0] + 0.5, 2.0 * p[1] + 0.5, 2.0 * p[2] + 0.5, 2.5};
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(got[4 * k + size_t(j)], want[j], 1e-6) << "vertex " << k;
        }
    }
    Gl<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(0);
}

// GL_RASTERIZER_DISCARD on a draw without capture: the triangle paints
// nothing, and the discard does not outlive the draws that asked for it
// (the draw after it, with the discard off, paints).
TEST_F(GlXfbHw, RasterizerDiscardKeepsTheDrawsPixelsAwayAndEndsWithThem)
{
    const float v[3][3] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, 0}};
    // Draws the triangle into a fresh picture and counts the pixels that are not 0. The discard is
    // switched on and off inside the callback, so the state is back to off before the next
    // picture.
    auto painted = [&](bool discard) {
        const gl_first_triangles::Picture pic =
            gl_first_triangles::DrawCalls(simdxgk::Hardware(index_), index_, gc_, [&] {
                if (discard)
                    Gl<void(WINAPI *)(uint32_t)>(kGlSlotEnable)(0x8C89);
                Triangles(v, 3);
                if (discard)
                    Gl<void(WINAPI *)(uint32_t)>(kGlSlotDisable)(0x8C89);
            });
        // A count of 0 means a discarded triangle only if the picture itself was drawn.
        EXPECT_TRUE(pic.drawn);
        uint32_t n = 0;
        for (uint32_t p : pic.argb)
            n += p != 0;
        return n;
    };
    // The order matters: the discarded draw comes first, so a discard that stayed behind in the
    // hardware would leave the second picture empty.
    EXPECT_EQ(painted(true), 0u) << "discarded";
    EXPECT_GT(painted(false), 0u) << "the next draw paints";
}

// Separate buffers: each varying into its own bound buffer, packed at its
// own stride, draw after draw.
TEST_F(GlXfbHw, SeparateVaryingsGoToTheirOwnBuffers)
{
    const char *vertex = "varying vec4 p;\nvarying vec2 q;\n"
                         "void main() {\n gl_Position = ftransform();\n p = gl_Vertex * 2.0 + vec4(0.5);\n"
                         " q = gl_Vertex.xy * 0.25;\n}";
    const char *fragment = "varying vec4 p;\nvarying vec2 q;\nvoid main() { gl_FragColor = vec4(p.xy, q); }";
    const uint32_t program = Gl<uint32_t(WINAPI *)()>(kGlSlotCreateProgram)();
    Gl<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotAttachShader)(program, Compiled(gl::GL_VERTEX_SHADER, vertex));
    Gl<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotAttachShader)(program, Compiled(gl::GL_FRAGMENT_SHADER, fragment));
    auto *object = static_cast<__GlProgramObject *>(__glNamesLookup(gc_->shaderNames, program));
    ASSERT_NE(object, nullptr);
    std::strcpy(object->xfbVaryingNames[0], "p");
    std::strcpy(object->xfbVaryingNames[1], "q");
    object->xfbVaryingCount = 2;
    // The mode is read with the names at the link, and it is what sends p to buffer 0 and q to
    // buffer 1 instead of side by side into one.
    object->xfbBufferMode = gl::GL_SEPARATE_ATTRIBS;
    Gl<void(WINAPI *)(uint32_t)>(kGlSlotLinkProgram)(program);
    ASSERT_EQ(object->linkStatus, 1u);
    Gl<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(program);
    // Sized exactly for six vertices: 96 bytes for the four floats of p and 48 for the two of q.
    const uint32_t buffers[2] = {Buffer(16 * 6), Buffer(8 * 6)};
    for (uint32_t i = 0; i < 2; ++i)
        Gl<void(WINAPI *)(uint32_t, uint32_t, uint32_t)>(kGlSlotBindBufferBase)(gl::GL_TRANSFORM_FEEDBACK_BUFFER, i,
                                                                               buffers[i]);
    const float v[6][3] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0.25f}, {0, 0.5f, -0.25f},
                           {-0.9f, 0.1f, 0},  {-0.1f, 0.1f, 0.5f},  {-0.5f, 0.9f, 0.125f}};
    Gl<void(WINAPI *)(uint32_t)>(kGlSlotBeginTransformFeedback)(gl::GL_TRIANGLES);
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    // 16 + 256 = 272. It is checked before any draw, so the declaration must be complete once the
    // begin returns.
    EXPECT_EQ(hw_->xfb.declaration.strideWord, 16u | 8u << 5);
    Triangles(v, 3);
    // Must continue in both buffers at vertex 3, which is byte 48 in the first and byte 24 in the
    // second, as each advances by its own stride.
    Triangles(v + 3, 3);
    Gl<void(WINAPI *)()>(kGlSlotEndTransformFeedback)();
    Gl<void(WINAPI *)()>(kGlSlotFinish)();
    ASSERT_EQ(Error(), gl::GL_NO_ERROR);
    const uint32_t floats[2] = {4, 2};
    for (uint32_t b = 0; b < 2; ++b) {
        __GlBufferObject *bo = gc_->xfb.xfbBindings[b].object;
        ASSERT_TRUE(bo && bo->hw);
        __GlHwBufferLock lock = {bo->hw, kResLockReadOnly, nullptr, {}};
        ASSERT_TRUE(__glHwLockBuffer(hw_, &lock));
        std::vector<float> got(6 * floats[b]);
        std::memcpy(got.data(), lock.address, got.size() * 4);
        __glHwUnlockBuffer(hw_, &lock);
        for (uint32_t i = 0; i < 6; ++i) {
            const double x = v[i][0], y = v[i][1], z = v[i][2];
            // For the second buffer only the first two entries mean anything; the loop below stops
            // at floats[b], so the z and w of p are not compared there.
            const double want[4] = {b ? x * 0.25 : 2 * x + 0.5, b ? y * 0.25 : 2 * y + 0.5, 2 * z + 0.5, 2.5};
            for (uint32_t k = 0; k < floats[b]; ++k)
                EXPECT_NEAR(got[floats[b] * i + k], want[k], 1e-6) << "buffer " << b << " vertex " << i;
        }
    }
    Gl<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(0);
}

} // namespace gl_xfb_hw_test
