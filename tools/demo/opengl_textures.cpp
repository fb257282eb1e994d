// The OpenGL section's texture part (see opengl_textures.h).
#include "opengl_textures.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/gl_enums.h"
#include "sim/gl_runtime.h"
#include "sim/png.h"
#include "textures/objects.h"
#include "textures/tests/texel_strips.h"
#include "util/crc32.h"
#include "wgl/wgl_layer.h"

namespace
{

// The slot's entry is cast without a check, so F has to be its true signature; the caller tests
// for null.
template <typename F> F GlTexProc(uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(simgl::ProcAt(slot)));
}

// Turns a handle into its context record, or null when the handle is not known.
__GlContext *GlTexContextOf(HGLRC rc)
{
    __WglContext *context = __wglFindContext(uint32_t(reinterpret_cast<uintptr_t>(rc)));
    return context ? context->gc : nullptr;
}

// Level records of an 8 x 4 mipmap chain, as the image commands will write them.
void GlTexDefineChain(__GlTextureObject *t, bool withLevel2)
{
    const int sizes[4][2] = {{8, 4}, {4, 2}, {2, 1}, {1, 1}};
    for (int i = 0; i < 4; i++) {
        __GlTexLevel &l = t->faces[0][i];
        l = __GlTexLevel{};
        l.requestedFormat = 1;
        // A skipped level keeps this bare record with zero sizes, which leaves a gap in the chain
        // between 4 x 2 and 1 x 1.
        l.version = 1;
        if (i == 2 && !withLevel2)
            continue;
        l.width = l.widthNoBorder = sizes[i][0];
        l.height = l.heightNoBorder = sizes[i][1];
        l.depth = l.depthNoBorder = 1;
        // Logarithms of 8 and 4 less the level, held at 0: level 3 would give a height of 2 - 3 =
        // -1, but its side is 1.
        l.widthLog2 = 3 - i > 0 ? 3 - i : 0;
        l.heightLog2 = 2 - i > 0 ? 2 - i : 0;
        l.requestedFormat = 0x8058; // GL_RGBA8
        l.layerCount = 1;
    }
    // The levels are written directly, so an answer remembered from the previous chain has to be
    // dropped here; otherwise the second check could report the first chain's result.
    t->flags &= ~(kGlTexCompletenessKnown | kGlTexComplete);
    __glUpdateEffectiveMaxLevel(t);
}

void GlTexWriteStrips()
{
    using namespace gl_texel_strips;
    std::vector<uint8_t> image(size_t(kWidth) * kHeight * kStrips * 4);
    int equal = 0;
    std::printf("opengl: one 64 x 8 pattern in eight layouts fetched back:");
    for (int s = 0; s < kStrips; s++) {
        const int id = kLayouts[s];
        const std::vector<uint8_t> bytes = Store(id);
        const std::vector<Rgba> fetched = Fetch(id, bytes);
        const std::vector<Rgba> reference = Reference(id, bytes);
        // Compares four bytes a texel for the whole strip, so one differing channel fails it.
        const bool same = std::memcmp(fetched.data(), reference.data(), fetched.size() * 4) == 0;
        equal += same;
        // Strips are stacked downwards, each 64 * 8 * 4 = 2048 bytes; strip 3 starts at byte 6144.
        std::memcpy(&image[size_t(s) * kWidth * kHeight * 4], fetched.data(), fetched.size() * 4);
        std::printf(" id %d (%u bytes) %s;", id, unsigned(bytes.size()),
                    same ? "as the rules decode" : "DIFFERS");
    }
    std::printf("\n");
    const bool written =
        sim::WritePng("opengl_texels.png", kWidth, kHeight * kStrips, image.data(), kWidth * 4);
    std::printf(
        "opengl: opengl_texels.png %s: %d x %d, CRC-32 0x%08X, %d of %d strips equal to the reference\n",
        written ? "written" : "NOT written", kWidth, kHeight * kStrips,
        crc32Compute(uint32_t(image.size()), image.data()), equal, kStrips);
}

} // namespace

