// glDrawPixels, glReadPixels, glBitmap and glAccum: the argument checks in their
// order, the conditions under which they do nothing, the preparation of the
// framebuffers, drawable and state, and the hand-over to the device in force
// with the software device taking what the hardware declines; the bitmap's
// raster advance; glAccum's checks and its hand-over to the hardware.
#include <cstring>

#include "context/context.h"
#include "context/dispatch.h"
#include "context/entries.h"
#include "context/extensions.h"
#include "context/gl_enums.h"
#include "context/validate.h"
#include "framebuffers/internal.h"
#include "framebuffers/objects.h"
#include "pixels/pixel_io.h"
#include "software/device.h"
#include "vertex/buffer_objects.h"

namespace gl_pixel_commands
{

constexpr uint32_t kConfigRgba = 0, kConfigDepth = 6, kConfigStencil = 7;
constexpr uint32_t kFrontBufferRead = 0x4;

constexpr uint32_t kExtTextureInteger = __glExtensionRowOf("GL_EXT_texture_integer");
constexpr uint32_t kExtPackedDepthStencil = __glExtensionRowOf("GL_EXT_packed_depth_stencil");
constexpr uint32_t kExtDepthBufferFloat = __glExtensionRowOf("GL_ARB_depth_buffer_float");
constexpr uint32_t kExtHalfFloatPixel = __glExtensionRowOf("GL_ARB_half_float_pixel");
constexpr uint32_t kExtPackedFloat = __glExtensionRowOf("GL_EXT_packed_float");
constexpr uint32_t kExtSharedExponent = __glExtensionRowOf("GL_EXT_texture_shared_exponent");

bool Refuse(uint32_t error)
{
    __glSetError(error);
    return false;
}
constexpr bool In(uint32_t v, uint32_t lo, uint32_t hi)
{
    return v >= lo && v <= hi;
}
bool HasDepth(const __GlContext *gc)
{
    return gc->config.words[kConfigDepth] != 0;
}
bool HasStencil(const __GlContext *gc)
{
    return gc->config.words[kConfigStencil] != 0;
}
bool WindowFramebuffer(const __GlFramebuffer *fb, const __GlContext *gc)
{
    return !fb || fb == &gc->framebuffer.windowFramebuffer || fb->name == 0;
}
bool DrawableUsable(const __GlContext *gc)
{
    return gc->drawDrawable && gc->drawDrawable->created;
}
bool AreaEmpty(const __GlDrawable *d)
{
    return !d || int64_t(d->width) * int64_t(d->height) == 0;
}

void ClosePending(__GlContext *gc)
{
    __glFlushVertexWork(gc);
    if (gc->pendingFlags)
        __glCommitCurrentAttribs(gc);
}

// Framebuffers, drawable, the back end's pre-operation hook and the state;
// false when the framebuffer validation failed.
bool Prepare(__GlContext *gc)
{
    __glValidateFramebuffers(gc);
    __glSyncDrawable(gc);
    __glFbHwCall(gc, kGlHwPreOperation);
    if (gc->dirty.word[kGlDirtySummary])
        __glValidateState(gc);
    return !(gc->status & kGlStatusFramebufferIncomplete);
}

// The back end's begin and end of a pixel operation of a kind (1 draw,
// 2 read, 3 copy, 4 bitmap): the first picks the table in force, the
// second frees the read-back images and restores the table.
constexpr uint32_t kHwBeginPixelOp = 26, kHwEndPixelOp = 27;
void PixelOpHook(__GlContext *gc, uint32_t slot, uint32_t kind)
{
    if (__GlHwProc hook = gc->hwProcs.slot[slot])
        hook(gc, kind, 0, 0);
}

// The pack pipeline over the image the back end read: its rectangle of the
// window lands at its offset from the requested corner.
void PackReadbackImage(__GlContext *gc, const __GlPixelOpArgs &a)
{
    const __GlReadbackImage &image = gc->pixel.readback[0];
    const __GlReadbackImage &stencil = gc->pixel.readback[1];
    __GlSpanInfo *span = __glSpanRequest(gc);
    if (!span || !image.image || image.width <= 0 || image.height <= 0 || image.x < a.x || image.y < a.y ||
        int64_t(image.x) + image.width > int64_t(a.x) + a.width ||
        int64_t(image.y) + image.height > int64_t(a.y) + a.height)
        return;
    __glResetSpanRequest(span);
    span->srcStaging = image.image;
    span->srcStagingFormat = image.format, span->srcStagingType = image.type;
    span->srcStagingAlignment = 1;
    span->srcStagingRowBytes = int32_t(image.rowBytes);
    span->srcStagingWidth = image.width, span->srcStagingHeight = image.height;
    span->srcStagingStencil = stencil.image && stencil.width == image.width && stencil.height == image.height
                                  ? stencil.image
                                  : nullptr;
    __glSetupReadPixelsSpan(gc, span, image.x, image.y, image.width, image.height, a.format, a.type,
                            a.destination);
    // The client rows keep the requested rectangle's layout.
    const __GlPixelStoreState &st = __glClientStoreState(gc, true);
    span->dstRowLength = st.rowLength >= 1 ? st.rowLength : a.width;
    span->dstImageHeight = st.imageHeight >= 1 ? st.imageHeight : a.height;
    span->dstSkipPixels += image.x - a.x;
    span->dstSkipRows += image.y - a.y;
    if (!__glComputeUnpackLayout(span))
        return;
    __glComputePackLayout(span);
    __glReadPixelsSpans(gc, span, 2);
}

// The device operation of the table in force; when the hardware's declines,
// the software device does the work.
void RunOnDevice(__GlContext *gc, uint32_t slot, const __GlPixelOpArgs &args)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(&args);
    __GlHwProcs *table = gc->procsInForce ? gc->procsInForce : &gc->hwProcs;
    if (table != &gc->swProcs) {
        __GlHwProc hw = table->slot[slot];
        if (hw && hw(gc, a, 0, 0)) {
            // A hardware read without a pack buffer leaves its images to
            // the pack pipeline.
            if (slot == kGlSwReadPixels && gc->pixel.readback[0].image)
                PackReadbackImage(gc, args);
            return;
        }
        gc->procsInForce = &gc->swProcs;
    }
    if (__GlHwProc sw = gc->swProcs.slot[slot])
        sw(gc, a, 0, 0);
    gc->procsInForce = table;
}

