// The back end's drawables (driver operation 8): the hardware record of a
// drawable, its buffer sizes, the window surfaces made when the drawable
// gets a size or is resized, their binding as the context's render and read
// targets, making them idle and releasing them (presenting and exclusive
// flip are in present.cpp).
#include "hw/drawables.h"

#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "hw/driver.h"
#include "hw/hw_context.h"
#include "hw/present.h"
#include "hw/render_targets.h"
#include "hw/surfaces.h"
#include "view/view.h"
#include "wgl/wgl.h"
#include "wgl/wgl_extensions.h"

namespace
{

// Indices into the drawable's config.words. A zero depth, stencil or accumulation word means no
// such buffer; otherwise it is the bits per element that hwSetBufferSizes stores.
enum : uint32_t {
    kDrawableCfgDouble = 2,
    kDrawableCfgSecondBack = 3, // the forced second back buffer
    kDrawableCfgStereo = 4,
    kDrawableCfgSamples = 9,
    kDrawableCfgSampleBuffers = 10,
    kDrawableCfgColourBits = 19,
    kDrawableCfgAccumBits = 20,
    kDrawableCfgDepthBits = 25,
    kDrawableCfgStencilBits = 26,
    kDrawableCfgAux = 27,
    kDrawableCfgLayer = 30,
};
// Auxiliary buffer n lives in descriptor 4 + n and is reached as colour[3 + n] of the record,
// because the record's colour array starts at descriptor 1.
constexpr uint32_t kDrawableAuxFirst = 4, kDrawableAuxCount = 4;
// The workaround that marks a render texture bound while its pbuffer has
// surfaces.
constexpr uint32_t kDrawableWaBoundWithSurfaces = 1u << 18;
constexpr uint32_t kDrawableExtraColour = 9;

__GlHwDrawable *HwRecordOf(__GlDrawable *d)
{
    return d ? static_cast<__GlHwDrawable *>(d->hwDrawable) : nullptr;
}

// The argument is the address of a descriptor's surface word, not the surface: both a null address
// (no such buffer) and a word holding null (buffer not made) come out as null.
__GlHwSurfaceSet *SurfaceSetOf(void *const *word)
{
    return word ? static_cast<__GlHwSurfaceSet *>(*word) : nullptr;
}

CilView *SurfaceTargetOf(void *const *word)
{
    __GlHwSurfaceSet *set = SurfaceSetOf(word);
    return set ? set->target : nullptr;
}

// The target view a draw or read of the drawable uses: for a pbuffer bound
// for render to texture the view of the record's level and face.
CilView *DrawableTargetOf(const __GlDrawable *d, void *const *word)
{
    __GlHwSurfaceSet *set = SurfaceSetOf(word);
    if (!set)
        return nullptr;
    const auto *rt = static_cast<const __WglRenderTexture *>(d->renderTexture);
    // Only a pbuffer with a texture target and per-level views picks a level; a window, a plain
    // pbuffer or a surface without those views uses its single target.
    if (d->kind != 1 || !rt || !rt->texturePbuffer || !set->levelTargets || !set->resource)
        return set->target;
    const uint32_t levels = set->resource->mipCount ? set->resource->mipCount : 1;
    const uint32_t level = rt->mipmapTexture ? rt->level : 0;
    const uint32_t face = rt->target == gl::GL_TEXTURE_CUBE_MAP && rt->face >= gl::GL_TEXTURE_CUBE_MAP_POSITIVE_X
                              ? rt->face - gl::GL_TEXTURE_CUBE_MAP_POSITIVE_X
                              : 0;
    // A level or face the surface does not have draws into the first one.
    const uint64_t index = uint64_t(level) + uint64_t(face) * levels;
    // Views are ordered level by level within each face: with 9 levels, level 1 of face 2 is 1 + 2
    // * 9 = 19. The level is tested by itself too, since level 9 of face 0 would otherwise select
    // level 0 of face 1.
    return level < levels && index < set->levelTargetCount ? set->levelTargets[index] : set->levelTargets[0];
}

// Compares with the target, the sampled view and the per-level views of each surface. A null view
// does not match, so an empty target slot cannot count as held by a surface whose own view is
// null.
bool DrawableHoldsView(const __GlDrawable *d, const CilView *view)
{
    if (!view || !d)
        return false;
    for (const __GlBufferDescriptor &b : d->buffers)
        if (auto *set = static_cast<const __GlHwSurfaceSet *>(b.surface)) {
            if (set->target == view || set->sampled == view)
                return true;
            for (uint32_t i = 0; i < set->levelTargetCount; i++)
                if (set->levelTargets[i] == view)
                    return true;
        }
    return false;
}

// Whether the context's render or read targets hold a view of the
// drawable's surfaces.
bool DrawableBoundTo(__GlContext *gc, const __GlDrawable *d)
{
    const __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw)
        return false;
    const __GlHwRenderTargets &t = hw->state.targets;
    // The answer makes hwReleaseSurfaces detach the surfaces before it frees them. Depth, stencil
    // and read slots count as much as colour, since a view left in one of them would dangle.
    bool held = DrawableHoldsView(d, t.depth) || DrawableHoldsView(d, t.stencil) ||
                DrawableHoldsView(d, t.readColour) || DrawableHoldsView(d, t.readDepth) ||
                DrawableHoldsView(d, t.readStencil);
    for (const CilView *view : t.colour)
        held = held || DrawableHoldsView(d, view);
    return held;
}

