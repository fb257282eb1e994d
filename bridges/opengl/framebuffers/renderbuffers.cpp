// Renderbuffer objects: binding (the first bind makes the record), storage
// with its format table, deletion with the detaching from the bound
// framebuffers, and the parameter query.
#include "context/context.h"
#include "context/extensions.h"
#include "context/gl_enums.h"
#include "framebuffers/internal.h"
#include "framebuffers/objects.h"
#include "hw/driver.h"
#include "textures/formats.h"
#include "textures/objects.h"

namespace gl_fb_renderbuffers
{

constexpr uint32_t kRgba8Layout = 69;

void DropBindingHold(__GlContext *gc, __GlRenderbuffer *r)
{
    if (r->name == 0 || --r->refCount > 0 || !(r->flags & kGlFbDeletePending))
        return;
    const uint32_t name = r->name;
    __GlNameTable *t = gc->renderbufferNames;
    if (__glNamesLookup(t, name) == r && __glDeleteRenderbufferObject(gc, r))
        __glFbDropTableEntry(gc, t, name);
}

bool InRange(uint32_t v, uint32_t lo, uint32_t hi)
{
    return v - lo <= hi - lo;
}

constexpr uint32_t kTextureFloat = __glExtensionRowOf("GL_ARB_texture_float");
constexpr uint32_t kPackedDepthStencil = __glExtensionRowOf("GL_EXT_packed_depth_stencil");
constexpr uint32_t kPackedFloat = __glExtensionRowOf("GL_EXT_packed_float");
constexpr uint32_t kSharedExponent = __glExtensionRowOf("GL_EXT_texture_shared_exponent");
constexpr uint32_t kDepthBufferFloat = __glExtensionRowOf("GL_ARB_depth_buffer_float");
constexpr uint32_t kTextureInteger = __glExtensionRowOf("GL_EXT_texture_integer");
constexpr uint32_t kTextureRg = __glExtensionRowOf("GL_ARB_texture_rg");

bool Offered(uint32_t row)
{
    return __glExtensionOffered(row);
}

// Whether an internal format may be given to a renderbuffer here.
bool AcceptedFormat(uint32_t f)
{
    switch (f) {
    case 0x1901: case 0x1902: case 0x1907: case 0x1908: case 0x2A10:
        return true;
    case 0x8814: case 0x8815: case 0x881A:
        return Offered(kTextureFloat);
    case 0x84F9: case 0x88F0:
        return Offered(kPackedDepthStencil);
    case 0x8C3A:
        return Offered(kPackedFloat);
    case 0x8C3D:
        return Offered(kSharedExponent);
    case 0x8CAC: case 0x8CAD:
        return Offered(kDepthBufferFloat);
    case 0x8D70: case 0x8D71: case 0x8D76: case 0x8D77: case 0x8D7C: case 0x8D7D:
    case 0x8D82: case 0x8D83: case 0x8D88: case 0x8D89: case 0x8D8E: case 0x8D8F:
        return Offered(kTextureInteger);
    default:
        break;
    }
    if (InRange(f, 0x804F, 0x805B) || InRange(f, 0x81A5, 0x81A7) || InRange(f, 0x8D46, 0x8D49) ||
        InRange(f, 0x8880, 0x8883))
        return true;
    if (InRange(f, 0x8229, 0x8230))
        return Offered(kTextureRg);
    if (InRange(f, 0x8231, 0x823C))
        return Offered(kTextureInteger) && Offered(kTextureRg);
    return false;
}

// The layout the driver's chooser picks (RGBA8 without one).
uint32_t ChooseLayout(uint32_t internalFormat)
{
    const auto choose = __glDriverRecordTable[0].ops.chooseTexFormat;
    const uint32_t id = choose ? choose(internalFormat) : kRgba8Layout;
    return id < kGlTexFormatCount ? id : kRgba8Layout;
}

void Storage(__GlContext *gc, uint32_t target, int32_t samples, uint32_t internalFormat, int32_t width,
             int32_t height)
{
    if (target != kGlFbRenderbuffer)
        return void(__glSetError(GL_INVALID_ENUM));
    const __GlLimits &l = gc->limits;
    if ((samples > 0 && uint32_t(samples) > l.maxSamples) || samples < 0 ||
        (width > 0 && uint32_t(width) > l.maxRenderbufferSize) ||
        (height > 0 && uint32_t(height) > l.maxRenderbufferSize))
        return void(__glSetError(GL_INVALID_VALUE));
    if (width <= 0 || height <= 0 || !__glFbReady(gc))
        return;
    if (!AcceptedFormat(internalFormat))
        return void(__glSetError(GL_INVALID_ENUM));
    const uint32_t layout = ChooseLayout(internalFormat);
    __GlFramebufferState &s = gc->framebuffer;
    __GlRenderbuffer *r = s.boundRenderbuffer;
    if (r->width == width && r->height == height && r->internalFormat == internalFormat && r->samples == samples)
        return;
    __glFlushVertexWork(gc);
    r->width = width;
    r->height = height;
    r->internalFormat = internalFormat;
    r->samples = samples;
    r->format = &__glTexFormatTable[layout];
    r->formatIndex = int32_t(layout);
    if (!__glFbHwCall(gc, kGlHwRenderbufferStorage, reinterpret_cast<uintptr_t>(r)))
        __glSetError(GL_OUT_OF_MEMORY);
    // The bound framebuffers that name it decide their status again.
    __GlFramebuffer *fbs[2] = {s.drawFramebuffer, s.readFramebuffer != s.drawFramebuffer ? s.readFramebuffer : nullptr};
    for (__GlFramebuffer *fb : fbs) {
        if (!fb || fb->name == 0)
            continue;
        for (const __GlFramebufferAttachment &a : fb->attachments)
            if (a.objectType == kGlFbRenderbuffer && a.objectName == r->name && r->name != 0) {
                fb->flags &= ~(kGlFbStatusKnown | kGlFbComplete);
                fb->changeCount++;
            }
    }
}

} // namespace gl_fb_renderbuffers

