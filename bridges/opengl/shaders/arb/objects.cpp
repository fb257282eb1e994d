// ARB program objects: the context's block with its two default objects,
// the shared name table, binding with the pick-up of local parameters a
// sharing context changed, deferred deletion of objects bound elsewhere,
// and the one-time switch of the draw entries.
#include <cstring>

#include "context/context.h"
#include "context/dirty.h"
#include "context/enables.h"
#include "context/gl_enums.h"
#include "context/names.h"
#include "shaders/arb/programs.h"

namespace gl_arb_objects
{

__GlArbProgramState *State(const __GlContext *gc)
{
    return gc->arbPrograms;
}

uintptr_t Hook(__GlContext *gc, uint32_t slot, uintptr_t a, uintptr_t b = 0)
{
    __GlHwProc proc = gc->hwProcs.slot[slot];
    return proc ? proc(gc, a, b, 0) : 0;
}

// The program of a target changed (bound or a new text).
void MarkProgramChanged(__GlContext *gc, uint32_t t)
{
    __glMarkDirty(gc->dirty, kGlDirtyPrograms, t ? kGlProgFragmentProgramBinding : kGlProgVertexProgramBinding);
}

// The bound program's locals become the context's copy.
void TakeLocals(__GlArbProgramState *s, uint32_t t, const __GlArbProgram *p)
{
    std::memcpy(s->local[t], p->local, sizeof s->local[t]);
    s->localSerial[t] = p->localSerial;
    std::memset(s->localDirty[t], 0xFF, sizeof s->localDirty[t]);
}

void DestroyObject(__GlContext *gc, __GlArbProgram *p)
{
    Hook(gc, kGlHwArbRelease, reinterpret_cast<uintptr_t>(&p->hw));
    p->hw = nullptr;
    if (p->text)
        gc->os.free(gc, p->text);
    p->text = nullptr;
    gc->os.free(gc, p);
}

} // namespace gl_arb_objects

void __glArbCopyInputs(__GlContext *gc)
{
    __GlArbProgramState *s = gl_arb_objects::State(gc);
    if (!s)
        return;
    // What the vertex input mask reads of the bound programs: the vertex
    // program's attributes, the texture coordinates the fragment program reads.
    __GlVertexInputSources &in = gc->batch.inputs;
    const __GlArbProgram *vp = s->bound[0], *fp = s->bound[1];
    in.arbVertexInputMask = (vp->status & kGlArbValid) ? vp->inputMask : 0;
    in.fragmentProgramTexCoordMask = (fp->status & kGlArbValid) ? fp->inputMask >> 8 & 0xFF : 0;
    gc->batch.inputMaskStale = 1;
}

void __glArbSwitchDrawEntries(__GlContext *gc)
{
    __GlArbProgramState *s = gl_arb_objects::State(gc);
    if (!s || s->drawEntriesSwitched)
        return;
    s->drawEntriesSwitched = 1;
    WGL_NOT_BUILT("the revalidating array draws");
}

bool __glInitArbProgramState(__GlContext *gc)
{
    auto *s = static_cast<__GlArbProgramState *>(gc->os.allocateArray(gc, 1, sizeof(__GlArbProgramState)));
    if (!s)
        return false;
    std::memset(s, 0, sizeof *s);
    if (!gc->arbProgramNames) {
        gc->arbProgramNames = __glNamesCreate(gc, kGlNamesArbPrograms, __glDeleteArbProgramObject);
        if (!gc->arbProgramNames) {
            gc->os.free(gc, s);
            return false;
        }
    }
    for (uint32_t t = 0; t < kGlArbTargets; t++) {
        s->defaults[t].target = t;
        s->bound[t] = &s->defaults[t];
    }
    s->errorPosition = -1;
    gc->arbPrograms = s;
    return true;
}

void __glFreeArbProgramState(__GlContext *gc)
{
    __GlArbProgramState *s = gl_arb_objects::State(gc);
    if (!s)
        return;
    for (uint32_t t = 0; t < kGlArbTargets; t++)
        if (s->bound[t] && s->bound[t]->name != 0)
            __glBindArbProgramObject(gc, t, 0);
    for (__GlArbProgram &d : s->defaults) {
        gl_arb_objects::Hook(gc, kGlHwArbRelease, reinterpret_cast<uintptr_t>(&d.hw));
        d.hw = nullptr;
        if (d.text)
            gc->os.free(gc, d.text);
        d.text = nullptr;
    }
    if (gc->arbProgramNames)
        __glNamesRelease(gc, gc->arbProgramNames);
    gc->arbProgramNames = nullptr;
    gc->arbPrograms = nullptr;
    gc->os.free(gc, s);
}

