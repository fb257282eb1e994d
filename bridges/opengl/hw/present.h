#pragma once
// The back end's present of a drawable.
#include <cstdint>

struct __GlContext;
struct __GlDrawable;
struct __GlHwDevice;
struct __GlHwSurfaceSet;
struct __GlStereoOutput;

// Exchanges the drawable's front and back surfaces (or rotates them with a
// second back buffer) when the drawable flips or the option
// "QxGDW_OGL_USENEWFRONTBUFFER" is on and the configuration is not
// swap-copy; re-binds the context's targets when it draws into it.
void __glHwExchangeBuffers(__GlContext *gc, __GlDrawable *drawable);
// The drawable's present operation: 'args' is the __GlPresentArgs record.
// 1 when the kernel accepted the present, 0 otherwise (no surfaces, a
// refused present or a path not built).
uintptr_t __glHwPresent(__GlDrawable *drawable, uintptr_t args, uintptr_t);

// Exclusive flip. Takes (1) or gives back (0) exclusive ownership of the
// display source; true on success.
uintptr_t hwSetExclusiveOwner(__GlDrawable *drawable, uintptr_t flag, uintptr_t);
// Sets the display mode with the drawable's front surface; true on success.
uintptr_t hwEnterFlip(__GlDrawable *drawable, uintptr_t, uintptr_t);
// Enters exclusive flip (full-screen-pending byte 1) for a full-screen
// window that is to be repainted on a desktop that is not rotated; leaves it
// otherwise. True while flipping.
uintptr_t hwApplyFullScreenChange(__GlDrawable *drawable, uintptr_t, uintptr_t);
// While flipping: the front surface shown again, copied into the window on
// the desktop through the driver-wide device.
uintptr_t hwRestorePrimary(__GlDrawable *drawable, uintptr_t, uintptr_t);
// Leaving full screen: ownership given back, then the primary restored.
uintptr_t hwLeaveFullScreen(__GlDrawable *drawable, uintptr_t, uintptr_t);

// Copies a rectangle {left, top, right, bottom, front, back} of one surface
// into another of the same size through the common layer's copy, without
// filter or colour key; false for a rectangle outside its surface, sizes
// that differ or a refused copy.
bool __glHwBlitSurface(const int32_t dstRect[6], const int32_t srcRect[6], __GlHwDevice *device,
                       const __GlHwSurfaceSet *source, const __GlHwSurfaceSet *destination);

// The stereo conversion of a flipped frame: the right eye's surface copied
// into the target (the left eye's, presented) as the display's stereo
// output lays the eyes out. False when nothing or not all was copied.
bool __glHwStereoConvert(__GlHwDevice *device, const __GlStereoOutput &output, const __GlHwSurfaceSet *rightEye,
                         const __GlHwSurfaceSet *target);
