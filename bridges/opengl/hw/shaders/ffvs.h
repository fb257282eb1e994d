#pragma once
// The fixed-function vertex shader generator: the key the back end condenses
// the transform, lighting, texture-coordinate, fog and point state into, the
// generator's state in the hardware context, the cache entry it fills, and
// the three generators (the shader of a key, its lighting part, and the
// pass-through shaders of already transformed vertices).
#include <cstddef>
#include <cstdint>

#include "hw/shaders/tokens.h"

struct __CilShader;
struct __GlHwContext;
struct __GlContext;

inline constexpr uint32_t kGlFfVsBufferBytes = 10242;
inline constexpr uint32_t kGlFfVsInputSlots = 35;
inline constexpr uint32_t kGlFfVsAttributeSlots = 32; // slots the generated shaders reset

// Input map slots.
enum : uint32_t {
    kFfSlotPosition = 0,
    kFfSlotNormal = 2,
    kFfSlotColor = 3,
    kFfSlotSecondary = 4,
    kFfSlotFog = 5,
    kFfSlotPointSize = 7,
    kFfSlotTexCoord0 = 8,
    kFfSlotPassPointSize = 32,
    kFfSlotColor2 = 33,
    kFfSlotColor3 = 34,
};

struct __GlFfVsKey {
    uint32_t key0, key1, key2, key3, key4, key5, key6;
};
static_assert(sizeof(__GlFfVsKey) == 28, "the key is 28 bytes");

// Key bits by name (words as in __GlFfVsKey).
enum : uint32_t {
    kFfKey0LitColour = 1u << 24, // front colours (oD0, oD1) are lit
    kFfKey0TwoSided = 1u << 25,  // back colours (oD2, oD3) are lit
    kFfKey0LocalViewer = 1u << 26,
    kFfKey0SingleColour = 1u << 27,
    kFfKey0Fog = 1u << 30,
    kFfKey0Lighting = 1u << 31,
    kFfKey1PointSize = 1u << 30,
    kFfKey1PointAttenuation = 1u << 31,
    kFfKey2Secondary = 1u << 25,
    kFfKey2Normalize = 1u << 31,
    kFfKey5EyePosition = 1u << 21,
    kFfKey5ConstNormal = 1u << 22,
    kFfKey5ConstColour = 1u << 23,
    kFfKey5ConstSecondary = 1u << 24,
    kFfKey6DepthOffset = 1u << 0,
    kFfKey6PointAttribute = 1u << 1,
};
// Light group bits: positional (with attenuation), spot, specular.
enum : uint32_t { kFfGroupPositional = 1, kFfGroupSpot = 2, kFfGroupSpecular = 4 };
// Texture generation modes.
enum : uint32_t {
    kFfGenNone = 0,
    kFfGenObjectLinear = 1,
    kFfGenEyeLinear = 2,
    kFfGenSphereMap = 3,
    kFfGenReflectionMap = 4,
    kFfGenNormalMap = 5,
};

// Where a vertex attribute comes from: an input register, or a constant
// register (kFfFromConstant set).
inline constexpr uint32_t kFfFromConstant = 0x80000000u;
enum : uint32_t {
    kFfAttrColour = 0,
    kFfAttrNormal,
    kFfAttrSecondary,
    kFfAttrFog,
    kFfAttrPointSize,
    kFfAttrTexCoord0,
    kFfAttrCount = kFfAttrTexCoord0 + 8,
};

struct __GlFfVsState {
    uint32_t *tokenBuffer; // kGlFfVsBufferBytes, made with the hardware context
    uint32_t mode;         // 0 generated from the key, 1 pass-through
    __GlFfVsKey key;
    uint32_t passThroughKey;
    // Scratch of one generation: the derived values it computes, each
    // attribute's source register, the texture-coordinate sizes.
    uint32_t needs;
    uint32_t sources[kFfAttrCount];
    uint32_t texCoordSizes;
    // Bytes the last stream left in the buffer (the rest is zero).
    uint32_t streamBytes;
    // One bit per light (group order) whose specular term is not zero.
    uint32_t specularLights;
    // The vertex fetch map of no shader.
    uint32_t defaultInputMap[kGlFfVsInputSlots];
    // The profile switch that takes every value from its attribute.
    uint32_t noConstantAttributes;
};

// One generated shader of the cache (the cache itself is the back end's).
struct __GlFfVsCacheEntry {
    uint32_t entryKey[7];
    uint32_t entryPassThroughKey;
    uint32_t bucket;
    __CilShader *program;
    uint32_t inputMap[kGlFfVsInputSlots];
    __GlFfVsCacheEntry *bucketPrev, *bucketNext;
    __GlFfVsCacheEntry *lruPrev, *lruNext;
    uint32_t texCoordSizes;
    uint32_t *tokenCopy;
    uint32_t tokenCopyBytes;
    uint32_t linkageWord; // the stage-linkage bits the shader was selected with
};
#if defined(__i386__)
static_assert(offsetof(__GlFfVsCacheEntry, inputMap) == 40 && offsetof(__GlFfVsCacheEntry, bucketPrev) == 180);
static_assert(offsetof(__GlFfVsCacheEntry, texCoordSizes) == 196 && offsetof(__GlFfVsCacheEntry, linkageWord) == 208);
static_assert(sizeof(__GlFfVsCacheEntry) == 212, "a cache entry is 212 bytes");
#endif

// Makes the generator's buffer, clears the key and fills the default input
// map; false when the buffer cannot be made.
bool __glHwInitFfVertexState(__GlHwContext *hw);
void __glHwTermFfVertexState(__GlHwContext *hw);

// Generates the shader of the state's key (or pass-through key) into the
// zeroed entry and compiles it into the entry's program: true when it
// compiled (a failure leaves the program null).
bool __glHwGenFixedFunctionVs(__GlContext *gc, __GlHwContext *hw, __GlFfVsCacheEntry *entry);
// Steps of the generation without the compile: the stream into the
// state's buffer, the entry's maps, key copy and sizes; its size in bytes.
// False when the stream did not fit the buffer.
bool __glHwWriteFixedFunctionVs(__GlHwContext *hw, __GlFfVsCacheEntry *entry, uint32_t *bytes);
// The lighting code, appended through the writer.
void __glHwGenFixedFunctionVsPart(__GlHwContext *hw, glsh::TokenWriter *writer);
// A whole pass-through stream for the pass-through key; its size in bytes
// with the end token.
void __glHwGenPassThroughVs(__GlFfVsCacheEntry *entry, __GlFfVsState *state, glsh::TokenWriter *writer,
                            uint32_t *bytes);
// The process-wide pointer to the lighting generator, set at hardware
// context creation.
using __GlFfVsPartProc = void (*)(__GlHwContext *hw, glsh::TokenWriter *writer);
extern __GlFfVsPartProc __glHwFfVsPartProc;

// Key decoding both the generator and the back end's key writers share.
uint32_t __glFfLightCount(const __GlFfVsKey &key, uint32_t group);
uint32_t __glFfTexGenField(const __GlFfVsKey &key, uint32_t unit);
uint32_t __glFfTexOutputSize(const __GlFfVsKey &key, uint32_t unit);
bool __glFfTexMatrix(const __GlFfVsKey &key, uint32_t unit);
// The lights (group order) of the key's specular groups.
uint32_t __glFfSpecularLights(const __GlFfVsKey &key);
// The input register of an input slot in the pass-through shader that takes
// every attribute (0xFFFFFFFF for a slot it does not read).
uint32_t __glHwPassThroughInputOf(uint32_t slot);
