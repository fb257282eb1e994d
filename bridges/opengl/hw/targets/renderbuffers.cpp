// Renderbuffers on the hardware: the record made at first bind, the
// format class and effective sample count, the surface and its view made
// at each storage call (the old one released first), and the release at
// deletion. A failed surface or view leaves the record empty.
#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "framebuffers/objects.h"
#include "hw/hw_context.h"
#include "hw/surfaces.h"
#include "hw/targets/framebuffers.h"
#include "os/os.h"

namespace
{


// The record: the surface set and its view first, then what releasing the
// surface needs.
struct RenderbufferRecord {
    // Surface and view must stay the first two members: the completeness check and the framebuffer
    // binding read hwSurface as an array of pointers and take element 1 as the view. A null
    // surface marks the record as empty.
    __GlHwSurfaceSet *surface;
    CilView *view;
    // Descriptor that surface creation works on and that release needs again, so it has to live as
    // long as the surface.
    __GlBufferDescriptor slot;
    // Surface kind used at creation; release must pass the same one.
    uint32_t kind;
};

RenderbufferRecord *RecordOf(const __GlRenderbuffer *rb)
{
    return static_cast<RenderbufferRecord *>(rb->hwSurface);
}

// Does nothing for a null or empty record, so it can be called repeatedly. It reads the stored
// kind and descriptor, and therefore has to run before a new storage call overwrites them.
void ReleaseSurface(__GlContext *gc, RenderbufferRecord *r)
{
    if (!r || !r->surface)
        return;
    __GlHwSurfaceRequest request = {&r->slot, r->kind, 0, 0, 1, 0, nullptr};
    __glHwReleaseTextureResource(&request, gc);
    r->surface = nullptr, r->view = nullptr;
    std::memset(&r->slot, 0, sizeof r->slot);
}

bool Within(uint32_t f, uint32_t lo, uint32_t hi)
{
    return f >= lo && f <= hi;
}

} // namespace

// Family 12 rounds 2 to 8 up to the next of 2, 4 or 8, so 3 becomes 4 and 5 becomes 8; values
// outside that span pass through unchanged. Other families know only 0 and 4, so a request for 8
// gives 4.
int32_t __glHwEffectiveSamples(uint32_t family, int32_t requested)
{
    if (family != 12)
        return requested < 2 ? 0 : 4;
    if (requested == 2)
        return 2;
    if (requested == 3 || requested == 4)
        return 4;
    if (requested >= 5 && requested <= 8)
        return 8;
    return requested;
}

uint32_t __glHwRenderbufferClass(uint32_t f)
{
    switch (f) {
    case gl::GL_RGB: case gl::GL_RGBA: case gl::GL_R3_G3_B2: case gl::GL_RGBA32F: case gl::GL_RGB32F: case gl::GL_RGBA16F:
    case gl::GL_R11F_G11F_B10F: case gl::GL_RGBA32UI: case gl::GL_RGB32UI: case gl::GL_RGBA16UI: case gl::GL_RGB16UI: case gl::GL_RGBA8UI:
    case gl::GL_RGB8UI: case gl::GL_RGBA32I: case gl::GL_RGB32I: case gl::GL_RGBA16I: case gl::GL_RGB16I: case gl::GL_RGBA8I: case gl::GL_RGB8I:
        return kGlHwRenderbufferColour;
    case gl::GL_DEPTH_COMPONENT: case gl::GL_DEPTH_COMPONENT16: case gl::GL_DEPTH_COMPONENT24: case gl::GL_DEPTH_COMPONENT32:
    case gl::GL_DEPTH_COMPONENT32F:
        return kGlHwRenderbufferDepth;
    case gl::GL_DEPTH_STENCIL: case gl::GL_DEPTH24_STENCIL8: case gl::GL_DEPTH32F_STENCIL8:
        return kGlHwRenderbufferDepthStencil;
    case gl::GL_STENCIL_INDEX: case gl::GL_STENCIL_INDEX1: case gl::GL_STENCIL_INDEX4: case gl::GL_STENCIL_INDEX8:
    case gl::GL_STENCIL_INDEX16:
        return kGlHwRenderbufferStencil;
    default:
        // The two ranges cover further colour formats; anything else gets class 0, which makes the
        // storage call fail.
        return Within(f, 0x804F, 0x805B) || Within(f, 0x8229, 0x823C) ? uint32_t(kGlHwRenderbufferColour) : 0u;
    }
}

