// The OpenGL section's framebuffer part (see opengl_framebuffers.h).
#include "opengl_framebuffers.h"

#include <cstdio>

#include "context/context.h"
#include "context/gl_enums.h"
#include "framebuffers/objects.h"
#include "sim/gl_runtime.h"
#include "textures/objects.h"
#include "wgl/wgl_layer.h"

namespace
{

// The extension entry points through their TEB entry stubs.
template <typename F> F GlFbProc(uint32_t slot)
{
    // The template argument must match the entry's signature exactly, since the cast turns a bare
    // address into a callable pointer without any check.
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glStubOf(slot)));
}

// Resolves the window system's context handle to the driver's GL context, or null when the handle
// is not known.
__GlContext *GlFbContextOf(HGLRC rc)
{
    // The driver looks contexts up by a 32-bit number, so the handle is narrowed through uintptr_t
    // rather than dereferenced.
    __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc)));
    return context ? context->gc : nullptr;
}

// A level-0 image record of a 2D texture, as the image commands will write it.
void GlFbDefineLevel(__GlTextureObject *t, int width, int height)
{
    // Only the record of face 0, level 0 is filled in; no pixels are supplied. The sizes with and
    // without border are equal because the image has no border, and depth and layer count are 1
    // for a plain 2D image.
    __GlTexLevel &l = t->faces[0][0];
    l.width = l.widthNoBorder = width;
    l.height = l.heightNoBorder = height;
    l.depth = l.depthNoBorder = 1;
    l.requestedFormat = gl::GL_RGBA8;
    l.layerCount = 1;
}

} // namespace

