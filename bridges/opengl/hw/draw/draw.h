#pragma once
// The draw path of the hardware back end: the validation and end-of-draw
// procedures, the render-procedure choice over the per-chip tables, the
// draw counts, the alpha-test folding and the flush. The draw-packet
// emitters themselves are the tables' entries.
#include <cstdint>

#include "context/context.h"

struct __SvcAllocation;
#include "hw/emitters.h"

struct __GlHwContext;

// The render procedures are the draw packet emitters' tables
// (__glHwDrawEmitters, by mode + 14 x (indexed + 2 x edge flags), and the
// quad table for smooth quads); slot 5 runs the chosen one.
inline constexpr uint32_t kGlHwRenderModes = 14;
// The most state words one draw stages before its packet.
inline constexpr uint32_t kGlHwDrawStagingWords = 2048;
inline constexpr uint32_t kGlHwDrawStagedReferences = 64;
// The entry of a draw that draws nothing (every edge hidden or every face culled).
uintptr_t __glHwRenderNothing(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);

// A draw of this mode shows nothing: every edge hidden or every face culled.
bool __glHwDrawsNothing(const __GlContext *gc, uint32_t mode);

// Selection dirty bits.
enum : uint32_t {
    kGlHwSelectIndexed = 0x1,
    kGlHwSelectEdgeFlag = 0x10,
    kGlHwSelectSmoothQuad = 0x20,
    kGlHwSelectInputs = 0x100, // the mode, a short cut or the render mode changed
};

// What the draw path keeps per hardware context.
struct __GlHwDrawState {
    const __GlHwDrawTableEntry *tables; // the chip family's emitter table; null: no hardware draw
    __GlHwProc renderProc;              // what slot 5 holds for the hardware table
    __GlHwDrawEmitter emitter;          // the packet emitter slot 5 runs
    uint8_t indexed, edgeFlag, smoothQuad;
    uint32_t selectDirty;
    uint32_t selectMode, selectRenderMode; // what the entry was chosen for
    uint8_t selectNothing;
    uint8_t hardwareDraw; // 1: the hardware rasterizes this draw
    uint8_t softwareLogged;
    // The draw counts.
    uint32_t count, instances, indexSize;
    const void *clientIndices;
    uint8_t flat;
    const void *edgeFlags;
    // Alpha-test folding.
    uint8_t alphaFolded, alphaResult;
    uint8_t pixelAlphaTest; // the hardware alpha test is on
    uint32_t pixelShaderFlags; // of the bound pixel shader
    uint32_t drawStateDirty, rasterDirty;
    // Render targets.
    uint8_t targetsChanged;
    uint32_t targetKind;
    // Multi-GPU: the target mask at the last draw, and whether it is followed.
    uint8_t followsTargetMask;
    uint32_t lastTargetMask;
    // The front-buffer marks.
    uint8_t frontDirty, presentMark;
    uint32_t draws; // draws closed by the end-of-draw procedures
    // Shader binding per stage (vertex, geometry, pixel): the record the
    // programs chose with its serial, what was bound last, the constant
    // upload request, the stage's dirty word.
    const void *stageRecord[3];
    uint32_t stageSerial[3], boundSerial[3];
    const void *boundRecord[3];
    uint8_t constantRequest[3], previousRequest[3];
    uint32_t stageDirty[3], shaderDirty;
    uint8_t geometryActive, previousGeometryActive;
    // The built-in pass-through geometry shaders (line and triangle
    // adjacency), made on first use; their serials.
    const void *passThrough[2];
    uint32_t passThroughSerial[2];
    uint8_t passThroughFailed[2];
    uint8_t appGeometryShader; // the program's own geometry stage is bound
    uint32_t primitiveCode;
    uint8_t ffKeyChanged; // the fixed-function vertex shader is to be generated again
    // The cached-batch path's stream and index slots.
    const void *streamRecord[16];
    uint32_t streamOffset[16];
    const void *indexRecord;
    uint32_t indexOffset;
    // The draw's span: the state words staged before the room check, then
    // copied into the command buffer with the packet's room after them.
    uint8_t spanOpen;          // the span holds the state; slot 5 writes the packet and commits
    uint32_t packetRoom;       // dwords reserved for the packet
    uint32_t packetWords;      // what the last packet wrote
    uint32_t stateWords;       // what the last validation staged
    uint32_t staging[kGlHwDrawStagingWords];
    // Allocation references of addresses staged above, made once the words
    // lie in the command buffer: the dword's place in the staging span.
    struct PendingReference {
        uint32_t kind, index, write, byteOffset, at;
        __SvcAllocation *record; // null: a patch entry without storage
    };
    PendingReference references[kGlHwDrawStagedReferences];
    uint32_t referenceCount;
};

// A resident batch buffer as the cached path writes it.
struct __GlHwCachedBuffer {
    const void *record;
    uint32_t address, size;
};
// The allocation-list entry of a buffer address written at 'at' (codes
// low/high of the reference kind).
struct __GlHwReferenceHook {
    void (*reference)(void *context, const void *record, uint32_t lowCode, uint32_t highCode, const uint32_t *at);
    void *context;
};
// Writes the cached batch's vertex buffer registers (and, when 'index' is
// given, the index buffer's) only where the buffer or its offset changed
// since the last draw; returns the new cursor.
uint32_t *__glHwWriteCachedBuffers(__GlHwContext *hw, uint32_t *w, const __GlHwReferenceHook &hook,
                                   const __GlHwCachedBuffer &vertex, const __GlHwCachedBuffer *index);