// Re-initialises the record from the drawable's surfaces just made.
void InitHwDrawableRecord(__GlDrawable *d, __GlHwDrawable *r)
{
    void *link = r->renderTexture;
    // What was opened of the redirection surface stays with its release.
    const __GlBufferDescriptor redirection = r->redirection;
    const uint32_t handle = r->redirectionHandle;
    const uint8_t opened = r->redirectionOpened;
    *r = {};
    // A pbuffer's render-texture record is linked once and kept; with the
    // workaround its bound word follows the surfaces.
    if (!link && d->kind == 1)
        link = d->renderTexture;
    r->renderTexture = link;
    if (link && (glDriver.workarounds.flags & kDrawableWaBoundWithSurfaces))
        static_cast<__WglRenderTexture *>(link)->bound = 1;
    r->redirection = redirection;
    r->redirectionHandle = handle;
    r->redirectionOpened = opened;
    r->width = uint32_t(d->width);
    r->height = uint32_t(d->height);
    r->colourFormat = d->colourFormat;
    // Together with the size stored above, this is what the make-current path compares to decide
    // whether the surfaces can stay. It is set for an empty drawable too, so a zero-sized window
    // is not redone until its size changes.
    r->made = 1;
    r->setup[0] = d->buffers[kGlBufferFrontLeft].surface;
    r->setup[1] = d->buffers[kDrawableExtraColour].surface;
    r->setup[2] = d->buffers[kGlBufferLayer].surface;
    // A window is drawn through its separate front buffer, which takes the configuration's
    // samples, while a pbuffer's front left surface serves directly.
    r->front = d->kind == 1 ? &d->buffers[kGlBufferFrontLeft].surface : &d->buffers[kGlBufferFront].surface;
    // The record keeps addresses of the descriptors' surface words, so a surface replaced in its
    // descriptor is seen without a new record. The depth and stencil flags, by contrast, are
    // snapshots.
    for (uint32_t i = 0; i < 7; i++)
        r->colour[i] = &d->buffers[1 + i].surface;
    r->hasDepth = d->buffers[kGlBufferDepth].surface != nullptr;
    r->depth = &d->buffers[kGlBufferDepth].surface;
    r->hasStencil = d->buffers[kGlBufferStencil].surface != nullptr;
    r->stencil = &d->buffers[kGlBufferStencil].surface;
}

bool MakeDrawableSurface(__GlContext *gc, __GlDrawable *d, uint32_t index, uint32_t kind, uint32_t format, uint8_t primary,
          bool multisample, uint32_t levels = 1, uint32_t faces = 1)
{
    __GlBufferDescriptor *slot = &d->buffers[index];
    // An occupied slot counts as success. This makes overlapping requests harmless, such as the
    // back right buffer asked for by both stereo and the forced second back buffer; it also means
    // a resize must release first, or the old size would stay.
    if (slot->surface)
        return true;
    // The format goes into the descriptor before the request is built, because the request carries
    // only the descriptor and no format of its own.
    slot->words[0] = __glHwChooseTexFormat(glDriver.texChooser, format, true, 1, kGlTexFormatNone);
    __GlHwSurfaceRequest request = {slot,
                                    kind,
                                    index == kGlBufferFrontRight ? 1u : 0u,
                                    multisample ? d->config.words[kDrawableCfgSampleBuffers] : 0u,
                                    multisample ? d->config.words[kDrawableCfgSamples] : 1u,
                                    primary,
                                    nullptr,
                                    levels,
                                    faces};
    // A failure leaves the descriptor without a surface; the attach binds
    // nothing for it.
    return __glHwCreateTextureResource(gc, &request, 0);
}

