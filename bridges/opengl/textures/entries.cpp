// The texture-object entry points: glBindTexture, glDeleteTextures,
// glGenTextures, glIsTexture, glPrioritizeTextures, glAreTexturesResident,
// glActiveTexture and glClientActiveTexture.
#include "context/context.h"
#include "context/entries.h"
#include "context/gl_enums.h"
#include "textures/internal.h"
#include "textures/objects.h"

// Implements the application-facing calls on texture names and active units, and lists them with
// the image calls in one entry table. Each call fetches the current context and gives up quietly
// when there is none or when it is refused inside a Begin block. Arguments are then checked, and
// the real work goes to the binding code, the name table or the hardware hooks. Binding and
// deleting hold the share lock around the name table, while pending vertex work is flushed before
// state it depends on changes.
int32_t __glTextureKindOfTarget(uint32_t target)
{
    switch (target) {
    case gl::GL_TEXTURE_1D:
        return kGlTex1D;
    case gl::GL_TEXTURE_2D:
        return kGlTex2D;
    case gl::GL_TEXTURE_3D:
        return kGlTex3D;
    case gl::GL_TEXTURE_CUBE_MAP:
        return kGlTexCubeMap;
    case gl::GL_TEXTURE_RECTANGLE:
        return kGlTexRectangle;
    case gl::GL_TEXTURE_1D_ARRAY:
        return kGlTex1DArray;
    case gl::GL_TEXTURE_2D_ARRAY:
        return kGlTex2DArray;
    case gl::GL_TEXTURE_BUFFER:
        return kGlTexBuffer;
    default:
        return -1;
    }
}

namespace gl_tex_entries
{

void WINAPI BindTexture(uint32_t target, uint32_t name)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    const int32_t kind = __glTextureKindOfTarget(target);
    // Kind is used as an array index below, so an unknown target has to be turned away here.
    if (kind < 0) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // The name bound already returns at once; the unit's binding is this
    // context's own, so the test needs no lock.
    if (gc->activeTexture < kGlTexUnits &&
        gc->texture.units[gc->activeTexture].bindings[kind].boundName == name)
        return;
    // The lock covers lookup, creation and reference counting as one step, so that two contexts
    // sharing names cannot both create an object for the same name.
    __glEnterShareLock(gc);
    __glBindTextureObject(gc, gc->activeTexture, kind, name);
    __glLeaveShareLock(gc);
}

void WINAPI DeleteTextures(int32_t n, const uint32_t *names)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    if (n <= 0 || !names)
        return;
    for (int32_t i = 0; i < n; i++) {
        const uint32_t name = names[i];
        // Name 0 stands for the default objects, which cannot be deleted.
        if (name == 0)
            continue;
        // The lock is taken anew for each name, so a long list does not hold up other contexts
        // throughout.
        __glEnterShareLock(gc);
        void *object = __glNamesLookup(gc->textureNames, name);
        // The entry goes only if the object was really destroyed. One still referenced keeps its
        // entry, and __glTexDropReference removes it with the last reference.
        if (object && __glDeleteTextureObject(gc, object))
            __glTexDropTableEntry(gc, name);
        __glLeaveShareLock(gc);
    }
}

void WINAPI GenTextures(int32_t n, uint32_t *names)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc) || !names)
        return;
    if (n < 0) {
        __glSetError(GL_INVALID_VALUE);
        return;
    }
    if (n == 0)
        return;
    // No run of names (or no memory for its record): nothing is handed out.
    const uint32_t first = __glNamesAddRange(gc, gc->textureNames, uint32_t(n));
    // Zero is never a valid texture name here, so it can serve as the failure answer.
    if (first == 0) {
        __glSetError(GL_OUT_OF_MEMORY);
        return;
    }
    // The sum is formed in 64 bits so that it cannot wrap. For first 5 and n 3 the table must
    // cover indices below 8, which includes names 5, 6 and 7.
    if (gc->textureNames->objects && !__glNamesGrow(gc, gc->textureNames, uint64_t(first) + uint32_t(n))) {
        // The reserved run is given back, so a failed call uses up no names.
        __glNamesRemoveRange(gc, gc->textureNames, first, uint32_t(n));
        __glSetError(GL_OUT_OF_MEMORY);
        return;
    }
    for (int32_t i = 0; i < n; i++)
        names[i] = first + uint32_t(i);
}

uint8_t WINAPI IsTexture(uint32_t name)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return 0;
    return __glNamesIsObject(gc->textureNames, name) ? 1 : 0;
}

