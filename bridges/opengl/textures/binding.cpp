// Binding and deletion of texture objects. A bind that fails (kind
// mismatch, no memory at any of its allocations) leaves the unit's binding
// and the name table as they were.
#include "context/context.h"
#include "context/gl_enums.h"
#include "textures/internal.h"
#include "framebuffers/objects.h"
#include "textures/objects.h"

// Binds texture objects to units, creates them on first use of a name, and destroys them once
// nothing refers to them. A bind saves the unit's working parameters into the old object, loads
// the new object's, and moves one reference from old to new. Deletion first rebinds this context's
// units to the default object. If references remain it only marks the object pending, and the last
// dropped reference finishes the job. The list of unit nodes on each object tells deletion which
// units to visit.
bool __glTexAddUnitNode(__GlContext *gc, __GlTextureObject *object, uint32_t unit)
{
    for (const __GlTexUserNode *n = object->boundUnits; n; n = n->next)
        if (n->key == unit)
            return true;
    auto *node = static_cast<__GlTexUserNode *>(gc->os.allocate(gc, sizeof(__GlTexUserNode)));
    if (!node)
        return false;
    node->key = unit;
    node->notify = nullptr;
    node->next = object->boundUnits;
    object->boundUnits = node;
    return true;
}

void __glTexDropTableEntry(__GlContext *gc, uint32_t name)
{
    // The entry is emptied first, so freeing the name destroys nothing more.
    __glNamesStore(gc, gc->textureNames, name, nullptr);
    __glNamesDeleteName(gc, gc->textureNames, name);
}

bool __glTexDropReference(__GlContext *gc, __GlTextureObject *object)
{
    // The tests run in this order on purpose: default objects (name 0) are not counted, and the
    // count drops even when no deletion is pending. With a count of 2 the call leaves 1 and
    // returns false.
    if (object->name == 0 || --object->refCount > 0 || !(object->flags & kGlTexDeletePending))
        return false;
    // The name is copied out because the object may be freed before the table entry is dropped.
    const uint32_t name = object->name;
    if (__glNamesLookup(gc->textureNames, name) != object)
        return false; // not this table's object: it stays
    // A false answer means the object still exists, so its entry must stay.
    if (!gc->textureNames->deleteObject(gc, object))
        return false;
    __glTexDropTableEntry(gc, name);
    return true;
}

namespace gl_tex_binding
{

bool HasUnitNode(const __GlTextureObject *object, uint32_t unit)
{
    // Nodes stay on the list after a unit binds something else, so a hit means the unit has used
    // this object, not that it is bound there now.
    for (const __GlTexUserNode *n = object->boundUnits; n; n = n->next)
        if (n->key == unit)
            return true;
    return false;
}

// A new named object entered in the table; null (GL_OUT_OF_MEMORY
// recorded, nothing left behind) when an allocation fails.
__GlTextureObject *MakeObject(__GlContext *gc, int32_t kind, uint32_t name)
{
    auto *object = static_cast<__GlTextureObject *>(gc->os.allocate(gc, sizeof(__GlTextureObject)));
    if (!object) {
        __glSetError(GL_OUT_OF_MEMORY);
        return nullptr;
    }
    // A failed initialisation releases only the structure itself; the later failure paths also
    // free the object's data.
    if (!__glInitTextureObject(gc, object, kind, name)) {
        gc->os.free(gc, object);
        __glSetError(GL_OUT_OF_MEMORY);
        return nullptr;
    }
    __GlNameTable *t = gc->textureNames;
    if (!__glNamesStore(gc, t, name, object)) {
        __glFreeTextureObjectData(gc, object);
        gc->os.free(gc, object);
        __glSetError(GL_OUT_OF_MEMORY);
        return nullptr;
    }
    if (!__glNamesMarkUsed(gc, t, name)) {
        // The entry is nulled before the name is deleted, so that the object is released once, by
        // the lines below.
        __glNamesStore(gc, t, name, nullptr);
        __glNamesDeleteName(gc, t, name);
        __glFreeTextureObjectData(gc, object);
        gc->os.free(gc, object);
        __glSetError(GL_OUT_OF_MEMORY);
        return nullptr;
    }
    return object;
}

} // namespace gl_tex_binding