// The bytes of the bound pixel buffer an operation reads or writes, from the
// offset for the extent, mapped for that operation alone (read for a draw,
// read and write for a read, so the bytes between the rows stay) and
// unmapped after it with the application's access word kept; null when
// the mapping cannot be had (GL_OUT_OF_MEMORY).
class MappedPixelBuffer
{
  public:
    MappedPixelBuffer(__GlContext *gc, bool pack, const void *offset, uint64_t extent)
        : object_(gc->buffers.bound[pack ? kGlBindPixelPack : kGlBindPixelUnpack]),
          target_(pack ? gl::GL_PIXEL_PACK_BUFFER : gl::GL_PIXEL_UNPACK_BUFFER)
    {
        if (!object_ || !extent)
            return;
        access_ = object_->access;
        using MapFn = void *(WINAPI *)(uint32_t, intptr_t, intptr_t, uint32_t);
        const uint32_t bits = pack ? gl::GL_MAP_READ_BIT | gl::GL_MAP_WRITE_BIT : gl::GL_MAP_READ_BIT;
        at_ = static_cast<uint8_t *>(reinterpret_cast<MapFn>(reinterpret_cast<void *>(__glStubOf(
            kGlSlotMapBufferRange)))(target_, intptr_t(reinterpret_cast<uintptr_t>(offset)), intptr_t(extent), bits));
        if (!at_)
            __glSetError(gl::GL_OUT_OF_MEMORY);
    }
    ~MappedPixelBuffer()
    {
        if (!at_)
            return;
        using UnmapFn = uint8_t(WINAPI *)(uint32_t);
        reinterpret_cast<UnmapFn>(reinterpret_cast<void *>(__glStubOf(kGlSlotUnmapBuffer)))(target_);
        object_->access = access_;
    }
    MappedPixelBuffer(const MappedPixelBuffer &) = delete;
    MappedPixelBuffer &operator=(const MappedPixelBuffer &) = delete;
    // The first byte of the operation's bytes.
    uint8_t *At() const { return at_; }

