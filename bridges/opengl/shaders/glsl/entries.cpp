// The GLSL shader and program entry points: argument checks in their order,
// objects found in the shared name table, the object routines, the
// library and the hardware part.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "context/context.h"
#include "context/enables.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "context/names.h"
#include "vertex/arrays.h"
#include "vertex/buffer_objects.h"
#include "shaders/glsl/hw_programs.h"
#include "shaders/glsl/program_link.h"
#include "shaders/glsl/tables.h"
#include "shaders/glsl/compiler.h"
#include "shaders/glsl/objects.h"

namespace
{

// Entering an entry point: the current context, or null (nothing to do)
// when there is none, the call is inside glBegin/glEnd, or the context's
// GLSL state never started (it has no name table).
__GlContext *GlslEnter()
{
    __GlContext *gc = __glCurrentContext();
    // The null test stands first because the two after it use gc. A zero name table counts as
    // refusal too, so code past this point looks names up in gc->shaderNames without testing it
    // again.
    if (!gc || __glRefusedInsideBegin(gc) || !gc->shaderNames)
        return nullptr;
    return gc;
}

// GlslEnter, then the entry's value check: GL_INVALID_VALUE and null when
// its arguments fail it.
__GlContext *GlslEnterChecked(bool argumentsValid)
{
    // argumentsValid is worked out by the caller before any context is known, so it may depend on
    // nothing but the call's own arguments. The error is set only when a context was entered; a
    // call refused by GlslEnter gets null here without GL_INVALID_VALUE.
    __GlContext *gc = GlslEnter();
    if (gc && !argumentsValid) {
        __glSetError(gl::GL_INVALID_VALUE);
        return nullptr;
    }
    return gc;
}

// Shaders and programs share one name space, so the result may be either kind and a caller must
// read head->kind before treating it as one. Name 0 answers null without touching the table and
// sets no error, which is what lets IsShader and IsProgram answer 0 quietly.
__GlGlslObjectHead *GlslLookup(__GlContext *gc, uint32_t name)
{
    return name ? static_cast<__GlGlslObjectHead *>(__glNamesLookup(gc->shaderNames, name)) : nullptr;
}

// The shader of a name: none gl::GL_INVALID_VALUE, a program gl::GL_INVALID_OPERATION.
__GlShaderObject *GlslFindShader(__GlContext *gc, uint32_t name)
{
    __GlGlslObjectHead *head = GlslLookup(gc, name);
    if (!head) {
        __glSetError(gl::GL_INVALID_VALUE);
        return nullptr;
    }
    // The kind is tested before the cast below, which holds because the head sits at the start of
    // both object types. Without the test a program's memory would be read by a shader's layout.
    if (head->kind != kGlslKindShader) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return nullptr;
    }
    return reinterpret_cast<__GlShaderObject *>(head);
}

// The counterpart of GlslFindShader with the kinds swapped: an unknown name gives
// GL_INVALID_VALUE, a shader's name GL_INVALID_OPERATION. The error is already set when null comes
// back, so callers just return.
__GlProgramObject *GlslFindProgram(__GlContext *gc, uint32_t name)
{
    __GlGlslObjectHead *head = GlslLookup(gc, name);
    if (!head) {
        __glSetError(gl::GL_INVALID_VALUE);
        return nullptr;
    }
    if (head->kind != kGlslKindProgram) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return nullptr;
    }
    return reinterpret_cast<__GlProgramObject *>(head);
}

// Text into a caller's buffer: cut at bufSize - 1 characters, NUL-terminated.
void GlslCopyText(const char *text, int32_t bufSize, int32_t *length, char *out)
{
    // With no room even for the terminator nothing is written, not even length. This also keeps
    // bufSize - 1 below from turning into a huge size_t when bufSize is 0 or negative.
    if (bufSize <= 0)
        return;
    const size_t have = text ? std::strlen(text) : 0;
    // Example: a text of 10 characters and a bufSize of 5 give n = 4, so four characters, a NUL at
    // out[4] and a length of 4. With bufSize 1 n is 0 and out becomes the empty string. The
    // reported length leaves out the NUL.
    const size_t n = have < size_t(bufSize - 1) ? have : size_t(bufSize - 1);
    // A null text has n = 0, so this test also keeps memcpy from being handed a null source.
    if (n)
        std::memcpy(out, text, n);
    out[n] = '\0';
    if (length)
        *length = int32_t(n);
}

// A new object under a free name; 0 when anything fails.
template <typename Object, typename Make> uint32_t GlslCreate(__GlContext *gc, Make make)
{
    // Creation runs in four steps: reserve a name, allocate the object, let make fill it, store it
    // under the name. Each failure undoes the steps before it, so no reserved name and no
    // half-made object outlives a return of 0. The caller passes the object type and a make
    // callback taking the object and its name.
    __GlNameTable *names = gc->shaderNames;
    bool outOfMemory = false;
    const uint32_t name = __glNamesAddRange(gc, names, 1, &outOfMemory);
    if (!name) {
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return 0;
    }
    auto *object = static_cast<Object *>(gc->os.allocateArray(gc, 1, sizeof(Object)));
    if (!object) {
        __glNamesRemoveRange(gc, names, name, 1);
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return 0;
    }
    // make has refused the object, so its memory goes straight back and the name is released. This
    // branch sets no GL error itself, unlike the allocation and store failures around it.
    if (!make(object, name)) {
        gc->os.free(gc, object);
        __glNamesRemoveRange(gc, names, name, 1);
        return 0;
    }
    // From here the object is fully made, so a failed store hands it to __glDeleteShaderOrProgram
    // instead of just freeing its memory. The name is released afterwards.
    if (!__glNamesStore(gc, names, name, object)) {
        __glDeleteShaderOrProgram(gc, object);
        __glNamesRemoveRange(gc, names, name, 1);
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return 0;
    }
    return name;
}

// The type is checked before a name is reserved, so a bad enum costs nothing and needs no undoing.
// The accepted type is captured by the lambda and given to __glNewShaderObject along with the name
// GlslCreate reserved.
uint32_t WINAPI CreateShader(uint32_t type)
{
    __GlContext *gc = GlslEnter();
    if (!gc)
        return 0;
    if (type != gl::GL_VERTEX_SHADER && type != gl::GL_FRAGMENT_SHADER && type != gl::GL_GEOMETRY_SHADER_EXT) {
        __glSetError(gl::GL_INVALID_ENUM);
        return 0;
    }
    __glFlushVertexWork(gc);
    return GlslCreate<__GlShaderObject>(
        gc, [&](__GlShaderObject *s, uint32_t name) { return __glNewShaderObject(s, type, name); });
}

// Runs GlslCreate like CreateShader, with __glNewProgramObject as its make step; that one also
// receives the context. There is no argument to check, so a 0 means the context was refused or
// creation failed.
uint32_t WINAPI CreateProgram()
{
    __GlContext *gc = GlslEnter();
    if (!gc)
        return 0;
    return GlslCreate<__GlProgramObject>(
        gc, [&](__GlProgramObject *p, uint32_t name) { return __glNewProgramObject(p, name, gc); });
}

// Joins the strings into one temporary NUL-terminated buffer and gives that to the library. Two
// passes over the strings are made, one to add up the lengths and one to copy, and both use
// lengthOf so that they agree on each string's size. Compilation is separate and waits for
// CompileShader.
void WINAPI ShaderSource(uint32_t shaderName, int32_t count, const char *const *strings, const int32_t *lengths)
{
    __GlContext *gc = GlslEnterChecked(!(count < 0 || !strings || shaderName == 0));
    if (!gc)
        return;
    __GlShaderObject *shader = GlslFindShader(gc, shaderName);
    if (!shader)
        return;
    // The join: lengths summed in 64 bits, so no sum wraps into a short buffer.
    auto lengthOf = [&](int32_t i) -> uint64_t {
        // A null string counts as empty rather than refusing the call. A length of 0 or more is
        // taken as given, so such a string need not be terminated; a negative length, or no
        // lengths array, means the string runs to its NUL. With {"ab", "cd"} and lengths {1, -1}
        // the total is 3 and the joined text "acd".
        if (!strings[i])
            return 0;
        if (lengths && lengths[i] >= 0)
            return uint64_t(lengths[i]);
        return std::strlen(strings[i]);
    };
    uint64_t total = 0;
    for (int32_t i = 0; i < count; i++)
        total += lengthOf(i);
    // The allocation takes a 32-bit size, so the total plus its terminator must fit in one. The
    // largest total accepted is 0xFFFFFFFE, and the cast in the allocation below then loses
    // nothing.
    if (total + 1 > 0xFFFFFFFFu) {
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return;
    }
    char *text = static_cast<char *>(gc->os.allocate(gc, uint32_t(total + 1)));
    if (!text) {
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return;
    }
    uint64_t at = 0;
    for (int32_t i = 0; i < count; i++) {
        const uint64_t n = lengthOf(i);
        // The test skips memcpy for empty and null strings, since a null source must not reach it
        // even with a size of 0.
        if (n)
            std::memcpy(text + at, strings[i], size_t(n));
        at += n;
    }
    text[at] = '\0';
    // The text goes over without a length, so the NUL written above is what ends it. The buffer
    // belongs to this function and is freed on success and failure alike; a new return between the
    // allocation and the free would leak it.
    if (!OGL_Compiler_SetShaderSource(shader->head.compilerHandle, text, __glGlslFc(gc)))
        __glSetError(gl::GL_OUT_OF_MEMORY);
    gc->os.free(gc, text);
}

// A failed compile is no GL error: the library's result becomes the shader's compile status, which
// GetShaderiv and the ARB object query report, and the details are read through the info log. The
// status describes the last CompileShader call, not the source set since.
void WINAPI CompileShader(uint32_t shaderName)
{
    __GlContext *gc = GlslEnter();
    if (!gc)
        return;
    if (__GlShaderObject *shader = GlslFindShader(gc, shaderName))
        shader->compileStatus = uint8_t(OGL_Compiler_CompileShader(shader->head.compilerHandle, __glGlslFc(gc)));
}

// Name 0 is silently ignored, while an unknown name or a program's name gets its error from
// GlslFindShader. Whether the shader goes at once or stays marked for deletion is decided in
// __glDeleteGlslObject.
void WINAPI DeleteShader(uint32_t shaderName)
{
    __GlContext *gc = GlslEnter();
    if (!gc || shaderName == 0)
        return;
    if (__GlShaderObject *shader = GlslFindShader(gc, shaderName))
        __glDeleteGlslObject(gc, &shader->head);
}

// Same path as DeleteShader, for programs. A program in use is held by the useCount that
// UseProgram raises, and UseProgram is where a deletion left pending is finished once that count
// falls to 0.
void WINAPI DeleteProgram(uint32_t programName)
{
    __GlContext *gc = GlslEnter();
    if (!gc || programName == 0)
        return;
    if (__GlProgramObject *program = GlslFindProgram(gc, programName))
        __glDeleteGlslObject(gc, &program->head);
}

// The shader is looked up before the program, so when both names are bad the error is the one the
// shader's name earns. Only when both are found does __glAttachShaderObject run.
void WINAPI AttachShader(uint32_t programName, uint32_t shaderName)
{
    __GlContext *gc = GlslEnterChecked(!(programName == 0 || shaderName == 0));
    if (!gc)
        return;
    __GlShaderObject *shader = GlslFindShader(gc, shaderName);
    if (!shader)
        return;
    if (__GlProgramObject *program = GlslFindProgram(gc, programName))
        __glAttachShaderObject(gc, program, shader);
}