// The draw's inputs the back end reads from the GL context.
struct __GlHwDrawInput {
    uint32_t first, last;     // vertex range of a non-indexed draw
    uint32_t indexCount;      // 0: not indexed
    uint32_t indexType;       // GL_UNSIGNED_BYTE, _SHORT or _INT
    const void *indexData;    // client indices or null
    uint32_t indexOffset;     // bytes into the index buffer
    uint32_t indexBufferSize; // bytes of the index buffer (client indices: what the count covers)
    uint32_t instances;
};

void __glHwInitDrawState(__GlHwContext *hw);
// Slots 5, 19, 20, 22, 23, 31, 32, 127, 128, 136 and 189.
void __glHwInstallDrawProcs(__GlContext *gc);

// The draw's inputs as the front end left them.
__GlHwDrawInput __glHwDrawInputOf(const __GlContext *gc);
// Sets slot 5 and the hardware-draw flag; re-chooses only when one of the
// three selection flags changed.
void __glHwSelectRenderProc(__GlContext *gc, __GlHwContext *hw, uint32_t mode);
// Chooses the emitter of the draw from the flags as they stand (nothing for
// a draw that shows nothing) and installs slot 5.
void __glHwChooseRenderProc(__GlContext *gc, __GlHwContext *hw, uint32_t mode, bool nothing);
// Slot 5 of a hardware draw: the chosen packet emitter, writing into the
// span the draw-state validation left open for it; a draw whose packet
// would not fit is dropped.
uintptr_t __glHwRunDrawEmitter(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
void __glHwSetupDrawCounts(__GlHwContext *hw, __GlContext *gc, const __GlHwDrawInput &in);
void __glHwFoldAlphaTest(__GlHwContext *hw, __GlContext *gc);
// The alpha test's outcome for one alpha against the reference (GL rules).
bool __glHwAlphaPasses(uint32_t func, float alpha, float ref);
void __glHwUpdateRenderTargets(__GlHwContext *hw);
// The software route's hardware half: the draw described runs through the
// hardware vertex stage into the capture (nothing rasterised), is read back
// into the software request, and the software table is put in force.
void __glHwCaptureForSoftware(__GlContext *gc, __GlHwContext *hw, bool flat);
// The raster position's enter and leave slots (the one-vertex capture).
void __glHwInstallRasterPosProcs(__GlContext *gc);

uintptr_t __glHwValidateForDraw(__GlContext *gc, uintptr_t mode, uintptr_t, uintptr_t);
uintptr_t __glHwValidateForCachedDraw(__GlContext *gc, uintptr_t mode, uintptr_t, uintptr_t);
uintptr_t __glHwEndDraw(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
uintptr_t __glHwEndCachedDraw(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);
uintptr_t __glHwFlush(__GlContext *gc, uintptr_t, uintptr_t, uintptr_t);

struct __GlHwBuffer;
uintptr_t __glHwFreeBatchBuffer(__GlContext *gc, uintptr_t record, uintptr_t, uintptr_t);
uintptr_t __glHwFreeBatchMemory(__GlContext *gc, uintptr_t block, uintptr_t, uintptr_t);
// The two buffer records of a batch: a vertex-cache batch (kind 0) and a
// display-list batch (kind 1) keep them at different places.
struct __GlHwCacheBatchBuffers {
    __GlHwBuffer *vertex, *index;
};
uintptr_t __glHwReleaseBatchBuffers(__GlContext *gc, uintptr_t batch, uintptr_t kind, uintptr_t);

// True when the context draws into a front buffer.
bool __glHwDrawsToFront(const __GlContext *gc);

// The fixed-function vertex word's constant-attribute bits (22-31) for the
// draw's mask of attributes taken from current values: 0 when the mask has
// an attribute the constants cannot supply. The update stores them and sets
// the key-changed byte on a change (a mask outside the constant set always
// counts as one).
uint32_t __glHwFfVertexInputBits(uint32_t mask);
bool __glHwUpdateFfVertexInput(__GlHwContext *hw, uint32_t mask);
// The current values of the attributes the word takes as constants into
// the vertex registers its shader reads (c237-c243), each marked for upload
// when it changed.
void __glHwSetFfConstantAttributes(__GlHwContext *hw, const __GlContext *gc);

// Which built-in pass-through geometry shader a hardware primitive code
// needs (0 none, 1 line adjacency, 2 triangle adjacency).
uint32_t __glHwPassThroughKind(uint32_t code);
// Binds the draw's shader stages by their serials and chooses the geometry
// stage by the primitive.
void __glHwValidateShaders(__GlHwContext *hw, __GlContext *gc, uint32_t mode);
// Makes a built-in pass-through geometry shader (kind 1 or 2); null when it
// cannot be made, and the draw then goes on without a geometry stage.
const void *__glHwCreatePassThroughGs(__GlHwContext *hw, uint32_t kind);
// Releases the pass-through shaders made, with the context.
void __glHwReleasePassThroughGs(__GlHwContext *hw);

// The translation of the GL state into the hardware's register words
// before a draw: stages them, copies them into the command buffer with the
// packet's room behind them and leaves the span open for slot 5.
void __glHwValidateDrawState(__GlContext *gc, __GlHwContext *hw);
// Commits a draw span slot 5 did not close.
void __glHwCloseDrawSpan(__GlHwContext *hw);