// The surfaces of a window or memory DC, remade when the size changed.
void MakeWindowSurfaces(__GlContext *gc, __GlDrawable *d)
{
    __GlHwDrawable *r = HwRecordOf(d);
    if (!r)
        return;
    if (r->made && r->width == uint32_t(d->width) && r->height == uint32_t(d->height))
        return;
    if (r->made) {
        // Detach and flush, then release: the old surfaces may still be the context's targets or
        // be named by queued commands.
        __glHwSyncDrawableFor(gc, d);
        hwReleaseSurfaces(d, 0, 0);
    }
    // Sizes come first: the surface request has no width or height, only the descriptor that holds
    // them.
    hwSetBufferSizes(d, 0, 0);
    const uint32_t *w = d->config.words;
    if (d->width > 0 && d->height > 0) {
        const uint32_t colour = d->colourFormat;
        const uint8_t shown = d->displayable ? 1 : 0;
        // The only window surface made without the configuration's samples. Rendering to the front
        // goes to kGlBufferFront further down instead.
        MakeDrawableSurface(gc, d, kGlBufferFrontLeft, kGlHwSurfacePrimary, colour, 1, false);
        if (w[kDrawableCfgStereo])
            MakeDrawableSurface(gc, d, kGlBufferFrontRight, kGlHwSurfacePrimary, colour, shown, true);
        if (w[kDrawableCfgDouble]) {
            MakeDrawableSurface(gc, d, kGlBufferBackLeft, kGlHwSurfaceColour, colour, shown, true);
            if (w[kDrawableCfgStereo])
                MakeDrawableSurface(gc, d, kGlBufferBackRight, kGlHwSurfaceColour, colour, shown, true);
        }
        // Outside the double-buffer test, so a single-buffered configuration can have it too; when
        // stereo already made the same buffer, the call returns at once.
        if (w[kDrawableCfgSecondBack])
            MakeDrawableSurface(gc, d, kGlBufferBackRight, kGlHwSurfaceColour, colour, shown, true);
        for (uint32_t i = 0; i < w[kDrawableCfgAux] && i < kDrawableAuxCount; i++)
            MakeDrawableSurface(gc, d, kDrawableAuxFirst + i, kGlHwSurfaceColour, colour, 0, true);
        MakeDrawableSurface(gc, d, kGlBufferFront, kGlHwSurfaceColour, colour, shown, true);
        if (w[kDrawableCfgLayer])
            MakeDrawableSurface(gc, d, kGlBufferLayer, kGlHwSurfaceColour, colour, shown, true);
        if (w[kDrawableCfgDepthBits] && d->depthFormat)
            MakeDrawableSurface(gc, d, kGlBufferDepth, kGlHwSurfaceDepth, d->depthFormat, shown, true);
        if (w[kDrawableCfgStencilBits] && d->stencilFormat)
            MakeDrawableSurface(gc, d, kGlBufferStencil, kGlHwSurfaceStencil, d->stencilFormat, shown, true);
    }
    InitHwDrawableRecord(d, r);
    if (__GlHwContext *hw = gc ? __glHwContextOf(gc) : nullptr)
        hw->hwDirty |= kGlHwDirtyMakeCurrent;
}

// The current GL context when it has a hardware context, for the
// operations the WGL layer calls without one.
__GlContext *CurrentHwGc()
{
    __GlContext *gc = __glCurrentContext();
    return gc && __glHwContextOf(gc) ? gc : nullptr;
}

// A pbuffer's surfaces, all sized like the pbuffer and taking the
// configuration's samples; none is shown.
void MakePbufferSurfaces(__GlContext *gc, __GlDrawable *d)
{
    __GlHwDrawable *r = HwRecordOf(d);
    if (!r)
        return;
    hwSetBufferSizes(d, 0, 0);
    const uint32_t *w = d->config.words;
    if (d->width > 0 && d->height > 0) {
        // Bound for render to texture, the colour surfaces hold the
        // texture's levels (the chain to 1 x 1 with mipmaps) of each face.
        const auto *rt = static_cast<const __WglRenderTexture *>(d->renderTexture);
        const bool texture = rt && rt->texturePbuffer;
        uint32_t levels = 1;
        // One round per halving of the longer side: 256 x 64 takes 8 rounds and ends with 9
        // levels. A side that reaches 1 stays there while the other goes on.
        if (texture && rt->mipmapTexture)
            for (uint32_t w0 = uint32_t(d->width), h0 = uint32_t(d->height); w0 > 1 || h0 > 1; levels++)
                w0 = w0 > 1 ? w0 / 2 : 1, h0 = h0 > 1 ? h0 / 2 : 1;
        const uint32_t faces = texture && rt->target == gl::GL_TEXTURE_CUBE_MAP ? 6 : 1;
        const uint32_t colour = d->colourFormat, kind = texture ? kGlHwSurfaceRenderTexture : kGlHwSurfaceColour;
        auto make = [&](uint32_t index) { MakeDrawableSurface(gc, d, index, kind, colour, 0, true, levels, faces); };
        make(kGlBufferFrontLeft);
        if (w[kDrawableCfgStereo])
            make(kGlBufferFrontRight);
        if (w[kDrawableCfgDouble]) {
            make(kGlBufferBackLeft);
            if (w[kDrawableCfgStereo])
                make(kGlBufferBackRight);
        }
        for (uint32_t i = 0; i < w[kDrawableCfgAux] && i < kDrawableAuxCount; i++)
            make(kDrawableAuxFirst + i);
        if (w[kDrawableCfgSecondBack])
            make(kGlBufferBackRight);
        if (w[kDrawableCfgDepthBits] && d->depthFormat)
            MakeDrawableSurface(gc, d, kGlBufferDepth, kGlHwSurfaceDepth, d->depthFormat, 0, true);
        if (w[kDrawableCfgStencilBits] && d->stencilFormat)
            MakeDrawableSurface(gc, d, kGlBufferStencil, kGlHwSurfaceStencil, d->stencilFormat, 0, true);
        if (w[kDrawableCfgAccumBits] && d->accumFormat)
            MakeDrawableSurface(gc, d, kGlBufferAccum, kGlHwSurfaceAccum, d->accumFormat, 0, true);
    }
    InitHwDrawableRecord(d, r);
    // gc is null when the WGL layer asks for the surfaces with no usable context current; there is
    // then no hardware state to mark.
    if (__GlHwContext *hw = gc ? __glHwContextOf(gc) : nullptr)
        hw->hwDirty |= kGlHwDirtyMakeCurrent;
}

