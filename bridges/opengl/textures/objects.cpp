// Texture objects: the template and the initialiser of an object, the
// release of what an object owns, the texture area's creation and
// destruction, the share lock and the framebuffers' holds.
#include "textures/objects.h"

#include "context/context.h"
#include "context/gl_enums.h"
#include "textures/internal.h"

// Builds, binds by default and tears down the texture area of a context, and guards the objects
// that contexts share. The parameter template has to be filled first, because each default and
// proxy object starts as a copy of it and then gets its own level records. The defaults are then
// bound at every unit, with unit nodes and parameter copies to match. Teardown first gives back
// the holds on named objects under the share lock, then frees the embedded objects. Embedded
// objects carry name 0 and stay outside the reference counting that named objects need.
__WglSharedLock __glShareLock;

// The section belongs to the process while the enter call comes from the context's own os table,
// so contexts that share textures meet on one lock. Each enter needs a leave on the same thread.
void __glEnterShareLock(__GlContext *gc)
{
    gc->os.enter(&__glShareLock.section);
}

void __glLeaveShareLock(__GlContext *gc)
{
    gc->os.leave(&__glShareLock.section);
}

// An empty slot answers 0, which a caller cannot tell from a procedure that returned 0. A
// residency query without a back end procedure therefore reads as not resident.
uintptr_t __glTexHwCall(__GlContext *gc, uint32_t slot, const void *object, uintptr_t b, uintptr_t c)
{
    __GlHwProc proc = gc->hwProcs.slot[slot];
    return proc ? proc(gc, reinterpret_cast<uintptr_t>(object), b, c) : 0;
}

void __glInitTextureDefaults(__GlContext *gc)
{
    __GlTextureObject &t = gc->texture.texDefaults;
    // Clearing first leaves the list heads, back end pointers, flags and border colour at zero, so
    // only the values that differ from zero are set below.
    t = {};
    __GlTexParams &p = t.params;
    p.wrapS = p.wrapT = p.wrapR = gl::GL_REPEAT;
    p.minFilter = gl::GL_NEAREST_MIPMAP_LINEAR;
    p.magFilter = gl::GL_LINEAR;
    p.priority = 1.0f;
    p.minLod = -1000.0f;
    p.maxLod = 1000.0f;
    p.baseLevel = 0;
    p.maxLevel = 1000;
    p.maxAnisotropy = 1.0f;
    p.depthTextureMode = gl::GL_LUMINANCE;
    p.compareMode = gl::GL_NONE;
    p.compareFunc = gl::GL_LEQUAL;
    t.paramVersion = 1;
    t.pbufferBuffer = -1;
}

namespace gl_tex_objects
{

struct KindShape {
    int32_t faces, levels;
};

// Gives the number of faces or layers and of levels that decide how many records an object gets. A
// limit still at 0 counts as 1, so there is at least one record and faces[0] exists. A 3D texture
// has one face, since its depth is kept in the level record, while an array texture has one entry
// per possible layer.
KindShape ShapeOf(const __GlContext *gc, int32_t kind)
{
    const int32_t levels = int32_t(gc->limits.mipmapLevels ? gc->limits.mipmapLevels : 1);
    const int32_t layers = int32_t(gc->limits.maxArrayTextureLayers ? gc->limits.maxArrayTextureLayers : 1);
    switch (kind) {
    case kGlTexCubeMap:
        return {6, levels};
    case kGlTex1DArray:
    case kGlTex2DArray:
        return {layers, levels};
    case kGlTexBuffer:
        return {1, 1};
    default:
        return {1, levels};
    }
}

void InitUnit(__GlTexUnit &u)
{
    // The S plane becomes (1, 0, 0, 0) and the T plane (0, 1, 0, 0), while R and Q stay all zero;
    // these are GL's initial texture generation planes.
    for (int c = 0; c < 4; c++) {
        __GlTexGen &g = u.texGen[c];
        g = {};
        g.mode = gl::GL_EYE_LINEAR;
        if (c < 2)
            g.eyePlane[c] = g.objectPlane[c] = 1.0f;
    }
    // The bindings of the unit are left alone, which lets __glInitTextureState call this after it
    // has filled them.
    __GlTexEnv &e = u.env;
    e = {};
    e.mode = gl::GL_MODULATE;
    e.combineRgb = e.combineAlpha = gl::GL_MODULATE;
    e.source0Rgb = e.source0Alpha = gl::GL_TEXTURE;
    e.source1Rgb = e.source1Alpha = gl::GL_PREVIOUS;
    e.source2Rgb = e.source2Alpha = gl::GL_CONSTANT;
    e.operand0Rgb = e.operand1Rgb = gl::GL_SRC_COLOR;
    e.operand2Rgb = gl::GL_SRC_ALPHA;
    e.operand0Alpha = e.operand1Alpha = e.operand2Alpha = gl::GL_SRC_ALPHA;
    e.rgbScale = e.alphaScale = 1.0f;
    u.coordReplace = 0;
    u.lodBias = 0.0f;
}

} // namespace gl_tex_objects

