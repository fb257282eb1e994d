// Framebuffer and renderbuffer objects, buffer regions and swap hints
// through the entry stubs of a context the runtime made current on a
// started board. The back end's framebuffer and region slots are stand-ins
// here: the completeness decision follows the back end's rules on its own
// (not the driver's code), the others record what they were handed.
#include <cstring>
#include <functional>
#include <vector>

#include "context/context.h"
#include "context/extensions.h"
#include "context/gl_enums.h"
#include "counting_alloc.h"
#include "framebuffers/objects.h"
#include "gl_fixture.h"
#include "textures/objects.h"
#include "wgl/wgl_layer.h"

namespace gl_fb_test
{

// Turns a slot number into a callable entry. The cast goes through void * and checks nothing, so F
// must match the slot's real signature, WINAPI included; a wrong type compiles and then corrupts
// the call.
template <typename F> F Stub(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}
// Pastes the name onto kGlSlot, so a misspelt entry name fails to compile instead of calling
// another slot.
#define GL_CALL(name, type) Stub<type>(kGlSlot##name)

void BindFramebuffer(uint32_t t, uint32_t n)
{
    GL_CALL(BindFramebuffer, void(WINAPI *)(uint32_t, uint32_t))(t, n);
}
void DeleteFramebuffers(int32_t n, const uint32_t *names)
{
    GL_CALL(DeleteFramebuffers, void(WINAPI *)(int32_t, const uint32_t *))(n, names);
}
void GenFramebuffers(int32_t n, uint32_t *names)
{
    GL_CALL(GenFramebuffers, void(WINAPI *)(int32_t, uint32_t *))(n, names);
}
bool IsFramebuffer(uint32_t n)
{
    // The entry answers with a one-byte GL boolean, so it is declared uint8_t; reading a wider
    // type could pick up stray register bits.
    return GL_CALL(IsFramebuffer, uint8_t(WINAPI *)(uint32_t))(n) != 0;
}
uint32_t CheckFramebufferStatus(uint32_t t)
{
    return GL_CALL(CheckFramebufferStatus, uint32_t(WINAPI *)(uint32_t))(t);
}
void BindRenderbuffer(uint32_t t, uint32_t n)
{
    GL_CALL(BindRenderbuffer, void(WINAPI *)(uint32_t, uint32_t))(t, n);
}
void DeleteRenderbuffers(int32_t n, const uint32_t *names)
{
    GL_CALL(DeleteRenderbuffers, void(WINAPI *)(int32_t, const uint32_t *))(n, names);
}
void GenRenderbuffers(int32_t n, uint32_t *names)
{
    GL_CALL(GenRenderbuffers, void(WINAPI *)(int32_t, uint32_t *))(n, names);
}
void RenderbufferStorage(uint32_t t, uint32_t f, int32_t w, int32_t h)
{
    GL_CALL(RenderbufferStorage, void(WINAPI *)(uint32_t, uint32_t, int32_t, int32_t))(t, f, w, h);
}
int32_t RenderbufferParam(uint32_t pname)
{
    // Starts at -1 so that a query which writes nothing cannot pass for a real answer of 0, the
    // value expected for a renderbuffer without storage.
    int32_t v = -1;
    GL_CALL(GetRenderbufferParameteriv, void(WINAPI *)(uint32_t, uint32_t, int32_t *))(gl::GL_RENDERBUFFER, pname, &v);
    return v;
}
void FramebufferTexture2D(uint32_t t, uint32_t a, uint32_t tt, uint32_t tex, int32_t level)
{
    GL_CALL(FramebufferTexture2D, void(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t, int32_t))(t, a, tt, tex, level);
}
void FramebufferRenderbuffer(uint32_t t, uint32_t a, uint32_t rt, uint32_t rb)
{
    GL_CALL(FramebufferRenderbuffer, void(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t))(t, a, rt, rb);
}
void FramebufferTexture1D(uint32_t t, uint32_t a, uint32_t tt, uint32_t tex, int32_t level)
{
    GL_CALL(FramebufferTexture1D, void(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t, int32_t))(t, a, tt, tex, level);
}
// z picks one slice of the 3D image; the stored attachment keeps it as zOffset.
void FramebufferTexture3D(uint32_t t, uint32_t a, uint32_t tt, uint32_t tex, int32_t level, int32_t z)
{
    GL_CALL(FramebufferTexture3D, void(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t, int32_t, int32_t))(
        t, a, tt, tex, level, z);
}
void FramebufferTextureLayer(uint32_t t, uint32_t a, uint32_t tex, int32_t level, int32_t layer)
{
    GL_CALL(FramebufferTextureLayer, void(WINAPI *)(uint32_t, uint32_t, uint32_t, int32_t, int32_t))(t, a, tex, level,
                                                                                                   layer);
}
void FramebufferTextureARB(uint32_t t, uint32_t a, uint32_t tex, int32_t level)
{
    GL_CALL(FramebufferTextureARB, void(WINAPI *)(uint32_t, uint32_t, uint32_t, int32_t))(t, a, tex, level);
}
void FramebufferTextureFace(uint32_t t, uint32_t a, uint32_t tex, int32_t level, uint32_t face)
{
    GL_CALL(FramebufferTextureFaceARB, void(WINAPI *)(uint32_t, uint32_t, uint32_t, int32_t, uint32_t))(t, a, tex,
                                                                                                      level, face);
}
// Target is a parameter here, unlike in RenderbufferParam, because draw and read framebuffers are
// queried apart. The -1 start keeps an untouched result distinct from the 0 that an empty slot
// answers.
int32_t AttachmentParam(uint32_t target, uint32_t attachment, uint32_t pname)
{
    int32_t v = -1;
    GL_CALL(GetFramebufferAttachmentParameteriv, void(WINAPI *)(uint32_t, uint32_t, uint32_t, int32_t *))(
        target, attachment, pname, &v);
    return v;
}
// Both rectangles are given as two opposite corners, not as a corner with a size: 8, 8, 12, 12 is
// a 4 by 4 area.
void Blit(int32_t s0, int32_t s1, int32_t s2, int32_t s3, int32_t d0, int32_t d1, int32_t d2, int32_t d3, uint32_t mask,
          uint32_t filter)
{
    GL_CALL(BlitFramebuffer, void(WINAPI *)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                            uint32_t, uint32_t))(s0, s1, s2, s3, d0, d1, d2, d3, mask, filter);
}
void GenerateMipmap(uint32_t t)
{
    GL_CALL(GenerateMipmap, void(WINAPI *)(uint32_t))(t);
}
void BindTexture(uint32_t t, uint32_t n)
{
    GL_CALL(BindTexture, void(WINAPI *)(uint32_t, uint32_t))(t, n);
}
void DeleteTextures(int32_t n, const uint32_t *names)
{
    GL_CALL(DeleteTextures, void(WINAPI *)(int32_t, const uint32_t *))(n, names);
}
uint32_t NewBufferRegion(uint32_t type)
{
    return GL_CALL(NewBufferRegion, uint32_t(WINAPI *)(uint32_t))(type);
}
void DeleteBufferRegion(uint32_t r)
{
    GL_CALL(DeleteBufferRegion, void(WINAPI *)(uint32_t))(r);
}
void ReadBufferRegion(uint32_t r, int32_t x, int32_t y, int32_t w, int32_t h)
{
    GL_CALL(ReadBufferRegion, void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t))(r, x, y, w, h);
}
void DrawBufferRegion(uint32_t r, int32_t x, int32_t y, int32_t w, int32_t h, int32_t xd, int32_t yd)
{
    GL_CALL(DrawBufferRegion, void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t))(
        r, x, y, w, h, xd, yd);
}
void AddSwapHintRect(int32_t x, int32_t y, int32_t w, int32_t h)
{
    GL_CALL(AddSwapHintRectWIN, void(WINAPI *)(int32_t, int32_t, int32_t, int32_t))(x, y, w, h);
}

constexpr uint32_t kFb = 0x8D40, kDrawFb = 0x8CA9, kReadFb = 0x8CA8;
// Colour attachments are consecutive values, so an attachment's slot is its value less kColor0:
// 0x8CE1 is slot 1 and 0x8CE3 is slot 3. The completeness check below indexes with the same
// subtraction.
constexpr uint32_t kColor0 = 0x8CE0, kDepth = 0x8D00, kStencil = 0x8D20, kDepthStencil = 0x821A;
constexpr uint32_t kComplete = 0x8CD5, kIncompleteAttachment = 0x8CD6, kMissing = 0x8CD7, kDimensions = 0x8CD9;

// Both ends count as inside.
bool Within(uint32_t v, uint32_t lo, uint32_t hi)
{
    return v >= lo && v <= hi;
}

// The back end's completeness rules, written from its description.
bool Renderable(uint32_t slot, uint32_t f)
{
    // Slots 0 to 7 are colour, 8 is depth and what remains is stencil. The default format of
    // DefineLevel, 0x8058, lies in 0x804F to 0x805B and so passes for a colour slot.
    if (slot < 8)
        return f == 0x1907 || f == 0x1908 || f == 0x2A10 || Within(f, 0x804F, 0x805B) || Within(f, 0x8229, 0x823C) ||
               Within(f, 0x8814, 0x8816) || Within(f, 0x881A, 0x881C) || Within(f, 0x8880, 0x8883) || f == 0x8C3A ||
               Within(f, 0x8C40, 0x8C43);
    // 0x84F9, 0x88F0 and 0x8CAD appear both here and in the stencil list, which lets one image
    // fill the depth and the stencil slot together.
    if (slot == 8)
        return f == 0x1902 || f == 0x84F9 || Within(f, 0x81A5, 0x81A7) || f == 0x88F0 || f == 0x8CAC || f == 0x8CAD;
    return f == 0x1901 || f == 0x84F9 || f == 0x88F0 || f == 0x8CAD || Within(f, 0x8D46, 0x8D49);
}

