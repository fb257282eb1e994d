#pragma once
// The program side of the hardware back end: the GL_EXT_vertex_shader
// swizzle and write-mask hooks (slots 161 and 162) and the GLSL built-in
// state uniforms' writers and values.
#include <cstdint>

#include "context/context.h"

// A swizzle as the vertex-shader generator takes it: 2 bits a component
// (component c at bits 2c) in each select word, one bit a component in
// each mask.
struct __GlHwSwizzle {
    uint32_t sourceSelect, negateSelect, constantSelect;
    uint32_t plainMask, negateMask, constantMask;
};
// From four selectors GL_X_EXT ... GL_NEGATIVE_ONE_EXT; false (out
// untouched) when any selector is outside that range.
bool __glHwSwizzleExt(const uint32_t selectors[4], __GlHwSwizzle *out);
// out = x | y << 1 | z << 2 | w << 3 (each flag nonzero or not).
uint32_t __glHwWriteMaskExt(uint32_t x, uint32_t y, uint32_t z, uint32_t w);
// Slot 161: (selectors, out swizzle, the shader object's flag word); a bad
// selector sets bit 0 of the flag word. Slot 162: (four flag bytes, out word).
uintptr_t __glHwSwizzleExtProc(__GlContext *gc, uintptr_t selectors, uintptr_t out, uintptr_t flagWord);
uintptr_t __glHwWriteMaskExtProc(__GlContext *gc, uintptr_t flags, uintptr_t out, uintptr_t);
void __glHwInstallProgramProcs(__GlContext *gc);

// ---- GLSL built-in state uniforms ----

inline constexpr uint32_t kGlHwBuiltinRecords = 304;
inline constexpr uint32_t kGlHwProgramBuffers = 15; // per stage
inline constexpr uint32_t kGlHwProgramStages = 3;   // vertex, geometry, pixel

// Where one built-in lives in each stage that uses it.
struct __GlHwBuiltinRecord {
    uint8_t used[kGlHwProgramStages];
    uint8_t pad;
    uint32_t buffer[kGlHwProgramStages]; // constant-buffer index
    uint32_t offset[kGlHwProgramStages]; // dword offset
};
static_assert(sizeof(__GlHwBuiltinRecord) == 28, "28-byte built-in records");

// One constant buffer of a linked program: its CPU copy, its dirty byte and
// one dirty byte per 16-byte register.
struct __GlHwProgramBuffer {
    uint32_t *cpu;
    uint32_t dwords;
    uint8_t dirty;
    uint8_t *registerDirty; // dwords / 4 bytes
    void *storage;          // GPU storage, null without
    uint64_t gpuAddress;
};

// The built-in binding table of a program with its usage words and the
// program's constant buffers.
struct __GlHwBuiltinTable {
    __GlHwBuiltinRecord records[kGlHwBuiltinRecords];
    uint32_t any, matrixUsage, stateUsage, materialUsage;
    uint32_t lightUsage[8], unitUsage[8];
    __GlHwProgramBuffer buffers[kGlHwProgramStages][kGlHwProgramBuffers];
};

// Record numbers.
enum : uint32_t {
    kGlBuiltinModelView = 0,
    kGlBuiltinNormalMatrix = 12,
    kGlBuiltinNormalScale = 13,
    kGlBuiltinLight0 = 14, // + 18 i
    kGlBuiltinLightRecords = 18,
    kGlBuiltinUnit0 = 158, // + 14 u
    kGlBuiltinDepthRange = 270,
    kGlBuiltinClipPlane0 = 273,
    kGlBuiltinPointSize = 279,
    kGlBuiltinFogColor = 286,
    kGlBuiltinFrontMaterial = 291,
    kGlBuiltinBackMaterial = 296,
    kGlBuiltinModelAmbient = 301,
    kGlBuiltinFrontScene = 302,
    kGlBuiltinBackScene = 303,
};
// Within a light's 18 records.
enum : uint32_t {
    kGlBuiltinLightAmbient = 0,
    kGlBuiltinLightDiffuse,
    kGlBuiltinLightSpecular,
    kGlBuiltinLightPosition,
    kGlBuiltinLightHalfVector,
    kGlBuiltinLightSpotDirection,
    kGlBuiltinLightSpotExponent,
    kGlBuiltinLightSpotCutoff,
    kGlBuiltinLightSpotCosCutoff,
    kGlBuiltinLightConstant,
    kGlBuiltinLightLinear,
    kGlBuiltinLightQuadratic,
    kGlBuiltinLightFrontProducts, // ambient, diffuse, specular
    kGlBuiltinLightBackProducts = kGlBuiltinLightFrontProducts + 3,
};

