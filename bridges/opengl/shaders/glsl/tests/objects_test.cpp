// GLSL shader and program objects through the entry stubs of a current
// context and the compiler library: attachment and its growth, deferred
// deletion of attached shaders and current programs, the per-context start
// and end, the entries' checks, linking with its feedback messages and the
// attribute slot map, and the hardware part's answer without executables.
#include <functional>
#include <limits>
#include <cstring>
#include <string>
#include <vector>

#include <array>
#include <bit>

#include "compiler/core/const_table.h"
#include "compiler/core/decl.h"
#include "compiler/testing/d3d9_asm.h"
#include "sim/shader_unit.h"
#include "util/hash_table.h"
#include "context/context.h"
#include "context/gl_enums.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "hw/shaders/records.h"
#include "qxglsl/qxglsl.h"
#include "vertex/arrays.h"
#include "shaders/glsl/hw_programs.h"
#include "shaders/glsl/objects.h"
#include "shaders/glsl/tables.h"
#include "wgl/wgl_layer.h"

namespace gl_glsl_objects_test
{

template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

uint32_t CreateShader(uint32_t type)
{
    return Stub<uint32_t(WINAPI *)(uint32_t)>(kGlSlotCreateShader)(type);
}
uint32_t CreateProgram()
{
    return Stub<uint32_t(WINAPI *)()>(kGlSlotCreateProgram)();
}
void ShaderSource(uint32_t s, int32_t n, const char *const *strings, const int32_t *lengths)
{
    Stub<void(WINAPI *)(uint32_t, int32_t, const char *const *, const int32_t *)>(kGlSlotShaderSource)(
        s, n, strings, lengths);
}
void CompileShader(uint32_t s)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotCompileShader)(s);
}
void AttachShader(uint32_t p, uint32_t s)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotAttachShader)(p, s);
}
void DetachShader(uint32_t p, uint32_t s)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotDetachShader)(p, s);
}
void DeleteShader(uint32_t s)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotDeleteShader)(s);
}
void DeleteProgram(uint32_t p)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotDeleteProgram)(p);
}
bool IsShader(uint32_t n)
{
    return Stub<uint8_t(WINAPI *)(uint32_t)>(kGlSlotIsShader)(n) != 0;
}
bool IsProgram(uint32_t n)
{
    return Stub<uint8_t(WINAPI *)(uint32_t)>(kGlSlotIsProgram)(n) != 0;
}
void GetShaderiv(uint32_t s, uint32_t pname, int32_t *v)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t *)>(kGlSlotGetShaderiv)(s, pname, v);
}
void GetProgramiv(uint32_t p, uint32_t pname, int32_t *v)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t *)>(kGlSlotGetProgramiv)(p, pname, v);
}
void GetShaderSource(uint32_t s, int32_t size, int32_t *length, char *text)
{
    Stub<void(WINAPI *)(uint32_t, int32_t, int32_t *, char *)>(kGlSlotGetShaderSource)(s, size, length, text);
}
void GetShaderInfoLog(uint32_t s, int32_t size, int32_t *length, char *text)
{
    Stub<void(WINAPI *)(uint32_t, int32_t, int32_t *, char *)>(kGlSlotGetShaderInfoLog)(s, size, length, text);
}
void GetProgramInfoLog(uint32_t p, int32_t size, int32_t *length, char *text)
{
    Stub<void(WINAPI *)(uint32_t, int32_t, int32_t *, char *)>(kGlSlotGetProgramInfoLog)(p, size, length, text);
}
void GetAttachedShaders(uint32_t p, int32_t max, int32_t *count, uint32_t *names)
{
    Stub<void(WINAPI *)(uint32_t, int32_t, int32_t *, uint32_t *)>(kGlSlotGetAttachedShaders)(p, max, count,
                                                                                           names);
}
void BindAttribLocation(uint32_t p, uint32_t index, const char *name)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t, const char *)>(kGlSlotBindAttribLocation)(p, index, name);
}
void LinkProgram(uint32_t p)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotLinkProgram)(p);
}
void UseProgram(uint32_t p)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotUseProgram)(p);
}
void ValidateProgram(uint32_t p)
{
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotValidateProgram)(p);
}
int32_t GetUniformLocation(uint32_t p, const char *name)
{
    return Stub<int32_t(WINAPI *)(uint32_t, const char *)>(kGlSlotGetUniformLocation)(p, name);
}
int32_t GetAttribLocation(uint32_t p, const char *name)
{
    return Stub<int32_t(WINAPI *)(uint32_t, const char *)>(kGlSlotGetAttribLocation)(p, name);
}
void GetActiveUniform(uint32_t p, uint32_t index, int32_t size, int32_t *length, int32_t *count, uint32_t *type,
                      char *name)
{
    Stub<void(WINAPI *)(uint32_t, uint32_t, int32_t, int32_t *, int32_t *, uint32_t *, char *)>(
        kGlSlotGetActiveUniform)(p, index, size, length, count, type, name);
}

const char kVertex[] = "attribute vec4 pos;\n"
                       "attribute mat4 frame;\n"
                       "varying vec4 shade;\n"
                       "void main() { gl_Position = frame * pos; shade = pos; }\n";
const char kFragment[] = "varying vec4 shade;\n"
                         "uniform vec4 colour;\n"
                         "void main() { gl_FragColor = shade * colour; }\n";

class GlGlslObjects : public GlWindowTest
{
protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        QxGlslTestReset();
        OpenWindowContext("GlslGlWindow");
        if (HasFatalFailure())
            return;
        gc_->error = 0;
    }
    void TearDown() override
    {
        CloseWindowContext();
        QxGlslTestReset();
        GlDriverTest::TearDown();
    }
    uint32_t TakeError()
    {
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
    template <typename T> T *Object(uint32_t name) const
    {
        return static_cast<T *>(__glNamesLookup(gc_->shaderNames, name));
    }
    uint32_t Shader(uint32_t type, const char *text)
    {
        const uint32_t s = CreateShader(type);
        ShaderSource(s, 1, &text, nullptr);
        CompileShader(s);
        return s;
    }
    uint32_t Linked()
    {
        const uint32_t p = CreateProgram();
        AttachShader(p, Shader(gl::GL_VERTEX_SHADER, kVertex));
        AttachShader(p, Shader(gl::GL_FRAGMENT_SHADER, kFragment));
        LinkProgram(p);
        return p;
    }
};

// 33 attaches grow the array once to 64 slots; a detached first slot is
// the next attach's.
TEST_F(GlGlslObjects, AttachGrowsByThirtyTwoAndReusesSlots)
{
    const uint32_t p = CreateProgram();
    ASSERT_NE(p, 0u);
    std::vector<uint32_t> shaders;
    for (int i = 0; i < 34; i++)
        shaders.push_back(CreateShader(gl::GL_VERTEX_SHADER));
    for (int i = 0; i < 33; i++)
        AttachShader(p, shaders[size_t(i)]);
    EXPECT_EQ(TakeError(), 0u);
    const __GlProgramObject *program = Object<__GlProgramObject>(p);
    EXPECT_EQ(program->attachedCapacity, 64u);
    EXPECT_EQ(program->attachedCount, 33u);
    AttachShader(p, shaders[5]);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);

    DetachShader(p, shaders[0]);
    AttachShader(p, shaders[33]);
    EXPECT_EQ(program->attachedShaders[0], Object<__GlShaderObject>(shaders[33]));
    EXPECT_EQ(program->attachedCapacity, 64u);
    int32_t count = 0;
    uint32_t names[2] = {};
    GetAttachedShaders(p, 2, &count, names);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(names[0], shaders[33]);
    EXPECT_EQ(names[1], shaders[1]);
    DetachShader(p, shaders[0]);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);
    DeleteProgram(p);
    EXPECT_FALSE(IsProgram(p));
    for (uint32_t s : shaders)
        DeleteShader(s);
    EXPECT_EQ(TakeError(), 0u);
}

// A deleted attached shader is pending and queryable; its last detach frees
// it with its name and its library handle.
TEST_F(GlGlslObjects, DeletedAttachedShaderGoesAtItsLastDetach)
{
    const uint32_t p1 = CreateProgram(), p2 = CreateProgram();
    const uint32_t s = CreateShader(gl::GL_FRAGMENT_SHADER);
    AttachShader(p1, s);
    AttachShader(p2, s);
    const uint32_t live = QxGlslTestLiveObjects();
    DeleteShader(s);
    EXPECT_TRUE(IsShader(s));
    int32_t status = 0;
    GetShaderiv(s, gl::GL_DELETE_STATUS, &status);
    EXPECT_EQ(status, 1);
    DetachShader(p1, s);
    EXPECT_TRUE(IsShader(s));
    DetachShader(p2, s);
    EXPECT_FALSE(IsShader(s));
    EXPECT_EQ(QxGlslTestLiveObjects(), live - 1);
    GetShaderiv(s, gl::GL_DELETE_STATUS, &status);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_VALUE);
    // The name is free again.
    EXPECT_EQ(CreateShader(gl::GL_VERTEX_SHADER), s);
    DeleteProgram(p1);
    DeleteProgram(p2);
    DeleteShader(s);
}

// An attach the library refuses leaves no slot behind: the later detach is
// refused and a delete frees the shader at once.
TEST_F(GlGlslObjects, RefusedAttachLeavesNothingAttached)
{
    const uint32_t p = CreateProgram();
    const uint32_t s = CreateShader(gl::GL_VERTEX_SHADER);
    QxGlslTestRefuse(kQxGlslRefuseAttach, 0);
    AttachShader(p, s);
    EXPECT_EQ(TakeError(), gl::GL_OUT_OF_MEMORY);
    const __GlProgramObject *program = Object<__GlProgramObject>(p);
    EXPECT_EQ(program->attachedCount, 0u);
    EXPECT_EQ(program->attachedShaders[0], nullptr);
    DetachShader(p, s);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);
    DeleteShader(s);
    EXPECT_FALSE(IsShader(s));
    DeleteProgram(p);
}

// Creation the library refuses gives name 0 without an error.
TEST_F(GlGlslObjects, RefusedCreationsGiveNameZero)
{
    QxGlslTestRefuse(kQxGlslRefuseCreateShader, 0);
    EXPECT_EQ(CreateShader(gl::GL_VERTEX_SHADER), 0u);
    QxGlslTestRefuse(kQxGlslRefuseCreateProgram, 0);
    EXPECT_EQ(CreateProgram(), 0u);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(CreateShader(gl::GL_VERTEX_PROGRAM_ARB), 0u);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_ENUM);
    const uint32_t s = CreateShader(gl::GL_GEOMETRY_SHADER_EXT);
    EXPECT_NE(s, 0u);
    EXPECT_EQ(s, 1u); // the refused ones gave their names back
    DeleteShader(s);
}

// A deleted current program lives until it stops being current.
TEST_F(GlGlslObjects, DeletedCurrentProgramLivesUntilReplaced)
{
    const uint32_t p = Linked();
    int32_t linked = 0;
    GetProgramiv(p, gl::GL_LINK_STATUS, &linked);
    ASSERT_EQ(linked, 1);
    UseProgram(p);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(Object<__GlProgramObject>(p)->head.useCount, 1u);
    DeleteProgram(p);
    EXPECT_TRUE(IsProgram(p));
    int32_t pending = 0;
    GetProgramiv(p, gl::GL_DELETE_STATUS, &pending);
    EXPECT_EQ(pending, 1);
    UseProgram(0);
    EXPECT_FALSE(IsProgram(p));
    EXPECT_EQ(gc_->glsl.currentProgram, nullptr);
    EXPECT_EQ(gc_->glsl.programGeometryOutputType, uint32_t(gl::GL_TRIANGLE_STRIP));
}

// A context ending with a pending current program frees it (the fixture
// checks that no heap block of the driver stays); each context starts and
// ends the library once; an unshared second context has its own table.
TEST_F(GlGlslObjects, ContextsStartTheLibraryAndFreeTheirPrograms)
{
    const uint32_t started = QxGlslTestInitializeCount(), ended = QxGlslTestFinalizeCount();
    const uint32_t live = QxGlslTestLiveObjects();
    const uint32_t p = Linked();
    UseProgram(p);
    DeleteProgram(p);
    EXPECT_TRUE(IsProgram(p));

    HGLRC second = wglCreateContext(dc_);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(QxGlslTestInitializeCount(), started + 1);
    __WglContext *other = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(second)));
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->gc->shaderNames, gc_->shaderNames);
    ASSERT_TRUE(wglDeleteContext(second));
    EXPECT_EQ(QxGlslTestFinalizeCount(), ended + 1);

    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(rc_);
    rc_ = nullptr;
    EXPECT_EQ(QxGlslTestFinalizeCount(), ended + 2);
    EXPECT_EQ(QxGlslTestLiveObjects(), live);
}

// With the table shared, the ending context's pending current program goes
// at its end while the other context keeps the table and its shaders.
TEST_F(GlGlslObjects, SharedTableOutlivesTheContextsPendingProgram)
{
    HGLRC second = wglCreateContext(dc_);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(wglShareLists(rc_, second));
    __WglContext *other = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(second)));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->gc->shaderNames, gc_->shaderNames);
    const uint32_t p = Linked();
    UseProgram(p);
    DeleteProgram(p);
    ASSERT_TRUE(wglMakeCurrent(dc_, second));
    EXPECT_TRUE(IsProgram(p));
    wglDeleteContext(rc_);
    rc_ = second; // the fixture's to close
    gc_ = other->gc;
    EXPECT_FALSE(IsProgram(p));
    EXPECT_TRUE(IsShader(p + 1));
    EXPECT_EQ(TakeError(), 0u);
}