// Everything is static because the back end's slots hold plain function pointers with no place for
// a test object. The values therefore live on from test to test, and Reset has to run before each
// one.
struct Hw {
    static inline int bindDraw, bindRead, initRb, deleteRb, storage, blit, texChanged, rbChanged, checks;
    // What Storage returns to the entry. Zero stands for a failed allocation and makes the storage
    // call record GL_OUT_OF_MEMORY.
    static inline uintptr_t storageAnswer = 1;
    // The two framebuffer arguments of each draw bind, in call order. A pair of equal values means
    // the bound framebuffer was handed over again after a change, not replaced.
    static inline std::vector<std::pair<uintptr_t, uintptr_t>> drawBinds;
    static inline __GlBlitRequest lastBlit;
    // Texture and renderbuffer changes share this list, so it shows the order of the notices
    // across both kinds.
    static inline std::vector<uintptr_t> keepFlags;
    static inline int regionCreate, regionFree, regionSave, regionRestore;
    static inline uintptr_t regionCreateAnswer = 1;
    static inline int32_t saveSrc[4], saveDst[4], restoreSrc[4], restoreDst[4];

    // Clears the counters, the answers and the two lists. lastBlit and the saved and restored
    // rectangles keep their old contents, so a test must check the matching counter before it
    // reads them.
    static void Reset()
    {
        bindDraw = bindRead = initRb = deleteRb = storage = blit = texChanged = rbChanged = checks = 0;
        regionCreate = regionFree = regionSave = regionRestore = 0;
        storageAnswer = regionCreateAnswer = 1;
        drawBinds.clear();
        keepFlags.clear();
    }
    static uintptr_t BindDraw(__GlContext *, uintptr_t o, uintptr_t n, uintptr_t)
    {
        drawBinds.push_back({o, n});
        // The comma counts the call and then returns 0; the other recorders use the same form.
        return ++bindDraw, 0;
    }
    static uintptr_t BindRead(__GlContext *, uintptr_t, uintptr_t, uintptr_t) { return ++bindRead, 0; }
    static uintptr_t InitRb(__GlContext *, uintptr_t, uintptr_t, uintptr_t) { return ++initRb, 0; }
    static uintptr_t DeleteRb(__GlContext *, uintptr_t, uintptr_t, uintptr_t) { return ++deleteRb, 0; }
    static uintptr_t Storage(__GlContext *, uintptr_t, uintptr_t, uintptr_t) { return ++storage, storageAnswer; }
    static uintptr_t BlitProc(__GlContext *, uintptr_t r, uintptr_t, uintptr_t)
    {
        // Copies the whole request, so the test can read it after the entry has returned, when the
        // caller's own request may no longer exist.
        lastBlit = *reinterpret_cast<const __GlBlitRequest *>(r);
        return ++blit, 0;
    }
    static uintptr_t TexChanged(__GlContext *, uintptr_t, uintptr_t, uintptr_t keep)
    {
        keepFlags.push_back(keep);
        return ++texChanged, 0;
    }
    static uintptr_t RbChanged(__GlContext *, uintptr_t, uintptr_t, uintptr_t keep)
    {
        keepFlags.push_back(keep);
        return ++rbChanged, 0;
    }

    // Ends a check with a status. Setting the known flag while clearing the complete flag makes
    // the next Check return 0 at once, and the zeroed size and sample count keep values of an
    // earlier complete state from being used.
    static uintptr_t Fail(__GlFramebuffer *fb, uint32_t status)
    {
        fb->status = status;
        fb->width = fb->height = fb->samples = 0;
        fb->integerColor = fb->floatColor = 0;
        fb->flags = (fb->flags | kGlFbStatusKnown) & ~kGlFbComplete;
        return 0;
    }
    // Works out completeness by walking the slots in order, then the draw buffers, then the read
    // buffer. The first rule that fails decides the status, so with several faults in one
    // framebuffer the order of these tests is part of the answer.
    static uintptr_t Check(__GlContext *gc, uintptr_t f, uintptr_t, uintptr_t)
    {
        // Counted before the cached return below. A count that stands still therefore proves that
        // the entry did not call this slot at all, not merely that the answer came from the flags.
        ++checks;
        auto *fb = reinterpret_cast<__GlFramebuffer *>(f);
        // A known status is returned without looking at the attachments. Whoever changes an
        // attachment or its storage must clear this flag, or the old answer stays.
        if (fb->flags & kGlFbStatusKnown)
            return (fb->flags & kGlFbComplete) != 0;
        bool any = false;
        int32_t w = 0, h = 0, samples = 0;
        for (uint32_t slot = 0; slot < kGlFbSlots; slot++) {
            const __GlFramebufferAttachment &a = fb->attachments[slot];
            if (a.objectType == 0)
                continue;
            // Samples start at 0 and only the renderbuffer branch sets them, so a texture beside a
            // renderbuffer with 4 samples fails the sample test.
            int32_t iw, ih, is = 0;
            uint32_t format;
            if (a.objectType == gl::GL_TEXTURE) {
                // The attachment holds a name, not a pointer, so the object is looked up at each
                // check. A name without an object, or a face or level past the texture's records,
                // makes the attachment incomplete instead of indexing beyond the arrays.
                auto *t = static_cast<__GlTextureObject *>(__glNamesLookup(gc->textureNames, a.objectName));
                if (!t || a.face >= t->faceCount || a.level >= t->levelCount)
                    return Fail(fb, kIncompleteAttachment);
                const __GlTexLevel &l = t->faces[a.face][a.level];
                iw = l.widthNoBorder, ih = l.heightNoBorder, format = l.requestedFormat;
            } else {
                auto *r = static_cast<__GlRenderbuffer *>(__glNamesLookup(gc->renderbufferNames, a.objectName));
                // A renderbuffer that was bound but never given storage has no size and counts as
                // incomplete.
                if (!r || r->width == 0 || r->height == 0)
                    return Fail(fb, kIncompleteAttachment);
                iw = r->width, ih = r->height, is = r->samples, format = r->internalFormat;
            }
            if (!Renderable(slot, format))
                return Fail(fb, kIncompleteAttachment);
            // The first filled slot sets the size and sample count that the later ones must match.
            // With 16 by 16 in slot 0 and 8 by 8 in slot 1, slot 1 fails with kDimensions.
            if (!any) {
                w = iw, h = ih, samples = is, any = true;
            } else if (iw != w || ih != h) {
                // Size is compared before samples, so an image that differs in both reports the
                // size.
                return Fail(fb, kDimensions);
            } else if (is != samples) {
                return Fail(fb, 0x8D56);
            }
        }
        // Reached with no filled slot; an empty framebuffer is reported as missing its attachments
        // before the draw and read buffers are looked at.
        if (!any)
            return Fail(fb, kMissing);
        // Zero means no buffer and is skipped. Any other value is taken as a colour attachment and
        // used as an index after the subtraction, so 0x8CE1 requires slot 1 to be filled.
        for (uint32_t b : fb->drawBuffers)
            if (b != 0 && fb->attachments[b - kColor0].objectType == 0)
                return Fail(fb, 0x8CDB);
        if (fb->readBuffer != 0 && fb->attachments[fb->readBuffer - kColor0].objectType == 0)
            return Fail(fb, 0x8CDC);
        // Records the common size and sample count with the answer; the blit's sample comparison
        // depends on that count.
        fb->status = kComplete;
        fb->width = w, fb->height = h, fb->samples = samples;
        fb->flags |= kGlFbStatusKnown | kGlFbComplete;
        return 1;
    }

    static uintptr_t RegionCreate(__GlContext *, uintptr_t, uintptr_t, uintptr_t)
    {
        // The answer stands for whether the back end made the region: zero is a refusal, after
        // which the entry must return its failure id and keep nothing.
        return ++regionCreate, regionCreateAnswer;
    }
    static uintptr_t RegionFree(__GlContext *, uintptr_t, uintptr_t, uintptr_t) { return ++regionFree, 0; }
    static uintptr_t RegionSave(__GlContext *, uintptr_t s, uintptr_t d, uintptr_t)
    {
        // Both arguments are addresses of four 32-bit values. They are copied out during the call
        // because the arrays belong to the caller.
        std::memcpy(saveSrc, reinterpret_cast<const int32_t *>(s), sizeof saveSrc);
        std::memcpy(saveDst, reinterpret_cast<const int32_t *>(d), sizeof saveDst);
        return ++regionSave, 0;
    }
    static uintptr_t RegionRestore(__GlContext *, uintptr_t s, uintptr_t d, uintptr_t)
    {
        std::memcpy(restoreSrc, reinterpret_cast<const int32_t *>(s), sizeof restoreSrc);
        std::memcpy(restoreDst, reinterpret_cast<const int32_t *>(d), sizeof restoreDst);
        return ++regionRestore, 0;
    }

    static void Install(__GlContext *gc)
    {
        __GlHwProc *s = gc->hwProcs.slot;
        s[kGlHwBindDrawFramebuffer] = BindDraw;
        s[kGlHwBindReadFramebuffer] = BindRead;
        s[kGlHwInitRenderbuffer] = InitRb;
        s[kGlHwDeleteRenderbuffer] = DeleteRb;
        s[kGlHwRenderbufferStorage] = Storage;
        s[kGlHwBlitFramebuffer] = BlitProc;
        s[kGlHwFramebufferTextureChanged] = TexChanged;
        s[kGlHwFramebufferRenderbufferChanged] = RbChanged;
        s[kGlHwCheckFramebufferStatus] = Check;
        s[kGlHwNewBufferRegion] = RegionCreate;
        s[kGlHwDeleteBufferRegion] = RegionFree;
        s[kGlHwReadBufferRegion] = RegionSave;
        s[kGlHwDrawBufferRegion] = RegionRestore;
    }
};

// Writes the level record directly, without an image upload, and makes the bordered and borderless
// sizes equal. No framebuffer is told of the change, so a level has to be defined before its
// texture is attached and checked. The texture must exist, and face and level must lie within its
// records.
void DefineLevel(__GlTextureObject *t, int face, int level, int w, int h, uint32_t format = 0x8058)
{
    __GlTexLevel &l = t->faces[face][level];
    l.width = l.widthNoBorder = w;
    l.height = l.heightNoBorder = h;
    l.depth = l.depthNoBorder = 1;
    l.requestedFormat = format;
    l.layerCount = 1;
}

