#pragma once
// The GL state constant writers: each copies one group of GL state (matrices,
// materials, one light, one light's products, clip planes, one texture
// unit's planes and environment colour, fog, depth range and points) from
// the context into the constant registers a shader's state slot table names,
// and marks each written register dirty in its block. The ARB programs and
// the extension vertex shaders share them; the slot layout is the one the
// ARB program records keep (env 0-255, local 256-511, GL state from 512).
#include <cstdint>

struct __GlContext;

// State slots of the GL state items.
enum : uint32_t {
    kGlSlotStateMaterial = 512,      // + 5 face + property
    kGlSlotStateLight = 522,         // + 7 light + property
    kGlSlotStateModelAmbient = 746,
    kGlSlotStateSceneColour = 747,   // + face
    kGlSlotStateLightProduct = 749,  // + 3 (2 light + face) + property
    kGlSlotStateTexEnvColour = 941,  // + unit
    kGlSlotStateFogColour = 989,
    kGlSlotStateFogParams = 990,
    kGlSlotStateDepthRange = 991,
    kGlSlotStateModelview = 992,     // + 16 n + 4 form + row
    kGlSlotStateProjection = 1008,   // + 4 form + row
    kGlSlotStateMvp = 1024,          // + 4 form + row
    kGlSlotStateTextureMatrix = 1040, // + 16 unit + 4 form + row
    kGlSlotStatePalette = 1168,      // + 16 n + 4 form + row
    kGlSlotStateProgramMatrix = 1184, // + 16 n + 4 form + row
    kGlSlotStateTexGen = 1440,       // + 8 unit + 4 kind + coordinate
    kGlSlotStateClipPlane = 1504,    // + plane
    kGlSlotStatePointSize = 1512,
    kGlSlotStatePointAttenuation = 1513,
    kGlSlotStateCount = 1514,
};

// Dependency bits of the masks (the context's change words use the same
// bits where a mask follows one).
enum : uint32_t {
    kGlDepFrontAmbient = 0x400, kGlDepFrontDiffuse = 0x800, kGlDepFrontSpecular = 0x100,
    kGlDepFrontEmission = 0x80, kGlDepFrontShininess = 0x200,
    kGlDepBackAmbient = 0x10000, kGlDepBackDiffuse = 0x20000, kGlDepBackSpecular = 0x4000,
    kGlDepBackEmission = 0x2000, kGlDepBackShininess = 0x8000,
    kGlDepModelAmbient = 0x4,
    kGlDepLightAmbient = 0x2, kGlDepLightDiffuse = 0x4, kGlDepLightSpecular = 0x8, kGlDepLightPosition = 0x10,
    kGlDepLightAttenuation = 0x2E0, kGlDepLightSpot = 0x500,
    kGlDepLightHalf = 0x40,           // lightExtraBits entry n
    kGlDepFrontProducts = 0x7,        // lightExtraBits entry 2n: ambient, diffuse, specular
    kGlDepBackProducts = 0x38,        // lightExtraBits entry 2n + 1
    kGlDepFrontScene = 0x1, kGlDepBackScene = 0x2, kGlDepFogParams = 0x4, // miscBits
    kGlDepFogColour = 0x1,            // fogPointBits
    kGlDepPointSize = 0x0E800000,     // fogPointBits
    kGlDepPointAttenuation = 0x10000000, // fogPointBits
    kGlDepDepthRange = 0x2,           // depthBits
    kGlDepTexGen = 0x1E00,            // unitBits: 0x200 << coordinate
    kGlDepTexEnvColour = 0x4000,      // unitBits
};

// What a shader reads of GL state, by group: the flag bytes of the two
// passes, the light and unit counts, and each group's dependency bits (the
// bits above; lightExtraBits has the half vector of light n at entry n and
// the products of light n at entries 2n (front) and 2n + 1 (back)).
struct __GlHwStateDependencies {
    uint8_t usesTransformState;
    uint8_t usesFogDepthPointState;
    uint32_t lightCount, unitCount;
    uint32_t depthBits, fogPointBits, materialBits;
    uint32_t lightsUsed, clipPlanesUsed;
    uint32_t lightBits[8];
    uint64_t unitsUsed;
    uint32_t matrixBits, textureMatrixBits;
    uint32_t programMatrixBits[2];
    uint32_t miscBits;
    uint32_t lightExtraBits[16];
    uint64_t unitBits[8];
    uint32_t localUsed[8], envUsed[8];
};

// A constant block: its 256 registers and dirty words (register r is bit
// r mod 2^wordShift of word r >> wordShift: 16 or 32 bits a word).
struct __GlHwConstantBlock {
    float (*values)[4];
    uint32_t *dirty;
    uint32_t wordShift;
};
inline constexpr uint32_t kGlHwConstantRegisters = 256;
inline constexpr uint32_t kGlHwUnboundSlot = 0xFFFFFFFFu;