// The entries' checks and texts.
TEST_F(GlGlslObjects, EntryChecksAndTexts)
{
    const uint32_t s = CreateShader(gl::GL_VERTEX_SHADER);
    const char *strings[] = {"abcdef", "xy", nullptr};
    const int32_t lengths[] = {3, -1, 5};
    ShaderSource(s, 3, strings, lengths);
    EXPECT_EQ(TakeError(), 0u);
    char text[16];
    int32_t length = -1;
    GetShaderSource(s, sizeof text, &length, text);
    EXPECT_STREQ(text, "abcxy");
    EXPECT_EQ(length, 5);
    int32_t value = 0;
    GetShaderiv(s, gl::GL_SHADER_SOURCE_LENGTH, &value);
    EXPECT_EQ(value, 6);
    GetShaderSource(s, 3, &length, text);
    EXPECT_STREQ(text, "ab");
    EXPECT_EQ(length, 2);
    // Lengths whose sum passes 32 bits: no join, nothing read.
    const char *huge[] = {"a", "b", "c"};
    const int32_t hugeLengths[] = {0x7FFFFFFF, 0x7FFFFFFF, 3};
    ShaderSource(s, 3, huge, hugeLengths);
    EXPECT_EQ(TakeError(), gl::GL_OUT_OF_MEMORY);
    GetShaderSource(s, sizeof text, &length, text);
    EXPECT_STREQ(text, "abcxy");

    CompileShader(s); // "abcxy" is no shader: a log
    GetShaderiv(s, gl::GL_COMPILE_STATUS, &value);
    EXPECT_EQ(value, 0);
    std::memset(text, 'z', sizeof text);
    GetShaderInfoLog(s, 1, &length, text);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[1], 'z');
    EXPECT_EQ(length, 0);
    GetShaderiv(s, gl::GL_INFO_LOG_LENGTH, &value);
    EXPECT_GT(value, 1);

    struct ErrorCase {
        const char *what;
        void (*call)(uint32_t shader);
        uint32_t error;
    } const cases[] = {
        {"negative count", [](uint32_t sh) { ShaderSource(sh, -1, nullptr, nullptr); }, gl::GL_INVALID_VALUE},
        {"no strings", [](uint32_t sh) { ShaderSource(sh, 1, nullptr, nullptr); }, gl::GL_INVALID_VALUE},
        {"source of shader 0", [](uint32_t) { const char *t = "x"; ShaderSource(0, 1, &t, nullptr); },
         gl::GL_INVALID_VALUE},
        {"unknown pname", [](uint32_t sh) { int32_t v; GetShaderiv(sh, gl::GL_LINK_STATUS, &v); },
         gl::GL_INVALID_ENUM},
        {"a shader as a program", [](uint32_t sh) { int32_t v; GetProgramiv(sh, gl::GL_LINK_STATUS, &v); },
         gl::GL_INVALID_OPERATION},
        {"attach with program 0", [](uint32_t sh) { AttachShader(0, sh); }, gl::GL_INVALID_VALUE},
        {"attach to a shader", [](uint32_t sh) { AttachShader(sh, sh); }, gl::GL_INVALID_OPERATION},
        {"use of an unlinked name", [](uint32_t sh) { UseProgram(sh); }, gl::GL_INVALID_OPERATION},
        {"bind at 16", [](uint32_t) { BindAttribLocation(1, 16, "a"); }, gl::GL_INVALID_VALUE},
        {"bind a built-in", [](uint32_t) { BindAttribLocation(1, 1, "gl_Vertex"); }, gl::GL_INVALID_VALUE},
        {"link of 0", [](uint32_t) { LinkProgram(0); }, gl::GL_INVALID_VALUE},
        {"link of a shader", [](uint32_t sh) { LinkProgram(sh); }, gl::GL_INVALID_OPERATION},
        {"validate 0", [](uint32_t) { ValidateProgram(0); }, 0},
        {"delete 0", [](uint32_t) { DeleteShader(0); DeleteProgram(0); }, 0},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.what);
        c.call(s);
        EXPECT_EQ(TakeError(), c.error);
    }

    // Inside glBegin/glEnd every entry refuses first.
    gc_->beginState = 1;
    EXPECT_EQ(CreateProgram(), 0u);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);
    EXPECT_FALSE(IsShader(s));
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);
    gc_->beginState = 0;
    DeleteShader(s);
}

// Link: statuses, a never validated program answers validated, the slot
// map of a generic attribute at 0 and a matrix at 2, the fragment output,
// relinking the current program.
TEST_F(GlGlslObjects, LinkBuildsTheAttributeSlotMap)
{
    const uint32_t p = CreateProgram();
    AttachShader(p, Shader(gl::GL_VERTEX_SHADER, kVertex));
    AttachShader(p, Shader(gl::GL_FRAGMENT_SHADER, kFragment));
    BindAttribLocation(p, 0, "pos");
    BindAttribLocation(p, 2, "frame");
    BindAttribLocation(p, 15, "unused");
    EXPECT_EQ(TakeError(), 0u);
    LinkProgram(p);
    int32_t value = 0;
    GetProgramiv(p, gl::GL_LINK_STATUS, &value);
    ASSERT_EQ(value, 1);
    GetProgramiv(p, gl::GL_VALIDATE_STATUS, &value);
    EXPECT_EQ(value, 1);
    GetProgramiv(p, gl::GL_ACTIVE_ATTRIBUTES, &value);
    EXPECT_EQ(value, 2);
    GetProgramiv(p, gl::GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &value);
    EXPECT_EQ(value, 6); // "frame" and its NUL

    const __GlProgramObject *program = Object<__GlProgramObject>(p);
    const uint32_t pos = program->attribs[0].location == 0 ? 0 : 1;
    const uint32_t posRegister = program->attribs[pos].inputRegister;
    const uint32_t frameRegister = program->attribs[1 - pos].inputRegister;
    EXPECT_EQ(program->attribSlotMap[0], int32_t(posRegister));
    for (uint32_t k = 0; k < 4; k++)
        EXPECT_EQ(program->attribSlotMap[18 + k], int32_t(frameRegister + k)) << k;
    EXPECT_EQ(program->attribSlotMask, 0x003C0001u);
    EXPECT_EQ(program->fragmentInputMask, 1u << 16); // generic varying 0
    EXPECT_EQ(program->fragDataRegisters[0], 0);
    EXPECT_EQ(program->fragDataRegisters[1], -1);
    EXPECT_TRUE(program->hasVertexShader && program->hasFragmentShader && !program->hasGeometryShader);
    EXPECT_EQ(program->linkedOutputType, uint32_t(gl::GL_TRIANGLE_STRIP));
    EXPECT_EQ(program->linkCount, 1u);

    UseProgram(p);
    EXPECT_EQ(gc_->glsl.programStageVertex, 1u);
    gc_->glsl.programStageVertex = 0;
    gc_->dirty.word[kGlDirtyPrograms] = 0;
    LinkProgram(p);
    EXPECT_EQ(program->linkCount, 2u);
    EXPECT_EQ(gc_->glsl.programStageVertex, 1u);
    EXPECT_EQ(gc_->dirty.word[kGlDirtyPrograms] & 0x8000u, 0x8000u);
    UseProgram(0);
    DeleteProgram(p);
}

// The transform-feedback messages as the info log receives them, with the
// library's link skipped by the pre-checks.
TEST_F(GlGlslObjects, FeedbackChecksLogTheirMessages)
{
    struct Case {
        const char *what;
        bool vertex;
        std::vector<const char *> names;
        uint32_t mode, separateLimit;
        const char *message;
    } const cases[] = {
        {"duplicate", true, {"shade", "gl_Position", "shade"}, gl::GL_INTERLEAVED_ATTRIBS_EXT, 4,
         "duplicate transform feedback varying variable: shade"},
        {"no vertex stage", false, {"shade"}, gl::GL_INTERLEAVED_ATTRIBS_EXT, 4,
         "no vertex shader or geometry shader is enabled while transform feedback varying variable number is not 0"},
        {"not an output", true, {"colour"}, gl::GL_INTERLEAVED_ATTRIBS_EXT, 4,
         "transform feedback varying variable \"colour\" is not declared as an output in the vertex or geometry "
         "shader"},
        {"separate components", true, {"shade"}, gl::GL_SEPARATE_ATTRIBS_EXT, 3,
         "transform feedback buffer mode is GL_SEPARATE_ATTRIBS_EXT, while varying variable \"shade\"'s component "
         "count is 4, which is larger than max transform feedback sparate componenet count 3"},
        {"separate within the limit", true, {"shade"}, gl::GL_SEPARATE_ATTRIBS_EXT, 4, nullptr},
        {"interleaved total", true, {"shade", "gl_Position"}, gl::GL_INTERLEAVED_ATTRIBS_EXT, 4,
         "transform feedback buffer mode is GL_INTERLEAVED_ATTRIBS_EXT, while total varying variables' component "
         "count is 8, which is larger than max transform feedback interleaved componenet count 6"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t p = CreateProgram();
        if (c.vertex)
            AttachShader(p, Shader(gl::GL_VERTEX_SHADER, kVertex));
        AttachShader(p, Shader(gl::GL_FRAGMENT_SHADER, kFragment));
        __GlProgramObject *program = Object<__GlProgramObject>(p);
        for (size_t i = 0; i < c.names.size(); i++)
            std::strcpy(program->xfbVaryingNames[i], c.names[i]);
        program->xfbVaryingCount = uint32_t(c.names.size());
        program->xfbBufferMode = c.mode;
        gc_->limits.maxTransformFeedbackSeparateComponents = c.separateLimit;
        gc_->limits.maxTransformFeedbackInterleavedComponents = 6;
        LinkProgram(p);
        char log[512] = {};
        int32_t length = 0;
        GetProgramInfoLog(p, sizeof log, &length, log);
        int32_t linked = -1;
        GetProgramiv(p, gl::GL_LINK_STATUS, &linked);
        if (c.message) {
            EXPECT_EQ(linked, 0);
            EXPECT_NE(std::string(log).find(c.message), std::string::npos) << log;
        } else {
            EXPECT_EQ(linked, 1) << log;
            GetProgramiv(p, gl::GL_TRANSFORM_FEEDBACK_VARYINGS_EXT, &linked);
            EXPECT_EQ(linked, 1);
            GetProgramiv(p, gl::GL_TRANSFORM_FEEDBACK_VARYING_MAX_LENGTH_EXT, &linked);
            EXPECT_EQ(linked, 6);
        }
        EXPECT_EQ(TakeError(), 0u);
        DeleteProgram(p);
    }
}

// A stage outside the lowered subset (a loop whose pass count is a
// uniform) links without an executable: no hardware part is valid and the
// validation says so.
TEST_F(GlGlslObjects, ValidationReportsMissingHardwareCode)
{
    const uint32_t p = CreateProgram();
    AttachShader(p, Shader(gl::GL_VERTEX_SHADER, "attribute vec4 pos;\nuniform int n;\n"
                                                 "void main() { gl_Position = pos;\n"
                                                 " for (int i = 0; i < n; i++) gl_Position += pos; }"));
    LinkProgram(p);
    UseProgram(p);
    const __GlProgramObject *program = Object<__GlProgramObject>(p);
    ASSERT_NE(program->glslExecutables, nullptr);
    EXPECT_EQ(program->glslExecutables->valid, 0u);
    ValidateProgram(p);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(program->validateStatus, 2u);
    int32_t value = 1;
    GetProgramiv(p, gl::GL_VALIDATE_STATUS, &value);
    EXPECT_EQ(value, 0);
    char log[256] = {};
    GetProgramInfoLog(p, sizeof log, nullptr, log);
    EXPECT_NE(std::string(log).find("Validation failed : can't creat proper hardware code!\n"), std::string::npos)
        << log;
    EXPECT_NE(std::string(log).find("no hardware code: vertex stage"), std::string::npos) << log;
    UseProgram(0);
    DeleteProgram(p);
}

const char kTablesVertex[] = "uniform float a[12];\n"
                             "uniform vec3 v;\n"
                             "bindable uniform struct S { vec4 a; vec4 b; } s[2];\n"
                             "void main() { gl_Position = vec4(a[2] + a[11]) + vec4(v, 1.0) + s[0].a + s[1].b; }\n";
const char kTablesFragment[] = "uniform sampler2D base;\n"
                               "uniform samplerCube layers[3];\n"
                               "void main() { gl_FragColor = texture2D(base, vec2(0.5)) + textureCube(layers[1], vec3(1.0)); }\n";

// The uniform, sampler and location tables of a real link: subscripts,
// aggregates of bindable members, samplers numbered after the uniforms.
TEST_F(GlGlslObjects, UniformTablesAndLocations)
{
    const uint32_t empty = CreateProgram();
    AttachShader(empty, Shader(gl::GL_VERTEX_SHADER, "void main() { gl_Position = vec4(0.0); }"));
    LinkProgram(empty);
    int32_t value = -1;
    GetProgramiv(empty, gl::GL_ACTIVE_UNIFORMS, &value);
    EXPECT_EQ(value, 0);
    GetProgramiv(empty, gl::GL_ACTIVE_UNIFORM_MAX_LENGTH, &value);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(Object<__GlProgramObject>(empty)->locationCount, 0u);
    const uint32_t array = CreateProgram();
    AttachShader(array, Shader(gl::GL_VERTEX_SHADER, "uniform float a[10];\n"
                                                     "void main() { gl_Position = vec4(a[1]); }"));
    LinkProgram(array);
    GetProgramiv(array, gl::GL_ACTIVE_UNIFORM_MAX_LENGTH, &value);
    EXPECT_EQ(value, 6); // "a" and four for "[10]", then the NUL
    DeleteProgram(array);

    const uint32_t p = CreateProgram();
    AttachShader(p, Shader(gl::GL_VERTEX_SHADER, kTablesVertex));
    AttachShader(p, Shader(gl::GL_FRAGMENT_SHADER, kTablesFragment));
    EXPECT_EQ(GetUniformLocation(p, "a"), -1);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION); // not linked yet
    EXPECT_EQ(GetAttribLocation(p, "pos"), -1);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_VALUE);
    LinkProgram(p);
    GetProgramiv(p, gl::GL_LINK_STATUS, &value);
    ASSERT_EQ(value, 1);
    const __GlProgramObject *program = Object<__GlProgramObject>(p);

    // a, v, s[0].a, s[1].b, then the aggregate s; the samplers after them.
    const int32_t a = GetUniformLocation(p, "a");
    EXPECT_GE(a, 0);
    EXPECT_EQ(GetUniformLocation(p, "a[0]"), a);
    EXPECT_EQ(GetUniformLocation(p, "a[11]"), a + 11);
    EXPECT_EQ(GetUniformLocation(p, "a[12]"), -1);
    EXPECT_EQ(GetUniformLocation(p, "a[x]"), -1);
    EXPECT_EQ(GetUniformLocation(p, "a[4294967297]"), -1); // not a[1]
    EXPECT_EQ(GetUniformLocation(p, "v"), a + 12);
    EXPECT_EQ(TakeError(), 0u);
    ASSERT_EQ(program->uniformCount, 5u);
    const __GlUniform &agg = program->uniforms[4];
    EXPECT_STREQ(agg.name, "s");
    EXPECT_EQ(agg.type, 0u);
    EXPECT_EQ(agg.elementCount, 2u);
    EXPECT_EQ(agg.componentsPerElement, 16u); // s[1].b at register 3: 12 + 4
    EXPECT_EQ(program->uniforms[2].ownerIndex, 4u);
    EXPECT_EQ(program->uniforms[3].ownerIndex, 4u);
    EXPECT_EQ(GetUniformLocation(p, "s"), int32_t(agg.firstLocation));
    const uint32_t uniformElements = 12 + 1 + 1 + 1 + 2;
    EXPECT_EQ(GetUniformLocation(p, "base"), int32_t(uniformElements));
    EXPECT_EQ(GetUniformLocation(p, "layers[2]"), int32_t(uniformElements + 3));
    EXPECT_EQ(program->locationCount, uniformElements + 4);
    EXPECT_EQ(GetUniformLocation(p, "gl_ModelViewMatrix"), -1);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_VALUE);
    EXPECT_EQ(GetAttribLocation(p, "gl_Vertex"), -1);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);

    // Array names count their subscript: "layers[3]" is the longest.
    GetProgramiv(p, gl::GL_ACTIVE_UNIFORM_MAX_LENGTH, &value);
    EXPECT_EQ(value, 10);
    GetProgramiv(p, gl::GL_ACTIVE_UNIFORMS, &value);
    EXPECT_EQ(value, 6);
    char name[16];
    int32_t length = 0, size = 0;
    uint32_t type = 0;
    GetActiveUniform(p, 0, sizeof name, &length, &size, &type, name);
    EXPECT_STREQ(name, "a");
    EXPECT_EQ(size, 12);
    EXPECT_EQ(type, uint32_t(gl::GL_FLOAT));
    GetActiveUniform(p, 5, sizeof name, &length, &size, &type, name);
    EXPECT_STREQ(name, "layers");
    EXPECT_EQ(size, 3);
    EXPECT_EQ(type, uint32_t(gl::GL_SAMPLER_CUBE));
    GetActiveUniform(p, 6, sizeof name, &length, &size, &type, name);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_VALUE);

    // The sampler map: the fragment slots read unit 0.
    EXPECT_EQ(program->samplerUnits[0], 0u);
    EXPECT_EQ(program->samplerUnits[3], 0u);
    EXPECT_EQ(program->samplerUnits[4], 48u);
    EXPECT_EQ(program->samplerUnits[16], 48u);
    DeleteProgram(p);
    DeleteProgram(empty);
}

