// Two-dimensional texture images from client memory: glTexImage2D defines
// a level, glTexSubImage2D replaces a box of it; glCopyTexImage2D and
// glCopyTexSubImage2D take theirs from the read framebuffer through the
// pixel read (with its transfer operations). The level keeps its image
// as four bytes R, G, B, A a texel; the hardware side is told of each
// definition and update through its texture slots.
//
// Input policy: sizes and offsets come from the application. Every extent
// is formed in 64 bits and checked against the limits and the level before
// anything is allocated or written; a refused call changes nothing.
#include <algorithm>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "context/dispatch.h"
#include "context/enables.h"
#include "context/gl_enums.h"
#include "pixels/pixel_state.h"
#include "textures/internal.h"
#include "textures/objects.h"
#include "vertex/buffer_objects.h"

namespace gl_tex_image
{

using namespace gl;

constexpr int32_t kRgba8Layout = 69;
constexpr uint32_t kBytesPerTexel = 4;
// The format id of a level without an image.
constexpr int32_t kGlTexLevelNoFormat = 112;

// The base format of the internal formats this path stores, 0 for others.
uint32_t BaseFormatOf(int32_t internalFormat)
{
    switch (uint32_t(internalFormat)) {
    case 3:
    case GL_RGB:
    case GL_RGB8:
        return GL_RGB;
    case 4:
    case GL_RGBA:
    case GL_RGBA8:
        return GL_RGBA;
    default:
        return 0;
    }
}

// Components of a client pixel of the formats this path reads, 0 for others.
uint32_t ClientComponents(uint32_t format, uint32_t type)
{
    if (type != GL_UNSIGNED_BYTE)
        return 0;
    return format == GL_RGBA ? 4 : format == GL_RGB ? 3 : 0;
}

bool KnownFormat(uint32_t format)
{
    switch (format) {
    case GL_RED:
    case GL_GREEN:
    case GL_BLUE:
    case GL_ALPHA:
    case GL_RGB:
    case GL_RGBA:
    case GL_BGR:
    case GL_BGRA:
    case GL_LUMINANCE:
    case GL_LUMINANCE_ALPHA:
    case GL_DEPTH_COMPONENT:
        return true;
    default:
        return false;
    }
}

bool KnownType(uint32_t type)
{
    switch (type) {
    case GL_UNSIGNED_BYTE:
    case GL_BYTE:
    case GL_UNSIGNED_SHORT:
    case GL_SHORT:
    case GL_UNSIGNED_INT:
    case GL_INT:
    case GL_FLOAT:
        return true;
    default:
        return false;
    }
}

int32_t Log2Floor(int32_t v)
{
    int32_t n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

// The row of a client image under the unpack state: the first byte of row
// y, given the row's pixel count, components and the store's alignment.
struct ClientLayout {
    uint64_t rowBytes;
    uint64_t first; // skipped rows and pixels
};
ClientLayout LayoutOf(const __GlPixelStoreState &u, int32_t width, uint32_t components)
{
    const uint64_t pixels = u.rowLength > 0 ? uint64_t(u.rowLength) : uint64_t(width);
    const uint64_t alignment = u.alignment == 1 || u.alignment == 2 || u.alignment == 8 ? uint64_t(u.alignment) : 4;
    const uint64_t raw = pixels * components;
    ClientLayout l;
    l.rowBytes = (raw + alignment - 1) / alignment * alignment;
    l.first = uint64_t(u.skipRows > 0 ? u.skipRows : 0) * l.rowBytes +
              uint64_t(u.skipPixels > 0 ? u.skipPixels : 0) * components;
    return l;
}

// Copies a width x height client image into the level at (x, y).
void StoreBox(const __GlPixelStoreState &unpack, const uint8_t *pixels, uint32_t components, __GlTexLevel &level,
              int32_t x, int32_t y, int32_t width, int32_t height)
{
    const ClientLayout layout = LayoutOf(unpack, width, components);
    auto *image = static_cast<uint8_t *>(level.data);
    for (int32_t row = 0; row < height; row++) {
        const uint8_t *from = pixels + layout.first + uint64_t(row) * layout.rowBytes;
        uint8_t *to = image + (uint64_t(y + row) * uint64_t(level.width) + uint64_t(x)) * kBytesPerTexel;
        if (components == 4) {
            std::memcpy(to, from, size_t(width) * kBytesPerTexel);
            continue;
        }
        for (int32_t i = 0; i < width; i++, from += 3, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 0xFF;
        }
    }
}

// Every unit of this context that has the object bound at its kind hears
// of the new image.
void MarkUnits(__GlContext *gc, __GlTextureObject *t, int32_t kind)
{
    for (const __GlTexUserNode *n = t->boundUnits; n; n = n->next) {
        const uint32_t unit = uint32_t(n->key);
        if (unit < kGlTexUnits && gc->texture.boundTextures[unit][kind] == t)
            __glMarkUnitDirty(gc->dirty, unit, kGlUnitFormat, kGlUnitMaxLevel);
    }
}

// Defines level 'level' of face 0 as a width x height image of zeros in
// the four-byte layout; null (GL_OUT_OF_MEMORY recorded, the level as it
// was) when its memory cannot be had.
__GlTexLevel *DefineLevel(__GlContext *gc, __GlTextureObject *t, int32_t level, int32_t internalFormat,
                          uint32_t base, int32_t width, int32_t height)
{
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * kBytesPerTexel;
    if (bytes > 0x7FFFFFFFu) {
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return nullptr;
    }
    void *data = bytes ? gc->os.allocate(gc, uint32_t(bytes)) : nullptr;
    if (bytes && !data) {
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return nullptr;
    }
    __GlTexLevel &l = t->faces[0][level];
    if (l.data && l.ownsBlock)
        gc->os.free(gc, l.data);
    const int32_t version = l.version;
    l = {};
    l.data = data;
    l.ownsBlock = data ? 1 : 0;
    l.dataSize = int32_t(bytes);
    l.width = l.widthNoBorder = width;
    l.height = l.heightNoBorder = height;
    l.depth = l.depthNoBorder = bytes ? 1 : 0;
    l.widthF = float(width);
    l.heightF = float(height);
    l.depthF = 1.0f;
    l.widthLog2 = Log2Floor(width);
    l.heightLog2 = Log2Floor(height);
    l.imageTexels = width * height;
    l.updateBox[1] = width;
    l.updateBox[3] = height;
    l.updateBox[5] = 1;
    l.layerCount = 1;
    l.requestedFormat = uint32_t(internalFormat);
    l.baseFormat = base;
    l.unpackType = gl::GL_UNSIGNED_BYTE;
    l.format = &__glTexFormatTable[kRgba8Layout];
    l.fetch = l.format->fetch[kGlFetchBorderColour];
    l.formatId = bytes ? kRgba8Layout : kGlTexLevelNoFormat;
    l.version = version + 1;
    if (data)
        std::memset(data, 0, size_t(bytes));
    t->flags &= ~(kGlTexCompletenessKnown | kGlTexComplete);
    __glUpdateEffectiveMaxLevel(t);
    t->imageLayers = 1;
    return &l;
}

__GlTextureObject *BoundObject(__GlContext *gc, int32_t kind)
{
    const uint32_t unit = gc->activeTexture < kGlTexUnits ? gc->activeTexture : 0;
    return gc->texture.boundTextures[unit][kind];
}

} // namespace gl_tex_image

void WINAPI __glTexImage2D(uint32_t target, int32_t level, int32_t internalFormat, int32_t width, int32_t height,
                           int32_t border, uint32_t format, uint32_t type, const void *pixels)
{
    using namespace gl_tex_image;
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target != gl::GL_TEXTURE_2D) {
        if (__glTextureKindOfTarget(target) < 0 && !(target >= gl::GL_TEXTURE_CUBE_MAP_POSITIVE_X &&
                                                    target <= gl::GL_TEXTURE_CUBE_MAP_POSITIVE_X + 5))
            __glSetError(gl::GL_INVALID_ENUM);
        else
            WGL_NOT_BUILT("glTexImage2D of the other targets");
        return;
    }
    if (!KnownFormat(format) || !KnownType(type)) {
        __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    __GlTextureObject *t = BoundObject(gc, kGlTex2D);
    const int64_t limit = int64_t(gc->limits.maxTextureSize ? gc->limits.maxTextureSize : 2048);
    if (!t || level < 0 || level >= t->levelCount || width < 0 || height < 0 || border != 0 ||
        int64_t(width) > (limit >> level) || int64_t(height) > (limit >> level)) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    const uint32_t base = BaseFormatOf(internalFormat);
    const uint32_t components = ClientComponents(format, type);
    if (!base || !components) {
        WGL_NOT_BUILT("glTexImage2D of the other formats and types");
        return;
    }
    if (pixels && gc->buffers.boundNames[kGlBindPixelUnpack]) {
        WGL_NOT_BUILT("glTexImage2D from a pixel-unpack buffer");
        return;
    }
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * kBytesPerTexel;
    if (bytes > 0x7FFFFFFFu) {
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return;
    }
    __glFlushVertexWork(gc);
    __GlTexLevel *defined = DefineLevel(gc, t, level, internalFormat, base, width, height);
    if (!defined)
        return;
    __GlTexLevel &l = *defined;
    l.unpackFormat = format;
    l.unpackType = type;
    if (l.data && pixels)
        StoreBox(gc->pixel.unpack, static_cast<const uint8_t *>(pixels), components, l, 0, 0, width, height);
    if (t->hwTexture)
        __glTexHwCall(gc, kGlHwTexImage2D, t, uintptr_t(level));
    if (level == t->params.baseLevel && t->params.generateMipmap)
        __glGenerateMipmapLevels(gc, t, 0);
    MarkUnits(gc, t, kGlTex2D);
}

void WINAPI __glTexSubImage2D(uint32_t target, int32_t level, int32_t x, int32_t y, int32_t width, int32_t height,
                              uint32_t format, uint32_t type, const void *pixels)
{
    using namespace gl_tex_image;
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target != gl::GL_TEXTURE_2D) {
        if (__glTextureKindOfTarget(target) < 0 && !(target >= gl::GL_TEXTURE_CUBE_MAP_POSITIVE_X &&
                                                    target <= gl::GL_TEXTURE_CUBE_MAP_POSITIVE_X + 5))
            __glSetError(gl::GL_INVALID_ENUM);
        else
            WGL_NOT_BUILT("glTexSubImage2D of the other targets");
        return;
    }
    if (!KnownFormat(format) || !KnownType(type)) {
        __glSetError(gl::GL_INVALID_ENUM);
        return;
    }
    __GlTextureObject *t = BoundObject(gc, kGlTex2D);
    if (!t || level < 0 || level >= t->levelCount) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    __GlTexLevel &l = t->faces[0][level];
    if (l.formatId == kGlTexLevelNoFormat && l.requestedFormat <= 1) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    // The box inside the level, each sum in 64 bits.
    if (width < 0 || height < 0 || x < 0 || y < 0 || int64_t(x) + width > int64_t(l.width) ||
        int64_t(y) + height > int64_t(l.height)) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    const uint32_t components = ClientComponents(format, type);
    if (!components || l.formatId != kRgba8Layout) {
        WGL_NOT_BUILT("glTexSubImage2D of the other formats and types");
        return;
    }
    if (pixels && gc->buffers.boundNames[kGlBindPixelUnpack]) {
        WGL_NOT_BUILT("glTexSubImage2D from a pixel-unpack buffer");
        return;
    }
    if (width == 0 || height == 0 || !pixels || !l.data)
        return;
    __glFlushVertexWork(gc);
    // The level's image must be current before the box goes in.
    if (t->hwTexture)
        __glTexHwCall(gc, kGlHwSyncTextureLevel, t, uintptr_t(level));
    StoreBox(gc->pixel.unpack, static_cast<const uint8_t *>(pixels), components, l, x, y, width, height);
    // The box joins what the next upload copies.
    int32_t *box = l.updateBox;
    const bool empty = box[0] >= box[1] || box[2] >= box[3];
    box[0] = empty ? x : std::min(box[0], x);
    box[1] = empty ? x + width : std::max(box[1], x + width);
    box[2] = empty ? y : std::min(box[2], y);
    box[3] = empty ? y + height : std::max(box[3], y + height);
    box[4] = 0;
    box[5] = 1;
    l.version++;
    if (t->hwTexture)
        __glTexHwCall(gc, kGlHwTexSubImage2D, t, uintptr_t(level));
    if (level == t->params.baseLevel && t->params.generateMipmap)
        __glGenerateMipmapLevels(gc, t, 0);
    MarkUnits(gc, t, kGlTex2D);
}