// A pbuffer's surfaces at make-current: remade only when its size changed.
void UpdatePbufferSurfaces(__GlContext *gc, __GlDrawable *d)
{
    __GlHwDrawable *r = HwRecordOf(d);
    if (!r || (r->made && r->width == uint32_t(d->width) && r->height == uint32_t(d->height)))
        return;
    if (r->made) {
        __glHwSyncDrawableFor(gc, d);
        hwReleaseSurfaces(d, 0, 0);
    }
    MakePbufferSurfaces(gc, d);
}

// The targets a draw-buffer enum names, in target order.
uint32_t DrawBufferTargets(const __GlDrawable *d, const __GlHwDrawable *r, uint32_t buffer, void *const *out[4])
{
    const bool stereo = d->config.words[kDrawableCfgStereo] != 0;
    void *const *front = r->front;
    void *const *right = r->colour[0], *const *back = r->colour[1], *const *backRight = r->colour[2];
    uint32_t n = 0;
    // Four entries suffice: GL_FRONT_AND_BACK, the longest case, adds four. Words are added
    // without looking at them; the attach drops those without a surface.
    auto add = [&](void *const *word) { out[n++] = word; };
    switch (buffer) {
    case gl::GL_FRONT_LEFT: add(front); break;
    case gl::GL_FRONT_RIGHT: add(right); break;
    case gl::GL_BACK_LEFT: add(back); break;
    case gl::GL_BACK_RIGHT: add(backRight); break;
    case gl::GL_FRONT:
        add(front);
        if (stereo)
            add(right);
        break;
    case gl::GL_BACK:
        add(back);
        // The test keeps a forced second back buffer of a mono configuration out of GL_BACK; that
        // buffer occupies the same slot as the right back one.
        if (stereo)
            add(backRight);
        break;
    case gl::GL_LEFT: add(front), add(back); break;
    case gl::GL_RIGHT: add(right), add(backRight); break;
    case gl::GL_FRONT_AND_BACK: add(front), add(right), add(back), add(backRight); break;
    default:
        // GL_AUX2 gives colour[5], which is descriptor 6. Other enums, GL_NONE among them, add
        // nothing, so the function returns 0.
        if (buffer >= gl::GL_AUX0 && buffer < gl::GL_AUX0 + kDrawableAuxCount)
            add(r->colour[3 + buffer - gl::GL_AUX0]);
        break;
    }
    return n;
}

bool DrawBufferNamesFront(uint32_t buffer)
{
    switch (buffer) {
    case gl::GL_FRONT_LEFT:
    case gl::GL_FRONT_RIGHT:
    case gl::GL_FRONT:
    case gl::GL_LEFT:
    case gl::GL_RIGHT:
    case gl::GL_FRONT_AND_BACK: return true;
    default: return false;
    }
}

// Reading takes one buffer, so an enum that names several gives a single one of them: GL_LEFT and
// GL_RIGHT read the front buffer of their side. An unlisted enum gives null, which
// DrawableTargetOf turns into no view.
void *const *ReadBufferTarget(const __GlHwDrawable *r, uint32_t buffer)
{
    switch (buffer) {
    case gl::GL_FRONT_LEFT:
    case gl::GL_FRONT:
    case gl::GL_LEFT: return r->front;
    case gl::GL_FRONT_RIGHT:
    case gl::GL_RIGHT: return r->colour[0];
    case gl::GL_BACK_LEFT:
    case gl::GL_BACK: return r->colour[1];
    case gl::GL_BACK_RIGHT: return r->colour[2];
    default:
        if (buffer >= gl::GL_AUX0 && buffer < gl::GL_AUX0 + kDrawableAuxCount)
            return r->colour[3 + buffer - gl::GL_AUX0];
        return nullptr;
    }
}

uintptr_t DrawableOpNothing(__GlDrawable *, uintptr_t, uintptr_t)
{
    return 0;
}