bool __glInitTextureObject(__GlContext *gc, __GlTextureObject *object, int32_t kind, uint32_t name)
{
    *object = gc->texture.texDefaults;
    // The template copy above overwrites every pointer in the object, so an object passed in must
    // not own anything yet.
    object->name = name;
    object->targetKind = kind;
    // Rectangle textures have neither repeat wrapping nor mipmaps, so the template's GL_REPEAT and
    // mipmap filter would be invalid for them.
    if (kind == kGlTexRectangle) {
        object->params.wrapS = object->params.wrapT = object->params.wrapR = gl::GL_CLAMP_TO_EDGE;
        object->params.minFilter = gl::GL_LINEAR;
    }
    const gl_tex_objects::KindShape shape = gl_tex_objects::ShapeOf(gc, kind);
    object->faceCount = shape.faces;
    object->levelCount = shape.levels;
    // The level records of every face are one block (faces[0] its start).
    object->faces = static_cast<__GlTexLevel **>(gc->os.allocate(gc, uint32_t(shape.faces) * sizeof(void *)));
    if (!object->faces)
        return false;
    auto *levels = static_cast<__GlTexLevel *>(
        gc->os.allocateArray(gc, uint32_t(shape.faces) * uint32_t(shape.levels), sizeof(__GlTexLevel)));
    // The face array goes back at once and its pointer is cleared, so a later release sees an
    // object without records and does nothing for them.
    if (!levels) {
        gc->os.free(gc, object->faces);
        object->faces = nullptr;
        return false;
    }
    for (int32_t f = 0; f < shape.faces; f++) {
        // Each face starts levelCount records after the one before. With 6 faces and 14 levels the
        // block has 84 records, and face 2 starts at record 28.
        object->faces[f] = levels + f * shape.levels;
        for (int32_t l = 0; l < shape.levels; l++) {
            object->faces[f][l].requestedFormat = 1;
            object->faces[f][l].version = 1;
            object->faces[f][l].formatId = 112; // no image: format id 0 is a layout (A8)
        }
    }
    return true;
}

// Frees the whole record block through faces[0], then the pointer array. Texel memory must be
// freed before this, because the records hold the only pointers to it used here.
void __glFreeLevelRecords(__GlContext *gc, __GlTextureObject *object)
{
    if (!object->faces)
        return;
    gc->os.free(gc, object->faces[0]);
    gc->os.free(gc, object->faces);
    object->faces = nullptr;
}

void __glFreeTexelData(__GlContext *gc, __GlTextureObject *object)
{
    if (!object->faces)
        return;
    for (int32_t f = 0; f < object->faceCount; f++) {
        __GlTexLevel *levels = object->faces[f];
        if (!levels)
            continue;
        for (int32_t l = 0; l < object->levelCount; l++) {
            // Array layers point into their owner's block: only the owner frees.
            if (levels[l].data && levels[l].ownsBlock)
                gc->os.free(gc, levels[l].data);
            // Clearing pointer and ownership on every level, borrowed ones too, keeps array layers
            // from pointing into a freed block and makes a second call harmless.
            levels[l].data = nullptr;
            levels[l].ownsBlock = 0;
        }
    }
}

void __glReleaseTextureBackEnds(__GlContext *gc, __GlTextureObject *object)
{
    if (object->hwTexture)
        __glTexHwCall(gc, kGlHwFreeTexture, object);
    if (object->swTexture)
        WGL_NOT_BUILT("swReleaseTexture");
    if (object->targetKind == kGlTexBuffer && object->bufferObject)
        WGL_NOT_BUILT("the buffer object's texture list");
}

// The order matters: the back end is handed the object while its levels are still there, then
// texel memory goes, then the records that point to it.
void __glFreeTextureObjectData(__GlContext *gc, __GlTextureObject *object)
{
    __glReleaseTextureBackEnds(gc, object);
    __glFreeTexelData(gc, object);
    __glFreeLevelRecords(gc, object);
    // An embedded object's unit nodes are one block, made at creation with
    // a node for every unit (no bind adds one later), headed by its start.
    for (__GlTexUserNode *node = object->boundUnits; node; node = node->next)
        if (node->notify)
            node->notify(gc, node->key);
    gc->os.free(gc, object->boundUnits);
    object->boundUnits = nullptr;
}