// Built-in state records as a library reports them, turned into the use
// flags and placements.
class GlGlslStateMap : public GlGlslObjects
{
protected:
    // Links a trivial program whose uniform table the library replaces.
    const __GlProgramObject *LinkWith(const std::vector<__GlslUniformBinding> &records)
    {
        QxGlslTestReplaceBindings(kGlslBindUniforms, records.data(), uint32_t(records.size()));
        program_ = CreateProgram();
        AttachShader(program_, Shader(gl::GL_VERTEX_SHADER, "void main() { gl_Position = vec4(0.0); }"));
        LinkProgram(program_);
        QxGlslTestReplaceBindings(kGlslBindUniforms, nullptr, 0);
        return Object<__GlProgramObject>(program_);
    }
    static __GlslUniformBinding State(uint32_t key, uint32_t id, uint32_t stage, uint32_t reg, uint32_t count = 1,
                                      uint32_t first = 0, uint32_t end = 1, uint32_t registers = 1)
    {
        __GlslUniformBinding r{};
        r.key = key;
        r.name = "state";
        r.stateId = id;
        r.typeCode = registers == 4 ? 14 : 11;
        r.isArray = count > 1;
        r.elementCount = count;
        r.firstElement = first;
        r.endElement = end;
        r.stage = stage;
        r.reg = reg;
        r.bufferEnd = reg + registers * count;
        r.writeMask = 0xF;
        return r;
    }
    uint32_t program_ = 0;
};

TEST_F(GlGlslStateMap, LightsMatricesPlanesAndUnits)
{
    const __GlProgramObject *p = LinkWith({
        State(0, 77, 0, 5),                    // gl_LightSource[3].diffuse
        State(1, 147, 0, 6),                   // gl_FrontLightProduct[2].specular
        State(2, 184, 0, 7),                   // gl_BackLightProduct[7].ambient
        State(3, 4, 0, 8, 8, 0, 4, 4),         // gl_TextureMatrix[0..3]
        State(4, 22, 0, 40, 6, 0, 6),          // gl_ClipPlane[0..5]
        State(5, 3, 0, 50, 1, 0, 1, 4),        // gl_ModelViewProjectionMatrix, both stages
        State(5, 3, 2, 2, 1, 0, 1, 4),
    });
    ASSERT_EQ(p->linkStatus, 1u);
    const uint32_t *w = p->stateUseFlags;
    EXPECT_EQ(w[0], 0x2u | 0x4u | 0x8u | 0x10u);
    EXPECT_EQ(w[1], 1u << 8);                      // the MVP matrix
    EXPECT_EQ(w[2], (1u << 3) | (1u << 2) | (1u << 7)); // lights 3, 2, 7
    EXPECT_EQ(w[6 + 3], 0x2u);
    EXPECT_EQ(w[6 + 2], 0x4000u);
    EXPECT_EQ(w[6 + 7], 0x8000u);
    EXPECT_EQ(w[3], 0xFu);
    for (uint32_t j = 0; j < 4; j++)
        EXPECT_EQ(w[38 + j], 0x200u) << j;
    EXPECT_EQ(w[38 + 4], 0u);
    EXPECT_EQ(w[4], 0x1F8u); // clip planes 0-5
    struct Expect {
        uint32_t placement, stage, address;
    } const placed[] = {{69, 0, 20},  {64, 0, 24},  {155, 0, 28}, {167, 0, 32}, {181, 0, 48}, {195, 0, 64},
                        {209, 0, 80}, {273, 0, 160}, {278, 0, 180}, {8, 0, 200}, {8, 2, 8}};
    for (const Expect &e : placed) {
        SCOPED_TRACE(e.placement);
        EXPECT_EQ(p->statePlacements[e.placement].stageUsed[e.stage], 1u);
        EXPECT_EQ(p->statePlacements[e.placement].componentAddress[e.stage], e.address);
    }
    EXPECT_EQ(p->statePlacements[223].stageUsed[0], 0u); // gl_TextureMatrix[4] unused
    EXPECT_EQ(p->statePlacements[9].stageUsed[0], 0u);
    DeleteProgram(program_);
}

// An array read from element 2 places element 2 in element 2's placement
// (its register the record's first).
TEST_F(GlGlslStateMap, ArrayFromElementTwo)
{
    const __GlProgramObject *p = LinkWith({State(0, 4, 0, 10, 8, 2, 4, 4)});
    ASSERT_EQ(p->linkStatus, 1u);
    EXPECT_EQ(p->statePlacements[167].stageUsed[0], 0u);
    EXPECT_EQ(p->statePlacements[181].stageUsed[0], 0u);
    EXPECT_EQ(p->statePlacements[195].stageUsed[0], 1u);
    EXPECT_EQ(p->statePlacements[195].componentAddress[0], 40u);
    EXPECT_EQ(p->statePlacements[209].componentAddress[0], 56u);
    EXPECT_EQ(p->stateUseFlags[3], 0xCu);
    DeleteProgram(program_);
}

// Records outside their bounds fail the link with a log line and leave the
// tables of the last good link.
TEST_F(GlGlslStateMap, HostileRecordsFailTheLink)
{
    const __GlslUniformBinding good = State(0, 0, 0, 0, 2, 0, 2);
    struct Case {
        const char *what;
        void (*spoil)(__GlslUniformBinding &r);
    } const cases[] = {
        {"stage 3", [](__GlslUniformBinding &r) { r.stage = 3; }},
        {"buffer 15", [](__GlslUniformBinding &r) { r.bufferIndex = 15; }},
        {"type 55", [](__GlslUniformBinding &r) { r.typeCode = 55; }},
        {"a sampler type", [](__GlslUniformBinding &r) { r.typeCode = 26; }},
        {"register at the buffer end", [](__GlslUniformBinding &r) { r.reg = r.bufferEnd; }},
        {"buffer past the stage's registers", [](__GlslUniformBinding &r) { r.bufferEnd = 257; }},
        {"no elements", [](__GlslUniformBinding &r) { r.elementCount = 0; }},
        {"a huge array", [](__GlslUniformBinding &r) { r.elementCount = 0x40000000u; r.endElement = 0; }},
        {"state id 202", [](__GlslUniformBinding &r) { r.stateId = 202; }},
        {"first past end", [](__GlslUniformBinding &r) { r.firstElement = 2; r.endElement = 1; }},
        {"end past the count", [](__GlslUniformBinding &r) { r.endElement = 3; }},
        {"no name", [](__GlslUniformBinding &r) { r.name = nullptr; }},
    };
    const __GlProgramObject *p = LinkWith({good});
    ASSERT_EQ(p->linkStatus, 1u);
    ASSERT_EQ(p->uniformCount, 1u);
    const uint32_t prog = program_;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        __GlslUniformBinding bad = good;
        c.spoil(bad);
        QxGlslTestReplaceBindings(kGlslBindUniforms, &bad, 1);
        LinkProgram(prog);
        QxGlslTestReplaceBindings(kGlslBindUniforms, nullptr, 0);
        EXPECT_EQ(p->linkStatus, 0u);
        ASSERT_EQ(p->uniformCount, 1u);
        EXPECT_STREQ(p->uniforms[0].name, "state");
        EXPECT_EQ(p->uniforms[0].elementCount, 2u);
        char log[256] = {};
        GetProgramInfoLog(prog, sizeof log, nullptr, log);
        EXPECT_NE(std::string(log).find("malformed"), std::string::npos) << log;
    }
    // Samplers and attributes have their bounds too.
    __GlslSamplerBinding sampler{};
    sampler.name = "t";
    sampler.typeCode = 26;
    sampler.elementCount = 1;
    sampler.fragmentUsed = 1;
    sampler.fragmentSlot = 16;
    QxGlslTestReplaceBindings(kGlslBindSamplers, &sampler, 1);
    LinkProgram(prog);
    EXPECT_EQ(p->linkStatus, 0u);
    sampler.fragmentSlot = 0;
    sampler.elementIndex = 1;
    QxGlslTestReplaceBindings(kGlslBindSamplers, &sampler, 1);
    LinkProgram(prog);
    EXPECT_EQ(p->linkStatus, 0u);
    QxGlslTestReplaceBindings(kGlslBindSamplers, nullptr, 0);
    __GlslAttribBinding attrib{};
    attrib.name = "m";
    attrib.attribClass = 1;
    attrib.typeCode = 14; // mat4 from register 29 runs past 31
    attrib.inputRegister = 29;
    QxGlslTestReplaceBindings(kGlslBindAttributes, &attrib, 1);
    LinkProgram(prog);
    EXPECT_EQ(p->linkStatus, 0u);
    attrib.inputRegister = 28;
    QxGlslTestReplaceBindings(kGlslBindAttributes, &attrib, 1);
    LinkProgram(prog);
    EXPECT_EQ(p->linkStatus, 1u);
    QxGlslTestReplaceBindings(kGlslBindAttributes, nullptr, 0);
    EXPECT_EQ(TakeError(), 0u);
    DeleteProgram(prog);
}