void __glGenerateMipmapLevels(__GlContext *gc, __GlTextureObject *t, int32_t face)
{
    using namespace gl_tex_image;
    const int32_t b = t ? t->params.baseLevel : -1;
    if (!t || !t->faces || b < 0 || b >= t->levelCount)
        return;
    if (t->targetKind != kGlTex2D || face != 0 || t->faces[0][b].formatId != kRgba8Layout) {
        WGL_NOT_BUILT("__glGenerateMipmapLevels of the other targets and layouts");
        return;
    }
    // Each level from the one above it: the mean of the 2 x 2 texels (of
    // the two, along a side of one texel) that it covers.
    for (int32_t n = b + 1; n < t->levelCount; n++) {
        const __GlTexLevel &above = t->faces[0][n - 1];
        if (!above.data || (above.width <= 1 && above.height <= 1))
            break;
        const int32_t w = std::max(1, above.width / 2), h = std::max(1, above.height / 2);
        const int32_t sx = above.width > 1 ? 2 : 1, sy = above.height > 1 ? 2 : 1;
        __GlTexLevel *l = DefineLevel(gc, t, n, int32_t(above.requestedFormat), above.baseFormat, w, h);
        if (!l)
            return;
        const auto *from = static_cast<const uint8_t *>(t->faces[0][n - 1].data);
        auto *to = static_cast<uint8_t *>(l->data);
        const int32_t fromWidth = t->faces[0][n - 1].width;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                for (uint32_t c = 0; c < kBytesPerTexel; c++) {
                    uint32_t sum = 0;
                    for (int32_t j = 0; j < sy; j++)
                        for (int32_t i = 0; i < sx; i++)
                            sum += from[(size_t(y * sy + j) * size_t(fromWidth) + size_t(x * sx + i)) * kBytesPerTexel + c];
                    const uint32_t count = uint32_t(sx * sy);
                    to[(size_t(y) * size_t(w) + size_t(x)) * kBytesPerTexel + c] = uint8_t((sum + count / 2) / count);
                }
        if (t->hwTexture)
            __glTexHwCall(gc, kGlHwTexImage2D, t, uintptr_t(n));
    }
    MarkUnits(gc, t, kGlTex2D);
}

