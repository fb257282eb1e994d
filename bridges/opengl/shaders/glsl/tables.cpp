// The program's link tables and their release.
#include "shaders/glsl/tables.h"

#include "context/context.h"
#include "shaders/glsl/objects.h"

namespace
{

template <typename T> void GlslFree(__GlContext *gc, T *&block)
{
    if (block)
        gc->os.free(gc, const_cast<void *>(static_cast<const void *>(block)));
    block = nullptr;
}

} // namespace

void __glFreeProgramTables(__GlContext *gc, __GlProgramObject *program)
{
    GlslFree(gc, program->uniformBindings);
    program->uniformBindingCount = 0;
    for (auto &stage : program->constantBuffers)
        for (__GlConstantBufferRef *&ref : stage)
            GlslFree(gc, ref);
    for (uint32_t i = 0; program->uniforms && i < program->uniformCount; i++) {
        __GlUniform &u = program->uniforms[i];
        if (!u.bindable)
            GlslFree(gc, u.values);
        GlslFree(gc, u.placement);
        if (u.type == 0 && u.name)
            GlslFree(gc, u.name);
    }
    GlslFree(gc, program->uniforms);
    program->uniformCount = 0;
    GlslFree(gc, program->samplerBindings);
    program->samplerBindingCount = 0;
    for (uint32_t i = 0; program->samplerUniforms && i < program->samplerUniformCount; i++) {
        GlslFree(gc, program->samplerUniforms[i].unitValues);
        GlslFree(gc, program->samplerUniforms[i].elements);
    }
    GlslFree(gc, program->samplerUniforms);
    program->samplerUniformCount = 0;
    GlslFree(gc, program->attribs);
    program->attribCount = 0;
    GlslFree(gc, program->vertexOutputs);
    GlslFree(gc, program->geometryOutputs);
    GlslFree(gc, program->fragmentInputs);
    GlslFree(gc, program->fragData);
    program->vertexOutputCount = program->geometryOutputCount = program->fragmentInputCount = 0;
    program->fragDataCount = 0;
    GlslFree(gc, program->locations);
    program->locationCount = 0;
}

bool __glReadProgramUniformTables(__GlContext *gc, __GlProgramObject *program)
{
    return true;
}