// Two sampler types on one unit conflict in both checks; without a
// fragment shader the fixed-function target of the unit counts.
TEST_F(GlGlslObjects, SamplerTargetsConflictOnOneUnit)
{
    const uint32_t p = CreateProgram();
    AttachShader(p, Shader(gl::GL_VERTEX_SHADER, "void main() { gl_Position = vec4(0.0); }"));
    AttachShader(p, Shader(gl::GL_FRAGMENT_SHADER, kTablesFragment));
    LinkProgram(p);
    UseProgram(p);
    EXPECT_EQ(TakeError(), 0u);
    __GlProgramObject *program = Object<__GlProgramObject>(p);
    EXPECT_TRUE(__glCheckSamplerTargets(gc_, program)); // sampler2D and samplerCube both on unit 0
    __glMapProgramResources(gc_);
    EXPECT_EQ(program->samplerTargetConflict, 1u);
    EXPECT_EQ(program->unitSamplers[0].counts[2], 4u);
    EXPECT_EQ(program->unitSamplers[0].entries[2][3], 3u);
    EXPECT_EQ(program->unitSamplers[1].counts[2], 0u);
    // The cube map array on unit 1: no conflict.
    for (uint32_t e = 1; e < 4; e++)
        program->samplerUnits[e] = 1;
    EXPECT_FALSE(__glCheckSamplerTargets(gc_, program));
    __glMapProgramResources(gc_);
    EXPECT_EQ(program->samplerTargetConflict, 0u);
    EXPECT_EQ(program->unitSamplers[1].counts[2], 3u);
    EXPECT_EQ(program->unitSamplers[0].counts[2], 1u);
    for (uint32_t e = 0; e < 4; e++)
        program->samplerUnits[e] = 2;
    __glMapProgramResources(gc_);
    EXPECT_EQ(program->unitSamplers[0].counts[2], 0u); // the earlier units' lists emptied
    EXPECT_EQ(program->unitSamplers[1].counts[2], 0u);
    EXPECT_EQ(program->unitSamplers[2].counts[2], 4u);
    UseProgram(0);
    DeleteProgram(p);

    const uint32_t v = CreateProgram();
    AttachShader(v, Shader(gl::GL_VERTEX_SHADER, "uniform sampler2D height;\n"
                                                 "void main() { gl_Position = texture2D(height, vec2(0.5)); }"));
    LinkProgram(v);
    const __GlProgramObject *vertexOnly = Object<__GlProgramObject>(v);
    ASSERT_EQ(vertexOnly->linkStatus, 1u) << [&] { char l[512] = {}; GetProgramInfoLog(v, sizeof l, nullptr, l); return std::string(l); }();
    ASSERT_EQ(vertexOnly->samplerBindingCount, 1u);
    gc_->enables.effectiveTarget[0] = kGlTargetCubeMap;
    EXPECT_TRUE(__glCheckSamplerTargets(gc_, vertexOnly));
    gc_->enables.effectiveTarget[0] = kGlTarget2D;
    EXPECT_FALSE(__glCheckSamplerTargets(gc_, vertexOnly));
    gc_->enables.effectiveTarget[0] = kGlTargetNone;
    DeleteProgram(v);
}

// An allocation failure at each allocation of a link: GL_OUT_OF_MEMORY, the
// program left unlinked, and a later link builds whole tables (the fixture
// checks that every block is given back).
TEST_F(GlGlslObjects, AllocationFailuresDuringTheLink)
{
    const uint32_t p = CreateProgram();
    AttachShader(p, Shader(gl::GL_VERTEX_SHADER, kTablesVertex));
    AttachShader(p, Shader(gl::GL_FRAGMENT_SHADER, kTablesFragment));
    const __GlProgramObject *program = Object<__GlProgramObject>(p);
    bool completed = false;
    uint32_t failures = 0;
    for (uint32_t n = 0; n < 64 && !completed; n++) {
        SCOPED_TRACE(n);
        simwin32::FailHeapAllocations(n, 1);
        LinkProgram(p);
        simwin32::FailHeapAllocations(0, 0);
        const uint32_t error = TakeError();
        if (error == 0) {
            completed = true;
            EXPECT_EQ(program->linkStatus, 1u);
            break;
        }
        failures++;
        EXPECT_EQ(error, gl::GL_OUT_OF_MEMORY);
        EXPECT_EQ(program->linkStatus, 0u);
    }
    EXPECT_TRUE(completed);
    EXPECT_GE(failures, 8u); // every builder allocates
    LinkProgram(p);
    ASSERT_EQ(program->linkStatus, 1u);
    EXPECT_EQ(program->uniformCount, 5u);
    EXPECT_EQ(program->samplerUniformCount, 2u);
    EXPECT_EQ(GetUniformLocation(p, "layers[2]"), 20);
    DeleteProgram(p);
}

// The hardware part with executables the library hands out (assembled here):
// built once per link, rebuilt after a relink, nothing kept when a stage has
// none, a validation that finds everything in place.
class GlGlslHardware : public GlGlslObjects
{
protected:
    void SetUp() override
    {
        GlGlslObjects::SetUp();
        vertex_ = D3D9Asm("vs_2_0")("dcl 0x0, v0")("mov oPos, v0").end();
        pixel_ = D3D9Asm("ps_2_0")("def c0, 1.0, 0.5, 0.25, 1.0")("mov oC0, c0").end();
    }
    void Give(uint32_t stage, const std::vector<ULONG> &tokens)
    {
        QxGlslTestReplaceExecutable(stage, reinterpret_cast<const uint32_t *>(tokens.data()),
                                    uint32_t(tokens.size()));
    }
    std::vector<ULONG> vertex_, pixel_;
};

TEST_F(GlGlslHardware, BuiltOncePerLink)
{
    Give(kGlslStageVertex, vertex_);
    Give(kGlslStageFragment, pixel_);
    const uint32_t p = Linked();
    const __GlProgramObject *program = Object<__GlProgramObject>(p);
    UseProgram(p);
    ASSERT_NE(program->glslExecutables, nullptr);
    const __GlGlslExecutables &part = *program->glslExecutables;
    ASSERT_EQ(part.valid, 1u);
    ASSERT_NE(part.vertex, nullptr);
    ASSERT_NE(part.fragment, nullptr);
    EXPECT_EQ(part.builtLinkCount, 1u);
    const __CilShader *vertex = part.vertex;
    UseProgram(0);
    gc_->dirty.word[kGlDirtyPrograms] = 0;
    UseProgram(p);
    EXPECT_EQ(part.vertex, vertex); // the same build
    bool rebuilt = true;
    EXPECT_FALSE(__glHwLoadGlslProgram(gc_, Object<__GlProgramObject>(p), 0, &rebuilt));
    EXPECT_FALSE(rebuilt);
    LinkProgram(p); // current: reloaded at once
    EXPECT_EQ(part.builtLinkCount, 2u);
    EXPECT_EQ(part.valid, 1u);
    ValidateProgram(p);
    EXPECT_EQ(program->validateStatus, 0u);
    char log[256] = {};
    GetProgramInfoLog(p, sizeof log, nullptr, log);
    EXPECT_NE(std::string(log).find("Validation successful.\n"), std::string::npos) << log;
    EXPECT_EQ(TakeError(), 0u);
    UseProgram(0);
    DeleteProgram(p);
}

TEST_F(GlGlslHardware, AStageWithoutExecutableKeepsNothing)
{
    Give(kGlslStageVertex, vertex_);
    // Vertex and fragment shaders; the fragment one (a loop whose pass
    // count is a uniform) gets no executable.
    const uint32_t p = CreateProgram();
    AttachShader(p, Shader(gl::GL_VERTEX_SHADER, kVertex));
    AttachShader(p, Shader(gl::GL_FRAGMENT_SHADER, "varying vec4 shade;\nuniform int n;\n"
                                                   "void main() { gl_FragColor = shade;\n"
                                                   " for (int i = 0; i < n; i++) gl_FragColor *= shade; }"));
    LinkProgram(p);
    ASSERT_EQ(Object<__GlProgramObject>(p)->linkStatus, 1u);
    UseProgram(p);
    const __GlProgramObject *program = Object<__GlProgramObject>(p);
    ASSERT_NE(program->glslExecutables, nullptr);
    EXPECT_EQ(program->glslExecutables->valid, 0u);
    EXPECT_EQ(program->glslExecutables->vertex, nullptr);
    EXPECT_FALSE(__glHwIsGlslProgramLoaded(gc_, Object<__GlProgramObject>(p)));
    UseProgram(0);
    DeleteProgram(p);

    EXPECT_EQ(TakeError(), 0u);
}

// A vertex stage qxglsl lowered, compiled by the back end and run on the
// shader unit: an MVP transform and a varying against the test's own
// arithmetic.
TEST_F(GlGlslHardware, LoweredVertexStageRunsOnTheShaderUnit)
{
    const char *vs = "uniform mat4 mvp;\n"
                     "uniform vec4 tint;\n"
                     "attribute vec4 pos;\n"
                     "varying vec4 shade;\n"
                     "void main()\n"
                     "{\n"
                     "    vec4 p = mvp * pos;\n"
                     "    gl_Position = p;\n"
                     "    shade = pos.yxzw * 0.5 + vec4(0.25, 0.5, tint.z, 1.0) - tint.xxyy;\n"
                     "}\n";
    const uint32_t p = CreateProgram();
    AttachShader(p, Shader(gl::GL_VERTEX_SHADER, vs));
    AttachShader(p, Shader(gl::GL_FRAGMENT_SHADER, "varying vec4 shade;\n"
                                                   "uniform vec4 colour;\n"
                                                   "void main() { gl_FragColor = shade * colour; }"));
    LinkProgram(p);
    const __GlProgramObject *program = Object<__GlProgramObject>(p);
    ASSERT_EQ(program->linkStatus, 1u);
    UseProgram(p);
    ASSERT_NE(program->glslExecutables, nullptr);
    ASSERT_EQ(program->glslExecutables->valid, 1u) << [&] {
        char log[512] = {};
        GetProgramInfoLog(p, sizeof log, nullptr, log);
        return std::string(log);
    }();
    ASSERT_NE(program->glslExecutables->fragment, nullptr);

    // The constants where the kind-6 records put them.
    std::vector<std::array<float, 4>> c(256, std::array<float, 4>{});
    const float mvp[16] = {2, 0.5f, 0, 0, -1, 1, 0.25f, 0, 0, 0, 3, 1, 0.5f, -2, 1, 1}; // columns
    const float tint[4] = {0.125f, -0.5f, 0.75f, 2};
    for (uint32_t i = 0; i < program->uniformBindingCount; i++) {
        const __GlslUniformBinding &r = program->uniformBindings[i];
        if (r.stage != kGlslStageVertex)
            continue;
        if (std::strcmp(r.name, "mvp") == 0)
            for (uint32_t col = 0; col < 4; col++)
                for (uint32_t k = 0; k < 4; k++)
                    c[r.reg + col][k] = mvp[4 * col + k];
        if (std::strcmp(r.name, "tint") == 0)
            for (uint32_t k = 0; k < 4; k++)
                c[r.reg][k] = tint[k];
    }
    __CilShader *shader = program->glslExecutables->vertex;
    const auto *v = static_cast<const __CilShaderVariant *>(hashItem(shader->variants, 0));
    ScContext *x = shader->context;
    const float positions[4][4] = {{1, 2, 3, 1}, {-1, 0.5f, 0, 1}, {0, 0, -2, 0.5f}, {4, -3, 1, 2}};
    simhw::ShaderUnit::Lane lanes[4];
    ASSERT_EQ(program->attribCount, 1u);
    const uint32_t input = program->attribs[0].inputRegister;
    for (uint32_t l = 0; l < 4; l++) {
        lanes[l] = simhw::ShaderUnit::Lane{};
        ULONG slot = 0, comp = 0;
        ASSERT_TRUE(scFindDeclByUsage(&x->inputs, &slot, &comp, SC_USAGE_TEXCOORD, input));
        for (uint32_t k = 0; k < 4; k++) {
            const ScIoComponent &ioc = x->inputs.slots[slot]->c[k];
            if ((ioc.flags & SC_IOC_PRESENT) && ioc.hwNumber >= 0 && ioc.hwNumber < 256)
                lanes[l].temp[ioc.hwNumber] = std::bit_cast<uint32_t>(positions[l][k]);
        }
    }
    simhw::ShaderUnit unit(
        [&](uint32_t at, uint64_t *w) {
            if (at >= v->codeSize / 8)
                return false;
            std::memcpy(w, reinterpret_cast<const uint8_t *>(v->code) + 8 * at, 8);
            return true;
        },
        [&](uint32_t reg, uint32_t comp, uint32_t *w) {
            if (x->constTable && reg < SC_CONST_GROUPS * 16u) {
                const ScConstGroup &grp = x->constTable->groups[reg >> 4];
                const uint32_t pos = 4 * (reg & 15) + (comp & 3);
                if (grp.valueMask[pos >> 5] >> (pos & 31) & 1) {
                    *w = grp.values[pos];
                    return true;
                }
            }
            if (reg >= 256)
                return false;
            *w = std::bit_cast<uint32_t>(c[reg][comp & 3]);
            return true;
        });
    ASSERT_TRUE(unit.Run(lanes, 4)) << unit.Error();
    const ScOutputDeclBlock *outs = scOutputOutputBlock(const_cast<ScShaderOutput *>(&v->output), SC_KIND_VERTEX);
    for (uint32_t l = 0; l < 4; l++) {
        SCOPED_TRACE(l);
        auto get = [&](uint32_t usage, uint32_t index) {
            std::array<float, 4> value{};
            ULONG slot = 0, comp = 0;
            EXPECT_TRUE(scFindDeclByUsage(outs, &slot, &comp, usage, index) && outs->slots[slot]);
            if (!outs->slots[slot])
                return value;
            for (uint32_t k = 0; k < 4; k++) {
                const ScIoComponent &ioc = outs->slots[slot]->c[k];
                if ((ioc.flags & SC_IOC_PRESENT) && ioc.hwNumber >= 0 && ioc.hwNumber < 256)
                    value[k] = std::bit_cast<float>(lanes[l].temp[ioc.hwNumber]);
            }
            return value;
        };
        const float *q = positions[l];
        const std::array<float, 4> position = get(SC_USAGE_POSITION, 0), shade = get(SC_USAGE_TEXCOORD, 0);
        for (uint32_t k = 0; k < 4; k++) {
            const float want = mvp[k] * q[0] + mvp[4 + k] * q[1] + mvp[8 + k] * q[2] + mvp[12 + k] * q[3];
            EXPECT_NEAR(position[k], want, 1e-4f) << "position " << k;
        }
        const float swizzled[4] = {q[1], q[0], q[2], q[3]};
        const float add[4] = {0.25f, 0.5f, tint[2], 1.0f};
        const float sub[4] = {tint[0], tint[0], tint[1], tint[1]};
        for (uint32_t k = 0; k < 4; k++)
            EXPECT_NEAR(shade[k], swizzled[k] * 0.5f + add[k] - sub[k], 1e-4f) << "shade " << k;
    }
    ValidateProgram(p);
    EXPECT_EQ(program->validateStatus, 0u);
    UseProgram(0);
    DeleteProgram(p);
}

