#pragma once
// The fixed-function transform constants: the vertex constant registers the
// generated vertex shaders read (matrices, fog, the constant vector) with
// their dirty bitmap, and the key words of the fixed-function vertex stage.
// The record holds the matrices, materials, light slots and their
// products, texture-generation planes, texture matrices, point, offset and
// fog constants, the light classification the key's light counts come
// from, and the cache of generated vertex shaders by key.
#include <cstdint>

struct __GlContext;

inline constexpr uint32_t kGlTclRegisters = 256;
inline constexpr uint32_t kGlTclKeyWords = 7;
// Register indices of the layout.
enum : uint32_t {
    kGlTclModelview = 4,
    kGlTclModelviewProjection = 8,
    kGlTclNormalMatrix = 12,
    kGlTclConstantVector = 18,
    kGlTclFrontMaterial = 19, // diffuse, specular, emission, ambient, shininess
    kGlTclFrontAmbientProduct = 24,
    kGlTclFrontSceneColour = 25,
    kGlTclBackMaterial = 26,
    kGlTclBackAmbientProduct = 31,
    kGlTclBackSceneColour = 32,
    kGlTclModelAmbient = 33,
    kGlTclPointSize = 16,
    kGlTclPointAttenuation = 17,
    kGlTclLightPosition = 34,     // + slot
    kGlTclLightAttenuation = 42,  // + slot: constant, linear, quadratic, spot exponent
    kGlTclLightSpot = 50,         // + slot: direction, cos(cutoff)
    kGlTclLightHalf = 58,         // + slot
    kGlTclFrontAmbientProducts = 66,
    kGlTclFrontDiffuseProducts = 74,
    kGlTclFrontSpecularProducts = 82,
    kGlTclBackAmbientProducts = 90,
    kGlTclBackDiffuseProducts = 98,
    kGlTclBackSpecularProducts = 106,
    kGlTclLightAmbient = 114,
    kGlTclLightDiffuse = 122,
    kGlTclLightSpecular = 130,
    kGlTclEyePlanes = 138,    // + 8 x coordinate + unit
    kGlTclObjectPlanes = 170, // + 8 x coordinate + unit
    kGlTclTextureMatrix = 204, // + 4 x unit
    kGlTclFog = 236,
    kGlTclOffset = 244,
};
inline constexpr uint32_t kGlTclLights = 8;
inline constexpr uint32_t kGlTclUnits = 8;
// Light kind bits.
enum : uint32_t { kGlTclLightPositional = 1, kGlTclLightSpotKind = 2, kGlTclLightSpecularKind = 4 };
// The six product masks: front ambient, diffuse, specular, then the back's.
inline constexpr uint32_t kGlTclProductMasks = 6;
// Derived-constant flags.
enum : uint32_t {
    kGlTclDeriveModelviewProjection = 1u << 0,
    kGlTclDeriveFrontAmbient = 1u << 1,
    kGlTclDeriveFrontScene = 1u << 2,
    kGlTclDeriveBackAmbient = 1u << 3,
    kGlTclDeriveBackScene = 1u << 4,
    kGlTclDeriveLightProducts = 1u << 5,
    kGlTclDeriveNormalMatrix = 1u << 6,
};

struct __GlHwVsCache;