void __glBindRenderbufferObject(__GlContext *gc, uint32_t name)
{
    using namespace gl_fb_renderbuffers;
    __GlFramebufferState &s = gc->framebuffer;
    __glFlushVertexWork(gc);
    __GlRenderbuffer *r = &s.defaultRenderbuffer;
    bool made = false;
    if (name != 0) {
        r = static_cast<__GlRenderbuffer *>(__glNamesLookup(gc->renderbufferNames, name));
        if (!r) {
            r = static_cast<__GlRenderbuffer *>(gc->os.allocate(gc, sizeof(__GlRenderbuffer)));
            if (!r)
                return void(__glSetError(GL_OUT_OF_MEMORY));
            *r = __GlRenderbuffer{};
            r->name = name;
            r->internalFormat = gl::GL_RGBA;
            __GlNameTable *t = gc->renderbufferNames;
            if (!__glNamesStore(gc, t, name, r)) {
                gc->os.free(gc, r);
                return void(__glSetError(GL_OUT_OF_MEMORY));
            }
            if (!__glNamesMarkUsed(gc, t, name)) {
                __glNamesStore(gc, t, name, nullptr);
                gc->os.free(gc, r);
                return void(__glSetError(GL_OUT_OF_MEMORY));
            }
            made = true;
        }
    }
    __GlRenderbuffer *old = s.boundRenderbuffer;
    s.boundRenderbuffer = r;
    if (r->name != 0)
        r->refCount++;
    DropBindingHold(gc, old);
    if (made)
        __glFbHwCall(gc, kGlHwInitRenderbuffer, reinterpret_cast<uintptr_t>(r));
}

