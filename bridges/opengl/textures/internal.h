#pragma once
// What the texture files share among themselves.
#include <cstdint>

#include "textures/objects.h"
#include "wgl/wgl.h"

// The back end's texture procedures.
enum : uint32_t {
    kGlHwBindTexture = 66,
    kGlHwFreeTexture = 67,
    kGlHwTextureResident = 68,
    kGlHwDeleteTexture = 69,
    kGlHwTexImage1D = 74,
    kGlHwTexImage2D = 75,
    kGlHwTexImage3D = 76,
    kGlHwCompressedTexImage = 78,
    kGlHwTexSubImage1D = 82,
    kGlHwTexSubImage2D = 83,
    kGlHwTexSubImage3D = 84,
    kGlHwCompressedTexSubImage = 86,
    kGlHwSyncTextureLevel = 93,
    kGlHwActiveTexture = 91,
    kGlHwGenerateMipmaps = 73,
    kGlHwCopyTexImage1D = 80,
    kGlHwCopyTexImage2D = 81,
    kGlHwCopyTexSubImage1D = 88,
    kGlHwCopyTexSubImage2D = 89,
    kGlHwCopyTexSubImage3D = 90,
};

// What a copy from the read framebuffer asks of the back end's copy slots
// (their first argument after the object): the face and level, the window
// rectangle and the offsets into the level.
struct __GlTexCopyRequest {
    int32_t face, level;
    int32_t x, y, width, height;
    int32_t xOffset, yOffset, zOffset;
};
// glTexImage1D/2D/3D and glTexSubImage1D/2D/3D (teximage.cpp).
void WINAPI __glTexImage1D(uint32_t target, int32_t level, int32_t internalFormat, int32_t width, int32_t border,
                           uint32_t format, uint32_t type, const void *pixels);
void WINAPI __glTexImage2D(uint32_t target, int32_t level, int32_t internalFormat, int32_t width, int32_t height,
                           int32_t border, uint32_t format, uint32_t type, const void *pixels);
void WINAPI __glTexImage3D(uint32_t target, int32_t level, int32_t internalFormat, int32_t width, int32_t height,
                           int32_t depth, int32_t border, uint32_t format, uint32_t type, const void *pixels);
void WINAPI __glTexSubImage2D(uint32_t target, int32_t level, int32_t x, int32_t y, int32_t width, int32_t height,
                              uint32_t format, uint32_t type, const void *pixels);
void WINAPI __glTexSubImage1D(uint32_t target, int32_t level, int32_t x, int32_t width, uint32_t format,
                              uint32_t type, const void *pixels);
void WINAPI __glTexSubImage3D(uint32_t target, int32_t level, int32_t x, int32_t y, int32_t z, int32_t width,
                              int32_t height, int32_t depth, uint32_t format, uint32_t type, const void *pixels);
void WINAPI __glCopyTexImage2D(uint32_t target, int32_t level, uint32_t internalFormat, int32_t x, int32_t y,
                               int32_t width, int32_t height, int32_t border);
void WINAPI __glCopyTexSubImage2D(uint32_t target, int32_t level, int32_t xOffset, int32_t yOffset, int32_t x,
                                  int32_t y, int32_t width, int32_t height);
void WINAPI __glCompressedTexImage2D(uint32_t target, int32_t level, uint32_t internalFormat, int32_t width,
                                     int32_t height, int32_t border, int32_t imageSize, const void *data);
void WINAPI __glCompressedTexImage1D(uint32_t target, int32_t level, uint32_t internalFormat, int32_t width,
                                     int32_t border, int32_t imageSize, const void *data);
void WINAPI __glCompressedTexImage3D(uint32_t target, int32_t level, uint32_t internalFormat, int32_t width,
                                     int32_t height, int32_t depth, int32_t border, int32_t imageSize,
                                     const void *data);
void WINAPI __glCompressedTexSubImage2D(uint32_t target, int32_t level, int32_t x, int32_t y, int32_t width,
                                        int32_t height, uint32_t format, int32_t imageSize, const void *data);
void WINAPI __glCopyTexImage1D(uint32_t target, int32_t level, uint32_t internalFormat, int32_t x, int32_t y,
                               int32_t width, int32_t border);
void WINAPI __glCopyTexSubImage1D(uint32_t target, int32_t level, int32_t xOffset, int32_t x, int32_t y,
                                  int32_t width);
void WINAPI __glCopyTexSubImage3D(uint32_t target, int32_t level, int32_t xOffset, int32_t yOffset, int32_t zOffset,
                                  int32_t x, int32_t y, int32_t width, int32_t height);
// A texture image captured for a display list: the client image (or the
// bound pixel-unpack buffer's, the pointer then an offset) under the unpack
// state, tightly packed into 'destination' (__glPackedImageSize3D bytes); a
// compressed image's bytes as they are. False, with GL_INVALID_OPERATION or
// GL_OUT_OF_MEMORY recorded, when the buffer cannot give the image.
bool __glCaptureUnpackImage(__GlContext *gc, int32_t width, int32_t height, int32_t depth, uint32_t format,
                            uint32_t type, const void *pixels, void *destination);
bool __glCaptureCompressedImage(__GlContext *gc, const void *data, uint32_t bytes, void *destination);
// glGetTexImage (teximage.cpp).
void WINAPI __glGetTexImage(uint32_t target, int32_t level, uint32_t format, uint32_t type, void *pixels);
void WINAPI __glGetCompressedTexImage(uint32_t target, int32_t level, void *image);
// A texture procedure of the back end: the object, then (for the image
// slots) the level and the face.
uintptr_t __glTexHwCall(__GlContext *gc, uint32_t slot, const void *object, uintptr_t b = 0, uintptr_t c = 0);

// Holds the share lock for a scope (re-entered freely: a critical section);
// a context that failed before the lock was made holds nothing to guard.
class __GlShareLockScope
{
  public:
    explicit __GlShareLockScope(__GlContext *gc) : gc_(__glShareLock.uses > 0 ? gc : nullptr)
    {
        if (gc_)
            __glEnterShareLock(gc_);
    }
    ~__GlShareLockScope()
    {
        if (gc_)
            __glLeaveShareLock(gc_);
    }
    __GlShareLockScope(const __GlShareLockScope &) = delete;
    __GlShareLockScope &operator=(const __GlShareLockScope &) = delete;

  private:
    __GlContext *gc_;
};

// Adds a unit node at the head of an object's unit list when it has none for
// the unit; false when the node could not be made.
bool __glTexAddUnitNode(__GlContext *gc, __GlTextureObject *object, uint32_t unit);
// Drops one hold (under the share lock); the last hold of a deleted object
// destroys it and drops its table entry (answered true).
bool __glTexDropReference(__GlContext *gc, __GlTextureObject *object);
// Clears a destroyed object's table entry and frees its name.
void __glTexDropTableEntry(__GlContext *gc, uint32_t name);

void __glFreeTexelData(__GlContext *gc, __GlTextureObject *object);
// Frees the level records and the face array.
void __glFreeLevelRecords(__GlContext *gc, __GlTextureObject *object);
void __glReleaseTextureBackEnds(__GlContext *gc, __GlTextureObject *object);
