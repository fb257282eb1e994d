#pragma once
// The hardware device's dirty marks and the binding state its setters keep
// for the draw. Setters write no command: they compare the new binding with
// the one the DDI shadow still holds, record what the emitters need and set
// marks; a draw's validation turns the marks into register packets and
// clears the whole block. A failed validation keeps every mark.
#include <cstdint>

#include "state/stage_resources.h"

struct DirtyMarks {
    uint8_t groupA;
    uint8_t groupB;
    uint8_t groupC;
    uint8_t renderTargetSlots;   // bit i: render-target slot i
    uint32_t vertexBuffers[3];   // buffers, offsets, strides (and bound/unbound), bit i slot i
    uint16_t viewportSlots;
    uint16_t scissorSlots;
    uint16_t vertexSamplerSlots;
    uint16_t pixelSamplerSlots;
    uint16_t geometrySamplerSlots;
    uint8_t groupD;
    uint8_t groupE;
    uint8_t targetBlend;  // per-target blend marks
    uint8_t targetOutput; // per-target output marks
    uint16_t pixelSlots2;
    uint16_t pixelShaderSlots;
};
static_assert(sizeof(DirtyMarks) == 36, "the marks are one packed block");

// Group A.
enum : uint8_t {
    kMarkAInputLayout = 0x01,
    kMarkAIndexBuffer = 0x02,
    kMarkARasterizer = 0x04,
    kMarkABlendState = 0x08,
    kMarkABlendFactor = 0x10,
    kMarkASampleMask = 0x20,
    kMarkADepthStencil = 0x40,
    kMarkAStencilRef = 0x80,
};
// Group B.
enum : uint8_t {
    kMarkBTargets = 0x01,
    kMarkBVertexShader = 0x02,
    kMarkBGeometryShader = 0x04,
    kMarkBPixelShader = 0x08,
    kMarkBVertexSamplers = 0x10,
    kMarkBGeometrySamplers = 0x20,
    kMarkBPixelSamplers = 0x40,
};
// Group C: bits 0-3 the stream-output slots.
enum : uint8_t {
    kMarkCStreamOutSlots = 0x0F,
    kMarkCIndexOffset = 0x10,
    kMarkCOutputs = 0x20,
    kMarkCDrawSetup = 0x40,
};
// Group D.
enum : uint8_t {
    kMarkDCombinationChanged = 0x02,
    kMarkDCombinationForced = 0x04,
    kMarkDPixelShader = 0x08,
    kMarkDScratch = 0x10,
    kMarkDRasterClass = 0x20,
    kMarkDRasterMode = 0x40,
    kMarkDStreamOutput = 0x80,
};
// Group E.
enum : uint8_t {
    kMarkEOutputFlag = 0x01,
    kMarkEPixelSamplers = 0x02,
    kMarkEPixelShader = 0x04,
    kMarkEDepthTarget = 0x08,
    kMarkEDepthRange = 0x10,
    kMarkERaster = 0x20,
    kMarkEBlend = 0x40,
    kMarkEOutputMerger = 0x80,
};

// The geometry-selection flags: what makes the geometry stage choose its
// shader again (an expansion shader for an adjacency topology).
enum : uint32_t {
    kGeometrySelectVertexShader = 1,
    kGeometrySelectAdjacency = 2,
    kGeometrySelectGeometryShader = 4,
};

// Draw kinds of the draw packet.
enum : uint32_t {
    kDrawKindInline16 = 1,
    kDrawKindInline32 = 2,
    kDrawKindNoIndices = 3,
    kDrawKindFetched16 = 5,
    kDrawKindFetched32 = 6,
};

// Per stage (vertex, geometry, pixel).
struct StageBindings10 {
    uint32_t pendingRegisters; // bits 0-14 constant-buffer slots, bit 15 the immediate constants
    uint32_t boundBuffers;     // constant-buffer slots holding a buffer
    uint32_t variantDirty;     // the pixel stage: its draw-flags word
    uint32_t borderMask;       // sampler slots with a border colour
    // Shader-resource class masks, four words of 128 slots each.
    uint32_t boundViews[4];
    uint32_t noView[4];
    uint32_t largeBuffers[4]; // buffer views of more than 8,192 elements
    const void *compiled;     // the shader record in use, or null
    uint32_t outputFlag;      // vertex and geometry: the shader's output flag
};

