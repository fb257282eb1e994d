// Buffer regions of the draw drawable, through the GL entry points and the
// four context methods, and the swap-hint rectangles. Regions are found by
// the id handed to the application (from 1, never reused within a
// drawable); a value that names no live region does nothing and is never
// taken for a pointer. Rectangles are formed in 64 bits and clipped to the
// buffer before any reaches the back end.
#include <cstring>

#include "context/context.h"
#include "framebuffers/internal.h"
#include "framebuffers/objects.h"
#include "textures/objects.h"
#include "wgl/wgl_layer.h"

// One buffer of a region: the drawable's description form, the sixth word
// the region's own hardware surface.
struct __GlRegionBuffer {
    uint32_t width, height;
    uint32_t elementBits, bytesPerElement;
    void *surface;
    void *hwSurface;
    uint32_t words[4];
};
static_assert(sizeof(__GlRegionBuffer) == sizeof(__GlBufferDescriptor), "the description form");

// The drawable's list node links the region.
struct __GlBufferRegion {
    __GlRegionBuffer buffers[4]; // front, back, depth, stencil
    uint32_t id;
    uint32_t bufferMask;
};

namespace gl_fb_regions
{

constexpr uint32_t kFailedId = 0xFFFFFFFFu;
constexpr uint32_t kBufferBits = 4;
constexpr uint32_t kStencilBit = 8;
constexpr uint32_t kConfigStencil = 7;

// The slots of the back end's region hooks.
enum : uint32_t {
    kHwCreate = kGlHwNewBufferRegion,
    kHwFree = kGlHwDeleteBufferRegion,
    kHwSave = kGlHwReadBufferRegion,
    kHwRestore = kGlHwDrawBufferRegion,
};

uintptr_t Hw(__GlContext *gc, uint32_t slot, uintptr_t a, uintptr_t b = 0, uintptr_t c = 0)
{
    return __glFbHwCall(gc, slot, a, b, c);
}

// The drawable buffer of bit index k (0 front, 1 back, 2 depth, 3 stencil).
const __GlBufferDescriptor &DrawableBuffer(const __GlDrawable *d, uint32_t k)
{
    static const uint32_t kDescriptor[kBufferBits] = {kGlBufferFront, kGlBufferBackLeft, kGlBufferDepth,
                                                      kGlBufferStencil};
    return d->buffers[kDescriptor[k]];
}

void CopyDescription(__GlRegionBuffer &b, const __GlBufferDescriptor &d)
{
    b.width = d.width;
    b.height = d.height;
    b.elementBits = d.elementBits;
    b.words[0] = d.words[0];
}

__GlBufferRegionNode *FindNode(__GlContext *gc, uint32_t id)
{
    __GlDrawable *d = gc->drawDrawable;
    if (!d || !d->bufferRegions || id == 0)
        return nullptr;
    __GlBufferRegionNode *head = &d->bufferRegions->head;
    for (__GlBufferRegionNode *n = head->next; n && n != head; n = n->next)
        if (n->region && static_cast<__GlBufferRegion *>(n->region)->id == id)
            return n;
    return nullptr;
}

__GlBufferRegion *Find(__GlContext *gc, uint32_t id)
{
    __GlBufferRegionNode *n = FindNode(gc, id);
    return n ? static_cast<__GlBufferRegion *>(n->region) : nullptr;
}

// Unlinks and frees a region whose surfaces are gone.
void Discard(__GlContext *gc, uint32_t id)
{
    __GlBufferRegionNode *n = FindNode(gc, id);
    if (!n)
        return;
    n->prev->next = n->next;
    n->next->prev = n->prev;
    __glOsCallbackTable.free(nullptr, n->region);
    __glOsCallbackTable.free(nullptr, n);
}

// A region of the given bits, entered into the draw drawable's list with
// its surfaces made; 0 on any failure (nothing left behind).
uint32_t Create(__GlContext *gc, uint32_t bits)
{
    __GlDrawable *d = gc->drawDrawable;
    if (!d || !d->bufferRegions || bits == 0)
        return 0;
    __GlBufferRegionList *list = d->bufferRegions;
    auto *region = static_cast<__GlBufferRegion *>(__glOsCallbackTable.allocate(nullptr, sizeof(__GlBufferRegion)));
    auto *node = static_cast<__GlBufferRegionNode *>(
        __glOsCallbackTable.allocate(nullptr, sizeof(__GlBufferRegionNode)));
    if (!region || !node || list->regionsMade == kFailedId - 1) {
        __glOsCallbackTable.free(nullptr, region);
        __glOsCallbackTable.free(nullptr, node);
        return 0;
    }
    *region = __GlBufferRegion{};
    region->id = ++list->regionsMade;
    region->bufferMask = bits;
    for (uint32_t k = 0; k < kBufferBits; k++)
        if (bits & (1u << k))
            CopyDescription(region->buffers[k], DrawableBuffer(d, k));
    node->region = region;
    node->prev = &list->head;
    node->next = list->head.next;
    list->head.next->prev = node;
    list->head.next = node;
    if (!Hw(gc, kHwCreate, reinterpret_cast<uintptr_t>(region))) {
        Discard(gc, region->id);
        return 0;
    }
    return region->id;
}

void Delete(__GlContext *gc, uint32_t id)
{
    __GlBufferRegion *region = Find(gc, id);
    if (!region)
        return;
    Hw(gc, kHwFree, reinterpret_cast<uintptr_t>(region));
    Discard(gc, id);
}

// The top-down rectangle {x0, y0, x1, y1} of a bottom-up one, clipped to a
// buffer; false when it is empty.
bool Rectangle(const __GlDrawable *d, const __GlBufferDescriptor &b, int32_t x, int32_t y, int32_t w, int32_t h,
               int32_t out[4])
{
    const int64_t H = d->height;
    int64_t x0 = x, y0 = H - int64_t(y) - h, x1 = int64_t(x) + w, y1 = H - int64_t(y);
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    x1 = x1 > int64_t(b.width) ? int64_t(b.width) : x1;
    y1 = y1 > int64_t(b.height) ? int64_t(b.height) : y1;
    if (x0 >= x1 || y0 >= y1)
        return false;
    out[0] = int32_t(x0);
    out[1] = int32_t(y0);
    out[2] = int32_t(x1);
    out[3] = int32_t(y1);
    return true;
}

uint32_t LowestBit(uint32_t mask)
{
    for (uint32_t k = 0; k < kBufferBits; k++)
        if (mask & (1u << k))
            return k;
    return kBufferBits;
}

uint32_t HighestBit(uint32_t mask)
{
    for (uint32_t k = kBufferBits; k-- > 0;)
        if (mask & (1u << k))
            return k;
    return kBufferBits;
}

bool SizeDiffers(const __GlRegionBuffer &r, const __GlBufferDescriptor &d)
{
    return r.width != d.width || r.height != d.height;
}

// Brings the region's surfaces to the drawable's sizes (only the bits
// given); false when the region had to be dropped.
bool Refresh(__GlContext *gc, __GlBufferRegion *region, uint32_t bits)
{
    const __GlDrawable *d = gc->drawDrawable;
    bool differs = false;
    for (uint32_t k = 0; k < kBufferBits; k++)
        if ((bits & region->bufferMask & (1u << k)) && SizeDiffers(region->buffers[k], DrawableBuffer(d, k)))
            differs = true;
    if (!differs)
        return true;
    Hw(gc, kHwFree, reinterpret_cast<uintptr_t>(region));
    for (uint32_t k = 0; k < kBufferBits; k++)
        if (bits & region->bufferMask & (1u << k))
            CopyDescription(region->buffers[k], DrawableBuffer(d, k));
    if (Hw(gc, kHwCreate, reinterpret_cast<uintptr_t>(region)))
        return true;
    Discard(gc, region->id);
    return false;
}

bool Save(__GlContext *gc, uint32_t id, int32_t x, int32_t y, int32_t w, int32_t h, bool everyBit)
{
    __GlBufferRegion *region = Find(gc, id);
    if (!region)
        return false;
    const uint32_t k = everyBit ? HighestBit(region->bufferMask) : LowestBit(region->bufferMask);
    if (k >= kBufferBits || !Refresh(gc, region, everyBit ? region->bufferMask : 1u << k))
        return false;
    const __GlDrawable *d = gc->drawDrawable;
    int32_t rect[4];
    if (!Rectangle(d, DrawableBuffer(d, k), x, y, w, h, rect))
        return false;
    Hw(gc, kHwSave, reinterpret_cast<uintptr_t>(rect), reinterpret_cast<uintptr_t>(rect),
       reinterpret_cast<uintptr_t>(region));
    return true;
}

bool Restore(__GlContext *gc, uint32_t id, int32_t xSrc, int32_t ySrc, int32_t w, int32_t h, int32_t xDst,
             int32_t yDst, bool everyBit)
{
    __GlBufferRegion *region = Find(gc, id);
    if (!region)
        return false;
    const __GlDrawable *d = gc->drawDrawable;
    const uint32_t k = everyBit ? HighestBit(region->bufferMask) : LowestBit(region->bufferMask);
    if (k >= kBufferBits)
        return false;
    for (uint32_t i = 0; i < kBufferBits; i++)
        if ((everyBit || i == k) && (region->bufferMask & (1u << i)) &&
            SizeDiffers(region->buffers[i], DrawableBuffer(d, i)))
            return false; // saved at another size
    int32_t source[4], destination[4];
    const __GlBufferDescriptor &b = DrawableBuffer(d, k);
    if (!Rectangle(d, b, xSrc, ySrc, w, h, source) || !Rectangle(d, b, xDst, yDst, w, h, destination))
        return false;
    Hw(gc, kHwRestore, reinterpret_cast<uintptr_t>(source), reinterpret_cast<uintptr_t>(destination),
       reinterpret_cast<uintptr_t>(region));
    return true;
}

} // namespace gl_fb_regions