// Checks in the same order as AttachShader, shader first. The detach routine takes its arguments
// in another order than the attach routine, with the context last.
void WINAPI DetachShader(uint32_t programName, uint32_t shaderName)
{
    __GlContext *gc = GlslEnterChecked(!(programName == 0 || shaderName == 0));
    if (!gc)
        return;
    __GlShaderObject *shader = GlslFindShader(gc, shaderName);
    if (!shader)
        return;
    if (__GlProgramObject *program = GlslFindProgram(gc, programName))
        __glDetachShaderObject(program, shader, gc);
}

uint8_t WINAPI IsShader(uint32_t name)
{
    __GlContext *gc = GlslEnter();
    if (!gc)
        return 0;
    const __GlGlslObjectHead *head = GlslLookup(gc, name);
    // The comparison binds tighter than && and ?:, so this reads as (head && kind matches) ? 1 :
    // 0. A name of nothing, name 0 and a program's name all answer 0 with no error.
    return head && head->kind == kGlslKindShader ? 1 : 0;
}

uint8_t WINAPI IsProgram(uint32_t name)
{
    __GlContext *gc = GlslEnter();
    if (!gc)
        return 0;
    const __GlGlslObjectHead *head = GlslLookup(gc, name);
    return head && head->kind == kGlslKindProgram ? 1 : 0;
}

// Part of the answers come from fields the driver keeps in the shader object, and the two lengths
// from the library by the shader's handle. An unknown pname sets GL_INVALID_ENUM and leaves params
// as it was.
void WINAPI GetShaderiv(uint32_t shaderName, uint32_t pname, int32_t *params)
{
    __GlContext *gc = GlslEnterChecked(!(shaderName == 0 || !params));
    if (!gc)
        return;
    __GlShaderObject *shader = GlslFindShader(gc, shaderName);
    if (!shader)
        return;
    switch (pname) {
    case gl::GL_SHADER_TYPE: *params = int32_t(shader->type); break;
    case gl::GL_DELETE_STATUS: *params = shader->deletePending; break;
    case gl::GL_COMPILE_STATUS: *params = shader->compileStatus; break;
    case gl::GL_INFO_LOG_LENGTH: *params = int32_t(OGL_Compiler_GetInfoLogLength(shader->head.compilerHandle)); break;
    case gl::GL_SHADER_SOURCE_LENGTH:
        *params = int32_t(OGL_Compiler_GetShaderSourceLength(shader->head.compilerHandle));
        break;
    default: __glSetError(gl::GL_INVALID_ENUM); break;
    }
}

// The text returned is what ShaderSource joined and gave to the library, not the separate strings
// of that call. GlslCopyText does the cutting, so a short buffer gets a terminated prefix and
// length tells how much was written.
void WINAPI GetShaderSource(uint32_t shaderName, int32_t bufSize, int32_t *length, char *source)
{
    __GlContext *gc = GlslEnterChecked(!(shaderName == 0 || !source));
    if (!gc)
        return;
    if (__GlShaderObject *shader = GlslFindShader(gc, shaderName))
        GlslCopyText(OGL_Compiler_GetShaderSource(shader->head.compilerHandle), bufSize, length, source);
}

void WINAPI GetShaderInfoLog(uint32_t shaderName, int32_t bufSize, int32_t *length, char *log)
{
    __GlContext *gc = GlslEnterChecked(!(shaderName == 0 || !log));
    if (!gc)
        return;
    if (bufSize <= 0)
        return;
    if (__GlShaderObject *shader = GlslFindShader(gc, shaderName))
        GlslCopyText(OGL_Compiler_GetInfoLog(shader->head.compilerHandle), bufSize, length, log);
}

void WINAPI GetProgramInfoLog(uint32_t programName, int32_t bufSize, int32_t *length, char *log)
{
    __GlContext *gc = GlslEnterChecked(!(programName == 0 || !log));
    if (!gc)
        return;
    if (bufSize <= 0)
        return;
    if (__GlProgramObject *program = GlslFindProgram(gc, programName))
        GlslCopyText(OGL_Compiler_GetInfoLog(program->head.compilerHandle), bufSize, length, log);
}

void WINAPI GetProgramiv(uint32_t programName, uint32_t pname, int32_t *params)
{
    __GlContext *gc = GlslEnterChecked(!(programName == 0 || !params));
    if (!gc)
        return;
    __GlGlslObjectHead *head = GlslLookup(gc, programName);
    // The two glGetProgramiv queries share a name, so this function may be reached with a target
    // meant for the ARB one. A name that is no GLSL object is passed on through the dispatch slot
    // with its arguments unchanged; if that slot is empty the call ends with params untouched.
    // This is why GlslFindProgram, which would set an error, isn't used here.
    if (!head) {
        // Not a GLSL name: the ARB query, which reads it as a program target.
        using ArbQuery = void(WINAPI *)(uint32_t, uint32_t, int32_t *);
        if (__GlProc arb = gc->tableA.entries[kGlSlotGetProgramivARB])
            reinterpret_cast<ArbQuery>(reinterpret_cast<void *>(arb))(programName, pname, params);
        return;
    }
    // From here the name is known to be a GLSL object, so a shader's name is an error and is not
    // forwarded.
    if (head->kind != kGlslKindProgram) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    const auto *program = reinterpret_cast<const __GlProgramObject *>(head);
    switch (pname) {
    case gl::GL_DELETE_STATUS: *params = program->deletePending; break;
    case gl::GL_LINK_STATUS: *params = program->linkStatus; break;
    // validateStatus is a set of failure bits written by ValidateProgram, so the answer is
    // inverted: 0 reads as valid (1), and a value such as 4 reads as not valid (0).
    case gl::GL_VALIDATE_STATUS: *params = program->validateStatus == 0 ? 1 : 0; break;
    case gl::GL_INFO_LOG_LENGTH: *params = int32_t(OGL_Compiler_GetInfoLogLength(head->compilerHandle)); break;
    case gl::GL_ATTACHED_SHADERS: *params = int32_t(program->attachedCount); break;
    case gl::GL_ACTIVE_UNIFORMS: *params = int32_t(program->activeUniformCount); break;
    case gl::GL_ACTIVE_UNIFORM_MAX_LENGTH: *params = int32_t(program->activeUniformMaxLength); break;
    case gl::GL_ACTIVE_ATTRIBUTES: *params = int32_t(program->attribCount); break;
    case gl::GL_ACTIVE_ATTRIBUTE_MAX_LENGTH: *params = int32_t(program->activeAttribMaxLength); break;
    case gl::GL_TRANSFORM_FEEDBACK_VARYING_MAX_LENGTH_EXT: *params = int32_t(program->xfbMaxNameLength); break;
    case gl::GL_TRANSFORM_FEEDBACK_BUFFER_MODE_EXT: *params = int32_t(program->xfbBufferMode); break;
    case gl::GL_TRANSFORM_FEEDBACK_VARYINGS_EXT: *params = int32_t(program->xfbLinkedVaryingCount); break;
    case gl::GL_GEOMETRY_VERTICES_OUT_EXT: *params = int32_t(program->geometryVerticesOut); break;
    case gl::GL_GEOMETRY_INPUT_TYPE_EXT: *params = int32_t(program->geometryInputType); break;
    case gl::GL_GEOMETRY_OUTPUT_TYPE_EXT: *params = int32_t(program->geometryOutputType); break;
    default: __glSetError(gl::GL_INVALID_ENUM); break;
    }
}

void WINAPI GetAttachedShaders(uint32_t programName, int32_t maxCount, int32_t *count, uint32_t *shaders)
{
    __GlContext *gc = GlslEnterChecked(!(programName == 0 || !shaders));
    if (!gc)
        return;
    const __GlProgramObject *program = GlslFindProgram(gc, programName);
    if (!program)
        return;
    // The walk covers attachedCapacity and not attachedCount because the slot array can have gaps.
    // With slots {A, null, B} and a maxCount of 2, both names are written; a walk over
    // attachedCount = 2 would miss B. A maxCount of 0 or less writes no name and a count of 0.
    int32_t n = 0;
    for (uint32_t i = 0; i < program->attachedCapacity && n < maxCount; i++)
        if (const __GlShaderObject *s = program->attachedShaders[i])
            shaders[n++] = s->head.name;
    if (count)
        *count = n;
}

void WINAPI BindAttribLocation(uint32_t programName, uint32_t index, const char *name)
{
    // The name is tested for null before strncmp reads it, as || stops at the first true part.
    // Index must lie in 0-15, the generic attributes this code handles elsewhere too.
    __GlContext *gc = GlslEnterChecked(!(programName == 0 || !name || index >= 16 ||
                                         std::strncmp(name, "gl_", 3) == 0));
    if (!gc)
        return;
    // The binding is stored by the library under the program's handle; the driver's own attribs
    // table isn't touched here. A refusal by the library is reported as GL_INVALID_VALUE.
    if (const __GlProgramObject *program = GlslFindProgram(gc, programName))
        if (!OGL_Compiler_BindAttribLocation(program->head.compilerHandle, index, name))
            __glSetError(gl::GL_INVALID_VALUE);
}

// The -1 is written before a single check runs, so each refusal below leaves a defined answer;
// result itself must be a valid pointer. Locations come from the attribs table, which is why the
// program must have linked. A name not found there answers -1 with no error, as an attribute the
// program doesn't use is a normal case.
void WINAPI GetAttribLocationEntry(uint32_t programName, const char *name, int32_t *result)
{
    *result = -1;
    __GlContext *gc = GlslEnterChecked(!(programName == 0 || !name));
    if (!gc)
        return;
    if (std::strncmp(name, "gl_", 3) == 0) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    const __GlProgramObject *program = GlslFindProgram(gc, programName);
    if (!program)
        return;
    if (!program->linkStatus) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    for (uint32_t i = 0; i < program->attribCount; i++)
        if (program->attribs[i].name && std::strcmp(program->attribs[i].name, name) == 0) {
            *result = int32_t(program->attribs[i].location);
            return;
        }
}

// The entry with the usual return value, wrapped round the out-parameter form. The local needs no
// initial value because GetAttribLocationEntry writes -1 first on each path.
int32_t WINAPI GetAttribLocation(uint32_t programName, const char *name)
{
    int32_t location;
    GetAttribLocationEntry(programName, name, &location);
    return location;
}

// The checks glGetActiveAttrib and glGetActiveUniform share, in their order:
// the linked program whose index-th entry of count is asked for, or null once
// an error is set or an unlinked program's empty answer given.
const __GlProgramObject *ActiveEntryProgram(uint32_t programName, uint32_t index, int32_t bufSize, int32_t *length,
                                            const int32_t *size, const uint32_t *type, char *name,
                                            uint32_t __GlProgramObject::*count)
{
    // The member pointer count picks the table's size, attribCount for one caller and
    // activeUniformCount for the other, so both share one bounds check. bufSize is refused at 0
    // here, so name[0] below can be written without a further test.
    __GlContext *gc = GlslEnterChecked(!(programName == 0 || !size || !type || !name || bufSize <= 0));
    if (!gc)
        return nullptr;
    const __GlProgramObject *program = GlslFindProgram(gc, programName);
    if (!program)
        return nullptr;
    // This comes before the index check: for an unlinked program whatever index was given yields
    // an empty name and a length of 0, with no error. size and type are left alone.
    if (!program->linkStatus) {
        if (length)
            *length = 0;
        name[0] = '\0';
        return nullptr;
    }
    if (index >= program->*count) {
        __glSetError(gl::GL_INVALID_VALUE);
        return nullptr;
    }
    return program;
}

