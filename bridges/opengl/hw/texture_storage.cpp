// Hardware texture storage (texture_storage.h): the texture objects'
// records, their resources and sampling views, and the uploads of the
// system-memory level images into them through sub-resource locks.
#include "hw/texture_storage.h"

#include <algorithm>
#include <cstring>

#include "context/context.h"
#include "context/extensions.h"
#include "context/gl_enums.h"
#include "copy/copy.h"
#include "mm/mm.h"
#include "resource/resource.h"
#include "hw/driver.h"
#include "hw/hw_context.h"
#include "hw/render_targets.h"
#include "hw/stages.h"
#include "hw/surfaces.h"
#include "hw/vertex_streams.h"
#include "hw/views.h"
#include "resource/record.h"
#include "surface/surface.h"
#include "textures/objects.h"
#include "view/view.h"

namespace gl_hw_texture_storage
{

// Gives a GL texture a record, a resource in the common layer and the views that sample it, and
// moves texels between the system level images and that resource. The image slots note what
// changed and may drop storage; __glHwPrepareTexture later makes the record, replaces storage that
// is too small or in another format, and uploads. Two masks in the record link these steps, one
// bit per mip level: gpuValid for levels the resource holds, cpuStale for levels whose system
// image is behind the resource. Stale levels are therefore read back before storage is released. A
// record serves only the context that made it.
constexpr uint32_t kSlotBind = 66, kSlotFree = 67, kSlotResident = 68, kSlotUnbind = 69, kSlotQueryState = 72,
                   kSlotTexImage1D = 74,
                   kSlotTexImage2D = 75, kSlotTexImage3D = 76, kSlotCompressedTexImage = 78, kSlotTexSubImage1D = 82, kSlotTexSubImage2D = 83,
                   kSlotTexSubImage3D = 84, kSlotCompressedTexSubImage = 86, kSlotSyncLevel = 93;

__GlHwContext *HwOf(__GlContext *gc)
{
    return gc ? __glHwContextOf(gc) : nullptr;
}

// Null both for a null texture and for one that has no record yet, so callers need a single test.
// It never creates a record; __glHwTextureRecord does that.
__GlHwTexture *RecordOf(const __GlTextureObject *t)
{
    return t ? static_cast<__GlHwTexture *>(t->hwTexture) : nullptr;
}

// The head before a texture's resource record: a self-linked list head and
// the record's address.
struct StorageHead {
    StorageHead *next, *prev;
    CilResource *resource;
    uint32_t spare[7];
};
static_assert(sizeof(StorageHead) <= 48, "the head fits its space");
// The resource record starts this many bytes into its block. The block's address, not the
// record's, is therefore what must be kept and handed to the allocator's free.
constexpr uint32_t kHeadBytes = 48;

// The storage of a target kind: the resource kind, the GL target its
// sampling view is made for, the faces it holds.
struct StorageShape {
    uint32_t resourceKind;
    uint32_t viewTarget;
    uint32_t faces;
};

// Returns false and leaves 'out' unwritten for a kind it does not know, so the result must be
// checked before the shape is read. A rectangle texture shares the 2D resource kind and differs
// only in the target of its view.
bool ShapeOf(int32_t kind, StorageShape *out)
{
    switch (kind) {
    case kGlTex1D: *out = {kResKind1D, gl::GL_TEXTURE_1D, 1}; return true;
    case kGlTex2D: *out = {kResKind2D, gl::GL_TEXTURE_2D, 1}; return true;
    case kGlTex3D: *out = {kResKindVolume, gl::GL_TEXTURE_3D, 1}; return true;
    case kGlTexCubeMap: *out = {kResKindCube, gl::GL_TEXTURE_CUBE_MAP, 6}; return true;
    case kGlTexRectangle: *out = {kResKind2D, gl::GL_TEXTURE_RECTANGLE, 1}; return true;
    default: return false;
    }
}

// Faces of the GL texture that its storage holds.
uint32_t FacesOf(const __GlTextureObject *t)
{
    StorageShape shape;
    const uint32_t faces = ShapeOf(t->targetKind, &shape) ? shape.faces : 1;
    return std::min(faces, uint32_t(std::max(t->faceCount, 1)));
}

// Every level of every face copied whole into the next storage.
void MarkWholeLevels(__GlTextureObject *t)
{
    for (int32_t f = 0; f < t->faceCount; f++)
        for (int32_t n = 0; n < t->levelCount; n++) {
            __GlTexLevel &l = t->faces[f][n];
            l.updateBox[0] = 0, l.updateBox[1] = l.width;
            l.updateBox[2] = 0, l.updateBox[3] = l.height;
            l.updateBox[4] = 0, l.updateBox[5] = l.depth;
        }
}

// The format the storage keeps a level in: its own, or for a block
// layout R, G, B, A bytes (the blocks decoded as the level's fetch reads
// them).
constexpr uint32_t kRgba8Storage = 69;
uint32_t StorageFormatOf(const __GlTexLevel &l)
{
    // Levels compare equal to h->formatId only through this value. A compressed level therefore
    // matches storage of format 69, not its own formatId.
    return l.format && l.format->compressed ? kRgba8Storage : uint32_t(l.formatId);
}

int32_t BaseLevelOf(const __GlTextureObject *t)
{
    const int32_t b = t->params.baseLevel;
    // An out-of-range base gives -1, which the callers take as a texture without usable levels.
    // With levelCount 5, base 4 is accepted and base 5 gives -1.
    return b >= 0 && b < t->levelCount ? b : -1;
}

// Levels from the base to the effective maximum, one for minification
// without mipmaps.
uint32_t LevelsInUse(const __GlTextureObject *t)
{
    const int32_t b = BaseLevelOf(t);
    if (b < 0)
        return 0;
    const uint32_t f = t->params.minFilter;
    const bool mipmapped = f != gl::GL_NEAREST && f != gl::GL_LINEAR;
    // The clamp keeps the last level between the base and the last level that exists, so a maximum
    // below the base still leaves the base level in use.
    const int32_t m = mipmapped ? std::clamp(t->effectiveMaxLevel, b, t->levelCount - 1) : b;
    return uint32_t(m + 1);
}

uint32_t ValidMask(uint32_t levels)
{
    // Shifting a 32-bit value by 32 is undefined in C++, so a full mask is returned directly.
    // Three levels give binary 111.
    return levels >= 32 ? 0xFFFFFFFFu : (1u << levels) - 1;
}

// A box of a sub-resource locked for the processor ({x0, y0, x1, y1, z0, z1});
// false without an address.
bool LockBox(__GlHwContext *hw, CilResource *r, uint32_t subresource, uint32_t flags, const int32_t region[6],
             void **address, uint32_t *pitch, uint32_t *slicePitch)
{
    // Zeroed first so that request fields not set here are 0. The region and the output pointers
    // are the caller's own variables, which live across the call.
    CilLockRequest lock = {};
    lock.resource = r;
    lock.subresourceIndex = subresource;
    lock.lockFlags = flags | kResLockBox;
    lock.region = region;
    lock.outAddress = address;
    lock.outPitch = pitch;
    lock.outSlicePitch = slicePitch;
    return SUCCEEDED(resLockSubresource(&hw->device.cil, &lock)) && *address;
}

// Copies a box of one level's system image (slices one after the other)
// into its sub-resource.
bool UploadBox(__GlHwContext *hw, CilResource *r, uint32_t subresource, const __GlTexLevel &l, const int32_t box[6])
{
    // The box comes in updateBox order (x0, x1, y0, y1, z0, z1), while the lock wants the two
    // corners first. The two must not be swapped, since both are plain arrays of six integers.
    const int32_t x0 = box[0], x1 = box[1], y0 = box[2], y1 = box[3], z0 = box[4], z1 = box[5];
    // An empty box counts as success and takes no lock. This lets a face whose box was cleared by
    // an earlier upload pass again while another face of the same level is retried.
    if (x0 >= x1 || y0 >= y1 || z0 >= z1)
        return true;
    const int32_t region[6] = {x0, y0, x1, y1, z0, z1};
    void *address = nullptr;
    uint32_t pitch = 0, slicePitch = 0;
    if (!LockBox(hw, r, subresource, kResLockWriteOnly, region, &address, &pitch, &slicePitch))
        return false;
    const bool blocks = l.format && l.format->compressed;
    // Blocks are decoded to four bytes per texel. A missing format, or one under eight bits per
    // texel, gives 0, which makes 'fits' false so that nothing is copied.
    const uint64_t texelBytes = blocks ? 4 : l.format ? uint64_t(uint32_t(l.format->bitsPerTexel) / 8) : 0;
    const uint64_t rowBytes = uint64_t(x1 - x0) * texelBytes;
    const uint64_t rows = uint64_t(y1 - y0);
    // Guards the writes into the locked memory: a row must fit in the pitch, and a slice in the
    // slice pitch. The slice pitch matters only for more than one slice, because the first slice
    // is at offset 0.
    const bool fits = texelBytes > 0 && pitch >= rowBytes && (z1 - z0 == 1 || slicePitch >= rows * pitch);
    const auto *image = static_cast<const uint8_t *>(l.data);
    const uint64_t w = uint64_t(uint32_t(l.width)), h = uint64_t(uint32_t(l.height));
    for (int32_t z = z0; fits && z < z1; z++)
        for (int32_t y = y0; y < y1; y++) {
            // The locked address is the corner of the box, so destination offsets are relative to
            // z0 and y0 and leave out x0. The source image is whole, so its offsets use absolute
            // positions.
            uint8_t *row = static_cast<uint8_t *>(address) + uint64_t(z - z0) * slicePitch + uint64_t(y - y0) * pitch;
            if (!blocks) {
                // The system image has no padding between rows or slices. In an image 8 texels
                // wide with 4 bytes per texel, a box starting at x 2 reads row 1 of slice 0 from
                // byte (1 * 8 + 2) * 4 = 40.
                std::memcpy(row, image + ((uint64_t(z) * h + uint64_t(y)) * w + uint64_t(x0)) * texelBytes,
                            size_t(rowBytes));
                continue;
            }
            // Each texel decoded (alpha 1 where the layout has none).
            for (int32_t x = x0; x < x1; x++) {
                uint8_t *texel = row + uint64_t(x - x0) * 4;
                // Set before the fetch so that a channel the fetch does not write keeps a defined
                // value. The fetch pointer must not be null here; __glHwUploadTexture checks it
                // for compressed levels.
                texel[0] = texel[1] = texel[2] = 0, texel[3] = 255;
                l.fetch(&l, nullptr, z, y, x, texel);
            }
        }
    // Reached also when the layout did not fit, since the lock was taken in either case and must
    // be given back.
    CilUnlockRequest unlock = {r, subresource, 0};
    resUnlockSubresource(&hw->device.cil, &unlock);
    hw->textureUnits.engineCopies++;
    return fits;
}

// Clears each pointer through a reference into the record, so it can run after a partly failed
// CreateDepthViews and again later without freeing a view twice.
void FreeDepthViews(__GlHwContext *hw, __GlHwTexture *h)
{
    for (CilView *&v : h->depthViews) {
        if (v)
            hw->os.free(nullptr, v);
        v = nullptr;
    }
}

// The sampling views of a depth format (luminance, intensity, alpha, then
// the luminance view again); false when one cannot be made (those made
// stay for the release to free). Other formats have none.
bool CreateDepthViews(__GlHwContext *hw, __GlHwTexture *h, CilResource *r, uint32_t viewTarget, uint32_t faces,
                      uint32_t levels)
{
    uint32_t formats[3];
    switch (r->format) {
    case 0x14:
    case 0x28: formats[0] = 0x7D, formats[1] = 0x35, formats[2] = 0x7B; break;
    case 0x2D:
    case 0x95: formats[0] = 0x7C, formats[1] = 0x3C, formats[2] = 0x7A; break;
    case 0x37: formats[0] = 0x5B, formats[1] = 0x7F, formats[2] = 0x79; break;
    default: return true;
    }
    // Index 3 wraps to formats[0]. A resource of format 0x2D thus gets views in 0x7C, 0x3C, 0x7A
    // and again 0x7C, each one a separate object that is freed separately.
    for (uint32_t i = 0; i < 4; i++) {
        h->depthViews[i] = __glHwCreateShaderResourceView(hw, r, formats[i % 3], viewTarget, faces, levels);
        if (!h->depthViews[i])
            return false;
    }
    return true;
}

// Also handles a table that was only partly filled: __glHwTextureRecord zeroes the face pointers
// before filling them, so faces it did not reach are null and are skipped.
void FreeLevels(__GlHwContext *hw, __GlHwTexture *h)
{
    if (!h->levels)
        return;
    for (uint32_t f = 0; f < h->faceSlots; f++)
        if (h->levels[f])
            hw->os.free(nullptr, h->levels[f]);
    hw->os.free(nullptr, h->levels);
    h->levels = nullptr;
}

// ---- The procedure slots -------------------------------------------------------------

uintptr_t HwBindTexture(__GlContext *gc, uintptr_t object, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = HwOf(gc);
    return hw && __glHwTextureRecord(hw, reinterpret_cast<__GlTextureObject *>(object)) ? 1 : 0;
}

uintptr_t HwFreeTexture(__GlContext *gc, uintptr_t object, uintptr_t, uintptr_t)
{
    if (__GlHwContext *hw = HwOf(gc))
        __glHwFreeTextureRecord(hw, reinterpret_cast<__GlTextureObject *>(object));
    return 0;
}

// Looks at the storage's level count and format, not at gpuValid, so a texture with uploads still
// pending counts as resident. Storage with more levels than are in use also qualifies.
uintptr_t HwIsTextureResident(__GlContext *, uintptr_t object, uintptr_t, uintptr_t)
{
    const auto *t = reinterpret_cast<const __GlTextureObject *>(object);
    const __GlHwTexture *h = RecordOf(t);
    const int32_t b = t ? BaseLevelOf(t) : -1;
    if (!h || !h->resource || b < 0)
        return 0;
    return h->levelCount >= LevelsInUse(t) && h->formatId == StorageFormatOf(t->faces[0][b]) ? 1 : 0;
}

// The units that sample the texture forget its view before it goes.
uintptr_t HwUnbindTexture(__GlContext *gc, uintptr_t object, uintptr_t, uintptr_t)
{
    __GlHwContext *hw = HwOf(gc);
    const auto *t = reinterpret_cast<const __GlTextureObject *>(object);
    if (!hw || !t)
        return 0;
    // The same texture may be bound to several units, so the search goes on after a match. Each
    // matching unit sets its own bit in the changed masks; unit 3 sets 0x8.
    for (uint32_t u = 0; u < kGlHwTextureUnits; u++) {
        __GlHwTextureUnit &unit = hw->textureUnits.unit[u];
        if (unit.texture != t)
            continue;
        unit.texture = nullptr;
        unit.resource = nullptr;
        unit.view = nullptr;
        std::memset(unit.sampler.border, 0, sizeof unit.sampler.border);
        hw->state.groups.textureChanged |= 1ull << u;
        hw->state.groups.borderChanged |= 1ull << u;
    }
    return 0;
}

// A level of one face defined anew (the image slots: the level, then the
// face): its recorded shape changes, storage of another shape goes, and
// the upload waits for the next draw.
uintptr_t HwTexImage(__GlContext *gc, uintptr_t object, uintptr_t level, uintptr_t face)
{
    __GlHwContext *hw = HwOf(gc);
    auto *t = reinterpret_cast<__GlTextureObject *>(object);
    __GlHwTexture *h = hw ? __glHwTextureRecord(hw, t) : nullptr;
    // The record's slots and the texture's counts are tested separately: the slots were fixed when
    // the record was made and are capped at 32 levels, while the texture's counts are read as they
    // are now.
    if (!h || level >= h->levelSlots || int32_t(level) >= t->levelCount || face >= h->faceSlots ||
        int32_t(face) >= t->faceCount)
        return 0;
    const __GlTexLevel &l = t->faces[face][level];
    __GlHwTexLevel &e = h->levels[face][level];
    // The new image is the level's: what the resource held of it is gone.
    h->cpuStale &= ~(1u << (level & 31));
    h->gpuValid &= ~(1u << (level & 31));
    // A cube map's faces defined since the level's last upload, on the
    // entry of face 0.
    const uint32_t faceBit = t->targetKind == kGlTexCubeMap ? 1u << face : 0u;
    // With nothing changed in shape, format or sharing, the storage can be kept: clearing the
    // gpuValid bit above is enough to have the level copied again.
    const bool same = e.width == uint32_t(l.width) && e.height == uint32_t(l.height) &&
                      e.depth == uint32_t(l.depth) && e.formatId == uint32_t(l.formatId) &&
                      e.shareCount == uint32_t(l.sharedAllocations) && e.levelFlags == l.levelFlag;
    if (same) {
        h->levels[0][level].dirtyFaces |= faceBit;
        return 1;
    }
    // Without storage levelCount is 0, so this branch is skipped. It is also skipped for a level
    // beyond the storage, which cannot conflict with what the storage holds.
    if (level < h->levelCount) {
        // The storage holding the other levels goes; they are defined again
        // from their system images at the next upload.
        __glHwReleaseTexStorage(hw, t);
        // Resets the entry 'e' refers to as well, so the new shape has to be written after this
        // loop. The levels of other faces then no longer match their old shape when they are
        // defined again.
        for (uint32_t f = 0; f < h->faceSlots; f++)
            for (uint32_t n = 0; n < h->levelSlots; n++)
                h->levels[f][n] = {0, 0, 0, 0, 0, kGlHwTexNoFormat, 0};
    }
    e.width = uint32_t(l.width);
    e.height = uint32_t(l.height);
    e.depth = uint32_t(l.depth);
    e.shareCount = uint32_t(l.sharedAllocations);
    e.levelFlags = l.levelFlag;
    e.formatId = uint32_t(l.formatId);
    h->levels[0][level].dirtyFaces |= faceBit;
    return 1;
}

uintptr_t HwTexSubImage(__GlContext *gc, uintptr_t object, uintptr_t level, uintptr_t)
{
    __GlHwTexture *h = RecordOf(reinterpret_cast<__GlTextureObject *>(object));
    // The storage stays, as a sub-image cannot change a level's shape. Only the valid bit is
    // dropped, for all faces of the level at once, and __glHwTextureNeedsUpload then reports the
    // level if it is in use.
    if (h && HwOf(gc))
        h->gpuValid &= ~(1u << (level & 31)); // whichever context uploads next copies it
    return 1;
}

// The compressed internal formats, four for each compression extension
// offered: written into 'formats' (when given, at most 'room'), counted.
uintptr_t HwQueryTextureState(__GlContext *, uintptr_t formats, uintptr_t room, uintptr_t)
{
    struct Family {
        uint32_t row;
        uint32_t first[4];
    };
    static constexpr Family kFamilies[] = {
        {__glExtensionRowOf("GL_EXT_texture_compression_s3tc"), {0x83F0, 0x83F1, 0x83F2, 0x83F3}},
        {__glExtensionRowOf("GL_EXT_texture_compression_latc"), {0x8C70, 0x8C71, 0x8C72, 0x8C73}},
        {__glExtensionRowOf("GL_EXT_texture_compression_rgtc"), {0x8DBB, 0x8DBC, 0x8DBD, 0x8DBE}},
    };
    auto *out = reinterpret_cast<int32_t *>(formats);
    uint32_t count = 0;
    for (const Family &f : kFamilies) {
        if (!__glExtensionOffered(f.row))
            continue;
        for (uint32_t format : f.first) {
            if (out && count < room)
                out[count] = int32_t(format);
            count++;
        }
    }
    return count;
}

// Before CPU access to a level: its system images made current.
uintptr_t HwSyncTextureLevel(__GlContext *gc, uintptr_t object, uintptr_t level, uintptr_t)
{
    __GlHwContext *hw = HwOf(gc);
    auto *t = reinterpret_cast<__GlTextureObject *>(object);
    // With no context or no record there is nothing to bring back, so this reports success. A
    // record of another context is left alone in the same way.
    if (!hw || !t || !RecordOf(t) || RecordOf(t)->owner != hw)
        return 1;
    return __glHwSyncTexLevel(hw, t, uint32_t(level)) ? 1 : 0;
}

// Copies one face's level from its sub-resource into the system image.
bool ReadBackLevel(__GlHwContext *hw, CilResource *r, uint32_t subresource, __GlTexLevel &l)
{
    const uint32_t texelBytes = l.format ? uint32_t(l.format->bitsPerTexel) / 8 : 0;
    if (!l.data || texelBytes == 0 || (l.format && l.format->compressed) || l.width <= 0 || l.height <= 0)
        return false;
    // Every slice of a volume's level, one after the other.
    const int32_t depth = r->kind == kResKindVolume ? std::max(l.depth, 1) : 1;
    const int32_t region[6] = {0, 0, l.width, l.height, 0, depth};
    void *address = nullptr;
    uint32_t pitch = 0, slicePitch = 0;
    if (!LockBox(hw, r, subresource, kResLockReadOnly, region, &address, &pitch, &slicePitch))
        return false;
    const uint64_t rowBytes = uint64_t(uint32_t(l.width)) * texelBytes;
    const uint64_t rows = uint64_t(uint32_t(l.height));
    // The last test protects the system image from being overrun. A 64 by 64 level with 4 bytes
    // per texel needs 64 * 4 * 64 = 16384 bytes in dataSize for each slice.
    const bool fits = pitch >= rowBytes && (depth == 1 || slicePitch >= rows * pitch) &&
                      rowBytes * rows * uint64_t(depth) <= uint64_t(uint32_t(l.dataSize));
    for (int32_t z = 0; fits && z < depth; z++)
        for (int32_t y = 0; y < l.height; y++)
            std::memcpy(static_cast<uint8_t *>(l.data) + (uint64_t(z) * rows + uint64_t(y)) * rowBytes,
                        static_cast<const uint8_t *>(address) + uint64_t(z) * slicePitch + uint64_t(y) * pitch,
                        size_t(rowBytes));
    CilUnlockRequest unlock = {r, subresource, 0};
    resUnlockSubresource(&hw->device.cil, &unlock);
    hw->textureUnits.engineCopies++;
    return fits;
}

} // namespace gl_hw_texture_storage