class GlFramebuffers : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("FbGlWindow");
        // A fatal assertion inside a called helper leaves only that helper, so this test is needed
        // to avoid using a context that was never made.
        if (HasFatalFailure())
            return;
        // The context must exist by now, since the slots being replaced belong to it. Clearing the
        // recorded error afterwards keeps anything left from the set-up out of the first
        // TakeError.
        Hw::Reset();
        Hw::Install(gc_);
        gc_->error = 0;
    }
    void TearDown() override
    {
        // The second context goes first, while the window and its device context are still open. A
        // test that deletes it itself must set rc2_ to null, or it would be deleted twice.
        if (rc2_)
            wglDeleteContext(rc2_);
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // Reads and clears the context's error field directly, so each check sees just the errors
    // since the last one. An error left untaken would show up in a later, unrelated check.
    uint32_t TakeError()
    {
        const uint32_t e = gc_->error;
        gc_->error = 0;
        return e;
    }
    // Gives the object behind a name in the first context's table, or null when there is none. The
    // table is shared after shareLists, so it also shows objects that the second context made.
    __GlFramebuffer *Fb(uint32_t name) const
    {
        return static_cast<__GlFramebuffer *>(__glNamesLookup(gc_->framebufferNames, name));
    }
    __GlRenderbuffer *Rb(uint32_t name) const
    {
        return static_cast<__GlRenderbuffer *>(__glNamesLookup(gc_->renderbufferNames, name));
    }
    __GlTextureObject *Tex(uint32_t name) const
    {
        return static_cast<__GlTextureObject *>(__glNamesLookup(gc_->textureNames, name));
    }
    // A 2D texture with a level-0 image of a size.
    __GlTextureObject *Texture2D(uint32_t name, int w, int h, uint32_t format = 0x8058)
    {
        // The first bind of a name creates its object; without it the lookup below would return
        // null.
        BindTexture(gl::GL_TEXTURE_2D, name);
        __GlTextureObject *t = Tex(name);
        DefineLevel(t, 0, 0, w, h, format);
        // Unbinding leaves the texture with a reference count of 0, so any count a test sees later
        // comes from attachments alone.
        BindTexture(gl::GL_TEXTURE_2D, 0);
        return t;
    }
    // Unlike Texture2D this leaves the object bound. The binding counts as a hold, and a later
    // RenderbufferStorage acts on this renderbuffer until another is bound.
    void Renderbuffer(uint32_t name, uint32_t format, int w, int h)
    {
        BindRenderbuffer(gl::GL_RENDERBUFFER, name);
        RenderbufferStorage(gl::GL_RENDERBUFFER, format, w, h);
    }
    // Counts the nodes of a texture's user list, one for each framebuffer that holds it, however
    // many slots that framebuffer uses.
    static int Holders(const __GlTexUserNode *n)
    {
        int c = 0;
        for (; n; n = n->next)
            c++;
        return c;
    }
    __GlContext *Second()
    {
        // The handle is stored before the lookup, so TearDown deletes the context even if the
        // lookup fails. The new context is not made current here.
        rc2_ = wglCreateContext(dc_);
        if (!rc2_)
            return nullptr;
        __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc2_)));
        return context ? context->gc : nullptr;
    }

    HGLRC rc2_ = nullptr;
};

TEST_F(GlFramebuffers, TheWindowFramebufferAndTheDefaultsAtCreation)
{
    const __GlFramebufferState &s = gc_->framebuffer;
    EXPECT_EQ(s.drawFramebuffer, &s.windowFramebuffer);
    EXPECT_EQ(s.readFramebuffer, &s.windowFramebuffer);
    EXPECT_EQ(s.boundRenderbuffer, &s.defaultRenderbuffer);
    // Compared as a whole, not bit by bit: the window framebuffer starts out known and complete,
    // with no other flag set.
    EXPECT_EQ(s.windowFramebuffer.flags, kGlFbStatusKnown | kGlFbComplete);
    EXPECT_EQ(s.windowFramebuffer.status, kComplete);
    EXPECT_EQ(s.windowFramebuffer.drawBuffers[0], kColor0);
    EXPECT_EQ(s.windowFramebuffer.drawBufferCount, 1);
    EXPECT_EQ(s.defaultRenderbuffer.internalFormat, gl::GL_RGBA);
    EXPECT_EQ(CheckFramebufferStatus(kFb), kComplete);
    // An unknown target answers 0, which is no status value, besides recording the error.
    EXPECT_EQ(CheckFramebufferStatus(0x1234), 0u);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
}

TEST_F(GlFramebuffers, BindingHoldsAndDeletion)
{
    BindFramebuffer(kFb, 5);
    __GlFramebuffer *fb = Fb(5);
    ASSERT_NE(fb, nullptr);
    // Binding to the common target takes two holds, one for each of the bindings, and calls the
    // back end once for each.
    EXPECT_EQ(fb->refCount, 2) << "draw and read";
    EXPECT_EQ(Hw::bindDraw, 1);
    EXPECT_EQ(Hw::bindRead, 1);
    BindFramebuffer(kFb, 5);
    EXPECT_EQ(Hw::bindDraw, 1) << "the second bind does nothing";

    BindFramebuffer(kFb, 0);
    // The two targets bound separately end in the same state as one bind of the common target.
    BindFramebuffer(kDrawFb, 5);
    BindFramebuffer(kReadFb, 5);
    EXPECT_EQ(fb->refCount, 2);
    const uint32_t five = 5;
    // Deleting a framebuffer that is bound in the current context first puts the window
    // framebuffer back on both bindings. That releases both holds, so the object is gone at once
    // and not merely marked.
    DeleteFramebuffers(1, &five);
    EXPECT_EQ(gc_->framebuffer.drawFramebuffer, &gc_->framebuffer.windowFramebuffer);
    EXPECT_EQ(gc_->framebuffer.readFramebuffer, &gc_->framebuffer.windowFramebuffer);
    EXPECT_EQ(Fb(5), nullptr);
    EXPECT_FALSE(IsFramebuffer(5));
    EXPECT_EQ(TakeError(), 0u);

    uint32_t ids[2] = {};
    GenFramebuffers(2, ids);
    EXPECT_NE(ids[0], 0u);
    // Generating reserves a name without making an object; the first bind makes it, which is why
    // the answer changes below.
    EXPECT_FALSE(IsFramebuffer(ids[0])) << "reserved only";
    BindFramebuffer(kFb, ids[0]);
    EXPECT_TRUE(IsFramebuffer(ids[0]));
    GenFramebuffers(-1, nullptr);
    EXPECT_EQ(TakeError(), 0u) << "a null array is tested first";
    // The renderbuffer entry tests the count before the array, so the same arguments that pass
    // silently above are an error here.
    GenRenderbuffers(-1, nullptr);
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE);
    BindFramebuffer(0x1234, 1);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
}

// The refused attaches: each records its error and changes nothing.
TEST_F(GlFramebuffers, AttachRefusals)
{
    Texture2D(3, 16, 16);
    // Only the draw binding moves; the window framebuffer stays on the read side. The refusals for
    // kFb and kReadFb below depend on that.
    BindFramebuffer(kDrawFb, 1);
    struct Case {
        const char *what;
        uint32_t target, attachment, textarget;
        int32_t level;
        uint32_t error;
    } cases[] = {
        {"colour attachment 8", kDrawFb, 0x8CE8, gl::GL_TEXTURE_2D, 0, GL_INVALID_ENUM},
        {"GL_FRONT", kDrawFb, gl::GL_FRONT, gl::GL_TEXTURE_2D, 0, GL_INVALID_ENUM},
        {"level at the level count", kDrawFb, kColor0, gl::GL_TEXTURE_2D, int32_t(gc_->limits.mipmapLevels),
         GL_INVALID_VALUE},
        {"a cube face of a 2D texture", kDrawFb, kColor0, 0x8515, 0, GL_INVALID_OPERATION},
        {"another textarget", kDrawFb, kColor0, gl::GL_TEXTURE_3D, 0, GL_INVALID_ENUM},
        {"GL_FRAMEBUFFER with the window read framebuffer", kFb, kColor0, gl::GL_TEXTURE_2D, 0,
         GL_INVALID_OPERATION},
        {"the read framebuffer is the window's", kReadFb, kColor0, gl::GL_TEXTURE_2D, 0, GL_INVALID_OPERATION},
        {"no target", 0x1234, kColor0, gl::GL_TEXTURE_2D, 0, GL_INVALID_ENUM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The count is taken anew for each case. An unchanged count together with an unchanged
        // texture reference count shows that the refusal came before any slot or hold was touched.
        const uint32_t changes = Fb(1)->changeCount;
        FramebufferTexture2D(c.target, c.attachment, c.textarget, 3, c.level);
        EXPECT_EQ(TakeError(), c.error);
        EXPECT_EQ(Fb(1)->changeCount, changes);
        EXPECT_EQ(Tex(3)->refCount, 0);
    }
    // The texture name is checked too: 99 was never bound, so it has no object, although target,
    // attachment and level are all good.
    FramebufferTexture2D(kDrawFb, kColor0, gl::GL_TEXTURE_2D, 99, 0);
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION) << "no such texture";
    FramebufferRenderbuffer(kDrawFb, kColor0, gl::GL_RENDERBUFFER, 4);
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION) << "no such renderbuffer";
}

