// GLSL shader and program objects: creation with a library handle,
// attachment, reference counting and deferred deletion, and the context's
// start and end of the GLSL state.
#include "shaders/glsl/compiler.h"
#include "shaders/glsl/objects.h"

#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "context/names.h"
#include "shaders/glsl/hw_programs.h"
#include "shaders/glsl/tables.h"

namespace
{

// Creates and destroys shader and program records, and holds off a deletion while something still
// refers to the object. Deletion goes through the name table, whose callback reaches the free
// function of the object's kind; with references left, that function marks the record
// deletePending and returns false. A shader's last detach, or the shutdown's release of the
// current program, then deletes the marked object through the table again. The context starts the
// library after it has its name table and finalizes it after releasing that table, since
// destroying objects still calls the library.
template <typename T> T *GlslAllocArray(__GlContext *gc, uint32_t count)
{
    return static_cast<T *>(gc->os.allocateArray(gc, count, sizeof(T)));
}

uint32_t GlslStageOfType(uint32_t type)
{
    // A type that is neither vertex nor geometry maps to the fragment stage, so a bad enum is not
    // noticed here.
    return type == gl::GL_VERTEX_SHADER ? kGlslStageVertex
           : type == gl::GL_GEOMETRY_SHADER_EXT ? kGlslStageGeometry
                                            : kGlslStageFragment;
}

// While the last use of the name table destroys every object, names are no
// longer reserved: objects then go without touching each other (the table
// visits each of them once).
bool GlslTableGoing(__GlContext *gc, const __GlGlslObjectHead &head)
{
    return !gc->shaderNames || !__glNamesIsUsed(gc->shaderNames, head.name);
}

} // namespace

bool __glNewShaderObject(__GlShaderObject *shader, uint32_t type, uint32_t name)
{
    // The record must arrive zeroed: deletePending, compileStatus and attachCount are not set
    // here.
    shader->head.useCount = 0;
    shader->head.kind = kGlslKindShader;
    shader->head.name = name;
    shader->type = type;
    shader->head.compilerHandle = OGL_Compiler_CreateShader(GlslStageOfType(type));
    // A zero handle means failure; no GL error is set and the record stays with the caller.
    return shader->head.compilerHandle != 0;
}

bool __glNewProgramObject(__GlProgramObject *program, uint32_t name, __GlContext *gc)
{
    program->head.kind = kGlslKindProgram;
    program->head.name = name;
    program->geometryInputType = gl::GL_TRIANGLES;
    program->geometryOutputType = gl::GL_TRIANGLE_STRIP;
    // The entry count itself, 48, marks a sampler entry that no sampler uses.
    for (uint32_t &unit : program->samplerUnits)
        unit = kGlslSamplerEntries;
    for (int32_t &slot : program->attribSlotMap)
        slot = -1;
    for (int32_t &reg : program->fragDataRegisters)
        reg = -1;
    program->xfbBufferMode = gl::GL_INTERLEAVED_ATTRIBS;
    program->attachedCapacity = kGlslAttachGrowth;
    // Null marks a free slot, so the attach code counts on allocateArray returning zeroed memory.
    program->attachedShaders = GlslAllocArray<__GlShaderObject *>(gc, kGlslAttachGrowth);
    if (!program->attachedShaders) {
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return false;
    }
    program->head.compilerHandle = OGL_Compiler_CreateProgram();
    if (!program->head.compilerHandle) {
        // The array goes back here, which leaves a failed creation with nothing but the record to
        // free.
        gc->os.free(gc, program->attachedShaders);
        program->attachedShaders = nullptr;
        return false;
    }
    return true;
}

void __glAttachShaderObject(__GlContext *gc, __GlProgramObject *program, __GlShaderObject *shader)
{
    // The capacity stands for "no free slot found". The scan runs on past the first free slot,
    // because a detach leaves holes and the same shader may sit further along.
    uint32_t empty = program->attachedCapacity;
    for (uint32_t i = 0; i < program->attachedCapacity; i++) {
        if (program->attachedShaders[i] == shader) {
            __glSetError(gl::GL_INVALID_OPERATION);
            return;
        }
        if (!program->attachedShaders[i] && empty == program->attachedCapacity)
            empty = i;
    }
    if (empty == program->attachedCapacity) {
        const uint32_t capacity = program->attachedCapacity + kGlslAttachGrowth;
        __GlShaderObject **grown = GlslAllocArray<__GlShaderObject *>(gc, capacity);
        if (!grown) {
            __glSetError(gl::GL_OUT_OF_MEMORY);
            return;
        }
        std::memcpy(grown, program->attachedShaders, program->attachedCapacity * sizeof *grown);
        gc->os.free(gc, program->attachedShaders);
        program->attachedShaders = grown;
        program->attachedCapacity = capacity;
        // The array was full, so attachedCount equals the old capacity and names the first new
        // slot: 32 of 32 used grows to 64 and takes slot 32.
        empty = program->attachedCount;
    }
    program->attachedShaders[empty] = shader;
    program->attachedCount++;
    if (!OGL_Compiler_ProgramAttachShader(program->head.compilerHandle, shader->head.compilerHandle)) {
        // A refused attach leaves nothing behind: a slot kept without the
        // shader's count would underflow that count at the detach.
        program->attachedShaders[empty] = nullptr;
        program->attachedCount--;
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return;
    }
    // Counted after the library has accepted the attach, so attachCount matches the slots that
    // hold this shader.
    shader->attachCount++;
}