void WINAPI GetActiveAttrib(uint32_t programName, uint32_t index, int32_t bufSize, int32_t *length, int32_t *size,
                            uint32_t *type, char *name)
{
    const __GlProgramObject *program = ActiveEntryProgram(programName, index, bufSize, length, size, type, name,
                                                          &__GlProgramObject::attribCount);
    if (!program)
        return;
    const __GlslAttribBinding &a = program->attribs[index];
    // The library's type code is translated to a GL enum through the type table, and a code with
    // no row answers 0. Size is reported as 1 for each attribute. A null name in the binding comes
    // out as the empty string through GlslCopyText.
    const __GlslTypeRow *row = __glGlslTypeRow(a.typeCode);
    *type = row ? row->glType : 0;
    *size = 1;
    GlslCopyText(a.name, bufSize, length, name);
}

void WINAPI GetActiveUniform(uint32_t programName, uint32_t index, int32_t bufSize, int32_t *length, int32_t *size,
                             uint32_t *type, char *name)
{
    const __GlProgramObject *program = ActiveEntryProgram(programName, index, bufSize, length, size, type, name,
                                                          &__GlProgramObject::activeUniformCount);
    if (!program)
        return;
    // Plain uniforms and samplers share one index range up to activeUniformCount but live in
    // separate tables. The plain lookup is tried first, and its false hands the same index to the
    // sampler lookup.
    if (!__glGetActiveUniformInfo(program, index, bufSize, length, size, type, name))
        __glGetActiveSamplerInfo(program, index, bufSize, length, size, type, name);
}

// Searches the plain uniforms and then the samplers for the name with its subscript split off. A
// name found in neither, or one whose subscript doesn't parse, answers -1 without an error. The
// number returned is an index into the program's locations table, which GlslUniformTarget and
// GlslGetUniform use to find the uniform and element again.
int32_t WINAPI GetUniformLocation(uint32_t programName, const char *name)
{
    __GlContext *gc = GlslEnterChecked(!(programName == 0 || !name || std::strncmp(name, "gl_", 3) == 0));
    if (!gc)
        return -1;
    const __GlGlslObjectHead *head = GlslLookup(gc, programName);
    if (!head) {
        __glSetError(gl::GL_INVALID_VALUE);
        return -1;
    }
    // The cast is made before the kind is known, but linkStatus is read only after the kind test
    // has passed, since || stops at the first true part. Swapping the two tests would read a
    // shader as a program.
    const auto *program = reinterpret_cast<const __GlProgramObject *>(head);
    if (head->kind != kGlslKindProgram || !program->linkStatus) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return -1;
    }
    uint32_t baseLength = 0;
    int32_t index = 0;
    bool subscript = false;
    if (!__glParseUniformSubscript(name, &baseLength, &index, &subscript))
        return -1;
    const int32_t location = __glFindUniformLocation(program, name, baseLength, index);
    // A negative result from the first search means the name is no plain uniform, so the sampler
    // search has the final word and its negative result is passed on.
    return location >= 0 ? location : __glFindSamplerLocation(program, name, baseLength, index);
}

// What the vertex input mask reads of the program in use (null: none): its
// attributes' slots, and the texture coordinates its fragment stage reads.
void GlslCopyInputs(__GlContext *gc, const __GlProgramObject *program)
{
    // These are copies, so they must be refreshed whenever the current program or its link result
    // changes; UseProgram does so even when the same program is made current again. The stale flag
    // is set each time because the batch's input mask depends on these fields.
    __GlVertexInputSources &in = gc->batch.inputs;
    in.glslInUse = program != nullptr;
    in.glslVertexStage = program && program->hasVertexShader;
    in.glslInputMask = program ? program->attribSlotMask : 0;
    // The shift binds before the &, so bits 8-15 of the fragment input mask are moved down to 0-7.
    // A fragmentInputMask of 0x0300 gives 0x03: coordinate sets 0 and 1 are read.
    in.glslTexCoordMask = program ? program->fragmentInputMask >> 8 & 0xFF : 0;
    gc->batch.inputMaskStale = 1;
}

// The stage flags and output type of the current program into the context.
void GlslCopyStages(__GlContext *gc, const __GlProgramObject *program)
{
    // Unlike GlslCopyInputs, this function needs a program that isn't null. That is why the paths
    // of UseProgram that end with no program call GlslCopyInputs alone and clear the stage flags
    // by hand.
    GlslCopyInputs(gc, program);
    __GlGlslContext &glsl = gc->glsl;
    glsl.programStageVertex = program->hasVertexShader;
    glsl.programStageGeometry = program->hasGeometryShader;
    glsl.programStageFragment = program->hasFragmentShader;
    glsl.programGeometryOutputType = program->linkedOutputType;
}

void GlslMarkProgramChanged(__GlContext *gc)
{
    // Dirty state is kept in two levels: a bit in the programs word says what changed, and bit
    // 0x100 of the summary word says that the programs word has something in it. Code here that
    // marks the first marks the second as well; a new mark needs both.
    gc->dirty.word[kGlDirtyPrograms] |= 0x8000u;
    gc->dirty.word[kGlDirtySummary] |= 0x100u;
}

// Makes a program current, or none for name 0. The checks come first and leave the state untouched
// on failure. After them one path serves a program that is current already, which may have been
// relinked since, and another serves a real change, which ends the batch, releases the old program
// and installs the new one.
void WINAPI UseProgram(uint32_t programName)
{
    __GlContext *gc = GlslEnter();
    if (!gc)
        return;
    __GlGlslContext &glsl = gc->glsl;
    __GlProgramObject *program = nullptr;
    if (programName != 0) {
        program = GlslFindProgram(gc, programName);
        if (!program)
            return;
        // Refusing here, before anything is changed, leaves the current program in force after an
        // error. Replacing the program while transform feedback runs is refused even when the
        // named program is the current one.
        if (!program->linkStatus || glsl.transformFeedbackActive) {
            __glSetError(gl::GL_INVALID_OPERATION);
            return;
        }
        // The context remembers the change count it last saw. A difference means sampler
        // assignments moved without this context following. If the program is already current, all
        // 48 sampler entries are marked, 16 for each of the three stages, since it isn't known
        // which ones moved. For another program the switch below marks the programs word itself,
        // so only the count is taken over.
        if (glsl.uniformChangeCount != program->uniformChangeCount) {
            if (program == glsl.currentProgram) {
                glsl.samplerDirtyMask |= (uint64_t(1) << 48) - 1;
                gc->dirty.word[kGlDirtyPrograms] |= 0x100000u;
                gc->dirty.word[kGlDirtySummary] |= 0x100u;
            }
            glsl.uniformChangeCount = program->uniformChangeCount;
        }
    }
    // The same program again: no flush, no change of useCount. The program is loaded again because
    // a relink may have replaced its result, and only when the load reports a rebuild is the
    // program marked changed. With no program before and after, the no-program values are simply
    // written once more.
    if (program == glsl.currentProgram) {
        if (program) {
            bool rebuilt = false;
            __glHwLoadGlslProgram(gc, program, 0, &rebuilt);
            GlslCopyStages(gc, program);
            if (rebuilt)
                GlslMarkProgramChanged(gc);
        } else {
            GlslCopyInputs(gc, nullptr);
            glsl.programStageVertex = glsl.programStageGeometry = glsl.programStageFragment = 0;
            glsl.programGeometryOutputType = gl::GL_TRIANGLE_STRIP;
        }
        return;
    }
    // Vertices already taken belong to the old program, so the flush must come before
    // currentProgram or a stage flag changes.
    __glFlushVertexWork(gc);
    __glGlslInstallRevalidatingDraws(gc);
    // The old program loses the hold this context had on it. currentProgram is cleared before the
    // deletion, so the context doesn't point at an object being freed. Deletion happens here only
    // if it was requested earlier and no other use remains.
    if (__GlProgramObject *old = glsl.currentProgram) {
        old->head.useCount--;
        glsl.currentProgram = nullptr;
        if (old->head.useCount == 0 && old->deletePending)
            __glDeleteGlslObject(gc, &old->head);
    }
    glsl.currentProgram = program;
    if (program) {
        // The count is what keeps a later DeleteProgram from freeing the program under the
        // context; each increment here is matched by the decrement above when the program is
        // replaced.
        program->head.useCount++;
        GlslCopyStages(gc, program);
        __glHwLoadGlslProgram(gc, program, 0, nullptr);
    } else {
        // Going to no program marks further groups on top of what GlslMarkProgramChanged adds
        // below, and puts the stage flags and output type back to their values for no program. The
        // summary bit for these marks is set by that call.
        gc->dirty.word[kGlDirtyPrograms] |= 0x5030u;
        GlslCopyInputs(gc, nullptr);
        glsl.programStageVertex = glsl.programStageGeometry = glsl.programStageFragment = 0;
        glsl.programGeometryOutputType = gl::GL_TRIANGLE_STRIP;
    }
    GlslMarkProgramChanged(gc);
}

// Validation goes through bindable uniforms, the library, the hardware load and the sampler
// targets, and stops at the first failure. The last three steps each own one bit of
// validateStatus, set on failure and cleared on success, and the result is read as valid when the
// whole value is 0.
void WINAPI ValidateProgram(uint32_t programName)
{
    __GlContext *gc = GlslEnter();
    if (!gc || programName == 0)
        return;
    __GlProgramObject *program = GlslFindProgram(gc, programName);
    if (!program)
        return;
    // Bindable uniforms need a buffer of their own, large enough.
    for (uint32_t i = 0; i < program->uniformCount; i++) {
        const __GlUniform &u = program->uniforms[i];
        if (!u.bindable)
            continue;
        // A bindable uniform is refused with no buffer, or when another one with a different
        // ownerIndex shares its buffer. Comparing with later entries is enough: a clash with an
        // earlier entry was already found when that one was at i. Uniforms of the same ownerIndex
        // may share a buffer.
        bool refused = u.boundBuffer == 0;
        for (uint32_t j = i + 1; j < program->uniformCount && !refused; j++)
            refused = program->uniforms[j].bindable && program->uniforms[j].boundBuffer == u.boundBuffer &&
                      program->uniforms[j].ownerIndex != u.ownerIndex;
        if (!refused) {
            const auto *buffer = static_cast<const __GlBufferObject *>(__glNamesLookup(gc->bufferNames, u.boundBuffer));
            // The buffer must hold the whole uniform at 4 bytes a component: 10 elements of 4
            // components need 160 bytes. The negative test comes first so that the cast to
            // unsigned can't make a negative size look large, and the product is formed in 64
            // bits.
            refused = !buffer || buffer->size < 0 ||
                      uint64_t(buffer->size) < uint64_t(u.elementCount) * u.componentsPerElement * 4;
        }
        if (refused) {
            __glSetError(gl::GL_INVALID_OPERATION);
            return;
        }
    }
    __glFlushVertexWork(gc);
    const uint32_t handle = program->head.compilerHandle;
    if (!OGL_Compiler_ValidateProgram(handle)) {
        program->validateStatus |= 1u;
        return;
    }
    program->validateStatus &= ~1u;
    // A program that isn't current is loaded here so that the next test has something to judge;
    // the current one went through __glHwLoadGlslProgram in UseProgram. No rebuilt flag is asked
    // for, as a validation changes nothing about the program in use.
    if (program != gc->glsl.currentProgram)
        __glHwLoadGlslProgram(gc, program, 0, nullptr);
    if (!__glHwIsGlslProgramLoaded(gc, program)) {
        program->validateStatus |= 2u;
        OGL_Compiler_SetInfoLog(handle, "Validation failed : can't creat proper hardware code!\n");
        return;
    }
    program->validateStatus &= ~2u;
    // A nonzero result means a conflict: two samplers of different targets pointing at one texture
    // unit. It is tested last because the units can change with each glUniform1i, long after the
    // link.
    if (__glCheckSamplerTargets(gc, program)) {
        program->validateStatus |= 4u;
        OGL_Compiler_SetInfoLog(handle, "Validation failed : texture target conflict in one unit!\n");
        return;
    }
    program->validateStatus &= ~4u;
    if (program->validateStatus == 0)
        OGL_Compiler_SetInfoLog(handle, "Validation successful.\n");
}