// Follows one texture from reserved name to destruction across two contexts that share names. The
// entries act on whichever context is current, so each wglMakeCurrent decides whose binding the
// next call changes.
void GlDemonstrateTextures(HDC dc, HGLRC rc)
{
    __GlContext *gc = GlTexContextOf(rc);
    auto gen = GlTexProc<void(WINAPI *)(int32_t, uint32_t *)>(kGlSlotGenTextures);
    auto bind = GlTexProc<void(WINAPI *)(uint32_t, uint32_t)>(kGlSlotBindTexture);
    auto del = GlTexProc<void(WINAPI *)(int32_t, const uint32_t *)>(kGlSlotDeleteTextures);
    auto isTexture = GlTexProc<uint8_t(WINAPI *)(uint32_t)>(kGlSlotIsTexture);
    if (!gc || !gen || !bind || !del || !isTexture)
        return;
    uint32_t names[2] = {};
    gen(2, names);
    // glGenTextures only reserves names; until a first bind there is no texture object, so GL
    // answers 0 here.
    std::printf("opengl: glGenTextures(2) -> %u, %u; glIsTexture(%u) -> %u before its first bind\n", names[0],
                names[1], names[0], isTexture(names[0]));
    bind(gl::GL_TEXTURE_2D, names[0]);
    // The lookup has to follow the bind, which creates the object.
    __GlTextureObject *t = static_cast<__GlTextureObject *>(__glNamesLookup(gc->textureNames, names[0]));
    if (!t)
        return;
    std::printf("opengl: glBindTexture(GL_TEXTURE_2D, %u): %d faces of %d level slots, refCount %d, "
                "glIsTexture -> %u, error 0x%X\n",
                names[0], t->faceCount, t->levelCount, t->refCount, isTexture(names[0]), gc->error);
    GlTexDefineChain(t, true);
    const bool complete = __glCheckTextureComplete(t);
    GlTexDefineChain(t, false);
    const bool withoutLevel2 = __glCheckTextureComplete(t);
    std::printf("opengl: 8 x 4 with levels 8x4, 4x2, 2x1, 1x1 (effective max level %d): %s; without the 2x1 "
                "level: %s\n",
                t->effectiveMaxLevel, complete ? "complete" : "incomplete",
                withoutLevel2 ? "complete" : "incomplete");

    // A second context sharing the name space binds the texture too.
    const HGLRC rc2 = wglCreateContext(dc);
    // Sharing comes before rc2 binds anything, so that its bind finds the first context's texture
    // and not one of its own.
    const BOOL shared = wglShareLists(rc, rc2);
    __GlContext *gc2 = GlTexContextOf(rc2);
    wglMakeCurrent(dc, rc2);
    bind(gl::GL_TEXTURE_2D, names[0]);
    std::printf("opengl: wglShareLists -> %d, one name table: %s; bound in both contexts: refCount %d\n",
                shared, gc2 && gc2->textureNames == gc->textureNames ? "yes" : "no", t->refCount);
    // Deleting unbinds the texture only in the current context, so rc is made current first. The
    // binding in rc2 still holds the object, which is why t may be read in the print below.
    wglMakeCurrent(dc, rc);
    del(1, names);
    std::printf("opengl: glDeleteTextures(%u) in the first: its unit back to the default object %s, delete "
                "pending %s, refCount %d, glIsTexture -> %u\n",
                names[0],
                gc->texture.boundTextures[0][kGlTex2D] == &gc->texture.defaultTextures[kGlTex2D] ? "yes"
                                                                                                 : "no",
                t->flags & kGlTexDeletePending ? "yes" : "no", t->refCount, isTexture(names[0]));
    wglMakeCurrent(dc, rc2);
    // This drops the last binding and may free the object, so from here on only the name is used,
    // not t.
    bind(gl::GL_TEXTURE_2D, 0);
    // The first context's table can be asked while rc2 is current because both contexts share it.
    const bool gone = __glNamesLookup(gc->textureNames, names[0]) == nullptr;
    std::printf("opengl: the second binds 0: texture %u %s, glIsTexture -> %u\n", names[0],
                gone ? "destroyed" : "still alive", isTexture(names[0]));
    // Makes rc current again before rc2 is deleted, so the caller gets back the context it came
    // with.
    wglMakeCurrent(dc, rc);
    wglDeleteContext(rc2);
    GlTexWriteStrips();
}