// Writes one register named by a slot; a slot unbound or outside the block
// writes nothing. Sets *written when it wrote.
inline void __glHwWriteSlot(const __GlHwConstantBlock &block, const uint32_t *slots, uint32_t slot, const float v[4],
                            bool *written)
{
    if (slot >= kGlSlotStateCount)
        return;
    const uint32_t r = slots[slot];
    if (r >= kGlHwConstantRegisters)
        return; // unbound, or outside the block
    float *to = block.values[r];
    to[0] = v[0], to[1] = v[1], to[2] = v[2], to[3] = v[3];
    block.dirty[r >> block.wordShift] |= 1u << (r & ((1u << block.wordShift) - 1));
    if (written)
        *written = true;
}

// The writers: bits are the group's mask bits (what to write).
void __glHwWriteMaterialConstants(__GlContext *gc, bool *written, uint32_t materialBits,
                                  const __GlHwConstantBlock &block, const uint32_t *slots);
void __glHwWriteSceneColourConstants(__GlContext *gc, bool *written, uint32_t miscBits,
                                     const __GlHwConstantBlock &block, const uint32_t *slots);
void __glHwWriteLightConstants(__GlContext *gc, bool *written, uint32_t light, uint32_t lightBits,
                               const __GlHwConstantBlock &block, const uint32_t *slots);
void __glHwWriteLightHalfConstant(__GlContext *gc, bool *written, uint32_t light,
                                  const __GlHwConstantBlock &block, const uint32_t *slots);
// frontBits and backBits: the products' bits of entries 2n and 2n + 1.
void __glHwWriteLightProductConstants(__GlContext *gc, bool *written, uint32_t light, uint32_t frontBits,
                                      uint32_t backBits, const __GlHwConstantBlock &block, const uint32_t *slots);
void __glHwWriteClipPlaneConstants(__GlContext *gc, bool *written, uint32_t planes,
                                   const __GlHwConstantBlock &block, const uint32_t *slots);
void __glHwWriteTexUnitConstants(__GlContext *gc, bool *written, uint32_t unit, uint64_t unitBits,
                                 const __GlHwConstantBlock &block, const uint32_t *slots);
// Matrices: bits 0x1 plain, 0x2 inverse, 0x4 transpose, 0x8 inverse
// transpose (already shifted down to the matrix's nibble).
void __glHwWriteModelviewConstants(__GlContext *gc, bool *written, uint32_t forms,
                                   const __GlHwConstantBlock &block, const uint32_t *slots);
void __glHwWriteProjectionConstants(__GlContext *gc, bool *written, uint32_t forms,
                                    const __GlHwConstantBlock &block, const uint32_t *slots);
void __glHwWriteMvpConstants(__GlContext *gc, bool *written, uint32_t forms, const __GlHwConstantBlock &block,
                             const uint32_t *slots);
void __glHwWriteProgramMatrixConstants(__GlContext *gc, bool *written, uint32_t matrix, uint32_t forms,
                                       const __GlHwConstantBlock &block, const uint32_t *slots);
void __glHwWriteTextureMatrixConstants(__GlContext *gc, bool *written, uint32_t unit, uint32_t forms,
                                       const __GlHwConstantBlock &block, const uint32_t *slots);
// Fog colour (fogPointBits 0x1, clamped under colour clamping), fog
// parameters (miscBits 0x4), points (fogPointBits) and the depth range
// (depthBits 0x2).
void __glHwWriteFogColourConstant(__GlContext *gc, bool *written, const __GlHwConstantBlock &block,
                                  const uint32_t *slots);
void __glHwWriteFogParamsConstant(__GlContext *gc, bool *written, const __GlHwConstantBlock &block,
                                  const uint32_t *slots);
void __glHwWritePointConstants(__GlContext *gc, bool *written, uint32_t fogPointBits,
                               const __GlHwConstantBlock &block, const uint32_t *slots);
void __glHwWriteDepthRangeConstant(__GlContext *gc, bool *written, const __GlHwConstantBlock &block,
                                   const uint32_t *slots);

// The extension vertex shaders' bound-state pass over their masks and slot
// table: full (the shader just bound or rebuilt) or of what the context's
// change words name. Fog belongs to it here (fog colour miscBits 0x8, fog
// parameters 0x4); the modelview-projection matrix follows either factor;
// texture matrices are written whole, then when their unit's matrix changed.
void __glHwUpdateExtBoundStateConstants(__GlContext *gc, const __GlHwStateDependencies &deps,
                                        const uint32_t *slots, const __GlHwConstantBlock &block, bool full,
                                        bool *written);