// ---- Uniform values ----------------------------------------------------------

// What a setter writes: its components, integer or float words, and
// whether it is a matrix setter (its columns and rows).
struct GlslSetter {
    // Components are counted per element. For a matrix setter they equal columns x rows, so mat2x3
    // is {6, false, 2, 3}, and GlslUniformTarget compares all three with the uniform's shape. That
    // keeps mat2x3 apart from mat3x2, which has 6 components too.
    uint32_t components;
    bool integer;
    uint32_t columns, rows; // 0: not a matrix setter
    bool unsignedForm = false; // the glUniform*ui forms
    bool vectorForm = false;   // the v forms (a bool true stored as 1, else all bits set)
};

// The uniform type's shape: components per element, integer storage
// (int and bool types), matrix columns and rows (0 for vectors).
struct GlslShape {
    // For a bool type integer and boolean are both true, so code that treats bools apart must test
    // boolean first. Matrix types have columns and rows set and components equal to their product.
    uint32_t components;
    bool integer, boolean, sampler;
    uint32_t columns, rows;
    bool unsignedType;
};
// Fills the shape of a GL uniform type and answers true, or answers false and leaves out untouched
// for a type it doesn't know, samplers included. The row is computed from the enum value and not
// searched for.
bool GlslShapeOf(uint32_t type, GlslShape *out)
{
    using namespace gl;
    struct Row {
        uint32_t type, components;
        bool integer, boolean;
        uint32_t columns, rows;
        bool unsignedType = false;
    };
    // The order of the rows is part of the lookup below: moving or inserting one shifts the
    // offsets 4, 15, 21 and 22 and the +1 / +2 rule. Float vectors sit at 1-3, GL_INT at 4, the
    // other signed and bool types up to 11, square matrices at 12-14, the others at 15-20,
    // unsigned at 21-24.
    static constexpr Row kRows[] = {
        {GL_FLOAT, 1, false, false, 0, 0},     {GL_FLOAT_VEC2, 2, false, false, 0, 0},
        {GL_FLOAT_VEC3, 3, false, false, 0, 0}, {GL_FLOAT_VEC4, 4, false, false, 0, 0},
        {GL_INT, 1, true, false, 0, 0},         {GL_INT_VEC2, 2, true, false, 0, 0},
        {GL_INT_VEC3, 3, true, false, 0, 0},    {GL_INT_VEC4, 4, true, false, 0, 0},
        {GL_BOOL, 1, true, true, 0, 0},         {GL_BOOL_VEC2, 2, true, true, 0, 0},
        {GL_BOOL_VEC3, 3, true, true, 0, 0},    {GL_BOOL_VEC4, 4, true, true, 0, 0},
        {GL_FLOAT_MAT2, 4, false, false, 2, 2}, {GL_FLOAT_MAT3, 9, false, false, 3, 3},
        {GL_FLOAT_MAT4, 16, false, false, 4, 4},
        {GL_FLOAT_MAT2x3, 6, false, false, 2, 3}, {GL_FLOAT_MAT2x4, 8, false, false, 2, 4},
        {GL_FLOAT_MAT3x2, 6, false, false, 3, 2}, {GL_FLOAT_MAT3x4, 12, false, false, 3, 4},
        {GL_FLOAT_MAT4x2, 8, false, false, 4, 2}, {GL_FLOAT_MAT4x3, 12, false, false, 4, 3},
        {GL_UNSIGNED_INT, 1, true, false, 0, 0, true},      {GL_UNSIGNED_INT_VEC2, 2, true, false, 0, 0, true},
        {GL_UNSIGNED_INT_VEC3, 3, true, false, 0, 0, true}, {GL_UNSIGNED_INT_VEC4, 4, true, false, 0, 0, true},
    };
    // The row by the type's range (every setter call looks one up).
    uint32_t row;
    // GL_INT, GL_UNSIGNED_INT and GL_FLOAT are consecutive enums, so these three are picked
    // singly. In the next range the +2 steps over GL_INT's row: GL_INT_VEC2 is 3 past
    // GL_FLOAT_VEC2, and 3 + 2 = 5 is its row, while GL_FLOAT_VEC3 is 1 past it and 1 + 1 = 2.
    if (type >= GL_INT && type <= GL_FLOAT)
        row = type == GL_FLOAT ? 0 : type == GL_INT ? 4 : 21;
    else if (type >= GL_FLOAT_VEC2 && type <= GL_FLOAT_MAT4)
        row = type - GL_FLOAT_VEC2 + (type <= GL_FLOAT_VEC4 ? 1 : 2);
    else if (type >= GL_FLOAT_MAT2x3 && type <= GL_FLOAT_MAT4x3)
        row = type - GL_FLOAT_MAT2x3 + 15;
    else if (type >= GL_UNSIGNED_INT_VEC2 && type <= GL_UNSIGNED_INT_VEC4)
        row = type - GL_UNSIGNED_INT_VEC2 + 22;
    else
        return false;
    const Row &r = kRows[row];
    // A guard on the arithmetic: if the computed row belongs to another type, the type is treated
    // as unknown instead of getting a wrong shape.
    if (r.type != type)
        return false;
    *out = {r.components, r.integer, r.boolean, false, r.columns, r.rows, r.unsignedType};
    return true;
}

// The current program's uniform at a location, checked against the
// setter: false (with the error set, or none for location -1) when the
// call goes no further. A sampler location is taken only by glUniform1i
// and glUniform1iv (out->sampler set, elements checked by the caller); a
// uniform's elements from the location's on, count clamped to the array's
// end (out->count).
struct GlslTarget {
    // On success exactly one of uniform and sampler is set, and it points into the program's own
    // tables, so a target is meant to be used within the call that made it. element is where
    // writing starts. shape stays zero for a sampler.
    __GlProgramObject *program;
    __GlUniform *uniform;
    __GlSamplerUniform *sampler;
    uint32_t element, count;
    GlslShape shape; // the uniform's
};
bool GlslUniformTarget(__GlContext *gc, int32_t location, int32_t count, const GlslSetter &setter,
                       GlslTarget *out)
{
    // Location -1 is what GetUniformLocation gives for a name the program doesn't use, so writing
    // to it is silently dropped. This test must come before the one for negative locations, which
    // is an error.
    if (location == -1)
        return false;
    if (location < 0) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return false;
    }
    __GlProgramObject *program = gc->glsl.currentProgram;
    if (!program || count < 0) {
        __glSetError(gl::GL_INVALID_VALUE);
        return false;
    }
    if (uint32_t(location) >= program->locationCount) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return false;
    }
    // A location names a table by source (1 for samplers), an entry by index and an array element
    // by element. out is filled with a count of 0 first, so its other fields are defined whichever
    // branch follows.
    const __GlUniformLocation &l = program->locations[location];
    *out = {program, nullptr, nullptr, l.element, 0, {}};
    if (l.source == 1) {
        // Samplers take glUniform1i and glUniform1iv only.
        if (setter.components != 1 || !setter.integer || setter.unsignedForm || setter.columns) {
            __glSetError(gl::GL_INVALID_VALUE);
            return false;
        }
        if (l.index >= program->samplerUniformCount) {
            __glSetError(gl::GL_INVALID_OPERATION);
            return false;
        }
        out->sampler = &program->samplerUniforms[l.index];
        // The count isn't clamped for samplers. GlslSetSamplerUnits checks each element against
        // the array's end as it goes, and the scalar form takes one element whatever is here.
        out->count = uint32_t(count);
        return true;
    }
    if (l.index >= program->uniformCount) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return false;
    }
    __GlUniform &u = program->uniforms[l.index];
    GlslShape &shape = out->shape;
    // Bool uniforms take every kind of value; glUniform2iv-4iv also load
    // float vectors (converted); the others their own (signed and unsigned
    // integers apart).
    const bool known = GlslShapeOf(u.type, &shape);
    // The one conversion between number kinds: a signed v form with 2-4 components onto a float
    // vector of the same width, as with glUniform3iv on a vec3. glUniform1iv on a float and
    // glUniform3i on a vec3 don't qualify and are refused below.
    const bool intsToFloats = setter.integer && !setter.unsignedForm && setter.vectorForm &&
                              setter.components > 1 && !shape.integer && !shape.columns;
    // Known type and storage, equal component count and equal matrix shape are needed in each
    // case; the bracket then settles the number kind. glUniform2f on a bvec2 passes through
    // shape.boolean, while glUniform1ui on an int fails because unsignedType and unsignedForm
    // differ.
    const bool fits = known && u.values && shape.components == setter.components &&
                      shape.columns == setter.columns &&
                      (shape.boolean || intsToFloats ||
                       (shape.integer == setter.integer && shape.unsignedType == setter.unsignedForm));
    // Bindable uniforms take their values from a buffer object, so the setters refuse them. A
    // count above 1 is refused for a uniform that is no array, while for arrays running past the
    // end is no error and is cut below.
    if (!fits || u.bindable || l.element >= u.elementCount || (count > 1 && u.elementCount <= 1)) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return false;
    }
    out->uniform = &u;
    // Example: an array of 8 elements, a location at element 6 and a count of 5 give min(5, 2) =
    // 2, so elements 6 and 7 are written and the rest of the caller's values ignored. l.element <
    // u.elementCount was checked above, so the subtraction can't wrap.
    out->count = std::min<uint32_t>(uint32_t(count), u.elementCount - l.element);
    return true;
}

