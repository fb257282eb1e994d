// glBitmap on the hardware: without per-fragment work by the 2D engine's
// colour expansion (color_expand.cpp); otherwise the bitmap expanded into
// a one-byte mask, uploaded as a one-channel texture (small ones kept in a
// cache of the hardware context) and drawn as a quad through the
// context's own dispatch table, the fragment stage's bitmap pass
// discarding the fragments whose mask byte is clear. The quad's fragments
// then take every per-fragment operation the application has on.
#include <cmath>
#include <cstring>

#include "context/context.h"
#include "context/gl_enums.h"
#include "context/validate.h"
#include "copy/copy.h"
#include "hw/buffers.h"
#include "hw/driver.h"
#include "hw/hw_context.h"
#include "hw/pixels/internal_calls.h"
#include "hw/pixels/pixels.h"
#include "hw/streamout/transform_feedback.h"
#include "hw/surfaces.h"
#include "hw/texture_storage.h"
#include "pixels/pixel_io.h"
#include "pixels/span.h"
#include "resource/resource.h"
#include "vertex/batch.h"
#include "vertex/buffer_objects.h"
#include "view/view.h"

namespace gl_hw_bitmap
{

using namespace gl;

// Nearest filtering, coordinates clamped to the edge, level 0 only.
constexpr uint32_t kMaskSamplerWord = 0x000B6800u;
constexpr uint32_t kMaskFormatCode = 61;

__GlHwSurfaceSet *SetOf(const __GlBufferDescriptor *slot)
{
    return slot ? static_cast<__GlHwSurfaceSet *>(slot->surface) : nullptr;
}

void FreeTexture(__GlContext *gc, __GlBufferDescriptor *slot)
{
    if (!slot)
        return;
    __GlHwSurfaceRequest request = {slot, kGlHwSurfaceColour, 0, 0, 1, 0, nullptr};
    __glHwReleaseTextureResource(&request, gc);
    gc->os.free(gc, slot);
}

// A one-channel texture holding the mask; null when it cannot be made.
__GlBufferDescriptor *MakeTexture(__GlContext *gc, __GlHwContext *hw, const uint8_t *mask, int32_t width,
                                  int32_t height)
{
    auto *slot = static_cast<__GlBufferDescriptor *>(gc->os.allocate(gc, sizeof(__GlBufferDescriptor)));
    if (!slot)
        return nullptr;
    std::memset(slot, 0, sizeof *slot);
    slot->width = uint32_t(width);
    slot->height = uint32_t(height);
    slot->words[0] = __glHwChooseTexFormat(glDriver.texChooser, GL_R8, false, 1, kGlTexFormatNone);
    __GlHwSurfaceRequest request = {slot, kGlHwSurfaceColour, 0, 0, 1, 0, nullptr};
    if (!__glHwCreateTextureResource(gc, &request, 0)) {
        gc->os.free(gc, slot);
        return nullptr;
    }
    __GlHwSurfaceSet *set = SetOf(slot);
    bool filled = false;
    if (set->sampled && set->resource->format == kMaskFormatCode) {
        void *address = nullptr;
        uint32_t pitch = 0;
        CilLockRequest lock = {};
        lock.resource = set->resource;
        lock.lockFlags = 2;
        lock.outAddress = &address;
        lock.outPitch = &pitch;
        if (SUCCEEDED(resLockSubresource(&hw->device.cil, &lock)) && address) {
            filled = pitch >= uint32_t(width);
            for (int32_t r = 0; filled && r < height; r++)
                std::memcpy(static_cast<uint8_t *>(address) + size_t(r) * pitch, mask + size_t(r) * width,
                            size_t(width));
            const CilUnlockRequest unlock = {set->resource, 0, 0};
            filled = SUCCEEDED(resUnlockSubresource(&hw->device.cil, &unlock)) && filled;
        }
    }
    if (!filled) {
        FreeTexture(gc, slot);
        return nullptr;
    }
    return slot;
}

// Whatever a fragment stage other than the fixed function's would do with
// the quad, the bitmap pass cannot add its discard to it.
bool ProgrammedFragments(const __GlContext *gc, const __GlHwContext *hw)
{
    return hw->state.kinds[kGlHwStagePixel] != kGlHwKindFixed || gc->enables.fragmentProgram ||
           gc->enables.fragmentShaderAti;
}

// Per-fragment work the 2D engine does not do: then the mask quad draws the
// bitmap through the 3D pipeline.
bool FragmentWork(const __GlContext *gc, const __GlHwContext *hw)
{
    const __GlEnableState &e = gc->enables;
    uint32_t targets = 0;
    for (const CilView *v : hw->state.targets.colour)
        targets += v != nullptr;
    return hw->state.kinds[kGlHwStagePixel] != kGlHwKindFixed || e.fragmentProgram || e.fragmentShaderAti ||
           e.fog || e.alphaTest || e.stencilTest || e.stencilTwoSide || e.depthTest || e.depthBoundsTest ||
           e.blendEnable[0] || e.rasterizerDiscard || e.colorLogicOp || e.indexLogicOp || e.colorSum ||
           e.enabledTextureUnits || targets > 1;
}

// The fixed-function vertex stage passes the mask unit's coordinates on as
// they come: no generation, no matrix.
void PassMaskCoordinates(__GlFfVsKey &key)
{
    key.key2 = (key.key2 & ~(7u << 19 | 1u << 30)) | 4u << 19;
    key.key5 = (key.key5 & ~0x7FFu) | 1u << (13 + kGlHwBitmapUnit);
}


// The mask quad over window pixels [x0, x0 + width) x [y0, y0 + height)
// (GL's window coordinates) at the raster position's depth.
void DrawMask(__GlContext *gc, __GlHwContext *hw, CilView *view, int64_t x0, int64_t y0, int32_t width,
              int32_t height)
{
    __GlDrawable *d = gc->drawDrawable;
    const __GlPixelRaster raster = gc->pixel.raster;
    __GlHwPixelPaths &p = hw->pixelPaths;
    if (!__glHwPushInternalAttrib(gc, hw, 0x3859))
        return;
    __GlHwInternalMatrices matrices;
    __glHwLoadInternalIdentities(gc, &matrices);
    const auto disable = [gc](uint32_t cap) { __glCall<void(WINAPI *)(uint32_t)>(gc, kGlSlotDisable)(cap); };
    disable(GL_LIGHTING);
    disable(GL_CULL_FACE);
    __glCall<void(WINAPI *)(uint32_t, uint32_t)>(gc, kGlSlotPolygonMode)(GL_FRONT_AND_BACK, GL_FILL);
    for (uint32_t plane = 0; plane < 6; plane++)
        disable(GL_CLIP_PLANE0 + plane);
    disable(GL_POLYGON_STIPPLE);
    disable(GL_VERTEX_PROGRAM_ARB);
    disable(GL_VERTEX_SHADER_EXT);
    __glCall<void(WINAPI *)(int32_t, int32_t, int32_t, int32_t)>(gc, kGlSlotViewport)(0, 0, d->width, d->height);
    __glCall<void(WINAPI *)(double, double)>(gc, kGlSlotDepthRange)(0.0, 1.0);
    __glCall<void(WINAPI *)(float, float, float, float)>(gc, kGlSlotColor4f)(raster.color[0], raster.color[1],
                                                                             raster.color[2], raster.color[3]);
    if (gc->dirty.word[kGlDirtySummary])
        __glValidateState(gc);

    // The pass: the mask on its unit, the fragment stage's discard, the
    // vertex stage passing the mask's coordinates, the batch carrying them.
    __GlHwTextureUnit &unit = hw->textureUnits.unit[kGlHwBitmapUnit];
    const __GlHwTextureUnit savedUnit = unit;
    const __GlFfVsKey savedKey = hw->shaderState.ffVs.key;
    __GlHwFragmentState &fs = hw->fragmentState;
    const uint32_t savedControl = fs.key.stageControl;
    __GlVertexInputSources &inputs = gc->batch.inputs;
    const uint32_t overrideWord = inputs.overrideWord, overrideMask = inputs.overrideMask;
    unit.texture = nullptr;
    unit.resource = view->resource;
    unit.view = view;
    std::memset(&unit.sampler, 0, sizeof unit.sampler);
    unit.sampler.word[0] = kMaskSamplerWord;
    __GlHwStateGroups &g = hw->state.groups;
    const uint64_t bit = 1ull << kGlHwBitmapUnit;
    g.textureChanged |= bit, g.samplerChanged |= bit, g.borderChanged |= bit;
    p.bitmapPass = 1;
    p.bitmapView = view;
    p.bitmapX = int32_t(x0), p.bitmapY = int32_t(y0);
    fs.key.stageControl |= kFfPsBitmapPass;
    fs.shaderDirty = 1;
    PassMaskCoordinates(hw->shaderState.ffVs.key);
    hw->draw.ffKeyChanged = 1;
    const uint32_t drawn = __glQueryVertexInputMask(gc);
    inputs.overrideWord = 1;
    inputs.overrideMask = drawn | 1u << (8 + kGlHwBitmapUnit);
    __glComputeVertexInputMask(gc);

    const float W = float(d->width), H = float(d->height);
    const float z = 2.0f * raster.window[2] - 1.0f;
    const float xs[2] = {float(x0), float(x0 + width)}, ys[2] = {float(y0), float(y0 + height)};
    static const int kCorner[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    __glCall<void(WINAPI *)(uint32_t)>(gc, kGlSlotBegin)(GL_QUADS);
    for (const auto &c : kCorner) {
        __glCall<void(WINAPI *)(uint32_t, float, float)>(gc, kGlSlotMultiTexCoord2f)(
            GL_TEXTURE0 + kGlHwBitmapUnit, float(c[0]), float(c[1]));
        const float v[4] = {2.0f * xs[c[0]] / W - 1.0f, 2.0f * ys[c[1]] / H - 1.0f, z, 1.0f};
        __glCall<void(WINAPI *)(const float *)>(gc, kGlSlotVertex4fv)(v);
    }
    __glCall<void(WINAPI *)()>(gc, kGlSlotEnd)();
    __glFlushVertexWork(gc);

    unit = savedUnit;
    g.textureChanged |= bit, g.samplerChanged |= bit, g.borderChanged |= bit;
    fs.key.stageControl = (fs.key.stageControl & ~kFfPsBitmapPass) | (savedControl & kFfPsBitmapPass);
    fs.shaderDirty = 1;
    hw->shaderState.ffVs.key = savedKey;
    hw->draw.ffKeyChanged = 1;
    inputs.overrideWord = overrideWord;
    inputs.overrideMask = overrideMask;
    __glComputeVertexInputMask(gc);
    p.bitmapPass = 0;
    p.bitmapView = nullptr;
    __glHwRestoreInternalMatrices(gc, matrices);
    __glHwPopInternalAttrib(gc, hw);
    gc->pixel.raster = raster;
}

} // namespace gl_hw_bitmap

__GlHwBitmapMask *__glHwFindBitmapMask(__GlHwBitmapMask *first, int32_t width, int32_t height, const uint8_t *mask)
{
    const size_t bytes = size_t(width) * size_t(height);
    for (__GlHwBitmapMask *e = first; e; e = e->next)
        if (e->width == width && e->height == height && std::memcmp(e->mask, mask, bytes) == 0)
            return e;
    return nullptr;
}

void __glHwExpandBitmap(const uint8_t *bits, int32_t width, int32_t height, uint8_t *mask)
{
    const size_t rowBytes = (size_t(width) + 7) / 8;
    for (int32_t r = 0; r < height; r++) {
        const uint8_t *row = bits + size_t(r) * rowBytes;
        uint8_t *out = mask + size_t(r) * size_t(width);
        for (int32_t c = 0; c < width; c++)
            out[c] = (row[c >> 3] & (0x80u >> (c & 7))) ? 0xFF : 0x00;
    }
}

uintptr_t __glHwBitmap(__GlContext *gc, uintptr_t argsWord, uintptr_t, uintptr_t)
{
    using namespace gl_hw_bitmap;
    const auto *a = reinterpret_cast<const __GlBitmapArgs *>(argsWord);
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!a || !hw)
        return 0;
    if (a->width <= 0 || a->height <= 0)
        return 1;
    __GlDrawable *d = gc->drawDrawable;
    if (!d || d->width <= 0 || d->height <= 0 || ProgrammedFragments(gc, hw) || !gc->os.allocate || !gc->os.free)
        return 0;
    // The bits: the application's memory, or the unpack buffer's at the
    // offset: its shadow copy, else its storage locked for reading (the
    // front end checked the offset and the extent against its size).
    const uint8_t *source = a->bitmap;
    __GlHwBufferLock lock = {};
    if (a->unpackBuffer) {
        const auto *b = static_cast<const __GlBufferObject *>(a->unpackBuffer);
        if (b->shadowValid && b->mapShadow) {
            source = b->mapShadow + reinterpret_cast<uintptr_t>(a->bitmap);
        } else {
            lock.buffer = b->hw;
            lock.flags = 1;
            if (!b->hw || !__glHwLockBuffer(hw, &lock) || !lock.address)
                return 0;
            source = lock.address + reinterpret_cast<uintptr_t>(a->bitmap);
        }
    }
    const auto unlock = [&] {
        if (lock.address)
            __glHwUnlockBuffer(hw, &lock);
    };
    if (!source)
        return 1;
    // Tightly packed rows, most significant bit first, then one byte a pixel.
    const size_t rowBytes = (size_t(a->width) + 7) / 8;
    const size_t packedBytes = rowBytes * size_t(a->height), maskBytes = size_t(a->width) * size_t(a->height);
    if (packedBytes > 0xFFFFFFFFu || maskBytes > 0xFFFFFFFFu) {
        unlock();
        return 1;
    }
    auto *packed = static_cast<uint8_t *>(gc->os.allocate(gc, uint32_t(packedBytes)));
    auto *mask = static_cast<uint8_t *>(gc->os.allocate(gc, uint32_t(maskBytes)));
    if (!packed || !mask) {
        if (packed)
            gc->os.free(gc, packed);
        if (mask)
            gc->os.free(gc, mask);
        unlock();
        return 1;
    }
    __glUnpackClientImage(gc, a->width, a->height, 1, GL_COLOR_INDEX, GL_BITMAP, source, packed);
    unlock();
    // Without per-fragment work the 2D engine expands the bits into the
    // target (32-bit BGRA or 16-bit 5-6-5 only).
    __GlHwPixelPaths &p = hw->pixelPaths;
    if (!FragmentWork(gc, hw) &&
        __glHwBitmapColorExpand(gc, a->width, a->height, a->xorig, a->yorig, packed)) {
        p.colourExpansions++;
        gc->os.free(gc, packed);
        gc->os.free(gc, mask);
        return 1;
    }
    __glHwExpandBitmap(packed, a->width, a->height, mask);
    gc->os.free(gc, packed);