uintptr_t DrawablePresentNotBuilt(__GlDrawable *, uintptr_t, uintptr_t)
{
    WGL_NOT_BUILT("hwPresentTwoPlanes");
    return 0;
}

// The monitor table the full-screen query rebuilds: at most four monitors,
// further ones ignored.
struct DrawableMonitorScan {
    int32_t rects[kGlHwMonitorLimit][4];
    uint32_t flags[kGlHwMonitorLimit];
    uint32_t count;
};

// Returning TRUE keeps the enumeration going. A monitor whose information cannot be read takes no
// row, so the rows stay packed and the index used by hwQueryFullScreen counts stored monitors, not
// enumerated ones.
BOOL CALLBACK DrawableMonitorFound(HMONITOR monitor, HDC, LPRECT, LPARAM data)
{
    auto *scan = reinterpret_cast<DrawableMonitorScan *>(data);
    if (scan->count >= kGlHwMonitorLimit)
        return TRUE;
    MONITORINFOEXA info = {};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(monitor, &info))
        return TRUE;
    int32_t *r = scan->rects[scan->count];
    r[0] = info.rcMonitor.left, r[1] = info.rcMonitor.top, r[2] = info.rcMonitor.right, r[3] = info.rcMonitor.bottom;
    scan->flags[scan->count++] = info.dwFlags;
    return TRUE;
}

} // namespace

uintptr_t hwDestroyDrawable(__GlDrawable *d, uintptr_t, uintptr_t)
{
    __GlHwDrawable *r = HwRecordOf(d);
    if (!r)
        return 0;
    if (r->made) {
        hwSyncDrawable(d, 0, 0);
        hwReleaseSurfaces(d, 0, 0);
    }
    if (d->free)
        d->free(r);
    // Clearing the pointer makes a second destroy find no record and return 0.
    d->hwDrawable = nullptr;
    return 1;
}

uintptr_t hwSetBufferSizes(__GlDrawable *d, uintptr_t, uintptr_t)
{
    const uint32_t *w = d->config.words;
    // Negative sizes become 0 here, before the conversion to unsigned could turn them into huge
    // ones.
    const uint32_t width = d->width > 0 ? uint32_t(d->width) : 0, height = d->height > 0 ? uint32_t(d->height) : 0;
    auto size = [&](uint32_t index, uint32_t bits, uint32_t bytes) {
        __GlBufferDescriptor &b = d->buffers[index];
        b.width = width, b.height = height, b.elementBits = bits, b.bytesPerElement = bytes;
    };
    for (uint32_t i = 0; i <= kGlBufferLayer; i++)
        size(i, w[kDrawableCfgColourBits], w[kDrawableCfgColourBits] / 8);
    // 24-bit depth takes 4 bytes per element instead of 24 / 8 = 3; 16 and 32 bits give 2 and 4.
    if (w[kDrawableCfgDepthBits])
        size(kGlBufferDepth, w[kDrawableCfgDepthBits], w[kDrawableCfgDepthBits] == 24 ? 4 : w[kDrawableCfgDepthBits] / 8);
    if (w[kDrawableCfgStencilBits])
        size(kGlBufferStencil, w[kDrawableCfgStencilBits], w[kDrawableCfgStencilBits] / 8);
    if (w[kDrawableCfgAccumBits])
        size(kGlBufferAccum, w[kDrawableCfgAccumBits], w[kDrawableCfgAccumBits] / 8);
    return 1;
}

uintptr_t hwReleaseSurfaces(__GlDrawable *d, uintptr_t, uintptr_t)
{
    __GlHwDrawable *r = HwRecordOf(d);
    __GlContext *gc = __glCurrentContext();
    if (gc && !__glHwContextOf(gc))
        gc = nullptr;
    auto release = [&](uint32_t index, uint32_t kind) {
        __GlHwSurfaceRequest request = {&d->buffers[index], kind, 0, 0, 1, 0, nullptr};
        __glHwReleaseTextureResource(&request, gc);
    };
    // Surfaces still bound to the current context are taken out of its
    // targets first: the context must not keep views that are freed.
    if (gc && DrawableBoundTo(gc, d))
        __glHwSyncDrawableFor(gc, d);
    const bool renderTexture = d->kind == 1 && d->renderTexture;
    // The kind has to suit the way the surface was made: a window's two front buffers are primary
    // surfaces, its back and auxiliary ones colour surfaces. A pbuffer with a render-texture
    // record releases these eight as render textures.
    for (uint32_t i = 0; i < 8; i++)
        release(i, renderTexture ? kGlHwSurfaceRenderTexture
                   : d->kind == 0 && i <= kGlBufferFrontRight ? kGlHwSurfacePrimary
                                                               : kGlHwSurfaceColour);
    release(kDrawableExtraColour, kGlHwSurfacePrimary);
    release(kGlBufferLayer, kGlHwSurfaceColour);
    __glHwReleaseRedirection(d, gc);
    release(kGlBufferFront, kGlHwSurfaceColour);
    release(kGlBufferDepth, kGlHwSurfaceDepth);
    release(kGlBufferStencil, kGlHwSurfaceStencil);
    release(kGlBufferAccum, kGlHwSurfaceAccum);
    // The reset clears made, so the next update makes new surfaces whatever the size. Only the
    // render-texture link survives, since the pbuffer stays tied to its record across a resize.
    if (r) {
        void *link = r->renderTexture;
        *r = {};
        r->renderTexture = link;
        if (link && (glDriver.workarounds.flags & kDrawableWaBoundWithSurfaces))
            static_cast<__WglRenderTexture *>(link)->bound = 0;
    }
    return 1;
}