bool __glDeleteRenderbufferObject(__GlContext *gc, void *object)
{
    auto *r = static_cast<__GlRenderbuffer *>(object);
    __GlFramebufferState &s = gc->framebuffer;
    if (!s.releasing) {
        // Detached from the bound framebuffers, unbound (which must not
        // destroy it a second time).
        r->flags &= ~kGlFbDeletePending;
        __GlFramebuffer *fbs[2] = {s.drawFramebuffer, s.readFramebuffer};
        for (uint32_t i = 0; i < 2; i++) {
            __GlFramebuffer *fb = fbs[i];
            if (fb->name == 0 || (i == 1 && fb == fbs[0]))
                continue;
            for (uint32_t slot = 0; slot < kGlFbSlots; slot++) {
                const __GlFramebufferAttachment &a = fb->attachments[slot];
                if (a.objectType == kGlFbRenderbuffer && a.objectName == r->name)
                    __glFbAttach(gc, &fb, 1, slot, 1, __GlFramebufferAttachment{});
            }
        }
        if (s.boundRenderbuffer == r && r->name != 0)
            __glBindRenderbufferObject(gc, 0);
        if (r->refCount != 0) {
            r->flags |= kGlFbDeletePending;
            return false;
        }
        __glNamesRemoveRange(gc, gc->renderbufferNames, r->name, 1);
    }
    __glFbHwCall(gc, kGlHwDeleteRenderbuffer, reinterpret_cast<uintptr_t>(r));
    for (__GlTexUserNode *n = r->attachedFramebuffers; n;) {
        __GlTexUserNode *next = n->next;
        if (n->notify)
            n->notify(gc, n->key);
        gc->os.free(gc, n);
        n = next;
    }
    gc->os.free(gc, r);
    return true;
}

namespace gl_fb_renderbuffer_entries
{
using namespace gl_fb_renderbuffers;

void WINAPI BindRenderbuffer(uint32_t target, uint32_t name)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target != kGlFbRenderbuffer)
        return void(__glSetError(GL_INVALID_ENUM));
    if (!__glFbReady(gc) || gc->framebuffer.boundRenderbuffer->name == name)
        return;
    __glBindRenderbufferObject(gc, name);
}

void WINAPI RenderbufferStorage(uint32_t target, uint32_t internalformat, int32_t width, int32_t height)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    Storage(gc, target, 0, internalformat, width, height);
}

void WINAPI RenderbufferStorageMultisample(uint32_t target, int32_t samples, uint32_t internalformat, int32_t width,
                                           int32_t height)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    Storage(gc, target, samples, internalformat, width, height);
}

void WINAPI GetRenderbufferParameteriv(uint32_t target, uint32_t pname, int32_t *params)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target != kGlFbRenderbuffer)
        return void(__glSetError(GL_INVALID_ENUM));
    const __GlRenderbuffer *r = gc->framebuffer.boundRenderbuffer;
    if (!r || r->name == 0)
        return void(__glSetError(GL_INVALID_OPERATION));
    int32_t value;
    const __GlTexFormat *f = r->format;
    switch (pname) {
    case gl::GL_RENDERBUFFER_WIDTH:
        value = r->width;
        break;
    case gl::GL_RENDERBUFFER_HEIGHT:
        value = r->height;
        break;
    case gl::GL_RENDERBUFFER_INTERNAL_FORMAT:
        value = int32_t(r->internalFormat);
        break;
    case gl::GL_RENDERBUFFER_SAMPLES:
        value = r->samples;
        break;
    case gl::GL_RENDERBUFFER_RED_SIZE:
    case gl::GL_RENDERBUFFER_GREEN_SIZE:
    case gl::GL_RENDERBUFFER_BLUE_SIZE:
    case gl::GL_RENDERBUFFER_ALPHA_SIZE:
    case gl::GL_RENDERBUFFER_DEPTH_SIZE:
    case gl::GL_RENDERBUFFER_STENCIL_SIZE:
        value = f ? f->channelBits[kGlChannelRed + (pname - gl::GL_RENDERBUFFER_RED_SIZE)] : 0;
        break;
    default:
        return void(__glSetError(GL_INVALID_ENUM));
    }
    if (params)
        *params = value;
}

} // namespace gl_fb_renderbuffer_entries