    // A small mask drawn before is drawn from its cached texture.
    __GlHwBitmapMask *hit = nullptr;
    if (a->width <= kGlHwMaskCacheSide && a->height <= kGlHwMaskCacheSide) {
        hit = __glHwFindBitmapMask(p.masks, a->width, a->height, mask);
        hit ? p.maskHits++ : p.maskMisses++;
    }
    __GlBufferDescriptor *texture = hit ? hit->texture : MakeTexture(gc, hw, mask, a->width, a->height);
    bool cached = hit != nullptr;
    if (!hit && texture && a->width < kGlHwMaskCacheSide && a->height < kGlHwMaskCacheSide &&
        p.maskCount < kGlHwMaskCacheEntries) {
        auto *e = static_cast<__GlHwBitmapMask *>(gc->os.allocate(gc, sizeof(__GlHwBitmapMask)));
        if (e) {
            *e = {a->width, a->height, texture, mask, p.masks};
            p.masks = e;
            p.maskCount++;
            cached = true;
        }
    }
    if (texture) {
        // The bitmap's lower-left pixel in GL's window coordinates (a
        // y-inverted drawable's raster y counts rows from its top).
        const __GlFramebuffer *fb = gc->framebuffer.drawFramebuffer;
        const bool window = !fb || fb == &gc->framebuffer.windowFramebuffer || fb->name == 0;
        const __GlPixelRaster &r = gc->pixel.raster;
        const int64_t x0 = int64_t(std::trunc(double(r.window[0]) - a->xorig));
        const int64_t y0 = window && d->yInverted ? int64_t(std::trunc(double(d->height) - r.window[1] - a->yorig))
                                                  : int64_t(std::trunc(double(r.window[1]) - a->yorig));
        __glHwSuspendTransformFeedback(gc, 0, 0, 0);
        const uint32_t error = gc->error;
        gc->error = 0;
        DrawMask(gc, hw, SetOf(texture)->sampled, x0, y0, a->width, a->height);
        gc->error = error;
        __glHwResumeTransformFeedback(gc, 0, 0, 0);
    }
    if (!cached) {
        FreeTexture(gc, texture);
        gc->os.free(gc, mask);
    } else if (hit) {
        gc->os.free(gc, mask);
    }
    return 1;
}

void __glHwReleaseBitmapMasks(__GlContext *gc, __GlHwContext *hw)
{
    __GlHwPixelPaths &p = hw->pixelPaths;
    for (__GlHwBitmapMask *e = p.masks; e;) {
        __GlHwBitmapMask *next = e->next;
        gl_hw_bitmap::FreeTexture(gc, e->texture);
        gc->os.free(gc, e->mask);
        gc->os.free(gc, e);
        e = next;
    }
    p.masks = nullptr;
    p.maskCount = 0;
}