namespace gl_tex_image
{

// Reads a width x height rectangle of the read framebuffer as GL_RGBA or
// GL_RGB bytes, packed tight; false (an error recorded by the read, or
// nothing read) when it cannot be had.
bool ReadRectangle(__GlContext *gc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format,
                   std::vector<uint8_t> *out)
{
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * (format == gl::GL_RGB ? 3 : 4);
    if (bytes > 0x7FFFFFFFu) {
        __glSetError(gl::GL_OUT_OF_MEMORY);
        return false;
    }
    out->assign(size_t(bytes), 0);
    if (!bytes)
        return true;
    const __GlPixelStoreState saved = gc->pixel.pack;
    gc->pixel.pack = {};
    gc->pixel.pack.alignment = 1;
    using ReadFn = void(WINAPI *)(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, void *);
    reinterpret_cast<ReadFn>(reinterpret_cast<void *>(__glStubOf(kGlSlotReadPixels)))(
        x, y, width, height, format, gl::GL_UNSIGNED_BYTE, out->data());
    gc->pixel.pack = saved;
    return true;
}

// The image source of the copies: tight rows, the unpack state set aside.
class TightUnpack
{
  public:
    explicit TightUnpack(__GlContext *gc) : gc_(gc), saved_(gc->pixel.unpack)
    {
        gc->pixel.unpack = {};
        gc->pixel.unpack.alignment = 1;
    }
    ~TightUnpack() { gc_->pixel.unpack = saved_; }
    TightUnpack(const TightUnpack &) = delete;
    TightUnpack &operator=(const TightUnpack &) = delete;

