// glBindBufferRange, glBindBufferOffsetEXT and glBindBufferBase of the
// transform-feedback target, glBeginTransformFeedback and
// glEndTransformFeedback.
#include "context/transform_feedback.h"

#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "lists/merge.h"
#include "shaders/glsl/objects.h"
#include "vertex/batch.h"
#include "vertex/buffer_objects.h"

namespace gl_xfb
{

// Draws what is pending before the bindings or the capture change.
void FlushPending(__GlContext *gc)
{
    if (gc->beginState == kGlListBatchPending)
        __glFlushDeferredListDraw(gc);
    else if (gc->beginState == kGlBatchLeftOpen)
        __glImmedFlushPending(gc);
}

// The checks all three binding commands share, in order; false with the
// error recorded.
bool CanBind(__GlContext *gc, uint32_t target, uint32_t index)
{
    // The first failing check decides the error, so a wrong target between begin and end reports
    // an invalid operation, not an invalid enum.
    if (gc->beginState == kGlInBegin) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return false;
    }
    if (target != gl::GL_TRANSFORM_FEEDBACK_BUFFER) {
        __glSetError(gl::GL_INVALID_ENUM);
        return false;
    }
    // Bindings are frozen while a capture runs, so the buffers that BeginTransformFeedback checked
    // stay in place until the end.
    if (gc->xfb.xfbActive) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return false;
    }
    // This is the only range check on the index; the record is later written without another.
    if (index >= kGlXfbBindings) {
        __glSetError(gl::GL_INVALID_VALUE);
        return false;
    }
    return true;
}

void Bind(__GlContext *gc, uint32_t index, uint32_t buffer, uint32_t offset, int32_t size)
{
    FlushPending(gc);
    // The general binding point is set before the indexed record, so whatever that bind does to
    // the name is in place when the record looks it up.
    __glBindBufferObject(gc, kGlBindTransformFeedback, buffer);
    __glBindTransformFeedbackBuffer(gc, index, buffer, offset, size);
}

void WINAPI BindBufferRange(uint32_t target, uint32_t index, uint32_t buffer, intptr_t offset, intptr_t size)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || !CanBind(gc, target, index))
        return;
    // Offset and size have to be whole 4-byte units: a size of 6 leaves 6 & 3 = 2 and is refused,
    // 8 passes. Refusing negative offsets here also keeps the unsigned conversion below from
    // changing the value.
    if (size <= 0 || (size & 3) != 0 || (offset & 3) != 0 || offset < 0) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    Bind(gc, index, buffer, uint32_t(offset), int32_t(size));
}

void WINAPI BindBufferOffsetEXT(uint32_t target, uint32_t index, uint32_t buffer, intptr_t offset)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || !CanBind(gc, target, index))
        return;
    if ((offset & 3) != 0 || offset < 0) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    // With no size given, -1 stands for everything from the offset to the end of the buffer.
    Bind(gc, index, buffer, uint32_t(offset), -1);
}

void WINAPI BindBufferBase(uint32_t target, uint32_t index, uint32_t buffer)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || !CanBind(gc, target, index))
        return;
    Bind(gc, index, buffer, 0, -1);
}

// Opens the capture. All checks come before the flush and the state writes, so a refused call
// leaves pending work and the capture state untouched.
void WINAPI BeginTransformFeedback(uint32_t primitiveMode)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (gc->beginState == kGlInBegin) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    if (primitiveMode != gl::GL_POINTS && primitiveMode != gl::GL_LINES && primitiveMode != gl::GL_TRIANGLES) {
        __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    if (gc->xfb.xfbActive) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    // A linked program in use with a vertex or geometry stage that names its
    // varyings, and a buffer at every binding its mode writes.
    const __GlProgramObject *program = gc->glsl.currentProgram;
    if (!program || !program->linkStatus || !(program->hasVertexShader || program->hasGeometryShader) ||
        program->xfbLinkedVaryingCount == 0) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    const bool separate = program->xfbBufferMode == gl::GL_SEPARATE_ATTRIBS;
    // Separate mode writes one buffer per varying, interleaved mode a single one: three varyings
    // need bindings 0, 1 and 2, or just binding 0.
    const uint32_t used = separate ? program->xfbLinkedVaryingCount : 1;
    for (uint32_t i = 0; i < used; i++)
        if (i >= kGlXfbBindings || !gc->xfb.xfbBindings[i].object) {
            __glSetError(gl::GL_INVALID_OPERATION);
            return;
        }
    // Draws issued before the bracket go out while the capture is still off, so they are not
    // captured.
    FlushPending(gc);
    gc->xfb.xfbPrimitiveMode = primitiveMode;
    gc->xfb.xfbActive = 1;
    // A second copy of the active flag, kept for the shader state; begin and end have to change
    // both together.
    gc->glsl.transformFeedbackActive = 1;
    // The back end may leave this slot empty, in which case only the recorded state changes.
    if (__GlHwProc begin = gc->hwProcs.slot[kGlHwBeginTransformFeedback])
        begin(gc, primitiveMode, 0, 0);
}

void WINAPI EndTransformFeedback()
{
    __GlContext *gc = __glCurrentContext();
    if (!gc)
        return;
    if (gc->beginState == kGlInBegin || !gc->xfb.xfbActive) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    // The reverse of the begin order: draws issued inside the bracket are flushed while the
    // capture is still on, and only then are the flags cleared.
    FlushPending(gc);
    gc->xfb.xfbActive = 0;
    gc->glsl.transformFeedbackActive = 0;
    if (__GlHwProc end = gc->hwProcs.slot[kGlHwEndTransformFeedback])
        end(gc, 0, 0, 0);
}

} // namespace gl_xfb

void __glBindTransformFeedbackBuffer(__GlContext *gc, uint32_t index, uint32_t name, uint32_t offset,
                                     int32_t size)
{
    __GlXfbBinding &b = gc->xfb.xfbBindings[index];
    // Name 0, a context without a name table and a failed look-up all end as a null object. The
    // record then keeps the name and offset but gets size 0, and BeginTransformFeedback treats the
    // binding as empty.
    __GlBufferObject *object =
        name && gc->bufferNames ? static_cast<__GlBufferObject *>(__glNamesLookup(gc->bufferNames, name)) : nullptr;
    b.object = object;
    b.name = name;
    b.offset = offset;
    if (!object) {
        b.size = 0;
    } else if (size == -1) {
        b.size = -1; // the rest of the buffer, whatever its size then
    } else {
        // The bytes after the offset, none when the offset is past the end:
        // a computed size is never negative, so never taken for -1.
        const int64_t available = int64_t(object->size) - int64_t(offset);
        const int64_t clamped = available < size ? available : size;
        b.size = clamped < 0 ? 0 : int32_t(clamped);
    }
}

const __GlEntryTable &__glTransformFeedbackEntries()
{
    static const __GlEntryRow rows[] = {
        GL_ENTRY(BindBufferRange, gl_xfb::BindBufferRange),
        GL_ENTRY(BindBufferOffsetEXT, gl_xfb::BindBufferOffsetEXT),
        GL_ENTRY(BindBufferBase, gl_xfb::BindBufferBase),
        GL_ENTRY(BeginTransformFeedback, gl_xfb::BeginTransformFeedback),
        GL_ENTRY(EndTransformFeedback, gl_xfb::EndTransformFeedback),
    };
    return __glEntryTableOf("transform feedback", rows);
}
