#pragma once
// Hardware texture storage: the record each texture object gets on its
// first bind, the one common-layer resource that holds all of its levels
// (and faces: a row, an image, a volume or a cube map's six faces),
// the sampling view over it (and a depth format's luminance, intensity and
// alpha views), and the uploads that copy the GL level images
// (system memory) into it. Each level has a GPU-valid bit; a definition or
// update clears it, an upload sets it. The system images stay: read-back
// is never needed for them.
//
// And the texture units as the engine sees them: per unit the bound
// resource and view, the four sampler words and the border colour, the
// masks of units whose descriptor, sampler or border must be sent again.
#include <cstdint>

#include "hw/shaders/ffps.h"

struct __GlContext;
struct __GlHwContext;
struct __GlTextureObject;
struct CilResource;
struct CilView;

inline constexpr uint32_t kGlHwTexNoFormat = 112;
// The depth view a unit samples a depth texture through.
enum : uint32_t { kGlHwDepthViewLuminance = 0, kGlHwDepthViewIntensity = 1, kGlHwDepthViewAlpha = 2 };

// Unit counts, named once: the bookkeeping entries and the fragment
// stage's sampler registers.
inline constexpr uint32_t kGlHwTextureUnits = 64;
inline constexpr uint32_t kGlHwSamplerRegisters = 16;

struct __GlHwTexLevel {
    uint32_t width, height, depth;
    uint32_t shareCount;
    uint32_t levelFlags;
    uint32_t formatId; // kGlHwTexNoFormat: undefined
    uint32_t dirtyFaces;
};

struct __GlHwTexture {
    CilResource *resource; // null while no storage exists
    CilView *sampleView;
    // Sampling views of a depth format: luminance, intensity, alpha, and
    // the luminance view again (null for other formats).
    CilView *depthViews[4];
    uint32_t flags;      // bit 0 set at creation; bits 1-3 target roles
    uint32_t gpuValid;   // bit n: level n is current in the resource
    uint32_t cpuStale;   // bit n: the resource holds level n newer than its system images
    uint32_t levelCount; // mip levels of the resource
    uint32_t faceCount;
    uint32_t formatId; // what the resource was made for
    uint32_t surfaceFormat;
    uint32_t faceSlots, levelSlots;
    __GlHwTexLevel **levels; // faceSlots arrays of levelSlots entries
    void *resourceBlock;     // the block holding the resource record
    __GlHwContext *owner;    // the hardware context whose device holds the storage
};

struct __GlHwSamplerRecord {
    uint8_t borderNeeded;
    uint8_t shadow;
    float border[4];
    uint32_t word[4];
};

struct __GlHwTextureUnit {
    __GlTextureObject *texture; // what the unit samples, or null
    CilResource *resource;
    CilView *view;
    __GlHwSamplerRecord sampler;
};

// A one-texel texture of opaque black: what a program's sampler reads
// through when its unit has no complete texture (GL gives such a lookup
// (0, 0, 0, 1)). One per shape (2D, volume, cube map), each made on first
// need and kept with the context.
enum : uint32_t { kGlHwBlack2D = 0, kGlHwBlackVolume = 1, kGlHwBlackCube = 2, kGlHwBlackShapes = 3 };
struct __GlHwBlackTexture {
    CilResource *resource;
    CilView *view;
    void *block; // the block holding the resource record
};

struct __GlHwTextureUnits {
    __GlHwTextureUnit unit[kGlHwTextureUnits];
    __GlHwBlackTexture black[kGlHwBlackShapes];
    uint32_t borderCount; // the highest sampler with a border, plus 1
    uint32_t engineCopies; // uploads that went through the engine (its state is then someone else's)
    __GlHwTexEnvProc envProc[kGlFfPsUnits]; // each fixed-function unit's classic environment
};

// Sampler word fields.
enum : uint32_t {
    kGlHwSamplerMagShift = 4,
    kGlHwSamplerMinShift = 6,
    kGlHwSamplerMipShift = 9,
    kGlHwSamplerWrapShift = 11, // S, T, R three bits each
    kGlHwSamplerUnitShift = 20,
    kGlHwSamplerBorder = 1u << 24,
    kGlHwSamplerCompare = 1u << 25,
    kGlHwSamplerCompareShift = 29,
};