  private:
    __GlBufferObject *object_;
    uint32_t target_;
    uint32_t access_ = 0;
    uint8_t *at_ = nullptr;
};

// A rectangle read from the bound unpack buffer or written into the bound
// pack buffer (its pointer argument the byte offset, checked against the
// buffer already). The table in force gets the offset. A hardware read that
// leaves read-back images has them packed into the buffer's bytes; when
// the hardware declines, the software device works on the buffer's bytes.
void RunOverBuffer(__GlContext *gc, uint32_t slot, const __GlPixelOpArgs &args, uint64_t extent)
{
    const bool read = slot == kGlSwReadPixels;
    __GlPixelOpArgs a = args;
    const uintptr_t word = reinterpret_cast<uintptr_t>(&a);
    __GlHwProcs *table = gc->procsInForce ? gc->procsInForce : &gc->hwProcs;
    if (table != &gc->swProcs) {
        __GlHwProc hw = table->slot[slot];
        if (hw && hw(gc, word, 0, 0)) {
            if (read && gc->pixel.readback[0].image && extent) {
                const MappedPixelBuffer bytes(gc, true, args.destination, extent);
                if ((a.destination = bytes.At()) != nullptr)
                    PackReadbackImage(gc, a);
            }
            return;
        }
        gc->procsInForce = &gc->swProcs;
    }
    __GlHwProc sw = gc->swProcs.slot[slot];
    if (sw && extent) {
        const MappedPixelBuffer bytes(gc, read, read ? args.destination : args.source, extent);
        uint8_t *at = bytes.At();
        if (at) {
            if (read)
                a.destination = at;
            else
                a.source = at;
            sw(gc, word, 0, 0);
        }
    }
    gc->procsInForce = table;
}

// A bound pixel buffer: its object when the offset and the image's extent
// lie inside it and it is not mapped, else gl::GL_INVALID_OPERATION.
bool PixelBufferRefused(__GlContext *gc, uint32_t binding, const void *offset, uint64_t extent)
{
    const __GlBufferObject *b = gc->buffers.bound[binding];
    if (!gc->buffers.boundNames[binding] || !b)
        return false;
    const uint64_t start = uint64_t(reinterpret_cast<uintptr_t>(offset));
    if (b->mapped || b->size < 0 || start > uint64_t(b->size) || extent > uint64_t(b->size) - start)
        return Refuse(gl::GL_INVALID_OPERATION), true;
    return false;
}
bool PixelBufferBound(const __GlContext *gc, uint32_t binding)
{
    return gc->buffers.boundNames[binding] != 0;
}

// Bytes a client image of this size occupies under a store state, as the
// copies read or write it: every full row but the last, then the last
// row's pixels.
uint64_t ClientExtent(const __GlPixelStoreState &st, uint32_t format, uint32_t type, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return 0;
    const uint64_t rowLength = st.rowLength > 0 ? uint64_t(st.rowLength) : uint64_t(width);
    const uint64_t c = __glFormatComponentCount(type, format), e = __glTypeByteSize(type);
    const uint64_t a = st.alignment > 1 ? uint64_t(st.alignment) : 1;
    if (type == gl::GL_BITMAP) {
        const uint64_t row = ((rowLength + 7) / 8 + a - 1) / a * a;
        const uint64_t bits = uint64_t(st.skipPixels > 0 ? st.skipPixels : 0) + uint64_t(width);
        return row * (uint64_t(st.skipRows > 0 ? st.skipRows : 0) + uint64_t(height) - 1) + (bits + 7) / 8;
    }
    const uint64_t row = (rowLength * c * e + a - 1) / a * a;
    const uint64_t rows = uint64_t(st.skipRows > 0 ? st.skipRows : 0) + uint64_t(height) - 1;
    const uint64_t pixels = uint64_t(st.skipPixels > 0 ? st.skipPixels : 0) + uint64_t(width);
    return row * rows + pixels * c * e;
}