// Builds a framebuffer from a texture and a depth renderbuffer, checks its status with matching
// and mismatched sizes, deletes everything and then tries a buffer region. It reads driver state
// such as gc->error and refCount directly, so the printed lines show the effect of each call
// inside the context.
void GlDemonstrateFramebuffers(HDC, HGLRC rc)
{
    __GlContext *gc = GlFbContextOf(rc);
    auto bindTexture = GlFbProc<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture);
    auto bindFb = GlFbProc<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindFramebuffer);
    auto bindRb = GlFbProc<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindRenderbuffer);
    auto storage = GlFbProc<void(WINAPI *)(uint32_t, uint32_t, int32_t, int32_t)>(kGlSlotRenderbufferStorage);
    auto texture2D =
        GlFbProc<void(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t, int32_t)>(kGlSlotFramebufferTexture2D);
    auto renderbuffer = GlFbProc<void(WINAPI *)(uint32_t, uint32_t, uint32_t, uint32_t)>(kGlSlotFramebufferRenderbuffer);
    auto status = GlFbProc<uint32_t(WINAPI *)(uint32_t)>(kGlSlotCheckFramebufferStatus);
    auto delFb = GlFbProc<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteFramebuffers);
    auto delRb = GlFbProc<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteRenderbuffers);
    auto delTex = GlFbProc<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures);
    auto newRegion = GlFbProc<uint32_t(WINAPI *)(uint32_t)>(kGlSlotNewBufferRegion);
    auto readRegion = GlFbProc<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t)>(kGlSlotReadBufferRegion);
    auto drawRegion = GlFbProc<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)>(
        kGlSlotDrawBufferRegion);
    auto deleteRegion = GlFbProc<void(WINAPI *)(uint32_t)>(kGlSlotDeleteBufferRegion);
    // All entries are checked once before any state changes, so an absent context or entry leaves
    // GL untouched and prints nothing.
    if (!gc || !bindTexture || !bindFb || !bindRb || !storage || !texture2D || !renderbuffer || !status || !delFb ||
        !delRb || !delTex || !newRegion || !readRegion || !drawRegion || !deleteRegion)
        return;
    // The names are picked by hand instead of being generated; binding an unused name creates its
    // object. They must not already be in use in this context.
    const uint32_t fbo = 21, colour = 22, other = 23, depth = 24;
    bindTexture(gl::GL_TEXTURE_2D, colour);
    // The lookup works only after the bind, which is what creates the texture object under this
    // name.
    auto *t = static_cast<__GlTextureObject *>(__glNamesLookup(gc->textureNames, colour));
    bindTexture(gl::GL_TEXTURE_2D, other);
    auto *u = static_cast<__GlTextureObject *>(__glNamesLookup(gc->textureNames, other));
    // Goes back to the default texture, so neither new texture stays bound while it is used as an
    // attachment.
    bindTexture(gl::GL_TEXTURE_2D, 0);
    if (!t || !u)
        return;
    // The two sizes differ on purpose: 64 x 64 matches the depth renderbuffer, while 32 x 32 is
    // used later to make the attachments disagree.
    GlFbDefineLevel(t, 64, 64);
    GlFbDefineLevel(u, 32, 32);
    bindRb(gl::GL_RENDERBUFFER, depth);
    storage(gl::GL_RENDERBUFFER, gl::GL_DEPTH_COMPONENT24, 64, 64);
    // The storage error is saved and cleared here so that the error printed after the attachments
    // belongs to them. GL keeps the first error until it is read, so a storage failure would
    // otherwise hide a later one.
    const uint32_t storageError = gc->error;
    gc->error = 0;
    bindFb(gl::GL_FRAMEBUFFER, fbo);
    texture2D(gl::GL_FRAMEBUFFER, gl::GL_COLOR_ATTACHMENT0, gl::GL_TEXTURE_2D, colour, 0);
    renderbuffer(gl::GL_FRAMEBUFFER, gl::GL_DEPTH_ATTACHMENT, gl::GL_RENDERBUFFER, depth);
    // Taken after the bind, so it points at framebuffer 21. It is read only before that
    // framebuffer is deleted.
    const __GlFramebuffer *fb = gc->framebuffer.drawFramebuffer;
    std::printf("opengl: framebuffer %u: 64 x 64 texture %u at colour 0 (refCount %d), 64 x 64 depth renderbuffer %u "
                "(storage error 0x%X%s), change count %u, error 0x%X\n",
                fb->name, colour, t->refCount, depth, storageError,
                storageError == GL_OUT_OF_MEMORY ? ": the back end makes no surface yet" : "", fb->changeCount,
                gc->error);
    // The status is taken before and after adding the 32 x 32 texture, so the pair of values shows
    // whether the mismatched size changes the answer.
    const uint32_t before = status(gl::GL_FRAMEBUFFER);
    texture2D(gl::GL_FRAMEBUFFER, gl::GL_COLOR_ATTACHMENT1, gl::GL_TEXTURE_2D, other, 0);
    const uint32_t after = status(gl::GL_FRAMEBUFFER);
    std::printf("opengl: glCheckFramebufferStatus 0x%04X, after a 32 x 32 texture at colour 1 0x%04X%s\n", before,
                after,
                before == 0 ? " (the back end's completeness decision is not built: no status yet)" : "");
    // Returns to the window framebuffer before the delete, so the object is no longer bound when
    // it goes.
    bindFb(gl::GL_FRAMEBUFFER, 0);
    const uint32_t names[1] = {fbo};
    // The texture is still alive here, so its refCount can be compared with the one printed after
    // attaching to see whether the framebuffer gave up its reference.
    delFb(1, names);
    std::printf("opengl: framebuffer deleted: texture %u refCount %d, back on the window framebuffer: %s\n", colour,
                t->refCount, gc->framebuffer.drawFramebuffer == &gc->framebuffer.windowFramebuffer ? "yes" : "no");
    const uint32_t renderbuffers[1] = {depth};
    delRb(1, renderbuffers);
    const uint32_t textures[2] = {colour, other};
    // The textures go last because t is read in the line printed above; after this call neither t
    // nor u may be used.
    delTex(2, textures);

    // A region of the window's back buffer.
    const uint32_t region = newRegion(1);
    // All bits set is treated as failure, and returning here keeps that value from being used as a
    // region by the three calls below.
    if (region == 0xFFFFFFFFu) {
        std::printf("opengl: glNewBufferRegion(GL_KTX_BACK_REGION) -> 0xFFFFFFFF: the back end makes no region "
                    "surfaces yet\n");
        return;
    }
    // Saves the 32 x 32 block at the origin, then draws it back with its corner at (16, 16), so
    // the copy covers 16 to 47 on both axes. The region is deleted only after that last use.
    readRegion(region, 0, 0, 32, 32);
    drawRegion(region, 0, 0, 32, 32, 16, 16);
    deleteRegion(region);
    std::printf("opengl: region %u saved, restored at (16, 16) and deleted, error 0x%X\n", region, gc->error);
}