  private:
    __GlContext *gc_;
    __GlPixelStoreState saved_;
};

} // namespace gl_tex_image

void WINAPI __glCopyTexImage2D(uint32_t target, int32_t level, uint32_t internalFormat, int32_t x, int32_t y,
                               int32_t width, int32_t height, int32_t border)
{
    using namespace gl_tex_image;
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target != gl::GL_TEXTURE_2D) {
        if (__glTextureKindOfTarget(target) < 0 && !(target >= gl::GL_TEXTURE_CUBE_MAP_POSITIVE_X &&
                                                    target <= gl::GL_TEXTURE_CUBE_MAP_POSITIVE_X + 5))
            __glSetError(gl::GL_INVALID_ENUM);
        else
            WGL_NOT_BUILT("glCopyTexImage2D of the other targets");
        return;
    }
    __GlTextureObject *t = BoundObject(gc, kGlTex2D);
    const int64_t limit = int64_t(gc->limits.maxTextureSize ? gc->limits.maxTextureSize : 2048);
    if (!t || level < 0 || level >= t->levelCount || width < 0 || height < 0 || border != 0 ||
        int64_t(width) > (limit >> level) || int64_t(height) > (limit >> level)) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    const uint32_t base = BaseFormatOf(int32_t(internalFormat));
    if (!base || gc->buffers.boundNames[kGlBindPixelPack]) {
        WGL_NOT_BUILT("glCopyTexImage2D of the other formats or with a pixel-pack buffer");
        return;
    }
    std::vector<uint8_t> image;
    const uint32_t errorsBefore = gc->error;
    if (!ReadRectangle(gc, x, y, width, height, base, &image) || gc->error != errorsBefore)
        return;
    TightUnpack tight(gc);
    __glTexImage2D(target, level, int32_t(internalFormat), width, height, 0, base, gl::GL_UNSIGNED_BYTE,
                   image.empty() ? nullptr : image.data());
}

