// Vertex array objects: the name table, the array state each object holds,
// binding (any name, made at its first bind) and deletion, which lets go of
// the buffers the object's arrays read.
#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "vertex/arrays.h"

// Sets up a context's array state and gives the vertex array calls their shared logic. The entry
// points check the context and the begin state, then work on gc->vertexArrayNames and gc->arrays.
// In the latter, current points either at the default state or into the bound object, so
// boundVaoName, boundVao and current have to change together. Generating only reserves names; the
// first bind allocates the object, and deletion unbinds it before freeing it. This initializer has
// to run first, because the later calls use the name table without testing it.
bool __glInitVertexArrayState(__GlContext *gc)
{
    __GlArrayArea &a = gc->arrays;
    if (!gc->vertexArrayNames)
        gc->vertexArrayNames = __glNamesCreate(gc, kGlNamesVertexArrays, __glDeleteVertexArrayObject);
    // Keep the default state's binding mirrors across the reset.
    const uint32_t arrayName = a.defaults.arrayBufferName, elementName = a.defaults.elementBufferName;
    __glInitArrayStateRecord(&a.defaults);
    a.defaults.arrayBufferName = arrayName;
    a.defaults.elementBufferName = elementName;
    a.immediateFallback = a.streamReuse = a.lockActive = a.interleaved = 0;
    a.boundVaoName = 0;
    a.boundVao = nullptr;
    a.current = &a.defaults;
    a.dirty = kGlArrayDirtyEffective | kGlArrayDirtyLayout | kGlArrayDirtyBinding | kGlArrayDirtyPointer |
              kGlArrayDirtyLoops;
    a.stateChanged = 1;
    return gc->vertexArrayNames != nullptr;
}

void __glInitVertexArrayObject(__GlVertexArrayObject *vao, uint32_t name)
{
    vao->name = name;
    __glInitArrayStateRecord(&vao->state);
}

void __glBindVertexArrayObject(__GlContext *gc, uint32_t name)
{
    __GlArrayArea &a = gc->arrays;
    // Binding the bound name again costs nothing and marks nothing dirty.
    if (name == a.boundVaoName)
        return;
    __GlVertexArrayObject *vao = nullptr;
    if (name) {
        vao = static_cast<__GlVertexArrayObject *>(__glNamesLookup(gc->vertexArrayNames, name));
        if (!vao) {
            vao = static_cast<__GlVertexArrayObject *>(
                gc->os.allocateArray(gc, 1, sizeof(__GlVertexArrayObject)));
            // A failed allocation returns before any binding field changes, so the previous object
            // stays bound.
            if (!vao) {
                __glSetError(GL_OUT_OF_MEMORY);
                return;
            }
            __glInitVertexArrayObject(vao, name);
            if (!__glNamesStore(gc, gc->vertexArrayNames, name, vao) ||
                !__glNamesMarkUsed(gc, gc->vertexArrayNames, name)) {
                // The table entry is cleared before the object is freed, so a later lookup of this
                // name cannot return the freed pointer.
                __glNamesStore(gc, gc->vertexArrayNames, name, nullptr);
                gc->os.free(gc, vao);
                __glSetError(GL_OUT_OF_MEMORY);
                return;
            }
        }
    }
    a.boundVaoName = name;
    a.boundVao = vao;
    // Name 0 leaves vao null and selects the default state. Otherwise current points inside the
    // object, so the object must outlive its binding.
    a.current = vao ? &vao->state : &a.defaults;
    a.dirty |= kGlArrayDirtyEffective | kGlArrayDirtyLayout | kGlArrayDirtyBinding;
    __glReinstallArrayFirstCalls(gc);
    a.stateChanged = 1;
}

// Also handed to __glNamesCreate as the table's delete callback, hence the untyped object and the
// bool result, which is always true.
bool __glDeleteVertexArrayObject(__GlContext *gc, void *object)
{
    auto *vao = static_cast<__GlVertexArrayObject *>(object);
    // Unbinding comes first because gc->arrays.current points into this object's state, which is
    // freed below.
    if (gc->arrays.boundVao == vao)
        __glBindVertexArrayObject(gc, 0);
    for (uint32_t i = 0; i < kGlArrays; i++) {
        __GlBufferObject *b = vao->state.buffers[i];
        if (!b)
            continue;
        // Every array of this VAO reading the buffer is cleared at once, so
        // the drop below runs once per buffer.
        for (uint32_t j = i; j < kGlArrays; j++)
            if (vao->state.buffers[j] == b)
                vao->state.buffers[j] = nullptr;
        __glBufferDropVaoUser(gc, b, vao);
    }
    // The name itself is given back only when the table keeps ranges; the object pointer stored
    // under it is cleared by DeleteVertexArrays.
    if (gc->vertexArrayNames->ranges)
        __glNamesRemoveRange(gc, gc->vertexArrayNames, vao->name, 1);
    gc->os.free(gc, vao);
    return true;
}

namespace gl_vao_entries
{

void WINAPI GenVertexArrays(int32_t n, uint32_t *arrays)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (n < 0) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    if (n == 0 || !arrays)
        return;
    __GlNameTable *t = gc->vertexArrayNames;
    // The names are consecutive and 0 means failure: with first = 5 and n = 3 the caller receives
    // 5, 6 and 7.
    const uint32_t first = __glNamesAddRange(gc, t, uint32_t(n));
    if (first == 0) {
        __glSetError(GL_OUT_OF_MEMORY);
        return;
    }
    // Only a table with an objects array has to grow. The sum is taken in 64 bits so that it
    // cannot wrap, and a failure gives the reserved range back.
    if (t->objects && !__glNamesGrow(gc, t, uint64_t(first) + uint32_t(n))) {
        __glNamesRemoveRange(gc, t, first, uint32_t(n));
        __glSetError(GL_OUT_OF_MEMORY);
        return;
    }
    for (int32_t i = 0; i < n; i++)
        arrays[i] = first + uint32_t(i);
}

void WINAPI BindVertexArray(uint32_t name)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    // Pending vertex work is flushed while the old array state is still current.
    __glFlushVertexWork(gc);
    __glBindVertexArrayObject(gc, name);
}

void WINAPI DeleteVertexArrays(int32_t n, const uint32_t *names)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    if (n <= 0 || !names)
        return;
    __GlNameTable *t = gc->vertexArrayNames;
    for (int32_t i = 0; i < n; i++) {
        if (names[i] == 0)
            continue;
        // A name that was generated but never bound has no object, so only its name is removed. A
        // name listed twice takes that path the second time, since its entry has been cleared by
        // then.
        void *object = __glNamesLookup(t, names[i]);
        if (object && __glDeleteVertexArrayObject(gc, object))
            __glNamesStore(gc, t, names[i], nullptr);
        else if (!object)
            __glNamesRemoveRange(gc, t, names[i], 1);
    }
}

uint8_t WINAPI IsVertexArray(uint32_t name)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return 0;
    return __glNamesIsObject(gc->vertexArrayNames, name) ? 1 : 0;
}

} // namespace gl_vao_entries

const __GlEntryTable &__glVertexArrayObjectEntries()
{
    using namespace gl_vao_entries;
    static const __GlEntryRow rows[] = {
        GL_ENTRY(GenVertexArrays, GenVertexArrays),
        GL_ENTRY(BindVertexArray, BindVertexArray),
        GL_ENTRY(DeleteVertexArrays, DeleteVertexArrays),
        GL_ENTRY(IsVertexArray, IsVertexArray),
    };
    return __glEntryTableOf("vertex array objects", rows);
}