// The fragment stage lowered and run: two varyings, a uniform colour and a
// texture lookup whose texel the test's sampler computes from the
// coordinates it is given.
TEST_F(GlGlslHardware, LoweredFragmentStageRunsOnTheShaderUnit)
{
    const char *fs = "varying vec4 shade;\n"
                     "varying vec2 coord;\n"
                     "uniform vec4 colour;\n"
                     "uniform sampler2D base;\n"
                     "void main() { gl_FragColor = shade * colour + texture2D(base, coord) * 0.5; }\n";
    const uint32_t p = CreateProgram();
    AttachShader(p, Shader(gl::GL_VERTEX_SHADER, "attribute vec4 pos;\n"
                                                 "varying vec4 shade;\n"
                                                 "varying vec2 coord;\n"
                                                 "void main() { gl_Position = pos; shade = pos; coord = pos.xy; }"));
    AttachShader(p, Shader(gl::GL_FRAGMENT_SHADER, fs));
    LinkProgram(p);
    const __GlProgramObject *program = Object<__GlProgramObject>(p);
    ASSERT_EQ(program->linkStatus, 1u);
    UseProgram(p);
    ASSERT_NE(program->glslExecutables, nullptr);
    ASSERT_EQ(program->glslExecutables->valid, 1u) << [&] {
        char log[512] = {};
        GetProgramInfoLog(p, sizeof log, nullptr, log);
        return std::string(log);
    }();
    std::vector<std::array<float, 4>> c(256, std::array<float, 4>{});
    const float colour[4] = {0.5f, 2.0f, -1.0f, 0.25f};
    for (uint32_t i = 0; i < program->uniformBindingCount; i++) {
        const __GlslUniformBinding &r = program->uniformBindings[i];
        if (r.stage == kGlslStageFragment && std::strcmp(r.name, "colour") == 0)
            for (uint32_t k = 0; k < 4; k++)
                c[r.reg][k] = colour[k];
    }
    // The varyings' indices, as the fragment inputs' records give them.
    uint32_t shadeIndex = 99, coordIndex = 99;
    for (uint32_t i = 0; i < program->fragmentInputCount; i++) {
        if (std::strcmp(program->fragmentInputs[i].name, "shade") == 0)
            shadeIndex = program->fragmentInputs[i].index;
        if (std::strcmp(program->fragmentInputs[i].name, "coord") == 0)
            coordIndex = program->fragmentInputs[i].index;
    }
    ASSERT_NE(shadeIndex, 99u);
    ASSERT_NE(coordIndex, 99u);
    const float shade[4][4] = {{0.1f, 0.2f, 0.3f, 0.4f}, {1, 0, 0.5f, 1}, {-1, 2, 0, 0.5f}, {0.25f, 0.75f, 1, 0}};
    const float coord[4][2] = {{0.5f, 0.25f}, {0, 1}, {0.75f, 0.125f}, {1, 0}};
    __CilShader *shader = program->glslExecutables->fragment;
    const auto *v = static_cast<const __CilShaderVariant *>(hashItem(shader->variants, 0));
    ScShaderOutput &o = const_cast<__CilShaderVariant *>(v)->output;
    const ScInputDeclBlock &in = *scOutputInputBlock(&o, SC_KIND_PIXEL);
    simhw::ShaderUnit::Lane lanes[4];
    for (uint32_t l = 0; l < 4; l++) {
        lanes[l] = simhw::ShaderUnit::Lane{};
        for (uint32_t slot = 0; slot < SC_INPUT_SLOTS; slot++) {
            const ScIoSlot *io = (in.mask >> slot & 1) ? in.slots[slot] : nullptr;
            for (uint32_t k = 0; io && k < 4; k++) {
                const ScIoComponent &ioc = io->c[k];
                if (!(ioc.flags & SC_IOC_PRESENT) || ioc.hwNumber < 0)
                    continue;
                const uint32_t index = ioc.flags >> SC_IOC_USAGE_INDEX_SHIFT;
                float value = 1.0f; // inputs the stage does not name (the interpolation's own)
                if (ioc.usage == SC_USAGE_TEXCOORD && index == shadeIndex)
                    value = shade[l][k];
                else if (ioc.usage == SC_USAGE_TEXCOORD && index == coordIndex)
                    value = k < 2 ? coord[l][k] : 0.0f;
                lanes[l].temp[ioc.hwNumber] = std::bit_cast<uint32_t>(value);
            }
        }
    }
    auto texel = [](float s, float t) { return std::array<float, 4>{s, t, s * t, 1.0f}; };
    simhw::ShaderUnit unit(
        [&](uint32_t at, uint64_t *w) {
            if (at >= v->codeSize / 8)
                return false;
            std::memcpy(w, reinterpret_cast<const uint8_t *>(v->code) + 8 * at, 8);
            return true;
        },
        [&](uint32_t reg, uint32_t comp, uint32_t *w) {
            const ScContext *x = shader->context;
            if (x->constTable && reg < SC_CONST_GROUPS * 16u) {
                const ScConstGroup &g = x->constTable->groups[reg >> 4];
                const uint32_t pos = 4 * (reg & 15) + (comp & 3);
                if (g.valueMask[pos >> 5] >> (pos & 31) & 1) {
                    *w = g.values[pos];
                    return true;
                }
            }
            if (reg >= 256)
                return false;
            *w = std::bit_cast<uint32_t>(c[reg][comp & 3]);
            return true;
        });
    unit.SetSampler([&](const simhw::ShaderWord &w, simhw::ShaderUnit::Lane *l, uint32_t count, std::string *) {
        const uint32_t mask = (w.resource >> 25) & 0xF;
        for (uint32_t i = 0; i < count; ++i) {
            const float s = std::bit_cast<float>(l[i].temp[(w.src0Index & ~3u) | ((w.src0Index + 0) & 3u)]);
            const float t = std::bit_cast<float>(l[i].temp[(w.src0Index & ~3u) | ((w.src0Index + 1) & 3u)]);
            const std::array<float, 4> value = texel(s, t);
            for (uint32_t k = 0; k < 4; ++k)
                if (mask & (1u << k))
                    l[i].temp[(w.dstIndex & ~3u) | ((w.dstIndex + k) & 3u)] = std::bit_cast<uint32_t>(value[k]);
        }
        return true;
    });
    ASSERT_TRUE(unit.Run(lanes, 4)) << unit.Error();
    const ScOutputDeclBlock *outs = scOutputOutputBlock(&o, SC_KIND_PIXEL);
    ULONG slot = 0, comp = 0;
    ASSERT_TRUE(scFindDeclByUsage(outs, &slot, &comp, SC_USAGE_COLOR, 0) && outs->slots[slot]);
    for (uint32_t l = 0; l < 4; l++) {
        const std::array<float, 4> t = texel(coord[l][0], coord[l][1]);
        for (uint32_t k = 0; k < 4; k++) {
            const float got = std::bit_cast<float>(lanes[l].temp[outs->slots[slot]->c[k].hwNumber]);
            EXPECT_NEAR(got, shade[l][k] * colour[k] + t[k] * 0.5f, 1e-4f) << "lane " << l << " component " << k;
        }
    }
    UseProgram(0);
    DeleteProgram(p);
}

// Transform feedback in progress refuses a program but not 0, and a link
// with no program current; a name no GLSL object has goes to the ARB query.
TEST_F(GlGlslObjects, FeedbackRefusalsAndTheArbQuery)
{
    const uint32_t p = Linked();
    gc_->glsl.transformFeedbackActive = 1;
    UseProgram(p);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);
    EXPECT_EQ(gc_->glsl.currentProgram, nullptr);
    LinkProgram(p);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);
    UseProgram(0);
    EXPECT_EQ(TakeError(), 0u);
    gc_->glsl.transformFeedbackActive = 0;

    static uint32_t seenTarget, seenPname;
    struct Arb {
        static void WINAPI Query(uint32_t target, uint32_t pname, int32_t *params)
        {
            seenTarget = target;
            seenPname = pname;
            *params = 77;
        }
    };
    const __GlProc saved = gc_->tableA.entries[kGlSlotGetProgramivARB];
    gc_->tableA.entries[kGlSlotGetProgramivARB] = reinterpret_cast<__GlProc>(reinterpret_cast<void *>(&Arb::Query));
    int32_t value = 0;
    GetProgramiv(gl::GL_VERTEX_PROGRAM_ARB, gl::GL_LINK_STATUS, &value);
    gc_->tableA.entries[kGlSlotGetProgramivARB] = saved;
    EXPECT_EQ(seenTarget, uint32_t(gl::GL_VERTEX_PROGRAM_ARB));
    EXPECT_EQ(seenPname, uint32_t(gl::GL_LINK_STATUS));
    EXPECT_EQ(value, 77);
    EXPECT_EQ(TakeError(), 0u);
    DeleteProgram(p);
}

} // namespace gl_glsl_objects_test


namespace gl_glsl_objects_test
{

// The uniform setters: values stored by location in column-major order (a
// transposed matrix read by rows), array writes clamped at the array's end,
// bool values made 0 or 1, sampler units into the program's sampler map;
// mismatched setters, counts and locations refused with GL's errors and
// nothing written.
TEST_F(GlGlslObjects, UniformSettersStoreByLocationAndRefuseMismatches)
{
    using V4 = void(WINAPI *)(int32_t, float, float, float, float);
    using V3 = void(WINAPI *)(int32_t, float, float, float);
    using Fv = void(WINAPI *)(int32_t, int32_t, const float *);
    using Iv = void(WINAPI *)(int32_t, int32_t, const int32_t *);
    using Mat = void(WINAPI *)(int32_t, int32_t, uint8_t, const float *);
    const uint32_t p = CreateProgram();
    AttachShader(p, Shader(gl::GL_VERTEX_SHADER, "uniform mat4 m;\n"
                                                 "uniform float f[3];\n"
                                                 "uniform int count;\n"
                                                 "attribute vec4 pos;\n"
                                                 "void main() { gl_Position = m * pos * (f[0] + f[1] + f[2]) "
                                                 "+ vec4(float(count)); }"));
    AttachShader(p, Shader(gl::GL_FRAGMENT_SHADER, "uniform vec4 colour;\n"
                                                   "uniform bool on;\n"
                                                   "uniform sampler2D tex;\n"
                                                   "void main() { gl_FragColor = on ? colour : "
                                                   "texture2D(tex, vec2(0.5)); }"));
    LinkProgram(p);
    __GlProgramObject *program = Object<__GlProgramObject>(p);
    ASSERT_EQ(program->linkStatus, 1u);
    const int32_t m = GetUniformLocation(p, "m"), f1 = GetUniformLocation(p, "f[1]"),
                  count = GetUniformLocation(p, "count"), colour = GetUniformLocation(p, "colour"),
                  on = GetUniformLocation(p, "on"), tex = GetUniformLocation(p, "tex");
    for (int32_t l : {m, f1, count, colour, on, tex})
        ASSERT_GE(l, 0);
    EXPECT_EQ(TakeError(), 0u);
    auto values = [&](int32_t location) {
        const __GlUniformLocation &l = program->locations[location];
        const __GlUniform &u = program->uniforms[l.index];
        return u.values + l.element * u.componentsPerElement;
    };
    auto asFloat = [](uint32_t w) { return std::bit_cast<float>(w); };

    Stub<V4>(kGlSlotUniform4f)(colour, 0.25f, 0.5f, 0.75f, 1.0f);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_VALUE) << "no program current";
    UseProgram(p);
    const uint64_t changes = program->uniformChangeCount;
    Stub<V4>(kGlSlotUniform4f)(colour, 0.25f, 0.5f, 0.75f, 1.0f);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(asFloat(values(colour)[0]), 0.25f);
    EXPECT_EQ(asFloat(values(colour)[3]), 1.0f);
    EXPECT_EQ(program->uniformChangeCount, changes) << "only sampler units count";
    EXPECT_NE(gc_->dirty.word[kGlDirtyPrograms] & kGlProgProgramData, 0u);