bool CheckDrawPixelsArgs(__GlContext *gc, int32_t width, int32_t height, uint32_t format, uint32_t type)
{
    if (WindowFramebuffer(gc->framebuffer.drawFramebuffer, gc) && !DrawableUsable(gc))
        return Refuse(gl::GL_INVALID_FRAMEBUFFER_OPERATION);
    if (width < 0 || height < 0)
        return Refuse(gl::GL_INVALID_VALUE);
    if ((format == gl::GL_STENCIL_INDEX && !HasStencil(gc)) || (format == gl::GL_DEPTH_COMPONENT && !HasDepth(gc)) ||
        (format == gl::GL_DEPTH_STENCIL && !(HasDepth(gc) && HasStencil(gc))))
        return Refuse(gl::GL_INVALID_OPERATION);
    return __glCheckFormatAndType(gc, format, type);
}

} // namespace gl_pixel_commands

bool __glCheckReadPixelsArgs(__GlContext *gc, uint32_t format, int32_t x, int32_t y, int32_t width, int32_t height,
                             uint32_t type)
{
    using namespace gl_pixel_commands;
    const __GlFramebuffer *read = gc->framebuffer.readFramebuffer;
    const bool window = WindowFramebuffer(read, gc);
    bool integerColor = false;
    if (window) {
        if (!DrawableUsable(gc))
            return Refuse(gl::GL_INVALID_FRAMEBUFFER_OPERATION);
    } else {
        if (!(read->flags & kGlFbComplete) || read->samples > 0)
            return Refuse(gl::GL_INVALID_FRAMEBUFFER_OPERATION);
        integerColor = read->integerColor != 0;
    }
    const bool integerFormat = format == gl::GL_RG_INTEGER || In(format, gl::GL_RED_INTEGER, gl::GL_LUMINANCE_ALPHA_INTEGER_EXT);
    if (integerColor && !integerFormat)
        return Refuse(gl::GL_INVALID_OPERATION);
    if (width < 0 || height < 0)
        return Refuse(gl::GL_INVALID_VALUE);
    if (width == 0 || height == 0)
        return false;
    // Every test of the read side takes the read drawable's size.
    const __GlDrawable *rd = gc->readDrawable;
    const int64_t rw = window ? (rd ? int64_t(rd->width) : 0) : read->width;
    const int64_t rh = window ? (rd ? int64_t(rd->height) : 0) : read->height;
    if (x >= rw || y >= rh)
        return false;

    if (format == gl::GL_COLOR_INDEX)
        return Refuse(gl::GL_INVALID_OPERATION);
    if (format == gl::GL_STENCIL_INDEX) {
        if (!HasStencil(gc))
            return Refuse(gl::GL_INVALID_OPERATION);
    } else if (format == gl::GL_DEPTH_COMPONENT) {
        if (!HasDepth(gc))
            return Refuse(gl::GL_INVALID_OPERATION);
    } else if (In(format, gl::GL_RED, gl::GL_LUMINANCE_ALPHA) || format == gl::GL_BGR || format == gl::GL_BGRA || format == gl::GL_RG ||
               format == gl::GL_ABGR_EXT) {
    } else if (integerFormat) {
        if (!__glExtensionOffered(kExtTextureInteger) || type == gl::GL_FLOAT)
            return Refuse(gl::GL_INVALID_ENUM);
        if (!window && !integerColor)
            return Refuse(gl::GL_INVALID_OPERATION);
    } else if (format == gl::GL_DEPTH_STENCIL) {
        if (!HasDepth(gc) || !HasStencil(gc))
            return Refuse(gl::GL_INVALID_OPERATION);
        if (!__glExtensionOffered(kExtPackedDepthStencil) || !__glExtensionOffered(kExtDepthBufferFloat))
            return Refuse(gl::GL_INVALID_ENUM);
        if (type != gl::GL_UNSIGNED_INT_24_8 && type != gl::GL_FLOAT_32_UNSIGNED_INT_24_8_REV)
            return Refuse(gl::GL_INVALID_ENUM);
    } else {
        return Refuse(gl::GL_INVALID_ENUM);
    }

    const bool rgb = format == gl::GL_RGB || format == gl::GL_BGR;
    const bool rgba = format == gl::GL_RGBA || format == gl::GL_ABGR_EXT || format == gl::GL_BGRA;
    switch (type) {
    case gl::GL_HALF_FLOAT: return __glExtensionOffered(kExtHalfFloatPixel) ? true : Refuse(gl::GL_INVALID_ENUM);
    case gl::GL_BITMAP: return format == gl::GL_STENCIL_INDEX ? true : Refuse(gl::GL_INVALID_OPERATION);
    case gl::GL_UNSIGNED_BYTE_3_3_2:
    case gl::GL_UNSIGNED_BYTE_2_3_3_REV:
    case gl::GL_UNSIGNED_SHORT_5_6_5:
    case gl::GL_UNSIGNED_SHORT_5_6_5_REV: return rgb ? true : Refuse(gl::GL_INVALID_OPERATION);
    case gl::GL_UNSIGNED_SHORT_4_4_4_4:
    case gl::GL_UNSIGNED_SHORT_5_5_5_1:
    case gl::GL_UNSIGNED_INT_8_8_8_8:
    case gl::GL_UNSIGNED_INT_10_10_10_2:
    case gl::GL_UNSIGNED_SHORT_4_4_4_4_REV:
    case gl::GL_UNSIGNED_SHORT_1_5_5_5_REV:
    case gl::GL_UNSIGNED_INT_8_8_8_8_REV:
    case gl::GL_UNSIGNED_INT_2_10_10_10_REV: return rgba ? true : Refuse(gl::GL_INVALID_OPERATION);
    case gl::GL_UNSIGNED_INT_10F_11F_11F_REV:
        return __glExtensionOffered(kExtPackedFloat) && format == gl::GL_RGB ? true : Refuse(gl::GL_INVALID_ENUM);
    case gl::GL_UNSIGNED_INT_5_9_9_9_REV:
        return __glExtensionOffered(kExtSharedExponent) && format == gl::GL_RGB ? true : Refuse(gl::GL_INVALID_ENUM);
    case gl::GL_UNSIGNED_INT_24_8:
    case gl::GL_FLOAT_32_UNSIGNED_INT_24_8_REV: return format == gl::GL_DEPTH_STENCIL ? true : Refuse(gl::GL_INVALID_ENUM);
    default: return In(type, gl::GL_BYTE, gl::GL_FLOAT) ? true : Refuse(gl::GL_INVALID_ENUM);
    }
}