// Stores a uniform's converted values (word(e, k): component k of element
// e), compared first: the same values end no batch and mark nothing. A
// uniform no stage uses stores nothing but marks the program's data.
template <typename Word>
void GlslStore(__GlContext *gc, const GlslTarget &t, uint32_t n, Word word, const void *plain = nullptr)
{
    __GlUniform &u = *t.uniform;
    // A uniform without a placement, or with none of the three stage flags set, counts as unused;
    // its values aren't compared or written. GlslGetUniform applies the same rule and writes
    // nothing for one.
    const __GlUniformPlacement *place = u.placement;
    const bool used = place && (place->stageUsed[0] || place->stageUsed[1] || place->stageUsed[2]);
    // A count of 0 ends here, before the flush, so it neither breaks the batch nor marks anything.
    if (t.count == 0)
        return;
    // The short path for callers whose source needs no conversion. It holds only when a stored
    // element is exactly n words long, because source and storage then have the same layout and
    // the whole run can be compared and copied at once.
    if (plain && n == u.componentsPerElement) {
        // Words stored as given: one run of the elements written.
        uint32_t *at = u.values + uint64_t(t.element) * n;
        const size_t bytes = size_t(t.count) * n * 4;
        // The comparison is by bytes: writing -0.0 over 0.0 counts as a change, and a NaN with the
        // same bits doesn't.
        if (used && std::memcmp(at, plain, bytes) == 0)
            return;
        __glFlushVertexWork(gc);
        if (used)
            std::memcpy(at, plain, bytes);
        gc->dirty.word[kGlDirtyPrograms] |= kGlProgProgramData;
        gc->dirty.word[kGlDirtySummary] |= 0x100u;
        return;
    }
    if (used) {
        bool same = true;
        // word is called once for the comparison and again for the store, so it must give the same
        // answer both times and have no side effects. Elements are componentsPerElement words
        // apart in storage, of which the first n are looked at.
        for (uint32_t e = 0; e < t.count && same; e++) {
            const uint32_t *at = u.values + uint64_t(t.element + e) * u.componentsPerElement;
            for (uint32_t k = 0; k < n && same; k++)
                same = at[k] == word(e, k);
        }
        if (same)
            return;
    }
    __glFlushVertexWork(gc); // vertices already taken draw with the old values
    if (used)
        for (uint32_t e = 0; e < t.count; e++) {
            uint32_t *at = u.values + uint64_t(t.element + e) * u.componentsPerElement;
            for (uint32_t k = 0; k < n; k++)
                at[k] = word(e, k);
        }
    // Both marks are needed for the new values to be picked up, and the same pair is set on the
    // short path above. They are set after the store and only when something changed or the
    // uniform is unused.
    gc->dirty.word[kGlDirtyPrograms] |= kGlProgProgramData;
    gc->dirty.word[kGlDirtySummary] |= 0x100u;
}

// Common body of the float and matrix setters. The target check runs before the test for a null v,
// so a bad location still gets its error when v is null. A float setter can't reach a sampler, as
// GlslUniformTarget refuses it there, so t.uniform is set from here on.
void GlslSetFloats(int32_t location, int32_t count, const float *v, const GlslSetter &setter, bool transpose)
{
    __GlContext *gc = GlslEnter();
    if (!gc)
        return;
    GlslTarget t;
    if (!GlslUniformTarget(gc, location, count, setter, &t) || !v)
        return;
    const GlslShape &shape = t.shape;
    const uint32_t n = setter.components;
    // The caller's words can be stored untouched unless they must become bool values or be
    // transposed. Otherwise null is passed for the plain source and GlslStore asks the lambda for
    // each word.
    const bool plain = !shape.boolean && !(transpose && setter.columns);
    GlslStore(
        gc, t, n,
        [&](uint32_t e, uint32_t k) {
        // Column-major storage; a transposed source is read by rows.
        uint32_t at = k;
        // k / rows is the column and k % rows the row of the stored word, and the source holds
        // rows of columns values. For mat2x3 (2 columns, 3 rows), k = 4 is column 1, row 1, read
        // from 1 * 2 + 1 = 3. Words 0-5 are read from 0, 2, 4, 1, 3, 5.
        if (transpose && setter.columns)
            at = (k % setter.rows) * setter.columns + k / setter.rows;
        const float value = v[uint64_t(e) * n + at];
        // A bool: the scalar forms compare with 0.0 (NaN is true) and
        // store all bits set; the v forms test the word and store 1.
        const uint32_t w = std::bit_cast<uint32_t>(value);
        if (!shape.boolean)
            return w;
        // The two forms part at -0.0: its word is 0x80000000, so a v form stores 1, while the
        // scalar form finds it equal to 0.0 and stores 0.
        if (setter.vectorForm)
            return w != 0 ? 1u : 0u;
        return value != 0.0f ? 0xFFFFFFFFu : 0u;
        },
        plain ? v : nullptr);
}

// The sampler path: each element's unit; every stage's sampler-map entry
// that changes marks its slot and counts a change.
void GlslSetSamplerUnits(__GlContext *gc, const GlslTarget &t, const int32_t *v, bool vectorForm)
{
    __GlSamplerUniform &s = *t.sampler;
    __GlProgramObject &program = *t.program;
    const uint32_t count = vectorForm ? t.count : 1;
    for (uint32_t i = 0; i < count; i++) {
        // The unit must index one of the kGlslSamplerEntries entries. The negative test comes
        // first, and the value is turned into an unsigned unit only after both tests have passed.
        if (v[i] < 0 || v[i] >= int32_t(kGlslSamplerEntries)) {
            __glSetError(gl::GL_INVALID_VALUE);
            return;
        }
        const uint32_t e = t.element + i;
        if (e >= s.elementCount) {
            __glSetError(gl::GL_INVALID_OPERATION);
            return;
        }
        const uint32_t unit = uint32_t(v[i]);
        s.unitValues[e] = unit;
        const __GlSamplerElement &el = s.elements[e];
        const struct {
            uint8_t used;
            // base gives each stage 16 entries in the one map: fragment 0-15, vertex 16-31,
            // geometry 32-47. The same number is the bit in samplerDirtyMask. A vertex slot 3 set
            // to unit 5 writes samplerUnits[19] and sets bit 19.
            uint32_t slot, base;
        } entries[] = {{el.fragmentUsed, el.fragmentSlot, 0}, {el.vertexUsed, el.vertexSlot, 16},
                       {el.geometryUsed, el.geometrySlot, 32}};
        for (const auto &x : entries) {
            // Skips a stage that doesn't use the element, a slot outside the stage's 16 entries,
            // which would spill into the next stage's range, and an entry that holds the unit
            // already. Setting the same unit again therefore ends no batch.
            if (!x.used || x.slot >= 16 || program.samplerUnits[x.base + x.slot] == unit)
                continue;
            // The flush stands before the map is changed, so that vertices already taken still
            // sample from the old unit.
            __glFlushVertexWork(gc);
            program.samplerUnits[x.base + x.slot] = unit;
            gc->glsl.samplerDirtyMask |= uint64_t(1) << (x.base + x.slot);
            gc->dirty.word[kGlDirtyPrograms] |= kGlProgSamplerTables;
            gc->dirty.word[kGlDirtySummary] |= 0x100u;
            // Both counters move together, so a context that was in step with the program stays so
            // and UseProgram doesn't mark all its sampler entries for a change it made itself. A
            // context that didn't make the change finds its count differing there.
            program.uniformChangeCount++;
            gc->glsl.uniformChangeCount++;
        }
    }
}

// Common body of the signed integer setters, and the only one that reaches the sampler path. No
// plain source is passed to GlslStore, so each word goes through the lambda, which picks one of
// three results by the uniform's type.
void GlslSetInts(int32_t location, int32_t count, const int32_t *v, uint32_t n, bool vectorForm)
{
    __GlContext *gc = GlslEnter();
    if (!gc)
        return;
    GlslTarget t;
    if (!GlslUniformTarget(gc, location, count, GlslSetter{n, true, 0, 0, false, vectorForm}, &t) || !v)
        return;
    if (t.sampler) {
        GlslSetSamplerUnits(gc, t, v, vectorForm);
        return;
    }
    const GlslShape &shape = t.shape;
    GlslStore(gc, t, n, [&](uint32_t e, uint32_t k) {
        const int32_t value = v[uint64_t(e) * n + k];
        // The bool test comes before the integer test because a bool shape has integer set too. A
        // nonzero value becomes 1 from a v form and all bits set from a scalar form; either reads
        // as true in GlslGetUniform, which tests for nonzero.
        if (shape.boolean)
            return value == 0 ? 0u : vectorForm ? 1u : 0xFFFFFFFFu;
        // Reached by glUniform2iv-4iv on a float vector. The number is converted and then kept as
        // float bits, so 1 is stored as 0x3F800000 and not as the word 1.
        if (!shape.integer)
            return std::bit_cast<uint32_t>(float(value));
        return uint32_t(value);
    });
}

// The unsigned forms: the words as they are; a bool true from a scalar
// form all bits set, from a v form 1.
void GlslSetUints(int32_t location, int32_t count, const uint32_t *v, uint32_t n, bool vectorForm)
{
    __GlContext *gc = GlslEnter();
    if (!gc)
        return;
    GlslTarget t;
    // The setter says integer and unsigned, so GlslUniformTarget refuses samplers and float
    // uniforms; what is left is unsigned types and bools. That is why no sampler path is needed
    // here.
    if (!GlslUniformTarget(gc, location, count, GlslSetter{n, true, 0, 0, true, vectorForm}, &t) || !v)
        return;
    const GlslShape &shape = t.shape;
    const uint32_t truth = vectorForm ? 1u : 0xFFFFFFFFu;
    GlslStore(gc, t, n, [&](uint32_t e, uint32_t k) {
        const uint32_t value = v[uint64_t(e) * n + k];
        return shape.boolean ? (value != 0 ? truth : 0u) : value;
    });
}

// The scalar forms, here and for floats and ints below, put their arguments into a local array and
// pass it as one element with vectorForm false. That flag decides how a bool uniform's true is
// stored.
void WINAPI Uniform1ui(int32_t l, uint32_t x)
{
    const uint32_t v[1] = {x};
    GlslSetUints(l, 1, v, 1, false);
}
void WINAPI Uniform2ui(int32_t l, uint32_t x, uint32_t y)
{
    const uint32_t v[2] = {x, y};
    GlslSetUints(l, 1, v, 2, false);
}
void WINAPI Uniform3ui(int32_t l, uint32_t x, uint32_t y, uint32_t z)
{
    const uint32_t v[3] = {x, y, z};
    GlslSetUints(l, 1, v, 3, false);
}
void WINAPI Uniform4ui(int32_t l, uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
    const uint32_t v[4] = {x, y, z, w};
    GlslSetUints(l, 1, v, 4, false);
}
// The v forms pass the caller's array and count straight on with vectorForm true. A null array, a
// negative count and a location of -1 are dealt with by the common body and GlslUniformTarget.
void WINAPI Uniform1uiv(int32_t l, int32_t n, const uint32_t *v) { GlslSetUints(l, n, v, 1, true); }
void WINAPI Uniform2uiv(int32_t l, int32_t n, const uint32_t *v) { GlslSetUints(l, n, v, 2, true); }
void WINAPI Uniform3uiv(int32_t l, int32_t n, const uint32_t *v) { GlslSetUints(l, n, v, 3, true); }
void WINAPI Uniform4uiv(int32_t l, int32_t n, const uint32_t *v) { GlslSetUints(l, n, v, 4, true); }

