// Shader variants at draw time: the variant key of a stage's draw state, the
// patcher that turns a compiled shader into the variant the key describes,
// and the refresh of the driver-generated constants inside a variant's code.
//
// The common layer fills an ScVariantState before every lookup of a stage's
// variant. Its pointers name the common layer's own storage (current keys,
// clip planes, point size, fog values and the like); the compiler reads them
// and writes only the key copies and the variant's ScShaderOutput.
#pragma once

#include "compiler/core/context.h"

// What the key reads of the common-layer device.
struct ScVariantDevice {
    ULONG clientCode;   // SC_CLIENT_* (Direct3D 9 reports 0x90001)
    ULONG chipFeatures; // chip feature bits
};

#define SC_CLIP_PLANES 6
#define SC_CLIP_PLANE_WORDS 5 // a flag word, then the four coefficients

struct ScVariantState {
    const ScVariantDevice *device;
    ScContext *vertexContext;
    const ULONG *vertexKey; // the device's current vertex key
    ULONG vertexKeyCopy[SC_VERTEX_KEY_WORDS];
    ScContext *geometryContext; // null when no geometry shader is bound
    const ULONG *geometryKey;
    ULONG geometryKeyCopy[SC_GEOMETRY_KEY_WORDS];
    ScContext *otherContext; // the pixel shader a vertex variant precomputes for
    const ULONG *pixelKey;
    ULONG pixelKeyCopy[SC_PIXEL_KEY_WORDS];
    const float *pointSize;
    // The pixel stage's float constants, four per register: through a pointer
    // when it is set, else the array itself.
    const float *const *pixelConstantsIndirect;
    const float *pixelConstants;
    const float (*const *clipPlanes)[SC_CLIP_PLANE_WORDS]; // six planes
    const float (*stageVectors)[4];                        // per texture stage
    const float *vector;                                   // three floats
    const ULONG *colour;                                   // 0xAARRGGBB
    const ULONG *wordArray;                                // four unsigned words
    const float *fogStart;
    const float *fogEnd;
    const float *fogDensity;
    ScShaderOutput *variantOutput; // the variant being built
    // Variant 0 of the shader, whose code and blocks the build starts from;
    // when null the context's output is variant 0 (it must not be the
    // variant being built).
    const ScShaderOutput *baseOutput;
    // The compiler's own: the last answer of the pixel input test and what
    // it was computed from (the blocks' slot records, unchanged while no
    // compile or build has run since).
    struct RemapMemo {
        ULONG epoch;
        const ScContext *pixel;
        const ScOutputDeclBlock *previous;
        ULONG version, client, key0, projectedCounts, projected;
        ULONGLONG inputMask, previousMask;
        ScIoSlot *inputSlots[SC_INPUT_SLOTS];
        ScIoSlot *previousSlots[SC_OUTPUT_SLOTS];
        ULONG answer;
    } remapMemo;
};

// Driver-constant kinds by shader kind.
#define SC_DC_CLIP_PLANE(i) (1u << (i)) // vertex: plane i, five values
#define SC_DC_POINT_SIZE 0x40u          // vertex: the point size
#define SC_DC_PIXEL_CONSTANT 0x80u      // vertex: a pixel-stage float constant component
#define SC_DC_WORD(j) (0x8000u << (j))  // vertex: element j of the word array, as float
#define SC_DC_STAGE_VECTOR 0x10u        // pixel: a stage vector
#define SC_DC_VECTOR 0x100u             // pixel: the vector
#define SC_DC_COLOUR 0x10000u           // pixel: red, green, blue of the colour
#define SC_DC_FOG 0x100000u             // pixel: fog parameters and colour (chip 14)

// Vertex patch-mask bits.
#define SC_VPATCH_CLIP_PLANES 0x3Fu
#define SC_VPATCH_POINT_SIZE 6
#define SC_VPATCH_PRECOMPUTE 7
#define SC_VPATCH_LOAD_ADDRESS 8
#define SC_VPATCH_TEX_PAIRS 9
#define SC_VPATCH_POSITION_ZW 10
#define SC_VPATCH_PLACEHOLDERS 11
#define SC_VPATCH_DEGAMMA 12
#define SC_VPATCH_POSITION_COPY 13
#define SC_VPATCH_FORMATS 14
// Pixel patch-mask bits.
#define SC_PPATCH_COLOUR_ROUTINE 0
#define SC_PPATCH_INPUT_REMAP 1
#define SC_PPATCH_LOAD_ADDRESS 10
#define SC_PPATCH_TEX_PAIRS 11
#define SC_PPATCH_PLACEHOLDERS 14
#define SC_PPATCH_DEGAMMA 17
#define SC_PPATCH_REPLICATE 23
// Geometry patch-mask bits.
#define SC_GPATCH_POINT_EXPAND 0
#define SC_GPATCH_PASS_THROUGH 1
#define SC_GPATCH_CLIP 2
#define SC_GPATCH_TEX_PAIRS 3
#define SC_GPATCH_LOAD_ADDRESS 4
#define SC_GPATCH_PLACEHOLDERS 5

// Pixel key word 0 bit 30: the replicated variant, set only by the common layer.
#define SC_PIXEL_KEY_REPLICATE 0x40000000u

// Copies the stage's current key into its key copy, masks the copy down to
// what the shader can see and, when the shader needs a variant, stores the
// patch mask, the driver-constant count and the instruction bound in the
// context: 1, or 0 when variant 0 serves (the results are then left alone).
// Also named scFillShaderIoState by the common layer.
ULONG scBuildVariantKey(ScVariantState *state, ScContext *ctx);
// 1 when a live input component of the pixel shader has no matching live
// output in the previous stage, else 0.
ULONG scPixelInputsNeedRemap(const ScVariantState *state, const ScContext *ctx);

// Builds the variant for the key results in the context into
// state->variantOutput: S_OK, E_OUTOFMEMORY or E_FAIL (also E_NOTIMPL for a
// patch this driver cannot build). On failure the variant keeps no code,
// descriptors or slot records and the context points at the base output and
// blocks again. Also named scPatchShaderVariant by the common layer.
HRESULT scBuildShaderVariant(ScVariantState *state, ScContext *ctx);

// Gives back what a built variant owns (its code, descriptors and slot
// records) and clears those words of the record; the record itself is the
// caller's.
void scReleaseShaderVariant(ScShaderOutput *variant, const ScOptions *options);

// Writes the current draw-state values into the variant's driver-constant
// words: 1 when a code word changed (the code must be uploaded again), else 0.
ULONG scFillInternalConstants(const ScVariantState *state, ScShaderOutput *variant);
