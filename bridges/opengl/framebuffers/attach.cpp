// Attachments: storing an image or renderbuffer into a framebuffer's slots
// with the one hold per framebuffer, releasing it when it leaves the last
// slot, the seven attach entry points' shared checks, and the two
// attachment queries (framebuffer objects and the window framebuffer).
#include "context/context.h"
#include "context/gl_enums.h"
#include "framebuffers/internal.h"
#include "framebuffers/objects.h"
#include "textures/internal.h"
#include "textures/objects.h"

namespace gl_fb_attach
{

// Turns attach calls into records in a framebuffer's slots and answers queries about them. An
// entry gets its framebuffers and slots from AttachTargets, runs its own object checks, then
// reaches __glFbAttach, directly or through Finish, which calls StoreSlot for each framebuffer and
// slot. However many slots name an object, the framebuffer has one node on that object's
// attachedFramebuffers list and one count in its refCount. Both are taken before the first slot
// names the object and given back after the last one stops. List and count change under the share
// lock, and a record with objectType 0 means an empty slot.
bool SlotNames(const __GlFramebufferAttachment &s, uint32_t type, uint32_t name)
{
    return s.objectType == type && s.objectName == name;
}

// Answers whether this framebuffer already has its hold on the object. With one texture in colour
// slot 0 and in the depth slot, clearing colour slot 0 still gives true here, so the hold stays.
bool AnySlotNames(const __GlFramebuffer *fb, uint32_t type, uint32_t name)
{
    for (const __GlFramebufferAttachment &s : fb->attachments)
        if (SlotNames(s, type, name))
            return true;
    return false;
}

// Decides whether storing a over s would change anything; StoreSlot skips the store when it would
// not.
bool SameImage(const __GlFramebufferAttachment &s, const __GlFramebufferAttachment &a)
{
    if (s.objectType != a.objectType || s.objectName != a.objectName)
        return false;
    // Level, face, offset and layering mean something for textures only. Two empty records also
    // end here as equal, so detaching from an empty slot is a no-op.
    if (a.objectType != kGlFbTexture)
        return true;
    return s.level == a.level && s.face == a.face && s.zOffset == a.zOffset && s.layered == a.layered;
}

// Finds the object's list head and points *refCount at its counter. A null result means the name
// has no object, and *refCount is then left as it was. Any type other than kGlFbTexture is looked
// up among the renderbuffers, so callers must rule out type 0. The returned pointers lead into the
// object itself, so callers take the share lock before the call and keep it while using them.
__GlTexUserNode **ListOf(__GlContext *gc, uint32_t type, uint32_t name, int32_t **refCount)
{
    if (type == kGlFbTexture) {
        auto *t = static_cast<__GlTextureObject *>(__glNamesLookup(gc->textureNames, name));
        if (!t)
            return nullptr;
        *refCount = &t->refCount;
        return &t->attachedFramebuffers;
    }
    auto *r = static_cast<__GlRenderbuffer *>(__glNamesLookup(gc->renderbufferNames, name));
    if (!r)
        return nullptr;
    *refCount = &r->refCount;
    return &r->attachedFramebuffers;
}

// The framebuffer's hold on a newly named object: its reference and node.
void AddHold(__GlContext *gc, __GlFramebuffer *fb, uint32_t type, uint32_t name, __GlTexUserNode *node)
{
    int32_t *refCount = nullptr;
    // One lock spans the lookup, the link and the count, so another context of the share group
    // cannot change the list in between.
    const __GlShareLockScope lock(gc);
    __GlTexUserNode **list = ListOf(gc, type, name, &refCount);
    if (!list) {
        // The node belongs to this function from the call on: StoreSlot clears its own pointer
        // afterwards, so a node that cannot be linked must be freed here.
        gc->os.free(gc, node);
        return;
    }
    // The framebuffer's address is the key that __glReleaseAttachedObject searches for when the
    // hold ends.
    node->key = reinterpret_cast<uintptr_t>(fb);
    node->notify = nullptr;
    node->next = *list;
    *list = node;
    ++*refCount;
}

// Replaces one slot's record, moves the holds to match and tells the back end. *spare is the node
// allocated beforehand for a new hold; it becomes null once used, so the second slot of a depth
// and stencil pair cannot link it again.
void StoreSlot(__GlContext *gc, __GlFramebuffer *fb, uint32_t slot, const __GlFramebufferAttachment &a,
               __GlTexUserNode **spare)
{
    __GlFramebufferAttachment &s = fb->attachments[slot];
    // An unchanged image returns before the status flags are cleared, so attaching the same thing
    // again costs no new completeness check and no back end call.
    if (SameImage(s, a))
        return;
    // A copy, not a reference: the slot is overwritten below while the old type and name are still
    // needed for the release and the notification.
    const __GlFramebufferAttachment old = s;
    // This has to be worked out before the slot is written. Afterwards the slot itself would name
    // the object, and a first attachment would look as if it were already held.
    const bool hold = a.objectType != 0 && !AnySlotNames(fb, a.objectType, a.objectName);
    s = a;
    if (hold && *spare) {
        AddHold(gc, fb, a.objectType, a.objectName, *spare);
        *spare = nullptr;
    }
    // Release comes after the store because __glReleaseAttachedObject keeps the hold while any
    // slot names the object. Going from level 0 to level 1 of the same texture therefore leaves
    // node and count alone, as the new record still names it.
    if (old.objectType != 0)
        __glReleaseAttachedObject(old.objectType, old.objectName, gc, fb);
    // The recorded status described the previous attachments, so both the known mark and the
    // complete mark go.
    fb->flags &= ~(kGlFbStatusKnown | kGlFbComplete);
    fb->changeCount++;
    // A detach has no type of its own, so the type of the object that left picks the notification.
    // The last argument is 1 when the slot is now filled and 0 when it was emptied.
    const uint32_t type = a.objectType ? a.objectType : old.objectType;
    __glFbHwCall(gc, type == kGlFbRenderbuffer ? kGlHwFramebufferRenderbufferChanged : kGlHwFramebufferTextureChanged,
                 reinterpret_cast<uintptr_t>(fb), slot, a.objectType != 0);
}

// The slot or slot pair of an attachment point; false for any other value.
bool SlotsOf(uint32_t attachment, uint32_t *first, uint32_t *count)
{
    *count = 1;
    // The subtraction is unsigned, so a value below kGlFbColorAttachment0 wraps to a huge number
    // and fails the same single comparison that rejects values past the last colour slot.
    if (attachment - kGlFbColorAttachment0 < kGlFbColorSlots) {
        *first = attachment - kGlFbColorAttachment0;
        return true;
    }
    switch (attachment) {
    case gl::GL_DEPTH_ATTACHMENT:
        *first = kGlFbDepthSlot;
        return true;
    case gl::GL_STENCIL_ATTACHMENT:
        *first = kGlFbStencilSlot;
        return true;
    // Covers two slots as a range starting at the depth slot, which works only while
    // kGlFbStencilSlot directly follows kGlFbDepthSlot.
    case gl::GL_DEPTH_STENCIL_ATTACHMENT:
        *first = kGlFbDepthSlot;
        *count = 2;
        return true;
    // *first is not written on this path, so callers may use it only after a true result.
    default:
        return false;
    }
}

} // namespace gl_fb_attach