// The braces build a GlslSetter of components, integer, columns and rows; unsignedForm and
// vectorForm keep their default of false. The component count must agree with the size of the
// local array, as that many words are read from it.
void WINAPI Uniform1f(int32_t l, float x)
{
    const float v[1] = {x};
    GlslSetFloats(l, 1, v, {1, false, 0, 0}, false);
}
void WINAPI Uniform2f(int32_t l, float x, float y)
{
    const float v[2] = {x, y};
    GlslSetFloats(l, 1, v, {2, false, 0, 0}, false);
}
void WINAPI Uniform3f(int32_t l, float x, float y, float z)
{
    const float v[3] = {x, y, z};
    GlslSetFloats(l, 1, v, {3, false, 0, 0}, false);
}
void WINAPI Uniform4f(int32_t l, float x, float y, float z, float w)
{
    const float v[4] = {x, y, z, w};
    GlslSetFloats(l, 1, v, {4, false, 0, 0}, false);
}
// The last two values of the initialiser are unsignedForm and vectorForm, so the float v forms
// differ from the scalar ones in vectorForm alone, which matters for bool uniforms.
void WINAPI Uniform1fv(int32_t l, int32_t n, const float *v)
{
    GlslSetFloats(l, n, v, {1, false, 0, 0, false, true}, false);
}
void WINAPI Uniform2fv(int32_t l, int32_t n, const float *v)
{
    GlslSetFloats(l, n, v, {2, false, 0, 0, false, true}, false);
}
void WINAPI Uniform3fv(int32_t l, int32_t n, const float *v)
{
    GlslSetFloats(l, n, v, {3, false, 0, 0, false, true}, false);
}
void WINAPI Uniform4fv(int32_t l, int32_t n, const float *v)
{
    GlslSetFloats(l, n, v, {4, false, 0, 0, false, true}, false);
}
// Besides int and bool uniforms this is the usual way to give a sampler its texture unit;
// GlslSetInts finds out from the location which of the two it is.
void WINAPI Uniform1i(int32_t l, int32_t x)
{
    const int32_t v[1] = {x};
    GlslSetInts(l, 1, v, 1, false);
}
void WINAPI Uniform2i(int32_t l, int32_t x, int32_t y)
{
    const int32_t v[2] = {x, y};
    GlslSetInts(l, 1, v, 2, false);
}
void WINAPI Uniform3i(int32_t l, int32_t x, int32_t y, int32_t z)
{
    const int32_t v[3] = {x, y, z};
    GlslSetInts(l, 1, v, 3, false);
}
void WINAPI Uniform4i(int32_t l, int32_t x, int32_t y, int32_t z, int32_t w)
{
    const int32_t v[4] = {x, y, z, w};
    GlslSetInts(l, 1, v, 4, false);
}
void WINAPI Uniform1iv(int32_t l, int32_t n, const int32_t *v) { GlslSetInts(l, n, v, 1, true); }
void WINAPI Uniform2iv(int32_t l, int32_t n, const int32_t *v) { GlslSetInts(l, n, v, 2, true); }
void WINAPI Uniform3iv(int32_t l, int32_t n, const int32_t *v) { GlslSetInts(l, n, v, 3, true); }
void WINAPI Uniform4iv(int32_t l, int32_t n, const int32_t *v) { GlslSetInts(l, n, v, 4, true); }
// The matrix forms leave vectorForm false, which has no effect since a bool uniform has no columns
// and so never fits them. Any nonzero transpose counts as true.
void WINAPI UniformMatrix2fv(int32_t l, int32_t n, uint8_t transpose, const float *v)
{
    GlslSetFloats(l, n, v, {4, false, 2, 2}, transpose != 0);
}
void WINAPI UniformMatrix3fv(int32_t l, int32_t n, uint8_t transpose, const float *v)
{
    GlslSetFloats(l, n, v, {9, false, 3, 3}, transpose != 0);
}
void WINAPI UniformMatrix4fv(int32_t l, int32_t n, uint8_t transpose, const float *v)
{
    GlslSetFloats(l, n, v, {16, false, 4, 4}, transpose != 0);
}
// The non-square forms: matCxR, C columns of R rows.
void WINAPI UniformMatrix2x3fv(int32_t l, int32_t n, uint8_t transpose, const float *v)
{
    // 6 components, 2 columns, 3 rows. UniformMatrix3x2fv below has the same 6 with the sides
    // swapped; exchanging them would make the shape check refuse the right uniforms.
    GlslSetFloats(l, n, v, {6, false, 2, 3}, transpose != 0);
}
void WINAPI UniformMatrix3x2fv(int32_t l, int32_t n, uint8_t transpose, const float *v)
{
    GlslSetFloats(l, n, v, {6, false, 3, 2}, transpose != 0);
}
void WINAPI UniformMatrix2x4fv(int32_t l, int32_t n, uint8_t transpose, const float *v)
{
    GlslSetFloats(l, n, v, {8, false, 2, 4}, transpose != 0);
}
void WINAPI UniformMatrix4x2fv(int32_t l, int32_t n, uint8_t transpose, const float *v)
{
    GlslSetFloats(l, n, v, {8, false, 4, 2}, transpose != 0);
}
void WINAPI UniformMatrix3x4fv(int32_t l, int32_t n, uint8_t transpose, const float *v)
{
    GlslSetFloats(l, n, v, {12, false, 3, 4}, transpose != 0);
}
void WINAPI UniformMatrix4x3fv(int32_t l, int32_t n, uint8_t transpose, const float *v)
{
    GlslSetFloats(l, n, v, {12, false, 4, 3}, transpose != 0);
}

// ---- Uniform queries ------------------------------------------------------------------

// One element of a linked program's uniform at a location, read from the
// words the setters stored: matrices column by column, a bool as 1 (or
// 1.0 for the float form), other words as they are; a sampler answers its
// unit. Nothing is written after an error or when no stage uses it.
enum class GlslQueryForm { Float, Int, Uint };
// Reads from the named program, which needn't be the current one. The caller's buffer must have
// room for one element of the uniform, as its size isn't known here. params is written as 32-bit
// words whatever the form, with float results placed as their bits.
void GlslGetUniform(uint32_t programName, int32_t location, void *params, GlslQueryForm form)
{
    __GlContext *gc = GlslEnterChecked(programName != 0 && params != nullptr);
    if (!gc || location == -1)
        return;
    if (location < 0) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    __GlProgramObject *program = GlslFindProgram(gc, programName);
    if (!program)
        return;
    // The link must be checked before the locations table is indexed, and the location is known
    // not to be negative here, so the cast keeps its value.
    if (!program->linkStatus || uint32_t(location) >= program->locationCount) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    const __GlUniformLocation &l = program->locations[location];
    auto *out = static_cast<uint32_t *>(params);
    if (l.source == 1) {
        // Index and element are both checked, in this order, before unitValues is read. The float
        // form converts the unit to a number, so unit 3 is answered as 3.0.
        if (l.index >= program->samplerUniformCount ||
            l.element >= program->samplerUniforms[l.index].elementCount) {
            __glSetError(gl::GL_INVALID_OPERATION);
            return;
        }
        const uint32_t unit = program->samplerUniforms[l.index].unitValues[l.element];
        out[0] = form == GlslQueryForm::Float ? std::bit_cast<uint32_t>(float(unit)) : unit;
        return;
    }
    if (l.index >= program->uniformCount || l.element >= program->uniforms[l.index].elementCount) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    const __GlUniform &u = program->uniforms[l.index];
    if (u.bindable || !u.values) {
        // Bindable uniforms live in an application buffer none is bound to.
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    if (!u.placement || !(u.placement->stageUsed[0] || u.placement->stageUsed[1] || u.placement->stageUsed[2]))
        return;
    // A type without a known shape leaves this zeroed, so boolean is false and the words are
    // copied as they are.
    GlslShape shape = {};
    GlslShapeOf(u.type, &shape);
    const uint32_t n = u.componentsPerElement;
    const uint32_t *from = u.values + uint64_t(l.element) * n;
    for (uint32_t k = 0; k < n; k++) {
        // Storage holds true either as 1 or as all bits set, depending on the setter that wrote
        // it. The query makes both the same: 1 for the integer forms and the bits of 1.0 for the
        // float form.
        if (shape.boolean)
            out[k] = from[k] == 0 ? 0u : form == GlslQueryForm::Float ? std::bit_cast<uint32_t>(1.0f) : 1u;
        else
            out[k] = from[k];
    }
}

void WINAPI GetUniformfv(uint32_t program, int32_t location, float *params)
{
    GlslGetUniform(program, location, params, GlslQueryForm::Float);
}
void WINAPI GetUniformiv(uint32_t program, int32_t location, int32_t *params)
{
    GlslGetUniform(program, location, params, GlslQueryForm::Int);
}
void WINAPI GetUniformuiv(uint32_t program, int32_t location, uint32_t *params)
{
    GlslGetUniform(program, location, params, GlslQueryForm::Uint);
}

// ---- Vertex-attribute queries -----------------------------------------------------------

// The forms of the attribute queries: double, float, int, and the two
// integer forms that copy the current value's words.
enum class GlslAttribForm { Double, Float, Int, Words };

// Generic attribute index's parameter into params by the form; the
// parameters an integer answers, the current value's four words, or an
// error (nothing written).
void GlslGetVertexAttrib(uint32_t index, uint32_t pname, void *params, GlslAttribForm form)
{
    using namespace gl;
    // GlslEnter isn't used, since it also asks for the GLSL name table and this query needs only
    // vertex array state. A context without shader names can therefore still answer it.
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (index >= 16 || !params) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    if (!gc->arrays.current)
        return; // a context without its array state answers nothing
    const __GlArrayState &arrays = *gc->arrays.current;
    const __GlArrayRecord &r = arrays.arrays[kGlArrayGeneric0 + index];
    // The cases that answer one integer put it here and leave the switch; the conversion to the
    // caller's type is done once at the end. The current value has four components and returns
    // from inside its case.
    uint32_t number = 0;
    switch (pname) {
    // Generic attributes start at bit 16 of the enabled mask, so attribute 3 is bit 19. The shift
    // binds before the &, leaving 0 or 1.
    case GL_VERTEX_ATTRIB_ARRAY_ENABLED: number = arrays.enabledMask >> (16 + index) & 1; break;
    case GL_VERTEX_ATTRIB_ARRAY_SIZE: number = uint32_t(r.size); break;
    case GL_VERTEX_ATTRIB_ARRAY_STRIDE: number = uint32_t(r.effectiveStride); break;
    case GL_VERTEX_ATTRIB_ARRAY_TYPE: number = r.type; break;
    case GL_VERTEX_ATTRIB_ARRAY_NORMALIZED: number = r.normalized; break;
    case GL_VERTEX_ATTRIB_ARRAY_INTEGER: number = r.integer; break;
    case GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING:
        if (form != GlslAttribForm::Int) {
            __glSetError(gl::GL_INVALID_VALUE);
            return;
        }
        number = r.bufferName;
        break;
    case GL_CURRENT_VERTEX_ATTRIB: {
        // Attribute 0 is the vertex itself: it has no current value.
        if (index == 0) {
            __glSetError(gl::GL_INVALID_OPERATION);
            return;
        }
        // Values may still wait in the vertex work or as pending changes. The flush and then the
        // commit bring them into batch.current, so the read below gives the latest value set and
        // not an older one.
        __glFlushVertexWork(gc);
        if (gc->pendingFlags)
            __glCommitCurrentAttribs(gc);
        const float *value = gc->batch.current[kGlArrayGeneric0 + index];
        for (uint32_t k = 0; k < 4; k++) {
            switch (form) {
            case GlslAttribForm::Double: static_cast<double *>(params)[k] = value[k]; break;
            case GlslAttribForm::Float: static_cast<float *>(params)[k] = value[k]; break;
            case GlslAttribForm::Int: static_cast<int32_t *>(params)[k] = int32_t(std::trunc(value[k])); break;
            // The integer query forms take the four words bit for bit. Reading them as floats and
            // converting would change integers held in those words.
            case GlslAttribForm::Words: std::memcpy(static_cast<uint32_t *>(params) + k, value + k, 4); break;
            }
        }
        return;
    }
    default: __glSetError(gl::GL_INVALID_VALUE); return;
    }
    // params is untyped, so form must match the real type of the caller's buffer: the double form
    // writes 8 bytes, the others 4. An integer answer is the same word for the int and the words
    // form.
    switch (form) {
    case GlslAttribForm::Double: *static_cast<double *>(params) = double(number); break;
    case GlslAttribForm::Float: *static_cast<float *>(params) = float(number); break;
    case GlslAttribForm::Int:
    case GlslAttribForm::Words: *static_cast<uint32_t *>(params) = number; break;
    }
}

void WINAPI GetVertexAttribdv(uint32_t index, uint32_t pname, double *params)
{
    GlslGetVertexAttrib(index, pname, params, GlslAttribForm::Double);
}
void WINAPI GetVertexAttribfv(uint32_t index, uint32_t pname, float *params)
{
    GlslGetVertexAttrib(index, pname, params, GlslAttribForm::Float);
}
void WINAPI GetVertexAttribiv(uint32_t index, uint32_t pname, int32_t *params)
{
    GlslGetVertexAttrib(index, pname, params, GlslAttribForm::Int);
}
void WINAPI GetVertexAttribIiv(uint32_t index, uint32_t pname, int32_t *params)
{
    GlslGetVertexAttrib(index, pname, params, GlslAttribForm::Words);
}
void WINAPI GetVertexAttribIuiv(uint32_t index, uint32_t pname, uint32_t *params)
{
    GlslGetVertexAttrib(index, pname, params, GlslAttribForm::Words);
}

void WINAPI GetVertexAttribPointerv(uint32_t index, uint32_t pname, void **pointer)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (index >= 16 || !pointer || pname != gl::GL_VERTEX_ATTRIB_ARRAY_POINTER) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    // Without array state the caller's pointer is left unchanged. The stored pointer is const, and
    // the cast drops that to suit the GL signature.
    if (gc->arrays.current)
        *pointer = const_cast<uint8_t *>(gc->arrays.current->arrays[kGlArrayGeneric0 + index].pointer);
}