    // Refusals: each leaves the colour as it was.
    const float many[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    const int32_t ints[4] = {1, 2, 3, 4};
    struct Refusal {
        const char *what;
        uint32_t error;
        std::function<void()> call;
    };
    const Refusal refusals[] = {
        {"three components for a vec4", gl::GL_INVALID_OPERATION,
         [&] { Stub<V3>(kGlSlotUniform3f)(colour, 9, 9, 9); }},
        {"integers for a vec4 through the scalar form", gl::GL_INVALID_OPERATION,
         [&] { Stub<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t, int32_t)>(kGlSlotUniform4i)(colour, 1, 2, 3, 4); }},
        {"a matrix setter for a vec4", gl::GL_INVALID_OPERATION,
         [&] { Stub<Mat>(kGlSlotUniformMatrix2fv)(colour, 1, 0, many); }},
        {"two elements of a non-array", gl::GL_INVALID_OPERATION,
         [&] { Stub<Fv>(kGlSlotUniform4fv)(colour, 2, many); }},
        {"a negative count", gl::GL_INVALID_VALUE, [&] { Stub<Fv>(kGlSlotUniform4fv)(colour, -1, many); }},
        {"a location past the table", gl::GL_INVALID_OPERATION,
         [&] { Stub<Fv>(kGlSlotUniform4fv)(int32_t(program->locationCount), 1, many); }},
        {"a negative location other than -1", gl::GL_INVALID_OPERATION,
         [&] { Stub<Fv>(kGlSlotUniform4fv)(-2, 1, many); }},
        {"location -1 writes nothing", 0, [&] { Stub<Fv>(kGlSlotUniform4fv)(-1, 1, many); }},
        {"a float for a sampler", gl::GL_INVALID_VALUE, [&] { Stub<Fv>(kGlSlotUniform1fv)(tex, 1, many); }},
        {"a vector of integers for a sampler", gl::GL_INVALID_VALUE, [&] { Stub<Iv>(kGlSlotUniform2iv)(tex, 1, ints); }},
        {"floats for an int", gl::GL_INVALID_OPERATION, [&] { Stub<Fv>(kGlSlotUniform1fv)(count, 1, many); }},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        r.call();
        EXPECT_EQ(TakeError(), r.error);
        EXPECT_EQ(asFloat(values(colour)[0]), 0.25f);
        EXPECT_EQ(asFloat(values(colour)[1]), 0.5f);
    }

    // A matrix as given (columns) and transposed (rows).
    float given[16];
    for (uint32_t k = 0; k < 16; k++)
        given[k] = float(k + 1);
    Stub<Mat>(kGlSlotUniformMatrix4fv)(m, 1, 0, given);
    for (uint32_t k = 0; k < 16; k++)
        EXPECT_EQ(asFloat(values(m)[k]), given[k]) << k;
    Stub<Mat>(kGlSlotUniformMatrix4fv)(m, 1, 1, given);
    for (uint32_t col = 0; col < 4; col++)
        for (uint32_t row = 0; row < 4; row++)
            EXPECT_EQ(asFloat(values(m)[4 * col + row]), given[4 * row + col]) << col << ", " << row;
    EXPECT_EQ(TakeError(), 0u);

    // From element 1, five values: elements 1 and 2 written, element 0 kept.
    const float five[5] = {2, 3, 4, 5, 6};
    Stub<Fv>(kGlSlotUniform1fv)(f1, 5, five);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(asFloat(values(f1)[-1]), 0.0f);
    EXPECT_EQ(asFloat(values(f1)[0]), 2.0f);
    EXPECT_EQ(asFloat(values(f1)[1]), 3.0f);

    // Integers and bools.
    Stub<void(WINAPI *)(int32_t, int32_t)>(kGlSlotUniform1i)(count, -7);
    EXPECT_EQ(int32_t(values(count)[0]), -7);
    // A bool: all bits set from the scalar forms (a float compared with
    // 0.0, NaN true), 1 from the v forms (the word tested, -0.0 true).
    using F1 = void(WINAPI *)(int32_t, float);
    using I1 = void(WINAPI *)(int32_t, int32_t);
    const float zero = 0.0f, negativeZero = -0.0f, nan = std::numeric_limits<float>::quiet_NaN();
    const int32_t five5 = 5;
    const struct {
        const char *what;
        std::function<void()> call;
        uint32_t stored;
    } bools[] = {
        {"1f 2.5", [&] { Stub<F1>(kGlSlotUniform1f)(on, 2.5f); }, 0xFFFFFFFFu},
        {"1i 0", [&] { Stub<I1>(kGlSlotUniform1i)(on, 0); }, 0u},
        {"1i 5", [&] { Stub<I1>(kGlSlotUniform1i)(on, 5); }, 0xFFFFFFFFu},
        {"1iv 5", [&] { Stub<Iv>(kGlSlotUniform1iv)(on, 1, &five5); }, 1u},
        {"1f -0.0", [&] { Stub<F1>(kGlSlotUniform1f)(on, negativeZero); }, 0u},
        {"1fv -0.0", [&] { Stub<Fv>(kGlSlotUniform1fv)(on, 1, &negativeZero); }, 1u},
        {"1f NaN", [&] { Stub<F1>(kGlSlotUniform1f)(on, nan); }, 0xFFFFFFFFu},
        {"1fv 0.0", [&] { Stub<Fv>(kGlSlotUniform1fv)(on, 1, &zero); }, 0u},
    };
    for (const auto &b : bools) {
        b.call();
        EXPECT_EQ(values(on)[0], b.stored) << b.what;
    }
    EXPECT_EQ(TakeError(), 0u);
    // glUniform4iv loads a float vector, converted.
    Stub<Iv>(kGlSlotUniform4iv)(colour, 1, ints);
    EXPECT_EQ(TakeError(), 0u);
    for (uint32_t k = 0; k < 4; k++)
        EXPECT_EQ(asFloat(values(colour)[k]), float(ints[k])) << k;

    // A sampler's unit reaches the map entry its stage reads.
    Stub<void(WINAPI *)(int32_t, int32_t)>(kGlSlotUniform1i)(tex, 3);
    EXPECT_EQ(TakeError(), 0u);
    const __GlUniformLocation &tl = program->locations[tex];
    const __GlSamplerUniform &s = program->samplerUniforms[tl.index];
    EXPECT_EQ(s.unitValues[tl.element], 3u);
    ASSERT_TRUE(s.elements[tl.element].fragmentUsed);
    EXPECT_EQ(program->samplerUnits[s.elements[tl.element].fragmentSlot], 3u);
    EXPECT_EQ(program->uniformChangeCount, changes + 1);
    Stub<void(WINAPI *)(int32_t, int32_t)>(kGlSlotUniform1i)(tex, 3);
    EXPECT_EQ(program->uniformChangeCount, changes + 1) << "the same unit again";
    for (int32_t unit : {48, -1}) {
        Stub<void(WINAPI *)(int32_t, int32_t)>(kGlSlotUniform1i)(tex, unit);
        EXPECT_EQ(TakeError(), gl::GL_INVALID_VALUE) << unit;
        EXPECT_EQ(s.unitValues[tl.element], 3u);
    }
    Stub<void(WINAPI *)(int32_t, int32_t)>(kGlSlotUniform1i)(tex, 47);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(s.unitValues[tl.element], 47u);
    UseProgram(0);
    DeleteProgram(p);
}

// The queries read back one element as the setters stored it (matrices
// column by column, bools as 1, words unconverted, a sampler's unit); a
// repeated value marks nothing; glUniform1iv on a sampler array applies
// the elements it has, then refuses the rest, marking only changed slots.
TEST_F(GlGlslObjects, UniformQueriesReadBackWhatTheSettersStored)
{
    using Fv = void(WINAPI *)(int32_t, int32_t, const float *);
    using Iv = void(WINAPI *)(int32_t, int32_t, const int32_t *);
    using I1 = void(WINAPI *)(int32_t, int32_t);
    using Mat = void(WINAPI *)(int32_t, int32_t, uint8_t, const float *);
    using GetF = void(WINAPI *)(uint32_t, int32_t, float *);
    using GetI = void(WINAPI *)(uint32_t, int32_t, int32_t *);
    using GetU = void(WINAPI *)(uint32_t, int32_t, uint32_t *);
    const uint32_t p = CreateProgram();
    AttachShader(p, Shader(gl::GL_VERTEX_SHADER, "#version 120\n"
                                                 "uniform vec4 v[8];\n"
                                                 "uniform mat2x3 m;\n"
                                                 "uniform int i;\n"
                                                 "attribute vec4 pos;\n"
                                                 "void main() { gl_Position = pos * v[3] + v[7] +\n"
                                                 "  vec4(m * pos.xy, float(i)); }"));
    AttachShader(p, Shader(gl::GL_FRAGMENT_SHADER, "uniform bool b;\n"
                                                   "uniform sampler2D t[2];\n"
                                                   "void main() { gl_FragColor = b ? texture2D(t[0], vec2(0.5)) :\n"
                                                   "  texture2D(t[1], vec2(0.5)); }"));
    LinkProgram(p);
    __GlProgramObject *program = Object<__GlProgramObject>(p);
    ASSERT_EQ(program->linkStatus, 1u);
    const int32_t v0 = GetUniformLocation(p, "v"), v3 = GetUniformLocation(p, "v[3]"),
                  m = GetUniformLocation(p, "m"), i = GetUniformLocation(p, "i"), b = GetUniformLocation(p, "b"),
                  t0 = GetUniformLocation(p, "t[0]"), t1 = GetUniformLocation(p, "t[1]");
    for (int32_t l : {v0, v3, m, i, b, t0, t1})
        ASSERT_GE(l, 0);
    UseProgram(p);
    ASSERT_EQ(TakeError(), 0u);

    int32_t unit = -1;
    Stub<GetI>(kGlSlotGetUniformiv)(p, t1, &unit);
    EXPECT_EQ(unit, 0) << "a sampler's unit after the link";
    float vs[32];
    for (uint32_t k = 0; k < 32; k++)
        vs[k] = 0.5f * float(k) - 3;
    Stub<Fv>(kGlSlotUniform4fv)(v0, 8, vs);
    const float a[6] = {1, 2, 3, 4, 5, 6};
    Stub<Mat>(kGlSlotUniformMatrix2x3fv)(m, 1, 1, a);
    Stub<I1>(kGlSlotUniform1i)(i, 1);
    Stub<I1>(kGlSlotUniform1i)(b, 7);
    Stub<I1>(kGlSlotUniform1i)(t1, 5);
    ASSERT_EQ(TakeError(), 0u);

    float f[8] = {};
    Stub<GetF>(kGlSlotGetUniformfv)(p, v3, f);
    for (uint32_t k = 0; k < 4; k++)
        EXPECT_EQ(f[k], vs[12 + k]) << "element 3, component " << k;
    // Transposed input a0..a5: columns (a0, a2, a4) and (a1, a3, a5).
    Stub<GetF>(kGlSlotGetUniformfv)(p, m, f);
    const float columns[6] = {1, 3, 5, 2, 4, 6};
    for (uint32_t k = 0; k < 6; k++)
        EXPECT_EQ(f[k], columns[k]) << k;
    Stub<GetF>(kGlSlotGetUniformfv)(p, i, f);
    EXPECT_EQ(std::bit_cast<uint32_t>(f[0]), 1u) << "an int's bit pattern, not 1.0";
    Stub<GetF>(kGlSlotGetUniformfv)(p, b, f);
    EXPECT_EQ(f[0], 1.0f);
    int32_t n = 0;
    Stub<GetI>(kGlSlotGetUniformiv)(p, b, &n);
    EXPECT_EQ(n, 1);
    Stub<GetI>(kGlSlotGetUniformiv)(p, t1, &unit);
    EXPECT_EQ(unit, 5);
    Stub<GetF>(kGlSlotGetUniformfv)(p, t1, f);
    EXPECT_EQ(f[0], 5.0f);
    uint32_t u = 0;
    Stub<GetU>(kGlSlotGetUniformuiv)(p, t1, &u);
    EXPECT_EQ(u, 5u);
    EXPECT_EQ(TakeError(), 0u);

    // Refused queries write nothing.
    const uint32_t unlinked = CreateProgram();
    const uint32_t shader = Shader(gl::GL_VERTEX_SHADER, "void main() { gl_Position = vec4(0.0); }");
    const struct {
        const char *what;
        uint32_t program;
        int32_t location;
        bool nullParams;
        uint32_t error;
    } refusals[] = {
        {"program 0", 0, v3, false, gl::GL_INVALID_VALUE},
        {"no params", p, v3, true, gl::GL_INVALID_VALUE},
        {"location -1", p, -1, false, 0},
        {"location -2", p, -2, false, gl::GL_INVALID_OPERATION},
        {"a location past the table", p, int32_t(program->locationCount), false, gl::GL_INVALID_OPERATION},
        {"no such object", 9999, v3, false, gl::GL_INVALID_VALUE},
        {"a shader", shader, 0, false, gl::GL_INVALID_OPERATION},
        {"an unlinked program", unlinked, 0, false, gl::GL_INVALID_OPERATION},
    };
    for (const auto &r : refusals) {
        f[0] = 42;
        Stub<GetF>(kGlSlotGetUniformfv)(r.program, r.location, r.nullParams ? nullptr : f);
        EXPECT_EQ(TakeError(), r.error) << r.what;
        EXPECT_EQ(f[0], 42.0f) << r.what;
    }

    // The same value again ends no batch and marks nothing.
    gc_->dirty.word[kGlDirtyPrograms] = 0;
    Stub<Fv>(kGlSlotUniform4fv)(v0, 8, vs);
    Stub<Mat>(kGlSlotUniformMatrix2x3fv)(m, 1, 1, a);
    EXPECT_EQ(gc_->dirty.word[kGlDirtyPrograms] & kGlProgProgramData, 0u);
    vs[31] = 100;
    Stub<Fv>(kGlSlotUniform4fv)(v0, 8, vs);
    EXPECT_NE(gc_->dirty.word[kGlDirtyPrograms] & kGlProgProgramData, 0u);
    Stub<GetF>(kGlSlotGetUniformfv)(p, GetUniformLocation(p, "v[7]"), f);
    EXPECT_EQ(f[3], 100.0f);

    // glUniform1iv over the sampler array's end.
    const __GlUniformLocation &l0 = program->locations[t0];
    const __GlSamplerUniform &sampler = program->samplerUniforms[l0.index];
    ASSERT_EQ(sampler.elementCount, 2u);
    const uint32_t slot0 = sampler.elements[0].fragmentSlot, slot1 = sampler.elements[1].fragmentSlot;
    gc_->glsl.samplerDirtyMask = 0;
    const uint64_t changes = program->uniformChangeCount;
    const int32_t three[3] = {2, 2, 9};
    Stub<Iv>(kGlSlotUniform1iv)(t0, 3, three);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);
    EXPECT_EQ(sampler.unitValues[0], 2u);
    EXPECT_EQ(sampler.unitValues[1], 2u);
    EXPECT_EQ(gc_->glsl.samplerDirtyMask, (uint64_t(1) << slot0) | (uint64_t(1) << slot1));
    EXPECT_EQ(program->uniformChangeCount, changes + 2);
    gc_->glsl.samplerDirtyMask = 0;
    const int32_t two[2] = {2, 7};
    Stub<Iv>(kGlSlotUniform1iv)(t0, 2, two);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(gc_->glsl.samplerDirtyMask, uint64_t(1) << slot1) << "only the slot whose unit changed";
    EXPECT_EQ(program->uniformChangeCount, changes + 3);
    UseProgram(0);
    DeleteProgram(p);
    DeleteProgram(unlinked);
}

