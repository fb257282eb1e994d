#pragma once
// Texture objects: the object record with its level records and parameter
// block, the per-unit texture state of a context, and the operations that
// create, bind, share, delete and judge texture objects. Named objects live
// in the context's shared texture name table and are reference counted over
// every unit binding of every sharing context; the default and proxy objects
// are embedded in the context.
//
// Locking: `refCount` and `deletePending` change only under the process-wide
// share lock (`__glShareLock`), which glBindTexture and glDeleteTextures hold
// around their changes and which the framebuffer code takes through
// __glTextureAddHolder and __glTextureDropHolder.
#include <cstdint>

#include "textures/formats.h"

struct __GlContext;
struct __GlNameTable;
struct __WglSharedLock;

// Target kinds, each with its binding target.
enum : int32_t {
    kGlTex1D = 0,
    kGlTex2D = 1,
    kGlTex3D = 2,
    kGlTexCubeMap = 3,
    kGlTexRectangle = 4,
    kGlTex1DArray = 5,
    kGlTex2DArray = 6,
    kGlTexBuffer = 7,
};
inline constexpr uint32_t kGlTexKinds = 8;
inline constexpr uint32_t kGlTexBindingSlots = kGlTexKinds + 1; // the ninth: what the unit samples
inline constexpr uint32_t kGlTexCoordUnits = 8;
inline constexpr uint32_t kGlTexUnits = 48;

// Object flags.
enum : uint32_t {
    kGlTexDeletePending = 1u << 0,
    kGlTexCompletenessKnown = 1u << 8,
    kGlTexComplete = 1u << 9,
};

// The sampling parameters, copied whole between an object and a unit (and
// by the attribute stack), so the order is fixed.
struct __GlTexParams {
    uint32_t wrapS, wrapT, wrapR;
    uint32_t minFilter, magFilter;
    float borderColor[4];
    float priority;
    float minLod, maxLod;
    int32_t baseLevel, maxLevel;
    float maxAnisotropy;
    uint8_t generateMipmap;
    uint32_t depthTextureMode, compareMode, compareFunc;
    float compareFailValue;
    float lodBias;
};

// One level of one face or layer.
struct __GlTexLevel {
    void *data;       // texel memory, null when the level has no image
    int32_t dataSize; // bytes of one face or layer
    uint8_t levelFlag;
    int32_t width, height, depth; // with the border
    int32_t imageTexels;          // width x height (width alone for 1D arrays)
    int32_t widthNoBorder, heightNoBorder, depthNoBorder;
    float widthF, heightF, depthF;
    int32_t widthLog2, heightLog2, depthLog2;
    int32_t updateBox[6]; // x from, x to, y from, y to, z from, z to
    int32_t border;
    int32_t layerCount;
    uint8_t compressed;
    int32_t compressedSize;
    uint32_t requestedFormat; // 1 until an image first defines the level
    uint32_t baseFormat;
    uint32_t unpackFormat, unpackType;
    const __GlTexFormat *format;
    __GlTexelFetchProc fetch;
    int32_t version;
    // The hardware back end's words.
    uint8_t keep;
    int32_t sharedAllocations;
    int32_t formatId;
    // Set on the record that allocated `data`: array layers point into the
    // block of one owner, and only the owner frees it.
    uint8_t ownsBlock;
};

// A node of an object's user lists: a framebuffer or a unit index.
struct __GlTexUserNode {
    uintptr_t key;
    void (*notify)(__GlContext *gc, uintptr_t key);
    __GlTexUserNode *next;
};

struct __GlTextureObject {
    int32_t refCount; // unit bindings over all sharing contexts, plus framebuffer attachments
    __GlTexUserNode *attachedFramebuffers;
    __GlTexUserNode *boundUnits; // every unit the object was ever bound at
    int32_t paramVersion;
    uint32_t flags;
    void *hwTexture;
    void *swTexture;
    uint32_t name; // 0 for the default and proxy objects
    int32_t targetKind;
    __GlTexParams params;
    __GlTexLevel **faces; // faceCount arrays of levelCount records
    uint32_t dirtyLevels;
    int32_t effectiveMaxLevel;
    uint8_t baseLevelOnly;
    int32_t pbufferLevelCount;
    int32_t pbufferBuffer; // -1 when none
    void *pbufferDrawable;
    uint32_t unpackBufferName;
    int32_t unpackBufferOffset;
    int32_t imageLayers;
    int32_t faceCount;
    int32_t levelCount;
    void *bufferObject; // kind 7
    // The hardware back end's byte.
    uint8_t renderTargetInUse;
};