// Every attach entry: what it stores, and its object checks.
TEST_F(GlFramebuffers, TheAttachEntriesStoreTheirImage)
{
    const uint32_t targets[][2] = {{gl::GL_TEXTURE_1D, 11}, {gl::GL_TEXTURE_3D, 12}, {gl::GL_TEXTURE_CUBE_MAP, 13},
                                   {gl::GL_TEXTURE_2D_ARRAY, 14}, {gl::GL_TEXTURE_2D, 15}, {gl::GL_TEXTURE_BUFFER, 16}};
    for (const auto &t : targets) {
        // The first bind fixes the texture's type, which the attach entries compare with the
        // target they are given. Binding 0 afterwards leaves no reference behind.
        BindTexture(t[0], t[1]);
        BindTexture(t[0], 0);
    }
    EXPECT_EQ(TakeError(), 0u);
    BindFramebuffer(kDrawFb, 1);
    const uint32_t c0 = kColor0;
    struct Case {
        const char *what;
        // The call is stored, not made, while the table is built, so the loop can empty the slot
        // before each one.
        std::function<void()> call;
        uint32_t error;
        // The expected slot contents, compared after a successful attach. Refused cases leave
        // these at 0 and skip the comparison.
        int32_t level, face, zOffset, layered;
    } cases[] = {
        {"1D", [&] { FramebufferTexture1D(kDrawFb, c0, gl::GL_TEXTURE_1D, 11, 2); }, 0, 2, 0, 0, 0},
        {"1D of a 2D texture", [&] { FramebufferTexture1D(kDrawFb, c0, gl::GL_TEXTURE_1D, 15, 0); },
         GL_INVALID_OPERATION, 0, 0, 0, 0},
        {"1D with a 2D target", [&] { FramebufferTexture1D(kDrawFb, c0, gl::GL_TEXTURE_2D, 11, 0); }, GL_INVALID_ENUM, 0, 0, 0, 0},
        {"3D", [&] { FramebufferTexture3D(kDrawFb, c0, gl::GL_TEXTURE_3D, 12, 1, 5); }, 0, 1, 0, 5, 0},
        {"3D past the size", [&] { FramebufferTexture3D(kDrawFb, c0, gl::GL_TEXTURE_3D, 12, 1, 0x7FFFFFFF); },
         GL_INVALID_VALUE, 0, 0, 0, 0},
        {"a cube face", [&] { FramebufferTexture2D(kDrawFb, c0, 0x8517, 13, 0); }, 0, 0, 2, 0, 0},
        {"a layer of a 2D array", [&] { FramebufferTextureLayer(kDrawFb, c0, 14, 1, 3); }, 0, 1, 3, 0, 0},
        {"a layer of a 3D texture", [&] { FramebufferTextureLayer(kDrawFb, c0, 12, 0, 4); }, 0, 0, 0, 4, 0},
        {"a layer of a 2D texture", [&] { FramebufferTextureLayer(kDrawFb, c0, 15, 0, 0); }, GL_INVALID_OPERATION, 0, 0, 0, 0},
        {"a negative layer", [&] { FramebufferTextureLayer(kDrawFb, c0, 14, 0, -1); }, GL_INVALID_VALUE, 0, 0, 0, 0},
        {"a layered cube", [&] { FramebufferTextureARB(kDrawFb, c0, 13, 0); }, 0, 0, 0, 0, 1},
        {"a layered 2D texture", [&] { FramebufferTextureARB(kDrawFb, c0, 15, 0); }, 0, 0, 0, 0, 0},
        {"a buffer texture", [&] { FramebufferTextureARB(kDrawFb, c0, 16, 0); }, GL_INVALID_OPERATION, 0, 0, 0, 0},
        {"a face", [&] { FramebufferTextureFace(kDrawFb, c0, 13, 0, 0x851A); }, 0, 0, 5, 0, 0},
        {"a face out of range", [&] { FramebufferTextureFace(kDrawFb, c0, 13, 0, 0x851B); }, GL_INVALID_ENUM, 0, 0, 0, 0},
        {"a face of a 2D texture", [&] { FramebufferTextureFace(kDrawFb, c0, 15, 0, 0x8515); }, GL_INVALID_OPERATION, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Attaching texture 0 empties the slot. Without this, a refused case would still find the
        // image of the case before it, and a successful one could hide an attach that did nothing.
        FramebufferTexture2D(kDrawFb, c0, gl::GL_TEXTURE_2D, 0, 0);
        TakeError();
        c.call();
        EXPECT_EQ(TakeError(), c.error);
        const __GlFramebufferAttachment &a = Fb(1)->attachments[0];
        if (c.error) {
            EXPECT_EQ(a.objectType, 0u);
            continue;
        }
        EXPECT_EQ(a.objectType, gl::GL_TEXTURE);
        EXPECT_EQ(a.level, c.level);
        // Cube faces are counted from 0x8515: 0x8517 gives face 2 and 0x851A gives face 5, while
        // 0x851B would be 6 and is refused. A layer of a 2D array is stored as the face as well,
        // so layer 3 becomes face 3, but a layer of a 3D texture goes into zOffset.
        EXPECT_EQ(a.face, c.face);
        EXPECT_EQ(a.zOffset, c.zOffset);
        // A cube map attached as a whole is layered; a plain 2D texture given to the same entry is
        // stored as an ordinary attachment with 0.
        EXPECT_EQ(a.layered, c.layered);
        EXPECT_EQ(AttachmentParam(kDrawFb, c0, gl::GL_FRAMEBUFFER_ATTACHMENT_LAYERED), c.layered);
    }
    // A renderbuffer's target is checked after its existence.
    BindRenderbuffer(gl::GL_RENDERBUFFER, 4);
    FramebufferRenderbuffer(kDrawFb, c0, 0x1234, 4);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
    FramebufferRenderbuffer(kDrawFb, c0, 0x1234, 5);
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION);
    FramebufferRenderbuffer(kDrawFb, c0, gl::GL_RENDERBUFFER, 4);
    EXPECT_EQ(AttachmentParam(kDrawFb, c0, gl::GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), int32_t(gl::GL_RENDERBUFFER));
    AttachmentParam(kDrawFb, c0, gl::GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM) << "a renderbuffer slot answers type and name only";
}

TEST_F(GlFramebuffers, TheCallRecordingSwitchFollowsTheBindings)
{
    // Two separate values: the configured one is the setting to return to, and callRecording is
    // the state now in force, which the binds switch.
    gc_->framebuffer.configuredRecording = 1;
    const uint8_t caching = gc_->vertexCaching;
    gc_->vertexCaching = 1;
    gc_->callRecording = 1;
    // One of the two bindings is enough to turn recording off. It returns once both hold the
    // window framebuffer again, provided vertex caching is still on.
    BindFramebuffer(kReadFb, 1);
    EXPECT_EQ(gc_->callRecording, 0) << "a framebuffer object is bound";
    BindFramebuffer(kReadFb, 0);
    EXPECT_EQ(gc_->callRecording, 1);
    gc_->vertexCaching = 0;
    BindFramebuffer(kFb, 1);
    BindFramebuffer(kFb, 0);
    EXPECT_EQ(gc_->callRecording, 0) << "never back on once the cache is off";
    gc_->vertexCaching = caching;
}

TEST_F(GlFramebuffers, OneHoldPerFramebufferAndTheDepthStencilPair)
{
    __GlTextureObject *t = Texture2D(3, 16, 16, 0x88F0);
    BindFramebuffer(kFb, 1);
    // The combined attachment fills the depth and the stencil slot with one call. Both then name
    // the same texture, but the hold belongs to the framebuffer and not to the slot.
    FramebufferTexture2D(kFb, kDepthStencil, gl::GL_TEXTURE_2D, 3, 0);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(t->refCount, 1) << "one reference for two slots";
    EXPECT_EQ(Holders(t->attachedFramebuffers), 1);
    EXPECT_EQ(AttachmentParam(kFb, kDepthStencil, gl::GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME), 3);

    FramebufferTexture2D(kFb, kDepth, gl::GL_TEXTURE_2D, 0, 0);
    EXPECT_EQ(t->refCount, 1) << "the stencil slot keeps it";
    // The combined query has an answer only while both slots hold the same image; depth is empty
    // now and stencil is not.
    AttachmentParam(kFb, kDepthStencil, gl::GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME);
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION) << "the two slots differ";
    FramebufferTexture2D(kFb, kStencil, gl::GL_TEXTURE_2D, 0, 0);
    EXPECT_EQ(t->refCount, 0);
    EXPECT_EQ(t->attachedFramebuffers, nullptr);
    // The four notices so far: the paired attach sends one for each slot with 1, and each detach
    // sends 0. The first detach sends 0 although the stencil slot still holds the texture, so the
    // value follows the slot and not the reference count.
    EXPECT_EQ(Hw::keepFlags, (std::vector<uintptr_t>{1, 1, 0, 0}));

    // Re-attaching the same image to the pair fills only the empty slot.
    FramebufferTexture2D(kFb, kDepth, gl::GL_TEXTURE_2D, 3, 0);
    const uint32_t changes = Fb(1)->changeCount;
    // Depth already has this exact image and is left alone, so only the stencil slot changes and
    // the count moves by 1, not 2.
    FramebufferTexture2D(kFb, kDepthStencil, gl::GL_TEXTURE_2D, 3, 0);
    EXPECT_EQ(Fb(1)->changeCount, changes + 1);
    EXPECT_EQ(Fb(1)->attachments[kGlFbStencilSlot].objectName, 3u);
    EXPECT_EQ(t->refCount, 1);
    // Moving one slot to another level of the same texture keeps one hold.
    FramebufferTexture2D(kFb, kDepth, gl::GL_TEXTURE_2D, 3, 1);
    EXPECT_EQ(t->refCount, 1);
    EXPECT_EQ(Holders(t->attachedFramebuffers), 1);

    // Two framebuffers: one hold each.
    BindFramebuffer(kFb, 2);
    FramebufferTexture2D(kFb, kColor0, gl::GL_TEXTURE_2D, 3, 0);
    EXPECT_EQ(t->refCount, 2);
    // A texture that is no cube map is stored with face 0, and the query reports that as the first
    // face value, 0x8515.
    EXPECT_EQ(AttachmentParam(kFb, kColor0, gl::GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE), 0x8515);
    EXPECT_EQ(AttachmentParam(kFb, kColor0, gl::GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), int32_t(gl::GL_TEXTURE));
    EXPECT_EQ(AttachmentParam(kFb, 0x8CE1, gl::GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER), 0) << "an empty slot";
    EXPECT_EQ(TakeError(), 0u);
    const uint32_t names[2] = {1, 2};
    // Framebuffer 2 is bound and 1 is not; both must release the texture, bringing its count from
    // 2 to 0.
    DeleteFramebuffers(2, names);
    EXPECT_EQ(t->refCount, 0) << "deleted framebuffers give up their attachments";
}