void __glDetachShaderObject(__GlProgramObject *program, __GlShaderObject *shader, __GlContext *gc)
{
    uint32_t slot = 0;
    while (slot < program->attachedCapacity && program->attachedShaders[slot] != shader)
        slot++;
    if (slot == program->attachedCapacity) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    // The slot becomes a hole for a later attach to fill; the other shaders keep their places.
    program->attachedShaders[slot] = nullptr;
    program->attachedCount--;
    OGL_Compiler_ProgramDetachShader(program->head.compilerHandle, shader->head.compilerHandle);
    shader->attachCount--;
    // A shader deleted while attached has waited for this moment. The call may free it, so the
    // shader must not be used afterwards.
    if (shader->deletePending && shader->attachCount == 0)
        __glDeleteGlslObject(gc, &shader->head);
}

bool __glFreeShaderObject(__GlContext *gc, __GlShaderObject *shader)
{
    // A false return leaves the object alive under its name until the last detach deletes it
    // again.
    if (shader->attachCount != 0 && !GlslTableGoing(gc, shader->head)) {
        shader->deletePending = 1;
        return false;
    }
    if (shader->head.compilerHandle)
        OGL_Compiler_DeleteShader(shader->head.compilerHandle);
    gc->os.free(gc, shader);
    return true;
}

bool __glFreeProgramObject(__GlContext *gc, __GlProgramObject *program)
{
    __GlGlslContext &glsl = gc->glsl;
    // Both remembered identities are dropped before the useCount test, so they go even when the
    // deletion itself is put off.
    if (program->head.name == glsl.lastProgramName[0])
        glsl.lastProgramName[0] = glsl.lastProgramName[1] = 0xFFFFFFFFu;
    // Validation's copy of the program's identity goes too: a new program
    // given this name (and link count) must not pass for it.
    if (program->head.name == gc->applied.programIdentity[0])
        gc->applied.programIdentity[0] = gc->applied.programIdentity[1] = 0xFFFFFFFFu;
    const bool going = GlslTableGoing(gc, program->head);
    if (program->head.useCount != 0 && !going) {
        program->deletePending = 1;
        return false;
    }
    __glHwFreeGlslProgram(gc, &program->glslExecutables);
    if (!going) {
        // Detaching lets shaders that wait for deletion go with their last program. It must come
        // before the program's library handle is deleted, because each detach passes that handle.
        // While the table is going it is skipped, as the shaders may already have been freed.
        for (uint32_t i = 0; i < program->attachedCapacity; i++)
            if (__GlShaderObject *shader = program->attachedShaders[i])
                __glDetachShaderObject(program, shader, gc);
    }
    if (program->head.compilerHandle)
        OGL_Compiler_DeleteProgram(program->head.compilerHandle);
    gc->os.free(gc, program->attachedShaders);
    // Needs the record's pointers and counts, so it precedes the free of the record.
    __glFreeProgramTables(gc, program);
    gc->os.free(gc, program);
    return true;
}

bool __glDeleteShaderOrProgram(__GlContext *gc, void *object)
{
    // Both record types begin with the head, so the kind can be read before the type is known.
    auto *head = static_cast<__GlGlslObjectHead *>(object);
    switch (head->kind) {
    case kGlslKindShader:
        return __glFreeShaderObject(gc, static_cast<__GlShaderObject *>(object));
    case kGlslKindProgram:
        return __glFreeProgramObject(gc, static_cast<__GlProgramObject *>(object));
    default:
        return false;
    }
}

void __glDeleteGlslObject(__GlContext *gc, const __GlGlslObjectHead *object)
{
    if (GlslTableGoing(gc, *object)) {
        // The table's last use is destroying it and visits the object itself.
        return;
    }
    if (!__glNamesDeleteName(gc, gc->shaderNames, object->name))
        __glSetError(gl::GL_OUT_OF_MEMORY);
}

bool __glInitShaderObjects(__GlContext *gc)
{
    // A table the context already has is kept.
    if (!gc->shaderNames) {
        gc->shaderNames = __glNamesCreate(gc, kGlNamesShaderObjects, __glDeleteShaderOrProgram);
        if (!gc->shaderNames) {
            __glSetError(gl::GL_OUT_OF_MEMORY);
            return false;
        }
    }
    const int32_t limits[6] = {8,
                               16,
                               8,
                               gc->limits.minProgramTexelOffset,
                               int32_t(gc->limits.maxProgramTexelOffset),
                               int32_t(gc->limits.maxGeometryTotalOutputComponents)};
    OGL_Compiler_Initialize(limits);
    __GlGlslContext &glsl = gc->glsl;
    glsl = __GlGlslContext{};
    // Must follow the reset, which would otherwise zero the marker and the started flag.
    glsl.lastProgramName[0] = glsl.lastProgramName[1] = 0xFFFFFFFFu;
    glsl.compilerStarted = 1;
    return true;
}

void __glShutdownShaderObjects(__GlContext *gc)
{
    __GlGlslContext &glsl = gc->glsl;
    if (__GlProgramObject *program = glsl.currentProgram) {
        glsl.currentProgram = nullptr;
        // Leaving the program gives up this context's use. A pending deletion needs the name
        // table, so this runs before the table is released.
        if (--program->head.useCount == 0 && program->deletePending)
            __glDeleteGlslObject(gc, &program->head);
    }
    __glNamesRelease(gc, gc->shaderNames);
    gc->shaderNames = nullptr;
    // The flag pairs Finalize with an Initialize made by this context. Finalize comes last because
    // the release above may destroy objects that still hold library handles.
    if (glsl.compilerStarted) {
        glsl.compilerStarted = 0;
        OGL_Compiler_Finalize();
    }
}