namespace gl_pixel_commands
{

void WINAPI DrawPixels(int32_t width, int32_t height, uint32_t format, uint32_t type, const void *pixels)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (!CheckDrawPixelsArgs(gc, width, height, format, type))
        return;
    if (!gc->pixel.raster.valid || AreaEmpty(gc->drawDrawable))
        return;
    ClosePending(gc);
    const bool depthOff = !gc->fragment.depthWriteMask, stencilOff = gc->fragment.stencil.front.writeMask == 0;
    if ((format == gl::GL_DEPTH_COMPONENT && depthOff) || (format == gl::GL_STENCIL_INDEX && stencilOff) ||
        (format == gl::GL_DEPTH_STENCIL && depthOff && stencilOff))
        return;
    // The textured-quad path needs the texture image, copy and attribute
    // commands; until they are built the device path draws every rectangle.
    const __GlPixelStoreState &st = __glClientStoreState(gc, false);
    if (PixelBufferRefused(gc, kGlBindPixelUnpack, pixels, ClientExtent(st, format, type, width, height)))
        return;
    if (!Prepare(gc))
        return;
    if (__GlSpanInfo *span = __glSpanRequest(gc))
        __glResetSpanRequest(span);
    const __GlPixelOpArgs args = {0, 0, width, height, format, type, pixels, nullptr};
    PixelOpHook(gc, kHwBeginPixelOp, 1);
    if (PixelBufferBound(gc, kGlBindPixelUnpack))
        RunOverBuffer(gc, kGlSwDrawPixels, args, ClientExtent(st, format, type, width, height));
    else
        RunOnDevice(gc, kGlSwDrawPixels, args);
    PixelOpHook(gc, kHwEndPixelOp, 1);
}