void __glHwReleaseRedirection(__GlDrawable *d, __GlContext *gc)
{
    __GlHwDrawable *r = HwRecordOf(d);
    if (!r)
        return;
    __GlHwSurfaceRequest request = {&r->redirection, kGlHwSurfaceColour, 0, 0, 1, 0, nullptr};
    __glHwReleaseTextureResource(&request, gc);
    // Clearing the descriptor, handle and mark together leaves nothing stale for
    // InitHwDrawableRecord to carry over into the next record.
    r->redirection = {};
    r->redirectionHandle = 0;
    r->redirectionOpened = 0;
}

uintptr_t hwSyncDrawable(__GlDrawable *d, uintptr_t, uintptr_t)
{
    __glHwSyncDrawableFor(__glCurrentContext(), d);
    return 1;
}

// Detaches first and flushes afterwards, so that the context no longer names the drawable's views
// when the flush runs. The surfaces themselves stay; freeing them is left to hwReleaseSurfaces.
void __glHwSyncDrawableFor(__GlContext *gc, __GlDrawable *d)
{
    __GlHwContext *hw = gc ? __glHwContextOf(gc) : nullptr;
    if (hw) {
        __GlHwRenderTargets &t = hw->state.targets;
        bool held = DrawableHoldsView(d, t.depth) || DrawableHoldsView(d, t.stencil);
        for (CilView *view : t.colour)
            held = held || DrawableHoldsView(d, view);
        // One match is enough to drop all colour, depth and stencil targets together. The current
        // modes are handed back, so only the views are asked to change. The next attach binds
        // targets again.
        if (held) {
            CilView *none[8] = {};
            const uint8_t modes[2] = {t.mode[1], t.mode[2]};
            __glHwSetRenderTargets(hw, t.mode[0], modes, t.mode[3], none, nullptr, nullptr, 0);
        }
        // Read targets are tested separately, since the context may read from one drawable and
        // draw to another.
        if (DrawableHoldsView(d, t.readColour) || DrawableHoldsView(d, t.readDepth) || DrawableHoldsView(d, t.readStencil)) {
            const uint8_t flags[2] = {t.readFlags[0], t.readFlags[1]};
            __glHwSetReadSurfaces(hw, t.readFlip, flags, nullptr, nullptr, nullptr);
        }
        __glHwFlushAll(&hw->device);
    } else {
        // Without a hardware context there are no targets to clear, but the driver-wide device is
        // still flushed.
        __glHwFlushAll(&__glDriverState.hw);
    }
}

// Only the record's link is cut, after which a release no longer touches the render-texture
// record's bound word. The drawable's own renderTexture is left, and InitHwDrawableRecord takes
// the link from there again for a pbuffer.
uintptr_t hwClearRenderTextureLink(__GlDrawable *d, uintptr_t, uintptr_t)
{
    if (__GlHwDrawable *r = HwRecordOf(d))
        r->renderTexture = nullptr;
    return 1;
}

uintptr_t hwSetSwapHint(__GlDrawable *d, uintptr_t rect, uintptr_t)
{
    if (__GlHwDrawable *r = HwRecordOf(d)) {
        r->swapHint = 1;
        // The rectangle is kept as a pointer, not copied, so it must stay valid while the hint is
        // in use. hwResetSwapHint clears the mark but leaves this pointer.
        r->swapRect = reinterpret_cast<const void *>(rect);
    }
    return 1;
}

uintptr_t hwResetSwapHint(__GlDrawable *d, uintptr_t, uintptr_t)
{
    if (__GlHwDrawable *r = HwRecordOf(d))
        r->swapHint = 0;
    return 1;
}