void __glBindTextureObject(__GlContext *gc, uint32_t unit, int32_t kind, uint32_t name)
{
    __GlTextureState &s = gc->texture;
    // The cast turns a negative kind into a huge value, so one comparison covers both ends.
    if (unit >= kGlTexUnits || uint32_t(kind) >= kGlTexKinds)
        return;
    __GlTexBinding &binding = s.units[unit].bindings[kind];
    if (name == binding.boundName)
        return;
    __glFlushVertexWork(gc);

    __GlTextureObject *object = nullptr;
    bool made = false;
    if (name == 0) {
        object = &s.defaultTextures[kind];
    } else {
        object = static_cast<__GlTextureObject *>(__glNamesLookup(gc->textureNames, name));
        if (object && object->targetKind != kind) {
            __glSetError(GL_INVALID_OPERATION);
            return;
        }
        if (!object) {
            object = gl_tex_binding::MakeObject(gc, kind, name);
            if (!object)
                return;
            made = true;
        }
    }
    // The unit node is made before anything changes.
    if (!gl_tex_binding::HasUnitNode(object, unit) && !__glTexAddUnitNode(gc, object, unit)) {
        // Only an object created by this call is undone; one found in the table belongs to earlier
        // users.
        if (made) {
            __glTexDropTableEntry(gc, name);
            __glFreeTextureObjectData(gc, object);
            gc->os.free(gc, object);
        }
        __glSetError(GL_OUT_OF_MEMORY);
        return;
    }

    __GlTextureObject *old = s.boundTextures[unit][kind];
    // The slot is switched before the old reference is dropped, because deletion compares the
    // slots with the dying object and would otherwise rebind this unit again.
    s.boundTextures[unit][kind] = object;
    // The unit works on its own copy of the parameters, so they are written back before the copy
    // is overwritten below.
    old->params = binding.params;
    if (old->name != 0)
        __glTexDropReference(gc, old);
    binding.params = object->params;
    binding.paramVersion = object->paramVersion;
    binding.boundName = object->name;
    if (object->name != 0)
        object->refCount++;
    __glMarkUnitDirty(gc->dirty, unit, kGlUnitBinding | kGlUnitFormat, kGlUnitAllParameters);
    __glTexHwCall(gc, kGlHwBindTexture, object);
}

bool __glDeleteTextureObject(__GlContext *gc, void *data)
{
    auto *object = static_cast<__GlTextureObject *>(data);
    __GlTextureState &s = gc->texture;
    // Also when a released name table destroys its objects.
    const __GlShareLockScope lock(gc);
    const int32_t kind = object->targetKind;

    // This context's bindings go back to the default object of the kind.
    for (__GlTexUserNode *n = object->boundUnits; n; n = n->next) {
        const uint32_t u = uint32_t(n->key);
        if (u >= kGlTexUnits)
            continue;
        if (s.boundTextures[u][kind] == object) {
            // With the pending flag cleared, the reference dropped inside the rebind cannot start
            // a second deletion of the object being walked here.
            object->flags &= ~kGlTexDeletePending;
            __glBindTextureObject(gc, u, kind, 0);
        }
        if (s.boundTextures[u][kGlTexKinds] == object)
            s.boundTextures[u][kGlTexKinds] = nullptr;
    }
    if (object->pbufferDrawable) {
        WGL_NOT_BUILT("__glReleaseTexImages");
        object->pbufferDrawable = nullptr;
        object->pbufferBuffer = -1;
        object->pbufferLevelCount = 0;
    }
    if (object->attachedFramebuffers)
        __glDetachFromBoundFramebuffers(gc, object);
    if (object->hwTexture)
        __glTexHwCall(gc, kGlHwDeleteTexture, object);
    // This context's bindings are gone by now, so the remaining references are held elsewhere. The
    // false result tells the caller to keep the table entry.
    if (object->refCount > 0) {
        object->flags |= kGlTexDeletePending;
        return false;
    }
    __glNamesRemoveRange(gc, gc->textureNames, object->name, 1);
    __glReleaseTextureBackEnds(gc, object);
    __glFreeTexelData(gc, object);
    __glFreeLevelRecords(gc, object);
    __GlTexUserNode **lists[2] = {&object->attachedFramebuffers, &object->boundUnits};
    for (__GlTexUserNode **list : lists)
        for (__GlTexUserNode *node = *list; node;) {
            // The link is read first because the node is freed before the loop moves on.
            __GlTexUserNode *next = node->next;
            if (node->notify)
                node->notify(gc, node->key);
            gc->os.free(gc, node);
            node = next;
        }
    gc->os.free(gc, object);
    return true;
}