// The writers: into every stage whose used byte is set, marking the
// buffer and the touched registers dirty. A place outside its buffer is
// not written.
void __glHwWriteScalar(__GlHwBuiltinTable *t, uint32_t record, float value);
void __glHwWriteVector(__GlHwBuiltinTable *t, uint32_t record, const float *v, uint32_t n);
void __glHwWriteMatrix(__GlHwBuiltinTable *t, uint32_t record, const float m[16]);
void __glHwWriteMatrix3(__GlHwBuiltinTable *t, uint32_t record, const float m[16]);

// What changed since the last update (the context's change words).
struct __GlHwBuiltinChanges {
    uint32_t fog;      // 0x1 colour, 0x4 density, 0x8 start, 0x10 end
    uint32_t material; // the material change word's bits
    uint32_t lights;   // mask of changed lights
    uint32_t light[8]; // per light: 0x2 ambient, 0x4 diffuse, 0x8 specular, 0x10 position, 0x20-0x80 attenuations,
                       // 0x100 spot direction, 0x200 spot exponent, 0x400 spot cutoff
    uint32_t depthRange;
    uint32_t matrices;   // 0x2 modelview, 0x4 projection
    uint32_t clipPlanes; // mask of changed planes
    uint32_t point;      // 0x800000 size, 0x2000000 min, 0x4000000 max, 0x8000000 fade, 0x10000000 attenuation
    uint64_t units;      // mask of changed texture units
    uint32_t unit[8];    // per unit: 0x200-0x1000 planes S-Q, 0x8 matrix, 0x4000 environment colour
};
// The dirty-driven update (only changed built-ins) and the write of every
// built-in the program uses.
void __glHwUpdateBuiltinUniforms(__GlContext *gc, __GlHwBuiltinTable *t, const __GlHwBuiltinChanges &changes);
void __glHwWriteAllBuiltinUniforms(__GlContext *gc, __GlHwBuiltinTable *t);
// gl_NormalScale: the fixed-function path's factor, 1 / |row 2 of the
// upper 3 x 3 of the inverse modelview| (1 for a rotation).
float __glHwNormalScale(const float inverseModelView[16]);

// The stages' constant-buffer addresses as the hardware takes them, with
// one dirty bit per buffer slot.
struct __GlHwStageConstants {
    uint64_t address[kGlHwProgramStages][kGlHwProgramBuffers];
    uint32_t dirty[kGlHwProgramStages];
};
// Uploads through procs slot 143 (context, buffer): every buffer with
// storage and a set dirty byte; 'onlyDirty' publishes the address only of
// the uploaded ones (the other form publishes every buffer's). A slot
// without storage publishes address 0.
void __glHwUploadProgramConstants(__GlContext *gc, __GlHwBuiltinTable *t, __GlHwStageConstants *out,
                                  bool onlyDirty);

// The texture units the program's samplers use.
struct __GlHwUnitMasks {
    uint64_t used[3];
    uint64_t second; // units of the samplers in the program's second mask
};
void __glHwMapProgramSamplers(uint64_t samplerMask, uint64_t secondMask, const uint8_t units[64],
                              __GlHwUnitMasks *out);

// The program-binding state of the draw path.
struct __GlHwProgramBinding {
    uint32_t vertexKind, pixelKind;
    uint8_t geometryActive;
    const void *vertexRecord, *geometryRecord, *pixelRecord;
    uint32_t routingWord; // eight 3-bit fields and a top byte
    uint8_t fragmentUpdate;
    uint64_t changedUnits;
    uint32_t unitChange[48][2];
    uint32_t generalChange;
    uint32_t pixelDirty;
};
// A linked GLSL program's hardware records (null: the stage is absent).
struct __GlHwGlslProgram {
    const void *vertex, *geometry, *pixel;
    uint8_t hasGeometryStage;
};
// Program binding by the program dirty word for a current GLSL program
// (null: fixed function on every stage).
void __glHwValidatePrograms(__GlHwProgramBinding *b, const __GlHwGlslProgram *program, uint32_t dirty);

// The fragment stage's descriptors, samplers and border colours under a
// GLSL program: each sampler slot its executable samples gets the words of
// the unit the slot's uniform names; every slot with the full flag, else
// those whose unit changed. Takes the units' changed marks.
struct __GlHwContext;
void __glHwEmitProgramTextures(__GlContext *gc, __GlHwContext *hw, bool full);
// The vertex stage's under a GLSL program: its descriptors and the stage's
// windows straight into the command buffer ahead of the draw's span (every
// draw), and the sampler words and border colours of its slots in the span.
// The words each may take: ahead of the span, and in it.
void __glHwUploadVertexTextures(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitStageTextures(__GlContext *gc, __GlHwContext *hw);
uint32_t __glHwVertexTextureAheadWords();
uint32_t __glHwVertexTextureWordsAtMost();