// The ARB object calls answer by the object's kind; glDeleteObjectARB
// keeps a current program's name until it is released; a fragment output
// bound before the first link is where the link puts it; the geometry
// parameters are checked and handed to the library as primitive codes.
TEST_F(GlGlslObjects, ArbObjectCallsFragDataLocationsAndProgramParameters)
{
    using namespace gl;
    using GetIv = void(WINAPI *)(uint32_t, uint32_t, int32_t *);
    using GetFv = void(WINAPI *)(uint32_t, uint32_t, float *);
    using Handle = uint32_t(WINAPI *)(uint32_t);
    using Bind = void(WINAPI *)(uint32_t, uint32_t, const char *);
    using Where = int32_t(WINAPI *)(uint32_t, const char *);
    using Parameter = void(WINAPI *)(uint32_t, uint32_t, int32_t);
    const uint32_t vs = Shader(GL_VERTEX_SHADER, "#version 130\nin vec4 pos;\nvoid main() { gl_Position = pos; }");
    const uint32_t fs = Shader(GL_FRAGMENT_SHADER, "#version 130\nout vec4 colour;\nout vec4 extra;\n"
                                                   "void main() { colour = vec4(1.0); extra = vec4(0.5); }");
    const uint32_t p = CreateProgram();
    AttachShader(p, vs);
    AttachShader(p, fs);
    EXPECT_EQ(Stub<Handle>(kGlSlotGetHandleARB)(GL_PROGRAM_OBJECT_ARB), 0u) << "no current program";

    // Fragment outputs: bound before the first link, placed by it.
    Stub<Bind>(kGlSlotBindFragDataLocation)(p, 3, "extra");
    EXPECT_EQ(TakeError(), 0u);
    Stub<Bind>(kGlSlotBindFragDataLocation)(p, 8, "extra");
    EXPECT_EQ(TakeError(), gl::GL_INVALID_VALUE) << "draw buffer 8";
    Stub<Bind>(kGlSlotBindFragDataLocation)(p, 2, "gl_FragData");
    EXPECT_EQ(TakeError(), gl::GL_INVALID_VALUE);
    Stub<Bind>(kGlSlotBindFragDataLocation)(vs, 2, "extra");
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);
    EXPECT_EQ(Stub<Where>(kGlSlotGetFragDataLocation)(p, "extra"), -1);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_VALUE) << "not linked";
    LinkProgram(p);
    ASSERT_EQ(Object<__GlProgramObject>(p)->linkStatus, 1u);
    EXPECT_EQ(Stub<Where>(kGlSlotGetFragDataLocation)(p, "extra"), 3);
    EXPECT_EQ(Stub<Where>(kGlSlotGetFragDataLocation)(p, "missing"), -1);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(Stub<Where>(kGlSlotGetFragDataLocation)(p, "gl_FragColor"), -1);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);
    Stub<Bind>(kGlSlotBindFragDataLocation)(p, 5, "extra");
    EXPECT_EQ(Stub<Where>(kGlSlotGetFragDataLocation)(p, "extra"), 3) << "until the next link";
    LinkProgram(p);
    EXPECT_EQ(Stub<Where>(kGlSlotGetFragDataLocation)(p, "extra"), 5);
    EXPECT_EQ(TakeError(), 0u);

    // The object-parameter table, both forms: a value, an error, or
    // params untouched (-7) without one.
    ValidateProgram(p);
    const uint32_t untouched = 0xFFFFFFF9u, invalid = 0xFFFFFFF8u;
    int32_t v = 0;
    GetShaderiv(vs, GL_SHADER_SOURCE_LENGTH, &v);
    const uint32_t sourceLength = uint32_t(v);
    GetProgramiv(p, GL_INFO_LOG_LENGTH, &v);
    const uint32_t programLog = uint32_t(v);
    GetShaderiv(vs, GL_INFO_LOG_LENGTH, &v);
    const uint32_t shaderLog = uint32_t(v);
    const __GlProgramObject *program = Object<__GlProgramObject>(p);
    const struct {
        uint32_t pname, shader, program;
    } rows[] = {
        {GL_OBJECT_TYPE_ARB, GL_SHADER_OBJECT_ARB, GL_PROGRAM_OBJECT_ARB},
        {GL_OBJECT_SUBTYPE_ARB, GL_VERTEX_SHADER, invalid},
        {GL_OBJECT_DELETE_STATUS_ARB, 0, 0},
        {GL_OBJECT_COMPILE_STATUS_ARB, 1, invalid},
        {GL_OBJECT_LINK_STATUS_ARB, invalid, 1},
        {GL_OBJECT_VALIDATE_STATUS_ARB, invalid, program->validateStatus == 0 ? 1u : 0u},
        {GL_OBJECT_INFO_LOG_LENGTH_ARB, shaderLog, programLog},
        {GL_OBJECT_ATTACHED_OBJECTS_ARB, invalid, 2},
        {GL_OBJECT_ACTIVE_UNIFORMS_ARB, invalid, program->activeUniformCount},
        {GL_OBJECT_ACTIVE_UNIFORM_MAX_LENGTH_ARB, invalid, program->activeUniformMaxLength},
        {GL_OBJECT_SHADER_SOURCE_LENGTH_ARB, sourceLength, invalid},
        {GL_OBJECT_ACTIVE_ATTRIBUTES_ARB, untouched, 1},
        {GL_OBJECT_ACTIVE_ATTRIBUTE_MAX_LENGTH_ARB, untouched, 4},
        {GL_TEXTURE_2D, 0xFFFFFFF0u, 0xFFFFFFF0u},
    };
    for (const auto &r : rows)
        for (uint32_t object : {vs, p}) {
            const uint32_t want = object == vs ? r.shader : r.program;
            const uint32_t error = want == invalid ? gl::GL_INVALID_OPERATION : want == 0xFFFFFFF0u ? gl::GL_INVALID_ENUM : 0;
            int32_t iv = -7;
            float fv = -7;
            Stub<GetIv>(kGlSlotGetObjectParameterivARB)(object, r.pname, &iv);
            EXPECT_EQ(TakeError(), error) << std::hex << r.pname << " " << object;
            Stub<GetFv>(kGlSlotGetObjectParameterfvARB)(object, r.pname, &fv);
            EXPECT_EQ(TakeError(), error) << std::hex << r.pname << " " << object;
            const bool written = !error && want != untouched;
            EXPECT_EQ(iv, written ? int32_t(want) : -7) << std::hex << r.pname << " " << object;
            EXPECT_EQ(fv, written ? float(want) : -7.0f) << std::hex << r.pname << " " << object;
        }
    int32_t iv = 0;
    Stub<GetIv>(kGlSlotGetObjectParameterivARB)(9999, GL_OBJECT_TYPE_ARB, &iv);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_VALUE);
    char log[8] = {'x', 'x'};
    int32_t length = -1;
    Stub<void(WINAPI *)(uint32_t, int32_t, int32_t *, char *)>(kGlSlotGetInfoLogARB)(p, 1, &length, log);
    EXPECT_EQ(log[0], '\0');
    EXPECT_EQ(log[1], 'x');
    EXPECT_EQ(length, 0);

    // Geometry parameters.
    const uint32_t limit = gc_->limits.maxGeometryOutputVertices;
    const uint32_t handle = program->head.compilerHandle;
    const struct {
        uint32_t pname;
        int32_t value;
        uint32_t error;
        int32_t code; // what the library holds for the kind afterwards
    } parameters[] = {
        {GL_GEOMETRY_VERTICES_OUT_ARB, int32_t(limit), 0, int32_t(limit)},
        {GL_GEOMETRY_VERTICES_OUT_ARB, int32_t(limit) + 1, gl::GL_INVALID_VALUE, int32_t(limit)},
        {GL_GEOMETRY_VERTICES_OUT_ARB, -1, gl::GL_INVALID_VALUE, int32_t(limit)},
        {GL_GEOMETRY_INPUT_TYPE_ARB, int32_t(GL_LINES_ADJACENCY_ARB), 0, 3},
        {GL_GEOMETRY_INPUT_TYPE_ARB, int32_t(GL_LINE_STRIP), gl::GL_INVALID_VALUE, 3},
        {GL_GEOMETRY_INPUT_TYPE_ARB, int32_t(GL_TRIANGLES_ADJACENCY_ARB), 0, 6},
        {GL_GEOMETRY_OUTPUT_TYPE_ARB, int32_t(GL_LINE_STRIP), 0, 2},
        {GL_GEOMETRY_OUTPUT_TYPE_ARB, int32_t(GL_TRIANGLES), gl::GL_INVALID_VALUE, 2},
        {GL_GEOMETRY_OUTPUT_TYPE_ARB, int32_t(GL_POINTS), 0, 0},
    };
    for (const auto &k : parameters) {
        Stub<Parameter>(kGlSlotProgramParameteriARB)(p, k.pname, k.value);
        EXPECT_EQ(TakeError(), k.error) << std::hex << k.pname << " " << k.value;
        const uint32_t kind = k.pname == GL_GEOMETRY_VERTICES_OUT_ARB ? 0 : k.pname == GL_GEOMETRY_INPUT_TYPE_ARB ? 1 : 2;
        EXPECT_EQ(QxGlslTestProgramParameter(handle, kind), k.code) << std::hex << k.pname << " " << k.value;
    }
    EXPECT_EQ(program->geometryVerticesOut, limit);
    EXPECT_EQ(program->geometryInputType, GL_TRIANGLES_ADJACENCY_ARB);
    EXPECT_EQ(program->geometryOutputType, GL_POINTS);
    Stub<Parameter>(kGlSlotProgramParameteriARB)(p, GL_TEXTURE_2D, 1);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_VALUE) << "another parameter";
    Stub<Parameter>(kGlSlotProgramParameteriARB)(vs, GL_GEOMETRY_VERTICES_OUT_ARB, 1);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_OPERATION);

    // glDeleteObjectARB: the current program keeps its name until released.
    UseProgram(p);
    EXPECT_EQ(Stub<Handle>(kGlSlotGetHandleARB)(GL_PROGRAM_OBJECT_ARB), p);
    EXPECT_EQ(Stub<Handle>(kGlSlotGetHandleARB)(GL_OBJECT_TYPE_ARB), 0u);
    EXPECT_EQ(TakeError(), 0u);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotDeleteObjectARB)(p);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_TRUE(IsProgram(p));
    EXPECT_EQ(Object<__GlProgramObject>(p)->deletePending, 1u);
    UseProgram(0);
    EXPECT_FALSE(IsProgram(p));
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotDeleteObjectARB)(p);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_VALUE);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotDeleteObjectARB)(vs);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotDeleteObjectARB)(fs);
    EXPECT_FALSE(IsShader(vs));
    EXPECT_EQ(TakeError(), 0u);
}