void __glBindArbProgramObject(__GlContext *gc, uint32_t t, uint32_t name)
{
    __GlArbProgramState *s = gl_arb_objects::State(gc);
    if (!s || t >= kGlArbTargets)
        return;
    __glFlushVertexWork(gc);
    __GlArbProgram *previous = s->bound[t];
    if (previous->name == name) {
        if (s->localSerial[t] != previous->localSerial) {
            gl_arb_objects::TakeLocals(s, t, previous);
            gl_arb_objects::MarkProgramChanged(gc, t);
        }
        if (gl_arb_objects::Hook(gc, kGlHwArbBind, reinterpret_cast<uintptr_t>(previous))) {
            gl_arb_objects::MarkProgramChanged(gc, t);
            __glArbSwitchDrawEntries(gc);
            __glFlushVertexWork(gc);
        }
        return;
    }
    __GlArbProgram *object = &s->defaults[t];
    if (name) {
        __GlNameTable *table = gc->arbProgramNames;
        object = static_cast<__GlArbProgram *>(__glNamesLookup(table, name));
        if (object && object->target != t) {
            __glSetError(gl::GL_INVALID_OPERATION);
            return;
        }
        if (!object) {
            object = static_cast<__GlArbProgram *>(gc->os.allocateArray(gc, 1, sizeof(__GlArbProgram)));
            if (!object) {
                __glSetError(gl::GL_OUT_OF_MEMORY);
                return;
            }
            std::memset(object, 0, sizeof *object);
            object->target = t;
            object->name = name;
            if (!__glNamesStore(gc, table, name, object)) {
                gc->os.free(gc, object);
                __glSetError(gl::GL_OUT_OF_MEMORY);
                return;
            }
            if (!__glNamesMarkUsed(gc, table, name)) {
                __glNamesStore(gc, table, name, nullptr);
                gc->os.free(gc, object);
                __glSetError(gl::GL_OUT_OF_MEMORY);
                return;
            }
        }
    }
    if (object->name)
        object->refCount++;
    s->bound[t] = object;
    // The last binding of an object deleted meanwhile destroys it.
    if (previous->name != 0 && previous->refCount && --previous->refCount == 0 &&
        (previous->flags & kGlArbDeletePending)) {
        __GlNameTable *table = gc->arbProgramNames;
        __glNamesStore(gc, table, previous->name, nullptr);
        __glNamesRemoveRange(gc, table, previous->name, 1);
        gl_arb_objects::DestroyObject(gc, previous);
    }
    gl_arb_objects::TakeLocals(s, t, object);
    gl_arb_objects::MarkProgramChanged(gc, t);
    __glArbSwitchDrawEntries(gc);
    gl_arb_objects::Hook(gc, kGlHwArbBind, reinterpret_cast<uintptr_t>(object));
    __glArbCopyInputs(gc);
}

bool __glDeleteArbProgramObject(__GlContext *gc, void *pointer)
{
    auto *p = static_cast<__GlArbProgram *>(pointer);
    if (!p)
        return false;
    __GlArbProgramState *s = gl_arb_objects::State(gc);
    if (s && p->target < kGlArbTargets && s->bound[p->target] == p) {
        p->flags &= ~kGlArbDeletePending;
        __glBindArbProgramObject(gc, p->target, 0);
    }
    if (p->refCount) {
        p->flags |= kGlArbDeletePending;
        return false;
    }
    gl_arb_objects::DestroyObject(gc, p); // the table's caller frees the name and its slot
    return true;
}

int32_t __glArbProgramErrorPosition(const __GlContext *gc)
{
    const __GlArbProgramState *s = gl_arb_objects::State(gc);
    return s ? s->errorPosition : -1;
}

const char *__glProgramErrorString(const __GlContext *gc)
{
    const __GlArbProgramState *s = gl_arb_objects::State(gc);
    return s ? s->errorString : "";
}

__GlArbProgram *__glArbProgramInForce(const __GlContext *gc, uint32_t t)
{
    const __GlArbProgramState *s = gl_arb_objects::State(gc);
    if (!s || t >= kGlArbTargets)
        return nullptr;
    const bool enabled = t == 0 ? gc->enables.vertexProgram : gc->enables.fragmentProgram;
    __GlArbProgram *p = s->bound[t];
    return enabled && p && (p->status & kGlArbValid) && p->hw ? p : nullptr;
}