// Leaves an existing record untouched, so calling it again loses no surface. Answers 0 for a null
// renderbuffer or a failed allocation.
uintptr_t hwInitRenderbuffer(__GlContext *, uintptr_t renderbuffer, uintptr_t, uintptr_t)
{
    auto *rb = reinterpret_cast<__GlRenderbuffer *>(renderbuffer);
    if (!rb)
        return 0;
    if (!rb->hwSurface) {
        void *block = nullptr;
        if (osAllocMem(sizeof(RenderbufferRecord), 0, &block) != kOsOk || !block)
            return 0;
        // The zeroed block is what marks the record as empty; without it the first storage call
        // would try to release a garbage surface pointer.
        std::memset(block, 0, sizeof(RenderbufferRecord));
        rb->hwSurface = block;
    }
    return 1;
}

// Creates the record if first bind did not, releases the old surface, then validates and builds
// the new one. The old contents are gone even when the new request is refused, and the view then
// stays null.
uintptr_t hwRenderbufferStorage(__GlContext *gc, uintptr_t renderbuffer, uintptr_t, uintptr_t)
{
    auto *rb = reinterpret_cast<__GlRenderbuffer *>(renderbuffer);
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!rb || !hw || (!rb->hwSurface && !hwInitRenderbuffer(gc, renderbuffer, 0, 0)))
        return 0;
    RenderbufferRecord *r = RecordOf(rb);
    ReleaseSurface(gc, r);
    rb->effectiveSamples = __glHwEffectiveSamples(hw->state.family, rb->samples);
    rb->formatClass = int32_t(__glHwRenderbufferClass(rb->internalFormat));
    if (rb->formatClass == 0 || rb->width <= 0 || rb->height <= 0 || rb->formatIndex < 0)
        return 0;
    // Combined depth-stencil formats fall through to the depth kind.
    r->kind = rb->formatClass == kGlHwRenderbufferColour    ? kGlHwSurfaceColour
              : rb->formatClass == kGlHwRenderbufferStencil ? kGlHwSurfaceStencil
                                                            : kGlHwSurfaceDepth;
    r->slot.width = uint32_t(rb->width), r->slot.height = uint32_t(rb->height);
    r->slot.words[0] = uint32_t(rb->formatIndex);
    const uint32_t samples = uint32_t(rb->effectiveSamples);
    // Effective counts of 0 and 1 both become a plain surface with the flag 0 and a count of 1; a
    // count of 4 passes the flag 1 and 4.
    __GlHwSurfaceRequest request = {&r->slot, r->kind, 0, samples >= 2 ? 1u : 0u, samples >= 2 ? samples : 1u, 0,
                                    nullptr};
    if (!__glHwCreateTextureResource(gc, &request, 0)) {
        std::memset(&r->slot, 0, sizeof r->slot);
        return 0;
    }
    auto *set = static_cast<__GlHwSurfaceSet *>(r->slot.surface);
    if (!set || !set->target) {
        // The set is stored first because ReleaseSurface returns early when surface is null, which
        // would leave a set without a target unreleased.
        r->surface = set;
        ReleaseSurface(gc, r);
        return 0;
    }
    r->surface = set, r->view = set->target;
    return 1;
}

// The surface goes before the record that describes it. Clearing hwSurface makes a second deletion
// a harmless success.
uintptr_t hwDeleteRenderbuffer(__GlContext *gc, uintptr_t renderbuffer, uintptr_t, uintptr_t)
{
    auto *rb = reinterpret_cast<__GlRenderbuffer *>(renderbuffer);
    if (!rb || !rb->hwSurface)
        return 1;
    ReleaseSurface(gc, RecordOf(rb));
    osFreeMem(rb->hwSurface);
    rb->hwSurface = nullptr;
    return 1;
}