// The generic attributes' array state and current values by the query
// table: the effective stride, enums as numbers, the buffer binding only
// through the int form, the current value converted per form (attribute 0
// has none), and the refusals.
TEST_F(GlGlslObjects, VertexAttributeQueriesAnswerTheirTable)
{
    using namespace gl;
    using Pointer = void(WINAPI *)(uint32_t, int32_t, uint32_t, uint8_t, int32_t, const void *);
    using IPointer = void(WINAPI *)(uint32_t, int32_t, uint32_t, int32_t, const void *);
    using GetD = void(WINAPI *)(uint32_t, uint32_t, double *);
    using GetF = void(WINAPI *)(uint32_t, uint32_t, float *);
    using GetI = void(WINAPI *)(uint32_t, uint32_t, int32_t *);
    using GetU = void(WINAPI *)(uint32_t, uint32_t, uint32_t *);
    static const float data[12] = {};
    Stub<Pointer>(kGlSlotVertexAttribPointer)(3, 3, GL_FLOAT, 1, 0, data);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotEnableVertexAttribArray)(3);
    uint32_t buffer = 0;
    Stub<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenBuffers)(1, &buffer);
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer)(GL_ARRAY_BUFFER, buffer);
    Stub<IPointer>(kGlSlotVertexAttribIPointer)(7, 2, GL_SHORT, 8, reinterpret_cast<const void *>(uintptr_t(16)));
    Stub<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindBuffer)(GL_ARRAY_BUFFER, 0);
    ASSERT_EQ(TakeError(), 0u);
    const struct {
        uint32_t index, pname, value;
    } rows[] = {
        {3, GL_VERTEX_ATTRIB_ARRAY_ENABLED, 1},  {3, GL_VERTEX_ATTRIB_ARRAY_SIZE, 3},
        {3, GL_VERTEX_ATTRIB_ARRAY_STRIDE, 12},  {3, GL_VERTEX_ATTRIB_ARRAY_TYPE, GL_FLOAT},
        {3, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, 1}, {3, GL_VERTEX_ATTRIB_ARRAY_INTEGER, 0},
        {7, GL_VERTEX_ATTRIB_ARRAY_ENABLED, 0},  {7, GL_VERTEX_ATTRIB_ARRAY_SIZE, 2},
        {7, GL_VERTEX_ATTRIB_ARRAY_STRIDE, 8},   {7, GL_VERTEX_ATTRIB_ARRAY_TYPE, GL_SHORT},
        {7, GL_VERTEX_ATTRIB_ARRAY_INTEGER, 1},
    };
    for (const auto &r : rows) {
        double d = -1;
        float f = -1;
        int32_t i = -1;
        uint32_t u = 0xFFFFFFFFu;
        Stub<GetD>(kGlSlotGetVertexAttribdv)(r.index, r.pname, &d);
        Stub<GetF>(kGlSlotGetVertexAttribfv)(r.index, r.pname, &f);
        Stub<GetI>(kGlSlotGetVertexAttribiv)(r.index, r.pname, &i);
        Stub<GetU>(kGlSlotGetVertexAttribIuiv)(r.index, r.pname, &u);
        EXPECT_EQ(TakeError(), 0u) << std::hex << r.pname;
        EXPECT_EQ(d, double(r.value)) << std::hex << r.pname;
        EXPECT_EQ(f, float(r.value)) << std::hex << r.pname;
        EXPECT_EQ(i, int32_t(r.value)) << std::hex << r.pname;
        EXPECT_EQ(u, r.value) << std::hex << r.pname;
    }
    int32_t binding = -1;
    Stub<GetI>(kGlSlotGetVertexAttribiv)(7, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &binding);
    EXPECT_EQ(binding, int32_t(buffer));
    double refused = -1;
    Stub<GetD>(kGlSlotGetVertexAttribdv)(7, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &refused);
    EXPECT_EQ(TakeError(), gl::GL_INVALID_VALUE);
    EXPECT_EQ(refused, -1.0);
    void *pointer = nullptr;
    Stub<void(WINAPI *)(uint32_t, uint32_t, void **)>(kGlSlotGetVertexAttribPointerv)(3, GL_VERTEX_ATTRIB_ARRAY_POINTER,
                                                                                     &pointer);
    EXPECT_EQ(pointer, data);
    Stub<void(WINAPI *)(uint32_t, uint32_t, void **)>(kGlSlotGetVertexAttribPointerv)(7, GL_VERTEX_ATTRIB_ARRAY_POINTER,
                                                                                     &pointer);
    EXPECT_EQ(pointer, reinterpret_cast<void *>(uintptr_t(16)));
    EXPECT_EQ(TakeError(), 0u);

    // Current values: floats as they are, truncated for iv, words for Iiv.
    const float current[4] = {1.75f, -2.5f, 3.0f, 4.25f};
    std::memcpy(gc_->batch.current[kGlArrayGeneric0 + 15], current, sizeof current);
    double d[4] = {};
    float f[4] = {};
    int32_t i[4] = {};
    uint32_t words[4] = {};
    Stub<GetD>(kGlSlotGetVertexAttribdv)(15, GL_CURRENT_VERTEX_ATTRIB, d);
    Stub<GetF>(kGlSlotGetVertexAttribfv)(15, GL_CURRENT_VERTEX_ATTRIB, f);
    Stub<GetI>(kGlSlotGetVertexAttribiv)(15, GL_CURRENT_VERTEX_ATTRIB, i);
    Stub<GetU>(kGlSlotGetVertexAttribIuiv)(15, GL_CURRENT_VERTEX_ATTRIB, words);
    EXPECT_EQ(TakeError(), 0u);
    const int32_t truncated[4] = {1, -2, 3, 4};
    for (uint32_t k = 0; k < 4; k++) {
        EXPECT_EQ(d[k], double(current[k])) << k;
        EXPECT_EQ(f[k], current[k]) << k;
        EXPECT_EQ(i[k], truncated[k]) << k;
        EXPECT_EQ(words[k], std::bit_cast<uint32_t>(current[k])) << k;
    }
    const struct {
        uint32_t index, pname;
        bool nullParams;
        uint32_t error;
    } refusals[] = {
        {0, GL_CURRENT_VERTEX_ATTRIB, false, gl::GL_INVALID_OPERATION},
        {16, GL_VERTEX_ATTRIB_ARRAY_SIZE, false, gl::GL_INVALID_VALUE},
        {3, GL_VERTEX_ATTRIB_ARRAY_SIZE, true, gl::GL_INVALID_VALUE},
        {3, GL_VERTEX_ATTRIB_ARRAY_POINTER, false, gl::GL_INVALID_VALUE},
        {3, GL_TEXTURE_2D, false, gl::GL_INVALID_VALUE},
    };
    for (const auto &r : refusals) {
        float out[4] = {-7, -7, -7, -7};
        Stub<GetF>(kGlSlotGetVertexAttribfv)(r.index, r.pname, r.nullParams ? nullptr : out);
        EXPECT_EQ(TakeError(), r.error) << r.index << " " << std::hex << r.pname;
        EXPECT_EQ(out[0], -7.0f) << r.index << " " << std::hex << r.pname;
    }
    Stub<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteBuffers)(1, &buffer);
}

// A current program draws with its own executables at both stages: the
// uniform colour and gl_ModelViewProjectionMatrix (the product of the
// loaded matrices, computed here in double) in the stages' registers where
// the link placed them; glUseProgram(0) gives the stages back to the
// fixed-function shaders.
TEST_F(GlGlslObjects, CurrentProgramDrawsWithItsExecutablesAndConstants)
{
    const uint32_t p = CreateProgram();
    AttachShader(p, Shader(gl::GL_VERTEX_SHADER,
                           "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }"));
    AttachShader(p, Shader(gl::GL_FRAGMENT_SHADER, "uniform vec4 colour;\n"
                                                   "void main() { gl_FragColor = colour; }"));
    LinkProgram(p);
    const __GlProgramObject *program = Object<__GlProgramObject>(p);
    ASSERT_EQ(program->linkStatus, 1u);
    UseProgram(p);
    ASSERT_TRUE(program->glslExecutables && program->glslExecutables->valid);
    const __GlGlslExecutables &part = *program->glslExecutables;
    const float modelView[16] = {0.5f, 0.25f, 0, 0, -0.25f, 0.5f, 0, 0, 0, 0, 1, 0, 0.125f, -0.25f, 0.5f, 1};
    const float projection[16] = {1.5f, 0, 0, 0, 0, 0.75f, 0, 0, 0.25f, 0, -1, -1, 0, 0.5f, -2, 0};
    const float colour[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_PROJECTION);
    Stub<void(WINAPI *)(const float *)>(kGlSlotLoadMatrixf)(projection);
    Stub<void(WINAPI *)(uint32_t)>(kGlSlotMatrixMode)(gl::GL_MODELVIEW);
    Stub<void(WINAPI *)(const float *)>(kGlSlotLoadMatrixf)(modelView);
    Stub<void(WINAPI *)(int32_t, float, float, float, float)>(kGlSlotUniform4f)(GetUniformLocation(p, "colour"),
                                                                               colour[0], colour[1], colour[2],
                                                                               colour[3]);
    auto draw = [] {
        Stub<void(WINAPI *)(uint32_t)>(kGlSlotBegin)(gl::GL_TRIANGLES);
        Stub<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(-0.5f, -0.5f);
        Stub<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(0.5f, -0.5f);
        Stub<void(WINAPI *)(float, float)>(kGlSlotVertex2f)(0.0f, 0.5f);
        Stub<void(WINAPI *)()>(kGlSlotEnd)();
        Stub<void(WINAPI *)()>(kGlSlotFinish)();
    };
    draw();
    EXPECT_EQ(TakeError(), 0u);
    __GlHwContext *hw = __glHwContextOf(gc_);
    ASSERT_NE(hw, nullptr);
    EXPECT_EQ(hw->state.kinds[kGlHwStageVertex], kGlHwKindGlsl);
    EXPECT_EQ(hw->state.kinds[kGlHwStagePixel], kGlHwKindGlsl);
    EXPECT_EQ(hw->compiler.stages[kGlHwStageVertex].shader, part.vertex);
    EXPECT_EQ(hw->compiler.stages[kGlHwStagePixel].shader, part.fragment);
    // gl_ModelViewProjectionMatrix: its columns in consecutive registers.
    const __GlUniformPlacement &mvp = program->statePlacements[8];
    ASSERT_TRUE(mvp.stageUsed[kGlslStageVertex]);
    const uint32_t mvpReg = mvp.componentAddress[kGlslStageVertex] / 4;
    ASSERT_LE(mvpReg + 4, 256u);
    for (uint32_t c = 0; c < 4; c++)
        for (uint32_t r = 0; r < 4; r++) {
            double want = 0;
            for (uint32_t k = 0; k < 4; k++)
                want += double(projection[4 * k + r]) * double(modelView[4 * c + k]);
            EXPECT_NEAR(hw->stageEmit.glslConstants[0][mvpReg + c][r], want, 1e-6) << c << ", " << r;
        }
    const int32_t location = GetUniformLocation(p, "colour");
    ASSERT_GE(location, 0);
    const __GlUniform &u = program->uniforms[program->locations[location].index];
    ASSERT_TRUE(u.placement && u.placement->stageUsed[kGlslStageFragment]);
    const uint32_t colourReg = u.placement->componentAddress[kGlslStageFragment] / 4;
    ASSERT_LT(colourReg, 256u);
    for (uint32_t k = 0; k < 4; k++)
        EXPECT_EQ(hw->stageEmit.glslConstants[1][colourReg][k], colour[k]) << k;

    UseProgram(0);
    draw();
    EXPECT_EQ(hw->state.kinds[kGlHwStageVertex], kGlHwKindFixed);
    EXPECT_EQ(hw->state.kinds[kGlHwStagePixel], kGlHwKindFixed);
    EXPECT_NE(hw->compiler.stages[kGlHwStageVertex].shader, nullptr);
    EXPECT_NE(hw->compiler.stages[kGlHwStageVertex].shader, part.vertex);
    EXPECT_NE(hw->compiler.stages[kGlHwStagePixel].shader, part.fragment);
    EXPECT_EQ(TakeError(), 0u);
    DeleteProgram(p);
}

} // namespace gl_glsl_objects_test