TEST_F(GlFramebuffers, RenderbufferStorageAndQueries)
{
    BindRenderbuffer(gl::GL_RENDERBUFFER, 4);
    EXPECT_EQ(Hw::initRb, 1);
    // The format already reads as GL_RGBA although no storage exists, so the channel sizes must
    // come from the chosen format record and read 0 without one.
    EXPECT_EQ(RenderbufferParam(gl::GL_RENDERBUFFER_RED_SIZE), 0) << "no storage yet";
    EXPECT_EQ(RenderbufferParam(gl::GL_RENDERBUFFER_INTERNAL_FORMAT), int32_t(gl::GL_RGBA));
    RenderbufferStorage(gl::GL_RENDERBUFFER, gl::GL_RGBA8, 0, 16);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(Hw::storage, 0) << "width 0: no change";
    // The switch takes no context, so the former setting is kept and put back for whatever runs
    // later.
    const bool hadFloat = __glExtensionOffered(__glExtensionRowOf("GL_ARB_texture_float"));
    __glSetExtensionOffered(__glExtensionRowOf("GL_ARB_texture_float"), false);
    RenderbufferStorage(gl::GL_RENDERBUFFER, gl::GL_RGBA16F, 16, 16);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
    __glSetExtensionOffered(__glExtensionRowOf("GL_ARB_texture_float"), hadFloat);
    // One past the largest size is refused; the limit itself is still allowed.
    RenderbufferStorage(gl::GL_RENDERBUFFER, gl::GL_RGBA8, 16, int32_t(gc_->limits.maxRenderbufferSize) + 1);
    EXPECT_EQ(TakeError(), GL_INVALID_VALUE);

    RenderbufferStorage(gl::GL_RENDERBUFFER, gl::GL_RGBA8, 16, 8);
    EXPECT_EQ(Hw::storage, 1);
    EXPECT_EQ(RenderbufferParam(gl::GL_RENDERBUFFER_WIDTH), 16);
    EXPECT_EQ(RenderbufferParam(gl::GL_RENDERBUFFER_HEIGHT), 8);
    const __GlTexFormat *f = Rb(4)->format;
    ASSERT_NE(f, nullptr);
    // The reported bits are those of the format the driver picked, which need not equal the
    // requested one, so the test compares with the record instead of a fixed 8.
    EXPECT_EQ(RenderbufferParam(gl::GL_RENDERBUFFER_RED_SIZE), f->channelBits[kGlChannelRed]) << Rb(4)->formatIndex;
    EXPECT_EQ(RenderbufferParam(gl::GL_RENDERBUFFER_ALPHA_SIZE), f->channelBits[kGlChannelAlpha]);
    RenderbufferStorage(gl::GL_RENDERBUFFER, gl::GL_RGBA8, 16, 8);
    // Asking again for the same format and size must not reach the back end, so the count stays at
    // 1.
    EXPECT_EQ(Hw::storage, 1) << "the same storage again";

    // From here the back end refuses storage. The entry records the new size before it asks, so
    // the query below shows 32 in spite of the error.
    Hw::storageAnswer = 0;
    RenderbufferStorage(gl::GL_RENDERBUFFER, gl::GL_RGBA8, 32, 8);
    EXPECT_EQ(TakeError(), GL_OUT_OF_MEMORY);
    EXPECT_EQ(RenderbufferParam(gl::GL_RENDERBUFFER_WIDTH), 32) << "the new size stays recorded";

    BindRenderbuffer(gl::GL_RENDERBUFFER, 0);
    RenderbufferParam(gl::GL_RENDERBUFFER_WIDTH);
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION) << "the default renderbuffer";
}

TEST_F(GlFramebuffers, StatusPrecedenceAndTheCachedAnswer)
{
    Texture2D(3, 16, 16);
    Texture2D(6, 8, 8);
    // Gives the read side a complete framebuffer and the draw side an empty one, so the answers
    // show which of them the common target stands for.
    BindFramebuffer(kReadFb, 2);
    FramebufferTexture2D(kReadFb, kColor0, gl::GL_TEXTURE_2D, 3, 0);
    BindFramebuffer(kDrawFb, 1);
    EXPECT_EQ(CheckFramebufferStatus(kFb), kMissing) << "the draw framebuffer's, though the read one is complete";
    EXPECT_EQ(CheckFramebufferStatus(kReadFb), kComplete);
    FramebufferTexture2D(kDrawFb, kColor0, gl::GL_TEXTURE_2D, 3, 0);
    FramebufferTexture2D(kDrawFb, 0x8CE1, gl::GL_TEXTURE_2D, 6, 0);
    // Slot 0 is 16 by 16 and slot 1 is 8 by 8. Emptying slot 1 further down both drops the cached
    // answer and removes the mismatch.
    EXPECT_EQ(CheckFramebufferStatus(kDrawFb), kDimensions);
    const int checks = Hw::checks;
    EXPECT_EQ(CheckFramebufferStatus(kDrawFb), kDimensions);
    EXPECT_EQ(Hw::checks, checks) << "the answer is cached until the next change";
    FramebufferTexture2D(kDrawFb, 0x8CE1, gl::GL_TEXTURE_2D, 0, 0);
    EXPECT_EQ(CheckFramebufferStatus(kFb), kComplete);
    // A renderbuffer's new storage of the bound framebuffer is tested again.
    Renderbuffer(9, gl::GL_DEPTH_COMPONENT24, 16, 16);
    FramebufferRenderbuffer(kDrawFb, kDepth, gl::GL_RENDERBUFFER, 9);
    EXPECT_EQ(CheckFramebufferStatus(kDrawFb), kComplete);
    // Renderbuffer left name 9 bound, so this resizes the attached image. The colour slot is still
    // 16 by 16, and the status can turn to kDimensions only if the new storage dropped the cached
    // complete answer.
    RenderbufferStorage(gl::GL_RENDERBUFFER, gl::GL_DEPTH_COMPONENT24, 32, 32);
    EXPECT_EQ(CheckFramebufferStatus(kDrawFb), kDimensions);
    EXPECT_EQ(TakeError(), 0u);
}

TEST_F(GlFramebuffers, ValidationBeforeAnOperation)
{
    // The window framebuffer with a drawable that is not usable.
    __glValidateFramebuffers(gc_);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_FALSE(gc_->status & kGlStatusFramebufferIncomplete);
    gc_->drawDrawable->created = 0;
    __glValidateFramebuffers(gc_);
    // Put back before the expectations, so a failure there cannot leave the drawable marked as not
    // created for the rest of the test.
    gc_->drawDrawable->created = 1;
    EXPECT_EQ(TakeError(), GL_INVALID_FRAMEBUFFER_OPERATION);
    EXPECT_TRUE(gc_->status & kGlStatusFramebufferIncomplete);
    // Both bindings already hold the window framebuffer, so the bind returns early and the
    // incomplete flag stays. The end of this test shows the other case, where a real change of
    // binding clears it.
    BindFramebuffer(kFb, 0);
    EXPECT_TRUE(gc_->status & kGlStatusFramebufferIncomplete) << "binding the bound window framebuffer: nothing";

    Texture2D(3, 16, 16);
    BindFramebuffer(kFb, 1);
    // Framebuffer 1 has no attachment yet, so validation refuses it and sets the same status flag
    // as an unusable window.
    __glValidateFramebuffers(gc_);
    EXPECT_EQ(TakeError(), GL_INVALID_FRAMEBUFFER_OPERATION);
    EXPECT_TRUE(gc_->status & kGlStatusFramebufferIncomplete);
    const int binds = Hw::bindDraw;
    FramebufferTexture2D(kFb, kColor0, gl::GL_TEXTURE_2D, 3, 0);
    EXPECT_EQ(Hw::bindDraw, binds) << "an attachment change waits for the next operation";
    // Set by hand to show that validating a complete framebuffer object clears both flags: its
    // images do not depend on the window's drawable.
    gc_->status |= kGlStatusDrawableUnusable;
    __glValidateFramebuffers(gc_);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_FALSE(gc_->status & (uint32_t(kGlStatusFramebufferIncomplete) | uint32_t(kGlStatusDrawableUnusable)));
    ASSERT_EQ(Hw::bindDraw, binds + 1) << "the moved change count binds once";
    // Old and new are the same framebuffer: the back end gets it again because its attachments
    // moved, not because another was bound.
    EXPECT_EQ(Hw::drawBinds.back().first, Hw::drawBinds.back().second);
    // The change count was noted by the validation before, so a second one without a change must
    // not bind again.
    __glValidateFramebuffers(gc_);
    EXPECT_EQ(Hw::bindDraw, binds + 1);

    BindFramebuffer(kFb, 0);
    gc_->status |= kGlStatusFramebufferIncomplete;
    BindFramebuffer(kFb, 1);
    BindFramebuffer(kFb, 0);
    EXPECT_FALSE(gc_->status & kGlStatusFramebufferIncomplete) << "binding the window framebuffer clears it";
}