using namespace gl_hw_texture_storage;

// The 1D, 2D, 3D and compressed entries can share one handler because it takes the size and format
// from the texture's level object, not from arguments.
void __glHwInstallTextureProcs(__GlContext *gc)
{
    __GlHwProc *s = gc->hwProcs.slot;
    s[kSlotBind] = HwBindTexture;
    s[kSlotFree] = HwFreeTexture;
    s[kSlotResident] = HwIsTextureResident;
    s[kSlotUnbind] = HwUnbindTexture;
    s[kSlotQueryState] = HwQueryTextureState;
    s[kSlotTexImage1D] = s[kSlotTexImage2D] = s[kSlotTexImage3D] = s[kSlotCompressedTexImage] = HwTexImage;
    s[kSlotTexSubImage1D] = s[kSlotTexSubImage2D] = s[kSlotTexSubImage3D] = s[kSlotCompressedTexSubImage] =
        HwTexSubImage;
    s[kSlotSyncLevel] = HwSyncTextureLevel;
    __glHwInstallTextureCopyProcs(gc);
}

// True means that the system image needs nothing from the resource, either because it was not
// stale or because it has just been read back. False leaves the stale bit set, and the caller
// decides what to do with the level.
bool __glHwSyncTexLevel(__GlHwContext *hw, __GlTextureObject *t, uint32_t level)
{
    __GlHwTexture *h = RecordOf(t);
    // The masks have 32 bits, so a level of 32 or more can have no stale bit; testing it first
    // also avoids an undefined shift.
    if (!h || level >= 32 || !(h->cpuStale >> level & 1))
        return true;
    if (!h->resource || !(h->gpuValid >> level & 1) || level >= h->levelCount || int32_t(level) >= t->levelCount)
        return false;
    const uint32_t faces = std::min(FacesOf(t), h->faceCount);
    // Sub-resources are ordered face by face, each with all its mip levels. With 5 levels, face 2
    // level 3 is index 2 * 5 + 3 = 13.
    for (uint32_t f = 0; f < faces; f++)
        if (!ReadBackLevel(hw, h->resource, f * h->levelCount + level, t->faces[f][level]))
            return false;
    // Cleared only after every face was read, because one bit stands for the level in all faces.
    h->cpuStale &= ~(1u << level);
    return true;
}

