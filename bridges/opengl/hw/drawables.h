#pragma once
// The back end's record of a drawable and the procedure-table slots that
// make, bind and idle its surfaces.
#include <cstdint>

#include "context/context.h"
#include "context/fragment.h"

struct __GlContext;
struct __GlDrawable;
struct __GlHwContext;

struct __GlHwDrawable {
    uint32_t width, height; // of the surfaces now made
    uint32_t colourFormat;
    uint8_t made;
    void *setup[3]; // the surface words of descriptors 0, 9 and 10 at set-up
    void **front;   // the descriptor GL_FRONT_LEFT draws into
    void **colour[7]; // descriptors 1 to 7
    uint8_t hasDepth;
    void **depth;
    uint8_t hasStencil;
    void **stencil;
    uint8_t swapHint;
    const void *swapRect;
    uint8_t frontWritten;
    void *renderTexture; // kept across re-initialisation
    uint8_t formatClass;
    uint8_t redirectionOpened; // the redirection descriptor's opened mark
    // The redirection surface the runtime hands the redirected present, as
    // opened, with the handle it was opened by.
    __GlBufferDescriptor redirection;
    uint32_t redirectionHandle;
};
// Releases the redirection surface and clears its opened mark.
void __glHwReleaseRedirection(__GlDrawable *drawable, __GlContext *gc);

// Procedure-table slots.
enum : uint32_t {
    kGlHwUpdateDrawable = 12,
    kGlHwReattachDrawBuffers = 14,
    kGlHwMarkDrawableDirty = 15,
};

__GlHwDrawable *__glHwDrawableOf(__GlDrawable *drawable);

// Drawable operations.
inline constexpr uint32_t kGlHwMonitorLimit = 4;
// Records each monitor's coverage code (4 equal, 3 contained, 2 overlapping,
// 1 disjoint, plus 8 for a flagged monitor) in the drawable's coverage word
// and answers whether the window covers every monitor exactly; never with
// "QxGDW_OGL_FORCEBLT".
uintptr_t hwQueryFullScreen(__GlDrawable *drawable, uintptr_t, uintptr_t);
uintptr_t hwDestroyDrawable(__GlDrawable *drawable, uintptr_t, uintptr_t);
uintptr_t hwSetBufferSizes(__GlDrawable *drawable, uintptr_t, uintptr_t);
uintptr_t hwReleaseSurfaces(__GlDrawable *drawable, uintptr_t, uintptr_t);
uintptr_t hwSyncDrawable(__GlDrawable *drawable, uintptr_t, uintptr_t);
// Takes the drawable's surfaces out of the context's targets and flushes.
void __glHwSyncDrawableFor(__GlContext *gc, __GlDrawable *drawable);
uintptr_t hwClearRenderTextureLink(__GlDrawable *drawable, uintptr_t, uintptr_t);
uintptr_t hwSetSwapHint(__GlDrawable *drawable, uintptr_t rect, uintptr_t);
uintptr_t hwResetSwapHint(__GlDrawable *drawable, uintptr_t, uintptr_t);

// Makes the draw drawable's window surfaces when its size changed, binds
// the draw and read surfaces and marks the drawable unusable (status bit
// 17) while it has none.
void __glHwUpdateDrawableSurfaces(__GlContext *gc);
// Driver operation 18: makes a pbuffer's surfaces (front, stereo, back,
// auxiliary, depth, stencil, accumulation as its configuration has them)
// when it has none at its size; true when it has them.
uint32_t __glHwAttachDrawableSurfaces(void *drawable);
void __glHwAttachDrawSurfaces(__GlContext *gc);
// The draw target's row order: flipped for a window's rows, stored top
// down, under GL's window y that runs up; the viewport, scissor, front face
// and the target-size word follow a change.
void __glHwSetYFlip(__GlHwContext *hw, bool flip);
void __glHwAttachReadSurface(__GlContext *gc);
uintptr_t hwUpdateDrawable(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
uintptr_t hwReattachDrawBuffers(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
uintptr_t hwMarkDrawableDirty(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
uintptr_t hwDrawBuffers(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
uintptr_t hwReadBuffer(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
void __glHwInstallDrawableProcs(__GlContext *gc);