TEST_F(GlFramebuffers, BlitRefusalsAndTheHandOff)
{
    Texture2D(3, 16, 16);
    BindFramebuffer(kFb, 1);
    // The framebuffer is still empty. The completeness refusal is tested here with arguments that
    // are valid in themselves.
    Blit(0, 0, 4, 4, 0, 0, 4, 4, gl::GL_COLOR_BUFFER_BIT, gl::GL_NEAREST);
    EXPECT_EQ(TakeError(), GL_INVALID_FRAMEBUFFER_OPERATION);
    FramebufferTexture2D(kFb, kColor0, gl::GL_TEXTURE_2D, 3, 0);
    // Depth may be copied with GL_NEAREST only, and the two areas differ here, so the refusal
    // comes from the filter.
    Blit(0, 0, 4, 4, 8, 8, 12, 12, gl::GL_DEPTH_BUFFER_BIT, gl::GL_LINEAR);
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION);
    Blit(0, 0, 4, 4, 0, 0, 4, 4, gl::GL_COLOR_BUFFER_BIT, gl::GL_LINEAR);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(Hw::blit, 0) << "the same rectangle onto itself";
    // Neither the unknown mask bit nor the unknown filter causes an error; both reach the back end
    // as given.
    Blit(0, 0, 4, 4, 8, 8, 12, 12, gl::GL_COLOR_BUFFER_BIT | 0x1, 0x1234);
    EXPECT_EQ(TakeError(), 0u);
    ASSERT_EQ(Hw::blit, 1);
    EXPECT_EQ(Hw::lastBlit.dstX0, 8);
    EXPECT_EQ(Hw::lastBlit.mask, gl::GL_COLOR_BUFFER_BIT | 0x1) << "unknown bits go on unchanged";
    EXPECT_EQ(Hw::lastBlit.filter, 0x1234u);

    // Sample counts that differ.
    Fb(1)->flags |= kGlFbStatusKnown | kGlFbComplete;
    Fb(1)->samples = 4;
    BindFramebuffer(kReadFb, 2);
    __GlFramebuffer *read = Fb(2);
    read->flags |= kGlFbStatusKnown | kGlFbComplete;
    read->samples = 2;
    Blit(0, 0, 4, 4, 8, 8, 12, 12, gl::GL_COLOR_BUFFER_BIT, gl::GL_NEAREST);
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION);
    // Samples 4 against 2 are refused, but 4 against 0 go through, since a read side without
    // multisampling is not a mismatch. The rectangles are equal here, and the copy is skipped for
    // that only when both sides are the same framebuffer.
    read->samples = 0;
    Blit(0, 0, 4, 4, 0, 0, 4, 4, gl::GL_COLOR_BUFFER_BIT, gl::GL_NEAREST);
    EXPECT_EQ(TakeError(), 0u);
    EXPECT_EQ(Hw::blit, 2) << "the same rectangle between two framebuffers is copied";
}

TEST_F(GlFramebuffers, WindowAttachmentQueries)
{
    // The test writes to the context's live configuration, so the word it changes is saved and put
    // back at the end.
    uint32_t *w = gc_->config.words;
    const uint32_t doubled = w[2];
    w[2] = 0;
    AttachmentParam(kFb, gl::GL_BACK_LEFT, gl::GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE);
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION) << "single-buffered";
    w[2] = 1;
    EXPECT_EQ(AttachmentParam(kFb, gl::GL_BACK_LEFT, gl::GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE),
              int32_t(gl::GL_FRAMEBUFFER_DEFAULT));
    EXPECT_EQ(AttachmentParam(kFb, gl::GL_FRONT_LEFT, gl::GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE), int32_t(w[11]));
    // A colour buffer has no depth bits, so the query answers 0 without an error.
    EXPECT_EQ(AttachmentParam(kFb, gl::GL_FRONT_LEFT, gl::GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE), 0);
    EXPECT_EQ(TakeError(), 0u);
    // Auxiliary buffers are numbered from GL_AUX0, so adding their count gives the first one that
    // does not exist. With a count of 0 that is GL_AUX0 itself.
    AttachmentParam(kFb, gl::GL_AUX0 + w[27], gl::GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE);
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION) << "past the auxiliary buffers";
    // The window framebuffer has no numbered colour attachments, so the name itself is refused
    // with GL_INVALID_ENUM, not as a buffer that happens to be absent.
    AttachmentParam(kFb, kColor0, gl::GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
    if (w[6]) {
        EXPECT_EQ(AttachmentParam(kFb, 0x8223, gl::GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE), int32_t(w[25]));
        EXPECT_EQ(AttachmentParam(kFb, 0x8223, gl::GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE),
                  int32_t(gl::GL_UNSIGNED_NORMALIZED));
    }
    w[2] = doubled;
}

TEST_F(GlFramebuffers, AnUnevenCubeRefusesMipmapGeneration)
{
    // The unit is fixed because both the texture bind and the mipmap call work on the active one.
    gc_->activeTexture = 0;
    BindTexture(gl::GL_TEXTURE_CUBE_MAP, 5);
    __GlTextureObject *t = Tex(5);
    for (int f = 0; f < 6; f++)
        DefineLevel(t, f, 0, 16, 16);
    EXPECT_TRUE(__glIsCubeComplete(t));
    // One face of 8 by 8 among five of 16 by 16 is enough to refuse the call. Setting it back
    // below is the only change before the call succeeds.
    DefineLevel(t, 4, 0, 8, 8);
    EXPECT_FALSE(__glIsCubeComplete(t));
    GenerateMipmap(gl::GL_TEXTURE_CUBE_MAP);
    EXPECT_EQ(TakeError(), GL_INVALID_OPERATION);
    DefineLevel(t, 4, 0, 16, 16);
    GenerateMipmap(gl::GL_TEXTURE_CUBE_MAP);
    EXPECT_EQ(TakeError(), 0u);
    GenerateMipmap(gl::GL_TEXTURE_BUFFER);
    EXPECT_EQ(TakeError(), GL_INVALID_ENUM);
    // A base level past the level records does nothing.
    BindTexture(gl::GL_TEXTURE_2D, 6);
    // The base level is placed beyond the last record. The entry must notice this before it
    // indexes the level array, and returns without an error.
    Tex(6)->params.baseLevel = Tex(6)->levelCount + 5;
    GenerateMipmap(gl::GL_TEXTURE_2D);
    EXPECT_EQ(TakeError(), 0u);
}

TEST_F(GlFramebuffers, ARenderbufferHeldByAnUnboundFramebufferOutlivesItsDeletion)
{
    Renderbuffer(4, gl::GL_RGBA8, 16, 16);
    BindFramebuffer(kFb, 1);
    FramebufferRenderbuffer(kFb, kColor0, gl::GL_RENDERBUFFER, 4);
    BindFramebuffer(kFb, 0);
    // With the framebuffer and the renderbuffer both unbound, the single hold left is the
    // attachment's, hence the count of 1 below.
    BindRenderbuffer(gl::GL_RENDERBUFFER, 0);
    __GlRenderbuffer *r = Rb(4);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->refCount, 1);
    const uint32_t four = 4, one = 1;
    // Framebuffer 1 is not bound, so its attachment is not removed. The object is marked, its name
    // still resolves, and the back end is not told until the last hold goes.
    DeleteRenderbuffers(1, &four);
    EXPECT_EQ(Rb(4), r) << "still attached";
    EXPECT_TRUE(r->flags & kGlFbDeletePending);
    EXPECT_EQ(Fb(1)->attachments[0].objectName, 4u);
    EXPECT_EQ(Hw::deleteRb, 0);
    // Deleting the framebuffer drops that last hold, which completes the pending deletion and
    // calls the back end once.
    DeleteFramebuffers(1, &one);
    EXPECT_EQ(Rb(4), nullptr);
    EXPECT_EQ(Hw::deleteRb, 1);

    // Deleting one attached to the bound framebuffer detaches it at once.
    Renderbuffer(5, gl::GL_RGBA8, 16, 16);
    BindFramebuffer(kFb, 2);
    FramebufferRenderbuffer(kFb, kColor0, gl::GL_RENDERBUFFER, 5);
    const uint32_t five = 5;
    // Renderbuffer 5 is both the current binding and an attachment of the bound framebuffer. The
    // deletion releases both holds, so nothing stays pending and the current binding falls back to
    // the default renderbuffer.
    DeleteRenderbuffers(1, &five);
    EXPECT_EQ(Rb(5), nullptr);
    EXPECT_EQ(Fb(2)->attachments[0].objectType, 0u);
    EXPECT_EQ(gc_->framebuffer.boundRenderbuffer, &gc_->framebuffer.defaultRenderbuffer);
}

TEST_F(GlFramebuffers, ATextureDeletedInASharingContextLivesUntilDetached)
{
    __GlContext *other = Second();
    ASSERT_NE(other, nullptr);
    // Sharing makes both contexts use the same name tables, which count their users: 2 now, and 1
    // again once the second context is gone.
    ASSERT_TRUE(other->methods.shareLists(other, gc_));
    EXPECT_EQ(other->framebufferNames, gc_->framebufferNames);
    EXPECT_EQ(other->renderbufferNames, gc_->renderbufferNames);
    EXPECT_EQ(gc_->framebufferNames->refCount, 2);

    __GlTextureObject *t = Texture2D(3, 16, 16);
    BindFramebuffer(kFb, 1);
    FramebufferTexture2D(kFb, kColor0, gl::GL_TEXTURE_2D, 3, 0);
    ASSERT_TRUE(wglMakeCurrent(dc_, rc2_));
    Hw::Install(other);
    const uint32_t three = 3;
    // Framebuffer 1 is bound in the first context, not in this one, so the deletion does not
    // detach the texture here and can only mark it.
    DeleteTextures(1, &three);
    EXPECT_EQ(Tex(3), t);
    EXPECT_TRUE(t->flags & kGlTexDeletePending);
    EXPECT_EQ(Fb(1), static_cast<__GlFramebuffer *>(__glNamesLookup(other->framebufferNames, 1)));
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    FramebufferTexture2D(kFb, kColor0, gl::GL_TEXTURE_2D, 0, 0);
    EXPECT_EQ(Tex(3), nullptr) << "the last hold let go";
    EXPECT_EQ(TakeError(), 0u);

    // Deleted here while the other context has it bound, then deleted there.
    ASSERT_TRUE(wglMakeCurrent(dc_, rc2_));
    BindFramebuffer(kFb, 8);
    Renderbuffer(9, gl::GL_RGBA8, 4, 4);
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    const uint32_t eight = 8, nine = 9;
    // Both objects are bound in the other context and have to survive this call. Deleting them
    // again from that context releases its own bindings and ends their lives, although they were
    // already marked.
    DeleteFramebuffers(1, &eight);
    DeleteRenderbuffers(1, &nine);
    EXPECT_TRUE(Fb(8)->flags & kGlFbDeletePending);
    EXPECT_TRUE(Rb(9)->flags & kGlFbDeletePending);
    ASSERT_TRUE(wglMakeCurrent(dc_, rc2_));
    DeleteFramebuffers(1, &eight);
    DeleteRenderbuffers(1, &nine);
    EXPECT_EQ(Fb(8), nullptr);
    EXPECT_EQ(Rb(9), nullptr);
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));

    // A context destroyed with a shared framebuffer and renderbuffer bound
    // gives up its holds.
    ASSERT_TRUE(wglMakeCurrent(dc_, rc2_));
    BindFramebuffer(kFb, 1);
    BindRenderbuffer(gl::GL_RENDERBUFFER, 6);
    ASSERT_TRUE(wglMakeCurrent(dc_, rc_));
    // The first context lets go of framebuffer 1, so the 2 holds counted next are the other
    // context's draw and read bindings.
    BindFramebuffer(kFb, 0);
    EXPECT_EQ(Fb(1)->refCount, 2);
    EXPECT_EQ(Rb(6)->refCount, 1);
    ASSERT_TRUE(wglDeleteContext(rc2_));
    // The context is gone; a handle left here would be deleted again by TearDown.
    rc2_ = nullptr;
    EXPECT_EQ(gc_->framebufferNames->refCount, 1);
    EXPECT_EQ(Fb(1)->refCount, 0);
    EXPECT_EQ(Rb(6)->refCount, 0);
    const uint32_t one = 1, six = 6;
    DeleteFramebuffers(1, &one);
    DeleteRenderbuffers(1, &six);
    EXPECT_EQ(Fb(1), nullptr);
    EXPECT_EQ(Rb(6), nullptr);
}