// Slots 66-69, 72, 74-76, 78, 82-84, 86 and 93 of the procedure table (the image and
// sub-image slots take the level, then the face).
void __glHwInstallTextureProcs(__GlContext *gc);

// The object's record, made when it has none; null when it cannot be made
// or belongs to another context's device (a texture of shared lists: its
// storage is not shared yet).
__GlHwTexture *__glHwTextureRecord(__GlHwContext *hw, __GlTextureObject *t);
// The records of the context's default texture objects of the targets the
// storage holds, made with the hardware context (one that cannot be made
// is made at the object's first use).
void __glHwCreateDefaultTextureRecords(__GlContext *gc, __GlHwContext *hw);
// Frees the record and everything it owns.
void __glHwFreeTextureRecord(__GlHwContext *hw, __GlTextureObject *t);
// Storage for 'mipLevels' levels of the base level's format; the old
// storage goes first. False (no storage) when it cannot be made.
bool __glHwAllocTextureStorage(__GlHwContext *hw, __GlTextureObject *t, uint32_t formatId, uint32_t mipLevels);
void __glHwReleaseTexStorage(__GlHwContext *hw, __GlTextureObject *t);
// Whether a level from the base to the effective maximum lacks its
// GPU-valid bit.
bool __glHwTextureNeedsUpload(const __GlTextureObject *t);
// Copies every level that is not GPU-valid from its system image (the
// changed box alone with partial updates) and marks it valid. False when a
// copy failed (the level stays not valid).
bool __glHwUploadTexture(__GlHwContext *hw, __GlTextureObject *t);
// Storage of the right size and format, made when needed, then uploaded:
// what a draw needs of a bound texture. False without storage.
bool __glHwPrepareTexture(__GlHwContext *hw, __GlTextureObject *t);

// The opaque black texture a sampler of the target class (1D, 2D, 3D,
// cube map, rectangle) reads through. __glHwBlackTextureView makes it (and
// writes its texels) when it does not exist yet, null when it cannot be
// made: called from the state translation, before any command of the draw
// is written. __glHwBlackTextureOf only looks.
CilView *__glHwBlackTextureView(__GlHwContext *hw, uint32_t targetClass);
CilView *__glHwBlackTextureOf(const __GlHwContext *hw, uint32_t targetClass);
void __glHwReleaseBlackTextures(__GlHwContext *hw);

// Makes level n's system images (every face) current from the resource
// when the resource holds newer contents; false when the read-back failed
// (the level stays stale).
bool __glHwSyncTexLevel(__GlHwContext *hw, __GlTextureObject *t, uint32_t level);
// Slots 73, 80, 81 and 88-90: the copies from the read framebuffer and
// mipmap generation on the engine (texture_copies.cpp).
void __glHwInstallTextureCopyProcs(__GlContext *gc);

// After a copy the common layer made through the 3D engine: every register
// group, stage, stream element and texture unit is sent again at the next
// draw, since the copy left its own state in the engine.
void __glHwForgetEngineState(__GlHwContext *hw);
// The unit translation of the state translation, for every unit with work.
void __glHwTranslateTextureUnits(__GlContext *gc, __GlHwContext *hw);
// The fixed-function stages' view of the units with work: the fragment
// key's target class and environment, the vertex key's coordinate outputs.
void __glHwValidateFixedFunctionUnits(__GlContext *gc, __GlHwContext *hw);
// The fragment stage's texture descriptors (17/(20 + 4u), kind-35
// references) and samplers (17/(84 + 4u), borders at 17/(148 + 4u)) for
// the units the shader samples: those whose marks are set, or all.
void __glHwEmitFragmentTextures(__GlHwContext *hw, uint32_t usedUnits, bool full);
void __glHwEmitFragmentSamplers(__GlHwContext *hw, uint32_t usedUnits, bool full);
// Dwords the two emitters write at most.
uint32_t __glHwTextureWordsAtMost();
// The sampler words of a texture's parameters on a unit (for the
// translation and its tests).
void __glHwSamplerWords(const __GlContext *gc, const __GlTextureObject *t, uint32_t unit, __GlHwSamplerRecord *out);