uint32_t __glCreateBufferRegion(__GlContext *gc, uint32_t bits)
{
    __glFlushVertexWork(gc);
    bits &= 0xF;
    if (!gc->config.words[gl_fb_regions::kConfigStencil])
        bits &= ~gl_fb_regions::kStencilBit;
    return gl_fb_regions::Create(gc, bits);
}

void __glDeleteBufferRegion(__GlContext *gc, uint32_t id)
{
    __glFlushVertexWork(gc);
    gl_fb_regions::Delete(gc, id);
}

bool __glSaveBufferRegion(__GlContext *gc, uint32_t id, int32_t x, int32_t y, int32_t width, int32_t height)
{
    __glFlushVertexWork(gc);
    return gl_fb_regions::Save(gc, id, x, y, width, height, true);
}

bool __glRestoreBufferRegion(__GlContext *gc, uint32_t id, int32_t x, int32_t y, int32_t width, int32_t height,
                             int32_t xSrc, int32_t ySrc)
{
    __glFlushVertexWork(gc);
    return gl_fb_regions::Restore(gc, id, xSrc, ySrc, width, height, x, y, true);
}

namespace gl_fb_region_entries
{
using namespace gl_fb_regions;

uint32_t WINAPI NewBufferRegion(uint32_t type)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return kFailedId;
    __glFlushVertexWork(gc);
    if (type > 3)
        return kFailedId;
    const uint32_t id = Create(gc, 1u << type);
    return id ? id : kFailedId;
}