// ---- ARB shader-object calls, fragment outputs, program parameters --------------------

uint32_t WINAPI GetHandleARB(uint32_t pname)
{
    __GlContext *gc = GlslEnter();
    if (!gc || pname != gl::GL_PROGRAM_OBJECT_ARB || !gc->glsl.currentProgram)
        return 0;
    // The ARB calls use the same names as the core ones, so the current program's name serves as
    // its handle. With no program in use the answer is 0.
    return gc->glsl.currentProgram->head.name;
}

void WINAPI GetInfoLogARB(uint32_t object, int32_t maxLength, int32_t *length, char *infoLog)
{
    __GlContext *gc = GlslEnterChecked(object != 0 && infoLog != nullptr);
    if (!gc || maxLength <= 0)
        return;
    const __GlGlslObjectHead *head = GlslLookup(gc, object);
    if (!head) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    // Shaders and programs both keep their library handle in the common head, so no kind check is
    // needed before asking for the log.
    GlslCopyText(OGL_Compiler_GetInfoLog(head->compilerHandle), maxLength, length, infoLog);
}

// An object's parameter by the ARB table: false with the error set, or
// with none when the object kind leaves params untouched.
bool GlslObjectParameter(uint32_t object, uint32_t pname, uint32_t *value)
{
    using namespace gl;
    __GlContext *gc = GlslEnterChecked(object != 0);
    if (!gc)
        return false;
    const __GlGlslObjectHead *head = GlslLookup(gc, object);
    if (!head) {
        __glSetError(gl::GL_INVALID_VALUE);
        return false;
    }
    // Both pointers view the same object and only the one that matches isShader may be read, which
    // each case below makes sure of by testing isShader first.
    const bool isShader = head->kind == kGlslKindShader;
    const auto *shader = reinterpret_cast<const __GlShaderObject *>(head);
    const auto *program = reinterpret_cast<const __GlProgramObject *>(head);
    const auto refused = [] {
        __glSetError(gl::GL_INVALID_OPERATION);
        return false;
    };
    switch (pname) {
    case GL_OBJECT_TYPE_ARB: *value = isShader ? GL_SHADER_OBJECT_ARB : GL_PROGRAM_OBJECT_ARB; return true;
    // The comma form stores the value and then yields true as the function's result. The refused
    // branch sets its error, returns false and leaves *value alone, so the callers write to params
    // only after a true.
    case GL_OBJECT_SUBTYPE_ARB: return isShader ? (*value = shader->type, true) : refused();
    case GL_OBJECT_DELETE_STATUS_ARB:
        *value = (isShader ? shader->deletePending : program->deletePending) ? 1 : 0;
        return true;
    case GL_OBJECT_COMPILE_STATUS_ARB: return isShader ? (*value = shader->compileStatus ? 1 : 0, true) : refused();
    case GL_OBJECT_LINK_STATUS_ARB: return isShader ? refused() : (*value = program->linkStatus ? 1 : 0, true);
    case GL_OBJECT_VALIDATE_STATUS_ARB:
        return isShader ? refused() : (*value = program->validateStatus == 0 ? 1 : 0, true);
    case GL_OBJECT_INFO_LOG_LENGTH_ARB: *value = OGL_Compiler_GetInfoLogLength(head->compilerHandle); return true;
    case GL_OBJECT_ATTACHED_OBJECTS_ARB: return isShader ? refused() : (*value = program->attachedCount, true);
    case GL_OBJECT_ACTIVE_UNIFORMS_ARB: return isShader ? refused() : (*value = program->activeUniformCount, true);
    case GL_OBJECT_ACTIVE_UNIFORM_MAX_LENGTH_ARB:
        return isShader ? refused() : (*value = program->activeUniformMaxLength, true);
    case GL_OBJECT_SHADER_SOURCE_LENGTH_ARB:
        return isShader ? (*value = OGL_Compiler_GetShaderSourceLength(head->compilerHandle), true) : refused();
    // A shader takes the left side's false here: no error is set and nothing is stored, which sets
    // the two attribute queries apart from the ones that call refused.
    case GL_OBJECT_ACTIVE_ATTRIBUTES_ARB: return !isShader && (*value = program->attribCount, true);
    case GL_OBJECT_ACTIVE_ATTRIBUTE_MAX_LENGTH_ARB:
        return !isShader && (*value = program->activeAttribMaxLength, true);
    default: __glSetError(gl::GL_INVALID_ENUM); return false;
    }
}

void WINAPI GetObjectParameterivARB(uint32_t object, uint32_t pname, int32_t *params)
{
    uint32_t value = 0;
    // The query runs before params is tested, so a bad object or pname still sets its error when
    // params is null.
    if (GlslObjectParameter(object, pname, &value) && params)
        *params = int32_t(value);
}

void WINAPI GetObjectParameterfvARB(uint32_t object, uint32_t pname, float *params)
{
    uint32_t value = 0;
    if (GlslObjectParameter(object, pname, &value) && params)
        *params = float(value);
}

void WINAPI DeleteObjectARB(uint32_t object)
{
    __GlContext *gc = GlslEnterChecked(object != 0);
    if (!gc)
        return;
    const __GlGlslObjectHead *head = GlslLookup(gc, object);
    if (!head) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    // Freed with its name when nothing holds it, else marked and kept.
    __glDeleteGlslObject(gc, head);
}

// The binding is for the next link: handed to the library whatever the
// last link produced. Draw buffers are 0-7.
void WINAPI BindFragDataLocation(uint32_t programName, uint32_t colorNumber, const char *name)
{
    // colorNumber is unsigned, so the one comparison covers the whole range 0-7. The name is known
    // not to be null by the time strncmp reads it, as && stops at the first false part.
    __GlContext *gc = GlslEnterChecked(programName != 0 && name != nullptr && colorNumber < 8 &&
                                       !(name && std::strncmp(name, "gl_", 3) == 0));
    if (!gc)
        return;
    __GlProgramObject *program = GlslFindProgram(gc, programName);
    if (program && !OGL_Compiler_BindFragDataLocation(program->head.compilerHandle, colorNumber, name))
        __glSetError(gl::GL_INVALID_VALUE);
}

// Reads the fragData table of the linked program, so a BindFragDataLocation made since then
// doesn't show until the program is linked again. A name that isn't an output answers -1 without
// an error.
int32_t WINAPI GetFragDataLocation(uint32_t programName, const char *name)
{
    __GlContext *gc = GlslEnterChecked(programName != 0 && name != nullptr);
    if (!gc)
        return -1;
    if (std::strncmp(name, "gl_", 3) == 0) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return -1;
    }
    const __GlProgramObject *program = GlslFindProgram(gc, programName);
    if (!program)
        return -1;
    if (!program->linkStatus) {
        __glSetError(gl::GL_INVALID_VALUE);
        return -1;
    }
    for (uint32_t i = 0; i < program->fragDataCount; i++)
        if (program->fragData[i].name && std::strcmp(program->fragData[i].name, name) == 0)
            return int32_t(program->fragData[i].drawBuffer);
    return -1;
}

// The library's code of a primitive (-1: none).
int32_t GlslPrimitiveCode(uint32_t mode)
{
    switch (mode) {
    case gl::GL_POINTS: return 0;
    case gl::GL_LINES: return 1;
    case gl::GL_LINE_STRIP: return 2;
    case gl::GL_LINES_ADJACENCY_ARB: return 3;
    case gl::GL_TRIANGLES: return 4;
    case gl::GL_TRIANGLE_STRIP: return 5;
    case gl::GL_TRIANGLES_ADJACENCY_ARB: return 6;
    default: return -1;
    }
}

void WINAPI ProgramParameteriARB(uint32_t programName, uint32_t pname, int32_t value)
{
    using namespace gl;
    __GlContext *gc = GlslEnterChecked(programName != 0);
    if (!gc)
        return;
    __GlProgramObject *program = GlslFindProgram(gc, programName);
    if (!program)
        return;
    uint32_t kind = 0;
    int32_t passed = value;
    // Worked out before pname is known; the vertex count case simply doesn't use it. kind and
    // passed start as that case needs them, 0 and the plain value, and the two primitive cases
    // replace both.
    const int32_t code = GlslPrimitiveCode(uint32_t(value));
    switch (pname) {
    case GL_GEOMETRY_VERTICES_OUT_ARB:
        if (value < 0 || uint32_t(value) > gc->limits.maxGeometryOutputVertices)
            return void(__glSetError(gl::GL_INVALID_VALUE));
        program->geometryVerticesOut = uint32_t(value);
        break;
    case GL_GEOMETRY_INPUT_TYPE_ARB:
        // Codes 2 and 5 are the strips, which are results of a geometry shader and not inputs.
        // Accepted are points, lines, triangles and the two adjacency forms: GL_TRIANGLES has code
        // 4 and passes, GL_TRIANGLE_STRIP has 5 and is refused.
        if (code < 0 || code == 2 || code == 5)
            return void(__glSetError(gl::GL_INVALID_VALUE));
        program->geometryInputType = uint32_t(value);
        kind = 1, passed = code;
        break;
    case GL_GEOMETRY_OUTPUT_TYPE_ARB:
        // The output may be points (0), a line strip (2) or a triangle strip (5). A mode without a
        // code is -1, which fails all three comparisons and is refused too.
        if (code != 0 && code != 2 && code != 5)
            return void(__glSetError(gl::GL_INVALID_VALUE));
        program->geometryOutputType = uint32_t(value);
        kind = 2, passed = code;
        break;
    default: return void(__glSetError(gl::GL_INVALID_VALUE));
    }
    // The field keeps the value when only the library refuses it.
    if (!OGL_Compiler_ProgramParameteri(program->head.compilerHandle, kind, passed))
        __glSetError(gl::GL_INVALID_VALUE);
}

