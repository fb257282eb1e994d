// Framebuffer completeness on the hardware: one walk over the ten
// attachment points with the GL status codes, cached in the framebuffer
// until the front end clears the cache on a change.
#include <cstring>
#include <initializer_list>

#include "context/context.h"
#include "context/gl_enums.h"
#include "context/names.h"
#include "framebuffers/objects.h"
#include "hw/targets/framebuffers.h"
#include "textures/objects.h"

namespace
{


// The two float tokens of the vendor float-format extension without names
// in the enum header.
constexpr uint32_t kFloatR = 0x8880, kFloatRgba = 0x8883;

// Both bounds belong to the range, so 0x804F and 0x805B themselves pass the first range of
// ColourPointFormat.
bool InRange(uint32_t f, uint32_t lo, uint32_t hi)
{
    return f >= lo && f <= hi;
}
bool OneOf(uint32_t f, std::initializer_list<uint32_t> list)
{
    for (uint32_t v : list)
        if (v == f)
            return true;
    return false;
}
// __glHwIntegerRenderFormat joins this list with the range 0x8231 to 0x823C; ColourPointFormat
// reaches those same values through its wider range starting at 0x8229.
bool IntegerRgbFormat(uint32_t f)
{
    return OneOf(f, {gl::GL_RGBA32UI, gl::GL_RGB32UI, gl::GL_RGBA16UI, gl::GL_RGB16UI, gl::GL_RGBA8UI, gl::GL_RGB8UI, gl::GL_RGBA32I, gl::GL_RGB32I,
                     gl::GL_RGBA16I, gl::GL_RGB16I, gl::GL_RGBA8I, gl::GL_RGB8I});
}
// Besides accepting a colour format, this test lets CheckPoint raise the sRGB mark for a texture
// level.
bool SrgbFormat(uint32_t f)
{
    return OneOf(f, {gl::GL_SRGB, gl::GL_SRGB8, gl::GL_SRGB_ALPHA, gl::GL_SRGB8_ALPHA8});
}

bool ColourPointFormat(uint32_t f)
{
    return OneOf(f, {gl::GL_RGB, gl::GL_RGBA, gl::GL_R3_G3_B2, gl::GL_RGBA32F, gl::GL_RGB32F, gl::GL_ALPHA32F_ARB, gl::GL_RGBA16F, gl::GL_RGB16F,
                     gl::GL_ALPHA16F_ARB, gl::GL_R11F_G11F_B10F}) ||
           InRange(f, 0x804F, 0x805B) || InRange(f, 0x8229, 0x823C) || InRange(f, kFloatR, kFloatRgba) ||
           SrgbFormat(f) || IntegerRgbFormat(f);
}
// A combined depth-stencil format passes both here and in StencilPointFormat, so one object can
// serve both points. A depth-only format is refused at the stencil point.
bool DepthPointFormat(uint32_t f)
{
    return OneOf(f, {gl::GL_DEPTH_COMPONENT, gl::GL_DEPTH_COMPONENT16, gl::GL_DEPTH_COMPONENT24, gl::GL_DEPTH_COMPONENT32,
                     gl::GL_DEPTH_STENCIL, gl::GL_DEPTH24_STENCIL8, gl::GL_DEPTH_COMPONENT32F, gl::GL_DEPTH32F_STENCIL8});
}
bool StencilPointFormat(uint32_t f)
{
    return OneOf(f, {gl::GL_STENCIL_INDEX, gl::GL_DEPTH_STENCIL, gl::GL_DEPTH24_STENCIL8, gl::GL_DEPTH32F_STENCIL8,
                     gl::GL_STENCIL_INDEX1, gl::GL_STENCIL_INDEX4, gl::GL_STENCIL_INDEX8, gl::GL_STENCIL_INDEX16});
}

// Codes that end up in the framebuffer's status field. Zero is not among them, because the check
// uses zero for "nothing has failed yet".
constexpr uint32_t kIncompleteAttachment = 0x8CD6, kMissing = 0x8CD7, kDimensions = 0x8CD9;
constexpr uint32_t kDrawBuffer = 0x8CDB, kReadBuffer = 0x8CDC, kMultisample = 0x8D56;
constexpr uint32_t kLayerTargets = 0x8DA8, kLayerCount = 0x8DA9, kComplete = 0x8CD5;

// What one check has gathered so far. CheckPoint compares an attachment with it and then extends
// it, so a single instance must be handed through the whole walk.
struct Seen {
    // Raised by the first attachment that passes, whose size and sample count become the reference
    // for later ones. If it is still false after a walk without failure, the framebuffer has no
    // attachment and the status is kMissing.
    bool any = false;
    int32_t width = 0, height = 0, samples = 0;
    uint8_t integer = 0, floating = 0, srgb = 0;
    // At most one of the two is ever true: CheckPoint returns kLayerTargets before it would set
    // the second.
    bool nonLayered = false, layered = false;
    int32_t layeredKind = 0, layeredCount = 0;
};

// The status of one attachment point; 0 while it passes.
uint32_t CheckPoint(__GlContext *gc, uint32_t point, const __GlFramebufferAttachment &a, Seen &seen)
{
    int32_t width, height, samples;
    uint32_t format;
    if (a.objectType == gl::GL_RENDERBUFFER) {
        auto *rb = static_cast<__GlRenderbuffer *>(
            gc->renderbufferNames ? __glNamesLookup(gc->renderbufferNames, a.objectName) : nullptr);
        // hwSurface points at the record of renderbuffers.cpp, whose second pointer is the view. A
        // storage call that failed leaves that pointer null, so the renderbuffer counts as
        // incomplete even when its width and height are positive.
        if (!rb || rb->width <= 0 || rb->height <= 0 || !rb->hwSurface ||
            !static_cast<void **>(rb->hwSurface)[1])
            return kIncompleteAttachment;
        width = rb->width, height = rb->height, samples = rb->samples, format = rb->internalFormat;
        // Layered and plain attachments do not mix, in either order.
        if (seen.layered)
            return kLayerTargets;
        seen.nonLayered = true;
    } else if (a.objectType == gl::GL_TEXTURE) {
        auto *tex = static_cast<__GlTextureObject *>(
            gc->textureNames ? __glNamesLookup(gc->textureNames, a.objectName) : nullptr);
        // The level must be proven to lie below levelCount here, because it indexes the face's
        // level array further down.
        if (!tex || !tex->faces || a.level < 0 || a.level >= tex->levelCount)
            return kIncompleteAttachment;
        // A texture with one face is read at face 0 whatever a.face holds; for kinds 5 and 6
        // a.face is checked separately as a layer number.
        const int32_t face = tex->faceCount > 1 ? a.face : 0;
        if (face < 0 || face >= tex->faceCount || !tex->faces[face])
            return kIncompleteAttachment;
        const __GlTexLevel &base = tex->faces[0][0];
        const __GlTexLevel &level = tex->faces[face][a.level];
        const int32_t layerIndex = tex->targetKind == 2 ? a.zOffset : a.face;
        // The offset is measured against the depth of level 0: with a depth of 8, offsets 0 to 7
        // pass and 8 fails.
        if (tex->targetKind == 2 && (layerIndex < 0 || layerIndex >= base.depth))
            return kIncompleteAttachment;
        const int32_t arrayLayers = base.layerCount > 0 ? base.layerCount : tex->imageLayers;
        if ((tex->targetKind == 5 || tex->targetKind == 6) && (a.face < 0 || a.face >= arrayLayers))
            return kIncompleteAttachment;
        if (a.layered) {
            // Depth and face count each count as at least 1, so depth 8 with one face gives 8
            // layers, and depth 0 with six faces gives 6. Later layered attachments must match
            // both this count and the texture kind.
            const int32_t count = (base.depth > 0 ? base.depth : 1) * (tex->faceCount > 0 ? tex->faceCount : 1);
            if (!seen.layered) {
                if (seen.nonLayered)
                    return kLayerTargets;
                seen.layered = true, seen.layeredKind = tex->targetKind, seen.layeredCount = count;
            } else if (tex->targetKind != seen.layeredKind) {
                return kLayerTargets;
            } else if (count != seen.layeredCount) {
                return kLayerCount;
            }
        } else {
            if (seen.layered)
                return kLayerTargets;
            seen.nonLayered = true;
        }
        // A texture takes part with 0 samples, so next to a renderbuffer of 4 samples it ends the
        // check with kMultisample.
        width = level.width, height = level.height, samples = 0, format = level.requestedFormat;
        if (SrgbFormat(format))
            seen.srgb = 1;
    } else {
        return kIncompleteAttachment;
    }
    // The point's index selects the format test. What is neither a colour slot nor the depth slot
    // is treated as stencil, so the caller must stay below kGlFbSlots.
    const bool accepted = point < kGlFbColorSlots ? ColourPointFormat(format)
                          : point == kGlFbDepthSlot ? DepthPointFormat(format)
                                                    : StencilPointFormat(format);
    if (!accepted)
        return kIncompleteAttachment;
    // Size is compared before samples, so an attachment that differs in both reports kDimensions.
    if (!seen.any) {
        seen.any = true, seen.width = width, seen.height = height, seen.samples = samples;
    } else if (width != seen.width || height != seen.height) {
        return kDimensions;
    } else if (samples != seen.samples) {
        return kMultisample;
    }
    seen.integer = __glHwIntegerRenderFormat(format);
    seen.floating = __glHwFloatRenderFormat(format);
    return 0;
}

// The attachment point a draw or read buffer enum names, or -1 (an enum
// outside the eight colour attachments names none).
int32_t PointOf(uint32_t buffer)
{
    return buffer >= gl::GL_COLOR_ATTACHMENT0 && buffer < gl::GL_COLOR_ATTACHMENT0 + kGlFbColorSlots
               ? int32_t(buffer - gl::GL_COLOR_ATTACHMENT0)
               : -1;
}

} // namespace