bool __glInitTextureState(__GlContext *gc)
{
    __GlTextureState &s = gc->texture;
    gc->activeTexture = 0;
    // A name table already set on the context is kept, and only a context without one makes its
    // own.
    if (!gc->textureNames) {
        gc->textureNames = __glNamesCreate(gc, kGlNamesTextures, __glDeleteTextureObject);
        if (!gc->textureNames) {
            __glSetError(GL_OUT_OF_MEMORY);
            return false;
        }
    }
    for (int32_t k = 0; k < int32_t(kGlTexKinds); k++) {
        __GlTextureObject *object = &s.defaultTextures[k];
        if (!__glInitTextureObject(gc, object, k, 0)) {
            __glSetError(GL_OUT_OF_MEMORY);
            return false;
        }
        // The nodes are one array linked in unit order, the last one ending the list. Having a
        // node for every unit lets the parameter setters find each unit that holds the default
        // object.
        auto *nodes =
            static_cast<__GlTexUserNode *>(gc->os.allocateArray(gc, kGlTexUnits, sizeof(__GlTexUserNode)));
        if (!nodes) {
            __glSetError(GL_OUT_OF_MEMORY);
            return false;
        }
        for (uint32_t u = 0; u < kGlTexUnits; u++) {
            s.boundTextures[u][k] = object;
            s.units[u].bindings[k].boundName = 0;
            // Each unit starts with its own copy of the object's parameters, so the two agree
            // before the first change.
            s.units[u].bindings[k].params = object->params;
            nodes[u] = {u, nullptr, u + 1 < kGlTexUnits ? &nodes[u + 1] : nullptr};
        }
        object->boundUnits = nodes;
        // The proxy object gets level records but no unit nodes, since it is never put into a
        // binding slot here.
        if (!__glInitTextureObject(gc, &s.proxyTextures[k], k, 0)) {
            __glSetError(GL_OUT_OF_MEMORY);
            return false;
        }
    }
    for (float(&c)[4] : s.currentTexCoords) {
        c[0] = c[1] = c[2] = 0.0f;
        c[3] = 1.0f;
    }
    for (uint32_t u = 0; u < kGlTexUnits; u++) {
        gl_tex_objects::InitUnit(s.units[u]);
        s.boundTextures[u][kGlTexKinds] = nullptr;
    }
    return true;
}

// Undoes __glInitTextureState. Named objects are let go first, then the name table, then the
// embedded objects that the slots were pointed back to.
void __glFreeTextureState(__GlContext *gc)
{
    __GlTextureState &s = gc->texture;
    if (gc->textureNames) {
        // This context's holds on named objects go first, so a table other
        // contexts still share keeps no count of a context that is gone.
        {
            const __GlShareLockScope lock(gc);
            for (uint32_t u = 0; u < kGlTexUnits; u++)
                for (uint32_t k = 0; k < kGlTexKinds; k++) {
                    __GlTextureObject *object = s.boundTextures[u][k];
                    if (!object || object->name == 0)
                        continue;
                    // The slot returns to the default object before the hold is dropped, so no
                    // slot points at an object that the drop may destroy. An object bound at two
                    // units is met twice and gives back two holds.
                    s.boundTextures[u][k] = &s.defaultTextures[k];
                    s.units[u].bindings[k].boundName = 0;
                    if (s.boundTextures[u][kGlTexKinds] == object)
                        s.boundTextures[u][kGlTexKinds] = nullptr;
                    __glTexDropReference(gc, object);
                }
        }
        __glNamesRelease(gc, gc->textureNames);
        gc->textureNames = nullptr;
    }
    for (uint32_t k = 0; k < kGlTexKinds; k++) {
        __glFreeTextureObjectData(gc, &s.defaultTextures[k]);
        __glFreeTextureObjectData(gc, &s.proxyTextures[k]);
    }
    for (auto &unit : s.boundTextures)
        for (__GlTextureObject *&slot : unit)
            slot = nullptr;
}

// Takes a counted hold on a named object. Embedded objects live as long as their context and need
// no count.
void __glTextureAddHolder(__GlContext *gc, __GlTextureObject *object)
{
    if (object->name == 0)
        return;
    __glEnterShareLock(gc);
    object->refCount++;
    __glLeaveShareLock(gc);
}

bool __glTextureDropHolder(__GlContext *gc, __GlTextureObject *object)
{
    if (object->name == 0)
        return false;
    __glEnterShareLock(gc);
    // When this answers true the object is gone, so the caller must not touch it again.
    const bool destroyed = __glTexDropReference(gc, object);
    __glLeaveShareLock(gc);
    return destroyed;
}
