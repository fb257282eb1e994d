// Linking: the driver's checks and transform-feedback messages around the
// library's link, then the binding tables read into the program.
#include "shaders/glsl/program_link.h"

#include <cstdio>
#include <cstring>

#include "context/context.h"
#include "context/enables.h"
#include "context/gl_enums.h"
#include "context/names.h"
#include "shaders/glsl/hw_programs.h"
#include "shaders/glsl/compiler.h"
#include "shaders/glsl/objects.h"
#include "shaders/glsl/tables.h"

namespace
{

// Base vertex-attribute slot of each attribute class; -1: no slot.
constexpr int32_t kGlslClassBase[11] = {0, 16, 2, -1, 8, -1, 3, 5, -1, -1, -1};

// Gives -1 for a class without a slot and 32 for an index past the last slot, so callers must
// handle both. Class 4 with index 3 gives 8 + 3 = 11; class 1 with index 20 gives 36, reported as
// 32.
int32_t GlslSlotOf(uint32_t attribClass, uint32_t index)
{
    if (attribClass >= 11 || kGlslClassBase[attribClass] < 0)
        return -1;
    // Added in 64 bits so that a huge index cannot wrap round to a low, valid-looking slot.
    const uint64_t slot = uint64_t(uint32_t(kGlslClassBase[attribClass])) + index;
    return slot < 32 ? int32_t(slot) : 32;
}

// Slots a type code takes: matrices one per column.
uint32_t GlslSlotsOfType(uint32_t code)
{
    switch (code) {
    case 12: case 17: case 19: return 2; // mat2, mat3x2, mat4x2
    case 13: case 15: case 20: return 3; // mat3, mat2x3, mat4x3
    case 14: case 16: case 18: return 4; // mat4, mat2x4, mat3x4
    default: return 1;
    }
}

// Components of a type code (0 for a code outside the table).
uint32_t GlslComponentsOfType(uint32_t code)
{
    static const uint8_t components[55] = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 4, 9, 16, 6, 8, 6, 12, 8, 12,
                                           1, 2, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                           1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    return code < 55 ? components[code] : 0;
}

// Replaces the program's info log and marks it unlinked, even when the library's own link
// succeeded. The callers return straight after it.
void GlslLogFailure(__GlProgramObject *program, const char *text)
{
    OGL_Compiler_SetInfoLog(program->head.compilerHandle, text);
    program->linkStatus = 0;
}

// Fetches a kind's records into a fresh array; false on gl::GL_OUT_OF_MEMORY.
template <typename Record>
bool GlslFetch(__GlContext *gc, uint32_t handle, uint32_t kind, Record **out, uint32_t *count)
{
    *out = nullptr;
    *count = 0;
    // The count is asked for first because it sizes the array. A kind without records succeeds
    // with a null pointer and a count of 0. The caller must have freed any earlier array, as *out
    // is overwritten without a look.
    const uint32_t n = OGL_Compiler_GetNumBindings(handle, kind);
    if (n == 0)
        return true;
    auto *records = static_cast<Record *>(gc->os.allocateArray(gc, n, sizeof(Record)));
    if (!records) {
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return false;
    }
    OGL_Compiler_GetBindingTable(handle, kind, n, records);
    *out = records;
    *count = n;
    return true;
}

// Takes the pointer by reference so that the owner's field is nulled and no dangling block is left
// if the fetch that follows fails.
template <typename T> void GlslFreeBlock(__GlContext *gc, T *&block)
{
    if (block)
        gc->os.free(gc, block);
    block = nullptr;
}

// The transform-feedback varyings against the linked outputs; false after
// a message.
bool GlslCheckFeedbackOutputs(__GlContext *gc, __GlProgramObject *program)
{
    // With both stages present the geometry outputs are the ones captured, as that stage runs last
    // before the rasterizer.
    const bool fromGeometry = program->hasGeometryShader != 0;
    program->xfbFromGeometry = fromGeometry;
    const __GlslVaryingBinding *outputs = fromGeometry ? program->geometryOutputs : program->vertexOutputs;
    const uint32_t outputCount = fromGeometry ? program->geometryOutputCount : program->vertexOutputCount;
    char message[512];
    uint32_t total = 0, longest = 0;
    for (uint32_t v = 0; v < program->xfbVaryingCount; v++) {
        const char *name = program->xfbVaryingNames[v];
        // outputCount doubles as "not found", since real indices stay below it. A stage without
        // outputs therefore fails on the first varying.
        uint32_t found = outputCount;
        for (uint32_t o = 0; o < outputCount; o++)
            if (outputs[o].name && std::strcmp(outputs[o].name, name) == 0) {
                found = o;
                break;
            }
        if (found == outputCount) {
            std::snprintf(message, sizeof message,
                          "transform feedback varying variable \"%s\" is not declared as an output in the vertex "
                          "or geometry shader",
                          name);
            GlslLogFailure(program, message);
            return false;
        }
        const uint32_t c = GlslComponentsOfType(outputs[found].typeCode);
        // Separate mode tests each varying on its own against the per-varying limit. Otherwise the
        // components are added up and tested after the loop: a four- and a three-component varying
        // make 7.
        if (program->xfbBufferMode == gl::GL_SEPARATE_ATTRIBS_EXT) {
            const uint32_t limit = gc->limits.maxTransformFeedbackSeparateComponents;
            if (c > limit) {
                std::snprintf(message, sizeof message,
                              "transform feedback buffer mode is GL_SEPARATE_ATTRIBS_EXT, while varying variable "
                              "\"%s\"'s component count is %d, which is larger than max transform feedback "
                              "sparate componenet count %d",
                              name, int(c), int(limit));
                GlslLogFailure(program, message);
                return false;
            }
        } else {
            total += c;
        }
        const uint32_t length = uint32_t(strnlen(name, 128));
        if (length > longest)
            longest = length;
        program->xfbOutputIndex[v] = found;
    }
    const uint32_t limit = gc->limits.maxTransformFeedbackInterleavedComponents;
    if (program->xfbBufferMode == gl::GL_INTERLEAVED_ATTRIBS_EXT && total > limit) {
        std::snprintf(message, sizeof message,
                      "transform feedback buffer mode is GL_INTERLEAVED_ATTRIBS_EXT, while total varying variables' "
                      "component count is %d, which is larger than max transform feedback interleaved componenet "
                      "count %d",
                      int(total), int(limit));
        GlslLogFailure(program, message);
        return false;
    }
    // Reached only when each varying was found and the limits held, so a failed check leaves these
    // two fields as they were. The extra 1 makes room for the terminating null.
    program->xfbLinkedVaryingCount = program->xfbVaryingCount;
    program->xfbMaxNameLength = longest + 1;
    return true;
}

} // namespace