// Returns the existing record or makes one, with no resource attached. Null means a missing
// argument, a texture without faces or levels, a record owned by another context, or a failed
// allocation.
__GlHwTexture *__glHwTextureRecord(__GlHwContext *hw, __GlTextureObject *t)
{
    if (!hw || !t)
        return nullptr;
    if (t->hwTexture) {
        __GlHwTexture *h = RecordOf(t);
        if (h->owner == hw)
            return h;
        WGL_NOT_BUILT("__glHwShareTextureAllocations");
        return nullptr;
    }
    if (t->faceCount <= 0 || t->levelCount <= 0 || !t->faces)
        return nullptr;
    auto *h = static_cast<__GlHwTexture *>(hw->os.allocate(nullptr, sizeof(__GlHwTexture)));
    if (!h)
        return nullptr;
    *h = {};
    h->flags = 1;
    h->owner = hw;
    h->formatId = kGlHwTexNoFormat;
    h->faceSlots = uint32_t(t->faceCount);
    // Capped at 32 because gpuValid and cpuStale have one bit per level.
    h->levelSlots = std::min<uint32_t>(uint32_t(t->levelCount), 32);
    h->levels = static_cast<__GlHwTexLevel **>(hw->os.allocate(nullptr, h->faceSlots * sizeof(void *)));
    bool ok = h->levels != nullptr;
    // Lets FreeLevels tell allocated faces from those not reached if a later allocation fails.
    if (ok)
        std::memset(static_cast<void *>(h->levels), 0, h->faceSlots * sizeof(void *));
    for (uint32_t f = 0; ok && f < h->faceSlots; f++) {
        h->levels[f] = static_cast<__GlHwTexLevel *>(hw->os.allocate(nullptr, h->levelSlots * sizeof(__GlHwTexLevel)));
        ok = h->levels[f] != nullptr;
        for (uint32_t n = 0; ok && n < h->levelSlots; n++)
            h->levels[f][n] = {0, 0, 0, 0, 0, kGlHwTexNoFormat, 0};
    }
    if (!ok) {
        FreeLevels(hw, h);
        hw->os.free(nullptr, h);
        return nullptr;
    }
    // Attached only when complete, so a failure leaves the texture without a record and a later
    // call can try again.
    t->hwTexture = h;
    return h;
}