// Each monitor gets four bits of monitorCoverage: 4 exact match, 3 window larger, 2 partial
// overlap, 1 none, plus 8 for the primary. A 1920 x 1080 window filling such a primary monitor
// gives 0xC; a second monitor beside it adds 1 in the next nibble, so the word is 0x1C and the
// result 0.
uintptr_t hwQueryFullScreen(__GlDrawable *d, uintptr_t, uintptr_t)
{
    DrawableMonitorScan scan = {};
    EnumDisplayMonitors(nullptr, nullptr, DrawableMonitorFound, reinterpret_cast<LPARAM>(&scan));
    // Kept in 64 bits, so a position near the 32-bit limit plus the width cannot overflow.
    const int64_t left = d->appliedX, top = d->appliedY;
    const int64_t right = left + d->width, bottom = top + d->height;
    uint32_t coverage = 0;
    bool covers = scan.count > 0;
    for (uint32_t i = 0; i < scan.count; i++) {
        const int32_t *m = scan.rects[i];
        // An empty rectangle leaves its nibble 0 and does not affect the result.
        if (m[2] <= m[0] || m[3] <= m[1])
            continue;
        uint32_t code;
        if (left == m[0] && top == m[1] && right == m[2] && bottom == m[3])
            code = 4;
        else if (left <= m[0] && top <= m[1] && right >= m[2] && bottom >= m[3])
            code = 3;
        else if (left < m[2] && right > m[0] && top < m[3] && bottom > m[1])
            code = 2;
        else
            code = 1;
        covers = covers && code == 4;
        coverage |= (code | (scan.flags[i] ? 8u : 0u)) << (4 * i);
    }
    d->monitorCoverage = coverage;
    // The coverage word is already stored at this point, so forced blitting changes only the
    // full-screen state and the result.
    if (glDriverOptions.forceBlt) {
        d->fullScreen = 0;
        return 0;
    }
    return covers ? 1 : 0;
}

uint32_t __glHwInitDrawableOps(__GlDrawable *drawable, HWND)
{
    if (!drawable)
        return 0;
    // A repeated call keeps the existing record and only installs the slots again. Without an
    // allocator, or when it fails, the function returns 0 with the slots untouched.
    if (!drawable->hwDrawable) {
        void *block = drawable->allocateArray ? drawable->allocateArray(1, sizeof(__GlHwDrawable)) : nullptr;
        if (!block)
            return 0;
        std::memset(block, 0, sizeof(__GlHwDrawable));
        drawable->hwDrawable = block;
    }
    // The WGL layer's names over the back end's slots.
    __GlDrawableOps &ops = drawable->ops;
    ops.destroySecond = ops.destroyFirst = hwDestroyDrawable;
    ops.geometryAppliedSecond = ops.geometryAppliedFirst = hwSetBufferSizes;
    ops.releaseBuffersSecond = ops.releaseBuffersFirst = hwReleaseSurfaces;
    ops.releaseBuffer = hwReleaseSurfaces;
    ops.releaseWhenIdle = hwSyncDrawable;
    ops.swapHintReset = hwResetSwapHint;
    ops.loseFocus = ops.windowGone = ops.initBuffer = ops.screenCaptureCheck = DrawableOpNothing;
    ops.leaveFullScreen = hwLeaveFullScreen;
    ops.applyFullScreenChange = hwApplyFullScreenChange;
    ops.fullScreenQuery = hwQueryFullScreen;
    ops.present = __glHwPresent;
    ops.twoPlanePresent = DrawablePresentNotBuilt;
    return 1;
}

// ---- Procedure-table slots ------------------------------------------------------

__GlHwDrawable *__glHwDrawableOf(__GlDrawable *drawable)
{
    return HwRecordOf(drawable);
}

void __glHwAttachDrawSurfaces(__GlContext *gc)
{
    __GlDrawable *d = gc->drawDrawable;
    __GlHwContext *hw = __glHwContextOf(gc);
    __GlHwDrawable *r = HwRecordOf(d);
    if (!d || !hw)
        return;
    CilView *colour[8] = {};
    uint32_t count = 0;
    bool frontDrawing = false;
    if (r && r->made) {
        // Targets are packed: a draw buffer that is GL_NONE or has no surface leaves no hole.
        // drawBuffer records which entry feeds each target, so GL_FRONT_AND_BACK in entry 0, with
        // just a front and a back surface made, fills targets 0 and 1, both marked 0. The count
        // stops at eight.
        for (uint32_t entry = 0; entry < 8; entry++) {
            const uint32_t buffer = gc->fragment.drawBuffers[entry];
            frontDrawing = frontDrawing || DrawBufferNamesFront(buffer);
            void *const *named[4];
            const uint32_t n = DrawBufferTargets(d, r, buffer, named);
            for (uint32_t i = 0; i < n && count < 8; i++)
                if (CilView *view = DrawableTargetOf(d, named[i])) {
                    hw->state.targets.drawBuffer[count] = entry;
                    colour[count++] = view;
                }
        }
    }
    if (frontDrawing && r)
        r->frontWritten = 1;
    CilView *depth = r && r->hasDepth ? SurfaceTargetOf(r->depth) : nullptr;
    CilView *stencil = r && r->hasStencil ? SurfaceTargetOf(r->stencil) : nullptr;
    const __GlHwRenderTargets &t = hw->state.targets;
    const uint8_t modes[2] = {t.mode[1], t.mode[2]};
    // Runs even when the record has no surfaces: the empty list then replaces the targets bound
    // before.
    __glHwSetRenderTargets(hw, t.mode[0], modes, t.mode[3], colour, depth, stencil, 0);
    // The extent the viewport, scissor and target size follow.
    __GlHwState &s = hw->state;
    if (s.drawableWidth != d->width || s.drawableHeight != d->height) {
        s.drawableWidth = d->width, s.drawableHeight = d->height;
        s.groups.targetFlags |= kGlHwTargetSizeChanged;
        s.groups.rasterMask |= 1u << 19 | 1u << 23;
    }
    __glHwSetYFlip(hw, d->yInverted != 0);
}

