/*
 * Tests the shader compiler library through its C entry points, from source text to the tables,
 * logs and token streams that a linked program gives back. Most shaders come from fixture files:
 * Fixture reads the text, Compiled turns it into a shader handle, the QxGlsl class attaches
 * shaders to a program, and Table copies out one kind of binding record after the link. The
 * library keeps global state, so the QxGlsl class resets and initializes it before a test, and
 * deletes the recorded handles before finalizing it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qxglsl/qxglsl.h"

namespace
{

// An unreadable or empty file gives an empty string, fails the expectation with the fixture's name
// and still returns. The value-returning helpers use EXPECT because ASSERT expands to a plain
// return and compiles only in a void function.
std::string Fixture(const char *name)
{
    std::ifstream in(std::string(QXGLSL_DATA) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

// Without a status pointer a failed compile fails the test and prints the log; with one, the
// result is handed over instead, so a test can expect a refusal. The handle is returned in either
// case and the caller has to see to its deletion.
uint32_t Compiled(uint32_t stage, const char *fixture, uint32_t *status = nullptr)
{
    const uint32_t shader = OGL_Compiler_CreateShader(stage);
    EXPECT_NE(shader, 0u);
    const std::string text = Fixture(fixture);
    EXPECT_NE(OGL_Compiler_SetShaderSource(shader, text.c_str(), 0), 0u);
    // The tests judge the low byte alone, 1 for success and 0 for failure; the mask keeps the
    // upper bits out of the comparison.
    const uint32_t s = OGL_Compiler_CompileShader(shader, 0) & 0xFF;
    if (status)
        *status = s;
    else
        EXPECT_EQ(s, 1u) << fixture << ": " << OGL_Compiler_GetInfoLog(shader);
    return shader;
}

// Asks for the number of records first and sizes the vector by it, so the copy fills it exactly.
// Record must be the struct that belongs to kind, since the template takes the two independently.
// A program with no such bindings yields an empty vector.
template <class Record> std::vector<Record> Table(uint32_t program, uint32_t kind)
{
    std::vector<Record> records(OGL_Compiler_GetNumBindings(program, kind));
    OGL_Compiler_GetBindingTable(program, kind, uint32_t(records.size()), records.data());
    return records;
}

// Owns the handles that Shader and Program create, so a test that stops at an ASSERT is still
// cleaned up: TearDown runs after the early return.
class QxGlsl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes before Initialize, and TearDown repeats it at the end, because
        // TestControls arms refusals and replaces a table, and such settings must not reach the
        // next test.
        QxGlslTestReset();
        const int32_t limits[6] = {8, 16, 8, -8, 7, 1024};
        OGL_Compiler_Initialize(limits);
    }
    void TearDown() override
    {
        // The list does not tell shaders from programs, so both deletes run on each handle. They
        // must therefore accept a handle of the other kind, and also one that a test has already
        // deleted, as TestControls does with its program.
        for (uint32_t h : made_)
            OGL_Compiler_DeleteShader(h), OGL_Compiler_DeleteProgram(h);
        OGL_Compiler_Finalize();
        QxGlslTestReset();
    }
    // Treats status as Compiled does. A shader that failed to compile is recorded too, as its
    // handle still needs deleting.
    uint32_t Shader(uint32_t stage, const char *fixture, uint32_t *status = nullptr)
    {
        const uint32_t h = Compiled(stage, fixture, status);
        made_.push_back(h);
        return h;
    }
    // Attaches the shaders in the order given and does not link, which leaves room for
    // BindAttribLocation or a test control before the link. An empty list makes a program with
    // nothing attached, which the log and refusal tests use.
    uint32_t Program(std::initializer_list<uint32_t> shaders)
    {
        const uint32_t p = OGL_Compiler_CreateProgram();
        EXPECT_NE(p, 0u);
        made_.push_back(p);
        for (uint32_t s : shaders)
            EXPECT_NE(OGL_Compiler_ProgramAttachShader(p, s), 0u);
        return p;
    }
    // Shader and program handles in order of creation. A handle made outside the helpers is either
    // pushed here or deleted by the test itself.
    std::vector<uint32_t> made_;
};

// What a linked program's uniform and sampler tables hold, record by record:
// user uniforms and built-in state in sequential registers of the reading
// stage's buffer 0, bindable members where their variable's layout puts them
// in a buffer of their own, a record per sampler element in sequential slots.
TEST_F(QxGlsl, UniformAndSamplerTables)
{
    const uint32_t p = Program({Shader(0, "tables.vert"), Shader(2, "tables.frag")});
    ASSERT_EQ(OGL_Compiler_LinkProgram(p, 0) & 0xFF, 1u) << OGL_Compiler_GetInfoLog(p);

    // The fields first and end form a half-open element range, and reg and bufferEnd do the same
    // for registers: the array a has 12 elements of one register each, so it runs from 8 to 20 and
    // the next record starts at 20. The stage is 0 for the vertex shader and 2 for the fragment
    // shader, whose registers start again at 0.
    struct Uniform {
        const char *name;
        uint32_t key, stateId, type, isArray, count, first, end, stage, buffer, reg, bufferEnd, mask, bindable;
    };
    // The two bindable records end at 4, the end of the whole variable s, and not after their own
    // register. The place of s[1].b fits two registers per element: 1 * 2 + 1 = 3.
    const Uniform expected[] = {
        {"gl_ModelViewProjectionMatrix", 0, 3, 14, 0, 1, 0, 1, 0, 0, 0, 4, 0xF, 0},
        {"m", 1, 0, 14, 0, 1, 0, 1, 0, 0, 4, 8, 0xF, 0},
        {"a", 2, 0, 8, 1, 12, 0, 12, 0, 0, 8, 20, 0x1, 0},
        {"gl_LightSource[3].diffuse", 3, 77, 11, 0, 1, 0, 1, 0, 0, 20, 21, 0xF, 0},
        {"v", 4, 0, 10, 0, 1, 0, 1, 0, 0, 21, 22, 0x7, 0},
        {"s[0].a", 5, 0, 11, 0, 1, 0, 1, 0, 1, 0, 4, 0xF, 1},
        {"s[1].b", 6, 0, 11, 0, 1, 0, 1, 0, 1, 3, 4, 0xF, 1},
        {"colour", 7, 0, 11, 0, 1, 0, 1, 2, 0, 0, 1, 0xF, 0},
    };
    const auto uniforms = Table<__GlslUniformBinding>(p, kGlslBindUniforms);
    // This has to be an ASSERT: the loop indexes expected by the table's size, so a longer table
    // would read past the array.
    ASSERT_EQ(uniforms.size(), std::size(expected));
    for (size_t i = 0; i < uniforms.size(); ++i) {
        const __GlslUniformBinding &r = uniforms[i];
        const Uniform &e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(r.name, e.name);
        // Both arrays list the fields in the same order, and std::equal walks them by the length
        // of got, so a field added to one must be added to the other at the same place. On a
        // mismatch SCOPED_TRACE names the record, but not the field.
        const uint32_t got[] = {r.key, r.stateId, r.typeCode, r.isArray, r.elementCount, r.firstElement,
                                r.endElement, r.stage, r.bufferIndex, r.reg, r.bufferEnd, r.writeMask, r.bindable};
        const uint32_t want[] = {e.key, e.stateId, e.type, e.isArray, e.count, e.first, e.end,
                                 e.stage, e.buffer, e.reg, e.bufferEnd, e.mask, e.bindable};
        EXPECT_TRUE(std::equal(std::begin(got), std::end(got), std::begin(want)));
    }

    struct Sampler {
        const char *name;
        uint32_t key, type, isArray, count, element, fragmentSlot;
    };
    // Keys go on from the uniforms, whose last key is 7. An array has one key but a record per
    // element, so layers appears three times under key 9 with elements 0 to 2, and its slots 1 to
    // 3 follow base in slot 0.
    const Sampler samplers[] = {
        {"base", 8, 26, 0, 1, 0, 0},
        {"layers", 9, 28, 1, 3, 0, 1},
        {"layers", 9, 28, 1, 3, 1, 2},
        {"layers", 9, 28, 1, 3, 2, 3},
    };
    const auto records = Table<__GlslSamplerBinding>(p, kGlslBindSamplers);
    ASSERT_EQ(records.size(), std::size(samplers));
    for (size_t i = 0; i < records.size(); ++i) {
        const __GlslSamplerBinding &r = records[i];
        const Sampler &e = samplers[i];
        SCOPED_TRACE(i);
        EXPECT_STREQ(r.name, e.name);
        EXPECT_EQ(r.key, e.key);
        EXPECT_EQ(r.typeCode, e.type);
        EXPECT_EQ(r.isArray, e.isArray);
        EXPECT_EQ(r.elementCount, e.count);
        EXPECT_EQ(r.elementIndex, e.element);
        EXPECT_EQ(r.fragmentUsed, 1u);
        EXPECT_EQ(r.fragmentExtra, 0);
        EXPECT_EQ(r.fragmentSlot, e.fragmentSlot);
        // The vertex stage does not read these samplers, so its used flag is 0 and its extra is
        // -1. The geometry stage, which this program does not have, shows the same -1.
        EXPECT_EQ(r.vertexUsed, 0u);
        EXPECT_EQ(r.vertexExtra, -1);
        EXPECT_EQ(r.geometryExtra, -1);
    }
}

// Attributes honour BindAttribLocation (the matrix takes four locations and
// four input registers), outputs and inputs match by name, the colour output
// goes to draw buffer 0.
TEST_F(QxGlsl, AttributeAndVaryingTables)
{
    const uint32_t p = Program({Shader(0, "tables.vert"), Shader(2, "tables.frag")});
    // Bindings are made before the link because the link puts them into effect. Location 16 and
    // the built-in name gl_Vertex are refused, and the refused calls leave the first binding
    // standing: offset is expected at 5 below.
    EXPECT_NE(OGL_Compiler_BindAttribLocation(p, 5, "offset"), 0u);
    EXPECT_EQ(OGL_Compiler_BindAttribLocation(p, 16, "offset"), 0u);
    EXPECT_EQ(OGL_Compiler_BindAttribLocation(p, 1, "gl_Vertex"), 0u);
    ASSERT_EQ(OGL_Compiler_LinkProgram(p, 0) & 0xFF, 1u) << OGL_Compiler_GetInfoLog(p);

    const auto attributes = Table<__GlslAttribBinding>(p, kGlslBindAttributes);
    ASSERT_EQ(attributes.size(), 3u);
    // The matrix frame covers locations 0 to 3, so position comes at 4 and offset at its bound 5.
    // The input registers run parallel to the locations here.
    struct Attribute {
        const char *name;
        uint32_t location, type, reg;
    } const expected[] = {{"frame", 0, 14, 0}, {"position", 4, 11, 4}, {"offset", 5, 9, 5}};
    for (size_t i = 0; i < attributes.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(attributes[i].name, expected[i].name);
        EXPECT_EQ(attributes[i].attribClass, kGlslClassGeneric);
        EXPECT_EQ(attributes[i].location, expected[i].location);
        EXPECT_EQ(attributes[i].typeCode, expected[i].type);
        EXPECT_EQ(attributes[i].inputRegister, expected[i].reg);
    }

    // One of the three outputs is gl_Position, with a class of its own, which leaves two for the
    // two fragment inputs to pair with.
    const auto outputs = Table<__GlslVaryingBinding>(p, kGlslBindVertexOutputs);
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_STREQ(outputs[0].name, "gl_Position");
    EXPECT_EQ(outputs[0].attribClass, kGlslClassPosition);
    const auto inputs = Table<__GlslVaryingBinding>(p, kGlslBindFragmentInputs);
    ASSERT_EQ(inputs.size(), 2u);
    for (const __GlslVaryingBinding &in : inputs) {
        SCOPED_TRACE(in.name);
        // The lookup goes by name, so the two tables need not be in the same order. The ASSERT
        // after it has to stay ahead of the first use of out, which may be the end iterator.
        const auto out = std::find_if(outputs.begin(), outputs.end(),
                                      [&](const __GlslVaryingBinding &o) { return !std::strcmp(o.name, in.name); });
        ASSERT_NE(out, outputs.end());
        EXPECT_EQ(in.attribClass, kGlslClassGeneric);
        EXPECT_EQ(in.index, out->index);
        EXPECT_EQ(in.typeCode, out->typeCode);
    }
    EXPECT_EQ(std::string(inputs[1].name), "coord");
    EXPECT_EQ(inputs[1].typeCode, 9u);

    const auto fragData = Table<__GlslFragDataBinding>(p, kGlslBindFragmentOutputs);
    ASSERT_EQ(fragData.size(), 1u);
    EXPECT_EQ(fragData[0].drawBuffer, 0u);
    EXPECT_EQ(fragData[0].outputRegister, 0u);
}

// Built-in arrays: their element range and registers; built-in inputs and
// outputs in their classes.
TEST_F(QxGlsl, BuiltinStateAndClasses)
{
    // A vertex shader alone is enough for a link.
    const uint32_t p = Program({Shader(0, "builtins.vert")});
    ASSERT_EQ(OGL_Compiler_LinkProgram(p, 0) & 0xFF, 1u) << OGL_Compiler_GetInfoLog(p);
    const auto uniforms = Table<__GlslUniformBinding>(p, kGlslBindUniforms);
    ASSERT_EQ(uniforms.size(), 2u);
    EXPECT_STREQ(uniforms[0].name, "gl_TextureMatrix");
    EXPECT_EQ(uniforms[0].stateId, 4u);
    // Elements 0 to 3 are in use, and each 4 by 4 matrix takes four registers, so the record spans
    // 4 * 4 = 16. The gl_ClipPlane record then begins at the register where this one ends.
    EXPECT_EQ(uniforms[0].firstElement, 0u);
    EXPECT_EQ(uniforms[0].endElement, 4u);
    EXPECT_EQ(uniforms[0].bufferEnd - uniforms[0].reg, 16u);
    EXPECT_STREQ(uniforms[1].name, "gl_ClipPlane");
    EXPECT_EQ(uniforms[1].stateId, 22u);
    EXPECT_EQ(uniforms[1].endElement, 6u);
    EXPECT_EQ(uniforms[1].reg, uniforms[0].bufferEnd);

    const auto attributes = Table<__GlslAttribBinding>(p, kGlslBindAttributes);
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_STREQ(attributes[0].name, "gl_Vertex");
    EXPECT_EQ(attributes[0].attribClass, kGlslClassPosition);
    // The number in the attribute's name becomes its location, here 1; among the outputs,
    // gl_TexCoord[1] likewise has index 1.
    EXPECT_STREQ(attributes[1].name, "gl_MultiTexCoord1");
    EXPECT_EQ(attributes[1].attribClass, kGlslClassTexCoord);
    EXPECT_EQ(attributes[1].location, 1u);
    const auto outputs = Table<__GlslVaryingBinding>(p, kGlslBindVertexOutputs);
    ASSERT_EQ(outputs.size(), 3u); // gl_Position, gl_TexCoord[0], gl_TexCoord[1]
    EXPECT_EQ(outputs[2].attribClass, kGlslClassTexCoord);
    EXPECT_EQ(outputs[2].index, 1u);
}

// The ids of built-in state follow the order the language declares it.
TEST(QxGlslStateIds, BuiltinNames)
{
    // The ids are the library's and the driver's shared numbering; the names
    // go through a link, so each is read by a tiny vertex shader.
    struct Case {
        // The expression is assigned to gl_Position, so it has to be a vec4: a matrix gives a
        // column with [0], the three-component column of gl_NormalMatrix is widened by .xyzz, and
        // scalars are wrapped in vec4().
        const char *expression;
        // The table's name drops the [0] of a matrix column or of gl_ObjectPlaneQ, but keeps an
        // index that is followed by a member, as in gl_LightSource[7].quadraticAttenuation.
        const char *name;
        // Array elements are numbered one after another, each with its members in declared order.
        // A light source has 12 members, so from gl_LightSource[3].diffuse, 77 in the table test
        // above, to gl_LightSource[7].quadraticAttenuation is 4 * 12 + 10 = 58, giving 135. The
        // next id, 136, is gl_LightModel.ambient.
        uint32_t id;
    } const cases[] = {
        {"gl_ModelViewMatrix[0]", "gl_ModelViewMatrix", 1},
        {"gl_NormalMatrix[0].xyzz", "gl_NormalMatrix", 5},
        {"gl_ModelViewMatrixInverseTranspose[0]", "gl_ModelViewMatrixInverseTranspose", 14},
        {"vec4(gl_DepthRange.diff)", "gl_DepthRange.diff", 21},
        {"vec4(gl_Point.distanceQuadraticAttenuation)", "gl_Point.distanceQuadraticAttenuation", 29},
        {"gl_BackMaterial.diffuse", "gl_BackMaterial.diffuse", 37},
        {"vec4(gl_LightSource[7].quadraticAttenuation)", "gl_LightSource[7].quadraticAttenuation", 135},
        {"gl_FrontLightProduct[2].specular", "gl_FrontLightProduct[2].specular", 147},
        {"gl_BackLightProduct[7].ambient", "gl_BackLightProduct[7].ambient", 184},
        {"gl_LightModel.ambient", "gl_LightModel.ambient", 136},
        {"gl_ObjectPlaneQ[0]", "gl_ObjectPlaneQ", 195},
        {"vec4(gl_Fog.scale)", "gl_Fog.scale", 200},
    };
    // This test does not use the QxGlsl class, so it initializes and finalizes the library itself
    // and deletes its handles at the end of each round.
    const int32_t limits[6] = {8, 16, 8, -8, 7, 1024};
    OGL_Compiler_Initialize(limits);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = std::string("void main() { gl_Position = ") + c.expression + "; }";
        const uint32_t shader = OGL_Compiler_CreateShader(kGlslStageVertex);
        OGL_Compiler_SetShaderSource(shader, text.c_str(), 0);
        ASSERT_EQ(OGL_Compiler_CompileShader(shader, 0) & 0xFF, 1u) << OGL_Compiler_GetInfoLog(shader);
        const uint32_t program = OGL_Compiler_CreateProgram();
        OGL_Compiler_ProgramAttachShader(program, shader);
        ASSERT_EQ(OGL_Compiler_LinkProgram(program, 0) & 0xFF, 1u);
        const auto uniforms = Table<__GlslUniformBinding>(program, kGlslBindUniforms);
        // The shader reads a single built-in, so one record is the whole table, and the ASSERT
        // guards the uniforms[0] below.
        ASSERT_EQ(uniforms.size(), 1u);
        EXPECT_STREQ(uniforms[0].name, c.name);
        EXPECT_EQ(uniforms[0].stateId, c.id);
        OGL_Compiler_DeleteProgram(program);
        OGL_Compiler_DeleteShader(shader);
    }
    OGL_Compiler_Finalize();
}

// Compile and link statuses with their logs; sources and logs count their NUL.
TEST_F(QxGlsl, StatusesAndLogs)
{
    const uint32_t good = Shader(kGlslStageVertex, "tables.vert");
    const std::string text = Fixture("tables.vert");
    // The string that Compiled passed in has been destroyed by now, so this also checks that the
    // shader holds its own copy of the source.
    EXPECT_STREQ(OGL_Compiler_GetShaderSource(good), text.c_str());
    EXPECT_EQ(OGL_Compiler_GetShaderSourceLength(good), text.size() + 1);

    struct Refused {
        uint32_t stage;
        const char *fixture;
        const char *logHolds;
    } const refused[] = {
        {kGlslStageVertex, "syntax_error.vert", "ERROR"},
        {kGlslStageVertex, "version_140.vert", "140"},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.fixture);
        // Starts at 1, so the 0 expected below has to come from the compile. Passing the pointer
        // also keeps Compiled from failing the test.
        uint32_t status = 1;
        const uint32_t shader = Shader(r.stage, r.fixture, &status);
        EXPECT_EQ(status, 0u);
        const std::string log = OGL_Compiler_GetInfoLog(shader);
        EXPECT_NE(log.find(r.logHolds), std::string::npos) << log;
        EXPECT_EQ(OGL_Compiler_GetInfoLogLength(shader), log.size() + 1);
    }

    // A program with a shader that did not compile does not link.
    uint32_t status = 1;
    const uint32_t bad = Shader(kGlslStageVertex, "syntax_error.vert", &status);
    // Attaching a shader that failed to compile is allowed; the refusal comes at the link, which
    // leaves a log on the program itself.
    const uint32_t p = Program({bad});
    EXPECT_EQ(OGL_Compiler_LinkProgram(p, 0) & 0xFF, 0u);
    EXPECT_GT(OGL_Compiler_GetInfoLogLength(p), 1u);
    EXPECT_EQ(OGL_Compiler_ValidateProgram(p), 0u);

    // SetInfoLog adds to the log; an empty log has length 0.
    const uint32_t fresh = Program({});
    EXPECT_EQ(OGL_Compiler_GetInfoLogLength(fresh), 0u);
    OGL_Compiler_SetInfoLog(fresh, "one ");
    OGL_Compiler_SetInfoLog(fresh, "two");
    EXPECT_STREQ(OGL_Compiler_GetInfoLog(fresh), "one two");
    // Seven characters and the NUL make 8.
    EXPECT_EQ(OGL_Compiler_GetInfoLogLength(fresh), 8u);
}

// Programs past a stage's limits fail their link with the reason logged, and
// keep no tables.
TEST_F(QxGlsl, LimitsFailTheLink)
{
    // Both shaders must compile, as Shader gets no status pointer; it is the link that checks the
    // limit.
    struct Case {
        uint32_t stage;
        const char *fixture;
        const char *logHolds;
    } const cases[] = {
        {kGlslStageFragment, "many_samplers.frag", "too many samplers"},
        {kGlslStageVertex, "many_uniforms.vert", "too many uniform registers"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        const uint32_t p = Program({Shader(c.stage, c.fixture)});
        EXPECT_EQ(OGL_Compiler_LinkProgram(p, 0) & 0xFF, 0u);
        EXPECT_NE(std::string(OGL_Compiler_GetInfoLog(p)).find(c.logHolds), std::string::npos)
            << OGL_Compiler_GetInfoLog(p);
        // Both counts are checked in both cases, whichever limit was exceeded.
        EXPECT_EQ(OGL_Compiler_GetNumBindings(p, kGlslBindUniforms), 0u);
        EXPECT_EQ(OGL_Compiler_GetNumBindings(p, kGlslBindSamplers), 0u);
    }
}

// The test controls: refused creations and attaches, a failed link, a
// replaced table; Initialize and Finalize counted; handles released.
TEST_F(QxGlsl, TestControls)
{
    // SetUp has already called Initialize, so the checks compare against these starting values and
    // not against fixed counts.
    const uint32_t initialized = QxGlslTestInitializeCount(), finalized = QxGlslTestFinalizeCount();
    OGL_Compiler_Initialize(nullptr);
    OGL_Compiler_Finalize();
    EXPECT_EQ(QxGlslTestInitializeCount(), initialized + 1);
    EXPECT_EQ(QxGlslTestFinalizeCount(), finalized + 1);

    // The number is how many calls pass before the refused one, and that refusal uses the control
    // up: with 1, the first creation works, the second returns 0 and the third works again. With
    // 0, as further down, the very next call is refused.
    QxGlslTestRefuse(kQxGlslRefuseCreateShader, 1);
    const uint32_t first = OGL_Compiler_CreateShader(kGlslStageVertex);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(OGL_Compiler_CreateShader(kGlslStageVertex), 0u);
    const uint32_t third = OGL_Compiler_CreateShader(kGlslStageVertex);
    EXPECT_NE(third, 0u);
    OGL_Compiler_DeleteShader(first);
    OGL_Compiler_DeleteShader(third);
    // No refusal is armed at this point; 3 is turned down as a stage.
    EXPECT_EQ(OGL_Compiler_CreateShader(3), 0u);
    QxGlslTestRefuse(kQxGlslRefuseCreateProgram, 0);
    EXPECT_EQ(OGL_Compiler_CreateProgram(), 0u);

    const uint32_t vs = Shader(kGlslStageVertex, "builtins.vert");
    const uint32_t p = Program({});
    QxGlslTestRefuse(kQxGlslRefuseAttach, 0);
    EXPECT_EQ(OGL_Compiler_ProgramAttachShader(p, vs), 0u);
    EXPECT_EQ(OGL_Compiler_LinkProgram(p, 0) & 0xFF, 0u); // nothing attached
    // The refusal is spent, so the same attach now succeeds. The forced link failure below works
    // the same way: the first link fails, and the second, with the program unchanged, succeeds.
    EXPECT_NE(OGL_Compiler_ProgramAttachShader(p, vs), 0u);
    QxGlslTestRefuse(kQxGlslFailLink, 0);
    EXPECT_EQ(OGL_Compiler_LinkProgram(p, 0) & 0xFF, 0u);
    ASSERT_EQ(OGL_Compiler_LinkProgram(p, 0) & 0xFF, 1u);

    // A replacement table is handed out as given, with stage 9 kept. It stays in force until it is
    // cleared with a null table and a count of 0, after which builtins.vert shows its own two
    // uniforms again. The program is linked again after each change, before the table is read.
    __GlslUniformBinding hostile{};
    hostile.name = "x";
    hostile.stage = 9;
    QxGlslTestReplaceBindings(kGlslBindUniforms, &hostile, 1);
    ASSERT_EQ(OGL_Compiler_LinkProgram(p, 0) & 0xFF, 1u);
    const auto replaced = Table<__GlslUniformBinding>(p, kGlslBindUniforms);
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0].stage, 9u);
    QxGlslTestReplaceBindings(kGlslBindUniforms, nullptr, 0);
    ASSERT_EQ(OGL_Compiler_LinkProgram(p, 0) & 0xFF, 1u);
    EXPECT_EQ(OGL_Compiler_GetNumBindings(p, kGlslBindUniforms), 2u);

    // Deleting the program takes away exactly one object, so the attached shader vs stays alive
    // until TearDown deletes it.
    const uint32_t live = QxGlslTestLiveObjects();
    OGL_Compiler_DeleteProgram(p);
    EXPECT_EQ(QxGlslTestLiveObjects(), live - 1);
}

// Names stay valid after other programs link; a short array is filled to
// the count asked for.
TEST_F(QxGlsl, NamesLiveUntilTheNextLink)
{
    const uint32_t p = Program({Shader(kGlslStageVertex, "tables.vert"), Shader(kGlslStageFragment, "tables.frag")});
    ASSERT_EQ(OGL_Compiler_LinkProgram(p, 0) & 0xFF, 1u);
    // There are three zeroed records but a request for two: the third keeps its null name only if
    // the copy stops at the count.
    __GlslUniformBinding two[3] = {};
    OGL_Compiler_GetBindingTable(p, kGlslBindUniforms, 2, two);
    EXPECT_EQ(two[2].name, nullptr);
    const uint32_t other = Program({Shader(kGlslStageVertex, "builtins.vert")});
    ASSERT_EQ(OGL_Compiler_LinkProgram(other, 0) & 0xFF, 1u);
    // The name fields point at text the library holds, so this checks that linking other has not
    // disturbed the text of p.
    EXPECT_STREQ(two[0].name, "gl_ModelViewProjectionMatrix");
    EXPECT_STREQ(two[1].name, "m");
}

// Stages inside the lowered subset get a token stream of their model; one
// outside it (a loop) links without one, and the log says why.
TEST_F(QxGlsl, ExecutablesOfTheSubset)
{
    const uint32_t lowered = Program({Shader(kGlslStageVertex, "builtins_free.vert"),
                                      Shader(kGlslStageFragment, "colour.frag")});
    ASSERT_EQ(OGL_Compiler_LinkProgram(lowered, 0) & 0xFF, 1u) << OGL_Compiler_GetInfoLog(lowered);
    const __GlslExecutable *vs = OGL_Compiler_GetBinVertexExecutable(lowered);
    const __GlslExecutable *ps = OGL_Compiler_GetBinFragmentExecutable(lowered);
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(OGL_Compiler_GetBinGeometryExecutable(lowered), nullptr);
    // Keeps the index tokenCount - 1 from wrapping. Each stream opens with a token that depends on
    // the stage and closes with 0x0000FFFF in both.
    ASSERT_GE(vs->tokenCount, 2u);
    EXPECT_EQ(vs->tokens[0], 0xFFFE0200u);
    EXPECT_EQ(vs->tokens[vs->tokenCount - 1], 0x0000FFFFu);
    EXPECT_EQ(ps->tokens[0], 0xFFFF0200u);
    EXPECT_EQ(ps->tokens[ps->tokenCount - 1], 0x0000FFFFu);

    const uint32_t looping = Program({Shader(kGlslStageVertex, "loop.vert")});
    // A stage that is not lowered is no link error: the status is 1, the executable is null and
    // the reason stands in the log. The cube map, nested loop and break cases below follow the
    // same pattern.
    ASSERT_EQ(OGL_Compiler_LinkProgram(looping, 0) & 0xFF, 1u);
    EXPECT_EQ(OGL_Compiler_GetBinVertexExecutable(looping), nullptr);
    EXPECT_NE(std::string(OGL_Compiler_GetInfoLog(looping)).find("no hardware code: vertex stage"), std::string::npos)
        << OGL_Compiler_GetInfoLog(looping);
    // A two-dimensional shadow lookup is the compare sample (opcode 108,
    // four sources); one of a cube map is outside the subset.
    const uint32_t shadow = Program({Shader(kGlslStageVertex, "builtins_free.vert"),
                                     Shader(kGlslStageFragment, "shadow.frag")});
    ASSERT_EQ(OGL_Compiler_LinkProgram(shadow, 0) & 0xFF, 1u) << OGL_Compiler_GetInfoLog(shadow);
    const __GlslExecutable *compared = OGL_Compiler_GetBinFragmentExecutable(shadow);
    ASSERT_NE(compared, nullptr) << OGL_Compiler_GetInfoLog(shadow);
    // The low half of 0x0500006C is the opcode, 0x6C = 108, and the top byte 5 counts the
    // destination and the four sources. A result equal to the end pointer would mean that the
    // token is absent.
    EXPECT_NE(std::find(compared->tokens, compared->tokens + compared->tokenCount, 0x0500006Cu),
              compared->tokens + compared->tokenCount);
    const uint32_t cube = Program({Shader(kGlslStageVertex, "builtins_free.vert"),
                                   Shader(kGlslStageFragment, "shadow_cube.frag")});
    ASSERT_EQ(OGL_Compiler_LinkProgram(cube, 0) & 0xFF, 1u) << OGL_Compiler_GetInfoLog(cube);
    EXPECT_EQ(OGL_Compiler_GetBinFragmentExecutable(cube), nullptr);
    EXPECT_NE(std::string(OGL_Compiler_GetInfoLog(cube)).find("fragment stage: a shadow lookup of other than"),
              std::string::npos)
        << OGL_Compiler_GetInfoLog(cube);
    const uint32_t nested = Program({Shader(kGlslStageVertex, "nested_loops.vert")});
    ASSERT_EQ(OGL_Compiler_LinkProgram(nested, 0) & 0xFF, 1u);
    EXPECT_EQ(OGL_Compiler_GetBinVertexExecutable(nested), nullptr);
    EXPECT_NE(std::string(OGL_Compiler_GetInfoLog(nested)).find("more passes than are unrolled"), std::string::npos)
        << OGL_Compiler_GetInfoLog(nested);
    const uint32_t counter = Program({Shader(kGlslStageVertex, "builtins_free.vert"),
                                      Shader(kGlslStageFragment, "break_counter.frag")});
    ASSERT_EQ(OGL_Compiler_LinkProgram(counter, 0) & 0xFF, 1u) << OGL_Compiler_GetInfoLog(counter);
    EXPECT_EQ(OGL_Compiler_GetBinFragmentExecutable(counter), nullptr);
    EXPECT_NE(std::string(OGL_Compiler_GetInfoLog(counter)).find("a run-time break may have ended earlier"),
              std::string::npos)
        << OGL_Compiler_GetInfoLog(counter);
    // A stage reading a bindable uniform gets none either.
    const uint32_t bindable = Program({Shader(kGlslStageVertex, "tables.vert")});
    // The link itself still succeeds, as in the table test, where the members of s are marked
    // bindable.
    ASSERT_EQ(OGL_Compiler_LinkProgram(bindable, 0) & 0xFF, 1u);
    EXPECT_EQ(OGL_Compiler_GetBinVertexExecutable(bindable), nullptr);
    // Vertex-stage lookups: four samplers (slots 0-3) are lowered to texldl;
    // a fifth fails the link (the vertex stage keeps four).
    for (const uint32_t n : {4u, 5u}) {
        SCOPED_TRACE(n);
        std::string text = Fixture("vertex_samplers.vert");
        // The placeholder is 10 characters long and may occur more than once. The digit put in its
        // place cannot match it, so the loop ends when the last one is gone.
        for (size_t at; (at = text.find("N_SAMPLERS")) != std::string::npos;)
            text.replace(at, 10, std::to_string(n));
        const uint32_t shader = OGL_Compiler_CreateShader(kGlslStageVertex);
        // Recorded straight away, since this shader is not made through Shader and the ASSERTs
        // that follow can leave the test early.
        made_.push_back(shader);
        ASSERT_NE(OGL_Compiler_SetShaderSource(shader, text.c_str(), 0), 0u);
        ASSERT_EQ(OGL_Compiler_CompileShader(shader, 0) & 0xFF, 1u) << OGL_Compiler_GetInfoLog(shader);
        const uint32_t program = Program({shader});
        const uint32_t status = OGL_Compiler_LinkProgram(program, 0) & 0xFF;
        // Five samplers still compile, and only the link refuses them, so there is no executable
        // to look at.
        if (n == 5) {
            EXPECT_EQ(status, 0u);
            EXPECT_NE(std::string(OGL_Compiler_GetInfoLog(program)).find("too many samplers in the vertex stage"),
                      std::string::npos)
                << OGL_Compiler_GetInfoLog(program);
            continue;
        }
        ASSERT_EQ(status, 1u) << OGL_Compiler_GetInfoLog(program);
        const __GlslExecutable *sampling = OGL_Compiler_GetBinVertexExecutable(program);
        ASSERT_NE(sampling, nullptr) << OGL_Compiler_GetInfoLog(program);
        // The low half 0x5F is the opcode of texldl, and the token must occur once for each of the
        // four samplers.
        EXPECT_EQ(std::count(sampling->tokens, sampling->tokens + sampling->tokenCount, 0x0300005Fu), 4);
    }
}

} // namespace