void __glHwCreateDefaultTextureRecords(__GlContext *gc, __GlHwContext *hw)
{
    for (const int32_t kind : {kGlTex1D, kGlTex2D, kGlTex3D, kGlTexCubeMap, kGlTexRectangle})
        __glHwTextureRecord(hw, &gc->texture.defaultTextures[kind]);
}

void __glHwFreeTextureRecord(__GlHwContext *hw, __GlTextureObject *t)
{
    __GlHwTexture *h = RecordOf(t);
    if (!h)
        return;
    // Storage another context's device holds stays with that device.
    if (h->owner != hw) {
        WGL_NOT_BUILT("__glHwShareTextureAllocations");
        return;
    }
    // Clears whole units, including their texture pointer. __glHwReleaseTexStorage drops only the
    // resource and the view, which would leave the units naming a texture whose record is gone.
    for (__GlHwTextureUnit &unit : hw->textureUnits.unit)
        if (unit.texture == t)
            unit = {};
    // Must precede the release, which would otherwise lock the resource and copy each stale level
    // into a system image.
    h->cpuStale = 0; // the texture goes: nothing to read back
    __glHwReleaseTexStorage(hw, t);
    FreeLevels(hw, h);
    hw->os.free(nullptr, h);
    t->hwTexture = nullptr;
}