struct __GlTexGen {
    uint32_t mode;
    float eyePlane[4];
    float objectPlane[4];
};

struct __GlTexEnv {
    uint32_t mode;
    float color[4];
    uint32_t combineRgb, combineAlpha;
    uint32_t source0Rgb, source0Alpha, source1Rgb, source1Alpha, source2Rgb, source2Alpha;
    uint32_t operand0Rgb, operand0Alpha, operand1Rgb, operand1Alpha, operand2Rgb, operand2Alpha;
    float rgbScale, alphaScale;
};

struct __GlTexBinding {
    uint32_t boundName;
    __GlTexParams params;
    int32_t paramVersion; // the object's paramVersion when params was copied
};

struct __GlTexUnit {
    __GlTexGen texGen[4];
    __GlTexBinding bindings[kGlTexKinds];
    __GlTexEnv env;
    uint8_t coordReplace;
    float lodBias;
};

// The template of a new buffer object (the buffer area's record takes it
// over when it is built).
struct __GlBufferTemplate {
    uint32_t name;
    uint32_t size;
    uint32_t usage;
    uint32_t access;
    uint8_t mapped;
    void *mapPointer;
    uint32_t mapOffset, mapLength;
    void *hwAllocation;
    void *objectLists[2];
};

// The texture area of a context. The active units, the unit dirty words and
// the unit mask are the context's own words (activeTexture,
// clientActiveTexture, the dirty block's unit pairs and mask).
struct __GlTextureState {
    float currentTexCoords[kGlTexCoordUnits][4];
    __GlTexUnit units[kGlTexUnits];
    __GlTextureObject *boundTextures[kGlTexUnits][kGlTexBindingSlots];
    __GlTextureObject defaultTextures[kGlTexKinds];
    __GlTextureObject proxyTextures[kGlTexKinds];
    __GlTextureObject texDefaults;
    int32_t texGenArraysInstalled;
    __GlBufferTemplate bufferDefaults;
};

// The process-wide lock around shared texture objects.
extern __WglSharedLock __glShareLock;
void __glEnterShareLock(__GlContext *gc);
void __glLeaveShareLock(__GlContext *gc);

// Context creation and destruction.
void __glInitTextureDefaults(__GlContext *gc);
// False (GL_OUT_OF_MEMORY recorded) when the name table or an object's
// level records could not be made; what was made stays for the release.
bool __glInitTextureState(__GlContext *gc);
void __glFreeTextureState(__GlContext *gc);

// Fills an object from the template for a kind and name and makes its level
// records; false, with nothing left allocated, when an allocation fails.
bool __glInitTextureObject(__GlContext *gc, __GlTextureObject *object, int32_t kind, uint32_t name);
// Frees what an embedded (default or proxy) object owns.
void __glFreeTextureObjectData(__GlContext *gc, __GlTextureObject *object);

// Binds a name to a kind at a unit, making the object on its first bind;
// errors are recorded (kind mismatch, no memory) and leave the binding.
void __glBindTextureObject(__GlContext *gc, uint32_t unit, int32_t kind, uint32_t name);
// The name table's delete callback: true when the object was destroyed.
bool __glDeleteTextureObject(__GlContext *gc, void *object);

bool __glCheckTextureComplete(__GlTextureObject *object);
// The mipmap levels below the base level of one face, each from the one above.
void __glGenerateMipmapLevels(__GlContext *gc, __GlTextureObject *object, int32_t face);
// Draw time: unit copies older than their objects (changed by a sharing
// context) are taken again and their units marked.
void __glRefreshStaleTextureCopies(__GlContext *gc);
void __glUpdateEffectiveMaxLevel(__GlTextureObject *object);
bool __glIsIntegerInternalFormat(uint32_t internalFormat);

// A framebuffer's hold on an attached texture: the count and the pending
// delete change under the share lock; dropping the last hold of a deleted
// texture destroys it (answered true).
void __glTextureAddHolder(__GlContext *gc, __GlTextureObject *object);
bool __glTextureDropHolder(__GlContext *gc, __GlTextureObject *object);

// The kind of a binding target, -1 for any other.
int32_t __glTextureKindOfTarget(uint32_t target);

struct __GlEntryTable;
const __GlEntryTable &__glTextureEntries();