void __glGlslInstallRevalidatingDraws(__GlContext *gc)
{
    if (gc->glsl.arrayRevalidationPending)
        return;
    gc->glsl.arrayRevalidationPending = 1;
    WGL_NOT_BUILT("the revalidating array draws");
}

bool __glReadAttribBindings(__GlContext *gc, __GlProgramObject *program)
{
    // The old table must go first: GlslFetch overwrites the pointer, and a relink would otherwise
    // lose the block.
    GlslFreeBlock(gc, program->attribs);
    program->attribCount = 0;
    if (!GlslFetch(gc, program->head.compilerHandle, kGlslBindAttributes, &program->attribs, &program->attribCount))
        return false;
    uint32_t longest = 0;
    for (uint32_t i = 0; i < program->attribCount; i++) {
        const char *name = program->attribs[i].name;
        const uint32_t length = name ? uint32_t(std::strlen(name)) : 0;
        if (length > longest)
            longest = length;
    }
    // The length includes the terminating null: a longest name of 8 characters gives 9, and a
    // program without attributes gives 1.
    program->activeAttribMaxLength = longest + 1;
    return true;
}

// All four tables are freed and their counts zeroed before the first fetch. If a fetch then fails,
// the tables after it are empty instead of left over from the previous link.
bool __glReadVaryingBindings(__GlContext *gc, __GlProgramObject *program)
{
    GlslFreeBlock(gc, program->vertexOutputs);
    GlslFreeBlock(gc, program->geometryOutputs);
    GlslFreeBlock(gc, program->fragmentInputs);
    GlslFreeBlock(gc, program->fragData);
    program->vertexOutputCount = program->geometryOutputCount = program->fragmentInputCount = 0;
    program->fragDataCount = 0;
    const uint32_t handle = program->head.compilerHandle;
    if (!GlslFetch(gc, handle, kGlslBindVertexOutputs, &program->vertexOutputs, &program->vertexOutputCount) ||
        !GlslFetch(gc, handle, kGlslBindGeometryOutputs, &program->geometryOutputs,
                   &program->geometryOutputCount) ||
        !GlslFetch(gc, handle, kGlslBindFragmentInputs, &program->fragmentInputs, &program->fragmentInputCount) ||
        !GlslFetch(gc, handle, kGlslBindFragmentOutputs, &program->fragData, &program->fragDataCount))
        return false;
    // -1 marks a draw buffer that no fragment output writes.
    for (int32_t &reg : program->fragDataRegisters)
        reg = -1;
    // Turns the records round into a lookup by draw buffer: drawBuffer 2 with outputRegister 1
    // sets entry 2 to 1. Draw buffers of 8 and up have no entry and are dropped; if two records
    // name the same buffer, the later one stands.
    for (uint32_t i = 0; i < program->fragDataCount; i++)
        if (program->fragData[i].drawBuffer < 8)
            program->fragDataRegisters[program->fragData[i].drawBuffer] = int32_t(program->fragData[i].outputRegister);
    return true;
}