// Leaves the record in place but empty, ready for new storage, and does nothing when there is no
// resource. The order matters: units let go first, stale levels are read back while the resource
// still exists, then the views, the resource and its block go.
void __glHwReleaseTexStorage(__GlHwContext *hw, __GlTextureObject *t)
{
    __GlHwTexture *h = RecordOf(t);
    if (!h || !h->resource)
        return;
    for (uint32_t u = 0; u < kGlHwTextureUnits; u++) {
        __GlHwTextureUnit &unit = hw->textureUnits.unit[u];
        // Matches by resource, not by texture, and keeps unit.texture: the texture stays bound and
        // only its storage goes.
        if (unit.resource != h->resource)
            continue;
        unit.resource = nullptr;
        unit.view = nullptr;
        hw->state.groups.textureChanged |= 1ull << u;
    }
    // Levels the resource holds newer than their images come back first.
    for (uint32_t n = 0; h->cpuStale && n < 32; n++)
        if (h->cpuStale >> n & 1 && !__glHwSyncTexLevel(hw, t, n))
            h->cpuStale &= ~(1u << n); // what could not be read is lost with the storage
    MarkWholeLevels(t);
    FreeDepthViews(hw, h);
    if (h->sampleView)
        hw->os.free(nullptr, h->sampleView);
    resDestroy(&hw->device.cil, h->resource);
    // The resource record lies inside this block, so the block can be freed only after resDestroy
    // has used the record.
    hw->os.free(nullptr, h->resourceBlock);
    h->sampleView = nullptr;
    h->resource = nullptr;
    h->resourceBlock = nullptr;
    h->levelCount = h->faceCount = 0;
    h->formatId = kGlHwTexNoFormat;
    h->gpuValid = 0;
}