// Stores a into count slots from first on, in one or two framebuffers; a zeroed record detaches.
// Every node that may be needed is allocated before any slot changes, so running out of memory
// reports the error and leaves all attachments as they were.
void __glFbAttach(__GlContext *gc, __GlFramebuffer *const *fbs, uint32_t fbCount, uint32_t first, uint32_t count,
                  const __GlFramebufferAttachment &a)
{
    using namespace gl_fb_attach;
    // One node per framebuffer is enough even for a slot pair: once the first slot is stored, the
    // second finds the object already named and takes no hold.
    __GlTexUserNode *nodes[2] = {};
    for (uint32_t i = 0; i < fbCount && i < 2; i++) {
        // A detach takes no hold, and an object that some slot already names has one.
        if (a.objectType == 0 || AnySlotNames(fbs[i], a.objectType, a.objectName))
            continue;
        nodes[i] = static_cast<__GlTexUserNode *>(gc->os.allocate(gc, sizeof(__GlTexUserNode)));
        if (!nodes[i]) {
            for (__GlTexUserNode *n : nodes)
                gc->os.free(gc, n);
            __glSetError(GL_OUT_OF_MEMORY);
            return;
        }
    }
    // With two different framebuffers and a depth and stencil attachment this makes four StoreSlot
    // calls but takes at most two holds, one for each framebuffer.
    for (uint32_t i = 0; i < fbCount && i < 2; i++)
        for (uint32_t slot = first; slot < first + count && slot < kGlFbSlots; slot++)
            StoreSlot(gc, fbs[i], slot, a, &nodes[i]);
    // StoreSlot nulls the entry of a node it passed on, so what is given back here was never
    // linked.
    for (__GlTexUserNode *n : nodes)
        gc->os.free(gc, n);
}

