#pragma once
// The fixed-function fragment stage: the description of the texture
// environment, colour sum and fog the pixel shader is generated from (its
// cache key), the twelve constant registers it reads, the shader builder
// and the cache of built shaders, and the accumulation shaders of glAccum.
#include <cstddef>
#include <cstdint>

#include "hw/shaders/tokens.h"

struct __CilShader;
struct __GlHwContext;
struct __GlContext;

inline constexpr uint32_t kGlFfPsBufferBytes = 12290;
inline constexpr uint32_t kGlFfPsFrontBytes = 2048; // room for the declarations put in front
inline constexpr uint32_t kGlFfPsCacheEntries = 512;
inline constexpr uint32_t kGlFfPsBuckets = 256;
inline constexpr uint32_t kGlFfPsKeyWords = 20;
inline constexpr uint32_t kGlFfPsUnits = 8;

struct __GlFfFragmentKey {
    uint32_t stageControl;  // target class per unit (3 bits), colour sum 24, fog 25-26, saturate 27
    uint32_t texCoordSizes; // coordinate components per unit (3 bits)
    struct {
        uint32_t colorCombiner, alphaCombiner;
    } units[kGlFfPsUnits];
    uint32_t reserved[2]; // never written
};
static_assert(sizeof(__GlFfFragmentKey) == 80, "the key is 20 words");

enum : uint32_t {
    kFfPsColourSum = 1u << 24,
    kFfPsFogShift = 25,
    kFfPsSaturate = 1u << 27,
    kFfPsBitmapPass = 1u << 28, // a bitmap's mask quad: fragments of a clear mask byte are discarded
    kFfPsClassMask = 0xFFFFFF,
};
// Combiner word fields.
enum : uint32_t {
    kFfCombRgbScaleShift = 0,
    kFfCombAlphaScaleShift = 3,
    kFfCombColourFuncShift = 6,
    kFfCombColourInputShift = 11, // three 7-bit arguments
    kFfCombAlphaFuncShift = 0,
    kFfCombAlphaInputShift = 5,
    kFfCombShadowCompare = 1u << 26,
};
// Arguments: 5-bit source, bit 5 one-minus, bit 6 alpha.
enum : uint32_t { kFfArgOneMinus = 0x20, kFfArgAlpha = 0x40 };
enum : uint32_t {
    kFfSrcPrimary = 0,
    kFfSrcPrevious = 1,
    kFfSrcTexture = 2,
    kFfSrcSecondary = 4,
    kFfSrcScratch = 5,
    kFfSrcConstant = 6,
    kFfSrcTexture0 = 7,
    kFfSrcZero = 15,
    kFfSrcOne = 16,
};
enum : uint32_t {
    kFfFuncNone = 0,
    kFfFuncReplace = 2,
    kFfFuncModulate = 4,
    kFfFuncAdd = 7,
    kFfFuncAddSigned = 8,
    kFfFuncSubtract = 10,
    kFfFuncDecal = 13,
    kFfFuncDot3Rgb = 24,
    kFfFuncModulateAdd = 25,
    kFfFuncInterpolate = 26,
    kFfFuncModulateSignedAdd = 27,
    kFfFuncModulateSubtract = 28,
    kFfFuncDot3Rgba = 29,
    kFfFuncDot3RgbExt = 30,
    kFfFuncDot3RgbaExt = 31,
};
// A colour combiner word and an alpha combiner word from their fields.
constexpr uint32_t FfColourCombiner(uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t rgbScale = 1,
                                    uint32_t alphaScale = 1)
{
    return rgbScale | alphaScale << 3 | func << 6 | a0 << 11 | a1 << 18 | a2 << 25;
}
constexpr uint32_t FfAlphaCombiner(uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2)
{
    return func | a0 << 5 | a1 << 12 | a2 << 19;
}

struct __GlFfFragmentCacheEntry {
    __GlFfFragmentKey key; // all 0xFF in an accumulation entry
    uint32_t accumOp;
    uint32_t bucket;
    int32_t created;
    __CilShader *shader;
    __GlFfFragmentCacheEntry *bucketPrev, *bucketNext;
    __GlFfFragmentCacheEntry *lruPrev, *lruNext;
    uint32_t *code;
    uint32_t codeBytes;
};

struct __GlHwFragmentState {
    uint32_t *codeBuffer; // kGlFfPsBufferBytes
    __GlFfFragmentKey key;
    float (*constantRegisters)[4]; // the hardware context's pixel constant store
    uint32_t *constantDirtyMask;
    uint32_t envConstantDirty; // bits 0-9: c2..c11
    float envConstants[10][4];
    uint32_t shaderDirty;
    // The cache.
    __GlFfFragmentCacheEntry *currentEntry;
    uint32_t inputsUsed; // bit 0 v0, bit 1 v1, bit 2 the fog input
    int32_t buildCounter;
    uint8_t stageWritten;
    __GlFfFragmentCacheEntry *freeList;
    __GlFfFragmentCacheEntry *mostRecent;
    __GlFfFragmentCacheEntry *buckets[kGlFfPsBuckets];
    uint32_t accumMode;
    uint32_t accumOp;
    __GlFfFragmentCacheEntry *entryPool;
    // The pixel constant store and the flags the upload raises, until the
    // back end's constant blocks hold them.
    float pixelConstants[256][4];
    uint32_t pixelConstantDirty[8];
    uint32_t fullConstantReload;
    uint32_t pixelConstantsChanged;
    // Bytes from the buffer's start that the last stream reached (the rest
    // of the buffer is zero).
    uint32_t streamEnd;
    // The current pixel program the validation makes current.
    __CilShader *currentProgram;
};