namespace
{

// A texture resource of the shape, size, levels and surface format made in
// the common layer, its record in a block that begins with the storage
// head; null (nothing left allocated) when it cannot be made.
CilResource *NewTextureResource(__GlHwContext *hw, const StorageShape &shape, uint32_t width, uint32_t height,
                                uint32_t depth, uint32_t mipLevels, uint32_t format, void **blockOut)
{
    CilResourceDesc desc = {};
    desc.usage = kResUsageTexture;
    desc.kind = shape.resourceKind;
    // One sub-resource per level and face: a cube map with 9 levels has 54.
    desc.subresourceCount = mipLevels * shape.faces;
    desc.depth = depth;
    uint32_t recordBytes = 0;
    // The limit of 0x1000000 bytes (16 MiB) also keeps the addition of kHeadBytes below from
    // wrapping in 32 bits.
    if (FAILED(resGetRecordSize(&hw->device.cil, &desc, &recordBytes)) || recordBytes > 0x1000000u)
        return nullptr;
    void *block = hw->os.allocate(nullptr, recordBytes + kHeadBytes);
    if (!block)
        return nullptr;
    // The record is filled field by field afterwards, so any field not named below reaches
    // resCreate as zero.
    std::memset(block, 0, recordBytes + kHeadBytes);
    auto *head = static_cast<StorageHead *>(block);
    auto *r = reinterpret_cast<CilResource *>(static_cast<uint8_t *>(block) + kHeadBytes);
    head->next = head->prev = head;
    head->resource = r;
    r->kind = shape.resourceKind;
    r->width = width;
    r->height = height;
    r->depth = depth;
    r->mipCount = mipLevels;
    r->arraySize = shape.faces;
    r->subresourceCount = desc.subresourceCount;
    r->usage = desc.usage;
    r->format = format;
    r->sampleCount = 1;
    r->placement = kCilPlaceAny;
    CilCreateArgs args = {};
    args.record = r;
    args.recordBlockSize = recordBytes;
    if (FAILED(resCreate(&hw->device.cil, &args))) {
        resDestroy(&hw->device.cil, r);
        hw->os.free(nullptr, block);
        return nullptr;
    }
    *blockOut = block;
    return r;
}

} // namespace