// Start values: every register zero but c18 = (0, 0.5, 1, -1), all dirty;
// the shader cache's pool. False when the pool cannot be allocated.
struct __GlHwTclState;
bool __glHwInitTclState(__GlHwTclState *tcl);
// Frees the cached shaders and the pool (a cleared record is left alone).
void __glHwTermTclState(__GlHwTclState *tcl);
// Writes register c (marking it dirty) when c is inside the array.
void __glHwSetTclConstant(__GlHwTclState *tcl, uint32_t c, const float v[4]);
// c4-c7 the modelview rows, c8-c11 the rows of projection x modelview, from
// the modelview stack's top entry.
void __glHwSetModelviewConstants(__GlHwTclState *tcl, const __GlContext *gc);
// c19-c23 (front) or c26-c30 (back): diffuse, specular, emission, ambient
// and the shininess in x; the scene-colour and product flags follow.
void __glHwSetFrontMaterialConstants(__GlHwTclState *tcl, const __GlContext *gc);
void __glHwSetBackMaterialConstants(__GlHwTclState *tcl, const __GlContext *gc);
// c33: the light model's ambient colour.
void __glHwSetModelAmbientConstant(__GlHwTclState *tcl, const __GlContext *gc);
// The light classification: a light is active while it is enabled and one
// of its ambient, diffuse and specular colours has a non-zero red, green or
// blue; its kind is positional (w of the eye position not zero), spot (cutoff
// not 180) and specular (a non-zero specular colour). The slot of a light is
// the running count of active lights of the kinds before its own plus the
// active lights of its kind with a smaller number. Full, or only the lights
// the light dirty mask names; true when a kind count changed.
bool __glHwClassifyLights(__GlHwTclState *tcl, const __GlContext *gc);
bool __glHwUpdateLightKinds(__GlHwTclState *tcl, const __GlContext *gc);
// The kind counts as the key's two 16-bit fields: the low two bits of each
// kind's count (2 bits a kind) in 'low', the high two in 'high'.
void __glHwLightKindWords(const __GlHwTclState *tcl, uint32_t *low, uint32_t *high);
// Each active light's registers at its slot: all of them when the slot moved
// or 'all' is set, else those its light dirty word names; the product masks
// follow the colours written. A light that lost its slot keeps nothing.
void __glHwSetLightConstants(__GlHwTclState *tcl, const __GlContext *gc, bool all);
// c16.x the point size, c17.xyz its distance attenuation.
void __glHwSetPointConstants(__GlHwTclState *tcl, const __GlContext *gc, uint32_t targetClass);
// c244.z: the polygon offset units / 65535 (with a depth target bound).
void __glHwSetOffsetConstant(__GlHwTclState *tcl, const __GlContext *gc, bool depthTarget);
// A unit's object and eye planes of the coordinates 'coords' names (bit c).
void __glHwSetTexGenConstants(__GlHwTclState *tcl, const __GlContext *gc, uint32_t unit, uint32_t coords);
// A unit's texture matrix rows into c(204 + 4u)..c(207 + 4u), left alone
// while it is the identity (the shader then reads none of them).
void __glHwSetTextureMatrixConstants(__GlHwTclState *tcl, const __GlContext *gc, uint32_t unit);
// Every writer with every flag: what a vertex stage that was not fixed
// function left behind.
void __glHwResetTclConstants(__GlHwTclState *tcl, const __GlContext *gc);
// The derived registers the flags name: c8-c11, the ambient products c24
// and c31 (material ambient times model ambient, xyz) and the scene colours
// c25 and c32 (that plus the emission), the normal matrix c12-c14 (rows of
// the upper 3 x 3 of the inverse modelview, scaled under GL_RESCALE_NORMAL
// by 1 / |elements 8-10 of the inverse|); then the flags are cleared. The
// light products wait for the light slots.
void __glHwUpdateTclConstants(__GlHwTclState *tcl, const __GlContext *gc);
// Before a fixed-function draw: the fog, point and offset constants, the
// matrices, materials, lights, texture-generation planes and texture
// matrices their dirty words name, then the derived registers; everything
// when the vertex stage was not fixed function at the last draw.
void __glHwValidateTclState(__GlContext *gc);
// c236: (density x log2(e), end / (end - start), density, 1 / (end - start));
// with end equal to start, y = 1 and w = 0.
void __glHwSetFogConstants(__GlHwTclState *tcl, const __GlContext *gc);
// A unit's 11-bit texture-coordinate generation code of the key: S in bits
// 0-2, T 3-5, R 6-8, Q 9-10, each its coordinate's mode code while its
// generation is enabled (object linear 1, eye linear 2, sphere map 3,
// reflection map 4, normal map 5; Q only 1 or 2), else 0.
uint32_t __glHwTexGenCode(const uint32_t mode[4], const bool enabled[4]);
// Places a unit's code in the key words: unit 0 in word 2 bits 16-26, units
// 1 and 2 in word 4, 4 and 5 in word 5, unit 7 in word 6; units 3 and 6
// take ten bits in words 4 and 5 and their eleventh in word 6 bits 11 and 12.
void __glHwSetTexGenKeyCode(uint32_t key[kGlTclKeyWords], uint32_t unit, uint32_t code);