TEST_F(GlFramebuffers, DeletingATextureDetachesItFromTheBoundFramebuffersOnly)
{
    Texture2D(3, 16, 16);
    // Framebuffer 2 is filled first and then replaced on both bindings by 1, which leaves it
    // unbound but still holding the texture.
    BindFramebuffer(kFb, 2);
    FramebufferTexture2D(kFb, kColor0, gl::GL_TEXTURE_2D, 3, 0);
    BindFramebuffer(kFb, 1);
    FramebufferTexture2D(kFb, kColor0, gl::GL_TEXTURE_2D, 3, 0);
    FramebufferTexture2D(kFb, 0x8CE3, gl::GL_TEXTURE_2D, 3, 0);
    __GlTextureObject *t = Tex(3);
    // Three slots use the texture but only two framebuffers do, so the count is 2. Deleting it
    // empties both slots of framebuffer 1 and takes off one.
    EXPECT_EQ(t->refCount, 2);
    const uint32_t three = 3;
    DeleteTextures(1, &three);
    EXPECT_EQ(Fb(1)->attachments[0].objectType, 0u) << "the bound framebuffer lets go";
    EXPECT_EQ(Fb(1)->attachments[3].objectType, 0u);
    EXPECT_EQ(Tex(3), t) << "the unbound one keeps it";
    EXPECT_EQ(t->refCount, 1);
    EXPECT_TRUE(t->flags & kGlTexDeletePending);
    BindFramebuffer(kFb, 0);
    const uint32_t two = 2;
    // The unbound framebuffer had the last hold; deleting it finishes the texture's pending
    // deletion.
    DeleteFramebuffers(1, &two);
    EXPECT_EQ(Tex(3), nullptr);
    EXPECT_EQ(TakeError(), 0u);
}

TEST_F(GlFramebuffers, AnAllocationFailureAtEachAllocationOfBindAndAttachLeavesNothing)
{
    // Made before the counting callbacks are in place, so the texture's own memory is not in the
    // live count, and that count can reach 0 at the end.
    Texture2D(3, 16, 16);
    const __GlOsCallbacks saved = gc_->os;
    const __GlOsCallbacks counting = GlCountingAlloc::Block();
    // The three callbacks are replaced together, because a block has to be freed by the allocator
    // that made it.
    gc_->os.allocate = counting.allocate;
    gc_->os.allocateArray = counting.allocateArray;
    gc_->os.free = counting.free;
    BindFramebuffer(kReadFb, 2);
    bool done = false;
    // Round n lets the allocation with index n fail, so each one the bind makes is refused in
    // turn. The loop ends with the first round in which the bind gets through; the limit of 10
    // keeps it from running on if none does.
    for (int64_t n = 0; n < 10 && !done; n++) {
        SCOPED_TRACE(n);
        const int64_t base = GlCountingAlloc::live;
        GlCountingAlloc::failIn = n;
        BindFramebuffer(kDrawFb, 1);
        // Each earlier round added one failure, so a total of n + 1 means this round's bind failed
        // as well. A smaller total means the bind made too few allocations to reach the failing
        // one.
        if (GlCountingAlloc::failures == n + 1) {
            EXPECT_EQ(TakeError(), GL_OUT_OF_MEMORY);
            EXPECT_EQ(GlCountingAlloc::live, base) << "nothing the bind made is left";
            EXPECT_EQ(Fb(1), nullptr);
            // The name must be unused again too, not just without an object, or a failed bind
            // would use up the name.
            EXPECT_FALSE(__glNamesIsUsed(gc_->framebufferNames, 1));
            EXPECT_EQ(gc_->framebuffer.drawFramebuffer, &gc_->framebuffer.windowFramebuffer);
            continue;
        }
        GlCountingAlloc::failIn = -1;
        EXPECT_EQ(TakeError(), 0u);
        ASSERT_NE(Fb(1), nullptr);
        // The attach onto two framebuffers: one user node each, the second fails.
        GlCountingAlloc::failIn = 1;
        const int64_t failures = GlCountingAlloc::failures;
        const int64_t live = GlCountingAlloc::live;
        // The common target attaches to draw framebuffer 1 and read framebuffer 2. When the second
        // node cannot be made, the first has to be given back, so neither framebuffer keeps the
        // texture and the live count is as before.
        FramebufferTexture2D(kFb, kColor0, gl::GL_TEXTURE_2D, 3, 0);
        EXPECT_EQ(GlCountingAlloc::failures, failures + 1);
        EXPECT_EQ(TakeError(), GL_OUT_OF_MEMORY);
        EXPECT_EQ(GlCountingAlloc::live, live);
        EXPECT_EQ(Tex(3)->refCount, 0);
        EXPECT_EQ(Fb(1)->attachments[0].objectType, 0u);
        EXPECT_EQ(Fb(2)->attachments[0].objectType, 0u);
        FramebufferTexture2D(kFb, kColor0, gl::GL_TEXTURE_2D, 3, 0);
        EXPECT_EQ(Tex(3)->refCount, 2);
        BindFramebuffer(kFb, 0);
        const uint32_t names[2] = {1, 2};
        DeleteFramebuffers(2, names);
        EXPECT_EQ(Tex(3)->refCount, 0);
        // Zero is right because framebuffer 2 was also made under the counting callbacks and has
        // just been deleted.
        EXPECT_EQ(GlCountingAlloc::live, 0) << "everything the binds and attaches made is gone";
        done = true;
    }
    // The callbacks go back only after the counted blocks are freed, so the normal free never gets
    // a block from the counting allocator.
    gc_->os = saved;
    EXPECT_TRUE(done);
}

// ---- Buffer regions and swap hints ----------------------------------------------------------

// The drawable's pending-hint operation, recorded.
struct Pending {
    // Static for the same reason as in Hw: the drawable's operation is a plain function pointer.
    // Reset does not cover these, so the test clears the call count itself.
    static inline int calls;
    static inline int32_t bounds[4];
    static inline uintptr_t count;
    static uintptr_t Record(__GlDrawable *, uintptr_t b, uintptr_t c)
    {
        calls++;
        // A call without bounds leaves the rectangle of the call before in place.
        if (b)
            std::memcpy(bounds, reinterpret_cast<const int32_t *>(b), sizeof bounds);
        count = c;
        return 0;
    }
};

class GlBufferRegions : public GlFramebuffers
{
  protected:
    void SetUp() override
    {
        GlFramebuffers::SetUp();
        if (HasFatalFailure())
            return;
        // A fixed size gives known numbers when rectangles are turned from bottom-up to top-down,
        // whatever size the test window got.
        Size(64, 64);
    }
    // Changes the recorded sizes of the drawable and its front, back, depth and stencil buffers
    // together, without resizing a window. They have to agree, since a region is tied to the size
    // it was made for.
    void Size(uint32_t w, uint32_t h)
    {
        __GlDrawable *d = gc_->drawDrawable;
        d->width = int32_t(w);
        d->height = int32_t(h);
        for (uint32_t b : {kGlBufferFront, kGlBufferBackLeft, kGlBufferDepth, kGlBufferStencil}) {
            d->buffers[b].width = w;
            d->buffers[b].height = h;
        }
    }
    // Turns a rectangle into a vector, so that comparison goes by contents and a failure prints
    // the four values.
    static std::vector<int32_t> Rect(const int32_t r[4]) { return {r[0], r[1], r[2], r[3]}; }
};

TEST_F(GlBufferRegions, IdsAndTheRefusedCases)
{
    // An unknown type gives the failure id without recording a GL error.
    EXPECT_EQ(NewBufferRegion(4), 0xFFFFFFFFu);
    EXPECT_EQ(TakeError(), 0u);
    const uint32_t first = NewBufferRegion(1);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(NewBufferRegion(0), 2u);
    DeleteBufferRegion(1);
    EXPECT_EQ(Hw::regionFree, 1);
    EXPECT_EQ(NewBufferRegion(1), 3u) << "id 1 is not made again";
    // Ids never made, or deleted, do nothing; none is taken for a pointer.
    for (uint32_t id : {0u, 1u, 99u, 0xFFFFFFFFu, 0x12345678u}) {
        DeleteBufferRegion(id);
        ReadBufferRegion(id, 0, 0, 8, 8);
        DrawBufferRegion(id, 0, 0, 8, 8, 0, 0);
        // The method takes the id in the shape of a pointer. It has to be looked up as a number,
        // as a read through 0x12345678 would crash.
        EXPECT_FALSE(gc_->methods.saveBufferRegion(gc_, reinterpret_cast<void *>(uintptr_t(id)),
                                                   std::vector<int32_t>{0, 0, 8, 8}.data()));
    }
    EXPECT_EQ(Hw::regionFree, 1);
    EXPECT_EQ(Hw::regionSave + Hw::regionRestore, 0);
    Hw::regionCreateAnswer = 0;
    EXPECT_EQ(NewBufferRegion(1), 0xFFFFFFFFu) << "the back end refused";
    // Ids 1 to 3 have been given out, so 4 is the one a half-made region would have had. The free
    // count shows that no such region was kept.
    DeleteBufferRegion(4);
    EXPECT_EQ(Hw::regionFree, 1) << "nothing was left behind";
    EXPECT_EQ(TakeError(), 0u);
}