bool __glHwIntegerRenderFormat(uint32_t f)
{
    return InRange(f, 0x8231, 0x823C) || IntegerRgbFormat(f);
}

bool __glHwFloatRenderFormat(uint32_t f)
{
    return OneOf(f, {gl::GL_R16F, gl::GL_R32F, gl::GL_RG16F, gl::GL_RG32F, gl::GL_RGBA32F, gl::GL_RGB32F, gl::GL_RGBA16F, gl::GL_RGB16F,
                     gl::GL_R11F_G11F_B10F, gl::GL_RGB9_E5});
}

// Checks the attachments first, then the draw buffers, then the read buffer, and keeps the first
// failure. A null framebuffer gives 0 without a status being stored.
uint32_t __glHwCheckFramebufferStatus(__GlContext *gc, __GlFramebuffer *fb)
{
    if (!fb)
        return 0;
    // A known status is answered from the flags alone. Whoever changes an attachment or a buffer
    // selection has to drop kGlFbStatusKnown, or the old answer stays.
    if (fb->flags & kGlFbStatusKnown)
        return (fb->flags & kGlFbComplete) ? 1 : 0;
    Seen seen;
    uint32_t status = 0;
    // Empty points are skipped, and the walk stops at the first failure, so the reported status
    // belongs to the lowest failing point.
    for (uint32_t p = 0; p < kGlFbSlots && !status; p++)
        if (fb->attachments[p].objectType)
            status = CheckPoint(gc, p, fb->attachments[p], seen);
    if (!status && !seen.any)
        status = kMissing;
    auto named = [fb](uint32_t buffer) {
        const int32_t p = PointOf(buffer);
        return p >= 0 && fb->attachments[p].objectType != 0;
    };
    // A draw buffer of zero is accepted as unused. Any other value must name a colour point that
    // holds something: GL_COLOR_ATTACHMENT0 + 2 with point 2 empty gives kDrawBuffer.
    for (uint32_t i = 0; i < 8 && !status; i++)
        if (fb->drawBuffers[i] && !named(fb->drawBuffers[i]))
            status = kDrawBuffer;
    if (!status && fb->readBuffer && !named(fb->readBuffer))
        status = kReadBuffer;
    if (status) {
        // A failure is cached like a success. The sizes and colour marks are zeroed so that
        // nothing from an earlier complete state remains readable.
        fb->status = status;
        fb->width = fb->height = fb->samples = 0;
        fb->integerColor = fb->floatColor = 0;
        fb->flags = (fb->flags & ~kGlFbComplete) | kGlFbStatusKnown;
        return 0;
    }
    fb->status = kComplete;
    fb->width = seen.width, fb->height = seen.height, fb->samples = seen.samples;
    fb->integerColor = seen.integer, fb->floatColor = seen.floating;
    gc->framebuffer.srgbAttachment = seen.srgb;
    fb->flags |= kGlFbStatusKnown | kGlFbComplete;
    return 1;
}

uintptr_t hwCheckFramebufferStatus(__GlContext *gc, uintptr_t framebuffer, uintptr_t, uintptr_t)
{
    return __glHwCheckFramebufferStatus(gc, reinterpret_cast<__GlFramebuffer *>(framebuffer));
}