// The tests before the release leave existing storage untouched when they fail. Any failure after
// it leaves the texture with no storage, though its system images remain for a later attempt.
bool __glHwAllocTextureStorage(__GlHwContext *hw, __GlTextureObject *t, uint32_t formatId, uint32_t mipLevels)
{
    __GlHwTexture *h = __glHwTextureRecord(hw, t);
    const int32_t b = t ? BaseLevelOf(t) : -1;
    if (!h || b < 0 || mipLevels == 0 || mipLevels > h->levelSlots)
        return false;
    __glHwReleaseTexStorage(hw, t);
    StorageShape shape;
    if (!ShapeOf(t->targetKind, &shape) || uint32_t(t->faceCount) < shape.faces)
        return false;
    const uint32_t *formats = __glHwSurfaceFormatsOf(glDriver.surfaceTable);
    if (!formats || formatId >= kGlHwSurfaceFormatCount || formats[formatId] == 0)
        return false;
    const __GlTexLevel &base = t->faces[0][b];
    // The resource's level 0 is level 0 of the GL texture: the base
    // level's size shifted up by its number (a row stays one high, and
    // only a volume's depth follows its levels).
    const uint64_t width = uint64_t(uint32_t(base.width)) << b;
    const uint64_t height = shape.resourceKind == kResKind1D ? 1 : uint64_t(uint32_t(base.height)) << b;
    const uint64_t depth = shape.resourceKind == kResKindVolume ? uint64_t(uint32_t(base.depth)) << b : 1;
    if (width == 0 || height == 0 || depth == 0 || width > 0x10000 || height > 0x10000 || depth > 0x10000)
        return false;
    void *block = nullptr;
    CilResource *r = NewTextureResource(hw, shape, uint32_t(width), uint32_t(height), uint32_t(depth), mipLevels,
                                        formats[formatId], &block);
    if (!r)
        return false;
    // The combined depth-stencil format samples as its depth.
    const uint32_t viewFormat = r->format == 0x95 ? 0x2D : r->format;
    CilView *view = __glHwCreateShaderResourceView(hw, r, viewFormat, shape.viewTarget, shape.faces, mipLevels);
    if (!view || !CreateDepthViews(hw, h, r, shape.viewTarget, shape.faces, mipLevels)) {
        // CreateDepthViews stores its views in the record as it goes, so those made before the
        // failure are freed here, before the resource they view.
        FreeDepthViews(hw, h);
        if (view)
            hw->os.free(nullptr, view);
        resDestroy(&hw->device.cil, r);
        hw->os.free(nullptr, block);
        return false;
    }
    // The record takes the storage only once the resource and every view exist, so h->resource
    // being set implies that sampleView is set too.
    h->resource = r;
    h->resourceBlock = block;
    h->sampleView = view;
    h->formatId = formatId;
    h->surfaceFormat = r->format;
    h->levelCount = mipLevels;
    h->faceCount = shape.faces;
    // New storage holds no texels yet, so each level in use is uploaded before its bit is set.
    h->gpuValid = 0;
    return true;
}

namespace
{

// Target classes other than 3D and cube map share the 2D black texture.
uint32_t BlackShapeOf(uint32_t targetClass)
{
    return targetClass == kGlTarget3D ? kGlHwBlackVolume : targetClass == kGlTargetCubeMap ? kGlHwBlackCube : kGlHwBlack2D;
}

} // namespace

// A plain lookup that creates nothing: null until __glHwBlackTextureView has made this shape's
// texture.
CilView *__glHwBlackTextureOf(const __GlHwContext *hw, uint32_t targetClass)
{
    return hw->textureUnits.black[BlackShapeOf(targetClass)].view;
}

// Made on first use and kept in the context. A failure stores nothing, so the next call tries
// again.
CilView *__glHwBlackTextureView(__GlHwContext *hw, uint32_t targetClass)
{
    const uint32_t shapeIndex = BlackShapeOf(targetClass);
    __GlHwBlackTexture &black = hw->textureUnits.black[shapeIndex];
    if (black.view)
        return black.view;
    StorageShape shape;
    // The result is not tested because ShapeOf knows each of the three kinds passed here.
    ShapeOf(shapeIndex == kGlHwBlackVolume ? kGlTex3D : shapeIndex == kGlHwBlackCube ? kGlTexCubeMap : kGlTex2D,
            &shape);
    const uint32_t *formats = __glHwSurfaceFormatsOf(glDriver.surfaceTable);
    if (!formats || formats[kRgba8Storage] == 0)
        return nullptr;
    void *block = nullptr;
    CilResource *r = NewTextureResource(hw, shape, 1, 1, 1, 1, formats[kRgba8Storage], &block);
    if (!r)
        return nullptr;
    // Each face's texel: red, green and blue 0, alpha 255.
    bool written = true;
    for (uint32_t f = 0; written && f < shape.faces; f++) {
        const int32_t region[6] = {0, 0, 1, 1, 0, 1};
        void *address = nullptr;
        uint32_t pitch = 0, slicePitch = 0;
        // With a single mip level the sub-resource index is simply the face number, so a cube map
        // writes indices 0 to 5.
        written = LockBox(hw, r, f, kResLockWriteOnly, region, &address, &pitch, &slicePitch);
        if (written) {
            const uint8_t texel[4] = {0, 0, 0, 255};
            std::memcpy(address, texel, sizeof texel);
            CilUnlockRequest unlock = {r, f, 0};
            resUnlockSubresource(&hw->device.cil, &unlock);
            hw->textureUnits.engineCopies++;
        }
    }
    CilView *view = written ? __glHwCreateShaderResourceView(hw, r, r->format, shape.viewTarget, shape.faces, 1)
                            : nullptr;
    if (!view) {
        resDestroy(&hw->device.cil, r);
        hw->os.free(nullptr, block);
        return nullptr;
    }
    black = {r, view, block};
    return view;
}

void __glHwReleaseBlackTextures(__GlHwContext *hw)
{
    for (__GlHwBlackTexture &black : hw->textureUnits.black) {
        if (!black.resource)
            continue;
        // The view goes before the resource it was made for, and the block last since it contains
        // the resource's record. Emptying the entry lets __glHwBlackTextureView make it anew.
        hw->os.free(nullptr, black.view);
        resDestroy(&hw->device.cil, black.resource);
        hw->os.free(nullptr, black.block);
        black = {};
    }
}