// Everything else the setters record for validation and the draw.
struct DrawBindings10 {
    StageBindings10 stage[3];
    uint32_t ddiTopology;
    uint32_t drawKind;  // of an indexed draw with an index buffer
    uint32_t indexSize; // 0, 2 or 4
    int32_t lastBaseVertex;
    uint32_t lastStartInstance;
    uint32_t baseVertexValid, startInstanceValid; // 0 until written into the current buffer
    uint32_t geometrySelection;
    uint32_t pixelMode;   // bit 8 dual source, bits 10-11 the pixel shader's
    uint8_t summary[4];   // the packed state summary
    uint32_t packed[2];   // the state-combination key
    uint32_t lastPacked[2];
    int32_t lastCombination;
    uint32_t combinationFlags; // bit 0 A, bit 1 B, bit 2 depth inversion
    uint32_t boundTargets;     // bit i: a view in render-target slot i
    uint32_t multipleTargets;
    uint32_t targetFlagT1;
    uint32_t pixelOutputMask; // targets the bound pixel shader writes
    uint32_t pixelOutputWord; // the pixel stage's last output word (bit 9 flag B, low byte targets)
    uint32_t geometryStageOn;    // the geometry stage's on block was written last
    uint32_t lastBlendFastPath;  // the blend fast path's last value (all ones: none written)
    uint32_t lastSamplerBaseBit; // chip 14: the last value of 22:0 bit 1 (all ones: none written)
    uint32_t lastPixelSamplerCount; // other chips: the bound pixel samplers' count last sent in 17:0 (all ones: none)
    uint32_t lastOutputFlags[2];
    uint32_t largestScratch; // bytes per thread
    CilScratchBuffer scratch;
    uint32_t linkageFlags; // bit 0 the linkage block is due
    int32_t lastLinkage;
    uint32_t blendTargetMask; // targets of the bound blend state with a non-zero write mask
    uint32_t depthRangeFlat;  // viewport 0's minimum equals its maximum
    uint32_t vertexBound;     // vertex-buffer slots holding a buffer
    uint32_t streamOutBound;
    const void *streamOutRecord; // the geometry shader's stream-output block in use, or null
    uint32_t pendingTextures[4];
    uint32_t pixelVariantFlags;
    uint32_t pixelListsVariantInputs;
    uint32_t furtherPending; // the pixel stage's further pending word
    uint32_t stencilFixup;
    // The state tail's compression mode: its enable form is in effect in
    // this device's stream.
    uint32_t compressionModeOn;
    uint32_t lineWord; // bit 1: anti-aliased lines are on
    // The output merger's compression state: the targets drawn with a
    // compression companion (this draw's and the last one's), the control
    // word (bit 0 such targets exist, bit 4 the raster-sample flag last
    // written, bit 5 the raster-sample flag is due, bit 6 it is written
    // whatever its last value), the colour-compression bit last written
    // (all ones: none written).
    uint32_t compressedTargets, lastCompressedTargets;
    uint32_t compressionControl;
    uint32_t lastColorCompression;
    uint64_t drawCounter;     // the per-draw counter packets' value
    uint32_t frameDraws;      // draws of the current frame
    // The vertex-fetch bounds emulation: vertex-buffer slots whose binding a
    // draw replaced (bit i slot i) and their temporary buffers, which keep
    // the bindings they replaced; empty between draws.
    uint32_t fetchReplaced;
    // The common layer's pass serial at the last validated draw.
    uint64_t passSerial;
    struct FetchTemporary10 *fetchTemporaries[32];
    uint32_t frameNumber;
    uint32_t lastFlushCost;   // the estimate of the last draw (diagnostics)
    // The bound pixel shader's instruction word and second size word, as
    // the pixel-stage emitter records them: the flush estimate's factors.
    uint32_t pixelCostWords[2];
    // Words the common layer's own device keeps in this driver's design and
    // this build keeps here: the state change word (bit 1 a render target
    // is bound, bit 3 a depth view, bit 5 multisampling changed), the
    // first-draw flag, the pixel threads of the last empty draw and the
    // combination flag validation hands on.
    uint32_t stateChange;
    uint32_t firstDraw;
    uint64_t pixelThreads;
    uint32_t combinationFlag;
    // What the private counter ids switch (kept here: the hardware device's
    // reservation is full): the device's switch words by number (switch 12
    // is the common-layer device's force-format switch), the pending format
    // slots (slot 0 is the common-layer device's pending code of the next
    // resource) and the slot index.
    struct {
        uint32_t switches[13];
        uint32_t pendingFormats[16];
        uint32_t slotIndex;
    } privateSwitches;
};