void WINAPI __glCopyTexSubImage2D(uint32_t target, int32_t level, int32_t xOffset, int32_t yOffset, int32_t x,
                                  int32_t y, int32_t width, int32_t height)
{
    using namespace gl_tex_image;
    __GlContext *gc = __glCurrentContext();
    if (!gc || __glRefusedInsideBegin(gc))
        return;
    if (target != gl::GL_TEXTURE_2D) {
        if (__glTextureKindOfTarget(target) < 0 && !(target >= gl::GL_TEXTURE_CUBE_MAP_POSITIVE_X &&
                                                    target <= gl::GL_TEXTURE_CUBE_MAP_POSITIVE_X + 5))
            __glSetError(gl::GL_INVALID_ENUM);
        else
            WGL_NOT_BUILT("glCopyTexSubImage2D of the other targets");
        return;
    }
    __GlTextureObject *t = BoundObject(gc, kGlTex2D);
    if (!t || level < 0 || level >= t->levelCount) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    const __GlTexLevel &l = t->faces[0][level];
    if (l.formatId == kGlTexLevelNoFormat && l.requestedFormat <= 1) {
        __glSetError(gl::GL_INVALID_OPERATION);
        return;
    }
    // The box inside the level before anything is read, in 64 bits.
    if (width < 0 || height < 0 || xOffset < 0 || yOffset < 0 || int64_t(xOffset) + width > int64_t(l.width) ||
        int64_t(yOffset) + height > int64_t(l.height)) {
        __glSetError(gl::GL_INVALID_VALUE);
        return;
    }
    if (width == 0 || height == 0)
        return;
    if (gc->buffers.boundNames[kGlBindPixelPack]) {
        WGL_NOT_BUILT("glCopyTexSubImage2D with a pixel-pack buffer");
        return;
    }
    std::vector<uint8_t> image;
    const uint32_t errorsBefore = gc->error;
    if (!ReadRectangle(gc, x, y, width, height, gl::GL_RGBA, &image) || gc->error != errorsBefore)
        return;
    TightUnpack tight(gc);
    __glTexSubImage2D(target, level, xOffset, yOffset, width, height, gl::GL_RGBA, gl::GL_UNSIGNED_BYTE,
                      image.data());
}