void WINAPI ReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format, uint32_t type,
                       void *pixels)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (!__glCheckReadPixelsArgs(gc, format, x, y, width, height, type))
        return;
    if (AreaEmpty(gc->readDrawable))
        return;
    ClosePending(gc);
    const __GlPixelStoreState &st = __glClientStoreState(gc, true);
    if (PixelBufferRefused(gc, kGlBindPixelPack, pixels, ClientExtent(st, format, type, width, height)))
        return;
    if (gc->readBuffer == gl::GL_FRONT_LEFT)
        gc->drawableChange |= kFrontBufferRead;
    if (!Prepare(gc))
        return;
    if (__GlSpanInfo *span = __glSpanRequest(gc))
        __glResetSpanRequest(span);
    const __GlPixelOpArgs args = {x, y, width, height, format, type, nullptr, pixels};
    PixelOpHook(gc, kHwBeginPixelOp, 2);
    if (PixelBufferBound(gc, kGlBindPixelPack))
        RunOverBuffer(gc, kGlSwReadPixels, args, ClientExtent(st, format, type, width, height));
    else
        RunOnDevice(gc, kGlSwReadPixels, args);
    PixelOpHook(gc, kHwEndPixelOp, 2);
}

void WINAPI CopyPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t type)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    const __GlFramebuffer *read = gc->framebuffer.readFramebuffer;
    if (WindowFramebuffer(read, gc)) {
        if (!DrawableUsable(gc))
            return void(__glSetError(gl::GL_INVALID_FRAMEBUFFER_OPERATION));
    } else {
        if (!(read->flags & kGlFbComplete) || read->samples > 0)
            return void(__glSetError(gl::GL_INVALID_FRAMEBUFFER_OPERATION));
        if (read->integerColor)
            return;
    }
    if (width < 0 || height < 0)
        return void(__glSetError(gl::GL_INVALID_VALUE));
    uint32_t format = 0;
    switch (type) {
    case gl::GL_COLOR: format = gc->config.words[kConfigRgba] ? gl::GL_RGBA : gl::GL_COLOR_INDEX; break;
    case gl::GL_DEPTH:
        if (!HasDepth(gc))
            return void(__glSetError(gl::GL_INVALID_OPERATION));
        format = gl::GL_DEPTH_COMPONENT;
        break;
    case gl::GL_STENCIL:
        if (!HasStencil(gc))
            return void(__glSetError(gl::GL_INVALID_OPERATION));
        format = gl::GL_STENCIL_INDEX;
        break;
    case gl::GL_DEPTH_STENCIL:
        if (!HasDepth(gc) || !HasStencil(gc))
            return void(__glSetError(gl::GL_INVALID_OPERATION));
        format = gl::GL_DEPTH_STENCIL;
        break;
    default: return void(__glSetError(gl::GL_INVALID_ENUM));
    }
    if (!gc->pixel.raster.valid || AreaEmpty(gc->drawDrawable) || AreaEmpty(gc->readDrawable))
        return;
    ClosePending(gc);
    const bool depthOff = !gc->fragment.depthWriteMask, stencilOff = gc->fragment.stencil.front.writeMask == 0;
    if ((format == gl::GL_DEPTH_COMPONENT && depthOff) || (format == gl::GL_STENCIL_INDEX && stencilOff) ||
        (format == gl::GL_DEPTH_STENCIL && depthOff && stencilOff))
        return;
    if (gc->readBuffer == gl::GL_FRONT_LEFT)
        gc->drawableChange |= kFrontBufferRead;
    if (!Prepare(gc))
        return;
    const __GlPixelOpArgs args = {x, y, width, height, format, 0, nullptr, nullptr};
    PixelOpHook(gc, kHwBeginPixelOp, 3);
    RunOnDevice(gc, kGlSwCopyPixels, args);
    PixelOpHook(gc, kHwEndPixelOp, 3);
}