// Builds the map from attribute slot to shader input register, plus one bit mask of the slots the
// vertex stage reads and one of those the fragment stage reads. It works from attribs and
// fragmentInputs, so both tables must have been read.
void __glBuildAttribSlotMap(__GlProgramObject *program)
{
    for (int32_t &slot : program->attribSlotMap)
        slot = -1;
    uint32_t mask = 0;
    for (uint32_t i = 0; i < program->attribCount; i++) {
        const __GlslAttribBinding &a = program->attribs[i];
        int32_t slot = GlslSlotOf(a.attribClass, a.location);
        if (slot < 0)
            continue;
        if (slot == 16)
            slot = 0; // generic attribute 0 is the position
        const uint32_t n = GlslSlotsOfType(a.typeCode);
        for (uint32_t k = 0; k < n; k++) {
            // A slot of 32 from GlslSlotOf stops here on the first pass, and a matrix reaching
            // past slot 31 keeps only the columns that fit.
            const uint32_t s = uint32_t(slot) + k;
            if (s >= 32)
                break;
            // Consecutive slots take consecutive registers. A mat4 at generic location 3 with
            // inputRegister 5 fills slots 19 to 22 with registers 5 to 8 and adds 0x780000 to the
            // mask.
            program->attribSlotMap[s] = int32_t(a.inputRegister + k);
            mask |= 1u << s;
        }
    }
    program->attribSlotMask = mask;
    uint32_t inputs = 0;
    for (uint32_t i = 0; i < program->fragmentInputCount; i++) {
        const int32_t slot = GlslSlotOf(program->fragmentInputs[i].attribClass, program->fragmentInputs[i].index);
        // Here 32 must be excluded by hand, because shifting a 32-bit value by 32 is undefined.
        if (slot >= 0 && slot < 32)
            inputs |= 1u << slot;
    }
    program->fragmentInputMask = inputs;
}