void WINAPI PrioritizeTextures(int32_t n, const uint32_t *names, const float *priorities)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    if (n <= 0 || !names || !priorities)
        return;
    __GlTextureState &s = gc->texture;
    for (int32_t i = 0; i < n; i++) {
        if (names[i] == 0)
            continue;
        auto *object = static_cast<__GlTextureObject *>(__glNamesLookup(gc->textureNames, names[i]));
        if (!object)
            continue;
        float p = priorities[i];
        p = p < 0.0f ? 0.0f : (p > 1.0f ? 1.0f : p);
        // A NaN passes both comparisons of the clamp unchanged; it is the one value unequal to
        // itself, and it becomes 0.
        if (p != p)
            p = 0.0f;
        object->params.priority = p;
        object->paramVersion++;
        // Each unit holds its own copy of the parameters, and a later rebind writes that copy back
        // into the object. Without this update the old priority would return.
        for (const __GlTexUserNode *node = object->boundUnits; node; node = node->next) {
            const uint32_t u = uint32_t(node->key);
            // A node can outlive the binding it was made for, so the slot is compared before the
            // unit's copy is touched.
            if (u < kGlTexUnits && s.boundTextures[u][object->targetKind] == object) {
                s.units[u].bindings[object->targetKind].params.priority = p;
                __glMarkUnitDirty(gc->dirty, u, 0, kGlUnitPriority);
            }
        }
    }
}

uint8_t WINAPI AreTexturesResident(int32_t n, const uint32_t *names, uint8_t *residences)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return 0;
    // An empty list counts as resident.
    if (n <= 0)
        return 1;
    if (!names || !residences)
        return 0;
    uint8_t all = 1;
    for (int32_t i = 0; i < n; i++) {
        auto *object = names[i]
                           ? static_cast<__GlTextureObject *>(__glNamesLookup(gc->textureNames, names[i]))
                           : nullptr;
        // Name 0 and names without an object end the call with an error; results already stored
        // for earlier names stay in the array.
        if (!object) {
            __glSetError(GL_INVALID_VALUE);
            return 0;
        }
        residences[i] = __glTexHwCall(gc, kGlHwTextureResident, object) ? 1 : 0;
        if (!residences[i])
            all = 0;
    }
    return all;
}

void WINAPI ActiveTexture(uint32_t texture)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    const uint32_t index = texture - gl::GL_TEXTURE0; // below GL_TEXTURE0 wraps far past the units
    if (index >= kGlTexUnits) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    // The flush follows validation, so a bad enum disturbs nothing, and precedes the switch, so
    // queued vertices are still processed under the old unit.
    __glFlushVertexWork(gc);
    gc->activeTexture = index;
    __GlHwProc proc = gc->hwProcs.slot[kGlHwActiveTexture];
    // The hook is optional; the context's own index is already set when it runs.
    if (proc)
        proc(gc, index, 0, 0);
}

void WINAPI ClientActiveTexture(uint32_t texture)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    const uint32_t index = texture - gl::GL_TEXTURE0;
    // The limit is the number of texture coordinate units, not the larger or smaller count of
    // image units used by ActiveTexture. No hardware hook is told of the change.
    if (index >= kGlTexCoordUnits) {
        __glSetError(GL_INVALID_ENUM);
        return;
    }
    __glFlushVertexWork(gc);
    gc->clientActiveTexture = index;
}

} // namespace gl_tex_entries

const __GlEntryTable &__glTextureEntries()
{
    // The rows are static, so they are built once and outlive the call.
    static const __GlEntryRow rows[] = {
        GL_ENTRY(BindTexture, gl_tex_entries::BindTexture),
        GL_ENTRY(DeleteTextures, gl_tex_entries::DeleteTextures),
        GL_ENTRY(GenTextures, gl_tex_entries::GenTextures),
        GL_ENTRY(IsTexture, gl_tex_entries::IsTexture),
        GL_ENTRY(PrioritizeTextures, gl_tex_entries::PrioritizeTextures),
        GL_ENTRY(AreTexturesResident, gl_tex_entries::AreTexturesResident),
        GL_ENTRY(ActiveTexture, gl_tex_entries::ActiveTexture),
        GL_ENTRY(ClientActiveTexture, gl_tex_entries::ClientActiveTexture),
        GL_ENTRY(TexImage1D, __glTexImage1D),
        GL_ENTRY(TexImage2D, __glTexImage2D),
        GL_ENTRY(TexImage3D, __glTexImage3D),
        GL_ENTRY(TexSubImage1D, __glTexSubImage1D),
        GL_ENTRY(TexSubImage2D, __glTexSubImage2D),
        GL_ENTRY(TexSubImage3D, __glTexSubImage3D),
        GL_ENTRY(CopyTexImage2D, __glCopyTexImage2D),
        GL_ENTRY(CopyTexSubImage2D, __glCopyTexSubImage2D),
        GL_ENTRY(CopyTexImage1D, __glCopyTexImage1D),
        GL_ENTRY(CompressedTexImage1D, __glCompressedTexImage1D),
        GL_ENTRY(CompressedTexImage2D, __glCompressedTexImage2D),
        GL_ENTRY(CompressedTexImage3D, __glCompressedTexImage3D),
        GL_ENTRY(CompressedTexSubImage2D, __glCompressedTexSubImage2D),
        GL_ENTRY(CopyTexSubImage1D, __glCopyTexSubImage1D),
        GL_ENTRY(CopyTexSubImage3D, __glCopyTexSubImage3D),
        GL_ENTRY(GetTexImage, __glGetTexImage),
        GL_ENTRY(GetCompressedTexImage, __glGetCompressedTexImage),
    };
    return __glEntryTableOf("textures", rows);
}
