#pragma once
// The life of the extension shader objects (the vertex and the fragment
// kind alike): the object a name finds in its shared name table, made at
// the first bind; a binding count over the contexts that bind it (the
// default object never counted); an object deleted while bound is marked
// and freed, its name removed, when its last binding goes.
#include <cstdint>

#include "context/context.h"
#include "context/gl_enums.h"
#include "context/names.h"

// What the helpers need of one kind: its name, binding count and deleted mark
// (bit 0), how a new object is set up and how one is freed (its hardware
// record with it).
template <typename T> struct __GlShaderObjectLife {
    uint32_t T::*name;
    uint32_t T::*bindCount;
    uint32_t T::*deleted;
    void (*init)(T *object, uint32_t name);
    void (*destroy)(__GlContext *gc, T *object);
};

// The object name selects: the default object for 0, else the table's
// object, made (zeroed, set up, stored and its name marked used) when the
// name has none; null with GL_OUT_OF_MEMORY when it could not be made.
template <typename T>
T *__glShaderObjectFor(__GlContext *gc, __GlNameTable *t, uint32_t name, T *defaultObject,
                       const __GlShaderObjectLife<T> &life)
{
    if (!name)
        return defaultObject;
    if (T *found = static_cast<T *>(__glNamesLookup(t, name)))
        return found;
    auto *object = static_cast<T *>(gc->os.allocateArray(gc, 1, sizeof(T)));
    if (!object) {
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return nullptr;
    }
    life.init(object, name);
    if (!__glNamesStore(gc, t, name, object) || !__glNamesMarkUsed(gc, t, name)) {
        __glNamesStore(gc, t, name, nullptr);
        gc->os.free(gc, object);
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return nullptr;
    }
    return object;
}

// The context's binding moves from previous (may be null) to next: previous
// loses it (freed, its name removed from the table, when it was deleted
// while bound and this was its last binding), next gains it.
template <typename T>
void __glShaderObjectRebound(__GlContext *gc, __GlNameTable *t, T *previous, T *next,
                             const __GlShaderObjectLife<T> &life)
{
    const auto name = life.name;
    if (previous && previous->*name != 0 && previous->*life.bindCount && --(previous->*life.bindCount) == 0 &&
        (previous->*life.deleted & 1)) {
        const uint32_t gone = previous->*name;
        __glNamesStore(gc, t, gone, nullptr);
        __glNamesRemoveRange(gc, t, gone, 1);
        life.destroy(gc, previous);
    }
    if (next && next->*name != 0)
        next->*life.bindCount += 1;
}

// The table's delete callback: the object is unbound first when this
// context binds it ('unbind' binds the default object); while another
// context still binds it, it is marked and kept (false); else freed (true).
template <typename T>
bool __glShaderObjectDeleted(__GlContext *gc, T *object, bool boundHere, void (*unbind)(__GlContext *gc),
                             const __GlShaderObjectLife<T> &life)
{
    if (!object)
        return false;
    if (boundHere) {
        object->*life.deleted &= ~1u;
        unbind(gc);
    }
    if (object->*life.bindCount) {
        object->*life.deleted |= 1;
        return false;
    }
    life.destroy(gc, object);
    return true;
}