// The program of a transform-feedback entry: a name of no object, or of an
// object that is no program, is GL_INVALID_VALUE.
__GlProgramObject *GlslFeedbackProgram(__GlContext *gc, uint32_t name)
{
    __GlGlslObjectHead *head = GlslLookup(gc, name);
    // This lookup gives one error for both cases, where GlslFindProgram tells an unknown name from
    // a shader's; the transform-feedback entries use this one for that reason.
    if (!head || head->kind != kGlslKindProgram) {
        __glSetError(gl::GL_INVALID_VALUE);
        return nullptr;
    }
    return reinterpret_cast<__GlProgramObject *>(head);
}

// Names captured by transform feedback; they take effect at the next link.
void WINAPI TransformFeedbackVaryings(uint32_t programName, int32_t count, const char *const *varyings,
                                      uint32_t bufferMode)
{
    __GlContext *gc = GlslEnter();
    if (!gc)
        return;
    // A count of 0 is valid and may come with a null array; it empties the list. The upper limit
    // is the number of name slots in the program, so it guards the copies below.
    if (count < 0 || uint32_t(count) > kGlslXfbVaryings || (count > 0 && !varyings))
        return void(__glSetError(gl::GL_INVALID_VALUE));
    if (bufferMode != gl::GL_INTERLEAVED_ATTRIBS && bufferMode != gl::GL_SEPARATE_ATTRIBS)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    __GlProgramObject *program = GlslFeedbackProgram(gc, programName);
    if (!program)
        return;
    // Every name must fit its slot before any is stored.
    for (int32_t i = 0; i < count; i++)
        if (!varyings[i] || strnlen(varyings[i], sizeof program->xfbVaryingNames[0]) >=
                                sizeof program->xfbVaryingNames[0])
            return void(__glSetError(gl::GL_INVALID_VALUE));
    // Clearing the whole table first removes names of an earlier, longer list. The strcpy below
    // stays within its slot because the check above found each name shorter than the slot, leaving
    // room for the NUL.
    std::memset(program->xfbVaryingNames, 0, sizeof program->xfbVaryingNames);
    for (int32_t i = 0; i < count; i++)
        std::strcpy(program->xfbVaryingNames[i], varyings[i]);
    program->xfbVaryingCount = uint32_t(count);
    program->xfbBufferMode = bufferMode;
}

// A varying the last link captures: its whole name length, size and type,
// and as much of its name as the buffer holds.
void WINAPI GetTransformFeedbackVarying(uint32_t programName, uint32_t index, int32_t bufSize, int32_t *length,
                                        int32_t *size, uint32_t *type, char *name)
{
    __GlContext *gc = GlslEnter();
    if (!gc)
        return;
    const __GlProgramObject *program = GlslFeedbackProgram(gc, programName);
    if (!program)
        return;
    // The index is checked against the varyings of the last link, not against the list given
    // since. It comes before the link test, so an index out of range is an error for an unlinked
    // program as well.
    if (index >= program->xfbLinkedVaryingCount)
        return void(__glSetError(gl::GL_INVALID_VALUE));
    if (!program->linkStatus) {
        if (length)
            *length = 0;
        if (name && bufSize > 0)
            name[0] = '\0';
        return;
    }
    // Capture happens after the last vertex-processing stage, so the names come from the geometry
    // stage's outputs when xfbFromGeometry is set and else from the vertex stage's. The table and
    // its count must be chosen by the same flag.
    const __GlslVaryingBinding *outputs = program->xfbFromGeometry ? program->geometryOutputs : program->vertexOutputs;
    const uint32_t outputCount = program->xfbFromGeometry ? program->geometryOutputCount : program->vertexOutputCount;
    // A captured varying is kept as a position in that output table. The position is checked
    // before use, and one outside the table ends the call with nothing written.
    const uint32_t o = program->xfbOutputIndex[index];
    if (!outputs || o >= outputCount)
        return;
    const __GlslVaryingBinding &v = outputs[o];
    const char *text = v.name ? v.name : "";
    const size_t have = strnlen(text, 128);
    // The length here is that of the whole name, up to 128, and not of the part copied. For
    // "position" and a bufSize of 5, length is 8 and name receives "posi" with a NUL. GlslCopyText
    // would report 4, so it can't be used in its place.
    if (length)
        *length = int32_t(have);
    // An elementCount of 0 is reported as a size of 1, so a varying that is no array reads as one
    // element.
    if (size)
        *size = int32_t(v.elementCount ? v.elementCount : 1);
    if (type) {
        const __GlslTypeRow *row = __glGlslTypeRow(v.typeCode);
        *type = row ? row->glType : 0;
    }
    if (name && bufSize > 0) {
        const size_t n = have < size_t(bufSize - 1) ? have : size_t(bufSize - 1);
        std::memcpy(name, text, n);
        name[n] = '\0';
    }
}

} // namespace

// Gives the dispatch code the list that ties each GL entry name to its function here. The rows are
// static, so they are set up once and the table can refer to them after the return. A new entry
// point needs a row to be found. LinkProgram is the one row whose function is defined elsewhere,
// and GetAttribLocation is listed in the form that returns its result.
const __GlEntryTable &__glGlslEntries()
{
    static const __GlEntryRow rows[] = {
        GL_ENTRY(CreateShader, CreateShader),
        GL_ENTRY(CreateProgram, CreateProgram),
        GL_ENTRY(ShaderSource, ShaderSource),
        GL_ENTRY(CompileShader, CompileShader),
        GL_ENTRY(DeleteShader, DeleteShader),
        GL_ENTRY(DeleteProgram, DeleteProgram),
        GL_ENTRY(AttachShader, AttachShader),
        GL_ENTRY(DetachShader, DetachShader),
        GL_ENTRY(IsShader, IsShader),
        GL_ENTRY(IsProgram, IsProgram),
        GL_ENTRY(GetShaderiv, GetShaderiv),
        GL_ENTRY(GetShaderSource, GetShaderSource),
        GL_ENTRY(GetShaderInfoLog, GetShaderInfoLog),
        GL_ENTRY(GetProgramInfoLog, GetProgramInfoLog),
        GL_ENTRY(GetProgramiv, GetProgramiv),
        GL_ENTRY(GetAttachedShaders, GetAttachedShaders),
        GL_ENTRY(BindAttribLocation, BindAttribLocation),
        GL_ENTRY(GetAttribLocation, GetAttribLocation),
        GL_ENTRY(GetActiveAttrib, GetActiveAttrib),
        GL_ENTRY(GetActiveUniform, GetActiveUniform),
        GL_ENTRY(GetUniformLocation, GetUniformLocation),
        GL_ENTRY(LinkProgram, __glLinkProgram),
        GL_ENTRY(UseProgram, UseProgram),
        GL_ENTRY(ValidateProgram, ValidateProgram),
        GL_ENTRY(Uniform1f, Uniform1f),
        GL_ENTRY(Uniform2f, Uniform2f),
        GL_ENTRY(Uniform3f, Uniform3f),
        GL_ENTRY(Uniform4f, Uniform4f),
        GL_ENTRY(Uniform1fv, Uniform1fv),
        GL_ENTRY(Uniform2fv, Uniform2fv),
        GL_ENTRY(Uniform3fv, Uniform3fv),
        GL_ENTRY(Uniform4fv, Uniform4fv),
        GL_ENTRY(Uniform1i, Uniform1i),
        GL_ENTRY(Uniform2i, Uniform2i),
        GL_ENTRY(Uniform3i, Uniform3i),
        GL_ENTRY(Uniform4i, Uniform4i),
        GL_ENTRY(Uniform1iv, Uniform1iv),
        GL_ENTRY(Uniform2iv, Uniform2iv),
        GL_ENTRY(Uniform3iv, Uniform3iv),
        GL_ENTRY(Uniform4iv, Uniform4iv),
        GL_ENTRY(UniformMatrix2fv, UniformMatrix2fv),
        GL_ENTRY(UniformMatrix3fv, UniformMatrix3fv),
        GL_ENTRY(UniformMatrix4fv, UniformMatrix4fv),
        GL_ENTRY(UniformMatrix2x3fv, UniformMatrix2x3fv),
        GL_ENTRY(UniformMatrix3x2fv, UniformMatrix3x2fv),
        GL_ENTRY(UniformMatrix2x4fv, UniformMatrix2x4fv),
        GL_ENTRY(UniformMatrix4x2fv, UniformMatrix4x2fv),
        GL_ENTRY(UniformMatrix3x4fv, UniformMatrix3x4fv),
        GL_ENTRY(UniformMatrix4x3fv, UniformMatrix4x3fv),
        GL_ENTRY(GetUniformfv, GetUniformfv),
        GL_ENTRY(GetUniformiv, GetUniformiv),
        GL_ENTRY(GetUniformuiv, GetUniformuiv),
        GL_ENTRY(GetVertexAttribdv, GetVertexAttribdv),
        GL_ENTRY(GetVertexAttribfv, GetVertexAttribfv),
        GL_ENTRY(GetVertexAttribiv, GetVertexAttribiv),
        GL_ENTRY(GetVertexAttribIiv, GetVertexAttribIiv),
        GL_ENTRY(GetVertexAttribIuiv, GetVertexAttribIuiv),
        GL_ENTRY(GetVertexAttribPointerv, GetVertexAttribPointerv),
        GL_ENTRY(GetHandleARB, GetHandleARB),
        GL_ENTRY(GetInfoLogARB, GetInfoLogARB),
        GL_ENTRY(GetObjectParameterivARB, GetObjectParameterivARB),
        GL_ENTRY(GetObjectParameterfvARB, GetObjectParameterfvARB),
        GL_ENTRY(DeleteObjectARB, DeleteObjectARB),
        GL_ENTRY(BindFragDataLocation, BindFragDataLocation),
        GL_ENTRY(GetFragDataLocation, GetFragDataLocation),
        GL_ENTRY(ProgramParameteriARB, ProgramParameteriARB),
        GL_ENTRY(Uniform1ui, Uniform1ui),
        GL_ENTRY(Uniform2ui, Uniform2ui),
        GL_ENTRY(Uniform3ui, Uniform3ui),
        GL_ENTRY(Uniform4ui, Uniform4ui),
        GL_ENTRY(Uniform1uiv, Uniform1uiv),
        GL_ENTRY(Uniform2uiv, Uniform2uiv),
        GL_ENTRY(Uniform3uiv, Uniform3uiv),
        GL_ENTRY(Uniform4uiv, Uniform4uiv),
        GL_ENTRY(TransformFeedbackVaryings, TransformFeedbackVaryings),
        GL_ENTRY(GetTransformFeedbackVarying, GetTransformFeedbackVarying),
    };
    return __glEntryTableOf("glsl", rows);
}