// Ends the framebuffer's hold on an object, but only when no slot names it any more. Callers must
// therefore change the slot first; called earlier, this returns without doing anything.
void __glReleaseAttachedObject(uint32_t type, uint32_t name, __GlContext *gc, __GlFramebuffer *fb)
{
    using namespace gl_fb_attach;
    if (type == 0 || name == 0 || AnySlotNames(fb, type, name))
        return;
    // The lock is held until return, so the count drop and a possible destruction below fall under
    // it as well.
    const __GlShareLockScope lock(gc);
    int32_t *refCount = nullptr;
    __GlTexUserNode **link = ListOf(gc, type, name, &refCount);
    if (!link)
        return;
    // Walks the links rather than the nodes, so unlinking the head and unlinking a later node are
    // the same assignment.
    while (*link && (*link)->key != reinterpret_cast<uintptr_t>(fb))
        link = &(*link)->next;
    if (!*link)
        return; // no hold of this framebuffer
    __GlTexUserNode *node = *link;
    *link = node->next;
    gc->os.free(gc, node);
    if (type == kGlFbTexture) {
        // For textures the count is left to __glTexDropReference; only the renderbuffer branch
        // below lowers it by hand.
        __glTexDropReference(gc, static_cast<__GlTextureObject *>(__glNamesLookup(gc->textureNames, name)));
        return;
    }
    // ListOf found this name under the same lock, so the object is there.
    auto *r = static_cast<__GlRenderbuffer *>(__glNamesLookup(gc->renderbufferNames, name));
    // The order of the tests matters: the count drops every time, but destruction is tried only at
    // zero and only if a deletion was already requested. The name leaves the table only when the
    // destroy call reports true.
    if (--r->refCount == 0 && (r->flags & kGlFbDeletePending) && __glDeleteRenderbufferObject(gc, r))
        __glFbDropTableEntry(gc, gc->renderbufferNames, name);
}

// Empties every slot that names the texture in the current context's draw and read framebuffers.
// Framebuffers that are not bound here keep their attachments and their holds.
void __glDetachFromBoundFramebuffers(__GlContext *gc, __GlTextureObject *texture)
{
    using namespace gl_fb_attach;
    if (!__glFbReady(gc) || texture->name == 0)
        return;
    __GlFramebufferState &s = gc->framebuffer;
    // When one framebuffer is bound at both points, the second entry is null so that it is not
    // processed twice.
    __GlFramebuffer *fbs[2] = {s.drawFramebuffer, s.readFramebuffer != s.drawFramebuffer ? s.readFramebuffer : nullptr};
    for (__GlFramebuffer *fb : fbs) {
        // Name 0 is the window framebuffer, which has no object attachments to clear.
        if (!fb || fb->name == 0 || !AnySlotNames(fb, kGlFbTexture, texture->name))
            continue;
        for (uint32_t slot = 0; slot < kGlFbSlots; slot++)
            if (SlotNames(fb->attachments[slot], kGlFbTexture, texture->name)) {
                // The detach below may give up this framebuffer's reference. Clearing the mark
                // first means that the drop happens with no deletion pending on the texture.
                texture->flags &= ~kGlTexDeletePending;
                // The zeroed record is the detach request, and &fb serves as an array of one
                // framebuffer.
                __glFbAttach(gc, &fb, 1, slot, 1, __GlFramebufferAttachment{});
            }
    }
}

