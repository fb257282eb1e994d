// opengl32's dispatch without a driver: each export reaches the entry of
// its position in the thread's proc table, the few fast positions their
// entry in the fast dispatch area of the thread's environment block (where
// a driver may put its own), and a thread without a table the no-context
// entries, which do nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "GL/gl.h"
#include "sim/gl_runtime.h"
#include "teb.h"

namespace
{

struct Call {
    int position;
    uint32_t argument;
};
std::vector<Call> g_calls;

template <int Position> void APIENTRY RecordOne(uint32_t argument)
{
    g_calls.push_back({Position, argument});
}
template <int Position> void APIENTRY RecordVertex(const GLfloat *v)
{
    g_calls.push_back({Position, v ? uint32_t(v[0]) : 0u});
}
void APIENTRY OtherBegin(uint32_t mode)
{
    g_calls.push_back({-7, mode});
}
const GLubyte *APIENTRY GetStringEntry(uint32_t)
{
    return reinterpret_cast<const GLubyte *>("table");
}

template <typename F> FARPROC Proc(F f)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(f));
}

// Positions of the proc table: glBegin 7, glVertex3fv 137, glClear 203,
// glGetString 275, glEnd 43.
GLCLTPROCTABLE RecordingTable()
{
    GLCLTPROCTABLE table = *simgl::NoContextTable();
    table.glDispatchTable[7] = Proc(&RecordOne<7>);
    table.glDispatchTable[137] = Proc(&RecordVertex<137>);
    table.glDispatchTable[203] = Proc(&RecordOne<203>);
    table.glDispatchTable[275] = Proc(&GetStringEntry);
    return table;
}

class OpenGl32Dispatch : public ::testing::Test
{
  protected:
    void SetUp() override { g_calls.clear(); }
    void TearDown() override { simgl::SetThreadDispatch(nullptr); }
};

TEST_F(OpenGl32Dispatch, ExportsCallTheirPositionThroughTheThreadsTable)
{
    const GLCLTPROCTABLE table = RecordingTable();
    simgl::SetThreadDispatch(&table);
    EXPECT_EQ(simgl::ThreadDispatch(), &table);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glBegin(GL_TRIANGLES);
    const GLfloat v[3] = {5, 0, 0};
    glVertex3fv(v);
    glEnd(); // the table's no-context entry
    EXPECT_STREQ(reinterpret_cast<const char *>(glGetString(GL_VENDOR)), "table");
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].position, 203);
    EXPECT_EQ(g_calls[0].argument, uint32_t(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT));
    EXPECT_EQ(g_calls[1].position, 7);
    EXPECT_EQ(g_calls[1].argument, uint32_t(GL_TRIANGLES));
    EXPECT_EQ(g_calls[2].position, 137);
    EXPECT_EQ(g_calls[2].argument, 5u);
    // The fast area holds the table's entries of its positions.
    EXPECT_EQ(simgl::FastDispatchEntry(7), table.glDispatchTable[7]);
    EXPECT_EQ(simgl::FastDispatchEntry(137), table.glDispatchTable[137]);
    EXPECT_EQ(simgl::FastDispatchEntry(203), nullptr);
}

// A driver that writes its own entry into the fast area (glBegin's word at
// byte 0x7CC of the environment block) is called there, not through the table.
TEST_F(OpenGl32Dispatch, AFastAreaEntryTheDriverWroteIsTheOneCalled)
{
    const GLCLTPROCTABLE table = RecordingTable();
    simgl::SetThreadDispatch(&table);
    uint8_t *teb = reinterpret_cast<uint8_t *>(NtCurrentTeb());
    const FARPROC other = Proc(&OtherBegin);
    std::memcpy(teb + 0x7CC, &other, sizeof other);
    glBegin(GL_QUADS);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].position, -7);
    EXPECT_EQ(g_calls[0].argument, uint32_t(GL_QUADS));
    EXPECT_EQ(g_calls[1].position, 203);
}

template <typename R, typename... A> void CallWithZeros(R(APIENTRY *f)(A...))
{
    f(A{}...);
}

// Without a current context every export does nothing and answers 0,
// also on a thread that never had one, and glGetError answers nothing.
TEST_F(OpenGl32Dispatch, WithoutAContextEveryExportDoesNothing)
{
    simgl::SetThreadDispatch(nullptr);
    EXPECT_EQ(simgl::ThreadDispatch(), simgl::NoContextTable());
    EXPECT_EQ(simgl::NoContextTable()->cEntries, simgl::kGlPositions);
#define GL_EXPORT(position, result, name, params, args) CallWithZeros(&name);
#include "../gl_exports.inc"
#undef GL_EXPORT
    EXPECT_EQ(glGetError(), 0u);
    EXPECT_EQ(glGetString(GL_VERSION), nullptr);
    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), 0);
    GLint viewport[4] = {9, 9, 9, 9};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 9);
    uint8_t pixels[8];
    std::memset(pixels, 0x5A, sizeof pixels);
    glReadPixels(0, 0, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    EXPECT_EQ(pixels[0], 0x5A);
    EXPECT_EQ(pixels[7], 0x5A);
    // Another thread's table is its own: it has none.
    const GLCLTPROCTABLE table = RecordingTable();
    simgl::SetThreadDispatch(&table);
    const GLubyte *seen = reinterpret_cast<const GLubyte *>(1);
    std::thread([&] { seen = glGetString(GL_VENDOR); }).join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(glGetString(GL_VENDOR)), "table");
}

} // namespace