// Checks the call, works out which stages are attached, has the library link, then reads the
// results into the program. The outcome is left in linkStatus; GL errors are raised for bad calls
// and failed allocations, while link failures go to the info log.
void WINAPI __glLinkProgram(uint32_t programName)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc) || !gc->shaderNames)
        return;
    __GlGlslContext &glsl = gc->glsl;
    if (programName == 0) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    if (!glsl.currentProgram && glsl.transformFeedbackActive) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    auto *head = static_cast<__GlGlslObjectHead *>(__glNamesLookup(gc->shaderNames, programName));
    if (!head) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    // Shaders and programs share one name table, so a name can exist and still be the wrong kind.
    // That is a different error from an unknown name.
    if (head->kind != kGlslKindProgram) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    // The cast depends on the head being the first thing in __GlProgramObject.
    auto *program = reinterpret_cast<__GlProgramObject *>(head);
    // Counted for each attempt that gets past the checks, successful or not. __glHwLoadGlslProgram
    // compares this number to decide whether its shaders are out of date.
    program->linkCount++;
    program->hasVertexShader = program->hasGeometryShader = program->hasFragmentShader = 0;
    // Goes over the whole capacity because the array may have null gaps between attached shaders.
    for (uint32_t i = 0; i < program->attachedCapacity; i++) {
        const __GlShaderObject *s = program->attachedShaders[i];
        if (!s)
            continue;
        if (s->type == gl::GL_VERTEX_SHADER)
            program->hasVertexShader = 1;
        else if (s->type == gl::GL_GEOMETRY_SHADER_EXT)
            program->hasGeometryShader = 1;
        else
            program->hasFragmentShader = 1;
    }
    const uint32_t count = program->xfbVaryingCount < kGlslXfbVaryings ? program->xfbVaryingCount : kGlslXfbVaryings;
    if (count != 0) {
        if (!program->hasVertexShader && !program->hasGeometryShader) {
            GlslLogFailure(program, "no vertex shader or geometry shader is enabled while transform feedback "
                                    "varying variable number is not 0");
            return;
        }
        // Compares each pair once: with three names, 0-1, 0-2 and 1-2.
        for (uint32_t a = 0; a < count; a++)
            for (uint32_t b = a + 1; b < count; b++)
                if (std::strncmp(program->xfbVaryingNames[a], program->xfbVaryingNames[b], 128) == 0) {
                    char message[192];
                    // The fixed text takes 47 characters, so with at most 127 from the name and
                    // the null the message needs 175 of the 192 bytes.
                    std::snprintf(message, sizeof message, "duplicate transform feedback varying variable: %.127s",
                                  program->xfbVaryingNames[a]);
                    GlslLogFailure(program, message);
                    return;
                }
    }
    const char *names[kGlslXfbVaryings];
    for (uint32_t i = 0; i < count; i++)
        names[i] = program->xfbVaryingNames[i];
    // The names are handed over before the link so that the library has them when it links. The
    // call is made with a count of 0 as well.
    OGL_Compiler_SetXfbVaryings(program->head.compilerHandle, count, names);
    program->linkStatus = uint8_t(OGL_Compiler_LinkProgram(program->head.compilerHandle, __glGlslFc(gc)));
    // The library's tables are checked before any of them is copied, since the readers below use
    // their contents as indices and names.
    if (program->linkStatus && !__glCheckBindingTables(gc, program)) {
        program->linkStatus = 0;
        return;
    }
    if (program->linkStatus) {
        // A table that could not be read leaves the program unlinked: its
        // tables are partial (GL_OUT_OF_MEMORY is recorded).
        if (!__glReadAttribBindings(gc, program) || !__glReadVaryingBindings(gc, program)) {
            program->linkStatus = 0;
            return;
        }
        // Has to follow both reads, as it combines the attributes with the fragment inputs.
        __glBuildAttribSlotMap(program);
        __glGlslInstallRevalidatingDraws(gc);
        if (!__glReadProgramUniformTables(gc, program)) {
            program->linkStatus = 0;
            return;
        }
        // Takes a copy at link time, so changing geometryOutputType afterwards has no effect on
        // linkedOutputType until the next successful link.
        program->linkedOutputType = program->geometryOutputType;
    }
    if (count != 0 && !GlslCheckFeedbackOutputs(gc, program))
        return;
    // Only the program in use needs its hardware shaders and the context's stage flags brought up
    // to date at once. A failed relink skips this, leaving the context's copies as they were.
    if (program == glsl.currentProgram && program->linkStatus) {
        // Comes before the load because the load releases the shaders of the previous link, which
        // pending vertices may still need.
        __glFlushVertexWork(gc);
        __glHwLoadGlslProgram(gc, program, 0, nullptr);
        glsl.programStageVertex = program->hasVertexShader;
        glsl.programStageGeometry = program->hasGeometryShader;
        glsl.programStageFragment = program->hasFragmentShader;
        glsl.programGeometryOutputType = program->linkedOutputType;
        // The detail bit and the summary bit are set together, so that the changed program is
        // noticed at the next state update.
        gc->dirty.word[kGlDirtyPrograms] |= 0x8000u;
        gc->dirty.word[kGlDirtySummary] |= 0x100u;
    }
}
