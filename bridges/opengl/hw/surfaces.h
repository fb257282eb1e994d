#pragma once
// Hardware surfaces and the texture-format choice: the chooser that maps a
// GL internal format to an internal texture format id, in the two forms the
// chip families use.
#include <cstdint>

// The chooser forms: family 12, and families 13, 14 and 16.
enum : uint32_t { kGlTexChooserFirst = 1, kGlTexChooserSecond = 2 };
// No id: what the chooser never answers and a missing depth surface gives.
inline constexpr uint32_t kGlTexFormatNone = 112;

// The internal texture format id of a GL internal format. renderTarget
// picks the second id where a format has two; samples matters to the
// first form's 32-bit float formats; depthId is the current depth surface's
// id (kGlTexFormatNone without one), which GL_DEPTH_COMPONENT follows.
uint32_t __glHwChooseTexFormat(uint32_t form, uint32_t internalFormat, bool renderTarget, uint32_t samples,
                               uint32_t depthId);
// Driver operation 19 of each form: no render target, one sample, no
// depth surface.
uint32_t __glHwChooseTexFormatFirst(uint32_t internalFormat);
uint32_t __glHwChooseTexFormatSecond(uint32_t internalFormat);

struct __GlContext;
struct __GlHwContext;
struct __GlBufferDescriptor;
struct CilResource;
struct CilView;

// Surface kinds.
enum : uint32_t {
    kGlHwSurfacePrimary = 1, // colour on the shared primary, or the extra colour surface
    kGlHwSurfaceColour = 2,
    kGlHwSurfaceDepth = 3,
    kGlHwSurfaceStencil = 8,
    kGlHwSurfaceRenderTexture = 9,
    kGlHwSurfaceAccum = 10,
};

// Hardware format codes by internal texture format id: the first table
// (family 12) and the second (families 13, 14 and 16).
inline constexpr uint32_t kGlHwSurfaceFormatCount = 114;
extern const uint32_t __glHwSurfaceFormatsFirst[kGlHwSurfaceFormatCount];
extern const uint32_t __glHwSurfaceFormatsSecond[kGlHwSurfaceFormatCount];
// The table of a chooser form (kGlTexChooserFirst or Second), or null.
const uint32_t *__glHwSurfaceFormatsOf(uint32_t form);

struct __GlHwSurfaceShared {
    uint32_t handlePresent, handle, size;
    const void *privateData;
};

struct __GlHwSurfaceRequest {
    __GlBufferDescriptor *slot; // its words[0] is the internal texture format id
    uint32_t kind;
    uint32_t eye;
    uint32_t multisample, samples; // asked for; the option may change them
    uint8_t primary;
    __GlHwSurfaceShared *shared;
    // Kind 9: the texture's levels (at least 1) and faces (1, or 6 for a
    // cube map).
    uint32_t levels = 1, faces = 1;
};

// The set hung in a descriptor's surface slot.
struct __GlHwSurfaceSet {
    CilResource *resource;
    CilView *target; // render-target or depth/stencil view
    CilView *sampled;
    // Kind 9: a target view of each sub-resource (level + face x levels).
    CilView **levelTargets;
    uint32_t levelTargetCount;
};

// The multisampling of a new surface under the option
// "QxGDW_D3D_MultiSampleCount": flags bit 1 set when multisampled, and the
// sample count (1 when not).
struct __GlHwSurfaceSamples {
    uint32_t flags, samples;
};
__GlHwSurfaceSamples __glHwSurfaceSampling(uint32_t option, uint32_t family, uint32_t multisample,
                                           uint32_t samples);

// Makes the surface set in the slot; false with nothing left made. The
// hardware context is the GL context's, or the driver-wide device's
// without one.
bool __glHwCreateTextureResource(__GlContext *gc, __GlHwSurfaceRequest *request, uint32_t owner);
void __glHwReleaseTextureResource(__GlHwSurfaceRequest *request, __GlContext *gc);
// Opens a surface another process shares (by its global handle; 0: the
// display source's shared primary) as a colour surface in the slot: its
// size and format are the kernel's description of it, checked first; the
// release gives the open back. False with nothing left open.
bool __glHwOpenSharedSurface(__GlContext *gc, __GlBufferDescriptor *slot, uint32_t globalHandle);
// Test hook: the creation step that fails next (1 the set, 2 the record,
// 3 the resource, 4 the first view, 5 the second view), 0 for none.
extern uint32_t __glHwSurfaceFailAt;
// Largest side of a surface.
inline constexpr uint32_t kGlHwSurfaceMaxSide = 16384;

// Procedure-table slots 187 and 188: the CPU lock of the current colour
// (GL_COLOR), depth (GL_DEPTH) or stencil (GL_STENCIL) render target's
// sub-resource. Lock: (buffer, lock flags, result); 1 with the address and
// pitch in the result, 0 (result untouched) for another enum, no target or
// a refused lock. Unlock: (buffer).
enum : uint32_t { kGlHwLockBuffer = 187, kGlHwUnlockBuffer = 188 };
struct __GlHwBufferLockResult {
    void *address;
    uint32_t pitch;
};
uintptr_t hwLockBuffer(__GlContext *gc, uintptr_t buffer, uintptr_t flags, uintptr_t result);
uintptr_t hwUnlockBuffer(__GlContext *gc, uintptr_t buffer, uintptr_t, uintptr_t);
void __glHwInstallSurfaceProcs(__GlContext *gc);

// The draw drawable's accumulation surface, made on first use with the
// chooser's id for the drawable's accumulation format, sized like the
// drawable when its descriptor has no size yet; true when it exists.
bool __glHwMakeAccumSurface(__GlContext *gc);