// False also covers a texture with no record or no usable base level, so it does not by itself
// mean that the resource is current.
bool __glHwTextureNeedsUpload(const __GlTextureObject *t)
{
    const __GlHwTexture *h = RecordOf(t);
    const int32_t b = t ? BaseLevelOf(t) : -1;
    if (!h || b < 0)
        return false;
    // Levels below the base are not sampled and so are not asked for. Base 1 with levels up to 3
    // gives 0xF & ~0x1 = 0xE.
    const uint32_t want = ValidMask(LevelsInUse(t)) & ~ValidMask(uint32_t(b));
    return (h->gpuValid & want) != want;
}

// Copies the levels in use whose gpuValid bit is clear; storage must already exist. It carries on
// past a level that fails, so the others still become valid, and returns false if any level stayed
// out.
bool __glHwUploadTexture(__GlHwContext *hw, __GlTextureObject *t)
{
    __GlHwTexture *h = RecordOf(t);
    const int32_t b = t ? BaseLevelOf(t) : -1;
    if (!h || !h->resource || b < 0)
        return false;
    const bool partial = glDriverOptions.partialUpdateTexture != 0;
    bool ok = true;
    const uint32_t levels = std::min(LevelsInUse(t), h->levelCount);
    const uint32_t faces = std::min(FacesOf(t), h->faceCount);
    const CilResource *r = h->resource;
    for (uint32_t n = uint32_t(b); n < levels; n++) {
        if (h->gpuValid >> n & 1)
            continue;
        // The level is valid once every face of it is copied.
        bool levelOk = true;
        for (uint32_t f = 0; f < faces; f++) {
            __GlTexLevel &l = t->faces[f][n];
            // The same face-major order as in the read-back. The stride is the storage's level
            // count, which may be larger than the number of levels in use.
            const uint32_t index = f * h->levelCount + n;
            const CilSubresource *sub = r->subresources && index < r->subresourceCount ? &r->subresources[index]
                                                                                         : nullptr;
            const uint32_t subDepth = r->kind == kResKindVolume ? (sub ? sub->depth : 0) : 1;
            // A level whose image does not match the storage's level stays
            // out (the texture is not complete in that shape).
            if (!l.data || !sub || sub->width != uint32_t(l.width) || sub->height != uint32_t(l.height) ||
                subDepth != uint32_t(l.depth) || StorageFormatOf(l) != h->formatId || (l.format->compressed && !l.fetch)) {
                // The remaining faces are still tried, but the level's bit stays clear, so the
                // level is looked at again at the next upload.
                levelOk = false;
                continue;
            }
            int32_t box[6] = {0, l.width, 0, l.height, 0, l.depth};
            if (partial) {
                // Keeps the copy inside both the image and the sub-resource. In a level 256 wide,
                // an updateBox running from 10 to 300 becomes 10 to 256.
                box[0] = std::clamp(l.updateBox[0], 0, l.width);
                box[1] = std::clamp(l.updateBox[1], 0, l.width);
                box[2] = std::clamp(l.updateBox[2], 0, l.height);
                box[3] = std::clamp(l.updateBox[3], 0, l.height);
                box[4] = std::clamp(l.updateBox[4], 0, l.depth);
                box[5] = std::clamp(l.updateBox[5], 0, l.depth);
            }
            if (!UploadBox(hw, h->resource, index, l, box)) {
                levelOk = false;
                continue;
            }
            // Emptied only after a successful copy, so a failed face keeps its box for the next
            // attempt.
            std::memset(l.updateBox, 0, sizeof l.updateBox);
        }
        if (levelOk) {
            h->gpuValid |= 1u << n;
            if (faces > 1)
                h->levels[0][n].dirtyFaces = 0;
        }
        ok = ok && levelOk;
    }
    return ok;
}

// The entry that puts the steps in order: record, then storage, then upload. False means there is
// no storage to sample.
bool __glHwPrepareTexture(__GlHwContext *hw, __GlTextureObject *t)
{
    __GlHwTexture *h = __glHwTextureRecord(hw, t);
    const int32_t b = t ? BaseLevelOf(t) : -1;
    if (!h || b < 0)
        return false;
    const uint32_t levels = LevelsInUse(t);
    const uint32_t formatId = StorageFormatOf(t->faces[0][b]);
    // Storage with more levels than needed is kept: changing from 9 mipmapped levels to GL_LINEAR
    // with base 0 needs 1 and reuses it, while going from 1 level to 9 replaces it.
    if (!h->resource || levels > h->levelCount || formatId != h->formatId) {
        // __glHwReleaseTexStorage marks the levels too, but returns early when there is no
        // resource. Marking here covers a texture getting its first storage.
        MarkWholeLevels(t);
        if (!__glHwAllocTextureStorage(hw, t, formatId, levels))
            return false;
    }
    // The upload's result does not change the return value: the storage exists even if a level
    // stayed out, and that level keeps its gpuValid bit clear.
    if (__glHwTextureNeedsUpload(t))
        __glHwUploadTexture(hw, t);
    return true;
}

void __glHwForgetEngineState(__GlHwContext *hw)
{
    __glHwResetStateTracking(hw);
    __glHwResendStages(hw);
    __glHwStreamsOnNewBuffer(hw);
    __GlHwStateGroups &g = hw->state.groups;
    // Sets the bit of every unit in all three groups, so none is skipped as unchanged after the
    // engine's state is forgotten. The textures' storage and their gpuValid masks are not touched
    // here.
    g.textureChanged = g.samplerChanged = g.borderChanged = ~0ull;
}
