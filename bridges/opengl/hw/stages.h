#pragma once
// The shader stages' register helpers: the sampler-count reset of a stage
// leaving GLSL, the clear of a stage's constant-register block, and the
// runs of consecutive constant registers a stage's upload is cut into.
#include <cstdint>

#include "shader/shader.h"

struct __GlHwContext;
struct __GlFfVsKey;
struct __GlHwTclState;

// The common layer's stage identifiers.
enum : uint32_t { kGlStageVertexId = 0xFFFE, kGlStageGeometryId = 0xFFFD, kGlStageFragmentId = 0xFFFF };

// Vertex: 10/100 bits 0-7 = 0xFF and 8-11 = 0, 10/101 bits 0-3 = 0xF,
// 10/144 bits 0-3 = 0; fragment: 13/32 bits 0-7 = 0xFF, 13/68 bits 0-3 = 0.
// Masked packets at the span's write position; nothing for other stages.
void __glHwResetSamplerCounts(__GlHwContext *hw, uint32_t stage);
// Sixteen masked packets of value 0 and mask 0 over the stage's constant
// register block (10/128, 10/204, 13/52): the bank addresses stay.
void __glHwClearStageConstRegs(uint32_t stage, __GlHwContext *hw);
// Splits a 16-bit register mask into runs of consecutive registers: up to
// eight (first, count) pairs; the number of runs.
uint32_t __glHwConstantRuns(uint16_t mask, uint8_t first[8], uint8_t count[8]);

// ---- Stage emitters -----------------------------------------------------------

struct __GlContext;

// Stage flags (vertexFlags, fragmentFlags of the state groups).
enum : uint16_t {
    kGlHwStageShaderChanged = 1u << 0, // register block, all constants
    kGlHwStageBindingBlock = 1u << 1,
    kGlHwStageCodeAddress = 1u << 2,   // the code address and its fetch words
    kGlHwStageCodeUpload = 1u << 3,
    kGlHwStageConstants = 1u << 4,     // the dirty constants
    kGlHwStageOutputs = 1u << 5,       // fragment: the output mapping
};
// Reference kinds of the stages' code addresses and constant pages.
inline constexpr uint32_t kGlHwVertexCodeKind = 18, kGlHwFragmentCodeKind = 33;
inline constexpr uint32_t kGlHwVertexPageKind = 21, kGlHwFragmentPageKind = 36;
// A stage's constant pages: sixteen of 256 bytes (16 registers each).
inline constexpr uint32_t kGlHwConstantPageBytes = 256, kGlHwConstantPages = 16;

// The serials of the stages' shaders, the key and template of the linkage
// blocks and the block last emitted.
struct __GlHwStageEmit {
    uint32_t serial[3];        // of the shader each stage record names
    uint32_t pages[3];         // the page addresses each stage is to write
    __CilLinkageRecord linkage; // the key and template of the linkage blocks
    uint32_t emittedLinkage;   // the cache index + 1 of the block emitted last, 0 none
    uint8_t linkageReady;
    // A GLSL program's vertex and fragment registers as last uploaded, the
    // draw's fresh values, and per 16-register group the registers whose
    // values changed since (only those go up while the shader stays).
    float glslConstants[2][16 * kGlHwConstantPages][4];
    float glslFresh[2][16 * kGlHwConstantPages][4];
    uint16_t glslDirty[2][kGlHwConstantPages];
    uint32_t glslRegistersSent; // registers of GLSL stages uploaded, a running count
};

// The shaders the fixed-function stages draw with: the vertex shader of the
// generator's key from the TCL record's cache (generated on a miss), the
// fragment shader of the fragment state's key. Either marks its stage for a
// whole re-emission and the linkage block when the shader changes; null
// when no shader can be made.
__CilShader *__glHwSelectFixedFunctionVs(__GlHwContext *hw, __GlContext *gc);
__CilShader *__glHwSelectFixedFunctionPs(__GlHwContext *hw);
// Before the draw's words are staged: the fixed-function shaders chosen and
// the constants each stage's flags ask for uploaded into its pages (these
// go straight into the command buffer, ahead of the draw's span).
void __glHwPrepareStages(__GlContext *gc, __GlHwContext *hw);
// A new command buffer cleared every address: each stage's register blocks,
// code address and page addresses again, and the linkage block whole.
void __glHwResendStages(__GlHwContext *hw);
// The stages' words into the span: the shader's register block (vertex 24,
// fragment 19 dwords), its code-address block with the code reference, the
// constant uploads and page addresses, as the stage flags ask; the flags are
// cleared. A stage without a shader writes nothing.
void __glHwEmitVertexStage(__GlContext *gc, __GlHwContext *hw);
void __glHwEmitFragmentStage(__GlContext *gc, __GlHwContext *hw);
// Uploads the registers the stage's shader reads (only the dirty ones unless
// full) from its constant array into the stage's pages, one upload per run
// of registers, and the shader's own literal values on a full upload; the
// mask of pages written (every page the shader reads on a full upload).
// Zero without a shader or pages.
uint32_t __glHwBuildConstantUploads(uint32_t stage, __GlHwContext *hw, bool full);
// The page addresses of the groups in the mask (10/128 + g or 13/52 + g),
// one register run per run of groups, each address with its reference.
void __glHwUploadConstants(uint32_t stage, __GlHwContext *hw, uint32_t groups);
// The stage's page allocation, made on first use; null when it cannot be.
CilAllocRecord *__glHwStageConstantPages(__GlHwContext *hw, uint32_t stage);
// The most words the two stage emitters and the linkage block stage.
uint32_t __glHwStageWordsAtMost();
// The linkage block of the bound vertex and fragment shaders: found by its
// key in the linkage cache or built there, copied into the span when it is
// not the block emitted last.
void __glHwEmitLinkageBlock(__GlContext *gc, __GlHwContext *hw);

// The fixed-function stages' state from the dirty words: the generator keys'
// fog, point, normalisation, colour-sum, lighting, light-model, light-kind,
// clip, texture-generation and texture-matrix fields, the fragment stage's
// fog mode and units. The refresh does every step whatever the dirty words
// say (after both stages ran programs). The fragment stage's constants: fog,
// environment colours, then their upload into the constant array.
void __glHwValidateFixedFunction(__GlContext *gc, __GlHwContext *hw);
void __glHwRefreshFixedFunction(__GlContext *gc, __GlHwContext *hw);
// Word 1's colour-material modes, lit faces, local viewer and colour
// control; the lighting key as a whole (cleared with lighting off, the
// lights classified with it on).
void __glHwSetLightModelKey(__GlFfVsKey *key, const __GlContext *gc);
void __glHwRefreshLightingKey(__GlFfVsKey *key, __GlHwTclState *tcl, const __GlContext *gc);
void __glHwValidateFragmentConstants(__GlContext *gc, __GlHwContext *hw);