void WINAPI DeleteBufferRegion(uint32_t region)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    Delete(gc, region);
}

void WINAPI ReadBufferRegion(uint32_t region, int32_t x, int32_t y, int32_t width, int32_t height)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    Save(gc, region, x, y, width, height, false);
}

void WINAPI DrawBufferRegion(uint32_t region, int32_t x, int32_t y, int32_t width, int32_t height, int32_t xDest,
                             int32_t yDest)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    Restore(gc, region, x, y, width, height, xDest, yDest, false);
}

uint32_t WINAPI BufferRegionEnabled()
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return 0;
    return 1;
}

void WINAPI AddSwapHintRectWIN(int32_t x, int32_t y, int32_t width, int32_t height)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    __glFlushVertexWork(gc);
    __GlDrawable *d = gc->drawDrawable;
    if (!gc->config.words[kGlConfigDoubleBuffered] || !d || !d->addSwapHint)
        return;
    d->addSwapHint(d, x, y, width, height);
    // The list's bounding rectangle and count, pending for the next present.
    const auto *owner = static_cast<const __WglDrawable *>(d->owner);
    const auto *header = owner ? reinterpret_cast<const uint32_t *>(owner->swapHints) : nullptr;
    if (header && d->ops.swapHintReset)
        d->ops.swapHintReset(d, reinterpret_cast<uintptr_t>(&header[4]), header[2]);
}

} // namespace gl_fb_region_entries