// Creation with the hardware context (false, nothing kept, on an allocation
// failure) and destruction.
bool __glHwCreateFragmentState(__GlContext *gc, __GlHwContext *hw);
void __glHwDestroyFragmentState(__GlHwContext *hw);

// The fog constants c10 and c11 from the context's fog state; the linear
// scale is stored back into the context.
void __glHwUpdateFogConstants(__GlContext *gc, __GlHwFragmentState *fs);
// Writes the changed (or, on a full reload, all twelve) constant registers.
void __glHwUploadFragmentConstants(__GlHwContext *hw);
// Stores a unit's environment colour (clamped under bit 27) with its dirty bit.
void __glHwSetEnvColour(__GlHwFragmentState *fs, uint32_t unit, const float colour[4]);

// Makes the right pixel program current: true when it is (a build that did
// not compile leaves no program, keeps shaderDirty and answers false).
bool __glHwValidateFragmentShader(__GlHwContext *hw);
// The parts of a build, for tests: the body of the enabled units, the fog
// blend, a whole accumulation shader; each through the writer. The result
// register is a source token (r8 or v0).
void __glHwBuildFragmentShader(__GlHwContext *hw, glsh::TokenWriter *writer);
void __glHwEmitFogBlend(__GlHwContext *hw, glsh::TokenWriter *writer, uint32_t *result);
void __glHwBuildAccumShader(glsh::TokenWriter *writer, __GlHwFragmentState *fs);
// The whole stream of the current key (or accumulation operation) into the
// code buffer: its first token and count; false when it did not fit.
bool __glHwWriteFragmentShader(__GlHwContext *hw, uint32_t **first, uint32_t *count);
bool __glHwLookupFragmentShader(__GlHwContext *hw, __GlHwFragmentState *fs, __GlFfFragmentCacheEntry **entry);
void __glHwEvictFragmentShader(__GlHwFragmentState *fs, __GlHwContext *hw);
// Unlinks one entry from the ring and its bucket, deletes its shader and
// code copy, and puts it on the free list.
void __glHwFreeFragmentEntry(__GlHwFragmentState *fs, __GlHwContext *hw, __GlFfFragmentCacheEntry *entry);

// The classic texture environment procedures: each rewrites the unit's
// combiner words for GL_REPLACE, GL_MODULATE, GL_DECAL, GL_BLEND or GL_ADD
// on a texture of its base format (only the fields the mode names; other
// modes change nothing).
using __GlHwTexEnvProc = void (*)(__GlFfFragmentKey *key, uint32_t mode, uint32_t unit);
void __glHwTexEnvProcRgb(__GlFfFragmentKey *key, uint32_t mode, uint32_t unit);
void __glHwTexEnvProcRgba(__GlFfFragmentKey *key, uint32_t mode, uint32_t unit);
void __glHwTexEnvProcAlpha(__GlFfFragmentKey *key, uint32_t mode, uint32_t unit);
void __glHwTexEnvProcLuminance(__GlFfFragmentKey *key, uint32_t mode, uint32_t unit);
void __glHwTexEnvProcLuminanceAlpha(__GlFfFragmentKey *key, uint32_t mode, uint32_t unit);
void __glHwTexEnvProcIntensity(__GlFfFragmentKey *key, uint32_t mode, uint32_t unit);
// The fog mode bits from GL_FOG and GL_FOG_MODE (another mode keeps them).
void __glHwUpdateFogMode(__GlHwFragmentState *fs, __GlContext *gc);
// The colour-sum bit: the secondary colour is added with GL_COLOR_SUM on
// and lighting off, or with lighting and a separate specular colour (a
// single colour carries no secondary); the shader is marked when it changes.
void __glHwUpdateColorSum(__GlHwFragmentState *fs, const __GlContext *gc);

// A unit's combiner words from its texture environment: with the mode bit
// (0x2000) every field in GL_COMBINE mode, else the classic procedure and
// scales 1; without it only the fields whose dirty bits are set, and only in
// GL_COMBINE mode. shaderDirty is set in every case.
struct __GlTexEnv;
struct __GlTextureObject;
inline constexpr uint32_t kGlTexEnvDirtyMode = 0x2000;
void __glHwGenTexEnvStage(uint32_t unit, const __GlTexEnv &env, __GlHwTexEnvProc proc, uint32_t dirty,
                          __GlHwFragmentState *fs);
// A unit's target class (0, or above 5, turns it off and zeroes both words).
void __glHwSetUnitTargetClass(uint32_t unit, uint32_t targetClass, const __GlTexEnv &env, __GlHwTexEnvProc proc,
                              __GlHwFragmentState *fs);
// The classic procedure of a texture by its base level's base format (a
// depth texture by its GL_DEPTH_TEXTURE_MODE; another mode keeps 'current').
__GlHwTexEnvProc __glHwPickTexEnvProc(const __GlTextureObject *texture, __GlHwTexEnvProc current);