TEST_F(GlBufferRegions, RectanglesAreTopDownAndClipped)
{
    const uint32_t r = NewBufferRegion(1);
    ReadBufferRegion(r, 0, 64, 16, 16);
    EXPECT_EQ(Hw::regionSave, 0) << "entirely above the drawable";
    // With a height of 64, the top is 64 - (y + h) and the bottom is 64 - y. Here y runs from -8
    // to 16, giving 48 to 72, clipped to 48 to 64, and x from -8 to 16 is clipped to 0 to 16.
    ReadBufferRegion(r, -8, -8, 24, 24);
    ASSERT_EQ(Hw::regionSave, 1);
    EXPECT_EQ(Rect(Hw::saveSrc), (std::vector<int32_t>{0, 48, 16, 64}));
    EXPECT_EQ(Rect(Hw::saveDst), Rect(Hw::saveSrc));
    ReadBufferRegion(r, 0x7FFFFFF0, 0, 0x7FFFFFFF, 0x7FFFFFFF);
    EXPECT_EQ(Hw::regionSave, 1) << "sums formed wide: nothing inside";
    // y + h is 15, so the top is 64 - 15 = 49. The bottom, 64 + 0x7FFFFFF0, does not fit in a
    // signed 32-bit value; formed wide, it clips to 64.
    ReadBufferRegion(r, 0, -0x7FFFFFF0, 64, 0x7FFFFFFF);
    ASSERT_EQ(Hw::regionSave, 2) << "H - y passes 2^31";
    EXPECT_EQ(Rect(Hw::saveSrc), (std::vector<int32_t>{0, 49, 64, 64}));

    DrawBufferRegion(r, 0, 0, 64, 64, 32, 32);
    ASSERT_EQ(Hw::regionRestore, 1);
    EXPECT_EQ(Rect(Hw::restoreSrc), (std::vector<int32_t>{0, 0, 64, 64}));
    // From the corner (32, 32) a size of 64 reaches to 96 both ways. In x that clips to 32 to 64;
    // in y, 64 - 96 is clipped to 0 and the bottom is 64 - 32 = 32.
    EXPECT_EQ(Rect(Hw::restoreDst), (std::vector<int32_t>{32, 0, 64, 32})) << "lower-left corner at (32, 32)";
}

TEST_F(GlBufferRegions, AResizedDrawable)
{
    const uint32_t r = NewBufferRegion(1);
    ReadBufferRegion(r, 0, 0, 16, 16);
    // The region was made for 64 by 64. Drawing from it at the new size is refused silently, while
    // reading into it makes a new one, since its old contents are about to be replaced anyway.
    Size(128, 32);
    DrawBufferRegion(r, 0, 0, 16, 16, 0, 0);
    EXPECT_EQ(Hw::regionRestore, 0) << "saved at another size";
    ReadBufferRegion(r, 0, 0, 16, 16);
    EXPECT_EQ(Hw::regionFree, 1);
    EXPECT_EQ(Hw::regionCreate, 2) << "made again at the new size";
    EXPECT_EQ(Hw::regionSave, 2);
    // Turned over with the new height: rows 0 to 16 from the bottom become 32 - 16 = 16 to 32.
    EXPECT_EQ(Rect(Hw::saveSrc), (std::vector<int32_t>{0, 16, 16, 32}));
    DrawBufferRegion(r, 0, 0, 16, 16, 0, 0);
    EXPECT_EQ(Hw::regionRestore, 1);
    // A failed remake drops the region.
    Size(64, 64);
    // Reading at yet another size frees the old region and then cannot make a new one, so the id
    // is dropped. The free count reaches 2 here, and the deletion below adds nothing.
    Hw::regionCreateAnswer = 0;
    ReadBufferRegion(r, 0, 0, 16, 16);
    EXPECT_EQ(Hw::regionSave, 2);
    Hw::regionCreateAnswer = 1;
    DeleteBufferRegion(r);
    EXPECT_EQ(Hw::regionFree, 2) << "the region was gone already";
}

TEST_F(GlBufferRegions, TheContextMethods)
{
    const uint32_t stencil = gc_->config.words[7];
    // Without a stencil buffer the request for 1 | 8 must be cut down to the part that exists. The
    // word goes back right after the region is made, as later calls need the real configuration.
    gc_->config.words[7] = 0;
    void *region = gc_->methods.createBufferRegion(gc_, 1 | 8);
    gc_->config.words[7] = stencil;
    const uint32_t id = uint32_t(reinterpret_cast<uintptr_t>(region));
    ASSERT_NE(id, 0u);
    const __GlBufferRegionNode *n = gc_->drawDrawable->bufferRegions->head.next;
    const uint32_t *words = static_cast<const uint32_t *>(n->region);
    EXPECT_EQ(words[4 * 10 + 1], 1u) << "front only, without a stencil buffer";
    const int32_t rect[4] = {0, 0, 8, 8};
    EXPECT_TRUE(gc_->methods.saveBufferRegion(gc_, region, rect));
    // The rectangle is the destination and 8, 8 is the source corner, an order unlike that of
    // DrawBufferRegion. In 64 rows the destination 0 to 8 becomes 56 to 64, and the source 8 to 16
    // becomes 48 to 56.
    EXPECT_TRUE(gc_->methods.restoreBufferRegion(gc_, region, rect, 8, 8));
    EXPECT_EQ(Rect(Hw::restoreSrc), (std::vector<int32_t>{8, 48, 16, 56}));
    EXPECT_EQ(Rect(Hw::restoreDst), (std::vector<int32_t>{0, 56, 8, 64}));
    // A request with no buffers is refused with null, the method's counterpart of the failure id.
    EXPECT_EQ(gc_->methods.createBufferRegion(gc_, 0), nullptr);
    gc_->methods.deleteBufferRegion(gc_, region);
    EXPECT_FALSE(gc_->methods.saveBufferRegion(gc_, region, rect));
}

TEST_F(GlBufferRegions, SwapHints)
{
    Pending::calls = 0;
    __GlDrawable *d = gc_->drawDrawable;
    const __GlDrawableOp saved = d->ops.swapHintReset;
    d->ops.swapHintReset = Pending::Record;
    const uint32_t doubled = gc_->config.words[kGlConfigDoubleBuffered];
    // Swap hints have a meaning only with a back buffer, so in a single-buffered configuration the
    // call must not reach the drawable.
    gc_->config.words[kGlConfigDoubleBuffered] = 0;
    AddSwapHintRect(10, 20, 30, 40);
    EXPECT_EQ(Pending::calls, 0) << "single-buffered";
    gc_->config.words[kGlConfigDoubleBuffered] = 1;
    AddSwapHintRect(10, 20, 30, 4);
    AddSwapHintRect(0, 0, 8, 8);
    EXPECT_EQ(Pending::calls, 2);
    EXPECT_EQ(Pending::count, 2u);
    // The bounds join all pending rectangles, top-down. The first covers x 10 to 40 and rows 64 -
    // 24 = 40 to 44, the second x 0 to 8 and rows 56 to 64; together they give 0, 40, 40, 64.
    EXPECT_EQ(std::vector<int32_t>(Pending::bounds, Pending::bounds + 4), (std::vector<int32_t>{0, 40, 40, 64}));
    // Clears the pending hints while the recorder is still in place, so the drawable's own
    // operation, put back next, does not inherit them.
    __wglResetSwapHints(d);
    d->ops.swapHintReset = saved;
    gc_->config.words[kGlConfigDoubleBuffered] = doubled;
}

// ---- Line width and the default viewport ---------------------------------------------------

TEST_F(GlFramebuffers, LineWidthAndTheDefaultViewport)
{
    // A copy, so the made-up line limits do not reach the context. The viewport limits further
    // down are set on the context itself.
    __GlLimits l = gc_->limits;
    l.lineWidthMin = 1.0f;
    l.lineWidthMax = 10.0f;
    l.lineWidthGranularity = 0.5f;
    // Clamped to the range, then rounded to the nearest step above the minimum: 3.3 is 4.6 steps
    // of 0.5 above 1, rounded to 5, giving 3.5, and 3.2 is 4.4 steps, rounded to 4, giving 3.0.
    // These results are exact in binary, so plain equality is enough.
    for (auto [in, out] : {std::pair{0.2f, 1.0f}, {3.3f, 3.5f}, {3.2f, 3.0f}, {12.0f, 10.0f}})
        EXPECT_EQ(__glQuantizeLineWidth(&l, in), out) << in;
    gc_->limits.maxViewportWidth = gc_->limits.maxViewportHeight = 2048;
    // Each side is limited on its own: the width drops from 4096 to 2048 and the height of 100 is
    // kept.
    __glSetDefaultViewport(gc_, 4096, 100);
    EXPECT_EQ(gc_->viewport.x, 0);
    EXPECT_EQ(gc_->viewport.y, 0);
    EXPECT_EQ(gc_->viewport.width, 2048);
    EXPECT_EQ(gc_->viewport.height, 100);
    // The new viewport takes effect only if it is also marked as changed, so the flag is part of
    // the result.
    EXPECT_TRUE(gc_->dirty.word[kGlDirtyRaster] & kGlRasterViewport);
}

} // namespace gl_fb_test