namespace gl_fb_attach
{

// The front part of every attach entry: the framebuffers the target names
// (GL_INVALID_OPERATION unless they are objects) and the slots.
bool AttachTargets(__GlContext *gc, uint32_t target, uint32_t attachment, __GlFramebuffer **fbs, uint32_t *fbCount,
                   uint32_t *first, uint32_t *count)
{
    __GlFramebufferState &s = gc->framebuffer;
    __GlFramebuffer *draw = s.drawFramebuffer, *read = s.readFramebuffer;
    // For a known target this fails without setting an error here. An unknown target goes on to
    // the switch, so it still gets GL_INVALID_ENUM.
    if (!__glFbReady(gc) && (target == kGlFbReadFramebuffer || target == kGlFbDrawFramebuffer || target == kGlFbFramebuffer))
        return false;
    bool ok;
    switch (target) {
    case kGlFbReadFramebuffer:
        ok = read->name != 0;
        fbs[0] = read;
        *fbCount = 1;
        break;
    case kGlFbDrawFramebuffer:
        ok = draw->name != 0;
        fbs[0] = draw;
        *fbCount = 1;
        break;
    // This target changes both bindings, so both must be objects. If they are the same framebuffer
    // the count is 1 and it is stored into once.
    case kGlFbFramebuffer:
        ok = draw->name != 0 && read->name != 0;
        fbs[0] = draw;
        fbs[1] = read;
        *fbCount = read != draw ? 2 : 1;
        break;
    default:
        __glSetError(GL_INVALID_ENUM);
        return false;
    }
    // The binding is judged before the attachment value, so a bad attachment on the window
    // framebuffer gives GL_INVALID_OPERATION, not GL_INVALID_ENUM.
    if (!ok) {
        __glSetError(GL_INVALID_OPERATION);
        return false;
    }
    if (!SlotsOf(attachment, first, count)) {
        __glSetError(GL_INVALID_ENUM);
        return false;
    }
    return true;
}

__GlTextureObject *TextureOf(__GlContext *gc, uint32_t name)
{
    return static_cast<__GlTextureObject *>(__glNamesLookup(gc->textureNames, name));
}

// The bound is the context's limit, not the number of levels the texture has. The sign is tested
// first because the cast would turn -1 into a large positive number.
bool LevelInRange(__GlContext *gc, int32_t level)
{
    return level >= 0 && uint32_t(level) < gc->limits.mipmapLevels;
}

// What every texture attach entry does once its object checks passed.
void Finish(__GlContext *gc, __GlFramebuffer **fbs, uint32_t fbCount, uint32_t first, uint32_t count,
            uint32_t texture, int32_t level, int32_t face, int32_t zOffset, bool layered)
{
    // Vertex work still pending was issued for the old attachments, so it is flushed before they
    // change.
    __glFlushVertexWork(gc);
    // With texture 0 the record stays zeroed and the call detaches; level, face and offset are
    // then ignored, which is why the entries check them only for a nonzero texture.
    __GlFramebufferAttachment a = {};
    if (texture != 0)
        a = {kGlFbTexture, texture, level, face, zOffset, uint8_t(layered)};
    __glFbAttach(gc, fbs, fbCount, first, count, a);
}

// The six cube face enums are consecutive, so a face index is the distance from the first: 0x8517
// - 0x8515 = 2.
constexpr uint32_t kCubeFace0 = 0x8515, kCubeFace5 = 0x851A;

} // namespace gl_fb_attach