void WINAPI Bitmap(int32_t width, int32_t height, float xorig, float yorig, float xmove, float ymove,
                   const uint8_t *bitmap)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (width < 0 || height < 0)
        return void(__glSetError(gl::GL_INVALID_VALUE));
    const __GlDrawable *draw = gc->drawDrawable;
    __GlPixelRaster &raster = gc->pixel.raster;
    if (!raster.valid || !draw || draw->width == 0 || draw->height == 0)
        return;
    ClosePending(gc);
    if (!Prepare(gc))
        return;
    const void *buffer = nullptr;
    if (PixelBufferBound(gc, kGlBindPixelUnpack)) {
        buffer = gc->buffers.bound[kGlBindPixelUnpack];
        // A buffer that cannot be found draws nothing and moves nothing.
        if (!buffer)
            return;
        const __GlPixelStoreState &st = __glClientStoreState(gc, false);
        if (PixelBufferRefused(gc, kGlBindPixelUnpack, bitmap,
                               ClientExtent(st, gl::GL_COLOR_INDEX, gl::GL_BITMAP, width, height)))
            return;
    }
    const __GlBitmapArgs args = {width, height, xorig, yorig, xmove, ymove, bitmap, buffer};
    PixelOpHook(gc, kHwBeginPixelOp, 4);
    __GlHwProcs *table = gc->procsInForce ? gc->procsInForce : &gc->hwProcs;
    if (gc->renderMode != gl::GL_RENDER)
        table = &gc->swProcs;
    // A hardware table that declines leaves the bitmap to the software one.
    const uintptr_t a = reinterpret_cast<uintptr_t>(&args);
    bool done = false;
    if (table != &gc->swProcs)
        if (__GlHwProc hw = table->slot[kGlSwBitmap])
            done = hw(gc, a, 0, 0) != 0;
    if (!done)
        if (__GlHwProc sw = gc->swProcs.slot[kGlSwBitmap])
            sw(gc, a, 0, 0);
    PixelOpHook(gc, kHwEndPixelOp, 4);
    // Only the window coordinates move; a y-inverted window drawable moves
    // its rows the other way.
    raster.window[0] += xmove;
    const bool inverted = WindowFramebuffer(gc->framebuffer.drawFramebuffer, gc) && draw->yInverted;
    raster.window[1] += inverted ? -ymove : ymove;
}

// The hardware back end's accumulation slot (op, the value's bits).
constexpr uint32_t kHwAccum = 132;
constexpr uint32_t kConfigAccum = 5;

void WINAPI Accum(uint32_t op, float value)
{
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    // A framebuffer object bound for drawing has no accumulation buffer.
    if (!gc->config.words[kConfigAccum] || !WindowFramebuffer(gc->framebuffer.drawFramebuffer, gc))
        return void(__glSetError(gl::GL_INVALID_OPERATION));
    if (op < gl::GL_ACCUM || op > gl::GL_ADD)
        return void(__glSetError(gl::GL_INVALID_ENUM));
    ClosePending(gc);
    Prepare(gc);
    if (gc->renderMode != gl::GL_RENDER)
        return;
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (__GlHwProc hw = gc->hwProcs.slot[kHwAccum])
        hw(gc, op, bits, 0);
}

} // namespace gl_pixel_commands

const __GlEntryTable &__glPixelCommandEntries()
{
    using namespace gl_pixel_commands;
    static const __GlEntryRow rows[] = {
        GL_ENTRY(DrawPixels, DrawPixels),
        GL_ENTRY(ReadPixels, ReadPixels),
        GL_ENTRY(CopyPixels, CopyPixels),
        GL_ENTRY(Bitmap, Bitmap),
        GL_ENTRY(Accum, Accum),
    };
    return __glEntryTableOf("pixel commands", rows);
}