void __glHwSetYFlip(__GlHwContext *hw, bool flip)
{
    __GlHwState &s = hw->state;
    // An unchanged flip marks nothing, so calling this at each attach does not dirty the raster
    // state by itself.
    if (bool(s.yFlip) == flip)
        return;
    s.yFlip = flip ? 1 : 0;
    s.groups.targetFlags |= kGlHwTargetSizeChanged;
    s.groups.rasterMask |= 1u << 0 | 1u << 19 | 1u << 23;
}

void __glHwAttachReadSurface(__GlContext *gc)
{
    __GlDrawable *d = gc->readDrawable;
    __GlHwContext *hw = __glHwContextOf(gc);
    __GlHwDrawable *r = HwRecordOf(d);
    if (!hw)
        return;
    // All three stay null for a missing or unmade drawable, and the call below then asks for no
    // read views.
    CilView *colour = nullptr, *depth = nullptr, *stencil = nullptr;
    if (r && r->made) {
        colour = DrawableTargetOf(d, ReadBufferTarget(r, gc->readBuffer));
        depth = r->hasDepth ? SurfaceTargetOf(r->depth) : nullptr;
        stencil = r->hasStencil ? SurfaceTargetOf(r->stencil) : nullptr;
    }
    const __GlHwRenderTargets &t = hw->state.targets;
    const uint8_t flags[2] = {t.readFlags[0], t.readFlags[1]};
    __glHwSetReadSurfaces(hw, t.readFlip, flags, colour, depth, stencil);
}

uint32_t __glHwAttachDrawableSurfaces(void *drawable)
{
    auto *d = static_cast<__GlDrawable *>(drawable);
    // Only pbuffers qualify; windows get their surfaces through __glHwUpdateDrawableSurfaces.
    if (!d || d->kind != 1 || !HwRecordOf(d))
        return 0;
    UpdatePbufferSurfaces(CurrentHwGc(), d);
    return HwRecordOf(d)->made;
}

void __glHwUpdateDrawableSurfaces(__GlContext *gc)
{
    // Surfaces are made before they are attached, because a resize detaches and frees the old
    // ones. Only the draw drawable is made here; a different read drawable is attached with what
    // it already has.
    __GlDrawable *d = gc->drawDrawable;
    if (d && d->kind == 0)
        MakeWindowSurfaces(gc, d);
    else if (d && d->kind == 1)
        UpdatePbufferSurfaces(gc, d);
    __glHwAttachDrawSurfaces(gc);
    __glHwAttachReadSurface(gc);
    // One surface of any kind clears the unusable mark; a missing drawable, or one without a
    // surface, sets it.
    bool any = false;
    if (d)
        for (const __GlBufferDescriptor &b : d->buffers)
            any = any || b.surface != nullptr;
    if (any)
        gc->status &= ~kGlStatusDrawableUnusable;
    else
        gc->status |= kGlStatusDrawableUnusable;
}

uintptr_t hwUpdateDrawable(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __glHwUpdateDrawableSurfaces(gc);
    return 1;
}

uintptr_t hwReattachDrawBuffers(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __glHwAttachDrawSurfaces(gc);
    __glHwAttachReadSurface(gc);
    return 1;
}

// Only leaves a mark; no surface is made or attached in the call.
uintptr_t hwMarkDrawableDirty(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    if (__GlHwContext *hw = __glHwContextOf(gc))
        hw->hwDirty |= kGlHwDirtyRevalidateBuffers;
    return 1;
}

uintptr_t hwDrawBuffers(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __glHwAttachDrawSurfaces(gc);
    return 1;
}

uintptr_t hwReadBuffer(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t)
{
    __glHwAttachReadSurface(gc);
    return 1;
}

void __glHwInstallDrawableProcs(__GlContext *gc)
{
    __GlHwProc *s = gc->hwProcs.slot;
    s[kGlHwUpdateDrawable] = hwUpdateDrawable;
    s[kGlHwReattachDrawBuffers] = hwReattachDrawBuffers;
    s[kGlHwMarkDrawableDirty] = hwMarkDrawableDirty;
    // Both draw-buffer slots share one procedure, because the attach rereads all eight drawBuffers
    // entries.
    s[kGlHwDrawBuffers] = s[kGlHwDrawBuffer] = hwDrawBuffers;
    s[kGlHwReadBuffer] = hwReadBuffer;
}