// The attach entries with their object checks.
namespace gl_fb_attach_entries
{
using namespace gl_fb_attach;

// Expands into declarations and early returns inside the entry itself, so the entry's parameters
// must be called target and attachment. After it, fbs[1] is set only if the target was
// kGlFbFramebuffer, and fbCount says how many entries to use.
#define FB_ATTACH_PROLOGUE                                                                                        \
    __GlContext *gc = __glCurrentContext();                                                                       \
    if (!gc || __glRefusedInsideBegin(gc))                                                                        \
        return;                                                                                                   \
    __GlFramebuffer *fbs[2];                                                                                      \
    uint32_t fbCount, first, count;                                                                               \
    if (!AttachTargets(gc, target, attachment, fbs, &fbCount, &first, &count))                                    \
        return

void WINAPI FramebufferTexture1D(uint32_t target, uint32_t attachment, uint32_t textarget, uint32_t texture,
                                 int32_t level)
{
    FB_ATTACH_PROLOGUE;
    if (texture != 0) {
        if (textarget != gl::GL_TEXTURE_1D)
            return void(__glSetError(GL_INVALID_ENUM));
        const __GlTextureObject *t = TextureOf(gc, texture);
        if (!t || t->targetKind != kGlTex1D)
            return void(__glSetError(GL_INVALID_OPERATION));
        if (!LevelInRange(gc, level))
            return void(__glSetError(GL_INVALID_VALUE));
    }
    Finish(gc, fbs, fbCount, first, count, texture, level, 0, 0, false);
}

void WINAPI FramebufferTexture2D(uint32_t target, uint32_t attachment, uint32_t textarget, uint32_t texture,
                                 int32_t level)
{
    FB_ATTACH_PROLOGUE;
    int32_t face = 0;
    if (texture != 0) {
        const __GlTextureObject *t = TextureOf(gc, texture);
        if (!t)
            return void(__glSetError(GL_INVALID_OPERATION));
        // The textarget fixes which kind of texture is acceptable, and for a cube also the face:
        // 0x8517 asks for kGlTexCubeMap and face 2. The unsigned range test rejects values on both
        // sides of the six faces.
        int32_t kind;
        if (textarget == gl::GL_TEXTURE_2D)
            kind = kGlTex2D;
        else if (textarget == gl::GL_TEXTURE_RECTANGLE)
            kind = kGlTexRectangle;
        else if (textarget - kCubeFace0 <= kCubeFace5 - kCubeFace0)
            kind = kGlTexCubeMap, face = int32_t(textarget - kCubeFace0);
        else
            return void(__glSetError(GL_INVALID_ENUM));
        if (t->targetKind != kind)
            return void(__glSetError(GL_INVALID_OPERATION));
        if (!LevelInRange(gc, level))
            return void(__glSetError(GL_INVALID_VALUE));
    }
    Finish(gc, fbs, fbCount, first, count, texture, level, face, 0, false);
}

void WINAPI FramebufferTexture3D(uint32_t target, uint32_t attachment, uint32_t textarget, uint32_t texture,
                                 int32_t level, int32_t zoffset)
{
    FB_ATTACH_PROLOGUE;
    if (texture != 0) {
        if (textarget != gl::GL_TEXTURE_3D)
            return void(__glSetError(GL_INVALID_ENUM));
        const __GlTextureObject *t = TextureOf(gc, texture);
        if (!t || t->targetKind != kGlTex3D)
            return void(__glSetError(GL_INVALID_OPERATION));
        if (!LevelInRange(gc, level) || zoffset < 0 || uint32_t(zoffset) > gc->limits.maxTextureSize)
            return void(__glSetError(GL_INVALID_VALUE));
    }
    Finish(gc, fbs, fbCount, first, count, texture, level, 0, zoffset, false);
}

void WINAPI FramebufferTextureLayer(uint32_t target, uint32_t attachment, uint32_t texture, int32_t level,
                                    int32_t layer)
{
    FB_ATTACH_PROLOGUE;
    int32_t face = 0, zOffset = 0;
    if (texture != 0) {
        const __GlTextureObject *t = TextureOf(gc, texture);
        if (!t)
            return void(__glSetError(GL_INVALID_OPERATION));
        if (layer < 0 || !LevelInRange(gc, level))
            return void(__glSetError(GL_INVALID_VALUE));
        // A slice of a 3D texture is kept in zOffset, a layer of an array in face. Layer 5 of a 2D
        // array is stored as face 5, zOffset 0.
        if (t->targetKind == kGlTex3D)
            zOffset = layer;
        else if (t->targetKind == kGlTex1DArray || t->targetKind == kGlTex2DArray)
            face = layer;
        else
            return void(__glSetError(GL_INVALID_OPERATION));
    }
    Finish(gc, fbs, fbCount, first, count, texture, level, face, zOffset, false);
}

void WINAPI FramebufferTextureARB(uint32_t target, uint32_t attachment, uint32_t texture, int32_t level)
{
    FB_ATTACH_PROLOGUE;
    bool layered = false;
    if (texture != 0) {
        const __GlTextureObject *t = TextureOf(gc, texture);
        if (!t)
            return void(__glSetError(GL_INVALID_OPERATION));
        if (!LevelInRange(gc, level))
            return void(__glSetError(GL_INVALID_VALUE));
        const int32_t k = t->targetKind;
        if (k == kGlTexBuffer)
            return void(__glSetError(GL_INVALID_OPERATION));
        // Kinds whose level holds several images are attached whole and marked layered; the others
        // are attached as a single image.
        layered = k == kGlTex3D || k == kGlTexCubeMap || k == kGlTex1DArray || k == kGlTex2DArray;
    }
    Finish(gc, fbs, fbCount, first, count, texture, level, 0, 0, layered);
}

void WINAPI FramebufferTextureFaceARB(uint32_t target, uint32_t attachment, uint32_t texture, int32_t level,
                                      uint32_t face)
{
    FB_ATTACH_PROLOGUE;
    if (texture != 0) {
        const __GlTextureObject *t = TextureOf(gc, texture);
        if (!t)
            return void(__glSetError(GL_INVALID_OPERATION));
        // Unsigned wrap-around makes this one comparison reject values below the first face as
        // well as above the last.
        if (face - kCubeFace0 > kCubeFace5 - kCubeFace0)
            return void(__glSetError(GL_INVALID_ENUM));
        if (t->targetKind != kGlTexCubeMap)
            return void(__glSetError(GL_INVALID_OPERATION));
        if (!LevelInRange(gc, level))
            return void(__glSetError(GL_INVALID_VALUE));
    }
    // With texture 0 the face argument was never checked, so it is replaced by 0 instead of being
    // converted.
    Finish(gc, fbs, fbCount, first, count, texture, level, texture ? int32_t(face - kCubeFace0) : 0, 0, false);
}

void WINAPI FramebufferRenderbuffer(uint32_t target, uint32_t attachment, uint32_t renderbuffertarget,
                                    uint32_t renderbuffer)
{
    FB_ATTACH_PROLOGUE;
    // This entry does not go through Finish, so it has to flush by itself before the attachments
    // change.
    __glFlushVertexWork(gc);
    __GlFramebufferAttachment a = {};
    if (renderbuffer != 0) {
        // The name must already have an object behind it, and this is tested before the
        // renderbuffer target.
        if (!__glNamesLookup(gc->renderbufferNames, renderbuffer))
            return void(__glSetError(GL_INVALID_OPERATION));
        if (renderbuffertarget != kGlFbRenderbuffer)
            return void(__glSetError(GL_INVALID_ENUM));
        a.objectType = kGlFbRenderbuffer;
        a.objectName = renderbuffer;
    }
    __glFbAttach(gc, fbs, fbCount, first, count, a);
}

#undef FB_ATTACH_PROLOGUE

// An object framebuffer's attachment.
void GetAttachmentParam(const __GlFramebuffer *fb, uint32_t attachment, uint32_t pname, int32_t *params)
{
    uint32_t first, count;
    if (!SlotsOf(attachment, &first, &count))
        return void(__glSetError(GL_INVALID_ENUM));
    const __GlFramebufferAttachment &s = fb->attachments[first];
    // A combined depth and stencil query has one answer only if both slots name the same object.
    // Just type and name are compared, and the values below come from the depth slot.
    if (count == 2 && !SlotNames(fb->attachments[kGlFbStencilSlot], s.objectType, s.objectName))
        return void(__glSetError(GL_INVALID_OPERATION));
    // Every other accepted name describes a texture image, so asking for one on a renderbuffer is
    // an enum error.
    const bool textureOnly = pname != gl::GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE &&
                             pname != gl::GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME;
    if (textureOnly && s.objectType == kGlFbRenderbuffer)
        return void(__glSetError(GL_INVALID_ENUM));
    int32_t value;
    switch (pname) {
    case gl::GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE:
        value = int32_t(s.objectType);
        break;
    case gl::GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME:
        value = int32_t(s.objectName);
        break;
    case gl::GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL:
        value = s.level;
        break;
    case gl::GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE:
        // Turns the stored index back into the enum: face 2 gives 0x8517.
        value = int32_t(kCubeFace0) + s.face;
        break;
    case gl::GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER:
        value = s.zOffset;
        break;
    case gl::GL_FRAMEBUFFER_ATTACHMENT_LAYERED:
        value = s.layered;
        break;
    default:
        return void(__glSetError(GL_INVALID_ENUM));
    }
    // Errors return before this point, so the caller's variable is written only on success.
    if (params)
        *params = value;
}

// The window framebuffer's buffers, from the context's configuration.
void GetWindowAttachmentParam(const __GlContext *gc, uint32_t attachment, uint32_t pname, int32_t *params)
{
    const uint32_t *w = gc->config.words;
    const bool doubled = w[2] != 0, stereo = w[4] != 0;
    enum { Colour, Depth, Stencil } kind = Colour;
    bool present;
    switch (attachment) {
    case gl::GL_FRONT_LEFT:
        present = true;
        break;
    case gl::GL_FRONT_RIGHT:
        present = stereo;
        break;
    case gl::GL_BACK_LEFT:
        present = doubled;
        break;
    case gl::GL_BACK_RIGHT:
        // A right back buffer needs both double buffering and stereo.
        present = doubled && stereo;
        break;
    case gl::GL_AUX0:
    case gl::GL_AUX1:
    case gl::GL_AUX2:
    case gl::GL_AUX3:
        // Relies on the four enums being consecutive. With w[27] equal to 2, GL_AUX0 and GL_AUX1
        // exist and GL_AUX2 does not.
        present = attachment - gl::GL_AUX0 < w[27];
        break;
    case 0x8223: // GL_DEPTH_BUFFER
        kind = Depth;
        present = w[6] != 0;
        break;
    case 0x8224: // GL_STENCIL_BUFFER
        kind = Stencil;
        present = w[7] != 0;
        break;
    default:
        return void(__glSetError(GL_INVALID_ENUM));
    }
    // A known buffer that this configuration lacks is an operation error, while an unknown value
    // was an enum error above.
    if (!present)
        return void(__glSetError(GL_INVALID_OPERATION));
    int32_t value;
    switch (pname) {
    case gl::GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE:
        value = int32_t(gl::GL_FRAMEBUFFER_DEFAULT);
        break;
    case gl::GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME:
        value = 0;
        break;
    case gl::GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING:
        value = int32_t(kind == Colour && w[29] ? gl::GL_SRGB : gl::GL_LINEAR);
        break;
    case gl::GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE:
        if (kind == Depth)
            value = int32_t(gl::GL_UNSIGNED_NORMALIZED);
        else if (kind == Stencil)
            value = int32_t(gl::GL_UNSIGNED_INT);
        else if (!w[0])
            value = int32_t(gl::GL_INDEX);
        else
            value = int32_t(w[1] ? gl::GL_FLOAT : gl::GL_UNSIGNED_NORMALIZED);
        break;
    case gl::GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE:
    case gl::GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE:
    case gl::GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE:
    case gl::GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE:
        // The four size names are consecutive, so their distance from the red one picks the word:
        // blue is 2 further on and reads w[13]. Depth and stencil buffers report 0.
        value = kind == Colour ? int32_t(w[11 + (pname - gl::GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE)]) : 0;
        break;
    case gl::GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE:
        value = kind == Depth ? int32_t(w[25]) : 0;
        break;
    case gl::GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE:
        value = kind == Stencil ? int32_t(w[26]) : 0;
        break;
    default:
        return void(__glSetError(GL_INVALID_ENUM));
    }
    if (params)
        *params = value;
}

void WINAPI GetFramebufferAttachmentParameteriv(uint32_t target, uint32_t attachment, uint32_t pname,
                                                int32_t *params)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    const __GlFramebufferState &s = gc->framebuffer;
    const __GlFramebuffer *fb;
    // The plain framebuffer target reads the draw binding, unlike attaching, which works on both.
    if (target == kGlFbReadFramebuffer)
        fb = s.readFramebuffer;
    else if (target == kGlFbDrawFramebuffer || target == kGlFbFramebuffer)
        fb = s.drawFramebuffer;
    else
        return void(__glSetError(GL_INVALID_ENUM));
    if (!fb)
        return;
    // Name 0 has no slots to read, so its answers come from the configuration words instead.
    if (fb->name == 0)
        GetWindowAttachmentParam(gc, attachment, pname, params);
    else
        GetAttachmentParam(fb, attachment, pname, params);
}

} // namespace gl_fb_attach_entries