// A light's normalised direction and its half vector with the viewer at
// (0, 0, 1): a zero direction gives half (0, 0, 1), a direction opposite the
// viewer a zero half vector. The inverse square roots are the estimate with
// its two refinement steps folded into one expression.
void __glHwLightHalfVector(const float position[3], float direction[3], float half[3]);
float __glHwInverseSqrt(float x);
// Copies the 16 registers of group g (c = 16g .. 16g + 15) as 64
// little-endian floats, the layout of one constant page.
void __glHwCopyTclGroup(const __GlHwTclState *tcl, uint32_t group, float out[64]);

// The cache of generated vertex shaders: 212-byte entries carved from one
// pool (512 of them from 108,544 bytes), found by their 28-byte key in 256
// buckets (the XOR of the key's bytes), kept in a ring from the most to the
// least recently used; a full pool gives up its least recently used entry,
// whose shader code the free hook releases.
inline constexpr uint32_t kGlVsCacheEntryBytes = 212;
inline constexpr uint32_t kGlVsCachePoolBytes = 108544;
inline constexpr uint32_t kGlVsCacheEntries = kGlVsCachePoolBytes / kGlVsCacheEntryBytes;
inline constexpr uint32_t kGlVsCacheBuckets = 256;

struct __GlHwVsCacheEntry {
    uint32_t key[kGlTclKeyWords];
    __GlHwVsCacheEntry *bucketNext;
    __GlHwVsCacheEntry *newer, *older; // the ring; free entries use 'older' as their list
    void *shader;                      // the generated shader's code, or null
    uint32_t linkageWord;              // the stage-linkage bits the shader needs
    uint8_t bucket;
    uint8_t live;
};
static_assert(sizeof(__GlHwVsCacheEntry) <= kGlVsCacheEntryBytes);

typedef void (*__GlHwVsCacheFree)(void *context, void *shader);
struct __GlHwVsCache {
    uint8_t *pool;
    uint32_t capacity, live;
    __GlHwVsCacheEntry *buckets[kGlVsCacheBuckets];
    __GlHwVsCacheEntry *newest; // the ring's head; its 'newer' is the oldest
    __GlHwVsCacheEntry *free;
    __GlHwVsCacheFree freeShader;
    void *freeContext;
    uint32_t evictions;
};

// Carves a pool of 'capacity' entries (kGlVsCacheEntries for the driver);
// false when it cannot be allocated.
bool __glHwInitVsCache(__GlHwVsCache *cache, uint32_t capacity, __GlHwVsCacheFree freeShader, void *context);
// Frees every live entry's shader and the pool.
void __glHwTermVsCache(__GlHwVsCache *cache);
uint8_t __glHwVsCacheBucket(const uint32_t key[kGlTclKeyWords]);
// A hit moves the entry to the front of the ring; null on a miss.
__GlHwVsCacheEntry *__glHwFindVsCacheEntry(__GlHwVsCache *cache, const uint32_t key[kGlTclKeyWords]);
// A new entry for the key at the ring's front (a free one, or the least
// recently used one evicted), its shader null for the caller to fill.
__GlHwVsCacheEntry *__glHwAddVsCacheEntry(__GlHwVsCache *cache, const uint32_t key[kGlTclKeyWords]);
// Unlinks an entry from its bucket and the ring, frees its shader and puts
// it on the free list.
void __glHwEvictVsCacheEntry(__GlHwVsCache *cache, __GlHwVsCacheEntry *entry);

struct __GlHwTclState {
    uint32_t key[kGlTclKeyWords];
    uint8_t keyChanged;
    float constants[kGlTclRegisters][4];
    uint32_t dirty[kGlTclRegisters / 16]; // bit (c mod 16) of word c / 16
    uint32_t derived;                     // derived-constant flags
    uint8_t productMask[kGlTclProductMasks]; // lights whose products are due
    // The light table: per light its kind and last slot (-1 none), the
    // active and specular masks, the active count of each kind.
    uint8_t lightKind[kGlTclLights];
    int8_t lightSlot[kGlTclLights];
    uint8_t activeLights, specularLights;
    uint8_t kindCount[8];
    __GlHwVsCache vsCache;
};
